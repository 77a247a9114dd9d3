#pragma once
// TPTC2Control: the driver of the SCS PTC-II family (PTC-II, -IIe, -IIex, -IIpro, -IIusb, -IIIusb,
// -IInet, -IItrx, DR-7800, DR-7400). It finds the modem at its "cmd:" prompt in terminal mode,
// resets it when asked, reads model and firmware from the version reply, configures it (keeping
// what it changed in a restore list), switches into CRC host mode and back, carries commands and
// link data in both modes, and restores the modem's settings at the end.
//
// Threads: the driver lives on the main thread. It is created and freed by the decoder list; the
// owning window's timer calls Poll and the other operations; the transceiver control thread calls
// only what TDecoder allows it (PollAndCheckPending and the reads named in Decoder.h), serialised
// with the main thread by PollLock. All port traffic goes through the driver's own host thread
// (TPTC2HostThread): the driver never touches the port, it only fills the terminal output queue or
// the per-channel transmit queues and reads the terminal input, status and receive queues. Waits
// (WaitForCommands, TermInit) poll every 10 ms on the calling thread.
//
// The base operations that map to modem commands are in PTC2Commands.cpp (see PTC2Commands.h).
//
// Stopping: ClearState leaves host mode and restores the modem's settings; the destructor stops the
// host thread (StopAndWait, 10 s) and frees it. The port is closed by the decoder list (ClosePort).

#include "PTC2HostThread.h"
#include "PTC2Status.h"

#include "Decoder.h"
#include "StringList.h"
#include "ThreadStringList.h"

#include <QByteArray>

#include <functional>
#include <memory>

// Firmware features read from the version reply (a DR model sets them all).
struct TPTC2Features {
    int StatusLevel = 0;          // 1 from 2.6, 3 from 3.1v
    bool Version26 = false;       // 2.6: "CWID 4 2", radio commands as hex lines in terminal mode
    bool TrxChannel253 = false;   // 3.1i on the plain PTC-II types: radio data over channel 253
    bool TrxTypeNoVfo = false;    // 3.1n: "TRX TY" without VFO letter
    bool SgcOver253 = false;      // 3.1u
    bool ConnectPrefix = false;   // 3.2T: "%n " before a connect
    bool IdAfterDisconnect = false;  // 3.3a (also "TONE" with two values)
    bool IdKeepsEcho = false;     // 3.3b
    bool StatusPollStyle = false; // 3.3c, or status level below 3
    bool TrxParity = false;       // 3.3g
    bool ScanLockW = false;       // 3.3J
    bool FaxInHost = false;       // 3.4d
    bool SpectrumAtS = false;     // 3.4i
    bool NoPositionPoll = false;  // 3.5m
    bool TrxRtsCommand = false;   // 3.6a
    bool Jhost5 = false;          // 3.7g: host mode with the reply length extension
    // DR models.
    bool DrDsp = false;           // 2.0
    bool Dr220 = false;           // 2.20
    bool DrSysLog = false;        // 2.30: "SYS LOG DISABLE"
    bool DrModemLog = false;      // 2.30.20: modem log polled on channel 248
    bool Dr7800 = false;
};

// What the version reply tells.
struct TPTC2Version {
    QByteArray Model;       // "PTC-IIusb", "DR-7800", ... or empty
    QByteArray Version;     // "3.8d"
    bool AlternativeFirmware = false;
    bool Professional = false;
    bool Level3 = false;
    bool P4Capable = false;
    QByteArray RadioPort1Modem;  // "DSP", "AFSK", "FSK", "Unknown" or empty
    QByteArray RadioPort2Modem;
    TPTC2Features Features;
};

// The marker word of the alternative firmware in the version reply.
inline constexpr char PTC2AlternativeFirmwareMarker[] = "Alternative";

// Parses a version reply for the configured modem type (the type decides channel 253 radio data).
TPTC2Version ParsePTC2Version(const QByteArray& text, const QByteArray& modemType);

class TPTC2Control : public TDecoder
{
public:
    // Over the driver's own port.
    explicit TPTC2Control(const QByteArray& modemType);
    // Over any byte stream (tests: an emulated modem).
    TPTC2Control(const QByteArray& modemType, TPTC2Stream& stream);
    ~TPTC2Control() override;

    // --- State (main thread) ---------------------------------------------------------------------
    bool Initialized = false;
    bool PromptSeen = false;
    bool PTSent = false;
    TPTC2Version Version;
    TStringList RestoreList;  // "name value" lines sent back at the end
    bool TNCModeLeft = false;
    int PTCCValue = -1;
    int ToneMode = -1, Mark = -1, Space = -1;
    int LastFSKAmplitude = 0, LastPSKAmplitude = 0;
    int PortBaud = 0;
    bool LeaveHostWanted = false;
    bool CommandsViaTerminal = false;
    bool StartHostWanted = false;
    bool HostStartRunning = false;
    bool TrxTypeSent = false;
    TDateTime LastPositionRequest = 0;
    bool PositionReplyExpected = false;
    TDateTime LastKeepAlive = 0;
    TDateTime LastStatus = 0;
    bool NMEAInputOn = false;
    bool TrxDU = false;            // "TRX DU" last set by SetTrxDU
    TDateTime BreakInTime = 0;     // when the pending break-in was sent
    bool FaxSuspended = false;     // raw stream stopped for a radio command (SuspendRawMode)
    TDateTime FaxSuspendedAt = 0;
    quint8 ModeBeforeSuspend = 0;
    bool ScanLockRequested = false;
    TRadioOutputParams RadioRequest;  // the radio request being carried out
    bool LocalEcho = false;
    bool PacketMode = false;
    bool DisableAutoDecode = false;  // the "Disable Auto Decode" setting
    QByteArray LastCommandReply;  // reply text of the last terminal command
    TPTC2LinkStatus LinkStatus;   // what the status and link texts reported (PTC2Status.cpp)
    // Quiet times of the terminal reads (ms); tests shorten them.
    int TermQuietMs = 300;
    int PromptQuietMs = 100;

    TPTC2HostThread& HostThread() { return *thread_; }

    // --- Overrides of TDecoder ---------------------------------------------------------------------
    bool Initialize(int modeCode) override;
    bool IsInitialized() override { return Initialized; }
    void ClearState() override;
    void SendCommand(const QByteArray& text) override;
    void SendData(const QByteArray& text) override;
    bool HasPendingCommands() override;
    // The time-out restarts whenever the pending count changes.
    bool WaitForCommands(TDateTime timeout) override;
    void ProcessCommandQueue() override;
    void ProcessOutputDataQueue() override;
    bool OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize) override;
    void ClosePort() override;
    bool IsPortOpen() override;
    bool IsPortReady() override;
    void WriteString(const QByteArray& text) override;
    QByteArray ReadString(int count) override;
    bool GetDTR() override;
    void SetDTR(bool on) override;
    TDateTime GetDTRTime() override { return dtrTime_; }
    quint8 GetModemLines() override;
    void SetNMEAInput(bool on) override { NMEAInputOn = on; thread_->Shared.NMEAInput = on; }
    double GetHostFrameRate() override { return thread_->GetHostFrameRate(); }
    double GetHostPollRate() override { return thread_->GetHostPollRate(); }
    qint64 GetFaxBytesReceived() override { return thread_->Shared.RawBytesReceived.load(); }
    TDateTime GetFirstFaxDataTime() override { return thread_->Shared.FirstFaxDataTime.load(); }
    TDateTime GetLastStatusTime() override { return LastStatus; }
    // Status fields (PTC2Status.cpp).
    int GetSpeedLevel() override { return LinkStatus.SpeedLevel; }
    int GetMaxSpeedLevel() override { return PTC2MaxSpeedLevel(LinkSubmode.load()); }
    QByteArray GetSpeedLevelText() override { return LinkStatus.SpeedLabel; }
    QByteArray GetSpeedText() override { return LinkStatus.SpeedText; }
    int GetFrequencyError() override { return LinkStatus.FrequencyError; }
    int GetLinkStartFrequencyError() override { return LinkStatus.LinkStartFrequencyError; }
    quint8 GetStatusClass() override;
    bool IsFaxHostStream() override;
    TDecoderModes GetSupportedModes() override { return PTC2SupportedModes(Version); }

    // Command mapping (PTC2Commands.cpp).
    void SetFSKAmplitude(int level) override;
    void SetPSKAmplitude(int level) override;
    int MaxFSKAmplitude() override;
    int MaxPSKAmplitude() override { return MaxFSKAmplitude(); }
    int MinFSKAmplitude() override;
    int MinPSKAmplitude() override { return MinFSKAmplitude(); }
    void SetTxFrequency(double kHz) override;
    void SetAmplitudeScale(double value) override;
    void SetTxDelay(int ms) override;
    void SetCSDelay(int ms) override;
    void SetToneGenParam1(int value) override;
    void SetToneGenParam2(int value) override;
    void SetUnprotoParams(const QByteArray& text) override;
    void SetConnectionsDisabled(bool on) override;
    void SetCWIDActive(bool on) override;
    void SetCWIDEnabled(bool on) override;
    void SetCWIDSpeed(int value) override;
    void SetTrxRtsOff(bool on) override;
    void SetCompression(bool on) override;
    bool SupportsBinaryTransfer() override { return true; }
    void SetListenMode(bool on) override;
    void SetCWSpeed(int value) override;
    void SetRTTYBaud(int value) override;
    void SetRTTYShift(int value) override;
    void SetRTTYInvert(bool on) override;
    void SetFECShift(int value) override;
    void SetFECInvert(bool on) override;
    void SetMyCall(const QByteArray& call) override;
    void SetSelcal(const QByteArray& text) override;
    void SetTrxDU(bool on) override;
    void SetChannelMyCall(int channel, const QByteArray& call) override;
    void Connect(const QByteArray& target) override;
    void Disconnect() override;
    void DisconnectNow() override;
    void FlushTransmit() override;
    void StartUnproto() override;
    void StartPactorUnproto() override;
    void StartToneGenerator() override;
    void BreakIn() override;
    void Changeover() override;
    int LeaveMode() override;
    int LeaveRawMode() override;
    void SendChannelCommand(int radioPort, int channel, const QByteArray& text) override;
    void SendChannelData(int radioPort, int channel, const QByteArray& data) override;
    void ConnectChannel(int radioPort, int channel, const QByteArray& target) override;
    void DisconnectChannel(int radioPort, int channel) override;
    void DisconnectChannelNow(int radioPort, int channel) override;
    bool PacketBesidePactor() override;
    bool EnterPacketMode(const QByteArray& call) override;
    void LeavePacketMode() override;
    bool HasRadioPort(int port) override;
    bool CanPollRadio() override;
    bool SuspendRawMode() override;
    void ResumeRawMode() override;
    bool HasSpectrum() override { return Version.Features.SpectrumAtS; }
    bool RequestSpectrum() override;
    bool PowerOff() override;
    bool IsChannelFree() override;
    bool RequestScanLock() override;
    bool PollScanLock(quint8& answer) override;
    void ReleaseScanLock() override;
    bool IsOkToScan() override;

    // --- Driver operations (main thread) ---------------------------------------------------------
    // Finds the modem at its prompt, reads the version and configures it; the result is Initialized.
    bool TermInit(TDateTime timeout);
    // Version parse into Version and the base's FirmwareVersion; shares the flags with the link.
    void ParseVersion(const QByteArray& text);
    bool StartHostMode(TDateTime timeout);
    void LeaveHostMode();
    void RestoreAndShutdown();
    void RequestStartHost() { StartHostWanted = true; }
    void RequestLeaveHost() { LeaveHostWanted = true; }

    // Settings check and record (with "Restore settings" the old value goes to the restore list).
    QByteArray QuerySetting(const QByteArray& name, bool whole);
    void CheckSet(const QByteArray& name, const QByteArray& value);
    void CheckSetJoined(const QByteArray& name, const QByteArray& value);
    void RecordSetting(const QByteArray& name);
    void RecordTrxType();

    // Host-mode frames on a channel's transmit queue (channels 256 and above are ignored).
    void QueueHostCommand(int channel, const QByteArray& text);
    void QueueHostCommandFirst(int channel, const QByteArray& text);
    void QueueHostData(int channel, const QByteArray& data);
    void QueueCommandForReply(int channel, const QByteArray& command) { thread_->QueueCommandForReply(channel, command); }
    QByteArray GetCommandReply(int channel, const QByteArray& command) const
    {
        return thread_->GetCommandReply(channel, command);
    }
    // The raw write: in host mode a text longer than one byte is framed first.
    void SendPTCOutput(const QByteArray& text, bool retry);
    bool SetPortBaud(int baud);
    bool RestorePortBaud();
    bool WaitForPrompt(TDateTime timeout);
    // Decodes what the modem reported (status queue in host mode, terminal input otherwise).
    void ProcessInput();

    // Status and link decoding (PTC2Status.cpp). A status is one to four bytes.
    void DecodeStatus(const QByteArray& status);
    void DecodeLinkText(int channel, const QByteArray& text);
    void HandleDisconnect(int channel);
    void CheckDisconnectDeadline();
    // Mode set-up (PTC2Modes.cpp): the part of Initialize after the terminal initialisation.
    bool SetUpMode(int modeCode);
    void SetShiftTones(int shift);
    void SendCWIdentification();

    // Command mapping helpers (PTC2Commands.cpp).
    void SendFSKAmplitude();
    void SendPSKAmplitude();
    QByteArray ToneCommand() const;
    // Host mode: queued data frames of the channel go (commands stay) and "%C" follows; terminal
    // mode, Pactor channel only: "CL" and the output data queue emptied.
    void FlushChannel(int channel);
    // Carries out one line of the radio request queue (Poll; not re-entered).
    void ProcessRadioRequest();
    void SendRadioCommand(const QByteArray& bytes);
    void SetRadioFrequency(double kHz);

protected:
    void DoPoll() override;

private:
    void Construct();
    // Terminal initialisation steps.
    QByteArray TermRead();
    QByteArray TermCommand(const QByteArray& text);
    void TermLinkMessage(const QByteArray& text);
    void Configure(TDateTime timeout);
    void ApplyFeaturesToLink();
    bool WaitUntil(const std::function<bool()>& done, int waitMs);
    int PendingCount();
    void LinkMessage(const QByteArray& text);
    void DecodeTerminalInput();
    void TakeTerminalByte(char c);  // one byte of the terminal stream after the status byte and filters
    void FlushChannelData(int channel);
    bool ReopenPort(const QByteArray& description, int waitMs);

    // A command on the Pactor channel: host command in host mode, else a terminal command.
    void PactorCommand(const QByteArray& text);
    bool InPactorMode() const;
    // The raw stream's leave in terminal mode: 0xFF at up to 115200 baud, then the prompt.
    bool LeaveTerminalRawStream();
    void RetryBreakIn();

    std::unique_ptr<TPTC2HostThread> thread_;
    bool radioRequestRunning_ = false;
    TDateTime dtrTime_ = 0;
    // Raw framing of SendPTCOutput.
    quint8 rawSequence_ = 0;
    bool rawRestart_ = false;
    // Terminal input decoder.
    int termState_ = 0, savedState_ = 0;
    QByteArray linkText_, replyText_, promptText_, trxText_;
    int termReceived_ = 0;         // bytes read by the terminal initialisation's attempt
    TDateTime configTimeout_ = 0;  // the wait of the configuration's queries
};

// Registers the driver for the PTC-II family types with the decoder list's factory (main thread,
// at start-up).
void InstallPTC2DriverCreator();
