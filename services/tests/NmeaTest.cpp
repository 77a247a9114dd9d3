#include "NmeaFields.h"
#include "NmeaReader.h"

#include "DateTimeUtils.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// "$" + body + "*" + its checksum.
QByteArray NmeaSentence(const QByteArray& body, char start = '$')
{
    const QByteArray line = start + body + "*00";
    return line.left(line.size() - 2) + QByteArray::number(NmeaChecksum(line), 16).toUpper().rightJustified(2, '0');
}

const TDateTime kNow = EncodeDateTime(2024, 5, 10, 12, 0, 0);
const QByteArray kNmeaRmc = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

class NmeaReaderTest : public ::testing::Test {
protected:
    ScopedTestClock clock{kNow};
    TNmeaReader reader;
    QByteArray pending;
    bool binary = false;
    QByteArrayList answers;
    QByteArrayList passedOn;

    void SetUp() override
    {
        reader.Hooks.Rebroadcast = [this](const QByteArray& line) { passedOn << line; };
    }

    // One read of the port; the tick time follows the test clock.
    bool Feed(const QByteArray& text, const QByteArray& filter = QByteArray())
    {
        reader.BeginTick();
        return reader.ProcessReceived(text, pending, filter, binary,
                                      [this](const QByteArray& answer) { answers << answer; });
    }
    QByteArray Key(const QByteArray& body)
    {
        reader.BeginTick();
        const QByteArray key = reader.DispatchSentence(NmeaSentence(body));
        if (!key.isEmpty())
            reader.NoteKey(key);
        return key;
    }
};

} // namespace

// --- Field parsers ----------------------------------------------------------------------------

TEST(NmeaFieldsTest, ChecksumForms)
{
    const QByteArray good = NmeaSentence(kNmeaRmc);
    EXPECT_EQ(HexToInt("6a"), 0x6A);
    EXPECT_EQ(HexToInt("1G"), 16);  // a stray byte adds nothing
    struct Case {
        QByteArray line;
        bool ok;
    } cases[] = {
        {good, true},
        {good.left(good.size() - 2) + "00", false},
        {good.left(good.size() - 2) + AsciiLowerText(good.right(2)), true},
        {good.left(good.size() - 3), true},  // no checksum at all
        {good.left(good.size() - 2) + "ZZ", false},
        {"$*00", true},                       // shorter than 5: sum 0
        // A star always opens a checksum of exactly two hex digits.
        {good.left(good.size() - 1), false},               // "*4"
        {good.left(good.size() - 1) + "G", false},         // "*4G"
        {good.left(good.size() - 2), false},               // "*" alone
        {good + "0", false},                               // three digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        EXPECT_EQ(CheckNmeaChecksum(c.line), c.ok);
    }
}

TEST(NmeaFieldsTest, TimesDatesAndNumbers)
{
    ScopedTestClock clock(kNow);
    EXPECT_DOUBLE_EQ(ParseNmeaTime("123519"), (12 + 35 / 60.0 + 19 / 3600.0) / 24);
    EXPECT_NEAR(ParseNmeaTime("123519.50"), (12 + 35 / 60.0 + 19.5 / 3600.0) / 24, 1e-12);
    for (const char* bad : {"", "12:35", "253519", "126119", "123561", "-12351", "ABCDEF", "1e5"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseNmeaTime(bad), 0);
    }
    EXPECT_EQ(ParseNmeaDate("230394"), EncodeDateTime(1994, 3, 23));  // 2094 is too far ahead
    EXPECT_EQ(ParseNmeaDate("230326"), EncodeDateTime(2026, 3, 23));
    EXPECT_EQ(ParseNmeaDate("23032012"), EncodeDateTime(2012, 3, 23));
    for (const char* bad : {"", "310224", "001324", "2303", "23.324", "-10324"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseNmeaDate(bad), 0);
    }
    {
        ScopedTestClock justAfterMidnight(EncodeDateTime(2024, 5, 10, 0, 5, 0));
        EXPECT_EQ(FormatTimeStamp(true, false, NmeaTimeDateToDateTime("235959")), "2024/05/09 23:59:59");
    }
    EXPECT_EQ(FormatTimeStamp(true, false, NmeaTimeDateToDateTime("123519", "230394")), "1994/03/23 12:35:19");
    EXPECT_EQ(FormatTimeStamp(true, false, NmeaTimeDateToDateTime("110000", "999999")), "2024/05/10 11:00:00");

    EXPECT_EQ(ParseNmeaFloat("-12.5"), -12.5);
    const QByteArray huge = '1' + QByteArray(400, '0');
    for (const QByteArray& bad : {QByteArray(), QByteArray("-."), QByteArray("1e5"), QByteArray("nan"),
                                  QByteArray("inf"), huge, QByteArray("12,5")}) {
        SCOPED_TRACE(bad.left(20).constData());
        EXPECT_EQ(ParseNmeaFloat(bad), NoValue);
    }
}

TEST(NmeaFieldsTest, SpeedsWithTheirUnits)
{
    struct Case {
        int n;
        QByteArray fields;
        double knots;
    } cases[] = {
        {3, "MWV,045,R,10.0,M,A", 19.4384},
        {3, "MWV,045,T,10.0,K,A", 5.39957},
        {3, "MWV,045,T,10.0,N,A", 10},
        {3, "MWV,045,T,10.0,X,A", NoValue},
        {3, "MWV,045,T,,N,A", NoValue},
        {5, "MWD,270,T,268,M,12.5,N,6.4,M", 12.5},
        // Knots missing: metres per second, never the magnetic direction of field 3.
        {5, "MWD,270,T,268,M,,N,6.4,M", 6.4 * 1.94384},
        {5, "VTG,084.4,T,086.0,M,,N,41.5,K", 41.5 * 0.539957},
        {3, "VWT,12.0,L,8.0,N,4.1,M,14.8,K", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.constData());
        const double got = NmeaSpeedKnots(c.n, c.fields.split(','));
        if (c.knots == NoValue)
            EXPECT_EQ(got, NoValue);
        else
            EXPECT_NEAR(got, c.knots, 1e-9);
    }
}

TEST(NmeaFieldsTest, PositionFieldsAndTheirLimits)
{
    EXPECT_EQ(NmeaPositionText("4807.0385", "N"), "48\xB0" "07.03'N");
    EXPECT_EQ(NmeaPositionText("01131.000", "E"), "011\xB0" "31.00'E");
    EXPECT_EQ(NmeaPositionText("", "N"), "\xB0.'N");
    struct Case {
        QByteArray field, hemisphere;
        bool latitude;
        double degrees;
    } cases[] = {
        {"4807.038", "N", true, 48 + 7.03 / 60},
        {"4807.038", "s", true, -(48 + 7.03 / 60)},
        {"01131.000", "W", false, -(11 + 31.0 / 60)},
        {"4807", "N", true, 48 + 7.0 / 60},
        {"4875.000", "N", true, NoValue},    // minutes beyond 60
        {"9500.000", "N", true, NoValue},    // beyond the pole
        {"18100.000", "E", false, NoValue},  // beyond the date line
        {"4807.038", "", true, NoValue},     // no hemisphere: not north by default
        {"4807.038", "E", true, NoValue},
        {"-4807.038", "N", true, NoValue},
        {"48x7.038", "N", true, NoValue},
        {"07.038", "N", true, NoValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.constData());
        const double got = NmeaFieldDegrees(c.field, c.hemisphere, c.latitude);
        if (c.degrees == NoValue)
            EXPECT_EQ(got, NoValue);
        else
            EXPECT_NEAR(got, c.degrees, 1e-9);
    }
}

// --- Sentences --------------------------------------------------------------------------------

TEST_F(NmeaReaderTest, RmcSetsPositionTimeCourseAndVariation)
{
    double variationLatitude = NoValue;
    reader.Hooks.ComputeVariation = [&](double latitude, double) {
        variationLatitude = latitude;
        return 2.0;
    };
    EXPECT_TRUE(Feed(NmeaSentence(kNmeaRmc) + "\r\n"));
    EXPECT_EQ(reader.Display.InputLatitude, "48\xB0" "07.03'N");
    EXPECT_EQ(reader.Display.InputLongitude, "011\xB0" "31.00'E");
    EXPECT_EQ(reader.Display.InputSpeed, "22.4");
    EXPECT_EQ(reader.Display.InputCourse, "084T");
    EXPECT_EQ(reader.Display.InputDateTime, "1994/03/23 12:35:19");
    EXPECT_DOUBLE_EQ(reader.Data.InstrumentVariation, -3.1);
    EXPECT_NEAR(reader.Data.Latitude, 48 + 7.03 / 60, 1e-9);
    EXPECT_EQ(variationLatitude, reader.Data.Latitude);
    EXPECT_EQ(reader.Data.MagneticVariation, 2.0);
    EXPECT_TRUE(reader.Data.PositionSeen);
    EXPECT_EQ(reader.Data.LastFixSentence, "RMC");
    EXPECT_EQ(reader.Data.LastFixTime, kNow);
    EXPECT_EQ(passedOn, QByteArrayList{NmeaSentence(kNmeaRmc)});
    EXPECT_EQ(reader.ReceivedKeys(), "RMC");

    // A void fix clears everything.
    EXPECT_TRUE(Feed(NmeaSentence("GPRMC,123520,V,,,,,,,230394,,") + "\r\n"));
    EXPECT_EQ(reader.Data.Latitude, NoValue);
    EXPECT_TRUE(reader.Display.InputLatitude.isEmpty());
    EXPECT_TRUE(reader.Display.InputSpeed.isEmpty());

    // A receiver at rest leaves speed and course empty: nothing is shown for them.
    EXPECT_TRUE(Feed(NmeaSentence("GPRMC,123521,A,4807.038,N,01131.000,E,,,230394,,") + "\r\n"));
    EXPECT_EQ(reader.Display.InputLatitude, "48\xB0" "07.03'N");
    EXPECT_TRUE(reader.Display.InputCourse.isEmpty());
    EXPECT_TRUE(reader.Display.InputSpeed.isEmpty());
}

TEST_F(NmeaReaderTest, ChecksumAndShapeDecideAcceptance)
{
    const QByteArray good = NmeaSentence(kNmeaRmc);
    struct Case {
        QByteArray line;
        bool accepted;
    } cases[] = {
        {good, true},
        {good.left(good.size() - 2) + "00", false},
        {good.left(good.size() - 3), true},
        {good.left(good.size() - 1), false},  // "*" and one digit: damaged, not unchecked
        {good.left(good.size() - 2) + "4G", false},
        {"GPRMC" + good.mid(6), false},  // no "$" or "!"
        {"$GPR", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        TNmeaReader fresh;
        QByteArray rest;
        bool flag = false;
        EXPECT_EQ(fresh.ProcessReceived(c.line + "\r", rest, QByteArray(), flag), c.accepted);
        EXPECT_EQ(fresh.Data.Latitude != NoValue, c.accepted);
    }

    // Damaged checksums are counted as such and lose nothing that follows.
    EXPECT_TRUE(Feed(good.left(good.size() - 1) + "\r\n" + good.left(good.size() - 2) + "4G\r\n" + good + "\r\n"));
    EXPECT_EQ(reader.DroppedCount(TNmeaReader::TDropKind::Checksum), 2);
}

TEST_F(NmeaReaderTest, PrioritiesAgeOutAfterTenSeconds)
{
    const QByteArray gga = "GPGGA,123600,5000.000,N,00100.000,W,1,08,0.9,545.4,M,46.9,M,,";
    EXPECT_EQ(Key(kNmeaRmc), "RMC");
    for (const QByteArray& ignored : {gga, QByteArray("GPGLL,5000.000,N,00100.000,W,123600,A"),
                                      QByteArray("GPZDA,123600,10,05,2024,00,00"),
                                      QByteArray("GPVTG,100.0,T,102.0,M,5.0,N,9.3,K")}) {
        SCOPED_TRACE(ignored.constData());
        EXPECT_TRUE(Key(ignored).isEmpty());
    }
    EXPECT_NEAR(reader.Data.Latitude, 48 + 7.03 / 60, 1e-9);
    AdvanceTestClock(10.5);
    EXPECT_EQ(Key(gga), "GGA");
    EXPECT_NEAR(reader.Data.Latitude, 50, 1e-9);
    EXPECT_NEAR(reader.Data.Longitude, -1, 1e-9);
    EXPECT_EQ(reader.ReceivedKeys(), "GGA");  // RMC aged out of the table
    EXPECT_TRUE(Key("GPGLL,5100.000,N,00100.000,W,123700,A").isEmpty());  // GGA now rules

    // Wind: MWD before MWV(T), and all of them before VWR.
    EXPECT_EQ(Key("WIMWD,270,T,268,M,12.5,N,6.4,M"), "MWD");
    EXPECT_TRUE(Key("WIMWV,045,T,10.0,N,A").isEmpty());
    EXPECT_TRUE(Key("WIVWR,30.0,L,8.0,N,,,,").isEmpty());
    EXPECT_TRUE(Key("WIMWV,045,X,10.0,N,A").isEmpty());
    EXPECT_EQ(reader.Display.InputWindDir, "270T");
    EXPECT_EQ(reader.Display.InputWindSpeed, "12.5");
}

TEST_F(NmeaReaderTest, WindHeadingAndWaypointSentences)
{
    reader.Data.MagneticVariation = -2;
    EXPECT_EQ(Key("IIVWT,12.0,L,8.0,N,4.1,M,14.8,K"), "VWT");
    EXPECT_DOUBLE_EQ(reader.Data.WindAngle, -12);
    EXPECT_EQ(reader.Data.WindSpeed, 8);
    EXPECT_TRUE(reader.Data.WindSeen);

    // Heading through the water turns the wind angle into a direction.
    EXPECT_EQ(Key("IIVHW,,T,100.0,M,6.0,N,11.1,K"), "VHW");
    EXPECT_NEAR(reader.Data.HeadingTrue, 98, 1e-4);
    EXPECT_EQ(reader.Display.InputHeading, "098T");
    EXPECT_EQ(reader.Display.InputBoatSpeed, "6.0");
    EXPECT_NEAR(reader.Data.WindDirTrue, 86, 1e-4);

    EXPECT_EQ(Key("HCHDG,100.0,1.5,E,3.0,W"), "HDG");
    EXPECT_NEAR(reader.Data.HeadingTrue, 98.5, 1e-4);
    EXPECT_EQ(Key("HCHDT,10.0,T"), "HDT");
    EXPECT_NEAR(reader.Data.HeadingMagnetic, 13, 1e-4);
    EXPECT_EQ(Key("HCHDM,350.0,M"), "HDM");
    EXPECT_NEAR(reader.Data.HeadingTrue, 347, 1e-4);

    EXPECT_EQ(Key("GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.7,000.5,V"), "RMB");
    EXPECT_EQ(reader.Display.DTWbox, "1");
    EXPECT_EQ(reader.Display.BTWbox, "053T");

    // Apparent wind with boat speed gives the true wind (boat at 6 knots into a 10-knot head wind).
    AdvanceTestClock(11);
    EXPECT_EQ(Key("IIMWV,000,R,10.0,N,A"), "MWV(R)");
    EXPECT_NEAR(reader.Data.WindSpeed, 4, 1e-4);
}

// A speed log's VHW without heading fields beside a compass's HDG: the VHW carries boat speed only
// and leaves the compass heading, and the wind direction made from it, in place. Once no heading
// sentence has come for 10 seconds the empty fields clear the heading as usual.
TEST_F(NmeaReaderTest, VhwWithoutHeadingKeepsTheCompassHeading)
{
    reader.Data.MagneticVariation = -2;
    EXPECT_EQ(Key("HCHDG,100.0,,,,"), "HDG");
    EXPECT_NEAR(reader.Data.HeadingTrue, 98, 1e-4);
    EXPECT_EQ(Key("IIVWT,12.0,L,8.0,N,4.1,M,14.8,K"), "VWT");
    EXPECT_EQ(Key("VWVHW,,T,,M,6.0,N,11.1,K"), "VHW");
    EXPECT_NEAR(reader.Data.HeadingTrue, 98, 1e-4);
    EXPECT_NEAR(reader.Data.HeadingMagnetic, 100, 1e-4);
    EXPECT_EQ(reader.Display.InputHeading, "098T");
    EXPECT_EQ(reader.Display.InputBoatSpeed, "6.0");
    EXPECT_NEAR(reader.Data.WindDirTrue, 86, 1e-4);
    EXPECT_EQ(reader.Display.InputWindDir, "086T");

    AdvanceTestClock(11);
    EXPECT_EQ(Key("VWVHW,,T,,M,6.5,N,12.0,K"), "VHW");
    EXPECT_EQ(reader.Data.HeadingTrue, NoValue);
    EXPECT_EQ(reader.Data.HeadingMagnetic, NoValue);
    EXPECT_EQ(reader.Display.InputBoatSpeed, "6.5");
}

// NMEA times are UTC; with the program on local time (Berlin, summer: UTC+2) the position time is
// that local time, as the position window and the reports take it. It was the UTC time read as
// local, two hours early.
TEST_F(NmeaReaderTest, PositionTimeIsInTheProgramsTimeBase)
{
    ScopedTestClock local(kNow, "Europe/Berlin", true);
    EXPECT_EQ(Key(kNmeaRmc.left(kNmeaRmc.indexOf("230394")) + "100524,003.1,W"), "RMC");
    EXPECT_EQ(reader.Data.PositionDateTime, EncodeDateTime(2024, 5, 10, 14, 35, 19));
    EXPECT_EQ(reader.Display.InputDateTime, "2024/05/10 14:35:19");
    AdvanceTestClock(11);
    // Without a date: the UTC day nearest the clock, 11:59:59 UTC.
    EXPECT_EQ(Key("GPGGA,115959,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), "GGA");
    EXPECT_EQ(reader.Data.PositionDateTime, EncodeDateTime(2024, 5, 10, 13, 59, 59));
    EXPECT_EQ(Key("GPZDA,235959,09,05,2024,,"), "ZDA");
    EXPECT_EQ(reader.Data.PositionDateTime, EncodeDateTime(2024, 5, 10, 1, 59, 59));
}

TEST_F(NmeaReaderTest, BadFieldsGiveMissingValuesNotFalseOnes)
{
    const QByteArray huge = '1' + QByteArray(400, '0');
    EXPECT_EQ(Key("GPRMC,123519,A,4875.000,N,01131.000,,"+ huge + ",1e3,230394,,"), "RMC");
    EXPECT_EQ(reader.Data.Latitude, NoValue);
    EXPECT_EQ(reader.Data.Longitude, NoValue);
    EXPECT_EQ(reader.Data.SpeedOverGround, NoValue);
    EXPECT_TRUE(reader.Display.InputSpeed.isEmpty());
    EXPECT_EQ(reader.Data.CourseTrue, NoValue);
    EXPECT_EQ(reader.DroppedCount(TNmeaReader::TDropKind::BadPosition), 1);

    AdvanceTestClock(11);
    EXPECT_EQ(Key("GPGGA,123600,,,,,0,00,,,M,,M,,"), "GGA");
    EXPECT_EQ(reader.Display.InputLatitude, "\xB0.'");
    EXPECT_EQ(reader.Data.Latitude, NoValue);
}

TEST_F(NmeaReaderTest, SpeedTooLargeForKnotsIsMissingNotInfinite)
{
    // 1e308 m/s is a double; in knots it is not.
    const QByteArray huge = '1' + QByteArray(308, '0');
    EXPECT_EQ(Key("IIMWV,045,T," + huge + ",M,A"), "MWV(T)");
    EXPECT_EQ(reader.Data.WindSpeed, NoValue);
    EXPECT_TRUE(reader.Display.InputWindSpeed.isEmpty());
}

// Receivers that lost their fix repeat the last position in a GGA of fix quality 0 or a GLL of
// status V; gpsd reports no position for either. A GLL without the status field is still a fix.
TEST_F(NmeaReaderTest, SentencesWithoutAFixGiveNoPosition)
{
    const struct {
        QByteArray body;
        bool fix;
    } cases[] = {
        {"GPGGA,115959.00,4807.038,N,01131.000,E,0,00,,,M,,M,,", false},
        {"GPGLL,4807.038,N,01131.000,E,115959.00,V,N", false},
        {"GNGGA,115959.00,4807.03800,N,01131.00000,E,2,12,0.8,545.4,M,46.9,M,,", true},
        {"GPGLL,4807.038,N,01131.000,E,115959.00,A,A", true},
        {"GPGLL,4807.038,N,01131.000,E", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.constData());
        TNmeaReader fresh;
        QByteArray rest;
        EXPECT_TRUE(fresh.ProcessReceived(NmeaSentence(c.body) + "\r\n", rest, QByteArray(), binary));
        if (c.fix) {
            EXPECT_NEAR(fresh.Data.Latitude, 48 + 7.03 / 60, 1e-9);
            EXPECT_EQ(fresh.Display.InputLatitude, "48\xB0" "07.03'N");
        } else {
            EXPECT_EQ(fresh.Data.Latitude, NoValue);
            EXPECT_EQ(fresh.Data.Longitude, NoValue);
            EXPECT_EQ(fresh.Display.InputLatitude, "\xB0.'");
        }
    }
}

TEST_F(NmeaReaderTest, PositionFieldTheReaderRejectsShowsNoPosition)
{
    // Each of these the position window would read as a position and store in the settings.
    const struct {
        QByteArray latitude, northSouth;
    } cases[] = {
        {"48\x01" "07.038", "N"},  // a control byte
        {"4875.000", "N"},          // 75 minutes: 49.25 there
        {"-4807.038", "N"},         // a sign: south there
        {"4807.038", ""},           // no hemisphere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latitude.toHex().constData());
        AdvanceTestClock(11);
        EXPECT_EQ(Key("GPGGA,123519," + c.latitude + ',' + c.northSouth + ",01131.000,E,1,08"), "GGA");
        EXPECT_EQ(reader.Data.Latitude, NoValue);
        EXPECT_EQ(reader.Display.InputLatitude, "\xB0.'");
        EXPECT_EQ(reader.Display.InputLongitude, "011\xB0" "31.00'E");
    }
}

// --- Line assembly ----------------------------------------------------------------------------

TEST_F(NmeaReaderTest, LinesSplitAcrossReadsAndBurstsOfLines)
{
    const QByteArray rmc = NmeaSentence(kNmeaRmc);
    EXPECT_FALSE(Feed("junk\r\n" + rmc.left(20)));
    EXPECT_TRUE(Feed(rmc.mid(20) + "\r\n"));
    EXPECT_EQ(passedOn, QByteArrayList{rmc});

    // Many lines in one read are all used, even far more than the pending limit.
    passedOn.clear();
    QByteArray burst;
    for (int i = 0; i < 40; ++i)
        burst += NmeaSentence("AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0", '!') + "\r\n" + rmc + "\r\n";
    ASSERT_GT(burst.size(), 2 * TNmeaReader::PendingLimit);
    EXPECT_TRUE(Feed(burst));
    EXPECT_EQ(passedOn.size(), 80);
    EXPECT_TRUE(passedOn.first().startsWith("!AIVDM"));
    EXPECT_TRUE(pending.isEmpty() || pending == "\n");
}

// Receivers that mix binary messages with their sentences (u-blox UBX, no line end of their own)
// put them right in front of a sentence; a "$" byte among them must not cost the sentence.
TEST_F(NmeaReaderTest, BinaryBytesInFrontOfASentence)
{
    const QByteArray rmc = NmeaSentence(kNmeaRmc);
    const QByteArray ubx("\xB5\x62\x01\x07\x10\x00\x24\x11\x00\x00\x41\x24\x00\x33", 14);
    EXPECT_TRUE(Feed(ubx + rmc + "\r\n" + ubx + ubx + rmc + "\r\n"));
    EXPECT_EQ(passedOn, (QByteArrayList{rmc, rmc}));
    EXPECT_NEAR(reader.Data.Latitude, 48 + 7.03 / 60, 1e-9);
    // Two sentences run together without a line end: the second one stands.
    passedOn.clear();
    EXPECT_TRUE(Feed(rmc.left(30) + rmc + "\r\n"));
    EXPECT_EQ(passedOn, QByteArrayList{rmc});
}

// A lone LF inside a line would carry a second sentence past the checksum and the port's filter
// into the re-broadcast: it ends the line instead (devices that end lines with LF alone work too).
TEST_F(NmeaReaderTest, LoneLineFeedEndsALine)
{
    EXPECT_TRUE(Feed("$" + kNmeaRmc + "\n$GPXXX,forged\r\n", "RMC"));
    EXPECT_EQ(passedOn, QByteArrayList{"$" + kNmeaRmc});
    passedOn.clear();
    const QByteArray rmc = NmeaSentence(kNmeaRmc);
    EXPECT_TRUE(Feed(rmc + "\n" + rmc + "\n"));
    EXPECT_EQ(passedOn, (QByteArrayList{rmc, rmc}));
    EXPECT_TRUE(pending.isEmpty());
}

TEST_F(NmeaReaderTest, TextWithoutLineEndIsCapped)
{
    EXPECT_FALSE(Feed(QByteArray(2000, 'x')));
    EXPECT_EQ(pending.size(), TNmeaReader::PendingLimit);
    EXPECT_FALSE(Feed("\r"));
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(reader.DroppedCount(TNmeaReader::TDropKind::NoStart), 1);

    // A long garbage run before a sentence within one read still lets the sentence through.
    EXPECT_TRUE(Feed(QByteArray(5000, 'y') + NmeaSentence(kNmeaRmc) + "\r\n"));
    EXPECT_LE(pending.size(), TNmeaReader::PendingLimit);

    // A sentence that arrives after 1000 garbage bytes without a CR keeps its tail only.
    for (int i = 0; i < 3; ++i)
        Feed(QByteArray(900, 'z'));
    EXPECT_EQ(pending.size(), TNmeaReader::PendingLimit);
    EXPECT_GE(reader.DroppedCount(TNmeaReader::TDropKind::Overlong), 2);
}

TEST_F(NmeaReaderTest, FilterHandshakesAndAnswers)
{
    const QByteArray gga = NmeaSentence("GPGGA,123600,5000.000,N,00100.000,W,1,08,0.9,545.4,M,46.9,M,,");
    EXPECT_FALSE(Feed(NmeaSentence(kNmeaRmc) + "\r\n", "GGA, vtg"));
    EXPECT_TRUE(Feed(gga + "\r\n", "GGA, vtg"));
    EXPECT_TRUE(Feed(gga + "\r\n", "<ALL>"));

    EXPECT_FALSE(Feed("astral\r\n"));
    EXPECT_EQ(answers, QByteArrayList{"ASTRAL\r"});
    EXPECT_FALSE(binary);
    EXPECT_FALSE(Feed("EARTHA\r\n" + gga + "\r\n"));
    EXPECT_TRUE(binary);
    EXPECT_EQ(answers.last(), "EARTHA\r");
    EXPECT_TRUE(pending.contains(gga));  // left for the binary reader
}
