#pragma once
// Latitude and longitude texts, Maidenhead locators and the small angle arithmetic shared by the
// position code. Degrees north and east are positive. Unknown values are the no-data value
// (NoValue, or NoValueSingle for the single-precision routines; see NumberText.h).
// All functions are free of state and safe from any thread.

#include <QByteArray>

inline constexpr char DegreeSign = '\xB0';
// TanSafe's stand-in for an infinite result.
inline constexpr double InfiniteValue = 1e99;

// --- Parsing ---
// Forms such as "45 30.5 N", "45°30.5'N", "N45 30.5", "45-30.5N", "-45.5" (decimal degrees when
// allowDecimal, else 45°30'). defaultHemisphere 0 means "N" / "E". NoValue on failure; latitudes
// beyond 90 degrees fail, longitudes are not range-checked (but a non-finite one fails).
double ParseLatitude(const QByteArray& text, char defaultHemisphere = 0, bool allowDecimal = true);
double ParseLongitude(const QByteArray& text, char defaultHemisphere = 0, bool allowDecimal = true);
bool IsLatitudeText(const QByteArray& text);
bool IsLongitudeText(const QByteArray& text);

// --- Formatting ---
// Degrees and minutes with minuteDecimals decimals ("45°30.50'N" for 2, the degree sign being
// `separator`); minuteDecimals -1 or -2 give zero-padded decimal degrees with 1 or 0 decimals.
// NoValue (and a non-finite value) gives question marks. Longitudes are first brought into
// -180..180.
QByteArray FormatLatitudeDM(int minuteDecimals, bool apostrophe, char separator, double latitude);
QByteArray FormatLongitudeDM(int minuteDecimals, bool apostrophe, char separator, double longitude);
// By format name: "DD.d" .. "DD.dddddd" / "DDD.d" .. "DDD.dddddd" (signed decimal degrees), or
// degrees and minutes such as "DD MM.mm", "DD°MM.mm'", "DDD°MM.mmm"; "??" for an unknown name.
QByteArray FormatLatitude(const QByteArray& formatName, double latitude);
QByteArray FormatLongitude(const QByteArray& formatName, double longitude);
// Packed degrees and minutes: 12°30.5' -> 12.305. NoValueSingle passes through.
double DegreesToDegMin(double degrees);

// --- Maidenhead locators ---
// Six characters ("CN87uo"); "??????" for NoValue, a non-finite or an out-of-range position.
QByteArray LatLonToLocator(double latitude, double longitude);
// Centre of the square (four characters) or subsquare (six); trailing "-" ignored. On failure false
// and both outputs NoValueSingle.
bool LocatorToLatLon(const QByteArray& locator, double& latitude, double& longitude);
// "47°30'N 123°00'W" style text of the centre; empty for a malformed locator.
QByteArray LocatorToLatLonText(const QByteArray& locator, int minuteDecimals);
bool IsLocator(const QByteArray& text);

// --- Angles and navigation (degrees unless stated) ---
int SignOf(double value); // 1 for value >= 0 (also -0), else -1
double DegToRadChecked(double value); // either no-data form passes through
double RadToDegChecked(double value);
float DegToRadSingle(float value); // NoValueSingle passes through
// Into 0..360 (360 stays 360); NoValueSingle for a non-finite angle.
float Wrap360(float angle);
// 0..180 between two angles; NoValueSingle when either is.
float AngleDifference(float a, float b);
// Compass angle of a vector in radians, 0..2pi; NoValueSingle when either component is.
double BearingFromComponents(double north, double east);
// Mathematical angle in radians, -pi/2..3pi/2; NoValue when either input is.
double AngleFromXY(double y, double x);
// Length and compass direction (degrees) of the sum of two (length, direction) vectors.
float VectorSumMagnitude(float length1, float direction1, float length2, float direction2);
float VectorSumDirection(float length1, float direction1, float length2, float direction2);
double ArcSinSafe(double x);  // radians; +-pi/2 outside -1..1
double TanSafe(double x);     // x in radians; +-InfiniteValue where the cosine is 0
// Great-circle distance in nautical miles and initial course in degrees true (0..360);
// NoValueSingle when any input is NoValue.
double GreatCircleDistanceNm(double lat1, double lon1, double lat2, double lon2);
double GreatCircleCourse(double lat1, double lon1, double lat2, double lon2);
