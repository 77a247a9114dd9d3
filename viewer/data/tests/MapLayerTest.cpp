/*
 * Checks the map window from coordinates to pixels: the Mercator conversions of a layer, the stack
 * of named layers in an image, the bounds taken from loaded records, and the base map with its
 * grid lines. The path under test starts with a GRIB file or a view set by hand; BuildBaseLayers
 * then turns the view into a scale and edges shared by MapLayer and GridLayer, and draws both.
 * Longitudes may run past 360 within a layer, so that a window across the date line stays
 * continuous. Tests that rebuild fetch the layer pointers from TGribLayers again.
 */
#include "LayerTestRecords.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"

#include "GribWriter.h"
#include "NumberText.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Colour of a world-map column: red and green hold the column.
QImage MakeWorldBitmap()
{
    QImage world(WorldMapWidth, WorldMapHeight, QImage::Format_ARGB32);
    for (int y = 0; y < WorldMapHeight; ++y) {
        auto* line = reinterpret_cast<quint32*>(world.scanLine(y));
        for (int x = 0; x < WorldMapWidth; ++x)
            line[x] = 0xFF000000u | (quint32(x & 0xFF) << 16) | (quint32(x >> 8) << 8);
    }
    return world;
}

// Undoes the colouring of MakeWorldBitmap. Columns run past 255 and need two channels: 2800 is
// stored as red 240 and green 10, and 240 + 10 * 256 gives 2800 back.
int WorldColumnOf(QRgb pixel)
{
    return int(qRed(pixel)) | (int(qGreen(pixel)) << 8);
}

class TTrackListStandIn
{
};

// The result shares ownership of an empty object but points to it as a TTrackList, so it is
// non-null and is released correctly. It serves to see Tracks being reset and must not be
// dereferenced.
std::shared_ptr<TTrackList> SomeTracks()
{
    auto owner = std::make_shared<TTrackListStandIn>();
    return std::shared_ptr<TTrackList>(owner, reinterpret_cast<TTrackList*>(owner.get()));
}

}  // namespace

TEST(MapLayerGeometry, MercatorConversionsBothWays)
{
    TMapImage image(200, 100);
    TMapLayer& layer = *FindOrCreateMapLayer(image, "geometry");
    layer.PixelsPerDegree = 10;
    layer.North = 60;
    layer.West = 350;
    EXPECT_FLOAT_EQ(layer.LatToPixelY(60), 0);
    // At 60 N the Mercator angle is 45 + 60 / 2 = 75 degrees. The log of its tangent, 1.317, is
    // 75.46 in degrees, so the equator lies about 755 pixels down at 10 pixels per degree.
    EXPECT_NEAR(layer.LatToPixelY(0), 10 * std::log(std::tan(75 * M_PI / 180)) * 180 / M_PI, 0.01);
    // The projection runs to infinity at the pole, so a marker is returned instead of a pixel.
    EXPECT_EQ(layer.LatToPixelY(-90), NoValueSingle);
    for (float lat : {-79.5f, -45.0f, -0.25f, 0.0f, 12.5f, 59.0f, 80.0f}) {
        SCOPED_TRACE(lat);
        EXPECT_NEAR(layer.PixelYToLat(layer.LatToPixelY(lat)), lat, 0.002);
    }
    // Longitudes are folded into west - 180 .. west + 360 before scaling.
    EXPECT_FLOAT_EQ(layer.LonToPixelX(10), 200);
    // With the west edge at 350 the fold starts at 170, so -170 becomes 190 and lies 160 degrees
    // left of the edge. 10 is below 170 too and becomes 370, giving pixel 200.
    EXPECT_FLOAT_EQ(layer.LonToPixelX(-170), -1600);
    EXPECT_FLOAT_EQ(layer.LonToPixelX(355), 50);
    // A far-off value (outside input) still lands within the fold instead of stepping for ever.
    const float far = layer.LonToPixelX(1.2e10f);
    // The fold from 170 to 710 spans pixels -1800 to 3600; the extra pixel on each side allows for
    // float rounding.
    EXPECT_GE(far, layer.LonToPixelX(layer.West - 180.0f) - 1);
    EXPECT_LE(far, layer.LonToPixelX(layer.West + 360.0f) + 1);
    EXPECT_FLOAT_EQ(layer.LonToPixelX(10 + 3600), 200);
    // The way back does not fold: 350 + 200 / 10 stays 370.
    EXPECT_FLOAT_EQ(layer.PixelXToLon(200), 370);
    double lat = 0, lon = 0;
    layer.PixelToLatLon(50, layer.LatToPixelY(30), lat, lon);
    EXPECT_NEAR(lat, 30, 0.002);
    EXPECT_NEAR(lon, 355, 1e-4);

    // A layer shown at half size: control points map onto twice as many bitmap pixels.
    layer.SetSize(200, 100);
    layer.Location = QRectF(10, 20, 100, 50);
    // The offset inside the layer is (50, 25), and the bitmap has twice as many pixels as the
    // shown area each way, giving (100, 50).
    const QPointF p = layer.ControlToBitmap(QPointF(60, 45));
    EXPECT_FLOAT_EQ(float(p.x()), 100);
    EXPECT_FLOAT_EQ(float(p.y()), 50);
}

// Finding an existing layer keeps its bitmap and its place but resets its display settings, so a
// pass that draws again starts from known flags.
TEST(MapLayerRegistry, SameNameGivesTheSameLayerWithItsBitmap)
{
    TMapImage image(20, 10);
    TMapLayer* first = FindOrCreateMapLayer(image, "Contours=PRMSL/102.0");
    first->SetSize(20, 10);
    first->Clear(0xFF112233u);
    first->MouseEvents = true;
    first->DisplayScale = 3;
    FindOrCreateMapLayer(image, "Barbs=U GRD/105.10");
    TMapLayer* again = FindOrCreateMapLayer(image, "Contours=PRMSL/102.0");
    EXPECT_EQ(again, first);
    EXPECT_EQ(image.LayerCount(), 2);
    EXPECT_EQ(image.IndexOf(first), 0);  // keeps its place in the stack
    EXPECT_EQ(first->Bitmap.pixel(5, 5), 0xFF112233u);
    EXPECT_FALSE(first->MouseEvents);
    EXPECT_FLOAT_EQ(first->DisplayScale, 1.0f);
    // Names are case-sensitive; a second image has its own layers.
    EXPECT_NE(FindOrCreateMapLayer(image, "contours=PRMSL/102.0"), first);
    TMapImage other(20, 10);
    EXPECT_NE(FindOrCreateMapLayer(other, "Contours=PRMSL/102.0"), first);
    // The lookup takes no image and searches the layers of both; the one in the first image is
    // found while it exists.
    EXPECT_EQ(FindMapLayer("Contours=PRMSL/102.0"), first);
    image.ClearLayers();
    EXPECT_NE(FindMapLayer("Contours=PRMSL/102.0"), nullptr);  // the other image's layer
    other.ClearLayers();
    EXPECT_EQ(FindMapLayer("Contours=PRMSL/102.0"), nullptr);
}

// Bounds are kept as a west and an east edge within one turn, and west may be the larger number
// when the data crosses Greenwich: 350 to 370 is given as 350 and 10, with a span of 20.
TEST(MapDataBounds, UnionAcrossTheDateLineAndClampedPoles)
{
    TGrib grib;
    TTestGrid dateline{10, 350, -10, 10, 2, 3};  // 350 .. 370
    grib.AddRecord(MakeTestRecord(2, 102, 0, dateline, Uniform(dateline, 1e5f)), false);
    float south = 0, north = 0, west = 0, east = 0;
    ASSERT_TRUE(GribDataBounds(grib, south, north, west, east));
    EXPECT_FLOAT_EQ(west, 350);
    EXPECT_FLOAT_EQ(east, 10);
    EXPECT_FLOAT_EQ(ViewLongitudeSpan(west, east), 20);
    EXPECT_FLOAT_EQ(south, 0);
    EXPECT_FLOAT_EQ(north, 10);

    // South-to-north rows reaching the pole, and columns running east to west.
    TTestGrid polar{70, 30, 10, -10, 3, 3};  // 70..90, 30 down to 10
    grib.AddRecord(MakeTestRecord(11, 1, 0, polar, Uniform(polar, 280)), false);
    ASSERT_TRUE(GribDataBounds(grib, south, north, west, east));
    EXPECT_FLOAT_EQ(north, 80);
    EXPECT_FLOAT_EQ(south, 0);
    EXPECT_FLOAT_EQ(west, 350);
    EXPECT_FLOAT_EQ(east, 30);

    TGrib empty;
    EXPECT_FALSE(GribDataBounds(empty, south, north, west, east));

    // Longitudes many turns out (a damaged grid) fold in one step.
    TGrib far;
    // The start is two billion whole turns plus 20 degrees, so a fold that took off one turn at a
    // time would in effect not finish.
    TTestGrid turns{10, 720.0 * 1e9 + 20, -10, 10, 2, 2};
    far.AddRecord(MakeTestRecord(2, 102, 0, turns, Uniform(turns, 1e5f)), false);
    ASSERT_TRUE(GribDataBounds(far, south, north, west, east));
    EXPECT_GE(west, 0);
    EXPECT_LE(east, 360);
}

// Records from two runs are brought to the earlier reference time. The pressure field moves from
// 45000.5 + 0.25 to 45000.0 + 0.75, so its valid time does not change.
TEST(MapGribLayersLoad, BoundsParametersAndSharedReferenceTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.path()) + "/two,runs.grb";
    {
        // The writing object lives in its own block and is gone before the file is loaded.
        TGrib grib;
        TTestGrid grid{20, 340, -10, 10, 3, 4};  // 0..20 N, 340..370 E
        grib.AddRecord(MakeTestRecord(2, 102, 0, grid, Uniform(grid, 101300), 45000.5, 0.25), false);
        grib.AddRecord(MakeTestRecord(52, 105, 2, grid, Uniform(grid, 70), 45000.0, 0.5), false);
        ASSERT_TRUE(SaveGribToFile(grib, path, false)) << grib.ErrorText.constData();
    }
    TGribLayers layers;
    layers.Tracks = SomeTracks();
    ASSERT_TRUE(layers.LoadGribFile(path)) << layers.ErrorText.constData();
    EXPECT_EQ(layers.Tracks, nullptr);
    EXPECT_TRUE(layers.DataBoundsSet);
    EXPECT_EQ(layers.ParameterList, QByteArrayList({"PRMSL/102.0", "R H/105.2"}));
    EXPECT_FLOAT_EQ(layers.ViewSouth, 0);
    EXPECT_FLOAT_EQ(layers.ViewNorth, 20);
    EXPECT_FLOAT_EQ(layers.ViewWest, 340);
    EXPECT_FLOAT_EQ(layers.ViewEast, 10);
    ASSERT_EQ(layers.Grib->GetRecordCount(), 2);
    for (int k = 0; k < 2; ++k) {
        const TGribRecord* r = layers.Grib->Record(k);
        EXPECT_DOUBLE_EQ(r->RefTime, 45000.0);
    }
    const TGribRecord* pressure = layers.Grib->Record(0);
    EXPECT_NEAR(pressure->GetValidTime(), 45000.75, 1e-6);  // valid time kept
    EXPECT_NEAR(pressure->ForecastOffset, 0.75, 1e-6);

    // The same name again reloads nothing; the window's view is replaced by the data bounds.
    layers.Grib->GetRecord(0)->ParamName = "KEPT";
    EXPECT_TRUE(layers.LoadGribFile(path));
    EXPECT_EQ(layers.Grib->Record(0)->ParamName, "KEPT");
    EXPECT_EQ(layers.ParameterList.size(), 2);
}

// Tracks are dropped even though the load fails, and neither bounds nor parameters appear.
TEST(MapGribLayersLoad, FailedOpenDropsTracksAndKeepsTheError)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/track.txt";
    QFile file(QString::fromLocal8Bit(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a forecast file\r\n");
    file.close();
    TGribLayers layers;
    layers.Tracks = SomeTracks();
    EXPECT_FALSE(layers.LoadGribFile(path));
    EXPECT_EQ(layers.Tracks, nullptr);
    EXPECT_FALSE(layers.ErrorText.isEmpty());
    EXPECT_FALSE(layers.DataBoundsSet);
    EXPECT_TRUE(layers.ParameterList.isEmpty());
}

// The tighter direction sets the scale. Here 40 degrees over 400 pixels give 10 per degree; the
// north edge stays put and the spare height shows more of the south.
TEST(MapBaseLayers, WideAndTallDataFitTheWindow)
{
    TGribLayers layers;
    {
        TMapImage image(400, 300);
        layers.ViewSouth = -10, layers.ViewNorth = 10, layers.ViewWest = 0, layers.ViewEast = 40;
        layers.BuildBaseLayers(image);
        const TMapLayer& grid = *layers.GridLayer;
        EXPECT_EQ(grid.Name, "GridLayer");
        EXPECT_TRUE(grid.MouseEvents);
        EXPECT_FLOAT_EQ(grid.PixelsPerDegree, 10);
        EXPECT_FLOAT_EQ(grid.North, 10);
        EXPECT_FLOAT_EQ(grid.East, 40);
        EXPECT_NEAR(grid.LatToPixelY(grid.South), 300, 0.05);  // bottom row
        const TMapLayer& map = *layers.MapLayer;
        EXPECT_EQ(map.MapSouth, grid.South);
        EXPECT_EQ(map.MapWest, grid.West);
        EXPECT_EQ(map.PixelsPerDegree, grid.PixelsPerDegree);
        // Without a world bitmap the map is white and lies at the bottom.
        EXPECT_EQ(image.IndexOf(&map), 0);
        EXPECT_EQ(map.Bitmap.pixel(200, 150), 0xFFFFFFFFu);
        EXPECT_EQ(grid.Bitmap.pixel(200, 150), 0x00FFFFFFu);
    }
    {
        TMapImage image(200, 400);
        // Now the height decides: 40 S to 40 N is 87.4 Mercator degrees, so 400 pixels give about
        // 4.6 per degree. The width then shows some 43.7 degrees, with the 20 asked for in the
        // middle.
        layers.ViewSouth = -40, layers.ViewNorth = 40, layers.ViewWest = 350, layers.ViewEast = 10;
        layers.BuildBaseLayers(image);
        const TMapLayer& grid = *layers.GridLayer;
        EXPECT_FLOAT_EQ(grid.North, 40);
        EXPECT_FLOAT_EQ(grid.South, -40);
        EXPECT_NEAR(grid.LatToPixelY(-40), 400, 0.05);
        EXPECT_LT(grid.West, 350);
        EXPECT_NEAR((grid.West + grid.East) / 2, 360, 0.01);  // span centred
        EXPECT_NEAR(grid.LonToPixelX(10), 200 - grid.LonToPixelX(350), 0.05);
    }
}

TEST(MapBaseLayers, WorldMapAcrossTheSeamInTwoStrips)
{
    const QImage world = MakeWorldBitmap();
    // The world map has 8 columns per degree, so -10 is folded to 350 and gives 2800. A longitude
    // of 360 gives the right edge, 2880, not 0, so that a strip ending there keeps its width.
    EXPECT_EQ(TGribLayers::WorldMapLonToX(-10), 2800);
    EXPECT_EQ(TGribLayers::WorldMapLonToX(360), 2880);
    EXPECT_EQ(TGribLayers::WorldMapLonToX(370), 80);
    EXPECT_EQ(TGribLayers::WorldMapLatToY(0), 1117);
    EXPECT_EQ(TGribLayers::WorldMapLatToY(80), 0);
    EXPECT_EQ(TGribLayers::WorldMapLatToY(-80), 2234);

    TGribLayers layers;
    layers.WorldBitmap = &world;
    TMapImage image(160, 200);  // 20 degrees at the world map's own 8 pixels per degree
    layers.ViewSouth = -5, layers.ViewNorth = 5, layers.ViewWest = 350, layers.ViewEast = 10;
    layers.BuildBaseLayers(image);
    const TMapLayer& map = *layers.MapLayer;
    ASSERT_FLOAT_EQ(map.PixelsPerDegree, 8);
    EXPECT_FLOAT_EQ(map.East, 370);
    // Column 80 is where the second strip begins: 2800 + 79 = 2879 is the last of the world map,
    // and the next wraps to 0. The columns on both sides would show a gap or an overlap.
    for (int x : {0, 40, 79, 80, 81, 120, 159}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(WorldColumnOf(map.Bitmap.pixel(x, 10)), (2800 + x) % 2880);
    }
    EXPECT_EQ(image.IndexOf(&map), 0);

    // Beyond 80 degrees the map stays transparent.
    layers.ViewSouth = 70, layers.ViewNorth = 85, layers.ViewWest = 0, layers.ViewEast = 20;
    layers.BuildBaseLayers(image);
    const TMapLayer& north = *layers.MapLayer;
    // The two checks stay three rows away from the edge so that rounding of its position does not
    // matter.
    const int row80 = int(std::lround(north.LatToPixelY(80)));
    EXPECT_EQ(qAlpha(north.Bitmap.pixel(50, row80 - 3)), 0);
    EXPECT_EQ(qAlpha(north.Bitmap.pixel(50, row80 + 3)), 255);
}

TEST(MapBaseLayers, WorldMapOfAWindowShowingMoreThanATurnEachSide)
{
    // Whole turns above zero give the right edge and -360 gives the left one; other longitudes
    // fold as usual.
    EXPECT_EQ(TGribLayers::WorldMapLonToX(-370), 2800);
    EXPECT_EQ(TGribLayers::WorldMapLonToX(-360), 0);
    EXPECT_EQ(TGribLayers::WorldMapLonToX(720), 2880);
    EXPECT_EQ(TGribLayers::WorldMapLonToX(730), 80);

    // A strip one degree wide from 70 N to 70 S in a wide window: about 1,000 degrees across.
    const QImage world = MakeWorldBitmap();
    TGribLayers layers;
    layers.WorldBitmap = &world;
    TMapImage image(1000, 200);
    layers.ViewSouth = -70, layers.ViewNorth = 70, layers.ViewWest = 10, layers.ViewEast = 11;
    layers.BuildBaseLayers(image);
    const TMapLayer& map = *layers.MapLayer;
    // Centred on 10.5, the window runs from about -487 to 508, so the world map has to be laid
    // down more than twice.
    ASSERT_LT(map.West, -360.0f);
    ASSERT_GT(map.East, 360.0f);
    // Every column shows the world map's column of its longitude.
    const int row = int(std::lround(map.LatToPixelY(0)));
    for (int x = 2; x < 1000; x += 7) {
        SCOPED_TRACE(x);
        const float lon = map.PixelXToLon(float(x) + 0.5f);
        // The second fmod brings negative remainders into range: -370 leaves -10, which becomes
        // 350.
        const float folded = std::fmod(std::fmod(lon, 360.0f) + 360.0f, 360.0f);
        if (folded < 2.0f || folded > 358.0f)
            continue;  // a seam of the world map
        const QRgb pixel = map.Bitmap.pixel(x, row);
        ASSERT_EQ(qAlpha(pixel), 255);
        // A window pixel covers nearly one degree, or 8 world columns, so 12 columns allow for
        // about one and a half pixels.
        EXPECT_NEAR(WorldColumnOf(pixel), folded * 8.0f, 12.0f);
    }
}

TEST(MapBaseLayers, ShapefileCoastlinesGetTheGridOnTop)
{
    TMapDrawHooks saved = MapDrawHooks();
    int coastCalls = 0;
    // Takes the place of the shapefile drawing, so the test needs no coastline data and can count
    // the calls.
    MapDrawHooks().DrawCoastlines = [&](TGribLayers&, TMapLayer& map, TMapLayer& grid) {
        ++coastCalls;
        EXPECT_EQ(map.Name, "MapLayer");
        EXPECT_EQ(grid.Name, "GridLayer");
    };
    TGribLayers layers;
    layers.ShapefileCoastlines = true;
    TMapImage image(400, 200);
    layers.ViewSouth = -10, layers.ViewNorth = 10, layers.ViewWest = 350, layers.ViewEast = 30;  // 5 degree steps
    layers.BuildBaseLayers(image);
    // Put back before the test ends, because the hook refers to the local coastCalls.
    MapDrawHooks() = saved;
    EXPECT_EQ(coastCalls, 1);
    const TMapLayer& grid = *layers.GridLayer;
    EXPECT_EQ(image.IndexOf(&grid), image.LayerCount() - 1);
    const int equator = int(std::lround(grid.LatToPixelY(0)));
    // The layer runs from 350 to 390, so Greenwich is 360 here, at pixel 100, and 5 E is 365, at
    // 150. Row 30 lies near 7 N, between two parallels, so only a meridian can colour it.
    const int meridian = int(std::lround(grid.LonToPixelX(360)));
    EXPECT_EQ(grid.Bitmap.pixel(200, equator), 0xFF000000u);
    EXPECT_EQ(grid.Bitmap.pixel(meridian, 30), 0xFF000000u);
    const int fiveEast = int(std::lround(grid.LonToPixelX(365)));
    EXPECT_EQ(grid.Bitmap.pixel(fiveEast, 30), 0xFF000000u);
    EXPECT_EQ(grid.Bitmap.pixel((meridian + fiveEast) / 2, 30), 0x00FFFFFFu);
    EXPECT_EQ(layers.MapLayer->Bitmap.pixel(100, 100), 0x00FFFFFFu);  // no world map
}

TEST(MapBaseLayers, GridLinesCoverTheWholeWindowWhenItShowsMoreThanTheView)
{
    // A strip of data in a square window: the window shows far south of the view asked for.
    TGribLayers layers;
    layers.ShapefileCoastlines = true;
    TMapImage image(400, 400);
    layers.ViewSouth = 0, layers.ViewNorth = 10, layers.ViewWest = 0, layers.ViewEast = 40;  // 5 degree steps
    layers.BuildBaseLayers(image);
    const TMapLayer& grid = *layers.GridLayer;
    // The width sets 10 pixels per degree, so 400 rows reach to about 29 S although the view ends
    // at the equator. The latitudes below zero are therefore outside the view but inside the
    // window.
    ASSERT_LT(grid.South, -20.0f);
    for (const int lat : {5, -5, -20}) {
        SCOPED_TRACE(lat);
        EXPECT_EQ(grid.Bitmap.pixel(212, int(std::lround(grid.LatToPixelY(float(lat))))), 0xFF000000u);  // off the meridians
    }
}

// Moving the point changes the view and not the scale, and the layers follow at the next build. At
// 7.5 pixels per degree, pixel 75 is 10 degrees from the edge, so the west edge is -5, kept as
// 355.
TEST(MapBaseLayers, PlacePointAtPixelKeepsItUnderTheMouse)
{
    TGribLayers layers;
    TMapImage image(300, 200);
    layers.ViewSouth = 30, layers.ViewNorth = 50, layers.ViewWest = 340, layers.ViewEast = 20;
    layers.BuildBaseLayers(image);
    const float ppd = layers.GridLayer->PixelsPerDegree;
    layers.PlaceLatLonAtPixel(75, 120, 45, 5);
    layers.BuildBaseLayers(image);
    const TMapLayer& grid = *layers.GridLayer;
    EXPECT_NEAR(grid.PixelsPerDegree, ppd, 1e-3);
    EXPECT_NEAR(grid.LonToPixelX(5), 75, 0.05);
    EXPECT_NEAR(grid.LatToPixelY(45), 120, 0.05);
    EXPECT_GE(layers.ViewWest, 0);
    EXPECT_LT(layers.ViewWest, 360);
}

TEST(MapImageCompose, LayersBlendAtTheirMasterAlpha)
{
    TMapImage image(4, 4);
    TMapLayer* bottom = image.AddLayer("bottom");
    bottom->SetSize(4, 4);
    bottom->Location = QRectF(0, 0, 4, 4);
    bottom->Clear(0xFF0000FFu);
    TMapLayer* top = image.AddLayer("top");
    top->SetSize(2, 2);
    top->Location = QRectF(0, 0, 4, 4);  // stretched over the control
    top->Clear(0xFFFF0000u);
    top->DrawMode = TLayerDrawMode::Blend;
    top->MasterAlpha = 128;
    QImage composed = image.Compose();
    // The top bitmap is 2 by 2, so this corner has its colour only if it is stretched. Red at 128
    // of 255 over blue leaves 128 red and 127 blue.
    const QRgb mixed = composed.pixel(3, 3);
    EXPECT_NEAR(qRed(mixed), 128, 2);
    EXPECT_NEAR(qBlue(mixed), 127, 2);
    // Below an opaque layer the red one no longer shows, whatever its alpha.
    image.SendToBack(top);
    composed = image.Compose();
    EXPECT_EQ(composed.pixel(1, 1), 0xFF0000FFu);
    image.BringToFront(top);
    EXPECT_EQ(image.Layer(1), top);
}

TEST(MapBaseLayers, GridLabelsOnWhiteBoxesWithAGuiApplication)
{
    // Has to be set before the application object is created. The offscreen platform lets the test
    // run without a display, and a platform chosen from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so both must outlive it.
    int argc = 1;
    char name[] = "viewerdata_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TGribLayers layers;
    layers.ShapefileCoastlines = true;
    TMapImage image(400, 300);
    layers.ViewSouth = -10, layers.ViewNorth = 10, layers.ViewWest = 0, layers.ViewEast = 40;
    layers.BuildBaseLayers(image);
    const TMapLayer& grid = *layers.GridLayer;
    const int equator = int(std::lround(grid.LatToPixelY(0)));
    // The "00N" label covers the start of the equator line with an opaque box holding black text.
    int white = 0, dark = 0;
    // Counts over a small band instead of testing single pixels, as the shapes of the letters
    // depend on the font.
    for (int y = equator - 4; y <= equator + 4; ++y)
        for (int x = 1; x < 20; ++x) {
            const QRgb pixel = grid.Bitmap.pixel(x, y);
            white += pixel == 0xFFFFFFFFu;
            dark += qAlpha(pixel) == 255 && qRed(pixel) < 128;
        }
    EXPECT_GT(white, 20);
    EXPECT_GT(dark, 5);
    EXPECT_EQ(grid.Bitmap.pixel(200, equator), 0xFF000000u);  // the line itself past the label
    const int bottom = grid.BitmapHeight() - 2;
    const int tenEast = int(std::lround(grid.LonToPixelX(10)));
    // At 10 pixels per degree the next meridian is 50 pixels on, so 12 pixels to the right of this
    // one only a label box can be opaque.
    EXPECT_EQ(qAlpha(grid.Bitmap.pixel(tenEast + 12, bottom)), 255);  // "010E" label box
}
