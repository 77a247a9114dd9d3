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
