/*
 * Rebuilds a folder's message list from the message files on disk and hands the result to
 * SharedMsgList. RebuildMsgList first lists the acceptable files with columns taken from name,
 * size and date, then overlays what each message's header gives, and lastly swaps in the new list
 * and saves it. TMsgListRebuildThread runs that same function on a worker and keeps its result.
 * Folders and seams are process-wide settings behind one mutex, while a separate atomic flag
 * admits one rebuild at a time. Settings must be in place before a job is made, because a job
 * copies the folders when it is created.
 */
#include "MsgListRebuild.h"

#include "Addresses.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Mail.h"
#include "MsgList.h"
#include "TextUtils.h"

#include <exception>

namespace {

QMutex g_settingsLock;
TMsgListRebuildFolders g_folders;
TMsgListRebuildSeams g_seams;
std::atomic<bool> g_rebuildRunning{false};

// An empty prefix matches nothing, so an unset FaxFiles folder does not turn every path into a fax
// path.
bool MsgListRebuildStartsWithNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return !prefix.isEmpty() && text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

bool DefaultIsIndexableFile(const QByteArray& path, const TMsgListRebuildFolders& folders)
{
    const QByteArray name = ExtractNamePart(path);
    const QByteArray base = ExtractFileBaseName(path);
    // The base name test keeps the list file, its backup and its temporary file out of the list
    // they belong to.
    if (TextEquals(base, QByteArrayLiteral("MsgList")) || base.startsWith('~') || GetStoredFileSize(path) <= 0)
        return false;
    const QByteArray extension = AsciiLowerText(ExtractFileExtNoDot(name));
    // Decided before the ".bin" test, so a ".hdr" file below the fax folder counts even when its
    // path holds ".bin".
    if (MsgListRebuildStartsWithNoCase(path, folders.FaxFiles))
        return extension == "hdr";
    // The whole path is searched, so ".bin" in a folder name excludes the files below it too.
    if (PosNoCase(QByteArrayLiteral(".bin"), path) > 0)
        return false;
    return extension == "dnl" || extension == "upl" || extension == "txt" || extension == "msg" ||
           extension == "eml";
}

void DefaultAddressColumns(TMail& message, const QByteArray&, QByteArray& to, QByteArray& from)
{
    QByteArray toList = message.GetHeader(QByteArrayLiteral("To"));
    if (TrimBlanks(toList).isEmpty())
        toList = message.GetHeader(QByteArrayLiteral("X-To"));
    QByteArray fromList = message.GetHeader(QByteArrayLiteral("From"));
    if (TrimBlanks(fromList).isEmpty())
        fromList = message.GetHeader(QByteArrayLiteral("X-From"));
    to = GetDisplayNameOrAddress(GetFirstNonEmptyAddress(toList));
    from = GetDisplayNameOrAddress(GetFirstNonEmptyAddress(fromList));
}

// Column 1 from X-Type: its first word, "," and the trimmed rest ("InMsg" for a rest holding
// "Test"); a type of one word stays as it is.
QByteArray TypeColumn(const QByteArray& type)
{
    // Only the first ";" or "," splits: "InMsg; a,b" gives "InMsg,a,b", and "OutMail;Test 1" gives
    // "OutMail,InMsg".
    qsizetype separator = -1;
    for (qsizetype i = 0; i < type.size() && separator < 0; ++i)
        if (type[i] == ';' || type[i] == ',')
            separator = i;
    if (separator < 0)
        return TrimBlanks(type);
    QByteArray rest = TrimBlanks(type.mid(separator + 1));
    if (PosNoCase(QByteArrayLiteral("Test"), rest) > 0)
        rest = QByteArrayLiteral("InMsg");
    return TrimBlanks(type.left(separator)) + ',' + rest;
}

// Compares whole folder paths without regard to case, so a folder below a refused one is not
// refused by it; that is why FilesTemp is listed beside Files.
bool IsRefused(const QByteArray& folder, const TMsgListRebuildFolders& folders)
{
    for (const QByteArray* refused : {&folders.UserRoot, &folders.Capture, &folders.Import, &folders.CommonImport,
                                      &folders.Files, &folders.FilesTemp, &folders.Temp})
        if (!refused->isEmpty() && TextEquals(folder, *refused))
            return true;
    return false;
}

class RunningGuard
{
public:
    // exchange returns the previous value, so just the caller that found false becomes owner. A
    // guard that lost must leave the flag alone, or its destructor would let a third rebuild in
    // beside the running one.
    RunningGuard() : owner_(!g_rebuildRunning.exchange(true)) {}
    ~RunningGuard()
    {
        if (owner_)
            g_rebuildRunning = false;
    }
    bool Owner() const { return owner_; }

private:
    bool owner_;
};

// Sets the progress every (count / 20 + 1) files.
void StepProgress(TMsgListRebuildProgress& progress, int done, int count)
{
    // With 100 files the step is 100 / 20 + 1 = 6: file 6 sets 10 + 540 / 100 = 15, and the last
    // update, at file 96, sets 96. Below 20 files each one is reported.
    if (count > 0 && done % (count / 20 + 1) == 0)
        progress.Percent = 10 + 90 * done / count;
}

}  // namespace

void SetMsgListRebuildFolders(const TMsgListRebuildFolders& folders)
{
    QMutexLocker locker(&g_settingsLock);
    g_folders = folders;
}

TMsgListRebuildFolders MsgListRebuildFolders()
{
    QMutexLocker locker(&g_settingsLock);
    return g_folders;
}

void SetMsgListRebuildSeams(const TMsgListRebuildSeams& seams)
{
    QMutexLocker locker(&g_settingsLock);
    g_seams = seams;
}

TMsgListRebuildSeams MsgListRebuildSeams()
{
    QMutexLocker locker(&g_settingsLock);
    return g_seams;
}

void TMsgListRebuildProgress::SetStep(const QByteArray& step)
{
    QMutexLocker locker(&lock_);
    step_ = step;
}

QByteArray TMsgListRebuildProgress::Step() const
{
    QMutexLocker locker(&lock_);
    return step_;
}

TMsgListRebuildResult RebuildMsgList(const TMsgListRebuildJob& job, TMsgListRebuildProgress& progress)
{
    const QByteArray& folder = job.Folder;
    // The trailing "/" is required because paths are built below as folder + name. A refused job
    // returns before it touches the running flag.
    if (folder.isEmpty() || !folder.endsWith('/') || IsRefused(folder, job.Folders) || !FolderExists(folder))
        return TMsgListRebuildResult::Refused;
    RunningGuard running;
    if (!running.Owner())
        return TMsgListRebuildResult::Busy;
    // One copy serves the whole run, so seams set meanwhile take effect from the next rebuild.
    const TMsgListRebuildSeams seams = MsgListRebuildSeams();

    // 1. The message files, each with the columns the file itself gives.
    progress.SetStep(QByteArrayLiteral(RebuildStepScanning));
    progress.Percent = 0;
    QByteArrayList names;
    ListFiles(folder + '*', names);
    std::vector<QByteArrayList> entries;
    for (const QByteArray& name : names) {
        const QByteArray path = folder + name;
        const bool indexable =
            seams.IsIndexableFile ? seams.IsIndexableFile(path) : DefaultIsIndexableFile(path, job.Folders);
        if (!indexable)
            continue;
        // The first "=" of an entry line ends the name, so "a=b.txt" would read back as an entry
        // named "a".
        if (!IsStorableMsgListName(name)) {
            WriteDebugLog(1, "Index rebuild skipped a file whose name cannot be listed: " + MakePrintable(path));
            continue;
        }
        // Name plus eight empty columns makes indexes 0 to 8 valid, up to MsgListSize; column 9 is
        // added later when needed.
        QByteArrayList fields{name};
        for (int i = 1; i <= 8; ++i)
            fields.append(QByteArray());
        fields[MsgListSize] = QByteArray::number(GetStoredFileSize(path));
        fields[MsgListDate] = GetFileDateText(path);
        // Stands in as the message id until a non-empty X-MID header replaces it.
        fields[MsgListMid] = RemoveShortExtension(name);
        entries.push_back(fields);
    }

    // 2. The columns from each message's header.
    const int count = int(entries.size());
    if (count > 0) {
        progress.SetStep(QByteArrayLiteral(RebuildStepChecking));
        progress.Percent = 10;
    }
    for (int i = 0; i < count && !progress.Cancel; ++i) {
        // A reference into entries, so columns set before an exception stay, and a file that
        // cannot be loaded is still listed with its size, date and name-based id.
        QByteArrayList& fields = entries[size_t(i)];
        const QByteArray path = folder + fields.at(0);
        try {
            std::unique_ptr<TMail> message = TMail::CreateFromFile(path, 0, true, true);
            if (!message->LoadFailed) {
                auto header = [&](const char* name) { return message->GetHeader(QByteArray(name)); };
                const QByteArray type = header("X-Type");
                // Set before the addresses, since the AddressColumns seam receives this column.
                if (!type.isEmpty())
                    fields[MsgListType] = TypeColumn(type);
                QByteArray to, from;
                if (seams.AddressColumns)
                    seams.AddressColumns(*message, fields.at(MsgListType), to, from);
                else
                    DefaultAddressColumns(*message, fields.at(MsgListType), to, from);
                fields[MsgListTo] = to;
                fields[MsgListFrom] = from;
                if (const QByteArray status = header("X-Status"); !status.isEmpty())
                    fields[MsgListStatus] = status;
                if (const QByteArray via = header("X-Via"); !via.isEmpty()) {
                    // The list has 9 items here, so one append makes index 9 valid.
                    while (fields.size() <= MsgListVia)
                        fields.append(QByteArray());
                    fields[MsgListVia] = via;
                }
                if (const QByteArray mid = header("X-MID"); !mid.isEmpty())
                    fields[MsgListMid] = mid;
                if (const QByteArray size = header("X-Size"); !size.isEmpty())
                    fields[MsgListSize] = size;
                fields[MsgListSubject] = header("Subject");
            } else
                WriteDebugLog(2, "Index rebuild could not read " + path);
        } catch (const std::exception& e) {
            WriteDebugLog(2, "Index rebuild exception (" + path + "): " + QByteArray(e.what()));
        }
        StepProgress(progress, i + 1, count);
    }

    if (progress.Cancel) {
        // The file on disk is untouched; the next use of the folder loads it afresh.
        SharedMsgList.DropFolder(folder);
        return TMsgListRebuildResult::Aborted;
    }

    // 3. The new list takes the cached one's place and is saved like any other.
    progress.SetStep(QByteArrayLiteral(RebuildStepSaving));
    progress.Percent = 100;
    TMsgListRebuildResult result = TMsgListRebuildResult::Done;
    // Reached with no entries as well, in which case an empty list replaces the old one. A failed
    // save does not stop the posting below; SaveFailed is returned after it.
    if (!SharedMsgList.ReplaceFolder(folder, entries)) {
        WriteDebugLog(2, "Index rebuild could not save the list of " + folder);
        result = TMsgListRebuildResult::SaveFailed;
    }

    // 4. The External folder's messages are posted again.
    // Only the External folder itself: a folder whose name differs from it in case is another one.
    if (!job.Folders.External.isEmpty() && folder == job.Folders.External && count > 0) {
        progress.SetStep(QByteArrayLiteral(RebuildStepPosting));
        progress.Percent = 10;
        for (int i = 0; i < count && !progress.Cancel; ++i) {
            const QByteArray path = folder + entries[size_t(i)].at(0);
            // The "user" source is tried only when "build" returned false; without a router seam
            // nothing is posted.
            if (seams.RouteMessageFile && !seams.RouteMessageFile(path, QByteArrayLiteral("build"), QByteArrayLiteral("Post")))
                seams.RouteMessageFile(path, QByteArrayLiteral("user"), QByteArrayLiteral("Post"));
            StepProgress(progress, i + 1, count);
        }
        if (progress.Cancel)
            return TMsgListRebuildResult::Aborted;
    }
    return result;
}

TMsgListRebuildThread::TMsgListRebuildThread(TMsgListRebuildJob job) : job_(std::move(job)) {}

TMsgListRebuildThread::~TMsgListRebuildThread()
{
    // The worker uses job_ and Progress, so it must have ended before these members are destroyed.
    Abort();
    wait();
}

void TMsgListRebuildThread::run()
{
    try {
        result_ = RebuildMsgList(job_, Progress);
    } catch (const std::exception& e) {
        // An exception must not leave run(). After one, result_ keeps its initial value, Aborted.
        WriteDebugLog(1, "MsgListRebuildThread exception: " + QByteArray(e.what()));
    } catch (...) {
        WriteDebugLog(1, QByteArrayLiteral("MsgListRebuildThread exception: unknown"));
    }
}
