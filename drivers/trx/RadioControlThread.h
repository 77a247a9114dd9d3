#pragma once
// TRadioControlThread: the transceiver control thread. It sets a radio's frequencies, mode, filter
// and VFO, tunes a marine radio's antenna tuner, restores the radio on Unlock and reads its meters,
// while the windows go on with their work. Windows put short text commands into its queue
// (QueueFrequency, QueueTune, QueueUnlock, QueueReadRadio, SetScanMode) and read the results it
// leaves in its fields. The radio is reached directly on Port (control mode 1), through the
// PTC-II's radio port (mode 2: protocol bytes in the driver's radio request queue, replies from its
// transceiver reply queue) or by the PTC-II's own radio control (mode 3: frequencies only).
//
// Threads: created suspended, configured and resumed by the decoder list on the main thread (the
// creator is installed by InstallRadioControlThread). Only the thread itself talks to the radio and
// writes the run-time fields; other threads call the queue operations, Set* and the getters, read
// the atomics, and write DialCalibration and PollMeters. RadioMode, RadioFilters and VFOMemory are
// written after Resume only through SetRadioMode, SetRadioFilters and SetVFOMemory; the thread
// takes a copy of them under a lock at the start of each frequency command; a VFO queued with a
// frequency command applies to that command only. The family routines
// (IcomCiv.cpp, IcomMarine.cpp, KenwoodAscii.cpp, YaesuCat.cpp, HarrisTbus.cpp, MarineRadios.cpp)
// run on the thread; a test may call ProcessLine and PollIdle on its own thread while the thread is
// not started.
//
// Stopping: Stop (main thread) asks the loop to end, wakes it and waits up to 10 s in 100 ms steps;
// every wait inside the thread sleeps in 10 ms steps and ends on a stop request. The destructor
// stops a running thread and waits for it.

#include "RadioControl.h"

#include "Event.h"
#include "ProgramClock.h"
#include "StringList.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QMutex>
#include <QThread>

#include <atomic>

// Protocol family of a radio type (the first whose test the type passes).
enum class TTrxFamily {
    None,
    IcomCiv,
    IcomMarineFreqSet,  // "Icom-710", "Icom-802": the "$CCFSI" frequency-set form
    IcomMarineFull,
    Kenwood,
    Elecraft,
    TenTecOrion,
    TenTecJupiter,
    Harris,
    TBus,
    Sea,
    Yaesu,
    Yaesu817,
    Yaesu8x7,
    YaesuAscii,
    Yaesu600,
    Codan,
    Barrett,
    Sgc,
    Furuno,
    Jrc,
    Samyung,
};
TTrxFamily TrxFamilyOf(const QByteArray& radioType);

// Radio types offered by the settings dialogs, and the other stored lists they use.
inline constexpr char RadioTypesOffered[] =
    "Icom-M803,Icom-M802,Icom-M801e,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-CIV,Barrett-2050,Elecraft,"
    "Furuno-1503,Harris-350K,JRC-196,Kenwood,SEA-235,SGC-2000,Codan-9390,T-Bus,Tentec-Orion,Tentec-Jupiter,"
    "Yaesu,Yaesu-450,Yaesu-600,Yaesu-817,Yaesu-8x7,Samyung-3150";
inline constexpr char MarineInterfaceRadios[] =
    "Icom-M803,Icom-M802,Icom-802,Icom-M801e,Icom-M710RT,Icom-M700pro,Icom-M710,Icom-710,Icom-NMEA,SG-2000,"
    "SGC-2000,SEA-235,Codan-9390,Furuno-1503,Yaesu-600,JRC-196,T-Bus,Harris-350K,Barrett-2050";
inline constexpr char MarineNmeaIcomRadios[] =
    "Icom-M803,Icom-M802,Icom-802,Icom-M801e,Icom-M710RT,Icom-M700pro,Icom-M710,Icom-710,Icom-NMEA";
inline constexpr char MarineNmeaIcomSubset[] = "Icom-M710,Icom-M710RT,Icom-710,Icom-M700pro,Icom-NMEA";
inline constexpr char MarineNmeaIcomRadios802First[] =
    "Icom-802,Icom-M803,Icom-M802,Icom-M801e,Icom-M710RT,Icom-M700pro,Icom-M710,Icom-710,Icom-NMEA";
inline constexpr char CivRadiosWithFilters[] = "Icom-CIV,Icom-CIV*,Yaesu-817";
inline constexpr char CivIcomRadios[] = "Icom,Icom-CIV,Icom-CIV*,Icom*";

// What the radio was last set to.
struct TRadioSettings {
    QByteArray RadioType;  // set up for this type; empty: not set up
    int ModeSent = -1;     // -1: unknown (send in full)
    int FilterSent = -1;
    QByteArray VfoSent;
    int RxMode = -1;
    int TxMode = -1;
    QByteArray RxVfo;
    QByteArray TxVfo;
    int Split = -1;  // -1 unknown, 0 off, 1 on
    int Capability = 0;   // CI-V: frequency bytes (low 3 bits) | 16 filter byte | 32 short mode | 64 VFO A/B | 128 main/sub
    int ModelByte = -1;   // CI-V model byte from the transceiver-ID reply
};

class TRadioControlThread : public QThread, public TRadioControl
{
public:
    TRadioControlThread();
    ~TRadioControlThread() override;

    // --- Written by the windows (any thread) ----------------------------------------------------
    std::atomic<double> DialCalibration{0};  // parts per million
    std::atomic<bool> PollMeters{false};
    void SetRadioMode(int mode);
    void SetRadioFilters(int filters);
    void SetVFOMemory(const QByteArray& vfo);

    // --- Queue operations (any thread) ----------------------------------------------------------
    // A `vfo` (VFO letter or memory channel) applies to this command alone; empty: VFOMemory.
    void QueueFrequency(bool applyDialOffset, double rxKHz, double txKHz, const QByteArray& vfo = QByteArray());
    void QueueTune();
    void QueueUnlock();
    void QueueReadRadio();
    void SetScanMode(bool on);
    void ClearCommands() override;
    bool IsCommandPending() override;
    int QueuedCount() { return queue_.Count(); }
    QByteArray QueuedLine(int index) { return queue_.Get(index); }

    // --- Life cycle and port (main thread) ------------------------------------------------------
    void Resume() override;
    bool Stop() override;
    bool OpenRadioPort() override;
    bool IsRadioPortOpen() { return Port.IsOpen(); }
    void CloseRadioPort() override;
    // Mode 1: DTR of the direct port. Every mode: the next frequency command sends in full.
    void SetRadioPortDTR(bool on);
    void ResetRetries();

    // --- Accessors (any thread) -----------------------------------------------------------------
    double DialOffsetForMode(int modemMode, int radioMode) const;
    quint32 SupportedRadioModes() const;  // bit n: radio mode n
    bool CanReadMeters() const;
    double MeterFullScale() const;
    double PowerReadingFullScale() const;
    QByteArray FormatSignalLevel(double reading) const;
    QByteArray ErrorText() const;
    QByteArray StatusText() const;
    TDateTime StatusTime() const;
    std::atomic<double> SignalLevel{-1};
    std::atomic<double> PowerLevel{-1};
    std::atomic<double> RadioRxKHz{0};
    std::atomic<double> RadioTxKHz{0};
    std::atomic<bool> AckFailed{false};
    std::atomic<double> AckFailedTime{0};
    std::atomic<bool> TunerOn{false};
    std::atomic<bool> TunerOff{false};
    std::atomic<bool> NoResponse{false};
    std::atomic<bool> Unlocking{false};
    std::atomic<int> ModelByte{-1};  // copy of Settings.ModelByte for the accessors
    std::atomic<bool> Finished{false};
    // Sentences beginning "$G" a marine radio sent among its replies (the newest
    // MaxRadioPositionSentences); the HF terminal takes them as GPS input.
    static constexpr int MaxRadioPositionSentences = 20;
    TThreadStringList RadioPositionSentences;
    // Radio capture lines (RadioCapture on).
    TThreadStringList CaptureLines;

    // --- Thread side (the thread; tests call these while the thread is not started) ---------------
    // One queued line as the loop carries it out.
    void ProcessLine(const QByteArray& line);
    // The idle step of the loop: keep-alive or meter poll.
    void PollIdle();
    // One exchange with the radio; true when a positive or negative answer came.
    bool SendCommand(const QByteArray& command, bool retry, bool wait);
    // Replies since the last command: the last one recognised, and its kind.
    QByteArray LastReply;
    bool Ack = false;
    bool Nak = false;
    bool ReplyError = false;
    QByteArray ReceiveBuffer;
    TRadioSettings Settings;
    QByteArrayList RestoreCommands;
    int ModelId = 0;
    int ElecraftModel = 0;
    // Yaesu ASCII: digits of a frequency command, as the radio's "FA;" answer has them (8, or 9 on
    // the FT-991, FT-891, FTDX10 and FTDX101).
    int AsciiHzDigits = 8;
    TDateTime LastFrequencyTime = 0;
    TDateTime LastFullSettingsTime = 0;
    TDateTime FrequencyPollTime = 0;
    TDateTime MeterPollTime = 0;
    TDateTime TunerPollTime = 0;
    int CharacterDelay = 0;  // ms after each byte written in mode 1
    bool KeepAlive = false;
    QByteArray KeepAliveCommand;
    double KeepAliveSeconds = 0;
    TDateTime KeepAliveTime = 0;
    bool SignalUnsupported = false;
    bool PowerUnsupported = false;
    int RetryCount = 0;
    int CommandRetries = 5;
    double ReplyTimeoutSeconds = 3;
    // Marine NMEA: learned mode words by radio mode 1..6, and "$CCFSI" refused for good.
    QByteArray MarineLearnedWords[7];
    bool MarineFsiRefused = false;
    // Harris: the radio's values by command letter (filled from every answer line), whether the list
    // exists yet, and the flags of its set-up check.
    QMap<char, QByteArray> HarrisValues;
    bool HarrisValuesMade = false;
    bool HarrisRemoteOff = false;
    bool HarrisStepMode = false;
    bool HarrisScanWanted = false;
    // Tests shorten the 0.5 s settling waits and the 3 s reply wait each command starts with.
    int SettleMs = 500;
    double ReplyTimeoutDefault = 3;
    // Tests: this wait (ms) in place of the fixed wait after a command that expects no reply; -1 off.
    int FixedWaitOverrideMs = -1;

protected:
    void run() override;

private:
    // Icom CI-V family (IcomCiv.cpp).
    QByteArray CivFrame(const QByteArray& command) const;
    bool CivSend(const QByteArray& command);
    QByteArray CivAsk(const QByteArray& command);
    bool CivSendModeWithFilter(const QByteArray& modeWithFilter, const QByteArray& modeAlone);
    void CivSetUp();
    void CivFrequency(double rx, double tx);
    void CivMeters(bool frequencyDue);
    void CivRecognise(const QByteArray& sent);
    // Icom marine NMEA family (IcomMarine.cpp).
    QByteArray MarineIdentifier() const;
    bool MarineSend(const QByteArray& body, bool log, bool retry);
    bool MarineSendSentence(const QByteArray& text, bool log, bool retry);
    bool MarineSetMode(int mode);
    void MarineSetUp(bool freqSetForm);
    void MarineFrequency(double rx, double tx);
    void MarineFreqSetFrequency(double rx, double tx);
    void MarineMeters(bool frequencyDue, bool tunerDue);
    void MarineRecognise(const QByteArray& sent);
    // Kenwood, Elecraft and Yaesu ASCII families (KenwoodAscii.cpp).
    struct TVfoPlan {
        double Rx = 0, Tx = 0;
        int RxMode = 0, TxMode = 0;
        QByteArray RxVfo, TxVfo;
        bool Split = false;
    };
    TVfoPlan AsciiVfoPlan(double rx, double tx, bool bothOnA);
    bool AsciiFullSendNeeded(const TVfoPlan& plan) const;
    void AsciiStoreSettings(const TVfoPlan& plan);
    QByteArray AsciiAsk(const QByteArray& query, bool againOnRefusal = false);
    void AsciiSave(QByteArray& restore, const QByteArray& query);
    void AsciiSend(const QByteArray& command);
    // Asks "AI;" and switches auto-information off; the radio's own setting to restore, or empty.
    QByteArray AsciiAutoInformationOff();
    QByteArray KenwoodFilterCommand(int rxMode);
    void KenwoodSetUp();
    void KenwoodFrequency(double rx, double tx);
    void ElecraftSetUp();
    void ElecraftFrequency(double rx, double tx);
    void YaesuAsciiSetUp();
    void YaesuAsciiFrequency(double rx, double tx);
    // Takes the answers in ReceiveBuffer; a reply to a query must begin with the query's text.
    void AsciiRecognise(const QByteArray& sent);
    // Yaesu five-byte CAT and TenTec families (YaesuCat.cpp).
    bool CatFullSendNeeded(int mode, bool split) const;
    void CatStoreSettings(bool full, int mode, bool split);
    quint8 YaesuModeByte(TTrxFamily family, int mode) const;
    void CatSend(const QByteArray& command);
    void YaesuFrequency(double rx, double tx);
    void Yaesu600Frequency(double rx, double tx);
    void Yaesu817Frequency(double rx, double tx);
    void OrionFrequency(double rx);
    void JupiterFrequency(double rx);
    // Harris and T-Bus families (HarrisTbus.cpp).
    bool HarrisErrorFlag() const;
    bool HarrisSend(const QByteArray& text, bool retry = true);
    void HarrisSendScanPair();
    void HarrisSetUpCheck();
    void HarrisFrequency(double rx);
    void HarrisScan(bool on);
    void HarrisRecognise(const QByteArray& sent);
    void TBusFrequency(double rx, double tx);
    void TBusRecognise();
    // SEA, Codan, Barrett, Furuno, JRC, SGC and Samyung families (MarineRadios.cpp).
    void SeaFrequency(double rx, double tx);
    void SeaRecognise();
    void CodanFrequency(double rx, double tx);
    bool BarrettSend(const QByteArray& text);
    void BarrettSetUp();
    void BarrettFrequency(double rx, double tx);
    void BarrettRecognise();
    void FurunoFrequency(double rx, double tx);
    void FurunoRecognise();
    void JrcFrequency(double rx, double tx);
    void JrcRecognise();
    void SgcFrequency(double rx, double tx);
    void SgcBreak();
    void SamyungFrequency(double rx);
    // A negative receive frequency in USB is LSB on the absolute frequencies.
    void NegativeMeansLsb(double& rx, double& tx, int& mode) const;

    bool Stopping() const;
    // Sleeps in 10 ms steps (polling the driver in modes 2 and 3); false when stopped meanwhile.
    bool WaitMs(int ms);
    void PollDriver();
    bool IsPtc2Driver() const;
    bool RadioReachable() const;
    void FrequencyCommand(bool applyOffset, double rx, double tx, const QByteArray& vfo);
    void RunFamily(double rx, double tx);
    void Unlock();
    void Tune();
    void PollMetersStep();
    bool WaitForReply(double seconds, const QByteArray& sent);
    void RecogniseReplies(const QByteArray& sent);
    bool ExpectsReply(const QByteArray& command) const;
    int FixedWaitMs(const QByteArray& command) const;
    void Capture(bool out, const QByteArray& data, const QByteArray& prefix = QByteArray());
    void DumpPending(const QByteArray& data);
    void SetReplyAwaited(bool on);
    void TakeConfig();
    void SetError(const QByteArray& text);
    void SetStatus(const QByteArray& text);
    void WriteRadioCapture();
    bool IsStale() const;
    // The mode-5 split form of the VFO families.
    void ApplyAfskSplit(double& rx, double& tx);

    TThreadStringList queue_;
    TEvent wake_{true, false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> forgetSettings_{false};
    std::atomic<bool> scanModeSent_{false};
    bool unsupportedLogged_ = false;
    bool marineEchoSeen_ = false;  // the echo of the sentence awaiting an answer came back
    std::atomic<bool> started_{false};
    mutable QMutex textLock_;
    QByteArray errorText_;
    QByteArray statusText_;
    TDateTime statusTime_ = 0;
    mutable QMutex configLock_;
    // Taken at the start of each frequency command.
    int mode_ = 3;
    int filters_ = 0;
    QByteArray vfo_ = QByteArrayLiteral("A");
    int modemMode_ = 0;
    bool offsetApplied_ = false;
};

// Installs the thread as the decoder list's radio control creator (main thread, at start-up).
void InstallRadioControlThread();
