// The frequency control window offscreen: typed and stepped frequencies reach the radio thread,
// and memory entries survive closing and reopening.

#include "FrequencyControlForm.h"
#include "IniFile2.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QByteArray LastQueued(TRadioControlThread& thread)
{
    return thread.QueuedCount() ? thread.QueuedLine(thread.QueuedCount() - 1).replace(' ', "") : QByteArray();
}

}  // namespace

TEST(FrequencyControlForm, TunesStepsAndKeepsMemories)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toUtf8() + '/');
    TRadioControlThread thread;
    {
        TRadioTestForm form(nullptr, &thread);
        form.show();
        form.OffsetBox->setText(QStringLiteral("1500"));
        form.USBBtn->setChecked(true);
        form.RxBox->setText(QStringLiteral("14100.0"));
        EXPECT_EQ(LastQueued(thread), QByteArray("14098.500;14098.500;0;A"));
        form.StepButtons[1]->setChecked(true);  // 10 Hz
        form.Step(true, true);
        EXPECT_EQ(form.RxBox->text(), QStringLiteral("14100.01"));
        EXPECT_EQ(LastQueued(thread), QByteArray("14098.510;14098.510;0;A"));

        form.DuplexBox->setChecked(true);
        form.TxBox->setText(QStringLiteral("14105.0"));
        form.FSKBtn->setChecked(true);
        EXPECT_EQ(LastQueued(thread), QByteArray("14101.510;14106.500;1;A"));
        form.SaveButtonClick();
        form.SaveButtonClick();  // the same entry is kept once
        EXPECT_EQ(form.ListBox->count(), 1);
        form.OscillateButtonClick();
        EXPECT_TRUE(form.Oscillating());
        EXPECT_TRUE(form.LSBBtn->isChecked());
        form.close();
        EXPECT_FALSE(form.Oscillating());
    }
    EXPECT_EQ(UserIni->ReadString("Frequency Control", "Main Group.1", ""),
              QByteArray("14100.01/14105.0/FSK/A/"));
    {
        TRadioTestForm form(nullptr, &thread);
        form.show();
        ASSERT_EQ(form.ListBox->count(), 1);
        form.SelectEntry("7100.0//LSB/B/Nar");
        EXPECT_FALSE(form.DuplexBox->isChecked());
        EXPECT_EQ(LastQueued(thread), QByteArray("7101.500;7101.500;0;B"));
        EXPECT_EQ(thread.VFOMemory, QByteArray("A"));  // the terminal's commands keep the configured VFO
        form.ListBox->setCurrentRow(0);
        form.DeleteButtonClick();
        form.close();
    }
    EXPECT_EQ(UserIni->ReadString("Frequency Control", "Main Group.1", ""), QByteArray());
}

// The terminal keeps the window between openings: closing gives the radio back the mode it had when
// the window was opened this time, not the one of the first opening.
TEST(FrequencyControlForm, ClosingRestoresTheModeOfThisOpening)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toUtf8() + '/');
    TRadioControlThread thread;
    thread.SetRadioMode(2);  // USB
    TRadioTestForm form(nullptr, &thread);
    form.show();
    form.RxBox->setText(QStringLiteral("14100.0"));
    form.FSKBtn->setChecked(true);
    EXPECT_EQ(thread.RadioMode, 4);
    form.close();
    EXPECT_EQ(thread.RadioMode, 2);

    thread.SetRadioMode(3);  // the terminal moved the radio to LSB meanwhile
    form.show();
    form.CWBtn->setChecked(true);
    EXPECT_EQ(thread.RadioMode, 1);
    form.close();
    EXPECT_EQ(thread.RadioMode, 3);
}

// Each opening sets the buttons from the radio type: a marine Icom can tune and has no filter
// choice; a mode the radio lacks cannot be chosen; AFSK, else LSB, is the mode offered first. The
// arrows step their boxes, the groups may be separated by commas, and the place is kept.
TEST(FrequencyControlForm, OpeningFollowsTheRadioTypeAndTheArrowsStep)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toUtf8() + '/');
    UserIni->WriteString("Frequency Control", "Group List", "Main Group,Boat;Shore");
    UserIni->WriteString("Frequency Control", "Last Group", "Boat");
    UserIni->WriteString("Frequency Control", "Boat.1", "8414.5//USB/A/");
    UserIni->WriteString("Frequency Control", "Last Boat Entry", "8414.5//USB/A/");
    struct Case {
        const char* radioType;
        int controlMode;
        bool tune, filters;
    } const cases[] = {{"Icom-M802", 1, true, false}, {"Icom-M802", 0, false, false}, {"Kenwood", 1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radioType);
        TRadioControlThread thread;
        thread.RadioType = c.radioType;
        thread.ControlMode = c.controlMode;
        TRadioTestForm form(nullptr, &thread);
        form.show();
        EXPECT_EQ(form.TuneButton->isEnabled(), c.tune);
        EXPECT_EQ(form.NarrowBtn->isEnabled(), c.filters);
        EXPECT_EQ(form.WideBtn->isEnabled(), c.filters);
        const quint32 modes = thread.SupportedRadioModes();
        EXPECT_EQ(form.CWBtn->isEnabled(), (modes & 2u) != 0);
        EXPECT_EQ(form.AFSKBtn->isEnabled(), (modes & 32u) != 0);
        EXPECT_EQ(form.AMbtn->isEnabled(), (modes & 64u) != 0);
        EXPECT_FALSE(form.HelpButton->isEnabled());
        ASSERT_EQ(form.GroupBox->count(), 3);
        EXPECT_EQ(form.GroupBox->itemText(1), QStringLiteral("Boat"));
        EXPECT_EQ(form.GroupBox->currentText(), QStringLiteral("Boat"));
        // The group's last entry is shown and chooses its own mode.
        EXPECT_EQ(form.RxBox->text(), QStringLiteral("8414.5"));
        EXPECT_TRUE(form.USBBtn->isChecked());

        form.StepButtons[2]->setChecked(true);  // 100 Hz
        form.TrackBox->setChecked(true);
        form.DuplexBox->setChecked(true);
        form.TxBox->setText(QStringLiteral("8416.0"));
        form.RxUpButton->click();
        EXPECT_EQ(form.RxBox->text(), QStringLiteral("8414.6"));
        EXPECT_EQ(form.TxBox->text(), QStringLiteral("8416.1"));
        form.TxDownButton->click();
        form.TxDownButton->click();
        EXPECT_EQ(form.RxBox->text(), QStringLiteral("8414.4"));
        EXPECT_EQ(form.TxBox->text(), QStringLiteral("8415.9"));
        form.close();
    }
    EXPECT_FALSE(UserIni->ReadString("Display", "Radio Control Window Size", "").isEmpty());
    EXPECT_EQ(UserIni->ReadString("Frequency Control", "Group List", ""), QByteArray("Main Group;Boat;Shore"));

    // Without a saved entry the mode offered first is chosen: AFSK, else LSB.
    UserIni->WriteString("Frequency Control", "Last Group", "Shore");
    TRadioControlThread thread;
    thread.RadioType = "Icom-M802";
    TRadioTestForm form(nullptr, &thread);
    form.show();
    EXPECT_TRUE((thread.SupportedRadioModes() & 32u) ? form.AFSKBtn->isChecked() : form.LSBBtn->isChecked());
}
