#pragma once
// TPTC1control: the driver of the SCS PTC-I ("PTC-1") in the controller's terminal mode "TERM 3".
// Commands are typed after the "cmd:" prompt (an ESC calls the prompt); the controller marks its own
// text, received data and the echo of sent data with 0x01, 0x02 and 0x03, and answers the status
// request 0x1E with 0x1E and one status byte. The driver offers Pactor 1 (and Longpath).
//
// The status byte is taken from the raw input before any filtering: a status of 0x07 or 0x0A is a
// status, not a BEL or LF to be removed.
//
// Threads: created and freed by the decoder list on the main thread; the owning window's timer calls
// Poll. Poll and every operation that changes the driver's state hold PollLock, so the transceiver
// control thread's PollAndCheckPending never meets them. The start-up reads the port and sleeps on
// the calling thread. Stopping: ClearState sends the shutdown commands, "ST 1" and "T 0"; the
// decoder list then closes the port.

#include "Decoder.h"

#include <QByteArray>

class TPTC1control : public TDecoder
{
public:
    explicit TPTC1control(const QByteArray& modemType);

    quint8 StreamState = 1;  // 1 controller text, 2 received data, 3 echo, 30 status byte next
    quint8 SavedStreamState = 1;
    bool PromptSeen = false;
    // The controller's line being read; past MaxLineLength bytes without CR it is dropped.
    QByteArray CurrentLine;
    static constexpr int MaxLineLength = 65536;
    // The start of the line, as long as a prompt or "*** CLR" is looked for in it.
    QByteArray PromptText;
    static constexpr int PromptTextLength = 7;
    TDateTime LastStatusRequest = 0;
    TDateTime LastStatusTime = 0;
    // Status requests written since the last status byte; once the controller has answered one,
    // more than StatusRequestLimit unanswered in a row, over StatusRequestLimit command time-outs,
    // count as the host link lost.
    int UnansweredStatusRequests = 0;
    static constexpr int StatusRequestLimit = 4;
    bool ClearPending = false;
    bool Initialised = false;

    // Reading an answer in the start-up: until this long without new bytes, or the whole time
    // (ms); the wait for the prompt after "RESTART". Tests shorten them.
    int AnswerQuietMs = 1000;
    int AnswerMaxMs = 3000;
    int RestartWaitMs = 10000;

    bool IsInitialized() override { return Initialised; }
    TDecoderModes GetSupportedModes() override;
    TDateTime GetLastStatusTime() override { return LastStatusTime; }
    quint8 GetStatusClass() override;
    void SetMyCall(const QByteArray& call) override;
    void SetTxDelay(int ms) override;
    void SetCSDelay(int ms) override;
    void SendCommand(const QByteArray& text) override;
    void SendData(const QByteArray& data) override;
    void ProcessCommandQueue() override;
    void ProcessOutputDataQueue() override;
    void ClearState() override;
    bool Initialize(int modeCode) override;
    int LeaveMode() override;
    void Connect(const QByteArray& target) override;
    void Disconnect() override;
    void StartUnproto() override;
    void BreakIn() override;
    void Changeover() override;
    void SetListenMode(bool on) override;
    // Handles what the controller sent since the last call; false.
    virtual bool ProcessInput();

    // One try of the terminal initialisation.
    bool TermInit();
    // A controller text line ended by CR LF.
    void HandleLinkMessage(const QByteArray& line);
    // The status byte of the controller.
    void HandleStatusByte(quint8 status);

protected:
    void DoPoll() override;

private:
    bool InPactorMode() const;
    // Reads the port until AnswerQuietMs pass without new bytes, AnswerMaxMs in all, or closing.
    QByteArray ReadAnswer();
    void TakeTextByte(char c);
    void PromptArrived();
};

// Installs the creator of the PTC-I driver into the decoder list's factory (main thread, at start-up).
void InstallPTC1DriverCreator();
