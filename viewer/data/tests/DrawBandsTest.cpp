// The passes that draw in bands of rows on several threads leave every pixel as one painter over
// the whole layer leaves it.
#include "ContourDraw.h"
#include "LayerTestRecords.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "WindSymbols.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Labels need a GUI application (offscreen).
void DrawBandsEnsureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "viewerdata_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);  // lives for the whole test program
    (void)app;
}

class DrawBands : public testing::Test
{
protected:
    void SetUp() override
    {
        DrawBandsEnsureGuiApplication();
        saved_ = MapDrawHooks();
        InstallContourDrawing();
        InstallWindSymbols();
        // A global 1-degree grid: winds up to pennants, pressure centres, temperature, rain.
        layers.Grib = std::make_unique<TGrib>();
        layers.ViewValidTime = 45000;
        const TTestGrid grid{90, 0, -1, 1, 181, 360};
        std::vector<float> u, v, pressure, temperature, rain;
        for (int r = 0; r < grid.Rows; ++r) {
            for (int c = 0; c < grid.Cols; ++c) {
                const double lat = 90 - r, lon = c;
                const double wave = std::sin(lat * M_PI / 30) * std::cos(lon * M_PI / 40);
                u.push_back(float(40 * wave + 3 * std::sin(lon * 0.3)));
                v.push_back(float(25 * std::cos(lat * M_PI / 25) * std::sin(lon * M_PI / 50)));
                pressure.push_back(float(101325 + 2500 * wave + 60 * std::sin(lon * 0.7 + lat * 1.3)));
                temperature.push_back(float(288 - 40 * std::fabs(lat) / 90 + 5 * wave));
                rain.push_back(float(std::max(0.0, 0.002 * wave)));
            }
        }
        layers.Grib->AddRecord(MakeTestRecord(33, 105, 10, grid, u), false);
        layers.Grib->AddRecord(MakeTestRecord(34, 105, 10, grid, v), false);
        layers.Grib->AddRecord(MakeTestRecord(2, 102, 0, grid, pressure), false);
        layers.Grib->AddRecord(MakeTestRecord(11, 105, 2, grid, temperature), false);
        layers.Grib->AddRecord(MakeTestRecord(59, 1, 0, grid, rain), false);
        layers.StyleList = {"PRMSL/102.0=1;Contours;4:1;0;255", "U GRD/105.10=1;barbs;1:1;variablecolor;255",
                            "TMP/105.2=1;gradient;;red=30,blue=-10;128", "P RATE/1.0=1;shading;;;255"};
    }
    void TearDown() override
    {
        SetDrawingThreads(0);
        MapDrawHooks() = saved_;
    }

    // Every layer's bitmap by name after a rebuild with that many drawing threads.
    std::map<QByteArray, QImage> Draw(int threads)
    {
        SetDrawingThreads(threads);
        layers.ContourCache.reset();
        layers.RenderLayers(image, true);
        std::map<QByteArray, QImage> drawn;
        for (int k = 0; k < image.LayerCount(); ++k)
            drawn[image.Layer(k)->Name] = image.Layer(k)->Bitmap.copy();
        return drawn;
    }

    TGribLayers layers;
    TMapImage image{600, 400};

private:
    TMapDrawHooks saved_;
};

TEST_F(DrawBands, EveryLayerAsOnePainterDrawsIt)
{
    struct TView {
        const char* What;
        float South, North, West, East;
    };
    // The world (steps under a pixel) and a close view (lines and barbs many rows long).
    for (const TView& view : {TView{"world", -80, 80, 0, 359}, TView{"close", 20, 45, 10, 40}}) {
        SCOPED_TRACE(view.What);
        layers.ViewSouth = view.South, layers.ViewNorth = view.North;
        layers.ViewWest = view.West, layers.ViewEast = view.East;
        const auto one = Draw(1);
        const auto several = Draw(4);
        ASSERT_EQ(one.size(), 7u);
        ASSERT_EQ(several.size(), one.size());
        for (const auto& [name, bitmap] : one) {
            ASSERT_EQ(several.count(name), 1u) << name.constData();
            EXPECT_TRUE(several.at(name) == bitmap) << name.constData();
            // Something was drawn on every pass's layer (the grid layer is left empty without
            // shapefile coastlines).
            if (name == GridLayerName)
                continue;
            bool painted = false;
            for (int y = 0; y < bitmap.height() && !painted; ++y)
                for (int x = 0; x < bitmap.width() && !painted; ++x)
                    painted = qAlpha(bitmap.pixel(x, y)) != 0;
            EXPECT_TRUE(painted) << name.constData();
        }
    }
}

}  // namespace
