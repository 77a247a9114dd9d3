// The frequency control window offscreen: typed and stepped frequencies reach the radio thread,
// and memory entries survive closing and reopening.

#include "FrequencyControlForm.h"
#include "IniFile2.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>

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
