// The telnet client: the login answers, and the client thread against a scripted CMS-like host on
// 127.0.0.1 (connect, login, data both ways, time-out, refusal, retries, protocol disconnect, a peer
// slow to read or not reading at all).

#include "TelnetClient.h"

#include "Md5.h"
#include "SessionEngine.h"

#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A one-connection host on 127.0.0.1 with a free port, run by a script on its own thread.
class ScriptedHost
{
public:
    class Peer
    {
    public:
        explicit Peer(int fd) : fd_(fd) {}
        void Send(const QByteArray& data) { (void)::send(fd_, data.constData(), size_t(data.size()), MSG_NOSIGNAL); }
        // Reads until the text arrived (true) or ms passed / the client closed (false).
        bool ReadUntil(const QByteArray& text, int ms = 5000)
        {
            QElapsedTimer timer;
            timer.start();
            while (!Received.contains(text)) {
                if (timer.elapsed() > ms || !ReadSome(50))
                    return Received.contains(text);
            }
            return true;
        }
        // Reads until count bytes arrived (true) or ms passed / the client closed (false).
        bool ReadCount(qsizetype count, int ms = 5000)
        {
            QElapsedTimer timer;
            timer.start();
            while (Received.size() < count) {
                if (timer.elapsed() > ms || !ReadSome(50))
                    return Received.size() >= count;
            }
            return true;
        }
        // True when the client closed within ms.
        bool WaitClosed(int ms = 5000)
        {
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < ms) {
                if (!ReadSome(50))
                    return true;
            }
            return false;
        }
        QByteArray Received;

    private:
        bool ReadSome(int ms)
        {
            pollfd item{fd_, POLLIN, 0};
            if (::poll(&item, 1, ms) <= 0)
                return true;
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            Received.append(chunk, got);
            return true;
        }
        int fd_;
    };

    explicit ScriptedHost(std::function<void(Peer&)> script)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script] {
            pollfd item{fd_, POLLIN, 0};
            if (::poll(&item, 1, 10000) <= 0)
                return;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            Peer peer(client);
            script(peer);
            ::close(client);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_ = peer.Received;
                finished_ = true;
            }
            done_.notify_all();
        });
    }
    ~ScriptedHost()
    {
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    // What the client sent, once the script has ended (it may still be noticing the close).
    QByteArray Received()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_.load(); });
        return received_;
    }
    bool Finished() const { return finished_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    QByteArray received_;
    std::atomic<bool> finished_{false};
};

// A free port with nothing listening on it.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class TelnetClientThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session_ = std::make_unique<TSessionEngine>(QByteArrayLiteral("Telnet"));
        session_->SetBBSMode(true);
        thread_ = std::make_unique<TTelnetClientThread>(session_.get());
        thread_->Host = QByteArrayLiteral("127.0.0.1");
        thread_->Callsign = QByteArrayLiteral("N0CALL");
        thread_->Password = QByteArrayLiteral("secret");
        thread_->Timeout = 5;
        thread_->RetryIntervalMs = 50;
    }
    void TearDown() override
    {
        EXPECT_TRUE(thread_->Stop());
        thread_.reset();
        session_.reset();
    }
    // The window's tick until the condition holds or ms pass.
    bool PumpUntil(const std::function<bool()>& condition, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            thread_->PumpSession();
            Drain();
            if (condition())
                return true;
            QThread::msleep(10);
        }
        return condition();
    }
    void Drain()
    {
        QByteArray line;
        while (session_->DisplayQueue.TakeFirst(line)) {
            if (line.startsWith('#'))
                display_ += line + '\n';
            else
                status_ += line + '\n';
        }
    }
    bool Shown(const char* text) const { return display_.contains(text); }

    std::unique_ptr<TSessionEngine> session_;
    std::unique_ptr<TTelnetClientThread> thread_;
    QByteArray display_;
    QByteArray status_;
    std::atomic<int> queuedCalls_{0};
};

}  // namespace

TEST(TelnetLoginTest, AnswersPrompts)
{
    const QByteArray fixed(TelnetLoginFixedText);
    ASSERT_EQ(fixed.size(), 21);
    struct Case {
        const char* name;
        const char* password;
        QByteArrayList prompts;  // fed one after the other
        QByteArrayList sent;     // one answer expected per prompt ("" = none yet)
        QByteArray shownLast;
        qint8 state;
    };
    const QByteArray r1 = MakeLoginResponse("12345678", "secret", fixed);
    const QByteArray rBlank = MakeLoginResponse("12345678", TelnetNoPassword, fixed);
    const QByteArray r2 = MakeLoginResponse("87654321", "secret", fixed);
    const Case cases[] = {
        {"plain prompts", "secret", {"Welcome\r\nCallsign :", "Password :"}, {".N0CALL\r\n", "secret\r\n"}, "********\r\n",
         TTelnetLogin::LoggedIn},
        {"challenge at login", "secret", {"Login (12345678): "}, {".N0CALL (" + r1 + ")\r\n"}, "N0CALL (" + r1 + ")\r\n",
         TTelnetLogin::LoggedIn},
        {"challenge, no password", "", {"login (12345678):"}, {".N0CALL (" + rBlank + ")\r\n"}, {}, TTelnetLogin::LoggedIn},
        {"challenge, password none", "NONE", {"Callsign (12345678) :"}, {".N0CALL (" + rBlank + ")\r\n"}, {},
         TTelnetLogin::LoggedIn},
        {"challenge at password", "secret", {"Callsign:", "Password (87654321):"}, {".N0CALL\r\n", r2 + "\r\n"}, {},
         TTelnetLogin::LoggedIn},
        {"challenge at password, no password", "", {"Callsign:", "Password (87654321):"}, {".N0CALL\r\n", "\r\n"}, {},
         TTelnetLogin::LoggedIn},
        {"prompt split over reads", "secret", {"Call", "sign", " :"}, {"", "", ".N0CALL\r\n"}, {}, TTelnetLogin::WaitPassword},
        {"callsign word waits for its colon", "secret", {"Callsign then Login", " more :"}, {"", ".N0CALL\r\n"}, {},
         TTelnetLogin::WaitPassword},
        {"no prompt", "secret", {"Hello there\r\n"}, {""}, {}, TTelnetLogin::WaitCallsign},
        // Banners of other makes name the prompt's word in lines of their own, and prompts may hold
        // words in parentheses: only a number there is a challenge.
        {"word in a banner line", "secret", {"Enter your callsign (no SSID)\r\nCallsign :", "Password :"},
         {".N0CALL\r\n", "secret\r\n"}, "********\r\n", TTelnetLogin::LoggedIn},
        {"banner word, then a login prompt", "secret", {"Log in with your callsign\nlogin: "}, {".N0CALL\r\n"}, {},
         TTelnetLogin::WaitPassword},
        {"words in parentheses", "secret", {"Callsign (e.g. N0CALL) :", "Your password (case sensitive)\rPassword (case sensitive):"},
         {".N0CALL\r\n", "secret\r\n"}, "********\r\n", TTelnetLogin::LoggedIn},
        {"banner word waits for the prompt line", "secret", {"Your callsign\r\nCall", "sign :"}, {"", ".N0CALL\r\n"}, {},
         TTelnetLogin::WaitPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTelnetLogin login;
        login.Callsign = "N0CALL";
        login.Password = c.password;
        login.Start();
        QByteArray send, shown;
        for (int i = 0; i < c.prompts.size(); ++i) {
            const bool answered = login.Feed(c.prompts[i], send, shown);
            EXPECT_EQ(answered, !c.sent[i].isEmpty()) << i;
            EXPECT_EQ(send, c.sent[i]) << i;
        }
        if (!c.shownLast.isEmpty()) {
            EXPECT_EQ(shown, c.shownLast);
        }
        EXPECT_EQ(login.State(), c.state);
    }
}

TEST(TelnetLoginTest, BufferIsCapped)
{
    TTelnetLogin login;
    login.Start();
    QByteArray send, shown;
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(login.Feed(QByteArray(1000, 'x'), send, shown));
    EXPECT_LE(login.Buffer().size(), TTelnetLogin::BufferLimit);
    EXPECT_TRUE(login.Feed("Callsign :", send, shown));
}

TEST_F(TelnetClientThreadTest, LogsInAndCarriesData)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) {
        peer.Send("CMS via telnet\r\nCallsign :\r\n");
        if (!peer.ReadUntil("\r\n"))
            return;
        peer.Send("Password :\r\n");
        if (!peer.ReadUntil("secret\r\n"))
            return;
        peer.Send("[WL2K-5.0-B2FWIHJM$]\rCMS>\r");
        peer.ReadUntil("FF\r");
        peer.Send("FQ\r");
    });
    thread_->SetQueuedHook([this] { ++queuedCalls_; });
    thread_->Port = host.Port();
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("CMS>"); })) << display_.constData();
    EXPECT_GT(queuedCalls_.load(), 0) << "queued link events call for a pump at once";
    EXPECT_EQ(thread_->LoginState(), TTelnetLogin::LoggedIn);
    EXPECT_TRUE(session_->Connected());
    EXPECT_TRUE(session_->EchoOwnSent);
    EXPECT_TRUE(thread_->PeerAddress().startsWith("127.0.0.1:"));
    EXPECT_TRUE(Shown("Connected to: 127.0.0.1: [127.0.0.1:"));
    EXPECT_TRUE(Shown("#EN0CALL\r\n"));
    EXPECT_TRUE(Shown("#E********"));
    EXPECT_FALSE(display_.contains("secret")) << "the password is never shown";
    EXPECT_TRUE(status_.contains("Telnet Connected\nLogging in...\n")) << status_.constData();
    // Only data after the login reaches the session as protocol data.
    EXPECT_TRUE(Shown("#R[WL2K-5.0-B2FWIHJM$]"));

    session_->SendText("FF\r\n", false);
    ASSERT_TRUE(PumpUntil([&] { return Shown("FQ"); }));
    // The host closes: the session learns the link is down.
    ASSERT_TRUE(PumpUntil([&] { return !session_->Connected(); }));
    EXPECT_TRUE(PumpUntil([&] { return Shown("Telnet Port Disconnected"); }));
    EXPECT_TRUE(status_.contains("Port Disconnected"));
    EXPECT_EQ(host.Received(), ".N0CALL\r\nsecret\r\nFF\r");
}

// A server of another make that negotiates telnet options at connect and ends its lines with LF
// or CR alone: the prompts are answered, and its session lines reach the session at once.
TEST_F(TelnetClientThreadTest, ServerWithLineFeedsAndNegotiation)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) {
        peer.Send(QByteArray("\xff\xfd\x18\xff\xfb\x01" "Welcome\nCallsign :\n", 25));
        if (!peer.ReadUntil("\r\n"))
            return;
        peer.Send("Password :\r");
        if (!peer.ReadUntil("secret\r\n"))
            return;
        peer.Send("[WL2K-5.0-B2FWIHJM$]\n;PQ: 12345678\nCMS>\n");
        peer.WaitClosed(3000);
    });
    thread_->Port = host.Port();
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("#RCMS>\r\n"); })) << display_.constData();
    EXPECT_TRUE(Shown("#R[WL2K-5.0-B2FWIHJM$]\r\n"));
    EXPECT_TRUE(Shown("#R;PQ: 12345678\r\n"));
    EXPECT_EQ(thread_->LoginState(), TTelnetLogin::LoggedIn);
    thread_->Cancel = true;
    thread_->CloseConnection();
    ASSERT_TRUE(PumpUntil([&] { return !session_->Connected(); }));
    EXPECT_EQ(host.Received(), ".N0CALL\r\nsecret\r\n");
}

TEST_F(TelnetClientThreadTest, ChallengeLoginNeedsNoPasswordPrompt)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) {
        peer.Send("Login (24681357): ");
        peer.ReadUntil(")\r\n");
        peer.Send("Login accepted\r\n");
        peer.WaitClosed(3000);
    });
    thread_->Port = host.Port();
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return thread_->LoginState() == TTelnetLogin::LoggedIn; }));
    ASSERT_TRUE(PumpUntil([&] { return Shown("Login accepted"); }));
    thread_->Cancel = true;
    thread_->CloseConnection();
    ASSERT_TRUE(PumpUntil([&] { return !session_->Connected(); }));
    const QByteArray expected =
        ".N0CALL (" + MakeLoginResponse("24681357", "secret", TelnetLoginFixedText) + ")\r\n";
    EXPECT_EQ(host.Received(), expected);
}

TEST_F(TelnetClientThreadTest, SilenceEndsWithTimeout)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) { peer.WaitClosed(5000); });
    thread_->Port = host.Port();
    thread_->Timeout = 1;
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("Telnet Timeout"); }, 5000)) << display_.constData();
    EXPECT_TRUE(PumpUntil([&] { return status_.contains("Telnet Timeout"); }));
    EXPECT_EQ(thread_->ErrorText(), "Telnet Timeout");
    EXPECT_TRUE(PumpUntil([&] { return host.Finished(); })) << "the connection is closed";
}

// The clock set back hours while the peer is silent (a GPS fix): the time-out still ends the link
// after its own length, not after the jump as well.
TEST_F(TelnetClientThreadTest, SilenceEndsWithTimeoutAfterTheClockWasSetBack)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) { peer.WaitClosed(20000); });
    thread_->Port = host.Port();
    thread_->Timeout = 2;
    ScopedTestClock clock(UtcNow());
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return status_.contains("Telnet Connected"); })) << display_.constData();
    AdvanceTestClock(-3 * 3600.0);
    bool ended = false;
    for (int step = 0; step < 100 && !ended; ++step) {
        AdvanceTestClock(0.1);
        ended = PumpUntil([&] { return Shown("Telnet Timeout"); }, 50);
    }
    EXPECT_TRUE(ended) << display_.constData();
    EXPECT_TRUE(PumpUntil([&] { return host.Finished(); })) << "the connection is closed";
}

// A station that keeps sending without ever asking for the login: the time-out still ends the
// link. Every byte renewed it, so a few bytes now and then held the link (and the window) for good.
TEST_F(TelnetClientThreadTest, LoginWithoutPromptEndsWithTimeout)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) {
        for (int i = 0; i < 100; ++i) {
            peer.Send(".");
            if (peer.WaitClosed(200))
                return;
        }
    });
    thread_->Port = host.Port();
    thread_->Timeout = 1;
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("Telnet Timeout"); }, 10000)) << display_.constData();
    EXPECT_EQ(thread_->ErrorText(), "Telnet Timeout");
    EXPECT_TRUE(PumpUntil([&] { return host.Finished(); })) << "the connection is closed";
    EXPECT_TRUE(host.Received().isEmpty()) << host.Received().constData();
}

// The session's writes only queue on the window's thread: a peer that takes its time (or none)
// never holds the window. A write into a full socket waited there for the peer, up to 10 s per
// block, and the link thread with it.
TEST_F(TelnetClientThreadTest, SendingNeverWaitsForThePeer)
{
    QByteArray upload(8 << 20, '\0');
    for (qsizetype i = 0; i < upload.size(); ++i)
        upload[i] = char(i % 251);
    std::atomic<bool> read{false};
    ScriptedHost host([&read, &upload](ScriptedHost::Peer& peer) {
        peer.Send("Login (1): ");
        peer.ReadUntil(")\r\n");
        peer.Received.clear();
        peer.Send("CMS>\r");
        while (!read.load())
            QThread::msleep(10);
        peer.ReadCount(upload.size(), 30000);
        peer.Send(peer.Received == upload ? "all\r" : "broken\r");
        peer.WaitClosed(5000);
    });
    thread_->Port = host.Port();
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("CMS>"); }));
    session_->SendText(upload, true);
    // Far more than the socket holds went to a peer not reading yet, and the link is still fine.
    EXPECT_TRUE(thread_->ErrorText().isEmpty()) << thread_->ErrorText().constData();
    EXPECT_TRUE(thread_->IsConnected());
    read = true;
    EXPECT_TRUE(PumpUntil([&] { return Shown("all"); }, 30000)) << "the peer got the bytes as written";
    thread_->Cancel = true;
    thread_->CloseConnection();
    EXPECT_TRUE(PumpUntil([&] { return !session_->Connected(); }));
}

// A peer that stops reading for good: the link ends once nothing has moved for the stall time.
TEST_F(TelnetClientThreadTest, StalledPeerEndsTheLink)
{
    std::atomic<bool> over{false};
    ScriptedHost host([&over](ScriptedHost::Peer& peer) {
        peer.Send("Login (1): ");
        peer.ReadUntil(")\r\n");
        peer.Send("CMS>\r");
        // Reads no more.
        for (int i = 0; i < 3000 && !over.load(); ++i)
            QThread::msleep(10);
    });
    thread_->Port = host.Port();
    thread_->SendStallMs = 300;
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("CMS>"); }));
    session_->SendText(QByteArray(32 << 20, 'x'), true);
    ASSERT_TRUE(PumpUntil([&] { return Shown("Exception during TelnetSend: no progress for 300 ms"); }, 20000))
        << display_.constData();
    EXPECT_TRUE(PumpUntil([&] { return !session_->Connected(); }));
    EXPECT_TRUE(PumpUntil([&] { return status_.contains("Disconnected: no progress for 300 ms"); }));
    over = true;
}

TEST_F(TelnetClientThreadTest, RefusedConnectionEndsAtOnce)
{
    // The connect time-out is far beyond the wait below: only a refusal seen at once ends it in time.
    thread_->Port = ClosedPort();
    thread_->Timeout = 600;
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("Connection failed: "); }, 30000));
    EXPECT_TRUE(Shown("Connection failed: Socket Error # 10061")) << display_.constData();
    EXPECT_FALSE(Shown("trying again"));
    EXPECT_FALSE(session_->Connected());
}

// A port out of range, as typed in the station settings, fails at once with the reason.
TEST_F(TelnetClientThreadTest, PortOutOfRangeFailsAtOnce)
{
    for (const int port : {0, -23, 65536, 99999}) {
        SCOPED_TRACE(port);
        display_.clear();
        thread_->Port = port;
        thread_->Timeout = 600;
        thread_->StartConnection();
        ASSERT_TRUE(PumpUntil([&] { return Shown("Connection failed: "); }, 30000));
        EXPECT_TRUE(display_.contains("Connection failed: invalid port " + QByteArray::number(port))) << display_.constData();
        EXPECT_FALSE(thread_->ErrorText().isEmpty());
        EXPECT_FALSE(Shown("Opening connection"));
    }
}

TEST_F(TelnetClientThreadTest, UnresolvedHostIsRetried)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) {
        peer.Send("Callsign :");
        peer.WaitClosed(3000);
    });
    std::atomic<int> lookups{0};
    thread_->Host = QByteArrayLiteral("cms.example");
    thread_->Resolve = [&](const QByteArray& name) {
        TTelnetResolveResult result;
        EXPECT_EQ(name, "cms.example");
        if (++lookups < 3) {
            result.ErrorCode = 11001;
            result.ErrorText = "Name or service not known";
        } else {
            result.Address = "127.0.0.1";
        }
        return result;
    };
    thread_->Port = host.Port();
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return thread_->LoginState() == TTelnetLogin::WaitPassword; })) << display_.constData();
    EXPECT_EQ(lookups.load(), 3);
    EXPECT_EQ(display_.count("No connection (yet) but timeout remaining, so trying again..."), 1);
    thread_->Cancel = true;
    EXPECT_TRUE(PumpUntil([&] { return Shown("<canceled>"); }));
}

TEST_F(TelnetClientThreadTest, UnresolvedHostGivesUpWhenTheWindowCloses)
{
    thread_->Host = QByteArrayLiteral("cms.example");
    thread_->Timeout = 1;
    thread_->RetryIntervalMs = 200;
    std::atomic<int> lookups{0};
    thread_->Resolve = [&](const QByteArray&) {
        ++lookups;
        TTelnetResolveResult result;
        result.ErrorCode = 11001;
        result.ErrorText = "Name or service not known";
        return result;
    };
    thread_->Port = 8772;
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("Connection failed: "); }, 5000));
    EXPECT_TRUE(Shown("Connection failed: Server address not found (which means no connection or incorrect server name)"));
    EXPECT_GE(lookups.load(), 3);
}

// The clock set back hours while the host name does not resolve (a GPS fix): the retries still
// end after the time-out, not after the jump as well.
TEST_F(TelnetClientThreadTest, UnresolvedHostGivesUpAfterTheClockWasSetBack)
{
    ScopedTestClock clock(UtcNow());
    thread_->Host = QByteArrayLiteral("cms.example");
    thread_->Timeout = 2;
    thread_->RetryIntervalMs = 50;
    std::atomic<int> lookups{0};
    thread_->Resolve = [&](const QByteArray&) {
        AdvanceTestClock(++lookups == 1 ? -3 * 3600.0 : 0.5);
        TTelnetResolveResult result;
        result.ErrorCode = 11001;
        result.ErrorText = "Name or service not known";
        return result;
    };
    thread_->Port = 8772;
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("Connection failed: "); }, 20000)) << lookups.load();
    EXPECT_LE(lookups.load(), 8) << display_.constData();
}

TEST_F(TelnetClientThreadTest, ProtocolDisconnectClosesTheLink)
{
    ScriptedHost host([](ScriptedHost::Peer& peer) {
        peer.Send("Login (1): ");
        peer.ReadUntil(")\r\n");
        peer.Send("CMS>\r");
        peer.WaitClosed(5000);
    });
    thread_->Port = host.Port();
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("CMS>"); }));
    session_->DisconnectRequested = true;
    ASSERT_TRUE(PumpUntil([&] { return Shown("<protocol disconnect>"); }));
    EXPECT_TRUE(PumpUntil([&] { return !session_->Connected(); }));
    EXPECT_TRUE(PumpUntil([&] { return host.Finished(); }));
    // Once the connection is gone, sending does nothing.
    session_->SendText("late\r", false);
    EXPECT_FALSE(session_->DisconnectRequested);
}

TEST(TelnetClientThreadStopTest, StopsWhileIdle)
{
    TSessionEngine session(QByteArrayLiteral("Telnet"));
    TTelnetClientThread thread(&session);
    thread.StartConnection();  // no host: the connection ends at once
    EXPECT_TRUE(thread.Stop());  // within Stop's own bound
    EXPECT_TRUE(thread.Done());
}

// A station that never answers the connect (its listener's queue is full and nothing accepts, so
// further connects get no answer): Cancel and Stop end the attempt at once rather than after the
// connect time-out, and nothing is reported as a failure.
TEST_F(TelnetClientThreadTest, CancelAndStopEndAConnectWithoutAnswer)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    thread_->Port = ntohs(address.sin_port);
    thread_->Timeout = 600;

    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("Opening connection to"); }));
    QThread::msleep(300);
    thread_->Cancel = true;
    EXPECT_TRUE(PumpUntil([&] { return Shown("<canceled>"); }, 5000)) << display_.constData();
    EXPECT_FALSE(Shown("Connection failed"));
    EXPECT_TRUE(thread_->ErrorText().isEmpty());

    display_.clear();
    thread_->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return Shown("Opening connection to"); }));
    QThread::msleep(300);
    EXPECT_TRUE(thread_->Stop());
    EXPECT_TRUE(thread_->Done());
    ::close(filler);
    ::close(listener);
}
