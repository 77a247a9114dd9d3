// The folder list file "IndexTree.txt": its lines, when it is rewritten, and the watching thread.

#include "FolderList.h"

#include "FileIO.h"
#include "MailTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using mailtest::FileBytes;

namespace {

// Gives each test an empty scratch root. FolderTreeChanged is shared by the whole process, so it
// is cleared before and after, and no test sees a change reported by another.
class FolderListTest : public ::testing::Test
{
protected:
    void SetUp() override { FolderTreeChanged = false; }
    void TearDown() override { FolderTreeChanged = false; }

    QByteArray Root() const { return root_.Path(); }
    // Creates missing parents too, so "archive/2024/Jan" makes three folders.
    void Make(const char* name) { ASSERT_TRUE(QDir().mkpath(QFile::decodeName(Root() + name))); }
    QByteArray Tree() const { return FileBytes(Root() + IndexTreeFileName); }

    mailtest::ScratchFolder root_;
};

TEST_F(FolderListTest, LinesListFoldersDepthFirstWithoutDotFolders)
{
    for (const char* name : {"Inbox", "archive/2024/Jan", "Outbox", ".git/objects", "Inbox/.cache", "Inbox/Keep"})
        Make(name);
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "Inbox/a.msg", "x"));  // files are not folders
    // If the walk followed this link, 2024 and Jan would appear a second time under Outbox.
    ASSERT_TRUE(QFile::link(QFile::decodeName(Root() + "archive"), QFile::decodeName(Root() + "Outbox/loop")));
    bool ok = false;
    QByteArrayList visited;
    const QByteArrayList lines = BuildFolderTreeLines(
        "Brevant", Root(), [&](const QByteArray& folder) {
            visited << folder;
            return true;
        }, ok);
    ASSERT_TRUE(ok);
    // The list shows the root without its closing slash.
    const QByteArray root = Root().left(Root().size() - 1);
    // Each level adds one tab, from none for the title to four for Jan. The order ignores case: by
    // plain byte values "Inbox" would come before "archive".
    EXPECT_EQ(lines, QByteArrayList({"Brevant", '\t' + root, "\t\tarchive", "\t\t\t2024", "\t\t\t\tJan", "\t\tInbox",
                                     "\t\t\tKeep", "\t\tOutbox", "\t\t\tloop"}));
    // The link is listed, never entered.
    EXPECT_FALSE(visited.contains(Root() + "Outbox/loop/"));

    // A walk told to stop reports it.
    BuildFolderTreeLines("Brevant", Root(), [&](const QByteArray& folder) { return folder == Root(); }, ok);
    // The callback accepts the root and refuses the first folder below it, so ok must change from
    // the true it still held.
    EXPECT_FALSE(ok);
}

TEST_F(FolderListTest, FileIsRewrittenOnlyWhenTheListChangesBeyondCase)
{
    Make("Inbox");
    bool ok = false;
    // Without a callback the walk runs to its end unasked. The return value tells whether the file
    // was written.
    EXPECT_TRUE(UpdateIndexTreeFile(Root(), BuildFolderTreeLines("Brevant", Root(), nullptr, ok)));
    const QByteArray first = Tree();
    EXPECT_TRUE(first.endsWith("\t\tInbox\r\n"));
    EXPECT_FALSE(UpdateIndexTreeFile(Root(), BuildFolderTreeLines("Brevant", Root(), nullptr, ok)));

    ASSERT_TRUE(QDir().rename(QFile::decodeName(Root() + "Inbox"), QFile::decodeName(Root() + "INBOX")));
    EXPECT_FALSE(UpdateIndexTreeFile(Root(), BuildFolderTreeLines("Brevant", Root(), nullptr, ok)));
    // The file keeps the old spelling "Inbox" until some other change causes a rewrite.
    EXPECT_EQ(Tree(), first);

    Make("Trash");
    EXPECT_TRUE(UpdateIndexTreeFile(Root(), BuildFolderTreeLines("Brevant", Root(), nullptr, ok)));
    EXPECT_TRUE(Tree().endsWith("\t\tTrash\r\n"));
}

// Polls every 10 ms until the test holds or the time is up. The test comes before the clock, so a
// condition already met succeeds at once, whatever the limit.
bool WaitFor(const std::function<bool()>& test, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!test()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

TEST_F(FolderListTest, ThreadFollowsFolderChangesButNotFiles)
{
    Make("Inbox/Sub");
    TFolderThread thread;
    // The root and the status callback are set before Resume, so the running thread finds them in
    // place.
    thread.UserRoot = Root();
    QByteArrayList statuses;
    QMutex statusLock;
    thread.ShowStatus = [&](const QByteArray& text) {
        // The callback can run on the folder thread while the test uses the list, so both sides
        // take the lock.
        QMutexLocker locker(&statusLock);
        statuses << text;
    };
    thread.Resume();
    ASSERT_TRUE(WaitFor([&] { return FolderTreeChanged.load(); }));
    EXPECT_TRUE(Tree().contains("\t\t\tSub\r\n"));
    // The test has to clear the flag itself, otherwise the next wait would succeed on the change
    // already seen.
    FolderTreeChanged = false;

    // A new folder deep down is seen.
    Make("Inbox/Sub/Deeper");
    ASSERT_TRUE(WaitFor([&] { return FolderTreeChanged.load(); }));
    EXPECT_TRUE(Tree().contains("\t\t\t\tDeeper\r\n"));
    FolderTreeChanged = false;

    // Files and a rename of case only leave the file alone.
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "Inbox/new.msg", "x"));
    ASSERT_TRUE(QDir().rename(QFile::decodeName(Root() + "Inbox/Sub"), QFile::decodeName(Root() + "Inbox/SUB")));
    // There is no event to wait for when nothing should happen, so a fixed pause gives the thread
    // time to react wrongly.
    QThread::msleep(400);
    EXPECT_FALSE(FolderTreeChanged.load());

    // A removed folder goes.
    ASSERT_TRUE(QDir(QFile::decodeName(Root() + "Inbox/SUB")).removeRecursively());
    ASSERT_TRUE(WaitFor([&] { return FolderTreeChanged.load(); }));
    EXPECT_FALSE(Tree().contains("Sub"));
    EXPECT_GT(thread.LastWrite(), 0);

    // Stopped before the statuses are examined, so the list is complete and no more text arrives.
    EXPECT_TRUE(thread.StopAndWait());
    QMutexLocker locker(&statusLock);
    EXPECT_TRUE(statuses.contains("Updating folders list"));
    // The folder is named relative to the root and without a closing slash.
    EXPECT_TRUE(statuses.contains("Updating folders list: Inbox"));
    EXPECT_TRUE(statuses.contains("Folders update finished"));
}

TEST_F(FolderListTest, StopBeforeStartAndMissingRootEndCleanly)
{
    TFolderThread idle;
    // A thread that was never resumed must count as stopped, instead of being waited for.
    EXPECT_TRUE(idle.StopAndWait());

    TFolderThread thread;
    thread.UserRoot = Root() + "missing/";
    // With 50 ms between tries, the 200 ms pause leaves room for several attempts on the missing
    // root, and stopping must still work in the middle of them.
    thread.RetryMs = 50;
    thread.Resume();
    QThread::msleep(200);
    EXPECT_TRUE(thread.StopAndWait());
    EXPECT_FALSE(FolderTreeChanged.load());
    // The missing root must not be created just to hold the list file.
    EXPECT_FALSE(mailtest::FileExists(Root() + "missing/" + IndexTreeFileName));
}

}  // namespace
