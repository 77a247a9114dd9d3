/*
 * Collects finished log lines in memory and appends them to a file later, so an unflushed log call
 * costs only a queue insert. WriteDebugLog filters by level, stamps the text and passes it to
 * QueueDebugLogLine; FlushDebugLog moves lines from the front of the queue to the file. The file
 * name has its own lock, so logging can go on during a flush. The trace log has a separate queue
 * behind an atomic pointer.
 */
#include "DebugLog.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "ThreadStringList.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>

std::atomic<int> DebugLevel{0};

namespace {

QMutex g_fileNameLock;
QByteArray g_fileName;

// Serialises flushes: only a flush removes lines, and it removes a line only after writing it.
QMutex g_flushLock;
// Set while this thread flushes, so a line logged from inside a flush does not flush again.
thread_local bool t_inFlush = false;

constexpr int FlushSeconds = 5;

TThreadStringList& Queue()
{
    static TThreadStringList queue;
    return queue;
}

std::atomic<TThreadStringList*> g_traceQueue{nullptr};

}  // namespace

QByteArray DebugLogFileName()
{
    QMutexLocker locker(&g_fileNameLock);
    return g_fileName;
}

void SetDebugLogFileName(const QByteArray& fileName)
{
    QMutexLocker locker(&g_fileNameLock);
    g_fileName = fileName;
}

void WriteDebugLog(int level, const QByteArray& message, bool flush)
{
    if (level > DebugLevel.load(std::memory_order_relaxed))
        return;
    QueueDebugLogLine(LogTimeStamp(false, true, 0) + message);
    if (flush)
        FlushDebugLog(false);
}

void DebugLog(const QByteArray& message)
{
    WriteDebugLog(1, message, false);
}

void QueueDebugLogLine(const QByteArray& line)
{
    if (DebugLogFileName().isEmpty())
        return;
    Queue().Add(line);
}

void FlushDebugLog(bool force)
{
    // Tested before g_flushLock is taken: QMutex is not recursive, so a nested flush in this
    // thread would otherwise wait for itself.
    if (t_inFlush)
        return;
    const QByteArray fileName = DebugLogFileName();
    if (fileName.isEmpty())
        return;
    QMutexLocker locker(&g_flushLock);
    t_inFlush = true;
    // Started only once the lock is held, so time spent waiting for another thread's flush is not
    // counted.
    const QDeadlineTimer deadline(FlushSeconds * 1000);
    TThreadStringList& queue = Queue();
    bool ok = true;
    while ((force || ok) && !deadline.hasExpired() && queue.Count() > 0) {
        const QByteArray line = queue.Get(0) + "\r\n";
        if (AppendStringToFile(fileName, line))
            queue.Delete(0);
        else {
            ok = false;
            if (force)
                QThread::msleep(10);
        }
    }
    t_inFlush = false;
}

int QueuedDebugLogLines()
{
    return Queue().Count();
}

void ClearDebugLogQueue()
{
    // Taking the flush lock keeps the queue from being emptied between a flush's Get(0) and its
    // Delete(0).
    QMutexLocker locker(&g_flushLock);
    Queue().Clear();
}

QByteArray LogTimeStamp(bool withMilliseconds, bool withDate, TDateTime time)
{
    QByteArray stamp = FormatTimeStamp(true, withMilliseconds, time);
    if (!withDate) {
        // "2024/03/05 14:07:09" has its blank at index 10, so 11 characters go and "14:07:09" is
        // left.
        const int blank = int(stamp.indexOf(' '));
        if (blank >= 0)
            stamp.remove(0, blank + 1);
    }
    stamp.append(' ');
    return stamp;
}

void StartStartupLog(const QByteArray& programFolder)
{
    DebugLevel = 20;
    SetDebugLogFileName(programFolder + StartupLogFileBaseName);
    WriteDebugLog(20, QByteArrayLiteral("Set debug level=20"), true);
}

// --- Trace log -----------------------------------------------------------------------------

void AddTraceLine(const QByteArray& message)
{
    if (TThreadStringList* queue = g_traceQueue.load())
        queue->Add(LogTimeStamp(true, true, ProgramNow()) + message);
}

void FlushTraceLog(const QByteArray& fileName, bool replace)
{
    TThreadStringList* queue = g_traceQueue.load();
    if (!queue || queue->Count() == 0)
        return;
    if (!replace) {
        AppendThreadListToFile(fileName, *queue, true);
        return;
    }
    QByteArrayList lines;
    queue->CopyToStrings(lines);
    if (!WriteStringsToFile(fileName, lines, false))
        return;
    // Only the lines written leave the queue; lines added meanwhile stay.
    TThreadStringListLocker locker(*queue);
    // With three lines copied and two added since, three deletes leave the two new ones. The Count
    // test covers a queue that has become shorter in between.
    for (qsizetype i = 0; i < lines.size() && queue->Count() > 0; ++i)
        queue->Delete(0);
}

void CreateTraceQueue()
{
    TThreadStringList* expected = nullptr;
    auto* queue = new TThreadStringList;
    // When a queue is already installed the exchange fails and the new one is deleted, so waiting
    // lines survive a second call.
    if (!g_traceQueue.compare_exchange_strong(expected, queue))
        delete queue;
}

void FreeTraceQueue()
{
    delete g_traceQueue.exchange(nullptr);
}

bool TraceQueueExists()
{
    return g_traceQueue.load() != nullptr;
}

int QueuedTraceLines()
{
    TThreadStringList* queue = g_traceQueue.load();
    return queue ? queue->Count() : 0;
}
