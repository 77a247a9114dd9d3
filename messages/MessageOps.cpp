/*
 * Keeps stored message files and their entries in SharedMsgList in step while messages are
 * indexed, moved, archived, deleted or given a new status. The headers in the file are the source:
 * a status change is saved to the file first, and the list columns are then worked out from the
 * headers. Moves and deletions also touch the disk first, so a failed disk step leaves the entry
 * as it was. Folder renames and deletions are queued in FolderChangesQueue for the index to apply.
 * Questions to the user, address tests and routing go through the callbacks in StoreSeams(), which
 * are checked for presence before each call.
 */
#include "MessageOps.h"

#include "Addresses.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageUtils.h"
#include "MsgList.h"
#include "MsgListRebuild.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path as the file system spells it (our paths are Windows-1252 text).
QByteArray NativePath(const QByteArray& path)
{
    // Paths go through this before opendir, lstat, unlink and rmdir; text shown to the user or
    // written to the log keeps the Windows-1252 form.
    return QFile::encodeName(AnsiToUnicode(path));
}

// An empty folder stays empty instead of becoming "/", so callers can still test for a missing
// setting, and no unset folder turns into the root.
QByteArray MessageOpsWithSlash(const QByteArray& folder)
{
    return folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/';
}

// An empty folder setting matches nothing.
bool IsInFolder(const QByteArray& path, const QByteArray& folder)
{
    // Matches only files lying directly in the folder, not in its subfolders. The folder must be
    // spelled as ExtractPathPart returns it, since the comparison is byte for byte.
    return !folder.isEmpty() && ExtractPathPart(path) == folder;
}

// Matches at any depth, by prefix alone. The folder has to end in "/": "/a/b" without it would
// also match "/a/bc/x.msg".
bool IsUnderFolder(const QByteArray& path, const QByteArray& folder)
{
    return !folder.isEmpty() && path.startsWith(folder);
}

// The path with its extension (if any) replaced.
QByteArray ChangeFileExt(const QByteArray& path, const char* extension)
{
    // A dot counts only after the last slash, so "/x/c.msg" with ".bin" gives "/x/c.bin", while
    // "/a.b/c" has no extension and becomes "/a.b/c.bin".
    const qsizetype dot = path.lastIndexOf('.');
    const qsizetype slash = path.lastIndexOf('/');
    return (dot > slash ? path.left(dot) : path) + extension;
}

// A name is taken by a file (plain or encrypted) and, in the store, by an entry of its folder's
// list, which tells names apart without regard to case.
bool FileNameTaken(const QByteArray& name)
{
    // The list is asked only for names below UserRootPath, because MoveMessageFile keeps entries
    // for that tree alone.
    return StoredFileExists(name) ||
           (IsUnderFolder(name, UserRootPath) && !SharedMsgList.GetEntryLine(name).isEmpty());
}

// The first of name, base(2).ext, base(3).ext ... that is not taken.
QByteArray FreeFileName(const QByteArray& name)
{
    if (!FileNameTaken(name))
        return name;
    const QByteArray base = RemoveShortExtension(name);
    const QByteArray extension = name.mid(base.size());
    // With "a.msg" and "a(2).msg" taken, the result is "a(3).msg". Numbering starts at 2 because
    // the plain name counts as the first. When every number is taken the result is empty, which
    // callers must check.
    for (int n = 2; n < 1000000; ++n) {
        const QByteArray candidate = base + '(' + QByteArray::number(n) + ')' + extension;
        if (!FileNameTaken(candidate))
            return candidate;
    }
    return {};
}

QByteArray Header(TMail& message, const char* name)
{
    return message.GetHeader(QByteArray(name));
}

// The address part of a display item: name (from its quotes or the text before "<") or none.
QByteArray DisplayText(const QByteArray& item, bool withName)
{
    // Decoding comes before the address is cut out, so quotes and "<" inside an encoded word are
    // seen in their plain form.
    const QByteArray decoded = MailCodecs().DecodeRfc2047Text(item);
    const QByteArray address = ExtractAddress(decoded);
    QByteArray name;
    if (withName) {
        // A bare address has no name of its own.
        if (decoded.contains('"') || decoded.contains('<'))
            name = GetAddressDisplayName(decoded);
        // A name from the address book wins over the one the message carries; without a book, or
        // with no name found there, the message's own name stays.
        QByteArray bookName;
        const TAddressBookNames* book = StoreSeams().AddressBook;
        if (book && book->LookUpAddressBookName(address, bookName) && !bookName.isEmpty())
            name = bookName;
    }
    // Gives "\"Ann\" <ann@host>" when there is a name and plain "ann@host" when there is none.
    return name.isEmpty() ? address : '"' + name + "\" <" + address + '>';
}

// A test that has not been installed counts as "no", so without it no address is taken as our own
// or as reserved.
bool SeamTest(const std::function<bool(const QByteArray&)>& test, const QByteArray& value)
{
    return test && test(value);
}

// Lists the entries of a folder without following links. False when it cannot be read.
struct FolderEntry {
    QByteArray name;
    bool folder = false;  // a real folder (not a link to one)
};
// The folder must end in "/", since entry names are appended to it directly. Entries that vanish
// or cannot be examined between readdir and lstat are left out without failing the whole listing.
bool ListFolderEntries(const QByteArray& folder, QList<FolderEntry>& entries)
{
    const QByteArray native = NativePath(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // lstat describes the link itself, so a link to a folder is listed as a non-folder.
        // DeleteFolder relies on this to unlink it instead of emptying the folder it points to.
        if (::lstat((native + name).constData(), &st) != 0)
            continue;
        entries.append({UnicodeToAnsi(QFile::decodeName(name)), S_ISDIR(st.st_mode)});
    }
    ::closedir(dir);
    return true;
}

// Recognises the list and its backup, plain or encrypted, so that DeleteFolder does not count them
// as content the user would be asked about.
bool IsMsgListFileName(const QByteArray& name)
{
    const QByteArray plain = FromEncryptedFileName(name);
    return TextEquals(plain, QByteArrayLiteral("msglist.txt")) || TextEquals(plain, QByteArrayLiteral("msglist.bak"));
}

// The picture a fax sidecar names, when it lies inside the fax folder; else empty (logged).
QByteArray FaxPictureOf(const QByteArray& sidecar)
{
    QByteArrayList lines;
    if (!ReadFileToStrings(sidecar, &lines))
        return {};
    QByteArray value;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        // The first "FileName" line decides, even when its value is empty; later ones are not
        // read.
        if (eq > 0 && TextEquals(TrimBlanks(line.left(eq)), QByteArrayLiteral("FileName"))) {
            value = TrimBlanks(line.mid(eq + 1));
            break;
        }
    }
    if (value.isEmpty())
        return {};
    // A bare name such as "p1.tif" is looked up in the fax folder. A value with a slash, backslash
    // or colon is taken as a path and has to be absolute to pass the test below.
    const bool bareName = !value.contains('/') && !value.contains('\\') && !value.contains(':');
    const QByteArray picture = bareName ? FaxFilesFolder + value : value;
    // Canonical paths have links and ".." resolved, so the comparison is between real folders. The
    // result is empty for a folder that does not exist, which the test below treats as outside.
    // The "/" added before the prefix test keeps "/fax2" from passing as part of "/fax".
    const QString faxFolder = QFileInfo(AnsiToUnicode(FaxFilesFolder)).canonicalFilePath();
    const QFileInfo info(AnsiToUnicode(picture));
    const QString pictureFolder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const bool inside = info.isAbsolute() && !faxFolder.isEmpty() && !pictureFolder.isEmpty() &&
                        (pictureFolder == faxFolder || pictureFolder.startsWith(faxFolder + QLatin1Char('/')));
    // A sidecar that names itself is refused too: DeleteMessageFile deletes the sidecar in a step
    // of its own.
    if (!inside || !info.isFile() || info.absoluteFilePath() == QFileInfo(AnsiToUnicode(sidecar)).absoluteFilePath()) {
        WriteDebugLog(2, "Fax sidecar " + sidecar + " names a picture outside the fax folder, left alone: " + value);
        return {};
    }
    return picture;
}

}  // namespace

// --- Message list entries -------------------------------------------------------------------

QByteArray MsgListTypeText(const QByteArray& xType)
{
    if (xType.isEmpty())
        return {};
    qsizetype cut = -1;
    // Only the first separator splits the text; later ones stay. "InMsg; Private,X" becomes
    // "InMsg,Private,X", and "InMsg" alone becomes "InMsg," so a type that is not empty always has
    // its comma.
    for (qsizetype i = 0; i < xType.size() && cut < 0; ++i)
        if (xType.at(i) == ';' || xType.at(i) == ',')
            cut = i;
    if (cut < 0)
        return TrimBlanks(xType) + ',';
    return TrimBlanks(xType.left(cut)) + ',' + TrimBlanks(xType.mid(cut + 1));
}

// Only the first character of a number counts, so "2 (Low)" gives "2". Words map by position,
// "High" giving "4". Anything else, such as an empty header or "7", falls back to "3", the digit
// for "Normal".
QByteArray MsgListPriorityDigit(const QByteArray& xPriority)
{
    const QByteArray value = TrimBlanks(xPriority);
    if (!value.isEmpty() && value.at(0) >= '1' && value.at(0) <= '5')
        return value.left(1);
    static const char* const kWords[] = {"Lowest", "Low", "Normal", "High", "Highest"};
    for (int i = 0; i < 5; ++i)
        if (TextEquals(value, QByteArray(kWords[i])))
            return QByteArray::number(i + 1);
    return QByteArrayLiteral("3");
}

QByteArray GetMsgListToField(TMail& message)
{
    return MsgListToFieldOfType(message, Header(message, "X-Type"));
}

QByteArray GetMsgListFromField(TMail& message)
{
    return MsgListFromFieldOfType(message, Header(message, "X-Type"));
}

// The type is a parameter, not read from the message, so that a list rebuild can pass the type it
// already holds. For a received message addressed to ourselves the column is left empty, since our
// own address would say nothing there.
QByteArray MsgListToFieldOfType(TMail& message, const QByteArray& type)
{
    const QByteArray to = GetToDisplayText(message);
    if (PosNoCase(QByteArrayLiteral("InMsg"), type) > 0 && SeamTest(StoreSeams().IsOwnAddress, to))
        return {};
    return GetDisplayNameOrAddress(to);
}

// The mirror image of MsgListToFieldOfType: the sender is left out for outgoing mail from one of
// our own addresses.
QByteArray MsgListFromFieldOfType(TMail& message, const QByteArray& type)
{
    const QByteArray from = GetFromDisplayText(message);
    if (PosNoCase(QByteArrayLiteral("OutMail"), type) > 0 && SeamTest(StoreSeams().IsOwnAddress, from))
        return {};
    return GetDisplayNameOrAddress(from);
}

namespace {
void RebuildAddressColumns(TMail& message, const QByteArray& type, QByteArray& to, QByteArray& from)
{
    to = MsgListToFieldOfType(message, type);
    from = MsgListFromFieldOfType(message, type);
}

// The callback is looked up at each call, not when the seams are installed, so RouteMessageFile
// may be set after InstallMsgListRebuildSeams has run. Without it the file counts as not routed.
bool RebuildRouteMessageFile(const QByteArray& file, const QByteArray& source, const QByteArray& event)
{
    const auto& route = StoreSeams().RouteMessageFile;
    return route && route(file, source, event);
}
}  // namespace

// Hands the list rebuild the same column and routing rules as used here, so that rebuilt entries
// get the same To and From texts as updated ones.
void InstallMsgListRebuildSeams()
{
    TMsgListRebuildSeams seams;
    seams.IsIndexableFile = &IsIndexableFile;
    seams.AddressColumns = &RebuildAddressColumns;
    seams.RouteMessageFile = &RebuildRouteMessageFile;
    SetMsgListRebuildSeams(seams);
}

namespace {

// Columns 1, 4, 5, 6 and 9 as UpdateMsgListTypeFields sets them, given the type column held now.
void MessageOpsTypeColumns(TMail& message, const QByteArray& type, QByteArrayList& columns)
{
    if (!type.isEmpty()) {
        // The part of the old column from its first "/" on does not come from X-Type and is
        // carried over: old "InMsg,P/abc" with the new type "Bull;Q" gives "Bull,Q/abc".
        const QByteArray old = CleanMsgListField(columns.at(MsgListType));
        const qsizetype slash = old.indexOf('/');
        columns[MsgListType] = MsgListTypeText(type) + (slash >= 0 ? old.mid(slash) : QByteArray());
    }
    columns[MsgListTo] = MsgListToFieldOfType(message, type);
    columns[MsgListFrom] = MsgListFromFieldOfType(message, type);
    columns[MsgListSubject] = MailCodecs().DecodeRfc2047Text(Header(message, "Subject"));
    const QByteArray via = Header(message, "X-Via");
    // A message without X-Via leaves the column as the caller filled it, so a stored value is not
    // wiped.
    if (!via.isEmpty())
        columns[MsgListVia] = via;
}

}  // namespace

// Refreshes only the columns that follow from type, addresses, subject and X-Via; size, date,
// priority and status stay untouched. UpdateMsgListEntry is the full update.
void UpdateMsgListTypeFields(TMail& message)
{
    const QByteArray path = message.FileName;
    if (path.isEmpty())
        return;
    const QByteArray type = Header(message, "X-Type");
    QByteArrayList columns(MsgListColumnCount + 1);
    // The stored type is read only so that MessageOpsTypeColumns can keep its part from "/" on.
    // Without an X-Type header the column is neither read nor written.
    if (!type.isEmpty())
        columns[MsgListType] = SharedMsgList.GetField(MsgListType, path);
    MessageOpsTypeColumns(message, type, columns);
    if (!type.isEmpty())
        SharedMsgList.SetField(MsgListType, path, columns.at(MsgListType));
    SharedMsgList.SetField(MsgListTo, path, columns.at(MsgListTo));
    SharedMsgList.SetField(MsgListFrom, path, columns.at(MsgListFrom));
    SharedMsgList.SetField(MsgListSubject, path, columns.at(MsgListSubject));
    // Empty here means that the message has no X-Via, because the columns started out empty; the
    // stored value then stays.
    if (!columns.at(MsgListVia).isEmpty())
        SharedMsgList.SetField(MsgListVia, path, columns.at(MsgListVia));
}

void UpdateMsgListTypeFieldsForFile(const QByteArray& file)
{
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0);
    if (message->LoadFailed) {
        WriteDebugLog(2, "UpdateMsgListTypeFieldsForFile: cannot load " + file);
        return;
    }
    UpdateMsgListTypeFields(*message);
}

// Builds the whole entry from the message and writes just the differences. Callers save the
// message first, since the size and the fallback date are taken from the file on disk.
void UpdateMsgListEntry(TMail& message)
{
    const QByteArray path = message.FileName;
    if (path.isEmpty())
        return;
    const TMail::TReloadHold hold(&message);
    // The entry as it stands: only columns whose stored value changes are written.
    QByteArrayList stored;
    if (!ParseMsgListEntry(SharedMsgList.GetEntryLine(path), stored))
        stored.clear();
    // One slot more than the column count lets the column numbers serve directly as indexes. For a
    // file with no entry yet all slots are empty, so each column with a value counts as changed.
    stored.resize(MsgListColumnCount + 1);
    QByteArrayList columns = stored;
    const QByteArray type = Header(message, "X-Type");
    if (!type.isEmpty())
        columns[MsgListType] = MsgListTypeText(type);
    const QByteArray mid = Header(message, "X-MID");
    // A message without X-MID is listed under its file's base name.
    columns[MsgListMid] = mid.isEmpty() ? ExtractFileBaseName(path) : mid;
    const QByteArray size = Header(message, "X-Size");
    // X-Size wins when present; otherwise the size is that of the stored file plus the attachment
    // files its body refers to.
    columns[MsgListSize] =
        !size.isEmpty() ? size : QByteArray::number(GetStoredFileSize(path) + GetAttachmentFilesSize(message));
    MessageOpsTypeColumns(message, type, columns);
    QByteArray date = Header(message, "X-Date");
    // The date falls back from X-Date to the file's date and then to the current time, so the
    // column is not left empty for want of a header.
    if (date.isEmpty())
        date = GetFileDateText(path);
    if (date.isEmpty())
        date = FormatTimeStamp(true, false, ProgramNow());
    columns[MsgListDate] = date;
    const QByteArray uid = Header(message, "X-BV-UID");
    if (!uid.isEmpty())
        columns[MsgListBvUid] = uid;
    columns[MsgListPriority] = MsgListPriorityDigit(Header(message, "X-Priority"));

    QList<int> changed;
    for (int n = MsgListType; n <= MsgListColumnCount; ++n)
        if (n != MsgListStatus && CleanMsgListField(columns.at(n)) != stored.at(n))
            changed.append(n);
    // The status is cleared while other columns change, so no one takes a half-written entry
    // as posted; it is set last.
    QList<std::pair<int, QByteArray>> fields;
    fields.reserve(changed.size() + 3);
    // For an entry "Posted" whose subject changed, the order is: status emptied, subject, name,
    // status from X-Status. With nothing changed the status is not emptied first, so it does not
    // flicker.
    if (!changed.isEmpty() && !stored.at(MsgListStatus).isEmpty())
        fields.append({MsgListStatus, QByteArray()});
    for (const int n : changed)
        fields.append({n, columns.at(n)});
    fields.append({MsgListName, QByteArray()});
    fields.append({MsgListStatus, Header(message, "X-Status")});
    SharedMsgList.SetFieldsInOrder(path, fields);
}

// --- Display texts ----------------------------------------------------------------------------

QByteArray GetToDisplayText(TMail& message)
{
    QByteArray item = GetFirstNonEmptyAddress(Header(message, "To"));
    if (item.isEmpty())
        item = GetFirstNonEmptyAddress(Header(message, "X-To"));
    if (item.isEmpty())
        return {};
    const QByteArray decoded = MailCodecs().DecodeRfc2047Text(item);
    // A reserved address is shown bare, without a name from the message or the address book.
    return DisplayText(item, !SeamTest(StoreSeams().IsReservedAddress, decoded));
}

QByteArray GetFromDisplayText(TMail& message)
{
    QByteArray item = GetFirstNonEmptyAddress(Header(message, "From"));
    if (item.isEmpty())
        item = GetFirstNonEmptyAddress(Header(message, "X-From"));
    if (item.isEmpty())
        return {};
    return DisplayText(item, true);
}

// Adds up the attachments named in the body. A reference without a folder is looked up in
// FilesFolder(), one with a path is used as it stands, and one with no path is skipped.
qint64 GetAttachmentFilesSize(TMail& message)
{
    qint64 total = 0;
    for (const TAttachmentRef& ref : GetAttachmentRefs(message.Body)) {
        QByteArray path = ref.Path;
        if (path.isEmpty())
            continue;
        if (ExtractPathPart(path).isEmpty())
            path = FilesFolder() + path;
        total += GetStoredFileSize(path);
    }
    return total;
}

// The tests are substring searches in a fixed order, so a type holding both "Bull" and "InMsg"
// goes to the bulletins. Any other type, an empty one included, goes to the outbox.
QByteArray DefaultFolderForType(const QByteArray& type)
{
    if (PosNoCase(QByteArrayLiteral("Bull"), type) > 0)
        return BullFolder;
    if (PosNoCase(QByteArrayLiteral("InMsg"), type) > 0)
        return InBoxFolder;
    return OutBoxFolder;
}

// --- Moving and deleting ----------------------------------------------------------------------

void DeleteSideFiles(const QByteArray& file)
{
    if (file.isEmpty())
        return;
    for (const char* extension : {".bin", ".hbf", ".bin.txt"}) {
        const QByteArray side = ChangeFileExt(file, extension);
        // The message itself may carry one of these extensions, as "x.bin" does; the comparison
        // keeps it from being deleted as its own side file.
        if (side != file && StoredFileExists(side))
            DeleteStoredFile(side);
    }
}

namespace {
// Atomic because the hook may be set on one thread while another is moving a message.
std::atomic<TMoveMessageHook> moveHook{nullptr};

// Side files go only with their message: not while a message file still stands at the path.
void DeleteSideFilesIfGone(const QByteArray& file)
{
    if (!StoredFileExists(file))
        DeleteSideFiles(file);
}
}  // namespace

void SetMoveMessageHook(TMoveMessageHook hook)
{
    moveHook = hook;
}

// On return target holds the name actually chosen, which differs from the one asked for when that
// was taken; callers must go on with it. Side files are not moved along but deleted once the
// message has left its old path.
bool MoveMessageFile(const QByteArray& file, QByteArray& target, bool quiet)
{
    if (file.isEmpty() || target.isEmpty())
        return false;
    // Without this test the file would find its own name taken and be renamed to "x(2).msg".
    if (target == file)
        return StoredFileExists(file);
    // Read before the move, because afterwards the entry no longer stands under the old path.
    const bool wasNew = TextEquals(SharedMsgList.GetField(MsgListStatus, file), QByteArrayLiteral("New"));
    const QByteArray free = FreeFileName(target);
    if (free.isEmpty()) {
        WriteDebugLog(2, "MoveMessageFile: no free name for " + target);
        return false;
    }
    target = free;
    // The hook learns the final name before the file appears under it. The pointer is loaded once,
    // so a change made meanwhile cannot put a null between the test and the call.
    if (const TMoveMessageHook hook = moveHook.load())
        hook(target);
    if (!RenameStoredFile(file, target, true)) {
        WriteDebugLog(2, "MoveMessageFile: cannot move " + file + " to " + target);
        DeleteSideFilesIfGone(file);
        return false;
    }
    // Entries exist only for files below UserRootPath, so a message moved out of the store loses
    // its entry instead of taking it along.
    if (IsUnderFolder(target, UserRootPath))
        SharedMsgList.MoveEntry(file, target, nullptr, quiet);
    else
        SharedMsgList.RemoveEntry(file, quiet);
    if (wasNew) {
        const QByteArray folder = ExtractPathPart(target);
        // A folder that is open already shows its messages, so only closed ones are marked as
        // holding new mail.
        if (!OpenFolders.Contains(folder))
            NewMessageFolders.Add(folder);
    }
    FolderIconsChanged = true;
    DeleteSideFilesIfGone(file);
    return true;
}

// The file parameter tells the caller where the message is now: its path in the trash after a
// move, empty once it is gone, unchanged when nothing could be done. Messages already in the trash
// and fax files are deleted for good even with toTrash set.
bool DeleteMessageFile(QByteArray& file, bool toTrash, bool serverDelete)
{
    // A copy is needed because file is changed below while the old path is still used for the
    // entry and the side files.
    const QByteArray path = file;
    if (path.isEmpty())
        return false;
    // The file is already gone: its entry and side files are cleared away, but the result is false
    // because nothing was deleted by this call.
    if (!StoredFileExists(path)) {
        SharedMsgList.RemoveEntry(path, false);
        file.clear();
        DeleteSideFiles(path);
        return false;
    }
    const bool inTrash = IsInFolder(path, TrashFolder);
    const bool inFax = IsInFolder(path, FaxFilesFolder);
    // The request carries the old path, so it is made before the message moves or disappears.
    if (!inTrash && !inFax && serverDelete && StoreSeams().RequestShadowDelete)
        StoreSeams().RequestShadowDelete(path);
    if (!inTrash && !inFax && toTrash && !TrashFolder.isEmpty() && FolderExists(TrashFolder)) {
        QByteArray target = TrashFolder + ExtractNamePart(path);
        if (!MoveMessageFile(path, target, false))
            return false;  // nothing deleted; the caller keeps the name
        file = target;
    } else {
        // The picture's name is known only from the sidecar, so the picture goes first. Failing to
        // delete it is logged and does not stop the sidecar's deletion.
        if (inFax && TextEquals(ExtractFileExtNoDot(path), QByteArrayLiteral("hdr"))) {
            const QByteArray picture = FaxPictureOf(path);
            if (!picture.isEmpty() && !DeleteStoredFile(picture, false))
                WriteDebugLog(2, "DeleteMessageFile: cannot delete fax picture " + picture);
        }
        if (!DeleteStoredFile(path)) {
            WriteDebugLog(2, "DeleteMessageFile: cannot delete " + path);
            return false;
        }
        SharedMsgList.RemoveEntry(path, false);
        file.clear();
    }
    DeleteSideFilesIfGone(path);
    return true;
}

// Each of the three live folders has its own archive folder. A message lying elsewhere, or an
// archive folder that is not set, gives false and nothing moves. On success file holds the new
// path.
bool ArchiveMessageFile(QByteArray& file)
{
    QByteArray savedFolder;
    if (IsInFolder(file, InBoxFolder))
        savedFolder = SavedInboxFolder;
    else if (IsInFolder(file, BullFolder))
        savedFolder = SavedBullFolder;
    else if (IsInFolder(file, OutBoxFolder))
        savedFolder = SavedOutboxFolder;
    if (savedFolder.isEmpty())
        return false;
    QByteArray target = savedFolder + ExtractNamePart(file);
    if (!MoveMessageFile(file, target, false))
        return false;
    file = target;
    return true;
}

// --- Marks ------------------------------------------------------------------------------------

void ClearNewStatus(TMail& message)
{
    if (!TextEquals(Header(message, "X-Status"), QByteArrayLiteral("New")))
        return;
    message.SetHeader(QByteArrayLiteral("X-Status"), QByteArray());
    // The list is updated only after the save succeeds; otherwise it would show the message as
    // read while the file still says "New".
    if (!message.Save()) {
        WriteDebugLog(2, "ClearNewStatus: cannot save " + message.FileName);
        return;
    }
    UpdateMsgListEntry(message);
}

void MarkFileAsRead(const QByteArray& file)
{
    if (file.isEmpty() || !StoredFileExists(file) || HiddenFolders.Contains(ExtractPathPart(file)))
        return;
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0);
    if (message->LoadFailed)
        return;
    ClearNewStatus(*message);
}

namespace {
// Applies to received messages only; others are left without a word, so callers need not check the
// type. As in ClearNewStatus, the list follows only a successful save.
void SetReceivedStatus(TMail& message, const char* status)
{
    if (!(GetMessageTypeFlags(message) & MailTypeInMsg))
        return;
    message.SetHeader(QByteArrayLiteral("X-Status"), QByteArray(status));
    if (!message.Save()) {
        WriteDebugLog(2, "Cannot save the status of " + message.FileName);
        return;
    }
    UpdateMsgListEntry(message);
}
}  // namespace

void MarkFileAsNew(const QByteArray& file)
{
    if (file.isEmpty() || HiddenFolders.Contains(ExtractPathPart(file)) || !StoredFileExists(file))
        return;
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0);
    if (!message->LoadFailed)
        SetReceivedStatus(*message, MailStatus::New);
}

// Accepts a bare MID as well as a path: "ABC" becomes InBoxFolder + "ABC.msg". A name that already
// has a folder or an extension keeps it.
void MarkFileAsReplied(const QByteArray& file)
{
    if (file.isEmpty())
        return;
    QByteArray path = file;
    if (ExtractPathPart(path).isEmpty())
        path = InBoxFolder + path;
    if (ExtractFileExtNoDot(path).isEmpty())
        path += ".msg";
    if (!StoredFileExists(path))
        return;
    std::unique_ptr<TMail> message = TMail::CreateFromFile(path, 0);
    if (!message->LoadFailed)
        SetReceivedStatus(*message, MailStatus::Replied);
}

// Files outside the store or not indexable are skipped silently, unreadable ones with a log line;
// neither counts in the result.
int IndexStoredFiles(const QByteArrayList& files)
{
    int indexed = 0;
    for (const QByteArray& path : files) {
        if (!IsUnderFolder(path, UserRootPath) || !IsIndexableFile(path))
            continue;
        std::unique_ptr<TMail> message = TMail::CreateFromFile(path);
        if (message->LoadFailed) {
            WriteDebugLog(2, "Index: cannot read " + path);
            continue;
        }
        UpdateMsgListEntry(*message);
        NotifyFileChanged(path);
        ++indexed;
    }
    return indexed;
}

// Takes a list of folders separated by ";". Messages left as "Sending" are put back to "Posted"
// through the routing callback, so that they are offered for sending again.
void ResetSendingStatus(const QByteArray& folders)
{
    const auto& route = StoreSeams().RouteMessageFile;
    for (const QByteArray& item : folders.split(';')) {
        const QByteArray folder = MessageOpsWithSlash(TrimBlanks(item));
        if (folder.isEmpty() || !FolderExists(folder))
            continue;
        QByteArrayList files;
        // Both searches fill the same list, and the first count marks the border. With 2 "Sending"
        // and 3 "Posted" entries, indexes 0 and 1 are reset unless the file holds another status;
        // 2 to 4 only if the file itself says "Sending".
        const int sending = SharedMsgList.FindByField(folder, MsgListStatus, &files, QByteArray(MailStatus::Sending));
        SharedMsgList.FindByField(folder, MsgListStatus, &files, QByteArray(MailStatus::Posted));
        for (int i = 0; i < files.size(); ++i) {
            const QByteArray& file = files.at(i);
            // A list not saved before the program stopped may still offer a message whose file was
            // flagged since (sent, failed): the file's status is taken, so the message is neither
            // sent again nor set back to "Posted".
            const std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0, true, true);
            const QByteArray status = message->LoadFailed ? QByteArray() : TrimBlanks(message->GetHeader("X-Status"));
            if (!status.isEmpty() && !TextEquals(status, MailStatus::Posted) && !TextEquals(status, MailStatus::Sending)) {
                UpdateMsgListEntry(*message);
                continue;
            }
            if ((i < sending || TextEquals(status, MailStatus::Sending)) && route)
                route(file, QByteArray(), QByteArrayLiteral("Flag:Posted"));
        }
    }
}

// --- Folders ----------------------------------------------------------------------------------

void RecordFolderRename(const QByteArray& oldPath, const QByteArray& newPath)
{
    if (oldPath.isEmpty())
        return;
    const QByteArray from = MessageOpsWithSlash(oldPath);
    const QByteArray to = newPath.isEmpty() ? QByteArray() : MessageOpsWithSlash(newPath);
    FolderChangesQueue.SetValue(from, to.isEmpty() ? QByteArrayLiteral("<none>") : to);
    // Hidden, shadow and new-mail folders go with the folder at once, whether or not an index window
    // takes the change; the expanded folders follow when the index applies it.
    bool moved = false;
    // MoveTree stands before "|| moved" on purpose: the other way round, the first set that
    // changed would keep the remaining ones from being updated.
    for (TFolderSet* set : {&HiddenFolders, &ShadowFolders, &NewMessageFolders})
        moved = set->MoveTree(from, to) || moved;
    if (moved)
        FolderIconsChanged = true;
}

bool RenameMessageFolder(const QByteArray& folder, const QByteArray& newFolder)
{
    const QByteArray from = MessageOpsWithSlash(folder);
    const QByteArray to = MessageOpsWithSlash(newFolder);
    if (from.isEmpty() || to.isEmpty())
        return false;
    // The lists move with the folder as files: what the cache holds unsaved is written first.
    if (!SharedMsgList.SaveFolderTree(from))
        WriteDebugLog(2, "Folder rename: a message list below " + from + " could not be saved");
    errno = 0;
    if (!QDir().rename(AnsiToUnicode(from.chopped(1)), AnsiToUnicode(to.chopped(1)))) {
        // errno is kept aside because writing the log may change it; it is put back so the caller
        // can tell why the rename failed.
        const int error = errno;
        WriteDebugLog(2, "Folder rename: cannot rename " + from + " to " + to + ": " +
                             QByteArray(std::strerror(error)));
        errno = error;
        return false;
    }
    // The cached lists still carry the old paths, so they are dropped only after the rename has
    // worked; a failed rename leaves them in use.
    SharedMsgList.DropFolderTree(from);
    RecordFolderRename(from, to);
    return true;
}

// For "/m/Old/" with 1 file and 2 folders the text starts: Folder "Old" contains 1 file and 2
// other folders. At least one count must be above zero, or the sentence has nothing after
// "contains".
QByteArray DeleteFolderWarningText(const QByteArray& folder, int files, int subfolders)
{
    QByteArray path = folder;
    while (path.endsWith('/'))
        path.chop(1);
    QByteArray text = "Folder \"" + ExtractNamePart(path) + "\" contains ";
    if (files > 0)
        text += QByteArray::number(files) + " file" + (files > 1 ? "s" : "");
    if (files > 0 && subfolders > 0)
        text += " and ";
    if (subfolders > 0)
        text += QByteArray::number(subfolders) + " other folder" + (subfolders > 1 ? "s" : "");
    return text + "\r\nAre you sure you want to delete everything?";
}

// Deletes depth first: the contents, then the folder itself. Only an absolute path other than "/"
// is accepted, so an empty or relative setting cannot start a deletion.
bool DeleteFolder(QObject* owner, const QByteArray& folder, bool ask)
{
    const QByteArray path = MessageOpsWithSlash(folder);
    if (path.isEmpty() || path == "/" || !path.startsWith('/')) {
        WriteDebugLog(2, "DeleteFolder refused for \"" + folder + '"');
        return false;
    }
    // With a closing "/" lstat would follow the link and report the folder behind it, so the slash
    // is taken off first.
    QByteArray linkPath = path;
    linkPath.chop(1);
    struct stat st;
    if (::lstat(NativePath(linkPath).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link to a folder: the link goes, its target stays.
        const bool removed = ::unlink(NativePath(linkPath).constData()) == 0;
        if (removed)
            RecordFolderRename(path, QByteArray());
        for (TFolderSet* set : {&OpenFolders, &HiddenFolders, &ShadowFolders})
            set->Remove(path);
        return removed;
    }
    QList<FolderEntry> entries;
    ListFolderEntries(path, entries);
    int files = 0;
    int subfolders = 0;
    for (const FolderEntry& entry : entries) {
        if (entry.folder)
            ++subfolders;
        else if (!IsMsgListFileName(entry.name))
            ++files;
    }
    // Without a way to ask, a folder with content is not deleted. One that holds nothing but its
    // message list goes without a question.
    if (ask && files + subfolders > 0) {
        const auto& question = StoreSeams().AskYesNoWarning;
        if (!question || !question(owner, DeleteFolderWarningText(path, files, subfolders)))
            return false;
    }
    SharedMsgList.DropFolder(path);
    for (const FolderEntry& entry : entries) {
        const QByteArray child = path + entry.name;
        // The user has already agreed to the whole tree, so subfolders are deleted without asking.
        // A child that cannot be deleted does not stop the others; rmdir then fails on the folder
        // that is not empty and the result is false.
        if (entry.folder)
            DeleteFolder(owner, child, false);
        else if (::unlink(NativePath(child).constData()) != 0)
            WriteDebugLog(2, "DeleteFolder: cannot delete " + child + ": " + QByteArray(std::strerror(errno)));
    }
    // Dropped a second time so that no list taken into the cache while the contents were being
    // deleted outlives them.
    SharedMsgList.DropFolder(path);
    const bool removed = ::rmdir(NativePath(linkPath).constData()) == 0;
    if (removed)
        RecordFolderRename(path, QByteArray());
    else
        WriteDebugLog(2, "DeleteFolder: cannot remove " + path + ": " + QByteArray(std::strerror(errno)));
    for (TFolderSet* set : {&OpenFolders, &HiddenFolders, &ShadowFolders})
        set->Remove(path);
    return removed;
}

// DeleteFolder only queues its changes, one for each folder removed; here the index applies them
// in one go after the whole tree is gone.
bool DeleteFolderWithConfirm(QObject* owner, const QByteArray& folder, bool ask)
{
    const bool removed = DeleteFolder(owner, folder, ask);
    if (removed && StoreSeams().ApplyIndexChanges)
        StoreSeams().ApplyIndexChanges();
    return removed;
}

// The work is left to the rebuild window. Without one installed, or for a folder that does not
// exist, the result is false and nothing is rebuilt.
bool RebuildFolderIndex(const QByteArray& folder)
{
    const QByteArray path = MessageOpsWithSlash(folder);
    if (path.isEmpty() || !FolderExists(path))
        return false;
    const auto& show = StoreSeams().ShowRebuildWindow;
    return show && show(path);
}
