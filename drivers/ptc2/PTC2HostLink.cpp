/*
 * Runs the modem port from repeated calls to Cycle, passing raw bytes in terminal mode and
 * exchanging polled frames in host mode. In host mode one frame at a time is in flight:
 * ReadHostInput matches the reply to it, Dispatch sorts the content into the decoder's queues, and
 * ProcessHostQueues then picks the next frame or repeats the unanswered one. Requests are left as
 * flags that Cycle carries out, with locks around the open parameters, the frame in flight and the
 * table of awaited replies.
 */
#include "PTC2HostLink.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "PortDescription.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <algorithm>

namespace {

constexpr int GChannel = 255;
constexpr int StatusChannel = 254;
constexpr int TrxChannel = 253;
constexpr int FaxChannel = 252;
constexpr int SpectrumChannel = 251;
constexpr int NmeaChannel = 249;
constexpr int ModemLogChannel = 248;
constexpr int LinkLostLimit = 5;
// Once a channel's pendingBytes_ reaches this, its data frames stay queued until an "L" reply
// lowers the count.
constexpr int PendingLimit = 8000;

QByteArray Crlf()
{
    return QByteArrayLiteral("\r\n");
}

// A negative last time means "not done yet" and counts as due at once.
bool Elapsed(qint64 now, qint64 last, qint64 spanMs)
{
    return last < 0 || now - last > spanMs;
}

}  // namespace

QByteArray PTC2RetryText(const TDecoder& decoder)
{
    const int total = decoder.HostLinkCounters[hcNakConnected].load() + decoder.HostLinkCounters[hcNakIdle].load();
    return QByteArrayLiteral("PTC-II serial-comm retry count= ") + QByteArray::number(total);
}

TPTC2HostLink::TPTC2HostLink(TDecoder& decoder, TPTC2HostShared& shared, TPTC2Stream& stream)
    : decoder_(decoder), shared_(shared), stream_(stream)
{
    // With -1 the first "L" query of each channel does not wait out the 3000 ms interval.
    lastLQuery_.fill(-1);
}

// --- Requests -----------------------------------------------------------------------------------------

void TPTC2HostLink::RequestOpen(const QByteArray& description, int messageChannel, bool modemLogPolling)
{
    {
        QMutexLocker locker(&requestLock_);
        openDescription_ = description;
        messageChannel_ = messageChannel;
        modemLogPolling_ = modemLogPolling;
    }
    // The flag goes up after the parameters are stored, so Open reads a complete request when
    // Cycle sees it.
    openRequest_ = true;
}

void TPTC2HostLink::RequestClose()
{
    closeRequest_ = true;
}

QByteArray TPTC2HostLink::OpenError() const
{
    QMutexLocker locker(&requestLock_);
    return openError_;
}

// The channel takes exactly one byte in front of the command, so equal commands on different
// channels have separate entries.
QByteArray TPTC2HostLink::WaitingKey(int channel, const QByteArray& command)
{
    return QByteArray(1, char(quint8(channel))) + command;
}

void TPTC2HostLink::AddWaitingReply(int channel, const QByteArray& command)
{
    QMutexLocker locker(&waitingLock_);
    // A single NUL marks a reply still outstanding. DispatchOther overwrites it with the reply
    // text, or removes the entry when the reply is empty, after which GetWaitingReply returns an
    // empty array.
    waiting_.insert(WaitingKey(channel, command), QByteArray(1, '\0'));
}

QByteArray TPTC2HostLink::GetWaitingReply(int channel, const QByteArray& command) const
{
    QMutexLocker locker(&waitingLock_);
    return waiting_.value(WaitingKey(channel, command));
}

QByteArray TPTC2HostLink::FrameInFlight() const
{
    QMutexLocker locker(&flightLock_);
    return inFlight_;
}

void TPTC2HostLink::ClearFrameInFlight()
{
    QMutexLocker locker(&flightLock_);
    inFlight_.clear();
}

bool TPTC2HostLink::InFlight() const
{
    QMutexLocker locker(&flightLock_);
    return !inFlight_.isEmpty();
}

// --- The cycle ----------------------------------------------------------------------------------------

void TPTC2HostLink::Cycle(qint64 now)
{
    if (openRequest_.load()) {
        if (shared_.HostDelayMs.load() < 10)
            shared_.HostDelayMs = 10;
        Open();
        // The flag drops only after Open has stored the outcome, so once it is down OpenError and
        // portOpen_ belong to this request.
        openRequest_ = false;
    }
    if (closeRequest_.load()) {
        stream_.Close();
        portOpen_ = false;
        closeRequest_ = false;
    }
    if (!portOpen_.load())
        return;

    const bool wanted = wantedDTR_.load();
    // DTR is written when the wanted level changes, and once after each Open, which clears
    // dtrApplied_ because a port just opened may not have the old level.
    if (!dtrApplied_ || wanted != appliedDTR_) {
        stream_.SetDTR(wanted);
        appliedDTR_ = wanted;
        dtrApplied_ = true;
    }
    if (decoder_.HostModeActive.load()) {
        // Entering host mode forgets old input and restarts the numbering. The first frame then
        // has sequence 1 and carries both flag bits, so a command code 0x01 goes out as 0xC1.
        if (!wasHost_) {
            reader_.Reset();
            sequence_ = 0;
            resendWanted_ = false;
            restartFrame_ = true;
            windowStart_ = now;
            windowFrames_ = windowIdle_ = 0;
            wasHost_ = true;
        }
        // Reading comes first because a good reply frees the flight slot, which lets the next
        // frame leave in the same cycle.
        ReadHostInput(now);
        ProcessHostQueues(now);
    } else {
        wasHost_ = false;
        QByteArray line;
        // At most one queued text is written per cycle in terminal mode.
        if (TerminalOutput.TakeFirst(line) && !line.isEmpty())
            stream_.Write(line);
        const QByteArray input = stream_.ReadAll();
        if (!input.isEmpty())
            TerminalInput.Add(input);
    }
    if (lineRequest_.load()) {
        lineState_ = stream_.ModemLines();
        lineRequest_ = false;
    }
    if (!stream_.IsOpen()) {
        // The port closed under us (device unplugged): the modem is gone.
        const QByteArray error = stream_.ErrorText();
        WriteDebugLog(0, "PTC-II port lost (" + stream_.Name() + "): " + error);
        {
            QMutexLocker locker(&requestLock_);
            openError_ = error;
        }
        portOpen_ = false;
        decoder_.HostLinkLost = true;
    }
}

void TPTC2HostLink::Open()
{
    QByteArray description;
    {
        QMutexLocker locker(&requestLock_);
        description = openDescription_;
    }
    FillPortSettingsDefaults(description, QByteArrayLiteral("COM1:57600,N,8,1"));
    // The comparison uses the description after defaults are filled in, as currentDescription_ is
    // stored that way too. Otherwise a shortened description would look like a change.
    if (stream_.IsOpen() && description != currentDescription_)
        stream_.Close();
    const bool open = stream_.Open(description, DecoderPortBufferSize, DecoderPortBufferSize, 0);
    dtrApplied_ = false;
    QMutexLocker locker(&requestLock_);
    currentDescription_ = description;
    openError_ = open ? QByteArray() : stream_.ErrorText();
    portOpen_ = open;
}

// --- Sending ------------------------------------------------------------------------------------------

void TPTC2HostLink::SendPTCOutput(const QByteArray& frame, bool retry)
{
    if (!decoder_.HostModeActive.load() || frame.size() <= 1) {
        stream_.Write(frame);
        return;
    }
    // A repeat keeps the sequence number and so the same toggle bit as the first sending; only a
    // new frame flips it.
    if (!retry)
        ++sequence_;
    const bool restart = restartFrame_;
    restartFrame_ = false;
    stream_.Write(EncodePtcFrame(frame, restart, (sequence_ & 1) != 0));
}

void TPTC2HostLink::MarkInFlight(const QByteArray& frame, qint64 now)
{
    QMutexLocker locker(&flightLock_);
    inFlight_ = frame;
    sentAt_ = now;
}

void TPTC2HostLink::SendNew(const QByteArray& frame, qint64 now)
{
    // The frame is marked before it is written, and the time stored with it starts the reply
    // timeout.
    MarkInFlight(frame, now);
    SendPTCOutput(frame, false);
}

void TPTC2HostLink::QueueCommand(int channel, const QByteArray& command)
{
    decoder_.EnsureChannelSendQueue(channel).Add(MakePtcCommand(channel, command));
}

void TPTC2HostLink::LinkMessage(int channel, const QByteArray& text)
{
    if (decoder_.ShowLinkMessages)
        decoder_.QueueReceived(channel, text + Crlf(), rkLinkMessage);
}

QByteArray TPTC2HostLink::GPollText() const
{
    const int level = shared_.StatusLevel.load();
    // Level 0 gives plain "G" and level 3 gives "G3"; only the last digit is used, so 12 gives
    // "G2".
    return level >= 1 ? QByteArrayLiteral("G") + QByteArray::number(level % 10) : QByteArrayLiteral("G");
}

void TPTC2HostLink::ProcessHostQueues(qint64 now)
{
    const int pactor = messageChannel_;
    const bool busy = decoder_.IsBusy();

    if (shared_.NMEAInput.load() && shared_.PositionRequestAllowed.load() && Elapsed(now, lastPositionRequest_, 2000)) {
        QueueCommand(pactor, QByteArrayLiteral("PS"));
        lastPositionRequest_ = now;
        // This lets DispatchOther take a reply beginning with "$" as a position rather than as
        // ordinary command text.
        positionExpected_ = true;
    }

    QByteArray inFlight;
    qint64 sentAt = 0;
    {
        QMutexLocker locker(&flightLock_);
        inFlight = inFlight_;
        sentAt = sentAt_;
    }
    if (!inFlight.isEmpty()) {
        // A frame awaiting its reply blocks everything below. After a NAK or CRC error it is
        // repeated at once, otherwise only when CommandTimeoutMs has passed.
        if (!resendWanted_ && now - sentAt <= shared_.CommandTimeoutMs.load())
            return;
        const QByteArray shown = MakePrintable(inFlight.left(20));
        if (resendWanted_) {
            WriteDebugLog(1, "CRC-Host NAK in ProcessCommandQueue (" + stream_.Name() + "), retry: " + shown);
            LinkMessage(pactor, QByteArrayLiteral("<Brevant: PTC-II host mode CRC error detected, retry>"));
            decoder_.PostTransientMessage(QByteArrayLiteral("PTC-II CRC error, retry"));
            ++decoder_.HostLinkCounters[hcConsecutiveNaks];
            const quint8 state = decoder_.LinkState.load();
            ++decoder_.HostLinkCounters[(state == lsNone || state == lsIdle) ? hcNakIdle : hcNakConnected];
        } else {
            WriteDebugLog(1, "Timeout in ProcessCommandQueue (" + stream_.Name() + "), retry: " + shown);
            // A partial reply (a broken length, lost bytes) would swallow the repeat the modem sends.
            const QByteArray partial = reader_.TakeAll();
            if (!partial.isEmpty())
                WriteDebugLog(1, QByteArray::number(partial.size()) + " bytes of an unfinished reply dropped (" +
                                     stream_.Name() + "): " + MakePrintable(partial.left(300)));
            ++decoder_.TimeoutCount;
            decoder_.PostTransientMessage(QByteArrayLiteral("PTC-II not answering, retry"));
        }
        // Five timeouts, or five NAKs in a row, declare the link lost. The exchange reports it
        // only on the change from false to true, while repeats carry on.
        if (decoder_.TimeoutCount.load() >= LinkLostLimit ||
            decoder_.HostLinkCounters[hcConsecutiveNaks].load() >= LinkLostLimit) {
            if (!decoder_.HostLinkLost.exchange(true)) {
                WriteDebugLog(1, "PTC-II host link lost (" + stream_.Name() + ")");
                decoder_.PostTransientMessage(QByteArrayLiteral("PTC-II host link lost"));
            }
        }
        {
            QMutexLocker locker(&flightLock_);
            sentAt_ = now;
        }
        SendPTCOutput(inFlight, true);
        resendWanted_ = false;
        return;
    }

    // No frame is waiting for an answer at this point, so the run of failures is over and both
    // counts start again.
    decoder_.TimeoutCount = 0;
    decoder_.HostLinkCounters[hcConsecutiveNaks] = 0;
    if (!busy) {
        TThreadStringList* gQueue = decoder_.ChannelSendQueue(GChannel);
        // A poll is added only when its queue is empty, so polls do not pile up while the link is
        // slow.
        if ((!gQueue || gQueue->Count() == 0) && Elapsed(now, lastGPoll_, 2000)) {
            QueueCommand(GChannel, QByteArrayLiteral("G"));
            lastGPoll_ = now;
        }
        // The divisor is frames per second, at least 10. With 90 frames in the window it is 30, so
        // the interval is 1000 ms with StatusPollStyle and 333 ms without; on a quiet link it is
        // 3000 or 1000 ms.
        const double rate = std::max(framesPer3s_.load() / 3.0, 10.0);
        const qint64 interval = qint64((shared_.StatusPollStyle.load() ? 30.0 : 10.0) / rate * 1000.0);
        TThreadStringList* sQueue = decoder_.ChannelSendQueue(StatusChannel);
        if ((!sQueue || sQueue->Count() == 0) && Elapsed(now, lastStatusPoll_, interval)) {
            QueueCommand(StatusChannel, GPollText());
            lastStatusPoll_ = now;
        }
    }

    // Rotation over the transmit queues: 254, 255, 0, 1, ..., 253, 254.
    for (int step = 0; step <= 256 && !InFlight(); ++step) {
        // The scan starts at 254 on each call and stops at the first frame sent, so status and G
        // polls go ahead of the data channels, and low channels ahead of high ones.
        const int channel = (StatusChannel + step) % 256;
        TThreadStringList* queue = decoder_.ChannelSendQueue(channel);
        if (!queue)
            continue;
        QByteArray frame;
        // While bytes are pending, an "L" query goes before the channel's own queue at most every
        // 3 seconds. Its reply replaces the estimate, which is what releases held data.
        if (channel < 32 && !busy && Elapsed(now, lastLQuery_[size_t(channel)], 3000) &&
            pendingBytes_[size_t(channel)] > 0) {
            frame = MakePtcCommand(channel, QByteArrayLiteral("L"));
            lastLQuery_[size_t(channel)] = now;
        } else {
            TThreadStringListLocker locker(*queue);
            TStringList& lines = locker.List();
            while (lines.Count() > 0 && frame.isEmpty()) {
                const QByteArray head = lines.Get(0);
                // Three header bytes and at least one info byte make the shortest valid frame.
                if (head.size() < 4) {
                    WriteDebugLog(1, "PTC-II host frame too short, dropped: " + MakePrintable(head));
                    lines.Delete(0);
                    continue;
                }
                // The frame stays at the head of the queue, so commands queued behind held data
                // wait as well and the order is kept.
                if (head.at(1) == 0x00 && channel < 32 && pendingBytes_[size_t(channel)] >= PendingLimit)
                    break;
                frame = head;
                // In flight before it leaves the queue, so a waiter never sees it in neither.
                MarkInFlight(frame, now);
                lines.Delete(0);
            }
            queue->Modified = true;
        }
        if (!frame.isEmpty()) {
            SendNew(frame, now);
            const int frameChannel = quint8(frame.at(0));
            const QByteArray info = frame.mid(3);
            // Allows eight polls of the spectrum channel; Dispatch counts one off per reply.
            if (frameChannel == pactor && info.startsWith("@s"))
                spectrumExpected_ = 8;
            if (frame.at(1) == 0x00 && frameChannel >= 1 && frameChannel <= 31) {
                // The whole unframed size is added, so 256 info bytes count as 259. The sum only
                // grows here until an "L" reply corrects it.
                pendingBytes_[size_t(frameChannel)] += int(frame.size());
                if (shared_.LocalEcho.load() || frameChannel != pactor)
                    decoder_.QueueReceived(frameChannel, info, rkOwnSent);
            }
        } else if (channel == pactor && !busy && shared_.ChangeOverPending.load() && decoder_.DirectionCode.load() == 1 &&
                   queue->Count() == 0) {
            // The change-over is queued only when this channel's queue is empty, so it cannot
            // overtake data already waiting there.
            QueueCommand(pactor, QByteArrayLiteral("%O"));
            shared_.ChangeOverPending = false;
        }
    }

    if (InFlight() || busy)
        return;
    const int mode = decoder_.Mode.load();
    if (mode == dmFax || mode == 14) {
        // An awaited reply is polled every 50 ms. Once data has been seen, polling continues at 50
        // ms and falls back to 500 ms after an empty reply.
        const bool awaited = shared_.TrxReplyAwaited.load() && Elapsed(now, last253Poll_, 50);
        const bool data = trxData_ && (Elapsed(now, last253Poll_, 500) || (Elapsed(now, last253Poll_, 50) && !trxEmpty_));
        if (awaited || data) {
            SendNew(MakePtcCommand(TrxChannel, QByteArrayLiteral("G")), now);
            last253Poll_ = now;
        }
    }
    if (!InFlight()) {
        // Fax mode fills every free turn with a fax poll, so the modem log and G polls below are
        // not reached in that mode.
        if (mode == dmFax)
            SendNew(MakePtcCommand(FaxChannel, QByteArrayLiteral("G")), now);
        else if (spectrumExpected_ > 0)
            SendNew(MakePtcCommand(SpectrumChannel, QByteArrayLiteral("G")), now);
    }
    if (!InFlight() && modemLogPolling_ && Elapsed(now, lastModemLogPoll_, 3000)) {
        SendNew(MakePtcCommand(ModemLogChannel, QByteArrayLiteral("G")), now);
        lastModemLogPoll_ = now;
        if (firstModemLogPoll_ < 0)
            firstModemLogPoll_ = now;
    }
    // With nothing else to ask, the G channel is polled without a timer, which lets the modem name
    // channels that have something to fetch.
    if (!InFlight())
        SendNew(MakePtcCommand(GChannel, QByteArrayLiteral("G")), now);
}

// --- Receiving ----------------------------------------------------------------------------------------

void TPTC2HostLink::CountFrame(qint64 now)
{
    // Frames are counted before their CRC is checked. The totals are published only when more than
    // 3 seconds have passed, so framesPer3s_ describes the last finished window.
    ++windowFrames_;
    if (now - windowStart_ > 3000) {
        framesPer3s_ = windowFrames_;
        idlePer3s_ = windowIdle_;
        windowStart_ = now;
        windowFrames_ = windowIdle_ = 0;
    }
}

// Returns true only after an intact reply was dispatched, and handles at most one per call. Any
// bytes behind it stay in the reader.
bool TPTC2HostLink::ReadHostInput(qint64 now)
{
    reader_.Append(stream_.ReadAll());
    if (reader_.IsEmpty())
        return false;
    const QByteArray inFlight = FrameInFlight();
    // Without a frame in flight there is no channel to match a reply against, so the input is
    // dropped.
    if (inFlight.isEmpty()) {
        WriteDebugLog(2, "Spontaneous input ignored: " + MakePrintable(reader_.TakeAll().left(20)));
        return false;
    }
    const int pactor = messageChannel_;
    const bool extension = shared_.ReplyLengthExtension.load();
    for (;;) {
        const TPtcReplyReader::Result result = reader_.Step(quint8(inFlight.at(0)), extension);
        if (!reader_.Tossed().isEmpty())
            WriteDebugLog(1, QByteArray::number(reader_.Tossed().size()) + " bytes tossed looking for CRC-Host header (" +
                                 stream_.Name() + "): " + MakePrintable(reader_.Tossed().left(300)));
        for (int i = 0; i < reader_.ExtraHeaderBytes(); ++i)
            WriteDebugLog(2, QByteArrayLiteral("Extra #170 header byte found"));
        switch (result) {
        case TPtcReplyReader::Result::NeedMore:
            return false;
        case TPtcReplyReader::Result::Nak:
            resendWanted_ = true;
            WriteDebugLog(1, "PTC-II CRC-Host Mode NAK code received (" + stream_.Name() + ")");
            LinkMessage(pactor, QByteArrayLiteral("<Brevant error: PTC-II CRC-Host Mode NAK code received>"));
            return false;
        case TPtcReplyReader::Result::Mismatch:
            // The bytes go at the next header hunt; look for one now.
            continue;
        case TPtcReplyReader::Result::Overlong:
            WriteDebugLog(1, "PTC-II host reply without its end (" + stream_.Name() + "), sync dropped");
            resendWanted_ = true;
            continue;
        case TPtcReplyReader::Result::Frame:
            break;
        }
        CountFrame(now);
        const QByteArray frame = reader_.Frame();
        // The damaged reply is already out of the buffer. The frame stays in flight, and
        // resendWanted_ makes ProcessHostQueues repeat it without waiting for the timeout.
        if (!PtcCrcResidueOk(frame)) {
            resendWanted_ = true;
            WriteDebugLog(2, QByteArrayLiteral("PTC-II CRC Host Mode CRC error detected, packet ignored"));
            LinkMessage(pactor, QByteArrayLiteral("<Brevant error: PTC-II host mode CRC error detected, packet ignored>"));
            return false;
        }
        // The content is delivered before the flight slot is cleared, so code that waits for the
        // slot to empty finds the reply already stored.
        Dispatch(frame.left(frame.size() - 2), inFlight);
        ClearFrameInFlight();
        return true;
    }
}

void TPTC2HostLink::Dispatch(const QByteArray& frame, const QByteArray& inFlight)
{
    const int channel = quint8(frame.at(0));
    const int code = quint8(frame.at(1)) & 0x0F;
    QByteArray info;
    if (code >= 1 && code <= 5)
        info = frame.mid(2, frame.size() - 3);  // text without its NUL
    else if (code >= 6)
        info = frame.mid(3);

    switch (channel) {
    case GChannel: {
        const bool styleOn = shared_.StatusPollStyle.load();
        if (info.isEmpty() || (!styleOn && info.size() == 1 && quint8(info.at(0)) == 0xFF))
            ++windowIdle_;
        if (decoder_.IsBusy())
            return;
        TThreadStringList& queue = decoder_.EnsureChannelSendQueue(GChannel);
        for (const char byte : info) {
            // The list holds channel numbers plus one: byte 5 names channel 4, and a zero names
            // none.
            const int listed = int(quint8(byte)) - 1;
            if (listed < 0)
                continue;
            QByteArray poll;
            if (listed == StatusChannel) {
                if (styleOn)
                    poll = MakePtcCommand(listed, GPollText());
            } else if (listed == FaxChannel) {
                if (decoder_.Mode.load() == dmFax)
                    poll = MakePtcCommand(listed, QByteArrayLiteral("G"));
            } else {
                poll = MakePtcCommand(listed, QByteArrayLiteral("G"));
            }
            // The poll carries the listed channel in its own first byte although it sits in the G
            // queue. Inserting at the front puts it before a waiting G poll and reverses the
            // listed order.
            if (!poll.isEmpty())
                queue.Insert(0, poll);
        }
        return;
    }
    case StatusChannel:
        decoder_.StatusQueue.Add(QByteArrayLiteral("S=") + info);
        return;
    case TrxChannel:
        if (!info.isEmpty()) {
            decoder_.TrxReplyQueue.Add(info);
            trxData_ = true;
            trxEmpty_ = false;
        } else {
            trxEmpty_ = true;
        }
        return;
    case FaxChannel:
        if (decoder_.Mode.load() != dmFax)
            return;
        if (!info.isEmpty()) {
            decoder_.RawDataQueue.Add(info);
            shared_.RawBytesReceived += info.size();
            // The exchange succeeds only while the time is still 0, so later blocks leave the
            // first arrival time alone.
            double expected = 0;
            shared_.FirstFaxDataTime.compare_exchange_strong(expected, ProgramNow());
        }
        if (info.size() < 1024)
            ++windowIdle_;
        return;
    case SpectrumChannel:
        if (!info.isEmpty())
            decoder_.SpectrumQueue.Add(info);
        if (spectrumExpected_ > 0)
            --spectrumExpected_;
        return;
    case NmeaChannel:
        if (shared_.NMEAInput.load()) {
            const QByteArray sentence = TrimBlanks(info);
            if (!sentence.isEmpty())
                decoder_.NMEAQueue.Add(sentence);
        }
        return;
    case ModemLogChannel:
        if (modemLogPolling_ && !info.isEmpty())
            ModemLogReply(info);
        return;
    default:
        DispatchOther(channel, code, info, inFlight);
        return;
    }
}

void TPTC2HostLink::DispatchOther(int channel, int code, const QByteArray& info, const QByteArray& inFlight)
{
    // The frame in flight decides the meaning, since the reply itself does not name its command.
    if (inFlight == MakePtcCommand(channel, QByteArrayLiteral("L"))) {
        if (channel < 32) {
            const QList<QByteArray> fields = info.simplified().split(' ');
            bool ok = false;
            // The third field is the block count: "0 0 3 0 0 4" leaves 3 * 256 = 768 bytes
            // pending, or 1536 in Pactor 3 or 4. A reply that does not parse sets 0 and so
            // releases the channel.
            const int value = fields.size() >= 3 ? fields.at(2).toInt(&ok) : 0;
            const int mode = decoder_.Mode.load();
            const int factor = (mode == dmPactor3 || mode == dmPactor4) ? 512 : 256;
            // Any count past the limit holds the data alike; a huge one must not overflow.
            pendingBytes_[size_t(channel)] = ok ? std::clamp(value, 0, PendingLimit) * factor : 0;
        }
        return;
    }
    switch (code) {
    case 0:
    case 1:
    case 2: {
        const QByteArray command = inFlight.mid(3);
        if (info.isEmpty()) {
            QMutexLocker locker(&waitingLock_);
            waiting_.remove(WaitingKey(channel, command));
            return;
        }
        if (info.startsWith('$') && positionExpected_) {
            const QByteArray sentence = TrimBlanks(info);
            // A sentence equal to the previous one is not queued again, but the expectation ends
            // either way.
            if (info.size() > 3 && sentence != lastPosition_) {
                decoder_.NMEAQueue.Add(sentence);
                lastPosition_ = sentence;
            }
            positionExpected_ = false;
            return;
        }
        {
            QMutexLocker locker(&waitingLock_);
            // Text is stored only if AddWaitingReply registered this channel and command; other
            // replies go no further than the link message.
            const auto entry = waiting_.find(WaitingKey(channel, command));
            if (entry != waiting_.end())
                entry.value() = info;
        }
        LinkMessage(channel, info);
        return;
    }
    case 3:
        if (!info.isEmpty())
            LinkMessage(channel, info);
        // The channel is sent along because ProcessInput splits the entry at the first semicolon;
        // later ones stay part of the text.
        decoder_.StatusQueue.Add(QByteArrayLiteral("L=") + QByteArray::number(channel) + ';' + info);
        return;
    case 4:
    case 5:
        decoder_.QueueReceived(channel, info + Crlf(), rkMonitor);
        return;
    case 6:
        decoder_.QueueReceived(channel, info, rkMonitor);
        return;
    case 7:
        decoder_.QueueReceived(channel, info, rkProtocolData);
        return;
    case 8:
        if (!shared_.LocalEcho.load())
            decoder_.QueueReceived(channel, info, rkOwnSent);
        return;
    default:
        return;
    }
}

void TPTC2HostLink::ModemLogReply(const QByteArray& info)
{
    if (info.size() < 4) {
        WriteDebugLog(1, "PTC-II modem log reply too short, ignored: " + MakePrintable(info));
        return;
    }
    // The first four bytes are a big-endian count of seconds, and the casts keep bytes above 0x7F
    // from being sign-extended.
    const quint32 seconds = (quint32(quint8(info.at(0))) << 24) | (quint32(quint8(info.at(1))) << 16) |
                            (quint32(quint8(info.at(2))) << 8) | quint32(quint8(info.at(3)));
    const QByteArray text = StripControlChars(info.mid(4));
    QByteArray line;
    // Above one day the count is taken from 1 January 2000, so 176400 gives 2000/01/03 01:00:00.
    // Smaller values print with a zero date: 3725 gives 01:02:05, and 86400 itself gives 24:00:00.
    if (seconds > 86400) {
        const TDateTime stamp = EncodeDateTime(2000, 1, 1) + double(seconds) / 86400.0;
        line = FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), stamp) + ' ' + text;
    } else {
        const auto two = [](quint32 value) { return QByteArray::number(value).rightJustified(2, '0'); };
        line = QByteArrayLiteral("0000/00/00 ") + two(seconds / 3600) + ':' + two(seconds / 60 % 60) + ':' +
               two(seconds % 60) + ' ' + text;
    }
    // The heading is added only when the list does not exist yet, before EnsureModemLogLines
    // creates it.
    if (!decoder_.ModemLogLines())
        decoder_.EnsureModemLogLines().Add(FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), ProgramNow()) +
                                           QByteArrayLiteral(" -----modem host-mode log started-----"));
    decoder_.EnsureModemLogLines().Add(line);
}
