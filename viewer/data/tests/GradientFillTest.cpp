#include "GradientFill.h"
#include "LayerTestRecords.h"
#include "MapGribLayers.h"
#include "MapLayer.h"

#include <gtest/gtest.h>

namespace {

constexpr quint32 kUntouched = 0x00FFFFFFu;

QImage Blank(int width = 12, int height = 12)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(kUntouched);
    return image;
}

const TColorRamp kBlackToRed{{0, 0, 0, 0, 255}, {1, 255, 0, 0, 255}};

// A 100 x 100 view of 0..10 N, 0..10 E with one 2 x 2 record (rows 10 N and 0 N, columns 0 and
// 10 E) whose cell covers it.
struct TCellView {
    TGribLayers layers;
    TMapImage image{100, 100};
    TMapLayer* layer = nullptr;
    TTestGrid grid;

    TCellView()
    {
        layers.Grib = std::make_unique<TGrib>();
        layers.ViewSouth = 0, layers.ViewNorth = 10, layers.ViewWest = 0, layers.ViewEast = 10;
        layers.ViewValidTime = 45000;
        layers.BuildBaseLayers(image);
        layer = layers.CreateLayer(100, 100, "Gradient=test", image);
    }
    void Add(int param, int levelType, int level, const std::vector<float>& values)
    {
        layers.Grib->AddRecord(MakeTestRecord(param, levelType, level, grid, values), false);
    }
    quint32 At(int x, int y) const { return layer->Bitmap.pixel(x, y); }
};

}  // namespace

TEST(GradientRamps, ColoursBetweenStops)
{
    const TColorRamp& ramp = ColorRamp(TRampKind::Default);
    EXPECT_EQ(ColorAt(ramp, 0), 0xFF0000FFu);
    EXPECT_EQ(ColorAt(ramp, 0.1f), 0xFF0080FFu);  // half way to cyan, 127.5 to even
    EXPECT_EQ(ColorAt(ramp, 1), 0xFFC040C0u);
    EXPECT_EQ(ColorAt(ramp, 1.5f), 0u);  // above every stop
    EXPECT_EQ(ColorAt(ColorRamp(TRampKind::Reflectivity), 0), 0x00FFFFFFu);
    // Ramps on their own scale: 100 J/kg of 0..1000 is the second CAPE stop.
    EXPECT_EQ(ColorAt(ColorRamp(TRampKind::Cape), 0.1f), 0x320000FFu);
    EXPECT_EQ(ColorAt(ColorRamp(TRampKind::Precipitation), 0), 0x000000FFu);

    struct Case {
        double step;
        size_t entries;
    };
    for (const Case& c : {Case{4.0 / 60.0, 16}, Case{0, 1025}, Case{1, 1025}, Case{0.5, 3}, Case{1.0 / 2048, 1025},
                          Case{0.1, 11}}) {
        SCOPED_TRACE(c.step);
        BuildColorTable(ramp, c.step);
        ASSERT_EQ(ColorTable().size(), c.entries);
        EXPECT_EQ(ColorTable().front(), 0xFF0000FFu);
        EXPECT_EQ(ColorTable().back(), 0xFFC040C0u);
    }
}

TEST(GradientFills, QuadInAnyOrientationAndClipped)
{
    BuildColorTable(kBlackToRed, 0);
    const quint32 left = ColorTable()[0], right = ColorTable()[1024], middle = ColorTable()[512];
    // Corners given bottom row first and right to left: the same rectangle.
    QImage image = Blank();
    FillGradientQuad(image, {10, 8, 1}, {2, 8, 0}, {10, 2, 1}, {2, 2, 0});
    EXPECT_EQ(image.pixel(2, 2), left);
    EXPECT_EQ(image.pixel(10, 8), right);
    EXPECT_EQ(image.pixel(6, 5), middle);
    EXPECT_EQ(image.pixel(1, 5), kUntouched);
    EXPECT_EQ(image.pixel(11, 5), kUntouched);
    EXPECT_EQ(image.pixel(6, 9), kUntouched);
    EXPECT_EQ(image.pixel(6, 1), kUntouched);

    // Fractions down the left edge; a fraction outside the table paints grey.
    image = Blank();
    FillGradientQuad(image, {0, 0, 0}, {4, 0, 2}, {0, 10, 1}, {4, 10, 2});
    EXPECT_EQ(image.pixel(0, 5), middle);
    EXPECT_EQ(image.pixel(4, 5), GradientOutsideColour);

    // Far beyond the bitmap on every side: only the bitmap is written.
    image = Blank();
    FillGradientQuad(image, {-1000, -1000, 0.5f}, {1000, -1000, 0.5f}, {-1000, 1000, 0.5f}, {1000, 1000, 0.5f});
    EXPECT_EQ(image.pixel(0, 0), middle);
    EXPECT_EQ(image.pixel(11, 11), middle);
}

TEST(GradientFills, TrianglesBothWaysUp)
{
    BuildColorTable(kBlackToRed, 0);
    const quint32 dark = ColorTable()[0], red = ColorTable()[1024];
    QImage up = Blank();
    FillGradientTriangleUp(up, {5, 0, 0}, {10, 10, 1}, {0, 10, 1});
    EXPECT_EQ(up.pixel(5, 0), dark);
    EXPECT_EQ(up.pixel(0, 10), red);
    EXPECT_EQ(up.pixel(10, 10), red);
    EXPECT_EQ(up.pixel(1, 2), kUntouched);
    EXPECT_EQ(up.pixel(5, 11), kUntouched);

    // Base vertices swapped, and a base above the apex: handed over, same pixels as the other routine.
    QImage swapped = Blank();
    FillGradientTriangleUp(swapped, {5, 0, 0}, {0, 10, 1}, {10, 10, 1});
    EXPECT_EQ(swapped, up);
    QImage down = Blank(), handed = Blank();
    FillGradientTriangleDown(down, {0, 1, 1}, {10, 1, 1}, {5, 11, 0});
    FillGradientTriangleUp(handed, {5, 11, 0}, {10, 1, 1}, {0, 1, 1});
    EXPECT_EQ(handed, down);
    EXPECT_EQ(down.pixel(0, 1), red);
    EXPECT_EQ(down.pixel(5, 11), dark);
    EXPECT_EQ(down.pixel(1, 9), kUntouched);

    // Flat triangles draw nothing; off-bitmap parts and fractions past the ends are safe.
    QImage flat = Blank();
    FillGradientTriangleDown(flat, {0, 4, 0}, {10, 4, 0}, {5, 4, 1});
    EXPECT_EQ(flat, Blank());
    QImage wild = Blank();
    FillGradientTriangleDown(wild, {-50, -50, 7}, {50, -50, -3}, {0, 60, 0.5f});
    EXPECT_EQ(qAlpha(wild.pixel(6, 6)), 255);
}

TEST(GradientPass, ThresholdsAndNegatedLiftedIndex)
{
    struct Case {
        int param;
        int levelType;
        const char* name;
        float value;
        bool drawn;
        float fraction;
    };
    const Case cases[] = {
        {52, 105, "R H/105.2", 40, false, 0},   // below the 50 % threshold
        {52, 105, "R H/105.2", 60, true, 0.6f},
        {131, 1, "LFTX/1.0", 3, false, 0},      // stable
        {131, 1, "LFTX/1.0", -3, true, 0.3f},
        {2, 102, "PRMSL/102.0", 100000, true, 20.0f / 60.0f},
        {2, 102, "PRMSL/102.0", 90000, true, 0},  // clamped to the low end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.value);
        TCellView view;
        view.Add(c.param, c.levelType, c.levelType == 105 ? 2 : 0, Uniform(view.grid, c.value));
        view.layers.DrawGradient(c.name, "", 77, *view.layer, "0");
        EXPECT_EQ(view.layer->MasterAlpha, 77);
        ASSERT_EQ(ColorTable().size(), 1025u);
        const quint32 expected = ColorTable()[size_t(std::lround(c.fraction * 1024))];
        EXPECT_EQ(view.At(50, 50), c.drawn ? expected : kUntouched);
        EXPECT_EQ(view.At(1, 98), c.drawn ? expected : kUntouched);
    }
}

TEST(GradientPass, BandsMissingCornersAndMagnitude)
{
    {
        // 4 hPa bands between 980 and 1040: 16 entries.
        TCellView view;
        view.Add(2, 102, 0, {98400, 103600, 98400, 103600});
        view.layers.DrawGradient("PRMSL/102.0", "4", 255, *view.layer, "0");
        EXPECT_EQ(ColorTable().size(), 16u);
        EXPECT_EQ(view.At(1, 50), ColorTable()[1]);
        EXPECT_EQ(view.At(98, 50), ColorTable()[14]);
    }
    {
        // Only the left column has values: the right corners take them.
        TCellView view;
        view.Add(52, 105, 2, {60, GribNoValue, 60, GribNoValue});
        view.layers.DrawGradient("R H/105.2", "", 255, *view.layer, "");
        const quint32 expected = ColorTable()[size_t(std::lround(0.6 * 1024))];
        EXPECT_EQ(view.At(98, 50), expected);
        EXPECT_EQ(view.At(2, 50), expected);
    }
    {
        // Three corners over the threshold: a triangle. The top-right corner (10 N, 10 E) is dry.
        TCellView view;
        view.Add(52, 105, 2, {80, 40, 80, 80});
        view.layers.DrawGradient("R H/105.2", "", 255, *view.layer, "");
        EXPECT_NE(view.At(10, 90), kUntouched);
        EXPECT_EQ(view.At(90, 10), kUntouched);
    }
    {
        // Wind gradient: speed from U and V (3-4-5 m/s), gap-filled copies made.
        TCellView view;
        view.Add(33, 105, 10, Uniform(view.grid, 3));
        view.Add(34, 105, 10, Uniform(view.grid, 4));
        view.layers.DrawGradient("U GRD/105.10", "", 255, *view.layer, "");
        const float knots = 5 * 1.9426f;
        EXPECT_EQ(view.At(50, 50), ColorTable()[size_t(std::lround(knots / 30 * 1024))]);
        EXPECT_TRUE(view.layers.Grib->Record(0)->FilledDone);
    }
    {
        // 10 m wind missing: the surface wind is used, speed from its own U and V.
        TCellView view;
        view.Add(33, 1, 0, Uniform(view.grid, 3));
        view.Add(34, 1, 0, Uniform(view.grid, 4));
        view.layers.DrawGradient("U GRD/105.10", "", 255, *view.layer, "");
        const float knots = 5 * 1.9426f;
        EXPECT_EQ(view.At(50, 50), ColorTable()[size_t(std::lround(knots / 30 * 1024))]);
    }
    {
        // No record at the view time, or of the name: nothing.
        TCellView view;
        view.Add(52, 105, 2, Uniform(view.grid, 90));
        view.layers.ViewValidTime = 45001;
        view.layers.DrawGradient("R H/105.2", "", 255, *view.layer, "");
        view.layers.ViewValidTime = 45000;
        view.layers.DrawGradient("TMP/105.2", "", 255, *view.layer, "");
        EXPECT_EQ(view.At(50, 50), kUntouched);
    }
}

TEST(GradientPass, CellsAtTheViewEdgesAndAcrossTheSeam)
{
    // Rows running south to north and a cell reaching above the top edge are both painted.
    for (double dlat : {-10.0, 10.0}) {
        SCOPED_TRACE(dlat);
        TCellView view;
        view.layers.ViewNorth = 8;
        view.layers.BuildBaseLayers(view.image);
        view.layer = view.layers.CreateLayer(100, 100, "Gradient=test", view.image);
        view.grid = TTestGrid{dlat < 0 ? 10.0 : -10.0, 0, dlat, 10, 3, 2};
        view.Add(52, 105, 2, Uniform(view.grid, 70));
        view.layers.DrawGradient("R H/105.2", "", 255, *view.layer, "");
        EXPECT_NE(view.At(50, 0), kUntouched);
        EXPECT_NE(view.At(50, 99), kUntouched);
    }
    {
        // A global 0..359.5 grid seen from 350 to 10 E: the last half degree is never paired with
        // the first column.
        TGribLayers layers;
        layers.Grib = std::make_unique<TGrib>();
        TMapImage image(200, 100);
        layers.ViewSouth = -5, layers.ViewNorth = 5, layers.ViewWest = 350, layers.ViewEast = 10;
        layers.ViewValidTime = 45000;
        layers.BuildBaseLayers(image);
        TMapLayer* layer = layers.CreateLayer(200, 100, "Gradient=R H/105.2", image);
        TTestGrid global{10, 0, -10, 0.5, 3, 720};
        layers.Grib->AddRecord(MakeTestRecord(52, 105, 2, global, Uniform(global, 70)), false);
        layers.DrawGradient("R H/105.2", "", 255, *layer, "");
        const int seam = int(std::lround(layer->LonToPixelX(360)));
        EXPECT_NE(layer->Bitmap.pixel(seam - 10, 50), kUntouched);
        EXPECT_NE(layer->Bitmap.pixel(seam + 10, 50), kUntouched);
        EXPECT_EQ(layer->Bitmap.pixel(seam - 3, 50), kUntouched);
    }
}

TEST(GradientShading, OpacityFollowsTheValue)
{
    {
        // PRMSL without options: 960 hPa opaque, 1040 hPa transparent.
        TCellView view;
        view.Add(2, 102, 0, {96000, 104000, 96000, 104000});
        view.layers.DrawShading("PRMSL/102.0", "255", 200, *view.layer);
        EXPECT_EQ(view.layer->MasterAlpha, 200);
        EXPECT_EQ(view.At(0, 50), 0xFFFF0000u);
        EXPECT_LE(qAlpha(view.At(99, 50)), 3);
        EXPECT_EQ(qRed(view.At(99, 50)), 255);
        EXPECT_NEAR(qAlpha(view.At(50, 50)), 128, 3);
    }
    {
        // Options set both ends and a floor; a missing corner skips the cell.
        TCellView view;
        view.Add(61, 1, 0, {2, 2, 2, 2});
        view.layers.DrawShading("A PCP/1.0", "16711680,max=0,min=4", 255, *view.layer);
        EXPECT_EQ(view.At(50, 50), 0x800000FFu);
        TCellView floored;
        floored.Add(61, 1, 0, {2, 2, 2, 2});
        floored.layers.DrawShading("A PCP/1.0", "16711680,max=0,min=4,xfloor=3", 255, *floored.layer);
        EXPECT_EQ(floored.At(50, 50), kUntouched);
        TCellView gap;
        gap.Add(61, 1, 0, {2, 2, GribNoValue, 2});
        gap.layers.DrawShading("A PCP/1.0", "0", 255, *gap.layer);
        EXPECT_EQ(gap.At(50, 50), kUntouched);
    }
}
