// The modem and radio connection panel offscreen: what a modem or radio choice changes, the USB
// question, what is written at once, and what the panel saves into its section.

#include "ModemPropFormette.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "RadioOptionsForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Gives each test its own temporary directory holding a Common.ini and a User.ini, and builds
// panels on them through Panel(). A test stores the keys it needs in common_ first and then builds
// the panel, drives its widgets or handlers, and reads the outcome from the widgets, from asked_
// or back from common_.
class ModemPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets need a QApplication; a plain QCoreApplication is not enough, so the cast checks
        // the kind and not just that an instance exists.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        // Created only once the directory is known to be valid; if SetUp stops earlier, both
        // pointers stay null and the test body does not run.
        common_ = std::make_unique<TIniFile2>(QFile::encodeName(dir_.path()) + "/Common.ini");
        user_ = std::make_unique<TIniFile2>(QFile::encodeName(dir_.path()) + "/User.ini");
    }
    // The options carry raw pointers to the fixture's stores and Ask captures the fixture, so a
    // panel must not outlive the test body that made it.
    std::unique_ptr<TModemPropFormette> Panel(const QByteArray& section = "Hardware")
    {
        TModemPropFormette::TOptions options;
        options.Common = common_.get();
        options.User = user_.get();
        options.Scan = false;
        // A fixed list keeps the result independent of the machine's ports. It is not a limit:
        // tests below store COM5 or find COM33, and the panel still keeps them.
        options.Ports = {"COM1", "COM3"};
        options.StationModem = true;
        auto panel = std::make_unique<TModemPropFormette>(nullptr, section, options);
        // The answer is read when the question comes, so a test can change answer_ while the panel
        // is alive and get the other branch on the next choice.
        panel->Ask = [this](const QByteArray& text, int, int) {
            asked_ << text;
            return answer_;
        };
        return panel;
    }
    static void Choose(TModemPropFormette& panel, const char* modem)
    {
        panel.DecoderBox->setCurrentText(AnsiToUnicode(QByteArray(modem)));
        // Called directly so that the handler runs even when the modem is already the current one;
        // the USB and network tests choose the same type again and depend on this.
        panel.DecoderBoxChange();
    }
    static void ChooseRadio(TModemPropFormette& panel, const char* radio)
    {
        // No handler is called here: the panel has to react to the change of the edit text itself.
        panel.RadioTypeBox->setEditText(AnsiToUnicode(QByteArray(radio)));
    }

    // Declared before the stores, so it is destroyed after them and the directory still exists
    // while they close.
    QTemporaryDir dir_;
    std::unique_ptr<TIniFile2> common_, user_;
    QByteArrayList asked_;
    // No by default, so a question a test did not expect cannot switch the modem.
    int answer_ = mbNo;
};

}  // namespace

TEST_F(ModemPanelTest, RadioChoiceAppliesItsDefaults)
{
    common_->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    common_->WriteInteger("Hardware", "Control Mode", 1);
    auto panel = Panel();
    ChooseRadio(*panel, "Icom-M802");
    // The file holds just the modem type and the control mode, so the address, baud rate and
    // centre frequency checked here cannot have been read from it.
    EXPECT_EQ(panel->IcomAddrBox->text(), QStringLiteral("08"));
    EXPECT_EQ(panel->RadioBaudBox->currentText(), QStringLiteral("4800"));
    EXPECT_TRUE(panel->DialCenter->isChecked());
    EXPECT_EQ(panel->CenterFreqBox->text(), QStringLiteral("1500"));
    EXPECT_TRUE(panel->USBbutton->isChecked());

    // AFSK on an Icom-M710 ticks "marine" and sets 1700 Hz.
    ChooseRadio(*panel, "Icom-M710");
    panel->AFSKbutton->setChecked(true);
    // setChecked() does not emit clicked(), so the click handler is called by hand after the
    // button is set.
    panel->AudioModeClick(RadioModeAFSK);
    EXPECT_TRUE(panel->DialCenter->isChecked());
    EXPECT_EQ(panel->CenterFreqBox->text(), QStringLiteral("1700"));

    // Another control mode keeps the type but unticks "marine".
    panel->ControlModeClick(RadioControlDirectModem);
    EXPECT_EQ(panel->RadioTypeBox->currentText(), QStringLiteral("Icom-M710"));
    EXPECT_FALSE(panel->DialCenter->isChecked());

    // A modem without radio control through it switches "via PTC-II" off.
    panel->ControlModeClick(RadioControlViaModem);
    // Control is back on "via modem" before this choice; without that step there would be nothing
    // for the modem change to switch off.
    Choose(*panel, "PTC-IIe");
    EXPECT_TRUE(panel->RadioNone->isChecked());
}

TEST_F(ModemPanelTest, KenwoodBaudIsRememberedAtOnce)
{
    common_->WriteString("Hardware", "DecoderType", "PTC-II");
    common_->WriteInteger("Hardware", "Control Mode", 1);
    // The asterisk is part of the key name.
    common_->WriteString("Hardware", "Radio Type*", "Kenwood");
    auto panel = Panel();
    panel->RadioBaudBox->setEditText(QStringLiteral("9600"));
    // SaveSettings() is never called here, so the value can only have been written by the edit
    // itself, under a key that carries the radio's name.
    EXPECT_EQ(common_->ReadString("Hardware", "Kenwood baud", ""), "9600");
}

TEST_F(ModemPanelTest, UsbSearchAsksBeforeSwitchingTheModem)
{
    common_->WriteString("Hardware", "DecoderType", "PTC-II");
    common_->WriteString("Hardware", "PTC-IIusb Port", "COM1:115200,N,8,1");
    auto panel = Panel();
    // The search reports another type than the one chosen, which is what raises the question. Its
    // port has the form "name:baud": from "COM33:115200" the question and the port box show just
    // COM33.
    panel->FindUsbModem = [](QByteArray& type, QByteArray& port) {
        type = "PTC-IIIusb";
        port = "COM33:115200";
        return true;
    };
    Choose(*panel, "PTC-IIusb");
    // Fatal on purpose: the next line indexes asked_[0], which must not happen on an empty list.
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_EQ(asked_[0], "Selected modem not found, but\r\nPTC-IIIusb modem found on COM33\r\nSelect the PTC-IIIusb modem?");
    EXPECT_EQ(panel->DecoderType, "PTC-IIusb");  // No keeps the type and its stored port
    EXPECT_EQ(panel->ComPortBox->currentText(), QStringLiteral("COM1"));
    answer_ = mbYes;
    Choose(*panel, "PTC-IIusb");
    EXPECT_EQ(panel->DecoderType, "PTC-IIIusb");
    EXPECT_EQ(panel->ComPortBox->currentText(), QStringLiteral("COM33"));
}

TEST_F(ModemPanelTest, OpeningNeverChangesTheModem)
{
    common_->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    common_->WriteString("Hardware", "PTC-IIusb Port", "COM3:57600,N,8,1");
    // Taken before the panel exists, so that the same reading afterwards shows whether
    // construction alone wrote to the section.
    const QByteArray before = common_->ReadSectionKeysText("Hardware");
    auto panel = Panel();
    EXPECT_EQ(panel->DecoderType, "PTC-IIusb");
    // The second field of the stored port "COM3:57600,N,8,1".
    EXPECT_EQ(panel->BaudRateBox->currentText(), QStringLiteral("57600"));
    EXPECT_TRUE(asked_.isEmpty());
    EXPECT_EQ(common_->ReadSectionKeysText("Hardware"), before);
}

TEST_F(ModemPanelTest, ChannelSectionSavesItsOwnKeys)
{
    common_->WriteString("Hardware", "DecoderType", "DR-7800");
    common_->WriteString("Hardware", "DR-7800 Port", "COM3:115200,N,8,1");
    common_->WriteString("Hardware", "Radio Type*", "Yaesu");
    common_->WriteString("Hardware", "RadioPort", "COM5:4800,N,8,2");
    common_->WriteInteger("Hardware", "Control Mode", 1);
    // Nothing is stored under "HF Terminal-1", so the panel reads from "Hardware" but still saves
    // under its own section name.
    auto panel = Panel("HF Terminal-1");
    EXPECT_EQ(panel->ReadSection, "Hardware");
    EXPECT_EQ(panel->DecoderType, "DR-7800");
    ASSERT_TRUE(panel->SaveSettings());
    EXPECT_EQ(common_->ReadString("HF Terminal-1", "DecoderType", ""), "DR-7800");
    EXPECT_EQ(common_->ReadString("HF Terminal-1", "DR-7800 Port", ""), "COM3:115200,N,8,1");
    // The whole string must survive reading and saving, the 2 stop bits and a port outside the
    // offered list included.
    EXPECT_EQ(common_->ReadString("HF Terminal-1", "RadioPort", ""), "COM5:4800,N,8,2");
    EXPECT_EQ(common_->ReadString("HF Terminal-1", "Control Mode", ""), "1");
}

TEST_F(ModemPanelTest, NetworkSearchOnlyWhenAsked)
{
    common_->WriteString("Hardware", "DecoderType", "PTC-IInet");
    int probes = 0;
    auto panel = Panel();
    // Counts its calls, so the test can tell choosing the modem (0) from pressing the button (1).
    panel->DiscoverNetworkModemAddress = [&probes] {
        ++probes;
        return QByteArray("192.168.1.20:6000");
    };
    Choose(*panel, "PTC-IInet");
    EXPECT_EQ(probes, 0);
    // Looked up by object name; if the button is renamed, findChild() returns null and the
    // assertion stops the test before the click.
    auto* search = panel->findChild<QPushButton*>(QStringLiteral("NetworkSearchButton"));
    ASSERT_NE(search, nullptr);
    search->click();
    EXPECT_EQ(probes, 1);
    // The ":6000" stays with the address here, whereas for a serial port the part after the colon
    // goes to the baud box.
    EXPECT_EQ(panel->ComPortBox->currentText(), QStringLiteral("192.168.1.20:6000"));
    EXPECT_EQ(panel->BaudRateBox->currentText(), QStringLiteral("115200"));
}

// The modes button offers the Icom marine mode labels or the Icom CI-V filter codes of the radio
// type, in the "Hardware" section whichever section the panel edits; OK stores (the labels
// upper-cased), Cancel stores nothing, and each showing reads the file again.
TEST_F(ModemPanelTest, ModesButtonOpensTheIcomDialogOfTheRadioType)
{
    common_->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    common_->WriteInteger("Hardware", "Control Mode", 1);
    auto panel = Panel();
    struct Case {
        const char* radio;
        bool shown;
    };
    for (const Case& c : {Case{"Icom-M802", true}, Case{"Icom-710", true}, Case{"Icom-CIV", true},
                          Case{"Kenwood", false}, Case{"Yaesu-817", false}, Case{"SEA-235", false}}) {
        ChooseRadio(*panel, c.radio);
        // The panel itself is never shown, so isVisible() would be false in each case;
        // isVisibleTo() tells whether the button would show along with the panel.
        EXPECT_EQ(panel->ModesButton->isVisibleTo(panel.get()), c.shown) << c.radio;
    }

    // Marine labels: defaults shown, typed text stored upper-cased on OK.
    ChooseRadio(*panel, "Icom-M802");
    // Counts the timer callbacks that ran: if no dialog opened, the checks inside them would be
    // skipped silently, and this count reveals it.
    int shown = 0;
    // Queued before the click because ModesButtonClick() does not return until the dialog closes;
    // the timer fires in the dialog's event loop and must close it, or the test hangs.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(M710ModeForm, nullptr);
        ++shown;
        EXPECT_EQ(M710ModeForm->windowTitle(), QStringLiteral("Icom M710 Settngs"));
        EXPECT_EQ(M710ModeForm->USBbox->text(), QStringLiteral("J3E"));
        EXPECT_EQ(M710ModeForm->CWbox->text(), QStringLiteral("A1A"));
        M710ModeForm->USBbox->setText(QStringLiteral("usb"));
        M710ModeForm->OKbutton->click();
    });
    panel->ModesButtonClick();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(common_->ReadString("Hardware", "Icom-710 USB", ""), "USB");
    // The LSB box was not touched, yet OK stores its default too.
    EXPECT_EQ(common_->ReadString("Hardware", "Icom-710 LSB", ""), "LSB");

    // Shown again it reads the file again; Cancel leaves it.
    common_->WriteString("Hardware", "Icom-710 USB", "J3E");
    QTimer::singleShot(0, [&] {
        ASSERT_NE(M710ModeForm, nullptr);
        ++shown;
        // The last OK stored "USB", so J3E can only come from the file as just rewritten.
        EXPECT_EQ(M710ModeForm->USBbox->text(), QStringLiteral("J3E"));
        M710ModeForm->USBbox->setText(QStringLiteral("XYZ"));
        // Closing the window counts as Cancel: XYZ must not reach the file.
        M710ModeForm->close();
    });
    panel->ModesButtonClick();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(common_->ReadString("Hardware", "Icom-710 USB", ""), "J3E");

    // CI-V filter codes, two digits.
    ChooseRadio(*panel, "Icom-CIV");
    QTimer::singleShot(0, [&] {
        ASSERT_NE(IcomFilterOptionForm, nullptr);
        ++shown;
        EXPECT_EQ(IcomFilterOptionForm->windowTitle(), QStringLiteral("Icom Filter Settngs"));
        EXPECT_EQ(IcomFilterOptionForm->NormalFilterBox->text(), QStringLiteral("01"));
        EXPECT_EQ(IcomFilterOptionForm->WideFilterBox->text(), QStringLiteral("00"));
        IcomFilterOptionForm->NarrowFilterBox->setText(QStringLiteral("03"));
        IcomFilterOptionForm->OKbutton->click();
    });
    panel->ModesButtonClick();
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(common_->ReadString("Hardware", "Narrow Filter", ""), "03");

    // The dialogs go with the panel.
    panel.reset();
    // The global pointers must be null again once the owning panel is gone, not left pointing at
    // deleted dialogs.
    EXPECT_EQ(M710ModeForm, nullptr);
    EXPECT_EQ(IcomFilterOptionForm, nullptr);
}

// On an HF server channel the modes button edits the channel's own section, where its radio reads
// the mode labels and filter codes; two channels' panels each keep to their own.
TEST_F(ModemPanelTest, ModesButtonWritesThePanelsOwnSection)
{
    for (const char* section : {"HF Terminal-1", "HF Terminal-2"}) {
        common_->WriteString(section, "DecoderType", "PTC-IIusb");
        common_->WriteInteger(section, "Control Mode", 1);
    }
    auto first = Panel("HF Terminal-1");
    auto second = Panel("HF Terminal-2");
    auto setLabel = [&](TModemPropFormette& panel, const char* text) {
        ChooseRadio(panel, "Icom-M710");
        // Capturing by reference, the parameter "text" included, works because the callback runs
        // inside ModesButtonClick(), before setLabel returns.
        QTimer::singleShot(0, [&] {
            ASSERT_NE(M710ModeForm, nullptr);
            M710ModeForm->USBbox->setText(QString::fromLatin1(text));
            M710ModeForm->OKbutton->click();
        });
        panel.ModesButtonClick();
    };
    setLabel(*first, "usb");
    // A different label from the first channel's, so a write to the wrong section would show in
    // one of the two readings below.
    setLabel(*second, "j2b");
    EXPECT_EQ(common_->ReadString("HF Terminal-1", "Icom-710 USB", ""), "USB");
    EXPECT_EQ(common_->ReadString("HF Terminal-2", "Icom-710 USB", ""), "J2B");
    // Checks that the key is absent, since a label written to the shared section as well would not
    // show in the channel readings.
    EXPECT_FALSE(common_->ValueExists("Hardware", "Icom-710 USB"));

    ChooseRadio(*second, "Icom-CIV");
    QTimer::singleShot(0, [&] {
        ASSERT_NE(IcomFilterOptionForm, nullptr);
        IcomFilterOptionForm->NarrowFilterBox->setText(QStringLiteral("03"));
        IcomFilterOptionForm->OKbutton->click();
    });
    second->ModesButtonClick();
    EXPECT_EQ(common_->ReadString("HF Terminal-2", "Narrow Filter", ""), "03");
    EXPECT_FALSE(common_->ValueExists("Hardware", "Narrow Filter"));
    // The first channel's dialog went when the second made its own; the second's goes with it.
    second.reset();
    // The first panel is still alive here, so the pointers are cleared by the second panel's end
    // alone.
    EXPECT_EQ(M710ModeForm, nullptr);
    EXPECT_EQ(IcomFilterOptionForm, nullptr);
}
