// What the message lists tell others: the queue of changed files for the index window (one line
// per path until the window takes it, whichever way the queue was drained) and the count that
// moves when an entry may have become a posted message.

#include "MsgList.h"
#include "Codepage.h"
#include "ThreadStringList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

int QueuedLinesFor(const QByteArray& path)
{
    TThreadStringListLocker locker(ChangedFilesQueue);
    int n = 0;
    for (const QByteArray& line : locker.List().Strings())
        n += line.toLower().startsWith(path.toLower() + '=') ? 1 : 0;
    return n;
}

TEST(MsgListNotices, ChangedFileIsQueuedOnceUntilTaken)
{
    ChangedFilesQueue.Clear();
    const QByteArray a = "/store/Inbox/A_1.msg";
    const QByteArray b = "/store/Inbox/B_1.msg";
    NotifyFileChanged(a);
    NotifyFileChanged(b);
    NotifyFileChanged("/store/Inbox/a_1.MSG");
    NotifyFileChanged(QByteArray());
    EXPECT_EQ(ChangedFilesQueue.Count(), 2);

    // The index window takes the oldest line: the path is queued again at its next change.
    ChangedFilesQueue.Delete(0);
    NotifyFileChanged(b);
    EXPECT_EQ(ChangedFilesQueue.Count(), 1);
    NotifyFileChanged(a);
    NotifyFileChanged(a);
    EXPECT_EQ(QueuedLinesFor(a), 1);
    EXPECT_EQ(QueuedLinesFor(b), 1);

    // Taken whole, or with lines added some other way in between, nothing is lost or doubled.
    QByteArrayList taken;
    ChangedFilesQueue.TakeAll(&taken);
    EXPECT_EQ(taken.size(), 2);
    NotifyFileChanged(a);
    ChangedFilesQueue.Add("/store/Inbox/C_1.msg=2024/05/06 07:00:00");
    ChangedFilesQueue.Add("/store/Inbox/D_1.msg=2024/05/06 07:00:00");
    NotifyFileChanged(a);
    NotifyFileChanged(b);
    EXPECT_EQ(QueuedLinesFor(a), 1);
    EXPECT_EQ(QueuedLinesFor(b), 1);
    ChangedFilesQueue.Delete(0);
    NotifyFileChanged(b);
    NotifyFileChanged(a);
    EXPECT_EQ(QueuedLinesFor(a), 1);
    EXPECT_EQ(QueuedLinesFor(b), 1);
    EXPECT_EQ(ChangedFilesQueue.Count(), 4);
    ChangedFilesQueue.Clear();
    NotifyFileChanged(b);
    EXPECT_EQ(ChangedFilesQueue.Count(), 1);
    ChangedFilesQueue.Clear();
}

TEST(MsgListNotices, PostingCountMovesWhenAnEntryMayHaveBeenPosted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray outbox = UnicodeToAnsi(dir.path()) + "/Outbox/";
    const QByteArray transit = UnicodeToAnsi(dir.path()) + "/Transit/";
    const QByteArray file = outbox + "M_1.msg";
    SharedMsgList.CountEntries(outbox);

    struct Step {
        const char* name;
        int column;
        const char* value;
        bool moves;
    };
    const Step steps[] = {
        {"sending", MsgListStatus, "Sending", false},
        {"via while sending", MsgListVia, "Telnet.Tidewick.Q1HAM", false},
        {"posted", MsgListStatus, " posted ", true},
        {"via while posted", MsgListVia, "Telnet.Tidewick.Q2DEF", true},
        {"subject while posted", MsgListSubject, "Report", false},
        {"sent", MsgListStatus, "Sent", false},
        {"via once sent", MsgListVia, "Telnet.Tidewick.Q1HAM", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const quint64 before = MsgListPostingCount();
        SharedMsgList.SetField(step.column, file, step.value);
        EXPECT_EQ(MsgListPostingCount() != before, step.moves);
    }

    // A list read from disk, or an entry moved in from another folder, may hold posted messages.
    quint64 before = MsgListPostingCount();
    SharedMsgList.CountEntries(transit);
    EXPECT_NE(MsgListPostingCount(), before);
    before = MsgListPostingCount();
    SharedMsgList.MoveEntry(file, transit + "M_1.msg", nullptr, true);
    EXPECT_NE(MsgListPostingCount(), before);

    SharedMsgList.DropFolder(outbox);
    SharedMsgList.DropFolder(transit);
    ChangedFilesQueue.Clear();
}

} // namespace
