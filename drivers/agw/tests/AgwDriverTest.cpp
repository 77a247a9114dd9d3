#include "AGWDriver.h"
#include "AGWFrames.h"

#include "../../tests/DriverTestSupport.h"
#include "ScriptedAgwEngine.h"

#include "DateTimeUtils.h"
#include "DecoderList.h"
#include "ProgramClock.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

QByteArrayList Messages(TDecoder& driver, int channel, int wantKind)
{
    QByteArrayList lines;
    QByteArray text;
    int kind = 0;
    while (driver.ReadChannel(0, channel, text, kind))
        if (kind == wantKind)
            lines << text;
    return lines;
}

}  // namespace

// --- Frames ---------------------------------------------------------------------------------------

TEST(AgwFrames, LayoutOfABuiltFrame)
{
    const QByteArray bytes = BuildAgwFrame('C', 2, "AA1BCDEFGHIJK", "BB2", "xyz");
    ASSERT_EQ(bytes.size(), 39);
    EXPECT_EQ(quint8(bytes[0]), 2);
    EXPECT_EQ(bytes.mid(1, 3), QByteArray(3, '\0'));
    EXPECT_EQ(bytes[4], 'C');
    EXPECT_EQ(bytes.mid(5, 3), QByteArray(3, '\0'));
    EXPECT_EQ(bytes.mid(8, 10), "AA1BCDEFGH");  // cut to 10
    EXPECT_EQ(bytes.mid(18, 10), QByteArray("BB2") + QByteArray(7, '\0'));
    EXPECT_EQ(bytes.mid(28, 4), QByteArray("\x03\x00\x00\x00", 4));
    EXPECT_EQ(bytes.mid(32, 4), QByteArray(4, '\0'));
    EXPECT_EQ(bytes.mid(36), "xyz");

    const TAgwFrame parsed = TAgwFrame::FromBytes(bytes);
    EXPECT_EQ(parsed.Port, 2);
    EXPECT_EQ(parsed.DataKind, 'C');
    EXPECT_EQ(parsed.CallFrom, "AA1BCDEFGH");
    EXPECT_EQ(parsed.CallTo, "BB2");
    EXPECT_EQ(parsed.DataLength, 3);
    EXPECT_EQ(parsed.Data, "xyz");

    QByteArray padded = BuildAgwFrame('D', 0, "K1", "W2");
    padded.replace(8, 4, QByteArray("K1 \0", 4));
    padded.replace(21, 2, QByteArray("zz"));  // bytes after the NUL are not part of the call
    EXPECT_EQ(TAgwFrame::FromBytes(padded).CallFrom, "K1");
    EXPECT_EQ(TAgwFrame::FromBytes(padded).CallTo, "W2");

    const TAgwFrame shortFrame = TAgwFrame::FromBytes(QByteArray(35, 'x'));
    EXPECT_EQ(shortFrame.DataLength, -1);
    EXPECT_EQ(shortFrame.DataKind, 0);
}

TEST(AgwFrames, SplittingTheStream)
{
    QByteArray buffer = BuildAgwFrame('I', 0, "A", "B");
    QByteArray frame;
    EXPECT_EQ(TakeAgwFrame(buffer, frame), TAgwSplit::Frame);
    EXPECT_EQ(frame.size(), 36);
    EXPECT_TRUE(buffer.isEmpty());

    const QByteArray long100 = BuildAgwFrame('D', 0, "A", "B", QByteArray(100, 'd'));
    buffer = long100.left(135);
    EXPECT_EQ(TakeAgwFrame(buffer, frame), TAgwSplit::NeedMore);
    EXPECT_EQ(buffer.size(), 135);
    buffer += long100.mid(135) + BuildAgwFrame('d', 0, "A", "B");
    EXPECT_EQ(TakeAgwFrame(buffer, frame), TAgwSplit::Frame);
    EXPECT_EQ(frame, long100);
    EXPECT_EQ(TakeAgwFrame(buffer, frame), TAgwSplit::Frame);
    EXPECT_EQ(TakeAgwFrame(buffer, frame), TAgwSplit::NeedMore);

    for (qint32 length : {-1, AgwMaxDataLength + 1}) {
        SCOPED_TRACE(length);
        buffer = BuildAgwFrame('D', 0, "A", "B");
        qToLittleEndian<qint32>(length, buffer.data() + 28);
        EXPECT_EQ(TakeAgwFrame(buffer, frame), TAgwSplit::Broken);
    }
}

// --- Driver against a scripted engine ---------------------------------------------------------------

class AgwDriver : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(engine_.Start()); }
    void Open()
    {
        ASSERT_TRUE(driver_.OpenPort(engine_.Description(), 0, 0, 0));
    }
    // Polls until the channel reaches the state (two seconds at most).
    void PollUntil(int channel, quint8 state)
    {
        QElapsedTimer timer;
        timer.start();
        while (driver_.Channels[size_t(channel)].LinkState != state && timer.elapsed() < 2000) {
            driver_.Poll();
            QThread::msleep(2);
        }
        ASSERT_EQ(driver_.Channels[size_t(channel)].LinkState, state);
    }
    // Polls until the engine has received `count` frames (two seconds at most).
    std::vector<TAgwFrame> PollUntilSent(size_t count)
    {
        QElapsedTimer timer;
        timer.start();
        while (engine_.Received().size() < count && timer.elapsed() < 2000) {
            driver_.Poll();
            QThread::msleep(2);
        }
        return engine_.Received();
    }
    QByteArrayList PollMessages(int channel, int kind, int want)
    {
        QByteArrayList lines;
        QElapsedTimer timer;
        timer.start();
        while (lines.size() < want && timer.elapsed() < 2000) {
            driver_.Poll();
            lines += Messages(driver_, channel, kind);
            QThread::msleep(2);
        }
        return lines;
    }

    TScriptedEngine engine_;
    TAGWControl driver_{QByteArrayLiteral("AGW-PE")};
};

TEST_F(AgwDriver, EnterPacketModeReadsVersionAndPorts)
{
    EXPECT_FALSE(driver_.EnterPacketMode("AA1"));  // port not open: nothing sent
    Open();
    ASSERT_TRUE(driver_.EnterPacketMode("AA1"));
    EXPECT_EQ(driver_.FirmwareVersion, "2005.1025");
    EXPECT_EQ(driver_.RadioPortCount, 2);
    EXPECT_EQ(driver_.RadioPorts, (QByteArrayList{"Port1 sound card 1200 baud", "Port2 TNC 9600"}));
    EXPECT_EQ(Messages(driver_, 1, rkLinkMessage),
              (QByteArrayList{"AGW-PE version 2005.1025\r\n", "Port Count= 2\r\n", "Port1 sound card 1200 baud\r\n",
                              "Port2 TNC 9600\r\n"}));
    EXPECT_TRUE(driver_.EnterPacketMode("AA1"));
    // Version, ports, the station's call registered, monitor frames asked for once.
    const std::vector<TAgwFrame> asked = engine_.WaitFrames(4);
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].DataKind, 'R');
    EXPECT_EQ(asked[1].DataKind, 'G');
    EXPECT_EQ(asked[0].DataLength, 0);
    EXPECT_TRUE(asked[0].CallFrom.isEmpty());
    EXPECT_EQ(asked[2].DataKind, 'X');
    EXPECT_EQ(asked[2].CallFrom, "AA1");
    EXPECT_EQ(asked[2].DataLength, 0);
    EXPECT_EQ(asked[3].DataKind, 'm');
    EXPECT_EQ(asked[3].DataLength, 0);
}

TEST(AgwVersion, OldOrSilentEngineIsRefused)
{
    struct Case {
        QByteArray version;
        QByteArray message;
    } cases[] = {
        {AgwVersionData(2000, 19), "AGW-PE version 2000.19\r\n"},
        {AgwVersionData(0x10000 + 2000, 19), "AGW-PE version 2000.19\r\n"},  // high bits dropped
        {QByteArray(), "AGW-PE version \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.constData());
        TScriptedEngine engine;
        engine.VersionReply = c.version;
        ASSERT_TRUE(engine.Start());
        TAGWControl driver("AGW-PE");
        driver.PollInterval = 0.1 / 86400;  // 0.3 s for an answer
        ASSERT_TRUE(driver.OpenPort(engine.Description(), 0, 0, 0));
        EXPECT_FALSE(driver.EnterPacketMode("AA1"));
        EXPECT_FALSE(driver.LinkReady);
        EXPECT_EQ(Messages(driver, 1, rkLinkMessage), (QByteArrayList{c.message, "Error! Firmware too old!\r\n"}));
        engine.WaitFrames(1);
        QThread::msleep(30);
        EXPECT_EQ(engine.Received().size(), 1u);  // no "G" asked
    }
}

TEST_F(AgwDriver, ChannelsFollowTheEnginesFrames)
{
    Open();
    driver_.ShowLinkMessages = true;
    driver_.SetDefaultChannelCall("AA1");
    driver_.DefaultReceiveChannel = 5;

    // Outgoing link: our call registered, our connect frame, then the engine's report.
    ASSERT_EQ(driver_.RegisterChannel(1, "BB2", ""), 1);
    EXPECT_EQ(driver_.Channels[1].LinkState, lsConnecting);
    std::vector<TAgwFrame> sent = engine_.WaitFrames(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].DataKind, 'X');
    EXPECT_EQ(sent[0].CallFrom, "AA1");
    EXPECT_EQ(sent[1].DataKind, 'C');
    EXPECT_EQ(sent[1].Port, 1);
    EXPECT_EQ(sent[1].CallFrom, "AA1");
    EXPECT_EQ(sent[1].CallTo, "BB2");

    engine_.Send(BuildAgwFrame('C', 1, "BB2", "AA1", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    EXPECT_TRUE(driver_.Channels[1].Outgoing);
    EXPECT_EQ(driver_.Channels[1].RemoteCall, "BB2");
    EXPECT_EQ(driver_.GetChannelMyCall(1), "AA1");
    EXPECT_EQ(Messages(driver_, 1, rkLinkMessage), QByteArrayList{"*** CONNECTED With Station BB2\r\n"});

    // Incoming link on a new channel; "connected to" is not outgoing.
    engine_.Send(BuildAgwFrame('C', 0, "CC3", "AA1", "*** connected to Station CC3\r"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(2, lsConnected));
    EXPECT_FALSE(driver_.Channels[2].Outgoing);
    EXPECT_EQ(driver_.Channels[2].RemoteCall, "CC3");
    EXPECT_EQ(driver_.Channels[2].RadioPort, 0);

    // Data of a known link, of an unknown pair, and monitored frames; one frame split over two sends.
    const QByteArray data = BuildAgwFrame('D', 1, "BB2", "AA1", QByteArray("FC EM\x00\xff", 7));
    engine_.Send(BuildAgwFrame('D', 1, "ZZ9", "AA1", "lost") + data.left(20));
    driver_.Poll();
    engine_.Send(data.mid(20) + BuildAgwFrame('I', 1, "XX1", "YY2", "monitor text"));
    EXPECT_EQ(PollMessages(1, rkProtocolData, 1), QByteArrayList{QByteArray("FC EM\x00\xff", 7)});
    EXPECT_EQ(PollMessages(5, rkMonitor, 1), QByteArrayList{"monitor text"});
    EXPECT_EQ(driver_.FindChannel("ZZ9", "AA1"), -1);

    // Our data goes out in frames of at most 256 bytes; then a disconnect.
    const QByteArray block(300, 'b');
    driver_.SendChannelData(1, 1, block);
    sent = engine_.WaitFrames(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].DataKind, 'D');
    EXPECT_EQ(sent[2].Port, 1);
    EXPECT_EQ(sent[2].CallFrom, "AA1");
    EXPECT_EQ(sent[2].CallTo, "BB2");
    EXPECT_EQ(sent[2].Data + sent[3].Data, block);
    EXPECT_EQ(sent[2].Data.size(), 256);

    // The disconnect goes once the engine holds none of the link's frames.
    driver_.DisconnectChannel(1, 1);
    EXPECT_EQ(driver_.Channels[1].LinkState, lsDisconnecting);
    sent = PollUntilSent(6);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4].DataKind, 'Y');
    EXPECT_EQ(sent[5].DataKind, 'd');
    EXPECT_EQ(sent[5].CallTo, "BB2");
    engine_.Send(BuildAgwFrame('d', 1, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsIdle));
    EXPECT_EQ(driver_.Channels[2].LinkState, lsConnected);

    // No data is sent on a channel without a link.
    driver_.SendChannelData(1, 1, "late");
    QThread::msleep(30);
    EXPECT_EQ(engine_.Received().size(), 6u);
}

// The engine passes on incoming connects only for calls the driver registered, and monitor frames
// only once the driver asked for them.
TEST_F(AgwDriver, IncomingCallsAndMonitorFramesNeedRegistrationAndMonitoring)
{
    TLogCapture log;
    Open();
    driver_.ShowLinkMessages = true;
    driver_.DefaultReceiveChannel = 5;
    EXPECT_FALSE(engine_.IncomingCall("CC3", "AA1"));
    EXPECT_FALSE(engine_.Heard("nothing asked for"));

    ASSERT_TRUE(driver_.EnterPacketMode("AA1"));
    ASSERT_EQ(engine_.WaitFrames(4).size(), 4u);
    Messages(driver_, 1, rkLinkMessage);  // version and ports
    EXPECT_EQ(engine_.Registered(), QByteArrayList{"AA1"});
    EXPECT_TRUE(engine_.Monitoring());
    EXPECT_FALSE(engine_.IncomingCall("CC3", "ZZ9"));  // not ours: refused by the engine
    ASSERT_TRUE(engine_.IncomingCall("CC3", "AA1"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    EXPECT_FALSE(driver_.Channels[1].Outgoing);
    EXPECT_EQ(driver_.Channels[1].RemoteCall, "CC3");
    EXPECT_EQ(driver_.GetChannelMyCall(1), "AA1");
    EXPECT_EQ(Messages(driver_, 1, rkLinkMessage), QByteArrayList{"*** CONNECTED To Station CC3\r\n"});
    ASSERT_TRUE(engine_.Heard("1:Fm XX1 To YY2 <I R1 S0 pid=F0 Len=5>\rhello\r"));
    EXPECT_EQ(PollMessages(5, rkMonitor, 1), QByteArrayList{"1:Fm XX1 To YY2 <I R1 S0 pid=F0 Len=5>\rhello\r"});

    // A second entry sends no second "m" (it would switch monitoring off) and no second "X".
    ASSERT_TRUE(driver_.EnterPacketMode("AA1"));

    // A channel's own call is registered at once; one that another client holds is refused.
    engine_.HeldByAnotherClient("AA1-7");
    driver_.SetChannelMyCall(3, "AA1-5");
    driver_.SetChannelMyCall(4, "AA1-7");
    std::vector<TAgwFrame> sent = engine_.WaitFrames(6);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4].DataKind, 'X');
    EXPECT_EQ(sent[4].CallFrom, "AA1-5");
    EXPECT_EQ(sent[5].CallFrom, "AA1-7");
    ASSERT_TRUE(engine_.IncomingCall("DD4", "AA1-5"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(2, lsConnected));
    EXPECT_EQ(driver_.Channels[2].RemoteCall, "DD4");
    EXPECT_EQ(log.Count("refused to register AA1-7"), 1);
    EXPECT_EQ(driver_.RegisteredCalls, (QByteArrayList{"AA1", "AA1-5"}));

    // Leaving takes the calls back, and calls to them no longer come in.
    driver_.LeavePacketMode();
    sent = engine_.WaitFrames(8);
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[6].DataKind, 'x');
    EXPECT_EQ(sent[6].CallFrom, "AA1");
    EXPECT_EQ(sent[7].CallFrom, "AA1-5");
    EXPECT_TRUE(engine_.Monitoring());
    EXPECT_TRUE(engine_.Registered().isEmpty());
    EXPECT_FALSE(engine_.IncomingCall("EE5", "AA1"));
}

TEST_F(AgwDriver, NoConnectWithoutAFreeChannel)
{
    Open();
    for (int channel = 1; channel < DecoderChannelCount; ++channel)
        driver_.Channels[size_t(channel)].Key = "K" + QByteArray::number(channel) + ";AA1";
    EXPECT_EQ(driver_.RegisterChannel(0, "BB2", "AA1"), -1);
    QThread::msleep(30);
    EXPECT_TRUE(engine_.Received().empty());

    // The engine's report of a link that has no free channel is not followed (the caller is sent away).
    engine_.Send(BuildAgwFrame('C', 0, "CC3", "AA1", "*** CONNECTED To Station CC3\r"));
    QThread::msleep(30);
    driver_.Poll();
    EXPECT_EQ(driver_.FindChannel("CC3", "AA1"), -1);
}

TEST_F(AgwDriver, ImpossibleLengthDropsTheBufferAndReadingGoesOn)
{
    Open();
    TLogCapture log;
    QByteArray broken = BuildAgwFrame('D', 0, "BB2", "AA1");
    qToLittleEndian<qint32>(-5, broken.data() + 28);
    engine_.Send(broken);
    QElapsedTimer timer;
    timer.start();
    while (log.Count("impossible data length") == 0 && timer.elapsed() < 2000) {
        driver_.Poll();
        QThread::msleep(5);
    }
    EXPECT_EQ(log.Count("impossible data length"), 1);
    EXPECT_TRUE(driver_.FrameBuffer.isEmpty());
    engine_.Send(BuildAgwFrame('I', 0, "XX1", "YY2", "after"));
    driver_.DefaultReceiveChannel = 3;
    EXPECT_EQ(PollMessages(3, rkMonitor, 1), QByteArrayList{"after"});
}

TEST(AgwFactory, CreatorAndFixedAnswers)
{
    InstallAGWDriverCreator();
    QByteArray error;
    std::unique_ptr<TDecoder> driver = CreateDriver("agw-pe", error);
    ASSERT_TRUE(driver);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(driver->SupportsBinaryTransfer());
    EXPECT_EQ(driver->GetSupportedModes(), 4096u);
    EXPECT_FALSE(driver->Initialize(dmPacket));
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_FALSE(driver->HasRadioPort(1));
    driver->SetMyCall("AA1");
    EXPECT_TRUE(driver->MyCall.isEmpty());
    InstallDriverCreator(TDriverFamily::AGW, {});
}

// A window's call on its own channel: the engine's answer must land on that channel, and a path
// through digipeaters goes out as a "v" frame.
TEST_F(AgwDriver, ConnectChannelCallsOnTheGivenChannel)
{
    Open();
    driver_.SetDefaultChannelCall("AA1");
    driver_.ConnectChannel(0, 1, "bb2");
    EXPECT_EQ(driver_.Channels[1].LinkState, lsConnecting);
    std::vector<TAgwFrame> sent = engine_.WaitFrames(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].DataKind, 'X');
    EXPECT_EQ(sent[1].DataKind, 'C');
    EXPECT_EQ(sent[1].CallFrom, "AA1");
    EXPECT_EQ(sent[1].CallTo, "BB2");
    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    EXPECT_EQ(driver_.FindChannel("BB2", "AA1"), 1);
    engine_.Send(BuildAgwFrame('d', 0, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsIdle));

    driver_.ConnectChannel(2, 1, "CC3, DD4 EE5");
    sent = engine_.WaitFrames(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].DataKind, 'v');
    EXPECT_EQ(sent[2].Port, 2);
    EXPECT_EQ(sent[2].CallTo, "CC3");
    EXPECT_EQ(sent[2].Data, QByteArray(1, '\2') + QByteArray("DD4").leftJustified(10, '\0') +
                                QByteArray("EE5").leftJustified(10, '\0'));
    EXPECT_EQ(driver_.Channels[1].RemoteCall, "CC3");
}

// Calls reach the engine as they go on the air: upper case, SSID 0 as the call alone. An engine
// does not call from a call written otherwise, reaches no station under it, passes no call on to
// it, and names the call as on the air in its reports, which must find the channel.
TEST_F(AgwDriver, CallsReachTheEngineAsOnTheAir)
{
    Open();
    ASSERT_TRUE(driver_.EnterPacketMode("aa1-0"));
    driver_.SetChannelMyCall(1, "aa1-5");
    EXPECT_TRUE(driver_.Channels[1].MyCall == "AA1-5");
    driver_.ConnectChannel(0, 1, "bb2-0 v dd4-0,ee5-10");
    std::vector<TAgwFrame> sent = PollUntilSent(6);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(engine_.Registered(), (QByteArrayList{"AA1", "AA1-5"}));
    EXPECT_EQ(sent[5].DataKind, 'v');
    EXPECT_EQ(sent[5].CallFrom, "AA1-5");
    EXPECT_EQ(sent[5].CallTo, "BB2");
    EXPECT_EQ(sent[5].Data, QByteArray(1, '\2') + QByteArray("DD4").leftJustified(10, '\0') +
                                QByteArray("EE5-10").leftJustified(10, '\0'));
    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1-5", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    EXPECT_TRUE(driver_.Channels[1].Outgoing);

    // A call to the station's call comes in on the next channel.
    ASSERT_TRUE(engine_.IncomingCall("CC3", "AA1"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(2, lsConnected));
    EXPECT_EQ(driver_.Channels[2].RemoteCall, "CC3");
}

// The other station starts its live link again (a program restarted there calls anew; the engine
// reports a second connect and drops what it held): the link is ended instead of the old session
// going on with the new one, and the station gets a new link once the window has seen the end.
TEST_F(AgwDriver, LinkStartedAgainByTheOtherStationIsEnded)
{
    TLogCapture log;
    Open();
    driver_.SetDefaultChannelCall("AA1");
    driver_.ConnectChannel(0, 1, "BB2");
    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    engine_.FramesHeld = 7;
    driver_.SendChannelData(0, 1, QByteArray(AgwDataChunk * 9, 'x'));

    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED To Station BB2\r\0", 30)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsIdle));
    const auto ends = [&] {
        std::vector<TAgwFrame> found;
        for (const TAgwFrame& frame : engine_.Received())
            if (frame.DataKind == 'd')
                found.push_back(frame);
        return found;
    };
    QElapsedTimer timer;
    timer.start();
    while (ends().empty() && timer.elapsed() < 2000)
        QThread::msleep(2);
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends().front().CallFrom, "AA1");
    EXPECT_EQ(ends().front().CallTo, "BB2");
    EXPECT_TRUE(driver_.Flows[1].Pending.isEmpty());
    EXPECT_EQ(log.Count("link BB2 - AA1 was started again by the other station"), 1);

    driver_.ReleaseChannel(1);
    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED To Station BB2\r\0", 30)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    EXPECT_FALSE(driver_.Channels[1].Outgoing);
}

// A disconnect asked for while the engine is still calling: the engine goes on calling and reports
// the link when the other station answers. The frames are as one engine sent them.
TEST_F(AgwDriver, LinkThatComesUpAfterItsDisconnectIsEndedAgain)
{
    Open();
    ASSERT_EQ(driver_.RegisterChannel(0, "N0BBB-1", "N0AAA-2"), 1);
    ASSERT_EQ(engine_.WaitFrames(2).size(), 2u);  // "X" and "C"
    driver_.DisconnectChannel(0, 1);
    EXPECT_EQ(driver_.Channels[1].LinkState, lsDisconnecting);
    std::vector<TAgwFrame> sent = engine_.WaitFrames(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].DataKind, 'd');

    engine_.Send(BuildAgwFrame('C', 0, "N0BBB-1", "N0AAA-2", QByteArray("*** CONNECTED With Station N0BBB-1\r\0", 36)));
    sent = PollUntilSent(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].DataKind, 'd');
    EXPECT_EQ(sent[3].CallFrom, "N0AAA-2");
    EXPECT_EQ(sent[3].CallTo, "N0BBB-1");
    EXPECT_EQ(driver_.Channels[1].LinkState, lsDisconnecting);
    engine_.Send(BuildAgwFrame('d', 0, "N0BBB-1", "N0AAA-2", QByteArray("*** DISCONNECTED From Station N0BBB-1\r\0", 39)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsIdle));
}

// When the engine connection is lost no "d" comes for the engine's links: they end with it.
TEST_F(AgwDriver, LinksEndWhenTheEngineConnectionIsLost)
{
    TLogCapture log;
    Open();
    ASSERT_EQ(driver_.RegisterChannel(0, "N0BBB-1", "N0AAA-2"), 1);
    ASSERT_EQ(driver_.RegisterChannel(0, "N0CCC", "N0AAA-2"), 2);
    ASSERT_EQ(engine_.WaitFrames(3).size(), 3u);  // "X" and two "C"
    engine_.Send(BuildAgwFrame('C', 0, "N0BBB-1", "N0AAA-2", QByteArray("*** CONNECTED With Station N0BBB-1\r\0", 36)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    driver_.SendChannelData(0, 1, QByteArray(AgwDataChunk * (AgwEngineFrameLimit + 1), 'x'));  // one chunk held back

    engine_.Leave();
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsIdle));
    EXPECT_FALSE(driver_.IsPortOpen());
    EXPECT_EQ(driver_.Channels[2].LinkState, lsIdle);
    EXPECT_TRUE(driver_.Flows[1].Pending.isEmpty());
    EXPECT_EQ(log.Count("no connection to the engine; link N0BBB-1 - N0AAA-2 ended"), 1);
    EXPECT_EQ(log.Count("no connection to the engine; link N0CCC - N0AAA-2 ended"), 1);
}

// A station calling in gets a channel the windows follow once the window there is done with its last
// link; with none free the caller is sent away instead of being left on the air unanswered.
TEST_F(AgwDriver, IncomingLinksTakeReleasedChannelsOfTheCount)
{
    Open();
    driver_.PacketChannelCount = 1;
    engine_.Send(BuildAgwFrame('C', 0, "CC3", "AA1", "*** CONNECTED To Station CC3\r"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    engine_.Send(BuildAgwFrame('d', 0, "CC3", "AA1", "*** DISCONNECTED From Station CC3\r"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsIdle));

    // The window has not taken the end of the last link yet: the next station is sent away.
    engine_.Send(BuildAgwFrame('C', 0, "DD4", "AA1", "*** CONNECTED To Station DD4\r"));
    std::vector<TAgwFrame> sent = PollUntilSent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].DataKind, 'd');
    EXPECT_EQ(sent[0].CallFrom, "AA1");
    EXPECT_EQ(sent[0].CallTo, "DD4");
    EXPECT_EQ(driver_.Channels[1].RemoteCall, "CC3");
    EXPECT_EQ(driver_.FindChannel("DD4", "AA1"), -1);
    // Nor is a new link of the same station taken for the old one.
    engine_.Send(BuildAgwFrame('C', 0, "CC3", "AA1", "*** CONNECTED To Station CC3\r"));
    sent = PollUntilSent(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].DataKind, 'd');
    EXPECT_EQ(sent[1].CallTo, "CC3");
    EXPECT_EQ(driver_.Channels[1].LinkState, lsIdle);

    // Released, the channel takes the next station; a link in progress is never released.
    driver_.ReleaseChannel(1);
    engine_.Send(BuildAgwFrame('C', 0, "DD4", "AA1", "*** CONNECTED To Station DD4\r"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    EXPECT_EQ(driver_.Channels[1].RemoteCall, "DD4");
    driver_.ReleaseChannel(1);
    EXPECT_EQ(driver_.FindChannel("DD4", "AA1"), 1);
    EXPECT_EQ(engine_.Received().size(), 2u);
}

// An engine holds a link's data until the other station acknowledges it and drops what it still
// holds when told to disconnect: the data goes out a few frames at a time as its "Y" count falls,
// and the disconnect waits for that count to reach 0. The frames are as one engine sent them.
TEST_F(AgwDriver, LinkDataGoesOutAsTheEngineSendsItAndBeforeTheDisconnect)
{
    Open();
    auto kinds = [](const std::vector<TAgwFrame>& frames, char kind) {
        return std::count_if(frames.begin(), frames.end(), [kind](const TAgwFrame& f) { return f.DataKind == kind; });
    };
    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED To Station BB2\r\0", 30)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    engine_.FramesHeld = AgwEngineFrameLimit;

    QByteArray block;
    for (int i = 0; i < 16; ++i)
        block += QByteArray::number(10000 + i) + QByteArray(AgwDataChunk - 5, char('a' + i));
    block += "END\r";
    driver_.SendChannelData(0, 1, block);
    engine_.WaitFrames(size_t(AgwEngineFrameLimit));
    driver_.DisconnectChannel(0, 1);
    EXPECT_EQ(driver_.Channels[1].LinkState, lsDisconnecting);
    // While the engine holds a full window only its count is asked.
    std::vector<TAgwFrame> sent = PollUntilSent(size_t(AgwEngineFrameLimit) + 3);
    EXPECT_EQ(kinds(sent, 'D'), AgwEngineFrameLimit);
    EXPECT_GE(kinds(sent, 'Y'), 3);
    EXPECT_EQ(kinds(sent, 'd'), 0);
    EXPECT_EQ(sent.back().CallFrom, "AA1");
    EXPECT_EQ(sent.back().CallTo, "BB2");

    engine_.FramesHeld = 0;
    QElapsedTimer timer;
    timer.start();
    while (kinds(engine_.Received(), 'd') == 0 && timer.elapsed() < 2000) {
        driver_.Poll();
        QThread::msleep(2);
    }
    sent = engine_.Received();
    ASSERT_EQ(sent.back().DataKind, 'd');
    EXPECT_EQ(sent.back().CallTo, "BB2");
    QByteArray given;
    for (const TAgwFrame& frame : sent) {
        if (frame.DataKind != 'D')
            continue;
        given += frame.Data;
        EXPECT_EQ(frame.PID, 0xF0);
    }
    EXPECT_EQ(given, block);
    EXPECT_EQ(kinds(sent, 'd'), 1);

    // A second request, or one that cannot wait, ends the link at once.
    for (bool now : {false, true}) {
        SCOPED_TRACE(now);
        engine_.Send(BuildAgwFrame('d', 0, "BB2", "AA1", QByteArray("*** DISCONNECTED From Station BB2\r\0", 35)));
        ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsIdle));
        driver_.ReleaseChannel(1);
        engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED To Station BB2\r\0", 30)));
        ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
        engine_.FramesHeld = 5;
        const size_t before = engine_.Received().size();
        driver_.SendChannelData(0, 1, "bye\r");
        if (now) {
            driver_.DisconnectChannelNow(0, 1);
        } else {
            driver_.DisconnectChannel(0, 1);
            driver_.DisconnectChannel(0, 1);
        }
        sent = engine_.WaitFrames(before + 2);
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before].Data, "bye\r");
        EXPECT_EQ(sent[before + 1].DataKind, 'd');
    }
}

// An engine that leaves "Y" unanswered gets the data and the disconnect at once after a while.
TEST_F(AgwDriver, EngineWithoutFrameCountsGetsDataAtOnce)
{
    TLogCapture log;
    Open();
    engine_.FramesHeld = -1;
    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED To Station BB2\r\0", 30)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    const QByteArray block(AgwDataChunk * (AgwEngineFrameLimit + 3), 'x');
    driver_.SendChannelData(0, 1, block);
    driver_.DisconnectChannel(0, 1);
    for (int i = 0; i <= AgwCountWaitPolls; ++i)
        driver_.Poll();
    const std::vector<TAgwFrame> sent = engine_.WaitFrames(size_t(AgwEngineFrameLimit) + 5);
    ASSERT_EQ(sent.size(), size_t(AgwEngineFrameLimit) + 5);
    EXPECT_EQ(sent[size_t(AgwEngineFrameLimit)].DataKind, 'Y');
    EXPECT_EQ(sent.back().DataKind, 'd');
    EXPECT_EQ(log.Count("does not answer"), 1);
    EXPECT_FALSE(driver_.EngineCountsFrames);
}

// The engine sends every frame it hears, whether a window reads them or not: the queue keeps the
// newest monitor frames and every other item.
TEST_F(AgwDriver, UnreadMonitorFramesAreBounded)
{
    TLogCapture log;
    Open();
    driver_.DefaultReceiveChannel = 1;
    engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED To Station BB2\r\0", 30)));
    ASSERT_NO_FATAL_FAILURE(PollUntil(1, lsConnected));
    engine_.Send(BuildAgwFrame('D', 0, "BB2", "AA1", "kept\r"));
    const int total = AgwMonitorKeep + 20;
    for (int i = 0; i < total; ++i) {
        const QByteArray number = QByteArray::number(i);
        engine_.Send(BuildAgwFrame('I', 0, "BB2", "AA1",
                                   " 1:Fm BB2 To AA1 <I S0 R1 pid=0xF0 Len=" + QByteArray::number(number.size() + 1) +
                                       " P=0 >[05:15:29]\r" + number + '\r' + QByteArray(1, '\0')));
    }
    engine_.Send(BuildAgwFrame('D', 0, "BB2", "AA1", "last\r"));
    // Every frame taken in; the queue is not read meanwhile.
    QElapsedTimer timer;
    timer.start();
    while (driver_.EnsureChannelReceiveQueue(1).Count() < AgwMonitorKeep + 2 && timer.elapsed() < 2000) {
        driver_.Poll();
        QThread::msleep(2);
    }
    QByteArrayList monitor;
    QByteArrayList data;
    QByteArray text;
    int kind = 0;
    while (driver_.ReadChannel(0, 1, text, kind))
        (kind == rkMonitor ? monitor : data) << text;
    EXPECT_EQ(data, (QByteArrayList{"kept\r", "last\r"}));
    ASSERT_EQ(monitor.size(), AgwMonitorKeep);
    EXPECT_TRUE(monitor.front().contains("]\r20\r"));
    EXPECT_TRUE(monitor.back().contains("]\r" + QByteArray::number(total - 1) + '\r'));
    EXPECT_EQ(log.Count("are not read"), 1);
}

// An engine leaves a connect on a radio port it lacks unanswered, and the disconnect of that call
// too (it sends nothing at all): the channel is idle again after the bound, so the window can call
// again. Through digipeaters the bound grows as the engine's retries do.
TEST_F(AgwDriver, UnansweredConnectAndDisconnectEndAfterTheBound)
{
    struct Case {
        const char* name;
        const char* target;
        bool disconnect;
        int waitSeconds;
    };
    const Case cases[] = {
        {"connect", "BB2", false, AgwAnswerWaitSeconds},
        {"connect through two digipeaters", "BB2 v DD4 EE5", false, 5 * AgwAnswerWaitSeconds},
        {"disconnect while calling", "BB2", true, AgwAnswerWaitSeconds},
    };
    const TDateTime start = EncodeDateTime(2024, 3, 5, 10, 0);
    ScopedTestClock clock(start);
    Open();
    driver_.SetChannelMyCall(1, "AA1");
    size_t seen = engine_.WaitFrames(1).size();  // "X"
    ASSERT_EQ(seen, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLogCapture log;
        SetTestClock(start);
        driver_.ConnectChannel(1, 1, c.target);
        if (c.disconnect)
            driver_.DisconnectChannel(1, 1);
        const quint8 waiting = c.disconnect ? lsDisconnecting : lsConnecting;
        std::vector<TAgwFrame> sent = PollUntilSent(seen + (c.disconnect ? 2 : 1));
        ASSERT_EQ(sent.size(), seen + (c.disconnect ? 2 : 1));
        EXPECT_EQ(sent[seen].Port, 1);
        seen = sent.size();
        AdvanceTestClock(c.waitSeconds - 1);
        driver_.Poll();
        EXPECT_EQ(driver_.Channels[1].LinkState, waiting);
        AdvanceTestClock(2);
        driver_.Poll();
        EXPECT_EQ(driver_.Channels[1].LinkState, lsIdle);
        EXPECT_EQ(log.Count(QByteArray("the engine did not answer the ") + (c.disconnect ? "disconnect" : "connect") +
                            " of BB2 - AA1; channel 1 is idle again"),
                  1);
        // A connect the engine may still be making is called off; a disconnect is not sent twice.
        sent = engine_.WaitFrames(seen + (c.disconnect ? 0 : 1));
        if (!c.disconnect) {
            ASSERT_EQ(sent.size(), seen + 1);
            EXPECT_EQ(sent.back().DataKind, 'd');
            EXPECT_EQ(sent.back().Port, 1);
            EXPECT_EQ(sent.back().CallFrom, "AA1");
            EXPECT_EQ(sent.back().CallTo, "BB2");
        }
        EXPECT_EQ(sent.size(), seen + (c.disconnect ? 0 : 1));
        seen = sent.size();
        driver_.ReleaseChannel(1);
    }
}
