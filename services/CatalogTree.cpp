/*
 * Rewrites the catalog tree file on one background thread. RebuildCatalogTree starts the thread
 * when there is none, marks the shared state busy and sets Wake; Loop then builds the lines,
 * writes the file, tries again after an error and signals CatalogTreeChanged once the file was
 * written. Callers and the thread meet in one TTreeState under one lock, and its condition
 * variable tells waiters that the work or the thread has ended. StopCatalogTreeThread raises quit,
 * wakes the thread and deletes it once run has returned.
 */
#include "CatalogTree.h"

#include "CatalogFiles.h"
#include "DebugLog.h"
#include "Event.h"
#include "Folders.h"
#include "RunState.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <exception>

namespace {

constexpr int MaxAttempts = 5;
constexpr int StopTimeoutMs = 10000;

class TCatTreeThread;

// The process-wide state of the builder, under one lock.
struct TTreeState {
    QMutex lock;
    QWaitCondition changed;  // busy cleared or thread finished
    TCatTreeThread* thread = nullptr;
    bool busy = false;      // a rebuild is pending or running
    bool running = false;   // the thread is inside a rebuild
    bool again = false;     // asked while running: run once more
    bool done = false;      // the last rebuild has ended
    bool quit = false;
    bool finished = false;  // the thread's run has returned
    std::function<void()> attemptHook;
};

TTreeState& State()
{
    static TTreeState state;
    return state;
}

class TCatTreeThread : public QThread
{
public:
    TEvent Wake{true, false};

protected:
    void run() override
    {
        try {
            Loop();
        } catch (const std::exception& e) {
            WriteDebugLog(1, QByteArray("CatTreeThread exception: ") + e.what());
        } catch (...) {
            WriteDebugLog(1, QByteArrayLiteral("CatTreeThread exception: unknown"));
        }
        TTreeState& s = State();
        QMutexLocker lock(&s.lock);
        // Reached after an exception as well, so a caller waiting in RebuildCatalogTree is
        // released instead of waiting on a busy flag that nobody would clear.
        s.busy = s.running = s.again = false;
        s.finished = true;
        s.changed.wakeAll();
    }

private:
    // Takes the state lock itself, and a QMutex is not recursive, so this must not be called with
    // the lock held.
    bool StopAsked()
    {
        TTreeState& s = State();
        QMutexLocker lock(&s.lock);
        return s.quit || isInterruptionRequested();
    }

    void Loop()
    {
        TTreeState& s = State();
        while (!StopAsked()) {
            Wake.WaitFor(-1);
            if (StopAsked())
                return;
            std::function<void()> hook;
            {
                QMutexLocker lock(&s.lock);
                s.running = true;
                s.again = false;
                // Copied under the lock and called without it, so SetCatalogTreeAttemptHook can
                // replace the hook during a run; the new one counts from the next run.
                hook = s.attemptHook;
            }
            WriteDebugLog(2, QByteArrayLiteral("CatTree update started"));
            int attempts = 0;
            QByteArray error;
            // attempts counts the retries: it is 0 in the first pass and goes up when the pass
            // before left an error. With MaxAttempts 5 a lasting error gives passes at 0, 1, 2, 3
            // and 4; then 4 < 4 is false and the loop ends.
            do {
                if (!error.isEmpty())
                    ++attempts;
                error.clear();
                if (hook)
                    hook();
                ShowCatalogStatus(3, QByteArrayLiteral("Updating Cat Tree file"));
                const QByteArray folder = UserRootPath;
                QByteArrayList lines;
                const bool built = BuildCatalogTreeLines(folder, lines, error, [this] { return StopAsked(); });
                if (built && error.isEmpty() && !StopAsked()) {
                    bool written = false;
                    WriteCatalogTreeFile(folder, lines, written, error);
                    if (written)
                        CatalogTreeChanged().SetEvent();
                }
            } while (!error.isEmpty() && attempts < MaxAttempts - 1 && !StopAsked());

            QByteArray result;
            if (!error.isEmpty()) {
                result = "Cat Tree ERROR: " + error;
                WriteDebugLog(1, "CatTree Update Error: " + error);
            } else {
                result = QByteArrayLiteral("Cat Tree update finished");
                if (attempts > 0)
                    result += " (" + QByteArray::number(attempts + 1) + " tries)";
            }
            WriteDebugLog(2, QByteArrayLiteral("CatTree Update Finished"));
            ShowCatalogStatus(3, result);

            QMutexLocker lock(&s.lock);
            // The reset and the look at again share one lock with RebuildCatalogTree, so no
            // request can fall between them: it has either set again before this point, or it
            // finds busy false afterwards and sets Wake anew.
            Wake.ResetEvent();
            s.running = false;
            if (s.again && !s.quit) {
                s.again = false;
                Wake.SetEvent();  // busy stays set: the next run serves the late request
            } else {
                s.done = true;
                s.busy = false;
                s.changed.wakeAll();
            }
        }
    }
};

} // namespace

TEvent& CatalogTreeChanged()
{
    static TEvent event(true, false);
    return event;
}

void RebuildCatalogTree(bool wait)
{
    if (NoThreads)
        return;
    TTreeState& s = State();
    QMutexLocker lock(&s.lock);
    if (s.thread && s.finished)
        return;  // ended on an exception: no more rebuilds in this run
    if (!s.thread) {
        s.thread = new TCatTreeThread;
        s.quit = s.finished = false;
        s.thread->start();
    }
    if (!s.busy) {
        s.done = false;
        s.busy = true;
        s.thread->Wake.SetEvent();
    } else if (s.running) {
        s.again = true;
    }
    // The wait releases the lock while it sleeps, so the thread can get on. A follow-up run keeps
    // busy set, so the caller waits for that one too.
    while (wait && s.busy && !s.finished)
        s.changed.wait(&s.lock, 100);
}

bool CatalogTreeBusy()
{
    TTreeState& s = State();
    QMutexLocker lock(&s.lock);
    return s.busy;
}

bool StopCatalogTreeThread()
{
    TTreeState& s = State();
    TCatTreeThread* thread = nullptr;
    {
        QMutexLocker lock(&s.lock);
        thread = s.thread;
        if (!thread)
            return true;
        s.quit = true;
        thread->requestInterruption();
        thread->Wake.SetEvent();
    }
    QElapsedTimer timer;
    timer.start();
    {
        QMutexLocker lock(&s.lock);
        while (!s.finished && timer.elapsed() < StopTimeoutMs)
            s.changed.wait(&s.lock, 100);
        if (!s.finished)
            return false;  // left running; it ends at its next check
    }
    // finished is set inside run, a moment before the thread itself ends. Destroying a QThread
    // that is still running is a fatal error, so it is joined first.
    thread->wait();
    delete thread;
    QMutexLocker lock(&s.lock);
    s.thread = nullptr;
    s.busy = s.running = s.again = s.quit = s.finished = false;
    return true;
}

void SetCatalogTreeAttemptHook(std::function<void()> hook)
{
    TTreeState& s = State();
    QMutexLocker lock(&s.lock);
    s.attemptHook = std::move(hook);
}
