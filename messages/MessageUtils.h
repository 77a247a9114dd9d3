#pragma once
// The store's smaller message utilities: the station information block for support staff, the
// display date of a message, which files count as messages, wrapping for BBS links and quoting,
// a quoted-printable decoder for pasted text, the posting of the program's automatic messages,
// and small text and list helpers. None reports errors; any thread may call them.

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>

class TIniFile2;
class TMail;

// Floating-point benchmark result measured at start-up (MeasureFpuSpeed); 0 until then.
extern std::atomic<double> FpuSpeed;

// --- Station information block ----------------------------------------------------------------

// The facts of the machine the block reports.
struct TStationFacts {
    QByteArray OsWord;        // "Linux" here
    qint64 FreeMemoryMB = 0;  // available physical memory, MB rounded
    qint64 TotalMemoryMB = 0;
    double FpuSpeed = 0;
};
// The facts of this machine (memory from /proc/meminfo: MemAvailable and MemTotal).
TStationFacts CurrentStationFacts();
// "Brevant info:", "sys: ...", "modem: ..." and, with a radio control mode above 0, "radio: ...",
// each line ended by CR LF; values from the [Hardware] section of the given settings file.
QByteArray BuildStationInfoText(const TIniFile2& hardwareSettings, const TStationFacts& facts);
// The same from CommonIni and this machine (empty settings when CommonIni is not open).
QByteArray BuildStationInfoText();

// --- Messages and files -----------------------------------------------------------------------

// The display date of a message from its "Date", else "X-WL2K-Date", else "X-Date" field; style 0
// gives "yyyy/mm/dd hh:nn:ss", another style the display form. Empty when there is no date.
QByteArray GetMessageDateText(int style, const QByteArrayList& lines);
// The file lies in a folder that can hold messages: not UserRootPath itself, not under
// CaptureFolder, LogsFolder or FilesFolder, not containing DictionaryFolder (an empty folder
// setting matches nothing).
bool IsMessageFolderFile(const QByteArray& path);
// The file counts as a message of its folder: not "MsgList.*", not "~...", not empty; ".hdr" in
// FaxFilesFolder; ".dnl,.upl,.txt,.msg,.eml" (and no ".bin" in the path) in a message folder.
bool IsIndexableFile(const QByteArray& path);

// --- Text -------------------------------------------------------------------------------------

// Breaks every line from firstLine (0-based index) on that is longer than width, protects every
// line beginning with "/EX" (any case) as "'/EX'...", writes a Ctrl-Z as "^Z" and returns the lines
// each with CR LF. A width below 1 breaks nothing.
QByteArray WrapBbsMessageText(QByteArrayList& lines, int width, int firstLine);
// CR LF inserted so that no line is longer than width (at the last blank, else before the
// character that overflows). A width below 1 leaves the text as it is.
QByteArray WordWrapText(const QByteArray& text, int width);
// The sum of the byte values (0-255) of the text.
qint64 SumOfCharCodes(const QByteArray& text);
// Removes "=" CR LF soft breaks (not at the text's start, not after "=") and decodes "=XX".
void DecodeQuotedPrintableText(QByteArray& text);
QByteArray DecodedQuotedPrintableText(const QByteArray& text);
// The whole file (encrypted form too) without NUL bytes; empty when it cannot be read.
QByteArray ReadFileWithoutNulls(const QByteArray& file);
// The list is cleared and receives the items of text split at ";" or ",", each trimmed, empty
// items kept.
void SplitIntoList(const QByteArray& text, QByteArrayList& list);

// --- Posting ----------------------------------------------------------------------------------

// X-Priority "2"; routed from "auto" with "Post", and when no rule placed it, again from "user".
// True when the last run placed it.
bool PostAutoMessage(TMail& message);
