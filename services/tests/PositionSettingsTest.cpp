/*
 * Checks how the current position travels between the INI section and the program-wide Current*
 * globals. The texts go in through the store and write functions, and the load turns them back
 * into numbers, so the tests compare both the stored strings and the globals. Because those
 * globals outlive a test, the fixture clears them on both sides of each one and gives it a fresh
 * settings file. The last test covers the fallbacks used when a key is absent or unreadable.
 */
#include "PositionSettings.h"

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QByteArray kSection("Position Report");

class PositionSettingsTest : public ::testing::Test {
protected:
    PositionSettingsTest()
        : ini_(QFile::encodeName(dir_.path()) + "/Brevant.ini")
    {
        ClearCurrentPosition();
    }
    ~PositionSettingsTest() override { ClearCurrentPosition(); }

    QByteArray Read(const char* key) const { return ini_.ReadString(kSection, key, "<none>"); }

    // Must stay declared before ini_, whose initializer reads dir_.path(). Destruction runs in
    // reverse, so the INI object goes before its folder is removed.
    QTemporaryDir dir_;
    TIniFile2 ini_;
};

} // namespace

TEST_F(PositionSettingsTest, StartUpTakesThePositionOnlyWithTimeAndBothCoordinates)
{
    struct Case {
        const char* name;
        const char* lat;
        const char* lon;
        const char* time;
        const char* course;
        const char* speed;
        bool taken;
        double expectCourse, expectSpeed;
    };
    // 47 degrees 36.12 minutes is 47 + 36.12/60 = 47.602, and 122 20.25W is -(122 + 20.25/60) =
    // -122.3375. The literals are split after \xB0 because the hex escape would otherwise swallow
    // the digits that follow.
    const Case cases[] = {
        {"complete", "47\xB0" "36.12'N", "122\xB0" "20.25'W", "2024/03/02 06:00:00", "045T", "5.5", true, 45, 5.5},
        {"speed no number", "47 36.12N", "122 20.25W", "2024/03/02 06:00:00", "", "fast", true, NoValue, 0},
        {"no time", "47 36.12N", "122 20.25W", "", "045T", "5", false, NoValue, NoValue},
        {"bad latitude", "north", "122 20.25W", "2024/03/02 06:00:00", "045T", "5", false, NoValue, NoValue},
        {"latitude beyond 90", "95 00.00N", "122 20.25W", "2024/03/02 06:00:00", "", "", false, NoValue, NoValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All five keys are rewritten for each row, so nothing carries over from the row before.
        ini_.WriteString(kSection, "Current Latitude", c.lat);
        ini_.WriteString(kSection, "Current Longitude", c.lon);
        ini_.WriteString(kSection, "Current Time", c.time);
        ini_.WriteString(kSection, "Current Course", c.course);
        ini_.WriteString(kSection, "Current Speed", c.speed);
        CurrentLatitude = 1;  // stale values never survive the load
        EXPECT_EQ(LoadCurrentPosition(ini_), c.taken);
        if (c.taken) {
            EXPECT_NEAR(CurrentLatitude, 47.602, 1e-9);
            EXPECT_NEAR(CurrentLongitude, -122.3375, 1e-9);
            EXPECT_EQ(CurrentPositionTime, EncodeDateTime(2024, 3, 2, 6, 0));
        } else {
            EXPECT_TRUE(IsNoValue(CurrentLatitude));
            EXPECT_EQ(CurrentPositionTime, 0);
        }
        // A rejected position also drops a readable course such as "045T". NoValue must equal
        // itself here, so NaN would fail the comparison.
        EXPECT_DOUBLE_EQ(CurrentCourse, c.expectCourse);
        EXPECT_DOUBLE_EQ(CurrentSpeed, c.expectSpeed);
    }
}

TEST_F(PositionSettingsTest, StoreWritesTheBoxesAndRefusesNoPosition)
{
    const TDateTime t = EncodeDateTime(2024, 3, 2, 6, 0, 5);
    ASSERT_TRUE(StorePosition(ini_, "47 36.12N", "122 20.25W", t, "045T", "5.5"));
    EXPECT_EQ(Read("Current Latitude"), QByteArray("47 36.12N"));
    EXPECT_EQ(Read("Current Course"), QByteArray("045T"));
    EXPECT_EQ(Read("Current Time"), QByteArray("2024/03/02 06:00:05"));
    EXPECT_DOUBLE_EQ(CurrentCourse, 45);
    EXPECT_DOUBLE_EQ(CurrentSpeed, 5.5);

    // Not stored: the previous values and keys stay.
    const struct {
        // Each row breaks one condition. A coordinate of exactly zero counts as no position, even
        // with a hemisphere letter.
        const char* lat;
        const char* lon;
        TDateTime time;
    } refused[] = {{"0 00.00N", "122 20.25W", t}, {"47 36.12N", "0 00.00E", t}, {"", "122 20.25W", t},
                   {"47 36.12N", "122 20.25W", 0}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.lat);
        // The course "100T" differs from the stored 45, so a refused call that still changed the
        // globals would show below.
        EXPECT_FALSE(StorePosition(ini_, r.lat, r.lon, r.time, "100T", "1"));
    }
    EXPECT_EQ(Read("Current Latitude"), QByteArray("47 36.12N"));
    EXPECT_DOUBLE_EQ(CurrentCourse, 45);
    // A longitude without a hemisphere is east.
    ASSERT_TRUE(StorePosition(ini_, "-10.5", "20.25", t, "", ""));
    EXPECT_DOUBLE_EQ(CurrentLongitude, 20.25);
    EXPECT_DOUBLE_EQ(CurrentSpeed, 0);
}

TEST_F(PositionSettingsTest, PositionUpdateTextsReadBackAtStartUp)
{
    // 0.602057 * 60 = 36.12342, written as 36.1234. Reading that back is off by about 3.3e-7
    // degrees, hence the 1e-6 tolerance.
    CurrentLatitude = 47.602057;
    CurrentLongitude = -122.3375;
    CurrentCourse = 45.2;
    CurrentSpeed = 5.6;
    CurrentPositionTime = EncodeDateTime(2024, 3, 2, 6, 0);
    const TPositionBoxTexts texts = PositionUpdateTexts();
    EXPECT_EQ(texts.Latitude, QByteArray("47\xB0" "36.1234'N"));
    EXPECT_EQ(texts.Longitude, QByteArray("122\xB0" "20.2500'W"));
    EXPECT_EQ(texts.Course, QByteArray("045T"));
    EXPECT_EQ(texts.Speed, QByteArray("6"));
    WritePositionUpdate(ini_, texts);

    // The load overwrites the globals, so course and speed come back as the rounded 45 and 6, not
    // 45.2 and 5.6.
    ASSERT_TRUE(LoadCurrentPosition(ini_));
    EXPECT_NEAR(CurrentLatitude, 47.602057, 1e-6);
    EXPECT_NEAR(CurrentLongitude, -122.3375, 1e-6);
    EXPECT_DOUBLE_EQ(CurrentCourse, 45);
    EXPECT_DOUBLE_EQ(CurrentSpeed, 6);

    // Here the minutes carry two decimals instead of four, and a date without a time is stored as
    // midnight.
    WriteSetupPosition(ini_, -33.5, 18.25, EncodeDateTime(2024, 3, 3));
    EXPECT_EQ(Read("Current Latitude"), QByteArray("33\xB0" "30.00'S"));
    EXPECT_EQ(Read("Current Longitude"), QByteArray("018\xB0" "15.00'E"));
    EXPECT_EQ(Read("Current Time"), QByteArray("2024/03/03 00:00:00"));
}

TEST_F(PositionSettingsTest, KeysAndTheirDefaults)
{
    EXPECT_EQ(YotrepsKey(" Last Sent"), QByteArray("QYF Last Sent"));
    EXPECT_EQ(ReadCustomReportFilename(ini_, "/data/"), QByteArray("/data/CustomReport.msg"));
    EXPECT_FALSE(ReadAutoMode(ini_));
    // "Data Input Enabled" decides only while "Auto Mode" is absent; an explicit false then wins
    // over it.
    ini_.WriteBool(kSection, "Data Input Enabled", true);
    EXPECT_TRUE(ReadAutoMode(ini_));
    ini_.WriteBool(kSection, "Auto Mode", false);
    EXPECT_FALSE(ReadAutoMode(ini_));

    ini_.WriteString(kSection, "ID", "K1ABC");
    EXPECT_EQ(ReadYotrepsId(ini_), QByteArray("K1ABC"));
    // "ID" served as the fallback until this key existed.
    ini_.WriteString(kSection, "Yotreps ID", "SV/K1ABC");
    EXPECT_EQ(ReadYotrepsId(ini_), QByteArray("SV/K1ABC"));

    {
        ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 6, 0));
        EXPECT_EQ(ReadLogFile(ini_, "/logs/"), QByteArray("/logs/Log2024-03-02.gpx"));
    }
    EXPECT_EQ(ReadLastSent(ini_, "WL2K Last Sent"), 0);

    const TDateTime sent = EncodeDateTime(2024, 3, 2, 6, 0);
    // TDateTime counts days: 0.9 is 21.6 hours, short of the 24, while 1.01 is just past them. An
    // interval that is no number doesn't hold the report back, even after 86 seconds.
    EXPECT_FALSE(OnConnectIntervalPassed(sent, "24", sent + 0.9));
    EXPECT_TRUE(OnConnectIntervalPassed(sent, "24", sent + 1.01));
    EXPECT_TRUE(OnConnectIntervalPassed(sent, "soon", sent + 0.001));

    TPositionStack stack;
    // Loading from a path that doesn't exist leaves the stack empty.
    stack.Load("/nowhere/PositionStack.txt");
    EXPECT_EQ(stack.Count(), 0);
}
