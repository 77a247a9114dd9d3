// The local POP3 server: scripted dialogues asserting the exact replies and state rules, logon
// from local and remote peers, the mailbox built from the messages posted for "POP.<user>", what
// QUIT and a dropped connection do to them, and one session of Python's poplib over 127.0.0.1.

#include "MailServerTestSupport.h"
#include "Md5.h"
#include "Pop3Server.h"
#include "ThreadStringList.h"

using namespace mailservertest;

namespace {

// Each test gets its own message store and a new server object on top of it, so settings changed
// by one test do not reach the next. Alice starts with two posted messages and bob with one. Most
// tests run their dialogue through Talk and then look at the replies and at the status of the
// message files.
class Pop3ServerFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        server = std::make_unique<TPOPServer>();
        server->ProductName = "Brevant";
        server->GatewayDomain = "gate.example";
        server->LocalDomains = "example.org";
        // Entries read name=password. "nopass=" is a known name whose stored password is empty,
        // and dora's password holds a blank, so PASS has to take the whole rest of its line.
        server->Users.Assign(QByteArrayList{"alice=secret", "nopass=", "dora=two words"});
        // The first message carries its addresses only in X-To and X-From and has no Message-ID,
        // so the served header must be made from other fields. Its body line ".x" begins with a
        // dot and must go out as "..x". The second message has plain To and From fields.
        first = Post("first.msg", "POP.alice",
                     "X-To: alice@example.org\r\nX-From: bob@far.example\r\nSubject: One\r\nX-Via: POP.alice\r\n"
                     "X-Status: Posted\r\nX-MID: MID0001\r\nDate: Wed, 1 May 2024 09:00:00 +0000",
                     "Hello\r\n.x\r\nBye\r\n");
        second = Post("second.msg", "POP.alice",
                      "To: alice@example.org\r\nFrom: carol@far.example\r\nSubject: Two\r\nX-Via: POP.alice",
                      "Second body\r\n");
        // Bob's message must stay out of alice's mailbox: her STAT answers 2, and message number 3
        // does not exist for her.
        Post("other.msg", "POP.bob", "To: bob@example.org\r\nSubject: Not yours", "x\r\n");
    }
    void TearDown() override
    {
        // The server goes before the store it works on, the reverse of the order in SetUp.
        server.reset();
        StoreFixture::TearDown();
    }

    // Runs one whole session with all input queued beforehand and returns the reply lines. The
    // greeting is removed only if it is the expected one, so replies[0] answers the first command;
    // after a USER and PASS pair the next reply is at index 2. Each call is a new connection, but
    // server state such as LocalUsers and FailedLogons lasts from one call to the next.
    QByteArrayList Talk(const QByteArray& peer, const QByteArrayList& lines)
    {
        TScriptLink link(peer);
        for (const QByteArray& l : lines)
            link.Input.push_back(l);
        server->TCPServerExecute(link);
        QByteArrayList replies = link.Replies();
        if (!replies.isEmpty() && replies.first().startsWith("+OK Brevant POP3 Server ready"))
            replies.removeFirst();
        return replies;
    }
    // Gives the name with its domain, which is the one in LocalDomains; the server must find the
    // user "alice" from it. These two commands take up replies 0 and 1.
    static QByteArrayList Logon() { return {"USER alice@example.org", "PASS secret"}; }

    std::unique_ptr<TPOPServer> server;
    // Paths of alice's two message files. They serve to read a status back, to load the file again
    // and to compute the expected UIDL value.
    QByteArray first, second;
};

TEST_F(Pop3ServerFixture, Pop3ServerCommandsByState)
{
    const QByteArrayList replies =
        Talk("127.0.0.1", {"PASS x", "STAT", "XTND XMIT", "", "CAPA", "USER alice", "USER alice", "AUTH", "QUIT"});
    // Nine commands give fourteen lines, since CAPA alone answers with six. The empty input line
    // is treated as a command with an empty name, hence the two blanks after -ERR. For XTND XMIT
    // only the first word is named. QUIT without a logon says goodbye without a count of deleted
    // messages.
    const QByteArrayList expected = {
        "-ERR PASS not allowed in Idle state",
        "-ERR STAT not allowed in Idle state",
        "-ERR XTND command is not supported!",
        "-ERR  command is not supported!",
        "+OK", "TOP", "USER", "UIDL", "EXPIRE 30", ".",
        "+OK password required for alice",
        "-ERR USER not allowed in Authorization state",
        "-ERR AUTH command is not supported!",
        "+OK Ta-ta from Brevant's POP server!",
    };
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(Talk("127.0.0.1", {"USER alice", "PASS secret", "USER alice"}).last(),
              QByteArray("-ERR USER not allowed in Transaction state"));
}

TEST_F(Pop3ServerFixture, Pop3ServerLogon)
{
    // One logon attempt and its outcome. The flag ok decides both the reply to PASS and whether
    // FailedLogons gains an entry; localUsersAfter is the whole text of LocalUsers after the
    // session.
    struct Case {
        const char* name;
        const char* peer;
        bool createLocal;
        bool localOnly;
        QByteArray user;
        QByteArray pass;
        bool ok;
        QByteArray localUsersAfter;
    };
    const std::vector<Case> cases = {
        {"local, right password", "127.0.0.1", false, true, "alice", "secret", true, ""},
        {"password case matters", "127.0.0.1", false, true, "alice", "SECRET", false, ""},
        {"password with a blank", "127.0.0.1", false, true, "dora", "two words", true, ""},
        {"first word of a password with a blank", "127.0.0.1", false, true, "dora", "two", false, ""},
        {"local, wrong password", "192.168.1.5", false, true, "alice", "guess", false, ""},
        {"remote while local only", "203.0.113.9", false, true, "alice", "secret", false, ""},
        {"remote", "203.0.113.9", false, false, "alice", "secret", true, ""},
        {"remote, stored password empty", "203.0.113.9", false, false, "nopass", "", false, ""},
        {"local, no stored password", "127.0.0.1", false, true, "nopass", "", false, ""},
        {"local registers a new name", "127.0.0.1", true, true, "newbie", "pw", true, "newbie=pw"},
        {"local registers a name without password", "127.0.0.1", true, true, "nopass", "pw", true, "nopass=pw"},
        {"no takeover of a user with a password", "127.0.0.1", true, true, "alice", "other", false, ""},
        {"no dotted names", "127.0.0.1", true, true, "alice.x", "pw", false, ""},
        {"remote cannot register", "203.0.113.9", true, false, "stranger", "pw", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->CreateLocal = c.createLocal;
        server->LocalOnly = c.localOnly;
        // One server runs through all rows, so both lists must be emptied first. Otherwise
        // "newbie=pw" would still be there in the next row, and the expected failure count of 1
        // would grow with each refusal.
        server->LocalUsers.Clear();
        server->FailedLogons.Clear();
        const QByteArrayList replies = Talk(c.peer, {"USER " + c.user, "PASS " + c.pass});
        // Must stop the test here on a wrong size, because replies[1] is read next.
        ASSERT_EQ(replies.size(), 2);
        // The refusal has the same text whatever the cause, so a client cannot tell a wrong
        // password from an unknown name or a peer that is not admitted.
        EXPECT_EQ(replies[1], c.ok ? QByteArray("+OK") : QByteArray("-ERR authentication failure"));
        EXPECT_EQ(server->FailedLogons.Count(), c.ok ? 0 : 1);
        EXPECT_EQ(server->LocalUsers.Text().trimmed(), c.localUsersAfter);
    }
    // A registered name opens only with its password afterwards.
    server->CreateLocal = true;
    server->LocalUsers.Assign(QByteArrayList{"newbie=pw"});
    EXPECT_EQ(Talk("127.0.0.1", {"USER newbie", "PASS other"}).last(), QByteArray("-ERR authentication failure"));
    // The refused attempt must not overwrite the stored password either, although CreateLocal is
    // on.
    EXPECT_EQ(server->LocalUsers.GetValue("newbie"), QByteArray("pw"));

    // The fourth PASS closes the connection without a reply; no password reaches the log.
    const QByteArrayList replies = Talk("127.0.0.1", {"USER alice", "PASS a", "PASS b", "PASS c", "PASS secret", "NOOP"});
    // Four replies are one for USER and one for each of the first three PASS lines. The right
    // password comes too late as the fourth, and NOOP is never answered.
    EXPECT_EQ(replies.size(), 4);
    QByteArrayList log;
    server->LogQueue.TakeAll(&log);
    for (const QByteArray& line : log)
        EXPECT_FALSE(line.contains("secret") || line.contains("PASS a")) << line.constData();
}

TEST_F(Pop3ServerFixture, Pop3ServerServesTheMailbox)
{
    // Uses its own link instead of Talk because it needs the BeforeLine hook. The greeting
    // therefore stays in the replies and every index is one higher: 0 greeting, 1 USER, 2 PASS, 3
    // STAT, 4 to 7 LIST.
    TScriptLink link("127.0.0.1");
    for (const char* l : {"USER alice", "PASS secret", "STAT", "LIST", "UIDL", "UIDL 2", "RETR 0", "RETR 99", "RETR abc",
                          "TOP 1", "RETR 1", "TOP 1 -1"})
        link.Input.push_back(l);
    // The status has to be read in the middle of the session. Logon marks alice's messages
    // "Sending", and the end of the connection turns them back to "Posted", so a look afterwards
    // would show nothing.
    bool sendingSeen = false;
    link.BeforeLine = [&](const QByteArray& line) {
        if (line == "STAT")
            sendingSeen = Status(first) == "Sending" && Status(second) == "Sending";
    };
    server->TCPServerExecute(link);
    EXPECT_TRUE(sendingSeen);
    const QByteArrayList r = link.Replies();

    const QByteArray stat = r.value(3);
    EXPECT_TRUE(stat.startsWith("+OK 2 ")) << stat.constData();
    EXPECT_EQ(r.mid(4, 4).value(0), QByteArray("+OK"));
    EXPECT_TRUE(r.value(5).startsWith("1 ") && r.value(6).startsWith("2 ") && r.value(7) == ".");

    // The served form (TOP 1): internal fields gone, To and From taken from X-To and X-From.

    const int topAt = r.indexOf("-ERR bad message number (abc)") + 1;
    // indexOf gives -1 if the line is missing, which the added 1 turns into 0; a value above 0
    // means it was found. In a good run the refusals of RETR 0, 99 and abc are at 13, 14 and 15,
    // so topAt is 16.
    ASSERT_GT(topAt, 0);
    EXPECT_EQ(r[topAt - 3], QByteArray("-ERR bad message number (0)"));
    EXPECT_EQ(r[topAt - 2], QByteArray("-ERR bad message number (99)"));
    EXPECT_EQ(r[topAt], QByteArray("+OK"));
    const int topEnd = r.indexOf(".", topAt);
    const QByteArrayList header = r.mid(topAt + 1, topEnd - topAt - 2);
    EXPECT_TRUE(r[topEnd - 1].isEmpty());  // TOP 1 without a count: header and the empty line only
    EXPECT_TRUE(header.contains("To: alice@example.org"));
    EXPECT_TRUE(header.contains("From: bob@far.example"));
    EXPECT_TRUE(header.contains("Subject: One"));
    for (const QByteArray& line : header)
        EXPECT_FALSE(line.startsWith("X-")) << line.constData();
    // The posted message has no Message-ID, so the server has to supply one. Its end is fixed by
    // the file's base name, "first", and by GatewayDomain; what comes before that is not checked.
    bool hasId = false;
    for (const QByteArray& line : header)
        hasId = hasId || (line.toLower().startsWith("message-id: <") && line.endsWith(".first@gate.example>"));
    EXPECT_TRUE(hasId) << header.join('|').constData();

    // RETR: octets count the lines sent, before dot-stuffing.
    const QByteArray retrLine = r[topEnd + 1];
    ASSERT_TRUE(retrLine.startsWith("+OK ") && retrLine.endsWith(" octets")) << retrLine.constData();
    // A negative line count is refused, not taken as the whole message.
    EXPECT_EQ(r.last(), QByteArray("-ERR bad line count (-1)"));
    // Everything after the RETR status line up to its closing dot. The very last reply is left
    // out, as it belongs to TOP 1 -1.
    const QByteArrayList body = r.mid(topEnd + 2, r.size() - topEnd - 3);
    ASSERT_GE(body.size(), 4);
    EXPECT_EQ(body.mid(body.size() - 4), (QByteArrayList{"Hello", "..x", "Bye", "."}));
    // Each line counts its length plus two for CR and LF, less one if a dot was added, and the
    // closing dot is not counted. The body here gives 7 for "Hello", 4 for "..x" and 5 for "Bye",
    // together 16, to which the header and the empty line are added.
    qint64 octets = 0;
    for (const QByteArray& line : body.mid(0, body.size() - 1))
        octets += (line.startsWith("..") ? line.size() - 1 : line.size()) + 2;
    EXPECT_EQ(retrLine, "+OK " + QByteArray::number(octets) + " octets");

    // UIDL: MD5 of the lower-cased path.
    EXPECT_TRUE(r.contains("+OK 2 " + MD5Hex(second.toLower())));
    // The entry in the full UIDL listing has no +OK before it, unlike the answer to UIDL 2 above.
    EXPECT_TRUE(r.contains("1 " + MD5Hex(first.toLower())));

    // Dropped without QUIT: both are posted again and nothing was filed.
    EXPECT_EQ(Status(first), QByteArray("Posted"));
    EXPECT_EQ(Status(second), QByteArray("Posted"));
    EXPECT_EQ(OpenMailFiles().Count(), 0);
}

// A line count past what the server's integers hold (fetchmail and others ask for "all" that way)
// gives the whole message, like any count beyond the body; a count that is no number gives none.
TEST_F(Pop3ServerFixture, Pop3ServerTopWithHugeLineCount)
{
    // The first count is too large for 32 bits, the second even for 64, so both ways of
    // overflowing are covered.
    const QByteArrayList r = Talk("127.0.0.1", {"USER alice", "PASS secret", "TOP 1 99999999999",
                                                "TOP 1 999999999999999999999999", "TOP 1 x"});
    const QByteArrayList whole = {"", "Hello", "..x", "Bye", "."};
    // The search starts at 2 because the reply to PASS is also a bare "+OK", at index 1.
    int at = r.indexOf("+OK", 2);
    for (int round = 0; round < 2; ++round) {
        ASSERT_GT(at, 0) << r.join('|').constData();
        // A lone dot can only be the end of the answer, since body lines that begin with a dot are
        // sent with a second one.
        const int end = r.indexOf(".", at);
        ASSERT_GT(end, at);
        EXPECT_EQ(r.mid(end - 4, 5), whole) << round;
        // Moves on to the next TOP answer. If there is none, at becomes -1 and the assertion in
        // the next round, or the one after the loop, stops the test.
        at = r.indexOf("+OK", end);
    }
    ASSERT_GT(at, 0);
    const int end = r.indexOf(".", at);
    // TOP 1 x still gets +OK, but the empty line after the header comes right before the dot, so
    // no body was sent. A negative count, in contrast, is refused with -ERR.
    EXPECT_TRUE(r[end - 1].isEmpty());
    EXPECT_FALSE(r.mid(at, end - at).contains("Hello"));
}

// The sessions build on each other: the first must leave both messages posted, or the numbers used
// in the second would not fit.
TEST_F(Pop3ServerFixture, Pop3ServerQuitFilesDeletedMessagesOnce)
{
    QByteArrayList replies = Talk("127.0.0.1", Logon() + QByteArrayList{"DELE 1", "RSET", "QUIT"});
    EXPECT_EQ(replies.last(), QByteArray("+OK Ta-ta from Brevant's POP server!"));
    EXPECT_EQ(Status(first), QByteArray("Posted"));

    replies = Talk("127.0.0.1", Logon() + QByteArrayList{"DELE 1", "DELE 1", "DELE 3", "QUIT"});
    // The refused second DELE 1 must not raise the count in the farewell, which stays at 1.
    EXPECT_EQ(replies.mid(2), (QByteArrayList{"+OK", "-ERR message 1 already deleted", "-ERR bad message number (3)",
                                              "+OK Ta-ta from Brevant's POP server, 1 messages deleted."}));
    EXPECT_EQ(Status(first), QByteArray("Sent"));
    EXPECT_EQ(Status(second), QByteArray("Posted"));
    // Loads the message from disk again, because the delivery note is written into the file
    // itself.
    std::unique_ptr<TMail> m = TMail::CreateFromFile(first, 0, true);
    ASSERT_FALSE(m->LoadFailed);
    ASSERT_FALSE(m->Header.isEmpty());
    // The note must be the first header line. It names the user as plain "alice" although the
    // logon used the full address, and the text after the semicolon is left unchecked.
    EXPECT_TRUE(m->Header.first().startsWith("X-Delivered:  to 127.0.0.1 by example.org (127.0.0.1) with POP3 for alice; "))
        << m->Header.first().constData();

    // The next logon sees only what is left.
    replies = Talk("127.0.0.1", Logon() + QByteArrayList{"STAT", "QUIT"});
    EXPECT_TRUE(replies[2].startsWith("+OK 1 ")) << replies[2].constData();
}

// A mailbox holds what is posted for "POP." and its user, never a message of another channel or of a
// user whose name its own begins with.
TEST_F(Pop3ServerFixture, Pop3ServerMailboxHoldsOnlyTheUsersOwnPostings)
{
    server->Users.Assign(QByteArrayList{"alice=secret", "FTP=ftppw", "john=jpw", "john.doe=jdpw"});
    const QByteArray sync = Post("sync.msg", "FTP", "To: far@example.net\r\nSubject: By sync", "x\r\n");
    const QByteArray johns = Post("john.msg", "POP.john", "To: john@example.org\r\nSubject: For John", "x\r\n");
    // Two channels separated by a semicolon. The mailbox of a dotted user is posted to with the
    // part after the dot in front: "john.doe" is reached as "doe.POP.john". John must not get this
    // message although its channel ends in "POP.john".
    const QByteArray both = Post("both.msg", "FTP;doe.POP.john", "To: jd@example.org\r\nSubject: Both", "x\r\n");
    // The blank at the end of "+OK 1 " keeps a count such as 10 from matching.
    struct Case {
        const char* user;
        const char* password;
        const char* stat;
    } cases[] = {
        {"FTP", "ftppw", "+OK 0 0"},
        {"john.doe", "jdpw", "+OK 1 "},
        {"john", "jpw", "+OK 1 "},
    };
    // These sessions quit without DELE, so the messages stay posted and the session after the loop
    // can still delete john.doe's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const QByteArrayList r =
            Talk("127.0.0.1", {"USER " + QByteArray(c.user), "PASS " + QByteArray(c.password), "STAT", "QUIT"});
        ASSERT_EQ(r.size(), 4);
        EXPECT_TRUE(r[2].startsWith(c.stat)) << r[2].constData();
    }
    // Taking "john.doe"'s one message and quitting files it; the others wait for their own.
    Talk("127.0.0.1", {"USER john.doe", "PASS jdpw", "DELE 1", "QUIT"});
    EXPECT_EQ(Status(both), QByteArray("Sent"));
    EXPECT_EQ(Status(sync), QByteArray("Posted"));
    EXPECT_EQ(Status(johns), QByteArray("Posted"));
    EXPECT_EQ(OpenMailFiles().Count(), 0);
}

// fetchmail sends "LIST n" and then "RETR n" and warns when the sizes differ; a message marked
// deleted is gone for every command until RSET; USER may start again after a refused PASS.
TEST_F(Pop3ServerFixture, Pop3ServerSizesAndDeletedMessagesAsClientsReadThem)
{
    const QByteArrayList r = Talk("127.0.0.1", Logon() + QByteArrayList{"LIST 1", "RETR 1", "LIST", "STAT", "DELE 2",
                                                                       "STAT", "LIST", "UIDL", "LIST 2", "RETR 2",
                                                                       "TOP 2 0", "UIDL 2", "DELE 2", "RSET", "STAT"});
    ASSERT_GE(r.size(), 4);
    const QByteArray listOne = r[2];
    const QByteArray retrOne = r[3];
    ASSERT_TRUE(listOne.startsWith("+OK 1 ") && retrOne.endsWith(" octets")) << listOne.constData();
    // Cuts off the six characters of "+OK 1 " and keeps the size alone.
    const QByteArray size1 = listOne.mid(6);
    EXPECT_EQ(retrOne, "+OK " + size1 + " octets");
    // The first lone dot from index 4 on ends the RETR answer, so the reply to LIST starts right
    // behind it. Without such a dot the result is 0, which the next assertion catches.
    const int listAt = r.indexOf(".", 4) + 1;
    ASSERT_GT(listAt, 0);
    ASSERT_EQ(r.value(listAt), QByteArray("+OK"));
    ASSERT_TRUE(r.value(listAt + 1) == "1 " + size1 && r.value(listAt + 2).startsWith("2 ")) << r.value(listAt + 1).constData();
    const QByteArray size2 = r[listAt + 2].mid(2);
    EXPECT_EQ(r.value(listAt + 3), QByteArray("."));
    EXPECT_EQ(r.value(listAt + 4), "+OK 2 " + QByteArray::number(size1.toLongLong() + size2.toLongLong()));
    // Replies from DELE 2 onwards. If the sizes were 300 and 200, STAT would give "+OK 2 500"
    // before the deletion, "+OK 1 300" after it and 500 again after RSET. The five equal errors
    // answer LIST, RETR, TOP, UIDL and the repeated DELE.
    const QByteArrayList expected = {
        "+OK",
        "+OK 1 " + size1,
        "+OK", "1 " + size1, ".",
        "+OK", "1 " + MD5Hex(first.toLower()), ".",
        "-ERR message 2 already deleted",
        "-ERR message 2 already deleted",
        "-ERR message 2 already deleted",
        "-ERR message 2 already deleted",
        "-ERR message 2 already deleted",
        "+OK",
        "+OK 2 " + QByteArray::number(size1.toLongLong() + size2.toLongLong()),
    };
    EXPECT_EQ(r.mid(listAt + 5), expected);

    // A second USER is accepted here because a refused PASS came between; directly after the first
    // USER it would be an error.
    EXPECT_EQ(Talk("127.0.0.1", {"USER alice", "PASS wrong", "USER alice", "PASS secret"}),
              (QByteArrayList{"+OK password required for alice", "-ERR authentication failure",
                              "+OK password required for alice", "+OK"}));
}

TEST_F(Pop3ServerFixture, Pop3ServerRefusesBlacklistedPeer)
{
    server->IPBlacklist.Add("192.168.1.77");
    TScriptLink link("192.168.1.77");
    link.Input.push_back("USER alice");
    server->TCPServerExecute(link);
    // The refusal takes the place of the greeting and USER gets no answer. The replies are read
    // from the link because Talk would drop a greeting and so hide it.
    EXPECT_EQ(link.Replies(), QByteArrayList{"-ERR service unavailable"});
}

// Python's poplib fetches and deletes a message over 127.0.0.1.
TEST_F(Pop3ServerFixture, Pop3ServerServesPoplib)
{
    server->BindAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port, so the test cannot collide with a running
    // service. The real number is known only once the server is enabled, and is then handed to the
    // script as its argument.
    server->Port = 0;
    server->SetEnabled(true);
    ASSERT_TRUE(server->Enabled());
    const quint16 port = server->ListeningPort();
    ASSERT_NE(port, 0);
    // Prints the message count, the body of message 1 and the farewell. The split at the first
    // empty line cuts off the header, and latin-1 can decode any byte.
    const QByteArray script = R"(
import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=10)
p.user('alice')
p.pass_('secret')
print(p.stat()[0])
resp, lines, octets = p.retr(1)
print(b'\n'.join(lines).decode('latin-1').split('\n\n', 1)[1])
p.dele(1)
print(p.quit().decode())
)";
    const QByteArray out = RunPython(script, port);
    server->SetEnabled(false);
    // The body shows ".x" with one dot, because poplib removes the dot the server added.
    EXPECT_EQ(out, QByteArray("2\nHello\n.x\nBye\n+OK Ta-ta from Brevant's POP server, 1 messages deleted.\n"));
    EXPECT_EQ(Status(first), QByteArray("Sent"));
    EXPECT_EQ(Status(second), QByteArray("Posted"));
}

}  // namespace
