// The POP3 client: scripted conversations over an in-memory stream asserting the exact bytes we
// send, the UIDL state file between connections, dot-unstuffing of every byte value, download
// limits and deferral notices, server errors and silence, and one run of the client thread against
// a small POP3 server in Python on 127.0.0.1.

#include "../../foundation/tests/FullDiskSupport.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailServerTestSupport.h"
#include "MessageIds.h"
#include "Pop3Client.h"
#include "Pop3ClientThread.h"
#include "ProgramClock.h"
#include "Router.h"
#include "SettingsStores.h"
#include "SmtpStream.h"
#include "StoreSeams.h"
#include "ThreadStringList.h"
#include "PythonTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The server side is one byte buffer read as a socket would be; everything written is kept.
class TPopScriptedStream : public TSmtpStream
{
public:
    // Filled with the server's whole side before the client runs. Nothing ties a reply to a
    // command, so the replies must stand in the order the client asks.
    QByteArray incoming;
    QByteArray sent;
    bool connected = false;
    bool refuseConnect = false;

    void Reply(const QByteArray& line) { incoming += line + "\r\n"; }

    // Address, port and time-out are ignored: the flag alone decides. message is filled in on
    // success too, so error and the return value are what count.
    bool Connect(const QByteArray&, quint16, bool, int, TStreamConnectError& error, QByteArray& message) override
    {
        error = refuseConnect ? TStreamConnectError::Other : TStreamConnectError::None;
        message = "Connection refused";
        connected = !refuseConnect;
        return connected;
    }
    bool IsConnected() const override { return connected; }
    // Takes bytes even after Close; a server that has gone shows in the reads that fail.
    bool Write(const QByteArray& bytes, QByteArray&, int) override
    {
        sent += bytes;
        return true;
    }
    // As the socket stream: up to LF, or maxLength bytes of a longer line; nothing more: time-out.
    bool ReadLine(QByteArray& line, int, int maxLength) override
    {
        line.clear();
        if (!connected)
            return false;
        const qsizetype lf = incoming.indexOf('\n');
        // The line end counts towards maxLength: with 64, an LF at index 63 still gives a whole
        // line, while one at index 64 gives a piece of 64 bytes with no LF at its end, by which
        // the reader can tell that more follows.
        if (lf >= 0 && lf < maxLength) {
            line = incoming.left(lf + 1);
        } else if (incoming.size() >= maxLength) {
            line = incoming.left(maxLength);
        } else {
            // Plays the time-out at once, so a test of silence needs no waiting. A started line
            // without LF stays in the buffer.
            return false;
        }
        incoming.remove(0, line.size());
        return true;
    }
    bool StartTls(int, QByteArray&) override { return false; }
    QByteArray PeerText() const override { return connected ? QByteArray("127.0.0.1:110") : QByteArray(); }
    void Close() override { connected = false; }
};

// What the store was handed for one message, copied because the seam gets the TMail by reference
// for the length of the call.
struct TRouted {
    QByteArray source;
    QByteArray event;
    QByteArrayList header;
    QByteArrayList body;
    // Returns the first match and compares the name exactly, case included. For "X-MID: 9_M" the
    // value starts at 5 + 2 = 7. An absent field and an empty one both give an empty result.
    QByteArray Field(const QByteArray& name) const
    {
        for (const QByteArray& line : header) {
            if (line.startsWith(name + ": "))
                return line.mid(name.size() + 2);
        }
        return QByteArray();
    }
};

// A message as the server sends it after "+OK": dot-stuffed, closed by ".".
QByteArray Wire(const QByteArrayList& lines)
{
    // A line that starts with a dot gets another: .dotted goes out as ..dotted and two dots as
    // three, so the lone dot at the end cannot be mistaken for text.
    QByteArray out;
    for (const QByteArray& line : lines)
        out += (line.startsWith('.') ? "." : "") + line + "\r\n";
    return out + ".\r\n";
}

// Holds what the first test needs: no X-MID, so the client has to make one; an X-BV-RCPT that must
// not be taken over from the sender; and body lines that begin with dots.
const QByteArrayList kMessage = {"From: ann@example.org", "To: me@example.com", "Subject: Hello",
                                 "X-BV-RCPT: someone", "", "Line one", ".dotted", "..", "last"};

// Runs the client on a scripted stream, with the store replaced by a seam that collects messages
// in routed. A test queues the server's replies, calls Run, then compares stream.sent, routed, log
// and the state file; for a further connection it calls NextConnection and queues again.
class Pop3ClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toUtf8() + '/';
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        TStoreSeams seams;
        // Answering true tells the client that the message is stored, which lets it go on to DELE.
        // The store that fails has its own test at the end.
        seams.RouteMessage = [this](TMail& m, const QByteArray& source, const QByteArray& event) {
            routed.push_back({source, event, m.Header, m.Body});
            return true;
        };
        seamScope_ = std::make_unique<ScopedStoreSeams>(seams);
        job.Parameters.AccountName = "acct";
        job.Parameters.Server = "pop.example.org";
        job.Parameters.PortList = "110";
        job.Parameters.LoginName = "ann";
        job.Parameters.Password = "s3cret!";
        job.Parameters.TimeoutSeconds = 5;
        job.Parameters.LeaveMail = false;
        job.UserDataFolder = root_;
    }
    void TearDown() override
    {
        // The seam holds a pointer to this fixture and has to go while the fixture is still whole.
        seamScope_.reset();
        ReleaseThreadMailFiles();
    }

    void Login(int count) { Login(count, QByteArray::number(count * 100)); }
    // Queues the four replies that come before UIDL: greeting, USER, PASS and STAT.
    void Login(int count, const QByteArray& size)
    {
        stream.Reply("+OK POP3 ready");
        stream.Reply("+OK user");
        stream.Reply("+OK pass");
        stream.Reply("+OK " + QByteArray::number(count) + ' ' + size);
    }
    // Numbers the uids from 1 as a server does: a, b, a becomes "1 a", "2 b", "3 a".
    void Uidl(const QByteArrayList& uids)
    {
        stream.Reply("+OK");
        for (int i = 0; i < uids.size(); ++i)
            stream.Reply(QByteArray::number(i + 1) + ' ' + uids[i]);
        stream.Reply(".");
    }
    void Run(int dataLineLimit = PopDataLineLimit)
    {
        TPop3Client client(stream, job);
        client.RetryWaitMs = 0;
        client.DataLineLimit = dataLineLimit;
        client.OnLog = [this](const QByteArray& tag, const QByteArray& text) { log << '[' + tag + "] " + text; };
        // The client asks by message id whether a deferred message may now be fetched and goes by
        // the text returned, so both strings matter.
        client.AcceptTest = [this](const QByteArray& id) { return accepted.contains(id) ? "deferred: accept" : "Deferred"; };
        client.RunJob();
    }
    void NextConnection()
    {
        // The new stream also drops replies left unread. job, accepted and the state file stay,
        // and the state file is what carries the record over to the next run.
        stream = TPopScriptedStream();
        routed.clear();
        log.clear();
    }
    // A file that is absent reads as <missing>, so a test can tell it from one that was written
    // empty.
    QByteArray StateFile()
    {
        QFile f(QString::fromUtf8(root_ + "UIDL.acct.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray Log() const { return log.join('\n'); }

    QTemporaryDir dir_;
    QByteArray root_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedStoreSeams> seamScope_;

public:
    TPopJob job;
    TPopScriptedStream stream;
    QByteArrayList log;
    std::vector<TRouted> routed;
    QByteArrayList accepted;
};

}  // namespace

TEST_F(Pop3ClientFixture, Pop3FetchesStoresAndDeletes)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 20, 30));
    Login(2);
    Uidl({"u1", "u2"});
    stream.Reply("+OK 120 octets");
    stream.incoming += Wire(kMessage);
    stream.Reply("+OK deleted");
    stream.Reply("+OK 20 octets");
    // A message that brings an acceptable X-MID keeps it, where the first one gets a new id.
    stream.incoming += Wire({"Subject: two", "X-MID: 777_ABC", "", "b"});
    stream.Reply("+OK deleted");
    stream.Reply("+OK bye");
    Run();
    // One message is finished before the next begins: DELE 1 follows once message 1 is stored, and
    // RETR 2 comes after that. No LIST appears, since no download limit is set.
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\n"
                           "QUIT\r\n");
    ASSERT_EQ(routed.size(), 2u);
    const TRouted& first = routed[0];
    EXPECT_EQ(first.source, "POP.acct");
    EXPECT_EQ(first.event, "Received");
    EXPECT_EQ(first.body, (QByteArrayList{"Line one", ".dotted", "..", "last"}));
    EXPECT_EQ(first.Field("X-UIDL"), "u1");
    EXPECT_EQ(first.Field("X-Type"), "Email; InMsg");
    EXPECT_EQ(first.Field("X-Via"), "POP.acct");
    EXPECT_EQ(first.Field("X-Date"), "2024/03/05 10:20:30");
    EXPECT_EQ(first.Field("X-Status"), "New");
    EXPECT_FALSE(first.Field("X-MID").isEmpty());
    EXPECT_TRUE(first.Field("X-BV-RCPT").isEmpty());
    EXPECT_EQ(routed[1].Field("X-MID"), "777_ABC");
    // The mask has eight stars for a password of seven characters, so it does not show the length
    // either.
    EXPECT_TRUE(log.contains("[tx] PASS ********"));
    EXPECT_FALSE(Log().contains("s3cret"));
    EXPECT_TRUE(log.contains("[--] Connecting to: pop.example.org:110"));
    EXPECT_TRUE(log.contains("[--] Connected to: [127.0.0.1:110]"));
    EXPECT_TRUE(log.contains("[--] (message stored as 777_ABC)"));
    EXPECT_TRUE(log.contains("[--] (Disconnected)"));
    // Deleted entries go once QUIT is confirmed.
    EXPECT_EQ(StateFile(), "");
}

TEST_F(Pop3ClientFixture, Pop3LeaveOnServerByAge)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    job.Parameters.LeaveMail = true;
    job.Parameters.LeaveDays = 3;
    Login(1);
    // The state file puts = between the uid and its data, so a uid that holds the sign is written
    // with % in its place, and X-UIDL shows the same form.
    Uidl({"ab=c=="});
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: s", "X-MID: 100_X", "", "b"});
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nQUIT\r\n");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].Field("X-UIDL"), "ab%c%%");
    EXPECT_EQ(StateFile(), "ab%c%%=2024/03/05 10:00 mid=100_X\r\n");

    // The clock moves on from step to step. After exactly 3.0 days the message is still kept; 0.01
    // day more, 864 seconds, takes it past the limit and DELE is sent.
    struct Step {
        double days;
        QByteArray sent;
    } steps[] = {
        {3.0, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nQUIT\r\n"},
        {0.01, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nDELE 1\r\nQUIT\r\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.days);
        NextConnection();
        AdvanceTestClock(step.days * 86400);
        Login(1);
        Uidl({"ab=c=="});
        // One script serves both steps: where no DELE is sent, this line answers QUIT and the last
        // one stays unread.
        stream.Reply("+OK");
        stream.Reply("+OK bye");
        Run();
        EXPECT_EQ(stream.sent, step.sent);
        EXPECT_TRUE(routed.empty());
    }
    EXPECT_EQ(StateFile(), "");

    // Leave Days 0 keeps for ever; an empty mailbox prunes nothing.
    NextConnection();
    job.Parameters.LeaveDays = 0;
    WriteStringToFile(root_ + "UIDL.acct.txt", "old=2000/01/01 00:00 mid=1_A\r\n", false);
    Login(1);
    Uidl({"old"});
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nQUIT\r\n");
    NextConnection();
    // With STAT reporting no messages the client skips UIDL, so it has no listing to compare with,
    // and the record of old must not be taken for gone.
    Login(0);
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(StateFile(), "old=2000/01/01 00:00 mid=1_A\r\n");
}

TEST_F(Pop3ClientFixture, Pop3DownloadLimitAndDeferralNotices)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    // 1 kB counts as 1024 bytes: a message of 1024 is fetched, one of 1025 is not.
    job.Parameters.DownloadLimitKb = 1;
    struct Case {
        const char* name;
        bool leaveMail;
        qint64 size;
        QByteArray sentTail;
        QByteArray lastBodyLine;  // empty: whole message stored
        const char* status;
        QByteArray state;
    } cases[] = {
        {"exactly the limit is fetched", true, 1024, "RETR 1\r\nQUIT\r\n", "", "New", "u=2024/03/05 10:00 mid=9_M\r\n"},
        {"one byte more gives a notice", true, 1025, "TOP 1 10\r\nQUIT\r\n",
         "This message is 1025 bytes, which exceeds the download limit of 1kB (1024 bytes). To download this "
         "message, increase the download limit and check mail again.",
         "Deferred", "u=2024/03/05 10:00 Deferred mid=9_M\r\n"},
        {"without leave mail the notice says deleted", false, 5000, "TOP 1 10\r\nDELE 1\r\nQUIT\r\n",
         "This message is 5000 bytes, which exceeds the download limit of 1kB (1024 bytes). The \"Leave-on-server\" "
         "option was NOT selected so this message has been deleted from the server.",
         "Rejected", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextConnection();
        QFile::remove(QString::fromUtf8(root_ + "UIDL.acct.txt"));
        job.Parameters.LeaveMail = c.leaveMail;
        Login(1);
        Uidl({"u"});
        stream.Reply("+OK");
        // Login(1) had STAT report 100 bytes, so a size over the limit can come from this LIST
        // line alone.
        stream.Reply("1 " + QByteArray::number(c.size));
        stream.Reply(".");
        stream.Reply("+OK");
        stream.incoming += Wire({"Subject: big", "X-MID: 9_M", "", "top line"});
        if (!c.leaveMail)
            stream.Reply("+OK");
        stream.Reply("+OK bye");
        Run();
        EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nLIST\r\n" + c.sentTail);
        ASSERT_EQ(routed.size(), 1u);
        EXPECT_EQ(routed[0].Field("X-Status"), c.status);
        if (!c.lastBodyLine.isEmpty()) {
            EXPECT_EQ(routed[0].body.mid(routed[0].body.size() - 2), (QByteArrayList{"", c.lastBodyLine}));
        }
        // A message left on the server stays recorded, with Deferred when just its top was taken;
        // the one deleted leaves no entry.
        EXPECT_EQ(StateFile(), c.state);
    }

    // The deferred message: kept while not accepted, fetched in full under the notice's id after.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        NextConnection();
        job.Parameters.LeaveMail = true;
        // deferred in small letters must be read like the Deferred the client writes.
        WriteStringToFile(root_ + "UIDL.acct.txt", "u=2024/03/05 10:00 deferred mid=9_M\r\n", false);
        if (accept)
            accepted << "9_M";
        Login(1);
        Uidl({"u"});
        stream.Reply("+OK");
        // 5000 bytes are still over the limit of 1024, so it is the acceptance that lets the
        // message through in the second pass.
        stream.Reply("1 5000");
        stream.Reply(".");
        if (accept) {
            stream.Reply("+OK");
            // This copy has no X-MID, so the 9_M checked below has to come from the state line.
            stream.incoming += Wire({"Subject: big", "", "whole"});
        }
        stream.Reply("+OK bye");
        Run();
        EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nLIST\r\n" +
                                   QByteArray(accept ? "RETR 1\r\n" : "") + "QUIT\r\n");
        ASSERT_EQ(routed.size(), accept ? 1u : 0u);
        if (accept) {
            EXPECT_EQ(routed[0].Field("X-MID"), "9_M");
            // Without the word deferred the message now counts as fetched.
            EXPECT_EQ(StateFile(), "u=2024/03/05 10:00 mid=9_M\r\n");
        }
    }

    // No download limit: LIST is never sent and every size counts as 0.
    NextConnection();
    QFile::remove(QString::fromUtf8(root_ + "UIDL.acct.txt"));
    job.Parameters.DownloadLimitKb = 0;
    Login(1, "99999999");
    Uidl({"v"});
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: s", "", "b"});
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nQUIT\r\n");
}

// A message's X-MID with a blank would add words to its state line: a deferred notice saved as
// "mid=9_M Deleted" read back as deleted, and the message never fetched was deleted on the server.
TEST_F(Pop3ClientFixture, Pop3OutsideMidWithBlanksAddsNoStateWords)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    job.Parameters.DownloadLimitKb = 1;
    job.Parameters.LeaveMail = true;
    Login(1);
    Uidl({"u"});
    stream.Reply("+OK");
    stream.Reply("1 5000");
    stream.Reply(".");
    stream.Reply("+OK");
    // Deleted and Exception are words the state line itself uses.
    stream.incoming += Wire({"Subject: big", "X-MID: 9_M Deleted Exception", "", "top line"});
    stream.Reply("+OK bye");
    Run();
    ASSERT_EQ(routed.size(), 1u);
    const QByteArray mid = routed[0].Field("X-MID");
    EXPECT_FALSE(mid.contains(' ')) << mid.constData();
    // Built with the id the message really got, so header and record must agree whatever the
    // blanks were turned into.
    EXPECT_EQ(StateFile(), "u=2024/03/05 10:00 Deferred mid=" + mid + "\r\n");

    NextConnection();
    Login(1);
    Uidl({"u"});
    stream.Reply("+OK");
    stream.Reply("1 5000");
    stream.Reply(".");
    stream.Reply("+OK bye");
    Run();
    // No DELE and no RETR: the entry read back is still a deferred one that has not been accepted.
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nLIST\r\nQUIT\r\n");
}

TEST_F(Pop3ClientFixture, Pop3DotUnstuffingOfEveryByteValue)
{
    QByteArrayList lines = {"Subject: bytes", ""};
    QByteArrayList expected;
    // LF is left out because it ends a line on the wire. The other 255 values give four lines
    // each, 1020 in all.
    for (int b = 0; b < 256; ++b) {
        if (b == '\n')
            continue;
        const QByteArray c(1, char(b));
        // Four places for the byte: after a leading dot, before a dot, between two dots, and
        // inside a line. The first and third test the removal of a stuffed dot beside each value.
        for (const QByteArray& line : {"." + c + "x", c + ".x", "." + c + "." , "x" + c + "y"}) {
            lines << line;
            // A bare CR ends a line, as it does once the message is stored.
            expected += b == '\r' ? line.split('\r') : QByteArrayList{line};
        }
    }
    // A line of one dot goes out as two and must not end the message; a line of two goes out as
    // three.
    lines << "." << "..";
    expected << "." << "..";
    Login(1);
    Uidl({"u"});
    stream.Reply("+OK");
    stream.incoming += Wire(lines);
    stream.Reply("+OK");
    stream.Reply("+OK bye");
    Run();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].body, expected);
    EXPECT_TRUE(stream.sent.endsWith("RETR 1\r\nDELE 1\r\nQUIT\r\n"));
}

TEST_F(Pop3ClientFixture, Pop3ServerErrorsAndSilence)
{
    // sent shows how far the dialogue got, logLine how it ended. An unexpected reply ends it with
    // no QUIT, while silence inside a message still leads to QUIT. Without UIDL the client goes by
    // message number when it may delete, and gives up when it has to leave mail, as it could not
    // tell old messages from new.
    struct Case {
        const char* name;
        bool leaveMail;
        QByteArrayList replies;
        QByteArray sent;
        const char* logLine;
        size_t stored;
    } cases[] = {
        {"greeting refused", false, {"-ERR go away"}, "", "[--] POP3 Error: Unexpected POP3 Response: -ERR go away", 0},
        {"wrong password", false, {"+OK hi", "+OK", "-ERR [AUTH] bad password"}, "USER ann\r\nPASS s3cret!\r\n",
         "[--] POP3 Error: Unexpected POP3 Response: -ERR [AUTH] bad password", 0},
        {"silent greeting", false, {}, "", "[--] POP3 Error: Unexpected POP3 Response:", 0},
        {"UIDL refused with leave mail", true, {"+OK hi", "+OK", "+OK", "+OK 1 10", "-ERR no UIDL"},
         "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\n",
         "[--] POP3 Error: UIDL command not supported, cannot leave mail on server -- Change settings and retry.", 0},
        {"UIDL refused without leave mail fetches by number", false,
         {"+OK hi", "+OK", "+OK", "+OK 1 10", "-ERR no UIDL", "+OK", "1 10", ".", "+OK", "Subject: s", "", "b", ".",
          "+OK", "+OK bye"},
         "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nLIST\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n", "[--] (Disconnected)", 1},
        {"silence inside a message", false, {"+OK hi", "+OK", "+OK", "+OK 1 10", "+OK", "1 u", ".", "+OK", "Subject: s"},
         "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nQUIT\r\n",
         "[--] Exception in POPGetMessages: Read timed out.", 0},
        {"RETR refused", false, {"+OK hi", "+OK", "+OK", "+OK 1 10", "+OK", "1 u", ".", "-ERR locked"},
         "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\n",
         "[--] POP3 Error: Unexpected POP3 Response: -ERR locked", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextConnection();
        QFile::remove(QString::fromUtf8(root_ + "UIDL.acct.txt"));
        job.Parameters.LeaveMail = c.leaveMail;
        for (const QByteArray& line : c.replies)
            stream.Reply(line);
        Run();
        EXPECT_EQ(stream.sent, c.sent);
        EXPECT_TRUE(log.contains(c.logLine)) << Log().constData();
        EXPECT_EQ(routed.size(), c.stored);
        // A message whose fetch broke stays new; no made-up uid is kept.
        EXPECT_FALSE(StateFile().contains('=')) << StateFile().constData();
    }
    // An over-long reply line is cut, and its rest does not shift the dialogue.
    NextConnection();
    // Longer than three times the limit, so the reader gets the greeting in pieces. The rest up to
    // the LF has to be thrown away; a piece of it taken as the answer to USER would not begin with
    // +OK.
    stream.Reply("+OK " + QByteArray(PopReplyLineLimit * 3, 'g'));
    stream.Reply("+OK");
    stream.Reply("+OK");
    stream.Reply("+OK 0 0");
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nQUIT\r\n");
    EXPECT_FALSE(Log().contains("POP3 Error")) << Log().constData();
}

// A uid the listing names twice: the later message was taken as fetched and deleted unstored.
TEST_F(Pop3ClientFixture, Pop3UidListedTwiceLeavesTheLaterMessageOnTheServer)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    Login(3);
    // The third message stands under the uid of the first. Replies are queued for two messages and
    // QUIT, so a RETR 3 or DELE 3 would show in sent.
    Uidl({"a", "b", "a"});
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: one", "", "1"});
    stream.Reply("+OK");
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: two", "", "2"});
    stream.Reply("+OK");
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\n"
                           "QUIT\r\n");
    EXPECT_EQ(routed.size(), 2u);
    EXPECT_TRUE(log.contains("[--] (1 UIDL lines repeat a uid listed before, first \"3 a\"; those messages are "
                             "left on the server)"))
        << Log().constData();
}

// A message stored before its DELE failed stays recorded: it was forgotten, and stored again from
// the server at the next connection.
TEST_F(Pop3ClientFixture, Pop3StoredMessageWhoseDeleteFailsIsNotFetchedAgain)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    // nullptr stands for silence. The casts give both entries the type const char*, which the loop
    // over a braced list needs.
    for (const char* deleReply : {static_cast<const char*>("-ERR locked"), static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(deleReply ? deleReply : "no reply");
        NextConnection();
        QFile::remove(QString::fromUtf8(root_ + "UIDL.acct.txt"));
        Login(1);
        Uidl({"u1"});
        stream.Reply("+OK");
        stream.incoming += Wire({"Subject: one", "X-MID: 41_A", "", "b"});
        if (deleReply)
            stream.Reply(deleReply);
        Run();
        EXPECT_EQ(routed.size(), 1u);
        EXPECT_TRUE(StateFile().startsWith("u1=2024/03/05 10:00 mid=41_A")) << StateFile().constData();

        NextConnection();
        Login(1);
        Uidl({"u1"});
        stream.Reply("+OK");
        stream.Reply("+OK bye");
        Run();
        // The record prevents a second RETR, but the message is still to be removed, so DELE is
        // sent again.
        EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nDELE 1\r\nQUIT\r\n");
        EXPECT_TRUE(routed.empty());
    }
}

// An account name holding "/" keeps its state file: the name made a folder part of the path, the
// file was never written, and every message left on the server was fetched again at each check.
TEST_F(Pop3ClientFixture, Pop3AccountNameWithSlashKeepsItsRecord)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    job.Parameters.AccountName = "Home/Work";
    job.Parameters.LeaveMail = true;
    Login(1);
    Uidl({"u1"});
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: one", "X-MID: 41_A", "", "b"});
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(routed.size(), 1u);
    // The slash is written as %2F, which keeps the name a single part of the path.
    QFile state(QString::fromUtf8(root_ + "UIDL.Home%2FWork.txt"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll(), "u1=2024/03/05 10:00 mid=41_A\r\n");

    NextConnection();
    Login(1);
    Uidl({"u1"});
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nQUIT\r\n");
    EXPECT_TRUE(routed.empty());
}

// A state file that is there but cannot be read (held by another program) is not taken for an
// empty one: every message left on the server was fetched again and the record overwritten.
TEST_F(Pop3ClientFixture, Pop3UnreadableStateFileFetchesNothing)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    job.Parameters.LeaveMail = true;
    const QByteArray state = "u1=2024/03/01 09:00 mid=41_A\r\nu2=2024/03/01 09:00 NotOurs\r\n";
    ASSERT_TRUE(WriteStringToFile(root_ + "UIDL.acct.txt", state, false));
    const int fd = ::open((root_ + "UIDL.acct.txt").constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file and not to the process, so this descriptor can shut out the
    // client although both run in one program. It holds off just those readers that ask for a lock
    // themselves.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The whole conversation is queued, so a client that went on regardless would find its answers
    // and show up in sent.
    Login(2);
    Uidl({"u1", "u2"});
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: one", "X-MID: 41_A", "", "b"});
    stream.Reply("+OK bye");
    Run();
    ::close(fd);
    // Not even USER goes out: the record is read before the logon.
    EXPECT_EQ(stream.sent, "");
    EXPECT_TRUE(routed.empty());
    EXPECT_TRUE(Log().contains("[--] POP3 Error: the UIDL state file " + root_ + "UIDL.acct.txt cannot be read"))
        << Log().constData();
    // Closing the descriptor gave up the lock; the file must hold the same bytes as before the
    // run, the NotOurs entry included.
    EXPECT_EQ(StateFile(), state);

    // Once it can be read the connection goes on from the record.
    NextConnection();
    Login(2);
    Uidl({"u1", "u2"});
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nQUIT\r\n");
    EXPECT_TRUE(routed.empty());
    EXPECT_EQ(StateFile(), state);
}

// A server's control bytes (terminal escapes, NUL) reach the log only written as "[XX]".
TEST_F(Pop3ClientFixture, Pop3ServerControlBytesAreLoggedPrintable)
{
    job.Parameters.ShowDetails = true;
    // The length 22 is given because a NUL stands before the last character; as a plain C string
    // the text would end after ready.
    stream.Reply(QByteArray("+OK \x1b]0;owned\x07 ready\0!", 22));
    stream.Reply("+OK");
    stream.Reply("+OK");
    stream.Reply("+OK 1 10");
    stream.Reply("+OK");
    // ESC is rewritten in the log, but the tab is kept as it is.
    stream.Reply("1 u\x1b[2J\tx");
    stream.Reply(".");
    // This line reaches the log as part of the error text, where the bytes must be rewritten as
    // well.
    stream.Reply("-ERR no\x08\x7f");
    Run();
    EXPECT_TRUE(log.contains("[rx] +OK [1B]]0;owned[07] ready[00]!")) << Log().constData();
    EXPECT_TRUE(log.contains("[rx] 1 u[1B][2J\tx")) << Log().constData();
    EXPECT_TRUE(log.contains("[--] POP3 Error: Unexpected POP3 Response: -ERR no[08][7F]")) << Log().constData();
}

// A bare CR inside a line (lines end at LF) would split the stored message's lines once it is read
// again, and the state file's: the header renaming and the attachment-line check see the pieces.
TEST_F(Pop3ClientFixture, Pop3BareCarriageReturnsSplitNothingStored)
{
    job.Parameters.LeaveMail = true;
    Login(1);
    // If the CR split the record, the second half would be read as an entry of its own with the
    // uid forged.
    Uidl({"u1\rforged=2024/01/01 10:00 Deferred"});
    stream.Reply("+OK 60 octets");
    // Each CR hides a line: a header field that belongs to the station, and a line naming a file
    // to attach.
    stream.incoming += Wire({"Subject: s\rX-Type: Email; Outmsg", "", "b\r[Attachment: secret.txt]"});
    stream.Reply("+OK bye");
    Run();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].Field("Subject"), "s");
    // The piece after the CR becomes a header line of its own and is renamed, so it does not pass
    // for the station's X-Type.
    EXPECT_EQ(routed[0].Field("X-Outside-X-Type"), "Email; Outmsg");
    for (const QByteArray& line : routed[0].header)
        EXPECT_FALSE(line.contains('\r')) << line.constData();
    // The blank in front keeps the second piece from being taken for an attachment line.
    EXPECT_EQ(routed[0].body, (QByteArrayList{"b", " [Attachment: secret.txt]"}));
    const QByteArray state = StateFile();
    EXPECT_TRUE(state.startsWith("u1=")) << state.constData();
    // Equal counts mean that no CR stands without its LF.
    EXPECT_EQ(state.count('\r'), state.count("\r\n")) << state.constData();
    EXPECT_FALSE(state.contains("forged")) << state.constData();
}

TEST_F(Pop3ClientFixture, Pop3LongLinesAreFetchedAndAnUnfetchableMessageStaysOnTheServer)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    // A line longer than the reader's piece is read whole.
    Login(1);
    Uidl({"long"});
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: long", "", QByteArray(200, 'z'), "end"});
    stream.Reply("+OK");
    stream.Reply("+OK bye");
    // With pieces of 64 bytes the line of 200 and its CRLF come in four: 64, 64, 64 and 10.
    Run(64);
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].body, (QByteArrayList{QByteArray(200, 'z'), "end"}));

    // A message over the size cap is skipped, the next one still read in step; it is never deleted.
    NextConnection();
    Login(2);
    Uidl({"bad", "good"});
    stream.Reply("+OK");
    // The 300 bytes pass the cap of 256 set below. The lone dot in the text is stuffed on the
    // wire, so the client must read over it and the line after it to reach the real end.
    stream.incoming += Wire({"Subject: huge", "", QByteArray(300, 'y'), ".", "more"});
    stream.Reply("+OK");
    stream.incoming += Wire({"Subject: fine", "", "short"});
    stream.Reply("+OK");
    stream.Reply("+OK bye");
    {
        TPop3Client client(stream, job);
        client.RetryWaitMs = 0;
        client.DataLineLimit = 64;
        client.MessageSizeLimit = 256;
        client.OnLog = [this](const QByteArray& tag, const QByteArray& text) { log << '[' + tag + "] " + text; };
        client.RunJob();
    }
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].body, QByteArrayList{"short"});
    // Exception marks the message as one that could not be fetched. The entry has no mid yet, and
    // the next connection still has its notice to store.
    EXPECT_EQ(StateFile(), "bad=2024/03/05 10:00 Exception\r\n");

    // Next time its header is stored once as a notice; the message stays on the server.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        NextConnection();
        Login(1);
        Uidl({"bad"});
        // A header is enough, as the client asks for TOP 1 0 and not for the body again. In the
        // second round no such reply is queued, and none is needed.
        if (round == 0) {
            stream.Reply("+OK");
            stream.incoming += Wire({"Subject: huge", "X-MID: 5_E"});
        }
        stream.Reply("+OK bye");
        Run(64);
        EXPECT_EQ(stream.sent, round == 0 ? QByteArray("USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nTOP 1 0\r\nQUIT\r\n")
                                          : QByteArray("USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nQUIT\r\n"));
        ASSERT_EQ(routed.size(), round == 0 ? 1u : 0u);
        if (round == 0) {
            EXPECT_EQ(routed[0].Field("Subject"), "POP3 ERROR: huge");
            EXPECT_TRUE(routed[0].body.last().endsWith("has been left on the server"));
        }
        // With the mid recorded the notice is not stored twice. The message is left on the server
        // even though LeaveMail is off.
        EXPECT_EQ(StateFile(), "bad=2024/03/05 10:00 Exception mid=5_E\r\n");
    }
}

// A message that passes the size cap on its last line: the "." right after it ends the message,
// so the next one is still fetched (the replies as a Dovecot server sent them).
TEST_F(Pop3ClientFixture, Pop3MessagePassingTheCapOnItsLastLineKeepsTheDialogueInStep)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    Login(2, "304");
    Uidl({"000000016b20cc8b", "000000026b20cc8b"});
    stream.Reply("+OK 107 octets");
    // The cap is passed while hello is read, and the closing dot is the very next line. A client
    // that skipped one line before looking for the dot would read on into the +OK of the second
    // message and lose its place.
    stream.incoming += Wire({"From: gus@other.example", "To: ann@example.org", "Subject: plain",
                             "Message-ID: <plain1@other.example>", "", "hello"});
    stream.Reply("+OK 197 octets");
    // These lines make 45 bytes, under the cap, although the reply names 197 octets: the cap goes
    // by the bytes read.
    stream.incoming += Wire({"From: dan@other.example", "Subject: next", "", "b"});
    stream.Reply("+OK Marked to be deleted.");
    stream.Reply("+OK Logging out, messages deleted.");
    {
        TPop3Client client(stream, job);
        client.RetryWaitMs = 0;
        client.MessageSizeLimit = 103;  // 100 bytes before "hello", 107 with it
        client.OnLog = [this](const QByteArray& tag, const QByteArray& text) { log << '[' + tag + "] " + text; };
        client.RunJob();
    }
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].Field("Subject"), "next");
    EXPECT_EQ(StateFile(), "000000016b20cc8b=2024/03/05 10:00 Exception\r\n");
    EXPECT_TRUE(log.contains("[--] Exception in POPGetMessages: Message larger than 103 bytes.")) << Log().constData();
}

TEST_F(Pop3ClientFixture, Pop3PickyModeSkipsOthersMail)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    job.PickyList = "me@example.com,Crew@Boat.org,";
    Login(2);
    Uidl({"theirs", "ours"});
    stream.Reply("+OK");
    stream.incoming += Wire({"To: other@example.com", "Cc: x@y.org"});
    stream.Reply("+OK");
    // One listed address among several is enough, here inside angle brackets and before a
    // semicolon.
    stream.incoming += Wire({"To: \"Crew\" <crew@boat.org>; a@b.org"});
    stream.Reply("+OK");
    stream.incoming += Wire({"To: crew@boat.org", "Subject: s", "", "b"});
    stream.Reply("+OK");
    stream.Reply("+OK bye");
    Run();
    // TOP with 0 lines fetches the header to decide on, and RETR follows for the message that is
    // ours. Message 1 gets neither RETR nor DELE.
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nTOP 1 0\r\nTOP 2 0\r\nRETR 2\r\nDELE 2\r\n"
                           "QUIT\r\n");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(StateFile(), "theirs=2024/03/05 10:00 NotOurs\r\n");
    // Never fetched again, never deleted.
    NextConnection();
    Login(1);
    Uidl({"theirs"});
    // No reply for TOP is queued: NotOurs in the record settles it without asking again.
    stream.Reply("+OK bye");
    Run();
    EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nQUIT\r\n");
}

TEST(Pop3UidState, LinesReadAndWritten)
{
    TUIDEntry e;
    e.Uid = "a%b";
    e.Date = "2024/01/02 03:04";
    // Setting the four flags together fixes the order in which their words are written.
    e.Deferred = e.NotOurs = e.Deleted = e.Exception = true;
    e.MessageId = "12_AB";
    e.Size = 42;
    EXPECT_EQ(TUIDList::FormatLine(e), "a%b=2024/01/02 03:04 Deferred NotOurs Deleted Exception mid=12_AB size=42");
    // The words are read in either case and in another order than they are written. The unknown
    // junk is passed over, and a size that is no number counts as 0.
    const TUIDEntry r = TUIDList::ParseLine("x=2024/01/02 03:04 exception MID=9 junk size=abc deferred");
    EXPECT_EQ(r.Uid, "x");
    EXPECT_EQ(r.Date, "2024/01/02 03:04");
    EXPECT_TRUE(r.Exception && r.Deferred);
    EXPECT_FALSE(r.Deleted || r.NotOurs);
    EXPECT_EQ(r.MessageId, "9");
    EXPECT_EQ(r.Size, 0);
    // An empty Uid is how the parser reports a line it cannot use.
    EXPECT_TRUE(TUIDList::ParseLine("no equals sign").Uid.isEmpty());

    QTemporaryDir dir;
    const QByteArray file = dir.path().toUtf8() + "/UIDL.x.txt";
    TUIDList list;
    EXPECT_TRUE(list.LoadFromFile(file));  // missing: empty
    EXPECT_EQ(list.Count(), 0);
    list.FindOrAdd("k").MessageId = "1_A";
    EXPECT_TRUE(list.SaveToFile(file));
    TUIDList again;
    ASSERT_TRUE(again.LoadFromFile(file));
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again.At(0).MessageId, "1_A");
    EXPECT_EQ(again.At(0).Date.size(), 16);  // filled with the clock on writing
    again.Remove("k");
    EXPECT_FALSE(again.Contains("k"));
}

// The client thread against a small POP3 server in Python on 127.0.0.1.
TEST_F(Pop3ClientFixture, Pop3ThreadAgainstLocalServer)
{
    const QString python = TestPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found";
    const QByteArray received = root_ + "commands.txt";
    // Serves one connection. The script takes a free port and prints it flushed, so the test can
    // read it at once; accept gives up after 20 seconds. Commands received go to the file named as
    // argument. In RETR the split leaves an empty piece after the last CRLF, which [:-1] drops,
    // and lines beginning with a dot are stuffed.
    const QByteArray script = R"PY(
import socket, sys
msgs = [b"Subject: one\r\nFrom: a@b.org\r\n\r\n.leading dot\r\nplain\r\n",
        b"Subject: two\r\n\r\nsecond\r\n"]
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
srv.settimeout(20)
c, _ = srv.accept()
f = c.makefile("rb")
out = open(sys.argv[1], "wb")
def send(t): c.sendall(t + b"\r\n")
send(b"+OK ready")
while True:
    line = f.readline()
    if not line: break
    out.write(line)
    cmd = line.strip().split()
    verb = cmd[0].upper() if cmd else b""
    if verb == b"STAT": send(b"+OK %d %d" % (len(msgs), sum(map(len, msgs))))
    elif verb == b"UIDL":
        send(b"+OK")
        for i in range(len(msgs)): send(b"%d uid-%d" % (i + 1, i + 1))
        send(b".")
    elif verb == b"RETR":
        m = msgs[int(cmd[1]) - 1]
        send(b"+OK %d octets" % len(m))
        for l in m.split(b"\r\n")[:-1]: send(b"." + l if l.startswith(b".") else l)
        send(b".")
    elif verb == b"QUIT": send(b"+OK bye"); break
    else: send(b"+OK")
out.close()
)PY";
    QProcess server;
    server.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), QString::fromUtf8(received)});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(server.waitForReadyRead(5000));
    const QByteArray port = server.readLine().trimmed();

    TThreadStringList status, logQueue;
    // Atomic because Notify may be called on the client's thread while the test runs on its own.
    std::atomic<int> notes{0};
    {
        // The block ends the thread object before the queues and the counter it uses go away.
        TPOPClientThread thread;
        thread.StatusQueue = &status;
        thread.LogQueue = &logQueue;
        thread.Notify = [&] { ++notes; };
        job.Parameters.Server = "127.0.0.1";
        job.Parameters.PortList = port;
        job.LogsFolder = root_;
        ASSERT_TRUE(thread.StartCheck(job));
        // One check at a time: a second start during the first is refused.
        EXPECT_FALSE(thread.StartCheck(job));
        for (int i = 0; i < 300 && !thread.Done; ++i)
            QThread::msleep(50);
        EXPECT_TRUE(thread.Done);
        EXPECT_TRUE(thread.StopAndWait());
    }
    // The script closes commands.txt as it ends, so the file is complete once the process has
    // finished.
    server.waitForFinished(5000);
    QFile got(QString::fromUtf8(received));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\n"
                             "QUIT\r\n");
    // The seam fills this during the check; it is read after StopAndWait, when the thread no
    // longer adds to it.
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].body, (QByteArrayList{".leading dot", "plain"}));
    EXPECT_EQ(routed[1].Field("X-UIDL"), "uid-2");
    EXPECT_GT(notes.load(), 0);
    QFile logFile(QString::fromUtf8(root_ + "POP.acct.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray logText = logFile.readAll();
    EXPECT_TRUE(logText.contains(" POP.acct [tx] PASS ********"));
    EXPECT_FALSE(logText.contains("s3cret"));
    EXPECT_TRUE(logText.contains(" POP.acct [--] (Disconnected)"));
    EXPECT_GT(status.Count(), 5);
}

// A store that cannot write (full disk): the message stays on the server, is not recorded as
// fetched (so it is fetched again later), and fetching stops for this connection; QUIT still ends it.
namespace {

// Works with the store of StoreFixture and not with the collecting seam, so that a write that
// really fails is what the client has to deal with.
class Pop3FullStore : public mailservertest::StoreFixture
{
};

}  // namespace

TEST_F(Pop3FullStore, Pop3LeavesWhatItCannotStoreOnTheServer)
{
    for (const bool leaveMail : {false, true}) {
        SCOPED_TRACE(leaveMail ? "leave mail on the server" : "delete after fetching");
        StoreSucceeded();
        FreeMidList();
        // A fresh list for each pass, so that no id from the first can affect the second;
        // FreeMidList releases it.
        MidList = new TThreadStringList;
        TPopJob job;
        job.Parameters.AccountName = "acct";
        job.Parameters.Server = "pop.example.org";
        job.Parameters.PortList = "110";
        job.Parameters.LoginName = "ann";
        job.Parameters.Password = "s3cret!";
        job.Parameters.TimeoutSeconds = 5;
        job.Parameters.LeaveMail = leaveMail;
        job.UserDataFolder = Make("Pop/");
        TPopScriptedStream stream;
        // Ends with the reply to RETR 1. Message 2 gets no answer, as fetching must stop before
        // it.
        for (const char* line : {"+OK POP3 ready", "+OK user", "+OK pass", "+OK 2 200", "+OK", "1 u1", "2 u2", ".",
                                 "+OK 120 octets"})
            stream.Reply(line);
        stream.incoming += Wire({"Subject: one", "X-MID: 777_ABC", "", "b"});
        stream.Reply("+OK bye");
        QByteArrayList log;
        {
            // Made for the inbox and living for this block alone: the state file lies in another
            // folder, and the checks run after the disk object is gone.
            TFullDisk disk(InBoxFolder);
            TPop3Client client(stream, job);
            client.RetryWaitMs = 0;
            client.OnLog = [&log](const QByteArray& tag, const QByteArray& text) { log << '[' + tag + "] " + text; };
            client.RunJob();
        }
        // The dialogue is the same for both settings: even with deletion chosen, no DELE may
        // follow a message that was not stored.
        EXPECT_EQ(stream.sent, "USER ann\r\nPASS s3cret!\r\nSTAT\r\nUIDL\r\nRETR 1\r\nQUIT\r\n");
        EXPECT_TRUE(log.join('\n').contains("could not be stored")) << log.join('\n').constData();
        QFile state(QString::fromLocal8Bit(job.UserDataFolder + "UIDL.acct.txt"));
        // A file never written counts like an empty one; either way u1 is not recorded.
        const QByteArray recorded = state.open(QIODevice::ReadOnly) ? state.readAll() : QByteArray();
        EXPECT_FALSE(recorded.contains("u1")) << recorded.constData();
        // An id still listed would stand for a message that is not in the store.
        EXPECT_TRUE(MidList->GetValue("777_ABC").isEmpty());
        EXPECT_TRUE(QDir(QString::fromLocal8Bit(InBoxFolder)).entryList({QStringLiteral("*.msg")}).isEmpty());
        FreeMidList();
    }
    StoreSucceeded();
}
