// The viewer's request map rules (settings shared with the request dialogs, folding of the area,
// the size estimate) and the request dialogs' spacing ladder and buttons.

#include "Folders.h"
#include "GribModels.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "ViewerRequestMap.h"
#include "ViewerRequestRecords.h"

#include <gtest/gtest.h>

#include <limits>

#include <QTemporaryDir>

namespace {

// Fixture for the map tests. Every test starts from an ini file of its own in a fresh temporary
// directory, so a record is present only if the test or the map under test wrote it.
class RequestMapRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here leaves SetUp early, and gtest then skips the test body, so no
        // test runs with a null ini_.
        ASSERT_TRUE(dir_.isValid());
        LoadGribModels();
        ini_ = std::make_unique<TIniFile2>(dir_.path().toUtf8() + "/Tovimar.ini");
    }
    // Declared before ini_ because members are destroyed in reverse order: the ini object goes
    // first, while its directory still exists.
    QTemporaryDir dir_;
    std::unique_ptr<TIniFile2> ini_;
};

TEST_F(RequestMapRulesTest, DraggedGlobalAreaReplacesTheGfsRecordAndKeepsItsHours)
{
    // The record's parts are split by semicolons: four bounds with two spacings, the duration and
    // interval with the ticked hours, the parameters, and a last pair. A drag may replace only the
    // first part.
    ini_->WriteString("Loggrove", "GFS Grib Parameters", "40N,30N,140W,120W,0.5,0.5;3,24(24,48,72);WIND,PRMSL;045,6.5");
    TViewerRequestMap map(ini_.get());
    map.View.ImageWidth = 800;
    map.View.ImageHeight = 600;
    map.Show();
    EXPECT_EQ(map.State.ModelName, "GFS");
    // The stored texts are read as positions and folded onto the map.
    EXPECT_DOUBLE_EQ(map.State.RequestArea.North, 40);
    // Western longitudes are folded to 0..360: 140W becomes 360 - 140 = 220, and 120W becomes 240.
    EXPECT_DOUBLE_EQ(map.State.RequestArea.West, 220);
    EXPECT_DOUBLE_EQ(map.State.RequestArea.East, 240);
    EXPECT_EQ(map.State.ValidTimes, "24,48,72");

    // Closing without a drag writes no GRIB record.
    map.SaveModelSettings();
    EXPECT_TRUE(ini_->ReadString("Loggrove", "Global Grib Parameters", {}).isEmpty());
    EXPECT_FALSE(ini_->ReadString("Loggrove", "GFS Grib Parameters", {}).isEmpty());

    // ImagePoint converts latitude and longitude to pixels through the current view, so the image
    // size and Show must come before it.
    const TMapPoint from = map.View.ImagePoint(50, 150), to = map.View.ImagePoint(45, 160);
    map.MouseDown(from.X, from.Y);
    map.MouseMove(to.X, to.Y);
    map.MouseUp();
    EXPECT_TRUE(map.AreaChanged);
    // Copied before Close, so that the stored text and the reopened map are compared with what the
    // drag really gave. Whole pixels need not hit 50N 150E exactly, hence the tolerance of one
    // degree below.
    const TRequestArea dragged = map.State.RequestArea;
    map.Close();
    EXPECT_FALSE(map.AreaChanged);
    const QByteArray global = ini_->ReadString("Loggrove", "Global Grib Parameters", {});
    EXPECT_TRUE(global.endsWith(";3,24(24,48,72);WIND,PRMSL;045,6.5")) << global.constData();
    EXPECT_TRUE(global.startsWith(FloatToTextTrimmed(1, dragged.North) + ',' + FloatToTextTrimmed(1, dragged.South) + ','))
        << global.constData();
    EXPECT_NEAR(dragged.North, 50, 1);
    EXPECT_NEAR(dragged.West, 150, 1);
    // The area now lives under the global key. The old GFS record is emptied, so two records
    // cannot disagree.
    EXPECT_TRUE(ini_->ReadString("Loggrove", "GFS Grib Parameters", {}).isEmpty());
    EXPECT_EQ(ini_->ReadString("Loggrove", "Grib Model", {}), "GFS");

    // Reopened, the map shows the dragged area again.
    TViewerRequestMap again(ini_.get());
    again.View.ImageWidth = 800;
    again.View.ImageHeight = 600;
    again.Show();
    // Exact equality needs the dragged bounds to survive being written as text and read back, so a
    // drag must not leave finer values than the record can hold.
    EXPECT_DOUBLE_EQ(again.State.RequestArea.North, dragged.North);
    EXPECT_DOUBLE_EQ(again.State.RequestArea.East, dragged.East);
}

TEST_F(RequestMapRulesTest, AreaFoldedOneBoundAtATime)
{
    TViewerRequestMap map(ini_.get());
    map.View.ImageWidth = 800;
    map.View.ImageHeight = 600;
    map.State.RequestArea = TRequestArea{10, -10, 700, 20, 1, 1};
    map.ShowSelection();
    // 700 folds to 700 - 360 = 340. East, at 20, would then lie before West, so it is raised by
    // one turn to 380.
    EXPECT_DOUBLE_EQ(map.State.RequestArea.West, 340);
    EXPECT_DOUBLE_EQ(map.State.RequestArea.East, 380);
    // An area all round the globe keeps its width wherever it starts.
    for (const double west : {0.0, 10.0, 180.0, 350.0, -90.0}) {
        map.State.RequestArea = TRequestArea{40, -40, west, west + 360, 1, 1};
        map.ShowSelection();
        // Folding both bounds separately into 0..360 would make them equal and shrink the area to
        // no width.
        EXPECT_DOUBLE_EQ(map.State.RequestArea.East - map.State.RequestArea.West, 360) << west;
    }
}

TEST_F(RequestMapRulesTest, SizeEstimateCountsSpacingsBySize)
{
    TViewerRequestMap map(ini_.get());
    map.State.RequestArea = TRequestArea{40, 30, 220, 230, 1, 1};
    map.State.Parameters = "WIND,PRMSL";
    // 40 to 30 and 220 to 230 by 1 degree give 11 x 11 = 121 points. The integer division gives
    // 10890 / 8 = 1361, and nine records of 80 bytes add 720, in total 2081.
    map.State.ValidTimes = "24,48,72";
    // 121 points, 30 bits, 3 hours; 3 records a hour.
    EXPECT_EQ(map.EstimateGribSize(), 121 * 30 * 3 / 8 + 3 * 3 * 80);
    map.State.RequestArea.DLat = -1;  // Maxsea: counts by its size
    EXPECT_EQ(map.EstimateGribSize(), 121 * 30 * 3 / 8 + 3 * 3 * 80);
    // A zero in one spacing is enough to reduce the grid to a single point, though DLon is still
    // 1: 90 / 8 = 11, plus 720.
    map.State.RequestArea.DLat = 0;  // one grid point
    EXPECT_EQ(map.EstimateGribSize(), 30 * 3 / 8 + 3 * 3 * 80);
    // The dialog's label counts MSLET with the pressure group.
    EXPECT_EQ(EstimateGribRequestSize(40, 30, 0, 10, 1, 1, {"MSLET"}, 1, true), 121 * 10 / 8 + 80);
    EXPECT_EQ(EstimateGribRequestSize(40, 30, 0, 10, 1, 1, {"UOGRD"}, 1), 121 * 7 / 8 + 80);
}

TEST_F(RequestMapRulesTest, ZoomInKeepsTheViewCentreAndEmptyHoursDrawOneBox)
{
    TViewerRequestMap map(ini_.get());
    map.View.ImageWidth = 800;
    map.View.ImageHeight = 600;
    // Show is not called here, so the source rectangle has to be settled by hand before its centre
    // is noted.
    map.View.FixSourceRect();
    const TMapRect before = map.View.SourceRect;
    map.State.RequestArea = TRequestArea{10, -10, 100, 120, 1, 1};
    map.ZoomIn();
    EXPECT_DOUBLE_EQ(map.View.Zoom, 2);
    EXPECT_NEAR((map.View.SourceRect.Left + map.View.SourceRect.Right) / 2.0, (before.Left + before.Right) / 2.0, 2);
    map.State.Speed = 10;
    map.State.ValidTimes.clear();
    // With a speed but no valid times there is no hour to move the area to, so the number of boxes
    // must equal that of an area standing still. The lambda changes a copy and leaves the map's
    // state alone.
    EXPECT_EQ(map.View.SelectionBoxes(map.OverlayState()).size(), map.View.SelectionBoxes([&] {
        TGribRequestState still = map.State;
        still.Speed = 0;
        return still;
    }()).size());
}

TEST_F(RequestMapRulesTest, DraggedAreaWithoutASpacingKeepsTheOneTheDialogStored)
{
    // Opened with no record, the map holds no spacing (0, 0); the dialog opened from it stores its own.
    TViewerRequestMap map(ini_.get());
    map.View.ImageWidth = 800;
    map.View.ImageHeight = 600;
    map.Show();
    ASSERT_DOUBLE_EQ(map.State.RequestArea.DLat, 0);
    const TMapPoint from = map.View.ImagePoint(50, 150), to = map.View.ImagePoint(45, 160);
    map.MouseDown(from.X, from.Y);
    map.MouseMove(to.X, to.Y);
    map.MouseUp();
    // Written between the drag and Close, as a dialog would while the map is open. Close must
    // therefore read the record again instead of relying on what Show found.
    ini_->WriteString("Loggrove", "Global Grib Parameters", "50N,45N,150E,160E,-0.5,1;3,24(24,48,72);WIND;,");
    map.Close();
    const QByteArray global = ini_->ReadString("Loggrove", "Global Grib Parameters", {});
    // mid(4) skips the four bounds and leaves the two spacings. The minus sign of -0.5 has to
    // survive as well.
    EXPECT_EQ(global.split(';').value(0).split(',').mid(4), QByteArrayList({"-0.5", "1"})) << global.constData();
    EXPECT_TRUE(global.endsWith(";3,24(24,48,72);WIND;,")) << global.constData();
    // A spacing the map was given is its own.
    map.Show();
    ASSERT_DOUBLE_EQ(map.State.RequestArea.DLat, -0.5);
    // The map now holds a spacing that is not zero, so on Close its 2 wins over the stored -0.5,
    // while DLon stays at the 1 read from the record.
    map.State.RequestArea.DLat = 2;
    const TMapPoint from2 = map.View.ImagePoint(30, 100), to2 = map.View.ImagePoint(20, 110);
    map.MouseDown(from2.X, from2.Y);
    map.MouseMove(to2.X, to2.Y);
    map.MouseUp();
    map.Close();
    EXPECT_TRUE(ini_->ReadString("Loggrove", "Global Grib Parameters", {}).split(';').value(0).endsWith(",2,1"))
        << ini_->ReadString("Loggrove", "Global Grib Parameters", {}).constData();
}

TEST_F(RequestMapRulesTest, EdgeDraggedPastTheOtherCopyStopsOnceRoundTheGlobe)
{
    TViewerRequestMap map(ini_.get());
    map.View.ImageWidth = 800;
    map.View.ImageHeight = 600;
    map.Show();
    // An area from 10E to 10W, the view scrolled to 180..540: its eastern edge dragged to 170W of
    // the next copy would make it 520 degrees wide.
    map.State.RequestArea = TRequestArea{40, 30, 10, 350, 1, 1};
    // This source rectangle runs at 8 pixels a degree: 1440 / 8 = 180 and 4320 / 8 = 540.
    // FixSourceRect follows because the rectangle was set directly.
    map.View.SourceRect = TMapRect{1440, 0, 4320, 2235};
    map.View.FixSourceRect();
    map.ShowSelection();
    const TMapPoint edge = map.View.ImagePoint(35, 350), to = map.View.ImagePoint(35, 530);
    // Pressed one pixel inside the edge. The assertion on Drag makes sure the edge was caught,
    // since otherwise the move would test another kind of drag.
    map.MouseDown(edge.X - 1, edge.Y);
    ASSERT_EQ(map.Drag, TAreaDrag::EastEdge);
    map.MouseMove(to.X, to.Y);
    map.MouseUp();
    EXPECT_DOUBLE_EQ(map.State.RequestArea.West, 10);
    // The width stops at 360, so East ends at 10 + 360 = 370 and not at 530, and West does not
    // move.
    EXPECT_DOUBLE_EQ(map.State.RequestArea.East, 370);
    EXPECT_TRUE(map.AreaChanged);
}

TEST_F(RequestMapRulesTest, SpotStoredWestOfGreenwichLandsOnTheMapWhenTheModelChanges)
{
    // The spot dialog keeps its position as box texts, western longitudes as such.
    ini_->WriteBool("Loggrove", "Grib Mode", false);
    // The literals are split after the degree byte because a hex escape takes in every hex digit
    // that follows, and would swallow the minutes "00".
    ini_->WriteString("Loggrove", "ICON Spot Parameters", "10\xB0" "00'N,122\xB0" "00'W;3,6;WIND;000,0");
    TViewerRequestMap map(ini_.get());
    map.View.ImageWidth = 800;
    map.View.ImageHeight = 600;
    map.Show();
    ASSERT_TRUE(map.SpotShown);
    map.ModelChanged("ICON");
    EXPECT_DOUBLE_EQ(map.State.SpotLat, 10);
    // The ICON record is read when the model changes, after Show, and must be folded there too:
    // 360 - 122 = 238.
    EXPECT_DOUBLE_EQ(map.State.SpotLon, 238);
    const TMapRect marker = map.View.SpotRect(map.State.SpotLat, map.State.SpotLon);
    EXPECT_GT(marker.Right, 0);
    EXPECT_LT(marker.Left, map.View.ImageWidth);
}

TEST(RequestDialogButtons, SpacingLadderIntervalAndDuration)
{
    struct Case {
        double native, value;
        bool up;
        double expected;
    };
    // The model's native spacing is the floor and 10 the top. A value between rungs goes to the
    // next rung in the chosen direction, so 3 steps down to 2, and a value of 0 steps up as if it
    // stood at the native 1.
    const Case cases[] = {
        {0.25, 0.25, true, 0.5}, {0.25, 5, true, 10},      {0.25, 10, true, 10},     {0.25, 0.5, false, 0.25},
        {0.25, 0.25, false, 0.25}, {0.08333, 0.25, true, 0.3333}, {0.08333, 0.1667, false, 0.08333},
        {1.25, 1.25, true, 2.5},   {0.7, 1, true, 1.25},    {1, 0, true, 2},          {0.5, 3, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray::number(c.native) + " " + QByteArray::number(c.value)).constData());
        EXPECT_NEAR(SpacingLadderStep(c.native, c.value, c.up), c.expected, 1e-9);
    }
    EXPECT_EQ(IntervalButtonStep(3, 3, true), 6);
    EXPECT_EQ(IntervalButtonStep(3, 3, false), 3);
    // A value off the grid moves to the next multiple of the step, here 9, and not to 7 + 3 = 10.
    EXPECT_EQ(IntervalButtonStep(3, 7, true), 9);
    EXPECT_EQ(DurationButtonStep(16, 16, true), 16);
    EXPECT_EQ(DurationButtonStep(16, 0, false), 0);
    EXPECT_EQ(DurationButtonStep(16, 3, true), 4);
}

TEST(RequestDialogButtons, TypedNumbersAtTheExtremes)
{
    // Numbers typed into the boxes at the ends of their ranges step without overflowing.
    const int most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
    EXPECT_EQ(IntervalButtonStep(6, most, true), most);
    // The result is positive: 2147483648 / 6 gives 357913941 whole steps, and one fewer is
    // 357913940 x 6 = 2147483640.
    EXPECT_EQ(IntervalButtonStep(6, least, false), 2147483640);
    EXPECT_EQ(DurationButtonStep(16, most, true), 16);
    EXPECT_EQ(DurationButtonStep(most, least, true), most);
    EXPECT_NEAR(SpacingLadderStep(0.25, 1e300, true), 10, 1e-9);
    // Stepping down from far above the ladder lands on its top rung, not on the one below it.
    EXPECT_NEAR(SpacingLadderStep(0.25, 1e300, false), 10, 1e-9);
    // An area too large to count gives an estimate of 0 in place of an overflowed number. The next
    // line checks the same for latitude.
    EXPECT_EQ(EstimateGribRequestSize(40, 30, -1e300, 1e300, 1, 1, {"PRMSL"}, 1), 0);
    EXPECT_EQ(EstimateGribRequestSize(1e300, -1e300, 0, 10, 1, 1, {"PRMSL"}, 1), 0);
    // A duration far past the model's forecast lists the hours it offers, and returns.
    const QByteArrayList offered = RequestHourList("GFS", 24, 100);
    // Without this check, two empty lists would satisfy the comparisons below.
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(RequestHourList("GFS", 24, 1e12), offered);
    EXPECT_EQ(RequestHourList("GFS", 24, 1e300), offered);
}

} // namespace
