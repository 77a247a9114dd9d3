#include "MagVar.h"

#include "DateTimeUtils.h"
#include "NumberText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Fixture data/wmm/wmm2020.cof is the public-domain NOAA/NCEI WMM2020 coefficient file (as shipped
// with the WMM2020 release, header "2020.0 WMM-2020 12/10/2019").

namespace {

const QByteArray WmmFolder = QByteArrayLiteral(BREVANT_TEST_DATA "wmm/");

QByteArray ReadFixture()
{
    QFile file(QString::fromLocal8Bit(WmmFolder + "wmm2020.cof"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& text)
{
    QFile file(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The fixture with another header line.
QByteArray WithHeader(const QByteArray& header)
{
    const QByteArray text = ReadFixture();
    return header + text.mid(text.indexOf('\n'));
}

} // namespace

// The model's own test table (WMM2020 report, height 0 km, date 2020.0).
TEST(MagVarWmm, MatchesPublishedTestValuesOfWmm2020)
{
    struct Case { double lat, lon, x, y, z, d; };
    const Case cases[] = {
        {80, 0, 6570.4, -146.3, 54606.0, -1.28},
        {0, 120, 39624.3, 109.9, -10932.5, 0.16},
        {-80, 240, 5940.6, 15772.1, -52480.8, 69.36},
    };
    TWmmModel model;
    ASSERT_EQ(model.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 6, 1)), 2020.0);
    EXPECT_EQ(model.ModelName(), QByteArrayLiteral("WMM-2020"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        const double d = model.Declination(c.lat, c.lon, EncodeDateTime(2020, 1, 1), WmmFolder);
        EXPECT_NEAR(d, c.d, 0.006);
        EXPECT_NEAR(model.LastX, c.x, 0.6);
        EXPECT_NEAR(model.LastY, c.y, 0.6);
        EXPECT_NEAR(model.LastZ, c.z, 0.6);
    }
}

// WMM2020 values at later dates, with the secular change, from the British Geological Survey's
// WMM2020 calculator (sea level, first day of the month). The last two lie where the field points
// south: the declination must stay within -180..180 (-146.5, not 213.5).
TEST(MagVarWmm, SecularChangeAndSouthPointingField)
{
    struct Case { int year, month; double lat, lon, d; };
    const Case cases[] = {
        {2022, 11, 84.4, -0.5, 1.579},     {2024, 3, 77.8, 28.9, 20.909},
        {2021, 11, -83.2, -162, 117.233},  {2020, 4, 73.6, -73.5, -37.534},
        {2024, 5, -53.5, 53.1, -56.434},   {2022, 9, -79.1, 159.7, 155.391},
        {2023, 12, -84.6, 118.7, -146.463},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << " " << c.lat << "," << c.lon);
        TWmmModel model;
        model.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 6, 1));
        EXPECT_NEAR(model.Declination(c.lat, c.lon, EncodeDateTime(c.year, c.month, 1), WmmFolder), c.d, 0.02);
    }
}

TEST(MagVarWmm, DeclinationFromXYCoversAllQuadrants)
{
    EXPECT_DOUBLE_EQ(DeclinationFromXY(1, 0), 0);
    EXPECT_DOUBLE_EQ(DeclinationFromXY(0, 1), 90);
    EXPECT_DOUBLE_EQ(DeclinationFromXY(0, -1), -90);
    EXPECT_DOUBLE_EQ(DeclinationFromXY(-1, -1), -135);
    EXPECT_DOUBLE_EQ(DeclinationFromXY(-1, 1), 135);
}

TEST(MagVarWmm, BuiltInModelIsWmm2025)
{
    QTemporaryDir empty;
    TWmmModel model;
    EXPECT_EQ(model.LoadCoefficients(empty.path().toLocal8Bit(), EncodeDateTime(2026, 1, 1)), 2025.0);
    EXPECT_EQ(model.ModelName(), QByteArrayLiteral("WMM-2025"));
    // The WMM2025 test table, 2025.0 at sea level.
    EXPECT_NEAR(model.Declination(80, 0, EncodeDateTime(2025, 1, 1), {}), 1.28, 0.006);
    EXPECT_NEAR(model.Declination(0, 120, EncodeDateTime(2025, 1, 1), {}), -0.16, 0.006);
    EXPECT_EQ(MagVarComputedHint(model.Epoch()),
              QByteArrayLiteral("Magentic Variation computed from WMM (World Magnetic Model) Epoch 2025.0"));
}

// A file serves the five years from its epoch; before or after them the built-in WMM2025 does.
TEST(MagVarWmm, ChoosesNewestReleaseValidInTheYear)
{
    QTemporaryDir dir;
    WriteFile(dir, "wmm2015.cof", WithHeader("    2015.0            WMM-2015        12/15/2014"));
    WriteFile(dir, "WMM.COF", WithHeader("    2020.0            WMM-2020        12/10/2019"));
    WriteFile(dir, "wmm2099.cof", WithHeader("    2099.0            WMM-2099        12/10/2098"));
    WriteFile(dir, "wmmempty.cof", "2030.0 WMM-2030 12/10/2029\n");
    WriteFile(dir, "other.cof", WithHeader("    2021.0            OTHER        12/10/2020"));
    const QByteArray folder = dir.path().toLocal8Bit();
    struct Case { int year; double epoch; const char* name; };
    const Case cases[] = {
        {2024, 2020.0, "WMM-2020"}, {2020, 2020.0, "WMM-2020"}, {2019, 2015.0, "WMM-2015"},
        {2015, 2015.0, "WMM-2015"}, {2010, 2025.0, "WMM-2025"}, {2025, 2025.0, "WMM-2025"},
        {2026, 2025.0, "WMM-2025"}, {2031, 2025.0, "WMM-2025"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        TWmmModel model;
        EXPECT_EQ(model.LoadCoefficients(folder, EncodeDateTime(c.year, 6, 1)), c.epoch);
        EXPECT_EQ(model.ModelName(), QByteArray(c.name));
    }
}

TEST(MagVarWmm, FileWhoseEpochIsNoYearIsPassedOver)
{
    QTemporaryDir dir;
    WriteFile(dir, "wmm.cof", WithHeader("2020" + QByteArray(30, '1') + ".0  WMM-2020  12/10/2019"));
    TWmmModel model;
    EXPECT_EQ(model.LoadCoefficients(dir.path().toLocal8Bit(), EncodeDateTime(2024, 6, 1)), 2025.0);
    EXPECT_EQ(model.ModelName(), QByteArrayLiteral("WMM-2025"));
}

TEST(MagVarWmm, SkipsBadLinesAndStopsAtEndMark)
{
    QTemporaryDir dir;
    QByteArray text = ReadFixture();
    text.replace("  1  0  -29404.5", " 13  0  -29404.5");  // out of range: g(1,0) missing
    WriteFile(dir, "wmm.cof", text + "  1  1  99999.0 0 0 0\n");  // after the end mark
    TWmmModel broken, good;
    broken.LoadCoefficients(dir.path().toLocal8Bit(), EncodeDateTime(2024, 1, 1));
    good.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 1, 1));
    const TDateTime when = EncodeDateTime(2020, 1, 1);
    broken.Declination(80, 0, when, {});
    good.Declination(80, 0, when, {});
    EXPECT_NEAR(good.LastY, -146.3, 0.6);
    EXPECT_NEAR(broken.LastY, good.LastY, 1e-6);  // g(1,0) adds nothing to the east component
    EXPECT_GT(std::abs(broken.LastZ - good.LastZ), 1000);
}

// A file with a usable header but no coefficient line (only the end mark, or lines of other
// degrees) would give a nil field and a variation of 0 everywhere: it is passed over.
TEST(MagVarWmm, FileWithoutCoefficientsIsPassedOver)
{
    const QByteArray header = "    2020.0            WMM-2020        12/31/2019\n";
    const QByteArray end = QByteArray(48, '9') + '\n';
    const QByteArray empties[] = {header + end + end, header + " 13  0  -29404.5  0.0  6.7  0.0\n" + end};
    const TDateTime when = EncodeDateTime(2024, 6, 1);
    for (const QByteArray& empty : empties) {
        SCOPED_TRACE(empty.constData());
        QTemporaryDir alone;
        WriteFile(alone, "wmm.cof", empty);
        TWmmModel builtIn;
        EXPECT_EQ(builtIn.LoadCoefficients(alone.path().toLocal8Bit(), when), 2025.0);
        EXPECT_NEAR(builtIn.Declination(40, -105, when, {}), 7.7, 0.5);

        // After a usable file (names are read in order), the tables it gave stay.
        QTemporaryDir both;
        WriteFile(both, "wmm2020.cof", ReadFixture());
        WriteFile(both, "wmmz.cof", empty);
        TWmmModel model, good;
        EXPECT_EQ(model.LoadCoefficients(both.path().toLocal8Bit(), when), 2020.0);
        good.LoadCoefficients(WmmFolder, when);
        EXPECT_EQ(model.ReleaseDate(), good.ReleaseDate());
        EXPECT_DOUBLE_EQ(model.Declination(40, -105, when, {}), good.Declination(40, -105, when, {}));
    }
}

TEST(MagVarWmm, CacheAndTimeBeforeEpoch)
{
    TWmmModel model;
    model.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 1, 1));
    const TDateTime day = EncodeDateTime(2023, 3, 1);
    const double first = model.Declination(50, -4, day, {});
    EXPECT_EQ(model.SynthesisCount(), 1);
    EXPECT_EQ(model.Declination(50.3, -4.3, day + 9, {}), first);
    EXPECT_EQ(model.SynthesisCount(), 1);
    model.Declination(50.4, -4, day + 9, {});
    EXPECT_EQ(model.SynthesisCount(), 2);
    model.Declination(50.4, -4, day + 20, {});
    EXPECT_EQ(model.SynthesisCount(), 3);

    TWmmModel before, atEpoch;
    before.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 1, 1));
    atEpoch.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 1, 1));
    EXPECT_DOUBLE_EQ(before.Declination(30, 40, EncodeDateTime(2017, 5, 1), {}),
                     atEpoch.Declination(30, 40, EncodeDateTime(2020, 1, 1), {}));
}

// At and within centimetres of a geographic pole the variation is the field's angle to the given
// meridian, as the model gives it (values from an independent WMM2020 synthesis, 2022-01-01).
TEST(MagVarWmm, PolesAndBadPositions)
{
    struct Case { double lat, lon, d; };
    const Case cases[] = {{90, 10, 17.854}, {89.9999999, 10, 17.854}, {90, -100, -92.146},
                          {-90, 10, -41.027}, {-89.9999999, 10, -41.027}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        TWmmModel model;
        model.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 1, 1));
        EXPECT_NEAR(model.Declination(c.lat, c.lon, EncodeDateTime(2022, 1, 1), {}), c.d, 0.002);
    }
    TWmmModel model;
    model.LoadCoefficients(WmmFolder, EncodeDateTime(2024, 1, 1));
    EXPECT_TRUE(IsNoValue(model.Declination(NoValue, 10, EncodeDateTime(2022, 1, 1), {})));
    EXPECT_TRUE(IsNoValue(model.Declination(95, 10, EncodeDateTime(2022, 1, 1), {})));
}

TEST(MagVarWmm, BoxTextAndVariationInForce)
{
    EXPECT_EQ(MagVarBoxText(12.34), QByteArray("12.3\xB0" "E"));
    EXPECT_EQ(MagVarBoxText(-3), QByteArray("3.0\xB0" "W"));
    EXPECT_EQ(MagVarBoxText(-103.26), QByteArray("103.3\xB0" "W"));
    EXPECT_DOUBLE_EQ(MagVarFromText(QByteArray("12.3\xB0" "E")), 12.3);
    EXPECT_DOUBLE_EQ(MagVarFromText(QByteArrayLiteral("5W")), -5);
    EXPECT_DOUBLE_EQ(MagVarFromText(QByteArrayLiteral("7 w")), -7);
    EXPECT_DOUBLE_EQ(MagVarFromText(QByteArrayLiteral("-2")), -2);
    EXPECT_TRUE(IsNoValue(MagVarFromText(QByteArray())));
    EXPECT_TRUE(IsNoValue(MagVarFromText(QByteArrayLiteral("west"))));
}
