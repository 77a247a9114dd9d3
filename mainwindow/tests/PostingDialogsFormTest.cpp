/*
 * Drives the posting, print and move-to dialogs without opening them on screen. A test builds the
 * form, usually fills in settings first and calls PrepareForShow to load the widgets, then changes
 * widgets by hand and calls the form's own accept or apply method. Results are checked where they
 * end up: in UserIni, ForwardingList, the print setup and printer, or the folders under root_.
 * Because PrepareForShow reads the stored state, that state has to be written before the call.
 */
#include "MainWindowTestSupport.h"

#include "MainSettings.h"
#include "MoveToDialog.h"
#include "PostingDialog.h"
#include "PostingLists.h"
#include "PrintDialog.h"
#include "ThreadStringList.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTreeWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QPrinter>
#include <QSpinBox>

namespace {

// ForwardingList outlives a single test, so it is emptied both before and after, and no path
// stored by one test shows up in the next.
class PostDlgForm : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Widgets need a QApplication; a plain QCoreApplication is not enough, hence the cast. The
        // skip leaves SetUp at once and the test body does not run, but TearDown still does.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ForwardingList.Clear();
    }
    void TearDown() override
    {
        ForwardingList.Clear();
        MainWindowTest::TearDown();
    }
};

}  // namespace

TEST_F(PostDlgForm, PostFormListClickTypeAndOK)
{
    AddSystem("Ham", "Q1OWN");
    TPostForm form(nullptr);
    // The part after the @ is what counts: Q7AAA is the key of the stored path, the first list
    // entry and the name in the check box text.
    form.DestinationHint = "Q5ABC@Q7AAA";
    form.PostText->setText(QStringLiteral("Q6BBS"));
    // Must be written before PrepareForShow, which finds this path for Q7AAA and shows AlwaysPost
    // checked.
    UserIni->WriteString("Forwarding", "Q7AAA", "Q6BBS");
    form.PrepareForShow();
    // Fatal on purpose: with fewer rows item(0) or item(1) would be null and the next lines would
    // crash.
    ASSERT_GE(form.PostListBox->count(), 2);
    EXPECT_EQ(form.PostListBox->item(0)->text(), QStringLiteral("Q7AAA"));
    EXPECT_EQ(form.PostListBox->item(1)->text(), QStringLiteral("Q6BBS"));
    EXPECT_EQ(form.AlwaysPost->text(), QStringLiteral("Always use this path for Q7AAA"));
    EXPECT_TRUE(form.AlwaysPost->isChecked());

    // Checking one box unchecks the other.
    form.AlwaysAsk->setChecked(true);
    EXPECT_FALSE(form.AlwaysPost->isChecked());
    form.AlwaysPost->setChecked(true);
    EXPECT_FALSE(form.AlwaysAsk->isChecked());

    // Typing selects and unchecks AlwaysPost.
    form.PostText->setText(QStringLiteral("q7aaa"));
    // setText does not emit textEdited, so the signal is sent by hand to imitate typing. The lower
    // case text still matches the entry Q7AAA.
    emit form.PostText->textEdited(form.PostText->text());
    EXPECT_TRUE(form.PostListBox->item(0)->isSelected());
    EXPECT_FALSE(form.PostListBox->item(1)->isSelected());
    EXPECT_FALSE(form.AlwaysPost->isChecked());

    // A click fills the path from the selection in list order.
    form.PostListBox->item(1)->setSelected(true);
    // Selecting an item in code emits no itemClicked either. Item 0 is still selected from the
    // typing step, so the path becomes both entries.
    emit form.PostListBox->itemClicked(form.PostListBox->item(1));
    EXPECT_EQ(form.PostText->text(), QStringLiteral("Q7AAA,Q6BBS"));

    // Typing has cleared this box, so it is checked again to make AcceptPath store the path for
    // Q7AAA.
    form.AlwaysPost->setChecked(true);
    ASSERT_TRUE(form.AcceptPath());
    EXPECT_EQ(ForwardingList.GetValue("User,Q7AAA"), "Q7AAA,Q6BBS(Default for locally-created msgs)");
    // The remembered list begins with the path's last entry, the reverse of the path order.
    EXPECT_TRUE(UserIni->ReadString("Post List", "Post List", "").startsWith("Q6BBS,Q7AAA"));
}

// There is no help viewer: the Help button says so instead of doing nothing.
TEST_F(PostDlgForm, PostFormHelpIsDisabledWithATip)
{
    TPostForm form(nullptr);
    EXPECT_FALSE(form.HelpButton->isEnabled());
    EXPECT_FALSE(form.HelpButton->toolTip().isEmpty());
}

TEST_F(PostDlgForm, PrintFormMarginsAndApply)
{
    QPrinter printer;
    // PDF output lets the test run on a machine without a printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    TPrintSetup setup;
    // One stored margin is enough for the setup's values to be used: left shows 0.500 and the
    // unset right shows 0.000, not the printer's own margin.
    setup.Margins[0] = 0.5;  // left
    setup.Copies = 2;
    TPrintForm form(nullptr, setup, printer);
    form.PrepareForShow();
    EXPECT_EQ(form.EditLeft->text(), QStringLiteral("0.500"));
    EXPECT_EQ(form.EditRight->text(), QStringLiteral("0.000"));
    EXPECT_EQ(form.FontSizeEdit->text(), QStringLiteral("10"));
    EXPECT_EQ(form.CopiesBox->value(), 2);

    // With no stored margins the printer's own are shown (never a negative text).
    TPrintSetup empty;
    TPrintForm own(nullptr, empty, printer);
    own.PrepareForShow();
    EXPECT_FALSE(own.EditLeft->text().contains(QLatin1Char('-')));

    form.FontNameBox->setCurrentText(QStringLiteral("Mono"));
    form.FontSizeEdit->setText(QStringLiteral("12"));
    form.EditLeft->setText(QStringLiteral("0.25"));
    // The margins are applied in the order left, right, top, and the first unreadable one stops
    // the rest. So left becomes 0.25, "x" fails, and the valid 1 for top is not stored. Font and
    // copies are applied regardless.
    form.EditRight->setText(QStringLiteral("x"));
    form.EditTop->setText(QStringLiteral("1"));
    form.CopiesBox->setValue(3);
    form.ApplyBoxes();
    EXPECT_EQ(setup.FontName, "Mono");
    EXPECT_EQ(setup.FontSize, 12);
    EXPECT_DOUBLE_EQ(setup.Margins[0], 0.25);
    EXPECT_DOUBLE_EQ(setup.Margins[1], 0);  // top: after the faulty right box, kept
    EXPECT_DOUBLE_EQ(setup.Margins[2], 0);
    EXPECT_EQ(setup.Copies, 3);
    EXPECT_EQ(printer.copyCount(), 3);

    // Font name and size are taken as a pair: with an unreadable size the new name "Other" is
    // dropped too, and Mono 12 stays.
    form.FontSizeEdit->setText(QStringLiteral("big"));
    form.FontNameBox->setCurrentText(QStringLiteral("Other"));
    form.ApplyBoxes();
    EXPECT_EQ(setup.FontName, "Mono");
    EXPECT_EQ(setup.FontSize, 12);
}

TEST_F(PostDlgForm, MoveToNewRenameDelete)
{
    // NewFolder and NewFolder (2) are taken in advance, so the next free name is NewFolder (3).
    for (const char* sub : {"Inbox", "Box/NewFolder", "Box/NewFolder (2)"})
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(root_ + sub)));
    TIndexTreeSources sources;
    sources.Title = "Brevant";
    sources.UserRoot = root_;
    int changes = 0;
    // The callback counts how often the form reports a change to the folder tree.
    TMoveToForm form(nullptr, sources, false, [&] { ++changes; });
    form.PrepareForShow();
    // The last folder (default: the data root) is selected and may be chosen; the top may not.
    EXPECT_EQ(form.SelectedFolder(), root_);
    EXPECT_TRUE(form.OKButton->isEnabled());
    form.FolderTree->setCurrentItem(form.FolderTree->topLevelItem(0));
    EXPECT_FALSE(form.OKButton->isEnabled());
    // AcceptChoice refuses the top by itself and does not rely on the button being disabled.
    EXPECT_FALSE(form.AcceptChoice());

    ASSERT_TRUE(form.SelectFolder(root_ + "Box/"));
    // The new folder also becomes the selection, which is what the rename below acts on.
    EXPECT_EQ(form.NewFolder(), root_ + "Box/NewFolder (3)/");
    EXPECT_TRUE(FolderExists(root_ + "Box/NewFolder (3)"));
    EXPECT_EQ(form.SelectedFolder(), root_ + "Box/NewFolder (3)/");
    EXPECT_EQ(changes, 1);

    // A name that would lead out of the parent folder is refused. The selection stays, so the next
    // rename still works on NewFolder (3).
    EXPECT_FALSE(form.RenameSelected("../Escape"));
    ASSERT_TRUE(form.RenameSelected("Fresh"));
    EXPECT_TRUE(FolderExists(root_ + "Box/Fresh"));
    EXPECT_FALSE(FolderExists(root_ + "Box/NewFolder (3)"));
    EXPECT_EQ(form.SelectedFolder(), root_ + "Box/Fresh/");

    // Rename has moved the selection to Box/Fresh/, so that is the folder deleted.
    ASSERT_TRUE(form.DeleteSelected());
    EXPECT_FALSE(FolderExists(root_ + "Box/Fresh"));
    // The deleted folder can no longer be the target, so another is selected before accepting.
    ASSERT_TRUE(form.SelectFolder(root_ + "Inbox/"));
    ASSERT_TRUE(form.AcceptChoice());
    EXPECT_EQ(UserIni->ReadString("Folders", "Last MoveTo", ""), root_ + "Inbox/");
}

// New, Rename and Delete are enabled only where they act: not on the top, and the data root
// itself is never renamed or deleted.
TEST_F(PostDlgForm, MoveToButtonsFollowTheSelectedFolder)
{
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(root_ + "Box")));
    TIndexTreeSources sources;
    sources.Title = "Brevant";
    sources.UserRoot = root_;
    TMoveToForm form(nullptr, sources, false, [] {});
    form.PrepareForShow();
    // Folder is relative to root_, so an empty string means the data root itself and the top needs
    // nullptr to be told apart from it.
    struct TCase {
        const char* Folder;  // nullptr: the top
        bool New, RenameDelete;
    };
    for (const TCase& c : {TCase{nullptr, false, false}, TCase{"", true, false}, TCase{"Box/", true, true}}) {
        SCOPED_TRACE(c.Folder ? c.Folder : "top");
        if (c.Folder)
            ASSERT_TRUE(form.SelectFolder(root_ + c.Folder));
        else
            form.FolderTree->setCurrentItem(form.FolderTree->topLevelItem(0));
        // PrepareForShow ran once before the loop, so the buttons must update from the change of
        // selection alone. On the data root New is enabled while Rename and Delete are not.
        EXPECT_EQ(form.NewButton->isEnabled(), c.New);
        EXPECT_EQ(form.RenameButton->isEnabled(), c.RenameDelete);
        EXPECT_EQ(form.DeleteButton->isEnabled(), c.RenameDelete);
    }
}
