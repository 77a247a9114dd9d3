// The local SMTP server: scripted dialogues from local and remote peers asserting the exact
// replies, logon and relay rules, storing through the router and into drop folders, the limits,
// and one session of Python's smtplib against the server on 127.0.0.1.

#include "../../foundation/tests/FullDiskSupport.h"
#include "MailServerShared.h"
#include "MailServerTestSupport.h"
#include "MimeBuild.h"
#include "Router.h"
#include "SmtpServer.h"
#include "ThreadStringList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mailservertest;

namespace {

// Wraps a plain C string the way AUTH LOGIN carries it. The server's prompts and the client's
// answers are both built with it, so the expected text and the sent text share one encoding.
QByteArray SmtpServerB64(const char* text)
{
    return MimeBase64Encode(QByteArray(text), false);
}

// Gives each test its own server over a fresh store. The server is not started: a test hands it a
// scripted link, and the whole session runs inside that call on the test's own thread. Only the
// smtplib test at the end opens listening ports.
class SmtpServerFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        // The base comes first here and last in TearDown, so the server exists only while the
        // store of the base fixture is set up.
        StoreFixture::SetUp();
        server = std::make_unique<TSMTPServer>();
        server->ProductName = "Brevant";
        server->ProductVersion = "3.5.test";
        // Shows up again in the EHLO greeting and at the end of generated Message-IDs, where the
        // tests look for it.
        server->GatewayDomain = "gate.example";
        // The first entry is also the host name in the Received line ("by example.org"), so the
        // order matters. A user is known under either domain.
        server->LocalDomains = "example.org,other.example";
        // Entries are name=password. N0CALL is a radio user: it is addressed without a domain and
        // recorded as "radio:N0CALL", while alice and bob are mail users.
        server->Users.Assign(QByteArrayList{"alice=secret", "bob=pw2", "N0CALL=radiopw"});
    }
    void TearDown() override
    {
        server.reset();
        StoreFixture::TearDown();
    }

    // Runs the lines as one connection from the peer; the replies after the greeting.
    QByteArrayList Talk(const QByteArray& peer, const QByteArrayList& lines, TScriptLink* keep = nullptr)
    {
        TScriptLink local(peer);
        TScriptLink& link = keep ? *keep : local;
        for (const QByteArray& l : lines)
            link.Input.push_back(l);
        // Returns when the session is over, either after QUIT or when the script runs out of
        // lines. A script therefore needs no QUIT unless its reply is being tested.
        server->TCPServerExecute(link);
        QByteArrayList replies = link.Replies();
        // Only a 220 greeting is dropped. Any other first reply, such as a refusal, stays in the
        // list and makes the comparison fail visibly.
        if (!replies.isEmpty() && replies.first().startsWith("220 "))
            replies.removeFirst();
        return replies;
    }
    // Fetches what the sessions have logged. The queue spans several sessions, so a test can run
    // many dialogues and look through their log once at the end.
    QByteArrayList Log()
    {
        QByteArrayList lines;
        server->LogQueue.TakeAll(&lines);
        return lines;
    }
    // Gives bare file names without the folder. They compare directly with the name in a "250 OK
    // Stored as" reply, but need InBoxFolder in front to be opened.
    QByteArrayList InboxMessages() { return FilesIn(InBoxFolder, "*.msg"); }

    std::unique_ptr<TSMTPServer> server;
};

TEST_F(SmtpServerFixture, SmtpServerCommandsBeforeAndAfterGreeting)
{
    // Until a HELO or EHLO has come, MAIL is answered as an unknown command, while NOOP, VRFY and
    // EXPN already get their normal replies. Eight lines yield seven replies, because nothing is
    // read after QUIT.
    const QByteArrayList replies =
        Talk("127.0.0.1", {"MAIL FROM:<a@b.example>", "NOOP", "VRFY x", "EXPN list", "HELO client.lan", "RSET", "QUIT",
                           "HELO never.read"});
    const QByteArrayList expected = {
        "502 \"MAIL\" Command not recognized",
        "250 OK",
        "252 Cannot VRFY user",
        "550 Access Denied",
        "250 OK  Hello client.lan [127.0.0.1]",
        "250 OK",
        "221 Brevant closing connection",
    };
    EXPECT_EQ(replies, expected);
    const QByteArrayList log = Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().endsWith("[01 --] Connection from 127.0.0.1 on port 25")) << log.first().constData();
    // The stamp is worked out after the session has ended, so matching the whole line relies on
    // the test clock standing still unless a test advances it.
    EXPECT_TRUE(log.contains(LogTimeStamp(false, true) + "[01 rx] QUIT"));
    EXPECT_TRUE(log.last().endsWith("[01 --] Disconnected from 127.0.0.1"));
}

TEST_F(SmtpServerFixture, SmtpServerSecondGreetingWithinAMinuteIsBusy)
{
    TScriptLink link("127.0.0.1");
    int seen = 0;
    // Called before each line is handed over. The third call comes just ahead of "EHLO later" and
    // moves the clock 61 seconds on, past the minute. The first two greetings share the same clock
    // time, so the second is refused.
    link.BeforeLine = [&seen](const QByteArray&) {
        if (++seen == 3)
            AdvanceTestClock(61);
    };
    const QByteArrayList replies = Talk("", {"EHLO first", "EHLO again", "EHLO later"}, &link);
    // The 421 does not close the connection: the third greeting in the same session is answered in
    // full. Each accepted EHLO gives two reply lines, hence five entries for three commands.
    const QByteArrayList expected = {
        "250-gate.example sends greetings to first", "250 AUTH LOGIN",
        "421 Brevant Server busy",
        "250-gate.example sends greetings to later", "250 AUTH LOGIN",
    };
    EXPECT_EQ(replies, expected);
}

// AUTH LOGIN from different peers; the password decides for every peer.
TEST_F(SmtpServerFixture, SmtpServerAuthLogin)
{
    // One dialogue with its outcome. The expected list starts after the replies to the greeting
    // command, and failedLogons is the number of peers on record once the session has ended.
    struct Case {
        const char* name;
        const char* peer;
        bool localOnly;
        QByteArrayList lines;
        QByteArrayList expected;
        int failedLogons;
    };
    // These are the encoded forms as they travel on the wire, and the log check at the end
    // searches for these same forms.
    const QByteArray user = SmtpServerB64("alice"), good = SmtpServerB64("secret"), bad = SmtpServerB64("guess");
    const QByteArray userPrompt = "334 " + SmtpServerB64("username:"), passPrompt = "334 " + SmtpServerB64("password:");
    // Being on the LAN does not replace the password, and with local-only logon a remote peer
    // fails even with the right one. A failed logon spoils the rest of the session: the right
    // password afterwards still gets 535, yet the count stays at 1. The HELO that falsely names
    // the loopback address is refused too, but puts no peer on record.
    const std::vector<Case> cases = {
        {"LAN peer, right password", "192.168.1.5", true, {"EHLO c", "AUTH LOGIN", user, good},
         {userPrompt, passPrompt, "235 Authentication successful"}, 0},
        {"LAN peer, any password", "192.168.1.5", true, {"EHLO c", "AUTH LOGIN", user, bad},
         {userPrompt, passPrompt, "535 Authentication failed"}, 1},
        {"remote peer while local only", "203.0.113.9", true, {"EHLO c", "AUTH LOGIN", user, good},
         {userPrompt, passPrompt, "535 Authentication failed"}, 1},
        {"remote peer", "203.0.113.9", false, {"EHLO c", "AUTH LOGIN", SmtpServerB64("alice@example.org"), good},
         {userPrompt, passPrompt, "235 Authentication successful"}, 0},
        {"password case matters", "203.0.113.9", false, {"EHLO c", "AUTH LOGIN", user, SmtpServerB64("SECRET")},
         {userPrompt, passPrompt, "535 Authentication failed"}, 1},
        {"wrong, then right: no rights and no false success", "203.0.113.9", false,
         {"EHLO c", "AUTH LOGIN", user, bad, "AUTH LOGIN", user, good},
         {userPrompt, passPrompt, "535 Authentication failed", userPrompt, passPrompt, "535 Authentication failed"}, 1},
        {"initial response", "203.0.113.9", false, {"EHLO c", "AUTH LOGIN " + user, good},
         {passPrompt, "235 Authentication successful"}, 0},
        // A client's "*" cancels (curl sends it): the next line is a command, not a password.
        {"cancelled, then right", "203.0.113.9", false, {"EHLO c", "AUTH LOGIN", user, "*", "NOOP", "AUTH LOGIN", user, good},
         {userPrompt, passPrompt, "501 Authentication cancelled", "250 OK", userPrompt, passPrompt,
          "235 Authentication successful"}, 0},
        {"other mechanism", "203.0.113.9", false, {"EHLO c", "AUTH PLAIN abc"},
         {"504 Unrecognized authorization type"}, 0},
        {"false loopback HELO", "10.0.0.9", false, {"HELO [127.0.0.1]", "AUTH LOGIN", user, good},
         {userPrompt, passPrompt, "535 Authentication failed"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all cases, so the setting and the record of failed logons must be set
        // afresh each round. Otherwise a peer left from an earlier case would spoil the count.
        server->LocalOnly = c.localOnly;
        server->FailedLogons.Clear();
        QByteArrayList replies = Talk(c.peer, c.lines);
        // Strips only the leading 250 lines: two after EHLO, one after HELO. The loop stops at the
        // first prompt or error, so the "250 OK" to NOOP in the cancelled case stays and is
        // compared.
        while (!replies.isEmpty() && replies.first().startsWith("250"))
            replies.removeFirst();
        EXPECT_EQ(replies, c.expected);
        EXPECT_EQ(server->FailedLogons.Count(), c.failedLogons);
        // Get(0) is asked only where an entry is expected. The entry is the bare peer address, not
        // the user name that was tried.
        if (c.failedLogons) {
            EXPECT_EQ(server->FailedLogons.Get(0), QByteArray(c.peer));
        }
    }
    // No password ever reaches the log.
    for (const QByteArray& line : Log())
        EXPECT_FALSE(line.contains(good) || line.contains(bad)) << line.constData();
}

TEST_F(SmtpServerFixture, SmtpServerBlacklistedUserGetsNoRights)
{
    // Remote logon is allowed and the password below is right, so the blacklist entry is the only
    // reason left for the refusal.
    server->LocalOnly = false;
    server->RequireLogon = true;
    // Same name=time form as the address blacklist. The time lies about an hour before the test
    // clock, which stands at 10:00:05 on that day.
    server->UserBlacklist.Add("alice=2024/05/01 09:00:00");
    const QByteArrayList replies =
        Talk("203.0.113.9", {"EHLO c", "AUTH LOGIN", SmtpServerB64("alice"), SmtpServerB64("secret"), "MAIL FROM:<alice@example.org>",
                             "RCPT TO:<x@far.example>"});
    // Skips the two EHLO lines and the two prompts. MAIL is still accepted after the refused
    // logon; the missing rights show only at RCPT.
    EXPECT_EQ(replies.mid(4), (QByteArrayList{"535 Authentication failed, blacklisted", "250 OK",
                                              "530 Authentication is required for this server"}));
}

// RCPT from a remote peer without logon (RequireLogon off), and from a logged-on one.
TEST_F(SmtpServerFixture, SmtpServerRecipients)
{
    // Lets the remote peer used throughout log on at all; with local-only logon even the right
    // password would fail.
    server->LocalOnly = false;
    server->RelayEnabled = true;
    server->LimitedAddresses = "friend@far.example";
    // One MAIL and RCPT pair with the reply to the RCPT. The settings that are the same for all
    // rows stand above, outside the table.
    struct Case {
        const char* name;
        bool logon;
        bool subaddresses;
        // Written without angle brackets, which the loop adds. The recipient field carries its own
        // brackets, so that a row can send "<>" or a malformed path exactly as it stands.
        QByteArray sender;
        QByteArray rcpt;
        QByteArray reply;
    };
    // The rows come in pairs that differ in one thing. A subaddress such as alice.lists reaches
    // alice only with the option on. A listed radio user is accepted, while K1ABC, which is not in
    // Users, is treated like relayed mail and needs a logon.
    const std::vector<Case> cases = {
        {"empty address", false, false, "x@far.example", "<>", "250 Empty address ignored"},
        {"known local user", false, false, "x@far.example", "<alice@example.org>", "250 OK"},
        {"whole address", false, false, "x@far.example", "<ALICE@other.example>", "250 OK"},
        {"unknown local user", false, false, "x@far.example", "<carol@example.org>",
         "550 <carol@example.org>: Mailbox unavailable"},
        {"limited-access sender", false, false, "friend@far.example", "<carol@example.org>", "250 OK"},
        {"subaddress off", false, false, "x@far.example", "<alice.lists@example.org>",
         "550 <alice.lists@example.org>: Mailbox unavailable"},
        {"subaddress on", false, true, "x@far.example", "<alice.lists@example.org>", "250 OK"},
        {"relay without logon", false, false, "x@far.example", "<y@elsewhere.example>",
         "530 Authentication is required for this server"},
        {"relay with logon", true, false, "x@far.example", "<y@elsewhere.example>", "250 OK"},
        {"radio user", false, false, "x@far.example", "<N0CALL>", "250 OK"},
        {"radio without rights", false, false, "x@far.example", "<K1ABC>", "530 Authentication is required for this server"},
        {"radio with logon", true, false, "x@far.example", "<K1ABC>", "250 OK"},
        {"not an address", false, false, "x@far.example", "<no address>", "553 <no address>: Recipient address not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->AllowSubaddresses = c.subaddresses;
        QByteArrayList lines = {"EHLO c"};
        // A peer that is neither this machine nor a listed host hands in mail only after a logon.
        const bool without = QByteArray(c.name).endsWith("without logon") || QByteArray(c.name).endsWith("without rights");
        // The end of the case name selects the dialogue: "without logon" and "without rights" send
        // three lines, the other rows send six with bob's logon among them. Renaming a row can
        // therefore change what it tests.
        if (!without)
            lines << "AUTH LOGIN" << SmtpServerB64("bob") << SmtpServerB64("pw2");
        lines << "MAIL FROM:<" + c.sender + ">" << "RCPT TO:" + c.rcpt;
        const QByteArrayList replies = Talk("203.0.113.9", lines);
        ASSERT_FALSE(replies.isEmpty());
        // Only the reply to the final RCPT is compared. A failed logon or MAIL earlier in the
        // dialogue would show only through its effect on that reply.
        EXPECT_EQ(replies.last(), c.reply);
    }

    // Order and logon rules.
    server->RequireLogon = true;
    // This peer has not logged on either, yet it gets 503 and not 530: the missing MAIL is
    // reported before the missing logon.
    EXPECT_EQ(Talk("203.0.113.9", {"EHLO c", "RCPT TO:<alice@example.org>"}).last(),
              QByteArray("503 Need sender before recipients"));
    // With RequireLogon on, even a known local user cannot be addressed without a logon. MAIL
    // itself passes, since the refusal comes at the recipient.
    EXPECT_EQ(Talk("203.0.113.9", {"EHLO c", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"}).last(),
              QByteArray("530 Authentication is required for this server"));
    // A bare radio call as sender is accepted from this machine only. The LAN peer is refused just
    // like the remote one, although both LAN and loopback addresses count as local elsewhere.
    EXPECT_EQ(Talk("203.0.113.9", {"EHLO c", "MAIL FROM:<N0CALL>"}).last(), QByteArray("553 Not a valid MAIL-FROM address"));
    EXPECT_EQ(Talk("192.168.1.5", {"EHLO c", "MAIL FROM:<N0CALL>"}).last(), QByteArray("553 Not a valid MAIL-FROM address"));
    EXPECT_EQ(Talk("127.0.0.1", {"EHLO c", "MAIL FROM:<N0CALL>"}).last(), QByteArray("250 OK"));
}

TEST_F(SmtpServerFixture, SmtpServerRecipientLimitCountsRefusedOnes)
{
    server->MaxRecipients = 3;
    const QByteArrayList replies =
        Talk("127.0.0.1", {"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<carol@example.org>",
                           "RCPT TO:<alice@example.org>", "RCPT TO:<bob@example.org>", "RCPT TO:<alice@other.example>",
                           "RCPT TO:<N0CALL>"});
    // The first two replies, to HELO and MAIL, are left out.
    EXPECT_EQ(replies.mid(2), (QByteArrayList{"550 <carol@example.org>: Mailbox unavailable", "250 OK", "250 OK",
                                              "550 Too many RCPT addresses", "250 OK"}));
}

// Radio and relayed recipients count too: a peer's endless RCPT lines never grow the list unbounded.
TEST_F(SmtpServerFixture, SmtpServerRecipientLimitCountsRadioAndRelayedOnes)
{
    server->MaxRecipients = 3;
    server->LocalRelay = true;
    const QByteArrayList replies =
        Talk("127.0.0.1", {"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<N0CALL>", "RCPT TO:<y@elsewhere.example>",
                           "RCPT TO:<alice@example.org>", "RCPT TO:<K1ABC>", "RCPT TO:<z@elsewhere.example>",
                           "RSET", "MAIL FROM:<x@far.example>", "RCPT TO:<K1ABC>"});
    // N0CALL, the relayed address and alice fill the three places, so K1ABC and the second relayed
    // address are refused. RSET empties the list: after a new MAIL the same K1ABC is accepted.
    EXPECT_EQ(replies.mid(2), (QByteArrayList{"250 OK", "250 OK", "250 OK", "550 Too many RCPT addresses",
                                              "550 Too many RCPT addresses", "250 OK", "250 OK", "250 OK"}));
}

TEST_F(SmtpServerFixture, SmtpServerStoresThroughTheRouter)
{
    // DATA is sent twice too early, once with no sender and once with no recipient. Neither
    // switches the session into reading message text, and the sender given before the second one
    // stays valid, so the dialogue goes on without a new MAIL.
    const QByteArrayList replies = Talk(
        "127.0.0.1",
        {"HELO client.lan", "DATA", "MAIL FROM:<x@far.example>", "DATA", "RCPT TO:<alice@example.org>",
         "RCPT TO:<N0CALL>", "DATA", "From: Someone <x@far.example>", "To: alice@example.org",
         "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=", "", "first line", "..", ".dotted", ".", "QUIT"});
    // Counts one reply for each command and one for the finished message; the text lines get none.
    // The check also guards the fixed indexes used below.
    ASSERT_EQ(replies.size(), 9);
    EXPECT_EQ(replies[1], QByteArray("503 No valid sender specified"));
    EXPECT_EQ(replies[3], QByteArray("503 No valid recipients specified"));
    EXPECT_EQ(replies[6], QByteArray("354 We're ready, send it!"));
    ASSERT_TRUE(replies[7].startsWith("250 OK Stored as ")) << replies[7].constData();

    const QByteArrayList stored = InboxMessages();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(replies[7], "250 OK Stored as " + stored[0]);
    std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + stored[0], 0, true);
    ASSERT_FALSE(m->LoadFailed);
    // The trace line joins the HELO name, the peer address, the first local domain and the product
    // name with its version. It must be the first header line, above what the client sent.
    EXPECT_TRUE(m->Header.first().startsWith(
        "Received: from client.lan (127.0.0.1) by example.org (127.0.0.1) with SMTP (Brevant 3.5.test); "))
        << m->Header.first().constData();
    // Comes from the RCPT commands and not from the To header, which names alice only. Radio
    // recipients are marked with a prefix.
    EXPECT_EQ(m->GetHeader("X-BV-RCPT"), QByteArray("alice@example.org, radio:N0CALL"));
    EXPECT_EQ(m->GetHeader("Return-path"), QByteArray("<x@far.example>"));
    EXPECT_TRUE(m->GetHeader("From").isEmpty());  // not preserved outside server mode
    // The client sent neither Date nor Message-ID, so both must have been added on the way into
    // the store.
    EXPECT_FALSE(m->GetHeader("Date").isEmpty());
    EXPECT_TRUE(m->GetHeader("Message-ID").endsWith("@gate.example>")) << m->GetHeader("Message-ID").constData();
    // The encoded word is stored decoded, as Latin-1 bytes: =FC becomes one byte FC. The literal
    // is cut before the "e" because that letter is a hex digit and would otherwise be read as part
    // of the \xDF escape.
    EXPECT_EQ(m->GetHeader("Subject"), QByteArray("Gr\xFC\xDF" "e"));
    // One leading dot is taken off each data line: ".." becomes "." and ".dotted" becomes
    // "dotted". Only the line that is a lone dot ends the message.
    EXPECT_EQ(m->Body, (QByteArrayList{"first line", ".", "dotted"}));
    EXPECT_TRUE(server->TrafficQueue.Count() == 0);  // "local" is not counted
}

// A subject that the sending program folded between two encoded words (Thunderbird, Outlook and
// Gmail fold long ones so) is stored as the one text it was: the fold stood in it as a blank.
TEST_F(SmtpServerFixture, SmtpServerStoresFoldedEncodedWordsWhole)
{
    const QByteArrayList replies =
        Talk("127.0.0.1", {"HELO client.lan", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>", "DATA",
                           "Subject: =?UTF-8?Q?Gr=c3=bc=c3=9fe_aus_K=c3=b6ln_mit_einer_sehr_langen_Betr?=",
                           " =?UTF-8?Q?effzeile?=", "", "text", ".", "QUIT"});
    // Index 4 follows the replies to HELO, MAIL, RCPT and DATA. value() gives an empty string if
    // the session ended sooner, so the check fails instead of reading past the list.
    ASSERT_TRUE(replies.value(4).startsWith("250 OK Stored as ")) << replies.value(4).constData();
    std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + InboxMessages().value(0), 0, true);
    ASSERT_FALSE(m->LoadFailed);
    // "Betr" and "effzeile" meet without a blank, because white space between two adjacent encoded
    // words is not part of the text. The UTF-8 pair c3 b6 ends up as the single Latin-1 byte F6.
    EXPECT_EQ(m->GetHeader("Subject"), QByteArray("Gr\xFC\xDF" "e aus K\xF6ln mit einer sehr langen Betreffzeile"));
}

// Only an empty path is the null sender or an empty recipient: a parameter such as AUTH=<> (sent by
// relaying mail servers) after an address leaves the address as it is.
TEST_F(SmtpServerFixture, SmtpServerNullPathOnlyWhenTheAddressIsEmpty)
{
    struct Case {
        const char* mail;
        const char* rcpt;
        QByteArray rcptReply;
        // An empty value means that no message is expected; the null sender is written "<>" and so
        // is still checked.
        QByteArray returnPath;
    };
    const Case cases[] = {
        {"MAIL FROM:<>", "RCPT TO:<alice@example.org>", "250 OK", "<>"},
        {"MAIL FROM:<x@far.example> AUTH=<>", "RCPT TO:<alice@example.org> X-NOTE=<>", "250 OK", "<x@far.example>"},
        {"MAIL FROM: < > SIZE=10", "RCPT TO:<>", "250 Empty address ignored", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mail);
        // Messages of earlier cases stay in the inbox, so each case compares with the count taken
        // just before it.
        const qsizetype before = InboxMessages().size();
        const QByteArrayList replies = Talk("127.0.0.1", {"HELO c", c.mail, c.rcpt, "DATA", "Subject: s", "", "b", ".", "QUIT"});
        ASSERT_GE(replies.size(), 3);
        EXPECT_EQ(replies[1], QByteArray("250 OK"));
        EXPECT_EQ(replies[2], c.rcptReply);
        // The ignored empty recipient leaves DATA with nobody to deliver to, so there is no stored
        // message to open for this case.
        if (c.returnPath.isEmpty())
            continue;
        const QByteArrayList stored = InboxMessages();
        ASSERT_EQ(stored.size(), before + 1);
        // Takes the last name as the newest message, which relies on the file names sorting in the
        // order of storing.
        std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + stored.last(), 0, true);
        ASSERT_FALSE(m->LoadFailed);
        EXPECT_EQ(m->GetHeader("Return-path"), c.returnPath);
        EXPECT_EQ(m->GetHeader("X-BV-RCPT"), QByteArray("alice@example.org"));
    }
}

// A bare CR inside a line (the link ends lines at LF only) would split a line the server writes
// once the stored message is read again: station-only fields slip past the renaming, a false
// trace line or envelope field appears. Commands holding one are refused; data lines are split.
TEST_F(SmtpServerFixture, SmtpServerBareCarriageReturnsSplitNothingItWrites)
{
    // The first HELO and the first MAIL carry a CR inside the line and must have no effect, so
    // each is followed by a correct one. The subject and the body line carry one as well, but
    // there the line is split and the message accepted.
    const QByteArrayList replies =
        Talk("127.0.0.1", {"HELO c\rX-Type: Email; Outmsg", "HELO c", "MAIL FROM:<x@local\rX-Status: Posted>",
                           "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>", "DATA",
                           "Subject: s\rX-Type: Email; Outmsg\rX-Via: Relay", "", "body\r[Attachment: secret.txt]", ".",
                           "QUIT"});
    // The stored file's name is not known beforehand, so the list takes reply 6 from the result
    // itself to keep the other positions exact; the next check covers that reply on its own.
    EXPECT_EQ(replies, (QByteArrayList{"501 Syntax error in parameters or arguments", "250 OK  Hello c [127.0.0.1]",
                                       "501 Syntax error in parameters or arguments", "250 OK", "250 OK",
                                       "354 We're ready, send it!", replies.value(6), "221 Brevant closing connection"}));
    ASSERT_TRUE(replies.value(6).startsWith("250 OK Stored as ")) << replies.value(6).constData();
    std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + InboxMessages().value(0), 0, true);
    ASSERT_FALSE(m->LoadFailed);
    // The subject ends at the first CR. The two pieces after it become fields of their own and,
    // like any station field coming from outside, get the X-Outside- prefix.
    EXPECT_EQ(m->GetHeader("Subject"), QByteArray("s"));
    EXPECT_EQ(m->GetHeader("X-Outside-X-Type"), QByteArray("Email; Outmsg"));
    EXPECT_EQ(m->GetHeader("X-Outside-X-Via"), QByteArray("Relay"));
    // The piece after the CR becomes a separate body line and gets a blank in front, so it no
    // longer begins with the bracket.
    EXPECT_EQ(m->Body, (QByteArrayList{"body", " [Attachment: secret.txt]"}));
}

// Only CR LF "." CR LF ends the data. A "." beside a bare LF is text: what follows it in the
// message is never read as commands, so no second message from another sender appears (the bytes
// as a client sent them, over a socket on 127.0.0.1 so the line ends reach the server).
TEST_F(SmtpServerFixture, SmtpServerDataEndsOnlyAtCrLfDotCrLf)
{
    // The port stays 0, so the system picks a free one at bind; getsockname then puts the real
    // port into the same structure for connect.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // Connecting before accepting works on a single thread, because the system completes the
    // connection for a listening socket and holds it in the queue.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listening, nullptr, nullptr);
    ::close(listening);
    ASSERT_GE(accepted, 0);

    // The first lone dot stands between two bare LFs. Further down, ".\n" follows a CR LF and
    // ".\r\n" follows a bare LF, so each has only one proper side. The first dot with CR LF on
    // both sides comes after "end", and only the QUIT behind it is a command.
    const QByteArray sent = "HELO c\r\nMAIL FROM:<x@far.example>\r\nRCPT TO:<alice@example.org>\r\nDATA\r\n"
                            "Subject: bare lf\r\n\r\nline one\nline two\r\nsmuggle\n.\nMAIL FROM:<z@evil.example>\r\n"
                            "RCPT TO:<alice@example.org>\r\nDATA\r\nSubject: smuggled\r\n\r\nhidden\r\n.\n.\r\nend\r\n"
                            ".\r\nQUIT\r\n";
    // The complete client side is sent before the server runs. It is small enough for the socket
    // buffers, so the send does not have to wait for a reader.
    ASSERT_EQ(::send(client, sent.constData(), size_t(sent.size()), 0), ssize_t(sent.size()));
    ::shutdown(client, SHUT_WR);
    {
        // The block ends the link's life before the replies are read. The accepted socket must be
        // closed by then, because the reading loop below stops only at the end of the stream.
        TMailServerSocketLink link(accepted, nullptr);
        server->TCPServerExecute(link);
    }
    QByteArray got;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
        got.append(buffer, n);
    ::close(client);

    const QByteArrayList stored = InboxMessages();
    ASSERT_EQ(stored.size(), 1) << got.constData();
    // Compares the raw bytes, greeting included, since this test does not go through Talk. A
    // second 354 or "Stored as" would show that part of the text had been taken for commands.
    EXPECT_EQ(got, "220 Brevant SMTP Server ready\r\n250 OK  Hello c [127.0.0.1]\r\n250 OK\r\n250 OK\r\n"
                   "354 We're ready, send it!\r\n250 OK Stored as " + stored[0] + "\r\n221 Brevant closing connection\r\n");
    std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + stored[0], 0, true);
    ASSERT_FALSE(m->LoadFailed);
    EXPECT_EQ(m->GetHeader("Return-path"), QByteArray("<x@far.example>"));
    // The bare LFs still separate lines in the stored text. Each dot that did not end the data
    // loses its leading dot like any other line and leaves an empty one: one after "smuggle", two
    // after "hidden".
    EXPECT_EQ(m->Body, (QByteArrayList{"line one", "line two", "smuggle", "", "MAIL FROM:<z@evil.example>",
                                       "RCPT TO:<alice@example.org>", "DATA", "Subject: smuggled", "", "hidden", "", "",
                                       "end"}));
}

TEST_F(SmtpServerFixture, SmtpServerKeepsFromInServerModeAndCountsTraffic)
{
    // Without this setting the From field is dropped, as the router test above shows; with it the
    // client's field is kept.
    UserIni->WriteBool("Mail Server", "Preserve SMTP From Address", true);
    server->LocalOnly = false;
    server->RelayEnabled = true;
    // The three recipients differ on purpose: one relayed, one unknown name in a local domain, and
    // one known user.
    const QByteArrayList replies =
        Talk("203.0.113.9", {"EHLO c", "AUTH LOGIN", SmtpServerB64("bob"), SmtpServerB64("pw2"), "MAIL FROM:<bob@example.org>",
                             "RCPT TO:<y@elsewhere.example>", "RCPT TO:<nobody@example.org>", "RCPT TO:<alice@example.org>",
                             "DATA", "From: bob@example.org", "Subject: s", "", "text", "."});
    ASSERT_TRUE(replies.last().startsWith("250 OK Stored as ")) << replies.last().constData();
    std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + InboxMessages().value(0), 0, true);
    EXPECT_EQ(m->GetHeader("From"), QByteArray("bob@example.org"));
    // The entry is filed under the logon name bob and not under the sender address.
    EXPECT_EQ(server->TrafficQueue.Get(0), QByteArray("bob,1,1,1"));
}

TEST_F(SmtpServerFixture, SmtpServerSizeAndLineLimits)
{
    // "Subject: big" has 12 characters and the digits 10. That makes 22 and exceeds the limit of
    // 20 even before line ends are counted.
    server->MaxMessageSize = 20;
    const QByteArrayList replies = Talk(
        "127.0.0.1",
        {"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>", "DATA", "Subject: big", "",
         "0123456789", ".",
         // The connection stays usable; an overlong line inside the data refuses the message, and the
         // lines after it are still data, never commands.
         "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>", "DATA", "Subject: s", TooLongMark,
         "RCPT TO:<bob@example.org>", "QUIT", ".",
         TooLongMark, "NOOP"});
    // The overlong data line costs one 552 for the whole message; the RCPT and QUIT after it are
    // swallowed up to the dot. The next 552 answers the overlong line sent as a command, and the
    // reply to NOOP proves that the session outlived both.
    EXPECT_EQ(replies, (QByteArrayList{"250 OK  Hello c [127.0.0.1]", "250 OK", "250 OK", "354 We're ready, send it!",
                                       "552 Failed, message exceeds size limit", "250 OK", "250 OK",
                                       "354 We're ready, send it!", "552 Max line length exceeded",
                                       "552 Max line length exceeded", "250 OK"}));
    EXPECT_TRUE(InboxMessages().isEmpty());
}

// Empty data lines count with their CR LF: endless ones reach the size limit instead of growing
// the message without bound.
TEST_F(SmtpServerFixture, SmtpServerEmptyDataLinesCountTowardsTheSizeLimit)
{
    server->MaxMessageSize = 20;
    QByteArrayList lines = {"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>", "DATA"};
    // Ten empty lines hold no text at all but 20 bytes of line ends. If only text counted, the
    // total would be 0 and the message would be stored.
    for (int i = 0; i < 10; ++i)
        lines << QByteArray();
    lines << ".";
    EXPECT_EQ(Talk("127.0.0.1", lines).last(), QByteArray("552 Failed, message exceeds size limit"));
    EXPECT_TRUE(InboxMessages().isEmpty());
}

TEST_F(SmtpServerFixture, SmtpServerDropFolders)
{
    // With a drop folder set, local and radio mail becomes an .eml file there; a message with only
    // relayed recipients goes to the relay folder.
    server->DropFolder = root_ + "Drop/";
    server->RelayDropFolder = root_ + "Relay/";
    server->RelayEnabled = true;
    server->LocalRelay = true;
    // The counter supplies the last number of the file name and is shared by both folders. From 3
    // on, the first message gets 003, the second skips the occupied 004 and gets 005, and the
    // relayed one gets 006, which leaves the counter at 7.
    server->SetDropCounter(3);
    // A file with the next name already there is kept, never overwritten.
    QDir().mkpath(QString::fromLocal8Bit(root_ + "Drop/"));
    ASSERT_TRUE(WriteStringToFile(root_ + "Drop/SMTPdrop20240501100005-001-004.eml", "keep me", false));

    const QByteArrayList msg = {"DATA", "Subject: s", "", ".x", "."};
    // One message for two recipients makes a single file, in which each of them has its own line.
    QByteArrayList replies =
        Talk("127.0.0.1", QByteArrayList{"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>",
                                         "RCPT TO:<N0CALL>"} + msg);
    EXPECT_EQ(replies.last(), QByteArray("250 OK Stored as SMTPdrop20240501100005-001-003.eml"));
    replies = Talk("127.0.0.1", QByteArrayList{"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"} + msg);
    EXPECT_EQ(replies.last(), QByteArray("250 OK Stored as SMTPdrop20240501100005-001-005.eml"));
    replies = Talk("127.0.0.1", QByteArrayList{"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<y@elsewhere.example>"} + msg);
    EXPECT_EQ(replies.last(), QByteArray("250 OK Stored as SMTPrelay20240501100005-001-006.eml"));
    EXPECT_EQ(server->DropCounter(), 7);

    EXPECT_EQ(FileBytes(root_ + "Drop/SMTPdrop20240501100005-001-004.eml"), QByteArray("keep me"));
    const QByteArray text = FileBytes(root_ + "Drop/SMTPdrop20240501100005-001-003.eml");
    // The envelope stands before the message: the sender, then one x-receiver line for each
    // recipient, then the Received line with which the message itself begins.
    EXPECT_TRUE(text.startsWith("x-sender: x@far.example\r\nx-receiver: alice@example.org\r\n"
                                "x-receiver: radio:N0CALL\r\nReceived: from c (127.0.0.1) by example.org"))
        << text.constData();
    // The leading dot of ".x" is gone in the drop file too, so whatever picks the file up gets the
    // plain text.
    EXPECT_TRUE(text.endsWith("\r\nSubject: s\r\n\r\nx\r\n")) << text.constData();

    // The number has three digits, so after 999 the counter starts again at 0.
    server->SetDropCounter(999);
    replies = Talk("127.0.0.1", QByteArrayList{"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>"} + msg);
    EXPECT_EQ(replies.last(), QByteArray("250 OK Stored as SMTPdrop20240501100005-001-999.eml"));
    EXPECT_EQ(server->DropCounter(), 0);
}

// A store that cannot write (full disk): the client is told to try later, nothing is left half
// stored, and the operator hears of it once.
TEST_F(SmtpServerFixture, SmtpServerRefusesWhatItCannotStore)
{
    // Collects the notices meant for the operator, so that the test can count them.
    struct Recorder : TRouterNotifications {
        void StoreFailed(const QByteArray& text) override { told << text; }
        QByteArrayList told;
    } recorder;
    SetRouterNotifications(&recorder);
    // Called before the failures and again at the end, so that neither an earlier failure nor this
    // one affects whether another test sees a notice.
    StoreSucceeded();
    const QByteArrayList msg = {"HELO c", "MAIL FROM:<x@far.example>", "RCPT TO:<alice@example.org>",
                                "DATA", "Subject: s", "", "text", "."};
    {
        // The folder refuses writes only within this block. Two attempts are made because one
        // could not show that a repeated failure stays silent.
        TFullDisk inbox(InBoxFolder);
        for (int i = 0; i < 2; ++i) {
            const QByteArrayList replies = Talk("127.0.0.1", msg);
            ASSERT_FALSE(replies.isEmpty());
            EXPECT_EQ(replies.last(), QByteArray("452 Insufficient storage, try later: Message could not be stored"));
        }
        EXPECT_TRUE(InboxMessages().isEmpty());
        // The folder for faulty messages must be empty too: a message refused with 452 will be
        // sent again by the client, and a copy kept here would be a second one.
        EXPECT_TRUE(FilesIn(root_ + FaultyRouterFolder + '/', "*.msg").isEmpty());
    }
    EXPECT_EQ(recorder.told.size(), 1);

    // The same failure on the drop path, which writes its file without the inbox and so has its
    // own reply text.
    server->DropFolder = Make("Drop/");
    {
        TFullDisk drop(server->DropFolder);
        const QByteArrayList replies = Talk("127.0.0.1", msg);
        ASSERT_FALSE(replies.isEmpty());
        EXPECT_TRUE(replies.last().startsWith("452 Insufficient storage, try later: Could not be written: "))
            << replies.last().constData();
        EXPECT_TRUE(FilesIn(server->DropFolder, "*.eml").isEmpty());
    }
    // The recorder is a local object and was registered by address, so it has to be taken out
    // before the function ends.
    SetRouterNotifications(nullptr);
    StoreSucceeded();
}

TEST_F(SmtpServerFixture, SmtpServerRefusesBlacklistedPeers)
{
    // Written before the server is built, so the list is in place whenever the server reads it.
    // That is why this test does not use the fixture's server, which already exists.
    ASSERT_TRUE(WriteStringToFile(root_ + "HardIPBlackList.txt", "198.51.100.7\r\n", false));
    TSMTPServer fresh;
    // This list holds address=time entries, whereas the file holds bare addresses. Both must lead
    // to the same refusal.
    fresh.IPBlacklist.Add("203.0.113.66=2024/05/01 09:00:00");
    for (const char* peer : {"198.51.100.7", "203.0.113.66"}) {
        SCOPED_TRACE(peer);
        TScriptLink link(peer);
        link.Input.push_back("HELO c");
        fresh.TCPServerExecute(link);
        // The 421 takes the place of the greeting, and the HELO already waiting gets no answer.
        EXPECT_EQ(link.Replies(), QByteArrayList{"421 Service not available"});
    }
    QByteArrayList log;
    fresh.LogQueue.TakeAll(&log);
    // The refusal is the very first entry: no "Connection from" line is logged for such a peer.
    EXPECT_TRUE(log.first().endsWith("[00 tx] 421 Service not available (blacklisted, sent to 198.51.100.7)"));
}

TEST(SmtpServerShared, SmtpServerLocalAddresses)
{
    // The table checks both edges of the private 172 range: 172.16 and 172.31 are inside, 172.15
    // and 172.32 outside. The whole 127 block is local, while the IPv6 loopback, an empty string
    // and text that is no address are not.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true},      {"127.5.6.7", true},        {"10.1.2.3", true},     {"172.16.0.1", true},
        {"172.31.255.255", true}, {"172.32.0.1", false},      {"172.15.9.9", false},  {"192.168.1.5", true},
        {"192.169.1.5", false},   {"203.0.113.9", false},     {"", false},            {"::1", false},
        {"11.0.0.1", false},      {"x.y.z.w", false},
    };
    for (const auto& [address, local] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(IsLocalAddress(address), local);
    }
    EXPECT_TRUE(BlacklistLineMatches("10.0.0.1=2024/01/01 10:00:00", "10.0.0.1"));
    EXPECT_FALSE(BlacklistLineMatches("10.0.0.10", "10.0.0.1"));
}

// Python's smtplib logs on and sends one message with a dot-stuffed line over 127.0.0.1.
TEST_F(SmtpServerFixture, SmtpServerServesSmtplib)
{
    server->BindAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port, so the test cannot collide with a running mail
    // server. The real number is read back from ListeningPorts.
    server->Ports = "0";
    server->SetEnabled(true);
    ASSERT_TRUE(server->Enabled());
    ASSERT_EQ(server->ListeningPorts().size(), 1u);
    const quint16 port = server->ListeningPorts()[0];
    ASSERT_NE(port, 0);

    // The second logon uses a new connection, because a session with one failed logon refuses even
    // the right password. smtplib greets only once per connection, so the limit of one greeting a
    // minute is not met.
    const QByteArray script = R"(
import smtplib, sys
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=10)
try:
    s.login('alice', 'wrong')
except smtplib.SMTPAuthenticationError as e:
    print('refused', e.smtp_code)
s.quit()
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=10)
s.login('alice', 'secret')
s.sendmail('x@far.example', ['alice@example.org'], 'Subject: hi\r\n\r\nline one\r\n.dot line\r\n')
s.quit()
print('sent')
)";
    const QByteArray out = RunPython(script, port);
    // Stopped before the checks, so that no new session can add to the store or the log while they
    // are read.
    server->SetEnabled(false);
    EXPECT_EQ(out, QByteArray("refused 535\nsent\n"));
    const QByteArrayList stored = InboxMessages();
    ASSERT_EQ(stored.size(), 1);
    std::unique_ptr<TMail> m = TMail::CreateFromFile(InBoxFolder + stored[0], 0, true);
    // smtplib doubles the leading dot when sending and the server removes one again, so the line
    // arrives as it was written.
    EXPECT_EQ(m->Body, (QByteArrayList{"line one", ".dot line"}));
    EXPECT_EQ(m->GetHeader("X-BV-RCPT"), QByteArray("alice@example.org"));
    const QByteArrayList log = Log();
    // The log names the port actually opened, not the 0 that was configured.
    EXPECT_TRUE(log.first().endsWith("[00 --] Listening on port " + QByteArray::number(port)));
}

}  // namespace
