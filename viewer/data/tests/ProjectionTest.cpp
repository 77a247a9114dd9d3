// Lambert and Mercator grids onto latitude/longitude. Grid point positions are those ecCodes'
// grib_get_data gives for the fixtures in data/grib2/.
#include "Grib.h"
#include "GribProjections.h"
#include "GribRecord.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QByteArray ProjectionGrib2File(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "grib2/" + name;
}

// The Lambert grid of lambert.grb2.
TGribGrid FixtureLambert()
{
    TGribGrid g;
    g.IsLambert = 1;
    g.EarthRadius = 6371.229;
    g.Rows = 4;
    g.Cols = 5;
    g.FirstLat = 30;
    g.FirstLon = 260;
    g.LaD = 35;
    g.LoV = 265;
    g.Latin1 = g.Latin2 = 35;
    g.DxKm = g.DyKm = 12.19;
    return g;
}

double Radians(double degrees)
{
    return degrees * M_PI / 180;
}

}  // namespace

TEST(ProjectionLambert, GridPointsMatchEcCodes)
{
    TGribGrid g = FixtureLambert();
    PrepareLambert(g);
    EXPECT_NEAR(g.ConeN, std::sin(Radians(35)), 1e-12);  // Latin1 = Latin2
    double x0, y0;
    ASSERT_TRUE(LambertForward(g, 260, 30, x0, y0));
    // Row, column, latitude, longitude (ecCodes, 3 decimals).
    const double points[][4] = {{0, 0, 30.000, 260.000}, {0, 1, 30.005, 260.126}, {0, 4, 30.021, 260.504},
                                {1, 0, 30.109, 259.994}, {2, 2, 30.229, 260.240}, {3, 4, 30.348, 260.487}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << "row " << p[0] << " column " << p[1]);
        const double y = y0 + p[0] * g.DyKm, x = x0 + p[1] * g.DxKm;
        EXPECT_NEAR(LambertLatitude(g, y, x), p[2], 0.0006);
        EXPECT_NEAR(LambertLongitude(g, y, x), p[3], 0.0006);
        // And back.
        EXPECT_NEAR(LambertX(g, p[3], p[2]), x, 0.1);
        EXPECT_NEAR(LambertY(g, p[3], p[2]), y, 0.1);
    }
    // Longitudes given either side of 180 project the same.
    EXPECT_NEAR(LambertX(g, -100, 30), LambertX(g, 260, 30), 1e-6);

    // Two standard parallels; and a grid that is not Lambert gives the no-value.
    TGribGrid secant = g;
    secant.ConeN = 0;
    secant.Latin1 = 30;
    secant.Latin2 = 60;
    double x, y, lat, lon;
    ASSERT_TRUE(LambertForward(secant, 250, 45, x, y));
    ASSERT_TRUE(LambertInverse(secant, y, x, lat, lon));
    EXPECT_NEAR(lat, 45, 1e-9);
    EXPECT_NEAR(lon, 250, 1e-9);
    TGribGrid plain;
    EXPECT_EQ(LambertX(plain, 0, 0), GribNoValueDouble);
    EXPECT_EQ(LambertLatitude(plain, 0, 0), GribNoValueDouble);
}

TEST(ProjectionLambert, RemapAndWindRotation)
{
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(ProjectionGrib2File("lambert.grb2"), true, true, true)) << grib.ErrorText.constData();
    ASSERT_EQ(grib.GetRecordCount(), 3);
    const TGribRecord& u = *grib.Record(0);
    const TGribRecord& v = *grib.Record(1);
    const TGribRecord& t = *grib.Record(2);
    EXPECT_EQ(u.ParamNumber, 33);
    EXPECT_EQ(v.ParamNumber, 34);
    EXPECT_EQ(t.ParamNumber, 11);
    for (const TGribRecord* r : {&u, &v, &t}) {
        EXPECT_FALSE(r->Grid.IsLambert);
        EXPECT_FALSE(r->Grid.WindsGridRelative);
        // 12.19 km on a sphere of 6371.229 km: 0.1 degree.
        EXPECT_NEAR(r->Grid.DLat, 0.1, 1e-12);
        EXPECT_NEAR(r->Grid.DLon, 0.1, 1e-12);
        EXPECT_NEAR(r->Grid.La2, r->Grid.La1 + (r->Grid.Rows - 1) * r->Grid.DLat, 1e-9);
        EXPECT_NEAR(r->Grid.Lo2, r->Grid.Lo1 + (r->Grid.Cols - 1) * r->Grid.DLon, 1e-9);
        EXPECT_EQ(qint64(r->Values.size()), qint64(r->Grid.Rows) * r->Grid.Cols);
    }
    // Bounds: the lower bottom corner, and the top corners one row above the last.
    const TGribGrid source = FixtureLambert();
    double x0, y0;
    ASSERT_TRUE(LambertForward(source, 260, 30, x0, y0));
    EXPECT_NEAR(t.Grid.La1, 30.0, 1e-6);
    EXPECT_NEAR(t.Grid.Lo1, LambertLongitude(source, y0 + 4 * source.DyKm, x0), 1e-9);
    EXPECT_LT(t.Grid.Lo1, 259.981);  // west of the last row's first point

    // Every target point inside the source is the bilinear blend of its four source points.
    int inside = 0, outside = 0;
    for (int row = 0; row < t.Grid.Rows; ++row) {
        for (int column = 0; column < t.Grid.Cols; ++column) {
            const double lat = t.Grid.La1 + row * t.Grid.DLat, lon = t.Grid.Lo1 + column * t.Grid.DLon;
            const double fx = (LambertX(source, lon, lat) - x0) / source.DxKm;
            const double fy = (LambertY(source, lon, lat) - y0) / source.DyKm;
            const float value = t.GetValue(row, column, false, true);
            if (fx < 0 || fy < 0 || fx >= 4 || fy >= 3) {
                EXPECT_EQ(value, GribNoValue);
                ++outside;
                continue;
            }
            ++inside;
            // TMP of the fixture is 1 + column + 5 * row, linear, so the blend is exact.
            EXPECT_NEAR(value, 1 + fx + 5 * fy, 1e-3) << row << "," << column;
            // The wind of 10 (grid east) turned by the cone angle at the point's longitude.
            const double alpha = std::sin(Radians(35)) * Radians(lon - 265);
            EXPECT_NEAR(u.GetValue(row, column, false, true), 10 * std::cos(alpha), 1e-3);
            EXPECT_NEAR(v.GetValue(row, column, false, true), -10 * std::sin(alpha), 1e-3);
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}

TEST(ProjectionLambert, UnpairedWindStaysGridRelative)
{
    QFile in(QString::fromLocal8Bit(ProjectionGrib2File("lambert.grb2")));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const int firstLength = int(ReadUIntBE(bytes, 13, 4));
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("u.grb2")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(firstLength));
    out.close();

    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(QFile::encodeName(out.fileName()), true, true, true));
    ASSERT_EQ(grib.GetRecordCount(), 1);
    const TGribRecord& u = *grib.Record(0);
    EXPECT_TRUE(u.Grid.WindsGridRelative);
    bool any = false;
    for (float value : u.Values) {
        if (value != GribNoValue) {
            EXPECT_NEAR(value, 10, 1e-3);
            any = true;
        }
    }
    EXPECT_TRUE(any);
    EXPECT_FALSE(RotateLambertWinds(grib));
}

TEST(ProjectionMercator, RemapOntoEighthDegreeGrid)
{
    // ecCodes' rows of the fixture: row i at these latitudes.
    TGribGrid rows;
    rows.La1 = 10.06;
    rows.DLat = 523.065 / (std::cos(Radians(20)) * 6371.229 * 2 * M_PI / 360);
    const double latitudes[] = {10.060, 14.945, 19.722, 24.360, 28.835};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(MercatorRowOfLatitude(rows, latitudes[i]), i, 0.0005) << i;

    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(ProjectionGrib2File("mercator.grb2"), true, true, true)) << grib.ErrorText.constData();
    ASSERT_EQ(grib.GetRecordCount(), 1);
    const TGribRecord& r = *grib.Record(0);
    EXPECT_FALSE(r.Grid.IsMercator);
    EXPECT_DOUBLE_EQ(r.Grid.DLat, 0.125);
    EXPECT_DOUBLE_EQ(r.Grid.DLon, 0.125);
    EXPECT_DOUBLE_EQ(r.Grid.La1, 10.125);
    EXPECT_DOUBLE_EQ(r.Grid.La2, 29.875);
    EXPECT_EQ(r.Grid.Rows, 159);  // La2 is the last row
    EXPECT_DOUBLE_EQ(r.Grid.Lo1, 300);
    EXPECT_DOUBLE_EQ(r.Grid.Lo2, 325);
    EXPECT_EQ(r.Grid.Cols, 201);
    // At a source point the value is that point's (source row 2, column 2 = 294).
    EXPECT_NEAR(r.GetValueAtLatLon(19.722, 300 + 2 * 5.006, true, false), 294, 0.05);
    // Target points near a source point take about its value; those between source points are
    // blended from them, leaving no holes under a source this coarse.
    EXPECT_NEAR(r.GetValue(r.LatToRow(14.875), r.LonToCol(300.0), false, true), 286, 0.2);
    EXPECT_NEAR(r.GetValue(r.LatToRow(15.0), r.LonToCol(300.0), false, true), 286, 0.2);
    const float between = r.GetValue(r.LatToRow(17.25), r.LonToCol(300.0), false, true);
    EXPECT_GT(between, 286);
    EXPECT_LT(between, r.GetValue(r.LatToRow(19.722), r.LonToCol(300.0), false, true));
    // Above the last source row nothing is invented.
    EXPECT_EQ(r.GetValue(r.Grid.Rows - 1, 0, false, true), GribNoValue);
}

TEST(ProjectionScatter, WeightsWrapAndRowFilling)
{
    TGribGrid target;
    target.La1 = 0;
    target.La2 = 2;
    target.Lo1 = 350;
    target.Lo2 = 10;  // across 0 degrees: raised to 370
    target.DLat = target.DLon = 1;
    target.Rows = 3;
    target.Cols = 21;
    // Points on the grid at 355, 5 (given as 5 and as -355) and 365 (as 5 + 360).
    const TArrayOfSingle values = {1, 2, 3, 4};
    const std::vector<double> lats = {0, 0, 1, 1};
    const std::vector<double> lons = {355, 5, -355, 365};
    TArrayOfSingle out;
    ScatterToGrid(target, values, lats, false, out, lons);
    ASSERT_EQ(out.size(), 63u);
    EXPECT_NEAR(out[5], 1, 1e-6);        // 355 on row 0
    EXPECT_NEAR(out[15], 2, 1e-6);       // 5 on row 0
    EXPECT_NEAR(out[21 + 15], 3.5, 1e-6);  // two points on 5 of row 1 average
    EXPECT_EQ(out[0], GribNoValue);

    // Row filling bridges the gap across the row's end as a ring.
    TGribGrid ring;
    ring.La1 = 0;
    ring.La2 = 1;
    ring.Lo1 = 0;
    ring.Lo2 = 7;
    ring.DLat = ring.DLon = 1;
    ring.Rows = 2;
    ring.Cols = 8;
    ScatterToGrid(ring, {10, 30}, {0}, true, out, {2, 5, 0, 0, 0, 0, 0, 0});
    // One latitude per row, one longitude per column: values 10 at column 2, 30 at column 5.
    ASSERT_EQ(out.size(), 16u);
    EXPECT_NEAR(out[2], 10, 1e-5);
    EXPECT_NEAR(out[5], 30, 1e-5);
    EXPECT_NEAR(out[3], 10 + 20.0f / 3, 1e-4);
    EXPECT_NEAR(out[7], 30 - 20.0f / 5 * 2, 1e-4);  // 5 -> 10 (= 2 + 8) across the end
    EXPECT_NEAR(out[0], 30 - 20.0f / 5 * 3, 1e-4);
    EXPECT_NEAR(out[1], 30 - 20.0f / 5 * 4, 1e-4);
    for (int c = 8; c < 16; ++c)
        EXPECT_EQ(out[size_t(c)], GribNoValue);  // a row without values stays empty
}
