// The GRIB parameters dialog's rules: the hour list, spacing snapping and up-downs, the interval
// and duration changes, Maxsea, the check before sending, loading, and the dialog's placement.

#include "GribParams.h"
#include "GribRequestWindowTestSupport.h"

using namespace gribwindowtest;

namespace {

class GribParamsTest : public GribWindowFixture
{
protected:
    std::unique_ptr<TGribParams> Open(const QByteArray& model)
    {
        window->State.ModelName = model;
        return std::make_unique<TGribParams>(*window, model);
    }
    // Post Request: whether the dialog sent, the lines it posted, the box it focused and its error.
    static bool Send(TGribParams& dialog, QByteArrayList& posted, TGribBox& focus, QByteArray& error)
    {
        SetGribRequestPoster([&posted](const QByteArray& line) {
            posted += line;
            return true;
        });
        focus = TGribBox::Count;
        error.clear();
        const bool sent = dialog.Send(&focus, &error);
        SetGribRequestPoster({});
        return sent;
    }
    // Post Request: the one line posted; empty (the dialog's error reported) when it refused.
    static QByteArray Post(TGribParams& dialog)
    {
        QByteArrayList posted;
        TGribBox focus;
        QByteArray error;
        const bool sent = Send(dialog, posted, focus, error);
        EXPECT_TRUE(sent) << error.constData();
        EXPECT_EQ(posted.size(), sent ? 1 : 0);
        return posted.size() == 1 ? posted.first() : QByteArray();
    }
    static QByteArray Items(const QList<TCheckItem>& items, bool tickedOnly = false)
    {
        QByteArrayList texts;
        for (const TCheckItem& item : items) {
            if (!tickedOnly || item.Checked)
                texts.append(item.Text);
        }
        return texts.join(',');
    }
};

} // namespace

TEST_F(GribParamsTest, HourListFollowsIntervalAndDuration)
{
    auto dialog = Open("GFS");
    EXPECT_EQ(window->GribParams, dialog.get());
    EXPECT_EQ(dialog->Caption, "GFS Grib Parameters");
    dialog->SetBox(TGribBox::Interval, "3");
    dialog->SetBox(TGribBox::Duration, "1");
    EXPECT_EQ(Items(dialog->Hours), "0,3,6,9,12,15,18,21,24");
    EXPECT_EQ(window->State.ForecastDays, 1);
    dialog->SetBox(TGribBox::Interval, "12");
    dialog->SetBox(TGribBox::Duration, "3");
    EXPECT_EQ(Items(dialog->Hours), "0,12,24,36,48,60,72");
    // A non-whole interval reads as 12, a non-number as the request's.
    dialog->SetBox(TGribBox::Interval, "2.5");
    EXPECT_EQ(Items(dialog->Hours), "0,12,24,36,48,60,72");
    // Only offered hours: GFS has no 26.
    dialog->SetBox(TGribBox::Interval, "13");
    EXPECT_EQ(Items(dialog->Hours), "0,13,39");
    dialog.reset();
    EXPECT_EQ(window->GribParams, nullptr);
}

TEST_F(GribParamsTest, SpacingSnapsToTheModelSteps)
{
    const struct {
        const char* model;
        const char* typed;
        const char* dlat;
        const char* dlon;
    } cases[] = {
        {"GFS", "0.3", "0.25", "0.25"},
        {"WW3", "2", "2", "2.5"},
        {"NAM", "0.33", "0.3", "0.3"},
        {"GFS", "abc", "1", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto dialog = Open(c.model);
        dialog->SetBox(TGribBox::DLat, c.typed);
        EXPECT_EQ(dialog->Box(TGribBox::DLat), c.dlat);
        EXPECT_EQ(dialog->Box(TGribBox::DLon), c.dlon);
    }
    auto dialog = Open("GFS");
    dialog->SetBox(TGribBox::DLon, "0.6");
    EXPECT_EQ(dialog->Box(TGribBox::DLon), "0.5");
    EXPECT_EQ(window->State.RequestArea.DLon, 0.5);
}

TEST_F(GribParamsTest, SpacingUpDown)
{
    auto gfs = Open("GFS");
    gfs->SetBox(TGribBox::DLat, "0.25");
    gfs->UpDown(TGribBox::DLat, false);
    EXPECT_EQ(gfs->Box(TGribBox::DLat), "0.25");
    gfs.reset();

    auto nam = Open("NAM");
    nam->SetBox(TGribBox::DLat, "0.1");
    QByteArrayList seen;
    for (int i = 0; i < 2; ++i) {
        nam->UpDown(TGribBox::DLat, true);
        seen.append(nam->Box(TGribBox::DLat));
    }
    EXPECT_EQ(seen, (QByteArrayList{"0.2", "0.3"}));
    EXPECT_EQ(nam->Box(TGribBox::DLon), "0.3");

    // Interval in model steps; duration between 0 and the longest.
    nam->SetBox(TGribBox::Interval, "7");
    nam->UpDown(TGribBox::Interval, true);
    EXPECT_EQ(nam->Box(TGribBox::Interval), "8");
    nam->SetBox(TGribBox::Duration, "0");
    nam->UpDown(TGribBox::Duration, false);
    EXPECT_EQ(nam->Box(TGribBox::Duration), "0");
    nam->SetBox(TGribBox::Duration, "3");
    nam->UpDown(TGribBox::Duration, true);
    EXPECT_EQ(nam->Box(TGribBox::Duration), "3");  // NAM ends at hour 84
    EXPECT_EQ(IntervalUpDownValue("GFS", "12", false), 11);
    EXPECT_EQ(IntervalUpDownValue("ICON-eu", "6", true), 7);  // step 0 taken as 1
}

TEST_F(GribParamsTest, LongerSpanKeepsTheTickPattern)
{
    window->State.ValidTimes = "12,24";
    auto dialog = Open("GFS");
    dialog->SetBox(TGribBox::Interval, "12");
    dialog->SetBox(TGribBox::Duration, "1");
    // All but the first ticked.
    dialog->SetHourChecked(0, false);
    dialog->SetHourChecked(1, true);
    dialog->SetHourChecked(2, true);
    dialog->SetBox(TGribBox::Duration, "2");
    EXPECT_EQ(Items(dialog->Hours, true), "12,24,36,48");
    EXPECT_TRUE(dialog->SelectAll);
    EXPECT_EQ(window->State.ValidTimes, "12,24,36,48");

    // A partial pick: the old ticks and the added hours.
    dialog->SetHourChecked(2, false);
    dialog->SetBox(TGribBox::Duration, "3");
    EXPECT_EQ(Items(dialog->Hours, true), "12,36,48,60,72");
    EXPECT_EQ(window->State.ValidTimes, "12,36,48,60,72");

    dialog->SetSelectAll(false);
    EXPECT_EQ(Items(dialog->Hours, true), "");
    dialog->SetSelectAll(true);
    EXPECT_EQ(window->State.ValidTimes, "0,12,24,36,48,60,72");
}

TEST_F(GribParamsTest, LoadingShowsTheRequest)
{
    TGribRequestState& s = window->State;
    s.ValidTimes.clear();
    s.Parameters = "NOTHING";
    s.RequestArea = {40, 30, 220, 240, -0.5, 0.5};
    s.Course = 45;
    s.Speed = 6.5;
    auto dialog = Open("GFS");
    EXPECT_EQ(Items(dialog->Hours, true), "0");
    EXPECT_EQ(Items(dialog->ParamItems, true), "MSLP");
    EXPECT_EQ(dialog->Box(TGribBox::Lat0), "40N");
    EXPECT_EQ(dialog->Box(TGribBox::Lon0), "140W");
    EXPECT_EQ(dialog->Box(TGribBox::Lon1), "120W");
    EXPECT_EQ(dialog->Box(TGribBox::DLat), "0.5");
    EXPECT_TRUE(dialog->Maxsea);
    EXPECT_EQ(dialog->Box(TGribBox::Course), "45");
    EXPECT_EQ(dialog->Box(TGribBox::Speed), "6.5");
    EXPECT_EQ(s.Speed, 6.5);  // loading the course did not overwrite it
    EXPECT_EQ(s.Parameters, "NOTHING");

    dialog->SetParamChecked(1, true);
    EXPECT_EQ(s.Parameters, "MSLP,PRMSL");
    dialog->SetMaxsea(false);
    EXPECT_EQ(s.RequestArea.DLat, 0.5);
    dialog->SetMaxsea(true);
    EXPECT_EQ(s.RequestArea.DLat, -0.5);
}

TEST_F(GribParamsTest, BoundsAreStoredOnlyWhenAllAreReadable)
{
    auto dialog = Open("GFS");
    dialog->SetBox(TGribBox::DLat, "1");
    dialog->SetBox(TGribBox::Lat0, "45N");
    dialog->SetBox(TGribBox::Lat1, "35N");
    dialog->SetBox(TGribBox::Lon0, "10W");
    dialog->SetBox(TGribBox::Lon1, "20E");
    TRequestArea a = window->State.RequestArea;
    EXPECT_EQ(a.North, 45);
    EXPECT_EQ(a.West, 350);
    EXPECT_EQ(a.East, 380);

    dialog->SetBox(TGribBox::Lat0, "xyz");
    EXPECT_EQ(window->State.RequestArea.North, 45);
    TGribBox focus = TGribBox::Count;
    QByteArray error;
    int posted = 0;
    SetGribRequestPoster([&posted](const QByteArray&) { return ++posted > 0; });
    EXPECT_FALSE(dialog->Send(&focus, &error));
    EXPECT_EQ(focus, TGribBox::Lat0);
    EXPECT_EQ(error, "Incorrect format for latitude");
    dialog->SetBox(TGribBox::Lat0, "45N");
    dialog->SetBox(TGribBox::Lon1, "");
    EXPECT_FALSE(dialog->Send(&focus, &error));
    EXPECT_EQ(focus, TGribBox::Lon1);
    EXPECT_EQ(error, "Incorrect format for longitude");
    EXPECT_EQ(posted, 0);
    dialog->SetBox(TGribBox::Lon1, "20E");
    EXPECT_TRUE(dialog->Send(&focus, &error));
    EXPECT_EQ(posted, 1);

    // The map writes the bounds without running the handlers.
    window->State.RequestArea.North = 50;
    dialog->SetBoundsFromMap(41, 38, 349, 365);
    EXPECT_EQ(dialog->Box(TGribBox::Lat0), "41N");
    EXPECT_EQ(dialog->Box(TGribBox::Lon0), "011W");
    EXPECT_EQ(window->State.RequestArea.North, 50);
}

TEST_F(GribParamsTest, AreaWithoutExtentIsNotRequested)
{
    // Request pressed before any area was dragged: the boxes read as a point at 0N 0E.
    window->State.RequestArea = {0, 0, 0, 0, 0, 0};  // as read with no stored request
    auto dialog = Open("GFS");
    QByteArrayList posted;
    TGribBox focus;
    QByteArray error;
    EXPECT_FALSE(Send(*dialog, posted, focus, error));
    EXPECT_EQ(focus, TGribBox::Lat0);
    EXPECT_EQ(error, "No area is selected: drag one on the map or enter its bounds");
    EXPECT_TRUE(posted.isEmpty());

    // Typed bounds are requested with the spacing the boxes show.
    dialog->SetBox(TGribBox::Lat0, "45N");
    dialog->SetBox(TGribBox::Lat1, "35N");
    dialog->SetBox(TGribBox::Lon0, "10W");
    dialog->SetBox(TGribBox::Lon1, "20E");
    ASSERT_TRUE(Send(*dialog, posted, focus, error));
    ASSERT_EQ(posted.size(), 1);
    const QByteArray spacing = dialog->Box(TGribBox::DLat) + ',' + dialog->Box(TGribBox::DLon);
    EXPECT_TRUE(posted.first().startsWith("GFS:45N,35N,010W,020E|" + spacing + '|')) << posted.first().constData();
}

// The first area dragged for a model without stored values (a new station) has no spacing of its
// own: Post Request sends it with the spacing the boxes show. It was refused as "No area is
// selected", the area plainly on the map.
TEST_F(GribParamsTest, DraggedAreaWithoutStoredSpacingIsRequested)
{
    window->LoadModelSettings();  // nothing stored for GFS: area and spacing 0
    ASSERT_EQ(window->State.RequestArea.DLat, 0);
    ShowMapPart({2720, 600, 2960, 900}, 10);
    Drag(At(41.3, 349.8), At(38.6, 364.7));
    auto dialog = Open("GFS");
    EXPECT_EQ(dialog->Box(TGribBox::DLat), "0.25");
    const QByteArray posted = Post(*dialog);
    EXPECT_TRUE(posted.startsWith("GFS:42N,38N,010W,005E|0.25,0.25|")) << posted.constData();
}

// WW3 shares GFS's stored request: the dialog shows GFS's quarter degree snapped to WW3's steps,
// and Post Request sends what it shows; the line asked for the quarter degree the boxes did not
// show.
TEST_F(GribParamsTest, SpacingShownIsTheSpacingSent)
{
    window->State.RequestArea = {40, 30, 220, 240, 0.25, 0.25};
    auto dialog = Open("WW3");
    EXPECT_EQ(dialog->Box(TGribBox::DLat), "1");
    EXPECT_EQ(dialog->Box(TGribBox::DLon), "1.25");
    const QByteArray posted = Post(*dialog);
    EXPECT_TRUE(posted.startsWith("WW3:40N,30N,140W,120W|1,1.25|")) << posted.constData();
}

// An area with half-degree edges (a map area snapped to half a degree): the bound boxes show the
// whole degrees the request line sends, and reading them back (a spacing edit) keeps the line. The
// boxes rounded the half away from zero and the line to the even degree, so the dialog showed 05S
// while 04S went out, and the request changed with an edit of the spacing.
TEST_F(GribParamsTest, BoundBoxesShowTheBoundsSent)
{
    const TRequestArea areas[] = {{14.5, -4.5, 4.5, 14.5, 0.5, 0.5}, {31.5, 30.5, 349.5, 355.5, 0.5, 0.5},
                                  {90, 60, 200.5, 210.5, 0.5, 0.5}};
    for (const TRequestArea& area : areas) {
        window->State.RequestArea = area;
        const QByteArray line = BuildGribRequest(window->State);
        SCOPED_TRACE(line.constData());
        auto dialog = Open("GFS");
        const QByteArray boxes = dialog->Box(TGribBox::Lat0) + ',' + dialog->Box(TGribBox::Lat1) + ','
                                 + dialog->Box(TGribBox::Lon0) + ',' + dialog->Box(TGribBox::Lon1) + '|';
        EXPECT_TRUE(line.startsWith("GFS:" + boxes)) << boxes.constData();
        dialog->SetBox(TGribBox::DLat, "1");
        EXPECT_EQ(BuildGribRequest(window->State).left(line.indexOf('|')), line.left(line.indexOf('|')));
    }
}

// An area all round the globe shows one meridian in both longitude boxes; changing a latitude or
// the spacing reads the boxes back, and equal longitudes stay all of them, as the request line
// reads them. They became an area without width, refused as "No area is selected".
TEST_F(GribParamsTest, AreaAllRoundTheGlobeKeepsItsLongitudes)
{
    const TRequestArea& a = window->State.RequestArea;
    window->State.RequestArea = {60, -60, 0, 360, 2, 2};
    auto dialog = Open("GFS");
    EXPECT_EQ(dialog->Box(TGribBox::Lon0), "000E");
    EXPECT_EQ(dialog->Box(TGribBox::Lon1), "000E");
    dialog->SetBox(TGribBox::Lat0, "70N");
    EXPECT_EQ(a.North, 70);
    EXPECT_EQ(a.West, 0);
    EXPECT_EQ(a.East, 360);
    dialog->SetBox(TGribBox::Lon0, "180W");
    dialog->SetBox(TGribBox::Lon1, "180E");
    EXPECT_EQ(a.East - a.West, 360);
    const QByteArray posted = Post(*dialog);
    EXPECT_TRUE(posted.startsWith("GFS:70N,60S,180E,180E|2,2|")) << posted.constData();
}

// A narrow area from the map: the boxes show the whole degrees round it, so a spacing edit, which
// reads the boxes back into the area, keeps it open; one meridian in both longitude boxes asked for
// all longitudes.
TEST_F(GribParamsTest, NarrowAreaStaysOpenThroughTheBoxes)
{
    const TRequestArea& a = window->State.RequestArea;
    window->State.RequestArea = {40, 30, 179.75, 180.25, 0.25, 0.25};
    auto dialog = Open("GFS");
    EXPECT_EQ(dialog->Box(TGribBox::Lon0), "179E");
    EXPECT_EQ(dialog->Box(TGribBox::Lon1), "179W");
    dialog->SetBox(TGribBox::DLat, "0.5");
    EXPECT_EQ(a.West, 179);
    EXPECT_EQ(a.East, 181);
    EXPECT_TRUE(BuildGribRequest(window->State).startsWith("GFS:40N,30N,179E,179W|0.5,0.5|"))
        << BuildGribRequest(window->State).constData();

    // Dragged on the map while the dialog is open.
    dialog->SetBoundsFromMap(40.25, 39.75, 10.75, 11.25);
    EXPECT_EQ(dialog->Box(TGribBox::Lat0), "41N");
    EXPECT_EQ(dialog->Box(TGribBox::Lat1), "39N");
    EXPECT_EQ(dialog->Box(TGribBox::Lon0), "010E");
    EXPECT_EQ(dialog->Box(TGribBox::Lon1), "012E");
    dialog->SetBox(TGribBox::DLat, "1");
    EXPECT_TRUE(BuildGribRequest(window->State).startsWith("GFS:41N,39N,010E,012E|1,1|"))
        << BuildGribRequest(window->State).constData();
}

TEST_F(GribParamsTest, DialogPlacement)
{
    const struct {
        const char* stored;
        int left;
        int top;
    } cases[] = {
        {"", 100, 250},        // beside the main window
        {"30,40", 30, 40},
        {"-5,-7", 0, 0},
        {"1900,1000", 1620, 780},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const TDialogPlace p = PlaceParamDialog(c.stored, 300, 300, 1920, 1080, 100, 200, 400);
        EXPECT_EQ(p.Left, c.left);
        EXPECT_EQ(p.Top, c.top);
    }
}
