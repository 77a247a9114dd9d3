// The level-10 skeleton's workers and the notice lines.

#include "Level10.h"
#include "SendList.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

TEST(SessionEngineLevel10Test, NoticeLinesNeedABarAndMoreThanTwoCharacters)
{
    // A null added marks a refused line, which has to leave the notice empty. Three characters are
    // the least accepted: |ab passes and |a does not. The bar and the blanks around the text are
    // dropped.
    const struct {
        const char* line;
        bool accepted;
        const char* added;
    } cases[] = {
        {"|", false, nullptr}, {"|a", false, nullptr}, {"ab", false, nullptr},
        {"x|abc", false, nullptr}, {"|  word ", true, "word"}, {"|ab", true, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TNoticeText notice;
        EXPECT_EQ(AddNoticeLine(notice, c.line), c.accepted);
        EXPECT_EQ(notice.Lines, c.added ? QByteArrayList({c.added}) : QByteArrayList());
    }
    // A rule consists of equals signs alone, and an empty line is not one.
    EXPECT_TRUE(IsNoticeRule("==="));
    EXPECT_FALSE(IsNoticeRule("==x"));
    EXPECT_FALSE(IsNoticeRule(""));
}

TEST(SessionEngineLevel10Test, StopEndsAWorkerThatNeverRan)
{
    TTWPInputThread worker;
    EXPECT_TRUE(worker.Stop());  // within Stop's own bound
    EXPECT_TRUE(worker.Done());
}

namespace {

// A worker that does not end until released.
class StuckWorker : public TTWPWorker
{
public:
    StuckWorker() : TTWPWorker("StuckWorker") {}
    // Atomic because the test's thread sets it while the worker's loop reads it.
    std::atomic<bool> release{false};

protected:
    void Work() override
    {
        while (!release)
            QThread::msleep(5);
    }
};

class ThrowingWorker : public TTWPWorker
{
public:
    ThrowingWorker() : TTWPWorker("ThrowingWorker") {}

protected:
    // An exception leaving a thread's function would end the whole program, so this test passes
    // only if it is caught outside Work.
    void Work() override { throw std::runtime_error("boom"); }
};

} // namespace

TEST(SessionEngineLevel10Test, StopGivesUpAfterItsTimeOut)
{
    StuckWorker worker;
    EXPECT_FALSE(worker.Stop(250));
    EXPECT_FALSE(worker.Done());
    // The time-out leaves the worker running, so the flag has to be set before wait, which would
    // otherwise block forever.
    worker.release = true;
    worker.wait();
    EXPECT_TRUE(worker.Done());
}

TEST(SessionEngineLevel10Test, AnExceptionInTheWorkerStillEndsIt)
{
    ThrowingWorker worker;
    EXPECT_TRUE(worker.Stop());
}

TEST(SessionEngineLevel10Test, ProtocolWithoutContactStopsItsSides)
{
    // Leaving the scope stops both sides' threads (a hang here fails the test run).
    {
        TTWProtocol protocol(0, nullptr);
        EXPECT_EQ(protocol.Output()->SendList()->Count(), 0);
    }
}
