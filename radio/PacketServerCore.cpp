/*
 * Carries packet connections between one modem driver and a set of pages, each holding a session
 * engine and a link tracker. FormCreate takes the driver, builds the pages and arms a tick. Each
 * tick makes sure the port is open and in packet mode, moves received data into the engines, turns
 * link state changes into session starts and ends, then runs the engine queues; engine output goes
 * back to the driver through OnSendData. The close goes from BeginClose through CloseStep to
 * FinishRelease, which clears Decoder, and a null Decoder turns the button handlers into no-ops.
 */
#include "PacketServerCore.h"

#include "PacketClientCore.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MessageIds.h"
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
#include "TextUtils.h"

#include <QThread>

namespace {

// In days, the unit of TDateTime: a tenth of a second divided by the 86400 seconds of a day.
constexpr double kPacketServerTick = 0.1 / 86400;

QByteArray PacketServerOwnCall()
{
    // Loaded once, so the null test and the use see the same entry; without a default system the
    // call is empty.
    TSystemsEntry* system = DefaultSystem.load();
    return system ? system->Callsign : QByteArray();
}

QByteArray PacketServerChannelCaption(int channel)
{
    return "Chan " + QByteArray::number(channel);
}

}  // namespace

TPacketServerCore::TPacketServerCore() = default;

// If no close has begun, this blocks in Release while live links disconnect, for about CloseWaitMs
// at most.
TPacketServerCore::~TPacketServerCore()
{
    // A close still waiting for the disconnects ends now; the disconnects were sent.
    if (released_)
        FinishRelease();
    else
        Release();
}

void TPacketServerCore::Changed()
{
    if (OnControlsChanged)
        OnControlsChanged();
}

void TPacketServerCore::FormCreate()
{
    const QByteArray section(PacketServerSection);
    const QByteArray hardware = QByteArrayLiteral("Hardware");
    const TPacketModemChoice modem = ReadPacketModemChoice(CommonIni, section);
    ModemType = modem.ModemType;
    PortSpec = modem.PortSpec;
    QByteArray refusal;
    // A refused modem leaves Decoder null and the reason in ErrorText. Nothing is shown here; the
    // first PacketTick reports it and closes the window.
    Decoder = DecoderList().AcquireDecoder(Owner, PortSpec, false, false, refusal, UsagePacket, hardware, ModemType);
    ErrorText = refusal;
    if (Decoder) {
        Decoder->PacketChannelCount = PacketServerChannels;
        if (CommonIni) {
            Decoder->RestartModem = CommonIni->ReadBool(hardware, ModemType + " Restart", false);
            Decoder->RestoreSettings = CommonIni->ReadBool(hardware, ModemType + " Restore settings", false);
            Decoder->WriteDebugInfo = CommonIni->ReadBool(hardware, QByteArrayLiteral("Write Debug Info"), false);
        }
        ReadPacketParams(section, 1, Decoder->PacketParams1);
        ReadPacketParams(section, 2, Decoder->PacketParams2);
        QByteArrayList lines;
        // The driver's command list is replaced only when a file could be read; otherwise it stays
        // as it was.
        if (ReadFileToStrings(PacketCommandFile(CommonRootPath, ModemType, " Packet Startup.txt", " Startup.txt"), &lines))
            Decoder->StartupCommands.Assign(lines);
        lines.clear();
        if (ReadFileToStrings(PacketCommandFile(CommonRootPath, ModemType, " Packet Shutdown.txt", " Shutdown.txt"), &lines))
            Decoder->ShutdownCommands.Assign(lines);
    }
    // Runs from 0 to 10 inclusive, so eleven engines, "PKT.0" to "PKT.10". They are built even
    // without a modem, and page 0 has no saved call settings.
    for (int n = 0; n <= PacketServerChannels; ++n) {
        TPacketServerPage& page = Pages[size_t(n)];
        page.Engine = std::make_unique<TSessionEngine>("PKT." + QByteArray::number(n));
        AddMailLayers(*page.Engine);
        page.Engine->CaptureFolder = CaptureFolder;
        page.Engine->UserRootFolder = UserRootPath;
        page.Engine->ChannelNumber = n;
        // Decoder is looked up at the time of sending, so data an engine sends after the release
        // is dropped instead of reaching a driver that was given back. Channel 0 passes the range
        // check too.
        page.Engine->OnSendData = [this](const QByteArray& data, bool, int channel) {
            if (Decoder && channel >= 0 && channel <= PacketServerChannels)
                Decoder->SendChannelData(0, channel, data);
        };
        page.Engine->SetBBSMode(true);
        page.Caption = n == 0 ? QByteArrayLiteral("Status") : PacketServerChannelCaption(n);
        if (n > 0 && UserIni) {
            page.ConnectTo = UserIni->ReadString(section, "Connect To-" + QByteArray::number(n), {});
            page.ConnectAs = UserIni->ReadString(section, "Connect As-" + QByteArray::number(n), PacketServerOwnCall());
        }
    }
    ActivePage = 0;
    tickTimer_ = std::make_unique<TSubTimer>(QByteArray(), [this] { PacketTick(); });
    // The timer is armed for one run at a time; PacketTick sets the next due time itself.
    tickTimer_->SetDueTime(ProgramNow() + kPacketServerTick);
    Changed();
}

// Returns whether the port is open, not whether packet mode was entered: after a failed
// initialization it still returns true and polling goes on. Safe to call on each tick, because the
// flags keep a finished or failed step from being repeated.
bool TPacketServerCore::EnsurePacketReady()
{
    if (!Decoder || PortSpec.isEmpty())
        return false;
    // portWasOpen_ separates two cases. A port lost after it was once open is retried by
    // RecoverPort and the window stays; a port that fails on its first opening gets one error
    // message and sets PortFailed, on which PacketTick closes the window.
    if (!Decoder->IsPortOpen() && portWasOpen_) {
        RecoverPort();
    } else if (!Decoder->IsPortOpen() && !PortFailed) {
        Decoder->OpenPort(PortSpec, 0, 0, 0);
        if (!Decoder->IsPortOpen()) {
            if (View.ShowError)
                View.ShowError(PortNameFromSpec(PortSpec) +
                               " is unavailable or\r\nin use by another application.\r\nCheck connection and try again.");
            PortFailed = true;
        }
    }
    if (Decoder->IsPortOpen())
        portWasOpen_ = true;
    // Success and failure both block another attempt on the next tick; only RecoverPort clears the
    // two flags. After a reopening, this block therefore runs in the same call.
    if (Decoder->IsPortOpen() && !PacketInitialised && !PacketFailed) {
        Decoder->PacketChannelCount = PacketServerChannels;
        const QByteArray call = UserIni ? UserIni->ReadString(QByteArray(PacketServerSection), QByteArrayLiteral("Callsign"),
                                                              PacketServerOwnCall())
                                        : PacketServerOwnCall();
        const QByteArray stamp = FormatTimeStamp(true, false, ProgramNow());
        if (Decoder->EnterPacketMode(call)) {
            Pages[0].Engine->ShowLinkMessage(stamp + " Packet initialized OK\r\n");
            Decoder->ShowLinkMessages = CommonIni && CommonIni->ReadBool(QByteArray(PacketServerSection),
                                                                         QByteArrayLiteral("Show Link Messages"), false);
            PacketInitialised = true;
        } else {
            Pages[0].Engine->ShowLinkMessage(stamp + " Packet initialization failed\r\n");
            PacketFailed = true;
        }
    }
    return Decoder->IsPortOpen();
}

void TPacketServerCore::RecoverPort()
{
    // One time serves both the retry schedule and the log line. Of the three steps, Waiting writes
    // nothing, so a long outage does not fill the status page.
    const TDateTime now = ProgramNow();
    const TPacketPortRecovery::TStep step = portRecovery_.Step(*Decoder, PortSpec, now);
    if (step != TPacketPortRecovery::TStep::Waiting)
        Pages[0].Engine->ShowLinkMessage(TPacketPortRecovery::StepLine(step, now));
    // Packet mode again: the engine knows none of the station's calls after its restart.
    if (step == TPacketPortRecovery::TStep::Reopened)
        PacketInitialised = PacketFailed = false;
}

// Gives 0 without a driver or for a channel outside 1 to 10, so callers may ask after the release.
int TPacketServerCore::ChannelState(int channel) const
{
    if (!Decoder || channel < 1 || channel > PacketServerChannels)
        return 0;
    return Decoder->Channels[size_t(channel)].LinkState;
}

void TPacketServerCore::PacketTick()
{
    if (!Decoder) {
        if (View.ShowError)
            View.ShowError(ErrorText + "\r\n" + PacketWindowWillBeClosed);
        CloseRequested = ForcedClose = true;
        if (View.CloseWindow)
            View.CloseWindow();
        // Returns before the timer is armed again, so the error is shown once and not ten times a
        // second.
        return;
    }
    if (EnsurePacketReady() && Decoder) {
        Decoder->PollAndCheckPending();
        for (int n = 1; n <= PacketServerChannels; ++n)
            UpdateChannelState(n);
        Decoder->PollPacketStatus();
    }
    // Runs even while the port is closed, so queued data and status messages still get through. It
    // follows the channel loop, so data read in this tick is processed in this tick.
    for (TPacketServerPage& page : Pages) {
        page.Engine->ProcessLinkQueues();
        // With no display handler set, the queue is emptied here; otherwise that is left to the
        // handler's side.
        if (!page.Engine->OnDisplayQueued)
            page.Engine->DrainDisplayQueue();
    }
    // ForcedClose is set before CloseWindow so that FormCloseQuery lets the window go without a
    // question.
    if (PortFailed) {
        ForcedClose = true;
        if (View.CloseWindow)
            View.CloseWindow();
    }
    // CloseWindow above may already have started the close, which cancels the timer; the released_
    // test keeps the tick from being armed again.
    if (tickTimer_ && !released_)
        tickTimer_->SetDueTime(ProgramNow() + kPacketServerTick);
}

// Works in two parts: data and disconnect requests are handled on each tick, while everything
// after the Tracker's Changed test runs only on a state change. The order matters, since
// Tracker.Update replaces the last state that the incoming test compares with.
void TPacketServerCore::UpdateChannelState(int n)
{
    TPacketServerPage& page = Pages[size_t(n)];
    if (!Decoder || !page.Engine)
        return;
    TSessionEngine& engine = *page.Engine;
    const TDecoderChannel& channel = Decoder->Channels[size_t(n)];
    const int state = channel.LinkState;
    const bool changed = state != page.Tracker.LastState();
    const int lastSignificant = page.Tracker.LastSignificant();
    const TDateTime now = ProgramNow();
    // An incoming call fills the page before the tracker runs, so the contact record is fresh and
    // the messages below name the new caller. It also overwrites ConnectTo, which BeginClose later
    // saves.
    if (changed && state == PacketLink::Connected && !channel.Outgoing) {
        page.Call = LinkRemoteCall(channel.RemoteCall);
        page.Port = channel.RadioPort;
        page.Channel = n;
        PrepareContactLog(n, page.Port, page.Call, false);
        page.ConnectTo = page.Call;
    }
    if (state != 0) {
        engine.SetBBSMode(page.BBSDown);
        QByteArray text;
        int kind = 0;
        // One read per channel and tick; further data waits for the next tick.
        if (Decoder->ReadChannel(0, n, text, kind))
            engine.QueueReceivedData(text, kind);
        TContactLog& c = engine.Contact();
        // The engine only raises the flag; the disconnect is sent here and the flag cleared, so
        // one request gives one disconnect.
        if (engine.DisconnectRequested) {
            Decoder->DisconnectChannel(page.Port, page.Channel > 0 ? page.Channel : n);
            engine.DisconnectRequested = false;
        }
        // The zero test stamps the end of the session once; later ticks leave the first time
        // alone.
        if (!engine.SessionRunning && !c.DisconnectStatus.isEmpty() && c.DisconnectTime == 0)
            c.DisconnectTime = now;
    }
    TContactLog& c = engine.Contact();
    const QByteArray remote = page.Call.isEmpty() ? LinkRemoteCall(channel.RemoteCall) : page.Call;
    TPacketChannelStep step = page.Tracker.Update(state, channel.Outgoing, remote, c.DisconnectStatus, now);
    if (!step.Changed)
        return;
    if (step.ConnectedIncoming) {
        // The server names the packet port of the call when it is not the first.
        step.LinkMessages = {FormatTimeStamp(true, false, now) + " Incoming connect" +
                             (page.Port > 0 ? " on Port " + QByteArray::number(page.Port) : QByteArray()) + " from " +
                             remote + "\r\n"};
    }
    for (const QByteArray& message : step.LinkMessages)
        engine.ShowLinkMessage(message);
    if (step.ConnectedOutgoing)
        WriteDebugLog(1, "Connected to " + remote);
    // Both directions bring their page to the front, so ActivePage, and with it the target of the
    // buttons, moves to the newest connection.
    if (step.ConnectedOutgoing || step.ConnectedIncoming) {
        engine.SetConnected(true);
        page.Highlighted = true;
        page.Caption = remote;
        ActivePage = n;
        if (View.ShowPage)
            View.ShowPage(n);
    }
    if (step.BecameIdle) {
        // The channel is free for the next station that calls in.
        Decoder->ReleaseChannel(n);
        page.ConnectDown = false;
        if (engine.Connected())
            engine.SetConnected(false);
        // If no end was stamped, the link's end counts as now. Connected at 12:00 and stamped at
        // 12:05 gives 5 minutes, stored as 5/1440 of a day.
        if (c.ConnectTime > 0)
            c.ConnectTimeSpan = (c.DisconnectTime > 0 ? c.DisconnectTime : now) - c.ConnectTime;
        engine.ClearKeyboardBox();
        (void)lastSignificant;
        SaveMidList();
        page.Highlighted = false;
        page.Caption = PacketServerChannelCaption(n);
    }
    page.ConnectDown = state == PacketLink::Connecting || state == PacketLink::Connected;
    Changed();
}

// Called for both directions before the session starts. The own call comes from the page's
// ConnectAs, so that must be set first; level 4 is offered and the security level is not taken
// from the system.
void TPacketServerCore::PrepareContactLog(int channel, int port, const QByteArray& target, bool outgoing)
{
    TPacketServerPage& page = Pages[size_t(channel)];
    page.Engine->ChannelNumber = channel;
    page.Engine->ResetSession();
    TContactLog& c = page.Engine->Contact();
    FillPacketContact(c, page.ConnectAs, target, channel, outgoing, 4, false);
    c.PacketPort = port;
    page.Engine->SetBBSMode(page.BBSDown);
    page.Engine->MessageLineWidth = 72;
}

void TPacketServerCore::ConnectButtonClick()
{
    const int p = ActivePage;
    if (!Decoder || p < 1 || p > PacketServerChannels)
        return;
    TPacketServerPage& page = Pages[size_t(p)];
    // A channel with a link keeps its station: the call, port and path name that link.
    const int state = ChannelState(p);
    if ((state != 0 && state != PacketLink::Idle) || !page.Engine)
        return;
    const TPacketTarget target = ParsePacketTarget(page.ConnectTo);
    QByteArray rest = target.Target;
    // NextToken takes the first word off rest, and what remains is the path: "N0CALL DIGI1 DIGI2"
    // gives the call "N0CALL" and the path "DIGI1 DIGI2", joined again for ConnectChannel.
    const QByteArray call = NextToken(rest, QByteArrayLiteral(" "));
    if (call.isEmpty())
        return;
    page.Channel = p;
    page.Call = call;
    page.Path = TrimBlanks(rest);
    page.Port = target.Port;
    AddPacketTarget(page.ConnectToItems, target.ListItem);
    PrepareContactLog(p, page.Port, target.Target, true);
    // The own call is set before the connect, so that the call goes out under this page's
    // ConnectAs.
    Decoder->SetChannelMyCall(p, page.ConnectAs);
    Decoder->ConnectChannel(page.Port, p, TrimBlanks(page.Call + ' ' + page.Path));
    Changed();
}

void TPacketServerCore::DisconnectButtonClick()
{
    const int p = ActivePage;
    if (!Decoder || p < 1 || p > PacketServerChannels)
        return;
    TPacketServerPage& page = Pages[size_t(p)];
    Decoder->DisconnectChannel(page.Port, page.Channel > 0 ? page.Channel : p);
    // The status marks the end as the user's; UpdateChannelState passes it to the tracker and
    // stamps the disconnect time once the session has stopped.
    page.Engine->Contact().DisconnectStatus = QByteArrayLiteral("manual");
}

void TPacketServerCore::ConnectAsBoxChange()
{
    const int p = ActivePage;
    if (!Decoder || p < 1 || p > PacketServerChannels)
        return;
    const QByteArray call = Pages[size_t(p)].ConnectAs;
    Decoder->SetChannelMyCall(p, call);
    // Page 1 acts as the master: its call also goes to channel 0 and into the fields of pages 2 to
    // 10. Those channels are not told here; ConnectButtonClick passes the call on before
    // connecting. A change on another page stays on that page.
    if (p == 1) {
        Decoder->SetChannelMyCall(0, call);
        for (int n = 2; n <= PacketServerChannels; ++n)
            Pages[size_t(n)].ConnectAs = call;
    }
    Changed();
}

QList<int> TPacketServerCore::LiveChannels() const
{
    QList<int> live;
    for (int n = 1; n <= PacketServerChannels; ++n) {
        const int state = ChannelState(n);
        // Links still being set up or taken down count as live, so the close asks about them and
        // waits for them too.
        if (state == PacketLink::Connecting || state == PacketLink::Connected || state == PacketLink::Disconnecting)
            live << n;
    }
    return live;
}

bool TPacketServerCore::FormCloseQuery(bool mainClosing)
{
    if (mainClosing || ForcedClose)
        return true;
    const int live = int(LiveChannels().size());
    // Live connections are never dropped without a question, however the window was opened.
    if (live > 0) {
        return !View.AskYesNo ||
               View.AskYesNo(QByteArray::number(live) + (live == 1 ? " packet connection is" : " packet connections are") +
                             " in progress; they will be disconnected.\r\nAre you sure you want to close the Packet "
                             "Server window?");
    }
    // Reached only with no live links. Without an AskYesNo handler the answer counts as yes.
    if (AutoStarted && PacketInitialised && !PacketFailed)
        return !View.AskYesNo || View.AskYesNo("Are you sure you want to close the Packet Server window?(Use the "
                                               "\"Hide\" button to run it in the background)");
    return true;
}

void TPacketServerCore::FormClose()
{
    // When BeginClose leaves a wait running, Release finds it under way and polls it to its end
    // without sending the disconnects again.
    if (!BeginClose())
        Release();
}

bool TPacketServerCore::BeginClose()
{
    // A repeated call neither saves nor disconnects again; it only tells whether the wait is over.
    if (closeBegun_)
        return !idleWait_.Running();
    closeBegun_ = true;
    if (tickTimer_)
        tickTimer_->Cancel();
    if (UserIni) {
        for (int n = 1; n <= PacketServerChannels; ++n) {
            UserIni->WriteString(QByteArray(PacketServerSection), "Connect To-" + QByteArray::number(n), Pages[size_t(n)].ConnectTo);
            UserIni->WriteString(QByteArray(PacketServerSection), "Connect As-" + QByteArray::number(n), Pages[size_t(n)].ConnectAs);
        }
    }
    return BeginRelease();
}

// Call it after BeginClose. It returns false only while the wait runs; with the driver already
// released it returns true at once.
bool TPacketServerCore::CloseStep()
{
    if (!Decoder || (idleWait_.Running() && !idleWait_.Step(*Decoder)))
        return !Decoder;
    FinishRelease();
    return true;
}

void TPacketServerCore::Release()
{
    if (!BeginRelease()) {
        while (!CloseStep())
            QThread::msleep(PacketCloseStepMs);
    }
}

bool TPacketServerCore::BeginRelease()
{
    if (released_)
        return !idleWait_.Running();
    released_ = true;
    if (tickTimer_)
        tickTimer_->Cancel();
    if (!Decoder)
        return true;
    // With the port closed no disconnect can be sent, so the release finishes at once.
    if (Decoder->IsPortOpen()) {
        // An orderly end of every live link first: the stations hear a disconnect, not silence.
        closing_ = LiveChannels();
        for (int n : closing_) {
            const TPacketServerPage& page = Pages[size_t(n)];
            Decoder->DisconnectChannel(page.Port, n);
        }
        if (!closing_.isEmpty()) {
            idleWait_.Start(closing_, CloseWaitMs);
            // The first poll is made here, so links that are already idle finish the close without
            // a further step.
            if (!idleWait_.Step(*Decoder))
                return false;
        }
    }
    FinishRelease();
    return true;
}

// Ends the release, whether the links went idle, the time ran out or the destructor cut the wait
// short. A second call does nothing, as Decoder is null by then.
void TPacketServerCore::FinishRelease()
{
    idleWait_.Stop();
    if (!Decoder)
        return;
    if (Decoder->IsPortOpen()) {
        bool endedAtOnce = false;
        for (int n : closing_) {
            // Links that outlasted the wait are cut before packet mode is left, since the channel
            // calls belong to packet mode.
            if (ChannelState(n) != PacketLink::Idle) {
                Decoder->DisconnectChannelNow(Pages[size_t(n)].Port, n);
                endedAtOnce = true;
            }
        }
        if (endedAtOnce)
            WriteDebugLog(1, QByteArrayLiteral("Packet server: links still up after the disconnect wait, ended at once"));
        Decoder->LeavePacketMode();
    }
    closing_.clear();
    // The capture is read from the driver, so it must be saved before ReleaseDecoder gives the
    // driver back.
    SavePacketCapture(*Decoder);
    for (TPacketServerPage& page : Pages) {
        if (page.Engine && page.Engine->Connected())
            page.Engine->SetConnected(false);
    }
    DecoderList().ReleaseDecoder(Owner, PortSpec, UsagePacket);
    Decoder = nullptr;
}
