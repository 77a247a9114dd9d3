#pragma once
// TAGWControl (modem type "AGW-PE"): reaches the AGW packet engine, an outside program that runs
// packet radio on a sound card or TNC, through its TCP interface (the driver's port is a TCP client
// port opened by the decoder list with the engine's address). EnterPacketMode logs the engine's
// version and radio ports, registers the station's call with the engine ("X"; an engine passes on
// incoming connects only for registered calls) and, once per engine connection, asks for monitor
// frames ("m", which toggles them); LeavePacketMode and ClosePort take the registrations back
// ("x"). RegisterChannel books a channel and asks the engine to connect, ConnectChannel
// connects a given channel (a digipeater path through "v"); Poll turns the engine's
// connect, data, monitor and disconnect frames into the channel table and the receive queues;
// SendChannelData and DisconnectChannel send connected data and disconnects. A link's data goes to
// the engine a few frames at a time as the engine's count of the link's frames ("Y") falls, and its
// disconnect waits for that count to reach 0: an engine drops the frames it holds on a disconnect.
// A connect or disconnect the engine never answers (a radio port it lacks) ends after a bound.
// It offers packet only.
//
// Threads: created and freed by the decoder list on the main thread; the owning window's timer
// calls Poll and the channel operations. Poll, EnterPacketMode and the channel operations hold
// PollLock. EnterPacketMode waits up to three poll intervals for each answer of the engine,
// reading the port every few milliseconds on the calling thread.

#include "AGWFrames.h"

#include "Decoder.h"

#include <QByteArray>
#include <QByteArrayList>

#include <array>

// Most data frames of one link the driver leaves with the engine at a time.
inline constexpr int AgwEngineFrameLimit = 7;
// Monitor frames a receive queue keeps while nobody reads them; the oldest go first.
inline constexpr int AgwMonitorKeep = 500;
// Polls a "Y" may stay unanswered before the driver stops waiting on the engine's counts.
inline constexpr int AgwCountWaitPolls = 50;
// Seconds a connect or a disconnect waits for the engine's "C" or "d" before the channel is idle
// again: well beyond an engine's own retries (FRACK * RETRY, 30 s by default); a connect through
// digipeaters waits (2 * digipeaters + 1) times as long, as the engine's retries do.
inline constexpr int AgwAnswerWaitSeconds = 120;

// What the driver holds back for one link.
struct TAgwLinkFlow {
    QByteArray Pending;              // data not given to the engine yet
    int EngineFrames = 0;            // frames the engine holds for the link, as far as known
    int AskedPolls = -1;             // polls since "Y" was sent; -1 when none is unanswered
    int SentSinceAsk = 0;            // frames sent after that "Y"
    bool DisconnectWaiting = false;  // "d" goes once the engine holds no frame of the link
    TDateTime AnswerDue = 0;         // UTC by which the engine's "C" or "d" is due; 0 not set
};

class TAGWControl : public TDecoder
{
public:
    explicit TAGWControl(const QByteArray& modemType);

    bool LinkReady = false;     // the engine link was initialised
    QByteArray FrameBuffer;     // bytes received and not yet split into frames
    QByteArrayList Frames;      // whole received frames, oldest first
    QByteArrayList RadioPorts;  // the engine's radio port descriptions
    int RadioPortCount = 0;
    QByteArrayList RegisteredCalls;  // calls registered with the engine on this connection
    bool MonitorAsked = false;       // "m" was sent on this connection
    std::array<TAgwLinkFlow, DecoderChannelCount> Flows;
    bool EngineCountsFrames = true;  // false once the engine left a "Y" unanswered
    bool MonitorDropLogged = false;  // dropping unread monitor frames was logged on this connection

    bool SupportsBinaryTransfer() override { return true; }
    TDecoderModes GetSupportedModes() override { return DecoderModeBit(dmPacket); }
    bool EnterPacketMode(const QByteArray& call) override;
    // Takes back every call registered with the engine.
    void LeavePacketMode() override;
    // A new engine connection knows no registrations and sends no monitor frames yet.
    bool OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize) override;
    void ClosePort() override;
    // The channel's own call is registered with the engine, so that calls to it come in.
    void SetChannelMyCall(int channel, const QByteArray& call) override;
    int RegisterChannel(int radioPort, const QByteArray& remoteCall, const QByteArray& ownCall) override;
    // Calls "CALL[ v DIGI ...]" on that channel with the channel's own call: "C", or "v" with the
    // digipeater path.
    void ConnectChannel(int radioPort, int channel, const QByteArray& target) override;
    // Connected data of a channel, in frames of at most AgwDataChunk bytes; what would give the
    // engine more than AgwEngineFrameLimit frames of the link waits for its "Y" answers.
    void SendChannelData(int radioPort, int channel, const QByteArray& data) override;
    // Asks the engine to end the channel's link once the engine holds none of its data (a second
    // call does not wait); the engine's "d" frame makes it idle.
    void DisconnectChannel(int radioPort, int channel) override;
    // Ends the link at once; data still held back is dropped.
    void DisconnectChannelNow(int radioPort, int channel) override;

    // What the engine link does not use.
    void SetListenMode(bool) override {}
    void SetMyCall(const QByteArray&) override {}
    void ProcessOutputDataQueue() override {}
    void SendCommand(const QByteArray&) override {}
    void SendData(const QByteArray&) override {}
    void SendChannelCommand(int, int, const QByteArray&) override {}
    void ClearState() override {}
    bool Initialize(int) override { return false; }
    int LeaveMode() override { return 0; }
    bool IsInitialized() override { return false; }
    bool HasRadioPort(int) override { return false; }

    // Reads the port and moves every whole frame into Frames.
    void ReadFrames();
    // Sends a frame of that kind with radio port 0, no calls and no data, then reads frames for up
    // to three poll intervals for one of the same kind: its data, or empty.
    QByteArray AskEngine(char kind);

protected:
    void DoPoll() override;

private:
    void HandleFrame(const TAgwFrame& frame);
    // Queues a monitor frame, keeping at most AgwMonitorKeep of them in the queue.
    void QueueMonitor(const QByteArray& text);
    // Gives the engine the link's held-back data while its count stays below the limit.
    void SendPendingData(int channel);
    // Sends the link's "d" now; held-back data is dropped (logged).
    void SendDisconnect(int channel);
    // Asks "Y" for links with data or a disconnect waiting; stops waiting on a silent engine.
    void FollowLinkFlows();
    // A connect or disconnect the engine leaves unanswered past its AnswerDue leaves the channel
    // idle (logged); a connect gets a "d" so that the engine stops calling.
    void EndUnansweredLinks();
    void ExpectAnswer(int channel, int digipeaters);
    void ForgetLinkFlow(int channel);
    // Without the engine connection no frame of its links comes any more, their "d" neither: the
    // channels' links end here (logged).
    void EndLinksWithoutEngine();
    // The channel a link the engine reports goes on: the one that holds the pair (the answer to
    // our own call, or the station calling again); else the first of the channels the windows
    // follow (PacketChannelCount) with no key. -1 when every one of those is held, or when the
    // pair's last link there has ended but its window has not released it yet.
    int IncomingLinkChannel(const QByteArray& remoteCall, const QByteArray& ownCall);
    // Asks the engine's version and radio ports; false for an engine too old or silent.
    bool PrepareEngineLink();
    // Sends "X" for a call not yet registered on this connection.
    void RegisterCall(const QByteArray& call);
    void UnregisterCalls();
    void ForgetEngineLink();
};

// Installs the creator into the decoder list's factory (main thread, at start-up).
void InstallAGWDriverCreator();
