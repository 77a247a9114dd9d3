#pragma once
// bzip2 packed blocks and the CRC check of whole files.
//
// Packed block, integers little-endian:
//   [CRC-16 of every following byte, when addCrc][uncompressed length, 4 bytes, when addLength]
//   [bzip2 stream, block size 9]
// Unpacking is bounded: the output may not pass MaxBZ2UnpackedSize (a stored length only hints the
// first buffer size), and it succeeds only at the stream's end marker.
//
// The buffer routines throw the EBZip2Error family; the string routines never throw and are the
// ones to call from outside this library. Thread use: no shared state.

#include <QByteArray>

#include <stdexcept>

// Above the largest message or sync download the program handles.
inline constexpr qsizetype MaxBZ2UnpackedSize = 64 * 1024 * 1024;

class EBZip2Error : public std::runtime_error
{
public:
    explicit EBZip2Error(int code);  // "Compression Error <code>"
    int Code() const { return m_code; }

protected:
    EBZip2Error(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}

private:
    int m_code;
};

class EBZCompressionError : public EBZip2Error
{
public:
    explicit EBZCompressionError(int code);  // "error <code>"
};

class EBZDecompressionError : public EBZip2Error
{
public:
    explicit EBZDecompressionError(int code);  // "error <code>"
    EBZDecompressionError(int code, const std::string& message) : EBZip2Error(code, message) {}
};

// One bzip2 stream (block size 9, work factor 0) of the data.
QByteArray BZ2CompressBuffer(const QByteArray& data);
// Unpacks one stream from data; sizeHint (0: none) sizes the first buffer. Throws on a damaged or
// truncated stream and when the output would pass maxSize. With used: the bytes of data the stream
// took (what follows may be another stream).
QByteArray BZ2DecompressBuffer(const char* data, qsizetype length, qsizetype sizeHint,
                               qsizetype maxSize = MaxBZ2UnpackedSize, qsizetype* used = nullptr);

// False with an empty result for an empty text or a failure (logged).
bool BZ2CompressString(const QByteArray& text, QByteArray& packed, bool addCrc, bool addLength);
// False with an empty result for empty input, a CRC mismatch (not logged), or a damaged, truncated or
// oversized stream. A stored length that differs from the unpacked one is only logged.
bool BZ2DecompressString(const QByteArray& packed, QByteArray& text, bool hasCrc, bool hasLength,
                         qsizetype maxSize = MaxBZ2UnpackedSize);

// Blocks that begin with the CRC-16 (little-endian) of every byte after it, and 4-byte LE numbers.
bool HasValidCrcPrefix(const QByteArray& block);  // false when shorter than 2 bytes
void WriteCrcPrefix(QByteArray& block);           // fills bytes 0 and 1 (the block holds them)
quint32 ReadLE32(const char* p);
void WriteLE32(char* p, quint32 value);

// True when the file's first two bytes (LE) are the CRC-16 of the rest; an empty file passes.
// False when they differ or the file cannot be read.
bool VerifyFileCrc16(const QByteArray& path);
