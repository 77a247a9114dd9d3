/*
 * Builds the catalog tree file from the catalogs on disk and checks its text, the change event and
 * the handling of requests that overlap. RebuildCatalogTree(true) returns when the build is done,
 * while false leaves it running on its thread. The change event and the attempt hook are shared by
 * the whole program, so the fixture clears them around a test.
 */
#include "CatalogTestSupport.h"

#include "CatalogTree.h"
#include "Event.h"
#include "RunState.h"

#include <QThread>

#include <atomic>

using catalogtest::CatalogFixture;

namespace {

class CatalogTreeTest : public CatalogFixture
{
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        CatalogTreeChanged().ResetEvent();
    }
    void TearDown() override
    {
        // The hook goes first, then the thread, and the folders are put back last; a build still
        // running would otherwise work on the restored paths.
        SetCatalogTreeAttemptHook({});
        EXPECT_TRUE(StopCatalogTreeThread());
        CatalogTreeChanged().ResetEvent();
        CatalogFixture::TearDown();
    }
    QByteArray TreeText() { return ReadFileToString(Root() + CatalogTreeFileName); }
};

} // namespace

TEST_F(CatalogTreeTest, RebuildWritesTreeAndSignals)
{
    WriteCatalog(LoggroveCatalogName, {"~ColNames=Request|ID Code|Category", "A=Atlantic"});
    RebuildCatalogTree(true);
    EXPECT_FALSE(CatalogTreeBusy());
    // Depth is shown by leading tabs: the catalog under the root, its categories under the
    // catalog.
    EXPECT_EQ(TreeText(), QByteArray("Catalogs\r\n\tLoggrove\r\n\t\tAtlantic\r\n"));
    EXPECT_TRUE(CatalogTreeChanged().IsSet());
    EXPECT_TRUE(StatusTexts().contains("3:Cat Tree update finished"));

    // Nothing changed: the file is not rewritten and the event stays clear.
    CatalogTreeChanged().ResetEvent();
    RebuildCatalogTree(true);
    EXPECT_FALSE(CatalogTreeChanged().IsSet());
}

TEST_F(CatalogTreeTest, RequestDuringRunIsServedByOneMoreRun)
{
    WriteCatalog(LoggroveCatalogName, {"~ColNames=Request|ID Code|Category", "A=Atlantic"});
    std::atomic<int> attempts{0};
    TEvent entered(true), release(true);
    SetCatalogTreeAttemptHook([&] {
        // The first build stops here until the test lets it go, or for five seconds at most; later
        // builds pass straight through.
        if (attempts.fetch_add(1) == 0) {
            entered.SetEvent();
            release.WaitFor(5000);
        }
    });
    RebuildCatalogTree(false);
    ASSERT_TRUE(entered.WaitFor(5000));
    // The running build may already have read the catalog: the change must still reach the tree.
    WriteCatalog(LoggroveCatalogName, {"~ColNames=Request|ID Code|Category", "A=Atlantic", "P=Pacific"});
    // The first build is still held, so this request cannot be served by it and must cause a
    // second one.
    RebuildCatalogTree(false);
    RebuildCatalogTree(false);  // folded into the same follow-up run
    release.SetEvent();
    // Waits up to 500 times 10 ms, about five seconds, for both builds to end.
    for (int i = 0; i < 500 && CatalogTreeBusy(); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(CatalogTreeBusy());
    // Three requests make two builds: the held one and a single follow-up, which sees Pacific.
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_EQ(TreeText(), QByteArray("Catalogs\r\n\tLoggrove\r\n\t\tAtlantic\r\n\t\tPacific\r\n"));
}

TEST_F(CatalogTreeTest, NoThreadsSwitchMakesNoThread)
{
    WriteCatalog(LoggroveCatalogName, {"~ColNames=Request|ID Code|Category", "A=Atlantic"});
    NoThreads = true;
    RebuildCatalogTree(true);
    // The switch is global, so it is set back before the check.
    NoThreads = false;
    EXPECT_FALSE(StoredFileExists(Root() + CatalogTreeFileName));
}
