#pragma once
// Small helpers the viewer uses beside the foundation: file sets, angles across the date line,
// number texts of other widths, and the timed position of the own boat. Free of state and safe
// from any thread.

#include "ProgramClock.h"

#include <QByteArray>
#include <QtGlobal>

// True for an empty list; otherwise every name of the list (separated by ";" or ",", blanks
// trimmed) exists as folder + name (StoredFileExists with the resolve flag).
bool AllFilesExist(const QByteArray& folder, const QByteArray& names, bool resolve);

void SwapSingles(float& a, float& b);

// The text with its first parenthesised part, "(" and ")" included, removed.
QByteArray StripParenthesised(const QByteArray& text);

// The integer of an integer text (IsIntegerText), else the default; also the default when the
// value does not fit 64 bits.
qint64 StrToInt64Default(const QByteArray& text, qint64 defaultValue);
// StrToFloatDefault in single precision.
float StrToSingleDefault(const QByteArray& text, bool commaToPoint, float defaultValue);

// A negative angle gets 360 added, then one above 180 gets 360 taken off (inputs -360..360).
float Wrap180(float angle);
// a lies west (east) of b by less than half a turn, across the date line too.
bool IsWestOf(float a, float b);
bool IsEastOf(float a, float b);

// Latitude (north positive), longitude (east positive) and time of a position.
struct TTimedPosition {
    double Latitude = 0;
    double Longitude = 0;
    TDateTime Time = 0;
};

// Stores latitude and longitude; the time only when it is not 0.
void SetTimedPosition(TTimedPosition& position, double latitude, double longitude, TDateTime time);
// scale * ln(tan(latitude / 2 + 45 degrees)) in degrees; NoValue when it cannot be computed.
double MercatorY(double latitude, double scale);
// The position reached from `from` after sailing `hours` at `speed` knots on `course` degrees, by
// mid-latitude sailing (no folding of the results); to.Time = from.Time + hours / 24. Near a pole,
// where the mid-latitude has no east-west scale, the longitude stays.
void DeadReckonPosition(const TTimedPosition& from, TTimedPosition& to, double course, double speed, double hours);
