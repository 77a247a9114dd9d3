/*
 * Drives a PTC-II modem in two ways: in terminal mode with one text command at a time, in host
 * mode with frames on numbered channels. SendCommand, SendData and the QueueHost functions only
 * fill queues. In terminal mode each DoPoll pass empties them through ProcessCommandQueue and
 * ProcessOutputDataQueue, while in host mode the host thread sends the channel queues.
 * HostModeActive selects the path, and StartHostMode and LeaveHostMode switch it with the port
 * traffic drained first. StartHostMode needs Initialized; on shutdown host mode must be left
 * before RestoreAndShutdown, which works in terminal mode.
 */
#include "PTC2Driver.h"

#include "DecoderList.h"
#include "DecoderSeams.h"
#include "ModemRoutines.h"

#include "DebugLog.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// SendCommand strips this byte from the front of a command; ProcessCommandQueue sends it alone to
// ask for the prompt.
constexpr char kPTC2DriverEsc = 0x1B;

// TDateTime counts days, and a day has 86400000 ms. Adding 0.5 before the cut to int rounds to the
// nearest ms for values not below 0: half a second, 0.5/86400 days, gives 500. An int holds about
// 24.8 days in ms, so longer times must not be passed.
int PTC2DriverDaysToMs(TDateTime days)
{
    return int(days * 86400000.0 + 0.5);
}

}  // namespace

// --- Life -----------------------------------------------------------------------------------------

TPTC2Control::TPTC2Control(const QByteArray& modemType) : TDecoder(modemType)
{
    thread_ = std::make_unique<TPTC2HostThread>(*this, Port);
    Construct();
}

// Runs the host thread on a stream supplied by the caller instead of Port; the rest of the set-up
// is shared through Construct.
TPTC2Control::TPTC2Control(const QByteArray& modemType, TPTC2Stream& stream) : TDecoder(modemType)
{
    thread_ = std::make_unique<TPTC2HostThread>(*this, stream);
    Construct();
}

void TPTC2Control::Construct()
{
    SetAmplitudeScale(1.0);
    for (int channel : {255, 254, 253, 252, 251, 248, 249})
        EnsureChannelSendQueue(channel);
    // A Pactor channel outside 1..31 gets no queue here; the QueueHost functions ask for the queue
    // again at each use.
    if (PactorChannel >= 1 && PactorChannel <= 31)
        EnsureChannelSendQueue(PactorChannel);
    ToneGenParam1 = 1500;
}

TPTC2Control::~TPTC2Control()
{
    if (!thread_->StopAndWait())
        WriteDebugLog(1, "Timeout stopping PTC2HostThread");
    // The thread object was given a reference to this driver, so it is destroyed here, while the
    // driver's other members still exist.
    thread_.reset();
}

// Turns a std::exception from SetUpMode into Mode dmInitFailed and a false result. When SetUpMode
// itself returns false, Mode is left as SetUpMode set it.
bool TPTC2Control::Initialize(int modeCode)
{
    try {
        return SetUpMode(modeCode);
    } catch (const std::exception& e) {
        WriteDebugLog(1, "PTC-II Initialize exception: " + QByteArray(e.what()));
        Mode = dmInitFailed;
        return false;
    }
}

void TPTC2Control::ClearState()
{
    // LeaveHostMode and RestoreAndShutdown lock PollLock again on the same thread, so it has to be
    // a recursive mutex.
    QMutexLocker locker(&PollLock);
    // Must come before RestoreAndShutdown, which skips all its commands while HostModeActive is
    // set.
    LeaveHostMode();
    RestoreAndShutdown();
    thread_->Link().ClearFrameInFlight();
    TrxTypeSent = false;
    ScanLockRequested = false;
    TDecoder::ClearState();
}

// --- Port, through the host thread ----------------------------------------------------------------

bool TPTC2Control::OpenPort(const QByteArray& description, int, int, int)
{
    QByteArray completed = description;
    FillPortSettingsDefaults(completed, QByteArrayLiteral("COM1:57600,N,8,1"));
    // Raises the member itself, so a configured 0 reads as 10 from here on.
    if (HostDelay < 10)
        HostDelay = 10;
    // The host thread's timing is handed over before Open, so that it is in place when traffic
    // starts.
    thread_->Shared.HostDelayMs = HostDelay;
    thread_->Shared.CommandTimeoutMs = PTC2DriverDaysToMs(CommandTimeout);
    const bool logPolling = Version.Features.DrModemLog && !DisableModemLog;
    const bool open = thread_->Open(completed, PactorChannel, logPolling, PTC2DriverDaysToMs(5 * PollInterval));
    // Description and baud are stored even when opening failed; ReopenPort leaves both alone.
    PortDescription = completed;
    PortBaud = BaudRateFromSpec(completed);
    if (!open)
        PortErrorText = thread_->OpenError();
    return open;
}

void TPTC2Control::ClosePort()
{
    if (thread_->IsPortOpen())
        thread_->Close(PTC2DriverDaysToMs(5 * PollInterval));
}

bool TPTC2Control::IsPortOpen()
{
    return thread_->IsPortOpen();
}

bool TPTC2Control::IsPortReady()
{
    if (!IsPortOpen())
        return false;
    // The modem lines are consulted only for a serial port with IgnoreCTS off; otherwise an open
    // port counts as ready.
    if (PortDescription.isEmpty() || !IsSerialPortName(PortNameFromSpec(PortDescription)) || IgnoreCTS)
        return true;
    return (GetModemLines() & 4) != 0;
}

void TPTC2Control::WriteString(const QByteArray& text)
{
    thread_->WriteString(text);
}

QByteArray TPTC2Control::ReadString(int count)
{
    return thread_->ReadString(count);
}

bool TPTC2Control::GetDTR()
{
    return thread_->GetDTR();
}

void TPTC2Control::SetDTR(bool on)
{
    thread_->SetDTR(on);
    dtrTime_ = ProgramNow();
}

quint8 TPTC2Control::GetModemLines()
{
    return thread_->GetModemLines();
}

// Changes neither PortDescription nor PortBaud. The callers set PortBaud after success, and
// PortDescription keeps the configured speed for RestorePortBaud.
bool TPTC2Control::ReopenPort(const QByteArray& description, int waitMs)
{
    return thread_->Open(description, PactorChannel, Version.Features.DrModemLog && !DisableModemLog, waitMs);
}

// Blocks the calling thread in 10 ms steps without calling Poll, so the condition has to be met by
// another thread. It is tested before the time, so a condition already true succeeds even with
// waitMs 0.
bool TPTC2Control::WaitUntil(const std::function<bool()>& done, int waitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= waitMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// False means that the speed was not changed, which includes the case that the port already runs
// at this baud.
bool TPTC2Control::SetPortBaud(int baud)
{
    if (!IsPortOpen() || baud == PortBaud)
        return false;
    const int timeoutMs = PTC2DriverDaysToMs(CommandTimeout);
    // The terminal output must be on the wire before the speed changes; a port gone away ends it.
    WaitUntil([this] { return thread_->Link().TerminalOutput.Count() == 0 || !IsPortOpen(); }, timeoutMs);
    // Only name and speed are passed: with port name COM3 and baud 115200 the description is
    // "COM3:115200". PortDescription is not overwritten, so the configured speed stays known.
    if (!ReopenPort(PortNameFromSpec(PortDescription) + ':' + QByteArray::number(baud), timeoutMs))
        return false;
    PortBaud = baud;
    return true;
}

bool TPTC2Control::RestorePortBaud()
{
    // PortDescription still holds the speed given to OpenPort, whatever SetPortBaud has set since.
    const int configured = BaudRateFromSpec(PortDescription);
    if (!IsPortOpen() || configured == PortBaud)
        return false;
    const int timeoutMs = PTC2DriverDaysToMs(CommandTimeout);
    WaitUntil([this] { return thread_->Link().TerminalOutput.Count() == 0 || !IsPortOpen(); }, timeoutMs);
    if (!ReopenPort(PortDescription, timeoutMs))
        return false;
    PortBaud = configured;
    return true;
}

// --- Commands and data ----------------------------------------------------------------------------

void TPTC2Control::LinkMessage(const QByteArray& text)
{
    if (ShowLinkMessages)
        QueueReceived(PactorChannel, text + "\r\n", rkLinkMessage);
}

// One leading ESC is dropped, then the text takes the path of the current mode: ESC "MY" becomes
// "#MY" on the Pactor channel in host mode, or "MY" plus CR in CommandQueue. Outside host mode the
// command is dropped without notice while Initialized is false.
void TPTC2Control::SendCommand(const QByteArray& text)
{
    QByteArray command = text;
    if (command.startsWith(kPTC2DriverEsc))
        command.remove(0, 1);
    // With CommandsViaTerminal set during host mode, the command goes to CommandQueue and waits
    // there until host mode has ended, because ProcessCommandQueue does nothing before that.
    if (HostModeActive.load() && !CommandsViaTerminal) {
        QueueHostCommand(PactorChannel, '#' + command);
        LinkMessage("<host: " + command + '>');
        return;
    }
    if (Initialized)
        CommandQueue.Add(command + '\r');
}

void TPTC2Control::SendData(const QByteArray& text)
{
    // Packet mode sends on channel 1, host mode on the Pactor channel. Terminal data waits in
    // OutputDataQueue, which ProcessOutputDataQueue empties unsent when the link is idle.
    if (PacketMode)
        SendChannelData(0, 1, text);
    else if (HostModeActive.load())
        SendChannelData(0, PactorChannel, text);
    else
        OutputDataQueue.Add(text);
}

void TPTC2Control::QueueHostCommand(int channel, const QByteArray& text)
{
    if (channel < 0 || channel >= DecoderChannelCount)
        return;
    // An empty frame means there is nothing to send, and it is not queued. A channel outside
    // 0..DecoderChannelCount-1 is ignored above.
    const QByteArray frame = MakePtcCommand(channel, text);
    if (!frame.isEmpty())
        EnsureChannelSendQueue(channel).Add(frame);
}

void TPTC2Control::QueueHostCommandFirst(int channel, const QByteArray& text)
{
    if (channel < 0 || channel >= DecoderChannelCount)
        return;
    const QByteArray frame = MakePtcCommand(channel, text);
    // Inserting at the head lets this command overtake the frames already waiting on the same
    // channel.
    if (!frame.isEmpty())
        EnsureChannelSendQueue(channel).Insert(0, frame);
}

// Splits the data in order: 600 bytes become frames of 256, 256 and 88 bytes. Empty data queues
// nothing.
void TPTC2Control::QueueHostData(int channel, const QByteArray& data)
{
    if (channel < 0 || channel >= DecoderChannelCount)
        return;
    // One frame carries at most 256 bytes.
    for (qsizetype at = 0; at < data.size(); at += 256)
        EnsureChannelSendQueue(channel).Add(MakePtcData(channel, data.mid(at, 256)));
}

void TPTC2Control::SendPTCOutput(const QByteArray& text, bool retry)
{
    if (Mode.load() == dmFax)
        WriteDebugLog(5, "Output in fax mode: " + MakePrintable(text));
    QByteArray out = text;
    // Single bytes go out unframed even in host mode.
    if (HostModeActive.load() && text.size() > 1) {
        try {
            // The low bit of the sequence number goes into the frame. A new text flips it and a
            // retry keeps it: after StartHostMode the first text has number 1 (bit set), its
            // resend again 1, the next text 2 (bit clear).
            if (!retry)
                ++rawSequence_;
            out = EncodePtcFrame(text, rawRestart_, (rawSequence_ & 1) != 0);
            // Cleared only after encoding succeeded, so after an exception the next frame still
            // carries the restart mark.
            rawRestart_ = false;
        } catch (const std::exception&) {
            WriteDebugLog(1, "Exception in SendPTCOutput, data= " + MakePrintable(text.left(10)));
            out = text;
        }
    }
    WriteString(out);
}

int TPTC2Control::PendingCount()
{
    if (HostModeActive.load()) {
        // Queues first: the host thread marks a frame in flight before taking it off its queue.
        int count = 0;
        for (int channel = 0; channel < DecoderChannelCount; ++channel) {
            if (TThreadStringList* queue = ChannelSendQueue(channel))
                count += queue->Count();
        }
        // A frame marked in flight but not yet off its queue counts twice for a moment. That
        // delays the zero, whereas the other order could report zero with a frame still on its
        // way.
        return count + (thread_->Link().FrameInFlight().isEmpty() ? 0 : 1);
    }
    // In terminal mode the command in flight counts too, so zero means that it has been cleared as
    // well as that the queue is empty.
    return (CommandInFlight.isEmpty() ? 0 : 1) + CommandQueue.Count();
}

bool TPTC2Control::HasPendingCommands()
{
    QMutexLocker locker(&PollLock);
    return PendingCount() > 0;
}

// The timeout limits a standstill, not the whole wait: each change of the count starts it anew, so
// three commands with 5 s may take about 15 s. Poll is called here to keep traffic moving. After a
// timeout the unsent commands stay queued.
bool TPTC2Control::WaitForCommands(TDateTime timeout)
{
    ChangeBusy(true);
    int last = PendingCount();
    TDateTime deadline = ProgramNow() + timeout;
    while (last > 0) {
        QThread::msleep(10);
        Poll();
        const int count = PendingCount();
        if (count != last) {
            last = count;
            deadline = ProgramNow() + timeout;
        }
        if (last > 0 && ProgramNow() > deadline)
            break;
    }
    ChangeBusy(false);
    return last == 0;
}

void TPTC2Control::ProcessCommandQueue()
{
    if (HostModeActive.load())
        return;  // the host thread sends the channel queues
    if (!Initialized) {
        CommandInFlight.clear();
        return;
    }
    const TDateTime now = ProgramNow();
    const bool fax = Mode.load() == dmFax;
    // The request goes through the queue like other commands, so it waits its turn behind them.
    if (NMEAInputOn && now - LastPositionRequest > 2 * PollInterval && !fax) {
        SendCommand(QByteArrayLiteral("POS NMEA"));
        PositionReplyExpected = true;
        LastPositionRequest = now;
    }
    // An overdue command is sent again unchanged, with no limit on the tries here. In fax mode it
    // is discarded instead, since a resend would put command text into the fax operation.
    if (!CommandInFlight.isEmpty() && now > CommandSentTime + CommandTimeout) {
        if (fax) {
            WriteDebugLog(1, "Attempted command output in Fax mode: " + MakePrintable(CommandInFlight.left(10)));
            CommandInFlight.clear();
        } else {
            WriteDebugLog(1, "Timeout in ProcessCommandQueue, Term mode, " + MakePrintable(CommandInFlight.left(10)) +
                                 " resent");
            SendPTCOutput(CommandInFlight, true);
            CommandSentTime = now;
            ++TimeoutCount;
        }
    }
    // Sent directly and not through the queue, so it goes out even while a command is in flight.
    // It needs a status older than two poll intervals.
    if (now - LastStatus > 2 * PollInterval && now > LastKeepAlive && !IsBusy() && !fax) {
        SendPTCOutput(QByteArray(1, '\x1E'), false);
        LastKeepAlive = now;
    }
    // One command at a time: the next is taken only when CommandInFlight has been cleared.
    // TimeoutCount below therefore counts the resends of a single command.
    if (!CommandInFlight.isEmpty())
        return;
    TimeoutCount = 0;
    if (CommandQueue.Count() == 0)
        return;
    // The command stays in the queue, so later passes send ESC again until PromptSeen is set.
    if (!PromptSeen) {
        SendPTCOutput(QByteArray(1, kPTC2DriverEsc), false);  // asks for the prompt; the command waits
        return;
    }
    QByteArray command;
    if (!CommandQueue.TakeFirst(command))
        return;
    SendPTCOutput(command, false);
    CommandInFlight = command;
    CommandSentTime = now;
    if (!command.isEmpty() && quint8(command.at(0)) < 5)
        WriteDebugLog(1, "Host command sent in TERM mode");
    LinkMessage('<' + TrimBlanks(command) + '>');
    if (command.startsWith("PT"))
        PTSent = true;
}

void TPTC2Control::ProcessOutputDataQueue()
{
    if (HostModeActive.load())
        return;
    const quint8 state = LinkState.load();
    // Without a link there is no receiver for the data; keeping it would send it into the next
    // connection.
    if (state == lsIdle) {
        OutputDataQueue.Clear();
        return;
    }
    // Commands go first. Data waits until the queue is empty and no command is in flight.
    if (CommandQueue.Count() > 0 || !CommandInFlight.isEmpty())
        return;
    if (state != lsConnected && state != lsDisconnecting && state != lsUnproto)
        return;
    QByteArray block;
    // One block per call, so commands queued meanwhile get their turn between blocks.
    if (OutputDataQueue.TakeFirst(block)) {
        SendPTCOutput(block, false);
        DataSentTime = ProgramNow();
    }
}

// --- Poll -----------------------------------------------------------------------------------------

void TPTC2Control::DoPoll()
{
    ProcessInput();
    // A change-over is pending for both the status decoder and the host thread; the first to send
    // "%O" ends it for the other.
    std::atomic<bool>& changeover = thread_->Shared.ChangeOverPending;
    if (!LinkStatus.ChangeoverPending || !changeover.load()) {
        LinkStatus.ChangeoverPending = false;
        changeover = false;
    }
    RetryBreakIn();
    ProcessRadioRequest();
    ProcessCommandQueue();
    ProcessOutputDataQueue();
    // Packet mode cancels a wish to leave host mode, while StayInHost only postpones it, as the
    // flag stays set.
    if (PacketMode)
        LeaveHostWanted = false;
    // LeaveHostMode polls while it waits and so comes back here; CommandsViaTerminal, which it
    // sets first, keeps it from being started a second time inside itself.
    if (LeaveHostWanted && !CommandsViaTerminal && HostModeActive.load() && !PacketMode && !StayInHost)
        LeaveHostMode();
    if (!HostModeActive.load()) {
        LeaveHostWanted = false;
        CommandsViaTerminal = false;
    }
    // HostStartRunning stops the polls made by StartHostMode from starting it again. While
    // Initialized is false StartHostMode returns at once and StartHostWanted remains, so the start
    // is tried again on later polls.
    if (StartHostWanted && !HostStartRunning && !HostModeActive.load())
        StartHostMode(CommandTimeout);
    if (HostModeActive.load())
        StartHostWanted = false;
}

// --- Host mode ------------------------------------------------------------------------------------

void TPTC2Control::ApplyFeaturesToLink()
{
    // Copies the firmware's features and the timing to the structure shared with the host thread.
    // StartHostMode calls this before the switch, so the values are in place for the first host
    // frame.
    const TPTC2Features& features = Version.Features;
    TPTC2HostShared& shared = thread_->Shared;
    shared.StatusLevel = features.StatusLevel;
    shared.StatusPollStyle = features.StatusPollStyle;
    shared.ReplyLengthExtension = features.Jhost5;
    shared.PositionRequestAllowed = !features.NoPositionPoll;
    shared.CommandTimeoutMs = PTC2DriverDaysToMs(CommandTimeout);
    shared.HostDelayMs = qMax(HostDelay, 10);
}

bool TPTC2Control::StartHostMode(TDateTime timeout)
{
    // Returns before any flag is touched, so a StartHostWanted request survives.
    if (!Initialized)
        return false;
    QMutexLocker locker(&PollLock);
    for (auto& counter : HostLinkCounters)
        counter = 0;
    TimeoutCount = 0;
    HostStartRunning = true;
    LeaveHostWanted = false;
    rawSequence_ = 0;
    rawRestart_ = true;
    ChangeBusy(true);
    ApplyFeaturesToLink();
    if (TrxDU)
        SetTrxDU(false);

    // Terminal commands still under way must be finished first, as the modem stops taking text
    // lines after JHOST.
    bool ok = WaitForCommands(timeout);
    if (!ok)
        WriteDebugLog(1, "Host mode Init failed, commands still pending");
    if (ok) {
        for (int channel : {255, 254, 253, 252, 251, 249})
            EnsureChannelSendQueue(channel);
        // Frames left over from before the switch are discarded, so that the "G" poll below is the
        // first host frame.
        for (int channel = 0; channel < DecoderChannelCount; ++channel) {
            if (TThreadStringList* queue = ChannelSendQueue(channel))
                queue->Clear();
        }
        const QByteArray jhost = Version.Features.Jhost5 ? QByteArrayLiteral("JHOST5") : QByteArrayLiteral("JHOST4");
        SendCommand(jhost);
        const TDateTime until = ProgramNow() + PollInterval;
        // Waits only until the line has left CommandQueue, not for an answer; CommandInFlight is
        // cleared by hand below.
        while (CommandQueue.Count() > 0 && ProgramNow() < until) {
            Poll();
            QThread::msleep(10);
        }
        if (CommandQueue.Count() > 0) {
            WriteDebugLog(1, "Host mode Init failed, JHOST4 command timeout");
            CommandQueue.Clear();
            ok = false;
        }
    }
    if (ok) {
        // Left in place, the JHOST line would be resent by ProcessCommandQueue if the start fails
        // and terminal mode resumes.
        CommandInFlight.clear();
        // The JHOST line must be on the wire before the thread turns to host frames.
        WaitUntil([this] { return thread_->Link().TerminalOutput.Count() == 0 || !IsPortOpen(); },
                  PTC2DriverDaysToMs(CommandTimeout));
        // Set before the poll, because WaitForCommands counts the channel queues only in host
        // mode.
        HostModeActive = true;
        QueueHostCommand(255, QByteArrayLiteral("G"));
        ok = WaitForCommands(PollInterval);
        if (ok) {
            QueueHostCommand(PactorChannel, QByteArrayLiteral("%M1"));
        } else {
            // The unanswered poll is removed from flight and queue, so it cannot go out at a later
            // start.
            thread_->Link().ClearFrameInFlight();
            if (TThreadStringList* queue = ChannelSendQueue(255))
                queue->Clear();
            HostModeActive = false;
            WriteDebugLog(1, "Host mode Init failed, no response to \"G\" poll");
        }
    }
    ChangeBusy(false);
    LeaveHostWanted = false;
    CommandsViaTerminal = false;
    // Cleared after failure too, so DoPoll does not repeat a failed start without a new request.
    StartHostWanted = false;
    HostStartRunning = false;
    LinkMessage(ok ? QByteArrayLiteral("<BreVant: host mode started>")
                   : QByteArrayLiteral("<BreVant: host mode startup failed>"));
    return ok;
}

void TPTC2Control::LeaveHostMode()
{
    QMutexLocker locker(&PollLock);
    if (HostModeActive.load() && !HostLinkLost.load()) {
        // From here on SendCommand puts text into CommandQueue for terminal mode, and DoPoll does
        // not enter this method again.
        CommandsViaTerminal = true;
        ChangeBusy(true);
        FlushChannel(PactorChannel);
        OutputDataQueue.Clear();
        WaitForCommands(CommandTimeout);
        // Queued directly, because SendCommand would now hold the line back until host mode has
        // ended.
        QueueHostCommand(PactorChannel, QByteArrayLiteral("JHOST0"));
        if (WaitForCommands(CommandTimeout)) {
            // The old prompt no longer counts. ProcessCommandQueue asks for a new one before it
            // sends the empty command, a bare CR that tests whether the modem answers in terminal
            // mode.
            PromptSeen = false;
            HostModeActive = false;
            thread_->Link().ClearFrameInFlight();
            SendCommand(QByteArray());
            LinkMessage(WaitForCommands(CommandTimeout)
                            ? QByteArrayLiteral("<BreVant: host mode off>")
                            : QByteArrayLiteral("<BreVant: host mode: no response to CR after JHOST0>"));
        } else {
            LinkMessage(QByteArrayLiteral("<BreVant: host mode: JHOST0 command FAILED>"));
        }
        ChangeBusy(false);
    }
    // Reached with the flag still set when the link is lost or JHOST0 got no answer. The driver
    // goes back to terminal mode regardless, so HostModeActive is false on return.
    if (HostModeActive.load()) {
        HostModeActive = false;
        thread_->Link().ClearFrameInFlight();
    }
    LeaveHostWanted = false;
    CommandsViaTerminal = false;
    CommandInFlight.clear();
}

void TPTC2Control::RestoreAndShutdown()
{
    QMutexLocker locker(&PollLock);
    // Commands are sent only in terminal mode to an initialized modem on a ready port; otherwise
    // just the state at the end is reset.
    if (!HostModeActive.load() && Initialized && !HostLinkLost.load() && IsPortReady()) {
        for (int i = 0; i < RestoreList.Count(); ++i) {
            SendCommand(RestoreList.Get(i));
            // The first command without an answer ends the list, so a silent modem does not cost
            // one timeout per entry.
            if (!WaitForCommands(CommandTimeout))
                break;
        }
        if (Version.Features.Dr7800 && SeamServerMode()) {
            SendCommand(QByteArrayLiteral("DISP DIMMOFF 0"));
            WaitForCommands(CommandTimeout);
        }
        QByteArray termLine;
        for (int i = 0; i < ShutdownCommands.Count(); ++i) {
            const QByteArray& command = ShutdownCommands.Get(i);
            // A TERM line is held back to be sent last; of several, the last one wins. The test
            // ignores case and takes any first word that begins with TERM.
            if (AsciiUpperText(FirstWord(TrimBlanks(command))).startsWith("TERM")) {
                termLine = TrimBlanks(command);
                continue;
            }
            SendCommand(command);
            if (!WaitForCommands(CommandTimeout))
                break;
        }
        if (!RestoreSettings)
            SendCommand(QByteArrayLiteral("ST 0"));
        WaitForCommands(CommandTimeout);
        // Written past the queue, so no answer is awaited; the pause below gives the bytes time to
        // go out.
        WriteString(termLine.isEmpty() ? QByteArrayLiteral("T 0\r") : termLine + '\r');
        QThread::msleep(100);
        if (TNCModeLeft) {
            WriteString(QByteArrayLiteral("TNC 2\r"));
            QThread::msleep(100);
        }
    }
    CommandInFlight.clear();
    // Set even when the commands were skipped. SendCommand now drops terminal commands until the
    // modem is initialized again.
    Initialized = false;
}

// --- Factory --------------------------------------------------------------------------------------

void InstallPTC2DriverCreator()
{
    // Registers how a driver of the PTC2 family is made from its modem type; this has to run
    // before such a driver is requested.
    InstallDriverCreator(TDriverFamily::PTC2, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<TPTC2Control>(modemType);
    });
}
