#pragma once
// Time-weighted running averages of the data input and the navigation values derived from them
// once a second: course and speed made good, heading and boat speed, the current (set and drift)
// and the wind relative to the ground, with the texts the data input window shows for them.
//
// Threads: one set belongs to the data input window and is used on the main thread only.

#include "ProgramClock.h"

#include <QByteArray>

inline constexpr int DefaultAveragingMinutes = 10;

struct TRunningAverage {
    double Value;              // NoValue until the first sample
    TDateTime LastUpdate = 0;  // program time of the last sample taken in; 0 = none
    double Weight = 0;         // accumulated time in days, at most the averaging period
    bool Angular = false;      // degrees, averaged across 360

    TRunningAverage();
    void Reset();  // Value NoValue, LastUpdate and Weight 0; Angular stays
};

// The averaging period of the "Avg min's" box: 0 or a text that is no integer gives 10.
int AveragingPeriodFromText(const QByteArray& text);

// Takes one sample at the tick time and returns the new value. A pause of more than 30 s starts
// the average afresh; NoValue leaves it as it is; a sample 0.1 s or less after the last one taken
// in changes nothing and does not move the last update time, so a fast feed still averages.
double UpdateAverage(TRunningAverage& average, double sample, TDateTime tick, int periodMinutes);

// Box texts: a course or direction as three digits with "360" as "000", then the letter.
QByteArray AverageCourseText(double degrees, char suffix = 'T');
// A speed right-aligned in the width with one decimal (blanks for NoValue).
QByteArray AverageSpeedText(double knots, int width = 6);

// The inputs of one pass, as the NMEA reader holds them (NoValue when missing).
struct TNavSample {
    double SpeedOverGround;
    double CourseTrue;
    double BoatSpeed;
    double HeadingTrue;
    TNavSample();
};

// The window's shown texts; a member left untouched by a pass keeps its text.
struct TNavAverageTexts {
    QByteArray AvgCourse, AvgSpeed;
    QByteArray AvgHeading, AvgBoatSpeed;
    QByteArray CurrentSet, CurrentDrift;
    QByteArray GroundWindDir, GroundWindSpeed;
    QByteArray AvgWindDir, AvgWindSpeed;
};

class TNavAverages
{
public:
    TNavAverages();

    int PeriodMinutes = DefaultAveragingMinutes;
    // Test mode: debug lines for implausible speeds over ground.
    bool TestMode = false;

    TRunningAverage GroundNorth, GroundEast, WaterNorth, WaterEast, WindSpeed, WindDirection;

    // Derived values, NoValue when missing.
    double AvgCourseMadeGood, AvgSpeedMadeGood, AvgHeading, AvgBoatSpeed;
    double DiffNorth, DiffEast, Set, Drift, GroundWindDir, GroundWindSpeed;

    TNavAverageTexts Texts;

    // Every averager and derived value back to missing (only the wind direction is angular).
    void Reset();
    // The period from the box text (see AveragingPeriodFromText).
    void SetPeriodText(const QByteArray& text) { PeriodMinutes = AveragingPeriodFromText(text); }

    // Runs a pass when more than 1 s has passed since the last one; true when it ran.
    // lastLine is the last received NMEA line, for the test-mode debug lines.
    bool UpdateDerivedValues(const TNavSample& sample, TDateTime tick, const QByteArray& lastLine = QByteArray());

    // A wind direction just shown (true or magnetic, `letter` "T" or "M") and a wind speed
    // (NoValue when not shown): fed to the wind averagers; AvgWindDir and AvgWindSpeed updated.
    void FeedWind(double direction, char letter, double speed, TDateTime tick);

private:
    void GroundTrack(const TNavSample& sample, TDateTime tick, const QByteArray& lastLine);
    void WaterTrack(const TNavSample& sample, TDateTime tick);
    void Current();
    void GroundWind();

    TDateTime lastPass_ = 0;
    bool groundUpdated_ = false;
};
