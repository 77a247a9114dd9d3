// The session's transfer figures and message states over whole exchanges between two engines.

#include "FbbTestSupport.h"
#include "SessionPanes.h"

using namespace fbbtest;

class PanesExchange : public FbbStore
{
};

// A peer that announces no totals: each batch it proposes sets the Rx maximum anew, so the second
// batch does not run the count far past it (only its header frames, which count as received).
TEST_F(PanesExchange, RxMaximumFollowsEachBatchWithoutAnnouncedTotals)
{
    for (int i = 1; i <= 7; ++i)
        Post(QByteArray::number(i) + "_K1AAA", "K1AAA", "K2BBB", "Batch " + QByteArray::number(i),
             NoisyBody(3 + i, 777));
    Wire(kLevelB2);
    TSessionEngine& engine = *b_.Engine;
    b_.Fbb->StartFbbSession(engine);
    a_.Fbb->StartFbbSession(*a_.Engine);
    int over = 0;
    for (int i = 0; i < 400; ++i) {
        const bool moved = Deliver(a_, b_, 100) | Deliver(b_, a_, 100);
        const TTransferProgress& p = engine.Progress();
        over = qMax(over, p.RxPosition - p.RxMaximum);
        if (!moved)
            break;
    }
    ASSERT_EQ(engine.Contact().RxMessages, 7);
    int compressed = 0;  // of all seven proposals
    for (const QByteArray& line : a_.SentText().split('\r')) {
        if (line.startsWith("FC "))
            compressed += NthWord(line, 5).toInt();
    }
    ASSERT_GT(compressed, 0);
    EXPECT_GE(engine.Progress().RxMaximum, compressed);
    EXPECT_LE(over, 5 * 12);  // "Batch n", NUL, "0", NUL for each message of a batch
}

// Level 10 flags the posted messages "Sending" though nothing goes out: when the session ends
// they are posted again for the next link.
TEST_F(PanesExchange, Level10MessagesArePostedAgainWhenTheSessionEnds)
{
    const QByteArray path = Post("1_K1AAA", "K1AAA", "K2BBB", "Level ten", {"text"});
    MakeSide(a_, "K1AAA", "K2BBB", true, kLevelTwp);
    a_.Engine->StartLevel10();
    ASSERT_EQ(a_.Engine->Level10->Output()->SendList()->Count(), 1);
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, path), "Sending");
    a_.Engine->ResetSession();
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, path), "Posted");
    EXPECT_EQ(Events("1_K1AAA"), QByteArrayList({"Flag:Sending", "Flag:Posted"}));
}

// FBB ASCII counts the Tx figures in characters: the echoed text stands for the batch going out and
// the confirmed messages replace it, so the count ends at the total over two batches and never
// passes it (nor falls back to the last batch alone).
TEST_F(PanesExchange, TxCharacterCountReachesTheTotalOnceOverTwoBatches)
{
    for (int i = 1; i <= 7; ++i)
        Post(QByteArray::number(i) + "_K1AAA", "K1AAA", "K2BBB", "Batch " + QByteArray::number(i),
             NoisyBody(3 + i, 777));
    Wire(kLevelFbbAscii);
    TSessionEngine& engine = *a_.Engine;
    engine.EchoOwnSent = true;
    int over = 0;
    engine.OnLayoutChanged = [&engine, &over] {
        const TTransferProgress& p = engine.Progress();
        over = qMax(over, p.TxPosition - p.TxMaximum);
    };
    b_.Fbb->StartFbbSession(*b_.Engine);
    a_.Fbb->StartFbbSession(engine);
    Pump(100);
    ASSERT_EQ(engine.Contact().TxMessages, 7);
    const TTransferProgress& p = engine.Progress();
    ASSERT_GT(p.TxCharsTotal, 0);
    EXPECT_EQ(over, 0);
    const QByteArray total = QByteArray::number(p.TxCharsTotal);
    EXPECT_EQ(p.TxLabel, total + '/' + total + " char");
}
