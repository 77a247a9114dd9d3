/*
 * Runs the terminal from creation to close without touching a window directly: it fills Controls
 * and calls out through View, Hooks and OnControlsChanged. FormCreate builds the session engine
 * and the poll timer, and each PollTick then initialises or polls the modem, runs the hooks,
 * flushes logs and decides whether to close. Closing goes from FormCloseQuery through BeginClose
 * to repeated CloseStep calls, the last of which runs FinishClose. Decoder and RadioThread are
 * borrowed, and Release gives them up, so code that uses them has to come before it. Running,
 * CloseRequested, ClosePending and Closed carry the state between these steps.
 */
#include "TerminalCore.h"

#include "PacketClient.h"

#include "ContactSummary.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ModeNames.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "RadioControlThread.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TerminalLink.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// The one store behind TerminalSeams, SetTerminalSeams and ScopedTerminalSeams. As a
// function-local static it is built on first use, so it is ready however early it is asked for.
TTerminalSeams& SeamsStore()
{
    static TTerminalSeams seams;
    return seams;
}

// Counts for the whole process, not for one terminal, so the count survives a terminal that is
// destroyed and created again.
int& InitFailureRestarts()
{
    static int count = 0;
    return count;
}

// TDateTime counts days, so seconds are multiplied by this before they are added to or compared
// with a time.
constexpr double OneSecond = 1.0 / 86400;

// Without a UserIni the default is returned, so the settings can be read before the store exists;
// UserFlag and UserInt keep the same rule.
QByteArray UserText(const char* section, const char* key, const QByteArray& def)
{
    return UserIni ? UserIni->ReadString(QByteArray(section), QByteArray(key), def) : def;
}

bool UserFlag(const char* section, const char* key, bool def)
{
    return UserIni ? UserIni->ReadBool(QByteArray(section), QByteArray(key), def) : def;
}

int UserInt(const char* section, const char* key, int def)
{
    return UserIni ? UserIni->ReadInteger(QByteArray(section), QByteArray(key), def) : def;
}

}  // namespace

const TTerminalSeams& TerminalSeams()
{
    return SeamsStore();
}

void SetTerminalSeams(const TTerminalSeams& seams)
{
    SeamsStore() = seams;
}

// The previous seams are saved in the initialiser list, before the body overwrites the store.
// Nested scopes must end in reverse order, or an outer one puts back the wrong set.
ScopedTerminalSeams::ScopedTerminalSeams(const TTerminalSeams& seams) : saved_(SeamsStore())
{
    SeamsStore() = seams;
}

ScopedTerminalSeams::~ScopedTerminalSeams()
{
    SeamsStore() = saved_;
}

// Grants three restarts: the count goes 0, 1, 2, 3, and from then on the answer is false until
// ResetTerminalInitFailureRestarts is called.
bool TakeTerminalRestart()
{
    if (InitFailureRestarts() >= 3)
        return false;
    ++InitFailureRestarts();
    return true;
}

int TerminalInitFailureRestarts()
{
    return InitFailureRestarts();
}

void ResetTerminalInitFailureRestarts()
{
    InitFailureRestarts() = 0;
}

// --- Settings -------------------------------------------------------------------------------------

TTerminalSettings ReadTerminalSettings()
{
    TTerminalSettings s;
    // Read first because it is also the default for Auto Wrap: with 80 stored here and no Auto
    // Wrap entry, AutoWrap becomes "80".
    s.MaxCharPerLine = UserInt("Keyboard Settings", "Max Char Per Line", 72);
    s.AutoWrap = UserText("Keyboard Settings", "Auto Wrap", QByteArray::number(s.MaxCharPerLine));
    s.SendWholeLines = UserFlag("Keyboard Settings", "Send Whole Lines", false);
    s.DisplayBytesPerSec =
        CommonIni ? CommonIni->ReadBool(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Display BytesPerSec"), false)
                  : false;
    s.FlatToolbars = UserFlag("Display", "FlatToolbars", true);
    // The inner read is the fallback: a value under "HF Terminal" wins, and that is the section
    // FinishClose writes, so the "Display" value stops counting after the first close that saves.
    s.ToolbarVisible = UserFlag("HF Terminal", "Toolbar", UserFlag("Display", "Terminal Toobar", true));
    s.StatusbarVisible = UserFlag("HF Terminal", "Statusbar", UserFlag("Display", "Terminal StatusBar", true));
    s.CloseOnDisconnect = UserFlag("HF Terminal", "Close On Disconnect", false);
    s.DeferSizeLimit = UserInt("Setup", "Defer Size Limit", 0);
    return s;
}

// Rounds bytes to the nearest thousand for the edit box: 1499 gives "1" and 500 gives "1", while
// 499 gives an empty box, which stands for no limit.
QByteArray DeferLimitText(int bytes)
{
    const qint64 kb = std::llround(double(bytes) / 1000.0);
    return kb == 0 ? QByteArray() : QByteArray::number(kb);
}

QByteArray DeferLimitHint(const QByteArray& boxText)
{
    if (TrimBlanks(boxText).isEmpty())
        return QByteArrayLiteral("Enter a max size limit for downloads, larger messages will be deferred");
    return "Messages larger than " + TrimBlanks(boxText) + " KB will be deferred and left on the server";
}

// Turns the box text back into bytes: "120" gives 120000, which DeferLimitText shows as "120"
// again. Blank, non-numeric, zero and negative text all give 0. The cap of 2000000 KB gives
// 2000000000, just under the largest 32-bit int.
int DeferLimitBytes(const QByteArray& boxText)
{
    // Capped so that KB x 1000 stays an int.
    const int kb = StrToIntDefault(TrimBlanks(boxText), 0);
    return kb <= 0 ? 0 : qMin(kb, 2000000) * 1000;
}

QByteArray TerminalModemLogFileName(const QByteArray& portName, TDateTime date)
{
    return ModemLogFileName(portName, date);
}

// --- The core -------------------------------------------------------------------------------------

TTerminalCore::TTerminalCore() : logSummary_(std::make_unique<TLogSummaryBook>()) {}

TTerminalCore::~TTerminalCore()
{
    // The window is going: a status line the session still hands over as it ends sets the panel
    // only.
    OnControlsChanged = nullptr;
    // The timer goes before Release, so that no tick is left to run with the driver already given
    // back.
    pollTimer_.reset();
    Release();
}

// Reached both from FinishClose and from the destructor; the Acquired flag makes the second call
// do nothing. The two pointers are cleared because the driver lives on in the decoder list and may
// no longer be used from here.
void TTerminalCore::Release()
{
    if (!Acquired)
        return;
    Acquired = false;
    DecoderList().ReleaseDecoder(Owner, AcquiredPort, UsagePactor);
    Decoder = nullptr;
    RadioThread = nullptr;
}

// Null both when there is no radio thread and when it is of another type, so callers test the
// result.
TRadioControlThread* TTerminalCore::Trx() const
{
    return dynamic_cast<TRadioControlThread*>(RadioThread);
}

TDecoderModes TTerminalCore::ModemModes() const
{
    return Decoder ? Decoder->GetSupportedModes() : 0;
}

QByteArray TTerminalCore::SystemName() const
{
    return SystemEntry ? SystemEntry->Name : QByteArray();
}

QByteArray TTerminalCore::SystemCallsign() const
{
    return SystemEntry ? SystemEntry->Callsign : QByteArray();
}

// A seam that was not set counts as false, so without seams the terminal behaves as one run by a
// user.
bool TTerminalCore::AutocallActive() const
{
    return TerminalSeams().AutocallActive && TerminalSeams().AutocallActive();
}

// True in two cases: an autocall is running, or the terminal was started automatically and not
// opened since. CheckCommLoss uses it to choose between initialising the modem again and asking
// the user.
bool TTerminalCore::Unattended() const
{
    return AutocallActive() || (TerminalSeams().AutoStartedUnopened && TerminalSeams().AutoStartedUnopened());
}

// Valid indexes are 0 to 2; others are ignored and cause no notification. Session status goes to
// panel 2, the lost modem message to panel 1.
void TTerminalCore::SetPanel(int index, const QByteArray& text)
{
    if (index < 0 || index > 2)
        return;
    Controls.Panels[index] = text;
    Changed();
}

void TTerminalCore::Changed()
{
    if (OnControlsChanged)
        OnControlsChanged();
}

// Goes through the session engine, so a message sent before FormCreate has made the engine is
// dropped.
void TTerminalCore::LinkMessage(const QByteArray& text)
{
    if (engine_)
        engine_->ShowLinkMessage(LogTimeStamp(false, false) + text + "\r\n");
}

// An aborted startup returns before the engine and the timer exist, which is why other methods
// test engine_ and pollTimer_ before use.
void TTerminalCore::FormCreate()
{
    if (StartupAborted.load())
        return;
    // 1.
    if (SystemsList && SystemsList->Count() > 0)
        SystemEntry = DefaultSystem.load();
    InitialMode = dmPactor;
    if (SystemEntry) {
        // A copy, since NextToken works on the text it is given and the system's own list must
        // stay whole. The first mode in the list decides; if its name is not recognised, dmPactor
        // stays.
        QByteArray modes = SystemEntry->Modes;
        const int first = ModeFromText(NextToken(modes, QByteArrayLiteral(",")));
        if (first > 0)
            InitialMode = first;
    }
    // 2.
    StationMap.clear();
    engine_ = std::make_unique<TSessionEngine>(QByteArray(TerminalWindowName));
    AddMailLayers(*engine_);
    engine_->CaptureFolder = CaptureFolder;
    engine_->UserRootFolder = UserRootPath;
    engine_->ServerMode = ::ServerMode.load();
    // These callbacks hold a bare this pointer, which is sound because the core owns the engine.
    engine_->OnSendData = [this](const QByteArray& data, bool binary, int channel) {
        SendSessionData(data, binary, channel);
    };
    engine_->OnTextLine = [this](const QByteArray& line) { ShowSessionStatus(line); };
    // 3.
    const TTerminalSettings settings = ReadTerminalSettings();
    engine_->MessageLineWidth = settings.MaxCharPerLine;
    engine_->WrapText = settings.AutoWrap;
    // WordsMode is the opposite of the stored setting; FinishClose inverts it again when it saves.
    engine_->WordsMode = !settings.SendWholeLines;
    engine_->RateInSeconds = settings.DisplayBytesPerSec;
    // 6.
    AskBeforeClose = AutoStarted;
    for (QByteArray& panel : Controls.Panels)
        panel.clear();
    // 7.
    Controls.BBSDown = true;
    Controls.KeyboardDown = false;
    engine_->SetBBSMode(true);
    // 8.
    Controls.ToolbarVisible = settings.ToolbarVisible;
    Controls.StatusbarVisible = settings.StatusbarVisible;
    Controls.CloseDown = settings.CloseOnDisconnect;
    Controls.LongPath = false;
    Running = true;
    // 9. and 12.
    const bool available = TerminalSeams().AutocallAvailable && TerminalSeams().AutocallAvailable();
    Controls.AutocallVisible = available;
    Controls.AutocallEnabled = available;
    Controls.AutocallDown = AutocallActive();
    // 10.
    DisableLinkControls();
    Controls.SystemBox = Controls.StationBox = Controls.FreqBox = TTerminalBox();
    if (SystemsList) {
        for (int i = 0; i < SystemsList->EnabledCount(); ++i)
            Controls.SystemBox.Items << SystemsList->EnabledEntry(i)->Name;
    }
    // 11.
    StartSystem.clear();
    if (Hooks.FindAutoScanSystem)
        StartSystem = Hooks.FindAutoScanSystem();
    // Must be worked out before the fallback below: once the last used system has been filled in,
    // a non-empty StartSystem no longer means that a scan was asked for.
    StartOnScan = !StartSystem.isEmpty();
    if (StartSystem.isEmpty())
        StartSystem = UserText("Stations", "Last System", QByteArray());
    // The first entry is the default, or empty text when there are no entries. The loop replaces
    // it when StartSystem is in the list, so a system since removed or disabled is not selected.
    Controls.SystemBox.Text = Controls.SystemBox.Items.value(0);
    for (const QByteArray& item : std::as_const(Controls.SystemBox.Items)) {
        if (TextEquals(item, StartSystem))
            Controls.SystemBox.Text = item;
    }
    Controls.SystemBox.Visible = Controls.SystemBox.Items.size() > 1;
    SystemBoxChange();
    // 13.
    Controls.DeferText = DeferLimitText(settings.DeferSizeLimit);
    Controls.DeferHint = DeferLimitHint(Controls.DeferText);
    // 14.
    pollTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("Terminal poll"), [this] { PollTick(); });
    Changed();
}

// Compression is set for every block, on for binary and off for text, before the data is handed
// over. In packet mode the data goes to the terminal's fixed channel, so the channel the session
// names is not used. Without a driver the data is dropped.
void TTerminalCore::SendSessionData(const QByteArray& data, bool binary, int /*channel*/)
{
    if (!Decoder)
        return;
    Decoder->SetCompression(binary);
    if (PacketMode())
        Decoder->SendChannelData(0, TerminalPacketChannel, data);
    else
        Decoder->SendData(data);
}

void TTerminalCore::ShowSessionStatus(const QByteArray& text)
{
    SetPanel(2, text);
}

// The modem can be given up when the link is idle and the autocall hold is over. A hold is taken
// as real up to AutocallHoldOffSeconds + 1 seconds ahead; the extra second leaves room at the
// boundary.
bool TTerminalCore::CanReleaseModem() const
{
    // A hold further ahead than it is ever set: the clock was set back since, and it is over.
    const TDateTime now = ProgramNow();
    return LinkState() == kTermIdle &&
           (now >= AutocallHoldOff || AutocallHoldOff - now > (AutocallHoldOffSeconds + 1) * OneSecond);
}

// --- Link state as the driver reports it ----------------------------------------------------------

bool TTerminalCore::PacketMode() const
{
    return Decoder && Decoder->Mode.load() == dmPacket;
}

// In packet mode the link belongs to one channel of the driver, otherwise to the driver as a
// whole. The accessors below make the same choice, so callers need not know the mode, and each has
// a neutral answer when there is no driver.
quint8 TTerminalCore::LinkState() const
{
    if (!Decoder)
        return kTermLinkNone;
    if (PacketMode())
        return Decoder->Channels[TerminalPacketChannel].LinkState;
    return Decoder->LinkState.load();
}

bool TTerminalCore::IsOutgoingLink() const
{
    if (!Decoder)
        return false;
    return PacketMode() ? Decoder->Channels[TerminalPacketChannel].Outgoing : Decoder->Outgoing.load();
}

QByteArray TTerminalCore::RemoteCall() const
{
    if (!Decoder)
        return {};
    return LinkRemoteCall(PacketMode() ? Decoder->Channels[TerminalPacketChannel].RemoteCall : Decoder->GetRemoteCall());
}

int TTerminalCore::LinkSubMode() const
{
    if (!Decoder)
        return 0;
    return PacketMode() ? int(lmPacket) : int(Decoder->LinkSubmode.load());
}

QByteArray TTerminalCore::ModeText() const
{
    if (!Decoder)
        return {};
    return PacketMode() ? QByteArrayLiteral("Packet") : GetModeText(*Decoder);
}

QByteArray TTerminalCore::LinkModeText() const
{
    if (!Decoder)
        return {};
    return PacketMode() ? QByteArrayLiteral("Packet") : GetLinkModeText(*Decoder);
}

// ControlsEnabled does more than mirror the buttons: CheckCommLoss does nothing without it, and
// CloseStep starts its own disconnect only while it is set. RadioControlActive is true here for
// any ControlMode other than 0.
void TTerminalCore::EnableLinkControls()
{
    Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = true;
    Controls.DisconnectEnabled = Controls.TuneEnabled = Controls.ControlMenuEnabled = true;
    // Connect follows the radio thread and a driver that is not busy, not the enabled state, so
    // DisableLinkControls uses the same expression and may leave the button on.
    Controls.ConnectEnabled = RadioThread && !(Decoder && Decoder->IsBusy());
    ControlsEnabled = true;
    RadioControlActive = RadioThread && RadioThread->ControlMode != 0;
    Changed();
}

void TTerminalCore::DisableLinkControls()
{
    Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = false;
    Controls.DisconnectEnabled = Controls.TuneEnabled = Controls.ControlMenuEnabled = false;
    Controls.ConnectEnabled = RadioThread && !(Decoder && Decoder->IsBusy());
    ControlsEnabled = false;
    // Narrower than in EnableLinkControls: with the link controls off, only ControlMode 1 still
    // counts as active. CloseStep reads this to decide whether the radio must be unlocked.
    RadioControlActive = RadioThread && RadioThread->ControlMode == 1;
    Changed();
}

// --- The poll tick --------------------------------------------------------------------------------

void TTerminalCore::PollTick()
{
    if (Closed)
        return;
    Ticking = true;
    // Clears Ticking on every way out, including the early returns below.
    struct TTickEnd {
        bool& ticking;
        ~TTickEnd() { ticking = false; }
    } tickEnd{Ticking};
    // A missing driver or a recorded error ends the terminal on its next tick: the question is
    // switched off, the error is shown and the window is closed.
    if (!Decoder || !ErrorText.isEmpty()) {
        Running = false;
        CloseRequested = true;
        AskBeforeClose = false;
        CloseWithError(ErrorText.isEmpty() ? QByteArrayLiteral("Modem driver could not be initialized.") : ErrorText);
        return;
    }
    bool closing = false;
    if (Running) {
        if (!ScrollbackLoaded) {
            ScrollbackLoaded = true;
            engine_->LoadScrollback();
        }
        if (Hooks.UpdateStatusBar)
            Hooks.UpdateStatusBar();
        // The time is tested first, so InitializeModem is not even called until InitNotBefore has
        // passed. After that it is called on each running tick, and its result decides whether the
        // link is polled.
        const bool modemReady = ProgramNow() > InitNotBefore && InitializeModem();
        if (!modemReady && ModemInitialised && Decoder && Decoder->HostLinkLost.load() && !Decoder->IsPortOpen()) {
            // The port closed under a working modem (unplugged): that is the modem lost.
            if (Hooks.CheckCommLoss)
                Hooks.CheckCommLoss();
        } else if (modemReady && !ClosePending && !CloseRequested && Decoder) {
            Decoder->PollAndCheckPending();
            UpdateLinkStatus();
            AccountTxRx();
            if (Hooks.CheckCommLoss)
                Hooks.CheckCommLoss();
            if (Hooks.ReadGpsInput)
                Hooks.ReadGpsInput();
            // Hooks have run since the last test, so Decoder is checked again before it is used.
            if (Decoder)
                Decoder->PollPacketStatus();
            if (Hooks.ScanStep)
                Hooks.ScanStep();
            if (Hooks.AutocallTick)
                Hooks.AutocallTick();
            // Acts once for each link that ends: clearing LinkSinceIdle keeps later idle ticks
            // from asking for the close again, for instance after the user has cancelled the
            // countdown. Autocall is left out because it goes idle between its calls.
            if (LinkState() == kTermIdle && !AutocallActive() && LinkSinceIdle) {
                LinkSinceIdle = false;
                if (Controls.CloseDown)
                    ClosePending = true;
            }
        }
        const TDateTime now = ProgramNow();
        // Flushes ahead of now: the clock was set back since; the files are written on time all the same.
        if (now - LastCaptureFlush >= 10 * OneSecond || now < LastCaptureFlush) {
            LastCaptureFlush = now;
            FlushCapture();
        }
        if (now - LastModemLogFlush >= 10 * OneSecond || now < LastModemLogFlush) {
            LastModemLogFlush = now;
            FlushModemLog();
        }
        // With a handler in OnDisplayQueued the display is drained elsewhere; without one this
        // tick is what empties the queue.
        if (engine_ && !engine_->OnDisplayQueued)
            engine_->DrainDisplayQueue();
        // A direct request outranks the countdown and cancels it. The window itself is closed
        // after this block, once the flags are settled. A pending countdown, by contrast, waits
        // through further ticks until the link is idle.
        if (CloseRequested) {
            Running = false;
            ClosePending = false;
            CloseRequested = false;
            closing = true;
        } else if (ClosePending && LinkState() == kTermIdle) {
            ClosePending = false;
            if (Hooks.ShowCloseCountdown)
                Hooks.ShowCloseCountdown();
        }
    }
    if (closing) {
        if (View.CloseWindow)
            View.CloseWindow();
        return;
    }
    // Milliseconds to days: 500 ms would be 500 x (1/86400) / 1000. The timer is tested because
    // BeginClose destroys it.
    if (pollTimer_)
        pollTimer_->SetDueTime(ProgramNow() + TerminalPollMs * OneSecond / 1000);
}

void TTerminalCore::CloseWithError(const QByteArray& text)
{
    if (View.ShowError)
        View.ShowError(text + "\r\n" + TerminalWillBeClosed);
    if (View.CloseWindow)
        View.CloseWindow();
}

// Called on every tick but passes at most once a second, and then adds one fixed second, not the
// time elapsed. The mark moves before the status is tested, so time spent in status 7 is not made
// up later. Directions other than 1 and 2 add nothing.
void TTerminalCore::AccountTxRx()
{
    const TDateTime now = ProgramNow();
    // A mark ahead of now: the clock was set back since; the counting goes on from here.
    if ((now >= LastTxRxAccount && now - LastTxRxAccount < OneSecond) || !Decoder)
        return;
    LastTxRxAccount = now;
    const quint8 direction = Decoder->DirectionCode.load();
    if (Decoder->StatusCode.load() == 7)
        return;
    if (direction == 1)
        engine_->Contact().TxTime += OneSecond;
    else if (direction == 2)
        engine_->Contact().RxTime += OneSecond;
}

// CaptureMode above 0 keeps the capture in memory, cut to that many lines: with 200 the list is
// trimmed to 200 and no file is written. Otherwise the lines are appended to the capture file,
// provided there is a folder and something to write.
void TTerminalCore::FlushCapture()
{
    if (!Decoder || !Decoder->Port.CaptureOn)
        return;
    TBrevPorts& port = Decoder->Port;
    if (port.CaptureMode > 0) {
        port.CaptureLines.TryTrimToCount(port.CaptureMode);
        return;
    }
    if (CaptureFolder.isEmpty() || port.CaptureLines.Count() == 0)
        return;
    TryAppendThreadListToFile(CaptureFolder + port.CaptureFileName(false), port.CaptureLines);
}

void TTerminalCore::FlushModemLog()
{
    if (!Decoder)
        return;
    TThreadStringList* log = Decoder->ModemLogLines();
    if (!log || CaptureFolder.isEmpty() || log->Count() == 0)
        return;
    // The name is built at each flush from the port and the current time, so a long session does
    // not stay tied to the name it began with.
    TryAppendThreadListToFile(CaptureFolder + TerminalModemLogFileName(Decoder->Port.PortName, ProgramNow()), *log);
}

// --- Close ----------------------------------------------------------------------------------------

bool TTerminalCore::FormCloseQuery()
{
    if (AskBeforeClose && !MainClosing.load() && !SessionEnding.load() && !AutocallActive() &&
        !(TerminalSeams().AutoStartedUnopened && TerminalSeams().AutoStartedUnopened())) {
        if (View.AskYesNo &&
            !View.AskYesNo(QByteArrayLiteral("Close Terminal Window?\r\n(Use the Minimize button to run it in the "
                                             "background)")))
            return false;
    }
    return LinkCloseQuery();
}

// Runs the staged close to its end in one call. A caller that must not block can call BeginClose
// and then CloseStep itself, from time to time, until it returns true.
void TTerminalCore::FormClose()
{
    BeginClose();
    while (!CloseStep()) {
    }
}

// Closed makes a second call harmless: it would otherwise set a close already under way back to
// its first stage. It also stops any tick that still arrives.
void TTerminalCore::BeginClose()
{
    if (Closed)
        return;
    Closed = true;
    // 1.
    pollTimer_.reset();
    Running = false;
    if (TRadioControlThread* trx = Trx())
        trx->PollMeters = false;
    AutocallInProgress = false;
    // 3.
    if (View.SetBusyCursor)
        View.SetBusyCursor(true);
    closeStage_ = TCloseStage::QueryDisconnect;
}

// Returns false when a stage has to wait, and the next call resumes at that stage; true means
// finished. Stages with nothing to wait for are passed in the same call by the loop. Called before
// BeginClose it returns true at once, as the stage is None.
bool TTerminalCore::CloseStep()
{
    for (;;) {
        switch (closeStage_) {
        case TCloseStage::None:
        case TCloseStage::Done:
            return true;
        case TCloseStage::QueryDisconnect:
            // The disconnect the close question started.
            if (!DisconnectStep())
                return false;
            closeStage_ = TCloseStage::CloseDisconnect;
            // A lost modem is not asked to disconnect, since it could not answer and the close
            // would wait for nothing.
            if (Decoder && ControlsEnabled && !Decoder->HostLinkLost.load())
                StartDisconnect(15, 3);
            break;
        case TCloseStage::CloseDisconnect:
            if (!DisconnectStep())
                return false;
            closeStage_ = TCloseStage::Finish;
            if (Decoder) {
                // Saved at this point because FinishClose ends in Release, after which neither
                // Decoder nor RadioThread can be read.
                if (CommonIni) {
                    if (RadioThread)
                        CommonIni->WriteString(QByteArrayLiteral("Hardware"), QByteArrayLiteral("IcomAddress"),
                                               RadioThread->IcomAddress);
                    CommonIni->WriteString(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Firmware Version"),
                                           Decoder->FirmwareVersion);
                    CommonIni->WriteBool(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Pactor3 Firmware"),
                                         HasDecoderMode(ModemModes(), dmPactor3));
                }
                if (RadioControlActive && RadioThread) {
                    // Commands still queued are dropped first, so that the unlock does not wait
                    // behind them. The stage set below replaces Finish, chosen a few lines
                    // earlier.
                    RadioThread->ClearCommands();
                    if (TRadioControlThread* trx = Trx())
                        trx->QueueUnlock();
                    closeStage_ = TCloseStage::RadioUnlock;
                    closeSteps_ = 0;
                }
            }
            break;
        case TCloseStage::RadioUnlock:
        case TCloseStage::RadioRtsOff:
            // The radio thread's commands drain, 3 s at most each.
            if (RadioThread && RadioThread->IsCommandPending() && closeSteps_ < TerminalCloseRadioSteps) {
                ++closeSteps_;
                return false;
            }
            // Back to zero so that the RTS command, sent after the unlock, gets a full allowance
            // of its own.
            closeSteps_ = 0;
            if (closeStage_ == TCloseStage::RadioUnlock && Decoder) {
                Decoder->SetTrxRtsOff(false);
                closeStage_ = TCloseStage::RadioRtsOff;
            } else {
                closeStage_ = TCloseStage::Finish;
            }
            break;
        case TCloseStage::Finish:
            FinishClose();
            closeStage_ = TCloseStage::Done;
            return true;
        }
    }
}

// The order matters: the mode is left while the driver is still held, the display queue is emptied
// before the capture is saved so that the release message is in it, and Release comes last.
void TTerminalCore::FinishClose()
{
    if (Decoder) {
        Decoder->LeaveMode();
        DisableLinkControls();
        LinkMessage(Decoder->ModemType + " modem released");
        // 4.
        if (Decoder->TraceLines.Count() > 0) {
            QByteArrayList lines;
            for (int i = 0; i < Decoder->TraceLines.Count(); ++i)
                lines << Decoder->TraceLines[i];
            if (!CaptureFolder.isEmpty()) {
                // After an error a second copy is kept under a name with date and minute, because
                // Capstring.txt is used again by the next close. With no capture folder the trace
                // is dropped.
                if (SessionEndedWithError)
                    WriteStringsToFile(CaptureFolder + "Capstring." + FormatDateTimeFixed("yyyymmdd hhnn", ProgramNow()) +
                                           ".txt",
                                       lines, false);
                WriteStringsToFile(CaptureFolder + "Capstring.txt", lines, false);
            }
            // The driver outlives this terminal, so the lines are cleared here or they would turn
            // up in the next trace.
            Decoder->TraceLines.Clear();
        }
    }
    // 5.
    if (engine_) {
        engine_->DrainDisplayQueue();
        engine_->SaveCapture();
    }
    // Writes the keys that ReadTerminalSettings reads, so the window comes back as it was left.
    // With no engine, fixed values are stored for Auto Wrap and Send Whole Lines.
    if (UserIni) {
        UserIni->WriteString(QByteArrayLiteral("Keyboard Settings"), QByteArrayLiteral("Auto Wrap"),
                             engine_ ? engine_->WrapText : QByteArrayLiteral("72"));
        UserIni->WriteBool(QByteArrayLiteral("Keyboard Settings"), QByteArrayLiteral("Send Whole Lines"),
                           engine_ && !engine_->WordsMode);
        UserIni->WriteBool(QByteArrayLiteral("HF Terminal"), QByteArrayLiteral("Close On Disconnect"),
                           Controls.CloseDown);
        UserIni->WriteBool(QByteArrayLiteral("HF Terminal"), QByteArrayLiteral("Toolbar"), Controls.ToolbarVisible);
        UserIni->WriteBool(QByteArrayLiteral("HF Terminal"), QByteArrayLiteral("Statusbar"),
                           Controls.StatusbarVisible);
        // The box holds KB and the store holds bytes: "50" is saved as 50000, and an empty box as
        // 0.
        UserIni->WriteInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Defer Size Limit"),
                              DeferLimitBytes(Controls.DeferText));
    }
    if (View.SetBusyCursor)
        View.SetBusyCursor(false);
    Release();
}
