/*
 * Checks the logic behind the posting dialogs without opening a window. PreparePostDialog fills a
 * TPostDialogState from an address, a path, the choices and the user ini. PathFromSelection and
 * SelectFromPath carry changes between its item list and its path text, and AcceptPostDialog
 * writes the outcome to the ini history and to ForwardingList. The last test covers the small text
 * and number helpers for folders, margins and copies.
 */
#include "PostingDialogs.h"

#include "MainWindowTestSupport.h"
#include "PostingLists.h"
#include "ThreadStringList.h"

#include <QDir>

namespace {

// ForwardingList is global, so it is emptied on both sides of a test: before, against leftovers,
// and after, so no default reaches the next one.
class PostDlgTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ForwardingList.Clear();
    }
    void TearDown() override
    {
        ForwardingList.Clear();
        MainWindowTest::TearDown();
    }
};

}  // namespace

TEST_F(PostDlgTest, ShowListsHistoryThenChoices)
{
    // "gone" is no longer among the choices and drops out, while "q3bbs" matches one when case is
    // ignored.
    UserIni->WriteString("Post List", "Post List", "q3bbs,WL2K,gone,Q4BBS");
    const TPostDialogState state =
        PreparePostDialog("Sailmail", "", "Sailmail,WL2K,Q4BBS,Q3BBS,<any>", *UserIni);
    // History items that are still choices first (spelled as the choice), then the other choices.
    EXPECT_EQ(state.Items, (QByteArrayList{"Q3BBS", "WL2K", "Q4BBS", "Sailmail", "<any>"}));
    EXPECT_EQ(state.PostingKey, "SAILMAIL");
    EXPECT_EQ(state.AlwaysPostCaption, "Always use this path for SAILMAIL");
    // The hint selects its item and fills the empty path box.
    EXPECT_EQ(state.PostText, "Sailmail");
    EXPECT_FALSE(state.AlwaysAsk);
}

TEST_F(PostDlgTest, StationHostGoesOnTop)
{
    // The entry is keyed by the host Q7AAA alone, yet it must apply to the full address
    // Q5ABC@Q7AAA.
    UserIni->WriteString("Forwarding", "Q7AAA", "always ask");
    const TPostDialogState state = PreparePostDialog("Q5ABC@Q7AAA", "Q6BBS", "WL2K", *UserIni);
    // Host first, then the given path, then the choices; the first two are listed although neither
    // is a choice.
    EXPECT_EQ(state.Items, (QByteArrayList{"Q7AAA", "Q6BBS", "WL2K"}));
    EXPECT_EQ(state.PostText, "Q6BBS");
    EXPECT_EQ(state.Selected, (QList<bool>{true, true, false}));
    EXPECT_TRUE(state.AlwaysAsk);
    EXPECT_FALSE(state.AlwaysPost);

    // A gateway pseudo-address is no station to list.
    const TPostDialogState email = PreparePostDialog("Email", "", "WL2K", *UserIni);
    EXPECT_EQ(email.Items, QByteArrayList{"WL2K"});
}

TEST_F(PostDlgTest, ClickAndTyping)
{
    TPostDialogState state;
    state.Items = {"Q3BBS", "WL2K", "<any>"};
    state.Selected = {true, false, true};
    EXPECT_EQ(PathFromSelection(state), "Q3BBS,<any>");
    // Set beforehand so that the check below can see SelectFromPath clear it.
    state.AlwaysPost = true;
    state.PostText = "wl2k, q3bbs";
    SelectFromPath(state);
    // Flags follow the order of Items, not the typed order.
    EXPECT_EQ(state.Selected, (QList<bool>{true, true, false}));
    EXPECT_FALSE(state.AlwaysPost);
}

TEST_F(PostDlgTest, AcceptWritesDefaultAndHistory)
{
    TPostDialogState state;
    state.Items = {"WL2K", "Q3BBS"};
    state.Selected = {false, false};
    QByteArray error;
    EXPECT_FALSE(AcceptPostDialog(state, *UserIni, error));
    EXPECT_EQ(error, PostEmptyPathError);
    EXPECT_TRUE(UserIni->ReadString("Post List", "Post List", "").isEmpty());

    state.PostingKey = "SAILMAIL";
    state.AlwaysPost = true;
    state.PostText = "<any>,q3bbs";
    ASSERT_TRUE(AcceptPostDialog(state, *UserIni, error));
    // The path's parts land in front of the items in reverse: "<any>" first, then Q3BBS before it,
    // spelled as in Items.
    EXPECT_EQ(UserIni->ReadString("Post List", "Post List", ""), "Q3BBS,<any>,WL2K");
    EXPECT_EQ(ForwardingList.GetValue("User,SAILMAIL"), "<any>,q3bbs(Default for locally-created msgs)");

    state.AlwaysPost = false;
    state.AlwaysAsk = true;
    state.PostText = "q3bbs";
    ASSERT_TRUE(AcceptPostDialog(state, *UserIni, error));
    EXPECT_EQ(ForwardingList.GetValue("User,SAILMAIL"), "ask(No default posting for locally-created messages)");

    // Without a key nothing is kept as a default.
    ForwardingList.Clear();
    // AlwaysAsk is still set, so only the empty key can keep the list empty.
    state.PostingKey.clear();
    ASSERT_TRUE(AcceptPostDialog(state, *UserIni, error));
    EXPECT_EQ(ForwardingList.Count(), 0);
}

TEST_F(PostDlgTest, MoveToAndPrintTexts)
{
    const QByteArray parent = root_ + "Box/";
    EXPECT_EQ(NewFolderName(parent), parent + "NewFolder");
    QDir().mkpath(AnsiToUnicode(parent + "NewFolder"));
    QDir().mkpath(AnsiToUnicode(parent + "NewFolder (2)"));
    // Numbering starts at 2 and takes the first free name.
    EXPECT_EQ(NewFolderName(parent), parent + "NewFolder (3)");

    struct Case {
        int folders, files;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {0, 1, ""},
        {0, 3, "Folder X contains 2 messages, Delete All?"},
        {2, 1, "Folder X contains 2 folders, Delete All?"},
        {1, 2, "Folder X contains 1 folders and 1 messages, Delete All?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DeleteFolderQuestion("X", c.folders, c.files), c.text);
    }
    EXPECT_EQ(RenameClashText("Old"), "\"Old\" already exists in this folder,\r\nPlease choose another name");

    EXPECT_EQ(FormatMarginText(0.5), "0.500");
    EXPECT_EQ(FormatMarginText(0), "0.000");
    double value = 7;
    EXPECT_TRUE(ParseDecimalText(" 0.75 ", value));
    EXPECT_DOUBLE_EQ(value, 0.75);
    for (const char* bad : {"", "abc", "1,5", "nan", "inf"}) {
        SCOPED_TRACE(bad);
        // A marker value: a refused text must leave the caller's number alone.
        value = 7;
        EXPECT_FALSE(ParseDecimalText(bad, value));
        EXPECT_EQ(value, 7);
    }
    EXPECT_EQ(ParseCopiesText("3"), 3);
    EXPECT_EQ(ParseCopiesText("x"), 1);
    EXPECT_EQ(ParseCopiesText("0"), 1);
}
