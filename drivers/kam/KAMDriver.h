#pragma once
// TKAMControl: the driver of the Kantronics multimode controllers ("KAM", "KAM+", "KAM-98", "KPC-3",
// "KAM-XL") in their host mode (KAMFrames.h). It brings the controller from its "cmd:" prompt into
// host mode, sets it up per model, and offers Pactor 1, G-TOR, Amtor, Sitor/FEC, packet with up to
// ten channels, RTTY, CW and weather-fax reception. Commands go one at a time (the next waits for
// the controller's reply); data leave one frame per poll, paced by the controller's free transmit
// buffer ("FREE BYTES" of the "S" status reply); the link state follows the '?' link-status answers
// and the status texts.
//
// Threads: created and freed by the decoder list on the main thread. The owning window's timer calls
// Poll and PollPacketStatus; Poll and every operation that changes the driver's state hold PollLock,
// so the transceiver control thread's PollAndCheckPending never meets them. Waits (start-up,
// WaitForCommands, immediate frames) poll the port on the calling thread. Stopping: ClearState
// sends the shutdown commands and leaves host mode; the decoder list then closes the port.

#include "KAMFrames.h"

#include "Decoder.h"

#include <QByteArray>

class TKAMControl : public TDecoder
{
public:
    explicit TKAMControl(const QByteArray& modemType);

    // Model quirks (the exact type text).
    const bool ModelKam98;
    const bool ModelKpc3;
    const bool ModelKamXL;
    const TKamModel Model;
    char CommandPort;
    char PacketPort = '1';
    bool Initialized = false;
    int FreeBytes = 0;
    int MostFreeBytes = 0;
    bool StatusRequestOutstanding = false;
    TDateTime NextStatusRequest = 0;
    bool DisconnectPending = false;
    TDateTime DisconnectPendingSince = 0;
    bool LinkPollOutstanding = false;
    TDateTime NextLinkPoll = 0;
    TDateTime LinkPollSentTime = 0;
    bool TonesChanged = false;
    QByteArray StandbyCommand;
    bool FreesigSeen = false;
    TDateTime FreesigTime = 0;

    // Pauses of the start-up and of leaving fax mode (ms); tests shorten them.
    int FailedStartPauseMs = 500;
    int LeaveFaxPauseMs = 1000;

    void SetCompression(bool on) override;
    bool SupportsBinaryTransfer() override { return true; }
    TDecoderModes GetSupportedModes() override;
    void ProcessCommandQueue() override;
    void ProcessOutputDataQueue() override;
    void SetListenMode(bool on) override;
    void SetMyCall(const QByteArray& call) override;
    void SetSelcal(const QByteArray& text) override;
    void SetAnswerback(const QByteArray& text) override;
    quint8 GetStatusClass() override;
    void SetChannelMyCall(int channel, const QByteArray& call) override;
    void PollPacketStatus() override;
    void ClearState() override;
    void SendCommand(const QByteArray& text) override;
    void SendData(const QByteArray& data) override;
    void Connect(const QByteArray& call) override;
    void Disconnect() override;
    void FlushTransmit() override;
    void StartUnproto() override;
    void BreakIn() override;
    void Changeover() override;
    bool Initialize(int modeCode) override;
    int LeaveMode() override;
    void SendChannelCommand(int radioPort, int channel, const QByteArray& text) override;
    void SendChannelData(int radioPort, int channel, const QByteArray& data) override;
    void ConnectChannel(int radioPort, int channel, const QByteArray& target) override;
    void DisconnectChannel(int radioPort, int channel) override;
    void DisconnectChannelNow(int radioPort, int channel) override;
    bool EnterPacketMode(const QByteArray& call) override;
    void LeavePacketMode() override {}
    bool HasRadioPort(int port) override { return port == 1; }
    bool IsInitialized() override { return Initialized; }

    // One attempt of the start-up into host mode.
    bool StartHostMode();
    // "MON ON/OFF" and the like for the listen flag.
    QByteArray MonitorCommand() const;
    // The tone commands for a shift in Hz.
    void SendToneCommands(int shift);
    // All queued data left the controller: nothing queued and the buffer as empty as ever seen.
    bool AllDataTransmitted();

protected:
    void DoPoll() override;

private:
    // FEND code FEND written at once: after the queued commands are done (not when they time out);
    // inside a poll without waiting.
    void WriteImmediate(char code);
    void HandleFrame(const TKamFrame& frame);
    void HandleStatusText(int channel, const QByteArray& text);
    void HandleLinkStatus(const QByteArray& bytes);
    // Reads the port until the text (without regard to case) arrives or the time is up.
    bool WaitForText(const QByteArray& text, int waitMs);
    bool InPactorMode() const;
    bool InSitorOrAmtor() const;
    void QueueChannelCommand(int channel, const QByteArray& text);
    bool SendModeCommands(int modeCode);

    bool inPoll_ = false;
    TDateTime now_ = 0;
};

// Installs the creator of the KAM family into the decoder list's factory (main thread, at start-up).
void InstallKAMDriverCreator();
