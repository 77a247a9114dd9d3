/*
 * Loads GRIB fixtures into TGrib and compares the decoded records with values worked out from the
 * formula the fixtures were coded by, so most tests need no stored result tables. Bytes go from a
 * fixture, whole or altered and written to a temporary folder, through LoadFiles or LoadFile into
 * records, and are read back with GetValue by row and column or GetValueAtLatLon by position.
 * Other tests fill a TGribRecord by hand to check interpolation, merging and unit conversion
 * without a file. Load failures are judged by record count and ErrorText together, because a load
 * can succeed and still leave an error text.
 */
#include "Grib.h"
#include "GribNames.h"
#include "GribRecord.h"

#include "DateTimeUtils.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Nothing is put between folder and name, so BREVANT_TEST_DATA has to end with a slash. Names may
// hold a subfolder, as in "grib2/multi.grb2".
QByteArray DataFile(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + name;
}

// A file that can't be opened fails the running test but doesn't stop it: the caller goes on with
// an empty array.
QByteArray ReadBytes(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.constData();
    return file.readAll();
}

// An existing file of that name is replaced, which lets the loops below reuse one name for
// thousands of variants. The local QFile closes on return, so the bytes are flushed before the
// caller loads the path.
QByteArray GribWriteTemp(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    QFile file(QString::fromLocal8Bit(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Codes of every fixture field (see make_grib1.py).
quint32 Code(int k, int bits)
{
    // The modulus keeps each code within its bit width, and the step of 37 makes neighbours
    // differ, so a value read from the wrong place shows up. With 8 bits, point 1 has code 42 and
    // point 7 has 264 % 256 = 8.
    return quint32((k * 37 + 5) % (1 << bits));
}

// The GRIB packing formula: (reference + code * 2^e) / 10^d. Point 1 of an 8-bit field with ref
// -2.5, e -2 and d 0 gives -2.5 + 42 / 4 = 8.
float Expected(int k, int bits, double ref, int e, int d)
{
    return float((ref + std::ldexp(double(Code(k, bits)), e)) / std::pow(10.0, d));
}

// Offsets of the messages of a fixture, from their stated lengths.
std::vector<int> MessageOffsets(const QByteArray& bytes)
{
    // Hops from message to message by the stated lengths and searches for "GRIB" only once, so it
    // suits edition 1 files whose messages follow each other without a gap. Edition 2 keeps its
    // length elsewhere.
    std::vector<int> offsets;
    int at = bytes.indexOf("GRIB");
    while (at >= 0 && at + 8 <= bytes.size()) {
        offsets.push_back(at);
        // ReadUIntBE counts octets from 1: the length in octets 5 to 7 is at array indexes 4 to 6.
        // Code that patches the same field through QByteArray uses + 4.
        at += int(ReadUIntBE(bytes, at + 5, 3));
    }
    return offsets;
}

// A TDateTime counts days, so kGribRun + 0.25 in the tests is six hours later, 18:00.
const TDateTime kGribRun = EncodeDateTime(2024, 3, 5, 12);

}  // namespace

// Widths that are no multiple of 8 put values across octet borders, which is where bit reading
// goes wrong first. Each width has its own pressure level, so the level finds the field.
TEST(GribDecode, SimplePackingOfSeveralBitWidths)
{
    struct Case { int level; int bits; };
    const Case cases[] = {{850, 8}, {700, 12}, {500, 16}, {300, 5}, {200, 24}};
    // Both ways of reading have to agree: true unpacks all values into Values during the load,
    // false leaves Values empty and GetValue takes each value from the packed bits.
    for (bool unpackNow : {true, false}) {
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(DataFile("widths.grb"), true, true, unpackNow));
        ASSERT_EQ(grib.GetRecordCount(), 5);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "bits " << c.bits << " unpackNow " << unpackNow);
            const int index = grib.FindRecord(11, 100, c.level, kGribRun + 0.25);
            ASSERT_GE(index, 0);
            const TGribRecord& r = *grib.Record(index);
            EXPECT_EQ(r.BitsPerValue, c.bits);
            // Not an exact count, since packed data fills whole octets: 15 values of 5 bits need
            // 75 bits, and the 80 bits of 10 octets have room for 16.
            EXPECT_GE(r.PackedCount, 15);
            EXPECT_EQ(r.Grid.Rows, 3);
            EXPECT_EQ(r.Grid.Cols, 5);
            EXPECT_EQ(r.Values.empty(), !unpackNow);
            EXPECT_DOUBLE_EQ(r.RefTime, kGribRun);
            EXPECT_EQ(r.GetForecastHours(), 6);
            EXPECT_EQ(r.Centre, 7);
            EXPECT_EQ(r.ProcessId, 81);
            EXPECT_EQ(r.GetRefTimeText(), "2024/03/05 12:00:00");
            for (int k = 0; k < 15; ++k)
                EXPECT_FLOAT_EQ(r.GetValue(k / 5, k % 5, false, true), Expected(k, c.bits, -2.5, -2, 0)) << k;
        }
    }
}

// With a bitmap only the present points have a code, so the n-th code belongs to the n-th set bit
// and not to point n. The constant field has a bitmap as well and must still report its absent
// points as missing.
TEST(GribDecode, BitmapAndConstantField)
{
    const int pattern[16] = {1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0};
    for (bool unpackNow : {true, false}) {
        SCOPED_TRACE(unpackNow);
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(DataFile("bitmap.grb"), true, true, unpackNow));
        ASSERT_EQ(grib.GetRecordCount(), 2);
        const TGribRecord& pressure = *grib.Record(0);
        const TGribRecord& constant = *grib.Record(1);
        EXPECT_TRUE(pressure.HasBitmap);
        // Counts the present points passed so far, which is the index of the next code. It grows
        // only at the end of a present point: point 2 is the second one present and so takes code
        // 1.
        int present = 0;
        for (int p = 0; p < 16; ++p) {
            SCOPED_TRACE(p);
            if (!pattern[p]) {
                EXPECT_EQ(pressure.GetValue(p / 4, p % 4, false, true), GribNoValue);
                EXPECT_EQ(constant.GetValue(p / 4, p % 4, false, true), GribNoValue);
                continue;
            }
            EXPECT_FLOAT_EQ(pressure.GetValue(p / 4, p % 4, false, true), Expected(present, 8, 100000, 0, 0));
            // The last argument of GetValue asks for the raw value. With false the pressure comes
            // in hPa: point 2 holds 100042 Pa and reads 1000.42.
            EXPECT_FLOAT_EQ(pressure.GetValue(p / 4, p % 4, false, false),
                            Expected(present, 8, 100000, 0, 0) / 100);  // hPa
            EXPECT_FLOAT_EQ(constant.GetValue(p / 4, p % 4, false, true), 0.5f);
            ++present;
        }
        // The bitmap cursor also walks backwards.
        EXPECT_FLOAT_EQ(pressure.GetValue(0, 2, false, true), Expected(1, 8, 100000, 0, 0));
        // BitmapPosition gives the index of a point's packed value, or -1 for an absent point.
        // Eleven bits of the pattern are set and point 14 has the last of them, hence 10.
        EXPECT_EQ(pressure.BitmapPosition(1), -1);
        EXPECT_EQ(pressure.BitmapPosition(15), -1);
        EXPECT_EQ(pressure.BitmapPosition(14), 10);
    }
}

// The signs of DLat and DLon carry the scanning direction, and an increment that is absent or
// rounded in the file is worked out from the first and last coordinates and the point count.
TEST(GribDecode, ScanningModesAndIncrements)
{
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(DataFile("scans.grb"), true, true, true));
    ASSERT_EQ(grib.GetRecordCount(), 4);

    // With Dj all ones the file states no row increment, so the 1 degree here can only come from
    // La1, La2 and the number of rows.
    const TGribGrid& southToNorth = grib.Record(0)->Grid;  // Dj all ones
    EXPECT_DOUBLE_EQ(southToNorth.La1, -10);
    EXPECT_DOUBLE_EQ(southToNorth.DLat, 1);
    EXPECT_DOUBLE_EQ(southToNorth.DLon, 1);

    // 667 millidegrees would drift off the columns. The edges give exactly two thirds of a degree,
    // negative because the columns run westwards.
    const TGribGrid& eastToWest = grib.Record(1)->Grid;  // Di = 667
    EXPECT_DOUBLE_EQ(eastToWest.DLon, -2.0 / 3.0);
    EXPECT_DOUBLE_EQ(eastToWest.DLat, -1);

    // The file stores this field column by column, so with three rows the point at row r, column c
    // is number c * 3 + r. Callers still ask by row and column: row 2, column 3 is point 11, which
    // reads (100 + 156 / 2) / 10 = 17.8.
    const TGribRecord& columns = *grib.Record(2);
    EXPECT_TRUE(columns.ColumnMajor);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(columns.GetValue(r, c, false, true), Expected(c * 3 + r, 8, 100, -1, 1)) << r << c;
    // Read straight from the packed data, the column order is kept too.
    TGrib packed;
    ASSERT_TRUE(packed.LoadFiles(DataFile("scans.grb"), true, true, false));
    EXPECT_FLOAT_EQ(packed.Record(2)->GetValue(2, 3, false, true), Expected(3 * 3 + 2, 8, 100, -1, 1));

    EXPECT_DOUBLE_EQ(grib.Record(3)->Grid.DLat, 1.0 / 3.0);
}

TEST(GribDecode, IncrementsCutToMillidegreesFollowTheGridEdges)
{
    // Di = 281 stands for 0.28125 degrees: the last of 129 columns lies at 36 E, not 35.968 (rows
    // keep Dj, as ecCodes places them).
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(DataFile("increments.grb"), true, true, true));
    ASSERT_EQ(grib.GetRecordCount(), 1);
    const TGribRecord& r = *grib.Record(0);
    EXPECT_DOUBLE_EQ(r.Grid.DLon, 0.28125);
    EXPECT_DOUBLE_EQ(r.Grid.DLat, -0.281);
    struct Case { double lat, lon; int point; };
    // The third case checks both axes at once: row 1 lies at 9 - 0.281 = 8.719 and column 127 at
    // 127 * 0.28125 = 35.71875, so its point number is 129 + 127.
    const Case cases[] = {{9, 36, 128}, {9, 18, 64}, {8.719, 35.71875, 129 + 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon);
        EXPECT_FLOAT_EQ(r.GetValueAtLatLon(c.lat, c.lon, true, false), Expected(c.point, 8, 100, -1, 1));
    }
}

TEST(GribDecode, EastToWestColumnsAcrossGreenwich)
{
    // Columns run westwards from 20 E over 0 to 340 E (20 W); rows from 50 N to 40 N.
    TGribRecord r;
    r.Grid.La1 = 50;
    r.Grid.La2 = 40;
    r.Grid.DLat = -10;
    r.Grid.Lo1 = 20;
    r.Grid.Lo2 = 340;
    r.Grid.DLon = -10;
    r.Grid.Rows = 2;
    r.Grid.Cols = 5;
    r.Values = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14};
    // A column of -1 marks a position between columns, where only the blended value is checked. At
    // 45 N 5 E the corners are 1, 2, 11 and 12, mean 6.5.
    struct Case { double lat, lon; int column; float value; };
    const Case cases[] = {
        {50, 20, 0, 0}, {50, 10, 1, 1}, {50, 0, 2, 2}, {50, 360, 2, 2}, {40, -10, 3, 13}, {40, 350, 3, 13},
        {50, -20, 4, 4}, {50, 340, 4, 4}, {45, 5, -1, 6.5f}, {45, -15, -1, 8.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon);
        if (c.column >= 0) {
            EXPECT_EQ(r.LonToCol(c.lon), c.column);
        }
        EXPECT_FLOAT_EQ(r.GetValueAtLatLon(c.lat, c.lon, true, false), c.value);
    }
    // 30 E and 330 E lie just outside the two edges, 20 E and 340 E. The grid doesn't go round the
    // earth, so nothing may be blended between its last and first columns.
    EXPECT_EQ(r.GetValueAtLatLon(45, 30, true, false), GribNoValue);
    EXPECT_EQ(r.GetValueAtLatLon(45, 330, true, false), GribNoValue);
}

TEST(GribDecode, GlobalGridsHaveACellBetweenTheirLastAndFirstColumns)
{
    // Four columns 90 degrees apart all round the earth, eastwards from 0 E or westwards from 270 E:
    // between 270 E and 360 E a position takes both edge columns, as anywhere else on the grid.
    struct Grid { double lo1, lo2, dlon; std::vector<float> row; };
    // Both grids describe the same field, once eastwards and once westwards, so one list of cases
    // serves both. At 337.5 E the weights are 0.25 for the 30 at 270 E and 0.75 for the 0 at 0 E,
    // which gives 7.5.
    const Grid grids[] = {{0, 270, 90, {0, 10, 20, 30}}, {270, 0, -90, {30, 20, 10, 0}}};
    struct Case { double lon; float value; };
    const Case cases[] = {{315, 15}, {-45, 15}, {337.5, 7.5}, {270, 30}, {359.999, 0}, {45, 5}};
    for (const Grid& grid : grids) {
        TGribRecord r;
        r.Grid.La1 = 10;
        r.Grid.La2 = 0;
        r.Grid.DLat = -10;
        r.Grid.Rows = 2;
        r.Grid.Lo1 = grid.lo1;
        r.Grid.Lo2 = grid.lo2;
        r.Grid.DLon = grid.dlon;
        r.Grid.Cols = 4;
        for (int k = 0; k < 8; ++k)
            r.Values.push_back(grid.row[size_t(k % 4)]);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "Lo1 " << grid.lo1 << " at " << c.lon);
            EXPECT_NEAR(r.GetValueAtLatLon(5, c.lon, true, false), c.value, 1e-3);
            // The containment test must agree with the interpolation: a position in the closing
            // cell counts as inside the grid.
            EXPECT_TRUE(GridContainsPoint(r.Grid, 5, c.lon));
        }
    }
}

TEST(GribDecode, LongitudesAcrossTheDateLine)
{
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(DataFile("dateline.grb"), true, true, true));
    ASSERT_EQ(grib.GetRecordCount(), 3);
    const TGribRecord& u = *grib.Record(0);
    EXPECT_DOUBLE_EQ(u.Grid.Lo1, 170);
    EXPECT_DOUBLE_EQ(u.Grid.Lo2, 190);
    EXPECT_DOUBLE_EQ(u.Grid.DLon, 5);
    EXPECT_DOUBLE_EQ(u.Grid.DLat, -5);
    // Longitudes are brought into the grid's own range before the column is worked out: -175 is
    // 185, and (185 - 170) / 5 = 3.
    EXPECT_EQ(u.LonToCol(-175), 3);
    EXPECT_EQ(u.LonToCol(170), 0);
    EXPECT_EQ(u.LatToRow(0), 2);
    EXPECT_FLOAT_EQ(u.GetValueAtLatLon(10, -175, true, false), Expected(3, 8, -10, -2, 0));
    EXPECT_FLOAT_EQ(u.GetValueAtLatLon(10, 180, true, false), Expected(2, 8, -10, -2, 0));
    // The middle of a cell whose corners are points 2, 3, 7 and 8 of the five-column grid. Their
    // values 9.75, 19, -8 and 1.25 average 5.5.
    const float between = u.GetValueAtLatLon(7.5, -177.5, true, false);
    const float corners = (Expected(2, 8, -10, -2, 0) + Expected(3, 8, -10, -2, 0) + Expected(7, 8, -10, -2, 0) +
                           Expected(8, 8, -10, -2, 0)) / 4;
    EXPECT_NEAR(between, corners, 1e-4);
    EXPECT_TRUE(GridContainsPoint(u.Grid, 5, -171));
    // 530 is 170 after one full turn and so lies on the first column. In the next line -160
    // becomes 200, past the last column at 190.
    EXPECT_TRUE(GridContainsPoint(u.Grid, 5, 530));
    EXPECT_FALSE(GridContainsPoint(u.Grid, 5, -160));
    EXPECT_FALSE(GridContainsPoint(u.Grid, 11, 175));

    // West of Greenwich: -10 .. 10 becomes 350 .. 10.
    const TGribRecord& water = *grib.Record(2);
    EXPECT_DOUBLE_EQ(water.Grid.Lo1, 350);
    EXPECT_DOUBLE_EQ(water.Grid.Lo2, 10);
    EXPECT_DOUBLE_EQ(water.Grid.DLon, 10);
    EXPECT_FLOAT_EQ(water.GetValueAtLatLon(1, 0, true, false), Expected(1, 8, 100, -1, 1));
    EXPECT_FLOAT_EQ(water.GetValueAtLatLon(0, -10, false, false), Expected(3, 8, 100, -1, 1));  // below 150 K

    // U and V carry the same values: the wind blows from the south-west or the north-east.
    const TGribPoint point{10, 170, kGribRun + 0.25};
    const TGribWind wind = grib.GetWindAt(point, 10);
    // Point 0 decodes to -10 + 5 / 4 = -8.75 m/s, about -17 knots. U and V are both negative, so
    // the wind blows towards the south-west and its direction, where it comes from, is 45 degrees.
    const double knots = Expected(0, 8, -10, -2, 0) * 1.9426;
    EXPECT_NEAR(wind.Speed, std::sqrt(2.0) * std::fabs(knots), 1e-3);
    EXPECT_NEAR(wind.Direction, knots < 0 ? 45 : 225, 1e-3);
    EXPECT_EQ(wind.Gust, GribNoValueDouble);
    // 100 E is outside the grid. The speed then is the missing value rather than 0, which would
    // read as calm.
    EXPECT_EQ(grib.GetWindAt(TGribPoint{10, 100, kGribRun + 0.25}, 10).Speed, GribNoValueDouble);
}

TEST(GribFind, ByNameLevelAndValidTime)
{
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(DataFile("times.grb"), true, true, true));
    // The two runs of TMP with the same valid time stay two records.
    ASSERT_EQ(grib.GetRecordCount(), 4);
    const TDateTime valid = kGribRun + 0.25;
    const int tmp = grib.FindRecordByName(QByteArrayLiteral("TMP/105.2"), valid);
    ASSERT_EQ(tmp, 3);  // the newer run
    // Valid times need not match exactly: a record 20 minutes away is still found, one 40 minutes
    // away is not. A day has 1440 minutes.
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("TMP/105.2"), valid + 20.0 / 1440), 3);
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("TMP/105.2"), valid + 40.0 / 1440), -1);
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("TMP"), valid), 3);
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("TMP/105"), valid), -1);  // level 105, any type
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("TMP/100.2"), valid), -1);
    EXPECT_EQ(grib.FindRecordByHours(11, -1, -1, 0), 3);
    EXPECT_EQ(grib.FindRecordByHours(2, 102, 0, 300), 1);

    const TGribRecord& accumulation = *grib.Record(0);
    EXPECT_EQ(accumulation.TimeRange, 4);
    // P2 is in days like the other times, so 0.25 is the six-hour end of the accumulation. Without
    // raw, the total of 5 is divided by those six hours.
    EXPECT_DOUBLE_EQ(accumulation.P2, 0.25);
    EXPECT_FLOAT_EQ(accumulation.GetValue(0, 0, false, false), 5.0f / 6);  // 6-hour total in mm/h
    EXPECT_EQ(grib.Record(1)->GetForecastHours(), 300);

    EXPECT_EQ(grib.GetParameterList(-1, true), "A PCP/1.0,PRMSL/102.0,TMP/105.2");
    EXPECT_EQ(grib.GetParameterList(6, false), "A PCP,TMP");
    // Hours are listed once each, in record order and not sorted. Six hours occurs for the
    // precipitation and for the older TMP run but appears only at the first.
    EXPECT_EQ(grib.GetForecastHoursList(-1), "6,300,0");
    EXPECT_EQ(grib.GetLevelList(11, -1), "105.2");
    EXPECT_EQ(grib.GetValidTimeList(), "2024/03/05 18:00:00,2024/03/18 00:00:00");
    const float newer = grib.GetValueAt(QByteArrayLiteral("TMP/105.2"), TGribPoint{10, 0, valid}, true);
    EXPECT_FLOAT_EQ(newer, Expected(0, 8, 90, -1, 1));

    int param = 0, type = 0, level = 0;
    // Level type 102, mean sea level, has no level value, so the 7 after the dot is dropped and
    // the name still finds a record stored with level 0.
    TGrib::ParseRecordName(QByteArrayLiteral("PRMSL/102.7"), param, type, level);
    EXPECT_EQ(param, 2);
    EXPECT_EQ(type, 102);
    EXPECT_EQ(level, 0);
    TGrib::ParseRecordName(QByteArrayLiteral("U GRD/105.10"), param, type, level);
    EXPECT_EQ(param, 33);
    EXPECT_EQ(type, 105);
    EXPECT_EQ(level, 10);
}

TEST(GribFind, ParametersWithoutANumberGoByTheirName)
{
    // Two edition-2 parameters outside the edition-1 table (both number 0) and an edition-1 number
    // without a name: a style line or readout naming one finds that one.
    TGrib grib;
    // A search by number alone would return the first record for any name the table doesn't know,
    // because such names all give 0. The name has to decide there, and the number only where the
    // record has no name, as with 250.
    const struct {
        const char* name;
        int number;
    } records[] = {{"0.190.77", 0}, {"0.191.5", 0}, {"", 250}};
    for (const auto& r : records) {
        auto* record = new TGribRecord;
        record->Edition = 1;
        record->ParamName = r.name;
        record->ParamNumber = r.number;
        record->LevelType = 1;
        record->RefTime = 45000;
        grib.AddRecord(record, false);
    }
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("0.190.77/1.0"), 45000), 0);
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("0.191.5/1.0"), 45000), 1);
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("250/1.0"), 45000), 2);
    // The name fits the second record here, but the level doesn't. The next two lines fail on the
    // valid time, one day off, and on a name that no record has.
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("0.191.5/100.500"), 45000), -1);
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("0.191.5/1.0"), 45001), -1);
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("0.192.1/1.0"), 45000), -1);
}

TEST(GribLoad, MaskTilesReloadAndGetRecord)
{
    TGrib masked;
    // Mask entries are separated by semicolons and name a parameter with its level. Two of the
    // file's five levels pass, and leaving out the rest is no error.
    const QByteArray mask = QByteArrayLiteral("TMP/100.500;TMP/100.850");
    ASSERT_TRUE(masked.LoadFiles(DataFile("widths.grb"), true, true, true, nullptr, &mask));
    EXPECT_EQ(masked.GetRecordCount(), 2);
    EXPECT_TRUE(masked.ErrorText.isEmpty());

    TGrib grib;
    // Paths are separated by commas and may stand in quotes. Both files hold the same field for
    // neighbouring areas, so they end up as one record.
    ASSERT_TRUE(grib.LoadFiles(QByteArray(DataFile("west.grb") + ",\"" + DataFile("east.grb") + '"'), true,
                               true, true));
    ASSERT_EQ(grib.GetRecordCount(), 1);
    const TGribRecord& joined = *grib.Record(0);
    EXPECT_EQ(joined.Grid.Cols, 5);
    EXPECT_EQ(joined.Grid.Rows, 2);
    EXPECT_DOUBLE_EQ(joined.Grid.Lo2, 4);
    EXPECT_FLOAT_EQ(joined.GetValue(0, 0, false, true), Expected(0, 8, 1000, 0, 0));
    EXPECT_FLOAT_EQ(joined.GetValue(0, 2, false, true), Expected(0, 8, 2000, 0, 0));  // the second file wins
    // The second file covers columns 2 to 4 of the union, so its point 5, row 1 and its third
    // column, lands at column 4.
    EXPECT_FLOAT_EQ(joined.GetValue(1, 4, false, true), Expected(5, 8, 2000, 0, 0));

    // The same unchanged files again without clearing: nothing is read.
    ASSERT_TRUE(grib.LoadFiles(QByteArray(DataFile("west.grb") + ',' + DataFile("east.grb")), false, true, true));
    EXPECT_EQ(grib.GetRecordCount(), 1);

    TGrib sized;
    ASSERT_TRUE(sized.LoadFiles(DataFile("bitmap.grb"), true, true, true));
    // Asking GetRecord for an index past the end extends the list: the file gave 2 records, and
    // index 5 makes 6. Code that only wants to look at records should stay below GetRecordCount.
    sized.GetRecord(5);
    EXPECT_EQ(sized.GetRecordCount(), 6);
    EXPECT_EQ(sized.GetRecord(-1), nullptr);
}

namespace {

// A piece of one 2 m temperature field, rows at 10 N and 0, without values.
std::unique_ptr<TGribRecord> TwoRowPiece(double lo1, double lo2, double dlon, int cols)
{
    // Parameter, level and rows are the same for every piece, so that pieces differ only in their
    // columns and MergeRecord can take them for parts of one field. The caller has to add 2 * cols
    // values.
    auto r = std::make_unique<TGribRecord>();
    r->ParamNumber = 11;
    r->LevelType = 105;
    r->LevelValue = 2;
    r->Grid.La1 = 10;
    r->Grid.La2 = 0;
    r->Grid.DLat = -10;
    r->Grid.Rows = 2;
    r->Grid.Lo1 = lo1;
    r->Grid.Lo2 = lo2;
    r->Grid.DLon = dlon;
    r->Grid.Cols = cols;
    return r;
}

}  // namespace

TEST(GribLoad, PieceJoinedWithAFieldAllRoundTheEarth)
{
    // A global field every 90 degrees (0 to 270) and a piece of it from 270 E over 0 to 90 E: in
    // either order the union keeps all four columns, and the piece read second wins where both lie.
    const auto field = [](double lo1, double lo2, int cols, float base) {
        auto r = TwoRowPiece(lo1, lo2, 90, cols);
        for (int k = 0; k < 2 * cols; ++k)
            r->Values.push_back(base + float(k));
        return r;
    };
    struct Case { bool globalFirst; float expected[4]; };
    // Global values 100.. by column 0, 90, 180, 270; piece values 200.. by column 270, 0, 90.
    const Case cases[] = {{true, {201, 202, 102, 200}}, {false, {100, 101, 102, 103}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globalFirst);
        auto global = field(0, 270, 4, 100);
        auto piece = field(270, 90, 3, 200);
        TGribRecord& first = c.globalFirst ? *global : *piece;
        const TGribRecord& second = c.globalFirst ? *piece : *global;
        ASSERT_TRUE(first.MergeRecord(second));
        EXPECT_EQ(first.Grid.Cols, 4);
        EXPECT_EQ(first.Grid.Rows, 2);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(first.GetValueAtLatLon(10, 90.0 * k, true, false), c.expected[k]) << 90 * k;
    }
}

TEST(GribLoad, PiecesJoinWhereverTheyLie)
{
    // Two pieces of one field, their values the longitude (plus 1000 on the second row): joined in
    // either order, every point of each is found at its own place. Pieces wider than half a turn,
    // half a turn apart and running westwards lost points or put them in the wrong columns.
    const auto piece = [](double lo1, double dlon, int cols) {
        auto r = TwoRowPiece(lo1, lo1 + (cols - 1) * dlon, dlon, cols);
        for (int row = 0; row < 2; ++row) {
            // fmod keeps the sign of its argument, so 720 is added first to make longitudes down
            // to -300 positive: -100 becomes 620 and then 260. Points where two pieces overlap
            // thus hold equal values, and the order of merging can't change what is expected.
            for (int c = 0; c < cols; ++c)
                r->Values.push_back(float(std::fmod(lo1 + c * dlon + 720, 360.0) + 1000 * row));
        }
        return r;
    };
    struct Case { const char* name; double lo1A; int colsA; double lo1B; int colsB; double dlon; int cols; };
    // The last number is the column count of the union. Columns 40 to 0 and 80 to 60 by -10 make
    // 9, including 50 E, which neither piece has. Pieces that together pass a full turn stop at 12
    // columns of 30 degrees, without a repeated meridian.
    const Case cases[] = {
        {"wide, then a piece past its end", 0, 10, 300, 2, 30, 12},
        {"wide across 0, then a piece east of it", -100, 11, 120, 2, 20, 13},
        {"half a turn apart", 0, 6, 180, 6, 30, 12},
        {"westwards, overlapping over 0", 40, 5, 20, 5, -10, 7},
        {"westwards, with a gap", 40, 5, 80, 3, -10, 9},
        {"together more than a turn", 0, 11, 270, 5, 30, 12},
        {"westwards, together more than a turn", 0, 11, 90, 5, -30, 12},
    };
    for (const Case& c : cases) {
        for (bool aFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (aFirst ? "" : ", second first"));
            auto a = piece(c.lo1A, c.dlon, c.colsA);
            auto b = piece(c.lo1B, c.dlon, c.colsB);
            TGribRecord& first = aFirst ? *a : *b;
            const TGribRecord& second = aFirst ? *b : *a;
            // MergeRecord changes the first record in place, so the pieces are copied beforehand
            // to know which points each of them brought.
            const TGribRecord onlyA = *a, onlyB = *b;
            ASSERT_TRUE(first.MergeRecord(second));
            EXPECT_EQ(first.Grid.Cols, c.cols);
            for (const TGribRecord* p : {&onlyA, &onlyB}) {
                for (int col = 0; col < p->Grid.Cols; ++col) {
                    const double lon = p->Grid.Lo1 + col * p->Grid.DLon;
                    const float expected = float(std::fmod(lon + 720, 360.0));
                    EXPECT_FLOAT_EQ(first.GetValueAtLatLon(10, lon, true, false), expected) << lon;
                    EXPECT_FLOAT_EQ(first.GetValueAtLatLon(0, lon, true, false), expected + 1000) << lon;
                }
            }
        }
    }
}

TEST(GribLoad, HeaderTextAndRejectedRecords)
{
    struct Case { const char* file; bool ok; int records; const char* error; };
    // A refused message doesn't fail the load while another record is stored, so some cases expect
    // success and an error text together. A null error means that any text will do, but there must
    // be one.
    const Case cases[] = {
        {"prefix150.grb", true, 1, ""},
        {"prefix190.grb", false, 0, "Grib file format error - \"GRIB\" header not found"},
        {"nogds.grb", true, 1, "No GDS grid definition, unsupported grid-format (255)"},
        {"short-data.grb", true, 1, "Packed data shorter than the grid (30 x 40)"},
        {"missing.grb", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TGrib grib;
        EXPECT_EQ(grib.LoadFiles(DataFile(c.file), true, true, true), c.ok);
        EXPECT_EQ(grib.GetRecordCount(), c.records);
        if (c.error)
            EXPECT_EQ(grib.ErrorText, c.error);
        else
            EXPECT_FALSE(grib.ErrorText.isEmpty());
    }
}

TEST(GribLoad, TruncatedAndCorruptFilesFailCleanly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray good = ReadBytes(DataFile("widths.grb"));
    const std::vector<int> offsets = MessageOffsets(good);
    ASSERT_EQ(offsets.size(), 5u);

    // Every length of a cut file: the whole messages before the cut are read.
    for (int size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        TGrib grib;
        // Counts the messages that end at or before the cut. They lie one after another, so this
        // is also the index of the message that was cut.
        const int whole = int(std::count_if(offsets.begin(), offsets.end(), [&](int at) {
            return at + int(ReadUIntBE(good, at + 5, 3)) <= size;
        }));
        grib.LoadFile(GribWriteTemp(dir, "cut.grb", good.left(size)), nullptr, true, true, nullptr);
        EXPECT_EQ(grib.GetRecordCount(), whole);
        // An error is expected only once more than 16 octets of the cut message are left; with a
        // shorter remainder the text is not checked. The min keeps the index valid when all five
        // messages are whole, since the offset is read before whole < 5 is tested.
        if (size > offsets[size_t(std::min(whole, 4))] + 16 && whole < 5) {
            EXPECT_EQ(grib.ErrorText, "Grib file format error-- file too short");
        }
    }

    // A damaged terminator loses only its own message.
    QByteArray damaged = good;
    // The octet before the third message is the last 7 of the second message's "7777". That
    // message holds the 700 hPa level, the one not found below.
    damaged[offsets[2] - 1] = 'X';
    TGrib resynced;
    EXPECT_TRUE(resynced.LoadFile(GribWriteTemp(dir, "damaged.grb", damaged), nullptr, true, true, nullptr));
    EXPECT_EQ(resynced.GetRecordCount(), 4);
    EXPECT_EQ(resynced.ErrorText, GribTerminatorErrorText);
    EXPECT_EQ(resynced.FindRecord(11, 100, 700, kGribRun + 0.25), -1);

    // Headers whose stated ends hold no terminator, each claiming all but the last octet of the
    // file: each is stepped over by its end alone (reading each up to there took time squared).
    constexpr int kFalseHeaders = 3000;
    QByteArray falseStarts;
    for (int k = 0; k < kFalseHeaders; ++k) {
        // Header k starts at 16 * k and claims (3000 - k) * 16 octets plus the good data less one,
        // so all 3000 point to the same end, one octet before the end of the file.
        const quint32 length = quint32((kFalseHeaders - k) * 16 + good.size() - 1);
        // An edition 2 header of 16 octets: the length takes the last eight, of which the upper
        // four are zero here. The explicit size of 12 is needed because the literal contains zero
        // octets.
        falseStarts += QByteArray("GRIB\0\0\0\x02\0\0\0\0", 12) + char(length >> 24) + char(length >> 16) +
                       char(length >> 8) + char(length);
    }
    TGrib stepped;
    EXPECT_TRUE(stepped.LoadFile(GribWriteTemp(dir, "headers.grb", falseStarts + good), nullptr, true, true, nullptr));
    EXPECT_EQ(stepped.GetRecordCount(), 5);
    EXPECT_EQ(stepped.ErrorText, GribTerminatorErrorText);

    // Stated sizes beyond the data: a huge grid, a huge section, a huge message.
    struct Patch { const char* name; int offset; QByteArray bytes; const char* error; };
    // The first message has an 8-octet section 0 and a 28-octet product definition before the grid
    // description, whose 32 octets the data section follows. The patches below rely on these
    // sizes.
    const int gds = offsets[0] + 8 + 28;
    const int bds = gds + 32;
    // Offsets count from 0, so gds + 6 is the column count and gds + 8 the row count. The "grid"
    // case uses 65534 because 65535 marks a reduced grid, a different refusal tested by the next
    // case. In "rows" a fourth row asks for 20 values where the data was packed for 15.
    const Patch patches[] = {
        {"grid", gds + 6, QByteArray("\xFF\xFE\xFF\xFE", 4), "Grid too large (65534 x 65534)"},
        {"reduced", gds + 6, QByteArray("\xFF\xFF", 2), "Unsupported grid type: reduced (quasi-regular) grid"},
        {"polar", gds + 5, QByteArray("\x05", 1), "Unsupported grid type: polar stereographic (type 5)"},
        {"rows", gds + 8, QByteArray("\x00\x04", 2), "Packed data shorter than the grid (4 x 5)"},
        {"bds", bds, QByteArray("\xFF\xFF\xFF", 3), "Premature end-of-file reading Binary Data Section"},
        {"bdszero", bds, QByteArray("\x00\x00\x00", 3), "Premature end-of-file reading Binary Data Section"},
        {"pds", offsets[0] + 8, QByteArray("\x00\x00\x05", 3), "Grib file format error - file too short"},
        {"bits", bds + 10, QByteArray("\x28", 1), "Unsupported bits per value (40)"},
        {"packing", bds + 3, QByteArray("\x40", 1), "Unsupported GRIB1 packing (flags 40)"},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        QByteArray bytes = good;
        bytes.replace(p.offset, p.bytes.size(), p.bytes);
        TGrib grib;
        // Each patch harms only the first message while its stated total length stays right, so
        // the reader finds the next one and the other four fields load.
        EXPECT_TRUE(grib.LoadFile(GribWriteTemp(dir, "patched.grb", bytes), nullptr, true, true, nullptr));
        EXPECT_EQ(grib.GetRecordCount(), 4);
        EXPECT_EQ(grib.ErrorText, p.error);
    }
    // 0xFFFFFF octets reach far past the end of the file. It is the last message, so the four
    // before it are already stored when the error comes.
    QByteArray longMessage = good;
    longMessage.replace(offsets[4] + 4, 3, QByteArray("\xFF\xFF\xFF", 3));
    TGrib grib;
    EXPECT_TRUE(grib.LoadFile(GribWriteTemp(dir, "long.grb", longMessage), nullptr, true, true, nullptr));
    EXPECT_EQ(grib.GetRecordCount(), 4);
    EXPECT_EQ(grib.ErrorText, "Grib file format error-- file too short");

    // Any single byte set to 0xFF or 0x00: no crash, no read outside the data (ASan).
    for (int at = 0; at < good.size(); ++at) {
        for (char value : {'\xFF', '\x00'}) {
            QByteArray bytes = good;
            bytes[at] = value;
            TGrib any;
            // The result is not checked, as many of these changes leave a readable file. What
            // matters is that loading and the reads below, including the very last grid point,
            // stay within the data.
            any.LoadFile(GribWriteTemp(dir, "byte.grb", bytes), nullptr, true, true, nullptr);
            for (int k = 0; k < any.GetRecordCount(); ++k) {
                const TGribRecord& r = *any.Record(k);
                r.GetValueAtLatLon(9.5, 1.5, false, true);
                r.GetValue(r.Grid.Rows - 1, r.Grid.Cols - 1, false, false);
            }
        }
    }
}

TEST(GribLoad, GridPointsAreBoundedByTheFileSize)
{
    QTemporaryDir dir;
    const QByteArray good = ReadBytes(DataFile("widths.grb"));
    const int length = int(ReadUIntBE(good, 5, 3));
    // Constant fields (0 bits per value) of 200 x 200 points: no data, whatever the grid.
    QByteArray constant = good.left(length);
    // Section lengths are read from the message rather than assumed: octet 9 starts the product
    // definition, and octet gds + 1 the grid description.
    const int gds = 8 + int(ReadUIntBE(constant, 9, 3));
    const int bds = gds + int(ReadUIntBE(constant, gds + 1, 3));
    // 0x00C8 is 200, for columns and rows alike. With 0 bits per value every point equals the
    // reference value, so 40000 points need no data octets.
    constant.replace(gds + 6, 4, QByteArray("\0\xC8\0\xC8", 4));
    constant[bds + 10] = 0;
    QByteArray bytes;
    for (int k = 1; k <= 4; ++k) {
        constant[8 + 8] = char(k);  // a parameter of its own
        bytes += constant;
    }
    const QByteArray path = GribWriteTemp(dir, "constant.grb", bytes);
    TGrib all;
    EXPECT_TRUE(all.LoadFile(path, nullptr, true, true, nullptr));
    EXPECT_EQ(all.GetRecordCount(), 4);
    EXPECT_EQ(all.Record(3)->GetValue(199, 199, false, true), all.Record(3)->GetValue(0, 0, false, true));
    // Without the floor, 256 points for each octet: two of the fields.
    TGrib bounded;
    bounded.PointsBudgetFloor = 0;
    // Guards the test's own premise: three fields need 120000 points, and the file must be too
    // small to allow that many. If the fixture grew, this line would fail instead of the record
    // count below.
    ASSERT_LT(TGrib::PointsPerFileOctet * bytes.size(), 3 * 200 * 200);
    EXPECT_TRUE(bounded.LoadFile(path, nullptr, true, true, nullptr));
    EXPECT_EQ(bounded.GetRecordCount(), 2);
    EXPECT_EQ(bounded.ErrorText, "Grib file holds more grid points than its size allows (200 x 200), record skipped");
}

namespace {

// What a load left: each record's key, grid and values (bit for bit), and the last error.
QByteArray GribLoadSummary(const TGrib& grib)
{
    // Values go in as hexadecimal of their memory, so even a difference in the last bit of a float
    // changes the text. Records are listed in stored order, which makes a changed order show as
    // well.
    QByteArray text = "error=" + grib.ErrorText + '\n';
    for (int k = 0; k < grib.GetRecordCount(); ++k) {
        const TGribRecord& r = *grib.Record(k);
        text += r.ParamName + ' ' + QByteArray::number(r.ParamNumber) + '/' + QByteArray::number(r.LevelType) + '.' +
                QByteArray::number(r.LevelValue) + " t=" + QByteArray::number(r.GetValidTime(), 'g', 12) + ' ' +
                QByteArray::number(r.Grid.Rows) + 'x' + QByteArray::number(r.Grid.Cols) + " at " +
                QByteArray::number(r.Grid.La1) + ',' + QByteArray::number(r.Grid.Lo1) + " values " +
                QByteArray(reinterpret_cast<const char*>(r.Values.data()), qsizetype(r.Values.size() * sizeof(float)))
                    .toHex() +
                '\n';
    }
    return text;
}

// The file loaded with every message on the loading thread, and with the messages after the
// first on worker threads.
void ExpectParallelLoadAsSequential(const QByteArray& path, bool expectThreads)
{
    // One hour is never reached, so the first load stays on its own thread, and zero hands over
    // work as soon as it can. Damaged files may fail to load, which is why the two results are
    // compared with each other and not with true.
    TGrib sequential, parallel;
    sequential.ParallelAfter = std::chrono::hours(1);
    parallel.ParallelAfter = std::chrono::milliseconds(0);
    const bool loaded = sequential.LoadFiles(path, true, true, true);
    EXPECT_EQ(parallel.LoadFiles(path, true, true, true), loaded);
    EXPECT_EQ(GribLoadSummary(parallel), GribLoadSummary(sequential));
    EXPECT_EQ(sequential.DecodeThreadsUsed, 1);
    // On a machine where LoadThreadCount is 1 no worker can start, so the thread count is checked
    // only where more are available.
    if (expectThreads && TGrib::LoadThreadCount() > 1) {
        EXPECT_GT(parallel.DecodeThreadsUsed, 1);
    }
}

}  // namespace

TEST(GribLoad, MessagesDecodedInParallelAreStoredAsInSequence)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray widths = ReadBytes(DataFile("widths.grb"));
    const QByteArray multi = ReadBytes(DataFile("grib2/multi.grb2"));
    // Both editions, several fields in one message, complex packing, a refused field, junk between
    // messages, a damaged terminator (found again at the next "GRIB"), a duplicate field (merged
    // into the first), a cut message at the end.
    QByteArray damaged = widths;
    damaged[MessageOffsets(widths)[2] - 1] = 'X';
    const QByteArray mixed = widths + multi + "junk" + ReadBytes(DataFile("grib2/complex.grb2")) +
                             ReadBytes(DataFile("grib2/unsupported.grb2")) + damaged + ReadBytes(DataFile("bitmap.grb")) +
                             ReadBytes(DataFile("grib2/levels.grb2")) + multi.left(multi.size() - 10);
    {
        SCOPED_TRACE("mixed");
        ExpectParallelLoadAsSequential(GribWriteTemp(dir, "mixed.grb", mixed), true);
    }
    // Bytes of a smaller mix set to 0xFF or 0x00 (a sample: each load starts threads): the same
    // records and the same error.
    const QByteArray small = widths + multi;
    for (int at = 0; at < small.size(); at += 16) {
        for (char value : {'\xFF', '\x00'}) {
            SCOPED_TRACE(at);
            QByteArray bytes = small;
            bytes[at] = value;
            ExpectParallelLoadAsSequential(GribWriteTemp(dir, "byte.grb", bytes), false);
            // Stops at the first difference, since one fault in the parallel path would otherwise
            // repeat its long summaries for hundreds of changed bytes.
            if (HasFailure())
                return;
        }
    }
}

TEST(GribValues, UnitsGapsAndInterpolation)
{
    TGribRecord r;
    r.ParamNumber = 11;
    r.Grid.Rows = 2;
    r.Grid.Cols = 7;
    r.Grid.La1 = 1;
    r.Grid.La2 = 0;
    r.Grid.DLat = -1;
    r.Grid.Lo1 = 0;
    r.Grid.Lo2 = 6;
    r.Grid.DLon = 1;
    const float n = GribNoValue;
    r.Values = {100, n, n, n, n, 300, n,   // a gap of 4 is filled
                10, n, n, n, n, n, 16};   // a gap of 5 is not
    EXPECT_FLOAT_EQ(r.GetValue(0, 0, false, false), 100);  // below 150 K: no conversion
    EXPECT_FLOAT_EQ(r.GetValue(0, 5, false, false), 26.85f);
    // Columns wrap round the row of seven: -1 is column 6 and 8 is column 1. Rows don't wrap, so
    // row 2 of two is missing.
    EXPECT_EQ(r.GetValue(0, -1, false, true), n);           // column -1 is the last column
    EXPECT_FLOAT_EQ(r.GetValue(1, -1, false, true), 16);
    EXPECT_FLOAT_EQ(r.GetValue(1, 8, false, true), r.GetValue(1, 1, false, true));
    EXPECT_EQ(r.GetValue(2, 0, false, true), n);
    r.FillGaps();
    ASSERT_TRUE(r.FilledDone);
    // The third argument reads the filled values. The gap between 100 and 300 is filled in five
    // equal steps of 40, so column 2 gets 180.
    EXPECT_FLOAT_EQ(r.GetValue(0, 2, true, true), 180);
    EXPECT_EQ(r.GetValue(1, 3, true, true), n);
    // On a grid point the point's value, whatever its neighbours.
    EXPECT_FLOAT_EQ(r.GetValueAtLatLon(1, 5, true, false), 300);
    // Three missing corners: a weight of 0.25 left is too little, 0.5625 is enough.
    EXPECT_EQ(r.GetValueAtLatLon(0.5, 4.5, true, false), n);
    // GetValueAtLatLon takes raw as its third argument, where GetValue has it fourth. The only
    // present corner has weight 0.75 * 0.75 = 0.5625, and the sum is divided by the weight
    // present, so the result is the full 300. At 0.5, 0.5 two corners of weight 0.25 remain, and
    // (25 + 2.5) / 0.5 = 55.
    EXPECT_FLOAT_EQ(r.GetValueAtLatLon(0.75, 4.75, true, false), 300);
    EXPECT_FLOAT_EQ(r.GetValueAtLatLon(0.5, 0.5, true, false), 55);
    EXPECT_EQ(r.GetValueText(0, 0, QByteArrayLiteral("-"), false), "100.0");  // too wide for 2 decimals
    EXPECT_EQ(r.GetValueText(0, 5, QByteArrayLiteral("-"), false), "26.85");
    EXPECT_EQ(r.GetValueText(0, 1, QByteArrayLiteral("-"), false), "-");
    // The conversion follows the parameter when it changes after a value was read.
    r.ParamNumber = 2;
    EXPECT_FLOAT_EQ(r.GetValue(0, 5, false, false), 3);  // Pa to hPa
    r.ParamNumber = 33;
    EXPECT_FLOAT_EQ(r.GetValue(0, 5, false, false), float(300 * 1.9426));  // m/s to knots

    // Speed and direction become U and V; a missing speed leaves no direction behind as U.
    TGribRecord speed, direction;
    for (TGribRecord* x : {&speed, &direction}) {
        x->LevelType = 1;
        x->Grid.Rows = 1;
        x->Grid.Cols = 3;
    }
    speed.ParamNumber = 32;
    direction.ParamNumber = 31;
    speed.Values = {10, n, 5};
    direction.Values = {90, 180, n};
    // Works in place on both records: the direction record becomes U and the speed record V, and
    // the level becomes 10 m above ground. A wind of 10 from 90 degrees blows westwards, so U is
    // -10 and V is 0.
    speed.ConvertSpeedDirToUV(direction);
    EXPECT_EQ(direction.ParamNumber, 33);
    EXPECT_EQ(speed.ParamNumber, 34);
    EXPECT_EQ(speed.LevelType, 105);
    EXPECT_EQ(direction.LevelValue, 10);
    EXPECT_NEAR(direction.Values[0], -10, 1e-5);
    EXPECT_NEAR(speed.Values[0], 0, 1e-5);
    EXPECT_EQ(direction.Values[1], n);
    EXPECT_NEAR(speed.Values[2], -5, 1e-5);  // missing direction counts as north
}

TEST(GribNames, TablesAndRequestWords)
{
    // A number without a name is returned as its digits. The other way, case and level suffix are
    // ignored, and an unknown name gives 0.
    EXPECT_EQ(GribNumberToName(150), "150");
    EXPECT_EQ(GribNumberToName(33), "U GRD");
    EXPECT_EQ(GribNameToNumber(QByteArrayLiteral("u grd/105.10")), 33);
    EXPECT_EQ(GribNameToNumber(QByteArrayLiteral("NOSUCH")), 0);
    EXPECT_EQ(GribNumberToUnits(11), "K");
    EXPECT_EQ(GribNameToUnits(QByteArrayLiteral("PRMSL")), "Pa");
    EXPECT_EQ(GribNumberToUnits(300), "");
    EXPECT_EQ(Grib2NameToAbbreviation(QByteArrayLiteral("10.0.3")), "HTSGW");
    // U and V of one level become a single word, known fields get their short word, and a name
    // without one passes through unchanged with its level.
    EXPECT_EQ(GribNamesToRequestWords(QByteArrayLiteral("U GRD/105.10,V GRD/105.10,PRMSL/102.0,TMP/100.925")),
              "WIND,MSLP,TMP/100.925");
    EXPECT_EQ(GribNamesToRequestWords(QByteArrayLiteral("UOGRD/1.0,VOGRD/1.0,R H/105.2")), "Current,RH");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    GribWriteTemp(dir, "GribNameList.txt", QByteArrayLiteral("Breeze (GFS)=U_GRD/105.10,V_GRD/105.10\r\n"));
    // The tables are shared by the whole process. The list in the folder takes the place of the
    // built-in words, so PRMSL is no longer shortened. An underscore in the file stands for a
    // space, and the part in brackets is not in the word.
    InitGribNameTables(folder);
    EXPECT_EQ(GribNamesToRequestWords(QByteArrayLiteral("U GRD/105.10,V GRD/105.10,PRMSL/102.0")),
              "Breeze,PRMSL/102.0");
    // Brings the built-in words back, because tests that run later in the same process use the
    // same tables.
    InitGribNameTables();
    EXPECT_EQ(GribNamesToRequestWords(QByteArrayLiteral("PRMSL/102.0")), "MSLP");
}

// ecCodes, when installed, judges the decoded values: every point it lists must read the same.
TEST(GribDecode, AgreesWithEcCodes)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("grib_get_data"));
    if (tool.isEmpty())
        GTEST_SKIP() << "grib_get_data (libeccodes-tools) is not installed";
    for (const char* name : {"widths.grb", "bitmap.grb", "dateline.grb", "times.grb", "west.grb", "scans.grb"}) {
        SCOPED_TRACE(name);
        QProcess process;
        // With -m the tool also lists missing points, marked by the given word, so that absent
        // points are compared too and not just skipped.
        process.start(tool, {QStringLiteral("-m"), QStringLiteral("MISSING"), QString::fromLocal8Bit(DataFile(name))});
        ASSERT_TRUE(process.waitForFinished(20000));
        const QByteArrayList lines = process.readAllStandardOutput().split('\n');
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(DataFile(name), true, true, true));
        // The tool starts each message with a heading line, which moves on to the next record.
        // Starting at -1 makes the first heading select record 0 and lets lines before it be
        // ignored.
        int message = -1, points = 0;
        for (const QByteArray& line : lines) {
            if (line.startsWith("Latitude")) {
                ++message;
                continue;
            }
            const QByteArrayList f = line.simplified().split(' ');
            if (f.size() != 3 || message < 0)
                continue;
            const double lat = f[0].toDouble(), lon = f[1].toDouble();
            if (std::fabs(lat) > 90)  // an increment given as "missing": ecCodes places no row
                continue;
            ASSERT_LT(message, grib.GetRecordCount());
            const float ours = grib.Record(message)->GetValueAtLatLon(lat, lon, true, false);
            if (f[2] == "MISSING") {
                EXPECT_EQ(ours, GribNoValue) << message << " " << lat << " " << lon;
            } else {
                const double theirs = f[2].toDouble();
                // The allowed difference is mostly relative because the tool prints a limited
                // number of digits; the small fixed part covers values near 0.
                EXPECT_NEAR(ours, theirs, 1e-5 * std::fabs(theirs) + 1e-6) << message << " " << lat << " " << lon;
            }
            ++points;
        }
        // Every message of these files has to give exactly one record, and the point count makes
        // sure that the comparison really ran.
        EXPECT_EQ(message + 1, grib.GetRecordCount());
        EXPECT_GT(points, 0);
    }
}
