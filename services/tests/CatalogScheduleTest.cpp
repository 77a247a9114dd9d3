/*
 * Checks when a catalog entry is due and what a run of UpdateCatRequestMessages does about it. The
 * rule tests call the schedule functions directly with a last request time and a current time. The
 * other tests write catalog files, set the time with ScopedTestClock and run the whole path: read
 * the entries, post the due ones to the Outbox, then write the time of the request into the
 * entry's seventh field. That stamp is the state that carries over from one run to the next, so
 * the later tests run several times on the same files and compare the stamps.
 */
#include "CatalogTestSupport.h"

#include "CatalogSchedule.h"
#include "CatalogUpdate.h"
#include "DateTimeUtils.h"
#include "DelimitedFields.h"
#include "TextUtils.h"

using catalogtest::CatalogFixture;

namespace {

// Times are given as day and time in March 2024, which keeps the tables short.
TDateTime At(int day, int hour, int minute, int second = 0)
{
    return EncodeDateTime(2024, 3, day, hour, minute, second);
}

class CatalogScheduleTest : public CatalogFixture
{
};

} // namespace

TEST(CatalogScheduleRulesTest, DueByScheduleKind)
{
    // A last time of 0 means the entry was never requested.
    struct Case {
        const char* schedule;
        TDateTime last;
        TDateTime now;
        bool due;
    };
    // An "Every" schedule runs on fixed slots, not on the time since the last request. With "Every
    // 6 hrs at 18:00" the slots are 00:00, 06:00, 12:00 and 18:00, so a request made at 00:05 is
    // due again for 06:00. A slot opens a little early: for 06:00 it is still closed at 05:58:33
    // and open at 05:58:35. "Weekly", by contrast, counts seven days from the last request. A list
    // of times is due once one of them has passed since the last request, and an unreadable time
    // in it is passed over.
    const Case cases[] = {
        {"Once", 0, At(5, 12, 0), true},
        {"Once", At(1, 0, 0), At(30, 0, 0), false},
        {"Always", 0, At(5, 12, 0), true},
        {"Every 24 hrs at 06:00", At(4, 6, 0), At(5, 5, 58, 33), false},
        {"Every 24 hrs at 06:00", At(4, 6, 0), At(5, 5, 58, 35), true},
        {"Every 24 hrs at 06:00", 0, At(5, 1, 0), true},
        {"Every 6 hrs at 18:00", At(5, 0, 5), At(5, 5, 58), false},
        {"Every 6 hrs at 18:00", At(5, 0, 5), At(5, 5, 59), true},
        {"Every 6 hrs at 18:00", At(5, 6, 0), At(5, 11, 59), true},
        {"Every 30 min", At(1, 0, 0), At(8, 23, 0), false},  // 30-day steps counted from day 0
        {"Every 30 min", At(1, 0, 0), At(9, 0, 1), true},
        {"Weekly", At(1, 0, 0), At(8, 0, 1), true},
        {"weekly", At(1, 0, 0), At(7, 23, 0), false},
        {"Monthly", At(1, 0, 0), At(30, 0, 0), false},
        {"06:00,18:00", At(5, 7, 0), At(5, 17, 59), false},
        {"06:00,18:00", At(5, 7, 0), At(5, 18, 1), true},
        {"06:00,18:00", At(4, 19, 0), At(5, 6, 1), true},
        {"06:00, junk", At(5, 7, 0), At(6, 5, 0), false},
        {"garbage", 0, At(5, 7, 0), false},
    };
    // The trace names the schedule and the time, since a failing row would otherwise show just two
    // truth values.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.schedule) + " now " + FormatTimeStamp(true, false, c.now).toStdString());
        EXPECT_EQ(IsCatalogScheduleDue(c.schedule, FirstWord(c.schedule), c.last, c.now), c.due);
    }

    struct Every {
        const char* schedule;
        double interval, at;
    };
    // Interval and At are in days: 6 hours is 0.25, and 18:00 is 0.75, which leaves 0 after whole
    // intervals are taken off. A missing, zero or negative count gives one day whatever the unit,
    // and "min" is not read as minutes, so "30 min" means 30 days. That is why the table above
    // puts its next slot on 9 March: day 45360 is a multiple of 30, while 1 March is day 45352.
    for (const Every& e : {Every{"Every 6 hrs at 18:00", 0.25, 0}, Every{"Every 0 hrs", 1, 0},
                           Every{"Every 30 min", 30, 0}, Every{"Every", 1, 0}, Every{"Every 2 days at 12:00", 2, 0.5},
                           Every{"Every -3 hrs", 1, 0}}) {
        SCOPED_TRACE(e.schedule);
        const TEverySchedule parsed = ParseEverySchedule(e.schedule);
        EXPECT_NEAR(parsed.Interval, e.interval, 1e-9);
        EXPECT_NEAR(parsed.At, e.at, 1e-9);
    }
    // A far-off time of day from a catalog file is reduced at once, not an interval at a time.
    const TEverySchedule far = ParseEverySchedule("Every 1 hrs at 2147483647:30");
    // Whole hours vanish in an hourly interval, which leaves the 30 minutes. Taking off one
    // interval at a time would need about two thousand million steps here.
    EXPECT_NEAR(far.Interval, 1.0 / 24, 1e-9);
    EXPECT_NEAR(far.At, 30.0 / 1440, 1e-6);
}

TEST_F(CatalogScheduleTest, DueEntriesRequestedAndStamped)
{
    ScopedTestClock clock(At(5, 12, 0));
    // CATALOG and XYZ are ticked and have no stamp, so both are due. NOT has 0 in the tick field,
    // and OLD is a "Once" entry that already has a stamp. The three header lines put the entries
    // at indexes 3 to 6.
    WriteCatalog(LoggroveCatalogName, {"~ColNames=Request|ID Code|Category|Description|Size|Date",
                                       "~Date=2024/03/01 06:00", "~Format=Loggrove",
                                       "CATALOG=|Catalog update|||1|Once|",
                                       "XYZ=Atlantic|Forecast ~ tilde|||1|Sub days=7|",
                                       "NOT=Atlantic|not ticked|||0|Once|",
                                       "OLD=Atlantic|requested before|||1|Once|2024/03/02 10:00"});
    // At 12:00 on 5 March UPDATE has missed that day's 06:00 slot, while WX_1 was requested in it
    // and waits for the next day.
    WriteCatalog(GlobalCatalogName, {"~ColNames=Request|ID Code|Category|Description|Size|Date",
                                     "~Global Date=2024/03/01", "~Format=WL2K",
                                     "UPDATE=|Request an update from WL2K|||1|Every 24 hrs at 06:00|2024/03/04 06:00",
                                     "WX_1=Weather|x|||1|Every 24 hrs at 06:00|2024/03/05 06:00"});
    // A catalog of another kind has no address to send to, so its entry must not add a message.
    WriteCatalog("Cat3.Other.txt", {"~ColNames=Request|ID Code|Category", "A=B|1|Once|"});

    UpdateCatRequestMessages();

    const QByteArrayList files = OutboxFiles();
    ASSERT_EQ(files.size(), 2);
    // The bodies are joined and sorted because the test does not depend on which catalog is
    // handled first.
    QByteArrayList bodies = BodyOf(files.at(0)) + BodyOf(files.at(1));
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, QByteArrayList({"Send Catalog update=2024/03/01_06:00", "Sub XYZ days=7", "UPDATE"}));

    const QByteArrayList loggrove = CatalogLines(LoggroveCatalogName);
    // Fields count from 1 after the "=": the tick is field 5, the schedule 6 and the stamp 7.
    EXPECT_EQ(GetDelimitedField(CatalogLineValue(loggrove.at(3)), 7, '|'), QByteArray("2024/03/05 12:00"));
    EXPECT_EQ(GetDelimitedField(CatalogLineValue(loggrove.at(4)), 7, '|'), QByteArray("2024/03/05 12:00"));
    // Entries that were not due must come through the rewrite of the file unchanged.
    EXPECT_EQ(loggrove.at(5), QByteArray("NOT=Atlantic|not ticked|||0|Once|"));
    EXPECT_EQ(loggrove.at(6), QByteArray("OLD=Atlantic|requested before|||1|Once|2024/03/02 10:00"));
    const QByteArrayList global = CatalogLines(GlobalCatalogName);
    EXPECT_EQ(global.at(3), QByteArray("UPDATE=|Request an update from WL2K|||1|Every 24 hrs at 06:00|2024/03/05 12:00"));
    EXPECT_EQ(global.at(4), QByteArray("WX_1=Weather|x|||1|Every 24 hrs at 06:00|2024/03/05 06:00"));

    // Stamped entries are not due again.
    UpdateCatRequestMessages();
    QByteArrayList again = BodyOf(files.at(0)) + BodyOf(files.at(1));
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, bodies);
}

// Requests stamped while the clock ran a year ahead (before a GPS fix set it right): the stamps
// become the time of the first run after, and the schedules go on from there instead of waiting
// out the year; nothing is requested at the moment of the correction.
TEST_F(CatalogScheduleTest, StampsAheadOfTheClockAreSetBack)
{
    // One entry for each kind of schedule, with stamps about a year after the first run. The
    // "Once" entry must keep its stamp, because having one is what marks it as done.
    WriteCatalog(GlobalCatalogName, {"~ColNames=Request|ID Code|Category|Description|Size|Date",
                                     "~Global Date=2024/03/01", "~Format=WL2K",
                                     "WX_1=Weather|x|||1|Every 24 hrs at 06:00|2025/12/31 06:00",
                                     "WX_2=Weather|x|||1|weekly|2025/12/30 10:00",
                                     "WX_3=Weather|x|||1|06:00,18:00|2025/12/31 06:00",
                                     "WX_4=Weather|x|||1|Once|2025/12/31 06:00"});
    // The clock lasts for one run and the stamps are read back from the file, so a run sees just
    // what the one before it stored.
    const auto stampsAt = [&](TDateTime now) {
        ScopedTestClock clock(now);
        UpdateCatRequestMessages();
        const QByteArrayList lines = CatalogLines(GlobalCatalogName);
        QByteArrayList stamps;
        for (int i = 3; i <= 6; ++i)
            stamps += GetDelimitedField(CatalogLineValue(lines.at(i)), 7, '|');
        return stamps;
    };
    const QByteArray fixed = "2024/12/31 12:00";
    EXPECT_EQ(stampsAt(EncodeDateTime(2024, 12, 31, 12, 0)), QByteArrayList({fixed, fixed, fixed, "2025/12/31 06:00"}));
    EXPECT_TRUE(OutboxFiles().isEmpty());
    // Six hours after the correction the 18:00 time of WX_3 has passed; the daily and the weekly
    // entry still wait.
    EXPECT_EQ(stampsAt(EncodeDateTime(2024, 12, 31, 18, 1)),
              QByteArrayList({fixed, fixed, "2024/12/31 18:01", "2025/12/31 06:00"}));
    EXPECT_FALSE(OutboxFiles().isEmpty());
    // The 06:00 slot has come for WX_1 and WX_3. WX_2 counts its seven days from the corrected
    // stamp, 31 December 12:00, and so comes due on 7 January at 12:00, which the last step checks
    // a minute later.
    EXPECT_EQ(stampsAt(EncodeDateTime(2025, 1, 1, 6, 1)),
              QByteArrayList({"2025/01/01 06:01", fixed, "2025/01/01 06:01", "2025/12/31 06:00"}));
    EXPECT_EQ(stampsAt(EncodeDateTime(2025, 1, 7, 12, 1)).at(1), QByteArray("2025/01/07 12:01"));
}

TEST_F(CatalogScheduleTest, MergeMadeWhileRequestsArePlacedIsKept)
{
    ScopedTestClock clock(At(5, 12, 0));
    WriteCatalog(LoggroveCatalogName, {"~ColNames=Request|ID Code|Category|Description|Size|Date",
                                       "~Date=2024/03/01 06:00", "~Format=Loggrove", "XYZ=Atlantic|old|||1|Once|"});
    // The update thread merges a catalog mail while the request is being posted.
    TStoreSeams seams = StoreSeams();
    bool merged = false;
    // The present router is captured by value and called at the end, so the message is still
    // stored; the wrapper adds just the merge in between.
    seams.RouteMessage = [route = seams.RouteMessage, &merged](TMail& mail, const QByteArray& source,
                                                               const QByteArray& event) {
        // A single merge is enough, and the flag also proves afterwards that the router was
        // reached.
        if (!merged) {
            merged = true;
            std::unique_ptr<TMail> update = TMail::CreateFromText(
                "From: query-reply@loggrove.org\r\nSubject: Loggrove Catalog\r\n\r\n"
                "NEW=Pacific|arrived meanwhile|1K|\r\nXYZ=Atlantic|new description|2K|\r\n");
            // The merge rewrites the catalog file after the run has read it and before the run
            // stores its stamp. A run that wrote back the lines it read at the start would lose
            // NEW and the new description.
            EXPECT_TRUE(MergeLoggroveCatalog(*update));
        }
        return route(mail, source, event);
    };
    ScopedStoreSeams scoped(seams);

    UpdateCatRequestMessages();

    ASSERT_TRUE(merged);
    const QByteArrayList lines = CatalogLines(LoggroveCatalogName);
    EXPECT_GE(FindCatalogEntry(lines, "NEW"), 0) << lines.join(" / ").constData();
    const int xyz = FindCatalogEntry(lines, "XYZ");
    ASSERT_GE(xyz, 0);
    // Both changes end up in one line: the description and size come from the mail, the tick and
    // schedule from the old entry, and the stamp from the run.
    EXPECT_EQ(CatalogLineValue(lines.at(xyz)), QByteArray("Atlantic|new description|2K||1|Once|2024/03/05 12:00"));
    // The mail carries no date of its own, so the header gets the time of the merge.
    EXPECT_EQ(CatalogHeaderValue(lines, "~Date"), FormatTimeStamp(false, false, At(5, 12, 0)));
}

// A due request that could not be placed in the Outbox (no rule took it) is not stamped as made:
// the next run asks again. Stamped, a "Once" entry was never requested and an "Every" one waited
// a whole interval.
TEST_F(CatalogScheduleTest, RequestNotPlacedIsAskedAgain)
{
    WriteCatalog(LoggroveCatalogName, {"~ColNames=Request|ID Code|Category|Description|Size|Date",
                                       "~Date=2024/03/01 06:00", "~Format=Loggrove", "XYZ=Atlantic|x|||1|Once|"});
    WriteCatalog(GlobalCatalogName, {"~ColNames=Request|ID Code|Category|Description|Size|Date",
                                     "~Format=WL2K", "WX_1=Weather|x|||1|Every 24 hrs at 06:00|2024/03/04 06:00"});
    // The indexes differ because the first catalog has three header lines and the second has two.
    const auto stamps = [&] {
        return QByteArrayList{GetDelimitedField(CatalogLineValue(CatalogLines(LoggroveCatalogName).at(3)), 7, '|'),
                              GetDelimitedField(CatalogLineValue(CatalogLines(GlobalCatalogName).at(2)), 7, '|')};
    };
    {
        // The inner block ends the first clock and the refusing router before the second run sets
        // its own clock, so that run finds the fixture's router again.
        ScopedTestClock clock(At(5, 12, 0));
        TStoreSeams refusing = StoreSeams();
        refusing.RouteMessage = [](TMail&, const QByteArray&, const QByteArray&) { return false; };
        ScopedStoreSeams scoped(refusing);
        UpdateCatRequestMessages();
    }
    EXPECT_TRUE(OutboxFiles().isEmpty());
    // The old values stay: an empty stamp keeps the "Once" entry due, and the one of 4 March
    // leaves the 06:00 slot of 5 March open.
    EXPECT_EQ(stamps(), QByteArrayList({"", "2024/03/04 06:00"}));

    ScopedTestClock clock(At(5, 13, 0));
    UpdateCatRequestMessages();
    QByteArrayList bodies;
    for (const QByteArray& file : OutboxFiles())
        bodies += BodyOf(file);
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, QByteArrayList({"Send XYZ", "WX_1"}));
    // Now that the router took the messages, both entries get the time of this second run.
    EXPECT_EQ(stamps(), QByteArrayList({"2024/03/05 13:00", "2024/03/05 13:00"}));
}

// A request placed on a connect just before midnight is stamped to the minute; the hourly run at
// midnight does not take it for the day before and ask again.
TEST_F(CatalogScheduleTest, RequestJustBeforeDueTimeIsNotRepeated)
{
    // WX_1 tests the midnight slot, WX_2 has a slot at each full hour and WX_3 has one at 06:00.
    WriteCatalog(GlobalCatalogName, {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Format=WL2K",
                                     "WX_1=Weather|x|||1|Every 24 hrs|2024/03/04 00:00",
                                     "WX_2=Weather|x|||1|Every 1 hrs|2024/03/04 22:00",
                                     "WX_3=Weather|x|||1|Every 24 hrs at 06:00|2024/03/04 06:00"});
    const auto stamps = [&] {
        QByteArrayList out;
        for (int i = 2; i <= 4; ++i)
            out += GetDelimitedField(CatalogLineValue(CatalogLines(GlobalCatalogName).at(i)), 7, '|');
        return out;
    };
    // A run sets its own clock, so the stamps carry over between the calls but the time does not.
    const auto runAt = [&](TDateTime now) {
        ScopedTestClock clock(now);
        UpdateCatRequestMessages();
        return stamps();
    };
    // At 23:58:40 the midnight slot is 80 seconds off and already open, so WX_1 is requested
    // early. WX_2 is due as well, its 23:00 slot having passed. The stamps drop the seconds and
    // read 23:58.
    EXPECT_EQ(runAt(At(4, 23, 58, 40)), QByteArrayList({"2024/03/04 23:58", "2024/03/04 23:58", "2024/03/04 06:00"}));
    // The stored 23:58 is two minutes before the slot, although the request was made 80 seconds
    // before it. The rule must still count that stamp as the midnight request, or WX_1 and WX_2
    // would be asked for twice.
    EXPECT_EQ(runAt(At(5, 0, 0, 1)), QByteArrayList({"2024/03/04 23:58", "2024/03/04 23:58", "2024/03/04 06:00"}));
    // The same happens at 06:00 for WX_2 and WX_3, while WX_1 has no slot before the next
    // midnight.
    EXPECT_EQ(runAt(At(5, 5, 58, 40)), QByteArrayList({"2024/03/04 23:58", "2024/03/05 05:58", "2024/03/05 05:58"}));
    EXPECT_EQ(runAt(At(5, 6, 0, 1)), QByteArrayList({"2024/03/04 23:58", "2024/03/05 05:58", "2024/03/05 05:58"}));
    // The next intervals still come on time.
    EXPECT_EQ(runAt(At(5, 23, 59)), QByteArrayList({"2024/03/05 23:59", "2024/03/05 23:59", "2024/03/05 05:58"}));
    EXPECT_EQ(runAt(At(6, 5, 59)), QByteArrayList({"2024/03/05 23:59", "2024/03/06 05:59", "2024/03/06 05:59"}));
}
