// GRIB edition 2 decoding. The fixtures in data/grib2/ were written with ecCodes (see README there);
// the expected values are those ecCodes' grib_get_data reads from them.
#include "Grib.h"
#include "Grib2Decode.h"
#include "GribRecord.h"

#include "DateTimeUtils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// ExpectValues looks for exactly this value in a table and then demands the same value from the
// record, so it is never compared with a tolerance.
constexpr float M = GribNoValue;  // a missing point in the tables below

// The pieces are joined without a separator, so BREVANT_TEST_DATA has to end with one.
QByteArray Grib2File(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "grib2/" + name;
}

// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value. If the file does not open, the test fails but goes on with empty bytes.
QByteArray ReadAll(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.constData();
    return file.readAll();
}

// Every call with the same dir overwrites the same file, so the path from an earlier call then
// names the new bytes. The file is closed on return, before a caller reads it, and is deleted
// together with dir.
QByteArray WriteTemp(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(dir.path()) + "/patched.grb2";
    QFile file(QString::fromLocal8Bit(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

// 0-based offset of section number in the first message of the bytes (first occurrence).
int SectionOffset(const QByteArray& bytes, int number)
{
    // Section 0 is 16 octets long and has no length and number header like the others, so the walk
    // starts at the section after it.
    int at = 16;
    while (at + 5 <= bytes.size() && bytes.mid(at, 4) != "7777") {
        if (quint8(bytes.at(at + 4)) == number)
            return at;
        // ReadUIntBE counts octets from 1, hence the + 1 on a 0-based offset. The length is
        // followed as it stands, so take the offsets before patching any section length.
        at += int(ReadUIntBE(bytes, at + 1, 4));
    }
    // The callers assert that the offset is above 0, which also catches this value.
    return -1;
}

// Compares the record with a table laid out row by row in the record's own order: with 4 columns,
// k = 5 is row 1, column 1. The ASSERT on the size leaves only this helper, not the calling test.
void ExpectValues(const TGribRecord& r, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ(qint64(r.Grid.Rows) * r.Grid.Cols, qint64(expected.size()));
    for (int k = 0; k < int(expected.size()); ++k) {
        SCOPED_TRACE(testing::Message() << "point " << k);
        // With true as the last argument the value comes in the units of the file; with false,
        // pressure would come in hPa instead of Pa.
        const float value = r.GetValue(k / r.Grid.Cols, k % r.Grid.Cols, false, true);
        if (expected[size_t(k)] == M)
            EXPECT_EQ(value, GribNoValue);
        else
            EXPECT_NEAR(value, expected[size_t(k)], tolerance);
    }
}

// The reference time of the fixtures. A TDateTime counts days, so kRun + 0.25 is six hours later,
// 18:00.
const TDateTime kRun = EncodeDateTime(2024, 3, 5, 12);

// The outcome of one ReadNext call, with the text copied because the next call reuses the same
// record.
struct FieldResult {
    bool ok;
    QByteArray error;
};

// Reads the fields of the first message of a file one by one, as the loader does.
std::vector<FieldResult> ReadFields(const QByteArray& path)
{
    // A file that cannot be opened gives an empty list, which the callers notice through their
    // check of the size.
    std::vector<FieldResult> out;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // The record, the buffer and the position are kept across the calls: that is how a second
    // field of the same message continues where the first one ended. A fresh record per field
    // would lose ContinuesMessage and whatever the earlier sections left in it.
    TGribRecord record;
    QByteArray buffer;
    int position = 1;
    bool lambert = false;
    do {
        const bool ok = record.ReadNext(file, buffer, true, lambert, true, nullptr, nullptr, position);
        // Refused fields get an entry too, so the size of the list is the number of fields tried,
        // not of those decoded. The loop also ends at 10 entries, so a message that never finishes
        // cannot hang the test.
        out.push_back({ok, record.ErrorText});
    } while (record.ContinuesMessage && out.size() < 10);
    return out;
}

// Five stretches of eight points: rising by 1, rising by 2, falling by 1, constant, and falling in
// growing steps to a negative value. They need very different numbers of bits, and the constant
// stretch has differences of 0.
const std::vector<float> kComplexValues = {0,  1,  2,  3,  4,  5,  6,  7,  10, 12, 14, 16, 18, 20,
                                           22, 24, 30, 29, 28, 27, 26, 25, 24, 23, 5,  5,  5,  5,
                                           5,  5,  5,  5,  100, 90, 70, 40, 0, -40, -90, -150};
// The same field without points 3, 20, 21 and 32 to 36: a single gap, a pair and a longer run. A
// decoder that dropped a gap instead of keeping its place would shift all the later values.
const std::vector<float> kComplexMissing = {0,  1,  2,  M,  4,  5,  6,  7,  10, 12, 14, 16, 18, 20,
                                            22, 24, 30, 29, 28, 27, M,  M,  24, 23, 5,  5,  5,  5,
                                            5,  5,  5,  5,  M,  M,  M,  M,  M, -40, -90, -150};

}  // namespace

TEST(Grib2Decode, ByteReaders)
{
    // The raw bits and what they must read as: NaN becomes the missing value, the infinities
    // become the huge value with their sign, and the smallest denormal is kept rather than flushed
    // to 0.
    struct FloatCase { quint32 raw; double expected; };
    const FloatCase floats[] = {
        {0x3FC00000u, 1.5}, {0xC2C80000u, -100}, {0x7FC00000u, GribNoValueDouble},
        {0x7F800000u, GribHugeDouble}, {0xFF800000u, -GribHugeDouble},
        {0x00000001u, double(std::numeric_limits<float>::denorm_min())}};
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(testing::Message() << std::hex << c.raw);
        QByteArray bytes(4, 0);
        // Most significant octet first: 0xC2C80000 is stored as C2 C8 00 00.
        for (int k = 0; k < 4; ++k)
            bytes[k] = char(c.raw >> (24 - 8 * k));
        // The two leading characters put the number at octet 3, counted from 1, so a reader that
        // ignored its position would fail.
        EXPECT_EQ(ReadIEEEFloat(QByteArrayLiteral("xx") + bytes, 3), c.expected);
    }

    const QByteArray date = QByteArray::fromHex("07E8030517291E");  // 2024-03-05 23:41:30
    // Times are fractions of a day in floating point; 1e-9 of a day is less than a tenth of a
    // millisecond.
    EXPECT_NEAR(ReadGrib2DateTime(date, 1), EncodeDateTime(2024, 3, 5, 23, 41, 30), 1e-9);
    EXPECT_EQ(ReadGrib2DateTime(QByteArray::fromHex("07E80D0517291E"), 1), 0);  // month 13

    // Widths past 25 bits at every bit offset, and 0 bits reading nothing.
    const QByteArray ones = QByteArray::fromHex("FFFFFFFFFFFFFFFF");
    // The worst case is 32 bits from bit 7: 39 bits spread over five octets, more than one 32-bit
    // word can hold.
    for (int offset = 0; offset < 8; ++offset) {
        for (int width : {1, 25, 31, 32}) {
            qint64 position = 1;
            int bit = offset;
            // The shift is done in 64 bits because shifting a 32-bit 1 by 32 is undefined.
            EXPECT_EQ(ReadBits(ones, position, bit, width), quint32((quint64(1) << width) - 1));
            // The cursor is a 1-based octet plus a bit within it. From bit 7, reading 25 bits must
            // end 32 bits on, at octet 5, bit 0.
            EXPECT_EQ((position - 1) * 8 + bit, offset + width);
        }
    }
    const QByteArray pattern = QByteArray::fromHex("A5C3");
    qint64 position = 1;
    int bit = 0;
    // A width of 0 must also leave the cursor where it is: the next read still gets the first
    // three bits of A5, 101.
    EXPECT_EQ(ReadBits(pattern, position, bit, 0), 0u);
    EXPECT_EQ(ReadBits(pattern, position, bit, 3), 5u);
    EXPECT_EQ(ReadBits(pattern, position, bit, 7), 0x17u);  // 0 0101 11
    EXPECT_EQ(ReadBits(pattern, position, bit, 6), 0x03u);
    EXPECT_EQ(ReadBits(pattern, position, bit, 8), 0u);  // past the end
}

TEST(Grib2Decode, RunsOfCodesReadAsTheBitReaderReadsThem)
{
    // Every width at every starting bit, through the word-at-a-time loop and the last octets
    // (past the end reading 0), against the plain bit reader.
    QByteArray bytes(61, 0);
    // The seed is fixed, so the octets are the same in every run and a failure can be repeated.
    quint32 seed = 12345;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    const auto* data = reinterpret_cast<const quint8*>(bytes.constData());
    for (int width = 0; width <= 31; ++width) {
        for (int start = 0; start < 8; ++start) {
            SCOPED_TRACE((QByteArray::number(width) + " bits from bit " + QByteArray::number(start)).constData());
            // As many codes as fit, plus two that run past the end. For 31 bits from bit 7 that is
            // 481 / 31 = 15, plus 2. A width of 0 is counted as 1 here to avoid dividing by zero.
            const qint64 count = (qint64(bytes.size()) * 8 - start) / std::max(width, 1) + 2;
            // The filler has its top bit set, which no code of at most 31 bits can have, so an
            // index the callback never receives shows up as a mismatch.
            std::vector<quint32> run(size_t(count), 0xDEADBEEF);
            GribUnpackBits(data, bytes.size(), start, width, count, [&run](qint64 k, quint32 code) { run[size_t(k)] = code; });
            // The bit reader takes a 1-based octet and a bit, GribUnpackBits a 0-based bit offset;
            // both start at the same bit.
            qint64 position = 1;
            int bit = start;
            for (qint64 k = 0; k < count; ++k)
                ASSERT_EQ(run[size_t(k)], ReadBits(bytes, position, bit, width)) << "code " << k;
        }
    }
    // 17 bits take in eight ones of FF, four of 0F and the top bit of 80.
    EXPECT_EQ(GribCountSetBits(QByteArray::fromHex("FF0F80"), 17), 13);
    EXPECT_EQ(GribCountSetBits(QByteArray::fromHex("FF0F80"), 100), 13);  // the bitmap's own bits only
}

TEST(Grib2Decode, ValuesOfManyCodesEqualTheirFormula)
{
    // Few bits and many points (each code's value worked out once) and more bits than points
    // (each value worked out on its own), from the bits and from codes with missing ones.
    for (int bits : {3, 8, 12, 16}) {
        // With 3 bits there are 8 possible codes, fewer than either number of points; with 16 bits
        // there are 65536, more than both. With 12 bits (4096) the comparison changes between 40
        // and 5000 points, so both ways of working are reached.
        for (int points : {40, 5000}) {
            SCOPED_TRACE((QByteArray::number(bits) + " bits, " + QByteArray::number(points) + " points").constData());
            TGribRecord r;
            r.Grid.Rows = 1;
            r.Grid.Cols = points;
            r.BitsPerValue = bits;
            // A negative reference and two non-zero scales, so that leaving out any term changes
            // the result. Code 8 gives -12.345 + 8 * 0.00125 = -12.335.
            r.RefValue = -1234.5;
            r.BinaryScale = -3;
            r.DecimalScale = 2;
            r.PackedCount = points;
            QByteArray data((qint64(points) * bits + 7) / 8, 0);
            quint32 seed = 99;
            for (char& c : data) {
                seed = seed * 1103515245u + 12345u;
                c = char(seed >> 16);
            }
            r.PackedData = data;
            const double divisor = std::pow(10.0, r.DecimalScale);
            // The results are compared for equality, without a tolerance, so the order of the
            // operations matters: the step is divided first, the sum is made in double, and only
            // the result is rounded to float.
            const auto expected = [&](quint32 code) {
                return float(r.RefValue / divisor + double(code) * (std::ldexp(1.0, r.BinaryScale) / divisor));
            };
            r.UnpackValues();
            ASSERT_EQ(r.Values.size(), size_t(points));
            qint64 position = 1;
            int bit = 0;
            std::vector<quint32> codes;
            for (int k = 0; k < points; ++k) {
                codes.push_back(ReadBits(data, position, bit, bits));
                ASSERT_EQ(r.Values[size_t(k)], expected(codes.back())) << k;
            }
            // The copy still holds the packed bits. That point 1 comes out missing shows that
            // codes, when present, are used instead of the bits, which hold no missing mark.
            TGribRecord fromCodes = r;
            fromCodes.Values.clear();
            fromCodes.PackedInts.assign(codes.begin(), codes.end());
            fromCodes.PackedInts[1] = GribMissingCode;
            fromCodes.UnpackValues();
            for (int k = 0; k < points; ++k)
                ASSERT_EQ(fromCodes.Values[size_t(k)], k == 1 ? GribNoValue : expected(codes[size_t(k)])) << k;
        }
    }
}

TEST(GribArrays, LargeArraysKeepTheirMemoryForTheNextOfTheirSize)
{
    const size_t count = size_t(3) << 20;  // 12 MiB of singles
    // Only the address is kept, for comparison after the array is gone; it is never read through.
    // Under AddressSanitizer it stays unused, hence the attribute.
    [[maybe_unused]] const float* first = nullptr;
    {
        // The inner block ends this array's life before the next one is made; with both alive at
        // once they could not share memory.
        TArrayOfSingle values(count, 2.5f);
        first = values.data();
        EXPECT_EQ(values.front(), 2.5f);
        EXPECT_EQ(values.back(), 2.5f);
    }
    // A different fill value shows that the reused memory is written again and does not keep the
    // old 2.5.
    TArrayOfSingle again(count, 1.0f);
    EXPECT_EQ(again[count / 2], 1.0f);
#if defined(__SANITIZE_ADDRESS__)
    // The checks of the contents above have already run; only those of the reuse are left out.
    GTEST_SKIP() << "arrays come from the heap under AddressSanitizer";
#else
    EXPECT_EQ(again.data(), first);
    // Whatever is held back is counted in whole blocks of 2 MiB.
    EXPECT_EQ(GribArrayKeptBytes() % (size_t(2) << 20), 0u);
#endif
}

TEST(Grib2Decode, MultiFieldMessageSharesGridAndBitmap)
{
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(Grib2File("multi.grb2"), true, true, true)) << grib.ErrorText.constData();
    ASSERT_EQ(grib.GetRecordCount(), 3);
    struct Expected { const char* name; int number; std::vector<float> values; };
    // Point 3 is missing in all three fields, which is how the shared bitmap shows.
    const Expected fields[] = {
        {"U GRD", 33, {1.5f, -2.25f, 3, M, 5, 6.5f, -7, 8, 9, 10, 11.75f, -12}},
        {"V GRD", 34, {-4, 4.5f, 0, M, 2, 2.5f, 3, 3.5f, -4, 4.25f, 5, 5.5f}},
        {"HAZARDS", 0, {0, 1, 2, M, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(fields[k].name);
        const TGribRecord& r = *grib.Record(k);
        EXPECT_EQ(r.Edition, 2);
        EXPECT_EQ(r.ParamName, fields[k].name);
        EXPECT_EQ(r.ParamNumber, fields[k].number);
        EXPECT_EQ(r.LevelType, 105);
        EXPECT_EQ(r.LevelValue, 10);
        EXPECT_EQ(r.TimeRange, 10);
        EXPECT_EQ(r.GetForecastHours(), 6);
        EXPECT_NEAR(r.RefTime, kRun, 1e-9);
        EXPECT_EQ(r.Centre, 98);
        EXPECT_TRUE(r.HasBitmap);
        EXPECT_TRUE(r.Modified);
        EXPECT_EQ(r.Sections.size(), 9);
        // Checked on every field, so the second and third must have the grid section as well.
        EXPECT_FALSE(r.GetSection(3).isEmpty());
        EXPECT_EQ(r.Grid.Rows, 3);
        EXPECT_EQ(r.Grid.Cols, 4);
        EXPECT_DOUBLE_EQ(r.Grid.La1, 60);
        EXPECT_DOUBLE_EQ(r.Grid.La2, 56);
        // The step is signed: the rows run from 60 down through 58 to 56, so the first row is the
        // northernmost.
        EXPECT_DOUBLE_EQ(r.Grid.DLat, -2);
        EXPECT_DOUBLE_EQ(r.Grid.Lo1, 10);
        EXPECT_DOUBLE_EQ(r.Grid.Lo2, 16);
        EXPECT_DOUBLE_EQ(r.Grid.DLon, 2);
        ExpectValues(r, fields[k].values, 0.01f);
    }
    // The wind reads through the set like any edition-1 wind.
    const TGribWind wind = grib.GetWindAt({58, 12, kRun + 0.25}, 10);
    // 58 N, 12 E is row 1, column 1, point 5 of the tables: U 6.5 and V 2.5. That is about 6.96
    // m/s, or 13.53 after the factor to knots.
    EXPECT_NEAR(wind.Speed, std::hypot(6.5, 2.5) * 1.9426, 0.05);
}

TEST(Grib2Decode, LevelsAndTimeRangesMapOntoEditionOneCodes)
{
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(Grib2File("levels.grb2"), true, true, true)) << grib.ErrorText.constData();
    ASSERT_EQ(grib.GetRecordCount(), 3);

    const TGribRecord& tmp = *grib.Record(0);
    EXPECT_EQ(tmp.ParamNumber, 11);
    EXPECT_EQ(tmp.LevelType, 100);
    EXPECT_EQ(tmp.LevelValue, 500);  // 50000 Pa
    EXPECT_EQ(tmp.GetForecastHours(), 12);
    EXPECT_NEAR(tmp.GetValue(0, 2, false, true), 252.25f, 0.01f);
    EXPECT_NEAR(tmp.GetValue(2, 3, false, true), 261.75f, 0.01f);

    const TGribRecord& msl = *grib.Record(1);
    EXPECT_EQ(msl.ParamName, "PRMSL");
    EXPECT_EQ(msl.LevelType, 102);
    EXPECT_EQ(msl.LevelValue, 0);
    EXPECT_NEAR(msl.GetValue(0, 0, false, true), 101325, 0.5);
    // The same point with the last argument false is converted from Pa to hPa.
    EXPECT_NEAR(msl.GetValue(0, 0, false, false), 1013.25, 0.01);

    const TGribRecord& acc = *grib.Record(2);
    EXPECT_EQ(acc.ParamName, "A PCP");
    EXPECT_EQ(acc.ParamNumber, 61);
    EXPECT_EQ(acc.LevelType, 1);
    EXPECT_EQ(acc.TimeRange, 4);
    // The period is held in days: 0.25 to 0.5 is hours 6 to 12 after the run. The offset of the
    // record is the end of the period, so it is found at kRun + 0.5 below.
    EXPECT_NEAR(acc.P1, 0.25, 1e-9);
    EXPECT_NEAR(acc.P2, 0.5, 1e-9);
    EXPECT_NEAR(acc.ForecastOffset, 0.5, 1e-9);
    EXPECT_NEAR(acc.GetValue(2, 3, false, true), 12, 0.01);
    EXPECT_NEAR(acc.GetValue(2, 3, false, false), 2, 0.01);  // 12 kg/m2 over 6 hours
    EXPECT_EQ(grib.FindRecordByName(QByteArrayLiteral("A PCP/1.0"), kRun + 0.5), 2);
}

TEST(Grib2Decode, ComplexPackingWithSpatialDifferencing)
{
    // With false the load leaves the values packed, and the reads in ExpectValues have to unpack
    // them, so both routes must give the same numbers.
    for (bool unpackNow : {true, false}) {
        SCOPED_TRACE(unpackNow ? "unpacked at once" : "unpacked on use");
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(Grib2File("complex.grb2"), true, true, unpackNow)) << grib.ErrorText.constData();
        ASSERT_EQ(grib.GetRecordCount(), 5);
        struct Expected { const char* name; const std::vector<float>* values; bool bitmap; };
        // The last two fields share one table but mark their gaps differently, one by a bitmap and
        // one by codes within the groups, so HasBitmap must be false for the latter.
        const Expected fields[] = {
            {"TMP", &kComplexValues, false},      // 5.2
            {"DPT", &kComplexValues, false},      // 5.3 first order
            {"R H", &kComplexValues, false},      // 5.3 second order
            {"HGT", &kComplexMissing, true},      // 5.3 second order, bitmap
            {"0.0.2", &kComplexMissing, false},   // 5.2, missing values in the groups
        };
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(fields[k].name);
            const TGribRecord& r = *grib.Record(k);
            EXPECT_EQ(r.ParamName, fields[k].name);
            EXPECT_EQ(r.HasBitmap, fields[k].bitmap);
            // Looked at before ExpectValues, because reading a value unpacks a record that was
            // left packed.
            EXPECT_EQ(r.ValuesUnpacked, unpackNow);
            ExpectValues(r, *fields[k].values, 1e-3f);
        }
    }
}

TEST(Grib2Decode, ComplexPackedConstantFieldIsItsReferenceValue)
{
    // The 5.2 and 5.3 fields of complex.grb2 made constant as encoders write such a field: no
    // bits, no groups, no data after the section header. It was refused as a decode failure.
    const QByteArray file = ReadAll(Grib2File("complex.grb2"));
    QTemporaryDir dir;
    qint64 at = 0;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "5.2" : "5.3");
        // The low four octets of the message's total length, octets 13 to 16 of section 0.
        const qint64 length = ReadUIntBE(file, int(at + 13), 4);
        QByteArray message = file.mid(at, length);
        at += length;
        // Both offsets are taken before the edits. Those to section 5 replace octets one for one,
        // so s7 still holds when section 7 is cut.
        const int s5 = SectionOffset(message, 5), s7 = SectionOffset(message, 7);
        ASSERT_TRUE(s5 > 0 && s7 > 0);
        message[s5 + 19] = 0;                                    // bits per value
        message.replace(s5 + 31, 4, QByteArray(4, '\0'));        // groups
        // Section 7 shrinks to its five-octet header, length 5 and number 7, and the closing 7777
        // stays. The size is passed because the literal begins with zero octets, where a plain
        // string would end.
        message.replace(s7, message.size() - 4 - s7, QByteArray("\0\0\0\x05\x07", 5));
        const qint64 total = message.size();
        // The message is now shorter, so its total length is written anew; otherwise it would
        // claim octets that are no longer there.
        for (int b = 0; b < 4; ++b)
            message[12 + b] = char(total >> (24 - 8 * b));
        const float reference = float(ReadIEEEFloat(message, s5 + 12));
        TGrib grib;
        ASSERT_TRUE(grib.LoadFiles(WriteTemp(dir, message), true, true, true)) << grib.ErrorText.constData();
        ASSERT_EQ(grib.GetRecordCount(), 1);
        ExpectValues(*grib.Record(0), std::vector<float>(size_t(kComplexValues.size()), reference), 1e-3f);
    }
}

TEST(Grib2Decode, RefusedFieldsKeepTheirTextAndTheRestOfTheMessage)
{
    // A 5.4 field, then a simple one in the same message: the second is still read.
    const std::vector<FieldResult> results = ReadFields(Grib2File("unsupported.grb2"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, "Unsupported Data Template: 5.4");
    EXPECT_TRUE(results[1].ok);
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(Grib2File("unsupported.grb2"), true, true, true));
    // The refused field leaves no record behind, and LoadFiles still succeeds because of the other
    // one.
    ASSERT_EQ(grib.GetRecordCount(), 1);
    EXPECT_EQ(grib.Record(0)->ParamName, "DPT");
    ExpectValues(*grib.Record(0), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0.01f);

    // Single bytes of the first field of multi.grb2 patched: that field is refused with its text
    // and the reading goes on to the end of the message.
    const QByteArray original = ReadAll(Grib2File("multi.grb2"));
    // The offsets come from the untouched bytes and hold for each case, since a patch overwrites
    // octets and never moves them.
    const int s3 = SectionOffset(original, 3), s4 = SectionOffset(original, 4), s5 = SectionOffset(original, 5),
              s6 = SectionOffset(original, 6);
    ASSERT_TRUE(s3 > 0 && s4 > 0 && s5 > 0 && s6 > 0);
    // offset counts from 0 within the file; value is written over that many octets, most
    // significant first.
    struct Case { const char* what; int offset; int octets; quint32 value; const char* text; };
    // The counts near 2^32 have to appear unsigned in the texts: read as signed numbers they would
    // be negative and could slip under a limit on the size.
    const Case cases[] = {
        {"grid source", s3 + 5, 1, 1, "Unsupported Grid Format: Section 3 byte 6 = 1"},
        {"grid template", s3 + 12, 2, 20, "Unsupported grid type: polar stereographic (template 3.20)"},
        {"rotated grid", s3 + 12, 2, 1, "Unsupported grid type: rotated latitude/longitude (template 3.1)"},
        {"reduced grid", s3 + 30, 4, 0xFFFFFFFF, "Unsupported grid type: reduced (quasi-regular) grid"},
        {"rows near 2^32", s3 + 34, 4, 0xFFFFFFFE, "Grid too large (4294967294 x 4)"},
        {"alternating rows", s3 + 71, 1, 0x10, "Alternating scans not supported"},
        {"grid too large", s3 + 30, 4, 0x7FFFFFFF, "Grid too large (3 x 2147483647)"},
        {"product template", s4 + 7, 2, 15, "Unsupported PDS Template: 4.15"},
        {"bitmap code", s6 + 5, 1, 7, "Bitmap code not supported: 7"},
        {"packed count", s5 + 5, 4, 0xFFFFFFFF, "Too many packed values (4294967295)"},
        {"complex groups", s5 + 9, 2, 2, "Complex-packing decode failed"},
        {"jpeg 2000", s5 + 9, 2, 40, "Jpeg2000 decoder not found, code 5.40 grib2's cannot be decoded"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so the patches do not add up.
        QByteArray bytes = original;
        for (int k = 0; k < c.octets; ++k)
            bytes[c.offset + k] = char(c.value >> (8 * (c.octets - 1 - k)));
        const std::vector<FieldResult> fields = ReadFields(WriteTemp(dir, bytes));
        // All three fields must still be reported after the first is refused. Only the first has
        // its outcome checked, as a patched grid may concern the others too.
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_FALSE(fields[0].ok);
        EXPECT_EQ(fields[0].error, c.text);
    }
    // Unpatched, all three fields decode.
    const std::vector<FieldResult> fields = ReadFields(Grib2File("multi.grb2"));
    ASSERT_EQ(fields.size(), 3u);
    for (const FieldResult& f : fields)
        EXPECT_TRUE(f.ok) << f.error.constData();
}

TEST(Grib2Decode, DamagedSectionLengthsEndTheMessage)
{
    const QByteArray original = ReadAll(Grib2File("multi.grb2"));
    QTemporaryDir dir;
    // A section length below its header, and one running past the message.
    for (quint32 length : {0u, 4u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(length);
        QByteArray bytes = original;
        // Found before the length is overwritten, because the search itself follows the section
        // lengths.
        const int s4 = SectionOffset(bytes, 4);
        for (int k = 0; k < 4; ++k)
            bytes[s4 + k] = char(length >> (24 - 8 * k));
        const std::vector<FieldResult> fields = ReadFields(WriteTemp(dir, bytes));
        // Unlike a refused field, a damaged length leaves no way to find the next section, so the
        // reading stops after this one result.
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_FALSE(fields[0].ok);
    }
}

TEST(Grib2Decode, Jpeg2000FieldsGoThroughTheInstalledDecoder)
{
    QByteArray bytes = ReadAll(Grib2File("levels.grb2"));
    const int s5 = SectionOffset(bytes, 5);
    bytes[s5 + 9] = 0;
    bytes[s5 + 10] = 40;
    QTemporaryDir dir;
    const QByteArray path = WriteTemp(dir, bytes);

    QByteArray seenSection;
    TGrib2Decoders decoders;
    decoders.DecodeJpeg2000 = [&](const TGribRecord&, const QByteArray& section7, int bits, TUnpackedArray& codes,
                                  QByteArray& error) {
        seenSection = section7;
        // Shows that the width from section 5 reaches the decoder; any other width makes it fail
        // and the load with it.
        if (bits != 16) {
            error = QByteArrayLiteral("bits");
            return false;
        }
        codes.clear();
        for (int k = 0; k < 12; ++k)
            codes.push_back(k);
        return true;
    };
    InstallGrib2Decoders(decoders);
    TGrib grib;
    const bool loaded = grib.LoadFiles(path, true, true, false);
    const TGribRecord* r = grib.GetRecordCount() > 0 ? grib.Record(0) : nullptr;
    // The installed decoder refers to local variables of this test. It is taken out before the
    // first ASSERT, which could return early and leave it installed after they are gone.
    InstallGrib2Decoders(TGrib2Decoders());
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(r);
    EXPECT_EQ(quint8(seenSection.at(4)), 7);  // section 7 with its header
    // The load was told not to unpack, yet these codes are decoded at once, during the load.
    EXPECT_TRUE(r->ValuesUnpacked);
    EXPECT_EQ(r->PackedInts.size(), 12u);
    // The first code is 0, so the point has the bare reference value; the last code is 11 and must
    // give more.
    EXPECT_NEAR(r->GetValue(0, 0, false, true), r->RefValue, 1e-3);
    EXPECT_GT(r->GetValue(2, 3, false, true), r->GetValue(0, 0, false, true));

    // A decoder giving a different count of codes refuses the field.
    decoders.DecodeJpeg2000 = [](const TGribRecord&, const QByteArray&, int, TUnpackedArray& codes, QByteArray& error) {
        // The grid has 12 points. The decoder reports success, so it is the count that refuses the
        // field, and the decoder's own text is still passed on.
        codes.assign(11, 0);
        error = QByteArrayLiteral("short");
        return true;
    };
    InstallGrib2Decoders(decoders);
    TGrib refused;
    refused.LoadFiles(path, true, true, true);
    InstallGrib2Decoders(TGrib2Decoders());
    EXPECT_EQ(refused.ErrorText, "Jpeg2000 decode failed: short");
}

TEST(Grib2Decode, AlternatingRowsAreTurnedAfterTheBitmapIsSpread)
{
    TGribRecord r;
    r.Grid.Rows = 3;
    r.Grid.Cols = 4;
    r.HasBitmap = true;
    // The bits are 1110 1111 1111, one for each of the 12 points.
    r.Bitmap = QByteArray::fromHex("EFF0");  // point 3 missing
    // Each code equals the number of its point, with 3 left out, so the result shows directly
    // where each one went.
    r.PackedInts = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    r.PackedCount = 11;
    UnalternateRows(r);
    // Only the middle row is turned. Turning the packed codes before spreading them would take 5,
    // 6, 7, 8 for that row, because the gap in the first row shifts everything after it.
    const TUnpackedArray expected = {0, 1, 2, GribMissingCode, 7, 6, 5, 4, 8, 9, 10, 11};
    EXPECT_EQ(r.PackedInts, expected);
    // The missing point now counts as a code, and the bitmap is dropped, since applying it again
    // to codes already spread would shift them a second time.
    EXPECT_EQ(r.PackedCount, 12);
    EXPECT_FALSE(r.HasBitmap);
    EXPECT_TRUE(r.Bitmap.isEmpty());
}
