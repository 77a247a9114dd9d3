#pragma once
// THALcontrol: the driver of the HAL DXP38 ("DXP38") in its binary host protocol (HALFrames.h). It
// opens the host link (optionally after a restart), moves the serial speed above the modem's 9600
// baud start speed when the port description asks for it and back at the end, sets the modem up for
// Pactor 1, Clover, Amtor or Sitor, feeds transmit data through the modem's 800-byte FIFO, and turns
// the modem's replies into the link state, status codes and received text.
//
// A command waits for its echo (or the 0x7F reply); it is written again after every CommandTimeout,
// at most CommandRetryLimit times, and then given up: logged, HostLinkLost set and the wait that
// sent it fails. A reply whose bytes break off is dropped and the reading goes on behind it.
//
// Threads: created and freed by the decoder list on the main thread; the owning window's timer
// calls Poll. Poll and every operation that changes the driver's state hold PollLock, so the
// transceiver control thread's PollAndCheckPending never meets them. The start-up waits on the
// calling thread, bounded by InitBudgetMs in all. Stopping: ClearState sends the shutdown commands
// and brings the modem back to 9600 baud; the decoder list then closes the port.

#include "Decoder.h"

#include <QByteArray>

class THALcontrol : public TDecoder
{
public:
    explicit THALcontrol(const QByteArray& modemType);

    bool Initialised = false;
    int FifoLevel = 0;
    TDateTime LastFifoQuery = 0;
    TDateTime PollTime = 0;
    quint8 DataStreamState = 1;  // 1 received data follow, 2 the echo of sent data
    bool EscapePending = false;
    bool ChangeoverPending = false;
    int ShiftHz = 200;
    bool OddShift = false;
    QByteArray WantedSettings;
    int WantedBaud = 9600;
    bool DisconnectPending = false;

    // Resends of an unacknowledged command before it is given up.
    int CommandRetryLimit = 5;
    // The whole start-up (all tries) ends after this; the pause after a speed change (ms).
    int InitBudgetMs = 30000;
    int SpeedChangePauseMs = 500;

    bool IsInitialized() override { return Initialised; }
    TDecoderModes GetSupportedModes() override;
    void SetMyCall(const QByteArray& call) override;
    void SetSelcal(const QByteArray& text) override;
    void SetAnswerback(const QByteArray& text) override;
    void SetCompression(bool on) override;
    bool SupportsBinaryTransfer() override { return true; }
    void ProcessCommandQueue() override;
    void ProcessOutputDataQueue() override;
    void SendCommand(const QByteArray& text) override;
    void SendData(const QByteArray& data) override;
    void ClearState() override;
    bool Initialize(int modeCode) override;
    int LeaveMode() override;
    void Connect(const QByteArray& target) override;
    void Disconnect() override;
    void BreakIn() override;
    void Changeover() override;
    void SetListenMode(bool on) override;
    bool WaitForCommands(TDateTime timeout) override;
    bool OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize) override;

    // One try of the host link start.
    bool StartHostLink();
    // The tone command for a shift in Hz (sent when tones are set and the centre is above 400).
    void SendTones(int shift);

protected:
    void DoPoll() override;

private:
    void ReadInput();
    void HandleReply(const QByteArray& raw, const QByteArray& text);
    void LinkEnded();
    // Reads the port until the bytes arrive, the time is up or the driver closes.
    bool WaitForBytes(const QByteArray& bytes, int waitMs);
    int StepMs(double pollIntervals) const;
    bool InPactor() const;
    bool InAmtorOrSitor() const;
    QByteArray ListenCommand() const;

    int commandsGivenUp_ = 0;
    TDateTime partialSince_ = 0;  // when an unfinished reply came to the front of the buffer
    qint64 initDeadlineMs_ = 0;   // on the start-up's clock; 0 outside the start-up
};

// Installs the creator of the HAL driver into the decoder list's factory (main thread, at start-up).
void InstallHALDriverCreator();
