#pragma once
// UU coding of files and finding a uuencoded block in received text.
// Lines are written with CR LF; a block reads "begin 644 <name>", lines of up to 45 bytes, "`", "end".
// Thread use: no shared state.

#include <QByteArray>
#include <QByteArrayList>

// Finds a block among the first 100 lines: a "begin " line (any case), at least one body line of 61
// characters starting with "M", and "end" within the five lines after the body. Line indexes are
// 0-based. The file name is the bare name from the begin line (folders and a drive prefix stripped);
// a block whose name is empty, "." or ".." is not taken. With from, the search starts at that line
// (the 100 lines counted from it); the indexes stay those of lines.
bool FindUUEncodedBlock(const QByteArrayList& lines, QByteArray& fileName, int& beginLine, int& endLine,
                        int from = 0);

// The bare name of a file named in received text; empty when nothing usable is left.
QByteArray BareUUFileName(const QByteArray& name);

// In-memory coding. UUDecode reads the first block of the text (CR LF or LF lines); false when there
// is no begin line or the block is malformed.
QByteArray UUEncode(const QByteArray& data, const QByteArray& name);
bool UUDecode(const QByteArray& text, QByteArray& data, QByteArray* name = nullptr);

// Encodes the source file (its stored form, encrypted twins included) into targetPath with the
// source's bare name in the begin line. Decoding writes only to targetPath, whatever name the block
// carries. False with errorText set on failure.
bool UUEncodeFile(const QByteArray& sourcePath, const QByteArray& targetPath, QByteArray& errorText);
bool UUDecodeFile(const QByteArray& sourcePath, const QByteArray& targetPath, QByteArray& errorText);
