/*
 * Checks the NMEA re-broadcast: the sentences and addresses it makes, its stored settings, and a
 * running broadcaster with TCP, UDP and serial outputs. The live tests fill a TBroadcastSettings
 * and pass it to Apply, which opens or closes the outputs, and then look at the status text, the
 * failure signals and the lines a local client receives. Apply can be called again on the same
 * object, and several tests use that to stop, restart or repair an output. Client and server share
 * one thread, so the tests wait with WaitUntil for connections and data to come through.
 */
#include "NmeaBroadcast.h"
#include "BrevPorts.h"
#include "NmeaFields.h"
#include "NmeaReader.h"

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "SignalWait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The checksum at the end has to match the text, because one test passes this line through
// CheckNmeaChecksum and TNmeaReader.
const QByteArray kBroadcastRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

// Listening on port 0 lets the system choose a free port. The probe closes on return, which it
// must, as the broadcaster is to listen on that number itself.
quint16 FreeBroadcastPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST(NmeaBroadcastTextTest, BroadcastAddressesAndPcSentences)
{
    EXPECT_EQ(DirectedBroadcastAddress("192.168.1.20", "255.255.255.0"), QByteArray("192.168.1.255"));
    EXPECT_EQ(DirectedBroadcastAddress("10.1.2.3", "255.0.0.0"), QByteArray("10.255.255.255"));
    // Three numbers instead of four, or a number above 255, give an empty address.
    EXPECT_EQ(DirectedBroadcastAddress("10.1.2", "255.0.0.0"), QByteArray());
    EXPECT_EQ(DirectedBroadcastAddress("10.1.2.300", "255.0.0.0"), QByteArray());

    const TDateTime at = EncodeDateTime(2024, 5, 10, 12, 35, 19);
    const double ms = 1.0 / 86400000;
    // The minutes are the fraction of a degree times 60: 0.1173 * 60 = 7.038 and 0.5167 * 60 =
    // 31.002. Latitude degrees take two digits, longitude degrees three.
    EXPECT_EQ(PcSentence("GLL", 48.1173, 11.5167, at), QByteArray("$PCGLL,4807.038,N,01131.002,E,123519.000"));
    EXPECT_EQ(PcSentence("GLL", 48.1173, 11.5167, at + 50 * ms), QByteArray("$PCGLL,4807.038,N,01131.002,E,123519.050"));
    EXPECT_EQ(PcSentence("GLL", -33.5, -70.25, at + 999 * ms), QByteArray("$PCGLL,3330.000,S,07015.000,W,123519.999"));
    // RMC is not made from a position and a time, and a missing coordinate leaves nothing to send;
    // both give an empty text.
    EXPECT_EQ(PcSentence("RMC", 48.1173, 11.5167, at), QByteArray());
    EXPECT_EQ(PcSentence("GLL", NoValue, 11.5167, at), QByteArray());
}

TEST(NmeaBroadcastTextTest, PcSentenceMinutesNeverReachSixty)
{
    // Minutes a hair below a whole degree are written as the next degree, not as "60.000".
    const TDateTime at = EncodeDateTime(2024, 5, 10, 12, 35, 19);
    // 48.99999999 has 59.9999994 minutes, which would round to 60.000, so the degree goes up to
    // 49. 59.99999 has 59.9994 minutes, which round to 59.999, so its degree stays.
    struct Case {
        double latitude, longitude;
        const char* sentence;
    } cases[] = {
        {48.99999999, 179.99999999, "$PCGLL,4900.000,N,18000.000,E,123519.000"},
        {-89.9999999, -179.9999999, "$PCGLL,9000.000,S,18000.000,W,123519.000"},
        {59.99999, 0.9999999, "$PCGLL,5959.999,N,00100.000,E,123519.000"},
        {0.0000001, -9.99999, "$PCGLL,0000.000,N,00959.999,W,123519.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(PcSentence("GLL", c.latitude, c.longitude, at), QByteArray(c.sentence));
    }
}

TEST(NmeaBroadcastTextTest, SettingsKeepTheirPortsAndTheMasterSwitch)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    TBroadcastSettings fresh;
    // Nothing has been saved yet, so this load and the next one give default values.
    fresh.Load(ini, true);
    EXPECT_EQ(fresh.TcpPort, QByteArray("2947"));
    EXPECT_FALSE(fresh.Enabled);
    fresh.Load(ini, false);
    EXPECT_EQ(fresh.UdpPort, QByteArray("10110"));
    fresh.Tcp = true;
    fresh.TcpPort = "10111";
    fresh.SerialPort = "COM3:9600";
    fresh.Enabled = true;
    fresh.Save(ini);
    // A second object is loaded, so the values can only have come from the ini file. Udp was not
    // switched on and has to come back off.
    TBroadcastSettings back;
    back.Load(ini, false);
    EXPECT_TRUE(back.Tcp && back.Enabled && !back.Udp);
    EXPECT_EQ(back.TcpPort, QByteArray("10111"));
    EXPECT_EQ(back.SerialPort, QByteArray("COM3:9600"));
}

// Each test gets its own broadcaster, settings and client. Nothing is opened until a test calls
// Apply, directly or through StartTcp.
class NmeaBroadcasterTest : public ::testing::Test {
protected:
    TNmeaBroadcaster broadcaster;
    TBroadcastSettings settings;
    QTcpSocket client;

    // ASSERT needs a function that returns void, and when it fails it leaves this helper only, not
    // the test that called it.
    void StartTcp()
    {
        settings.Enabled = true;
        settings.Tcp = true;
        settings.TcpPort = QByteArray::number(FreeBroadcastPort());
        broadcaster.Apply(settings);
        ASSERT_TRUE(broadcaster.TcpActive());
    }
    void ConnectClient()
    {
        client.connectToHost(QHostAddress::LocalHost, broadcaster.TcpPort());
        // Waits for the broadcaster to list the client. A line sent before that would not reach
        // it, even if the client's own side were already connected.
        ASSERT_TRUE(WaitUntil([&] { return broadcaster.ConnectionNames().size() == 1; }, 5000));
    }
    // Collects what arrives until there are at least count line ends or 5 s have passed. The
    // result can hold fewer or more lines than asked for, so callers check its size.
    QByteArrayList ReadLines(int count)
    {
        QByteArray got;
        WaitUntil([&] {
            // A read may end in the middle of a line, so the pieces are joined before line ends
            // are counted.
            got += client.readAll();
            return got.count("\r\n") >= count;
        }, 5000);
        QByteArrayList lines = got.split('\n');
        // Splitting "a\r\nb\r\n" at LF gives "a\r", "b\r" and an empty piece. The last piece is
        // that empty one or a line not yet complete, and is dropped either way.
        lines.removeLast();
        for (QByteArray& line : lines)
            line.chop(1);  // the CR
        return lines;
    }
};

TEST_F(NmeaBroadcasterTest, TcpClientsGetEveryLineUnchangedAndTheReaderTakesIt)
{
    StartTcp();
    EXPECT_EQ(broadcaster.StatusText(), QByteArray("no connections"));
    ConnectClient();
    EXPECT_EQ(broadcaster.StatusText(), QByteArray("TCP: 127.0.0.1"));

    broadcaster.BroadcastLine(kBroadcastRmc);
    broadcaster.SendPcSentence("GLL", 48.1173, 11.5167, EncodeDateTime(2024, 5, 10, 12, 35, 19));
    const QByteArrayList lines = ReadLines(2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], kBroadcastRmc);
    EXPECT_TRUE(CheckNmeaChecksum(lines[0]));
    // The line made by this program goes out without a checksum, unlike the one passed through.
    EXPECT_EQ(lines[1], QByteArray("$PCGLL,4807.038,N,01131.002,E,123519.000"));

    TNmeaReader reader;
    QByteArray pending;
    bool binary = false;
    ASSERT_TRUE(reader.ProcessReceived(lines[0] + "\r\n", pending, QByteArray(), binary));
    // 48 degrees 07.038 minutes are 48 + 7.038 / 60 = 48.1173.
    EXPECT_NEAR(reader.Data.Latitude, 48.1173, 2e-4);
    EXPECT_NEAR(reader.Data.SpeedOverGround, 22.4, 1e-9);

    client.disconnectFromHost();
    EXPECT_TRUE(WaitUntil([&] { return broadcaster.ConnectionNames().isEmpty(); }, 5000));
    broadcaster.BroadcastLine(kBroadcastRmc);  // no client left: nothing to append to
}

TEST_F(NmeaBroadcasterTest, AClientThatDoesNotKeepUpHasABoundedQueue)
{
    StartTcp();
    ConnectClient();
    // Without the event loop the socket takes one window and the queue fills up.
    for (int i = 0; i < 3 * TNmeaBroadcaster::ClientQueueLimit + 300; ++i)
        broadcaster.BroadcastLine(kBroadcastRmc);
    EXPECT_GT(broadcaster.DroppedLines(), 0);
    EXPECT_LE(broadcaster.DroppedLines(), 3 * TNmeaBroadcaster::ClientQueueLimit + 300);
    // The rest still arrives whole and in order.
    const QByteArrayList lines = ReadLines(TNmeaBroadcaster::ClientQueueLimit);
    // What the socket took at first and what waited in the queue come to at least one full queue
    // of lines.
    ASSERT_GE(lines.size(), TNmeaBroadcaster::ClientQueueLimit);
    // All the lines sent are the same, so a line cut short or run into the next one would show
    // here.
    for (const QByteArray& line : lines)
        ASSERT_EQ(line, kBroadcastRmc);
}

TEST_F(NmeaBroadcasterTest, TheMasterSwitchStopsAndRestartsTheServer)
{
    StartTcp();
    ConnectClient();
    // Tcp stays true in the settings; Enabled alone closes the server and drops its client.
    settings.Enabled = false;
    broadcaster.Apply(settings);
    EXPECT_FALSE(broadcaster.TcpActive());
    EXPECT_TRUE(broadcaster.ConnectionNames().isEmpty());
    // Switched off, the status is empty, not "no connections", which stands for a server that is
    // listening.
    EXPECT_EQ(broadcaster.StatusText(), QByteArray());
    settings.Enabled = true;
    broadcaster.Apply(settings);
    EXPECT_TRUE(broadcaster.TcpActive());
}

// The UDP output sends from one port that the input ports know as this program's own, so that a
// re-broadcast on the port number an NMEA input reads is not taken in and sent out again for good.
TEST(NmeaBroadcasterUdpTest, UdpOutputSendsFromAPortTheInputsIgnore)
{
    // Declared outside the block so that the port can still be asked about after the broadcaster
    // is gone.
    quint16 sender = 0;
    {
        TNmeaBroadcaster udp;
        TBroadcastSettings settings;
        settings.Enabled = true;
        settings.Udp = true;
        settings.UdpPort = "10110";
        udp.Apply(settings);
        sender = udp.UdpSenderPort();
        ASSERT_NE(sender, 0);
        EXPECT_TRUE(IsOwnUdpSenderPort(sender));
        udp.Apply(settings);  // applied again: the same port
        EXPECT_EQ(udp.UdpSenderPort(), sender);
    }
    // The port is given up with the broadcaster; if it stayed registered, the inputs would go on
    // ignoring another program that gets this number later.
    EXPECT_FALSE(IsOwnUdpSenderPort(sender));
}

TEST_F(NmeaBroadcasterTest, ASerialPortThatFailsToOpenSaysSo)
{
    QByteArrayList failures;
    QObject::connect(&broadcaster, &TNmeaBroadcaster::SerialFailed, [&](const QByteArray& e) { failures << e; });
    settings.Enabled = true;
    settings.Serial = true;
    settings.SerialPort = "/nonexistent/ttyNMEA:4800";
    broadcaster.Apply(settings);
    EXPECT_FALSE(broadcaster.SerialOpen());
    // One Apply reports the failure once.
    ASSERT_EQ(failures.size(), 1);
    // The message names the device without the ":4800" that follows it in the setting.
    EXPECT_TRUE(failures[0].startsWith("/nonexistent/ttyNMEA: ")) << failures[0].constData();
    EXPECT_EQ(broadcaster.StatusText(), failures[0]);
    broadcaster.BroadcastLine(kBroadcastRmc);  // not written, no crash
}

// A TCP port that another program holds: the label and the signal say so instead of leaving the
// TCP part out as if it were off; once the port is free, applying again starts the server.
TEST_F(NmeaBroadcasterTest, ATcpPortInUseSaysSo)
{
    QTcpServer other;
    // Port 0 again lets the system choose, and this server keeps the port until close() below, so
    // the broadcaster's own attempt to listen has to fail.
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
    QByteArrayList failures;
    QObject::connect(&broadcaster, &TNmeaBroadcaster::OutputFailed, [&](const QByteArray& e) { failures << e; });
    settings.Enabled = true;
    settings.Tcp = true;
    settings.TcpPort = QByteArray::number(other.serverPort());
    broadcaster.Apply(settings);
    EXPECT_FALSE(broadcaster.TcpActive());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("TCP port " + settings.TcpPort + ": ")) << failures[0].constData();
    EXPECT_EQ(broadcaster.StatusText(), failures[0]);
    broadcaster.BroadcastLine(kBroadcastRmc);  // no server: nothing queued, no crash

    other.close();
    // The settings are the same as before, so Apply has to try again after a failure even though
    // nothing has changed. Success also clears the old error text.
    broadcaster.Apply(settings);
    EXPECT_TRUE(broadcaster.TcpActive());
    EXPECT_TRUE(broadcaster.TcpError().isEmpty());
    EXPECT_EQ(broadcaster.StatusText(), QByteArray("no connections"));
}

// A UDP port text that is no port number: the label says so instead of "UDP", as nothing goes out.
TEST_F(NmeaBroadcasterTest, AUdpPortThatIsNoNumberSaysSo)
{
    QByteArrayList failures;
    QObject::connect(&broadcaster, &TNmeaBroadcaster::OutputFailed, [&](const QByteArray& e) { failures << e; });
    settings.Enabled = true;
    settings.Udp = true;
    // The first text ends in the letter O, 70000 is above the highest port 65535, and 0 and an
    // empty text name no port to send to.
    for (const char* text : {"1011O", "70000", "0", ""}) {
        SCOPED_TRACE(text);
        settings.UdpPort = text;
        broadcaster.Apply(settings);
        EXPECT_EQ(broadcaster.StatusText(), "UDP port " + QByteArray(text) + ": not a port number");
        ASSERT_FALSE(failures.isEmpty());
        // takeLast removes the message, so the next case cannot pass on this one.
        EXPECT_EQ(failures.takeLast(), broadcaster.StatusText());
        broadcaster.BroadcastLine(kBroadcastRmc);  // nowhere to send: nothing sent, no crash
    }
    // A blank in front of the number is accepted, and a valid port clears the error left by the
    // last case.
    settings.UdpPort = " 10110";  // not sent to here: the label only
    broadcaster.Apply(settings);
    EXPECT_EQ(broadcaster.StatusText(), QByteArray("UDP"));
    EXPECT_TRUE(broadcaster.UdpError().isEmpty());
}

} // namespace
