#pragma once
// TPacketServerCore: the rules of the packet server window, without widgets. It keeps the
// packet-capable modem of the decoder list in packet mode and serves up to ten connections at
// once, one per packet channel, each with its own session engine ("PKT.<n>") and page; page 0
// shows the packet-mode messages. Closing disconnects live channels in order (bounded wait) and
// asks first when connections are up. A port that closes under it after it was open is opened again
// and packet mode entered again, as in the packet client.
//
// Thread use: main thread only; the 100 ms tick is a sub-timer of the main window's timer.

#include <QByteArray>
#include <QByteArrayList>

#include <array>
#include <functional>
#include <memory>

#include "PacketClient.h"
#include "PacketClientCore.h"
#include "ProgramClock.h"

class QObject;
class TDecoder;
class TSessionEngine;
class TSubTimer;

inline constexpr char PacketServerSection[] = "Packet Server";
inline constexpr char PacketServerPlacementName[] = "Packet Server Window";
inline constexpr int PacketServerChannels = 10;
inline constexpr int PacketServerCloseWaitMs = 10000;

// One page: page 0 the status page, pages 1..10 the channels.
struct TPacketServerPage {
    std::unique_ptr<TSessionEngine> Engine;
    TPacketChannelTracker Tracker;
    QByteArray Call, Path;
    int Port = 0;
    int Channel = 0;
    // Controls of a channel page.
    QByteArrayList ConnectToItems;
    QByteArray ConnectTo, ConnectAs;
    bool BBSDown = true;
    bool ConnectDown = false;
    bool Highlighted = false;
    QByteArray Caption;
};

struct TPacketServerView {
    std::function<void(const QByteArray& text)> ShowError;
    std::function<bool(const QByteArray& text)> AskYesNo;  // empty: Yes
    std::function<void()> CloseWindow;
    std::function<void(int page)> ShowPage;
};

class TPacketServerCore
{
public:
    TPacketServerCore();
    ~TPacketServerCore();
    TPacketServerCore(const TPacketServerCore&) = delete;
    TPacketServerCore& operator=(const TPacketServerCore&) = delete;

    const QObject* Owner = nullptr;
    bool AutoStarted = false;
    TPacketServerView View;
    std::function<void()> OnControlsChanged;

    TDecoder* Decoder = nullptr;
    QByteArray ModemType, PortSpec, ErrorText;
    bool PortFailed = false, PacketInitialised = false, PacketFailed = false;
    bool CloseRequested = false, ForcedClose = false;
    int ActivePage = 0;
    int CloseWaitMs = PacketServerCloseWaitMs;
    std::array<TPacketServerPage, PacketServerChannels + 1> Pages;

    TSubTimer* TickTimer() const { return tickTimer_.get(); }
    void FormCreate();
    bool EnsurePacketReady();
    void PacketTick();
    void UpdateChannelState(int channel);
    int ChannelState(int channel) const;
    void PrepareContactLog(int channel, int port, const QByteArray& target, bool outgoing);
    void ConnectButtonClick();
    void DisconnectButtonClick();
    void ConnectAsBoxChange();
    // Channels with a connection up.
    QList<int> LiveChannels() const;
    bool FormCloseQuery(bool mainClosing);
    // The close without waiting in place: BeginClose saves the pages and sends an orderly disconnect
    // to every live channel; true when the close is done. Otherwise CloseStep every PacketCloseStepMs
    // until it returns true: the channels went idle, or CloseWaitMs passed and the links still up
    // are ended at once. Then packet mode is left and the driver released. Safe to call again.
    bool BeginClose();
    bool CloseStep();
    // All of the close at once (blocks while the disconnects run).
    void FormClose();

private:
    void Changed();
    // The port closed under the window: opened again on its schedule, then packet mode again.
    void RecoverPort();
    void Release();
    bool BeginRelease();
    void FinishRelease();
    std::unique_ptr<TSubTimer> tickTimer_;
    TPacketIdleWait idleWait_;
    TPacketPortRecovery portRecovery_;
    bool portWasOpen_ = false;
    QList<int> closing_;  // the channels disconnected by the close
    bool released_ = false;
    bool closeBegun_ = false;
};
