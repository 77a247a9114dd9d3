#pragma once
// Header fields of message files: test, read, set, fold and unfold fields on any line list (a bare
// header or a whole message, header first), split and join header and body, expand a fax sidecar,
// and the X-Type bits. Field names compare without regard to ASCII case. Nothing here fails: an
// absent field reads as the default, an empty name changes nothing. Safe from any thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>

#include <utility>

// --- Words of the program's own fields ---------------------------------------------------------

// X-Type bits; readers test each word as a substring, without regard to case.
enum TMailTypeFlag : int {
    MailTypeRadio = 1,     // "Radio"
    MailTypeEmail = 2,     // "Email"
    MailTypeBulletin = 4,  // "Bull"
    MailTypeInMsg = 8,     // "InMsg" (received)
    MailTypeOutMail = 16,  // "OutMail" (outgoing)
    MailTypeThru = 32,     // "Thru" (passing through)
    MailTypeFile = 64,     // "File"
};

// X-Status words the store and the router write. Failed sends begin with "Failed" ("Failed: Refused").
// "Deferred: Accept" and "Deferred: Reject" live only in a folder's message list, never in a file.
namespace MailStatus {
inline constexpr char New[] = "New";
inline constexpr char Posted[] = "Posted";
inline constexpr char Sending[] = "Sending";
inline constexpr char Sent[] = "Sent";
inline constexpr char Delivered[] = "Delivered";
inline constexpr char Confirmed[] = "Confirmed";
inline constexpr char Unknown[] = "Unknown";
inline constexpr char Deferred[] = "Deferred";
inline constexpr char Rejected[] = "Rejected";
inline constexpr char Replied[] = "Replied";
inline constexpr char Mailed[] = "Mailed";
inline constexpr char Failed[] = "Failed";
} // namespace MailStatus

// The 22 field names kept when a message is stripped to its essential headers.
inline constexpr char StandardHeaderWhitelist[] =
    "To,From,Reply-To,Cc,Bcc,Subject,Date,Message-ID,X-UIDL,X-Rcpt-To,X-POP3-Rcpt,X-Priority,X-To,"
    "X-From,X-Date,X-MID,X-Status,X-Type,X-Via,MIME-Version,Content-Type,Content-Transfer-Encoding";

// Default prefixes of IsKnownHeaderLine.
inline constexpr char KnownHeaderPrefixes[] =
    "From,To,Cc,Bcc,Subject,Subj,Date,Message-,Received,Reply-,MIME-,Content-,X-";

// Width beyond which SetHeaderValue folds a line when asked.
inline constexpr int HeaderFoldWidth = 70;

// --- Single lines --------------------------------------------------------------------------------

// A field line: begins with an ASCII letter, has a ":" at position 2 or later with no blank before it
// (a blank right before the colon does not count). The one-line radio form ("Nr:" ... "To:" ...
// "From:") is not a field line.
bool IsHeaderLine(const QByteArray& line);
// Begins with a blank or a tab.
bool IsContinuationLine(const QByteArray& line);
// The trimmed text before the first ":"; empty when the line is shorter than two bytes, does not
// begin with a letter, has no ":" or the name holds a blank.
QByteArray GetHeaderName(const QByteArray& line);
// A field line whose name begins with one of the comma-separated prefixes (any case).
bool IsKnownHeaderLine(const QByteArray& line, const QByteArray& prefixes = QByteArray(KnownHeaderPrefixes));

// --- Fields in a line list -----------------------------------------------------------------------

// Every occurrence up to the first empty line, joined by "; "; continuation lines joined by " ".
// A trailing ":" of the name is ignored. An occurrence with an empty value gives an empty text.
QByteArray GetHeaderValue(const QByteArray& name, const QByteArrayList& lines,
                          const QByteArray& defaultValue = QByteArray());
// The value of every field of the block, as GetHeaderValue gives it, by lower-case name; one pass.
QHash<QByteArray, QByteArray> GetHeaderValues(const QByteArrayList& lines);
// Removes every occurrence (with its continuation lines) up to the first empty line and, for a
// non-empty value, inserts "name: value" before that empty line (or at the end). CR and LF in the
// value become blanks, so a value never makes a field of its own. With fold, a line longer than
// HeaderFoldWidth is cut as FoldHeaderLine does.
void SetHeaderValue(QByteArrayList& lines, const QByteArray& name, const QByteArray& value, bool fold = false);
// SetHeaderValue (without folding) for each name and value in turn, in one pass over the lines; the
// names differ from one another (in any case).
void SetHeaderValues(QByteArrayList& lines, const QList<std::pair<QByteArray, QByteArray>>& fields);
// The value of a ";"-separated parameter (name compared without regard to case; the first piece,
// the value itself, never matches; a ";" between paired double quotes separates nothing): the text between its first pair of double quotes, else the text
// after "=" as it stands. Empty when absent.
QByteArray GetHeaderParameter(const QByteArray& value, const QByteArray& parameterName);
// An RFC 2231 parameter ("name*=charset'lang'text" with %XX escapes, or the sections "name*0",
// "name*1*" ...) as Windows-1252 text ("?" for a character it lacks); empty when absent.
QByteArray GetExtendedHeaderParameter(const QByteArray& value, const QByteArray& parameterName);

// Joins every non-empty, non-field line of the header block to the field above it (with one blank,
// or none when the line built so far holds a double quote). Nothing unless the first line is a field.
void UnfoldHeaderLines(QByteArrayList& lines);
// Cuts a line longer than width: after the last "," or ";" within the width, else after the last blank
// (not the first character), else at the width; each rest is trimmed and starts with one blank.
// A width below 2 leaves the line whole.
void FoldHeaderLine(const QByteArray& line, QByteArrayList& out, int width);
// Only for a header block: unfolds it, then folds every field line of the block.
void FoldHeaderLines(QByteArrayList& lines, int width);

// Up to the first line that trims to empty: field lines, each followed by any continuation lines.
// An empty list is no header block; a list whose first line is empty is an empty one.
bool IsHeaderBlock(const QByteArrayList& lines);
bool IsHeaderBlockText(const QByteArray& text);  // the text split at CR LF, CR or LF

// Header: the lines before the first line that trims to empty; body: the rest after the blank lines
// that follow. Either output may be null; the input may be one of the outputs.
void SplitHeaderAndBody(const QByteArrayList& lines, QByteArrayList* header, QByteArrayList* body);
// Drops blank lines at the end of the header and the start of the body (in those lists), then the
// target gets header, one empty line and body; it stays empty when both are empty.
void JoinHeaderAndBody(QByteArrayList& target, QByteArrayList& header, QByteArrayList& body);
// Deletes the lines up to and including the first empty line.
void RemoveHeaderBlock(QByteArrayList& lines);
// Unfolds, then deletes every line of the header block whose field name is not listed (IsInList:
// items separated by "," when the list holds one, else ";"). An empty list means the whitelist.
void KeepOnlyHeaderLines(QByteArrayList& lines, const QByteArray& names);
// Unfolds, then deletes every line of the header block whose field name is listed.
void RemoveHeaderLines(QByteArrayList& lines, const QByteArray& names);

// Replaces the "Name=Value" lines of a fax picture's ".hdr" sidecar by a message that names the
// picture in an attachment reference line.
void ExpandFaxHeaderFile(QByteArrayList& lines);

// --- X-Type bits ---------------------------------------------------------------------------------

int GetTypeFlagsOfText(const QByteArray& typeText);
int GetTypeFlagsOfLines(const QByteArrayList& lines);  // of the X-Type field found in the lines

// --- Small text helpers of the message code ------------------------------------------------------

// Removes every byte 0x00-0x20 at both ends.
QByteArray TrimLine(const QByteArray& text);
// Splits a text at CR LF, CR or LF; a final line end gives no empty last line.
QByteArrayList SplitTextLines(const QByteArray& text);
