/*
 * Keeps a text listing of the folder tree under the user root current on a background thread. Each
 * pass of run calls Scan, which opens a fresh set of inotify watches, walks the tree while adding
 * a watch per folder, and rewrites the list file if its text changed. The thread then rests in
 * TFolderWatch::Wait until a folder change, a wake event, the stop flag or, after a failed pass,
 * the retry time. The owner and the worker coordinate start and end through the atomics started_,
 * stop_ and done_.
 */
#include "FolderList.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

std::atomic<bool> FolderTreeChanged{false};

namespace {

constexpr int StopWaitMs = 10000;
constexpr int StepMs = 100;
// A folder deeper than this is not read, which bounds the recursion; the walk still counts as
// successful.
constexpr int MaxTreeDepth = 64;

bool WalkFolder(const QByteArray& folder, int depth, QByteArrayList& lines,
                const std::function<bool(const QByteArray& folder)>& visit)
{
    // Called before the folder is read, so a watch set by visit is already in place: a subfolder
    // made in between is either listed or reported.
    if (visit && !visit(folder))
        return false;
    if (depth > MaxTreeDepth)
        return true;
    const QDir dir(AnsiToUnicode(folder));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        const QByteArray name = UnicodeToAnsi(entry.fileName());
        if (name.startsWith('.'))
            continue;
        // The user root is walked at depth 1, so its direct subfolders get 2 tabs and their
        // subfolders 3.
        lines << QByteArray(depth + 1, '\t') + name;
        if (!entry.isSymLink() && !WalkFolder(folder + name + '/', depth + 1, lines, visit))
            return false;
    }
    return true;
}

}  // namespace

QByteArrayList BuildFolderTreeLines(const QByteArray& productName, const QByteArray& userRoot,
                                    const std::function<bool(const QByteArray& folder)>& visit, bool& ok)
{
    QByteArray root = userRoot;
    if (root.endsWith('/'))
        root.chop(1);
    QByteArrayList lines{productName, '\t' + root};
    ok = !root.isEmpty() && WalkFolder(root + '/', 1, lines, visit);
    return lines;
}

bool UpdateIndexTreeFile(const QByteArray& userRoot, const QByteArrayList& lines)
{
    const QByteArray file = userRoot + IndexTreeFileName;
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    const QByteArray old = ReadFileToString(file);
    // False therefore means unchanged as well as not written; Scan sets FolderTreeChanged only on
    // true.
    if (TextEquals(old, text))
        return false;
    return WriteStringToFile(file, text, false);
}

// --- Change notification --------------------------------------------------------------------------

bool TFolderWatch::Open()
{
    Close();
    // Non-blocking because ReadChanges reads until the queue is empty; a blocking descriptor would
    // hang there after the last event.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd_ >= 0;
}

void TFolderWatch::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TFolderWatch::Add(const QByteArray& folder)
{
    if (fd_ < 0)
        return false;
    const uint32_t mask = kind_ == TKind::FolderNames
                              ? IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR
                              : IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;
    const QByteArray native = QFile::encodeName(AnsiToUnicode(folder));
    return inotify_add_watch(fd_, native.constData(), mask) >= 0;
}

bool TFolderWatch::ReadChanges()
{
    alignas(struct inotify_event) char buffer[8192];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // An event for a file carries no IN_ISDIR, so writing the list file into the watched
            // user root does not set off another scan. A queue overflow means lost events, so a
            // folder watch counts it as a change.
            if (kind_ == TKind::FileNames)
                changed = changed || !(event->mask & IN_ISDIR);
            else
                changed = changed || (event->mask & (IN_ISDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW));
            at += ssize_t(sizeof(struct inotify_event)) + event->len;
        }
    }
    return changed;
}

TFolderWatch::TWaitResult TFolderWatch::Wait(TEvent& wake, const std::atomic<bool>& stop, int timeoutMs)
{
    for (int waited = 0; timeoutMs < 0 || waited < timeoutMs; waited += StepMs) {
        // The flag has no descriptor to poll, so the wait is cut into 100 ms steps and the flag is
        // tested before each one.
        if (stop.load())
            return TWaitResult::Stopped;
        if (wake.WaitFor(0))
            return TWaitResult::Woken;
        if (fd_ < 0) {
            if (wake.WaitFor(StepMs))
                return TWaitResult::Woken;
            continue;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, StepMs);
        if (ready > 0 && ReadChanges())
            return TWaitResult::Changed;
    }
    return TWaitResult::TimedOut;
}

// --- The thread -----------------------------------------------------------------------------------

TFolderThread::TFolderThread() = default;

TFolderThread::~TFolderThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping FolderThread"));
    // A QThread must not be destroyed while it runs, so after the limited wait above this one
    // blocks until run has returned.
    wait();
}

void TFolderThread::Resume()
{
    if (!started_.exchange(true))
        start();
}

bool TFolderThread::StopAndWait()
{
    stop_ = true;
    requestInterruption();
    // Claiming started_ here keeps a later Resume from starting the thread. Since run will then
    // never set done_, it is set here.
    if (!started_.exchange(true)) {
        done_ = true;
        return true;
    }
    wake_.SetEvent();
    for (int waited = 0; waited < StopWaitMs && !done_.load(); waited += StepMs)
        QThread::msleep(StepMs);
    return done_.load();
}

void TFolderThread::Status(const QByteArray& text)
{
    if (ShowStatus)
        ShowStatus(text);
}

bool TFolderThread::Scan(TFolderWatch& watch)
{
    Status(QByteArrayLiteral("Updating folders list"));
    // The watches are made as the walk goes, so a folder made during the walk wakes the next wait.
    const bool watching = watch.Open();
    bool ok = false;
    const QByteArrayList lines = BuildFolderTreeLines(
        ProductName, UserRoot,
        [&](const QByteArray& folder) {
            if (stop_.load())
                return false;
            if (watching)
                watch.Add(folder);
            if (folder != UserRoot)
                Status("Updating folders list: " + ExtractNamePart(folder.left(folder.size() - 1)));
            return true;
        },
        ok);
    if (!ok && !stop_.load()) {
        WriteDebugLog(2, "FolderThread could not list " + UserRoot);
        return false;
    }
    {
        QMutexLocker locker(&fileLock_);
        // A stop ends the walk early with an incomplete list. stop_ is never reset, so this test
        // keeps such a list out of the file.
        if (!stop_.load() && UpdateIndexTreeFile(UserRoot, lines)) {
            lastWrite_ = ProgramNow();
            FolderTreeChanged = true;
        }
    }
    Status(QByteArrayLiteral("Folders update finished"));
    return true;
}

void TFolderThread::run()
{
    try {
        TFolderWatch watch(TFolderWatch::TKind::FolderNames);
        while (!stop_.load() && !isInterruptionRequested()) {
            bool ok = false;
            try {
                ok = Scan(watch);
            } catch (const std::exception& e) {
                WriteDebugLog(2, QByteArray("FolderThread scan failed: ") + e.what());
            }
            watch.Wait(wake_, stop_, ok ? -1 : RetryMs);
        }
    } catch (const std::exception& e) {
        WriteDebugLog(1, QByteArray("FolderThread exception: ") + e.what());
    } catch (...) {
        WriteDebugLog(1, QByteArrayLiteral("FolderThread exception: unknown"));
    }
    // Reached on every way out of the loop, exceptions included, because StopAndWait polls it.
    done_ = true;
}
