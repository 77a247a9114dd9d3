#include "PTC2HostLink.h"
#include "PTC2HostThread.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

namespace {

QByteArray Ptc2LinkHex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

class TTestDecoder : public TDecoder
{
public:
    TTestDecoder() : TDecoder(QByteArrayLiteral("PTC-II")) {}
    bool Initialize(int) override { return true; }
};

// An in-memory pipe: what the link writes, and what the emulated modem has sent.
class TPipeStream : public TPTC2Stream
{
public:
    bool Open(const QByteArray& description, int, int, quint8) override
    {
        QMutexLocker locker(&lock_);
        Description = description;
        open_ = !Refuse;
        return open_;
    }
    void Close() override
    {
        QMutexLocker locker(&lock_);
        open_ = false;
    }
    bool IsOpen() override
    {
        QMutexLocker locker(&lock_);
        return open_;
    }
    QByteArray ErrorText() override { return QByteArrayLiteral("port refused"); }
    QByteArray ReadAll() override
    {
        QMutexLocker locker(&lock_);
        QByteArray data;
        data.swap(toLink_);
        return data;
    }
    void Write(const QByteArray& data) override
    {
        QMutexLocker locker(&lock_);
        fromLink_.append(data);
    }
    void SetDTR(bool on) override { DTR = on; }
    quint8 ModemLines() override { return 0x15; }
    QByteArray Name() override { return QByteArrayLiteral("COM5"); }

    void Send(const QByteArray& data)
    {
        QMutexLocker locker(&lock_);
        toLink_.append(data);
    }
    QByteArray TakeWritten()
    {
        QMutexLocker locker(&lock_);
        QByteArray data;
        data.swap(fromLink_);
        return data;
    }

    QByteArray Description;
    bool Refuse = false;
    std::atomic<bool> DTR{false};

private:
    QMutex lock_;
    bool open_ = false;
    QByteArray toLink_, fromLink_;
};

// A reply of the emulated modem on the wire.
QByteArray Reply(int channel, int code, const QByteArray& info)
{
    QByteArray frame(1, char(channel));
    frame.append(char(code));
    if (code >= 1 && code <= 5)
        frame.append(info + '\0');
    else if (code >= 6)
        frame.append(char(info.size() - 1)).append(info);
    const quint16 crc = PtcCrc16(frame);
    return QByteArrayLiteral("\xAA\xAA") + PtcStuff(frame + char(crc & 0xFF) + char(crc >> 8));
}
QByteArray Nak()
{
    return Ptc2LinkHex("aaaaaa55");
}
QByteArray Wire(const QByteArray& unframed, bool restart, bool toggle)
{
    return EncodePtcFrame(unframed, restart, toggle);
}

class Ptc2Link : public ::testing::Test
{
protected:
    void SetUp() override
    {
        decoder.ShowLinkMessages = true;
        link.RequestOpen(QByteArrayLiteral("COM5:38400"), 31, false);
        Cycle();
        ASSERT_TRUE(link.PortOpen());
        ASSERT_EQ(pipe.Description, QByteArrayLiteral("COM5:38400,N,8,1"));
    }
    // One cycle after the modem sent `reply`; returns what the link wrote.
    QByteArray Cycle(const QByteArray& reply = QByteArray(), qint64 advanceMs = 10)
    {
        now += advanceMs;
        pipe.Send(reply);
        link.Cycle(now);
        return pipe.TakeWritten();
    }
    // Enters host mode and answers the first polls until the link is quiet; the last frame
    // sent stays in flight.
    QByteArray EnterHostMode()
    {
        decoder.HostModeActive = true;
        return Cycle();
    }
    // An empty answer to whatever is in flight.
    QByteArray AnswerInFlight()
    {
        const QByteArray frame = link.FrameInFlight();
        return frame.isEmpty() ? QByteArray() : Reply(quint8(frame.at(0)), 0, {});
    }
    bool AnswerUntilInFlight(const QByteArray& frame)
    {
        for (int i = 0; i < 10 && link.FrameInFlight() != frame; ++i)
            Cycle(AnswerInFlight());
        return link.FrameInFlight() == frame;
    }
    QList<QByteArray> ReceiveItems(int channel, QList<int>* kinds = nullptr)
    {
        QList<QByteArray> items;
        TThreadStringList* queue = decoder.ChannelReceiveQueue(channel);
        if (!queue)
            return items;
        QByteArray line;
        TStringList::Object object = nullptr;
        while (queue->TakeFirstWithObject(line, object)) {
            items.append(line);
            if (kinds)
                kinds->append(ReceiveKindOfObject(object));
        }
        return items;
    }

    TTestDecoder decoder;
    TPTC2HostShared shared;
    TPipeStream pipe;
    TPTC2HostLink link{decoder, shared, pipe};
    qint64 now = 0;
};

}  // namespace

TEST_F(Ptc2Link, FirstFramesCarryRestartThenToggle)
{
    EXPECT_TRUE(pipe.DTR.load());
    // The status poll goes first (the rotation starts at 254), with both bits.
    EXPECT_EQ(EnterHostMode().toHex(), Ptc2LinkHex("aaaafec100474a43").toHex());
    EXPECT_EQ(link.FrameInFlight(), MakePtcCommand(254, "G"));
    // Its reply goes to the status queue; the queued G poll follows without bits.
    EXPECT_EQ(Cycle(Reply(254, 7, "\x20")).toHex(), Ptc2LinkHex("aaaaff0100476b55").toHex());
    EXPECT_EQ(decoder.StatusQueue.Get(0), QByteArrayLiteral("S= "));
    // An idle G reply: the next G poll carries the toggle bit again.
    EXPECT_EQ(Cycle(Reply(255, 0, {})).toHex(), Wire(MakePtcCommand(255, "G"), false, true).toHex());
    // Leaving host mode and coming back restarts the sequence.
    decoder.HostModeActive = false;
    link.ClearFrameInFlight();
    EXPECT_TRUE(Cycle().isEmpty());
    decoder.HostModeActive = true;
    EXPECT_EQ(Cycle().toHex(), Wire(MakePtcCommand(255, "G"), true, true).toHex());
}

TEST_F(Ptc2Link, NakAndBadCrcResendTheSameBytes)
{
    // A retry of the first frame keeps its toggle bit; the restart bit went with the first try.
    EnterHostMode();
    EXPECT_EQ(Cycle(Nak()).toHex(), Wire(MakePtcCommand(254, "G"), false, true).toHex());
    const QByteArray second = Cycle(Reply(254, 7, "\x20"));
    EXPECT_EQ(second.toHex(), Wire(MakePtcCommand(255, "G"), false, false).toHex());
    // NAK: the same bytes go out again.
    EXPECT_EQ(Cycle(Nak()).toHex(), second.toHex());
    // A reply with a broken CRC is dropped and the frame sent again.
    QByteArray broken = Reply(255, 0, {});
    broken[broken.size() - 1] = char(broken.at(broken.size() - 1) ^ 0x01);
    EXPECT_EQ(Cycle(broken).toHex(), second.toHex());
    EXPECT_EQ(decoder.HostLinkCounters[hcNakIdle].load(), 3);
    EXPECT_EQ(decoder.HostLinkCounters[hcConsecutiveNaks].load(), 2);
    EXPECT_EQ(PTC2RetryText(decoder), QByteArrayLiteral("PTC-II serial-comm retry count= 3"));
    const QList<QByteArray> notices = ReceiveItems(31).mid(2);
    EXPECT_EQ(notices, (QList<QByteArray>{"<Brevant error: PTC-II CRC-Host Mode NAK code received>\r\n",
                                          "<Brevant: PTC-II host mode CRC error detected, retry>\r\n",
                                          "<Brevant error: PTC-II host mode CRC error detected, packet ignored>\r\n",
                                          "<Brevant: PTC-II host mode CRC error detected, retry>\r\n"}));
    // The answer arrives: dispatched, and the counters start over.
    Cycle(Reply(255, 7, Ptc2LinkHex("04")));
    EXPECT_EQ(link.FrameInFlight(), MakePtcCommand(3, "G"));
    EXPECT_EQ(decoder.HostLinkCounters[hcConsecutiveNaks].load(), 0);
    EXPECT_FALSE(decoder.HostLinkLost.load());
}

TEST_F(Ptc2Link, SilenceRetriesAndReportsTheLinkLost)
{
    EnterHostMode();
    const QByteArray first = Cycle(Reply(254, 7, "\x20"));
    EXPECT_TRUE(Cycle({}, 2000).isEmpty());  // within the command time-out
    for (int retry = 1; retry <= 5; ++retry) {
        SCOPED_TRACE(retry);
        EXPECT_EQ(Cycle({}, 3001).toHex(), first.toHex());
        EXPECT_EQ(decoder.TimeoutCount.load(), retry);
        // Lost is reported while the sixth try goes out.
        EXPECT_EQ(decoder.HostLinkLost.load(), retry == 5);
    }
    // The modem comes back: the counters restart (the flag stays for the windows to act on).
    Cycle(Reply(255, 0, {}));
    EXPECT_EQ(decoder.TimeoutCount.load(), 0);
}

TEST_F(Ptc2Link, FiveNaksInARowReportTheLinkLost)
{
    EnterHostMode();
    for (int nak = 1; nak <= 5; ++nak) {
        Cycle(Nak());
        EXPECT_EQ(decoder.HostLinkLost.load(), nak == 5);
    }
}

// A port that closes under the link (USB unplugged) is the modem lost, at once.
TEST_F(Ptc2Link, PortLostUnderTheLinkIsTheModemLost)
{
    EnterHostMode();
    pipe.Close();
    Cycle();
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(decoder.HostLinkLost.load());
    EXPECT_TRUE(Cycle().isEmpty());  // nothing more is sent to the dead port
}

// Line noise on a reply's length byte makes it look far longer than it is; lost bytes make it
// shorter. The repeat the modem sends after the time-out is read as a frame of its own, not
// swallowed into the broken one.
struct BrokenReply {
    const char* name;
    int byte;  // wire index (after the AA AA header) set to 0xF0, or -1
    int cut;   // bytes lost at the end
};

class Ptc2LinkBrokenReply : public Ptc2Link, public ::testing::WithParamInterface<BrokenReply>
{
};

TEST_P(Ptc2LinkBrokenReply, IsOverAfterOneRetry)
{
    EnterHostMode();
    const QByteArray reply = Reply(254, 7, "\x22\x03\x02\x05");
    QByteArray broken = reply.left(reply.size() - GetParam().cut);
    if (GetParam().byte >= 0)
        broken[GetParam().byte] = char(0xF0);
    EXPECT_TRUE(Cycle(broken).isEmpty());
    // The time-out: the same frame again, answered intact this time.
    EXPECT_EQ(Cycle({}, 3001).toHex(), Wire(MakePtcCommand(254, "G"), false, true).toHex());
    Cycle(reply);
    EXPECT_EQ(decoder.StatusQueue.Count(), 1);
    EXPECT_EQ(decoder.TimeoutCount.load(), 0);
    EXPECT_EQ(decoder.HostLinkCounters[hcConsecutiveNaks].load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ptc2LinkBrokenReply,
                         ::testing::Values(BrokenReply{"LengthByte", 4, 0}, BrokenReply{"TailLost", -1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ptc2Link, StrayInputIsDropped)
{
    EnterHostMode();
    const QByteArray first = Wire(MakePtcCommand(254, "G"), false, true);
    // A reply for another channel drops the sync; the frame stays in flight until it times out.
    EXPECT_TRUE(Cycle(Reply(31, 7, "zz")).isEmpty());
    EXPECT_EQ(ReceiveItems(31).size(), 0);
    EXPECT_EQ(link.FrameInFlight(), MakePtcCommand(254, "G"));
    EXPECT_EQ(Cycle({}, 3001).toHex(), first.toHex());
    // With nothing in flight (the driver busy, no queues), input is thrown away.
    decoder.BusyCount = 1;
    EXPECT_EQ(Cycle(Reply(254, 7, "\x20")), Wire(MakePtcCommand(255, "G"), false, false));  // queued before
    EXPECT_TRUE(Cycle(Reply(255, 7, Ptc2LinkHex("04"))).isEmpty());  // busy: no polls from the G list
    EXPECT_TRUE(link.FrameInFlight().isEmpty());
    EXPECT_TRUE(Cycle(Reply(31, 7, "late")).isEmpty());
    EXPECT_EQ(ReceiveItems(31).size(), 0);
    decoder.BusyCount = 0;
}

TEST_F(Ptc2Link, GReplyQueuesPollsInReverseOrder)
{
    EnterHostMode();
    Cycle(Reply(254, 7, "\x20"));  // the G poll of 255 is now in flight
    // Channels 3, 31 and 252 have output; outside fax mode 252 is not polled.
    EXPECT_EQ(Cycle(Reply(255, 7, Ptc2LinkHex("0420fd"))).toHex(), Wire(MakePtcCommand(31, "G"), false, true).toHex());
    EXPECT_EQ(Cycle(Reply(31, 7, "hello")).toHex(), Wire(MakePtcCommand(3, "G"), false, false).toHex());
    QList<int> kinds;
    EXPECT_EQ(ReceiveItems(31, &kinds), QList<QByteArray>{"hello"});
    EXPECT_EQ(kinds, QList<int>{rkProtocolData});
    Cycle(Reply(3, 4, "fm DL1AB to DL2CD"));
    kinds.clear();
    EXPECT_EQ(ReceiveItems(3, &kinds), QList<QByteArray>{"fm DL1AB to DL2CD\r\n"});
    EXPECT_EQ(kinds, QList<int>{rkMonitor});
}

TEST_F(Ptc2Link, RepliesGoToTheirQueues)
{
    EnterHostMode();
    Cycle(Reply(254, 7, "\x20"));
    // Waiting reply for a command on the Pactor channel.
    link.AddWaitingReply(31, "%V");
    decoder.EnsureChannelSendQueue(31).Add(MakePtcCommand(31, "%V"));
    EXPECT_EQ(QByteArray(link.GetWaitingReply(31, "%V")), QByteArray(1, '\0'));
    EXPECT_EQ(Cycle(Reply(255, 0, {})), Wire(MakePtcCommand(31, "%V"), false, true));
    Cycle(Reply(31, 1, "4.1"));
    EXPECT_EQ(link.GetWaitingReply(31, "%V"), QByteArrayLiteral("4.1"));
    EXPECT_EQ(ReceiveItems(31), QList<QByteArray>{"4.1\r\n"});
    // Link status text.
    decoder.EnsureChannelSendQueue(31).Add(MakePtcCommand(31, "C DL1AB"));
    Cycle(Reply(255, 0, {}));
    Cycle(Reply(31, 3, "CONNECTED to DL1AB"));
    EXPECT_EQ(decoder.StatusQueue.Get(decoder.StatusQueue.Count() - 1), QByteArrayLiteral("L=31;CONNECTED to DL1AB"));
}

TEST_F(Ptc2Link, ModemLogReplies)
{
    link.RequestOpen(QByteArrayLiteral("COM5:38400"), 31, true);
    Cycle();
    EnterHostMode();
    Cycle(Reply(254, 7, "\x20"));
    // Queues empty and nothing in flight after this reply: the 248 poll goes before the idle G.
    EXPECT_EQ(Cycle(Reply(255, 0, {})), Wire(MakePtcCommand(248, "G"), false, true));
    Cycle(Reply(248, 7, Ptc2LinkHex("0000003c78")));
    ASSERT_NE(decoder.ModemLogLines(), nullptr);
    ASSERT_EQ(decoder.ModemLogLines()->Count(), 2);
    EXPECT_TRUE(decoder.ModemLogLines()->Get(0).endsWith(" -----modem host-mode log started-----"));
    EXPECT_EQ(decoder.ModemLogLines()->Get(1), QByteArrayLiteral("0000/00/00 00:01:00 x"));
    // A time after one day counts from 1 January 2000; a short reply is refused.
    Cycle(Reply(255, 0, {}), 3001);
    Cycle(Reply(254, 7, "\x20"));
    decoder.BusyCount = 0;
    QByteArray sent = Cycle(Reply(255, 0, {}));
    EXPECT_EQ(sent, Wire(MakePtcCommand(248, "G"), false, (sent.at(3) & 0x80) != 0));
    Cycle(Reply(248, 7, Ptc2LinkHex("00015181") + "\x01y\xFF"));
    EXPECT_EQ(decoder.ModemLogLines()->Get(2), QByteArrayLiteral("2000/01/02 00:00:01 y"));
}

TEST_F(Ptc2Link, DataIsHeldWhileTheModemHoldsTooMuch)
{
    EnterHostMode();
    Cycle(Reply(254, 7, "\x20"));
    decoder.EnsureChannelSendQueue(5).Add(MakePtcData(5, "hello"));
    EXPECT_EQ(Cycle(Reply(255, 0, {})), Wire(MakePtcData(5, "hello"), false, true));
    QList<int> kinds;
    EXPECT_EQ(ReceiveItems(5, &kinds), QList<QByteArray>{"hello"});
    EXPECT_EQ(kinds, QList<int>{rkOwnSent});
    Cycle(Reply(5, 0, {}));
    // Data went out: the L query asks what is still inside the modem: 40 * 256 bytes.
    ASSERT_TRUE(AnswerUntilInFlight(MakePtcCommand(5, "L")));
    Cycle(Reply(5, 1, "0 0 40 0"));
    decoder.EnsureChannelSendQueue(5).Add(MakePtcData(5, "more"));
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(Cycle(AnswerInFlight()).contains("more"));
    EXPECT_EQ(decoder.ChannelSendQueue(5)->Count(), 1);
    // The modem drained: the next L query lets the data go.
    Cycle(AnswerInFlight(), 3001);
    ASSERT_TRUE(AnswerUntilInFlight(MakePtcCommand(5, "L")));
    QByteArray sent = Cycle(Reply(5, 1, "0 0 0 0"));
    for (int i = 0; i < 5 && !sent.contains("more"); ++i)
        sent = Cycle(AnswerInFlight());
    EXPECT_TRUE(sent.contains("more"));
    EXPECT_EQ(decoder.ChannelSendQueue(5)->Count(), 0);
}

TEST_F(Ptc2Link, AnyLargeBufferCountHoldsTheData)
{
    // Counts far past what a modem holds (a garbled or hostile L reply) hold the data too.
    EnterHostMode();
    Cycle(Reply(254, 7, "\x20"));
    decoder.EnsureChannelSendQueue(5).Add(MakePtcData(5, "hello"));
    Cycle(Reply(255, 0, {}));
    Cycle(Reply(5, 0, {}));
    for (const char* count : {"0 0 99999999 0", "0 0 2147483647 0", "0 0 16777216 0"}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(AnswerUntilInFlight(MakePtcCommand(5, "L")));
        Cycle(Reply(5, 1, count));
        decoder.EnsureChannelSendQueue(5).Add(MakePtcData(5, "more"));
        for (int i = 0; i < 20; ++i)
            EXPECT_FALSE(Cycle(AnswerInFlight()).contains("more"));
        EXPECT_EQ(decoder.ChannelSendQueue(5)->Count(), 1);
        decoder.ChannelSendQueue(5)->Clear();
        Cycle(AnswerInFlight(), 3001);  // the next L query is due
    }
}

TEST_F(Ptc2Link, TerminalModePassesBytesThrough)
{
    link.TerminalOutput.Add("VER\r");
    pipe.Send("PTC-II");
    EXPECT_EQ(Cycle(), QByteArrayLiteral("VER\r"));
    QByteArray text;
    EXPECT_TRUE(link.TerminalInput.TakeText(0, text));
    EXPECT_EQ(text, QByteArrayLiteral("PTC-II"));
    link.RequestModemLines();
    Cycle();
    EXPECT_EQ(link.ModemLines(), 0x15);
    link.RequestClose();
    Cycle();
    EXPECT_FALSE(link.PortOpen());
    EXPECT_FALSE(pipe.IsOpen());
}

TEST(Ptc2Thread, OpensRunsAndStops)
{
    TTestDecoder decoder;
    TPipeStream pipe;
    {
        TPTC2HostThread thread(decoder, pipe);
        EXPECT_EQ(thread.GetModemLines(), 0);  // closed: no lines, no wait
        ASSERT_TRUE(thread.Open(QByteArrayLiteral("COM5"), 31, false));
        EXPECT_EQ(pipe.Description, QByteArrayLiteral("COM5:57600,N,8,1"));
        EXPECT_EQ(thread.GetModemLines(), 0x15);
        thread.WriteString("VER\r");
        QElapsedTimer timer;
        timer.start();
        QByteArray written;
        while (written.size() < 4 && timer.elapsed() < 2000) {
            written += pipe.TakeWritten();
            QThread::msleep(5);
        }
        EXPECT_EQ(written, QByteArrayLiteral("VER\r"));
        pipe.Send("cmd:");
        while (thread.ReadString(4).isEmpty() && timer.elapsed() < 4000)
            QThread::msleep(5);
        EXPECT_TRUE(thread.StopAndWait());
        EXPECT_TRUE(thread.Finished());
    }
    TPipeStream refusing;
    refusing.Refuse = true;
    TPTC2HostThread thread(decoder, refusing);
    EXPECT_FALSE(thread.Open(QByteArrayLiteral("COM6:9600"), 31, false));
    EXPECT_EQ(thread.OpenError(), QByteArrayLiteral("port refused"));
}
