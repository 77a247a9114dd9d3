// The systems editor, the station and bulletin windows and the propagation window, offscreen.

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

#include "BvDialogs.h"
#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "FreqListForm.h"
#include "FrequencyBulletin.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "PositionSettings.h"
#include "ProgramClock.h"
#include "PropagationForm.h"
#include "PropagationThread.h"
#include "SettingsStores.h"
#include "StationFrequencies.h"
#include "StationListForm.h"
#include "StationPropForm.h"
#include "SystemPropForm.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

namespace {

// Drives the real windows and dialogs against ini files in a temporary folder and then reads the
// files back to see what was saved. The fixture points the global root paths at that folder, fills
// the systems list with Ham and Marine, and puts the globals back afterwards. The tests replace
// the windows' question, prompt and error callbacks with lambdas, so nothing waits for a user.
// Dialogs that run modally are operated by timers queued before the call that opens them. The
// propagation tests also lend a local thread to the global pointer and must take it back
// themselves.
class StationWindowsTest : public ::testing::Test
{
protected:
    // Widgets need a QApplication, so without one the test is skipped before a global is touched.
    // Both early returns leave saved_ empty, which is how TearDown knows there is nothing to
    // restore.
    void SetUp() override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        // The old paths must be copied before the next line overwrites them. From here on saved_
        // holds three entries and TearDown does its full work.
        saved_ = {UserRootPath, DataRootFolder, CommonRootPath};
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        // The stores and the systems list come after the paths are redirected, and TearDown drops
        // them in the reverse order while the paths still lead to the temporary folder.
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        // Ham has two stations with both frequencies and a locator, which the tests below rely on
        // by name and by order: W1ABC first, K2XY second.
        Add("Ham", "[Settings]\r\nCallsign=W1AW\r\n[Frequency List]\r\nW1ABC=14100.0,7050.0\r\nK2XY=3590#\r\n"
                   "[Station Info]\r\nW1ABC=FN42:Boston;P3,Packet;relay\r\nK2XY=FN20:Trenton;;\r\n");
        // WLO has a frequency but no Station Info section, so Marine has no located station and
        // must not appear in the propagation tree.
        Add("Marine", "[Settings]\r\nCallsign=W1AW\r\n[Frequency List]\r\nWLO=8000\r\n");
        savedLat_ = CurrentLatitude;
        savedLon_ = CurrentLongitude;
    }
    // Google Test calls this even when SetUp skipped or failed, hence the check on saved_.
    // PropagationThread is not reset here; a test that sets it clears it itself.
    void TearDown() override
    {
        if (saved_.size() == 3) {
            CurrentLatitude = savedLat_;
            CurrentLongitude = savedLon_;
            // The hooks are global, so a lambda left here would decide for the following tests
            // whether there is an engine.
            PropagationFormHooks = {};
            systems_.reset();
            stores_.reset();
            UserRootPath = saved_[0];
            DataRootFolder = saved_[1];
            CommonRootPath = saved_[2];
        }
    }
    // Adds a system both on disk and in the list. The file is written first because the entry is
    // then filled from it. A failed ASSERT here only leaves this helper, so the calling test runs
    // on without the system.
    void Add(const QByteArray& name, const QByteArray& content)
    {
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", content, false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        // The list takes over ownership of the entry, and later tests reach Ham through Entry(0).
        systems_->List().Add(std::move(entry));
    }
    // Makes a new ini object for each call, so a check after a save does not go through one
    // created before it.
    TIniFile2 Ini(const QByteArray& name) { return TIniFile2(root_ + "System." + name + ".ini"); }
    // The propagation window on the thread's engine, own position 40N 70W.
    TPropagationForm* ShowPropagationWindow(TPropagationThread& thread)
    {
        // The global now points at the caller's local thread. The caller must close the window and
        // set the pointer to null before that thread goes out of scope.
        PropagationThread = &thread;
        PropagationFormHooks.EngineAvailable = [] { return true; };
        // The position has to be set before the window is created, as the station selected at the
        // start depends on the distance from it.
        CurrentLatitude = 40;
        CurrentLongitude = -70;
        auto* form = new TPropagationForm(nullptr);
        // An error message would otherwise have nobody to dismiss it.
        form->ShowError = [](const QByteArray&) {};
        form->show();
        return form;
    }

    // Members are destroyed in reverse order, so the folder, declared first, is deleted after the
    // stores and the list that work in it.
    QTemporaryDir dir_;
    QByteArray root_;
    // Empty means SetUp stopped early; otherwise it holds UserRootPath, DataRootFolder and
    // CommonRootPath in that order, and TearDown indexes it accordingly.
    QByteArrayList saved_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    double savedLat_ = 0, savedLon_ = 0;
};

}  // namespace

TEST_F(StationWindowsTest, StationListEditsAndSaves)
{
    auto* form = new TStationListForm(nullptr);
    QByteArrayList asked, prompts;
    // Each prompt takes one answer from the front. There are just two, so a third prompt would run
    // into an empty list.
    QByteArrayList answers = {"k2xy", "N1NEW"};
    form->AskText = [&](const QByteArray&, const QByteArray& prompt, QByteArray& value) {
        prompts.append(prompt);
        value = answers.takeFirst();
        return true;
    };
    // Yes is the reply to the delete question as well as to the save question on closing; the
    // recorded texts tell the two apart.
    form->Ask = [&](const QByteArray& text, int, int) {
        asked.append(text);
        return int(mrYes);
    };
    form->BuildTree();
    ASSERT_TRUE(form->SelectPath("Ham"));
    form->NewButtonClick();  // K2XY exists (any case): asked again, then N1NEW
    ASSERT_EQ(prompts.size(), 2);
    // The answer was typed as k2xy, yet the message names it in capitals, so the callsign is
    // normalised before it is compared and shown.
    EXPECT_EQ(prompts[1], QByteArrayLiteral("\"K2XY\" already exists, enter a different callsign:"));
    EXPECT_EQ(form->SelectedPath(), QByteArrayLiteral("Ham|N1NEW"));
    ASSERT_TRUE(form->SelectPath("Ham|K2XY"));
    form->DeleteButtonClick();
    EXPECT_EQ(asked.last(), QByteArrayLiteral("Delete Station K2XY?"));
    EXPECT_TRUE(form->Model.HasChanges());
    form->close();  // asks, Yes saves
    EXPECT_EQ(asked.last(), QByteArrayLiteral("Save changes to Systems/Stations?"));
    QCoreApplication::processEvents();
    // K2XY is gone and the new station stands at the end, after the stations that were already
    // there.
    EXPECT_EQ(Ini("Ham").ReadSectionKeysText("Frequency List"), QByteArrayLiteral("W1ABC,N1NEW"));
}

// A system renamed in its properties dialog keeps the station edits made before in the tree.
TEST_F(StationWindowsTest, StationListEditsSurviveARenameInTheSystemDialog)
{
    auto* form = new TStationListForm(nullptr);
    // Only one prompt is expected in this test, so one answer is enough.
    QByteArrayList answers = {"N1NEW"};
    form->AskText = [&](const QByteArray&, const QByteArray&, QByteArray& value) {
        value = answers.takeFirst();
        return true;
    };
    form->Ask = [](const QByteArray&, int, int) { return int(mrYes); };
    form->BuildTree();
    ASSERT_TRUE(form->SelectPath("Ham"));
    form->NewButtonClick();
    // Creating a station moves the selection to it. The system must be selected again, or the
    // settings button would open the properties of N1NEW instead of those of Ham.
    ASSERT_TRUE(form->SelectPath("Ham"));
    bool renamed = false;
    // A std::function rather than a plain lambda, because it has to name itself to be scheduled
    // again. It looks for the visible dialog among the top-level windows and presses OK through
    // the dialog's own method.
    std::function<void()> renameInDialog = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TSystemPropForm*>(w); dialog && dialog->isVisible()) {
                dialog->SystemNameBox->setText(QStringLiteral("Ham2"));
                renamed = dialog->OKButtonClick();
                return;
            }
        // The dialog is not up yet, so look again in 10 ms.
        QTimer::singleShot(10, renameInDialog);
    };
    // Must be queued before the button click: that call returns only once the dialog has closed,
    // so the timer has to fire inside the dialog's event loop.
    QTimer::singleShot(0, renameInDialog);
    form->SettingsButtonClick();
    ASSERT_TRUE(renamed);
    // The unsaved station is now found under the new system name, which shows that the rename
    // carried the pending edits along and did not reload the tree from the file.
    ASSERT_TRUE(form->SelectPath("Ham2|N1NEW"));
    ASSERT_TRUE(form->ApplyChanges());
    delete form;
    // The rename moves the system to System.Ham2.ini and leaves no file under the old name that
    // could bring Ham back.
    EXPECT_FALSE(QFileInfo::exists(AnsiToUnicode(root_ + "System.Ham.ini")));
    EXPECT_TRUE(Ini("Ham2").ReadSectionKeysText("Frequency List").split(',').contains("N1NEW"));
}

// A scan list changed in the system dialog is what the list saves, not the tree's older one.
TEST_F(StationWindowsTest, StationListSavesTheScanListOfTheSystemDialog)
{
    Add("Scanner", "[Settings]\r\nCallsign=W1AW\r\n[Frequency Setup]\r\nScan List=3590,7050\r\n"
                   "[Frequency List]\r\nW1ABC=14100.0\r\n");
    auto* form = new TStationListForm(nullptr);
    form->AskText = [](const QByteArray&, const QByteArray&, QByteArray& value) {
        value = "N1NEW";
        return true;
    };
    form->Ask = [](const QByteArray&, int, int) { return int(mrYes); };
    form->BuildTree();
    // Visits the scan list node while the file still says 3590,7050, so the window has dealt with
    // the older list before the dialog replaces it.
    ASSERT_TRUE(form->SelectPath("Scanner|SCAN"));
    ASSERT_TRUE(form->SelectPath("Scanner"));
    form->NewButtonClick();  // the system now has unsaved edits
    ASSERT_TRUE(form->SelectPath("Scanner"));
    bool stored = false;
    std::function<void()> editInDialog = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TSystemPropForm*>(w); dialog && dialog->isVisible()) {
                // Typed with a semicolon on purpose; the file is expected to hold the same two
                // values separated by a comma.
                dialog->ScanListBox->setText(QStringLiteral("10120;14080"));
                stored = dialog->OKButtonClick();
                return;
            }
        QTimer::singleShot(10, editInDialog);
    };
    QTimer::singleShot(0, editInDialog);
    form->SettingsButtonClick();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(form->ApplyChanges());
    delete form;
    // Both edits must survive one save: the scan list from the dialog and, checked next, the
    // station added in the tree before it.
    EXPECT_EQ(Ini("Scanner").ReadString("Frequency Setup", "Scan List", {}), QByteArrayLiteral("10120,14080"));
    EXPECT_TRUE(Ini("Scanner").ReadSectionKeysText("Frequency List").split(',').contains("N1NEW"));
}

// Opens the dialog for W1ABC, changes the callsign to that of K2XY and answers No to the warning.
// K2XY's entry must stay untouched while the other changes still land in W1ABC's own entry.
TEST_F(StationWindowsTest, StationDialogUnderAnotherStationsCallsignLeavesThatStationsEntry)
{
    // The other station's entry lies beyond the 16 KB of names a profile read hands out.
    QList<TIniChange> changes{{"Station Info", {}, {}, true}};
    // The names run from N0XX to N2999XX, which is 19890 characters, or 22890 with one separator
    // each, against the 16384 of a profile read.
    for (int i = 0; i < 3000; ++i)
        changes.append({"Station Info", "N" + QByteArray::number(i) + "XX", "FN31:Filler;;"});
    // The two real stations are appended last so that they fall behind the filler. Placed first,
    // they would be found even by a read that is cut short.
    changes.append({"Station Info", "W1ABC", "FN42:Boston;P3,Packet;relay"});
    changes.append({"Station Info", "K2XY", "FN20:Trenton;;"});
    ASSERT_TRUE(Ini("Ham").WriteChanges(changes));
    auto* form = new TStationListForm(nullptr);
    QByteArrayList asked;
    form->Ask = [&](const QByteArray& text, int, int) {
        asked.append(text);
        return int(mrNo);
    };
    form->BuildTree();
    ASSERT_TRUE(form->SelectPath("Ham|W1ABC"));
    // Runs inside the event loop of the dialog that SettingsButtonClick opens below; by then the
    // global StationPropForm must point at it.
    QTimer::singleShot(0, form, [] {
        ASSERT_NE(StationPropForm, nullptr);
        StationPropForm->CallsignBox->setText(QStringLiteral("K2XY"));
        StationPropForm->NameBox->setText(QStringLiteral("Springfield"));
        StationPropForm->OKbutton->click();
    });
    form->SettingsButtonClick();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last(), QByteArrayLiteral("\"K2XY\" already exists"));
    EXPECT_EQ(Ini("Ham").ReadString("Station Info", "K2XY", {}), QByteArrayLiteral("FN20:Trenton;;"));
    // Only the name changed from Boston to Springfield; locator, modes and remark are carried
    // over, and the entry keeps its old key.
    EXPECT_EQ(Ini("Ham").ReadString("Station Info", "W1ABC", {}), QByteArrayLiteral("FN42:Springfield;P3,Packet;relay"));
    // Forgets the changed systems before closing, because the save on closing is not part of this
    // test.
    form->Model.ChangedSystems.clear();
    form->close();
    QCoreApplication::processEvents();
}

// The callsign is the key of the entry OK writes: one with "=" or brackets is refused with nothing
// written, where it wrote a line that read back as K2XY's entry or as a section; blanks around it
// are dropped, where they wrote a second W1ABC line that the reads never saw.
TEST_F(StationWindowsTest, StationDialogRefusesACallsignThatCannotBeAKey)
{
    // The whole file is compared byte for byte, so a stray line in another section would show up
    // too.
    const QByteArray before = ReadFileToString(root_ + "System.Ham.ini");
    for (const char* bad : {"K2XY=X1", "[X1]", "W1 [A]", ""}) {
        SCOPED_TRACE(bad);
        TStationPropForm form(nullptr);
        form.CallsignBox->setText(QString::fromLatin1(bad));
        // The callsign box and System must both be set before LoadStation, which looks up the
        // entry by them.
        form.System = systems_->List().Entry(0);
        form.LoadStation();
        QByteArray error;
        form.ShowError = [&](const QByteArray& text) { error = text; };
        // A valid locator gives OK something to write, so the callsign is the only reason left for
        // a refusal.
        form.GridBox->setText(QStringLiteral("JO62"));
        form.OKbuttonClick();
        EXPECT_TRUE(error.contains("cannot be a station name")) << error.constData();
        EXPECT_FALSE(form.InfoWritten);
        EXPECT_EQ(ReadFileToString(root_ + "System.Ham.ini"), before);
    }
    TStationPropForm form(nullptr);
    form.CallsignBox->setText(QStringLiteral("W1ABC"));
    form.System = systems_->List().Entry(0);
    form.LoadStation();
    // The blanks are put in after loading, so the dialog holds W1ABC's data while the box spells
    // the name differently.
    form.CallsignBox->setText(QStringLiteral(" W1ABC "));
    form.NameBox->setText(QStringLiteral("Cambridge"));
    form.OKbuttonClick();
    ASSERT_TRUE(form.InfoWritten);
    EXPECT_EQ(form.CallsignBox->text(), QStringLiteral("W1ABC"));
    EXPECT_EQ(Ini("Ham").ReadString("Station Info", "W1ABC", {}), QByteArrayLiteral("FN42:Cambridge;P3,Packet;relay"));
    // A second entry written under the padded name would raise the count to three.
    EXPECT_EQ(ReadFileToString(root_ + "System.Ham.ini").count("W1ABC"), 2);  // its frequencies and its entry

    // A portable or maritime callsign is a station name like any other.
    TStationPropForm mobile(nullptr);
    // The slash is allowed in a key, and the entry gets its own line beside the one for W1ABC.
    mobile.CallsignBox->setText(QStringLiteral("W1ABC/MM"));
    mobile.System = systems_->List().Entry(0);
    mobile.LoadStation();
    mobile.GridBox->setText(QStringLiteral("FN31"));
    mobile.OKbuttonClick();
    EXPECT_TRUE(mobile.InfoWritten);
    EXPECT_TRUE(Ini("Ham").ReadString("Station Info", "W1ABC/MM", {}).startsWith("FN31:"));
}

// The stored value FN42:Boston;P3,Packet;relay splits into locator, name, modes and remark, at the
// colon and then at the semicolons. The test follows it into the boxes, changes them and follows
// the result back into the file.
TEST_F(StationWindowsTest, StationDialogShowsAndWritesTheEntry)
{
    TStationPropForm form(nullptr);
    form.CallsignBox->setText(QStringLiteral("W1ABC"));
    form.System = systems_->List().Entry(0);
    form.LoadStation();
    EXPECT_EQ(form.GridBox->text(), QStringLiteral("FN42"));
    // The entry holds no latitude; the box is filled by working it out from the locator.
    EXPECT_FALSE(form.LatBox->text().isEmpty());
    EXPECT_EQ(form.NameBox->text(), QStringLiteral("Boston"));
    EXPECT_EQ(form.DescBox->text(), QStringLiteral("relay"));
    EXPECT_TRUE(form.Pactor3Check->isChecked());
    EXPECT_TRUE(form.PacketCheck->isChecked());
    // While Pactor 3 is checked, the two lower boxes add nothing to the text. Once it is
    // unchecked, both together give the single word Pactor.
    form.Pactor1Check->setChecked(true);
    form.Pactor2Check->setChecked(true);
    EXPECT_EQ(form.ModesText(), QByteArrayLiteral("P3,Packet"));
    form.Pactor3Check->setChecked(false);
    EXPECT_EQ(form.ModesText(), QByteArrayLiteral("Pactor,Packet"));
    form.GridBox->setText(QStringLiteral("FN42a"));  // five characters: nothing changes
    // Degrees and minutes, so 10.5 north and 20.5 east, which lie in Maidenhead square KK00. The
    // minutes place the point more finely than that square, hence a locator of six characters.
    form.LatBox->setText(QStringLiteral("10 30 N"));
    form.LonBox->setText(QStringLiteral("20 30 E"));
    EXPECT_EQ(form.GridBox->text().size(), 6);
    form.CallsignBox->setText(QStringLiteral("W1ABD"));
    // The semicolon separates the fields of an entry. Reading the modes back below shows that one
    // typed into the name does not push them out of their place.
    form.NameBox->setText(QStringLiteral("Boston; MA"));
    form.OKbuttonClick();
    EXPECT_TRUE(form.InfoWritten);
    EXPECT_EQ(ReadStationInfo(Ini("Ham"), "W1ABD").Modes, QByteArrayLiteral("Pactor,Packet"));
    EXPECT_TRUE(Ini("Ham").ReadString("Station Info", "W1ABD", {}).startsWith(UnicodeToAnsi(form.GridBox->text())));
    EXPECT_FALSE(Ini("Ham").ReadString("Station Info", "W1ABC", {}).isEmpty());  // the old entry stays

    // A system not saved yet: the entry comes back instead of a crash.
    TStationPropForm fresh(nullptr);
    fresh.CallsignBox->setText(QStringLiteral("N1NEW"));
    // System is left unset here. OK then writes nothing and hands the entry over in InfoValue,
    // where ":;" is an empty locator, the colon and an empty name.
    fresh.LoadStation();
    fresh.OKbuttonClick();
    EXPECT_FALSE(fresh.InfoWritten);
    EXPECT_TRUE(fresh.InfoValue.startsWith(":;"));
}

TEST_F(StationWindowsTest, SystemDialogValidatesTheCallsign)
{
    TSystemPropForm form(nullptr);
    // LoadSystem finds the system by the name in this box, so it must be filled first.
    form.SystemNameBox->setText(QStringLiteral("Ham"));
    form.ModalMode = true;
    form.LoadSystem();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ham System Properties"));
    // The lambda captures this by reference, so changing it later changes the reply to the next
    // question.
    int answer = mrOk;
    QByteArray warned;
    form.Ask = [&](const QByteArray& text, int, int) {
        warned = text;
        return answer;
    };
    form.OurCallsignBox->setText(QStringLiteral(" w1xyz "));
    ASSERT_TRUE(form.OKButtonClick());
    // Stored without the blanks and in capitals: " w1xyz " became W1XYZ.
    EXPECT_EQ(Ini("Ham").ReadString("Settings", "Callsign", {}), QByteArrayLiteral("W1XYZ"));
    form.OurCallsignBox->setText(QStringLiteral("X"));
    EXPECT_FALSE(form.OKButtonClick());
    EXPECT_TRUE(warned.startsWith("Callsigns must contain"));
    // The warning can be overruled. With OK the dialog refuses the callsign X; with Ignore the
    // same input is saved as it stands.
    answer = mrIgnore;
    EXPECT_TRUE(form.OKButtonClick());
    EXPECT_EQ(Ini("Ham").ReadString("Settings", "Callsign", {}), QByteArrayLiteral("X"));
}

// A logon password with a character the code page lacks is refused with nothing saved: it was
// stored with "?" in its place, a password other than the one typed, and the masked box hid that.
TEST_F(StationWindowsTest, SystemDialogRefusesAPasswordItCannotStore)
{
    TSystemPropForm form(nullptr);
    form.SystemNameBox->setText(QStringLiteral("Ham"));
    form.ModalMode = true;
    form.LoadSystem();
    QByteArray error;
    form.Ask = [&](const QByteArray& text, int, int) {
        error = text;
        return int(mrOk);
    };
    // A valid callsign, so the password is the only thing to object to. It also serves as a probe:
    // it must not reach the file when the password is refused.
    form.OurCallsignBox->setText(QStringLiteral("W1XYZ"));
    form.LogonPasswordBox->setText(QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"));
    EXPECT_FALSE(form.OKButtonClick());
    EXPECT_TRUE(error.contains("password")) << error.constData();
    EXPECT_EQ(Ini("Ham").ReadString("Settings", "Callsign", {}), QByteArrayLiteral("W1AW"));
    // The refusal has to cover the entry in memory as well as the file.
    EXPECT_TRUE(SystemsList->Entry(0)->SystemPassword.isEmpty());

    error.clear();
    form.LogonPasswordBox->setText(QString::fromUtf8("s\xc3\xa9same\xe2\x82\xac"));  // within the code page
    ASSERT_TRUE(form.OKButtonClick());
    EXPECT_TRUE(error.isEmpty());
    // Kept as code page bytes: the two-byte and the three-byte UTF-8 characters each become one
    // byte.
    EXPECT_EQ(SystemsList->Entry(0)->SystemPassword, QByteArrayLiteral("s\xe9same\x80"));
}

// The user list opens the one server system's properties on the Users page; with no server system,
// or several, there is no single list to open.
TEST_F(StationWindowsTest, UserListOpensTheServerSystemOnItsUsersPage)
{
    // Neither Ham nor Marine has Server=1.
    EXPECT_TRUE(SystemsList->SingleServerName().isEmpty());
    Add("Harbour", "[Settings]\r\nCallsign=W1AW\r\nServer=1\r\n");
    EXPECT_EQ(SystemsList->SingleServerName(), QByteArrayLiteral("Harbour"));

    ShowSystemPropForm(nullptr, SystemsList->SingleServerName(), false, true);
    ASSERT_NE(SystemPropForm, nullptr);
    // Compared by title, so the test does not depend on the order of the tabs.
    EXPECT_EQ(SystemPropForm->Pages->tabText(SystemPropForm->Pages->currentIndex()), QStringLiteral("Users"));
    EXPECT_TRUE(SystemPropForm->Pages->isTabVisible(SystemPropForm->Pages->currentIndex()));
    EXPECT_FALSE(SystemPropForm->TimeLimitsGroup->isHidden()) << "time limits are shown for server systems";
    delete SystemPropForm;

    // With a second server the name comes back empty, the same result as with none.
    Add("Dockside", "[Settings]\r\nCallsign=W1AW\r\nServer=1\r\n");
    EXPECT_TRUE(SystemsList->SingleServerName().isEmpty());
}

// A parsed bulletin checks the stations in use by their whole names: W1AB came out in use (and was
// saved so) because the stations in use held W1ABC.
TEST_F(StationWindowsTest, BulletinWindowChecksStationsInUseByWholeNames)
{
    // Written before the window is created, so that the window finds W1ABC already in use.
    ASSERT_TRUE(Ini("Ham").WriteString("Frequency Setup", "Selected", "W1ABC"));
    auto* form = new TFreqListForm(nullptr, false, false, true, {});
    form->SetText("W1AB [FN31:Hartford] 7101.5\r\n\r\nW1ABC [FN42:Boston] 14105.0\r\n");
    form->ParseAndShow();
    ASSERT_EQ(form->FreqListView->topLevelItemCount(), 2);
    EXPECT_EQ(form->FreqListView->topLevelItem(0)->text(0), QStringLiteral("W1AB"));
    EXPECT_EQ(form->FreqListView->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(form->FreqListView->topLevelItem(1)->checkState(0), Qt::Checked);
    // Both flags are set so that closing neither asks nor saves the parsed list.
    form->DontAsk = true;
    form->ListModified = false;
    form->close();
    QCoreApplication::processEvents();
}

TEST_F(StationWindowsTest, BulletinWindowParsesSavesAndAsksBeforeDropping)
{
    const QByteArray bulletin = root_ + "bulletin.txt";
    ASSERT_TRUE(WriteStringToFile(bulletin, "W1ABC [FN42:Boston] 14105.0 7102.5\r\n\r\nDL1ABC [JO62:Berlin] 28120\r\n", false));
    auto* form = new TFreqListForm(nullptr, false, false, true, bulletin);
    QByteArrayList asked;
    int answer = mrNo;
    // The reply is read from answer at each call, so the later switch to mrYes takes effect
    // without a new lambda.
    form->Ask = [&](const QByteArray& text, int, int) {
        asked.append(text);
        return answer;
    };
    form->ParseAndShow();
    ASSERT_EQ(form->FreqListView->topLevelItemCount(), 2);
    // Frequencies are padded to five digits before the point: 7102.5 becomes 07102.5.
    EXPECT_EQ(form->FreqListView->topLevelItem(0)->text(1), QStringLiteral("14105.0,07102.5"));
    ASSERT_TRUE(form->SaveButtonClick());  // K2XY goes, but most of the list stays: no question
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(Ini("Ham").ReadSectionKeysText("Frequency List"), QByteArrayLiteral("W1ABC,DL1ABC"));
    // The bulletin gives only a locator and a name. Modes and remark come from the stored entry
    // and must not be lost when the list is saved.
    EXPECT_EQ(Ini("Ham").ReadString("Station Info", "W1ABC", {}), QByteArrayLiteral("FN42:Boston;P3,Packet;relay"));
    EXPECT_TRUE(StoredFileExists(root_ + "FreqList.rtf", false));

    // A bulletin with one valid station asks before it replaces the list; No keeps it.
    form->SetText("N1ONE [FN31:Hartford] 7101.5\r\n");
    form->ParseAndShow();
    EXPECT_FALSE(form->SaveButtonClick());
    ASSERT_EQ(asked.size(), 1);
    // The question names the stations that would be dropped, here both of the stored ones.
    EXPECT_TRUE(asked[0].contains("W1ABC, DL1ABC"));
    EXPECT_EQ(Ini("Ham").ReadSectionKeysText("Frequency List"), QByteArrayLiteral("W1ABC,DL1ABC"));
    answer = mrYes;
    EXPECT_TRUE(form->SaveButtonClick());
    EXPECT_EQ(Ini("Ham").ReadSectionKeysText("Frequency List"), QByteArrayLiteral("N1ONE"));
    form->DontAsk = true;
    form->close();
    QCoreApplication::processEvents();

    // Opened again without files: the saved text and lists come back.
    auto* again = new TFreqListForm(nullptr, false, false, false, {});
    EXPECT_TRUE(again->Text().contains("N1ONE"));
    ASSERT_EQ(again->FreqListView->topLevelItemCount(), 1);
    EXPECT_EQ(again->FreqListView->topLevelItem(0)->text(0), QStringLiteral("N1ONE"));
    again->close();
    QCoreApplication::processEvents();
}

TEST_F(StationWindowsTest, BulletinWindowListsAndSavesALongStoredListWhole)
{
    // More stored station names than the 16 KB a profile read hands out: the list page shows them
    // all, and saving it (a check changed there) writes them all back with their information.
    QList<TIniChange> changes{{"Frequency List", {}, {}, true}, {"Station Info", {}, {}, true}};
    // The two changes in the initialiser empty both sections first. The count of exactly 3000
    // below holds only if W1ABC and K2XY from the fixture are gone.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray name = "W" + QByteArray::number(i) + "AB";
        changes.append({"Frequency List", name, "14100.0"});
        changes.append({"Station Info", name, "FN42:Place;P3;" + name});
    }
    ASSERT_TRUE(Ini("Ham").WriteChanges(changes));
    auto* form = new TFreqListForm(nullptr, false, false, false, {});
    form->Ask = [](const QByteArray&, int, int) { return mrYes; };
    ASSERT_EQ(form->FreqListView->topLevelItemCount(), 3000);
    EXPECT_EQ(form->InfoListView->topLevelItemCount(), 3000);
    // Gives the save a real change to write, as a user would by unchecking a station.
    form->FreqListView->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    ASSERT_TRUE(form->SaveButtonClick());
    QByteArrayList lines;
    Ini("Ham").ReadWholeSection("Frequency List", lines);
    EXPECT_EQ(lines.size(), 3000);
    // The last name is checked because a read cut short would lose the end of the list first.
    EXPECT_EQ(Ini("Ham").ReadString("Station Info", "W2999AB", {}), QByteArrayLiteral("FN42:Place;P3;W2999AB"));
    form->close();
    QCoreApplication::processEvents();
}

TEST_F(StationWindowsTest, BulletinWindowColoursALongListInOneEdit)
{
    // Each mark applied on its own had the whole text laid out again: a long received list kept
    // the program busy for minutes at start-up.
    QByteArray text;
    // The last two letters encode i modulo 26 and i divided by 26, so the 200 names differ: 0
    // gives W0AAA, 27 gives W7ABB and 199 gives W9ARH. The item count below depends on that.
    for (int i = 0; i < 200; ++i)
        text += "W" + QByteArray::number(i % 10) + "A" + QByteArray(1, char('A' + i % 26)) +
                QByteArray(1, char('A' + i / 26)) + " [FN42:Boston] 14105.0 7102.5\r\n\r\n";
    auto* form = new TFreqListForm(nullptr, false, false, true, {});
    form->SetText(text);
    form->TextChanged = true;
    int changes = 0;
    // The signal also fires for changes of format. It is connected after SetText, so loading the
    // text is not counted, only the colouring.
    QObject::connect(form->EditBox->document(), &QTextDocument::contentsChange, form, [&] { ++changes; });
    form->ParseAndShow();
    EXPECT_EQ(form->FreqListView->topLevelItemCount(), 200);
    // Marks grouped in one edit block are reported once; applied one by one, each would add to the
    // count.
    EXPECT_EQ(changes, 1);
    QTextCursor station(form->EditBox->document());
    // charFormat describes the character before the cursor, so position 1 reads the first letter
    // of the station name.
    station.setPosition(1);
    EXPECT_EQ(station.charFormat().foreground().color(), QColor(Qt::red));
    QTextCursor frequency(form->EditBox->document());
    // The first frequency starts at index 20 and is read from position 21. It is on the first
    // line, so the line ends, two bytes in the text but one position in the document, do not shift
    // it.
    frequency.setPosition(int(text.indexOf("14105.0")) + 1);
    EXPECT_EQ(frequency.charFormat().foreground().color(), QColor(Qt::blue));
    form->DontAsk = true;
    form->ListModified = false;
    form->close();
    QCoreApplication::processEvents();
}

TEST_F(StationWindowsTest, PropagationWindowWithoutEngineSaysSo)
{
    CurrentLatitude = 40;
    CurrentLongitude = -70;
    PropagationFormHooks.EngineAvailable = [] { return false; };
    auto* form = new TPropagationForm(nullptr);
    QByteArrayList errors;
    // The errors are collected to show at the end that there were none: a missing engine is
    // reported in the label, not in a message.
    form->ShowError = [&](const QByteArray& text) { errors.append(text); };
    form->show();
    EXPECT_TRUE(form->EngineLabel->text().contains(QStringLiteral("No propagation engine")));
    EXPECT_FALSE(form->UpdateButton->isEnabled());
    // The tree holds the located stations.
    ASSERT_NE(form->SystemTree->topLevelItem(0), nullptr);
    ASSERT_EQ(form->SystemTree->topLevelItem(0)->childCount(), 1);  // Marine has no located station
    // Below the top item come the systems and below those the stations: W1ABC and K2XY, both with
    // a locator.
    EXPECT_EQ(form->SystemTree->topLevelItem(0)->child(0)->childCount(), 2);
    // Setting the text is enough to update the coordinates and the distance; no button is pressed.
    form->GridBox2->setText(QStringLiteral("CN87"));
    EXPECT_FALSE(form->LatBox2->text().isEmpty());
    EXPECT_TRUE(form->InfoLabel->text().contains(QStringLiteral("Distance=")));
    // Locator fields end at the letter R, so ZZ99 is no place. The values worked out for CN87 must
    // disappear and not stay beside the wrong locator.
    form->GridBox2->setText(QStringLiteral("ZZ99"));
    EXPECT_TRUE(form->LatBox2->text().isEmpty());
    EXPECT_TRUE(form->InfoLabel->text().isEmpty());
    form->SSNbox->setText(QStringLiteral("100"));
    // The other box follows at once, and its text carries a leading blank.
    EXPECT_EQ(form->SFIbox->text(), QStringLiteral(" 145"));
    form->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(StationWindowsTest, PropagationWindowWithTidewickHasNoLocatorBoxesAndEscapeCloses)
{
    CurrentLatitude = 40;
    CurrentLongitude = -70;
    auto* form = new TPropagationForm(nullptr);
    form->ShowError = [](const QByteArray&) {};
    form->show();
    // The counterpart to the checks below: without the Tidewick system the locator boxes are
    // there.
    EXPECT_FALSE(form->GridBox1->isHidden());
    form->close();
    QCoreApplication::processEvents();

    // Added after the first window is closed and before the second is created, so the two windows
    // differ only in the list they find.
    Add("Tidewick", "[Settings]\r\nCallsign=W1AW\r\n");
    form = new TPropagationForm(nullptr);
    form->ShowError = [](const QByteArray&) {};
    form->show();
    EXPECT_TRUE(form->GridBox1->isHidden());
    EXPECT_TRUE(form->GridBox2->isHidden());
    EXPECT_FALSE(form->LatBox1->isHidden());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Delivered straight to the window, so it does not matter which widget has the focus. The
    // global pointer must be null as soon as the call returns, before further events run.
    QCoreApplication::sendEvent(form, &escape);
    EXPECT_EQ(PropagationForm, nullptr);
    QCoreApplication::processEvents();
}

TEST_F(StationWindowsTest, PropagationWindowAsksTheEngineAndShowsResults)
{
    // A fake engine that copies the canned output.
    const QByteArray engine = root_ + "engine/";
    ASSERT_TRUE(CreateFolderPath(engine + "bin_win/"));
    // A shell script stands in for the engine: it copies a prepared result into the run folder
    // below its first argument, under the file name given as the third.
    ASSERT_TRUE(WriteStringToFile(engine + "bin_win/icepacw.exe",
                                  "#!/bin/sh\ncp '" BREVANT_TEST_DATA "icepac_two.out' \"$1/run/$3\"\n", false));
    // The file was written as plain text and needs the execute permission before it can be
    // started.
    QFile::setPermissions(AnsiToUnicode(engine + "bin_win/icepacw.exe"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TPropagationThread thread;
    thread.EngineFolder = engine;
    TPropagationForm* form = ShowPropagationWindow(thread);
    EXPECT_TRUE(form->EngineLabel->isHidden());
    // The nearest station in use is selected at the start (W1ABC in FN42, then K2XY in FN20).
    QTreeWidgetItem* station = form->SystemTree->currentItem();
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->text(0), QStringLiteral("W1ABC"));
    // The stored order was 14100.0,7050.0; the rows are sorted upwards and written in one fixed
    // width.
    EXPECT_EQ(form->FrequencyRows, QByteArrayList({"07050.000", "14100.000"}));
    // The thread has not been resumed yet, so the waiting state can be checked without racing
    // against the result.
    EXPECT_TRUE(form->Waiting);
    EXPECT_EQ(form->cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(form->CellLook(14, 1).ButtonFace);
    thread.Resume();
    // Waits at most 30 seconds, so an engine that never answers fails the test and does not hang
    // it.
    ASSERT_TRUE(thread.BatchDone().WaitFor(30000));
    // Called by hand to fetch the finished results into the window at once.
    form->RefreshTick();
    EXPECT_FALSE(form->Waiting);
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    // Column 14 is 13 UTC, so columns run one ahead of the hour, and row 1 is the first frequency
    // row.
    const TPropagationCell cell = form->CellLook(14, 1);  // 7050 kHz at 13 UTC
    EXPECT_FALSE(cell.ButtonFace);
    EXPECT_EQ(cell.Text, QByteArrayLiteral("63"));
    form->SystemTree->setCurrentItem(form->SystemTree->topLevelItem(0)->child(0)->child(1));
    // K2XY is stored as 3590#; the mark after the number does not reach the row.
    EXPECT_EQ(form->FrequencyRows, QByteArrayList({"03590.000"}));
    form->close();
    QCoreApplication::processEvents();
    // The thread is stopped while it and its engine folder still exist, and only then is the
    // global pointer cleared.
    EXPECT_TRUE(thread.StopAndWait());
    PropagationThread = nullptr;
}

// A date the box cannot read asks the engine for nothing and leaves the chart grey: it read as day 0,
// so the engine predicted December 1899 and the chart showed that under the typed date.
TEST_F(StationWindowsTest, PropagationWindowWithAnUnreadableDateAsksForNothing)
{
    TPropagationThread thread;  // not started: the requests stay queued
    TPropagationForm* form = ShowPropagationWindow(thread);
    ASSERT_EQ(form->FrequencyRows.size(), 2);
    // One request for each of the two frequencies, made when the window opened with its own date.
    const int queued = thread.QueueCount();
    EXPECT_EQ(queued, 2);
    // Three ways to be unreadable: day first, the right shape with a month and day that do not
    // exist, and nothing at all.
    for (const char* date : {"25/06/2026", "2026/13/40", ""}) {
        SCOPED_TRACE(date);
        form->DateBox->setText(QString::fromLatin1(date));
        form->RefreshChart();
        // Nothing is added, and the two earlier requests stay in the queue.
        EXPECT_EQ(thread.QueueCount(), queued);
        EXPECT_FALSE(form->Waiting);
        EXPECT_TRUE(form->CellLook(14, 1).ButtonFace);
    }
    form->DateBox->setText(QStringLiteral("2026/06/25"));
    form->RefreshChart();
    // A readable date asks again for both frequencies, so the queue grows from two to four.
    EXPECT_EQ(thread.QueueCount(), queued + 2);
    EXPECT_TRUE(form->Waiting);
    form->close();
    QCoreApplication::processEvents();
    // The local thread ends with this test, so the global must not go on pointing at it.
    PropagationThread = nullptr;
}

TEST_F(StationWindowsTest, NewBulletinAtStartUpIsSavedAndClosed)
{
    const QByteArray update = root_ + "FreqLst0.rtf";
    // Stored as RTF, so the start-up path has to turn it into plain text before parsing.
    ASSERT_TRUE(WriteStringToFile(update, PlainTextToRtf("W1ABC [FN42:Boston] 14105.0\r\n\r\nK2XY 7102.5\r\n"), false));
    bool saved = false;
    // The call parses, saves and closes the window by itself. It therefore returns no window and
    // reports the save through the last argument.
    EXPECT_EQ(ShowFreqListForm(nullptr, false, true, true, update, &saved), nullptr);
    EXPECT_TRUE(saved);
    QCoreApplication::processEvents();
    EXPECT_EQ(FreqListForm, nullptr);
    // K2XY has no locator in the bulletin and is still taken: its old 3590# gives way to the new
    // frequency.
    EXPECT_EQ(Ini("Ham").ReadString("Frequency List", "K2XY", {}), QByteArrayLiteral("07102.5"));
    EXPECT_FALSE(Ini("Ham").ReadString("Frequency Setup", "List Date", {}).isEmpty());
    EXPECT_TRUE(RtfToPlainText(ReadFileToString(root_ + "FreqList.rtf")).contains("W1ABC [FN42:Boston]"));
}
