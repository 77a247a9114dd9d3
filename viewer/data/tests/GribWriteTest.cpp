// Saving GRIB file sets as GRIB edition 1 and as a text dump. Written files are read back with our
// own decoder and, where ecCodes' grib_get_data is installed, with it too.
#include "Grib.h"
#include "Grib2Decode.h"
#include "GribJpeg2000.h"
#include "GribWriter.h"

#include "DateTimeUtils.h"
#include "FileIO.h"

#include "../../../foundation/tests/FullDiskSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float GribWriteM = GribNoValue;

QByteArray Fixture(const QByteArray& name)
{
    // The name is appended with no separator, so BREVANT_TEST_DATA has to end in a slash.
    return QByteArray(BREVANT_TEST_DATA) + name;
}

QByteArray GribWriteReadAll(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    // EXPECT, not ASSERT, because the function returns a value: a file that can't be opened fails
    // the test, and the caller carries on with an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.constData();
    return file.readAll();
}

// Holds a copy of the installed GRIB2 decoders and puts it back on leaving the scope, so a test
// can install others without affecting the tests after it. It must be declared before the new
// decoders are installed, or it would save those instead.
struct TDecoderGuard {
    TGrib2Decoders Saved = Grib2Decoders();
    ~TDecoderGuard() { InstallGrib2Decoders(Saved); }
};

// 0-based offsets of the messages of a GRIB1 file.
std::vector<int> Grib1Messages(const QByteArray& bytes)
{
    std::vector<int> out;
    // The walk goes from message to message and stops at the first place where "GRIB" does not
    // stand, or where fewer than 8 octets remain.
    for (int at = 0; at + 8 <= bytes.size() && bytes.mid(at, 4) == "GRIB";) {
        out.push_back(at);
        // ReadUIntBE counts octets from 1, so at + 5 is the fifth octet of the message, where
        // edition 1 keeps the total length in three octets. Adding it gives the start of the next
        // message.
        at += int(ReadUIntBE(bytes, at + 5, 3));
    }
    return out;
}

// A new record on a latitude/longitude grid, to be encoded on save.
TGribRecord* NewRecord(int rows, int cols, const std::vector<float>& values)
{
    // Callers pass the pointer to TGrib::AddRecord and do not delete it themselves.
    auto* r = new TGribRecord;
    r->Edition = 1;
    r->Modified = true;
    r->ParamNumber = 2;
    r->LevelType = 102;
    r->Centre = 7;
    r->ProcessId = 96;
    r->RefTime = EncodeDateTime(2024, 3, 5, 12, 30);
    // Times are in days: the unit 1/24 is an hour, and the period 0.25 below is 6 hours.
    r->TimeUnit = 1.0 / 24;
    r->TimeRange = 10;
    r->P1 = r->ForecastOffset = 0.25;
    r->Grid.Rows = rows;
    r->Grid.Cols = cols;
    r->Grid.La1 = 50;
    r->Grid.DLat = -1;
    // The last corner follows from the size and the step: 3 rows from 50 by -1 end at 48. A test
    // that changes the steps must set La2 and Lo2 to match.
    r->Grid.La2 = 50 - (rows - 1);
    r->Grid.Lo1 = 10;
    r->Grid.DLon = 1;
    r->Grid.Lo2 = 10 + (cols - 1);
    r->Values.assign(values.begin(), values.end());
    r->ValuesUnpacked = true;
    return r;
}

struct TPoint {
    double Lat, Lon;
    float Value;  // M when missing
};

// What ecCodes reads from a file, message after message; empty when grib_get_data is not there.
std::vector<TPoint> EcCodesValues(const QByteArray& file)
{
    std::vector<TPoint> points;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("grib_get_data"));
    if (tool.isEmpty())
        return points;
    QProcess process;
    // Without -m the tool leaves missing points out. Printing them as a word keeps one line for
    // each grid point, which callers rely on when they turn a line's index into message, row and
    // column.
    process.start(tool, {QStringLiteral("-m"), QStringLiteral("MISSING"), QString::fromLocal8Bit(file)});
    EXPECT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        bool ok = false;
        const double lat = f.value(0).toDouble(&ok);
        // The column titles before each message and the empty piece after the last newline do not
        // begin with a number and are passed over here.
        if (!ok || f.size() < 3)
            continue;
        points.push_back({lat, f.at(1).toDouble(), f.at(2) == "MISSING" ? GribWriteM : f.at(2).toFloat()});
    }
    return points;
}

bool HaveEcCodes()
{
    // Tells an empty EcCodesValues result caused by an absent tool, where the test is skipped,
    // from one where the tool ran and printed nothing, which must fail.
    return !QStandardPaths::findExecutable(QStringLiteral("grib_get_data")).isEmpty();
}

// Every value of the record (raw units) against the expected ones within the tolerance.
void GribWriteExpectValues(const TGribRecord& r, const std::vector<float>& expected, double tolerance)
{
    // ASSERT leaves only this helper; the calling test goes on. The product is taken in 64 bits so
    // that large grids do not overflow int.
    ASSERT_EQ(qint64(r.Grid.Rows) * r.Grid.Cols, qint64(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        // Expected values are row by row: with 6 columns, k = 13 is row 2, column 1.
        const float value = r.GetValue(int(k) / r.Grid.Cols, int(k) % r.Grid.Cols, false, true);
        if (expected[k] == GribWriteM)
            EXPECT_EQ(value, GribNoValue);
        else
            EXPECT_NEAR(value, expected[k], tolerance);
    }
}

std::vector<float> AllValues(const TGribRecord& r)
{
    // Going through GetValue gives row order even for column-major records, which is the order
    // GribWriteExpectValues takes.
    std::vector<float> out;
    for (int row = 0; row < r.Grid.Rows; ++row)
        for (int column = 0; column < r.Grid.Cols; ++column)
            out.push_back(r.GetValue(row, column, false, true));
    return out;
}

}  // namespace

TEST(GribWrite, UnchangedEdition1FilesAreWrittenBackByteForByte)
{
    QTemporaryDir dir;
    for (const char* name : {"widths.grb", "bitmap.grb", "scans.grb", "dateline.grb", "times.grb"}) {
        SCOPED_TRACE(name);
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(Fixture(name), true, true, true));
        const QByteArray out = QFile::encodeName(dir.path()) + "/out.grb";
        ASSERT_TRUE(SaveGribToFile(grib, out, false)) << grib.ErrorText.constData();
        // Bytes are compared rather than values, since a message packed anew could hold the same
        // values in different octets.
        EXPECT_EQ(GribWriteReadAll(out), GribWriteReadAll(Fixture(name)));
    }
}

TEST(GribWrite, Edition2FieldsAreSavedAsEdition1)
{
    TDecoderGuard guard;
    InstallJpeg2000Decoder(QByteArray());
    QTemporaryDir dir;
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(Fixture("jpeg2000/jpeg.grb2"), true, true, true));
    ASSERT_EQ(grib.GetRecordCount(), 3);
    // Values and steps are taken before saving, because a save may replace the record's packed
    // data and scales.
    std::vector<std::vector<float>> before;
    std::vector<double> steps;
    for (int k = 0; k < 3; ++k) {
        before.push_back(AllValues(*grib.Record(k)));
        // Neighbouring packed integers differ by 2^BinaryScale / 10^DecimalScale in value.
        // Rounding to the nearest one is off by at most half of that, hence the tolerances of
        // steps / 2 below, with a little added for float arithmetic.
        steps.push_back(std::ldexp(1.0, grib.Record(k)->BinaryScale) / std::pow(10.0, grib.Record(k)->DecimalScale));
    }
    const QByteArray out = QFile::encodeName(dir.path()) + "/saved.grb";
    ASSERT_TRUE(SaveGribToFile(grib, out, false)) << grib.ErrorText.constData();

    const QByteArray bytes = GribWriteReadAll(out);
    const std::vector<int> messages = Grib1Messages(bytes);
    ASSERT_EQ(messages.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The product definition section follows the 8 octets of the indicator section. This is a
        // 0-based offset, so pds + 3 is the section's octet 4 and pds + 7 its octet 8.
        const int pds = messages[size_t(k)] + 8;
        EXPECT_EQ(quint8(bytes.at(7 + messages[size_t(k)])), 1);  // edition
        EXPECT_EQ(quint8(bytes.at(pds + 3)), 2);                  // table version
        EXPECT_EQ(quint8(bytes.at(pds + 28 + 5)), 0);             // latitude/longitude grid
        EXPECT_EQ(quint8(bytes.at(pds + 7)), k == 2 ? 192 : 128);  // GDS, and a bitmap for U
    }
    // The U field: a bitmap over all 24 points and a data section of the 20 present values.
    const int bms = messages[2] + 8 + 28 + 32;
    EXPECT_EQ(ReadUIntBE(bytes, bms + 1, 3), 6u + 3u);
    EXPECT_EQ(quint8(bytes.at(bms + 3)), 0);  // no unused bits: 3 octets for 24 points
    // A set bit is a present value. EF F3 FE has zeros at points 3, 12, 13 and 23, counted from 0,
    // which leaves 20 of 24. On 6 columns these are row 0 column 3, row 2 columns 0 and 1, and row
    // 3 column 5.
    EXPECT_EQ(bytes.mid(bms + 6, 3), QByteArray::fromHex("EFF3FE"));

    TGrib again;
    ASSERT_TRUE(again.LoadFiles(out, true, true, true)) << again.ErrorText.constData();
    ASSERT_EQ(again.GetRecordCount(), 3);
    EXPECT_EQ(again.Record(2)->PackedCount, 20);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const TGribRecord& r = *again.Record(k);
        EXPECT_EQ(r.Edition, 1);
        EXPECT_EQ(r.GetParameterName(), grib.Record(k)->GetParameterName());
        EXPECT_EQ(r.Grid.Lo1, 350);  // -10 written, read back across Greenwich
        EXPECT_EQ(r.Grid.Lo2, 5);
        EXPECT_EQ(r.GetValidTime(), grib.Record(k)->GetValidTime());
        GribWriteExpectValues(r, before[size_t(k)], steps[size_t(k)] / 2 + 1e-4);
    }

    const std::vector<TPoint> ec = EcCodesValues(out);
    // Checked only now, so that the checks with our own decoder above have run even where the tool
    // is absent.
    if (!HaveEcCodes())
        GTEST_SKIP() << "grib_get_data not installed";
    // Three messages of 4 x 6 points: p / 24 is the message, p % 24 the point in it, and a further
    // division by 6 gives the row, 2 degrees south of the one before.
    ASSERT_EQ(ec.size(), 72u);
    for (size_t p = 0; p < ec.size(); ++p) {
        SCOPED_TRACE(p);
        const float expected = before[p / 24][p % 24];
        EXPECT_EQ(ec[p].Lat, 50.0 - 2.0 * double((p % 24) / 6));
        if (expected == GribWriteM)
            EXPECT_EQ(ec[p].Value, GribWriteM);
        else
            EXPECT_NEAR(ec[p].Value, expected, steps[p / 24] / 2 + 1e-4);
    }
}

TEST(GribWrite, HeaderFieldsOfEncodedRecords)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::function<void(TGribRecord&)> change;
        int position;  // 1-based octet of the message
        QByteArray expected;
    };
    // 0-based starts of the product and grid sections. Adding an octet number as counted within
    // the section gives the 1-based octet of the message that Case::position wants.
    const int pds = 8, gds = 8 + 28;
    // Reference time: 18 03 05 0c 1e is year 24 of the century, month 3, day 5, 12:30; the century
    // is 0x15 = 21. Negative numbers are written as a sign bit and a magnitude, not in two's
    // complement, so -2 becomes 8002.
    const Case cases[] = {
        {"reference time", [](TGribRecord&) {}, pds + 13, QByteArray::fromHex("1803050c1e")},
        {"century", [](TGribRecord&) {}, pds + 25, QByteArray::fromHex("15")},
        {"negative decimal scale", [](TGribRecord& r) { r.DecimalScale = -2; }, pds + 27, QByteArray::fromHex("8002")},
        {"6-hour unit", [](TGribRecord& r) {
             // Unit 0x0b is 6 hours, so a period of one day is written as 4, with 0 for the second
             // period.
             r.TimeUnit = 0.25;
             r.TimeRange = 0;
             r.P1 = r.ForecastOffset = 1;
         }, pds + 18, QByteArray::fromHex("0b0400")},
        // A unit of one second is written as minutes, and the period counted in minutes.
        {"second unit", [](TGribRecord& r) { r.TimeUnit = 1.0 / 86400; }, pds + 18, QByteArray::fromHex("000168")},
        // Periods beyond one octet move to a coarser unit that holds both.
        {"long accumulation", [](TGribRecord& r) {
             // 258 and 264 hours do not fit in an octet. In units of 3 hours (0x0a) they are 86 =
             // 0x56 and 88 = 0x58. Time range 10 in the next case needs no such change: it has
             // both period octets for one number, and 300 hours stay hours as 012c.
             r.TimeRange = 4;
             r.P1 = 258.0 / 24;
             r.P2 = r.ForecastOffset = 264.0 / 24;
         }, pds + 18, QByteArray::fromHex("0a565804")},
        {"time range 10 over one octet", [](TGribRecord& r) { r.P1 = r.ForecastOffset = 300.0 / 24; }, pds + 18,
         QByteArray::fromHex("01012c0a")},
        {"grid 0 to 359", [](TGribRecord& r) {
             // Longitudes are in thousandths of a degree, and 359 is written as -1: the sign bit
             // with 1000 = 0x3e8.
             r.Grid.Lo1 = 0;
             r.Grid.Lo2 = 359;
         }, gds + 21, QByteArray::fromHex("8003e8")},
        {"south to north, east to west", [](TGribRecord& r) {
             // Increments are written without sign, 0.25 degrees as 250 = 00fa and 0.5 as 500 =
             // 01f4. The direction is in the scanning octet: 0x80 for east to west plus 0x40 for
             // south to north gives c0.
             r.Grid.DLat = 0.5;
             r.Grid.La2 = 51;
             r.Grid.DLon = -0.25;
             r.Grid.Lo2 = 9.25;
         }, gds + 24, QByteArray::fromHex("00fa01f4c0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGrib grib;
        TGribRecord* r = NewRecord(3, 4, std::vector<float>(12, 1000.0f));
        c.change(*r);
        // Taken after the change and before the save, so it is what the file has to reproduce
        // whatever unit the writer picks for the periods.
        const double validTime = r->GetValidTime();
        grib.AddRecord(r, false);
        const QByteArray out = QFile::encodeName(dir.path()) + "/fields.grb";
        ASSERT_TRUE(SaveGribToFile(grib, out, false)) << grib.ErrorText.constData();
        const QByteArray bytes = GribWriteReadAll(out);
        EXPECT_EQ(bytes.mid(c.position - 1, c.expected.size()).toHex(), c.expected.toHex());
        TGrib again;
        ASSERT_TRUE(again.LoadFiles(out, true, true, true)) << again.ErrorText.constData();
        EXPECT_NEAR(again.Record(0)->GetValidTime(), validTime, 1e-9);
        // The last point of the 3 x 4 grid.
        EXPECT_NEAR(again.Record(0)->GetValue(2, 3, false, true), 1000, 1e-3);
    }
}

TEST(GribWrite, ValuesRoundTripAtEveryWidth)
{
    QTemporaryDir dir;
    TGrib grib;
    // The width follows from the span times 10^decimalScale, the largest integer to store: 200 at
    // scale 1 gives 2000, which needs 11 bits, and 255 at scale 0 just fits in 8. For 3e6 at scale
    // 2 it is 3e8; divided by 2^12 it is still above 65535, by 2^13 it is about 36621 and fits in
    // 16 bits.
    struct Case {
        double span;       // values run from -3 to -3 + span
        int decimalScale;  // of the record
        int bits;          // width chosen
    };
    // Constant, 1 bit, odd widths across octets, whole octets, and a range that needs a coarser
    // binary scale to stay within 16 bits.
    const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {20, 0, 5}, {200, 1, 11}, {255, 0, 8}, {6000, 1, 16}, {3e6, 2, 16}};
    std::vector<std::vector<float>> values;
    for (const Case& c : cases) {
        std::vector<float> v;
        for (int k = 0; k < 15; ++k)
            v.push_back(float(-3 + c.span * k / 14));
        // Point 7 is the middle of the run. The extremes at points 0 and 14 stay, so the span and
        // the expected width do not change.
        if (c.bits == 5 || c.bits == 11)
            v[7] = GribWriteM;  // a bitmap with odd widths
        TGribRecord* r = NewRecord(3, 5, v);
        // Parameters 11 to 17 keep the records distinct fields, as they share one grid and one
        // time.
        r->ParamNumber = 11 + int(values.size());
        r->DecimalScale = c.decimalScale;
        r->BinaryScale = 0;
        values.push_back(v);
        grib.AddRecord(r, false);
    }
    const QByteArray out = QFile::encodeName(dir.path()) + "/widths.grb";
    ASSERT_TRUE(SaveGribToFile(grib, out, false)) << grib.ErrorText.constData();
    TGrib again;
    ASSERT_TRUE(again.LoadFiles(out, true, true, true)) << again.ErrorText.constData();
    ASSERT_EQ(again.GetRecordCount(), int(std::size(cases)));
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const TGribRecord& r = *again.Record(int(k));
        EXPECT_EQ(r.BitsPerValue, cases[k].bits);
        // Computed from the scales read back, not those asked for, since the writer may have made
        // the step coarser: 2^13 / 10^2 = 81.92 for the widest span. The term with the span allows
        // for rounding in the reference value and in float arithmetic.
        const double step = std::ldexp(1.0, r.BinaryScale) / std::pow(10.0, r.DecimalScale);
        GribWriteExpectValues(r, values[k], step / 2 + 1e-6 * cases[k].span);
        // The saved record itself reads its values from the new data.
        GribWriteExpectValues(*grib.Record(int(k)), values[k], step / 2 + 1e-6 * cases[k].span);
    }
    const std::vector<TPoint> ec = EcCodesValues(out);
    if (!HaveEcCodes())
        GTEST_SKIP() << "grib_get_data not installed";
    ASSERT_EQ(ec.size(), 15 * std::size(cases));
    for (size_t p = 0; p < ec.size(); ++p) {
        SCOPED_TRACE(p);
        const TGribRecord& r = *again.Record(int(p / 15));
        // Compared with our own reading, not with the original values: both decoders start from
        // the same packed integers, so the packing step drops out and a relative tolerance of 1e-6
        // is enough.
        const float ours = r.GetValue(int(p % 15) / 5, int(p % 15) % 5, false, true);
        if (ours == GribWriteM)
            EXPECT_EQ(ec[p].Value, GribWriteM);
        else
            EXPECT_NEAR(ec[p].Value, ours, std::fabs(ours) * 1e-6 + 1e-6);
    }
}

TEST(GribWrite, ChangedValuesOfColumnMajorAndMergedRecordsAreSaved)
{
    QTemporaryDir dir;
    const QByteArray out = QFile::encodeName(dir.path()) + "/changed.grb";

    // The west and east tiles of one field join into one record; it is saved on the union grid.
    TGrib tiles;
    // LoadFiles takes several paths separated by commas.
    ASSERT_TRUE(tiles.LoadFiles(Fixture("west.grb") + ',' + Fixture("east.grb"), true, true, true));
    ASSERT_EQ(tiles.GetRecordCount(), 1);
    const std::vector<float> merged = AllValues(*tiles.Record(0));
    ASSERT_EQ(merged.size(), 10u);
    ASSERT_TRUE(SaveGribToFile(tiles, out, false)) << tiles.ErrorText.constData();
    TGrib again;
    ASSERT_TRUE(again.LoadFiles(out, true, true, true));
    ASSERT_EQ(again.GetRecordCount(), 1);
    EXPECT_EQ(again.Record(0)->Grid.Cols, 5);
    GribWriteExpectValues(*again.Record(0), merged, 0.01);

    // A changed column-major record: written row by row, and the record itself still reads right.
    TGrib scans;
    ASSERT_TRUE(scans.LoadFiles(Fixture("scans.grb"), true, true, true));
    // The loop keeps the last column-major record; the assertion after it stops the test if the
    // fixture has none, before -1 is used as an index.
    int column = -1;
    for (int k = 0; k < scans.GetRecordCount(); ++k) {
        if (scans.Record(k)->ColumnMajor)
            column = k;
    }
    ASSERT_GE(column, 0);
    TGribRecord& r = *scans.GetRecord(column);
    // The point lies off the diagonal, so swapping rows and columns on the way out would put the
    // 99 in the wrong place and be noticed.
    r.SetValue(0, 1, 99);
    const std::vector<float> changed = AllValues(r);
    ASSERT_TRUE(SaveGribToFile(scans, out, false));
    EXPECT_FALSE(r.ColumnMajor);
    EXPECT_FALSE(r.Modified);
    // Read after the save, which packs the changed record anew and may give it other scales.
    const double step = std::ldexp(1.0, r.BinaryScale) / std::pow(10.0, r.DecimalScale);
    GribWriteExpectValues(r, changed, step / 2 + 1e-4);
    TGrib reread;
    ASSERT_TRUE(reread.LoadFiles(out, true, true, true));
    // The index found before the save still holds, as records are written in the order of the set.
    GribWriteExpectValues(*reread.Record(column), changed, step / 2 + 1e-4);
}

TEST(GribWrite, FailuresAndAppending)
{
    QTemporaryDir dir;
    const QByteArray out = QFile::encodeName(dir.path()) + "/set.grb";

    // A record without a grid is left out and named; the others are written.
    TGrib grib;
    grib.AddRecord(NewRecord(0, 0, {}), false);
    grib.AddRecord(NewRecord(2, 2, {1, 2, 3, 4}), false);
    // False means that at least one record was not saved, not that nothing was written: the count
    // below finds the second record in the file.
    EXPECT_FALSE(SaveGribToFile(grib, out, false));
    EXPECT_EQ(grib.ErrorText, "Record 0 not saved: No values on the grid to save");
    EXPECT_EQ(Grib1Messages(GribWriteReadAll(out)).size(), 1u);

    // Appending adds to the file; without it the file is replaced.
    TGrib one;
    one.AddRecord(NewRecord(2, 2, {5, 6, 7, 8}), false);
    ASSERT_TRUE(SaveGribToFile(one, out, true));
    EXPECT_EQ(Grib1Messages(GribWriteReadAll(out)).size(), 2u);
    ASSERT_TRUE(SaveGribToFile(one, out, false));
    EXPECT_EQ(Grib1Messages(GribWriteReadAll(out)).size(), 1u);

    EXPECT_FALSE(SaveGribToFile(one, QFile::encodeName(dir.path()) + "/no/such/folder/x.grb", false));
    EXPECT_TRUE(one.ErrorText.startsWith("Exception saving grib: ")) << one.ErrorText.constData();
}

// On a disk without room a set saved over a file, or appended to it, leaves the file as it was.
TEST(GribWrite, FullDiskLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/full";
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder)));
    const QByteArray out = folder + "/set.grb";
    TGrib one;
    one.AddRecord(NewRecord(2, 2, {5, 6, 7, 8}), false);
    // The first save runs inside the callback. An ASSERT there ends only the lambda, so the
    // message count is checked again below.
    TFullDisk disk(folder, [&] { ASSERT_TRUE(SaveGribToFile(one, out, false)) << one.ErrorText.constData(); });
    if (!disk.Real())
        GTEST_SKIP() << "a full disk needs a file system of its own (root)";
    const QByteArray before = GribWriteReadAll(out);
    ASSERT_EQ(Grib1Messages(before).size(), 1u);

    // More than the room left in the last page of the file.
    std::vector<float> values(80 * 80);
    // 7919 has no factor in common with 1000, so the values run through all of 0 to 999. A
    // constant field would be packed at 1 bit a value, only 800 octets for the 6400 points.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float((i * 7919) % 1000);
    TGrib two;
    two.AddRecord(NewRecord(80, 80, values), false);
    // Both rounds compare with the same copy, so the second also depends on the first having left
    // the file alone.
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "replace");
        EXPECT_FALSE(SaveGribToFile(two, out, append));
        EXPECT_TRUE(two.ErrorText.startsWith("Exception saving grib: ")) << two.ErrorText.constData();
        EXPECT_EQ(GribWriteReadAll(out), before);
    }
    // Hidden files are listed too, so a temporary file whose name starts with a dot would be
    // counted.
    EXPECT_EQ(QDir(QString::fromLocal8Bit(folder)).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file left beside the set and the filler";
}

TEST(GribWrite, IbmFloats)
{
    struct Case {
        double value;
        const char* bytes;  // hex of the nearest IBM single
    };
    // The first octet is the sign bit and a power of 16 plus 64, the other three a fraction. For
    // -118.625, c2 is the sign with 16^2, and 0.76a000 in hex times 256 is 0x76.a = 118.625.
    const Case cases[] = {{0, "00000000"},    {1, "41100000"},       {-118.625, "c276a000"},
                          {0.1, "4019999a"},   {1e-5, "3ca7c5ac"},    {-3e6, "c62dc6c0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QByteArray bytes(6, 'x');
        // The position counts from 1, so octets 2 to 5 are written; the 'x' on either side shows
        // whether a neighbour was touched.
        WriteIBMFloat(bytes, 2, c.value);
        EXPECT_EQ(bytes.mid(1, 4).toHex(), QByteArray(c.bytes).rightJustified(8, '0'));
        EXPECT_EQ(bytes.at(0), 'x');
        EXPECT_EQ(bytes.at(5), 'x');
        EXPECT_NEAR(ReadIBMFloat(bytes, 2), c.value, std::fabs(c.value) * 1e-6);
        // The nearest single may lie above the value: 4019999a is slightly more than 0.1, so here
        // the one below it is due. A GRIB reference value needs this, because packed integers
        // cannot be negative and so cannot reach a minimum below the reference.
        const double below = IbmFloatNotAbove(c.value);
        EXPECT_LE(below, c.value);
        EXPECT_NEAR(below, c.value, std::fabs(c.value) * 1e-6);
    }
    // Nothing is written past the end.
    QByteArray shortString(2, '\0');
    WriteIBMFloat(shortString, 1, 1);
    // Only the first two octets of 41100000 fit, and the string is not lengthened.
    EXPECT_EQ(shortString.toHex(), "4110");
}

TEST(GribWrite, TextDump)
{
    QTemporaryDir dir;
    TGrib grib;
    TGribRecord* r = NewRecord(2, 3, {GribWriteM, 101300, 101250.5f, 100000, GribWriteM, 99000});
    // Steps of 0.1 hold 101250.5 exactly, and the span of 2300 becomes 23000, which fits in 16
    // bits without a coarser binary scale.
    r->DecimalScale = 1;
    grib.AddRecord(r, false);
    ASSERT_TRUE(SaveGribToFile(grib, QFile::encodeName(dir.path()) + "/grid.grb", false));
    const QByteArray file = QFile::encodeName(dir.path()) + "/dump.txt";
    ASSERT_TRUE(SaveGribAsText(grib, file));
    QByteArrayList lines;
    ASSERT_TRUE(ReadFileToStrings(file, &lines));
    // Pressures are dumped in hPa, so 101250.5 appears as 1012.5, and the period of 0.25 days
    // appears as 6 hours. \xB0 is the degree sign in Latin-1; the literal is split after it
    // because the zeros that follow would otherwise be read as part of the hex escape.
    const QByteArrayList expected = {
        "[Record 0]", "Center=7", "Model=96", "GridID=0", "Parameter=PRMSL", "Layer=102/0",
        "Date=2024/03/05 12:30:00", "Valid Time=6", "LatPts=2", "LonPts=3", "Lat=50\xB0" "00'N,49\xB0" "00'N",
        "dLat=-1.0", "Lon=010\xB0" "00'E,012\xB0" "00'E", "dLon=1.00", "Flags=12", "", "Data Values:",
        // Every point is an item; the missing ones are empty, so columns keep their place.
        ", 1013.0, 1012.5", "1000.0, ,  990.0", ""};
    EXPECT_EQ(lines, expected);
}
