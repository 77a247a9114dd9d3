#include "MapReadout.h"

#include "GribViewTestData.h"
#include "MapLayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Records over 20 N..0, 0..20 E valid at the reference time.
void Add(TGrib& grib, const char* name, int levelType, int level, float value, double hours = 0)
{
    grib.AddRecord(MakeMapRecord(name, levelType, level, {20, 0, -10, 10, 3, 3}, value, 45000, hours), false);
}

TReadoutContext Context(const TGrib& grib, const QByteArrayList& styles)
{
    TReadoutContext context;
    context.Grib = &grib;
    context.Styles = styles;
    context.ReferenceTime = 45000;
    context.Now = 45000.25;
    return context;
}

const TGribPoint kPoint{10, 10, 45000};

} // namespace

TEST(MapReadoutText, CursorAndStatusItems)
{
    EXPECT_EQ(CursorReadout(12.5, -30.25), "Cursor: 12\xB0" "30'N  030\xB0" "15'W");

    TGrib grib;
    // A wind from the south-west at 10 m/s; pressure in pascals; waves; 2 m air temperature.
    Add(grib, "U GRD", 105, 10, 7.0710678f);
    Add(grib, "V GRD", 105, 10, 7.0710678f);
    Add(grib, "PRMSL", 102, 0, 101320);
    Add(grib, "HTSGW", 1, 0, 2.46f);
    Add(grib, "WVDIR", 1, 0, 275);
    Add(grib, "WVPER", 1, 0, 8);
    Add(grib, "TMP", 105, 2, 293.15f);
    const QByteArrayList styles{"U GRD/105.10=1;barbs", "PRMSL/102.0=1;contours", "HTSGW/1.0=0;gradient",
                                "WVDIR/1.0=1;arrows", "TMP/105.2=1;gradient"};
    const TReadoutContext context = Context(grib, styles);
    const QByteArray readout = WeatherReadout(context, kPoint);
    // No "SeaTmp: " without a WTMP record, no "Wind80m: " without 80 m winds.
    EXPECT_EQ(readout, "Wind: 19.4@225  Press: 1013.2  AirTmp: 20.0c  WaveHt: 2.5M@275 Per= 8.0");

    const QByteArrayList hint = WeatherHintLines(context, kPoint);
    EXPECT_EQ(hint, QByteArrayList({"Wind: 19kts @ 225", "Press: 1013.2", "AirTmp: 20.0c", "Sig Wave Ht: 2.5m"}));

    // Nothing at a point outside every grid.
    EXPECT_EQ(WeatherReadout(context, TGribPoint{-40, 100, 45000}), "");
    EXPECT_TRUE(WeatherHintLines(context, TGribPoint{-40, 100, 45000}).isEmpty());
}

TEST(MapReadoutText, ShownParametersAndRadar)
{
    const QByteArrayList styles{"PRMSL/102.0=1;contours", "MSLET/102.0=0;contours", "REFC/200.0=1;gradient"};
    EXPECT_TRUE(ParameterListed(styles, "mslet"));
    EXPECT_FALSE(ParameterShown(styles, "MSLET"));
    EXPECT_TRUE(ParameterShown(styles, "PRMSL"));
    EXPECT_FALSE(ParameterListed(styles, "TMP"));

    EXPECT_NEAR(RainRateFromReflectivity(20), 0.648, 0.001);
    TGrib grib;
    Add(grib, "REFC", 200, 0, 20);
    const QByteArrayList hint = WeatherHintLines(Context(grib, styles), kPoint);
    ASSERT_EQ(hint.size(), 1);
    EXPECT_EQ(hint.at(0), "Radar: 20.0dBZ             (~1mm/hr)");
    // A shown radar without a value still gets its line.
    EXPECT_EQ(WeatherHintLines(Context(grib, styles), TGribPoint{-40, 100, 45000}), QByteArrayList({"Radar: "}));
}

TEST(MapReadoutText, WaveLinesOfTheHint)
{
    TGrib grib;
    Add(grib, "WVHGT", 1, 0, 1.5f);
    Add(grib, "WVDIR", 1, 0, 45);
    Add(grib, "WVPER", 1, 0, 8);
    Add(grib, "SWELL", 1, 0, 12.3f);
    Add(grib, "SWDIR", 1, 0, 300);
    Add(grib, "SWPER", 1, 0, 11);
    Add(grib, "DIRPW", 1, 0, 90);
    Add(grib, "PERPW", 1, 0, 9.5f);
    // Heights in four places, so a height below 10 m keeps its blank.
    EXPECT_EQ(WeatherHintLines(Context(grib, {}), kPoint),
              QByteArrayList({"Wind waves:  1.5m @045, 8.0s", "Swell: 12.3m @300, 11.0s", "Pri waves: @090, 9.5s"}));
}

TEST(MapReadoutBoat, TrackAndSecondPosition)
{
    TViewerPosition position;
    position.Latitude = 10;
    position.Longitude = 10;
    position.Course = 90;
    position.Speed = 10;
    position.Time = 45000.1;
    const std::vector<TDateTime> times{45000.5, 45000, 45000.25};
    const std::vector<TTimedPosition> track = BoatTrack(position, times);
    // The start, then 45000.25 and 45000.5 (45000 lies before the position's time).
    ASSERT_EQ(track.size(), 3u);
    EXPECT_DOUBLE_EQ(track[1].Time, 45000.25);
    EXPECT_NEAR(track[1].Longitude - 10, 10 * 0.15 * 24 / 60 / std::cos(10 * M_PI / 180), 0.01);
    EXPECT_NEAR(track[2].Latitude, 10, 1e-9);

    EXPECT_DOUBLE_EQ(BoatAtTime(position, track, 45000.25).Time, 45000.25);
    EXPECT_DOUBLE_EQ(BoatAtTime(position, track, 45000.495).Time, 45000.5); // within 0.01 day
    EXPECT_DOUBLE_EQ(BoatAtTime(position, track, 45000.05).Time, 45000.1);  // displayed before the fix

    position.Speed = 0.4;
    const std::vector<TTimedPosition> still = BoatTrack(position, times);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_DOUBLE_EQ(BoatAtTime(position, still, 45000.5).Longitude, 10);
}

TEST(MapReadoutBoat, HullAndCallout)
{
    const QPolygonF up = BoatHull(QPointF(100, 100), 0);
    EXPECT_NEAR(up.first().x(), 100, 1e-9);
    EXPECT_NEAR(up.first().y(), 80, 1e-9); // the bow points up
    const QPolygonF east = BoatHull(QPointF(100, 100), 90);
    EXPECT_NEAR(east.first().x(), 120, 1e-9);
    EXPECT_NEAR(east.first().y(), 100, 1e-9);

    // Course 45: up and to the left of the boat.
    QPoint origin;
    QPolygon callout = CalloutPolygon(QPointF(300, 200), 100, 40, 45, 600, &origin);
    ASSERT_EQ(callout.size(), 8);
    EXPECT_EQ(callout.at(1), QPoint(245, 150));
    EXPECT_EQ(callout.at(3), QPoint(185, 110));
    EXPECT_EQ(callout.at(4), QPoint(285, 110));
    EXPECT_EQ(origin, QPoint(188, 113));
    // Near the left edge it flips to below and to the right.
    callout = CalloutPolygon(QPointF(50, 200), 100, 40, 45, 600, &origin);
    EXPECT_EQ(callout.at(1), QPoint(105, 250));
    EXPECT_EQ(callout.at(3), QPoint(165, 290));
    // Course 135 opens to the right; near the top it flips down.
    callout = CalloutPolygon(QPointF(300, 60), 100, 40, 135, 600);
    EXPECT_EQ(callout.at(1), QPoint(245, 110));
}

TEST(MapReadoutBoat, DrawsTheBoatOnItsLayer)
{
    TGrib grib;
    Add(grib, "U GRD", 105, 10, 5);
    Add(grib, "V GRD", 105, 10, 0);
    Add(grib, "U GRD", 105, 10, 5, 6);
    Add(grib, "V GRD", 105, 10, 0, 6);
    TMapImage image(200, 200);
    TMapLayer* layer = image.AddLayer("boatlayer");
    layer->SetSize(200, 200);
    layer->Clear(0x00FFFFFFu);
    layer->North = 11;
    layer->West = 8;
    layer->PixelsPerDegree = 50;

    TViewerPosition position;
    position.Latitude = 10;
    position.Longitude = 10;
    position.Course = 90;
    position.Speed = 10;
    position.Time = 45000;
    DrawBoat(*layer, Context(grib, {"U GRD/105.10=1;barbs"}), position, 45000.25, 0xFFFF00FFu, true);
    const int y = int(layer->LatToPixelY(10));
    // Magenta inside the hull, the track between it and the second symbol (about 1 degree on),
    // the callout's white box.
    EXPECT_EQ(layer->Bitmap.pixel(100 + 8, y), 0xFFFF00FFu);
    const QRgb track = layer->Bitmap.pixel(125, y);
    EXPECT_EQ(qAlpha(track), 0xA0);
    EXPECT_NEAR(qRed(track), 0x50, 2);
    const QRgb later = layer->Bitmap.pixel(151 + 8, y);
    EXPECT_EQ(qAlpha(later), 0xA0);
    EXPECT_GT(qRed(later), 0xC0);
    int white = 0;
    for (int row = 0; row < 200; ++row)
        for (int column = 0; column < 200; ++column)
            white += layer->Bitmap.pixel(column, row) == 0xA0FFFFFFu;
    EXPECT_GT(white, 1000); // the callout box, not only the second hull

    // Without a position or without a GRIB set nothing is drawn.
    layer->Clear(0x00FFFFFFu);
    position.Latitude = NoValue;
    DrawBoat(*layer, Context(grib, {}), position, 45000, 0xFFFF00FFu, true);
    TReadoutContext none;
    position.Latitude = 10;
    DrawBoat(*layer, none, position, 45000, 0xFFFF00FFu, true);
    EXPECT_EQ(layer->Bitmap.pixel(100 + 8, y), 0x00FFFFFFu);
}

TEST(MapReadoutBoat, NothingDrawnPastAPole)
{
    TGrib grib;
    for (double hours : {0.0, 6.0, 12.0}) {
        Add(grib, "U GRD", 105, 10, 5, hours);
        Add(grib, "V GRD", 105, 10, 0, hours);
    }
    TMapImage image(200, 200);
    TMapLayer* layer = image.AddLayer("boatlayer");
    layer->SetSize(200, 200);
    layer->North = 81;
    layer->West = 0;
    layer->PixelsPerDegree = 10;
    const auto drawnPixels = [&](QRgb colour) {
        int count = 0;
        for (int row = 0; row < 200; ++row)
            for (int column = 0; column < 200; ++column)
                count += layer->Bitmap.pixel(column, row) == colour;
        return count;
    };

    // Due north from 80 N. At one degree an hour: 86 N after 6 hours (above the layer), past the
    // pole after 12. At 50 degrees an hour: 380 N after 6 hours, whose ordinate is that of 20 N.
    // The boat is drawn; no second symbol where the boat would be past the pole.
    struct {
        double Speed, Displayed;
        float PixelsPerDegree;
    } const cases[] = {{60, 45000.5, 10}, {3000, 45000.25, 1}};
    TViewerPosition position;
    position.Latitude = 80;
    position.Longitude = 10;
    position.Course = 0;
    position.Time = 45000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Speed);
        position.Speed = c.Speed;
        layer->PixelsPerDegree = c.PixelsPerDegree;
        layer->Clear(0x00FFFFFFu);
        DrawBoat(*layer, Context(grib, {}), position, c.Displayed, 0xFFFF00FFu, false);
        EXPECT_GT(drawnPixels(0xFFFF00FFu), 20);
        EXPECT_EQ(drawnPixels(0xA0FFFFFFu), 0);
    }

    // A boat at the pole itself has no place on the map.
    position.Latitude = 90;
    layer->Clear(0x00FFFFFFu);
    DrawBoat(*layer, Context(grib, {}), position, 45000.5, 0xFFFF00FFu, true);
    EXPECT_EQ(drawnPixels(0x00FFFFFFu), 200 * 200);
}

TEST(MapReadoutBoat, DrawnInTheTurnOfTheMapItLiesOn)
{
    // A map all round the earth from 0 E, one pixel a degree.
    TGrib grib;
    for (double hours : {0.0, 6.0, 12.0}) {
        grib.AddRecord(MakeMapRecord("U GRD", 105, 10, {20, 0, -10, 10, 3, 36}, 5, 45000, hours), false);
        grib.AddRecord(MakeMapRecord("V GRD", 105, 10, {20, 0, -10, 10, 3, 36}, 0, 45000, hours), false);
    }
    TMapImage image(360, 200);
    TMapLayer* layer = image.AddLayer("boatlayer");
    layer->SetSize(360, 200);
    layer->North = 60;
    layer->West = 0;
    layer->PixelsPerDegree = 1;
    const auto count = [&](int from, int to, auto test) {
        int n = 0;
        for (int row = 0; row < 200; ++row)
            for (int column = from; column < to; ++column)
                n += test(layer->Bitmap.pixel(column, row));
        return n;
    };
    const auto boat = [](QRgb c) { return c == 0xFFFF00FFu; };
    const auto track = [](QRgb c) { return qAlpha(c) == 0xA0 && qBlue(c) == 0xFF && qRed(c) < 0x60; };

    TViewerPosition position;
    position.Latitude = 10;
    position.Time = 45000;
    position.Course = 270;
    // 30 W lies 330 degrees east of the map's west edge; standing still.
    position.Longitude = -30;
    position.Speed = 0;
    layer->Clear(0x00FFFFFFu);
    DrawBoat(*layer, Context(grib, {}), position, 45000, 0xFFFF00FFu, false);
    EXPECT_GT(count(320, 340, boat), 20);

    // 175 W going west at 240 knots: the track runs from 185 E to 137 E (12 hours), not across
    // the whole map from its left edge.
    position.Longitude = -175;
    position.Speed = 240 * std::cos(10 * M_PI / 180);
    layer->Clear(0x00FFFFFFu);
    DrawBoat(*layer, Context(grib, {}), position, 45000, 0xFFFF00FFu, false);
    EXPECT_GT(count(180, 190, boat), 20);
    EXPECT_GT(count(140, 160, track), 20);
    EXPECT_EQ(count(0, 130, track), 0);
}
