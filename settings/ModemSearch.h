#pragma once
// The setup wizard's search for a PTC-II family modem: each port is opened at a baud rate, sent ESC
// and, when the modem's "cmd:" prompt answers, asked "VER" (with "PTCC 0" first when a second port
// is active) so that the model and firmware can be named from the reply. The search runs on its own
// thread (TModemSearchThread), one port at a time, and can be cancelled between and inside commands;
// it leaves no port open.
//
// Threads: TModemSearchThread is created, started, cancelled and read by the main thread; it only
// touches its own port object. Progress and the result are read under its lock.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>

class TBrevPorts;

// The model and firmware named by a VER reply. False (outputs unchanged) when no model is named.
// The firmware follows "Version " or "Firmware " (the latter wins), without a leading "V.".
bool IdentifyModem(const QByteArray& reply, QByteArray& model, QByteArray& firmwareVersion);
// The search's baud rate for a port from its device description: 115200 for the USB modems, else 57600.
QByteArray SearchBaudForDescription(const QByteArray& description);

struct TModemSearchResult
{
    bool Found = false;
    bool Cancelled = false;
    QByteArray Model;            // "PTC-IIusb" ...
    QByteArray FirmwareVersion;  // "3.3c"; empty when the reply named none
    QByteArray Port, Baud;       // where it answered
    bool CTSWasOn = false;       // the CTS line was on when it answered
};

// One probe after another on one port object. `cancel` (may be null) ends a wait early.
class TModemProbe
{
public:
    explicit TModemProbe(const std::atomic<bool>* cancel = nullptr);
    ~TModemProbe();

    // Opens the port at baud,n,8,1 and asks for the modem; closes it again. True when a model was named.
    bool ProbePort(const QByteArray& port, const QByteArray& baud, TModemSearchResult& result);
    // Writes the command and collects the reply: at most ReplyLimitMs in all, ending QuietMs after the
    // last byte (PromptQuietMs once the reply ends in "cmd:").
    QByteArray SendProbeCommand(const QByteArray& command);

    static constexpr int ReplyLimitMs = 1000;
    static constexpr int QuietMs = 300;
    static constexpr int PromptQuietMs = 100;

private:
    bool Cancelled() const { return cancel_ && cancel_->load(); }

    const std::atomic<bool>* cancel_;
    TBrevPorts* port_;
};

struct TModemSearchPort
{
    QByteArray Port;
    QByteArray Baud;
};

// The search: the ports in order, each probed once (a port named twice is probed the first time).
class TModemSearchThread : public QThread
{
public:
    explicit TModemSearchThread(const QList<TModemSearchPort>& ports);
    ~TModemSearchThread() override;  // cancels and waits

    void Cancel() { cancel_ = true; }
    // The port being probed (1-based index, count) for the progress display.
    void Progress(int& index, int& count, QByteArray& port) const;
    TModemSearchResult Result() const;

protected:
    void run() override;

private:
    const QList<TModemSearchPort> ports_;
    std::atomic<bool> cancel_{false};
    mutable QMutex lock_;
    int index_ = 0;
    QByteArray current_;
    TModemSearchResult result_;
};
