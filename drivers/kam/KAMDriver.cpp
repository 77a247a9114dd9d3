#include "KAMDriver.h"

#include "DecoderList.h"
#include "ModemRoutines.h"
#include "ModeNames.h"

#include "DebugLog.h"
#include "TextUtils.h"

namespace {

constexpr TDateTime Seconds(double seconds)
{
    return seconds / 86400.0;
}

// A receive buffer that grows past this without giving a frame holds no host-mode traffic.
constexpr int ReceiveBufferLimit = 65536;

// The command text of a command frame (between the four header bytes and the closing FEND).
QByteArray CommandText(const QByteArray& frame)
{
    return frame.size() >= 5 ? frame.mid(4, frame.size() - 5) : QByteArray();
}

bool ValidChannel(int channel)
{
    return channel >= 0 && channel < DecoderChannelCount;
}

// Marks a poll in progress for its scope (restored on every exit).
class TPollScope
{
public:
    explicit TPollScope(bool& flag) : flag_(flag), outer_(!flag) { flag_ = true; }
    ~TPollScope()
    {
        if (outer_)
            flag_ = false;
    }

private:
    bool& flag_;
    bool outer_;
};

}  // namespace

TKAMControl::TKAMControl(const QByteArray& modemType)
    : TDecoder(modemType),
      ModelKam98(modemType == "KAM-98"),
      ModelKpc3(modemType == "KPC-3"),
      ModelKamXL(modemType == "KAM-XL"),
      Model(KamModelOf(modemType)),
      CommandPort(Model.CommandPort)
{
}

bool TKAMControl::InPactorMode() const
{
    const int mode = Mode;
    return mode == dmPactor || mode == dmPactor1;
}

bool TKAMControl::InSitorOrAmtor() const
{
    const int mode = Mode;
    return mode == dmAmtor || mode == dmSitor;
}

TDecoderModes TKAMControl::GetSupportedModes()
{
    return DecoderModeBit(dmPactor1) | DecoderModeBit(dmGTor) | DecoderModeBit(dmAmtor) | DecoderModeBit(dmSitor) |
           DecoderModeBit(dmPacket) | DecoderModeBit(dmLongpath);
}

void TKAMControl::SetCompression(bool on)
{
    QMutexLocker locker(&PollLock);
    if (on == Compression)
        return;
    Compression = on;
    SendCommand(on ? QByteArrayLiteral("PTHUFF OFF") : QByteArrayLiteral("PTHUFF ON"));
}

QByteArray TKAMControl::MonitorCommand() const
{
    if (Model.SingleMonitor)
        return ListenMode ? QByteArrayLiteral("MON ON") : QByteArrayLiteral("MON OFF");
    return ListenMode ? QByteArrayLiteral("MON ON/OFF") : QByteArrayLiteral("MON OFF/OFF");
}

void TKAMControl::SetListenMode(bool on)
{
    QMutexLocker locker(&PollLock);
    ListenMode = on;
    SendCommand(MonitorCommand());
}

void TKAMControl::SetMyCall(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    MyCall = call;
    if (LinkState != lsIdle)
        return;
    if (InPactorMode() || Mode == dmGTor)
        SendCommand("MYPT " + call);
    if (Mode == dmGTor)
        SendCommand("MYGT " + call);
}

void TKAMControl::SetSelcal(const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    Selcal = text;
    if (InSitorOrAmtor() && LinkState == lsIdle)
        SendCommand("MYS " + MakeSelcal(Selcal));
}

void TKAMControl::SetAnswerback(const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    Answerback = text;
    if (InSitorOrAmtor() && LinkState == lsIdle)
        SendCommand("WT " + Answerback);
}

quint8 TKAMControl::GetStatusClass()
{
    if (Mode != dmSitor)
        return 0;
    return FreesigSeen ? 3 : 2;
}

void TKAMControl::QueueChannelCommand(int channel, const QByteArray& text)
{
    OutputDataQueue.Add(KamCommandFrame(PacketPort, KamStreamLetter(channel), text));
}

void TKAMControl::SetChannelMyCall(int channel, const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    TDecoder::SetChannelMyCall(channel, call);
    if (Mode == dmPacket && Initialized && channel >= 1 && channel <= 10)
        QueueChannelCommand(channel, "MY " + call);
}

// --- Commands and data ----------------------------------------------------------------------------

void TKAMControl::SendCommand(const QByteArray& text)
{
    if (!text.isEmpty())
        CommandQueue.Add(KamCommandFrame(CommandPort, '0', text));
}

void TKAMControl::SendData(const QByteArray& data)
{
    QMutexLocker locker(&PollLock);
    for (qsizetype at = 0; at < data.size(); at += KamDataPartLength) {
        const QByteArray frame = KamDataFrame(CommandPort, '0', data.mid(at, KamDataPartLength));
        OutputDataQueue.Add(frame);
        FreeBytes -= int(frame.size());  // the escaped part and five frame bytes
    }
}

void TKAMControl::SendChannelCommand(int radioPort, int channel, const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    if (channel < 1 || channel > qMin(PacketChannelCount, 191) || text.isEmpty())
        return;
    if (radioPort >= 1 && radioPort <= 9)
        PacketPort = char('0' + radioPort);
    QueueChannelCommand(channel, text);
}

void TKAMControl::SendChannelData(int /*radioPort*/, int channel, const QByteArray& data)
{
    QMutexLocker locker(&PollLock);
    if (channel < 1 || channel > qMin(PacketChannelCount, 191) || data.isEmpty())
        return;
    int partLength = PacketParams1.PacketLength;
    if (partLength <= 0)
        partLength = 120;
    partLength = qMin(partLength, 255);
    for (qsizetype at = 0; at < data.size(); at += partLength) {
        const QByteArray frame = KamDataFrame(PacketPort, KamStreamLetter(channel), data.mid(at, partLength));
        OutputDataQueue.Add(frame);
        FreeBytes -= int(frame.size());
    }
}

void TKAMControl::WriteImmediate(char code)
{
    if (inPoll_ || WaitForCommands(CommandTimeout))
        WriteString(KamImmediateFrame(code));
}

void TKAMControl::Connect(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    WriteImmediate(KamAbort);
    if (InPactorMode())
        SendCommand("PACTOR " + call);
    else if (Mode == dmGTor)
        SendCommand("GTOR " + call);
    else if (InSitorOrAmtor())
        SendCommand("AM " + call);
    TDecoder::Connect(call);
}

bool TKAMControl::AllDataTransmitted()
{
    return OutputDataQueue.Count() == 0 && FreeBytes >= MostFreeBytes;
}

void TKAMControl::Disconnect()
{
    QMutexLocker locker(&PollLock);
    if (Mode == dmPacket) {
        DisconnectChannel(0, 1);
        return;
    }
    if (DisconnectPending) {
        WriteImmediate(KamOrderlyDisconnect);
        DisconnectPending = false;
    } else if (DisconnectRequested) {
        FlushTransmit();
        WriteImmediate(KamHardDisconnect);
        DisconnectPending = false;
    } else if (AllDataTransmitted()) {
        WriteImmediate(LinkState == lsConnected ? KamOrderlyDisconnect : KamHardDisconnect);
        DisconnectRequested = true;
    } else {
        DisconnectPending = true;
        DisconnectPendingSince = ProgramNow();
    }
    TDecoder::Disconnect();
}

void TKAMControl::FlushTransmit()
{
    QMutexLocker locker(&PollLock);
    WriteImmediate(KamFlush);
    OutputDataQueue.Clear();
}

void TKAMControl::StartUnproto()
{
    QMutexLocker locker(&PollLock);
    WriteImmediate(KamBreakIn);
    TDecoder::StartUnproto();
}

void TKAMControl::BreakIn()
{
    QMutexLocker locker(&PollLock);
    WriteImmediate(KamBreakIn);
}

void TKAMControl::Changeover()
{
    OutputDataQueue.Add(KamImmediateFrame(KamChangeover));
}

void TKAMControl::ConnectChannel(int radioPort, int channel, const QByteArray& target)
{
    QMutexLocker locker(&PollLock);
    TDecoder::ConnectChannel(radioPort, channel, target);
    if (ValidChannel(channel) && Channels[size_t(channel)].LinkState == lsConnecting)
        SendChannelCommand(radioPort, channel, "C " + Channels[size_t(channel)].RemoteCall);
}

void TKAMControl::DisconnectChannel(int radioPort, int channel)
{
    QMutexLocker locker(&PollLock);
    SendChannelCommand(radioPort, channel, QByteArrayLiteral("D"));
    TDecoder::Disconnect();
    DisconnectRequested = true;
    DisconnectPending = false;
}

void TKAMControl::DisconnectChannelNow(int radioPort, int channel)
{
    QMutexLocker locker(&PollLock);
    SendChannelCommand(radioPort, channel, QByteArrayLiteral("D"));
    SendChannelCommand(radioPort, channel, QByteArrayLiteral("D"));
    TDecoder::Disconnect();
    if (ValidChannel(channel))
        Channels[size_t(channel)].LinkState = lsIdle;
    DisconnectRequested = false;
    DisconnectPending = false;
}

bool TKAMControl::EnterPacketMode(const QByteArray& /*call*/)
{
    if (Mode == dmPacket)
        return true;
    return Initialize(dmPacket);
}

void TKAMControl::PollPacketStatus()
{
    QMutexLocker locker(&PollLock);
    now_ = ProgramNow();
    if (Initialized) {
        if (now_ > NextStatusRequest && (OutputDataQueue.Count() > 0 || FreeBytes < MostFreeBytes)) {
            SendCommand(QByteArrayLiteral("S"));
            NextStatusRequest = now_ + Seconds(2);
            StatusRequestOutstanding = true;
        }
        if (DisconnectPending && (AllDataTransmitted() || now_ > DisconnectPendingSince + 30 * PollInterval))
            Disconnect();
    }
    if (FreesigSeen && now_ > FreesigTime + 5 * PollInterval)
        FreesigSeen = false;
}

// --- The poll -------------------------------------------------------------------------------------

void TKAMControl::DoPoll()
{
    TPollScope scope(inPoll_);
    now_ = ProgramNow();
    ProcessCommandQueue();
    ProcessOutputDataQueue();
    ReadPortIntoBuffer();
    // Every whole frame is taken: frames coming faster than the polls would pile up.
    TKamFrame frame;
    while (TakeKamFrame(ReceiveBuffer, frame)) {
        WriteTrace(MakePrintableText(frame.Raw));
        HandleFrame(frame);
    }
    if (ReceiveBuffer.size() > ReceiveBufferLimit) {
        // What follows the last FEND may still become a frame, unless it is itself past the limit.
        qsizetype last = ReceiveBuffer.lastIndexOf(KamFend);
        if (last >= 0 && ReceiveBuffer.size() - last > ReceiveBufferLimit)
            last = -1;
        WriteDebugLog(1, "KAM: " + QByteArray::number(last < 0 ? ReceiveBuffer.size() : last) +
                             " received bytes without a frame dropped");
        ReceiveBuffer = last < 0 ? QByteArray() : ReceiveBuffer.mid(last);
    }
}

void TKAMControl::ProcessCommandQueue()
{
    const TDateTime now = ProgramNow();
    if (!CommandInFlight.isEmpty()) {
        if (now > CommandSentTime + CommandTimeout) {
            WriteDebugLog(1, "Timeout in ProcessCommandQueue... resend " + MakePrintableText(CommandInFlight, 20, true));
            WriteString(CommandInFlight);
            WriteTrace(MakePrintableText(CommandInFlight));
            CommandSentTime = now;
            ++TimeoutCount;
        }
        return;
    }
    TimeoutCount = 0;
    LastActivityTime = now;
    QByteArray frame;
    if (CommandQueue.TakeFirst(frame)) {
        frame.replace('\n', QByteArray());
        CommandInFlight = frame;
        WriteString(frame);
        WriteTrace(MakePrintableText(frame));
        const QByteArray text = CommandText(frame);
        if (ShowLinkMessages && text != "S")
            QueueReceived(PactorChannel, "cmd=  " + text + "\r\n", rkLinkMessage);
        CommandSentTime = now;
        return;
    }
    // A link poll whose answer got lost is given up after the command time-out.
    if (LinkPollOutstanding && now > LinkPollSentTime + CommandTimeout)
        LinkPollOutstanding = false;
    if (!LinkPollOutstanding && (OutputDataQueue.Count() == 0 || now > NextLinkPoll)) {
        WriteString(KamImmediateFrame(KamLinkPoll));
        LinkPollOutstanding = true;
        LinkPollSentTime = now;
        NextLinkPoll = now + Seconds(0.5);
    }
}

void TKAMControl::ProcessOutputDataQueue()
{
    DataInFlight.clear();
    const TDateTime now = ProgramNow();
    const int threshold = qMax(MostFreeBytes - 3000, 500);
    const int mode = Mode;
    const quint8 state = LinkState;
    if (CommandQueue.Count() == 0 && (mode == dmPacket || state == lsConnected || state == lsUnproto)) {
        bool sent = false;
        QByteArray frame;
        while (!sent && FreeBytes > threshold && !StatusRequestOutstanding && OutputDataQueue.TakeFirst(frame)) {
            const int channel = (frame.size() < 4 || frame.at(3) == '0') ? 0 : quint8(frame.at(3)) - 0x40;
            bool allowed = false;
            if (channel == 0)
                allowed = state == lsConnected || state == lsUnproto;
            else if (frame.at(1) == 'C')
                allowed = ValidChannel(channel);  // channel commands (MY, C, D) go whatever the channel's state
            else if (ValidChannel(channel))
                allowed = Channels[size_t(channel)].LinkState == lsConnecting ||
                          Channels[size_t(channel)].LinkState == lsConnected;
            if (!allowed)
                continue;
            WriteString(frame);
            WriteTrace(MakePrintableText(frame));
            DataSentTime = now;
            FreeBytes -= int(frame.size());
            if (mode == dmPacket && frame.at(1) == 'D' && frame.size() > 5)
                QueueReceived(channel, KamUnescape(frame.mid(4, frame.size() - 5)), rkOwnSent);
            sent = true;
        }
    }
    if ((mode == dmPactor || mode == dmPactor1) && LinkState == lsIdle && OutputDataQueue.Count() > 0)
        OutputDataQueue.Clear();
}

// --- Received frames ------------------------------------------------------------------------------

void TKAMControl::HandleFrame(const TKamFrame& frame)
{
    const bool packet = Mode == dmPacket;
    const int target = packet ? frame.Channel : PactorChannel;
    const QByteArray pending = CommandText(CommandInFlight);
    if ((frame.Type == 'C' && frame.Raw != CommandInFlight) || (frame.Type == 'S' && pending == "S")) {
        const bool hadPending = !CommandInFlight.isEmpty();
        CommandInFlight.clear();
        if (ShowLinkMessages && hadPending && pending != "S") {
            const QByteArray reply = TrimBlanks(frame.Payload);
            QueueReceived(PactorChannel, "reply=" + (reply.isEmpty() ? QByteArrayLiteral("ok") : reply) + "\r\n",
                          rkLinkMessage);
        }
    }
    if (frame.Type == 'C' || frame.Type == 'S') {
        int freeBytes = 0;
        if (ParseKamFreeBytes(frame.Payload, packet, freeBytes)) {
            FreeBytes = freeBytes;
            MostFreeBytes = qMax(MostFreeBytes, freeBytes);
            StatusRequestOutstanding = false;
        }
    }
    switch (frame.Type) {
    case '?':
        HandleLinkStatus(frame.Raw.size() > 4 ? KamUnescape(frame.Raw.mid(3, frame.Raw.size() - 4)) : QByteArray());
        break;
    case 'D':
    case 'M':
        if (!frame.Payload.isEmpty())
            QueueReceived(target, frame.Payload, rkProtocolData);
        break;
    case 'E':
        if (!frame.Payload.isEmpty())
            QueueReceived(target, frame.Payload, rkOwnSent);
        break;
    case 'S':
        HandleStatusText(frame.Channel, frame.Payload);
        break;
    default:
        break;
    }
}

void TKAMControl::HandleLinkStatus(const QByteArray& bytes)
{
    NextLinkPoll = now_ + Seconds(0.5);
    LinkPollOutstanding = false;
    if (Mode == dmPacket || bytes.size() < 4)
        return;
    const TKamLinkStatus status = DecodeKamLinkStatus(bytes, Mode, LinkState, FreesigSeen);
    LinkSubmode = status.Submode;
    StatusCode = status.StatusCode;
    LinkState = status.LinkState;
    DirectionCode = status.Direction;
}

void TKAMControl::HandleStatusText(int channel, const QByteArray& payload)
{
    const QByteArray text = TrimBlanks(payload);
    const bool packet = Mode == dmPacket;
    TDecoderChannel* entry = ValidChannel(channel) ? &Channels[size_t(channel)] : nullptr;
    auto has = [&text](const char* word) { return PosNoCase(QByteArray(word), text) > 0; };

    // "DISCONNECTED" holds "CONNECTED": the end of a link is looked for first.
    if (has("DISCONNECTED") || has("STANDBY")) {
        if (packet) {
            if (entry) {
                entry->Outgoing = false;
                entry->LinkState = lsIdle;
            }
        } else {
            LinkState = lsIdle;
            Outgoing = false;
            LinkSubmode = lmNone;
            DisconnectRequested = false;
            DisconnectPending = false;
            OutputDataQueue.Clear();
            WriteImmediate(KamFlush);
        }
    } else if (has("CONNECTED") || has("LINKED")) {
        const QByteArray call = ConnectedCallOfText(text);
        if (packet) {
            if (entry) {
                entry->LinkState = lsConnected;
                if (!call.isEmpty())
                    entry->RemoteCall = call;
            }
        } else {
            LinkState = lsConnected;
            if (!call.isEmpty())
                RemoteCall = call;
        }
    }
    if (has("CALLING")) {
        if (packet) {
            if (entry) {
                entry->LinkState = lsConnecting;
                entry->Outgoing = true;
            }
        } else {
            LinkState = lsConnecting;
        }
    }
    if (has("FREESIG")) {
        FreesigSeen = true;
        FreesigTime = now_;
        StatusCode = 9;
    }
    if (ShowLinkMessages && !text.isEmpty())
        QueueReceived(packet ? channel : PactorChannel, text + "\r\n", rkLinkMessage);
}

void InstallKAMDriverCreator()
{
    InstallDriverCreator(TDriverFamily::KAM, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<TKAMControl>(modemType);
    });
}
