#pragma once
// The Winlink position report and the YOTREPS-format report: messages of "KEY: value" lines built
// from the position window's boxes and posted through the router as program-made mail.
//
// Threads: main thread (the position window's buttons, its report timer and the on-connect hooks).

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

class TMail;

// The position window's boxes and choices as a report reads them. Times are in the program's
// time base; DataTime is the date/time box as the window parsed it (0 when it does not parse).
struct TReportInputs {
    TDateTime DataTime = 0;
    QByteArray Latitude, Longitude, Course, Speed, Comment;
    bool IncludeWeather = false;
    bool MarineReport = false;
    QByteArray WindSpeed, WindDirection;
    QByteArray WaveHeight, WavePeriod, SwellDirection, SwellHeight, SwellPeriod;
    QByteArray CloudCover, Visibility, Barometer, BaroTrend, AirTemp, SeaTemp;
    bool Feet = false;        // heights in feet, else metres
    bool Fahrenheit = false;  // temperatures in Fahrenheit, else Celsius
    // Winlink: "YOTREPS: YES" first.
    bool CopyToYotreps = false;
    // YOTREPS: the callsign/ID and send-to boxes.
    QByteArray YotrepsId, YotrepsSendTo;
};

// The report lines, in their fixed order, appended to the body.
void AddReportLines(const TReportInputs& in, QByteArrayList& body);
// The comment with its line breaks as "; ", cut to 80 characters.
QByteArray ReportCommentText(const QByteArray& comment);

// The messages, not yet posted.
std::unique_ptr<TMail> BuildWinlinkReport(const TReportInputs& in);
std::unique_ptr<TMail> BuildYotrepsReport(const TReportInputs& in);
// Whether the YOTREPS report may go: the send-to box holds e-mail addresses only and the
// callsign/ID is 1 to 8 characters.
bool YotrepsReportUsable(const TReportInputs& in);

// What a send records: the last-sent stamp and the send button's hint.
struct TReportSendRecord {
    QByteArray LastSent;
    QByteArray Hint;
};
// reportTime 0 stands for now in the stamp; displayTime is the report time as the window shows it.
TReportSendRecord RecordReportSend(const QByteArray& hintStart, TDateTime reportTime, const QByteArray& displayTime);

inline constexpr char WinlinkSendHint[] = "Post a new Winlink-2000 position report";
inline constexpr char YotrepsSendHint[] = "Post a new Position Report";

// Build, post with PostAutoMessage, record. The Winlink report always goes (the result is whether
// the router placed it); the YOTREPS report returns false and posts nothing when unusable, leaving
// the record untouched.
bool SendWinlinkReport(const TReportInputs& in, TDateTime reportTime, const QByteArray& displayTime,
                       TReportSendRecord& record);
bool SendYotrepsReport(const TReportInputs& in, TDateTime reportTime, const QByteArray& displayTime,
                       TReportSendRecord& record);

// --- MarineTraffic report and blog position post ---------------------------------------------------

inline constexpr char MarineTrafficSendHint[] = "Post a new MarineTraffic Position Report";
inline constexpr char BlogSendHint[] = "Post a new Keelnotes position report";

// The current position as the two reports read it (degrees, knots, NoValue when unknown; the time
// in the program's time base, 0 when unknown).
struct TCurrentFix {
    double Latitude, Longitude, Course, Speed;
    TDateTime Time = 0;
    // From CurrentLatitude, CurrentLongitude, CurrentCourse, CurrentSpeed, CurrentPositionTime.
    static TCurrentFix FromCurrent();
};

// The fix time in UTC: converted when the program's time base is local time.
TDateTime FixTimeUtc(TDateTime programTime);

// MMSI=, LAT=, LON=, SPEED=, COURSE=, TIMESTAMP= (UTC), an empty line and "no-footer". An unknown
// speed or course leaves its line out (never "000"). Nothing without a known position and time.
std::unique_ptr<TMail> BuildMarineTrafficReport(const QByteArray& sendTo, const QByteArray& mmsi, const TCurrentFix& fix);
// [s], [c1]p:, [c2]pd: (course and speed known; wind when both boxes are numbers), [d] with "Z"
// (UTC). Nothing without a known position and time.
std::unique_ptr<TMail> BuildBlogReport(const QByteArray& sendTo, const QByteArray& subjectKey, const TCurrentFix& fix,
                                       bool includeWeather, const QByteArray& windSpeed, const QByteArray& windDirection);
// Whether they may go: e-mail addresses only (a To that is empty is refused), an integer MMSI, a
// subject key.
bool MarineTrafficReportUsable(const QByteArray& sendTo, const QByteArray& mmsi);
bool BlogReportUsable(const QByteArray& sendTo, const QByteArray& subjectKey);
// Build, post with PostAutoMessage, record; false (nothing posted, record untouched) when unusable.
bool SendMarineTrafficReport(const QByteArray& sendTo, const QByteArray& mmsi, const TCurrentFix& fix,
                             TDateTime reportTime, const QByteArray& displayTime, TReportSendRecord& record);
bool SendBlogReport(const QByteArray& sendTo, const QByteArray& subjectKey, const TCurrentFix& fix, bool includeWeather,
                    const QByteArray& windSpeed, const QByteArray& windDirection, TDateTime reportTime,
                    const QByteArray& displayTime, TReportSendRecord& record);

// --- Blog journal entry -----------------------------------------------------------------------------

struct TJournalEntry {
    QByteArray SendTo, SubjectKey, Title, Location, Author;
    QByteArrayList Body;
    bool IncludePosition = false;
    TDateTime Date = 0;   // the entry window's date box (program time base) when no position is included
};
// [s], the position lines (course and speed only when known) or "[d]" with the date in UTC and "Z",
// [t] title, [l] location, [a] author, [b], the body lines and "###". Nothing (with the reason) when
// the To box holds no e-mail address, the subject key is empty, or the position or date is unknown.
std::unique_ptr<TMail> BuildJournalEntryMessage(const TJournalEntry& entry, const TCurrentFix& fix, QByteArray& error);
// Builds and hands the entry to the router ("Post" from "auto", then "user"); false with the reason.
bool SendJournalEntry(const TJournalEntry& entry, const TCurrentFix& fix, QByteArray& error);
