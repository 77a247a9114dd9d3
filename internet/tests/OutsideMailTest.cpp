// Mail from outside through the local servers: who may hand in mail without a logon (addresses as
// data on scripted connections), what the logs show, the refusal line past the thread limit, and
// one message from Python's smtplib through the SMTP server, the store and back out over POP3 to
// Python's poplib and email parser.

#include "MailServerShared.h"
#include "MailServerTestSupport.h"
#include "MimeBuild.h"
#include "Pop3Server.h"
#include "SmtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

using namespace mailservertest;

namespace {

// AUTH LOGIN takes name and password as one base64 line each. The text is read up to its first
// NUL, so a value that holds NULs has to be encoded with its length given, as the AUTH PLAIN test
// does.
QByteArray OutsideMailB64(const char* text)
{
    return MimeBase64Encode(QByteArray(text), false);
}

// Both servers know the same account, alice with Secret, and the same local domain, so the tests
// vary the peer address and the flags. The two conversation helpers call the server's handler
// directly on a scripted link; a port is opened where a test calls SetEnabled.
class OutsideMailFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        smtp = std::make_unique<TSMTPServer>();
        smtp->LocalDomains = "example.org";
        smtp->Users.Assign(QByteArrayList{"alice=Secret"});
        smtp->LocalOnly = true;
        pop = std::make_unique<TPOPServer>();
        pop->LocalDomains = "example.org";
        pop->Users.Assign(QByteArrayList{"alice=Secret"});
        pop->LocalOnly = true;
    }
    void TearDown() override
    {
        smtp.reset();
        pop.reset();
        StoreFixture::TearDown();
    }
    QByteArrayList SmtpTalk(const QByteArray& peer, const QByteArrayList& lines)
    {
        TScriptLink link(peer);
        for (const QByteArray& l : lines)
            link.Input.push_back(l);
        smtp->TCPServerExecute(link);
        QByteArrayList replies = link.Replies();
        // The greeting answers no line of ours; once it is dropped, the first reply belongs to the
        // first line sent.
        replies.removeFirst();
        return replies;
    }
    QByteArrayList PopTalk(const QByteArray& peer, const QByteArrayList& lines)
    {
        TScriptLink link(peer);
        for (const QByteArray& l : lines)
            link.Input.push_back(l);
        pop->TCPServerExecute(link);
        QByteArrayList replies = link.Replies();
        replies.removeFirst();
        return replies;
    }

    std::unique_ptr<TSMTPServer> smtp;
    std::unique_ptr<TPOPServer> pop;
};

TEST_F(OutsideMailFixture, OnlyThisMachineAndListedHostsSendWithoutLogon)
{
    ASSERT_TRUE(WriteStringToFile(UserRootPath + SmtpTrustedHostsFileName, "10.1.2.3\r\n", false));
    smtp->RequireLogon = false;  // a private network is no proof of trust all the same
    const QByteArray login = "AUTH LOGIN";
    struct Case {
        const char* peer;
        QByteArrayList lines;
        QByteArray rcptReply;
    } cases[] = {
        {"127.0.0.5", {"HELO a", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"}, "250 OK"},
        {"10.1.2.3", {"HELO a", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"}, "250 OK"},
        {"192.168.1.5",
         {"HELO a", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"},
         "530 Authentication is required for this server"},
        {"192.168.1.5",
         {"HELO a", login, OutsideMailB64("alice"), OutsideMailB64("Secret"), "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"},
         "250 OK"},
        // Passwords compare exactly.
        {"192.168.1.5",
         {"HELO a", login, OutsideMailB64("alice"), OutsideMailB64("secret"), "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"},
         "530 Authentication is required for this server"},
        // Outside the private networks nobody logs on while the server is local-only.
        {"203.0.113.9",
         {"HELO a", login, OutsideMailB64("alice"), OutsideMailB64("Secret"), "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"},
         "530 Authentication is required for this server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " " + c.lines.join('|').toStdString());
        const QByteArrayList replies = SmtpTalk(c.peer, c.lines);
        ASSERT_FALSE(replies.isEmpty());
        EXPECT_EQ(replies.last(), c.rcptReply);
    }
    // A trusted peer on the LAN no longer relays for itself; this machine does with LocalRelay.
    smtp->LocalRelay = true;
    // elsewhere.example is not among LocalDomains, so a 250 would mean passing the mail on to
    // another server. The two calls differ in the peer alone.
    EXPECT_EQ(SmtpTalk("192.168.1.5", {"HELO a", "MAIL FROM:<x@far.example>", "RCPT TO:<y@elsewhere.example>"}).last(),
              QByteArray("530 Authentication is required for this server"));
    EXPECT_EQ(SmtpTalk("127.0.0.1", {"HELO a", "MAIL FROM:<x@far.example>", "RCPT TO:<y@elsewhere.example>"}).last(),
              QByteArray("250 OK"));
}

TEST_F(OutsideMailFixture, PopLogonIsExactAndOnlyTrustedPeersRegister)
{
    pop->CreateLocal = true;
    const QByteArray failure = "-ERR authentication failure";
    // Secret and secret differ in the case of one letter. A wrong password, a peer outside the
    // private networks and a name that may not be registered get the same reply text.
    EXPECT_EQ(PopTalk("192.168.1.5", {"USER alice", "PASS secret"}).last(), failure);
    EXPECT_EQ(PopTalk("192.168.1.5", {"USER alice", "PASS Secret"}).last(), QByteArray("+OK"));
    EXPECT_EQ(PopTalk("203.0.113.9", {"USER alice", "PASS Secret"}).last(), failure);
    // A new name is registered from this machine only, never from another computer on the network.
    EXPECT_EQ(PopTalk("192.168.1.5", {"USER newbie", "PASS x1"}).last(), failure);
    EXPECT_TRUE(pop->LocalUsers.GetValue("newbie").isEmpty());
    EXPECT_EQ(PopTalk("127.0.0.1", {"USER newbie", "PASS x1"}).last(), QByteArray("+OK"));
    EXPECT_EQ(pop->LocalUsers.GetValue("newbie"), QByteArray("x1"));
}

TEST_F(OutsideMailFixture, LogsHoldNoCredentialsOrControlBytesAndLongPathsAreRefused)
{
    // The length 13 is needed because the text starts with a NUL: 1, 5 for alice, 1 and 6 for
    // Secret. Taken as a plain C string it would be empty.
    const QByteArray plain = MimeBase64Encode(QByteArray("\0alice\0Secret", 13), false);
    const QByteArray longAddress = QByteArray(250, 'a') + "@b.example";
    // AUTH LOGIN carries the name on the command line here, so the password comes as a bare line
    // with no command word to recognise it by; the log has to leave that one out too.
    const QByteArrayList replies =
        SmtpTalk("127.0.0.1", {"HELO a", "AUTH PLAIN " + plain, "AUTH LOGIN " + OutsideMailB64("alice"), OutsideMailB64("Secret"),
                               "NOOP \x1b[2J\x07", "MAIL FROM:<" + longAddress + ">", "MAIL FROM:<x@far.example>",
                               "RCPT TO:<" + longAddress + ">"});
    // Five replies come before these: HELO, AUTH PLAIN, two for AUTH LOGIN and its password, and
    // NOOP. The refused sender address leaves the session usable, as the next MAIL FROM gets its
    // 250.
    EXPECT_EQ(replies.mid(5), (QByteArrayList{"501 Address too long", "250 OK", "501 Address too long"}));
    QByteArrayList log;
    smtp->LogQueue.TakeAll(&log);
    const QByteArray all = log.join('\n');
    EXPECT_FALSE(all.contains(plain));
    EXPECT_FALSE(all.contains(OutsideMailB64("Secret")));
    EXPECT_TRUE(all.contains("[01 rx] AUTH PLAIN ****")) << all.constData();
    EXPECT_TRUE(all.contains("[01 rx] AUTH LOGIN ****"));
    // Just the control bytes are rewritten: ESC becomes [1B] and BEL becomes [07], while the [2J
    // between them is text as sent.
    EXPECT_TRUE(all.contains("NOOP [1B][2J[07]")) << all.constData();
    EXPECT_FALSE(all.contains('\x1b'));
}

TEST(OutsideMailListener, ConnectionsPastTheThreadLimitAreTold)
{
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
    // The handler keeps its connection, and so the one thread allowed, until release is set. The
    // mutex guards inside and release; the wait gives it up meanwhile, so the test can take it.
    // The variables are declared before the listener because the handler uses them by reference.
    TMailServerListener listener([&](TMailServerLink& link) {
        std::unique_lock<std::mutex> l(lock);
        ++inside;
        changed.notify_all();
        changed.wait(l, [&] { return release; });
        link.Close();
    });
    listener.ThreadLimit = 1;
    listener.RefusalLine = "421 No available connections, please try later\r\n";
    QByteArray error;
    ASSERT_TRUE(listener.Start("127.0.0.1", 0, error)) << error.constData();
    auto connectOne = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener.Port());
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    const int first = connectOne();
    {
        std::unique_lock<std::mutex> l(lock);
        // The second connection may be made only once the first is known to hold the thread, or
        // there might be nothing to refuse yet.
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(10), [&] { return inside == 1; }));
    }
    const int second = connectOne();
    QByteArray got;
    // Collects until the other side closes or 10 seconds pass without data, since the line may
    // arrive in pieces. The exact comparison below thus also covers anything sent after the
    // refusal.
    for (;;) {
        pollfd p{second, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::recv(second, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    EXPECT_EQ(got, QByteArray("421 No available connections, please try later\r\n"));
    {
        std::lock_guard<std::mutex> l(lock);
        // Set under the mutex, so the handler cannot miss the change between testing release and
        // going to sleep, and before Stop(), as the handler does not return any earlier.
        release = true;
    }
    changed.notify_all();
    ::close(first);
    ::close(second);
    listener.Stop();
}

// smtplib hands in a message with a reference line naming a file outside the station's folders,
// a Cyrillic subject and headers only the station may set; it is stored, posted for POP.alice and
// fetched with poplib: no file is attached, the subject reads as sent, the station's fields were
// not taken from the sender.
TEST_F(OutsideMailFixture, SmtpToStoreToPopCarriesTextAndNoFile)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QByteArray secretPath = outside.path().toLocal8Bit() + "/secret.txt";
    ASSERT_TRUE(WriteStringToFile(secretPath, "TOP SECRET", false));

    smtp->BindAddress = "127.0.0.1";
    // Port 0 lets the system choose a free one, which the script gets as its argument. Address and
    // port are set before SetEnabled starts the listening.
    smtp->Ports = "0";
    smtp->SetEnabled(true);
    ASSERT_EQ(smtp->ListeningPorts().size(), 1u);
    // The raw string is broken twice to put the path in; its \r\n stay as written and become line
    // ends in Python. The subject is encoded first because smtplib takes a str message in ASCII
    // alone. The path is named in two forms of reference line.
    const QByteArray sendScript = R"(
import smtplib, sys
from email.header import Header
subject = Header('Привет, мир', 'utf-8').encode()
text = ('Subject: ' + subject + '\r\nFrom: x@far.example\r\nTo: alice@example.org\r\n'
        'X-Via: SMTP.evil\r\nX-BV-RCPT: victim@elsewhere.example\r\n\r\nhello\r\n'
        '[Attachment: )" + secretPath + R"(]\r\n[Attachment: s<)" + secretPath + R"(>]\r\n')
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=10)
s.sendmail('x@far.example', ['alice@example.org'], text)
s.quit()
print('sent')
)";
    EXPECT_EQ(RunPython(sendScript, smtp->ListeningPorts()[0]), QByteArray("sent\n"));
    smtp->SetEnabled(false);

    const QByteArrayList stored = FilesIn(InBoxFolder, "*.msg");
    ASSERT_EQ(stored.size(), 1);
    std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + stored[0], 0, true);
    EXPECT_EQ(m->GetHeader("X-BV-RCPT"), QByteArray("alice@example.org"));
    EXPECT_EQ(m->GetHeader("X-Outside-X-Via"), QByteArray("SMTP.evil"));
    EXPECT_EQ(m->GetHeader("Subject").left(2), QByteArray("=?"));  // no Windows-1252 form: kept encoded
    EXPECT_EQ(CountAttachmentLinesIn(m->Body), 0);

    // Posted for alice's mailbox, then fetched over POP3.
    const QByteArray posted = OutBoxFolder + stored[0];
    ASSERT_TRUE(WriteStringToFile(posted, FileBytes(InBoxFolder + stored[0]), false));
    SharedMsgList.SetField(MsgListStatus, posted, "Posted");
    SharedMsgList.SetField(MsgListVia, posted, "POP.alice");
    SharedMsgList.SetField(MsgListDate, posted, "2024/01/01 10:00");
    SharedMsgList.SetField(MsgListPriority, posted, "3");
    pop->BindAddress = "127.0.0.1";
    pop->Port = 0;
    pop->SetEnabled(true);
    ASSERT_NE(pop->ListeningPort(), 0);
    // poplib returns the lines without their ends, so they are joined again for the parser. The
    // values printed are whether the decoded subject matches, the number of attachments, and
    // whether the outside file's text got into the message.
    const QByteArray fetchScript = R"(
import poplib, sys, email
from email import policy
p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=10)
p.user('alice'); p.pass_('Secret')
lines = p.retr(1)[1]
p.quit()
m = email.message_from_bytes(b'\r\n'.join(lines), policy=policy.default)
print(m['Subject'] == 'Привет, мир', len(list(m.iter_attachments())), b'SECRET' in b'\r\n'.join(lines))
)";
    EXPECT_EQ(RunPython(fetchScript, pop->ListeningPort()), QByteArray("True 0 False\n"));
    pop->SetEnabled(false);
}

// A MID from outside that would make a bad file name gets the store's own.
TEST_F(OutsideMailFixture, UnsafeMessageIdsGetTheStoresOwn)
{
    const QByteArray cases[] = {QByteArray(300, 'M'), "..", ".hidden", "/..//"};
    for (const QByteArray& mid : cases) {
        SCOPED_TRACE(mid.left(20).toStdString());
        std::unique_ptr<TMail> m = TMail::CreateFromLines({"X-MID: " + mid, "Subject: s", "", "body"}, 0);
        ASSERT_TRUE(StoreSeams().RouteMessage(*m, "POP.acct", "Received"));
        const QByteArray name = ExtractNamePart(m->FileName);
        EXPECT_TRUE(m->FileName.startsWith(InBoxFolder)) << m->FileName.constData();
        EXPECT_FALSE(name.startsWith('.'));
        EXPECT_LE(name.size(), 80);
        // Header and file name must carry the same id, so a replaced id has to be written back
        // into the message. With 80 characters at most for the name, .msg leaves 76 for the id.
        EXPECT_EQ(m->GetHeader("X-MID") + ".msg", name);
        EXPECT_TRUE(StoredFileExists(m->FileName));
    }
}

}  // namespace
