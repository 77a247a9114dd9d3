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
// SendChannelData and DisconnectChannel send connected data and disconnects. It offers packet only.
//
// Threads: created and freed by the decoder list on the main thread; the owning window's timer
// calls Poll and the channel operations. Poll, EnterPacketMode and the channel operations hold
// PollLock. EnterPacketMode waits up to three poll intervals for each answer of the engine,
// reading the port every few milliseconds on the calling thread.

#include "AGWFrames.h"

#include "Decoder.h"

#include <QByteArray>
#include <QByteArrayList>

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
    // Connected data of a channel, in frames of at most AgwDataChunk bytes.
    void SendChannelData(int radioPort, int channel, const QByteArray& data) override;
    // Asks the engine to end the channel's link; the engine's "d" frame makes it idle.
    void DisconnectChannel(int radioPort, int channel) override;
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
