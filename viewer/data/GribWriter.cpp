/*
 * Encodes weather records as GRIB edition-1 messages and writes a set of them to disk, as GRIB or
 * as text. SaveGribToFile asks RecordNeedsEncoding about each record: the sections of an unchanged
 * one go out as they stand, the others pass through EncodeGrib1 first. There BuildPds must run
 * before PackValues, which patches that section once ChoosePacking has settled the scales, and the
 * total length goes into section 0 last. Encoding alters the record itself: longitudes are folded
 * and the values are replaced by their packed codes.
 */
#include "GribWriter.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Grib.h"
#include "NumberText.h"
#include "Position.h"

#include <QFile>
#include <QSaveFile>

#include <cfenv>
#include <cmath>
#include <exception>

namespace {

constexpr int kPdsLength = 28;
constexpr int kGdsLength = 32;
constexpr int kBdsHeader = 11;
constexpr int kBmsHeader = 6;
constexpr int kMaxBits = 16;
constexpr qint64 kMaxMessageLength = 0xFFFFFF;  // three octets of section 0
constexpr int kMaxGridSide = 0xFFFF;            // two octets of the GDS

// Nearest whole number, halves to the even neighbour (also beyond the range of 64-bit integers).
double RoundEven(double value)
{
    return std::nearbyint(value);  // the default rounding mode rounds halves to even
}

// GRIB1 keeps signed numbers as a sign bit and a magnitude: -3 becomes 0x8003. Larger magnitudes
// are capped at 0x7FFF, as they would run into the sign bit.
quint32 SignMagnitude(int value)
{
    const quint32 magnitude = quint32(std::min(std::abs(value), 0x7FFF));
    return value < 0 ? magnitude | 0x8000 : magnitude;
}

int ScaleOrZero(int scale)
{
    return scale == GribMissingCode ? 0 : scale;
}

// IBM single bits of a value; floor rounds the fraction so that the result is not above the value.
quint32 IbmBits(double value, bool floor)
{
    // Zero would never leave the second scaling loop and an infinity never the first, so both
    // return early, as does NaN.
    if (value == 0 || !std::isfinite(value))
        return 0;
    const bool negative = value < 0;
    double a = std::fabs(value);
    int exponent = 64;
    // The number is fraction * 16^(exponent - 64) with the fraction in [1/16, 1). For 1.0 one
    // division gives 1/16 and exponent 65, so the fraction is stored as 0x100000 and the result is
    // 0x41100000.
    while (a >= 1) {
        a /= 16;
        ++exponent;
    }
    while (a < 1.0 / 16) {
        a *= 16;
        --exponent;
    }
    double scaled = a * 16777216.0;  // 2^24
    // Rounding down the value means rounding the magnitude up for a negative value.
    scaled = floor ? (negative ? std::ceil(scaled) : std::floor(scaled)) : RoundEven(scaled);
    quint32 fraction = quint32(scaled);
    // Rounding can lift the fraction to a full 2^24, which needs a 25th bit; the same number is
    // 1/16 with the next exponent.
    if (fraction >= 0x1000000) {
        fraction = 0x100000;
        ++exponent;
    }
    // Zero lies above a negative value, so when rounding down a negative value too small for the
    // exponent range becomes a tiny negative number instead.
    if (exponent <= 0)
        return negative && floor ? 0x80000000u | (1u << 24) | 0x100000 : 0;  // below the smallest
    if (exponent > 127) {
        exponent = 127;
        fraction = 0xFFFFFF;
    }
    return (negative ? 0x80000000u : 0u) | (quint32(exponent) << 24) | fraction;
}

QByteArray Zeros(int n)
{
    return QByteArray(n, '\0');
}

// Periods in one octet each (two for time range 10) in the unit of the code; a coarser unit is
// chosen when a period would not fit and it holds both periods whole.
void WriteTimeUnitAndPeriods(const TGribRecord& r, QByteArray& pds)
{
    // The periods are held in days, like the unit. 300 hours in hour units exceed 255, so 3-hour
    // units are tried and give exactly 100. The candidates run from finer to coarser, which keeps
    // the best resolution that fits.
    int code = DaysToTimeUnit(r.TimeUnit);
    const double limit = r.TimeRange == 10 ? 65535 : 255;
    const auto fits = [&](int candidate, bool whole) {
        const double unit = TimeUnitToDays(candidate);
        const double p1 = r.P1 / unit, p2 = r.P2 / unit;
        if (RoundEven(p1) > limit || RoundEven(p2) > limit)
            return false;
        return !whole || (std::fabs(p1 - RoundEven(p1)) < 1e-6 && std::fabs(p2 - RoundEven(p2)) < 1e-6);
    };
    if (!fits(code, false)) {
        for (int coarser : {10, 11, 12, 2}) {
            if (TimeUnitToDays(coarser) > TimeUnitToDays(code) && fits(coarser, true)) {
                code = coarser;
                break;
            }
        }
    }
    const double unit = TimeUnitToDays(code);
    WriteUIntBE(pds, quint32(code), 18, 1);
    const quint32 p1 = quint32(std::max(0.0, RoundEven(r.P1 / unit)));
    const quint32 p2 = quint32(std::max(0.0, RoundEven(r.P2 / unit)));
    if (r.TimeRange == 10) {
        WriteUIntBE(pds, p1, 19, 2);
    } else {
        WriteUIntBE(pds, p1, 19, 1);
        WriteUIntBE(pds, p2, 20, 1);
    }
}

QByteArray BuildPds(TGribRecord& r)
{
    QByteArray pds = Zeros(kPdsLength);
    WriteUIntBE(pds, kPdsLength, 1, 3);
    WriteUIntBE(pds, 2, 4, 1);
    WriteUIntBE(pds, quint32(r.Centre), 5, 1);
    WriteUIntBE(pds, quint32(r.ProcessId), 6, 1);
    // Grid id 255 and flag 128 announce that the grid is described in a section of its own;
    // PackValues adds 0x40 to the flag octet when there is a bitmap.
    WriteUIntBE(pds, 255, 7, 1);
    WriteUIntBE(pds, 128, 8, 1);
    WriteUIntBE(pds, quint32(r.ParamNumber), 9, 1);
    WriteUIntBE(pds, quint32(r.LevelType), 10, 1);
    WriteUIntBE(pds, quint32(r.LevelValue), 11, 2);
    // "yyyy/mm/dd hh:nn:ss"
    const QByteArray t = r.GetRefTimeText();
    const auto digits = [&](int from) { return quint32(StrToIntDefault(t.mid(from - 1, 2), 0)); };
    WriteUIntBE(pds, digits(3), 13, 1);
    WriteUIntBE(pds, digits(6), 14, 1);
    WriteUIntBE(pds, digits(9), 15, 1);
    WriteUIntBE(pds, digits(12), 16, 1);
    WriteUIntBE(pds, digits(15), 17, 1);
    WriteUIntBE(pds, digits(1) + 1, 25, 1);
    // A unit of 0 would come out of DaysToTimeUnit as minutes; the hour set here also stays in the
    // record.
    if (r.TimeUnit == 0)
        r.TimeUnit = 1.0 / 24;
    WriteTimeUnitAndPeriods(r, pds);
    WriteUIntBE(pds, quint32(r.TimeRange), 21, 1);
    WriteUIntBE(pds, quint32(r.NumInAverage), 22, 2);
    WriteUIntBE(pds, quint32(r.NumMissing), 24, 1);
    WriteUIntBE(pds, quint32(r.SubCentre), 26, 1);
    // PackValues writes these two octets again, since ChoosePacking may drop the decimal scale.
    WriteUIntBE(pds, SignMagnitude(ScaleOrZero(r.DecimalScale)), 27, 2);
    return pds;
}

double Into180(double longitude)
{
    while (longitude > 180)
        longitude -= 360;
    while (longitude < -180)
        longitude += 360;
    return longitude;
}

QByteArray BuildGds(TGribRecord& r)
{
    TGribGrid& g = r.Grid;
    g.Lo1 = Into180(g.Lo1);
    g.Lo2 = Into180(g.Lo2);
    QByteArray gds = Zeros(kGdsLength);
    WriteUIntBE(gds, kGdsLength, 1, 3);
    WriteUIntBE(gds, 0, 4, 1);
    WriteUIntBE(gds, 255, 5, 1);
    WriteUIntBE(gds, 0, 6, 1);
    WriteUIntBE(gds, quint32(g.Cols), 7, 2);
    WriteUIntBE(gds, quint32(g.Rows), 9, 2);
    WriteUIntBE(gds, MilliDegrees(g.La1), 11, 3);
    WriteUIntBE(gds, MilliDegrees(g.Lo1), 14, 3);
    WriteUIntBE(gds, 128, 17, 1);
    WriteUIntBE(gds, MilliDegrees(g.La2), 18, 3);
    WriteUIntBE(gds, MilliDegrees(g.Lo2), 21, 3);
    // The increments go out without a sign; their direction is in the scan flags, 64 for rows
    // running north and 128 for columns running west.
    WriteUIntBE(gds, MilliDegrees(std::fabs(g.DLon)) & 0xFFFF, 24, 2);
    WriteUIntBE(gds, MilliDegrees(std::fabs(g.DLat)) & 0xFFFF, 26, 2);
    WriteUIntBE(gds, (g.DLat > 0 ? 64u : 0u) + (g.DLon < 0 ? 128u : 0u), 28, 1);
    return gds;
}

bool FailEncode(TGribRecord& r, const QByteArray& text)
{
    r.ErrorText = text;
    return false;
}

// Degrees of a GDS angle (23 bits of millidegrees, bit 0x800000 the sign).
double GdsAngle(const QByteArray& gds, int position)
{
    const quint32 raw = ReadUIntBE(gds, position, 3);
    const double value = double(raw & 0x7FFFFF) / 1000.0;
    return (raw & 0x800000) ? -value : value;
}

// Longitudes are compared modulo a full turn, because BuildGds folds 190 to -170, which is the
// same place. The tolerance lies above the 0.0005 degrees that rounding to whole thousandths can
// cost.
bool SameAngle(double a, double b, bool longitude)
{
    double d = a - b;
    if (longitude)
        d = std::remainder(d, 360.0);
    return std::fabs(d) < 0.0015;
}

}  // namespace

// The highest octet comes first: 0x1234 with n = 2 puts 0x12 at position and 0x34 after it. Octets
// outside the array are skipped one by one, so a window of WriteBits may reach past the end. n
// must not exceed 4, the octets of value.
void WriteUIntBE(QByteArray& bytes, quint32 value, int position, int n)
{
    for (int k = 0; k < n; ++k) {
        const qint64 index = qint64(position) - 1 + k;
        if (index >= 0 && index < bytes.size())
            bytes[index] = char((value >> (8 * (n - 1 - k))) & 0xFF);
    }
}

void WriteIBMFloat(QByteArray& bytes, int position, double value)
{
    WriteUIntBE(bytes, IbmBits(value, false), position, 4);
}

// Encodes and decodes again, so the result is the number a reader of the message gets; writing it
// later with WriteIBMFloat changes nothing.
double IbmFloatNotAbove(double value)
{
    QByteArray bytes = Zeros(4);
    WriteUIntBE(bytes, IbmBits(value, true), 1, 4);
    return ReadIBMFloat(bytes, 1);
}

void WriteBits(QByteArray& bytes, quint32 code, qint64 index, int basePosition, int width)
{
    if (width <= 0 || width > 25)
        return;
    if (width == 8) {
        WriteUIntBE(bytes, code, int(basePosition + index), 1);
        return;
    }
    if (width == 16) {
        WriteUIntBE(bytes, code, int(basePosition + 2 * index), 2);
        return;
    }
    // For width 12 and index 1 the code starts at bit 12: the window opens one octet after
    // basePosition, shift is 32 - 12 - 4 = 16 and the mask is 0x0FFF0000. Bits outside the mask
    // belong to neighbouring codes and are kept. A start up to 7 bits into an octet is why widths
    // end at 25.
    const qint64 bit = index * width;
    const int position = int(basePosition + bit / 8);
    const int shift = 32 - width - int(bit % 8);
    const quint32 mask = ((1u << width) - 1) << shift;
    const quint32 window = (ReadUIntBE(bytes, position, 4) & ~mask) | ((code << shift) & mask);
    WriteUIntBE(bytes, window, position, 4);
}

quint32 MilliDegrees(double degrees)
{
    const quint32 value = quint32(RoundEven(std::fabs(degrees) * 1000)) & 0x7FFFFF;
    return degrees < 0 ? value + 0x800000 : value;
}

// The bounds sit a little above each unit, so rounding in a fraction of a day does not push it to
// the next code: 3/24 gives 10. Lengths between two units take the longer one, so 2 hours also
// give 10.
int DaysToTimeUnit(double days)
{
    const double hour = 1.0 / 24;
    if (days < 1.1 / 1440)
        return 0;
    if (days < 1.1 * hour)
        return 1;
    if (days < 3.1 * hour)
        return 10;
    if (days < 6.1 * hour)
        return 11;
    if (days < 12.1 * hour)
        return 12;
    return 2;
}

// Inverse of value = (RefValue + code * 2^BinaryScale) / 10^DecimalScale. With reference 2731,
// decimal scale 1 and binary scale 0, the value 280.0 gives 2800 - 2731 = 69; seven bits hold
// that, six would cap it at 63.
quint32 ValueToCode(const TGribRecord& r, double value)
{
    const double scale = std::pow(10.0, ScaleOrZero(r.DecimalScale));
    if (r.RefValue / scale >= value)
        return 0;
    const double code = RoundEven((value * scale - r.RefValue) / std::ldexp(1.0, ScaleOrZero(r.BinaryScale)));
    const double largest = std::ldexp(1.0, std::clamp(r.BitsPerValue, 1, 31)) - 1;
    // The negated test also catches NaN, whose conversion to an integer is undefined.
    if (!(code > 0))
        return 0;
    return quint32(std::min(code, largest));
}

// packedIndex counts stored codes, not grid points; the two differ once a bitmap leaves points
// out. PackedData must already have its full size, since writes beyond its end are dropped.
void SetPackedValue(TGribRecord& r, qint64 packedIndex, double value)
{
    const quint32 code = ValueToCode(r, value);
    if (r.BitsPerValue == 8)
        WriteUIntBE(r.PackedData, code, int(packedIndex + 1), 1);
    else if (r.BitsPerValue == 16)
        WriteUIntBE(r.PackedData, code, int(2 * packedIndex + 1), 2);
    else
        WriteBits(r.PackedData, code, packedIndex, 1, r.BitsPerValue);
    r.Modified = true;
}

void ChoosePacking(TGribRecord& r, bool roundWidths, double maximum, double minimum)
{
    int decimal = ScaleOrZero(r.DecimalScale);
    // The lower bound keeps 2^binary well away from 0, by which the span would be divided; the
    // upper one is the largest scale SignMagnitude can store.
    int binary = std::clamp(ScaleOrZero(r.BinaryScale), -300, 0x7FFF);
    // A decimal scale that takes the values out of range (a damaged record) is dropped.
    if (!std::isfinite(maximum * std::pow(10.0, decimal)) || !std::isfinite(minimum * std::pow(10.0, decimal)))
        decimal = 0;
    const double scale = std::pow(10.0, decimal);
    // The reference value is stored as an IBM single: one that no value lies below.
    r.RefValue = IbmFloatNotAbove(minimum * scale);
    // Measured from the stored reference, which may lie a little below the minimum, so the largest
    // value still gets a code that fits.
    const double span = std::max(0.0, maximum * scale - r.RefValue);
    int bits = 1;
    // Each round doubles the step until the codes fit into kMaxBits. A span of 100000 at binary
    // scale 0 needs 17 bits; at scale 1 the range is 50000 and 16 bits do. A range of 0 or 1 takes
    // one bit.
    for (;;) {
        const double range = RoundEven(span / std::ldexp(1.0, binary));
        bits = 1;
        // 33 means too wide: it keeps the loop going without taking the logarithm of an infinite
        // range or of NaN.
        if (!std::isfinite(range) || range >= 4294967296.0)
            bits = 33;
        else if (range >= 2)
            bits = int(std::floor(std::log2(range))) + 1;
        // log2 of a large power of two may land just below it
        if (bits <= 31 && range >= std::ldexp(1.0, bits))
            ++bits;
        if (bits <= kMaxBits || binary >= 0x7FFF)
            break;
        ++binary;
    }
    if (roundWidths)
        bits = bits > 8 ? 16 : bits > 1 ? 8 : bits;
    r.DecimalScale = decimal;
    r.BinaryScale = binary;
    r.BitsPerValue = bits;
}

void PackValues(TGribRecord& r)
{
    const qint64 n = qint64(r.Grid.Rows) * r.Grid.Cols;
    if (n <= 0 || qint64(r.Values.size()) != n)
        return;
    // The list must have its full length before the reference to section 1 is taken below, as
    // growing it can move its elements.
    while (r.Sections.size() < 6)
        r.Sections.append(QByteArray());
    r.HasBitmap = false;
    r.Bitmap.clear();
    // Infinities and NaN have no code, so they become missing points like GribNoValue. The
    // counting pass and the packing pass must share this test, because m sizes the data that the
    // second one fills.
    const auto present = [](float v) { return v != GribNoValue && std::isfinite(v); };
    double minimum = 1e37, maximum = -1e37;
    qint64 m = 0;
    for (float v : r.Values) {
        if (!present(v)) {
            r.HasBitmap = true;
            continue;
        }
        minimum = std::min(minimum, double(v));
        maximum = std::max(maximum, double(v));
        ++m;
    }
    if (m == 0)
        minimum = maximum = 0;
    ChoosePacking(r, false, maximum, minimum);
    const int bits = r.BitsPerValue;
    // Three codes of 10 bits take 30 bits, so 4 octets; one more makes 5, and with the 11 of the
    // header the section has 16. The unused bits, here 40 - 30 = 10, are never more than 15 and so
    // fit the low half of octet 4.
    qint64 octets = (m * bits + 7) / 8;
    if (octets % 2 == 0)
        ++octets;  // the BDS length is even
    r.PackedData = Zeros(int(octets));
    r.PackedCount = int(m);

    QByteArray bds = Zeros(kBdsHeader);
    WriteUIntBE(bds, quint32(octets + kBdsHeader), 1, 3);
    WriteUIntBE(bds, quint32(octets * 8 - m * bits), 4, 1);
    WriteUIntBE(bds, SignMagnitude(r.BinaryScale), 5, 2);
    WriteIBMFloat(bds, 7, r.RefValue);
    WriteUIntBE(bds, quint32(bits), 11, 1);
    QByteArray& pds = r.Sections[1];
    WriteUIntBE(pds, SignMagnitude(r.DecimalScale), 27, 2);

    const quint8 flags = pds.size() >= 8 ? quint8(pds.at(7)) : 0;
    if (r.HasBitmap) {
        const int bitmapOctets = int((2 * n + 15) / 16);
        QByteArray bitmap = Zeros(bitmapOctets);
        qint64 next = 0;
        for (qint64 p = 0; p < n; ++p) {
            const float v = r.Values[size_t(p)];
            if (!present(v))
                continue;
            // Bits run from the highest down: point 10 is 0x20 in octet 1. next advances at
            // present points alone, so the codes lie without gaps and the bitmap tells which
            // points they belong to.
            bitmap[p >> 3] = char(quint8(bitmap.at(p >> 3)) | (0x80 >> (p & 7)));
            SetPackedValue(r, next++, v);
        }
        QByteArray bms = Zeros(kBmsHeader);
        WriteUIntBE(bms, quint32(bitmapOctets + kBmsHeader), 1, 3);
        WriteUIntBE(bms, quint32(bitmapOctets * 8 - n), 4, 1);
        r.Sections[3] = bms + bitmap;
        r.Bitmap = bitmap;  // later reads find the present points through it
        WriteUIntBE(pds, flags | 0x40u, 8, 1);
    } else {
        for (qint64 p = 0; p < n; ++p)
            SetPackedValue(r, p, r.Values[size_t(p)]);
        // The section and its flag go together: with the flag cleared, a bitmap left over from
        // before would be read as the start of the data section.
        r.Sections[3].clear();
        WriteUIntBE(pds, flags & ~0x40u, 8, 1);
    }
    r.Sections[4] = bds + r.PackedData;
    // From here the rounded codes stand for the field. With Values empty, RecordNeedsEncoding also
    // skips its comparison of the grid.
    r.Values.clear();
    r.PackedInts.clear();
    r.ValuesUnpacked = false;
    r.ValuesChanged = false;
}

bool EncodeGrib1(TGribRecord& r)
{
    // Unpacking has to come before the sections are cleared below, while the record's old codes,
    // scales and bitmap are still in place.
    if (r.Values.empty()) {
        r.UnpackCodesIfSimple();
        r.UnpackValues();
    }
    const qint64 n = qint64(r.Grid.Rows) * r.Grid.Cols;
    if (n <= 0 || qint64(r.Values.size()) != n)
        return FailEncode(r, QByteArrayLiteral("No values on the grid to save"));
    if (r.Grid.Rows > kMaxGridSide || r.Grid.Cols > kMaxGridSide)
        return FailEncode(r, QByteArrayLiteral("Grid too large for GRIB edition 1 (") +
                                 QByteArray::number(r.Grid.Rows) + " x " + QByteArray::number(r.Grid.Cols) + ')');
    // An infinite Lo1 would keep Into180 looping for ever, so this test must come before BuildGds.
    if (!std::isfinite(r.Grid.La1) || !std::isfinite(r.Grid.Lo1) || r.Grid.La1 == GribNoValueDouble)
        return FailEncode(r, QByteArrayLiteral("No latitude/longitude grid to save"));
    r.Edition = 1;
    r.ContinuesMessage = false;
    r.Sections.clear();
    for (int k = 0; k < 6; ++k)
        r.Sections.append(QByteArray());
    r.Sections[0] = QByteArrayLiteral("GRIB\0\0\0\x01");
    r.Sections[1] = BuildPds(r);
    r.Sections[2] = BuildGds(r);
    PackValues(r);
    r.ColumnMajor = false;  // the values were packed row by row
    r.Sections[5] = QByteArrayLiteral("7777");
    r.TotalLength = GetRecordLength(r);
    WriteUIntBE(r.Sections[0], quint32(r.TotalLength), 5, 3);
    r.Modified = false;
    if (r.TotalLength > kMaxMessageLength)
        return FailEncode(r, QByteArrayLiteral("Record too large for GRIB edition 1 (") +
                                 QByteArray::number(r.TotalLength) + " octets)");
    return true;
}

QByteArray GetRecordBytes(const TGribRecord& r)
{
    QByteArray bytes;
    bytes.reserve(int(GetRecordLength(r)));
    for (const QByteArray& s : r.Sections)
        bytes += s;
    return bytes;
}

qint64 GetRecordLength(const TGribRecord& r)
{
    qint64 length = 0;
    for (const QByteArray& s : r.Sections)
        length += s.size();
    return length;
}

bool RecordNeedsEncoding(const TGribRecord& r)
{
    if (r.Modified || r.Edition != 1 || r.Sections.size() < 6)
        return true;
    if (r.Values.empty())
        return false;
    // A record joined from pieces holds values on a grid its sections do not describe.
    const QByteArray gds = r.GetSection(2);
    const TGribGrid& g = r.Grid;
    return int(ReadUIntBE(gds, 9, 2)) != g.Rows || int(ReadUIntBE(gds, 7, 2)) != g.Cols ||
           !SameAngle(GdsAngle(gds, 11), g.La1, false) || !SameAngle(GdsAngle(gds, 14), g.Lo1, true);
}

bool SaveGribToFile(TGrib& grib, const QByteArray& fileName, bool append)
{
    try {
        // A file replaced is written beside it and renamed over it; a failed append (unbuffered, so
        // nothing is left to go out later) is cut back. A write that fails (a full disk) leaves the
        // file as it was.
        QSaveFile replacement(AnsiToUnicode(fileName));
        QFile appended(AnsiToUnicode(fileName));
        QFileDevice& file = append ? static_cast<QFileDevice&>(appended) : replacement;
        if (!(append ? appended.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) : replacement.open(QIODevice::WriteOnly))) {
            grib.ErrorText = QByteArrayLiteral("Exception saving grib: ") + UnicodeToAnsi(file.errorString());
            return false;
        }
        const qint64 oldSize = append ? appended.size() : 0;
        // The error text is read first, because cancelling or resizing may replace it.
        const auto failed = [&] {
            grib.ErrorText = QByteArrayLiteral("Exception saving grib: ") + UnicodeToAnsi(file.errorString());
            if (append)
                appended.resize(oldSize);
            else
                replacement.cancelWriting();
            return false;
        };
        QByteArray skipped;
        for (int k = 0; k < grib.GetRecordCount(); ++k) {
            TGribRecord& r = *grib.GetRecord(k);
            if (RecordNeedsEncoding(r) && !EncodeGrib1(r)) {
                const QByteArray text = QByteArrayLiteral("Record ") + QByteArray::number(k) + " not saved: " + r.ErrorText;
                WriteDebugLog(2, QByteArrayLiteral("GRIB: ") + text);
                // ErrorText gets the first reason; later ones are found in the log alone.
                if (skipped.isEmpty())
                    skipped = text;
                continue;
            }
            const QByteArray bytes = GetRecordBytes(r);
            if (file.write(bytes) != bytes.size())
                return failed();
        }
        if (!file.flush())
            return failed();
        // The rename happens in commit, and until then the old file is in place. An append wrote
        // straight into the file and has nothing to commit.
        if (!append && !replacement.commit()) {
            grib.ErrorText = QByteArrayLiteral("Exception saving grib: ") + UnicodeToAnsi(replacement.errorString());
            return false;
        }
        if (!skipped.isEmpty()) {
            grib.ErrorText = skipped;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        grib.ErrorText = QByteArrayLiteral("Exception saving grib: ") + QByteArray(e.what());
        return false;
    }
}

QByteArrayList GribTextDump(const TGrib& grib)
{
    QByteArrayList lines;
    const QByteArray sep = QByteArrayLiteral(", ");
    for (int k = 0; k < grib.GetRecordCount(); ++k) {
        const TGribRecord& r = *grib.Record(k);
        const TGribGrid& g = r.Grid;
        lines << QByteArrayLiteral("[Record ") + QByteArray::number(k) + ']';
        lines << QByteArrayLiteral("Center=") + QByteArray::number(r.Centre);
        lines << QByteArrayLiteral("Model=") + QByteArray::number(r.ProcessId);
        lines << QByteArrayLiteral("GridID=") + QByteArray::number(r.GridId);
        lines << QByteArrayLiteral("Parameter=") + r.GetParameterName();
        lines << QByteArrayLiteral("Layer=") + QByteArray::number(r.LevelType) + '/' + QByteArray::number(r.LevelValue);
        lines << QByteArrayLiteral("Date=") + r.GetRefTimeText();
        lines << QByteArrayLiteral("Valid Time=") + QByteArray::number(r.GetForecastHours());
        // Edition 2 describes its grid in section 3, edition 1 in section 2. Without that section
        // the grid lines are left out, while the value rows still follow Rows and Cols.
        if (!r.GetSection(r.Edition == 2 ? 3 : 2).isEmpty()) {
            lines << QByteArrayLiteral("LatPts=") + QByteArray::number(g.Rows);
            lines << QByteArrayLiteral("LonPts=") + QByteArray::number(g.Cols);
            lines << QByteArrayLiteral("Lat=") + FormatLatitudeDM(0, true, '\xB0', g.La1) + ',' +
                         FormatLatitudeDM(0, true, '\xB0', g.La2);
            lines << QByteArrayLiteral("dLat=") + FloatToFixedWidth(4, 2, g.DLat).trimmed();
            lines << QByteArrayLiteral("Lon=") + FormatLongitudeDM(0, true, '\xB0', g.Lo1) + ',' +
                         FormatLongitudeDM(0, true, '\xB0', g.Lo2);
            lines << QByteArrayLiteral("dLon=") + FloatToFixedWidth(4, 2, g.DLon).trimmed();
        }
        lines << QByteArrayLiteral("Flags=") + QByteArray::number(ReadUIntBE(r.GetSection(4), 4, 1));
        lines << QByteArray() << QByteArrayLiteral("Data Values:");
        // Every point is an item, a missing one empty, so the columns stay in place.
        for (int row = 0; row < g.Rows; ++row) {
            QByteArray line;
            for (int column = 0; column < g.Cols; ++column) {
                if (column > 0)
                    line += sep;
                line += r.GetValueText(row, column, QByteArray(), false);
            }
            lines << line;
        }
        lines << QByteArray();
    }
    return lines;
}

bool SaveGribAsText(const TGrib& grib, const QByteArray& fileName)
{
    try {
        return WriteStringsToFile(fileName, GribTextDump(grib), false);
    } catch (const std::exception& e) {
        // The set is const here, so the reason goes to the log and not to its ErrorText.
        WriteDebugLog(2, QByteArrayLiteral("GRIB: text dump failed: ") + e.what());
        return false;
    }
}
