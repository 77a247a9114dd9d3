/*
 * Runs RenderLayers with recorders in place of the drawing hooks, so the tests can check which
 * layers are stacked, in what order, and what each pass asks the drawing routines to do. Style
 * lines go in; the layer names in the image and the recorded calls come out. The hooks are shared
 * by the whole program, so the fixture saves them before each test and puts them back afterwards.
 * Recorded calls pile up over successive renders, so a test that counts them after a second render
 * has to clear them first.
 */
#include "LayerTestRecords.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct TCall {
    QByteArray Hook;
    QByteArray Layer;
    TLayerDrawRequest Request;
};

// Only its address is used, as a track list pointer that is not null. It has no content, so
// nothing may read track data through that pointer.
class RenderPassesTTrackListStandIn
{
};

// Records every hook call; restores the hooks afterwards.
class RenderPasses : public testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the first assignment below, or TearDown would restore a recorder that
        // refers to a destroyed fixture.
        saved_ = MapDrawHooks();
        // Builds a hook that notes its own label, the layer's name and the request. The label is
        // kept as a pointer, which is fine for the string literals passed here.
        const auto recorder = [this](const char* hook) {
            return [this, hook](TGribLayers&, TMapLayer& layer, const TLayerDrawRequest& request) {
                calls.push_back({hook, layer.Name, request});
            };
        };
        MapDrawHooks().DrawContours = recorder("contours");
        MapDrawHooks().DrawBarbs = recorder("barbs");
        MapDrawHooks().DrawArrows = recorder("arrows");
        MapDrawHooks().DrawSimpleArrows = recorder("simple");
        // The tracks hook receives no request, so a default one is recorded.
        MapDrawHooks().DrawTracks = [this](TGribLayers&, TMapLayer& layer) {
            calls.push_back({"tracks", layer.Name, {}});
        };
        MapDrawHooks().DrawCoastlines = nullptr;

        // Holds no records. Most tests need only the layers and requests, which the passes produce
        // from the style lines even without data.
        layers.Grib = std::make_unique<TGrib>();
        // Ten degrees each way on the 100 by 100 image.
        layers.ViewSouth = 0, layers.ViewNorth = 10, layers.ViewWest = 0, layers.ViewEast = 10;
        layers.ViewValidTime = 45000;
    }
    void TearDown() override { MapDrawHooks() = saved_; }

    QByteArrayList Stack() const
    {
        QByteArrayList names;
        for (int k = 0; k < image.LayerCount(); ++k)
            names.append(image.Layer(k)->Name);
        return names;
    }
    // Keeps the order in which the hooks were called, so an index into the result also checks the
    // drawing order.
    std::vector<TCall> CallsOf(const char* hook) const
    {
        std::vector<TCall> found;
        for (const TCall& call : calls)
            if (call.Hook == hook)
                found.push_back(call);
        return found;
    }

    TGribLayers layers;
    TMapImage image{100, 100};
    std::vector<TCall> calls;

private:
    TMapDrawHooks saved_;
};

}  // namespace

TEST_F(RenderPasses, StackOrderAfterARebuild)
{
    TTestGrid grid;
    // Only the two gradient lines get data. The other shown lines still get their layers.
    layers.Grib->AddRecord(MakeTestRecord(80, 1, 0, grid, Uniform(grid, 290)), false);
    layers.Grib->AddRecord(MakeTestRecord(11, 105, 2, grid, Uniform(grid, 290)), false);
    // The lines are deliberately not in stacking order: contours come first here but end up above
    // the fills, and WTMP follows TMP but lands below the map layer. The hidden SNOD line gets no
    // layer.
    layers.StyleList = {
        "PRMSL/102.0=1;Contours;4:1;0;255",
        "U GRD/105.10=1;barbs;1:1;variablecolor;255",
        "TMP/105.2=1;gradient;;red=30,blue=-10;128",
        "WTMP/1.0=1;gradient;;;128",
        "A PCP/1.0=1;shading;;;255",
        "WVDIR/1.0=1;arrows;2:1;0;255",
        "UOGRD/1.0=1;arrows;1:1;variablecolor;192",
        "SNOD/1.0=0",
    };
    layers.RenderLayers(image, true);
    EXPECT_EQ(Stack(), QByteArrayList({"Gradient=WTMP/1.0", "MapLayer", "Gradient=TMP/105.2", "Shading=A PCP/1.0",
                                       "GridLayer", "Contours=PRMSL/102.0", "BarbShadows=U GRD/105.10",
                                       "Barbs=U GRD/105.10", "SimpleArrow=WVDIR/1.0", "ArrowShadows=UOGRD/1.0",
                                       "Arrows=UOGRD/1.0"}));
    EXPECT_FALSE(layers.Busy);
    // Fills were drawn: temperature 16.85 C on the -10..30 ramp.
    const TMapLayer* tmp = image.Layer(2);
    // The line's opacity is kept on the layer, while the filled pixels themselves stay opaque.
    EXPECT_EQ(tmp->MasterAlpha, 128);
    EXPECT_EQ(qAlpha(tmp->Bitmap.pixel(50, 50)), 255);

    // Without rebuild the layers are cleared and redrawn in place.
    const TMapLayer* contours = image.Layer(5);
    layers.RenderLayers(image, false);
    // Finding the same pointer shows that the layer object was kept and not replaced by a new one
    // of the same name.
    EXPECT_GE(image.IndexOf(contours), 0);
    EXPECT_EQ(image.LayerCount(), 11);
    // A redraw in place ends with the grid last, whereas after a rebuild it sits at index 4, below
    // the contours.
    EXPECT_EQ(Stack().last(), "GridLayer");
}

TEST_F(RenderPasses, WhatEachPassHandsTheDrawingRoutines)
{
    layers.StyleList = {
        "PRMSL/102.0=0;Contours;4:1;0;255",
        "HGT/100.500=1;contours;60:2,5;255;192",
        "U GRD/1.0=1;gradient;;0;255",
        "TMP/105.2=1;gradient;;0;128",
        "UOGRD/1.0=1;barbs;1:1;variablecolor;255",
        "U GRD/105.10=1;barbs;2:1;variablecolor;200",
        "GUST/1.0=1;barbs;1:1;variablecolor;255",
        "WVDIR/1.0=1;arrows;3:1;0;255",
        "WVHGT/1.0=0",
        "SWDIR/1.0=1;Arrows;3:1;0;255",
        "U GRD/100.500=1;arrows;1:2;255;100",
    };
    layers.RenderLayers(image, true);
    const QByteArrayList stack = Stack();
    // Three lines that yield no such layer: a hidden one, a current drawn as barbs, and a gradient
    // that is not a wind.
    EXPECT_FALSE(stack.contains("Contours=PRMSL/102.0"));
    EXPECT_FALSE(stack.contains("Barbs=UOGRD/1.0"));
    EXPECT_FALSE(stack.contains("SimpleArrow=TMP/105.2"));

    const auto contours = CallsOf("contours");
    ASSERT_EQ(contours.size(), 1u);
    EXPECT_EQ(contours[0].Layer, "Contours=HGT/100.500");
    // The third field splits at the colon into spacing and size, and the size stops at the comma:
    // "60:2,5" gives 60 and 2.
    EXPECT_EQ(contours[0].Request.Spacing, "60");
    EXPECT_EQ(contours[0].Request.Size, "2");
    EXPECT_EQ(contours[0].Request.Colour, "255");
    EXPECT_EQ(contours[0].Request.Alpha, 192);

    const auto simple = CallsOf("simple");
    ASSERT_EQ(simple.size(), 3u);
    // A wind shown as a gradient also gets simple arrows. Their colour, opacity, spacing and size
    // are fixed, not taken from the line, whose colour is 0.
    EXPECT_EQ(simple[0].Layer, "SimpleArrow=U GRD/1.0");
    EXPECT_EQ(simple[0].Request.Name, "U GRD/1.0");
    EXPECT_EQ(simple[0].Request.Colour, "Black");
    EXPECT_EQ(simple[0].Request.Alpha, 255);
    EXPECT_EQ(simple[0].Request.Spacing, "1");
    EXPECT_EQ(simple[0].Request.Size, "1");
    EXPECT_EQ(simple[1].Layer, "SimpleArrow=WVDIR/1.0");
    EXPECT_EQ(simple[1].Request.Name, "WVDIR/1.0,WVHGT/1.0");  // the height line counts though hidden
    EXPECT_EQ(simple[1].Request.Spacing, "3");
    EXPECT_EQ(simple[2].Request.Name, "SWDIR/1.0");  // no swell line

    // Barbs: shadows first, then the barbs coloured by gust; the gust line itself is not a U name.
    const auto barbs = CallsOf("barbs");
    // Both calls come from the one U GRD/105.10 line; the UOGRD and GUST lines add none.
    ASSERT_EQ(barbs.size(), 2u);
    EXPECT_EQ(barbs[0].Layer, "BarbShadows=U GRD/105.10");
    // The shadow has its own opacity, colour and offset. The line's 200 applies only to the barbs
    // themselves.
    EXPECT_EQ(barbs[0].Request.Alpha, 128);
    EXPECT_EQ(barbs[0].Request.Colour, "0");
    EXPECT_EQ(barbs[0].Request.OffsetDown, 2);
    EXPECT_EQ(barbs[0].Request.OffsetX, -2);
    EXPECT_FALSE(barbs[0].Request.GustColours);
    EXPECT_EQ(barbs[1].Layer, "Barbs=U GRD/105.10");
    EXPECT_EQ(barbs[1].Request.Alpha, 200);
    EXPECT_EQ(barbs[1].Request.Colour, "variablecolor");
    EXPECT_EQ(barbs[1].Request.OffsetDown, 0);
    // The gust line is at another level, 1.0 against 105.10, and still switches the gust colours
    // on.
    EXPECT_TRUE(barbs[1].Request.GustColours);

    // Fixed-colour arrows have no shadows.
    const auto arrows = CallsOf("arrows");
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_EQ(arrows[0].Layer, "Arrows=U GRD/100.500");
    EXPECT_EQ(arrows[0].Request.Size, "2");
    EXPECT_EQ(arrows[0].Request.Alpha, 100);
}

TEST_F(RenderPasses, GustColoursOnlyFromAShownVariableGustLine)
{
    // Each gust line misses one condition: the first is variable but hidden, the second is shown
    // but has a fixed colour.
    for (const char* gust : {"GUST/1.0=0;barbs;1:1;variablecolor;255", "GUST/1.0=1;barbs;1:1;0;255"}) {
        SCOPED_TRACE(gust);
        // Without this the second round would also count the first round's call.
        calls.clear();
        layers.StyleList = {"U GRD/105.10=1;barbs;1:1;0;255", gust};
        layers.RenderLayers(image, true);
        const auto barbs = CallsOf("barbs");
        ASSERT_EQ(barbs.size(), 1u);  // fixed colour: no shadows
        EXPECT_FALSE(barbs[0].Request.GustColours);
    }
}

// The '#' marks a further line for the same parameter. It is dropped from the layer name and from
// the requested name, so both lines draw into one layer, one after the other.
TEST_F(RenderPasses, ExtraLineOfOneParameterSharesItsLayer)
{
    layers.StyleList = {"PRMSL/102.0=1;Contours;4:1;0;255", "PRMSL/102.0#=1;contours;2:1;255;128"};
    layers.RenderLayers(image, true);
    const auto contours = CallsOf("contours");
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_EQ(contours[0].Layer, "Contours=PRMSL/102.0");
    EXPECT_EQ(contours[1].Layer, "Contours=PRMSL/102.0");
    EXPECT_EQ(contours[1].Request.Name, "PRMSL/102.0");
    EXPECT_EQ(Stack().count("Contours=PRMSL/102.0"), 1);
}

TEST_F(RenderPasses, TracksWithoutGribDataAndGuards)
{
    TGribLayers tracksOnly;
    auto owner = std::make_shared<RenderPassesTTrackListStandIn>();
    tracksOnly.Tracks = std::shared_ptr<TTrackList>(owner, reinterpret_cast<TTrackList*>(owner.get()));
    tracksOnly.ViewSouth = 0, tracksOnly.ViewNorth = 10, tracksOnly.ViewWest = 0, tracksOnly.ViewEast = 10;
    tracksOnly.StyleList = {"PRMSL/102.0=1;Contours;4:1;0;255"};
    tracksOnly.RenderLayers(image, true);
    // Without GRIB data the contour line is ignored, and the tracks layer has nothing after the
    // equals sign.
    EXPECT_EQ(Stack(), QByteArrayList({"MapLayer", "GridLayer", "Tracks="}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Hook, "tracks");

    // With GRIB data the tracks layer is named after the last style line.
    layers.Tracks = tracksOnly.Tracks;
    // Hidden lines count for the name too, and the '#' is removed from it.
    layers.StyleList = {"PRMSL/102.0=0;Contours;4:1;0;255", "TMP/105.2#=0"};
    layers.RenderLayers(image, true);
    EXPECT_EQ(Stack().last(), "Tracks=TMP/105.2");

    // Busy, an empty image, or no base layers yet: nothing happens.
    calls.clear();
    layers.Busy = true;
    layers.RenderLayers(image, true);
    // A call turned away because of the flag must leave it set, since it belongs to the render
    // already under way.
    EXPECT_TRUE(layers.Busy);
    layers.Busy = false;
    TMapImage empty(0, 100);
    layers.RenderLayers(empty, true);
    EXPECT_EQ(empty.LayerCount(), 0);
    TGribLayers fresh;
    fresh.Grib = std::make_unique<TGrib>();
    fresh.StyleList = layers.StyleList;
    TMapImage other(50, 50);
    // Without a rebuild no base layers are created, so an image that has none stays empty.
    fresh.RenderLayers(other, false);
    EXPECT_EQ(other.LayerCount(), 0);
    // Covers the busy and the empty-image calls: tracks are still set on these layers, so a render
    // that went ahead would have recorded one.
    EXPECT_TRUE(calls.empty());

    // A pass that throws leaves the layers drawn so far and clears the busy flag.
    MapDrawHooks().DrawBarbs = [](TGribLayers&, TMapLayer&, const TLayerDrawRequest&) {
        throw std::runtime_error("barbs failed");
    };
    // One line for each of three passes, so the failing barbs have a pass before them and one
    // after.
    layers.StyleList = {"PRMSL/102.0=1;Contours;4:1;0;255", "U GRD/105.10=1;barbs;1:1;0;255",
                        "U GRD/100.500=1;arrows;1:1;0;255"};
    layers.RenderLayers(image, true);
    EXPECT_FALSE(layers.Busy);
    const QByteArrayList stack = Stack();
    EXPECT_TRUE(stack.contains("Contours=PRMSL/102.0"));
    // The barbs layer was added before its hook threw, so it stays in the stack. The arrows pass
    // comes later and is not reached.
    EXPECT_TRUE(stack.contains("Barbs=U GRD/105.10"));
    EXPECT_FALSE(stack.contains("Arrows=U GRD/100.500"));
}
