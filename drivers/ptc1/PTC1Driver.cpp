/*
 * Drives the controller through a typed command dialogue, with link data and status bytes mixed
 * into the same serial stream. Each poll sorts the input by its marker bytes, then sends at most
 * one queued command, then at most one block of link data. A command stays in flight until a
 * prompt, or a message that stands in for one, releases it, and data waits until no command is
 * queued or in flight. The controller's text lines and status bytes move LinkState, which in turn
 * decides whether data may be sent, kept or dropped.
 */
#include "PTC1Driver.h"

#include "DecoderList.h"
#include "ModeNames.h"

#include "DebugLog.h"
#include "TextUtils.h"

TPTC1control::TPTC1control(const QByteArray& modemType) : TDecoder(modemType)
{
}

TDecoderModes TPTC1control::GetSupportedModes()
{
    return DecoderModeBit(dmPactor1) | DecoderModeBit(dmLongpath);
}

bool TPTC1control::InPactorMode() const
{
    // One read of Mode serves both comparisons. The range test relies on the Pactor codes being
    // numbered without foreign modes between dmPactor and dmPactor4.
    const int mode = Mode;
    return mode >= dmPactor && mode <= dmPactor4;
}

quint8 TPTC1control::GetStatusClass()
{
    if (Mode == dmSitor)
        return 0;
    // StatusCode 8 is what HandleStatusByte stores for the status byte 0xF7.
    return StatusCode == 8 ? 2 : 1;
}

void TPTC1control::SetMyCall(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    // The call is kept in every mode, because Initialize sends it when Pactor is entered; it goes
    // out at once only on an idle Pactor link.
    MyCall = call;
    if (InPactorMode() && LinkState == lsIdle)
        SendCommand("MYcall " + call);
}

void TPTC1control::SetTxDelay(int ms)
{
    QMutexLocker locker(&PollLock);
    TxDelay = ms;
    // The controller is given units of 5 ms and the division drops the rest: 30 ms and 33 ms both
    // become "TXD 6".
    SendCommand("TXD " + QByteArray::number(ms / 5));
}

void TPTC1control::SetCSDelay(int ms)
{
    QMutexLocker locker(&PollLock);
    CSDelay = ms;
    SendCommand("CSD " + QByteArray::number(ms / 5));
}

void TPTC1control::SetListenMode(bool on)
{
    QMutexLocker locker(&PollLock);
    ListenMode = on;
    if (InPactorMode())
        SendCommand(on ? QByteArrayLiteral("L 1") : QByteArrayLiteral("L 0"));
}

void TPTC1control::SendCommand(const QByteArray& text)
{
    QByteArray command = text;
    // A leading ESC is taken off because ProcessCommandQueue sends its own ESC when no prompt is
    // waiting.
    if (command.startsWith('\x1B'))
        command.remove(0, 1);
    CommandQueue.Add(command + '\r');
}

void TPTC1control::SendData(const QByteArray& data)
{
    if (!data.isEmpty())
        OutputDataQueue.Add(data);
}

void TPTC1control::Connect(const QByteArray& target)
{
    QMutexLocker locker(&PollLock);
    SendCommand("C " + target);
    TDecoder::Connect(target);
}

void TPTC1control::Disconnect()
{
    QMutexLocker locker(&PollLock);
    const quint8 state = LinkState;
    // The first request on a live link lets queued data go out before the end mark. A repeated
    // request, or one in another link state, uses commands instead and discards the waiting data.
    if ((state == lsConnected || state == lsUnproto) && !DisconnectRequested) {
        OutputDataQueue.Add(QByteArrayLiteral("\x04"));  // the link ends after the data
    } else {
        SendCommand(QByteArrayLiteral("CLR"));
        SendCommand(QByteArrayLiteral("DD"));
        OutputDataQueue.Clear();
    }
    TDecoder::Disconnect();
}

void TPTC1control::StartUnproto()
{
    QMutexLocker locker(&PollLock);
    if (!InPactorMode())
        return;
    SendCommand(QByteArrayLiteral("U 1"));
    // The state is set without waiting for the controller's "Unproto>>" line:
    // ProcessOutputDataQueue would throw away data queued while the link still counted as idle.
    // That data still waits until "U 1" is no longer in flight.
    LinkState = lsUnproto;
    TDecoder::StartUnproto();
}

void TPTC1control::BreakIn()
{
    // 0x18 is decimal 24, the character Initialize assigns with "BKchr"; 0x19 in Changeover is the
    // 25 of "CHOchr". Both travel in the data queue, so they take effect after the data queued
    // before them.
    if (InPactorMode())
        OutputDataQueue.Add(QByteArrayLiteral("\x18"));
}

void TPTC1control::Changeover()
{
    if (InPactorMode())
        OutputDataQueue.Add(QByteArrayLiteral("\x19"));
}

// --- Command and data paths -----------------------------------------------------------------------

void TPTC1control::DoPoll()
{
    // Input comes first so that a prompt just received frees the command in flight and the next
    // command can leave in the same poll.
    ProcessInput();
    ProcessCommandQueue();
    ProcessOutputDataQueue();
}

void TPTC1control::ProcessCommandQueue()
{
    const TDateTime now = ProgramNow();
    // An unanswered command is written again after CommandTimeout, and each resend restarts that
    // time. The fifth time-out of the same command marks the host link lost; sending another
    // command sets the count back to 0.
    if (!CommandInFlight.isEmpty() && now > CommandSentTime + CommandTimeout) {
        WriteDebugLog(1, "Timeout in ProcessCommandQueue, Term mode, " + MakePrintableText(CommandInFlight, 10) +
                             " resent");
        WriteString(CommandInFlight);
        CommandSentTime = now;
        if (++TimeoutCount > 4)
            HostLinkLost = true;
    }
    // A new request waits half a PollInterval after both the last request and the last answer.
    // With a limit of 4, the alarm can come when the fifth request is written; the log then says
    // 4, as that fifth one has had no time to be answered.
    if (Initialised && now > LastStatusRequest + PollInterval / 2 && now > LastStatusTime + PollInterval / 2) {
        WriteString(QByteArrayLiteral("\x1E"));
        LastStatusRequest = now;
        // With a command in flight its time-outs tell it.
        if (++UnansweredStatusRequests > StatusRequestLimit && LastStatusTime > 0 && CommandInFlight.isEmpty() &&
            now > LastStatusTime + StatusRequestLimit * CommandTimeout && !HostLinkLost) {
            WriteDebugLog(1, "PTC-I: no status byte for " + QByteArray::number(UnansweredStatusRequests - 1) +
                                 " requests, the controller is not answering");
            StatusText = QByteArrayLiteral("Modem not answering");
            HostLinkLost = true;
        }
    }
    // One command at a time: without a prompt, the ESC itself becomes the command in flight and
    // the queued command stays where it is. The "cmd:" that answers the ESC sets PromptSeen, and
    // the next pass sends the real command.
    if (CommandQueue.Count() == 0 || !CommandInFlight.isEmpty())
        return;
    if (PromptSeen) {
        CommandQueue.TakeFirst(CommandInFlight);
        PromptSeen = false;
        // "CLR" may be answered by a "*** CLR" line instead of a prompt, so TakeTextByte has to
        // know that it is pending.
        if (CommandInFlight.startsWith("CLR"))
            ClearPending = true;
    } else {
        CommandInFlight = QByteArrayLiteral("\x1B");  // calls the prompt
    }
    WriteString(CommandInFlight);
    CommandSentTime = now;
    TimeoutCount = 0;
    LastActivityTime = now;
    if (ShowLinkMessages)
        QueueReceived(PactorChannel, TrimBlanks(CommandInFlight) + "\r\n", rkLinkMessage);
}

void TPTC1control::ProcessOutputDataQueue()
{
    const quint8 state = LinkState;
    if (CommandQueue.Count() == 0 && CommandInFlight.isEmpty() &&
        (state == lsConnected || state == lsDisconnecting || state == lsUnproto)) {
        QByteArray block;
        if (OutputDataQueue.TakeFirst(block)) {
            WriteString(block);
            DataSentTime = ProgramNow();
        }
    }
    // Data left over when the link has gone idle is dropped, so it cannot go out on the next
    // connection.
    if (state == lsIdle && OutputDataQueue.Count() > 0)
        OutputDataQueue.Clear();
}

// --- Input ----------------------------------------------------------------------------------------

bool TPTC1control::ProcessInput()
{
    if (!Initialised)
        return false;
    ReadPortIntoBuffer();
    // The stream states are members, so a marker at the end of one read still applies to the first
    // byte of the next.
    const QByteArray input = ReceiveBuffer;
    ReceiveBuffer.clear();
    for (char c : input) {
        // The status byte is taken as it came, before the text filters and the stream bytes.
        if (StreamState == 30) {
            // The status byte interrupts whatever stream was running. In the echo stream, 0x1E
            // 0x07 hands over status 0x07 and returns to state 3.
            HandleStatusByte(quint8(c));
            StreamState = SavedStreamState;
            continue;
        }
        if (c == '\x01' || c == '\x02' || c == '\x03') {
            StreamState = quint8(c);
            continue;
        }
        if (c == '\x1E') {
            SavedStreamState = StreamState;
            StreamState = 30;
            continue;
        }
        // Line feeds from the controller are dropped and one is added after each CR, so every line
        // reaches TakeTextByte with exactly one CR LF.
        if (c == '\x07' || c == '\n')
            continue;
        TakeTextByte(c);
        if (c == '\r')
            TakeTextByte('\n');
    }
    return false;
}

void TPTC1control::PromptArrived()
{
    CommandInFlight.clear();
    PromptText.clear();
    ClearPending = false;
}

void TPTC1control::TakeTextByte(char c)
{
    if (StreamState == 2 || StreamState == 3) {
        QueueReceivedChar(PactorChannel, c, StreamState == 2 ? rkProtocolData : rkOwnSent);
        return;
    }
    if (StreamState != 1)
        return;
    if (ShowLinkMessages)
        QueueReceivedChar(PactorChannel, c, rkLinkMessage);
    CurrentLine += c;
    if (PromptText.size() < PromptTextLength)
        PromptText += c;
    // Prompts are recognised without waiting for a line end, as "cmd:" need not be followed by CR.
    // After "*** CLR" PromptSeen stays false, so the next command begins with an ESC.
    if (PromptText.startsWith("cmd:")) {
        PromptSeen = true;
        PromptArrived();
    } else if (ClearPending && PromptText.startsWith("*** CLR")) {
        PromptSeen = false;
        PromptArrived();
    }
    if (CurrentLine.endsWith("\r\n")) {
        HandleLinkMessage(CurrentLine);
        CurrentLine.clear();
        // The CR test keeps an overlong line whole until the LF that ProcessInput adds has
        // arrived.
        PromptText.clear();
    } else if (CurrentLine.size() > MaxLineLength && !CurrentLine.endsWith('\r')) {
        WriteDebugLog(1, "PTC-I: " + QByteArray::number(CurrentLine.size()) +
                             " bytes of controller text without CR dropped");
        CurrentLine.clear();
    }
}

void TPTC1control::HandleLinkMessage(const QByteArray& line)
{
    auto has = [&line](const char* word) { return PosNoCase(QByteArray(word), line) > 0; };
    // The order of the tests matters: "DISCONNECTED" also contains "CONNECTED" and would otherwise
    // be taken for a new link.
    if (has("*** STBY") || has("DISCONNECT")) {
        if (has("*** STBY") && ListenMode)
            SendCommand(QByteArrayLiteral("L 1"));
        Outgoing = false;
        LinkState = lsIdle;
        DisconnectRequested = false;
    } else if (has("MYCALL RECEIVED")) {
        Outgoing = false;
    } else if (has("CONNECTED")) {
        LinkState = lsConnected;
        // PosNoCase counts from 1. In "*** CONNECTED TO XYZ" the " TO" is at 14, so mid(17) begins
        // at "XYZ", past the blank after "TO".
        const int to = PosNoCase(QByteArrayLiteral(" TO"), line);
        RemoteCall = to > 0 ? TrimBlanks(FirstWord(TrimBlanks(line.mid(to - 1 + 4)))) : QByteArrayLiteral("???");
    } else if (PosNoCase(QByteArrayLiteral("***"), line) == 1 && has("CALLING")) {
        LinkState = lsConnecting;
        Outgoing = true;
        // This line takes the place of a prompt as the answer to the command; without the release
        // it would time out and be sent again.
        CommandInFlight.clear();
    } else if (has("Unproto>>")) {
        CommandInFlight.clear();
        LinkState = lsUnproto;
    } else if (has("[CONNECT FRAME: ") && has("]")) {
        const int open = PosNoCase(QByteArrayLiteral("[CONNECT FRAME: "), line) - 1 + 16;
        const qsizetype close = line.indexOf(']', open);
        if (close > open)
            ConnectFrameText = "Connect Frame: " + TrimBlanks(line.mid(open, close - open));
    }
}

void TPTC1control::HandleStatusByte(quint8 status)
{
    const TDateTime now = ProgramNow();
    LastStatusTime = now;
    UnansweredStatusRequests = 0;
    // The byte holds three fields: 0x70 the submode, 0x08 the direction, 0x07 the state. For
    // example 0x2B gives lmPactor1, DirectionCode 1 and, through index 3 of the table, StatusCode
    // 4.
    const int kind = status & 0x70;
    LinkSubmode = kind == 0x10 ? lmAmtor : kind == 0x20 ? lmPactor1 : (kind == 0x30 || kind == 0x40) ? lmUnproto : lmNone;
    if (status & 0x08)
        DirectionCode = 1;
    else if (LinkState == lsIdle)
        DirectionCode = ListenMode ? 3 : 4;
    else
        DirectionCode = 2;
    // Tested before the low bits, which are 7 here and would fall into the branch below.
    if (status == 0xF7) {
        StatusCode = 8;
        LinkState = lsIdle;
        Outgoing = false;
        DisconnectRequested = false;
    } else {
        static constexpr quint8 statusOf[] = {6, 5, 3, 4, 7, 2, 2};
        const int low = status & 0x07;
        if (low < 7) {
            StatusCode = statusOf[low];
        } else {
            // Low bits of 7 lie outside the table. Here they also complete a disconnect that was
            // under way.
            StatusCode = (kind != 0 && kind != 0x60) ? 2 : 1;
            DirectionCode = 4;
            if (LinkState == lsDisconnecting) {
                LinkState = lsIdle;
                DisconnectRequested = false;
            }
        }
    }
    if (LinkState == lsNone)
        LinkState = lsIdle;
    LastActivityTime = now;
}

void InstallPTC1DriverCreator()
{
    InstallDriverCreator(TDriverFamily::PTC1, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<TPTC1control>(modemType);
    });
}
