#include "Coastline.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "Shapefile.h"
#include "ShapefileTestFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QByteArray FolderOf(const QTemporaryDir& dir)
{
    return dir.path().toUtf8() + '/';
}

void Touch(const QByteArray& folder, const QByteArray& list)
{
    for (const QByteArray& name : list.split(','))
        ASSERT_TRUE(TTestShapefile::WriteBytes(folder + name, QByteArray()));
}

TMapLayer& ViewLayer(TMapImage& image, const char* name, float pixelsPerDegree)
{
    TMapLayer& layer = *FindOrCreateMapLayer(image, name);
    layer.SetSize(400, 300);
    layer.Clear(0x00FFFFFFu);
    layer.PixelsPerDegree = pixelsPerDegree;
    layer.West = 0;
    layer.East = 400 / pixelsPerDegree;
    layer.North = 30;
    layer.South = layer.PixelYToLat(300);
    return layer;
}

QRgb PixelAt(const TMapLayer& layer, float lat, float lon)
{
    return layer.Bitmap.pixel(int(std::lround(layer.LonToPixelX(lon))), int(std::lround(layer.LatToPixelY(lat))));
}

}  // namespace

TEST(CoastlineSets, ResolutionFollowsTheScaleAndTheFilesPresent)
{
    QTemporaryDir all, noIslands, only110;
    for (TCoastlineKind kind : {TCoastlineKind::Land, TCoastlineKind::Countries, TCoastlineKind::States})
        for (int r = 0; r < CoastlineResolutions; ++r)
            Touch(FolderOf(all), CoastlineFileList(kind, r));
    Touch(FolderOf(noIslands), "ne_10m_land.shp,ne_50m_land.shp,ne_110m_land.shp");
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
    ASSERT_TRUE(land.Write(folder + "ne_50m_land.shp"));
    TTestShapefile borders(ShapeTypePolyline);
    borders.AddShape({{{5, 5}, {5, 25}}});
    ASSERT_TRUE(borders.Write(folder + "ne_110m_admin_0_countries_lakes.shp"));
    TTestShapefile states(ShapeTypePolyline);
    states.AddShape({{{30, 5}, {30, 25}}});
    ASSERT_TRUE(states.Write(folder + "ne_110m_admin_1_states_provinces_lakes.shp"));

    InstallCoastlines(folder, [] { return 0x00123456u; });  // drawn opaque
    ASSERT_TRUE(MapDrawHooks().DrawCoastlines);
    TGribLayers layers;
    const auto draw = [&](float scale, QRgb& landPixel, QRgb& countryPixel, QRgb& statePixel) {
        TMapImage image(400, 300);
        TMapLayer& grid = ViewLayer(image, GridLayerName, scale);
        TMapLayer& map = ViewLayer(image, MapLayerName, scale);
        MapDrawHooks().DrawCoastlines(layers, map, grid);
        landPixel = PixelAt(map, 15, 15);
        countryPixel = grid.Bitmap.pixel(int(grid.LonToPixelX(5)), int(grid.LatToPixelY(15)));
        statePixel = grid.Bitmap.pixel(int(grid.LonToPixelX(30)), int(grid.LatToPixelY(15)));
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
    EXPECT_EQ(landPixel, 0x00FFFFFFu);
    // Above 10 pixels per degree the 50m land is there.
    draw(12, landPixel, countryPixel, statePixel);
    EXPECT_EQ(landPixel, 0xFF123456u);

    FreeCoastlineCache();
    MapDrawHooks().DrawCoastlines = nullptr;
}
