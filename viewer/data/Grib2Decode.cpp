/*
 * Decodes one field of a GRIB2 message into a record: it splits the buffer into numbered sections,
 * reads grid, product and packing from them, unpacks the data and, where the grid needs it, remaps
 * the result. DecodeGrib2 is the way in and is called again with the same record and position
 * while ContinuesMessage is true, because sections and the last bitmap carry over from field to
 * field. Positions are 1-based octet numbers, as in the GRIB2 tables. JPEG 2000 and ICON work goes
 * through a table of installed functions. Side files and the parallel flag are per-thread state,
 * set for the life of a TGrib2LoaderScope.
 */
#include "Grib2Decode.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "GribNames.h"
#include "GribProjections.h"

#include <cmath>
#include <cstring>

namespace {

// Sections 0 to 8, so that a section's number is also its index in the record's list.
constexpr int kSectionCount = 9;
// Octets a section needs for the fields read from it.
constexpr int kMinSection1 = 21;
// Holds for the templates without a time interval; the statistical ones are checked against their
// own processing octet in DecodeProduct.
constexpr int kMinSection4 = 34;
constexpr int kMinSection5 = 21;
// Five header octets and the bitmap indicator.
constexpr int kMinSection6 = 6;

// Returns false in every case, so a caller can store the reason and leave in one statement.
bool Fail(TGribRecord& r, const QByteArray& text)
{
    r.ErrorText = text;
    return false;
}

QByteArray Number(qint64 value)
{
    return QByteArray::number(value);
}

// Sign-and-magnitude 32-bit angle in 10^-6 degree.
double MicroDegrees(const QByteArray& s, int position)
{
    // The top bit is the sign and the other 31 are the size, not two's complement: 45000000 with
    // the top bit set gives -45.0.
    const quint32 raw = ReadUIntBE(s, position, 4);
    const double value = double(raw & 0x7FFFFFFF) / 1e6;
    return (raw & 0x80000000u) ? -value : value;
}

// Brings both longitudes to the same sign convention so that they can be subtracted. From 170 to
// -170 becomes 170 to 190, a span of 20; from -10 to 20 becomes 350 to 20, which the column step
// code then wraps by adding 360.
void CorrectLongitudeSigns(TGribGrid& g)
{
    if ((g.Lo1 >= 0) != (g.Lo2 >= 0)) {
        if (g.Lo1 >= 0)
            g.Lo2 += 360;
        else
            g.Lo1 += 360;
    }
}

// Earth radius in km from the shape of the earth; 0 for shapes that are not a known sphere.
double EarthRadiusKm(const QByteArray& s)
{
    switch (ReadUIntBE(s, 15, 1)) {
    case 0: return 6367.47;
    case 1: {
        // The radius is a whole number in metres with a decimal scale factor: 63712000 with factor
        // 1 is 6371200 m, or 6371.2 km. A value of 0 gives radius 0, which CheckEarth refuses.
        const double scaled = ReadUIntBE(s, 17, 4);
        return scaled / std::pow(10.0, int(ReadUIntBE(s, 16, 1))) / 1000.0;
    }
    case 6: return 6371.229;
    default: return 0;
    }
}

// Takes the sides as unsigned numbers straight from the section. The record keeps its former size
// when they are refused, and the casts to int come after the check.
bool SetGridSize(TGribRecord& r, quint32 rows, quint32 cols)
{
    // Each side is bounded first, so the product cannot overflow.
    if (rows > quint32(GribMaxGridPoints) || cols > quint32(GribMaxGridPoints) ||
        qint64(rows) * qint64(cols) > GribMaxGridPoints)
        return Fail(r, QByteArrayLiteral("Grid too large (") + Number(rows) + " x " + Number(cols) + ')');
    r.Grid.Rows = int(rows);
    r.Grid.Cols = int(cols);
    return true;
}

bool NeedsLength(TGribRecord& r, const QByteArray& s, int length, int section)
{
    if (s.size() >= length)
        return true;
    return Fail(r, QByteArrayLiteral("GRIB2 section ") + Number(section) + " too short (" + Number(s.size()) +
                       " octets)");
}

bool DecodeLatLonGrid(TGribRecord& r, const QByteArray& s)
{
    if (!NeedsLength(r, s, 72, 3))
        return false;
    TGribGrid& g = r.Grid;
    g.La1 = MicroDegrees(s, 47);
    g.Lo1 = MicroDegrees(s, 51);
    g.La2 = MicroDegrees(s, 56);
    g.Lo2 = MicroDegrees(s, 60);
    CorrectLongitudeSigns(g);
    // All bits set in the column count means that the rows differ in length. This is tested before
    // the size check so that the error names the real cause and not a huge grid.
    if (ReadUIntBE(s, 31, 4) == 0xFFFFFFFFu)
        return Fail(r, QByteArrayLiteral("Unsupported grid type: reduced (quasi-regular) grid"));
    // Rows come from octet 35 and columns from octet 31. The size has to be set before the steps
    // below, which divide by Rows - 1 and Cols - 1.
    if (!SetGridSize(r, ReadUIntBE(s, 35, 4), ReadUIntBE(s, 31, 4)))
        return false;
    const quint32 resolution = ReadUIntBE(s, 55, 1);
    const quint32 scan = ReadUIntBE(s, 72, 1);
    if (scan & 0x10)
        return Fail(r, QByteArrayLiteral("Alternating scans not supported"));
    r.ColumnMajor = scan & 0x20;
    // A step given in the section has no sign, so the scan flag supplies it: 0x40 set means that
    // rows run from south to north. Without a given step it follows from the corners: 90 to -90
    // over 181 rows is -180 / 180 = -1 degree. A single row gets 0, which avoids a division by
    // zero.
    if (resolution & 0x10)
        g.DLat = ((scan & 0x40) ? 1.0 : -1.0) * ReadUIntBE(s, 68, 4) / 1e6;
    else
        g.DLat = g.Rows < 2 ? 0 : (g.La2 - g.La1) / (g.Rows - 1);
    const bool eastToWest = scan & 0x80;
    if (resolution & 0x20) {
        g.DLon = (eastToWest ? -1.0 : 1.0) * ReadUIntBE(s, 64, 4) / 1e6;
    } else if (g.Cols < 2) {
        g.DLon = 0;
    } else if (!eastToWest) {
        // A last longitude not east of the first means that the grid crosses the zero meridian:
        // 350 to 10 over 21 columns is (10 - 350 + 360) / 20 = 1 degree. Equal longitudes count as
        // a full circle.
        g.DLon = (g.Lo2 > g.Lo1 ? g.Lo2 - g.Lo1 : g.Lo2 - g.Lo1 + 360) / (g.Cols - 1);
    } else {
        // The mirror case: going west from 10 to 350 over 21 columns is -(10 - 350 + 360) / 20 =
        // -1 degree.
        g.DLon = -(g.Lo1 > g.Lo2 ? g.Lo1 - g.Lo2 : g.Lo1 - g.Lo2 + 360) / (g.Cols - 1);
    }
    return true;
}

bool CheckEarth(TGribRecord& r, const QByteArray& s)
{
    // The projected grids need a sphere to turn distances into angles, so a radius of 0, the mark
    // for an unknown shape, ends the field here.
    r.Grid.EarthRadius = EarthRadiusKm(s);
    if (r.Grid.EarthRadius > 0 && std::isfinite(r.Grid.EarthRadius))
        return true;
    return Fail(r, QByteArrayLiteral("Unsupported shape of the earth: ") + Number(ReadUIntBE(s, 15, 1)));
}

bool DecodeMercatorGrid(TGribRecord& r, const QByteArray& s)
{
    if (!NeedsLength(r, s, 72, 3))
        return false;
    TGribGrid& g = r.Grid;
    g.La1 = MicroDegrees(s, 39);
    g.Lo1 = MicroDegrees(s, 43);
    g.La2 = MicroDegrees(s, 52);
    g.Lo2 = MicroDegrees(s, 56);
    CorrectLongitudeSigns(g);
    // The sign bit is masked off: the Mercator scale is the same at a latitude north or south of
    // the equator.
    g.LaD = (ReadUIntBE(s, 48, 4) & 0x7FFFFFFF) / 1e6;
    if (!SetGridSize(r, ReadUIntBE(s, 35, 4), ReadUIntBE(s, 31, 4)))
        return false;
    const quint32 scan = ReadUIntBE(s, 60, 1);
    g.Alternating = (scan & 0x10) ? 1 : 0;
    r.ColumnMajor = scan & 0x20;
    // Mercator steps are lengths in millimetres, so dividing by 1e6 gives kilometres even though
    // the fields are the ones that hold degrees for other grids: 12000000 becomes 12 km.
    g.DLat = ((scan & 0x40) ? 1.0 : -1.0) * ReadUIntBE(s, 69, 4) / 1e6;
    g.DLon = ((scan & 0x80) ? -1.0 : 1.0) * ReadUIntBE(s, 65, 4) / 1e6;
    g.IsMercator = 1;
    return CheckEarth(r, s);
}

bool DecodeLambertGrid(TGribRecord& r, const QByteArray& s)
{
    if (!NeedsLength(r, s, 73, 3))
        return false;
    TGribGrid& g = r.Grid;
    if (!SetGridSize(r, ReadUIntBE(s, 35, 4), ReadUIntBE(s, 31, 4)))
        return false;
    g.FirstLat = MicroDegrees(s, 39);
    g.FirstLon = MicroDegrees(s, 43);
    g.LaD = MicroDegrees(s, 48);
    g.LoV = MicroDegrees(s, 52);
    g.Latin1 = MicroDegrees(s, 66);
    g.Latin2 = MicroDegrees(s, 70);
    const quint32 scan = ReadUIntBE(s, 65, 1);
    g.Alternating = (scan & 0x10) ? 1 : 0;
    r.ColumnMajor = scan & 0x20;
    // Also millimetres to kilometres, with the direction in the sign: 3000000 with scan bit 0x80
    // set gives -3 km.
    g.DxKm = ((scan & 0x80) ? -1.0 : 1.0) * ReadUIntBE(s, 56, 4) / 1e6;
    g.DyKm = ((scan & 0x40) ? 1.0 : -1.0) * ReadUIntBE(s, 60, 4) / 1e6;
    // A Lambert grid has no constant step in degrees and the section gives no last corner, so
    // these are marked as having no value instead of keeping their defaults.
    g.La1 = g.La2 = g.Lo1 = g.Lo2 = g.DLat = g.DLon = GribNoValueDouble;
    g.IsLambert = 1;
    // Resolution and component flags: winds relative to the grid's x and y, or to east and north.
    g.WindsGridRelative = (ReadUIntBE(s, 47, 1) & 0x08) ? 1 : 0;
    if (g.DxKm == 0 || g.DyKm == 0)
        return Fail(r, QByteArrayLiteral("Lambert grid without increments"));
    return CheckEarth(r, s);
}

// Nothing of section 3 past the template number is used for this grid: its extent and step are
// fixed here. Latitudes from -90 to 90 in steps of 0.125 make 180 / 0.125 + 1 = 1441 rows.
void SetIconGrid(TGribRecord& r)
{
    TGribGrid& g = r.Grid;
    g.IsIcon = 1;
    g.La1 = -90;
    g.La2 = 90;
    g.Lo1 = 0;
    g.Lo2 = 359.875;
    g.DLat = g.DLon = 0.125;
    g.Rows = 1441;
    g.Cols = 2879;
    g.WeightsFile = QByteArrayLiteral("weights_icogl2world_0125.nc");
}

// Step 4: the grid. False (with a text where the grid is refused for a reason) when not accepted.
bool DecodeGrid(TGribRecord& r)
{
    const QByteArray& s = r.Sections.at(3);
    // Octets 13 and 14 hold the template number, the last thing read before a branch that checks
    // the length its own layout needs.
    if (s.size() < 14)
        return Fail(r, QByteArrayLiteral("GRIB2 field without a grid definition"));
    const quint32 source = ReadUIntBE(s, 6, 1);
    if (source != 0)
        return Fail(r, QByteArrayLiteral("Unsupported Grid Format: Section 3 byte 6 = ") + Number(source));
    const int templateNumber = int(ReadUIntBE(s, 13, 2));
    switch (templateNumber) {
    case 0: return DecodeLatLonGrid(r, s);
    case 10: return DecodeMercatorGrid(r, s);
    case 30: return DecodeLambertGrid(r, s);
    case 40:
        // The Gaussian grid has the latitude/longitude layout, with N parallels pole to equator at 68-71.
        if (!DecodeLatLonGrid(r, s))
            return false;
        return SetGaussianLatitudes(r, int(ReadUIntBE(s, 68, 4)));
    case 101: SetIconGrid(r); return true;
    default:
        return Fail(r, QByteArrayLiteral("Unsupported grid type: ") + GribGridTypeName(templateNumber, 2));
    }
}

// GRIB2 level types onto the GRIB1 codes the viewer uses.
void MapLevel(TGribRecord& r, const QByteArray& p, const QByteArray& parameterText)
{
    int type = int(ReadUIntBE(p, 23, 1));
    int value = int(qint32(ReadUIntBE(p, 25, 4)));
    // Pressure levels are coded in pascals and wanted in hectopascals: 50000 becomes 500.
    if (type == 100)
        value /= 100;
    // Each case tests the type as read, so the results do not chain: 101 becomes 102 and is not
    // carried on to 103.
    switch (type) {
    case 101: type = 102; break;
    case 102: type = 103; break;
    case 103: type = 105; break;
    case 10: type = 200; break;
    default: break;
    }
    // This parameter is put at the surface whatever level it was coded with; the value is then
    // cleared below, as for any type 1.
    if (parameterText == "0.7.10")
        type = 1;
    // The flag has to be taken before the type is overwritten, since afterwards a level of type
    // 241 looks like an ordinary surface one.
    r.Level241 = type == 241;
    if (type == 241)
        type = 1;
    // These types are complete without a number, so whatever the section holds there is dropped
    // and equal levels compare as equal.
    if ((type >= 1 && type <= 9) || type == 102 || type == 200)
        value = 0;
    r.LevelType = type;
    r.LevelValue = value;
}

// Turns the GRIB2 kind of statistics into the GRIB1 time range code: average 3, accumulation 4,
// difference 5. Maximum and minimum share 2, a plain period, and kinds not listed give 0.
int StatisticalTimeRange(int process)
{
    switch (process) {
    case 0: return 3;
    case 1: return 4;
    case 2:
    case 3: return 2;
    case 4: return 5;
    default: return 0;
    }
}

// Step 5: parameter, level and times.
bool DecodeProduct(TGribRecord& r)
{
    // Needs RefTime to be set already, because the interval end is turned into an offset from it.
    const QByteArray& p = r.Sections.at(4);
    const quint32 templateNumber = ReadUIntBE(p, 8, 2);
    if (templateNumber > 14)
        return Fail(r, QByteArrayLiteral("Unsupported PDS Template: 4.") + Number(templateNumber));
    // Statistical templates: the octet where the end of the overall time interval starts.
    int endOfPeriod = 0;
    switch (templateNumber) {
    case 8: endOfPeriod = 35; break;
    case 9: endOfPeriod = 48; break;
    case 10: endOfPeriod = 36; break;
    case 11: endOfPeriod = 38; break;
    case 12: endOfPeriod = 37; break;
    default: break;
    }
    // The type of statistical processing follows the end time, the count and the missing count.
    const int processOctet = endOfPeriod + 12;
    // In template 8 the end time fills octets 35 to 41, the count is 42 and the missing count 43
    // to 46, so the processing type is octet 47 and the section has to reach that far.
    if (endOfPeriod > 0 ? p.size() < processOctet : p.size() < kMinSection4)
        return Fail(r, QByteArrayLiteral("GRIB2 section 4 too short (") + Number(p.size()) + " octets)");
    r.ProcessId = int(ReadUIntBE(p, 14, 1));
    // Discipline, category and number, such as "0.7.10". The discipline is in section 0, which is
    // not read in this decoder, so the caller must have put it in the record.
    const QByteArray text = Number(ReadUIntBE(r.GetSection(0), 7, 1)) + '.' + Number(ReadUIntBE(p, 10, 1)) + '.' +
                            Number(ReadUIntBE(p, 11, 1));
    const QByteArray abbreviation = Grib2NameToAbbreviation(text);
    // A parameter without a known abbreviation is kept under its number text with ParamNumber 0,
    // and it is that 0 which the filter then sees.
    if (!abbreviation.isEmpty()) {
        r.ParamName = abbreviation;
        r.ParamNumber = GribNameToNumber(abbreviation);
    } else {
        r.ParamName = text;
        r.ParamNumber = 0;
    }
    MapLevel(r, p, text);
    // Unit 13 of GRIB2 code table 4.4 is the second (GRIB1 has no such code).
    const int unit = int(ReadUIntBE(p, 18, 1));
    r.TimeUnit = unit == 13 ? 1.0 / 86400.0 : TimeUnitToDays(unit);
    // Times are kept in days: 6 with the hour as unit gives 0.25.
    r.P1 = ReadUIntBE(p, 19, 4) * r.TimeUnit;
    if (endOfPeriod > 0) {
        const TDateTime end = ReadGrib2DateTime(p, endOfPeriod);
        // 0 is what ReadGrib2DateTime returns for a date it cannot read, and an offset from such a
        // date would be meaningless.
        if (end == 0 || r.RefTime == 0)
            return Fail(r, QByteArrayLiteral("Invalid end of the time interval"));
        r.P2 = end - r.RefTime;
        // A statistical field counts as valid at the end of its interval: with a reference time of
        // 00:00 and an end of 06:00 the same day, P2 and the offset are both 0.25.
        r.ForecastOffset = r.P2;
        r.TimeRange = StatisticalTimeRange(int(ReadUIntBE(p, processOctet, 1)));
    } else {
        r.P2 = 0;
        r.ForecastOffset = r.P1;
        // The GRIB1 code for a field valid at the reference time plus P1.
        r.TimeRange = 10;
    }
    return true;
}

// The codes must cover the grid before values are sized by it.
bool CheckCodesCoverGrid(TGribRecord& r, qint64 codes)
{
    const qint64 points = qint64(r.Grid.Rows) * r.Grid.Cols;
    const QByteArray where = QByteArrayLiteral(" (") + Number(r.Grid.Rows) + " x " + Number(r.Grid.Cols) + ')';
    // With a bitmap the codes stand for present points alone and may be fewer than the grid, so it
    // is the bitmap that must have a bit for each point: 3 x 3 points need 2 octets.
    if (r.HasBitmap) {
        if (qint64(r.Bitmap.size()) * 8 < points)
            return Fail(r, QByteArrayLiteral("Bitmap shorter than the grid") + where);
    } else if (codes < points) {
        return Fail(r, QByteArrayLiteral("Packed data shorter than the grid") + where);
    }
    return true;
}

// Null means that side files go straight to disk. Being per thread, it lets loaders on different
// threads collect into separate lists without a lock.
thread_local TGrib2SideFiles* grib2SideFileCollector = nullptr;
thread_local bool grib2DecodingInParallel = false;

// The one table shared by all threads, created on first use. Access to it is not locked, so
// decoders have to be installed before fields are decoded on other threads.
TGrib2Decoders& DecoderSlot()
{
    static TGrib2Decoders decoders;
    return decoders;
}

// Packed data that is a view of the message buffer while values are unpacked from it: the view
// never outlives the step (the record keeps a copy when no values came of it).
struct TGrib2DataView {
    TGribRecord& Record;
    bool Active = false;
    // Runs on each way out of DecodeData, failures included, so the record is never left pointing
    // into a buffer it does not own. Building a QByteArray from pointer and size makes the deep
    // copy; plain assignment would share the view.
    ~TGrib2DataView()
    {
        if (!Active)
            return;
        if (Record.Values.empty())
            Record.PackedData = QByteArray(Record.PackedData.constData(), Record.PackedData.size());
        else
            Record.PackedData.clear();
    }
};

// Step 7: bitmap, packing and codes. s7 is the data section in the message buffer.
bool DecodeData(TGribRecord& r, const QByteArray& s7, bool unpackNow)
{
    r.Modified = true;
    const QByteArray& s5 = r.Sections.at(5);
    const QByteArray& s6 = r.Sections.at(6);
    TGrib2DataView view{r};
    const quint32 templateNumber = ReadUIntBE(s5, 10, 2);
    if (templateNumber != 0 && templateNumber != 2 && templateNumber != 3 && templateNumber != 40)
        return Fail(r, QByteArrayLiteral("Unsupported Data Template: 5.") + Number(templateNumber));
    if (s5.size() < kMinSection5)
        return Fail(r, QByteArrayLiteral("GRIB2 section 5 too short (") + Number(s5.size()) + " octets)");
    if (s6.size() < kMinSection6)
        return Fail(r, QByteArrayLiteral("GRIB2 field without a bitmap section"));
    const quint32 indicator = ReadUIntBE(s6, 6, 1);
    if (indicator == 0) {
        r.HasBitmap = true;
        // The bitmap starts at octet 7, index 6. A second reference is kept in MessageBitmap
        // because UnalternateRows may clear Bitmap while a later field still asks for it with
        // indicator 254.
        r.Bitmap = s6.mid(6);
        r.MessageBitmap = r.Bitmap;
    } else if (indicator == 254) {
        // The bitmap last defined in this message, even when fields without one came between.
        if (r.MessageBitmap.isEmpty())
            return Fail(r, QByteArrayLiteral("Bitmap indicator 254 without a bitmap defined before it"));
        r.HasBitmap = true;
        r.Bitmap = r.MessageBitmap;
    } else if (indicator == 255) {
        r.HasBitmap = false;
        r.Bitmap.clear();
    } else {
        return Fail(r, QByteArrayLiteral("Bitmap code not supported: ") + Number(indicator));
    }
    const quint32 count = ReadUIntBE(s5, 6, 4);
    // Checked before the cast to int and before arrays are sized by this number.
    if (count > GribMaxGridPoints)
        return Fail(r, QByteArrayLiteral("Too many packed values (") + Number(count) + ')');
    // The count, scales and bit width must be in the record before the packing branches:
    // UnpackComplex takes PackedCount and BitsPerValue from it, may set DecimalScale to 0, and can
    // raise BitsPerValue to fit its decoded codes.
    r.PackedCount = int(count);
    r.RefValue = ReadIEEEFloat(s5, 12);
    r.BinaryScale = SignMagnitude16(ReadUIntBE(s5, 16, 2));
    r.DecimalScale = SignMagnitude16(ReadUIntBE(s5, 18, 2));
    r.BitsPerValue = int(ReadUIntBE(s5, 20, 1));
    const bool icon = r.Grid.IsIcon;
    const TGrib2Decoders& decoders = DecoderSlot();

    if (templateNumber == 2 || templateNumber == 3) {
        if (!UnpackComplex(r, s7))
            return Fail(r, QByteArrayLiteral("Complex-packing decode failed"));
    } else if (templateNumber == 0) {
        // Codes are stored as signed 32-bit integers, which leaves 31 bits for a value.
        if (r.BitsPerValue > 31)
            return Fail(r, QByteArrayLiteral("Unsupported bits per value (") + Number(r.BitsPerValue) + ')');
        // A constant field carries its value unscaled as the reference value.
        if (r.BitsPerValue == 0)
            r.DecimalScale = 0;
        // Values unpacked now are read straight from the bits in the buffer; otherwise the record
        // keeps the bits and their codes.
        const char* bits = s7.constData() + 5;
        // Cannot be negative: ReadGrib2Sections refuses a section shorter than its five header
        // octets.
        const qsizetype octets = s7.size() - 5;
        // ICON remapping and the turning of alternate rows work on separate codes, so those fields
        // take the copying branch even when values are wanted now.
        if (unpackNow && !icon && !r.Grid.Alternating) {
            r.PackedData = QByteArray::fromRawData(bits, octets);
            view.Active = true;
        } else {
            r.PackedData = QByteArray(bits, octets);
            r.UnpackCodes();
        }
        // A simple-packed ICON field ends here, handed over with its codes unpacked; the row,
        // coverage and value steps below are not run for it.
        if (icon) {
            if (!decoders.RemapIconByCoordinates)
                return Fail(r, QByteArrayLiteral("ICON grid remap not available"));
            return decoders.RemapIconByCoordinates(r);
        }
    } else {
        // The decoder gets a section of its own, which it may keep.
        const QByteArray section7(s7.constData(), s7.size());
        r.PackedData = section7.mid(5);
        if (!decoders.DecodeJpeg2000)
            return Fail(r, QByteArrayLiteral("Jpeg2000 decoder not found, code 5.40 grib2's cannot be decoded"));
        if (r.BitsPerValue < 1 || r.BitsPerValue > 32)
            return Fail(r, QByteArrayLiteral("Jpeg2000 not supported for ") + Number(r.BitsPerValue) + "-bit data");
        TUnpackedArray codes;
        QByteArray error;
        // A decoder that reports success but returns another number of codes than section 5
        // announced counts as failed, since later steps rely on the two agreeing.
        if (!decoders.DecodeJpeg2000(r, section7, r.BitsPerValue, codes, error) || qint64(codes.size()) != r.PackedCount)
            return Fail(r, QByteArrayLiteral("Jpeg2000 decode failed: ") + error);
        r.PackedInts = std::move(codes);
    }
    if (icon)
        return true;  // remapped by address at the end of the field
    // Rows that alternate direction are turned the same way before any value is read.
    if (r.Grid.Alternating && !r.PackedInts.empty())
        UnalternateRows(r);
    // Cleared once the rows are turned, so that no later step takes them for alternating and turns
    // them back.
    r.Grid.Alternating = 0;
    // Simple packing may have left its codes in the bits, so its announced count is used.
    // UnalternateRows updates that count when it spreads codes over a bitmap, which keeps this
    // right after it has run.
    const qint64 codes = templateNumber == 0 ? r.PackedCount : qint64(r.PackedInts.size());
    if (!CheckCodesCoverGrid(r, codes))
        return false;
    // JPEG 2000 fields get their values here even when the caller asked to put unpacking off.
    if (unpackNow || templateNumber == 40)
        r.UnpackValues();
    // Codes and bits are dropped only if values came of them; otherwise they are the sole copy of
    // the data.
    if (unpackNow && !r.Values.empty()) {
        // The values are all that is read from now on.
        r.PackedInts = TUnpackedArray();
        r.PackedData.clear();
    }
    return true;
}

// Runs after the data is decoded. A plain latitude/longitude grid passes unchanged. lambertSeen is
// set but never reset here, so it can gather the answer over many fields.
bool RemapField(TGribRecord& r, bool& lambertSeen)
{
    if (r.Grid.IsMercator)
        return RemapMercator(r);
    if (r.Grid.IsIcon) {
        const TGrib2Decoders& decoders = DecoderSlot();
        if (!decoders.RemapIconByAddress)
            return Fail(r, QByteArrayLiteral("ICON grid remap not available"));
        return decoders.RemapIconByAddress(r);
    }
    if (r.Grid.IsLambert) {
        lambertSeen = true;
        return RemapLambert(r);
    }
    if (r.Grid.IsGaussian)
        return RemapGaussian(r);
    return true;
}

// Steps 3 to 7 of one field; false ends the field without a record.
bool DecodeFieldBody(TGribRecord& r, const QByteArray& s7, bool readData, bool unpackNow,
                     const TVTList* validTimes, const TMaskArray* mask)
{
    // Later fields of a message may leave out sections that do not change; those still in the
    // record from an earlier field satisfy this test. Section 7 is present as its header alone.
    for (int section : {1, 3, 4, 5, 6, 7}) {
        if (r.Sections.at(section).isEmpty())
            return Fail(r, QByteArrayLiteral("GRIB2 field without section ") + Number(section));
    }
    const QByteArray& s1 = r.Sections.at(1);
    if (s1.size() < kMinSection1)
        return Fail(r, QByteArrayLiteral("GRIB2 section 1 too short (") + Number(s1.size()) + " octets)");
    // Comes before DecodeProduct, which subtracts it from the end of the interval.
    r.RefTime = ReadGrib2DateTime(s1, 13);
    r.Centre = int(ReadUIntBE(s1, 6, 2));
    r.SubCentre = int(ReadUIntBE(s1, 8, 2));
    if (!DecodeGrid(r) || !DecodeProduct(r))
        return false;
    // A field that is filtered out returns false without an error text being set here, unlike one
    // that could not be decoded. The test stands before the costly data step.
    if (!RecordPassesFilter(r.ParamNumber, r.LevelType, r.LevelValue, r.GetValidTime(), mask, validTimes))
        return false;
    if (!readData)
        return true;
    return r.CheckPointsLeft(r.Grid.Rows, r.Grid.Cols) && DecodeData(r, s7, unpackNow);
}

bool DecodeField(TGribRecord& r, const QByteArray& buffer, int& position, bool readData, bool& lambertSeen,
                 bool unpackNow, const TVTList* validTimes, const TMaskArray* mask)
{
    // Step 1: nothing of the previous field's data or grid carries over (its bitmap may, by 254).
    r.PackedInts.clear();
    r.Values.clear();
    r.FilledValues.clear();
    r.FilledDone = false;
    r.ValuesUnpacked = false;
    r.ValuesChanged = false;
    r.PackedData.clear();
    r.PackedCount = 0;
    r.HasBitmap = false;
    r.ColumnMajor = false;
    r.Level241 = false;
    r.ErrorText.clear();
    // A fresh grid also resets the projection flags; a leftover IsLambert or IsIcon would send
    // this field through the wrong remapping.
    r.Grid = TGribGrid();
    while (r.Sections.size() < kSectionCount)
        r.Sections.append(QByteArray());

    if (!ReadGrib2Sections(r, buffer, position, 7)) {
        // After a bad length the start of the next section is unknown, so the caller must not go
        // on with this message.
        r.ContinuesMessage = false;
        r.ErrorText = QByteArrayLiteral("Bad GRIB2 section length at octet ") + Number(position) + " of the message";
        return false;
    }
    // Section 7 is read where it lies in the buffer, just before the position.
    const qint64 dataLength = ReadUIntBE(r.Sections.at(7), 1, 4);
    // The position is 1-based and already past the section: at 501 with a length of 100 the
    // section starts at index 501 - 1 - 100 = 400. Nothing is copied, so the buffer must stay
    // alive and unchanged while s7 is in use.
    const QByteArray s7 = QByteArray::fromRawData(buffer.constData() + (position - 1 - dataLength), dataLength);
    // The result is held back and not returned at once: the position and ContinuesMessage must be
    // settled for a refused field too, or the fields after it could not be reached.
    bool ok = DecodeFieldBody(r, s7, readData, unpackNow, validTimes, mask);

    // Step 8: the end of the message, or another field in the same buffer.
    if (position - 1 + 4 <= buffer.size() && buffer.mid(position - 1, 4) == "7777") {
        r.Sections[8] = QByteArrayLiteral("7777");
        position += 4;
        r.ContinuesMessage = false;
    } else {
        r.Sections[8].clear();
        r.ContinuesMessage = true;
    }
    // Left until the message state is settled, so a failed remap does not disturb reading on.
    if (ok && readData)
        ok = RemapField(r, lambertSeen);
    return ok;
}

}  // namespace

double ReadIEEEFloat(const QByteArray& bytes, int position)
{
    const quint32 raw = ReadUIntBE(bytes, position, 4);
    float value;
    // ReadUIntBE has already put the octets in order, so the bits can be taken over as a float:
    // 0x3F800000 is 1.0. Copying them avoids the aliasing trouble of a pointer cast.
    std::memcpy(&value, &raw, sizeof value);
    if (std::isnan(value))
        return GribNoValueDouble;
    if (std::isinf(value))
        return value > 0 ? GribHugeDouble : -GribHugeDouble;
    return double(value);
}

// Reads seven octets: two for the year, then one each for month, day, hour, minute and second. A
// date or time that cannot be encoded gives 0, which callers test for.
TDateTime ReadGrib2DateTime(const QByteArray& bytes, int position)
{
    TDateTime date = 0;
    if (!TryEncodeDate(int(ReadUIntBE(bytes, position, 2)), int(ReadUIntBE(bytes, position + 2, 1)),
                       int(ReadUIntBE(bytes, position + 3, 1)), date))
        return 0;
    double time = 0;
    if (!TryEncodeTime(int(ReadUIntBE(bytes, position + 4, 1)), int(ReadUIntBE(bytes, position + 5, 1)),
                       int(ReadUIntBE(bytes, position + 6, 1)), 0, time))
        return 0;
    return date + time;
}

// Reads n bits, highest first, and moves both positions on. bytePosition is 1-based and bitOffset
// must be 0 to 7. With offset 6 and n = 5, the shift is 40 - 6 - 5 = 29, which takes two bits of
// the first octet and three of the next; the offset becomes 11, that is one octet on and offset 3.
quint32 ReadBits(const QByteArray& bytes, qint64& bytePosition, int& bitOffset, int n)
{
    if (n <= 0)
        return 0;
    n = std::min(n, 32);
    const qint64 size = bytes.size();
    quint64 window = 0;
    for (int k = 0; k < 5; ++k) {
        const qint64 index = bytePosition - 1 + k;
        // Octets outside the array count as 0, so reading past the end gives zero bits instead of
        // failing.
        window = (window << 8) | ((index >= 0 && index < size) ? quint8(bytes.at(index)) : 0u);
    }
    // 40 bits hold any 32-bit value at any bit offset.
    const quint32 value = quint32((window >> (40 - bitOffset - n)) & ((quint64(1) << n) - 1));
    bitOffset += n;
    bytePosition += bitOffset / 8;
    bitOffset %= 8;
    return value;
}

// Stores sections until the one numbered last has been passed. On failure the position stays at
// the section that could not be read, and sections stored before it remain in the record.
bool ReadGrib2Sections(TGribRecord& r, const QByteArray& buffer, int& position, int last)
{
    while (r.Sections.size() < kSectionCount)
        r.Sections.append(QByteArray());
    for (;;) {
        const qint64 remaining = qint64(buffer.size()) - (position - 1);
        // Four octets of length and one of number are needed before either can be read.
        if (remaining < 5)
            return false;
        const quint32 length = ReadUIntBE(buffer, position, 4);
        const int number = quint8(buffer.at(position - 1 + 4));
        // A length below the header would never move on.
        if (length < 5 || length > remaining)
            return false;
        // A section with a number outside the wanted range is stepped over without being stored.
        if (number < r.Sections.size() && number <= last) {
            // Of the data section only the header is copied: its data is read in the buffer.
            const int copied = number == 7 ? 5 : int(length);
            r.Sections[number] = buffer.mid(position - 1, copied);
            if (r.Sections.at(number).size() != copied)
                return false;
        }
        // Moves past the whole section, data included, even where just the header was copied;
        // DecodeField counts back from here to find the data.
        position += int(length);
        if (number == last)
            return true;
    }
}

// Walks the section headers without decoding anything and answers true at the first large JPEG
// 2000 field. A damaged length ends the walk with false.
bool Grib2MessageDecodesSlowly(const QByteArray& buffer)
{
    // Below this many points a JPEG-2000 field decodes in a few milliseconds.
    constexpr quint32 kSlowJpeg2000Points = 100000;
    qint64 at = 16;  // 0-based, after section 0
    // The closing "7777" has four octets, one less than a section header, so the walk stops there.
    while (at + 5 <= buffer.size()) {
        const qint64 length = ReadUIntBE(buffer, int(at + 1), 4);
        if (length < 5 || length > buffer.size() - at)
            return false;
        // Octets 6 to 9 of section 5 hold the number of values and 10 to 11 the template, hence
        // the length of at least 11. The index is 0-based and ReadUIntBE 1-based, so octet 10 is
        // read at at + 10.
        if (quint8(buffer.at(at + 4)) == 5 && length >= 11 && ReadUIntBE(buffer, int(at + 10), 2) == 40 &&
            ReadUIntBE(buffer, int(at + 6), 4) >= kSlowJpeg2000Points)
            return true;
        at += length;
    }
    return false;
}

bool DecodeGrib2(TGribRecord& record, const QByteArray& buffer, int& position, bool readData,
                 bool& lambertSeen, bool unpackNow, const TVTList* validTimes, const TMaskArray* mask)
{
    // Standard exceptions from any step end here as an error text, so callers have just the return
    // value to check.
    try {
        return DecodeField(record, buffer, position, readData, lambertSeen, unpackNow, validTimes, mask);
    } catch (const std::exception& e) {
        // Memory for a field could not be had: the rest of the message is given up.
        record.ErrorText = QByteArrayLiteral("Grib decode error: ") + QByteArray(e.what());
        record.ContinuesMessage = false;
        return false;
    }
}

void InstallGrib2Decoders(const TGrib2Decoders& decoders)
{
    DecoderSlot() = decoders;
}

// Gives the live table and not a copy, so a later installation shows through a reference already
// held.
const TGrib2Decoders& Grib2Decoders()
{
    return DecoderSlot();
}

void WriteGrib2SideFile(const QByteArray& fileName, const QByteArray& data)
{
    // The data is copied in full because it may be a view of memory that is gone by the time the
    // list is written.
    if (grib2SideFileCollector)
        grib2SideFileCollector->push_back({fileName, QByteArray(data.constData(), data.size())});
    else
        WriteStringToFile(fileName, data, false);
}

// Writes what was collected, in the order of collection; the list is left as it is.
void WriteGrib2SideFiles(const TGrib2SideFiles& files)
{
    for (const TGrib2SideFile& file : files)
        WriteStringToFile(file.FileName, file.Data, false);
}

// Answers for the calling thread alone: false unless a TGrib2LoaderScope on this thread has set
// it.
bool Grib2DecodingInParallel()
{
    return grib2DecodingInParallel;
}

// Keeps a pointer to the list, which must therefore outlive the scope. The former settings are
// saved so that scopes can be nested.
TGrib2LoaderScope::TGrib2LoaderScope(TGrib2SideFiles& files, bool parallel)
    : previousFiles_(grib2SideFileCollector), previousParallel_(grib2DecodingInParallel)
{
    grib2SideFileCollector = &files;
    grib2DecodingInParallel = parallel;
}

// Must run on the thread that made the scope, since the settings it puts back are per thread;
// nested scopes have to end in reverse order.
TGrib2LoaderScope::~TGrib2LoaderScope()
{
    grib2SideFileCollector = previousFiles_;
    grib2DecodingInParallel = previousParallel_;
}
