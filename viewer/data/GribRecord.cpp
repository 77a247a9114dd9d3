/*
 * Reads GRIB messages from a file and turns edition-1 messages into records with a grid, metadata
 * and values, handing edition 2 to DecodeGrib2. ReadNext has ReadMessage load one whole message
 * into the caller's buffer and then DecodeNext cut it into Sections, from which the fields are
 * picked by 1-based octet number. For edition 1 the order matters: parameter, level and time are
 * settled before the filter, the grid before the size checks, and the checks before values are
 * unpacked and a projected or Gaussian grid is remapped. Values come from PackedInts or straight
 * from PackedData, and UnpackValues then spreads them over the bitmap and into row order.
 */
#include "GribRecord.h"

#include "DateTimeUtils.h"
#include "Grib2Decode.h"
#include "GribNames.h"
#include "GribProjections.h"

#include <QFile>
#include <QtAlgorithms>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

const QByteArray kHeaderNotFound = QByteArrayLiteral("Grib file format error - \"GRIB\" header not found");
const QByteArray kFileTooShort = QByteArrayLiteral("Grib file format error-- file too short");
const QByteArray kTerminatorMissing = QByteArray(GribTerminatorErrorText);

// Smallest lengths of the edition-1 sections that their fixed octets need.
constexpr int kMinPds = 28;
// Covers the latitude/longitude fields, the last of which read is octet 28. The projected grids
// read up to octet 34 and check that length themselves.
constexpr int kMinGds = 32;
constexpr int kMinBms = 6;
constexpr int kMinBds = 11;

// Latitude or longitude of the GDS: 23 bits of millidegrees, bit 0x800000 the sign.
double GdsDegrees(const QByteArray& gds, int position)
{
    // Sign and magnitude, not two's complement: 0x80C350 is the sign bit plus 50000 and gives
    // -50.0 degrees.
    const quint32 raw = ReadUIntBE(gds, position, 3);
    const double value = double(raw & 0x7FFFFF) / 1000.0;
    return (raw & 0x800000) ? -value : value;
}

// False when the four octets before the stated end of a message are there and are not "7777";
// the file position is kept.
bool StatedEndIsTerminator(QFile& file, qint64 end)
{
    const qint64 at = file.pos();
    // A failed seek or a short read counts as a pass, so only four octets really read and
    // different from "7777" reject the message here. ReadMessage tests the end again once the
    // bytes are in the buffer.
    if (!file.seek(end - 4))
        return true;
    const QByteArray last = file.read(4);
    file.seek(at);
    return last.size() < 4 || last == "7777";
}

}  // namespace

// Big-endian number of n octets, where position counts from 1 as in the GRIB tables. Octets
// outside the array read as zero instead of failing, so callers must check lengths where a zero
// would mislead. The result has 32 bits, so n should not exceed 4.
quint32 ReadUIntBE(const QByteArray& bytes, int position, int n)
{
    quint32 value = 0;
    for (int k = 0; k < n; ++k) {
        const qint64 index = qint64(position) - 1 + k;
        const quint32 byte = (index >= 0 && index < bytes.size()) ? quint8(bytes.at(index)) : 0;
        value = (value << 8) | byte;
    }
    return value;
}

// IBM single precision: a sign bit, a power of 16 biased by 64 and a 24-bit fraction. With
// 0x42640000 the exponent is 66 and the fraction 6553600, so the value is 6553600 * 2^(4 * 2 - 24)
// = 100. An exponent of zero reads as 0 whatever the fraction holds.
double ReadIBMFloat(const QByteArray& bytes, int position)
{
    const quint32 raw = ReadUIntBE(bytes, position, 4);
    const int exponent = int((raw >> 24) & 0x7F);
    if (exponent == 0)
        return 0;
    const double fraction = double(raw & 0xFFFFFF);
    const double value = std::ldexp(fraction, 4 * (exponent - 64) - 24);
    if (!std::isfinite(value))
        return GribNoValueDouble;
    return (raw & 0x80000000u) ? -value : value;
}

// Reference time, or 0 when the date or the time of day is not valid. Octet 25 is the century
// counted from 1 and octet 13 the year within it: 21 and 24 give 2024, while the year 2000 is
// century 20, year 100.
TDateTime ReadGrib1DateTime(const QByteArray& pds)
{
    const int year = (int(ReadUIntBE(pds, 25, 1)) - 1) * 100 + int(ReadUIntBE(pds, 13, 1));
    TDateTime date = 0;
    if (!TryEncodeDate(year, int(ReadUIntBE(pds, 14, 1)), int(ReadUIntBE(pds, 15, 1)), date))
        return 0;
    double time = 0;
    if (!TryEncodeTime(int(ReadUIntBE(pds, 16, 1)), int(ReadUIntBE(pds, 17, 1)), 0, 0, time))
        return 0;
    return date + time;
}

// Length in days of a time unit, so that a count times the unit can be added to a TDateTime: 6 of
// code 1 is 0.25. Months count as 30 days and years as 365, which makes times built from them
// approximate. Codes without a case count as hours.
double TimeUnitToDays(int code)
{
    switch (code) {
    case 0: return 1.0 / 1440.0;
    case 1: return 1.0 / 24.0;
    case 2: return 1;
    case 3: return 30;
    case 4: return 365;
    case 5: return 3650;
    case 6: return 10950;
    case 10: return 0.125;
    case 11: return 0.25;
    case 12: return 0.5;
    default: return 1.0 / 24.0;
    }
}

// The top bit is the sign and the other 15 the size, as in the GRIB scale factors: 0x8005 is -5,
// not -32763.
int SignMagnitude16(quint32 raw)
{
    const int magnitude = int(raw & 0x7FFF);
    return (raw & 0x8000) ? -magnitude : magnitude;
}

// A record must pass both filters, and a null or empty one lets everything through. Within a mask
// entry all three fields must match, with -1 matching any value; one matching entry is enough.
// Times are compared with a tolerance because day fractions such as 1/24 are not exact in a
// double.
bool RecordPassesFilter(int param, int levelType, int level, double validTime, const TMaskArray* mask,
                        const TVTList* validTimes)
{
    if (mask && !mask->empty()) {
        bool any = false;
        for (const TMaskEntry& m : *mask) {
            if ((m.Param == -1 || m.Param == param) && (m.LevelType == -1 || m.LevelType == levelType) &&
                (m.Level == -1 || m.Level == level)) {
                any = true;
                break;
            }
        }
        if (!any)
            return false;
    }
    if (validTimes && !validTimes->empty()) {
        for (double t : *validTimes) {
            if (std::fabs(t - validTime) < GribSameTimeDays)
                return true;
        }
        return false;
    }
    return true;
}

QByteArray GribPointsBeyondBudgetText(qint64 rows, qint64 cols)
{
    return QByteArrayLiteral("Grib file holds more grid points than its size allows (") + QByteArray::number(rows) +
           " x " + QByteArray::number(cols) + "), record skipped";
}

// Counts the set bits among the first count bits, taking the highest bit of each byte first. A
// count beyond the bitmap is cut to its length and a negative one to zero.
qint64 GribCountSetBits(const QByteArray& bitmap, qint64 count)
{
    count = std::clamp<qint64>(count, 0, qint64(bitmap.size()) * 8);
    const auto* bytes = reinterpret_cast<const quint8*>(bitmap.constData());
    const qint64 whole = count >> 3;
    qint64 set = 0;
    for (qint64 k = 0; k < whole; ++k)
        set += qPopulationCount(bytes[k]);
    // The mask keeps the leading bits of the last, partly used byte: for 3 bits, 0xFF00 >> 3 is
    // 0x1FE0, whose low byte 0xE0 has its top three bits set. The byte is read only when bits
    // remain, so a bitmap used to its end is not overrun.
    if (count & 7)
        set += qPopulationCount(quint8(bytes[whole] & (0xFF00 >> (count & 7))));
    return set;
}

TGribRecord::TGribRecord()
{
    Sections.append(QByteArray());
}

// The caller owns the returned record. The three members set here are those that Assign leaves
// alone; MessageBitmap and PointsLeft, which serve the reading of a message, are not carried over.
TGribRecord* TGribRecord::Clone() const
{
    auto* copy = new TGribRecord;
    copy->Assign(*this, true);
    copy->SkippedBytes = SkippedBytes;
    copy->Level241 = Level241;
    copy->SourceFileName = SourceFileName;
    return copy;
}

// Without full, only the description is copied: the packed data, bitmap and values of this record
// stay as they were, and the copied sections are stripped of their bulk. A new member has to be
// added here by hand, in the part that fits it.
void TGribRecord::Assign(const TGribRecord& o, bool full)
{
    Edition = o.Edition;
    ContinuesMessage = o.ContinuesMessage;
    TotalLength = o.TotalLength;
    Sections = o.Sections;
    ParamNumber = o.ParamNumber;
    ParamName = o.ParamName;
    LevelType = o.LevelType;
    LevelValue = o.LevelValue;
    RefValue = o.RefValue;
    DecimalScale = o.DecimalScale;
    BinaryScale = o.BinaryScale;
    BitsPerValue = o.BitsPerValue;
    TimeUnit = o.TimeUnit;
    RefTime = o.RefTime;
    TimeRange = o.TimeRange;
    ForecastOffset = o.ForecastOffset;
    P1 = o.P1;
    P2 = o.P2;
    NumInAverage = o.NumInAverage;
    NumMissing = o.NumMissing;
    Centre = o.Centre;
    SubCentre = o.SubCentre;
    ProcessId = o.ProcessId;
    GridId = o.GridId;
    Grid = o.Grid;
    Modified = o.Modified;
    ErrorText = o.ErrorText;
    if (full) {
        PackedInts = o.PackedInts;
        PackedData = o.PackedData;
        Bitmap = o.Bitmap;
        HasBitmap = o.HasBitmap;
        Values = o.Values;
        ValuesUnpacked = o.ValuesUnpacked;
        ValuesChanged = o.ValuesChanged;
        FilledValues = o.FilledValues;
        FilledDone = o.FilledDone;
        ColumnMajor = o.ColumnMajor;
        PackedCount = o.PackedCount;
        cursorPoint_ = 0;
        cursorCount_ = 0;
        return;
    }
    if (Sections.size() > 3)
        Sections[3].clear();
    // The first 11 octets hold the scale, reference value and bit width; the packed data follow
    // them.
    if (Sections.size() > 4)
        Sections[4].truncate(11);
    // In edition 1 this flag of octet 8 announces a bitmap section. It has to go together with the
    // section, or the flags would promise a bitmap that is no longer there.
    if (Sections.size() > 1 && Sections[1].size() > 8)
        Sections[1][7] = char(quint8(Sections[1].at(7)) & ~0x40);
}

// Prepares the record for a further field of the same message. This record keeps its own state,
// since everything is copied. As ContinuesMessage goes along, ReadNext on the new record skips
// ReadMessage when it is set and decodes on from the same buffer and position.
std::unique_ptr<TGribRecord> TGribRecord::TakeMessageState() const
{
    auto next = std::make_unique<TGribRecord>();
    next->Edition = Edition;
    next->ContinuesMessage = ContinuesMessage;
    next->TotalLength = TotalLength;
    next->SkippedBytes = SkippedBytes;
    next->Sections = Sections;
    next->MessageBitmap = MessageBitmap;
    next->Bitmap = Bitmap;
    next->SourceFileName = SourceFileName;
    next->PointsLeft = PointsLeft;
    return next;
}

// An index out of range gives an empty array, from which ReadUIntBE reads zeros.
QByteArray TGribRecord::GetSection(int index) const
{
    return (index >= 0 && index < Sections.size()) ? Sections.at(index) : QByteArray();
}

int TGribRecord::GetForecastHours() const
{
    // Rounded, because an offset built from 1/24 day steps can come out just below a whole hour
    // and a plain cast would lose that hour.
    return int(std::lround(ForecastOffset * 24));
}

QByteArray TGribRecord::GetRefTimeText() const
{
    return FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), RefTime);
}

QByteArray TGribRecord::GetParameterName() const
{
    return ParamName.isEmpty() ? GribNumberToName(ParamNumber) : ParamName;
}

// Returns false so that a reader can set the text and leave in one statement.
bool TGribRecord::FailRead(const QByteArray& text)
{
    ErrorText = text;
    return false;
}

// The caller must pass the same buffer and position for as long as ContinuesMessage is set,
// because the next field is then decoded from the message already loaded. A false result with an
// empty ErrorText comes from the filter, not from a broken record.
bool TGribRecord::ReadNext(QFile& file, QByteArray& buffer, bool readData, bool& lambertSeen,
                           bool unpackNow, const TVTList* validTimes, const TMaskArray* mask,
                           int& position)
{
    if (!ContinuesMessage && !ReadMessage(file, buffer, position))
        return false;
    return DecodeNext(buffer, position, readData, lambertSeen, unpackNow, validTimes, mask);
}

// Loads one message and checks its frame. On success the buffer runs from "GRIB" to "7777", the
// file stands just behind the message and position is the first octet after section 0. On failure
// ErrorText is set, ContinuesMessage is off and TotalLength holds the missing code.
bool TGribRecord::ReadMessage(QFile& file, QByteArray& buffer, int& position)
{
    ErrorText.clear();
    try {
        MessageBitmap.clear();
        // The buffer keeps its memory from message to message.
        buffer.resize(200);
        // QFile::read gives -1 on an error, which becomes an empty buffer and so a header that is
        // not found.
        buffer.resize(std::max<qint64>(file.read(buffer.data(), buffer.size()), 0));
        // Counted from 1, so 0 means absent. Stopping short of 180 leaves enough of a full
        // 200-byte read behind the header for the length fields of both editions; near the end of
        // the file the size test below covers that.
        const int p = buffer.indexOf("GRIB") + 1;
        if (p <= 0 || p >= 180) {
            FailRead(kHeaderNotFound);
        } else {
            buffer.remove(0, p - 1);
            SkippedBytes = p - 1;
            // The file already stands behind the bytes read, so the start is found by going back
            // over what is left in the buffer: 200 bytes read from 1000 with "GRIB" at index 10
            // leave 190 bytes, and 1200 - 190 = 1010.
            const qint64 messageStart = file.pos() - buffer.size();
            if (buffer.size() <= 16) {
                FailRead(kHeaderNotFound);
            } else {
                Edition = quint8(buffer.at(7));
                Sections.clear();
                int sectionZero = 0;
                TotalLength = 0;
                // Any other edition keeps a length of 0 and is turned away by the length test
                // below.
                if (Edition == 1) {
                    sectionZero = 8;
                    TotalLength = ReadUIntBE(buffer, 5, 3);
                } else if (Edition == 2) {
                    sectionZero = 16;
                    TotalLength = ReadUIntBE(buffer, 13, 4);
                }
                // Sections 0 to 8 for edition 2 and 0 to 5 for edition 1, made up front so that
                // they can be assigned by index.
                for (int i = 0; i < (Edition == 2 ? 9 : 6); ++i)
                    Sections.append(QByteArray());
                Sections[0] = buffer.left(sectionZero);
                position = sectionZero + 1;
                // The stated length is checked against the file before any byte is read by it.
                if (TotalLength < sectionZero + 4) {
                    FailRead(kTerminatorMissing);
                } else if (TotalLength > file.size() - messageStart) {
                    FailRead(kFileTooShort);
                } else if (!StatedEndIsTerminator(file, messageStart + TotalLength)) {
                    // Not read by its length: a file of many such headers would be read over and over.
                    FailRead(kTerminatorMissing);
                } else {
                    if (buffer.size() < TotalLength) {
                        const qint64 have = buffer.size();
                        buffer.resize(TotalLength);
                        buffer.resize(have + std::max<qint64>(file.read(buffer.data() + have, TotalLength - have), 0));
                    } else if (buffer.size() > TotalLength) {
                        // A short message was read past its end. The file goes back by the surplus
                        // so that the next message is not missed: with 190 bytes held and a length
                        // of 150 it steps back 40.
                        file.seek(file.pos() - (buffer.size() - TotalLength));
                        buffer.truncate(int(TotalLength));
                    }
                    if (buffer.size() < TotalLength)
                        FailRead(kFileTooShort);
                    else if (!buffer.endsWith("7777"))
                        FailRead(kTerminatorMissing);
                    else
                        return true;
                }
            }
        }
    } catch (const std::exception& e) {
        ErrorText = QByteArrayLiteral("Grib read error: ") + QByteArray(e.what());
    }
    if (ErrorText.isEmpty())
        ErrorText = QByteArrayLiteral("Grib file format error - header/terminator not found, aborting file");
    ContinuesMessage = false;
    TotalLength = GribMissingCode;
    return false;
}

bool TGribRecord::DecodeNext(const QByteArray& buffer, int& position, bool readData, bool& lambertSeen,
                             bool unpackNow, const TVTList* validTimes, const TMaskArray* mask)
{
    ErrorText.clear();
    // ReadMessage lets through no edition but 1 and 2, so whatever is not 1 here is edition 2.
    if (ContinuesMessage || Edition != 1)
        return DecodeGrib2(*this, buffer, position, readData, lambertSeen, unpackNow, validTimes, mask);
    try {
        return DecodeGrib1(buffer, position, readData, lambertSeen, unpackNow, validTimes, mask);
    } catch (const std::exception& e) {
        // Memory for the message or its values could not be had: the message is skipped.
        ErrorText = QByteArrayLiteral("Grib decode error: ") + QByteArray(e.what());
        return false;
    }
}

// Copies the section that starts at position, whose first three octets give its length, and moves
// position behind it. On failure neither the slot nor position changes. The smallest lengths
// ensure that the fixed octets of sections 1 to 4 are really there and that position moves
// forward.
bool TGribRecord::ReadGrib1Section(const QByteArray& buffer, int& position, int index)
{
    if (position + 3 >= buffer.size())
        return false;
    const int length = int(ReadUIntBE(buffer, position, 3));
    static const int kMinimum[] = {0, kMinPds, kMinGds, kMinBms, kMinBds};
    if (index >= 1 && index <= 4 && length < kMinimum[index])
        return false;
    if (length > buffer.size() - (position - 1))
        return false;
    Sections[index] = buffer.mid(position - 1, length);
    position += length;
    return true;
}

// Decodes one edition-1 message into this record. The result is false both for a record the filter
// does not want, with ErrorText empty, and for one that cannot be read, with ErrorText set.
bool TGribRecord::DecodeGrib1(const QByteArray& buffer, int& position, bool readData, bool& lambertSeen, bool unpackNow,
                              const TVTList* validTimes, const TMaskArray* mask)
{
    Q_UNUSED(readData);
    ContinuesMessage = false;
    ErrorText.clear();
    while (Sections.size() < 6)
        Sections.append(QByteArray());
    if (!ReadGrib1Section(buffer, position, 1))
        return FailRead(QByteArrayLiteral("Grib file format error - file too short"));
    // References into Sections are held from here on. The slots were padded to six beforehand, so
    // nothing has to be appended while they are in use.
    const QByteArray& pds = Sections.at(1);
    ParamNumber = int(ReadUIntBE(pds, 9, 1));
    LevelType = int(ReadUIntBE(pds, 10, 1));
    // These level types get level 0 whatever octets 11 and 12 hold, so a mask can match them by
    // one value.
    LevelValue = ((LevelType >= 1 && LevelType <= 9) || LevelType == 102) ? 0 : int(ReadUIntBE(pds, 11, 2));
    // ECMWF's local tables name their parameters by the viewer's table-2 numbers and levels.
    TGribEcmwfParam ecmwf;
    const bool fromEcmwfTable = GribEcmwfParam(int(ReadUIntBE(pds, 4, 1)), ParamNumber, ecmwf);
    if (fromEcmwfTable) {
        ParamNumber = ecmwf.Number;
        // A negative LevelType in the table entry keeps the level given in the message. The
        // translation has to come before the filter, whose masks are compared with the translated
        // numbers.
        if (ecmwf.LevelType >= 0) {
            LevelType = ecmwf.LevelType;
            LevelValue = ecmwf.Level;
        }
    }
    TimeUnit = TimeUnitToDays(int(ReadUIntBE(pds, 18, 1)));
    RefTime = ReadGrib1DateTime(pds);
    TimeRange = int(ReadUIntBE(pds, 21, 1));
    const double u = TimeUnit;
    P1 = P2 = ForecastOffset = 0;
    // Range 0 is a forecast valid at P1; 2 to 7 are intervals from P1 to P2, dated by their end;
    // 10 joins both octets into one long P1, so that 1 and 44 mean 300 units. Other ranges leave
    // the offset at zero.
    if (TimeRange == 0) {
        P1 = ReadUIntBE(pds, 19, 1) * u;
        ForecastOffset = P1;
    } else if (TimeRange >= 2 && TimeRange <= 7) {
        P1 = ReadUIntBE(pds, 19, 1) * u;
        P2 = ReadUIntBE(pds, 20, 1) * u;
        ForecastOffset = P2;
    } else if (TimeRange == 10) {
        P1 = ReadUIntBE(pds, 19, 2) * u;
        ForecastOffset = P1;
    }
    // Done before the grid and data are looked at, so unwanted records cost little. ErrorText is
    // still empty here.
    if (!RecordPassesFilter(ParamNumber, LevelType, LevelValue, GetValidTime(), mask, validTimes))
        return false;

    const quint32 flags = ReadUIntBE(pds, 8, 1);
    bool ok = true;
    if (flags & 0x80) {
        // A grid section that cannot be read sets no error at this point. Its slot stays empty and
        // the record is refused further down, as is a message whose flags announce no grid.
        if (ReadGrib1Section(buffer, position, 2) && (flags & 0x40)) {
            if (!ReadGrib1Section(buffer, position, 3)) {
                ErrorText = QByteArrayLiteral("Premature end-of-file reading bitmap section");
                ok = false;
            } else {
                HasBitmap = true;
                // The first six octets are the section's header; the bits of the points follow.
                Bitmap = Sections.at(3).mid(6);
            }
        }
    }
    if (ok && !ReadGrib1Section(buffer, position, 4)) {
        ErrorText = QByteArrayLiteral("Premature end-of-file reading Binary Data Section");
        ok = false;
    }
    if (ok) {
        if (position - 1 + 4 > buffer.size()) {
            ErrorText = QByteArrayLiteral("Premature end-of-file reading grib-record terminator");
            ok = false;
        } else {
            Sections[5] = buffer.mid(position - 1, 4);
            position += 4;
            if (Sections.at(5) != "7777") {
                ErrorText = QByteArrayLiteral("Grib-record terminator not found");
                ok = false;
            }
        }
    }
    if (ok && Sections.at(2).isEmpty()) {
        ErrorText = QByteArrayLiteral("No GDS grid definition, unsupported grid-format (") +
                    QByteArray::number(ReadUIntBE(pds, 7, 1)) + ')';
        ok = false;
    }
    if (!ok) {
        if (ErrorText.isEmpty())
            ErrorText = QByteArrayLiteral("Grib file format error");
        return false;
    }

    const QByteArray& gds = Sections.at(2);
    TGribGrid& g = Grid;
    g = TGribGrid();
    const int gridType = int(ReadUIntBE(gds, 6, 1));
    if (gridType == 1 || gridType == 3) {
        if (!DecodeGrib1Projected(gridType))
            return false;
    } else if (gridType != 0 && gridType != 4) {
        return FailRead(QByteArrayLiteral("Unsupported grid type: ") + GribGridTypeName(gridType, 1));
    } else if (ReadUIntBE(gds, 7, 2) == 0xFFFF || ReadUIntBE(gds, 9, 2) == 0xFFFF) {
        return FailRead(QByteArrayLiteral("Unsupported grid type: reduced (quasi-regular) grid"));
    } else {
        DecodeGrib1LatLon();
    }
    // In a Gaussian grid octets 26 and 27 give the parallels between a pole and the equator, not a
    // latitude step. The DLat that DecodeGrib1LatLon took from them therefore does not apply.
    if (gridType == 4 && !SetGaussianLatitudes(*this, int(ReadUIntBE(gds, 26, 2))))
        return false;

    const QByteArray& bds = Sections.at(4);
    NumInAverage = int(ReadUIntBE(pds, 22, 2));
    NumMissing = int(ReadUIntBE(pds, 24, 1));
    BitsPerValue = int(ReadUIntBE(bds, 11, 1));
    RefValue = ReadIBMFloat(bds, 7);
    DecimalScale = SignMagnitude16(ReadUIntBE(pds, 27, 2));
    // Taking the shift off the decimal scale multiplies the values by 10^shift, since values are
    // divided by 10^DecimalScale: scale 2 and shift 3 give -1, a thousandfold value. It must
    // happen before values are unpacked.
    if (fromEcmwfTable && ecmwf.DecimalShift != 0) {
        DecimalScale -= ecmwf.DecimalShift;
        Modified = true;  // the units changed: a save writes the values as they now read
    }
    BinaryScale = SignMagnitude16(ReadUIntBE(bds, 5, 2));
    // Takes off the 11 header octets (88 bits) and the unused bits at the end, which the low half
    // of octet 4 counts. A section of 100 octets with 4 unused bits leaves 708 bits, or 59 values
    // of 12 bits.
    const qint64 bits = qint64(bds.size()) * 8 - (ReadUIntBE(bds, 4, 1) & 0x0F) - 88;
    PackedCount = (BitsPerValue < 1 || bits < 0) ? 0 : int(bits / BitsPerValue);
    Centre = int(ReadUIntBE(pds, 5, 1));
    SubCentre = int(ReadUIntBE(pds, 26, 1));
    ProcessId = int(ReadUIntBE(pds, 6, 1));
    GridId = int(ReadUIntBE(pds, 7, 1));
    PackedData = bds.mid(11);
    // Spherical-harmonic and second-order packed data would read as noise, and so would data after
    // additional flags (matrix values, IEEE floats), which does not start at octet 12: such a record
    // is skipped.
    if (GetGrib1DataFlags() & 0xD0)
        return FailRead(QByteArrayLiteral("Unsupported GRIB1 packing (flags ") +
                        QByteArray::number(GetGrib1DataFlags(), 16) + ')');
    if (!CheckGridAgainstData() || !CheckPointsLeft(Grid.Rows, Grid.Cols))
        return false;
    // Values are read straight from the packed bits.
    if (unpackNow || Grid.IsMercator || Grid.IsLambert || Grid.IsGaussian)
        UnpackValues();
    // The remaps replace both Values and Grid, which is why these grids were unpacked even without
    // unpackNow. A plain latitude/longitude record can stay packed.
    if (Grid.IsMercator)
        return RemapMercator(*this);
    if (Grid.IsLambert) {
        lambertSeen = true;
        return RemapLambert(*this);
    }
    if (Grid.IsGaussian)
        return RemapGaussian(*this);
    return true;
}

void TGribRecord::DecodeGrib1LatLon()
{
    const QByteArray& gds = Sections.at(2);
    TGribGrid& g = Grid;
    g.La1 = GdsDegrees(gds, 11);
    g.Lo1 = GdsDegrees(gds, 14);
    g.La2 = GdsDegrees(gds, 18);
    g.Lo2 = GdsDegrees(gds, 21);
    // When only one end is negative it is moved up by 360, so that both use the same range: -10 to
    // 10 becomes 350 to 10, and 170 to -170 becomes 170 to 190.
    if ((g.Lo1 >= 0) != (g.Lo2 >= 0)) {
        if (g.Lo1 >= 0)
            g.Lo2 += 360;
        else
            g.Lo1 += 360;
    }
    g.Rows = int(ReadUIntBE(gds, 9, 2));
    g.Cols = int(ReadUIntBE(gds, 7, 2));
    const quint32 scan = ReadUIntBE(gds, 28, 1);
    ColumnMajor = scan & 0x20;
    // Dropping the top bit makes the missing value 0xFFFF test as 0x7FFF, and the step then
    // follows from the first and last rows, sign included. 333 and 667 stand for thirds of a
    // degree: 540 steps of 0.333 would end 0.18 degrees short of 180.
    const quint32 dj = ReadUIntBE(gds, 26, 2) & 0x7FFF;
    const double latSign = (scan & 0x40) ? 1 : -1;
    if (dj == 0x7FFF)
        g.DLat = g.Rows < 2 ? 0 : (g.La2 - g.La1) / (g.Rows - 1);
    else if (dj == 333)
        g.DLat = latSign / 3.0;
    else if (dj == 667)
        g.DLat = latSign * 2.0 / 3.0;
    else
        g.DLat = latSign * dj / 1000.0;
    const quint32 di = ReadUIntBE(gds, 24, 2) & 0x7FFF;
    const bool eastToWest = scan & 0x80;
    const double lonSign = eastToWest ? -1 : 1;
    // Without Di the step is the span in scan direction over the column count less one. A span
    // across the zero meridian gets 360 added: 350 to 10 with 21 columns is 20 degrees, a step of
    // 1.
    if (di == 0x7FFF) {
        if (g.Cols < 2)
            g.DLon = 0;
        else if (!eastToWest)
            g.DLon = (g.Lo2 > g.Lo1 ? g.Lo2 - g.Lo1 : g.Lo2 - g.Lo1 + 360) / (g.Cols - 1);
        else
            g.DLon = -(g.Lo1 > g.Lo2 ? g.Lo1 - g.Lo2 : g.Lo1 - g.Lo2 + 360) / (g.Cols - 1);
    } else if (di == 333) {
        g.DLon = lonSign / 3.0;
    } else if (di == 667) {
        g.DLon = lonSign * 2.0 / 3.0;
    } else {
        g.DLon = lonSign * di / 1000.0;
        // Di is cut to whole millidegrees (0.28125 is given as 0.281): where the first and last
        // columns and their count agree with it to within that, they give the exact step.
        if (g.Cols >= 2) {
            // The rounding adds up along a row: 1279 steps of 0.281 reach only 359.399 where the
            // last column lies at 359.719. A step that differs by 0.001 or more is not used, as
            // the ends and the count then contradict Di.
            const double span = !eastToWest ? (g.Lo2 > g.Lo1 ? g.Lo2 - g.Lo1 : g.Lo2 - g.Lo1 + 360)
                                            : (g.Lo1 > g.Lo2 ? g.Lo1 - g.Lo2 : g.Lo1 - g.Lo2 + 360);
            const double step = span / (g.Cols - 1);
            if (std::fabs(step - di / 1000.0) < 0.001)
                g.DLon = lonSign * step;
        }
    }
}

bool TGribRecord::DecodeGrib1Projected(int gridType)
{
    // Mercator (type 1) and Lambert conformal (type 3): distances in metres, a sphere unless the
    // resolution flags say oblate (then the radius of the IAU 1965 spheroid's mean is near enough).
    const QByteArray& gds = Sections.at(2);
    // Both projections read up to octet 34, beyond the smallest length ReadGrib1Section asks for.
    if (gds.size() < 34)
        return FailRead(QByteArrayLiteral("Grid description too short for grid type ") + QByteArray::number(gridType));
    TGribGrid& g = Grid;
    g.Cols = int(ReadUIntBE(gds, 7, 2));
    g.Rows = int(ReadUIntBE(gds, 9, 2));
    const quint32 flags = ReadUIntBE(gds, 17, 1);
    const quint32 scan = ReadUIntBE(gds, 28, 1);
    g.EarthRadius = 6367.47;
    ColumnMajor = scan & 0x20;
    if (scan & 0x10)
        return FailRead(QByteArrayLiteral("Alternating scans not supported"));
    if (gridType == 1) {
        g.La1 = GdsDegrees(gds, 11);
        g.Lo1 = GdsDegrees(gds, 14);
        g.La2 = GdsDegrees(gds, 18);
        g.Lo2 = GdsDegrees(gds, 21);
        if ((g.Lo1 >= 0) != (g.Lo2 >= 0)) {
            if (g.Lo1 >= 0)
                g.Lo2 += 360;
            else
                g.Lo1 += 360;
        }
        // The Mercator scale is the same at equal latitudes north and south, so the sign is not
        // needed.
        g.LaD = std::fabs(GdsDegrees(gds, 24));
        // These are kilometres on the projection, not degrees, until RemapMercator has run. The
        // signs follow the scan: negative DLon runs westward, negative DLat southward.
        g.DLon = ((scan & 0x80) ? -1.0 : 1.0) * ReadUIntBE(gds, 29, 3) / 1000.0;
        g.DLat = ((scan & 0x40) ? 1.0 : -1.0) * ReadUIntBE(gds, 32, 3) / 1000.0;
        g.IsMercator = 1;
        return true;
    }
    g.FirstLat = GdsDegrees(gds, 11);
    g.FirstLon = GdsDegrees(gds, 14);
    g.LoV = GdsDegrees(gds, 18);
    g.DxKm = ((scan & 0x80) ? -1.0 : 1.0) * ReadUIntBE(gds, 21, 3) / 1000.0;
    g.DyKm = ((scan & 0x40) ? 1.0 : -1.0) * ReadUIntBE(gds, 24, 3) / 1000.0;
    g.Latin1 = GdsDegrees(gds, 29);
    g.Latin2 = GdsDegrees(gds, 32);
    // Edition 1 has no separate latitude for Dx and Dy in this grid, so the first standard
    // parallel serves.
    g.LaD = g.Latin1;
    g.WindsGridRelative = (flags & 0x08) ? 1 : 0;
    // A Lambert grid has no corner latitudes or constant degree steps. No-values keep zeros from
    // being taken for real positions.
    g.La1 = g.La2 = g.Lo1 = g.Lo2 = g.DLat = g.DLon = GribNoValueDouble;
    g.IsLambert = 1;
    if (g.DxKm == 0 || g.DyKm == 0)
        return FailRead(QByteArrayLiteral("Lambert grid without increments"));
    return true;
}

bool TGribRecord::CheckGridAgainstData()
{
    // Rows and columns size the values: they must agree with the bits the message carries.
    const qint64 points = qint64(Grid.Rows) * Grid.Cols;
    const QByteArray where = QByteArrayLiteral(" (") + QByteArray::number(Grid.Rows) + " x " +
                             QByteArray::number(Grid.Cols) + ')';
    // Codes are held in qint32, where 31 bits is the widest that cannot turn negative.
    if (BitsPerValue > 31)
        return FailRead(QByteArrayLiteral("Unsupported bits per value (") + QByteArray::number(BitsPerValue) + ')');
    if (points > GribMaxGridPoints)
        return FailRead(QByteArrayLiteral("Grid too large") + where);
    // With a bitmap the number of packed codes is not compared with the grid, as absent points
    // have none. Zero bits per value needs no packed data at all: the field is constant.
    if (HasBitmap) {
        if (qint64(Bitmap.size()) * 8 < points)
            return FailRead(QByteArrayLiteral("Bitmap shorter than the grid") + where);
    } else if (BitsPerValue > 0 && PackedCount < points) {
        return FailRead(QByteArrayLiteral("Packed data shorter than the grid") + where);
    }
    return true;
}

// A negative PointsLeft means that no limit is set. The budget is only compared here, not reduced.
bool TGribRecord::CheckPointsLeft(qint64 rows, qint64 cols)
{
    if (PointsLeft < 0 || rows * cols <= PointsLeft)
        return true;
    return FailRead(GribPointsBeyondBudgetText(rows, cols));
}

// The upper half of octet 4, plus the upper half of octet 14 moved into the low bits when
// additional flags are announced: 0x50 with 0x40 gives 0x54. Records of other editions give 0.
int TGribRecord::GetGrib1DataFlags() const
{
    if (Edition != 1)
        return 0;
    const QByteArray bds = GetSection(4);
    int flags = int(ReadUIntBE(bds, 4, 1)) & 0xF0;
    if (flags & 0x10)
        flags |= int(ReadUIntBE(bds, 14, 1)) >> 4;
    return flags;
}

void TGribRecord::UnpackCodesIfSimple()
{
    // Spherical-harmonic and second-order data are not a plain run of codes of equal width.
    if (GetGrib1DataFlags() & 0xC0)
        return;
    UnpackCodes();
}

// Code number i, counted from 0; bits beyond the data read as zero. For 12 bits and i = 3 the code
// starts at bit 36, that is byte 4, bit 4: the window is shifted left by 4 to drop the bits before
// it, then right by 52. BitsPerValue must be at least 1, since a shift by 64 is undefined.
quint32 TGribRecord::PackedCode(qint64 i) const
{
    const int n = BitsPerValue;
    const int size = PackedData.size();
    const auto byteAt = [&](qint64 k) -> quint64 { return k < size ? quint8(PackedData.at(k)) : 0; };
    if (n == 8)
        return quint32(byteAt(i));
    if (n == 16)
        return quint32((byteAt(2 * i) << 8) | byteAt(2 * i + 1));
    // A 64-bit window serves every width up to 32 bits.
    const qint64 b = i * n;
    const qint64 first = b >> 3;
    quint64 window = 0;
    for (int k = 0; k < 8; ++k)
        window = (window << 8) | byteAt(first + k);
    window <<= (b & 7);
    return quint32(window >> (64 - n));
}

// Does nothing when the codes are already there, so it may be called again. Once filled,
// PackedInts takes precedence over PackedData in FillPackedValues.
void TGribRecord::UnpackCodes()
{
    if (PackedData.isEmpty() || !PackedInts.empty() || BitsPerValue < 1 || BitsPerValue > 31)
        return;
    // Never more codes than the data holds.
    const qint64 size = PackedData.size();
    const qint64 count = std::max<qint64>(std::min<qint64>(PackedCount, (size * 8) / BitsPerValue), 0);
    PackedInts.resize(size_t(count));
    qint32* out = PackedInts.data();
    GribUnpackBits(reinterpret_cast<const quint8*>(PackedData.constData()), size, 0, BitsPerValue, count,
                   [out](qint64 k, quint32 code) { out[k] = qint32(code); });
}

// The GRIB formula (R + code * 2^E) / 10^D: R = 1000, E = -1, D = 1 and code 7 give 100.35.
// FillPackedValues works out the same formula as base and step, so the two must change together.
float TGribRecord::CodeToValue(quint32 code) const
{
    return float((RefValue + std::ldexp(double(code), BinaryScale)) / std::pow(10.0, DecimalScale));
}

namespace {

// Values of codes: base + code * step, the missing code giving the no-value. Blocks of eight are
// written so that the compiler can scale several codes at once.
void ScaleGribCodes(const qint32* codes, float* out, qint64 n, double base, double step)
{
    constexpr int kBlock = 8;
    qint64 k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        // The first loop scales all eight codes without a branch; only a block that holds a
        // missing code is gone over again to overwrite its false values.
        bool missing = false;
        for (int j = 0; j < kBlock; ++j) {
            out[k + j] = float(base + double(codes[k + j]) * step);
            missing |= codes[k + j] == GribMissingCode;
        }
        if (missing) {
            for (int j = 0; j < kBlock; ++j)
                out[k + j] = codes[k + j] == GribMissingCode ? GribNoValue : out[k + j];
        }
    }
    for (; k < n; ++k)
        out[k] = codes[k] == GribMissingCode ? GribNoValue : float(base + double(codes[k]) * step);
}

}  // namespace

// Writes up to wanted values in packing order and returns how many were written. That can be fewer
// than wanted, and the caller must fill the rest.
qint64 TGribRecord::FillPackedValues(float* out, qint64 wanted) const
{
    const double divisor = std::pow(10.0, DecimalScale);
    const double base = RefValue / divisor;
    const double step = std::ldexp(1.0, BinaryScale) / divisor;
    const bool simpleWidth = BitsPerValue > 0 && BitsPerValue <= 31;
    // Where there are many more values than possible codes, each code's value is worked out once.
    const auto useTable = [this](qint64 n) { return BitsPerValue <= 16 && (qint64(4) << BitsPerValue) <= n; };
    // Kept per thread to reuse its memory, but filled anew at each use, since base and step differ
    // between records. With 8 bits it pays from 1024 values on, with 16 bits from 262144.
    thread_local std::vector<float> table;
    const auto fillTable = [&] {
        table.resize(size_t(1) << BitsPerValue);
        for (size_t c = 0; c < table.size(); ++c)
            table[c] = float(base + double(c) * step);
    };
    if (simpleWidth && !PackedInts.empty()) {
        const qint64 n = std::min({wanted, qint64(PackedInts.size()), qint64(PackedCount)});
        const qint32* codes = PackedInts.data();
        if (useTable(n)) {
            fillTable();
            const float* value = table.data();
            const quint32 size = quint32(table.size());
            for (qint64 k = 0; k < n; ++k)
                out[k] = quint32(codes[k]) < size ? value[codes[k]] : GribNoValue;  // else the missing code
        } else {
            ScaleGribCodes(codes, out, n, base, step);
        }
        return n;
    }
    if (simpleWidth && !PackedData.isEmpty()) {
        // Straight from the packed bits.
        const qint64 size = PackedData.size();
        const qint64 n = std::max<qint64>(std::min({wanted, qint64(PackedCount), (size * 8) / BitsPerValue}), 0);
        const auto* data = reinterpret_cast<const quint8*>(PackedData.constData());
        if (useTable(n)) {
            fillTable();
            const float* value = table.data();
            GribUnpackBits(data, size, 0, BitsPerValue, n, [out, value](qint64 k, quint32 code) { out[k] = value[code]; });
            return n;
        }
        // Codes go through a small buffer on the stack, so no array of all codes is needed. Each
        // chunk starts at its own bit offset: for 12 bits the second one begins at bit 12288.
        constexpr qint64 kChunk = 1024;
        qint32 codes[kChunk];
        for (qint64 first = 0; first < n; first += kChunk) {
            const qint64 count = std::min(kChunk, n - first);
            GribUnpackBits(data, size, first * BitsPerValue, BitsPerValue, count,
                           [&codes](qint64 k, quint32 code) { codes[k] = qint32(code); });
            ScaleGribCodes(codes, out + first, count, base, step);
        }
        return n;
    }
    // Reached for a width outside 1 to 31 bits or when no packed data are held.
    for (qint64 k = 0; k < wanted; ++k)
        out[k] = GetPackedValue(k);
    return wanted;
}

// Fills Values in row order with the no-value at absent points. Values already present are kept,
// and a grid without points, one too large or a bitmap too short leaves Values empty without an
// error text.
void TGribRecord::UnpackValues()
{
    if (!Values.empty())
        return;
    const qint64 points = qint64(Grid.Rows) * Grid.Cols;
    if (points <= 0 || points > GribMaxGridPoints)
        return;
    if (HasBitmap && qint64(Bitmap.size()) * 8 < points)
        return;
    // The values of the present points first, in packing order, at the front of Values.
    const qint64 present = HasBitmap ? GribCountSetBits(Bitmap, points) : points;
    Values.resize(size_t(points));
    float* out = Values.data();
    const qint64 filled = FillPackedValues(out, present);
    // Points whose codes ran out become no-values instead of the zeros that resize left.
    std::fill(out + filled, out + points, GribNoValue);
    if (HasBitmap) {
        // Spread over the points from the back: a point's value never lies behind the point.
        qint64 next = present;
        // For the bitmap 1 0 1 1 and packed a, b, c, point 3 takes c, point 2 takes b, point 1 the
        // no-value and point 0 a. Going forward, the no-value of point 1 would overwrite b before
        // it was moved.
        for (qint64 p = points - 1; p >= 0; --p)
            out[p] = GribBitIsSet(Bitmap, p) ? out[--next] : GribNoValue;
    }
    // Comes after the bitmap, whose bits follow the same column order as the data. The copy is
    // needed because writing in place would overwrite values not yet moved: with 2 rows and 3
    // columns, value 1 (column 0, row 1) goes to index 3.
    if (ColumnMajor) {
        const TArrayOfSingle byColumn = Values;
        const int rows = Grid.Rows, cols = Grid.Cols;
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r)
                out[qint64(r) * cols + c] = byColumn[size_t(qint64(c) * rows + r)];
    }
    ValuesUnpacked = true;
    ValuesChanged = false;
    // Parameters 33 and 34 at this level are the wind components 10 m above ground; no other field
    // has its gaps filled here.
    if ((ParamNumber == 33 || ParamNumber == 34) && LevelType == 105 && LevelValue == 10)
        FillGaps();
}
