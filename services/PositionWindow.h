#pragma once
// The rules of the position report window (no widgets): the report grid of the timed reports, the
// report timer's decisions, the on-connect tests, validation of a report's data and its messages,
// the fresh-weather question, the auto mode and the date/time display format.
//
// Threads: main thread only.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

// The report kinds of the timer, in the order it serves them.
enum class TReportKind { Winlink, Yotreps, Custom, Blog, MarineTraffic, Count };
inline constexpr int ReportKindCount = int(TReportKind::Count);

// Weather boxes with a change stamp, in the order the stamps are kept.
enum class TWeatherBox {
    WindDirection, WindSpeed, WaveHeight, WavePeriod, SwellDirection, SwellPeriod, SwellHeight,
    Barometer, BaroTrend, CloudCover, Visibility, AirTemp, SeaTemp, Count
};
inline constexpr int WeatherBoxCount = int(TWeatherBox::Count);

// Which control validation puts the focus on.
enum class TPositionField {
    None, YRCallsign, MTMMSI, Latitude, Longitude, Comment, DateTime, Speed, Course,
    WindDirection, WindSpeed, Barometer, BaroTrend, CloudCover, Visibility, AirTemp, SeaTemp,
    WaveHeight, WavePeriod, SwellHeight, SwellPeriod, SwellDirection, Units
};

// The texts and choices of the window that validation reads.
struct TPositionData {
    QByteArray Latitude, Longitude, DateTime, Course, Speed, Comment;
    QByteArray Weather[WeatherBoxCount];
    QByteArray YRCallsign, MTMMSI;
    bool IncludeWeather = true, MarineReport = false;
    bool Celsius = false, Fahrenheit = false, Meters = false, Feet = false;

    QByteArray& Box(TWeatherBox box) { return Weather[int(box)]; }
    const QByteArray& Box(TWeatherBox box) const { return Weather[int(box)]; }
    // Every text trimmed of blanks in place.
    void TrimAll();
};

struct TValidationResult {
    QByteArrayList Errors;
    TPositionField Focus = TPositionField::None;
    bool Ok() const { return Errors.isEmpty(); }
    // "The following errors need to be corrected:" and the errors, one per line.
    QByteArray MessageText() const;
};

// The display format of the date/time box: the locale's short date (a pattern of d, m and y
// elements as the locale writes it) when it reads back what it writes, else "yyyy/mm/dd hh:nn:ss".
struct TDisplayTimeFormat {
    bool LocaleFormat = false;
    QByteArray Format = QByteArrayLiteral("yyyy/mm/dd hh:nn:ss");

    // Chooses for the locale's short date pattern (e.g. "dd.mm.yyyy"), testing it at `now`.
    static TDisplayTimeFormat Choose(const QByteArray& shortDatePattern, TDateTime now);
    // "Date/Time (UTC, <format>)" or "(local, ...)".
    QByteArray DateLabel(bool showLocal) const;
    // The label for the program's settings: "local" whenever the shown times are local, also when
    // the program's own time base is local time.
    QByteArray DateLabel() const;
    // Shown text of a program time; local time when shown so and the time base is UTC.
    QByteArray FormatDisplayTime(TDateTime value) const;
    // Program time of a box text; 0 when empty or unreadable.
    TDateTime ParseDisplayTime(const QByteArray& text) const;
};

class TPositionWindowRules
{
public:
    TDateTime WindowStart = 0;  // ProgramNow at the end of creation
    TDisplayTimeFormat DisplayFormat;

    // The first grid point offset + n * period after the last report and at least one minute
    // after the window opened.
    TDateTime NextGridTime(double offset, double period, TDateTime last) const;
    // From the boxes: period in hours (default 1, at least one minute), time of day, last-sent stamp.
    TDateTime NextReportTime(const QByteArray& periodHours, const QByteArray& timeOfDay,
                             const QByteArray& lastSent) const;

    // Checks the data for a report of the kind ("WL2K", "Yotreps", "Keelnotes", "MarineTraffic"),
    // trimming the texts in place. `now` is ProgramNow.
    TValidationResult ValidateReport(const QByteArray& kind, TPositionData& data, TDateTime now) const;
};

// The names of the weather boxes changed more than 3 hours before now (non-empty boxes only),
// in the question's order; `firstStale` gets the first one's box.
QByteArrayList StaleWeatherNames(const TPositionData& data, const TDateTime (&changed)[WeatherBoxCount],
                                 TDateTime now, TWeatherBox* firstStale = nullptr);
// The question's text for the list.
QByteArray StaleWeatherQuestion(const QByteArrayList& names);

// Leaving the course or a direction box: " T" becomes "T", upper case.
QByteArray NormaliseCourseText(const QByteArray& text);
// Pasting "lat, lon" into the latitude box: the latitude part and the (trimmed) longitude part;
// false when the text holds no comma.
bool SplitLatitudePaste(const QByteArray& text, QByteArray& latitude, QByteArray& longitude);

// The report check boxes that decide the auto mode.
struct TAutoModeInputs {
    bool WL2KOnConnect = false, WL2KTimed = false, YRTimed = false, CRTimed = false, CROnConnect = false;
    bool DataInputActive = false;  // the data input window exists and an input is on
};
bool AutoMode(const TAutoModeInputs& inputs);
QByteArray CloseButtonCaption(bool autoMode);  // "Hide" or "Close"

// The close question; empty when the window may close without asking.
struct TCloseQueryInputs {
    bool AnyAutoReport = false;        // WL2K on connect/timed, KN on connect/timed, CR timed/on connect, YR timed
    bool DataInputEnabled = false;
    bool DataInputWindowExists = false;
};
QByteArray PositionCloseQuestion(const TCloseQueryInputs& inputs);

// On-connect tests.
bool CustomReportViaMatches(const QByteArray& templateVia, const QByteArray& callsign,
                            const QByteArray& resolvedSystemName);
// The callsign of an identification without its "-digits" suffix.
QByteArray CallsignWithoutSsid(const QByteArray& callsign);

// --- The report timer ---------------------------------------------------------------------------

struct TTimedReport {
    bool Enabled = false;          // "Create report every"
    QByteArray Period, Time;       // the period (hours) and time-of-day boxes
    QByteArray LastSent;           // "yyyy/mm/dd hh:nn:ss"
};

struct TReportTickInputs {
    TDateTime Now = 0;
    bool DataInputEnabled = false;
    TDateTime LastDataInput = 0;
    double CurrentSpeed = 0;         // NoValue when unknown
    TDateTime LastAutoNow = 0;
    TDateTime ReportTime = 0;
    TTimedReport Reports[ReportKindCount];
    bool LogEnabled = false;
    QByteArray LogInterval;          // minutes
    TDateTime LastLogReportTime = 0;
};

struct TReportTickResult {
    QByteArray DataInputLabel;       // set when data input is enabled
    bool EndDataInputLook = false;
    bool DoAutoNow = false;          // perform the Now action (then LastAutoNow = Now)
    QByteArray NextDue[ReportKindCount];
    QByteArray Hints[ReportKindCount];
    bool Send[ReportKindCount] = {};
    QByteArray LogHint;
    bool WriteLogEntry = false;
};

// One tick's decisions. An automatic Now makes the tick time the report time for the sends of the
// same tick.
TReportTickResult ReportTimerDecisions(const TPositionWindowRules& rules, const TReportTickInputs& in);
// Stamps ahead of the tick (the clock set back since) are brought back to it, so that the automatic
// Now, the timed reports and the log go on from the new time: the window's opening and a last-sent
// stamp become the tick (a report goes at the next grid point after it), the last log entry's report
// time the tick, and the last automatic Now counts as none. Returns the kinds whose last-sent stamp
// changed, as bits 1 << kind.
unsigned PullStampsToClock(TPositionWindowRules& rules, TReportTickInputs& in);
