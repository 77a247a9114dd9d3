#include "ImportThreads.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "FolderList.h"
#include "OutgoingText.h"
#include "TextUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <exception>
#include <mutex>

namespace {

constexpr int ImportThreadsStopWaitMs = 10000;
constexpr int ImportThreadsStepMs = 100;

QByteArray ImportThreadsWithSlash(const QByteArray& folder)
{
    return folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/';
}

bool HasImportExtension(const QByteArray& name)
{
    const QByteArray ext = AsciiLowerText(ExtractFileExtNoDot(name));
    if (ext.isEmpty())
        return false;
    for (const QByteArray& item : QByteArray(ImportFileExtensions).split(','))
        if (item.mid(1) == ext)
            return true;
    return false;
}

// The file's copy in the subfolder under a free name; the name of an equal copy already there is
// given as it is. Empty when the file could not be read.
QByteArray FreeNameIn(const QByteArray& subfolder, const QByteArray& file)
{
    QByteArray bytes;
    if (!ReadFileToBytes(file, bytes))
        return {};
    return MakeUniqueFileName(subfolder + ExtractNamePart(file), bytes);
}

// The processed marker with the file's last-write time.
bool WriteProcessedMarker(const QByteArray& file)
{
    const QByteArray marker = ProcessedMarkerName(file);
    return CopyStoredFile(file, marker, false) && SetStoredFileDate(marker, GetStoredFileDate(file, false));
}

// A file left in place, while it stays as it was then (last-write time and size): one that could
// be neither taken away nor marked is left alone (another program may still drop files into a
// folder the station can only read, and each drop starts a pass); one whose messages could not all
// be stored is tried again from where that try stopped.
struct TLeftInPlace {
    TDateTime Date = 0;
    qint64 Size = -1;
    bool Kept = false;
    TImportResume Resume;
};
std::mutex LeftInPlaceLock;
QHash<QByteArray, TLeftInPlace> LeftInPlace;

void RememberLeftInPlace(const QByteArray& file, const TLeftInPlace& record)
{
    std::lock_guard<std::mutex> guard(LeftInPlaceLock);
    LeftInPlace.insert(file, record);
}

// The record of the file when it is still as it was left (none otherwise); a partly stored file's
// record is handed over once, to the try that goes on with it.
TLeftInPlace LeftInPlaceAsItWas(const QByteArray& file, TDateTime date, qint64 size)
{
    std::lock_guard<std::mutex> guard(LeftInPlaceLock);
    const auto found = LeftInPlace.find(file);
    if (found == LeftInPlace.end())
        return {};
    const TLeftInPlace record = *found;
    const bool same = record.Date == date && record.Size == size;
    if (!same || !record.Kept)
        LeftInPlace.erase(found);
    return same ? record : TLeftInPlace{};
}

TImportOutcome MarkOrKeep(const QByteArray& file)
{
    if (WriteProcessedMarker(file))
        return TImportOutcome::Marked;
    WriteDebugLog(1, "Import file could not be taken away or marked, left in place: " + MakePrintable(file));
    RememberLeftInPlace(file, TLeftInPlace{GetStoredFileDate(file, false), GetStoredFileSize(file), true, {}});
    return TImportOutcome::Kept;
}

// Moves a refused file into "Faulty/" (made when missing); an equal copy there lets it go.
TImportOutcome MoveAside(const QByteArray& file)
{
    const QByteArray faulty = ExtractPathPart(file) + ImportFaultyFolderName;
    if (CreateFolderPath(faulty)) {
        const QFileInfo info(AnsiToUnicode(file));
        QByteArray target;
        if (info.isSymLink()) {
            // Never read through a link: it moves as it is.
            target = faulty + ExtractNamePart(file);
            for (int n = 1; QFileInfo(AnsiToUnicode(target)).exists() || QFileInfo(AnsiToUnicode(target)).isSymLink();
                 ++n)
                target = faulty + ExtractFileBaseName(file) + '(' + QByteArray::number(n) + ')' +
                         (ExtractFileExtNoDot(file).isEmpty() ? QByteArray() : '.' + ExtractFileExtNoDot(file));
        } else {
            target = FreeNameIn(faulty, file);
        }
        if (!target.isEmpty()) {
            if (!info.isSymLink() && StoredFileExists(target, false) && DeleteStoredFile(file, false))
                return TImportOutcome::Faulty;
            if (RenameStoredFile(file, target, true))
                return TImportOutcome::Faulty;
        }
    }
    WriteDebugLog(1, "Import file could not be moved to " + MakePrintable(faulty) + ": " + MakePrintable(file));
    return QFileInfo(AnsiToUnicode(file)).isSymLink() ? TImportOutcome::Kept : MarkOrKeep(file);
}

// A file whose name has characters outside the system's text cannot be read under that name: it
// moves to "Faulty/" as it is (a link too), under a free name.
void SetAsideUnreadableName(const QByteArray& folder, const QString& entry)
{
    const QByteArray printable = MakePrintable(folder + UnicodeToAnsi(entry));
    const QByteArray faulty = folder + ImportFaultyFolderName;
    if (CreateFolderPath(faulty)) {
        const QFileInfo info(entry);
        const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
        QString target = AnsiToUnicode(faulty) + entry;
        for (int n = 1; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
            target = AnsiToUnicode(faulty) + info.completeBaseName() + u'(' + QString::number(n) + u')' + suffix;
        if (QFile::rename(AnsiToUnicode(folder) + entry, target)) {
            WriteDebugLog(1, "Import file cannot be read under its name, moved to " + QByteArray(ImportFaultyFolderName) +
                                 ": " + printable);
            return;
        }
    }
    WriteDebugLog(1, "Import file cannot be read under its name and could not be moved to " + MakePrintable(faulty) +
                         ": " + printable);
}

}  // namespace

QByteArrayList TImportFolders::Scanned() const
{
    QByteArrayList folders;
    const auto add = [&](const QByteArray& folder) {
        if (folder.isEmpty())
            return;
        for (const QByteArray& known : folders)
            if (TextEquals(known, ImportThreadsWithSlash(folder)))
                return;
        folders << ImportThreadsWithSlash(folder);
    };
    add(Import);
    add(CommonImport);
    add(PredictWindImport);
    return folders;
}

QByteArrayList TImportFolders::Watched() const
{
    QByteArrayList folders;
    if (!Import.isEmpty())
        folders << ImportThreadsWithSlash(Import);
    if (!PredictWindImport.isEmpty() && !TextEquals(ImportThreadsWithSlash(PredictWindImport), ImportThreadsWithSlash(Import)))
        folders << ImportThreadsWithSlash(PredictWindImport);
    return folders;
}

QByteArray ProcessedMarkerName(const QByteArray& file)
{
    const QByteArray ext = ExtractFileExtNoDot(file);
    if (ext.isEmpty())
        return file + ".processed";
    return file.left(file.size() - ext.size() - 1) + ".processed." + ext;
}

TImportOutcome ImportDroppedFile(const QByteArray& file, int emptyWaitMs, int quietMs)
{
    const QByteArray folder = ExtractPathPart(file);
    const QByteArray name = ExtractNamePart(file);
    if (PosNoCase(QByteArrayLiteral("MsgList"), file) > 0 || !HasImportExtension(name) ||
        PosNoCase(QByteArrayLiteral(".processed."), name) > 0)
        return TImportOutcome::Skipped;
    const QFileInfo info(AnsiToUnicode(file));
    if (info.isSymLink()) {
        WriteDebugLog(1, "Import file is a link, not read: " + MakePrintable(file));
        return MoveAside(file);
    }
    if (!info.isFile())
        return TImportOutcome::Skipped;
    // The writer may have paused between two pieces; a time far ahead is no writer's.
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTimeUtc());
    if (quietMs > 0 && age > -quietMs && age < quietMs)
        return TImportOutcome::Writing;
    // The writer may still be at work.
    for (int waited = 0; GetStoredFileSize(file) == 0 && waited < emptyWaitMs; waited += ImportThreadsStepMs)
        QThread::msleep(ImportThreadsStepMs);
    if (GetStoredFileSize(file) == 0)
        return TImportOutcome::Skipped;
    const QByteArray marker = ProcessedMarkerName(file);
    if (StoredFileExists(marker, false) && GetStoredFileDate(marker, false) == GetStoredFileDate(file, false))
        return TImportOutcome::Skipped;

    const qint64 size = GetStoredFileSize(file);
    const TDateTime date = GetStoredFileDate(file, false);
    const TLeftInPlace earlier = LeftInPlaceAsItWas(file, date, size);
    if (earlier.Kept)
        return TImportOutcome::Skipped;
    TImportResume resume = earlier.Resume;
    bool storeFailed = false;
    const bool imported = ImportMessageFile(file, folder, &storeFailed, &resume);
    if (storeFailed) {
        RememberLeftInPlace(file, TLeftInPlace{date, size, false, resume});
        WriteDebugLog(1, "Import: messages could not be stored, file left in place: " + MakePrintable(file));
        return TImportOutcome::NotStored;
    }
    // Written to or replaced while it was read: what came since was not imported.
    if (StoredFileExists(file, false) &&
        (GetStoredFileSize(file) != size || GetStoredFileDate(file, false) != date)) {
        WriteDebugLog(1, "Import file changed while it was imported, moved to " + QByteArray(ImportFaultyFolderName) +
                             ": " + MakePrintable(file));
        return MoveAside(file);
    }
    if (!imported) {
        WriteDebugLog(1, "Import failed, file moved to " + QByteArray(ImportFaultyFolderName) + ": " + MakePrintable(file));
        return MoveAside(file);
    }
    const QByteArray processed = folder + ImportProcessedFolderName;
    if (FolderExists(processed)) {
        const QByteArray target = FreeNameIn(processed, file);
        if (target.isEmpty() || (!StoredFileExists(target, false) && !CopyStoredFile(file, target, true))) {
            WriteDebugLog(1, "Imported file could not be copied to " + MakePrintable(processed) + ": " + MakePrintable(file));
            return MarkOrKeep(file);
        }
    }
    if (DeleteStoredFile(file, false)) {
        DeleteStoredFile(marker, false);
        return TImportOutcome::Imported;
    }
    WriteDebugLog(1, "Imported file could not be deleted: " + MakePrintable(file));
    return MarkOrKeep(file);
}

int RunImportPass(const TImportFolders& folders, const std::function<bool()>& mayGoOn, int emptyWaitMs, int quietMs,
                  bool* writing)
{
    if (writing)
        *writing = false;
    int imported = 0;
    for (const QByteArray& folder : folders.Scanned()) {
        const QDir dir(AnsiToUnicode(folder));
        const QStringList names = dir.entryList(QDir::Files | QDir::System, QDir::Name | QDir::IgnoreCase);
        for (const QString& entry : names) {
            if (mayGoOn && !mayGoOn())
                return imported;
            const QByteArray name = UnicodeToAnsi(entry);
            if (IsWriteTempFileName(name))
                continue;
            QByteArray exact;
            if (!TryUnicodeToAnsi(entry, exact)) {
                if (HasImportExtension(name))
                    SetAsideUnreadableName(folder, entry);
                continue;
            }
            const TImportOutcome outcome = ImportDroppedFile(folder + name, emptyWaitMs, quietMs);
            if (outcome == TImportOutcome::Imported)
                ++imported;
            else if (outcome == TImportOutcome::Writing && writing)
                *writing = true;
        }
    }
    return imported;
}

// --- The thread -----------------------------------------------------------------------------------

TImportThread::TImportThread() = default;

TImportThread::~TImportThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping ImportThread"));
    wait();
}

void TImportThread::Resume()
{
    if (!started_.exchange(true))
        start();
}

bool TImportThread::StopAndWait()
{
    stop_ = true;
    requestInterruption();
    if (!started_.exchange(true)) {
        done_ = true;
        return true;
    }
    wake_.SetEvent();
    for (int waited = 0; waited < ImportThreadsStopWaitMs && !done_.load(); waited += ImportThreadsStepMs)
        QThread::msleep(ImportThreadsStepMs);
    return done_.load();
}

void TImportThread::run()
{
    try {
        TFolderWatch watch(TFolderWatch::TKind::FileNames);
        const auto mayGoOn = [this] { return !stop_.load() && !isInterruptionRequested(); };
        while (mayGoOn()) {
            // Watches first: a file dropped during the pass wakes the next wait.
            bool all = watch.Open();
            for (const QByteArray& folder : Folders.Watched())
                all = watch.Add(folder) && all;
            if (!all)
                watch.Close();
            bool writing = false;
            RunImportPass(Folders, mayGoOn, EmptyWaitMs, QuietMs, &writing);
            ++passes_;
            watch.Wait(wake_, stop_, writing ? QuietMs : -1);
        }
    } catch (const std::exception& e) {
        WriteDebugLog(1, QByteArray("ImportThread exception: ") + e.what());
        fault_ = true;
    } catch (...) {
        WriteDebugLog(1, QByteArrayLiteral("ImportThread exception: unknown"));
        fault_ = true;
    }
    done_ = true;
}
