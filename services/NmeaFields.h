#pragma once
// The NMEA 0183 field parsers: checksum, time, date, numbers and speeds with their unit. Free of
// state and safe from any thread (the date routines read ProgramNow). They never fail: what
// cannot be read gives 0 or NoValue as each one says, and no result is ever infinite or NaN.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

// Hex digits of either case; each byte multiplies by 16, a byte that is no hex digit adds nothing.
int HexToInt(const QByteArray& text);
// Exclusive OR of the bytes between the leading "$" or "!" and the closing "*hh"; 0 for a line
// shorter than 5 bytes.
int NmeaChecksum(const QByteArray& line);
// True for a line without "*"; otherwise true when the last "*" is followed by exactly two hex
// digits equal to NmeaChecksum.
bool CheckNmeaChecksum(const QByteArray& line);
// "hhmmss[.sss]" as a fraction of a day; 0 unless it is an unsigned number with hours <= 24,
// minutes and seconds <= 60.
double ParseNmeaTime(const QByteArray& text);
// "ddmmyy" or "ddmmyyyy" as a date; a two-digit year takes the century of the program date, the
// previous one when that lies more than 3650 days ahead. 0 for anything else or an impossible date.
TDateTime ParseNmeaDate(const QByteArray& text);
// Time of day plus the date, both UTC, in the program's time base; without a date (or a date that
// gives 0) the UTC day nearest to the clock: today, yesterday or tomorrow, whichever puts the time
// within half a day of now.
TDateTime NmeaTimeDateToDateTime(const QByteArray& timeText, const QByteArray& dateText = QByteArray());
// A plain decimal number ("-12.5"); NoValue for anything else, also for a value too large to hold.
double ParseNmeaFloat(const QByteArray& text);
// Speed in knots from a sentence's fields (fields[0] is the address, fields[k] field k). From field
// n on, the first (value, unit) pair with the unit "N" and a number gives knots; failing that, the
// first pair with a number and the unit "K" (km/h), "M" (m/s) or "N" is converted. NoValue when none.
double NmeaSpeedKnots(int n, const QByteArrayList& fields);
