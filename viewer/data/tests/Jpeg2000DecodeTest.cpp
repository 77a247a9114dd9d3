// JPEG-2000 packed GRIB2 fields (data template 5.40). data/jpeg2000/jpeg.grb2 was written by
// ecCodes (see the README there); the expected values are those ecCodes' grib_get_data reads.
#include "Grib.h"
#include "Grib2Decode.h"
#include "GribJpeg2000.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Marks a point the bitmap leaves out in the expected tables; the comparison then demands
// GribNoValue exactly, not within a tolerance.
constexpr float Jpeg2000DecodeM = GribNoValue;

// A file that does not open is a non-fatal failure, as the ASSERT macros cannot be used in a
// function that returns a value; the caller carries on with an empty array.
QByteArray ReadFixture(const char* name)
{
    QFile file(QString::fromLocal8Bit(QByteArray(BREVANT_TEST_DATA) + "jpeg2000/" + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Truncates, so a test can write one name twice without a tail of older bytes. The file closes on
// return, which flushes it before the caller opens the path.
QByteArray WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    QFile file(QString::fromLocal8Bit(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

// 0-based offsets of each message's section of this number, in file order.
std::vector<int> SectionOffsets(const QByteArray& bytes, int number)
{
    std::vector<int> out;
    int message = 0;
    // Steps by the stated lengths. ReadUIntBE counts octets from 1 while at() counts from 0, hence
    // message + 13 for the low half of the eight-octet message length and at + 1 for a section's
    // length.
    while (message + 16 <= bytes.size()) {
        const int length = int(ReadUIntBE(bytes, message + 13, 4));
        int at = message + 16;
        // A section opens with a four-octet length and has its number in the fifth octet, so five
        // octets must remain. The closing 7777 has neither.
        while (at + 5 <= message + length && bytes.mid(at, 4) != "7777") {
            if (quint8(bytes.at(at + 4)) == number)
                out.push_back(at);
            at += int(ReadUIntBE(bytes, at + 1, 4));
        }
        message += length;
    }
    return out;
}

// Section 7 (with its header) of message k.
QByteArray Section7(const QByteArray& bytes, int k)
{
    const int at = SectionOffsets(bytes, 7).at(size_t(k));
    return bytes.mid(at, int(ReadUIntBE(bytes, at + 1, 4)));
}

// Restores the decoders that were installed before the test.
struct Jpeg2000DecodeTDecoderGuard {
    // Copied when the guard is constructed, so a test must declare the guard before it installs a
    // decoder. The destructor also runs when an ASSERT leaves the test early.
    TGrib2Decoders Saved = Grib2Decoders();
    ~Jpeg2000DecodeTDecoderGuard() { InstallGrib2Decoders(Saved); }
};

// Index p stands for row p / 6 and column p % 6, whatever the line breaks here: 277 is p = 6, the
// first point of the second row.
const std::vector<float> kT12 = {271.15f, 272.5f, 273,     274.25f, 275, 276.5f, 277, 278.75f,
                                 279,     280,    281.5f,  282,     283.25f, 284, 285, 286,
                                 287.5f,  288,    289,     290,     291.25f, 292, 293, 294.5f};
const std::vector<float> kP24 = {101325, 101300.5f, 101280, 101200, 100900, 100850, 100700, 100500,
                                 100400, 100300,    100200, 100100, 99000,  98000.25f, 97000, 96000,
                                 95000,  99999,     100001, 102000, 103000, 104000, 105000, 106000};
// Points 3, 12, 13 and 23 are missing from the bitmap, so the decoded values have to be spread
// around them.
const std::vector<float> kU10 = {1.5f, -2.25f, 3, Jpeg2000DecodeM, 5, 6.5f, -7, 8, 9, 10, 11.75f, -12,
                                 Jpeg2000DecodeM,    Jpeg2000DecodeM,      1, 2, 3, 4,    5,  6, 7, 8, 9,      Jpeg2000DecodeM};

}  // namespace

TEST(Jpeg2000Grib, FieldsDecodeAsEcCodesReadsThem)
{
    Jpeg2000DecodeTDecoderGuard guard;
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    InstallJpeg2000Decoder(folder);
    const QByteArray bytes = ReadFixture("jpeg.grb2");
    TGrib grib;
    ASSERT_TRUE(grib.LoadFiles(WriteFile(dir, "jpeg.grb2", bytes), true, true, true)) << grib.ErrorText.constData();
    ASSERT_EQ(grib.GetRecordCount(), 3);

    struct Case {
        const char* name;
        const std::vector<float>& values;
        // Just over half a packing step: 2^-7 is 0.0078, so rounding costs up to 0.0039, and 2^-5
        // is 0.031, costing up to 0.0156. The pressures need 0.01 despite their finer step, since
        // floats near 100000 are themselves 0.0078 apart.
        float tolerance;
    };
    // 12, 24 and 10 bits (the last with a bitmap); binary scales -7, -10 and -5.
    const Case cases[] = {{"TMP", kT12, 0.005f}, {"PRMSL", kP24, 0.01f}, {"U GRD", kU10, 0.02f}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(cases[k].name);
        const TGribRecord& r = *grib.Record(k);
        EXPECT_EQ(r.GetParameterName(), cases[k].name);
        ASSERT_EQ(r.Grid.Rows, 4);
        ASSERT_EQ(r.Grid.Cols, 6);
        EXPECT_TRUE(r.Modified);
        for (int p = 0; p < 24; ++p) {
            SCOPED_TRACE(p);
            const float value = r.GetValue(p / 6, p % 6, false, true);
            if (cases[k].values[size_t(p)] == Jpeg2000DecodeM)
                EXPECT_EQ(value, GribNoValue);
            else
                EXPECT_NEAR(value, cases[k].values[size_t(p)], cases[k].tolerance);
        }
    }
    // The data of the last JPEG-2000 section, without its header, is kept in the folder.
    QFile copy(QString::fromLocal8Bit(folder + "j2k-datasection.j2k"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), Section7(bytes, 2).mid(5));
}

// Calls DecodeJpeg2000 directly on one good stream and on edited copies of it. The edits use fixed
// offsets from the SOC marker, so they work on the stream without its section header.
TEST(Jpeg2000Decode, CodeStreamChecks)
{
    const QByteArray bytes = ReadFixture("jpeg.grb2");
    const QByteArray t12 = Section7(bytes, 0);  // 12-bit stream, with the 5-octet header
    const QByteArray stream = t12.mid(5);
    QByteArray badPrecision = stream;
    // Offset 42 holds the component's precision less one: 0x7F is 127, reported as 128.
    badPrecision[42] = char(0x7F);
    // A size of 20 x 64256 stated for a field of 24 values.
    QByteArray hugeSize = stream;
    // The width is at offset 8 and the height at 12. The explicit length is needed because the
    // literal holds zero bytes, at which it would otherwise end.
    hugeSize.replace(8, 8, QByteArray("\0\0\0\x14\0\0\xFB\0", 8));
    // Tiles of one row over 6 x 2048 samples: 2048 tiles, more than a stream may have.
    QByteArray manyTiles = stream;
    // Offset 12 is the height, 0x0800 = 2048; offset 24 is the tile width, 6, followed by the tile
    // height, 1. One column of tiles by 2048 rows gives the count in the expected error.
    manyTiles.replace(12, 4, QByteArray("\0\0\x08\0", 4));
    manyTiles.replace(24, 8, QByteArray("\0\0\0\x06\0\0\0\x01", 8));
    // Two components (the second as the first is): a field has one.
    QByteArray twoComponents = stream;
    // The SIZ length is 38 plus 3 per component, so 44 (0x2C) for two. The count at offset 40 and
    // the three octets inserted at 45 must agree with it, or the header would be malformed rather
    // than have two components.
    twoComponents.replace(4, 2, QByteArray("\0\x2C", 2));
    twoComponents.replace(40, 2, QByteArray("\0\x02", 2));
    twoComponents.insert(45, stream.mid(42, 3));
    struct Case {
        const char* name;
        QByteArray data;
        int bits;
        const char* error;  // a prefix of the error; empty when the decode succeeds
        // Rows that leave it out pass -1, and the good streams among them decode without a count
        // to match.
        qint64 count = -1;  // the field's number of values, when given
    };
    // The two SOC rows fix the reach of the search: a marker at offset 198 is found, one at 199 is
    // not. The error texts are matched letter for letter, including the missing space in 16file.
    const Case cases[] = {
        {"with section header", t12, 12, ""},
        {"bare code stream", stream, 12, ""},
        {"SOC too far in", QByteArray(199, 'x') + stream, 12, "JP2 format error, SOC code not found"},
        {"SOC at the last place searched", QByteArray(198, 'x') + stream, 12, ""},
        {"no SOC", QByteArrayLiteral("GRIB data"), 12, "JP2 format error, SOC code not found"},
        {"no SIZ", QByteArrayLiteral("\xFF\x4F\xFF\x52") + stream.mid(4), 12, "JP2 format error, SIZ code not found"},
        {"bits mismatch", stream, 16, "JP2 format error, bits mismatch (grib-param=16file=12)"},
        {"precision", badPrecision, 12, "JP2 format error, unsupported precision: 128"},
        {"cut short", stream.left(stream.size() / 2), 12, "JPEG-2000 decode error: "},
        {"the field's count", stream, 12, "", 24},
        {"another count", stream, 12, "Decoded data size mismatch: 24 values for 20", 20},
        {"size beyond the count, not decoded", hugeSize, 12, "Decoded data size mismatch: 1285120 values for 24", 24},
        {"too many tiles", manyTiles, 12, "JP2 format error, unsupported tiling: 2048 tiles"},
        {"two components", twoComponents, 12, "JP2 format error, unsupported number of components: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUnpackedArray codes;
        // Starts non-empty so that the successful rows prove the text is cleared.
        QByteArray error = "old";
        const bool ok = DecodeJpeg2000(c.data, c.bits, codes, error, c.count);
        if (*c.error == 0) {
            EXPECT_TRUE(ok) << error.constData();
            EXPECT_TRUE(error.isEmpty());
            ASSERT_EQ(codes.size(), 24u);
            EXPECT_EQ(codes[0], 0);  // the minimum is the reference value
            // The last two points are 293 and 294.5 in kT12, so their codes must rise as well.
            EXPECT_GT(codes[23], codes[22]);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.startsWith(c.error)) << error.constData();
        }
    }
}

// One refused field must not fail the load: LoadFiles still returns true and the other two records
// stay in file order. The messages are then read one by one to see the exact error text.
TEST(Jpeg2000Grib, RefusedFieldKeepsItsTextAndTheOthersLoad)
{
    Jpeg2000DecodeTDecoderGuard guard;
    InstallJpeg2000Decoder(QByteArray());
    QByteArray bytes = ReadFixture("jpeg.grb2");
    QTemporaryDir dir;

    // Bits per value of the first field from 12 to 16: the code stream no longer agrees.
    QByteArray mismatch = bytes;
    // Bits per value is octet 20 of section 5, so offset 19 from its start.
    mismatch[SectionOffsets(bytes, 5).at(0) + 19] = 16;
    // Twice the number of values of the second field: the image holds only half of them.
    QByteArray count = bytes;
    // The number of values fills octets 6 to 9, so offset 8 is its lowest byte and 24 becomes 48.
    count[SectionOffsets(bytes, 5).at(1) + 8] = 48;
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
        // The record that comes first once the damaged one is gone: PRMSL when TMP is refused,
        // otherwise TMP.
        const char* first;
    };
    const Case cases[] = {
        {"bits", mismatch, "Jpeg2000 decode failed: JP2 format error, bits mismatch (grib-param=16file=12)", "PRMSL"},
        {"count", count, "Jpeg2000 decode failed: Decoded data size mismatch: 24 values for 48", "TMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGrib grib;
        EXPECT_TRUE(grib.LoadFiles(WriteFile(dir, "bad.grb2", c.bytes), true, true, true));
        ASSERT_EQ(grib.GetRecordCount(), 2);
        EXPECT_EQ(grib.Record(0)->GetParameterName(), c.first);
        EXPECT_EQ(grib.Record(1)->GetParameterName(), "U GRD");
        TGribRecord reader;
        QFile file(QString::fromLocal8Bit(WriteFile(dir, "bad.grb2", c.bytes)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray buffer;
        int position = 1;
        bool lambert = false;
        QByteArray errors;
        // Carries on after a refusal, as the file has three messages and the refused one is the
        // first or second. The text is copied at once because the same reader goes on to the next
        // message.
        for (int k = 0; k < 3; ++k) {
            if (!reader.ReadNext(file, buffer, true, lambert, true, nullptr, nullptr, position))
                errors = reader.ErrorText;
        }
        EXPECT_EQ(errors, c.error);
    }
}

// Loads 18 messages twice, one by one and in parallel, and requires the same result from both.
TEST(Jpeg2000Grib, MessagesDecodedInParallelKeepFileOrder)
{
    Jpeg2000DecodeTDecoderGuard guard;
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    InstallJpeg2000Decoder(folder);
    const QByteArray a = ReadFixture("jpeg.grb2");
    // The same messages with a byte of the last code stream changed.
    QByteArray b = a;
    const int last = SectionOffsets(a, 7).at(2);
    const int middle = last + int(ReadUIntBE(a, last + 1, 4)) / 2;
    // Xor with a non-zero value is sure to change the byte. Whether the stream still decodes is
    // left open; the two loads must merely agree, error text included.
    b[middle] = char(b.at(middle) ^ 0x5A);
    const QByteArray path = WriteFile(dir, "many.grb2", a + b + a + b + a + b);
    const QByteArray copy = folder + "j2k-datasection.j2k";

    TGrib sequential, parallel;
    // An hour is not reached by a load this small, while zero lets the other one turn to threads
    // at once.
    sequential.ParallelAfter = std::chrono::hours(1);
    parallel.ParallelAfter = std::chrono::milliseconds(0);
    ASSERT_TRUE(sequential.LoadFiles(path, true, true, true));
    // Without this, the copy left by the sequential load could satisfy the check at the end.
    QFile::remove(QString::fromLocal8Bit(copy));
    ASSERT_TRUE(parallel.LoadFiles(path, true, true, true));
    if (TGrib::LoadThreadCount() > 1) {
        EXPECT_GT(parallel.DecodeThreadsUsed, 1);
    }
    EXPECT_EQ(parallel.ErrorText, sequential.ErrorText);
    ASSERT_EQ(parallel.GetRecordCount(), sequential.GetRecordCount());
    for (int k = 0; k < sequential.GetRecordCount(); ++k) {
        SCOPED_TRACE(k);
        const TGribRecord& p = *parallel.Record(k);
        const TGribRecord& s = *sequential.Record(k);
        EXPECT_EQ(p.GetParameterName(), s.GetParameterName());
        EXPECT_EQ(p.GetValidTime(), s.GetValidTime());
        ASSERT_EQ(p.Values.size(), s.Values.size());
        // Compares bits, not values within a tolerance: the thread that decodes a message must
        // make no difference at all.
        EXPECT_EQ(std::memcmp(p.Values.data(), s.Values.data(), s.Values.size() * sizeof(float)), 0);
    }
    // The copy holds the last message's data section, as when the messages decode one by one.
    QFile kept(QString::fromLocal8Bit(copy));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), Section7(b, 2).mid(5));
}

// The answer has to come from the headers: the edited messages state a million values but still
// carry the data of 24.
TEST(Jpeg2000Grib, LargeFieldsAreKnownSlowBeforeDecoding)
{
    const QByteArray bytes = ReadFixture("jpeg.grb2");
    const QByteArray first = bytes.left(int(ReadUIntBE(bytes, 13, 4)));
    const int s5 = SectionOffsets(first, 5).at(0);
    QByteArray large = first;
    large.replace(s5 + 5, 4, QByteArray("\x00\x10\x00\x00", 4));  // 1048576 values
    QByteArray simple = large;
    // The template number is in octets 10 and 11 of section 5; clearing the low one turns 40 into
    // 0.
    simple[s5 + 10] = 0;  // data template 5.0
    QByteArray badLength = large;
    // As a signed 32-bit number this length is -16, which would lead a walk from offset 16 back to
    // the start of the message.
    badLength.replace(16, 4, QByteArray("\xFF\xFF\xFF\xF0", 4));  // section 1 longer than the message
    struct Case {
        const char* name;
        QByteArray bytes;
        bool slow;
    };
    // The cut row ends after s5 + 7, one octet short of the complete number of values.
    const Case cases[] = {
        {"small", first, false},       {"large", large, true},           {"simple", simple, false},
        {"bad length", badLength, false}, {"cut", large.left(s5 + 8), false}, {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Grib2MessageDecodesSlowly(c.bytes), c.slow);
    }
}
