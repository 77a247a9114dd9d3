/*
 * Runs one HF radio channel, from taking a modem driver out of the shared decoder list to handing
 * it back. Create reads the settings, builds the session engine and arms the timer; each Tick then
 * brings the port and modem up through CheckModemPort, follows the link in UpdateLinkStatus and
 * passes text between driver and engine. Release is a small state machine that Tick drives through
 * ReleaseStep until FinishRelease gives the driver back. Decoder and RadioThread are null whenever
 * no modem is held. Controls and Status carry what the window shows, and Changed reports a new
 * state of them.
 */
#include "HFChannel.h"

#include <algorithm>

#include "Callsigns.h"
#include "ContactSummary.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "FileIO.h"
#include "Folders.h"
#include "HFStationThreads.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageConversion.h"
#include "MessageIds.h"
#include "ModeNames.h"
#include "PTC2Driver.h"
#include "NumberText.h"
#include "PacketClient.h"
#include "PortDescription.h"
#include "RadioControlThread.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StationFrequencies.h"
#include "StationSide.h"
#include "StoreFolders.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TerminalLink.h"
#include "TerminalModem.h"
#include "TerminalSelection.h"
#include "TextUtils.h"
#include "TimeLimits.h"

#include <cmath>

namespace {

// Times are counted in days, so one second is 1/86400 and 3 * HFChanSecond is three seconds; the
// 10.0 / 1440 used in Tick is ten minutes.
constexpr double HFChanSecond = 1.0 / 86400;

// An AcquireModem call that finds this set gives up without queuing a retry. Both flags are plain
// bools, so the channels must be worked from one thread.
bool HFChanAcquiring = false;  // shared by all channels
bool HFChanReleasing = false;

// Gives the default when the common settings are not loaded, so callers need no null test of their
// own.
QByteArray HFChanCommonText(const QByteArray& section, const QByteArray& key, const QByteArray& def)
{
    return CommonIni ? CommonIni->ReadString(section, key, def) : def;
}

bool HFChanCommonFlag(const QByteArray& section, const QByteArray& key, bool def)
{
    return CommonIni ? CommonIni->ReadBool(section, key, def) : def;
}

QByteArray HFChanMark()
{
    return QByteArray(1, kLineBreakMark);
}

// The text starts with a blank so that it can be appended straight to a callsign, as in " on
// 7101.5 kHz"; it is empty when there is nothing to show.
QByteArray HFChanFrequencyPlace(bool show, const QByteArray& frequency)
{
    return show && !frequency.isEmpty() ? " on " + frequency + " kHz" : QByteArray();
}

}  // namespace

// A channel without a DecoderType of its own shares the "Hardware" section. Create applies the
// same fallback to Section, so the two must stay in step.
QByteArray HFChannelSettingsSection(int channel)
{
    const QByteArray section = HFChannelSectionPrefix + QByteArray::number(channel);
    return HFChanCommonText(section, QByteArrayLiteral("DecoderType"), {}).isEmpty() ? QByteArrayLiteral("Hardware") : section;
}

// Only the number and the summary book exist after construction. The engine and timer come with
// Create and the driver with AcquireModem, which is why the methods below test those pointers.
THFChannel::THFChannel(int number) : Number(number), logSummary_(std::make_unique<TLogSummaryBook>()) {}

THFChannel::~THFChannel()
{
    // Set first: a Tick from now on returns at once, and FinishRelease no longer calls Changed on
    // an object that is going away.
    destroyed_ = true;
    DebugLog("HF Server-" + QByteArray::number(Number) + " channel closing");
    TickActive = false;
    // The timer goes before the modem so that no tick meets a channel that is half released.
    tickTimer_.reset();
    // The release has to be the immediate one, because the waiting phases advance only with
    // further ticks and there are none left.
    ReleaseModem(true);
}

// --- Helpers ------------------------------------------------------------------------------------------

quint8 THFChannel::LinkState() const
{
    // 0 means that no driver is held. The release code and EnabledButtonClick therefore treat both
    // 0 and kTermIdle as "no link".
    return Decoder ? Decoder->LinkState.load() : quint8(0);
}

TRadioControlThread* THFChannel::Trx() const
{
    // Null both when there is no radio thread and when the thread is of another type, so the
    // result must be tested before each use.
    return dynamic_cast<TRadioControlThread*>(RadioThread);
}

bool THFChannel::RadioCommandable() const
{
    if (!RadioThread)
        return false;
    // Until the modem is initialised only control mode 1 is accepted; afterwards each mode except
    // 0 will do.
    return ControlsEnabled ? RadioThread->ControlMode != 0 : RadioThread->ControlMode == 1;
}

TDecoderModes THFChannel::ModemModes() const
{
    return Decoder ? Decoder->GetSupportedModes() : 0;
}

QByteArray THFChannel::SystemCallsign() const
{
    return System ? System->Callsign : QByteArray();
}

int THFChannel::LinkModeCode() const
{
    if (!Decoder)
        return 0;
    const int mode = Decoder->Mode.load();
    // A connected link in modes 3 to 7 with submode 7 is reported as 10. With mode 5 and submode 7
    // the result is 10 while connected, but 5 while idle.
    if (LinkState() == kTermConnected && mode >= 3 && mode <= 7 && Decoder->LinkSubmode.load() == 7)
        return 10;
    return mode;
}

void THFChannel::Display(const QByteArray& text)
{
    if (engine_)
        engine_->ShowLinkMessage(text);
}

void THFChannel::SetPanel(int index, const QByteArray& text)
{
    // Panel 0 holds levels and link speed, 1 the modem state and 2 the link state; any other index
    // is ignored.
    if (index >= 0 && index <= 2)
        Controls.Panels[index] = text;
}

void THFChannel::Changed()
{
    if (OnChanged)
        OnChanged();
}

// --- Creation and acquisition --------------------------------------------------------------------------

void THFChannel::Create(bool enabled)
{
    const QByteArray n = QByteArray::number(Number);
    DebugLog("HF Server-" + n + " opening");
    Section = HFChannelSectionPrefix + n;
    // An aborted start leaves the engine and timer null and TickActive untouched, so the rest of
    // the class must cope with a channel that was never built up.
    if (StartupAborted.load())
        return;
    InitMode = 3;
    System = DefaultSystem.load();
    engine_ = std::make_unique<TSessionEngine>("HFTerm-" + n);
    AddMailLayers(*engine_);
    engine_->CaptureFolder = CaptureFolder;
    engine_->UserRootFolder = UserRootPath;
    engine_->ServerMode = true;
    engine_->TimeStampLines = true;
    engine_->HideMonitor = true;
    engine_->RateInSeconds = HFChanCommonFlag(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Display BytesPerSec"), false);
    engine_->LoadScrollback();
    // The engine outlives the driver, so it may send while no modem is held; such data is dropped.
    // Compression is set ahead of the data it applies to.
    engine_->OnSendData = [this](const QByteArray& data, bool binary, int) {
        if (!Decoder)
            return;
        Decoder->SetCompression(binary);
        Decoder->SendData(data);
    };
    engine_->OnTextLine = [this](const QByteArray& text) {
        SetPanel(2, text);
        Status.LinkStatus = text;
    };
    tickTimer_ = std::make_unique<TSubTimer>("HF Server-" + n + " tick", [this] { Tick(); });
    for (QByteArray& panel : Controls.Panels)
        panel.clear();
    Controls.BBSDown = true;
    Controls.KeyboardDown = false;
    engine_->SetBBSMode(true);

    // 3.
    ModemType = HFChanCommonText(Section, QByteArrayLiteral("DecoderType"), {});
    // The fallback must be settled before the port and flow keys are read, since their names are
    // built from ModemType and looked up in Section. A later release also writes the amplitude
    // tables to this section.
    if (ModemType.isEmpty()) {
        ModemType = HFChanCommonText(QByteArrayLiteral("Hardware"), QByteArrayLiteral("DecoderType"), QByteArrayLiteral("PTC-II"));
        Section = QByteArrayLiteral("Hardware");
    }
    PortSpec = HFChanCommonText(Section, ModemType + " Port", QByteArrayLiteral("COM1:38400,N,8,1"));
    // A network port takes no serial parameters, so its text is used as it stands and the flow
    // control settings are not read.
    if (!IsNetworkPortName(PortSpec)) {
        PortSpec = CompleteTerminalPortText(PortSpec, ModemType);
        HardwareFlow = HFChanCommonFlag(Section, ModemType + " Hardware Flow Control", false);
        SoftwareFlow = HFChanCommonFlag(Section, ModemType + " Software Flow Control", false);
    }
    // 4.
    Controls.EnabledDown = enabled;
    // Acquiring needs ModemType, PortSpec, Section and the flow flags, so it cannot move above the
    // lines that read them.
    if (enabled)
        AcquireModem();
    // 5.
    TickActive = true;
    ControlsEnabled = false;
    LoadBandFilters();
    Controls.SystemBox = TTerminalBox();
    if (SystemsList) {
        for (int i = 0; i < SystemsList->EnabledCount(); ++i)
            Controls.SystemBox.Items << SystemsList->EnabledEntry(i)->Name;
    }
    // 6.
    ScanList = BuildHFScanList(Number);
    // The scan list's first system takes precedence; the last system from the user settings is
    // used only when the list names none.
    QByteArray start = ScanList.FirstSystem;
    if (start.isEmpty() && UserIni)
        start = UserIni->ReadString(QByteArrayLiteral("Stations"), QByteArrayLiteral("Last System"), {});
    // The first enabled system stands unless the start name is found in the list, so a name that
    // is no longer enabled falls back to it. With an empty list the text is simply empty.
    Controls.SystemBox.Text = Controls.SystemBox.Items.value(0);
    for (const QByteArray& item : std::as_const(Controls.SystemBox.Items)) {
        if (TextEquals(item, start))
            Controls.SystemBox.Text = item;
    }
    Controls.SystemBox.Visible = Controls.SystemBox.Items.size() > 1;
    Status.CallsignVisible = ScanList.Callsigns.size() > 1;
    SelectSystem(Controls.SystemBox.Text);
    // 8.
    tickTimer_->SetDueTime(ProgramNow() + 0.1 * HFChanSecond);
    Changed();
}

// Asks the shared list for the driver on PortSpec and does nothing when one is already held. The
// port is not opened here: PortBelievedOpen is false and NextPortRetry 0 at the end, so the next
// CheckModemPort opens it without delay. An error text is kept for Tick to show.
void THFChannel::AcquireModem()
{
    if (HFChanAcquiring || Decoder || ModemType.isEmpty())
        return;
    HFChanAcquiring = true;
    QByteArray error;
    Decoder = DecoderList().AcquireDecoder(Owner, PortSpec, SoftwareFlow, HardwareFlow, error, UsagePactor, Section,
                                           ModemType);
    Acquired = Decoder != nullptr;
    if (!error.isEmpty())
        ErrorText = error;
    RadioThread = DecoderList().FindRadioThread(PortSpec);
    if (Decoder && RadioThread) {
        // The radio's mode and filters are kept as they were on acquisition, before the channel
        // changes them; the amplitude tables below are kept for the same use as defaults.
        DefaultRadioMode = RadioThread->RadioMode;
        DefaultRadioFilters = RadioThread->RadioFilters;
        if (TRadioControlThread* trx = Trx())
            // As typed in the radio settings: a decimal comma counts as the point.
            trx->DialCalibration =
                CommonIni ? StrToFloatDefault(CommonIni->ReadString(Section, QByteArrayLiteral("Dial Offset Hz per MHz"),
                                                                    QByteArrayLiteral("0.0")),
                                              true, 0)
                          : 0.0;
    }
    if (Decoder) {
        Controls.PowerPanelVisible = false;
        DefaultFskAmplitude = Decoder->FSKAmplitudeTable;
        DefaultPskAmplitude = Decoder->PSKAmplitudeTable;
        // Without a setting of its own, the modem log is off in server mode and on otherwise.
        Decoder->DisableModemLog = HFChanCommonFlag(Section, ModemType + " Disable Modem Log", ServerMode.load());
        if (auto* ptc = dynamic_cast<TPTC2Control*>(Decoder))
            ptc->DisableAutoDecode = HFChanCommonFlag(Section, ModemType + " Disable Auto Decode", ServerMode.load());
        // 3.
        QByteArrayList calls = Decoder->SystemCallsigns.split(',');
        // Splitting an empty text gives one empty item, which would otherwise end up as a stray
        // comma in the joined list.
        calls.removeAll(QByteArray());
        // Adds the scan list's callsigns that the driver does not have yet: "A,B" with a scan list
        // of B and C becomes "A,B,C". The comparison is exact, so a different case counts as a
        // different call.
        for (const QByteArray& call : std::as_const(ScanList.Callsigns)) {
            if (!calls.contains(call))
                calls << call;
        }
        Decoder->SystemCallsigns = calls.join(',');
    }
    // 4. and 5.
    ScanDelaySeconds = CommonIni ? CommonIni->ReadInteger(Section, QByteArrayLiteral("Scan Delay"), 0) : 0;
    // The delay is looked for in the channel's section, then in the system's own settings, and is
    // 10 seconds if neither gives a positive number.
    if (ScanDelaySeconds <= 0 && System && System->SystemIni)
        ScanDelaySeconds = System->SystemIni->ReadInteger(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Scan Delay"), 0);
    if (ScanDelaySeconds <= 0)
        ScanDelaySeconds = 10;
    TuneIntervalSeconds = UserIni ? UserIni->ReadInteger(Section, QByteArrayLiteral("Tune Interval"), 600) : 600;
    PortBelievedOpen = false;
    NextPortRetry = 0;
    HFChanAcquiring = false;
}

// --- The tick ---------------------------------------------------------------------------------------

void THFChannel::Tick()
{
    // A tick that arrives while another is still running returns without touching the timer; the
    // running one sets the next due time at its end.
    if (inTick_ || destroyed_)
        return;
    inTick_ = true;
    const QByteArray n = QByteArray::number(Number);
    WriteDebugLog(20, QByteArrayLiteral("TerminalTick"));
    // 2.
    if (!ErrorText.isEmpty()) {
        // The text is logged, displayed and put in the panel once and then cleared, so an error
        // does not repeat with each tick.
        DebugLog("HF Server-" + n + ": ErrorString= " + ErrorText);
        Display(HFChanMark() + ErrorText + kLineBreakMark);
        SetPanel(1, ErrorText);
        ErrorText.clear();
    }
    // 3.
    if (TickActive) {
        UpdateStatusDisplay();
        AutoLevelStep();
        // A release under way takes the place of the normal polling; ReleaseStep polls the driver
        // itself for as long as the link is still up.
        if (Releasing()) {
            ReleaseStep();
        } else if (Decoder && ProgramNow() - Decoder->GetDTRTime() > HFChanSecond && CheckModemPort()) {
            // Reached only when DTR has been up for more than a second and CheckModemPort reports
            // an initialised modem. That call is also what opens the port and starts the
            // initialisation, so it must stay in the condition.
            Decoder->PollAndCheckPending();
            UpdateLinkStatus();
            const TDateTime now = ProgramNow();
            // The engine's queues are worked at most every three seconds, however short the tick
            // is.
            if (engine_ && now - LastQueueStep >= 3 * HFChanSecond) {
                LastQueueStep = now;
                engine_->ProcessLinkQueues();
            }
            AccumulateTxRxTime(now);
            // The driver is tested again because UpdateLinkStatus may have completed a pending
            // close, which sets Decoder to null in the middle of this block.
            if (Decoder)
                Decoder->PollPacketStatus();
            CheckCommLoss();
            if (Decoder && LinkState() == kTermUnproto && UnprotoStart > 0 && now >= NextBeacon) {
                // While sending unproto, four identical identification lines go out every 180
                // seconds. The next time is set first and counts from now, so a late beacon is not
                // made up for.
                NextBeacon = now + 180 * HFChanSecond;
                const QByteArray line = "vvv de " + AsciiLowerText(SystemCallsign()) + '\r';
                for (int i = 0; i < 4; ++i)
                    Decoder->SendData(line);
            }
        }
    }
    // 4.
    Status.LinkStatus = Controls.Panels[2];
    Status.ModemStatus = Controls.Panels[1];
    // The flags are worked out from the panel wording, so the texts given to SetPanel matter:
    // "Connected to", "Connect from" and "Connect Frame: " all raise LinkHigh through their common
    // start. Rewording them changes the display.
    Status.ModemHigh = !Controls.Panels[1].contains("Standby");
    Status.LinkHigh = Controls.Panels[2].startsWith("Connect");
    Status.FrequencyHigh = Holding;
    if (TRadioControlThread* trx = Trx()) {
        Status.RadioStatus = trx->StatusText();
        const QByteArray error = trx->ErrorText();
        if (!error.isEmpty()) {
            Display(HFChanMark() + error + kLineBreakMark);
            // Arms FlushCaptures to write the last captured lines to a file, which in the limited
            // capture mode happens only after such a failure.
            if (error.contains("ACK/NAK failed"))
                CaptureOnAckFailure = true;
        }
        // The failure mark is dropped ten minutes after it was set.
        if (trx->AckFailed.load() && ProgramNow() - trx->AckFailedTime.load() > 10.0 / 1440) {
            trx->AckFailed = false;
            trx->AckFailedTime = 0;
        }
    } else {
        Status.Frequency.clear();
        Status.RadioStatus = QByteArrayLiteral("Disabled");
    }
    // Anything other than an empty text or one with "OK" in it raises the flag, including the
    // "Disabled" set above.
    Status.RadioHigh = !Status.RadioStatus.isEmpty() && !Status.RadioStatus.contains("OK");
    // 5.
    const TDateTime now = ProgramNow();
    // A flush ahead of now: the clock was set back since; the files are written on time all the same.
    if (now - LastCaptureFlush >= 10 * HFChanSecond || now < LastCaptureFlush) {
        LastCaptureFlush = now;
        FlushCaptures();
    }
    // A power meter whose thread failed is started again (its values are shown as stale meanwhile).
    if (powerMeter_ && powerMeter_->Finished() && ModemInitialised && now >= powerMeterRetry_) {
        // The retry time is set before the restart, so a meter that fails at once is not started
        // again on every tick.
        powerMeterRetry_ = now + HFChannelRetrySeconds * HFChanSecond;
        DebugLog("HF Server-" + n + ": power meter restarted after: " + powerMeter_->ErrorText());
        // The error text has to be logged before this line, as it goes with the old thread object.
        powerMeter_.reset();
        StartPowerMeter();
    }
    // The display queue is drained here only if nobody has taken over the job through
    // OnDisplayQueued.
    if (engine_ && !engine_->OnDisplayQueued)
        engine_->DrainDisplayQueue();
    inTick_ = false;
    // The next tick is counted from the end of this one, so slow work stretches the interval
    // instead of piling ticks up. The division by 1000 turns milliseconds into seconds.
    if (tickTimer_)
        tickTimer_->SetDueTime(ProgramNow() + HFChannelTickMs * HFChanSecond / 1000);
    Changed();
}

// True means that an opening was tried, not that it worked; the caller has to ask IsPortOpen.
// Ports already open are left alone, so a retry touches only what is still closed.
bool THFChannel::OpenPorts()
{
    bool opened = false;
    if (!Decoder)
        return false;
    if (!Decoder->IsPortOpen()) {
        // The flow flags are bits: 1 for software, 2 for hardware, 3 for both.
        Decoder->OpenPort(PortSpec, 0, (SoftwareFlow ? 1 : 0) | (HardwareFlow ? 2 : 0), 0);
        DebugLog("Decoder port opened: " + PortSpec);
        opened = true;
    }
    TRadioControlThread* trx = Trx();
    // The radio has a port of its own to open only in control mode 1 and with a port name set.
    if (trx && !trx->RadioPort.isEmpty() && trx->ControlMode == 1 && !trx->IsRadioPortOpen()) {
        trx->OpenRadioPort();
        DebugLog("Radio port opened: " + PortSpec);
        opened = true;
    }
    if (trx && (trx->ControlMode == 1 || trx->ControlMode == 2))
        trx->ResetRetries();
    return opened;
}

// Moves the port one or more steps on towards a working modem: close after a loss, open,
// initialise. PortBelievedOpen, CommLost and ModemInitialised say how far it has got, while
// NextPortRetry and NextReinit hold the steps back after a failure. True is returned only when the
// driver may be polled.
bool THFChannel::CheckModemPort()
{
    if (!Decoder || PortSpec.isEmpty())
        return false;
    const TDateTime now = ProgramNow();
    // A port that closed under the driver (the modem unplugged) is the modem lost.
    if (PortBelievedOpen && ModemInitialised && !Decoder->IsPortOpen() && Decoder->HostLinkLost.load())
        CheckCommLoss();
    // 1.
    if (CommLost && PortBelievedOpen && now >= NextReinit) {
        // After a loss the port stays open until the retry time and is then closed. The opening
        // step below normally follows in the same call, as NextPortRetry lies in the past.
        Decoder->ClosePort();
        Display(HFChanMark() + QByteArrayLiteral("Modem Port Closed") + kLineBreakMark);
        PortBelievedOpen = false;
    }
    // 2.
    if (!PortBelievedOpen && now >= NextPortRetry) {
        // Opening is tried first whatever the reason; the "Re-opened" message is reserved for a
        // port that comes back after a loss.
        const bool reopened = OpenPorts() && CommLost && Decoder->IsPortOpen();
        if (reopened)
            Display(HFChanMark() + QByteArrayLiteral("Modem Port Re-opened") + kLineBreakMark);
        TRadioControlThread* trx = Trx();
        if (Decoder->IsPortOpen()) {
            // An open modem port with a closed radio port still counts as a failure:
            // PortBelievedOpen stays false, the modem is not initialised, and the next try opens
            // just the radio port.
            if (trx && trx->ControlMode == 1 && !trx->RadioPort.isEmpty() && !trx->IsRadioPortOpen()) {
                const QByteArray error = trx->Port.ErrorText();
                // The same error is displayed only once however often the retry fails. A success
                // clears LastPortError, so a later failure is shown again.
                if (error != LastPortError)
                    Display(HFChanMark() + "Radio port-open failed (" + error + ')' + kLineBreakMark);
                LastPortError = error;
                SetPanel(1, "ERROR: " + error);
                NextPortRetry = now + HFChannelRetrySeconds * HFChanSecond;
            } else {
                // A missing CTS is only reported; the port still counts as open and the
                // initialisation is tried.
                if (!Decoder->IsPortReady()) {
                    Display(HFChanMark() + "ERROR: No ready signal (CTS) from " + Decoder->Port.PortName +
                            kLineBreakMark);
                    SetPanel(1, "ERROR: " + Decoder->Port.PortName + " not ready");
                }
                PortBelievedOpen = true;
                LastPortError.clear();
            }
        } else {
            const QByteArray error = Decoder->PortErrorText;
            if (error != LastPortError)
                Display(HFChanMark() + "Modem port-open failed (" + error + ')' + kLineBreakMark);
            LastPortError = error;
            SetPanel(1, "ERROR: " + error);
            NextPortRetry = now + HFChannelRetrySeconds * HFChanSecond;
        }
    }
    // 3.
    if (PortBelievedOpen && Decoder->IsPortOpen() && !ModemInitialised && now >= NextReinit)
        InitializeModemNow();
    // 4.
    if (!Decoder->IsPortOpen())
        SetPanel(1, QByteArrayLiteral("Port Unavailable"));
    return PortBelievedOpen && Decoder->IsPortOpen() && ModemInitialised;
}

// Expects an open port and a driver, which CheckModemPort has tested. On success the channel is
// ready for use; on failure only NextReinit is set, and CheckModemPort calls again once that time
// has come.
void THFChannel::InitializeModemNow()
{
    const QByteArray n = QByteArray::number(Number);
    Decoder->SetMyCall(SystemCallsign());
    Decoder->SetListenMode(true);
    SetPanel(1, QByteArrayLiteral("Initializing"));
    Display(HFChanMark() + QByteArrayLiteral("Initializing Modem...") + kLineBreakMark);
    if (Decoder->Initialize(InitMode)) {
        ModemInitialised = true;
        CommLost = false;
        Display(HFChanMark() + ModemType + " modem initialized OK" + kLineBreakMark);
        DebugLog("HF Server-" + n + " decoder initialized OK");
        Decoder->SetAmplitudeScale(1.0);
        // Set back to 4 at each initialisation, so that a limit lowered for old PTC-II firmware
        // does not stick after the modem or its firmware has changed.
        OfferedLevelLimit = 4;
        if (Decoder->ModemType.startsWith("PTC-II") && FirmwareBelow(Decoder->FirmwareVersion, PtcBinaryFirmware)) {
            Display(HFChanMark() + "ERROR: Firmware is version " + Decoder->FirmwareVersion + ",binary modes disabled" +
                    kLineBreakMark);
            OfferedLevelLimit = 1;
        }
        LoadBandFilters();
        StartPowerMeter();
        // From here RadioCommandable accepts the other control modes as well. It is set before
        // ApplyIdentity and SelectSystem, which therefore run with the controls enabled.
        ControlsEnabled = true;
        Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = true;
        Controls.CaptionSuffix.clear();
        ApplyIdentity();
        if (SetBusyCursor)
            SetBusyCursor(true);
        SelectSystem(Controls.SystemBox.Text);
        if (SetBusyCursor)
            SetBusyCursor(false);
        NextReinit = 0;
    } else {
        QByteArray reason;
        if (!Decoder->InitErrorText.isEmpty())
            reason = " (" + AsciiLowerText(Decoder->InitErrorText) + ')';
        Controls.CaptionSuffix = QByteArrayLiteral("  Init failed");
        Display(HFChanMark() + ModemType + " modem initialization failed" + reason + kLineBreakMark);
        SetPanel(1, QByteArrayLiteral("Initialization failed"));
        DebugLog("HF Server-" + n + ": " + ModemType + " modem initialization failed" + reason);
        // On a first start just the initialisation is repeated after this time. After a loss
        // CommLost is still true, so CheckModemPort also closes and reopens the port before it
        // tries again.
        NextReinit = ProgramNow() + HFChannelRetrySeconds * HFChanSecond;
    }
}

// Detects the host link's failure and puts the channel back to the uninitialised state, from which
// CheckModemPort recovers it. Clearing ModemInitialised and ControlsEnabled also keeps the
// messages to one set per loss.
void THFChannel::CheckCommLoss()
{
    if (Decoder && ModemInitialised && ControlsEnabled && Decoder->HostLinkLost.load()) {
        const QByteArray n = QByteArray::number(Number);
        // Keeps the time of the first loss through repeated failures; it is cleared once a check
        // finds the modem initialised and the link present.
        if (CommLostTime == 0)
            CommLostTime = ProgramNow();
        CommLost = true;
        SetPanel(1, QByteArrayLiteral("ERROR: Comm's Lost, re-init"));
        Display(HFChanMark() + "ERROR: Communications with the " + ModemType + " have been lost." + kLineBreakMark);
        WriteDebugLog(0, "ERROR: HF Server-" + n + ": Communications with the " + ModemType + " have been lost.");
        Decoder->ClearState();
        Display(HFChanMark() + ModemType + " has been reset." + kLineBreakMark);
        ModemInitialised = false;
        ControlsEnabled = false;
        // The port is closed and opened again after the re-initialisation time.
        NextReinit = ProgramNow() + HFChannelRetrySeconds * HFChanSecond;
        if (TRadioControlThread* trx = Trx()) {
            if (trx->ControlMode == 1 || trx->ControlMode == 2)
                trx->ResetRetries();
        }
        return;
    }
    if (ModemInitialised) {
        CommLostTime = 0;
        CommLost = false;
    }
}

// Samples the direction at most once a second and books one whole second to it. The totals are
// therefore estimates: five seconds between two calls still add only one second.
void THFChannel::AccumulateTxRxTime(TDateTime now)
{
    // A mark ahead of now: the clock was set back since; the counting goes on from here.
    if (!Decoder || !engine_ || (now >= LastTxRxMark && now - LastTxRxMark < HFChanSecond))
        return;
    const quint8 direction = Decoder->DirectionCode.load();
    // Time spent in status 7 is booked to neither direction, but the mark below moves on all the
    // same.
    if (Decoder->StatusCode.load() != 7) {
        if (direction == 1)
            engine_->Contact().TxTime += HFChanSecond;
        else if (direction == 2)
            engine_->Contact().RxTime += HFChanSecond;
    }
    LastTxRxMark = now;
}

// Puts the driver back to plain text mode, both when a call is started and when the link comes up,
// so nothing carries over from the previous link. A pending activity timeout is dropped too.
void THFChannel::ResetLinkFlags()
{
    if (Decoder) {
        Decoder->SetCompression(false);
        Decoder->SetBinaryTransparent(false);
    }
    ActivityTimeoutPending = false;
    NextTune = ProgramNow();
}

// --- Link status ------------------------------------------------------------------------------------

void THFChannel::UpdateLinkStatus()
{
    // The steps compare the state read once into b with LastLinkState, which changes only in step
    // 7. A step that has to notice a change of state must therefore come before that update.
    if (!Decoder || !engine_)
        return;
    TSessionEngine& engine = *engine_;
    const quint8 b = LinkState();
    const TDateTime now = ProgramNow();
    TRadioControlThread* trx = Trx();
    // 1.
    if (b == kTermConnected) {
        // Refreshed with each call while connected, so the log still holds the last values once
        // the link has gone.
        TContactLog& c = engine.Contact();
        c.FreqOffset = Decoder->GetFrequencyError();
        c.SpeedText = Decoder->GetSpeedLevelText();
        c.ModemModeText = GetLinkModeText(*Decoder);
    }
    // 2.
    if (b != LastLinkState) {
        if (b == kTermConnected) {
            if (trx)
                trx->SetScanMode(false);
            ResetLinkFlags();
            const QByteArray call = LinkRemoteCall(Decoder->GetRemoteCall());
            if (Decoder->IsConnectedOutgoing()) {
                SetPanel(2, "Connected to " + call);
                // Continues the "Calling ..." line, which was displayed without a line break.
                Display(", Connected at " + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), now) + kLineBreakMark);
                DebugLog("Connected to " + call);
            } else {
                // An outgoing call had its log prepared by ConnBtnClick; for an incoming one this
                // is the first moment at which the caller is known.
                PrepareContactLog(false, call);
                const QByteArray place = HFChanFrequencyPlace(ScanningActive, Controls.FreqBox.Text);
                const QByteArray mode = GetLinkModeText(*Decoder);
                SetPanel(2, "Connect from " + call + " (" + mode + ')');
                Display(HFChanMark() + "Incoming connect from " + call + place + " (" + mode + ')' + kLineBreakMark);
                DebugLog("Incoming connect from " + call + place);
            }
            engine.SetConnected(true);
            engine.Contact().LastActivity = now;
            Status.ConnectedTo = call;
            Status.ConnectedHigh = true;
            Status.LastConnect = FormatDateTimeFixed(QByteArrayLiteral("mm/dd hh:nn"), now);
        } else if (b == kTermConnecting) {
            if (trx)
                trx->SetScanMode(false);
            const QByteArray call = engine.Contact().RemoteCall;
            SetPanel(2, "Calling " + call);
            const QByteArray place =
                HFChanFrequencyPlace(RadioThread && RadioThread->ControlMode != 0, Controls.FreqBox.Text);
            // The line is left open on purpose. ", Connected at", ", canceled" or ", no answer"
            // completes it later.
            Display(HFChanMark() + "Calling " + call + place);
            WriteDebugLog(2, "Calling " + call + place);
        }
    }
    // 3.
    engine.CompactDisplay = Controls.ToolsShown;
    engine.SetBBSMode(Controls.BBSDown);
    QByteArray text;
    int kind = 0;
    // Empties the driver's receive buffer into the engine before the engine's requests are looked
    // at.
    while (Decoder->ReadDefaultChannel(text, kind))
        engine.QueueReceivedData(text, kind);
    // The engine only raises flags and this method passes them to the driver. Each flag is cleared
    // before the driver call, so one request acts once.
    if (engine.BreakInRequested) {
        engine.BreakInRequested = false;
        Decoder->BreakIn();
    }
    Decoder->SetBinaryTransparent(engine.BinaryReceive);
    if (engine.ChangeoverRequested) {
        engine.ChangeoverRequested = false;
        Decoder->Changeover();
    }
    if (engine.DisconnectRequested) {
        engine.DisconnectRequested = false;
        Decoder->Disconnect();
    }
    // 4.
    TContactLog& contact = engine.Contact();
    // The session has just ended with a status. The time is noted as the request time, so
    // EndContact does not count the closing of the link as connect time.
    if (SessionWasRunning && !engine.SessionRunning && !contact.DisconnectStatus.isEmpty()) {
        SetPanel(2, contact.DisconnectStatus);
        // Makes SaveCaptureStrings write a dated copy of the trace as well.
        if (contact.DisconnectStatus.contains("Error"))
            ErrorSeen = true;
        contact.DisconnectRequestTime = now;
    }
    SessionWasRunning = engine.SessionRunning;
    // 5.
    if ((b == kTermConnecting || b == kTermConnected) && RadioCommandable() && trx)
        trx->QueueReadRadio();
    // 6.
    // Stamps ahead of now: the clock was set back since; the silence counts from here, not
    // from after the jump.
    if (contact.LastActivity > now)
        contact.LastActivity = now;
    if (ActivityTimeoutTime > now)
        ActivityTimeoutTime = now;
    // Only a link that was already connected at the previous call is checked, and only until a
    // timeout is pending, so the disconnect is asked for once. Outgoing and incoming links have
    // separate limits.
    if (b == LastLinkState && b == kTermConnected && contact.LastActivity > 0 && !ActivityTimeoutPending) {
        const int limit = Decoder->IsConnectedOutgoing() ? HFOutgoingActivitySeconds : HFIncomingActivitySeconds;
        if (now - contact.LastActivity > limit * HFChanSecond) {
            // This is the orderly disconnect. If the link has not gone idle after
            // HFActivityDirtySeconds, step 8 cuts it.
            Decoder->Disconnect();
            DebugLog(QByteArrayLiteral("No activity, timed out"));
            SetPanel(2, QByteArrayLiteral("Activity timeout"));
            Display(HFChanMark() + QByteArrayLiteral("No activity, disconnecting") + kLineBreakMark);
            ActivityTimeoutPending = true;
            ActivityTimeoutTime = now;
        }
    }
    // 7.
    if (b != LastLinkState) {
        if (b == kTermDisconnecting) {
            SetPanel(2, QByteArrayLiteral("Disconnecting"));
        } else if (b == kTermIdle) {
            SetPanel(2, QByteArrayLiteral("Disconnected"));
            Controls.ConnectDown = false;
            if (engine.Connected())
                engine.SetConnected(false);
            const QByteArray call = contact.RemoteCall;
            // A ConnectTime above 0 marks a contact not yet booked. The argument is true only when
            // the link had really been connected, so a call without an answer skips AfterLink.
            if (contact.ConnectTime > 0)
                EndContact(LastLinkState == kTermConnected);
            if (LastLinkState == kTermConnecting) {
                DebugLog("No answer from " + call + " (" + contact.DisconnectStatus + ')');
                Display(TextEquals(contact.DisconnectStatus, QByteArrayLiteral("Manual")) ? ", canceled" + QByteArray(1, kLineBreakMark)
                                                                                           : ", no answer" + QByteArray(1, kLineBreakMark));
            }
            if (LastActiveState == kTermConnected) {
                DebugLog("Disconnected from " + call + " (" + contact.DisconnectStatus + ')');
                Display(HFChanMark() + "Disconnected from " + call + kLineBreakMark);
            }
            Decoder->SetCompression(false);
            Decoder->SetBinaryTransparent(false);
            Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = true;
            SaveMidList();
            Status.ConnectedHigh = false;
            if (trx && trx->TuneEnabled && trx->TunerOff.load()) {
                Display(HFChanMark() + QByteArrayLiteral("ERROR: Tuner was not tuned!") + kLineBreakMark);
                DebugLog(QByteArrayLiteral("ERROR: Tuner was not tuned!"));
            }
            ActivityTimeoutPending = false;
            // EnabledButtonClick left the release waiting for the link to end; this is where it is
            // carried out.
            if (ClosePending) {
                ClosePending = false;
                // LastLinkState still holds the old state here. FinishRelease does not book the
                // contact a second time because EndContact has already set ConnectTime to 0.
                ReleaseModem();
            }
        }
        // Disconnecting is not remembered. When connected, disconnecting and idle follow each
        // other, the idle step still finds kTermConnected in LastLinkState and can tell an ended
        // link from an unanswered call.
        if (b != kTermDisconnecting) {
            LastLinkState = b;
            if (b == kTermConnecting || b == kTermConnected || b == kTermUnproto)
                LastActiveState = b;
        }
    }
    // 8.
    if (ActivityTimeoutPending && b != kTermIdle && now - ActivityTimeoutTime > HFActivityDirtySeconds * HFChanSecond) {
        Decoder->DisconnectNow();
        DebugLog(QByteArrayLiteral("Activity timeout, dirty disconnect..."));
        Display(HFChanMark() + QByteArrayLiteral("Activity timeout, dirty disconnect...") + kLineBreakMark);
        // Starting the wait again spaces the cuts out: while the link stays up, DisconnectNow is
        // repeated after each further HFActivityDirtySeconds.
        ActivityTimeoutTime = now;
    }
    // 9.
    if (b == kTermConnecting || b == kTermConnected || b == kTermDisconnecting)
        ScanHoldUntil = now + ScanDelaySeconds * HFChanSecond;
    if (b == kTermConnected)
        NextTune = now;
    // The hold moves forward as long as a link is active, so it runs out ScanDelaySeconds after
    // the last active call. Meter polling stops in its last half second, which a tick can only hit
    // if the ticks come closer together than that.
    if (b == kTermIdle && trx && now < ScanHoldUntil && ScanHoldUntil - now < 0.5 * HFChanSecond)
        trx->PollMeters = false;
}

// Closes the contact log. It reads the driver's link figures, so it must run while Decoder is
// still held.
void THFChannel::EndContact(bool connected)
{
    TContactLog& contact = engine_->Contact();
    contact.DisconnectTime = ProgramNow();
    if (Decoder)
        contact.StartFreqOffset = Decoder->GetLinkStartFrequencyError();
    // The span ends at the disconnect request if there was one. Connected at 12:00:00, asked to
    // disconnect at 12:05:00 and down at 12:05:20 is taken as 12:00:00 to 12:05:00.
    contact.ConnectTimeSpan = LinkDuration(
        contact.ConnectTime, contact.DisconnectRequestTime > 0 ? contact.DisconnectRequestTime : contact.DisconnectTime);
    if (connected)
        AfterLink();
    // Cleared after AfterLink, which still finds the start time; 0 then marks the contact as
    // booked.
    contact.ConnectTime = 0;
}

// --- Status display ---------------------------------------------------------------------------------

void THFChannel::UpdateStatusDisplay()
{
    QByteArray modem;
    if (Decoder) {
        // The text is put together from mode name, direction and status. Direction 1 with status 3
        // gives the mode name followed by ": Send: Traffic".
        const int mode = Decoder->Mode.load();
        if ((mode >= 3 && mode <= 11) || mode == 21)
            modem = GetLinkModeText(*Decoder);
        if (mode > 2) {
            static const char* const directions[] = {"", ": Send", ": Receive", ": Monitor", ": Standby"};
            const int d = Decoder->DirectionCode.load();
            // The range test keeps the index inside the table, and a code outside it adds no text.
            if (d >= 1 && d <= 4)
                modem += directions[d];
            switch (Decoder->StatusCode.load()) {
            case 2: modem += ": Phasing"; break;
            case 3: modem += ": Traffic"; break;
            case 4: modem += ": Idle"; break;
            case 5: modem += ": Request"; break;
            case 6: modem += ": Retry"; break;
            case 8: modem += ": Occupied"; break;
            case 9: modem += ": FreeSig"; break;
            default: break;
            }
        }
        Controls.ConnectOccupied = Decoder->StatusCode.load() == 8;
    } else {
        modem = QByteArrayLiteral("Disabled");
    }
    // A release keeps its own text in the panel. Without a driver "Disabled" replaces only an
    // empty panel or itself, so an error or the "Modem Disabled" from FinishRelease stays
    // readable.
    if (!modem.isEmpty() && !Releasing() && (Decoder || Controls.Panels[1].isEmpty() || Controls.Panels[1] == "Disabled"))
        SetPanel(1, modem);
    // 2.
    const TDateTime now = ProgramNow();
    // The driver's text is taken once and cleared; its time is noted so that the panel can be
    // emptied after ten seconds. That happens only if the panel still shows a connect frame, so a
    // newer link message is not wiped.
    if (Decoder && !Decoder->ConnectFrameText.isEmpty()) {
        SetPanel(2, Decoder->ConnectFrameText);
        Decoder->ConnectFrameText.clear();
        ConnectFrameShown = now;
    } else if (ConnectFrameShown > 0 && now - ConnectFrameShown > 10 * HFChanSecond) {
        if (Controls.Panels[2].startsWith("Connect Frame: "))
            SetPanel(2, QByteArray());
        ConnectFrameShown = 0;
    }
    // 3. and 4.
    QByteArray panel0;
    if (TRadioControlThread* trx = Trx()) {
        if (!Controls.PowerPanelVisible) {
            QByteArrayList parts;
            // A negative level means that there is no reading, so it is left out.
            if (trx->SignalLevel.load() >= 0)
                parts << "S= " + TrimBlanks(FloatToFixedWidth(3, 1, trx->SignalLevel.load()));
            if (trx->PowerLevel.load() >= 0)
                parts << "P= " + TrimBlanks(FloatToFixedWidth(3, 1, trx->PowerLevel.load()));
            panel0 = parts.join(", ");
        }
    }
    if (Decoder && LinkState() == kTermConnected) {
        const QByteArray speed = Decoder->GetSpeedLevelText();
        if (!speed.isEmpty()) {
            QByteArray text = GetLinkModeShortText(*Decoder) + ": ";
            const int error = Decoder->GetFrequencyError();
            // A value of -1000 stands for no frequency error to show.
            if (error != -1000)
                text += "Freq= " + IntToSignedText(error) + ' ';
            text += speed;
            panel0 = panel0.isEmpty() ? text : panel0 + ", " + text;
        }
    }
    // With nothing to show the panel keeps its last text instead of going blank.
    if (!panel0.isEmpty())
        SetPanel(0, panel0);
    Controls.FreqHolding = Holding && !Controls.ToolsShown;
}

// --- Handlers ---------------------------------------------------------------------------------------

void THFChannel::ConnBtnClick()
{
    // A call can start only from an idle link; otherwise the click changes nothing but the button
    // state.
    if (Decoder && engine_ && LinkState() == kTermIdle) {
        QByteArray target = AsciiUpperText(TrimBlanks(Controls.StationBox.Text));
        const int mode = LinkModeCode();
        // In modes 3 to 9 the bracket and what follows are cut off, so "n0call (home)" is called
        // as "N0CALL"; other modes keep the whole text. A name without a bracket is cut to eight
        // characters.
        if (target.contains('(')) {
            if (mode >= 3 && mode <= 9)
                target = TrimBlanks(target.left(target.indexOf('(')));
        } else {
            target = target.left(8);
        }
        if (!IsValidStationCallsign(target))
            target.clear();
        if (target.size() > 1) {
            // Must come before Connect, since UpdateLinkStatus takes the callsign for its
            // "Calling" messages from the contact log.
            PrepareContactLog(true, ExtractCallsignPart(target));
            const QByteArray prefix =
                RobustConnect && PreferredMode >= 3 && PreferredMode <= 8 ? QByteArrayLiteral("%") : QByteArray();
            // Driver modes 10 and 11 call with a selcal made from the callsign, and the "%" prefix
            // is not used for them.
            const int driverMode = Decoder->Mode.load();
            if (driverMode == 10 || driverMode == 11)
                Decoder->Connect(MakeSelcal(target));
            else
                Decoder->Connect(prefix + target);
            Controls.ConnectDown = true;
            ResetLinkFlags();
            engine_->Contact().LastActivity = ProgramNow();
            // The boxes stay locked during the link; UpdateLinkStatus frees them again when it
            // goes idle.
            Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = false;
        }
    }
    Controls.ConnectDown = LinkState() == kTermConnected;
    Changed();
}

void THFChannel::DiscBtnClick()
{
    if (!Decoder)
        return;
    // Read before Disconnect is called, so the text tells whether an earlier request was already
    // standing, in which case this is the second press.
    SetPanel(2, Decoder->DisconnectRequested ? QByteArrayLiteral("Dirty Disconnect") : QByteArrayLiteral("Disconnecting"));
    Decoder->Disconnect();
    if (engine_)
        engine_->Contact().DisconnectStatus = QByteArrayLiteral("manual");
    Changed();
}

void THFChannel::HideTools()
{
    // A test transmission or level search left running would go on with its buttons hidden, connects
    // let in and scanning back.
    AbortAutoLevel();
    StopTestTransmission();
    // Scanning returns only with the scan station chosen, at least two frequencies to move between
    // and a radio that can be controlled.
    ScanningActive = TextEquals(Controls.StationBox.Text, QByteArray(ScanStationName)) &&
                     Controls.FreqBox.Items.size() >= 2 && RadioThread && RadioThread->ControlMode != 0;
    ConnectsDisabledBoxClick(false);
    Controls.ToolsShown = false;
}

void THFChannel::BBSbuttonClick()
{
    if (Controls.ToolsShown)
        HideTools();
    // The two buttons form a pair. UpdateLinkStatus hands BBSDown to the engine with every call,
    // so setting the engine's mode without the button would not last.
    Controls.BBSDown = true;
    Controls.KeyboardDown = false;
    if (engine_)
        engine_->SetBBSMode(true);
    Changed();
}

void THFChannel::KeyboardButtonClick()
{
    if (Controls.ToolsShown)
        HideTools();
    Controls.BBSDown = false;
    Controls.KeyboardDown = true;
    if (engine_)
        engine_->SetBBSMode(false);
    Changed();
}

void THFChannel::TestButtonClick()
{
    // A second click closes the tools and ends in BBS mode, even if the keyboard mode was on
    // before.
    if (Controls.ToolsShown) {
        BBSbuttonClick();
        return;
    }
    Controls.ToolsShown = true;
    OpenToolsLevels();
    ConnectsDisabledBoxClick(true);
    // Scanning would move the radio away during a test; HideTools works the flag out afresh
    // instead of restoring it.
    ScanningActive = false;
    if (TRadioControlThread* trx = Trx())
        trx->SetScanMode(false);
    Changed();
}

void THFChannel::ConnectsDisabledBoxClick(bool on)
{
    Controls.ConnectsDisabled = on;
    if (Decoder)
        Decoder->SetConnectionsDisabled(on);
}

void THFChannel::ToolButton1Click()
{
    if (!Decoder)
        return;
    Decoder->ShowLinkMessages = !Decoder->ShowLinkMessages;
    Display(HFChanMark() + (Decoder->ShowLinkMessages ? QByteArrayLiteral("Enabling Link Messages")
                                                        : QByteArrayLiteral("Disabling Link Messages")) +
            kLineBreakMark);
}

// Raising the button releases the modem, but a link still in use is allowed to end first. Pressing
// it down acquires a modem only when none is held.
void THFChannel::EnabledButtonClick(bool down)
{
    Controls.EnabledDown = down;
    if (!down && Decoder) {
        // Closing the tools lets connects in again, so this has to come before they are disabled
        // on the next line.
        if (Controls.ToolsShown)
            TestButtonClick();
        ConnectsDisabledBoxClick(true);
        // A second attempt while the close is still waiting cuts the link at once.
        if (ClosePending)
            Decoder->DisconnectNow();
        if (LinkState() != kTermIdle && LinkState() != 0) {
            ClosePending = true;
            ClosePendingTime = ProgramNow();
            Changed();
            return;
        }
        if (!StartupAborted.load())
            ReleaseModem();
    } else if (down && !Decoder) {
        if (SetBusyCursor)
            SetBusyCursor(true);
        AcquireModem();
        if (SetBusyCursor)
            SetBusyCursor(false);
    }
    // Also reached when the button is pressed down again during the wait, which cancels the
    // pending release.
    ClosePending = false;
    Changed();
}

void THFChannel::SystemBoxChange(const QByteArray& text)
{
    SelectSystem(text);
    Changed();
}

void THFChannel::StationBoxChange(const QByteArray& text)
{
    Controls.StationBox.Text = text;
    SelectStation(true);
    Changed();
}

void THFChannel::FreqBoxChange(const QByteArray& text)
{
    Controls.FreqBox.Text = text;
    SetFrequency(false);
    Changed();
}

// --- Captures -----------------------------------------------------------------------------------------

void THFChannel::FlushCaptures()
{
    if (!Decoder || CaptureFolder.isEmpty())
        return;
    TBrevPorts& port = Decoder->Port;
    if (port.CaptureOn) {
        // With a positive CaptureMode the lines are a rolling record cut to that many and written
        // only after an ACK/NAK failure. Otherwise whatever has been collected is appended at each
        // flush.
        if (port.CaptureMode > 0) {
            if (CaptureOnAckFailure) {
                TryAppendThreadListToFile(CaptureFolder + port.CaptureFileName(true), port.CaptureLines);
                CaptureOnAckFailure = false;
            }
            port.CaptureLines.TryTrimToCount(port.CaptureMode);
        } else if (port.CaptureLines.Count() > 0) {
            TryAppendThreadListToFile(CaptureFolder + port.CaptureFileName(false), port.CaptureLines);
        }
    }
    TThreadStringList* log = Decoder->ModemLogLines();
    if (!Decoder->DisableModemLog && log && log->Count() > 0)
        TryAppendThreadListToFile(CaptureFolder + ModemLogFileName(port.PortName, ProgramNow()), *log);
}

void THFChannel::SaveCaptureStrings()
{
    if (!Decoder || Decoder->TraceLines.Count() == 0 || CaptureFolder.isEmpty())
        return;
    QByteArrayList lines;
    for (int i = 0; i < Decoder->TraceLines.Count(); ++i)
        lines << Decoder->TraceLines[i];
    // Capstring.txt has the same name for all channels; after an error the trace also goes to a
    // file with the channel number and time in its name.
    if (ErrorSeen)
        WriteStringsToFile(CaptureFolder + "HFTerm-" + QByteArray::number(Number) + ".Capstring." +
                               FormatDateTimeFixed(QByteArrayLiteral("yyyymmdd hhnn"), ProgramNow()) + ".txt",
                           lines, false);
    WriteStringsToFile(CaptureFolder + "Capstring.txt", lines, false);
    Decoder->TraceLines.Clear();
}

// --- Release ------------------------------------------------------------------------------------------

void THFChannel::ReleaseModem(bool immediate)
{
    // Without a driver there is nothing to wait for, so any phase left over is dropped.
    if (!Decoder) {
        releasePhase_ = TReleasePhase::None;
        return;
    }
    AbortAutoLevel();
    if (TRadioControlThread* trx = Trx())
        trx->PollMeters = false;
    // Does the whole release within this call, without waiting for the link to end or for the
    // radio's commands.
    if (immediate) {
        if (LinkState() != kTermIdle && LinkState() != 0)
            Decoder->DisconnectNow();
        releasePhase_ = TReleasePhase::Finish;
        FinishRelease();
        return;
    }
    // A repeated request must not start the running phase and its deadline again.
    if (Releasing())
        return;
    const quint8 b = LinkState();
    // Unproto and tone sending are cut straight away; a real link is asked to end in the orderly
    // way.
    if (b == kTermUnproto || b == kTermTone)
        Decoder->DisconnectNow();
    else if (b != kTermIdle && b != 0)
        DiscBtnClick();
    releasePhase_ = TReleasePhase::WaitIdle;
    // The waiting is done by later ticks, so TickActive has to stay true. When the session is
    // ending the wait is cut to one second.
    releaseDeadline_ = ProgramNow() + (SessionEnding.load() ? 1 : HFReleaseWaitSeconds) * HFChanSecond;
    // The first step runs at once, so an idle channel with no radio command pending is released
    // within this call.
    ReleaseStep();
}

void THFChannel::ReleaseStep()
{
    if (!Decoder) {
        releasePhase_ = TReleasePhase::None;
        return;
    }
    const TDateTime now = ProgramNow();
    const QByteArray n = QByteArray::number(Number);
    // Reads the state afresh each time, since the polling below may end the link.
    auto idle = [this] { return LinkState() == kTermIdle || LinkState() == 0; };
    switch (releasePhase_) {
    case TReleasePhase::None:
        return;
    case TReleasePhase::WaitIdle:
    case TReleasePhase::WaitDirty:
        if (!idle()) {
            Decoder->PollAndCheckPending();
            UpdateLinkStatus();
        }
        if (!idle() && now <= releaseDeadline_)
            return;
        // The first deadline leads to a second disconnect request with a wait of its own. When
        // that has passed too, the release goes on even though the link is still up.
        if (!idle() && releasePhase_ == TReleasePhase::WaitIdle) {
            DebugLog("Disconnect timeout on radio-chan " + n);
            DiscBtnClick();
            releasePhase_ = TReleasePhase::WaitDirty;
            releaseDeadline_ = now + (SessionEnding.load() ? 1 : HFDirtyReleaseWaitSeconds) * HFChanSecond;
            return;
        }
        if (!idle())
            DebugLog("Dirty-Disconnect timeout on radio-chan " + n);
        if (LevelsChanged && CommonIni) {
            CommonIni->WriteString(Section, ModemType + " FSK Amplitude", Decoder->FSKAmplitudeTable);
            CommonIni->WriteString(Section, ModemType + " PSK Amplitude", Decoder->PSKAmplitudeTable);
        }
        Decoder->Closing = true;
        if (Decoder->IsPortOpen() && RadioCommandable()) {
            // Old commands are cleared before the unlock is queued; the other way round the unlock
            // would be lost with them.
            RadioThread->ClearCommands();
            if (TRadioControlThread* trx = Trx())
                trx->QueueUnlock();
        }
        releasePhase_ = TReleasePhase::WaitRadio;
        releaseDeadline_ = now + 3 * HFChanSecond;
        // Goes straight on, so a radio with nothing pending costs no extra tick; otherwise the
        // next phase waits up to three seconds for the unlock.
        [[fallthrough]];
    case TReleasePhase::WaitRadio:
        if (RadioThread && RadioThread->IsCommandPending() && now <= releaseDeadline_)
            return;
        releasePhase_ = TReleasePhase::Finish;
        [[fallthrough]];
    case TReleasePhase::Finish:
        FinishRelease();
        return;
    }
}

void THFChannel::FinishRelease()
{
    // The flag is shared by the channels and keeps a release from being entered again through the
    // calls made below.
    if (HFChanReleasing || !Decoder) {
        releasePhase_ = TReleasePhase::None;
        return;
    }
    HFChanReleasing = true;
    const QByteArray n = QByteArray::number(Number);
    // A link cut by the release (the window closing, or a link that would not end) is booked as it
    // stood: the caller's time, the log summary and the contact report are not lost.
    if (engine_ && engine_->Contact().ConnectTime > 0 && LastLinkState == kTermConnected) {
        if (engine_->Contact().DisconnectStatus.isEmpty())
            engine_->Contact().DisconnectStatus = QByteArrayLiteral("manual");
        // Needs the driver and the engine, so it comes before anything is taken down.
        EndContact(true);
    }
    Decoder->Closing = true;
    if (Decoder->IsPortOpen()) {
        // ControlsEnabled is true only for a modem that was initialised and not lost since, so a
        // dead modem gets no mode command. It must be read before it is cleared below.
        if (ControlsEnabled)
            Decoder->LeaveMode();
        if (RadioThread)
            RadioThread->CloseRadioPort();
        ControlsEnabled = false;
        Decoder->SetDTR(false);
        if (TRadioControlThread* trx = Trx())
            trx->SetRadioPortDTR(false);
        SetPanel(0, Controls.Panels[0] + Decoder->Port.PortName + ":off ");
    }
    // The trace lines belong to the driver and have to be saved before Decoder is set to null.
    SaveCaptureStrings();
    ModemInitialised = false;
    ControlsEnabled = false;
    PortBelievedOpen = false;
    // Both pointers are cleared before the driver is handed back, so nothing called from here on
    // can reach it through this channel.
    Decoder = nullptr;
    RadioThread = nullptr;
    if (Acquired) {
        // Cleared first so that each acquisition is matched by just one ReleaseDecoder.
        Acquired = false;
        DecoderList().ReleaseDecoder(Owner, PortSpec, UsagePactor);
    }
    DebugLog("HF Server-" + n + " channel closed!");
    // The thread must have ended before its object is destroyed; the filter thread below follows
    // the same order.
    if (powerMeter_)
        powerMeter_->StopAndWait();
    powerMeter_.reset();
    if (filterThread_)
        filterThread_->StopAndWait();
    filterThread_.reset();
    Controls.PowerPanelVisible = false;
    for (QByteArray& panel : Controls.Panels)
        panel.clear();
    SetPanel(1, QByteArrayLiteral("Modem Disabled"));
    releasePhase_ = TReleasePhase::None;
    HFChanReleasing = false;
    // The destructor also comes through here, and a listener must not be called for a channel
    // being destroyed.
    if (!destroyed_)
        Changed();
}
