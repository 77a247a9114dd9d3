/*
 * Loads shapefiles as raw record blocks and paints their lines and polygons in Mercator
 * projection. The constructor hands the bytes of each listed file to ReadShapeFile, which checks
 * the header and cuts the records out. Nothing is decoded in advance: the getters read type, box,
 * counts and points from the block on each call and check the record's size first. Draw walks the
 * records through those getters, clamps the points to the view and paints them once per copy of
 * the world in sight.
 */
#include "Shapefile.h"

#include "DebugLog.h"
#include "FileIO.h"
#include "MapLayer.h"
#include "TextUtils.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstring>

namespace {

constexpr int HeaderSize = 100;
// A record number and a content length, both big-endian and 4 bytes each; the length does not
// include these 8 bytes.
constexpr int RecordHeaderSize = 8;
constexpr int FileCode = 9994;
// Offsets in a polyline or polygon record.
constexpr int PartCountOffset = 36;
constexpr int PointCountOffset = 40;
// The part starts, 4 bytes each, begin here and the points, 16 bytes each, follow directly. With 2
// parts the points begin at 44 + 8 = 52.
constexpr int PartsOffset = 44;

// No bounds check: the caller must know that offset + 4 lies within the data. The bytes are read
// as unsigned, since a signed byte above 0x7F would spread its sign over the higher ones. The
// format mixes byte orders, so this serves file and record lengths while LittleEndian32 serves the
// contents.
qint32 BigEndian32(const QByteArray& data, qsizetype offset)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData() + offset);
    return qint32((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]));
}

qint32 LittleEndian32(const QByteArray& data, qsizetype offset)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData() + offset);
    return qint32(quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24));
}

// Builds the bit pattern from the highest byte down, which works on a host of either byte order,
// and copies it with memcpy because the data need not be aligned. The caller guarantees 8 bytes
// from the offset.
double LittleEndianDouble(const QByteArray& data, qsizetype offset)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData() + offset);
    quint64 bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Mercator ordinate in degrees, double precision.
double Mercator(double latitude)
{
    // The equator gives 0 and latitude 60 about 75.5. At -90 the tangent is 0 and the result minus
    // infinity, which is why Draw tests its pixels with isfinite.
    return std::log(std::tan((latitude / 2.0 + 45.0) * M_PI / 180.0)) * 180.0 / M_PI;
}

double ClampTo(double value, double low, double high)
{
    if (!(value >= low))  // also a non-number
        return low;
    return value > high ? high : value;
}

// Part and point counts of a polyline or polygon record; false when they do not fit its size.
bool RecordPartCounts(const QByteArray& data, qint32& parts, qint32& points)
{
    // The counts end at byte 44, so a shorter record has none to read; the outputs are then left
    // as they were.
    if (data.size() < PartsOffset)
        return false;
    parts = LittleEndian32(data, PartCountOffset);
    points = LittleEndian32(data, PointCountOffset);
    // Calculated in 64 bits because large counts would overflow an int and could pass as small.
    // Two parts and 10 points need 44 + 8 + 160 = 212 bytes; extra bytes at the end are accepted.
    return parts >= 0 && points >= 0 && PartsOffset + 4 * qint64(parts) + 16 * qint64(points) <= data.size();
}

// Whether a polyline or polygon record's part starts ascend within its points (true for other
// shapes and for counts that do not fit, which are refused elsewhere).
bool PartStartsInOrder(const QByteArray& data)
{
    const int type = data.size() >= 4 ? LittleEndian32(data, 0) & 0xFF : -1;
    qint32 parts = 0, points = 0;
    if ((type != ShapeTypePolyline && type != ShapeTypePolygon) || !RecordPartCounts(data, parts, points) || parts < 2)
        return true;
    qint32 previous = 0;
    for (qint32 part = 0; part < parts; ++part) {
        const qint32 start = LittleEndian32(data, PartsOffset + 4 * qsizetype(part));
        // Equal starts pass, as does a start equal to the point count; both merely describe an
        // empty part.
        if (start < previous || start > points)
            return false;
        previous = start;
    }
    return true;
}

// Reads one file's records onto the list. False with a reason for a file to skip; sequenceError
// is set (and reading stops) at a record number out of order. Records whose part starts do not
// ascend are kept and counted.
bool ReadShapeFile(const QByteArray& bytes, QByteArray& header, std::vector<QByteArray>& records,
                   bool& sequenceError, int& disordered, QByteArray& reason)
{
    // Comes first because the reads at offsets 0, 24 and 32 below rely on a full header.
    if (bytes.size() < HeaderSize) {
        reason = QByteArrayLiteral("shorter than its header");
        return false;
    }
    if (BigEndian32(bytes, 0) != FileCode) {
        reason = QByteArrayLiteral("not a shapefile");
        return false;
    }
    // The stored length counts 16-bit words: a bare header of 100 bytes says 50. Widening before
    // doubling keeps a large value from overflowing.
    if (qint64(BigEndian32(bytes, 24)) * 2 != qint64(bytes.size())) {
        reason = QByteArrayLiteral("file length differs from its size");
        return false;
    }
    const int type = LittleEndian32(bytes, 32) & 0xFF;
    if (type != ShapeTypePolyline && type != ShapeTypePolygon) {
        reason = QByteArrayLiteral("shape type ") + QByteArray::number(type) + QByteArrayLiteral(" not drawn");
        return false;
    }
    // Set before the records are read, so a file refused further on still leaves its header here.
    header = bytes.left(HeaderSize);
    // Records collect here first and reach the shared list only at the end, so a file refused
    // halfway adds none of them.
    std::vector<QByteArray> read;
    qsizetype offset = HeaderSize;
    qint32 expected = 1;
    // Stops quietly when fewer than 10 bytes are left, which is less than a record header and one
    // word of content.
    while (bytes.size() - offset >= 10) {
        const qint32 number = BigEndian32(bytes, offset);
        const qint64 length = qint64(BigEndian32(bytes, offset + 4)) * 2;
        // Numbering starts at 1 in each file. Unlike the other failures this one sets
        // sequenceError, which makes the constructor give up the whole set.
        if (number != expected) {
            sequenceError = true;
            reason = QByteArrayLiteral("record ") + QByteArray::number(number) + QByteArrayLiteral(" out of sequence");
            return false;
        }
        const qint64 start = offset + RecordHeaderSize;
        // Compared by subtraction, with start already known to lie inside the file, so a huge
        // length cannot overflow the test.
        if (length < 0 || length > bytes.size() - start) {
            reason = QByteArrayLiteral("record ") + QByteArray::number(number) + QByteArrayLiteral(" runs past the end");
            return false;
        }
        read.push_back(bytes.mid(start, length));
        if (!PartStartsInOrder(read.back()))
            ++disordered;
        // Moves on by at least the 8 header bytes, so the loop ends even when records have zero
        // length.
        offset = start + length;
        ++expected;
    }
    records.insert(records.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

}  // namespace

// NextToken takes names off the front of the list until it is used up. Empty names, as in
// "a.shp;;b.shp", are passed over, and unreadable files are skipped without a log line.
TShapefile::TShapefile(const QByteArray& folder, const QByteArray& fileList)
{
    QByteArray rest = fileList;
    bool sequenceError = false;
    while (!rest.isEmpty() && !sequenceError) {
        const QByteArray name = NextToken(rest, QByteArrayLiteral(";,"));
        if (name.isEmpty())
            continue;
        QByteArray bytes;
        if (!TryReadFileToString(folder + name, bytes))
            continue;
        QByteArray reason;
        int disordered = 0;
        if (!ReadShapeFile(bytes, Header, Records, sequenceError, disordered, reason))
            DebugLog(QByteArrayLiteral("Shapefile ") + folder + name + QByteArrayLiteral(" skipped: ") + reason);
        else if (disordered > 0)
            DebugLog(QByteArrayLiteral("Shapefile ") + folder + name + QByteArrayLiteral(": ") +
                     QByteArray::number(disordered) +
                     QByteArrayLiteral(" records with part starts out of order, parts reaching back not drawn"));
    }
    // Also drops the records of files that were read correctly before the faulty one.
    if (sequenceError)
        Records.clear();
    Records.shrink_to_fit();
}

int TShapefile::GetShapeType(int record) const
{
    if (record < 0 || record >= RecordCount() || Records[size_t(record)].size() < 4)
        return -1;
    return LittleEndian32(Records[size_t(record)], 0) & 0xFF;
}

// The four doubles follow the 4-byte type and end at byte 36, where the part count begins; hence
// the size test against PartCountOffset. The box is not touched on failure.
bool TShapefile::GetRecordBox(int record, TShapeBox& box) const
{
    if (record < 0 || record >= RecordCount() || Records[size_t(record)].size() < PartCountOffset)
        return false;
    const QByteArray& data = Records[size_t(record)];
    box.XMin = LittleEndianDouble(data, 4);
    box.YMin = LittleEndianDouble(data, 12);
    box.XMax = LittleEndianDouble(data, 20);
    box.YMax = LittleEndianDouble(data, 28);
    return true;
}

// Does not look at the shape type, so the caller checks that first. Both outputs are 0 on failure.
bool TShapefile::GetPartCounts(int record, int& parts, int& points) const
{
    parts = points = 0;
    qint32 p = 0, n = 0;
    if (record < 0 || record >= RecordCount() || !RecordPartCounts(Records[size_t(record)], p, n))
        return false;
    parts = p;
    points = n;
    return true;
}

// A part runs to the start of the next one, the last to the end of the points: starts 0 and 5 with
// 12 points give 5 and 7. In a record with one part the stored start is ignored and all points
// belong to it.
int TShapefile::GetPartPointCount(int record, int part) const
{
    int parts = 0, points = 0;
    if (!GetPartCounts(record, parts, points) || part < 0 || part >= parts)
        return 0;
    if (parts == 1)
        return points;
    const QByteArray& data = Records[size_t(record)];
    const qint32 start = LittleEndian32(data, PartsOffset + 4 * part);
    const qint32 end = part + 1 < parts ? LittleEndian32(data, PartsOffset + 4 * (part + 1)) : points;
    if (start < 0 || end < start || end > points)
        return 0;
    return end - start;
}

bool TShapefile::GetPoint(int record, int index, double& x, double& y) const
{
    int parts = 0, points = 0;
    if (!GetPartCounts(record, parts, points) || index < 0 || index >= points)
        return false;
    const QByteArray& data = Records[size_t(record)];
    // Point 3 of a record with 2 parts lies at 44 + 8 + 48 = 100.
    const qsizetype offset = PartsOffset + 4 * qsizetype(parts) + 16 * qsizetype(index);
    x = LittleEndianDouble(data, offset);
    y = LittleEndianDouble(data, offset + 8);
    return true;
}

void TShapefile::Draw(TMapLayer& layer, quint32 colour) const
{
    if (layer.Bitmap.isNull() || !(layer.PixelsPerDegree > 0))
        return;
    const double south = layer.South, north = layer.North, ppd = layer.PixelsPerDegree;
    double west = layer.West, east = layer.East;
    // Moves the view west until its east edge is below 180, so the loop over world copies starts
    // at the westernmost one. A view of 170..190 becomes -190..-170.
    while (east >= 180.0) {
        west -= 360.0;
        east -= 360.0;
    }
    const double topOrdinate = Mercator(north);

    QPainter painter(&layer.Bitmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (colour != 0) {
        painter.setPen(QPen(QColor::fromRgba(colour), 1));
        painter.setBrush(QColor::fromRgba(colour));
    } else {
        painter.setPen(QPen(QColor::fromRgba(ShapeOutlineColour), 1));
        painter.setBrush(Qt::NoBrush);
    }

    QPolygonF polygon;
    // The view moves by whole turns while the shapes keep their own longitudes. The view above is
    // drawn as -190..-170, then as 170..190, and stops at 530; the cap of 4 bounds the loop.
    for (int copy = 0; west < 360.0 && copy < 4; ++copy, west += 360.0, east += 360.0) {
        for (int r = 0; r < RecordCount(); ++r) {
            const int type = GetShapeType(r);
            TShapeBox box;
            if ((type != ShapeTypePolyline && type != ShapeTypePolygon) || !GetRecordBox(r, box))
                continue;
            // Written as a negated conjunction so that a box containing a non-number is skipped as
            // well, since every comparison with one is false.
            if (!(box.YMax > south && box.YMin < north && box.XMax > west && box.XMin < east))
                continue;
            int parts = 0, points = 0;
            if (!GetPartCounts(r, parts, points))
                continue;
            const QByteArray& data = Records[size_t(r)];
            // A part starting before the end of one drawn is skipped: each point is drawn once.
            int drawnTo = 0;
            for (int part = 0; part < parts; ++part) {
                const int first = parts == 1 ? 0 : LittleEndian32(data, PartsOffset + 4 * part);
                const int count = GetPartPointCount(r, part);
                // With 12 points and starts 0, 8, 4, the first part draws points 0 to 7. The
                // second has count 0 because its end lies before its start, and the third starts
                // at 4, before drawnTo = 8, and is skipped.
                if (count == 0 || first < drawnTo)
                    continue;
                drawnTo = first + count;
                polygon.clear();
                qint64 lastX = 0, lastY = 0;
                for (int i = first; i < first + count; ++i) {
                    double lon = 0, lat = 0;
                    GetPoint(r, i, lon, lat);
                    // Points outside the view are moved onto its edge, not removed, so a polygon
                    // larger than the view still encloses and fills it, and pixel coordinates stay
                    // within the view's size.
                    lon = ClampTo(lon, west, east);
                    lat = ClampTo(lat, south, north);
                    const double x = (lon - west) * ppd;
                    const double y = (topOrdinate - Mercator(lat)) * ppd;
                    if (!std::isfinite(x) || !std::isfinite(y))
                        continue;
                    // 16.16 fixed point; repeats of the last point are dropped.
                    const qint64 fx = std::llround(x * 65536.0), fy = std::llround(y * 65536.0);
                    // Clamping often puts a long run of outside points on the same corner; this
                    // reduces such a run to one point.
                    if (fx == lastX && fy == lastY)
                        continue;
                    lastX = fx;
                    lastY = fy;
                    polygon << QPointF(double(fx) / 65536.0, double(fy) / 65536.0);
                }
                if (polygon.isEmpty())
                    continue;
                if (colour != 0)
                    painter.drawPolygon(polygon);
                else
                    painter.drawPolyline(polygon);
            }
        }
    }
    // Painting on the bitmap is finished before the layer is moved in its stack. A layer without
    // an image has no stack to move in.
    painter.end();
    if (layer.Image)
        layer.Image->SendToBack(&layer);
}
