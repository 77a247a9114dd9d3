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
