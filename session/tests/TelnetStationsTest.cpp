// The telnet station lists: conversion of the old section, the default entries of the network's
// and the ham system, a station's values, and the rules of the station settings dialog.

#include "TelnetStations.h"
#include "TelnetPropForm.h"

#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SystemsList.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Section the conversion and the defaults write to. A list sits under "<system> Station List", a
// station's value under "<system>.<station> <field>", so "Tidewick.TWKA Port" is the port of TWKA
// in system Tidewick.
const QByteArray S = "Telnet2 Client";

// Each test gets its own temporary folder, systems list and settings file, so nothing one test
// writes can reach the next. The root folders are globals, so they are saved before and put back
// after.
class TelnetStationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The slash is part of the root, because file names are appended to it directly.
        root_ = dir_.path().toLocal8Bit() + '/';
        saved_[0] = UserRootPath;
        saved_[1] = DataRootFolder;
        saved_[2] = CommonRootPath;
        // All three roots lead to the temporary folder, which keeps the tests away from the user's
        // real settings. AddSystem relies on this too: it writes under root_ but gives ReadFromIni
        // only the bare file name.
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        systems_ = std::make_unique<ScopedSystemsList>();
        ini_ = std::make_unique<TIniFile2>(root_ + "Brevant.ini");
    }
    void TearDown() override
    {
        // The settings file and the systems list go while the roots still point to the temporary
        // folder.
        ini_.reset();
        systems_.reset();
        UserRootPath = saved_[0];
        DataRootFolder = saved_[1];
        CommonRootPath = saved_[2];
    }
    // Writes "System.<name>.ini", reads it into an entry and hands the entry to the systems list.
    // The list owns it, so the returned pointer is good only until TearDown; tests use it to set
    // passwords and switches on the entry.
    TSystemsEntry* AddSystem(const QByteArray& name, const QByteArray& iniText)
    {
        EXPECT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", iniText, false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        // Taken before the move, since entry is null afterwards.
        TSystemsEntry* raw = entry.get();
        systems_->List().Add(std::move(entry));
        return raw;
    }
    // A missing key reads the same as an empty one here; where the difference matters the tests
    // ask ValueExists.
    QByteArray Value(const QByteArray& key) const { return ini_->ReadString(S, key, QByteArray()); }
    // The settings file as a new one commonly is: readable by every user.
    void OpenToAll() const
    {
        // A write first, since permissions can be set only on a file that exists.
        ini_->WriteString("Display", "Opened", "1");
        QFile::setPermissions(QString::fromLocal8Bit(ini_->FileName()),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ReadOther);
    }
    bool OthersMayRead() const
    {
        // Either bit is enough: the check fails a file that only the group may read as well.
        return QFile::permissions(QString::fromLocal8Bit(ini_->FileName())) &
               (QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }

    // Declared first and so destroyed last, after the members that use files in the folder.
    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray saved_[3];
    std::unique_ptr<ScopedSystemsList> systems_;
    std::unique_ptr<TIniFile2> ini_;
};

}  // namespace

// A station goes to the system whose frequency list names it: TWKA stands under "[Frequency List]"
// of Tidewick, W1AW under no system's list.
TEST_F(TelnetStationsTest, OldSectionIsConverted)
{
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1TWK\r\n[Frequency List]\r\nTWKA=14100\r\n");
    AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\n");
    // Station keys gain the system as a prefix: "TWKA Port=50" becomes "Tidewick.TWKA Port=50".
    // "Window Left" belongs to no station and keeps its name.
    ASSERT_TRUE(ini_->WriteSectionValues("Telnet Client", {"Connect-to List=TWKA,W1AW", "Connect-to Selection=TWKA",
                                                           "TWKA Host=10.1.2.3", "TWKA Port=50", "TWKA Include=1",
                                                           "W1AW Host=w1aw.example", "Window Left=7"}));
    ASSERT_TRUE(MigrateTelnetSettings(*ini_));
    EXPECT_EQ(Value("Tidewick.TWKA Host"), "10.1.2.3");
    EXPECT_EQ(Value("Tidewick.TWKA Port"), "50");
    EXPECT_TRUE(ini_->ReadBool(S, "Tidewick.TWKA Include", false));
    EXPECT_EQ(Value("Ham.W1AW Host"), "w1aw.example") << "a station of no known system goes to the ham system";
    EXPECT_EQ(Value("Window Left"), "7");
    // The old section had one selection for everything. It now gives two values: the system that
    // has the station, and the selected station within that system.
    EXPECT_EQ(Value("Selected System"), "Tidewick");
    EXPECT_EQ(Value("Tidewick Selected Station"), "TWKA");
    EXPECT_EQ(Value("Tidewick Station List"), "TWKA");
    EXPECT_EQ(Value("Ham Station List"), "W1AW");
    // The old common list is split up by system and must not turn up in the new section as well.
    EXPECT_TRUE(Value("Connect-to List").isEmpty());
    // Only once: the new section has keys now.
    EXPECT_FALSE(MigrateTelnetSettings(*ini_));
}

// Without an "[Internet Gateway]" section in the system's file the stations come from the built-in
// list. The first one becomes the selected station and the only one included.
TEST_F(TelnetStationsTest, NetworkDefaultsFromTheBuiltInList)
{
    TSystemsEntry* net = AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1TWK\r\n");
    net->SystemPassword = "netpw";
    // Opened up just before the call, so that the check after it can pass only if the call itself
    // narrows the permissions.
    OpenToAll();
    MakeDefaultStationLists(*ini_);
    EXPECT_FALSE(OthersMayRead()) << "the network's password was copied in";
    EXPECT_EQ(Value("Tidewick Station List"), "TWKA,TWKB");
    EXPECT_EQ(Value("Tidewick Selected Station"), "TWKA");
    EXPECT_EQ(Value("Selected System"), "Tidewick");
    EXPECT_EQ(Value("Tidewick.TWKB Host"), "telnet2.tidewick.net");
    EXPECT_EQ(Value("Tidewick.TWKB Port"), "50");
    EXPECT_EQ(Value("Tidewick.TWKB Timeout"), "120");
    EXPECT_EQ(Value("Tidewick.TWKB Local Callsign"), "Q1TWK");
    EXPECT_EQ(Value("Tidewick.TWKB Password"), "netpw");
    EXPECT_TRUE(ini_->ReadBool(S, "Tidewick.TWKA Include", false));
    // The default is the opposite of the expected value, so a key that was never written fails the
    // test instead of passing by accident.
    EXPECT_FALSE(ini_->ReadBool(S, "Tidewick.TWKB Include", true));
    // A list already set is left alone.
    ini_->WriteString(S, "Tidewick Station List", "MINE");
    MakeDefaultStationLists(*ini_);
    EXPECT_EQ(Value("Tidewick Station List"), "MINE");
}

// With an "[Internet Gateway]" section the gateways replace the built-in stations. The key is the
// station's name, the first field its alias, then host and port.
TEST_F(TelnetStationsTest, NetworkGatewaysBecomeStations)
{
    // The two lines part host and port differently, one with ":" and one with ","; both forms must
    // be read.
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1TWK\r\n[Internet Gateway]\r\nGW1=TWKA,gw1.example:8000\r\n"
                          "GW2=TWKB,gw2.example,8001\r\n");
    // Leftovers of an earlier set-up: an entry stored under what is now only an alias, and a
    // selection that is not in the new list. The entry is removed and the selection falls back to
    // the first gateway.
    ini_->WriteString(S, "Tidewick.TWKA Host", "old.example");
    ini_->WriteString(S, "Tidewick.TWKA Port", "1");
    ini_->WriteString(S, "Tidewick Selected Station", "GONE");
    MakeDefaultStationLists(*ini_);
    EXPECT_EQ(Value("Tidewick Station List"), "GW1,GW2");
    EXPECT_EQ(Value("Tidewick Selected Station"), "GW1");
    EXPECT_EQ(Value("Selected System"), "Tidewick");
    EXPECT_EQ(Value("Tidewick.GW1 Alias"), "TWKA");
    EXPECT_EQ(Value("Tidewick.GW1 Host"), "gw1.example");
    EXPECT_EQ(Value("Tidewick.GW1 Port"), "8000");
    EXPECT_EQ(Value("Tidewick.GW2 Host"), "gw2.example");
    EXPECT_EQ(Value("Tidewick.GW2 Port"), "8001");
    // Unlike the built-in list, where only the first is included, each of these two gateways is.
    EXPECT_TRUE(ini_->ReadBool(S, "Tidewick.GW1 Include", false));
    EXPECT_TRUE(ini_->ReadBool(S, "Tidewick.GW2 Include", false));
    EXPECT_FALSE(ini_->ValueExists(S, "Tidewick.TWKA Host")) << "the old entry under the alias goes";
    EXPECT_FALSE(ini_->ValueExists(S, "Tidewick.TWKA Port"));
}

// The ham system gets the one station WL2K. Whether it is included depends on an earlier
// selection: with none it stays out and nothing is selected, with one it is included and takes the
// selection over.
TEST_F(TelnetStationsTest, HamDefaults)
{
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1TWK\r\n");
    AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\n");
    MakeDefaultStationLists(*ini_);
    EXPECT_EQ(Value("Ham Station List"), "WL2K") << "the network's stations have no entries under this system";
    EXPECT_EQ(Value("Ham.WL2K Host"), "cms.winlink.org");
    EXPECT_EQ(Value("Ham.WL2K Port"), "8772");
    EXPECT_EQ(Value("Ham.WL2K Password"), "QRVportal");
    EXPECT_EQ(Value("Ham.WL2K Local Callsign"), "Q1HAM");
    EXPECT_FALSE(ini_->ReadBool(S, "Ham.WL2K Include", true)) << "no station was selected before";
    EXPECT_TRUE(Value("Ham Selected Station").isEmpty());

    // An existing list keeps its order; a name already there is not added twice.
    ini_->WriteString(S, "Ham Station List", "K1ABC");
    ini_->WriteString(S, "Ham Selected Station", "K1ABC");
    // With the host gone and the list replaced, the next call meets a system that has its own list
    // and selection but no usable WL2K entry.
    ini_->RemoveKey(S, "Ham.WL2K Host");
    MakeDefaultStationLists(*ini_);
    EXPECT_EQ(Value("Ham Station List"), "K1ABC,WL2K");
    EXPECT_EQ(Value("Ham Selected Station"), "WL2K");
    EXPECT_TRUE(ini_->ReadBool(S, "Ham.WL2K Include", false));
    // A further run on a complete set-up must change nothing, or the list would grow with each
    // call.
    MakeDefaultStationLists(*ini_);
    EXPECT_EQ(Value("Ham Station List"), "K1ABC,WL2K");
}

// What is stored for a station is not what is always used: the system's switches decide whose
// password counts and whether the protocol choice is heeded.
TEST_F(TelnetStationsTest, StationValues)
{
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\n");
    ham->SystemPassword = "syspw";
    ham->TelnetPassword = "telnetpw";
    // Expected back without the blanks around it.
    ini_->WriteString(S, "Ham.K1ABC Host", " host.example ");
    ini_->WriteString(S, "Ham.K1ABC Port", "8772");
    // Not a number, so the reader must fall back to 60 seconds instead of 0.
    ini_->WriteString(S, "Ham.K1ABC Timeout", "soon");
    ini_->WriteBool(S, "Ham.K1ABC B1Protocol", true);
    ini_->WriteBool(S, "Ham.K1ABC Include", true);
    // In the first case the station has its own password and B1Protocol is stored as true, yet
    // both are overruled because the system's switches are off. In the last, telnet passwords are
    // on but the station has none, so the system's telnet password steps in.
    struct Case {
        const char* name;
        bool telnetPasswords;
        bool protocolChoice;
        const char* stationPassword;  // nullptr: none written
        const char* password;
        bool b1;
    };
    const Case cases[] = {
        {"system password", false, false, "own", "syspw", false},
        {"station password", true, true, "own", "own", true},
        {"telnet password by default", true, false, nullptr, "telnetpw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ham->UseTelnetPassword = c.telnetPasswords;
        ham->AllowProtocolChoice = c.protocolChoice;
        // The rounds share one settings file. Without this the last case would still find "own"
        // from the round before.
        ini_->RemoveKey(S, "Ham.K1ABC Password");
        if (c.stationPassword)
            ini_->WriteString(S, "Ham.K1ABC Password", c.stationPassword);
        const TTelnetStation s = ReadTelnetStation(*ini_, *ham, "K1ABC");
        EXPECT_EQ(s.Password, c.password);
        EXPECT_EQ(s.B1Protocol, c.b1);
        EXPECT_EQ(s.Alias, "K1ABC");
        EXPECT_EQ(s.Host, "host.example");
        EXPECT_EQ(s.Port, 8772);
        EXPECT_EQ(s.Timeout, 60);
        EXPECT_TRUE(s.Include);
    }
}

// Runs the dialog's rules without a window: the editor holds the tabs and the box contents, and
// the settings change only when Accept succeeds.
TEST_F(TelnetStationsTest, DialogRules)
{
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\n");
    ham->UseTelnetPassword = true;
    ini_->WriteString(S, "Ham Station List", "WL2K,K1ABC");
    ini_->WriteString(S, "Ham.WL2K Host", "cms.example");
    ini_->WriteString(S, "Ham.WL2K Port", "8772");
    ini_->WriteString(S, "Ham.K1ABC Host", "k1abc.example");
    ini_->WriteString(S, "Ham.K1ABC Port", "23");

    // The last argument picks the tab shown first; K1ABC is second in the list, hence tab 1.
    TTelnetStationEditor editor(*ini_, ham, "K1ABC");
    EXPECT_EQ(editor.Caption(), "Ham Internet Settings");
    EXPECT_EQ(editor.CurrentTab(), 1);
    EXPECT_EQ(editor.Boxes().Host, "k1abc.example");
    EXPECT_TRUE(editor.ShowPassword());

    QByteArray message;
    // Names are compared without regard to case, so "wl2k" clashes with WL2K.
    EXPECT_FALSE(editor.AddStation("wl2k", message));
    EXPECT_EQ(message, "Server name is already in use");
    // A blank name is refused without a reason. The message still held the text of the previous
    // refusal, so this also shows that it is cleared.
    EXPECT_FALSE(editor.AddStation("  ", message));
    EXPECT_TRUE(message.isEmpty());
    // A new station is added at the end and shown at once, so the boxes edited below are those of
    // N0NEW.
    ASSERT_TRUE(editor.AddStation("N0NEW", message));
    EXPECT_EQ(editor.Tabs(), QByteArrayList({"WL2K", "K1ABC", "N0NEW"}));
    EXPECT_EQ(editor.CurrentTab(), 2);

    // OK with an empty host, then an empty port, keeps the dialog open.
    TTelnetStationEditor::TField focus;
    // Host and port are both empty here; the host is checked first and gets the focus.
    EXPECT_FALSE(editor.Accept(message, focus));
    EXPECT_EQ(focus, TTelnetStationEditor::TField::Host);
    editor.EditBoxes().Host = "new.example";
    EXPECT_FALSE(editor.Accept(message, focus));
    EXPECT_EQ(message, "Remote IP port must be specified");
    EXPECT_EQ(focus, TTelnetStationEditor::TField::Port);
    editor.EditBoxes().Port = "8000";
    // A password that will be written on OK, with the file opened to all beforehand: Accept has to
    // close the file to other readers.
    editor.EditBoxes().Password = "pw";
    OpenToAll();

    // An edit on another tab is kept while this one is shown, and written on OK.
    editor.SelectTab(0);
    editor.EditBoxes().Timeout = "90";
    // Tab 1 is K1ABC. The new name is typed in small letters and stored in capitals.
    editor.SelectTab(1);
    editor.SetRemoteId("k2abc");
    ASSERT_TRUE(editor.Accept(message, focus)) << message.constData();
    EXPECT_EQ(Value("Ham Station List"), "WL2K,K2ABC,N0NEW");
    // The station shown when OK is pressed becomes the selected one, here under its new name.
    EXPECT_EQ(Value("Ham Selected Station"), "K2ABC");
    EXPECT_EQ(Value("Ham.K2ABC Host"), "k1abc.example") << "renamed: the keys under the new name";
    EXPECT_EQ(Value("Ham.K1ABC Host"), "k1abc.example") << "the old name's keys stay";
    EXPECT_EQ(Value("Ham.N0NEW Host"), "new.example");
    EXPECT_EQ(Value("Ham.N0NEW Password"), "pw");
    EXPECT_FALSE(OthersMayRead());
    EXPECT_EQ(Value("Ham.WL2K Timeout"), "90");

    // Delete selects the tab at the same place, or the last.
    TTelnetStationEditor again(*ini_, ham, "N0NEW");
    again.DeleteCurrent();
    EXPECT_EQ(again.CurrentTab(), 1);
    again.SelectTab(0);
    again.DeleteCurrent();
    EXPECT_EQ(again.Tabs(), QByteArrayList({"K2ABC"}));
    EXPECT_EQ(again.CurrentTab(), 0);
}

// Names the list could not hold are refused, on New and on OK after a rename: "," parts the list,
// "=" ends a settings key, and a second station under a used name would write over the first.
TEST_F(TelnetStationsTest, StationNamesTheListCannotHoldAreRefused)
{
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\n");
    ini_->WriteString(S, "Ham Station List", "WL2K,K1ABC");
    // Both stations have host and port, so a refusal below can come only from the name.
    ini_->WriteString(S, "Ham.WL2K Host", "cms.example");
    ini_->WriteString(S, "Ham.WL2K Port", "8772");
    ini_->WriteString(S, "Ham.K1ABC Host", "k1abc.example");
    ini_->WriteString(S, "Ham.K1ABC Port", "23");
    const QByteArray unusable = "Server name cannot contain \",\" or \"=\"";
    struct Case {
        const char* name;
        bool rename;  // typed into "Remote ID:" of K1ABC, else given to New
        QByteArray message;
    };
    // The last case differs from WL2K in both case and outer blanks, so the comparison has to
    // ignore the two together.
    const Case cases[] = {
        {"A,B", false, unusable},
        {"X=Y", false, unusable},
        {"K1ABC,W1XYZ", true, unusable},
        {"X=Y", true, unusable},
        {"wl2k", true, "Server name is already in use"},
        {" Wl2K ", true, "Server name is already in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each case, as a refused name stays in the box and would affect the next
        // one.
        TTelnetStationEditor editor(*ini_, ham, "K1ABC");
        QByteArray message;
        TTelnetStationEditor::TField focus;
        if (c.rename) {
            editor.SetRemoteId(c.name);
            EXPECT_FALSE(editor.Accept(message, focus));
            EXPECT_EQ(focus, TTelnetStationEditor::TField::RemoteId);
        } else {
            EXPECT_FALSE(editor.AddStation(c.name, message));
            EXPECT_EQ(editor.Tabs(), QByteArrayList({"WL2K", "K1ABC"}));
        }
        EXPECT_EQ(message, c.message);
        // A refusal must leave the stored list and the other station's values untouched.
        EXPECT_EQ(Value("Ham Station List"), "WL2K,K1ABC");
        EXPECT_EQ(Value("Ham.WL2K Host"), "cms.example");
    }
    // Renamed once more to a free name, OK writes.
    TTelnetStationEditor editor(*ini_, ham, "K1ABC");
    // Close to the old name but free, and without the refused characters. The station keeps its
    // place in the list and its values follow to the new name.
    editor.SetRemoteId("K1ABC-1");
    QByteArray message;
    TTelnetStationEditor::TField focus;
    EXPECT_TRUE(editor.Accept(message, focus)) << message.constData();
    EXPECT_EQ(ReadTelnetStationList(*ini_, "Ham"), QByteArrayList({"WL2K", "K1ABC-1"}));
    EXPECT_EQ(ReadTelnetStation(*ini_, *ham, "K1ABC-1").Host, "k1abc.example");
}

// The dialog on the same rules: a name in use asks again with the reason, typing edits the shown
// tab, and OK writes; the password row only for systems with telnet passwords, masked on request.
TEST_F(TelnetStationsTest, DialogWindow)
{
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\n");
    ini_->WriteString(S, "Ham Station List", "WL2K");
    ini_->WriteString(S, "Ham.WL2K Host", "cms.example");
    ini_->WriteString(S, "Ham.WL2K Port", "8772");

    // Set before the editor and the form are made, as the password row is checked straight after
    // construction.
    ham->UseTelnetPassword = false;
    TTelnetStationEditor plain(*ini_, ham, "WL2K");
    TTelnetPropForm plainForm(nullptr, plain, false);
    // Asks isHidden, not isVisible: the forms are never shown, so isVisible would be false for the
    // row in either form.
    EXPECT_TRUE(plainForm.PasswordBox->isHidden());
    EXPECT_EQ(plainForm.windowTitle(), QStringLiteral("Ham Internet Settings"));

    ham->UseTelnetPassword = true;
    TTelnetStationEditor editor(*ini_, ham, "WL2K");
    TTelnetPropForm form(nullptr, editor, true);
    EXPECT_FALSE(form.PasswordBox->isHidden());
    EXPECT_EQ(form.PasswordBox->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.HostBox->text(), QStringLiteral("cms.example"));

    QByteArrayList prompts;
    // The first answer is a name in use and the second is free, so one click on New must ask
    // twice.
    QByteArrayList answers = {"wl2k", "n0new"};
    // Stands in for the input window, which would wait for a user. When the answers run out it
    // returns false, like a cancelled prompt, so that a form that keeps asking cannot loop
    // forever.
    form.AskText = [&](QWidget*, const QByteArray& caption, const QByteArray& prompt, QByteArray& value) {
        EXPECT_EQ(caption, "Remote Server Name");
        prompts += prompt;
        if (answers.isEmpty())
            return false;
        value = answers.takeFirst();
        return true;
    };
    QByteArrayList told;
    form.Tell = [&](QWidget*, const QByteArray& text) { told += text; };
    form.NewButtonClick();
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_EQ(prompts[0], "Name or callsign for remote server:");
    EXPECT_EQ(prompts[1], "Server name is already in use\r\nName or callsign for remote server:");
    EXPECT_EQ(form.StationTabs->count(), 2);
    EXPECT_EQ(form.StationTabs->currentIndex(), 1);
    EXPECT_TRUE(form.HostBox->text().isEmpty());

    // setText alone emits only textChanged. The form is to react to typing, so textEdited is
    // emitted by hand.
    auto type = [](QLineEdit* box, const QString& text) {
        box->setText(text);
        emit box->textEdited(text);
    };
    type(form.HostBox, QStringLiteral("new.example"));
    // Host is filled but port is not, so OK reports the port and the form stays in use for the
    // steps below.
    form.OkButtonClick();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], "Remote IP port must be specified");
    type(form.PortBox, QStringLiteral("8000"));
    type(form.PasswordBox, QStringLiteral("pw"));
    form.IncludeBox->click();
    // Switching tabs must keep what was typed for N0NEW and show the values of WL2K; OK then
    // writes both and selects WL2K, the tab in view.
    form.StationTabs->setCurrentIndex(0);
    EXPECT_EQ(form.HostBox->text(), QStringLiteral("cms.example"));
    form.OkButtonClick();
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    EXPECT_EQ(Value("Ham Station List"), "WL2K,N0NEW");
    EXPECT_EQ(Value("Ham Selected Station"), "WL2K");
    EXPECT_EQ(Value("Ham.N0NEW Host"), "new.example");
    EXPECT_EQ(Value("Ham.N0NEW Port"), "8000");
    EXPECT_EQ(Value("Ham.N0NEW Password"), "pw");
    EXPECT_TRUE(ini_->ReadBool(S, "Ham.N0NEW Include", false));
}
