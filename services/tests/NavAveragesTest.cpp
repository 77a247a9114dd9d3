#include "NavAverages.h"

#include "NumberText.h"

#include <gtest/gtest.h>

namespace {

constexpr double kSecond = 1.0 / 86400;
constexpr TDateTime kStart = 45352.25;  // 2024-03-01 06:00

TDateTime NavAveragesAt(double seconds)
{
    return kStart + seconds * kSecond;
}

} // namespace

TEST(NavAveragesTest, PeriodBoxText)
{
    const std::pair<const char*, int> cases[] = {{"", 10}, {"0", 10}, {"abc", 10}, {"5", 5}, {" 3 ", 3}};
    for (const auto& [text, minutes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AveragingPeriodFromText(text), minutes);
    }
}

TEST(NavAveragesTest, SamplesWeighByTimeSinceThePreviousOne)
{
    TRunningAverage a;
    EXPECT_DOUBLE_EQ(UpdateAverage(a, 10, NavAveragesAt(0), 1), 10);
    // The first sample has no accumulated time: the second one takes over.
    EXPECT_DOUBLE_EQ(UpdateAverage(a, 20, NavAveragesAt(20), 1), 20);
    EXPECT_NEAR(a.Weight / kSecond, 20, 1e-6);
    // 10 s of the new sample against 20 s accumulated.
    EXPECT_NEAR(UpdateAverage(a, 30, NavAveragesAt(30), 1), (30.0 * 10 + 20.0 * 20) / 30, 1e-5);
    // A missing sample changes nothing.
    EXPECT_NEAR(UpdateAverage(a, NoValue, NavAveragesAt(35), 1), (30.0 * 10 + 20.0 * 20) / 30, 1e-5);
    // After more than 30 s without a sample the next one stands alone.
    EXPECT_DOUBLE_EQ(UpdateAverage(a, 99, NavAveragesAt(61), 1), 99);
    EXPECT_EQ(a.Weight, 0);
}

TEST(NavAveragesTest, AccumulatedTimeIsCappedAtThePeriod)
{
    TRunningAverage a;
    for (int s = 0; s <= 120; s += 10)
        UpdateAverage(a, 0, NavAveragesAt(s), 1);
    EXPECT_NEAR(a.Weight / kSecond, 60, 1e-6);
    EXPECT_NEAR(UpdateAverage(a, 70, NavAveragesAt(130), 1), 70.0 * 10 / 70, 1e-5);
}

TEST(NavAveragesTest, CloseSamplesWaitButAFastFeedStillAverages)
{
    TRunningAverage a;
    UpdateAverage(a, 0, NavAveragesAt(0), 1);
    UpdateAverage(a, 0, NavAveragesAt(10), 1);
    // 0.05 s later: unchanged.
    EXPECT_DOUBLE_EQ(UpdateAverage(a, 50, NavAveragesAt(10.05), 1), 0);
    // A feed every 0.05 s is taken in once more than 0.1 s have gathered since the last sample used.
    UpdateAverage(a, 50, NavAveragesAt(10.10), 1);
    EXPECT_GT(UpdateAverage(a, 50, NavAveragesAt(10.15), 1), 0);
}

TEST(NavAveragesTest, WindDirectionsAverageAcrossNorth)
{
    TNavAverages nav;
    nav.FeedWind(350, 'T', NoValue, NavAveragesAt(0));
    nav.FeedWind(350, 'T', 12, NavAveragesAt(10));
    nav.FeedWind(10, 'T', NoValue, NavAveragesAt(20));
    EXPECT_NEAR(nav.WindDirection.Value, 360, 1e-3);
    EXPECT_EQ(nav.Texts.AvgWindDir, QByteArray("000T"));
    EXPECT_EQ(nav.Texts.AvgWindSpeed, QByteArray("12.0"));
    nav.FeedWind(20, 'M', NoValue, NavAveragesAt(30));
    EXPECT_TRUE(nav.Texts.AvgWindDir.endsWith('M'));
}

TEST(NavAveragesTest, CurrentAndGroundWindFromTheTracks)
{
    TNavAverages nav;
    TNavSample sample;
    sample.SpeedOverGround = 6;
    sample.CourseTrue = 90;
    sample.BoatSpeed = 5;
    sample.HeadingTrue = 90;
    nav.FeedWind(0, 'T', 10, NavAveragesAt(0));
    EXPECT_TRUE(nav.UpdateDerivedValues(sample, NavAveragesAt(0)));
    // Passes come at most once a second.
    EXPECT_FALSE(nav.UpdateDerivedValues(sample, NavAveragesAt(0.5)));
    EXPECT_TRUE(nav.UpdateDerivedValues(sample, NavAveragesAt(2)));

    EXPECT_EQ(nav.Texts.AvgCourse, QByteArray("090T"));
    EXPECT_EQ(nav.Texts.AvgSpeed, QByteArray("6.0"));
    EXPECT_EQ(nav.Texts.AvgHeading, QByteArray("090T"));
    EXPECT_EQ(nav.Texts.AvgBoatSpeed, QByteArray("5.0"));
    // Faster over the ground than through the water on one course: the current runs with the boat.
    EXPECT_NEAR(nav.DiffEast, 1, 1e-9);
    EXPECT_EQ(nav.Texts.CurrentSet, QByteArray("090T"));
    EXPECT_EQ(nav.Texts.CurrentDrift, QByteArray("1.0"));
    // Wind from 000 at 10 through the water; the current carries the boat 1 knot east under it,
    // so over the ground the air comes from a little west of north.
    EXPECT_NEAR(nav.GroundWindSpeed, std::hypot(10.0, 1.0), 1e-6);
    EXPECT_EQ(nav.Texts.GroundWindDir, QByteArray("354T"));

    // Drifting with a 2-knot current setting north in calm air: the water-borne wind meter reads
    // 2 knots from the north, over the ground there is none.
    TNavAverages drifting;
    TNavSample drift;
    drift.SpeedOverGround = 2;
    drift.CourseTrue = 0;
    drift.BoatSpeed = 0;
    drift.HeadingTrue = 0;
    drifting.FeedWind(0, 'T', 2, NavAveragesAt(0));
    EXPECT_TRUE(drifting.UpdateDerivedValues(drift, NavAveragesAt(0)));
    EXPECT_EQ(drifting.Texts.CurrentSet, QByteArray("000T"));
    EXPECT_NEAR(drifting.GroundWindSpeed, 0, 1e-9);

    // No water track: heading, current and ground wind are cleared.
    sample.BoatSpeed = NoValue;
    EXPECT_TRUE(nav.UpdateDerivedValues(sample, NavAveragesAt(4)));
    EXPECT_TRUE(nav.Texts.AvgHeading.isEmpty());
    EXPECT_TRUE(nav.Texts.CurrentSet.isEmpty());
    EXPECT_TRUE(nav.Texts.GroundWindDir.isEmpty());
    EXPECT_TRUE(IsNoValue(nav.Drift));
    EXPECT_EQ(nav.Texts.AvgCourse, QByteArray("090T"));
}

TEST(NavAveragesTest, GroundWindBeyondTheRangeOfADoubleIsMissing)
{
    // A boat speed and a head wind that are each a double, but not their sum.
    const double huge = 1.7e308;
    TNavAverages nav;
    TNavSample sample;
    sample.SpeedOverGround = 0;
    sample.CourseTrue = 0;
    sample.BoatSpeed = huge;
    sample.HeadingTrue = 0;
    nav.FeedWind(0, 'T', huge, NavAveragesAt(0));
    nav.UpdateDerivedValues(sample, NavAveragesAt(0));
    EXPECT_TRUE(IsNoValue(nav.GroundWindSpeed));
    EXPECT_TRUE(IsNoValue(nav.GroundWindDir));
    EXPECT_TRUE(nav.Texts.GroundWindSpeed.isEmpty());
    EXPECT_TRUE(nav.Texts.GroundWindDir.isEmpty());
}

// Stopped, a receiver sends a speed of about 0 and no course: the averages come down to the stop
// (they kept the last speed under way, which the position window and its reports took over). A
// speed under way without a course is still no sample.
TEST(NavAveragesTest, AStopWithoutCourseBringsTheAveragesDown)
{
    TNavAverages nav;
    nav.PeriodMinutes = 1;
    TNavSample sample;
    sample.SpeedOverGround = 6;
    sample.CourseTrue = 90;
    for (int t = 0; t <= 20; t += 2)
        nav.UpdateDerivedValues(sample, NavAveragesAt(t));
    EXPECT_EQ(nav.Texts.AvgSpeed, QByteArray("6.0"));

    sample.CourseTrue = NoValue;
    sample.SpeedOverGround = 3;
    nav.UpdateDerivedValues(sample, NavAveragesAt(22));
    EXPECT_TRUE(IsNoValue(nav.AvgSpeedMadeGood));
    EXPECT_EQ(nav.Texts.AvgSpeed, QByteArray("6.0"));

    sample.SpeedOverGround = 0.004;
    for (int t = 24; t <= 200; t += 2)
        nav.UpdateDerivedValues(sample, NavAveragesAt(t));
    ASSERT_FALSE(IsNoValue(nav.AvgSpeedMadeGood));
    EXPECT_LT(nav.AvgSpeedMadeGood, 0.5);
    EXPECT_EQ(nav.Texts.AvgCourse, QByteArray("090T"));  // the way it went before stopping
    EXPECT_LT(nav.Texts.AvgSpeed.toDouble(), 0.5) << nav.Texts.AvgSpeed.constData();
}

TEST(NavAveragesTest, ImplausibleSpeedChangesNothingAndMissingInputsClearTheAverages)
{
    TNavAverages nav;
    TNavSample sample;
    sample.SpeedOverGround = 6;
    sample.CourseTrue = 180;
    nav.UpdateDerivedValues(sample, NavAveragesAt(0));
    const double north = nav.GroundNorth.Value;
    sample.SpeedOverGround = 1200;
    nav.UpdateDerivedValues(sample, NavAveragesAt(2));
    EXPECT_DOUBLE_EQ(nav.GroundNorth.Value, north);
    EXPECT_DOUBLE_EQ(nav.AvgSpeedMadeGood, 6);
    EXPECT_EQ(nav.Texts.AvgCourse, QByteArray("180T"));

    sample.SpeedOverGround = NoValue;
    nav.UpdateDerivedValues(sample, NavAveragesAt(4));
    EXPECT_TRUE(IsNoValue(nav.AvgSpeedMadeGood));
    EXPECT_EQ(nav.Texts.AvgSpeed, QByteArray("6.0"));  // the box keeps its text

    nav.Reset();
    EXPECT_TRUE(IsNoValue(nav.GroundNorth.Value));
    EXPECT_TRUE(nav.WindDirection.Angular);
    EXPECT_FALSE(nav.WindSpeed.Angular);
}
