#pragma once
// TDecoder: the base class of every modem and TNC driver (a modem and its driver are a "decoder").
// It owns the one port to the modem, the queues through which windows and threads hand commands
// and data to the modem and read what it received, the operating mode and link state, a table of
// 256 link channels for packet modems, and the per-type settings the decoder list reads before the
// driver is first used. Every operation has a harmless base version, so a window may call any
// operation on any driver; each driver overrides what its modem needs.
//
// Threads: a driver has no thread of its own. It is created, configured and freed by the decoder
// list on the main thread. Windows call it from the main thread (their timers); the transceiver
// control thread of its decoder-list entry calls PollAndCheckPending, HasTrxReplies, ReadTrxReplies,
// IsBusy and reads Mode, LinkState, DirectionCode and CenterTone; a driver's own I/O thread (PTC-II)
// meets it only in the queues and the atomic fields. The queues are TThreadStringLists (each
// operation atomic). Poll, ClearState and everything they run hold PollLock, so a poll from the radio
// thread never meets one from the main thread. The small state fields other threads read are
// atomics; the texts and settings fields belong to the main thread.
//
// Stopping: the decoder list's release (ShutdownDriver) sets Closing, clears the state, closes the
// port and frees the driver after the radio thread has stopped. Freeing closes the port but does
// not close the modem down.

#include "DecoderModes.h"

#include "BrevPorts.h"
#include "ProgramClock.h"
#include "StringList.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QMutex>
#include <QRecursiveMutex>

#include <array>
#include <atomic>
#include <stdexcept>

// Link-state codes (the default link and every channel).
enum TLinkStateCode : quint8 {
    lsNone = 0,          // driver just created or cleared
    lsConnecting = 1,
    lsCallerId = 2,      // sending the identification text after a call
    lsLinkSetup = 3,     // link being set up, as the modem reports it from idle
    lsConnected = 4,
    lsDisconnecting = 5,
    lsLinkId = 6,        // sending the identification text after a link
    lsIdle = 7,
    lsUnproto = 8,
    lsToneGen = 9,
};

// Link submode codes: the kind of link now running (0 none).
enum TLinkSubmode : quint8 {
    lmNone = 0,
    lmPactor1 = 1,
    lmPactor2 = 2,
    lmPactor3 = 3,
    lmPactor4 = 4,
    lmClover = 5,
    lmGTor = 6,
    lmAmtor = 7,
    lmSitor = 8,
    lmUnproto = 9,
    lmToneGen = 10,
    lmPacket = 11,
};

// Kinds of the items in a channel receive queue (those of the session engine).
enum TReceiveKind : int {
    rkProtocolData = 1,
    rkMonitor = 2,
    rkOwnSent = 3,
    rkLinkMessage = 4,
    rkInfo = 5,
};

inline constexpr int DecoderChannelCount = 256;  // 0 unproto/monitor, 1..255 link channels
inline constexpr int DecoderPortBufferSize = 32768;
inline constexpr char DecoderDefaultPortDescription[] = "COM1:57600,N,8,1";

// Raised by a driver when an operation that needs the open port finds it closed. The message names
// the operation ("SetMode called with port not open"). Drivers catch it at their edge.
class EPortError : public std::runtime_error
{
public:
    explicit EPortError(const QByteArray& message) : std::runtime_error(message.toStdString()) {}
    QByteArray Message() const { return QByteArray(what()); }
};

// The packet settings of one radio port (ReadPacketParams fills them).
struct TPacketParams {
    int TxDelay = 0;
    int SlotTime = 0;
    int Persistence = 0;
    int FrackTime = 0;
    int ResponseDelay = 0;
    int MaxFrames = 0;
    int CheckTime = 0;
    int MaxTries = 0;
    int PacketLength = 0;
    QByteArray RadioBaud = QByteArrayLiteral("1200");
    QByteArray RadioBaud2 = QByteArrayLiteral("1200");
    int TxLevel = 500;
};

// One line of the PTC-II driver's radio request queue: eight fields joined by ",".
struct TRadioOutputParams {
    QByteArray CommandBytes;  // raw radio command; empty when only frequencies are set
    double RxKHz = 0;
    double TxKHz = 0;
    QByteArray Vfo;
    QByteArray IcomAddress;
    QByteArray RadioType;
    QByteArray BaudText;
    bool RS232Mode = false;
};

// One link channel.
struct TDecoderChannel {
    quint8 LinkState = lsNone;
    bool Outgoing = false;
    QByteArray RemoteCall;  // target with its path (ConnectChannel) or the registered remote call
    QByteArray MyCall;
    quint8 RadioPort = 0;
    QByteArray Key;         // remote call + ";" + own call, written by BookChannel
};

class TDecoder
{
public:
    explicit TDecoder(const QByteArray& modemType);
    virtual ~TDecoder();
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    // --- Fields -------------------------------------------------------------------------------
    int CWSpeed = 0;
    int RTTYBaud = 0;
    int RTTYShift = 0;
    bool RTTYInvert = false;
    int FECShift = 0;
    bool FECInvert = false;
    bool InvertRawData = false;
    int FaxDeviation = 0;
    TDateTime PollInterval = 1.0 / 86400;  // span: 1 s
    std::atomic<quint8> Mode{dmNone};
    std::atomic<quint8> LinkSubmode{lmNone};
    QByteArray MyCall;
    QByteArray SystemCallsigns;  // call signs of all enabled systems joined by ","
    QByteArray DefaultChannelCall;
    QByteArray ModemSerial;
    bool TrxRtsOff = false;
    QByteArray Answerback;
    QByteArray Selcal;
    QByteArray RemoteCall;
    std::atomic<bool> Outgoing{false};
    bool ListenMode = false;
    std::atomic<quint8> LinkState{lsIdle};
    std::atomic<quint8> DirectionCode{0};  // 1 sending, 2 receiving, 3 idle listening, 4 idle
    std::atomic<quint8> StatusCode{0};
    TDateTime CommandTimeout = 3.0 / 86400;  // span
    double RxFrequency = 0;  // kHz
    double TxFrequency = 0;
    double AmplitudeScale = 0;
    int TxDelay = 20;  // ms
    int CSDelay = 0;
    int ToneGenParam1 = 0;
    int ToneGenParam2 = 0;
    QByteArray UnprotoParams;
    bool ConnectionsDisabled = false;
    bool CWIDActive = false;
    bool CWIDEnabled = false;
    int CWIDSpeed = 0;
    QByteArray TrailingIdText;
    QByteArray CallerIdText;
    int SpareValue1 = 0;
    int SpareValue2 = 0;
    bool DataAck = false;
    bool Compression = false;
    bool LinkEncoding = false;
    bool BinaryTransparent = false;
    std::atomic<int> BusyCount{0};
    bool DisableModemLog = false;
    TThreadStringList OutputDataQueue;
    TThreadStringList CommandQueue;
    QByteArray ReceiveBuffer;
    TBrevPorts Port{DecoderPortBufferSize, DecoderPortBufferSize};
    QByteArray FSKAmplitudeTable;
    QByteArray PSKAmplitudeTable;
    QByteArray DataInFlight;
    TDateTime DataSentTime = 0;
    TThreadStringList TrxReplyQueue;
    TThreadStringList RawDataQueue;
    TThreadStringList SpectrumQueue;
    TThreadStringList NMEAQueue;
    TThreadStringList StatusQueue;
    std::atomic<bool> Closing{false};
    std::atomic<int> CenterTone{0};  // Hz
    bool SetTones = true;
    bool DisconnectRequested = false;
    TStringList StartupCommands;
    TStringList ShutdownCommands;
    TStringList TraceLines;
    bool RestartModem = false;
    bool RestoreSettings = false;
    bool ShowLinkMessages = false;
    QByteArray PreviousPort;
    QByteArray PortDescription;  // the description the port was last opened with
    int LockBaudRate = 0;
    quint8 RadioMode = 0;
    bool RadioFSKReverse = false;
    std::atomic<bool> HostLinkLost{false};
    std::atomic<int> TimeoutCount{0};
    // The three counters of a host-mode link (PTC-II); cleared with TimeoutCount by ClearState.
    std::atomic<int> HostLinkCounters[3] = {0, 0, 0};
    bool WriteDebugInfo = false;
    QByteArray StatusText;
    QByteArray ConnectFrameText;
    TDateTime LastActivityTime = 0;
    QByteArray ModemType;
    QByteArray FirmwareVersion;
    std::atomic<bool> HostModeActive{false};
    bool IgnoreCTS = false;
    QByteArray CommandInFlight;
    TDateTime CommandSentTime = 0;
    bool StayInHost = false;
    TThreadStringList RadioRequestQueue;
    bool PowerOffAtClose = false;
    int HostDelay = 10;
    std::array<TDecoderChannel, DecoderChannelCount> Channels;
    int DefaultReceiveChannel = 0;
    int PacketChannelCount = 10;
    int PactorChannel = 31;
    TPacketParams PacketParams1;
    TPacketParams PacketParams2;
    QByteArray PortErrorText;
    QByteArray InitErrorText;

    // Serialises polls and state clearing between the main thread and the radio thread.
    QRecursiveMutex PollLock;

    // Queues created on first use (from any thread); null until then.
    TThreadStringList* ModemLogLines() const { return modemLogLines_.load(); }
    TThreadStringList& EnsureModemLogLines();
    TThreadStringList* ChannelSendQueue(int channel) const;
    TThreadStringList* ChannelReceiveQueue(int channel) const;
    TThreadStringList& EnsureChannelSendQueue(int channel);
    TThreadStringList& EnsureChannelReceiveQueue(int channel);

    // --- Non-virtual operations ---------------------------------------------------------------
    // Runs one poll step (the driver's DoPoll) under PollLock. Any of the threads named above.
    void Poll();
    bool PollAndCheckPending();
    bool IsConnected() const;  // LinkState 4 or 5
    bool IsConnecting() const;
    QByteArray GetRemoteCall() const { return RemoteCall; }
    bool FirmwareAtLeast(const QByteArray& version) const;
    bool HasTrxReplies();
    int RawDataCount();
    bool HasNMEAInput();
    void ReadPortIntoBuffer();
    // Channel 0 means DefaultReceiveChannel; channels 256 and above are ignored.
    void QueueReceived(int channel, const QByteArray& text, int kind);
    void QueueReceivedChar(int channel, char character, int kind);
    int BookChannel(const QByteArray& remoteCall, const QByteArray& ownCall);
    int FindChannel(const QByteArray& remoteCall, const QByteArray& ownCall) const;
    // The window that follows the channel is done with its last link: an idle channel's key is
    // cleared, so the next station that calls in can be given this channel.
    void ReleaseChannel(int channel);
    QByteArray GetChannelMyCall(int channel) const;
    void SetCommandTimeout(int seconds);
    void WriteTrace(const QByteArray& text);
    static QByteArray MakeRadioRequestLine(const QByteArray& commandBytes, const QByteArray& vfo, double rxKHz,
                                           double txKHz, const QByteArray& icomAddress, const QByteArray& radioType,
                                           const QByteArray& baudText, bool rs232Mode);
    static TRadioOutputParams ParseRadioRequestLine(const QByteArray& line);
    // Throws EPortError(operation + " called with port not open") when the port is closed.
    void RequirePortOpen(const QByteArray& operation);

    // --- Virtual operations (base behaviour; drivers override) ----------------------------------
    virtual bool IsConnectedOutgoing();
    virtual bool IsConnectedIncoming();
    virtual int FSKAmplitudeForFrequency(double kHz);
    virtual int PSKAmplitudeForFrequency(double kHz);
    virtual void SetFSKAmplitude(int level);
    virtual void SetPSKAmplitude(int level);
    virtual int MaxFSKAmplitude() { return 0; }
    virtual int MaxPSKAmplitude() { return 0; }
    virtual int MinFSKAmplitude() { return 0; }
    virtual int MinPSKAmplitude() { return 0; }
    virtual void SetRxFrequency(double kHz) { RxFrequency = kHz; }
    virtual void SetTxFrequency(double kHz) { TxFrequency = kHz; }
    virtual void SetAmplitudeScale(double value) { AmplitudeScale = value; }
    virtual void SetTxDelay(int ms) { TxDelay = ms; }
    virtual void SetCSDelay(int ms) { CSDelay = ms; }
    virtual void SetToneGenParam1(int value) { ToneGenParam1 = value; }
    virtual void SetToneGenParam2(int value) { ToneGenParam2 = value; }
    virtual void SetSpareValue1(int value) { SpareValue1 = value; }
    virtual void SetSpareValue2(int value) { SpareValue2 = value; }
    virtual void SetUnprotoParams(const QByteArray& text) { UnprotoParams = text; }
    virtual void SetConnectionsDisabled(bool on) { ConnectionsDisabled = on; }
    virtual void SetCWIDActive(bool on) { CWIDActive = on; }
    virtual void SetCWIDEnabled(bool on) { CWIDEnabled = on; }
    virtual void SetCWIDSpeed(int value) { CWIDSpeed = value; }
    virtual void SetTrxRtsOff(bool on) { TrxRtsOff = on; }
    virtual bool GetCompression() { return Compression; }
    virtual void SetCompression(bool on) { Compression = on; }
    virtual bool GetBinaryTransparent() { return BinaryTransparent; }
    virtual void SetBinaryTransparent(bool on) { BinaryTransparent = on; }
    virtual bool SupportsBinaryTransfer() { return false; }
    virtual TDecoderModes GetSupportedModes() { return DecoderModeBit(dmPactor1); }
    virtual void ProcessCommandQueue();
    virtual void ProcessOutputDataQueue();
    virtual void SetListenMode(bool on) { ListenMode = on; }
    virtual void SetCWSpeed(int value) { CWSpeed = value; }
    virtual void SetRTTYBaud(int value) { RTTYBaud = value; }
    virtual void SetRTTYShift(int value) { RTTYShift = value; }
    virtual void SetRTTYInvert(bool on) { RTTYInvert = on; }
    virtual void SetFECShift(int value) { FECShift = value; }
    virtual void SetFECInvert(bool on) { FECInvert = on; }
    virtual void SetFaxDeviation(int hz) { FaxDeviation = hz; }
    virtual void SetInvertRawData(bool on) { InvertRawData = on; }
    virtual void SetMyCall(const QByteArray& call) { MyCall = call; }
    virtual void SetSelcal(const QByteArray& text) { Selcal = text; }
    virtual void SetAnswerback(const QByteArray& text) { Answerback = text; }
    virtual void ChangeBusy(bool up);
    virtual bool IsBusy() { return BusyCount.load() > 0; }
    virtual quint8 GetStatusClass() { return 0; }
    virtual QByteArray GetSpeedLevelText() { return {}; }
    virtual QByteArray GetSpeedText() { return {}; }
    virtual int GetSpeedLevel() { return 0; }
    virtual int GetMaxSpeedLevel() { return 0; }
    virtual int GetFrequencyError() { return -1000; }  // Hz; -1000 not known
    virtual int GetLinkStartFrequencyError() { return -1000; }
    virtual void SetTrxDU(bool) {}
    virtual void SetNMEAInput(bool) {}
    virtual void SetChannelMyCall(int channel, const QByteArray& call);
    virtual void SetDefaultChannelCall(const QByteArray& call) { DefaultChannelCall = call; }
    virtual bool HasPendingCommands();
    virtual bool WaitForCommands(TDateTime timeout);  // time-out in days
    virtual bool IsFaxHostStream() { return false; }
    virtual bool OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize);
    virtual void ClosePort();
    virtual bool IsPortOpen();
    virtual void WriteString(const QByteArray& text);
    virtual QByteArray ReadString(int count);
    virtual bool GetDTR();
    virtual void SetDTR(bool on);
    virtual TDateTime GetDTRTime();
    virtual quint8 GetModemLines();
    virtual void PollPacketStatus() {}
    virtual void ClearState();
    virtual void SendCommand(const QByteArray&) {}
    virtual void SendData(const QByteArray&) {}
    virtual bool ReadDefaultChannel(QByteArray& text, int& kind);
    virtual void Connect(const QByteArray& target);
    virtual void Disconnect();
    virtual void DisconnectNow();
    virtual void FlushTransmit() {}
    virtual void StartUnproto();
    virtual void StartPactorUnproto();
    virtual void SpareCommand(const QByteArray&) {}
    virtual void StartToneGenerator();
    virtual void SpareOperation(int, int, int, int) {}
    virtual void BreakIn() {}
    virtual void Changeover() {}
    virtual bool Initialize(int modeCode) = 0;
    virtual int LeaveMode() { return 0; }
    virtual int LeaveRawMode() { return LeaveMode(); }
    virtual TDateTime GetLastStatusTime() { return 0; }
    // A short notice for the operator (the terminal's status panel 2) with the time it was posted.
    // Any thread may post; TransientMessage is false while none was posted.
    void PostTransientMessage(const QByteArray& text);
    bool TransientMessage(QByteArray& text, TDateTime& postedAt) const;
    virtual void SendChannelCommand(int, int, const QByteArray&) {}
    virtual void SendChannelData(int, int, const QByteArray&) {}
    virtual bool ReadChannel(int radioPort, int channel, QByteArray& text, int& kind);
    virtual void ConnectChannel(int radioPort, int channel, const QByteArray& target);
    virtual int RegisterChannel(int radioPort, const QByteArray& remoteCall, const QByteArray& ownCall);
    virtual void DisconnectChannel(int radioPort, int channel);
    virtual void DisconnectChannelNow(int radioPort, int channel);
    virtual bool PacketBesidePactor() { return false; }
    virtual bool EnterPacketMode(const QByteArray&) { return false; }
    virtual void LeavePacketMode() {}
    virtual bool HasRadioPort(int) { return false; }
    virtual bool CanPollRadio() { return false; }
    virtual QByteArray ReadTrxReplies();
    virtual QByteArray ReadRawData(int count);
    virtual bool SuspendRawMode() { return false; }
    virtual void ResumeRawMode() {}
    // The modem can show the spectrum of its audio input (RequestSpectrum answers).
    virtual bool HasSpectrum() { return false; }
    virtual bool RequestSpectrum() { return false; }
    virtual QByteArray ReadSpectrum(int count);
    virtual bool PowerOff() { return false; }
    virtual double GetHostFrameRate() { return 0; }
    virtual double GetHostPollRate() { return 0; }
    // Fax samples received since fax mode began, and when the first of them came (0: none yet).
    virtual qint64 GetFaxBytesReceived() { return 0; }
    virtual TDateTime GetFirstFaxDataTime() { return 0; }
    virtual bool IsPortReady();
    virtual bool IsChannelFree() { return LinkState.load() == lsIdle; }
    virtual bool RequestScanLock() { return false; }
    virtual bool PollScanLock(quint8& answer)
    {
        answer = 0;
        return true;
    }
    virtual void ReleaseScanLock() {}
    virtual bool IsOkToScan() { return true; }
    virtual bool IsInitialized() { return false; }
    virtual int BestModeOfSet(TDecoderModes modes);

protected:
    // One poll: the base writes at most one command and one data block.
    virtual void DoPoll();
    // Channel of QueueReceived: 0 maps to DefaultReceiveChannel; -1 when out of range.
    int ReceiveChannel(int channel) const;

private:
    // Queues created on first use from any thread: created under queuesLock_, read lock-free.
    mutable QMutex queuesLock_;
    mutable QMutex transientLock_;
    QByteArray transientText_;
    TDateTime transientTime_ = 0;
    bool dataGivenUp_ = false;  // the block in flight timed out and was logged
    std::atomic<TThreadStringList*> modemLogLines_{nullptr};
    std::array<std::atomic<TThreadStringList*>, DecoderChannelCount> sendQueues_{};
    std::array<std::atomic<TThreadStringList*>, DecoderChannelCount> receiveQueues_{};
};

// The kind stored as a queue line's object.
inline TStringList::Object ReceiveKindObject(int kind)
{
    return reinterpret_cast<TStringList::Object>(static_cast<quintptr>(kind));
}
inline int ReceiveKindOfObject(TStringList::Object object)
{
    return int(reinterpret_cast<quintptr>(object));
}
