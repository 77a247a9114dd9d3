#pragma once
// The folder list: "IndexTree.txt" in the user root, the tab-indented list of every message folder
// the index window builds its folder tree from, kept current by TFolderThread.
//
// The file (plain, CR LF): the product name; a tab and the user root without its trailing "/";
// then every folder below the root, depth first, each as (depth + 1) tabs and its name (2 tabs for
// the folders in the root). Names beginning with "." are left out with everything below them;
// symbolic links to folders are listed but not entered. Names are listed in case-insensitive order.
//
// TFolderWatch is the change notification both store watchers use (inotify): a set of watched
// folders and a wait that also ends at the owner's wake event or stop flag.
//
// Threads: the main window makes the thread, sets its fields, Resumes it and stops it with
// StopAndWait before destroying it (the destructor does so too). ShowStatus is called on the
// thread. FolderTreeChanged is set by the thread and cleared by the index window.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>

#include "Event.h"
#include "ProgramClock.h"

#include "IndexWindowTree.h"  // IndexTreeFileName

// Set after "IndexTree.txt" was rewritten; the index window rebuilds its tree and clears it.
extern std::atomic<bool> FolderTreeChanged;

// The lines of "IndexTree.txt" for the root. visit is called with each folder (with "/") before it
// is listed, the root first; when it returns false the walk stops and ok becomes false.
QByteArrayList BuildFolderTreeLines(const QByteArray& productName, const QByteArray& userRoot,
                                    const std::function<bool(const QByteArray& folder)>& visit, bool& ok);
// Writes root + "IndexTree.txt" when the lines differ (without regard to case) from the file's
// text (missing: empty). True when the file was written.
bool UpdateIndexTreeFile(const QByteArray& userRoot, const QByteArrayList& lines);

class TFolderWatch
{
public:
    enum class TKind { FolderNames, FileNames };
    enum class TWaitResult { Changed, Woken, Stopped, TimedOut };

    explicit TFolderWatch(TKind kind) : kind_(kind) {}
    ~TFolderWatch() { Close(); }
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Starts a new set of watches (an old one is closed). False when notifications are unavailable.
    bool Open();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Watches the folder itself (not its subfolders). False when it could not be watched.
    bool Add(const QByteArray& folder);
    // Waits for a change of the kind watched (when open), the wake event or the stop flag; timeoutMs
    // < 0 waits without limit.
    TWaitResult Wait(TEvent& wake, const std::atomic<bool>& stop, int timeoutMs);

private:
    bool ReadChanges();

    TKind kind_;
    int fd_ = -1;
};

class TFolderThread : public QThread
{
public:
    TFolderThread();  // not started: Resume starts it
    ~TFolderThread() override;
    TFolderThread(const TFolderThread&) = delete;
    TFolderThread& operator=(const TFolderThread&) = delete;

    // --- Set before Resume ---
    QByteArray ProductName = QByteArrayLiteral("Brevant");
    QByteArray UserRoot;  // with "/"
    std::function<void(const QByteArray& text)> ShowStatus;
    int RetryMs = 10000;  // wait after a failed scan

    void Resume();
    void Wake() { wake_.SetEvent(); }
    // Ends the thread; true when it ended within 10 seconds.
    bool StopAndWait();
    bool Done() const { return done_.load(); }
    // Program time of the last write of the file (0: none yet).
    TDateTime LastWrite() const { return lastWrite_.load(); }
    // Held while the file is compared and written.
    QMutex& FileLock() { return fileLock_; }

protected:
    void run() override;

private:
    void Status(const QByteArray& text);
    bool Scan(TFolderWatch& watch);

    QMutex fileLock_;
    TEvent wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> started_{false};
    std::atomic<double> lastWrite_{0};
};
