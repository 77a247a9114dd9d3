/*
 * Runs a dialogue with a multimode controller over one serial stream that carries commands, data,
 * echoes and prompts alike. SendCommand and SendData fill queues; ProcessCommandQueue writes one
 * command at a time, and ProcessOutputDataQueue writes data only while no command is queued or
 * unanswered. DoPoll gathers input in ReceiveBuffer, and ReadStep sorts it into controller lines,
 * echoes, prompts and received text. PromptSeen, EchoPending, CommandInFlight and Unechoed link
 * the two directions, so a change to writing must suit reading as well.
 */
#include "MFJDriver.h"

#include "DecoderList.h"
#include "ModeNames.h"

#include "DebugLog.h"
#include "TextUtils.h"

namespace {

// Appends to a controller text and drops its oldest whole lines past MaxControllerText.
void MfjKeepNewest(QByteArray& text, const QByteArray& added)
{
    text += added;
    if (text.size() <= TMFJControl::MaxControllerText)
        return;
    // With 16400 bytes held, cut is 16; if the next CR is at 40 with an LF after it, 42 bytes go
    // and the text starts on a whole line. Without a CR just the 16 go.
    qsizetype cut = text.size() - TMFJControl::MaxControllerText;
    const qsizetype lineEnd = text.indexOf('\r', cut);
    if (lineEnd >= 0)
        cut = lineEnd + (lineEnd + 1 < text.size() && text.at(lineEnd + 1) == '\n' ? 2 : 1);
    text.remove(0, cut);
}

}  // namespace

TMFJControl::TMFJControl(const QByteArray& modemType) : TDecoder(modemType)
{
    TimeUnit = 1.0 / 86400;
}

TDecoderModes TMFJControl::GetSupportedModes()
{
    return DecoderModeBit(dmPactor1) | DecoderModeBit(dmAmtor) | DecoderModeBit(dmSitor);
}

bool TMFJControl::OpenPort(const QByteArray& description, int inBufferSize, int /*flowOptions*/, int outBufferSize)
{
    return TDecoder::OpenPort(description, inBufferSize, IgnoreCTS ? 0 : 2, outBufferSize);
}

bool TMFJControl::InArqMode() const
{
    const int mode = Mode;
    return mode == dmPactor || mode == dmPactor1 || mode == dmAmtor || mode == dmSitor;
}

// Bytes already written count until their echo is back, so Disconnect and Changeover do not
// overtake data the controller may still hold.
bool TMFJControl::DataOutstanding()
{
    return OutputDataQueue.Count() > 0 || Unechoed > 0;
}

void TMFJControl::SendCommand(const QByteArray& text)
{
    // The CR is added here, so callers pass the bare command. While Initialised is false the
    // command is dropped silently, which is why TermInit sets it first.
    if (Initialised && !text.isEmpty())
        CommandQueue.Add(text + '\r');
}

void TMFJControl::SendData(const QByteArray& data)
{
    if (Initialised && !data.isEmpty())
        OutputDataQueue.Add(data);
}

void TMFJControl::SetListenMode(bool on)
{
    ListenMode = on;  // nothing is sent: the controller has no listen command in this dialogue
}

void TMFJControl::StartUnproto()
{
    QMutexLocker locker(&PollLock);
    SendCommand(QByteArrayLiteral("U1"));
    LinkState = lsUnproto;
    TDecoder::StartUnproto();
}

void TMFJControl::BreakIn()
{
    QMutexLocker locker(&PollLock);
    if (InArqMode())
        SendData(QByteArrayLiteral("\x19"));
}

void TMFJControl::Connect(const QByteArray& target)
{
    QMutexLocker locker(&PollLock);
    if (target.startsWith('!'))
        SendCommand("LC " + target.mid(1));
    else
        SendCommand("C " + target);
    TDecoder::Connect(target);
}

void TMFJControl::Disconnect()
{
    QMutexLocker locker(&PollLock);
    // While data are queued or unechoed only the wish is noted, and DoPoll calls again once they
    // are gone. That call takes PollLock while Poll already holds it, so the lock must be
    // recursive.
    if (DataOutstanding()) {
        DisconnectPending = true;
        return;
    }
    const quint8 state = LinkState;
    // Without a link, or on a repeated request, "DD" goes out and the state is idle at once. After
    // "D" the state waits for the controller's own line.
    if ((state != lsConnected && state != lsUnproto) || DisconnectRequested) {
        SendCommand(QByteArrayLiteral("DD"));
        LinkState = lsIdle;
    } else {
        SendCommand(QByteArrayLiteral("D"));
    }
    TDecoder::Disconnect();
    DisconnectPending = false;
}

void TMFJControl::Changeover()
{
    QMutexLocker locker(&PollLock);
    if (!InArqMode())
        return;
    if (DataOutstanding()) {
        ChangeoverPending = true;
        return;
    }
    SendData(QByteArrayLiteral("\x19"));
    ChangeoverPending = false;
}

// --- Command and data paths -----------------------------------------------------------------------

void TMFJControl::ProcessCommandQueue()
{
    const TDateTime now = ProgramNow();
    // A command stays in flight until a prompt or a CONNECTED line clears it. The time moves on
    // even when the port is not ready, so a miss counts once per CommandTimeout.
    if (!CommandInFlight.isEmpty() && now > CommandSentTime + CommandTimeout) {
        WriteDebugLog(2, "Timeout in ProcessCommandQueue... resend " + CommandInFlight);
        ++TimeoutCount;
        NoteTry(true);
        if (IsPortReady())
            WriteString(CommandInFlight);
        CommandSentTime = now;
    }
    if (!CommandInFlight.isEmpty() || !IsPortReady())
        return;
    TimeoutCount = 0;
    if (CommandQueue.Count() == 0)
        return;
    // PromptSeen stays set from command to command; only sending "K" or a CONNECTED line clears
    // it. Without it, Ctrl-C is written to fetch the prompt, again after each CommandTimeout.
    if (PromptSeen) {
        BreakSent = false;
        NoteTry(false);
        QByteArray command;
        CommandQueue.TakeFirst(command);
        command.replace('\n', QByteArray());
        WriteString(command);
        CommandInFlight = command;
        CommandSentTime = now;
        EchoPending = true;
    } else if (!BreakSent || now > BreakSentTime + CommandTimeout) {
        NoteTry(BreakSent);
        WriteString(QByteArrayLiteral("\x03"));
        MfjKeepNewest(ControllerLog, QByteArrayLiteral("<c>"));
        BreakSent = true;
        BreakSentTime = now;
    }
}

// Notes a command or Ctrl-C written, again when `missed`. Commands and Ctrl-C are still written
// again; the station is told that the controller does not answer.
void TMFJControl::NoteTry(bool missed)
{
    // A controller that sends anything at all (an echo, a line) is still there.
    SilentMisses = missed && bytesRead_ == bytesAtLastTry_ ? SilentMisses + 1 : 0;
    bytesAtLastTry_ = bytesRead_;
    // The first write leaves the count at 0 and each silent repeat adds one, so with a limit of 4
    // the fifth miss reports the loss, once, and logs 6 tries.
    if (SilentMisses <= MissedAnswerLimit || HostLinkLost)
        return;
    WriteDebugLog(1, "MFJ: nothing from the controller after " + QByteArray::number(SilentMisses + 1) +
                         " tries, the controller is not answering");
    StatusText = QByteArrayLiteral("Modem not answering");
    HostLinkLost = true;
}

void TMFJControl::ProcessOutputDataQueue()
{
    // Commands go first, as they need the prompt and data need converse mode. The echo limit is
    // tested before an entry is taken, and the entry is then written whole.
    if (!Initialised || CommandQueue.Count() > 0 || !CommandInFlight.isEmpty() || Unechoed >= 200 ||
        OutputDataQueue.Count() == 0 || !IsPortReady())
        return;
    QByteArray data;
    OutputDataQueue.TakeFirst(data);
    // DoPoll drops LF from the input, so an LF counted in Unechoed would never be matched by an
    // echo.
    data.replace('\n', QByteArray());
    if (PromptSeen) {
        // "K" is typed like a command: its echo is not the echo of the data.
        WriteString(QByteArrayLiteral("K\r"));
        PromptSeen = false;
        EchoPending = true;
    }
    WriteString(data);
    DataSentTime = ProgramNow();
    Unechoed += int(data.size() - data.count('\x19'));
}

void TMFJControl::DoPoll()
{
    const QByteArray input = ReadString(0);
    bytesRead_ += int(input.size());
    for (char c : input)
        if (c != '\x07' && c != '\n')
            ReceiveBuffer += c;
    while (ReadStep()) {
    }
    LastActivityTime = ProgramNow();
    TDecoder::DoPoll();
    // An echo that does not come is no longer waited for: the data path goes on.
    const TDateTime now = ProgramNow();
    // The time-out runs from the later of the last write and the last echo, so a slow but steady
    // echo is not given up. Without the reset a lost echo would hold back a pending disconnect or
    // changeover for good.
    if (Unechoed > 0 && now > qMax(DataSentTime, lastEchoTime_) + CommandTimeout) {
        WriteDebugLog(2, "MFJ: echo of " + QByteArray::number(Unechoed) + " sent bytes not seen, no longer awaited");
        Unechoed = 0;
    }
    if (DisconnectPending && !DataOutstanding())
        Disconnect();
    if (ChangeoverPending && !DataOutstanding())
        Changeover();
}

// --- Input ----------------------------------------------------------------------------------------

void TMFJControl::ControllerMessage(const QByteArray& message)
{
    auto begins = [&message](const char* word) { return PosNoCase(QByteArray(word), message) == 1; };
    if (begins("DISCONNECTED") || begins("Disconnect wait")) {
        LinkState = lsIdle;
        Outgoing = false;
        Unechoed = 0;
        DisconnectRequested = false;
    } else if (begins("CONNECTED")) {
        LinkState = lsConnected;
        // For "CONNECTED to XYZ" the match is at 10, counted from 1, and mid(13) skips " to " and
        // leaves "XYZ".
        const int to = PosNoCase(QByteArrayLiteral(" TO"), message);
        if (to > 0)
            RemoteCall = TrimBlanks(FirstWord(TrimBlanks(message.mid(to - 1 + 4))));
        PromptSeen = false;
        // The controller is in converse now and gives no prompt for the connect command: written
        // again, the command would go out as data.
        CommandInFlight.clear();
    } else if (begins("Calling")) {
        LinkState = lsConnecting;
    } else if (begins("Retry limit exceeded")) {
        LinkState = lsIdle;
    } else if (begins("Incoming call")) {
        Outgoing = false;
    } else {
        if (Initialised)
            MfjKeepNewest(OtherLines, "*** " + message + '\r');
        return;
    }
    MfjKeepNewest(ControllerLog, "*** " + message + "\r\n");
}

// Takes one item off the front of ReceiveBuffer, or returns false to wait for more bytes.
// Controller lines are tested before the echo, so that one arriving ahead of an echo is not taken
// for it.
bool TMFJControl::ReadStep()
{
    QByteArray& buffer = ReceiveBuffer;
    if (buffer.isEmpty())
        return false;
    const bool overlong = buffer.size() > MaxHeldInput;
    const QByteArray marker = QByteArrayLiteral("*** ");
    if (AtLineStart && buffer.startsWith(marker)) {
        const qsizetype cr = buffer.indexOf('\r');
        if (cr >= 0) {
            const QByteArray message = buffer.mid(4, cr - 4);
            buffer.remove(0, cr + 1);
            ControllerMessage(message);
            AtLineStart = true;
            return true;
        }
        if (!overlong)
            return false;  // the rest of the controller line comes later
        WriteDebugLog(1, "MFJ: " + QByteArray::number(buffer.size()) +
                             " bytes of a controller line without CR taken as received data");
        AtLineStart = false;
    }
    if (AtLineStart && buffer.size() < marker.size() && marker.startsWith(buffer))
        return false;  // perhaps the start of a controller line
    if (EchoPending) {
        const qsizetype cr = buffer.indexOf('\r');
        if (cr >= 0) {
            MfjKeepNewest(ControllerLog, buffer.left(cr) + "\r\n");
            buffer.remove(0, cr + 1);
            EchoPending = false;
            AtLineStart = true;
            return true;
        }
        if (!overlong)
            return false;
        WriteDebugLog(1, "MFJ: " + QByteArray::number(buffer.size()) +
                             " bytes without CR are no echo, taken as received data");
        EchoPending = false;
    }
    // Input is released word by word so that half a prompt is held back: "cm" waits here until
    // "cmd:" is whole.
    qsizetype cut = -1;
    for (qsizetype i = 0; i < buffer.size() && cut < 0; ++i)
        if (buffer.at(i) == ' ' || buffer.at(i) == ':' || buffer.at(i) == '\r')
            cut = i;
    if (cut < 0 && !overlong)
        return false;
    if (cut < 0)
        cut = buffer.size() - 1;  // a word this long is passed on as it stands
    const QByteArray chunk = buffer.left(cut + 1);
    if (AtLineStart && (chunk == "p_cmd:" || chunk == "cmd:")) {
        MfjKeepNewest(ControllerLog, chunk + "\r\n");
        buffer.remove(0, chunk.size());
        // "p_cmd:" always marks the prompt; a bare "cmd:" only while a command waits for it.
        if (chunk == "p_cmd:" || !CommandInFlight.isEmpty()) {
            CommandInFlight.clear();
            PromptSeen = true;
        }
        AtLineStart = true;
        return true;
    }
    if (Initialised) {
        // Echo is told from received text by count, not by content: with 3 bytes unechoed, "hello
        // " gives "hel" as own text and "lo " as received.
        const int echoed = qMin(Unechoed, int(chunk.size()));
        if (echoed > 0) {
            QueueReceived(PactorChannel, chunk.left(echoed), rkOwnSent);
            Unechoed -= echoed;
            lastEchoTime_ = ProgramNow();
        }
        if (echoed < chunk.size())
            QueueReceived(PactorChannel, chunk.mid(echoed), rkProtocolData);
    }
    buffer.remove(0, chunk.size());
    // After a blank or ":" the line goes on, so a "cmd:" in mid-line stays text.
    AtLineStart = chunk.endsWith('\r');
    return true;
}

void InstallMFJDriverCreator()
{
    InstallDriverCreator(TDriverFamily::MFJ, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<TMFJControl>(modemType);
    });
}
