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

// Where the group descriptors say each group is and how it is written.
struct TComplexGroups {
    std::vector<quint32> References, Widths, Lengths;
    int MissingManagement = 0;
    int Bits = 0;
};

// The codes of every group into out, missing ones as the missing code given; returns the largest
// code that is not missing (0 when none).
template <typename T>
T DecodeComplexGroups(T* out, const TComplexGroups& groups, TComplexBits in, T missing)
{
    T largest = 0;
    const qint64 primary = (qint64(1) << groups.Bits) - 1;
    const qint64 secondary = primary - 1;
    const int management = groups.MissingManagement;
    for (size_t g = 0; g < groups.References.size(); ++g) {
        const T reference = T(groups.References[g]);
        const int width = int(groups.Widths[g]);
        const qint64 length = groups.Lengths[g];
        if (width == 0) {
            const bool none = (management >= 1 && reference == primary) || (management == 2 && reference == secondary);
            std::fill(out, out + length, none ? missing : reference);
            if (!none && length > 0)
                largest = std::max(largest, reference);
        } else if (management == 0) {
            quint32 top = 0;
            GribUnpackBits(in.Data, in.Size, in.Bit, width, length, [out, reference, &top](qint64 k, quint32 value) {
                out[k] = T(value) + reference;
                top = std::max(top, value);
            });
            if (length > 0)
                largest = std::max(largest, T(T(top) + reference));
            in.Bit += length * width;
        } else {
            const quint32 allSet = quint32((qint64(1) << width) - 1);
            const quint32 alsoMissing = management == 2 ? allSet - 1 : allSet;
            T top = -1;
            GribUnpackBits(in.Data, in.Size, in.Bit, width, length,
                           [out, reference, allSet, alsoMissing, missing, &top](qint64 k, quint32 value) {
                               const bool none = value == allSet || value == alsoMissing;
                               out[k] = none ? missing : T(value) + reference;
                               top = none ? top : std::max(top, T(value));
                           });
            if (top >= 0)
                largest = std::max(largest, T(top + reference));
            in.Bit += length * width;
        }
        out += length;
    }
    return largest;
}

// Undoes first- or second-order spatial differencing over the present codes (the sums run in 64
// bits); with toCodes each result is stored cut to the range of a code. Returns the largest result,
// or the largest code read when the codes stay as they were.
template <typename T>
T UndoDifferencing(T* codes, qint64 count, int order, const qint64 first[2], qint64 minimum, T missing,
                   bool toCodes, T largestRead)
{
    T largest = 0;
    // With fewer present codes than the order the codes stay as they were read.
    qint64 at[2] = {-1, -1};
    T raw[2] = {0, 0};
    qint64 seen = 0, previous = 0, beforePrevious = 0;
    for (qint64 k = 0; k < count; ++k) {
        if (codes[k] == missing)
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
        codes[k] = toCodes ? T(std::clamp<qint64>(value, 0, qint64(GribMissingCode) - 1)) : T(value);
        largest = std::max(largest, codes[k]);
        beforePrevious = previous;
        previous = value;
        ++seen;
    }
    if (seen < order) {
        for (int m = 0; m < seen; ++m)
            codes[at[m]] = raw[m];
        return largestRead;
    }
    return largest;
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
    // A constant field: no groups and no bits, every present point is the reference value (unscaled,
    // as with simple packing).
    if (bits == 0 && groups == 0) {
        r.PackedInts.assign(size_t(count), 0);
        r.DecimalScale = 0;
        return true;
    }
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

    TComplexGroups layout;
    layout.MissingManagement = missingManagement;
    layout.Bits = bits;
    layout.References.resize(size_t(groups));
    layout.Widths.resize(size_t(groups));
    layout.Lengths.resize(size_t(groups));
    in.Run(layout.References, bits);
    in.AlignToOctet();
    in.Run(layout.Widths, widthBits);
    quint32 widest = 0;
    for (quint32& width : layout.Widths) {
        width += quint32(widthReference);
        if (width > quint32(kMaxWidth))
            return false;
        widest = std::max(widest, width);
    }
    in.AlignToOctet();
    in.Run(layout.Lengths, lengthBits);
    qint64 total = 0;
    qint64 valueBits = 0;
    for (qint64 g = 0; g < groups; ++g) {
        const qint64 length =
            g == groups - 1 ? lastLength : lengthReference + lengthIncrement * layout.Lengths[size_t(g)];
        layout.Lengths[size_t(g)] = quint32(length);
        total += length;
        valueBits += length * layout.Widths[size_t(g)];
        if (total > count)
            return false;
    }
    in.AlignToOctet();
    if (total != count)
        return false;
    // The group values must lie inside the section.
    if (in.Bit + valueBits > qint64(s7.size()) * 8)
        return false;

    r.PackedInts.resize(size_t(count));
    qint32* packed = r.PackedInts.data();
    qint32 largest = 0;
    if (bits <= 30 && widest <= 30) {
        // A reference plus a group value stays below the missing code: the codes go straight
        // into the record.
        largest = DecodeComplexGroups<qint32>(packed, layout, in, GribMissingCode);
        if (order > 0)
            largest = UndoDifferencing<qint32>(packed, count, order, first, minimum, GribMissingCode, true, largest);
    } else {
        std::vector<qint64, TGribArrayAllocator<qint64>> wide(static_cast<size_t>(count));
        DecodeComplexGroups<qint64>(wide.data(), layout, in, kComplexMissing);
        if (order > 0)
            UndoDifferencing<qint64>(wide.data(), count, order, first, minimum, kComplexMissing, false, qint64(0));
        for (qint64 k = 0; k < count; ++k) {
            const qint64 c = wide[size_t(k)];
            packed[k] = c == kComplexMissing ? GribMissingCode
                                             : qint32(std::clamp<qint64>(c, 0, qint64(GribMissingCode) - 1));
            if (packed[k] != GribMissingCode)
                largest = std::max(largest, packed[k]);
        }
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
