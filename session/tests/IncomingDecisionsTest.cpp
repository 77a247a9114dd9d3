// Answers to the peer's proposals: duplicates, size limits with their Inbox notices, defer-all and
// resume.

#include "FbbTestSupport.h"

#include "FbbTransfer.h"
#include "IncomingDecisions.h"

namespace {

class IncomingDecisions : public fbbtest::FbbStore
{
protected:
    void SetUp() override
    {
        FbbStore::SetUp();
        MakeSide(b_, "K2BBB", "K1AAA-3", false, kLevelB2);
    }
    TSessionEngine& Engine() { return *b_.Engine; }
    QByteArray Decide(const QByteArray& mid, int size, int compressed, const QByteArrayList& earlier = {})
    {
        return DecideOn(Engine(), mid, size, compressed, earlier);
    }
    QByteArray DecideOn(TSessionEngine& engine, const QByteArray& mid, int size, int compressed,
                        const QByteArrayList& earlier = {})
    {
        entries_.push_back(std::make_unique<TSendMessageEntry>());
        TSendMessageEntry& entry = *entries_.back();
        entry.Contact = &engine.Contact();
        entry.Mid = mid;
        entry.Size = size;
        entry.CompressedSize = compressed;
        entry.Proposal = MakeB2ProposalLine(mid, size, compressed, 0);
        return DecideIncomingProposal(engine, entry, earlier);
    }
    QByteArray Info()
    {
        QByteArray text;
        QByteArray line;
        while (Engine().DisplayQueue.TakeFirst(line))
            text += line;
        return text;
    }
    std::vector<std::unique_ptr<TSendMessageEntry>> entries_;
};

TEST_F(IncomingDecisions, LimitsApplyAtLevelsThreeAndFourOnly)
{
    Engine().Contact().RejectSizeLimit = 30000;
    EXPECT_EQ(Decide("1_K1AAA", 90000, 40000), "R");
    std::unique_ptr<TMail> notice = Received("1_K1AAA");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->GetHeader("Subject"), "Rejected message");
    EXPECT_EQ(notice->GetHeader("X-From"), "K1AAA");
    EXPECT_TRUE(notice->Body.join(' ').contains(
        "This message is 40000 bytes (90000 chars) which exceeds the current reject limit of 30000"));
    EXPECT_TRUE(Info().contains("exceeds reject limit and was rejected"));

    Engine().Contact().RejectSizeLimit = 0;
    Engine().Contact().DeferSizeLimit = 10000;
    EXPECT_EQ(Decide("2_K1AAA", 20000, 0), "L");
    ASSERT_TRUE(Received("2_K1AAA"));
    EXPECT_EQ(Received("2_K1AAA")->GetHeader("Subject"), "Deferred message");
    EXPECT_TRUE(Received("2_K1AAA")->Body.join(' ').contains("This message is 20000 chars which exceeds"));

    Engine().Contact().Level = kLevelB0;
    Engine().Contact().RejectSizeLimit = 30000;
    EXPECT_EQ(Decide("3_K1AAA", 90000, 40000), "+");
    EXPECT_FALSE(entries_.back()->FileName.isEmpty());  // to be downloaded
}

TEST_F(IncomingDecisions, UserChoicesOnDeferredNoticesWin)
{
    Engine().Contact().DeferSizeLimit = 100;
    // A deferred notice the user accepted: downloaded whatever its size, into the notice's file.
    const QByteArray accepted = InBoxFolder + "4_K1AAA.msg";
    ASSERT_TRUE(WriteStringsToFile(accepted, {"X-Status: Deferred: Accept", "", "x"}, false));
    SharedMsgList.SetField(MsgListStatus, accepted, "Deferred: Accept");
    SharedMsgList.SetField(MsgListMid, accepted, "4_K1AAA");
    EXPECT_EQ(Decide("4_K1AAA", 5000, 2000), "Y");
    EXPECT_EQ(entries_.back()->FileName, accepted);
    // ... and resumed when part of it was kept.
    entries_.clear();
    TSendMessageEntry kept;
    kept.FileName = accepted;
    kept.Data = "12345678";
    kept.Size = 5000;
    kept.CompressedSize = 2000;
    KeepResumeData(kept, kLevelB2);
    EXPECT_EQ(Decide("4_K1AAA", 5000, 2000), "!8");
    EXPECT_EQ(entries_.back()->Data, "12345678");

    // One the user rejected.
    const QByteArray rejected = InBoxFolder + "5_K1AAA.msg";
    ASSERT_TRUE(WriteStringsToFile(rejected, {"X-Status: Deferred: Reject", "", "x"}, false));
    SharedMsgList.SetField(MsgListStatus, rejected, "Deferred: Reject");
    SharedMsgList.SetField(MsgListMid, rejected, "5_K1AAA");
    EXPECT_EQ(Decide("5_K1AAA", 50, 20), "R");
    EXPECT_TRUE(Info().contains("was rejected per request"));
}

TEST_F(IncomingDecisions, DuplicatesDeferAllAndSeenMids)
{
    // The same MID twice in one batch: the second is refused and gets no Inbox file.
    EXPECT_EQ(Decide("6_K1AAA", 100, 80), "Y");
    EXPECT_EQ(Decide("6_k1aaa", 100, 80, {"6_K1AAA"}), "N");
    EXPECT_TRUE(entries_.back()->FileName.isEmpty());
    Engine().Contact().Level = kLevelFbbAscii;
    EXPECT_EQ(Decide("6_K1AAA", 100, 0, {"6_K1AAA"}), "-");
    Engine().Contact().Level = kLevelB2;

    // Seen two days ago with the same sizes: refused and told; other sizes: taken with a note.
    const QByteArray date = FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow() - 2);
    MidList->SetValue("7_K1AAA", date + ",100 80");
    Info();
    EXPECT_EQ(Decide("7_K1AAA", 100, 80), "N");
    EXPECT_TRUE(Info().contains("Message 7_K1AAA already received " + date));
    EXPECT_EQ(Decide("7_K1AAA", 101, 80), "Y");
    EXPECT_TRUE(Info().contains("(Note: 7_K1AAA was seen 2 days agobut different size- was 100 80, now 101 80)"));

    // Defer all: every proposal deferred, no notice written.
    Engine().DeferAll = true;
    EXPECT_EQ(Decide("8_K1AAA", 100, 80), "L");
    Engine().Contact().Level = kLevelB0;
    EXPECT_EQ(Decide("8_K1AAA", 100, 80), "=");
    EXPECT_FALSE(Received("8_K1AAA"));
}

// Two links proposing one MID at once: the one taking it holds it, the other is answered "later"
// (else both would store the message), and takes it once the hold ends. A refused MID is not held.
TEST_F(IncomingDecisions, MidTakenOnAnotherLinkIsAnsweredLater)
{
    MakeSide(a_, "K2BBB", "K3CCC", false, kLevelB2);
    TSessionEngine& other = *a_.Engine;
    EXPECT_EQ(Decide("9_K1AAA", 100, 80), "Y");
    EXPECT_TRUE(entries_.back()->MidHold);
    EXPECT_EQ(Decide("9_k1aaa", 100, 80, {"9_K1AAA"}), "N") << "the same link keeps its own rules";
    Info();
    EXPECT_EQ(DecideOn(other, "9_k1aaa", 100, 80), "L");
    EXPECT_TRUE(entries_.back()->FileName.isEmpty());
    other.Contact().Level = kLevelB0;
    EXPECT_EQ(DecideOn(other, "9_K1AAA", 100, 0), "=");
    other.Contact().Level = kLevelB2;
    EXPECT_FALSE(Received("9_K1AAA"));

    entries_.clear();  // the first link's entry is done with
    EXPECT_EQ(DecideOn(other, "9_K1AAA", 100, 80), "Y");
    entries_.clear();

    Engine().Contact().RejectSizeLimit = 50;
    EXPECT_EQ(Decide("10_K1AAA", 100, 80), "R");
    EXPECT_FALSE(entries_.back()->MidHold);
    EXPECT_EQ(DecideOn(other, "10_K1AAA", 100, 80), "Y");
}

} // namespace
