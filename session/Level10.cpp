/*
 * Keeps an input and an output worker for one contact, shuts them down in turn, and collects
 * notice lines. Stop sets stopRequest_, signals WakeEvent and polls done_, which run sets once
 * Work has ended. When Stop times out, the worker's destructor still waits for a running thread,
 * with no limit.
 */
#include "Level10.h"

#include "DebugLog.h"
#include "SendList.h"
#include "TextUtils.h"

#include <QElapsedTimer>

#include <exception>

TTWPWorker::TTWPWorker(const char* name) : name_(name) {}

TTWPWorker::~TTWPWorker()
{
    if (isRunning()) {
        stopRequest_ = true;
        requestInterruption();
        WakeEvent.SetEvent();
        wait();
    }
}

bool TTWPWorker::Stop(int timeoutMs)
{
    stopRequest_ = true;
    // A worker that never ran has to run once, because only run sets done_; otherwise the loop
    // below would use up the whole timeout.
    if (!isRunning() && !isFinished())
        start(QThread::LowPriority);
    WakeEvent.SetEvent();
    requestInterruption();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done_) {
        if (elapsed.elapsed() >= timeoutMs)
            return false;
        // Sleeps 100 ms or what is left, at least 1: with 250 ms allowed, about 100, 100 and 50.
        QThread::msleep(std::min<qint64>(100, std::max<qint64>(1, timeoutMs - elapsed.elapsed())));
    }
    return true;
}

void TTWPWorker::run()
{
    try {
        Work();
    } catch (const std::exception& e) {
        WriteDebugLog(1, QByteArray(name_) + " Exception: " + e.what());
    } catch (...) {
        WriteDebugLog(1, QByteArray(name_) + " Exception: unknown");
    }
    // Reached after an exception too, so a failed body does not hold up Stop.
    done_ = true;
}

// Nothing flows at this level: wait on the wake event until stopped (never spinning).
void TTWPWorker::Work()
{
    while (!StopRequested())
        WakeEvent.WaitFor(100);
}

TTWPInputThread::TTWPInputThread() : TTWPWorker("TWPInputThread") {}

TTWPOutputThread::TTWPOutputThread(TContactLog* contact)
    : TTWPWorker("TWPOutputThread"), sendList_(std::make_unique<TSendMessageList>(contact))
{
}

TTWPOutputThread::~TTWPOutputThread() = default;

TTWProtocol::TTWProtocol(int /*callingSide*/, TContactLog* contact)
    : input_(std::make_unique<TTWPInputThread>()), output_(std::make_unique<TTWPOutputThread>(contact))
{
}

TTWProtocol::~TTWProtocol()
{
    if (!input_->Stop())
        WriteDebugLog(1, "Timeout stopping TWPInputThread");
    input_.reset();
    if (!output_->Stop())
        WriteDebugLog(1, "Timeout stopping TWPOutputThread");
    output_.reset();
}

bool AddNoticeLine(TNoticeText& notice, const QByteArray& line)
{
    if (line.size() <= 2 || line.at(0) != '|')
        return false;
    notice.Lines += TrimBlanks(line.mid(1));
    // The 2 stands for the line end: "| Hello" adds "Hello" and 7.
    notice.Size += notice.Lines.constLast().size() + 2;
    return true;
}

bool IsNoticeRule(const QByteArray& fragment)
{
    // all_of is true for an empty range, so an empty fragment is refused first.
    if (fragment.isEmpty())
        return false;
    return std::all_of(fragment.begin(), fragment.end(), [](char c) { return c == '='; });
}
