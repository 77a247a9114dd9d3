/*
 * Drives four windows through their public widgets and methods: the list of claimed mail files,
 * the recent log, the read-only clearing progress and the archive export. Each window registers
 * itself in a global pointer that must be null again once it is deleted. The first three delete
 * themselves after closing, which the tests follow with a QPointer and by flushing deferred
 * deletes; the export window only hides and stays for reuse.
 */
#include "ArchiveTestSupport.h"
#include "ClearROStatusForm.h"
#include "ExportArchiveForm.h"
#include "LogForm.h"
#include "MailClaims.h"
#include "MessageLockForm.h"
#include "SubTimer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>

#include <thread>

using namespace archivetest;

namespace {

class ArchiveStoreWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no widget is created without an
        // application.
        if (!HaveWidgets())
            GTEST_SKIP() << "no QApplication in this test program";
    }
    // No event loop runs here, so deletions left pending by close() happen only when sent by hand.
    static void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

QString Cell(QTableWidget* grid, int row, int column)
{
    QTableWidgetItem* item = grid->item(row, column);
    // An absent cell reads like an empty one.
    return item ? item->text() : QString();
}

TEST_F(ArchiveStoreWindowsTest, LockWindowShowsTheClaimedFiles)
{
    QPointer<TMessageLockForm> form = new TMessageLockForm(nullptr);
    EXPECT_EQ(MessageLockForm, form.data());
    form->show();
    ASSERT_NE(form->Timer(), nullptr);
    EXPECT_GT(form->Timer()->DueTime(), 0.0);

    // An idle program shows one empty row.
    form->RefreshLocks();
    EXPECT_EQ(form->Grid1->rowCount(), 1);
    EXPECT_EQ(Cell(form->Grid1, 0, 0), QString());
    EXPECT_EQ(Cell(form->Grid1, 0, 1), QString());

    ASSERT_TRUE(ClaimMailFile("/store/Inbox/0001_A.msg"));
    ASSERT_TRUE(ClaimMailFile("/store/Inbox/0002_A.msg"));
    form->RefreshLocks();
    EXPECT_EQ(form->Grid1->rowCount(), 2);
    EXPECT_EQ(Cell(form->Grid1, 0, 0), QStringLiteral("/store/Inbox/0001_A.msg"));
    // The second column names the thread that holds the claim, here the test's own.
    EXPECT_EQ(Cell(form->Grid1, 1, 1), AnsiToUnicode(MailThreadTag()));
    ReleaseThreadMailFiles();
    form->RefreshLocks();
    EXPECT_EQ(form->Grid1->rowCount(), 1);
    EXPECT_EQ(Cell(form->Grid1, 0, 0), QString());

    const int timers = SubTimerCount();
    form->close();
    // The timer has to go on closing, before the window itself is deleted.
    EXPECT_EQ(SubTimerCount(), timers - 1);
    FlushDeletes();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(MessageLockForm, nullptr);
}

TEST_F(ArchiveStoreWindowsTest, LogWindowTakesQueuedLinesInOrder)
{
    QPointer<TLogForm> form = new TLogForm(nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Recent Log Entries"));
    std::thread writer([&] {
        for (int i = 1; i <= 3; ++i)
            form->Queue.Add("line " + QByteArray::number(i));
    });
    // Joining first makes sure all three lines are queued, in order, before the window takes them.
    writer.join();
    form->ShowPendingLines();
    form->Queue.Add("line 4 \xe9");
    form->ShowPendingLines();
    // With the queue empty, another call must add nothing, not even a blank line.
    form->ShowPendingLines();
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("line 1\nline 2\nline 3\nline 4 \u00e9"));
    EXPECT_EQ(form->Queue.Count(), 0);
    form->close();
    FlushDeletes();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(LogForm, nullptr);
}

TEST_F(ArchiveStoreWindowsTest, ClearReadOnlyWindowCountsAndCancels)
{
    QPointer<TClearROStatusForm> form = new TClearROStatusForm(nullptr);
    form->SetFileCount(3);
    // The arguments are files checked, total and fixed, as the label below shows.
    form->FileChecked(1, 3, 0);
    form->FileChecked(2, 3, 1);
    EXPECT_EQ(form->ProgressBar->value(), 2);
    EXPECT_EQ(form->ProgressLabel->text(), QStringLiteral("Progress: 2/3 files checked, 1 fixed"));
    EXPECT_FALSE(form->Cancelled.load());
    // The button only raises the flag; the test still has to close the window.
    form->CancelButton->click();
    EXPECT_TRUE(form->Cancelled.load());
    form->close();
    FlushDeletes();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(ClearROStatusForm, nullptr);
}

TEST_F(ArchiveStoreWindowsTest, ArchiveExportWindowOnlyCancels)
{
    QPointer<TExportArchiveForm> form = new TExportArchiveForm(nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Export Files"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Click \"Browse\" to select file"));
    form->show();
    form->BrowseButton->click();
    EXPECT_TRUE(form->isVisible());
    form->CancelButton->click();
    FlushDeletes();
    // Kept, hidden, for the next command.
    ASSERT_FALSE(form.isNull());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ExportArchiveForm, form.data());
    // Since cancelling does not delete the window, the test does, and the destructor must clear
    // the global pointer.
    delete form.data();
    EXPECT_EQ(ExportArchiveForm, nullptr);
}

} // namespace
