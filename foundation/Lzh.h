#pragma once
// LZH codec of the FBB B1/B2 forwarding protocol (LZHUF: 2,048-byte ring buffer, 60-byte look-ahead,
// adaptive Huffman coding), linked in, with the program's two header forms:
//   with CRC: [CRC-16 of all following bytes, LE][uncompressed length, 4 bytes LE][LZH data]
//   plain:    [uncompressed length, 4 bytes LE][LZH data], length at most 65,534.
// Decoding is bounded: a stated length above MaxLzhUnpackedSize (or 65,534 in the plain form) is
// refused before any memory is sized by it.
// Thread use: no shared state; any thread may call.

#include <QByteArray>

// Above the largest message or sync download the program handles.
inline constexpr qsizetype MaxLzhUnpackedSize = 64 * 1024 * 1024;
inline constexpr qsizetype MaxLzhPlainFormSize = 65534;

// The codec's two operations: header and data, or the plain bytes. False on malformed input.
QByteArray LzhEncode(const QByteArray& data, bool withCrc);
bool LzhDecode(const QByteArray& packed, bool withCrc, QByteArray& data,
               qsizetype maxSize = MaxLzhUnpackedSize);

// The codec is always present; kept for the callers' contract. Always true.
bool LoadLzhLibrary();

// Packs the text; false (and an empty result) when the plain form cannot hold it.
bool LZHCompressString(const QByteArray& text, QByteArray& packed, bool withCrc);
// Unpacks; false (and an empty result) on a CRC or length mismatch, a malformed stream or a length
// above the bound.
bool LZHDecompressString(const QByteArray& packed, QByteArray& text, bool withCrc);
