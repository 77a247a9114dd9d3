// Reply and forward rules: subjects, reply path, reply addressing, forward body, quoting.

#include "MainWindowTestSupport.h"
#include "ReplyForward.h"

#include "MessageParser.h"

namespace {

// Gives the reply and forward tests an inbox under the test's own root and a working message
// parser, both set after the base fixture has prepared that root.
class ReplyForwardRules : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        InstallMessageParser();
        InBoxFolder = root_ + "Inbox/";
        CreateFolderPath(InBoxFolder);
    }
    void TearDown() override
    {
        // The codecs are global, so an empty set replaces them before the base class cleans up;
        // later tests then do not run with this one's.
        SetMailCodecs(TMailCodecs{});
        MainWindowTest::TearDown();
    }
    // Writes the text byte for byte into the inbox and returns its full path. A failed write is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    QByteArray Message(const QByteArray& name, const QByteArray& text)
    {
        const QByteArray path = InBoxFolder + name;
        EXPECT_TRUE(Write(path, text));
        return path;
    }
};

TEST_F(ReplyForwardRules, Subjects)
{
    // Repeated "Re:" prefixes shrink to one in any case, along with extra blanks. strip is a
    // comma-separated list of texts to remove; the quotes keep the blank that belongs to "[list]
    // ". An empty subject still gets its prefix.
    struct Case {
        const char *subject, *strip, *reply;
    } cases[] = {
        {"Hello", "", "Re: Hello"},
        {"Re: Re: Hello", "", "Re: Hello"},
        {"RE:  Hello", "", "Re: Hello"},
        {"[list] Hello", "\"[list] \",SPAM", "Re: Hello"},
        {"", "", "Re: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(ReplySubject(c.subject, c.strip), c.reply);
    }
    EXPECT_EQ(ForwardSubject("Hi"), "Fwd: Hi");
    // A subject already marked as forwarded, as "FW:" or "fwd:", is left as it stands.
    EXPECT_EQ(ForwardSubject("FW: Hi"), "FW: Hi");
    EXPECT_EQ(ForwardSubject("fwd: Hi"), "fwd: Hi");
}

TEST_F(ReplyForwardRules, ReplyViaNamesSystem)
{
    TSystemsEntry* tide = AddSystem("Tidewick", "W1AW");
    // This flag is the only setting in which the two systems differ here. With it "Tidewick.KPH"
    // is answered via the system itself; without it "Ham.KPH" is answered via the station after
    // the dot. A name without a dot is returned as it is.
    tide->PostToSystem = true;
    AddSystem("Ham", "W1AW");
    EXPECT_EQ(GetReplyVia({}), "");
    EXPECT_EQ(GetReplyVia("Tidewick.KPH"), "Tidewick");
    EXPECT_EQ(GetReplyVia("Ham.KPH"), "KPH");
    EXPECT_EQ(GetReplyVia("Other"), "Other");
}

TEST_F(ReplyForwardRules, ReplyToSameAddressGoesToFromAndCollectsCc)
{
    const QByteArray path = Message("5_K1ABC.msg",
                                    "From: \"Joe\" <joe@example.com>\r\nReply-to: JOE@example.com\r\n"
                                    "To: me@example.com, ann@example.com\r\nCc: joe@example.com, bob@example.com\r\n"
                                    "Subject: Re: Re: plans\r\nX-Via: Tidewick\r\nX-Type: Email; InMsg\r\n\r\nhi\r\n");
    TReplyResult r = BuildReply(path);
    ASSERT_TRUE(r.Mail);
    // The Reply-to differs from the From only in case, so the From is used, which keeps the
    // display name.
    EXPECT_EQ(r.Mail->GetHeader("To"), "\"Joe\" <joe@example.com>");
    EXPECT_EQ(r.Mail->GetHeader("Subject"), "Re: plans");
    // The file name without its extension serves as the reference to the answered message.
    EXPECT_EQ(r.Mail->GetHeader("X-In-Reply-To"), "5_K1ABC");
    // To comes first, then Cc, without the sender, who is already in the reply's To.
    EXPECT_EQ(r.Cc, "me@example.com, ann@example.com, bob@example.com");
    EXPECT_TRUE(r.Mail->Body.isEmpty());
    // State and type describe the received message and must not carry over to the new one.
    EXPECT_TRUE(r.Mail->GetHeader("X-Status").isEmpty());
    EXPECT_TRUE(r.Mail->GetHeader("X-Type").isEmpty());

    // A source that cannot be read gives no mail at all, so callers have to test Mail before using
    // it.
    EXPECT_FALSE(BuildReply(root_ + "missing.msg").Mail);
}

// Reply to everyone from a list message: each recipient once, whatever the case of its address,
// and none of the Reply-To addresses again in the Cc.
TEST_F(ReplyForwardRules, ReplyToEveryoneNamesEachRecipientOnce)
{
    UserIni->WriteString("Settings", "Default From-address", "w1aw@winlink.org");
    const QByteArray path = Message("12_LIST.msg",
                                    "From: Joe <joe@example.com>\r\n"
                                    "Reply-To: joe@example.com, club@lists.example.org\r\n"
                                    "To: \"Smith, John\" <john@example.com>, club@lists.example.org,\r\n"
                                    " \"Station W1AW\" <W1AW@winlink.org>\r\n"
                                    "Cc: JOHN@example.com, \"Doe, Jane\" <jane@example.org>, jane@example.org\r\n"
                                    "Subject: [club] Field Day\r\nX-Type: Email; InMsg\r\n\r\nroster\r\n");
    TReplyResult r = BuildReply(path);
    ASSERT_TRUE(r.Mail);
    EXPECT_EQ(r.Mail->GetHeader("To"), "joe@example.com, club@lists.example.org");
    // The club address is already in the To. John and Jane each occur twice, and the first
    // spelling wins, with its name. The commas inside "Smith, John" and "Doe, Jane" must not split
    // an address.
    EXPECT_EQ(r.Cc, "\"Smith, John\" <john@example.com>, \"Doe, Jane\" <jane@example.org>");
    EXPECT_EQ(r.Mail->GetHeader("Cc"), r.Cc);
}

// A Reply-To naming the sender and the list: the reply goes to both, however the sender is written.
TEST_F(ReplyForwardRules, ReplyToOfSenderAndListGoesToBoth)
{
    const char* replyTos[] = {
        "joe@example.com, club@lists.example.org",
        "Joe <joe@example.com>, club@lists.example.org",
        "\"Doe, Joe\" <JOE@example.com>; \"Club\" <club@lists.example.org>",
    };
    int n = 0;
    for (const char* replyTo : replyTos) {
        SCOPED_TRACE(replyTo);
        // The counter gives each message its own file: 31_LIST.msg, 32_LIST.msg and 33_LIST.msg.
        const QByteArray path = Message(QByteArray::number(30 + ++n) + "_LIST.msg",
                                        QByteArray("From: Joe <joe@example.com>\r\nReply-To: ") + replyTo
                                            + "\r\nTo: w1aw@winlink.org\r\nSubject: net\r\n\r\nhi\r\n");
        TReplyResult r = BuildReply(path);
        ASSERT_TRUE(r.Mail);
        // The header is taken over exactly as written, including the semicolon between the
        // addresses in the last case.
        EXPECT_EQ(r.Mail->GetHeader("To"), replyTo);
    }
}

// A message sent to blind copies names an empty group in its To: nobody there to answer.
TEST_F(ReplyForwardRules, ReplyToEveryoneSkipsAnEmptyGroup)
{
    // The group is recognised with or without the hyphen and with a blank before its semicolon. An
    // address after the group is still a recipient and goes to the Cc.
    struct Case {
        const char *to, *cc;
    } cases[] = {
        {"undisclosed-recipients:;", ""},
        {"Undisclosed recipients: ;", ""},
        {"undisclosed-recipients:;, ann@example.org", "ann@example.org"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        const QByteArray path = Message(QByteArray::number(20 + ++n) + "_BCC.msg",
                                        QByteArray("MIME-Version: 1.0\r\nFrom: joe@example.com\r\nTo: ") + c.to
                                            + "\r\nSubject: news\r\n\r\nhi\r\n");
        TReplyResult r = BuildReply(path);
        ASSERT_TRUE(r.Mail);
        EXPECT_EQ(r.Mail->GetHeader("To"), "joe@example.com");
        EXPECT_EQ(r.Cc, c.cc);
    }
}

TEST_F(ReplyForwardRules, RadioReplyGetsStationOfLastRoutingLine)
{
    const QByteArray path = Message("6_K1ABC.msg",
                                    "X-From: K1ABC\r\nX-To: W1AW\r\nSubject: test\r\nX-Type: Radio; InMsg\r\n\r\n"
                                    "R:240101/1200Z @:N0BBS.#NCA\r\nR:240101/1300Z @:KPH.#SF\r\n\r\nbody\r\n");
    TReplyResult r = BuildReply(path);
    ASSERT_TRUE(r.Mail);
    // Two routing lines open the body, N0BBS and then KPH; the lower one supplies the station that
    // is joined to the sender's call with "@".
    EXPECT_EQ(r.Mail->GetHeader("X-To"), "K1ABC@KPH.#SF");
    EXPECT_TRUE(r.Mail->GetHeader("To").isEmpty());
    EXPECT_EQ(r.Mail->GetHeader("Subject"), "Re: test");
}

TEST_F(ReplyForwardRules, ForwardOfTwoFiles)
{
    const QByteArray a = Message("1_A.msg", "X-From: K1ABC\r\nX-To: W1AW\r\nX-Date: 2024/01/01 10:00\r\n"
                                            "X-Mid: 1_A\r\nSubject: first\r\n\r\nbody one\r\n");
    const QByteArray b = Message("2_B.msg", "From: b@x.com\r\nTo: c@x.com\r\nSubject: second\r\n\r\nbody two\r\n");
    UserIni->WriteString("Settings", "Default From-address", "me@x.com");
    // The doubled comma leaves an empty name in the list, which must be skipped and not end the
    // forward.
    auto fwd = BuildForward(a + ",," + b, false);
    ASSERT_TRUE(fwd);
    EXPECT_EQ(fwd->GetHeader("Subject"), "Fwd: first");
    EXPECT_EQ(fwd->GetHeader("From"), "me@x.com");
    // The radio headers X-From, X-To and X-Date appear under their plain names and X-Mid is left
    // out. An empty line separates the two messages, but none follows the last.
    const QByteArrayList expected{"----- Original Message -----",
                                  "Subject: first",
                                  "From: K1ABC",
                                  "To: W1AW",
                                  "Date: 2024/01/01 10:00",
                                  "",
                                  "body one",
                                  "----- End of Original Message -----",
                                  "",
                                  "----- Original Message -----",
                                  "From: b@x.com",
                                  "To: c@x.com",
                                  "Subject: second",
                                  "",
                                  "body two",
                                  "----- End of Original Message -----"};
    EXPECT_EQ(fwd->Body, expected);
    // Kept headers: the message as it is.
    auto kept = BuildForward(a, true);
    // X-Mid is one of the headers the short form above leaves out, so finding it shows that the
    // full header was kept.
    EXPECT_TRUE(kept->Body.join('\n').contains("X-Mid: 1_A"));
}

// A folder named with a "," (as the index window allows) still gives its messages to a forward.
TEST_F(ReplyForwardRules, ForwardFromAFolderNamedWithAComma)
{
    // Splitting the file list at every comma would cut this path into "Club" and "
    // 2024/7_K1ABC.msg", neither of which exists.
    const QByteArray folder = root_ + "Club, 2024/";
    CreateFolderPath(folder);
    const QByteArray a = folder + "7_K1ABC.msg";
    ASSERT_TRUE(Write(a, "From: a@x.com\r\nSubject: net, schedule\r\n\r\nbody one\r\n"));
    const QByteArray b = Message("8_K2DEF.msg", "From: b@x.com\r\nSubject: second\r\n\r\nbody two\r\n");
    auto fwd = BuildForward(a + ',' + b, false);
    ASSERT_TRUE(fwd);
    EXPECT_EQ(fwd->GetHeader("Subject"), "Fwd: net, schedule");
    const QByteArray body = fwd->Body.join('\n');
    EXPECT_TRUE(body.contains("body one")) << body.constData();
    EXPECT_TRUE(body.contains("body two")) << body.constData();
    // Both texts could also turn up in one block; the count shows that each file got its own.
    EXPECT_EQ(fwd->Body.count("----- Original Message -----"), 2);
}

TEST_F(ReplyForwardRules, QuoteKeepsParagraphsAndWraps)
{
    const QByteArray text = "one two three four\nfive six\n\nseven eight";
    // Lines end short of the given width: "one two three four" has 18 characters and is already
    // broken before "four" at width 20. With true the line breaks of a paragraph are joined before
    // wrapping, and an empty line becomes a lone ">".
    EXPECT_EQ(QuoteText(text, 20, true), ">one two three\r\n>four five six\r\n>\r\n>seven eight\r\n");
    // With false each line is quoted by itself, so the break between a and b stays.
    EXPECT_EQ(QuoteText("a\nb", 72, false), ">a\r\n>b\r\n");
    EXPECT_EQ(QuoteText("a\nb", 72, true), ">a b\r\n");
    EXPECT_EQ(QuoteLineWidth(), 72);
    // A word longer than the line, and a cut that leaves a blank in front of the rest.
    EXPECT_EQ(QuoteText("averyveryverylongword x y", 10, true), ">averyveryverylongword\r\n>x y\r\n");
    EXPECT_EQ(QuoteText("aaaaaa  bbbbbbbbb c", 10, true), ">aaaaaa\r\n>bbbbbbbbb\r\n>c\r\n");

    // A paragraph of thousands of lines is wrapped whole: two five-letter words to a line.
    QByteArrayList words, expected;
    for (int i = 0; i < 4000; ++i)
        words.append('w' + QByteArray::number(i).rightJustified(4, '0'));
    // The number of words is even, so i + 1 stays inside the list. Three words would take 17
    // characters, which no longer fit at width 20.
    for (int i = 0; i < words.size(); i += 2)
        expected.append('>' + words.at(i) + ' ' + words.at(i + 1) + "\r\n");
    EXPECT_EQ(QuoteText(words.join('\n'), 20, true), expected.join());

    const QByteArray source = Message("3_C.msg", "Subject: s\r\n\r\nhello\r\n[Attachment: x.txt]\r\nworld\r\n");
    // The attachment line is left out, and the lines around it then form one paragraph.
    EXPECT_EQ(QuoteSourceMessage(source), ">hello world\r\n");
    EXPECT_TRUE(QuoteSourceMessage(root_ + "gone.msg").isEmpty());
}

// Only the pair of marks stands for a paragraph break: a pilcrow of the text stays in the quote.
TEST_F(ReplyForwardRules, QuoteKeepsAPilcrowOfTheText)
{
    // The pair in the last row becomes a paragraph break, single marks stay. Its literal is split
    // before "b" because b is a hex digit and would otherwise be read as part of the \xB6 escape.
    struct Case {
        const char *text, *quote;
    } cases[] = {
        {"See 5 \xB6 2.\r\nThen go on.", ">See 5 \xB6 2. Then go on.\r\n"},
        {"\xB6 one\r\n\r\n\xB6 two", ">\xB6 one\r\n>\r\n>\xB6 two\r\n"},
        {"a\xB6\xB6" "b", ">a\r\n>\r\n>b\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuoteText(c.text, 72, true), c.quote);
    }
}

// A store that keeps its files encrypted still has the source message to quote and append.
TEST_F(ReplyForwardRules, EncryptedSourceIsQuotedAndAppended)
{
    EncryptFiles = true;
    const QByteArray path = InBoxFolder + "13_ENC.msg";
    // The last argument asks for the encrypted form; the callers below still pass the plain name
    // and have to find the twin by themselves.
    ASSERT_TRUE(WriteStringToFile(path, "From: joe@example.com\r\nSubject: s\r\n\r\nold text\r\n", true));
    ASSERT_FALSE(QFile::exists(AnsiToUnicode(path)));  // only the twin is on disk
    EXPECT_EQ(QuoteSourceMessage(path), ">old text\r\n");
    TMail mail;
    ASSERT_TRUE(AppendOriginalMessage(mail, "new\r\n", path, nullptr, nullptr));
    // Unlike the quote, the appended original brings its headers along, between the two marker
    // lines.
    EXPECT_EQ(mail.Body, (QByteArrayList{"new", "----- Original Message -----", "From: joe@example.com", "Subject: s",
                                         "", "old text", "----- End of Original Message -----"}));
}

TEST_F(ReplyForwardRules, AppendOriginal)
{
    const QByteArray source = Message("4_D.msg", "From: a@x.com\r\nX-Via: Ham\r\nSubject: s\r\n\r\nold\r\n");
    TMail mail;
    ASSERT_TRUE(AppendOriginalMessage(mail, "new text\r\n", source, nullptr, nullptr));
    // The new text stays on top. X-Via does not appear in the appended copy, while From and
    // Subject do.
    EXPECT_EQ(mail.Body, (QByteArrayList{"new text", "----- Original Message -----", "From: a@x.com", "Subject: s", "",
                                         "old", "----- End of Original Message -----"}));
    // A missing original is reported by the return value, even though the new text itself could be
    // stored.
    EXPECT_FALSE(AppendOriginalMessage(mail, "x", root_ + "gone.msg", nullptr, nullptr));
}

}  // namespace
