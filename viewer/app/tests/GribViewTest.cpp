/*
 * Tests the map side of the viewer without a window: area arithmetic, the forecast-hour list and
 * its steps, the texts about a file, and TGribView driven through open, render, zoom and pan.
 * Input is built in memory with MakeMapRecord, or written to a temporary folder and opened from
 * there. The tests that move the view open a file and render it first, then compare positions and
 * scale before and after the move. Expected areas are in normalised form, with west folded into
 * one turn and east not below it, so 20 W to 10 E reads 340..370.
 */
#include "GribView.h"

#include "GribViewTestData.h"
#include "IniFile2.h"
#include "MapLayer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

namespace {

// Longitudes are compared as they stand, not modulo 360, so 340 and -20 count as different and a
// test also pins the turn in which the area is expressed.
void ExpectArea(const TMapArea& area, float north, float south, float west, float east)
{
    EXPECT_NEAR(area.North, north, 1e-4);
    EXPECT_NEAR(area.South, south, 1e-4);
    EXPECT_NEAR(area.West, west, 1e-4);
    EXPECT_NEAR(area.East, east, 1e-4);
}

// A small file: pressure at 0, 6, 12 and 36 hours over 20 N..0, 0..20 E on a 10-degree grid.
QByteArray WriteForecastFile(const QTemporaryDir& dir)
{
    TGrib grib;
    const TMapTestGrid grid{20, 0, -10, 10, 3, 3};
    for (double hours : {0.0, 6.0, 12.0, 36.0})
        grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, grid, 101300, 45000, hours), false);
    const QByteArray file = dir.path().toUtf8() + "/forecast.grb";
    // EXPECT rather than ASSERT: a fatal assertion needs a function returning void, and this one
    // returns the path.
    EXPECT_TRUE(SaveGribToFile(grib, file, false));
    return file;
}

} // namespace

TEST(GribViewArea, NormalisesAndWidensTheRecordsArea)
{
    struct Case {
        const char* name;
        TMapArea in;
        TMapArea out;
    };
    // Edges run north, south, west, east. Latitudes are put in order and cut to 80 degrees either
    // way; east is brought to within a turn above west, so 10..740 becomes 10..20 (740 - 720). A
    // full turn keeps its width: -180..180 becomes 180..540, not an empty 180..180.
    const Case cases[] = {
        {"ordered", {-10, 20, 10, 30}, {20, -10, 10, 30}},
        {"polar cut", {89, -85, 0, 10}, {80, -80, 0, 10}},
        {"west folded", {10, 0, -20, 10}, {10, 0, 340, 370}},
        {"west above a turn", {10, 0, 370, 380}, {10, 0, 10, 20}},
        {"east a turn too far", {10, 0, 10, 740}, {10, 0, 10, 20}},
        {"a whole turn from the date line", {80, -80, -180, 180}, {80, -80, 180, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMapArea area = c.in;
        NormaliseArea(area);
        ExpectArea(area, c.out.North, c.out.South, c.out.West, c.out.East);
    }

    TGrib grib;
    TMapArea area;
    EXPECT_FALSE(GribArea(grib, area));
    // A regional grid grows by one step each way.
    grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, {20, 350, -5, 5, 5, 5}, 1), false);
    // Five rows from 20 down by 5 end at 0, five columns from 350 up by 5 end at 370; one step
    // outward gives 25..-5 and 345..375.
    ASSERT_TRUE(GribArea(grib, area));
    ExpectArea(area, 25, -5, 345, 375);

    // A global grid of 0..359 degrees is not widened across.
    TGrib world;
    world.AddRecord(MakeMapRecord("PRMSL", 102, 0, {90, 0, -1, 1, 181, 360}, 1), false);
    // The 360 columns already close the circle. A step added each way would turn the 359 degrees
    // into 361 and show a strip twice.
    ASSERT_TRUE(GribArea(world, area));
    ExpectArea(area, 80, -80, 0, 359);
    // Nor is one from -180 to 180 degrees, whose first and last columns are both read as 180.
    for (bool asRead : {false, true}) {
        SCOPED_TRACE(asRead ? "as read" : "as written");
        TGrib round;
        TGribRecord* r = MakeMapRecord("PRMSL", 102, 0, {90, -180, -1, 1, 181, 361}, 1);
        // With both ends at 180, Lo2 - Lo1 is 0, so the full turn can only be told from the column
        // count and step.
        if (asRead)
            r->Grid.Lo1 = r->Grid.Lo2 = 180;
        round.AddRecord(r, false);
        ASSERT_TRUE(GribArea(round, area));
        ExpectArea(area, 80, -80, 180, 540);
    }
}

TEST(GribViewArea, UnionOfGridsRunsRoundTheWorld)
{
    struct Case {
        const char* name;
        TMapTestGrid first, second;
        TMapArea out;
    };
    // Each grid is first latitude, first longitude, the two steps, rows and columns. Regional
    // results include one step of widening. In the last case 0..10 and 100..110 join the short way
    // to 0..110, widened to -1..111 and folded to 359..471; the other way round, 100..370, would
    // be wider. With a global grid, a region across 0 sets the west edge at 350 and the area runs
    // one turn from there, to 710.
    const Case cases[] = {
        // 340..20 and 10..40 degrees east: 340..40, not the 10..20 both share.
        {"across 0 degrees", {60, 340, -1, 1, 31, 41}, {50, 10, -1, 1, 31, 31}, {61, 19, 339, 401}},
        {"across the date line", {60, 170, -1, 1, 31, 21}, {50, 185, -1, 1, 31, 16}, {61, 19, 169, 201}},
        {"a region within the world", {20, 10, -1, 1, 11, 11}, {90, 0, -1, 1, 181, 360}, {80, -80, 0, 359}},
        {"a region across 0 and the world", {20, 350, -1, 1, 11, 26}, {90, 0, -1, 1, 181, 360}, {80, -80, 350, 710}},
        {"two regions far apart", {10, 0, -1, 1, 11, 11}, {10, 100, -1, 1, 11, 11}, {11, -1, 359, 471}},
    };
    for (const Case& c : cases) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swapped ? ", second grid first" : ""));
            TGrib grib;
            grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, swapped ? c.second : c.first, 1), false);
            grib.AddRecord(MakeMapRecord("TMP", 105, 2, swapped ? c.first : c.second, 1), false);
            TMapArea area;
            ASSERT_TRUE(GribArea(grib, area));
            ExpectArea(area, c.out.North, c.out.South, c.out.West, c.out.East);
        }
    }
}

TEST(GribViewArea, LastRequestAreaFromTheSettings)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/Tovimar.ini");
    ExpectArea(LastRequestArea(ini), 10, -10, 0, 0);
    // The model name picks the key that is read. Values run north, south, west, east, and -20..-5
    // folds to 340..355.
    ini.WriteString("Loggrove", "Grib Model", "COAMPS");
    ini.WriteString("Loggrove", "COAMPS Grib Parameters", "45,30,-20,-5,0.5,0.5");
    ExpectArea(LastRequestArea(ini), 45, 30, 340, 355);
    // As the request dialog stores them: texts with the hemisphere letter.
    ini.WriteString("Loggrove", "Grib Model", "GFS");
    ini.WriteString("Loggrove", "GFS Grib Parameters", "40N,30N,140W,120W,0.5,0.5;3,24(24,48,72);WIND;");
    // 140W is 360 - 140 = 220 and 120W is 240. The step values and the text behind the first
    // semicolon play no part in the area.
    ExpectArea(LastRequestArea(ini), 40, 30, 220, 240);
    ini.WriteString("Loggrove", "GFS Grib Parameters", "05S,35S,170E,170W,1,1;;;");
    ExpectArea(LastRequestArea(ini), -5, -35, 170, 190);
    ini.WriteString("Loggrove", "GFS Grib Parameters", "abc,,xyz");
    // Values that cannot be read give the same default as missing ones.
    ExpectArea(LastRequestArea(ini), 10, -10, 0, 0);
}

TEST(GribViewValidTime, ItemsStepsAndTexts)
{
    TGrib grib;
    // Out of order and with 3 twice: the list must hold each hour once, in numeric order. Sorted
    // as text, 120 would stand before 3.
    for (double hours : {120.0, 3.0, 12.0, 3.0, 0.0})
        grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, {}, 1, 45000, hours), false);
    const QByteArrayList items = ForecastHourItems(grib);
    EXPECT_EQ(items, QByteArrayList({"0", "3", "12", "120"}));

    const QByteArrayList hours{"0", "12", "24", "36", "60"};
    struct Step {
        int current;
        TValidStep step;
        int expected;
    };
    // Next and Previous stop at the ends, while a day step needs an item exactly 24 hours away and
    // gives -1 without one: from 12 it finds 36 at index 3, from 60 nothing at 84. With no
    // selection (-1) a day step counts from hour 0 and finds 24 at index 2.
    const Step steps[] = {
        {2, TValidStep::First, 0},   {2, TValidStep::Last, 4},    {0, TValidStep::Previous, 0},
        {-1, TValidStep::Next, 0},   {4, TValidStep::Next, 4},    {1, TValidStep::DayOn, 3},
        {3, TValidStep::DayBack, 1}, {0, TValidStep::DayBack, -1}, {3, TValidStep::DayOn, 4},
        {4, TValidStep::DayOn, -1},  {-1, TValidStep::DayOn, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "from " << s.current << " step " << int(s.step));
        EXPECT_EQ(StepValidTime(hours, s.current, s.step), s.expected);
    }
    EXPECT_FALSE(CanStepValidTime(hours, 0, TValidStep::DayBack));
    EXPECT_TRUE(CanStepValidTime(hours, 1, TValidStep::DayOn));
    // Refused because the step would lead nowhere new, although StepValidTime answers it with the
    // same index 4.
    EXPECT_FALSE(CanStepValidTime(hours, 4, TValidStep::Next));
    EXPECT_FALSE(CanStepValidTime({}, -1, TValidStep::First));
    EXPECT_EQ(ItemHours("abc"), 0);

    // Berlin in winter: an hour ahead; late in the UTC day the local date differs.
    ScopedTestClock clock(45000, "Europe/Berlin");
    // Day 45000 is 2023-03-15, so the added .5 is 12:00 UTC. The label gives the local time alone
    // while both dates agree and adds the local date once they differ.
    TValidTimeTexts texts = FormatValidTime(45000.5, "gfs.grb");
    EXPECT_EQ(texts.Label, "2023-03-15 12:00z (13:00 local)");
    EXPECT_EQ(texts.Caption, "Grib valid: 2023-03-15 12:00z (gfs.grb)");
    EXPECT_EQ(texts.Status, "Valid: 2023-03-15 12:00 (utc)");
    texts = FormatValidTime(45000 + 23.5 / 24, "gfs.grb");
    EXPECT_EQ(texts.Label, "2023-03-15 23:30z (2023/03/16 00:30 local)");
}

TEST(GribViewProperties, DescribesTheFile)
{
    TGrib grib;
    EXPECT_EQ(GribPropertiesText(grib, 0), "");
    grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, {}, 1, 45000.25, 0), false);
    grib.AddRecord(MakeMapRecord("U GRD", 105, 10, {}, 1, 45000.25, 0), false);
    grib.AddRecord(MakeMapRecord("V GRD", 105, 10, {}, 1, 45000.25, 0), false);
    grib.AddRecord(MakeMapRecord("TMP", 105, 2, {}, 1, 45000.25, 6), false);
    // The size is the figure passed in. U and V become one Sfc Wind entry, TMP is written with its
    // level type and level, and the distinct offsets give 0,6.
    EXPECT_EQ(GribPropertiesText(grib, 1234), "File is 4 records, 1234 bytes\r\n"
                                              "Date/Time= 2023/03/15 06:00\r\n"
                                              "Center= NWS/NCEP, Model= AVN(81)\r\n"
                                              "Parameters= Sfc Press,Sfc Wind,TMP/105.2\r\n"
                                              "Valid Times= 0,6 hrs");
}

// The forecast file's map in a 400 x 300 window.
class GribViewEdges : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file_ = WriteForecastFile(dir_);
        view_.LoadWorldMap(QByteArray(), QByteArray());
        ASSERT_TRUE(view_.OpenGrib(file_, ini_));
        ASSERT_TRUE(view_.Render(size_, false));
    }

    // Declared first because ini_ is built from its path and members are initialised in this
    // order; on destruction the folder goes last.
    QTemporaryDir dir_;
    TIniFile2 ini_{dir_.path().toUtf8() + "/Tovimar.ini"};
    QByteArray file_;
    TGribView view_;
    const QSize size_{400, 300};
};

TEST_F(GribViewEdges, ZoomInStopsWhereSinglePrecisionEnds)
{
    const QPointF middle(200, 150);
    double lat0 = 0, lon0 = 0;
    ASSERT_TRUE(view_.PointAt(middle, lat0, lon0));
    int refused = 0;
    // If each step doubles the scale, sixty would ask for a factor of 2^60, far beyond a float's
    // 24 significant bits, so the view has to start refusing. A refused step must leave Zoom as it
    // was.
    for (int k = 0; k < 60; ++k) {
        const double zoom = view_.Zoom;
        if (!view_.ZoomIn()) {
            ++refused;
            EXPECT_EQ(view_.Zoom, zoom);
        }
        view_.Render(size_, false);
        // The map never jumps elsewhere: the middle stays on the point zoomed into.
        double lat = 0, lon = 0;
        ASSERT_TRUE(view_.PointAt(middle, lat, lon)) << k;
        ASSERT_NEAR(lat, lat0, 0.01) << k;
        // The remainder ignores whole turns: 359.995 against 0.005 differs by 0.01, not by almost
        // 360.
        ASSERT_NEAR(std::remainder(lon - lon0, 360.0), 0, 0.01) << k;
    }
    EXPECT_GT(refused, 0);
}

TEST_F(GribViewEdges, ZoomRectangleTallerThanTheMapShowsOneTurnAtMost)
{
    for (int k = 0; k < 10; ++k) {
        // The zoom fits the rectangle's height to the window, so 4300 pixels into 300 would shrink
        // the scale to about 7 percent each time. The floor is 400 / 360 = 1.11 pixels per degree,
        // where the width shows one turn; the repeats check that it does not give way.
        view_.ZoomToRectangle(QRect(150, -2150, 100, 4300));
        view_.Render(size_, false);
        ASSERT_GE(view_.Layers->GridLayer->PixelsPerDegree, 400.0f / 360.0f - 0.01f) << k;
        ASSERT_LE(ViewLongitudeSpan(view_.Layers->ViewWest, view_.Layers->ViewEast), 360.5f) << k;
    }
}

TEST_F(GribViewEdges, PanStopsShortOfThePole)
{
    float north = view_.Layers->ViewNorth;
    int refused = 0;
    for (int k = 0; k < 40; ++k) {
        // Dragging down by 280 pixels moves the view north. Each round presses anew, because the
        // last drag moved the map beneath the starting point.
        view_.Press(QPointF(200, 10));
        refused += !view_.PanTo(QPointF(200, 290));
        view_.Render(size_, false);
        ASSERT_GE(view_.Layers->ViewNorth, north) << k;  // only ever further north
        ASSERT_LT(view_.Layers->ViewNorth, 90.0f) << k;
        ASSERT_LT(view_.Layers->ViewSouth, view_.Layers->ViewNorth) << k;
        north = view_.Layers->ViewNorth;
    }
    // A refusal shows that the limit was reached within the 40 drags, so the bounds in the loop
    // were put to the test.
    EXPECT_GT(refused, 0);
}

TEST(GribViewMap, OpensRedrawsZoomsAndPans)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/Tovimar.ini");
    const QByteArray file = WriteForecastFile(dir);
    TGribView view;
    view.LoadWorldMap(QByteArray(), QByteArray());
    EXPECT_EQ(view.WorldMap.size(), QSize(WorldMapWidth, WorldMapHeight)); // white stand-in
    ASSERT_TRUE(view.OpenGrib(file, ini));
    EXPECT_TRUE(view.MapMode);
    EXPECT_EQ(view.Caption(), "Tovimar: forecast.grb");
    EXPECT_EQ(view.HourItems, QByteArrayList({"0", "6", "12", "36"}));
    EXPECT_EQ(view.HourIndex, 0);
    // The grid of 20 N..0 and 0..20 E grows by its step of 10 degrees each way; -10..30 folds to
    // 350..390.
    ExpectArea(view.Area, 30, -10, 350, 390);
    view.SelectHour(2);
    EXPECT_DOUBLE_EQ(view.Layers->ViewValidTime, 45000.5);

    const QSize size(400, 300);
    ASSERT_TRUE(view.Render(size, false));
    EXPECT_TRUE(view.LastRenderFull);
    ASSERT_NE(view.Layers->MapLayer, nullptr);
    view.Render(size, false);
    EXPECT_FALSE(view.LastRenderFull); // nothing moved: the base map stays
    EXPECT_EQ(view.Compose().size(), size);

    // Zoom in keeps the middle where it was and doubles the scale.
    double lat0 = 0, lon0 = 0;
    ASSERT_TRUE(view.PointAt(QPointF(200, 150), lat0, lon0));
    const float scale = view.Layers->GridLayer->PixelsPerDegree;
    ASSERT_TRUE(view.ZoomIn());
    view.Render(size, false);
    EXPECT_TRUE(view.LastRenderFull);
    EXPECT_DOUBLE_EQ(view.Zoom, 2);
    EXPECT_NEAR(view.Layers->GridLayer->PixelsPerDegree, 2 * scale, 0.01);
    double lat1 = 0, lon1 = 0;
    ASSERT_TRUE(view.PointAt(QPointF(200, 150), lat1, lon1));
    EXPECT_NEAR(lat1, lat0, 0.1);
    EXPECT_NEAR(lon1, lon0, 0.1);

    // Zoom out never shows more than one turn of the world.
    for (int k = 0; k < 6; ++k) {
        view.ZoomOut();
        view.Render(size, false);
    }
    EXPECT_NEAR(view.Layers->GridLayer->PixelsPerDegree, 400.0 / 360.0, 0.01);

    // Pan: the point pressed follows the mouse.
    ASSERT_TRUE(view.GoHome());
    view.Render(size, true);
    double pressedLat = 0, pressedLon = 0;
    ASSERT_TRUE(view.PointAt(QPointF(100, 100), pressedLat, pressedLon));
    view.Press(QPointF(100, 100));
    ASSERT_TRUE(view.PanTo(QPointF(150, 120)));
    view.Render(size, false);
    EXPECT_TRUE(view.LastRenderFull);
    double lat2 = 0, lon2 = 0;
    ASSERT_TRUE(view.PointAt(QPointF(150, 120), lat2, lon2));
    EXPECT_NEAR(lat2, pressedLat, 0.1);
    EXPECT_NEAR(lon2, pressedLon, 0.1);
    view.Layers->Busy = true;
    EXPECT_FALSE(view.PanTo(QPointF(10, 10))); // a pan step waits for the drawing
    view.Layers->Busy = false;

    // A zoom rectangle without height leaves the scale alone; a real one fills the height.
    const float before = view.Layers->GridLayer->PixelsPerDegree;
    EXPECT_FALSE(view.ZoomToRectangle(QRect(10, 10, 50, 0)));
    // The height of 75 goes into 300 four times; the width of 200 would give a factor of only 2.
    // The scale is read before the next render, so the zoom itself has to update it.
    ASSERT_TRUE(view.ZoomToRectangle(QRect(100, 75, 200, 75)));
    EXPECT_NEAR(view.Layers->GridLayer->PixelsPerDegree, 4 * before, 0.01);

    // The boat layer lies over the map with its geometry.
    view.Render(size, false);
    TMapLayer* boat = view.PrepareBoatLayer();
    ASSERT_NE(boat, nullptr);
    EXPECT_EQ(view.Image.IndexOf(boat), view.Image.LayerCount() - 1);
    EXPECT_EQ(boat->Bitmap.size(), size);
    EXPECT_FLOAT_EQ(boat->PixelsPerDegree, view.Layers->MapLayer->PixelsPerDegree);
}

TEST(GribViewMap, AFileWithoutRecordsShowsTheLastRequestArea)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/Tovimar.ini");
    ini.WriteString("Loggrove", "GFS Grib Parameters", "50,40,-10,5");
    const QByteArray empty = dir.path().toUtf8() + "/empty.grb";
    // The temporary QFile closes at the end of this statement, leaving a file of zero bytes for
    // the view to open.
    QFile(QString::fromUtf8(empty)).open(QIODevice::WriteOnly);
    TGribView view;
    // Without a stored model name the GFS entry is read, and -10..5 folds to 350..365.
    view.OpenGrib(empty, ini);
    EXPECT_FALSE(view.HasRecords());
    EXPECT_EQ(view.Caption(), MapCaption);
    EXPECT_TRUE(view.HourItems.isEmpty());
    ExpectArea(view.Area, 50, 40, 350, 365);
    EXPECT_DOUBLE_EQ(view.ValidTime(), 0);
}

TEST(GribViewMap, WindowSizeFitsTheArea)
{
    // 20 degrees at a one-degree step: 32 pixels a step, 640 pixels wide.
    const TMapArea area{10, 0, 0, 20};
    const QSize work(1600, 1000);
    const QSize size = FitWindowToArea(area, 1, 300, 80, work);
    EXPECT_EQ(size.width(), 640);
    const int mapHeight = TGribLayers::WorldMapLatToY(0) - TGribLayers::WorldMapLatToY(10);
    EXPECT_EQ(size.height(), 80 + mapHeight * 4);
    // The width at least the tool bar's; the height scaled like the width.
    const QSize wide = FitWindowToArea(area, 2, 500, 80, work);
    EXPECT_EQ(wide.width(), 500);
    EXPECT_EQ(wide.height(), 80 + int(mapHeight * 2 * (500.0 / 320.0)));
    // Cut to the work area.
    const QSize cut = FitWindowToArea(TMapArea{60, 0, 0, 20}, 0.1, 300, 80, work);
    EXPECT_EQ(cut.width(), 1600);
    EXPECT_EQ(cut.height(), 1000);
    // A step of zero yields no scale, which the caller sees as an invalid size.
    EXPECT_FALSE(FitWindowToArea(area, 0, 300, 80, work).isValid());
}
