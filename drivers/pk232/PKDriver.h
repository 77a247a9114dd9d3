#pragma once
// TPKControl: the driver of the PK-232 family ("PK-232", "PK-900", "DSP-2232", "DSP-1232",
// "DSP-232") in the controller's block host mode (PKBlocks.h). It finds the "cmd:" prompt, reads
// the firmware version, switches the controller into host mode and sets it up, and offers Pactor 1,
// Amtor, Sitor and packet with up to ten channels. Commands go one at a time through the base's
// command path and end with the controller's acknowledgement of the same mnemonic; data blocks go
// one at a time, paced by the controller's free buffers ("ZF"), and end with its data
// acknowledgement or are dropped after the command time-out. Every second without other traffic it
// asks for the operating status ("OP"), the transmit status ("ZS") and the free buffers.
//
// Threads: created and freed by the decoder list on the main thread; the owning window's timer
// calls Poll. Poll and every operation that changes the driver's state hold PollLock, so the
// transceiver control thread's PollAndCheckPending never meets them. The start-up reads the port
// and sleeps on the calling thread. Stopping: ClearState sends the shutdown commands and leaves host
// mode; the decoder list then closes the port.

#include "PKBlocks.h"

#include "Decoder.h"

#include <QByteArray>

class TPKControl : public TDecoder
{
public:
    explicit TPKControl(const QByteArray& modemType);

    bool Initialized = false;
    bool Leaving = false;
    int FreeBuffers = 400;
    int MostFreeBuffers = 0;
    bool ChangeoverPending = false;
    bool DisconnectPending = false;
    TDateTime LastStatusRequest = 0;
    QByteArray PreviousModeMnemonic;

    // Pauses and the read step of the start-up (ms); tests shorten them.
    int AutobaudPauseMs = 750;
    int ResetPauseMs = 2000;
    int HostSettlePauseMs = 100;
    int DspHostSettlePauseMs = 1000;
    int ReadStepMs = 50;

    void SetCompression(bool on) override;
    void SetBinaryTransparent(bool on) override;
    bool SupportsBinaryTransfer() override { return true; }
    TDecoderModes GetSupportedModes() override;
    void ProcessOutputDataQueue() override;
    void SetListenMode(bool on) override;
    void SetMyCall(const QByteArray& call) override;
    void SetSelcal(const QByteArray& text) override;
    void SetAnswerback(const QByteArray& text) override;
    void SetChannelMyCall(int channel, const QByteArray& call) override;
    void ClearState() override;
    void SendCommand(const QByteArray& text) override;
    void SendData(const QByteArray& data) override;
    void Connect(const QByteArray& call) override;
    void Disconnect() override;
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
    void LeavePacketMode() override;
    bool HasRadioPort(int port) override { return port == 1; }
    bool IsInitialized() override { return Initialized; }

    // One attempt of the start-up into host mode.
    bool StartHostMode();

protected:
    void DoPoll() override;

private:
    // What the controller writes until it pauses (start-up).
    QByteArray ReadReply();
    void TakeVersion(const QByteArray& reply);
    void HandleBlock(const QByteArray& block);
    void HandleAcknowledgement(const QByteArray& block, const QByteArray& body);
    void HandleOperatingStatus(const QByteArray& answer);
    void HandleLinkMessage(quint8 ctl, const QByteArray& body);
    void LinkEnded();
    void RequestStatus();
    bool InPactorModes() const;        // Pactor to Pactor4
    bool InPactorOrPactor1() const;
    bool InSitorOrAmtor() const;
};

// Installs the creator of the PK-232 family into the decoder list's factory (main thread, at
// start-up).
void InstallPK232DriverCreator();
