/*
 * Checks parsing and formatting of positions, Maidenhead locators, angle helpers, vector sums and
 * great-circle distance and course. Fixed tables cover the text forms and edge values, while
 * seeded random inputs compare the numeric functions with separate atan2 formulas written here.
 * Two marker values, NoValue and NoValueSingle, stand for "no result". They are compared exactly,
 * while ordinary results get a tolerance. The angle comparisons go through AngleGap, since courses
 * just below 360 and just above 0 are neighbours.
 */
#include "NumberText.h"
#include "Position.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

constexpr double kPi = std::numbers::pi;
// The single-precision marker widened to double. Several functions that return double, such as
// GreatCircleDistanceNm and LocatorToLatLon, report "no result" with this value, and it must match
// bit for bit.
const double kNoSingle = double(NoValueSingle);

// Independent references: the atan2 forms of the great-circle formulas, in degrees.
double ReferenceCentralAngle(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * kPi / 180, p2 = lat2 * kPi / 180, dl = (lon2 - lon1) * kPi / 180;
    // y is the length of the cross product of the two unit vectors and x is their dot product.
    // atan2 of both stays accurate for very small and for nearly opposite angles, where an arc
    // cosine of x alone would lose digits.
    const double y = std::hypot(std::cos(p2) * std::sin(dl),
                                std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
    const double x = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
    return std::atan2(y, x) * 180 / kPi;
}

double ReferenceCourse(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * kPi / 180, p2 = lat2 * kPi / 180, dl = (lon2 - lon1) * kPi / 180;
    const double c = std::atan2(std::sin(dl) * std::cos(p2),
                                std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
    // atan2 gives -180 to 180; adding 360 before fmod moves this to the compass range, so -90
    // becomes 270.
    return std::fmod(c * 180 / kPi + 360, 360);
}

double AngleGap(double a, double b)
{
    // Takes the shorter way round: 359.9999 and 0.0001 differ by 359.9998 directly, but by 0.0002
    // across north.
    const double d = std::fmod(std::fabs(a - b), 360);
    return std::min(d, 360 - d);
}

// 1e-5 plus the rounding of a single-precision result.
double SingleTolerance(double reference)
{
    // Half the distance to the next float is the largest rounding error. Near 300 the floats lie
    // about 3.1e-5 apart, so the tolerance there is about 2.5e-5.
    const float f = float(reference);
    return 1e-5 + (std::nextafter(f, std::numeric_limits<float>::infinity()) - f) / 2;
}

// A one-byte array rather than a char, so it can be joined with string literals by + in the
// tables.
const QByteArray Deg(1, DegreeSign);

} // namespace

TEST(PositionParse, LatitudeForms)
{
    const double ddm = 45 + 30.5 / 60;
    struct Case { QByteArray text; char hemisphere; bool allowDecimal; double expected; };
    // Hemisphere 0 means that none is given apart from the text. Without allowDecimal the digits
    // after the point are minutes: 45.5 is 45 degrees 5 minutes, and 45.30 is 45.5 degrees. In 45
    // 3012 the last two digits are hundredths of a minute. A minus sign together with S stays one
    // negation, so -45.25S is -45.25.
    const Case cases[] = {
        {"45 30.5 N", 0, true, ddm},
        {"45" + Deg + "30.5'N", 0, true, ddm},
        {"N45 30.5", 0, true, ddm},
        {"45-30.5N", 0, true, ddm},
        {"  45   30.5   n ", 0, true, ddm},
        {"45" + Deg + " 30'N", 0, true, 45.5},
        {"45.5", 0, true, 45.5},
        {"45.5", 0, false, 45 + 5 / 60.0},
        {"45.50", 0, false, 45 + 50 / 60.0},
        {"45.30", 0, false, 45.5},
        {"45.5'", 0, true, 45 + 5 / 60.0}, // a closing apostrophe means minutes
        {"45 3012", 0, true, 45 + 30.12 / 60},
        {"+45 30", 0, true, 45.5},
        {"45 30", 'S', true, -45.5},
        {"45 30", 's', true, -45.5},
        {"0 30S", 0, true, -0.5},
        {"-0 30", 0, true, -0.5},  // the sign comes from the text, also for zero degrees
        {"-0.5", 0, true, -0.5},
        {"-0-30", 0, true, -0.5},
        {"-45.25S", 0, true, -45.25},
        {"-90 00", 0, true, -90},
        {"90 00.0003N", 0, true, 90.000005},
        {"91 00N", 0, true, NoValue},
        {"45 30 E", 0, true, NoValue},
        {"45 30", 'E', true, NoValue},
        {"N", 0, true, NoValue},
        {"", 0, true, NoValue},
        {"abc", 0, true, NoValue},
        // Minutes that are no number give no position, not the whole degrees alone.
        {"45" + Deg + "N", 0, true, 45},
        {"45" + Deg + "'N", 0, true, 45},
        {"45" + Deg + "30'15\"N", 0, true, NoValue},
        {"45 30 15 N", 0, true, NoValue},
        {"45" + Deg + "30,5'N", 0, true, NoValue},
        {"45-30'15", 0, true, NoValue},
        {"45.5.5", 0, true, NoValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        const double value = ParseLatitude(c.text, c.hemisphere, c.allowDecimal);
        // The marker has to come back unchanged; a tolerance would accept values that later code
        // does not recognise as "no position".
        if (c.expected == NoValue)
            EXPECT_EQ(value, NoValue);
        else
            EXPECT_NEAR(value, c.expected, 1e-9);
    }
    EXPECT_TRUE(IsLatitudeText("45 30N"));
    // Degrees beyond the pole are refused, though the table above lets 90 00.0003N through as
    // 90.000005.
    EXPECT_FALSE(IsLatitudeText("95 30N"));
}

TEST(PositionParse, LongitudeForms)
{
    struct Case { QByteArray text; double expected; };
    // The 400 digits are more than a double can hold and must give the marker, not infinity.
    const Case cases[] = {
        {"122 15W", -122.25},
        {"W122 15", -122.25},
        {"122" + Deg + "15.0'W", -122.25},
        {"-122.5", -122.5},
        {"+122.5", NoValue}, // a leading "+" only in the latitude's compact form
        {"200 00E", 200},    // no range check
        {"-0 30", -0.5},
        {"-0.5", -0.5},
        {"122 30 N", NoValue},
        {"122 30 S", NoValue},
        {QByteArray(400, '9'), NoValue},
        {"", NoValue},
        {"122" + Deg + "15'30\"W", NoValue},
    };
    for (const Case& c : cases) {
        // Shortens the trace so that the row of 400 digits stays readable.
        SCOPED_TRACE(c.text.left(20).constData());
        const double value = ParseLongitude(c.text);
        if (c.expected == NoValue)
            EXPECT_EQ(value, NoValue);
        else
            EXPECT_NEAR(value, c.expected, 1e-9);
    }
    EXPECT_TRUE(IsLongitudeText("200 00E"));
    EXPECT_FALSE(IsLongitudeText("12 00N"));
}

TEST(PositionFormat, DegreesAndMinutes)
{
    // With n of 0 or more, n is the number of decimals of the minutes. Negative n selects decimal
    // degrees: -1 gives one decimal, -2 gives whole degrees.
    struct Case { bool longitude; int n; bool apostrophe; char separator; double value; QByteArray expected; };
    // Rounding carries into the degrees: 45.99999 has 59.9994 minutes, which would print as 60.00
    // and so becomes 46 degrees 00.00. Longitudes are brought into range by full turns, 190 - 360
    // = -170, and exactly 180 keeps the sign of the input: 540 gives E, -540 gives W. The marker,
    // infinity and NaN give question marks of the normal width.
    const Case cases[] = {
        {false, 2, true, DegreeSign, 45.5083, "45" + Deg + "30.50'N"},
        {false, 0, true, DegreeSign, 45.5083, "45" + Deg + "30'N"},
        {false, 2, true, DegreeSign, -5.5, "05" + Deg + "30.00'S"},
        {false, 2, false, ' ', 45.5083, "45 30.50N"},
        {false, 3, false, ':', 0, "00:00.000N"},
        {false, 2, true, DegreeSign, 45.99999, "46" + Deg + "00.00'N"}, // 59.9994' rounds up
        {false, -1, true, DegreeSign, -5.5, "05.5S"},
        {false, -2, false, DegreeSign, 45.6, "46N"},
        {false, 2, true, DegreeSign, NoValue, "??" + Deg + "????" "'N"},
        {false, 0, false, DegreeSign, std::numeric_limits<double>::infinity(), "??" + Deg + "??N"},
        {true, 1, true, DegreeSign, -122.25, "122" + Deg + "15.0'W"},
        {true, 2, true, DegreeSign, 190, "170" + Deg + "00.00'W"},
        {true, 2, true, DegreeSign, -190, "170" + Deg + "00.00'E"},
        {true, 2, true, DegreeSign, 540, "180" + Deg + "00.00'E"},
        {true, 2, true, DegreeSign, -540, "180" + Deg + "00.00'W"},
        {true, 2, true, DegreeSign, NoValue, "???" + Deg + "????" "'E"},
        {true, 2, true, DegreeSign, std::nan(""), "???" + Deg + "????" "'E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.constData());
        const QByteArray text = c.longitude ? FormatLongitudeDM(c.n, c.apostrophe, c.separator, c.value)
                                            : FormatLatitudeDM(c.n, c.apostrophe, c.separator, c.value);
        EXPECT_EQ(text, c.expected);
    }
    // The same meridian written in two ways must give the same text.
    EXPECT_EQ(FormatLongitudeDM(2, true, DegreeSign, 190), FormatLongitudeDM(2, true, DegreeSign, -170));
}

TEST(PositionFormat, HugeLongitudesReturnAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    // At 1e20 neighbouring doubles lie 16384 apart, so subtracting 360 would not change the value
    // at all. From 3.6e15 + 90 it would take ten trillion steps.
    for (double v : {1e20, -1e20, 1e300, 3.6e15 + 90}) {
        SCOPED_TRACE(v);
        const QByteArray text = FormatLongitudeDM(2, true, DegreeSign, v);
        // Three digits of degrees, the one-byte degree sign, five characters of minutes, the
        // apostrophe and the letter make 11.
        EXPECT_EQ(text.size(), 11);
        EXPECT_TRUE(text.endsWith('E') || text.endsWith('W'));
    }
    // fmod is exact, so taking out the full turns beforehand must not change the result.
    EXPECT_EQ(Wrap360(1e15f), Wrap360(std::fmod(1e15f, 360.0f)));
    EXPECT_EQ(Wrap360(-1e30f), Wrap360(std::fmod(-1e30f, 360.0f)));
    // Guards against a loop of 360-degree steps, which would take hours here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PositionFormat, ByName)
{
    struct Case { bool longitude; QByteArray name; double value; QByteArray expected; };
    const Case cases[] = {
        {false, "DD.dd", 45.5083, "45.51"},
        {false, "DD.dd", -5.5, "-05.50"},
        {false, "DD.d", 5.56, "05.6"},
        {false, "DD.dddddd", 45.5, "45.500000"},
        {false, "DD.ddddddd", 45.5, "??"},
        {false, "DD.ddddddd", -45.5, "-??"},
        {false, "DD MM.mm'", 45.5083, "45 30.50'N"},
        {false, "DD" + Deg + "MM.mmm", -45.5083, "45" + Deg + "30.498S"},
        {false, "DD0MM", 45.5083, "45 30N"},
        {false, "DD:MM.mmmmm", 45.5, "45:30.00000N"},
        {false, "DDMM", 45.5, "??"},
        {false, "XX", 45.5, "??"},
        {true, "DDD.ddd", -122.25, "-122.250"},
        {true, "DDD.dddddd", 5.5, "005.500000"},
        {true, "DDD" + Deg + "MM.mm", -122.25, "122" + Deg + "15.00W"},
        {true, "DDD MM", -122.25, "122 15W"},
        {true, "DDD0MM.m", 122.25, "122 15.0E"},
        {true, "DDD MM.mm'", 122.25, "??"},
        {true, "DDDxMM", 122.25, "??"},
        {true, "DDD MM.mmmmmm", 122.25, "??"},
        {true, "DD.dd", 122.25, "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.constData());
        EXPECT_EQ(c.longitude ? FormatLongitude(c.name, c.value) : FormatLatitude(c.name, c.value),
                  c.expected);
    }
}

TEST(PositionFormat, DegreesToDegMin)
{
    // The result holds the minutes as hundredths: 12 degrees 30.5 minutes is 12.305, and 0.75
    // degrees is 45 minutes, so 0.45.
    EXPECT_NEAR(DegreesToDegMin(12 + 30.5 / 60), 12.305, 1e-9);
    EXPECT_NEAR(DegreesToDegMin(-(12 + 30.5 / 60)), -12.305, 1e-9);
    EXPECT_NEAR(DegreesToDegMin(0.75), 0.45, 1e-9);
    EXPECT_EQ(DegreesToDegMin(kNoSingle), kNoSingle);
}

TEST(PositionLocator, FromLatLon)
{
    struct Case { double lat, lon; const char* expected; };
    // For CN87uo, longitude + 180 is 57.6679: 2 fields of 20 (C), 8 squares of 2, and the
    // remaining 1.6679 times 12 is 20 (u). Latitude + 90 is 137.6062: 13 fields of 10 (N), 7
    // squares of 1, and 0.6062 times 24 is 14 (o). The tiny negative values must stay in field I,
    // although adding 90 to -1e-300 gives exactly 90. The upper ends 90 and 180 belong to the last
    // field.
    const Case cases[] = {
        {47.6062, -122.3321, "CN87uo"}, {-33.8688, 151.2093, "QF56od"}, {51.4779, -0.0015, "IO91xl"},
        {-45.5, -70.25, "FE44vm"},      {-54.8019, -68.303, "FD55ue"},  {64.1466, -21.9426, "HP94ad"},
        {0, 0, "JJ00aa"},               {-0.0001, -0.0001, "II99xx"},   {-90, -180, "AA00aa"},
        // Just short of a field's edge, closer than the edge's own rounding.
        {-1e-15, -1e-15, "II99xx"},     {-1e-300, -1e-300, "II99xx"},
        {9.999999999999998, 19.999999999999996, "JJ99xx"},               {89.99999999999999, 179.99999999999997, "RR99xx"},
        {90, 180, "RR99xx"},            {90, -180, "AR09ax"},           {-90, 179.9999999, "RA90xa"},
        {NoValue, 10, "??????"},        {10, NoValue, "??????"},        {91, 0, "??????"},
        {0, 180.5, "??????"},           {std::nan(""), 0, "??????"},
        {0, std::numeric_limits<double>::infinity(), "??????"},         {1e300, -1e300, "??????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(LatLonToLocator(c.lat, c.lon), QByteArray(c.expected));
    }
}

TEST(PositionLocator, ToLatLon)
{
    struct Case { const char* locator; bool ok; double lat, lon; };
    // The result is the centre of the square. CN87 starts at 47, -124 and is 1 by 2 degrees, so
    // its centre is 47.5, -123. Two dashes stand for a missing last pair and a seventh character
    // is ignored, but a single fifth letter is refused.
    const Case cases[] = {
        {"CN87", true, 47.5, -123},
        {"cn87uo", true, 47 + 14 / 24.0 + 1 / 48.0, -124 + 20 / 12.0 + 1 / 24.0},
        {"CN87--", true, 47.5, -123},
        {"CN87uo-", true, 47 + 14 / 24.0 + 1 / 48.0, -124 + 20 / 12.0 + 1 / 24.0},
        {"AA00aa", true, -90 + 1 / 48.0, -180 + 1 / 24.0},
        {"RR99xx", true, 90 - 1 / 48.0, 180 - 1 / 24.0},
        {"SN87", false, 0, 0},   {"CN8A", false, 0, 0}, {"CN87yz", false, 0, 0},
        {"CN8", false, 0, 0},    {"", false, 0, 0},     {"CN87u", false, 0, 0},
        {"CN87-x", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator);
        // Starting from 0 shows that a failed call writes the marker into both outputs instead of
        // leaving them untouched.
        double lat = 0, lon = 0;
        EXPECT_EQ(LocatorToLatLon(c.locator, lat, lon), c.ok);
        EXPECT_NEAR(lat, c.ok ? c.lat : kNoSingle, 1e-9);
        EXPECT_NEAR(lon, c.ok ? c.lon : kNoSingle, 1e-9);
        if (!c.ok) {
            EXPECT_EQ(lat, kNoSingle);
            EXPECT_TRUE(LocatorToLatLonText(c.locator, 1).isEmpty());
        }
    }
    // The centre of a four-character square prints as 30 minutes of latitude and a whole degree of
    // longitude.
    EXPECT_EQ(LocatorToLatLonText("CN87", 0), "47" + Deg + "30'N 123" + Deg + "00'W");
    EXPECT_EQ(LocatorToLatLonText("JJ00", 1), "00" + Deg + "30.0'N 001" + Deg + "00.0'E");
}

TEST(PositionLocator, CentresRoundTrip)
{
    // The first, a middle and the last value of the squares and sub-squares, for all 18 by 18
    // fields, make 26244 locators, so both ends of each range are covered.
    const char subs[] = {'a', 'l', 'x'};
    const char squares[] = {'0', '5', '9'};
    for (char f1 = 'A'; f1 <= 'R'; ++f1)
        for (char f2 = 'A'; f2 <= 'R'; ++f2)
            for (char s1 : squares)
                for (char s2 : squares)
                    for (char u1 : subs)
                        for (char u2 : subs) {
                            const char chars[] = {f1, f2, s1, s2, u1, u2};
                            const QByteArray locator(chars, 6);
                            double lat = 0, lon = 0;
                            ASSERT_TRUE(LocatorToLatLon(locator, lat, lon)) << locator.constData();
                            // A centre lies as far from the edges as possible, so rounding cannot
                            // move it into a neighbouring square.
                            ASSERT_EQ(LatLonToLocator(lat, lon), locator);
                            ASSERT_TRUE(LocatorToLatLon(locator.left(4), lat, lon));
                            // Just four characters are compared, because the centre of a whole
                            // square also gets a last pair of its own.
                            ASSERT_EQ(LatLonToLocator(lat, lon).left(4), locator.left(4));
                        }
}

TEST(PositionLocator, IsLocator)
{
    struct Case { const char* text; bool expected; };
    // This accepts a different set than LocatorToLatLon: CN87-x passes here but is not converted,
    // while CN87uo- is converted but fails here.
    const Case cases[] = {{"CN87uo", true}, {"cn87", true},    {"CN87--", true},  {"CN87-x", true},
                          {"CN87yy", false}, {"CN87uo-", false}, {"SN87", false}, {"CN8", false},
                          {"CN87 ", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsLocator(c.text), c.expected);
    }
}

TEST(PositionAngles, SmallHelpers)
{
    // Zero counts as positive, and so does -0.0, since it compares equal to 0.
    EXPECT_EQ(SignOf(0.0), 1);
    EXPECT_EQ(SignOf(-0.0), 1);
    EXPECT_EQ(SignOf(-1e-300), -1);
    EXPECT_DOUBLE_EQ(DegToRadChecked(180), kPi);
    EXPECT_DOUBLE_EQ(RadToDegChecked(kPi / 2), 90);
    // Both markers must pass through unscaled, or the caller would take a converted marker for a
    // real angle.
    for (double v : {NoValue, kNoSingle}) {
        EXPECT_EQ(DegToRadChecked(v), v);
        EXPECT_EQ(RadToDegChecked(v), v);
    }
    EXPECT_EQ(DegToRadSingle(NoValueSingle), NoValueSingle);
    EXPECT_NEAR(DegToRadSingle(90), kPi / 2, 1e-6);

    struct WrapCase { float in, out; };
    // Zero and -360 give 0, but 360 and 720 give 360, so the result range includes both ends.
    // -720.5 needs three turns added to reach 359.5.
    const WrapCase wraps[] = {{0, 0},     {360, 360}, {720, 360}, {370, 10},   {-10, 350},
                              {-360, 0},  {359.5f, 359.5f}, {-720.5f, 359.5f}, {1080.25f, 360.25f - 360}};
    for (const WrapCase& w : wraps) {
        SCOPED_TRACE(w.in);
        EXPECT_FLOAT_EQ(Wrap360(w.in), w.out);
    }
    EXPECT_EQ(Wrap360(std::numeric_limits<float>::infinity()), NoValueSingle);
    EXPECT_EQ(Wrap360(-std::numeric_limits<float>::infinity()), NoValueSingle);
    EXPECT_EQ(Wrap360(std::nanf("")), NoValueSingle);
    // The exact remainder depends on float rounding, so just the range is checked, with 360
    // allowed.
    const float big = Wrap360(1e15f);
    EXPECT_GE(big, 0);
    EXPECT_LE(big, 360);

    struct DiffCase { float a, b, expected; };
    // The shorter way round is expected whatever the order: 10 and 350 differ by 20, 0 and 270 by
    // 90.
    const DiffCase diffs[] = {{10, 350, 20}, {350, 10, 20}, {0, 180, 180}, {90, 90, 0}, {0, 270, 90}};
    for (const DiffCase& d : diffs)
        EXPECT_FLOAT_EQ(AngleDifference(d.a, d.b), d.expected);
    EXPECT_EQ(AngleDifference(NoValueSingle, 10), NoValueSingle);
    EXPECT_EQ(AngleDifference(10, NoValueSingle), NoValueSingle);

    EXPECT_NEAR(ArcSinSafe(0.5), kPi / 6, 1e-12);
    EXPECT_EQ(ArcSinSafe(1), kPi / 2);
    // Arguments outside -1 to 1 are clamped, where std::asin would return NaN.
    EXPECT_EQ(ArcSinSafe(-2), -kPi / 2);
    EXPECT_NEAR(TanSafe(kPi / 4), 1, 1e-12);
    // kPi / 2 as a double is slightly less than the true value, so the tangent is huge but finite
    // and positive.
    EXPECT_GT(TanSafe(kPi / 2), 1e15);
}

TEST(PositionAngles, BearingsAndVectors)
{
    struct Case { double north, east, expected; };
    // Radians clockwise from north: east alone is pi/2, south alone pi. No movement at all also
    // gives pi/2, so callers cannot tell it from due east.
    const Case bearings[] = {{0, 1, kPi / 2},      {-1, 0, kPi},         {0, -1, 3 * kPi / 2},
                             {1, 0, 0},            {1, 1, kPi / 4},      {-1, -1, 5 * kPi / 4},
                             {1, -1, 7 * kPi / 4}, {0, 0, kPi / 2}};
    for (const Case& c : bearings) {
        SCOPED_TRACE(testing::Message() << c.north << ',' << c.east);
        EXPECT_NEAR(BearingFromComponents(c.north, c.east), c.expected, 1e-12);
    }
    EXPECT_EQ(BearingFromComponents(kNoSingle, 1), kNoSingle);
    EXPECT_EQ(BearingFromComponents(1, kNoSingle), kNoSingle);

    // The fields are reused for AngleFromXY, the first as its first argument. Angles run from
    // -pi/2 up to 3 pi/2, so (-1, -1) gives 5 pi/4 where atan2 would give -3 pi/4.
    const Case angles[] = {{1, 0, kPi / 2}, {-1, 0, -kPi / 2}, {1, -1, 3 * kPi / 4}, {-1, -1, 5 * kPi / 4},
                           {-1, 1, -kPi / 4}};
    for (const Case& c : angles)
        EXPECT_NEAR(AngleFromXY(c.north, c.east), c.expected, 1e-12);
    EXPECT_EQ(AngleFromXY(NoValue, 1), NoValue);
    EXPECT_EQ(AngleFromXY(1, NoValue), NoValue);

    // 3 to the east and 4 to the north form a right-angled triangle with a long side of 5. The
    // direction is about 36.87 degrees.
    EXPECT_NEAR(VectorSumMagnitude(3, 90, 4, 0), 5, 1e-5);
    EXPECT_NEAR(VectorSumDirection(3, 90, 4, 0), std::atan2(3.0, 4.0) * 180 / kPi, 1e-5);
    EXPECT_NEAR(VectorSumMagnitude(1, 0, 1, 180), 0, 1e-6);
    std::mt19937 random(1107);
    // The numbers drawn can differ between standard libraries even with the same seed. That does
    // no harm, because each reference is computed from the numbers drawn.
    std::uniform_real_distribution<float> length(0.1f, 30), direction(0, 360);
    for (int i = 0; i < 2000; ++i) {
        const float l1 = length(random), d1 = direction(random), l2 = length(random), d2 = direction(random);
        const double r1 = d1 * kPi / 180, r2 = d2 * kPi / 180;
        // Lengths and directions are split into north and east parts in double precision, so the
        // error that remains is that of the single-precision result.
        const double n = l1 * std::cos(r1) + l2 * std::cos(r2), e = l1 * std::sin(r1) + l2 * std::sin(r2);
        if (std::hypot(n, e) < 0.01)
            continue; // direction of a near-zero sum is ill-conditioned
        const double refDirection = std::fmod(std::atan2(e, n) * 180 / kPi + 360, 360);
        EXPECT_LE(AngleGap(VectorSumDirection(l1, d1, l2, d2), refDirection), SingleTolerance(refDirection));
        EXPECT_NEAR(VectorSumMagnitude(l1, d1, l2, d2), std::hypot(n, e), SingleTolerance(std::hypot(n, e)));
    }
}

TEST(PositionGreatCircle, AgreesWithReferenceFormulas)
{
    // One degree of arc is 60 nautical miles, so the tolerance of 60e-9 miles equals 1e-9 degrees.
    EXPECT_NEAR(GreatCircleDistanceNm(0, 0, 0, 1), 60, 60e-9);
    EXPECT_NEAR(GreatCircleDistanceNm(10, 20, 11, 20), 60, 60e-9);
    EXPECT_NEAR(GreatCircleCourse(0, 0, 0, 1), 90, 1e-9);
    EXPECT_NEAR(GreatCircleCourse(0, 0, 1, 0), 0, 1e-9);
    EXPECT_NEAR(GreatCircleCourse(0, 0, -1, 0), 180, 1e-9);
    EXPECT_NEAR(GreatCircleCourse(0, 1, 0, 0), 270, 1e-9);
    // Identical points must give exactly 0, without a rounding rest or NaN.
    EXPECT_EQ(GreatCircleDistanceNm(0, 0, 0, 0), 0);
    for (int i = 0; i < 4; ++i) {
        // Rebuilt on each pass, so exactly one of the four arguments is the marker.
        double p[4] = {1, 2, 3, 4};
        p[i] = NoValue;
        EXPECT_EQ(GreatCircleDistanceNm(p[0], p[1], p[2], p[3]), kNoSingle);
        EXPECT_EQ(GreatCircleCourse(p[0], p[1], p[2], p[3]), kNoSingle);
    }

    std::mt19937 random(42);
    // Latitudes stop half a degree short of the poles, where the course changes very fast with
    // longitude.
    std::uniform_real_distribution<double> lat(-89.5, 89.5), lon(-180, 180);
    int compared = 0;
    for (int i = 0; i < 5000; ++i) {
        const double a = lat(random), b = lon(random), c = lat(random), d = lon(random);
        const double angle = ReferenceCentralAngle(a, b, c, d);
        if (angle > 175 || angle < 1e-3)
            continue; // near-antipodal or coincident points: the course is ill-conditioned
        SCOPED_TRACE(testing::Message() << a << ',' << b << " -> " << c << ',' << d);
        ++compared;
        // Divided by 60 to compare in degrees, the unit of the reference angle.
        EXPECT_NEAR(GreatCircleDistanceNm(a, b, c, d) / 60, angle, 1e-9);
        EXPECT_LE(AngleGap(GreatCircleCourse(a, b, c, d), ReferenceCourse(a, b, c, d)), 1e-9);
    }
    // Makes sure that the skip above left nearly all pairs in, since a loop that skips everything
    // would pass unnoticed.
    EXPECT_GT(compared, 4500);
}
