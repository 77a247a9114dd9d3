#include "ContourDraw.h"
#include "LayerTestRecords.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "WindSymbols.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

constexpr quint32 kClear = 0x00FFFFFFu;
constexpr quint32 kBlue = 0xFF0000FFu;  // Windows colour 16711680

bool Painted(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) > 0;
}

int PaintedInRow(const QImage& image, int y, int x0, int x1)
{
    int n = 0;
    for (int x = x0; x <= x1; ++x)
        n += Painted(image, x, y);
    return n;
}

// Text needs a GUI application (offscreen); false when another kind of application runs.
bool EnsureGuiApplication()
{
    if (QCoreApplication::instance())
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "viewerdata_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);  // lives for the whole test program
    return app != nullptr;
}

// Pressure rising 2 hPa a degree eastwards, 1003 hPa at 0 E, on 0..10 N and 0..10 E; drawn at
// 10 pixels per degree with the view's west edge at -1.05, so longitude l is at x = 10 l + 10.5.
class ContourDrawPass : public testing::Test
{
protected:
    void SetUp() override
    {
        layers.Grib = std::make_unique<TGrib>();
        layers.ViewValidTime = 45000;
        TTestGrid grid{10, 0, -1, 1, 11, 11};
        std::vector<float> values;
        for (int r = 0; r < grid.Rows; ++r)
            for (int c = 0; c < grid.Cols; ++c)
                values.push_back((1003 + 2 * c) * 100.0f);
        layers.Grib->AddRecord(MakeTestRecord(2, 102, 0, grid, values), false);
        layer = image.AddLayer("Contours=PRMSL/102.0");
        layer->SetSize(130, 130);
        layer->Clear(kClear);
        layer->PixelsPerDegree = 10;
        layer->West = -1.05f;
        layer->North = 11;
    }
    int Row(double latitude) const { return int(layer->LatToPixelY(float(latitude))); }

    TGribLayers layers;
    TMapImage image{130, 130};
    TMapLayer* layer = nullptr;
};

}  // namespace

TEST(ContourDraw, HalfWidthOfEmphasisedAndOtherLevels)
{
    struct Case {
        double Width, Level;
        bool Emphasised;
        double Half;
    };
    const Case cases[] = {
        {1, 1020, true, 0.5},  // 1020 at width 1: twice as wide
        {1, 1016, true, 0},    // its neighbours thin
        {1, 1024, true, 0},
        {1, 1020.9, true, 0.5},  // within a quarter of the spacing
        {1, 1021, true, 0},
        {2, 1016, true, 0.5},
        {2, 1020, true, 1.5},
        {1, 1020, false, 0},   // no emphasis: width 1 is a thin line
        {0, 1020, true, 0},    // no width given
        {1.3, 1016, true, 0},  // below 0.2 pixel: thin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Level);
        SCOPED_TRACE(c.Width);
        EXPECT_DOUBLE_EQ(ContourHalfWidth(c.Width, c.Level, 4, c.Emphasised, 1020), c.Half);
    }
    double level = 0;
    EXPECT_TRUE(ContourEmphasis("HGT/100.500", level));
    EXPECT_EQ(level, 5640);
    EXPECT_TRUE(ContourEmphasis("MSLET/102.0", level));
    EXPECT_EQ(level, 1020);
    EXPECT_FALSE(ContourEmphasis("TMP/100.500", level));
}

TEST_F(ContourDrawPass, LinesWhereTheFieldEqualsTheLevel)
{
    DrawContours(layers, *layer, {"PRMSL/102.0", "4", 200, "16711680", "1"});
    EXPECT_EQ(layer->MasterAlpha, 200);
    const int y = Row(5);
    // 1008 hPa at 2.5 E: a thin line, one pixel, not smoothed.
    EXPECT_EQ(layer->Bitmap.pixel(35, y), kBlue);
    EXPECT_FALSE(Painted(layer->Bitmap, 33, y));
    EXPECT_FALSE(Painted(layer->Bitmap, 38, y));
    EXPECT_EQ(PaintedInRow(layer->Bitmap, y, 30, 41), 1);
    // 1020 hPa at 8.5 E is emphasised: wider than the thin lines.
    EXPECT_GT(PaintedInRow(layer->Bitmap, y, 90, 101), 1);
    // No line outside the field's range.
    EXPECT_EQ(PaintedInRow(layer->Bitmap, y, 0, 10), 0);

    // A view west of the date line draws the same line a turn further east.
    layer->Clear(kClear);
    layer->West = 358.05f;
    DrawContours(layers, *layer, {"PRMSL/102.0", "4", 255, "16711680", "1"});
    EXPECT_EQ(layer->Bitmap.pixel(44, y), kBlue);

    // A parameter without a record draws nothing but still sets the alpha.
    layer->Clear(kClear);
    DrawContours(layers, *layer, {"HGT/100.500", "60", 90, "0", "2"});
    EXPECT_EQ(layer->MasterAlpha, 90);
    EXPECT_EQ(PaintedInRow(layer->Bitmap, y, 0, 129), 0);
}

TEST(ContourDraw, LinesReachingAPoleRunOffTheMap)
{
    // Pressure rising eastwards between 80 degrees and a pole, in views whose top lies at 78 S
    // (rows either way) and at 81 N: the lines run off the map towards the pole, and the rows of
    // the view beyond the grid's 80-degree edge stay empty.
    struct Case {
        const char* name;
        TTestGrid grid;
        float north;
        int emptyRow, lineRow;
    };
    const Case cases[] = {
        {"south pole", {-80, 0, -1, 1, 11, 11}, -78, 50, 120},
        {"south pole, rows northward", {-90, 0, 1, 1, 11, 11}, -78, 50, 120},
        {"north pole", {90, 0, -1, 1, 11, 11}, 81, 100, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGribLayers layers;
        layers.Grib = std::make_unique<TGrib>();
        layers.ViewValidTime = 45000;
        std::vector<float> values;
        for (int r = 0; r < c.grid.Rows; ++r)
            for (int col = 0; col < c.grid.Cols; ++col)
                values.push_back((1003 + 2 * col) * 100.0f);
        layers.Grib->AddRecord(MakeTestRecord(2, 102, 0, c.grid, values), false);
        TMapImage image{130, 130};
        TMapLayer* layer = image.AddLayer("Contours=PRMSL/102.0");
        layer->SetSize(130, 130);
        layer->Clear(kClear);
        layer->PixelsPerDegree = 10;
        layer->West = -1.05f;
        layer->North = c.north;
        DrawContours(layers, *layer, {"PRMSL/102.0", "4", 255, "16711680", "1"});
        // The 1008 hPa line at 2.5 E.
        EXPECT_EQ(layer->Bitmap.pixel(35, c.lineRow), kBlue);
        EXPECT_FALSE(Painted(layer->Bitmap, 35, c.emptyRow));
        EXPECT_EQ(PaintedInRow(layer->Bitmap, c.emptyRow, 0, 129), 0);
    }
}

TEST_F(ContourDrawPass, TracesAgainOnlyForANewSpacing)
{
    const auto draw = [&](const char* spacing) {
        DrawContours(layers, *layer, {"PRMSL/102.0", spacing, 255, "0", "1"});
        return layers.ContourCache ? layers.ContourCache->TraceCount() : 0;
    };
    EXPECT_EQ(draw("4"), 1);
    EXPECT_EQ(draw("4"), 1);
    EXPECT_EQ(draw("2"), 2);
    EXPECT_EQ(draw("4"), 3);
    // Loading another file forgets the lines of the old records.
    layers.LoadGribFile("/nonexistent/file.grb");
    EXPECT_EQ(layers.ContourCache, nullptr);
}

TEST(ContourDraw, RunsEndOutsideTheViewAndStartAgain)
{
    // A line leaves a 100 x 100 view, wanders outside and comes back: two runs, each with one
    // point outside the view at the edge it crosses.
    const std::vector<QPointF> points{{50, 50}, {150, 50}, {150, 150}, {50, 150}, {50, 60}, {60, 60}};
    bool previousVisible = true;
    std::vector<std::vector<QPointF>> runs;
    SplitVisibleRuns(points, 100, 100, previousVisible, runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<QPointF>{{50, 50}, {150, 50}}));
    EXPECT_EQ(runs[1], (std::vector<QPointF>{{50, 150}, {50, 60}, {60, 60}}));
    EXPECT_TRUE(previousVisible);

    // Outside all the way: nothing, and the next line starts knowing it.
    runs.clear();
    SplitVisibleRuns({{-5, 5}, {-10, 5}}, 100, 100, previousVisible, runs);
    ASSERT_EQ(runs.size(), 1u);  // the first point still follows a visible one
    EXPECT_EQ(runs[0].size(), 1u);
    EXPECT_FALSE(previousVisible);
    runs.clear();
    SplitVisibleRuns({{-5, 5}, {-10, 5}}, 100, 100, previousVisible, runs);
    EXPECT_TRUE(runs.empty());
}

TEST(ContourDraw, LabelGoesOnTheStraightLevelStretch)
{
    std::vector<QPointF> points;
    for (int k = 0; k < 12; ++k)
        points.emplace_back(10 * k, (k % 2) * 10);
    for (int k = 12; k < 25; ++k)
        points.emplace_back(10 * k, 20);
    int index = -1;
    double angle = 0;
    ASSERT_TRUE(ContourLabelPlace(points, index, angle));
    EXPECT_EQ(index, 15);
    EXPECT_DOUBLE_EQ(angle, 180);
    points.resize(20);
    EXPECT_FALSE(ContourLabelPlace(points, index, angle));
    EXPECT_EQ(ContourLabelText(1020), "1020");
    EXPECT_EQ(ContourLabelText(-4), "-4");
}

TEST(ContourDraw, LabelsOnLinesOfMoreThanTwentyPoints)
{
    if (!EnsureGuiApplication())
        GTEST_SKIP() << "no GUI application for text";
    TMapImage image(260, 100);
    TMapLayer* layer = image.AddLayer("labels");
    layer->SetSize(260, 100);
    layer->PixelsPerDegree = 10;
    layer->West = -1.05f;
    layer->North = 10;
    const auto label = [&](int points) {
        TContours contours(1);
        contours[0].Level = 1016;
        for (int k = 0; k < points; ++k)
            contours[0].Points.push_back({5, double(k)});
        layer->Clear(0xFFFFFFFFu);  // as if the line filled the layer
        DrawContourLabels(*layer, contours, kBlue);
        int cleared = 0, text = 0, changed = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 260; ++x) {
                const QRgb p = layer->Bitmap.pixel(x, y);
                changed += p != 0xFFFFFFFFu;
                cleared += p == 0x00000000u;
                text += qAlpha(p) > 0 && qBlue(p) > 200 && qRed(p) < 50;
            }
        }
        return std::array<int, 3>{changed, cleared, text};
    };
    const auto twenty = label(20);
    EXPECT_EQ(twenty[0], 0);
    const auto more = label(21);
    EXPECT_GT(more[1], 0);  // the label's box is cleared under the text
    EXPECT_GT(more[2], 0);  // and the text is drawn in the line's colour
    // It sits at the fourth point (3 E, x = 40.5), on the line's row.
    const int y = int(layer->LatToPixelY(5));
    EXPECT_EQ(layer->Bitmap.pixel(10, y), 0xFFFFFFFFu);
    EXPECT_NE(layer->Bitmap.pixel(40, y), 0xFFFFFFFFu);
}

TEST(ContourDraw, HighAndLowMarks)
{
    if (!EnsureGuiApplication())
        GTEST_SKIP() << "no GUI application for text";
    TMapImage image(100, 100);
    TMapLayer* layer = image.AddLayer("marks");
    layer->SetSize(100, 100);
    layer->PixelsPerDegree = 10;
    layer->West = 0;
    layer->North = 10;
    const int cx = 50, cy = int(layer->LatToPixelY(5));
    const auto draw = [&](bool high) {
        layer->Clear(kClear);
        DrawHighsLows(*layer, {{5, 5, 1031.6, quint8(high), quint8(!high)}}, kBlue);
        int near = 0, far = 0, smooth = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                const QRgb p = layer->Bitmap.pixel(x, y);
                if (qAlpha(p) == 0)
                    continue;
                (std::abs(x - cx) <= 40 && std::abs(y - cy) <= 35 ? near : far)++;
                smooth += p != kBlue;
            }
        }
        EXPECT_GT(near, 20);
        EXPECT_EQ(far, 0);
        EXPECT_EQ(smooth, 0);  // letters and values are not anti-aliased
        return layer->Bitmap.copy();
    };
    const QImage h = draw(true);
    const QImage l = draw(false);
    EXPECT_FALSE(h == l);
    // The letter stands over the point, the value starts at it and lies below.
    EXPECT_GT(PaintedInRow(h, cy - 5, cx - 8, cx + 8), 0);

    // Marks at the poles have no place on the map (a south pole low is not put at the top).
    layer->Clear(kClear);
    DrawHighsLows(*layer, {{-90, 5, 952, 0, 1}, {90, 5, 1040, 1, 0}}, kBlue);
    int painted = 0;
    for (int y = 0; y < 100; ++y)
        painted += PaintedInRow(layer->Bitmap, y, 0, 99);
    EXPECT_EQ(painted, 0);
}

TEST(ContourDrawInstall, FillsTheHook)
{
    const TMapDrawHooks saved = MapDrawHooks();
    MapDrawHooks() = TMapDrawHooks();
    InstallContourDrawing();
    EXPECT_TRUE(MapDrawHooks().DrawContours);
    EXPECT_FALSE(MapDrawHooks().DrawBarbs);
    MapDrawHooks() = saved;
}

TEST(ContourDrawInstall, RenderLayersDrawsThroughTheInstalledHooks)
{
    const TMapDrawHooks saved = MapDrawHooks();
    MapDrawHooks() = TMapDrawHooks();
    InstallContourDrawing();
    InstallWindSymbols();
    TGribLayers layers;
    layers.Grib = std::make_unique<TGrib>();
    layers.ViewValidTime = 45000;
    layers.ViewSouth = 0, layers.ViewNorth = 10, layers.ViewWest = 0, layers.ViewEast = 10;
    TTestGrid grid{10, 0, -1, 1, 11, 11};
    std::vector<float> pressure;
    for (int r = 0; r < grid.Rows; ++r)
        for (int c = 0; c < grid.Cols; ++c)
            pressure.push_back((1003 + 2 * c) * 100.0f);
    layers.Grib->AddRecord(MakeTestRecord(2, 102, 0, grid, pressure), false);
    layers.Grib->AddRecord(MakeTestRecord(33, 105, 10, grid, Uniform(grid, 0)), false);
    layers.Grib->AddRecord(MakeTestRecord(34, 105, 10, grid, Uniform(grid, 5)), false);
    layers.StyleList = {"PRMSL/102.0=1;Contours;4:1;0;255", "U GRD/105.10=1;barbs;1:1;variablecolor;255"};
    TMapImage image(200, 200);
    layers.RenderLayers(image, true);
    for (const char* name : {"Contours=PRMSL/102.0", "BarbShadows=U GRD/105.10", "Barbs=U GRD/105.10"}) {
        SCOPED_TRACE(name);
        const TMapLayer* layer = FindMapLayer(name);
        ASSERT_NE(layer, nullptr);
        int painted = 0;
        for (int y = 0; y < layer->BitmapHeight(); ++y)
            painted += PaintedInRow(layer->Bitmap, y, 0, layer->BitmapWidth() - 1);
        EXPECT_GT(painted, 100);
    }
    EXPECT_EQ(FindMapLayer("BarbShadows=U GRD/105.10")->MasterAlpha, 128);
    MapDrawHooks() = saved;
}
