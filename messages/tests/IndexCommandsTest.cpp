// The index window's commands without drawing: type-ahead, F3, the pop-up menus, new folder names
// and answers to deferred messages.

#include "DateTimeUtils.h"
#include "IndexWindow.h"
#include "IndexWindowCommands.h"
#include "Mail.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "StoreFolders.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Fixture for the tests of the list rules. The messages exist only as entries in the global
// SharedMsgList, with no files behind them, and list_ builds its rows from that list, OpenFolders
// and the two sort globals.
class IndexCommandsList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        msglisttest::ResetMsgListState();
        ClearStoreFolderPaths();
        inbox_ = temp_.Path() + "Inbox/";
        outbox_ = temp_.Path() + "Outbox/";
        // Sorted by date, newest first: rows 0..4.
        Entry(inbox_ + "A.msg", "2024/03/05 10:00:00", "Mike (boat)", "");
        Entry(outbox_ + "B.msg", "2024/03/04 10:00:00", "", "mike@example.org");
        Entry(inbox_ + "C.msg", "2024/03/03 10:00:00", "Oscar", "");
        Entry(inbox_ + "D.msg", "2024/03/02 10:00:00", "Mike", "");
        Entry(inbox_ + "E.msg", "2024/03/01 10:00:00", "Mona", "");
        // The folders and the sort order are set before ReloadIndex, which builds the rows from
        // them. Later tests address messages by row number, so a changed date in the entries above
        // would shift their expectations.
        OpenFolders.Assign({inbox_, outbox_});
        IndexSortColumn = IndexColDate;
        IndexSortDirection = -1;
        list_.ReloadIndex();
    }
    void TearDown() override
    {
        // OpenFolders and the message list are global, so entries left here would show up in the
        // next test.
        OpenFolders.Clear();
        msglisttest::ResetMsgListState();
    }

    // Creates the entry by setting its fields. Messages in the Inbox get only a sender and the one
    // in the Outbox only a recipient, so a match on B.msg can come from nothing but To.
    static void Entry(const QByteArray& path, const char* date, const char* from, const char* to)
    {
        SharedMsgList.SetField(MsgListDate, path, date);
        SharedMsgList.SetField(MsgListFrom, path, from);
        SharedMsgList.SetField(MsgListTo, path, to);
    }
    // File name of the first selected row without its folder. With nothing selected, value(0)
    // yields an empty path instead of failing.
    QByteArray Selected() const { return MsgListNameOf(list_.SelectedPaths().value(0)); }

    mailtest::ScratchFolder temp_;
    QByteArray inbox_;
    QByteArray outbox_;
    TIndexListRules list_;
};

}  // namespace

TEST_F(IndexCommandsList, TypeAheadKeepsMovesAndSearchesUp)
{
    ASSERT_EQ(list_.Rows.Count(), 5);
    TIndexTypeAhead typeAhead;
    const TDateTime t0 = EncodeDateTime(2024, 3, 10, 12, 0, 0);
    // TDateTime counts in days, so one second is 1/86400. The key presses below are placed on this
    // scale: 0.5 s after the first joins its text, 2.5 s after the second starts a new one.
    const double second = 1.0 / 86400;

    EXPECT_EQ(typeAhead.KeyPress('m', t0, list_), "Target = m") << "after a pause: from the next row";
    EXPECT_EQ(Selected(), "B.msg");
    EXPECT_EQ(typeAhead.KeyPress('i', t0 + 0.5 * second, list_), "Target = mi");
    EXPECT_EQ(Selected(), "B.msg") << "within a second the current row still matches";
    // The pause drops "mi" and the search starts below B.msg: C.msg (Oscar) fails, D.msg (Mike)
    // matches although the key was lower case.
    EXPECT_EQ(typeAhead.KeyPress('m', t0 + 3 * second, list_), "Target = m");
    EXPECT_EQ(Selected(), "D.msg");
    EXPECT_EQ(typeAhead.KeyPress('o', t0 + 3.2 * second, list_), "Target = mo");
    EXPECT_EQ(Selected(), "E.msg") << "a match on the last row";
    // The failed letter stays in the text that is reported: "mo" plus "z" gives "moz".
    EXPECT_EQ(typeAhead.KeyPress('z', t0 + 3.4 * second, list_), "No match found for moz");
    EXPECT_EQ(typeAhead.KeyPress('M', t0 + 9 * second, list_), "Target = M");
    EXPECT_EQ(Selected(), "D.msg") << "upper case searches upwards";
}

TEST_F(IndexCommandsList, F3FindsTheSameCorrespondent)
{
    TIndexTypeAhead typeAhead;
    list_.SelectOnly(0);  // A: Inbox, from "Mike (boat)"
    EXPECT_EQ(typeAhead.FindSameCorrespondent(false, false, list_), "Target = Mike");
    EXPECT_EQ(Selected(), "D.msg") << "From compared before \"(\", exactly: not Mona";
    // With the first argument true the search runs upwards, from D.msg in row 3 back to A.msg in
    // row 0, passing B.msg although its recipient begins with "mike".
    EXPECT_EQ(typeAhead.FindSameCorrespondent(true, false, list_), "Target = Mike");
    EXPECT_EQ(Selected(), "A.msg");

    // From the Outbox the recipient counts, cut before "@".
    list_.SelectOnly(1);
    // Without the old target "Mike", the expected "mike" can only come from the selected row,
    // B.msg. D.msg below it, from "Mike", does not count as a match.
    typeAhead.Text.clear();
    EXPECT_EQ(typeAhead.FindSameCorrespondent(false, false, list_), "No match found for mike");
}

TEST(IndexCommandsMenus, ListAndTreeMenus)
{
    TIndexListMenu menu = PrepareIndexListMenu(0, "Email,InMsg", "", false);
    EXPECT_FALSE(menu.Open);
    menu = PrepareIndexListMenu(2, "Email,OutMail", "Posted", false);
    EXPECT_TRUE(menu.Open && menu.ChangePosting && menu.Unpost && menu.Archive);
    EXPECT_FALSE(menu.Post || menu.Reply || menu.MarkRead);
    menu = PrepareIndexListMenu(1, "Email,InMsg", "Deferred: Accept", true);
    EXPECT_TRUE(menu.Reply && menu.MarkUnread && menu.Retrieve && menu.Accept);
    // The status already holds the answer Accept, so that command is shown but disabled, while the
    // other two answers can still be chosen.
    EXPECT_FALSE(menu.AcceptEnabled);
    EXPECT_TRUE(menu.RejectEnabled && menu.DeferEnabled);

    ClearStoreFolderPaths();
    InBoxFolder = "/d/Inbox/";
    // Gives the table one folder with a fixed role and one hidden folder, both at level 2, so that
    // only their role and hidden state tell them apart.
    HiddenFolders.Add("/d/Old/");
    const struct {
        int level;
        QByteArray folder;
        bool hide, add, rename;
        const char* caption;
    } cases[] = {
        {0, "", false, false, false, "&Hide"},
        {1, "/d/", false, true, false, "&Hide"},
        {2, "/d/Inbox/", true, true, false, "&Hide"},
        {2, "/d/Old/", true, true, true, "Un&hide"},
    };
    // The rename column also stands for Delete: the Inbox may be hidden or get a subfolder, but
    // neither renamed nor deleted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.constData());
        const TIndexTreeMenu tree = PrepareIndexTreeMenu(c.level, c.folder, false);
        EXPECT_EQ(tree.Hide, c.hide);
        EXPECT_EQ(tree.New, c.add);
        EXPECT_EQ(tree.Rename, c.rename);
        EXPECT_EQ(tree.Delete, c.rename);
        EXPECT_EQ(tree.HideCaption, c.caption);
    }
    HiddenFolders.Clear();
    ClearStoreFolderPaths();
}

TEST(IndexCommandsFolders, NewFolderNameAndDeferredAnswers)
{
    msglisttest::ResetMsgListState();
    mailtest::ScratchFolder temp;
    EXPECT_EQ(FirstFreeFolderName(temp.Path()), "NewFolder");
    QDir().mkpath(QString::fromLatin1(temp.Path() + "NewFolder"));
    QDir().mkpath(QString::fromLatin1(temp.Path() + "NewFolder (2)"));
    // Numbering starts at 2 for the first clash, so with the plain name and "(2)" taken the result
    // is "(3)".
    EXPECT_EQ(FirstFreeFolderName(temp.Path()), "NewFolder (3)");

    const QByteArray path = temp.File("D1.msg");
    ASSERT_TRUE(mailtest::WriteBytes(path, "X-Status: Deferred\r\nSubject: Big file\r\n\r\nBody\r\n"));
    // A whole message selected with the stub is no stub: it keeps its subject and status.
    const QByteArray whole = temp.File("W1.msg");
    const QByteArray wholeText = "X-Status: New\r\nSubject: Harbour report\r\n\r\nBody\r\n";
    ASSERT_TRUE(mailtest::WriteBytes(whole, wholeText));
    // The result counts the messages answered: of three paths only the stub qualifies, as one file
    // is missing and the other is a whole message.
    EXPECT_EQ(AnswerDeferredMessages({path, temp.File("missing.msg"), whole}, TDeferredAnswer::Reject), 1);
    EXPECT_EQ(mailtest::FileBytes(whole), wholeText);
    EXPECT_NE(SharedMsgList.GetField(MsgListStatus, whole), "Deferred: Reject");
    EXPECT_NE(SharedMsgList.GetField(MsgListSubject, whole), "REJECT Deferred Message");
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, path), "Deferred: Reject");
    EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, path), "REJECT Deferred Message");
    const QByteArray text = mailtest::FileBytes(path);
    EXPECT_TRUE(text.contains("Subject: REJECT Deferred Message\r\n"));
    // The answer is held as status in the list only, whereas the new subject is written to both
    // the list and the file.
    EXPECT_TRUE(text.contains("X-Status: Deferred\r\n")) << "the file keeps its status";
    EXPECT_TRUE(text.contains("\r\n\r\nBody"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, temp.File("missing.msg")), "");
    msglisttest::ResetMsgListState();
}
