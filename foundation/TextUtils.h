#pragma once
// Byte-string helpers for the program's Windows-1252 texts: pieces of text, case-insensitive search
// and replacement, tokens, and text between delimiters. Positions are 1-based; case folding touches
// the ASCII letters only. All functions are free of state and safe from any thread.

#include <QByteArray>

// ASCII-only case folding (bytes 0x80-0xFF are never changed).
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }
QByteArray AsciiLowerText(const QByteArray& text);
QByteArray AsciiUpperText(const QByteArray& text);
// <0, 0, >0 comparing byte for byte (unsigned) with ASCII letters folded.
int CompareTextNoCase(const QByteArray& a, const QByteArray& b);

// --- Characters and pieces of text ---
char CharAt(const QByteArray& text, int position);           // '\0' outside 1..length
char CharAtUnchecked(const QByteArray& text, int position);  // same result for 1..length and past the end
QByteArray LeftChars(const QByteArray& text, int n);
QByteArray RightChars(const QByteArray& text, int n);
QByteArray DropLastChars(const QByteArray& text, int n);
QByteArray CopyFromIndex(const QByteArray& text, int position);
void ReplaceRange(QByteArray& text, const QByteArray& insert, int position, int count);
QByteArray RepeatChar(int count, char character);
// Removes 0x00-0x19, 0x20 and 0xA0 at both ends (0x1A-0x1F stay).
QByteArray TrimBlanks(const QByteArray& text);
// Removes every byte below 0x20 and every 0xFF.
QByteArray StripControlChars(const QByteArray& text);

// --- Search, comparison and replacement ---
int PosNoCase(const QByteArray& sub, const QByteArray& text);
int LastPos(const QByteArray& sub, const QByteArray& text);
int PosFrom(int start, const QByteArray& sub, const QByteArray& text);
int PosFromU(unsigned start, const QByteArray& sub, const QByteArray& text);
int PosFromNoCase(int start, const QByteArray& sub, const QByteArray& text);
bool TextEquals(const QByteArray& a, const QByteArray& b);
bool TextDiffers(const QByteArray& a, const QByteArray& b);
// Both integers of the same value (the value 2147483647 never matches).
bool NumberTextEquals(const QByteArray& a, const QByteArray& b);
bool ReplaceAllNoCase(const QByteArray& oldText, const QByteArray& newText, QByteArray& text);
QByteArray ReplacedAllNoCase(const QByteArray& oldText, const QByteArray& newText, const QByteArray& text);

// --- Tokens (every byte of `delimiters` is a delimiter) ---
QByteArray NextToken(QByteArray& text, const QByteArray& delimiters);
// `delimiter` gets the byte that ended the token, '\0' at the end of the text.
QByteArray NextTokenAndDelimiter(QByteArray& text, const QByteArray& delimiters, char& delimiter);
QByteArray NextTokenUntrimmed(QByteArray& text, const QByteArray& delimiters);
// NextToken on the text from `position`, which then points just past the delimiter.
QByteArray NextTokenFrom(int& position, const QByteArray& text, const QByteArray& delimiters);
// A token that may be wrapped in 0x93 ... 0x94 (nesting) or in straight double quotes ("" = ").
QByteArray NextQuotedToken(QByteArray& text, const QByteArray& delimiters);
QByteArray FirstWord(const QByteArray& text);
int NextTokenInt(QByteArray& text, const QByteArray& delimiters);       // 0 when no integer
double NextTokenFloat(QByteArray& text, const QByteArray& delimiters);  // NoValue when no number
// Splits at the first CR, CR LF or LF; no line end: empty line, text unchanged.
QByteArray TakeLine(QByteArray& text);
bool TryTakeLine(QByteArray& text, QByteArray& line);
double TakeLeadingNumber(QByteArray& text);
int TakeLeadingInt(QByteArray& text);
bool TryTakeLeadingInt(QByteArray& text, int& value);
QByteArray ExtractNumberText(const QByteArray& text);

// --- Text between delimiters (nesting when open and close differ) ---
QByteArray ExtractBetween(const QByteArray& open, const QByteArray& close, const QByteArray& text,
                          const QByteArray& defaultText = QByteArray());
QByteArray ExtractBetweenText(const QByteArray& open, const QByteArray& close, const QByteArray& text,
                              const QByteArray& defaultText = QByteArray());
// Also deletes the span from the opening delimiter to the end of the closing one.
QByteArray CutBetweenEx(const QByteArray& open, const QByteArray& close, QByteArray& text, bool& found);
QByteArray CutBetween(const QByteArray& open, const QByteArray& close, QByteArray& text);

// --- Printable forms ---
// Bytes 0x20-0x7E as themselves (unless allHex), others as "[XX]"; maxLength > 0 cuts and adds "...".
QByteArray MakePrintableText(const QByteArray& text, int maxLength = 0, bool allHex = false);
QByteArray MakePrintable(const QByteArray& text, int maxLength = 0, bool allHex = false);
