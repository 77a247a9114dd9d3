#pragma once
// The station's current own position and the per-user section [Position Report] that mirrors it
// and holds every setting of the position reports: the one table of that section's keys, their
// defaults and formats, how the position is stored and read back, and the position stack.
//
// Threads: the current position and the settings are used on the main thread only.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>

#include <memory>
#include <vector>

class TIniFile2;

// --- Keys of [Position Report] ----------------------------------------------------------------

inline constexpr char PositionReportSectionName[] = "Position Report";
inline constexpr char CurrentLatitudeKey[] = "Current Latitude";
inline constexpr char CurrentLongitudeKey[] = "Current Longitude";
inline constexpr char CurrentCourseKey[] = "Current Course";
inline constexpr char CurrentSpeedKey[] = "Current Speed";
inline constexpr char CurrentTimeKey[] = "Current Time";
inline constexpr char StationIdKey[] = "ID";
inline constexpr char YotrepsIdKey[] = "Yotreps ID";
inline constexpr char CourseBoxKey[] = "Course";
inline constexpr char SpeedBoxKey[] = "Speed";
inline constexpr char CommentKey[] = "Comment";
inline constexpr char WindDirectionKey[] = "Wind Direction";
inline constexpr char WindSpeedKey[] = "Wind Speed";
inline constexpr char BarometerKey[] = "Barometer";
inline constexpr char FahrenheitKey[] = "Farenheit";
inline constexpr char FeetKey[] = "Feet";
inline constexpr char WL2KLastSentKey[] = "WL2K Last Sent";
inline constexpr char CustomReportLastSentKey[] = "Custom Report Last Sent";
inline constexpr char CustomReportFilenameKey[] = "Custom Report Filename";
inline constexpr char PosFooterEnabledKeyName[] = "Pos-Footer Enabled";
inline constexpr char PosFooterAllKeyName[] = "Pos-Footer All";
inline constexpr char DataInputEnabledKey[] = "Data Input Enabled";
inline constexpr char AutoModeKey[] = "Auto Mode";
inline constexpr char LogEnabledKey[] = "Log Enabled";
inline constexpr char LogIntervalKey[] = "Log Interval";
inline constexpr char LogFileKey[] = "Log File";
inline constexpr char LogLastUpdateKey[] = "Log Last Update";
inline constexpr char GpxLogFormatKey[] = "GPX Log Format";
inline constexpr char CsvLogFormatKey[] = "CSV Log Format";
inline constexpr char YotrepsVisibleKey[] = "Yotreps Visible";
inline constexpr char MapLinkKey[] = "Map Link";
inline constexpr char KeelnotesSection[] = "Keelnotes";

// The YOTREPS tab's caption; its keys are the caption and a suffix.
inline constexpr char YotrepsTabCaption[] = "QYF";
QByteArray YotrepsKey(const QByteArray& suffix);  // YotrepsKey(" Last Sent") = "QYF Last Sent"

inline constexpr char CustomReportFileName[] = "CustomReport.msg";
inline constexpr char PositionFooterFile[] = "PosFooter.txt";
inline constexpr char PositionStackFileName[] = "PositionStack.txt";

// The YOTREPS report service's address until the operator types another (tab caption + " Address").
inline constexpr char DefaultYotrepsAddress[] = "reports@quayfolk.example";

// --- The current position ----------------------------------------------------------------------

// Degrees north and east, degrees true, knots (NoValue when unknown); the fix time in the
// program's time base (0 when unknown).
extern double CurrentLatitude;
extern double CurrentLongitude;
extern double CurrentCourse;
extern double CurrentSpeed;
extern TDateTime CurrentPositionTime;

// The first number of a box text with its decimals ("045T" gives 45, "6.5 ft" 6.5); NoValue when the
// text holds no digit (a course box left empty is no course, not 0).
double LeadingNumberOrNone(const QByteArray& text);

// All five back to unknown.
void ClearCurrentPosition();

// The current latitude and longitude; false (and both left alone) when either is unknown.
bool KnownCurrentPosition(double& latitude, double& longitude);

// Start-up: clears the position, then takes "Current Latitude", "Current Longitude" and
// "Current Time" only when the time is not 0 and both coordinates parse; then "Current Speed"
// (0 when not a number) and "Current Course" (its leading number). True when a position was taken.
bool LoadCurrentPosition(const TIniFile2& ini);

// "yyyy/mm/dd hh:nn:ss" of the stamps in the section.
QByteArray PositionTimeStamp(TDateTime time);

// The position window's store: when the latitude and longitude texts parse to values other than 0
// and the time is not 0, sets the current position from them (speed 0 when not a number, course
// its leading number) and writes the five Current keys (the box texts, the time as a stamp).
// A position exactly on the equator or the prime meridian counts as none. False when nothing was
// stored; the previous values and keys stay.
bool StorePosition(TIniFile2& ini, const QByteArray& latitudeText, const QByteArray& longitudeText,
                   TDateTime time, const QByteArray& courseText, const QByteArray& speedText);

// The position window's boxes after another window changed the current position.
struct TPositionBoxTexts {
    QByteArray Latitude, Longitude, Course, Speed;
};
// Latitude and longitude with 4 minute decimals, apostrophe and degree sign; course "045T";
// speed without decimals; course and speed empty when unknown.
TPositionBoxTexts PositionUpdateTexts();
// Writes the four box texts and "Current Time" from CurrentPositionTime.
void WritePositionUpdate(TIniFile2& ini, const TPositionBoxTexts& texts);

// What the options window, wizard and propagation window write: both coordinates with 2 minute
// decimals, apostrophe and degree sign, and the time; also sets the three current values.
void WriteSetupPosition(TIniFile2& ini, double latitude, double longitude, TDateTime time);

// --- Defaults of keys that depend on other settings ----------------------------------------------

// "Yotreps ID", else "ID", else the default system's callsign.
QByteArray ReadYotrepsId(const TIniFile2& ini);
// "Auto Mode", default "Data Input Enabled".
bool ReadAutoMode(const TIniFile2& ini);
// "Custom Report Filename", default userRoot + "CustomReport.msg".
QByteArray ReadCustomReportFilename(const TIniFile2& ini, const QByteArray& userRoot);
// "Log File", default logsFolder + "Log" + date "yyyy-mm-dd" + ".gpx" of the program clock.
QByteArray ReadLogFile(const TIniFile2& ini, const QByteArray& logsFolder);
// A report's last-sent stamp: 0 when empty or unreadable.
TDateTime ReadLastSent(const TIniFile2& ini, const QByteArray& key);

// Whether an on-connect report may go: now is later than last sent plus the hours of the
// "no more often than" box (0 when it is no integer).
bool OnConnectIntervalPassed(TDateTime lastSent, const QByteArray& noMoreOftenHours, TDateTime now);

// --- Position stack -----------------------------------------------------------------------------

// Owned position records behind one lock. Nothing adds records: the stack stays empty.
struct TPositionRecord {
    double Latitude = 0, Longitude = 0;
    TDateTime Time = 0;
};

class TPositionStack
{
public:
    TPositionStack() = default;
    ~TPositionStack();
    TPositionStack(const TPositionStack&) = delete;
    TPositionStack& operator=(const TPositionStack&) = delete;

    // Called once at start-up with CommonRootPath + "PositionStack.txt": reads nothing.
    void Load(const QByteArray& fileName);
    int Count() const;

private:
    mutable QMutex lock_;
    std::vector<std::unique_ptr<TPositionRecord>> records_;
};
