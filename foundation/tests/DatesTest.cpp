/*
 * Tests date values held as a day count with the time as its fraction, through encoding,
 * formatting, time zones, mail dates and text parsing. Tests that need a fixed present time or
 * zone set up a scoped test clock from an instant, a zone and switches for local time, then move
 * it by seconds or set a new instant. Many checks are tables of input and expected value, compared
 * to the millisecond, because sums of fractions need not match to the last bit. Mail dates are
 * also compared with Python's parser over a generated set.
 */
#include "DateTimeUtils.h"
#include "ProgramClock.h"
#include "PythonTestSupport.h"

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace {

TDateTime D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    // EncodeDateTime answers an impossible date with 0, so a mistyped test date fails here. For
    // the same reason this helper cannot be used for midnight on 30 December 1899, whose value
    // really is 0.
    const TDateTime value = EncodeDateTime(y, mo, d, h, mi, s, ms);
    EXPECT_NE(value, 0) << y << '-' << mo << '-' << d;
    return value;
}

// Equal to the millisecond.
void ExpectSameInstant(TDateTime actual, TDateTime expected)
{
    EXPECT_EQ(DateTimeToUnixMs(actual), DateTimeToUnixMs(expected))
        << FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", actual).constData() << " vs "
        << FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", expected).constData();
}

const QByteArray London = QByteArrayLiteral("Europe/London");

} // namespace

TEST(DatesCalendar, EncodeDecodeKnownDays)
{
    // value counts days from 30 December 1899, so 1 January 1970 is 25569. In dayOfWeek Monday is
    // 1 and Saturday is 6.
    struct Case { int y, m, d; double value; int dayOfWeek; };
    const Case cases[] = {
        {1899, 12, 30, 0, 6}, {1900, 1, 1, 2, 1},     {1970, 1, 1, 25569, 4},
        {2000, 2, 29, 36585, 2}, {2024, 3, 5, 45356, 2}, {1, 1, 1, -693593, 1},
        {9999, 12, 31, 2958465, 5}, {1600, 3, 1, -109511, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Starts at -1 because the first row expects 0, which an unwritten result must not match
        // by accident.
        TDateTime value = -1;
        ASSERT_TRUE(TryEncodeDate(c.y, c.m, c.d, value));
        EXPECT_EQ(value, c.value);
        // Three quarters of a day is 18:00. For days before the epoch the fraction still counts
        // forward: -109511 + 0.75 is -109510.25, and that must decode as 18:00 on the day numbered
        // -109511, so the day is the floor and not the truncated value.
        const DateTimeFields f = DecodeDateTime(c.value + 0.75);
        EXPECT_EQ(f.year, c.y);
        EXPECT_EQ(f.month, c.m);
        EXPECT_EQ(f.day, c.d);
        EXPECT_EQ(f.hour, 18);
        EXPECT_EQ(f.dayOfWeek, c.dayOfWeek);
    }
    TDateTime unused = 0;
    double time = 0;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, unused));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, unused));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, unused));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, time));
    EXPECT_FALSE(TryEncodeTime(23, 60, 0, 0, time));
    EXPECT_EQ(EncodeDateTime(2024, 2, 30), 0);
}

TEST(DatesCalendar, DecodingRoundsToTheMillisecond)
{
    // Arithmetic leaves a value a hair below the whole second; it still decodes as that second.
    const TDateTime date = D(2024, 3, 5);
    const TDateTime built = date + 14 / 24.0 + 7 / 1440.0 + 9 / 86400.0 - 1e-10;
    EXPECT_EQ(FormatDateTimeFixed("hh:nn:ss", built), "14:07:09");
    // 59.9996 seconds are 59999.6 milliseconds, which round to 60000, so the carry must reach the
    // minute.
    const DateTimeFields f = DecodeDateTime(date + 59.9996 / 86400.0);
    EXPECT_EQ(f.minute, 1);
    EXPECT_EQ(f.second, 0);
    EXPECT_EQ(f.millisecond, 0);
    // The last millisecond of a day rounds into the next day.
    EXPECT_EQ(DecodeDateTime(date + 1 - 1e-10).day, 6);
    EXPECT_EQ(DecodeDateTime(std::nan("")).year, 1899);
}

TEST(DatesFormat, FixedPatterns)
{
    const TDateTime v = D(2024, 3, 5, 14, 7, 9, 250);
    // Value 0 gives empty text for the patterns here that contain a day, but hh:nn:ss still prints
    // midnight and yyyy prints 1899. A 12-hour clock shows 00:30 as 12:30, the am/pm mark keeps
    // the letter case of the pattern, and letters with no meaning, such as zz, are copied through.
    struct Case { const char* pattern; TDateTime value; const char* expected; };
    const Case cases[] = {
        {"yyyy/mm/dd hh:nn:ss", v, "2024/03/05 14:07:09"},
        {"yyyy/mm/dd hh:nn", v, "2024/03/05 14:07"},
        {"hh:nn:ss", v, "14:07:09"},
        {"yyyymmdd", v, "20240305"},
        {"yyyy-mm-dd", v, "2024-03-05"},
        {"yymmddhhnn", v, "2403051407"},
        {"yyyymmdd-hhnn", v, "20240305-1407"},
        {"HHNN", v, "1407"},
        {"mm/dd hh:nn", v, "03/05 14:07"},
        {"ddd, dd mmm yyyy hh:nn:ss -0000", v, "Tue, 05 Mar 2024 14:07:09 -0000"},
        {"YYYY-MM-DD", v, "2024-03-05"},
        {"d/m/yy", v, "5/3/24"},
        {"hh:mm", v, "14:07"},           // m after an hour is the minute
        {"hh \"h\" mm", v, "14 h 07"},   // also across quoted text
        {"mm hh", v, "03 14"},
        {"h:mm am/pm", v, "2:07 pm"},
        {"hh:nn AM/PM", v, "02:07 PM"},
        {"h:nn Am/Pm", D(2024, 3, 5, 0, 30), "12:30 Am"},
        {"dddd d mmmm", v, "Tuesday 5 March"},
        {"\"Date\" yyyy", v, "Date 2024"},
        {"yyyy.mm.dd zz", v, "2024.03.05 zz"},
        {"h:n:s", D(2024, 3, 5, 4, 5, 6), "4:5:6"},
        {"yyyy/mm/dd", 0, ""},
        {"Dd", 0, ""},
        {"hh:nn:ss", 0, "00:00:00"},
        {"yyyy", 0, "1899"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatDateTimeFixed(c.pattern, c.value), QByteArray(c.expected));
    }
}

TEST(DatesFormat, IgnoresTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ScopedTestClock clock(D(2024, 3, 5, 14, 7, 9, 123));
    EXPECT_EQ(FormatDateTimeFixed("ddd, dd mmm yyyy", ProgramNow()), "Tue, 05 Mar 2024");
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/03/05 14:07:09.123");
    EXPECT_EQ(ParseDateTimeText("05.03.2024 14:07"), D(2024, 3, 5, 14, 7));
    QLocale::setDefault(saved);
    EXPECT_TRUE(FormatDateTimeDisplay(false, 0).isEmpty());
    EXPECT_FALSE(FormatDateTimeDisplay(false, D(2024, 3, 5)).isEmpty());
}

TEST(DatesFormat, DisplayConvertsToLocal)
{
    ScopedTestClock clock(D(2024, 7, 1, 12), London);
    const TDateTime v = D(2024, 7, 1, 12);
    // London is an hour ahead of UTC in July, so a converted 12:00 must read like an unconverted
    // 13:00.
    EXPECT_EQ(FormatDateTimeDisplay(true, v), FormatDateTimeDisplay(false, v + 1 / 24.0));
    UseLocalTime = true; // values are local already
    EXPECT_EQ(FormatDateTimeDisplay(true, v), FormatDateTimeDisplay(false, v));
}

TEST(DatesTimeStamp, MillisecondsFollowTheCounter)
{
    ScopedTestClock clock(D(2024, 3, 5, 14, 7, 9, 123));
    EXPECT_EQ(FormatTimeStamp(false, false), "2024/03/05 14:07");
    EXPECT_EQ(FormatTimeStamp(true, false), "2024/03/05 14:07:09");
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/03/05 14:07:09.123");
    AdvanceTestClock(0.5);
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/03/05 14:07:09.623");
    // 623 + 400 gives 1023 milliseconds, so the carry has to move the seconds from 9 to 10.
    AdvanceTestClock(0.4);
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/03/05 14:07:10.023");
    EXPECT_EQ(FormatTimeStamp(true, false, D(2001, 2, 3, 4, 5, 6)), "2001/02/03 04:05:06");
}

TEST(DatesTimeStamp, MillisecondsStayInRange)
{
    const TDateTime second = D(2024, 3, 5, 14, 7, 9);
    // 999.4 stays at .999, while 999.6 and 999.99 round to 1000 and must become .000 of the next
    // second, never a four-digit fraction; -0.01 comes from just below the second and rounds up to
    // it.
    for (double ms : {0.0, 1.0, 998.9, 999.4, 999.6, 999.99, -0.01}) {
        SCOPED_TRACE(ms);
        const TDateTime value = second + ms / 86400000.0;
        const QByteArray text = FormatTimeStamp(true, true, value);
        ASSERT_EQ(text.size(), 23);
        EXPECT_EQ(text[19], '.');
        const int shown = text.mid(20).toInt();
        EXPECT_GE(shown, 0);
        EXPECT_LE(shown, 999);
        const double back = ParseDateTimeText(text.left(19)) + shown / 86400000.0;
        // Rebuilding the value from the text proves that the carry went into the seconds as well:
        // a lost carry would be off by a whole second, far outside the half millisecond allowed.
        EXPECT_NEAR((back - value) * 86400000.0, 0.0, 0.5);
    }
}

TEST(DatesTimeStamp, LocalStampsFollowTheClockChange)
{
    // The counter's base is kept in UTC: stamps taken across the change show the new local hour.
    ScopedTestClock clock(D(2024, 10, 27, 0, 59, 59, 500), London, true);
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/10/27 01:59:59.500");
    // 00:59:59.5 UTC plus one second is 01:00:00.5 UTC, just after London drops its summer hour,
    // so the local stamp goes back from 01:59 to 01:00 although time moved on.
    AdvanceTestClock(1);
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/10/27 01:00:00.500");
    SetTestClock(D(2024, 3, 31, 0, 59, 59, 500));
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/03/31 00:59:59.500");
    AdvanceTestClock(1);
    EXPECT_EQ(FormatTimeStamp(true, true), "2024/03/31 02:00:00.500");
}

TEST(DatesZone, LondonConversionsAcrossBothChanges)
{
    ScopedTestClock clock(D(2024, 1, 1), London);
    struct Case { TDateTime utc; TDateTime local; };
    // These rows use only instants whose local reading occurs once, so both directions can be
    // checked against the same pair.
    const Case cases[] = {
        {D(2024, 3, 31, 0, 59, 59), D(2024, 3, 31, 0, 59, 59)},
        {D(2024, 3, 31, 1, 0, 0), D(2024, 3, 31, 2, 0, 0)},
        {D(2024, 7, 1, 12), D(2024, 7, 1, 13)},
        {D(2024, 10, 26, 23, 59, 59), D(2024, 10, 27, 0, 59, 59)},
        {D(2024, 10, 27, 2, 0, 0), D(2024, 10, 27, 2, 0, 0)},
        {D(2024, 12, 1, 12), D(2024, 12, 1, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", c.utc).constData());
        ExpectSameInstant(UtcToLocal(c.utc), c.local);
        ExpectSameInstant(LocalToUtc(c.local), c.utc);
    }
    // A repeated local hour is read as its first occurrence (still summer time) ...
    ExpectSameInstant(UtcToLocal(D(2024, 10, 27, 0, 0)), D(2024, 10, 27, 1, 0));
    // 00:00 and 01:00 UTC both read 01:00 in London, so converting back cannot recover the second
    // one: it gives 00:00 UTC, an hour early.
    ExpectSameInstant(UtcToLocal(D(2024, 10, 27, 1, 0)), D(2024, 10, 27, 1, 0));
    ExpectSameInstant(LocalToUtc(D(2024, 10, 27, 1, 0)), D(2024, 10, 27, 0, 0));
    ExpectSameInstant(LocalToUtc(D(2024, 10, 27, 1, 30)), D(2024, 10, 27, 0, 30));
    ExpectSameInstant(LocalToUtc(D(2024, 10, 27, 1, 59, 59)), D(2024, 10, 27, 0, 59, 59));
    // ... and a skipped one with the offset before the gap, so it lands an hour later.
    ExpectSameInstant(LocalToUtc(D(2024, 3, 31, 1, 30)), D(2024, 3, 31, 1, 30));
    ExpectSameInstant(UtcToLocal(LocalToUtc(D(2024, 3, 31, 1, 30))), D(2024, 3, 31, 2, 30));

    // The bias is UTC minus local time as a fraction of a day, so zones ahead of UTC are negative:
    // -1/24 for London in summer, +5/24 for New York in winter.
    EXPECT_EQ(TimeZoneBiasAt(D(2024, 1, 15)), 0);
    EXPECT_DOUBLE_EQ(TimeZoneBiasAt(D(2024, 7, 15)), -1 / 24.0);
    ASSERT_TRUE(SetTestTimeZone("America/New_York"));
    EXPECT_DOUBLE_EQ(TimeZoneBiasAt(D(2024, 1, 15)), 5 / 24.0);
    EXPECT_FALSE(SetTestTimeZone("Nowhere/Atlantis"));
}

TEST(DatesZone, ProgramNowFollowsDaylightSaving)
{
    ScopedTestClock clock(D(2024, 3, 31, 0, 59), London, true);
    ExpectSameInstant(UtcNow(), D(2024, 3, 31, 0, 59));
    ExpectSameInstant(ProgramNow(), D(2024, 3, 31, 0, 59));
    EXPECT_EQ(GetTimeZoneBias(), 0);
    AdvanceTestClock(120);
    ExpectSameInstant(ProgramNow(), D(2024, 3, 31, 2, 1));
    EXPECT_DOUBLE_EQ(GetTimeZoneBias(), -1 / 24.0);
    SetTestClock(D(2024, 10, 27, 0, 59));
    ExpectSameInstant(ProgramNow(), D(2024, 10, 27, 1, 59));
    AdvanceTestClock(120);
    // Program time has gone from 01:59 to 01:01 while UTC moved on two minutes, so differences of
    // program time are not durations across this change.
    ExpectSameInstant(ProgramNow(), D(2024, 10, 27, 1, 1));
    EXPECT_EQ(GetTimeZoneBias(), 0);
    UseLocalTime = false;
    ExpectSameInstant(ProgramNow(), D(2024, 10, 27, 1, 1));
    ExpectSameInstant(ProgramTimeToUtc(ProgramNow()), UtcNow());
}

TEST(DatesZone, RealClockWhenNoTestClock)
{
    ClearTestClock();
    const TDateTime before = UnixMsToDateTime(QDateTime::currentMSecsSinceEpoch());
    const TDateTime now = UtcNow();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 60 / 86400.0);
    const qint64 a = HighResCounter();
    EXPECT_GE(HighResCounter(), a);
    EXPECT_GT(HighResFrequency(), 0);
    EXPECT_NEAR(HighResUtcNow(), UtcNow(), 1 / 86400.0);
}

TEST(DatesMailDate, FormatAndReadBack)
{
    // useLocal says that value is already local, showLocal that a UTC value is to be written in
    // local time. With either set, the zone's offset is printed, and a zero offset is written
    // -0000. In the October rows 00:59:59 and 01:00:00 UTC come out as 01:59:59 +0100 and 01:00:00
    // -0000, so the offset is what tells the two passes of the repeated hour apart.
    struct Case { const char* zone; bool useLocal, showLocal; TDateTime value; const char* expected; };
    const Case cases[] = {
        {"UTC", false, false, D(2024, 3, 5, 14, 7, 9), "05 Mar 2024 14:07:09 -0000"},
        {"Europe/London", false, false, D(2024, 7, 1, 12), "01 Jul 2024 12:00:00 -0000"},
        {"Europe/London", false, true, D(2024, 7, 1, 12), "01 Jul 2024 13:00:00 +0100"},
        {"Europe/London", false, true, D(2024, 3, 31, 0, 59, 59), "31 Mar 2024 00:59:59 -0000"},
        {"Europe/London", false, true, D(2024, 3, 31, 1, 0, 0), "31 Mar 2024 02:00:00 +0100"},
        {"Europe/London", false, true, D(2024, 10, 27, 0, 59, 59), "27 Oct 2024 01:59:59 +0100"},
        {"Europe/London", false, true, D(2024, 10, 27, 1, 0, 0), "27 Oct 2024 01:00:00 -0000"},
        {"Europe/London", true, false, D(2024, 7, 1, 13), "01 Jul 2024 13:00:00 +0100"},
        {"Europe/London", true, true, D(2024, 12, 1, 13), "01 Dec 2024 13:00:00 -0000"},
        {"Europe/London", true, false, D(2024, 10, 27, 1, 30), "27 Oct 2024 01:30:00 +0100"},
        {"Europe/London", true, false, D(2024, 10, 27, 2, 30), "27 Oct 2024 02:30:00 -0000"},
        {"America/New_York", false, true, D(2024, 1, 15, 17), "15 Jan 2024 12:00:00 -0500"},
        {"America/New_York", false, true, D(2024, 7, 15, 16), "15 Jul 2024 12:00:00 -0400"},
        {"Asia/Kolkata", false, true, D(2024, 1, 15), "15 Jan 2024 05:30:00 +0530"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedTestClock clock(c.value, c.zone, c.useLocal, c.showLocal);
        const QByteArray text = FormatMailDate(c.value);
        EXPECT_EQ(text, QByteArray(c.expected));
        // Parsing gives UTC, so a local value is converted before the comparison. This holds for
        // 01:30 on 27 October because both sides take the first pass, with an offset of +0100.
        ExpectSameInstant(ParseMailDate(text), c.useLocal ? LocalToUtc(c.value) : c.value);
    }
    ScopedTestClock clock(D(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(MailDateNow(), "05 Mar 2024 14:07:09 -0000");
}

TEST(DatesMailDate, ParseTable)
{
    const TDateTime nineteen = D(2024, 3, 5, 19, 7, 9);
    struct Case { QByteArray text; TDateTime expected; };
    // The offset is subtracted to reach UTC: 14:07:09 +0130 is 12:37:09, and 14:07:09 -0500 is
    // 19:07:09. A date without a zone is taken as UTC, but one without a time gives 0. Month names
    // are accepted in several languages, in either letter case, or as a number; \xE4 is the
    // single-byte a-umlaut. The year 90 becomes 1990, which is refused just as the written 1990
    // is, while 95 passes.
    const Case cases[] = {
        {"Tue, 5 Mar 2024 14:07:09 -0500", nineteen},
        {"Tue, 5 Mar 2024 14:07:09 EST", nineteen},
        {"Tue,5 Mar 2024 16:07:09 cst (Central)", D(2024, 3, 5, 22, 7, 9)},
        {"5 Mar 2024 14:07:09 PDT", D(2024, 3, 5, 21, 7, 9)},
        {"05-Mar-2024 14:07:09 +0130", D(2024, 3, 5, 12, 37, 9)},
        {"5.mrt.2024 14:07:09 -0530", D(2024, 3, 5, 19, 37, 9)},
        {"5 gen 2024 10:00:00 GMT", D(2024, 1, 5, 10)},
        {"5 m\xE4r 2024 10:00 +0100", D(2024, 3, 5, 9)},
        {"5 MAG 2024 10:00 UTC", D(2024, 5, 5, 10)},
        {"5 dic 2024 10:00", D(2024, 12, 5, 10)},
        {"5 3 2024 10:00:00 -0000", D(2024, 3, 5, 10)},
        {"5 Mar 2024 10:00:00 Z", D(2024, 3, 5, 10)},
        // Two-digit years: 90-99 are 199x, the rest 20xx.
        {"5 Mar 89 10:00:00 GMT", D(2089, 3, 5, 10)},
        {"5 Mar 95 10:00:00 GMT", D(1995, 3, 5, 10)},
        {"5 Mar 03 10:00 GMT", D(2003, 3, 5, 10)},
        {"5 Mar 90 10:00 GMT", 0},
        // Four-digit years stand as written; those the gate refuses give 0.
        {"5 Mar 1995 10:00:00 GMT", D(1995, 3, 5, 10)},
        {"5 Mar 2085 10:00:00 GMT", D(2085, 3, 5, 10)},
        {"5 Mar 1985 10:00:00 GMT", 0},
        {"5 Mar 1990 10:00:00 GMT", 0},
        {"5 Mar 0089 10:00:00 GMT", 0},
        {"5 Mar 124 10:00:00 GMT", 0},
        {"Tue, 5 Mar 2024", 0},
        {"5 Mar 2024 25:00", 0},
        {"5 Mar 2024 noon", 0},
        {"32 Mar 2024 10:00", 0},
        {"30 Feb 2024 10:00", 0},
        {"5 Foo 2024 10:00", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        ExpectSameInstant(ParseMailDate(c.text), c.expected);
    }
}

TEST(DatesMailDate, AgreesWithPython)
{
    // Years begin at 1991 because the parser gives 0 for 1990. The script leaves out -0000, for
    // which Python returns a time without a zone and so no definite instant.
    const QString python = TestPython();
    ASSERT_FALSE(python.isEmpty()) << "python3 is needed (scripts/install-deps.sh installs it)";
    // A seeded corpus of RFC 5322 dates with four-digit years and numeric or US zones; Python
    // prints each date and its UTC instant in Unix milliseconds.
    const QString script = QStringLiteral(R"PY(
import calendar, datetime, email.utils, random
r = random.Random(5322)
months = ['Jan','Feb','Mar','Apr','May','Jun','Jul','Aug','Sep','Oct','Nov','Dec']
days = ['Mon','Tue','Wed','Thu','Fri','Sat','Sun']
names = ['UT','UTC','GMT','EST','EDT','CST','CDT','MST','MDT','PST','PDT']
def case(s):
    return r.choice([s, s.upper(), s.lower()])
out = []
while len(out) < 1500:
    y, m = r.randint(1991, 2099), r.randint(1, 12)
    d = datetime.date(y, m, r.randint(1, calendar.monthrange(y, m)[1]))
    hh, mm, ss = r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)
    time = '%02d:%02d' % (hh, mm) if r.random() < 0.2 else '%02d:%02d:%02d' % (hh, mm, ss)
    if r.random() < 0.5:
        zone = case(r.choice(names))
    else:
        zone = '%s%02d%02d' % (r.choice('+-'), r.randint(0, 14), r.choice([0, 15, 30, 45]))
        if zone == '-0000':
            continue
    day = ('%02d' if r.random() < 0.5 else '%d') % d.day
    month = case(months[d.month - 1])
    if r.random() < 0.2:
        text = '%s-%s-%d %s %s' % (day, month, d.year, time, zone)
    else:
        text = '%s %s %d %s %s' % (day, month, d.year, time, zone)
    if r.random() < 0.6:
        text = days[d.weekday()] + r.choice([', ', ',']) + text
    if r.random() < 0.1:
        text += ' (comment)'
    try:
        parsed = email.utils.parsedate_to_datetime(text)
    except ValueError:
        continue
    if parsed.tzinfo is None:
        continue
    ms = round(parsed.timestamp() * 1000)
    out.append('%s\t%d' % (text, ms))
print('\n'.join(out))
)PY");
    QProcess process;
    process.start(python, {QStringLiteral("-c"), script});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    const QByteArrayList lines = process.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1500);
    int mismatches = 0;
    for (const QByteArray& line : lines) {
        const QByteArrayList parts = line.split('\t');
        ASSERT_EQ(parts.size(), 2) << line.constData();
        const qint64 expected = parts[1].toLongLong();
        const qint64 actual = DateTimeToUnixMs(ParseMailDate(parts[0]));
        // The counter rises only on a difference, since && skips it otherwise; it goes on counting
        // after the tenth, but only the first ten are printed.
        if (actual != expected && ++mismatches <= 10)
            ADD_FAILURE() << parts[0].constData() << ": " << actual << " vs Python " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(DatesParse, DateTimeText)
{
    const TDateTime v = D(2024, 3, 5, 14, 7, 9);
    struct Case { QByteArray text; TDateTime expected; };
    // With slashes the first number is the month unless it is a four-digit year; with dots the day
    // comes first. Digits after the seconds are a number of milliseconds, so 14070925 ends in 25
    // milliseconds, not a quarter second. A time alone gives just the fraction: 14:30 is 14.5 /
    // 24. A bad date gives 0 even when the time is good.
    const Case cases[] = {
        {"2024/03/05 14:07:09", v},
        {"03/05/2024 14:07:09", v},
        {"3/5/2024 14:07:09", v},
        {"20240305 140709", v},
        {"2024-03-05 14:07:09", v},
        {"  2024/03/05  14:07:09 ", v},
        {"05.03.2024", D(2024, 3, 5)},
        {"2024/03/05 14:07", D(2024, 3, 5, 14, 7)},
        {"2024/03/05 14:07:09.500", D(2024, 3, 5, 14, 7, 9, 500)},
        {"20240305 14070925", D(2024, 3, 5, 14, 7, 9, 25)},
        {"1/2/99 10:00", D(99, 1, 2, 10)},   // two-digit years stand as written
        {"14:30", 14.5 / 24},
        {"2024/13/05 10:00", 0},
        {"2024/02/30", 0},
        {"2024/03/05 24:00", D(2024, 3, 5)}, // an invalid time leaves the date
        {"2024/03/05 10:61", D(2024, 3, 5)},
        {"abc", 0},
        {"", 0},
        {"   ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        ExpectSameInstant(ParseDateTimeText(c.text), c.expected);
    }
}

TEST(DatesParse, TimeOfDayAndSlashDates)
{
    struct TimeCase { QByteArray text; double hours; };
    // No range is enforced: 25:70 is 25 hours and 70 minutes, or 26 hours 10 minutes. 14.30.36 is
    // 14 + 30/60 + 36/3600 = 14.51, and an hour that is not a number counts as 0.
    const TimeCase times[] = {{"1430", 14.5}, {"14:30", 14.5}, {"14.30.36", 14.51},
                              {"7", 7},       {"25:70", 26 + 10 / 60.0}, {"", 0},
                              {"x:30", 0.5}};
    for (const TimeCase& c : times) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_NEAR(ParseTimeOfDay(c.text) * 24, c.hours, 1e-9);
    }

    struct Case { QByteArray text; TDateTime expected; };
    // A bad time makes the whole result 0 here, unlike ParseDateTimeText, which keeps the date. A
    // first number above 1990 is read as the year, so 1991/3/5 is a date while 1990/3/5 is not.
    const Case cases[] = {
        {"3/5/2024 14:07:09", D(2024, 3, 5, 14, 7, 9)},
        {"2024/3/5 14:07", D(2024, 3, 5, 14, 7)},
        {"3/5/2024", D(2024, 3, 5)},
        {"1991/3/5", D(1991, 3, 5)},
        {"1990/3/5", 0}, // month/day/year: month 1990
        {"x/3/5", 0},
        {"3/5/2024 25:00", 0},
        {"3/5/2024 ab", 0},
        {"3/5", 0},
        {"2/30/2024", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        ExpectSameInstant(ParseSlashDateTime(c.text), c.expected);
    }
}

TEST(DatesLists, IsTimeListText)
{
    struct Case { QByteArray text; bool expected; };
    // Entries are separated by commas or semicolons and may be blank between others, but a wholly
    // empty text is no list. Eleven nines do not fit a 32-bit number and must be refused, not
    // wrapped into a value that looks valid.
    const Case cases[] = {
        {"", false},          {"12:30", true},        {"1230,0800;23", true},
        {"24:00", false},     {"12:60", false},       {"2359", true},
        {"2360", false},      {"23", true},           {"24", false},
        {"12:30, ,08:00", true}, {"12a", false},      {"-1", false},
        {"12:30:00", true},   {":", true},            {"99999999999", false},
        {"99999999999:00", false}, {"0960", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(IsTimeListText(c.text), c.expected);
    }
}

TEST(DatesVersion, VersionTextToNumber)
{
    struct Case { QByteArray text; qint64 expected; };
    // The number is major * 1000000 + minor * 10000 + build * 100 + letter, with B as 2 in either
    // case: 3.5.012B gives 3000000 + 50000 + 1200 + 2 = 3051202. Of BETA2 only the digit counts,
    // as build 2. Text in date form gives its day count instead, so 2024/03/05 is 45356.
    const Case cases[] = {
        {"3.5", 3050000},      {"3.5.012", 3051200}, {"3.5.012B", 3051202},
        {"3.5.012b", 3051202}, {"3.5.BETA2", 3050200}, {"3", 3000000},
        {"3.", 3000000},       {"abc", 0},           {"x.5", 0},
        {"2024/03/05", 45356}, {"3.10", 3100000},    {"3.9", 3090000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(VersionTextToNumber(c.text), c.expected);
    }
    EXPECT_GT(VersionTextToNumber("3.10"), VersionTextToNumber("3.9"));
    // Long firmware texts are capped, never wrapped to a negative or smaller number.
    const qint64 longBuild = VersionTextToNumber("3.5.123456789012345678901234567890Z");
    EXPECT_GT(longBuild, VersionTextToNumber("3.5.99999999"));
    EXPECT_GT(VersionTextToNumber("99999999999999999999.99999999999999999.9"), 0);
    EXPECT_GT(VersionTextToNumber("2147483647.1"), VersionTextToNumber("2147483646.1"));
}
