// The HF server window offscreen: its tabs and status panels, a channel enabled through the
// decoder list, the scan-cycle timer and the close.

#include "HFServerForm.h"

#include "DecoderList.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "LoopDrivers.h"
#include "RadioControlThread.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "SpectrumForm.h"
#include "SubTimer.h"
#include "SystemsList.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QToolButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A radio thread that never runs.
class THFFormQuietRadio : public TRadioControlThread
{
public:
    void Resume() override {}
    bool OpenRadioPort() override { return true; }
    bool Stop() override { return true; }
};

class HFServerFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        UserIni->WriteString(LocalLoopSection, LocalLoopFileKey, root_ + "LocalLoop.txt");
        CommonIni->WriteInteger("HF Server", "Channel count", 3);
        for (int n : {1, 3}) {
            const QByteArray section = "HF Terminal-" + QByteArray::number(n);
            CommonIni->WriteString(section, "DecoderType", "Local Loop");
            CommonIni->WriteString(section, "Local Loop Port", ":57600,N,8,1");
            CommonIni->WriteBool(section, "Enabled", false);
        }
        TIniFile2 ini(root_ + "System.Tidewick.ini");
        ini.WriteString("Settings", "Callsign", "K1AAA");
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System.Tidewick.ini", "Tidewick");
        entry->Callsign = "K1AAA";
        systems_.List().Add(std::move(entry));
        DefaultSystem = SystemsList->EnabledEntry(0);
        InstallLoopDriverCreators();
    }
    void TearDown() override
    {
        delete form_;
        InstallDriverCreator(TDriverFamily::LocalLoop, {});
        InstallDriverCreator(TDriverFamily::DStar, {});
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_;
    ScopedTestClock clock_{46000.5};
    std::unique_ptr<ScopedSettingsStores> stores_;
    ScopedSystemsList systems_;
    QPointer<THFServerForm> form_;
};

}  // namespace

TEST_F(HFServerFormTest, TabsPanelsScanTimerAndAChannelThroughTheDecoderList)
{
    form_ = new THFServerForm(nullptr);
    ASSERT_EQ(form_->PageControl->count(), 3);
    EXPECT_EQ(form_->PageControl->tabText(0), QStringLiteral("Status"));
    EXPECT_EQ(form_->PageControl->tabText(1), QStringLiteral("Chan 1"));
    EXPECT_EQ(form_->PageControl->tabText(2), QStringLiteral("Chan 3"));
    EXPECT_EQ(form_->ChannelForm(2), nullptr);
    ASSERT_TRUE(form_->ChannelForm(3));
    EXPECT_EQ(form_->ChannelForm(3)->Channel().Decoder, nullptr);  // created disabled
    EXPECT_EQ(form_->ChannelOrder(), QVector<int>({0, 1, 2, 3}));

    // A click on channel 3's status panel shows channel 3's tab.
    form_->ChannelForm(3)->StatusPanel->GroupBoxClick();
    EXPECT_EQ(form_->PageControl->currentIndex(), 2);

    // The scan cycle runs from its sub-timer and comes back one interval later.
    EXPECT_NEAR((form_->ScanTimer()->DueTime() - ProgramNow()) * 86400, 2.0, 0.01);
    form_->ScanCycleTick();
    EXPECT_EQ(form_->ScanCycle().Phase(), THFScanCycle::TPhase::Idle);
    EXPECT_NEAR((form_->ScanTimer()->DueTime() - ProgramNow()) * 86400, 2.0, 0.01);

    // Enabling channel 1 takes the loop driver from the decoder list; its tick initialises it.
    THFChannel& one = form_->ChannelForm(1)->Channel();
    one.EnabledButtonClick(true);
    ASSERT_NE(one.Decoder, nullptr);
    EXPECT_EQ(DecoderList().Count(), 1);
    for (int i = 0; i < 30 && !one.ModemInitialised; ++i) {
        AdvanceTestClock(0.1);
        RunDueSubTimers();
    }
    EXPECT_TRUE(one.ModemInitialised);
    EXPECT_TRUE(form_->ChannelForm(1)->StatusPanel->CallsignBox->isHidden());  // one callsign only
    one.RxFrequency = 7050.5;
    form_->ChannelForm(1)->SpectrumButtonClick();
    ASSERT_NE(form_->ChannelForm(1)->Spectrum(), nullptr);
    EXPECT_EQ(form_->ChannelForm(1)->Spectrum()->FreqBox->text(), QStringLiteral("7050.500"));  // the channel's
    form_->UpdateCaption();
    EXPECT_TRUE(form_->windowTitle().startsWith(QStringLiteral("HF Server (")));

    // Closing frees the channels, which give their modems back.
    form_->close();
    EXPECT_EQ(DecoderList().Count(), 0);
}

// The server runs in the background: "Hide" and minimising put it out of sight (it has no taskbar
// button of its own) and bring the main window back; the window and its channels go on.
TEST_F(HFServerFormTest, HideAndMinimiseRunItInTheBackgroundAndShowTheMainWindow)
{
    QWidget owner;
    form_ = new THFServerForm(&owner);
    for (const bool minimise : {false, true}) {
        SCOPED_TRACE(minimise);
        owner.hide();
        form_->showNormal();
        ASSERT_TRUE(form_->isVisible());
        if (minimise)
            form_->setWindowState(form_->windowState() | Qt::WindowMinimized);
        else
            form_->CloseButton->click();
        QCoreApplication::processEvents();
        ASSERT_TRUE(form_);
        EXPECT_FALSE(form_->isVisible());
        EXPECT_TRUE(owner.isVisible());
        EXPECT_TRUE(form_->ChannelForm(1));
    }
    delete form_;
}

// The transmit buttons of the tools panel follow the channel: a test transmission that another one
// replaced, or that Escape stopped, shows its button released, and the next click starts it again.
TEST_F(HFServerFormTest, ToolsTransmitButtonsShowWhatTheChannelSends)
{
    CommonIni->WriteBool("HF Terminal-1", "Enabled", true);
    form_ = new THFServerForm(nullptr);
    TSimpleTermForm& page = *form_->ChannelForm(1);
    THFChannel& one = page.Channel();
    ASSERT_NE(one.Decoder, nullptr);
    for (int i = 0; i < 30 && !one.ModemInitialised; ++i) {
        AdvanceTestClock(0.1);
        RunDueSubTimers();
    }
    ASSERT_TRUE(one.ModemInitialised);
    page.TestButton->click();
    ASSERT_TRUE(one.Controls.ToolsShown);

    page.FSKbutton->click();
    EXPECT_TRUE(one.FSKXmitDown);
    EXPECT_EQ(one.Decoder->LinkState.load(), lsUnproto);
    page.ToneButton->click();  // the tone replaces the FSK transmission
    page.SyncControls();
    EXPECT_FALSE(page.FSKbutton->isChecked());
    EXPECT_TRUE(page.ToneButton->isChecked());
    EXPECT_EQ(one.Decoder->LinkState.load(), lsToneGen);

    EXPECT_TRUE(one.EscapeInTools());
    EXPECT_FALSE(page.ToneButton->isChecked());
    page.FSKbutton->click();  // one click starts it again
    EXPECT_TRUE(one.FSKXmitDown);
    EXPECT_EQ(one.Decoder->LinkState.load(), lsUnproto);
    page.SyncControls();
    EXPECT_TRUE(page.FSKbutton->isChecked());
    page.TestButton->click();  // closing the panel stops it
    EXPECT_FALSE(page.FSKbutton->isChecked());
    EXPECT_NE(one.Decoder->LinkState.load(), lsUnproto);
}

// A channel with a power meter shows its "Power / SWR" panel beside the status panels while the
// tools panel is closed; the radio's readings leave panel 0 for it.
TEST_F(HFServerFormTest, PowerMeterPanelIsShownWithTheToolsClosed)
{
    CommonIni->WriteBool("HF Terminal-1", "Enabled", true);
    CommonIni->WriteString("HF Terminal-1", "PowerMaster Port", root_ + "no-such-meter:38400,N,8,1");
    form_ = new THFServerForm(nullptr);
    TSimpleTermForm& page = *form_->ChannelForm(1);
    THFChannel& one = page.Channel();
    EXPECT_FALSE(page.PowerLabel->isVisibleTo(&page));
    for (int i = 0; i < 30 && !one.ModemInitialised; ++i) {
        AdvanceTestClock(0.1);
        RunDueSubTimers();
    }
    ASSERT_TRUE(one.ModemInitialised);
    ASSERT_NE(one.PowerMeter(), nullptr);
    EXPECT_FALSE(one.Controls.ToolsShown);
    EXPECT_TRUE(page.PowerLabel->isVisibleTo(&page));
    EXPECT_EQ(page.PowerLabel->text(), QStringLiteral("Power / SWR: no reading"));
}

TEST_F(HFServerFormTest, ChannelRadioTakesTheFrequencyCorrectionAsTyped)
{
    InstallRadioControlCreator([] { return std::make_unique<THFFormQuietRadio>(); });
    const struct {
        const char* typed;
        double expected;
    } cases[] = {{"1.5", 1.5}, {"1,5", 1.5}, {"-0,25", -0.25}, {"abc", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CommonIni->WriteString("HF Terminal-1", "Dial Offset Hz per MHz", c.typed);
        form_ = new THFServerForm(nullptr);
        THFChannel& one = form_->ChannelForm(1)->Channel();
        one.EnabledButtonClick(true);
        ASSERT_NE(one.Trx(), nullptr);
        EXPECT_DOUBLE_EQ(one.Trx()->DialCalibration.load(), c.expected);
        form_->close();
        delete form_;
    }
    InstallRadioControlCreator(nullptr);
}
