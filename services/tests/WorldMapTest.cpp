// The request map's geometry: projection, the source rectangle under zoom and scrolling, model
// coverage rectangles, the grid, the selection boxes of a moving area and the own position.

#include "GribModels.h"
#include "GribRequest.h"
#include "NumberText.h"
#include "WorldMap.h"

#include <gtest/gtest.h>

namespace {

class WorldMapTest : public ::testing::Test
{
protected:
    void SetUp() override { LoadGribModels(); }
    // A whole-world view, 1 image pixel a bitmap pixel.
    static TWorldMapView WholeWorld()
    {
        TWorldMapView view;
        view.ImageWidth = 2881;
        view.ImageHeight = 2236;
        return view;
    }
};

} // namespace

TEST_F(WorldMapTest, MercatorProjection)
{
    const struct {
        double latitude;
        double row;
    } rows[] = {{0, 1117}, {45, 713.01}, {-45, 1520.99}, {60, 513.35}, {80, 0.31}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.latitude);
        EXPECT_NEAR(TWorldMapView::LatToWorldY(r.latitude), r.row, 0.01);
        EXPECT_NEAR(TWorldMapView::WorldYToLat(r.row), r.latitude, 0.01);
    }
    EXPECT_NEAR(TWorldMapView::WorldYToLat(0), 80.007, 0.001);
    // Beyond 89 degrees the row stays finite.
    EXPECT_EQ(TWorldMapView::LatToWorldY(90), TWorldMapView::LatToWorldY(89));
    EXPECT_EQ(TWorldMapView::LonToWorldX(220), 1760);
    EXPECT_EQ(TWorldMapView::NormalizeLongitude(220), -140);
    EXPECT_EQ(TWorldMapView::NormalizeLongitude(-540), -180);
}

TEST_F(WorldMapTest, SourceRectangleStaysOnTheBitmap)
{
    const struct {
        TMapRect in;
        TMapRect out;
    } cases[] = {
        {{-100, 0, 500, 1000}, {2780, 0, 3380, 1000}},       // starts left of 0: 360 degrees on
        {{5500, 0, 6000, 1000}, {2620, 0, 3120, 1000}},      // ends past 720: 360 degrees back
        {{500, 1000, 100, 0}, {100, 0, 500, 1000}},          // reversed edges
        {{10, -50, 300, 500}, {10, 0, 300, 550}},            // above the top row
        {{10, 2000, 300, 2400}, {10, 1835, 300, 2235}},      // below the bottom row
        {{10, 0, 10, 500}, {0, 0, 2880, 2235}},              // no width: reset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.Left << ',' << c.in.Top << ',' << c.in.Right << ',' << c.in.Bottom);
        TWorldMapView view;
        view.SourceRect = c.in;
        view.CheckSourceBounds();
        EXPECT_EQ(view.SourceRect, c.out);
    }
}

TEST_F(WorldMapTest, ZoomOneShowsTheRelativelyShorterSideWhole)
{
    TWorldMapView wide;
    wide.ImageWidth = 1000;
    wide.ImageHeight = 500;
    wide.FixSourceRect();
    EXPECT_EQ(wide.SourceRect.Right - wide.SourceRect.Left, 2880);  // all 360 degrees
    EXPECT_LT(wide.SourceRect.Bottom - wide.SourceRect.Top, 2235);
    EXPECT_GE(wide.SourceRect.Top, 0);

    TWorldMapView tall;
    tall.ImageWidth = 500;
    tall.ImageHeight = 1000;
    tall.FixSourceRect();
    EXPECT_EQ(tall.SourceRect.Top, 0);
    EXPECT_LE(tall.SourceRect.Bottom, 2235);
    EXPECT_LT(tall.SourceRect.Right - tall.SourceRect.Left, 2880);

    // An image without a size leaves the rectangle alone.
    TWorldMapView none;
    none.FixSourceRect();
    EXPECT_EQ(none.SourceRect, (TMapRect{0, 0, 2880, 2235}));
}

TEST_F(WorldMapTest, ZoomAndScroll)
{
    TWorldMapView view;
    view.ImageWidth = 1000;
    view.ImageHeight = 776;
    view.FixSourceRect();
    EXPECT_FALSE(view.ZoomOut());
    EXPECT_EQ(view.Zoom, 1);

    TRequestArea area{40, 30, 220, 240, 1, 1};
    view.ZoomIn(area);
    view.FixSourceRect();
    EXPECT_EQ(view.Zoom, 2);
    const int width = view.SourceRect.Right - view.SourceRect.Left;
    EXPECT_NEAR(width, 1440, 2);
    // Centred on the area.
    EXPECT_NEAR((view.SourceRect.Left + view.SourceRect.Right) / 2.0, TWorldMapView::LonToWorldX(230), 2);
    EXPECT_TRUE(view.ZoomOut());
    EXPECT_EQ(view.Zoom, 1);

    view.ZoomIn(area);
    view.FixSourceRect();
    const TMapScroll h = view.HorizontalScroll();
    EXPECT_NEAR(h.Maximum, 4000 - 1000, 4);
    EXPECT_EQ(h.SmallChange, h.Maximum / 20);
    view.HorizontalScrollTo(h.Position + 100);
    EXPECT_EQ(view.SourceRect.Right - view.SourceRect.Left, width);
    EXPECT_NEAR(view.HorizontalScroll().Position, h.Position + 100, 1);
}

TEST_F(WorldMapTest, ModelAreaRectangles)
{
    TWorldMapView view = WholeWorld();
    // A whole-world area: equal western and eastern longitudes mean all of them.
    const QList<TMapRect> world = view.ModelAreaRects("80s,80n,000e,000w");
    ASSERT_FALSE(world.isEmpty());
    EXPECT_EQ(world.first().Left, 0);
    EXPECT_NEAR(world.first().Right, 2880, 1);

    // An area across the date line is one rectangle from 170 to 190.
    const QList<TMapRect> pacific = view.ModelAreaRects("20n,40n,170e,170w");
    ASSERT_EQ(pacific.size(), 1);
    EXPECT_NEAR(pacific.at(0).Left, 170 * 8, 1);
    EXPECT_NEAR(pacific.at(0).Right, 190 * 8, 1);
    EXPECT_LT(pacific.at(0).Top, pacific.at(0).Bottom);

    EXPECT_TRUE(view.GroupAreaRects("GFS").isEmpty());
    EXPECT_GE(view.GroupAreaRects("COAMPS").size(), 5);
    // Unreadable areas are skipped.
    EXPECT_TRUE(view.ModelAreaRects("xx,40n,170e,170w").isEmpty());
}

TEST_F(WorldMapTest, GridSteps)
{
    const TMapGrid narrow = TWorldMapView::MapGrid(60, 20, 180, 340);  // span 160
    EXPECT_EQ(narrow.Step, 20);
    EXPECT_EQ(narrow.LabelStep, 20);
    EXPECT_EQ(narrow.Latitudes, (QList<double>{60, 40, 20}));
    EXPECT_EQ(narrow.Longitudes.first(), 180);
    EXPECT_EQ(narrow.Longitudes.last(), 320);

    const TMapGrid wide = TWorldMapView::MapGrid(80.007, -80.007, 0, 230);
    EXPECT_EQ(wide.Step, 20);
    EXPECT_EQ(wide.LabelStep, 40);
    EXPECT_EQ(wide.Latitudes.first(), 80);
    EXPECT_EQ(wide.Latitudes.last(), -60);  // not at -80
    EXPECT_EQ(wide.LabelLongitudes, (QList<double>{0, 40, 80, 120, 160, 200}));

    EXPECT_EQ(TWorldMapView::MapGrid(10, 0, 0, 30).Step, 5);
    EXPECT_EQ(TWorldMapView::MapGrid(10, 0, 0, 10).Step, 2);
    // East below west: the western edge goes back by 360.
    const TMapGrid across = TWorldMapView::MapGrid(10, 0, 350, 10);
    EXPECT_EQ(across.West, -10);
}

TEST_F(WorldMapTest, SelectionBoxes)
{
    TWorldMapView view = WholeWorld();
    TGribRequestState state;
    state.RequestArea = {40, 30, 340, 380, 1, 1};
    // 20 W to 20 E: drawn at -20..20 (cut by the image), 340..380 and 700..740.
    QList<TSelectionBox> boxes = view.SelectionBoxes(state);
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_NEAR(boxes.at(0).Rect.Left, -160, 1);
    EXPECT_NEAR(boxes.at(1).Rect.Left, 340 * 8, 1);
    EXPECT_TRUE(boxes.at(0).Filled);

    state.RequestArea = {10, 0, 100, 110, 1, 1};
    state.Speed = 10;
    state.Course = 90;
    state.ValidTimes = "24,48,72";
    boxes = view.SelectionBoxes(state);
    ASSERT_EQ(boxes.size(), 8);  // hours 0, 24, 48, 72 on two copies
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double shift = (3 - i) * 4;  // drawn from the last hour to the first
        EXPECT_NEAR(boxes.at(i).Rect.Left, (100 + shift) * 8, 1);
        EXPECT_NEAR(boxes.at(i).Rect.Top, boxes.at(3).Rect.Top, 1);
        EXPECT_EQ(boxes.at(i).Filled, i == 3);
    }
}

TEST_F(WorldMapTest, SpotAndOwnPosition)
{
    TWorldMapView view = WholeWorld();
    EXPECT_TRUE(view.OwnPositionPoints(NoValue, 10).isEmpty());
    EXPECT_TRUE(view.OwnPositionPoints(10, NoValue).isEmpty());
    // -140 is at 220 and 580; only 220 lies on this image.
    const QList<TMapPoint> points = view.OwnPositionPoints(0, -140);
    ASSERT_EQ(points.size(), 1);
    EXPECT_NEAR(points.first().X, 1760, 1);
    EXPECT_NEAR(points.first().Y, 1117, 1);

    const TMapRect spot = view.SpotRect(0, 220);
    EXPECT_EQ(spot.Right - spot.Left, 25);
    EXPECT_EQ(spot.Bottom - spot.Top, 25);

    view.SourceRect = {2880, 0, 5760, 2235};  // the second copy
    double lon = -140;
    view.FitSpotLongitude(lon);
    EXPECT_EQ(lon, 580);
    TRequestArea area{10, 0, -20, 20, 1, 1};
    view.FitAreaLongitudes(area);
    EXPECT_EQ(area.West, 340);
    EXPECT_EQ(area.East, 380);
}
