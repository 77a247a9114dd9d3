/*
 * Walks a classic netCDF header in file order (record count, dimensions, global attributes,
 * variables) and then checks where the variables' data would lie. THeaderReader carries the
 * position and the first error; its methods return false on failure, and the check stops there and
 * hands the error out as the reason. Counts are compared with the bytes left before memory is
 * reserved for them, and sizes are tested by division before they are multiplied.
 */
#include "NetCdfHeader.h"

#include <QFile>

#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr quint32 kDimensionTag = 0x0A;
constexpr quint32 kVariableTag = 0x0B;
constexpr quint32 kAttributeTag = 0x0C;
constexpr quint64 kMaxName = 256;
constexpr quint64 kMaxVariableDimensions = 1024;
constexpr quint64 kLimit = quint64(1) << 62;  // sizes above this are refused before any arithmetic

// Bytes of one value of a netCDF type; 0 for an unknown type. The unsigned and 64-bit types exist
// in the 5 form only.
quint64 TypeSize(quint32 type, int version)
{
    switch (type) {
    case 1: case 2: return 1;
    case 3: return 2;
    case 4: case 5: return 4;
    case 6: return 8;
    case 7: return version == 5 ? 1 : 0;
    case 8: return version == 5 ? 2 : 0;
    case 9: return version == 5 ? 4 : 0;
    case 10: case 11: return version == 5 ? 8 : 0;
    default: return 0;
    }
}

// Rounds up to a multiple of 4, as names and attribute values are stored: 5 becomes 8, and 8 stays
// 8.
quint64 Padded(quint64 n)
{
    return (n + 3) & ~quint64(3);
}

class THeaderReader
{
public:
    THeaderReader(QByteArrayView file, int version) : file_(file), version_(version) {}

    quint64 At() const { return at_; }
    // Relies on the position not passing the end, or the subtraction would wrap; Word and Skip
    // test the bytes left before they move it.
    quint64 Left() const { return quint64(file_.size()) - at_; }
    const QByteArray& Error() const { return error_; }

    // Only the first error is kept, so a precise one from a nested call survives the broader one
    // its caller reports. The constant false lets callers return the call itself.
    bool Fail(const QByteArray& what)
    {
        if (error_.isEmpty())
            error_ = what + " at byte " + QByteArray::number(at_);
        return false;
    }
    bool Word(quint64& value, int bytes)
    {
        if (Left() < quint64(bytes))
            return Fail("header ends early");
        value = 0;
        // The format is big-endian: the bytes 00 00 01 2C give 300.
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | quint8(file_[qsizetype(at_ + i)]);
        at_ += bytes;
        return true;
    }
    bool U32(quint64& value) { return Word(value, 4); }
    // A count or length: 32-bit and non-negative in the 1 and 2 forms, 64-bit in the 5 form.
    bool Count(quint64& value)
    {
        if (!Word(value, version_ == 5 ? 8 : 4))
            return false;
        if (value > (version_ == 5 ? kLimit : quint64(std::numeric_limits<qint32>::max())))
            return Fail("count out of range");
        return true;
    }
    bool Skip(quint64 bytes)
    {
        if (bytes > Left())
            return Fail("header ends early");
        at_ += bytes;
        return true;
    }
    bool Name()
    {
        quint64 length = 0;
        if (!Count(length))
            return false;
        if (length == 0 || length > kMaxName)
            return Fail("bad name length");
        // A name of 5 letters takes 4 bytes of length (8 in the 5 form) and then 8 bytes of padded
        // text.
        return Skip(Padded(length));
    }
    // A list's tag and count; absent lists are two zero words. minEntry bounds the count by the bytes left.
    bool List(quint32 tag, quint64 minEntry, quint64& count)
    {
        quint64 found = 0;
        if (!U32(found) || !Count(count))
            return false;
        // A zero tag with a count that is not zero falls through and is refused as a wrong tag.
        if (found == 0 && count == 0)
            return true;
        if (found != tag)
            return Fail("unexpected list tag");
        // Keeps a small file from claiming millions of entries, which the callers would reserve
        // memory for.
        if (count > Left() / minEntry)
            return Fail("list longer than the file");
        return true;
    }
    bool Attributes()
    {
        quint64 count = 0;
        // The least an attribute can take is 16 bytes: 4 for the name length, 4 of padded name, 4
        // of type and 4 of value count.
        if (!List(kAttributeTag, 16, count))
            return false;
        for (quint64 i = 0; i < count; ++i) {
            quint64 type = 0, values = 0;
            if (!Name() || !U32(type) || !Count(values))
                return false;
            const quint64 size = TypeSize(quint32(type), version_);
            if (size == 0)
                return Fail("unknown attribute type");
            // The division comes first so that values * size cannot overflow. Three 2-byte values
            // take 6 bytes and move the position by 8.
            if (values > Left() / size || !Skip(Padded(values * size)))
                return Fail("attribute longer than the file");
        }
        return true;
    }

private:
    QByteArrayView file_;
    int version_;
    // The magic and version byte come before, so the file must have at least 4 bytes when the
    // reader is made.
    quint64 at_ = 4;
    QByteArray error_;
};

struct TVariable {
    quint64 bytes = 0;  // of one record for record variables, else of the whole variable
    quint64 begin = 0;
    bool record = false;
};

}  // namespace

bool CheckNetCdfClassicHeader(QByteArrayView file, QByteArray& reason)
{
    reason.clear();
    // Anything without the magic, or shorter than 4 bytes, is not for this check and passes.
    if (file.size() < 4 || std::memcmp(file.data(), "CDF", 3) != 0)
        return true;
    const int version = quint8(file[3]);
    if (version != 1 && version != 2 && version != 5) {
        reason = "unknown classic netCDF version " + QByteArray::number(version);
        return false;
    }
    THeaderReader in(file, version);
    auto fail = [&] {
        reason = in.Error();
        return false;
    };
    quint64 records = 0;
    // Read as a plain word because all ones is a legal value here, meaning that the number of
    // records was not recorded; Count would refuse it.
    if (!in.Word(records, version == 5 ? 8 : 4))
        return fail();
    const bool streaming = records == (version == 5 ? std::numeric_limits<quint64>::max() : quint64(0xFFFFFFFF));
    // The comma form records the error in the reader, then fail() copies it to reason and supplies
    // the false.
    if (!streaming && records > (version == 5 ? kLimit : quint64(std::numeric_limits<qint32>::max())))
        return in.Fail("record count out of range"), fail();

    quint64 dimensionCount = 0;
    // A dimension takes at least 12 bytes: 8 for the shortest name and 4 for its length.
    if (!in.List(kDimensionTag, 12, dimensionCount))
        return fail();
    std::vector<quint64> lengths;
    lengths.reserve(dimensionCount);
    bool recordDimension = false;
    for (quint64 i = 0; i < dimensionCount; ++i) {
        quint64 length = 0;
        if (!in.Name() || !in.Count(length))
            return fail();
        // Length 0 marks the unlimited dimension, of which a classic file has at most one. It
        // stays 0 in lengths, where the variables below recognise it.
        if (length == 0) {
            if (recordDimension)
                return in.Fail("second unlimited dimension"), fail();
            recordDimension = true;
        }
        lengths.push_back(length);
    }
    if (!in.Attributes())
        return fail();

    quint64 variableCount = 0;
    // 32 bytes is the smallest variable: name 8, dimension count 4, empty attribute list 8, type
    // 4, size 4 and begin 4.
    if (!in.List(kVariableTag, 32, variableCount))
        return fail();
    std::vector<TVariable> variables;
    variables.reserve(variableCount);
    for (quint64 i = 0; i < variableCount; ++i) {
        quint64 dimensions = 0;
        if (!in.Name() || !in.Count(dimensions))
            return fail();
        if (dimensions > kMaxVariableDimensions)
            return in.Fail("too many dimensions"), fail();
        TVariable variable;
        // Starts at 1 so that a variable without dimensions has one value. Dimensions (unlimited,
        // 181, 360) give 65160 values per record, or 260640 bytes as 4-byte floats.
        quint64 elements = 1;
        for (quint64 d = 0; d < dimensions; ++d) {
            quint64 id = 0;
            if (!in.Word(id, version == 5 ? 8 : 4))
                return fail();
            if (id >= lengths.size())
                return in.Fail("unknown dimension id"), fail();
            const quint64 length = lengths[id];
            if (length == 0) {
                if (d != 0)
                    return in.Fail("unlimited dimension not first"), fail();
                variable.record = true;
                // Skipping the unlimited dimension makes the product the size of one record, and
                // keeps its 0 out of the division below.
                continue;
            }
            if (elements > kLimit / length)
                return in.Fail("variable too large"), fail();
            elements *= length;
        }
        quint64 type = 0, size = 0;
        // The stored size is read only to step over it; the bytes are worked out from dimensions
        // and type. The begin offset has 32 bits in the 1 form and 64 in the others.
        if (!in.Attributes() || !in.U32(type) || !in.Word(size, version == 5 ? 8 : 4) ||
            !in.Word(variable.begin, version == 1 ? 4 : 8))
            return fail();
        const quint64 typeSize = TypeSize(quint32(type), version);
        if (typeSize == 0)
            return in.Fail("unknown variable type"), fail();
        if (elements > kLimit / typeSize)
            return in.Fail("variable too large"), fail();
        variable.bytes = elements * typeSize;
        variables.push_back(variable);
    }

    // The data of every variable lies after the header and within what its sizes can address.
    const quint64 headerEnd = in.At();
    quint64 recordBytes = 0;
    for (const TVariable& variable : variables) {
        if (variable.begin < headerEnd) {
            reason = "variable data inside the header";
            return false;
        }
        // The test of begin comes first, as kLimit - begin would wrap for a larger one.
        if (variable.begin > kLimit || variable.bytes > kLimit - variable.begin) {
            reason = "variable data beyond any file size";
            return false;
        }
        if (variable.record) {
            // One record holds a padded slice of each record variable in turn. Testing after each
            // addition keeps the sum within 64 bits, since both terms are at most about 2^62.
            recordBytes += Padded(variable.bytes);
            if (recordBytes > kLimit) {
                reason = "record too large";
                return false;
            }
        }
    }
    // Without a known record count there is no total to test, and recordBytes of 0 would divide by
    // zero.
    if (!streaming && recordBytes > 0 && records > kLimit / recordBytes) {
        reason = "records too large";
        return false;
    }
    return true;
}

bool CheckNetCdfClassicFile(const QByteArray& path, QByteArray& reason)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        reason = "cannot be read";
        return false;
    }
    const qint64 size = file.size();
    // Too short to map usefully (an empty file cannot be mapped), so it is read instead, as it is
    // when mapping fails.
    if (size < 4)
        return CheckNetCdfClassicHeader(file.readAll(), reason);
    uchar* data = file.map(0, size);
    if (!data)
        return CheckNetCdfClassicHeader(file.readAll(), reason);
    // The view points into the mapping, so the check must finish before unmap; reason holds text
    // of its own.
    const bool sound = CheckNetCdfClassicHeader(QByteArrayView(reinterpret_cast<const char*>(data), size), reason);
    file.unmap(data);
    return sound;
}
