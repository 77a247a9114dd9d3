/*
 * Works out where each selected message file goes in a destination folder, tests that folder
 * against the store, and copies the files one by one. The target path is computed in one place for
 * both the duplicate count and the copy, so they agree on names until the copy has to number one.
 * The copy loop shares nothing with its caller but the atomics of the progress object, and returns
 * its totals by value.
 */
#include "MessageExport.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

QByteArray MessageExportWithSlash(const QByteArray& folder)
{
    return folder.endsWith('/') ? folder : folder + '/';
}

bool MessageExportStartsWithNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return !prefix.isEmpty() && text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

// The folder's real path (links and ".." resolved) with "/"; for a missing folder the cleaned
// absolute path.
QByteArray ResolvedFolder(const QByteArray& folder)
{
    const QString path = AnsiToUnicode(folder);
    QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(QDir(path).absolutePath());
    // The closing slash makes a prefix test compare whole folder names: "/data/user2/" does not
    // begin with "/data/user/".
    return MessageExportWithSlash(UnicodeToAnsi(resolved));
}

} // namespace

QByteArray NormalizeExportExtension(const QByteArray& extension)
{
    const QByteArray trimmed = TrimBlanks(extension);
    // "txt" becomes ".txt"; an empty or blank extension becomes ".", which ExportTargetPath then
    // drops.
    return trimmed.startsWith('.') ? trimmed : '.' + trimmed;
}

QByteArray ExportTargetPath(const QByteArray& destination, const QByteArray& source, const QByteArray& extension)
{
    const QByteArray ext = NormalizeExportExtension(extension);
    QByteArray name = ExtractNamePart(source);
    const qsizetype dot = name.lastIndexOf('.');
    // Only the last extension goes: "a.b.msg" gives "a.b". A name whose only dot comes first, such
    // as ".msg", stays whole.
    if (dot > 0)
        name.truncate(dot);
    return MessageExportWithSlash(destination) + name + (ext == "." ? QByteArray() : ext);
}

bool IsExportDuplicate(const QByteArray& source, const QByteArray& target)
{
    return StoredFileExists(target) && GetStoredFileSize(target) == GetStoredFileSize(source) &&
           GetStoredFileDate(target) == GetStoredFileDate(source);
}

int CountExportDuplicates(const QByteArrayList& sources, const QByteArray& destination, const QByteArray& extension)
{
    int count = 0;
    // Copy numbers play no part here: two sources with the same base name are both compared with
    // the same target.
    for (const QByteArray& source : sources)
        if (IsExportDuplicate(source, ExportTargetPath(destination, source, extension)))
            ++count;
    return count;
}

TExportDestination CheckExportDestination(const QByteArray& destination, const QByteArray& userRoot)
{
    const QByteArray folder = TrimBlanks(destination);
    if (folder.isEmpty())
        return TExportDestination::Invalid;
    // Both store tests come before the existence test, so a missing folder typed below the root
    // gives InsideStore, not Invalid. Without a root only existence counts.
    if (!userRoot.isEmpty()) {
        // The root typed without its trailing "/" counts as the root.
        if (PosNoCase(userRoot, MessageExportWithSlash(folder)) > 0)
            return TExportDestination::InsideStore;
        if (MessageExportStartsWithNoCase(ResolvedFolder(folder), ResolvedFolder(userRoot)))
            return TExportDestination::InsideStore;
    }
    return FolderExists(MessageExportWithSlash(folder)) ? TExportDestination::Valid : TExportDestination::Invalid;
}

TMessageExportResult ExportMessages(const TMessageExportJob& job, TMessageExportProgress& progress)
{
    TMessageExportResult result;
    const bool keep = job.Overwrite == TExportOverwrite::Keep;
    // The targets this run wrote, lower case (the folder may not tell case apart): a later
    // message of the same name (from another folder, or with another extension) never replaces
    // one copied before it, but takes a name with a copy number.
    QSet<QByteArray> written;
    for (const QByteArray& source : job.Sources) {
        if (progress.Cancel.load()) {
            result.Cancelled = true;
            break;
        }
        QByteArray target = ExportTargetPath(job.Destination, source, job.Extension);
        if (written.contains(AsciiLowerText(target))) {
            QByteArray content;
            ReadFileToBytes(source, content);
            const QByteArray taken = target;
            // Kept across the passes of the loop, which ends only at a name this run has not
            // written.
            qint64 next = 2;
            do
                target = MakeUniqueFileName(taken, content, &next);
            while (written.contains(AsciiLowerText(target)));
        }
        if (keep && StoredFileExists(target)) {
            ++result.Skipped;
        } else if (CopyStoredFile(source, target, keep)) {
            // Recorded only after a successful copy, so a failed or skipped message does not claim
            // its name.
            written.insert(AsciiLowerText(target));
            ++result.Copied;
            progress.Copied.store(result.Copied);
        } else {
            ++result.Failed;
            WriteDebugLog(2, "Message export: could not copy " + source + " to " + target);
        }
        // Skipped and failed messages count too; a cancelled run stops short of the number of
        // sources.
        progress.Done.fetch_add(1);
    }
    return result;
}
