/*
 * Runs the background upkeep of the message store: a worker thread sleeps on an event, carries out
 * one pass at the requested level and goes back to waiting. Level 0 saves the index, level 1 adds
 * index repair, enciphering and old transfer files for the working folders, level 2 adds the saved
 * folders, attachments, temp files, logs and captures, and level 3 adds the AutoSave rules. A pass
 * works on its own copy of the settings and asks the thread between items whether it may go on, so
 * a stop or abort takes effect between two files. Settings, status text and log queue are shared
 * with other threads under one lock; the flags and the level are atomic.
 */
#include "Housekeeping.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageOps.h"
#include "MessageUtils.h"
#include "MsgList.h"
#include "RoutedCopies.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>

// Set by the worker near the start of a pass, at level 0 too, so it tells when a pass began and
// not that it finished. 0 means that none has run yet.
std::atomic<double> LastHousekeepingRun{0};

namespace {

// Upper limit for AbortRun and StopAndWait: 5000 ms in steps of 100 ms is at most 50 looks at the
// worker's state.
constexpr int HousekeepingStopWaitMs = 5000;
constexpr int HousekeepingStepMs = 100;
// Throttle holds the pass while more than this many changed files are queued; with 5 waiting it
// goes on.
constexpr int ThrottleQueueLimit = 5;
// In days, measured back from the program's clock.
constexpr double TransferFileDays = 3;

// Looks at the given path alone, so a file that is there only as its enciphered twin gives false.
// CodeFile and LogFiles rely on that difference.
bool PlainFileExists(const QByteArray& path)
{
    return QFileInfo::exists(AnsiToUnicode(path));
}

// The size of a message file in its plain or enciphered form (0 when missing).
qint64 StoredSize(const QByteArray& path)
{
    // The plain name is tried first, and the first form that is a regular file decides; a
    // directory of that name does not count.
    for (const QByteArray& form : {path, ToEncryptedFileName(path)}) {
        const QFileInfo info(AnsiToUnicode(form));
        if (info.isFile())
            return info.size();
    }
    return 0;
}

bool HousekeepingContainsNoCase(const QByteArray& text, const QByteArray& part)
{
    return PosNoCase(part, text) > 0;
}

QByteArray HousekeepingWithSlash(const QByteArray& folder)
{
    // An empty name stays empty: with a slash added, an unset folder would turn into the root of
    // the file system.
    return folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/';
}

// A rule's folder: a leading "\" means the user root, "/" an absolute path, anything else lies
// under the user root.
QByteArray RootedFolder(QByteArray name)
{
    name = TrimBlanks(name);
    // Blank stays blank instead of becoming the user root itself, so that ParseAutoSaveRule can
    // refuse a rule without a folder.
    if (name.isEmpty())
        return {};
    if (name.startsWith('\\'))
        name = name.mid(1);
    else if (name.startsWith('/') || (!UserRootPath.isEmpty() && name.startsWith(UserRootPath)))
        return name.replace('\\', '/');
    name.replace('\\', '/');
    // Slashes still in front are dropped before the root is added. With the root "/m/", both
    // "\Saved\Old" and "\\Saved\Old" give "/m/Saved/Old", while "/srv/x" has already been returned
    // as it is.
    while (name.startsWith('/'))
        name = name.mid(1);
    return UserRootPath + name;
}

}  // namespace

// --- Settings and rules ---------------------------------------------------------------------------

THousekeepingSettings ReadHousekeepingSettings(const TIniFile2& ini)
{
    THousekeepingSettings settings;
    settings.LogFile = ini.ReadString(HousekeepingSection, HousekeepingLogFileKey, QByteArray());
    // Run takes 0 or less as "do not trim"; the same holds for CaptureDays, whose default of 0
    // leaves capture files alone.
    settings.LogDays = ini.ReadInteger(HousekeepingSection, HousekeepingLogDaysKey, 14);
    settings.CaptureDays = ini.ReadFloat(HousekeepingSection, HousekeepingCaptureDaysKey, 0);
    settings.CheckAttachments = ini.ReadBool(HousekeepingSection, HousekeepingCheckAttachmentsKey, true);
    // Rules are numbered from 1 and the first missing number ends the list: with rules 1, 2 and 4
    // stored, 4 is not read. A key that is there but empty still takes its place and is refused
    // later by ParseAutoSaveRule.
    for (int n = 1;; ++n) {
        const QByteArray key = HousekeepingRuleKey + QByteArray::number(n);
        if (!ini.ValueExists(HousekeepingSection, key))
            break;
        settings.Rules << ini.ReadString(HousekeepingSection, key, QByteArray());
    }
    return settings;
}

// Fields in order: folder, status, days, action, target path. With the root "/m/",
// "\Saved,Read,30,Move,\Old\%yyyy%" gives Folder "/m/Saved/", Status "Read", Days 30, Action
// "Move" and Path "/m/Old/%yyyy%/". The rule is filled in even when the result is false, so
// callers must test the result. The action word is not checked here; AutoSaveRule does nothing for
// a word it does not know.
bool ParseAutoSaveRule(const QByteArray& text, TAutoSaveRule& rule)
{
    rule = TAutoSaveRule{};
    // A single comma anywhere makes the comma the delimiter; semicolons separate fields only in a
    // text without commas.
    const char delimiter = CountFields(text, ',') > 1 ? ',' : ';';
    const auto field = [&](int n) { return TrimBlanks(GetDelimitedField(text, n, delimiter)); };
    rule.Folder = RootedFolder(field(1));
    if (!rule.Folder.isEmpty())
        rule.Folder = HousekeepingWithSlash(rule.Folder);
    rule.Status = field(2);
    // Days left blank or not a whole number of at least 0 make no rule: taken as 0, the rule acted
    // on every message of its folder at once.
    bool daysOk = false;
    rule.Days = field(3).toInt(&daysOk);
    daysOk = daysOk && rule.Days >= 0;
    if (!daysOk)
        rule.Days = 0;
    rule.Action = field(4);
    const QByteArray path = field(5);
    if (!path.isEmpty()) {
        rule.Path = RootedFolder(path);
        // A path with "*." names a new extension for the moved files. A slash after it would push
        // the pattern out of the place where AutoSaveTarget looks for it.
        if (!path.contains("*."))
            rule.Path = HousekeepingWithSlash(rule.Path);
    }
    return daysOk && !rule.Folder.isEmpty() && !rule.Action.isEmpty();
}

void AutoSaveTarget(const QByteArray& path, TDateTime date, QByteArray& folder, QByteArray& extension)
{
    QByteArray result;
    int at = 0;
    while (at < path.size()) {
        const int open = int(path.indexOf('%', at));
        const int close = open < 0 ? -1 : int(path.indexOf('%', open + 1));
        // A "%" without a partner is ordinary text: the rest of the path is copied unchanged.
        if (close < 0) {
            result += path.mid(at);
            break;
        }
        result += path.mid(at, open - at) + FormatDateTimeFixed(path.mid(open + 1, close - open - 1), date);
        at = close + 1;
    }
    extension.clear();
    const int star = int(result.lastIndexOf("/*."));
    if (star >= 0 && star >= result.size() - 6) {
        extension = result.mid(star + 2);
        result.truncate(star + 1);
    }
    folder = HousekeepingWithSlash(result);
}

// Returns the number of lines to drop from the front. Lines without a stamp are passed over, so
// those before the first recent stamp go with the old entries and those after it stay: old stamp,
// unstamped, recent stamp gives 2. Lines after the first hit are not examined, which relies on the
// log being in time order. With no recent stamp the result is the line count.
int FirstRecentLogLine(const QByteArrayList& lines, TDateTime since)
{
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.size() < 19)
            continue;
        const TDateTime stamp = ParseSlashDateTime(line.left(19));
        if (stamp != 0 && stamp >= since)
            return i;
    }
    return int(lines.size());
}

// --- One pass -------------------------------------------------------------------------------------

class THousekeepingPass
{
public:
    explicit THousekeepingPass(THousekeepingThread& thread, THousekeepingSettings settings)
        : t_(thread), settings_(std::move(settings))
    {
    }

    // False when the pass stopped early.
    bool Run(int level);

private:
    static QByteArray Shown(const QByteArray& folder);
    // An unset folder counts as missing, so the tasks skip it instead of listing bare file names.
    static bool Exists(const QByteArray& folder) { return !folder.isEmpty() && FolderExists(folder); }
    // A short rest between tasks; it ends early on a stop or abort.
    void TaskDone() const { t_.Pause(t_.TaskPauseMs); }
    // Date values count in days, so fractions work: 0.5 is twelve hours ago.
    static TDateTime DaysAgo(double days) { return ProgramNow() - days; }

    void Orphans(const QByteArray& folder);
    void NewFiles(const QByteArray& folder, bool posting);
    void Coding(const QByteArray& folder);
    void CodeFile(const QByteArray& plain);
    void FileCoding(const QByteArray& masks);
    void TransferFiles(const QByteArray& folder);
    void TempFiles(double days, bool log);
    void LogFiles();
    void CaptureFiles();
    void OrphanedAttachments();
    bool ReferencedAttachments();
    QByteArrayList OutsideMessageFolders() const;
    void AutoSave();
    void AutoSaveRule(const TAutoSaveRule& rule);
    // The order matters: dead entries go first, then new files get their entries, and Coding,
    // which walks the index, can encipher those new files in the same pass.
    void FolderSet(const QByteArray& folder, bool posting, bool coding)
    {
        Orphans(folder);
        NewFiles(folder, posting);
        if (coding)
            Coding(folder);
    }

    THousekeepingThread& t_;
    // A copy that stays fixed for the whole pass; settings changed meanwhile apply to the next
    // one.
    const THousekeepingSettings settings_;
    // The attachment names (lower case) the messages refer to, once looked for in this pass.
    bool referencedDone_ = false;
    // Kept apart from referencedDone_: a scan that was begun but not completed leaves this false,
    // so later callers in the pass neither repeat it nor rely on half a set.
    bool referencedOk_ = false;
    // File names without their folders. Lookups must use AsciiLowerText too, or a referenced file
    // would look unreferenced.
    std::set<QByteArray> referenced_;
};

// Shortens a folder for status and log texts. The root's last slash is kept: with the root "/m/",
// "/m/InBox/" becomes "/InBox" and the root itself "/".
QByteArray THousekeepingPass::Shown(const QByteArray& folder)
{
    QByteArray shown = folder;
    if (!UserRootPath.isEmpty() && shown.startsWith(UserRootPath))
        shown = shown.mid(UserRootPath.size() - 1);
    if (shown.size() > 1 && shown.endsWith('/'))
        shown.chop(1);
    return shown;
}

bool THousekeepingPass::Run(int level)
{
    // Saving comes before the level is looked at, so every pass does it, and changes made so far
    // are stored before the longer work begins.
    SharedMsgList.SaveFolder(QByteArray());
    SaveRoutedUidList();
    LastHousekeepingRun = ProgramNow();
    if (level < 1)
        return t_.MayGoOn();

    // The flags are posting and coding. Posting is set for the folders of outgoing mail, where a
    // newly found message may still have to be routed.
    FolderSet(ExternalFolder, true, true);
    FolderSet(InBoxFolder, false, true);
    FolderSet(OutBoxFolder, true, true);
    FolderSet(TransitFolder, false, true);
    FolderSet(FaxFilesFolder, false, false);
    // At this level the trash is only enciphered. Level 2 checks its index and leaves coding off
    // there, as it is done by then.
    Coding(TrashFolder);
    FileCoding(QByteArrayLiteral("Userlist.*.txt,userlist.txt"));
    TransferFiles(InBoxFolder);
    TransferFiles(OutBoxFolder);
    if (level < 2 || !t_.MayGoOn())
        return t_.MayGoOn();

    FolderSet(SavedOutboxFolder, true, true);
    FolderSet(SavedInboxFolder, false, true);
    FolderSet(BullFolder, false, false);
    FolderSet(TrashFolder, false, false);
    if (settings_.CheckAttachments)
        OrphanedAttachments();
    TempFiles(1, true);
    // The Files folder is in this list. TransferFiles then uses the set of referenced names that
    // OrphanedAttachments collected, or has it collected now if that check is switched off.
    for (const QByteArray& folder : {SavedInboxFolder, OutBoxFolder, SavedOutboxFolder, BullFolder, SavedBullFolder,
                                     FilesFolder(), ExternalFolder})
        TransferFiles(folder);
    TempFiles(3, false);
    if (settings_.LogDays > 0)
        LogFiles();
    if (settings_.CaptureDays > 0)
        CaptureFiles();
    if (level >= 3)
        AutoSave();
    return t_.MayGoOn();
}

// Removes index entries whose file is missing or empty. The lines are fetched once into a local
// list, so removing entries does not disturb the loop.
void THousekeepingPass::Orphans(const QByteArray& folder)
{
    if (!t_.MayGoOn() || !Exists(folder))
        return;
    const QByteArray text = "Checking orphans in " + Shown(folder) + ' ';
    t_.Status(text + "0/0");
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(folder, lines);
    int removed = 0;
    for (int i = 0; i < lines.size() && t_.MayGoOn(); ++i) {
        t_.Status(text + QByteArray::number(removed) + '/' + QByteArray::number(i + 1));
        // The file name stands before the "=". A line without one gives an empty name and is
        // skipped, which keeps the bare folder path from being taken for a message.
        const QByteArray name = TrimBlanks(lines.at(i).left(qMax(0, int(lines.at(i).indexOf('=')))));
        if (name.isEmpty())
            continue;
        const QByteArray path = folder + name;
        if (StoredSize(path) > 0)
            continue;
        SharedMsgList.RemoveEntry(path, false);
        ++removed;
        t_.Log("Orphan index entry deleted: " + path);
        t_.Throttle();
    }
    TaskDone();
}

// Gives files that have no index entry one, and in posting folders passes unsent messages on for
// routing. The status shows files indexed and files examined.
void THousekeepingPass::NewFiles(const QByteArray& folder, bool posting)
{
    if (!t_.MayGoOn() || !Exists(folder))
        return;
    const QByteArray text = "Checking for new files in " + Shown(folder) + ' ';
    t_.Status(text + "0/0");
    QByteArrayList names;
    ListFiles(folder + "*.*", names);
    int indexed = 0;
    for (int i = 0; i < names.size() && t_.MayGoOn(); ++i) {
        t_.Status(text + QByteArray::number(indexed) + '/' + QByteArray::number(i + 1));
        const QByteArray path = folder + names.at(i);
        // IsIndexableFile also keeps the list files, transfer files and other strays out.
        if (GetStoredFileSize(path) <= 0 || !IsIndexableFile(path) || !SharedMsgList.GetEntryLine(path).isEmpty())
            continue;
        // One damaged file must not end the pass: a failed load or an exception is logged, the
        // file's entry is removed and the loop goes on.
        try {
            auto message = TMail::CreateFromFile(path);
            if (message->LoadFailed) {
                t_.Log("New file index failed: " + path);
                SharedMsgList.RemoveEntry(path, true);
                continue;
            }
            // Has to come before the posting check, which reads status and type back from the
            // index.
            UpdateMsgListEntry(*message);
            if (posting) {
                const QByteArray status = SharedMsgList.GetField(MsgListStatus, path);
                const QByteArray type = SharedMsgList.GetField(MsgListType, path);
                bool done = false;
                // One of these words anywhere in the status, in any case, means that the message
                // has already gone out and must not be posted again.
                for (const char* word : {"Sent", "Delivered", "Posted", "Confirmed"})
                    done = done || HousekeepingContainsNoCase(status, word);
                if (!done && (HousekeepingContainsNoCase(type, "Thru") || HousekeepingContainsNoCase(type, "OutMail")) &&
                    !StoreSeams().RouteMessage(*message, QByteArrayLiteral("housekeeper"), QByteArrayLiteral("Post")))
                    StoreSeams().RouteMessage(*message, QByteArrayLiteral("user"), QByteArrayLiteral("Post"));
            }
        } catch (const std::exception&) {
            t_.Log("New file index failed: " + path);
            SharedMsgList.RemoveEntry(path, true);
            continue;
        }
        ++indexed;
        t_.Log("New file indexed: " + path);
        // Announced after routing, so the entry already shows what posting made of the message.
        NotifyFileChanged(path);
        t_.Throttle();
        t_.Pause(t_.NewFilePauseMs);
    }
    TaskDone();
}

// Leaves a message only in its enciphered form. If the twin is as new as the plain file or newer,
// the plain one is a leftover and is deleted; otherwise its content is read and written back
// enciphered. Names without an enciphered form are left alone.
void THousekeepingPass::CodeFile(const QByteArray& plain)
{
    if (!PlainFileExists(plain) || !HasEncryptedFileNameForm(plain))
        return;
    const QByteArray twin = ToEncryptedFileName(plain);
    if (PlainFileExists(twin) && GetStoredFileDate(plain, false) <= GetStoredFileDate(twin, false)) {
        DeleteStoredFile(plain, false);
        return;
    }
    QByteArray bytes;
    // The read resolves to the newer plain file (the older twin goes); the write enciphers it.
    if (ReadFileToBytes(plain, bytes) && !WriteStringToFile(plain, bytes, true))
        WriteDebugLog(2, "Housekeeping could not encipher " + plain);
}

// Goes by the index and not by the directory, so files without an entry are not touched. Does
// nothing unless enciphering is switched on.
void THousekeepingPass::Coding(const QByteArray& folder)
{
    if (!EncryptFiles.load() || !t_.MayGoOn() || !Exists(folder))
        return;
    const QByteArray text = "Checking message coding in " + Shown(folder) + ' ';
    t_.Status(text + "0/0");
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(folder, lines);
    for (int i = 0; i < lines.size() && t_.MayGoOn(); ++i) {
        t_.Status(text + QByteArray::number(i + 1) + '/' + QByteArray::number(lines.size()));
        const QByteArray name = TrimBlanks(lines.at(i).left(qMax(0, int(lines.at(i).indexOf('=')))));
        if (!name.isEmpty())
            CodeFile(folder + name);
    }
    TaskDone();
}

// The same for files that are not in the message index, found by masks relative to the user root
// and separated by ";" or ",".
void THousekeepingPass::FileCoding(const QByteArray& masks)
{
    if (!EncryptFiles.load() || !t_.MayGoOn() || UserRootPath.isEmpty())
        return;
    t_.Status(QByteArrayLiteral("Checking file coding"));
    QByteArray rest = masks;
    while (!rest.isEmpty() && t_.MayGoOn()) {
        // Takes the first mask off the rest, which is what ends the loop; empty parts, as in
        // "a,,b", are skipped.
        const QByteArray mask = NextToken(rest, QByteArrayLiteral(";,"));
        if (mask.isEmpty())
            continue;
        const QByteArray full = UserRootPath + mask;
        const QByteArray folder = ExtractPathPart(full);
        QByteArrayList names;
        ListFiles(full, names);
        for (const QByteArray& name : names)
            if (t_.MayGoOn())
                CodeFile(folder + name);
    }
    TaskDone();
}

void THousekeepingPass::TransferFiles(const QByteArray& folder)
{
    if (!t_.MayGoOn() || !Exists(folder))
        return;
    t_.Status("Checking binary files in " + Shown(folder));
    const TDateTime limit = DaysAgo(TransferFileDays);
    // A set, so that a name found by more than one pattern is counted and deleted once.
    std::set<QByteArray> found;
    for (const char* pattern : {"*.bin.sav", "*.bin", "*.bin.txt", "*.hbf"}) {
        QByteArrayList names;
        ListFiles(folder + pattern, names);
        for (const QByteArray& name : names)
            if (GetStoredFileDate(folder + name) < limit)
                found.insert(name);
    }
    // Leaving here also spares the pause of TaskDone when there was nothing to do.
    if (found.empty())
        return;
    // Received files lie in the Files folder under the sender's name ("Received.bin" for an unusable
    // one): a file that a message refers to is kept, and nothing goes while that is not known.
    if (!FilesFolder().isEmpty() && TextEquals(folder, FilesFolder())) {
        if (!ReferencedAttachments())
            return;
        // erase returns the next element, so the iterator is advanced by hand only when the name
        // stays in the set.
        for (auto it = found.begin(); it != found.end();)
            it = referenced_.count(AsciiLowerText(*it)) ? found.erase(it) : std::next(it);
        if (found.empty())
            return;
    }
    t_.Status("Deleting " + QByteArray::number(qsizetype(found.size())) + " old binary files from " + Shown(folder));
    for (const QByteArray& name : found) {
        if (!t_.MayGoOn())
            return;
        if (DeleteStoredFile(folder + name))
            t_.Log("Old binary file deleted: " + folder + name);
        t_.Throttle();
    }
    TaskDone();
}

// The age limit is in days. With log off, the count and the single deletions are not reported.
void THousekeepingPass::TempFiles(double days, bool log)
{
    const QByteArray folder = FileTempFolder();
    if (!t_.MayGoOn() || !Exists(folder))
        return;
    t_.Status(log ? "Deleting temp files in " + Shown(folder) : QByteArrayLiteral("Deleting old temp files"));
    const TDateTime limit = DaysAgo(days);
    // Old names are collected before the first deletion, so the number can be shown up front.
    QByteArrayList names, old;
    ListFiles(folder + "*.*", names);
    for (const QByteArray& name : names)
        if (GetStoredFileDate(folder + name) < limit)
            old << name;
    if (old.isEmpty())
        return;
    if (log)
        t_.Status("Deleting " + QByteArray::number(old.size()) + " old temp files from " + Shown(folder));
    for (const QByteArray& name : old) {
        if (!t_.MayGoOn())
            return;
        if (DeleteStoredFile(folder + name) && log)
            t_.Log("Old temp file deleted: " + folder + name);
    }
    TaskDone();
}

// Works in two steps: log files not written since the limit are deleted whole, in subfolders as
// well; then the logs directly in the logs folder lose their old lines at the front.
void THousekeepingPass::LogFiles()
{
    if (!t_.MayGoOn() || !Exists(LogsFolder))
        return;
    t_.Status(QByteArrayLiteral("Trimming Log Files"));
    const TDateTime since = DaysAgo(settings_.LogDays);
    QByteArrayList paths;
    ListFilesRecursive(LogsFolder + "*.log", true, true, 0, 0, paths);
    for (const QByteArray& path : paths) {
        if (!t_.MayGoOn())
            return;
        if (GetStoredFileDate(path) < since) {
            t_.Status("Deleteing Old Log Files: " + ExtractNamePart(path));
            DeleteStoredFile(path);
        }
    }
    QByteArrayList names;
    ListFiles(LogsFolder + "*.log", names);
    for (const QByteArray& name : names) {
        if (!t_.MayGoOn())
            return;
        const QByteArray path = LogsFolder + name;
        t_.Status("Trimming Log Files: " + name);
        QByteArrayList lines;
        if (!ReadFileToStrings(path, &lines))
            continue;
        const int first = FirstRecentLogLine(lines, since);
        // Nothing old at the front, or an empty file: it is not rewritten.
        if (first == 0)
            continue;
        // A log without any of our stamps (another program's) holds lines of unknown age.
        if (first == lines.size() && std::none_of(lines.cbegin(), lines.cend(), [](const QByteArray& line) {
                return line.size() >= 19 && ParseSlashDateTime(line.left(19)) != 0;
            }))
            continue;
        t_.Status("Trimming log files: " + name + " (" + QByteArray::number(first) + " lines)");
        // Written back in the form it was read: plain stays plain, a twin stays enciphered.
        const bool twin = !PlainFileExists(path);
        // Keeps the lines from the first recent one on: with 100 lines and the first recent one at
        // index 80, 20 remain. If all stamps are old the log is left empty.
        WriteStringsToFile(path, lines.mid(first), twin);
    }
    TaskDone();
}

void THousekeepingPass::CaptureFiles()
{
    if (!t_.MayGoOn() || !Exists(CaptureFolder))
        return;
    t_.Status(QByteArrayLiteral("Deleting Old Capture Files"));
    const TDateTime limit = DaysAgo(settings_.CaptureDays);
    int n = 0;
    for (const char* pattern : {"*.txt", "*.log"}) {
        QByteArrayList names;
        ListFiles(CaptureFolder + pattern, names);
        for (const QByteArray& name : names) {
            if (!t_.MayGoOn())
                return;
            // The number shown counts successful deletions only, over both patterns.
            if (GetStoredFileDate(CaptureFolder + name) < limit && DeleteStoredFile(CaptureFolder + name))
                t_.Status("Deleting Old Capture Files (" + QByteArray::number(++n) + ')');
        }
    }
    TaskDone();
}

// Lists the message folders that a walk through the user root would not reach: the configured ones
// and the sources and targets of the AutoSave rules. Leaving one out could make an attachment look
// orphaned although a message there refers to it.
QByteArrayList THousekeepingPass::OutsideMessageFolders() const
{
    QByteArrayList folders;
    // The slash is added before the comparison, so one folder written with and without it is
    // listed once.
    const auto add = [&](QByteArray folder) {
        folder = HousekeepingWithSlash(folder);
        // Never the whole file system: a target such as "/%yyyy%/" names no folder to read.
        if (folder.size() > 1 && !folder.startsWith(UserRootPath) && !folders.contains(folder))
            folders << folder;
    };
    for (const QByteArray& folder : {InBoxFolder, SavedInboxFolder, OutBoxFolder, SavedOutboxFolder, BullFolder,
                                     SavedBullFolder, TrashFolder, TransitFolder, ExternalFolder})
        add(folder);
    for (const QByteArray& text : settings_.Rules) {
        TAutoSaveRule rule;
        if (!ParseAutoSaveRule(text, rule))
            continue;
        add(rule.Folder);
        // A target with date placeholders: the folder above the first of them.
        const qsizetype placeholder = rule.Path.indexOf('%');
        // "/arc/%yyyy%/%mm%/" gives "/arc/"; "/arc/mail%yyyy%/" is first cut to "/arc/mail" and
        // then, by taking the path part, also to "/arc/".
        const QByteArray target = placeholder < 0 ? rule.Path : rule.Path.left(placeholder);
        add(ExtractPathPart(target));
    }
    return folders;
}

// Collects the attachment names used by the stored messages. True means that every indexable
// message found was read; on false nothing may be deleted for lack of a reference. The outcome is
// kept for the pass, because reading all messages is costly.
bool THousekeepingPass::ReferencedAttachments()
{
    if (referencedDone_)
        return referencedOk_;
    const QByteArray files = FilesFolder();
    // Without a user root there is no place to start, and OutsideMessageFolders would find
    // nothing, since every path starts with an empty text.
    if (!t_.MayGoOn() || UserRootPath.isEmpty())
        return false;
    // Set before the scan, so one that fails is final for this pass.
    referencedDone_ = true;
    QByteArrayList folders;
    ListSubfolders(UserRootPath, &folders, true, true, true);
    // Message folders set up outside the user root, and AutoSave targets there, hold messages too.
    for (const QByteArray& outside : OutsideMessageFolders()) {
        if (folders.contains(outside) || !Exists(outside))
            continue;
        folders << outside;
        ListSubfolders(outside, &folders, true, false, true);
    }
    QByteArrayList messages;
    for (const QByteArray& folder : folders) {
        // The test for an empty name is needed: every path starts with an empty text, so one unset
        // folder would exclude all messages.
        const auto under = [&](const QByteArray& top) { return !top.isEmpty() && folder.startsWith(top); };
        if (under(files) || under(FaxFilesFolder) || under(CaptureFolder))
            continue;
        QByteArrayList names;
        ListFiles(folder + "*.*", names);
        for (const QByteArray& name : names)
            messages << folder + name;
    }

    std::set<QByteArray>& referenced = referenced_;
    // All paths are gathered before the first message is read, so the status can show the total.
    for (int i = 0; i < messages.size(); ++i) {
        if (!t_.MayGoOn())
            return false;
        const QByteArray& path = messages.at(i);
        if (!IsIndexableFile(path))
            continue;
        auto message = TMail::CreateFromFile(path, 0, true);
        if (message->LoadFailed) {
            // A message we could not read may refer to any file: judge nothing on a partial view.
            WriteDebugLog(2, "Orphaned attachment check stopped, message not readable: " + path);
            t_.Log("Orphaned attachment check stopped, message not readable: " + path);
            return false;
        }
        for (const TAttachmentRef& ref : GetAttachmentRefs(message->Body)) {
            // Both the path and the shown name of a reference are entered, so a stored file is
            // kept if it matches either.
            referenced.insert(AsciiLowerText(ExtractNamePart(ref.Path)));
            referenced.insert(AsciiLowerText(ExtractNamePart(ref.Name)));
        }
        t_.Status("Checking for orphaned attachments in " + Shown(ExtractPathPart(path)) + ": " +
                  QByteArray::number(qsizetype(referenced.size())) + '/' + QByteArray::number(i + 1) + '/' +
                  QByteArray::number(messages.size()));
    }
    referencedOk_ = true;
    return true;
}

// Moves attachments that no message refers to into the "Trash" folder below Files.
void THousekeepingPass::OrphanedAttachments()
{
    const QByteArray files = FilesFolder();
    if (!t_.MayGoOn() || !Exists(files) || UserRootPath.isEmpty())
        return;
    t_.Status(QByteArrayLiteral("Checking for orphaned attachments"));
    // Only files that were there before the messages are read are judged: one written meanwhile
    // belongs to a message stored after its folder was read.
    QByteArrayList before;
    ListFiles(files + "*.*", before);
    const QSet<QByteArray> judged(before.cbegin(), before.cend());
    // An incomplete scan ends the task before any file is touched.
    if (!ReferencedAttachments())
        return;
    const std::set<QByteArray>& referenced = referenced_;

    t_.Status(QByteArrayLiteral("Checking for orphaned attachments: compiling files list"));
    QByteArrayList names, orphans;
    // Listed again after the long scan, so files that vanished meanwhile are not handled. If
    // "a.pdf" was there before and "b.pdf" arrived during the scan, only "a.pdf" can be judged an
    // orphan.
    ListFiles(files + "*.*", names);
    for (const QByteArray& name : names)
        if (judged.contains(name) && !referenced.count(AsciiLowerText(name)))
            orphans << name;
    const QByteArray trash = files + "Trash/";
    const bool haveTrash = CreateFolderPath(trash);
    for (int i = 0; i < orphans.size(); ++i) {
        if (!t_.MayGoOn())
            return;
        t_.Status("Checking for orphaned attachments: deleting " + QByteArray::number(i + 1) + '/' +
                  QByteArray::number(orphans.size()));
        const QByteArray path = files + orphans.at(i);
        // Without the trash folder nothing is deleted; each orphan is logged and stays where it
        // is.
        if (!haveTrash) {
            t_.Log("Attachment File rename failed: " + path + " to " + trash);
            continue;
        }
        // A different file under the same name in the trash keeps both: the new one gets "(n)".
        // Only a file whose bytes the trash already holds is deleted.
        QByteArray bytes;
        // The content is needed to compare with the trash, so a file that cannot be read stays in
        // place.
        if (!ReadFileToBytes(path, bytes))
            continue;
        const QByteArray target = MakeUniqueFileName(trash + RemoveCopyNumber(orphans.at(i)), bytes);
        if (StoredFileExists(target)) {
            if (!DeleteStoredFile(path))
                t_.Log("Attachment File delete failed: " + path);
        } else if (!RenameStoredFile(path, target, true)) {
            t_.Log("Attachment File rename failed: " + path + " to " + target);
        }
    }
    TaskDone();
}

// Applies the rules in the order of the settings. One that cannot be read is logged and the next
// still runs; a rule for a missing folder is passed over.
void THousekeepingPass::AutoSave()
{
    for (const QByteArray& text : settings_.Rules) {
        if (!t_.MayGoOn())
            return;
        TAutoSaveRule rule;
        if (!ParseAutoSaveRule(text, rule)) {
            WriteDebugLog(2, "AutoSave rule not understood: " + text);
            continue;
        }
        if (Exists(rule.Folder))
            AutoSaveRule(rule);
    }
}

// Deletes, archives or moves the messages in the rule's folder that are old enough and have the
// right status. Age and status come from the index, so the messages are not opened for the test.
void THousekeepingPass::AutoSaveRule(const TAutoSaveRule& rule)
{
    const QByteArray text = "Checking AutoSave in " + Shown(rule.Folder) + " (" + rule.Action + ' ' + rule.Status +
                            " >" + QByteArray::number(rule.Days) + ") ";
    t_.Status(text);
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(rule.Folder, lines);
    // Read once, so all ages in this rule are measured from the same moment.
    const TDateTime now = ProgramNow();
    int acted = 0;
    for (int i = 0; i < lines.size() && t_.MayGoOn(); ++i) {
        QByteArrayList fields;
        if (!ParseMsgListEntry(lines.at(i), fields) || fields.size() <= MsgListDate || fields.at(0).isEmpty())
            continue;
        const QByteArray status = fields.at(MsgListStatus);
        const TDateTime date = ParseDateTimeText(fields.at(MsgListDate));
        // Below 1 the text gave no date (a time alone reads as 1899/12/30) or one before 1900: no age.
        if (date < 1) {
            WriteDebugLog(2, "AutoSave: no date in the list for " + rule.Folder + fields.at(0));
            continue;
        }
        const double age = now - date;
        // The age includes fractions of a day: with 30 days set, 29.9 stays and 30.0 is acted on.
        // An empty rule status fits all messages; otherwise the whole status must match, not just
        // a part of it.
        if (age < rule.Days || (!rule.Status.isEmpty() && !TextEquals(rule.Status, status)))
            continue;
        const QByteArray path = rule.Folder + fields.at(0);
        const QByteArray head = path + ": Age:" + QByteArray::number(age, 'f', 1).rightJustified(4, ' ') +
                                " Status:" + status + ' ' + rule.Action + ": ";
        if (TextEquals(rule.Action, "Delete")) {
            // The call gets its own copy, which is logged afterwards, so the path from the index
            // stays unchanged.
            QByteArray file = path;
            if (DeleteMessageFile(file, true, true)) {
                ++acted;
                t_.Log(head + file);
            }
        } else if (TextEquals(rule.Action, "Save")) {
            QByteArray file = path;
            if (ArchiveMessageFile(file)) {
                ++acted;
                t_.Log(head + file);
            }
        } else if (TextEquals(rule.Action, "Move") && !rule.Path.isEmpty()) {
            QByteArray folder, extension;
            // Uses the message's date, not today's, so a late pass still sorts mail into the
            // period it belongs to.
            AutoSaveTarget(rule.Path, date, folder, extension);
            QByteArray target = folder + fields.at(0);
            if (!extension.isEmpty()) {
                const int dot = int(target.lastIndexOf('.'));
                // The dot must lie behind the first character of the file name. For "/m/a.b/" and
                // "note" the last dot belongs to the folder, so ".sav" is appended and gives
                // "/m/a.b/note.sav"; "note.msg" becomes "note.sav".
                target = (dot > int(folder.size()) ? target.left(dot) : target) + extension;
            }
            // The folder is made first; if that or the move fails, the message is neither counted
            // nor logged.
            if (CreateFolderPath(folder) && MoveMessageFile(path, target, false)) {
                ++acted;
                t_.Log(head + path + " to " + target);
            }
        }
        t_.Status(text + QByteArray::number(acted) + '/' + QByteArray::number(i + 1) + '/' +
                  QByteArray::number(lines.size()));
        t_.Throttle();
    }
    TaskDone();
}

// --- The thread -----------------------------------------------------------------------------------

THousekeepingThread::THousekeepingThread() = default;

// After the limited wait and its log entry this still waits without limit, because destroying a
// QThread that is running ends the program.
THousekeepingThread::~THousekeepingThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping HousekeeperThread"));
    wait();
}

void THousekeepingThread::SetSettings(const THousekeepingSettings& settings)
{
    QMutexLocker locker(&lock_);
    settings_ = settings;
}

THousekeepingSettings THousekeepingThread::Settings() const
{
    QMutexLocker locker(&lock_);
    return settings_;
}

// The exchange lets exactly one caller start the thread, even if several arrive together.
void THousekeepingThread::Resume()
{
    if (!started_.exchange(true))
        start();
}

// Asks for a pass, with the level limited to 0 to 3 (7 becomes 3). False when a pass is waiting or
// running, or when the thread has ended. The event stays set until the pass is over and so also
// serves as the busy mark.
bool THousekeepingThread::StartRun(int level)
{
    if (run_.IsSet() || done_.load())
        return false;
    // An abort meant for an earlier pass must not end this one.
    abort_ = false;
    level_ = qBound(0, level, 3);
    // Set after the abort flag and the level, because the worker may wake at once and read both.
    run_.SetEvent();
    Resume();
    return true;
}

// Blocks the caller until the pass has ended or the time is up; true when none is left. The abort
// flag stays set until the next StartRun clears it.
bool THousekeepingThread::AbortRun()
{
    abort_ = true;
    Resume();
    for (int waited = 0; waited < HousekeepingStopWaitMs && run_.IsSet() && !done_.load(); waited += HousekeepingStepMs)
        QThread::msleep(HousekeepingStepMs);
    return !run_.IsSet();
}

// Ends the thread for good; false when it is still busy after the time limit.
bool THousekeepingThread::StopAndWait()
{
    stop_ = true;
    // If the thread was never started, marking it as started keeps Resume from doing so later, and
    // done_ makes StartRun refuse.
    if (!started_.exchange(true)) {
        done_ = true;
        return true;
    }
    // Wakes a worker that is waiting for work; it looks at stop_ before it begins a pass.
    run_.SetEvent();
    for (int waited = 0; waited < HousekeepingStopWaitMs && !done_.load(); waited += HousekeepingStepMs)
        QThread::msleep(HousekeepingStepMs);
    return done_.load();
}

QByteArray THousekeepingThread::LastStatus() const
{
    QMutexLocker locker(&lock_);
    return status_;
}

void THousekeepingThread::Status(const QByteArray& text)
{
    {
        QMutexLocker locker(&lock_);
        status_ = text;
    }
    // Called with the lock released: a handler that asks for LastStatus would otherwise wait for a
    // lock its own thread holds. During a pass it runs on the worker thread.
    if (ShowStatus)
        ShowStatus(text);
}

// An abort ends the current pass only; a stop or an interruption request also ends the thread.
bool THousekeepingThread::MayGoOn() const
{
    return !stop_.load() && !abort_.load() && !isInterruptionRequested();
}

// Sleeps in short steps so that a stop is noticed soon: 250 ms is 100, 100 and 50. With 0 it
// returns at once.
void THousekeepingThread::Pause(int ms) const
{
    for (int waited = 0; waited < ms && MayGoOn(); waited += HousekeepingStepMs)
        QThread::msleep(qMin(HousekeepingStepMs, ms - waited));
}

void THousekeepingThread::Throttle() const
{
    // Lets the index window keep up; a stop or abort ends the wait.
    while (ChangedFilesQueue.Count() > ThrottleQueueLimit && MayGoOn())
        QThread::msleep(HousekeepingStepMs);
}

void THousekeepingThread::Log(const QByteArray& text)
{
    QMutexLocker locker(&lock_);
    // Without a log file the text is dropped, not queued.
    if (logFile_.isEmpty())
        return;
    // Stamped when queued, so a line written late still shows when it happened.
    logQueue_ << LogTimeStamp(false, true, 0) + text;
    // A line that could not be written waits for the next one.
    AppendStringsToFile(logFile_, logQueue_, true);
}

// An exception that gets this far ends the loop and with it the thread; StartRun refuses from then
// on.
void THousekeepingThread::run()
{
    try {
        while (!stop_.load() && !isInterruptionRequested()) {
            run_.WaitFor(-1);
            // The event also serves to stop the thread, so waking up does not yet mean that there
            // is a pass to run.
            if (stop_.load() || isInterruptionRequested())
                break;
            const THousekeepingSettings settings = Settings();
            {
                QMutexLocker locker(&lock_);
                // A bare file name goes into the logs folder; one with a slash or backslash is
                // resolved without it. Set under the lock because Log reads it there.
                logFile_ = settings.LogFile.isEmpty()
                               ? QByteArray()
                               : MakeAbsolutePath(settings.LogFile, settings.LogFile.contains('/') ||
                                                                            settings.LogFile.contains('\\')
                                                                        ? QByteArray()
                                                                        : LogsFolder);
            }
            const int level = level_.load();
            THousekeepingPass pass(*this, settings);
            const bool finished = pass.Run(level);
            Status(!finished                ? QByteArrayLiteral("Housekeeping Aborted")
                   : level >= 2            ? QByteArrayLiteral("Housekeeping finished")
                   : level == 1            ? QByteArrayLiteral("Dusting finished")
                                           : QByteArrayLiteral("Index saved"));
            // Reset only after the closing status, so StartRun cannot accept a new pass before
            // this one has reported its end.
            run_.ResetEvent();
        }
    } catch (const std::exception& e) {
        WriteDebugLog(1, QByteArray("HousekeeperThread exception: ") + e.what());
        Status(QByteArrayLiteral("Housekeeper error, see log"));
    } catch (...) {
        WriteDebugLog(1, QByteArrayLiteral("HousekeeperThread exception: unknown"));
        Status(QByteArrayLiteral("Housekeeper error, see log"));
    }
    // Reached after exceptions too, so AbortRun and StopAndWait need not wait out their full time
    // for a thread that has ended.
    done_ = true;
}
