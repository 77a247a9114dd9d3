#pragma once
// ESRI shapefiles (main ".shp" files only) read into memory as raw record blocks and drawn as
// polylines or filled polygons onto a map layer. Files are outside input: every length is checked
// against the bytes read, and a bad file is logged and skipped. Main thread only.

#include <QByteArray>
#include <QtGlobal>

#include <vector>

class TMapLayer;

inline constexpr int ShapeTypePolyline = 3;
inline constexpr int ShapeTypePolygon = 5;
// Outline colour of shapes drawn with colour 0.
inline constexpr quint32 ShapeOutlineColour = 0xFF909090u;

struct TShapeBox {
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};

class TShapefile
{
public:
    // Reads every file of the list (names separated by ";" or ","; each folder + name). A missing
    // or malformed file is skipped; a record number out of sequence empties the whole set.
    TShapefile(const QByteArray& folder, const QByteArray& fileList);

    QByteArray Header;                // first 100 bytes of the last file read
    std::vector<QByteArray> Records;  // content of each record, without its 8-byte header

    int RecordCount() const { return int(Records.size()); }
    // Shape type of a record (low byte of its first word), -1 when the record is too short.
    int GetShapeType(int record) const;
    // False for a record without a box (too short).
    bool GetRecordBox(int record, TShapeBox& box) const;
    // Parts and points of a polyline or polygon record; false when its counts do not fit its size.
    bool GetPartCounts(int record, int& parts, int& points) const;
    // Points of that part; 0 for a part out of range or start indexes out of order.
    int GetPartPointCount(int record, int part) const;
    // Point of a record (longitude x, latitude y); false when out of range.
    bool GetPoint(int record, int index, double& x, double& y) const;

    // Draws every polyline and polygon record overlapping the layer's view onto it (each copy of
    // the world that reaches into the view), then sends the layer to the bottom of its stack.
    // Colour 0: open outlines in grey; otherwise closed polygons outlined and filled in it. A part
    // starting before the end of one drawn (part starts out of order) is not drawn.
    void Draw(TMapLayer& layer, quint32 colour) const;
};
