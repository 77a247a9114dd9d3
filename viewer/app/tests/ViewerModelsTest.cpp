// The viewer's additions to the model table, and the per-model request records of its dialogs.

#include "GribModels.h"
#include "IniFile2.h"
#include "ViewerModels.h"
#include "ViewerRequestRecords.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(ViewerModels, GlobalModelsDaysAndDescriptions)
{
    for (const char* model : {"GFS", "FV3GFS", "NAVGEM", "WW3", "ICON", "RTOFS", "COAMPS", "ECMWF"}) {
        SCOPED_TRACE(model);
        EXPECT_TRUE(IsGlobalModel(model));
    }
    for (const char* model : {"NAM", "HRRR", "WW3enp", "unknown"}) {
        SCOPED_TRACE(model);
        EXPECT_FALSE(IsGlobalModel(model));
    }
    const struct {
        const char* model;
        const char* days;
    } days[] = {{"GFS", "16"}, {"HRRR", "2"}, {"ICON", "8"}, {"OSCAR", "0"}};
    for (const auto& c : days) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(GetViewerModelMaxDays(c.model), c.days);
    }
    EXPECT_FALSE(GetModelDescription("RTOFS-ice").isEmpty());
    EXPECT_TRUE(GetModelDescription("no such model").isEmpty());
}

TEST(ViewerModels, CoverageAndTheBestMemberOfAGroup)
{
    EXPECT_EQ(BestModelOfGroup("WW3", "40N,30N,140W,120W", "WW3"), "WW3enp");
    EXPECT_EQ(BestModelOfGroup("WW3", "10S,10N,060E,080E", "WW3"), "WW3");
    EXPECT_EQ(BestModelOfGroup("COAMPS", "10S,10N,060E,080E", "COAMPS"), "COAMPS");
    // An area of no height or width covers nothing; one inside the model covers more than 1.
    EXPECT_EQ(AreaCoverage("10N,10N,010W,020W", "80s,80n,000e,000w"), 0.0f);
    EXPECT_GT(AreaCoverage("40N,30N,140W,120W", "80s,80n,000e,000w"), 1.0f);
    // Across the date line.
    EXPECT_GT(AreaCoverage("10N,0N,170E,170W", "20S,20N,160E,160W"), 1.0f);
}

TEST(ViewerRequestRecords, SpanHoursAndRecords)
{
    // No record: the model's default hours give the duration and the interval.
    TRequestSpan span = ReadRequestSpan("", "GFS");
    EXPECT_EQ(span.Ticked, QByteArrayList({"24", "48", "72"}));
    EXPECT_DOUBLE_EQ(span.Duration, 3);
    EXPECT_DOUBLE_EQ(span.Interval, 24);
    EXPECT_EQ(RequestHourList("GFS", 24, 3), QByteArrayList({"0", "24", "48", "72"}));
    span = ReadRequestSpan("2,6(0,6..48)", "GFS");
    EXPECT_EQ(span.Ticked.size(), 9);
    EXPECT_DOUBLE_EQ(span.Interval, 6);
    // Bounded by the model: no finer than its step, no longer than its forecast.
    span = ReadRequestSpan("40,0.5(0)", "HRRR");
    EXPECT_DOUBLE_EQ(span.Duration, 2);
    EXPECT_GE(span.Interval, 1);

    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/v.ini");
    ini.WriteString(LoggroveSection, GfsGribRecordKey, "40N,30N,140W,120W,0.5,0.5;3,24(24,48);WIND;,");
    EXPECT_TRUE(ReadGribModelRecord(ini, "ICON").startsWith("40N"));  // a global model falls back to GFS's
    EXPECT_TRUE(ReadGribModelRecord(ini, "NAM").isEmpty());
    WriteGribModelRecord(ini, "ICON", "1N,0N,1W,0E,1,1;1,24(24);PRMSL;,");
    EXPECT_EQ(ReadGribModelRecord(ini, "GFS"), "1N,0N,1W,0E,1,1;1,24(24);PRMSL;,");  // shared by the global ones
    EXPECT_EQ(SpotRecordKey("ww3"), "GFS Spot Parameters");
    EXPECT_EQ(SpotRecordKey("ICON"), "ICON Spot Parameters");
    EXPECT_EQ(ShortNumberText(0.3333, 2), "0.33");
    EXPECT_EQ(ShortNumberText(2.0, 3), "2");
}

} // namespace
