// The telnet client window's rules: creation from the settings, the satellite link's signal wait,
// the dedicated route, a connection's end recorded in "Stations.ini", Check All, and our client
// exchanging a message with our own telnet server on 127.0.0.1.

#include "TelnetClientWindow.h"

#include "FbbTestSupport.h"
#include "RouterActions.h"
#include "SubTimer.h"
#include "IniFile2.h"
#include "SessionOpening.h"
#include "TelnetClient.h"
#include "TelnetServer.h"
#include "TelnetServerWindow.h"

#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace {

// What the window asked of the dialer and the route helper.
struct FakeLinks {
    QByteArrayList Dials;  // link|firewall|address
    int HangUps = 0;
    int State = -1;
    // StartDial returns this, so a test can let the dialer refuse a call; the attempt is still
    // recorded in Dials.
    bool Accept = true;
    bool Done = false;
    QByteArrayList Status, Log;
    // The helper's code and value pairs in call order, kept for the whole test, so an index into
    // it depends on nothing having been sent before.
    QList<QPair<int, quint32>> Route;
    // What the helper answers to rhApply; other codes answer 0. A value other than 0 stands for a
    // route that could not be set.
    int ApplyResult = 0;

    // The callbacks hold a pointer to this object, not copies of its fields. A test can therefore
    // change State, Status or ApplyResult after the window is made and the window sees it, but the
    // object must stay in place for as long as the window lives.
    TTelnetClientLinks Make()
    {
        TTelnetClientLinks links;
        links.StartDial = [this](const std::function<void()>&, const QByteArray& link, const QByteArray& firewall,
                                 const QByteArray& address, const QByteArray&, const QByteArray&) {
            Dials += link + '|' + firewall + '|' + address;
            return Accept;
        };
        links.HangUp = [this] {
            ++HangUps;
            return true;
        };
        links.DialerState = [this] { return State; };
        links.OperationDone = [this] { return Done; };
        // Swapping hands the lines over once: with empty lists passed in, the fake's own lists are
        // empty afterwards. A test has to fill Status again before the next DialerMessage.
        links.TakeDialerLines = [this](QByteArrayList& status, QByteArrayList& log) {
            status.swap(Status);
            log.swap(Log);
        };
        links.PhoneBookEntries = [](QByteArrayList& names) { names += "IridiumPPP"; };
        links.RouteHelperInstalled = [] { return true; };
        links.RouteHelper = [this](int code, quint32 value) {
            Route.append({code, value});
            return code == rhApply ? ApplyResult : 0;
        };
        links.IsUserAdmin = [] { return true; };
        return links;
    }
};

// Polls every 10 ms or so against real time, which AdvanceTestClock does not move. The condition
// is tested before the time limit and may do work of its own, as in RunUntilEnded, where it drives
// the window.
bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Sets up both ends of a call in one store: system Tidewick is the caller Q2DEF, system Ham is the
// station Q1HAM that the server can run. A test writes the settings it needs, then calls Window(),
// and reads the results from the window, the fake links and the ini files.
class TelnetClientWindowTest : public fbbtest::FbbStore
{
protected:
    void SetUp() override
    {
        FbbStore::SetUp();
        AddSystem("Tidewick", "[Settings]\r\nCallsign=Q2DEF\r\nSystemPasswordSupported=1\r\nSystemPassword=Secret\r\n");
        AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\nAuto Register=0\r\n");
        // The password here has to match Tidewick's SystemPassword, or the server would refuse our
        // own client's login.
        ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt",
                                      "Callsign,Alias,Password,Forwarding\r\nQ2DEF,,Secret,\r\n", false));
        UserIni->WriteString(kSection, "Tidewick Station List", "Q1HAM,TWKX");
        UserIni->WriteString(kSection, "Tidewick Selected Station", "Q1HAM");
        Station("Q1HAM", "127.0.0.1", "1", true);
        // A host given by name, where Q1HAM has a numeric one; the dedicated route test needs the
        // difference.
        Station("TWKX", "twkx.example.net", "50", true);
        UserIni->WriteString(kSection, "Selected System", "Tidewick");
    }
    void TearDown() override
    {
        // The windows must go while the store and links_ still exist, so they are destroyed before
        // the base class takes the store down.
        window_.reset();
        serverWindow_.reset();
        FbbStore::TearDown();
    }
    // The file is written first because ReadFromIni then loads the entry from it. A failed
    // assertion here leaves this helper alone, not the test that called it.
    void AddSystem(const QByteArray& name, const QByteArray& ini)
    {
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", ini, false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        systems_.List().Add(std::move(entry));
    }
    void Station(const QByteArray& name, const QByteArray& host, const QByteArray& port, bool include)
    {
        UserIni->WriteString(kSection, "Tidewick." + name + " Host", host);
        UserIni->WriteString(kSection, "Tidewick." + name + " Port", port);
        UserIni->WriteString(kSection, "Tidewick." + name + " Timeout", "10");
        UserIni->WriteBool(kSection, "Tidewick." + name + " Include", include);
    }
    // Creation waits for the first call, so that a test can write settings beforehand. After
    // window_.reset() the next call builds a new window that reads the settings again; without the
    // reset it returns the old one with its old state.
    TTelnetClientWindow& Window()
    {
        if (!window_) {
            window_ = std::make_unique<TTelnetClientWindow>(links_.Make());
            window_->FormCreate();
        }
        return *window_;
    }
    // Ticks (with the clock moved on) until the connection has ended.
    bool RunUntilEnded(int ms = 20000)
    {
        // One round moves the test clock 0.25 s but sleeps about 20 ms of real time (5 times 2 ms
        // here and 10 ms in WaitFor), so timeouts run off roughly twelve times faster than they
        // would for a user. The server's pages are drained in the same loop. window_ is used
        // directly, so Window() must have been called before.
        return WaitFor([&] {
            AdvanceTestClock(0.25);
            window_->Tick();
            for (int i = 0; i < 5; ++i) {
                window_->Pump();
                DrainServer();
                QThread::msleep(2);
            }
            return !window_->SessionActive;
        }, ms);
    }
    // TakeFirst removes what it returns, so the text is collected in serverPages_ for the failure
    // messages. Without a server window there is nothing to do.
    void DrainServer()
    {
        if (!serverWindow_)
            return;
        for (int n = 0; n < TTelnetServer::SlotCount; ++n) {
            QByteArray line;
            while (serverWindow_->Session(n).DisplayQueue.TakeFirst(line))
                serverPages_ += line + '\n';
        }
    }
    // Returns everything shown since the test began, not just the new lines, because the queue is
    // emptied into shown_ on each call. A line found by an earlier check is still found by a later
    // one.
    QByteArray Shown()
    {
        QByteArray text, line;
        while (window_->Session().DisplayQueue.TakeFirst(line))
            shown_ += line + '\n';
        return shown_;
    }

    const QByteArray kSection = "Telnet2 Client";
    FakeLinks links_;
    // Declared after links_, so it is destroyed first even if TearDown did not do it: its
    // callbacks point into links_.
    std::unique_ptr<TTelnetClientWindow> window_;
    std::unique_ptr<TTelnetServerWindow> serverWindow_;
    QByteArray serverPages_, shown_;
};

// A listener that takes one connection and closes it at once.
class Slammer
{
public:
    Slammer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which makes the system pick a free one;
        // getsockname reads it back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        // The socket is already listening when the thread starts, so a client may connect as soon
        // as the constructor returns, even before accept is reached.
        thread_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client >= 0) {
                (void)::send(client, "Callsign :", 10, MSG_NOSIGNAL);
                // Keeps the connection open briefly after the prompt, so the client sees an
                // established link that then drops before any login.
                QThread::msleep(100);
                ::close(client);
            }
        });
    }
    // If nobody ever connected, the thread is still blocked in accept; on Linux the shutdown wakes
    // it with an error. The descriptor is closed after the join so that the thread cannot use a
    // number that has been given to another file.
    ~Slammer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int Port = 0;

private:
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace

TEST_F(TelnetClientWindowTest, CreationReadsTheSettings)
{
    // The settings hold bytes and the box shows KB of 1000 bytes: 50000 reads as "50", and "75" is
    // written back as 75000. It has to be set before the window is created.
    UserIni->WriteInteger(kSection, "Defer Size Limit", 50000);
    TTelnetClientWindow& w = Window();
    EXPECT_EQ(w.Systems, QByteArrayList({"Tidewick", "Ham"}));
    EXPECT_TRUE(w.SystemBoxVisible);
    EXPECT_EQ(w.SystemName, "Tidewick");
    EXPECT_EQ(w.StationName, "Q1HAM");
    EXPECT_EQ(w.Host, "127.0.0.1");
    EXPECT_EQ(w.OwnCall, "Q2DEF");
    EXPECT_EQ(w.Password, "Secret");
    EXPECT_EQ(w.Links, QByteArrayList({"Iridium GO!", "IridiumPPP", "Optimizer"}));
    EXPECT_EQ(w.Link, "IridiumPPP");
    EXPECT_TRUE(w.DedicatedRoute) << "on by default for an Iridium link that is not the GO!";
    EXPECT_TRUE(w.AutoSendVisible);
    EXPECT_EQ(w.DeferLimitText, "50");
    EXPECT_EQ(w.DeferLimitHint, "Messages larger than 50 KB will be deferred and left on the server");
    EXPECT_EQ(w.StatusText, "No comm's with IridiumPPP");
    EXPECT_TRUE(w.CheckAllEnabled);

    // The box value goes back to the settings as bytes, and comes back as KB.
    w.DeferLimitBoxChange("75");
    w.FormClose();
    window_.reset();
    EXPECT_EQ(UserIni->ReadInteger(kSection, "Defer Size Limit", 0), 75000);
    EXPECT_EQ(Window().DeferLimitText, "75");

    // Device passwords: an older plain one is read, and stored only in the encrypted form.
    window_.reset();
    // With the encrypted value out of the way, the plain one is the one that gets read.
    UserIni->DeleteKey("Optimizer", "Password*");
    UserIni->WriteString("Optimizer", "Password", "OldPlain");
    EXPECT_EQ(Window().OptimizerPassword, "OldPlain");
    // The Optimizer password is not passed here; it stays as read, and FormClose stores it in the
    // new form along with the GO! password.
    Window().SetDeviceSettings(false, "192.168.0.1", "user", "GoSecret", "5");
    Window().FormClose();
    window_.reset();
    for (const char* section : {"Iridium GO", "Optimizer"}) {
        EXPECT_FALSE(UserIni->ValueExists(section, "Password")) << section;
        EXPECT_TRUE(UserIni->ValueExists(section, "Password*")) << section;
    }
    // The stored value must not show the password, and the new window below must still recover it.
    EXPECT_FALSE(UserIni->ReadString("Iridium GO", "Password*", "").contains("GoSecret"));
    EXPECT_EQ(Window().GoPassword, "GoSecret");
    EXPECT_EQ(Window().OptimizerPassword, "OldPlain");
}

// Connect is offered only while a station with a host is chosen: with none it would do nothing.
TEST_F(TelnetClientWindowTest, ConnectNeedsAStationWithAHost)
{
    TTelnetClientWindow& w = Window();
    ASSERT_EQ(w.StationName, "Q1HAM");
    EXPECT_TRUE(w.ConnectEnabled);
    w.StationBoxChange({});
    EXPECT_TRUE(w.Host.isEmpty());
    EXPECT_FALSE(w.ConnectEnabled);
    // Calls the handler directly, past the disabled button, so the handler itself must refuse to
    // start a session without a host.
    w.ConnectButtonClick();
    EXPECT_FALSE(w.SessionActive);
    w.StationBoxChange("Q1HAM");
    EXPECT_TRUE(w.ConnectEnabled);
}

TEST_F(TelnetClientWindowTest, SatelliteConnectWaitsForSignal)
{
    TTelnetClientWindow& w = Window();
    w.Link = IridiumGoLink;
    w.DialFirstBoxClick(true);
    // The signal is read from the dialer's status text. Strength 3 leaves the connect pending and
    // 5 starts the dial, with no second click from the user.
    links_.Status = {"status: Sat Signal=\"3\" Disconnected"};
    w.DialerMessage();
    EXPECT_EQ(w.Signal, 3);
    EXPECT_EQ(w.SignalImage, 3);
    w.ConnectButtonClick();
    EXPECT_TRUE(w.ConnectPending);
    EXPECT_TRUE(w.StatusText.startsWith("Connect pending, waiting for signal...")) << w.StatusText.constData();
    EXPECT_TRUE(links_.Dials.isEmpty());

    links_.Status = {"status: Sat Signal=\"5\" Disconnected"};
    w.DialerMessage();
    EXPECT_FALSE(w.ConnectPending);
    ASSERT_EQ(links_.Dials.size(), 1);
    // The firewall part is the chosen station's host and port with the protocol, so Q1HAM's port 1
    // appears as "-1-tcp". The last part is the terminal's own address.
    EXPECT_EQ(links_.Dials.first(), "Iridium GO!|127.0.0.1-1-tcp|192.168.0.1");
    EXPECT_TRUE(w.Dialing);
    EXPECT_TRUE(w.WeDialed);

    // The terminal reports a call of its own: the buttons go off while idle.
    w.DisconnectButtonClick();
    // Puts the window back to idle by hand, so that the active call reported next does not count
    // as our own.
    w.Dialing = false;
    links_.Status = {"status: Sat Signal=\"5\" (call active)"};
    w.DialerMessage();
    EXPECT_TRUE(w.TerminalBusy);
    EXPECT_FALSE(w.ConnectEnabled);
    EXPECT_TRUE(w.LastStatusText.endsWith("(GO! Busy)"));
    links_.Status = {"status: Sat Signal=\"5\" Disconnected"};
    w.DialerMessage();
    EXPECT_FALSE(w.TerminalBusy);
}

TEST_F(TelnetClientWindowTest, DedicatedRouteNeedsANumericHost)
{
    TTelnetClientWindow& w = Window();
    w.DialFirstBoxClick(true);
    ASSERT_TRUE(w.DedicatedRouteEnabled);
    w.StationBoxChange("TWKX");
    w.TestDRBoxClick(true);
    EXPECT_TRUE(Shown().contains(" Dedicated route is only possible for numeric IP addresses"));
    EXPECT_FALSE(w.RouteSet);
    // The refusal comes before the helper is called at all, so the routing table is not touched.
    EXPECT_TRUE(links_.Route.isEmpty());

    w.StationBoxChange("Q1HAM");
    w.Gateway = "10.0.0.2";
    w.TestDRBoxClick(true);
    EXPECT_TRUE(w.RouteSet);
    ASSERT_EQ(links_.Route.size(), 4);
    // Addresses go to the helper with the first octet in the lowest byte: 10, 0, 0, 2 gives 10 + 2
    // * 16777216 = 33554442. The gateway is the second call and the server the third.
    EXPECT_EQ(links_.Route[1], qMakePair(int(rhGateway), quint32(10 + 2 * 16777216)));
    EXPECT_EQ(links_.Route[2], qMakePair(int(rhServer), quint32(127 + 1 * 16777216)));
    EXPECT_TRUE(Shown().contains(" Dedicated route set to 127.0.0.1 (via 10.0.0.2)"));
    w.TestDRBoxClick(false);
    EXPECT_EQ(links_.Route.last().first, int(rhRestore));
    EXPECT_TRUE(Shown().contains(" Default route restored"));

    // The helper now fails on apply: the box is ticked, yet RouteSet stays false and the message
    // names the gateway.
    links_.ApplyResult = 2;
    w.TestDRBoxClick(true);
    EXPECT_FALSE(w.RouteSet);
    EXPECT_TRUE(Shown().contains("(10.0.0.2 not found)"));
}

TEST_F(TelnetClientWindowTest, LostLinkIsRecordedAndTheDialledLinkHungUp)
{
    Slammer peer;
    UserIni->WriteString(kSection, "Tidewick.Q1HAM Port", QByteArray::number(peer.Port));
    TTelnetClientWindow& w = Window();
    // Set by hand to stand for a link this window dialled, which is what makes it hang up when the
    // connection ends. No dial takes place in this test.
    w.WeDialed = true;
    w.ConnectButtonClick();
    EXPECT_TRUE(w.SessionActive);
    EXPECT_TRUE(w.ConnectDown);
    ASSERT_TRUE(RunUntilEnded()) << Shown().constData();
    EXPECT_FALSE(w.ConnectDown);
    const QByteArray last = StationsIni->ReadString("Tidewick", "Last Q1HAM Connect", {});
    EXPECT_TRUE(last.endsWith(" (Link lost)")) << last.constData();
    EXPECT_EQ(links_.HangUps, 1);
    EXPECT_TRUE(w.Session().Contact().Frequency.startsWith("127.0.0.1:"));
    EXPECT_EQ(systems_.List().FindByName("Tidewick")->SystemIni->ReadString("Status", "Last Connected Station", {}),
              "Q1HAM");
}

TEST_F(TelnetClientWindowTest, OurClientSendsAMessageToOurServer)
{
    serverWindow_ = std::make_unique<TTelnetServerWindow>("127.0.0.1");
    serverWindow_->FormCreate();
    serverWindow_->SystemBoxChange("Ham");
    // Port 0 lets the system choose a free port; the real number is read from ListeningPorts and
    // written to the station's settings before the client window is created.
    serverWindow_->PortsText = "0";
    serverWindow_->EnabledBoxClick(true);
    ASSERT_TRUE(serverWindow_->Enabled);
    EXPECT_EQ(serverWindow_->CloseCaption, "Hide");
    const std::vector<quint16> ports = serverWindow_->Server().ListeningPorts();
    ASSERT_EQ(ports.size(), 1u);
    UserIni->WriteString(kSection, "Tidewick.Q1HAM Port", QByteArray::number(ports.front()));
    Station("TWKX", "127.0.0.1", "1", true);  // refused, should it ever be tried

    Post("7_Q2DEF", "Q2DEF", "Q1HAM", "Over telnet", {"Hello from the client", "second line"});
    TTelnetClientWindow& w = Window();
    w.CheckAll();
    EXPECT_TRUE(w.CheckAllRunning);
    EXPECT_EQ(w.StationName, "Q1HAM");
    ASSERT_TRUE(RunUntilEnded()) << Shown().constData() << "\n---\n" << serverPages_.constData();
    // The client's session can end before the server has filed the message, so the arrival is
    // waited for separately.
    ASSERT_TRUE(WaitFor([&] { return Received("7_Q2DEF") != nullptr; }, 5000)) << serverPages_.constData();
    EXPECT_TRUE(Received("7_Q2DEF")->Body.contains("Hello from the client"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + "7_Q2DEF.msg"), "Sent");
    EXPECT_EQ(w.Session().Contact().DisconnectStatus, "FBB disconnect sent");
    EXPECT_EQ(systems_.List().FindByName("Tidewick")->SystemIni->ReadString("Status", "Last Completed Station", {}),
              "Q1HAM");
    EXPECT_FALSE(StationsIni->ReadString("Tidewick", "Last Q1HAM Connect", {}).contains("Link lost"));
    EXPECT_TRUE(StationsIni->ReadString("Tidewick", "Q1HAM Protocol", {}).contains(";4;4;"))
        << StationsIni->ReadString("Tidewick", "Q1HAM Protocol", {}).constData();
    // The good connection dropped the system's other station: the sequence ended there.
    EXPECT_FALSE(w.CheckAllRunning);
    EXPECT_EQ(w.StationName, "Q1HAM");
    const QByteArray shown = Shown();
    EXPECT_TRUE(shown.contains("Login accepted for Q2DEF"));
    EXPECT_FALSE(shown.contains("127.0.0.1:1")) << "the other station of the system is not tried";
}

TEST_F(TelnetClientWindowTest, AutoSendConnectsForAPostedRequest)
{
    UserIni->WriteBool(kSection, "Auto Send", true);
    TTelnetClientWindow& w = Window();
    ASSERT_TRUE(w.AutoSendVisible);
    // Moves away from Tidewick on purpose: the posted message is from Q2DEF, so AutoSendRequest
    // must switch back to that system by itself.
    w.SystemBoxChange("Ham");
    w.AutoSendRequest();
    EXPECT_FALSE(w.SessionActive) << "nothing is posted for the request service";

    const QByteArray path = Post("8_Q2DEF", "Q2DEF", "Q1HAM", "Request", {"send gfs"});
    // The recipient is what makes the message a request; it is changed in the message list after
    // posting.
    SharedMsgList.SetField(MsgListTo, path, RequestQueryAddress() + "example.org");
    w.AutoSend = false;
    w.AutoSendRequest();
    EXPECT_FALSE(w.SessionActive) << "the box is not ticked";
    w.AutoSend = true;
    w.AutoSendRequest();
    EXPECT_EQ(w.SystemName, "Tidewick");
    EXPECT_TRUE(w.SessionActive);
    EXPECT_GT(w.AutoSendTimer().DueTime(), 0);
    // Lets the connection attempt finish, so that the window is not torn down in the middle of a
    // session.
    EXPECT_TRUE(RunUntilEnded());
}
