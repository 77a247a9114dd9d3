#pragma once
// The system's texts are Windows-1252 byte strings; these two functions are the one place where
// such a text becomes a QString and back.

#include <QByteArray>
#include <QString>

// Every byte maps to one character; the five bytes that have no Windows-1252 character
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value.
QString AnsiToUnicode(const QByteArray& text);

// The reverse of AnsiToUnicode; a character with no Windows-1252 byte becomes '?'.
QByteArray UnicodeToAnsi(const QString& text);

// A text with a byte-order mark (UTF-8 or UTF-16, as Windows tools write it) as Windows-1252;
// other bytes as they are.
QByteArray ByteOrderMarkedToAnsi(const QByteArray& bytes);
// UnicodeToAnsi that fails instead: false when a character has no Windows-1252 byte.
bool TryUnicodeToAnsi(const QString& text, QByteArray& result);

// Text in a named charset (any that Qt's converters know: UTF-8, KOI8-R, GB2312, ISO-2022-JP,
// ISO-8859-n, windows-125n...) as Unicode. False when the charset is unknown.
bool DecodeCharsetText(const QByteArray& bytes, const QByteArray& charset, QString& text);
