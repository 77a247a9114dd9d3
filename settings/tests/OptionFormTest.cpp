// The options window offscreen: what it shows from fixture settings, what OK writes, what Cancel
// and a refused check leave, and that the values reach the station's core.

#include "OptionForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "ComPorts.h"
#include "DecoderList.h"
#include "FileIO.h"
#include "FileWriteFault.h"
#include "HousekeeperOptionsForm.h"
#include "Housekeeping.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "MimeParse.h"
#include "MsgList.h"
#include "ModemPropFormette.h"
#include "OptionRoutingForm.h"
#include "PositionSettings.h"
#include "PostingLists.h"
#include "SettingsStores.h"
#include "ShadowMail.h"
#include "SpellChecker.h"
#include "SpellWidgets.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemProperties.h"
#include "SystemsList.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Each test runs against a station of its own in a temporary folder. SetUp points the global
// paths, stores and lists at that folder, and a test then opens the window with Open, sets its
// widgets directly, calls SaveOptions or CancelButtonClick, and reads the result back from the ini
// files or the globals. Questions the window asks are collected in asked_ and answered with
// answer_, so no dialog blocks a run. TearDown puts back the globals SetUp replaced, because the
// tests share one process.
class OptionFormTest : public ::testing::Test
{
protected:
    // The order matters here: the root paths come first, then the stores and the systems list,
    // then the values written through them. A skip or a failed assertion leaves this method early,
    // and TearDown still runs after that.
    void SetUp() override
    {
        // Widgets need a full QApplication. A plain QCoreApplication gives null in the cast, and
        // the test is skipped instead of aborting on the first widget.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        // The root carries its trailing slash, since paths throughout the tests are made by plain
        // concatenation, such as root_ + "Inbox/".
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        // TearDown restores these by index, so the order and the number of entries here must match
        // the assignments and the size check there.
        saved_ = {UserRootPath, DataRootFolder, CommonRootPath, InBoxFolder, SavedInboxFolder, OutBoxFolder, SavedOutboxFolder};
        savedMask_ = ModuleMask.load();
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        for (const char* folder : {"Inbox/Saved", "Outbox/Saved", "Weather"})
            QDir().mkpath(AnsiToUnicode(root_ + folder));
        InBoxFolder = root_ + "Inbox/";
        SavedInboxFolder = root_ + "Inbox/Saved/";
        OutBoxFolder = root_ + "Outbox/";
        SavedOutboxFolder = root_ + "Outbox/Saved/";
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        // AddSystem needs systems_ to exist. The order of the two calls is relied on later: Ham
        // becomes entry and tab 0, Marine entry and tab 1.
        AddSystem("Ham", "[Settings]\r\nCallsign=W1AW\r\n");
        AddSystem("Marine", "[Settings]\r\nCallsign=K1ABC\r\n");
        DefaultSystem = systems_->List().Entry(0);
        // Bits 0, 3 and 10 are set. The tests count on module row 0 being shown, row 2 being
        // hidden and row 10 being the shadow mail row.
        ModuleMask = 0x001 | 0x008 | 0x400;
        CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIusb");
        // The modem is on COM3 and the radio on COM4, with different baud rates and stop bits. A
        // save that mixed the two settings up would show in the stored strings, and putting either
        // device on COM3 a second time gives the port conflicts tested below.
        CommonIni->WriteString("Hardware", "PTC-IIusb Port", "COM3:115200,N,8,1");
        CommonIni->WriteInteger("Hardware", "Control Mode", 1);
        CommonIni->WriteString("Hardware", "Radio Type*", "Kenwood");
        CommonIni->WriteString("Hardware", "RadioPort", "COM4:4800,N,8,2");
        UserIni->WriteString("AutoAnswer", "MyHomeBBS", "W1AW.#NE.MA.USA.NOAM");
        ForwardingList.Clear();
        ForwardingList.Add("TELNET,W1AW=PACTOR(home)");
        // The list starts out as unmodified, so that a test can check that OK writes no forwarding
        // entry when nobody touched the grid.
        ForwardingList.Modified = false;
        SetLastMidUsed(1234);
    }
    // Cleans up in the reverse direction: the window goes first because it works on the systems
    // and stores, and the paths are put back last. form_ is already null when a test deleted the
    // window itself, and deleting null does nothing.
    void TearDown() override
    {
        delete form_.data();
        // The copy rules that OK puts in force are global and would otherwise apply to mail
        // decoded by later tests.
        SetCopyAttachmentRules({});
        ForwardingList.Clear();
        systems_.reset();
        stores_.reset();
        ModuleMask = savedMask_;
        // When SetUp stopped before filling saved_, the list is empty and indexing it would run
        // out of range. The paths were not changed in that case either.
        if (saved_.size() == 7) {
            UserRootPath = saved_[0];
            DataRootFolder = saved_[1];
            CommonRootPath = saved_[2];
            InBoxFolder = saved_[3];
            SavedInboxFolder = saved_[4];
            OutBoxFolder = saved_[5];
            SavedOutboxFolder = saved_[6];
        }
    }
    // Writes the ini file and then lets the entry read it, so the list and the file agree from the
    // start. ReadFromIni gets the bare file name, which is why the global paths must already point
    // at root_. The list takes over ownership of the entry. A failed write returns from this
    // helper alone, not from SetUp.
    void AddSystem(const QByteArray& name, const QByteArray& text)
    {
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", text, false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        systems_->List().Add(std::move(entry));
    }
    // Opens a window whose questions and hardware lookups are replaced. form_ tracks the window
    // without owning it and remembers just the latest one, so a test that opens a second window
    // must delete the first before.
    TOptionForm* Open()
    {
        form_ = new TOptionForm(nullptr, nullptr, nullptr, false);
        // The two ignored arguments mean that a test sees the text of a question but not which
        // buttons it offered. The answer is read when the question comes, so answer_ can still be
        // changed after Open.
        form_->Ask = [this](const QByteArray& text, int, int) {
            asked_ << text;
            return answer_;
        };
        // The Connection page asks through a hook of its own. Without the same function there, its
        // refusals would not reach asked_.
        form_->Connection->Ask = form_->Ask;
        // This lookup and the next one report that nothing was found, so the result does not
        // depend on the modems attached to the machine or its network.
        form_->Connection->FindUsbModem = [](QByteArray&, QByteArray&) { return false; };
        form_->Connection->DiscoverNetworkModemAddress = [] { return QByteArray(); };
        return form_.data();
    }
    // The Folders page's tree node of a folder path; null when it is not listed.
    QTreeWidgetItem* FolderNode(const QByteArray& path) const
    {
        // Compares whole paths as the tree stores them, so the caller must pass the full path with
        // its trailing slash. The tree has to be filled first, and after a rename the folder is
        // found under its new path.
        for (QTreeWidgetItemIterator it(form_->OptionFolderTree); *it; ++it)
            if (UnicodeToAnsi((*it)->data(0, Qt::UserRole).toString()) == path)
                return *it;
        return nullptr;
    }
    // Joins the contents of the three ini files, so that one comparison before and after shows
    // whether anything at all was written to them.
    QByteArray Files() const
    {
        return ReadFileToString(root_ + "Brevant.ini") + "|" + ReadFileToString(root_ + "System.Ham.ini") + "|" +
               ReadFileToString(root_ + "System.Marine.ini");
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArrayList saved_;
    // Kept apart from saved_ because it is a number; TearDown writes it back to ModuleMask.
    quint32 savedMask_ = 0;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    // Becomes null by itself when the window is destroyed, whether by a test, by Qt or by
    // TearDown, so no path deletes it twice.
    QPointer<TOptionForm> form_;
    QByteArrayList asked_;
    // OK is enough for plain notices. Where the window wants consent, a test must set mbYes, since
    // OK does not count as Yes.
    int answer_ = mbOK;
};

}  // namespace

// Goes once through the whole cycle: the widgets must show the fixture's values, a few are changed
// on several pages, and after OK both the changed and the untouched settings are checked.
TEST_F(OptionFormTest, ShowsStoredValuesAndOkWritesThem)
{
    TOptionForm* form = Open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Brevant Options"));
    EXPECT_EQ(form->Connection->DecoderBox->currentText(), QStringLiteral("PTC-IIusb"));
    EXPECT_EQ(form->Connection->ComPortBox->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(form->Connection->BaudRateBox->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(form->Connection->RadioTypeBox->currentText(), QStringLiteral("Kenwood"));
    EXPECT_TRUE(form->Connection->RadioDirectCOM->isChecked());
    EXPECT_EQ(form->IDTabs->count(), 2);
    EXPECT_EQ(form->CallsignEdit->text(), QStringLiteral("W1AW"));
    EXPECT_EQ(form->MIDbox->text(), QStringLiteral("1234"));
    EXPECT_EQ(form->HomeBBSEdit->text(), QStringLiteral("W1AW.#NE.MA.USA.NOAM"));
    // The folder boxes show paths relative to the root, with a leading slash and no trailing one:
    // root_ + "Inbox/" appears as /Inbox.
    EXPECT_EQ(form->InboxBox->currentText(), QStringLiteral("/Inbox"));
    // The fixture's entry "TELNET,W1AW=PACTOR(home)" is split over the row's columns; column 2
    // holds the part after the equals sign without the bracketed name.
    EXPECT_EQ(form->Routing->ForwardingGrid->item(0, 2)->text(), QStringLiteral("PACTOR"));
    EXPECT_FALSE(form->ModuleRowWidgets[0].Panel->isHidden());  // terminal: in the mask
    EXPECT_TRUE(form->ModuleRowWidgets[2].Panel->isHidden());   // mail client: not in the mask

    // Edit the second system, the modem port and the message number; OK.
    form->IDTabs->setCurrentIndex(1);
    // The callsign box is shared by all system tabs, so this text belongs to Marine because tab 1
    // was made current first.
    form->CallsignEdit->setText(QStringLiteral("K1XYZ"));
    form->Connection->ComPortBox->setEditText(QStringLiteral("COM7"));
    form->Connection->BaudRateBox->setEditText(QStringLiteral("57600"));
    form->MIDbox->setText(QStringLiteral("2000"));
    // In Qt, setText does not emit textEdited, which is sent for typing alone. The test emits it
    // by hand so that the window takes the number as entered by the user.
    form->MIDbox->textEdited(QStringLiteral("2000"));
    form->WelcomeMessage->setPlainText(QStringLiteral("Hello\nthere"));
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();
    EXPECT_TRUE(asked_.isEmpty()) << asked_.join(" / ").constData();

    // A new ini object reads the file from disk, so this checks what was really written and not a
    // value held in memory.
    TIniFile2 marine(root_ + "System.Marine.ini");
    EXPECT_EQ(marine.ReadString("Settings", "Callsign", ""), "K1XYZ");
    // Port and baud rate are replaced while the rest of the setting stays: COM3:115200,N,8,1
    // becomes COM7:57600,N,8,1. The old string moves to the Prev Port key.
    EXPECT_EQ(CommonIni->ReadString("Hardware", "PTC-IIusb Port", ""), "COM7:57600,N,8,1");
    EXPECT_EQ(CommonIni->ReadString("Hardware", "PTC-IIusb Prev Port", ""), "COM3:115200,N,8,1");
    EXPECT_EQ(CommonIni->ReadString("Hardware", "RadioPort", ""), "COM4:4800,N,8,2");
    EXPECT_EQ(CommonIni->ReadString("Hardware", "Radio Type*", ""), "Kenwood");
    EXPECT_EQ(UserIni->ReadInteger("Message ID", "Last MID Used", 0), 2000);
    // An ini value has to fit on one line, so the line break typed in the box is stored as the
    // single byte B6.
    EXPECT_EQ(UserIni->ReadString("AutoAnswer", "WelcomeString", ""), "Hello\xB6there");
    // The station's own callsign follows the default system, Ham, although Marine was the tab
    // being edited when OK was pressed.
    EXPECT_EQ(UserIni->ReadString("Setup", "MyCallsign", ""), "W1AW");
    EXPECT_EQ(UserIni->ReadString("Forwarding List", "TELNET,W1AW", "<none>"), "<none>");  // untouched grid
    EXPECT_TRUE(UserIni->ValueExists("Settings", "Log Routing"));
}

TEST_F(OptionFormTest, CancelLeavesTheFilesAsTheyWere)
{
    UserIni->WriteBool("Settings", "Show Option Hints", true);
    // Closing the window stores the name of its page, even on Cancel. With the same name stored
    // beforehand, that write leaves the file unchanged and the comparison at the end stays exact.
    UserIni->WriteString("Display", "Option Page", "Connection");
    const QByteArray before = Files();
    TOptionForm* form = Open();
    form->CallsignEdit->setText(QStringLiteral("N0NE"));
    form->Connection->ComPortBox->setEditText(QStringLiteral("COM9"));
    form->HomeBBSEdit->setText(QStringLiteral("x"));
    form->CancelButtonClick();
    // The window's placement is kept when it closes, whatever the button.
    EXPECT_TRUE(UserIni->RemoveKey("Display", "Option Window State"));
    // A true result also proves that closing had stored the key. Once both placement keys are
    // gone, the files must match their former contents byte for byte.
    EXPECT_TRUE(UserIni->RemoveKey("Display", "Option Window Size"));
    EXPECT_EQ(Files(), before);
}

// Runs one bad input after another through SaveOptions. Each must be refused with its own message,
// bring up the page that holds the bad field and leave all three files untouched, including the
// parts that were valid.
TEST_F(OptionFormTest, EachRefusalStoresNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(TOptionForm*)> edit;
        // The page SaveOptions must switch to, followed by the beginning of the message it must
        // give.
        const char* page;
        const char* text;
    };
    const Case cases[] = {
        {"callsign", [](TOptionForm* f) { f->CallsignEdit->setText(QStringLiteral("X")); }, "Settings", "Callsigns must"},
        {"radio port", [](TOptionForm* f) { f->Connection->RadioPortBox->setEditText(QStringLiteral("COM3")); }, "Connection",
         "COM3 is already assigned to the PTC-IIusb"},
        {"baud", [](TOptionForm* f) { f->Connection->BaudRateBox->setEditText(QStringLiteral("fast")); }, "Connection",
         "\"fast\" is not a proper baud rate"},
        {"home bbs", [](TOptionForm* f) { f->HomeBBSEdit->setText(QStringLiteral("W1AW.USA")); }, "AutoAnswer",
         "W1AW.USA is not a valid MBO address"},
        {"fsk", [](TOptionForm* f) { f->Connection->FSKedit->setText(QStringLiteral("9999")); }, "Connection",
         "For the PTC-IIusb modem, FSK must be"},
        {"psk", [](TOptionForm* f) { f->Connection->PSKedit->setText(QStringLiteral("1")); }, "Connection",
         "For the PTC-IIusb modem, PSK amplitude"},
        {"centre", [](TOptionForm* f) { f->Connection->CenterFreqBox->setText(QStringLiteral("5000")); }, "Connection",
         "The audio center frequency"},
        {"location", [](TOptionForm* f) { f->LatBox->setText(QStringLiteral("north")); }, "Settings", "\"north\" is not a correct"},
        {"message number",
         [](TOptionForm* f) {
             // The signal is emitted by hand as well, because setText alone does not count as
             // typing.
             f->MIDbox->setText(QStringLiteral("12.5"));
             f->MIDbox->textEdited(QStringLiteral("12.5"));
         },
         "Settings", "\"12.5\" is not a message number"},
        {"routing",
         [](TOptionForm* f) {
             f->Routing->ForwardingGrid->item(2, 1)->setText(QStringLiteral("W1AW"));
             f->Routing->ForwardingGrid->item(2, 2)->setText(QStringLiteral("TELNET"));
             f->Routing->ForwardingGrid->item(2, 0)->setText(QStringLiteral("TELNET"));
         },
         "Routing", "Line 3: the same"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = Files();
        TOptionForm* form = Open();
        // No case expects the Modules page, so ending up on the expected page proves that the
        // refusal switched to it.
        form->ShowPage("Modules");
        c.edit(form);
        // Drops anything asked while the window was opened or edited, so that what follows comes
        // from SaveOptions.
        asked_.clear();
        EXPECT_FALSE(form->SaveOptions());
        ASSERT_FALSE(asked_.isEmpty());
        EXPECT_TRUE(asked_.last().startsWith(c.text)) << asked_.last().constData();
        EXPECT_EQ(form->ActivePageCaption(), QByteArray(c.page));
        EXPECT_EQ(Files(), before);
        // The refused edits live on in the window. The next case needs a new one that starts from
        // the stored values.
        delete form;
    }
}

// Checks that a working copy is matched to its system by name and not by its position in the list.
TEST_F(OptionFormTest, EditsLandOnTheSystemOfTheirName)
{
    TOptionForm* form = Open();
    form->IDTabs->setCurrentIndex(1);  // Marine
    form->CallsignEdit->setText(QStringLiteral("K1NEW"));
    // Meanwhile Ham is disabled elsewhere: Marine becomes the first enabled system.
    systems_->List().Entry(0)->Disabled = true;
    // With Ham disabled, Marine moves from position 1 to position 0 among the enabled systems. A
    // save that went by position would put K1NEW in the wrong file or lose it.
    ASSERT_TRUE(form->SaveOptions());
    EXPECT_EQ(TIniFile2(root_ + "System.Marine.ini").ReadString("Settings", "Callsign", ""), "K1NEW");
    EXPECT_EQ(TIniFile2(root_ + "System.Ham.ini").ReadString("Settings", "Callsign", ""), "W1AW");
}

// The system tabs switched with the arrow keys show the system of the tab, and an edit lands on it;
// a refused callsign keeps its tab.
TEST_F(OptionFormTest, SystemTabsSwitchedByKeyboardShowTheirSystem)
{
    // Walks right to Marine, back left to Ham and then tries to leave Ham with a bad callsign. The
    // edit made on Marine has to survive all of this until OK.
    TOptionForm* form = Open();
    form->show();
    form->ShowPage("Settings");
    auto press = [form](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent delivers the key straight to the tab bar and returns when it has been handled,
        // so the checks can follow at once and do not depend on keyboard focus.
        QCoreApplication::sendEvent(form->IDTabs, &event);
    };
    press(Qt::Key_Right);
    ASSERT_EQ(form->IDTabs->currentIndex(), 1);
    EXPECT_EQ(form->CallsignEdit->text(), QStringLiteral("K1ABC"));
    form->CallsignEdit->setText(QStringLiteral("K1NEW"));
    press(Qt::Key_Left);
    EXPECT_EQ(form->CallsignEdit->text(), QStringLiteral("W1AW"));
    form->CallsignEdit->setText(QStringLiteral("X"));
    asked_.clear();
    press(Qt::Key_Right);  // refused with OK
    // Exactly one question: putting the selection back on the refused tab must not set off the
    // check a second time.
    EXPECT_EQ(asked_.size(), 1);
    EXPECT_EQ(form->IDTabs->currentIndex(), 0);
    EXPECT_EQ(form->CallsignEdit->text(), QStringLiteral("X"));
    // A valid callsign has to be back in place, since SaveOptions checks it too and would refuse
    // X.
    form->CallsignEdit->setText(QStringLiteral("W1AW"));
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();
    EXPECT_EQ(TIniFile2(root_ + "System.Marine.ini").ReadString("Settings", "Callsign", ""), "K1NEW");
    EXPECT_EQ(TIniFile2(root_ + "System.Ham.ini").ReadString("Settings", "Callsign", ""), "W1AW");
}

// A system file that cannot be written (a full disk) is reported on OK, and keeps what it held.
TEST_F(OptionFormTest, SystemFileThatCannotBeWrittenIsReported)
{
    const QByteArray before = ReadFileToString(root_ + "System.Marine.ini");
    TOptionForm* form = Open();
    form->IDTabs->setCurrentIndex(1);  // Marine
    form->CallsignEdit->setText(QStringLiteral("K1XYZ"));
    // Makes writes to this one file fail with the error for a full disk, while the other files can
    // still be written.
    SetFileWriteFault(root_ + "System.Marine.ini", ENOSPC);
    const bool saved = form->SaveOptions();
    // The fault is global, so it is cleared before the first assertion that could leave the test
    // early.
    SetFileWriteFault(QByteArray(), 0);
    // A failed write is not a refusal: SaveOptions still returns true, and the user hears of the
    // failure through the message checked below.
    EXPECT_TRUE(saved);
    ASSERT_FALSE(asked_.isEmpty());
    EXPECT_TRUE(asked_.last().startsWith("Some settings could not be written (systems)")) << asked_.last().constData();
    EXPECT_EQ(ReadFileToString(root_ + "System.Marine.ini"), before);
    EXPECT_EQ(TIniFile2(root_ + "System.Ham.ini").ReadString("Settings", "Callsign", ""), "W1AW");
}

// The system properties dialog stores the system itself while this window holds a working copy of
// it: OK here keeps what the dialog stored, under the name it gave, together with this page's edits.
TEST_F(OptionFormTest, SystemPropertiesDialogEditsSurviveOk)
{
    // The first case leaves the name alone and the second renames the system, so the window has to
    // find its working copy again under a new name.
    const struct
    {
        const char* newName;
    } cases[] = {{"Ham"}, {"Ham2"}};
    const TOptionFormHooks savedHooks = OptionFormHooks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newName);
        // Plays the part of the dialog: it looks up the live entry, changes and stores it, and
        // hands the final name back through the reference. Returning false stands for a dialog
        // that stored nothing.
        OptionFormHooks.ShowSystemProperties = [&c](QWidget*, QByteArray& name) {
            TSystemsEntry* live = SystemsList->FindByNameDef(name, nullptr);
            if (!live)
                return false;
            TSystemProperties p = LoadSystemProperties(*live, {});
            p.Name = c.newName;
            p.Answerback = "AAB 1";
            p.Selcall = "SELC";
            // SaveSystemProperties returns the text of its complaint, so an empty result means
            // that the properties were stored.
            if (!SaveSystemProperties(*live, p, {}).isEmpty())
                return false;
            name = live->Name;
            return true;
        };
        TOptionForm* form = Open();
        // This edit is still unsaved when the dialog opens. It must remain in the box afterwards
        // and reach the file together with the dialog's Answerback and Selcall.
        form->CallsignEdit->setText(QStringLiteral("W1NEW"));
        form->AdvancedSystemSettingsButtonClick();
        EXPECT_EQ(UnicodeToAnsi(form->IDTabs->tabText(0)), QByteArray(c.newName));
        EXPECT_EQ(UnicodeToAnsi(form->CallsignEdit->text()), "W1NEW");
        ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();

        // Loads a separate list from the files, so the checks cannot be satisfied by entries that
        // were changed in memory alone.
        TSystemsList fresh;
        fresh.LoadFromFolder(true);
        const TSystemsEntry* stored = fresh.FindByNameDef(c.newName, nullptr);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->Callsign, "W1NEW");
        EXPECT_EQ(stored->Answerback, "AAB 1");
        EXPECT_EQ(stored->Selcall, "SELC");
        delete form;
        // Back to the fixture's Ham for the next case.
        TSystemsEntry* live = SystemsList->FindByNameDef(c.newName, nullptr);
        ASSERT_NE(live, nullptr);
        TSystemProperties p = LoadSystemProperties(*live, {});
        // Undoes the rename and the new callsign, because the second case again opens on a system
        // called Ham.
        p.Name = "Ham";
        p.Callsign = "W1AW";
        ASSERT_TRUE(SaveSystemProperties(*live, p, {}).isEmpty());
    }
    OptionFormHooks = savedHooks;
}

TEST_F(OptionFormTest, WhatIsSetHereReachesTheCore)
{
    TOptionForm* form = Open();
    form->CallsignEdit->setText(QStringLiteral("W9ZZ"));
    form->Connection->DecoderBox->setCurrentText(QStringLiteral("PTC-II"));
    // Setting the text from code does not emit Qt's activated signal, so the handler for a change
    // of modem is called directly. Port and baud are filled in after it, so that they belong to
    // the newly chosen modem.
    form->Connection->DecoderBoxChange();
    form->Connection->ComPortBox->setEditText(QStringLiteral("COM12"));
    form->Connection->BaudRateBox->setEditText(QStringLiteral("57600"));
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();

    // A fresh start of the core reads the systems and the modem ports from the files.
    TSystemsList fresh;
    fresh.LoadFromFolder(true);
    ASSERT_NE(fresh.FindByNameDef("Ham", nullptr), nullptr);
    EXPECT_EQ(fresh.FindByNameDef("Ham", nullptr)->Callsign, "W9ZZ");
    // The fixture stores no port for the PTC-II, so the ending N,8,1 is not carried over from an
    // older setting of that modem as it was for the PTC-IIusb.
    EXPECT_TRUE(ListModemPorts(false).contains("COM12:57600,N,8,1"));
    EXPECT_EQ(CommonIni->ReadString("Hardware", "DecoderType", ""), "PTC-II");
}

TEST_F(OptionFormTest, OkKeepsTheStoredFixUnlessTheLocationWasTyped)
{
    // A fix from the position window: four decimals of a minute and its own time.
    const QByteArray lat = "52\xB0" "31.2567'N", lon = "013\xB0" "22.5012'E", time = "2024/03/02 06:00:00";
    struct Case
    {
        const char* name;
        std::function<void(TOptionForm*)> edit;
        // Expected strings as stored after OK, in the single-byte encoding with B0 as the degree
        // sign.
        QByteArray latitude, longitude;  // empty: the stored fix stays as it was
    };
    // Typing one field stores both coordinates as the boxes show them, with two decimals: 22.5012
    // minutes of longitude become 22.50 although only the latitude was typed. The literals are
    // split after \xB0 because a hex escape would take in the digits that follow it.
    const Case cases[] = {
        {"nothing typed", [](TOptionForm*) {}, QByteArray(), QByteArray()},
        {"latitude typed",
         [](TOptionForm* f) {
             f->LatBox->setText(QStringLiteral("10\u00B000.00'S"));
             f->LatBox->textEdited(f->LatBox->text());
         },
         "10\xB0" "00.00'S", "013\xB0" "22.50'E"},
        {"grid typed",
         [](TOptionForm* f) {
             // A locator stands for the centre of its square. JO62 starts at 52 N 12 E; Q adds 16
             // times 5 minutes and M 12 times 2.5 minutes, giving 52 30 N 13 20 E. Half a square
             // more, 1.25 and 2.5 minutes, makes 52 31.25 N and 13 22.50 E.
             f->GridBox->setText(QStringLiteral("JO62QM"));
             f->GridBox->textEdited(f->GridBox->text());
         },
         "52\xB0" "31.25'N", "013\xB0" "22.50'E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fix is written anew for each case, because a case with a typed location replaces it.
        UserIni->WriteString("Position Report", "Current Latitude", lat);
        UserIni->WriteString("Position Report", "Current Longitude", lon);
        UserIni->WriteString("Position Report", "Current Time", time);
        ASSERT_TRUE(LoadCurrentPosition(*UserIni));
        // LoadCurrentPosition has just set this global from the stored time. It is kept to tell
        // whether OK replaced the fix in memory as well as in the file.
        const TDateTime fixTime = CurrentPositionTime;
        TOptionForm* form = Open();
        c.edit(form);
        ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();
        delete form;
        if (c.latitude.isEmpty()) {
            // All four decimals must still be there. Writing back the text of the boxes would have
            // cut them to two.
            EXPECT_EQ(UserIni->ReadString("Position Report", "Current Latitude", ""), lat);
            EXPECT_EQ(UserIni->ReadString("Position Report", "Current Longitude", ""), lon);
            EXPECT_EQ(UserIni->ReadString("Position Report", "Current Time", ""), time);
            EXPECT_EQ(CurrentPositionTime, fixTime);
        } else {
            EXPECT_EQ(UserIni->ReadString("Position Report", "Current Latitude", ""), c.latitude);
            EXPECT_EQ(UserIni->ReadString("Position Report", "Current Longitude", ""), c.longitude);
            EXPECT_NE(UserIni->ReadString("Position Report", "Current Time", ""), time);
            // A typed location gets the time of the save, which is later than the fixed time in
            // the fixture.
            EXPECT_GT(CurrentPositionTime, fixTime);
        }
    }
    // The current position is global and would otherwise stay set for the tests that run later.
    ClearCurrentPosition();
}

TEST_F(OptionFormTest, OneWindowAndItsPage)
{
    // Written in lower case on purpose: the stored page name has to be matched without regard to
    // case.
    UserIni->WriteString("Display", "Option Page", "routing");
    const bool savedNoScan = NoPortScan;
    // This test goes through ShowOptionForm and not through Open, so the replaced lookups are not
    // in place. The flag is global and is put back at the end.
    NoPortScan = true;
    TOptionForm* first = ShowOptionForm(nullptr);
    // Lets TearDown delete the window if an assertion ends the test early.
    form_ = first;
    EXPECT_EQ(first->ActivePageCaption(), "Routing");
    // While a window is open, a second call returns that same window and merely turns it to the
    // requested page.
    EXPECT_EQ(ShowOptionForm(nullptr, "Modules"), first);
    EXPECT_EQ(first->ActivePageCaption(), "Modules");
    first->CancelButtonClick();
    EXPECT_EQ(UserIni->ReadString("Display", "Option Page", ""), "Modules");
    // The closed window is destroyed by a deferred delete, which would otherwise wait for an event
    // loop. Sending these events here destroys it now, and the global OptionForm must then be
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(OptionForm, nullptr);
    NoPortScan = savedNoScan;
}

// Folders the station stores mail in may not be hidden, deleted or renamed. Other folders may, and
// then the message list, the hidden list and the folder boxes have to follow.
TEST_F(OptionFormTest, FolderOperationsKeepTheFoldersInUse)
{
    TOptionForm* form = Open();
    form->ShowPage("Folders");
    form->FillFolderTree();
    QTreeWidgetItem* inbox = FolderNode(root_ + "Inbox/");
    ASSERT_NE(inbox, nullptr);
    form->OptionFolderTree->setCurrentItem(inbox);
    form->HideButtonClick(true);
    EXPECT_FALSE(HiddenFolders.Contains(root_ + "Inbox/"));
    form->DeleteButtonClick();
    EXPECT_TRUE(QDir(AnsiToUnicode(root_ + "Inbox")).exists());
    // One refusal for hiding and one for deleting.
    EXPECT_EQ(asked_.size(), 2);
    // Nor renamed: the station would go on storing under the old paths, in folders made anew.
    for (const char* folder : {"Inbox/", "Inbox/Saved/", "Outbox/"}) {
        QTreeWidgetItem* node = FolderNode(root_ + folder);
        ASSERT_NE(node, nullptr) << folder;
        const QString caption = node->text(0);
        EXPECT_FALSE(form->RenameFolder(node, "Received")) << folder;
        EXPECT_TRUE(QDir(AnsiToUnicode(root_ + folder)).exists()) << folder;
        // A refused rename must also leave the caption in the tree as it was, or the tree would
        // show a folder that does not exist.
        EXPECT_EQ(node->text(0), caption);
        EXPECT_TRUE(asked_.last().endsWith("cannot be renamed here.")) << asked_.last().constData();
    }
    EXPECT_EQ(InBoxFolder, root_ + "Inbox/");

    QTreeWidgetItem* weather = FolderNode(root_ + "Weather/");
    ASSERT_NE(weather, nullptr);
    // A new name has to be a single folder name: a separator, the parent folder and an empty name
    // are all refused.
    for (const char* bad : {"a/b", "..", ""}) {
        EXPECT_FALSE(form->RenameFolder(weather, bad)) << bad;
        EXPECT_TRUE(QDir(AnsiToUnicode(root_ + "Weather")).exists());
    }
    // A status the folder's list holds unsaved goes with the renamed folder.
    const QByteArray chart = root_ + "Weather/1_A.msg";
    ASSERT_TRUE(WriteStringToFile(chart, "From: a@example.com\r\nSubject: chart\r\nX-Type: Email; InMsg\r\n\r\ntext\r\n", false));
    UpdateMsgListEntry(*TMail::CreateFromFile(chart));
    // Saves the folder's list first, so that the status set on the next line exists in memory
    // alone. Reading it back under Grib shows that the rename carried the unsaved change along.
    ASSERT_TRUE(SharedMsgList.SaveFolder(root_ + "Weather/"));
    SharedMsgList.SetField(MsgListStatus, chart, "Deferred: Accept");
    EXPECT_TRUE(form->RenameFolder(weather, "Grib"));
    EXPECT_TRUE(QDir(AnsiToUnicode(root_ + "Grib")).exists());
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, root_ + "Grib/1_A.msg"), "Deferred: Accept");

    // A hidden folder leaves the four boxes; the Inbox box never stores the data root.
    QTreeWidgetItem* grib = FolderNode(root_ + "Grib/");
    ASSERT_NE(grib, nullptr);
    form->OptionFolderTree->setCurrentItem(grib);
    form->HideButtonClick(true);
    EXPECT_TRUE(HiddenFolders.Contains(root_ + "Grib/"));
    EXPECT_EQ(form->InboxBox->findText(QStringLiteral("/Grib")), -1);
    // The list of hidden folders is global, so the entry is taken out again once it has been
    // checked.
    HiddenFolders.Remove(root_ + "Grib/");
    // With nothing selected the box has no folder to give. OK must then keep the Inbox in use and
    // not take the empty choice for the root itself.
    form->InboxBox->setCurrentIndex(-1);
    ASSERT_TRUE(form->SaveOptions());
    EXPECT_EQ(InBoxFolder, root_ + "Inbox/");
}

// Hiding, renaming and deleting refill the folder boxes. Choices made on the page but not yet
// stored must come through each refill and still be written on OK.
TEST_F(OptionFormTest, FolderOperationsKeepTheUnsavedFolderChoices)
{
    QDir().mkpath(AnsiToUnicode(root_ + "Old"));
    TOptionForm* form = Open();
    form->ShowPage("Folders");
    form->FillFolderTree();
    // Not yet stored: a new attachment rule and another Saved box.
    form->Input = [](const QByteArray&, const QByteArray&, QByteArray& value) {
        // The type is given with a dot and without a star, and the folder below without a trailing
        // slash. The rule must come out as *.grb and Weather/ all the same.
        value = ".grb";
        return true;
    };
    form->BrowseFolder = [this](const QByteArray&, QByteArray& folder) {
        folder = root_ + "Weather";
        return true;
    };
    form->AttachmentAddButtonClick();
    form->SavedInboxBox->setCurrentIndex(form->SavedInboxBox->findText(QStringLiteral("/Weather")));

    // Hiding, renaming and deleting other folders refills the boxes.
    QTreeWidgetItem* old = FolderNode(root_ + "Old/");
    ASSERT_NE(old, nullptr);
    form->OptionFolderTree->setCurrentItem(old);
    // Hiding and showing again leaves the folder as it was but refills the boxes both times.
    form->HideButtonClick(true);
    form->HideButtonClick(false);
    ASSERT_TRUE(form->RenameFolder(old, "Older"));
    // Deleting a folder asks for consent, and the fixture's default answer OK would not do.
    answer_ = mbYes;
    old = FolderNode(root_ + "Older/");
    ASSERT_NE(old, nullptr);
    form->OptionFolderTree->setCurrentItem(old);
    form->DeleteButtonClick();

    EXPECT_EQ(form->SavedInboxBox->currentText(), QStringLiteral("/Weather"));
    EXPECT_EQ(form->InboxBox->currentText(), QStringLiteral("/Inbox"));
    ASSERT_EQ(form->SaveAttachmentsBox->count(), 1);
    EXPECT_EQ(form->SaveAttachmentsBox->item(0)->text(), AnsiToUnicode("*.grb=" + root_ + "Weather/"));
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();
    // The folder is stored relative to the root, while the attachment rule below keeps the full
    // path. The list shows a rule as pattern=folder; the ini joins pattern, folder and mode with
    // bars.
    EXPECT_EQ(UserIni->ReadString("Folders", "SavedInboxFolder", ""), "Weather/");
    EXPECT_EQ(UserIni->ReadString("Copy Attachments", "1", ""), "*.grb|" + root_ + "Weather/|1");
}

// The attachment rules are in force from OK on: a received attachment of the type is copied at once.
TEST_F(OptionFormTest, AttachmentRulesTakeEffectOnOk)
{
    // Decodes a small two-part mail as if it had just arrived. The base64 text R1JJQg== is the
    // four bytes GRIB, which the copied file must contain at the end.
    auto receive = [] {
        TMail mail;
        SplitHeaderAndBody(SplitTextLines("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
                                          "Content-Type: text/plain\n\nforecast\n--B\n"
                                          "Content-Type: application/octet-stream; name=\"chart.grb\"\n"
                                          "Content-Transfer-Encoding: base64\n\nR1JJQg==\n--B--\n"),
                           &mail.Header, &mail.Body);
        MimeDecodeMail(mail, QByteArray());
    };
    const QByteArray copy = root_ + "Weather/chart.grb";
    TOptionForm* form = Open();
    form->Input = [](const QByteArray&, const QByteArray&, QByteArray& value) {
        value = "grb";
        return true;
    };
    form->BrowseFolder = [this](const QByteArray&, QByteArray& folder) {
        folder = root_ + "Weather";
        return true;
    };
    form->AttachmentAddButtonClick();
    receive();
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(copy)));  // not before OK

    // A type or folder that the stored form pattern|folder|mode cannot hold is refused, not added.
    const struct
    {
        // The bar separates the fields of a stored rule, and the equals sign separates pattern and
        // folder in the list, so neither could be read back unambiguously from within a field.
        QByteArray type, folder;
    } refused[] = {{"grb|x", root_ + "Weather"}, {"a=b", root_ + "Weather"}, {"txt", root_ + "Wea|ther"}};
    for (const auto& c : refused) {
        form->Input = [&c](const QByteArray&, const QByteArray&, QByteArray& value) {
            value = c.type;
            return true;
        };
        form->BrowseFolder = [&c](const QByteArray&, QByteArray& folder) {
            folder = c.folder;
            return true;
        };
        asked_.clear();
        form->AttachmentAddButtonClick();
        // The one rule is the valid grb rule added before; a refused one must not join it.
        EXPECT_EQ(form->SaveAttachmentsBox->count(), 1) << c.type.constData();
        ASSERT_EQ(asked_.size(), 1) << c.type.constData();
        EXPECT_TRUE(asked_[0].contains("may not hold")) << asked_[0].constData();
    }
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();
    // The same mail again, with nothing changed in between but OK, so a copy that appears now is
    // due to the rules taking effect.
    receive();
    EXPECT_EQ(ReadFileToString(copy), "GRIB");
}

TEST_F(OptionFormTest, ModemPortAndShadowMailRefusals)
{
    UserIni->WriteBool("Position Data Input", "NMEA Enabled", true);
    UserIni->WriteString("Position Data Input", "NMEA Port Settings", "COM3:4800");
    const QByteArray before = Files();
    TOptionForm* form = Open();
    // Nothing was edited in the window: the stored modem port and the GPS port are both COM3, and
    // that conflict alone stops the save.
    EXPECT_FALSE(form->SaveOptions());
    ASSERT_FALSE(asked_.isEmpty());
    EXPECT_EQ(asked_.last(), "COM3 is already assigned to the NMEA/GPS input\r\nPlease choose another port for the PTC-IIusb");
    EXPECT_EQ(Files(), before);
    UserIni->WriteBool("Position Data Input", "NMEA Enabled", false);

    // Switching shadow mail off with active accounts: only Yes is consent.
    const TOptionFormHooks savedHooks = OptionFormHooks;
    const bool savedShadow = ShadowMailEnabled.load();
    int disabled = 0;
    // The accounts come as one comma-separated string. The window has to count them and list them
    // with spaces, which gives "2 active" and "(home, work)".
    OptionFormHooks.ActiveShadowMailAccounts = [] { return QByteArray("home,work"); };
    OptionFormHooks.DisableShadowMailAccounts = [&disabled] { ++disabled; };
    // The first window is deleted before another is opened, because form_ tracks just one.
    delete form;
    form = Open();
    TOptionForm::TModuleRow& shadow = form->ModuleRowWidgets[10];
    shadow.Check->setChecked(false);
    for (int answer : {mbNo, mbCancel}) {
        answer_ = answer;
        asked_.clear();
        EXPECT_FALSE(form->SaveOptions());
        ASSERT_EQ(asked_.size(), 1);
        EXPECT_TRUE(asked_[0].startsWith("There are currently 2 active Shadowmail accounts (home, work)."));
        // Refusing consent also ticks the box again, so it has to be cleared by hand before the
        // next attempt.
        EXPECT_TRUE(shadow.Check->isChecked());
        shadow.Check->setChecked(false);
    }
    answer_ = mbYes;
    EXPECT_TRUE(form->SaveOptions());
    // Once in total: the two refused attempts must not have disabled the accounts.
    EXPECT_EQ(disabled, 1);
    EXPECT_FALSE(UserIni->ReadBool("Shadow Mail", "Shadow Mail Enabled", true));
    OptionFormHooks = savedHooks;
    ShadowMailEnabled = savedShadow;
}

// The housekeeping page: what it shows of [Housekeeping], and what OK stores, read back by the
// housekeeper's own reader.
TEST_F(OptionFormTest, HousekeepingPageRoundTripsItsRules)
{
    const QByteArray s("Housekeeping");
    UserIni->WriteString(s, "Auto", "1");
    // A rule reads folder, status, days, action and, for a move, the target. Rules are numbered
    // from 1 and reading stops at the first missing number, so with no Rule2 the third one is
    // inactive.
    UserIni->WriteString(s, "Rule1", "Inbox,Sent,7,Save");
    UserIni->WriteString(s, "Rule3", "Outbox,,9,Delete");  // after a gap: has never run
    UserIni->WriteString(s, "LogFile", "House.log");
    TOptionForm* form = Open();
    THousekeeperOptionsForm* page = form->Housekeeper;
    EXPECT_TRUE(page->AutoCheckBox->isChecked());
    // Neither the interval nor the time is stored in this test, so these are the defaults.
    EXPECT_EQ(page->IntervalEdit->text(), QStringLiteral("24"));
    EXPECT_EQ(page->TimeEdit->text(), QStringLiteral("00:00"));
    ASSERT_EQ(page->Rules.size(), 1);
    ASSERT_EQ(page->InactiveRules.size(), 1);
    // An inactive rule is shown but cannot be edited, apart from the active ones.
    EXPECT_FALSE(page->InactiveRules[0]->FolderBox->isEnabled());
    EXPECT_EQ(page->Rules[0]->ActionBox->currentText(), QStringLiteral("Save"));
    EXPECT_GE(page->Rules[0]->FolderBox->findText(QStringLiteral("Weather")), 0);

    struct Row
    {
        const char *folder, *status, *days, *action, *moveTo;
        QByteArray stored;
    };
    // The cases cover the translation between page and file: --any-- becomes an empty status,
    // Trash becomes Delete, a relative target gets the root in front while an absolute one stays,
    // and text with a comma is put between the bytes 93 and 94, so that the comma does not split
    // the field.
    const Row rows[] = {
        {"Inbox", "--any--", "30", "Trash", "", "Inbox,,30,Delete"},
        {"Weather", "Replied", "5", "Move to:", "Archive/%yyyy%", "Weather,Replied,5,Move," + root_ + "Archive/%yyyy%"},
        {"Inbox", "Sent", "2", "Move to:", "/mnt/mail", "Inbox,Sent,2,Move,/mnt/mail"},
        {"Inbox", "--any--", "3", "Move to:", "/a,b", "Inbox,,3,Move,\x93/a,b\x94"},
        {"Odd, name", "--any--", "4", "Save", "", "\x93Odd, name\x94,,4,Save"},
        {"Trash", "--any--", "1", "Delete", "", "Trash,,1,Delete"},
    };
    // Takes the loaded rule out of the list before deleting it. From here on, the rules on the
    // page match the table row for row.
    delete page->Rules.takeFirst();
    for (const Row& r : rows) {
        page->AddRuleButtonClick();
        THousekeeperRuleForm* row = page->Rules.last();
        row->FolderBox->setEditText(QString::fromLatin1(r.folder));
        row->StatusBox->setCurrentText(QString::fromLatin1(r.status));
        row->DaysEdit->setText(QString::fromLatin1(r.days));
        row->ActionBox->setCurrentText(QString::fromLatin1(r.action));
        // The window is not shown in this test, so isVisible would be false everywhere.
        // isVisibleTo tells whether the panel would be visible within its row.
        EXPECT_EQ(row->MovetoPanel->isVisibleTo(row), QByteArray(r.action) == "Move to:") << r.folder;
        row->MoveToEdit->setText(QString::fromLatin1(r.moveTo));
    }
    page->IntervalEdit->setText(QStringLiteral("6"));
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();

    const THousekeepingSettings read = ReadHousekeepingSettings(*UserIni);
    ASSERT_EQ(read.Rules.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(read.Rules[i], rows[i].stored) << i;
    TAutoSaveRule parsed;
    // The housekeeper's parser must remove the quotes, keep the comma and add the trailing slash:
    // the target typed as /a,b is read as /a,b/.
    ASSERT_TRUE(ParseAutoSaveRule(read.Rules[3], parsed));
    EXPECT_EQ(parsed.Path, "/a,b/");
    ASSERT_TRUE(ParseAutoSaveRule(read.Rules[4], parsed));
    EXPECT_EQ(parsed.Folder, root_ + "Odd, name/");
    EXPECT_EQ(read.LogFile, "House.log");
    EXPECT_EQ(UserIni->ReadString(s, "Interval", ""), "6");
    // The inactive rule stays after a gap: stored, still not run.
    EXPECT_FALSE(UserIni->ValueExists(s, "Rule7"));
    // The six rules take numbers 1 to 6 and number 7 is left free. Stored directly as Rule7, the
    // old rule would join the sequence and start to run.
    EXPECT_EQ(UserIni->ReadString(s, "Rule8", ""), "Outbox,,9,Delete");

    // Shown again as stored.
    delete form_.data();
    form = Open();
    page = form->Housekeeper;
    ASSERT_EQ(page->Rules.size(), std::size(rows));
    EXPECT_EQ(page->Rules[0]->ActionBox->currentText(), QStringLiteral("Trash"));
    EXPECT_EQ(page->Rules[3]->MoveToEdit->text(), QStringLiteral("/a,b"));
    EXPECT_EQ(page->Rules[4]->FolderBox->currentText(), QStringLiteral("Odd, name"));
    // The last row was entered as Delete on the Trash folder. Both words are stored as Delete, so
    // it comes back as Trash.
    EXPECT_EQ(page->Rules[5]->ActionBox->currentText(), QStringLiteral("Trash"));
    EXPECT_EQ(page->InactiveRules.size(), 1);
}

// The rule headings stand over their columns, and a row without a move-to folder keeps the columns
// of one with it.
TEST_F(OptionFormTest, HousekeepingHeadingsStandOverTheirColumns)
{
    TOptionForm* form = Open();
    THousekeeperOptionsForm* page = form->Housekeeper;
    // Finds the tab that contains the page and makes it current, because a page on a hidden tab is
    // not laid out.
    for (int i = 0; i < form->OptionsPage->count(); ++i)
        if (form->OptionsPage->widget(i)->isAncestorOf(page))
            form->OptionsPage->setCurrentIndex(i);
    form->show();
    page->AddRuleButtonClick();
    page->AddRuleButtonClick();
    // One row with a target folder and one without, so that both layouts are measured against the
    // same headings.
    page->Rules[1]->ActionBox->setCurrentText(QStringLiteral("Move to:"));
    // Lets the pending layout work finish; before that, positions and widths are not final.
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->isVisible());

    // Headings and cells have different parents, so their positions can be compared only after
    // mapping both to the page.
    auto left = [page](const QWidget* w) { return w->mapTo(page, QPoint(0, 0)).x(); };
    auto heading = [page](const char* text) -> QLabel* {
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == QLatin1StringView(text))
                return label;
        return nullptr;
    };
    for (THousekeeperRuleForm* row : page->Rules) {
        const QList<std::pair<const char*, QWidget*>> cells = {{"Folder", row->FolderBox},
                                                               {"Status", row->StatusBox},
                                                               {"after...", row->DaysEdit},
                                                               {"Action", row->ActionBox},
                                                               {"MoveTo Folder", row->MovetoPanel}};
        for (const auto& [text, cell] : cells) {
            SCOPED_TRACE(text);
            QLabel* label = heading(text);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(left(label), left(cell));
            // A label narrower than its minimum hint would cut its text off.
            EXPECT_GE(label->width(), label->minimumSizeHint().width());
        }
    }
    EXPECT_EQ(page->Rules[0]->ActionBox->width(), page->Rules[1]->ActionBox->width());
}

TEST_F(OptionFormTest, SpellingPageWithDictionariesStoresItsOptionsOnOk)
{
    // The smallest dictionary that will do: the affix file names the encoding, and the first line
    // of the word file is the number of words.
    ASSERT_TRUE(WriteStringToFile(root_ + "xx_MINI.aff", "SET UTF-8\n", false));
    ASSERT_TRUE(WriteStringToFile(root_ + "xx_MINI.dic", "1\nhello\n", false));
    // Points the system dictionary folders at a folder that does not exist, so the result does not
    // depend on what is installed on the machine.
    const TScopedSystemDictionaryFolders noSystemDictionaries({root_ + "no-system/"});
    // Must come before Open, since the window is expected to have its spelling page once
    // dictionaries are set up.
    ASSERT_TRUE(SpellChecker().Setup());

    TOptionForm* form = Open();
    ASSERT_NE(form->SpellConfigDialog, nullptr);
    EXPECT_EQ(form->OptionsPage->indexOf(form->SpellConfigDialog), form->OptionsPage->count() - 2);  // before housekeeping
    auto* live = form->SpellConfigDialog->findChild<QCheckBox*>(QStringLiteral("LiveSpelling"));
    ASSERT_NE(live, nullptr);
    live->setChecked(false);
    EXPECT_TRUE(SpellChecker().Options().LiveSpelling);  // nothing before OK
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();
    EXPECT_FALSE(SpellChecker().Options().LiveSpelling);
    EXPECT_FALSE(UserIni->ReadBool("Spell Check", "Live Spelling", true));
}

// A chosen dictionary that cannot be opened leaves spelling off; the page still lists the others.
TEST_F(OptionFormTest, SpellingPageOffersAnotherDictionaryWhenTheChosenOneFails)
{
    ASSERT_TRUE(WriteStringToFile(root_ + "xx_MINI.aff", "SET UTF-8\n", false));
    ASSERT_TRUE(WriteStringToFile(root_ + "xx_MINI.dic", "1\nhello\n", false));
    ASSERT_TRUE(WriteStringToFile(root_ + "zz_BAD.aff", "SET UTF-8\n", false));
    // The word count is absurd for a file with one word. Setup is expected to fail on it, which
    // gives a dictionary that is listed but cannot be opened.
    ASSERT_TRUE(WriteStringToFile(root_ + "zz_BAD.dic", "999999999\nhello\n", false));
    const TScopedSystemDictionaryFolders noSystemDictionaries({root_ + "no-system/"});
    UserIni->WriteString("Spell Check", "Dictionaries", "zz_BAD");
    ASSERT_FALSE(SpellChecker().Setup());

    TOptionForm* form = Open();
    ASSERT_NE(form->SpellConfigDialog, nullptr);
    auto* list = form->SpellConfigDialog->findChild<QListWidget*>(QStringLiteral("DictionaryList"));
    ASSERT_NE(list, nullptr);
    const QList<QListWidgetItem*> mini = list->findItems(QStringLiteral("xx_MINI"), Qt::MatchExactly);
    ASSERT_EQ(mini.size(), 1);
    mini.first()->setCheckState(Qt::Checked);
    ASSERT_TRUE(form->SaveOptions()) << asked_.join(" / ").constData();
    // The choice takes effect on OK itself: the checker is ready without another call to Setup
    // from here.
    EXPECT_TRUE(SpellChecker().Ready());
    EXPECT_TRUE(SpellChecker().OpenDictionaries().contains(QStringLiteral("xx_MINI")));
}

// The security settings show the passwords: their button is there only for whom the station allows.
TEST_F(OptionFormTest, SecuritySettingsButtonOnlyWhereAllowed)
{
    const TOptionFormHooks saved = OptionFormHooks;
    // With the action present in both rounds, the permission alone decides whether the button is
    // shown.
    OptionFormHooks.ShowSecuritySettings = [](QWidget*) {};
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        OptionFormHooks.SecuritySettingsAllowed = [allowed] { return allowed; };
        TOptionForm* form = Open();
        EXPECT_EQ(form->SecuritySettingsButton->isHidden(), !allowed);
        // The button is hidden and not greyed out, so it stays enabled in both cases.
        EXPECT_TRUE(form->SecuritySettingsButton->isEnabled());
        delete form;
    }
    OptionFormHooks = saved;
}
