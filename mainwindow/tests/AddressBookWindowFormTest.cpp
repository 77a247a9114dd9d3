#include "AddressBookForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "AddressBook.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace {

class AddressBookWindowForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        FreeAddressBook();
        for (const char* name : {"Ann", "Bob", "Cy"})
            ASSERT_TRUE(SetAddressBookAddress(name, QByteArray(name).toLower() + "@x.example", false));
        ASSERT_TRUE(SaveAddressBook());
    }

    void TearDown() override
    {
        if (!stores_)
            return;
        delete AddrBookForm;
        FreeAddressBook();
        ClearDebugLogQueue();
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    static void Select(TAddrBookForm& form, std::initializer_list<int> rows)
    {
        form.AddrListView->clearSelection();
        for (int row : rows)
            form.AddrListView->topLevelItem(row)->setSelected(true);
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

TEST_F(AddressBookWindowForm, PickDeleteCancelAndNew)
{
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    ASSERT_EQ(form, AddrBookForm);
    QByteArrayList questions;
    bool answer = false;
    form->AskYesNo = [&](const QByteArray& text) {
        questions.append(text);
        return answer;
    };
    form->show();
    ASSERT_EQ(form->AddrListView->topLevelItemCount(), 3);
    EXPECT_EQ(form->SelectedName(), "Ann");

    Select(*form, {0, 2});
    EXPECT_EQ(form->GetSelectedAddresses(false), "\"Cy\" <cy@x.example>");
    EXPECT_EQ(form->GetSelectedAddresses(true), "\"Ann\" <ann@x.example>, \"Cy\" <cy@x.example>");

    // Deleting the last row selects the new last row.
    Select(*form, {2});
    form->DeleteButtonClick();
    EXPECT_EQ(form->SelectedName(), "Bob");
    const QByteArray before = ReadFileToString(AddressBookPath());

    // Cancel asks; No keeps the file, the hidden window keeps the deletion.
    form->CancelButtonClick();
    EXPECT_EQ(questions, QByteArrayList{"Save changes to Address Book?"});
    EXPECT_EQ(ReadFileToString(AddressBookPath()), before);
    ASSERT_EQ(AddrBookForm, form);
    EXPECT_FALSE(form->isVisible());
    form->show();
    EXPECT_EQ(form->AddrListView->topLevelItemCount(), 2);
    EXPECT_EQ(form->SelectedName(), "Ann");  // Cancel cleared the selection: nothing remembered

    // New from a sender whose name is taken for another address.
    form->SenderText = [] { return QByteArrayLiteral("\"Bob\" <bob@y.example>"); };
    answer = true;
    form->EditEntry = [](TAddressEditValues& values, bool changedMarks) {
        EXPECT_TRUE(changedMarks);
        EXPECT_EQ(values.Name, "Bob(1)");
        EXPECT_EQ(values.To, "bob@y.example");
        values.Subject = "Hi";
        return true;
    };
    form->NewButtonClick();
    EXPECT_EQ(form->SelectedName(), "Bob(1)");

    // An entry the store adds while the window is open survives its OK.
    ASSERT_TRUE(SetAddressBookAddress("Dee", "dee@x.example", false));
    form->OKButtonClick();
    EXPECT_EQ(form->ModalResult(), int(mrOk));
    const QByteArray book = ReadFileToString(AddressBookPath());
    EXPECT_TRUE(book.contains("Bob(1)=\xA6" "bob@y.example\xA6\xA6\xA6\xA6Hi"));
    EXPECT_TRUE(book.contains("Dee=\xA6" "dee@x.example"));
    EXPECT_FALSE(book.contains("Cy="));
    EXPECT_EQ(UserIni->ReadString(AddrBookSettingsSection, AddrBookSelectionKey, {}), "Bob(1)");
}

// A book edited by hand may name an entry twice (in any case): the later line shows in the one row
// of that name. Thousands of entries each get their row without a search of the list.
TEST_F(AddressBookWindowForm, RowsOfABookWithARepeatedNameAndOfAThousandNames)
{
    QByteArrayList lines{"Ann=\xA6" "ann@x.example", "Bob=\xA6" "bob@x.example", "ANN=\xA6" "second@x.example"};
    for (int i = 0; i < 1000; ++i)
        lines.append("Z" + QByteArray::number(i).rightJustified(4, '0') + "=\xA6z" + QByteArray::number(i) + "@x.example");
    ASSERT_TRUE(WriteStringsToFile(AddressBookPath(), lines, false));
    FreeAddressBook();
    LoadAddressBook();
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    ASSERT_EQ(form->AddrListView->topLevelItemCount(), 1002);
    const QTreeWidgetItem* first = form->AddrListView->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("ANN"));
    EXPECT_EQ(first->text(1), QStringLiteral("second@x.example"));
    EXPECT_EQ(form->AddrListView->topLevelItem(1)->text(0), QStringLiteral("Bob"));
    EXPECT_EQ(form->AddrListView->topLevelItem(1001)->text(0), QStringLiteral("Z0999"));
    EXPECT_EQ(form->AddrListView->topLevelItem(1001)->text(1), QStringLiteral("z999@x.example"));

    // A new order keeps the rows selected, all of them.
    Select(*form, {1, 7, 8, 9});
    form->SortBy(0, -1);
    EXPECT_EQ(form->AddrListView->topLevelItem(0)->text(0), QStringLiteral("Z0999"));
    QStringList selected;
    for (const QTreeWidgetItem* item : form->AddrListView->selectedItems())
        selected.append(item->text(0));
    selected.sort();
    EXPECT_EQ(selected, (QStringList{QStringLiteral("Bob"), QStringLiteral("Z0005"), QStringLiteral("Z0006"), QStringLiteral("Z0007")}));
    form->AddrListView->selectAll();
    form->SortBy(0, 1);
    EXPECT_EQ(form->AddrListView->selectedItems().size(), 1002);
    EXPECT_EQ(form->SelectedName(), "ANN");
    // The addresses come from each name's first entry.
    const QByteArray addresses = form->GetSelectedAddresses(true);
    EXPECT_TRUE(addresses.startsWith("\"ANN\" <ann@x.example>, \"Bob\" <bob@x.example>, ")) << addresses.left(80).constData();
    EXPECT_TRUE(addresses.endsWith(", \"Z0999\" <z999@x.example>"));
    EXPECT_EQ(addresses.count('@'), 1002);
}

// The one row of a name the book holds twice (in any case) stands for both entries: Delete removes
// both and an edit replaces both, so the other never comes back on the next opening.
TEST_F(AddressBookWindowForm, ARepeatedNameIsDeletedAndEditedWhole)
{
    const QByteArrayList lines{"Ann=\xA6" "ann@x.example", "Bob=\xA6" "bob@x.example", "ANN=\xA6" "second@x.example",
                               "Cy=\xA6" "cy@x.example", "cy=\xA6" "cy2@x.example"};
    ASSERT_TRUE(WriteStringsToFile(AddressBookPath(), lines, false));
    FreeAddressBook();
    LoadAddressBook();
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    form->show();
    ASSERT_EQ(form->AddrListView->topLevelItemCount(), 3);
    Select(*form, {0});
    ASSERT_TRUE(TextEquals(form->SelectedName(), "Ann"));
    form->DeleteButtonClick();

    Select(*form, {1});
    ASSERT_TRUE(TextEquals(form->SelectedName(), "Cy"));
    form->EditEntry = [](TAddressEditValues& values, bool) {
        values.Subject = "Edited";
        return true;
    };
    form->PropertiesButtonClick();
    form->OKButtonClick();

    FreeAddressBook();
    LoadAddressBook();
    EXPECT_EQ(AddressBook.Count(), 2);
    EXPECT_EQ(AddressBook.Get(0), QByteArray("Bob=\xA6" "bob@x.example"));
    // The editor shows the name's first entry, as the message windows use it.
    EXPECT_EQ(AddressBook.Get(1), QByteArray("cy=\xA6" "cy@x.example\xA6\xA6\xA6\xA6" "Edited"));
}

// Cancel asks to save the window's changes even when a name lookup of the message lists has saved
// the store in the meantime (and cleared its pending mark).
TEST_F(AddressBookWindowForm, CancelAsksAfterALookUpSavedTheStore)
{
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    QByteArrayList questions;
    form->AskYesNo = [&](const QByteArray& text) {
        questions.append(text);
        return true;
    };
    form->show();
    Select(*form, {1});
    form->DeleteButtonClick();
    QByteArray name;
    EXPECT_TRUE(LookUpAddressBookName("bob@x.example", name));
    EXPECT_FALSE(AddressBookModified);
    form->CancelButtonClick();
    EXPECT_EQ(questions, QByteArrayList{"Save changes to Address Book?"});
    EXPECT_FALSE(ReadFileToString(AddressBookPath()).contains("Bob="));

    // Saved, a second Cancel has nothing to ask.
    form->show();
    form->CancelButtonClick();
    EXPECT_EQ(questions.size(), 1);
}

// The name column takes 40 % of the list from the first showing on, and the address column the rest.
TEST_F(AddressBookWindowForm, ColumnsShareTheListFromTheFirstShowing)
{
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    form->show();
    QCoreApplication::processEvents();
    for (const QSize size : {QSize(), QSize(900, 600)}) {
        if (size.isValid()) {
            form->resize(size);
            QCoreApplication::processEvents();
        }
        const int width = form->AddrListView->viewport()->width();
        ASSERT_GT(width, 200);
        EXPECT_EQ(form->AddrListView->columnWidth(0), int(width * 0.4 + 0.5));
        EXPECT_EQ(form->AddrListView->columnWidth(0) + form->AddrListView->columnWidth(1), width);
    }
}

// Page Up, Page Down, Up and Down on a button or the check box take the focus to the list; other
// keys stay with the button.
TEST_F(AddressBookWindowForm, PagingKeysOnAButtonFocusTheList)
{
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    form->show();
    QWidget* owners[] = {form->NewButton, form->RememberBox};
    for (QWidget* owner : owners) {
        for (const int key : {int(Qt::Key_PageUp), int(Qt::Key_PageDown), int(Qt::Key_Up), int(Qt::Key_Down), int(Qt::Key_A)}) {
            SCOPED_TRACE(key);
            owner->setFocus();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(owner, &press);
            EXPECT_EQ(form->focusWidget() == form->AddrListView, key != Qt::Key_A);
            EXPECT_EQ(form->SelectedName(), "Ann");  // the key itself moves nothing
        }
    }
}

// OK whose save fails (the folder is gone, the disk full) says so; the change stays pending and the
// next save writes it.
TEST_F(AddressBookWindowForm, AFailedSaveOnOKIsShown)
{
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    QByteArrayList errors;
    form->ShowError = [&](const QByteArray& text) { errors.append(text); };
    form->show();
    Select(*form, {1});
    form->DeleteButtonClick();
    UserRootPath = root_ + "missing/";
    form->OKButtonClick();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("The address book could not be saved:\r\n" + root_ + "missing/AddrBook.txt"))
        << errors[0].constData();
    EXPECT_TRUE(AddressBookModified);
    UserRootPath = root_;
    ASSERT_TRUE(SaveAddressBook());
    EXPECT_FALSE(ReadFileToString(AddressBookPath()).contains("Bob="));

    // A save that works says nothing.
    form->show();
    form->OKButtonClick();
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(AddressBookWindowForm, EditorKeepsUnchangedEntriesAndChecksAddresses)
{
    TAddrEditForm editor(nullptr);
    TStringList working;
    working.Add(QByteArray("Ann=\xA6" "ann@x.example"));
    editor.SetWorkingCopy(&working);
    QByteArrayList boxes;
    int answer = mrOk;
    editor.ShowMessage = [&](const QByteArray& text, int) {
        boxes.append(text);
        return answer;
    };
    editor.LoadEntry("Ann", working.ValueFromIndex(0));
    editor.ClearChanged();
    editor.OKbuttonClick();
    EXPECT_EQ(editor.ModalResult(), int(mrCancel));  // nothing changed

    editor.SetModalResult(mrNone);
    editor.ToBox->setText(QStringLiteral("no address"));
    editor.OKbuttonClick();
    EXPECT_EQ(boxes, QByteArrayList{"\"no address\" is not a proper address"});
    EXPECT_EQ(editor.ModalResult(), int(mrNone));  // stays open
    answer = mrIgnore;
    editor.SubjectBox->setText(QStringLiteral("changed"));
    editor.SubjectBox->textEdited(QStringLiteral("changed"));
    editor.OKbuttonClick();
    EXPECT_EQ(editor.ModalResult(), int(mrOk));
    EXPECT_EQ(editor.BuildEntry(), QByteArray("\xA6no address\xA6\xA6\xA6\xA6" "changed"));
}

// The copy memo takes typing for every entry; its colour tells whether the entry takes copies, and
// leaving the To box sets it: an e-mail address, or a radio address with a gate, does.
TEST_F(AddressBookWindowForm, CopyMemoIsOpenAndColouredByTheToBox)
{
    TAddrEditForm editor(nullptr);
    const auto colour = [&] { return editor.CCbox->palette().color(QPalette::Base); };
    const QColor window = editor.palette().color(QPalette::Base);
    const QColor face = editor.palette().color(QPalette::Button);
    ASSERT_NE(window, face);
    struct Case { const char* fields; const char* to; const char* gate; bool loaded; bool left; };
    const Case cases[] = {
        {"", "zed@x.example", "", false, true},             // New: nothing loaded yet
        {"Q1RAD", "Q1RAD", "", false, false},               // a radio entry
        {"Q1RAD", "Q1RAD", "Veruv", false, true},           // given a gate
        {"\xA6vera@x.example", "Q1RAD", "", true, false},   // turned into a radio entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        editor.LoadEntry("Name", c.fields);
        EXPECT_TRUE(editor.CCbox->isEnabled());
        EXPECT_FALSE(editor.CCbox->isReadOnly());
        EXPECT_EQ(colour(), c.loaded ? window : face);
        editor.ToBox->setText(QString::fromLatin1(c.to));
        editor.GateBox->setText(QString::fromLatin1(c.gate));
        emit editor.ToBox->editingFinished();
        EXPECT_EQ(colour(), c.left ? window : face);
    }
    // Copies typed for a new entry are kept as copies.
    editor.LoadEntry("Zed", "");
    editor.ToBox->setText(QStringLiteral("zed@x.example"));
    editor.CCbox->setPlainText(QStringLiteral("copy@x.example"));
    EXPECT_EQ(editor.Values().Copies, QByteArrayList{"copy@x.example"});
}

}  // namespace

// Properties and Delete need a selected address: with none they are disabled, not silent.
TEST_F(AddressBookWindowForm, EntryButtonsFollowTheSelection)
{
    TAddrBookForm* form = GetAddrBookForm(nullptr);
    form->show();
    ASSERT_EQ(form->SelectedName(), "Ann");
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen);
        Select(*form, chosen ? std::initializer_list<int>{1} : std::initializer_list<int>{});
        EXPECT_EQ(form->PropertiesButton->isEnabled(), chosen);
        EXPECT_EQ(form->DeleteButton->isEnabled(), chosen);
    }
    // Shown again with nothing to select: an empty book.
    for (int i = form->AddrListView->topLevelItemCount(); i > 0; --i) {
        Select(*form, {0});
        form->DeleteButtonClick();
    }
    form->hide();
    form->show();
    EXPECT_FALSE(form->PropertiesButton->isEnabled());
    EXPECT_FALSE(form->DeleteButton->isEnabled());
}

