#include "AutocallSchedule.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SystemsList.h"

namespace {

constexpr double kMinute = 1.0 / 1440;

// 2024-03-05 (a Tuesday) at a time of day.
TDateTime At(int hour, int minute, int day = 5)
{
    return EncodeDateTime(2024, 3, day, hour, minute);
}

// A per-user root with the settings stores, one "Ham" system as the default system, the clock set,
// and a schedule on a timer file in that root.
class AutocallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        auto entry = std::make_unique<TSystemsEntry>();
        entry->Name = "Ham";
        entry->SystemIni = std::make_unique<TIniFile2>(root_ + "System.Ham.ini");
        system_ = entry.get();
        systems_->List().Add(std::move(entry));
        DefaultSystem = system_;

        schedule_.TimerFile = root_ + "Skedfile.txt";
        schedule_.Context.MailWaiting = [this](const QByteArray& station) { return mailFor_.contains(station); };
        clock_ = std::make_unique<ScopedTestClock>(At(7, 0));
    }

    void TearDown() override
    {
        clock_.reset();
        systems_.reset();
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    // Writes the timer file with a file time of its own, so the next load sees a change.
    void WriteSchedule(const QByteArray& text)
    {
        ASSERT_TRUE(WriteStringToFile(schedule_.TimerFile, text, false));
        fileStamp_ += 10.0 / 86400;
        ASSERT_TRUE(SetStoredFileDate(schedule_.TimerFile, At(0, 0, 1) + fileStamp_));
    }

    void SetClock(TDateTime time)
    {
        clock_.reset();
        clock_ = std::make_unique<ScopedTestClock>(time);
    }

    TAutocallListEntry* Find(const QByteArray& station)
    {
        for (int i = 0; schedule_.List && i < schedule_.List->SlotCount(); ++i) {
            TAutocallListEntry* entry = schedule_.List->GetEntry(i);
            if (entry && entry->Station == station)
                return entry;
        }
        return nullptr;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    std::unique_ptr<ScopedTestClock> clock_;
    TSystemsEntry* system_ = nullptr;
    TAutocallSchedule schedule_;
    QByteArrayList mailFor_;
    double fileStamp_ = 0;
};

}  // namespace

TEST(AutocallListTest, SlotsAndEntries)
{
    TAutocallList list;
    EXPECT_EQ(list.SlotCount(), 1);
    EXPECT_EQ(list.CountEntries(), 0);
    EXPECT_EQ(list.NewEntry(), 0);  // slot 0 is used first
    EXPECT_EQ(list.NewEntry(), 1);
    EXPECT_EQ(list.NewEntry(), 2);
    list.SetEntry(1, nullptr);
    EXPECT_EQ(list.CountEntries(), 2);
    EXPECT_EQ(list.NewEntry(), 1);  // the first empty slot again
    EXPECT_EQ(list.GetEntry(7), nullptr);
    EXPECT_EQ(list.GetEntry(-1), nullptr);
    list.SetEntry(0, nullptr);
    list.SetEntry(1, nullptr);
    list.SetEntry(2, nullptr);
    list.TrimTrailingSlots();
    EXPECT_EQ(list.SlotCount(), 1);  // one slot always stays
}

TEST_F(AutocallTest, ReadsLinesItemsAndDittoMarks)
{
    WriteSchedule("; morning calls\r\n"
                  "06:00 08:30 7030.0, 10310.0 Autocall xx1abc Retry=20 MaxTries=6 Power=50 Defer=9000 Call=2\r\n"
                  "\" \" \" Standby\r\n"
                  "0600\t0830 7030.0 autocall YY2DEF Power=0 Inhibit=x Retry\r\n"
                  "06:00 08:30 7030.0 Autocall ZZ3GHI Power=150 MaxTries=many Interval=soon\r\n"
                  "06:00 08:30 7030.0 Sleep\r\n"         // another kind word: inert
                  "06:00 08:30 7030.0 Autocall\r\n"      // no call sign
                  "six eight 7030.0 Autocall QQ1AA\r\n"  // no times
                  "06:00 08:30 SCAN brevant\r\n");       // the product name means Standby
    ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_EQ(schedule_.List->CountEntries(), 4);

    const TAutocallListEntry* call = Find("XX1ABC");
    ASSERT_NE(call, nullptr);
    EXPECT_DOUBLE_EQ(call->StartTime, At(6, 0));
    EXPECT_DOUBLE_EQ(call->EndTime, At(8, 30));
    EXPECT_EQ(call->Frequencies, QByteArrayLiteral("7030.0,10310.0"));
    EXPECT_NEAR(call->RetryInterval, 20 * kMinute, 1e-12);
    EXPECT_EQ(call->MaxTries, 6);
    EXPECT_EQ(call->PowerPercent, 50);
    EXPECT_EQ(call->DeferLimit, 9000);
    EXPECT_EQ(call->CallValue, 2);
    EXPECT_TRUE(call->Seen);

    const TAutocallListEntry* second = Find("YY2DEF");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->PowerPercent, 1);
    EXPECT_EQ(second->Inhibit, 0);
    EXPECT_EQ(second->MaxTries, 3);  // at least 3
    EXPECT_NEAR(second->RetryInterval, 5 * kMinute, 1e-12);
    const TAutocallListEntry* third = Find("ZZ3GHI");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->PowerPercent, 100);
    EXPECT_EQ(third->MaxTries, 0);  // unreadable: unlimited
    EXPECT_EQ(third->RetryInterval, 0);

    // The ditto line and the product-name line are one standby entry on both lists.
    const TAutocallListEntry* standby = Find("Standby");
    ASSERT_NE(standby, nullptr);
    EXPECT_TRUE(standby->IsStandby());
    EXPECT_EQ(standby->Frequencies, QByteArrayLiteral("7030.0,10310.0"));  // SCAN is empty here

    // A kind that is switched off is left out.
    SetClock(At(7, 5));
    ASSERT_TRUE(schedule_.LoadAutocallSchedule(false, true));
    EXPECT_EQ(Find("Standby"), nullptr);
    SetClock(At(7, 10));
    EXPECT_TRUE(schedule_.LoadAutocallSchedule(true, false));
    EXPECT_EQ(Find("XX1ABC"), nullptr);
    EXPECT_NE(Find("Standby"), nullptr);
}

TEST_F(AutocallTest, LinesWithImpossibleTimesAreSkipped)
{
    const struct {
        const char* times;
        bool read;
    } cases[] = {
        {"06:00 08:00", true},    {"0600 0800", true},       {"6 8", true},       {"06.00.30 08:00", true},
        {"06:00 24:00", true},    {"06:75 08:00", false},   {"0690 0800", false}, {"06:00 08:00:60", false},
        {"25:00 08:00", false},   {"06:00 24:30", false},   {"06-00 08:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.times);
        WriteSchedule(QByteArray(c.times) + " 7030.0 Autocall XX1ABC\r\n");
        EXPECT_EQ(schedule_.LoadAutocallSchedule(true, true), c.read);
    }
}

TEST_F(AutocallTest, WindowsOverMidnight)
{
    WriteSchedule("22:00 02:00 7030.0 Autocall XX1ABC\r\n");
    const struct {
        TDateTime now;
        bool active;
        TDateTime start, end, nextStart;
    } cases[] = {
        {At(21, 0), false, 0, 0, At(22, 0)},
        {At(23, 30), true, At(22, 0), At(2, 0, 6), AutocallFarFuture},
        {At(1, 0, 6), true, At(22, 0), At(2, 0, 6), AutocallFarFuture},  // the window of the evening before
        {At(3, 0, 6), false, 0, 0, At(22, 0, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatTimeStamp(false, false, c.now).constData());
        SetClock(c.now);
        EXPECT_EQ(schedule_.LoadAutocallSchedule(true, true), c.active);
        EXPECT_DOUBLE_EQ(schedule_.NextStart, c.nextStart);
        const TAutocallListEntry* entry = Find("XX1ABC");
        ASSERT_EQ(entry != nullptr, c.active);
        if (entry) {
            EXPECT_NEAR(entry->StartTime, c.start, 1e-9);
            EXPECT_NEAR(entry->EndTime, c.end, 1e-9);
            EXPECT_NEAR(schedule_.NextEvent, c.end, 1e-9);
            EXPECT_NEAR(schedule_.Until, c.end, 1e-9);
        }
    }
}

TEST_F(AutocallTest, StandbyLinesMergeWithScanListsExpanded)
{
    system_->SystemIni->WriteString("Frequency Setup", "Scan List", "3580.0,7050.0");
    UserIni->WriteString("Scanner", "Scan List", "1800.0");
    WriteSchedule("05:00 09:00 SCAN Standby\r\n"
                  "06:00 10:00 14100.0,10120.0 Standby\r\n");
    ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    const TAutocallListEntry* standby = Find("Standby");
    ASSERT_NE(standby, nullptr);
    EXPECT_EQ(schedule_.List->CountEntries(), 1);
    EXPECT_EQ(standby->Frequencies, QByteArrayLiteral("3580.0,7050.0,14100.0,10120.0"));
    EXPECT_EQ(standby->MaxTries, 4);
    EXPECT_DOUBLE_EQ(standby->StartTime, At(5, 0));
    EXPECT_DOUBLE_EQ(standby->EndTime, At(10, 0));

    // Without a system scan list the user's scanner list stands in.
    system_->SystemIni->WriteString("Frequency Setup", "Scan List", "");
    EXPECT_EQ(ExpandScanWord("scan"), QByteArrayLiteral("1800.0"));
    EXPECT_EQ(ExpandScanWord("7030.0"), QByteArrayLiteral("7030.0"));
    EXPECT_EQ(JoinScanLists("SCAN", {}), QByteArrayLiteral("1800.0"));
}

TEST_F(AutocallTest, InhibitAfterAGoodConnection)
{
    WriteSchedule("06:00 12:00 7030.0 Autocall XX1ABC Inhibit=6\r\n");
    const struct {
        const char* lastConnect;
        bool mailWaiting;
        TDateTime nextCall;
    } cases[] = {
        {"2024/03/05 05:00:00", false, At(11, 0)},
        {"2024/03/05 05:00:00", true, 0},               // mail for the station: call at once
        {"2024/03/05 05:00:00 Link lost", false, 0},  // a lost link does not count
        {"2024/03/04 05:00:00", false, 0},            // inhibit already over
        {"garbage", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastConnect);
        StationsIni->WriteString("Ham", "Last XX1ABC Connect", c.lastConnect);
        mailFor_ = c.mailWaiting ? QByteArrayList{"XX1ABC"} : QByteArrayList{};
        TAutocallSchedule schedule;
        schedule.TimerFile = schedule_.TimerFile;
        schedule.Context = schedule_.Context;
        ASSERT_TRUE(schedule.LoadAutocallSchedule(true, true));
        EXPECT_NEAR(schedule.List->GetEntry(0)->NextCallTime, c.nextCall, 1e-9);
    }
    StationsIni->WriteString("Ham", "Last XX1ABC Connect", "2024/03/05 05:00:00");
    EXPECT_NEAR(InhibitUntil("XX1ABC", 6.0 / 24), At(11, 0), 1e-9);
    EXPECT_EQ(InhibitUntil("XX1ABC", 1.0 / 24), 0);
    // A connect stamped ahead of the clock (set back since, summer time ended): no inhibit holds
    // the station past the clock's new time, and an inhibit counts from now.
    StationsIni->WriteString("Ham", "Last XX1ABC Connect", "2024/03/05 07:40:00");
    EXPECT_EQ(InhibitUntil("XX1ABC", 0), 0);
    EXPECT_NEAR(InhibitUntil("XX1ABC", 6.0 / 24), At(13, 0), 1e-9);
}

TEST_F(AutocallTest, ReloadsWhenTheFileChangesOrOncePerMinute)
{
    WriteSchedule("06:00 08:00 7030.0 Autocall XX1ABC\r\n");
    SetClock(At(7, 0) + 10.0 / 86400);
    ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    TAutocallListEntry* entry = Find("XX1ABC");
    ASSERT_NE(entry, nullptr);
    entry->Tries = 2;

    // Same file time, same minute: no reload (the new text is not seen yet).
    const TDateTime stamp = GetStoredFileDate(schedule_.TimerFile);
    ASSERT_TRUE(WriteStringToFile(schedule_.TimerFile, "06:00 08:00 7030.0 Autocall YY2DEF\r\n", false));
    ASSERT_TRUE(SetStoredFileDate(schedule_.TimerFile, stamp));
    SetClock(At(7, 0) + 50.0 / 86400);
    EXPECT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_NE(Find("XX1ABC"), nullptr);
    EXPECT_EQ(Find("YY2DEF"), nullptr);
    // The next minute reloads.
    SetClock(At(7, 1) + 1.0 / 86400);
    EXPECT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_EQ(Find("XX1ABC"), nullptr);
    EXPECT_NE(Find("YY2DEF"), nullptr);

    // An edit reloads at once; the state of a kept entry survives a reload.
    Find("YY2DEF")->Tries = 1;
    WriteSchedule("06:00 08:00 7030.0,7040.0 Autocall yy2def Power=20\r\n");
    SetClock(At(7, 1) + 5.0 / 86400);
    EXPECT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    ASSERT_NE(Find("YY2DEF"), nullptr);
    EXPECT_EQ(Find("YY2DEF")->PowerPercent, 20);
    EXPECT_EQ(Find("YY2DEF")->Tries, 1);

    // A missing file empties the list.
    ASSERT_TRUE(DeleteStoredFile(schedule_.TimerFile));
    EXPECT_FALSE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_FALSE(schedule_.IsAutocallPending());
    EXPECT_EQ(schedule_.Until, 0);
    EXPECT_EQ(schedule_.LastIndex, -1);
}

// The clock set back (a GPS fix, the year's last evening read again as its afternoon): the next
// load takes the windows of the new time at once, instead of calling on in a window that is over
// until the clock has caught up.
TEST_F(AutocallTest, ClockSetBackReloadsAtOnce)
{
    WriteSchedule("22:00 02:00 7030.0 Autocall XX1ABC\r\n");
    SetClock(EncodeDateTime(2026, 12, 31, 23, 30));
    ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    ASSERT_NE(Find("XX1ABC"), nullptr);
    EXPECT_DOUBLE_EQ(Find("XX1ABC")->EndTime, EncodeDateTime(2027, 1, 1, 2, 0));
    EXPECT_TRUE(schedule_.IsAutocallPending());

    SetClock(EncodeDateTime(2026, 12, 31, 18, 30));
    EXPECT_FALSE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_FALSE(schedule_.IsAutocallPending());
    EXPECT_DOUBLE_EQ(schedule_.NextStart, EncodeDateTime(2026, 12, 31, 22, 0));
}

// A station called in two windows that meet (morning and afternoon lines, or one whole-day line
// read again after midnight): the calls of the next window are booked afresh, also when the one
// reload falls after the first window ended and inside the next. Within a window nothing resets.
TEST_F(AutocallTest, TheNextWindowOfAStationBooksItsCallsAfresh)
{
    const struct {
        const char* lines;
        TDateTime first, later, laterStart;
    } cases[] = {
        {"06:00 12:00 7030.0 Autocall XX1ABC\r\n12:00 18:00 14100.0 Autocall XX1ABC\r\n", At(11, 59), At(12, 0) + 20.0 / 86400,
         At(12, 0)},
        {"00:00 24:00 7030.0 Autocall XX1ABC\r\n", At(23, 59), At(0, 0, 6) + 20.0 / 86400, At(0, 0, 6)},
        {"22:00 22:00 7030.0 Autocall XX1ABC\r\n", EncodeDateTime(2024, 2, 29, 21, 59), EncodeDateTime(2024, 2, 29, 22, 0, 30),
         EncodeDateTime(2024, 2, 29, 22, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        schedule_ = TAutocallSchedule();
        schedule_.TimerFile = root_ + "Skedfile.txt";
        schedule_.Context.MailWaiting = [](const QByteArray&) { return false; };
        WriteSchedule(c.lines);
        SetClock(c.first);
        ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
        TAutocallListEntry* entry = Find("XX1ABC");
        ASSERT_NE(entry, nullptr);
        entry->Done = true;
        entry->Tries = 3;
        entry->FrequencyIndex = 1;
        entry->NextCallTime = c.first + 5 * kMinute;
        // A reload within the same window keeps the bookings.
        SetClock(c.first + 40.0 / 86400);
        WriteSchedule(c.lines);
        ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
        EXPECT_TRUE(entry->Done);
        EXPECT_EQ(entry->Tries, 3);

        SetClock(c.later);
        ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
        ASSERT_EQ(Find("XX1ABC"), entry);
        EXPECT_NEAR(entry->StartTime, c.laterStart, 1e-9);
        EXPECT_FALSE(entry->Done);
        EXPECT_EQ(entry->Tries, 0);
        EXPECT_EQ(entry->FrequencyIndex, 0);
        EXPECT_EQ(entry->NextCallTime, 0);
        EXPECT_TRUE(schedule_.IsAutocallPending());
        ASSERT_TRUE(schedule_.PickNextAutocall());
        EXPECT_EQ(schedule_.CurrentEntry(), entry);
    }
}

TEST_F(AutocallTest, PicksInTurnAndKeepsTheWorkedEntry)
{
    WriteSchedule("06:00 08:00 7030.0 Autocall AA1AA\r\n"
                  "06:00 08:00 7030.0 Autocall BB2BB\r\n"
                  "06:00 08:00 SCAN Standby\r\n"
                  "06:00 08:00 7030.0 Autocall CC3CC\r\n");
    ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_TRUE(schedule_.IsAutocallPending());

    QByteArrayList picked;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(schedule_.PickNextAutocall());
        picked.append(schedule_.CurrentEntry()->Station);
    }
    EXPECT_EQ(picked, (QByteArrayList{"AA1AA", "BB2BB", "CC3CC", "AA1AA"}));

    // Done, out of tries or not yet due: the standby entry is worked instead.
    Find("AA1AA")->Done = true;
    Find("BB2BB")->Tries = 3;
    Find("CC3CC")->NextCallTime = At(7, 30);
    ASSERT_TRUE(schedule_.PickNextAutocall());
    EXPECT_TRUE(schedule_.CurrentEntry()->IsStandby());
    EXPECT_TRUE(schedule_.IsAutocallPending());  // standby, and CC3CC can still be called

    // Without the standby line only CC3CC keeps the schedule pending; once it cannot be called
    // before its window ends nothing is.
    WriteSchedule("06:00 08:00 7030.0 Autocall AA1AA\r\n"
                  "06:00 08:00 7030.0 Autocall BB2BB\r\n"
                  "06:00 08:00 7030.0 Autocall CC3CC\r\n");
    ASSERT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_EQ(schedule_.CurrentIndex, -1);  // the standby entry being worked went with its line
    EXPECT_TRUE(schedule_.IsAutocallPending());
    EXPECT_FALSE(schedule_.PickNextAutocall());
    Find("CC3CC")->NextCallTime = At(8, 30);
    EXPECT_FALSE(schedule_.IsAutocallPending());

    // An autocall entry being worked stays after its window until the terminal is done with it.
    Find("CC3CC")->NextCallTime = 0;
    ASSERT_TRUE(schedule_.PickNextAutocall());
    ASSERT_EQ(schedule_.CurrentEntry()->Station, QByteArrayLiteral("CC3CC"));
    SetClock(At(8, 10));
    EXPECT_TRUE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_EQ(schedule_.List->CountEntries(), 1);
    EXPECT_EQ(schedule_.CurrentEntry()->Station, QByteArrayLiteral("CC3CC"));
    EXPECT_FALSE(schedule_.CurrentEntry()->Seen);
    EXPECT_FALSE(schedule_.PickNextAutocall());  // not seen: not picked again
    SetClock(At(8, 20));
    EXPECT_FALSE(schedule_.LoadAutocallSchedule(true, true));
    EXPECT_EQ(schedule_.List->SlotCount(), 1);
}

TEST_F(AutocallTest, TimerFileFromTheSettings)
{
    EXPECT_EQ(AutocallTimerFileFromSettings(), root_ + "Skedfile.txt");
    UserIni->WriteString("AutoAnswer", "Timer File", "Old.txt");
    EXPECT_EQ(AutocallTimerFileFromSettings(), root_ + "Old.txt");
    UserIni->WriteString("AutoCall", "Timer File", "/var/tmp/Sked.txt");
    EXPECT_EQ(AutocallTimerFileFromSettings(), QByteArrayLiteral("/var/tmp/Sked.txt"));
}
