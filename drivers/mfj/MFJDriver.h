#pragma once
// TMFJControl: the driver of the MFJ multimode controllers ("MFJ-1276", "MFJ-1278B") in their plain
// terminal dialogue. Commands are typed at the "cmd:" prompt ("p_cmd:" in Pactor), data are typed in
// converse mode ("K"), and the controller's own lines begin with "*** ". The driver offers Pactor 1.
//
// In this dialogue received text cannot be fully told apart from the controller's lines: a
// controller line or prompt is taken only at the start of a line, so received text that itself
// begins a line with "*** CONNECTED" or "cmd:" is still read as the controller's. Sent data are
// paced by their echo (at most 200 bytes unechoed); an echo that does not come within the command
// time-out is no longer waited for. Input that stays unended past MaxHeldInput bytes (a controller
// line or echo without CR, a word without blank, ":" or CR) is no longer held: it is passed on as
// received data.
//
// Threads: created and freed by the decoder list on the main thread; the owning window's timer calls
// Poll. Poll and every operation that changes the driver's state hold PollLock, so the transceiver
// control thread's PollAndCheckPending never meets them. The start-up reads the port and sleeps on
// the calling thread. Stopping: ClearState sends the shutdown commands; the decoder list then closes
// the port.

#include "Decoder.h"

#include <QByteArray>

class TMFJControl : public TDecoder
{
public:
    explicit TMFJControl(const QByteArray& modemType);

    bool Initialised = false;
    bool PromptSeen = false;
    bool EchoPending = false;
    TDateTime TimeUnit = 0;
    // The controller's lines and the commands' echoes, each kept to its newest MaxControllerText bytes.
    QByteArray OtherLines;
    QByteArray ControllerLog;
    static constexpr int MaxControllerText = 16384;
    static constexpr int MaxHeldInput = 65536;
    bool BreakSent = false;
    TDateTime BreakSentTime = 0;
    // Tries of a command or of Ctrl-C in a row that went without a prompt and without any byte from
    // the controller; past MissedAnswerLimit the controller counts as not answering (HostLinkLost).
    int SilentMisses = 0;
    static constexpr int MissedAnswerLimit = 4;
    int Unechoed = 0;
    bool DisconnectPending = false;
    bool ChangeoverPending = false;
    // The next byte read begins a line (controller lines and prompts are taken only there).
    bool AtLineStart = true;

    // The wait for the prompt in ms: in all, silence that counts as an idle modem, the answer to CR.
    int PromptWaitMs = 7000;
    int PromptQuietMs = 3000;
    int PromptAnswerMs = 5000;

    bool IsInitialized() override { return Initialised; }
    void NoteTry(bool missed);
    TDecoderModes GetSupportedModes() override;
    bool OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize) override;
    void SendCommand(const QByteArray& text) override;
    void SendData(const QByteArray& data) override;
    void ProcessCommandQueue() override;
    void ProcessOutputDataQueue() override;
    void ClearState() override;
    bool Initialize(int modeCode) override;
    int LeaveMode() override;
    void Connect(const QByteArray& target) override;
    void Disconnect() override;
    void Changeover() override;
    void StartUnproto() override;
    void BreakIn() override;
    void SetListenMode(bool on) override;

    // One try of the terminal initialisation.
    bool TermInit();
    // One step of reading the input; false when nothing more can be taken now.
    bool ReadStep();

protected:
    void DoPoll() override;

private:
    bool WaitForPrompt();
    bool InArqMode() const;
    bool DataOutstanding();
    void ControllerMessage(const QByteArray& message);

    int bytesRead_ = 0;         // bytes read since the start-up began
    int bytesAtLastTry_ = 0;    // bytesRead_ when the last command or Ctrl-C was written
    TDateTime lastEchoTime_ = 0;
};

// Installs the creator of the MFJ driver into the decoder list's factory (main thread, at start-up).
void InstallMFJDriverCreator();
