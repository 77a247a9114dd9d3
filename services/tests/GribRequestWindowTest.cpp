// The request window's rules: area selection with snapping, edge grabs, pointer modes, the size
// estimate and target size, the status line, the per-model and window settings, and sending.

#include "GribRequestWindowTestSupport.h"

#include "IniFile2.h"
#include "Mail.h"
#include "NumberText.h"

using namespace gribwindowtest;

namespace {

// Drives the window's rules directly, without widgets. ShowEurope works with 8 bitmap pixels a
// degree, so 2720 is longitude 340 and 2960 is 370. At ten image pixels each, a degree of
// longitude is 80 image pixels, and the two-pixel offsets used in the edge tests are a small
// fraction of a degree.
class GribRequestWindowTest : public GribWindowFixture
{
protected:
    // Ten image pixels a bitmap pixel around the western Mediterranean (lon 340..370).
    void ShowEurope() { ShowMapPart({2720, 600, 2960, 900}, 10); }
};

} // namespace

TEST_F(GribRequestWindowTest, NewAreaSnapsToTheSpacingWithinTheModelSteps)
{
    ShowEurope();
    // A new area grows outward to the snapping step, so it never cuts off what was dragged. At
    // step 1, 41.3 goes up to 42 and 38.6 down to 38; at 0.25 they become 41.5 and 38.5. The step
    // is the spacing held between 0.25 and 1, so 0.1 snaps like 0.25 and 2 snaps like 1.
    const struct {
        double spacing;
        TRequestArea expected;
    } cases[] = {
        {1, {42, 38, 349, 365, 1, 1}},
        {0.25, {41.5, 38.5, 349.75, 364.75, 0.25, 0.25}},
        {0.1, {41.5, 38.5, 349.75, 364.75, 0.1, 0.1}},  // below the native 0.25
        {2, {42, 38, 349, 365, 2, 2}},                   // beyond the snapping step 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spacing);
        // Clears the area left by the previous case, so that the drag starts a new one instead of
        // taking hold of an old edge.
        window->EraseSelection();
        window->State.RequestArea = {0, 0, 0, 0, c.spacing, c.spacing};
        Drag(At(41.3, 349.8), At(38.6, 364.7));
        const TRequestArea& a = window->State.RequestArea;
        EXPECT_DOUBLE_EQ(a.North, c.expected.North);
        EXPECT_DOUBLE_EQ(a.South, c.expected.South);
        EXPECT_DOUBLE_EQ(a.West, c.expected.West);
        EXPECT_DOUBLE_EQ(a.East, c.expected.East);
        EXPECT_TRUE(window->SelectionShown);
    }
}

TEST_F(GribRequestWindowTest, GrabbingAnEdgeMovesOnlyThatEdge)
{
    ShowEurope();
    window->State.RequestArea = {42, 38, 349, 365, 1, 1};
    window->ShowSelection();
    const TMapPoint west = At(40, 349);
    // Two pixels inside the west edge, dragged two degrees east.
    Drag({west.X + 2, west.Y}, At(40, 351.2));
    // Only the grabbed edge follows the pointer; the opposite edge and the other axis keep their
    // values.
    EXPECT_EQ(window->State.RequestArea.West, 351);
    EXPECT_EQ(window->State.RequestArea.East, 365);
    EXPECT_EQ(window->State.RequestArea.North, 42);

    const TMapPoint north = At(42, 358);
    // Image y grows downward, so adding 2 lands just inside the north edge.
    Drag({north.X, north.Y + 2}, At(43.1, 358));
    // A moved edge is not rounded outward as a new area is: 43.1 gives 43, where a new area would
    // give 44.
    EXPECT_EQ(window->State.RequestArea.North, 43);
    EXPECT_EQ(window->State.RequestArea.South, 38);

    // Inside, away from the edges: the whole area moves in whole steps.
    Drag(At(40, 358), At(39.2, 360.4));
    // The shift is rounded, not the edges: 2.4 degrees east becomes 2 and 0.8 south becomes 1. The
    // area was 43 to 38 and 351 to 365, and its size stays the same. East may pass 360.
    const TRequestArea& a = window->State.RequestArea;
    EXPECT_EQ(a.West, 353);
    EXPECT_EQ(a.East, 367);
    EXPECT_EQ(a.North, 42);
    EXPECT_EQ(a.South, 37);
}

// An edge dragged past the opposite one: the request is the area drawn between the two edges. It
// kept West above East (North below South), which the request line reads as every longitude
// outside the drawn box, and the box could no longer be grabbed.
TEST_F(GribRequestWindowTest, EdgeDraggedPastTheOtherKeepsTheAreaDrawn)
{
    ShowEurope();
    // A reference to the live state, so the later assignments and drags show through it.
    const TRequestArea& a = window->State.RequestArea;
    window->State.RequestArea = {42, 38, 349, 355, 1, 1};
    window->ShowSelection();
    const TMapPoint west = At(40, 349);
    // Press, move and release are sent separately here, because the state is also checked in the
    // middle of the drag.
    window->MouseDown(west.X + 2, west.Y);
    const TMapPoint past = At(40, 358.2);
    window->MouseMove(past.X, past.Y);
    // The fixed edge at 355 is now the western one, and the dragged edge, 358.2 rounded to 358,
    // has become East.
    EXPECT_EQ(a.West, 355);
    EXPECT_EQ(a.East, 358);
    // Back again within the same drag: the east edge stays where it was.
    const TMapPoint back = At(40, 351.1);
    window->MouseMove(back.X, back.Y);
    window->MouseUp();
    // The drag has to remember its fixed edge: once the pointer is west of 355 again, 355 returns
    // to being East and the dragged edge is West at 351.
    EXPECT_EQ(a.West, 351);
    EXPECT_EQ(a.East, 355);

    window->State.RequestArea = {42, 38, 349, 355, 1, 1};
    window->ShowSelection();
    const TMapPoint north = At(42, 352);
    Drag({north.X, north.Y + 2}, At(36.2, 352));
    // The same exchange on the other axis: the north edge goes to 36, below the fixed 38, so 38
    // becomes North.
    EXPECT_EQ(a.North, 38);
    EXPECT_EQ(a.South, 36);
    // The line lists north, south, west, east. 349 is 360 - 349 = 11 west and 355 is 5 west, both
    // written with three digits.
    EXPECT_TRUE(BuildGribRequest(window->State).startsWith("GFS:38N,36N,011W,005W|")) << BuildGribRequest(window->State).constData();

    // The area can be grabbed again.
    const TMapPoint east = At(37, 355);
    Drag({east.X - 2, east.Y}, At(37, 357.1));
    EXPECT_EQ(a.West, 349);
    EXPECT_EQ(a.East, 357);
}

TEST_F(GribRequestWindowTest, PointerModes)
{
    // The space bar pans whatever the tool. Alt turns Select and Spot into Pan, and Pan into
    // Select. With both held the space bar wins, as the last case shows.
    const struct {
        TMapTool tool;
        bool space;
        bool alt;
        TPointerMode mode;
    } cases[] = {
        {TMapTool::Select, false, false, TPointerMode::Select}, {TMapTool::Select, true, false, TPointerMode::Pan},
        {TMapTool::Select, false, true, TPointerMode::Pan},     {TMapTool::Pan, false, false, TPointerMode::Pan},
        {TMapTool::Pan, false, true, TPointerMode::Select},     {TMapTool::Spot, false, false, TPointerMode::Spot},
        {TMapTool::Spot, false, true, TPointerMode::Pan},       {TMapTool::Pan, true, true, TPointerMode::Pan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.tool) << c.space << c.alt);
        window->Tool = c.tool;
        window->SpaceHeld = c.space;
        window->AltHeld = c.alt;
        EXPECT_EQ(window->PointerMode(), c.mode);
    }

    // Panning with the space bar held moves the map, not the area.
    ShowEurope();
    // The loop leaves AltHeld set from its last case. That does not matter here, because the held
    // space bar decides first.
    window->Tool = TMapTool::Select;
    window->SpaceHeld = true;
    window->State.RequestArea = {42, 38, 349, 365, 1, 1};
    const TMapRect before = window->View.SourceRect;
    Drag({1000, 1000}, {900, 1000});
    EXPECT_EQ(window->State.RequestArea.West, 349);
    EXPECT_NE(window->View.SourceRect, before);
    EXPECT_GT(redraws, 0);
}

TEST_F(GribRequestWindowTest, SizeEstimateAndStatusLine)
{
    TGribRequestState& s = window->State;
    s.RequestArea = {40, 30, 220, 230, 1, 1};
    s.Parameters = "WIND,prmsl";
    s.ValidTimes = "24,48,72";
    EXPECT_EQ(window->EstimateGribSize(), 2081);
    // No estimate is given for this spacing; the result is 0 rather than a huge number.
    s.RequestArea.DLat = 0.01;
    EXPECT_EQ(window->EstimateGribSize(), 0);
    // The sign of DLat is only a marker, so -1 must give the same size as 1.
    s.RequestArea.DLat = -1;  // Maxsea counts by size
    EXPECT_EQ(window->EstimateGribSize(), 2081);

    window->ShowSelection();
    window->UpdateParamLabel();
    // The literals are split after \xB0 because a hex escape takes every hex digit that follows,
    // and would swallow the "00". The size is rounded up: 2081 bytes is just over 2 KB and shows
    // as 3KB. The negative DLat still reads as 1.
    EXPECT_EQ(label, "GFS: 40\xB0" "00'N-30\xB0" "00'N, 140\xB0" "00'W-130\xB0" "00'W (1x1 deg)   Approx size: 3KB");

    window->EraseSelection();
    s.SpotLat = 45.5;
    s.SpotLon = 237.75;
    window->ShowSpot();
    window->PointerX = 12;
    window->PointerY = 34;
    window->UpdateParamLabel();
    // 237.75 east is 122.25 west, and the quarter degree is shown as 15 minutes. The pointer
    // position follows in brackets.
    EXPECT_EQ(label, "Spot (GFS): 45\xB0" "30'N , 122\xB0" "15'W (12, 34)");
}

TEST_F(GribRequestWindowTest, TargetSizeAdjustsTheSpacing)
{
    TGribRequestState& s = window->State;
    s.RequestArea = {60, 20, 300, 340, 0.25, 0.25};
    s.Parameters = "WIND,PRMSL";
    s.ValidTimes = "24,48,72";
    window->TargetSizeText = "10";
    // While the option is off the call changes nothing and returns false, even with a target text
    // present.
    EXPECT_FALSE(window->AdjustToTargetSize());  // off
    EXPECT_EQ(s.RequestArea.DLat, 0.25);

    window->TargetSizeEnabled = true;
    EXPECT_GT(window->EstimateGribSize(), 11 * 1024);
    EXPECT_TRUE(window->AdjustToTargetSize());
    // The target text is in kilobytes. The check allows one above the target of 10.
    EXPECT_LE(window->EstimateGribSize(), 11 * 1024);
    EXPECT_GT(s.RequestArea.DLat, 0.25);
    // Both spacings are set to the same value, so the grid stays square in degrees.
    EXPECT_EQ(s.RequestArea.DLat, s.RequestArea.DLon);

    // Finer again for a bigger target, the Maxsea sign kept.
    s.RequestArea.DLat = -s.RequestArea.DLat;
    window->TargetSizeText = "200";
    EXPECT_TRUE(window->AdjustToTargetSize());
    EXPECT_LT(s.RequestArea.DLat, 0);
    // However large the target, the spacing does not get finer than 0.25.
    EXPECT_GE(std::abs(s.RequestArea.DLat), 0.25);

    // The coarsening stops at 0.4 of the area.
    s.RequestArea = {21, 20, 300, 301, 0.25, 0.25};
    s.Parameters = "WIND,WIND,WIND,WIND,WIND,WIND";
    // Expands to 384 / 3 + 1 = 129 hours. With six parameters on top, 1 KB is out of reach, so the
    // coarsening runs until its own limit stops it. The area is one degree each way, which puts
    // that limit at 0.4.
    s.ValidTimes = ExpandRangeList("0,3..384");
    window->TargetSizeText = "1";
    window->AdjustToTargetSize();
    EXPECT_LE(s.RequestArea.DLat, 0.5);
}

TEST_F(GribRequestWindowTest, ModelSettingsWorkedExample)
{
    // Show loads the saved settings into the state, so the test's values must be set after it.
    window->Show();
    TGribRequestState& s = window->State;
    s.RequestArea = {40, 30, 220, 240, 0.5, 0.5};
    s.ValidTimes = "0,3,6,9,12";
    s.ForecastDays = 4;
    s.ForecastInterval = 12;
    s.Parameters = "WIND,PRMSL";
    window->Close();
    // The fields, split by semicolons, are the area with its spacings, the days and interval with
    // the hours in brackets, the parameters, and course and speed. Evenly spaced hours are
    // shortened: 0,3,6,9,12 becomes 0,3..12.
    EXPECT_EQ(Ini("GFS Grib Parameters"), "40,30,220,240,0.5,0.5;4,12(0,3..12);WIND,PRMSL;000,0.0");
    EXPECT_EQ(Ini("Grib Selection"), "40N,30N,140W,120W,0.5,0.5");
    EXPECT_EQ(Ini("Grib Model"), "GFS");
    EXPECT_EQ(Ini("Grib Course/speed"), "000,0.0");
    EXPECT_EQ(Ini("Grib Target Size"), "10");

    // A second window has its own state, so what it shows can only have come from the saved
    // settings. The shortened hours come back as the full list.
    TGribRequestWindow again;
    again.Show();
    EXPECT_EQ(again.State.RequestArea.North, 40);
    EXPECT_EQ(again.State.RequestArea.West, 220);
    EXPECT_EQ(again.State.ValidTimes, "0,3,6,9,12");
    EXPECT_EQ(again.State.ForecastDays, 4);
    EXPECT_TRUE(again.SelectionShown);
}

TEST_F(GribRequestWindowTest, ModelChangesSaveAndLoadPerModel)
{
    window->Show();
    window->ModelChanged("WW3");
    window->State.RequestArea = {10, 0, 300, 310, 1, 1.25};
    // A model change first saves the state under the old model's key and then loads the new one,
    // so the WW3 values end up under GFS.
    window->ModelChanged("ICON");
    // WW3 shares the GFS key.
    EXPECT_TRUE(Ini("GFS Grib Parameters").startsWith("10,0,300,310,1,1.25;"));
    const TGribRequestState& s = window->State;
    EXPECT_EQ(s.ModelName, "ICON");
    // Nothing is saved for ICON, so the area is empty and the rest takes defaults. The WW3 area
    // must not carry over.
    EXPECT_EQ(s.RequestArea.North, 0);
    EXPECT_EQ(s.RequestArea.East, 0);
    EXPECT_EQ(s.ValidTimes, GetModelDefaultHours("ICON"));
    EXPECT_EQ(s.Parameters, GetModelDefaultParameters("ICON"));
    EXPECT_EQ(s.ForecastDays, 3);
    EXPECT_EQ(s.ForecastInterval, 24);

    // Spot mode without saved values.
    window->SelectTool(TMapTool::Spot);
    EXPECT_FALSE(window->State.GribMode);
    EXPECT_TRUE(window->SpotShown);
    EXPECT_FALSE(window->SelectionShown);
    EXPECT_EQ(s.SpotLat, 0);
    EXPECT_EQ(s.SpotLon, 0);
    // Spot mode has defaults of its own, 5 days at 6 hours, and leaves the list of hours empty.
    EXPECT_EQ(s.ForecastDays, 5);
    EXPECT_EQ(s.ForecastInterval, 6);
    EXPECT_TRUE(s.ValidTimes.isEmpty());
    // Switching to the spot tool saved the area settings first, even though the area was still
    // empty.
    EXPECT_TRUE(Ini("ICON Grib Parameters").startsWith("0,0,0,0,"));
}

TEST_F(GribRequestWindowTest, OpeningInSpotModeKeepsTheSavedArea)
{
    // Show reads the mode, so it has to be stored beforehand.
    UserIni->WriteBool(LoggroveSection, "Grib Mode", false);
    UserIni->WriteString(LoggroveSection, "GFS Grib Parameters", "40,30,220,240,0.5,0.5;4,12(0,3..12);WIND;000,0.0");
    UserIni->WriteString(LoggroveSection, "GFS Spot Parameters", "45.5,237.8;3,6;WIND;000,0.0");
    window->Show();
    EXPECT_TRUE(window->SpotShown);
    EXPECT_FALSE(window->SelectionShown);
    EXPECT_EQ(window->State.SpotLat, 45.5);
    window->Close();
    // Closing in spot mode must write only the spot settings. Writing the area too would replace
    // the saved one with an area that was not loaded.
    EXPECT_EQ(Ini("GFS Grib Parameters"), "40,30,220,240,0.5,0.5;4,12(0,3..12);WIND;000,0.0");
    EXPECT_EQ(Ini("GFS Spot Parameters"), "45.5,237.8;3,6;WIND;000,0.0");
    EXPECT_TRUE(Ini("Grib Selection").isEmpty());
}

TEST_F(GribRequestWindowTest, ShowReadsTheWindowSettings)
{
    UserIni->WriteString(LoggroveSection, "Grib Model", "nam");
    // The key is stored with this spelling; changing it would lose the user's saved zoom. The
    // value 0.05 is too small and is raised to 1, which shows the whole 2880 by 2235 bitmap.
    UserIni->WriteString(LoggroveSection, "Grib Zooom", "0.05");
    // The pair is separated by a semicolon here, while Close writes it with a comma.
    UserIni->WriteString(LoggroveSection, "Grib Course/speed", "090;6.5");
    UserIni->WriteString(LoggroveSection, "Grib Target Size", "25");
    UserIni->WriteBool(LoggroveSection, "Grib Target Enabled", true);
    window->Show();
    // The model name is matched without regard to case and held in its own spelling. An unknown
    // name falls back to GFS, as the second window shows.
    EXPECT_EQ(window->State.ModelName, "NAM");
    EXPECT_EQ(window->View.Zoom, 1);
    EXPECT_EQ(window->View.SourceRect, (TMapRect{0, 0, 2880, 2235}));
    EXPECT_EQ(window->State.Course, 90);
    EXPECT_EQ(window->State.Speed, 6.5);
    EXPECT_EQ(window->TargetSizeText, "25");
    EXPECT_TRUE(window->TargetSizeEnabled);

    UserIni->WriteString(LoggroveSection, "Grib Model", "nothing");
    UserIni->WriteString(LoggroveSection, "Grib Zooom", "2");
    UserIni->WriteString(LoggroveSection, "Grib Scroll", "100,50");
    TGribRequestWindow other;
    other.Show();
    EXPECT_EQ(other.State.ModelName, "GFS");
    // The scroll setting gives the first two numbers. The others are the bitmap size divided by
    // the zoom: 2880 / 2 = 1440, and 2235 / 2 = 1117.5 rounded to 1118.
    EXPECT_EQ(other.View.SourceRect, (TMapRect{100, 50, 1440, 1118}));
}

TEST_F(GribRequestWindowTest, SendingFilesTheLineInTheWaitingRequest)
{
    TGribRequestState& s = window->State;
    s.RequestArea = {40, 30, 220, 240, 0.5, 0.5};
    s.ValidTimes = "24,48,72";
    s.Parameters = "WIND,PRMSL";
    // No poster has been set in this test yet, so the line is filed in the outbox, with "send " in
    // front of it.
    ASSERT_TRUE(window->SendGribRequest());
    const QByteArrayList files = OutboxFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(BodyOf(files.first()).contains("send GFS:40N,30N,140W,120W|0.5,0.5|24,48,72|WIND,PRMSL"));

    QByteArrayList lines;
    SetGribRequestPoster([&lines](const QByteArray& line) {
        lines.append(line);
        return true;
    });
    s.ModelName = "NAM";
    s.SpotLat = 40.5;
    s.SpotLon = 220;
    s.ForecastDays = 3;
    s.ForecastInterval = 6;
    ASSERT_TRUE(window->SendSpotRequest());
    // A spot request carries days and interval, 3,6, instead of the list of hours still held in
    // the state. Its position is written with one decimal.
    EXPECT_EQ(lines, (QByteArrayList{"Spot(NAM):40.5N,140.0W|3,6|WIND,PRMSL"}));

    SetGribRequestPoster([](const QByteArray&) { return false; });
    // A refusal by the poster is handed back to the caller as a failed send.
    EXPECT_FALSE(window->SendGribRequest());
}

TEST_F(GribRequestWindowTest, ModeButtonsCloseTheOtherDialog)
{
    int gribOpen = 0;
    int gribClose = 0;
    int spotClose = 0;
    // The hooks stand in for the real dialogs, so the test counts what the window asks for without
    // creating any widget.
    window->Hooks.OpenGribDialog = [&] { ++gribOpen; };
    window->Hooks.CloseGribDialog = [&] { ++gribClose; };
    window->Hooks.CloseSpotDialog = [&] { ++spotClose; };
    window->Show();
    window->ParamButtonClick();
    EXPECT_EQ(gribOpen, 1);
    window->SelectTool(TMapTool::Spot);
    EXPECT_EQ(gribClose, 1);
    window->SelectTool(TMapTool::Spot);  // already in spot mode
    // Choosing the mode that is already active must not ask for the dialog to be closed again.
    EXPECT_EQ(gribClose, 1);
    window->SelectTool(TMapTool::Select);
    EXPECT_EQ(spotClose, 1);
    // Back in area mode the selection is drawn again, without a further call to ShowSelection.
    EXPECT_TRUE(window->SelectionShown);
}
