/*
 * Computes the magnetic variation at a position from spherical harmonic coefficients and converts
 * it to and from the text the operator sees. A load fills the tables, epoch and release date from
 * a coefficient file or the built-in text. Declination then ages the coefficients to the asked
 * time, has Synthesise sum the field and keeps the result as a cache. It loads by itself while the
 * epoch is still 0, so callers need no set order. The free functions share one process-wide
 * TWmmModel.
 */
#include "MagVar.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Folders.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

constexpr double SemiMajorKm = 6378.137;
constexpr double SemiMinorKm = 6356.7523142;
constexpr double ReferenceRadiusKm = 6371.2;
constexpr double CacheDegrees = 0.33;
constexpr double CacheDays = 10;
constexpr double PoleSine = 1e-8;
constexpr char CoefficientEnd[] = "999999";
constexpr int WmmValidYears = 5;

// The published WMM2025 coefficients (NOAA/NCEI, public domain): epoch, name, release date, then
// n, m, g, h, g-dot, h-dot.
constexpr char BuiltInModel[] =
    "2025.0 WMM-2025 11/13/2024\n"
    "1 0 -29351.8 0.0 12.0 0.0\n"
    "1 1 -1410.8 4545.4 9.7 -21.5\n"
    "2 0 -2556.6 0.0 -11.6 0.0\n"
    "2 1 2951.1 -3133.6 -5.2 -27.7\n"
    "2 2 1649.3 -815.1 -8.0 -12.1\n"
    "3 0 1361.0 0.0 -1.3 0.0\n"
    "3 1 -2404.1 -56.6 -4.2 4.0\n"
    "3 2 1243.8 237.5 0.4 -0.3\n"
    "3 3 453.6 -549.5 -15.6 -4.1\n"
    "4 0 895.0 0.0 -1.6 0.0\n"
    "4 1 799.5 278.6 -2.4 -1.1\n"
    "4 2 55.7 -133.9 -6.0 4.1\n"
    "4 3 -281.1 212.0 5.6 1.6\n"
    "4 4 12.1 -375.6 -7.0 -4.4\n"
    "5 0 -233.2 0.0 0.6 0.0\n"
    "5 1 368.9 45.4 1.4 -0.5\n"
    "5 2 187.2 220.2 0.0 2.2\n"
    "5 3 -138.7 -122.9 0.6 0.4\n"
    "5 4 -142.0 43.0 2.2 1.7\n"
    "5 5 20.9 106.1 0.9 1.9\n"
    "6 0 64.4 0.0 -0.2 0.0\n"
    "6 1 63.8 -18.4 -0.4 0.3\n"
    "6 2 76.9 16.8 0.9 -1.6\n"
    "6 3 -115.7 48.8 1.2 -0.4\n"
    "6 4 -40.9 -59.8 -0.9 0.9\n"
    "6 5 14.9 10.9 0.3 0.7\n"
    "6 6 -60.7 72.7 0.9 0.9\n"
    "7 0 79.5 0.0 0.0 0.0\n"
    "7 1 -77.0 -48.9 -0.1 0.6\n"
    "7 2 -8.8 -14.4 -0.1 0.5\n"
    "7 3 59.3 -1.0 0.5 -0.8\n"
    "7 4 15.8 23.4 -0.1 0.0\n"
    "7 5 2.5 -7.4 -0.8 -1.0\n"
    "7 6 -11.1 -25.1 -0.8 0.6\n"
    "7 7 14.2 -2.3 0.8 -0.2\n"
    "8 0 23.2 0.0 -0.1 0.0\n"
    "8 1 10.8 7.1 0.2 -0.2\n"
    "8 2 -17.5 -12.6 0.0 0.5\n"
    "8 3 2.0 11.4 0.5 -0.4\n"
    "8 4 -21.7 -9.7 -0.1 0.4\n"
    "8 5 16.9 12.7 0.3 -0.5\n"
    "8 6 15.0 0.7 0.2 -0.6\n"
    "8 7 -16.8 -5.2 0.0 0.3\n"
    "8 8 0.9 3.9 0.2 0.2\n"
    "9 0 4.6 0.0 0.0 0.0\n"
    "9 1 7.8 -24.8 -0.1 -0.3\n"
    "9 2 3.0 12.2 0.1 0.3\n"
    "9 3 -0.2 8.3 0.3 -0.3\n"
    "9 4 -2.5 -3.3 -0.3 0.3\n"
    "9 5 -13.1 -5.2 0.0 0.2\n"
    "9 6 2.4 7.2 0.3 -0.1\n"
    "9 7 8.6 -0.6 -0.1 -0.2\n"
    "9 8 -8.7 0.8 0.1 0.4\n"
    "9 9 -12.9 10.0 -0.1 0.1\n"
    "10 0 -1.3 0.0 0.1 0.0\n"
    "10 1 -6.4 3.3 0.0 0.0\n"
    "10 2 0.2 0.0 0.1 0.0\n"
    "10 3 2.0 2.4 0.1 -0.2\n"
    "10 4 -1.0 5.3 0.0 0.1\n"
    "10 5 -0.6 -9.1 -0.3 -0.1\n"
    "10 6 -0.9 0.4 0.0 0.1\n"
    "10 7 1.5 -4.2 -0.1 0.0\n"
    "10 8 0.9 -3.8 -0.1 -0.1\n"
    "10 9 -2.7 0.9 0.0 0.2\n"
    "10 10 -3.9 -9.1 0.0 0.0\n"
    "11 0 2.9 0.0 0.0 0.0\n"
    "11 1 -1.5 0.0 0.0 0.0\n"
    "11 2 -2.5 2.9 0.0 0.1\n"
    "11 3 2.4 -0.6 0.0 0.0\n"
    "11 4 -0.6 0.2 0.0 0.1\n"
    "11 5 -0.1 0.5 -0.1 0.0\n"
    "11 6 -0.6 -0.3 0.0 0.0\n"
    "11 7 -0.1 -1.2 0.0 0.1\n"
    "11 8 1.1 -1.7 -0.1 0.0\n"
    "11 9 -1.0 -2.9 -0.1 0.0\n"
    "11 10 -0.2 -1.8 -0.1 0.0\n"
    "11 11 2.6 -2.3 -0.1 0.0\n"
    "12 0 -2.0 0.0 0.0 0.0\n"
    "12 1 -0.2 -1.3 0.0 0.0\n"
    "12 2 0.3 0.7 0.0 0.0\n"
    "12 3 1.2 1.0 0.0 -0.1\n"
    "12 4 -1.3 -1.4 0.0 0.1\n"
    "12 5 0.6 0.0 0.0 0.0\n"
    "12 6 0.6 0.6 0.1 0.0\n"
    "12 7 0.5 -0.1 0.0 0.0\n"
    "12 8 -0.1 0.8 0.0 0.0\n"
    "12 9 -0.4 0.1 0.0 0.0\n"
    "12 10 -0.2 -1.0 -0.1 0.0\n"
    "12 11 -1.3 0.1 0.0 0.0\n"
    "12 12 -0.7 0.2 -0.1 -0.1\n"
    "999999999999999999999999999999999999999999999999\n";

QByteArrayList Fields(const QByteArray& line)
{
    return line.simplified().split(' ');
}

// Drops the CR of CR LF files and the blank lines at the end, so a text holding just a header
// counts as one line and is refused by ReadCoefficientText.
QByteArrayList TextLines(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Checks the header, then collects the rows in local tables and copies them to the members once at
// least one row was accepted. The built-in text is read without the date checks, as it must load
// whatever the date is.
bool TWmmModel::ReadCoefficientText(const QByteArray& text, bool requireHeaderDate, TDateTime usableFor)
{
    const QByteArrayList lines = TextLines(text);
    if (lines.size() <= 1)
        return false;
    const QByteArrayList header = Fields(lines.first());
    const double epoch = StrToFloatDefault(header.value(0), false, 0);
    const TDateTime release = ParseDateTimeText(header.value(2));
    if (requireHeaderDate) {
        // A model is valid for five years from its epoch; outside them the built-in model serves.
        const int year = DecodeDateTime(usableFor).year;
        // An epoch that is no year (a damaged file) cannot be rounded to one.
        if (!(epoch > 0 && epoch < 10000))
            return false;
        // Epoch 2025.0 gives first = 2025, so the years 2025 to 2029 pass and 2030 is refused.
        const qint64 first = RoundHalfEven(epoch);
        if (year < first || year >= first + WmmValidYears)
            return false;
        // LoadCoefficients sets release_ to 0 before the first file, so the latest release wins
        // whatever the order of the names; of two equal dates the first one read stays.
        if (!(release > release_))
            return false;
    }
    // Read aside: a file refused here leaves the tables loaded so far as they are.
    double g[MaxDegree + 1][MaxDegree + 1] = {}, h[MaxDegree + 1][MaxDegree + 1] = {};
    double gDot[MaxDegree + 1][MaxDegree + 1] = {}, hDot[MaxDegree + 1][MaxDegree + 1] = {};
    int read = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].contains(CoefficientEnd))
            break;
        const QByteArrayList f = Fields(lines[i]);
        const int n = StrToIntDefault(f.value(0), -1);
        const int m = StrToIntDefault(f.value(1), -1);
        // An unreadable number became -1 and is skipped here, as are degrees above 12; this keeps
        // the indexes below inside the tables.
        if (n < 0 || n > MaxDegree || m < 0 || m > MaxDegree)
            continue;
        g[n][m] = StrToFloatDefault(f.value(2), false, 0);
        h[n][m] = StrToFloatDefault(f.value(3), false, 0);
        gDot[n][m] = StrToFloatDefault(f.value(4), false, 0);
        hDot[n][m] = StrToFloatDefault(f.value(5), false, 0);
        ++read;
    }
    // Without a single coefficient the field would be nil and the variation 0 everywhere.
    if (read == 0) {
        DebugLog(QByteArrayLiteral("WMM: no coefficients in the file of ") + header.value(1));
        return false;
    }
    // Each table is copied as one flat run of 13 * 13 = 169 doubles. Places the file did not name
    // are copied as 0, so nothing of the previous model stays mixed in.
    std::copy(&g[0][0], &g[0][0] + sizeof g / sizeof(double), &g_[0][0]);
    std::copy(&h[0][0], &h[0][0] + sizeof h / sizeof(double), &h_[0][0]);
    std::copy(&gDot[0][0], &gDot[0][0] + sizeof gDot / sizeof(double), &gDot_[0][0]);
    std::copy(&hDot[0][0], &hDot[0][0] + sizeof hDot / sizeof(double), &hDot_[0][0]);
    epoch_ = epoch;
    release_ = release;
    name_ = header.value(1);
    return true;
}

double TWmmModel::LoadCoefficients(const QByteArray& folder, TDateTime date)
{
    // Without this a second load would refuse the very file in force, as its release is not later
    // than itself.
    release_ = 0;
    bool used = false;
    const QDir dir(QString::fromLocal8Bit(folder));
    const QStringList names = dir.entryList({QStringLiteral("wmm*.cof")}, QDir::Files,
                                            QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            DebugLog(QByteArrayLiteral("WMM: cannot read ") + name.toLocal8Bit());
            continue;
        }
        if (ReadCoefficientText(file.readAll(), true, date)) {
            used = true;
            DebugLog(QByteArrayLiteral("WMM: coefficients from ") + name.toLocal8Bit());
        }
    }
    if (!used)
        ReadCoefficientText(QByteArray(BuiltInModel), false, date);
    return epoch_;
}

// Sums the field in geocentric components, then turns them to the geodetic horizon, where the
// declination is read. Returns false and leaves LastX, LastY and LastZ as they were when a
// component is not finite.
bool TWmmModel::Synthesise(double latitude, double longitude, double years, double& declination)
{
    constexpr double rad = M_PI / 180;
    const double a2 = SemiMajorKm * SemiMajorKm, b2 = SemiMinorKm * SemiMinorKm;
    const double c2 = a2 - b2, a4 = a2 * a2, b4 = b2 * b2, c4 = a4 - b4;
    const double srlat = std::sin(latitude * rad), crlat = std::cos(latitude * rad);
    const double srlat2 = srlat * srlat, crlat2 = crlat * crlat;

    // Geodetic (height 0) to geocentric colatitude and radius.
    const double q = std::sqrt(a2 - c2 * srlat2);
    const double q2 = (a2 / b2) * (a2 / b2);
    // ct is the cosine of the geocentric colatitude: at geodetic latitude 45 it is about 0.7047, a
    // geocentric latitude of about 44.81 degrees.
    const double ct = srlat / std::sqrt(q2 * crlat2 + srlat2);
    // Rounding could lift ct * ct just above 1 at a pole; the floor of 0 keeps the root from
    // becoming NaN.
    const double st = std::sqrt(std::max(0.0, 1 - ct * ct));
    const double r = std::sqrt((a4 - c4 * srlat2) / (q * q));
    const double d = std::sqrt(a2 * crlat2 + b2 * srlat2);
    const double ca = d / r;
    const double sa = c2 * crlat * srlat / (r * d);
    // At the geographic poles the sine is nudged off 0 for the whole synthesis, so the east
    // component keeps its limit there (Legendre functions taken at 0 made it nil: a variation of
    // 0 or 180 whatever the field).
    const double stSafe = std::abs(st) <= PoleSine ? st + PoleSine : st;

    // Ferrers functions and their theta derivatives, then Schmidt semi-normalised.
    double p[MaxDegree + 1][MaxDegree + 1] = {};
    double dp[MaxDegree + 1][MaxDegree + 1] = {};
    // Works one order m at a time: the diagonal comes from the diagonal before it, the next degree
    // from that, and higher degrees from the two below them. For m = 0 this gives 1, ct, (3 * ct *
    // ct - 1) / 2.
    for (int m = 0; m <= MaxDegree; ++m) {
        if (m == 0) {
            p[0][0] = 1;
            dp[0][0] = 0;
        } else {
            p[m][m] = (2 * m - 1) * stSafe * p[m - 1][m - 1];
            dp[m][m] = (2 * m - 1) * (stSafe * dp[m - 1][m - 1] + ct * p[m - 1][m - 1]);
        }
        if (m + 1 <= MaxDegree) {
            p[m + 1][m] = (2 * m + 1) * ct * p[m][m];
            dp[m + 1][m] = (2 * m + 1) * (ct * dp[m][m] - stSafe * p[m][m]);
        }
        for (int n = m + 2; n <= MaxDegree; ++n) {
            p[n][m] = ((2 * n - 1) * ct * p[n - 1][m] - (n + m - 1) * p[n - 2][m]) / (n - m);
            dp[n][m] = ((2 * n - 1) * (ct * dp[n - 1][m] - stSafe * p[n - 1][m]) - (n + m - 1) * dp[n - 2][m]) / (n - m);
        }
    }
    double br = 0, bt = 0, bp = 0;
    const double ratio = ReferenceRadiusKm / r;
    // Starts at the square so that the multiplication at the head of the loop gives ratio to the
    // power n + 2, the cube for n = 1.
    double ar = ratio * ratio;
    for (int n = 1; n <= MaxDegree; ++n) {
        ar *= ratio;
        double factorial = 1;  // (n - m)! / (n + m)!
        for (int m = 0; m <= n; ++m) {
            // Steps the quotient along without computing large factorials: for n = 2 it runs 1,
            // then 1 / (3 * 2) = 1/6, then 1/6 / (4 * 1) = 1/24.
            if (m > 0)
                factorial /= double(n + m) * double(n - m + 1);
            const double schmidt = std::sqrt((m == 0 ? 1.0 : 2.0) * factorial);
            const double g = g_[n][m] + years * gDot_[n][m];
            const double h = h_[n][m] + years * hDot_[n][m];
            const double cm = std::cos(m * longitude * rad), sm = std::sin(m * longitude * rad);
            const double pn = schmidt * p[n][m], dpn = schmidt * dp[n][m];
            const double term = g * cm + h * sm;
            // The three sums are the outward, southward and eastward components. The eastward one
            // divides by the sine of the colatitude, which is why that sine must not be 0.
            br += ar * (n + 1) * term * pn;
            bt -= ar * term * dpn;
            bp += ar * m * (g * sm - h * cm) * pn / stSafe;
        }
    }
    // Tilts the outward and southward components by the small angle between the geocentric and
    // geodetic verticals, giving north and down; east is not affected by the tilt.
    const double x = -bt * ca - br * sa;
    const double y = bp;
    const double z = bt * sa - br * ca;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return false;
    LastX = x;
    LastY = y;
    LastZ = z;
    declination = DeclinationFromXY(x, y);
    return std::isfinite(declination);
}

double TWmmModel::Declination(double latitude, double longitude, TDateTime now, const QByteArray& folder)
{
    // Loading comes before the position check, so Epoch() is filled even when the answer is
    // NoValue.
    if (epoch_ == 0)
        LoadCoefficients(folder, now);
    if (IsNoValue(latitude) || IsNoValue(longitude) || !std::isfinite(latitude) || !std::isfinite(longitude)
        || std::abs(latitude) > 90 || std::abs(longitude) > 360) {
        DebugLog(QByteArrayLiteral("WMM: no variation for an unknown or impossible position"));
        return NoValue;
    }
    // A cacheTime_ of 0 means no stored result. Distances count from the position of the last
    // synthesis, not of the last call, so a slow drift cannot add up unnoticed.
    if (cacheTime_ != 0 && std::abs(cacheLatitude_ - latitude) < CacheDegrees
        && std::abs(cacheLongitude_ - longitude) < CacheDegrees && std::abs(now - cacheTime_) < CacheDays)
        return cacheDeclination_;
    // Days divided by 365.25 give years: for epoch 2025.0, 1 January 2026 gives 9497 / 365.25 - 25
    // = 1.0014. A time before the epoch uses the coefficients unaged.
    double years = (now - EncodeDateTime(2000, 1, 1)) / 365.25 - (epoch_ - 2000);
    if (years < 0)
        years = 0;
    double declination = 0;
    ++syntheses_;
    if (!Synthesise(latitude, longitude, years, declination)) {
        DebugLog(QByteArrayLiteral("WMM: synthesis failed"));
        return NoValue;
    }
    cacheLatitude_ = latitude;
    cacheLongitude_ = longitude;
    cacheTime_ = now;
    cacheDeclination_ = declination;
    return declination;
}

// With east as the first argument of atan2 the angle runs clockwise from north: north 1, east 1
// gives 45 and north -1, east 0 gives 180. A field without a horizontal part gives 0.
double DeclinationFromXY(double north, double east)
{
    if (north == 0 && east == 0)
        return 0;
    return std::atan2(east, north) * 180 / M_PI;
}

TWmmModel& WmmModel()
{
    static TWmmModel model;
    return model;
}

void LoadWmmCoefficients(TDateTime date)
{
    WmmModel().LoadCoefficients(ProgramRootPath, date);
}

double WmmDeclination(double latitude, double longitude, double* epoch)
{
    const double result = WmmModel().Declination(latitude, longitude, ProgramNow(), ProgramRootPath);
    // Read after Declination, because that call may be the one that loads the model.
    if (epoch)
        *epoch = WmmModel().Epoch();
    return result;
}

// The sign goes into the letter, and 0 takes W. The literal is split because E is a hexadecimal
// digit and would otherwise be read as part of the escape before it.
QByteArray MagVarBoxText(double declination)
{
    return TrimBlanks(FloatToFixedWidth(5, 1, std::abs(declination)))
           + (declination > 0 ? QByteArray("\xB0" "E") : QByteArray("\xB0" "W"));
}

QByteArray MagVarComputedHint(double epoch)
{
    return QByteArrayLiteral("Magentic Variation computed from WMM (World Magnetic Model) Epoch ")
           + FloatToFixedWidth(6, 1, epoch);
}

// The digit test comes first, so a text without a number gives NoValue before any number is taken.
// The letter is then looked for in the copy that TakeLeadingNumber has worked on.
double MagVarFromText(const QByteArray& text)
{
    if (!std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return NoValue;
    QByteArray rest = text;
    const double value = TakeLeadingNumber(rest);
    return rest.toUpper().contains('W') ? -value : value;
}
