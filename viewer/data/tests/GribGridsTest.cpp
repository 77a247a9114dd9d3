// What GRIB files of other makes mean: grid types, wind directions, bitmap reuse, order-0
// differencing, statistical end times, ECMWF parameter tables and load errors. The fixtures in
// data/grids/ were written with ecCodes (make_grids.sh); expected values are what grib_get_data reads.
#include "Grib.h"
#include "GribNames.h"
#include "GribProjections.h"
#include "GribRecord.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QByteArray GridsFile(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "grids/" + name;
}

// Every message of a file read on its own: success and error text of each.
std::vector<std::pair<bool, QByteArray>> ReadEachMessage(const QByteArray& path)
{
    std::vector<std::pair<bool, QByteArray>> out;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    qint64 offset = 0;
    while (offset < file.size() && out.size() < 10) {
        file.seek(offset);
        TGribRecord record;
        QByteArray buffer;
        int position = 1;
        bool lambert = false;
        const bool ok = record.ReadNext(file, buffer, true, lambert, true, nullptr, nullptr, position);
        out.emplace_back(ok, record.ErrorText);
        offset += record.SkippedBytes + qint64(record.TotalLength);
    }
    return out;
}

}  // namespace

TEST(GribGrids, GaussianRowsLieOnTheirTrueLatitudes)
{
    const std::vector<double> latitudes = GaussianLatitudes(2);
    ASSERT_EQ(latitudes.size(), 4u);
    EXPECT_NEAR(latitudes[0], 59.444408, 1e-5);
    EXPECT_NEAR(latitudes[1], 19.875719, 1e-5);
    EXPECT_NEAR(latitudes[3], -59.444408, 1e-5);
    for (const char* name : {"gaussian.grb", "gaussian.grb2"}) {
        SCOPED_TRACE(name);
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(GridsFile(name), true, true, true)) << grib.ErrorText.constData();
        ASSERT_EQ(grib.GetRecordCount(), 1);
        const TGribRecord& r = *grib.Record(0);
        EXPECT_NEAR(r.Grid.La1, 59.444, 1e-3);
        EXPECT_NEAR(r.Grid.La2, -59.444, 1e-3);
        EXPECT_NEAR(r.Grid.DLat, -2 * 59.444 / 3, 1e-3);
        EXPECT_EQ(r.Grid.Rows, 4);
        // Each value sits at its Gaussian latitude (1 to 4 row by row, north to south).
        const double rows[] = {59.444, 19.876, -19.876, -59.444};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r.GetValueAtLatLon(rows[k], 1, false, false), k + 1, 0.01) << rows[k];
    }
}

TEST(GribGrids, GaussianGridOfALargeNWorksOutOnlyItsOwnRows)
{
    QFile source(QString::fromLocal8Bit(GridsFile("gaussian.grb")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray good = source.readAll();
    // The grid description follows section 0 (8 octets) and the product definition.
    const int gds = 8 + int((quint8(good[8]) << 16) | (quint8(good[9]) << 8) | quint8(good[10]));
    const auto withRowsAndN = [&](int rows, int n) {
        QByteArray bytes = good;
        bytes[gds + 8] = char(rows >> 8);
        bytes[gds + 9] = char(rows);
        bytes[gds + 25] = char(n >> 8);
        bytes[gds + 26] = char(n);
        return bytes;
    };
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/gaussian.grb";
    const auto load = [&](TGrib& grib, const QByteArray& bytes) {
        QFile file(QString::fromLocal8Bit(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        return grib.LoadFiles(path, true, true, true);
    };
    {
        // One row of the finest grid: its latitude is the Gaussian one nearest La1 (59.444).
        TGrib grib;
        ASSERT_TRUE(load(grib, withRowsAndN(1, 16384))) << grib.ErrorText.constData();
        const TGribRecord& r = *grib.Record(0);
        EXPECT_EQ(r.Grid.Rows, 1);
        EXPECT_NEAR(r.Grid.La1, 59.444, 180.0 / 32768);
        EXPECT_EQ(r.GetValue(0, 1, false, true), 1.0f);
    }
    {
        // Rows that would cost more than the largest global grid are refused before any work.
        TGrib grib;
        EXPECT_FALSE(load(grib, withRowsAndN(1000, 16384)));
        EXPECT_EQ(grib.ErrorText, "Gaussian grid with 1000 rows and N = 16384");
    }
}

TEST(GribGrids, Edition1MercatorAndLambertAreRemapped)
{
    for (const char* name : {"mercator.grb", "lambert.grb"}) {
        SCOPED_TRACE(name);
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(GridsFile(name), true, true, true)) << grib.ErrorText.constData();
        ASSERT_EQ(grib.GetRecordCount(), 1);
        const TGribRecord& r = *grib.Record(0);
        EXPECT_FALSE(r.Grid.IsMercator || r.Grid.IsLambert);
        EXPECT_GT(r.Grid.Rows, 1);
        EXPECT_GT(r.Grid.Cols, 1);
        EXPECT_GT(r.Grid.DLat, 0);
        EXPECT_GT(r.Grid.DLon, 0);
    }
    // Mercator from 10N 20E, six columns of 111 km (one degree at the equator) and rows of 55 km.
    TGrib mercator;
    ASSERT_TRUE(mercator.LoadFiles(GridsFile("mercator.grb"), true, true, true));
    const TGribRecord& m = *mercator.Record(0);
    EXPECT_NEAR(m.Grid.La1, 10, 0.13);
    EXPECT_NEAR(m.Grid.Lo1, 20, 0.13);
    EXPECT_NEAR(m.GetValueAtLatLon(10.5, 21, false, false), 2, 0.2);
    EXPECT_NEAR(m.GetValueAtLatLon(10.5, 24, false, false), 5, 0.2);
    // Lambert from 40N 110W southward: the columns' values 1 to 6 grow eastward on every row.
    TGrib lambert;
    ASSERT_TRUE(lambert.LoadFiles(GridsFile("lambert.grb"), true, true, true));
    const TGribRecord& l = *lambert.Record(0);
    EXPECT_LT(l.Grid.La1, 40);
    EXPECT_NEAR(l.Grid.Lo1, 250, 0.5);
    int present = 0;
    for (int row = 0; row < l.Grid.Rows; ++row) {
        float previous = 0;
        for (int column = 0; column < l.Grid.Cols; ++column) {
            const float value = l.GetValue(row, column, false, true);
            if (value == GribNoValue)
                continue;
            ++present;
            EXPECT_GE(value, 1);
            EXPECT_LE(value, 6);
            EXPECT_GT(value, previous);
            previous = value;
        }
    }
    EXPECT_GT(present, 10);
}

TEST(GribGrids, OtherGridTypesAreRefusedByName)
{
    const struct {
        const char* file;
        const char* texts[3];
    } cases[] = {
        {"unsupported.grb",
         {"Unsupported grid type: rotated latitude/longitude (type 10)",
          "Unsupported grid type: polar stereographic (type 5)",
          "Unsupported grid type: reduced (quasi-regular) grid"}},
        {"unsupported.grb2",
         {"Unsupported grid type: rotated latitude/longitude (template 3.1)",
          "Unsupported grid type: polar stereographic (template 3.20)",
          "Unsupported grid type: reduced (quasi-regular) grid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto results = ReadEachMessage(GridsFile(c.file));
        ASSERT_EQ(results.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FALSE(results[size_t(k)].first);
            EXPECT_EQ(results[size_t(k)].second, c.texts[k]);
        }
        TGrib grib;
        EXPECT_FALSE(grib.LoadFiles(GridsFile(c.file), true, true, true));
        EXPECT_EQ(grib.GetRecordCount(), 0);
        EXPECT_EQ(grib.ErrorText, c.texts[2]);
    }
}

TEST(GribGrids, EditionOneDataAfterAdditionalFlagsIsRefused)
{
    // IEEE and matrix packings of ecCodes, each followed by the same values simply packed: their
    // data does not start where simple packing's does, so read as simple packing it was noise.
    const auto results = ReadEachMessage(GridsFile("flags10.grb"));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0].first);
    EXPECT_TRUE(results[0].second.startsWith("Unsupported GRIB1 packing (flags 3")) << results[0].second.constData();
    EXPECT_TRUE(results[1].first) << results[1].second.constData();
    EXPECT_FALSE(results[2].first);
    EXPECT_EQ(results[2].second, "Unsupported GRIB1 packing (flags 10)");
    EXPECT_TRUE(results[3].first) << results[3].second.constData();
}

// Lambert grids whose pole lies below them (southern cones) or inside them: every point inside the
// source keeps its value on the latitude/longitude grid. The fixtures hold each point's latitude.
TEST(GribGrids, SouthernAndPolarLambertGridsKeepAllTheirPoints)
{
    struct Case {
        const char* file;
        int ni, nj;
        double firstLat, firstLon, laD, loV, latin1, latin2, spacingKm;
        double tolerance;  // a coarse grid's blend near the pole is rough
    };
    const Case cases[] = {
        {"lambert-south.grb2", 6, 5, -50, 100, -45, 140, -30, -60, 300, 0.3},
        {"lambert-pole.grb2", 5, 5, 79.84465, 308.038476, 60, 0, 60, 60, 500, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(GridsFile(c.file), true, true, true)) << grib.ErrorText.constData();
        ASSERT_EQ(grib.GetRecordCount(), 1);
        const TGribRecord& r = *grib.Record(0);
        TGribGrid source;
        source.IsLambert = 1;
        source.EarthRadius = 6371.229;
        source.LaD = c.laD, source.LoV = c.loV, source.Latin1 = c.latin1, source.Latin2 = c.latin2;
        double x0, y0;
        ASSERT_TRUE(LambertForward(source, c.firstLon, c.firstLat, x0, y0));
        for (int j = 0; j < c.nj; ++j) {
            for (int i = 0; i < c.ni; ++i) {
                double lat, lon;
                ASSERT_TRUE(LambertInverse(source, y0 + j * c.spacingKm, x0 + i * c.spacingKm, lat, lon));
                const float value = r.GetValueAtLatLon(std::min(lat, 89.0), lon, true, false);
                // The outermost points may fall outside the remapped grid's last row or column.
                if (i == 0 || j == 0 || i == c.ni - 1 || j == c.nj - 1)
                    continue;
                ASSERT_NE(value, GribNoValue) << i << ',' << j << " at " << lat << ',' << lon;
                EXPECT_NEAR(value, std::min(lat, 89.0), c.tolerance) << i << ',' << j;
            }
        }
    }
}

TEST(GribGrids, OnlyGridRelativeLambertWindsAreTurned)
{
    // U = 5, V = 0 everywhere; LoV 265, cone factor sin 25 degrees.
    const double lon = 251.5, lat = 39;
    const double alpha = std::sin(25 * M_PI / 180) * (lon - 265) * M_PI / 180;
    const struct {
        const char* file;
        double u, v;
    } cases[] = {
        {"winds-earth.grb2", 5, 0},
        {"winds-grid.grb2", 5 * std::cos(alpha), -5 * std::sin(alpha)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(GridsFile(c.file), true, true, true)) << grib.ErrorText.constData();
        ASSERT_EQ(grib.GetRecordCount(), 2);
        const int u = grib.FindRecord(33, 105, 10, grib.Record(0)->GetValidTime());
        const int v = grib.FindRecord(34, 105, 10, grib.Record(0)->GetValidTime());
        ASSERT_GE(u, 0);
        ASSERT_GE(v, 0);
        EXPECT_NEAR(grib.Record(u)->GetValueAtLatLon(lat, lon, true, false), c.u, 0.05);
        EXPECT_NEAR(grib.Record(v)->GetValueAtLatLon(lat, lon, true, false), c.v, 0.05);
        EXPECT_FALSE(grib.Record(u)->Grid.WindsGridRelative);
    }
}

TEST(GribGrids, BitmapOrderZeroDifferencingAndStatisticalEndTime)
{
    // Bitmap 254 after a field without a bitmap reuses the first field's bitmap.
    TGrib bitmaps;
    ASSERT_TRUE(bitmaps.LoadFiles(GridsFile("bitmap254.grb2"), true, true, true)) << bitmaps.ErrorText.constData();
    ASSERT_EQ(bitmaps.GetRecordCount(), 3);
    const TGribRecord& third = *bitmaps.Record(2);
    EXPECT_TRUE(third.HasBitmap);
    EXPECT_EQ(third.GetValue(0, 2, false, true), GribNoValue);
    EXPECT_FLOAT_EQ(third.GetValue(0, 3, false, true), 44);
    EXPECT_FLOAT_EQ(third.GetValue(2, 3, false, true), 52);
    EXPECT_FLOAT_EQ(bitmaps.Record(1)->GetValue(0, 2, false, true), 23);

    TGrib order0;
    ASSERT_TRUE(order0.LoadFiles(GridsFile("order0.grb2"), true, true, true)) << order0.ErrorText.constData();
    ASSERT_EQ(order0.GetRecordCount(), 1);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(order0.Record(0)->GetValue(k / 4, k % 4, false, true), k + 1, 1e-4) << k;

    // Template 4.11: accumulation from 12 to 18 hours.
    TGrib ensemble;
    ASSERT_TRUE(ensemble.LoadFiles(GridsFile("template411.grb2"), true, true, true));
    ASSERT_EQ(ensemble.GetRecordCount(), 1);
    const TGribRecord& r = *ensemble.Record(0);
    EXPECT_EQ(r.GetForecastHours(), 18);
    EXPECT_EQ(r.TimeRange, 4);
}

TEST(GribGrids, EcmwfTable128NamesWindPressureAndPrecipitation)
{
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(GridsFile("ecmwf128.grb"), true, true, true)) << grib.ErrorText.constData();
    ASSERT_EQ(grib.GetRecordCount(), 4);
    EXPECT_EQ(grib.GetParameterList(-1, true), "U GRD/105.10,V GRD/105.10,PRMSL/102.0,A PCP/1.0");
    const double valid = grib.Record(0)->GetValidTime();
    EXPECT_GE(grib.FindRecordByName("U GRD/105.10", valid), 0);
    // Precipitation in metres reads in kg/m2 (millimetres).
    const int rain = grib.FindRecordByName("A PCP", valid);
    ASSERT_GE(rain, 0);
    EXPECT_NEAR(grib.Record(rain)->GetValue(0, 0, false, true), 1.0, 1e-3);
    EXPECT_NEAR(grib.Record(rain)->GetValue(2, 3, false, true), 12.0, 1e-3);
    const int u = grib.FindRecordByName("U GRD/105.10", valid), v = grib.FindRecordByName("V GRD/105.10", valid);
    ASSERT_GE(v, 0);
    EXPECT_NEAR(grib.Record(u)->GetValue(0, 0, false, true), 0.001, 1e-6);
    EXPECT_NEAR(grib.Record(v)->GetValue(0, 1, false, true), 0.002, 1e-6);
    EXPECT_GT(grib.GetWindAt(TGribPoint{60, 10, valid}, 10).Speed, 0);
}

TEST(GribGrids, EveryLoadErrorHasItsReason)
{
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
        QFile file(QString::fromLocal8Bit(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    QFile source(QString::fromLocal8Bit(GridsFile("template411.grb2")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray good = source.readAll();
    QByteArray badSection = good;
    badSection[16 + 3] = char(0x7F);  // section 1 claims more octets than the message holds
    const struct {
        const char* name;
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {"empty.grb2", QByteArray(), "Grib file is empty: "},
        {"truncated.grb2", good.left(good.size() - 30), "Grib file format error-- file too short"},
        {"section.grb2", badSection, "Bad GRIB2 section length at octet "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGrib grib;
        EXPECT_FALSE(grib.LoadFiles(write(c.name, c.bytes), true, true, true));
        EXPECT_TRUE(grib.ErrorText.startsWith(c.text)) << grib.ErrorText.constData();
    }
}
