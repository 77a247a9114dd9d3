/*
 * Runs a background loop that lists the folders, publishes the name and date lists, queues newly
 * found files and then sleeps until an inotify event, a wake or a settling deadline. Watch hands
 * over the folders and starts the thread, and Stop ends it. Work is tracked by two counters:
 * whoever wants a scan raises requested_, and run() sets completed_ to the request it has served.
 * Files still being written pass from writing_ to settling_, and held_ remembers them until a
 * later pass may report them.
 */
#include "FolderWatcher.h"

#include "Codepage.h"
#include "FileIO.h"
#include "ItemLists.h"
#include "MsgList.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <numeric>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// How long a file closed by its writer must stay untouched before it is reported.
constexpr int SettleMs = 500;

// Uses the monotonic clock, so setting the system time neither shortens nor stretches a settling
// wait.
qint64 MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool WatchedExtension(const QByteArray& file, const QByteArray& extensions)
{
    if (extensions.isEmpty())
        return true;
    const QByteArray extension = ExtractFileExtNoDot(file);
    // The dot is put back because the list's entries carry it, as in ".tif". Once a list is set, a
    // file without an extension does not count.
    return !extension.isEmpty() && IsInList('.' + extension, extensions, ',');
}

// Each folder must end with its separator, since the pattern here and the event names in
// ReadEvents are appended to it directly.
TFolderScan ScanFolders(const QByteArrayList& folders, const QByteArray& extensions)
{
    QByteArrayList files;
    for (const QByteArray& folder : folders)
        ListFilesWithPath(folder + "*.*", files, true);
    // The station's list of a message folder (the fax folder has one) is no picture or forecast.
    files.removeIf([](const QByteArray& file) { return TextEquals(ExtractNamePart(file), MsgListBaseName); });
    TFolderScan scan;
    scan.ByName = files;
    // std::unique drops only neighbouring duplicates, so the sort must come first.
    std::sort(scan.ByName.begin(), scan.ByName.end());
    scan.ByName.erase(std::unique(scan.ByName.begin(), scan.ByName.end()), scan.ByName.end());

    QList<qint64> stamps;
    stamps.reserve(scan.ByName.size());
    // File dates are in days, so the factor gives whole seconds: 0.5 becomes 43200. ScanPass never
    // reports a file with the stamp 0 as new.
    for (const QByteArray& file : scan.ByName)
        stamps += WatchedExtension(file, extensions) ? RoundHalfEven(GetStoredFileDate(file) * 86400.0) : 0;
    // Positions are sorted instead of paths, so that one order serves both names and stamps:
    // stamps 30, 0, 10 give the order 1, 2, 0. ByName is already sorted, and the stable sort keeps
    // that order among equal stamps.
    std::vector<qsizetype> order(size_t(scan.ByName.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return stamps[a] < stamps[b]; });
    for (const qsizetype i : order) {
        scan.ByDate += scan.ByName[i];
        scan.Stamps += stamps[i];
    }
    return scan;
}

TNewFolderThread::TNewFolderThread(TViewerNotify* notify) : notify_(notify)
{
    // Non-blocking, so that the loop in run() that empties the event ends instead of waiting for
    // the next wake.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TNewFolderThread::~TNewFolderThread()
{
    Stop();
    if (isRunning())
        wait(); // the owner gave it the time it had; the object cannot go while it runs
    // The descriptors are closed only after the thread has ended, because run() polls and reads
    // them.
    CloseWatches();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void TNewFolderThread::Watch(const QByteArray& folderText, const QByteArray& extensionText)
{
    {
        QMutexLocker lock(&mutex_);
        folders_.clear();
        for (const QByteArray& item : folderText.split(',')) {
            const QByteArray folder = TrimBlanks(item);
            // An empty item (no file open yet) names no folder: nothing is scanned for it.
            if (!folder.isEmpty() && !folders_.contains(folder))
                folders_ += folder;
        }
        if (!extensionText.isEmpty())
            extensions_ = extensionText;
        firstScan_ = true;
    }
    stop_ = false;
    // Counted before the thread starts, so ScanPending is already true when a caller goes on to
    // WaitForScan. A running thread needs only this wake.
    Wake();
    if (!isRunning())
        start();
}

bool TNewFolderThread::ScanPending() const
{
    return completed_.load() != requested_.load();
}

bool TNewFolderThread::WaitForScan(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Also ends when the thread has finished, since no further scan would then complete.
    while (ScanPending() && isRunning() && timer.elapsed() < timeoutMs)
        QThread::msleep(100);
    return !ScanPending();
}

bool TNewFolderThread::Stop(int timeoutMs)
{
    {
        // ScanPass posts its message under the same mutex, so after this block no post is under
        // way and none can follow.
        QMutexLocker lock(&mutex_);
        notify_ = nullptr;
    }
    // Set before the wake, so that the woken loop finds it.
    stop_ = true;
    Wake();
    if (!isRunning())
        return true;
    return wait(QDeadlineTimer(timeoutMs));
}

void TNewFolderThread::Wake()
{
    // The count is raised before the event is written. In the other order run() could empty the
    // event, see an unchanged count and go to sleep with the request unserved.
    ++requested_;
    if (wakeFd_ >= 0) {
        const quint64 one = 1;
        (void)!::write(wakeFd_, &one, sizeof(one));
    }
}

QByteArrayList TNewFolderThread::Folders() const
{
    QMutexLocker lock(&mutex_);
    return folders_;
}

QByteArrayList TNewFolderThread::WatchedFolders() const
{
    QMutexLocker lock(&mutex_);
    return watched_;
}

QByteArrayList TNewFolderThread::DateList()
{
    QByteArrayList list;
    dateList_.CopyToStrings(list);
    return list;
}

QByteArrayList TNewFolderThread::NameList()
{
    QByteArrayList list;
    nameList_.CopyToStrings(list);
    return list;
}

bool TNewFolderThread::TakeNewFile(QByteArray& file)
{
    return newFiles_.TakeFirst(file);
}

int TNewFolderThread::QueuedNewFiles()
{
    return newFiles_.Count();
}

void TNewFolderThread::ScanPass()
{
    QByteArrayList folders;
    QByteArray extensions;
    {
        // Copies the settings and lists the folders without the lock, so the main thread is not
        // held up by disk access.
        QMutexLocker lock(&mutex_);
        folders = folders_;
        extensions = extensions_;
    }
    const bool first = firstScan_.exchange(false);
    try {
        // If the events read after the listing ask for a rescan, the raised count makes run()
        // start another pass instead of sleeping.
        const TFolderScan scan = ScanFolders(folders, extensions);
        // Files created before the listing have their notifications queued by now.
        if (ReadEvents())
            ++requested_;
        // The names of the last pass decide what is new, so they are copied before nameList_ is
        // replaced further down.
        QByteArrayList previous;
        nameList_.CopyToStrings(previous);
        const QSet<QByteArray> known(previous.begin(), previous.end());
        const QSet<QByteArray> present(scan.ByName.begin(), scan.ByName.end());
        held_.removeIf([&](const QByteArray& file) { return first || !present.contains(file); });
        {
            // A queued file that is gone again would be opened as nothing, in place of one that came.
            TThreadStringListLocker lock(newFiles_);
            TStringList& queued = lock.List();
            // Goes backwards, so that a deletion does not shift the entries still to be checked.
            for (int i = queued.Count() - 1; i >= 0; --i)
                if (!present.contains(queued[i]))
                    queued.Delete(i);
        }
        int found = 0;
        if (!first) {
            // Going by date queues the new files oldest first.
            for (qsizetype i = 0; i < scan.ByDate.size(); ++i) {
                const QByteArray& file = scan.ByDate[i];
                // A held file is already in nameList_ from the pass that held it, so held_ is what
                // lets it through later. For example, a.tif is seen while being written and is
                // held; once it has settled, the next pass finds it both known and held, and
                // queues it.
                if (scan.Stamps[i] == 0 || (known.contains(file) && !held_.contains(file)))
                    continue;
                if (writing_.contains(file) || settling_.contains(file)) {
                    held_.insert(file);  // reported when its writer has closed it and settled
                    continue;
                }
                held_.remove(file);
                newFiles_.Add(file);
                ++found;
            }
        }
        nameList_.Assign(scan.ByName);
        {
            // Cleared and refilled under one lock, so a reader never copies half a list. The
            // object slot carries the stamp as a number, not an address.
            TThreadStringListLocker lock(dateList_);
            TStringList& dates = lock.List();
            dates.Clear();
            for (qsizetype i = 0; i < scan.ByDate.size(); ++i)
                dates.AddObject(scan.ByDate[i], reinterpret_cast<TStringList::Object>(quintptr(scan.Stamps[i])));
        }
        // Posted after both lists are replaced, so the receiver finds the new files in them. One
        // message covers all files of the pass.
        if (found > 0) {
            QMutexLocker lock(&mutex_);
            if (notify_)
                notify_->PostViewerMessage(TViewerMessage::OpenNewFile);
        }
    } catch (...) {
        // A failed scan keeps the previous lists until the next one.
    }
}

bool TNewFolderThread::ReadEvents()
{
    if (notifyFd_ < 0)
        return false;
    bool rescan = false;
    // The alignment allows the events to be read in place from the buffer.
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = ::read(notifyFd_, events, sizeof(events));
        // The descriptor is non-blocking, so an emptied queue fails the read and ends the loop.
        if (got <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Moves on before the branches below, so their continue cannot read the same event
            // again. The length includes the padding after the name.
            at += ssize_t(sizeof(inotify_event) + event->len);
            const QByteArray folder = watchFolders_.value(event->wd);
            // The system's names are Windows-1252 texts, the kernel's are in the file-name encoding.
            const QByteArray file = event->len > 0 && !folder.isEmpty()
                                        ? folder + UnicodeToAnsi(QFile::decodeName(QByteArray(event->name)))
                                        : QByteArray();
            // A close at 1000 ms is due at 1500, and a second close at 1300 moves that to 1800. No
            // rescan is asked for here, as the end of the settling time brings one.
            if (event->mask & IN_CLOSE_WRITE) {
                // A file that came new here settles before it is reported; closed again, it
                // settles anew.
                if (writing_.remove(file) || settling_.contains(file))
                    settling_.insert(file, MonotonicMs() + SettleMs);
                continue;
            }
            if (event->mask & IN_MODIFY) {
                // Written again after its close: held until the next close.
                if (settling_.remove(file))
                    writing_.insert(file);
                continue;
            }
            // Events were lost, perhaps a close that a file was waiting for. Forgetting the waits
            // lets the rescan report held files instead of keeping them back for good.
            if (event->mask & IN_Q_OVERFLOW) {
                writing_.clear();
                settling_.clear();
            }
            if ((event->mask & IN_CREATE) && !file.isEmpty()) {
                // A plain new file is being written; links and folders are not.
                struct stat info;
                // Making a link brings no close by a writer, so a link put in writing_ would stay
                // held. lstat looks at the entry itself and not at a link's target.
                const QByteArray native = QFile::encodeName(AnsiToUnicode(file));
                if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1)
                    writing_.insert(file);
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
                // A file renamed into the folder has no close to wait for, so the rescan can
                // report it directly.
                writing_.remove(file);
                settling_.remove(file);
            }
            rescan = true;
        }
    }
    return rescan;
}

bool TNewFolderThread::ReleaseSettledFiles(int& nextMs)
{
    const qint64 now = MonotonicMs();
    const qsizetype before = settling_.size();
    // Everything due is removed first, so the remaining waits are at least 1 ms. At 1200, files
    // due at 1350 and 1500 give nextMs 150.
    settling_.removeIf([now](const QHash<QByteArray, qint64>::iterator& it) { return it.value() <= now; });
    nextMs = -1;
    for (auto it = settling_.cbegin(); it != settling_.cend(); ++it) {
        const int due = int(std::min<qint64>(it.value() - now, SettleMs));
        nextMs = nextMs < 0 ? due : std::min(nextMs, due);
    }
    return settling_.size() != before;
}

void TNewFolderThread::SetUpWatches()
{
    // Closing the old descriptor discards its queued events and watch numbers, so the sets built
    // from them are cleared too.
    CloseWatches();
    watchFolders_.clear();
    writing_.clear();
    settling_.clear();
    notifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QByteArrayList watched;
    if (notifyFd_ >= 0) {
        for (const QByteArray& folder : Folders()) {
            const uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
            const QByteArray native = QFile::encodeName(AnsiToUnicode(folder));
            const int watch = FolderExists(folder) ? ::inotify_add_watch(notifyFd_, native.constData(), mask) : -1;
            if (watch >= 0) {
                watched += folder;
                watchFolders_.insert(watch, folder);
            }
        }
    }
    // Locked only now, because Folders() above takes the same non-recursive mutex.
    QMutexLocker lock(&mutex_);
    watched_ = watched;
}

void TNewFolderThread::CloseWatches()
{
    if (notifyFd_ >= 0)
        ::close(notifyFd_);
    // The -1 makes a second call harmless, and tells ReadEvents and run() that there is nothing to
    // read.
    notifyFd_ = -1;
}

void TNewFolderThread::run()
{
    // With no folders the request counts as served, so nobody waits for it. The thread ends, and a
    // later Watch starts it again.
    if (Folders().isEmpty()) {
        completed_ = requested_.load();
        return;
    }
    QByteArrayList watchedFor;
    while (!stop_ && !isInterruptionRequested()) {
        // A wake that comes during the scan asks for another pass.
        const int request = requested_.load();
        quint64 count = 0;
        // Emptied after the count was read, so a wake swallowed here still shows as a changed
        // count after the scan.
        while (wakeFd_ >= 0 && ::read(wakeFd_, &count, sizeof(count)) > 0) {
        }
        if (stop_)
            break;
        ScanPass();
        const QByteArrayList folders = Folders();
        // A failed inotify set-up leaves the descriptor at -1 and is tried again after each pass.
        if (notifyFd_ < 0 || folders != watchedFor) {
            SetUpWatches();
            watchedFor = folders;
        }
        // Takes the count read before the scan, not the present one. If a wake raised it from 2 to
        // 3 meanwhile, completed_ becomes 2, the scan stays pending and the loop runs again.
        completed_ = request;
        if (requested_.load() != request)
            continue;

        // Sleeps through notifications that ask for no scan (a file written over in place), and
        // wakes when a closed file has settled.
        for (;;) {
            int nextMs = -1;
            if (ReleaseSettledFiles(nextMs)) {
                ++requested_;
                break;
            }
            // Without inotify only the wake event is polled. A nextMs of -1 sleeps with no time
            // limit.
            pollfd waits[2] = {{wakeFd_, POLLIN, 0}, {notifyFd_, POLLIN, 0}};
            const int ready = ::poll(waits, notifyFd_ >= 0 ? 2 : 1, nextMs);
            // The time ran out because a settling file is due, and the next turn releases it.
            if (ready == 0)
                continue;
            // A wake has already raised the count itself. A failed poll also leads to a new pass.
            if (ready < 0 || (waits[0].revents & POLLIN) || !(waits[1].revents & POLLIN))
                break;
            if (ReadEvents()) {
                ++requested_;
                break;
            }
        }
    }
    CloseWatches();
    // Marks requests left over at the end as served, so that ScanPending does not stay true after
    // the thread has gone.
    completed_ = requested_.load();
}
