/*
 * Drives packet links through an AGW engine by exchanging frames over the decoder's port.
 * EnterPacketMode asks version and ports, registers the station's calls and turns on monitoring.
 * After that DoPoll reads frames, lets HandleFrame move the channels between states, and then
 * sends what is due. Each channel has a flow record beside its channel entry: outgoing data waits
 * there until the engine's count of unacknowledged frames leaves room, and a disconnect can wait
 * behind the data. The public calls take PollLock because they change the same channels, flows and
 * buffers.
 */
#include "AGWDriver.h"

#include "DecoderList.h"

#include "DebugLog.h"
#include "TextUtils.h"

#include <QElapsedTimer>

#include <algorithm>
#include <QThread>

namespace {

// Starts at the highest byte, so the lowest ends up last: D0 07 00 00 gives 7, then 7 * 256 + 208
// = 2000. The caller makes sure that four bytes are there.
quint32 LittleEndian32(const QByteArray& bytes, int at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// Digipeaters beyond the seventh are cut from the path in ConnectChannel.
constexpr int AgwMaxDigipeaters = 7;

// Connected data is plain text to the engine (no layer 3); an engine warns of PID 0.
QByteArray AgwDataFrame(int radioPort, const QByteArray& callFrom, const QByteArray& callTo, const QByteArray& data)
{
    TAgwFrame frame;
    frame.Port = quint8(radioPort);
    frame.DataKind = 'D';
    frame.PID = 0xF0;
    frame.CallFrom = callFrom;
    frame.CallTo = callTo;
    frame.Data = data;
    return frame.ToBytes();
}

// A call as it goes on the air: upper case, and SSID 0 is the call alone. An engine neither calls
// from nor reaches a call written otherwise, passes no call on to it, and names the call as on the
// air in its reports.
QByteArray AirCall(const QByteArray& call)
{
    QByteArray air = AsciiUpperText(call);
    if (air.endsWith("-0"))
        air.chop(2);
    return air;
}

// Links use the channels from 1 up; channel 0 is refused here, and the loops over links start at 1
// as well.
bool ValidLinkChannel(int channel)
{
    return channel >= 1 && channel < DecoderChannelCount;
}

}  // namespace

TAGWControl::TAGWControl(const QByteArray& modemType) : TDecoder(modemType)
{
}

// Moves whole frames from the byte stream to Frames. A frame that has come in part stays in
// FrameBuffer until a later call brings the rest.
void TAGWControl::ReadFrames()
{
    FrameBuffer += ReadString(0);
    for (;;) {
        QByteArray frame;
        const TAgwSplit split = TakeAgwFrame(FrameBuffer, frame);
        if (split == TAgwSplit::NeedMore)
            return;
        if (split == TAgwSplit::Broken) {
            WriteDebugLog(1, "AGW: frame header with an impossible data length, " +
                                 QByteArray::number(FrameBuffer.size()) + " bytes dropped: " +
                                 FrameBuffer.left(AgwHeaderSize).toHex(' '));
            // With a wrong length the start of the next frame is unknown, so the whole buffer
            // goes; the log line above needs it still filled.
            FrameBuffer.clear();
            return;
        }
        Frames.append(frame);
    }
}

// Sends a question and blocks until a frame of the same kind comes. Frames of other kinds stay in
// Frames in their order and are handled by the next DoPoll. Empty means no answer in time, or an
// answer without data.
QByteArray TAGWControl::AskEngine(char kind)
{
    WriteString(BuildAgwFrame(kind, 0, QByteArray(), QByteArray()));
    // PollInterval is a fraction of a day, so the factor turns it into milliseconds: an interval
    // of 100 ms gives a wait of 300 ms.
    const qint64 waitMs = qint64(3 * PollInterval * 86400000.0);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        ReadFrames();
        for (qsizetype i = 0; i < Frames.size(); ++i) {
            const TAgwFrame frame = TAgwFrame::FromBytes(Frames.at(i));
            if (frame.DataKind == kind) {
                Frames.removeAt(i);
                return frame.Data;
            }
        }
        if (timer.elapsed() >= waitMs)
            return {};
        QThread::msleep(2);
    }
}

// May be called again on a running connection: RegisterCall skips calls already registered, and
// the questions and the monitor request are not repeated.
bool TAGWControl::EnterPacketMode(const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    if (!IsPortOpen())
        return LinkReady;
    if (!LinkReady && !PrepareEngineLink())
        return false;
    // The station's call and the channels' own calls; monitor frames once per engine connection.
    RegisterCall(AirCall(call));
    for (int channel = 1; channel < DecoderChannelCount; ++channel)
        RegisterCall(Channels[size_t(channel)].MyCall);
    if (!MonitorAsked) {
        WriteString(BuildAgwFrame('m', 0, QByteArray(), QByteArray()));
        MonitorAsked = true;
    }
    return true;
}

// Asks version and radio ports, and reports both on channel 1. LinkReady is set only at the end,
// so after a refused version the next EnterPacketMode asks again.
bool TAGWControl::PrepareEngineLink()
{
    const QByteArray version = AskEngine('R');
    // The answer holds two 32-bit numbers, of which the low 16 bits count: 2000 and 20 give
    // "2000.20". A shorter answer leaves FirmwareVersion as it was, and the check below uses that.
    if (version.size() >= 8) {
        const quint32 major = LittleEndian32(version, 0);
        const quint32 minor = LittleEndian32(version, 4);
        FirmwareVersion = QByteArray::number(major & 0xFFFF) + '.' + QByteArray::number(minor & 0xFFFF);
    }
    QueueReceived(1, "AGW-PE version " + FirmwareVersion + "\r\n", rkLinkMessage);
    if (!FirmwareAtLeast(QByteArrayLiteral("2000.20"))) {
        QueueReceived(1, QByteArrayLiteral("Error! Firmware too old!\r\n"), rkLinkMessage);
        return false;
    }

    const QByteArray ports = AskEngine('G');
    if (!ports.isEmpty()) {
        // The first item is the count, the others describe the ports. "2;Port1 A;Port2 B;" splits
        // into four items; the count of 2 keeps the empty last one out, and the list size guards
        // against a count that is too high.
        QByteArrayList items = ports.split(';');
        RadioPortCount = TrimBlanks(items.takeFirst()).toInt();
        RadioPorts.clear();
        for (int i = 0; i < RadioPortCount && i < items.size(); ++i)
            RadioPorts.append(items.at(i));
        QueueReceived(1, "Port Count= " + QByteArray::number(RadioPortCount) + "\r\n", rkLinkMessage);
        for (const QByteArray& description : std::as_const(RadioPorts))
            QueueReceived(1, description + "\r\n", rkLinkMessage);
    }
    LinkReady = true;
    return true;
}

// Gives the calls back but keeps LinkReady and MonitorAsked, so entering packet mode again on the
// same connection just registers the calls anew.
void TAGWControl::LeavePacketMode()
{
    QMutexLocker locker(&PollLock);
    UnregisterCalls();
}

bool TAGWControl::OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize)
{
    QMutexLocker locker(&PollLock);
    const bool wasOpen = IsPortOpen();
    const QByteArray before = PortDescription;
    const bool open = TDecoder::OpenPort(description, inBufferSize, flowOptions, outBufferSize);
    // A fresh connection or another engine knows none of our registrations. Reopening an open port
    // with the same description keeps what was agreed.
    if (!wasOpen || PortDescription != before)
        ForgetEngineLink();
    return open;
}

void TAGWControl::ClosePort()
{
    QMutexLocker locker(&PollLock);
    // The calls can be given back only while the port is open, and the list of them must still be
    // there, so this comes before closing and forgetting.
    UnregisterCalls();
    TDecoder::ClosePort();
    ForgetEngineLink();
}

void TAGWControl::SetChannelMyCall(int channel, const QByteArray& call)
{
    QMutexLocker locker(&PollLock);
    TDecoder::SetChannelMyCall(channel, AirCall(call));
    RegisterCall(AirCall(call));
}

// Registers a call once per connection. It enters the list before the engine has answered; a
// refusal takes it out again in HandleFrame, so a later call of this method tries anew.
void TAGWControl::RegisterCall(const QByteArray& call)
{
    if (call.isEmpty() || !IsPortOpen() || RegisteredCalls.contains(call))
        return;
    WriteString(BuildAgwFrame('X', 0, call, QByteArray()));
    RegisteredCalls.append(call);
}

void TAGWControl::UnregisterCalls()
{
    if (IsPortOpen()) {
        for (const QByteArray& call : std::as_const(RegisteredCalls))
            WriteString(BuildAgwFrame('x', 0, call, QByteArray()));
    }
    RegisteredCalls.clear();
}

// Resets what holds for a single engine connection. Waiting data of the channels is dropped too,
// and the half frame left in FrameBuffer must go, or the first bytes of the next connection would
// be read as its continuation. The channels' LinkState is not touched here.
void TAGWControl::ForgetEngineLink()
{
    LinkReady = false;
    MonitorAsked = false;
    RegisteredCalls.clear();
    Flows.fill(TAgwLinkFlow());
    EngineCountsFrames = true;
    MonitorDropLogged = false;
    FrameBuffer.clear();
    Frames.clear();
}

int TAGWControl::RegisterChannel(int radioPort, const QByteArray& remoteCall, const QByteArray& ownCall)
{
    QMutexLocker locker(&PollLock);
    // The default call stands in for an empty one, and the channel is stored under the same
    // spelling that the engine will use in its answer.
    const QByteArray own = AirCall(ownCall.isEmpty() ? DefaultChannelCall : ownCall);
    const int channel = TDecoder::RegisterChannel(radioPort, remoteCall, own);
    // With no channel to follow it, a link the engine made would be left on the air.
    if (channel < 0) {
        WriteDebugLog(2, "AGW: no free channel for " + remoteCall + " de " + own);
        return channel;
    }
    RegisterCall(own);
    WriteString(BuildAgwFrame('C', radioPort, own, remoteCall));
    // Without this deadline a connect the engine ignores would hold its channel until
    // EndUnansweredLinks had first set one itself.
    ExpectAnswer(channel, 0);
    return channel;
}

void TAGWControl::ConnectChannel(int radioPort, int channel, const QByteArray& target)
{
    QMutexLocker locker(&PollLock);
    if (!ValidLinkChannel(channel))
        return;
    // The base routine leaves the target in RemoteCall; the path is taken from there before
    // RemoteCall is cut down to the bare call.
    TDecoder::ConnectChannel(radioPort, channel, target);  // "CALL v DIGI1 DIGI2"
    TDecoderChannel& entry = Channels[size_t(channel)];
    const QByteArray own = AirCall(entry.MyCall.isEmpty() ? DefaultChannelCall : entry.MyCall);
    const QByteArrayList words = entry.RemoteCall.split(' ');
    const QByteArray call = AirCall(words.value(0));
    if (call.isEmpty() || own.isEmpty()) {
        WriteDebugLog(1, "AGW: connect without a call (" + target + ") not sent");
        entry.LinkState = lsIdle;
        return;
    }
    // The engine's answer names this pair: it must find this channel.
    entry.MyCall = own;
    entry.RemoteCall = call;
    entry.Key = call + ';' + own;
    RegisterCall(own);
    // Skips the call and the "v". "W1AW v DIGI1 DIGI2" leaves two digipeaters, which also
    // lengthens the wait for the answer.
    const QByteArrayList digis = words.mid(2, AgwMaxDigipeaters);
    ExpectAnswer(channel, int(digis.size()));
    if (digis.isEmpty()) {
        WriteString(BuildAgwFrame('C', radioPort, own, call));
        return;
    }
    // The path is one count byte and then ten bytes per digipeater, so two take 21 bytes. Cutting
    // a call to nine characters leaves room for at least one closing NUL.
    QByteArray path(1, char(digis.size()));
    for (const QByteArray& digi : digis)
        path += AirCall(digi).left(9).leftJustified(10, '\0');
    WriteString(BuildAgwFrame('v', radioPort, own, call, path));
}

void TAGWControl::SendChannelData(int /*radioPort*/, int channel, const QByteArray& data)
{
    QMutexLocker locker(&PollLock);
    if (!ValidLinkChannel(channel) || data.isEmpty())
        return;
    const TDecoderChannel& entry = Channels[size_t(channel)];
    if (entry.LinkState != lsConnected) {
        WriteDebugLog(2, "AGW: data for channel " + QByteArray::number(channel) + " without a link dropped");
        return;
    }
    // New data goes behind what already waits, so the order is kept even when the engine has room
    // at once.
    Flows[size_t(channel)].Pending += data;
    SendPendingData(channel);
}

// Sends chunks while the engine holds fewer frames than the limit, and leaves the rest for the
// next "Y" answer. When the engine gives no counts the limit does not apply and the whole buffer
// goes out.
void TAGWControl::SendPendingData(int channel)
{
    TAgwLinkFlow& flow = Flows[size_t(channel)];
    const TDecoderChannel& entry = Channels[size_t(channel)];
    while (!flow.Pending.isEmpty() && (!EngineCountsFrames || flow.EngineFrames < AgwEngineFrameLimit)) {
        WriteString(AgwDataFrame(entry.RadioPort, entry.MyCall, entry.RemoteCall, flow.Pending.left(AgwDataChunk)));
        flow.Pending.remove(0, AgwDataChunk);
        // Counted here because the engine's own figure comes later; otherwise one call could send
        // far past the limit.
        ++flow.EngineFrames;
        // Frames sent while a question is out may be missing from its answer, so they are counted
        // apart and added when it comes.
        if (flow.AskedPolls >= 0)
            ++flow.SentSinceAsk;
    }
}

// Sends the disconnect at once and gives up data still waiting here. A caller that wants the data
// delivered must hold the call back through DisconnectWaiting.
void TAGWControl::SendDisconnect(int channel)
{
    const TDecoderChannel& entry = Channels[size_t(channel)];
    const QByteArray& pending = Flows[size_t(channel)].Pending;
    if (!pending.isEmpty())
        WriteDebugLog(1, "AGW: link " + entry.RemoteCall + " - " + entry.MyCall + " ended with " +
                             QByteArray::number(pending.size()) + " bytes not sent");
    WriteString(BuildAgwFrame('d', entry.RadioPort, entry.MyCall, entry.RemoteCall));
    // Clearing the flow also clears its deadline, so the new one has to be set afterwards.
    ForgetLinkFlow(channel);
    ExpectAnswer(channel, 0);
}

void TAGWControl::ForgetLinkFlow(int channel)
{
    Flows[size_t(channel)] = TAgwLinkFlow();
}

void TAGWControl::ExpectAnswer(int channel, int digipeaters)
{
    // Times are fractions of a day, hence 86400. Each digipeater adds two waits: a direct link
    // gets one AgwAnswerWaitSeconds, a path over two digipeaters gets five.
    Flows[size_t(channel)].AnswerDue = UtcNow() + AgwAnswerWaitSeconds * (2 * digipeaters + 1) / 86400.0;
}

// Frees channels whose connect or disconnect the engine never answered. Without it they would stay
// in that state and could not take another link.
void TAGWControl::EndUnansweredLinks()
{
    const TDateTime now = UtcNow();
    for (int channel = 1; channel < DecoderChannelCount; ++channel) {
        TDecoderChannel& entry = Channels[size_t(channel)];
        TAgwLinkFlow& flow = Flows[size_t(channel)];
        const bool connecting = entry.LinkState == lsConnecting;
        // While DisconnectWaiting is set no "d" has gone out yet, so there is no answer to wait
        // for.
        if (!connecting && (entry.LinkState != lsDisconnecting || flow.DisconnectWaiting))
            continue;
        // A state that no frame to the engine started is timed from here.
        if (flow.AnswerDue == 0) {
            ExpectAnswer(channel, 0);
            continue;
        }
        if (now < flow.AnswerDue)
            continue;
        WriteDebugLog(1, "AGW: the engine did not answer the " + QByteArray(connecting ? "connect" : "disconnect") +
                             " of " + MakePrintable(entry.RemoteCall) + " - " + MakePrintable(entry.MyCall) +
                             "; channel " + QByteArray::number(channel) + " is idle again");
        // An engine that is still calling stops.
        if (connecting)
            WriteString(BuildAgwFrame('d', entry.RadioPort, entry.MyCall, entry.RemoteCall));
        ForgetLinkFlow(channel);
        entry.LinkState = lsIdle;
    }
}

// Runs at each poll while the port is open. A channel with waiting data or a waiting disconnect
// asks the engine for its frame count, one question at a time; the answer is used in HandleFrame.
void TAGWControl::FollowLinkFlows()
{
    for (int channel = 1; channel < DecoderChannelCount && EngineCountsFrames; ++channel) {
        TAgwLinkFlow& flow = Flows[size_t(channel)];
        if (flow.Pending.isEmpty() && !flow.DisconnectWaiting)
            continue;
        const TDecoderChannel& entry = Channels[size_t(channel)];
        // AskedPolls below 0 means that no question is out; from 0 up it counts the polls since
        // the question.
        if (flow.AskedPolls < 0) {
            WriteString(BuildAgwFrame('Y', entry.RadioPort, entry.MyCall, entry.RemoteCall));
            flow.AskedPolls = 0;
            flow.SentSinceAsk = 0;
        } else if (++flow.AskedPolls >= AgwCountWaitPolls) {
            WriteDebugLog(1, "AGW: the engine does not answer \"Y\"; data and disconnects go to it at once");
            // One unanswered question switches the whole connection over, not just this channel.
            // ForgetEngineLink turns counting on again for the next connection.
            EngineCountsFrames = false;
        }
    }
    if (EngineCountsFrames)
        return;
    for (int channel = 1; channel < DecoderChannelCount; ++channel) {
        TAgwLinkFlow& flow = Flows[size_t(channel)];
        flow.AskedPolls = -1;
        // Data goes first, because SendDisconnect drops whatever is still waiting.
        SendPendingData(channel);
        if (flow.DisconnectWaiting)
            SendDisconnect(channel);
    }
}

void TAGWControl::DisconnectChannel(int radioPort, int channel)
{
    QMutexLocker locker(&PollLock);
    if (!ValidLinkChannel(channel))
        return;
    // Taken before the base routine runs, since the choice below depends on the state the link had
    // when the call came.
    const quint8 state = Channels[size_t(channel)].LinkState;
    TAgwLinkFlow& flow = Flows[size_t(channel)];
    // A connected link with data here or in the engine is ended later, when a "Y" answer shows 0
    // frames and nothing waits. Calling again while the state is lsDisconnecting sends the
    // disconnect at once and gives up the rest.
    if (state == lsConnected && EngineCountsFrames && (!flow.Pending.isEmpty() || flow.EngineFrames > 0))
        flow.DisconnectWaiting = true;  // the engine would drop what it holds
    else if (state == lsConnecting || state == lsConnected || state == lsDisconnecting)
        SendDisconnect(channel);
    TDecoder::DisconnectChannel(radioPort, channel);
}

// Ends the link without waiting for data; what is still in the flow is logged and dropped.
void TAGWControl::DisconnectChannelNow(int radioPort, int channel)
{
    QMutexLocker locker(&PollLock);
    if (!ValidLinkChannel(channel))
        return;
    const quint8 state = Channels[size_t(channel)].LinkState;
    if (state == lsConnecting || state == lsConnected || state == lsDisconnecting)
        SendDisconnect(channel);
    TDecoder::DisconnectChannel(radioPort, channel);
}

// Gives the channel for a link the engine reports: the one already holding this pair of calls,
// which is also how the answer to our own connect finds its channel, or else the first one without
// a key. -1 means the link has to be refused.
int TAGWControl::IncomingLinkChannel(const QByteArray& remoteCall, const QByteArray& ownCall)
{
    // A link over whose end its window has not seen yet: taking the new one there would carry the
    // old session on.
    const int held = FindChannel(remoteCall, ownCall);
    if (held > 0)
        return Channels[size_t(held)].LinkState == lsIdle ? -1 : held;
    // The configured count is kept between 1 and the last channel, so a count of 0 still leaves
    // channel 1.
    const int last = std::clamp(PacketChannelCount, 1, DecoderChannelCount - 1);
    for (int channel = 1; channel <= last; ++channel) {
        TDecoderChannel& entry = Channels[size_t(channel)];
        if (entry.Key.isEmpty()) {
            // Taking the key here reserves the channel, so a second report for the same pair finds
            // it again.
            entry.Key = remoteCall + ';' + ownCall;
            return channel;
        }
    }
    return -1;
}

// Frames are handled before the port is checked, so what arrived ahead of a lost connection still
// counts. They also come before the deadlines, so an answer read in this poll saves its link from
// being ended.
void TAGWControl::DoPoll()
{
    ReadFrames();
    while (!Frames.isEmpty()) {
        const QByteArray bytes = Frames.takeFirst();
        // FromBytes needs a full header, so anything shorter is skipped.
        if (bytes.size() < AgwHeaderSize)
            continue;
        HandleFrame(TAgwFrame::FromBytes(bytes));
    }
    if (!IsPortOpen()) {
        EndLinksWithoutEngine();
        return;
    }
    FollowLinkFlows();
    EndUnansweredLinks();
}

// With the port closed no answer can come, so connecting, connected and disconnecting links become
// idle at once and their waiting data is dropped.
void TAGWControl::EndLinksWithoutEngine()
{
    for (int channel = 1; channel < DecoderChannelCount; ++channel) {
        TDecoderChannel& entry = Channels[size_t(channel)];
        if (entry.LinkState != lsConnecting && entry.LinkState != lsConnected && entry.LinkState != lsDisconnecting)
            continue;
        WriteDebugLog(1, "AGW: no connection to the engine; link " + MakePrintable(entry.RemoteCall) + " - " +
                             MakePrintable(entry.MyCall) + " ended");
        ForgetLinkFlow(channel);
        entry.LinkState = lsIdle;
    }
}

void TAGWControl::QueueMonitor(const QByteArray& text)
{
    const int target = ReceiveChannel(0);
    if (target < 0)
        return;
    QueueReceived(0, text, rkMonitor);
    // The engine sends every frame heard, the station's own links' too, whether a window reads them
    // or not.
    TThreadStringListLocker locker(EnsureChannelReceiveQueue(target));
    TStringList& list = locker.List();
    // Starts below zero so that the sum is the number over the limit: with a limit of 200, 203
    // monitor entries give 3. Other kinds are not counted and stay in the queue.
    int excess = -AgwMonitorKeep;
    for (int i = 0; i < list.Count(); ++i)
        excess += ReceiveKindOfObject(list.GetObject(i)) == rkMonitor ? 1 : 0;
    if (excess <= 0)
        return;
    for (int i = 0; i < list.Count() && excess > 0;) {
        if (ReceiveKindOfObject(list.GetObject(i)) == rkMonitor) {
            // The next entry moves into this place, so the index stays. Going from the front
            // removes the oldest first.
            list.Delete(i);
            --excess;
        } else {
            ++i;
        }
    }
    if (!MonitorDropLogged) {
        WriteDebugLog(2, "AGW: monitor frames of channel " + QByteArray::number(target) +
                             " are not read; the oldest are dropped");
        MonitorDropLogged = true;
    }
}

// Carries out one frame from the engine. In "C", "D" and "d" the other station is the sender; in
// "Y" the calls stand as we sent them, so the lookup there is turned round.
void TAGWControl::HandleFrame(const TAgwFrame& frame)
{
    switch (frame.DataKind) {
    case 'C': {
        // The engine names the other station in "call from" and ours in "call to".
        const int channel = IncomingLinkChannel(frame.CallFrom, frame.CallTo);
        if (channel < 0) {
            // Nobody would answer it: the caller is sent away instead of being left on the air.
            WriteDebugLog(2, "AGW: no free channel for the link " + MakePrintable(frame.CallFrom) + " - " +
                                 MakePrintable(frame.CallTo) + ", disconnected");
            // Port and calls come from the frame, with the calls swapped, because in what we send
            // our own call stands first.
            WriteString(BuildAgwFrame('d', frame.Port, frame.CallTo, frame.CallFrom));
            return;
        }
        TDecoderChannel& entry = Channels[size_t(channel)];
        // Our "d" went while the engine was still calling; an engine goes on calling and reports the
        // link once the other station answers: it is ended again instead of being followed.
        if (entry.LinkState == lsDisconnecting && !Flows[size_t(channel)].DisconnectWaiting) {
            WriteDebugLog(2, "AGW: link " + MakePrintable(frame.CallFrom) + " - " + MakePrintable(frame.CallTo) +
                                 " came up after its disconnect, disconnected again");
            WriteString(BuildAgwFrame('d', frame.Port, frame.CallTo, frame.CallFrom));
            return;
        }
        // The other station started its live link again (a restarted program calling anew): the
        // engine dropped the frames it held, and the session on the link cannot go on. The link is
        // ended; the station may call again and get a new session.
        if (entry.LinkState == lsConnected) {
            WriteDebugLog(1, "AGW: link " + MakePrintable(frame.CallFrom) + " - " + MakePrintable(frame.CallTo) +
                                 " was started again by the other station, disconnected");
            WriteString(BuildAgwFrame('d', frame.Port, frame.CallTo, frame.CallFrom));
            ForgetLinkFlow(channel);
            entry.LinkState = lsIdle;
            return;
        }
        // Starts the link with an empty flow; this also removes the deadline set when we asked for
        // the connect.
        ForgetLinkFlow(channel);
        entry.RemoteCall = frame.CallFrom;
        entry.MyCall = frame.CallTo;
        entry.LinkState = lsConnected;
        // The engine's wording tells who called: the text with "connected with" marks a link made
        // from here.
        entry.Outgoing = PosNoCase(QByteArrayLiteral("connected with"), frame.Data) > 0;
        entry.RadioPort = frame.Port;
        if (ShowLinkMessages) {
            // The engine ends its text with CR and a NUL; the line gets one line end.
            QByteArray text = frame.Data;
            while (!text.isEmpty() && (text.back() == '\0' || text.back() == '\r'))
                text.chop(1);
            QueueReceived(channel, text + "\r\n", rkLinkMessage);
        }
        break;
    }
    case 'D': {
        const int channel = FindChannel(frame.CallFrom, frame.CallTo);
        if (channel > 0)
            QueueReceived(channel, frame.Data, rkProtocolData);
        else
            WriteDebugLog(3, "AGW: data of an unknown link dropped: " + frame.CallFrom + " - " + frame.CallTo);
        break;
    }
    case 'I':
        QueueMonitor(frame.Data);
        break;
    case 'X':
        // The engine's answer to a registration: 1 registered, 0 refused (another client holds it).
        if (!frame.Data.isEmpty() && frame.Data.at(0) == 0) {
            WriteDebugLog(1, "AGW: the engine refused to register " + frame.CallFrom +
                                 "; connects to it will not come in");
            // Out of the list, the call is asked for again the next time RegisterCall gets it.
            RegisteredCalls.removeAll(frame.CallFrom);
        } else {
            WriteDebugLog(3, "AGW: " + frame.CallFrom + " registered");
        }
        break;
    case 'Y': {
        // The engine's count of the link's frames not yet acknowledged, with the calls as asked.
        const int channel = FindChannel(frame.CallTo, frame.CallFrom);
        if (channel <= 0 || frame.Data.size() < 4)
            break;
        TAgwLinkFlow& flow = Flows[size_t(channel)];
        // An answer nobody waits for is ignored; it would overwrite the count with an older one.
        if (flow.AskedPolls < 0)
            break;
        const quint32 count = LittleEndian32(frame.Data, 0);
        // The limit keeps a huge count within int. An answer of 2 with 1 frame sent since the
        // question makes 3; if the engine had already counted that frame the sum is too high for a
        // moment, which merely delays sending until the next answer.
        flow.EngineFrames = int(qMin<quint32>(count, AgwMaxDataLength)) + flow.SentSinceAsk;
        flow.AskedPolls = -1;
        flow.SentSinceAsk = 0;
        // Waiting data uses the room first. The disconnect follows only when nothing waits here
        // and the engine holds nothing, so the last frames reach the other station.
        SendPendingData(channel);
        if (flow.DisconnectWaiting && flow.Pending.isEmpty() && flow.EngineFrames == 0)
            SendDisconnect(channel);
        break;
    }
    case 'd': {
        const int channel = FindChannel(frame.CallFrom, frame.CallTo);
        if (channel > 0) {
            if (!Flows[size_t(channel)].Pending.isEmpty())
                WriteDebugLog(1, "AGW: link " + MakePrintable(frame.CallFrom) + " - " + MakePrintable(frame.CallTo) +
                                     " ended with " + QByteArray::number(Flows[size_t(channel)].Pending.size()) +
                                     " bytes not sent");
            // The log line above reads the waiting data, so the flow is cleared after it. The
            // channel keeps its key: until that is released, IncomingLinkChannel refuses a new
            // link of the same pair.
            ForgetLinkFlow(channel);
            Channels[size_t(channel)].LinkState = lsIdle;
        }
        break;
    }
    default:
        break;
    }
}

// Has to run before the decoder list can make a driver of the AGW family; the modem type is passed
// on to the new object.
void InstallAGWDriverCreator()
{
    InstallDriverCreator(TDriverFamily::AGW, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<TAGWControl>(modemType);
    });
}
