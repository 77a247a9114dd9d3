#pragma once
// TTerminalCore: the rules of the HF terminal window, without widgets. The terminal works one HF
// modem (acquired from the decoder list with the Pactor usage) and, through it, one transceiver (the
// radio control thread of the driver's entry), and embeds one session engine that runs the mail
// exchange over whatever link the modem makes. The core is the glue: its poll tick (every 100 ms)
// runs the driver, supervises the link, feeds what the driver received into the engine and hands
// what the engine sends to the driver.
//
// The window (radio/ui/TerminalForm) mirrors Controls (the state of its boxes, buttons and status
// panels) after every OnControlsChanged, and answers the questions of View. The topics are split
// over several files: TerminalModem.cpp (modem start and initialisation), TerminalSelection.cpp
// (system, station, frequency and mode), TerminalLink.cpp (connect, disconnect, supervision).
// Scanning, autocall, the status bar, GPS input and modem-loss handling plug in through Hooks.
//
// Thread use: main thread only. The driver's queues and the port's capture list are thread-safe
// lists filled by driver threads; the core takes from them without waiting for their locks.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>

#include "DecoderModes.h"
#include "ProgramClock.h"
#include "TimeLimits.h"

class QObject;
class TDecoder;
class TRadioControl;
class QWidget;
class TRadioControlThread;
class TSessionEngine;
class TSubTimer;
class TSystemsEntry;
class TLogSummaryBook;

inline constexpr char TerminalWindowName[] = "Terminal";
inline constexpr char TerminalPlacementName[] = "Terminal Window";
inline constexpr char TerminalHardwareSection[] = "Hardware";
inline constexpr char TerminalSettingsSection[] = "HF Terminal";
inline constexpr char TerminalWillBeClosed[] = "Terminal window will be closed.";
inline constexpr int TerminalPollMs = 100;
// The start waits this many 100 ms steps at most for a conflicting window to close; the close
// this many for the radio thread's commands, twice.
inline constexpr int TerminalConflictWaitSteps = 50;
inline constexpr int TerminalCloseRadioSteps = 30;
// Packet mode works this channel on radio port 0.
inline constexpr int TerminalPacketChannel = 1;

// Link states of the driver (TLinkStateCode) as the terminal names them.
enum : quint8 {
    kTermLinkNone = 0,
    kTermConnecting = 1,
    kTermConnected = 4,
    kTermDisconnecting = 5,
    kTermIdle = 7,
    kTermUnproto = 8,
    kTermTone = 9,
};

// One combo box of the window.
struct TTerminalBox {
    QByteArrayList Items;
    QByteArray Text;
    bool Enabled = false;
    bool Visible = true;
};

// What the window shows; the core changes it and calls OnControlsChanged.
struct TTerminalControls {
    TTerminalBox SystemBox, StationBox, FreqBox;
    bool ConnectEnabled = false;
    bool ConnectDown = false;
    bool DisconnectEnabled = false;
    bool TuneEnabled = false;
    bool ControlMenuEnabled = false;
    bool BBSEnabled = false;
    bool BBSDown = false;
    bool KeyboardDown = false;
    bool CloseDown = false;
    bool AutocallVisible = false;
    bool AutocallEnabled = false;
    bool AutocallDown = false;
    bool ToolbarVisible = true;
    bool StatusbarVisible = true;
    bool PskUnprotoVisible = false;
    // Menu check marks.
    bool LongPath = false;
    bool RobustConnect = false;
    bool MonitoringEnabled = false;
    QByteArray ConnectHint = QByteArrayLiteral("Connect");
    QByteArray FreqHint;
    QByteArray DeferText;
    QByteArray DeferHint;
    QByteArray Panels[3];
};

// Questions the window answers. Empty functions: no box is shown, OK / Yes assumed for the error
// boxes. Nothing here waits: waits are steps of the poll tick or of the close (see BeginClose).
struct TTerminalView {
    std::function<void(const QByteArray& text)> ShowError;       // OK box
    std::function<bool(const QByteArray& text)> AskOkIgnore;     // true: OK
    std::function<bool(const QByteArray& text)> AskYesNo;        // true: Yes
    std::function<bool(const QByteArray& text)> AskOkCancel;     // true: OK
    // The firmware reminder with its "I promise ..." check box; true when ticked.
    std::function<bool(const QByteArray& text)> AskFirmwareReminder;
    std::function<bool(const QByteArray& caption, const QByteArray& prompt, QByteArray& value)> InputQuery;
    std::function<void()> CloseWindow;
    std::function<void(bool busy)> SetBusyCursor;
    std::function<bool()> StationBoxFocused;
};

// A window the terminal closes before it takes the modem.
struct TConflictingWindow {
    QByteArray Name;
    bool IsFax = false;
    std::function<bool()> IsOpen;
    std::function<bool()> CanReleaseModem;  // fax window only
    std::function<void()> Close;
};

// What the terminal uses of the main window and the windows built elsewhere. Empty functions give
// the result in the comment. The program sets them at start-up; tests use ScopedTerminalSeams.
struct TTerminalSeams {
    QByteArray ProductName = QByteArrayLiteral("Brevant");
    QByteArray ProductVersion = QByteArrayLiteral("3.5.xx");
    // The LZH codec is present (built in here).
    bool LzhAvailable = true;
    // The autocall switch of the main window. Empty: false.
    std::function<bool()> AutocallActive;
    // Switches the main window's autocall on or off (the terminal's "Autocall Enabled").
    std::function<void(bool on)> SetAutocallActive;
    // The autocall schedule file exists ("AutoCall"/"Autocall Override" set). Empty: false.
    std::function<bool()> AutocallAvailable;
    // Log summary lines are written. Empty: ServerMode.
    std::function<bool()> LogSummaryEnabled;
    // The security settings' "Link Encoding". Empty: none.
    std::function<QByteArray()> LinkEncoding;
    // The fax window, spectrum window, dumb terminal and HF server window, in that order. Empty: none.
    std::function<QList<TConflictingWindow>()> ConflictingWindows;
    // Marks the Terminal module for another automatic start (after a failed initialisation) with the
    // window's own auto-started flag.
    std::function<void(bool autoStarted)> RestartTerminalModule;
    // The modem was initialised (the main window reads its spectrum feature).
    std::function<void(TDecoder& driver)> ModemReady;
    // The window was started automatically and the user has not opened it since. Empty: false.
    std::function<bool()> AutoStartedUnopened;
    // The own position in degrees; false when there is none. Empty: none.
    std::function<bool(double& latitude, double& longitude)> CurrentPosition;
    // A frequency was sent to the radio (the spectrum window follows it).
    std::function<void(double rxKHz, double txKHz)> FrequencySent;
    // The data input window is open (it reads the GPS itself). Empty: false.
    std::function<bool()> DataInputOpen;
    // A GPS fix changed the current position (the position window follows it).
    std::function<void()> PositionFixed;
    // The program shuts down on a broadcast close request. Empty: false.
    std::function<bool()> CloseMessageReceived;
    // Shows the about window over the given owner. Empty: the item is disabled.
    std::function<void(QWidget* owner)> ShowAbout;
};
const TTerminalSeams& TerminalSeams();
void SetTerminalSeams(const TTerminalSeams& seams);
class ScopedTerminalSeams
{
public:
    explicit ScopedTerminalSeams(const TTerminalSeams& seams);
    ~ScopedTerminalSeams();
    ScopedTerminalSeams(const ScopedTerminalSeams&) = delete;
    ScopedTerminalSeams& operator=(const ScopedTerminalSeams&) = delete;

private:
    TTerminalSeams saved_;
};

// Steps of the terminal that other parts of the program supply (scanner, autocall, status bar,
// GPS input, modem loss). Empty: nothing.
struct TTerminalHooks {
    std::function<void()> UpdateStatusBar;
    std::function<void()> CheckCommLoss;
    std::function<void()> ReadGpsInput;
    std::function<void()> ScanStep;
    std::function<void()> AutocallTick;
    std::function<void()> AutocallFinished;  // a link ended
    std::function<void()> ShowCloseCountdown;
    // The system to start on with the station "SCAN"; empty when none.
    std::function<QByteArray()> FindAutoScanSystem;
};

// The settings the window reads when it is created.
struct TTerminalSettings {
    int MaxCharPerLine = 72;
    QByteArray AutoWrap = QByteArrayLiteral("72");
    bool SendWholeLines = false;
    bool DisplayBytesPerSec = false;
    bool FlatToolbars = true;
    bool ToolbarVisible = true;
    bool StatusbarVisible = true;
    bool CloseOnDisconnect = false;
    int DeferSizeLimit = 0;  // bytes
};
TTerminalSettings ReadTerminalSettings();

// "Defer Size Limit" in bytes shown in KB (rounded), empty for 0; and the box's hint.
QByteArray DeferLimitText(int bytes);
QByteArray DeferLimitHint(const QByteArray& boxText);
// The box's value in bytes (KB x 1000); 0 for an empty or unreadable box.
int DeferLimitBytes(const QByteArray& boxText);

// The modem-log file of a port: "Modem Log (<port>) yyyymmdd.txt" for a COM or network port,
// else "ModemLog yyyymmdd.txt".
QByteArray TerminalModemLogFileName(const QByteArray& portName, TDateTime date);

class TTerminalCore
{
public:
    TTerminalCore();
    ~TTerminalCore();  // releases the driver
    TTerminalCore(const TTerminalCore&) = delete;
    TTerminalCore& operator=(const TTerminalCore&) = delete;

    // --- Set by the window ---------------------------------------------------------------------
    const QObject* Owner = nullptr;  // the window, as the decoder list's user
    bool AutoStarted = false;
    TTerminalView View;
    TTerminalHooks Hooks;
    std::function<void()> OnControlsChanged;
    TTerminalControls Controls;

    // --- Modem ---------------------------------------------------------------------------------
    TDecoder* Decoder = nullptr;         // from the decoder list; never freed here
    TRadioControl* RadioThread = nullptr;
    QByteArray ModemType;
    QByteArray PortSpec;
    bool HardwareFlow = false;
    bool SoftwareFlow = false;
    QByteArray ErrorText;
    int InitialMode = 3;
    int CurrentMode = 0;
    bool ModemInitialised = false;
    bool InitAttempted = false;
    bool ControlsEnabled = false;
    bool RadioControlActive = false;
    TDateTime InitNotBefore = 0;
    int StartupDelay = 0;
    double DialOffset = 0;  // kHz
    double TunePower = 0.15;
    QByteArray DefaultFskAmplitude, DefaultPskAmplitude;
    int DefaultRadioMode = 0;  // the radio thread's sideband as configured
    bool Acquired = false;     // the decoder list holds our usage
    QByteArray AcquiredPort;   // the port our usage is listed under (PortSpec may be cleared later)
    // The highest protocol level the modem's firmware carries (old PTC-II firmware: FBB ASCII).
    int FbbLevelLimit = 4;

    // --- Run -----------------------------------------------------------------------------------
    bool Running = false;
    bool CloseRequested = false;
    bool ClosePending = false;
    bool AskBeforeClose = false;
    bool ScrollbackLoaded = false;
    TDateTime LastCaptureFlush = 0;
    TDateTime LastModemLogFlush = 0;
    TDateTime LastTxRxAccount = 0;
    TSystemsEntry* SystemEntry = nullptr;
    QByteArrayList StationMap;  // "shown=station"
    bool Closed = false;
    // A poll tick is running (it may wait in a box's event loop): the window is not closed under it.
    bool Ticking = false;

    // --- Link ----------------------------------------------------------------------------------
    quint8 LastLinkState = 0;
    quint8 LastActiveState = 0;
    bool SessionWasRunning = false;
    bool LinkSinceIdle = false;
    bool DirtyDisconnectPending = false;
    TDateTime DisconnectRequestTime = 0;
    TDateTime LastRadioRead = 0;
    TDateTime LastDisconnectTime = 0;
    TDateTime LastBookedConnect = 0;  // connect time of the link booked last
    bool SessionEndedWithError = false;
    bool ShowLinkMessages = false;
    bool LinkLockedBBS = false;  // unproto locked the BBS button
    TDateTime AutocallHoldOff = 0;
    TDateTime NextTuneAllowed = 0;
    bool AutocallInProgress = false;  // the autocall driver works a station
    QByteArray AutocallStation;
    int ConnectRepeats = 0;  // of the last call

    // --- Selection -----------------------------------------------------------------------------
    TDecoderModes StationModes = 0;
    double RxFrequency = 0, TxFrequency = 0;  // kHz, corrections included
    double SentRxFrequency = 0, SentTxFrequency = 0;
    double DisplayCorrection = 0;
    bool SuppressBoxEvents = false;
    bool SelectingFromPropagation = false;
    QByteArray StartSystem;
    bool StartOnScan = false;
    bool Scanning = false;
    TDateTime QrmCheckStart = 0;
    // Told of a selection that did not come from it (the propagation window).
    std::function<void(const QByteArray& system, const QByteArray& station, const QByteArray& frequency)>
        OnPropagationSelect;

    TSessionEngine& Engine() { return *engine_; }
    TLogSummaryBook& LogSummary() { return *logSummary_; }
    TSubTimer* PollTimer() const { return pollTimer_.get(); }

    // --- Window set-up and tick ----------------------------------------------------------------
    // Creation steps: system, engine and its layers, settings, controls, the start system. Does
    // nothing when start-up was aborted.
    void FormCreate();
    // Modem start (the window's posted start message). False while a conflicting window it asked to
    // close is still open: the window calls it again 100 ms later (50 times at most, then it goes on).
    bool StartModem();
    // Runs once while InitAttempted is false; returns whether the modem port is open.
    bool InitializeModem();
    void PollTick();
    // The engine's data-out and status events.
    void SendSessionData(const QByteArray& data, bool binary, int channel);
    void ShowSessionStatus(const QByteArray& text);
    // The link is idle and the autocall hold-off has passed.
    bool CanReleaseModem() const;
    // Close: the window's close question (false keeps it open), then the close steps. No step waits
    // in place: BeginClose, then CloseStep every 100 ms until it returns true (each call that returns
    // false stands for one 100 ms wait: a disconnect still running, radio commands still pending;
    // every such wait is counted and bounded). FormClose runs all steps at once.
    bool FormCloseQuery();
    void BeginClose();
    bool CloseStep();
    void FormClose();
    void Release();  // the decoder list's release; idempotent

    // --- Link state of the driver (channel 1 in Packet mode) ----------------------------------
    quint8 LinkState() const;
    bool IsOutgoingLink() const;
    QByteArray RemoteCall() const;
    int LinkSubMode() const;
    QByteArray ModeText() const;
    QByteArray LinkModeText() const;
    bool PacketMode() const;
    void EnableLinkControls();
    void DisableLinkControls();

    // --- Link control --------------------------------------------------------------------------
    void ConnectButtonClick();
    void Connect1Click();
    void DisconnectButtonClick();
    void TuneButtonDown();
    void TuneButtonUp();
    void FSKUnprotoClick();
    void PSKUnprotoClick();
    void TNCCommandClick();
    void InterruptLinkClick();
    void ChangeoverClick();
    void PrepareContact(bool outgoing, const QByteArray& remoteCall);
    void UpdateLinkStatus();
    void ResetLinkOptions();
    void ResetLinkSupervision();
    int DisplayModeCode() const;
    int ConnectRepeatCount(const QByteArray& target, const QByteArray& frequencyText) const;
    // The link questions of the close; false keeps the window. True with a live link starts its
    // disconnect, which the close steps wait for.
    bool LinkCloseQuery();
    // Orderly disconnect; DisconnectStep polls the link once and is true when it is idle or the waits
    // (first, then after a second disconnect, second seconds, in 100 ms steps) are used up.
    void StartDisconnect(int firstWaitSeconds, int secondWaitSeconds);
    bool DisconnectStep();

    // --- Selection -----------------------------------------------------------------------------
    void SystemBoxChange();
    void SelectSystem(const QByteArray& name);
    void FillStationBox();
    void StationBoxChange();
    void ApplyStation();
    void FreqBoxChange();
    void ApplyFrequency(bool forcedP3, bool fromList);
    void ShowDialFrequency();
    void SaveLastFrequency();
    void RestoreLastStation();
    void ShowStationInfo();
    void SetMode(int mode, bool forcedP3, bool fromList);
    void SelectStationFrequency(const QByteArray& system, const QByteArray& station, const QByteArray& frequency);
    QByteArray GetSelectedCallsign() const;
    void SelectStationByCallsign(const QByteArray& station);
    // A mode picked from the mode menu (the menu's forced-P3 and from-list flags).
    void ModeMenuClick(int mode);
    void RobustClick();
    void LongPathClick();
    // The modes the mode menu shows, offers and checks.
    struct TModeMenu {
        TDecoderModes Visible = 0, Enabled = 0;
        int Checked = 0;
        bool LongPathEnabled = false, RobustEnabled = false;
    };
    TModeMenu ModeMenu() const;

    // Helpers for the topic files.
    TRadioControlThread* Trx() const;
    TDecoderModes ModemModes() const;
    QByteArray SystemName() const;
    QByteArray SystemCallsign() const;
    bool AutocallActive() const;
    bool Unattended() const;  // autocall active, or started automatically and not opened since
    void SetPanel(int index, const QByteArray& text);
    void Changed();
    void LinkMessage(const QByteArray& text);  // time stamp + text + CR LF into the engine

private:
    void FlushCapture();
    void FlushModemLog();
    void AccountTxRx();
    void DataPump();
    void BookLinkEnd();
    void CloseWithError(const QByteArray& text);
    void RunInitialization();
    void CheckPtcFirmware();
    bool ConnectTarget(QByteArray target);
    void FinishClose();

    enum class TCloseStage { None, QueryDisconnect, CloseDisconnect, RadioUnlock, RadioRtsOff, Finish, Done };
    struct TDisconnectWait {
        int Phase = 0;  // 0 none, 1 after the first disconnect, 2 after the second
        int Steps = 0, FirstSteps = 0, SecondSteps = 0;
    };
    TCloseStage closeStage_ = TCloseStage::None;
    int closeSteps_ = 0;
    TDisconnectWait disconnectWait_;
    // Modem start and initialisation steps.
    QByteArrayList conflictsAsked_;
    int conflictWaitSteps_ = 0;
    bool portsSettling_ = false;
    int delayLeft_ = -1;
    TDateTime nextDelayStep_ = 0;

    std::unique_ptr<TSessionEngine> engine_;
    std::unique_ptr<TLogSummaryBook> logSummary_;
    std::unique_ptr<TSubTimer> pollTimer_;
    bool selectingSystem_ = false;
    bool firstTickDone_ = false;
};

// A failed initialisation asks for another automatic start of the terminal at most three times in
// a run: true (and counted) while fewer than three were asked.
bool TakeTerminalRestart();
int TerminalInitFailureRestarts();
void ResetTerminalInitFailureRestarts();
