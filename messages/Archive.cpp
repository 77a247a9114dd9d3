/*
 * Lists and extracts ZIP archives through libzip, keeping what it writes inside one target folder.
 * The archive's directory is first turned into a listing in which an entry has either a confined
 * relative target or a reason for refusal; display, the search for existing files and the import
 * all work from that listing. The import reads it anew, checks the total size, then takes the
 * entries in archive order: resolve the path on disk, make and check its folder, decide about
 * existing files, extract. One bad entry is counted and passed over, while an unreadable archive
 * or a broken overall limit stops the import before any file is written.
 */
#include "Archive.h"

#include "Codepage.h"
#include "FileCipher.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <sys/stat.h>
#include <zip.h>

#include <cmath>

namespace {

// Both name limits count bytes of the one-byte text, after conversion from the archive's UTF-8.
constexpr qsizetype MaxNameLength = 4096;
constexpr qsizetype MaxPartLength = 255;
// Cancel is polled once for each block, so this also sets how quickly an extraction stops.
constexpr qint64 BlockSize = 64 * 1024;

// Paths are kept here as one-byte text; Qt's file classes need them as QString.
QString Native(const QByteArray& path)
{
    return AnsiToUnicode(path);
}

// An empty folder would become "/", the file system's root, which is why ImportArchive turns away
// an empty target first.
QByteArray WithSlash(const QByteArray& folder)
{
    return folder.endsWith('/') ? folder : folder + '/';
}

QByteArray ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the zip_error_t, so it is copied before zip_error_fini releases it.
    const QByteArray text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Closes the archive when it goes out of scope.
class ZipArchive
{
public:
    // On failure Get() returns null and error holds the reason; on success error is left alone.
    ZipArchive(const QByteArray& path, QByteArray& error)
    {
        int code = 0;
        const QByteArray native = QFile::encodeName(Native(path));
        // No ZIP_CHECKCONS: it refuses whole archives that common writers make (streamed entries
        // whose local header gives the size but no CRC, zip64 local headers); each entry's data is
        // checked as it is read.
        zip_ = zip_open(native.constData(), ZIP_RDONLY, &code);
        if (!zip_)
            error = ZipErrorText(code);
    }
    // zip_discard closes without writing anything back, which suits an archive opened only for
    // reading.
    ~ZipArchive()
    {
        if (zip_)
            zip_discard(zip_);
    }
    // A copy would discard the same handle twice.
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    zip_t* Get() const { return zip_; }

private:
    zip_t* zip_ = nullptr;
};

// Unix writers keep the file mode in the upper 16 bits of the external attributes: 0xA1FF0000
// gives 0xA1FF, octal 120777, a link. For other systems those bits have no such meaning, so the
// system is tested first. Attributes that cannot be read count as no link.
bool IsSymbolicLink(zip_t* zip, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && S_ISLNK(mode_t(attributes >> 16));
}

// Fills the listing in two passes: first the entries with their targets or refusals, then the
// sorted summary of top files and folders. It returns false only when the directory itself is
// unusable; a refused entry stays in the list so that it can be reported. Afterwards an entry's
// Target is empty exactly when its Refusal is not, and the other functions rely on that.
bool ReadListing(zip_t* zip, const QByteArray& archivePath, TArchiveListing& listing, QByteArray& error,
                 const TArchiveLimits& limits)
{
    listing = TArchiveListing();
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    // Tested before the loop, so an oversized directory is not walked at all.
    if (count < 0 || count > limits.MaxEntries) {
        error = "the archive holds " + QByteArray::number(qint64(count)) + " entries, more than " +
                QByteArray::number(limits.MaxEntries);
        return false;
    }
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        const char* rawName = zip_get_name(zip, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
        if (!rawName || zip_stat_index(zip, zip_uint64_t(index), 0, &stat) != 0) {
            error = "entry " + QByteArray::number(qint64(index)) + ": " + zip_strerror(zip);
            return false;
        }
        TArchiveEntry entry;
        // The position in the archive, which ExtractEntry needs to open the entry. It can differ
        // from the position in Entries, because a top folder entry is dropped below.
        entry.Index = index;
        const bool nameFits = TryUnicodeToAnsi(QString::fromUtf8(rawName), entry.Name);
        // Must come before the folder test, so that "docs\" is also seen as a folder.
        entry.Name.replace('\\', '/');
        entry.IsFolder = entry.Name.endsWith('/');
        // An entry without a stated size counts as 0; ExtractEntry then fails it as soon as any
        // data arrives.
        entry.Size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
        // A size beyond the signed range would turn negative in the cast and pass the limit test
        // below, so it is set to the largest value instead.
        if (stat.valid & ZIP_STAT_SIZE && stat.size > zip_uint64_t(std::numeric_limits<qint64>::max()))
            entry.Size = std::numeric_limits<qint64>::max();
        // The first reason found is the one kept. ConfineArchiveName clears the reason when it
        // accepts the name.
        if (IsSymbolicLink(zip, zip_uint64_t(index)))
            entry.Refusal = "symbolic link";
        else if (!nameFits)
            entry.Refusal = "character outside Windows-1252 in the name";  // it would be written as '?'
        else
            entry.Target = ConfineArchiveName(entry.Name, &entry.Refusal);
        // A folder entry for the archive's own top ("./", as tar-style writers store it).
        if (entry.IsFolder && entry.Refusal == "empty name")
            continue;
        if (entry.Refusal.isEmpty() && !entry.IsFolder && entry.Size > limits.MaxEntrySize)
            entry.Refusal = "size " + QByteArray::number(entry.Size) + " above the limit";
        if (!entry.Refusal.isEmpty()) {
            // An entry refused for its size already has a target; clearing it keeps the rule that
            // refused entries have none.
            entry.Target.clear();
            WriteDebugLog(2, "Archive " + archivePath + ": entry \"" + MakePrintable(entry.Name) +
                                 "\" refused: " + entry.Refusal);
        }
        listing.Entries.append(entry);
    }

    // Only the folder directly holding a file is counted: "a/b/c.txt" adds to "a/b", not to "a".
    // "Maps/x" and "maps/y" give one folder, shown as "Maps" with 2 files.
    QMap<QByteArray, int> folderIndex;  // folder (lower case) -> position in Folders
    for (const TArchiveEntry& entry : std::as_const(listing.Entries)) {
        if (entry.IsFolder || entry.Target.isEmpty())
            continue;
        const qsizetype slash = entry.Target.lastIndexOf('/');
        if (slash < 0) {
            listing.TopFiles.append(entry.Target);
            continue;
        }
        const QByteArray folder = entry.Target.left(slash);
        const QByteArray key = AsciiLowerText(folder);
        auto found = folderIndex.constFind(key);
        if (found == folderIndex.constEnd()) {
            folderIndex.insert(key, int(listing.Folders.size()));
            listing.Folders.append({folder, 1});
        } else {
            ++listing.Folders[*found].second;
        }
    }
    const auto lessNoCase = [](const QByteArray& a, const QByteArray& b) { return CompareTextNoCase(a, b) < 0; };
    // Names that differ only in case compare as equal; the stable sort leaves them in archive
    // order.
    std::stable_sort(listing.TopFiles.begin(), listing.TopFiles.end(), lessNoCase);
    std::stable_sort(listing.Folders.begin(), listing.Folders.end(),
                     [&](const auto& a, const auto& b) { return lessNoCase(a.first, b.first); });
    return true;
}

// The names in each folder by lower-case spelling: a folder is listed once, not once for each entry.
class TFolderNames
{
public:
    // The part as spelt in the folder (its first entry that matches without regard to case), else
    // as given; a name given first keeps its spelling for the entries after it.
    QByteArray Spelling(const QByteArray& folder, const QByteArray& part)
    {
        auto found = folders_.find(folder);
        if (found == folders_.end()) {
            QHash<QByteArray, QByteArray> names;
            const QStringList entries = QDir(Native(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                       QDir::NoDotAndDotDot);
            for (const QString& entry : entries) {
                const QByteArray name = UnicodeToAnsi(entry);
                const QByteArray key = AsciiLowerText(name);
                if (!names.contains(key))
                    names.insert(key, name);
            }
            found = folders_.insert(folder, names);
        }
        const QByteArray key = AsciiLowerText(part);
        auto name = found->constFind(key);
        if (name != found->constEnd())
            return *name;
        // Remembered although nothing is on disk yet: after "Maps/a.txt", an entry "MAPS/b.txt"
        // gets "Maps" too, and both land in one folder.
        found->insert(key, part);
        return part;
    }

private:
    QHash<QByteArray, QHash<QByteArray, QByteArray>> folders_;
};

// The entry's path on disk: each part spelt as an existing entry that matches it without regard to
// case (its own spelling when none does), as the archive's home system would find it.
QByteArray ResolveOnDisk(const QByteArray& targetFolder, const QByteArray& relative, TFolderNames& names)
{
    QByteArray path = WithSlash(targetFolder);
    const QByteArrayList parts = relative.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QByteArray part = parts[i];
        // A part that exists exactly as spelt wins over one that differs in case. In a folder that
        // does not exist there is nothing to match, so the rest of the path keeps the archive's
        // spelling.
        const QDir dir(Native(path));
        if (dir.exists() && !dir.exists(Native(part)))
            part = names.Spelling(path, part);
        path += part;
        if (i + 1 < parts.size())
            path += '/';
    }
    return path;
}

// The enciphered twin a stored file may have in place of its plain name; empty when it has none.
QByteArray EncipheredTwin(const QByteArray& path)
{
    if (!HasEncryptedFileNameForm(path) || IsEncryptedFileName(path))
        return {};
    const QByteArray twin = ToEncryptedFileName(path);
    return twin == path ? QByteArray() : twin;
}

// The file (or a folder) is there, in its plain form or as its enciphered twin (which stands for it).
bool StoredTargetExists(const QByteArray& path)
{
    return QFileInfo::exists(Native(path)) || StoredFileExists(path);
}

// The path with links resolved and a closing slash; empty when the folder does not exist.
QByteArray RealFolder(const QByteArray& folder)
{
    const QString real = QFileInfo(Native(folder)).canonicalFilePath();
    return real.isEmpty() ? QByteArray() : WithSlash(UnicodeToAnsi(real));
}

// Creates the folder (below root) and checks that its real path still lies inside the root's.
bool MakeConfinedFolder(const QByteArray& folder, const QByteArray& realRoot, QByteArray& error)
{
    if (!CreateFolderPath(WithSlash(folder))) {
        error = "cannot create the folder";
        return false;
    }
    // The real path can only be taken once the folder exists, so the check follows the creation.
    // Both sides end in a slash: with root "/data/in/", a folder "/data/in2/" does not pass as
    // lying inside.
    const QByteArray real = RealFolder(folder);
    if (real.isEmpty() || !real.startsWith(realRoot)) {
        error = "the folder leads outside the target folder";
        return false;
    }
    return true;
}

// Writes one file through QSaveFile, which replaces the target only on commit, so a failure or
// cancel leaves an existing file as it was. On false, either cancelled is set and error is
// untouched, or error has the reason. bytesDone runs on over all entries and keeps the bytes of an
// entry that fails midway.
bool ExtractEntry(zip_t* zip, const TArchiveEntry& entry, const QByteArray& path, qint64& bytesDone,
                  qint64 totalBytes, TArchiveImportProgress& progress, QByteArray& error, bool& cancelled)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_stat_index(zip, zip_uint64_t(entry.Index), 0, &stat);
    zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(entry.Index), 0);
    if (!file) {
        error = zip_strerror(zip);
        return false;
    }
    QSaveFile out(Native(path));
    bool ok = out.open(QIODevice::WriteOnly);
    if (!ok)
        error = UnicodeToAnsi(out.errorString());
    QByteArray block(BlockSize, Qt::Uninitialized);
    qint64 written = 0;
    while (ok) {
        if (progress.Cancel.load()) {
            cancelled = true;
            ok = false;
            break;
        }
        const zip_int64_t n = zip_fread(file, block.data(), zip_uint64_t(block.size()));
        if (n < 0) {
            error = zip_file_strerror(file);
            ok = false;
        } else if (n == 0) {
            // End of the data; whether it was complete is decided after the loop.
            break;
        } else if (written + n > entry.Size) {
            // The size limits were applied to declared sizes. Stopping before the excess block is
            // written makes them hold for the real data as well.
            error = "more data than the declared " + QByteArray::number(entry.Size) + " bytes";
            ok = false;
        } else if (out.write(block.constData(), n) != n) {
            error = UnicodeToAnsi(out.errorString());
            ok = false;
        } else {
            written += n;
            bytesDone += n;
            // The guard avoids a division by zero when the accepted files are all empty. With 50
            // of 200 bytes done the value is 25.
            if (totalBytes > 0)
                progress.Percent.store(int(std::lround(100.0 * double(bytesDone) / double(totalBytes))));
        }
    }
    zip_fclose(file);
    if (ok && written != entry.Size) {
        error = "short data: " + QByteArray::number(written) + " of " + QByteArray::number(entry.Size) + " bytes";
        ok = false;
    }
    // The time can only be set while the file is open, and commit closes it. The result is not
    // looked at, so a time that cannot be set does not fail the entry.
    if (ok && (stat.valid & ZIP_STAT_MTIME))
        out.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(stat.mtime)), QFileDevice::FileModificationTime);
    if (ok && !out.commit()) {
        error = UnicodeToAnsi(out.errorString());
        ok = false;
    }
    if (!ok)
        out.cancelWriting();
    return ok;
}

} // namespace

// Counts the files that would be extracted; folders and refused entries are left out.
int TArchiveListing::FileCount() const
{
    int count = 0;
    for (const TArchiveEntry& entry : Entries)
        if (!entry.IsFolder && !entry.Target.isEmpty())
            ++count;
    return count;
}

// Refused folder entries count here too, unlike in FileCount.
int TArchiveListing::RefusedCount() const
{
    int count = 0;
    for (const TArchiveEntry& entry : Entries)
        if (!entry.Refusal.isEmpty())
            ++count;
    return count;
}

bool IsZipArchivePath(const QByteArray& path)
{
    // The size test asks for at least one character before the extension, so ".zip" alone is not
    // accepted.
    return path.size() > 4 && TextEquals(path.right(4), QByteArrayLiteral(".zip")) &&
           QFileInfo(Native(path)).isFile();
}

// Turns an archive name into a relative path with "/" between its parts, or returns empty with the
// reason, which may be null. Empty and "." parts are dropped: "a//./b\c.txt" becomes "a/b/c.txt".
// The result never starts or ends with a slash, so a folder entry "docs/" gives "docs".
QByteArray ConfineArchiveName(const QByteArray& name, QByteArray* reason)
{
    const auto refuse = [&](const char* why) {
        if (reason)
            *reason = why;
        return QByteArray();
    };
    if (name.size() > MaxNameLength)
        return refuse("name too long");
    for (char c : name)
        if (uchar(c) < 0x20 || uchar(c) == 0x7F)
            return refuse("control character in the name");
    QByteArray path = name;
    path.replace('\\', '/');
    if (path.startsWith('/'))
        return refuse("absolute path");
    // A drive letter is refused even without a slash after it, as in "C:x.txt".
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return refuse("absolute path");
    QByteArrayList kept;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // Refused and not resolved, so "a/../b" is turned down although it would stay inside. Only
        // the exact part ".." counts; "a..b" is an ordinary name.
        if (part == "..")
            return refuse("\"..\" in the path");
        if (part.size() > MaxPartLength)
            return refuse("name too long");
        kept.append(part);
    }
    if (kept.isEmpty())
        return refuse("empty name");
    if (reason)
        reason->clear();
    return kept.join('/');
}

bool ListArchive(const QByteArray& archivePath, TArchiveListing& listing, QByteArray& error,
                 const TArchiveLimits& limits)
{
    listing = TArchiveListing();
    ZipArchive zip(archivePath, error);
    if (!zip.Get() || !ReadListing(zip.Get(), archivePath, listing, error, limits)) {
        WriteDebugLog(2, "Archive " + archivePath + " cannot be read: " + error);
        return false;
    }
    return true;
}

// The refused entries are added even when there is no file to import, so the user sees why the
// archive gives nothing.
QByteArrayList ArchiveListingText(const TArchiveListing& listing, const QByteArray& targetFolder)
{
    QByteArrayList lines;
    if (listing.FileCount() == 0) {
        lines.append(QByteArrayLiteral("No files found in archive file"));
    } else {
        lines.append("Target Folder: " + targetFolder);
        lines.append(QByteArray());
        lines.append(QByteArrayLiteral("Files:"));
        for (const QByteArray& file : listing.TopFiles)
            lines.append("  " + file);
        lines.append(QByteArray());
        lines.append(QByteArrayLiteral("Folders:"));
        for (const auto& [folder, count] : listing.Folders)
            lines.append("  " + folder + "  (" + (count == 1 ? QByteArray("1 file") : QByteArray::number(count) + " files") +
                         ")");
    }
    if (listing.RefusedCount() > 0) {
        lines.append(QByteArray());
        lines.append(QByteArrayLiteral("Not imported:"));
        for (const TArchiveEntry& entry : listing.Entries)
            if (!entry.Refusal.isEmpty())
                lines.append("  " + MakePrintable(entry.Name) + "  (" + entry.Refusal + ")");
    }
    return lines;
}

// Returns the targets that need an answer before an import, each spelling once. A file that occurs
// twice in the archive is reported even for an empty folder, since the second entry would meet the
// first one's file. The spelling is the entry's own Target, because ImportArchive looks up
// job.Overwrite by exactly that text.
QByteArrayList ExistingArchiveTargets(const TArchiveListing& listing, const QByteArray& targetFolder)
{
    QByteArrayList existing;
    QSet<QByteArray> asked;
    QSet<QByteArray> earlier;  // targets of the entries before, lower case: they land on one file
    TFolderNames names;
    for (const TArchiveEntry& entry : listing.Entries) {
        if (entry.IsFolder || entry.Target.isEmpty())
            continue;
        const QByteArray key = AsciiLowerText(entry.Target);
        const bool exists = earlier.contains(key) ||
                            StoredTargetExists(ResolveOnDisk(targetFolder, entry.Target, names));
        earlier.insert(key);
        if (exists && !asked.contains(entry.Target)) {
            asked.insert(entry.Target);
            existing.append(entry.Target);
        }
    }
    return existing;
}

// The lock lets one thread show the name while another is importing; FileName returns a copy for
// the same reason.
void TArchiveImportProgress::SetFileName(const QByteArray& name)
{
    QMutexLocker locker(&lock_);
    fileName_ = name;
}

QByteArray TArchiveImportProgress::FileName() const
{
    QMutexLocker locker(&lock_);
    return fileName_;
}

// Opened stays false when the import ends before its first entry, with the cause in Error. After
// that Error keeps only the first entry's failure, later ones go to the log, and the loop carries
// on until its end or a cancel.
TArchiveImportResult ImportArchive(const TArchiveImportJob& job, TArchiveImportProgress& progress)
{
    TArchiveImportResult result;
    const QByteArray logName = "Archive " + job.ArchivePath;
    const auto fail = [&](const QByteArray& error) {
        result.Error = error;
        WriteDebugLog(2, logName + " not imported: " + error);
        return result;
    };
    if (job.TargetFolder.isEmpty())
        return fail("no target folder");
    ZipArchive zip(job.ArchivePath, result.Error);
    if (!zip.Get())
        return fail(result.Error);
    TArchiveListing listing;
    QByteArray error;
    if (!ReadListing(zip.Get(), job.ArchivePath, listing, error, job.Limits))
        return fail(error);

    // Checked against declared sizes before the target folder is created, so an archive over the
    // limit leaves nothing on disk.
    qint64 totalBytes = 0;
    for (const TArchiveEntry& entry : listing.Entries)
        if (!entry.IsFolder && !entry.Target.isEmpty())
            totalBytes += entry.Size;
    if (totalBytes > job.Limits.MaxTotalSize)
        return fail("its files hold " + QByteArray::number(totalBytes) + " bytes, more than the limit of " +
                    QByteArray::number(job.Limits.MaxTotalSize));

    const QByteArray root = WithSlash(job.TargetFolder);
    if (!CreateFolderPath(root) || RealFolder(root).isEmpty())
        return fail("cannot create the target folder " + root);
    // Taken once, with links resolved, so a target folder that is itself reached through a link
    // still passes the check in MakeConfinedFolder.
    const QByteArray realRoot = RealFolder(root);
    result.Opened = true;

    qint64 bytesDone = 0;
    TFolderNames names;
    const auto entryFailed = [&](const TArchiveEntry& entry, const QByteArray& why) {
        ++result.Failed;
        if (result.Error.isEmpty())
            result.Error = MakePrintable(entry.Name) + ": " + why;
        WriteDebugLog(2, logName + ": entry \"" + MakePrintable(entry.Name) + "\" not extracted: " + why);
    };
    for (const TArchiveEntry& entry : std::as_const(listing.Entries)) {
        if (progress.Cancel.load()) {
            result.Cancelled = true;
            break;
        }
        // Refused entries are counted as failed here, so Failed covers both refusals and
        // extraction errors.
        if (entry.Target.isEmpty()) {
            entryFailed(entry, entry.Refusal);
            continue;
        }
        // Resolved inside the loop, not beforehand, because earlier entries may have created
        // folders and files that this one has to match.
        const QByteArray path = ResolveOnDisk(root, entry.Target, names);
        if (entry.IsFolder) {
            if (!MakeConfinedFolder(path, realRoot, error))
                entryFailed(entry, error);
            continue;
        }
        progress.SetFileName(entry.Target);
        if (!MakeConfinedFolder(ExtractPathPart(path), realRoot, error)) {
            entryFailed(entry, error);
            continue;
        }
        const QFileInfo info(Native(path));
        // The folder check covers only the parent, and writing through a link would end up
        // wherever it points. isDir follows links, so a link to a folder is reported as a folder.
        // Neither case can be overridden by an overwrite answer.
        if (info.isSymLink() || info.isDir()) {
            entryFailed(entry, info.isDir() ? "a folder of that name exists" : "the target is a link");
            continue;
        }
        // An enciphered twin counts as the existing file. Without an overwrite answer the second
        // of two entries with one target is kept out as well, so the first one's data stays.
        if (StoredTargetExists(path) && !job.OverwriteAll && !job.Overwrite.contains(entry.Target)) {
            ++result.Skipped;
            WriteDebugLog(2, logName + ": existing " + path + " kept");
            continue;
        }
        bool cancelled = false;
        if (ExtractEntry(zip.Get(), entry, path, bytesDone, totalBytes, progress, error, cancelled)) {
            // The file replaced: a twin left behind would win over it, or lose it, when read.
            const QByteArray twin = EncipheredTwin(path);
            // Done only after the new file is committed, so a failed or cancelled extraction
            // leaves the enciphered copy in place.
            if (!twin.isEmpty() && QFileInfo(Native(twin)).isFile())
                QFile::remove(Native(twin));
            ++result.Extracted;
            result.Files.append(path);
        } else if (cancelled) {
            result.Cancelled = true;
            break;
        } else {
            entryFailed(entry, error);
        }
    }
    // Skipped and failed entries do not add their full size to bytesDone, so the percentage may
    // have stopped short; a cancelled run keeps the value it had reached.
    if (!result.Cancelled)
        progress.Percent.store(100);
    WriteDebugLog(1, logName + ": " + QByteArray::number(result.Extracted) + " files extracted to " + root + ", " +
                         QByteArray::number(result.Skipped) + " kept, " + QByteArray::number(result.Failed) +
                         " failed" + (result.Cancelled ? QByteArray(", cancelled") : QByteArray()));
    return result;
}
