/*
 * Holds small independent calculations: a check on file sets, number parsing with a default, angle
 * comparison across the date line, and Mercator and sailing arithmetic for positions. They share
 * no state and need no order of calls; results come back as return values or through reference
 * parameters.
 */
#include "ViewerHelpers.h"

#include "FileIO.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <cmath>
#include <numbers>

bool AllFilesExist(const QByteArray& folder, const QByteArray& names, bool resolve)
{
    QByteArray rest = names;
    while (!TrimBlanks(rest).isEmpty()) {
        const QByteArray name = NextToken(rest, QByteArrayLiteral(";,"));
        // Doubled separators, as in "a.grb;;b.grb", give an empty name, which is not a missing
        // file.
        if (name.isEmpty())
            continue;
        if (!StoredFileExists(folder + name, resolve))
            return false;
    }
    return true;
}

void SwapSingles(float& a, float& b)
{
    std::swap(a, b);
}

QByteArray StripParenthesised(const QByteArray& text)
{
    QByteArray result = text;
    bool found = false;
    CutBetweenEx(QByteArrayLiteral("("), QByteArrayLiteral(")"), result, found);
    return found ? result : text;
}

qint64 StrToInt64Default(const QByteArray& text, qint64 defaultValue)
{
    if (!IsIntegerText(text))
        return defaultValue;
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // The text may be all digits and still not fit: 9223372036854775808 is one too many and gives
    // the default.
    return ok ? value : defaultValue;
}

float StrToSingleDefault(const QByteArray& text, bool commaToPoint, float defaultValue)
{
    return float(StrToFloatDefault(text, commaToPoint, double(defaultValue)));
}

// For example 190 becomes -170, and -90 becomes 270 and then -90 again. Exactly -180 comes out as
// 180.
float Wrap180(float angle)
{
    if (angle < 0)
        angle += 360;
    if (angle > 180)
        angle -= 360;
    return angle;
}

bool IsWestOf(float a, float b)
{
    // Trying a one turn either way covers the date line: 170 against -170 matches as -190, 20
    // degrees to the west. Angles exactly 180 apart are neither west nor east of each other.
    for (const float k : {0.0f, 360.0f, -360.0f}) {
        const float shifted = a + k;
        if (shifted < b && b - shifted < 180)
            return true;
    }
    return false;
}

bool IsEastOf(float a, float b)
{
    for (const float k : {0.0f, 360.0f, -360.0f}) {
        const float shifted = a + k;
        if (shifted > b && shifted - b < 180)
            return true;
    }
    return false;
}

void SetTimedPosition(TTimedPosition& position, double latitude, double longitude, TDateTime time)
{
    position.Latitude = latitude;
    position.Longitude = longitude;
    if (time != 0)
        position.Time = time;
}

double MercatorY(double latitude, double scale)
{
    constexpr double degrees = 180 / std::numbers::pi;
    const double y = scale * std::log(std::tan((latitude / 2 + 45) / degrees)) * degrees;
    // At latitude -90 the tangent is 0 and its logarithm infinite, and further south it is not a
    // number; both end as NoValue.
    return std::isfinite(y) ? y : NoValue;
}

void DeadReckonPosition(const TTimedPosition& from, TTimedPosition& to, double course, double speed, double hours)
{
    constexpr double radians = std::numbers::pi / 180;
    // Knots times hours are nautical miles, 60 to a degree of latitude: 10 knots for 6 hours make
    // 1 degree.
    const double distance = speed * hours / 60;
    const double latitude = from.Latitude + distance * std::cos(course * radians);
    // Degrees of longitude shrink with the cosine of the mean latitude. One degree of distance due
    // east at latitude 60 is divided by 0.5 and moves the longitude by 2.
    const double scale = std::cos((from.Latitude + latitude) / 2 * radians);
    to.Latitude = latitude;
    to.Longitude = std::abs(scale) < 1e-9 ? from.Longitude
                                          : from.Longitude + distance * std::sin(course * radians) / scale;
    to.Time = from.Time + hours / 24;
}
