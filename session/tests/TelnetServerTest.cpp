// The telnet server core over 127.0.0.1: blacklists, slots, the login (challenge in the login
// line or a password prompt), duplicate logins, inactivity, the session's data both ways, and our
// own telnet client logging in to it.

#include "TelnetServer.h"
#include "LoopbackClient.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Md5.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "SystemsList.h"
#include "TelnetClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include <gtest/gtest.h>

namespace {

class Client : public TLoopbackClient
{
public:
    using TLoopbackClient::TLoopbackClient;
    bool ReadUntil(const QByteArray& text, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!Received.contains(text) && timer.elapsed() < ms && ReadSome(50)) {
        }
        return Received.contains(text);
    }
    // True when the server closed the connection within ms.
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
    // The challenge of the "Callsign (...) :" prompt.
    QByteArray Challenge()
    {
        if (!ReadUntil(") :\r"))
            return QByteArray();
        const qsizetype open = Received.indexOf('(');
        return Received.mid(open + 1, Received.indexOf(')', open) - open - 1);
    }
    QByteArray Received;

private:
    bool ReadSome(int ms) { return Receive(ms, Received); }
};

bool TelnetServerWaitFor(const std::function<bool()>& condition, int ms = 5000)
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

class TelnetServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toLocal8Bit() + '/';
        saved_[0] = UserRootPath;
        saved_[1] = DataRootFolder;
        saved_[2] = CommonRootPath;
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\nAuto Register=0\r\n", {});
        AddSystem("Spare", "[Settings]\r\nCallsign=Q9SPA\r\n", "[LimitedAccess]\r\nEnabled=1\r\n");
        ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt",
                                      "Callsign,Alias,Password,Forwarding\r\nQ2DEF,,Secret,\r\nQ3GHI,,,\r\n", false));
        MakeServer();
    }
    void TearDown() override
    {
        server_.reset();
        systems_.reset();
        stores_.reset();
        UserRootPath = saved_[0];
        DataRootFolder = saved_[1];
        CommonRootPath = saved_[2];
    }
    void MakeServer()
    {
        server_.reset();
        server_ = std::make_unique<TTelnetServer>();
        server_->SystemName = "Ham";
        server_->DefaultPassword = "Station1";
        server_->Ports = "0";
        server_->BindAddress = "127.0.0.1";
    }
    int Listen()
    {
        server_->SetEnabled(true);
        const std::vector<quint16> ports = server_->ListeningPorts();
        EXPECT_EQ(ports.size(), 1u);
        return ports.empty() ? 0 : ports.front();
    }
    void AddSystem(const QByteArray& name, const QByteArray& ini, const QByteArray& security)
    {
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", ini, false));
        if (!security.isEmpty()) {
            ASSERT_TRUE(WriteStringToFile(root_ + "Security." + name + ".ini", security, false));
        }
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        systems_->List().Add(std::move(entry));
    }
    QByteArray Page(int n) { return server_->Slot(n).Session->DisplayQueue.Text(); }
    bool PageShows(int n, const QByteArray& text, int ms = 5000)
    {
        return TelnetServerWaitFor([&] { return Page(n).contains(text); }, ms);
    }
    // Logs in with the answer in the login line.
    static bool LogIn(Client& client, const QByteArray& call, const QByteArray& password)
    {
        const QByteArray challenge = client.Challenge();
        if (challenge.isEmpty())
            return false;
        client.Send('.' + call + " (" + MakeLoginResponse(challenge, password, TelnetLoginFixedText) + ")\r");
        return client.ReadUntil("Login accepted for " + call + "\r\n");
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray saved_[3];
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    std::unique_ptr<TTelnetServer> server_;
};

}  // namespace

TEST_F(TelnetServerTest, CheckLoginAnswers)
{
    const QByteArray challenge = "12345678";
    auto response = [&](const QByteArray& password) {
        return MakeLoginResponse(challenge, password, TelnetLoginFixedText);
    };
    struct Case {
        const char* name;
        const char* system;
        const char* defaultPassword;
        QByteArray user;
        QByteArray answer;
        bool accepted;
    };
    const Case cases[] = {
        {"user password", "Ham", "Station1", "Q2DEF", "Secret", true},
        {"user password, other case", "Ham", "Station1", "q2def", "SECRET", true},
        {"user response", "Ham", "Station1", "Q2DEF", response("Secret"), true},
        {"response of the lower-case password", "Ham", "Station1", "Q2DEF", response("secret"), true},
        {"default password", "Ham", "Station1", "Q2DEF", "Station1", true},
        {"default password response", "Ham", "Station1", "Q3GHI", response("Station1"), true},
        {"wrong password", "Ham", "Station1", "Q2DEF", "Secrets", false},
        {"response to another challenge", "Ham", "Station1", "Q2DEF",
         MakeLoginResponse("87654321", "Secret", TelnetLoginFixedText), false},
        {"unknown user", "Ham", "Station1", "Q7XYZ", "Station1", false},
        {"empty answer", "Ham", "", "Q3GHI", "", false},
        {"limited access admits an unknown user", "Spare", "Station1", "Q7XYZ", response("Station1"), true},
        {"limited access still needs the password", "Spare", "Station1", "Q7XYZ", "nope", false},
        {"a comma does not split a password", "Ham", "ab,cd", "Q3GHI", "ab", false},
        {"the whole password with its comma", "Ham", "ab,cd", "Q3GHI", "ab,cd", true},
        {"no password anywhere: the blank-entry response", "Ham", "", "Q3GHI", response(TelnetNoPassword), true},
        {"no password anywhere: anything else", "Ham", "", "Q3GHI", TelnetNoPassword, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->SystemName = c.system;
        server_->DefaultPassword = c.defaultPassword;
        EXPECT_EQ(server_->CheckLogin(c.user, challenge, c.answer), c.accepted);
    }
}

// A peer that floods the connection before its login line ends is read in bounded pieces: reading
// the login line does not take in all that waits, and nothing is lost.
TEST(TelnetServerConnection, FloodIsReadInBoundedPieces)
{
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int buffer = 16 << 20;
    ASSERT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer), 0);
    const QByteArray flood(4 << 20, 'A');
    qsizetype written = 0;
    while (written < flood.size()) {
        const ssize_t sent = ::send(fds[1], flood.constData() + written, size_t(flood.size() - written), MSG_DONTWAIT);
        ASSERT_GT(sent, 0) << "the socket pair holds the whole flood";
        written += sent;
    }
    TTelnetServerConnection connection(fds[0], nullptr);
    EXPECT_EQ(connection.ReadLine(1000, TTelnetServer::MaxLoginLineLength),
              QByteArray(TTelnetServer::MaxLoginLineLength, 'A'));
    qsizetype total = TTelnetServer::MaxLoginLineLength;
    for (int reads = 0; reads < 100 && total < flood.size(); ++reads) {
        const QByteArray piece = connection.ReadAvailable();
        EXPECT_LE(piece.size(), 2 << 20);
        total += piece.size();
    }
    EXPECT_EQ(total, flood.size());
    ::close(fds[1]);
}

// The login name becomes the remote call, which keys the station records: limited access, which
// admits any name with the default password, never admits one that would open a section or a key.
TEST_F(TelnetServerTest, NameThatWouldKeyTheStationRecordsNeverLogsIn)
{
    server_->SystemName = "Spare";
    const QByteArray challenge = "12345678";
    const QByteArray answer = MakeLoginResponse(challenge, "Station1", TelnetLoginFixedText);
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"Q7XYZ", true}, {"Q7XYZ-12", true}, {"Q7=XYZ", false}, {"[Setup]", false}, {"Q7XYZ]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server_->CheckLogin(c.name, challenge, answer), c.accepted);
        EXPECT_EQ(server_->CheckLogin(c.name, challenge, "Station1"), c.accepted);
    }
}

TEST_F(TelnetServerTest, LoginLineWithAnswerRunsTheSession)
{
    std::atomic<int> notices{0};
    server_->OnChannelChanged = [&](int) { ++notices; };
    const int port = Listen();
    EXPECT_TRUE(Page(0).contains("Listening on port " + QByteArray::number(port)));
    Client client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(LogIn(client, "Q2DEF", "Secret")) << client.Received.constData();
    EXPECT_FALSE(client.Received.contains("Password ("));
    ASSERT_TRUE(PageShows(0, "Channel 1 login accepted for Q2DEF"));
    ASSERT_TRUE(TelnetServerWaitFor([&] { return server_->Slot(1).Session->Connected(); }));
    TTelnetServer& server = *server_;
    QByteArray caption;
    bool highlighted = false;
    // The session thread may hold the slot's lock for a moment; the tab refresh then tries again.
    ASSERT_TRUE(TelnetServerWaitFor([&] { return server.ChannelChanged(1, caption, highlighted); }));
    EXPECT_EQ(caption, "Q2DEF");
    EXPECT_TRUE(highlighted);
    const TContactLog& contact = server.Slot(1).Session->Contact();
    EXPECT_EQ(contact.RemoteCall, "Q2DEF");
    EXPECT_EQ(contact.Frequency, "127.0.0.1");
    EXPECT_EQ(contact.LinkKind, "TNS");
    EXPECT_EQ(contact.MyCall, "Q1HAM");
    EXPECT_EQ(contact.OfferedLevel, 4);
    EXPECT_TRUE(server.SessionInProgress());
    // The answer in the login line is not shown.
    EXPECT_TRUE(Page(1).contains("#RQ2DEF (********)")) << Page(1).constData();

    // Data both ways: received text reaches the session; text sent gets CR LF line ends.
    client.Send("hello\r");
    EXPECT_TRUE(PageShows(1, "#Rhello"));
    server.SessionSendData("one\rtwo\n", false, 1);
    EXPECT_TRUE(client.ReadUntil("one\r\ntwo"));
    server.SessionSendData(QByteArray("\r\n\xff", 3), true, 1);
    EXPECT_TRUE(client.ReadUntil(QByteArray("two\r\n\xff", 6)));

    client.Close();
    ASSERT_TRUE(PageShows(0, "Channel 1 Disconnected"));
    ASSERT_TRUE(TelnetServerWaitFor([&] { return !server.Slot(1).Session->Connected(); }));
    EXPECT_TRUE(Page(1).contains("Port Disconnected"));
    ASSERT_TRUE(TelnetServerWaitFor([&] { return server.ChannelChanged(1, caption, highlighted) && caption == "Chan 1"; }));
    EXPECT_FALSE(highlighted);
    EXPECT_GT(notices.load(), 3);
    server.SetEnabled(false);
    EXPECT_TRUE(Page(0).contains("Listening disabled"));
}

TEST_F(TelnetServerTest, PasswordPromptAndRefusal)
{
    const int port = Listen();
    {
        Client client(port);
        const QByteArray challenge = client.Challenge();
        ASSERT_FALSE(challenge.isEmpty());
        client.Send(".Q2DEF\r\n");
        ASSERT_TRUE(client.ReadUntil("Password (" + challenge + ") :\r"));
        client.Send("Secret\r\n");
        ASSERT_TRUE(client.ReadUntil("Login accepted for Q2DEF\r\n"));
        EXPECT_TRUE(PageShows(1, "#R********"));
        EXPECT_FALSE(Page(1).contains("Secret")) << "the password is never shown";
    }
    ASSERT_TRUE(PageShows(0, "Channel 1 Disconnected"));
    {
        // A 30-character name is cut to 20; a wrong password only disconnects.
        Client client(port);
        ASSERT_FALSE(client.Challenge().isEmpty());
        client.Send('.' + QByteArray(30, 'A') + "\r");
        ASSERT_TRUE(client.ReadUntil("Password ("));
        client.Send("wrong\r");
        EXPECT_TRUE(client.ReadUntil("Invalid Logon (incorrect username or password), Disconnecting\r\n"));
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(PageShows(0, "login FAILED: " + QByteArray(20, 'A') + "\r\n"));
    }
    EXPECT_TRUE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
}

TEST_F(TelnetServerTest, PromptLoginOfAnotherMakeGetsCrLines)
{
    // A B2F client of another make answers the "Callsign" and "Password" lines, ends its own
    // lines with CR alone and reads only CR as a line end.
    const int port = Listen();
    Client client(port);
    const QByteArray challenge = client.Challenge();
    ASSERT_FALSE(challenge.isEmpty());
    client.Send("Q2DEF\r");
    ASSERT_TRUE(client.ReadUntil("Password (" + challenge + ") :\r"));
    client.Send("Secret\r");
    ASSERT_TRUE(client.ReadUntil("Login accepted for Q2DEF\r"));
    ASSERT_TRUE(TelnetServerWaitFor([&] { return server_->Slot(1).Session->Connected(); }));
    const TContactLog& contact = server_->Slot(1).Session->Contact();
    EXPECT_TRUE(contact.LoggedInByPassword);
    EXPECT_FALSE(contact.PeerIsCopy);
    server_->SessionSendData("one\r\ntwo\r", false, 1);
    ASSERT_TRUE(client.ReadUntil("two\r"));
    EXPECT_EQ(client.Received, "Callsign (" + challenge + ") :\rPassword (" + challenge + ") :\rLogin accepted for Q2DEF\r"
                               "one\rtwo\r");

    // Our own client's login (a challenge response, CR LF lines) marks a copy of this program.
    Client copy(port);
    ASSERT_TRUE(LogIn(copy, "Q3GHI", "Station1"));
    ASSERT_TRUE(TelnetServerWaitFor([&] { return server_->Slot(2).Session->Connected(); }));
    EXPECT_TRUE(server_->Slot(2).Session->Contact().PeerIsCopy);
    EXPECT_FALSE(server_->Slot(2).Session->Contact().LoggedInByPassword);
    server_->SessionSendData("one\r", false, 2);
    EXPECT_TRUE(copy.ReadUntil("Login accepted for Q3GHI\r\none\r\n"));
}

// Telnet clients of other makes end their lines with CR, CR LF, CR NUL, LF or LF CR, and may send
// the second byte of a pair apart: each line ends at once (not when the login read times out),
// the pair makes one line end, and the lines the caller gets back end in CR LF when it sent LFs.
// The session's lines (the SID, the prompts' answers) end the same way.
TEST_F(TelnetServerTest, EveryLineEndEndsTheLoginLinesAtOnce)
{
    // Limited access admits every name: each caller logs in with a name of its own.
    server_->SystemName = "Spare";
    const int port = Listen();
    const struct {
        const char* name;
        QByteArray end;
        QByteArray later;  // sent apart, after the line's first end byte
        QByteArray back;   // the line end of the server's lines
    } cases[] = {
        {"CR", "\r", "", "\r"},
        {"CR LF", "\r\n", "", "\r\n"},
        {"CR NUL", QByteArray("\r\0", 2), "", "\r"},
        {"LF", "\n", "", "\r\n"},
        {"LF CR", "\n\r", "", "\r\n"},
        {"CR LF LF", "\r\n\n", "", "\r\n"},
        {"CR CR LF", "\r\r\n", "", "\r\n"},
        {"CR, its LF apart", "\r", "\n", "\r"},
        {"CR, its NUL apart", "\r", QByteArray(1, '\0'), "\r"},
    };
    // Each caller stays on its own channel.
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clients.push_back(std::make_unique<Client>(port));
        Client& client = *clients.back();
        const int channel = int(clients.size());
        const QByteArray challenge = client.Challenge();
        ASSERT_FALSE(challenge.isEmpty());
        client.Send("Q2" + QByteArray::number(channel) + "X" + c.end);
        ASSERT_TRUE(client.ReadUntil("Password (" + challenge + ") :\r")) << client.Received.constData();
        client.Send(c.later + "Station1" + c.end);
        ASSERT_TRUE(client.ReadUntil("Login accepted for Q2" + QByteArray::number(channel) + "X" + c.back))
            << client.Received.constData();
        client.Send(c.later + "one" + c.end);
        client.Send(c.later + "two" + c.end);
        ASSERT_TRUE(PageShows(channel, "#Rtwo\r\n")) << Page(channel).constData();
        const QByteArray page = Page(channel);
        EXPECT_TRUE(page.contains("#Rone\r\n")) << page.constData();
        EXPECT_FALSE(page.contains("#R\r\n")) << "no empty line";
        EXPECT_FALSE(page.contains(QByteArray(1, '\0')));
    }
    EXPECT_TRUE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
}

// A telnet client negotiates options before the user types the name (RFC 854/855): the commands
// are taken out of the login lines, whichever way they are cut into reads, and answered with
// nothing; IAC IAC stays one data byte 255. After the login every byte is data.
TEST(TelnetServerConnection, TelnetCommandsAreTakenOutOfTheLoginLines)
{
    const char raw[] = "\xff\xfd\x03\xff\xfb\x18\xff\xfa\x18\x00" "AN\xff\xffSI\xff\xf0"
                       "Q2\xff\xff" "DEF\xff\xf1\r\n"
                       "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0Secret\r";
    const QByteArray stream(raw, sizeof raw - 1);
    const QByteArray name("Q2\xff" "DEF", 6);
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        TTelnetServerConnection connection(fds[0], nullptr);
        ASSERT_EQ(::send(fds[1], stream.constData(), size_t(cut), 0), ssize_t(cut));
        connection.LineFeedFollows();  // takes in what has come
        ASSERT_EQ(::send(fds[1], stream.constData() + cut, size_t(stream.size() - cut), 0), ssize_t(stream.size() - cut));
        EXPECT_EQ(connection.ReadLine(1000, TTelnetServer::MaxLoginLineLength), name);
        EXPECT_EQ(connection.ReadLine(1000, TTelnetServer::MaxLoginLineLength), "Secret");
        connection.EndTelnetCommands();
        const QByteArray binary("\xff\xfd\x03\x01\xff\xff", 6);
        ASSERT_EQ(::send(fds[1], binary.constData(), size_t(binary.size()), 0), ssize_t(binary.size()));
        ASSERT_TRUE(connection.WaitReadable(1000));
        EXPECT_EQ(connection.ReadAvailable(), binary);
        ::close(fds[1]);
        if (HasFailure())
            break;
    }
}

// Over a socket: a real telnet client's negotiation does not make a bogus name and the caller
// logs in; a byte 255 sent as data (IAC IAC) or a control byte in the name still blacklists.
TEST_F(TelnetServerTest, NegotiatingClientLogsInAndIsNotBlacklisted)
{
    const int port = Listen();
    {
        Client client(port);
        const QByteArray challenge = client.Challenge();
        ASSERT_FALSE(challenge.isEmpty());
        client.Send(QByteArray("\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 18));
        client.Send("Q2DEF\r\n");
        ASSERT_TRUE(client.ReadUntil("Password (" + challenge + ") :\r"));
        client.Send("Secret\r\n");
        ASSERT_TRUE(client.ReadUntil("Login accepted for Q2DEF\r\n")) << client.Received.constData();
        EXPECT_TRUE(Page(1).contains("#RQ2DEF\r\n")) << Page(1).constData();
    }
    ASSERT_TRUE(PageShows(0, "Channel 1 Disconnected"));
    EXPECT_TRUE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
    {
        Client client(port);
        ASSERT_FALSE(client.Challenge().isEmpty());
        client.Send(QByteArray("\xff\xfd\x03Q2\xff\xff" "DEF\r\n", 12));
        EXPECT_TRUE(client.WaitClosed());
    }
    EXPECT_TRUE(PageShows(0, "Bogus username, Blacklisted and disconnecting"));
    EXPECT_FALSE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
}

TEST_F(TelnetServerTest, BogusNamesBlacklistForAnHour)
{
    const int port = Listen();
    const QByteArray blacklistFile = root_ + SoftIPBlackListFileName;
    const QByteArray names[] = {"QUIT", QByteArray("Q2\x01" "DEF", 6)};
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.constData());
        server_->SoftBlacklist.Clear();
        {
            Client client(port);
            ASSERT_FALSE(client.Challenge().isEmpty());
            client.Send(name + "\r");
            EXPECT_TRUE(client.WaitClosed());
        }
        ASSERT_TRUE(PageShows(0, "Bogus username, Blacklisted and disconnecting"));
        EXPECT_FALSE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
        {
            Client client(port);
            EXPECT_TRUE(client.WaitClosed());
            EXPECT_FALSE(client.Received.contains("Callsign"));
        }
        EXPECT_TRUE(PageShows(0, "IP Blacklisted, disconnecting: 127.0.0.1"));
    }
    // The tab refresh writes the changed list.
    QByteArray caption;
    bool highlighted;
    ASSERT_TRUE(TelnetServerWaitFor([&] { return server_->ChannelChanged(0, caption, highlighted); }));
    EXPECT_TRUE(ReadFileToString(blacklistFile).startsWith("127.0.0.1="));

    // After the hour the address is admitted again and its entry goes.
    server_->SoftBlacklist.SetValue("127.0.0.1", FormatTimeStamp(true, false, ProgramNow() - 2.0 / 24));
    {
        Client client(port);
        EXPECT_FALSE(client.Challenge().isEmpty());
    }
    EXPECT_TRUE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
    EXPECT_EQ(server_->SoftBlacklist.Count(), 0);

    // A hard-blacklist line without a value does not block; one with a value does.
    server_->HardBlacklist.Add("127.0.0.1");
    {
        Client client(port);
        EXPECT_FALSE(client.Challenge().isEmpty());
    }
    server_->HardBlacklist.Clear();
    server_->HardBlacklist.Add("127.0.0.1=abuse");
    {
        Client client(port);
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(client.Received.isEmpty());
    }
}

// Scanners call once from ever new addresses: entries whose hour is up leave the list when the next
// address is blacklisted, not only when their own address calls again.
TEST_F(TelnetServerTest, BlacklistKeepsOnlyEntriesInTheirHour)
{
    const int port = Listen();
    for (int i = 0; i < 1000; ++i)
        server_->SoftBlacklist.SetValue("10.1." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250),
                                        FormatTimeStamp(true, false, ProgramNow() - 2.0 / 24));
    server_->SoftBlacklist.SetValue("10.2.0.1", FormatTimeStamp(true, false, ProgramNow() - 0.5 / 24));
    {
        Client client(port);
        ASSERT_FALSE(client.Challenge().isEmpty());
        client.Send("QUIT\r");
        EXPECT_TRUE(client.WaitClosed());
    }
    ASSERT_TRUE(PageShows(0, "Bogus username, Blacklisted and disconnecting"));
    QByteArrayList names;
    for (const QByteArray& line : server_->SoftBlacklist.Text().split('\n'))
        if (!line.trimmed().isEmpty())
            names += line.left(line.indexOf('='));
    EXPECT_EQ(names, (QByteArrayList{"10.2.0.1", "127.0.0.1"}));
}

// Password guessing: the fifth failed login of an address within the hour blacklists it; a
// success in between starts the count again, and an older count has expired.
TEST_F(TelnetServerTest, RepeatedFailedLoginsBlacklistTheAddress)
{
    ScopedTestClock clock(ProgramTimeToUtc(ProgramNow()));
    const int port = Listen();
    auto failLogin = [&] {
        Client client(port);
        if (client.Challenge().isEmpty())
            return false;
        client.Send("Q2DEF\r");
        if (!client.ReadUntil("Password ("))
            return false;
        client.Send("Guess\r");
        return client.ReadUntil("Invalid Logon") && client.WaitClosed();
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(failLogin()) << i;
    {
        Client client(port);
        ASSERT_TRUE(LogIn(client, "Q2DEF", "Secret"));
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(failLogin()) << i;
    EXPECT_TRUE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
    ASSERT_TRUE(failLogin());
    EXPECT_TRUE(PageShows(0, "Too many failed logins, Blacklisted: 127.0.0.1"));
    EXPECT_FALSE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
    {
        Client client(port);
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_FALSE(client.Received.contains("Callsign"));
    }

    // Four failures, then the clock passes the hour: the next failure starts a new count.
    server_->SoftBlacklist.Clear();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(failLogin()) << i;
    AdvanceTestClock(2 * 3600);
    ASSERT_TRUE(failLogin());
    EXPECT_TRUE(server_->SoftBlacklist.GetValue("127.0.0.1").isEmpty());
}

TEST_F(TelnetServerTest, EleventhConnectionIsTurnedAway)
{
    const int port = Listen();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_FALSE(clients.back()->Challenge().isEmpty()) << i;
    }
    Client eleventh(port);
    EXPECT_TRUE(eleventh.WaitClosed());
    EXPECT_EQ(eleventh.Received, "No available connections, please try again later");
    EXPECT_TRUE(PageShows(0, "Channel 0 No available connections, disconnecting from: 127.0.0.1"));
    clients.clear();
    EXPECT_TRUE(PageShows(0, "Channel 10 Disconnected"));
}

TEST_F(TelnetServerTest, SilenceAfterLoginTimesOut)
{
    server_->InactivitySeconds = 1;
    const int port = Listen();
    Client client(port);
    ASSERT_TRUE(LogIn(client, "Q2DEF", "Secret"));
    EXPECT_TRUE(client.WaitClosed(5000));
    EXPECT_TRUE(PageShows(1, "Timeout, disconnecting"));
    EXPECT_TRUE(PageShows(0, "Channel 1 Timeout, disconnecting"));
}

// The clock set back hours while a caller is silent (a GPS fix): the channel is still freed after
// the inactivity limit, not after the jump as well.
TEST_F(TelnetServerTest, SilenceTimesOutAfterTheClockWasSetBack)
{
    server_->InactivitySeconds = 2;
    ScopedTestClock clock(UtcNow());
    const int port = Listen();
    Client client(port);
    ASSERT_TRUE(LogIn(client, "Q2DEF", "Secret"));
    AdvanceTestClock(-3 * 3600.0);
    bool closed = false;
    for (int step = 0; step < 100 && !closed; ++step) {
        AdvanceTestClock(0.1);
        closed = client.WaitClosed(50);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(PageShows(1, "Timeout, disconnecting"));
}

TEST_F(TelnetServerTest, SecondLoginOfAUserTakesOver)
{
    const int port = Listen();
    Client first(port);
    ASSERT_TRUE(LogIn(first, "Q2DEF", "Secret"));
    ASSERT_TRUE(TelnetServerWaitFor([&] { return server_->Slot(1).Session->Connected(); }));
    Client second(port);
    ASSERT_TRUE(LogIn(second, "Q2DEF", "Secret"));
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(PageShows(1, "Aborted by duplicate connection on channel 2, disconnecting"));
    EXPECT_TRUE(PageShows(2, "Duplicate connection found on channel 1, aborting"));
    EXPECT_TRUE(TelnetServerWaitFor([&] { return server_->Slot(2).Session->Connected(); }));
    server_->SessionSendData("still here\r", false, 2);
    EXPECT_TRUE(second.ReadUntil("still here\r\n"));
}

TEST_F(TelnetServerTest, OurClientLogsIn)
{
    const int port = Listen();
    TSessionEngine session(QByteArrayLiteral("Telnet"));
    session.SetBBSMode(true);
    TTelnetClientThread thread(&session);
    thread.Host = "127.0.0.1";
    thread.Port = port;
    thread.Callsign = "Q2DEF";
    thread.Password = "Secret";
    thread.Timeout = 5;
    thread.StartConnection();
    QByteArray shown;
    EXPECT_TRUE(TelnetServerWaitFor([&] {
        thread.PumpSession();
        QByteArray line;
        while (session.DisplayQueue.TakeFirst(line))
            shown += line + '\n';
        return shown.contains("#RLogin accepted for Q2DEF");
    })) << shown.constData();
    EXPECT_EQ(thread.LoginState(), TTelnetLogin::LoggedIn);
    EXPECT_FALSE(shown.contains("Password (")) << "the challenge went with the login line";
    EXPECT_TRUE(PageShows(0, "Channel 1 login accepted for Q2DEF"));
    EXPECT_TRUE(thread.Stop());
    EXPECT_TRUE(PageShows(0, "Channel 1 Disconnected"));
}

TEST_F(TelnetServerTest, SettingsAndBuiltInPassword)
{
    UserIni->WriteString("Telnet Server", "Telnet port", "50010,50011");
    UserIni->WriteBool("Telnet Server", "Enabled", true);
    UserIni->WriteString("TelnetServer", "System", "Nowhere");
    EXPECT_TRUE(server_->LoadSettings());
    EXPECT_EQ(server_->Ports, "50010,50011");
    EXPECT_EQ(server_->SystemName, "Ham") << "an unknown system gives the first enabled one";
    EXPECT_EQ(server_->DefaultPassword, StationDefaultPassword);
    server_->DefaultPassword = "Mine";
    const QString settingsFile = QString::fromLocal8Bit(UserIni->FileName());
    QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther);
    server_->SaveSettings();
    EXPECT_EQ(UserIni->ReadString("Telnet Server", "Default Password", ""), "Mine");
    EXPECT_FALSE(QFile::permissions(settingsFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        << "the file with the login password is the owner's only";
    EXPECT_EQ(UserIni->ReadString("TelnetServer", "System", ""), "Ham");

    // A port that is taken gives a status line; the next port still listens.
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    server_->Ports = QByteArray::number(ntohs(address.sin_port)) + ",notaport";
    server_->SetEnabled(true);
    EXPECT_EQ(server_->ListeningPorts().size(), 1u);
    EXPECT_TRUE(Page(0).contains("Telnet Server Socket error on port-open (")) << Page(0).constData();
    server_->SetEnabled(false);
    ::close(busy);
}

// With the descriptors used up the waiting caller cannot be taken: the listener waits for them
// instead of trying again without pause (it kept a core busy), and takes the caller once they are
// free again.
TEST_F(TelnetServerTest, ListenerOutOfDescriptorsDoesNotSpin)
{
    const int port = Listen();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    QThread::msleep(1000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    const double busy = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(busy, 0.5) << "seconds of processor time while waiting one second";
    pollfd item{fd, POLLIN, 0};
    QByteArray received;
    for (int i = 0; i < 50 && !received.contains(") :\r"); ++i) {
        if (::poll(&item, 1, 100) > 0) {
            char chunk[256];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            received.append(chunk, got);
        }
    }
    EXPECT_TRUE(received.startsWith("Callsign (")) << received.constData();
    ::close(fd);
}
