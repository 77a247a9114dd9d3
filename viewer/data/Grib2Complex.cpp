// GRIB2 complex packing (data templates 5.2 and 5.3) and alternating rows.
#include "Grib2Decode.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaxWidth = 31;  // codes are 32-bit signed integers

// Moves to the next octet when a bit offset is left.
void AlignToOctet(qint64& bytePosition, int& bitOffset)
{
    if (bitOffset != 0) {
        ++bytePosition;
        bitOffset = 0;
    }
}

// Sign-and-magnitude value of n octets (the top bit the sign).
qint64 SignedOctets(quint32 raw, int octets)
{
    const int bits = octets * 8;
    const quint64 signBit = quint64(1) << (bits - 1);
    const qint64 magnitude = qint64(quint64(raw) & (signBit - 1));
    return (quint64(raw) & signBit) ? -magnitude : magnitude;
}

// ReadBits through a 64-bit window where eight octets remain; the same positions and results.
inline quint32 ReadBitsFast(const QByteArray& bytes, qint64& bytePosition, int& bitOffset, int n)
{
    const qint64 first = bytePosition - 1;
    if (n <= 0 || n > 32 || first < 0 || first + 8 > bytes.size())
        return ReadBits(bytes, bytePosition, bitOffset, n);
    quint64 window;
    std::memcpy(&window, bytes.constData() + first, 8);
    window = qFromBigEndian(window);
    const quint32 value = quint32((window << bitOffset) >> (64 - n));
    bitOffset += n;
    bytePosition += bitOffset >> 3;
    bitOffset &= 7;
    return value;
}

int BitWidth(qint64 value)
{
    int bits = 1;
    while (bits < kMaxWidth && (value >> bits) != 0)
        ++bits;
    return bits;
}

}  // namespace

bool UnpackComplex(TGribRecord& r)
{
    const QByteArray& s5 = r.GetSection(5);
    const QByteArray& s7 = r.GetSection(7);
    const quint32 templateNumber = ReadUIntBE(s5, 10, 2);
    if (s5.size() < (templateNumber == 3 ? 49 : 47) || s7.size() < 5)
        return false;
    const int missingManagement = int(ReadUIntBE(s5, 23, 1));
    const qint64 groups = ReadUIntBE(s5, 32, 4);
    const int widthReference = int(ReadUIntBE(s5, 36, 1));
    const int widthBits = int(ReadUIntBE(s5, 37, 1));
    const qint64 lengthReference = ReadUIntBE(s5, 38, 4);
    const qint64 lengthIncrement = ReadUIntBE(s5, 42, 1);
    const qint64 lastLength = ReadUIntBE(s5, 43, 4);
    const int lengthBits = int(ReadUIntBE(s5, 47, 1));
    const int bits = r.BitsPerValue;
    const qint64 count = r.PackedCount;
    if (bits < 0 || bits > kMaxWidth || widthBits > kMaxWidth || lengthBits > kMaxWidth || missingManagement > 2)
        return false;
    // Every group holds at least one value: more groups than values is damaged data.
    if (groups > count || (groups == 0 && count > 0))
        return false;

    qint64 position = 6;
    int offset = 0;
    int order = 0;
    qint64 first[2] = {0, 0};
    qint64 minimum = 0;
    if (templateNumber == 3) {
        // Order 0 (written by some encoders) means no differencing and no extra descriptors.
        order = int(ReadUIntBE(s5, 48, 1));
        const int octets = int(ReadUIntBE(s5, 49, 1));
        if (order > 2 || (order > 0 && (octets < 1 || octets > 4)))
            return false;
        for (int k = 0; k < order; ++k)
            first[k] = ReadBitsFast(s7, position, offset, octets * 8);
        if (order > 0)
            minimum = SignedOctets(ReadBitsFast(s7, position, offset, octets * 8), octets);
    }

    std::vector<qint64> references(static_cast<size_t>(groups));
    std::vector<int> widths(static_cast<size_t>(groups));
    std::vector<qint64> lengths(static_cast<size_t>(groups));
    for (qint64 g = 0; g < groups; ++g)
        references[size_t(g)] = ReadBitsFast(s7, position, offset, bits);
    AlignToOctet(position, offset);
    for (qint64 g = 0; g < groups; ++g) {
        widths[size_t(g)] = int(ReadBitsFast(s7, position, offset, widthBits)) + widthReference;
        if (widths[size_t(g)] > kMaxWidth)
            return false;
    }
    AlignToOctet(position, offset);
    qint64 total = 0;
    qint64 valueBits = 0;
    for (qint64 g = 0; g < groups; ++g) {
        qint64 length = lengthReference + lengthIncrement * ReadBitsFast(s7, position, offset, lengthBits);
        if (g == groups - 1)
            length = lastLength;
        lengths[size_t(g)] = length;
        total += length;
        valueBits += length * widths[size_t(g)];
        if (total > count)
            return false;
    }
    AlignToOctet(position, offset);
    if (total != count)
        return false;
    // The group values must lie inside the section.
    if ((position - 1) * 8 + valueBits > qint64(s7.size()) * 8)
        return false;

    const qint64 primary = (qint64(1) << bits) - 1;
    const qint64 secondary = primary - 1;
    std::vector<qint64> codes;
    std::vector<char> missing;
    codes.reserve(size_t(count));
    missing.reserve(size_t(count));
    for (qint64 g = 0; g < groups; ++g) {
        const qint64 reference = references[size_t(g)];
        const int width = widths[size_t(g)];
        const qint64 length = lengths[size_t(g)];
        if (width == 0) {
            const bool none = (missingManagement >= 1 && reference == primary) ||
                              (missingManagement == 2 && reference == secondary);
            codes.insert(codes.end(), size_t(length), none ? 0 : reference);
            missing.insert(missing.end(), size_t(length), none);
            continue;
        }
        const qint64 allSet = (qint64(1) << width) - 1;
        for (qint64 k = 0; k < length; ++k) {
            const qint64 value = ReadBitsFast(s7, position, offset, width);
            const bool none =
                (missingManagement >= 1 && value == allSet) || (missingManagement == 2 && value == allSet - 1);
            codes.push_back(none ? 0 : value + reference);
            missing.push_back(none);
        }
    }

    if (order > 0) {
        std::vector<size_t> present;
        present.reserve(codes.size());
        for (size_t k = 0; k < codes.size(); ++k) {
            if (!missing[k])
                present.push_back(k);
        }
        if (present.size() >= size_t(order)) {
            // Damaged data could run the sums far off; they are kept within 64 bits and cut below.
            const auto clampSum = [](double v) {
                constexpr double limit = 4.0e18;
                return qint64(std::clamp(v, -limit, limit));
            };
            codes[present[0]] = first[0];
            if (order == 2)
                codes[present[1]] = first[1];
            for (size_t i = size_t(order); i < present.size(); ++i) {
                const double previous = double(codes[present[i - 1]]);
                double value = double(codes[present[i]]) + double(minimum) + previous;
                if (order == 2)
                    value += previous - double(codes[present[i - 2]]);
                codes[present[i]] = clampSum(value);
            }
        }
    }

    r.PackedInts.assign(codes.size(), 0);
    qint64 largest = 0;
    for (size_t k = 0; k < codes.size(); ++k) {
        if (missing[k]) {
            r.PackedInts[k] = GribMissingCode;
            continue;
        }
        const qint64 code = std::clamp<qint64>(codes[k], 0, qint64(GribMissingCode) - 1);
        r.PackedInts[k] = qint32(code);
        largest = std::max(largest, code);
    }
    // The codes are read as they are, whatever width the references had.
    r.BitsPerValue = std::max(r.BitsPerValue, BitWidth(largest));
    return true;
}

void UnalternateRows(TGribRecord& r)
{
    const qint64 rows = r.Grid.Rows, cols = r.Grid.Cols;
    const qint64 points = rows * cols;
    if (r.HasBitmap && qint64(r.Bitmap.size()) * 8 >= points) {
        TUnpackedArray spread(size_t(points), GribMissingCode);
        size_t next = 0;
        for (qint64 p = 0; p < points; ++p) {
            if (GribBitIsSet(r.Bitmap, p) && next < r.PackedInts.size())
                spread[size_t(p)] = r.PackedInts[next++];
        }
        r.PackedInts = std::move(spread);
        r.PackedCount = int(points);
    }
    if (qint64(r.PackedInts.size()) >= points) {
        for (qint64 row = 1; row < rows; row += 2) {
            const auto begin = r.PackedInts.begin() + qsizetype(row * cols);
            std::reverse(begin, begin + qsizetype(cols));
        }
    }
    r.HasBitmap = false;
    r.Bitmap.clear();
}
