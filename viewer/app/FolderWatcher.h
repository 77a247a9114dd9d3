#pragma once
// TNewFolderThread: keeps the list of every file in the folders where the station stores received
// fax pictures and downloaded files, ordered by file date, and reports the files that appear while
// the viewer runs. It sleeps in the system's wait (inotify on each folder, and a wake event) and
// rescans all folders after every file created, deleted or renamed there. A file created in place
// is reported only once its writer has closed it and left it alone for a moment (some writers
// close an empty file and open it again to write), so a picture is never opened half written.
//
// Threads: Watch, ScanPending, Stop and the list readers are called by the window (main thread);
// the scan runs on the thread. The lists are TThreadStringLists; a pass that found new files posts
// TViewerMessage::OpenNewFile to the window. Stop before destroying; the destructor stops too.

#include "ThreadStringList.h"
#include "ViewerMessages.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <atomic>

inline constexpr char WatchedExtensions[] = ".tif,.jpg,.gif,.png,.bmp,.grb,.grib,.grb2,.grib2,.txt,.csv";

// One scan of the folders: every file of each folder (folders in order), the name-sorted list and
// the same paths ordered by date stamp, oldest first. Files whose extension is not in the list
// (when a list is set) have the stamp 0 and come first; ties go by name.
struct TFolderScan {
    QByteArrayList ByName;
    QByteArrayList ByDate;
    QList<qint64> Stamps; // of ByDate
};
TFolderScan ScanFolders(const QByteArrayList& folders, const QByteArray& extensions);
// Whether a file counts for the watcher's extension list (an empty list counts every file).
bool WatchedExtension(const QByteArray& file, const QByteArray& extensions);

class TNewFolderThread : public QThread
{
public:
    // notify may be null (tests read the queue themselves).
    explicit TNewFolderThread(TViewerNotify* notify = nullptr);
    ~TNewFolderThread() override;
    TNewFolderThread(const TNewFolderThread&) = delete;
    TNewFolderThread& operator=(const TNewFolderThread&) = delete;

    // The folders of the text split at "," (trimmed, each once; empty items are skipped), the
    // extension text when not empty; the next scan counts no file as new. Starts the thread.
    void Watch(const QByteArray& folderText, const QByteArray& extensionText);
    // True while a requested scan has not been completed.
    bool ScanPending() const;
    // Waits (main thread, sleeping 100 ms at a time) while a scan is pending, at most timeoutMs.
    bool WaitForScan(int timeoutMs);
    // Asks the thread to end and waits for it at most timeoutMs; true when it has ended. The
    // window is no longer notified afterwards.
    bool Stop(int timeoutMs = 10000);

    QByteArrayList Folders() const;
    // The folders that are watched (those that existed when the wait was set up).
    QByteArrayList WatchedFolders() const;
    // Copies of the lists.
    QByteArrayList DateList();
    QByteArrayList NameList();
    // Takes the oldest reported new file; false when none is queued. A file deleted before it was
    // taken leaves the queue with the next scan.
    bool TakeNewFile(QByteArray& file);
    int QueuedNewFiles();

protected:
    void run() override;

private:
    void ScanPass();
    // Takes the pending change notifications; true when the folders should be scanned again.
    bool ReadEvents();
    // Files closed long enough ago leave the settling set; true when any did. Gives the time in ms
    // until the next one is due (-1: none).
    bool ReleaseSettledFiles(int& nextMs);
    void SetUpWatches();
    void CloseWatches();
    void Wake();

    TViewerNotify* notify_;
    mutable QMutex mutex_; // folders_, extensions_, notify_, watched_
    QByteArrayList folders_;
    QByteArray extensions_;
    QByteArrayList watched_;
    TThreadStringList nameList_;
    TThreadStringList dateList_;
    TThreadStringList newFiles_;
    std::atomic<int> requested_{0};
    std::atomic<int> completed_{0};
    std::atomic<bool> firstScan_{false};
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1;
    int notifyFd_ = -1;
    // Thread only: the watched folder of each watch, the files created there and not yet closed by
    // their writer, those closed and settling (with the time they are due, on the monotonic clock
    // in ms), and the new files held back until then.
    QHash<int, QByteArray> watchFolders_;
    QSet<QByteArray> writing_;
    QHash<QByteArray, qint64> settling_;
    QSet<QByteArray> held_;
};
