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
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Empty message lists and folder sets, a scratch data root with its settings, and a fixed clock.
struct TIndexStateReset {
    TIndexStateReset()
    {
        msglisttest::ResetMsgListState();
        OpenFolders.Clear();
        NewMessageFolders.Clear();
    }
};
struct TIndexStation : TIndexStateReset {
    mailtest::ScratchFolder Root;
    ScopedSettingsStores Settings{Root.Path()};
    ScopedTestClock Clock{EncodeDateTime(2024, 3, 10, 12, 0, 0)};
};

}  // namespace

TEST(IndexFormSmoke, FoldersListSelectionChangesAndSearch)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    const TIndexStation station;
    const mailtest::ScratchFolder& root = station.Root;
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

// The panel as the operator meets it: the main window's search button (and Ctrl+F) opens it with
// the focus in the search text, so that typing goes there rather than into a field box, and after
// Close it returns to the control that was in use (Find focuses the first field box); a row added
// with More and left empty (it only shows its grey hint) narrows nothing.
TEST(IndexFormSmoke, SearchPanelFocusAndEmptyRows)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    const TIndexStation station;
    const mailtest::ScratchFolder& root = station.Root;
    const QByteArray inbox = root.Path() + "InBox/";
    QDir().mkpath(QString::fromLatin1(inbox));
    for (const char* from : {"Ann", "Bob"}) {
        const QByteArray path = inbox + from + ".msg";
        SharedMsgList.SetField(MsgListType, path, "Email,InMsg");
        SharedMsgList.SetField(MsgListFrom, path, from);
        SharedMsgList.SetField(MsgListSubject, path, QByteArray("Hello from ") + from);
        SharedMsgList.SetField(MsgListDate, path, "2024/03/01 10:00:00");
    }
    ASSERT_TRUE(SharedMsgList.SaveFolder(QByteArray()));
    ChangedFilesQueue.Clear();
    {
        TIndexForm form(nullptr, {"Brevant", root.Path(), {}});
        form.resize(900, 500);
        form.show();
        QApplication::setActiveWindow(&form);
        form.FormShow();
        form.ClickFolder(inbox, false);
        ASSERT_EQ(form.Model->rowCount(), 2);

        form.ToggleSearchPanel(true);
        EXPECT_EQ(form.focusWidget(), form.SearchTargetBoxes[0]);

        form.MoreButtons[0]->click();
        ASSERT_EQ(form.Search.RowsShown(), 2);
        form.SearchTargetBoxes[0]->setText(QStringLiteral("bob"));
        form.SearchGoButtonClick();
        for (int i = 0; i < 400 && !IsIndexSearchIdle(); ++i) {
            QThread::msleep(5);
            AdvanceTestClock(0.2);
            form.PeriodicUpdate();
        }
        AdvanceTestClock(0.2);
        form.PeriodicUpdate();
        ASSERT_EQ(form.Model->rowCount(), 1);
        EXPECT_EQ(form.Model->index(0, IndexColFrom).data().toString(), QStringLiteral("Bob"));

        form.SearchMatchesBoxes[1]->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form.SearchMatchesBoxes[1]);
        form.SearchCloseButtonClick();
        EXPECT_TRUE(form.SearchPanel->isHidden());
        form.ToggleSearchPanel(true);
        EXPECT_EQ(form.Search.RowsShown(), 2);
        EXPECT_EQ(form.focusWidget(), form.SearchMatchesBoxes[1]);

        form.ToggleSearchPanel(true);
        form.ToggleSearchPanel();
        EXPECT_EQ(form.focusWidget(), form.SearchItemBoxes[0]);
        MainClosing = true;
        form.close();
        MainClosing = false;
    }
    OpenFolders.Clear();
    msglisttest::ResetMsgListState();
}
