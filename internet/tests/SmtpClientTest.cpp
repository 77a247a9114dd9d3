// The SMTP client: scripted conversations over an in-memory stream asserting the exact bytes we
// send, the outcomes handed to a recording router, data-line framing for every byte value, and
// runs of the client thread against small SMTP servers in Python on 127.0.0.1 (one that answers,
// one that stops reading in the middle of a message).

#include "Mail.h"
#include "MailClaims.h"
#include "MsgList.h"
#include "SettingsStores.h"
#include "SmtpClient.h"
#include "SmtpClientThread.h"
#include "SmtpStream.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "ThreadStringList.h"
#include "PythonTestSupport.h"

#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <deque>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A stream whose server side is a list of reply lines read in order; everything written is kept.
class TScriptedStream : public TSmtpStream
{
public:
    std::deque<QByteArray> replies;             // each gets CR LF appended
    std::deque<TStreamConnectError> connectResults;  // empty: connect succeeds
    // The script adds a "<TLS>" mark when StartTls is called, so one comparison covers both the
    // bytes and the point in the dialogue where the handshake came.
    QByteArray sent;
    // connectTls and connectPorts get one entry per Connect call, failed calls included, so their
    // size is the number of attempts.
    QList<bool> connectTls;
    QList<quint16> connectPorts;
    bool tlsOk = true;
    bool connected = false;

    // Each call uses up the front entry of connectResults. With two failures scripted, the third
    // call finds the queue empty and succeeds. The port and TLS choice are noted before the result
    // is known, which lets a test see the ports that were refused.
    bool Connect(const QByteArray&, quint16 port, bool implicitTls, int, TStreamConnectError& error,
                 QByteArray& message) override
    {
        connectPorts << port;
        connectTls << implicitTls;
        error = TStreamConnectError::None;
        if (!connectResults.empty()) {
            error = connectResults.front();
            connectResults.pop_front();
        }
        if (error != TStreamConnectError::None) {
            // The line break inside the text is deliberate input: SmtpPortListAndRetries expects
            // the client to log it on one line as "Connection refused, by peer".
            message = "Connection refused\r\nby peer";
            return false;
        }
        connected = true;
        return true;
    }
    bool IsConnected() const override { return connected; }
    // Writing succeeds even when the stream is closed, so a write failure can't be scripted here.
    // SmtpThreadEndsWhenTheServerStopsReading covers a stalled write over a real socket.
    bool Write(const QByteArray& bytes, QByteArray&, int) override
    {
        sent += bytes;
        return true;
    }
    // As the socket stream: up to LF, or the first maxLength bytes of a longer line.
    bool ReadLine(QByteArray& line, int, int maxLength) override
    {
        // When the script runs out, the read fails at once instead of waiting. The client takes
        // this for a silent server, so a test of a time-out costs no time.
        if (!connected || (replies.empty() && pending_.isEmpty()))
            return false;
        if (pending_.isEmpty()) {
            // The next reply is taken only once the previous line has been handed out completely.
            // A line longer than maxLength therefore comes in several reads, and its CR LF arrives
            // with the last of them.
            pending_ = replies.front() + "\r\n";
            replies.pop_front();
        }
        line = pending_.left(maxLength);
        pending_.remove(0, line.size());
        return true;
    }
    bool StartTls(int, QByteArray& error) override
    {
        sent += "<TLS>";
        // The error text is filled in on success too; the return value alone says whether the
        // handshake worked.
        error = "handshake failed";
        return tlsOk;
    }
    QByteArray PeerText() const override { return connected ? QByteArray("127.0.0.1:25") : QByteArray(); }
    void Close() override { connected = false; }

private:
    QByteArray pending_;  // the rest of a reply line longer than a read
};

// One call of the RouteMessage seam. Header and body are kept as they were at the moment of the
// call, so later changes to the message by the client don't show here.
struct SmtpClientTRouted {
    QByteArray source;
    QByteArray event;
    QByteArrayList header;
    QByteArrayList body;
};

// Gives each test its own settings stores and Outbox in a temporary directory, and replaces the
// routing of messages with recorders. A test fills in job and stream, calls Post for the messages
// and Run for the job, then compares stream.sent, log, routed and routedFiles. The recorders only
// append, so a test that runs several cases must clear them between cases.
class SmtpClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The slash at the end matters: the paths below, and the log file paths in the thread
        // tests, are made by plain concatenation.
        root_ = dir_.path().toUtf8() + '/';
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        // OutBoxFolder is a global, so the old value is kept for TearDown; otherwise later tests
        // would work in a directory that has been deleted.
        savedOutbox_ = OutBoxFolder;
        OutBoxFolder = root_ + "Outbox/";
        QDir().mkpath(QString::fromUtf8(OutBoxFolder));
        TStoreSeams seams;
        // The lambda captures this, so the seams must not outlive the fixture. It returns true,
        // which reports the message as routed.
        seams.RouteMessage = [this](TMail& m, const QByteArray& source, const QByteArray& event) {
            routed.push_back({source, event, m.Header, m.Body});
            return true;
        };
        // Records "name|source|event" without the directory; with an empty source that gives
        // "m.msg||Flag:Posted". The stub also writes "Posted" to the message list itself, and the
        // Status checks on messages that were handed back read that value.
        seams.RouteMessageFile = [this](const QByteArray& file, const QByteArray& source, const QByteArray& event) {
            routedFiles << (file.mid(file.lastIndexOf('/') + 1) + '|' + source + '|' + event);
            SharedMsgList.SetField(MsgListStatus, file, "Posted");
            return true;
        };
        seamScope_ = std::make_unique<ScopedStoreSeams>(seams);
        // These defaults describe a plain account without login on port 25, for which the client
        // greets with HELO. Tests change single fields; in a table, each case must set every field
        // that an earlier case may have changed.
        job.Parameters.AccountName = "acct";
        job.Parameters.Server = "mail.example.org";
        job.Parameters.PortList = "25";
        job.Parameters.TimeoutSeconds = 5;
        job.ProductName = "Brevant 3.5.test";
        job.GatewayDomain = "gate.example";
    }
    void TearDown() override
    {
        // The seams go first because their lambdas point into this fixture. The claims on mail
        // files are released last, so none is carried over to the next test on the same thread.
        seamScope_.reset();
        OutBoxFolder = savedOutbox_;
        ReleaseThreadMailFiles();
    }

    // A posted message for "SMTP.acct" in the Outbox.
    QByteArray Post(const char* name, const QByteArray& header, const QByteArray& body = "Hello\r\n")
    {
        const QByteArray path = OutBoxFolder + name;
        QFile f(QString::fromUtf8(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(header + "\r\n" + body);
        f.close();
        SharedMsgList.SetField(MsgListStatus, path, "Posted");
        SharedMsgList.SetField(MsgListDate, path, "2024/01/01 10:00");
        // "SMTP." plus the job's AccountName "acct"; this ties the message to the account that
        // SetUp configures.
        SharedMsgList.SetField(MsgListVia, path, "SMTP.acct");
        SharedMsgList.SetField(MsgListPriority, path, "3");
        return path;
    }

    // Runs one whole job on the calling thread, so the results are complete when it returns. The
    // client is new each time, while stream, job and log belong to the fixture and keep their
    // contents from one run to the next.
    void Run()
    {
        TSmtpClient client(stream, job);
        // A fixed name makes the greeting predictable: "HELO testhost" or "EHLO testhost".
        client.ComputerName = "testhost";
        // Without this, a test with scripted connection failures would really wait between its
        // attempts.
        client.RetryWaitMs = 0;
        client.OnLog = [this](const QByteArray& tag, const QByteArray& text) { log << '[' + tag + "] " + text; };
        client.RunJob();
    }

    QByteArray Status(const QByteArray& path) { return SharedMsgList.GetField(MsgListStatus, path); }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedOutbox_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedStoreSeams> seamScope_;

public:
    TSmtpJob job;
    TScriptedStream stream;
    QByteArrayList log;
    std::vector<SmtpClientTRouted> routed;
    QByteArrayList routedFiles;
};

// X-MID, X-Via and X-Status are fields for local use. They are in the file but must be missing
// from the bytes sent, where X-Mailer is added instead.
const QByteArray kHeader = "X-MID: 1001_TEST\r\nFrom: \"Ann\" <ann@example.org>\r\nTo: bob@example.com, "
                           "cat@example.com\r\nSubject: Hi\r\nDate: 1 Jan 2024 10:00:00 -0000\r\n"
                           "Message-ID: <a.1@example.org>\r\nX-Via: SMTP.acct\r\nX-Status: Posted\r\n";

QByteArray Between(const QByteArray& text, const QByteArray& from, const QByteArray& to)
{
    const qsizetype a = text.indexOf(from);
    const qsizetype b = text.indexOf(to, a + from.size());
    return (a < 0 || b < 0) ? QByteArray() : text.mid(a + from.size(), b - a - from.size());
}

}  // namespace

TEST_F(SmtpClientFixture, SmtpConversationSendsOneMessageExactly)
{
    // The body holds the lines that need dot-stuffing: "." must go out as ".." or it would end the
    // message early, and "..dots" must go out as "...dots".
    const QByteArray file = Post("1001_TEST.msg", kHeader, "Hello\r\n.\r\n..dots\r\n");
    // The eight replies answer, in order: the connection itself, HELO, MAIL FROM, two RCPT TO,
    // DATA, the end of the data, and QUIT.
    stream.replies = {"220 mail.example.org ESMTP", "250 mail.example.org", "250 OK", "250 OK", "250 OK",
                      "354 go ahead", "250 queued", "221 bye"};
    Run();
    const QByteArray data = "From: \"Ann\" <ann@example.org>\r\nTo: bob@example.com, cat@example.com\r\n"
                            "Subject: Hi\r\nDate: 1 Jan 2024 10:00:00 -0000\r\nMessage-ID: <a.1@example.org>\r\n"
                            "X-Mailer: Brevant 3.5.test\r\n\r\nHello\r\n..\r\n...dots\r\n";
    EXPECT_EQ(stream.sent, "HELO testhost\r\nMAIL FROM: <ann@example.org>\r\nRCPT TO: <bob@example.com>\r\n"
                           "RCPT TO: <cat@example.com>\r\nDATA\r\n" + data + ".\r\nQUIT\r\n");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].source, "SMTP.acct");
    EXPECT_EQ(routed[0].event, "Sent");
    // The local fields are already gone from the header that is routed as "Sent".
    EXPECT_FALSE(routed[0].header.join('\n').contains("X-Via"));
    EXPECT_TRUE(routedFiles.isEmpty());
    EXPECT_TRUE(log.contains("[--] Sending 1001_TEST"));
    EXPECT_TRUE(log.contains("[--] Connecting to: mail.example.org:25"));
    EXPECT_TRUE(log.contains("[--] Connected to: mail.example.org  [127.0.0.1:25]"));
    EXPECT_TRUE(log.contains("[rx] 250 queued"));
    EXPECT_FALSE(log.contains("[tx] ."));  // the end of data is not logged
    EXPECT_TRUE(log.contains("[--] Disconnected"));
    // Passes when ClaimMailFile returns true, that is, when the file can be claimed again after
    // the job. The check takes a claim of its own, which the next line gives back.
    EXPECT_FALSE(ClaimMailFile(file) == false) << "the job left its claim on the file";
    ReleaseMailFile(file);
}

TEST_F(SmtpClientFixture, SmtpNothingPostedSkipsUnlessForced)
{
    Run();
    // The comparison is with the whole log: with nothing posted, this is the only line written and
    // no connection is tried.
    EXPECT_EQ(log, QByteArrayList{"[--] Skipped, nothing to send"});
    EXPECT_TRUE(stream.connectPorts.isEmpty());

    log.clear();
    // With Force, the session is opened and closed although there is no message, so the script
    // needs replies only for the connection, HELO and QUIT.
    job.Force = true;
    stream.replies = {"220 hi", "250 hello", "221 bye"};
    Run();
    EXPECT_EQ(stream.sent, "HELO testhost\r\nQUIT\r\n");
}

// With Login set the client greets with EHLO, since it must learn which mechanisms the server
// offers. LOGIN is used when it is offered or when nothing is announced; PLAIN is used when the
// server offers it without LOGIN. A refused login ends the job before MAIL FROM.
TEST_F(SmtpClientFixture, SmtpAuthLoginForms)
{
    const QByteArray user = QByteArray("Username:").toBase64();
    const QByteArray pass = QByteArray("Password:").toBase64();
    const QByteArray u64 = QByteArray("ann").toBase64();
    const QByteArray p64 = QByteArray("s3cret!").toBase64();
    struct Case {
        const char* name;
        std::deque<QByteArray> replies;
        // Compared as a prefix, so the envelope and data after "MAIL FROM:" don't have to be
        // repeated in each case.
        QByteArray expectedStart;  // our bytes up to MAIL FROM (or the end)
        const char* expectedLog;
        bool sent;
    } cases[] = {
        {"user then password",
         {"220 hi", "250-hello", "250 AUTH LOGIN", "334 " + user, "334 " + pass, "235 ok", "250 ok", "250 ok",
          "354 go", "250 ok", "221 bye"},
         "EHLO testhost\r\nAUTH LOGIN\r\n" + u64 + "\r\n" + p64 + "\r\nMAIL FROM:", nullptr, true},
        {"challenges answered by their order, whatever their words",
         {"220 hi", "250 hello", "334 " + pass, "334 " + QByteArray("Who?").toBase64(), "235 ok", "250 ok", "250 ok",
          "354 go", "250 ok", "221 bye"},
         "EHLO testhost\r\nAUTH LOGIN\r\n" + u64 + "\r\n" + p64 + "\r\nMAIL FROM:", nullptr, true},
        // Postfix with Dovecot's default mechanisms: PLAIN only, LOGIN refused.
        {"a server offering PLAIN and not LOGIN gets AUTH PLAIN",
         {"220 mx.example ESMTP Postfix", "250-mx.example", "250-PIPELINING", "250-AUTH PLAIN", "250 8BITMIME",
          "235 2.7.0 Authentication successful", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"},
         "EHLO testhost\r\nAUTH PLAIN AGFubgBzM2NyZXQh\r\nMAIL FROM:", "[tx] AUTH PLAIN ********", true},
        {"LOGIN kept where both are offered",
         {"220 hi", "250-hello", "250-AUTH=PLAIN LOGIN", "250 AUTH PLAIN LOGIN", "334 " + user, "334 " + pass,
          "235 ok", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"},
         "EHLO testhost\r\nAUTH LOGIN\r\n" + u64 + "\r\n" + p64 + "\r\nMAIL FROM:", nullptr, true},
        {"login refused stops the send",
         {"220 hi", "250 hello", "334 " + user, "334 " + pass, "535 bad credentials"},
         "EHLO testhost\r\nAUTH LOGIN\r\n" + u64 + "\r\n" + p64 + "\r\n",
         "[--] SMTP failed, aborted: Login failed: 535 bad credentials (expected 235,250)", false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        routed.clear();
        routedFiles.clear();
        log.clear();
        // A new stream clears the sent bytes, the connected state and any unread rest of a reply,
        // so no case starts with leftovers of the one before.
        stream = TScriptedStream();
        const QByteArray file = Post("m.msg", "From: ann@example.org\r\nTo: bob@example.com\r\nSubject: s\r\n");
        job.Parameters.Login = true;
        job.Parameters.LoginName = "ann";
        job.Parameters.Password = "s3cret!";
        stream.replies = c.replies;
        Run();
        EXPECT_TRUE(stream.sent.startsWith(c.expectedStart)) << stream.sent.constData();
        if (c.expectedLog) {
            EXPECT_TRUE(log.contains(c.expectedLog)) << log.join('\n').constData();
        }
        EXPECT_EQ(routed.size(), c.sent ? 1u : 0u);
        if (!c.sent) {
            // After a refused login the message was never tried, so it goes back to "Posted"
            // through the file seam, and nothing is routed as sent or failed.
            EXPECT_EQ(routedFiles, QByteArrayList{"m.msg||Flag:Posted"});
            EXPECT_EQ(Status(file), "Posted");
        }
        // The password never reaches the log, not even as base64.
        EXPECT_FALSE(log.join('\n').contains(p64));
        // Searched without the final "!", so a log line holding the password cut short by one
        // character is found too.
        EXPECT_FALSE(log.join('\n').contains("s3cret"));
        EXPECT_FALSE(log.join('\n').contains("AGFubgBzM2NyZXQh"));
    }
}

// A reply line longer than the kept part: its rest is dropped, not taken as the next reply.
TEST_F(SmtpClientFixture, SmtpLongReplyLineKeepsTheDialogueInStep)
{
    // Force lets the login dialogue run without a posted message, so after the login only QUIT
    // follows.
    job.Force = true;
    job.Parameters.Login = true;
    job.Parameters.LoginName = "ann";
    job.Parameters.Password = "s3cret!";
    const QByteArray user = QByteArray("Username:").toBase64();
    const QByteArray pass = QByteArray("Password:").toBase64();
    // The first line of the EHLO reply is more than three times the limit. If a leftover piece of
    // it counted as a reply of its own, AUTH LOGIN and the two answers would be matched with the
    // wrong server lines, and the job would abort or send something else.
    stream.replies = {"220 hi", "250-" + QByteArray(3 * SmtpReplyLineLimit, 'A'), "250 AUTH LOGIN", "334 " + user,
                      "334 " + pass, "235 ok", "221 bye"};
    Run();
    EXPECT_EQ(stream.sent, "EHLO testhost\r\nAUTH LOGIN\r\n" + QByteArray("ann").toBase64() + "\r\n" +
                               QByteArray("s3cret!").toBase64() + "\r\nQUIT\r\n");
    EXPECT_FALSE(log.join('\n').contains("aborted")) << log.join('\n').constData();
}

// Three ways to encryption: an insecure account with login upgrades if the server offers STARTTLS,
// a secure account on 587 insists on it, and port 465 uses TLS from the connection on. After the
// handshake the client sends EHLO again and takes AUTH from the second answer, as the first one
// came unencrypted.
TEST_F(SmtpClientFixture, SmtpStartTlsAndImplicitTls)
{
    struct Case {
        const char* name;
        bool secure;
        const char* port;
        bool login;
        std::deque<QByteArray> replies;
        bool tlsOk;
        QByteArray expected;
        bool implicitTls;
        bool sent;
    } cases[] = {
        {"plain account with login upgrades when offered", false, "25", true,
         {"220 hi", "250-hello", "250-STARTTLS", "250 AUTH LOGIN", "220 go on", "250-hello", "250 AUTH LOGIN",
          "334 " + QByteArray("Username:").toBase64(), "334 " + QByteArray("Password:").toBase64(), "235 ok",
          "250 ok", "250 ok", "354 go", "250 ok", "221 bye"},
         true, "EHLO testhost\r\nSTARTTLS\r\n<TLS>EHLO testhost\r\nAUTH LOGIN\r\n", false, true},
        {"plain account without login stays with HELO", false, "25", false,
         {"220 hi", "250 hello", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"}, true,
         "HELO testhost\r\nMAIL FROM:", false, true},
        {"secure on 587 requires STARTTLS", true, "587", false, {"220 hi", "250 hello"}, true,
         "EHLO testhost\r\nQUIT", false, false},
        {"secure on 587 with a failed handshake aborts", true, "587", false,
         {"220 hi", "250-hello", "250 STARTTLS", "220 go on"}, false, "EHLO testhost\r\nSTARTTLS\r\n<TLS>", false,
         false},
        {"secure on 465 is TLS from the first byte", true, "465", false,
         {"220 hi", "250 hello", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"}, true,
         "HELO testhost\r\nMAIL FROM:", true, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        routed.clear();
        log.clear();
        stream = TScriptedStream();
        Post("t.msg", "From: ann@example.org\r\nTo: bob@example.com\r\nSubject: s\r\n");
        job.Parameters.Secure = c.secure;
        job.Parameters.PortList = c.port;
        job.Parameters.Login = c.login;
        job.Parameters.LoginName = "ann";
        job.Parameters.Password = "pw";
        stream.replies = c.replies;
        stream.tlsOk = c.tlsOk;
        Run();
        // An expected value that ends in "QUIT" marks a job that must stop before the envelope:
        // here the absence of MAIL FROM is checked, not the text itself. The other cases compare
        // the beginning of the bytes sent.
        if (c.expected.endsWith("QUIT"))
            EXPECT_FALSE(stream.sent.contains("MAIL FROM")) << stream.sent.constData();
        else
            EXPECT_TRUE(stream.sent.startsWith(c.expected)) << stream.sent.constData();
        ASSERT_FALSE(stream.connectTls.isEmpty());
        EXPECT_EQ(stream.connectTls.first(), c.implicitTls);
        EXPECT_EQ(routed.size(), c.sent ? 1u : 0u);
        // A secure account that gets no TLS must fail, not go on in plain text: no AUTH goes out
        // and the log names the abort.
        if (!c.sent) {
            EXPECT_FALSE(stream.sent.contains("AUTH"));
            EXPECT_TRUE(log.join('\n').contains("SMTP failed, aborted:")) << log.join('\n').constData();
        }
    }
}

TEST_F(SmtpClientFixture, SmtpRefusedRecipientBouncesThroughTheRouter)
{
    Post("r.msg", "X-MID: R1\r\nFrom: ann@example.org\r\nTo: bob@example.com, bad@example.com\r\nSubject: s\r\n",
         "Body line\r\n");
    // The refusal takes two lines, "550-" and "550 ", which together are one reply. Were the
    // second taken as the answer to DATA, the message would fail although bob was accepted.
    stream.replies = {"220 hi", "250 hello", "250 ok", "250 ok", "550-No such user", "550 really not",
                      "354 go", "250 ok", "221 bye"};
    Run();
    EXPECT_TRUE(stream.sent.startsWith("HELO testhost\r\nMAIL FROM: <ann@example.org>\r\nRCPT TO: "
                                       "<bob@example.com>\r\nRCPT TO: <bad@example.com>\r\nDATA\r\n"))
        << stream.sent.constData();
    EXPECT_TRUE(stream.sent.endsWith("\r\n.\r\nQUIT\r\n"));
    // One refused recipient doesn't stop the message: it is sent to the other one, and the sender
    // gets a bounce, which is routed before the original's "Sent".
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].event, "Received");  // the bounce
    EXPECT_EQ(routed[1].event, "Sent");
    const SmtpClientTRouted& bounce = routed[0];
    const QByteArray header = bounce.header.join("\n");
    EXPECT_TRUE(header.contains("To: ann@example.org"));
    EXPECT_TRUE(header.contains("From: postmaster@gate.example"));
    // The empty return path keeps a bounce from causing another bounce;
    // SmtpAllRecipientsRefusedAndNoBounceForNullReturnPath checks the other half of this rule.
    EXPECT_TRUE(header.contains("Return-Path: <>"));
    EXPECT_TRUE(header.contains("Subject: Returned mail: Errors while sending"));
    // Of the two-line refusal only the first line is quoted, followed by the codes the client
    // would have accepted. The header and body of the returned message follow after these ten
    // lines.
    const QByteArrayList expectedStart = {"   ----- The following addresses had permanent fatal errors -----",
                                          "<bad@example.com>",
                                          "",
                                          "   ----- Transcript of session follows -----",
                                          "While connected to: mail.example.org []:",
                                          "We said: RCPT TO: <bad@example.com>",
                                          "They said: 550-No such user (expected 250)",
                                          "",
                                          "The following message could not be delivered:",
                                          ""};
    ASSERT_GE(bounce.body.size(), expectedStart.size());
    EXPECT_EQ(bounce.body.mid(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(bounce.body.last(), "Body line");
}

// A bare CR inside a refusal would split the bounce's transcript line once the bounce is stored:
// the server could plant an attachment reference in a message that reaches the Inbox.
TEST_F(SmtpClientFixture, SmtpBareCarriageReturnInARefusalSplitsNoBounceLine)
{
    Post("r.msg", "X-MID: R2\r\nFrom: ann@example.org\r\nTo: bob@example.com, bad@example.com\r\nSubject: s\r\n");
    stream.replies = {"220 hi", "250 hello", "250 ok", "250 ok", "550 no\r[Attachment: C:/secret.txt]", "354 go",
                      "250 ok", "221 bye"};
    Run();
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].event, "Received");
    // The CR comes out as a single space, so the server's text stays readable on one line.
    EXPECT_TRUE(routed[0].body.contains("They said: 550 no [Attachment: C:/secret.txt] (expected 250)"))
        << routed[0].body.join('\n').constData();
    for (const QByteArray& line : routed[0].body)
        EXPECT_FALSE(line.contains('\r')) << line.constData();
}

// With the only recipient refused there is nobody to send to, so RSET takes the place of DATA and
// the message is marked as failed. A normal message gives two routed entries, the bounce and the
// failure; one with "Return-Path: <>" gives only the failure.
TEST_F(SmtpClientFixture, SmtpAllRecipientsRefusedAndNoBounceForNullReturnPath)
{
    for (bool nullReturnPath : {false, true}) {
        SCOPED_TRACE(nullReturnPath);
        routed.clear();
        stream = TScriptedStream();
        const QByteArray extra = nullReturnPath ? "Return-Path: <>\r\n" : "";
        Post("a.msg", "From: ann@example.org\r\n" + extra + "To: bad@example.com\r\nSubject: s\r\n");
        stream.replies = {"220 hi", "250 hello", "250 ok", "550 no", "250 reset", "221 bye"};
        Run();
        // "<>" gives no address: the envelope sender comes from From.
        EXPECT_EQ(stream.sent, "HELO testhost\r\nMAIL FROM: <ann@example.org>\r\nRCPT TO: <bad@example.com>\r\n"
                               "RSET\r\nQUIT\r\n");
        ASSERT_EQ(routed.size(), nullReturnPath ? 1u : 2u);
        // The failure is the last entry in both rounds, whether or not a bounce was routed before
        // it.
        EXPECT_EQ(routed.back().event, "Sent:Failed: SMTP- No valid addresses");
        EXPECT_TRUE(routed.back().header.contains("X-SMTP-Error: No valid addresses"));
    }
}

TEST_F(SmtpClientFixture, SmtpRecipientSources)
{
    struct Case {
        const char* name;
        QByteArray header;
        QByteArray rcpts;  // the RCPT lines we send; empty: nothing sent for the message
        const char* event;
    } cases[] = {
        {"X-Forward-to wins over To, Cc, Bcc",
         "From: a@b.org\r\nX-Forward-to: fw@example.com\r\nTo: t@example.com\r\nBcc: h@example.com\r\n",
         "RCPT TO: <fw@example.com>\r\n", "Sent"},
        {"To, Cc and Bcc together", "From: a@b.org\r\nTo: \"T, x\" <t@example.com>\r\nCc: c@example.com\r\nBcc: h@example.com\r\n",
         "RCPT TO: <t@example.com>\r\nRCPT TO: <c@example.com>\r\nRCPT TO: <h@example.com>\r\n", "Sent"},
        {"no valid recipient", "From: a@b.org\r\nTo: ???\r\n", "", "Sent:Failed: No valid recipient-address"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        routed.clear();
        stream = TScriptedStream();
        Post("c.msg", c.header + "Subject: s\r\n");
        // The number of RCPT lines sets the length of the script. With three recipients there are
        // nine replies: greeting, HELO, MAIL FROM, three for RCPT TO, DATA, end of data and QUIT.
        // With none, only greeting, HELO and QUIT remain.
        const int n = int(c.rcpts.count("RCPT"));
        stream.replies = {"220 hi", "250 hello"};
        if (n > 0) {
            stream.replies.push_back("250 ok");
            for (int i = 0; i < n; ++i)
                stream.replies.push_back("250 ok");
            stream.replies.insert(stream.replies.end(), {"354 go", "250 ok"});
        }
        stream.replies.push_back("221 bye");
        Run();
        // The first ">\r\n" in the sent bytes ends the MAIL FROM line, so the text from there to
        // "DATA" is just the RCPT lines, in the order sent.
        if (n > 0)
            EXPECT_EQ(Between(stream.sent, ">\r\n", "DATA"), c.rcpts);
        else
            EXPECT_EQ(stream.sent, "HELO testhost\r\nQUIT\r\n");
        ASSERT_FALSE(routed.empty());
        EXPECT_EQ(routed.back().event, c.event);
    }
}

TEST_F(SmtpClientFixture, SmtpControlBytesNeverReachACommand)
{
    TMail message;
    // The field is put into the list directly, as one entry, so the CR, LF and tab reach
    // CollectRecipients as they are and aren't split into lines by reading a file. If
    // "y@exa\nRSET.com" were accepted, the server would see a separate line starting with "RSET"
    // after the RCPT TO.
    message.Header << "To: ok@example.com, \"x\" <x@exa\rmple.com>, y@exa\nRSET.com, t@ex\tample.com";
    QByteArray recipients, failed;
    QByteArrayList transcript;
    TSmtpClient client(stream, job);
    client.CollectRecipients(message, recipients, failed, transcript);
    EXPECT_EQ(recipients, "ok@example.com");
    // Two commas mean three rejected addresses in one comma-separated list. The transcript has a
    // line for each of them plus its heading, hence four.
    EXPECT_EQ(failed.count(','), 2);
    EXPECT_EQ(transcript.size(), 4);
    EXPECT_EQ(transcript.first(), "While connected to: mail.example.org []:");
}

// Where an error comes and what code it has decide three things: whether the message fails or
// stays posted, whether RSET clears the transaction, and whether the session goes on. A 4xx or a
// silence keeps the message posted, a 5xx to the message marks it as failed, and an unexpected
// code to RCPT TO or in the greeting aborts the job without RSET.
TEST_F(SmtpClientFixture, SmtpServerErrorLines)
{
    struct Case {
        const char* name;
        std::deque<QByteArray> replies;
        const char* logLine;
        const char* event;   // routed event; null: back to Posted
        bool reset;          // RSET sent afterwards
    } cases[] = {
        {"4xx to MAIL FROM", {"220 hi", "250 hello", "451 later", "250 reset", "221 bye"},
         "[--] Temporary error, skipping message Q1 (remains posted)", nullptr, true},
        {"5xx to DATA", {"220 hi", "250 hello", "250 ok", "250 ok", "554 no data", "250 reset", "221 bye"},
         "[--] Failed, skipping message  Q1 (marked as failed)", "Sent:Failed: SMTP error", true},
        {"5xx after the data", {"220 hi", "250 hello", "250 ok", "250 ok", "354 go", "552 too big", "250 reset",
                                "221 bye"},
         "[--] Failed, skipping message  Q1 (marked as failed)", "Sent:Failed: SMTP error", true},
        {"silence after the data", {"220 hi", "250 hello", "250 ok", "250 ok", "354 go"},
         "[--] Timeout error, skipping message Q1 (remains posted)", nullptr, true},
        {"251 to RCPT TO is another reply code", {"220 hi", "250 hello", "250 ok", "251 forwarded"},
         "[--] SMTP failed, aborted: 251 forwarded (expected 250)", nullptr, false},
        {"a greeting refused", {"554 go away"}, "[--] SMTP failed, aborted: 554 go away (expected 220,250)",
         nullptr, false},
        {"a multi-line 4xx keeps the dialogue in step",
         {"220 hi", "250 hello", "451-try", "451-again", "451 later", "250 reset", "221 bye"},
         "[--] Temporary error, skipping message Q1 (remains posted)", nullptr, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        routed.clear();
        routedFiles.clear();
        log.clear();
        stream = TScriptedStream();
        const QByteArray file = Post("q.msg", "X-MID: Q1\r\nFrom: a@b.org\r\nTo: t@example.com\r\nSubject: s\r\n");
        stream.replies = c.replies;
        Run();
        EXPECT_TRUE(log.contains(c.logLine)) << log.join('\n').constData();
        if (c.event) {
            ASSERT_EQ(routed.size(), 1u);
            EXPECT_EQ(routed[0].event, c.event);
            // The prefix "5" fits both failing cases, 554 and 552; the server's reply is kept in
            // the header of the failed message.
            EXPECT_TRUE(routed[0].header.join('\n').contains("X-SMTP-Error: 5"));
        } else {
            EXPECT_TRUE(routed.empty());
            // A message that stays posted goes through the file seam, not the message seam, so
            // exactly one of the two recorders gets an entry.
            EXPECT_EQ(routedFiles, QByteArrayList{"q.msg||Flag:Posted"});
        }
        EXPECT_EQ(stream.sent.contains("RSET\r\n"), c.reset);
        if (!c.event) {
            EXPECT_EQ(Status(file), "Posted");
        }
        // The three 451 lines count as one reply, so RSET and QUIT still follow in order.
        if (std::string(c.name).find("multi-line") != std::string::npos) {
            EXPECT_TRUE(stream.sent.endsWith("RSET\r\nQUIT\r\n"));
        }
    }
}

TEST_F(SmtpClientFixture, SmtpPortListAndRetries)
{
    Post("p.msg", "From: a@b.org\r\nTo: t@example.com\r\nSubject: s\r\n");
    // "x" is no number and is dropped, and the blanks around 2525 are ignored. The single scripted
    // failure hits 2525, so the client moves on to 587 and connects there.
    job.Parameters.PortList = "x; 2525 ;587";
    stream.connectResults = {TStreamConnectError::Other};
    stream.replies = {"220 hi", "250 hello", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"};
    Run();
    EXPECT_EQ(stream.connectPorts, (QList<quint16>{2525, 587}));
    EXPECT_TRUE(log.contains("[--] Connection failed: Connection refused, by peer")) << log.join('\n').constData();
    EXPECT_FALSE(log.join('\n').contains(":x"));
    ASSERT_EQ(routed.size(), 1u);

    // A time-out within the deadline is retried, with one line however often.
    log.clear();
    routed.clear();
    stream = TScriptedStream();
    // The first run has sent the message, so it has to be posted again for the second.
    Post("p.msg", "From: a@b.org\r\nTo: t@example.com\r\nSubject: s\r\n");
    job.Parameters.PortList = "25";
    // Two failures and then success make three attempts, all on the one port. The waits are zero,
    // so they fit easily into the job's five seconds.
    stream.connectResults = {TStreamConnectError::TimedOut, TStreamConnectError::HostNotFound};
    stream.replies = {"220 hi", "250 hello", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"};
    Run();
    EXPECT_EQ(stream.connectPorts.size(), 3);
    EXPECT_EQ(log.count("[--] No connection (yet) but timeout remaining, so trying again..."), 1);
    EXPECT_EQ(routed.size(), 1u);
}

// A line of a stored message may itself hold line breaks. CR LF, a single CR and a single LF each
// become one CR LF, and the dot rule applies to every resulting line: "a\r." becomes
// "a\r\n..\r\n". A break at the end isn't doubled, so "a\r\n" stays as it is.
TEST(SmtpDataLines, DotStuffingAndLineBreaks)
{
    struct Case {
        QByteArray line;
        QByteArray wire;
    } cases[] = {
        {"", "\r\n"},
        {".", "..\r\n"},
        {".x", "..x\r\n"},
        {"a.b", "a.b\r\n"},
        {"a\r\n.\r\nMAIL FROM: <x>", "a\r\n..\r\nMAIL FROM: <x>\r\n"},
        {"a\n.b", "a\r\n..b\r\n"},
        {"a\r.", "a\r\n..\r\n"},
        {"a\r\n", "a\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(TSmtpClient::DataLineBytes(c.line), c.wire);
    }

    // Every byte value in every place of a line: the wire never holds a bare CR or LF nor a lone
    // "." line, and un-stuffing gives back the line's pieces.
    for (int b = 0; b < 256; ++b) {
        // The byte stands alone, before other text, between two dots, and after a dot that begins
        // a second line. These are the places where a CR, LF or dot could change how the line is
        // divided or stuffed.
        for (const QByteArray& line :
             {QByteArray(1, char(b)), QByteArray(1, char(b)) + "x.", "." + QByteArray(1, char(b)) + ".",
              QByteArray("\r\n.") + char(b)}) {
            const QByteArray wire = TSmtpClient::DataLineBytes(line);
            ASSERT_TRUE(wire.endsWith("\r\n"));
            QByteArrayList rebuilt;
            // The final CR LF is cut off first, or the split would give an extra empty piece.
            // After splitting at LF, each piece but the last still has the CR of its own line
            // break, which is removed next.
            for (QByteArray piece : wire.chopped(2).split('\n')) {
                if (piece.endsWith('\r'))
                    piece.chop(1);
                ASSERT_FALSE(piece.contains('\r')) << b;
                // A lone dot would tell the server that the message ends here.
                ASSERT_NE(piece, ".") << b;
                if (piece.startsWith('.'))
                    piece.remove(0, 1);
                rebuilt << piece;
            }
            QByteArrayList expected;
            QByteArray rest = line;
            // CR LF has to be replaced before the single CR; the other way round, each CR LF would
            // become two breaks and add an empty line.
            rest.replace("\r\n", "\n").replace('\r', '\n');
            // A break at the end only closes the line and starts no new one, so it must not yield
            // an empty last piece.
            if (rest.endsWith('\n'))
                rest.chop(1);
            expected = rest.split('\n');
            EXPECT_EQ(rebuilt, expected) << b;
        }
    }
}

// The 300 characters are counted over the text of the lines, without their breaks: three lines of
// 100 fit exactly and the fourth is dropped. A line that doesn't fit is cut at the last blank
// within the remaining room, or hard at the limit if it has none.
TEST(SmtpBounceExcerpt, FirstThreeHundredCharacters)
{
    // Every fifth character is a blank, so the 300th is one and the cut keeps the 299 characters
    // before it. After a line of 200 there is room for 100, where the same rule keeps 99.
    const QByteArray words = QByteArray("word ").repeated(80);  // 400 characters
    const QByteArray solid(250, 'x');
    struct Case {
        const char* name;
        QByteArrayList body;
        QByteArrayList expected;
    } cases[] = {
        {"short body stays whole", {"a", "b"}, {"a", "b"}},
        {"long line cut after the blank at 300", {words},
         {words.left(299) + " ...", "(remainder deleted)"}},
        {"second line cut at the remaining room", {QByteArray(200, 'y'), words},
         {QByteArray(200, 'y'), words.left(99) + " ...", "(remainder deleted)"}},
        {"no blank after the cut point", {QByteArray(100, 'z'), solid},
         {QByteArray(100, 'z'), solid.left(200) + " ...", "(remainder deleted)"}},
        {"lines after the limit are left out", {QByteArray(100, 'a'), QByteArray(100, 'b'), QByteArray(100, 'c'), "d"},
         {QByteArray(100, 'a'), QByteArray(100, 'b'), QByteArray(100, 'c'), "(remainder deleted)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TSmtpClient::BounceBodyExcerpt(c.body), c.expected);
    }
}

// The client thread against a small SMTP server in Python on 127.0.0.1.
TEST_F(SmtpClientFixture, SmtpThreadAgainstLocalServer)
{
    const QString python = TestPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found";
    const QByteArray received = root_ + "received.txt";
    // The server binds to port 0, so the system picks a free port, and prints the number only once
    // it is listening. It writes each line it receives to the file named in its argument and
    // refuses recipients containing "nobody". The limit of 20 seconds on accept ends it if no
    // client connects.
    const QByteArray script = R"PY(
import socket, sys
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
srv.settimeout(20)
c, _ = srv.accept()
f = c.makefile("rb")
out = open(sys.argv[1], "wb")
def send(t): c.sendall(t.encode() + b"\r\n")
send("220 local ESMTP")
while True:
    line = f.readline()
    if not line: break
    out.write(line)
    cmd = line.strip().upper()
    if cmd.startswith(b"EHLO"): send("250-local"); send("250 AUTH LOGIN")
    elif cmd.startswith(b"HELO"): send("250 local")
    elif cmd.startswith(b"RCPT") and b"NOBODY" in cmd: send("550 no such user")
    elif cmd == b"DATA":
        send("354 go")
        while True:
            l = f.readline()
            out.write(l)
            if l in (b".\r\n", b""): break
        send("250 queued")
    elif cmd == b"QUIT": send("221 bye"); break
    else: send("250 ok")
out.close()
)PY";
    QProcess server;
    server.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), QString::fromUtf8(received)});
    ASSERT_TRUE(server.waitForStarted(5000));
    // The port number is the server's first output, so once it can be read a connection will be
    // accepted.
    ASSERT_TRUE(server.waitForReadyRead(5000));
    const QByteArray port = server.readLine().trimmed();

    Post("L1.msg", "X-MID: L1\r\nFrom: ann@example.org\r\nTo: bob@example.com, nobody@example.com\r\nSubject: s\r\n",
         ".leading dot\r\nplain\r\n");
    // The thread gets pointers to these queues, so they are declared outside the block and outlive
    // it.
    TThreadStringList status, logQueue;
    // Atomic because the count is raised from a callback of the client thread and read here.
    std::atomic<int> notes{0};
    {
        TSMTPClientThread thread;
        thread.StatusQueue = &status;
        thread.LogQueue = &logQueue;
        thread.Notify = [&] { ++notes; };
        job.Parameters.Server = "127.0.0.1";
        job.Parameters.PortList = port;
        job.LogsFolder = root_;
        ASSERT_TRUE(thread.StartSend(job));
        // Waits up to 300 times 50 ms, 15 seconds, and stops as soon as the job is done.
        for (int i = 0; i < 300 && !thread.Done; ++i)
            QThread::msleep(50);
        EXPECT_TRUE(thread.Done);
        // The thread has to be stopped before the checks below, since its job fills routed through
        // the seams without a lock.
        EXPECT_TRUE(thread.StopAndWait());
    }
    // The server closes its file just before it exits; reading earlier could miss the last lines.
    server.waitForFinished(5000);
    QFile got(QString::fromUtf8(received));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    const QByteArray wire = got.readAll();
    // Only the command is compared, since this test sets no ComputerName as Run does.
    EXPECT_TRUE(wire.startsWith("HELO ")) << wire.constData();
    EXPECT_TRUE(wire.contains("\r\nMAIL FROM: <ann@example.org>\r\nRCPT TO: <bob@example.com>\r\n"
                              "RCPT TO: <nobody@example.com>\r\nDATA\r\n"));
    EXPECT_TRUE(wire.contains("\r\n\r\n..leading dot\r\nplain\r\n.\r\nQUIT\r\n"));
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].event, "Received");
    EXPECT_EQ(routed[1].event, "Sent");
    EXPECT_GT(notes.load(), 0);
    // The log file is named after the account, "SMTP." plus "acct", and lies directly in
    // LogsFolder.
    QFile logFile(QString::fromUtf8(root_ + "SMTP.acct.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray logText = logFile.readAll();
    EXPECT_TRUE(logText.contains(" SMTP.acct [tx] MAIL FROM: <ann@example.org>"));
    EXPECT_TRUE(logText.contains(" SMTP.acct [--] Disconnected"));
    EXPECT_GT(status.Count(), 5);
}

// A server that stops reading in the middle of a message: the client thread ends the connection
// once its writes stall for the time-out, and the message stays posted for the next run.
TEST_F(SmtpClientFixture, SmtpThreadEndsWhenTheServerStopsReading)
{
    const QString python = TestPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found";
    // The small receive buffer is set before listen, so the accepted connection has it too and
    // fills up quickly. After DATA the script sleeps with the connection open: closing it would
    // give the client a connection error instead of a stalled write.
    const QByteArray script = R"PY(
import socket, sys, time
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
srv.settimeout(20)
c, _ = srv.accept()
f = c.makefile("rb")
def send(t): c.sendall(t.encode() + b"\r\n")
send("220 local ESMTP")
while True:
    line = f.readline()
    if not line: break
    cmd = line.strip().upper()
    if cmd.startswith(b"HELO"): send("250 local")
    elif cmd == b"DATA":
        send("354 go")
        time.sleep(60)  # never reads again
        break
    else: send("250 ok")
)PY";
    QProcess server;
    server.start(python, {QStringLiteral("-c"), QString::fromUtf8(script)});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(server.waitForReadyRead(5000));
    const QByteArray port = server.readLine().trimmed();

    // 78 bytes with the CR LF; 100000 of them make 7.8 million bytes, meant to be far more than
    // the socket buffers on both sides take in, so the client's writes must come to a halt.
    const QByteArray line = QByteArray(76, 'x') + "\r\n";
    const QByteArray file = Post("S1.msg", "X-MID: S1\r\nFrom: ann@example.org\r\nTo: bob@example.com\r\nSubject: s\r\n",
                                 line.repeated(100000));
    TThreadStringList status, logQueue;
    {
        TSMTPClientThread thread;
        thread.StatusQueue = &status;
        thread.LogQueue = &logQueue;
        job.Parameters.Server = "127.0.0.1";
        job.Parameters.PortList = port;
        // One second keeps the test short, as the stall has to last for the time-out before the
        // client gives up.
        job.Parameters.TimeoutSeconds = 1;
        job.LogsFolder = root_;
        ASSERT_TRUE(thread.StartSend(job));
        // At most 30 seconds, half the server's sleep, so a job that is done by then ended through
        // its own time-out and not because the server went away.
        for (int i = 0; i < 600 && !thread.Done; ++i)
            QThread::msleep(50);
        EXPECT_TRUE(thread.Done) << "the job still waits on the stalled server";
        EXPECT_TRUE(thread.StopAndWait());
    }
    // The script may still be in its sleep, so it is killed and not waited for.
    server.kill();
    server.waitForFinished(5000);
    // A message broken off in the middle is neither sent nor failed; nothing may be routed for it,
    // and it keeps its place in the Outbox.
    EXPECT_TRUE(routed.empty());
    EXPECT_EQ(Status(file), "Posted");
    QFile logFile(QString::fromUtf8(root_ + "SMTP.acct.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray logText = logFile.readAll();
    // The text names the write, which tells this ending from a time-out while waiting for a reply.
    EXPECT_TRUE(logText.contains("Exception during SMTPSend: Write timed out")) << logText.constData();
    EXPECT_TRUE(logText.contains("(remains posted)")) << logText.constData();
}
