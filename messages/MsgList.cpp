/*
 * Keeps one name-sorted list of message entries for a folder in memory, answers lookups and
 * searches from it, and writes it back as a text file with a check line. TMsgList maps a folder to
 * a shared TMsgListFile, loaded at first use, and hands path-based calls on to it. An entry points
 * into the text as read until it is changed; then it owns a line, and Save joins both kinds again.
 * Writing goes through a temporary file, a backup and a rename under one global save lock, taken
 * before the list's own lock. A dropped list refuses changes and skips saves, so a late holder
 * cannot overwrite its successor's file.
 */
#include "MsgList.h"

#include "Addresses.h"
#include "Codepage.h"
#include "Crc16.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "MsgListScan.h"
#include "TextUtils.h"
#include "ThreadStringList.h"
#include "Wildcard.h"

#include <QFile>
#include <QHash>
#include <QVarLengthArray>
#include <QThreadPool>
#include <QtAlgorithms>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Raised by Touch for a change in any list, and by the cache's RemoveEntry and MoveEntry even when
// the named entry did not exist. Loading a list leaves it alone.
std::atomic<bool> MsgListsChanged{false};
TThreadStringList ChangedFilesQueue;
TThreadStringList FolderChangesQueue;
TMsgList SharedMsgList;

namespace {
// Counts events after which a posted entry may be found where none was seen before: a folder
// loaded or replaced, an entry moved, a status of "posted" stored. It is a change mark, not a
// number of messages.
std::atomic<quint64> msgListPostings{0};

void CountPossiblePosting()
{
    ++msgListPostings;
}
} // namespace

quint64 MsgListPostingCount()
{
    return msgListPostings.load();
}

namespace {

// These two bytes enclose a column that contains ';'. CleanMsgListField turns them into plain
// quotes inside values, so the first closing byte after an opening one ends the column. The casts
// keep comparisons with plain char right where char is signed.
constexpr char MsgListOpenQuote = char(0x93);
constexpr char MsgListCloseQuote = char(0x94);

// Saves of every list run one at a time: a list that is dropped and loaded again is a second
// object for the same files, and two saves must never interleave their steps.
QMutex g_saveLock;
std::atomic<TMsgListSaveStepHook> g_saveStepHook{nullptr};

void SaveStep(int step, const QByteArray& folder)
{
    // Loaded once into a local, so a hook cleared by another thread between the test and the call
    // cannot lead to a null call.
    if (TMsgListSaveStepHook hook = g_saveStepHook.load())
        hook(step, folder);
}

// Names are held as local code page bytes; the system calls below need them in the file system's
// encoding, so a name goes through here on its way to stat, link, rename or unlink.
QByteArray MsgListNative(const QByteArray& name)
{
    return QFile::encodeName(AnsiToUnicode(name));
}

bool NativeExists(const QByteArray& name)
{
    struct stat st;
    // True for a regular file alone; a directory of that name, a missing file and a failed stat
    // all give false.
    return ::stat(MsgListNative(name).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void NativeDelete(const QByteArray& name)
{
    ::unlink(MsgListNative(name).constData());
}

bool NativeRename(const QByteArray& from, const QByteArray& to)
{
    // rename replaces an existing target in one step, so a reader finds either the old file or the
    // new one under the target name.
    if (::rename(MsgListNative(from).constData(), MsgListNative(to).constData()) == 0)
        return true;
    WriteDebugLog(2, "MsgList rename failed (" + from + " to " + to + "): " + QByteArray(std::strerror(errno)));
    return false;
}

// The other stored form of a name ('a.txt' <-> 'a.(txt)').
QByteArray OtherForm(const QByteArray& name)
{
    return IsEncryptedFileName(name) ? FromEncryptedFileName(name) : ToEncryptedFileName(name);
}

// The thread that drops the extra names of replaced backups (MsgListSetAside).
QThreadPool& MsgListCleanupPool()
{
    static QThreadPool pool;
    // The initialiser of a local static runs once, also when several threads arrive together, so
    // the limit is set before the pool is first used. With one thread the removals run one after
    // another.
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(once);
    return pool;
}

// Gives the backup about to be replaced a second name, dropped later on the cleanup thread: freeing
// a large file's pages then no longer holds up the save. The backup itself is replaced as before, in
// one rename; a name left over by a crash is a write-temporary name, dropped by the next save.
class TMsgListAside
{
public:
    TMsgListAside(const QByteArray& folder, const QByteArray& backup) : name_(MsgListNative(folder + ".~MsgList.bak.old~"))
    {
        ::unlink(name_.constData());
        // link fails on an existing name, hence the unlink before it. Without a backup to link,
        // made_ stays false and the destructor has nothing to drop.
        made_ = ::link(MsgListNative(backup).constData(), name_.constData()) == 0;
    }
    ~TMsgListAside()
    {
        // Runs when the scope that replaced the backup ends, so the object must be declared before
        // the replacement. The name is copied into the task because this object is gone by the
        // time the task runs.
        if (made_)
            MsgListCleanupPool().start([name = name_] { ::unlink(name.constData()); });
    }
    TMsgListAside(const TMsgListAside&) = delete;
    TMsgListAside& operator=(const TMsgListAside&) = delete;

private:
    QByteArray name_;
    bool made_ = false;
};

// Keeps the current list as the backup, in the stored form the new list takes. The old list stays
// where it is: a hard link (or a copy keeping its date) becomes the backup in one rename.
void KeepBackup(const QByteArray& folder, bool encrypt)
{
    QByteArray old = folder + MsgListBaseName;
    // The name may now be in either stored form; the choices below go by what it has become.
    ResolveEncryptedFileName(old);
    if (!NativeExists(old))
        return;  // the folder's first list: no backup
    const QByteArray plainBackup = folder + MsgListBackupBaseName;
    const bool oldEncrypted = IsEncryptedFileName(old);
    // A link would keep the old bytes, and so leave a readable backup beside an encrypted list.
    // This case therefore reads the plain list and writes it again in encrypted form.
    if (encrypt && !oldEncrypted) {
        // A plain list is kept as an encrypted backup with the plain list's date.
        QByteArray bytes;
        struct stat st;
        if (::stat(MsgListNative(old).constData(), &st) != 0 || !ReadFileToBytes(old, bytes))
            return;
        const TMsgListAside aside(folder, ToEncryptedFileName(plainBackup));
        if (!WriteStringToFile(plainBackup, bytes, true))
            return;
        // Access time first, then modification time, the order utimensat expects. The date matters
        // because RepairFolderList accepts a backup only when it is recent compared with the list.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, MsgListNative(ToEncryptedFileName(plainBackup)).constData(), times, 0);
        return;
    }
    // From here the old bytes are kept as they are stored, so the backup's name must have the same
    // form as the old list's name.
    const QByteArray backup = oldEncrypted ? ToEncryptedFileName(plainBackup) : plainBackup;
    const TMsgListAside aside(folder, backup);
    const QByteArray linkName = folder + ".~MsgList.bak.link~";
    NativeDelete(linkName);
    // link cannot replace an existing backup but rename can, so the old list is linked under a
    // spare name and that name is moved over the backup. A spare name left from an earlier save is
    // removed first, or link would fail.
    bool kept = ::link(MsgListNative(old).constData(), MsgListNative(linkName).constData()) == 0 && NativeRename(linkName, backup);
    if (!kept) {
        // Where hard links are not possible the file is copied instead; the spare name is cleared
        // in case the link worked and the rename did not.
        NativeDelete(linkName);
        kept = CopyStoredFile(old, backup, false);
    }
    // The backup in the other form goes only after the new one is in place, so a failed attempt
    // does not cost the folder the backup it had.
    if (kept)
        NativeDelete(OtherForm(backup));
}

// The check value of a list: the CRC-16 carried over the entry lines without their line ends. The
// lines are gathered into one block so the CRC runs over long pieces (the fast form needs them).
class TMsgListCrc
{
public:
    void Add(const char* data, qsizetype size)
    {
        // Bytes already gathered must enter the CRC before the new ones, so a piece that does not
        // fit flushes first. With 16000 bytes held, 384 are free: a 500-byte line flushes the
        // block and starts a new one. A piece of 16384 bytes or more then goes straight to the CRC
        // without copying.
        if (size > Capacity - used_) {
            Flush();
            if (size >= Capacity) {
                crc_ = UpdateCrc16(data, size, crc_);
                return;
            }
        }
        std::memcpy(block_ + used_, data, size_t(size));
        used_ += size;
    }
    void Add(QByteArrayView line) { Add(line.data(), line.size()); }
    // Carries the value on over `bytes` bytes whose CRC (started at 0) is crc.
    void Join(qsizetype bytes, quint16 crc)
    {
        // The gathered bytes precede the joined ones, so they have to be in crc_ before it is
        // moved on.
        Flush();
        // A CRC started at 0 is linear: the value over A followed by B equals the value over A
        // followed by as many zero bytes as B has, combined by XOR with the value over B. That
        // lets a value worked out earlier stand in for reading B again.
        crc_ = Crc16AfterZeros(crc_, quint64(bytes)) ^ crc;
    }
    // Flushing leaves the carried value intact, so more lines can be added afterwards.
    quint16 Value()
    {
        Flush();
        return crc_;
    }
    // The value, and a fresh start.
    quint16 Take()
    {
        const quint16 value = Value();
        crc_ = 0;
        return value;
    }
    // "Check=" and the value as four upper-case hex digits.
    QByteArray Line() { return "Check=" + QByteArray::number(Value(), 16).toUpper().rightJustified(4, '0'); }

private:
    static constexpr qsizetype Capacity = 16384;
    void Flush()
    {
        crc_ = UpdateCrc16(block_, used_, crc_);
        used_ = 0;
    }
    // Not initialised; just the first used_ bytes have meaning.
    char block_[Capacity];
    qsizetype used_ = 0;
    quint16 crc_ = 0;
};

// Writes the finished text (its pieces in order): temporary file, backup, then the new list in one
// rename.
bool WriteListFile(const QByteArray& folder, const std::vector<QByteArrayView>& text)
{
    // Both the setting and a pass phrase are needed; with either missing the list is written
    // plain.
    const bool encrypt = EncryptFiles && !FilePassPhrase().isEmpty();
    const QByteArray temp = folder + MsgListTempBaseName;
    // The whole text is on disk under the temporary name before anything else is touched, so a
    // failure here leaves the list and its backup as they were.
    if (!WritePiecesToFile(temp, text, encrypt)) {
        WriteDebugLog(2, "MsgList save failed, temporary file not written: " + temp);
        return false;
    }
    const QByteArray storedTemp = encrypt ? ToEncryptedFileName(temp) : temp;
    SaveStep(1, folder);
    // The old list still stands under its own name after this step. Work broken off before the
    // rename below therefore leaves a complete list in the folder.
    KeepBackup(folder, encrypt);
    SaveStep(2, folder);
    const QByteArray list = folder + MsgListBaseName;
    const QByteArray storedList = encrypt ? ToEncryptedFileName(list) : list;
    // When the rename fails the old list remains and the caller keeps its changes marked as
    // unsaved.
    if (!NativeRename(storedTemp, storedList))
        return false;
    SaveStep(3, folder);
    if (encrypt)
        NativeDelete(list);  // the plain list of before encryption was on
    // Removes a temporary file in the other stored form, as a save broken off under the other
    // encryption setting can leave behind.
    NativeDelete(OtherForm(storedTemp));
    SaveStep(4, folder);
    return true;
}

// Cuts at any of the separator characters and leaves out items that are blank after trimming: "a,
// ,b" with "," gives a and b.
QByteArrayList SplitTrimmed(const QByteArray& text, const char* separators)
{
    QByteArrayList items;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The end of the text counts as a last separator and is tested before text[i] is read, so
        // a raw view without a terminator is fine. strchr also finds the terminator of the
        // separator string, so a zero byte in the text separates too.
        if (i == text.size() || std::strchr(separators, text[i])) {
            const QByteArray item = TrimBlanks(text.mid(start, i - start));
            if (!item.isEmpty())
                items.append(item);
            start = i + 1;
        }
    }
    return items;
}

}  // namespace

void WaitForMsgListCleanup()
{
    // Blocks until the queued removals of old backup names have run.
    MsgListCleanupPool().waitForDone();
}

void SetMsgListSaveStepHook(TMsgListSaveStepHook hook)
{
    g_saveStepHook = hook;
}

namespace {

// Where the queued paths stand, so a burst of changes does not search the whole queue for each one.
// Lines join the queue only at its end (here) and leave from its front, so the line added as number
// n stands at n - (added - Count()). A queue changed some other way is searched as before.
struct TChangedFilesIndex {
    // The number the next line will get, which is also how many lines have been added through
    // NotifyFileChanged.
    quint64 Added = 0;
    QHash<QByteArray, quint64> Numbers;  // lower-case path -> number of its line
};
TChangedFilesIndex changedFilesIndex;  // under ChangedFilesQueue's lock

bool ChangedLineHasName(const QByteArray& line, const QByteArray& name)
{
    // The length and '=' tests come first: they are cheap and keep the name comparison inside the
    // line.
    return line.size() > name.size() && line.at(name.size()) == '=' &&
           TextEquals(QByteArray::fromRawData(line.constData(), name.size()), name);
}

} // namespace

// Queues "path=time stamp" unless the path is already waiting; a repeated change keeps the first
// stamp and its place in the queue.
void NotifyFileChanged(const QByteArray& path)
{
    if (path.isEmpty())
        return;
    TThreadStringListLocker locker(ChangedFilesQueue);
    TStringList& list = locker.List();
    TChangedFilesIndex& index = changedFilesIndex;
    const quint64 count = quint64(list.Count());
    // The number of the line now at the front. With 10 lines added and 4 still queued it is 6, so
    // a path numbered 8 stands at index 2. qMin keeps the difference from wrapping when the queue
    // holds more lines than were counted here.
    const quint64 first = index.Added - qMin(index.Added, count);
    const QByteArray key = AsciiLowerText(path);
    const auto found = index.Numbers.constFind(key);
    // A path with no number, or a number below the front, is taken to have left the queue, so it
    // is added without a search.
    if (found != index.Numbers.constEnd() && *found >= first) {
        const quint64 at = *found - first;
        // The computed place is a guess that holds while the queue is used as described, so the
        // name there is checked. If it differs, the whole queue is searched before the path counts
        // as missing.
        if (at < count && ChangedLineHasName(list[int(at)], path))
            return;
        if (list.IndexOfName(path) >= 0)
            return;
    }
    list.Add(path + '=' + FormatTimeStamp(true, false, ProgramNow()));
    // The new line's number replaces an older one for the same path, which belonged to a line
    // already taken out.
    index.Numbers.insert(key, index.Added++);
    // Numbers of lines that have left the queue are swept out here. Waiting until there are more
    // than twice the queued lines plus 64 spreads the cost: with 10 lines queued before the call,
    // the sweep starts at the 85th path.
    if (quint64(index.Numbers.size()) > 2 * count + 64) {
        const quint64 kept = index.Added - qMin(index.Added, quint64(list.Count()));
        index.Numbers.removeIf([kept](const auto& item) { return item.value() < kept; });
    }
}

// --- Format ---------------------------------------------------------------------------------

QByteArray MsgListFileName(const QByteArray& folder)
{
    return folder.isEmpty() ? QByteArray() : folder + MsgListBaseName;
}

// The result keeps its final "/", and a path without one gives an empty folder. The same call is
// made on folder arguments, so these must end in "/": "mail/in/" stays as it is, while "mail/in"
// gives "mail/".
QByteArray MsgListFolderOf(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

// A path that ends in "/" gives an empty name, which the callers treat as no entry.
QByteArray MsgListNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray MsgListPathEntry(const QByteArray& folder, const QByteArray& line)
{
    QByteArray entry = folder;
    // The first '=' of an entry line ends the name, so one in the folder part would cut it short.
    // It is swapped for a control byte here and put back by MsgListEntryPath.
    entry.replace('=', '\x1A');
    return entry + line;
}

QByteArray MsgListEntryPath(const QByteArray& path)
{
    QByteArray real = path;
    real.replace('\x1A', '=');
    return real;
}

// Gives the value the form the stored line relies on: no quote bytes, no line breaks, no outer
// blanks. A ';' may stay, because the writer encloses such a column. The first pass avoids the
// rewriting in the common case where nothing has to be replaced.
QByteArray CleanMsgListField(const QByteArray& value)
{
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
        return c == MsgListOpenQuote || c == MsgListCloseQuote || c == '\r' || c == '\n';
    });
    if (plain)
        return TrimBlanks(value);
    QByteArray clean = value;
    for (char& c : clean) {
        if (c == MsgListOpenQuote || c == MsgListCloseQuote)
            c = '"';
        else if (c == '\r' || c == '\n')
            c = ' ';
    }
    return TrimBlanks(clean);
}

bool IsStorableMsgListName(const QByteArray& name)
{
    // A '=' would end the name early, a '/' would move part of it into the folder, and outer
    // blanks would be lost when the line is read again.
    if (name.isEmpty() || name.contains('=') || name.contains('/') || TrimBlanks(name) != name)
        return false;
    // One control byte in a name makes IsValidMessageList reject the whole list. The cast matters:
    // where char is signed, letters from 0x80 up are negative and would pass for control bytes.
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Appends the entry's line (without line end) to out.
static void AppendMsgListEntry(QByteArray& out, const QByteArrayList& fields)
{
    if (fields.isEmpty())
        return;
    // Empty columns at the end are not written: name, "x", "", "" becomes "name=x". The loop stops
    // before the name, so an entry without columns is still written as "name=".
    int last = int(fields.size()) - 1;
    while (last >= 1 && fields.at(last).isEmpty())
        --last;
    out += fields.at(0);
    out += '=';
    for (int i = 1; i <= last; ++i) {
        if (i > 1)
            out += ';';
        const QByteArray& field = fields.at(i);
        // Without the quote bytes the ';' inside the value would be read back as the start of the
        // next column.
        if (field.contains(';')) {
            out += MsgListOpenQuote;
            out += field;
            out += MsgListCloseQuote;
        } else
            out += field;
    }
}

QByteArray FormatMsgListEntry(const QByteArrayList& fields)
{
    QByteArray line;
    AppendMsgListEntry(line, fields);
    return line;
}

// Reads lines of any origin, also hand-written ones with blanks around the columns. Field 0 is the
// name; a line without '=' is a name alone, and a blank line gives false with fields empty.
// "a.txt=x;;y" gives a.txt, x, an empty field and y.
bool ParseMsgListEntry(const QByteArray& line, QByteArrayList& fields)
{
    fields.clear();
    const char* data = line.constData();
    qsizetype end = line.size();
    while (end > 0 && IsMsgListTrimmed(data[end - 1]))
        --end;  // the rest is read only while something but trimmed bytes is left
    if (end == 0)
        return false;
    const qsizetype equals = line.indexOf('=');
    fields.append(TrimBlanks(equals < 0 ? line : line.left(equals)));
    qsizetype at = equals < 0 ? end : equals + 1;
    auto trimmed = [&](qsizetype from, qsizetype to) {
        while (from < to && IsMsgListTrimmed(data[from]))
            ++from;
        while (to > from && IsMsgListTrimmed(data[to - 1]))
            --to;
        return line.mid(from, to - from);
    };
    while (at < end) {
        // Blanks are passed before the quote test, so a quoted column is still recognised when
        // blanks precede it.
        while (at < end && IsMsgListTrimmed(data[at]))
            ++at;
        // A ';' at the very end, or with just blanks behind it, adds no empty field.
        if (at >= end)
            break;
        if (data[at] != MsgListOpenQuote) {
            const qsizetype semi = line.indexOf(';', at);
            fields.append(trimmed(at, semi < 0 ? line.size() : semi));
            at = semi < 0 ? end : semi + 1;
            continue;
        }
        const qsizetype close = line.indexOf(MsgListCloseQuote, at + 1);
        if (close < 0) {
            fields.append(line.mid(at + 1));  // unclosed: the rest of the line, untrimmed
            break;
        }
        fields.append(trimmed(at + 1, close));
        // Whatever stands between the closing quote and the next ';' is passed over.
        const qsizetype semi = line.indexOf(';', close + 1);
        at = semi < 0 ? end : semi + 1;
    }
    return true;
}

bool IsMsgListCheckLine(const QByteArray& line)
{
    const qsizetype equals = line.indexOf('=');
    return equals >= 0 && TextEquals(line.left(equals), QByteArrayLiteral("Check"));
}

QByteArray MsgListCheckLine(const QByteArrayList& entryLines, int first)
{
    TMsgListCrc crc;
    for (qsizetype i = first; i < entryLines.size(); ++i)
        crc.Add(entryLines.at(i));
    return crc.Line();
}

bool IsValidMessageList(const QByteArray& fileName)
{
    TFileLines lines;
    // A file that cannot be read is not shown to be damaged, and the answer true keeps
    // RepairFolderList from deleting it.
    if (!lines.Read(fileName))
        return true;
    for (const QByteArrayView line : lines) {
        // Control bytes are looked for in the name alone, up to the '='; the columns are covered
        // by the check value when there is one.
        const qsizetype equals = line.indexOf('=');
        const qsizetype end = equals < 0 ? line.size() : equals;
        for (qsizetype i = 0; i < end; ++i)
            if (static_cast<unsigned char>(line[i]) < 0x20)
                return false;
    }
    // The check line is optional: an empty list, or one whose first line is an entry, is accepted
    // once its names have passed.
    if (lines.isEmpty() || !IsMsgListCheckLine(lines.at(0).toByteArray()))
        return true;
    TMsgListCrc crc;
    // Starts at the second line, as the check value does not cover its own line.
    for (qsizetype i = 1; i < lines.size(); ++i)
        crc.Add(lines.at(i));
    return TextEquals(crc.Line(), lines.at(0).toByteArray());
}

TMsgListRepair RepairFolderList(const QByteArray& folder)
{
    const QByteArray list = MsgListFileName(folder);
    if (list.isEmpty() || !StoredFileExists(list))
        return TMsgListRepair::Missing;
    if (IsValidMessageList(list))
        return TMsgListRepair::Valid;
    const QByteArray backup = folder + MsgListBackupBaseName;
    // Read before the list is renamed over or deleted, because the backup's age is judged against
    // it.
    const TDateTime listDate = GetStoredFileDate(list);
    TMsgListRepair result = TMsgListRepair::Deleted;
    bool keepBackup = false;
    // The term is ten minutes as a part of a day, 10 / 1440. For a list dated 12:00 a backup from
    // 11:51 is taken and one from 11:49 is not; an outdated one would bring back entries changed
    // long since.
    if (StoredFileExists(backup) && IsValidMessageList(backup) &&
        GetStoredFileDate(backup) > listDate - 10.0 / (24 * 60)) {
        if (RenameStoredFile(backup, list)) {
            result = TMsgListRepair::RestoredBackup;
            WriteDebugLog(1, "Damaged message list replaced by its backup: " + list);
        } else
            keepBackup = true;
    }
    if (result == TMsgListRepair::Deleted) {
        DeleteStoredFile(list);
        WriteDebugLog(1, "Damaged message list deleted: " + list);
    }
    // A damaged or outdated backup goes as well, so it cannot be taken for a good one later. One
    // that was sound but could not be renamed stays.
    if (!keepBackup && StoredFileExists(backup))
        DeleteStoredFile(backup);
    // The list in memory may come from the damaged file. Dropping it makes the next access load
    // the repaired state, and stops the old object from saving over it; its unsaved changes are
    // lost.
    SharedMsgList.DropFolder(folder);
    return result;
}

// --- TMsgListFile ---------------------------------------------------------------------------

namespace {

// Defines the order of every list here: bytes compared unsigned with ASCII letters folded, and a
// name before its own extensions. "A.txt" equals "a.txt", and "ab" comes before "abc". Sorting,
// the binary searches and the scans must all use this order, or entries are no longer found.
int MsgListCompareNames(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    // Equal bytes are passed eight at a time.
    for (; i + 8 <= n; i += 8) {
        // Read as little-endian, the first text byte lies in the lowest bits, so the count of
        // trailing zero bits divided by 8 is the first differing byte: a lowest set bit of 17
        // means byte 2. The byte loop goes on from there, since the difference may be one of case
        // alone.
        const quint64 x = qFromLittleEndian<quint64>(a.data() + i) ^ qFromLittleEndian<quint64>(b.data() + i);
        if (x != 0) {
            i += qCountTrailingZeroBits(x) / 8;
            break;
        }
    }
    for (; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Whether name a comes before name b (MsgListCompareNames(a, b) < 0). Names told apart in their
// first eight bytes by a byte that no case folding changes are judged there.
inline bool MsgListNameBefore(QByteArrayView a, QByteArrayView b)
{
    if (a.size() >= 8 && b.size() >= 8) {
        const quint64 x = qFromLittleEndian<quint64>(a.data()) ^ qFromLittleEndian<quint64>(b.data());
        if (x != 0) {
            const qsizetype i = qCountTrailingZeroBits(x) / 8;
            const char ca = a[i];
            const char cb = b[i];
            // The bytes before i are equal, so two bytes that folding leaves alone settle the
            // order. 'a' against 'b' is decided here; 'B' against 'a' goes to the full comparison.
            if (AsciiLower(ca) == ca && AsciiLower(cb) == cb)
                return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        }
    }
    return MsgListCompareNames(a, b) < 0;
}

// Searches from the given place but returns a position in the whole text. The place may equal the
// size, which searches nothing and gives -1; beyond the size the length would wrap.
qsizetype MsgListFind(QByteArrayView text, char c, qsizetype from)
{
    const void* hit = std::memchr(text.data() + from, c, size_t(text.size() - from));
    return hit ? static_cast<const char*>(hit) - text.data() : -1;
}

// Column n (n >= 1) of a stored line whose name is nameSize long; empty when it has none.
QByteArrayView StoredMsgListColumn(QByteArrayView line, qsizetype nameSize, int n)
{
    const qsizetype size = line.size();
    // Starts behind the '='. In "a.txt=x;;z" column 1 begins at 6, column 2 is the empty span at 8
    // and column 3 is z at 9. Nothing is trimmed or cleaned on the way, so the line must already
    // be in stored form.
    qsizetype at = nameSize + 1;
    for (int i = 1; at < size; ++i) {
        qsizetype start = at;
        qsizetype end = 0;
        qsizetype next = 0;
        if (line[at] == MsgListOpenQuote) {
            start = at + 1;
            end = MsgListFind(line, MsgListCloseQuote, start);
            if (end < 0)
                end = size;
            // Steps over the closing quote; in a stored line the next byte is the ';' or the end.
            next = std::min(end + 1, size);
        } else {
            const qsizetype semi = MsgListFind(line, ';', at);
            end = next = semi < 0 ? size : semi;
        }
        if (i == n)
            return line.sliced(start, end - start);
        if (next >= size)
            break;
        at = next + 1;
    }
    return {};
}

// The stored line of an entry (its stored line, or empty for a new entry of that name) with columns
// first.. set to the count clean values, exactly as FormatMsgListEntry writes the fields it then has.
// The other columns are copied as they stand: in a stored line they are written as that writes them.
QByteArray StoredMsgListLineWith(QByteArrayView line, QByteArrayView name, qsizetype nameSize, int first,
                                 const QByteArray* values, qsizetype count)
{
    // Each column as written (a quoted one with its quotes).
    QVarLengthArray<QByteArrayView, 16> columns;
    if (!line.isEmpty()) {
        // An existing entry keeps its own spelling of the name: setting a column through "A.TXT"
        // leaves "a.txt" in the list.
        name = line.first(nameSize);
        const qsizetype size = line.size();
        for (qsizetype at = nameSize + 1; at < size;) {
            // The end is the closing quote for a quoted column and ';' for another one, so a ';'
            // inside quotes does not split it. The quotes stay in the piece and the column can be
            // copied out unchanged.
            qsizetype end = MsgListFind(line, line[at] == MsgListOpenQuote ? MsgListCloseQuote : ';', at);
            if (end < 0)
                end = size;
            else if (line[at] == MsgListOpenQuote)
                ++end;
            columns.append(line.sliced(at, end - at));
            at = end + 1;
        }
    }
    // The line grows when the new values reach past its end: column 9 set on an entry with 3
    // columns gives 9, with 4 to 8 empty.
    const qsizetype total = std::max<qsizetype>(columns.size(), first - 1 + count);
    auto valueOf = [&](qsizetype column) {  // column >= 1
        const qsizetype i = column - first;
        if (i >= 0 && i < count)
            return QByteArrayView(values[i]);
        return column <= columns.size() ? columns[column - 1] : QByteArrayView();
    };
    qsizetype last = total;
    while (last >= 1 && valueOf(last).isEmpty())
        --last;
    // An upper bound, so the line is built with one allocation: name, '=', separators, and two
    // quote bytes for each column whether it needs them or not.
    qsizetype size = name.size() + 1 + last;
    for (qsizetype column = 1; column <= last; ++column)
        size += valueOf(column).size() + 2;
    QByteArray out;
    out.reserve(size);
    out.append(name);
    out.append('=');
    for (qsizetype column = 1; column <= last; ++column) {
        if (column > 1)
            out.append(';');
        const QByteArrayView value = valueOf(column);
        const qsizetype i = column - first;
        // New values alone are tested for ';'. A copied column already carries its quotes, and a
        // second pair would change its text.
        if (i >= 0 && i < count && value.contains(';')) {
            out.append(MsgListOpenQuote);
            out.append(value);
            out.append(MsgListCloseQuote);
        } else
            out.append(value);
    }
    return out;
}

// Makes a copy of its own, so the result stays valid after the lock is released or the viewed line
// is replaced.
QByteArray MsgListBytes(QByteArrayView view)
{
    return QByteArray(view.data(), view.size());
}

// A loaded line stays in the text read while its place fits an entry; longer lines are not taken.
constexpr qsizetype MsgListMaxText = qsizetype(std::numeric_limits<quint32>::max());
constexpr qsizetype MsgListMaxLine = qsizetype(std::numeric_limits<qint32>::max());

}  // namespace

// One entry as a scan sees it: views into the list, valid while the list's lock is held.
class TMsgListFile::TEntryView
{
public:
    TEntryView(QByteArrayView line, qsizetype nameSize) : line_(line), nameSize_(nameSize) {}
    QByteArrayView Name() const { return line_.first(nameSize_); }
    QByteArrayView Column(int n) const { return StoredMsgListColumn(line_, nameSize_, n); }

private:
    QByteArrayView line_;
    qsizetype nameSize_;
};

// With load false the list starts empty and the file is not read; ReplaceFolder uses this before
// it assigns a full set of entries.
TMsgListFile::TMsgListFile(const QByteArray& folder, bool load) : folder_(folder)
{
    if (load)
        Load();
}

// The field at has two meanings: a slot in lines_ for an owned entry, an offset in text_ for the
// others. The view is good while the lock is held and the entry is unchanged.
QByteArrayView TMsgListFile::LineOf(const TEntry& entry) const
{
    if (entry.owned)
        return QByteArrayView(lines_[entry.at].constData(), entry.size);
    return QByteArrayView(text_.constData() + entry.at, entry.size);
}

QByteArrayList TMsgListFile::FieldsOf(const TEntry& entry) const
{
    QByteArrayList fields;
    ParseMsgListEntry(MsgListBytes(LineOf(entry)), fields);
    return fields;
}

void TMsgListFile::Load()
{
    // Lines end at CR LF, CR or LF: a list whose line ends were changed to LF still loads. The lines
    // are read while the file comes in, each run while it is still in the cache: a line is taken once
    // an LF at or after its end has come (a file without LF is taken at its end).
    const QByteArray fileName = MsgListFileName(folder_);
    std::vector<TEntry> entries;
    // A guess of 64 bytes per line that spares repeated growth; a wrong guess costs memory or
    // another allocation, not correctness. The max covers a negative size.
    entries.reserve(size_t(std::max<qint64>(0, GetStoredFileSize(fileName)) / 64 + 16));
    std::vector<QByteArray> lines;  // the lines not kept as they stand
    QByteArrayList fields;
    TMsgListScanner scanner;
    // The lines kept as read that follow each other with CR LF, in runs of about RunText bytes: their
    // check value is worked out while they are in the cache.
    static constexpr qsizetype RunText = 64 * 1024;
    std::vector<TCrcRun> crcRuns;
    TCrcRun run;
    TMsgListCrc runCrc;
    auto endRun = [&] {
        if (run.end > run.start) {
            run.crc = runCrc.Take();
            crcRuns.push_back(run);
        }
        run = TCrcRun();
    };
    bool sorted = true;  // and without two equal names
    bool first = true;
    qsizetype next = 0;
    auto take = [&](const char* data, qsizetype available, bool end) {
        // Before the end of the file the scanner gets whole blocks of 64 bytes: of 200 bytes
        // available 192 are passed on and the rest waits for the next call.
        const qsizetype size = end ? available : available & ~qsizetype(63);
        qsizetype limit = size;
        if (!end) {
            // Lines behind the last LF may still be incomplete, so the limit is set just after it.
            // With no new LF nothing is taken in this round.
            const void* lf = next < size ? ::memrchr(data + next, '\n', size_t(size - next)) : nullptr;
            limit = lf ? static_cast<const char*>(lf) - data + 1 : next;
        }
        scanner.Extend(data, size, end);
        while (next < limit) {
            // next goes in as the start of the line and comes back as the start of the following
            // one, which is what moves the loop on.
            const TMsgListScannedLine scanned = ScanMsgListLine(scanner, data, size, next, next);
            const QByteArrayView line(data + scanned.start, scanned.end - scanned.start);
            // The check line is skipped in first place alone; a later line named "Check" is an
            // ordinary entry. Its value is not compared here, that is the work of
            // IsValidMessageList.
            const bool isFirst = std::exchange(first, false);
            if (isFirst && scanned.nameEnd >= 0 &&
                MsgListCompareNames(line.first(scanned.nameEnd - scanned.start), "Check") == 0)
                continue;
            if (line.size() > MsgListMaxLine) {
                endRun();
                WriteDebugLog(2, "MsgList entry skipped, line too long in " + folder_);
                continue;
            }
            TEntry entry;
            // A line already in stored form is kept by offset without copying. One ending beyond
            // what a 32-bit offset can reach takes the other branch and gets a line of its own.
            if (scanned.stored && scanned.end <= MsgListMaxText) {
                entry.at = quint32(scanned.start);
                entry.size = quint32(line.size());
                entry.nameSize = quint32(scanned.nameEnd - scanned.start);
                if (next == scanned.end + 2) {  // CR LF
                    // A new run starts when this line does not directly follow the last one kept,
                    // or when the run is long enough. The span of a run includes the CR LF pairs
                    // but bytes does not: lines of 30 and 40 bytes span 74 and count 70.
                    if (run.end != scanned.start || run.end - run.start >= RunText) {
                        endRun();
                        run.start = scanned.start;
                    }
                    runCrc.Add(line);
                    run.bytes += line.size();
                    run.end = next;
                } else
                    endRun();
            } else {
                endRun();
                // Written otherwise (by hand or by an older program): read, cleaned and kept as written now.
                if (!ParseMsgListEntry(MsgListBytes(line), fields))
                    continue;
                if (!IsStorableMsgListName(fields.at(0))) {
                    WriteDebugLog(2, "MsgList entry skipped, file name cannot be stored: " +
                                         MakePrintable(fields.at(0)) + " in " + folder_);
                    continue;
                }
                for (qsizetype i = 1; i < fields.size(); ++i)
                    fields[i] = CleanMsgListField(fields.at(i));
                entry.owned = true;
                entry.at = quint32(lines.size());
                lines.push_back(FormatMsgListEntry(fields));
                entry.size = quint32(lines.back().size());
                entry.nameSize = quint32(fields.at(0).size());
            }
            // Stays true while each name comes strictly before the next, so an equal name clears
            // it too. SortAndAssign then skips both the sort and the search for duplicates.
            if (sorted && !entries.empty()) {
                auto nameOf = [&](const TEntry& e) {
                    return QByteArrayView(e.owned ? lines[e.at].constData() : data + e.at, e.nameSize);
                };
                sorted = MsgListNameBefore(nameOf(entries.back()), nameOf(entry));
            }
            entries.push_back(entry);
        }
    };
    QByteArray text;
    const bool read = ReadFileInRuns(fileName, text, take);
    endRun();
    if (!read) {
        entries.clear();  // a missing or unreadable file gives an empty list
        crcRuns.clear();
        // One that is there but cannot be read (or deciphered) is kept as it is, never saved over.
        if (StoredFileExists(fileName)) {
            // Makes Save refuse until AssignEntries supplies a rebuilt list; otherwise the empty
            // list in memory would replace a file that may become readable again, for instance
            // with the right pass phrase.
            unreadable_ = true;
            WriteDebugLog(1, "Message list cannot be read, so it is not written: " + fileName);
        }
    }
    SortAndAssign(std::move(entries), std::move(text), std::move(lines), std::move(crcRuns), false, sorted);
    // Makes the loaded state the saved one, so a list that was just read does not count as
    // changed.
    saved_ = changes_.load();
}

// Applies the same name test and cleaning as loading does. The order of the entries is free, and
// of equal names the later one is kept.
void TMsgListFile::AssignEntries(std::vector<QByteArrayList> entries)
{
    std::vector<TEntry> kept;
    kept.reserve(entries.size());
    std::vector<QByteArray> lines;
    lines.reserve(entries.size());
    for (QByteArrayList& fields : entries) {
        if (fields.isEmpty())
            continue;
        if (!IsStorableMsgListName(fields.at(0))) {
            WriteDebugLog(2, "MsgList entry skipped, file name cannot be stored: " + MakePrintable(fields.at(0)) +
                                 " in " + folder_);
            continue;
        }
        for (qsizetype i = 1; i < fields.size(); ++i)
            fields[i] = CleanMsgListField(fields.at(i));
        TEntry entry;
        entry.owned = true;
        entry.at = quint32(lines.size());
        lines.push_back(FormatMsgListEntry(fields));
        entry.size = quint32(lines.back().size());
        entry.nameSize = quint32(fields.at(0).size());
        kept.push_back(entry);
    }
    unreadable_ = false;  // a rebuilt list replaces the one that could not be read
    // With no text read, all lines are owned and there are no runs. The call counts as a change
    // and has the entries sorted.
    SortAndAssign(std::move(kept), QByteArray(), std::move(lines), {}, true, false);
}

void TMsgListFile::SortAndAssign(std::vector<TEntry> entries, QByteArray text, std::vector<QByteArray> lines,
                                 std::vector<TCrcRun> crcRuns, bool change, bool unique)
{
    // The names are compared in the text and lines they point into, so these are the list's from here on.
    QMutexLocker locker(&lock_);
    text_ = std::move(text);
    crcRuns_ = std::move(crcRuns);
    lines_ = std::move(lines);
    freeSlots_.clear();
    if (!unique) {
        const auto less = [this](const TEntry& a, const TEntry& b) {
            return MsgListCompareNames(NameOf(a), NameOf(b)) < 0;
        };
        // The stable sort keeps equal names in their incoming order, which the rule that the later
        // one wins depends on. Files written here are normally in order already, and the test
        // spares them the sort.
        if (!std::is_sorted(entries.begin(), entries.end(), less))
            std::stable_sort(entries.begin(), entries.end(), less);
        // Of equal names the later one wins.
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Moves the kept entries together in place: a, A, b becomes A, b. The slot of a
            // discarded line is released for reuse.
            if (i + 1 < entries.size() && MsgListCompareNames(NameOf(entries[i]), NameOf(entries[i + 1])) == 0) {
                FreeLine(entries[i]);
                continue;
            }
            if (kept != i)
                entries[kept] = entries[i];
            ++kept;
        }
        entries.resize(kept);
    }
    entries_ = std::move(entries);
    // The remembered index and the MID index describe the former entries; the MID index is built
    // again at the next search that needs it.
    memoIndex_ = -1;
    midIndex_.reset();
    if (change)
        Touch();  // a load is no change
}

// Gives the entry a line in lines_ and leaves the bytes in text_ unused where they are. The name's
// length is not updated here, so the new line must begin with a name of nameSize bytes.
void TMsgListFile::SetOwnLine(TEntry& entry, QByteArray line)
{
    if (!entry.owned) {
        if (freeSlots_.empty()) {
            entry.at = quint32(lines_.size());
            lines_.emplace_back();
        } else {
            entry.at = freeSlots_.back();
            freeSlots_.pop_back();
        }
        entry.owned = true;
    }
    entry.size = quint32(line.size());
    lines_[entry.at] = std::move(line);
}

// Afterwards at still holds the slot number while owned is false, so it would be read as an offset
// in the text. The entry has to be erased or overwritten next.
void TMsgListFile::FreeLine(TEntry& entry)
{
    if (!entry.owned)
        return;
    lines_[entry.at] = QByteArray();
    freeSlots_.push_back(entry.at);
    entry.owned = false;
}

// A counter and not a flag, so Save can tell changes made while it was writing from those it
// wrote. The callers hold the list's lock.
void TMsgListFile::Touch()
{
    ++changes_;
    MsgListsChanged = true;
}

// Gives the entry's index, or the place where the name has to be inserted to keep the order.
// Reading several columns of one message asks for the same name again and again, so the last hit
// is tried first; its name is compared, and a stale index costs no more than a search. The caller
// holds the lock.
int TMsgListFile::FindLocked(const QByteArray& name, bool& found)
{
    if (memoIndex_ >= 0 && size_t(memoIndex_) < entries_.size() &&
        MsgListCompareNames(NameOf(entries_[size_t(memoIndex_)]), name) == 0) {
        found = true;
        return memoIndex_;
    }
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                     [this](const TEntry& e, const QByteArray& n) {
                                         return MsgListCompareNames(NameOf(e), n) < 0;
                                     });
    const int index = int(it - entries_.begin());
    found = it != entries_.end() && MsgListCompareNames(NameOf(*it), name) == 0;
    if (found) {
        memoIndex_ = index;
    }
    return index;
}

int TMsgListFile::Count()
{
    QMutexLocker locker(&lock_);
    return int(entries_.size());
}

// Column 0 gives the full path in the stored spelling. A negative n just tells whether the entry
// exists, and a column the entry lacks gives true with an empty value.
bool TMsgListFile::GetField(int n, const QByteArray& name, QByteArray& value)
{
    value.clear();
    QMutexLocker locker(&lock_);
    bool found = false;
    const int index = FindLocked(name, found);
    if (!found || n < 0)
        return found;
    const TEntry& entry = entries_[size_t(index)];
    value = n == 0 ? folder_ + MsgListBytes(NameOf(entry)) : MsgListBytes(StoredMsgListColumn(LineOf(entry), entry.nameSize, n));
    return true;
}

bool TMsgListFile::GetFields(const QByteArray& name, QByteArrayList& fields)
{
    QMutexLocker locker(&lock_);
    bool found = false;
    const int index = FindLocked(name, found);
    fields = found ? FieldsOf(entries_[size_t(index)]) : QByteArrayList();
    return found;
}

bool TMsgListFile::SetField(int n, const QByteArray& name, const QByteArray& value)
{
    return n >= 1 && SetColumns(name, n, &value, 1);
}

// The first of the values is a name and is passed over, so fields read from one entry can be
// stored under another name, as MoveEntry does. Columns of an existing entry beyond the given
// values stay as they are.
bool TMsgListFile::SetFields(const QByteArray& name, const QByteArrayList& values)
{
    return SetColumns(name, 1, values.constData() + std::min<qsizetype>(1, values.size()),
                      std::max<qsizetype>(0, values.size() - 1));
}

bool TMsgListFile::SetColumns(const QByteArray& name, int first, const QByteArray* values, qsizetype count)
{
    if (!IsStorableMsgListName(name)) {
        WriteDebugLog(2, "MsgList entry not stored, file name cannot be stored: " + MakePrintable(name) + " in " +
                             folder_);
        return false;
    }
    QVarLengthArray<QByteArray, 4> clean;
    // Cleaned before the lock is taken, which keeps the time other threads wait short.
    for (qsizetype i = 0; i < count; ++i)
        clean.append(CleanMsgListField(values[i]));
    QMutexLocker locker(&lock_);
    // False here tells SetFieldsInOrder to ask the cache for the list that took this one's place.
    if (dropped_)
        return false;
    bool found = false;
    const int index = FindLocked(name, found);
    if (!found) {
        TEntry entry;
        entry.nameSize = quint32(name.size());
        // Inserted at the place the search gave, so the order holds without sorting. The entry has
        // no line yet; it must not be read through LineOf before SetOwnLine below.
        entries_.insert(entries_.begin() + index, entry);
        memoIndex_ = index;
    }
    TEntry& entry = entries_[size_t(index)];
    // The new line is built completely before it is stored, because the columns it copies are
    // views into the line about to be replaced.
    QByteArray line = StoredMsgListLineWith(found ? LineOf(entry) : QByteArrayView(), name, entry.nameSize, first,
                                            clean.constData(), clean.size());
    // The index is touched only for a new entry or when the MID column lies in first to first +
    // count - 1. The old MID must be taken out before the line is replaced and the new one added
    // after, as IndexMid reads it from the line.
    const bool midChanges = !found || (first <= MsgListMid && MsgListMid < first + count);
    if (found && midChanges)
        IndexMid(entry, false);
    SetOwnLine(entry, std::move(line));
    if (midChanges)
        IndexMid(entry, true);
    Touch();
    return true;
}

bool TMsgListFile::GetEntryLine(const QByteArray& name, QByteArray& line)
{
    QMutexLocker locker(&lock_);
    bool found = false;
    const int index = FindLocked(name, found);
    line = found ? MsgListBytes(LineOf(entries_[size_t(index)])) : QByteArray();
    return found;
}

bool TMsgListFile::RemoveEntry(const QByteArray& name, QByteArrayList* removedFields)
{
    QMutexLocker locker(&lock_);
    if (dropped_)
        return false;
    bool found = false;
    const int index = FindLocked(name, found);
    // Entries behind the removed one move down, so the remembered index may no longer fit.
    memoIndex_ = -1;
    if (!found)
        return false;
    if (removedFields)
        *removedFields = FieldsOf(entries_[size_t(index)]);
    // The order counts: the MID and the fields are read from the line, then the line is released,
    // then the entry erased.
    IndexMid(entries_[size_t(index)], false);
    FreeLine(entries_[size_t(index)]);
    entries_.erase(entries_.begin() + index);
    Touch();
    return true;
}

void TMsgListFile::GetLines(QByteArrayList& lines)
{
    lines.clear();
    QMutexLocker locker(&lock_);
    lines.reserve(qsizetype(entries_.size()));
    for (const TEntry& entry : entries_)
        lines.append(MsgListBytes(LineOf(entry)));
}

// Finds the entry after the given name; an empty name starts at the top. The hint is the index
// following the last entry seen and is used if that entry still stands before it. Otherwise the
// place is searched by name, so a walk goes on correctly after entries were added or removed
// between two steps.
bool TMsgListFile::NextIndex(const QByteArray& after, int hint, size_t& index)
{
    index = 0;
    if (!after.isEmpty()) {
        if (hint > 0 && size_t(hint) <= entries_.size() && NameOf(entries_[size_t(hint - 1)]) == after)
            index = size_t(hint);
        else
            index = size_t(std::upper_bound(entries_.begin(), entries_.end(), after,
                                            [this](const QByteArray& n, const TEntry& e) {
                                                return MsgListCompareNames(n, NameOf(e)) < 0;
                                            }) -
                           entries_.begin());
    }
    return index < entries_.size();
}

bool TMsgListFile::NextEntry(const QByteArray& after, int& hint, QByteArrayList& fields)
{
    QMutexLocker locker(&lock_);
    size_t index = 0;
    if (!NextIndex(after, hint, index))
        return false;
    fields = FieldsOf(entries_[index]);
    hint = int(index + 1);
    return true;
}

template <class Test>
bool TMsgListFile::VisitNext(const QByteArray& after, int& hint, QByteArray& name, Test&& test)
{
    QMutexLocker locker(&lock_);
    size_t index = 0;
    if (!NextIndex(after, hint, index))
        return false;
    const TEntry& entry = entries_[index];
    const QByteArrayView line = LineOf(entry);
    name = MsgListBytes(line.first(entry.nameSize));
    hint = int(index + 1);
    // The test runs under the list's lock on views into the line, so it must not keep them. The
    // name is copied before, because the caller needs it for the next step.
    test(TEntryView(line, entry.nameSize));
    return true;
}

template <class Test>
bool TMsgListFile::VisitNamed(const QByteArray& name, Test&& test)
{
    QMutexLocker locker(&lock_);
    bool found = false;
    const int index = FindLocked(name, found);
    if (found) {
        const TEntry& entry = entries_[size_t(index)];
        test(TEntryView(LineOf(entry), entry.nameSize));
    }
    return found;
}

void TMsgListFile::IndexMid(const TEntry& entry, bool add)
{
    // Without an index there is nothing to keep up to date; NamesWithMid builds it on first use.
    if (!midIndex_)
        return;
    const QByteArrayView line = LineOf(entry);
    const QByteArrayView name = line.first(entry.nameSize);
    const QByteArray key = AsciiLowerText(MsgListBytes(StoredMsgListColumn(line, entry.nameSize, MsgListMid)));
    if (add) {
        (*midIndex_)[key].append(MsgListBytes(name));
        return;
    }
    const auto it = midIndex_->find(key);
    if (it == midIndex_->end())
        return;
    // Several entries can share one MID, so this entry's name alone is taken out, and the key goes
    // with the last name.
    it->removeIf([&](const QByteArray& n) { return MsgListCompareNames(n, name) == 0; });
    if (it->isEmpty())
        midIndex_->erase(it);
}

QByteArrayList TMsgListFile::NamesWithMid(const QByteArray& mid)
{
    QMutexLocker locker(&lock_);
    if (!midIndex_) {
        midIndex_ = std::make_unique<QHash<QByteArray, QByteArrayList>>();
        midIndex_->reserve(qsizetype(entries_.size()));
        for (const TEntry& entry : entries_)
            IndexMid(entry, true);
    }
    QByteArrayList names = midIndex_->value(AsciiLowerText(mid));
    // The index appends names in the order of changes; sorting gives the order a scan of the list
    // would give.
    std::sort(names.begin(), names.end(),
              [](const QByteArray& a, const QByteArray& b) { return MsgListCompareNames(a, b) < 0; });
    return names;
}

bool TMsgListFile::Save(bool force)
{
    if (folder_.isEmpty())
        return true;
    QMutexLocker saveLocker(&g_saveLock);
    // A dropped list reports success: its file belongs to another object or is gone, and nothing
    // here is left to write. The test must come after the save lock for MarkDropped to be able to
    // rely on it.
    if (dropped_)
        return true;
    if (unreadable_)
        return false;
    // The file is written in one go from pieces: the check line (its value filled in last), then
    // the entries with CR LF. A line loaded as it is goes out straight from the text read, together
    // with its neighbours there; changed lines are gathered, with their line ends, in one buffer.
    // The check value runs over the entry lines without their line ends.
    static constexpr char lineEnd[] = "\r\n";
    char checkLine[] = "Check=0000\r\n";
    enum Source : char { FromText, FromOwn, FromLineEnd };
    struct Piece {
        Source source;
        qsizetype at;
        qsizetype size;
    };
    std::vector<Piece> pieces;
    QByteArray text;  // keeps the text read alive while it is written
    QByteArray own;
    TMsgListCrc crc;
    quint64 built = 0;
    {
        QMutexLocker locker(&lock_);
        // Noted under the same lock as the entries are read, so it names exactly the state being
        // written.
        built = changes_.load();
        if (!force && built == saved_.load())
            return true;
        // The copy shares its bytes with text_, and the pieces hold offsets. The list's lock can
        // therefore be released before the slow writing, and other threads go on changing the
        // list.
        text = text_;
        qsizetype ownSize = 0;
        for (const TEntry& entry : entries_)
            if (entry.owned)
                ownSize += entry.size + 2;
        own.reserve(ownSize);
        const char* const textData = text.constData();
        const qsizetype textSize = text.size();
        auto add = [&pieces](Source source, qsizetype at, qsizetype size) {
            // Neighbouring pieces of one source are joined, so an unchanged, ordered list loaded
            // with CR LF goes out as a single piece after the check line.
            if (!pieces.empty() && pieces.back().source == source && pieces.back().at + pieces.back().size == at)
                pieces.back().size += size;
            else
                pieces.push_back({source, at, size});
        };
        // Entries that stand, in order, as the lines of a run read take the run's check value; those
        // of a run begun but not followed to its end are added line by line once it breaks off.
        const TCrcRun* run = nullptr;  // the run being followed
        size_t runFirst = 0;           // its first entry
        qsizetype runNext = 0;         // where its next line starts
        size_t nextRun = 0;            // the first run not starting before the last entry from the text
        // The value of a run is used just when all its lines were met in order. If it breaks off,
        // the lines passed so far are added singly. With lines A, B, C in a run and B changed, A
        // is added at the break, B from its own line, and C alone since no run starts there.
        auto breakRun = [&](size_t until) {
            if (!run)
                return;
            for (size_t j = runFirst; j < until; ++j)
                crc.Add(textData + entries_[j].at, entries_[j].size);
            run = nullptr;
        };
        for (size_t i = 0; i < entries_.size(); ++i) {
            const TEntry& entry = entries_[i];
            if (entry.owned) {
                breakRun(i);
                const QByteArray& line = lines_[entry.at];
                crc.Add(line.constData(), line.size());
                add(FromOwn, own.size(), line.size() + 2);
                own += line;
                own += lineEnd;
                continue;
            }
            // The entry does not directly follow the last one in the text, for instance because an
            // entry between them was removed.
            if (run && entry.at != runNext)
                breakRun(i);
            if (!run) {
                const qsizetype at = entry.at;
                // Entries usually come in the order of the text, so the search goes on from the
                // last run. In a file that was out of order an offset can lie further back, and
                // then all runs are searched again.
                const bool back = nextRun > 0 && crcRuns_[nextRun - 1].start >= at;  // an unsorted list
                nextRun = size_t(std::lower_bound(crcRuns_.begin() + (back ? 0 : nextRun), crcRuns_.end(), at,
                                                  [](const TCrcRun& r, qsizetype place) { return r.start < place; }) -
                                 crcRuns_.begin());
                if (nextRun < crcRuns_.size() && crcRuns_[nextRun].start == qsizetype(entry.at)) {
                    run = &crcRuns_[nextRun++];
                    runFirst = i;
                }
            }
            if (run) {
                // A line of the run: CR LF follows it in the text.
                add(FromText, entry.at, entry.size + 2);
                runNext = entry.at + entry.size + 2;
                // The run was followed to its end, so its stored value replaces reading its lines
                // again.
                if (runNext == run->end) {
                    crc.Join(run->bytes, run->crc);
                    run = nullptr;
                }
                continue;
            }
            crc.Add(textData + entry.at, entry.size);
            const qsizetype end = entry.at + entry.size;
            // A line that ended with LF, with CR or with the file has no CR LF to send along; it
            // goes out alone, followed by a line end of its own.
            if (end + 2 <= textSize && textData[end] == '\r' && textData[end + 1] == '\n')
                add(FromText, entry.at, entry.size + 2);
            else {
                add(FromText, entry.at, entry.size);
                pieces.push_back({FromLineEnd, 0, 2});
            }
        }
        // A run still being followed when the entries end has not been counted yet.
        breakRun(entries_.size());
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    const quint16 check = crc.Value();
    // Places the digits behind the six characters of "Check=", highest first: 0x1A2F gives 1 at
    // shift 12, then A, 2 and F.
    for (int i = 0; i < 4; ++i)
        checkLine[6 + i] = hex[(check >> (12 - 4 * i)) & 0xF];
    std::vector<QByteArrayView> views;
    views.reserve(pieces.size() + 1);
    // One less than the array, so the terminating zero byte is not written to the file.
    views.emplace_back(checkLine, qsizetype(sizeof(checkLine) - 1));
    for (const Piece& piece : pieces) {
        const char* base = piece.source == FromText ? text.constData() : piece.source == FromOwn ? own.constData() : lineEnd;
        views.emplace_back(base + piece.at, piece.size);
    }
    try {
        if (!WriteListFile(folder_, views))
            return false;
    } catch (const std::exception& e) {
        WriteDebugLog(2, "MsgList save exception (" + folder_ + "): " + QByteArray(e.what()));
        return false;
    }
    // Only what was written counts as saved; later changes wait for the next pass.
    quint64 saved = saved_.load();
    // saved_ is raised and not lowered: a failed exchange loads the present value into saved, and
    // the loop ends once that is at least what was written here.
    while (saved < built && !saved_.compare_exchange_weak(saved, built)) {
    }
    return true;
}

void TMsgListFile::MarkDropped()
{
    // The flag is set first and the lock taken after. A save that starts later sees the flag, and
    // one already running has finished when this returns, so the caller may replace the files.
    dropped_ = true;
    QMutexLocker saveLocker(&g_saveLock);  // a save that began before has ended
}

// --- TMsgList -------------------------------------------------------------------------------

TMsgList::TMsgList() = default;

TMsgList::~TMsgList() = default;

std::shared_ptr<TMsgListFile> TMsgList::Folder(const QByteArray& folder)
{
    if (folder.isEmpty())
        return nullptr;
    QMutexLocker locker(&lock_);
    auto it = folders_.find(folder);
    if (it != folders_.end())
        return it->second;
    // Loading under the cache lock keeps two threads from making two objects for one folder; calls
    // for other folders wait meanwhile. A caller that holds the returned pointer can still read
    // the list after it was dropped.
    auto list = std::make_shared<TMsgListFile>(folder);  // loaded under the cache lock
    folders_.emplace(folder, list);
    CountPossiblePosting();
    return list;
}

QByteArray TMsgList::GetField(int n, const QByteArray& path)
{
    const QByteArray name = MsgListNameOf(path);
    if (n < 0 || name.isEmpty())
        return QByteArray();
    const auto list = Folder(MsgListFolderOf(path));
    QByteArray value;
    if (list)
        list->GetField(n, name, value);
    return value;
}

void TMsgList::SetField(int n, const QByteArray& path, const QByteArray& value)
{
    SetFieldsInOrder(path, {{n, value}});
}

void TMsgList::SetFieldsInOrder(const QByteArray& path, const QList<std::pair<int, QByteArray>>& fields)
{
    const QByteArray name = MsgListNameOf(path);
    const QByteArray folder = MsgListFolderOf(path);
    if (name.isEmpty() || folder.isEmpty())
        return;
    std::shared_ptr<TMsgListFile> list;
    bool changed = false;
    for (const auto& [n, value] : fields) {
        if (n < 0)
            continue;
        // Column 0 is the name and has nothing to store, but it counts as a change, so a caller
        // can use it to have the path announced.
        if (n == 0) {
            changed = true;
            continue;
        }
        if (!list)
            list = Folder(folder);
        bool set = list && list->SetField(n, name, value);
        if (!set) {
            // The folder's list may have been dropped or replaced meanwhile: the one held now
            // takes the column.
            const std::shared_ptr<TMsgListFile> now = Folder(folder);
            // Tried once more, and just when the cache now holds another object. A refusal for an
            // unusable name comes from the same list and is not repeated.
            if (now && now != list) {
                list = now;
                set = list->SetField(n, name, value);
            }
        }
        if (!set)
            continue;
        changed = true;
        // A "Posted" status (set, or kept while Via changed) is counted.
        if (n == MsgListStatus || n == MsgListVia) {
            QByteArray status = value;
            // A change of Via can put an already posted message under another channel, so the
            // status is read from the entry in this case.
            if (n == MsgListVia)
                list->GetField(MsgListStatus, name, status);
            if (MsgListCompareNames(CleanMsgListField(status), "posted") == 0)
                CountPossiblePosting();
        }
    }
    // One notice after all columns, so a reader of the queue does not meet the path with half of
    // them set.
    if (changed)
        NotifyFileChanged(path);
}

QByteArray TMsgList::GetEntryLine(const QByteArray& path)
{
    const QByteArray name = MsgListNameOf(path);
    const auto list = name.isEmpty() ? nullptr : Folder(MsgListFolderOf(path));
    QByteArray line;
    if (list)
        list->GetEntryLine(name, line);
    return line;
}

void TMsgList::GetFolderLines(const QByteArray& folder, QByteArrayList& lines)
{
    lines.clear();
    if (const auto list = Folder(MsgListFolderOf(folder)))
        list->GetLines(lines);
}

int TMsgList::CountEntries(const QByteArray& folder)
{
    const auto list = Folder(MsgListFolderOf(folder));
    return list ? list->Count() : 0;
}

template <class Test>
int TMsgList::Scan(const QByteArray& folder, QByteArrayList* list, Test&& test)
{
    const QByteArray folderPath = MsgListFolderOf(folder);
    const auto file = Folder(folderPath);
    if (!file)
        return 0;
    int count = 0;
    int hint = 0;
    QByteArray after;
    QByteArray name;
    bool hit = false;
    // The list's lock is taken anew for each entry, so a long scan does not shut others out. The
    // walk goes on by name: an entry added behind the current one is still seen, one added before
    // it is not.
    while (file->VisitNext(after, hint, name, [&](const TMsgListFile::TEntryView& entry) { hit = test(entry); })) {
        if (hit) {
            ++count;
            if (list)
                list->append(folderPath + name);
        }
        after.swap(name);
    }
    return count;
}

int TMsgList::FindMessages(const QByteArray& folder, int n, QByteArrayList* list, const QByteArray& patterns, int m,
                           const QByteArray& value)
{
    const QByteArray folderPath = MsgListFolderOf(folder);
    const QByteArrayList patternList = SplitTrimmed(patterns, ",");
    const bool wildcards = patterns.contains('*') || patterns.contains('?');
    const auto test = [&](const TMsgListFile::TEntryView& entry) {
        // Column 0 compares the full path. A negative column counts as empty, so it matches an
        // empty value alone.
        if (n == 0 ? !TextEquals(folderPath + MsgListBytes(entry.Name()), value)
                   : MsgListCompareNames(n < 0 ? QByteArrayView() : entry.Column(n), value) != 0)
            return false;
        if (patterns.isEmpty())
            return true;
        // The column is split at commas, and one item fitting one pattern is enough; an empty
        // column fits none. A '*' or '?' anywhere in patterns makes all of them wildcard patterns.
        const QByteArrayView column = m == 0 ? entry.Name() : m < 0 ? QByteArrayView() : entry.Column(m);
        // The view lives through this call only; the items cut from it are compared here.
        for (const QByteArray& item : SplitTrimmed(QByteArray::fromRawData(column.data(), column.size()), ","))
            for (const QByteArray& pattern : patternList)
                if (wildcards ? MatchesWildcard(item, pattern) : TextEquals(item, pattern))
                    return true;
        return false;
    };
    if (n != MsgListMid)
        return Scan(folder, list, test);
    // By MID only the entries the index names are looked at.
    const auto file = Folder(folderPath);
    if (!file)
        return 0;
    int count = 0;
    for (const QByteArray& name : file->NamesWithMid(value)) {
        bool hit = false;
        // The names were taken under an earlier lock and the entry may have changed or gone since,
        // so the full test is made again on its present state.
        if (file->VisitNamed(name, [&](const TMsgListFile::TEntryView& entry) { hit = test(entry); }) && hit) {
            ++count;
            if (list)
                list->append(folderPath + name);
        }
    }
    return count;
}

int TMsgList::FindByField(const QByteArray& folder, int n, QByteArrayList* list, const QByteArray& value)
{
    return FindMessages(folder, n, list, QByteArray(), 0, value);
}

int TMsgList::CountPostedVia(const QByteArray& folder, const QByteArray& channel, QByteArrayList* list)
{
    return CountPostedViaFor(folder, channel, list, QByteArray());
}

int TMsgList::CountPostedViaFor(const QByteArray& folder, const QByteArray& channel, QByteArrayList* list,
                                const QByteArray& station)
{
    // The channel is cut into its dot-separated parts once, before the scan, and lower-cased
    // because the contains test below is exact.
    const QByteArrayList channelParts = SplitTrimmed(AsciiLowerText(channel), ".");
    return Scan(folder, list, [&](const TMsgListFile::TEntryView& entry) {
        // An entry without a Via column (column 9) never counts.
        const QByteArrayView via = entry.Column(MsgListVia);
        if (via.isEmpty() || MsgListCompareNames(entry.Column(MsgListStatus), "posted") != 0)
            return false;
        if (!station.isEmpty() && !TextEquals(GetEmailPart(MsgListBytes(entry.Column(MsgListTo))), station))
            return false;
        for (const QByteArray& item : SplitTrimmed(AsciiLowerText(MsgListBytes(via)), ",;")) {
            const QByteArrayList parts = SplitTrimmed(item, ".");
            // An item counts when all its parts occur in the channel, in any order: for channel
            // "a.b.c" the item "a.c" counts and "a.x" does not. One such item is enough.
            if (!parts.isEmpty() && std::all_of(parts.begin(), parts.end(), [&](const QByteArray& part) {
                    return channelParts.contains(part);
                }))
                return true;
        }
        return false;
    });
}

bool TMsgList::RemoveEntry(const QByteArray& path, bool quiet)
{
    const QByteArray name = MsgListNameOf(path);
    const auto list = name.isEmpty() ? nullptr : Folder(MsgListFolderOf(path));
    if (!list)
        return false;
    // The result is ignored: true means that the folder's list could be asked, and the path is
    // announced even when it had no entry.
    list->RemoveEntry(name);
    if (!quiet)
        NotifyFileChanged(path);
    MsgListsChanged = true;
    return true;
}

void TMsgList::MoveEntry(const QByteArray& source, const QByteArray& target, QByteArray* newName, bool quiet)
{
    if (newName)
        newName->clear();
    // One entry: names in a folder go without regard to case, folders (the file system's) with it.
    if (MsgListFolderOf(source) == MsgListFolderOf(target) && TextEquals(source, target))
        return;
    const QByteArray sourceName = MsgListNameOf(source);
    const QByteArray targetName = MsgListNameOf(target);
    const auto from = sourceName.isEmpty() ? nullptr : Folder(MsgListFolderOf(source));
    if (!from || targetName.isEmpty())
        return;
    QByteArrayList fields;
    // The two lists are locked one after the other and not together, so moves in opposite
    // directions cannot block each other. newName is filled once the target has taken the entry.
    if (from->RemoveEntry(sourceName, &fields)) {
        if (const auto to = Folder(MsgListFolderOf(target)); to && to->SetFields(targetName, fields) && newName)
            *newName = targetName;
        CountPossiblePosting();
    }
    if (!quiet) {
        NotifyFileChanged(source);
        NotifyFileChanged(target);
    }
    MsgListsChanged = true;
}

bool TMsgList::DropFolder(const QByteArray& folder)
{
    const QByteArray folderPath = MsgListFolderOf(folder);
    std::shared_ptr<TMsgListFile> list;
    {
        QMutexLocker locker(&lock_);
        auto it = folders_.find(folderPath);
        if (it == folders_.end())
            return false;
        list = std::move(it->second);
        folders_.erase(it);
    }
    // Outside the cache lock, because this waits for a save in progress and other folders should
    // stay usable meanwhile. Unsaved changes are discarded.
    list->MarkDropped();
    return true;
}

bool TMsgList::SaveFolder(const QByteArray& folder)
{
    // The lists are gathered under the cache lock and written after it is released; the shared
    // pointers keep them alive if they are dropped in between.
    std::vector<std::shared_ptr<TMsgListFile>> lists;
    {
        QMutexLocker locker(&lock_);
        if (folder.isEmpty()) {
            for (const auto& [path, list] : folders_)
                if (list->Changed())
                    lists.push_back(list);
        } else if (auto it = folders_.find(MsgListFolderOf(folder)); it != folders_.end())
            lists.push_back(it->second);
    }
    bool ok = true;
    // Save stands first in the condition, so a failure does not keep the remaining lists from
    // being written.
    for (const auto& list : lists)
        ok = list->Save() && ok;
    return ok;
}

namespace {
bool IsAtOrBelow(const QByteArray& folder, const QByteArray& top)
{
    // A plain prefix test is enough because top ends in "/": "mail/in/" does not take in
    // "mail/inbox/". An empty top matches nothing, so the tree calls then do nothing.
    return !top.isEmpty() && folder.startsWith(top);
}
}  // namespace

bool TMsgList::SaveFolderTree(const QByteArray& folder)
{
    const QByteArray top = MsgListFolderOf(folder);
    std::vector<std::shared_ptr<TMsgListFile>> lists;
    {
        QMutexLocker locker(&lock_);
        for (const auto& [path, list] : folders_)
            if (IsAtOrBelow(path, top) && list->Changed())
                lists.push_back(list);
    }
    bool ok = true;
    for (const auto& list : lists)
        ok = list->Save() && ok;
    return ok;
}

void TMsgList::DropFolderTree(const QByteArray& folder)
{
    const QByteArray top = MsgListFolderOf(folder);
    std::vector<std::shared_ptr<TMsgListFile>> lists;
    {
        QMutexLocker locker(&lock_);
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (IsAtOrBelow(it->first, top)) {
                lists.push_back(std::move(it->second));
                // erase returns the next position; the erased one may not be advanced.
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& list : lists)
        list->MarkDropped();
}

bool TMsgList::ReplaceFolder(const QByteArray& folder, const std::vector<QByteArrayList>& entries)
{
    const QByteArray folderPath = MsgListFolderOf(folder);
    if (folderPath.isEmpty())
        return false;
    auto fresh = std::make_shared<TMsgListFile>(folderPath, false);
    fresh->AssignEntries(entries);
    std::shared_ptr<TMsgListFile> old;
    {
        QMutexLocker locker(&lock_);
        auto& slot = folders_[folderPath];
        old = std::move(slot);
        // The new list is in the cache before the old one is marked, so a writer refused by the
        // old one already finds its successor.
        slot = fresh;
    }
    // Waits for a save of the old list to end; otherwise it could put its file over the one
    // written below.
    if (old)
        old->MarkDropped();
    CountPossiblePosting();
    // Forced, so the file is written here and the result speaks for it even if another thread has
    // saved this list already.
    return fresh->Save(true);
}

bool TMsgList::IsFolderChanged(const QByteArray& folder)
{
    QMutexLocker locker(&lock_);
    auto it = folders_.find(MsgListFolderOf(folder));
    return it != folders_.end() && it->second->Changed();
}

void TMsgList::Clear()
{
    std::map<QByteArray, std::shared_ptr<TMsgListFile>> folders;
    {
        QMutexLocker locker(&lock_);
        // The cache is emptied in one step and the lists are marked outside the lock. Nothing is
        // saved, so a caller who wants to keep changes has to save first.
        folders.swap(folders_);
    }
    for (auto& [path, list] : folders)
        list->MarkDropped();
}
