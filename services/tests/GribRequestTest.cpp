/*
 * Checks the GRIB model table, the short form of forecast-hour lists, and the request lines built
 * from a request state or from dialog texts. LoadGribModels has to run before the table is asked,
 * which the fixtures do ahead of each of their tests. Hours are stored and sent in a short form
 * such as "0,3..12", so expanding and compressing must undo one another. The request builders
 * combine area, spacing, hours, parameters and, for a moving boat, speed and course. Where a line
 * carries a time stamp, a test clock fixes it.
 */
#include "GribModels.h"
#include "GribRequest.h"

#include "DateTimeUtils.h"
#include "ProgramClock.h"
#include "StringList.h"

#include <gtest/gtest.h>

namespace {

// Qt treats a null and an empty QByteArray as equal, so B("") also matches a function that returns
// QByteArray().
QByteArray B(const char* text)
{
    return QByteArray(text);
}

// "a,a+step,...,last" for building expected hour lists.
QByteArray Hours(int first, int step, int last)
{
    QByteArray text;
    // step must be above 0 or the loop does not end. last appears only if the steps land on it:
    // Hours(0, 3, 10) ends with 9.
    for (int h = first; h <= last; h += step) {
        if (!text.isEmpty())
            text += ',';
        text += QByteArray::number(h);
    }
    return text;
}

// Loads the model table before each test, so that no test depends on another having run first.
class GribModelsTest : public ::testing::Test {
protected:
    void SetUp() override { LoadGribModels(); }
};

// The same set-up under a suite name of its own, for the request lines built from a
// TGribRequestState.
class GribRequestTest : public GribModelsTest {};

} // namespace

// --- Model table ------------------------------------------------------------------------------

TEST_F(GribModelsTest, TableHoldsItsLinesOnceAfterRepeatedLoads)
{
    // SetUp has loaded the table already, so this is a repeated load. If loading appended instead
    // of replacing, the counts below would be doubled.
    LoadGribModels();
    // These counts and the names at both ends change with the table: a model line that is added or
    // removed needs them adjusted. The box offers fewer names than the table has, since regional
    // models such as ww3wna are not among them.
    EXPECT_EQ(GribModelList().Count(), 27);
    EXPECT_EQ(GribGroupList().Count(), 3);
    EXPECT_EQ(GribDescriptionList().Count(), 13);
    EXPECT_EQ(GribModelList().GetName(0), B("GFS"));
    EXPECT_EQ(GribModelList().GetName(26), B("ECMWF"));
    EXPECT_EQ(GribModelBoxNames(),
              (QByteArrayList{"GFS", "WW3", "ICON", "NAVGEM", "COAMPS", "NAM", "HRRR", "NDFD", "RTOFS",
                              "OSCAR", "ECMWF"}));
}

TEST_F(GribModelsTest, FieldsOfModelLines)
{
    struct Case {
        const char* model;
        const char* area;
        const char* resolution;
        const char* snap;
        const char* parameters;
        const char* defaults;
    };
    // The fields are compared as the table's own text, so "0.333,0.50" keeps its trailing zero.
    // Numbers are read from these texts in the tests further down.
    const Case cases[] = {
        {"GFS", "80s,80n,000e,000w", "0.25,0.25", "1,1",
         "MSLP,PRMSL,WIND,GUST,HGT500,SFCTMP,TMP500,TMP850,WAVES,DIRPW,PERPW,RAIN,REFC,CAPE,CLOUDS,LFTX",
         "MSLP,WIND"},
        {"ww3akw", "45n,75n,159w,124w", "0.333,0.50", "1,1",
         "WIND,HTSGW,WVDIR,WVHGT,WVPER,SWDIR,SWELL,SWPER,DIRPW,PERPW,DIRSW,PERSW", "WIND,HTSGW,WVDIR,WVPER"},
        {"ICON-eu", "29.5n,70.5n,023.5w,045.0e", "0.0625,0.0625", "1,1",
         "WIND,MSLP,HGT500,GUST,SFCTMP,AIRTMP", "WIND,MSLP"},
        {"NAM", "20n,60n,160w,040w", "0.10,0.10", "0.5,0.5",
         "WIND,MSLP,GUST,HGT500,TMP500,AIRTMP,SFCTMP,APCP", "WIND,MSLP"},
        {"COAMPS-eqam", "12s,32.5n,122w,058w", "0.2,0.2", "1,1", "WIND,MSLP", "WIND,MSLP"},
        {"HRRR", "20n,55n,135w,060w", "0.025,0.025", "0.25,0.25",
         "WIND,MSLP,GUST,SFCTMP,AIRTMP,TMP500,RAIN,REFC,CAPE,LFTX", "WIND"},
        {"OSCAR", "80s,80n,000e,000w", "0.3333,0.3333", "1,1", "CUR", "CUR"},
        // The NDFD lines have no seventh field.
        {"NDFD-h", "18n,24n,162w,153w", "0.125,0.125", "1,1", "WIND,WAVES", ""},
        {"ECMWF", "80s,80n,000e,000w", "0.5,0.5", "1,1", "MSLP,HGT500,TMP850,WIND850", "MSLP,HGT500"},
        // Not in the table: every field empty.
        {"Nogaps", "", "", "", "", ""},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(GetModelArea(B(c.model)), B(c.area));
        EXPECT_EQ(GetModelResolution(B(c.model)), B(c.resolution));
        EXPECT_EQ(GetModelSnapStep(B(c.model)), B(c.snap));
        EXPECT_EQ(GetModelParameters(B(c.model)), B(c.parameters));
        EXPECT_EQ(GetModelDefaultParameters(B(c.model)), B(c.defaults));
    }
}

TEST_F(GribModelsTest, LookupsIgnoreLetterCaseAndGroupMembersAllResolve)
{
    // Three spellings of one name must find the same line. The resolution pair is latitude first:
    // 0.333, then 0.25.
    for (const char* name : {"ww3wna", "WW3WNA", "WW3wna"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetModelArea(B(name)), B("00n,50n,098w,030w"));
        EXPECT_DOUBLE_EQ(GetModelResolutionLat(B(name)), 0.333);
        EXPECT_DOUBLE_EQ(GetModelResolutionLon(B(name)), 0.25);
    }
    EXPECT_EQ(GribDescriptionList().GetValue(B("RTOFS-ice")),
              B("Real-Time Ocean Forecast System Ice Forecast"));
    EXPECT_EQ(GribDescriptionList().GetValue(B("ECMWF")),
              B("European Global FOrecast Model-- WMO \"Essential\" data ONLY"));

    // A group need not list itself: WW3 is a member of its own group, NDFD is not. A model without
    // a group gives an empty text.
    EXPECT_EQ(GetModelGroup(B("ww3")), B("WW3enp,WW3wna,WW3akw,WW3med,WW3"));
    EXPECT_EQ(GetModelGroup(B("NDFD")), B("NDFD-n,NDFD-m,NDFD-s,NDFD-h"));
    EXPECT_EQ(GetModelGroup(B("GFS")), QByteArray());
    for (int i = 0; i < GribGroupList().Count(); ++i) {
        SCOPED_TRACE(GribGroupList().GetName(i).constData());
        // Every group is a model of its own, and every member has a model line.
        EXPECT_FALSE(GetModelArea(GribGroupList().GetName(i)).isEmpty());
        // Splitting at commas alone means that a stray blank or a misspelt name in a group shows
        // up here as a member without an area.
        for (const QByteArray& member : GribGroupList().ValueFromIndex(i).split(','))
            EXPECT_FALSE(GetModelArea(member).isEmpty()) << member.constData();
    }
    for (const QByteArray& name : GribModelBoxNames())
        EXPECT_FALSE(GetModelArea(name).isEmpty()) << name.constData();
}

TEST_F(GribModelsTest, DerivedStepsDaysAndSpacings)
{
    struct Case {
        const char* model;
        // Step and days are texts and agree with the model's hours: GFS begins 0,1 and ends at
        // 384, which gives step 1 and 384 / 24 = 16 days. Part days are not counted, so NAM,
        // ending at hour 84, has 3. An unknown model gives the default step 3 and 0 days.
        const char* timeStep;
        const char* maxDays;
        double resLat, resLon, snapLat, snapLon;
    };
    const Case cases[] = {
        {"GFS", "1", "16", 0.25, 0.25, 1, 1},
        {"FV3GFS", "3", "16", 0.25, 0.25, 1, 1},
        {"NAVGEM", "3", "6", 0.5, 0.5, 1, 1},
        {"COAMPS", "6", "3", 0.2, 0.2, 1, 1},
        {"HRRR", "1", "1", 0.025, 0.025, 0.25, 0.25},
        {"ICON", "3", "7", 0.125, 0.125, 1, 1},
        {"ICON-eu", "0", "5", 0.0625, 0.0625, 1, 1},  // its hours start 0,0
        {"RTOFS-ice", "24", "4", 0.08333, 0.08333, 1, 1},
        {"NAM", "1", "3", 0.1, 0.1, 0.5, 0.5},
        {"WW3", "3", "7", 1, 1.25, 1, 1},
        {"OSCAR", "3", "0", 0.3333, 0.3333, 1, 1},  // one hour only: the step's default
        {"NoSuchModel", "3", "0", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(GetModelTimeStep(B(c.model)), B(c.timeStep));
        EXPECT_EQ(GetModelMaxDays(B(c.model)), B(c.maxDays));
        EXPECT_DOUBLE_EQ(GetModelResolutionLat(B(c.model)), c.resLat);
        EXPECT_DOUBLE_EQ(GetModelResolutionLon(B(c.model)), c.resLon);
        EXPECT_DOUBLE_EQ(GetModelSnapLat(B(c.model)), c.snapLat);
        EXPECT_DOUBLE_EQ(GetModelSnapLon(B(c.model)), c.snapLon);
    }
}

TEST_F(GribModelsTest, OfferedHoursExpandFromTheTable)
{
    // A range starts one new step after the end of the one before: 96 + 6 = 102.
    EXPECT_EQ(GetModelHours(B("NAVGEM")),
              Hours(0, 3, 96) + ',' + Hours(102, 6, 144));
    // Four steps in one list: after hour 24 it goes on by 3 from 27, after 192 by 6 from 198, and
    // after 240 by 12 from 252.
    EXPECT_EQ(GetModelHours(B("GFS")), Hours(0, 1, 24) + ',' + Hours(27, 3, 192) + ','
                                           + Hours(198, 6, 240) + ',' + Hours(252, 12, 384));
    // Hour 0 stands twice in this model's list and has to stay so, because the derived step of 0
    // rests on it.
    EXPECT_EQ(GetModelHours(B("ICON-eu")), B("0,") + Hours(0, 3, 120));
    EXPECT_EQ(GetModelHours(B("OSCAR")), B("0"));
    // The default hours are a list separate from the offered ones and much shorter.
    EXPECT_EQ(GetModelDefaultHours(B("RTOFS-ice")), B("0,24,48,72"));
    EXPECT_EQ(GetModelDefaultHours(B("HRRR")), B("3,6,9,12"));
    EXPECT_EQ(GetModelHours(B("unknown")), QByteArray());
}

// --- Forecast-hour ranges ---------------------------------------------------------------------

TEST(GribRangeListTest, ExpandRangeListCases)
{
    // The two numbers before ".." set the step: in "0,6..24" it is 6 - 0, which fills in 12 and
    // 18. A second range counts from the end of the first, so "0,3..9,10..12" takes 10 - 9 = 1.
    // The end is written even where no step leads to it, as in "3..9". In the last row the next
    // step would be 3000000000, beyond a 32-bit int, so filling has to stop before it.
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"24,48,72", "24,48,72"},
        {" 0, 3 ,x", " 0, 3 ,x"},  // no "..": unchanged, blanks and all
        {"", ""},
        {"0,3..12", "0,3,6,9,12"},
        {"0,3...12", "0,3,6,9,12"},
        {"0,3....12", "0,3,6,9,12"},
        {"0, 3 .. 12", "0,3,6,9,12"},
        {"3..9", "3,9"},                            // one number before "..": no step
        {"0,6..24,36,48", "0,6,12,18,24,36,48"},
        {"0,3..9,10..12", "0,3,6,9,10,11,12"},
        {"0,0,3..12", "0,0,3,6,9,12"},
        {"-3,0,3..9", "0,3,6,9"},                   // items below 0 dropped
        {"0,x,3,6..12", "0,3,6,9,12"},              // not a number: dropped
        {"10,5..0", "10,5,0"},                      // descending: nothing filled
        {"5,5..10", "5,5,10"},                      // step 0: nothing filled
        {"0,3..x", "0,3"},                          // no end
        {"0,3..", "0,3"},
        {"0,1000000000..2147483647", "0,1000000000,2000000000,2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExpandRangeList(B(c.text)), B(c.expanded));
    }
}

TEST(GribRangeListTest, ExpandRangeListStopsAtItsHourLimit)
{
    // The text asks for two billion hours. Counting starts at 0, so the last of MaxExpandedHours
    // entries is one less than the limit, and the end of the range is left out.
    const QByteArray expanded = ExpandRangeList(B("0,1..2000000000"));
    const QByteArrayList hours = expanded.split(',');
    ASSERT_EQ(hours.size(), MaxExpandedHours);
    EXPECT_EQ(hours.last(), QByteArray::number(MaxExpandedHours - 1));
}

TEST(GribRangeListTest, ExpandRangeListReadsLongDamagedTextsInOnePass)
{
    // Some 100000 pieces of rubbish before the hours: each piece once, not the rest of the text again.
    QByteArray text;
    // Makes 400000 bytes of range marks with no usable number. Reading the rest again for each
    // piece would come to some 20 billion bytes, and the test would show it by its running time.
    for (int i = 0; i < 100000; ++i)
        text += i % 2 ? "x.. " : "..\r\n";
    text += "0,3..12";
    EXPECT_EQ(ExpandRangeList(text), B("0,3,6,9,12"));
}

TEST(GribRangeListTest, CompressRangeListCases)
{
    // A run is shortened from four evenly spaced hours on: "6,12,18" stays, "0,3,6,9" becomes
    // "0,3..9". The hour that ends one run can begin the next: in "0,3,6,9,10,11,12" the 9 also
    // gives the step for "10..12".
    const struct {
        const char* hours;
        const char* compressed;
    } cases[] = {
        {"0,6,12,18,24,36,48", "0,6..24,36,48"},
        {"24,48,72", "24,48,72"},
        {"0,3,9,12", "0,3,9,12"},
        {"0,1,2,5,6", "0,1,2,5,6"},
        {"0,3,6,9,10,11,12", "0,3..9,10..12"},
        {"0,3,6,9", "0,3..9"},
        {"6", "6"},
        {"6,12", "6,12"},
        {"6,12,18", "6,12,18"},
        {"0,0,3,6,9,12", "0,0,3..12"},
        {" 0, 3,6 ,9", "0,3..9"},
        // Only increasing runs compress: anything else would expand to other hours.
        {"12,9,6,3,0", "12,9,6,3,0"},
        {"0,0,0,0", "0,0,0,0"},
        // Nothing that is not an hour is written.
        {"", ""},
        {"0,x,3,-6", "0,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours);
        const QByteArray compressed = CompressRangeList(B(c.hours));
        EXPECT_EQ(compressed, B(c.compressed));
        // Without ".." expanding returns its text unchanged, so the way back is tested only where
        // a range was written. Blanks are taken out of the input first, because the expanded list
        // has none.
        if (compressed.contains("..")) {
            EXPECT_EQ(ExpandRangeList(compressed), QByteArray(c.hours).replace(' ', ""));
        }
    }
}

TEST_F(GribModelsTest, EveryModelsHoursSurviveCompressAndExpand)
{
    // The second range needs no step of its own: 102 follows 96, so expanding reads a step of 6.
    EXPECT_EQ(CompressRangeList(GetModelHours(B("NAVGEM"))), B("0,3..96,102..144"));
    EXPECT_EQ(CompressRangeList(GetModelHours(B("ICON-eu"))), B("0,0,3..120"));
    // Falling hours must pass through unshortened, since a falling range would not be filled in
    // again.
    const QByteArray descending = B("144,138,132,126,120");
    EXPECT_EQ(ExpandRangeList(CompressRangeList(descending)), descending);
    // Walks the table itself, so a model added later is covered without a change here. Lists of
    // one hour and the doubled hour 0 are among those tested.
    for (int i = 0; i < GribModelList().Count(); ++i) {
        const QByteArray model = GribModelList().GetName(i);
        SCOPED_TRACE(model.constData());
        for (const QByteArray& hours : {GetModelHours(model), GetModelDefaultHours(model)})
            EXPECT_EQ(ExpandRangeList(CompressRangeList(hours)), hours);
    }
}

// --- GRIB request line ------------------------------------------------------------------------

TEST_F(GribRequestTest, GribLines)
{
    // Only the hour reaches the stamp: 14:07:09 on 5 March is written 2024030514.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9));
    struct Case {
        const char* name;
        const char* model;
        // North, south, west, east, then the spacing in latitude and longitude. Longitudes may lie
        // outside -180 to 180 and are folded: 220 is 220 - 360 = -140, written 140W, and 540 is a
        // turn past 180E. Latitudes stop at 89, so 89.7 gives 89N and -90 gives 89S.
        TRequestArea area;
        // Given in full and sent in the short form, so "0,3,6,9,12" goes out as "0,3..12".
        const char* hours;
        const char* parameters;
        // The speed group appears at 0.9 and not at 0.8. The course is rounded to whole degrees in
        // three digits, and 359.6 is sent as 360, not 000.
        double speed, course;
        const char* line;
    };
    // Edges normally round to the nearest degree, but a narrow area could then collapse: 11.5 and
    // 12.5 both round to 12 when halves go to the even number. Such edges are moved outward
    // instead, to 11 and 13. An area 360 degrees wide must not be widened this way, as one
    // meridian twice is how the line says all longitudes. Folding matters as well: 180.4 is -179.6
    // and so comes out as 180W.
    const Case cases[] = {
        {"worked example", "GFS", {40, 30, 220, 240, 0.5, 0.5}, "24,48,72", "WIND,PRMSL", 0, 0,
         "GFS:40N,30N,140W,120W|0.5,0.5|24,48,72|WIND,PRMSL"},
        {"moving", "GFS", {40, 30, 220, 240, 0.5, 0.5}, "0,3,6,9,12", "WIND,PRMSL", 6.5, 45,
         "GFS:40N,30N,140W,120W|0.5,0.5|0,3..12|WIND,PRMSL|6.5,045,2024030514"},
        {"slow: no speed group", "GFS", {40, 30, 220, 240, 0.5, 0.5}, "24", "WIND", 0.8, 45,
         "GFS:40N,30N,140W,120W|0.5,0.5|24|WIND"},
        {"speed threshold", "GFS", {40, 30, 220, 240, 0.5, 0.5}, "24", "WIND", 0.9, 359.6,
         "GFS:40N,30N,140W,120W|0.5,0.5|24|WIND|0.9,360,2024030514"},
        {"near the poles", "GFS", {89.7, -90, 0, 180, 1, 1}, "24", "WIND", 0, 0,
         "GFS:89N,89S,000E,180E|1,1|24|WIND"},
        {"area at the north pole", "GFS", {90, 89.6, 0, 10, 1, 1}, "24", "WIND", 0, 0,
         "GFS:89N,89N,000E,010E|1,1|24|WIND"},
        {"area at the south pole", "GFS", {-89.5, -90, 0, 10, 1, 1}, "24", "WIND", 0, 0,
         "GFS:89S,89S,000E,010E|1,1|24|WIND"},
        {"equator, -180", "GFS", {0, 0, -180, 0, 1, 1}, "24", "WIND", 0, 0,
         "GFS:00N,00N,180W,000E|1,1|24|WIND"},
        {"across Greenwich", "GFS", {42, 38, 355, 365, 0.25, 0.25}, "24", "WIND", 0, 0,
         "GFS:42N,38N,005W,005E|0.25,0.25|24|WIND"},
        {"across the date line", "WW3", {60, 40, 170, 190, 1, 1.25}, "24", "WIND", 0, 0,
         "WW3:60N,40N,170E,170W|1,1.25|24|WIND"},
        {"second world copy", "GFS", {10, -10, 540, 720, 1, 1}, "24", "WIND", 0, 0,
         "GFS:10N,10S,180E,000E|1,1|24|WIND"},
        {"rounding at the folds", "GFS", {10.4, -10.6, 359.6, 180.4, 1, 1}, "24", "WIND", 0, 0,
         "GFS:10N,11S,000E,180W|1,1|24|WIND"},
        {"spacings trimmed", "ww3wna", {40, 30, 280, 300, 0.333, 1}, "24", "WIND", 0, 0,
         "ww3wna:40N,30N,080W,060W|0.33,1|24|WIND"},
        {"maxsea", "GFS", {40, 30, 220, 240, -0.5, 0.5}, "24", "WIND", 0, 0,
         "GFS:40N,30N,140W,120W|-0.5,0.5|24|WIND"},
        {"descending hours kept", "GFS", {40, 30, 220, 240, 1, 1}, "72,48,24,0", "WIND", 0, 0,
         "GFS:40N,30N,140W,120W|1,1|72,48,24,0|WIND"},
        // Narrow areas whose edges round to one degree: sent as the whole degrees round them, not
        // as all longitudes (one meridian) or as no area (one latitude).
        {"narrow: one meridian", "GFS", {40, 30, 11.5, 12.5, 0.25, 0.25}, "24", "WIND", 0, 0,
         "GFS:40N,30N,011E,013E|0.25,0.25|24|WIND"},
        {"narrow: quarter degree", "GFS", {40, 30, 10.25, 10.5, 0.25, 0.25}, "24", "WIND", 0, 0,
         "GFS:40N,30N,010E,011E|0.25,0.25|24|WIND"},
        {"narrow: across the date line", "GFS", {40, 30, 179.75, 180.25, 0.25, 0.25}, "24", "WIND", 0, 0,
         "GFS:40N,30N,179E,179W|0.25,0.25|24|WIND"},
        {"narrow: second world copy west", "GFS", {40, 30, 349.5, 350.5, 0.25, 0.25}, "24", "WIND", 0, 0,
         "GFS:40N,30N,011W,009W|0.25,0.25|24|WIND"},
        {"narrow: one latitude", "GFS", {40.5, 39.5, 220, 240, 0.25, 0.25}, "24", "WIND", 0, 0,
         "GFS:41N,39N,140W,120W|0.25,0.25|24|WIND"},
        {"narrow: southern latitudes", "GFS", {-33.75, -34.25, 18, 19, 0.25, 0.25}, "24", "WIND", 0, 0,
         "GFS:33S,35S,018E,019E|0.25,0.25|24|WIND"},
        {"all round the globe stays so", "GFS", {10, -10, 0.5, 360.5, 1, 1}, "24", "WIND", 0, 0,
         "GFS:10N,10S,000E,000E|1,1|24|WIND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, so that nothing set for an earlier line carries over.
        TGribRequestState state;
        state.ModelName = B(c.model);
        state.RequestArea = c.area;
        state.ValidTimes = B(c.hours);
        state.Parameters = B(c.parameters);
        state.Speed = c.speed;
        state.Course = c.course;
        EXPECT_EQ(BuildGribRequest(state), B(c.line));
    }
}

TEST_F(GribRequestTest, GribLineTimeStampFollowsTheProgramClock)
{
    // Hours and parameters are not set here, so the 24,48,72 and WIND,PRMSL in the expected line
    // are the state's defaults.
    TGribRequestState state;
    state.ModelName = B("GFS");
    state.RequestArea = {40, 30, 220, 240, 1, 1};
    state.Speed = 12;
    state.Course = 270;
    // One second before the year ends, a stamp rounded to the nearest hour would read 2000010100.
    // The expected 1999123123 shows that minutes and seconds are cut off.
    ScopedTestClock clock(EncodeDateTime(1999, 12, 31, 23, 59, 59));
    EXPECT_EQ(BuildGribRequest(state), B("GFS:40N,30N,140W,120W|1,1|24,48,72|WIND,PRMSL|12.0,270,1999123123"));
}

// --- Spot request line ------------------------------------------------------------------------

TEST_F(GribRequestTest, SpotLines)
{
    struct Case {
        const char* model;
        // Written with one decimal and padded to two and three digits before the point: 5.5 and
        // 5.5 give 05.5N,005.5E. Small southern values keep their sign, so -0.2 is 00.2S.
        double lat, lon;
        int days, interval;
        // A spot line needs a speed above 1 for the speed group: 1 leaves it out, 1.1 adds it.
        // This differs from the area line, which already has it at 0.9, and no time stamp follows
        // the course here.
        double speed, course;
        const char* line;
    };
    // The model is named in brackets unless it is GFS, in either letter case, or empty. Speeds are
    // rounded to one decimal: 8.25 is sent as 8.3.
    const Case cases[] = {
        {"NAM", 40.5, 220, 3, 6, 0, 0, "Spot(NAM):40.5N,140.0W|3,6|WIND,PRMSL"},
        {"GFS", 40.5, 220, 3, 6, 0, 0, "Spot:40.5N,140.0W|3,6|WIND,PRMSL"},
        {"gfs", 40.5, 220, 3, 6, 0, 0, "Spot:40.5N,140.0W|3,6|WIND,PRMSL"},
        {"", 40.5, 220, 3, 6, 0, 0, "Spot:40.5N,140.0W|3,6|WIND,PRMSL"},
        {"GFS", 5.5, 5.5, 5, 6, 0, 0, "Spot:05.5N,005.5E|5,6|WIND,PRMSL"},
        {"GFS", -0.2, 540, 5, 6, 0, 0, "Spot:00.2S,180.0E|5,6|WIND,PRMSL"},
        {"GFS", 0, 0, 5, 6, 1, 45, "Spot:00.0N,000.0E|5,6|WIND,PRMSL"},
        {"GFS", 0, 0, 5, 6, 1.1, 45, "Spot:00.0N,000.0E|5,6|WIND,PRMSL|1.1,045"},
        {"COAMPS-socal", 33, 241.5, 2, 3, 8.25, 180, "Spot(COAMPS-socal):33.0N,118.5W|2,3|WIND,PRMSL|8.3,180"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TGribRequestState state;
        state.GribMode = false;
        // Parameters are left alone in this test, so the expected lines end in the default
        // WIND,PRMSL.
        state.ModelName = B(c.model);
        state.SpotLat = c.lat;
        state.SpotLon = c.lon;
        state.ForecastDays = c.days;
        state.ForecastInterval = c.interval;
        state.Speed = c.speed;
        state.Course = c.course;
        EXPECT_EQ(BuildSpotRequest(state), B(c.line));
    }
}

// --- Viewer lines -----------------------------------------------------------------------------

TEST(GribViewerLineTest, GribLinesKeepTheDialogTexts)
{
    // Here the input is the text of the dialog's boxes. The longitudes are joined by ">" instead
    // of a comma, and a speed group has no time stamp.
    TViewerGribLineTexts texts;
    texts.ModelName = B("GFS");
    texts.North = B("40N");
    texts.South = B("30N");
    texts.West = B("140W");
    texts.East = B("120W");
    texts.DLat = B("0.5");
    texts.DLon = B("0.5");
    texts.Hours = B("0,3,6,9,12");
    texts.Parameters = B("WIND,PRMSL");
    // A speed of 1 is too slow for the speed group, so the course below is left out of the first
    // line.
    texts.Speed = B("1");
    texts.Course = B("45");
    EXPECT_EQ(BuildViewerGribLine(texts), B("GFS:40N,30N,140W>120W|0.5,0.5|0,3..12|WIND,PRMSL"));

    texts.North = B("89.7N");  // no clamping, no folding
    texts.West = B("200E");
    // Maxsea puts a minus before the latitude spacing, turning the box's 0.5 into -0.5. The
    // longitude spacing stays as it is.
    texts.Maxsea = true;
    texts.Speed = B("6.5");
    EXPECT_EQ(BuildViewerGribLine(texts),
              B("GFS:89.7N,30N,200E>120W|-0.5,0.5|0,3..12|WIND,PRMSL|6.5,45"));
}

TEST(GribViewerLineTest, SpotLinesReadThePositionTexts)
{
    TViewerSpotLineTexts texts;
    texts.ModelName = B("NAM");
    // Degrees and minutes: 30 minutes are half a degree, so the line says 40.5N.
    texts.Latitude = B("40 30N");
    texts.Longitude = B("140W");
    texts.Days = B("3");
    texts.Interval = B("6");
    texts.Parameters = B("WIND,PRMSL");
    // The limit is lower than for the other lines: 0.1 gives no speed group, while the 0.2 set
    // below does. The course is then sent as typed, with its leading zero.
    texts.Speed = B("0.1");
    texts.Course = B("090");
    EXPECT_EQ(BuildViewerSpotLine(texts), B("Spot(NAM):40.5N,140.0W|3,6|WIND,PRMSL"));

    texts.ModelName = B("Gfs");
    texts.Speed = B("0.2");
    EXPECT_EQ(BuildViewerSpotLine(texts), B("Spot:40.5N,140.0W|3,6|WIND,PRMSL|0.2,090"));

    // A position that cannot be read gives no line rather than question marks.
    texts.Latitude = B("91N");
    EXPECT_EQ(BuildViewerSpotLine(texts), QByteArray());
    // The latitude is made readable again, so that the longitude alone is the reason for the empty
    // result.
    texts.Latitude = B("40N");
    texts.Longitude = B("west");
    EXPECT_EQ(BuildViewerSpotLine(texts), QByteArray());
}

TEST(GribViewerLineTest, NumberBoxesKeepTheLineSyntaxOrGiveNoLine)
{
    // Only the boxes that vary are listed. South 30N, east 120W and a latitude spacing of 1 are
    // fixed in the loop, so a north of 30N leaves the area without height and a west of 120W makes
    // the longitudes equal.
    struct Case {
        const char* name;
        const char* north;
        const char* west;
        const char* dLon;
        const char* speed;
        const char* course;
        const char* line;
    };
    // A comma separates fields in the line, so a decimal comma has to become a point: "6,5" and
    // "45,5" turn into 6.5,45.5. The course is checked only when it is sent, which is why an empty
    // one passes at speed 0.5 but gives no line at 6.5.
    const Case cases[] = {
        {"as entered", "40N", "140W", "0.5", "0", "45", "GFS:40N,30N,140W>120W|1,0.5|24|WIND"},
        {"decimal comma spacing", "40N", "140W", "0,5", "0", "45", "GFS:40N,30N,140W>120W|1,0.5|24|WIND"},
        {"decimal comma speed", "40N", "140W", "1", "6,5", "45,5", "GFS:40N,30N,140W>120W|1,1|24|WIND|6.5,45.5"},
        // A box the service cannot read gives no line rather than a broken one.
        {"empty north", "", "140W", "1", "0", "45", ""},
        {"latitude beyond the pole", "95N", "140W", "1", "0", "45", ""},
        {"empty west", "40N", "", "1", "0", "45", ""},
        {"empty spacing", "40N", "140W", "", "0", "45", ""},
        {"spacing not a number", "40N", "140W", "1/2", "0", "45", ""},
        // No area selected on the map: the boxes hold the same latitude twice.
        {"no area", "30N", "140W", "1", "0", "45", ""},
        {"equal longitudes: the whole globe", "40N", "120W", "1", "0", "45", "GFS:40N,30N,120W>120W|1,1|24|WIND"},
        {"moving, empty course", "40N", "140W", "1", "6.5", "", ""},
        {"moving, course not a number", "40N", "140W", "1", "6.5", "1|2", ""},
        {"slow: the course is not sent", "40N", "140W", "1", "0.5", "", "GFS:40N,30N,140W>120W|1,1|24|WIND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TViewerGribLineTexts texts;
        texts.ModelName = B("GFS");
        texts.North = B(c.north);
        texts.South = B("30N");
        texts.West = B(c.west);
        texts.East = B("120W");
        texts.DLat = B("1");
        texts.DLon = B(c.dLon);
        texts.Hours = B("24");
        texts.Parameters = B("WIND");
        texts.Speed = B(c.speed);
        texts.Course = B(c.course);
        EXPECT_EQ(BuildViewerGribLine(texts), B(c.line));
    }

    // No model name is set, which gives the plain "Spot:" form. The decimal comma in the speed is
    // turned into a point for spot lines too.
    TViewerSpotLineTexts spot;
    spot.Latitude = B("40 30N");
    spot.Longitude = B("140W");
    spot.Days = B("3");
    spot.Interval = B("6");
    spot.Parameters = B("WIND");
    spot.Speed = B("6,5");
    spot.Course = B("090");
    EXPECT_EQ(BuildViewerSpotLine(spot), B("Spot:40.5N,140.0W|3,6|WIND|6.5,090"));
}

TEST(GribViewerLineTest, SpotNumberBoxesKeepTheLineSyntaxOrGiveNoLine)
{
    struct Case {
        const char* name;
        // Blanks round the number are taken off, so " 3 " is sent as 3, and part days are allowed:
        // "1,5" becomes 1.5.
        const char* days;
        const char* interval;
        const char* speed;
        const char* course;
        const char* line;
    };
    // An interval such as "6|12" would add a field to the line, since "|" separates its parts, so
    // it gives no line at all. An empty course matters only once the speed is high enough for the
    // course to be sent.
    const Case cases[] = {
        {"as entered", " 3 ", "6", "0", "", "Spot:40.5N,140.0W|3,6|WIND"},
        {"decimal comma days", "1,5", "6", "0", "", "Spot:40.5N,140.0W|1.5,6|WIND"},
        // A box the service cannot read gives no line rather than a broken one.
        {"empty days", "", "6", "0", "", ""},
        {"empty interval", "3", "", "0", "", ""},
        {"days not a number", "abc", "6", "0", "", ""},
        {"interval with a separator", "3", "6|12", "0", "", ""},
        {"moving, empty course", "3", "6", "6,5", "", ""},
        {"moving, course not a number", "3", "6", "6.5", "abc", ""},
        {"moving", "3", "6", "6.5", "090", "Spot:40.5N,140.0W|3,6|WIND|6.5,090"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TViewerSpotLineTexts spot;
        spot.Latitude = B("40 30N");
        spot.Longitude = B("140W");
        spot.Days = B(c.days);
        spot.Interval = B(c.interval);
        spot.Parameters = B("WIND");
        spot.Speed = B(c.speed);
        spot.Course = B(c.course);
        // A refused box and a wrong line are told apart by one comparison, because an empty
        // expected text stands for no line.
        EXPECT_EQ(BuildViewerSpotLine(spot), B(c.line));
    }
}
