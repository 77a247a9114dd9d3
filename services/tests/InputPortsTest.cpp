/*
 * Checks the NMEA input ports from port list text to decoded data: a list is parsed, its ports are
 * opened, their bytes go to a TNmeaReader, and status texts report the outcome. The data tests use
 * loopback sockets and a pseudo-terminal, so sentences really pass through the operating system
 * and have to be polled for. Questions, error boxes and settings go to seams and temporary stores
 * that last for one test. The redial tests step a test clock past the waiting time, while the
 * loops that wait for the kernel sleep in real time. A source must have been connected once before
 * its loss can be tested.
 */
#include "InputPorts.h"
#include "NmeaReader.h"
#include "NmeaSeams.h"

#include "BrevPorts.h"
#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "SettingsStores.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds a complete line around the body. The checksum is taken with two placeholder digits in
// place, which are then cut off and replaced by the result. Padding keeps it at two digits: a
// checksum of 7 is written as 07.
QByteArray Sentence(const QByteArray& body)
{
    const QByteArray line = '$' + body + "*00";
    return line.left(line.size() - 2) + QByteArray::number(NmeaChecksum(line), 16).toUpper().rightJustified(2, '0');
}

// The two sentences carry different positions, about 48 N 11 E here and 50 N 1 W in the GGA, so
// the latitude in the reader shows which of them was used.
const QByteArray kRmc = Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W") + "\r\n";
const QByteArray kGga = Sentence("GPGGA,123519,5000.000,N,00100.000,W,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";

// A socket on 127.0.0.1 with a free port: SOCK_DGRAM or SOCK_STREAM (listening).
struct LocalSocket {
    int fd = -1;
    quint16 port = 0;
    // With wanted left at 0 the kernel picks a free port. A test that restarts a server passes the
    // old number instead, because the port list under test still names it.
    explicit LocalSocket(int type, quint16 wanted = 0)
    {
        fd = ::socket(AF_INET, type, 0);
        // Lets a restarted server bind the same port although connections of the one before it may
        // still linger in the kernel.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(wanted);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // Read back from the bound socket, since a request for port 0 does not tell which number
        // was given.
        port = ntohs(address.sin_port);
        if (type == SOCK_STREAM)
            ::listen(fd, 1);
    }
    ~LocalSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Gives up the socket but keeps the number in port, so that the ports under test can bind it
    // themselves.
    void Release()
    {
        ::close(fd);
        // Keeps the destructor from closing the same descriptor number again, which may by then
        // belong to another socket.
        fd = -1;
    }
};

// Sends one datagram from a short-lived socket. The receiver must already be bound, because UDP
// does not keep data for a port nobody has open.
void SendUdp(quint16 port, const QByteArray& data)
{
    LocalSocket sender(SOCK_DGRAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(sender.fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Reads the ports until a sentence is used or two seconds pass.
bool ReadUntilData(TNmeaInputPorts& ports, TNmeaReader& reader)
{
    // Measures real time, so the two-second limit also holds in tests that replace the program
    // clock.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        if (ports.ReadInputPorts(reader))
            return true;
        QThread::msleep(10);
    }
    return false;
}

} // namespace

TEST(InputPortsTest, PortListTextAndTheQuickChoice)
{
    // The quick box serves an empty list or a single COM port at 4800 or with no speed given; a
    // filter does not matter. Another speed, a UDP port or a second port calls for the settings
    // button instead. Empty parts between bars are dropped, so "|COM2:4800;||" counts as one port.
    struct Case {
        QByteArray text;
        int count;
        bool quickBox;
        QByteArray quickText;
    } cases[] = {
        {"", 0, true, ""},
        {"COM3:4800,n,8,1;RMC,GGA", 1, true, "COM3"},
        {"COM3;", 1, true, "COM3"},
        {"COM3:9600,n,8,1;", 1, false, ""},
        {"U50000;<all>", 1, false, ""},
        {"COM3:4800,n,8,1;RMC,GGA|U50000;<all>", 2, false, ""},
        {"|COM2:4800;||", 1, true, "COM2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        TNmeaInputPorts ports;
        ports.SetPortList(c.text);
        EXPECT_EQ(ports.Ports.Count(), c.count);
        EXPECT_EQ(ports.ComPortBoxVisible, c.quickBox);
        EXPECT_EQ(ports.ComPortBoxText, c.quickText);
        EXPECT_EQ(ports.PortSettingsButtonVisible, !c.quickBox);
        EXPECT_EQ(ports.AdvancedPanelVisible, c.quickBox);
        // The index one past the last port gives null, also for the empty list, where that index
        // is 0.
        EXPECT_EQ(ports.Ports.Get(c.count), nullptr);
    }
    TNmeaInputPorts ports;
    ports.SetPortList("COM3:4800,n,8,1;RMC,GGA|U50000;<all>");
    // The text written back must equal the text read, or saving would alter the user's list.
    EXPECT_EQ(ports.PortListText(), "COM3:4800,n,8,1;RMC,GGA|U50000;<all>");
    EXPECT_EQ(ports.Ports.Get(1)->Filter, "<all>");
}

TEST(InputPortsTest, OldComPortSettingIsMigratedAndDropped)
{
    QTemporaryDir dir;
    TIniFile2 ini(QFile::encodeName(dir.path()) + "/Brevant.ini");
    const QByteArray section = PositionDataInputSection;
    ini.WriteString(section, NmeaOldComPortKey, "COM2");
    EXPECT_EQ(TNmeaInputPorts::LoadPortListText(ini), "COM2;<all>");
    // The old setting could name several ports with a comma and a space between them. Each becomes
    // an entry of its own that accepts all sentences.
    ini.WriteString(section, NmeaOldComPortKey, "COM2, COM5");
    EXPECT_EQ(TNmeaInputPorts::LoadPortListText(ini), "COM2;<all>|COM5;<all>");

    TNmeaInputPorts ports;
    ports.SetPortList(TNmeaInputPorts::LoadPortListText(ini));
    ports.SaveSettings(ini);
    // With the old key gone after the save, the load below can only get its list from the new key.
    EXPECT_FALSE(ini.ValueExists(section, NmeaOldComPortKey));
    EXPECT_EQ(ini.ReadString(section, NmeaPortSettingsKey, ""), "COM2;<all>|COM5;<all>");
    EXPECT_EQ(TNmeaInputPorts::LoadPortListText(ini), "COM2;<all>|COM5;<all>");
}

TEST(InputPortsTest, ModemAndRadioPortsAreRefused)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(QFile::encodeName(dir.path()) + '/');
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-II");
    CommonIni->WriteString("Hardware", "PTC-II Port", "COM3:57600,N,8,1");
    CommonIni->WriteString("Hardware", "RadioPort", "COM4:4800,N,8,2");
    CommonIni->WriteInteger("Hardware", "Control Mode", 1);

    QByteArrayList asked;
    // Captured by reference, so each case below sets the answer the question will get.
    bool ignore = false;
    TNmeaSeams seams;
    seams.AskIgnorePortConflict = [&](const QByteArray& text) {
        asked << text;
        return ignore;
    };
    ScopedNmeaSeams scoped(seams);

    TNmeaInputPorts ports;
    ports.Enabled = true;
    // The first case differs from the stored port in letter case and still conflicts; being
    // silent, it is refused without a question. Otherwise one question is asked and its answer
    // decides. COM4 conflicts through the radio port rather than the modem. COM5 and a UDP port
    // clash with nothing.
    struct Case {
        QByteArray list;
        bool silent, ignore, allowed;
        int questions;
    } cases[] = {
        {"com3:4800;", true, false, false, 0},
        {"COM3:4800;", false, false, false, 1},
        {"COM3:4800;", false, true, true, 1},
        {"COM4;", false, false, false, 1},
        {"COM5:4800;|U10110;", true, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.constData());
        asked.clear();
        ignore = c.ignore;
        ports.SetPortList(c.list);
        EXPECT_EQ(ports.CheckPortConflicts(c.silent), c.allowed);
        EXPECT_EQ(asked.size(), c.questions);
    }
    // The question names the bare port, without the speed stored for the modem.
    ports.SetPortList("COM3;");
    asked.clear();
    ignore = false;
    ports.CheckPortConflicts(false);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "COM3 is already assigned to the PTC-II\r\nPlease choose another port for GPS/NMEA input");

    // A local loop has no port to take.
    CommonIni->WriteString("Hardware", "DecoderType", "Local Loop");
    // The list still holds COM3 here, so this would be a conflict if the local loop's port
    // counted.
    CommonIni->WriteString("Hardware", "Local Loop Port", "COM3");
    EXPECT_TRUE(ports.CheckPortConflicts(true));
    // Ports that are switched off take nothing, so the check passes although the modem is back on
    // COM3.
    ports.Enabled = false;
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-II");
    EXPECT_TRUE(ports.CheckPortConflicts(true));
}

TEST(InputPortsTest, EnablingWithoutAWorkingPortStaysOff)
{
    QByteArrayList errors;
    TNmeaSeams seams;
    seams.ShowPortError = [&](const QByteArray& text) { errors << text; };
    ScopedNmeaSeams scoped(seams);
    TNmeaReader reader;
    // Set beforehand to show that a failed attempt to enable still clears what an earlier source
    // had reported.
    reader.Data.PositionSeen = reader.Data.WindSeen = true;

    TNmeaInputPorts ports;
    ports.SetPortList("");
    // An empty list fails without an error box: the count of one further down is reached by the
    // COM200 attempt alone.
    EXPECT_FALSE(ports.SetEnabled(true, false, &reader));
    EXPECT_FALSE(ports.Enabled);
    EXPECT_FALSE(reader.Data.PositionSeen);
    EXPECT_FALSE(reader.Data.WindSeen);

    ports.SetPortList("COM200:4800;");  // a COM name without a device
    EXPECT_FALSE(ports.SetEnabled(true, false, &reader));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].endsWith("\r\nCheck settings and connections."));
    EXPECT_FALSE(ports.Ports.Get(0)->Status.isEmpty());
    // The box shows the port's own status text followed by the hint, so both places give the same
    // cause.
    EXPECT_EQ(ports.Ports.Get(0)->Status + "\r\nCheck settings and connections.", errors[0]);
    EXPECT_FALSE(ports.SetEnabled(true, true, &reader));
    EXPECT_EQ(errors.size(), 1);  // silent
}

TEST(InputPortsTest, UdpPortDeliversSentencesAndReopensOnChange)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(QFile::encodeName(dir.path()) + '/');
    // Bound only to learn a free port number, then released so that the input port can take it.
    LocalSocket probe(SOCK_DGRAM);
    const quint16 port = probe.port;
    probe.Release();

    TNmeaReader reader;
    TNmeaInputPorts ports;
    ports.SetPortList("U" + QByteArray::number(port) + ";<all>");
    // Passing the settings store makes the call record the enabled state there, which is read back
    // below.
    ASSERT_TRUE(ports.SetEnabled(true, true, &reader, UserIni));
    EXPECT_EQ(ports.NmeaLabel, "No NMEA data");
    EXPECT_TRUE(UserIni->ReadBool(PositionDataInputSection, NmeaEnabledKey, false));
    EXPECT_TRUE(ports.Ports.Get(0)->Status.endsWith(" port open"));

    SendUdp(port, kRmc);
    ASSERT_TRUE(ReadUntilData(ports, reader));
    // The sentence says 4807.038, but the expected value is 48 degrees and 7.03 minutes: the third
    // decimal of the minutes is not used.
    EXPECT_NEAR(reader.Data.Latitude, 48 + 7.03 / 60, 1e-9);
    EXPECT_TRUE(ports.StatusText(ProgramNow()).endsWith(" port open, active"));
    // Date-times count in days, so this asks for the status eleven seconds ahead. By then the last
    // sentence is too old for the port to be called active.
    EXPECT_FALSE(ports.StatusText(ProgramNow() + 11.0 / 86400).endsWith(", active"));

    // Unchanged: stays open; another port number: closed and opened again.
    TBrevPorts* opened = ports.Ports.Get(0)->Port.get();
    // The result tells whether this call opened a port, not whether one is open: it is false here
    // although the port stays open, and true after the change below.
    EXPECT_FALSE(ports.OpenPorts(true, &reader));
    EXPECT_TRUE(opened->IsOpen());
    LocalSocket probe2(SOCK_DGRAM);
    const quint16 port2 = probe2.port;
    probe2.Release();
    // Only the description changes. The port object stays the same, which is why the pointer taken
    // above can be used after the reopening.
    ports.Ports.Get(0)->Description = "U" + QByteArray::number(port2);
    EXPECT_TRUE(ports.OpenPorts(true, &reader));
    EXPECT_EQ(opened->PortName, "U" + QByteArray::number(port2));
    SendUdp(port2, kRmc);
    EXPECT_TRUE(ReadUntilData(ports, reader));

    ports.ClosePorts();
    EXPECT_FALSE(opened->IsOpen());
    EXPECT_TRUE(ports.Ports.Get(0)->Status.endsWith(" port closed"));
}

TEST(InputPortsTest, TcpSourceWithFilterAndSplitSentences)
{
    LocalSocket server(SOCK_STREAM);
    TNmeaReader reader;
    TNmeaInputPorts ports;
    ports.SetPortList("127.0.0.1:" + QByteArray::number(server.port) + ";RMC");
    ports.Enabled = true;
    ASSERT_TRUE(ports.OpenPorts(true, &reader));
    // The connection is already complete at this point. The kernel finishes it in the listen
    // queue, so one thread can connect first and accept afterwards.
    const int client = ::accept(server.fd, nullptr, nullptr);
    ASSERT_GE(client, 0);

    // The filtered GGA is not used; the RMC arrives in two pieces.
    const QByteArray text = kGga + kRmc;
    // Cuts twenty characters into the RMC, so the first piece holds the whole GGA and an RMC
    // without its checksum or line end.
    const qsizetype half = kGga.size() + 20;
    ASSERT_EQ(::send(client, text.constData(), size_t(half), 0), half);
    EXPECT_FALSE(ports.ReadInputPorts(reader));
    QThread::msleep(50);
    ports.ReadInputPorts(reader);
    // Still no position: the GGA was filtered out and the RMC is incomplete. Its first part has to
    // be kept between reads for the next piece to complete it.
    EXPECT_EQ(reader.Data.Latitude, NoValue);
    ASSERT_EQ(::send(client, text.constData() + half, size_t(text.size() - half), 0), text.size() - half);
    ASSERT_TRUE(ReadUntilData(ports, reader));
    EXPECT_EQ(reader.Data.LastFixSentence, "RMC");
    EXPECT_NEAR(reader.Data.Longitude, 11 + 31.0 / 60, 1e-9);
    ::close(client);
    ports.ClosePorts();
}

// A TCP source that goes away (an NMEA server restarted) is dialled again: meanwhile the status no
// longer says the port is open, attempts are some seconds apart, and sentences flow again once the
// server is back.
TEST(InputPortsTest, LostTcpSourceIsReachedAgain)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 8, 0));
    auto server = std::make_unique<LocalSocket>(SOCK_STREAM);
    const quint16 port = server->port;
    TNmeaReader reader;
    TNmeaInputPorts ports;
    ports.SetPortList("127.0.0.1:" + QByteArray::number(port) + ";<all>");
    ASSERT_TRUE(ports.SetEnabled(true, true, &reader));
    int client = ::accept(server->fd, nullptr, nullptr);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::send(client, kRmc.constData(), size_t(kRmc.size()), 0), kRmc.size());
    ASSERT_TRUE(ReadUntilData(ports, reader));
    // Redialling reuses this object, so the reference stays good through the loss and the new
    // connection.
    TBrevPorts& tcp = *ports.Ports.Get(0)->Port;

    ::close(client);
    server.reset();
    // The close reaches the port only through a later read, so the ports are read for up to about
    // two seconds, 200 rounds of 10 ms.
    for (int i = 0; i < 200 && tcp.IsOpen(); ++i) {
        ports.ReadInputPorts(reader);
        QThread::msleep(10);
    }
    ASSERT_FALSE(tcp.IsOpen());
    ports.ReadInputPorts(reader);  // the first attempt finds nobody
    EXPECT_FALSE(ports.StatusText(ProgramNow()).contains("port open"));
    EXPECT_FALSE(ports.StatusText(ProgramNow()).isEmpty());

    server = std::make_unique<LocalSocket>(SOCK_STREAM, port);
    ASSERT_EQ(server->port, port);
    ports.ReadInputPorts(reader);
    // A poll with no waiting time reports whether a connection is queued. The test clock has not
    // moved since the failed attempt, so there must be none.
    pollfd waiting{server->fd, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "dialled again at once";

    AdvanceTestClock(NmeaRedialSeconds + 1);
    ports.ReadInputPorts(reader);
    ASSERT_TRUE(tcp.IsOpen());
    client = ::accept(server->fd, nullptr, nullptr);
    ASSERT_GE(client, 0);
    // Sent before the clock is stepped but read after it, so the sentence itself is fresh when the
    // reader weighs it against the old RMC.
    ASSERT_EQ(::send(client, kGga.constData(), size_t(kGga.size()), 0), kGga.size());
    AdvanceTestClock(NmeaRedialSeconds + 1);  // the RMC has aged out: the GGA is used
    ASSERT_TRUE(ReadUntilData(ports, reader));
    EXPECT_NEAR(reader.Data.Latitude, 50, 1e-9);
    EXPECT_EQ(ports.StatusText(ProgramNow()), "127.0.0.1:" + QByteArray::number(port) + " port open, active");
    ::close(client);
    ports.ClosePorts();
}

// A lost TCP source that does not answer at all (a chart plotter switched off) is dialled in steps:
// each read of the ports returns at once instead of waiting out the connect time-out.
TEST(InputPortsTest, SilentTcpSourceDoesNotHoldTheReader)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 8, 0));
    auto server = std::make_unique<LocalSocket>(SOCK_STREAM);
    const quint16 port = server->port;
    TNmeaReader reader;
    TNmeaInputPorts ports;
    ports.SetPortList("127.0.0.1:" + QByteArray::number(port) + ";<all>");
    ASSERT_TRUE(ports.SetEnabled(true, true, &reader));
    const int client = ::accept(server->fd, nullptr, nullptr);
    ASSERT_GE(client, 0);
    TBrevPorts& tcp = *ports.Ports.Get(0)->Port;
    ::close(client);
    server.reset();
    for (int i = 0; i < 200 && tcp.IsOpen(); ++i) {
        ports.ReadInputPorts(reader);
        QThread::msleep(10);
    }
    ASSERT_FALSE(tcp.IsOpen());

    // A listener whose queue is full leaves every further connect unanswered.
    server = std::make_unique<LocalSocket>(SOCK_STREAM, port);
    ASSERT_EQ(server->port, port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::vector<int> fillers;
    // These connects succeed without an accept because the kernel queues them. On Linux a backlog
    // of 1 holds two finished connections, so the next attempt, made by the port under test, gets
    // no answer.
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        ASSERT_EQ(::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    tcp.ConnectTimeoutMs = 600000;  // a waiting connect would hold this test for ten minutes
    AdvanceTestClock(NmeaRedialSeconds + 1);
    // Starts the attempt and returns without waiting for its outcome, which the reconnecting state
    // below confirms.
    EXPECT_FALSE(ports.ReadInputPorts(reader));
    EXPECT_TRUE(tcp.IsReconnecting());
    EXPECT_FALSE(ports.StatusText(ProgramNow()).contains("port open"));
    EXPECT_FALSE(ports.ReadInputPorts(reader));
    EXPECT_TRUE(tcp.IsReconnecting()) << "the attempt goes on between reads";
    for (const int fd : fillers)
        ::close(fd);
    // Closing must also give up an attempt that is still under way, not just an open connection.
    ports.ClosePorts();
    EXPECT_FALSE(tcp.IsReconnecting());
}

// A serial GPS unplugged in the middle of a sentence: the rest is never used, the status line stops
// saying the port is open, and reading goes on without it.
TEST(InputPortsTest, UnpluggedSerialDeviceNoLongerShowsOpen)
{
    // The master end of a pseudo-terminal plays the GPS and the slave end is the serial device.
    // The slave can be opened only after grantpt and unlockpt.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray device = ::ptsname(master);
    TNmeaReader reader;
    TNmeaInputPorts ports;
    ports.SetPortList(device + ":4800;<all>");
    ASSERT_TRUE(ports.SetEnabled(true, true, &reader));
    ASSERT_EQ(::write(master, kRmc.constData(), size_t(kRmc.size())), kRmc.size());
    ASSERT_TRUE(ReadUntilData(ports, reader));
    EXPECT_EQ(ports.StatusText(ProgramNow()), device + ":4800 port open, active");

    // Twenty characters without a line end, so the sentence can never be completed once the master
    // is closed.
    const QByteArray half = kGga.left(20);
    ASSERT_EQ(::write(master, half.constData(), size_t(half.size())), half.size());
    ::close(master);
    TBrevPorts& serial = *ports.Ports.Get(0)->Port;
    for (int i = 0; i < 200 && serial.IsOpen(); ++i) {
        EXPECT_FALSE(ports.ReadInputPorts(reader));
        QThread::msleep(10);
    }
    ASSERT_FALSE(serial.IsOpen());
    EXPECT_FALSE(ports.ReadInputPorts(reader));
    EXPECT_FALSE(ports.StatusText(ProgramNow()).contains("port open"));
    EXPECT_FALSE(ports.Ports.Get(0)->Status.isEmpty());
    // Still the latitude of the RMC; a GGA used by mistake would have given 50.
    EXPECT_NEAR(reader.Data.Latitude, 48 + 7.03 / 60, 1e-9);
    ports.ClosePorts();
}
