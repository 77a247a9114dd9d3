/*
 * Feeds track text to TTrackList and checks how it is split into tracks, which style, colour and
 * size each gets, the bounds over them and the pixels they paint. Most tests pass lines straight
 * to AddFromLines; the file tests go through LoadFromFiles, which clears the list first. The
 * points mode is a flag the caller owns and passes by reference, so it carries from one file to
 * the next within a load. Drawing goes through a global hook that the drawing test installs and
 * clears again.
 */
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "Track.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Text that ends in a newline yields one last empty line, so the parser also meets a blank line at
// the end of such inputs.
QByteArrayList Lines(const char* text)
{
    return QByteArray(text).split('\n');
}

// One points flag, initially off, serves the whole call, so the files behave as one load and
// separate calls do not affect each other.
TTrackList Read(std::initializer_list<const char*> files)
{
    TTrackList list;
    bool pointsMode = false;
    for (const char* file : files)
        list.AddFromLines(Lines(file), pointsMode);
    return list;
}

bool WriteText(const QByteArray& path, const QByteArray& text)
{
    // Opened without text mode, so the CR LF pairs and byte order mark reach the file exactly as
    // given.
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace

TEST(TrackRead, HeadersPointsModeAndBreaks)
{
    const char* threePositions = "Name,Lat,Lon\nA,10,20\nB,11,21\nC,12.5,-22.25\n";
    // Each case lists the expected number of points per track, in order. In "malformed position
    // splits", 3,x ends the track holding 1,2 and 5,6 starts another, giving {1, 1}. In the size 8
    // case the first row turns points mode on, so its three positions and the two of the next file
    // become five tracks.
    const struct {
        const char* name;
        std::vector<const char*> files;
        std::vector<int> pointsPerTrack;
    } cases[] = {
        {"one line of three positions", {threePositions}, {3}},
        {"points line first", {"points\nName,Lat,Lon\nA,10,20\nB,11,21\nC,12,22\n"}, {1, 1, 1}},
        {"blank line splits", {"Lat,Lon\n1,2\n3,4\n\n5,6\n7,8\n9,10\n"}, {2, 3}},
        {"malformed position splits", {"Lat,Lon\n1,2\n3,x\n5,6\n"}, {1, 1}},
        {"second header starts a new run", {"Lat,Lon\n1,2\n3,4\nLON,LAT\n5,6\n"}, {2, 1}},
        {"no header, no tracks", {"1,2\n3,4\n"}, {}},
        {"quoted header fields", {"\"Lat\",\"Lon\"\n\"1\",\"2\"\n3,4\n"}, {2}},
        {"missing column", {"Lat,Longitude\n1,2\n3,4\n"}, {}},
        {"size 8 switches points mode for the rest of the load",
         {"Lat,Lon,Size\n1,2,8\n3,4\n5,6\n", "Lat,Lon\n7,8\n9,10\n"}, {1, 1, 1, 1, 1}},
        {"points line carries into the next file", {"Points\n", "Lat,Lon\n7,8\n9,10\n"}, {1, 1}},
        {"a huge number is no position", {"Lat,Lon\n1,2\n1" "000000000000000000000000000000000000000000000,4\n5,6\n"}, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTrackList list;
        // Declared outside the file loop so that the mode survives from file to file, but inside
        // the case loop so that no case inherits it.
        bool pointsMode = false;
        for (const char* file : c.files)
            list.AddFromLines(Lines(file), pointsMode);
        std::vector<int> counts;
        for (const TTrack& track : list.Tracks)
            counts.push_back(int(track.Points.size()));
        // Comparing the whole vector checks the number of tracks as well as their lengths.
        EXPECT_EQ(counts, c.pointsPerTrack);
    }

    const TTrackList one = Read({threePositions});
    ASSERT_EQ(one.Count(), 1);
    EXPECT_FLOAT_EQ(one.Tracks[0].Points[2].Latitude, 12.5f);
    EXPECT_FLOAT_EQ(one.Tracks[0].Points[2].Longitude, -22.25f);
    // Without colour and size columns a track is opaque black with size 0.
    EXPECT_EQ(one.Tracks[0].Colour, 0xFF000000u);
    EXPECT_EQ(one.Tracks[0].Size, 0);
}

TEST(TrackRead, FirstPositionGivesStyleColourAndSize)
{
    const TTrackList list = Read({"Lat,Lon,Style,Color,Size,Width\n"
                                  "1,2,Dashed,Red,,3\n3,4,Box,Blue,9,9\n\n"
                                  "5,6,square,\"0,128,255\",8,\n"
                                  "7,8,nonsense,lime\n"});
    // The blank line ends the first track. The size of 8 then turns points mode on, so the last
    // row becomes a track of its own without a blank line before it.
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Tracks[0].Style, tsDashed);
    EXPECT_EQ(list.Tracks[0].Colour, 0xFFFF0000u);
    // The size field is empty, so the width stands in. The second row's Box, Blue and 9 are
    // ignored because the track already has its first position.
    EXPECT_EQ(list.Tracks[0].Size, 3);  // the width
    EXPECT_EQ(list.Tracks[0].Points.size(), 2u);
    EXPECT_EQ(list.Tracks[1].Style, tsSquare);
    EXPECT_EQ(list.Tracks[1].Colour, 0xFF0080FFu);
    EXPECT_EQ(list.Tracks[1].Size, 8);
    // An unknown style word falls back to solid without spoiling the colour beside it.
    EXPECT_EQ(list.Tracks[2].Style, tsSolid);
    EXPECT_EQ(list.Tracks[2].Colour, 0xFF00FF00u);
}

TEST(TrackRead, StyleWordsAndColourTexts)
{
    // Case is ignored but whole words must match: "Dots" is 2 while "Dot" is 4, and "Boxes" falls
    // back to 0 like the empty text.
    const struct {
        const char* word;
        int style;
    } styles[] = {{"solid", 0}, {"LINE", 0}, {"Dashed", 1}, {"dotted", 2}, {"Dots", 2}, {"Diamond", 3}, {"mark", 3},
                  {"Dot", 4},   {"circle", 4}, {"Round", 4}, {"Square", 5}, {"box", 5}, {"Boxes", 0}, {"", 0}};
    for (const auto& s : styles) {
        SCOPED_TRACE(s.word);
        EXPECT_EQ(ParseTrackStyle(s.word), s.style);
    }
    // Unreadable colours give opaque black. Components above 255 wrap, so 257, 256, 258 becomes 1,
    // 0, 2, but a negative one rejects the whole triple. Alpha is taken from the number within its
    // text: 50% of 255 rounds to 128 (0x80), 999 is capped at 255, and an empty text means opaque.
    const struct {
        const char* text;
        const char* alpha;
        quint32 argb;
    } colours[] = {
        {"Black", "", 0xFF000000u},      {"dimgrey", "", 0xFF3F3F3Fu},    {"GRAY", "", 0xFF7F7F7Fu},
        {"LightGray", "", 0xFFBFBFBFu},  {"white", "", 0xFFFFFFFFu},      {"Maroon", "", 0xFF7F0000u},
        {"Green", "", 0xFF007F00u},      {"Olive", "", 0xFF7F7F00u},      {"Navy", "", 0xFF00007Fu},
        {"Purple", "", 0xFF7F007Fu},     {"Teal", "", 0xFF007F7Fu},       {"Yellow", "", 0xFFFFFF00u},
        {"Fuchsia", "", 0xFFFF00FFu},    {"aqua", "", 0xFF00FFFFu},
        {"255", "", 0xFFFF0000u},        // Windows colour 0x0000FF: red
        {"16711680", "", 0xFF0000FFu},   // 0xFF0000: blue
        {"0", "", 0xFF000000u},          {"-5", "", 0xFF000000u},
        {"1,2,3", "", 0xFF010203u},      {"257, 256 ,258", "", 0xFF010002u},
        {"1,-2,3", "", 0xFF000000u},     {"1,2", "", 0xFF000000u},         {"Orange", "", 0xFF000000u},
        {"Red", "128", 0x80FF0000u},     {"Red", "50%", 0x80FF0000u},      {"Red", "999", 0xFFFF0000u},
        {"Red", "alpha 100", 0x64FF0000u},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE((QByteArray(c.text) + " / " + c.alpha).constData());
        EXPECT_EQ(ParseTrackColor(c.text, c.alpha), c.argb);
    }
}

TEST(TrackRead, BoundsStayNarrowAcrossTheDateLine)
{
    float north = 0, south = 0, west = 0, east = 0;
    Read({"Lat,Lon\n10,179\n-5,-179\n12,178\n"}).GetBounds(north, south, west, east);
    EXPECT_FLOAT_EQ(north, 12);
    EXPECT_FLOAT_EQ(south, -5);
    EXPECT_FLOAT_EQ(west, 178);
    // -179 is counted as 181, one turn up, which keeps the box 3 degrees wide instead of 358. East
    // may therefore exceed 180.
    EXPECT_FLOAT_EQ(east, 181);

    Read({"Lat,Lon\n10,-179\n11,179\n"}).GetBounds(north, south, west, east);
    // Here the first point is -179, so 179 is moved down to -181; the box stays on the side where
    // the track began.
    EXPECT_FLOAT_EQ(west, -181);
    EXPECT_FLOAT_EQ(east, -179);

    // A single position has no extent and an empty list no positions; both fall back to the same
    // wide default view.
    for (const char* file : {"Lat,Lon\n10,20\n", "no tracks"}) {
        SCOPED_TRACE(file);
        Read({file}).GetBounds(north, south, west, east);
        EXPECT_FLOAT_EQ(north, 80);
        EXPECT_FLOAT_EQ(south, -80);
        EXPECT_FLOAT_EQ(west, -180);
        EXPECT_FLOAT_EQ(east, 180);
    }
}

// A track round the world spans one turn; wider, the window folded it back to a sliver of it.
TEST(TrackRead, BoundsOfATrackRoundTheWorldSpanOneTurn)
{
    QByteArray eastwards = "Lat,Lon\n", westwards = "Lat,Lon\n", zigzag = "Lat,Lon\n";
    for (int i = 0; i <= 80; ++i) {
        // Steps of 5 degrees over 81 points cover 400 degrees, more than one turn. The formula
        // wraps the longitude from 175 to -180, as a recorded track would.
        eastwards += "10," + QByteArray::number((i * 5 + 180) % 360 - 180) + '\n';
        westwards += "-20," + QByteArray::number(170 - (i * 5) % 360) + '\n';
    }
    for (int i = 0; i < 1000; ++i)
        zigzag += "0," + QByteArray::number((i * 137) % 360 - 180) + '\n';
    for (const QByteArray& file : {eastwards, westwards, zigzag}) {
        SCOPED_TRACE(file.left(40).constData());
        float north = 0, south = 0, west = 0, east = 0;
        Read({file.constData()}).GetBounds(north, south, west, east);
        EXPECT_FLOAT_EQ(east - west, 360);
        // 540 is 180 plus one turn, so the box must stay within a turn of the usual longitudes.
        EXPECT_LE(std::fabs(west), 540);
    }
}

TEST(TrackRead, FileListWithQuotedNamesAndMissingFiles)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8() + '/';
    ASSERT_TRUE(WriteText(folder + "a,b.csv", "Lat,Lon\r\n1,2\r\n3,4\r\n"));
    ASSERT_TRUE(WriteText(folder + "c.csv", "Points\r\nLat,Lon\r\n5,6\r\n"));
    TTrackList list;
    list.Tracks.resize(4);  // cleared by the load
    // The first name contains a comma and so needs its quotes. A missing file among readable ones
    // is skipped and the load still succeeds.
    EXPECT_TRUE(list.LoadFromFiles('"' + folder + "a,b.csv\", " + folder + "missing.csv," + folder + "c.csv"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Tracks[0].Points.size(), 2u);
    EXPECT_FLOAT_EQ(list.Tracks[1].Points[0].Longitude, 6);
    // With nothing readable the load fails, yet the two tracks from the previous load must still
    // be gone.
    EXPECT_FALSE(list.LoadFromFiles(folder + "missing.csv"));
    EXPECT_EQ(list.Count(), 0);
}

TEST(TrackRead, FileSavedWithAByteOrderMark)
{
    QTemporaryDir dir;
    const QByteArray path = dir.path().toUtf8() + "/track.csv";
    // The mark must be removed before the header is matched, or the first column would not be
    // recognised as Lat. In the literal, the L ends the last hex escape; a column name starting
    // with A to F would be absorbed into it.
    ASSERT_TRUE(WriteText(path, "\xEF\xBB\xBFLat,Lon\r\n1,2\r\n3,4\r\n"));
    TTrackList list;
    EXPECT_TRUE(list.LoadFromFiles(path));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Tracks[0].Points.size(), 2u);
    EXPECT_FLOAT_EQ(list.Tracks[0].Points[0].Latitude, 1);
}

TEST(TrackDraw, LinesInBlackAndMarkersInTheirColours)
{
    InstallTrackDrawing();
    TGribLayers layers;
    layers.Tracks = std::make_shared<TTrackList>();
    bool pointsMode = false;
    layers.Tracks->AddFromLines(Lines("Name,Lat,Lon,Color\nA,10,10,Red\nB,10,30,Red\n"
                                      "Points\nName,Lat,Lon,Color,Style,Size\nC,20,10,Blue,Diamond,\nD,20,30,Lime,Box,10\n"),
                                pointsMode);
    // A and B form one line track; the Points line then makes C and D separate tracks.
    ASSERT_EQ(layers.Tracks->Count(), 3);
    layers.ViewSouth = 0, layers.ViewNorth = 30, layers.ViewWest = 0, layers.ViewEast = 40;
    TMapImage image(400, 300);
    layers.RenderLayers(image, true);
    TMapLayer* tracks = FindMapLayer(TracksLayerPrefix);
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(image.IndexOf(tracks), image.LayerCount() - 1);
    // The offsets are in pixels and are added before rounding, so probes can step away from a
    // position by a known distance.
    const auto pixel = [&](float lat, float lon, float dx = 0, float dy = 0) {
        return tracks->Bitmap.pixel(int(std::lround(tracks->LonToPixelX(lon) + dx)),
                                    int(std::lround(tracks->LatToPixelY(lat) + dy)));
    };
    // The line is black whatever the track's colour, one pixel wide.
    EXPECT_EQ(pixel(10, 20), 0xFF000000u);
    EXPECT_EQ(qAlpha(pixel(10, 20, 0, 3)), 0);
    // A diamond of 20 pixels by default; the corner of its box stays clear.
    EXPECT_EQ(pixel(20, 10), 0xFF0000FFu);
    // A 20-pixel diamond reaches 10 pixels from its centre along each axis: 8 across is inside, 8
    // across and 8 down is outside, and so is 13 across.
    EXPECT_EQ(pixel(20, 10, 8, 0), 0xFF0000FFu);
    EXPECT_EQ(qAlpha(pixel(20, 10, 8, 8)), 0);
    EXPECT_EQ(qAlpha(pixel(20, 10, 13, 0)), 0);
    // A 10-pixel square fills its corners.
    EXPECT_EQ(pixel(20, 30, 4, 4), 0xFF00FF00u);
    // Half of 10 is 5, so an offset of 4 lies inside the square and 7 beyond it.
    EXPECT_EQ(qAlpha(pixel(20, 30, 7, 0)), 0);

    // Points beyond the poles are not drawn (no stray line along the top edge).
    layers.Tracks->Tracks.clear();
    // The assignment inside the call resets the mode that the earlier Points line left on, and
    // still passes the variable itself by reference.
    layers.Tracks->AddFromLines(Lines("Lat,Lon\n-95,10\n10,12345678901\n"), pointsMode = false);
    layers.RenderLayers(image, false);
    // Counts pixels with any alpha over the whole bitmap, so this also shows that the second
    // render wiped the earlier track and markers.
    int drawn = 0;
    for (int y = 0; y < tracks->BitmapHeight(); ++y)
        for (int x = 0; x < tracks->BitmapWidth(); ++x)
            drawn += qAlpha(tracks->Bitmap.pixel(x, y)) != 0;
    EXPECT_EQ(drawn, 0);
    // The hook is global, so it is cleared to keep later tests from drawing tracks.
    MapDrawHooks().DrawTracks = nullptr;
}
