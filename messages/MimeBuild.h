#pragma once
// MIME building: turns a stored message (attachment reference lines, attachment list, 8-bit
// header text) into a MIME message before it leaves by an Internet path or is saved with
// attachments; the base64 and quoted-printable encoders; the local charset name.
//
// The attachment reference line routines (ParseAttachmentLine, FindNthAttachmentRef, ...) are in
// Mail.h; StripAttachmentLines is here.
//
// Thread use: the encoder keeps no state between calls and may run on any thread, one message
// object per thread. LocalCharset and AnsiCodePage are set once at start-up (InitMimeModule)
// before other threads start, and only read afterwards.

#include <QByteArray>
#include <QByteArrayList>

class TMail;

// MIME charset name of the program's ANSI code page; "ISO-8859-1" until InitMimeModule runs.
extern QByteArray LocalCharset;
// The ANSI code page number itself (1252 until InitMimeModule runs; -1 when it could not be read).
extern int AnsiCodePage;

// The code page of the program's texts: they are Windows-1252 by design, so 1252.
int GetAnsiCodePage();
// Charset name of a code page; "ISO-8859-1" for one not known (and for -1).
QByteArray CharsetOfCodePage(int codePage);
// Sets AnsiCodePage and LocalCharset. Start-up only (and tests).
void InitMimeModule(int codePage = GetAnsiCodePage());
// Puts MimeEncodeMail into the TMailCodecs seam of Mail.h; the seam's other entries stay.
void InstallMimeBuilding();

// Deletes the lines beginning "[Embedded file converted to:", "[Attachment:", "[File Handle:" or
// "This message is a temporary handle for a file" (any case), then the trailing empty lines.
void StripAttachmentLines(QByteArrayList& lines);

// RFC 2045 base64 with "=" padding. With breakLines: CR LF after every 76 characters when more
// follows, and one CR LF at the end (empty data gives just CR LF).
QByteArray MimeBase64Encode(const QByteArray& data, bool breakLines);

// Quoted-printable in place: bytes 0-8, 10-31, "=" and 128-255 become "=XX", and so does a blank or
// tab ending a line; then every line longer than limit is broken with soft line breaks (never inside
// an escape). True when anything changed.
bool QuotedPrintableEncodeLines(QByteArrayList& lines, int limit);
// A body line longer than 78 characters or holding a byte 0-8, 10-31 or 128-255.
bool BodyNeedsQuotedPrintable(const TMail& message);

// The value of a header line with its 8-bit text as RFC 2047 Q-encoded words: each run of
// blank-separated words holding 8-bit bytes becomes encoded words (at most 75 characters each,
// blanks written "_"); a quoted string holding 8-bit bytes is replaced by encoded words of its
// content. The field name and the plain words stay. A line without 8-bit bytes is unchanged.
QByteArray EncodeHeaderText(const QByteArray& line);
// Encoded words ("=?charset?Q?...?=", blank-separated when more than one is needed) of a text.
QByteArray EncodeHeaderPhrase(const QByteArray& text);
// The charset label of the program's 8-bit text: "ISO-8859-1", or "windows-1252" when a byte
// 0x80-0x9F (a character Latin-1 lacks) is in it.
QByteArray HeaderTextCharset(const QByteArray& text);
void EncodeHeaderWords(TMail& message);  // EncodeHeaderText on every header line

// "\"Name\" <address>" or the bare address; "<>" and an empty text stay as they are.
QByteArray NormaliseMailAddress(const QByteArray& text);

// The boundary "bv-bndry" + n + "." + ProgramNow as "yymmddhhnnss".
QByteArray MakeMimeBoundary(int n);

// Encodes the message in place (see the .cpp for the steps). attachmentFolder may be empty: then
// reference lines stay in the body and no copies are written. False when the encoding failed
// part-way; the From header is normalised in every case.
bool MimeEncodeMail(TMail& message, const QByteArray& attachmentFolder);
// Loads the file without decoding it, encodes it and saves it as newFile.
bool MimeEncodeMessageFile(const QByteArray& file, const QByteArray& newFile, const QByteArray& attachmentFolder);
// Builds a message from the text, encodes it and replaces the text by the whole message (header,
// empty line, body; every line ended by CR LF).
bool MimeEncodeMessageText(QByteArray& text, const QByteArray& attachmentFolder);
