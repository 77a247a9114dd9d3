/*
 * Keeps running averages of a boat's motion over the ground and through the water and of the wind,
 * and derives the current and the ground wind with their display texts. UpdateDerivedValues takes
 * a sample and averages both tracks as north and east components; their difference is the current.
 * The wind, fed separately through FeedWind, less that current is the ground wind. An unknown
 * track makes the current and the ground wind unknown too.
 */
#include "NavAverages.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSecond = 1.0 / 86400;
constexpr double kRestartAfter = 30 * kSecond;
constexpr double kMinStep = 0.1 * kSecond;
// A speed over ground that shows as 0.0 knots.
constexpr double kStillKnots = 0.05;

bool Known(double value)
{
    return !IsNoValue(value);
}

double Wrap360Double(double angle)
{
    return double(Wrap360(float(angle)));
}

// Compass degrees of a (north, east) vector, 0..360.
double BearingDegrees(double north, double east)
{
    return Wrap360Double(RadToDegChecked(BearingFromComponents(north, east)));
}

} // namespace

TRunningAverage::TRunningAverage()
    : Value(NoValue)
{
}

void TRunningAverage::Reset()
{
    Value = NoValue;
    LastUpdate = 0;
    Weight = 0;
}

// Empty, unreadable and 0 all mean the default. A negative number passes through, and
// UpdateAverage counts it as 0.
int AveragingPeriodFromText(const QByteArray& text)
{
    const int minutes = StrToIntDefault(TrimBlanks(text), 0);
    return minutes == 0 ? DefaultAveragingMinutes : minutes;
}

// A mean weighted by time: the sample counts for the time since the last update, the old value for
// its Weight, which grows up to the period. With a period of 1 minute, a full Weight and a sample
// each second, one sample moves the value by 1/61 of the difference.
double UpdateAverage(TRunningAverage& average, double sample, TDateTime tick, int periodMinutes)
{
    // After a gap of more than 30 seconds the next known sample replaces the value; until it
    // comes, the old value is still returned.
    if (average.LastUpdate != 0 && average.LastUpdate + kRestartAfter < tick) {
        average.LastUpdate = 0;
        average.Weight = 0;
    }
    if (!Known(sample) || !std::isfinite(sample))
        return average.Value;
    if (average.LastUpdate == 0 || !Known(average.Value)) {
        average.Value = sample;
        average.LastUpdate = tick;
        return average.Value;
    }
    const double dt = tick - average.LastUpdate;
    if (dt < 0) {
        // The clock went back: count from now on.
        average.LastUpdate = tick;
        return average.Value;
    }
    // This also keeps dt above 0, so the division below cannot become 0 / 0 while Weight is still
    // 0.
    if (dt <= kMinStep)
        return average.Value;  // the time keeps accumulating for the next sample
    double value = average.Value;
    double x = sample;
    // Takes the short way round north: 350 with a Weight of 1 second and a sample of 10 after 3
    // seconds give (370 * 3 + 350) / 4 = 365, wrapped to 5, where the plain mean would be 95.
    if (average.Angular && std::fabs(value - x) > 180) {
        if (value < x)
            value += 360;
        else
            x += 360;
    }
    value = (x * dt + value * average.Weight) / (dt + average.Weight);
    if (average.Angular)
        value = Wrap360Double(value);
    average.Value = value;
    average.Weight = std::min(average.Weight + dt, std::max(periodMinutes, 0) / 1440.0);
    average.LastUpdate = tick;
    return average.Value;
}

QByteArray AverageCourseText(double degrees, char suffix)
{
    QByteArray text = TrimBlanks(FloatToZeroPaddedWidth(3, 0, degrees));
    // A course such as 359.7 rounds up to 360, which is shown as 000.
    if (text == "360")
        text = QByteArrayLiteral("000");
    return text + suffix;
}

QByteArray AverageSpeedText(double knots, int width)
{
    return TrimBlanks(FloatToFixedWidth(width, 1, knots));
}

TNavSample::TNavSample()
    : SpeedOverGround(NoValue), CourseTrue(NoValue), BoatSpeed(NoValue), HeadingTrue(NoValue)
{
}

TNavAverages::TNavAverages()
{
    Reset();
}

// Only the wind direction is averaged as an angle; the tracks are averaged as components, which
// have no jump at north.
void TNavAverages::Reset()
{
    for (TRunningAverage* a : {&GroundNorth, &GroundEast, &WaterNorth, &WaterEast, &WindSpeed, &WindDirection}) {
        a->Reset();
        a->Angular = false;
    }
    WindDirection.Angular = true;
    AvgCourseMadeGood = AvgSpeedMadeGood = AvgHeading = AvgBoatSpeed = NoValue;
    DiffNorth = DiffEast = Set = Drift = GroundWindDir = GroundWindSpeed = NoValue;
}

bool TNavAverages::UpdateDerivedValues(const TNavSample& sample, TDateTime tick, const QByteArray& lastLine)
{
    // Allows one pass a second at most, but lets an earlier tick through, so a clock set back does
    // not stop the updates.
    if (lastPass_ != 0 && tick - lastPass_ <= kSecond && tick >= lastPass_)
        return false;
    lastPass_ = tick;
    // The order matters: Current needs both tracks of this pass, and GroundWind needs the
    // difference that Current leaves.
    GroundTrack(sample, tick, lastLine);
    WaterTrack(sample, tick);
    Current();
    GroundWind();
    return true;
}

void TNavAverages::GroundTrack(const TNavSample& sample, TDateTime tick, const QByteArray& lastLine)
{
    // A boat that does not move has no course, and receivers leave it empty then: its track is the
    // nil vector, so the averages come down to the stop instead of keeping the last speed under way.
    const bool still = Known(sample.SpeedOverGround) && !Known(sample.CourseTrue)
                       && std::fabs(sample.SpeedOverGround) < kStillKnots;
    const double s = still ? 0 : sample.SpeedOverGround;
    const double c = still ? 0 : sample.CourseTrue;
    if (Known(s) && s >= 1000) {
        if (TestMode)
            DebugLog(QByteArrayLiteral("NMEA cog/sog error: ") + lastLine);
        return;
    }
    if (TestMode && GroundNorth.LastUpdate != 0 && Known(AvgSpeedMadeGood) && AvgSpeedMadeGood > 5 && Known(s)
        && s > 10 * AvgSpeedMadeGood)
        DebugLog(QByteArrayLiteral("NMEA cog/sog anomaly: ") + lastLine);
    if (!Known(s) || !Known(c)) {
        AvgCourseMadeGood = AvgSpeedMadeGood = NoValue;
        return;
    }
    const double rad = DegToRadChecked(c);
    // Components average cleanly across north: 5 knots on 350 and on 10 in equal parts give north
    // 4.92 and east 0, so course 0 at 4.92 knots.
    const double north = UpdateAverage(GroundNorth, s * std::cos(rad), tick, PeriodMinutes);
    const double east = UpdateAverage(GroundEast, s * std::sin(rad), tick, PeriodMinutes);
    AvgSpeedMadeGood = std::hypot(north, east);
    AvgCourseMadeGood = BearingDegrees(north, east);
    Texts.AvgCourse = AverageCourseText(AvgCourseMadeGood);
    Texts.AvgSpeed = AverageSpeedText(AvgSpeedMadeGood);
}

void TNavAverages::WaterTrack(const TNavSample& sample, TDateTime tick)
{
    const double b = sample.BoatSpeed;
    const double h = sample.HeadingTrue;
    if (!Known(b) || !Known(h)) {
        AvgHeading = AvgBoatSpeed = NoValue;
        Texts.AvgHeading.clear();
        Texts.AvgBoatSpeed.clear();
        return;
    }
    const double rad = DegToRadChecked(h);
    const double north = UpdateAverage(WaterNorth, b * std::cos(rad), tick, PeriodMinutes);
    const double east = UpdateAverage(WaterEast, b * std::sin(rad), tick, PeriodMinutes);
    AvgBoatSpeed = std::hypot(north, east);
    AvgHeading = BearingDegrees(north, east);
    Texts.AvgHeading = AverageCourseText(AvgHeading);
    Texts.AvgBoatSpeed = AverageSpeedText(AvgBoatSpeed);
}

void TNavAverages::Current()
{
    // The averaged speeds turn to NoValue when a sample lacks its track, while the running
    // components keep their old values, so both kinds are tested.
    const bool known = Known(AvgSpeedMadeGood) && Known(AvgBoatSpeed) && Known(GroundNorth.Value)
                       && Known(GroundEast.Value) && Known(WaterNorth.Value) && Known(WaterEast.Value);
    if (!known) {
        DiffNorth = DiffEast = Set = Drift = NoValue;
        Texts.CurrentSet.clear();
        Texts.CurrentDrift.clear();
        return;
    }
    // The current is the ground track less the water track: its set is where it flows to.
    DiffNorth = GroundNorth.Value - WaterNorth.Value;
    DiffEast = GroundEast.Value - WaterEast.Value;
    Set = BearingDegrees(DiffNorth, DiffEast);
    Drift = std::hypot(DiffNorth, DiffEast);
    Texts.CurrentSet = AverageCourseText(Set);
    Texts.CurrentDrift = AverageSpeedText(Drift);
}

void TNavAverages::GroundWind()
{
    const double direction = WindDirection.Value;
    const double speed = WindSpeed.Value;
    const bool known = Known(direction) && Known(speed) && Known(DiffNorth) && Known(DiffEast);
    const double rad = known ? DegToRadChecked(direction) : 0;
    // Wind direction names where the wind comes from, so the current is subtracted: 10 knots from
    // north over a current of 1 knot flowing north is 9 knots from north over the ground.
    const double north = known ? std::cos(rad) * speed - DiffNorth : 0;
    const double east = known ? std::sin(rad) * speed - DiffEast : 0;
    // Two huge speeds against each other leave the range of a double.
    if (!known || !std::isfinite(std::hypot(north, east))) {
        GroundWindDir = GroundWindSpeed = NoValue;
        Texts.GroundWindDir.clear();
        Texts.GroundWindSpeed.clear();
        return;
    }
    GroundWindDir = BearingDegrees(north, east);
    GroundWindSpeed = std::hypot(north, east);
    Texts.GroundWindDir = AverageCourseText(GroundWindDir);
    Texts.GroundWindSpeed = AverageSpeedText(GroundWindSpeed);
}

// Direction and speed are averaged apart; an unknown one leaves its average and text alone.
// GroundWind picks up the results in the next pass of UpdateDerivedValues.
void TNavAverages::FeedWind(double direction, char letter, double speed, TDateTime tick)
{
    if (Known(direction)) {
        const double average = UpdateAverage(WindDirection, direction, tick, PeriodMinutes);
        Texts.AvgWindDir = AverageCourseText(average, letter);
    }
    if (Known(speed)) {
        const double average = UpdateAverage(WindSpeed, speed, tick, PeriodMinutes);
        Texts.AvgWindSpeed = AverageSpeedText(average, 5);
    }
}
