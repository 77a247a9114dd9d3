/*
 * Checks the path of a Rockwell binary GPS fix from raw bytes to the displayed position. RwMessage
 * and RwNavData build the input, TakeRockwellMessages takes the complete messages out of a buffer,
 * and ReadRockwell turns a valid one into display texts and position data. The buffer belongs to
 * the caller and carries the unfinished tail from one read to the next, so new bytes must be
 * appended to what was left.
 */
#include "NmeaReader.h"
#include "RockwellGps.h"
#include "RockwellTestSupport.h"

#include "DateTimeUtils.h"
#include "ProgramClock.h"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

namespace {

const double kRwLat = 48 + 7.03 / 60, kRwLon = 11 + 31.0 / 60;
// 5 header words, 55 data words and a data sum make 61 words or 122 bytes, which is why cuts at 9,
// 20 and 50 bytes are all partial messages.
const QByteArray kRwValid = RwMessage(1000, RwNavData(kRwLat, kRwLon, 1000, 1571));

} // namespace

TEST(RockwellGpsTest, DecodesNavigationMessage)
{
    QByteArray pending = kRwValid;
    const std::vector<TRockwellNavigation> navs = TakeRockwellMessages(pending);
    ASSERT_EQ(navs.size(), 1u);
    const TRockwellNavigation& nav = navs[0];
    EXPECT_TRUE(nav.Valid);
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(nav.DateTime, ParseDateTimeText("2024/05/10 12:35:19"));
    EXPECT_NEAR(nav.Latitude, kRwLat, 1e-6);
    EXPECT_NEAR(nav.Longitude, kRwLon, 1e-6);
    // 10 m/s at 1852 m to the mile.
    EXPECT_NEAR(nav.SpeedOverGround, 36000.0 / 1852, 1e-9);
    // 1571 milliradians are 1.571 rad, about 90.01 degrees.
    EXPECT_NEAR(nav.CourseTrue, 1.571 * 180 / std::numbers::pi, 1e-9);

    // South and west travel as negative 32-bit values, so this fails if the two halves are joined
    // without their sign.
    QByteArray south = RwMessage(1000, RwNavData(-33.5, -70.25, 0, 0));
    const std::vector<TRockwellNavigation> southNavs = TakeRockwellMessages(south);
    ASSERT_EQ(southNavs.size(), 1u);
    EXPECT_NEAR(southNavs[0].Latitude, -33.5, 1e-6);
    EXPECT_NEAR(southNavs[0].Longitude, -70.25, 1e-6);
}

TEST(RockwellGpsTest, SkipsWhatFailsAndWaitsForTheRest)
{
    // A nonzero validity word still yields an entry, but one with Valid false.
    const QByteArray invalid = RwMessage(1000, RwNavData(kRwLat, kRwLon, 0, 0, 1));
    struct Case {
        const char* name;
        QByteArray input;
        std::vector<bool> valid;  // one entry per message 1000 taken
        qsizetype left;           // bytes left pending
    };
    // Damaged messages and other ids leave no entry, while a message 1000 with correct sums leaves
    // one even when it is short or out of range. The count 0xFFFF has a correct header sum;
    // believing it would mean waiting for 131070 data bytes and holding back the good message
    // behind it. In the last case FF stays because it may be the first byte of the sync word
    // 0x81FF, sent low byte first.
    const std::vector<Case> cases = {
        {"noise before", QByteArray("\x00\x81zz\xFF", 5) + kRwValid, {true}, 0},
        {"bad header sum", RwMessage(1000, RwNavData(1, 1, 0, 0), true) + kRwValid, {true}, 0},
        {"bad data sum", RwMessage(1000, RwNavData(1, 1, 0, 0), false, true) + kRwValid, {true}, 0},
        {"other id", RwMessage(1002, std::vector<quint16>(51, 7)) + RwMessage(1108, {}) + kRwValid, {true}, 0},
        {"not valid", invalid + kRwValid, {false, true}, 0},
        {"short message 1000", RwMessage(1000, {1, 2, 3}) + kRwValid, {false, true}, 0},
        {"out of range", RwMessage(1000, RwNavData(200, 1, 0, 0)), {false}, 0},
        {"partial", kRwValid.left(50), {}, 50},
        {"header only", kRwValid.left(9), {}, 9},
        {"hostile count", RwMessage(1000, {}, false, false, 0xFFFF) + kRwValid, {true}, 0},
        {"count just over the limit", RwMessage(1000, std::vector<quint16>(495, 0)) + kRwValid, {true}, 0},
        {"lone sync half kept", QByteArray("abc\xFF"), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray pending = c.input;
        const std::vector<TRockwellNavigation> navs = TakeRockwellMessages(pending);
        std::vector<bool> valid;
        for (const TRockwellNavigation& nav : navs)
            valid.push_back(nav.Valid);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(pending.size(), c.left);
    }

    // The rest of a partial message completes it.
    QByteArray pending = kRwValid.left(50);
    // This call must leave the 50 bytes in place, because the 72 appended next are no message by
    // themselves.
    TakeRockwellMessages(pending);
    pending += kRwValid.mid(50);
    EXPECT_EQ(TakeRockwellMessages(pending).size(), 1u);
}

TEST(RockwellGpsTest, ReaderTakesFixesAsRockwell)
{
    const TDateTime now = EncodeDateTime(2024, 5, 10, 13, 0, 0);
    // With the clock set to a known time, the data and fix times can be compared exactly.
    ScopedTestClock clock{now};
    TNmeaReader reader;
    int fixes = 0;

    // Without a solution only the last data time moves.
    QByteArray pending = RwMessage(1000, RwNavData(kRwLat, kRwLon, 1000, 1571, 3));
    reader.BeginTick();
    EXPECT_FALSE(reader.ReadRockwell(pending, [&fixes] { ++fixes; }));
    EXPECT_EQ(reader.Data.LastDataTime, now);
    EXPECT_EQ(reader.Data.LastFixTime, 0);
    EXPECT_EQ(reader.Data.Latitude, NoValue);
    EXPECT_FALSE(reader.Data.PositionSeen);
    EXPECT_EQ(fixes, 0);

    // The 20 bytes after the complete message must survive the read.
    pending = kRwValid + kRwValid.left(20);
    EXPECT_TRUE(reader.ReadRockwell(pending, [&fixes] { ++fixes; }));
    EXPECT_EQ(fixes, 1);
    EXPECT_EQ(pending.size(), 20);
    // The literal is split after \xB0 because a hex escape would otherwise take the following
    // digits as its own.
    EXPECT_EQ(reader.Display.InputLatitude, QByteArray("48\xB0" "07.03'N"));
    EXPECT_EQ(reader.Display.InputLongitude, QByteArray("011\xB0" "31.00'E"));
    // The message counts in steps of 1e-8 rad, about 6e-7 degrees, so agreement to 1e-9 means the
    // value follows the text's hundredths of a minute.
    EXPECT_NEAR(reader.Data.Latitude, kRwLat, 1e-9);
    EXPECT_NEAR(reader.Data.Longitude, kRwLon, 1e-9);
    EXPECT_EQ(reader.Display.InputSpeed, QByteArray("19.4"));
    EXPECT_EQ(reader.Display.InputCourse, QByteArray("090T"));
    // This time comes from the message, whereas LastFixTime comes from the clock at 13:00.
    EXPECT_EQ(reader.Data.PositionDateTime, ParseDateTimeText("2024/05/10 12:35:19"));
    EXPECT_EQ(reader.Data.LastFixSentence, QByteArray("Rockwell"));
    EXPECT_EQ(reader.Data.LastFixTime, now);
    EXPECT_TRUE(reader.Data.PositionSeen);

    EXPECT_EQ(DegreesPositionText(-(5 + 2.5 / 60), true), QByteArray("05\xB0" "02.50'S"));
    EXPECT_EQ(DegreesPositionText(-(120 + 0.25 / 60), false), QByteArray("120\xB0" "00.25'W"));
}

// A fix whose minutes round up to 60 is the next degree, north and south, east and west: the text
// "48°60.00'" was no position, so the fix was taken with its position missing.
TEST(RockwellGpsTest, MinutesRoundingToSixtyMakeTheNextDegree)
{
    struct Case {
        double degrees;
        bool latitude;
        const char* text;
    };
    // Minutes are rounded to hundredths before the degree is settled: 59.996 gives 60.00 and
    // carries to 49 degrees, 59.994 gives 59.99 and stays at 11. The carry works on the size of
    // the angle, so southern and western values move away from zero.
    const Case cases[] = {
        {48 + 59.996 / 60, true, "49\xB0" "00.00'N"},
        {-(48 + 59.9999 / 60), true, "49\xB0" "00.00'S"},
        {-(179 + 59.997 / 60), false, "180\xB0" "00.00'W"},
        {11 + 59.994 / 60, false, "011\xB0" "59.99'E"},
        {0.99999, true, "01\xB0" "00.00'N"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DegreesPositionText(c.degrees, c.latitude), QByteArray(c.text)) << c.degrees;

    TNmeaReader reader;
    QByteArray pending = RwMessage(1000, RwNavData(-(48 + 59.9999 / 60), 9 + 59.998 / 60, 1000, 1571));
    reader.BeginTick();
    EXPECT_TRUE(reader.ReadRockwell(pending));
    EXPECT_EQ(reader.Display.InputLatitude, QByteArray("49\xB0" "00.00'S"));
    EXPECT_EQ(reader.Display.InputLongitude, QByteArray("010\xB0" "00.00'E"));
    // The value sent was about 48.9999983 south, so exactly -49 shows that the number agrees with
    // the rounded text.
    EXPECT_NEAR(reader.Data.Latitude, -49, 1e-9);
    EXPECT_NEAR(reader.Data.Longitude, 10, 1e-9);
    EXPECT_EQ(reader.DroppedCount(TNmeaReader::TDropKind::BadPosition), 0);
}

// The receiver's UTC time is shown in the program's time base (here local time in Berlin, UTC+2).
TEST(RockwellGpsTest, FixTimeIsInTheProgramsTimeBase)
{
    ScopedTestClock local(EncodeDateTime(2024, 5, 10, 12, 36, 0), "Europe/Berlin", true);
    TNmeaReader reader;
    QByteArray pending = kRwValid;
    reader.BeginTick();
    EXPECT_TRUE(reader.ReadRockwell(pending));
    EXPECT_EQ(reader.Data.PositionDateTime, ParseDateTimeText("2024/05/10 14:35:19"));
}
