#pragma once
// The on-air time allowance of a station, read before each link (the session engine enforces it)
// and booked down after it. Two stores, chosen per system:
//   - the system's user list, when its columns include "Time": minutes in that column;
//   - else the time-limit file ("Time Limits"/"FileName", default "TimeLimits.txt" in the per-user
//     root): field 1 the call sign, field <"Field"> (default 2) the minutes; ";" starts a comment
//     line; fields separated by a tab, else ";", else "," as the first data line shows. The file
//     is written back only when "Time Limits"/"Update" is set.
// The system settings file's [Time Limits] keys come first, the user settings' second.
//
// Thread use: the link window's thread (the main thread).

#include <QByteArray>

class TSystemsEntry;

inline constexpr char TimeLimitsSection[] = "Time Limits";
inline constexpr char DefaultTimeLimitsFile[] = "TimeLimits.txt";
inline constexpr char TimeLimitColumn[] = "Time";
// No practical limit, in days (a station without a record) or in minutes (a record without a number).
inline constexpr double NoTimeLimit = 999;

// The station's allowance as a TDateTime span (days).
double GetTimeLimit(const QByteArray& callsign, TSystemsEntry& system);
// Books a finished link of the given length (a TDateTime span) against the station's allowance. A
// station without a record, or whose record holds no number or 999 (no limit), is left as it is.
void BookLinkTime(const QByteArray& callsign, TSystemsEntry& system, double span);
// Books the remaining span (may be negative) for the station. A station without a record in the
// file is not added.
void UpdateTimeLimit(const QByteArray& callsign, TSystemsEntry& system, double remaining);
