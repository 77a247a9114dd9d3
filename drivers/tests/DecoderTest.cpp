/*
 * Checks what the driver base class does for its drivers, from link state and command timeouts to
 * the channel table, the receive queues and the reset. Tests on the DecoderConnected fixture talk
 * to a loopback TCP peer, which shows the bytes that really left the driver; others use a bare
 * driver or a pseudo-terminal. The usual path is to fill a queue or set a public field, call Poll,
 * and then look at the peer, the counters and the captured log. Driver timeouts run on a test
 * clock moved by hand, while waits for socket data take real time.
 */
#include "DriverTestSupport.h"

#include "Decoder.h"

#include "ProgramClock.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Turns one mode into its bit, so that the tables below can join modes with |.
constexpr TDecoderModes Bit(TDecoderMode mode)
{
    return DecoderModeBit(mode);
}

// Answers the port's questions about its modem lines from a field, so that a test can raise and
// drop CTS; a pseudo-terminal has no such lines.
class TFakeLines : public TSerialLines
{
public:
    // A mask of TIOCM_ bits, 0 meaning every line is low. It is read at each query, so a change
    // counts from the next one.
    int Modem = 0;
    bool SetDtr(int, bool) override { return true; }
    bool SetRts(int, bool) override { return true; }
    bool GetModemLines(int, int& lines) override
    {
        lines = Modem;
        return true;
    }
    bool GetErrorCounts(int, TSerialErrorCounts& counts) override
    {
        counts = {};
        return true;
    }
};

// A driver whose port is connected to a TCP peer on 127.0.0.1.
class DecoderConnected : public ::testing::Test
{
protected:
    // Listen comes first because the system picks the port number there and Description needs it.
    // The open can finish before Accept, as the connection waits in the listen backlog. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(peer_.Listen());
        ASSERT_TRUE(driver_.OpenPort(peer_.Description(), 0, 0, 0)) << driver_.PortErrorText.constData();
        ASSERT_TRUE(peer_.Accept());
    }
    // The order of these members matters: the driver is declared last and so destroyed first,
    // while the peer, the test clock and the log capture still exist.
    TLogCapture log_;
    // Days with a fraction, so .5 is noon; the trace test below shows this value as 2023/03/15
    // 12:00:00.
    ScopedTestClock clock_{45000.5};
    TTcpPeer peer_;
    TFakeDecoder driver_;
};

}  // namespace

TEST(DecoderBase, NewDriverDefaults)
{
    TFakeDecoder driver(QByteArrayLiteral("PTC-IIusb"));
    EXPECT_EQ(driver.ModemType, "PTC-IIusb");
    EXPECT_EQ(driver.LinkState.load(), lsIdle);
    EXPECT_EQ(driver.Mode.load(), dmNone);
    EXPECT_TRUE(driver.IsChannelFree());
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_EQ(driver.GetSupportedModes(), 16u);
    // An empty set has no best mode, and 0 says so.
    EXPECT_EQ(driver.BestModeOfSet(0), 0);
    EXPECT_EQ(driver.TxDelay, 20);
    EXPECT_EQ(driver.PactorChannel, 31);
    EXPECT_EQ(driver.PacketChannelCount, 10);
    // The timeout is kept as a fraction of a day, hence the factor 86400: 3 seconds are stored as
    // 3/86400.
    EXPECT_DOUBLE_EQ(driver.CommandTimeout * 86400, 3.0);
    EXPECT_EQ(driver.GetFrequencyError(), -1000);
    EXPECT_EQ(driver.PacketParams2.RadioBaud, "1200");
    EXPECT_EQ(driver.PacketParams2.TxLevel, 500);
    // A channel has no receive queue until something is queued for it, so callers must expect a
    // null pointer.
    EXPECT_EQ(driver.ChannelReceiveQueue(1), nullptr);
    EXPECT_EQ(driver.ModemLogLines(), nullptr);
    EXPECT_FALSE(driver.IsPortOpen());
    EXPECT_FALSE(driver.IsPortReady());
}

// Each row joins several modes and names the one that must win. The last row is not empty and
// still gives 0, because none of its three modes has a place in the ranking.
TEST(DecoderBase, BestModeOfSet)
{
    TFakeDecoder driver;
    struct TCase {
        TDecoderModes modes;
        int best;
    };
    const TCase cases[] = {
        {Bit(dmPactor1) | Bit(dmClover), dmClover},  // Clover ranks above Pactor1
        {Bit(dmPactor2) | Bit(dmPactor3), dmPactor3},
        {Bit(dmPactor4) | Bit(dmPactor3) | Bit(dmCW), dmPactor4},
        {Bit(dmPacket) | Bit(dmFEC) | Bit(dmFax), dmPacket},
        {Bit(dmCW), dmCW},
        {Bit(dmRobust) | Bit(dmLongpath) | Bit(dmPactor), 0},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.modes);
        EXPECT_EQ(driver.BestModeOfSet(item.modes), item.best);
    }
}

TEST(DecoderBase, LinkStateFollowsConnectAndDisconnect)
{
    TFakeDecoder driver;
    // With no link there is nothing to take down, so the state stays idle, but the request is
    // still remembered. Connect below clears it again.
    driver.Disconnect();
    EXPECT_EQ(driver.LinkState.load(), lsIdle);
    EXPECT_TRUE(driver.DisconnectRequested);

    // The remote call is what stands between the colon and the next blank, with its case kept:
    // "ab1cd" here.
    driver.Connect(QByteArrayLiteral("!WL2K:ab1cd via relay"));
    EXPECT_EQ(driver.LinkState.load(), lsConnecting);
    EXPECT_TRUE(driver.IsConnecting());
    EXPECT_EQ(driver.GetRemoteCall(), "ab1cd");
    EXPECT_FALSE(driver.DisconnectRequested);

    // The fake has no modem to report a link, so the test sets the state itself. The outgoing
    // direction was noted by Connect.
    driver.LinkState = lsConnected;
    EXPECT_TRUE(driver.IsConnectedOutgoing());
    EXPECT_FALSE(driver.IsConnectedIncoming());
    // Disconnecting an existing link only starts the process. Until the state becomes idle the
    // driver still counts as connected and its channel as taken.
    driver.Disconnect();
    EXPECT_EQ(driver.LinkState.load(), lsDisconnecting);
    EXPECT_TRUE(driver.IsConnected());
    EXPECT_FALSE(driver.IsChannelFree());
    driver.LinkState = lsIdle;
    EXPECT_FALSE(driver.IsConnected());

    // Unproto sending has no called station, so the outgoing mark left by Connect must be gone
    // afterwards.
    driver.StartUnproto();
    EXPECT_EQ(driver.LinkState.load(), lsUnproto);
    EXPECT_FALSE(driver.Outgoing.load());
    driver.StartToneGenerator();
    EXPECT_EQ(driver.LinkState.load(), lsToneGen);

    // Busy is a count, not a flag, and it stops at 0. The calls here take it through 0, 1, 2, 1,
    // 0, 0; without the floor the surplus release would leave it negative and the next busy report
    // would be lost.
    driver.ChangeBusy(false);
    EXPECT_EQ(driver.BusyCount.load(), 0);
    driver.ChangeBusy(true);
    driver.ChangeBusy(true);
    EXPECT_TRUE(driver.IsBusy());
    driver.ChangeBusy(false);
    driver.ChangeBusy(false);
    driver.ChangeBusy(false);
    EXPECT_EQ(driver.BusyCount.load(), 0);
    EXPECT_FALSE(driver.IsBusy());
}

TEST_F(DecoderConnected, CommandWrittenWithCrAndResentEveryTimeout)
{
    // The line feed is cut: "MYCALL X\r\n" goes out as the nine bytes "MYCALL X\r", while the
    // second command already has the right ending.
    driver_.CommandQueue.Add(QByteArrayLiteral("MYCALL X\r\n"));
    driver_.CommandQueue.Add(QByteArrayLiteral("LISTEN 1\r"));
    EXPECT_TRUE(driver_.PollAndCheckPending());
    EXPECT_EQ(peer_.Receive(9), "MYCALL X\r");
    // The command is held here after it is written. While it is, the next one stays in the queue,
    // and this copy is what a timeout sends again.
    EXPECT_EQ(driver_.CommandInFlight, "MYCALL X\r");

    // 2.9 seconds is just inside the 3 second timeout, so this poll must neither resend nor count.
    // The peer is watched for 50 ms of real time to show that nothing arrives.
    AdvanceTestClock(2.9);
    driver_.Poll();
    EXPECT_EQ(peer_.Receive(1, 50), QByteArray());
    EXPECT_EQ(driver_.TimeoutCount.load(), 0);

    // The first round comes 2.9 + 3.1 = 6.0 seconds after the write. Each round sends the same
    // command once more and adds one to the count; the queued LISTEN does not overtake it.
    for (int resend = 1; resend <= 2; ++resend) {
        SCOPED_TRACE(resend);
        AdvanceTestClock(3.1);
        driver_.Poll();
        EXPECT_EQ(peer_.Receive(9), "MYCALL X\r");
        EXPECT_EQ(driver_.TimeoutCount.load(), resend);
    }
    EXPECT_EQ(log_.Count("Timeout in ProcessCommandQueue... resend MYCALL X"), 2);

    // The driver saw the answer: the count returns to 0 and the next command goes out.
    driver_.CommandInFlight.clear();
    driver_.Poll();
    EXPECT_EQ(driver_.TimeoutCount.load(), 0);
    EXPECT_EQ(peer_.Receive(9), "LISTEN 1\r");
    driver_.CommandInFlight.clear();
    // Nothing is in flight and the queue is empty, so no work is pending; at the first call above
    // the same method returned true.
    EXPECT_FALSE(driver_.PollAndCheckPending());
}

// Data is treated differently from commands: a block whose time runs out is dropped and the next
// one sent, not repeated.
TEST_F(DecoderConnected, DataBlockGivenUpOnceAfterTimeout)
{
    driver_.OutputDataQueue.Add(QByteArrayLiteral("block1"));
    driver_.OutputDataQueue.Add(QByteArrayLiteral("block2"));
    driver_.Poll();
    EXPECT_EQ(peer_.Receive(6), "block1");
    // Not acknowledged, not yet timed out: the next block waits.
    AdvanceTestClock(1);
    driver_.Poll();
    EXPECT_EQ(peer_.Receive(1, 50), QByteArray());

    // Now 1 + 2.5 = 3.5 seconds have passed since block1 went out, over the limit of 3. One poll
    // both gives it up and sends block2.
    AdvanceTestClock(2.5);
    driver_.Poll();
    EXPECT_EQ(peer_.Receive(6), "block2");
    EXPECT_EQ(driver_.TimeoutCount.load(), 1);

    // With the queue empty the timed-out block stays in flight, logged and counted once.
    for (int poll = 0; poll < 3; ++poll) {
        AdvanceTestClock(3.5);
        driver_.Poll();
    }
    EXPECT_EQ(driver_.DataInFlight, "block2");
    // One for block1 and one for block2. The first of the three polls counted block2; the other
    // two add nothing, though each comes another 3.5 seconds later.
    EXPECT_EQ(driver_.TimeoutCount.load(), 2);
    EXPECT_EQ(log_.Count("ProcessOutputDataQueue Timeout... dumped: block1"), 1);
    EXPECT_EQ(log_.Count("ProcessOutputDataQueue Timeout... dumped: block2"), 1);
    EXPECT_EQ(peer_.Receive(1, 50), QByteArray());

    // Clearing the block stands for its acknowledgement, and the next poll sets the count back to
    // 0.
    driver_.DataInFlight.clear();
    driver_.Poll();
    EXPECT_EQ(driver_.TimeoutCount.load(), 0);
}

TEST_F(DecoderConnected, PortReadsAndReadiness)
{
    EXPECT_TRUE(driver_.IsPortReady());  // a network port needs no CTS
    EXPECT_EQ(driver_.GetModemLines(), 5);
    peer_.Send(QByteArrayLiteral("abcdef"));
    // The lambda hands over a dummy byte once six bytes are buffered, so this waits for the input
    // to arrive without taking any of it out of the port.
    ReadUntil(1, [&] { return driver_.Port.InputCount() >= 6 ? QByteArray("x") : QByteArray(); });
    EXPECT_EQ(driver_.ReadString(10), QByteArray());  // exactly 10 or nothing
    // The refused read above left all six bytes in place: four are taken here, and the remaining
    // "ef" goes to the receive buffer below.
    EXPECT_EQ(driver_.ReadString(4), "abcd");
    driver_.ReadPortIntoBuffer();
    EXPECT_EQ(driver_.ReceiveBuffer, "ef");

    // The same description keeps the port; another one closes it first.
    EXPECT_TRUE(driver_.OpenPort(peer_.Description(), 0, 0, 0));
    EXPECT_TRUE(driver_.IsPortOpen());
    driver_.ClosePort();
    EXPECT_FALSE(driver_.IsPortReady());
    driver_.WriteString(QByteArrayLiteral("dropped"));  // a closed port drops writes
    EXPECT_THROW(driver_.RequirePortOpen(QByteArrayLiteral("SetMode")), EPortError);
    // The second call is there to read the message, which carries the name passed in. If nothing
    // were thrown this block would pass silently, so the EXPECT_THROW above is needed as well.
    try {
        driver_.RequirePortOpen(QByteArrayLiteral("SetMode"));
    } catch (const EPortError& error) {
        EXPECT_EQ(error.Message(), "SetMode called with port not open");
    }
}

TEST(DecoderBase, FailedOpenKeepsPortErrorText)
{
    TLogCapture log;
    // Declared outside the block because it must outlive the peer, whose destructor closes the
    // listening socket.
    QByteArray goneDescription;
    {
        TTcpPeer gone;  // closed again at once: nobody listens there
        ASSERT_TRUE(gone.Listen());
        goneDescription = gone.Description();
    }
    TFakeDecoder driver;
    EXPECT_FALSE(driver.OpenPort(goneDescription, 0, 0, 0));
    EXPECT_FALSE(driver.PortErrorText.isEmpty());
    // The description is stored even when the open fails, so it alone does not tell that a port is
    // open.
    EXPECT_EQ(driver.PortDescription, goneDescription);

    // The driver stays usable for a later open.
    TTcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    // The third argument ends up in the port's FlowOptions, and the input buffer size comes from
    // the driver's own constant.
    EXPECT_TRUE(driver.OpenPort(peer.Description(), 0, 2, 0));
    EXPECT_EQ(driver.Port.FlowOptions, 2);
    EXPECT_EQ(driver.Port.InBufferSize, DecoderPortBufferSize);
}

TEST(DecoderBase, SerialPortReadyNeedsCtsUnlessIgnored)
{
    TPtyPair pair;
    if (!pair.Ok())
        GTEST_SKIP() << "socat is not available";
    TLogCapture log;
    // Shared with the port, so the test can go on changing the lines after handing them over.
    auto lines = std::make_shared<TFakeLines>();
    TFakeDecoder driver;
    driver.Port.SerialDevice().SetLines(lines);
    ASSERT_TRUE(driver.OpenPort(pair.A() + ":9600", 0, 0, 0)) << driver.PortErrorText.constData();
    // A description with only a baud rate is completed with no parity, eight data bits and one
    // stop bit.
    EXPECT_EQ(driver.PortDescription, pair.A() + ":9600,N,8,1");
    EXPECT_FALSE(driver.IsPortReady());
    lines->Modem = TIOCM_CTS;
    EXPECT_TRUE(driver.IsPortReady());
    lines->Modem = 0;
    // CTS is low again at this point, so readiness can only come from the flag.
    driver.IgnoreCTS = true;
    EXPECT_TRUE(driver.IsPortReady());
}

TEST(DecoderChannels, BookFindRegisterAndConnect)
{
    TFakeDecoder driver;
    EXPECT_EQ(driver.BookChannel("A", "B"), 1);
    // Booking is repeatable: the same pair of calls gets its existing channel back. A pair
    // differing in one call gets the next free number.
    EXPECT_EQ(driver.BookChannel("A", "B"), 1);
    EXPECT_EQ(driver.BookChannel("C", "B"), 2);
    EXPECT_EQ(driver.FindChannel("C", "B"), 2);
    EXPECT_EQ(driver.FindChannel("X", "Y"), -1);
    // Channels 1 and 2 are taken, so these bookings fill 3 to 255 in order. After that the table
    // is full, and booking, finding and registering a new pair all give -1.
    for (int n = 3; n <= 255; ++n)
        ASSERT_EQ(driver.BookChannel("R" + QByteArray::number(n), "B"), n);
    EXPECT_EQ(driver.BookChannel("NEW", "B"), -1);
    EXPECT_EQ(driver.FindChannel("NEW", "B"), -1);
    EXPECT_EQ(driver.RegisterChannel(1, "NEW", "B"), -1);

    TFakeDecoder second;
    second.SetDefaultChannelCall("OWN");
    // The own call is left empty, so the default channel call takes its place. The key is built
    // from the remote call, a semicolon and that own call.
    EXPECT_EQ(second.RegisterChannel(2, "REMOTE", QByteArray()), 1);
    EXPECT_EQ(second.GetChannelMyCall(1), "OWN");
    EXPECT_EQ(second.Channels[1].RemoteCall, "REMOTE");
    EXPECT_EQ(second.Channels[1].RadioPort, 2);
    EXPECT_EQ(second.Channels[1].LinkState, lsConnecting);
    EXPECT_EQ(second.Channels[1].Key, "REMOTE;OWN");

    // However the path is written, with "via", "v" or just a blank, with commas or double blanks,
    // it is stored in one form: capitals, a single " v " after the call and single blanks between
    // the relays. A call without a path stays alone.
    struct TCase {
        const char* target;
        const char* remote;
    };
    const TCase cases[] = {
        {" call via digi1,digi2 ", "CALL v DIGI1 DIGI2"},
        {"call v  digi1", "CALL v DIGI1"},
        {"call digi1", "CALL v DIGI1"},
        {"call", "CALL"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.target);
        second.ConnectChannel(1, 5, item.target);
        EXPECT_EQ(second.Channels[5].RemoteCall, item.remote);
        EXPECT_TRUE(second.Channels[5].Outgoing);
        EXPECT_EQ(second.Channels[5].LinkState, lsConnecting);
    }
    // Disconnecting an idle channel changes nothing, whereas channel 5, still connecting, moves to
    // disconnecting.
    second.Channels[6].LinkState = lsIdle;
    second.DisconnectChannel(1, 6);
    EXPECT_EQ(second.Channels[6].LinkState, lsIdle);
    second.DisconnectChannel(1, 5);
    EXPECT_EQ(second.Channels[5].LinkState, lsDisconnecting);
    second.DisconnectChannel(1, 300);  // out of range: nothing
    second.SetChannelMyCall(300, "X");
    EXPECT_EQ(second.GetChannelMyCall(300), QByteArray());
}

TEST(DecoderChannels, ReceiveQueuesKeepOrderAndKind)
{
    TFakeDecoder driver;
    // Channel 300 is out of range, so the text is dropped; the loop shows that no queue was
    // created for any channel on the way.
    driver.QueueReceived(300, "lost", rkInfo);
    for (int channel = 0; channel < DecoderChannelCount; ++channel)
        ASSERT_EQ(driver.ChannelReceiveQueue(channel), nullptr);

    driver.DefaultReceiveChannel = 31;
    // Text queued for channel 0 comes out through ReadDefaultChannel with its kind. It is
    // delivered once: channel 31, the default here, has nothing left afterwards.
    driver.QueueReceived(0, "link up", rkLinkMessage);
    QByteArray text;
    int kind = 0;
    ASSERT_TRUE(driver.ReadDefaultChannel(text, kind));
    EXPECT_EQ(text, "link up");
    EXPECT_EQ(kind, rkLinkMessage);
    EXPECT_FALSE(driver.ReadChannel(0, 31, text, kind));
    EXPECT_FALSE(driver.ReadChannel(0, 7, text, kind));  // no queue yet

    // Characters grow the newest item of their kind; another kind starts a new item.
    for (char c : QByteArrayLiteral("ab"))
        driver.QueueReceivedChar(31, c, rkProtocolData);
    driver.QueueReceived(31, "<note>", rkLinkMessage);
    for (char c : QByteArrayLiteral("cd"))
        driver.QueueReceivedChar(31, c, rkProtocolData);
    driver.QueueReceived(31, QByteArray(), rkProtocolData);  // the disconnect marker
    // Although the marker has the same kind, this character must not be added to it. A merge would
    // turn the empty item into "e" and the reader would miss the disconnect.
    driver.QueueReceivedChar(31, 'e', rkProtocolData);
    const QByteArrayList expected = {"ab", "<note>", "cd", "", "e"};
    for (const QByteArray& item : expected) {
        ASSERT_TRUE(driver.ReadChannel(0, 31, text, kind));
        EXPECT_EQ(text, item);
    }
    EXPECT_EQ(kind, rkProtocolData);
}

// A modem's received text grows the newest item a byte at a time while nobody reads the queue: each
// byte copied the whole item (a megabyte took minutes).
TEST(DecoderChannels, ReceivedCharactersGrowTheNewestItemInPlace)
{
    TFakeDecoder driver;
    // 1,048,576 calls of one byte each. No time is measured; copying the whole item for each byte
    // would show as a very long run.
    const int count = 1 << 20;
    for (int i = 0; i < count; ++i)
        driver.QueueReceivedChar(31, char('a' + i % 26), rkProtocolData);
    QByteArray text;
    int kind = 0;
    ASSERT_TRUE(driver.ReadChannel(0, 31, text, kind));
    ASSERT_EQ(text.size(), count);
    EXPECT_EQ(text.left(3), "abc");
    EXPECT_EQ(text.at(count - 1), char('a' + (count - 1) % 26));
    // Nothing is left after one read, which shows that all the bytes went into a single item.
    EXPECT_FALSE(driver.ReadChannel(0, 31, text, kind));
}

TEST(DecoderQueues, RawSpectrumNmeaAndReplies)
{
    TFakeDecoder driver;
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    driver.RawDataQueue.Add(QByteArray("\x00\x01\x02", 3));
    driver.RawDataQueue.Add(QByteArray("\x03\x04\x05", 3));
    // A count is met in full or not at all: ten of six bytes gives nothing and leaves the six
    // queued.
    EXPECT_EQ(driver.ReadRawData(10), QByteArray());
    EXPECT_EQ(driver.RawDataCount(), 6);
    // Reads run across block borders: three bytes come from the first block and one from the
    // second. A count of 0 then takes whatever is left.
    EXPECT_EQ(driver.ReadRawData(4), QByteArray("\x00\x01\x02\x03", 4));
    EXPECT_EQ(driver.ReadRawData(0), QByteArray("\x04\x05", 2));

    driver.SetInvertRawData(true);
    driver.RawDataQueue.Add(QByteArray("\x00\x10", 2));
    // Inversion flips every bit, so 00 becomes FF and 10 becomes EF.
    EXPECT_EQ(driver.ReadRawData(0), QByteArray("\xFF\xEF", 2));

    driver.SpectrumQueue.Add(QByteArray("\x00\x10", 2));
    EXPECT_EQ(driver.ReadSpectrum(3), QByteArray());
    EXPECT_EQ(driver.ReadSpectrum(2), QByteArray("\x00\x10", 2));  // no inversion

    EXPECT_FALSE(driver.HasNMEAInput());
    for (int n = 1; n <= 25; ++n)
        driver.NMEAQueue.Add("$GPGLL," + QByteArray::number(n));
    EXPECT_TRUE(driver.HasNMEAInput());
    // The queue holds 20 sentences and drops the oldest: of the 25 added, 1 to 5 are gone and
    // number 6 is at the front.
    EXPECT_EQ(driver.NMEAQueue.Count(), 20);
    EXPECT_EQ(driver.NMEAQueue.Get(0), "$GPGLL,6");

    EXPECT_FALSE(driver.HasTrxReplies());
    driver.TrxReplyQueue.Add("FA0070");
    driver.TrxReplyQueue.Add("70000;");
    EXPECT_TRUE(driver.HasTrxReplies());
    // All queued pieces are joined without a separator, as a reply may arrive in parts; the read
    // empties the queue.
    EXPECT_EQ(driver.ReadTrxReplies(), "FA007070000;");
    EXPECT_EQ(driver.ReadTrxReplies(), QByteArray());
}

TEST(DecoderQueues, ClearStateEmptiesQueuesAndKeepsChannelCalls)
{
    TFakeDecoder driver;
    // Each field gets a value other than its cleared one, so that a field ClearState forgot would
    // show up.
    driver.Mode = dmPactor3;
    driver.LinkSubmode = lmPactor3;
    driver.LinkState = lsConnected;
    driver.DirectionCode = 2;
    driver.RemoteCall = "REMOTE";
    driver.Outgoing = true;
    driver.SetCompression(true);
    driver.HostLinkLost = true;
    driver.BusyCount = 2;
    driver.TimeoutCount = 4;
    driver.HostLinkCounters[1] = 7;
    driver.CommandQueue.Add("cmd");
    driver.OutputDataQueue.Add("data");
    driver.NMEAQueue.Add("$GP");
    driver.CommandInFlight = "x";
    driver.DataInFlight = "y";
    driver.ReceiveBuffer = "z";
    driver.RegisterChannel(1, "REMOTE", "OWN");
    driver.QueueReceived(1, "text", rkProtocolData);
    driver.EnsureChannelSendQueue(1).Add("out");
    driver.RawDataQueue.Add("raw");

    driver.ClearState();
    EXPECT_EQ(driver.Mode.load(), 0);
    EXPECT_EQ(driver.LinkSubmode.load(), 0);
    // After a reset the state is lsNone, not the lsIdle a new driver starts with.
    EXPECT_EQ(driver.LinkState.load(), lsNone);
    EXPECT_EQ(driver.DirectionCode.load(), 0);
    EXPECT_TRUE(driver.RemoteCall.isEmpty());
    EXPECT_FALSE(driver.Outgoing.load());
    EXPECT_FALSE(driver.GetCompression());
    EXPECT_FALSE(driver.HostLinkLost.load());
    EXPECT_EQ(driver.BusyCount.load(), 0);
    EXPECT_EQ(driver.TimeoutCount.load(), 0);
    EXPECT_EQ(driver.HostLinkCounters[1].load(), 0);
    EXPECT_EQ(driver.CommandQueue.Count() + driver.OutputDataQueue.Count() + driver.NMEAQueue.Count(), 0);
    EXPECT_FALSE(driver.HasPendingCommands());
    EXPECT_TRUE(driver.DataInFlight.isEmpty());
    EXPECT_TRUE(driver.ReceiveBuffer.isEmpty());
    // The channel's queues are emptied but not removed, so pointers to them are still there to
    // use.
    EXPECT_EQ(driver.ChannelReceiveQueue(1)->Count(), 0);
    EXPECT_EQ(driver.ChannelSendQueue(1)->Count(), 0);
    // Of the channel record only the own call and the key are cleared; the remote call and the
    // link state stay as registered.
    EXPECT_TRUE(driver.GetChannelMyCall(1).isEmpty());
    EXPECT_TRUE(driver.Channels[1].Key.isEmpty());
    EXPECT_EQ(driver.Channels[1].RemoteCall, "REMOTE");
    EXPECT_EQ(driver.Channels[1].LinkState, lsConnecting);
    EXPECT_EQ(driver.RawDataQueue.Count(), 1);  // not one of the queues it empties
}

TEST(DecoderBase, RadioRequestLineRoundTrip)
{
    // The arguments do not come in the order of the line: the VFO is passed before the two
    // frequencies but written after them. Frequencies get three decimals, and empty fields keep
    // their commas so that the positions hold.
    const QByteArray line = TDecoder::MakeRadioRequestLine(QByteArray(), "A", 7070, 7070, QByteArray(), "Kenwood",
                                                           "4800", false);
    EXPECT_EQ(line, ",7070.000,7070.000,A,,Kenwood,4800,0");
    TRadioOutputParams params = TDecoder::ParseRadioRequestLine(line);
    EXPECT_TRUE(params.CommandBytes.isEmpty());
    EXPECT_DOUBLE_EQ(params.RxKHz, 7070);
    EXPECT_DOUBLE_EQ(params.TxKHz, 7070);
    EXPECT_EQ(params.Vfo, "A");
    EXPECT_TRUE(params.IcomAddress.isEmpty());
    EXPECT_EQ(params.RadioType, "Kenwood");
    EXPECT_EQ(params.BaudText, "4800");
    EXPECT_FALSE(params.RS232Mode);

    // Command bytes travel as hexadecimal digits, two for each byte, so that the five bytes here
    // become "FEFE58E005". The closing flag is written as 1 or 0.
    const QByteArray civ = TDecoder::MakeRadioRequestLine(QByteArray("\xFE\xFE\x58\xE0\x05", 5), "B", 14105.25, 0,
                                                          "58", "Icom-CIV", "9600", true);
    EXPECT_EQ(civ, "FEFE58E005,14105.250,0.000,B,58,Icom-CIV,9600,1");
    params = TDecoder::ParseRadioRequestLine(civ);
    EXPECT_EQ(params.CommandBytes, QByteArray("\xFE\xFE\x58\xE0\x05", 5));
    EXPECT_DOUBLE_EQ(params.RxKHz, 14105.25);
    EXPECT_TRUE(params.RS232Mode);

    // Pairs that are not hexadecimal are skipped; a text frequency reads 0; only "1" is true.
    params = TDecoder::ParseRadioRequestLine("0AZZ1f,abc,3.5,,,,,yes");
    EXPECT_EQ(params.CommandBytes, QByteArray("\x0A\x1F", 2));
    EXPECT_EQ(params.RxKHz, 0);
    EXPECT_DOUBLE_EQ(params.TxKHz, 3.5);
    EXPECT_FALSE(params.RS232Mode);
    // An empty line is accepted too and gives a frequency of 0.
    params = TDecoder::ParseRadioRequestLine("");
    EXPECT_EQ(params.RxKHz, 0);
}

TEST(DecoderBase, TraceFirmwareAndAmplitudes)
{
    TLogCapture log;
    ScopedTestClock clock(45000.5);
    TFakeDecoder driver;
    // A level of 2 is too low for tracing and the line is dropped; from the results here, 3 is
    // enough.
    DebugLevel = 2;
    driver.WriteTrace("ignored");
    EXPECT_EQ(driver.TraceLines.Count(), 0);
    DebugLevel = 3;
    // Empty text adds no line, which is why the count below is 1 after two calls.
    driver.WriteTrace(QByteArray());
    driver.WriteTrace("state 4  \r\n");
    ASSERT_EQ(driver.TraceLines.Count(), 1);
    EXPECT_EQ(driver.TraceLines.Get(0), "2023/03/15 12:00:00 state 4");

    // A version with more parts satisfies a shorter one: 3.8.012 is at least 3.8, and at least
    // itself, but not 3.9.
    driver.FirmwareVersion = "3.8.012";
    EXPECT_TRUE(driver.FirmwareAtLeast("3.8"));
    EXPECT_TRUE(driver.FirmwareAtLeast("3.8.012"));
    EXPECT_FALSE(driver.FirmwareAtLeast("3.9"));

    // Entries are parted by semicolons, with either a slash or a colon before the amplitude. For
    // 10100 the first entry applies and gives 100.
    driver.FSKAmplitudeTable = "7/100;14000:200";
    EXPECT_EQ(driver.FSKAmplitudeForFrequency(10100), 100);
    // Setting one amplitude replaces the whole table with a plain number, which then holds for
    // 10100 as well.
    driver.SetFSKAmplitude(450);
    EXPECT_EQ(driver.FSKAmplitudeTable, "450");
    EXPECT_EQ(driver.FSKAmplitudeForFrequency(10100), 450);
    driver.SetPSKAmplitude(600);
    EXPECT_EQ(driver.PSKAmplitudeForFrequency(3000), 600);

    // Given in seconds, stored in days, as with the default timeout.
    driver.SetCommandTimeout(5);
    EXPECT_DOUBLE_EQ(driver.CommandTimeout * 86400, 5.0);
}

// A serial port that goes away under the driver (a modem unplugged or switched off with its USB
// adapter) closes; the driver then reports its host link lost, so that the station notices.
TEST(DecoderBase, PortLostUnderTheDriverIsTheHostLinkLost)
{
    int master = -1, slave = -1;
    char name[256] = {};
    termios raw{};
    // Raw mode keeps the terminal layer from echoing or translating the bytes that pass through
    // the pair.
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal pair";
    TLogCapture log;
    TFakeDecoder driver;
    driver.IgnoreCTS = true;
    // The driver opens the slave by its name before the test closes its own descriptor, so the
    // slave end stays open throughout and the driver then holds it alone.
    ASSERT_TRUE(driver.OpenPort(QByteArray(name) + ":9600", 0, 0, 0)) << driver.PortErrorText.constData();
    ::close(slave);
    ASSERT_EQ(::write(master, "ok", 2), 2);
    ReadUntil(1, [&] { return driver.Port.InputCount() >= 2 ? QByteArray("x") : QByteArray(); });
    // A count of 0 reads everything there is. This also shows the link working, with no loss
    // reported, before it is cut.
    EXPECT_EQ(driver.ReadString(0), "ok");
    EXPECT_FALSE(driver.HostLinkLost);

    ::close(master);
    // Closing the master hangs up the slave, and one read is enough for the driver to find out: it
    // returns nothing, the port is closed and the host link is marked lost.
    EXPECT_EQ(driver.ReadString(0), QByteArray());
    EXPECT_FALSE(driver.IsPortOpen());
    EXPECT_TRUE(driver.HostLinkLost);
    // A reset clears it for the next start.
    driver.ClearState();
    EXPECT_FALSE(driver.HostLinkLost);
}
