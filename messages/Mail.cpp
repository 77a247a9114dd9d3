/*
 * Loads, holds, changes and saves one message as header lines, body lines and attachments, and
 * finds the bracketed lines in a body that refer to files. Load passes a file's text through the
 * codec table's parser unless Raw is set, header reads and writes first reload a file whose date
 * has moved on, and Save writes the whole text back. Threads share the claims list, locked through
 * ClaimLock, the two folder values under one mutex, and the codec table, which has no lock. The
 * reference functions rest on one prefix test, and ResolveAttachmentPath turns what they find into
 * a path, refusing those outside the station's folders.
 */
#include "Mail.h"

#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "MailClaims.h"
#include "MailHeaders.h"
#include "StoreFolders.h"
#include "StringList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QElapsedTimer>
#include <QMutex>
#include "NumberText.h"

#include <QThread>

#include <cerrno>
#include <cmath>

namespace {

// --- Codec defaults -------------------------------------------------------------------------------

void PlainParse(TMail& message, int /*options*/)
{
    // Load and LoadFromLines put the whole text in Body and empty Header before the parser runs,
    // so source and body output are the same list here and SplitHeaderAndBody has to cope with
    // that.
    SplitHeaderAndBody(message.Body, &message.Header, &message.Body);
}

// The false result makes Save give up before it touches the file, so a message with attachments is
// not written without them.
bool NoMimeEncode(TMail& /*message*/, const QByteArray& /*folder*/)
{
    WriteDebugLog(2, QByteArrayLiteral("MimeEncodeMail: MIME building is not available"));
    return false;
}

bool NoMimeDecode(TMail& /*message*/, const QByteArray& /*folder*/)
{
    WriteDebugLog(2, QByteArrayLiteral("MimeDecodeMail: MIME decoding is not available"));
    return false;
}

QByteArray KeepHeaderWords(const QByteArray& text)
{
    return text;
}

// The table is built on first use, and no entry is ever null, so callers call through it without a
// test.
TMailCodecs& CodecStore()
{
    static TMailCodecs codecs{&PlainParse, &NoMimeEncode, &NoMimeDecode, &KeepHeaderWords};
    return codecs;
}

// --- Folders --------------------------------------------------------------------------------------

QMutex& FolderMutex()
{
    // One mutex serves both folder values. The public getters return copies made under it, so no
    // caller keeps a reference that a setter could change.
    static QMutex mutex;
    return mutex;
}
QByteArray& FilesFolderValue()
{
    static QByteArray value;
    return value;
}
QByteArray& FileTempFolderValue()
{
    static QByteArray value;
    return value;
}

bool HasFolderPart(const QByteArray& path)
{
    return !ExtractPathPart(path).isEmpty();
}

// The two parts are simply joined, so FilesFolder has to end with a separator. A path that already
// has a folder comes back unchanged.
QByteArray InFilesFolder(const QByteArray& path)
{
    return HasFolderPart(path) ? path : FilesFolder() + path;
}

// --- Claims ---------------------------------------------------------------------------------------

// Holds the lock of OpenMailFiles; can let go for a while and take it again.
class ClaimLock
{
public:
    // claims_ is bound to what Lock returns, so the lock is held from construction on. Members are
    // initialised in the order they are declared, so list_ has to stay declared before claims_.
    ClaimLock() : list_(OpenMailFiles()), claims_(list_.Lock()) {}
    ~ClaimLock()
    {
        // A read-only load has let go of the lock by now, and unlocking a second time would be
        // wrong.
        if (held_)
            list_.Unlock();
    }
    ClaimLock(const ClaimLock&) = delete;
    ClaimLock& operator=(const ClaimLock&) = delete;
    TStringList& Claims() { return claims_; }
    // The reference from Claims() still exists after this, but must not be used before Retake,
    // because other threads may now change the list.
    void Release()
    {
        list_.Unlock();
        held_ = false;
    }
    void Retake()
    {
        list_.Lock();
        held_ = true;
    }

private:
    TThreadStringList& list_;
    TStringList& claims_;
    bool held_ = true;
};

constexpr int ClaimWaitMs = 5000;
// With these values the file is looked at after about 0, 1, 2, 3, 4 and 5 seconds; the sixth look
// finds 5000 ms gone and gives up.
constexpr int ClaimPollMs = 1000;

// Waits while another thread holds the file: checks under the lock, sleeps outside it. Gives up after
// 5 seconds and logs both holders.
void WaitForClaim(ClaimLock& lock, const QByteArray& file, const QByteArray& tag)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // Asked again on each round, since the list may have changed while the lock was free.
        const QByteArray holder = MailClaims::HolderOf(lock.Claims(), file);
        // A claim under the thread's own tag is no obstacle; waiting for it would be waiting for
        // itself.
        if (holder.isEmpty() || holder == tag)
            return;
        if (elapsed.elapsed() >= ClaimWaitMs) {
            WriteDebugLog(2, "TMail.Load: " + file + " still held by thread " + holder + " after 5 s; thread "
                                 + tag + " reads it without a claim");
            return;
        }
        // The holder needs this same lock to give up its claim, so sleeping with it held would
        // make the wait useless.
        lock.Release();
        QThread::msleep(ClaimPollMs);
        lock.Retake();
    }
}

// The search ends at the first empty line, where a header ends, so text below it that looks like a
// field does not count.
bool HasField(const QByteArrayList& header, const QByteArray& name)
{
    for (const QByteArray& line : header) {
        if (line.isEmpty())
            break;
        const QByteArray field = GetHeaderName(line);
        if (field.size() == name.size() && TextEquals(field, name))
            return true;
    }
    return false;
}

bool HasExtensionNoCase(const QByteArray& fileName, const QByteArray& extension)
{
    return fileName.size() >= extension.size() && TextEquals(fileName.right(extension.size()), extension);
}

// The Content-Type value with its header words decoded and its first comment removed.
QByteArray DecodedContentType(TMail& message)
{
    QByteArray value = MailCodecs().DecodeRfc2047Text(message.GetHeader(QByteArrayLiteral("Content-Type")));
    // For "text/plain (note); charset=x" the brackets are at 11 and 16, so 6 characters go and
    // "text/plain ; charset=x" remains. An opening bracket that is never closed leaves the value
    // as it is.
    const qsizetype open = value.indexOf('(');
    if (open >= 0) {
        const qsizetype close = value.indexOf(')', open);
        if (close > open)
            value.remove(open, close - open + 1);
    }
    return value;
}

// New value followed by "; " and the old value's parameters (its text after the first ";").
QByteArray WithOldParameters(const QByteArray& newValue, const QByteArray& oldValue)
{
    // With "text/html" as the new value, "text/plain; charset=utf-8" gives "text/html;
    // charset=utf-8". When nothing but blanks follows the ";", the new value stands alone, without
    // a dangling separator.
    const qsizetype semi = oldValue.indexOf(';');
    const QByteArray parameters = semi >= 0 ? TrimLine(oldValue.mid(semi + 1)) : QByteArray();
    return parameters.isEmpty() ? newValue : newValue + "; " + parameters;
}

} // namespace

// --- Codecs ---------------------------------------------------------------------------------------

void SetMailCodecs(const TMailCodecs& codecs)
{
    TMailCodecs& store = CodecStore();
    store.ParseMessage = codecs.ParseMessage ? codecs.ParseMessage : &PlainParse;
    store.MimeEncodeMail = codecs.MimeEncodeMail ? codecs.MimeEncodeMail : &NoMimeEncode;
    store.MimeDecodeMail = codecs.MimeDecodeMail ? codecs.MimeDecodeMail : &NoMimeDecode;
    store.DecodeRfc2047Text = codecs.DecodeRfc2047Text ? codecs.DecodeRfc2047Text : &KeepHeaderWords;
}

const TMailCodecs& MailCodecs()
{
    return CodecStore();
}

// --- Folders --------------------------------------------------------------------------------------

QByteArray FilesFolder()
{
    QMutexLocker locker(&FolderMutex());
    return FilesFolderValue();
}

void SetFilesFolder(const QByteArray& folder)
{
    QMutexLocker locker(&FolderMutex());
    FilesFolderValue() = folder;
}

QByteArray FileTempFolder()
{
    QMutexLocker locker(&FolderMutex());
    return FileTempFolderValue();
}

void SetFileTempFolder(const QByteArray& folder)
{
    QMutexLocker locker(&FolderMutex());
    FileTempFolderValue() = folder;
}

// --- TAttachments ---------------------------------------------------------------------------------

void TAttachments::SetName(int i, const QByteArray& name)
{
    items_.at(i).Name = ExtractNamePart(name);
}

QByteArray TAttachments::GetFilePath(int i)
{
    TAttachment& item = items_.at(i);
    // A known path is returned as it is, so the data is written out at most once for as long as
    // the path is kept.
    if (!item.FilePath.isEmpty())
        return item.FilePath;
    if (FileTempFolder().isEmpty())
        return QByteArray();
    // The name comes from the message: never let it name anything but a file in the folder.
    const QByteArray name = ExtractNamePart(item.Name);
    // A name made only of dots, such as "." or "..", means a folder and not a file; for ".." the
    // count and the size are both 2, so it is refused.
    if (name.isEmpty() || name.count('.') == name.size()) {
        WriteDebugLog(2, "TAttachments.GetFilePath: unusable attachment name \"" + item.Name + '"');
        return QByteArray();
    }
    const QByteArray folder = ExpandAndCreateFolder(FileTempFolder());
    const QByteArray path = MakeUniqueFileName(folder + name, item.Data);
    // A file already at this path holds the same bytes, so it is used as it stands.
    if (!StoredFileExists(path))
        WriteStringToFile(path, item.Data, false);
    item.FilePath = path;
    return path;
}

int TAttachments::AddAttachment(const QByteArray& name, const QByteArray& data, const QByteArray& path)
{
    items_.push_back(TAttachment{ExtractNamePart(name), path, data});
    return int(items_.size()) - 1;
}

// Later entries move down by one, so a loop that deletes several should run from the end. The
// index must lie between 0 and Count() - 1; unlike at(), the iterator arithmetic does not check
// it.
void TAttachments::DeleteAttachment(int i)
{
    items_.erase(items_.begin() + i);
}

// When several entries share a name, the first one is found.
int TAttachments::IndexOfName(const QByteArray& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (items_[i].Name.size() == name.size() && TextEquals(items_[i].Name, name))
            return i;
    return -1;
}

void TAttachments::AssignFrom(const TAttachments& source)
{
    // Without this test Clear would empty the source as well, and nothing would be left to copy.
    if (&source == this)
        return;
    Clear();
    for (const TAttachment& item : source.items_)
        AddAttachment(item.Name, item.Data);
}

// --- TMail ----------------------------------------------------------------------------------------

TMail::TMail() = default;

// Claims are kept by thread tag, so the object should be destroyed on the thread that loaded it.
TMail::~TMail()
{
    ReleaseMailFile(FileName);
}

// The three settings have to be in place before Load, which looks at ReadOnly to decide about the
// claim and at Raw and Options to decide how to parse.
std::unique_ptr<TMail> TMail::CreateFromFile(const QByteArray& fileName, int options, bool readOnly, bool raw)
{
    auto mail = std::make_unique<TMail>();
    mail->Options = options;
    mail->ReadOnly = readOnly;
    mail->Raw = raw;
    mail->Load(fileName);
    return mail;
}

std::unique_ptr<TMail> TMail::CreateFromLines(const QByteArrayList& lines, int options, bool raw)
{
    auto mail = std::make_unique<TMail>();
    mail->Options = options;
    mail->Raw = raw;
    mail->LoadFromLines(lines);
    return mail;
}

std::unique_ptr<TMail> TMail::CreateFromText(const QByteArray& text, int options)
{
    auto mail = std::make_unique<TMail>();
    mail->Options = options;
    mail->LoadFromText(text);
    return mail;
}

std::unique_ptr<TMail> TMail::CreateCopy(const TMail& source, bool whole)
{
    auto mail = std::make_unique<TMail>();
    if (whole) {
        mail->Assign(source);
    } else {
        // This copy has no file name and a FileDate of 0, so it holds no claim and never reloads
        // from disk. That makes it fit for trial work, as Save and DecodeMimeForAppending use it.
        mail->Options = source.Options;
        mail->Header = source.Header;
        mail->Body = source.Body;
        mail->Attachments.AssignFrom(source.Attachments);
    }
    return mail;
}

bool TMail::Load(const QByteArray& fileName)
{
    const QByteArray tag = MailThreadTag();
    // Claiming loads run one at a time: the lock is held from here to the claim, except while
    // waiting. A read-only load takes no claim, so it reads beside the others.
    ClaimLock lock;
    // The old claim goes before any waiting starts, so this object does not keep one file from
    // others while it waits for the next.
    MailClaims::RemoveClaim(lock.Claims(), FileName, tag);
    // Once released, the claims must not be touched again in this call; that is why the claim at
    // the end is also skipped for ReadOnly.
    if (ReadOnly)
        lock.Release();
    else if (!fileName.isEmpty())
        WaitForClaim(lock, fileName, tag);

    // The date is taken before the read: a write in between then only causes one more reload.
    const TDateTime date = GetStoredFileDate(fileName);
    QByteArrayList lines;
    Body.clear();
    // Library calls set errno on failure but do not reset it on success, so an old value could
    // otherwise pass for the cause of this failure.
    errno = 0;
    if (fileName.isEmpty() || !ReadFileToStrings(fileName, &lines)) {
        // Kept at once, because StoredFileExists below may change errno. If no cause was reported,
        // LastError becomes EIO for a file that is there and ENOENT for one that is not.
        const int error = errno;
        LoadFailed = true;
        LastError = error != 0 ? error : (StoredFileExists(fileName) ? EIO : ENOENT);
        return false;
    }
    // Taken over only after a good read, so a failed load leaves the earlier name and date in
    // place.
    FileName = fileName;
    FileDate = date;

    if (Raw) {
        SplitHeaderAndBody(lines, &Header, &Body);
    } else {
        // Expanded before the split, so that HeaderAsRead and the parser both get the expanded
        // lines.
        if (HasExtensionNoCase(fileName, QByteArrayLiteral(".hdr")))
            ExpandFaxHeaderFile(lines);
        // The header is kept here as it stood in the file, before the parser can change it. The
        // parser then gets the whole text in Body and an empty Header, which is the form
        // PlainParse works from as well.
        SplitHeaderAndBody(lines, &HeaderAsRead, nullptr);
        Header.clear();
        Body = lines;
        MailCodecs().ParseMessage(*this, Options);
    }
    LastError = 0;
    LoadFailed = false;
    // The lock has been held since WaitForClaim found the file free, so no other claiming load can
    // have come between. After a wait that ran out, the other thread's claim stands and this load
    // goes without one.
    if (!ReadOnly)
        MailClaims::ClaimIfFree(lock.Claims(), FileName, tag);
    return true;
}

bool TMail::LoadFromLines(const QByteArrayList& lines)
{
    // Clearing the file name also gives up this thread's claim of it.
    SetFileName(QByteArray());
    // A date of 0 keeps ReloadIfChanged from looking for a file.
    FileDate = 0;
    if (Raw) {
        SplitHeaderAndBody(lines, &Header, &Body);
    } else {
        SplitHeaderAndBody(lines, &HeaderAsRead, nullptr);
        Header.clear();
        Body = lines;
        MailCodecs().ParseMessage(*this, Options);
    }
    return true;
}

bool TMail::LoadFromText(const QByteArray& text)
{
    // Raw is put aside for this one load and set back afterwards, so later loads of the object
    // behave as before.
    const bool raw = Raw;
    Raw = false;
    LoadFromLines(SplitTextLines(text));
    Raw = raw;
    return true;
}

bool TMail::Save()
{
    if (ReadOnly || FileName.isEmpty())
        return false;
    bool written = false;
    // A message that has a MIME-Version field counts as encoded already and is written as it
    // stands. Otherwise the encoding happens in a copy, so this object keeps its readable text and
    // its attachment list and can be changed and saved again.
    if (Attachments.Count() > 0 && !HasField(Header, QByteArrayLiteral("MIME-Version"))) {
        std::unique_ptr<TMail> copy = CreateCopy(*this, false);
        if (!MailCodecs().MimeEncodeMail(*copy, QByteArray())) {
            WriteDebugLog(2, "TMail.Save: MIME encoding failed, " + FileName + " not written");
            return false;
        }
        written = WriteStringsToFile(FileName, copy->GetFullText(), EncryptFiles.load());
    } else {
        written = WriteStringsToFile(FileName, GetFullText(), EncryptFiles.load());
    }
    // Read back after the write; with the older date, the next header access would take our own
    // write for a change from outside and reload.
    FileDate = GetStoredFileDate(FileName);
    return written;
}

bool TMail::SaveAs(const QByteArray& fileName)
{
    SetFileName(fileName);
    ReadOnly = false;
    return Save();
}

// The old claim is dropped and the new one taken under one lock, so no other thread sees the state
// in between. If another thread holds the new file, the name still changes, but without a claim
// and without waiting.
void TMail::SetFileName(const QByteArray& fileName)
{
    const QByteArray tag = MailThreadTag();
    ClaimLock lock;
    MailClaims::RemoveClaim(lock.Claims(), FileName, tag);
    FileName = fileName;
    if (!ReadOnly)
        MailClaims::ClaimIfFree(lock.Claims(), FileName, tag);
}

// Only a later date counts; an equal or earlier one leaves the object alone. A reload replaces
// Header and Body with what is on disk, so changes not yet saved are lost. Code that makes several
// changes before saving should keep a TReloadHold alive meanwhile.
void TMail::ReloadIfChanged()
{
    if (reloadHolds_ > 0 || FileDate == 0 || FileName.isEmpty())
        return;
    if (GetStoredFileDate(FileName) > FileDate)
        Load(FileName);
}

TMail::TReloadHold::TReloadHold(TMail* message) : message_(message)
{
    if (message_ == nullptr)
        return;
    // The check has to come before the count goes up, since ReloadIfChanged does nothing while the
    // count is above 0. Holds may be nested: an inner one takes the count from 1 to 2 without a
    // check, and checking resumes only when the outermost one ends.
    message_->ReloadIfChanged();
    ++message_->reloadHolds_;
}

// The message is used here again, so it has to outlive the hold.
TMail::TReloadHold::~TReloadHold()
{
    if (message_ != nullptr)
        --message_->reloadHolds_;
}

// Even this read may reload the message, so references and iterators into Header or Body must not
// be kept across the call.
QByteArray TMail::GetHeader(const QByteArray& name)
{
    ReloadIfChanged();
    return GetHeaderValue(name, Header);
}

// The reload comes first, so the change goes into the newest header. It stays in memory until
// Save.
void TMail::SetHeader(const QByteArray& name, const QByteArray& value)
{
    ReloadIfChanged();
    SetHeaderValue(Header, name, value, false);
}

// The list is rebuilt on each call, so edits to FullText itself do not last, and the returned
// reference shows the text only as of the latest call.
const QByteArrayList& TMail::GetFullText()
{
    JoinHeaderAndBody(FullText, Header, Body);
    return FullText;
}

void TMail::SetFullText(const QByteArrayList& lines)
{
    // The split works from this copy, so the lines passed in may be this message's own Header or
    // Body.
    FullText = lines;
    SplitHeaderAndBody(FullText, &Header, &Body);
}

void TMail::Clear()
{
    // Released while FileName still names the file. The count of reload holds is left alone,
    // because holds still alive will lower it later.
    ReleaseMailFile(FileName);
    FileName.clear();
    FileDate = 0;
    Options = 0;
    Header.clear();
    Body.clear();
    FullText.clear();
    HeaderAsRead.clear();
    Attachments.Clear();
}

// Claims are not handled here; Assign does that around this call, with the lock held. Raw, the
// failure marks and the count of reload holds stay this object's own.
void TMail::CopyFrom(const TMail& source)
{
    FileName = source.FileName;
    FileDate = source.FileDate;
    Options = source.Options;
    ReadOnly = source.ReadOnly;
    FullText = source.FullText;
    Header = source.Header;
    Body = source.Body;
    HeaderAsRead = source.HeaderAsRead;
    Attachments.AssignFrom(source.Attachments);
}

void TMail::Assign(const TMail& source)
{
    if (&source == this)
        return;
    const QByteArray tag = MailThreadTag();
    ClaimLock lock;
    // The old file is no longer this object's: its claim must not outlive it.
    if (FileName.size() != source.FileName.size() || !TextEquals(FileName, source.FileName))
        MailClaims::RemoveClaim(lock.Claims(), FileName, tag);
    CopyFrom(source);
    // ReadOnly is the source's value by now, so a copy of a read-only message takes no claim.
    if (!ReadOnly)
        MailClaims::ClaimIfFree(lock.Claims(), FileName, tag);
}

qint64 TMail::EstimateSize() const
{
    // The 2 for each line is its CR LF. Header lines of 10 and 20 characters give 34, and an
    // attachment of 1000 bytes adds 1370.4 rounded to 1370, 1404 in all. The empty line after the
    // header is not counted.
    qint64 size = 0;
    for (const QByteArray& line : Header)
        size += line.size() + 2;
    for (const QByteArray& line : Body)
        size += line.size() + 2;
    for (int i = 0; i < Attachments.Count(); ++i)
        size += RoundHalfEven(double(Attachments.At(i).Data.size()) * 1.3704);
    return size;
}

// Like the two methods below, this works on Header as it is in memory, with no look at the file
// first.
void TMail::UnfoldHeader()
{
    UnfoldHeaderLines(Header);
}

void TMail::RemoveHeaders(const QByteArray& names)
{
    RemoveHeaderLines(Header, names);
}

void TMail::KeepOnlyHeaders(const QByteArray& names)
{
    KeepOnlyHeaderLines(Header, names);
}

QByteArray TMail::GetContentType()
{
    // The comment has to go before the cut at ";": in "text/plain (a;b); charset=x" the first ";"
    // lies inside it.
    QByteArray value = DecodedContentType(*this);
    const qsizetype semi = value.indexOf(';');
    if (semi >= 0)
        value.truncate(semi);
    return TrimLine(value);
}

bool TMail::IsMultipart()
{
    const QByteArray type = GetContentType();
    const qsizetype slash = type.indexOf('/');
    const QByteArray major = slash >= 0 ? type.left(slash) : type;
    // 9 is the length of "multipart", so the whole main type has to match. A value without a slash
    // is compared as a whole.
    return TextEquals(major, QByteArrayLiteral("multipart")) && major.size() == 9;
}

void TMail::SetContentType(const QByteArray& type)
{
    SetHeader(QByteArrayLiteral("Content-Type"), WithOldParameters(type, GetHeader(QByteArrayLiteral("Content-Type"))));
}

QByteArray TMail::GetCharset()
{
    return GetHeaderParameter(GetHeader(QByteArrayLiteral("Content-Type")), QByteArrayLiteral("CharSet"));
}

// Takes the value apart and puts it together again with the new charset last: "text/plain;
// charset=a; format=flowed" set to "utf-8" becomes "text/plain; format=flowed; charset=utf-8".
void TMail::SetCharset(const QByteArray& charset)
{
    QByteArray rest = DecodedContentType(*this);
    QByteArrayList parts;
    const QByteArray type = NextToken(rest, QByteArrayLiteral(";"));
    if (!type.isEmpty())
        parts << type;
    while (!rest.isEmpty()) {
        const QByteArray piece = NextToken(rest, QByteArrayLiteral(";"));
        // Two semicolons in a row give an empty piece, which is dropped.
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf('=');
        const QByteArray name = TrimLine(eq >= 0 ? piece.left(eq) : piece);
        // Each old charset is left out, whatever its case, so that exactly one remains even if the
        // field had several.
        if (name.size() == 7 && TextEquals(name, QByteArrayLiteral("charset")))
            continue;
        parts << (eq >= 0 ? name + '=' + piece.mid(eq + 1) : piece);
    }
    parts << "charset=" + charset;
    SetHeader(QByteArrayLiteral("Content-Type"), parts.join("; "));
}

QByteArray TMail::GetBoundary()
{
    // A header field of its own wins, then the parameter of Content-Type, then that of
    // Mime-Version; each is asked only when the one before gave nothing.
    QByteArray boundary = GetHeader(QByteArrayLiteral("Boundary"));
    if (boundary.isEmpty())
        boundary = GetHeaderParameter(GetHeader(QByteArrayLiteral("Content-Type")), QByteArrayLiteral("Boundary"));
    if (boundary.isEmpty())
        boundary = GetHeaderParameter(GetHeader(QByteArrayLiteral("Mime-Version")), QByteArrayLiteral("Boundary"));
    return boundary;
}

QByteArray TMail::GetTransferEncoding()
{
    QByteArray value = GetHeader(QByteArrayLiteral("Content-Transfer-Encoding"));
    const qsizetype semi = value.indexOf(';');
    if (semi >= 0)
        value.truncate(semi);
    return TrimLine(value);
}

void TMail::SetTransferEncoding(const QByteArray& encoding)
{
    const QByteArray field = QByteArrayLiteral("Content-Transfer-Encoding");
    SetHeader(field, WithOldParameters(encoding, GetHeader(field)));
}

QByteArray TMail::GetAttachmentName()
{
    // An RFC 2231 form ("name*=", sections) comes before the plain one.
    const QByteArray type = GetHeader(QByteArrayLiteral("Content-Type"));
    const QByteArray disposition = GetHeader(QByteArrayLiteral("Content-Disposition"));
    // Content-Type is asked in both forms before Content-Disposition, so when both fields carry a
    // name, the one in Content-Type wins.
    QByteArray name = GetExtendedHeaderParameter(type, QByteArrayLiteral("Name"));
    if (name.isEmpty())
        name = GetHeaderParameter(type, QByteArrayLiteral("Name"));
    if (name.isEmpty())
        name = GetExtendedHeaderParameter(disposition, QByteArrayLiteral("Filename"));
    if (name.isEmpty())
        name = GetHeaderParameter(disposition, QByteArrayLiteral("Filename"));
    return name;
}

// The object itself is changed, and a failed decode may leave its mark on it;
// DecodeMimeForAppending shows how to work on a copy instead.
bool TMail::DecodeMime()
{
    return MailCodecs().MimeDecodeMail(*this, QByteArray());
}

int TMail::CountAttachmentLines() const
{
    return CountAttachmentLinesIn(Body);
}

QByteArray TMail::GetAttachmentLinePath(int n) const
{
    return GetNthAttachmentLinePath(n, Body);
}

QByteArray TMail::GetAttachmentLineName(int n) const
{
    return GetNthAttachmentLineName(n, Body);
}

int TMail::IndexOfAttachmentLine(int n) const
{
    return FindNthAttachmentLine(n, Body);
}

// --- TMailParts -----------------------------------------------------------------------------------

int TMailParts::AddPart(std::unique_ptr<TMail> message)
{
    // The list takes ownership. A pointer from GetPart stays good when more parts are added,
    // because only the owning pointers move, not the messages.
    parts_.push_back(std::move(message));
    return int(parts_.size()) - 1;
}

int GetMessageTypeFlags(TMail& message)
{
    return GetTypeFlagsOfText(message.GetHeader(QByteArrayLiteral("X-Type")));
}

bool DecodeMimeForAppending(TMail& message)
{
    if (message.GetHeader(QByteArrayLiteral("MIME-Version")).isEmpty())
        return true;
    // Decoded in a copy: a failed decode leaves a note in the body it hands back.
    const auto decoded = TMail::CreateCopy(message, false);
    if (!decoded->DecodeMime())
        return false;
    // Only the content is taken over; the file name, date and claim stay, so a later Save goes to
    // the same file.
    message.Header = decoded->Header;
    message.Body = decoded->Body;
    message.Attachments.AssignFrom(decoded->Attachments);
    return true;
}

// --- Attachment reference lines -------------------------------------------------------------------

namespace {

// The tags begin with different letters, so a line can match at most one of them.
const char* const ReferenceTags[] = {EmbeddedFileTag, AttachmentTag, FileHandleTag};

bool StartsWithReference(const QByteArray& line, const QByteArray& tag)
{
    // The 3 stands for the bracket, the colon and the blank. For "Attachment", with 10 letters,
    // the colon is at index 11, the blank at 12 and the reference starts at 13. The length is
    // tested first, so the reads that follow stay inside the line.
    const qsizetype n = tag.size() + 3;
    if (line.size() < n || line[0] != '[' || line[tag.size() + 1] != ':' || line[tag.size() + 2] != ' ')
        return false;
    for (qsizetype i = 0; i < tag.size(); ++i)
        if (AsciiLower(line[i + 1]) != AsciiLower(tag[i]))
            return false;
    return true;
}

// Whether a line can be a reference at all (the tags are only looked at for those).
bool MayBeReference(const QByteArray& line)
{
    return line.startsWith('[');
}

// The text after "as " at the start of a rest (any case), trimmed; empty otherwise.
QByteArray AlternativeAfter(const QByteArray& rest)
{
    if (rest.size() >= 3 && TextEquals(rest.left(3), QByteArrayLiteral("as ")))
        return TrimLine(rest.mid(3));
    return QByteArray();
}

} // namespace

bool ParseAttachmentLine(const QByteArray& tag, const QByteArray& line, QByteArray& path, QByteArray& tagFound,
                         QByteArray& alternativeName, QByteArray& name)
{
    // Cleared first, so a false result leaves all four outputs empty.
    path.clear();
    tagFound.clear();
    alternativeName.clear();
    name.clear();
    if (tag.isEmpty() || !StartsWithReference(line, tag))
        return false;
    tagFound = line.mid(1, tag.size());
    const qsizetype begin = tag.size() + 3;
    // The last bracket is taken because a path may contain one: "[Attachment: a[1].txt]" gives
    // "a[1].txt". If there is none after the prefix, the rest of the line is the reference.
    const qsizetype close = line.lastIndexOf(']');
    const QByteArray reference = TrimLine(close >= begin ? line.mid(begin, close - begin) : line.mid(begin));

    const qsizetype lt = reference.indexOf('<');
    const qsizetype gt = lt >= 0 ? reference.indexOf('>', lt + 1) : -1;
    // True only when both brackets were found, as a missing one gives -1. "report.txt
    // <C:/in/r1.txt> as final.txt" yields the name "report.txt", the path "C:/in/r1.txt" and the
    // alternative name "final.txt".
    if (gt > lt) {
        name = TrimLine(reference.left(lt));
        path = reference.mid(lt + 1, gt - lt - 1);
        alternativeName = AlternativeAfter(TrimLine(reference.mid(gt + 1)));
        return true;
    }
    // Quotes let a path contain " as " itself: "C:/a as b.txt" in quotes stays whole. Without a
    // closing quote, all that follows the first one is the path.
    if (reference.startsWith('"')) {
        const qsizetype quote = reference.indexOf('"', 1);
        if (quote > 0) {
            path = reference.mid(1, quote - 1);
            alternativeName = AlternativeAfter(TrimLine(reference.mid(quote + 1)));
        } else {
            path = reference.mid(1);
        }
    } else {
        // The position counts from 1, with 0 for not found. In "a.txt as b.txt" it is 6, so the
        // first 5 characters are the path and the alternative name starts at index 9.
        const int as = PosNoCase(QByteArrayLiteral(" as "), reference);
        if (as > 0) {
            path = TrimLine(reference.left(as - 1));
            alternativeName = TrimLine(reference.mid(as + 3));
        } else {
            path = reference;
        }
    }
    name = RemoveCopyNumber(ExtractNamePart(path));
    return true;
}

namespace {

// The parts of a reference line, tested against the tags in their order; false for other lines.
bool ParseReferenceLine(const QByteArray& line, QByteArray& path, QByteArray& tag, QByteArray& alternativeName,
                        QByteArray& name)
{
    if (MayBeReference(line))
        for (const char* candidate : ReferenceTags)
            if (ParseAttachmentLine(QByteArray(candidate), line, path, tag, alternativeName, name))
                return true;
    return false;
}

// Index of the n-th reference line and its parts; -1 when there is none.
int FindReference(int n, const QByteArrayList& lines, QByteArray& path, QByteArray& tag, QByteArray& alternativeName,
                  QByteArray& name)
{
    if (n < 0)
        return -1;
    int seen = 0;
    for (int i = 0; i < lines.size(); ++i)
        if (ParseReferenceLine(lines[i], path, tag, alternativeName, name) && seen++ == n)
            return i;
    // ParseReferenceLine leaves the outputs alone for lines without a leading bracket, so the
    // parts of an earlier reference could still be in them.
    path.clear();
    tag.clear();
    alternativeName.clear();
    name.clear();
    return -1;
}

} // namespace

std::vector<TAttachmentRef> GetAttachmentRefs(const QByteArrayList& lines)
{
    std::vector<TAttachmentRef> refs;
    TAttachmentRef ref;
    for (int i = 0; i < lines.size(); ++i) {
        if (!ParseReferenceLine(lines[i], ref.Path, ref.Tag, ref.AlternativeName, ref.Name))
            continue;
        ref.Line = i;
        refs.push_back(ref);
    }
    return refs;
}

bool FindNthAttachmentRef(int n, const QByteArrayList& lines, QByteArray& path, QByteArray& tag,
                          QByteArray& alternativeName, QByteArray& name)
{
    return FindReference(n, lines, path, tag, alternativeName, name) >= 0;
}

int FindNthAttachmentLine(int n, const QByteArrayList& lines)
{
    QByteArray path, tag, alternativeName, name;
    return FindReference(n, lines, path, tag, alternativeName, name);
}

QByteArray GetNthAttachmentLinePath(int n, const QByteArrayList& lines)
{
    QByteArray path, tag, alternativeName, name;
    FindReference(n, lines, path, tag, alternativeName, name);
    return path;
}

QByteArray GetNthAttachmentLineName(int n, const QByteArrayList& lines)
{
    QByteArray path, tag, alternativeName, name;
    FindReference(n, lines, path, tag, alternativeName, name);
    return name;
}

// Uses the same prefix test that decides in ParseAttachmentLine, so the valid values of n for the
// other functions are exactly 0 to this count minus 1.
int CountAttachmentLinesIn(const QByteArrayList& lines)
{
    int count = 0;
    for (const QByteArray& line : lines) {
        if (!MayBeReference(line))
            continue;
        for (const char* tag : ReferenceTags) {
            if (StartsWithReference(line, QByteArray(tag))) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Split at the commas without trimming, so a new name needs a comma and no blanks around it, also
// where one piece of the string ends and the next begins.
const char StationOnlyHeaders[] =
    "X-MID,X-Type,X-Status,X-User-Status,X-Via,X-To,X-From,X-Date,X-BV-RCPT,X-BV-UID,X-BV-Sender,"
    "X-Forward-to,X-System-Context,X-Brevant-System,X-Routing,X-Round,X-SMTP-Error,X-UIDL,X-Delivered,"
    "X-Shadow-ID,X-Shadow-Size,X-PopQ-ID,X-Stop-Time,X-Footer";

int RenameStationOnlyHeaders(TMail& message, bool keepMid)
{
    const QByteArrayList names = QByteArray(StationOnlyHeaders).split(',');
    int renamed = 0;
    for (QByteArray& line : message.Header) {
        // A line that starts with a blank or tab continues the field above it. It is left as it is
        // and so stays with that field under its new name.
        if (line.isEmpty() || line[0] == ' ' || line[0] == '\t')
            continue;
        const QByteArray name = GetHeaderName(line);
        if (keepMid && TextEquals(name, QByteArrayLiteral("X-MID")))
            continue;
        for (const QByteArray& own : names) {
            if (TextEquals(name, own)) {
                // Changed in place and not through SetHeader, so the field keeps its position and
                // repeated fields are each renamed: "X-Type: 5" becomes "X-Outside-X-Type: 5".
                line.prepend("X-Outside-");
                ++renamed;
                break;
            }
        }
    }
    return renamed;
}

// The prefix test wants the bracket as the very first character, so one blank before it is enough,
// and the text stays readable.
QByteArray NeutralisedAttachmentLine(const QByteArray& line)
{
    if (MayBeReference(line))
        for (const char* tag : ReferenceTags)
            if (StartsWithReference(line, QByteArray(tag)))
                return ' ' + line;
    return line;
}

int NeutraliseAttachmentLines(QByteArrayList& lines)
{
    int changed = 0;
    for (QByteArray& line : lines) {
        if (line.startsWith('[')) {
            const QByteArray safe = NeutralisedAttachmentLine(line);
            // The added blank is the only possible difference, so comparing sizes is enough. A
            // second run changes nothing, since those lines no longer start with a bracket.
            if (safe.size() != line.size()) {
                line = safe;
                ++changed;
            }
        }
    }
    return changed;
}

bool IsStationDataPath(const QByteArray& path, const QByteArray& folder)
{
    QByteArray unified = path;
    // Both kinds of separator are made one, so that a ".." step is seen in either style. Only a
    // whole step counts: a name such as "a..b" passes.
    unified.replace('\\', '/');
    if (unified.split('/').contains(".."))
        return false;
    for (const QByteArray& root : {folder, FilesFolder(), FaxFilesFolder, DataRootFolder, CommonRootPath, UserRootPath})
        if (PathLiesInFolder(path, root))
            return true;
    return false;
}

bool ResolveAttachmentPath(QByteArray& path, const QByteArray& alternativeName)
{
    path = InFilesFolder(path);
    // With no alternative name, "a.txt" leads to "a.txt.msg" in FilesFolder; with the alternative
    // name "b" it is "b.msg" there.
    const QByteArray handle = InFilesFolder((alternativeName.isEmpty() ? path : alternativeName) + ".msg");
    if (StoredFileExists(handle)) {
        QByteArrayList handleLines;
        ReadFileToStrings(handle, &handleLines);
        QByteArray handlePath, handleTag, handleAlternative, handleName;
        // Only the first reference in the handle file counts, and it is followed one step, not
        // through further handle files.
        if (FindNthAttachmentRef(0, handleLines, handlePath, handleTag, handleAlternative, handleName))
            path = InFilesFolder(handlePath);
    }
    // Tested last, because the handle file may have replaced the path; a test before that would
    // not cover the path handed back. On false, path still holds the refused value and must not be
    // used.
    if (!IsStationDataPath(path)) {
        WriteDebugLog(2, "Attachment reference outside the station's folders ignored: " + MakePrintable(path, 200));
        return false;
    }
    return true;
}

bool ResolveNthAttachmentLine(int n, const QByteArrayList& lines, QByteArray& path, QByteArray& tag,
                              QByteArray& alternativeName, QByteArray& name)
{
    // When there is no n-th reference the second call is skipped; it would otherwise turn the
    // empty path into FilesFolder itself.
    return FindNthAttachmentRef(n, lines, path, tag, alternativeName, name) && ResolveAttachmentPath(path, alternativeName);
}
