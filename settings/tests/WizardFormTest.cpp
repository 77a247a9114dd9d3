// The setup wizard offscreen: one and three systems from a fresh data root, what Finish writes,
// that Cancel on any page leaves only the keys written at once, the modem search from the page,
// the USB question, a re-run that changes only the radio port and one that changes nothing, and
// Finish on a full disk.

#include "WizardForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "FileIO.h"
#include "FileWriteFault.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Position.h"
#include "PositionSettings.h"
#include "PostingLists.h"
#include "ScriptedModem.h"
#include "SettingsStores.h"
#include "SetupWizard.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "ThreadStringList.h"
#include "../../foundation/tests/PortsTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Runs the event loop until the wizard's search has ended (at most 20 s).
bool WaitForSearch(TWizardForm* w)
{
    // False here means that no search was under way, so a test whose button click started nothing
    // fails at its ASSERT_TRUE instead of waiting.
    if (!w->SearchRunning())
        return false;
    QEventLoop loop;
    QObject::connect(w, &TWizardForm::SearchFinished, &loop, &QEventLoop::quit);
    // The loop is the receiver of both connections, so a late timeout or signal cannot reach it
    // once it is destroyed on return.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // Tells the two ways out of the loop apart: after a timeout the search is still running and
    // the result is false.
    return !w->SearchRunning();
}

// Gives each test its own data root, settings stores and systems list, and a wizard whose
// questions and hardware lookups are answered from members. A test adds its systems and stored
// settings first, then calls Open, then drives the widgets directly. asked_ collects the texts of
// the questions, answer_ is the reply to them, and usbModem_ with usbPort_ describes a plugged-in
// modem.
class WizardFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets need a QApplication. TearDown still runs after a skip, which is why it checks
        // saved_ before putting the paths back.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        saved_ = {UserRootPath, DataRootFolder, CommonRootPath};
        // The three roots share one directory. They are set before the stores and the list are
        // created, so whatever these look up by root finds the temporary files.
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        // The forwarding list and the current position are global, so what an earlier test left
        // there would otherwise show up in the wizard's defaults.
        ForwardingList.Clear();
        ClearCurrentPosition();
    }
    void TearDown() override
    {
        // The form goes first, while the stores and systems it works with still exist. If the test
        // has deleted it already, the QPointer is null and the delete does nothing.
        delete form_.data();
        ForwardingList.Clear();
        systems_.reset();
        stores_.reset();
        // saved_ is empty when SetUp stopped early; indexing it then would be out of range.
        if (saved_.size() == 3) {
            UserRootPath = saved_[0];
            DataRootFolder = saved_[1];
            CommonRootPath = saved_[2];
        }
    }
    // Writes the system's file and adds an entry read from it. The text follows the [Settings]
    // header, so it must consist of complete lines for that section. The order of the calls gives
    // the index for Entry(n) and SystemBoxes[n].
    void AddSystem(const QByteArray& name, const QByteArray& text = QByteArray())
    {
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", "[Settings]\r\n" + text, false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        systems_->List().Add(std::move(entry));
    }
    TWizardForm* Open(const QByteArrayList& ports = {"COM1", "COM2", "COM33"},
                      const QByteArrayList& pairs = {"COM1=unknown device", "COM33=SCS PTC-IIusb"})
    {
        form_ = new TWizardForm(nullptr, nullptr, nullptr, false);
        // Stands in for the message box, which would wait for a user. The text is recorded, and
        // answer_ is read at the time of the call, so a test can change the reply between two
        // clicks.
        form_->Ask = [this](const QByteArray& text, int, int) {
            asked_ << text;
            return answer_;
        };
        // An empty usbModem_ means that nothing is plugged in. The members are read on each call,
        // so a test can plug a modem in after the form is open.
        form_->FindUsbModem = [this](QByteArray& type, QByteArray& port) {
            if (usbModem_.isEmpty())
                return false;
            type = usbModem_;
            port = usbPort_;
            return true;
        };
        // The port lists are replaced before the form is shown, so the tests do not depend on the
        // serial ports of the machine. Each pair has the form port=description.
        form_->PortNames = ports;
        form_->PortPairs = pairs;
        form_->show();
        return form_.data();
    }
    QByteArray Text(const QLabel* label) const { return UnicodeToAnsi(label->text()); }
    QByteArray Common(const char* key) const { return CommonIni->ReadString("Hardware", key, "<none>"); }
    // setText does not emit textEdited, which Qt keeps for changes made by the user. Emitting it
    // by hand makes the wizard treat the text as typed.
    static void Type(QLineEdit* edit, const QByteArray& text)
    {
        edit->setText(AnsiToUnicode(text));
        emit edit->textEdited(edit->text());
    }
    QByteArray File() const { return ReadFileToString(root_ + "Brevant.ini"); }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArrayList saved_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    // Becomes null by itself when a test deletes the form, so TearDown does not delete it twice.
    QPointer<TWizardForm> form_;
    QByteArrayList asked_;
    int answer_ = mbNo;
    QByteArray usbModem_, usbPort_;
};

// Takes the path of a first-time user with one system, entering as little as possible, and checks
// the defaults offered on each page before checking what Finish stored.
TEST_F(WizardFormTest, OneSystemFromFreshRootToFinish)
{
    AddSystem("Ham");
    TWizardForm* w = Open();
    EXPECT_EQ(w->CurrentPage(), TWizardForm::SystemsPage);
    EXPECT_FALSE(w->SystemPanel->isVisibleTo(w));
    EXPECT_EQ(w->HintText(), QByteArray());  // the only system counts as enabled
    EXPECT_FALSE(w->BackButton->isEnabled());
    w->NextButtonClick();

    ASSERT_EQ(w->CurrentPage(), TWizardForm::CallsignsPage);
    EXPECT_EQ(Text(w->CallsignEditLabel), "HAM Callsign:");
    EXPECT_EQ(w->HintText(), "Enter your HAM Callsign or ID");
    // The hint depends on the kind of system: a HAM callsign is checked against the amateur
    // format, while the Marine page in a later test complains about letters and numbers.
    w->CallsignEdit->setText(QStringLiteral("W1AW!"));
    EXPECT_EQ(w->HintText(), "Not a proper HAM callsign format");
    // Entered in lower case; the entry and the file are expected to hold W1AW. Once the callsign
    // is accepted, the hint moves on to the next missing item, the password.
    w->CallsignEdit->setText(QStringLiteral("w1aw"));
    ASSERT_TRUE(w->PasswordEdit->isVisibleTo(w));
    EXPECT_EQ(w->HintText(), "Enter your HAM password");
    w->PasswordEdit->setText(QStringLiteral("s3cret"));
    EXPECT_EQ(w->HintText(), QByteArray());
    EXPECT_FALSE(w->DefaultSystemPanel->isVisibleTo(w));
    w->NextButtonClick();

    ASSERT_EQ(w->CurrentPage(), TWizardForm::LocationPage);
    EXPECT_EQ(w->HintText(), QByteArray());  // the no-position forms are complete
    Type(w->LatBox, "45x");
    EXPECT_EQ(w->HintText(), "Incorrect Latitude format");
    // The wizard's own formatting functions produce the text, so the test does not depend on how
    // degrees are written. The negative longitude covers the western side.
    Type(w->LatBox, WizardLatitudeText(42.5));
    Type(w->LonBox, WizardLongitudeText(-71.25));
    EXPECT_EQ(w->HintText(), QByteArray());
    w->SendQTH->setChecked(false);
    w->NextButtonClick();

    ASSERT_EQ(w->CurrentPage(), TWizardForm::HFModemPage);
    EXPECT_TRUE(w->ModemNoneButton->isChecked());  // no stored modem and none plugged in
    EXPECT_FALSE(w->PageEnabled(TWizardForm::RadioPage));
    // Choosing a type fills in port and speed: COM33 and 115200 here, with the description taken
    // from the port pairs.
    w->PTCIIusbButton->click();
    EXPECT_EQ(UnicodeToAnsi(w->ModemPortBox->currentText()), "COM33");  // the last described port
    EXPECT_EQ(UnicodeToAnsi(w->ModemBaudBox->currentText()), "115200");
    EXPECT_EQ(Text(w->PortDescriptionLabel), "(SCS PTC-IIusb)");
    EXPECT_EQ(w->HintText(), QByteArray());
    w->NextButtonClick();

    ASSERT_EQ(w->CurrentPage(), TWizardForm::RadioPage);
    EXPECT_TRUE(w->RadioYesButton->isChecked());  // a modem with a control port
    EXPECT_EQ(UnicodeToAnsi(w->RadioTypeBox->currentText()), "Icom-M802");
    EXPECT_EQ(UnicodeToAnsi(w->RadioBaudBox->currentText()), "4800");
    EXPECT_TRUE(w->ModemPortButton->isChecked());
    EXPECT_EQ(w->RadioPortBox->findText(QStringLiteral("COM33")), -1);  // the modem's port is not offered
    EXPECT_EQ(w->HintText(), QByteArray());
    // The second radio page is not needed for the Icom-M802; the Icom-M700pro in a later test
    // turns it on.
    EXPECT_FALSE(w->PageEnabled(TWizardForm::Radio2Page));
    w->NextButtonClick();

    ASSERT_EQ(w->CurrentPage(), TWizardForm::FinishPage);
    EXPECT_EQ(w->NextButton->text(), QStringLiteral("&Finish"));
    EXPECT_TRUE(Text(w->FinishLabel).startsWith("NOTE: Default audio levels are set for the Icom-M802."));
    w->NextButtonClick();
    EXPECT_EQ(w->ModalResult(), mrOk);

    // The identity, on the live entry and in its file (password encrypted in the system's own key).
    EXPECT_EQ(systems_->List().Entry(0)->Callsign, "W1AW");
    const QByteArray ham = ReadFileToString(root_ + "System.Ham.ini");
    EXPECT_TRUE(ham.contains("Callsign=W1AW")) << ham.constData();
    EXPECT_TRUE(ham.contains("SystemPassword*=")) << ham.constData();
    EXPECT_FALSE(ham.contains("s3cret")) << ham.constData();
    // Reading the file into a new entry shows that the encrypted password can be decrypted again
    // under the same system name.
    TSystemsEntry reread;
    reread.ReadFromIni("System.Ham.ini", "Ham");
    EXPECT_EQ(reread.Callsign, "W1AW");
    EXPECT_EQ(reread.SystemPassword, "s3cret");
    // Position and "Send QTH".
    EXPECT_EQ(UserIni->ReadString("Position Report", "Current Latitude", ""), WizardLatitudeText(42.5));
    EXPECT_EQ(UserIni->ReadString("Position Report", "Current Longitude", ""), WizardLongitudeText(-71.25));
    EXPECT_FALSE(UserIni->ReadBool("Settings", "Send QTH", true));
    // Finish also updates the position in memory, not just the stored text.
    EXPECT_DOUBLE_EQ(CurrentLatitude, 42.5);
    // Modem and radio.
    EXPECT_EQ(Common("DecoderType"), "PTC-IIusb");
    // Made up of the port box, the speed box and the framing: COM33, 115200 and N,8,1.
    EXPECT_EQ(Common("PTC-IIusb Port"), "COM33:115200,N,8,1");
    EXPECT_EQ(Common("PTC-IIusb Ignore CTS"), "<none>");  // no search was made
    EXPECT_EQ(Common("Radio Type*"), "Icom-M802");
    EXPECT_EQ(Common("RadioType"), "Icom-M802");
    // Follows the way the radio is connected: 2 for the modem's control port as here, 1 for a COM
    // port of its own and 0 without a modem, as the later tests show.
    EXPECT_EQ(Common("Control Mode"), "2");
    EXPECT_EQ(Common("Radio Mode"), "2");
    EXPECT_EQ(Common("PTC-IIusb Center Tone"), "1500");
    EXPECT_EQ(Common("IcomAddress"), "08");
    EXPECT_EQ(Common("VFO/Memory"), "A");
    // The fallback in these three reads is the opposite of the expected value, so a key that was
    // not written fails the test.
    EXPECT_FALSE(CommonIni->ReadBool("Hardware", "ShowLinkMessages", true));
    EXPECT_TRUE(CommonIni->ReadBool("Hardware", "PTC-IIusb RS232mode", false));
    EXPECT_TRUE(CommonIni->ReadBool("Hardware", "Icom-M802 RS232", false));
    EXPECT_FALSE(File().contains("s3cret"));  // the password is in the system file only
}

TEST_F(WizardFormTest, ThreeSystemsSecondUncheckedAndBackKeepsTyping)
{
    AddSystem("Ham");
    AddSystem("Marine", "Callsign=OLD1\r\n");
    AddSystem("Tidewick", "Friendly Name Disabled=1\r\nFriendly Name=Kept Name\r\n");
    TWizardForm* w = Open();
    ASSERT_EQ(w->SystemBoxes.size(), 3);
    EXPECT_TRUE(w->SystemPanel->isVisibleTo(w));
    // Clicks just the boxes that are ticked, so all end up clear whatever their initial state, and
    // the wizard must then refuse to go on.
    for (QCheckBox* box : w->SystemBoxes)
        if (box->isChecked())
            box->click();
    EXPECT_EQ(w->HintText(), "At least one system must be enabled");
    EXPECT_FALSE(w->NextButton->isEnabled());
    // Ham and Tidewick are ticked again and Marine, at index 1, stays off. With two systems
    // enabled, the choice of a default system appears on the callsign page.
    w->SystemBoxes[0]->click();
    w->SystemBoxes[2]->click();
    w->NextButtonClick();

    ASSERT_EQ(w->CurrentPage(), TWizardForm::CallsignsPage);
    EXPECT_EQ(Text(w->CallsignEditLabel), "HAM Callsign:");
    EXPECT_TRUE(w->DefaultSystemPanel->isVisibleTo(w));
    w->CallsignEdit->setText(QStringLiteral("W1AW"));
    w->PasswordEdit->setText(QStringLiteral("pw1"));
    w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::CallsignsPage);
    EXPECT_EQ(Text(w->CallsignEditLabel), "TIDEWICK Callsign:");  // Marine is skipped
    // Tidewick's file has Friendly Name Disabled=1, and its page shows no box for the name. The
    // stored name must still survive the save, which is checked at the end.
    EXPECT_FALSE(w->FromNameEdit->isVisibleTo(w));
    w->CallsignEdit->setText(QStringLiteral("K9XYZ"));
    if (w->PasswordEdit->isVisibleTo(w))
        w->PasswordEdit->setText(QStringLiteral("pw3"));
    w->BackButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::CallsignsPage);
    EXPECT_EQ(UnicodeToAnsi(w->CallsignEdit->text()), "W1AW");
    w->NextButtonClick();
    EXPECT_EQ(UnicodeToAnsi(w->CallsignEdit->text()), "K9XYZ");  // Back kept what was typed
    w->DefaultSystemsBox->setCurrentIndex(w->DefaultSystemsBox->findText(QStringLiteral("Tidewick")));
    w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::LocationPage);
    // Back from the location page leads to the last enabled system, Tidewick, and not to the first
    // callsign page.
    w->BackButtonClick();
    EXPECT_EQ(Text(w->CallsignEditLabel), "TIDEWICK Callsign:");
    w->NextButtonClick();
    w->SendQTH->setChecked(false);  // position not edited: nothing of it is written
    w->NextButtonClick();

    ASSERT_EQ(w->CurrentPage(), TWizardForm::HFModemPage);
    w->ModemNoneButton->click();
    EXPECT_FALSE(w->ModemPortBox->isEnabled());
    EXPECT_FALSE(w->PageEnabled(TWizardForm::RadioPage));
    w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::FinishPage);
    // Back skips the radio pages just as Next did, because they are off without a modem.
    w->BackButtonClick();
    EXPECT_EQ(w->CurrentPage(), TWizardForm::HFModemPage);
    // The first click returns to the last page, the second one is Finish.
    w->NextButtonClick();
    w->NextButtonClick();
    EXPECT_EQ(w->ModalResult(), mrOk);

    EXPECT_EQ(systems_->List().Entry(0)->Callsign, "W1AW");
    // The unticked system is marked as disabled, but its callsign is left alone.
    EXPECT_TRUE(systems_->List().Entry(1)->Disabled);
    EXPECT_EQ(systems_->List().Entry(1)->Callsign, "OLD1");
    EXPECT_EQ(systems_->List().Entry(2)->Callsign, "K9XYZ");
    TSystemsEntry tidewick;
    tidewick.ReadFromIni("System.Tidewick.ini", "Tidewick");
    EXPECT_EQ(tidewick.FriendlyName, "Kept Name");
    TSystemsEntry marine;
    marine.ReadFromIni("System.Marine.ini", "Marine");
    EXPECT_TRUE(marine.Disabled);
    EXPECT_EQ(ForwardingList.GetValue("User,Default"), "Tidewick(default)");
    EXPECT_EQ(UserIni->ReadString("Settings", "Send QTH", "<none>"), "<none>");
    EXPECT_EQ(UserIni->ReadString("Position Report", "Current Latitude", "<none>"), "<none>");
    EXPECT_EQ(Common("DecoderType"), "None");
    // The type None is stored without a port key of its own.
    EXPECT_EQ(Common("None Port"), "<none>");
    EXPECT_EQ(Common("Control Mode"), "0");
}

// A callsign refused on a system's page, left there by Back and the system then unticked, is not
// stored: the unticked system keeps its callsign and password.
TEST_F(WizardFormTest, UntickedSystemKeepsItsIdentity)
{
    AddSystem("Ham", "Callsign=W1AW\r\n");
    AddSystem("Marine", "Callsign=OLD1\r\n");
    // Kept to show at the end that the file was rewritten, so the unchanged callsign is not just
    // the result of skipping the save.
    const QByteArray marineBefore = ReadFileToString(root_ + "System.Marine.ini");
    TWizardForm* w = Open();
    w->NextButtonClick();
    w->PasswordEdit->setText(QStringLiteral("pw"));
    w->NextButtonClick();
    ASSERT_EQ(Text(w->CallsignEditLabel), "MARINE Callsign:");
    w->CallsignEdit->setText(QStringLiteral("bad call"));
    EXPECT_EQ(w->HintText(), "Callsigns must be letters and numbers only");
    // Back works even though the callsign is refused and leaves the bad text behind in the wizard.
    // Two clicks pass Ham's page and reach the list of systems.
    w->BackButtonClick();
    w->BackButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::SystemsPage);
    w->SystemBoxes[1]->click();
    // Also stops when Next is disabled. A page that still objects to the bad callsign then fails
    // the assertion below instead of looping forever.
    while (w->CurrentPage() != TWizardForm::FinishPage && w->NextButton->isEnabled())
        w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::FinishPage);
    w->NextButtonClick();
    ASSERT_EQ(w->ModalResult(), mrOk);
    EXPECT_EQ(systems_->List().Entry(1)->Callsign, "OLD1");
    TSystemsEntry marine;
    marine.ReadFromIni("System.Marine.ini", "Marine");
    EXPECT_TRUE(marine.Disabled);
    EXPECT_EQ(marine.Callsign, "OLD1");
    EXPECT_NE(ReadFileToString(root_ + "System.Marine.ini"), marineBefore);  // the Disabled mark is stored
}

TEST_F(WizardFormTest, CancelOnEachPageLeavesOnlyTheKeysWrittenAtOnce)
{
    AddSystem("Ham", "Callsign=W1AW\r\n");
    // A stored modem and port give the wizard existing settings that a cancelled run could
    // overwrite.
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIex");
    CommonIni->WriteString("Hardware", "PTC-IIex Port", "COM1:57600,N,8,1");
    const QByteArray ham = ReadFileToString(root_ + "System.Ham.ini");
    // One run per page: each opens a new wizard, makes changes on the pages before the stop page
    // and cancels there. The settings carry over from one run to the next, so each run is compared
    // with the file as it was at its own start.
    for (int stop = TWizardForm::SystemsPage; stop <= TWizardForm::FinishPage; ++stop) {
        SCOPED_TRACE(stop);
        const QByteArray before = File();
        TWizardForm* w = Open();
        bool clickedHide = false, changedBaud = false;
        // A page that is left out for the choices made does not become current, so the loop also
        // ends on the last page.
        while (w->CurrentPage() != stop && w->CurrentPage() != TWizardForm::FinishPage) {
            switch (w->CurrentPage()) {
            case TWizardForm::SystemsPage:
                // This box is one of the two controls that store their value at once; the speed of
                // the radio, set further down, is the other.
                w->HidePasswordsBox->click();
                clickedHide = true;
                break;
            case TWizardForm::CallsignsPage:
                w->CallsignEdit->setText(QStringLiteral("K1NEW"));
                w->PasswordEdit->setText(QStringLiteral("x"));
                break;
            case TWizardForm::LocationPage:
                Type(w->LatBox, WizardLatitudeText(10));
                Type(w->LonBox, WizardLongitudeText(20));
                break;
            case TWizardForm::HFModemPage: w->DR7400Button->click(); break;
            case TWizardForm::RadioPage:
                w->RadioTypeBox->setCurrentText(QStringLiteral("Kenwood"));
                w->RadioBaudBox->setCurrentText(QStringLiteral("9600"));
                changedBaud = true;
                break;
            default: break;
            }
            if (w->CurrentPage() == stop)
                break;
            w->NextButtonClick();
        }
        w->CancelButtonClick();
        EXPECT_EQ(w->ModalResult(), mrCancel);
        // Deleted here so that the next run opens a new wizard without traces of this one.
        delete form_.data();
        // Holds for the runs that went past the radio page; the earlier ones did not touch the
        // speed.
        if (changedBaud) {
            EXPECT_EQ(Common("Kenwood baud"), "9600");
        }
        // Apart from those two keys the settings are as before.
        auto withoutAtOnceKeys = [](QByteArray text) {
            // The section header is removed as well, because writing the first key of a section
            // can add it. Trimming takes care of blank lines left at the ends.
            for (const char* key : {"Hide Passwords=1\r\n", "Hide Passwords=0\r\n", "Kenwood baud=9600\r\n", "[Settings]\r\n"})
                text.replace(key, "");
            return text.trimmed();
        };
        EXPECT_EQ(withoutAtOnceKeys(File()), withoutAtOnceKeys(before));
        // In the first run the box is not clicked and the key must be missing; each later run
        // clicks it, and the key must be there.
        EXPECT_EQ(clickedHide, UserIni->ReadString("Settings", "Hide Passwords", "").size() > 0);
        EXPECT_EQ(ReadFileToString(root_ + "System.Ham.ini"), ham);
        EXPECT_EQ(systems_->List().Entry(0)->Callsign, "W1AW");
    }
}

TEST_F(WizardFormTest, SearchFindsScriptedModemAndFinishWritesIgnoreCts)
{
    // Two pairs of connected pseudo-terminals: the wizard gets the A ends as port names, the test
    // holds the B ends.
    TPtyPair silent, live;
    if (!silent.Ok() || !live.Ok())
        GTEST_SKIP() << "socat is not available";
    // Keeps the far end of the first pair open without answering, so the search finds a port that
    // opens but stays silent.
    TSerialDevice quiet;
    ASSERT_EQ(quiet.Open(silent.B()), SerialOpenOk);
    TScriptedModem modem(live.B(), TScriptedModem::TScript());
    AddSystem("Ham", "Callsign=W1AW\r\nSystemPassword=pw\r\n");
    CommonIni->WriteString("Hardware", "RadioPort", "COM2:4800");
    TWizardForm* w = Open({silent.A(), "COM2", live.A()}, {});
    // Records which ports the wizard suggests. The callback returns true without changing the
    // ticks, so the search runs with that suggestion.
    QList<bool> offered;
    w->ChooseSearchPorts = [&](QList<TModemSearchPort>& ports, QList<bool>& ticked) {
        offered = ticked;
        EXPECT_EQ(ports.size(), 3);
        EXPECT_EQ(ports[1].Port, "COM2");
        return true;
    };
    // Three clicks reach the modem page because callsign and password are already stored and the
    // location page is complete without a position.
    w->NextButtonClick();
    w->NextButtonClick();
    w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::HFModemPage);
    w->PTCIIexButton->click();
    // The search starts from a wrong type and a silent port, so the values found later must come
    // from the answer of the scripted modem.
    w->ModemPortBox->setCurrentText(AnsiToUnicode(silent.A()));
    ASSERT_TRUE(w->FindCOMbutton->isEnabled());
    w->FindCOMbuttonClick();
    // Next is blocked while the search runs, so the page cannot be left with a half-finished
    // result.
    EXPECT_FALSE(w->NextButton->isEnabled());
    ASSERT_TRUE(WaitForSearch(w));
    EXPECT_EQ(offered, QList<bool>({true, false, true}));  // the radio's port is not ticked
    EXPECT_TRUE(w->LastSearch.Found);
    EXPECT_EQ(w->SelectedModemType(), "PTC-IIusb");
    EXPECT_EQ(UnicodeToAnsi(w->ModemPortBox->currentText()), live.A());
    EXPECT_EQ(UnicodeToAnsi(w->ModemBaudBox->currentText()), "57600");
    while (w->CurrentPage() != TWizardForm::FinishPage)
        w->NextButtonClick();
    w->NextButtonClick();
    EXPECT_EQ(Common("DecoderType"), "PTC-IIusb");
    // The port and speed found by the search are stored, not those shown before it.
    EXPECT_EQ(Common("PTC-IIusb Port"), live.A() + ":57600,N,8,1");
    EXPECT_TRUE(CommonIni->ReadBool("Hardware", "PTC-IIusb Ignore CTS", false));  // a pty has CTS off
}

TEST_F(WizardFormTest, SearchOnSilentPortRestoresTheShownPort)
{
    TPtyPair silent;
    if (!silent.Ok())
        GTEST_SKIP() << "socat is not available";
    TSerialDevice quiet;
    ASSERT_EQ(quiet.Open(silent.B()), SerialOpenOk);
    AddSystem("Ham", "Callsign=W1AW\r\nSystemPassword=pw\r\n");
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIpro");
    CommonIni->WriteString("Hardware", "PTC-IIpro Port", "COM7:38400,N,8,1");
    TWizardForm* w = Open({silent.A()}, {});
    // COM7 is not among the ports of the machine, yet it comes first in the list because the page
    // shows it. Without it, just the silent port is searched.
    w->ChooseSearchPorts = [](QList<TModemSearchPort>&, QList<bool>& ticked) {
        ticked[0] = false;  // the shown COM7 is left out
        return true;
    };
    w->FindCOMbuttonClick();
    ASSERT_TRUE(WaitForSearch(w));
    EXPECT_FALSE(w->LastSearch.Found);
    // Comparing the whole list also proves that the user is told exactly once.
    EXPECT_EQ(asked_, QByteArrayList({"PTC-II-family modem not found,\r\nmake sure that it is connected and powered on."}));
    EXPECT_EQ(UnicodeToAnsi(w->ModemPortBox->currentText()), "COM7");
    EXPECT_EQ(UnicodeToAnsi(w->ModemBaudBox->currentText()), "38400");
    EXPECT_EQ(w->SelectedModemType(), "PTC-IIpro");
}

TEST_F(WizardFormTest, PluggedInUsbModemOfAnotherKindIsAskedAbout)
{
    AddSystem("Ham", "Callsign=W1AW\r\n");
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIpro");
    TWizardForm* w = Open();
    // Set after Open, so the question comes from the click on a modem type and not from opening
    // the form.
    usbModem_ = "DR-7800";
    usbPort_ = "COM34:115200";
    answer_ = mbNo;
    // With the answer No, the clicked type stays selected although another modem is plugged in.
    w->PTCIIexButton->click();
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_[0].contains("DR-7800")) << asked_[0].constData();
    EXPECT_EQ(w->SelectedModemType(), "PTC-IIex");
    answer_ = mbYes;
    // With Yes, the detected modem replaces the clicked type. Its port text holds two values:
    // "COM34:115200" is split into the port box and the speed box.
    w->PTCIIproButton->click();
    EXPECT_EQ(w->SelectedModemType(), "DR-7800");
    EXPECT_EQ(UnicodeToAnsi(w->ModemPortBox->currentText()), "COM34");
    EXPECT_EQ(UnicodeToAnsi(w->ModemBaudBox->currentText()), "115200");
}

TEST_F(WizardFormTest, RerunStoresNewRadioPortAndTypedAddress)
{
    AddSystem("Ham", "Callsign=W1AW\r\nSystemPassword=pw\r\n");
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIex");
    CommonIni->WriteString("Hardware", "PTC-IIex Port", "COM1:57600,N,8,1");
    CommonIni->WriteString("Hardware", "Radio Type*", "Kenwood");
    // The framing N,8,2 differs from the usual N,8,1, so the test can see whether it is kept when
    // just the port changes.
    CommonIni->WriteString("Hardware", "RadioPort", "COM4:4800,N,8,2");
    CommonIni->WriteInteger("Hardware", "Control Mode", 1);
    CommonIni->WriteString("Hardware", "VFO/Memory", "B");
    TWizardForm* w = Open({"COM1", "COM4", "COM5"}, {});
    while (w->CurrentPage() != TWizardForm::RadioPage)
        w->NextButtonClick();
    EXPECT_TRUE(w->RadioYesButton->isChecked());
    EXPECT_FALSE(w->ModemPortButton->isEnabled());  // the PTC-IIex has no control port
    EXPECT_TRUE(w->ComPortButton->isChecked());
    EXPECT_EQ(UnicodeToAnsi(w->RadioPortBox->currentText()), "COM4");
    EXPECT_EQ(w->RadioPortBox->findText(QStringLiteral("COM1")), -1);
    w->RadioPortBox->setCurrentText(QStringLiteral("COM5"));
    while (w->CurrentPage() != TWizardForm::FinishPage)
        w->NextButtonClick();
    w->NextButtonClick();
    // The port name alone is replaced: COM4:4800,N,8,2 becomes COM5:4800,N,8,2.
    EXPECT_EQ(Common("RadioPort"), "COM5:4800,N,8,2");
    EXPECT_EQ(Common("Control Mode"), "1");
    EXPECT_EQ(Common("VFO/Memory"), "B");  // same radio: the rest stays

    // An Icom marine radio with the cable on the clone jack and an address of the operator's.
    TWizardForm* again = Open({"COM1", "COM4", "COM5"}, {});
    while (again->CurrentPage() != TWizardForm::RadioPage)
        again->NextButtonClick();
    again->RadioTypeBox->setCurrentText(QStringLiteral("Icom-M700pro"));
    // Choosing the radio fills in its default address. The one typed next must win over it when
    // Finish stores the settings.
    EXPECT_EQ(UnicodeToAnsi(again->RadioAddressEdit->text()), "02");
    Type(again->RadioAddressEdit, "05");
    EXPECT_TRUE(again->PageEnabled(TWizardForm::Radio2Page));
    again->NextButtonClick();
    ASSERT_EQ(again->CurrentPage(), TWizardForm::Radio2Page);
    again->CloneButton->click();
    again->NextButtonClick();
    EXPECT_TRUE(Text(again->FinishLabel).contains("Remote-ID is set to 02")) << Text(again->FinishLabel).constData();
    again->NextButtonClick();
    EXPECT_EQ(Common("IcomAddress"), "05");
    // The two keys can differ: "Radio Type*" keeps the model that was chosen, while RadioType
    // becomes Icom-NMEA for the clone jack. For the Icom-M802 in the first test both were the
    // same.
    EXPECT_EQ(Common("RadioType"), "Icom-NMEA");
    EXPECT_EQ(Common("Radio Type*"), "Icom-M700pro");
    // Unlike the change of port above, a change of radio drops the old framing N,8,2.
    EXPECT_EQ(Common("RadioPort"), "COM5:4800");
}

// A re-run that passes every page unchanged keeps the modem's stored port: a network modem's
// address and port as well as a serial port.
TEST_F(WizardFormTest, RerunWithoutChangesKeepsTheModemPort)
{
    // Each case gives the stored port and the part shown in the box. The address may contain a
    // colon itself, so the speed starts after the last one: localhost:T8300:115200,N,8,1 is shown
    // as localhost:T8300.
    const struct
    {
        const char* type;
        QByteArray port, shown;
    } cases[] = {
        {"PTC-IInet", "192.168.1.20:6000:115200,N,8,1", "192.168.1.20:6000"},
        {"DR-7800", "localhost:T8300:115200,N,8,1", "localhost:T8300"},
        {"PTC-IIex", "COM1:57600,N,8,1", "COM1"},
    };
    AddSystem("Ham", "Callsign=W1AW\r\nSystemPassword=pw\r\n");
    CommonIni->WriteString("Hardware", "Radio Type*", "Kenwood");
    CommonIni->WriteString("Hardware", "RadioPort", "COM4:4800,N,8,2");
    CommonIni->WriteInteger("Hardware", "Control Mode", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CommonIni->WriteString("Hardware", "DecoderType", c.type);
        CommonIni->WriteString("Hardware", QByteArray(c.type) + " Port", c.port);
        TWizardForm* w = Open({"COM1", "COM4"}, {});
        // The limit of ten clicks keeps a page that refuses to go on from hanging the test; the
        // assertion after the loop then prints the hint.
        for (int i = 0; i < 10 && w->CurrentPage() != TWizardForm::HFModemPage; ++i)
            w->NextButtonClick();
        ASSERT_EQ(w->CurrentPage(), TWizardForm::HFModemPage) << w->HintText().constData();
        EXPECT_EQ(UnicodeToAnsi(w->ModemPortBox->currentText()), c.shown);
        for (int i = 0; i < 10 && w->CurrentPage() != TWizardForm::FinishPage; ++i)
            w->NextButtonClick();
        ASSERT_EQ(w->CurrentPage(), TWizardForm::FinishPage) << w->HintText().constData();
        w->NextButtonClick();
        EXPECT_EQ(Common(QByteArray(c.type + QByteArray(" Port")).constData()), c.port);
        EXPECT_EQ(Common("RadioPort"), "COM4:4800,N,8,2");
        // Also clears form_, so each case starts with a new wizard that reads the port just
        // stored.
        delete w;
    }
}

// Finish on a full disk says that settings could not be written and leaves the wizard open on its
// last page, with the files as they were; Finish again once the disk has room stores the choice.
TEST_F(WizardFormTest, FinishThatCannotWriteSaysSoAndStaysOpen)
{
    AddSystem("Ham", "Callsign=W1AW\r\nSystemPassword=pw\r\n");
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIex");
    CommonIni->WriteString("Hardware", "PTC-IIex Port", "COM1:57600,N,8,1");
    CommonIni->WriteString("Hardware", "Radio Type*", "Kenwood");
    CommonIni->WriteString("Hardware", "RadioPort", "COM4:4800,N,8,2");
    CommonIni->WriteInteger("Hardware", "Control Mode", 1);
    TWizardForm* w = Open({"COM1", "COM4", "COM5"}, {});
    for (int i = 0; i < 10 && w->CurrentPage() != TWizardForm::CallsignsPage; ++i)
        w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::CallsignsPage);
    // Changes the callsign so that Finish has something new to write to the system's file.
    w->CallsignEdit->setText(QStringLiteral("W1XYZ"));
    for (int i = 0; i < 10 && w->CurrentPage() != TWizardForm::FinishPage; ++i)
        w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TWizardForm::FinishPage) << w->HintText().constData();

    // Both files in one text, so a single comparison shows that neither was changed by the failed
    // Finish.
    const QByteArray before = File() + ReadFileToString(root_ + "System.Ham.ini");
    // Makes writes under the test's root fail with "no space left on device" for the one click
    // that follows.
    SetFileWriteFault(root_, ENOSPC);
    w->NextButtonClick();
    // Cleared right after the click and before the first assertion, so a failing test cannot leave
    // the fault active for the tests after it.
    SetFileWriteFault(QByteArray(), 0);
    // Stops the test when nothing was asked, because last() must not be called on an empty list.
    ASSERT_FALSE(asked_.isEmpty());
    EXPECT_TRUE(asked_.last().startsWith("Some settings could not be written")) << asked_.last().constData();
    EXPECT_NE(w->ModalResult(), mrOk);
    EXPECT_EQ(w->CurrentPage(), TWizardForm::FinishPage);
    EXPECT_EQ(File() + ReadFileToString(root_ + "System.Ham.ini"), before);

    // The same wizard is used again without entering anything anew, so the failed attempt must
    // have kept the changed callsign.
    w->NextButtonClick();
    EXPECT_EQ(w->ModalResult(), mrOk);
    // Read through a new TIniFile2, so the value comes from the file and not from the live entry.
    EXPECT_EQ(TIniFile2(root_ + "System.Ham.ini").ReadString("Settings", "Callsign", ""), "W1XYZ");
}

}  // namespace
