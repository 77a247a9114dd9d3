// The autocall status rows and window.

#include "AutocallSchedule.h"
#include "AutocallStatus.h"
#include "AutocallStatusForm.h"

#include "DateTimeUtils.h"
#include "ProgramClock.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Gives a time of day as a fraction of a day with no date part: 6:00:00 is 21600 / 86400 = 0.25.
TDateTime AutocallTestTime(int h, int m, int s)
{
    return (h * 3600 + m * 60 + s) / 86400.0;
}

// Builds an entry whose slot and frequency list are the same in each test, so that only the
// station and the try figures vary. FrequencyIndex counts from 1: index 2 picks 10310.0, which the
// row shows between > and <.
std::unique_ptr<TAutocallListEntry> AutocallTestEntry(const char* station, int tries, int maxTries, TDateTime next)
{
    auto entry = std::make_unique<TAutocallListEntry>();
    entry->Station = station;
    entry->StartTime = AutocallTestTime(6, 0, 0);
    entry->EndTime = AutocallTestTime(8, 30, 0);
    entry->Frequencies = "7030.0,10310.0,14070.0";
    entry->FrequencyIndex = 2;
    entry->Tries = tries;
    entry->MaxTries = maxTries;
    entry->NextCallTime = next;
    return entry;
}

}  // namespace

TEST(AutocallStatusRows, SlotsStandbyAndNextTry)
{
    // The temporary entry is destroyed at the end of this statement, so the row has to hold its
    // own texts for the checks below.
    const TAutocallStatusRow standby = AutocallStatusRow(AutocallTestEntry("Standby", 0, 3, 0).get());
    EXPECT_EQ(standby[0], "06:00-08:30");
    EXPECT_EQ(standby[1], "Standby");
    EXPECT_EQ(standby[2], "7030.0,>10310.0<,14070.0");
    // The last three columns stay blank for Standby even though the entry has MaxTries 3.
    EXPECT_TRUE(standby[3].isEmpty() && standby[4].isEmpty() && standby[5].isEmpty());

    struct TCase {
        int tries, maxTries;
        TDateTime next;
        const char* nextText;
        const char* attempts;
    };
    // Tries that have reached the limit (3 of 3) show dashes. A limit of 0 does not stop the
    // calls, so 5 tries with no next time still show "now". A later next time is shown as a clock
    // time.
    const TCase cases[] = {
        {3, 3, 0, "---", "3/3"},
        {5, 0, 0, "now", "5/0"},
        {1, 3, AutocallTestTime(7, 15, 30), "07:15:30", "1/3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.nextText);
        const TAutocallStatusRow row = AutocallStatusRow(AutocallTestEntry("K1ABC", c.tries, c.maxTries, c.next).get());
        EXPECT_EQ(row[3], "no");
        EXPECT_EQ(row[4], c.nextText);
        EXPECT_EQ(row[5], c.attempts);
    }
    EXPECT_EQ(AutocallStatusRow(nullptr)[0], "(empty)");
}

TEST(AutocallStatusWindow, WithoutATerminalTheActivityLabelsAreGreyed)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    // The fraction .5 is noon, which the time label has to show as 12:00:00 whatever the real time
    // is.
    ScopedTestClock clock(46000.5);
    TAutocallSchedule schedule;
    schedule.List = std::make_unique<TAutocallList>();
    schedule.List->SetEntry(schedule.List->NewEntry(), AutocallTestEntry("K1ABC", 0, 3, 0));
    // Only two sources are set. The enabled label follows the first, the single grid row comes
    // from the second, and the labels expected to be grey have no source behind them.
    TAutocallStatusSources sources;
    sources.AutocallEnabled = [] { return true; };
    sources.Schedule = [&schedule] { return &schedule; };
    // The QPointer clears itself when the form is deleted. The global AutocallStatusForm has to
    // follow the form's life in the same way, which the last check confirms.
    QPointer<TAutocallStatusForm> form = new TAutocallStatusForm(nullptr, sources);
    EXPECT_EQ(AutocallStatusForm, form.data());
    EXPECT_EQ(form->Grid1->rowCount(), 1);
    EXPECT_EQ(form->Grid1->item(0, 1)->text(), QStringLiteral("K1ABC"));
    EXPECT_TRUE(form->AutocallEnabledLabel->isEnabled());
    EXPECT_FALSE(form->StandbyEnabledLabel->isEnabled());
    EXPECT_FALSE(form->AutocallActiveLabel->isEnabled());
    EXPECT_FALSE(form->LinkDetectLabel->isEnabled());
    EXPECT_TRUE(form->Grid1->selectedItems().isEmpty());
    EXPECT_EQ(form->TimeLabel->text(), QStringLiteral("12:00:00"));
    delete form;
    EXPECT_EQ(AutocallStatusForm, nullptr);
}
