/*
 * Runs the link engine on its own thread and turns its asynchronous requests into blocking calls
 * with a time limit. Open, Close and GetModemLines post a request, then poll until a cycle in run
 * has served it. Commands and terminal text go through queues instead and do not wait. The first
 * Open starts the thread, and stopping is cooperative, between two cycles.
 */
#include "PTC2HostThread.h"

#include "DebugLog.h"
#include "PortDescription.h"

#include <QElapsedTimer>

#include <exception>

bool TBrevPortsStream::Open(const QByteArray& description, int inBufferSize, int outBufferSize, quint8 options)
{
    port_.SetPortName(PortNameFromSpec(description));
    port_.Settings = PortSettingsFromSpec(description);
    port_.InBufferSize = inBufferSize > 0 ? inBufferSize : DecoderPortBufferSize;
    port_.OutBufferSize = outBufferSize > 0 ? outBufferSize : DecoderPortBufferSize;
    port_.FlowOptions = options;
    port_.SetActive(true);
    return port_.IsOpen();
}

TPTC2HostThread::TPTC2HostThread(TDecoder& decoder, TBrevPorts& port)
    : decoder_(decoder), portStream_(std::make_unique<TBrevPortsStream>(port)), link_(decoder, Shared, *portStream_)
{
}

TPTC2HostThread::TPTC2HostThread(TDecoder& decoder, TPTC2Stream& stream)
    : decoder_(decoder), link_(decoder, Shared, stream)
{
}

TPTC2HostThread::~TPTC2HostThread()
{
    if (!StopAndWait()) {
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping PTC2HostThread"));
        wait();
    }
}

bool TPTC2HostThread::WaitUntil(const std::function<bool()>& done, int waitMs, int stepMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The limit is tested only between sleeps: with waitMs 250 and stepMs 100 the wait gives
        // up at about 300 ms. A finished thread ends it early, since no further cycle can serve
        // the request; the last done() call still catches a late success.
        if (timer.elapsed() >= waitMs || finished_.load())
            return done();
        QThread::msleep(quint64(stepMs));
    }
    return true;
}

bool TPTC2HostThread::Open(const QByteArray& description, int messageChannel, bool modemLogPolling, int waitMs)
{
    link_.RequestOpen(description, messageChannel, modemLogPolling);
    // The request is posted first, so the first cycle can already find it. Once run has ended, the
    // thread is not started again.
    if (!isRunning() && !finished_.load())
        start(QThread::HighestPriority);
    const bool served = WaitUntil([this] { return !link_.OpenPending(); }, waitMs, 100);
    return served && link_.PortOpen();
}

void TPTC2HostThread::Close(int waitMs)
{
    if (!link_.PortOpen())
        return;
    link_.RequestClose();
    WaitUntil([this] { return !link_.ClosePending(); }, waitMs, 100);
}

quint8 TPTC2HostThread::GetModemLines(int waitMs)
{
    if (!link_.PortOpen() || !isRunning())
        return 0;
    link_.RequestModemLines();
    if (!WaitUntil([this] { return !link_.ModemLinesPending(); }, waitMs, 10))
        return 0;
    return link_.ModemLines();
}

QByteArray TPTC2HostThread::ReadString(int count)
{
    QByteArray text;
    link_.TerminalInput.TakeText(count > 0 ? count : 0, text);
    return text;
}

void TPTC2HostThread::QueueCommandForReply(int channel, const QByteArray& command)
{
    // Marked before the command is queued, so a fast reply finds its entry waiting.
    link_.AddWaitingReply(channel, command);
    decoder_.EnsureChannelSendQueue(channel).Add(MakePtcCommand(channel, command));
}

bool TPTC2HostThread::StopAndWait(int waitMs)
{
    stopRequested_ = true;
    requestInterruption();
    if (!isRunning())
        return true;
    return WaitUntil([this] { return finished_.load(); }, waitMs, 100) || wait(0);
}

void TPTC2HostThread::run()
{
    QElapsedTimer clock;
    clock.start();
    try {
        while (!stopRequested_.load() && !isInterruptionRequested()) {
            link_.Cycle(clock.elapsed());
            // A delay of 0 or less becomes 1 ms, which keeps the loop from spinning.
            QThread::msleep(quint64(std::max(1, Shared.HostDelayMs.load())));
        }
    } catch (const std::exception& error) {
        WriteDebugLog(1, QByteArrayLiteral("PTC2HostThread exception: ") + QByteArray(error.what()));
    } catch (...) {
        WriteDebugLog(1, QByteArrayLiteral("PTC2HostThread exception: unknown"));
    }
    // Set after an exception too, so waiting callers are released.
    finished_ = true;
}
