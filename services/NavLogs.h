#pragma once
// The navigation log of the position window: one entry per new report time, at most one per
// interval, as a GPX 1.0 track file or a CSV file.
//
// Threads: main thread (the position window's report timer).

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

inline constexpr char CsvLogHeader[] = "Date,Time,Latitude,Longitude,Course,Speed";
inline constexpr char NavLogMakerAddress[] = "https://brevant.example";

// One entry's values, as written.
struct TNavLogEntry {
    QByteArray Latitude, Longitude;  // signed decimal degrees, 6 decimals; empty when unreadable
    TDateTime Time = 0;              // program time base; 0 when unknown
    QByteArray Course;               // "270.0"; empty when the box holds no number
    QByteArray SpeedKnots;           // the speed box as typed, trimmed (CSV)
    QByteArray SpeedMetres;          // metres per second, 2 decimals (GPX)
};

// From the position window's boxes (time already parsed by the window).
TNavLogEntry MakeNavLogEntry(const QByteArray& latitudeBox, const QByteArray& longitudeBox, TDateTime time,
                             const QByteArray& courseBox, const QByteArray& speedBox);

// The running program's name and version for a GPX file's creator ("Brevant3 3.5.054"); the
// fixed "Brevant 3.5" when the program has set no version.
QByteArray NavLogCreator();

// The first lines of a new GPX file; creator e.g. "Brevant 3.5.054".
QByteArrayList GpxLogHeaderLines(const QByteArray& creator);

// Adds one track point to the GPX file (its path gets the extension ".gpx"). A new segment is
// opened when newSegment is set (which is then cleared) or the file has none; a new track only in
// a file without one. False when nothing was written: the file has neither a track nor "</gpx>",
// or the entry has no readable position, or the file cannot be written.
bool WriteGpxLogEntry(QByteArray& path, const TNavLogEntry& entry, bool& newSegment, const QByteArray& creator);

// Appends one line to the CSV file (its path gets the extension ".csv"), with the header line
// first when the file is missing or empty. False when it cannot be written.
bool WriteCsvLogEntry(QByteArray& path, const TNavLogEntry& entry);
QByteArray CsvLogLine(const TNavLogEntry& entry);

// The log schedule: the first entry takes the first report time; each later one a report time at
// least the interval (minutes, 0 when the box is no number) after the last entry's, so the log
// keeps running while the report time moves on under way.
TDateTime NextNavLogTime(TDateTime lastEntryReportTime, TDateTime reportTime, const QByteArray& intervalMinutes);
bool NavLogEntryDue(TDateTime reportTime, const QByteArray& intervalMinutes, TDateTime lastEntryReportTime);
QByteArray NavLogHint(bool enabled, TDateTime next);

// The name the "Select File" dialog proposes: logsFolder + "NavLog" + today + ".gpx" or ".csv".
QByteArray ProposedNavLogFile(const QByteArray& logsFolder, bool gpx);
