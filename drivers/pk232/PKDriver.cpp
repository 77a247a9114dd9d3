/*
 * Runs a controller over host-mode blocks. Calls from the station side queue command and data
 * blocks; DoPoll cuts the answers out of ReceiveBuffer and HandleBlock sorts them by CTL byte.
 * Text goes to the received queue, acknowledgements clear CommandInFlight or DataInFlight, and
 * link messages move the link states. ProcessOutputDataQueue writes a data block only when no
 * other is in flight and FreeBuffers is high enough. While the command path is idle, RequestStatus
 * asks about once a second for the reports on which direction, free buffers and a pending
 * changeover or disconnect depend.
 */
#include "PKDriver.h"

#include "DecoderList.h"
#include "ModemRoutines.h"
#include "ModeNames.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

// TDateTime counts in days, so one second is 1/86400.
constexpr TDateTime OneSecond = 1.0 / 86400;

// A block that grows past this without its ETB is no host-mode traffic.
constexpr int ReceiveBufferLimit = 65536;

// PkChannelCtl gives any number outside this range the CTL of channel 1, so the connect and
// disconnect methods test here first; otherwise a request for channel 0 would act on channel 1.
bool LinkChannel(int channel)
{
    return channel >= 1 && channel <= 10;
}

}  // namespace

TPKControl::TPKControl(const QByteArray& modemType) : TDecoder(modemType)
{
}

bool TPKControl::InPactorModes() const
{
    // Mode is copied once so that both comparisons see the same value.
    const int mode = Mode;
    return mode >= dmPactor && mode <= dmPactor4;
}

bool TPKControl::InPactorOrPactor1() const
{
    const int mode = Mode;
    return mode == dmPactor || mode == dmPactor1;
}

bool TPKControl::InSitorOrAmtor() const
{
    const int mode = Mode;
    return mode == dmAmtor || mode == dmSitor;
}

TDecoderModes TPKControl::GetSupportedModes()
{
    return DecoderModeBit(dmPactor1) | DecoderModeBit(dmPacket);
}

// --- Settings -------------------------------------------------------------------------------------

void TPKControl::SetCompression(bool on)
{
    QMutexLocker locker(&PollLock);
    if (on == Compression)
        return;
    // The flag also changes how a link is turned round or ended: while it is set, Changeover and
    // Disconnect wait for a "ZS" report instead of queueing a control byte behind the data.
    Compression = on;
    SendCommand(on ? QByteArrayLiteral("CETRANS") : QByteArrayLiteral("CECONV"));
    SendCommand(on ? QByteArrayLiteral("PH0") : QByteArrayLiteral("PH1"));
}

void TPKControl::SetBinaryTransparent(bool on)
{
    QMutexLocker locker(&PollLock);
    if (on == BinaryTransparent)
        return;
    BinaryTransparent = on;
    SendCommand(on ? QByteArrayLiteral("CETRANS") : QByteArrayLiteral("CECONV"));
}

void TPKControl::SetListenMode(bool on)
{
    QMutexLocker locker(&PollLock);
    if (InPactorOrPactor1())
        SendCommand(on ? QByteArrayLiteral("PN") : QByteArrayLiteral("Pt"));
    else if (InSitorOrAmtor())
        SendCommand(on ? QByteArrayLiteral("AL") : QByteArrayLiteral("AM"));
    // Kept in every mode, even when no command was sent: HandleOperatingStatus reads it to go back
    // to listening when the reported mode falls from PG to Pt or from AC to AM.
    ListenMode = on;
}

void TPKControl::SetMyCall(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    MyCall = call;
    // During a link the new call is only stored. When idle, AB1C goes out as "MfAB1C" in Pactor
    // and as "MLAB1C" in any other mode.
    if (LinkState == lsIdle)
        SendCommand((InPactorOrPactor1() ? QByteArrayLiteral("Mf") : QByteArrayLiteral("ML")) + call);
}

void TPKControl::SetSelcal(const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    Selcal = text;
    if (InSitorOrAmtor() && LinkState == lsIdle)
        SendCommand("MG" + MakeSelcal(Selcal));
}

void TPKControl::SetAnswerback(const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    Answerback = text;
    if (InSitorOrAmtor() && LinkState == lsIdle)
        SendCommand("AU" + Answerback);
}

void TPKControl::SetChannelMyCall(int channel, const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    TDecoder::SetChannelMyCall(channel, call);
    if (Mode == dmPacket && Initialized && LinkChannel(channel))
        SendChannelCommand(0, channel, "ML" + call);
}

// --- Commands and data ----------------------------------------------------------------------------

void TPKControl::SendCommand(const QByteArray& text)
{
    // An empty command would get no acknowledgement of its own and block the queue for good.
    if (!text.isEmpty())
        CommandQueue.Add(PkBlock(PkCommandCtl, text));
}

void TPKControl::SendData(const QByteArray& data)
{
    // One call makes one block, whatever the length; nothing is split here. The block is stuffed
    // before it is queued, so whoever reads it from the queue has to unstuff the body.
    if (!data.isEmpty())
        OutputDataQueue.Add(PkBlock(PkDataCtl, data));
}

void TPKControl::SendChannelCommand(int /*radioPort*/, int channel, const QByteArray& text)
{
    // The block has room for a channel but not for a radio port, which is why that argument goes
    // unused.
    if (!text.isEmpty())
        CommandQueue.Add(PkBlock(PkChannelCtl(PkChannelCommandCtl, channel), text));
}

void TPKControl::SendChannelData(int /*radioPort*/, int channel, const QByteArray& data)
{
    if (!data.isEmpty())
        OutputDataQueue.Add(PkBlock(PkChannelCtl(PkDataCtl, channel), data));
}

void TPKControl::Connect(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    if (InPactorOrPactor1())
        SendCommand("PG" + call);
    else if (InSitorOrAmtor())
        SendCommand("AC" + call);
    TDecoder::Connect(call);
}

void TPKControl::Disconnect()
{
    QMutexLocker locker(&PollLock);
    // There are three ways out. Without a link, or with a disconnect already requested, "RC" is
    // queued at once. With compression the "RC" waits until the controller reports its buffer
    // empty. Otherwise the byte 0x04 goes into the data queue, so text queued earlier is sent
    // before it.
    if (LinkState != lsConnected || DisconnectRequested)
        SendCommand(QByteArrayLiteral("RC"));
    else if (Compression)
        DisconnectPending = true;  // after the "ZS" report of an empty transmit buffer
    else
        SendData(QByteArray(1, char(0x04)));
    TDecoder::Disconnect();
}

void TPKControl::StartUnproto()
{
    QMutexLocker locker(&PollLock);
    SendCommand(QByteArrayLiteral("PD"));
    TDecoder::StartUnproto();
}

void TPKControl::BreakIn()
{
    if (InPactorOrPactor1() || InSitorOrAmtor())
        SendCommand(QByteArrayLiteral("AG"));
}

void TPKControl::Changeover()
{
    QMutexLocker locker(&PollLock);
    if (!InPactorOrPactor1() && !InSitorOrAmtor())
        return;
    // With compression, RequestStatus asks "ZS" once the data queue is empty, and the answer leads
    // to "OV". Without it, the changeover block keeps its place behind the queued data.
    if (Compression)
        ChangeoverPending = true;
    else
        OutputDataQueue.Add(PkChangeoverBlock());
}

void TPKControl::ConnectChannel(int radioPort, int channel, const QByteArray& target)
{
    QMutexLocker locker(&PollLock);
    if (!LinkChannel(channel))
        return;
    TDecoder::ConnectChannel(radioPort, channel, target);
    // The base class decides whether the channel really starts connecting, so it has to run first.
    // The call sent is the one it left in RemoteCall, not the raw target.
    if (Channels[size_t(channel)].LinkState == lsConnecting)
        SendChannelCommand(radioPort, channel, "CO" + Channels[size_t(channel)].RemoteCall);
}

void TPKControl::DisconnectChannel(int radioPort, int channel)
{
    QMutexLocker locker(&PollLock);
    if (!LinkChannel(channel))
        return;
    SendChannelCommand(radioPort, channel, QByteArrayLiteral("DI"));
    // The channel stays in this state until a link message reports the end; DisconnectChannelNow
    // sets it idle without waiting for one.
    Channels[size_t(channel)].LinkState = lsDisconnecting;
}

void TPKControl::DisconnectChannelNow(int radioPort, int channel)
{
    QMutexLocker locker(&PollLock);
    if (!LinkChannel(channel))
        return;
    SendChannelCommand(radioPort, channel, QByteArrayLiteral("RC"));
    Channels[size_t(channel)].LinkState = lsIdle;
}

bool TPKControl::EnterPacketMode(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    if (Mode != dmPacket && !Initialize(dmPacket))
        return false;
    // Channel 0 is included: its call is set, but SetChannelMyCall sends no command for it. The
    // upper bound keeps the index below DecoderChannelCount. The loop also runs when packet mode
    // was already in force, and sets the channels idle then too.
    for (int channel = 0; channel <= qMin(PacketChannelCount, DecoderChannelCount - 1); ++channel) {
        const QByteArray own = GetChannelMyCall(channel);
        // This takes PollLock a second time in the same thread, so the lock has to be recursive.
        SetChannelMyCall(channel, own.isEmpty() ? call : own);
        Channels[size_t(channel)].LinkState = lsIdle;
    }
    return true;
}

void TPKControl::LeavePacketMode()
{
    if (Mode == dmPacket)
        Initialize(dmPactor1);
}

// --- The poll -------------------------------------------------------------------------------------

void TPKControl::DoPoll()
{
    TDecoder::DoPoll();
    ReadPortIntoBuffer();
    for (;;) {
        QByteArray block, discarded;
        const bool found = TakePkBlock(ReceiveBuffer, block, discarded);
        // A lone NUL between blocks is dropped without a log entry. The logging comes before the
        // break because bytes may be discarded even when no block was found.
        if (discarded.size() > 1 || (discarded.size() == 1 && discarded.at(0) != '\0'))
            WriteDebugLog(1, "Bytes discarded looking for SOH..." + discarded + "\r\n" + PkLogForm(discarded, 10));
        if (!found)
            break;
        // An SOH directly followed by an ETB gives a block of two bytes. HandleBlock reads the CTL
        // at index 1 and takes size - 3 bytes of body, so it needs at least three.
        if (block.size() >= 3)
            HandleBlock(block);
    }
    if (ReceiveBuffer.size() > ReceiveBufferLimit) {
        // What follows the last SOH may still become a block, unless it is itself past the limit.
        qsizetype last = ReceiveBuffer.lastIndexOf(PkSoh);
        // TakePkBlock leaves an unfinished block starting at index 0, so a last SOH at 0 means
        // there is no later start to keep. With 65600 bytes and the last SOH at 65000, the first
        // 65000 are dropped and 600 stay.
        if (last <= 0 || ReceiveBuffer.size() - last > ReceiveBufferLimit)
            last = ReceiveBuffer.size();
        WriteDebugLog(1, "PK-232: " + QByteArray::number(last) + " received bytes without a block end dropped");
        ReceiveBuffer.remove(0, last);
    }
    RequestStatus();
}

void TPKControl::RequestStatus()
{
    const TDateTime now = ProgramNow();
    // Nothing is asked while a command waits or is unacknowledged, so requests cannot pile up
    // behind a slow controller. The up to three queued below must all be through before the next
    // round.
    if (!CommandInFlight.isEmpty() || CommandQueue.Count() > 0 || !Initialized || Leaving ||
        now <= LastStatusRequest + OneSecond)
        return;
    if (Mode != dmPacket)
        SendCommand(QByteArrayLiteral("OP"));
    // The report concerns the controller's own buffer, so it is of use only after the last queued
    // block has been handed over.
    if ((ChangeoverPending || DisconnectPending) && OutputDataQueue.Count() == 0)
        SendCommand(QByteArrayLiteral("ZS"));
    // Direction code 1 comes from an 'S' in the "OP" answer. The "ZF" answer refreshes
    // FreeBuffers, which ProcessOutputDataQueue only counts down.
    if (DirectionCode == 1)
        SendCommand(QByteArrayLiteral("ZF"));
    LastStatusRequest = now;
}

void TPKControl::ProcessOutputDataQueue()
{
    const TDateTime now = ProgramNow();
    bool room = DataInFlight.isEmpty();
    // A block not acknowledged in time is given up, not sent again. The path is then free, and the
    // next block may go out in this same call.
    if (!room && now > DataSentTime + CommandTimeout) {
        WriteDebugLog(1, "ProcessOutputDataQueue Timeout... dumped: " + MakePrintableText(DataInFlight));
        ++TimeoutCount;
        DataInFlight.clear();
        room = true;
    } else if (room) {
        // The count covers both paths: it restarts only when neither has anything in flight.
        if (CommandInFlight.isEmpty())
            TimeoutCount = 0;
        LastActivityTime = now;
    }
    // More than half of the largest count seen must be free, and never less than 81: with a
    // maximum of 400 sending needs 201, with a maximum of 100 it needs 81.
    if (!room || OutputDataQueue.Count() == 0 || FreeBuffers <= qMax(80, MostFreeBuffers / 2))
        return;
    QByteArray block;
    if (!OutputDataQueue.TakeFirst(block))
        return;
    WriteString(block);
    DataInFlight = block;
    // Channel data blocks have nibbles 0 to 9 for channels 1 to 10. A higher nibble is not shown
    // as own text.
    const int nibble = quint8(block.at(1)) & 0x0F;
    if (nibble < 10 && block.size() > 3) {
        // Own text goes where the received text of the same link goes.
        const int channel = InPactorModes() ? PactorChannel : nibble + 1;
        // Queued blocks still carry their stuffing, unlike those from TakePkBlock, so it is
        // removed before the text is shown.
        QueueReceived(channel, PkUnstuff(block.mid(2, block.size() - 3)), rkOwnSent);
    }
    DataSentTime = now;
    // An estimate until the next "ZF" answer: one buffer for every 28 bytes begun, framing
    // included. A block of 100 bytes costs 127 / 28 = 4.
    FreeBuffers -= int((block.size() + 27) / 28);
}

// --- Received blocks ------------------------------------------------------------------------------

void TPKControl::HandleBlock(const QByteArray& block)
{
    const quint8 ctl = quint8(block.at(1));
    const QByteArray body = block.mid(2, block.size() - 3);
    // Until a mode is set, monitored traffic and echoes are dropped; received link data below is
    // passed on regardless.
    const bool modeSet = Mode != dmNone;
    if (ctl == quint8(PkMonitorCtl)) {
        if (modeSet && !body.isEmpty())
            QueueReceived(PactorChannel, body, rkMonitor);
    } else if (ctl >= 0x30 && ctl <= 0x3E) {
        // Pactor has a single link, so the nibble is ignored there. In other modes 0x32 is data of
        // channel 3.
        if (!body.isEmpty())
            QueueReceived(InPactorModes() ? PactorChannel : (ctl & 0x0F) + 1, body, rkProtocolData);
    } else if (ctl >= 0x20 && ctl <= 0x2F) {
        if (modeSet && !body.isEmpty())
            QueueReceived(PactorChannel, body, rkOwnSent);
    } else if (ctl >= 0x40 && ctl <= 0x4F) {
        HandleAcknowledgement(block, body);
    } else if (ctl == 0x5F && body.startsWith(QByteArray("XX\0", 3))) {
        // This case has to come before the range 0x50 to 0x5F, which includes 0x5F. Otherwise the
        // acknowledgement would be taken for link text and DataInFlight would stay set until its
        // time-out.
        DataInFlight.clear();
    } else if (ctl >= 0x50 && ctl <= 0x5F) {
        HandleLinkMessage(ctl, body);
    } else {
        WriteDebugLog(1, "Funny Block: " + block.left(6) + "... " + PkLogForm(block, 20));
    }
}

void TPKControl::HandleAcknowledgement(const QByteArray& block, const QByteArray& body)
{
    if (body == QByteArray("RT\0", 3)) {
        WriteDebugLog(1, QByteArrayLiteral("RarUra/ProcessPKinput: RT block dumped"));
        return;
    }
    const QByteArray mnemonic = body.left(2);
    const QByteArray answer = body.mid(2);
    // In the block in flight the mnemonic follows SOH and CTL, hence offset 2. Only these two
    // letters are compared, case included, and not the channel. On a mismatch the command stays in
    // flight.
    if (!CommandInFlight.isEmpty() && mnemonic == CommandInFlight.mid(2, 2)) {
        CommandInFlight.clear();
    } else {
        WriteDebugLog(1, "ProcessPKinput Ack fail " + block.left(6) + "<>" + PkLogForm(CommandInFlight, 20));
        WriteDebugLog(1, PkLogForm(block, 6) + " <> " + PkLogForm(CommandInFlight, 6));
    }
    // The answer is used even if it matched no command in flight. "CO" has an empty branch so that
    // it does not reach the last one and appear as a link message.
    if (mnemonic == "OP") {
        HandleOperatingStatus(answer);
    } else if (mnemonic == "CO") {
    } else if (mnemonic == "ZS") {
        if (answer.isEmpty())
            return;
        // The flag comes either as text or as a raw byte: "$01" gives '1' - '0' = 1, while a first
        // byte of 0x01 gives 1 directly.
        const int flag = answer.startsWith('$') ? (answer.size() > 2 ? answer.at(2) - '0' : 0) : quint8(answer.at(0));
        // The queue is checked again because data may have been added since the question was sent.
        // A set low bit means waiting; the pending flags stay, so RequestStatus asks again.
        if (OutputDataQueue.Count() == 0 && (flag & 1) == 0) {
            // A disconnect goes before a changeover. The changeover also needs direction code 1
            // and otherwise stays pending.
            if (DisconnectPending) {
                SendCommand(QByteArrayLiteral("RC"));
                DisconnectPending = false;
            } else if (ChangeoverPending && DirectionCode == 1) {
                SendCommand(QByteArrayLiteral("OV"));
                ChangeoverPending = false;
            }
        }
    } else if (mnemonic == "ZF") {
        int value = 0;
        if (TryStrToInt(TrimBlanks(answer), value)) {
            FreeBuffers = value;
            // The largest count ever reported serves as the full size for the half-free test in
            // ProcessOutputDataQueue.
            MostFreeBuffers = qMax(MostFreeBuffers, value);
        } else {
            // An unreadable count must not stop the data: 400 passes the free-buffer test as long
            // as MostFreeBuffers is below 800.
            FreeBuffers = 400;
        }
    } else if (ShowLinkMessages) {
        QueueReceived(PactorChannel, body + "\r\n", rkLinkMessage);
    }
}

void TPKControl::LinkEnded()
{
    // Reached from a link message or from an idle status during a disconnect. Unsent data and the
    // pending flags are cleared so that they cannot act on the next link; a data block in flight
    // is left to its acknowledgement or time-out.
    SendCommand(QByteArrayLiteral("TC"));
    OutputDataQueue.Clear();
    Outgoing = false;
    LinkState = lsIdle;
    ChangeoverPending = false;
    DisconnectPending = false;
    DisconnectRequested = false;
}

void TPKControl::HandleOperatingStatus(const QByteArray& answer)
{
    static const QByteArrayList known = {"AM", "AC", "AL", "Pt", "PG", "PN", "PA"};
    const QByteArray mnemonic = answer.left(2);
    // The answer holds two letters of mode, one status digit and one direction letter. Anything
    // shorter or unknown leaves all the codes as they were. "Pt0R" gives submode lmPactor1,
    // direction 2 and status 1.
    if (answer.size() < 4 || !known.contains(mnemonic))
        return;
    const char status = answer.at(2);
    const char direction = answer.at(3);
    const int mode = Mode;

    quint8 submode = lmNone;
    if (mnemonic == "PG" || mnemonic == "Pt")
        submode = lmPactor1;
    else if (mnemonic == "AC" && mode == dmSitor)
        submode = lmSitor;
    else if (mnemonic == "AC" && mode == dmAmtor)
        submode = lmAmtor;
    else if (mnemonic == "PA" && mode == dmPacket)
        submode = lmPacket;
    LinkSubmode = submode;

    quint8 directionCode = 0;
    if (direction == 'S')
        directionCode = 1;
    else if (direction == 'R')
        directionCode = (mnemonic == "AL" || mnemonic == "PN") ? 3 : 2;
    DirectionCode = directionCode;

    quint8 statusCode = 0;
    switch (status) {
    case '0':
        statusCode = 1;
        // Ends the link even if the controller's disconnect message never arrived.
        if (LinkState == lsDisconnecting)
            LinkEnded();
        break;
    case '1':
        statusCode = directionCode == 3 ? 1 : 2;
        break;
    case '2':
        statusCode = 7;
        break;
    case '3':
        statusCode = 4;
        break;
    case '4':
        statusCode = 3;
        break;
    case '5':
        statusCode = 6;
        break;
    case '6':
        statusCode = 5;
        break;
    default:
        break;
    }
    StatusCode = statusCode;

    // Only the step from PG back to Pt triggers this, so "PN" is queued once and not at every
    // report. It relies on PreviousModeMnemonic being updated last.
    if (ListenMode && PreviousModeMnemonic == "PG" && mnemonic == "Pt")
        SendCommand(QByteArrayLiteral("PN"));
    if (ListenMode && PreviousModeMnemonic == "AC" && mnemonic == "AM")
        SendCommand(QByteArrayLiteral("AL"));
    PreviousModeMnemonic = mnemonic;
}

void TPKControl::HandleLinkMessage(quint8 ctl, const QByteArray& body)
{
    const int nibble = ctl & 0x0F;
    // CTL 0x52 is channel 3. 0x5F gives 16, which LinkChannel refuses, so such a message changes
    // no packet channel.
    const int channel = nibble + 1;
    const QByteArray text = TrimBlanks(body) + "\r\n";
    const bool packet = Mode == dmPacket;
    auto has = [&text](const char* word) { return PosNoCase(QByteArray(word), text) > 0; };

    // "DISCONNECTED" holds "CONNECTED": the end of a link is looked for first.
    if (has("DISCONNECT") || has("Timeout")) {
        if (InPactorModes()) {
            LinkEnded();
        } else if (packet && LinkChannel(channel)) {
            Channels[size_t(channel)].Outgoing = false;
            Channels[size_t(channel)].LinkState = lsIdle;
        }
    } else if (has("CONNECTED") || has("LINKED")) {
        // The text may name no station; the call is then empty and the RemoteCall already stored
        // is kept.
        const QByteArray call = ConnectedCallOfText(text);
        if (InPactorModes()) {
            LinkState = lsConnected;
            if (!call.isEmpty())
                RemoteCall = call;
        } else if (packet && LinkChannel(channel)) {
            Channels[size_t(channel)].LinkState = lsConnected;
            if (!call.isEmpty())
                Channels[size_t(channel)].RemoteCall = call;
        }
    }
    if (has("CALLING") && InPactorModes())
        LinkState = lsConnecting;

    if (ShowLinkMessages) {
        // These two nibbles are shown without a channel number, which includes packet channel 1. A
        // message with CTL 0x52 is queued for channel 3 and starts with "[3] ".
        if (nibble == 0 || nibble == 15)
            QueueReceived(PactorChannel, text, rkLinkMessage);
        else
            QueueReceived(channel, "[" + QByteArray::number(channel) + "] " + text, rkLinkMessage);
    }
}

void InstallPK232DriverCreator()
{
    // The creator captures nothing, so it can be called long after this function has returned;
    // each call hands a new driver to the caller.
    InstallDriverCreator(TDriverFamily::PK232, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<TPKControl>(modemType);
    });
}
