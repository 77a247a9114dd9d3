/*
 * Common base of the modem drivers: it moves commands and data blocks from queues to the port,
 * keeps the link state and holds received text per channel until a reader takes it. Poll, under
 * PollLock, sends at most one new command and one new data block; each then stays in flight until
 * it is cleared or its time-out passes. Calls such as Connect and Disconnect only record the
 * wanted state here and write nothing to the port. Receive and send queues come into being on
 * first use, so readers must expect a channel without one.
 */
#include "Decoder.h"

#include "ModeNames.h"
#include "ModemRoutines.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QThread>

namespace {

bool ValidChannel(int channel)
{
    return channel >= 0 && channel < DecoderChannelCount;
}

// Double-checked creation: the first load avoids the lock once the queue exists, and the second,
// under the lock, keeps two threads from both creating one. The release store pairs with the
// acquire load, so a thread that sees the pointer also sees a fully built queue. A queue is not
// replaced before the destructor, so the reference stays valid as long as the decoder.
TThreadStringList& EnsureQueue(std::atomic<TThreadStringList*>& slot, QMutex& lock)
{
    TThreadStringList* queue = slot.load(std::memory_order_acquire);
    if (queue)
        return *queue;
    QMutexLocker locker(&lock);
    queue = slot.load(std::memory_order_acquire);
    if (!queue) {
        queue = new TThreadStringList;
        slot.store(queue, std::memory_order_release);
    }
    return *queue;
}

}  // namespace

TDecoder::TDecoder(const QByteArray& modemType) : ModemType(modemType)
{
}

// Deletes the queues without taking a lock, so no other thread may still use the decoder or a
// reference to one of its queues. Slots that were never used hold null, which delete accepts.
TDecoder::~TDecoder()
{
    delete modemLogLines_.load();
    for (auto& slot : sendQueues_)
        delete slot.load();
    for (auto& slot : receiveQueues_)
        delete slot.load();
}

// --- Queues created on first use ------------------------------------------------------------------

TThreadStringList& TDecoder::EnsureModemLogLines()
{
    return EnsureQueue(modemLogLines_, queuesLock_);
}

// Returns null for a channel out of range as well as for one whose queue was never needed; it does
// not create the queue.
TThreadStringList* TDecoder::ChannelSendQueue(int channel) const
{
    return ValidChannel(channel) ? sendQueues_[channel].load(std::memory_order_acquire) : nullptr;
}

TThreadStringList* TDecoder::ChannelReceiveQueue(int channel) const
{
    return ValidChannel(channel) ? receiveQueues_[channel].load(std::memory_order_acquire) : nullptr;
}

// Unlike ChannelSendQueue this creates the queue, and the range is checked only by an assertion,
// so callers must pass a valid channel.
TThreadStringList& TDecoder::EnsureChannelSendQueue(int channel)
{
    Q_ASSERT(ValidChannel(channel));
    return EnsureQueue(sendQueues_[channel], queuesLock_);
}

TThreadStringList& TDecoder::EnsureChannelReceiveQueue(int channel)
{
    Q_ASSERT(ValidChannel(channel));
    return EnsureQueue(receiveQueues_[channel], queuesLock_);
}

// --- Non-virtual operations -----------------------------------------------------------------------

void TDecoder::Poll()
{
    QMutexLocker locker(&PollLock);
    // A standard exception from a driver's poll ends this round only: it is logged, the lock is
    // released and the next Poll tries again.
    try {
        DoPoll();
    } catch (const std::exception& e) {
        WriteDebugLog(1, "Decoder Poll exception: " + QByteArray(e.what()));
    }
}

void TDecoder::DoPoll()
{
    ProcessCommandQueue();
    ProcessOutputDataQueue();
}

bool TDecoder::PollAndCheckPending()
{
    // Poll has released PollLock by the time HasPendingCommands takes it. The answer therefore
    // describes the state just after the poll.
    Poll();
    return HasPendingCommands();
}

bool TDecoder::IsConnected() const
{
    // A link being ended still counts as connected, so Disconnect on a live link does not make
    // this false; that takes a further change of state. The state is loaded once so both
    // comparisons see the same value.
    const quint8 state = LinkState.load();
    return state == lsConnected || state == lsDisconnecting;
}

bool TDecoder::IsConnecting() const
{
    return LinkState.load() == lsConnecting;
}

bool TDecoder::FirmwareAtLeast(const QByteArray& version) const
{
    return VersionTextToNumber(FirmwareVersion) >= VersionTextToNumber(version);
}

bool TDecoder::HasTrxReplies()
{
    PollAndCheckPending();
    return TrxReplyQueue.Count() > 0;
}

int TDecoder::RawDataCount()
{
    PollAndCheckPending();
    // Adds up bytes, not items, while the locker keeps other threads from changing the queue.
    TThreadStringListLocker locker(RawDataQueue);
    qsizetype total = 0;
    for (const QByteArray& item : locker.List().Strings())
        total += item.size();
    return int(total);
}

bool TDecoder::HasNMEAInput()
{
    PollAndCheckPending();
    TThreadStringListLocker locker(NMEAQueue);
    TStringList& list = locker.List();
    if (list.IsEmpty())
        return false;
    // Keeps the newest 20 sentences: with 25 waiting, the 5 oldest are deleted. This bounds the
    // queue when nobody reads it for a while.
    while (list.Count() > 20)
        list.Delete(0);
    return true;
}

void TDecoder::ReadPortIntoBuffer()
{
    ReceiveBuffer += ReadString(0);
}

// Maps channel 0 to the default receive channel and gives -1 for a number out of range, including
// a default that is itself out of range. Callers drop the text on -1.
int TDecoder::ReceiveChannel(int channel) const
{
    if (channel == 0)
        channel = DefaultReceiveChannel;
    return ValidChannel(channel) ? channel : -1;
}

void TDecoder::QueueReceived(int channel, const QByteArray& text, int kind)
{
    const int target = ReceiveChannel(channel);
    if (target < 0)
        return;
    EnsureChannelReceiveQueue(target).AddObject(text, ReceiveKindObject(kind));
}

void TDecoder::QueueReceivedChar(int channel, char character, int kind)
{
    const int target = ReceiveChannel(channel);
    if (target < 0)
        return;
    TThreadStringList& queue = EnsureChannelReceiveQueue(target);
    // The lock must span both Put calls below: between them the item is empty, and a reader would
    // take it for a marker.
    TThreadStringListLocker locker(queue);
    TStringList& list = locker.List();
    // The newest item grows, so received text keeps its order behind items of other kinds. An empty
    // item is a marker (a disconnect) and never grows.
    const int last = list.Count() - 1;
    if (last >= 0 && ReceiveKindOfObject(list.GetObject(last)) == kind && !list.Get(last).isEmpty()) {
        // Taken out while it grows, so the append does not copy the whole item each time.
        QByteArray item = list.Get(last);
        list.Put(last, QByteArray());
        item += character;
        list.Put(last, item);
    } else
        list.AddObject(QByteArray(1, character), ReceiveKindObject(kind));
    // The list was edited directly through the locker, so the flag is set by hand.
    queue.Modified = true;
}

// Gives a pair of calls its channel: the one that already holds the key, otherwise the first free
// one, otherwise -1. The search goes on past a free channel: with 1 taken, 2 free and 3 holding
// the key it returns 3, so a pair is not booked twice. Channel 0 is never booked.
int TDecoder::BookChannel(const QByteArray& remoteCall, const QByteArray& ownCall)
{
    const QByteArray key = remoteCall + ';' + ownCall;
    int freeChannel = -1;
    for (int channel = 1; channel < DecoderChannelCount; ++channel) {
        const QByteArray& held = Channels[channel].Key;
        if (held == key)
            return channel;
        if (held.isEmpty() && freeChannel < 0)
            freeChannel = channel;
    }
    if (freeChannel > 0)
        Channels[freeChannel].Key = key;
    return freeChannel;
}

int TDecoder::FindChannel(const QByteArray& remoteCall, const QByteArray& ownCall) const
{
    const QByteArray key = remoteCall + ';' + ownCall;
    for (int channel = 1; channel < DecoderChannelCount; ++channel) {
        if (Channels[channel].Key == key)
            return channel;
    }
    return -1;
}

void TDecoder::ReleaseChannel(int channel)
{
    QMutexLocker locker(&PollLock);
    if (channel < 1 || channel >= DecoderChannelCount)
        return;
    // The booking is given up only once the link is idle or was never made; during a connection
    // the key stays, so BookChannel cannot hand the channel to another pair.
    TDecoderChannel& entry = Channels[size_t(channel)];
    if (entry.LinkState == lsIdle || entry.LinkState == lsNone)
        entry.Key.clear();
}

QByteArray TDecoder::GetChannelMyCall(int channel) const
{
    return ValidChannel(channel) ? Channels[channel].MyCall : QByteArray();
}

void TDecoder::PostTransientMessage(const QByteArray& text)
{
    QMutexLocker locker(&transientLock_);
    transientText_ = text;
    transientTime_ = ProgramNow();
}

// Text and time are copied under one lock, so they belong to the same message. A time of 0 means
// that there is none to show.
bool TDecoder::TransientMessage(QByteArray& text, TDateTime& postedAt) const
{
    QMutexLocker locker(&transientLock_);
    text = transientText_;
    postedAt = transientTime_;
    return transientTime_ > 0;
}

void TDecoder::SetCommandTimeout(int seconds)
{
    // Times are counted in days, so seconds are divided by 86,400: 30 seconds become about
    // 0.000347.
    CommandTimeout = seconds / 86400.0;
}

void TDecoder::WriteTrace(const QByteArray& text)
{
    if (DebugLevel.load() <= 2 || text.isEmpty())
        return;
    QByteArray line = text;
    // Cuts line ends, blanks and other control characters from the end. The cast to quint8 keeps
    // bytes above 0x7F from comparing as negative and being cut too.
    while (!line.isEmpty() && quint8(line.back()) <= 0x20)
        line.chop(1);
    TraceLines.Add(LogTimeStamp(false, true) + line);
}

QByteArray TDecoder::MakeRadioRequestLine(const QByteArray& commandBytes, const QByteArray& vfo, double rxKHz,
                                          double txKHz, const QByteArray& icomAddress, const QByteArray& radioType,
                                          const QByteArray& baudText, bool rs232Mode)
{
    // ParseRadioRequestLine reads these eight fields by position, so both must change together.
    // The command bytes go as hex, so a comma among them (0x2C) cannot split the line; the other
    // text fields must not contain one.
    const QByteArrayList fields = {StringToHex(commandBytes),
                                   TrimBlanks(FloatToTextDecimals(3, rxKHz)),
                                   TrimBlanks(FloatToTextDecimals(3, txKHz)),
                                   vfo,
                                   icomAddress,
                                   radioType,
                                   baudText,
                                   rs232Mode ? QByteArrayLiteral("1") : QByteArrayLiteral("0")};
    return fields.join(',');
}

TRadioOutputParams TDecoder::ParseRadioRequestLine(const QByteArray& line)
{
    const QByteArrayList fields = line.split(',');
    // A short line is accepted: absent fields read as empty, which gives 0 for the frequencies and
    // false for RS232Mode.
    auto field = [&fields](int index) { return index < fields.size() ? fields.at(index) : QByteArray(); };
    TRadioOutputParams params;
    const QByteArray hex = field(0);
    // Takes two digits per byte. A pair that is not hex is skipped, and a single digit left at the
    // end is ignored.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        int value = 0;
        if (TryHexToInt(hex.mid(i, 2), value))
            params.CommandBytes.append(char(value));
    }
    params.RxKHz = StrToFloatDefault(TrimBlanks(field(1)), false, 0);
    params.TxKHz = StrToFloatDefault(TrimBlanks(field(2)), false, 0);
    params.Vfo = field(3);
    params.IcomAddress = field(4);
    params.RadioType = field(5);
    params.BaudText = field(6);
    params.RS232Mode = field(7) == "1";
    return params;
}

void TDecoder::RequirePortOpen(const QByteArray& operation)
{
    if (!IsPortOpen())
        throw EPortError(operation + " called with port not open");
}

// --- Virtual operations ---------------------------------------------------------------------------

bool TDecoder::IsConnectedOutgoing()
{
    return IsConnected() && Outgoing.load();
}

bool TDecoder::IsConnectedIncoming()
{
    return IsConnected() && !Outgoing.load();
}

int TDecoder::FSKAmplitudeForFrequency(double kHz)
{
    return AmplitudeFromTable(FSKAmplitudeTable, kHz);
}

int TDecoder::PSKAmplitudeForFrequency(double kHz)
{
    return AmplitudeFromTable(PSKAmplitudeTable, kHz);
}

void TDecoder::SetFSKAmplitude(int level)
{
    // Replaces the whole table with this one number as text, so levels set per frequency are lost.
    FSKAmplitudeTable = QByteArray::number(level);
}

void TDecoder::SetPSKAmplitude(int level)
{
    PSKAmplitudeTable = QByteArray::number(level);
}

// One command is in flight at a time, and the next leaves the queue only after CommandInFlight has
// been cleared. An unanswered command is sent again after each time-out, with no limit here;
// TimeoutCount tells how often. WriteString drops text while the port is closed, but the command
// stays in flight and so is retried later.
void TDecoder::ProcessCommandQueue()
{
    const TDateTime now = ProgramNow();
    if (!CommandInFlight.isEmpty()) {
        if (now > CommandSentTime + CommandTimeout) {
            WriteDebugLog(2, "Timeout in ProcessCommandQueue... resend " + CommandInFlight);
            ++TimeoutCount;
            WriteString(CommandInFlight);
            CommandSentTime = now;
        }
        return;
    }
    // The count covers both paths: it restarts only when neither has anything in flight.
    if (DataInFlight.isEmpty())
        TimeoutCount = 0;
    LastActivityTime = now;
    QByteArray command;
    if (CommandQueue.TakeFirst(command)) {
        command.replace('\n', QByteArray());
        CommandInFlight = command;
        WriteString(command);
        CommandSentTime = now;
    }
}

// Data differs from commands in that an unanswered block is not sent again. After the time-out the
// next queued block takes its place; if none waits, the old one stays in DataInFlight, which also
// keeps TimeoutCount from being reset.
void TDecoder::ProcessOutputDataQueue()
{
    const TDateTime now = ProgramNow();
    if (!DataInFlight.isEmpty()) {
        if (now <= DataSentTime + CommandTimeout)
            return;
        // The block is given up once: logged and counted once, however long it stays unanswered.
        if (!dataGivenUp_) {
            WriteDebugLog(1, "ProcessOutputDataQueue Timeout... dumped: " + DataInFlight);
            ++TimeoutCount;
            dataGivenUp_ = true;
        }
    } else {
        if (CommandInFlight.isEmpty())
            TimeoutCount = 0;
        LastActivityTime = now;
    }
    QByteArray block;
    if (OutputDataQueue.TakeFirst(block)) {
        DataInFlight = block;
        dataGivenUp_ = false;
        WriteString(block);
        DataSentTime = now;
    }
}

void TDecoder::ChangeBusy(bool up)
{
    if (up) {
        ++BusyCount;
        return;
    }
    // The count never drops below 0, even when two threads lower it at once: a failed exchange
    // reloads count, and the loop checks it again before the next try.
    int count = BusyCount.load();
    while (count > 0 && !BusyCount.compare_exchange_weak(count, count - 1)) {
    }
}

void TDecoder::SetChannelMyCall(int channel, const QByteArray& call)
{
    if (ValidChannel(channel))
        Channels[channel].MyCall = call;
}

bool TDecoder::HasPendingCommands()
{
    QMutexLocker locker(&PollLock);
    return !CommandInFlight.isEmpty() || CommandQueue.Count() > 0;
}

// Polls about every 10 ms until nothing is pending or the time, given in days, is up. The result
// is judged by the clock alone: true means the deadline had not passed on return.
bool TDecoder::WaitForCommands(TDateTime timeout)
{
    const TDateTime deadline = ProgramNow() + timeout;
    ChangeBusy(true);
    while (ProgramNow() < deadline && HasPendingCommands()) {
        QThread::msleep(10);
        Poll();
    }
    ChangeBusy(false);
    return ProgramNow() < deadline;
}

bool TDecoder::OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize)
{
    // The stored description is the completed one, so a text that leaves settings to the defaults
    // counts as different and closes an open port first. With an identical text the port stays
    // open.
    if (Port.IsOpen() && description != PortDescription)
        Port.SetActive(false);
    QByteArray completed = description;
    FillPortSettingsDefaults(completed, QByteArrayLiteral("COM1:57600,N,8,1"));
    Port.SetPortName(PortNameFromSpec(completed));
    Port.Settings = PortSettingsFromSpec(completed);
    Port.InBufferSize = inBufferSize > 0 ? inBufferSize : DecoderPortBufferSize;
    Port.OutBufferSize = outBufferSize > 0 ? outBufferSize : DecoderPortBufferSize;
    // Only the two lowest bits are kept: 7 becomes 3 and 4 becomes 0.
    Port.FlowOptions = quint8(flowOptions & 3);
    if (!Port.IsOpen())
        Port.SetActive(true);
    PortDescription = completed;
    const bool open = Port.IsOpen();
    // PortErrorText is written only on failure, so judge success by the returned value.
    if (!open)
        PortErrorText = Port.ErrorText();
    return open;
}

void TDecoder::ClosePort()
{
    Port.SetActive(false);
}

bool TDecoder::IsPortOpen()
{
    return Port.IsOpen();
}

void TDecoder::WriteString(const QByteArray& text)
{
    if (!Port.IsOpen())
        return;
    Port.Write(text);
    if (!Port.IsOpen())
        HostLinkLost = true;  // the port went away under the driver: the modem is gone
}

QByteArray TDecoder::ReadString(int count)
{
    if (!Port.IsOpen())
        return {};
    QByteArray text;
    // A count of 0 or less takes what is waiting. A positive count is all or nothing: with 10
    // asked for and 7 waiting the result is empty and the 7 stay. PortLock covers the check and
    // the read, so they see the same input.
    if (count <= 0) {
        text = Port.Read(0);
    } else {
        QMutexLocker locker(&Port.PortLock);
        if (Port.InputCount() >= count)
            text = Port.Read(count);
    }
    if (!Port.IsOpen())
        HostLinkLost = true;  // the port went away under the driver: the modem is gone
    return text;
}

bool TDecoder::GetDTR()
{
    return Port.DTR;
}

void TDecoder::SetDTR(bool on)
{
    Port.SetDTR(on);
}

TDateTime TDecoder::GetDTRTime()
{
    return Port.DtrRaisedTime();
}

quint8 TDecoder::GetModemLines()
{
    return Port.ModemStatus();
}

void TDecoder::ClearState()
{
    // Holding PollLock keeps Poll from sending out of a half-cleared state.
    QMutexLocker locker(&PollLock);
    Mode = dmNone;
    LinkSubmode = lmNone;
    LinkState = lsNone;
    DirectionCode = 0;
    StatusCode = 0;
    RemoteCall.clear();
    Outgoing = false;
    Compression = false;
    BinaryTransparent = false;
    HostLinkLost = false;
    BusyCount = 0;
    TimeoutCount = 0;
    for (auto& counter : HostLinkCounters)
        counter = 0;
    OutputDataQueue.Clear();
    CommandQueue.Clear();
    TrxReplyQueue.Clear();
    NMEAQueue.Clear();
    for (int channel = 0; channel < DecoderChannelCount; ++channel) {
        // The plain getters are used here so that clearing does not create queues for unused
        // channels.
        if (TThreadStringList* queue = ChannelSendQueue(channel))
            queue->Clear();
        if (TThreadStringList* queue = ChannelReceiveQueue(channel))
            queue->Clear();
        Channels[channel].MyCall.clear();
        Channels[channel].Key.clear();
    }
    ReceiveBuffer.clear();
    CommandInFlight.clear();
    DataInFlight.clear();
    dataGivenUp_ = false;
    DataSentTime = 0;
}

bool TDecoder::ReadDefaultChannel(QByteArray& text, int& kind)
{
    return ReadChannel(0, PactorChannel, text, kind);
}

void TDecoder::Connect(const QByteArray& target)
{
    RemoteCall = ExtractConnectCall(target);
    Outgoing = true;
    DisconnectRequested = false;
    // Set last, so a thread that sees lsConnecting finds the direction already set.
    LinkState = lsConnecting;
}

void TDecoder::Disconnect()
{
    DisconnectRequested = true;
    // An idle link stays idle; only the request flag is set.
    if (LinkState.load() != lsIdle)
        LinkState = lsDisconnecting;
}

void TDecoder::DisconnectNow()
{
    Disconnect();
    Disconnect();
}

void TDecoder::StartUnproto()
{
    Outgoing = false;
    LinkState = lsUnproto;
}

void TDecoder::StartPactorUnproto()
{
    Outgoing = false;
    LinkState = lsUnproto;
}

void TDecoder::StartToneGenerator()
{
    Outgoing = false;
    LinkState = lsToneGen;
}

// Channel 0 is not mapped to the default channel here, unlike in QueueReceived, so pass the real
// number. An empty text with a true result is a marker item, so callers must test the result and
// not the text.
bool TDecoder::ReadChannel(int /*radioPort*/, int channel, QByteArray& text, int& kind)
{
    text.clear();
    kind = 0;
    TThreadStringList* queue = ChannelReceiveQueue(channel);
    if (!queue)
        return false;
    TStringList::Object object = nullptr;
    if (!queue->TakeFirstWithObject(text, object))
        return false;
    kind = ReceiveKindOfObject(object);
    return true;
}

// Brings the target into one form, the call, then " v ", then the relays with single blanks.
// "q1ham via relay1,relay2" becomes "Q1HAM v RELAY1 RELAY2". A target without a blank or comma is
// just the upper-case call.
void TDecoder::ConnectChannel(int radioPort, int channel, const QByteArray& target)
{
    if (!ValidChannel(channel))
        return;
    QByteArray text = AsciiUpperText(TrimBlanks(target));
    text.replace(',', ' ');
    const int blank = int(text.indexOf(' '));
    if (blank >= 0) {
        QByteArray collapsed;
        for (char c : std::as_const(text)) {
            if (c == ' ' && collapsed.endsWith(' '))
                continue;
            collapsed.append(c);
        }
        const int first = int(collapsed.indexOf(' '));
        QByteArray rest = collapsed.mid(first + 1);
        if (rest.startsWith("V "))
            rest.remove(0, 2);
        else if (rest.startsWith("VIA "))
            rest.remove(0, 4);
        text = collapsed.left(first) + " v " + rest;
    }
    TDecoderChannel& entry = Channels[channel];
    entry.RemoteCall = text;
    entry.RadioPort = quint8(radioPort);
    entry.Outgoing = true;
    entry.LinkState = lsConnecting;
}

// Books a channel and marks it connecting; an empty own call stands for DefaultChannelCall.
// Registering the same pair again reuses its channel. Returns -1 when no channel is free.
int TDecoder::RegisterChannel(int radioPort, const QByteArray& remoteCall, const QByteArray& ownCall)
{
    const QByteArray own = ownCall.isEmpty() ? DefaultChannelCall : ownCall;
    const int channel = BookChannel(remoteCall, own);
    if (channel < 1 || channel > 255)
        return -1;
    TDecoderChannel& entry = Channels[channel];
    entry.RemoteCall = remoteCall;
    entry.RadioPort = quint8(radioPort);
    entry.MyCall = own;
    entry.Outgoing = true;
    entry.LinkState = lsConnecting;
    return channel;
}

void TDecoder::DisconnectChannel(int /*radioPort*/, int channel)
{
    // A channel that never had a link has nothing to end: marked disconnecting, it would wait for an
    // end report that never comes, and no call could be placed on it meanwhile.
    if (ValidChannel(channel) && Channels[channel].LinkState != lsIdle && Channels[channel].LinkState != lsNone)
        Channels[channel].LinkState = lsDisconnecting;
}

void TDecoder::DisconnectChannelNow(int radioPort, int channel)
{
    DisconnectChannel(radioPort, channel);
}

QByteArray TDecoder::ReadTrxReplies()
{
    PollAndCheckPending();
    QByteArray text;
    TrxReplyQueue.TakeText(0, text);
    return text;
}

QByteArray TDecoder::ReadRawData(int count)
{
    PollAndCheckPending();
    QByteArray text;
    RawDataQueue.TakeText(qMax(count, 0), text);
    if (InvertRawData) {
        // Flips each bit of the byte: 0x0F becomes 0xF0.
        for (char& c : text)
            c = char(255 - quint8(c));
    }
    return text;
}

QByteArray TDecoder::ReadSpectrum(int count)
{
    PollAndCheckPending();
    QByteArray text;
    SpectrumQueue.TakeText(qMax(count, 0), text);
    return text;
}

// Ports that are not serial, and serial ones with IgnoreCTS set, are ready as soon as they are
// open.
bool TDecoder::IsPortReady()
{
    if (!Port.IsOpen())
        return false;
    // A COM name or a device path is a serial port whose CTS line counts.
    if (PortDescription.isEmpty() || !IsSerialPortName(PortDescription) || IgnoreCTS)
        return true;
    return (Port.ModemStatus() & 4) != 0;
}

int TDecoder::BestModeOfSet(TDecoderModes modes)
{
    // The order is the preference, and the first mode found in the set wins: packet and Pactor 2
    // together give dmPactor2. A set with none of these modes gives 0.
    static constexpr TDecoderMode order[] = {dmPactor4, dmPactor3, dmPactor2, dmClover, dmPactor1, dmGTor, dmAmtor,
                                             dmSitor,   dmPacket,  dmFax,     dmFEC,    dmRTTY,    dmCW};
    for (TDecoderMode mode : order) {
        if (HasDecoderMode(modes, mode))
            return mode;
    }
    return 0;
}
