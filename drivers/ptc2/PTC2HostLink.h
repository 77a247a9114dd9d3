#pragma once
// TPTC2HostLink: the PTC-II CRC host-mode link engine. One cycle of it opens, closes and reads the
// port on request, passes bytes through while the modem is in terminal mode, and in host mode sends
// one host frame at a time from the driver's per-channel transmit queues, checks the reply, retries
// on NAK, CRC error and time-out, polls the modem's channels on a fixed schedule, and reports a lost
// host link (five unanswered tries or five NAK/CRC retries in a row set TDecoder::HostLinkLost).
//
// The engine works against a byte-stream seam (TPTC2Stream), not a serial port, and is driven by
// Cycle(now) with a monotonic millisecond clock, so tests run it step by step against an emulated
// modem. TPTC2HostThread (PTC2HostThread.h) runs it in the real program over the driver's TBrevPorts.
//
// Threads: Cycle and everything it runs belong to the one thread that runs the engine (the host
// thread); only that thread touches the stream. The driver (main thread, or the radio thread through
// the driver) talks to it only through:
//   - the TDecoder's queues (ChannelSendQueue, the receive/status/NMEA/... queues) and atomics
//     (HostModeActive, Mode, LinkState, DirectionCode, BusyCount, HostLinkLost, TimeoutCount,
//     HostLinkCounters), which the engine reads and writes;
//   - the atomics of TPTC2HostShared below, set by the driver;
//   - the request members of this class (RequestOpen, RequestClose, SetWantedDTR, RequestModemLines,
//     the terminal queues, the waiting-reply list, ClearFrameInFlight), each safe from any thread.
// TDecoder::ShowLinkMessages is read as set before the engine runs. The engine does not use the
// base's CommandInFlight, CommandSentTime, CommandTimeout or StatusText (plain fields of the main
// thread): the frame in flight lives here behind a lock, and the time-out comes from the shared block.
//
// Stopping: the engine has no thread; whoever runs Cycle stops calling it.

#include "PTC2HostFrames.h"

#include "Decoder.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <array>
#include <atomic>

// The byte-stream seam under the link: the modem's port.
class TPTC2Stream
{
public:
    virtual ~TPTC2Stream() = default;
    // Opens (re-opens when open under another description) with the completed description.
    virtual bool Open(const QByteArray& description, int inBufferSize, int outBufferSize, quint8 options) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    virtual QByteArray ErrorText() = 0;
    virtual QByteArray ReadAll() = 0;  // what the port holds, without waiting
    virtual void Write(const QByteArray& data) = 0;
    virtual void SetDTR(bool on) = 0;
    virtual quint8 ModemLines() = 0;  // TBrevPorts::ModemStatus bits
    virtual QByteArray Name() = 0;    // for log lines
};

// Indexes of TDecoder::HostLinkCounters as the host-mode link uses them.
enum TPTC2HostCounter : int {
    hcNakConnected = 0,   // NAK/CRC retries while a link was up
    hcNakIdle = 1,        // NAK/CRC retries while idle (link state 0 or 7)
    hcConsecutiveNaks = 2 // NAK/CRC retries since the last answered frame
};

// What the PTC-II driver sets for the link (all atomics; any thread).
struct TPTC2HostShared {
    std::atomic<int> CommandTimeoutMs{3000};
    std::atomic<int> HostDelayMs{10};
    std::atomic<bool> NMEAInput{false};
    std::atomic<bool> LocalEcho{false};             // echo our Pactor data ourselves, ignore code 8
    std::atomic<bool> TrxReplyAwaited{false};       // the radio thread waits for a radio's answer
    std::atomic<bool> ReplyLengthExtension{false};  // firmware 3.7g on (JHOST5)
    std::atomic<bool> StatusPollStyle{false};       // firmware 3.3c on, or status level below 3
    std::atomic<int> StatusLevel{0};
    std::atomic<bool> PositionRequestAllowed{true};
    std::atomic<bool> ChangeOverPending{false};
    // Results for the driver.
    std::atomic<qint64> RawBytesReceived{0};
    std::atomic<double> FirstFaxDataTime{0};  // TDateTime of the first fax block, 0 none yet
};

// The counters as the retry text: "PTC-II serial-comm retry count= " + both NAK counts.
QByteArray PTC2RetryText(const TDecoder& decoder);

class TPTC2HostLink
{
public:
    TPTC2HostLink(TDecoder& decoder, TPTC2HostShared& shared, TPTC2Stream& stream);
    TPTC2HostLink(const TPTC2HostLink&) = delete;
    TPTC2HostLink& operator=(const TPTC2HostLink&) = delete;

    // One cycle of the loop (without its sleep). Engine thread.
    void Cycle(qint64 nowMs);

    // --- Requests (any thread) -----------------------------------------------------------------
    // Open with the description; the Pactor channel receives the retry notices. Served by the next
    // cycle; OpenServed/PortOpen/OpenError tell the result.
    void RequestOpen(const QByteArray& description, int messageChannel, bool modemLogPolling);
    bool OpenPending() const { return openRequest_.load(); }
    void RequestClose();
    bool ClosePending() const { return closeRequest_.load(); }
    bool PortOpen() const { return portOpen_.load(); }
    QByteArray OpenError() const;
    void SetWantedDTR(bool on) { wantedDTR_ = on; }
    bool WantedDTR() const { return wantedDTR_.load(); }
    // A modem-line read; served only while the port is open.
    void RequestModemLines() { lineRequest_ = true; }
    bool ModemLinesPending() const { return lineRequest_.load(); }
    quint8 ModemLines() const { return lineState_.load(); }

    // Terminal mode traffic.
    TThreadStringList TerminalOutput;
    TThreadStringList TerminalInput;

    // Waiting replies: AddWaitingReply marks (channel, command) outstanding; GetWaitingReply gives
    // one NUL byte while outstanding, the reply text when it came, empty when none or empty.
    void AddWaitingReply(int channel, const QByteArray& command);
    QByteArray GetWaitingReply(int channel, const QByteArray& command) const;

    // The frame in flight (unframed), empty when none; the driver may give it up while host mode is
    // left or started.
    QByteArray FrameInFlight() const;
    void ClearFrameInFlight();

    // Frames and idle replies per second over the last complete 3-second window.
    double FrameRate() const { return decoder_.HostModeActive.load() ? framesPer3s_.load() / 3.0 : 0.0; }
    double PollRate() const { return idlePer3s_.load() / 3.0; }

private:
    void Open();
    bool ReadHostInput(qint64 now);
    void Dispatch(const QByteArray& frame, const QByteArray& inFlight);
    void DispatchOther(int channel, int code, const QByteArray& info, const QByteArray& inFlight);
    void ProcessHostQueues(qint64 now);
    void SendPTCOutput(const QByteArray& frame, bool retry);
    void MarkInFlight(const QByteArray& frame, qint64 now);
    void SendNew(const QByteArray& frame, qint64 now);
    void QueueCommand(int channel, const QByteArray& command);
    void LinkMessage(int channel, const QByteArray& text);
    void CountFrame(qint64 now);
    QByteArray GPollText() const;
    void ModemLogReply(const QByteArray& info);
    bool InFlight() const;
    static QByteArray WaitingKey(int channel, const QByteArray& command);

    TDecoder& decoder_;
    TPTC2HostShared& shared_;
    TPTC2Stream& stream_;

    // Requests.
    std::atomic<bool> openRequest_{false};
    std::atomic<bool> closeRequest_{false};
    std::atomic<bool> portOpen_{false};
    std::atomic<bool> wantedDTR_{true};
    std::atomic<bool> lineRequest_{false};
    std::atomic<quint8> lineState_{0};
    mutable QMutex requestLock_;  // the texts of the open request and its error
    QByteArray openDescription_;
    QByteArray currentDescription_;
    QByteArray openError_;
    int messageChannel_ = 31;
    bool modemLogPolling_ = false;
    bool appliedDTR_ = false;
    bool dtrApplied_ = false;

    // Frame in flight.
    mutable QMutex flightLock_;
    QByteArray inFlight_;
    qint64 sentAt_ = 0;

    // Receive and sequence state.
    TPtcReplyReader reader_;
    bool wasHost_ = false;
    quint8 sequence_ = 0;
    bool restartFrame_ = false;
    bool resendWanted_ = false;

    // Poll timers (ms of the engine's clock); -1 means never.
    qint64 lastGPoll_ = -1, lastStatusPoll_ = -1, lastPositionRequest_ = -1, last253Poll_ = -1;
    qint64 lastModemLogPoll_ = -1, firstModemLogPoll_ = -1;
    std::array<qint64, 32> lastLQuery_;
    std::array<int, 32> pendingBytes_{};
    bool trxData_ = false, trxEmpty_ = false;
    int spectrumExpected_ = 0;
    bool positionExpected_ = false;
    QByteArray lastPosition_;
    bool linkLostLogged_ = false;

    // Frame-rate window.
    qint64 windowStart_ = 0;
    int windowFrames_ = 0, windowIdle_ = 0;
    std::atomic<int> framesPer3s_{0};
    std::atomic<int> idlePer3s_{0};

    mutable QMutex waitingLock_;
    QHash<QByteArray, QByteArray> waiting_;
};
