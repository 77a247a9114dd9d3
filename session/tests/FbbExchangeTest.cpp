// The FBB session: two engines back to back exchanging B2 messages both ways, batches of five, the
// end of the session, a broken download resumed, and the peer's protocol errors.

#include "FbbTestSupport.h"
#include "IniFile2.h"

#include "IncomingDecisions.h"
#include "MessageConversion.h"
#include "SessionOpening.h"

#include "../../foundation/tests/FullDiskSupport.h"
#include "Router.h"

namespace {

using fbbtest::FbbStore;
using fbbtest::NoisyBody;

class FbbExchange : public FbbStore
{
protected:
    TSendMessageEntry* Downloading(fbbtest::Side& side)
    {
        return side.Engine->ReceiveList->Items(side.Fbb->ReceiveIndex);
    }
    static int Count(const QByteArray& text, const QByteArray& what) { return int(text.count(what)); }
};

TEST_F(FbbExchange, B2MessagesCrossBothWaysAndAreStoredAndConfirmed)
{
    Post("1_K1AAA", "K1AAA", "K2BBB", "First", {"Hello Bob", "second line"});
    Post("2_K1AAA", "K1AAA", "K2BBB", "Second", NoisyBody(20));
    Post("3_K2BBB", "K2BBB", "K1AAA", "Reply", {"Hi Alice"});
    Wire(kLevelB2);
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    Pump();

    for (const char* mid : {"1_K1AAA", "2_K1AAA", "3_K2BBB"}) {
        SCOPED_TRACE(mid);
        std::unique_ptr<TMail> mail = Received(mid);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->GetHeader("X-Status"), "New");
        EXPECT_TRUE(mail->Header.first().startsWith("X-Received: from "));
        const QByteArrayList events = Events(mid);
        EXPECT_TRUE(events.contains("Flag:Sending"));
        EXPECT_TRUE(events.contains("Sent"));
    }
    EXPECT_EQ(Received("1_K1AAA")->GetHeader("Subject"), "First");
    EXPECT_TRUE(Received("1_K1AAA")->Body.contains("Hello Bob"));
    EXPECT_TRUE(Received("2_K1AAA")->Body.contains(NoisyBody(20).at(19)));

    // Caller: batch, answers, the peer's batch, then "FF"; the peer has no more and ends with "FQ".
    const QByteArray aText = a_.SentText();
    EXPECT_TRUE(aText.startsWith("; K2BBB de K1AAA\rFC EM 1_K1AAA "));
    EXPECT_TRUE(aText.contains("FS Y\r"));
    EXPECT_TRUE(aText.contains("; K2BBB de K1AAA\rFF\r"));
    EXPECT_TRUE(b_.SentText().contains("FS YY\r"));
    EXPECT_TRUE(b_.SentText().endsWith("FQ\r; K1AAA de K2BBB SK\r"));
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB disconnect sent");
    EXPECT_EQ(a_.Engine->Contact().DisconnectStatus, "FBB disconnect received");
    EXPECT_TRUE(b_.Engine->DisconnectRequested);
    EXPECT_EQ(a_.Engine->Contact().TxMessages, 2);
    EXPECT_EQ(a_.Engine->Contact().RxMessages, 1);
    EXPECT_EQ(b_.Engine->Contact().TxMessages, 1);
    EXPECT_EQ(b_.Engine->Contact().RxMessages, 2);
    EXPECT_EQ(a_.Fbb->State, TFbbState::Ended);
    EXPECT_EQ(b_.Fbb->State, TFbbState::Ended);
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + "1_K1AAA.msg"), "Sent");

    // Received in small pieces the result is the same: the cutter waits for whole frames.
    Post("4_K1AAA", "K1AAA", "K2BBB", "Pieces", NoisyBody(12));
    Wire(kLevelB2);
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    Pump(7, 5000);
    ASSERT_TRUE(Received("4_K1AAA"));
    EXPECT_TRUE(Received("4_K1AAA")->Body.contains(NoisyBody(12).at(11)));
}

// A message the receiver cannot store (full disk) is not confirmed: an error line and no F-line
// follow (the sender would count its batch delivered), the link drops, nothing is recorded as
// received, and the sender keeps the message to send again.
TEST_F(FbbExchange, MessageThatCannotBeStoredIsNotConfirmed)
{
    StoreSucceeded();
    Post("1_K1AAA", "K1AAA", "K2BBB", "First", {"Hello Bob"});
    Wire(kLevelB2);
    {
        TFullDisk disk(InBoxFolder);
        b_.Fbb->StartFbbSession(*b_.Engine);
        a_.Fbb->StartFbbSession(*a_.Engine);
        Pump();
    }
    const QByteArray bText = b_.SentText();
    const qsizetype error = bText.indexOf("*** Error: message could not be stored\r");
    ASSERT_GE(error, 0) << bText.constData();
    for (const QByteArray& line : bText.mid(error).split('\r'))
        EXPECT_FALSE(line.startsWith('F')) << line.constData();
    EXPECT_TRUE(b_.Engine->DisconnectRequested);
    EXPECT_TRUE(b_.Engine->Contact().DisconnectStatus.contains("could not be stored"))
        << b_.Engine->Contact().DisconnectStatus.constData();
    EXPECT_EQ(b_.Engine->Contact().RxMessages, 0);
    EXPECT_TRUE(MidList->GetValue("1_K1AAA").isEmpty());
    EXPECT_FALSE(Received("1_K1AAA"));
    EXPECT_NE(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + "1_K1AAA.msg"), "Sent");
    StoreSucceeded();
}

TEST_F(FbbExchange, SevenMessagesGoAsFiveThenTwoAndReceiveFirstHoldsBackLowPriority)
{
    for (int i = 1; i <= 7; ++i)
        Post(QByteArray::number(i) + "_K1AAA", "K1AAA", "K2BBB", "Batch " + QByteArray::number(i), {"text"},
             i == 6 ? QByteArray("5") : QByteArray());
    Wire(kLevelB2);
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    Pump();
    const QByteArray text = a_.SentText();
    const qsizetype firstEnd = text.indexOf("F> ");
    EXPECT_EQ(Count(text.left(firstEnd), "FC EM "), 5);
    EXPECT_EQ(Count(text, "FC EM "), 7);
    EXPECT_EQ(a_.Engine->Contact().TxMessages, 7);
    for (int i = 1; i <= 7; ++i)
        EXPECT_TRUE(Received(QByteArray::number(i) + "_K1AAA")) << i;

    // Receive first: the peer announced 3 messages not yet received, so only the high-priority one.
    for (int i = 1; i <= 3; ++i)
        Post(QByteArray::number(i) + "_K1XYZ", "K1AAA", "K2BBB", "Later", {"text"}, i == 2 ? QByteArray("High") : QByteArray());
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
    a_.Engine->Contact().ReceiveFirst = true;
    a_.Engine->Progress().AnnouncedMessages = 3;
    a_.Fbb->StartFbbSession(*a_.Engine);
    EXPECT_EQ(Count(a_.SentText(), "FC EM "), 1);
    EXPECT_TRUE(a_.SentText().contains("FC EM 2_K1XYZ "));
    a_.Sent.clear();
    Feed(a_, "FS N");
    Feed(a_, "FF");  // the peer has nothing: the final call proposes everything left
    EXPECT_EQ(Count(a_.SentText(), "FC EM "), 2);
}

// The Tx figures of a caller that sees its own frames echoed (telnet): the echoed frames stand for
// the batch going out and the confirmed messages replace them, so the count reaches the total
// after the last batch and never passes it.
TEST_F(FbbExchange, TxCountReachesTheTotalOnceOverTwoBatches)
{
    for (int i = 1; i <= 7; ++i)
        Post(QByteArray::number(i) + "_K1AAA", "K1AAA", "K2BBB", "Batch " + QByteArray::number(i), NoisyBody(3 + i));
    Wire(kLevelB2);
    TSessionEngine& engine = *a_.Engine;
    engine.EchoOwnSent = true;
    int over = 0, highest = 0;
    engine.OnLayoutChanged = [&engine, &over, &highest] {
        const TTransferProgress& p = engine.Progress();
        over = qMax(over, p.TxPosition - p.TxMaximum);
        highest = qMax(highest, p.TxPosition);
    };
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(engine);
    Pump();
    ASSERT_EQ(engine.Contact().TxMessages, 7);
    const TTransferProgress& p = engine.Progress();
    ASSERT_GT(p.TxBytesTotal, 0);
    EXPECT_EQ(over, 0);
    EXPECT_EQ(highest, p.TxBytesTotal);
    const QByteArray total = QByteArray::number(p.TxBytesTotal);
    EXPECT_EQ(p.TxLabel, total + '/' + total + " bytes");
}

TEST_F(FbbExchange, BrokenDownloadIsKeptAndResumedAtTheKeptLength)
{
    const QByteArrayList body = NoisyBody(40);
    Post("9_K1AAA", "K1AAA", "K2BBB", "Big one", body);
    Wire(kLevelB2);
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    // Up to the binary transfer, then part of it.
    for (int i = 0; i < 50 && !b_.Engine->BinaryDownloadActive; ++i)
        (void)(Deliver(a_, b_, 4096) | Deliver(b_, a_, 4096));
    ASSERT_TRUE(b_.Engine->BinaryDownloadActive);
    while (Downloading(b_) && Downloading(b_)->Data.size() < 600 && Deliver(a_, b_, 50)) {
    }
    TSendMessageEntry* partial = Downloading(b_);
    ASSERT_TRUE(partial);
    const QByteArray kept = partial->Data;
    const QByteArray file = partial->FileName;
    ASSERT_GE(kept.size(), 600);
    const int otherLink = 0;
    EXPECT_FALSE(TIncomingMidHold::Take("9_K1AAA", &otherLink)) << "held while it comes in";
    a_.Engine->SetConnected(false);
    b_.Engine->SetConnected(false);
    EXPECT_TRUE(TIncomingMidHold::Take("9_K1AAA", &otherLink)) << "free once the link is lost";

    EXPECT_EQ(ReadFileToString(file + ".bin"), kept);
    EXPECT_EQ(ReadFileToString(file + ".bin.txt"),
              QByteArray::number(partial->Size) + ' ' + QByteArray::number(partial->CompressedSize));
    EXPECT_FALSE(Received("9_K1AAA"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + "9_K1AAA.msg"), "Posted");
    EXPECT_TRUE(Events("9_K1AAA").contains("Flag:Posted"));

    // The next contact proposes it again: answered "!" and the kept length, sent from there on.
    Wire(kLevelB2);
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    Pump();
    EXPECT_TRUE(b_.SentText().contains("FS !" + QByteArray::number(kept.size()) + '\r')) << b_.SentText().constData() << "//" << a_.SentText().constData() << file.constData();
    std::unique_ptr<TMail> mail = Received("9_K1AAA");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->Body.contains(body.first()));
    EXPECT_TRUE(mail->Body.contains(body.last()));
    EXPECT_FALSE(StoredFileExists(file + ".bin"));
    EXPECT_FALSE(StoredFileExists(file + ".bin.txt"));
    // The resumed upload repeats 6 bytes, then carries the rest.
    QByteArray binary;
    for (const auto& item : a_.Sent) {
        if (item.second)
            binary += item.first;
    }
    EXPECT_TRUE(binary.contains(QByteArray(1, kStx) + char(6) + kept.left(6)));
}

TEST_F(FbbExchange, LevelTwoKeepsNothingForResume)
{
    Post("8_K1AAA", "K1AAA", "K2BBB", "B0", NoisyBody(40));
    Wire(kLevelB0);
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    for (int i = 0; i < 50 && !b_.Engine->BinaryDownloadActive; ++i)
        (void)(Deliver(a_, b_, 4096) | Deliver(b_, a_, 4096));
    Deliver(a_, b_, 300);
    const QByteArray file = Downloading(b_)->FileName;
    b_.Engine->SetConnected(false);
    EXPECT_FALSE(StoredFileExists(file + ".bin"));
    EXPECT_FALSE(StoredFileExists(file + ".bin.txt"));
}

TEST_F(FbbExchange, AsciiLevelTextEndsWithEx)
{
    Post("5_K1AAA", "K1AAA", "K2BBB", "Plain", {"line one", "/EX inside", "line three"});
    Wire(kLevelFbbAscii);
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    Pump();
    EXPECT_TRUE(a_.SentText().contains("FB P K1AAA K2BBB K2BBB 5_K1AAA "));
    EXPECT_TRUE(b_.SentText().contains("FS +\r"));
    std::unique_ptr<TMail> mail = Received("5_K1AAA");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->Body.join('\n').contains("line three"));
    EXPECT_EQ(a_.Engine->Contact().TxMessages, 1);
}

// Below B2 the proposal names the recipient and the sender: the stored message keeps them, its
// subject (the title) and its text, whose first line may begin with ";".
TEST_F(FbbExchange, MessagesBelowB2KeepTheirAddresses)
{
    for (const int level : {int(kLevelFbbAscii), int(kLevelB0), int(kLevelB1)}) {
        SCOPED_TRACE(level);
        const QByteArray mid = "A" + QByteArray::number(level) + "_K1AAA";
        Post(mid, "K1AAA", "K2BBB", "Title " + mid, {";-) first line", "second line"});
        Wire(level);
        b_.Fbb->StartFbbSession(*b_.Engine);
        a_.Fbb->StartFbbSession(*a_.Engine);
        Pump();
        std::unique_ptr<TMail> mail = Received(mid);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->GetHeader("X-To"), "K2BBB@K2BBB");
        EXPECT_EQ(mail->GetHeader("X-From"), "K1AAA");
        EXPECT_EQ(mail->GetHeader("Subject"), "Title " + mid);
        QByteArrayList body = mail->Body;
        while (!body.isEmpty() && body.back().isEmpty())
            body.removeLast();
        EXPECT_EQ(body, (QByteArrayList{";-) first line", "second line"}));
    }
}

// A caller that lists its messages at the station mailbox and then starts forwarding gets them
// proposed: the list the mailbox built (send lines, no proposals) is not the session's.
TEST_F(FbbExchange, MessagesListedAtTheMailboxAreProposedWhenForwardingStarts)
{
    for (const char* sid : {"[Other-7.0-B2FHM$]", "[Other-7.0-FHM$]"}) {
        SCOPED_TRACE(sid);
        const QByteArray mid = QByteArray("9") + sid[10] + "_K2BBB";
        Post(mid, "K2BBB", "K1AAA", "Waiting", {"text"});
        b_ = fbbtest::Side();
        b_.Engine = std::make_unique<TSessionEngine>("Telnet");
        TSessionEngine& engine = *b_.Engine;
        AddMailLayers(engine);
        engine.UserRootFolder = root_;
        engine.ResetSession();
        TContactLog& contact = engine.Contact();
        contact.MyCall = "K2BBB";
        contact.RemoteCall = "K1AAA";
        contact.SystemName = "Tidewick";
        contact.LinkKind = "Telnet";
        contact.OfferedLevel = kLevelB2;
        contact.TimeLimits.Minimum = -1;
        contact.TimeLimits.WarningThreshold = -1;
        fbbtest::Side* side = &b_;
        engine.OnSendData = [side](const QByteArray& data, bool binary, int) { side->Sent.append({data, binary}); };
        engine.SetBBSMode(true);
        engine.SetConnected(true);
        Feed(b_, "L");
        ASSERT_TRUE(b_.SentText().contains(mid)) << b_.SentText().constData();
        Feed(b_, sid);
        b_.Sent.clear();
        Feed(b_, "FF");
        const QByteArray proposals = b_.SentText();
        EXPECT_TRUE(proposals.contains(' ' + mid + ' ')) << proposals.constData();
        EXPECT_FALSE(proposals.startsWith("FQ")) << proposals.constData();
        b_.Engine->SetConnected(false);
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + mid + ".msg"), "Posted");
    }
}

// The answering side in state 5, fed the peer's lines one by one.
class FbbPeerErrors : public FbbStore
{
protected:
    void Answering(int level)
    {
        MakeSide(b_, "K2BBB", "K1AAA", false, level);
        b_.Fbb->StartFbbSession(*b_.Engine);
    }
};

// A short B2 message of the MID as a peer sends it: the sizes its proposal ends with
// (" <size> <compressed size> 0") and its binary frames.
struct TPeerMessage {
    QByteArray Sizes;
    QByteArray Frames;
};

TPeerMessage PeerMessage(const QByteArray& mid)
{
    const QByteArray block = "MID: " + mid + "\r\nDate: 2024/05/06 07:00\r\nType: Private\r\nFrom: K1AAA\r\n"
                             "To: K2BBB\r\nSubject: s\r\nMbo: K1AAA\r\nBody: 2\r\n\r\nhi\r\n";
    QByteArray packed;
    int type = 0;
    EXPECT_TRUE(CompressForLink(block, kLevelB2, false, packed, 0, type));
    TPeerMessage message;
    message.Sizes = ' ' + QByteArray::number(block.size()) + ' ' + QByteArray::number(packed.size()) + " 0";
    message.Frames = MakeBinaryHeaderFrame("s", 0);
    for (const QByteArray& frame : MakeBinaryDataFrames(packed, 0, false))
        message.Frames += frame;
    return message;
}

TEST_F(FbbPeerErrors, ChecksumKindAndCodeErrorsEndTheSession)
{
    struct Case {
        int level;
        QByteArrayList lines;
        QByteArray sent;
        QByteArray reason;
    };
    const QByteArray fc = "FC EM 1_K1AAA 100 80 0";
    const int sum = ProposalChecksum({fc});
    const Case cases[] = {
        {kLevelB2, {fc, "F> 00"}, ChecksumMismatchText(0, sum), "FBB Error: proposal checksum"},
        {kLevelFbbAscii, {"FA P K1AAA K2BBB K2BBB 1_K1AAA 100", "F>"}, "*** Error: incorrect proposal code for the FBB level",
         "FBB Error: wrong FA/FB code"},
        {kLevelB0, {"FB P K1AAA K2BBB K2BBB 1_K1AAA 100", "F>"}, "*** Error: incorrect proposal code for the FBB level",
         "FBB Error: wrong FA/FB code"},
        {kLevelB2, {"XY junk"}, "*** Error: Bad proposal code: XY ", "FBB Error: Bad proposal code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.constData());
        Answering(c.level);
        for (const QByteArray& line : c.lines)
            Feed(b_, line);
        EXPECT_TRUE(b_.SentText().contains(c.sent + '\r'));
        EXPECT_TRUE(b_.SentText().endsWith("; K1AAA de K2BBB SK\r"));
        EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, c.reason);
        EXPECT_TRUE(b_.Engine->DisconnectRequested);
        EXPECT_EQ(b_.Fbb->State, TFbbState::Ended);
    }

    // A batch without a checksum value is taken.
    Answering(kLevelB2);
    Feed(b_, fc);
    Feed(b_, "F>");
    EXPECT_TRUE(b_.SentText().contains("FS Y\r"));
    EXPECT_EQ(b_.Fbb->State, TFbbState::BinaryStart);
}

// A block of far more proposals than five ends the session before it fills memory; seven are taken.
TEST_F(FbbPeerErrors, BlockOfFarMoreProposalsThanFiveEndsTheSession)
{
    for (const int count : {7, 101}) {
        SCOPED_TRACE(count);
        Answering(kLevelB2);
        QByteArrayList block;
        for (int i = 0; i < count; ++i) {
            block += "FC EM F" + QByteArray::number(i).rightJustified(7, '0') + "_Q2DEF 100 50 0";
            Feed(b_, block.last());
        }
        Feed(b_, MakeBatchEndLine(block));
        EXPECT_EQ(b_.SentText().contains("*** Error: Too many proposals\r"), count > 100);
        EXPECT_EQ(b_.SentText().contains("FS YYYYYYY\r"), count == 7);
        EXPECT_EQ(b_.Engine->DisconnectRequested, count > 100);
        EXPECT_LE(b_.Engine->ReceiveList->Count(), 100);
    }
}

TEST_F(FbbPeerErrors, AnswersToOurBatchAreChecked)
{
    Post("1_K2BBB", "K2BBB", "K1AAA", "One", {"x"});
    struct Case {
        QByteArray answer;
        QByteArray sent;
        QByteArray reason;
    };
    const Case cases[] = {
        {"FS", "*** Error: FS reply not found", "FBB Error: no FS"},
        {"FS Q", "*** Error: Unknown reply code", "FBB Error: unknown reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.constData());
        MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
        a_.Engine->Contact().RemoteCall = "K1AAA";
        a_.Fbb->StartFbbSession(*a_.Engine);
        ASSERT_EQ(a_.Fbb->State, TFbbState::Answers);
        Feed(a_, "FF");  // ignored while our batch waits
        EXPECT_EQ(a_.Fbb->State, TFbbState::Answers);
        Feed(a_, c.answer);
        EXPECT_TRUE(a_.SentText().contains(c.sent + '\r'));
        EXPECT_EQ(a_.Engine->Contact().DisconnectStatus, c.reason);
    }
    // An unanswered challenge of ours ends the session at the answer.
    MakeSide(a_, "K1AAA", "K1AAA", true, kLevelB2);
    a_.Fbb->StartFbbSession(*a_.Engine);
    a_.Engine->Contact().OwnChallenge = "12345678";
    Feed(a_, "FS Y");
    EXPECT_TRUE(a_.SentText().contains("*** Error: Incorrect password!\r"));
    EXPECT_EQ(a_.Engine->Contact().DisconnectStatus, "Error: incorrect password");
}

TEST_F(FbbPeerErrors, BadFrameSavesTheMessageWithStatusError)
{
    Answering(kLevelB2);
    Feed(b_, "FC EM 7_K1AAA 100 80 0");
    Feed(b_, "F>");
    ASSERT_TRUE(b_.Engine->BinaryDownloadActive);
    const QByteArray header = MakeBinaryHeaderFrame("Title", 0);
    b_.Engine->QueueReceivedData(header + QByteArray(1, kStx) + char(3) + "abc" + 'A', kReceiveData);
    EXPECT_TRUE(b_.SentText().contains("*** Error: Binary format (STX/EOT not found)\r"));
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB Error: STX/EOT not found");
    EXPECT_FALSE(b_.Engine->BinaryDownloadActive);
    EXPECT_FALSE(b_.Engine->BinaryReceive);
    std::unique_ptr<TMail> mail = Received("7_K1AAA");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->Body.join('\n').contains("[Error: Binary format error (STX/EOT not found)]"))
        << mail->Header.join('|').constData() << " // " << mail->Body.join('|').constData();

    // A wrong end checksum.
    Answering(kLevelB2);
    Feed(b_, "FC EM 6_K1AAA 100 80 0");
    Feed(b_, "F>");
    b_.Engine->QueueReceivedData(header + QByteArray(1, kStx) + char(3) + "abc" + kEot + char(0), kReceiveData);
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB Error: binary checksum");
    // Data that do not unpack.
    Answering(kLevelB2);
    Feed(b_, "FC EM 5_K1AAA 100 80 0");
    Feed(b_, "F>");
    QByteArray frames = header;
    for (const QByteArray& frame : MakeBinaryDataFrames("not packed at all", 0, false))
        frames += frame;
    b_.Engine->QueueReceivedData(frames, kReceiveData);
    EXPECT_TRUE(b_.SentText().contains("*** Error: Binary file CRC\r"));
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB Error: binary CRC");
    EXPECT_TRUE(Received("5_K1AAA")->Body.join('\n').contains("[Error: Binary file decompression failed- CRC error]"));

    // Far more data than proposed: refused before memory fills.
    Answering(kLevelB2);
    Feed(b_, "FC EM 4_K1AAA 100 80 0");
    Feed(b_, "F>");
    frames = header;
    for (const QByteArray& frame : MakeBinaryDataFrames(QByteArray(200000, 'x'), 0, false))
        frames += frame;
    b_.Engine->QueueReceivedData(frames, kReceiveData);
    EXPECT_TRUE(b_.SentText().contains("*** Error: Binary data longer than proposed\r"));
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB Error: binary size");
    EXPECT_FALSE(b_.Engine->BinaryDownloadActive);
    EXPECT_TRUE(Received("4_K1AAA")->Body.join('\n').contains("[Error: Binary data longer than proposed]"));
}

TEST_F(FbbPeerErrors, AsciiTextFarPastItsProposedSizeIsRefused)
{
    Answering(kLevelFbbAscii);
    Feed(b_, "FB P K1AAA K2BBB K2BBB 9_K1AAA 100");
    Feed(b_, "F>");
    ASSERT_TRUE(b_.SentText().contains("FS +\r"));
    for (int i = 0; i < 80 && b_.Fbb->State == TFbbState::AsciiText; ++i)
        Feed(b_, QByteArray(1000, 'x'));
    EXPECT_TRUE(b_.SentText().contains("*** Error: Message text longer than proposed\r"));
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB Error: message size");
    std::unique_ptr<TMail> mail = Received("9_K1AAA");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->Body.join('\n').contains("[Error: Message text longer than proposed]"));
}

// Sizes in proposals are the peer's: the largest ones, summed for the batch and scaled for the
// progress figures, stay within their counts.
TEST_F(FbbPeerErrors, LargestProposedSizesKeepTheFiguresInRange)
{
    Answering(kLevelB2);
    Feed(b_, "FC EM 3_K1AAA 2147483647 1 0");
    Feed(b_, "FC EM 2_K1AAA 9999999999 9999999999 0");
    Feed(b_, "F>");
    ASSERT_TRUE(b_.SentText().contains("FS YY\r"));
    const TTransferProgress& progress = b_.Engine->Progress();
    EXPECT_EQ(progress.BatchBytes, INT_MAX);
    EXPECT_EQ(progress.BatchChars, INT_MAX);
    ASSERT_TRUE(b_.Engine->BinaryDownloadActive);
    b_.Engine->QueueReceivedData(MakeBinaryHeaderFrame("Title", 0) + QByteArray(1, kStx) + char(250) +
                                     QByteArray(250, 'x'),
                                 kReceiveData);
    EXPECT_EQ(progress.RxChars, INT_MAX);
    EXPECT_GE(progress.RxPosition, 0);
}

// A block that comes in pieces (seconds apart on a slow link) moves the Rx figures with each piece;
// the whole block counts once.
TEST_F(FbbPeerErrors, PartOfABlockMovesTheRxFigures)
{
    const QByteArray packed = NoisyBody(8).join("\r\n");
    ASSERT_GT(packed.size(), kBinaryBlockSize);
    const QByteArray proposal = "FC EM 5_K1AAA " + QByteArray::number(packed.size() * 2) + ' ' +
                                QByteArray::number(packed.size()) + " 0";
    Answering(kLevelB2);
    Feed(b_, proposal);
    Feed(b_, MakeBatchEndLine({proposal}));
    ASSERT_TRUE(b_.Engine->BinaryDownloadActive);
    const QByteArrayList frames = MakeBinaryDataFrames(packed, 0, false);
    b_.Engine->QueueReceivedData(MakeBinaryHeaderFrame("s", 0) + frames.at(0).left(2), kReceiveData);
    const TTransferProgress& progress = b_.Engine->Progress();
    const int start = progress.RxPosition;
    ASSERT_GT(progress.RxMaximum, start);
    b_.Engine->QueueReceivedData(frames.at(0).mid(2, 100), kReceiveData);
    EXPECT_EQ(progress.RxPosition, start + 100);
    EXPECT_EQ(progress.RxLabel, QByteArray::number(start + 100) + '/' + QByteArray::number(progress.RxMaximum) + " bytes");
    b_.Engine->QueueReceivedData(frames.at(0).mid(102) + frames.at(1).left(2), kReceiveData);
    EXPECT_EQ(progress.RxPosition, start + kBinaryBlockSize);
    b_.Engine->QueueReceivedData(frames.at(1).mid(2, 50), kReceiveData);
    EXPECT_EQ(progress.RxPosition, start + kBinaryBlockSize + 50);
}

// Other programs may write their proposals and the batch end in lower case, or with more than one
// blank between the words: the batch is taken, its checksum counted over the lines as they came,
// and each message is unpacked by its kind.
TEST_F(FbbPeerErrors, ProposalsInLowerCaseOrWithMoreBlanksAreTaken)
{
    struct Case {
        const char* mid;
        QByteArray (*proposal)(const QByteArray&);
        QByteArray (*end)(const QByteArray&);
    };
    const Case cases[] = {
        {"LC1_K1AAA", [](const QByteArray& p) { return p.toLower(); }, [](const QByteArray& e) { return e.toLower(); }},
        {"SP1_K1AAA", [](const QByteArray& p) { return QByteArray(p).replace(" ", "   ") + "  "; },
         [](const QByteArray& e) { return "  " + QByteArray(e).replace(" ", "   "); }},
        {"MX1_K1AAA", [](const QByteArray& p) { return " Fc  eM " + p.mid(6); }, [](const QByteArray& e) { return e; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mid);
        Answering(kLevelB2);
        const TPeerMessage message = PeerMessage(c.mid);
        const QByteArray proposal = c.proposal("FC EM " + QByteArray(c.mid) + message.Sizes);
        Feed(b_, proposal);
        Feed(b_, c.end(MakeBatchEndLine({proposal})));
        ASSERT_TRUE(b_.SentText().contains("FS Y\r")) << b_.SentText().constData();
        b_.Engine->QueueReceivedData(message.Frames, kReceiveData);
        EXPECT_FALSE(b_.Engine->DisconnectRequested) << b_.Engine->Contact().DisconnectStatus.constData();
        std::unique_ptr<TMail> mail = Received(c.mid);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->Body.value(0), "hi");
    }
    // The peer's answers to our batch and its "ff" and "fq" in lower case.
    Post("20_K1AAA", "K1AAA", "K2BBB", "Ours", {"Our text"});
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
    a_.Fbb->StartFbbSession(*a_.Engine);
    ASSERT_EQ(a_.Fbb->State, TFbbState::Answers) << a_.SentText().constData();
    Feed(a_, "fs y");
    EXPECT_FALSE(a_.Engine->DisconnectRequested) << a_.Engine->Contact().DisconnectStatus.constData();
    EXPECT_TRUE(a_.Sent.last().second) << "the message went out";
    Feed(a_, "ff");
    EXPECT_TRUE(a_.SentText().contains("FQ\r")) << a_.SentText().constData();
    EXPECT_EQ(a_.Engine->Contact().DisconnectStatus, "FBB disconnect sent");
    Answering(kLevelB2);
    Feed(b_, "fq");
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB disconnect received");
}

// After our "FF" the peer may end the session by dropping the link; once it proposes messages of its
// own a link lost in the middle of them is no end of the session (the connection is not recorded
// as completed), and our next "FF" may end it again. An error line of the peer's is no end either.
TEST_F(FbbPeerErrors, LinkLostDuringTheDownloadAfterOurFfIsNoEnd)
{
    const TPeerMessage message = PeerMessage("31_K2BBB");
    const QByteArray proposal = "FC EM 31_K2BBB" + message.Sizes;
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
        a_.Fbb->StartFbbSession(*a_.Engine);
        ASSERT_TRUE(a_.SentText().endsWith("FF\r")) << a_.SentText().constData();
        EXPECT_TRUE(a_.Engine->EndedByDisconnect());
        Feed(a_, proposal);
        Feed(a_, MakeBatchEndLine({proposal}));
        ASSERT_TRUE(a_.SentText().contains("FS Y\r"));
        a_.Engine->QueueReceivedData(whole ? message.Frames : message.Frames.left(12), kReceiveData);
        EXPECT_EQ(a_.SentText().count("FF\r"), whole ? 2 : 1);
        a_.Engine->SetConnected(false);
        EXPECT_EQ(a_.Engine->EndedByDisconnect(), whole) << a_.Engine->Contact().DisconnectStatus.constData();
        EXPECT_EQ(Received("31_K2BBB") != nullptr, whole);
    }
    // A network server's error line after our "FF", before it drops the link.
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
    a_.Fbb->StartFbbSession(*a_.Engine);
    ASSERT_TRUE(a_.SentText().endsWith("FF\r"));
    Feed(a_, "*** Unable to accept your messages - Disconnecting");
    a_.Engine->SetConnected(false);
    EXPECT_FALSE(a_.Engine->EndedByDisconnect()) << a_.Engine->Contact().DisconnectStatus.constData();
}

// A telnet peer's line end may come apart, or be doubled (CR CR LF): the rest of the end of "F>"
// comes in the next piece, after our answer, just before the message, or as a blank line behind
// "F>". It is no byte of the transfer.
TEST_F(FbbPeerErrors, LineEndOfTheBatchEndIsNoDataOfTheTransfer)
{
    const struct {
        const char* mid;
        QByteArray first, second;  // the line end of "F>", as two pieces
    } cases[] = {{"LE1_K1AAA", "\r", "\n"},       {"LE2_K1AAA", "\r", QByteArray(1, '\0')},
                 {"LE3_K1AAA", "\n", "\r"},       {"LE4_K1AAA", "\r", "\r\n"},
                 {"LE5_K1AAA", "\r\r\n", ""},    {"LE6_K1AAA", "\r\r", "\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mid);
        Answering(kLevelB2);
        b_.Engine->TelnetLineEnds = true;
        const TPeerMessage message = PeerMessage(c.mid);
        const QByteArray proposal = "FC EM " + QByteArray(c.mid) + message.Sizes;
        b_.Engine->QueueReceivedData(proposal + c.first + c.second + MakeBatchEndLine({proposal}) + c.first,
                                     kReceiveData);
        ASSERT_TRUE(b_.SentText().contains("FS Y\r")) << b_.SentText().constData();
        b_.Engine->QueueReceivedData(c.second, kReceiveData);
        b_.Engine->QueueReceivedData(message.Frames, kReceiveData);
        EXPECT_FALSE(b_.Engine->DisconnectRequested) << b_.Engine->Contact().DisconnectStatus.constData();
        std::unique_ptr<TMail> mail = Received(c.mid);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->Body.value(0), "hi");
    }
}

// Peers that end their lines CR CR LF, or put a blank line after their prompt, send blank lines
// between their commands: they carry nothing, and the session goes on.
TEST_F(FbbPeerErrors, BlankLinesBetweenCommandsAreNothing)
{
    Post("BL1_K1AAA", "K1AAA", "K2BBB", "Ours", {"Our text"});
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
    a_.Engine->TelnetLineEnds = true;
    a_.Fbb->StartFbbSession(*a_.Engine);
    ASSERT_EQ(a_.Fbb->State, TFbbState::Answers) << a_.SentText().constData();
    a_.Engine->QueueReceivedData("\r\n  \r\r\nFS Y\r\r\n", kReceiveData);
    EXPECT_FALSE(a_.Engine->DisconnectRequested) << a_.Engine->Contact().DisconnectStatus.constData();
    EXPECT_TRUE(a_.Sent.last().second) << "the message went out";
    const TPeerMessage message = PeerMessage("BL2_K2BBB");
    const QByteArray proposal = "FC EM BL2_K2BBB" + message.Sizes;
    a_.Engine->QueueReceivedData(proposal + "\r\r\n" + MakeBatchEndLine({proposal}) + "\r\r\n", kReceiveData);
    ASSERT_TRUE(a_.SentText().contains("FS Y\r")) << a_.SentText().constData();
    EXPECT_EQ(Events("BL1_K1AAA").last(), "Sent");
    a_.Engine->QueueReceivedData(message.Frames, kReceiveData);
    ASSERT_TRUE(Received("BL2_K2BBB"));
    a_.Engine->QueueReceivedData("\r\r\nFF\r\r\n", kReceiveData);
    EXPECT_TRUE(a_.SentText().contains("FF\rFQ\r")) << a_.SentText().constData();
    EXPECT_EQ(a_.Engine->Contact().DisconnectStatus, "FBB disconnect sent");
}

// Other programs may quit ("FQ") between two blocks of a message, or instead of sending it: the
// session ends as at any "FQ", no message (nor an error notice) is stored, and what came is kept,
// so the next offer resumes after it.
TEST_F(FbbPeerErrors, QuitInsteadOfTheNextBlockKeepsWhatCameForResume)
{
    const QByteArray body = NoisyBody(30).join("\r\n");
    struct Case {
        const char* mid;
        int blocks;             // whole blocks before the quit
        QByteArrayList pieces;  // the quit as it arrives
    };
    const Case cases[] = {
        {"41_K1AAA", 2, {"FQ\r"}},
        {"42_K1AAA", 1, {"F", "Q", "\r"}},
        {"43_K1AAA", -1, {"FQ\r"}},  // before the header frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mid);
        const QByteArray block = "MID: " + QByteArray(c.mid) + "\r\nDate: 2024/05/06 07:00\r\nType: Private\r\n"
                                 "From: K1AAA\r\nTo: K2BBB\r\nSubject: s\r\nMbo: K1AAA\r\nBody: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body + "\r\n";
        QByteArray packed;
        int type = 0;
        ASSERT_TRUE(CompressForLink(block, kLevelB2, false, packed, 0, type));
        ASSERT_GT(packed.size(), 3 * kBinaryBlockSize);
        const QByteArray proposal = "FC EM " + QByteArray(c.mid) + ' ' + QByteArray::number(block.size()) + ' ' +
                                    QByteArray::number(packed.size()) + " 0";
        const QByteArrayList frames = MakeBinaryDataFrames(packed, 0, false);
        Answering(kLevelB2);
        Feed(b_, proposal);
        Feed(b_, MakeBatchEndLine({proposal}));
        ASSERT_TRUE(b_.SentText().contains("FS Y\r"));
        if (c.blocks >= 0) {
            QByteArray sent = MakeBinaryHeaderFrame("s", 0);
            for (int i = 0; i < c.blocks; ++i)
                sent += frames.at(i);
            b_.Engine->QueueReceivedData(sent, kReceiveData);
        }
        for (const QByteArray& piece : c.pieces)
            b_.Engine->QueueReceivedData(piece, kReceiveData);
        EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB disconnect received");
        EXPECT_FALSE(b_.SentText().contains("*** Error")) << b_.SentText().constData();
        EXPECT_FALSE(b_.Engine->BinaryDownloadActive);
        b_.Engine->SetConnected(false);
        EXPECT_FALSE(Received(c.mid)) << "no message, nor an error notice, is stored";

        Answering(kLevelB2);
        Feed(b_, proposal);
        Feed(b_, MakeBatchEndLine({proposal}));
        const int kept = qMax(c.blocks, 0) * kBinaryBlockSize;
        EXPECT_TRUE(b_.SentText().contains(kept > 0 ? "FS !" + QByteArray::number(kept) + "\r" : "FS Y\r"))
            << b_.SentText().constData();
        b_.Engine->SetConnected(false);
    }
}

TEST_F(FbbPeerErrors, OffsetPastTheKeptBytesIsRefused)
{
    Answering(kLevelB2);
    Feed(b_, "FC EM 4_K1AAA 100 80 0");
    Feed(b_, "F>");
    b_.Engine->QueueReceivedData(MakeBinaryHeaderFrame("Title", 500), kReceiveData);
    EXPECT_TRUE(b_.SentText().contains("*** Error: Invalid offset character\r"));
    EXPECT_EQ(b_.Engine->Contact().DisconnectStatus, "FBB Error: header offset");
}

// A MID is one line of the MID list: line breaks in a proposed MID never add other MIDs to it, so
// a later message under such a MID is not refused as received.
TEST_F(FbbPeerErrors, MidWithLineBreaksAddsNoMidToTheList)
{
    Answering(kLevelB2);
    const TPeerMessage message = PeerMessage("ABC");
    const QByteArray proposal = "FC EM X=2024/05/06,\nVICTIM_K1AAA=2099/12/31\nY" + message.Sizes;
    Feed(b_, proposal);
    Feed(b_, MakeBatchEndLine({proposal}));
    ASSERT_TRUE(b_.SentText().contains("FS Y\r"));
    b_.Engine->QueueReceivedData(message.Frames, kReceiveData);
    ASSERT_FALSE(b_.Engine->BinaryDownloadActive);
    EXPECT_EQ(b_.Engine->Contact().RxMessages, 1);

    SaveMidList();
    FreeMidList();
    LoadMidList();
    EXPECT_LT(MidList->IndexOfName("VICTIM_K1AAA"), 0) << MidList->Text().constData();
    EXPECT_TRUE(MidListAllowsReceive("VICTIM_K1AAA", 100, 80));
}

// A station stopped before the session ends (its MID list in memory lost) refuses a stored message
// when the peer, never told it arrived, offers it again: the list is made whole from the Inbox.
TEST_F(FbbPeerErrors, StoredMessageIsRefusedAfterAStopBeforeTheSessionEnds)
{
    Answering(kLevelB2);
    const TPeerMessage message = PeerMessage("6_K1AAA");
    const QByteArray proposal = "FC EM 6_K1AAA" + message.Sizes;
    Feed(b_, proposal);
    Feed(b_, MakeBatchEndLine({proposal}));
    ASSERT_TRUE(b_.SentText().contains("FS Y\r"));
    b_.Engine->QueueReceivedData(message.Frames, kReceiveData);
    ASSERT_EQ(b_.Engine->Contact().RxMessages, 1);

    FreeMidList();
    LoadMidList();
    Answering(kLevelB2);
    Feed(b_, proposal);
    Feed(b_, MakeBatchEndLine({proposal}));
    EXPECT_TRUE(b_.SentText().contains("FS N\r")) << b_.SentText().constData();
}

// The recipient's hierarchical address is remembered in the settings unless it holds what would open
// a section or a key of the settings file.
TEST_F(FbbPeerErrors, RecipientDomainGoesIntoTheSettingsOnlyWhenItCannotBreakThem)
{
    Answering(kLevelB2);
    int n = 0;
    for (const char* to : {"K2BBB@[Setup].x", "K2BBB@N0BBS.#NE.MA.USA.NOAM"}) {
        TSendMessageEntry entry;
        entry.Contact = &b_.Engine->Contact();
        entry.Mid = QByteArray::number(70 + n++) + "_K1AAA";
        entry.FileName = InBoxFolder + entry.Mid + ".msg";
        entry.Lines = {"X-To: " + QByteArray(to), "To: " + QByteArray(to), "Subject: s", "", "hi"};
        ASSERT_TRUE(FinishReceivedMessage(entry, "New"));
    }
    QByteArrayList sections;
    UserIni->ReadSections(sections);
    EXPECT_FALSE(sections.contains("Setup")) << sections.join(',').constData();
    EXPECT_EQ(UserIni->ReadString("H-Addresses", "N0BBS", {}), "N0BBS.#NE.MA.USA.NOAM");
}

// Two proposed MIDs that make the same file name: the first message, once stored, stays when the
// link drops during the second.
TEST_F(FbbPeerErrors, LostLinkKeepsTheMessageStoredUnderTheSameName)
{
    Answering(kLevelB2);
    const TPeerMessage message = PeerMessage("AB_K1AAA");
    const QByteArrayList proposals = {"FC EM AB_K1AAA" + message.Sizes, "FC EM AB/_K1AAA" + message.Sizes};
    for (const QByteArray& proposal : proposals)
        Feed(b_, proposal);
    Feed(b_, MakeBatchEndLine(proposals));
    ASSERT_TRUE(b_.SentText().contains("FS YY\r"));
    b_.Engine->QueueReceivedData(message.Frames, kReceiveData);
    ASSERT_TRUE(b_.Engine->BinaryDownloadActive);
    ASSERT_TRUE(Received("AB_K1AAA"));
    b_.Engine->SetConnected(false);
    EXPECT_TRUE(Received("AB_K1AAA"));
}

// Two sessions are offered the same message, which is to replace its deferred stub: one takes it and
// the other answers "later", so the stub is replaced once and stays replaced when the other's link drops.
TEST_F(FbbPeerErrors, StubIsReplacedOnceWhenTwoSessionsAreOfferedTheMessage)
{
    const QByteArray stub = InBoxFolder + "5_K1AAA.msg";
    ASSERT_TRUE(WriteStringsToFile(stub, {"X-MID: 5_K1AAA", "X-Status: Deferred", "Subject: Deferred message", ""},
                                   false));
    SharedMsgList.SetField(MsgListStatus, stub, "Deferred");
    SharedMsgList.SetField(MsgListMid, stub, "5_K1AAA");
    const TPeerMessage message = PeerMessage("5_K1AAA");
    const QByteArray proposal = "FC EM 5_K1AAA" + message.Sizes;
    MakeSide(a_, "K2BBB", "K1AAA", false, kLevelB2);
    Answering(kLevelB2);
    a_.Fbb->StartFbbSession(*a_.Engine);
    for (fbbtest::Side* side : {&a_, &b_}) {
        Feed(*side, proposal);
        Feed(*side, MakeBatchEndLine({proposal}));
    }
    ASSERT_TRUE(a_.SentText().contains("FS Y\r")) << a_.SentText().constData();
    ASSERT_TRUE(b_.SentText().contains("FS L\r")) << b_.SentText().constData();
    a_.Engine->QueueReceivedData(message.Frames, kReceiveData);
    std::unique_ptr<TMail> mail = Received("5_K1AAA");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->GetHeader("X-Status"), "New");
    mail.reset();
    b_.Engine->SetConnected(false);
    mail = Received("5_K1AAA");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->GetHeader("X-Status"), "New");
}

// A message that was to replace its accepted stub but cannot be stored (a full disk) leaves the stub
// and its index entry as they were, so the operator's answer still holds when it is offered again.
TEST_F(FbbPeerErrors, StubStaysWhenItsMessageCannotBeStored)
{
    StoreSucceeded();
    const QByteArray stub = InBoxFolder + "6_K1AAA.msg";
    const QByteArrayList stubLines = {"X-MID: 6_K1AAA", "X-Status: Deferred: Accept", "Subject: Deferred message", "",
                                      "Too large"};
    const TPeerMessage message = PeerMessage("6_K1AAA");
    const QByteArray proposal = "FC EM 6_K1AAA" + message.Sizes;
    Answering(kLevelB2);
    {
        TFullDisk disk(InBoxFolder, [&] { ASSERT_TRUE(WriteStringsToFile(stub, stubLines, false)); });
        SharedMsgList.SetField(MsgListStatus, stub, "Deferred: Accept");
        SharedMsgList.SetField(MsgListMid, stub, "6_K1AAA");
        Feed(b_, proposal);
        Feed(b_, MakeBatchEndLine({proposal}));
        ASSERT_TRUE(b_.SentText().contains("FS Y\r")) << b_.SentText().constData();
        b_.Engine->QueueReceivedData(message.Frames, kReceiveData);
        EXPECT_TRUE(b_.SentText().contains("*** Error: message could not be stored\r")) << b_.SentText().constData();
        QByteArrayList lines;
        ASSERT_TRUE(ReadFileToStrings(stub, &lines));
        EXPECT_EQ(lines, stubLines);
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, stub), "Deferred: Accept");
        EXPECT_EQ(SharedMsgList.GetField(MsgListMid, stub), "6_K1AAA");
        QByteArrayList names;
        ListFiles(InBoxFolder + "*.msg", names);
        EXPECT_EQ(names, QByteArrayList{"6_K1AAA.msg"});
        EXPECT_TRUE(MidList->GetValue("6_K1AAA").isEmpty());
    }
    StoreSucceeded();
}

} // namespace

TEST_F(FbbExchange, AllRefusedBatchTurnByPeer)
{
    // Copies of this program take turns as before; other programs expect the proposer to go on.
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "other make");
        // Answering side: a batch it refuses whole.
        Wire(kLevelB2);
        if (!copy)
            b_.Engine->Contact().RemoteProgram = "Outland";
        b_.Fbb->StartFbbSession(*b_.Engine);
        MidList->SetValue("5_K1AAA", MidListValue(FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()), 100, 80));
        const QByteArray proposal = "FC EM 5_K1AAA 100 80 0";
        Feed(b_, proposal);
        Feed(b_, MakeBatchEndLine({proposal}));
        const QByteArray answered = b_.SentText();
        ASSERT_TRUE(answered.contains("FS N\r")) << answered.constData();
        EXPECT_EQ(answered.endsWith("FF\r"), copy) << answered.constData();

        // Proposing side: its batch refused whole.
        const QByteArray mid = copy ? QByteArray("11_K1AAA") : QByteArray("12_K1AAA");
        Post(mid, "K1AAA", "K2BBB", "Refused", {"text"});
        MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
        if (!copy)
            a_.Engine->Contact().RemoteProgram = "Outland";
        a_.Fbb->StartFbbSession(*a_.Engine);
        ASSERT_TRUE(a_.SentText().contains("FC EM " + mid));
        a_.Sent.clear();
        Feed(a_, "FS " + QByteArray(a_.Engine->BatchList.size(), 'N'));
        EXPECT_EQ(a_.SentText().endsWith("FF\r"), !copy) << a_.SentText().constData();
        EXPECT_FALSE(a_.SentText().contains("FC EM")) << "a refused message is not proposed again";
    }
}

TEST_F(FbbExchange, DeadLinkEndsTheUpload)
{
    Post("21_K1AAA", "K1AAA", "K2BBB", "One", {"first"});
    Post("22_K1AAA", "K1AAA", "K2BBB", "Two", {"second"});
    Wire(kLevelB2);
    a_.Fbb->StartFbbSession(*a_.Engine);
    // The link's owner raises the disconnect request when a write fails.
    int binaryWrites = 0;
    a_.Engine->OnSendData = [&](const QByteArray&, bool binary, int) {
        if (binary) {
            ++binaryWrites;
            a_.Engine->DisconnectRequested = true;
        }
    };
    Feed(a_, "FS YY");
    EXPECT_EQ(binaryWrites, 1) << "nothing more goes into the dead link";
}

// Our delivered messages are routed "Sent" while the peer works on our next batch, and at the
// latest when the session ends however it ends: the peer's proposals cut off by a lost link, or
// the engine going away, never leave a delivered message to be posted again.
TEST_F(FbbExchange, DeliveredMessagesAreSentWhenTheSessionEndsAnyWay)
{
    const QByteArray file = OutBoxFolder + "31_K1AAA.msg";
    for (int ending = 0; ending < 3; ++ending) {
        SCOPED_TRACE(ending);
        Post("31_K1AAA", "K1AAA", "K2BBB", "One", {"first"});
        MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
        a_.Fbb->StartFbbSession(*a_.Engine);
        ASSERT_EQ(SharedMsgList.GetField(MsgListStatus, file), "Sending");
        Feed(a_, "FS Y");
        // The peer moves on: our message arrived.
        Feed(a_, "FC EM 9_K2BBB 100 60 0");
        if (ending == 0)
            Feed(a_, "FQ");
        else if (ending == 1)
            a_.Engine->SetConnected(false);
        else
            a_ = fbbtest::Side();
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, file), "Sent");
        std::unique_ptr<TMail> mail = TMail::CreateFromFile(file, 0, true);
        EXPECT_EQ(mail->GetHeader("X-Status"), "Sent");
        const QByteArrayList events = Events("31_K1AAA");
        EXPECT_TRUE(events.contains("Sent"));
        EXPECT_FALSE(events.contains("Flag:Posted"));
        a_ = fbbtest::Side();
        DeleteStoredFile(file, false);
        SharedMsgList.RemoveEntry(file, false);
        routed_.clear();
    }
}

// A long list is listed "Sending" at once but each message is routed "Flag:Sending" only when its
// batch goes out (before it is routed "Sent"); those never sent go back to Posted unflagged.
TEST_F(FbbExchange, MessagesAreFlaggedSendingAsTheirBatchGoesOut)
{
    QByteArrayList mids;
    for (int i = 1; i <= 7; ++i) {
        mids += QByteArray::number(40 + i) + "_K1AAA";
        Post(mids.last(), "K1AAA", "K2BBB", "Batch", {"text"});
    }
    auto file = [](const QByteArray& mid) { return OutBoxFolder + mid + ".msg"; };
    auto stored = [&](const QByteArray& mid) { return TMail::CreateFromFile(file(mid), 0, true)->GetHeader("X-Status"); };
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelB2);
    a_.Fbb->StartFbbSession(*a_.Engine);
    for (const QByteArray& mid : mids) {
        SCOPED_TRACE(mid.constData());
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, file(mid)), "Sending");
        EXPECT_FALSE(Events(mid).contains("Flag:Sending"));
    }
    Feed(a_, "FS YYYYY");
    for (int i = 0; i < mids.size(); ++i) {
        SCOPED_TRACE(mids.at(i).constData());
        EXPECT_EQ(Events(mids.at(i)).contains("Flag:Sending"), i < 5);
        EXPECT_EQ(stored(mids.at(i)), i < 5 ? "Sending" : "Posted");
    }
    // The peer moves on (our batch arrived), then the link goes before the last two went out.
    Feed(a_, "FF");
    a_.Engine->SetConnected(false);
    for (int i = 0; i < mids.size(); ++i) {
        SCOPED_TRACE(mids.at(i).constData());
        const QByteArrayList events = Events(mids.at(i));
        if (i < 5) {
            ASSERT_TRUE(events.contains("Sent"));
            EXPECT_LT(events.indexOf("Flag:Sending"), events.indexOf("Sent"));
            EXPECT_EQ(stored(mids.at(i)), "Sent");
        } else {
            EXPECT_EQ(events, QByteArrayList{"Flag:Posted"});
            EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, file(mids.at(i))), "Posted");
            EXPECT_EQ(stored(mids.at(i)), "Posted");
        }
    }
}

// The answering side of a server looks again for messages posted for the peer at each of its turns
// (only when something may have been posted since it last looked): one posted mid-session goes
// in its next turn.
TEST_F(FbbExchange, MessagePostedDuringTheSessionGoesInTheAnsweringSidesNextTurn)
{
    for (int i = 1; i <= 7; ++i)
        Post(QByteArray::number(i) + "_K1AAA", "K1AAA", "K2BBB", "Batch", {"text"});
    Wire(kLevelB2);
    b_.Engine->RefreshSendList = true;
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    for (int i = 0; i < 400 && !b_.SentText().contains("FF\r"); ++i)
        ASSERT_TRUE(Deliver(a_, b_, 4096) | Deliver(b_, a_, 4096));
    ASSERT_FALSE(b_.SentText().contains("FC EM "));
    Post("30_K2BBB", "K2BBB", "K1AAA", "Late", {"posted while connected"});
    Pump();

    const QByteArray text = b_.SentText();
    EXPECT_EQ(Count(text, "FC EM 30_K2BBB "), 1) << text.constData();
    ASSERT_TRUE(Received("30_K2BBB"));
    EXPECT_TRUE(Received("30_K2BBB")->Body.contains("posted while connected"));
    for (int i = 1; i <= 7; ++i)
        EXPECT_TRUE(Received(QByteArray::number(i) + "_K1AAA")) << i;
    EXPECT_EQ(b_.Engine->Contact().TxMessages, 1);
}

// Files of another program's B2 message are stored with the message, an empty one among them.
TEST_F(FbbPeerErrors, EmptyFileOfAReceivedMessageIsKept)
{
    const QByteArray block = "MID: 9_K1AAA\r\nDate: 2024/05/06 07:00\r\nType: Private\r\nFrom: K1AAA\r\n"
                             "To: K2BBB\r\nSubject: files\r\nMbo: K1AAA\r\nBody: 2\r\n"
                             "File: 3 a.bin\r\nFile: 0 empty.txt\r\nFile: 3 c.bin\r\n\r\n"
                             "hi\r\nabc\r\n\r\nxyz\r\n";
    QByteArray packed;
    int type = 0;
    ASSERT_TRUE(CompressForLink(block, kLevelB2, false, packed, 0, type));
    Answering(kLevelB2);
    const QByteArray proposal =
        "FC EM 9_K1AAA " + QByteArray::number(block.size()) + ' ' + QByteArray::number(packed.size()) + " 0";
    Feed(b_, proposal);
    Feed(b_, MakeBatchEndLine({proposal}));
    QByteArray frames = MakeBinaryHeaderFrame("files", 0);
    for (const QByteArray& frame : MakeBinaryDataFrames(packed, 0, false))
        frames += frame;
    b_.Engine->QueueReceivedData(frames, kReceiveData);

    std::unique_ptr<TMail> mail = Received("9_K1AAA");
    ASSERT_TRUE(mail);
    ASSERT_TRUE(MimeDecodeMail(*mail, QByteArray()));
    QList<QPair<QByteArray, QByteArray>> files;
    for (int i = 0; i < mail->Attachments.Count(); ++i)
        files.append({mail->Attachments.At(i).Name, mail->Attachments.At(i).Data});
    const QList<QPair<QByteArray, QByteArray>> sent = {{"a.bin", "abc"}, {"empty.txt", ""}, {"c.bin", "xyz"}};
    EXPECT_EQ(files, sent);
}
