// GRIB2 complex packing (data templates 5.2 and 5.3) and alternating rows.
#include "Grib2Decode.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int kMaxWidth = 31;  // codes are 32-bit signed integers
// A code that is missing, while the codes are 64-bit.
constexpr qint64 kComplexMissing = std::numeric_limits<qint64>::min();
// Damaged data could run the differencing sums far off: they are kept within this.
constexpr qint64 kComplexSumLimit = 4000000000000000000;

// Sign-and-magnitude value of n octets (the top bit the sign).
qint64 SignedOctets(quint32 raw, int octets)
{
    const int bits = octets * 8;
    const quint64 signBit = quint64(1) << (bits - 1);
    const qint64 magnitude = qint64(quint64(raw) & (signBit - 1));
    return (quint64(raw) & signBit) ? -magnitude : magnitude;
}

int BitWidth(qint64 value)
{
    int bits = 1;
    while (bits < kMaxWidth && (value >> bits) != 0)
        ++bits;
    return bits;
}

// The reader of section 7: a bit position, moved past what is read; octets past the end read as 0.
struct TComplexBits {
    const quint8* Data;
    qint64 Size;
    qint64 Bit;

    quint32 Next(int n)
    {
        quint32 value = 0;
        GribUnpackBits(Data, Size, Bit, n, 1, [&value](qint64, quint32 code) { value = code; });
        Bit += std::max(n, 0);
        return value;
    }
    template <typename T>
    void Run(std::vector<T>& out, int n)
    {
        T* to = out.data();
        GribUnpackBits(Data, Size, Bit, n, qint64(out.size()), [to](qint64 k, quint32 code) { to[k] = T(code); });
        Bit += qint64(out.size()) * std::max(n, 0);
    }
    void AlignToOctet() { Bit = (Bit + 7) & ~qint64(7); }
};

// Undoes first- or second-order spatial differencing over the present codes.
void UndoDifferencing(qint64* codes, qint64 count, int order, const qint64 first[2], qint64 minimum)
{
    // With fewer present codes than the order the codes stay as they were read.
    qint64 at[2] = {-1, -1};
    qint64 raw[2] = {0, 0};
    qint64 seen = 0, previous = 0, beforePrevious = 0;
    for (qint64 k = 0; k < count; ++k) {
        if (codes[k] == kComplexMissing)
            continue;
        qint64 value;
        if (seen < order) {
            at[seen] = k;
            raw[seen] = codes[k];
            value = first[seen];
        } else {
            __int128 sum = __int128(codes[k]) + minimum + previous;
            if (order == 2)
                sum += __int128(previous) - beforePrevious;
            value = qint64(std::clamp<__int128>(sum, -kComplexSumLimit, kComplexSumLimit));
        }
        codes[k] = value;
        beforePrevious = previous;
        previous = value;
        ++seen;
    }
    if (seen < order) {
        for (int m = 0; m < seen; ++m)
            codes[at[m]] = raw[m];
    }
}

}  // namespace

bool UnpackComplex(TGribRecord& r, const QByteArray& s7)
{
    const QByteArray s5 = r.GetSection(5);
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

    TComplexBits in{reinterpret_cast<const quint8*>(s7.constData()), s7.size(), 5 * 8};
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
            first[k] = in.Next(octets * 8);
        if (order > 0)
            minimum = SignedOctets(in.Next(octets * 8), octets);
    }

    std::vector<quint32> references(static_cast<size_t>(groups));
    std::vector<quint32> widths(static_cast<size_t>(groups));
    std::vector<quint32> lengths(static_cast<size_t>(groups));
    in.Run(references, bits);
    in.AlignToOctet();
    in.Run(widths, widthBits);
    for (quint32& width : widths) {
        width += quint32(widthReference);
        if (width > quint32(kMaxWidth))
            return false;
    }
    in.AlignToOctet();
    in.Run(lengths, lengthBits);
    qint64 total = 0;
    qint64 valueBits = 0;
    for (qint64 g = 0; g < groups; ++g) {
        const qint64 length = g == groups - 1 ? lastLength : lengthReference + lengthIncrement * lengths[size_t(g)];
        lengths[size_t(g)] = quint32(length);
        total += length;
        valueBits += length * widths[size_t(g)];
        if (total > count)
            return false;
    }
    in.AlignToOctet();
    if (total != count)
        return false;
    // The group values must lie inside the section.
    if (in.Bit + valueBits > qint64(s7.size()) * 8)
        return false;

    // The codes of every group, 64-bit while the differencing is undone.
    std::vector<qint64, TGribArrayAllocator<qint64>> codes(static_cast<size_t>(count));
    const qint64 primary = (qint64(1) << bits) - 1;
    const qint64 secondary = primary - 1;
    qint64 next = 0;
    for (qint64 g = 0; g < groups; ++g) {
        const qint64 reference = references[size_t(g)];
        const int width = int(widths[size_t(g)]);
        const qint64 length = lengths[size_t(g)];
        qint64* out = codes.data() + next;
        next += length;
        if (width == 0) {
            const bool none = (missingManagement >= 1 && reference == primary) ||
                              (missingManagement == 2 && reference == secondary);
            std::fill(out, out + length, none ? kComplexMissing : reference);
            continue;
        }
        if (missingManagement == 0) {
            GribUnpackBits(in.Data, in.Size, in.Bit, width, length,
                           [out, reference](qint64 k, quint32 value) { out[k] = qint64(value) + reference; });
        } else {
            const quint32 allSet = quint32((qint64(1) << width) - 1);
            const quint32 alsoMissing = missingManagement == 2 ? allSet - 1 : allSet;
            GribUnpackBits(in.Data, in.Size, in.Bit, width, length,
                           [out, reference, allSet, alsoMissing](qint64 k, quint32 value) {
                               out[k] = (value == allSet || value == alsoMissing) ? kComplexMissing
                                                                                  : qint64(value) + reference;
                           });
        }
        in.Bit += length * width;
    }
    if (order > 0)
        UndoDifferencing(codes.data(), count, order, first, minimum);

    r.PackedInts.resize(size_t(count));
    qint32* packed = r.PackedInts.data();
    qint64 largest = 0;
    for (qint64 k = 0; k < count; ++k) {
        const qint64 c = codes[size_t(k)];
        if (c == kComplexMissing) {
            packed[k] = GribMissingCode;
            continue;
        }
        const qint64 code = std::clamp<qint64>(c, 0, qint64(GribMissingCode) - 1);
        packed[k] = qint32(code);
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
