/*
 * Drives a HAL modem in Pactor, Clover, Amtor and Sitor by polling. The public calls write nothing
 * to the port themselves: they queue framed commands or escaped data under PollLock and leave the
 * rest to DoPoll. Each poll moves on the command queue, then the data queue, then parses what came
 * in. Replies set LinkState, DirectionCode and FifoLevel, which in turn decide whether the next
 * poll may send data, a changeover or a postponed disconnect.
 */
#include "HALDriver.h"

#include "HALFrames.h"

#include "DecoderList.h"
#include "ModeNames.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

// Builds a command from integer byte values. The cast keeps the low eight bits, so callers split
// wider numbers first, as SendTones does.
QByteArray HalBytes(std::initializer_list<int> bytes)
{
    QByteArray text;
    for (int b : bytes)
        text += char(b);
    return text;
}

}  // namespace

THALcontrol::THALcontrol(const QByteArray& modemType) : TDecoder(modemType)
{
}

TDecoderModes THALcontrol::GetSupportedModes()
{
    return DecoderModeBit(dmPactor1) | DecoderModeBit(dmClover) | DecoderModeBit(dmAmtor) | DecoderModeBit(dmSitor);
}

// Counts dmPactor as Pactor too, although GetSupportedModes offers dmPactor1. Mode is read once so
// that both comparisons see the same value.
bool THALcontrol::InPactor() const
{
    const int mode = Mode;
    return mode == dmPactor || mode == dmPactor1;
}

bool THALcontrol::InAmtorOrSitor() const
{
    const int mode = Mode;
    return mode == dmAmtor || mode == dmSitor;
}

QByteArray THALcontrol::ListenCommand() const
{
    return ListenMode ? QByteArrayLiteral("X") : QByteArrayLiteral("H");
}

// The call is stored in any state, but a command goes out only while the link is idle, so a
// running link is not disturbed.
void THALcontrol::SetMyCall(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    MyCall = call;
    if ((InPactor() || Mode == dmClover) && LinkState == lsIdle)
        SendCommand('\x13' + call + '\0');
}

// Keeps the text as given; the modem gets the form MakeSelcal derives from it.
void THALcontrol::SetSelcal(const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    Selcal = text;
    if (InAmtorOrSitor() && LinkState == lsIdle)
        SendCommand('\x90' + MakeSelcal(Selcal) + '\0');
}

void THALcontrol::SetAnswerback(const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    Answerback = text;
    if (InAmtorOrSitor() && LinkState == lsIdle)
        SendCommand('\x94' + Answerback + '\0');
}

// Changes the setting alone; no command is queued for it.
void THALcontrol::SetCompression(bool on)
{
    if (on != Compression)
        Compression = on;
}

void THALcontrol::SetListenMode(bool on)
{
    QMutexLocker locker(&PollLock);
    ListenMode = on;
    SendCommand(ListenCommand());
}

// Frames the text and queues it; ProcessCommandQueue does the writing. It takes no lock itself, so
// it can be called by methods that already hold PollLock.
void THALcontrol::SendCommand(const QByteArray& text)
{
    if (!text.isEmpty())
        CommandQueue.Add(HalCommandBytes(text));
}

void THALcontrol::SendData(const QByteArray& data)
{
    QMutexLocker locker(&PollLock);
    if (data.isEmpty())
        return;
    // Escaping comes before queueing, so block sizes in the queue include the escape bytes, while
    // FifoLevel counts without them.
    OutputDataQueue.Add(HalEscapeData(data));
    // ProcessOutputDataQueue sends only at DirectionCode 1. In Clover received data set it to 2,
    // so new output must set it back.
    if (Mode == dmClover)
        DirectionCode = 1;
}

// Places the two tones half a shift either side of the centre and sends them high byte first. With
// centre 2200, shift 200 and RadioMode 2 they are 2300 and 2100, sent as 08 FC 08 34; any other
// RadioMode swaps the pair.
void THALcontrol::SendTones(int shift)
{
    const int center = CenterTone;
    if (SetTones && center > 400) {
        const int offset = RadioMode == 2 ? shift / 2 : -(shift / 2);
        const int high = center + offset;
        const int low = center - offset;
        SendCommand(HalBytes({0xEC, (high >> 8) & 0xFF, high & 0xFF, (low >> 8) & 0xFF, low & 0xFF}));
    }
    // Kept up to date even when no tone command is sent.
    OddShift = shift != 200;
}

// A leading '!' asks for the long path and '%' is merely stripped. Only Pactor has a separate
// long-path command; in the other modes '!' is removed without further effect. The base class gets
// the target without its prefix.
void THALcontrol::Connect(const QByteArray& target)
{
    QMutexLocker locker(&PollLock);
    QByteArray rest = target;
    const bool longPath = rest.startsWith('!');
    if (longPath || rest.startsWith('%'))
        rest.remove(0, 1);
    const QByteArray call = ExtractConnectCall(rest);
    if (InPactor())
        SendCommand((longPath ? '\x1A' : '\x19') + call + '\0');
    else if (Mode == dmClover)
        SendCommand('\x10' + call + '\0');
    else if (InAmtorOrSitor())
        SendCommand('\x16' + call + '\0');
    TDecoder::Connect(rest);
}

// A repeated request, while DisconnectRequested is still set, sends 0x06 at once instead of 0x07
// and no longer waits for data. The flag is tested before the base class call, so this call sees
// the state left by earlier ones.
void THALcontrol::Disconnect()
{
    QMutexLocker locker(&PollLock);
    if (DisconnectRequested)
        SendCommand(QByteArrayLiteral("\x06"));
    else if (FifoLevel > 0 || OutputDataQueue.Count() > 0)
        DisconnectPending = true;  // the command path sends the disconnect once the data are out
    else
        SendCommand(QByteArrayLiteral("\x07"));
    TDecoder::Disconnect();
}

void THALcontrol::BreakIn()
{
    QMutexLocker locker(&PollLock);
    if (InPactor() || Mode == dmAmtor)
        SendCommand(QByteArrayLiteral("\x87"));
}

// With no data queued the command goes out at once; otherwise ProcessOutputDataQueue sends it when
// the queue and the modem's FIFO are both empty.
void THALcontrol::Changeover()
{
    QMutexLocker locker(&PollLock);
    if (!InPactor() && !InAmtorOrSitor())
        return;
    if (OutputDataQueue.Count() == 0)
        SendCommand(QByteArrayLiteral("\x0C"));
    else
        ChangeoverPending = true;
}

// Giving up on a command clears CommandInFlight just as an acknowledgement does. Comparing the
// counter before and after tells the two apart, so the result is true only if no command was given
// up during the wait.
bool THALcontrol::WaitForCommands(TDateTime timeout)
{
    const int givenUp = commandsGivenUp_;
    const bool done = TDecoder::WaitForCommands(timeout);
    return done && commandsGivenUp_ == givenUp;
}

// --- Command and data paths -----------------------------------------------------------------------

void THALcontrol::ProcessCommandQueue()
{
    // One command is in flight at a time, and the next waits until HandleReply or the retry limit
    // clears it. With a limit of 3 a command is written four times in all and given up at the
    // fourth time-out.
    if (!CommandInFlight.isEmpty()) {
        if (PollTime <= CommandSentTime + CommandTimeout)
            return;
        const QByteArray printable = MakePrintableText(CommandInFlight, 20, true);
        if (TimeoutCount >= CommandRetryLimit) {
            WriteDebugLog(1, "HAL command not acknowledged after " + QByteArray::number(CommandRetryLimit) +
                                 " retries, given up: " + printable);
            StatusText = QByteArrayLiteral("Modem not answering");
            HostLinkLost = true;
            ++commandsGivenUp_;
            CommandInFlight.clear();
            return;
        }
        WriteDebugLog(1, "Timeout in ProcessCommandQueue... retry: " + printable);
        WriteString(CommandInFlight);
        WriteTrace(printable);
        CommandSentTime = PollTime;
        ++TimeoutCount;
        return;
    }
    TimeoutCount = 0;
    LastActivityTime = PollTime;
    QByteArray command;
    if (CommandQueue.TakeFirst(command)) {
        CommandInFlight = command;
        WriteString(command);
        WriteTrace(MakePrintableText(command, 0, true));
        CommandSentTime = PollTime;
        // A command with 'r' as its second byte is not shown; HandleReply keeps that reply out of
        // the window as well.
        if (ShowLinkMessages && (command.size() < 2 || command.at(1) != 'r'))
            QueueReceived(PactorChannel, "cmd= " + StringToHex(command) + ' ', rkLinkMessage);
        return;
    }
    // Reached only with no command in flight or queued, so the postponed disconnect follows all
    // earlier commands. It is queued here and written on the next poll.
    if (FifoLevel == 0 && OutputDataQueue.Count() == 0 && DisconnectPending) {
        SendCommand(QByteArrayLiteral("\x07"));
        DisconnectPending = false;
    }
}

// Commands go first: while any is still queued, no data are written in this poll.
void THALcontrol::ProcessOutputDataQueue()
{
    if (CommandQueue.Count() > 0)
        return;
    const quint8 state = LinkState;
    // A disconnect asked with data still queued waits for the data (Disconnect), so they go on.
    if ((state == lsConnected || state == lsDisconnecting || state == lsUnproto) && DirectionCode == 1) {
        // The block is only looked at here and stays queued until it fits. At FIFO level 700 a
        // block of 99 bytes goes out, while one of 100 waits for echoes to lower the level.
        const QByteArray next = OutputDataQueue.Count() > 0 ? OutputDataQueue.Get(0) : QByteArray();
        const bool fits = next.size() + FifoLevel < 800;
        if (!next.isEmpty() && fits) {
            OutputDataQueue.TakeFirst(DataInFlight);
            WriteString(DataInFlight);
            DataSentTime = PollTime;
            // The FIFO holds the bytes without their escapes; each echoed byte leaves it.
            FifoLevel += HalDataLength(DataInFlight);
            DataInFlight.clear();
            if (ShowLinkMessages)
                StatusText = "FIFO level = " + QByteArray::number(FifoLevel);
        }
        // Data written just above have already raised FifoLevel, so the changeover waits until
        // their echo, or a FIFO report, brings it to zero.
        if (OutputDataQueue.Count() == 0 && ChangeoverPending && FifoLevel == 0) {
            SendCommand(QByteArrayLiteral("\x0C"));
            ChangeoverPending = false;
        }
        // The FIFO level is counted down by the echo; when something waits for room or for an empty
        // FIFO, the modem is asked now and then, so that an echo that never came holds nothing back.
        const bool waiting = OutputDataQueue.Count() > 0 ? !fits : ChangeoverPending || DisconnectPending;
        if (waiting && FifoLevel > 0 && PollTime > LastFifoQuery + 2 * PollInterval) {
            SendCommand(QByteArrayLiteral("|"));
            LastFifoQuery = PollTime;
        }
    }
    // Without a link, data still queued are dropped, so they cannot go out to the next station
    // connected.
    if (state == lsIdle && OutputDataQueue.Count() > 0)
        OutputDataQueue.Clear();
}

// PollTime is taken once, so all time-outs in a poll use the same moment. Input is read last, so a
// reply takes effect on sending from the next poll.
void THALcontrol::DoPoll()
{
    PollTime = ProgramNow();
    ProcessCommandQueue();
    ProcessOutputDataQueue();
    ReadInput();
}

// --- Input ----------------------------------------------------------------------------------------

void THALcontrol::ReadInput()
{
    ReadPortIntoBuffer();
    while (!ReceiveBuffer.isEmpty()) {
        // Bytes outside a reply are data. EscapePending outlives the call, so an escape at the end
        // of one read still protects the first byte of the next, even if that byte equals
        // HalReplyStart.
        if (EscapePending || ReceiveBuffer.at(0) != HalReplyStart) {
            qsizetype at = 0;
            while (at < ReceiveBuffer.size() && (EscapePending || ReceiveBuffer.at(at) != HalReplyStart)) {
                const char c = ReceiveBuffer.at(at++);
                if (c == HalDataEscape && !EscapePending) {
                    EscapePending = true;
                    continue;
                }
                EscapePending = false;
                // In stream state 2 the bytes are the echo of our own data, and each one frees a
                // place in the FIFO. The level stops at zero should more echo arrive than was
                // counted.
                if (DataStreamState == 2) {
                    QueueReceivedChar(PactorChannel, c, rkOwnSent);
                    FifoLevel = qMax(0, FifoLevel - 1);
                } else {
                    QueueReceivedChar(PactorChannel, c, rkProtocolData);
                    if (Mode == dmClover && LinkState != lsIdle)
                        DirectionCode = 2;
                }
            }
            ReceiveBuffer.remove(0, at);
            if (ShowLinkMessages)
                StatusText = "FIFO level = " + QByteArray::number(FifoLevel);
            partialSince_ = 0;
            continue;
        }
        QByteArray text;
        int length = 0;
        const THalReplyScan scan = ScanHalReply(ReceiveBuffer, text, length);
        if (scan == THalReplyScan::Incomplete) {
            // A reply whose end never comes is dropped after the command time-out.
            if (partialSince_ == 0)
                partialSince_ = PollTime;
            if (PollTime <= partialSince_ + CommandTimeout)
                return;
        }
        if (scan != THalReplyScan::Complete) {
            WriteDebugLog(1, "HAL: broken reply dropped: " + MakePrintableText(ReceiveBuffer.left(2), 0, true));
            // Dropping just the first two bytes lets the scan resume behind the broken start; what
            // follows is read as data or as a new reply.
            ReceiveBuffer.remove(0, qMin<qsizetype>(2, ReceiveBuffer.size()));
            partialSince_ = 0;
            continue;
        }
        partialSince_ = 0;
        const QByteArray raw = ReceiveBuffer.left(length);
        ReceiveBuffer.remove(0, length);
        HandleReply(raw, text);
    }
}

// Returns the link state to idle. The data queue is not touched here; ProcessOutputDataQueue
// empties it once it sees lsIdle.
void THALcontrol::LinkEnded()
{
    Outgoing = false;
    LinkState = lsIdle;
    StatusCode = 1;
    DirectionCode = 4;
    LinkSubmode = lmNone;
    DisconnectRequested = false;
    ChangeoverPending = false;
}

void THALcontrol::HandleReply(const QByteArray& raw, const QByteArray& text)
{
    const quint8 code = quint8(text.at(0));
    // Code 0x7F acknowledges whatever command is in flight; any other reply does so only if its
    // first two raw bytes match those of the command.
    if (!CommandInFlight.isEmpty() && (code == 0x7F || raw.left(2) == CommandInFlight.left(2)))
        CommandInFlight.clear();
    WriteTrace(MakePrintableText(raw, 0, true));
    static constexpr quint8 quiet[] = {0x20, 0x21, 0x22, 0x26, 0x2A, 0x2B, 0x2C, 'r'};
    if (ShowLinkMessages && std::find(std::begin(quiet), std::end(quiet), code) == std::end(quiet))
        QueueReceived(PactorChannel, "reply=" + StringToHex(text) + "\r\n", rkLinkMessage);
    auto byte = [&text](int n) { return n <= text.size() ? quint8(text.at(n - 1)) : 0; };  // numbered from 1
    // Drops the code in front and the last byte, so a reply of 8 bytes yields a call of 6.
    const QByteArray payloadCall = text.mid(1, text.size() - 2);
    switch (code) {
    // Includes the codes Connect sends, so the modem's reply to a connect command moves the link
    // to connecting.
    case 0x10: case 0x11: case 0x16: case 0x17: case 0x19: case 0x1A:
        LinkState = lsConnecting;
        break;
    case 0x20:
        LinkState = lsConnected;
        LinkSubmode = InPactor() ? lmPactor1 : lmClover;
        RemoteCall = payloadCall;
        break;
    case 0x22:
        ConnectFrameText = "Connect Frame: " + payloadCall;
        break;
    case 0x23: case 0x24:
        LinkEnded();
        break;
    case 0x27: case 0x2D:
        StatusCode = 2;
        LinkState = lsLinkSetup;
        break;
    case 0x2B:
        LinkSubmode = lmPactor1;
        LinkState = lsConnected;
        RemoteCall = payloadCall;
        break;
    case 0x30:
        DataStreamState = 1;
        break;
    // From here ReadInput takes data bytes as echo, until 0x30 switches back to received data.
    case 0x31:
        DataStreamState = 2;
        break;
    case 'r':
        if (!ShowLinkMessages)
            StatusText = "snr=" + QByteArray::number((byte(3) >> 1) & 0x7F) + '/' +
                         QByteArray::number((byte(10) >> 1) & 0x7F) + ",,pd=" + QByteArray::number(byte(7)) + '/' +
                         QByteArray::number(byte(14)) + "(i/o)";
        break;
    case 's': {
        const quint8 value = byte(2);
        if (value == 0) {
            StatusCode = 1;
            DirectionCode = 4;
        } else if (value == 1) {
            StatusCode = 8;
        } else if (value == 0x42) {
            DirectionCode = 3;
            // The remaining values count only while a link exists, so a late status cannot alter
            // the idle state.
            StatusCode = 8;
        } else if (LinkState != lsIdle) {
            if (value == 0x8A || value == 0x8B)
                StatusCode = 3;
            else if (value == 0x8C)
                StatusCode = 5;
            else if (value == 0x8D)
                StatusCode = 6;
            else if (value == 0x8E || value == 0x8F)
                StatusCode = 4;
        }
        break;
    }
    case 'z': {
        static constexpr quint8 statusOf[] = {4, 3, 5, 6, 2, 7};
        const quint8 value = byte(2);
        // Values 0 to 5 index the table, so 2 gives StatusCode 5. Of the others, 14 opens the way
        // for ProcessOutputDataQueue and 15 closes it.
        if (value <= 5)
            StatusCode = statusOf[value];
        else if (value == 8)
            ShiftHz = 100;
        else if (value == 9)
            ShiftHz = 200;
        else if (value == 12 || value == 13 || value == 16 || value == 17)
            LinkEnded();
        else if (value == 14)
            DirectionCode = 1;
        else if (value == 15)
            DirectionCode = 2;
        else if (value == 18 || value == 19)
            LinkSubmode = lmUnproto;
        break;
    }
    case '|':
        // The modem's own count replaces the one kept from writes and echoes, high byte first: 01
        // 2C gives 300.
        FifoLevel = byte(2) * 256 + byte(3);
        if (ShowLinkMessages)
            StatusText = "FIFO level = " + QByteArray::number(FifoLevel);
        break;
    default:
        break;
    }
}

void InstallHALDriverCreator()
{
    InstallDriverCreator(TDriverFamily::HAL, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<THALcontrol>(modemType);
    });
}
