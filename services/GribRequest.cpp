/*
 * Builds the one-line request texts for an area or a spot, either from the request window's state
 * or from the raw texts of the viewer's dialogs. The state builders format numbers themselves,
 * while the viewer builders first check that the texts can be read and give an empty line when
 * they cannot. Whole-degree bounds pass through KeepNarrowAreaOpen first, with the caller's own
 * rounding handed in, so that rounding cannot close an open area. Nothing is kept between calls.
 */
#include "GribRequest.h"

#include "DateTimeUtils.h"
#include "GribModels.h"
#include "NumberText.h"
#include "Position.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole degrees, half to even; only for values whose integer fits.
double RoundedDegrees(double value)
{
    // The size limit keeps the rounded value inside the integer range; larger or non-finite values
    // pass through unchanged. A half goes to the even degree: 40.5 gives 40, 41.5 gives 42.
    return std::isfinite(value) && std::fabs(value) < 1e9 ? double(RoundHalfEven(value)) : value;
}

// Whole degrees within 89 degrees of the equator.
double WholeLatitude(double latitude)
{
    return std::isfinite(latitude) ? RoundedDegrees(std::clamp(latitude, -89.0, 89.0)) : latitude;
}

// "40N", "00N", "89S".
QByteArray WholeLatitudeText(double latitude)
{
    return FormatLatitudeDM(-2, false, DegreeSign, WholeLatitude(latitude));
}

// Folded into -180..180 first, then rounded.
double WholeLongitude(double longitude)
{
    if (!std::isfinite(longitude))
        return longitude;
    // fmod keeps the sign and leaves less than a full turn, so one shift is enough: 350 becomes
    // -10 and 540 becomes 180.
    longitude = std::fmod(longitude, 360.0);
    if (longitude > 180)
        longitude -= 360;
    else if (longitude < -180)
        longitude += 360;
    // Rounding after the fold can still land on either 180 or -180, which are the same meridian:
    // 180.3 folds to -179.7 and rounds to -180.
    return RoundedDegrees(longitude);
}

// "140W", "000E", "180E".
QByteArray WholeLongitudeText(double longitude)
{
    return FormatLongitudeDM(-2, false, DegreeSign, WholeLongitude(longitude));
}

QByteArray SpeedText(double speed)
{
    // The fixed width pads short numbers with blanks, which must not get into the line.
    return TrimBlanks(FloatToFixedWidth(5, 1, speed));
}

QByteArray CourseText(double course)
{
    return FloatToZeroPaddedWidth(3, 0, RoundedDegrees(course));
}

QByteArray SpotHead(const QByteArray& model)
{
    if (model.isEmpty() || TextEquals(model, QByteArrayLiteral("GFS")))
        return QByteArrayLiteral("Spot:");
    return QByteArrayLiteral("Spot(") + model + QByteArrayLiteral("):");
}

// A number box's text with a decimal comma written with ".": the comma separates the fields.
QByteArray ViewerNumberText(const QByteArray& text)
{
    return CommaDecimalToPoint(TrimBlanks(text));
}

// The speed group "|speed,course" of a viewer line; false when the course is no number.
bool AppendViewerMotion(QByteArray& line, const QByteArray& speed, const QByteArray& courseText)
{
    // The course is checked before anything is appended, so the line is unchanged when this
    // returns false. The speed must already have its decimal point.
    const QByteArray course = ViewerNumberText(courseText);
    if (!IsFloatText(course))
        return false;
    line += '|' + speed + ',' + course;
    return true;
}

QByteArray SpotPosition(double latitude, double longitude)
{
    return FormatLatitudeDM(-1, false, DegreeSign, latitude) + ','
           + FormatLongitudeDM(-1, false, DegreeSign, longitude);
}

} // namespace

void KeepNarrowAreaOpen(double& north, double& south, double& west, double& east,
                        const std::function<double(double)>& wholeLatitude,
                        const std::function<double(double)>& wholeLongitude)
{
    // Only an open area is widened; equal or reversed latitudes stay as they are. For example 40.3
    // and 39.8 would both be written as 40, so they become 41 and 39.
    if (north > south && wholeLatitude(north) == wholeLatitude(south)) {
        north = std::ceil(north);
        south = std::floor(south);
    }
    // An area of a full turn or more is left alone, because there one shared meridian rightly
    // means all longitudes.
    if (east > west && east - west < 360) {
        // A gap of 360 is the same meridian written as 180 and -180. West 179.8 and east 180.2
        // give that gap and are widened to 179 and 181.
        const double gap = std::fabs(wholeLongitude(east) - wholeLongitude(west));
        if (gap == 0 || gap == 360) {
            west = std::floor(west);
            east = std::ceil(east);
        }
    }
}

TWholeDegreeBounds WholeDegreeBounds(double north, double south, double west, double east)
{
    const auto latitudeText = [](double v) { return FormatLatitudeDM(-2, false, DegreeSign, v); };
    const auto longitudeText = [](double v) { return FormatLongitudeDM(-2, false, DegreeSign, v); };
    // Each text is parsed back for the comparison, so the test sees exactly the degree the box
    // will show, whatever rounding the formatter uses.
    KeepNarrowAreaOpen(
        north, south, west, east, [&](double v) { return ParseLatitude(latitudeText(v)); },
        [&](double v) { return ParseLongitude(longitudeText(v)); });
    return {latitudeText(north), latitudeText(south), longitudeText(west), longitudeText(east)};
}

TWholeDegreeBounds GribLineBounds(double north, double south, double west, double east)
{
    // The limits come first, so the narrow test works on latitudes that can be written: 89.4 and
    // 88.7 become 89 and 88.7, both round to 89, and the area is opened to 89 and 88.
    north = std::min(north, 89.0);
    south = std::max(south, -89.0);
    KeepNarrowAreaOpen(north, south, west, east, WholeLatitude, WholeLongitude);
    return {WholeLatitudeText(north), WholeLatitudeText(south), WholeLongitudeText(west), WholeLongitudeText(east)};
}

QByteArray BuildGribRequest(const TGribRequestState& state)
{
    const TRequestArea& area = state.RequestArea;
    const TWholeDegreeBounds bounds = GribLineBounds(area.North, area.South, area.West, area.East);
    QByteArray line = state.ModelName + ':' + bounds.North + ',' + bounds.South + ',' + bounds.West + ',' + bounds.East;
    // A negative DLat keeps its sign here, which is how the Maxsea option reaches the line.
    line += '|' + FloatToTextTrimmed(2, area.DLat) + ',' + FloatToTextTrimmed(2, area.DLon);
    line += '|' + CompressRangeList(state.ValidTimes);
    line += '|' + state.Parameters;
    if (state.Speed >= 0.9) {
        line += '|' + SpeedText(state.Speed) + ',' + CourseText(state.Course) + ','
                + FormatDateTimeFixed(QByteArrayLiteral("yyyymmddhh"), ProgramNow());
    }
    return line;
}

QByteArray BuildSpotRequest(const TGribRequestState& state)
{
    QByteArray line = SpotHead(state.ModelName) + SpotPosition(state.SpotLat, state.SpotLon);
    line += '|' + QByteArray::number(state.ForecastDays) + ',' + QByteArray::number(state.ForecastInterval);
    line += '|' + state.Parameters;
    if (state.Speed > 1)
        line += '|' + SpeedText(state.Speed) + ',' + CourseText(state.Course);
    return line;
}

QByteArray BuildViewerGribLine(const TViewerGribLineTexts& texts)
{
    // The spacings are converted for the checks and the line; the bounds are parsed only to test
    // them and are written as entered.
    const QByteArray dLat = ViewerNumberText(texts.DLat);
    const QByteArray dLon = ViewerNumberText(texts.DLon);
    const double north = ParseLatitude(texts.North);
    const double south = ParseLatitude(texts.South);
    // Zero is also the fallback for unreadable text, so one comparison refuses both a zero spacing
    // and one that is no number.
    if (IsNoValue(north) || IsNoValue(south) || IsNoValue(ParseLongitude(texts.West))
        || IsNoValue(ParseLongitude(texts.East)) || StrToFloatDefault(dLat, false, 0) == 0
        || StrToFloatDefault(dLon, false, 0) == 0)
        return QByteArray();
    // Equal latitudes: no area was selected (equal longitudes alone span the whole globe).
    if (north == south)
        return QByteArray();
    QByteArray line = texts.ModelName + ':' + texts.North + ',' + texts.South + ',' + texts.West + '>'
                      + texts.East;
    line += '|';
    // The minus goes straight before the latitude spacing: a ticked Maxsea with 0.5 and 0.5 gives
    // "-0.5,0.5", the same form as a negative DLat.
    if (texts.Maxsea)
        line += '-';
    line += dLat + ',' + dLon;
    line += '|' + CompressRangeList(texts.Hours);
    line += '|' + texts.Parameters;
    const QByteArray speed = ViewerNumberText(texts.Speed);
    // The course is looked at only when the speed calls for the group, so a bad course does not
    // matter at low speed. An unreadable speed counts as 0 and leaves the group out.
    if (StrToFloatDefault(speed, false, 0) > 1 && !AppendViewerMotion(line, speed, texts.Course))
        return QByteArray();
    return line;
}

QByteArray BuildViewerSpotLine(const TViewerSpotLineTexts& texts)
{
    const double latitude = ParseLatitude(texts.Latitude);
    const double longitude = ParseLongitude(texts.Longitude);
    const QByteArray days = ViewerNumberText(texts.Days);
    const QByteArray interval = ViewerNumberText(texts.Interval);
    if (IsNoValue(latitude) || IsNoValue(longitude) || !IsFloatText(days) || !IsFloatText(interval))
        return QByteArray();
    // The position is formatted afresh from the parsed numbers, unlike the bounds of the viewer's
    // GRIB line, while days and interval keep their entered digits.
    QByteArray line = SpotHead(texts.ModelName) + SpotPosition(latitude, longitude);
    line += '|' + days + ',' + interval;
    line += '|' + texts.Parameters;
    const QByteArray speed = ViewerNumberText(texts.Speed);
    if (StrToFloatDefault(speed, false, 0) > 0.1 && !AppendViewerMotion(line, speed, texts.Course))
        return QByteArray();
    return line;
}
