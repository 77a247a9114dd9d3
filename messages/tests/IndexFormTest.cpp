// The index window drawn offscreen: folder clicks fill the list, the view's selection reaches the
// rows, queued changes arrive, a search narrows the list and closing it brings the rows back.

#include "DateTimeUtils.h"
#include "IndexForm.h"
#include "IniFile2.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

}  // namespace

TEST(IndexFormSmoke, FoldersListSelectionChangesAndSearch)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    msglisttest::ResetMsgListState();
    OpenFolders.Clear();
    NewMessageFolders.Clear();
    mailtest::ScratchFolder root;
    ScopedSettingsStores settings(root.Path());
    ScopedTestClock clock(EncodeDateTime(2024, 3, 10, 12, 0, 0));
    const QByteArray inbox = root.Path() + "InBox/";
    QDir().mkpath(QString::fromLatin1(inbox + "Sub"));
    for (const char* from : {"Ann", "Bob", "Carl"}) {
        const QByteArray path = inbox + from + ".msg";
        SharedMsgList.SetField(MsgListType, path, "Email,InMsg");
        SharedMsgList.SetField(MsgListFrom, path, from);
        SharedMsgList.SetField(MsgListDate, path, "2024/03/01 10:00:00");
    }
    ASSERT_TRUE(SharedMsgList.SaveFolder(QByteArray()));
    ChangedFilesQueue.Clear();

    QByteArray status;
    {
        TIndexForm form(nullptr, {"Brevant", root.Path(), {}});
        form.OnStatusText = [&](const QByteArray& text) { status = text; };
        form.resize(900, 500);
        form.show();
        form.FormShow();
        EXPECT_EQ(form.Model->rowCount(), 0);
        EXPECT_EQ(form.FolderTree->topLevelItem(0)->text(0), QStringLiteral("Brevant"));

        form.ClickFolder(inbox, false);
        ASSERT_EQ(form.Model->rowCount(), 3);
        EXPECT_EQ(form.Model->headerData(IndexColFrom, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QStringLiteral("From"));
        QStringList froms;
        for (int i = 0; i < 3; ++i)
            froms.append(form.Model->index(i, IndexColFrom).data().toString());
        EXPECT_EQ(froms.size(), 3);

        form.IndexView->selectionModel()->select(form.Model->index(1, 0), QItemSelectionModel::ClearAndSelect |
                                                                              QItemSelectionModel::Rows);
        EXPECT_EQ(form.Rules.Rows.SelectedCount(), 1);
        EXPECT_TRUE(form.Rules.Rows.At(1).Selected);
        EXPECT_EQ(status, "3 Messages, 1 Selected");
        EXPECT_EQ(form.GetSelectedFileNames(), form.GetItemFileName(1));

        // A change queued by any thread arrives on the periodic update.
        SharedMsgList.SetField(MsgListFrom, inbox + "Dora.msg", "Dora");
        SharedMsgList.SetField(MsgListDate, inbox + "Dora.msg", "2024/03/09 10:00:00");
        AdvanceTestClock(1);
        form.PeriodicUpdate();
        ASSERT_EQ(form.Model->rowCount(), 4);
        EXPECT_EQ(form.Model->index(0, IndexColFrom).data().toString(), QStringLiteral("Dora"));
        EXPECT_EQ(form.IndexView->selectionModel()->selectedRows().size(), 1) << "the view follows the rows' flags";

        // A search narrows the list; closing it brings the open folders back.
        form.ToggleSearchPanel();
        EXPECT_FALSE(form.SearchPanel->isHidden());
        form.SearchTargetBoxes[0]->setText(QStringLiteral("bob"));
        form.SearchGoButtonClick();
        for (int i = 0; i < 400 && form.Model->rowCount() != 1; ++i) {
            QThread::msleep(5);
            AdvanceTestClock(0.2);
            form.PeriodicUpdate();
        }
        ASSERT_EQ(form.Model->rowCount(), 1);
        EXPECT_EQ(form.Model->index(0, IndexColFrom).data().toString(), QStringLiteral("Bob"));
        form.SearchCloseButtonClick();
        EXPECT_TRUE(form.SearchPanel->isHidden());
        EXPECT_EQ(form.Model->rowCount(), 4);

        // Sorting by a header click, then closing: the window only minimises and keeps its settings.
        form.Rules.SortByColumn(IndexColFrom);
        EXPECT_EQ(form.Model->index(0, IndexColFrom).data().toString(), QStringLiteral("Ann"));
        form.close();
        EXPECT_FALSE(UserIni->ReadString(IndexDisplaySection, IndexColumnWidthsKey, QByteArray()).isEmpty());
        MainClosing = true;
        form.close();
        MainClosing = false;
    }
    IndexSortColumn = IndexColDate;
    IndexSortDirection = -1;
    OpenFolders.Clear();
    msglisttest::ResetMsgListState();
}
