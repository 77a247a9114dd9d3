/*
 * Runs the port class against real endpoints on this machine: pseudo-terminals for serial devices,
 * and loopback sockets for TCP and UDP. Helpers play the other end without an event loop, and a
 * log capture lets the tests count messages, so that a repeated failure is seen to be logged once.
 * The cases cover opening, data both ways, line states, the telnet filter, loss and reconnection,
 * and datagrams that are the program's own. Tests that wait poll in short steps up to a limit, so
 * a fault ends in a failed check.
 */
#include "BrevPorts.h"
#include "PortDescription.h"
#include "PortsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

namespace {

// Opens a port the usual way: description -> name and settings -> SetActive(true).
void OpenByDescription(TBrevPorts& port, const QByteArray& description)
{
    // One description feeds both calls: the name is taken from it first, then the settings.
    // Activation comes last because it opens with whatever the port holds at that moment.
    port.SetPortName(PortNameFromSpec(description));
    port.Settings = PortSettingsFromSpec(description);
    port.SetActive(true);
}

// A TCP peer on 127.0.0.1 driven without an event loop.
class TTcpPeer
{
public:
    // Frees both sockets, so a test that stops early at a failed assertion leaves no port number
    // occupied.
    ~TTcpPeer()
    {
        CloseClient();
        StopListening();
    }
    // Port 0 lets the system choose a free number, which getsockname() then reads back. Passing an
    // earlier number listens on it again, as the reconnect tests do.
    bool Listen(quint16 port = 0, int backlog = 4)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Lets the number be bound again while an earlier connection on it is still being wound up
        // by the system.
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, backlog) != 0)
            return false;
        socklen_t length = sizeof address;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        return true;
    }
    // Waits at most two seconds for a connection, so a port that never dials fails the test
    // instead of blocking it in accept().
    bool Accept()
    {
        pollfd item{listen_, POLLIN, 0};
        if (::poll(&item, 1, 2000) != 1)
            return false;
        client_ = ::accept(listen_, nullptr, nullptr);
        return client_ >= 0;
    }
    void Send(const QByteArray& data) { ASSERT_EQ(::send(client_, data.constData(), size_t(data.size()), 0), data.size()); }
    // Each attempt takes what is there without waiting; ReadUntil() repeats it and joins the
    // pieces, as TCP may split the data.
    QByteArray Receive(int want)
    {
        return ReadUntil(want, [this] {
            char buffer[4096];
            const ssize_t got = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
            return got > 0 ? QByteArray(buffer, int(got)) : QByteArray();
        });
    }
    void CloseClient()
    {
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }
    // port_ keeps its number, so a test can call Listen(peer.Port()) later and come back at the
    // same address.
    void StopListening()
    {
        if (listen_ >= 0)
            ::close(listen_);
        listen_ = -1;
    }
    quint16 Port() const { return port_; }

private:
    int listen_ = -1;
    int client_ = -1;
    quint16 port_ = 0;
};

// A listener on a loopback port whose queue is full: connects to it get no answer at all, as with a
// host that is switched off.
class TSilentListener
{
public:
    explicit TSilentListener(quint16 port)
    {
        // A backlog of 0 still leaves room for one waiting connection on Linux. The filler takes
        // that place and is never accepted, so later connection requests are dropped without an
        // answer.
        if (!peer_.Listen(port, 0))
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // True only if the filler got in, which shows that the queue is now occupied; tests check
        // it through Ready().
        ready_ = ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TSilentListener() { ::close(filler_); }
    bool Ready() const { return ready_; }

private:
    TTcpPeer peer_;
    int filler_ = -1;
    bool ready_ = false;
};

// Binds to port 0 to have a number assigned and closes the socket again, so that the port under
// test can bind that number itself.
quint16 FreeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Stands in for the control lines of a device. DTR and RTS calls are recorded and counted, while
// the modem lines and error counts are whatever the test has put in. A pseudo-terminal has no such
// lines to drive.
class TFakeLines : public TSerialLines
{
public:
    bool Dtr = false, Rts = false;
    int DtrCalls = 0, RtsCalls = 0;
    int Modem = 0;
    TSerialErrorCounts Counts;
    bool SetDtr(int, bool on) override
    {
        Dtr = on;
        ++DtrCalls;
        return true;
    }
    bool SetRts(int, bool on) override
    {
        Rts = on;
        ++RtsCalls;
        return true;
    }
    bool GetModemLines(int, int& lines) override
    {
        lines = Modem;
        return true;
    }
    bool GetErrorCounts(int, TSerialErrorCounts& counts) override
    {
        counts = Counts;
        return true;
    }
};

}  // namespace

// --- Serial ------------------------------------------------------------------------------------

class PortsSerial : public ::testing::Test
{
protected:
    // A skip in SetUp() also keeps the test body from running, so the tests may rely on a working
    // pair.
    void SetUp() override
    {
        if (!pair_.Ok())
            GTEST_SKIP() << "socat is not available";
    }
    TPtyPair pair_;
    TLogCapture log_;
};

// Sends a block in each direction over the pair and checks that the settings asked for are those
// the device reports.
TEST_F(PortsSerial, AllBytesBothWaysAndSettingsReadBack)
{
    TBrevPorts port;
    // Switched on before opening, because the capture is expected to hold the opening message too.
    port.CaptureOn = true;
    OpenByDescription(port, pair_.A() + ":115200,N,8,1");
    ASSERT_TRUE(port.IsOpen()) << port.ErrorText().constData();
    EXPECT_TRUE(port.IsSerial());
    EXPECT_EQ(port.Description(), pair_.A());
    EXPECT_EQ(port.BaudRate(), 115200);

    // The expected settings come from parsing the same text, so the comparison covers the fields
    // of the structure without listing them.
    TSerialSettings expected, back;
    QByteArray error;
    ASSERT_TRUE(ParseSerialSettings("115200,N,8,1", expected, error));
    ASSERT_TRUE(port.SerialDevice().ReadBack(back, error)) << error.constData();
    EXPECT_EQ(back, expected);

    TSerialDevice peer;
    ASSERT_EQ(peer.Open(pair_.B()), SerialOpenOk);
    ASSERT_TRUE(peer.Apply(expected, error));

    const QByteArray all = AllByteValues();
    port.Write(all);
    // The data may come in pieces, so reading repeats until the full size is reached and only then
    // compares.
    EXPECT_EQ(ReadUntil(all.size(), [&] {
                  QByteArray data;
                  peer.Read(512, 0, 0, data, error);
                  return data;
              }),
              all);
    ASSERT_TRUE(peer.Write(all, error));
    EXPECT_EQ(ReadUntil(all.size(), [&] { return port.Read(); }), all);

    // XON/XOFF is switched on by the owner's flow option, not by default.
    port.SetActive(false);
    EXPECT_FALSE(port.IsOpen());
    // Set while the port is closed, so that the next opening applies it.
    port.FlowOptions = 1;
    port.SetActive(true);
    ASSERT_TRUE(port.SerialDevice().ReadBack(back, error));
    EXPECT_TRUE(back.XonXoff);

    TStringList capture;
    port.CaptureLines.CopyToStringList(capture);
    const QByteArray text = capture.Text();
    EXPECT_TRUE(text.contains("status: Port open successful: " + pair_.A() + ":115200,N,8,1"));
    EXPECT_TRUE(text.contains(" out: [00][01]"));
    EXPECT_TRUE(text.contains("status: Port closed"));
    // The port was opened twice, first without and then with flow control.
    EXPECT_EQ(log_.Count("Comm Driver: Port " + pair_.A() + " Opened"), 2);
}

// Runs one failure after another on the same second port, so that a text left over from an earlier
// one would show up.
TEST_F(PortsSerial, OpenFailuresGiveTheirOwnText)
{
    {
        TBrevPorts owner;
        OpenByDescription(owner, pair_.A() + ":9600,N,8,1");
        ASSERT_TRUE(owner.IsOpen());

        // The first port still holds the device, so this opening has to be refused with the text
        // for a device in use.
        TBrevPorts second;
        OpenByDescription(second, pair_.A() + ":9600,N,8,1");
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(second.ErrorText(), pair_.A() + " is already in use");

        // An invalid settings text: the failure line, a closed port, and the device free again.
        OpenByDescription(second, pair_.B() + ":9600,X,8,1");
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(log_.Count("Comm Driver: PortOpen BuildCommDCB failed (" + pair_.B() + "): invalid serial settings"), 1);
        EXPECT_TRUE(second.ErrorText().startsWith("PortOpen BuildCommDCB failed"));
        // A separate device object proves that the refused settings did not leave the device held.
        // It closes again at once, to leave the device free.
        TSerialDevice probe;
        EXPECT_EQ(probe.Open(pair_.B()), SerialOpenOk);
        probe.Close();

        // The next failure shows its own cause, not the earlier one.
        OpenByDescription(second, pair_.Folder() + "/ttyMissing:9600,N,8,1");
        EXPECT_EQ(second.ErrorText(), pair_.Folder() + "/ttyMissing does not exist on this computer");
        OpenByDescription(second, "COM200:9600,N,8,1");
        EXPECT_EQ(second.ErrorText(), QByteArray("COM200 does not exist on this computer"));
        // An ordinary file exists and can be opened but is no terminal. The system's ENOTTY is
        // reported as a number on top of SerialErrorSystemBase, which keeps system errors apart
        // from the other codes.
        QFile plain(QString::fromUtf8(pair_.Folder() + "/plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.close();
        OpenByDescription(second, pair_.Folder() + "/plain:9600,N,8,1");
        EXPECT_EQ(second.ErrorText(), pair_.Folder() + "/plain is not available (error code=" +
                                          QByteArray::number(SerialErrorSystemBase + ENOTTY) + ')');
        // The owner is freed without closing: freeing closes.
    }
    // The first port has left its scope by now. If its destructor did not close the device, this
    // opening would be refused.
    TSerialDevice probe;
    EXPECT_EQ(probe.Open(pair_.A()), SerialOpenOk);
}

// A pseudo-terminal carries any frame (it reports 8 bits without parity whatever was set): a link
// to an emulated device opens with the settings of the real one.
TEST_F(PortsSerial, PseudoTerminalOpensWithAnyFrame)
{
    TBrevPorts port;
    // The last entry has a lower-case parity letter and a fifth field, which must be accepted as
    // well.
    for (const char* settings : {"4800,E,7,1", "4800,N,8,2", "230400,N,8,1", "1200,n,8,1,x"}) {
        OpenByDescription(port, pair_.A() + ':' + settings);
        EXPECT_TRUE(port.IsOpen()) << settings << ": " << port.ErrorText().constData();
        // Closed in each round, so the next settings go through a full opening of the same device.
        port.SetActive(false);
    }
}

// Replaces the control lines with the fake, then checks the wishes for DTR and RTS, the modem
// status byte, the error counts and the handshake case.
TEST_F(PortsSerial, LinesThroughReplaceableInterface)
{
    auto lines = std::make_shared<TFakeLines>();
    TBrevPorts port;
    // Set before opening, because the opening already drives DTR and RTS and the checks below read
    // them from the fake.
    port.SerialDevice().SetLines(lines);
    port.SetPortName(pair_.A());
    port.Settings = "9600,N,8,1";
    // The wish is stored before opening: DTR must stay low from the start, while RTS, left at its
    // default, comes up.
    port.DTR = false;
    port.SetActive(true);
    ASSERT_TRUE(port.IsOpen());
    EXPECT_FALSE(lines->Dtr);
    EXPECT_TRUE(lines->Rts);
    // Zero stands for a DTR that has not been raised; SetDTR(true) below gives it a time.
    EXPECT_EQ(port.DtrRaisedTime(), 0.0);
    port.SetDTR(true);
    EXPECT_TRUE(lines->Dtr);
    EXPECT_GT(port.DtrRaisedTime(), 0.0);
    port.SetRTS(false);
    EXPECT_FALSE(lines->Rts);
    EXPECT_FALSE(port.RTS);

    struct TCase
    {
        int Lines;
        quint8 Status;
    };
    // Each line has a pair of bits, one for on and one for off: DSR 1 or 2, CTS 4 or 8, carrier 16
    // or 32, ring 64 or 128. DSR and CTS on with the others off give 1 + 4 + 32 + 128 = 165, and
    // no line at all gives 2 + 8 + 32 + 128 = 170.
    const TCase cases[] = {{0, 2 | 8 | 32 | 128},
                           {TIOCM_DSR | TIOCM_CTS, 1 | 4 | 32 | 128},
                           {TIOCM_CAR, 2 | 8 | 16 | 128},
                           {TIOCM_RNG | TIOCM_CTS, 2 | 4 | 32 | 64}};
    for (const TCase& item : cases) {
        // Names the failing row by its input lines, as the status check is the same for all rows.
        SCOPED_TRACE(item.Lines);
        lines->Modem = item.Lines;
        EXPECT_EQ(port.ModemStatus(), item.Status);
    }

    // The device reports a count of 3 parity errors. The port turns this into one flag and one log
    // line, however high the count is.
    lines->Counts.Parity = 3;
    EXPECT_EQ(port.InputCount(), 0);
    EXPECT_EQ(port.LastCommErrors(), CeRxParity);
    EXPECT_EQ(log_.Count("Comm Driver: InputLen Error (" + pair_.A() + "): 4"), 1);

    // Under RTS/CTS handshake SetRTS changes nothing, neither the line nor the wish.
    port.SetActive(false);
    // Changed while closed, since the handshake is chosen when the port opens.
    port.FlowOptions = 2;
    port.RTS = true;
    port.SetActive(true);
    ASSERT_TRUE(port.IsOpen());
    // Opening may itself have driven RTS, so only calls made after this point count.
    const int calls = lines->RtsCalls;
    port.SetRTS(false);
    EXPECT_EQ(lines->RtsCalls, calls);
    EXPECT_TRUE(port.RTS);
}

// --- Telnet ------------------------------------------------------------------------------------

TEST(PortsTelnet, FilterTable)
{
    const char iac = char(0xFF);
    const char sb = char(250), se = char(240), will = char(251), dont = char(254), nop = char(241);
    struct TCase
    {
        const char* Name;
        QByteArrayList Reads;
        QByteArray Expected;
        bool PendingAfter;
    };
    // One byte longer than the limit and never closed. The zero byte in front is plain data and
    // has to survive when the rest is dropped.
    const QByteArray longSub = QByteArray(1, '\0') + iac + sb + QByteArray(TTelnetFilter::SubnegotiationLimit + 1, 'x');
    // Texts such as "\x01" and "c" are kept apart because a hex escape would otherwise swallow the
    // following letter as another digit.
    const TCase cases[] = {
        {"plain", {"abc"}, "abc", false},
        {"IAC at the end of a read", {QByteArray("ab") + iac, QByteArray(1, will) + "\x01" + "c"}, "abc", false},
        {"split WILL", {QByteArray("a") + iac + will, QByteArray("\x18") + "b"}, "ab", false},
        {"WILL waiting for its option", {QByteArray("a") + iac + will}, "a", true},
        {"IAC IAC", {QByteArray("a") + iac + iac + "b"}, QByteArray("a") + iac + "b", false},
        {"IAC IAC split", {QByteArray("a") + iac, QByteArray(1, iac) + "b"}, QByteArray("a") + iac + "b", false},
        {"two-byte command", {QByteArray("a") + iac + nop + "b" + iac + dont + "\x01"}, "ab", false},
        {"SB..SE over three reads",
         {QByteArray("a") + iac + sb + "\x18", QByteArray("\x01") + "xterm" + iac, QByteArray(1, se) + "b"},
         "ab",
         false},
        {"IAC IAC inside SB", {QByteArray("a") + iac + sb + "\x18" + iac + iac + "z" + iac + se + "b"}, "ab", false},
        {"SB still open", {QByteArray("a") + iac + sb + "\x18" + "payload"}, "a", true},
        {"endless SB is dropped", {longSub, QByteArray("data")}, QByteArray(1, '\0') + "data", false},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        // A new filter for each row, as an unfinished command would otherwise carry over into the
        // next one. Within a row the reads share it on purpose.
        TTelnetFilter filter;
        QByteArray out;
        for (const QByteArray& read : item.Reads)
            out += filter.Feed(read);
        EXPECT_EQ(out, item.Expected);
        EXPECT_EQ(filter.Pending(), item.PendingAfter);
    }

    TTelnetFilter filter;
    filter.Feed(longSub);
    // The notice is given for the first overflow only, so that a source which keeps overflowing
    // does not fill the log.
    EXPECT_TRUE(filter.TakeOverflowNotice());
    filter.Feed(longSub);
    EXPECT_FALSE(filter.TakeOverflowNotice());
    // A single IAC leaves the filter waiting for the command byte; Reset() must forget it, so that
    // the next "x" is data.
    filter.Feed(QByteArray(1, iac));
    filter.Reset();
    EXPECT_FALSE(filter.Pending());
    EXPECT_EQ(filter.Feed("x"), QByteArray("x"));

    // Outgoing data doubles each 0xFF, which the filter on the other side turns back into one.
    EXPECT_EQ(TelnetEscape(QByteArray("a") + iac + "b" + iac), QByteArray("a") + iac + iac + "b" + iac + iac);
}

// --- TCP ---------------------------------------------------------------------------------------

TEST(PortsTcp, TelnetModeAndDescription)
{
    TLogCapture log;
    TTcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    TBrevPorts port;
    port.TelnetMode = true;
    const QByteArray description = 'T' + QByteArray::number(peer.Port());
    // Can succeed before Accept() is called, because the system completes the connection in the
    // listener's queue. No second thread is needed.
    OpenByDescription(port, description);
    ASSERT_TRUE(port.IsOpen()) << port.ErrorText().constData();
    ASSERT_TRUE(peer.Accept());
    EXPECT_TRUE(port.IsTcp());
    EXPECT_EQ(port.Description(), "localhost:" + description);
    // 5 is 1 + 4, the DSR and CTS bits of the serial status, so a connected socket looks like a
    // ready device.
    EXPECT_EQ(port.ModemStatus(), 5);

    port.Write(QByteArray("a\xFF", 2));
    EXPECT_EQ(peer.Receive(3), QByteArray("a\xFF\xFF", 3));
    // The command is cut after WILL, so only "x" may come out. The next block starts with its
    // option byte, which must vanish, and then holds a doubled 0xFF that becomes one.
    peer.Send(QByteArray("x\xFF\xFB", 3));
    EXPECT_EQ(ReadUntil(1, [&] { return port.Read(); }), QByteArray("x"));
    peer.Send(QByteArray("\x01y\xFF\xFFz", 5));
    EXPECT_EQ(ReadUntil(3, [&] { return port.Read(); }), QByteArray("y\xFFz", 3));

    port.SetActive(false);
    EXPECT_FALSE(port.IsOpen());
    // Once closed, the text as given is returned again, without the host that was added while
    // connected.
    EXPECT_EQ(port.Description(), description);
    EXPECT_EQ(log.Count("Comm Driver: Port CLOSED for IP : 127.0.0.1:" + QByteArray::number(peer.Port())), 1);
}

// Follows a connection from the peer's close through repeated failed reconnects to a new one, and
// counts the log lines on the way.
TEST(PortsTcp, DroppedPeerIsOneLineThenReconnect)
{
    TLogCapture log;
    TTcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    const QByteArray endpoint = "127.0.0.1:" + QByteArray::number(peer.Port());
    TBrevPorts port;
    OpenByDescription(port, endpoint);
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(port.Description(), "localhost:" + QByteArray::number(peer.Port()));

    peer.Send("last words");
    peer.CloseClient();
    // The listener goes too; otherwise the next read could simply reconnect to it and the loss
    // would never be seen.
    peer.StopListening();
    // The bytes sent before the close are kept and read; the loss closes the port.
    EXPECT_EQ(ReadUntil(10, [&] { return port.Read(); }), QByteArray("last words"));
    // The close may be noticed a little after the last data, so up to 20 reads, 5 ms apart, are
    // allowed.
    for (int i = 0; i < 20 && port.IsOpen(); ++i) {
        EXPECT_TRUE(port.Read().isEmpty());
        QThread::msleep(5);
    }
    EXPECT_FALSE(port.IsOpen());
    // Reads, counts and writes on the lost port must stay quiet, without data and without new log
    // lines.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(port.Read().isEmpty());
        EXPECT_EQ(port.InputCount(), 0);
        port.Write("lost");
    }
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.ErrorText(), QByteArray("127.0.0.1 connection failed"));
    // Adds up the different texts a failure could be logged with, so a second report in other
    // words would be caught too.
    const int failures = log.Count("connection lost") + log.Count("connection failed") + log.Count("No TCP/IP") +
                         log.Count("Exception in TCPSockOut");
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(log.Count("Comm Driver: Port " + endpoint + " connection lost (connection closed by peer)"), 1);

    // The same number is used again, as the port dials the address it was given. This read reopens
    // the port but has no data yet.
    ASSERT_TRUE(peer.Listen(peer.Port()));
    EXPECT_TRUE(port.Read().isEmpty());
    EXPECT_TRUE(port.IsOpen());
    ASSERT_TRUE(peer.Accept());
    peer.Send("again");
    EXPECT_EQ(ReadUntil(5, [&] { return port.Read(); }), QByteArray("again"));
    EXPECT_EQ(log.Count("Comm Driver: IP Port Reconnected " + endpoint), 1);
    EXPECT_TRUE(port.ErrorText().isEmpty());
}

// A lost source that does not answer is dialled in steps that return at once: the reading thread
// (the window's tick for the position input) is never held for the connect time-out.
TEST(PortsTcp, ReconnectWithoutWaitReturnsWhileTheSourceIsSilent)
{
    TLogCapture log;
    TTcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    const quint16 number = peer.Port();
    const QByteArray endpoint = "127.0.0.1:" + QByteArray::number(number);
    TBrevPorts port;
    OpenByDescription(port, endpoint);
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(peer.Accept());
    peer.CloseClient();
    peer.StopListening();
    for (int i = 0; i < 200 && port.IsOpen(); ++i) {
        // Asking for the count is enough to notice the loss; no data has to be read.
        port.InputCount();
        QThread::msleep(5);
    }
    ASSERT_FALSE(port.IsOpen());

    // Takes over the number the port was connected to, so that its next dialling goes unanswered
    // instead of being refused.
    auto silent = std::make_unique<TSilentListener>(number);
    ASSERT_TRUE(silent->Ready());
    port.ConnectTimeoutMs = 600000;  // a waiting connect would hold this test for ten minutes
    // The first step starts the connection attempt and the second finds it still running. Both
    // return false at once, although the time-out is ten minutes.
    EXPECT_FALSE(port.EnsureOpen(false));
    EXPECT_TRUE(port.IsReconnecting());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.ErrorText(), QByteArray("127.0.0.1 connection failed"));  // the last failure stands
    EXPECT_FALSE(port.EnsureOpen(false));
    EXPECT_TRUE(port.IsReconnecting());

    // The time-out ends the attempt; the next step dials again.
    port.ConnectTimeoutMs = 100;
    for (int i = 0; i < 200 && port.IsReconnecting(); ++i) {
        EXPECT_FALSE(port.EnsureOpen(false));
        QThread::msleep(5);
    }
    EXPECT_FALSE(port.IsReconnecting());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastErrorCode(), TBrevPorts::ErrorNetwork);

    // The silent listener must release the number before the peer can listen on it.
    silent.reset();
    ASSERT_TRUE(peer.Listen(number));
    // Opening takes several steps here: one starts the connection and a later one finds it
    // established.
    for (int i = 0; i < 200 && !port.IsOpen(); ++i) {
        port.EnsureOpen(false);
        QThread::msleep(5);
    }
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(peer.Accept());
    peer.Send("back");
    EXPECT_EQ(ReadUntil(4, [&] { return port.Read(); }), QByteArray("back"));
    EXPECT_EQ(log.Count("Comm Driver: IP Port Reconnected " + endpoint), 1);
    EXPECT_TRUE(port.ErrorText().isEmpty());
}

// Separates a valid address where nobody listens from descriptions that are no address at all; the
// two have different error codes.
TEST(PortsTcp, RefusedAndInvalidDescriptions)
{
    TLogCapture log;
    TTcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    // The number was just assigned to a listener that is now gone, so connecting to it is refused
    // quickly.
    const quint16 closedPort = peer.Port();
    peer.StopListening();

    TBrevPorts port;
    OpenByDescription(port, "localhost:T" + QByteArray::number(closedPort));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastErrorCode(), TBrevPorts::ErrorNetwork);
    EXPECT_TRUE(port.ErrorText().startsWith("TCP/IP connection failed for localhost:" + QByteArray::number(closedPort) +
                                            " ("));
    port.SetActive(true);  // not logged again; the code names the failure
    EXPECT_EQ(port.ErrorText(), QByteArray("localhost connection failed"));
    EXPECT_EQ(log.Count("TCP/IP connection failed"), 1);

    // 70000 is above the highest port number 65535, 0 is no port to connect to, and "abc" is no
    // number. Each gives one log line, hence the 3 below.
    for (const char* description : {"127.0.0.1:T70000", "127.0.0.1:T0", "127.0.0.1:abc"}) {
        SCOPED_TRACE(description);
        OpenByDescription(port, description);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.LastErrorCode(), TBrevPorts::ErrorInvalidDescription);
        EXPECT_EQ(port.ErrorText(), QByteArray("Invalid port description"));
    }
    EXPECT_EQ(log.Count("Comm Driver: ERROR: PortOpen called with invalid port: 127.0.0.1"), 3);
}

// --- UDP ---------------------------------------------------------------------------------------

TEST(PortsUdp, OwnDatagramsDroppedOthersLineEnded)
{
    const quint16 number = FreeUdpPort();
    TBrevPorts port;
    OpenByDescription(port, "127.0.0.1:U" + QByteArray::number(number));
    ASSERT_TRUE(port.IsOpen()) << port.ErrorText().constData();
    EXPECT_TRUE(port.IsUdp());
    EXPECT_EQ(port.Description(), "localhost:U" + QByteArray::number(number));

    // Sent to ourselves: it comes back from our own port and is dropped.
    port.Write("echo");

    // This socket gets its own port number when it first sends, so the port takes its datagrams as
    // coming from someone else.
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(number);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const QByteArray& datagram : {QByteArray("$GPGLL"), QByteArray("line\n"), QByteArray("cr\r")})
        ::sendto(other, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&target),
                 sizeof target);
    ::close(other);

    // "$GPGLL" had no line end and gets CR LF, while texts that already end in LF or CR stay as
    // they are. Had "echo" been kept, it would stand in front, as it was sent first.
    const QByteArray expected = "$GPGLL\r\nline\ncr\r";
    EXPECT_EQ(ReadUntil(int(expected.size()), [&] { return port.Read(); }), expected);
    EXPECT_EQ(port.InputCount(), 0);
    EXPECT_EQ(port.ModemStatus(), 5);

    // Bare numbers bind for broadcast (nothing is sent here).
    TBrevPorts broadcast;
    // A number without a host and without "U" is taken as UDP to the broadcast address.
    const QByteArray bare = QByteArray::number(FreeUdpPort());
    OpenByDescription(broadcast, bare);
    ASSERT_TRUE(broadcast.IsOpen());
    EXPECT_EQ(broadcast.Description(), "255.255.255.255:U" + bare);
}

// A datagram from a socket this program sends from (the NMEA re-broadcast) is ours coming back: a
// port on the re-broadcast's port number would read it and send it out again, without end.
TEST(PortsUdp, DatagramsFromOwnSendersDropped)
{
    const quint16 number = FreeUdpPort();
    TBrevPorts port;
    OpenByDescription(port, "127.0.0.1:U" + QByteArray::number(number));
    ASSERT_TRUE(port.IsOpen()) << port.ErrorText().constData();

    // Binding first makes the sender's port number known before anything is sent, which
    // registering it requires.
    auto bound = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return std::make_pair(fd, ntohs(local.sin_port));
    };
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(number);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](int fd, const QByteArray& datagram) {
        ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&target),
                 sizeof target);
    };
    const auto [own, ownPort] = bound();
    const auto [other, otherPort] = bound();
    // Both sockets are open at once, so the numbers differ; otherwise the test could not tell the
    // two senders apart.
    ASSERT_NE(ownPort, otherPort);

    AddOwnUdpSenderPort(ownPort);
    EXPECT_TRUE(IsOwnUdpSenderPort(ownPort));
    // The own datagram is sent first: if it were kept, its text would be at the front of the 8
    // bytes read below.
    send(own, "$OWN\r\n");
    send(other, "$OTHER\r\n");
    EXPECT_EQ(ReadUntil(8, [&] { return port.Read(); }), QByteArray("$OTHER\r\n"));

    // The registration is shared by the whole process, so it is taken back here. The same socket
    // is then heard, which shows that the registered number alone decides.
    RemoveOwnUdpSenderPort(ownPort);
    EXPECT_FALSE(IsOwnUdpSenderPort(ownPort));
    send(own, "$OWN\r\n");
    EXPECT_EQ(ReadUntil(6, [&] { return port.Read(); }), QByteArray("$OWN\r\n"));
    // Nothing else is waiting, so the earlier own datagram was dropped and not just held back.
    EXPECT_EQ(port.InputCount(), 0);
    ::close(own);
    ::close(other);
}

TEST(PortsUdp, ReadFromTheFrontStaysLinear)
{
    TBrevPorts port;
    // Many small reads from a large buffer, each taking from the front.
    QByteArray big(30000, 'a');
    // Hands the data over directly, as if from another host, so no network is involved. It is done
    // before opening, and the bytes must still be there afterwards.
    port.UdpReceived(big, "10.255.255.1", 1);
    OpenByDescription(port, "127.0.0.1:U" + QByteArray::number(FreeUdpPort()));
    int total = 0;
    // 30000 bytes plus the CR LF added to the datagram make 30002, so there are 10000 reads of
    // three bytes and a last one of two.
    for (QByteArray chunk = port.Read(3); !chunk.isEmpty(); chunk = port.Read(3))
        total += int(chunk.size());
    EXPECT_EQ(total, big.size() + 2);

    // The queue by itself: bytes added after a partial take go behind the remaining ones, and
    // Take(0) takes everything.
    TByteQueue queue;
    queue.Append("abcdef");
    EXPECT_EQ(queue.Take(2), QByteArray("ab"));
    queue.Append("gh");
    EXPECT_EQ(queue.Size(), 6);
    EXPECT_EQ(queue.Take(0), QByteArray("cdefgh"));
    EXPECT_EQ(queue.Size(), 0);
}

namespace {

// A pseudo-terminal's master end, its slave's path in `slave`; -1 when none could be had.
int OpenPtyMaster(QByteArray& slave)
{
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process, and
    // O_CLOEXEC keeps it out of child processes.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return -1;
    // The slave cannot be opened until it has been granted and unlocked. On failure the master is
    // closed here, as the caller gets only -1.
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        return -1;
    }
    // ptsname() answers in a static buffer, so the path is copied at once.
    slave = ptsname(master);
    return master;
}

}  // namespace

// A device that vanishes while a thread polls it (USB unplugged; here the pty's master closes) is
// reported with its error and the port closes, so its owner's reads stop at once.
TEST(PortsSerialLoss, UnpluggedDeviceIsReportedAndClosed)
{
    QByteArray slave;
    const int master = OpenPtyMaster(slave);
    ASSERT_GE(master, 0);
    TLogCapture log;

    TBrevPorts port;
    OpenByDescription(port, slave + ":9600,N,8,1");
    ASSERT_TRUE(port.IsOpen()) << port.ErrorText().constData();
    ASSERT_EQ(::write(master, "ok", 2), 2);

    QElapsedTimer clock;
    clock.start();
    // Shared between the two threads, hence atomic. The stop flag ends the reader if the loss is
    // never noticed.
    std::atomic<bool> gotData{false}, lost{false}, stop{false};
    std::atomic<qint64> unpluggedAt{-1}, reportedAt{-1};
    QByteArray received;  // the reader's own until it is joined
    std::thread reader([&] {
        while (!stop.load()) {
            received += port.Read(0);
            if (received == "ok")
                gotData = true;
            if (!port.IsOpen()) {
                // The time is stored before the flag, so whoever sees the flag finds the time in
                // place.
                reportedAt = clock.elapsed();
                lost = true;
                return;
            }
            QThread::msleep(5);  // a driver's poll interval
        }
    });
    // The device is removed only after "ok" has arrived, so that data and loss are tested one
    // after the other.
    while (!gotData.load() && !lost.load() && clock.elapsed() < 10000)
        QThread::msleep(1);
    // Taken before the close, so the measured delay cannot come out too short.
    unpluggedAt = clock.elapsed();
    ::close(master);
    while (!lost.load() && clock.elapsed() < unpluggedAt.load() + 10000)
        QThread::msleep(5);
    // No fatal assertion stands between the thread's start and this join: leaving the test with a
    // running std::thread would end the whole program.
    stop = true;
    reader.join();

    EXPECT_EQ(received, "ok");
    ASSERT_TRUE(lost.load());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_LT(reportedAt.load() - unpluggedAt.load(), 1000);
    EXPECT_TRUE(port.ErrorText().startsWith("Port " + slave + " lost: ")) << port.ErrorText().constData();
    EXPECT_EQ(log.Count("Comm Driver: Port " + slave + " Closed"), 1);
    // Later reads and counts on the lost port must return nothing instead of trying the device
    // again.
    EXPECT_TRUE(port.Read(0).isEmpty());
    EXPECT_EQ(port.InputCount(), 0);
}

// A port that is only written to notices the unplugged device at the first failed write: closed
// with its reason, one failure line, no further writes into it.
TEST(PortsSerialLoss, WriteOnlyPortNoticesTheLoss)
{
    QByteArray slave;
    const int master = OpenPtyMaster(slave);
    ASSERT_GE(master, 0);
    TLogCapture log;

    TBrevPorts port;
    OpenByDescription(port, slave + ":4800,N,8,1");
    ASSERT_TRUE(port.IsOpen()) << port.ErrorText().constData();
    port.Write("$GPRMC\r\n");
    char buffer[16];
    // The sentence has 6 characters plus CR LF, so 8 bytes. Reading them shows that the port
    // worked before the device went away.
    EXPECT_EQ(::read(master, buffer, sizeof buffer), 8);
    ::close(master);
    for (int i = 0; i < 5; ++i)
        port.Write("$GPRMC\r\n");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.ErrorText().startsWith("Port " + slave + " lost: ")) << port.ErrorText().constData();
    // Five writes follow the loss but only one may be logged as failed, since the first failure
    // closes the port.
    EXPECT_EQ(log.Count("Comm Driver: Output WriteFile failed (" + slave + ")"), 1);
    EXPECT_EQ(log.Count("Comm Driver: Port " + slave + " Closed"), 1);
}
