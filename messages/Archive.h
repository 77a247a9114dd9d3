#pragma once
// Zip archives (libzip): listing what an archive holds and importing its files into a folder.
//
// An archive is outside input. Every entry name is confined to the target folder: "\" is read as
// "/", and a name that is absolute (also "C:..."), holds a ".." component, a control character or a
// character with no Windows-1252 byte, or that names a symbolic link, is refused and logged; a file
// is never written through a link. A folder entry for the archive's top ("./") is left out.
// Sizes are capped before anything is sized by them, and the data read is capped too (an entry
// that yields more than it declared is refused). The archive itself is only read, never changed
// or deleted. Files are written through a temporary file, so a failed entry leaves an existing
// file as it was.
//
// The import is a plain function that takes its inputs as a value, reports progress and can be
// cancelled; the import window runs it on a worker. Any thread; no shared state.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QSet>

#include <atomic>

// Limits on what an archive may make us do.
struct TArchiveLimits {
    qint64 MaxEntries = 100000;
    qint64 MaxEntrySize = qint64(1) << 30;   // bytes of one file
    qint64 MaxTotalSize = qint64(4) << 30;   // bytes of all files together
};

struct TArchiveEntry {
    QByteArray Name;    // stored path, "/" separated, as the archive holds it (Windows-1252)
    QByteArray Target;  // safe relative path below the target folder; empty when refused
    qint64 Size = 0;    // declared uncompressed size
    qint64 Index = 0;   // index inside the archive
    bool IsFolder = false;
    QByteArray Refusal;  // why it is not imported (empty when it is)
};

struct TArchiveListing {
    QList<TArchiveEntry> Entries;
    // Files at the top level (names), and each folder with its number of files; both sorted.
    QByteArrayList TopFiles;
    QList<QPair<QByteArray, int>> Folders;
    int FileCount() const;
    int RefusedCount() const;
};

// Path exists and ends in ".zip" (any case).
bool IsZipArchivePath(const QByteArray& path);

// The relative path an entry name is stored under, "/" separated, with "." and empty parts
// dropped; empty (with the reason) when the name would leave the folder or is unusable.
QByteArray ConfineArchiveName(const QByteArray& name, QByteArray* reason = nullptr);

// Reads the archive's directory. False with an error text (also logged) when it cannot be opened
// or holds more entries than the limit allows.
bool ListArchive(const QByteArray& archivePath, TArchiveListing& listing, QByteArray& error,
                 const TArchiveLimits& limits = TArchiveLimits());

// The memo text of the import window: "Target Folder: " + folder, "", "Files:", each file with
// two blanks, "", "Folders:", each folder "  name  (n files)"; "No files found in archive file"
// when the archive holds no file. Refused entries are named at the end.
QByteArrayList ArchiveListingText(const TArchiveListing& listing, const QByteArray& targetFolder);

// The entries whose target file exists already, or that land on the file of an entry before them
// (the same name, or one that differs only in case); relative target paths, each once.
QByteArrayList ExistingArchiveTargets(const TArchiveListing& listing, const QByteArray& targetFolder);

struct TArchiveImportJob {
    QByteArray ArchivePath;
    QByteArray TargetFolder;  // ends with "/"; created when missing
    // Relative target paths (as in TArchiveEntry::Target) that may replace an existing file; any
    // other existing file is kept and its entry skipped.
    QSet<QByteArray> Overwrite;
    bool OverwriteAll = false;
    TArchiveLimits Limits;
};

class TArchiveImportProgress
{
public:
    std::atomic<bool> Cancel{false};  // checked between entries and between blocks
    std::atomic<int> Percent{0};      // of all bytes, rounded
    void SetFileName(const QByteArray& name);
    QByteArray FileName() const;

private:
    mutable QMutex lock_;
    QByteArray fileName_;
};

struct TArchiveImportResult {
    bool Opened = false;    // the archive could be read at all
    bool Cancelled = false;
    int Extracted = 0;
    int Skipped = 0;        // existing files kept
    int Failed = 0;         // refused or broken entries (each logged)
    QByteArray Error;       // why the archive could not be read, or the first entry failure
    QByteArrayList Files;   // full paths of the files written
    bool Ok() const { return Opened && !Cancelled && Failed == 0; }
};

// Extracts every file entry below the target folder with its folder path.
TArchiveImportResult ImportArchive(const TArchiveImportJob& job, TArchiveImportProgress& progress);
