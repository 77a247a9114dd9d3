// The spot dialog's rules: the position texts both ways, parameters, interval and duration, and
// sending the spot line.

#include "GribRequestWindowTestSupport.h"
#include "SpotParams.h"

using namespace gribwindowtest;

namespace {

class SpotParamsTest : public GribWindowFixture
{
protected:
    // Fills the model name before the dialog is built. The dialog reads the window's state when it
    // opens, so a test sets its other state values before calling this. The caller owns the
    // dialog.
    std::unique_ptr<TSpotParams> Open(const QByteArray& model)
    {
        window->State.ModelName = model;
        return std::make_unique<TSpotParams>(*window, model);
    }
};

} // namespace

TEST_F(SpotParamsTest, PositionTextsBothWays)
{
    window->State.SpotLat = 45.5;
    // Longitudes are held as degrees east: 360 - 237.75 is 122.25, shown as 122 degrees 15 minutes
    // west.
    window->State.SpotLon = 237.75;
    auto dialog = Open("GFS");
    EXPECT_EQ(window->SpotParams, dialog.get());
    EXPECT_EQ(dialog->Caption, "GFS Spot-Forecast Parameters");
    EXPECT_EQ(dialog->Box(TSpotBox::Lat), "45\xB0" "30'N");
    EXPECT_EQ(dialog->Box(TSpotBox::Lon), "122\xB0" "15'W");
    // Opening the dialog only reads the state, so the map must not be redrawn until a box changes.
    EXPECT_EQ(redraws, 0);

    dialog->SetBox(TSpotBox::Lon, "122\xB0" "30'W");
    EXPECT_DOUBLE_EQ(window->State.SpotLon, 237.5);
    dialog->SetBox(TSpotBox::Lat, "10\xB0" "15'S");
    EXPECT_DOUBLE_EQ(window->State.SpotLat, -10.25);
    EXPECT_GT(redraws, 0);
    // Unreadable texts are kept as no-data values, not checked.
    dialog->SetBox(TSpotBox::Lat, "xx");
    EXPECT_EQ(window->State.SpotLat, NoValue);
    // The window holds a plain pointer to the dialog, which must be null again once the dialog is
    // gone.
    dialog.reset();
    EXPECT_EQ(window->SpotParams, nullptr);
}

TEST_F(SpotParamsTest, ParametersIntervalAndCourse)
{
    window->State.Parameters = "NONE";
    window->State.Speed = 4.5;
    auto dialog = Open("GFS");
    ASSERT_FALSE(dialog->ParamItems.isEmpty());
    // With "NONE" the first box shows as checked while the state text stays as it was. The text is
    // written at the first change, and then includes that box as well.
    EXPECT_TRUE(dialog->ParamItems.first().Checked);
    EXPECT_EQ(window->State.Parameters, "NONE");
    dialog->SetParamChecked(2, true);
    EXPECT_EQ(window->State.Parameters, "MSLP,WIND");
    EXPECT_EQ(dialog->Box(TSpotBox::Speed), "4.5");

    // The arrows stop at both ends: down from 0 stays 0, and two steps up from 15 stop at 16.
    dialog->SetBox(TSpotBox::Duration, "0");
    dialog->UpDown(TSpotBox::Duration, false);
    EXPECT_EQ(dialog->Box(TSpotBox::Duration), "0");
    dialog->SetBox(TSpotBox::Duration, "15");
    dialog->UpDown(TSpotBox::Duration, true);
    dialog->UpDown(TSpotBox::Duration, true);
    EXPECT_EQ(dialog->Box(TSpotBox::Duration), "16");
    EXPECT_EQ(window->State.ForecastDays, 16);
    dialog->SetBox(TSpotBox::Interval, "x");
    EXPECT_EQ(window->State.ForecastInterval, 12);
    dialog->SetBox(TSpotBox::Course, "270");
    EXPECT_EQ(window->State.Course, 270);
    EXPECT_EQ(window->State.Speed, 4.5);
}

TEST_F(SpotParamsTest, SendPostsTheSpotLine)
{
    QByteArrayList lines;
    // The poster replaces the real sending and its result decides what Send returns; true means
    // the line was taken.
    SetGribRequestPoster([&lines](const QByteArray& line) {
        lines.append(line);
        return true;
    });
    window->State.SpotLat = 40.5;
    // 220 degrees east is 360 - 220, or 140.0W in the line.
    window->State.SpotLon = 220;
    window->State.ForecastDays = 3;
    window->State.ForecastInterval = 6;
    window->State.Parameters = "WIND,PRMSL";
    auto dialog = Open("NAM");
    QByteArray error;
    EXPECT_TRUE(dialog->Send(&error));
    EXPECT_EQ(lines, (QByteArrayList{"Spot(NAM):40.5N,140.0W|3,6|WIND,PRMSL"}));
    SetGribRequestPoster([](const QByteArray&) { return false; });
    EXPECT_FALSE(dialog->Send(&error));
    EXPECT_FALSE(error.isEmpty());
}

// A position box the parsers cannot read (emptied, mistyped) holds the no-data value: "Send" says
// so and files nothing; the line went out with question marks for the position.
TEST_F(SpotParamsTest, SendRefusesAnUnreadablePosition)
{
    QByteArrayList lines;
    SetGribRequestPoster([&lines](const QByteArray& line) {
        lines.append(line);
        return true;
    });
    window->State.SpotLat = 40.5;
    window->State.SpotLon = 220;
    auto dialog = Open("GFS");
    QByteArray error;
    struct Case { TSpotBox box; const char* text; const char* error; };
    // The bad texts are an empty box, a letter O in place of a zero, and an unknown hemisphere
    // letter.
    for (const Case& c : {Case{TSpotBox::Lat, "", "Incorrect format for latitude"},
                          Case{TSpotBox::Lat, "4O\xB0" "30'N", "Incorrect format for latitude"},
                          Case{TSpotBox::Lon, "140\xB0" "00'X", "Incorrect format for longitude"}}) {
        SCOPED_TRACE(c.text);
        // Putting the old text back leaves one bad box per case, and lets the Send after the loop
        // succeed.
        const QByteArray kept = dialog->Box(c.box);
        dialog->SetBox(c.box, c.text);
        EXPECT_FALSE(dialog->Send(&error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(lines.isEmpty()) << lines.value(0).constData();
        dialog->SetBox(c.box, kept);
    }
    EXPECT_TRUE(dialog->Send(&error));
    // The GFS line carries no model name, unlike "Spot(NAM)" above.
    EXPECT_EQ(lines, (QByteArrayList{"Spot:40.5N,140.0W|4,12|WIND,PRMSL"}));
}
