#pragma once
// TPacketClientCore: the rules of the packet client window, without widgets. It takes the
// packet-capable modem of the decoder list (usage Packet), puts it into packet mode once, drives
// packet channel 1 and runs one session engine ("PKT.1") over it; it can call on its own on a grid
// of minutes ("Auto check"). A port that closes under it (the packet engine restarted) is opened
// again and packet mode entered again (TPacketPortRecovery). The window (radio/ui/PacketClientForm)
// mirrors Controls after each OnControlsChanged and answers View.
//
// Thread use: main thread only; the 100 ms tick and the automatic check are sub-timers of the main
// window's timer. The window's close waits at most 10 s for the channel to go idle without blocking:
// BeginClose, then CloseStep on each tick of the window's timer (TPacketIdleWait).

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QList>

#include <functional>
#include <memory>

#include "PacketClient.h"
#include "ProgramClock.h"

class QObject;
class TDecoder;
class TSessionEngine;
class TSubTimer;

inline constexpr char PacketClientWindowName[] = "PKT.1";
inline constexpr char PacketClientPlacementName[] = "Packet Client Window";
inline constexpr int PacketClientChannel = 1;
inline constexpr char PacketWindowWillBeClosed[] = "Packet window will be closed.";
// The step of a packet window's close while it waits for its channels to go idle.
inline constexpr int PacketCloseStepMs = 100;

class TContactLog;

// The contact record of a packet connection (both packet windows): own call, target, channel,
// the offered level; the security level defaults to the system's when securityFromSystem.
void FillPacketContact(TContactLog& c, const QByteArray& ownCall, const QByteArray& target, int channel, bool outgoing,
                       int offeredLevel, bool securityFromSystem);
// The bounded wait of a packet window's close for its channels to go idle, one poll per Step, so
// the window's timer drives it and the event loop keeps running.
class TPacketIdleWait
{
public:
    void Start(const QList<int>& channels, int limitMs);
    void Stop() { running_ = false; }
    bool Running() const { return running_; }
    // Polls the driver once; true (and the wait over) when every channel is idle or the bound has passed.
    bool Step(TDecoder& driver);
    bool AllIdle(const TDecoder& driver) const;

private:
    QList<int> channels_;
    QElapsedTimer since_;
    int limitMs_ = 0;
    bool running_ = false;
};
// Seconds between two tries to open a packet window's port again after it closed under the window.
inline constexpr int PacketPortRetrySeconds = 10;
// A packet window's port that closed under the window (a packet engine that went away): one log
// line, then a try to open it again every PacketPortRetrySeconds, and one line once it is back.
class TPacketPortRecovery
{
public:
    enum class TStep { Waiting, Lost, Reopened };
    // Called on each tick while the port is not open; `now` in ProgramNow's base.
    TStep Step(TDecoder& driver, const QByteArray& portSpec, TDateTime now);
    // The window's line for a step (time stamp first, CR LF last); empty while waiting.
    static QByteArray StepLine(TStep step, TDateTime now);

private:
    bool lost_ = false;
    TDateTime nextTry_ = 0;
};
// The start-up or shut-down command file of a packet window: "<folder><type><packetName>" when it
// exists, else "<folder><type><plainName>".
QByteArray PacketCommandFile(const QByteArray& folder, const QByteArray& type, const char* packetName,
                             const char* plainName);
// The driver's capture lines into "<Capture folder>PktCapstring.txt" when there are any.
void SavePacketCapture(TDecoder& driver);

struct TPacketClientControls {
    QByteArrayList ConnectToItems;
    QByteArray ConnectTo;
    QByteArray ConnectAs;
    QByteArray Period = QByteArrayLiteral("60");
    QByteArray After = QByteArrayLiteral("00");
    bool AutoCheck = false;
    QByteArray CheckLabel;
    bool ConnectEnabled = true, DisconnectEnabled = true;
    bool ConnectDown = false;
    bool BBSDown = true;  // else keyboard mode
    QByteArray CloseCaption = QByteArrayLiteral("Close");
};

struct TPacketClientView {
    std::function<void(const QByteArray& text)> ShowError;
    std::function<bool(const QByteArray& text)> AskYesNo;  // empty: Yes
    std::function<void()> CloseWindow;
    std::function<void(bool busy)> SetBusyCursor;
};

class TPacketClientCore
{
public:
    TPacketClientCore();
    ~TPacketClientCore();  // releases the modem
    TPacketClientCore(const TPacketClientCore&) = delete;
    TPacketClientCore& operator=(const TPacketClientCore&) = delete;

    const QObject* Owner = nullptr;
    TPacketClientView View;
    TPacketClientControls Controls;
    std::function<void()> OnControlsChanged;

    TDecoder* Decoder = nullptr;
    QByteArray ModemType, PortSpec, ErrorText;
    bool PacketAttempted = false;
    bool CloseRequested = false;
    bool ForcedClose = false;
    TPacketChannelTracker Tracker;

    TSessionEngine* Engine() const { return engine_.get(); }
    TSubTimer* TickTimer() const { return tickTimer_.get(); }
    TSubTimer* CheckTimer() const { return checkTimer_.get(); }

    void FormCreate();
    bool EnsurePacketReady();
    void PacketTick();
    void UpdateChannelState();
    int ChannelState() const;
    void PrepareContactLog(int channel, bool outgoing, const QByteArray& target);
    void ConnectButtonClick();
    void DisconnectButtonClick();
    void ConnectAsBoxChange();
    void AutoBoxClick();
    void ScheduleAutoCheck();
    void AutoCheckDue();
    // The close question; false keeps the window.
    bool FormCloseQuery(bool mainClosing);
    // The close without waiting in place: BeginClose saves the settings and starts the release; true
    // when it is done. Otherwise a live link is being disconnected: CloseStep every PacketCloseStepMs
    // until it returns true (the channel went idle, or 10 s passed). Both are safe to call again.
    bool BeginClose();
    bool CloseStep();
    // All of the close at once (blocks while the disconnect runs).
    void FormClose();
    void ReleaseModem();

private:
    void Changed();
    void LinkMessage(const QByteArray& text);
    // The port closed under the window: opened again on its schedule, then packet mode again.
    void RecoverPort();
    bool BeginRelease();
    void FinishRelease();
    std::unique_ptr<TSessionEngine> engine_;
    std::unique_ptr<TSubTimer> tickTimer_, checkTimer_;
    TPacketIdleWait idleWait_;
    TPacketPortRecovery portRecovery_;
    bool released_ = false;
    bool closeBegun_ = false;
};
