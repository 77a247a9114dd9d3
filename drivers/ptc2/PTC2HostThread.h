#pragma once
// TPTC2HostThread: the one I/O thread of a PTC-II driver. It runs the host-mode link
// (TPTC2HostLink) over the driver's TBrevPorts and is the only code that touches that port once
// started: it opens, re-opens and closes it, applies DTR, reads the modem lines, passes terminal
// bytes through and runs every host-mode frame.
//
// Threads: created (not started) by the driver on the main thread; the first Open starts it at the
// highest priority short of time-critical. After that, the driver's side (main thread, or the radio
// thread through the driver) calls only the operations below; each sets a request and, where a
// result is needed, waits for the thread in 10 or 100 ms steps. Between cycles the thread sleeps the
// host delay (Shared.HostDelayMs, at least 10 ms once a port was opened). The driver's queues and
// the atomics of TDecoder and Shared are the only other meeting points (see PTC2HostLink.h).
//
// Stopping: StopAndWait (any thread but the host thread) asks the loop to end and waits up to 10 s;
// the destructor calls it, logs "Timeout stopping PTC2HostThread" when the thread did not finish in
// time, and then waits for it without limit rather than free a running thread. An exception inside a
// cycle ends the loop with "PTC2HostThread exception: " in the debug log.

#include "PTC2HostLink.h"

#include "BrevPorts.h"

#include <QThread>

#include <atomic>

// The link's stream over a TBrevPorts (the driver's Port).
class TBrevPortsStream : public TPTC2Stream
{
public:
    explicit TBrevPortsStream(TBrevPorts& port) : port_(port) {}
    bool Open(const QByteArray& description, int inBufferSize, int outBufferSize, quint8 options) override;
    void Close() override { port_.SetActive(false); }
    bool IsOpen() override { return port_.IsOpen(); }
    QByteArray ErrorText() override { return port_.ErrorText(); }
    QByteArray ReadAll() override { return port_.IsOpen() ? port_.Read(0) : QByteArray(); }
    void Write(const QByteArray& data) override { port_.Write(data); }
    void SetDTR(bool on) override { port_.SetDTR(on); }
    quint8 ModemLines() override { return port_.ModemStatus(); }
    QByteArray Name() override { return port_.PortName; }

private:
    TBrevPorts& port_;
};

class TPTC2HostThread : public QThread
{
public:
    // Over the driver's port.
    TPTC2HostThread(TDecoder& decoder, TBrevPorts& port);
    // Over any stream (tests: an in-memory pipe to an emulated modem).
    TPTC2HostThread(TDecoder& decoder, TPTC2Stream& stream);
    ~TPTC2HostThread() override;

    TPTC2HostShared Shared;

    // Opens (or re-opens at another description) and waits up to waitMs in 100 ms steps. True when
    // the request was served and the port is open; else OpenError() holds the port's error text.
    bool Open(const QByteArray& description, int messageChannel, bool modemLogPolling, int waitMs = 5000);
    QByteArray OpenError() const { return link_.OpenError(); }
    // Closes when open; waits up to waitMs.
    void Close(int waitMs = 5000);
    bool IsPortOpen() const { return link_.PortOpen(); }
    void SetDTR(bool on) { link_.SetWantedDTR(on); }
    bool GetDTR() const { return link_.WantedDTR(); }
    // The modem lines (TBrevPorts::ModemStatus bits); 0 when the port is closed or no answer came
    // within waitMs.
    quint8 GetModemLines(int waitMs = 1000);
    // Terminal mode: text for the port; what the port gave (count 0: all; else exactly count
    // bytes or nothing).
    void WriteString(const QByteArray& text) { link_.TerminalOutput.Add(text); }
    QByteArray ReadString(int count);

    void QueueCommandForReply(int channel, const QByteArray& command);
    QByteArray GetCommandReply(int channel, const QByteArray& command) const
    {
        return link_.GetWaitingReply(channel, command);
    }
    TPTC2HostLink& Link() { return link_; }
    double GetHostFrameRate() const { return link_.FrameRate(); }
    double GetHostPollRate() const { return link_.PollRate(); }

    // Asks the loop to end and waits up to waitMs in 100 ms steps; true when it finished (or never ran).
    bool StopAndWait(int waitMs = 10000);
    bool Finished() const { return finished_.load(); }

protected:
    void run() override;

private:
    bool WaitUntil(const std::function<bool()>& done, int waitMs, int stepMs);

    TDecoder& decoder_;
    std::unique_ptr<TBrevPortsStream> portStream_;
    TPTC2HostLink link_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
};
