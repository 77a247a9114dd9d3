/*
 * Checks how coastline files are picked by map scale, how land and borders reach their layers
 * through the drawing hook, and what the map data script writes for shapes cut at the date line.
 * The tests work in temporary folders, on empty files, small shapefiles or the script's output,
 * and judge drawing by reading single pixels back. The hook and the cache of read sets outlive a
 * test, so the hook test frees both before its folder goes.
 */
#include "Coastline.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "Shapefile.h"
#include "ShapefileTestFile.h"

#include "PythonTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The trailing slash matters: callers append file names directly to the result.
QByteArray FolderOf(const QTemporaryDir& dir)
{
    return dir.path().toUtf8() + '/';
}

// Creates empty files, enough where only a file's presence counts. A failed assertion leaves this
// helper, not the calling test.
void Touch(const QByteArray& folder, const QByteArray& list)
{
    for (const QByteArray& name : list.split(','))
        ASSERT_TRUE(TTestShapefile::WriteBytes(folder + name, QByteArray()));
}

// The layer starts as transparent white, so any alpha above 0 means that something was painted.
TMapLayer& ViewLayer(TMapImage& image, const char* name, float pixelsPerDegree)
{
    TMapLayer& layer = *FindOrCreateMapLayer(image, name);
    layer.SetSize(400, 300);
    layer.Clear(0x00FFFFFFu);
    layer.PixelsPerDegree = pixelsPerDegree;
    layer.West = 0;
    // The width sets the eastern edge: 400 pixels at 10 per degree reach 40 E, at 12 about 33.3 E,
    // so test shapes up to 30 E stay in view.
    layer.East = 400 / pixelsPerDegree;
    layer.North = 30;
    // Needs North and the scale, which are set above.
    layer.South = layer.PixelYToLat(300);
    return layer;
}

QRgb PixelAt(const TMapLayer& layer, float lat, float lon)
{
    // Rounds to the nearest pixel, with no bounds check: the point has to lie within the layer.
    return layer.Bitmap.pixel(int(std::lround(layer.LonToPixelX(lon))), int(std::lround(layer.LatToPixelY(lat))));
}

}  // namespace

TEST(CoastlineSets, ResolutionFollowsTheScaleAndTheFilesPresent)
{
    // only110 stays empty: resolution 2 is expected even when none of its files exist.
    QTemporaryDir all, noIslands, only110;
    for (TCoastlineKind kind : {TCoastlineKind::Land, TCoastlineKind::Countries, TCoastlineKind::States})
        for (int r = 0; r < CoastlineResolutions; ++r)
            Touch(FolderOf(all), CoastlineFileList(kind, r));
    // The 10m land list names more than this one 10m file, so that set is incomplete and 50m is
    // taken instead.
    Touch(FolderOf(noIslands), "ne_10m_land.shp,ne_50m_land.shp,ne_110m_land.shp");
    // Both limits belong to the coarser side: 30 gives 1 and 10 gives 2.
    const struct {
        const char* name;
        const QTemporaryDir* dir;
        TCoastlineKind kind;
        float scale;
        int resolution;
    } cases[] = {
        {"35 px/deg, all files", &all, TCoastlineKind::Land, 35, 0},
        {"exactly 30 px/deg", &all, TCoastlineKind::Land, 30, 1},
        {"20 px/deg", &all, TCoastlineKind::Countries, 20, 1},
        {"exactly 10 px/deg", &all, TCoastlineKind::States, 10, 2},
        {"5 px/deg, all files", &all, TCoastlineKind::Land, 5, 2},
        {"35 px/deg without minor islands", &noIslands, TCoastlineKind::Land, 35, 1},
        {"35 px/deg with no 10m or 50m files", &only110, TCoastlineKind::States, 35, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseCoastlineResolution(c.kind, c.scale, FolderOf(*c.dir)), c.resolution);
    }
    EXPECT_EQ(CoastlineFileList(TCoastlineKind::Countries, 0),
              "ne_10m_admin_0_countries_lakes.shp,ne_10m_reefs.shp");
    EXPECT_EQ(CoastlineFileList(TCoastlineKind::States, 2), "ne_110m_admin_1_states_provinces_lakes.shp");
}

TEST(CoastlineHook, LandOnTheMapLayerBordersOnTheGridLayerReadOnce)
{
    QTemporaryDir dir;
    const QByteArray folder = FolderOf(dir);
    TTestShapefile land(ShapeTypePolygon);
    land.AddShape({TestSquare(10, 10, 20, 20)});
    ASSERT_TRUE(land.Write(folder + "ne_110m_land.shp"));
    // The same square as 50m land, for the draw at 12 pixels per degree. The borders exist as 110m
    // files only.
    ASSERT_TRUE(land.Write(folder + "ne_50m_land.shp"));
    TTestShapefile borders(ShapeTypePolyline);
    // Points are longitude first: a line along 5 E from 5 N to 25 N, crossed at 15 N by the pixel
    // check.
    borders.AddShape({{{5, 5}, {5, 25}}});
    ASSERT_TRUE(borders.Write(folder + "ne_110m_admin_0_countries_lakes.shp"));
    TTestShapefile states(ShapeTypePolyline);
    states.AddShape({{{30, 5}, {30, 25}}});
    ASSERT_TRUE(states.Write(folder + "ne_110m_admin_1_states_provinces_lakes.shp"));

    InstallCoastlines(folder, [] { return 0x00123456u; });  // drawn opaque
    ASSERT_TRUE(MapDrawHooks().DrawCoastlines);
    TGribLayers layers;
    // Each call draws on a new image, so what carries over between calls is the cache, not old
    // pixels.
    const auto draw = [&](float scale, QRgb& landPixel, QRgb& countryPixel, QRgb& statePixel) {
        TMapImage image(400, 300);
        TMapLayer& grid = ViewLayer(image, GridLayerName, scale);
        TMapLayer& map = ViewLayer(image, MapLayerName, scale);
        MapDrawHooks().DrawCoastlines(layers, map, grid);
        landPixel = PixelAt(map, 15, 15);
        countryPixel = grid.Bitmap.pixel(int(grid.LonToPixelX(5)), int(grid.LatToPixelY(15)));
        statePixel = grid.Bitmap.pixel(int(grid.LonToPixelX(30)), int(grid.LatToPixelY(15)));
        // The middle of the land square must stay unpainted on the grid layer.
        EXPECT_EQ(PixelAt(grid, 15, 15), 0x00FFFFFFu);
    };
    QRgb landPixel = 0, countryPixel = 0, statePixel = 0;
    draw(10, landPixel, countryPixel, statePixel);
    EXPECT_EQ(landPixel, 0xFF123456u);
    EXPECT_GT(qAlpha(countryPixel), 0);
    EXPECT_NEAR(qRed(countryPixel), 0x90, 2);
    EXPECT_GT(qAlpha(statePixel), 0);

    // Sets are kept once read: deleting the 110m land file changes nothing until the cache goes.
    ASSERT_TRUE(QFile::remove(QString::fromUtf8(folder + "ne_110m_land.shp")));
    draw(10, landPixel, countryPixel, statePixel);
    EXPECT_EQ(landPixel, 0xFF123456u);
    FreeCoastlineCache();
    draw(10, landPixel, countryPixel, statePixel);
    // Exactly 10 pixels per degree still selects 110m; the 50m file present does not stand in for
    // the missing one.
    EXPECT_EQ(landPixel, 0x00FFFFFFu);
    // Above 10 pixels per degree the 50m land is there.
    draw(12, landPixel, countryPixel, statePixel);
    EXPECT_EQ(landPixel, 0xFF123456u);

    FreeCoastlineCache();
    // The hook is global and was installed with this temporary folder, so later tests must not
    // find it.
    MapDrawHooks().DrawCoastlines = nullptr;
}

// The install's map data maker (scripts/make-coastlines.py) run on GMT output of our own: a "gmt"
// first on the path prints an island that GMT cut at the date line and an Antarctica running from
// one side of the map to the other.
TEST(CoastlineScript, PiecesCutAtTheDateLineCloseAlongIt)
{
    const QString python = TestPython();
    ASSERT_FALSE(python.isEmpty()) << "python3 is needed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    const QByteArray folder = FolderOf(dir);
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(folder + "bin")));
    const QByteArray fakeGmt = folder + "bin/gmt";
    // Calls with -W get the two pieces, other calls a short line. The island's ends both lie at
    // 180, at 65 N and 69 N; the second piece runs from 180 to -180.
    ASSERT_TRUE(TTestShapefile::WriteBytes(fakeGmt,
                                           "#!/bin/sh\n"
                                           "case \"$*\" in\n"
                                           "*-W*) printf '>\\n180 65\\n170 66\\n170 70\\n180 69\\n"
                                           ">\\n180 -78\\n0 -70\\n-180 -78\\n' ;;\n"
                                           "*) printf '>\\n10 10\\n11 11\\n' ;;\n"
                                           "esac\n"));
    // Without the execute permission the fake could not be run from the path.
    ASSERT_TRUE(QFile::setPermissions(QString::fromUtf8(fakeGmt), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess maker;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Put in front, so this gmt wins over an installed one; the rest of the path stays for the
    // other programs.
    environment.insert(QStringLiteral("PATH"),
                       QString::fromUtf8(folder + "bin:") + environment.value(QStringLiteral("PATH")));
    maker.setProcessEnvironment(environment);
    maker.start(python, {QStringLiteral(BREVANT_TEST_DATA "../../../../scripts/make-coastlines.py"),
                         QString::fromUtf8(folder + "map")});
    // Up to five minutes, in place of Qt's default of 30 seconds.
    ASSERT_TRUE(maker.waitForFinished(300000));
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().constData();

    const TShapefile land(folder + "map/", "ne_110m_land.shp");
    ASSERT_EQ(land.RecordCount(), 2);
    TShapeBox island, antarctica;
    ASSERT_TRUE(land.GetRecordBox(0, island));
    ASSERT_TRUE(land.GetRecordBox(1, antarctica));
    // Record order is not assumed: the island starts at 170, the other shape at -180, so the
    // larger XMin is the island.
    if (island.XMin < antarctica.XMin)
        std::swap(island, antarctica);
    EXPECT_EQ(island.YMin, 65);  // not on to the pole and back along the date line
    EXPECT_EQ(antarctica.YMin, -90);

    // Drawn across the date line, the sea south of the island stays empty.
    TMapImage image(400, 300);
    TMapLayer& map = *FindOrCreateMapLayer(image, "map");
    map.SetSize(400, 300);
    map.Clear(0x00FFFFFFu);
    map.PixelsPerDegree = 4;
    // At 4 pixels per degree, 400 pixels span 100 degrees, which puts 180 inside the view at x =
    // 79.6.
    map.West = 160.1f;
    map.East = 260.1f;
    map.North = 75;
    map.South = map.PixelYToLat(300);
    land.Draw(map, 0xFF123456u);
    // At 175 E the island reaches from 65.5 N to 69.5 N, so 68 N is inside it.
    EXPECT_EQ(PixelAt(map, 68, 175), 0xFF123456u);
    // These samples lie south of the island's lowest point, on the pixel columns at the date line,
    // where an outline closed by way of the pole would leave paint.
    for (float lat : {64.0f, 60.0f, 55.0f})
        for (float lon : {179.8f, 180.0f, 180.2f})
            EXPECT_EQ(qAlpha(PixelAt(map, lat, lon)), 0) << lat << " N " << lon << " E";
}
