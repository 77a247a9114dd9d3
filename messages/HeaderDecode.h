#pragma once
// Decoding of received mail text: the base64 and quoted-printable transfer decoders, RFC 2047
// encoded words in header text, and the UTF-8 / Windows-1252 conversions of message text.
//
// Received mail is outside input: nothing here fails or throws on malformed text; a broken escape
// decodes to "?", an unknown encoded word is left as it stands. No state is kept between calls; the
// conversion tables are built on first use (thread-safe) and only read afterwards, so every routine
// may be called from any thread.

#include <QByteArray>
#include <QByteArrayList>

// --- Transfer encodings --------------------------------------------------------------------------

// Base64 in groups of four ("A"-"Z", "a"-"z", "0"-"9", "+", "/"). Line breaks, blanks and tabs are
// skipped; a text cut short by one or two characters is padded. Any other character ends the decoding
// after its group; a last incomplete group is dropped; "=" pads a group (one: two bytes, two: one).
QByteArray MimeBase64Decode(const QByteArray& text);
// The bytes of all lines joined without separators.
QByteArray Base64DecodeLines(const QByteArrayList& lines);

// Every "=" followed by two more characters is an escape: two hexadecimal digits (either case) give
// that byte, anything else gives "?"; an "=" among the last two characters stays. Character
// references such as "&amp;" stay: they are HTML's, decoded with an HTML body. True when the text
// changed.
bool QuotedPrintableDecodeText(QByteArray& text);
// Joins soft line breaks (a non-empty line ending in "="), decodes each line as above and splits a
// line whose decoded text holds line breaks (CR LF, LF CR, CR or LF) into several. True when
// anything changed.
bool QuotedPrintableDecodeLines(QByteArrayList& lines);
// Quoted-printable data of an attachment: the lines joined by CR LF (the line end before the next
// boundary is the boundary's), soft line breaks ("=" at a line end) removed, "=XX" escapes decoded;
// anything else, character references included, stays as it is, so the file's bytes come back as
// they were sent.
QByteArray QuotedPrintableDecodeData(const QByteArrayList& lines);

// --- Header words ---------------------------------------------------------------------------------

// Every complete encoded word "=?charset?B|Q?text?=" decoded: B as base64, Q with "_" as a blank
// and "=XX" escapes; any charset Qt's converters know. Blanks between adjacent words are dropped.
// A run of words whose text has no Windows-1252 form (or names an unknown charset or encoding)
// stays as it arrived; decoded control bytes become blanks. A word between double quotes whose
// text is itself quoted loses the inner pair.
QByteArray DecodeRfc2047Text(const QByteArray& text);
// The same for an address field ("From: ..." or its value): a decoded display name that holds a
// comma or semicolon, and is not already between double quotes, is quoted (with its own quotes
// and backslashes escaped), so that it still reads as one name and not as two addresses.
QByteArray DecodeRfc2047Address(const QByteArray& text);
// The same for a file name, whose extension must not stay hidden in a word: text without a
// Windows-1252 form is decoded as well, "?" for each character it lacks.
QByteArray DecodeRfc2047FileName(const QByteArray& text);

// Text in a named charset converted to Windows-1252 lines ("?" for a character it lacks). False
// when the charset is unknown.
bool CharsetTextToLocal(const QByteArray& bytes, const QByteArray& charset, QByteArrayList& lines);

// --- UTF-8 and the local code page ----------------------------------------------------------------

// UTF-8 sequences (2, 3 or 4 bytes) become their Windows-1252 byte, "?" when it has none; bytes
// below 0xC0 and lead bytes without their continuation bytes are copied. True when a sequence was
// replaced; otherwise the text is unchanged.
bool Utf8ToLocalInPlace(QByteArray& text);
QByteArray Utf8ToLocalText(const QByteArray& text);
// The Windows-1252 text written as UTF-8. True when the text changed.
bool AnsiToUtf8InPlace(QByteArray& text);
// The two-byte UTF-8 forms of U+00A0 and U+00C0..U+00FF (C2 A0, C3 80..C3 BF) replaced by their
// single byte. True when anything was replaced.
bool RepairUtf8Latin1(QByteArray& text);
