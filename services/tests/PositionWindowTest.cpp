/*
 * Checks, with fixed times, the rules behind timed position reports: when the next report is due,
 * what a timer tick decides, which input is refused, which weather values are stale, and how times
 * are shown and read back. The timer tests play the part of the window: they fill
 * TReportTickInputs, call ReportTimerDecisions and, in the long runs, write the outcome back into
 * the inputs before the next tick. When the clock may have been set back, PullStampsToClock has to
 * run before the decisions of the same tick. The validation tests start from one valid record and
 * change a few fields, so that a message can be traced to that change. Times count in days, so 1.0
 * / 1440 is a minute and 1.0 / 86400 a second.
 */
#include "PositionWindow.h"

#include "DateTimeUtils.h"
#include "NumberText.h"

#include <gtest/gtest.h>

namespace {

// Must pass validation as it stands: the cases below expect exactly one error or none, so a field
// refused here would add a second error to them. The weather boxes are left alone, and a test
// fills only those it is about.
TPositionData ValidData()
{
    TPositionData d;
    d.Latitude = QByteArrayLiteral("47.5");
    d.Longitude = QByteArrayLiteral("-122.3");
    d.DateTime = QByteArrayLiteral("2024/03/01 12:00:00");
    d.Course = QByteArrayLiteral("270T");
    d.Speed = QByteArrayLiteral("5.5");
    d.Comment = QByteArrayLiteral("all well");
    d.YRCallsign = QByteArrayLiteral("W1AW");
    d.MTMMSI = QByteArrayLiteral("123456789");
    d.IncludeWeather = true;
    d.Celsius = true;
    d.Meters = true;
    return d;
}

// Half past twelve, 30 minutes after the DateTime in ValidData. Passed as the present time, it
// keeps the 3-day age limit independent of the day on which the tests run.
const TDateTime Noon = EncodeDateTime(2024, 3, 1, 12, 30);

} // namespace

// The time sets where the grid lies and the period how far apart its points are. Period "6" with
// time "02:00" gives 02:00, 08:00, 14:00 and 20:00. The window opens at 08:00, which is itself a
// point but not a minute after the opening, so a first report is due at 14:00.
TEST(PositionWindowGrid, NextReportTimeFollowsGridAfterLastReport)
{
    TPositionWindowRules rules;
    rules.WindowStart = EncodeDateTime(2024, 3, 1, 8, 0);
    // The period is text in hours, the time is the offset of the grid, and an empty last stamp
    // means never sent.
    struct Case { const char* period; const char* time; const char* last; TDateTime expected; };
    const Case cases[] = {
        {"24", "06:00", "2024/03/01 07:00:00", EncodeDateTime(2024, 3, 2, 6, 0)},
        // Exactly on a grid point: the next one.
        {"6", "00:00", "2024/03/01 06:00:00", EncodeDateTime(2024, 3, 1, 12, 0)},
        // Never sent: the first point at least a minute after the window opened.
        {"24", "08:00", "", EncodeDateTime(2024, 3, 2, 8, 0)},
        {"6", "02:00", "", EncodeDateTime(2024, 3, 1, 14, 0)},
        // Sent long ago: counted from the window's opening, not a burst of overdue reports.
        {"12", "00:00", "2024/02/01 00:00:00", EncodeDateTime(2024, 3, 1, 12, 0)},
        // Offset beyond the period; period text no number gives one hour.
        {"1", "07:30", "2024/03/01 09:10:00", EncodeDateTime(2024, 3, 1, 9, 30)},
        {"x", "00:15", "2024/03/01 09:10:00", EncodeDateTime(2024, 3, 1, 9, 15)},
        // 0.01 hours: a one-minute grid.
        {"0.01", "00:00", "2024/03/01 09:10:00", EncodeDateTime(2024, 3, 1, 9, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << " " << c.time << " " << c.last);
        const TDateTime next = rules.NextReportTime(c.period, c.time, c.last);
        // Compared as text to the second, because grid arithmetic on fractions of a day can differ
        // from the encoded time in the last bits.
        EXPECT_EQ(FormatTimeStamp(true, false, next), FormatTimeStamp(true, false, c.expected));
    }
}

TEST(PositionWindowTimer, TimedReportsWaitForTheReportTime)
{
    TPositionWindowRules rules;
    rules.WindowStart = EncodeDateTime(2024, 3, 1, 8, 0);
    TReportTickInputs in;
    in.Now = EncodeDateTime(2024, 3, 2, 7, 0);
    // Enabled, period in hours, grid time, last sent. With the last report at 07:00 on 1 March the
    // next is due at 06:00 on 2 March, one hour before Now.
    in.Reports[int(TReportKind::Winlink)] = {true, "24", "06:00", "2024/03/01 07:00:00"};
    // A timed report waits until the report time, not the clock, has reached the due time. At
    // 09:00 on 1 March the report time is 21 hours short of it, so the overdue report is held
    // back.
    in.ReportTime = EncodeDateTime(2024, 3, 1, 9, 0);
    in.LastAutoNow = in.Now - 1.0 / 1440;

    // Moving and nobody pressed Now: nothing goes out although the due time passed.
    in.CurrentSpeed = 5;
    TReportTickResult out = ReportTimerDecisions(rules, in);
    EXPECT_FALSE(out.DoAutoNow);
    EXPECT_FALSE(out.Send[int(TReportKind::Winlink)]);
    EXPECT_EQ(out.Hints[int(TReportKind::Winlink)],
              QByteArrayLiteral("Next Winlink report will be posted at: 2024/03/02 06:00:00"));
    // The Blog entry was never filled in, so its hint invites the operator to switch it on instead
    // of naming a due time.
    EXPECT_EQ(out.Hints[int(TReportKind::Blog)],
              QByteArrayLiteral("Check this box to create and post a Keelnotes position report at the specified time and interval"));

    // Stationary: an automatic Now every 5 minutes, and the due report goes with it.
    in.CurrentSpeed = 0;
    EXPECT_FALSE(ReportTimerDecisions(rules, in).DoAutoNow);  // last automatic Now a minute ago
    in.LastAutoNow = in.Now - 6.0 / 1440;
    out = ReportTimerDecisions(rules, in);
    EXPECT_TRUE(out.DoAutoNow);
    // The inputs still hold yesterday's 09:00 as report time. The decision therefore already
    // counts the automatic Now of this tick: 07:00 is past the due 06:00, and the report need not
    // wait for another tick.
    EXPECT_TRUE(out.Send[int(TReportKind::Winlink)]);
    in.CurrentSpeed = NoValue;  // unknown speed counts as stopped
    EXPECT_TRUE(ReportTimerDecisions(rules, in).DoAutoNow);

    // Operator pressed Now after the due time.
    in.CurrentSpeed = 5;
    // 06:30 is past the due 06:00, so the report goes out without an automatic Now, even under
    // way.
    in.ReportTime = EncodeDateTime(2024, 3, 2, 6, 30);
    EXPECT_TRUE(ReportTimerDecisions(rules, in).Send[int(TReportKind::Winlink)]);
}

TEST(PositionWindowTimer, UnderWayALiveDataInputKeepsTheReportsAndTheLogRunning)
{
    TPositionWindowRules rules;
    rules.WindowStart = EncodeDateTime(2024, 3, 1, 8, 0);
    const double second = 1.0 / 86400, minute = 1.0 / 1440;
    TReportTickInputs in;
    in.Reports[int(TReportKind::Winlink)] = {true, "24", "06:00", "2024/03/01 07:00:00"};
    in.LogEnabled = true;
    in.LogInterval = "10";
    in.DataInputEnabled = true;
    in.CurrentSpeed = 5;
    in.ReportTime = EncodeDateTime(2024, 3, 1, 9, 0);
    in.LastAutoNow = in.ReportTime;
    in.LastLogReportTime = in.ReportTime;
    // A fake clock from 09:00 to the next day 07:00 in 30-second ticks, a fix every tick.
    int sent = 0, logged = 0, autoNows = 0;
    // 22 hours in 30-second steps make about 2640 ticks, enough to cross the due time at 06:00
    // once.
    for (in.Now = in.ReportTime; in.Now < EncodeDateTime(2024, 3, 2, 7, 0); in.Now += 30 * second) {
        in.LastDataInput = in.Now - second;
        const TReportTickResult out = ReportTimerDecisions(rules, in);
        // The new report time has to be stored before the sends and the log entry are handled,
        // since both record it. Otherwise LastSent would get the previous report time, still
        // before 06:00, and the same report would be due again on the next tick.
        if (out.DoAutoNow) {
            ++autoNows;
            in.ReportTime = in.Now;
            in.LastAutoNow = in.Now;
        }
        if (out.Send[int(TReportKind::Winlink)]) {
            ++sent;
            // Feeding the stamp back moves the due time on by a day, to 06:00 on 3 March. Without
            // it the report would be sent again on the ticks that follow.
            in.Reports[int(TReportKind::Winlink)].LastSent = FormatTimeStamp(true, false, in.ReportTime);
        }
        if (out.WriteLogEntry) {
            ++logged;
            in.LastLogReportTime = in.ReportTime;
        }
    }
    EXPECT_EQ(sent, 1);  // 06:00 on the second day
    // Compared only to the minute, because the report carries the time of the automatic Now that
    // released it, which can be some seconds after 06:00.
    EXPECT_EQ(in.Reports[int(TReportKind::Winlink)].LastSent.left(16), QByteArray("2024/03/02 06:00"));
    EXPECT_NEAR(logged, 22 * 6, 2);  // one entry every 10 minutes for 22 hours
    // The run lasts 1320 minutes, so more than 1000 automatic Nows means one about every minute,
    // far more often than the 5 minutes used when stationary.
    EXPECT_GT(autoNows, 1000);

    // The input falls silent: the report time stays where it was.
    in.LastDataInput = in.Now - 31 * second;
    // With live input two minutes are enough for the next automatic Now under way, so it is the 31
    // seconds of silence that hold it back here.
    in.LastAutoNow = in.Now - 2 * minute;
    EXPECT_FALSE(ReportTimerDecisions(rules, in).DoAutoNow);
}

// The clock ran a year ahead and was set back while the window was open: every stamp of the window
// (opening, last automatic Now, report time, last report sent, last log entry) lies a year ahead.
// Reports, automatic Nows and the log go on from the new time, and no report goes out stamped ahead.
TEST(PositionWindowTimer, ClockSetBackKeepsTheReportsAndTheLogRunning)
{
    const double second = 1.0 / 86400;
    // Both ways to an automatic Now are run: live input under way at speed 5, and the slower
    // rhythm when stationary at speed 0.
    for (const double speed : {5.0, 0.0}) {
        SCOPED_TRACE(speed);
        const TDateTime ahead = EncodeDateTime(2025, 3, 1, 9, 0);
        TPositionWindowRules rules;
        rules.WindowStart = ahead - 1.0 / 24;
        TReportTickInputs in;
        in.Reports[int(TReportKind::Winlink)] = {true, "24", "06:00", "2025/03/01 07:00:00"};
        in.LogEnabled = true;
        in.LogInterval = "10";
        in.DataInputEnabled = true;
        in.CurrentSpeed = speed;
        in.ReportTime = ahead;
        in.LastAutoNow = ahead;
        in.LastLogReportTime = ahead;
        int sent = 0, logged = 0, autoNows = 0;
        for (in.Now = EncodeDateTime(2024, 3, 1, 9, 0); in.Now < EncodeDateTime(2024, 3, 2, 7, 0); in.Now += 30 * second) {
            in.LastDataInput = in.Now - second;
            // Has to come before the decisions. On the first tick the last report, stamped
            // 2025/03/01 07:00:00, is pulled to 2024/03/01 09:00:00, which makes the next one due
            // at 06:00 on 2 March 2024. Left alone, the stamp would put the due time in March 2025
            // and nothing would be sent in this run.
            PullStampsToClock(rules, in);
            const TReportTickResult out = ReportTimerDecisions(rules, in);
            if (out.DoAutoNow) {
                ++autoNows;
                in.ReportTime = in.Now;
                in.LastAutoNow = in.Now;
            }
            if (out.Send[int(TReportKind::Winlink)]) {
                ++sent;
                // Checked after the automatic Now has been applied, because this is the time the
                // report would carry.
                EXPECT_LE(in.ReportTime, in.Now);
                in.Reports[int(TReportKind::Winlink)].LastSent = FormatTimeStamp(true, false, in.ReportTime);
            }
            if (out.WriteLogEntry) {
                ++logged;
                EXPECT_LE(in.ReportTime, in.Now);
                in.LastLogReportTime = in.ReportTime;
            }
        }
        EXPECT_EQ(sent, 1);  // after 06:00 on the second day of the new time
        // Only the hour is compared: when stationary the automatic Nows are 5 minutes apart, so
        // the report can be stamped several minutes after 06:00.
        EXPECT_EQ(in.Reports[int(TReportKind::Winlink)].LastSent.left(13), QByteArray("2024/03/02 06"));
        EXPECT_NEAR(logged, 22 * 6, 2);
        // 22 hours hold 264 steps of 5 minutes, so 200 is a loose lower limit for the stationary
        // run.
        EXPECT_GT(autoNows, speed > 0 ? 1000 : 200);
        // The opening began a year ahead too. It belongs to the rules, not to the tick inputs, and
        // is pulled back through the same call.
        EXPECT_LE(rules.WindowStart, in.Now);
    }
}

// Stamps that are not ahead stay as they are; only those ahead of the tick change.
TEST(PositionWindowTimer, PullStampsToClockTouchesOnlyStampsAhead)
{
    TPositionWindowRules rules;
    rules.WindowStart = EncodeDateTime(2024, 3, 1, 8, 0);
    TReportTickInputs in;
    in.Now = EncodeDateTime(2024, 3, 1, 12, 0);
    in.LastAutoNow = EncodeDateTime(2024, 3, 1, 11, 58);
    in.LastLogReportTime = EncodeDateTime(2024, 3, 1, 11, 50);
    in.Reports[int(TReportKind::Winlink)].LastSent = "2024/03/01 06:00:00";
    in.Reports[int(TReportKind::Yotreps)].LastSent = "2024/03/02 06:00:00";
    in.Reports[int(TReportKind::Custom)].LastSent = "";
    // The result is a bit mask with one bit for each report kind whose LastSent was changed. Only
    // Yotreps, stamped 18 hours after Now, is in it.
    EXPECT_EQ(PullStampsToClock(rules, in), 1u << int(TReportKind::Yotreps));
    EXPECT_EQ(rules.WindowStart, EncodeDateTime(2024, 3, 1, 8, 0));
    EXPECT_EQ(in.LastAutoNow, EncodeDateTime(2024, 3, 1, 11, 58));
    EXPECT_EQ(in.LastLogReportTime, EncodeDateTime(2024, 3, 1, 11, 50));
    EXPECT_EQ(in.Reports[int(TReportKind::Winlink)].LastSent, QByteArray("2024/03/01 06:00:00"));
    // A stamp ahead becomes the time of the tick, not an empty text, so the report counts as just
    // sent and not as never sent.
    EXPECT_EQ(in.Reports[int(TReportKind::Yotreps)].LastSent, QByteArray("2024/03/01 12:00:00"));
    // Empty means never sent and has to stay so; a time written here would stand for a report that
    // did not happen.
    EXPECT_TRUE(in.Reports[int(TReportKind::Custom)].LastSent.isEmpty());
}

TEST(PositionWindowTimer, DataInputLabelAndLogging)
{
    TPositionWindowRules rules;
    TReportTickInputs in;
    in.Now = EncodeDateTime(2024, 3, 1, 12, 0);
    in.DataInputEnabled = true;
    const double second = 1.0 / 86400;
    struct Case { double age; const char* label; bool endLook; };
    // Two limits are at work: after 20 seconds the label already says that no data comes in, but
    // the look for data ends only later, as the 31-second case shows.
    for (const Case& c : {Case{5, "Data input active", false}, Case{20, "No data input", false},
                          Case{31, "No data input", true}}) {
        SCOPED_TRACE(c.age);
        in.LastDataInput = in.Now - c.age * second;
        const TReportTickResult out = ReportTimerDecisions(rules, in);
        EXPECT_EQ(out.DataInputLabel, QByteArray(c.label));
        EXPECT_EQ(out.EndDataInputLook, c.endLook);
    }
    in.LogEnabled = true;
    in.LogInterval = QByteArrayLiteral("10");
    in.ReportTime = in.Now - 11.0 / 1440;
    EXPECT_TRUE(ReportTimerDecisions(rules, in).WriteLogEntry);
    // An entry belongs to a report time, so a report time that has not moved since the last entry
    // is not logged twice.
    in.LastLogReportTime = in.ReportTime;  // already logged this report time
    EXPECT_FALSE(ReportTimerDecisions(rules, in).WriteLogEntry);
    // The interval is measured between report times, not up to the clock: this entry lies 20
    // minutes before Now, yet only 9 minutes before the report time, and nothing is written.
    in.LastLogReportTime = in.ReportTime - 9.0 / 1440;  // only 9 minutes after the last entry
    EXPECT_FALSE(ReportTimerDecisions(rules, in).WriteLogEntry);
    // Exactly 10 minutes is enough; the interval includes its limit.
    in.LastLogReportTime = in.ReportTime - 10.0 / 1440;
    EXPECT_TRUE(ReportTimerDecisions(rules, in).WriteLogEntry);
}

// Several rules depend on more than one field. A WL2K report may lack a position if it has a
// comment, while Keelnotes insists on the position. Weather boxes count only with IncludeWeather,
// and the swell period only with MarineReport as well.
TEST(PositionWindowValidation, MessagesPerField)
{
    TPositionWindowRules rules;
    struct Case {
        const char* name;
        const char* kind;
        std::function<void(TPositionData&)> change;
        const char* error;  // nullptr: valid
    };
    // Values are picked on both sides of a rule. A barometer reading may be in either of two
    // ranges, so 30.1 and 1013 pass and 500, in neither, fails. An air temperature of 70 passes in
    // Fahrenheit but not in Celsius, and 21.5 is refused although it is a number. The old date is
    // 5 days and 30 minutes before Noon, over the limit of 3 days.
    const Case cases[] = {
        {"valid", "WL2K", [](TPositionData&) {}, nullptr},
        {"course 270M", "WL2K", [](TPositionData& d) { d.Course = "270m"; }, "Course cannot be in magnetic degrees - convert to true)"},
        {"course 270X", "WL2K", [](TPositionData& d) { d.Course = "270X"; }, "Course can be followed by \"T\" for degrees true, but not \"X\""},
        {"course 400", "WL2K", [](TPositionData& d) { d.Course = "400"; }, "Course must be in degrees true, 0-359"},
        {"speed text", "WL2K", [](TPositionData& d) { d.Speed = "fast"; }, "Speed must be numeric digits only"},
        {"speed 1000", "WL2K", [](TPositionData& d) { d.Speed = "1000"; }, "Speed must be between 0 and 999 knots"},
        {"bad latitude", "WL2K", [](TPositionData& d) { d.Latitude = "north"; }, "Format error in latitude"},
        {"no position WL2K", "WL2K", [](TPositionData& d) { d.Latitude = d.Longitude = d.Comment = ""; },
         "Lat/Lon and Comment cannot both be empty for WL2K reports"},
        {"no position but comment", "WL2K", [](TPositionData& d) { d.Latitude = d.Longitude = ""; }, nullptr},
        {"no position blog", "Keelnotes", [](TPositionData& d) { d.Latitude = d.Longitude = ""; },
         "Latitude and Longitude must be specified"},
        {"old date", "WL2K", [](TPositionData& d) { d.DateTime = "2024/02/25 12:00:00"; },
         "Date/Time must be in the indicated format, and less than 3 days old"},
        {"no date", "WL2K", [](TPositionData& d) { d.DateTime = "  "; },
         "Date/Time must be entered (click the \"Now\" button for current time"},
        {"yotreps id", "Yotreps", [](TPositionData& d) { d.YRCallsign = ""; }, "Callsign/ID box cannot be blank"},
        {"mmsi short", "MarineTraffic", [](TPositionData& d) { d.MTMMSI = "12345678"; }, "MMSI must be 9 digits, numbers only"},
        {"mmsi text", "MarineTraffic", [](TPositionData& d) { d.MTMMSI = "12345678A"; }, "MMSI must be numbers only, 9 digits"},
        {"long comment", "Yotreps", [](TPositionData& d) { d.Comment = QByteArray(81, 'c'); }, "Comment must be 80 characters or less"},
        {"long comment blog", "Keelnotes", [](TPositionData& d) { d.Comment = QByteArray(81, 'c'); }, nullptr},
        {"baro 30.1", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::Barometer) = "30.1"; }, nullptr},
        {"baro 1013", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::Barometer) = "1013"; }, nullptr},
        {"baro 500", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::Barometer) = "500"; },
         "Barometric pressure must be in mb/hPa (800-1200) OR in Inches of Mercury (25.0-35.0)"},
        {"baro 500 without weather", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::Barometer) = "500"; d.IncludeWeather = false; }, nullptr},
        {"air 21.5", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::AirTemp) = "21.5"; },
         "Air temperature must be numeric in degrees Farenheit or Celsius (as selected)"},
        {"air 70F", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::AirTemp) = "70"; d.Celsius = false; d.Fahrenheit = true; }, nullptr},
        {"air 70C", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::AirTemp) = "70"; },
         "Air temperature must be numeric in degrees Farenheit or Celsius (as selected)"},
        {"no unit", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::AirTemp) = "20"; d.Celsius = false; },
         "Either \"Celsius\" or \"Farenheit\" must be selected"},
        {"wind NNW", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::WindDirection) = "nnw"; }, nullptr},
        {"wind 090M", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::WindDirection) = "090M"; },
         "Wind direction cannot be in degrees mag-- convert to degrees true"},
        {"cloud 101", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::CloudCover) = "101"; },
         "Cloud cover must be numeric, 0-100 percent cloud cover"},
        {"visibility 1000", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::Visibility) = "1000"; },
         "Visibility must be numeric, 3 digits max"},
        {"trend text", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::BaroTrend) = "up"; },
         "Barometer trend must the numerical change over 3 hours"},
        {"swell period", "WL2K", [](TPositionData& d) { d.MarineReport = true; d.Box(TWeatherBox::SwellPeriod) = "x"; },
         "Swell period must be numeric, in seconds"},
        {"swell period ignored", "WL2K", [](TPositionData& d) { d.Box(TWeatherBox::SwellPeriod) = "x"; }, nullptr},
        {"sea 30F", "WL2K", [](TPositionData& d) { d.MarineReport = true; d.Celsius = false; d.Fahrenheit = true; d.Box(TWeatherBox::SeaTemp) = "-10"; },
         "Sea temperature must be numeric in degrees Farenheit or Celsius (as selected)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the change and the trimming done by ValidateReport
        // both alter the record.
        TPositionData d = ValidData();
        c.change(d);
        const TValidationResult r = rules.ValidateReport(c.kind, d, Noon);
        if (!c.error) {
            EXPECT_TRUE(r.Ok()) << r.MessageText().constData();
        } else {
            // Stops the test when the count is wrong, since first() must not be called on an empty
            // list. The count also shows that one bad field does not bring up messages about
            // others.
            ASSERT_EQ(r.Errors.size(), 1) << r.MessageText().constData();
            EXPECT_EQ(r.Errors.first(), QByteArray(c.error));
        }
    }
}

TEST(PositionWindowValidation, CollectsAllErrorsFocusesFirstAndTrims)
{
    TPositionWindowRules rules;
    TPositionData d = ValidData();
    d.YRCallsign.clear();
    d.Speed = QByteArrayLiteral("x");
    // ValidateReport trims the caller's record in place, so the spaces are gone from d itself
    // after the call.
    d.Latitude = QByteArrayLiteral("  47.5  ");
    const TValidationResult r = rules.ValidateReport("Yotreps", d, Noon);
    ASSERT_EQ(r.Errors.size(), 2);
    // The focus goes to the field of the first message, here the callsign, which is checked before
    // the speed.
    EXPECT_EQ(r.Focus, TPositionField::YRCallsign);
    EXPECT_EQ(d.Latitude, QByteArrayLiteral("47.5"));
    // Lines are joined with CR LF, with none after the last message.
    EXPECT_EQ(r.MessageText(), QByteArrayLiteral("The following errors need to be corrected:\r\n"
                                                 "Callsign/ID box cannot be blank\r\nSpeed must be numeric digits only"));
}

TEST(PositionWindowWeather, StaleBoxesInQuestionOrder)
{
    TPositionData d = ValidData();
    // One time of last change per weather box, indexed by TWeatherBox. 0.01 days is about 14
    // minutes and counts as fresh; 0.2 days is 4.8 hours and counts as stale.
    TDateTime changed[WeatherBoxCount] = {};
    for (TDateTime& t : changed)
        t = Noon - 0.01;
    d.Box(TWeatherBox::Barometer) = "1013";
    d.Box(TWeatherBox::WindSpeed) = "12";
    d.Box(TWeatherBox::SeaTemp) = "15";
    // Filled in and still fresh, so cloud cover must not turn up in the list.
    d.Box(TWeatherBox::CloudCover) = "50";
    changed[int(TWeatherBox::Barometer)] = Noon - 0.2;
    changed[int(TWeatherBox::SeaTemp)] = Noon - 0.2;
    changed[int(TWeatherBox::WindSpeed)] = Noon - 0.2;
    changed[int(TWeatherBox::Visibility)] = Noon - 0.2;  // empty: not asked about
    // Preset to a value that names no box, so the check below proves that the call has set it.
    TWeatherBox first = TWeatherBox::Count;
    // The names come in the fixed order of the questions, not in the order the boxes were filled.
    // Sea temperature is stale too, but is left out as long as MarineReport is off.
    EXPECT_EQ(StaleWeatherNames(d, changed, Noon, &first), QByteArrayList({"Wind Speed", "Barometric pressure"}));
    EXPECT_EQ(first, TWeatherBox::WindSpeed);
    d.MarineReport = true;
    EXPECT_EQ(StaleWeatherNames(d, changed, Noon).join(", "),
              QByteArrayLiteral("Wind Speed, Barometric pressure, Sea Temperature"));
    // Without weather in the report there is nothing to ask about, even though MarineReport is
    // still on and the old values remain in their boxes.
    d.IncludeWeather = false;
    EXPECT_TRUE(StaleWeatherNames(d, changed, Noon).isEmpty());
}

TEST(PositionWindowBoxes, CourseLatitudePasteAndCallsigns)
{
    EXPECT_EQ(NormaliseCourseText("270 T"), QByteArrayLiteral("270T"));
    EXPECT_EQ(NormaliseCourseText("nne"), QByteArrayLiteral("NNE"));
    QByteArray lat, lon;
    // Both parts are needed: a latitude alone makes the call return false, as the next check but
    // two shows.
    ASSERT_TRUE(SplitLatitudePaste("47.5, -122.3", lat, lon));
    EXPECT_EQ(lat, QByteArrayLiteral("47.5"));
    EXPECT_EQ(lon, QByteArrayLiteral("-122.3"));
    EXPECT_FALSE(SplitLatitudePaste("47.5", lat, lon));
    EXPECT_EQ(CallsignWithoutSsid("W1AW-10"), QByteArrayLiteral("W1AW"));
    // Only a numeric suffix is cut off, as in "-10"; with a letter after the hyphen the text stays
    // whole.
    EXPECT_EQ(CallsignWithoutSsid("W1AW-X"), QByteArrayLiteral("W1AW-X"));
    // An empty first argument matches whatever the others hold. Otherwise it has to equal one of
    // the other two, regardless of case.
    EXPECT_TRUE(CustomReportViaMatches("", "W1AW", ""));
    EXPECT_TRUE(CustomReportViaMatches("w1aw", "W1AW", ""));
    EXPECT_TRUE(CustomReportViaMatches("Tidewick", "K2XY", "TIDEWICK"));
    EXPECT_FALSE(CustomReportViaMatches("K9ZZ", "W1AW", ""));
    // A single flag is enough to turn the caption to "Hide"; with no flag set it stays "Close".
    EXPECT_EQ(CloseButtonCaption(AutoMode({false, false, false, true, false, false})), QByteArrayLiteral("Hide"));
    EXPECT_EQ(CloseButtonCaption(AutoMode({})), QByteArrayLiteral("Close"));
    EXPECT_TRUE(PositionCloseQuestion({}).isEmpty());
    // With nothing active the question is empty. The first flag asks about auto reporting, the
    // others about data input.
    EXPECT_TRUE(PositionCloseQuestion({false, true, true}).startsWith("Data input is active"));
    EXPECT_TRUE(PositionCloseQuestion({true, false, false}).startsWith("Auto reporting is enabled"));
}

TEST(PositionWindowDisplay, FormatChoiceAndRoundTrip)
{
    // Pins the time and the zone, so that the local times below come out the same on any machine.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0), QByteArrayLiteral("Europe/Berlin"));
    const TDateTime now = EncodeDateTime(2024, 3, 1, 12, 0);
    // A purely numeric date format is kept and completed with the time of day. One with month
    // names, such as "dd-MMM-yy" below, is replaced by yyyy/mm/dd hh:nn:ss, where nn are the
    // minutes.
    const TDisplayTimeFormat german = TDisplayTimeFormat::Choose("dd.mm.yyyy", now);
    EXPECT_TRUE(german.LocaleFormat);
    EXPECT_EQ(german.FormatDisplayTime(EncodeDateTime(2024, 3, 5, 6, 7, 8)), QByteArrayLiteral("05.03.2024 06:07:08"));
    EXPECT_EQ(german.ParseDisplayTime("05.03.2024 06:07:08"), EncodeDateTime(2024, 3, 5, 6, 7, 8));
    const TDisplayTimeFormat months = TDisplayTimeFormat::Choose("dd-MMM-yy", now);
    EXPECT_FALSE(months.LocaleFormat);
    EXPECT_EQ(months.Format, QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"));
    EXPECT_EQ(months.DateLabel(false), QByteArrayLiteral("Date/Time (UTC, yyyy/mm/dd hh:nn:ss)"));
    EXPECT_EQ(months.ParseDisplayTime("2024/03/05 06:07:08"), EncodeDateTime(2024, 3, 5, 6, 7, 8));
    // Text that cannot be read gives 0, the same value that is shown as an empty text, so an
    // unknown time stays unknown in both directions.
    EXPECT_EQ(months.ParseDisplayTime("garbage"), 0);
    // An unknown time stays empty instead of showing the present time.
    EXPECT_TRUE(months.FormatDisplayTime(0).isEmpty());
    // Shown in local time while the program works in UTC.
    ShowLocalTime = true;
    // Berlin is one hour ahead of UTC in early March, so 06:07:08 shows as 07:07:08 and is read
    // back as 06:07:08. The format was chosen before ShowLocalTime was switched on and still
    // follows it, so the checks in UTC have to come first.
    EXPECT_EQ(months.FormatDisplayTime(EncodeDateTime(2024, 3, 5, 6, 7, 8)), QByteArrayLiteral("2024/03/05 07:07:08"));
    EXPECT_EQ(months.ParseDisplayTime("2024/03/05 07:07:08"), EncodeDateTime(2024, 3, 5, 6, 7, 8));
}
