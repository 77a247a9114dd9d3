#pragma once
// TGribRecord: one GRIB field (one parameter at one level and valid time on one latitude/longitude
// grid) with its raw sections, its packed data and, once unpacked, its values. TGribGrid is the
// grid geometry, copied by value. Records are owned by a TGrib (or by its reading loop) and used on
// the viewer's main thread only; while a file loads, each record is decoded on one worker thread.
//
// Everything read from a file is outside input: a decoder checks each stated length and count
// against the bytes at hand before it sizes memory or reads by it; a failure is a false result and
// ErrorText, never an exception.

#include "GribArrays.h"
#include "NumberText.h"
#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

class QFile;

using TVTList = std::vector<double>;

// No-value of GRIB data (single and double), the missing integer code, the starts of searches for
// extremes.
inline constexpr float GribNoValue = NoValueSingle;
inline constexpr double GribNoValueDouble = NoValue;
inline constexpr qint32 GribMissingCode = 2147483647;
inline constexpr double GribHugeDouble = 1e99;
inline constexpr float GribHugeSingle = 1e37f;
// Two valid times within this many days are the same time.
inline constexpr double GribSameTimeDays = 1.0 / 48.0;
// Largest grid a record may have (points); a bigger one is refused as damaged data.
inline constexpr qint64 GribMaxGridPoints = qint64(1) << 25;

// One entry of a record mask; -1 means any.
struct TMaskEntry {
    int Param = -1;
    int LevelType = -1;
    int Level = -1;
};
using TMaskArray = std::vector<TMaskEntry>;

struct TGribGrid {
    double La1 = 0, La2 = 0, Lo1 = 0, Lo2 = 0;
    double DLat = 0, DLon = 0;  // signed increments
    int Rows = 0, Cols = 0;
    quint8 Alternating = 0, IsMercator = 0, IsIcon = 0;
    QByteArray WeightsFile;
    quint8 IsLambert = 0, WindsGridRelative = 0;
    double EarthRadius = 0, DxKm = 0, DyKm = 0;
    double LaD = 0, LoV = 0, FirstLat = 0, FirstLon = 0, Latin1 = 0, Latin2 = 0;
    double ConeN = 0, ConeF = 0, Rho0 = 0;
    // Regular Gaussian grid (rows at the Gaussian latitudes of GaussianN parallels per hemisphere),
    // to be put on evenly spaced rows.
    quint8 IsGaussian = 0;
    int GaussianN = 0;
};

// True when the columns go all round the earth: there is a cell between the last and the first.
inline bool GridGoesAllRound(const TGribGrid& g)
{
    return g.DLon != 0 && double(g.Cols) * std::fabs(g.DLon) >= 360 - 1e-6;
}

// Error of a message whose "7777" is not where its stated length puts it.
inline constexpr char GribTerminatorErrorText[] = "Grib file format error-- \"7777\" record terminator not found";

// Byte readers shared by the editions; positions 1-based. A byte past the end reads as 0.
quint32 ReadUIntBE(const QByteArray& bytes, int position, int n);
// IBM single-precision float at the position (GRIB1 reference values).
double ReadIBMFloat(const QByteArray& bytes, int position);
// Reference time from a GRIB1 product definition section; 0 for an invalid date.
TDateTime ReadGrib1DateTime(const QByteArray& pds);
// Days per unit of GRIB1 code table 4 (unknown codes count as hours).
double TimeUnitToDays(int code);
// Sign-and-magnitude 16-bit value (bit 0x8000 the sign).
int SignMagnitude16(quint32 raw);

// Bit of a bitmap, most significant bit of each byte first.
inline bool GribBitIsSet(const QByteArray& bitmap, qint64 index)
{
    return (quint8(bitmap.at(index >> 3)) >> (7 - (index & 7))) & 1;
}

// Number of set bits among the first count bits of a bitmap (shorter bitmaps count what they have).
qint64 GribCountSetBits(const QByteArray& bitmap, qint64 count);

// Unpacks count codes of n bits (0 to 31) starting at bit firstBit of data (size octets), most
// significant bit first, and hands each to sink(index, code); octets past the end read as 0.
// Where eight octets remain, a code is cut from one 64-bit big-endian word.
template <typename Sink>
void GribUnpackBits(const quint8* data, qint64 size, qint64 firstBit, int n, qint64 count, Sink&& sink)
{
    qint64 k = 0;
    if (n <= 0) {
        for (; k < count; ++k)
            sink(k, quint32(0));
        return;
    }
    const qint64 firstOctet = firstBit >> 3;
    if ((firstBit & 7) == 0 && (n == 8 || n == 16)) {
        const quint8* p = data + firstOctet;
        const qint64 whole = std::clamp<qint64>((size - firstOctet) / (n / 8), 0, count);
        if (n == 8) {
            for (; k < whole; ++k)
                sink(k, quint32(p[k]));
        } else {
            for (; k < whole; ++k)
                sink(k, (quint32(p[2 * k]) << 8) | p[2 * k + 1]);
        }
    } else {
        qint64 bit = firstBit;
        for (; k < count; ++k, bit += n) {
            const qint64 octet = bit >> 3;
            if (octet + 8 > size)
                break;
            quint64 word;
            std::memcpy(&word, data + octet, 8);
            word = qFromBigEndian(word);
            sink(k, quint32((word << (bit & 7)) >> (64 - n)));
        }
    }
    // The last codes, octet by octet.
    for (; k < count; ++k) {
        const qint64 bit = firstBit + k * n;
        quint64 word = 0;
        for (int m = 0; m < 8; ++m) {
            const qint64 octet = (bit >> 3) + m;
            word = (word << 8) | (octet >= 0 && octet < size ? data[octet] : 0u);
        }
        sink(k, quint32((word << (bit & 7)) >> (64 - n)));
    }
}

// Error of a record whose grid has more points than the load still allows it.
QByteArray GribPointsBeyondBudgetText(qint64 rows, qint64 cols);

// Whether a record with this key passes a mask and a list of valid times.
bool RecordPassesFilter(int param, int levelType, int level, double validTime, const TMaskArray* mask,
                        const TVTList* validTimes);

class TGribRecord
{
public:
    TGribRecord();

    int Edition = 0;
    bool ContinuesMessage = false;
    qint64 TotalLength = 0;
    qint64 SkippedBytes = 0;
    TUnpackedArray PackedInts;
    QByteArrayList Sections;
    QByteArray PackedData;
    int PackedCount = 0;
    QByteArray Bitmap;
    QByteArray MessageBitmap;  // the bitmap last defined in the current edition-2 message
    int ParamNumber = 0;
    QByteArray ParamName;
    int LevelType = 0;
    int LevelValue = 0;
    bool Level241 = false;
    double RefValue = GribNoValueDouble;
    int DecimalScale = GribMissingCode;
    int BinaryScale = GribMissingCode;
    int BitsPerValue = GribMissingCode;
    double TimeUnit = 0;
    TDateTime RefTime = 0;
    int TimeRange = 0;
    double ForecastOffset = 0;
    double P1 = 0, P2 = 0;
    int NumInAverage = 0, NumMissing = 0;
    int Centre = 0, SubCentre = 0, ProcessId = 0, GridId = 0;
    TGribGrid Grid;
    TArrayOfSingle Values;
    TArrayOfSingle FilledValues;
    bool ValuesUnpacked = false, ValuesChanged = false, FilledDone = false, HasBitmap = false,
         ColumnMajor = false;
    bool Modified = false;
    QByteArray ErrorText;
    QByteArray SourceFileName;
    // Grid points the load still allows (-1: any up to GribMaxGridPoints); a grid beyond them is
    // refused before values are unpacked or remapped for it.
    qint64 PointsLeft = -1;

    TGribRecord* Clone() const;
    // Copies the header fields; with full also codes, bitmap, values and data. Without it the
    // copy keeps no bitmap section, only the first 11 octets of the data section, and its PDS
    // no longer flags a bitmap.
    void Assign(const TGribRecord& other, bool full);
    QByteArray GetSection(int index) const;

    TDateTime GetValidTime() const { return RefTime + ForecastOffset; }
    int GetForecastHours() const;
    QByteArray GetRefTimeText() const;  // "yyyy/mm/dd hh:nn:ss"
    QByteArray GetParameterName() const;

    // Finds, reads and decodes the next message of the file. The buffer and the 1-based position
    // belong to the caller and survive between calls.
    bool ReadNext(QFile& file, QByteArray& buffer, bool readData, bool& lambertSeen, bool unpackNow,
                  const TVTList* validTimes, const TMaskArray* mask, int& position);
    // The two halves of ReadNext: the next message of the file into the buffer (its octets checked
    // against the file, the position just after section 0), then its next field from the buffer.
    // The second half reads no file and changes nothing outside the record but through the
    // installed decoders: the messages of a file may be decoded on several threads.
    bool ReadMessage(QFile& file, QByteArray& buffer, int& position);
    bool DecodeNext(const QByteArray& buffer, int& position, bool readData, bool& lambertSeen, bool unpackNow,
                    const TVTList* validTimes, const TMaskArray* mask);
    bool ReadGrib1Section(const QByteArray& buffer, int& position, int index);
    // A new record that carries what the next field of the same edition-2 message starts from.
    std::unique_ptr<TGribRecord> TakeMessageState() const;
    void DecodeGrib1LatLon();
    bool DecodeGrib1Projected(int gridType);
    bool DecodeGrib1(const QByteArray& buffer, int& position, bool readData, bool& lambertSeen, bool unpackNow,
                     const TVTList* validTimes, const TMaskArray* mask);
    int GetGrib1DataFlags() const;
    // False with ErrorText for a grid of this size beyond PointsLeft.
    bool CheckPointsLeft(qint64 rows, qint64 cols);

    void UnpackCodesIfSimple();
    void UnpackCodes();
    void UnpackValues();

    // Joins another piece of the same field onto a union grid; the other's values win.
    bool MergeRecord(const TGribRecord& other);
    // On a wind speed record (32) with the direction record (31): both become U and V.
    void ConvertSpeedDirToUV(TGribRecord& direction);

    // Values (indices 0-based; row 0 at La1). Unless raw, values come in display units.
    float GetValue(int row, int column, bool useFilled, bool raw) const;
    float GetValueAtLatLon(double latitude, double longitude, bool raw, bool useFilled) const;
    void SetValue(int row, int column, float rawValue);
    QByteArray GetValueText(int row, int column, const QByteArray& defaultText, bool raw) const;
    int LatToRow(double latitude) const;
    int LonToCol(double longitude) const;
    qint64 PointIndex(int row, int column) const;
    float GetPointValueDirect(qint64 pointIndex) const;
    float GetPackedValue(qint64 packedIndex) const;
    qint64 BitmapPosition(qint64 pointIndex) const;
    void FillGaps();
    // Converts a raw value to display units by the parameter's units.
    float ToDisplayUnits(float value) const;

private:
    bool FailRead(const QByteArray& text);
    bool CheckGridAgainstData();
    quint32 PackedCode(qint64 packedIndex) const;
    float CodeToValue(quint32 code) const;
    // Values of the first wanted present points in packing order; returns how many it wrote.
    qint64 FillPackedValues(float* out, qint64 wanted) const;

    enum class UnitRule { None, Kelvin, Knots, Hectopascal, PerHour, Accumulation, Percent, Vorticity };
    UnitRule DisplayUnitRule() const;

    // Bitmap cursor: a point index and the number of present points before it.
    mutable qint64 cursorPoint_ = 0;
    mutable qint64 cursorCount_ = 0;
    // The display-unit rule of the parameter it was found for.
    mutable int unitRuleParam_ = INT_MIN;
    mutable UnitRule unitRule_ = UnitRule::None;
};
