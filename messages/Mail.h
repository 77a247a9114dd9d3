#pragma once
// TMail: one message file in memory (header lines, body lines, attachments), with its attachment
// list (TAttachments), the part list of a multipart message (TMailParts), and the attachment
// reference lines of a body ("[Attachment: ...]" and its two sister tags).
//
// The message file: CR LF lines, the header fields, exactly one empty line, the body; plain or, with
// EncryptFiles, stored encrypted. A field set again moves to the end of the header. It is read and
// written whole and never held open.
//
// Thread use: a message object belongs to the thread that uses it. What threads share is the files,
// guarded by the claims of OpenMailFiles (MailClaims.h): a load of a file another thread holds waits
// up to 5 seconds for it.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>
#include <vector>

#include "ProgramClock.h"

class TMail;

// --- Codecs of other units --------------------------------------------------------------------
// The whole-message parser, MIME building and decoding and RFC 2047 header words live in units of
// their own and are reached through this seam. The defaults split header and body plainly, fail
// MIME work with a log line, and leave header words as they are. Set at start-up (or by a test)
// before other threads use messages; a null entry means the default.
struct TMailCodecs {
    void (*ParseMessage)(TMail& message, int options) = nullptr;
    bool (*MimeEncodeMail)(TMail& message, const QByteArray& attachmentFolder) = nullptr;
    bool (*MimeDecodeMail)(TMail& message, const QByteArray& folder) = nullptr;
    QByteArray (*DecodeRfc2047Text)(const QByteArray& text) = nullptr;
};
void SetMailCodecs(const TMailCodecs& codecs);
const TMailCodecs& MailCodecs();  // every entry set (defaults filled in)

// --- Folders the message code uses --------------------------------------------------------------
// Set at start-up; empty until then. FilesFolder holds the files that reference lines without a
// folder name; FileTempFolder receives attachment data when a disk path is first asked for.
QByteArray FilesFolder();
void SetFilesFolder(const QByteArray& folder);
QByteArray FileTempFolder();
void SetFileTempFolder(const QByteArray& folder);

// --- Attachments --------------------------------------------------------------------------------

struct TAttachment {
    QByteArray Name;      // file name only, no folder
    QByteArray FilePath;  // where the data is on disk; empty until known
    QByteArray Data;      // the raw bytes
};

// Ordered list of attachments. An index outside the list is the caller's error.
class TAttachments
{
public:
    int Count() const { return int(items_.size()); }
    const TAttachment& At(int i) const { return items_.at(i); }

    QByteArray GetName(int i) const { return items_.at(i).Name; }
    QByteArray GetData(int i) const { return items_.at(i).Data; }
    void SetData(int i, const QByteArray& data) { items_.at(i).Data = data; }
    void SetFilePath(int i, const QByteArray& path) { items_.at(i).FilePath = path; }
    void SetName(int i, const QByteArray& name);  // keeps the file-name part only
    // The entry's disk path; when it has none and FileTempFolder is set, the data is written there
    // (under a unique name, unless a file with the same bytes is there already) and that path kept.
    QByteArray GetFilePath(int i);
    int AddAttachment(const QByteArray& name, const QByteArray& data, const QByteArray& path = QByteArray());
    void DeleteAttachment(int i);
    int IndexOfName(const QByteArray& name) const;  // without regard to case; -1 when none
    void AssignFrom(const TAttachments& source);    // names and data; paths empty
    void Clear() { items_.clear(); }

private:
    std::vector<TAttachment> items_;
};

// --- The message object ---------------------------------------------------------------------------

class TMail
{
public:
    TMail();
    ~TMail();  // releases this thread's claim of FileName
    TMail(const TMail&) = delete;
    TMail& operator=(const TMail&) = delete;

    // The object is returned even when the load fails; test LoadFailed.
    static std::unique_ptr<TMail> CreateFromFile(const QByteArray& fileName, int options = 0, bool readOnly = false,
                                                 bool raw = false);
    static std::unique_ptr<TMail> CreateFromLines(const QByteArrayList& lines, int options = 0, bool raw = false);
    static std::unique_ptr<TMail> CreateFromText(const QByteArray& text, int options = 0);
    // whole: Assign (file name, date, flags, claim); else options, header, body and attachments only.
    static std::unique_ptr<TMail> CreateCopy(const TMail& source, bool whole);

    QByteArray FileName;       // full path; empty for a message built in memory
    TDateTime FileDate = 0;    // stored last-write time as read or written; 0 when unknown
    int Options = 0;           // non-zero: the parser decodes MIME and converts UTF-8
    bool ReadOnly = false;     // never writes its file, never claims it
    bool Raw = false;          // loading only splits header and body
    QByteArrayList FullText;   // scratch list of GetFullText
    QByteArrayList Header;     // header lines, without the empty line
    QByteArrayList Body;
    QByteArrayList HeaderAsRead;  // the leading block of the file as read
    int LastError = 0;         // errno of the last failed load; 0 after a good one
    bool LoadFailed = false;
    // Set by the router when a Store could not write the message (disk full, folder not writable):
    // nothing of it is stored and the sender must keep it.
    bool StoreFailed = false;
    TAttachments Attachments;

    // Waits for another thread's claim (up to 5 s), reads and parses the file, claims it.
    bool Load(const QByteArray& fileName);
    bool LoadFromLines(const QByteArrayList& lines);  // no file name
    bool LoadFromText(const QByteArray& text);        // always parsed
    // Writes the whole text (MIME-encoded when attachments are held and there is no MIME-Version).
    bool Save();
    bool SaveAs(const QByteArray& fileName);
    // Moves this thread's claim to the new name (when free and the object is not read-only).
    void SetFileName(const QByteArray& fileName);

    // Both reload the file first when it changed on disk since it was read or written (checked
    // once for a whole run of calls while a TReloadHold is alive).
    QByteArray GetHeader(const QByteArray& name);
    void SetHeader(const QByteArray& name, const QByteArray& value);  // empty value removes the field

    const QByteArrayList& GetFullText();
    void SetFullText(const QByteArrayList& lines);  // split, not parsed
    void Clear();                                   // ReadOnly and Raw stay
    void Assign(const TMail& source);
    // Header and body lines plus 2 each, plus each attachment's size times 1.3704 (rounded).
    qint64 EstimateSize() const;

    void UnfoldHeader();
    void RemoveHeaders(const QByteArray& names);
    void KeepOnlyHeaders(const QByteArray& names);  // empty: the standard whitelist

    QByteArray GetContentType();  // "multipart/mixed" without parameters or comment
    bool IsMultipart();
    void SetContentType(const QByteArray& type);  // keeps the old parameters
    QByteArray GetCharset();
    void SetCharset(const QByteArray& charset);
    QByteArray GetBoundary();
    QByteArray GetTransferEncoding();
    void SetTransferEncoding(const QByteArray& encoding);
    QByteArray GetAttachmentName();
    bool DecodeMime();

    // Attachment reference lines of the body; n counts from 0.
    int CountAttachmentLines() const;
    QByteArray GetAttachmentLinePath(int n) const;
    QByteArray GetAttachmentLineName(int n) const;
    int IndexOfAttachmentLine(int n) const;  // line index or -1

    // One pass over a message (routing it, indexing it, building it for the link): the file is
    // checked for a change on disk once, at the start, not before every header read or write.
    class TReloadHold
    {
    public:
        explicit TReloadHold(TMail* message);
        ~TReloadHold();
        TReloadHold(const TReloadHold&) = delete;
        TReloadHold& operator=(const TReloadHold&) = delete;

    private:
        TMail* message_;
    };

private:
    void ReloadIfChanged();
    void CopyFrom(const TMail& source);
    int reloadHolds_ = 0;
};

// The parts of a multipart message; owns them.
class TMailParts
{
public:
    int AddPart(std::unique_ptr<TMail> message);
    TMail* GetPart(int i) const { return parts_.at(i).get(); }
    int Count() const { return int(parts_.size()); }

private:
    std::vector<std::unique_ptr<TMail>> parts_;
};

int GetMessageTypeFlags(TMail& message);  // bits of its X-Type (MailHeaders.h)

// A MIME message decoded into its text and attachment list, so that lines appended to Body join
// its text and storing or sending encodes them again; appended to the encoded body they would
// follow the closing boundary, where no reader shows them, or be read as quoted-printable. A
// message without MIME-Version is left as it is. False when the decode failed: nothing changed.
bool DecodeMimeForAppending(TMail& message);

// --- Attachment reference lines -----------------------------------------------------------------
// "[" + tag + ": " + reference + "]" with the tags below; the closing "]" is the last of the line.
// The reference is a path (a first token in double quotes taken whole; else up to " as "), or
// name + "<" + path + ">"; either may go on with "as " and an alternative name.

inline constexpr char AttachmentTag[] = "Attachment";
inline constexpr char FileHandleTag[] = "File Handle";
inline constexpr char EmbeddedFileTag[] = "Embedded file converted to";

// True when the line begins with "[" + tag + ": " (tag in any case); tagFound is the tag as written.
bool ParseAttachmentLine(const QByteArray& tag, const QByteArray& line, QByteArray& path, QByteArray& tagFound,
                         QByteArray& alternativeName, QByteArray& name);
// The n-th (0-based) reference line; each line is tested against the tags "Embedded file converted
// to", "Attachment", "File Handle" in that order.
bool FindNthAttachmentRef(int n, const QByteArrayList& lines, QByteArray& path, QByteArray& tag,
                          QByteArray& alternativeName, QByteArray& name);
int FindNthAttachmentLine(int n, const QByteArrayList& lines);  // -1 when none
QByteArray GetNthAttachmentLinePath(int n, const QByteArrayList& lines);
QByteArray GetNthAttachmentLineName(int n, const QByteArrayList& lines);
int CountAttachmentLinesIn(const QByteArrayList& lines);
// One reference line: its index in the lines and its parts.
struct TAttachmentRef {
    int Line = -1;
    QByteArray Path;
    QByteArray Tag;
    QByteArray AlternativeName;
    QByteArray Name;
};
// Every reference line in one pass, in order: the n-th is what FindNthAttachmentRef and
// FindNthAttachmentLine give for n.
std::vector<TAttachmentRef> GetAttachmentRefs(const QByteArrayList& lines);
// Header fields that only the station sets: X-MID, X-Type, X-Status, X-Via, X-To, X-From, X-Date,
// X-BV-RCPT, X-BV-Sender, X-Forward-to and the other fields the router and the store act on.
extern const char StationOnlyHeaders[];
// In mail from outside, each station-only field (X-MID too unless keepMid) is renamed with the
// prefix "X-Outside-", so that its text stays but nothing acts on it. The number renamed.
int RenameStationOnlyHeaders(TMail& message, bool keepMid);
// A reference line of outside text gets a leading blank, so that it stays text and is never
// resolved to a file; other lines are returned as they are.
QByteArray NeutralisedAttachmentLine(const QByteArray& line);
// NeutralisedAttachmentLine on every line; the number of lines changed.
int NeutraliseAttachmentLines(QByteArrayList& lines);
// Whether an absolute path lies in one of the station's own data folders (the given folder,
// FilesFolder, FaxFilesFolder and the data roots), with no ".." step and no link leading out.
bool IsStationDataPath(const QByteArray& path, const QByteArray& folder = QByteArray());
// FindNthAttachmentRef with the path resolved: a bare name is taken in FilesFolder, and a file-handle
// message (alternative name, else path, + ".msg") stands for the file its first reference names.
// False as well when the resolved path is not a station data path (IsStationDataPath).
bool ResolveNthAttachmentLine(int n, const QByteArrayList& lines, QByteArray& path, QByteArray& tag,
                              QByteArray& alternativeName, QByteArray& name);
// The resolving of ResolveNthAttachmentLine for a reference already found (path changed in place).
bool ResolveAttachmentPath(QByteArray& path, const QByteArray& alternativeName);
