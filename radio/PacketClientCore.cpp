/*
 * Runs one packet session over a modem driver borrowed from the decoder list. Creation acquires
 * the driver, builds the session engine and arms a repeating tick; the tick opens the port, polls
 * the driver, passes received data to the engine and turns link-state changes into session events.
 * Closing ends the link, waits a bounded time for the channel to go idle and hands the driver
 * back. The driver pointer, the engine and its contact record are shared by nearly all steps, and
 * a null driver means that none was acquired or that it has been released.
 */
#include "PacketClientCore.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageIds.h"
#include "NumberText.h"
#include "ModeNames.h"
#include "ModemRoutines.h"
#include "PortDescription.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SubTimer.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TerminalCore.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// TDateTime counts days, so a second is 1/86400. The tick's 100 ms becomes 100 *
// kPacketClientSecond / 1000, a tenth of a second.
constexpr double kPacketClientSecond = 1.0 / 86400;
constexpr int kPacketClientTickMs = 100;
constexpr int kPacketReleaseWaitMs = 10000;


QByteArray PacketClientOwnCall()
{
    // Loaded once into a local, so that the null test and the read use the same pointer.
    TSystemsEntry* system = DefaultSystem.load();
    return system ? system->Callsign : QByteArray();
}

}  // namespace

// For type "PTC-II" and the startup names this is "PTC-II Packet Startup.txt" when that file
// exists, else "PTC-II Startup.txt". The second name is returned unchecked; the caller finds out
// when reading it.
QByteArray PacketCommandFile(const QByteArray& folder, const QByteArray& type, const char* packetName, const char* plainName)
{
    const QByteArray packet = folder + type + packetName;
    return StoredFileExists(packet, false) ? packet : folder + type + plainName;
}

void SavePacketCapture(TDecoder& driver)
{
    QByteArrayList capture;
    // Works on a copy of the lines. An empty capture writes nothing, so a file from an earlier
    // session stays in place.
    driver.Port.CaptureLines.CopyToStrings(capture);
    if (!capture.isEmpty())
        WriteStringsToFile(CaptureFolder + "PktCapstring.txt", capture, false);
}

TPacketClientCore::TPacketClientCore() = default;

// After a completed close Decoder is already null and nothing is left to release. Without any
// earlier close, ReleaseModem can block here until the channel is idle or about 10 s have passed.
TPacketClientCore::~TPacketClientCore()
{
    // A close still waiting for the disconnect ends now; the disconnect was sent.
    if (released_)
        FinishRelease();
    else
        ReleaseModem();
}

void TPacketClientCore::Changed()
{
    if (OnControlsChanged)
        OnControlsChanged();
}

void TPacketClientCore::LinkMessage(const QByteArray& text)
{
    if (engine_)
        engine_->ShowLinkMessage(text);
}

void TPacketClientCore::FormCreate()
{
    tickTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("Packet tick"), [this] { PacketTick(); });
    checkTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("Packet check"), [this] { AutoCheckDue(); });
    // The modem.
    const QByteArray section(PacketClientSection);
    const QByteArray hardware = QByteArrayLiteral("Hardware");
    const TPacketModemChoice modem = ReadPacketModemChoice(CommonIni, section);
    ModemType = modem.ModemType;
    PortSpec = modem.PortSpec;
    QByteArray refusal;
    // A null result is not handled here: the refusal text is kept in ErrorText, and the first tick
    // shows it and closes the window.
    Decoder = DecoderList().AcquireDecoder(Owner, PortSpec, false, false, refusal, UsagePacket, hardware, ModemType);
    ErrorText = refusal;
    if (Decoder) {
        Decoder->PacketChannelCount = 1;
        Decoder->DefaultReceiveChannel = 0;
        if (CommonIni) {
            Decoder->RestartModem = CommonIni->ReadBool(hardware, ModemType + " Restart", false);
            Decoder->RestoreSettings = CommonIni->ReadBool(hardware, ModemType + " Restore settings", false);
            Decoder->WriteDebugInfo = CommonIni->ReadBool(hardware, QByteArrayLiteral("Write Debug Info"), false);
            Decoder->ShowLinkMessages = CommonIni->ReadBool(section, QByteArrayLiteral("Show Link Messages"), false);
        }
        ReadPacketParams(section, 1, Decoder->PacketParams1);
        ReadPacketParams(section, 2, Decoder->PacketParams2);
        Decoder->Closing = false;
        QByteArrayList lines;
        // The driver's command list is replaced only when the file could be read; otherwise it
        // keeps what it had.
        if (ReadFileToStrings(PacketCommandFile(UserRootPath, ModemType, " Packet Startup.txt", " Startup.txt"), &lines))
            Decoder->StartupCommands.Assign(lines);
        lines.clear();
        if (ReadFileToStrings(PacketCommandFile(UserRootPath, ModemType, " Packet Shutdown.txt", " Shutdown.txt"), &lines))
            Decoder->ShutdownCommands.Assign(lines);

        engine_ = std::make_unique<TSessionEngine>(QByteArray(PacketClientWindowName));
        AddMailLayers(*engine_);
        engine_->CaptureFolder = CaptureFolder;
        engine_->UserRootFolder = UserRootPath;
        engine_->ChannelNumber = PacketClientChannel;
        // The engine can outlive the driver, which becomes null on release, so the pointer is
        // tested at each send. Data for another channel is dropped.
        engine_->OnSendData = [this](const QByteArray& data, bool, int channel) {
            if (channel == PacketClientChannel && Decoder)
                Decoder->SendChannelData(0, PacketClientChannel, data);
        };
        engine_->SetBBSMode(true);
        if (UserIni) {
            Controls.ConnectToItems = LoadPacketTargets(*UserIni);
            Controls.ConnectTo = UserIni->ReadString(section, QByteArrayLiteral("Connect To"), {});
            Controls.ConnectAs = PacketConnectAs(UserIni->ReadString(section, QByteArrayLiteral("Connect As"), PacketClientOwnCall()),
                                                 PacketClientOwnCall());
            Controls.Period = UserIni->ReadString(section, QByteArrayLiteral("Auto Period"), QByteArrayLiteral("60"));
            Controls.After = UserIni->ReadString(section, QByteArrayLiteral("Auto Time"), QByteArrayLiteral("00"));
            Controls.AutoCheck = UserIni->ReadBool(section, QByteArrayLiteral("Auto Check"), false);
        }
        // Comes after the settings are loaded, because the button caption and the first check time
        // are worked out from them.
        AutoBoxClick();
        Controls.BBSDown = true;
    }
    // Armed even without a driver, since it is the tick that reports the refusal.
    tickTimer_->SetDueTime(ProgramNow() + kPacketClientTickMs * kPacketClientSecond / 1000);
    Changed();
}

// The first call makes the one initial attempt to open the port and enter packet mode; later calls
// only look whether the port is still open and, if not, try to recover it. The result tells
// whether the port is open, not whether packet mode was entered, so polling goes on after a failed
// initialization.
bool TPacketClientCore::EnsurePacketReady()
{
    if (!Decoder || PortSpec.isEmpty())
        return false;
    if (!PacketAttempted) {
        // Set before the attempt, so it is made once. A port that never opened closes the window;
        // only one lost later goes through RecoverPort.
        PacketAttempted = true;
        if (View.SetBusyCursor)
            View.SetBusyCursor(true);
        if (!Decoder->IsPortOpen())
            Decoder->OpenPort(PortSpec, 0, 0, 0);
        if (Decoder->IsPortOpen()) {
            Decoder->PacketChannelCount = 1;
            const QByteArray stamp = FormatTimeStamp(true, false, ProgramNow());
            if (Decoder->EnterPacketMode(Controls.ConnectAs)) {
                LinkMessage(stamp + " Packet initialized OK\r\n");
            } else {
                LinkMessage(stamp + " Packet initialization failed\r\n");
                // Besides greying the buttons, this holds back the automatic check, which tests
                // ConnectEnabled before it places a call.
                Controls.ConnectEnabled = Controls.DisconnectEnabled = false;
            }
        } else {
            if (View.ShowError)
                View.ShowError(Decoder->PortErrorText + ".\r\nCheck Options settings and connections.");
            // Has to precede the close request: FormCloseQuery then asks no question, and the
            // recovery branch below stays off.
            ForcedClose = true;
            if (View.CloseWindow)
                View.CloseWindow();
        }
        if (View.SetBusyCursor)
            View.SetBusyCursor(false);
        Changed();
    } else if (!Decoder->IsPortOpen() && !ForcedClose) {
        RecoverPort();
    }
    return Decoder->IsPortOpen();
}

// Called at each tick while the port is closed; portRecovery_ sets the pace, and most of these
// calls merely wait. A reopened port is not enough to go on: the modem has to be put into packet
// mode again, and the buttons follow the outcome of that.
void TPacketClientCore::RecoverPort()
{
    const TDateTime now = ProgramNow();
    const QByteArray stamp = FormatTimeStamp(true, false, now);
    const TPacketPortRecovery::TStep step = portRecovery_.Step(*Decoder, PortSpec, now);
    if (step != TPacketPortRecovery::TStep::Waiting)
        LinkMessage(TPacketPortRecovery::StepLine(step, now));
    if (step != TPacketPortRecovery::TStep::Reopened)
        return;
    Decoder->PacketChannelCount = 1;
    if (Decoder->EnterPacketMode(Controls.ConnectAs)) {
        LinkMessage(stamp + " Packet initialized OK\r\n");
        Controls.ConnectEnabled = Controls.DisconnectEnabled = true;
    } else {
        LinkMessage(stamp + " Packet initialization failed\r\n");
        Controls.ConnectEnabled = Controls.DisconnectEnabled = false;
    }
    Changed();
}

// Without a driver this gives 0, the same as PacketLink::None, so callers need no null test of
// their own.
int TPacketClientCore::ChannelState() const
{
    if (!Decoder)
        return 0;
    return Decoder->Channels[size_t(PacketClientChannel)].LinkState;
}

void TPacketClientCore::PacketTick()
{
    if (!Decoder) {
        if (View.ShowError)
            View.ShowError(ErrorText + "\r\n" + PacketWindowWillBeClosed);
        ForcedClose = true;
        if (View.CloseWindow)
            View.CloseWindow();
        // Leaves without re-arming the timer, so the error is shown once and not ten times a
        // second.
        return;
    }
    if (EnsurePacketReady() && Decoder) {
        Decoder->PollAndCheckPending();
        // Must run before the read below: an incoming connect resets the session in there, and
        // data queued earlier would be lost to or mixed with the old session. It also reads the
        // channel itself, so one tick can queue two blocks.
        UpdateChannelState();
        QByteArray text;
        int kind = 0;
        if (engine_ && Decoder->ReadChannel(0, PacketClientChannel, text, kind))
            engine_->QueueReceivedData(text, kind);
        const int state = ChannelState();
        // The Connect button follows the link, not the click, so it also goes down for an incoming
        // connection. Controls are refreshed only when the value differs.
        const bool down = state == PacketLink::Connecting || state == PacketLink::Connected;
        if (down != Controls.ConnectDown) {
            Controls.ConnectDown = down;
            Changed();
        }
        Decoder->PollPacketStatus();
    }
    if (engine_) {
        engine_->ProcessLinkQueues();
        // With no display handler set, the tick empties the display queue itself.
        if (!engine_->OnDisplayQueued)
            engine_->DrainDisplayQueue();
    }
    // The timer is armed anew at the end of each tick, so the 100 ms run from the end of the work.
    // The released_ test keeps a close that happened during the tick from being followed by
    // another one.
    if (tickTimer_ && !released_)
        tickTimer_->SetDueTime(ProgramNow() + kPacketClientTickMs * kPacketClientSecond / 1000);
}

void TPacketClientCore::UpdateChannelState()
{
    if (!Decoder || !engine_)
        return;
    const int state = ChannelState();
    const TDecoderChannel& channel = Decoder->Channels[size_t(PacketClientChannel)];
    const QByteArray remote = LinkRemoteCall(channel.RemoteCall);
    const TDateTime now = ProgramNow();
    // Read before Tracker.Update, which sets it back to 0 when the channel goes idle; the station
    // record below still needs the old value.
    const int lastSignificant = Tracker.LastSignificant();
    // Worked out ahead of the tracker because the contact record of an incoming call must be fresh
    // before data is read and before Update gets its disconnect status. Outgoing calls had theirs
    // prepared by ConnectButtonClick.
    const bool changed = state != Tracker.LastState();
    if (changed && state == PacketLink::Connected && !channel.Outgoing)
        PrepareContactLog(PacketClientChannel, false, remote);
    // Taken after the reset above: a new connection gets a new contact record.
    TContactLog& c = engine_->Contact();
    if (state != 0) {
        engine_->SetBBSMode(Controls.BBSDown);
        QByteArray text;
        int kind = 0;
        if (Decoder->ReadChannel(0, PacketClientChannel, text, kind))
            engine_->QueueReceivedData(text, kind);
        // A one-shot request from the engine, cleared once passed on, so that the disconnect is
        // not sent again at the next tick.
        if (engine_->DisconnectRequested) {
            Decoder->DisconnectChannel(c.PacketPort, c.Channel > 0 ? c.Channel : PacketClientChannel);
            engine_->DisconnectRequested = false;
        }
        // Stamped once, when the session has ended with a status but the link is still up. The
        // connect time span then leaves out the time the link takes to close.
        if (!engine_->SessionRunning && !c.DisconnectStatus.isEmpty() && c.DisconnectTime == 0)
            c.DisconnectTime = now;
    }
    const TPacketChannelStep step = Tracker.Update(state, channel.Outgoing, remote, c.DisconnectStatus, now);
    if (!step.Changed)
        return;
    for (const QByteArray& message : step.LinkMessages)
        LinkMessage(message);
    if (step.ConnectedOutgoing)
        WriteDebugLog(1, "Connected to " + remote);
    if (step.ConnectedOutgoing || step.ConnectedIncoming)
        engine_->SetConnected(true);
    if (step.BecameIdle) {
        // The channel is free for the next station that calls in.
        Decoder->ReleaseChannel(PacketClientChannel);
        Controls.ConnectDown = false;
        if (engine_->Connected())
            engine_->SetConnected(false);
        // With a connect at 12:00:00, a disconnect time of 12:05:00 and idle seen at 12:05:20, the
        // span is five minutes. Without a disconnect time it runs to the moment idle was seen. A
        // call that never connected has no ConnectTime and gets no span.
        if (c.ConnectTime > 0) {
            const TDateTime end = now;
            c.ConnectTimeSpan = (c.DisconnectTime > 0 ? c.DisconnectTime : end) - c.ConnectTime;
        }
        engine_->ClearKeyboardBox();
        if (step.Disconnected && StationsIni && lastSignificant == PacketLink::Connected) {
            // The record is filed under the contact's system, or under the default system when the
            // contact names none.
            const QByteArray system = c.SystemName.isEmpty() && DefaultSystem.load() ? DefaultSystem.load()->Name : c.SystemName;
            StationsIni->WriteString(system, step.StationKey, step.StationValue);
            if (!c.RemoteProgram.isEmpty())
                StationsIni->WriteString(system, remote + " Protocol", ContactProtocolValue(c, false));
        }
        SaveMidList();
        Changed();
    }
}

// Fills a contact that has just been reset. Without a default system the stamp and security fields
// keep their reset values, and without user settings the MIME switches are off and both size
// limits are 0.
void FillPacketContact(TContactLog& c, const QByteArray& ownCall, const QByteArray& target, int channel, bool outgoing,
                       int offeredLevel, bool securityFromSystem)
{
    TSystemsEntry* system = DefaultSystem.load();
    c.System = system;
    c.FilesFolder = FilesFolder();
    c.LinkKind = QByteArrayLiteral("PKT");
    c.LinkMode = QByteArrayLiteral("Pkt");
    c.SystemName = system ? system->Name : QByteArray();
    c.MyCall = ownCall;
    c.RemoteCall = ExtractConnectCall(target);
    c.Channel = channel;
    c.OfferedLevel = offeredLevel;
    // The program's name and version go into the own SID.
    c.SIDName = TerminalSeams().ProductName;
    c.SIDVersion = TerminalSeams().ProductVersion;
    c.AllowMime = UserIni && UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Allow Mime Encoding"), false);
    c.ForceMime = UserIni && UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Force Mime Encoding"), false);
    // The user's size limits for incoming messages hold on packet links as on every other link.
    c.DeferSizeLimit = UserIni ? UserIni->ReadInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Defer Size Limit"), 0) : 0;
    c.RejectSizeLimit = UserIni ? UserIni->ReadInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Reject Size Limit"), 0) : 0;
    if (system) {
        const bool stampOut = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Stamp All Outgoing"), false);
        const bool stampIn = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Stamp All Incoming"), false);
        // Either source is enough: the user's setting for all messages or the system's own flag.
        c.StampOutgoing = stampOut || system->RStamps;
        c.StampIncoming = stampIn || system->RStamps;
        if (CipherSelfTestOK.load()) {
            // The system's level serves only as a default, and only if the caller asks for it and
            // secure connections are enabled. A "SecurityLevel" in the system's security settings
            // overrides it even when they are not. The result is held to 0..2, so a stored 5
            // becomes 2. Until the cipher self-test has passed, the level is not set at all.
            const int def = securityFromSystem && system->SecureConnectionEnabled ? system->SecureConnectionLevel : 0;
            const int secure = system->SecurityIni ? system->SecurityIni->ReadInteger(QByteArrayLiteral("SecureLink"),
                                                                                      QByteArrayLiteral("SecurityLevel"), def)
                                                   : def;
            c.SecurityLevel = qint8(qBound(0, secure, 2));
        }
    }
    c.IsCaller = outgoing;
}

QByteArray TPacketPortRecovery::StepLine(TStep step, TDateTime now)
{
    const QByteArray stamp = FormatTimeStamp(true, false, now);
    switch (step) {
    case TStep::Lost:
        return stamp + " Packet port lost, re-opening it every " + QByteArray::number(PacketPortRetrySeconds) +
               " seconds\r\n";
    case TStep::Reopened:
        return stamp + " Packet port re-opened\r\n";
    // Waiting has no line; the empty result is why RecoverPort skips the message for it.
    case TStep::Waiting:
        break;
    }
    return QByteArray();
}

// The first call after a loss only records it and sets the first attempt one pause ahead; it does
// not try the port. Later calls return Waiting until that time has come, then make one attempt
// each pause. Lost and Reopened are thus each returned once per loss.
TPacketPortRecovery::TStep TPacketPortRecovery::Step(TDecoder& driver, const QByteArray& portSpec, TDateTime now)
{
    const TDateTime pause = PacketPortRetrySeconds * kPacketClientSecond;
    const QByteArray name = PortNameFromSpec(portSpec);
    if (!lost_) {
        lost_ = true;
        nextTry_ = now + pause;
        WriteDebugLog(1, "Packet port " + name + " lost; re-opened every " + QByteArray::number(PacketPortRetrySeconds) +
                             " s until it is back");
        return TStep::Lost;
    }
    // A clock set back does not stretch the pause.
    if (now < nextTry_ && nextTry_ - now <= pause)
        return TStep::Waiting;
    // Set before the attempt, so a failed open is also followed by a full pause.
    nextTry_ = now + pause;
    if (!driver.OpenPort(portSpec, 0, 0, 0))
        return TStep::Waiting;
    // Lets the next loss be reported and timed from the start again.
    lost_ = false;
    WriteDebugLog(1, "Packet port " + name + " re-opened");
    return TStep::Reopened;
}

void TPacketIdleWait::Start(const QList<int>& channels, int limitMs)
{
    channels_ = channels;
    limitMs_ = limitMs;
    // An elapsed timer is used rather than the program's time, so setting the clock neither
    // shortens nor stretches the limit.
    since_.start();
    running_ = true;
}

// Only state 7 counts as idle: a channel at 0 keeps the wait going until its limit. An empty
// channel list is idle at once.
bool TPacketIdleWait::AllIdle(const TDecoder& driver) const
{
    for (int channel : channels_)
        if (driver.Channels[size_t(channel)].LinkState != PacketLink::Idle)
            return false;
    return true;
}

// True means that the wait is over, by idle channels or by the time limit, and not that the link
// is surely down. The driver is polled in between because the tick that normally does so has been
// cancelled by then; the state is tested again afterwards to catch an idle report from that same
// poll.
bool TPacketIdleWait::Step(TDecoder& driver)
{
    if (!running_)
        return true;
    if (!AllIdle(driver))
        driver.PollAndCheckPending();
    if (AllIdle(driver) || since_.elapsed() >= limitMs_)
        running_ = false;
    return !running_;
}

// Starts a session record for either direction. ResetSession comes first because the fields are
// filled into the new contact, and anything a caller wants to add, such as the packet port, has to
// be set after this returns.
void TPacketClientCore::PrepareContactLog(int channel, bool outgoing, const QByteArray& target)
{
    if (!engine_)
        return;
    engine_->ChannelNumber = channel;
    engine_->ResetSession();
    const int level = UserIni ? UserIni->ReadInteger(QByteArray(PacketClientSection), QByteArrayLiteral("Protocol Level"), 4) : 4;
    FillPacketContact(engine_->Contact(), Controls.ConnectAs, target, channel, outgoing, level, true);
    engine_->SetBBSMode(Controls.BBSDown);
    engine_->MessageLineWidth = 72;
}

void TPacketClientCore::ConnectButtonClick()
{
    const int state = ChannelState();
    // A call starts only from state 0 or idle. A click during a call, a connection or a disconnect
    // does nothing, and the contact record in use is left alone.
    if ((state != 0 && state != PacketLink::Idle) || !engine_ || !Decoder || TrimBlanks(Controls.ConnectTo).isEmpty())
        return;
    const TPacketTarget target = ParsePacketTarget(Controls.ConnectTo);
    // A port alone names no station to call.
    if (TrimBlanks(target.Target).isEmpty())
        return;
    if (AddPacketTarget(Controls.ConnectToItems, target.ListItem))
        Changed();
    PrepareContactLog(PacketClientChannel, true, target.Target);
    Decoder->SetChannelMyCall(PacketClientChannel, Controls.ConnectAs);
    Decoder->ConnectChannel(target.Port, PacketClientChannel, target.Target);
    // Kept for the later disconnect, which has to name the same port. It follows
    // PrepareContactLog, which would wipe it.
    engine_->Contact().PacketPort = target.Port;
    engine_->Contact().Channel = PacketClientChannel;
}

void TPacketClientCore::DisconnectButtonClick()
{
    if (!Decoder || !engine_)
        return;
    TContactLog& c = engine_->Contact();
    Decoder->DisconnectChannel(c.PacketPort, c.Channel > 0 ? c.Channel : PacketClientChannel);
    // The tracker gets this as the disconnect reason: a call still being placed is reported as
    // canceled instead of unanswered, and a connection's station record carries no "(Link lost)".
    c.DisconnectStatus = QByteArrayLiteral("manual");
}

void TPacketClientCore::ConnectAsBoxChange()
{
    if (!Decoder)
        return;
    Decoder->SetChannelMyCall(PacketClientChannel, Controls.ConnectAs);
    Decoder->SetChannelMyCall(0, Controls.ConnectAs);
}

void TPacketClientCore::AutoBoxClick()
{
    // While automatic checks are on, the button offers to hide the window, since closing it would
    // end them.
    Controls.CloseCaption = Controls.AutoCheck ? QByteArrayLiteral("Hide") : QByteArrayLiteral("Close");
    ScheduleAutoCheck();
    Changed();
}

void TPacketClientCore::ScheduleAutoCheck()
{
    if (!checkTimer_)
        return;
    if (!Controls.AutoCheck) {
        Controls.CheckLabel.clear();
        checkTimer_->Cancel();
        return;
    }
    // Blank or non-numeric text counts as 0 and is passed on as such.
    const int period = StrToIntDefault(TrimBlanks(Controls.Period), 0);
    const int offset = StrToIntDefault(TrimBlanks(Controls.After), 0);
    const TDateTime due = checkTimer_->ScheduleNext(period, offset);
    Controls.CheckLabel = "Next: " + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), due);
}

void TPacketClientCore::AutoCheckDue()
{
    const int state = ChannelState();
    // Connect stays disabled while the modem is not in packet mode: no call is placed then.
    if ((state == 0 || state == PacketLink::Idle) && Controls.ConnectEnabled && !TrimBlanks(Controls.ConnectTo).isEmpty())
        ConnectButtonClick();
    // Scheduled again whether or not a call was placed, so a busy channel costs one turn and does
    // not end the checks.
    ScheduleAutoCheck();
    Changed();
}

bool TPacketClientCore::FormCloseQuery(bool mainClosing)
{
    // Neither case can be talked out of closing, so no question is asked.
    if (mainClosing || ForcedClose)
        return true;
    if (engine_ && engine_->Connected()) {
        // With no question handler the answer counts as yes. On yes the disconnect starts right
        // here, before the close itself, and the contact is marked as ended by hand.
        const bool yes = !View.AskYesNo || View.AskYesNo("A Packet Client Session is currently in progress,\r\n"
                                                         "Are you sure you want to close this window?");
        if (yes)
            DisconnectButtonClick();
        return yes;
    }
    if (Controls.AutoCheck)
        return !View.AskYesNo || View.AskYesNo("Auto-check is enabled, use the \"Hide\" button to continue checking in "
                                               "the background.\r\nAre you sure you want to close this window?");
    return true;
}

// The blocking way to close: if the link is still going down after BeginClose, ReleaseModem waits
// for it. A caller that must not block uses BeginClose and then CloseStep until it returns true.
void TPacketClientCore::FormClose()
{
    if (!BeginClose())
        ReleaseModem();
}

bool TPacketClientCore::BeginClose()
{
    // A repeated call neither saves the settings nor starts the release again; it only tells
    // whether the wait is over.
    if (closeBegun_)
        return !idleWait_.Running();
    closeBegun_ = true;
    if (tickTimer_)
        tickTimer_->Cancel();
    if (checkTimer_)
        checkTimer_->Cancel();
    // The controls are loaded from the settings only when a driver was acquired, which is also
    // when the engine exists. Without this test, a window refused its modem would overwrite the
    // stored values with defaults.
    if (UserIni && engine_) {
        const QByteArray section(PacketClientSection);
        UserIni->WriteString(section, QByteArrayLiteral("Connect To"), Controls.ConnectTo);
        UserIni->WriteString(section, QByteArrayLiteral("Connect As"), Controls.ConnectAs);
        UserIni->WriteString(section, QByteArrayLiteral("Auto Period"), Controls.Period);
        UserIni->WriteString(section, QByteArrayLiteral("Auto Time"), Controls.After);
        UserIni->WriteBool(section, QByteArrayLiteral("Auto Check"), Controls.AutoCheck);
        SavePacketTargets(*UserIni, Controls.ConnectToItems);
    }
    return BeginRelease();
}

bool TPacketClientCore::CloseStep()
{
    // Returns true for a missing driver, because nothing is left to do, and false while the wait
    // is still running.
    if (!Decoder || (idleWait_.Running() && !idleWait_.Step(*Decoder)))
        return !Decoder;
    FinishRelease();
    return true;
}

void TPacketClientCore::ReleaseModem()
{
    if (!BeginRelease()) {
        // Sleeps 100 ms between steps; with the 10 s limit that is about a hundred rounds at most.
        while (!CloseStep())
            QThread::msleep(kPacketClientTickMs);
    }
}

// Returns true when the driver has been handed back and false when CloseStep has to finish the
// job. Only an open port with a link being set up, in use or being taken down needs the wait;
// otherwise the release completes at once.
bool TPacketClientCore::BeginRelease()
{
    if (released_)
        return !idleWait_.Running();
    released_ = true;
    if (tickTimer_)
        tickTimer_->Cancel();
    if (checkTimer_)
        checkTimer_->Cancel();
    if (!Decoder)
        return true;
    const int state = ChannelState();
    if (Decoder->IsPortOpen() && (state == PacketLink::Connecting || state == PacketLink::Connected ||
                                  state == PacketLink::Disconnecting)) {
        if (engine_ && engine_->Connected())
            engine_->SetConnected(false);
        // A disconnect the close question started is already on its way. A call still being placed
        // is called off: the modem would otherwise bring the link up with no window behind it.
        if (state == PacketLink::Connected || state == PacketLink::Connecting)
            Decoder->DisconnectChannelNow(0, PacketClientChannel);
        // Bounded: the channel's idle report or 10 s, whichever comes first.
        idleWait_.Start({PacketClientChannel}, kPacketReleaseWaitMs);
        // The first step is taken at once, so a channel that reports idle on this poll needs no
        // further waiting.
        if (!idleWait_.Step(*Decoder))
            return false;
    }
    FinishRelease();
    return true;
}

// Ends the wait even if the channel never went idle. Packet mode is left while the driver is still
// held and its port open, and the capture is saved before the hand-back. Clearing the pointer
// afterwards makes a second call harmless, which the destructor relies on.
void TPacketClientCore::FinishRelease()
{
    idleWait_.Stop();
    if (!Decoder)
        return;
    if (Decoder->IsPortOpen())
        Decoder->LeavePacketMode();
    SavePacketCapture(*Decoder);
    DecoderList().ReleaseDecoder(Owner, PortSpec, UsagePacket);
    Decoder = nullptr;
}
