// Plain BBS forwarding: two engines back to back, and the answers to the peer's lines.

#include "FbbTestSupport.h"
#include "../../foundation/tests/FullDiskSupport.h"
#include "Router.h"

namespace {

class BbsForward : public fbbtest::FbbStore
{
};

TEST_F(BbsForward, MessagesCrossBothWaysOneAtATime)
{
    Post("1_K1AAA", "K1AAA", "K2BBB", "To Bob", {"  indented line", "DOS text\x1A", "second"});
    Post("2_K1AAA", "K1AAA", "K2BBB", "Again", {"more"});
    Post("3_K2BBB", "K2BBB", "K1AAA", "To Alice", {"reply"});
    Wire(kLevelBbs);
    b_.Bbs->StartBbsSession(*b_.Engine, false);
    a_.Bbs->StartBbsSession(*a_.Engine, true);
    Pump();

    EXPECT_TRUE(b_.SentText().startsWith("K1AAA de K2BBB>\r"));
    EXPECT_TRUE(a_.SentText().contains("SP K2BBB < K1AAA $1_K1AAA\r"));
    for (const char* mid : {"1_K1AAA", "2_K1AAA", "3_K2BBB"}) {
        SCOPED_TRACE(mid);
        ASSERT_TRUE(Received(mid));
        EXPECT_TRUE(Events(mid).contains("Sent"));
    }
    // A Ctrl-Z in the text does not end the message early.
    EXPECT_EQ(Received("1_K1AAA")->Body.mid(0, 3), (QByteArrayList{"  indented line", "DOS text^Z", "second"}));
    EXPECT_EQ(a_.Engine->Contact().TxMessages, 2);
    EXPECT_EQ(a_.Engine->Contact().RxMessages, 1);
    EXPECT_EQ(b_.Engine->Contact().RxMessages, 2);
    // The answering side has nothing left after the caller's turn: it ends the session.
    EXPECT_TRUE(b_.Engine->DisconnectRequested);
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "BBS slave-mode disconnect");
    EXPECT_TRUE(b_.SentText().endsWith("; K1AAA de K2BBB SK\r"));
}

TEST_F(BbsForward, PeerLinesAreAnswered)
{
    // A caller with nothing to send answers the first prompt with "F>".
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelBbs);
    a_.Bbs->StartBbsSession(*a_.Engine, true);
    Feed(a_, "K1AAA de K2BBB>");
    EXPECT_EQ(a_.SentText(), "F>\r");
    EXPECT_EQ(a_.Bbs->State, TBbsForward::WaitCommand);

    // A send command for a MID already received.
    MidList->SetValue("5_K2BBB", FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()));
    Feed(a_, "SP K1AAA < K2BBB $5_K2BBB");
    EXPECT_TRUE(a_.SentText().endsWith("NO Duplicate MID\rF>\r"));
    // One taken by FBB, whose sizes were recorded: a plain BBS offers none, and it is the same.
    MidList->SetValue("5B_K2BBB", FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()) + ",1234 567");
    a_.Sent.clear();
    Feed(a_, "SB ALL @ WW < K2BBB $5B_K2BBB");
    EXPECT_EQ(a_.SentText(), "NO Duplicate MID\rF>\r");

    // An answer to our send command that is neither OK nor NO.
    Post("6_K1AAA", "K1AAA", "K2BBB", "x", {"y"});
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelBbs);
    a_.Bbs->StartBbsSession(*a_.Engine, true);
    Feed(a_, "K1AAA de K2BBB>");
    ASSERT_EQ(a_.Bbs->State, TBbsForward::WaitAnswer);
    // A blank line (a peer ending its lines CR CR LF) is no answer: the answer is still awaited.
    Feed(a_, "");
    EXPECT_EQ(a_.Bbs->State, TBbsForward::WaitAnswer);
    EXPECT_FALSE(a_.Engine->DisconnectRequested) << a_.Engine->Contact().DisconnectStatus.constData();
    Feed(a_, "What?");
    EXPECT_TRUE(a_.SentText().endsWith("; Error - \"What?\" is not a proper reply!\r"));
    EXPECT_EQ(a_.Engine->Contact().DisconnectStatus, "Error- improper BBS reply");
    EXPECT_TRUE(a_.Engine->DisconnectRequested);
}

// Other programs may write the send command and the answers to ours in lower case: they are
// taken as in upper case, not left unanswered (the peer waits for "OK") or refused.
TEST_F(BbsForward, LowerCaseCommandsAndAnswersAreTaken)
{
    MakeSide(b_, "K2BBB", "K1AAA", false, kLevelBbs);
    b_.Bbs->StartBbsSession(*b_.Engine, false);
    b_.Sent.clear();
    Feed(b_, "sp K2BBB < K1AAA $11_K1AAA");
    EXPECT_EQ(b_.SentText(), "OK\r");
    Feed(b_, "Lower case");
    Feed(b_, "text");
    Feed(b_, "/ex");
    EXPECT_TRUE(b_.SentText().endsWith("K1AAA de K2BBB>\r"));
    ASSERT_TRUE(Received("11_K1AAA"));

    for (const char* answer : {"ok", "no"}) {
        SCOPED_TRACE(answer);
        const QByteArray mid = answer == QByteArray("ok") ? "12_K1AAA" : "13_K1AAA";
        Post(mid, "K1AAA", "K2BBB", "x", {"y"});
        MakeSide(a_, "K1AAA", "K2BBB", true, kLevelBbs);
        a_.Bbs->StartBbsSession(*a_.Engine, true);
        Feed(a_, "K1AAA de K2BBB>");
        ASSERT_EQ(a_.Bbs->State, TBbsForward::WaitAnswer);
        Feed(a_, answer);
        EXPECT_FALSE(a_.Engine->DisconnectRequested) << a_.Engine->Contact().DisconnectStatus.constData();
        Feed(a_, "K1AAA de K2BBB>");
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + mid + ".msg"), "Sent");
    }
}

// What another make sends: the send line names the recipient, the sender and the kind of message;
// the stored message keeps them, its subject and its routing lines, and the text as it came.
TEST_F(BbsForward, SendLineAddressesTheStoredMessage)
{
    MakeSide(b_, "K2BBB", "K1AAA", false, kLevelBbs);
    b_.Bbs->StartBbsSession(*b_.Engine, false);
    for (const char* line : {"SB WX @ ALLUS < W6XYZ $21_W6XYZ", "Weather bulletin",
                             "R:261217/1100Z 1234@K1AAA.#NCA.CA.USA.NOAM BPQ6.0", "R:261217/1000Z 99@W6XYZ", "",
                             "Gale warning", ".", "/not the end", "/EX", "sp k2bbb < k1aaa $22_K1AAA", "To the sysop",
                             "Hello", "\x1A"})
        Feed(b_, line);
    EXPECT_TRUE(b_.SentText().endsWith("OK\rK1AAA de K2BBB>\r")) << b_.SentText().constData();

    const struct {
        const char* mid;
        const char* xTo;
        const char* xFrom;
        const char* subject;
        const char* routing;
        QByteArrayList body;
    } cases[] = {
        {"21_W6XYZ", "Bulletin:WX@ALLUS", "W6XYZ", "Weather bulletin",
         "R:261217/1100Z 1234@K1AAA.#NCA.CA.USA.NOAM BPQ6.0; R:261217/1000Z 99@W6XYZ",
         {"Gale warning", ".", "/not the end"}},
        {"22_K1AAA", "k2bbb", "k1aaa", "To the sysop", "", {"Hello"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mid);
        std::unique_ptr<TMail> mail = Received(c.mid);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->GetHeader("X-To"), c.xTo);
        EXPECT_EQ(mail->GetHeader("X-From"), c.xFrom);
        EXPECT_EQ(mail->GetHeader("Subject"), c.subject);
        EXPECT_EQ(mail->GetHeader("X-Routing"), c.routing);
        QByteArrayList body = mail->Body;
        while (!body.isEmpty() && body.back().isEmpty())
            body.removeLast();
        EXPECT_EQ(body, c.body);
    }
}

// A message the peer has already is declined with "NO" and the peer's prompt: the prompt is no
// answer to the next send command, which goes out at once; the messages after it still go.
TEST_F(BbsForward, MessagesAfterADeclinedOneStillGo)
{
    for (const bool callerSends : {true, false}) {
        SCOPED_TRACE(callerSends ? "caller sends" : "answering side sends");
        fbbtest::Side& from = callerSends ? a_ : b_;
        const QByteArray call = callerSends ? "K1AAA" : "K2BBB";
        const QByteArray to = callerSends ? "K2BBB" : "K1AAA";
        const QByteArray tag = callerSends ? "A" : "B";
        Post("1" + tag + "_" + call, call, to, "Had it", {"x"});
        Post("2" + tag + "_" + call, call, to, "New one", {"y"});
        Post("3" + tag + "_" + call, call, to, "Newer one", {"z"});
        Wire(kLevelBbs);
        MidList->SetValue("1" + tag + "_" + call, FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()));
        b_.Bbs->StartBbsSession(*b_.Engine, false);
        a_.Bbs->StartBbsSession(*a_.Engine, true);
        Pump();
        EXPECT_FALSE(from.SentText().contains("is not a proper reply")) << from.SentText().constData();
        for (const char* n : {"2", "3"})
            EXPECT_TRUE(Received(n + tag + "_" + call)) << n;
        for (const char* n : {"1", "2", "3"})
            EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + n + tag + "_" + call + ".msg"), "Sent") << n;
        EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "BBS slave-mode disconnect");
    }
}

TEST_F(BbsForward, LinkLossKeepsWhatArrivedAndPostsOursAgain)
{
    Post("7_K1AAA", "K1AAA", "K2BBB", "Lost", {"text"});
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelBbs);
    a_.Bbs->StartBbsSession(*a_.Engine, true);
    Feed(a_, "K1AAA de K2BBB>");
    Feed(a_, "OK");  // the text goes, the prompt that confirms it never comes
    EXPECT_TRUE(a_.SentText().endsWith("/EX\r"));
    a_.Engine->SetConnected(false);
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + "7_K1AAA.msg"), "Posted");

    MakeSide(b_, "K2BBB", "K1AAA", false, kLevelBbs);
    b_.Bbs->StartBbsSession(*b_.Engine, false);
    Feed(b_, "SP K2BBB < K1AAA $8_K1AAA");
    Feed(b_, "Subject line");
    Feed(b_, "half a message");
    b_.Engine->SetConnected(false);
    std::unique_ptr<TMail> mail = Received("8_K1AAA");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->Body.join('\n').contains("[Link to K1AAA lost while downloading]"));
}

// A message the receiver cannot store is not confirmed with a prompt: the link drops and the
// sender keeps the message to forward again.
TEST_F(BbsForward, MessageThatCannotBeStoredIsNotConfirmed)
{
    StoreSucceeded();
    Post("9_K1AAA", "K1AAA", "K2BBB", "Full", {"text"});
    MakeSide(b_, "K2BBB", "K1AAA", false, kLevelBbs);
    b_.Bbs->StartBbsSession(*b_.Engine, false);
    Feed(b_, "SP K2BBB < K1AAA $9_K1AAA");
    {
        TFullDisk disk(InBoxFolder);
        Feed(b_, "Subject line");
        Feed(b_, "body");
        const qsizetype before = b_.SentText().size();
        Feed(b_, "/EX");
        const QByteArray answer = b_.SentText().mid(before);
        EXPECT_TRUE(answer.startsWith("*** Error: message could not be stored")) << answer.constData();
        EXPECT_FALSE(answer.contains('>')) << answer.constData();
    }
    EXPECT_TRUE(b_.Engine->DisconnectRequested);
    EXPECT_TRUE(b_.Engine->Contact().DisconnectStatus.contains("could not be stored"));
    EXPECT_EQ(b_.Engine->Contact().RxMessages, 0);
    EXPECT_TRUE(MidList->GetValue("9_K1AAA").isEmpty());
    StoreSucceeded();
}

} // namespace

// A classic BBS sends "S" lines without a BID: each such message is taken and kept, however many
// come, also after a MID list that an older run left with an empty entry.
TEST_F(BbsForward, SendLinesWithoutABidAreAllTaken)
{
    MidList->SetValue(QByteArray(), "2024/05/06 07:00:00,0 0");
    MakeSide(b_, "K2BBB", "K1AAA", false, kLevelBbs);
    b_.Bbs->StartBbsSession(*b_.Engine, false);
    for (const QByteArray& n : {QByteArray("one"), QByteArray("two"), QByteArray("three")}) {
        SCOPED_TRACE(n.constData());
        b_.Sent.clear();
        Feed(b_, "SP K2BBB < K1AAA");
        EXPECT_EQ(b_.SentText(), "OK\r");
        Feed(b_, "Title " + n);
        Feed(b_, "Text " + n);
        Feed(b_, "/EX");
        EXPECT_TRUE(b_.SentText().endsWith("K1AAA de K2BBB>\r"));
    }
    EXPECT_EQ(b_.Engine->Contact().RxMessages, 3);
    QByteArrayList files;
    ListFilesRecursive(root_ + "*.msg", true, true, 0, 0, files);
    QByteArray stored;
    for (const QByteArray& file : files)
        stored += ReadFileToString(file);
    for (const char* text : {"Text one", "Text two", "Text three"})
        EXPECT_TRUE(stored.contains(text)) << text;
    // Each got a MID of its own, under which it was filed.
    EXPECT_EQ(MidList->Count(), 4);
    for (const fbbtest::RoutedEvent& e : routed_) {
        if (e.Event == "Received") {
            EXPECT_FALSE(e.Mid.isEmpty());
            EXPECT_TRUE(Received(e.Mid)) << e.Mid.constData();
        }
    }
}
