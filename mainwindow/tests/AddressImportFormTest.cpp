/*
 * Drives the import form as a user would: a missing file, a browsed one, a new name order, edited
 * rows and the final import. The form's message and file-choice hooks are replaced, so no dialog
 * waits for input and the messages can be counted. The fixture points the global root path,
 * product name and settings stores at a temporary folder and puts them back afterwards. The
 * results are then read from the settings and from the files written there.
 */
#include "AddressBookImportForm.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "AddressBook.h"
#include "AddressImport.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramStart.h"
#include "SettingsStores.h"

namespace {

class AddressImportFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets need a QApplication, and a plain QCoreApplication fails the cast. GTEST_SKIP
        // leaves SetUp at once, but TearDown still runs.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        // The slash at the end matters: file names are appended directly to root_.
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        savedProduct_ = ProductName;
        ProductName = DefaultProductName;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        FreeAddressBook();
        // The copy lies directly in root_, so the folder remembered after browsing must equal
        // root_.
        ASSERT_TRUE(QFile::copy(AnsiToUnicode(QByteArray(BREVANT_TEST_DATA) + "addrimport/outlook.csv"),
                                AnsiToUnicode(root_ + "outlook.csv")));
    }

    void TearDown() override
    {
        // stores_ is set only after the old globals were saved. Without this check, a skipped test
        // would overwrite them with empty strings.
        if (!stores_)
            return;
        // The book and the log queue are emptied while the root path still points to the test
        // folder.
        FreeAddressBook();
        ClearDebugLogQueue();
        stores_.reset();
        UserRootPath = savedRoot_;
        ProductName = savedProduct_;
    }

    // Sorting makes the result independent of the order in the view.
    static QStringList Names(const TAddressImportForm& form)
    {
        QStringList names;
        for (int i = 0; i < form.AddrListView->topLevelItemCount(); ++i)
            names << form.AddrListView->topLevelItem(i)->text(0);
        names.sort();
        return names;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    QByteArray savedProduct_;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

TEST_F(AddressImportFormTest, BrowseLoadReorderAndImport)
{
    QByteArrayList messages;
    auto* form = new TAddressImportForm(nullptr);
    // The messages are collected by reference, so the list has to outlive the form.
    form->ShowMessage = [&messages](const QByteArray& text, int, int) {
        messages.append(text);
        return 0;
    };
    form->show();
    EXPECT_EQ(form->BrevantFirst->text(), QStringLiteral("Use Brevant first"));
    EXPECT_TRUE(form->firstnamebox->isChecked());

    // A missing file: an error box only when asked for by Load.
    form->FileBox->setText(QStringLiteral("/nonexistent/a.csv"));
    EXPECT_TRUE(messages.isEmpty());
    form->LoadFile(true);
    // ASSERT stops the test here if the list is empty, since the next line indexes it.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("File could not be found: "));

    form->ChooseFile = [this](const QByteArray&, const QByteArray&) { return root_ + "outlook.csv"; };
    form->BrowseButtonClick();
    // Still one message: a successful load shows no box.
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(Names(*form).contains(QStringLiteral("Jane Roe")));
    EXPECT_TRUE(form->ImportLabel->text().startsWith(QStringLiteral("4 addresses total, 4 selected.")));
    // File and folder are remembered by browsing alone, before anything is imported.
    EXPECT_EQ(UserIni->ReadString(AddressImportSection, AddressImportFileKey, {}), root_ + "outlook.csv");
    EXPECT_EQ(UserIni->ReadString(AddressImportSection, AddressImportFolderKey, {}), root_);

    // Changing the name order reloads and rebuilds the names.
    form->lastnamebox->click();
    EXPECT_TRUE(Names(*form).contains(QStringLiteral("Roe, Jane")));

    // An unchecked row and an edited name.
    for (int i = 0; i < form->AddrListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = form->AddrListView->topLevelItem(i);
        if (item->text(0) == QStringLiteral("Roe, Jane"))
            item->setText(0, QStringLiteral("Jane R."));
        if (item->text(0) == QStringLiteral("Smith, Bob Q."))
            item->setCheckState(0, Qt::Unchecked);
    }
    // The label must follow a change of a check mark without a reload: 4 rows less the unchecked
    // one.
    EXPECT_TRUE(form->ImportLabel->text().startsWith(QStringLiteral("4 addresses total, 3 selected.")));

    form->OKbuttonClick();
    EXPECT_EQ(form->ModalResult(), int(mrOk));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1], QByteArrayLiteral("3 entries have been added to the address book"));
    const QByteArray book = ReadFileToString(AddressBookPath());
    // The edited name is stored with the address read from the file; the gate field before \xA6
    // stays empty.
    EXPECT_TRUE(book.contains("Jane R.=\xA6jane@example.com"));
    EXPECT_FALSE(book.contains("bob.second"));
    EXPECT_TRUE(ReadFileToString(root_ + AddressImportRejectedFileName).contains("line 7: No,,Address"));
    // Closing kept the choices.
    EXPECT_TRUE(UserIni->ReadBool(AddressImportSection, AddressImportSortByLastKey, false));
    EXPECT_TRUE(UserIni->ReadBool(AddressImportSection, AddressImportDuplicatesKey, false));
    delete form;
    // Deleting the form must also clear the global pointer to it.
    EXPECT_EQ(AddressImportForm, nullptr);
}

}  // namespace
