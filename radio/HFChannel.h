#pragma once
// THFChannel: the rules of one HF server channel, without widgets. The channel holds one HF modem
// (acquired from the decoder list with the server usage) and its radio control thread, keeps the
// modem open and initialised, answers incoming connects with the station side of its session
// engine, places a call when the operator asks, tunes the radio and takes part in the server's
// scan cycle (THFScanCycle) when idle.
//
// Everything is driven by Tick (every 100 ms from the channel's sub-timer) and the window's
// handlers. Every wait is a timer-driven state: the modem release waits for the link to go idle
// (15 s, then 3 s after a second disconnect) and for the radio to finish its commands (3 s) across
// ticks, never inside one. Times come from ProgramNow, so tests drive the channel with a test
// clock. The window (radio/ui/HFServerForm) mirrors Controls and Status after OnChanged.
//
// Thread use: main thread only. The driver and radio thread run their own threads.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>

#include "DecoderModes.h"
#include "HFScan.h"
#include "HFStationThreads.h"
#include "ProgramClock.h"
#include "TerminalCore.h"

class QObject;
class TDecoder;
class TRadioControl;
class TRadioControlThread;
class TSessionEngine;
class TSubTimer;
class TSystemsEntry;
class TLogSummaryBook;

inline constexpr char HFServerSection[] = "HF Server";
inline constexpr char HFChannelSectionPrefix[] = "HF Terminal-";
inline constexpr int HFChannelTickMs = 100;
inline constexpr int HFChannelRetrySeconds = 30;
inline constexpr int HFReleaseWaitSeconds = 15;
inline constexpr int HFDirtyReleaseWaitSeconds = 3;
inline constexpr int HFActivityDirtySeconds = 60;
inline constexpr int HFIncomingActivitySeconds = 180;
inline constexpr int HFOutgoingActivitySeconds = 300;

// The channel's status panel on the server window's "Status" page.
struct THFStatusPanel {
    QByteArray Frequency, ConnectedTo, LastConnect, ModemStatus, LinkStatus, Callsign, RadioStatus;
    bool FrequencyHigh = false, ConnectedHigh = false, ModemHigh = false, LinkHigh = false, RadioHigh = false;
    bool CallsignVisible = false;
};

// What the channel page shows.
struct THFChannelControls {
    TTerminalBox SystemBox, StationBox, FreqBox;
    bool EnabledDown = false;
    bool ConnectDown = false;
    bool ConnectOccupied = false;  // image 1 of the connect button
    bool BBSDown = true, KeyboardDown = false, BBSEnabled = true;
    bool ToolsShown = false;
    bool ConnectsDisabled = false;
    bool PowerPanelVisible = false;
    bool FreqHolding = false;  // drawn in the button face colour
    QByteArray FreqHint;
    QByteArray Panels[3];
    QByteArray CaptionSuffix;  // "  Init failed"
};

class THFChannel : public THFScanMember
{
public:
    explicit THFChannel(int number);
    ~THFChannel() override;  // releases the modem at once
    THFChannel(const THFChannel&) = delete;
    THFChannel& operator=(const THFChannel&) = delete;

    // --- Set by the window --------------------------------------------------------------------------
    const QObject* Owner = nullptr;  // the window, as the decoder list's user
    std::function<void()> OnChanged;
    std::function<void(bool busy)> SetBusyCursor;
    // Trace lines of the server window (written only while its trace box is ticked).
    std::function<void(const QByteArray&)> AddTrace;

    THFChannelControls Controls;
    THFStatusPanel Status;

    // --- Identity and modem --------------------------------------------------------------------------
    const int Number;
    QByteArray Section;
    QByteArray ModemType;
    QByteArray PortSpec;
    bool HardwareFlow = false, SoftwareFlow = false;
    TSystemsEntry* System = nullptr;
    TDecoder* Decoder = nullptr;
    TRadioControl* RadioThread = nullptr;
    bool Acquired = false;

    // --- Control flags ------------------------------------------------------------------------------
    bool TickActive = false;
    bool ControlsEnabled = false;
    bool ModemInitialised = false;
    bool PortBelievedOpen = false;
    bool CommLost = false;
    TDateTime CommLostTime = 0;
    TDateTime NextPortRetry = 0;
    TDateTime NextReinit = 0;
    QByteArray ErrorText;  // shown by the next tick
    QByteArray LastPortError;
    bool ErrorSeen = false;
    bool CaptureOnAckFailure = false;
    bool ClosePending = false;
    TDateTime ClosePendingTime = 0;
    bool LevelsChanged = false;
    int OfferedLevelLimit = 4;

    // --- Modes --------------------------------------------------------------------------------------
    int PreferredMode = 0;
    int InitMode = 3;
    TDecoderModes AllowedModes = 0;
    bool RobustConnect = false;

    // --- Link tracking ------------------------------------------------------------------------------
    quint8 LastLinkState = 0;
    quint8 LastActiveState = 0;
    bool SessionWasRunning = false;
    bool ActivityTimeoutPending = false;
    TDateTime ActivityTimeoutTime = 0;
    TDateTime LastTxRxMark = 0;
    int DefaultRadioMode = 0, DefaultRadioFilters = 0;

    // --- Scanning -----------------------------------------------------------------------------------
    bool ScanningActive = false;
    TDateTime ScanHoldUntil = 0;
    double ScanDelaySeconds = 10;
    double TuneIntervalSeconds = 600;
    TDateTime NextTune = 1.0 / 1440;
    THFScanList ScanList;
    bool LockRequested = false;
    bool ReleaseRequested = false;
    quint8 ScanOKAnswer = 0;
    QByteArray PollFrequency;
    bool Holding = false;
    bool TraceOn = false, FilterTraceOn = false;

    // --- Radio values -------------------------------------------------------------------------------
    double DisplayOffset = 0;  // kHz: 0, or -0.1 for mark frequencies
    double RxFrequency = 0, TxFrequency = 0;
    QByteArray DefaultFskAmplitude, DefaultPskAmplitude;
    TDateTime LastCaptureFlush = 0, LastModemLogFlush = 0, LastQueueStep = 0;
    TDateTime UnprotoStart = 0, NextBeacon = 0;
    TDateTime ConnectFrameShown = 0;

    TSessionEngine& Engine() { return *engine_; }
    TLogSummaryBook& LogSummary() { return *logSummary_; }
    TSubTimer* TickTimer() const { return tickTimer_.get(); }
    TFilterDriverThread* FilterThread() const { return filterThread_.get(); }
    TPowerMeterThread* PowerMeter() const { return powerMeter_.get(); }

    // --- Life ----------------------------------------------------------------------------------------
    // The creation steps: engine, modem settings, acquisition when enabled, system and scan list.
    void Create(bool enabled);
    void AcquireModem();
    // Starts the release: the link is ended and waited for across ticks, then the modem given back.
    // immediate: no waiting (the window is being destroyed).
    void ReleaseModem(bool immediate = false);
    bool Releasing() const { return releasePhase_ != TReleasePhase::None; }
    void Tick();

    // --- Steps of the tick (public for the tests) ----------------------------------------------------
    bool CheckModemPort();
    bool OpenPorts();
    void CheckCommLoss();
    void UpdateLinkStatus();
    void UpdateStatusDisplay();
    void AccumulateTxRxTime(TDateTime now);

    // --- Handlers -----------------------------------------------------------------------------------
    void ConnBtnClick();
    void DiscBtnClick();
    void BBSbuttonClick();
    void KeyboardButtonClick();
    void EnabledButtonClick(bool down);
    void ToolButton1Click();  // link messages
    void TestButtonClick();   // tools panel
    void ConnectsDisabledBoxClick(bool on);
    void SystemBoxChange(const QByteArray& text);
    void StationBoxChange(const QByteArray& text);
    void FreqBoxChange(const QByteArray& text);

    // --- Tools panel (levels, test transmissions, tune, automatic level) ----------------------------
    int FSKLevel = 0, PSKLevel = 0;
    int FSKStep = 1, PSKStep = 1;
    bool OnePercentSteps = false;
    bool FSKXmitDown = false, PSKXmitDown = false, ToneDown = false;
    TAutoLevelSearch AutoLevel;
    bool AutoLevelRunning = false;
    void OpenToolsLevels();  // the levels of the current transmit frequency
    void FSKAboxChange(int value);
    void PSKAboxChange(int value);
    void UpdateLevelSteps();
    void FSKbuttonClick(bool down, const QByteArray& levelText);
    void PSKbuttonClick(bool down, const QByteArray& levelText);
    void UnprotoLevelChange(bool psk, const QByteArray& levelText);
    void ToneButtonClick(bool down, const QByteArray& tone1, const QByteArray& tone2);
    void ToneFreqChange(int which, const QByteArray& text);
    void TuneButtonClick();
    void AutoButtonClick();
    void AbortAutoLevel();
    // Escape with the tools panel shown: releases the first of FSK transmit, PSK transmit, tone and
    // tools that is down; false when the panel is hidden.
    bool EscapeInTools();

    // --- System, station and frequency --------------------------------------------------------------
    void SelectSystem(const QByteArray& name);
    void ApplyIdentity(const QByteArray& callsign = QByteArray());
    void FillStationBox(bool setFrequency);
    void SelectStation(bool setFrequency);
    void SetFrequency(bool tune);
    void SendBandFilter(bool tune, double rxKHz);
    void LoadBandFilters();
    void StartPowerMeter();

    // --- Contact record ------------------------------------------------------------------------------
    void PrepareContactLog(bool outgoing, const QByteArray& remoteCall);
    void AfterLink();
    // Closes the contact record of the link that ends now: its times and length, and for a link
    // that was connected the booking of AfterLink.
    void EndContact(bool connected);

    // --- Scan member --------------------------------------------------------------------------------
    int ChannelNumber() const override { return Number; }
    bool IsChannelDisabled() const override { return !Controls.EnabledDown; }
    void SetTraceSwitches(bool trace, bool filterTrace) override;
    void ScanLockRequest() override;
    bool ScanLockPoll() override;
    bool ScanOK() const override { return ScanOKAnswer != 0; }
    QByteArray PolledFrequency() const override { return PollFrequency; }
    void SetHolding(bool holding) override;
    bool IsModemInitialised() const override { return ModemInitialised; }
    QByteArray ScanStep(QByteArrayList& inUse, QByteArrayList& lastUse) override;
    bool RadioBusy() const override;
    bool ScanLockRelease() override;
    bool ScanLockReleased() override;

    // --- Helpers ------------------------------------------------------------------------------------
    quint8 LinkState() const;
    TRadioControlThread* Trx() const;
    bool RadioCommandable() const;
    TDecoderModes ModemModes() const;
    QByteArray SystemCallsign() const;
    int LinkModeCode() const;
    void Display(const QByteArray& text);  // a link message of the session display
    void SetPanel(int index, const QByteArray& text);
    void Changed();

private:
    enum class TReleasePhase { None, WaitIdle, WaitDirty, WaitRadio, Finish };
    enum class TAutoPhase { None, Settle, Read };
    void StopTestTransmission();
    // Hides the tools panel; what it was sending ends with it.
    void HideTools();
    void AutoLevelStep();
    void FinishAutoLevel();
    TAutoPhase autoPhase_ = TAutoPhase::None;
    TDateTime autoDue_ = 0;
    int autoReadings_ = 0;
    double autoMean_ = 0;
    bool tuneWaiting_ = false;
    TDateTime tuneDeadline_ = 0;
    void ResetLinkFlags();
    void ReleaseStep();
    void FinishRelease();
    void FlushCaptures();
    void SaveCaptureStrings();
    void InitializeModemNow();

    std::unique_ptr<TSessionEngine> engine_;
    std::unique_ptr<TLogSummaryBook> logSummary_;
    std::unique_ptr<TSubTimer> tickTimer_;
    std::unique_ptr<TFilterDriverThread> filterThread_;
    std::unique_ptr<TPowerMeterThread> powerMeter_;
    TFilterRecords filterRecords_;
    bool inTick_ = false;
    bool selectingSystem_ = false;
    bool destroyed_ = false;
    TReleasePhase releasePhase_ = TReleasePhase::None;
    TDateTime powerMeterRetry_ = 0;
    TDateTime releaseDeadline_ = 0;
};

// The section a channel's modem settings are read from: "HF Terminal-<n>", or "Hardware" when that
// section has no "DecoderType".
QByteArray HFChannelSettingsSection(int channel);
