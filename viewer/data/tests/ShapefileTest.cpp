/*
 * Writes small shapefiles into a temporary folder, loads them as a TShapefile set and checks what
 * the set reports and what it paints. Bytes come from TTestShapefile, either through AddShape for
 * well-formed records or through AddRawRecord and direct byte edits for damaged ones. The read
 * tests query records, parts and points by index; the draw tests render onto a 400 x 300 layer and
 * probe single pixels. A set must be built after its files are written, since its constructor is
 * given just the folder and the list of names.
 */
#include "MapLayer.h"
#include "Shapefile.h"
#include "ShapefileTestFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The trailing slash lets tests append a file name directly, and TShapefile receives the folder in
// this same form.
QByteArray ShapefileFolderOf(const QTemporaryDir& dir)
{
    return dir.path().toUtf8() + '/';
}

// A layer of 400 x 300 pixels at 10 pixels per degree, its top-left corner at (north, west).
TMapLayer& ShapefileViewLayer(TMapImage& image, float west, float north)
{
    TMapLayer& layer = *FindOrCreateMapLayer(image, "shapes");
    layer.SetSize(400, 300);
    layer.Clear(0x00FFFFFFu);
    layer.PixelsPerDegree = 10;
    layer.West = west;
    layer.East = west + 40;
    layer.North = north;
    // South comes last because it is derived from the layer's own pixel conversion, which needs
    // the scale and North already set. The height in degrees is therefore not assumed to be 30.
    layer.South = layer.PixelYToLat(300);
    return layer;
}

// Anti-aliased edges keep the colour within rounding.
bool NearColour(QRgb pixel, quint32 colour)
{
    // Alpha is left out of the comparison, so a half-covered edge pixel still matches; callers
    // that care about coverage test qAlpha themselves.
    return std::abs(qRed(pixel) - qRed(colour)) <= 2 && std::abs(qGreen(pixel) - qGreen(colour)) <= 2 &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= 2;
}

// The start of a raw polygon record: its type, its box (west, south, east, north) and its counts.
QByteArray ShapefilePolygonHead(std::initializer_list<double> box, qint32 parts, qint32 points)
{
    // The result is 44 bytes: 4 for the type, 32 for the box, 4 for each count. The counts are
    // written unchecked, so a test can make them disagree with the data. The caller appends the
    // part starts and then the points, and the box must hold exactly four values.
    QByteArray head;
    TTestShapefile::Le32(head, ShapeTypePolygon);
    for (double v : box)
        TTestShapefile::LeDouble(head, v);
    TTestShapefile::Le32(head, parts);
    TTestShapefile::Le32(head, points);
    return head;
}

QRgb ShapefilePixelAt(const TMapLayer& layer, float lat, float lon)
{
    // Rounds to the nearest pixel, so probe well inside or outside a shape rather than on its
    // edge. The position must lie within the view. At West 0, longitude 15 reads column 150.
    return layer.Bitmap.pixel(int(std::lround(layer.LonToPixelX(lon))), int(std::lround(layer.LatToPixelY(lat))));
}

}  // namespace

TEST(ShapefileRead, RecordsOfEveryFileInOrder)
{
    QTemporaryDir dir;
    const QByteArray folder = ShapefileFolderOf(dir);
    TTestShapefile polygons(ShapeTypePolygon);
    polygons.AddShape({TestSquare(10, 10, 20, 20), {{12, 12}, {13, 12}, {12, 13}}});  // two parts
    polygons.AddShape({TestSquare(-5, -5, 5, 5)});
    ASSERT_TRUE(polygons.Write(folder + "a.shp"));
    TTestShapefile lines(ShapeTypePolyline);
    lines.AddShape({{{1, 2}, {3, 4}}});
    ASSERT_TRUE(lines.Write(folder + "b.shp"));

    // Mixes both separators, a space and a missing name: a.shp gives two records, missing.shp none
    // and b.shp one. Record indexes run on across files, so the polyline is record 2.
    const TShapefile set(folder, "a.shp; missing.shp, b.shp");
    ASSERT_EQ(set.RecordCount(), 3);
    EXPECT_EQ(set.Header.size(), 100);
    EXPECT_EQ(set.GetShapeType(0), ShapeTypePolygon);
    EXPECT_EQ(set.GetShapeType(2), ShapeTypePolyline);
    TShapeBox box;
    ASSERT_TRUE(set.GetRecordBox(0, box));
    EXPECT_EQ(box.XMin, 10);
    EXPECT_EQ(box.YMin, 10);
    EXPECT_EQ(box.XMax, 20);
    EXPECT_EQ(box.YMax, 20);
    int parts = 0, points = 0;
    ASSERT_TRUE(set.GetPartCounts(0, parts, points));
    // The square has 5 points, because its ring repeats the first, and the triangle 3, hence 8.
    EXPECT_EQ(parts, 2);
    EXPECT_EQ(points, 8);
    EXPECT_EQ(set.GetPartPointCount(0, 0), 5);
    EXPECT_EQ(set.GetPartPointCount(0, 1), 3);
    EXPECT_EQ(set.GetPartPointCount(0, 2), 0);
    EXPECT_EQ(set.GetPartPointCount(1, 0), 5);  // one part: all points
    double x = 0, y = 0;
    // Point indexes count through the whole record, not within a part: the second part starts at
    // 5, so 6 is its second point.
    ASSERT_TRUE(set.GetPoint(0, 6, x, y));
    EXPECT_EQ(x, 13);
    EXPECT_EQ(y, 12);
    ASSERT_TRUE(set.GetPoint(2, 1, x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    // Indexes equal to the count, for a point here and for a record below, must be refused rather
    // than read past the data.
    EXPECT_FALSE(set.GetPoint(2, 2, x, y));
    EXPECT_FALSE(set.GetRecordBox(3, box));
}

TEST(ShapefileRead, MalformedFilesAreSkippedWhole)
{
    TTestShapefile good(ShapeTypePolygon);
    good.AddShape({TestSquare(0, 0, 1, 1)});
    const QByteArray bytes = good.Bytes();
    TTestShapefile points(1);
    points.AddShapeOfType(1, {{{1, 1}}});

    QByteArray wrongCode = bytes;
    // The file code 9994 is stored big-endian as 00 00 27 0A; changing byte 3 makes it 10003.
    wrongCode[3] = 0x13;
    QByteArray longRecord = bytes;  // record length of 1,000 words in a file of 156 bytes
    // The record's length field is at bytes 104 to 107, after the 100-byte header and the 4-byte
    // record number. It is big-endian and counts 16-bit words.
    longRecord[106] = 0x03, longRecord[107] = char(0xE8);
    QByteArray negativeRecord = bytes;
    // Setting the top bit makes the 32-bit length negative, which a check against the file's end
    // alone could let through.
    negativeRecord[104] = char(0x80);
    QByteArray extraByte = bytes + '\0';  // one byte more than the stated length
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"shorter than a header", bytes.left(60)},
        {"wrong file code", wrongCode},
        {"stated length one byte short", extraByte},
        {"stated length two bytes long", good.Bytes(2).left(bytes.size())},
        {"point shapes", points.Bytes()},
        {"record runs past the end", longRecord},
        {"negative record length", negativeRecord},
    };
    QTemporaryDir dir;
    const QByteArray folder = ShapefileFolderOf(dir);
    ASSERT_TRUE(TTestShapefile::WriteBytes(folder + "good.shp", bytes));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same bad.shp, and a new TShapefile is built afterwards to read
        // it. Naming good.shp twice loads its one record twice.
        ASSERT_TRUE(TTestShapefile::WriteBytes(folder + "bad.shp", c.bytes));
        EXPECT_EQ(TShapefile(folder, "bad.shp").RecordCount(), 0);
        // Files around it are still read.
        EXPECT_EQ(TShapefile(folder, "good.shp;bad.shp;good.shp").RecordCount(), 2);
    }
}

TEST(ShapefileRead, RecordOutOfSequenceEmptiesTheWholeSet)
{
    QTemporaryDir dir;
    const QByteArray folder = ShapefileFolderOf(dir);
    TTestShapefile good(ShapeTypePolygon);
    good.AddShape({TestSquare(0, 0, 1, 1)});
    ASSERT_TRUE(good.Write(folder + "good.shp"));
    TTestShapefile skipping(ShapeTypePolygon);
    TTestShapefile donor(ShapeTypePolygon);
    donor.AddShape({TestSquare(0, 0, 1, 1)});
    // Drops the 100-byte header and 8-byte record head, leaving bare content, because AddRawRecord
    // writes a head of its own.
    const QByteArray content = donor.Bytes().mid(108);
    skipping.AddRawRecord(content, 1);
    // Number 3 straight after 1 breaks the sequence. Unlike a malformed file, this also discards
    // records from good files, whether they are listed before or after.
    skipping.AddRawRecord(content, 3);
    ASSERT_TRUE(skipping.Write(folder + "skipping.shp"));

    EXPECT_EQ(TShapefile(folder, "good.shp,skipping.shp").RecordCount(), 0);
    EXPECT_EQ(TShapefile(folder, "skipping.shp,good.shp").RecordCount(), 0);
}

TEST(ShapefileRecords, CountsThatDoNotFitTheRecordAreRefused)
{
    QTemporaryDir dir;
    const QByteArray folder = ShapefileFolderOf(dir);
    TTestShapefile file(ShapeTypePolygon);
    // A polygon claiming 1,000 parts and points in 60 bytes.
    QByteArray huge = ShapefilePolygonHead({0.0, 0.0, 10.0, 10.0}, 1000, 1000);
    // The head's 44 bytes plus 16 make 60, while 1,000 part starts alone would need 4,000.
    huge += QByteArray(16, '\0');
    file.AddRawRecord(huge);
    // Two parts whose start indexes run backwards.
    QByteArray backwards = ShapefilePolygonHead({0.0, 0.0, 10.0, 10.0}, 2, 4);
    TTestShapefile::Le32(backwards, 3);
    // With starts 3 and 1 over 4 points, part 0 would have 1 - 3 = -2 points and is reported as 0,
    // while part 1 runs to the end and has 4 - 1 = 3.
    TTestShapefile::Le32(backwards, 1);
    for (int i = 0; i < 8; ++i)
        TTestShapefile::LeDouble(backwards, 5);
    file.AddRawRecord(backwards);
    QByteArray null;
    TTestShapefile::Le32(null, 0);  // a null shape: type only
    file.AddRawRecord(null);
    ASSERT_TRUE(file.Write(folder + "odd.shp"));

    const TShapefile set(folder, "odd.shp");
    ASSERT_EQ(set.RecordCount(), 3);
    int parts = 0, points = 0;
    EXPECT_FALSE(set.GetPartCounts(0, parts, points));
    EXPECT_EQ(set.GetPartPointCount(0, 0), 0);
    double x = 0, y = 0;
    // Index 999 is below the claimed count of 1,000, so checking against that count alone would
    // read outside the record.
    EXPECT_FALSE(set.GetPoint(0, 999, x, y));
    EXPECT_EQ(set.GetPartPointCount(1, 0), 0);
    EXPECT_EQ(set.GetPartPointCount(1, 1), 3);
    EXPECT_EQ(set.GetShapeType(2), 0);
    TShapeBox box;
    EXPECT_FALSE(set.GetRecordBox(2, box));

    TMapImage image(400, 300);
    TMapLayer& layer = ShapefileViewLayer(image, 0, 30);
    set.Draw(layer, 0xFF00FF00u);  // nothing to draw from the first and last, no crash
    // The middle record's points all coincide at (5, 5), so they enclose no area and the probe
    // there must stay clear.
    EXPECT_EQ(ShapefilePixelAt(layer, 5, 5), 0x00FFFFFFu);
}

TEST(ShapefileDraw, PartReachingBackOverDrawnPointsIsSkipped)
{
    // Starts 0, 5, 0 over two squares: the third part would draw both again (with starts 0, n, 0,
    // n, ... each point was drawn once per pair of parts).
    QByteArray content = ShapefilePolygonHead({10.0, 10.0, 28.0, 20.0}, 3, 10);
    // Part 1 would have 0 - 5 points and counts as empty, so the second square can be reached
    // solely through part 2, which spans 0 to 10.
    for (int start : {0, 5, 0})
        TTestShapefile::Le32(content, start);
    for (const TTestRing& ring : {TestSquare(10, 10, 20, 20), TestSquare(22, 10, 28, 20)})
        for (const auto& [x, y] : ring) {
            TTestShapefile::LeDouble(content, x);
            TTestShapefile::LeDouble(content, y);
        }
    TTestShapefile file(ShapeTypePolygon);
    file.AddRawRecord(content);
    QTemporaryDir dir;
    const QByteArray folder = ShapefileFolderOf(dir);
    ASSERT_TRUE(file.Write(folder + "overlap.shp"));
    const TShapefile set(folder, "overlap.shp");
    ASSERT_EQ(set.RecordCount(), 1);
    // The query still reports the overlapping part in full; leaving it out is done by Draw.
    EXPECT_EQ(set.GetPartPointCount(0, 2), 10);

    TMapImage image(400, 300);
    TMapLayer& layer = ShapefileViewLayer(image, 0, 30);
    set.Draw(layer, 0xFF0000FFu);
    EXPECT_EQ(ShapefilePixelAt(layer, 15, 15), 0xFF0000FFu);  // the first part
    EXPECT_EQ(ShapefilePixelAt(layer, 15, 25), 0x00FFFFFFu);  // only reached by the third
}

TEST(ShapefileDraw, PolygonsFilledAndOutlinesGrey)
{
    QTemporaryDir dir;
    const QByteArray folder = ShapefileFolderOf(dir);
    TTestShapefile polygons(ShapeTypePolygon);
    polygons.AddShape({TestSquare(10, 10, 20, 20)});
    polygons.AddShape({TestSquare(100, 10, 110, 20)});  // outside the view
    ASSERT_TRUE(polygons.Write(folder + "land.shp"));
    TTestShapefile lines(ShapeTypePolyline);
    // The same ring stored as a polyline, so both shape types can share the pixel checks below.
    lines.AddShape({TestSquare(10, 10, 20, 20)});
    ASSERT_TRUE(lines.Write(folder + "lines.shp"));
    const TShapefile land(folder, "land.shp");
    const TShapefile borders(folder, "lines.shp");

    const quint32 sand = 0xFFF4E8C1u;
    const struct {
        const char* name;
        const TShapefile* set;
        quint32 colour;
        bool filled;
    } cases[] = {
        {"polygon in a colour", &land, sand, true},
        {"polyline in a colour: closed and filled", &borders, sand, true},
        {"polygon outlined", &land, 0, false},
        {"polyline outlined", &borders, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new image for each case keeps paint from an earlier one out of the checks.
        TMapImage image(400, 300);
        TMapLayer& layer = ShapefileViewLayer(image, 0, 30);
        // Colour 0 asks for outlines without a fill; a nonzero colour fills the shape.
        c.set->Draw(layer, c.colour);
        EXPECT_EQ(ShapefilePixelAt(layer, 15, 15), c.filled ? sand : 0x00FFFFFFu);
        EXPECT_EQ(ShapefilePixelAt(layer, 25, 15), 0x00FFFFFFu);
        EXPECT_EQ(ShapefilePixelAt(layer, 15, 25), 0x00FFFFFFu);
        // The west edge at 10 E runs down column 100.
        const QRgb edge = layer.Bitmap.pixel(100, int(layer.LatToPixelY(15)));
        // Anti-aliasing may cover the edge only partly, so any alpha above zero is accepted and
        // the colour is compared separately.
        EXPECT_GT(qAlpha(edge), 0);
        EXPECT_TRUE(NearColour(edge, c.colour ? c.colour : ShapeOutlineColour)) << std::hex << edge;
    }
}

TEST(ShapefileDraw, ViewAcrossTheDateLineAndCutAtItsEdges)
{
    QTemporaryDir dir;
    const QByteArray folder = ShapefileFolderOf(dir);
    TTestShapefile polygons(ShapeTypePolygon);
    polygons.AddShape({TestSquare(172, 10, 178, 20)});
    // Must appear one turn further east, at 182 to 188, because the view's longitudes run on past
    // 180.
    polygons.AddShape({TestSquare(-178, 10, -172, 20)});
    polygons.AddShape({TestSquare(150, 3, 165, 8)});  // reaches over the west edge at 160
    ASSERT_TRUE(polygons.Write(folder + "land.shp"));
    const TShapefile land(folder, "land.shp");

    TMapImage image(400, 300);
    // With no other layer in the image, index 0 at the end would prove nothing about Draw moving
    // its layer.
    FindOrCreateMapLayer(image, "below");
    TMapLayer& layer = ShapefileViewLayer(image, 160, 30);  // 160 .. 200 E
    land.Draw(layer, 0xFF0000FFu);
    EXPECT_EQ(ShapefilePixelAt(layer, 15, 175), 0xFF0000FFu);
    EXPECT_EQ(ShapefilePixelAt(layer, 15, 185), 0xFF0000FFu);  // -175 E, east of the date line
    EXPECT_EQ(ShapefilePixelAt(layer, 15, 180), 0x00FFFFFFu);
    // Column 1 is longitude 160.1, just inside the cut. The visible part ends at 165, column 50,
    // so the next probe at 166 must be clear.
    EXPECT_EQ(layer.Bitmap.pixel(1, int(layer.LatToPixelY(5))), 0xFF0000FFu);
    EXPECT_EQ(ShapefilePixelAt(layer, 5, 166), 0x00FFFFFFu);
    EXPECT_EQ(image.IndexOf(&layer), 0);  // sent to the bottom of the stack
}
