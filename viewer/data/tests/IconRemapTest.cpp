// ICON fields onto latitude/longitude grids. data/icon/ holds GRIB2 fields on grid template 3.101
// written by ecCodes and small remap-weights files written by ncgen (see the README there).
#include "Grib.h"
#include "Grib2Decode.h"
#include "GribJpeg2000.h"
#include "IconGrid.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <climits>

namespace {

constexpr float IconRemapM = GribNoValue;
constexpr char kWeightsName[] = "weights_icogl2world_0125.nc";

QByteArray IconRemapFixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "icon/" + name;
}

struct IconRemapTDecoderGuard {
    TGrib2Decoders Saved = Grib2Decoders();
    ~IconRemapTDecoderGuard() { InstallGrib2Decoders(Saved); }
};

// A common data root holding the given weights file (none for an empty name), with the ICON
// remaps and the JPEG-2000 decoder installed for it.
struct TIconSetup {
    QTemporaryDir Dir;
    QByteArray Root = QFile::encodeName(Dir.path()) + '/';
    IconRemapTDecoderGuard Guard;

    explicit TIconSetup(const char* weights)
    {
        UseWeights(weights);
        InstallJpeg2000Decoder(QByteArray());
        InstallIconRemaps(Root);
    }
    void UseWeights(const char* weights)
    {
        QFile::remove(QString::fromLocal8Bit(Root + kWeightsName));
        if (*weights) {
            EXPECT_TRUE(
                QFile::copy(QString::fromLocal8Bit(IconRemapFixture(weights)), QString::fromLocal8Bit(Root + kWeightsName)));
        }
    }
    std::vector<QByteArray> LoadNames(TGrib& grib, const char* file)
    {
        grib.LoadFiles(IconRemapFixture(file), true, true, true);
        std::vector<QByteArray> names;
        for (int k = 0; k < grib.GetRecordCount(); ++k)
            names.push_back(grib.Record(k)->GetParameterName());
        return names;
    }
};

void ExpectRows(const TGribRecord& r, const std::vector<float>& expected)
{
    ASSERT_EQ(qint64(r.Grid.Rows) * r.Grid.Cols, qint64(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const float value = r.GetValue(int(k) / r.Grid.Cols, int(k) % r.Grid.Cols, false, true);
        if (expected[k] == IconRemapM)
            EXPECT_EQ(value, GribNoValue);
        else
            EXPECT_NEAR(value, expected[k], 0.01);
    }
}

}  // namespace

TEST(IconRemap, FieldsOfEachPackingBecomeLatLonRecords)
{
    for (const char* weights : {"weights.nc", "weights-double.nc"}) {
        SCOPED_TRACE(weights);
        TIconSetup setup(weights);
        TGrib grib;
        ASSERT_EQ(setup.LoadNames(grib, "icon.grb2"), (std::vector<QByteArray>{"TMP", "PRMSL", "R H"}))
            << grib.ErrorText.constData();

        // JPEG 2000 by address, onto the weights file's 4 x 3 grid from 90S and 0E: rows take cell
        // 4, cells 0 to 3 (3 is missing in the bitmap) and cell 5.
        for (int k : {1, 2}) {
            const TGribRecord& r = *grib.Record(k);
            EXPECT_FALSE(r.Grid.IsIcon);
            EXPECT_EQ(r.Grid.Rows, 3);
            EXPECT_EQ(r.Grid.Cols, 4);
            EXPECT_EQ(r.Grid.La1, -90);
            EXPECT_EQ(r.Grid.La2, 90);
            EXPECT_EQ(r.Grid.DLat, 90);
            EXPECT_EQ(r.Grid.Lo1, 0);
            EXPECT_EQ(r.Grid.Lo2, 270);
            EXPECT_EQ(r.Grid.DLon, 90);
        }
        ExpectRows(*grib.Record(1), {100400, 100400, 100400, 100400, 100000, 100100, 100200, IconRemapM, 100500, 100500,
                                     100500, 100500});
        ExpectRows(*grib.Record(2), {50, 50, 50, 50, 10, 20, 30, 40, 60, 60, 60, 60});

        // Simple packing by the cell centres, onto the global 0.125-degree grid, rows filled.
        const TGribRecord& t = *grib.Record(0);
        EXPECT_FALSE(t.Grid.IsIcon);
        EXPECT_EQ(t.Grid.Rows, 1441);
        EXPECT_EQ(t.Grid.Cols, 2880);  // 0 to 359.875 degrees
        EXPECT_EQ(t.Grid.Lo2, 359.875);
        struct Point {
            double lat, lon;
            float value;
        };
        const Point points[] = {{0, 0, 280},      {0, 90, 281},      {0, 270, 283},  {0, 45, 280.5},
                                {0, 315, 281.5},  {0, 359.875, 280.0042f}, {10, 20, 286}, {10, 110, 286.5},
                                {-45, 180, 284},  {45, 90, 285},     {30, 0, IconRemapM},     {-90, 0, IconRemapM}};
        for (const Point& p : points) {
            SCOPED_TRACE(testing::Message() << p.lat << " " << p.lon);
            const float value = t.GetValueAtLatLon(p.lat, p.lon, true, false);
            if (p.value == IconRemapM)
                EXPECT_EQ(value, GribNoValue);
            else
                EXPECT_NEAR(value, p.value, 0.01);
        }
    }
}

TEST(IconRemap, FieldsThatTheWeightsDoNotFitAreLeftOut)
{
    struct Case {
        const char* weights;
        const char* file;
        std::vector<QByteArray> names;
        const char* error;  // part of the set's error text
    };
    const Case cases[] = {
        // One address too few: the fields remapped by address are refused.
        {"weights-short.nc", "icon.grb2", {"TMP"}, "do not fit the grid"},
        {"", "icon.grb2", {}, "no grid size in "},
        // Six cells against eight centres.
        {"weights.nc", "icon-six-cells.grb2", {}, "do not fit the field (6 cells)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.weights << " " << c.file);
        TIconSetup setup(c.weights);
        TGrib grib;
        EXPECT_EQ(setup.LoadNames(grib, c.file), c.names);
        EXPECT_TRUE(grib.ErrorText.startsWith("ICON remap failed: ")) << grib.ErrorText.constData();
        EXPECT_TRUE(grib.ErrorText.contains(c.error)) << grib.ErrorText.constData();
    }
}

TEST(IconRemap, WeightsFileIsReadAfreshForEachField)
{
    TIconSetup setup("weights.nc");
    TGrib first;
    EXPECT_EQ(setup.LoadNames(first, "icon.grb2").size(), 3u);
    // The file was closed after use: it can be replaced, and the next load reads the new one.
    setup.UseWeights("weights-short.nc");
    TGrib second;
    EXPECT_EQ(setup.LoadNames(second, "icon.grb2"), std::vector<QByteArray>{"TMP"});
}

TEST(IconRemap, AddressOutsideTheCellsIsMissing)
{
    TIconSetup setup("weights.nc");
    TGribRecord r;
    r.Grid.IsIcon = 1;
    r.Grid.WeightsFile = kWeightsName;
    r.RefValue = 10;
    r.BinaryScale = 0;
    r.DecimalScale = 0;
    r.BitsPerValue = 8;
    r.PackedInts = {0, 1, 2, 3, 4};  // cells 5 to 7 are not in this field
    r.PackedCount = 5;
    ASSERT_TRUE(RemapIconByAddress(r, setup.Root));
    ExpectRows(r, {14, 14, 14, 14, 10, 11, 12, 13, IconRemapM, IconRemapM, IconRemapM, IconRemapM});
}

TEST(IconRemap, WeightsWrittenByCdoPlaceEachCell)
{
    // Addresses from 1, grid from 90N and 180W: a point takes the cell CDO linked it to, where it is.
    TIconSetup setup("weights-cdo.nc");
    TGrib grib;
    ASSERT_EQ(setup.LoadNames(grib, "icon.grb2"), (std::vector<QByteArray>{"TMP", "PRMSL", "R H"}))
        << grib.ErrorText.constData();
    const TGribRecord& r = *grib.Record(1);
    EXPECT_EQ(r.Grid.La1, 90);
    EXPECT_EQ(r.Grid.La2, -90);
    EXPECT_EQ(r.Grid.Lo1, -180);
    EXPECT_EQ(r.Grid.Lo2, 90);
    EXPECT_EQ(r.Grid.DLon, 90);
    ExpectRows(r, {100500, 100500, 100500, 100500, 100200, IconRemapM, 100000, 100100, 100400, 100400, 100400,
                   100400});
    struct Point {
        double lat, lon;
        float value;
    };
    const Point points[] = {{0, 0, 100000}, {0, 90, 100100}, {0, 180, 100200}, {0, -180, 100200},
                            {90, 0, 100500}, {-90, 90, 100400}, {45, 0, 100250}};
    for (const Point& p : points) {
        SCOPED_TRACE(testing::Message() << p.lat << " " << p.lon);
        EXPECT_NEAR(r.GetValueAtLatLon(p.lat, p.lon, true, false), p.value, 0.01);
    }
    ExpectRows(*grib.Record(2), {60, 60, 60, 60, 30, 40, 10, 20, 50, 50, 50, 50});
}

TEST(IconRemap, LinkWithAnAddressBelowOneLeavesItsPointMissing)
{
    // The first link of the CDO file (point 1, cell 6) changed to addresses that name no cell; the
    // lowest int once overflowed when counted from 0.
    for (const int address : {INT_MIN, -5, 0}) {
        SCOPED_TRACE(address);
        TIconSetup setup("weights-cdo.nc");
        const QByteArray path = setup.Root + kWeightsName;
        int file = -1, variable = -1;
        ASSERT_EQ(nc_open(path.constData(), NC_WRITE, &file), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(file, "src_address", &variable), NC_NOERR);
        const size_t index = 0;
        ASSERT_EQ(nc_put_var1_int(file, variable, &index, &address), NC_NOERR);
        ASSERT_EQ(nc_close(file), NC_NOERR);
        TGrib grib;
        ASSERT_EQ(setup.LoadNames(grib, "icon.grb2").size(), 3u) << grib.ErrorText.constData();
        ExpectRows(*grib.Record(1), {IconRemapM, 100500, 100500, 100500, 100200, IconRemapM, 100000, 100100, 100400,
                                     100400, 100400, 100400});
    }
}
