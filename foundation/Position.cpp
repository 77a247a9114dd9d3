/*
 * Reads positions from text, writes them as degrees and minutes or as grid locators, and does the
 * angle, vector and great-circle arithmetic. ParseDegrees and FormatDM serve both axes behind thin
 * public wrappers that pass a latitude or longitude flag. South and west are negative degrees
 * throughout. Missing data travels as an ordinary tiny number in two forms, NoValue and the
 * widened single form. They are unequal as doubles, so a change must keep track of which form a
 * routine tests and returns. No function keeps state between calls.
 */
#include "Position.h"

#include "NumberText.h"
#include "TextUtils.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
// 1e-37f widened to double is not the same number as the double 1e-37, so a comparison with
// NoValue would miss it.
constexpr double kNoValueSingleAsDouble = double(NoValueSingle);
// 180 * 60 / pi: one nautical mile for each minute of arc.
constexpr double kNmPerRadian = 3437.7467707849392526;

bool IsUpperLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool PositionIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Inserts "." after the second character of a minutes text longer than two without one ("3012" is
// 30.12 minutes).
QByteArray MinutesText(QByteArray text)
{
    if (text.size() > 2 && !text.contains('.'))
        text.insert(2, '.');
    return text;
}

// The minutes of a text in degrees, NoValue when they are no number.
double MinutesValue(const QByteArray& text)
{
    // "3012" becomes 30.12 minutes and so 0.502 degrees. NoValue is passed on undivided, or the
    // caller's comparison would no longer recognise it.
    const double minutes = StrToFloatDefault(MinutesText(text), false, NoValue);
    return minutes == NoValue ? NoValue : minutes / 60.0;
}

// Takes the hemisphere letter off first, then splits the rest into degrees and minutes and applies
// the sign last. Returns NoValue whenever a part cannot be read. allowDecimal decides whether
// digits after a '.' are decimal degrees or minutes.
double ParseDegrees(const QByteArray& text, char defaultHemisphere, bool allowDecimal, bool latitude)
{
    QByteArray t = AsciiUpperText(TrimBlanks(text));
    while (t.contains("  "))
        t.replace("  ", " ");
    if (!latitude) {
        t.replace(" N", "N");
        t.replace(" S", "S");
    }

    char hemisphere = 0;
    // A letter at the end wins over one at the front, and either wins over the default. Without a
    // default the text counts as north or east.
    if (!t.isEmpty() && IsUpperLetter(t.back())) {
        hemisphere = t.back();
        t.chop(1);
    } else {
        hemisphere = defaultHemisphere ? AsciiUpper(defaultHemisphere) : (latitude ? 'N' : 'E');
        if (!t.isEmpty() && IsUpperLetter(t.front())) {
            hemisphere = t.front();
            t.remove(0, 1);
        }
    }
    t = TrimBlanks(t);
    // The first blank takes the place of the degree sign, so "59 30.5" goes through the same
    // branch as a text written with the sign.
    if (t.contains(' ') && !t.contains(DegreeSign))
        t[t.indexOf(' ')] = DegreeSign;
    // An apostrophe marks the last figures as minutes. "59.30'" is 59 degrees 30 minutes (59.5),
    // while "59.30" with decimals allowed is 59.3. The hemisphere letter has to be off by now, or
    // the apostrophe would not be last.
    if (t.endsWith('\'')) {
        t.chop(1);
        allowDecimal = false;
    }
    const bool validHemisphere = latitude ? (hemisphere == 'N' || hemisphere == 'S')
                                          : (hemisphere == 'E' || hemisphere == 'W');
    if (!validHemisphere)
        return NoValue;

    double degrees = NoValue;
    double minutes = 0; // in degrees
    bool negative = false;
    const qsizetype sign = t.indexOf(DegreeSign);
    if (sign >= 0) {
        const QByteArray before = TrimBlanks(t.left(sign));
        negative = before.startsWith('-');
        degrees = StrToFloatDefault(before, false, NoValue);
        const QByteArray rest = TrimBlanks(t.mid(sign + 1));
        if (!rest.isEmpty())
            minutes = MinutesValue(rest);
    } else {
        qsizetype i = 0;
        if (!t.isEmpty() && (t[0] == '-' || (latitude && t[0] == '+')))
            i = 1;
        // Without a degree sign the leading digits are the degrees, and the first character after
        // them, whatever it is, separates the minutes.
        qsizetype j = i;
        while (j < t.size() && PositionIsDigit(t[j]))
            ++j;
        if (j > i) {
            negative = t[0] == '-';
            degrees = StrToFloatDefault(t.left(j), false, NoValue);
        }
        // At least one character must follow the separator, so "59." reads as whole degrees.
        if (j + 1 < t.size()) {
            const char separator = t[j];
            const QByteArray rest = t.mid(j + 1);
            if (separator == '.' && allowDecimal)
                minutes = StrToFloatDefault("0." + rest, false, NoValue);
            else
                minutes = MinutesValue(rest);
        }
    }
    if (degrees == NoValue || !std::isfinite(degrees))
        return NoValue;
    // Minutes that are no number (seconds after them, a decimal comma) would leave whole degrees,
    // up to a degree away from what was typed: no position instead.
    if (minutes == NoValue)
        return NoValue;
    // The sign comes from the text, so "-0 30" is south of the equator.
    if (negative)
        degrees = -std::fabs(degrees);
    // Minutes are added to the size of the degrees before the sign returns: "-12 30" gives -(12 +
    // 0.5) = -12.5, where a plain sum would give -11.5.
    if (minutes > 0)
        degrees = (std::fabs(degrees) + minutes) * (negative ? -1 : 1);
    // fabs keeps a minus sign and a southern or western letter from cancelling out: "-12.5S" and
    // "12.5S" both give -12.5.
    if (hemisphere == 'S' || hemisphere == 'W')
        degrees = -std::fabs(degrees);
    // The small margin lets rounding at the pole through. Longitudes have no limit here; FormatDM
    // wraps them when it writes them.
    if (latitude && (degrees > 90.00001 || degrees < -90.00001))
        return NoValue;
    return degrees;
}

// Brings a longitude into -180..180 as repeated steps of 360 would, in one step.
double NormalizeLongitude(double value)
{
    // 190 leaves a remainder of 10 and becomes -170. A remainder of 0 stays on the edge the value
    // came from: 540 gives 180 and -540 gives -180.
    if (value > 180) {
        const double r = std::fmod(value - 180, 360);
        return r == 0 ? 180 : r - 180;
    }
    if (value < -180) {
        const double r = std::fmod(-180 - value, 360);
        return r == 0 ? -180 : 180 - r;
    }
    return value;
}

// Writes one coordinate with its hemisphere letter. n from 0 up is the number of minute decimals;
// -1 gives degrees with one decimal and -2 whole degrees. Infinite and NaN values are shown like
// NoValue, as question marks.
QByteArray FormatDM(int n, bool apostrophe, char separator, double value, bool longitude)
{
    n = std::clamp(n, -2, 9);
    if (!std::isfinite(value))
        value = NoValue;
    if (longitude && value != NoValue)
        value = NormalizeLongitude(value);
    // Width before the second '.' is inserted: "59.30" for n = 0 takes 5, "59.5" for n = -1 takes
    // 4 and "59" for n = -2 takes 2. Longitudes have a third degree digit.
    int width = n >= -1 ? n + 5 : n + 4;
    if (longitude)
        ++width;

    QByteArray out;
    if (value == NoValue) {
        out = QByteArray(longitude ? "???\xB0??????" : "??\xB0??????").left(width);
    } else if (n <= -1) {
        out = FloatToZeroPaddedWidth(width, n + 2, std::fabs(value));
    } else {
        double packed = DegreesToDegMin(std::fabs(value));
        // Minutes stand in the packed number as hundredths, so they run to 0.60 and not to 1. With
        // n = 0 the limit is 0.595: 59.9999 degrees packs to 59.59994, and adding 0.4 gives
        // 59.99994, which is written as 60.00 instead of 59.60.
        if (packed - std::floor(packed) > 0.6 - 0.5 / std::pow(10.0, n + 2))
            packed += 0.4; // minutes that would round to 60 make the next degree
        out = FloatToZeroPaddedWidth(width, n + 2, packed);
        const qsizetype dot = out.indexOf('.');
        if (dot >= 0) {
            out[dot] = separator;
            // For n = 2 the text "59.3012" first has its '.' replaced by the separator, then gets
            // a new one after the two minute digits, ending as 59, separator, "30.12".
            if (n > 0)
                out.insert(dot + 3, '.');
        }
    }
    if (n >= 0 && apostrophe)
        out += '\'';
    if (longitude)
        out += value >= 0 ? 'E' : 'W';
    else
        out += value >= 0 ? 'N' : 'S';
    return out;
}

QByteArray FormatByName(const QByteArray& name, double value, bool longitude)
{
    const QByteArray decimalStart = longitude ? QByteArrayLiteral("DDD.d") : QByteArrayLiteral("DD.d");
    if (name.startsWith(decimalStart)) {
        QByteArray result = QByteArrayLiteral("??");
        const qsizetype dot = name.indexOf('.');
        const QByteArray decimals = name.mid(dot + 1);
        // The length of the name is the field width, so "DDD.dd" writes 5.25 as "005.25".
        if (decimals.size() <= 6 && decimals.count('d') == decimals.size())
            result = TrimBlanks(FloatToZeroPaddedWidth(int(name.size()), int(decimals.size()),
                                                       std::fabs(value)));
        if (value < 0)
            result.prepend('-');
        return result;
    }

    static const char* const kMinutePatterns[] = {"MM", "MM.m", "MM.mm", "MM.mmm", "MM.mmmm",
                                                  "MM.mmmmm"};
    if (!longitude) {
        // Finding "MM" at index 3 or later also proves that name[2] exists.
        if (!name.startsWith("DD") || name.indexOf("MM", 3) < 0)
            return QByteArrayLiteral("??");
        char separator = name[2];
        if (PositionIsDigit(separator))
            separator = ' ';
        int n = 0;
        // Runs from the longest pattern down, because "MM" is a prefix of all the others and would
        // match first.
        for (int k = 5; k >= 0; --k) {
            if (name.mid(3).startsWith(kMinutePatterns[k])) {
                n = k;
                break;
            }
        }
        return FormatDM(n, name.contains('\''), separator, value, false);
    }

    if (!name.startsWith("DDD") || name.mid(4, 2) != "MM")
        return QByteArrayLiteral("??");
    char separator = name[3];
    if (PositionIsDigit(separator))
        separator = ' ';
    if (IsUpperLetter(AsciiUpper(separator)))
        return QByteArrayLiteral("??");
    const QByteArray tail = name.mid(4);
    for (int k = 0; k <= 5; ++k) {
        // The whole tail must equal a pattern here, so the order of the search does not matter.
        if (tail == kMinutePatterns[k])
            return FormatDM(k, name.contains('\''), separator, value, true);
    }
    return QByteArrayLiteral("??");
}

bool LocatorChar(char c, char first, char last)
{
    return c >= first && c <= last;
}

double FloorMod(double a, double m)
{
    // Stays non-negative for a negative a, unlike std::fmod: -5 with m = 20 gives 15.
    return a - m * std::floor(a / m);
}

} // namespace

double ParseLatitude(const QByteArray& text, char defaultHemisphere, bool allowDecimal)
{
    return ParseDegrees(text, defaultHemisphere, allowDecimal, true);
}

double ParseLongitude(const QByteArray& text, char defaultHemisphere, bool allowDecimal)
{
    return ParseDegrees(text, defaultHemisphere, allowDecimal, false);
}

bool IsLatitudeText(const QByteArray& text)
{
    return ParseLatitude(text, 0, true) != NoValue;
}

bool IsLongitudeText(const QByteArray& text)
{
    return ParseLongitude(text, 0, true) != NoValue;
}

QByteArray FormatLatitudeDM(int minuteDecimals, bool apostrophe, char separator, double latitude)
{
    return FormatDM(minuteDecimals, apostrophe, separator, latitude, false);
}

QByteArray FormatLongitudeDM(int minuteDecimals, bool apostrophe, char separator, double longitude)
{
    return FormatDM(minuteDecimals, apostrophe, separator, longitude, true);
}

QByteArray FormatLatitude(const QByteArray& formatName, double latitude)
{
    return FormatByName(formatName, latitude, false);
}

QByteArray FormatLongitude(const QByteArray& formatName, double longitude)
{
    return FormatByName(formatName, longitude, true);
}

double DegreesToDegMin(double degrees)
{
    if (degrees == kNoValueSingleAsDouble)
        return degrees;
    // The tiny addition lifts a value that rounding left just below a whole minute, which floor
    // would otherwise cut to the minute before.
    const double x = std::fabs(degrees) + 0.0000000001;
    const double whole = std::floor(x);
    const double minutes = (x - whole) * 60.0;
    const double wholeMinutes = std::floor(minutes);
    // Packs degrees and minutes into one number, minutes as hundredths: -12.25 becomes -12.15. The
    // sign goes on last, so that floor works on a positive value.
    return SignOf(degrees) * (whole + wholeMinutes / 100.0 + (minutes - wholeMinutes) / 100.0);
}

QByteArray LatLonToLocator(double latitude, double longitude)
{
    const QByteArray unknown = QByteArrayLiteral("??????");
    if (latitude == NoValue || longitude == NoValue || !std::isfinite(latitude)
        || !std::isfinite(longitude) || latitude < -90 || latitude > 90 || longitude < -180
        || longitude > 180)
        return unknown;

    // Per axis: field 0..18, square 0..10, subsquare 0..24 before the edge corrections.
    struct Axis { int field, square, sub; };
    // Longitude 10.75 with fields of 20 degrees: field 0 + 9 is 'J', 10.75 / 2 = 5.375 gives
    // square 5, and 0.375 * 24 = 9 gives 'j'. With latitude 59.9 the locator is "JO59jv".
    auto axis = [](double value, double offset, double fieldSize) {
        Axis a;
        const double squareSize = fieldSize / 10;
        // The field from the same floor as the rest within it: value + offset rounds up to the next
        // field for a value just below a field's edge (10 - 2e-15 gave "K" with square 9).
        a.field = int(std::floor(value / fieldSize)) + int(offset / fieldSize);
        const double inField = FloorMod(value, fieldSize);
        a.square = int(inField / squareSize);
        a.sub = int((inField / squareSize - a.square) * 24);
        // Only the upper limit itself, latitude 90 or longitude 180, gives field 18; it is placed
        // in the last cell of field 17.
        if (a.field == 18) {
            a.field = 17;
            a.square = 9;
            a.sub = 23;
        }
        // FloorMod of a tiny negative value can round up to the full field size, which makes
        // square 10.
        if (a.square == 10) {
            a.square = 9;
            a.sub = 23;
        }
        if (a.sub == 24)
            a.sub = 23;
        return a;
    };
    const Axis lon = axis(longitude, 180, 20);
    const Axis lat = axis(latitude, 90, 10);
    QByteArray out;
    out += char('A' + lon.field);
    out += char('A' + lat.field);
    out += char('0' + lon.square);
    out += char('0' + lat.square);
    out += char('a' + lon.sub);
    out += char('a' + lat.sub);
    return out;
}

bool LocatorToLatLon(const QByteArray& locator, double& latitude, double& longitude)
{
    // Both outputs hold no-data from the start, so they are defined on each return of false.
    latitude = kNoValueSingleAsDouble;
    longitude = kNoValueSingleAsDouble;
    QByteArray t = AsciiUpperText(locator);
    // Dashes standing in for an absent subsquare are dropped: "JO59--" is read as "JO59".
    while (t.endsWith('-'))
        t.chop(1);
    if (t.size() != 4 && t.size() != 6)
        return false;
    if (!LocatorChar(t[0], 'A', 'R') || !LocatorChar(t[1], 'A', 'R') || !PositionIsDigit(t[2]) || !PositionIsDigit(t[3]))
        return false;
    if (t.size() == 6 && (!LocatorChar(t[4], 'A', 'X') || !LocatorChar(t[5], 'A', 'X')))
        return false;
    double lat = (t[1] - 'A') * 10 - 90 + (t[3] - '0');
    double lon = (t[0] - 'A') * 20 - 180 + (t[2] - '0') * 2;
    // The result is the middle of the cell, not its corner. A square is 1 by 2 degrees, a
    // subsquare 1/24 by 1/12, and half of each is added. "JO59jv" gives latitude 59 + 21/24 +
    // 1/48, about 59.896.
    if (t.size() == 4) {
        lat += 0.5;
        lon += 1;
    } else {
        lat += (t[5] - 'A') / 24.0 + 1.0 / 48;
        lon += (t[4] - 'A') / 12.0 + 1.0 / 24;
    }
    latitude = lat;
    longitude = lon;
    return true;
}

QByteArray LocatorToLatLonText(const QByteArray& locator, int minuteDecimals)
{
    double lat = 0, lon = 0;
    if (!LocatorToLatLon(locator, lat, lon))
        return {};
    return FormatLatitudeDM(minuteDecimals, true, DegreeSign, lat) + ' '
           + FormatLongitudeDM(minuteDecimals, true, DegreeSign, lon);
}

bool IsLocator(const QByteArray& text)
{
    const QByteArray t = AsciiUpperText(text);
    if (t.size() != 4 && t.size() != 6)
        return false;
    if (!LocatorChar(t[0], 'A', 'R') || !LocatorChar(t[1], 'A', 'R') || !PositionIsDigit(t[2]) || !PositionIsDigit(t[3]))
        return false;
    for (qsizetype i = 4; i < t.size(); ++i) {
        // A dash is accepted in the last two places, in step with the padded form LocatorToLatLon
        // strips.
        if (t[i] != '-' && !LocatorChar(t[i], 'A', 'X'))
            return false;
    }
    return true;
}

int SignOf(double value)
{
    // Zero counts as positive, so the result is never 0 and can be used as a factor.
    return value >= 0 ? 1 : -1;
}

double DegToRadChecked(double value)
{
    return IsNoValue(value) ? value : value * kPi / 180.0;
}

double RadToDegChecked(double value)
{
    return IsNoValue(value) ? value : value * 180.0 / kPi;
}

float DegToRadSingle(float value)
{
    // Calculated in double, since kPi is one, and rounded to single once at the end.
    return value == NoValueSingle ? value : float(value * kPi / 180.0);
}

float Wrap360(float angle)
{
    if (!std::isfinite(angle))
        return NoValueSingle;
    // 360 itself is kept, and so are its positive multiples: 720 gives 360, 370 gives 10 and -10
    // gives 350. The result can therefore be 0 or 360 for the same direction.
    if (angle > 360) {
        const float r = std::fmod(angle, 360.0f);
        return r == 0 ? 360.0f : r;
    }
    if (angle < 0) {
        const float r = std::fmod(angle, 360.0f);
        return r < 0 ? r + 360.0f : r;
    }
    return angle;
}

float AngleDifference(float a, float b)
{
    if (a == NoValueSingle || b == NoValueSingle)
        return NoValueSingle;
    // The smaller angle between two directions, without a sign: 350 and 10 differ by -340, which
    // wraps to 20; the other way round 340 becomes 360 - 340 = 20.
    float d = Wrap360(b - a);
    if (d == NoValueSingle)
        return d;
    if (d > 180)
        d = 360 - d;
    return d;
}

double BearingFromComponents(double north, double east)
{
    if (north == kNoValueSingleAsDouble || east == kNoValueSingleAsDouble)
        return kNoValueSingleAsDouble;
    double r = 0;
    // Handled apart to avoid dividing by zero. Two zero components give pi/2, that is east,
    // because SignOf(0) is 1.
    if (north == 0) {
        r = SignOf(east) * kPi / 2;
    } else {
        r = std::atan(east / north);
        // atan cannot tell opposite directions apart, so a southern component adds half a turn:
        // north -1 and east 1 give -45 + 180 = 135 degrees. The full turn added below brings
        // north-west into the range from 0.
        if (north < 0)
            r += kPi;
    }
    if (r < 0)
        r += 2 * kPi;
    return r;
}

double AngleFromXY(double y, double x)
{
    if (y == NoValue || x == NoValue)
        return NoValue;
    if (x == 0)
        return SignOf(y) * kPi / 2;
    double r = std::atan(y / x);
    // Not folded into one turn from 0 as in BearingFromComponents, nor like atan2: results run
    // from -pi/2 to below 3 pi/2.
    if (x < 0)
        r += kPi;
    return r;
}

namespace {

// Components in double from the single inputs, so only the result is rounded to single.
double DirectionRadians(float direction)
{
    return direction == NoValueSingle ? double(direction) : direction * kPi / 180.0;
}

void SumComponents(float l1, float d1, float l2, float d2, double& north, double& east)
{
    const double r1 = DirectionRadians(d1);
    const double r2 = DirectionRadians(d2);
    // Directions count clockwise from north, hence cosine for north and sine for east.
    north = l1 * std::cos(r1) + l2 * std::cos(r2);
    east = l1 * std::sin(r1) + l2 * std::sin(r2);
}

} // namespace

float VectorSumMagnitude(float length1, float direction1, float length2, float direction2)
{
    double north = 0, east = 0;
    SumComponents(length1, direction1, length2, direction2, north, east);
    // Length 3 towards 0 degrees and length 4 towards 90 give 5; VectorSumDirection gives about
    // 53.1 degrees for the same pair.
    return float(std::sqrt(north * north + east * east));
}

float VectorSumDirection(float length1, float direction1, float length2, float direction2)
{
    double north = 0, east = 0;
    SumComponents(length1, direction1, length2, direction2, north, east);
    return float(RadToDegChecked(BearingFromComponents(north, east)));
}

double ArcSinSafe(double x)
{
    const double d = 1 - x * x;
    // At 1 or -1, or when rounding has carried x just past them, the root would be zero or
    // undefined; the limit of plus or minus pi/2 is returned instead.
    if (d > 0)
        return std::atan(x / std::sqrt(d));
    return SignOf(x) * kPi / 2;
}

double TanSafe(double x)
{
    const double c = std::cos(x);
    if (c == 0)
        return SignOf(x) * InfiniteValue;
    return std::sin(x) / c;
}

double GreatCircleDistanceNm(double lat1, double lon1, double lat2, double lon2)
{
    // Tests the double form but returns the widened single one, so a caller has to check the
    // result with IsNoValue and not by comparing it with NoValue.
    if (lat1 == NoValue || lon1 == NoValue || lat2 == NoValue || lon2 == NoValue)
        return kNoValueSingleAsDouble;
    const double p1 = DegToRadChecked(lat1), p2 = DegToRadChecked(lat2);
    const double dLat = p2 - p1;
    const double dLon = DegToRadChecked(lon2) - DegToRadChecked(lon1);
    const double s1 = std::sin(dLat / 2), s2 = std::sin(dLon / 2);
    // The haversine form stays accurate for points close together. Rounding can lift h above 1 for
    // points on opposite sides of the earth, hence the min below. One degree along the equator
    // gives 60.
    const double h = std::sqrt(s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2);
    return 2 * ArcSinSafe(std::min(1.0, h)) * kNmPerRadian;
}

double GreatCircleCourse(double lat1, double lon1, double lat2, double lon2)
{
    if (lat1 == NoValue || lon1 == NoValue || lat2 == NoValue || lon2 == NoValue)
        return kNoValueSingleAsDouble;
    const double p1 = DegToRadChecked(lat1), p2 = DegToRadChecked(lat2);
    const double dLon = DegToRadChecked(lon2) - DegToRadChecked(lon1);
    // Both components of the usual course formula are divided by cos(p2), which leaves their ratio
    // and so the bearing unchanged. From 0, 0 to 0, 90 north is 0 and east is 1, giving 90
    // degrees.
    const double north = std::cos(p1) * TanSafe(p2) - std::sin(p1) * std::cos(dLon);
    return RadToDegChecked(BearingFromComponents(north, std::sin(dLon)));
}
