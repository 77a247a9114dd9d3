#include "LayerStyles.h"
#include "LayerTestRecords.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "WindSymbols.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

constexpr quint32 kWindSymbolsClear = 0x00FFFFFFu;
constexpr double kKnots = 1.9426;

bool WindSymbolsPainted(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) > 0;
}

QImage WindSymbolsBlank(int width = 100, int height = 100)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(kWindSymbolsClear);
    return image;
}

// A layer and a file set; one-point records sit at the layer's pixel (50, 50) at 20 pixels per
// degree, so a grid step of 1 degree is a 20-pixel cell.
class WindSymbolPass : public testing::Test
{
protected:
    void SetUp() override
    {
        layers.Grib = std::make_unique<TGrib>();
        layers.ViewValidTime = 45000;
        layer = image.AddLayer("symbols");
        layer->SetSize(100, 100);
        layer->Clear(kWindSymbolsClear);
        layer->PixelsPerDegree = 20;
        Place(30);
    }
    // Puts the point (latitude, 0) at pixel (50, 50).
    void Place(double latitude)
    {
        latitude_ = latitude;
        layer->West = -2.5f;
        layer->North = InverseMercatorOrdinate(MercatorOrdinate(float(latitude)) + 2.5f);
    }
    void Add(int param, int levelType, int level, float value)
    {
        TTestGrid grid{latitude_, 0, -1, 1, 1, 1};
        layers.Grib->AddRecord(MakeTestRecord(param, levelType, level, grid, {value}), false);
    }
    QPointF Station() const
    {
        return {layer->LonToPixelX(0), layer->LatToPixelY(float(latitude_))};
    }

    TGribLayers layers;
    TMapImage image{100, 100};
    TMapLayer* layer = nullptr;
    double latitude_ = 30;
};

}  // namespace

TEST(WindSymbolColours, SpeedColourScale)
{
    struct Case {
        double Value, Full;
        quint32 Argb;
    };
    const Case cases[] = {
        {0, 20, 0xFF0000FFu},   // calm: blue
        {5, 20, 0xFF00FFFFu},   // cyan
        {10, 20, 0xFF00FF00u},  // green
        {15, 20, 0xFFFFFF00u},  // yellow
        {20, 20, 0xFFFF0000u},  // red
        {30, 20, 0xFFFF00FFu},  // magenta
        {45, 20, 0xFFFF00FFu},  // beyond 1.5 full stays magenta
        {-10, 20, 0xFF0000FFu}, // below calm stays blue
        {7, 0, 0xFFFF0000u},    // no full scale: red
        {2.5, 20, 0xFF007FFFu}, // f = 0.875: cyan towards blue
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(VariableColor(c.Value, c.Full), c.Argb);
    }
}

TEST(WindSymbolGeometry, BarbOutlineBySpeed)
{
    struct Case {
        double Knots;
        int Points;
    };
    // Calm and stub: 4; shaft 3 + half-feather corner 2; each feather 4; a pennant 2, plus 1
    // when less than 4.75 tens remain after it.
    const Case cases[] = {{0, 4}, {2, 4}, {5, 9}, {10, 7}, {15, 11}, {50, 6}, {55, 10}, {65, 14}, {100, 8}};
    const double L = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Knots);
        const QPolygonF north = BarbPolygon(1, L, c.Knots, 0, 60, 50);
        EXPECT_EQ(north.size(), c.Points);
        // Southern barbs are the mirror image across the shaft.
        const QPolygonF south = BarbPolygon(-1, L, c.Knots, 0, 60, 50);
        ASSERT_EQ(south.size(), north.size());
        for (int k = 0; k < north.size(); ++k) {
            EXPECT_NEAR(south[k].x(), 100 - north[k].x(), 1e-9);
            EXPECT_NEAR(south[k].y(), north[k].y(), 1e-9);
        }
    }
    // The calm stub: nothing at 0 knots, 0.8 L at 2 knots (from the shaft's second corner).
    const QPolygonF calm = BarbPolygon(1, L, 0, 0, 60, 50);
    EXPECT_NEAR(QLineF(calm[1], calm[2]).length(), 0, 1e-9);
    EXPECT_NEAR(QLineF(calm[0], calm[3]).length(), 0, 1e-9);
    const QPolygonF stub = BarbPolygon(1, L, 2, 0, 60, 50);
    EXPECT_NEAR(QLineF(stub[1], stub[2]).length(), 0.8 * L, 1e-6);

    // The station dot: 16 points at 0.07 L + 0.75.
    const QPolygonF dot = StationDotPolygon(L, 60, 50);
    ASSERT_EQ(dot.size(), 16);
    for (const QPointF& p : dot)
        EXPECT_NEAR(QLineF(QPointF(50, 60), p).length(), 0.07 * L + 0.75, 1e-9);
}

TEST(WindSymbolGeometry, WildSpeedsGiveABoundedBarb)
{
    // A damaged field's speed is drawn as the largest barb; before, every 50 knots added a
    // pennant, so such a barb never finished.
    const QPolygonF largest = BarbPolygon(1, 40, MaxBarbKnots, 90, 60, 50);
    for (double knots : {1e7, 1e30, double(INFINITY)}) {
        SCOPED_TRACE(knots);
        const QPolygonF barb = BarbPolygon(1, 40, knots, 90, 60, 50);
        ASSERT_EQ(barb, largest);
        for (const QPointF& p : barb)
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }
}

TEST(WindSymbolGeometry, ArrowShapes)
{
    // Pointing east from (50, 50), 10 long.
    const QPolygonF arrow = ArrowShapePolygon(90, 10, 50, 50);
    const QPointF expected[] = {{50, 49}, {56, 49}, {56, 47}, {60, 50}, {56, 53}, {56, 51}, {50, 51}};
    ASSERT_EQ(arrow.size(), 7);
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(arrow[k].x(), expected[k].x(), 1e-5);
        EXPECT_NEAR(arrow[k].y(), expected[k].y(), 1e-5);
    }
    QPolygonF shaft, head;
    SimpleArrowLines(0, 10, 50, 50, shaft, head);  // north
    ASSERT_EQ(shaft.size(), 2);
    ASSERT_EQ(head.size(), 3);
    EXPECT_NEAR(shaft[1].y(), 40, 1e-5);
    EXPECT_NEAR(head[0].x(), 48, 1e-5);
    EXPECT_NEAR(head[0].y(), 44, 1e-5);
    EXPECT_NEAR(head[2].x(), 52, 1e-5);
}

TEST(WindSymbolGeometry, BarbPixels)
{
    // A north wind: the shaft runs up from the station at (50, 60), 40 pixels.
    const auto draw = [](double h, double knots) {
        QImage image = WindSymbolsBlank();
        QPainter painter(&image);
        DrawBarb(painter, 0xFF000000u, h, 40, knots, 0, 60, 50);
        DrawStationDot(painter, 0xFF000000u, 40, 60, 50);
        return image;
    };
    const QImage ten = draw(1, 10);
    EXPECT_TRUE(WindSymbolsPainted(ten, 50, 40));   // shaft
    EXPECT_TRUE(WindSymbolsPainted(ten, 50, 60));   // station
    EXPECT_FALSE(WindSymbolsPainted(ten, 50, 80));  // nothing downwind
    EXPECT_TRUE(WindSymbolsPainted(ten, 58, 15));   // the feather, to the right in the north
    EXPECT_FALSE(WindSymbolsPainted(ten, 42, 15));
    EXPECT_FALSE(WindSymbolsPainted(ten, 58, 25));

    const QImage southern = draw(-1, 10);
    EXPECT_TRUE(WindSymbolsPainted(southern, 42, 15));
    EXPECT_FALSE(WindSymbolsPainted(southern, 58, 15));

    const QImage pennant = draw(1, 55);
    EXPECT_TRUE(WindSymbolsPainted(pennant, 58, 25));  // the filled pennant below the shaft's top

    const QImage calm = draw(1, 0);
    EXPECT_TRUE(WindSymbolsPainted(calm, 50, 60));
    EXPECT_FALSE(WindSymbolsPainted(calm, 50, 50));
}

TEST_F(WindSymbolPass, BarbMatchesTheSymbolAtItsHemisphere)
{
    struct Case {
        double Latitude;
        double FromDirection;
        double H;
    };
    // Within 0.01 degree of the equator the side follows the direction's cosine.
    const Case cases[] = {{30, 0, 1}, {-30, 0, -1}, {0.005, 180, -1}, {-0.005, 0, 1}};
    const double ms = 20 / kKnots;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Latitude);
        layers.Grib->Clear();
        Place(c.Latitude);
        layer->Clear(kWindSymbolsClear);
        const double towards = c.FromDirection == 0 ? -ms : ms;  // v of a north or a south wind
        Add(33, 105, 10, 0);
        Add(34, 105, 10, float(towards));
        DrawBarbs(layers, *layer, {"U GRD/105.10", "1", 200, "variablecolor", "1"});
        EXPECT_EQ(layer->MasterAlpha, 200);

        // One cell of 20 pixels, step 1: L = 15.
        const TGribWind wind = layers.Grib->GetWindAtCell(0, 0, 0, 1, -1);
        ASSERT_NEAR(wind.Direction, c.FromDirection, 1e-6);
        QImage expected = WindSymbolsBlank();
        {
            QPainter painter(&expected);
            const QPointF s = Station();
            const quint32 colour = VariableColor(wind.Speed, 20);
            DrawBarb(painter, colour, c.H, 15, wind.Speed, wind.Direction, s.y(), s.x());
            DrawStationDot(painter, colour, 15, s.y(), s.x());
        }
        EXPECT_TRUE(layer->Bitmap == expected);
        EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, 50, 50));
    }

    // A shadow: black, moved by 2 * L / 60 down and left.
    layer->Clear(kWindSymbolsClear);
    DrawBarbs(layers, *layer, {"U GRD/105.10", "1", 128, "0", "1", 2, -2, false});
    QImage shadow = WindSymbolsBlank();
    {
        QPainter painter(&shadow);
        const QPointF s = Station();
        const TGribWind wind = layers.Grib->GetWindAtCell(0, 0, 0, 1, -1);
        DrawBarb(painter, 0xFF000000u, 1, 15, wind.Speed, wind.Direction, s.y() + 0.5, s.x() - 0.5);
        DrawStationDot(painter, 0xFF000000u, 15, s.y() + 0.5, s.x() - 0.5);
    }
    EXPECT_TRUE(layer->Bitmap == shadow);
}

TEST_F(WindSymbolPass, BarbOfAWildWindIsDrawn)
{
    Add(33, 105, 10, 1e30f);
    Add(34, 105, 10, 0);
    DrawBarbs(layers, *layer, {"U GRD/105.10", "1", 255, "variablecolor", "1"});
    EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, 50, 50));
}

TEST_F(WindSymbolPass, BarbColoursAndRecordChoice)
{
    const float tenKnots = float(10 / kKnots), twentyKnots = float(20.001 / kKnots);
    struct Case {
        const char* Name;
        QByteArray Request;
        QByteArray Colour;
        bool Gust;
        std::vector<std::array<float, 4>> Records;  // param, level type, level, value
        quint32 Station;                            // 0: nothing drawn
    };
    const Case cases[] = {
        {"speed colour", "U GRD/105.10", "variablecolor", false, {{33, 105, 10, 0}, {34, 105, 10, tenKnots}}, 0xFF00FF00u},
        {"gust colour", "U GRD/105.10", "variablecolor", true,
         {{33, 105, 10, 0}, {34, 105, 10, tenKnots}, {180, 1, 0, twentyKnots}}, 0xFFFF0000u},
        {"gust without the flag", "U GRD/105.10", "variablecolor", false,
         {{33, 105, 10, 0}, {34, 105, 10, tenKnots}, {180, 1, 0, twentyKnots}}, 0xFF00FF00u},
        {"fixed colour", "U GRD/105.10", "255", true, {{33, 105, 10, 0}, {34, 105, 10, tenKnots}}, 0xFFFF0000u},
        {"surface wind instead of 10 m", "U GRD/105.10", "variablecolor", false,
         {{33, 1, 0, 0}, {34, 1, 0, tenKnots}}, 0xFF00FF00u},
        {"scatterometer rain flag", "U SCT/1.0", "variablecolor", false,
         {{190, 1, 0, 0}, {191, 1, 0, tenKnots}, {140, 1, 0, 1}}, 0xFF000000u},
        {"scatterometer without rain", "U SCT/1.0", "variablecolor", false,
         {{190, 1, 0, 0}, {191, 1, 0, tenKnots}, {140, 1, 0, 0}}, 0xFF00FF00u},
        {"named companion", "U GRD/100.500;V GRD/100.500", "255", false,
         {{33, 100, 500, 0}, {34, 100, 500, tenKnots}}, 0xFFFF0000u},
        {"no V component", "U GRD/105.10", "variablecolor", false, {{33, 105, 10, 0}}, 0},
        {"no records", "U GRD/105.10", "variablecolor", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        layers.Grib->Clear();
        layer->Clear(kWindSymbolsClear);
        for (const auto& r : c.Records)
            Add(int(r[0]), int(r[1]), int(r[2]), r[3]);
        TLayerDrawRequest request{c.Request, "1", 255, c.Colour, "1"};
        request.GustColours = c.Gust;
        DrawBarbs(layers, *layer, request);
        const QPointF s = Station();
        const QRgb station = layer->Bitmap.pixel(int(s.x()), int(s.y()));
        if (c.Station == 0)
            EXPECT_TRUE(layer->Bitmap == WindSymbolsBlank());
        else
            EXPECT_EQ(station, c.Station);
    }
}

TEST_F(WindSymbolPass, GridStepFollowsTheCellSize)
{
    // A 0.25 degree grid at 20 pixels per degree: cells of 5 pixels. Spacing 1 gives barbs at
    // every point and arrows at every third.
    TTestGrid grid{2, 0, -0.25, 0.25, 9, 9};
    layer->North = 2.5f;
    layer->West = -0.5f;
    layers.Grib->AddRecord(MakeTestRecord(33, 105, 10, grid, Uniform(grid, 0)), false);
    layers.Grib->AddRecord(MakeTestRecord(34, 105, 10, grid, Uniform(grid, 0)), false);
    EXPECT_EQ(SymbolCellPixels(*layer, layers.Grib->Record(0)->Grid), 5);
    const auto at = [&](int r, int c) {
        return QPoint(RoundToPixel(layer->LonToPixelX(float(c * 0.25))),
                      RoundToPixel(layer->LatToPixelY(float(2 - r * 0.25))));
    };
    DrawBarbs(layers, *layer, {"U GRD/105.10", "1", 255, "variablecolor", "1"});  // calm: dots only
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, at(r, c).x(), at(r, c).y())) << r << "," << c;
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, at(1, 1).x() + 2, at(1, 1).y() + 2));

    layers.Grib->Clear();
    layers.Grib->AddRecord(MakeTestRecord(33, 105, 10, grid, Uniform(grid, 0)), false);
    layers.Grib->AddRecord(MakeTestRecord(34, 105, 10, grid, Uniform(grid, 5)), false);
    layer->Clear(kWindSymbolsClear);
    DrawArrows(layers, *layer, {"U GRD/105.10", "1", 255, "variablecolor", "1"});
    for (int r : {0, 3, 6})
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(WindSymbolsPainted(layer->Bitmap, at(r, c).x(), at(r, c).y() - 3), c % 3 == 0) << r << "," << c;
}

TEST_F(WindSymbolPass, ArrowsPointWhereTheFlowGoes)
{
    // u = 0, v = 5 m/s: a northward flow of 9.7 knots.
    Add(33, 105, 10, 0);
    Add(34, 105, 10, 5);
    const double knots = 5 * kKnots;
    // Speed colours: 0.75 of the 20-pixel unit, coloured by knots against 30.
    DrawArrows(layers, *layer, {"U GRD/105.10", "1", 255, "variablecolor", "1"});
    EXPECT_EQ(layer->Bitmap.pixel(50, 42), VariableColor(knots, 30));
    EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, 50, 37));
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, 50, 55));

    // A fixed colour: the length follows the speed, 20 * knots / 30 pixels.
    layer->Clear(kWindSymbolsClear);
    DrawArrows(layers, *layer, {"U GRD/105.10", "1", 255, "255", "1"});
    EXPECT_EQ(layer->Bitmap.pixel(50, 46), 0xFFFF0000u);
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, 50, 41));

    // A shadow is black.
    layer->Clear(kWindSymbolsClear);
    DrawArrows(layers, *layer, {"U GRD/105.10", "1", 128, "variablecolor", "1", 2, -2, false});
    EXPECT_EQ(layer->Bitmap.pixel(50, 42), 0xFF000000u);
    EXPECT_EQ(layer->MasterAlpha, 128);

    // Wave height with its direction turned around: waves from the east run west.
    layers.Grib->Clear();
    layer->Clear(kWindSymbolsClear);
    Add(100, 1, 0, 2);   // HTSGW 2 m
    Add(101, 1, 0, 90);  // WVDIR from the east
    DrawArrows(layers, *layer, {"HTSGW/1.0", "1", 255, "0", "1"});
    EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, 45, 50));  // 20 * 0.1 * 2 * 1.9426 = 7.8 pixels
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, 40, 50));
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, 53, 50));
}

TEST_F(WindSymbolPass, DirectionArrowsScaledByTheirMagnitude)
{
    Add(101, 1, 0, 0);    // WVDIR: waves from the north run south
    Add(102, 1, 0, 2.5);  // WVHGT 2.5 m: half of the full 20 pixels
    DrawSimpleArrows(layers, *layer, {"WVDIR/1.0,WVHGT/1.0", "1", 255, "Black", "1"});
    EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, 50, 55));
    EXPECT_EQ(qRed(layer->Bitmap.pixel(50, 55)), 0);
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, 50, 63));
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, 50, 45));

    // A named magnitude without a record: full length.
    layer->Clear(kWindSymbolsClear);
    DrawSimpleArrows(layers, *layer, {"WVDIR/1.0,SWELL/1.0", "1", 255, "Black", "1"});
    EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, 50, 67));

    // A surface wind overlay: length by speed against 30 knots.
    layers.Grib->Clear();
    layer->Clear(kWindSymbolsClear);
    Add(33, 1, 0, float(15 / kKnots));
    Add(34, 1, 0, 0);
    DrawSimpleArrows(layers, *layer, {"U GRD/1.0", "1", 255, "Black", "1"});
    EXPECT_TRUE(WindSymbolsPainted(layer->Bitmap, 57, 50));  // east, 10 pixels
    EXPECT_FALSE(WindSymbolsPainted(layer->Bitmap, 63, 50));
}

TEST(WindSymbolGeometry, CellSizeAcrossTheFold)
{
    TMapImage image(10, 10);
    TMapLayer* layer = image.AddLayer("fold");
    layer->PixelsPerDegree = 10;
    layer->West = 0;
    TGribGrid grid;
    grid.Lo1 = 359.9;
    grid.DLon = 0.3;
    EXPECT_EQ(SymbolCellPixels(*layer, grid), 3);
    grid.Lo1 = 10;
    grid.DLon = -0.05;
    EXPECT_EQ(SymbolCellPixels(*layer, grid), 1);  // never below 1
}

TEST(WindSymbolInstall, FillsTheHooks)
{
    const TMapDrawHooks saved = MapDrawHooks();
    MapDrawHooks() = TMapDrawHooks();
    InstallWindSymbols();
    EXPECT_TRUE(MapDrawHooks().DrawBarbs);
    EXPECT_TRUE(MapDrawHooks().DrawArrows);
    EXPECT_TRUE(MapDrawHooks().DrawSimpleArrows);
    EXPECT_FALSE(MapDrawHooks().DrawContours);
    MapDrawHooks() = saved;
}
