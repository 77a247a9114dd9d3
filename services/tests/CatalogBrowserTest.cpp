#include "CatalogBrowser.h"
#include "CatalogTestSupport.h"

namespace {

using catalogtest::CatalogFixture;

const QByteArrayList kBrowserLoggrove = {
    "~ColNames=Request|ID Code|Category|Description|Size|Date",
    "~Date=2024/03/01",
    "ATL=Atlantic\\North|North Atlantic forecast|10K|2024/03/01",
    "PAC=Pacific|Pacific forecast|5K|2024/03/01",
    "GONE=DELETED|old|1K|2024/01/01",
    "TOP=|Catalog top entry|1K|2024/03/01"};

class CatalogBrowserTest : public CatalogFixture {};

TEST_F(CatalogBrowserTest, RowsOfANodeAndTheirSubCategories)
{
    WriteCatalog("Cat3.Loggrove.txt", kBrowserLoggrove);
    TBrowserCatalog catalog;
    ASSERT_TRUE(catalog.Load(Root() + "Cat3.Loggrove.txt"));
    EXPECT_EQ(catalog.DateText, QByteArray("List Date: 2024/03/01"));
    bool anySub = false;
    QList<TCatalogRow> rows = CatalogRowsForNode(catalog, "\\", &anySub);
    ASSERT_EQ(rows.size(), 3);  // the deleted one is not shown
    EXPECT_TRUE(anySub);
    EXPECT_EQ(rows[0].Code, QByteArray("ATL"));
    EXPECT_EQ(rows[0].SubCategory, QByteArray("Atlantic/North"));
    EXPECT_EQ(rows[0].Description, QByteArray("North Atlantic forecast"));
    rows = CatalogRowsForNode(catalog, "\\atlantic\\", &anySub);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].SubCategory, QByteArray("North"));
    EXPECT_FALSE(catalog.Load(Root() + "Cat3.Missing.txt"));
}

TEST_F(CatalogBrowserTest, SchedulesOfTheRequestBoxes)
{
    QByteArray interval, time;
    bool hours = true;
    EXPECT_EQ(Wl2kBoxSchedule(true, interval, hours, time), QByteArray("Every 24 days at 00:00"));
    interval = "abc";
    hours = true;
    time = "6pm";
    EXPECT_EQ(Wl2kBoxSchedule(true, interval, hours, time), QByteArray("Every 24 days at 00:00"));
    interval = "12";
    hours = true;
    time = "06:00";
    EXPECT_EQ(Wl2kBoxSchedule(true, interval, hours, time), QByteArray("Every 12 hrs at 06:00"));
    EXPECT_EQ(Wl2kBoxSchedule(false, interval, hours, time), QByteArray("Once"));
    EXPECT_EQ(LoggroveBoxSchedule(true, "14", "24", "00:00"), QByteArray("Sub"));
    EXPECT_EQ(LoggroveBoxSchedule(true, "7", "24", "06:00"), QByteArray("Sub days=7 time=06:00"));
    EXPECT_EQ(LoggroveBoxSchedule(false, "7", "24", "06:00"), QByteArray("Once"));
}

TEST_F(CatalogBrowserTest, TickingARowPostsAndUntickingRemovesTheRequest)
{
    WriteCatalog("Cat3.Loggrove.txt", kBrowserLoggrove);
    TBrowserCatalog catalog;
    ASSERT_TRUE(catalog.Load(Root() + "Cat3.Loggrove.txt"));
    ASSERT_TRUE(StoreCatalogRow(catalog, "PAC", true, "Once"));
    ASSERT_TRUE(RequestCatalogRow(catalog, "PAC"));
    ASSERT_EQ(OutboxFiles().size(), 1);
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)), QByteArrayList({"Send PAC"}));
    EXPECT_EQ(Routes, QByteArrayList({"auto:Post"}));
    ASSERT_TRUE(catalog.Save());
    const QByteArrayList saved = CatalogLines("Cat3.Loggrove.txt");
    const QByteArray pac = saved.at(FindCatalogEntry(saved, "PAC"));
    EXPECT_TRUE(pac.startsWith("PAC=Pacific|Pacific forecast|5K|2024/03/01|1|Once|20")) << pac.constData();

    ASSERT_TRUE(StoreCatalogRow(catalog, "PAC", false, QByteArray()));
    ASSERT_TRUE(RequestCatalogRow(catalog, "PAC"));
    EXPECT_TRUE(OutboxFiles().isEmpty());
}

TEST_F(CatalogBrowserTest, GribRequestsFromTheMapAndBadTimes)
{
    QByteArray error;
    ASSERT_TRUE(PostLoggroveGribRequest("GFS:10N,20N,30W,10W|1,1|0,24|PRMSL", false, "7", "12", "06:00", error));
    ASSERT_EQ(OutboxFiles().size(), 1);
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)),
              QByteArrayList({"sub GFS:10N,20N,30W,10W|1,1|0,24|PRMSL Days=7 interval=12 time=06:00"}));
    EXPECT_FALSE(PostLoggroveGribRequest("GFS:1N,2N,3W,1W|1,1|0|WIND", false, "14", "24", "25:99x", error));
    EXPECT_EQ(error, QByteArray("\"25:99x\" is not a time of day (hh:mm)."));
    EXPECT_FALSE(PostLoggroveGribRequest("GFS:1N,2N,3W,1W|1,1|0|WIND", false, "two", "24", "00:00", error));
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)).size(), 1);
    ASSERT_TRUE(PostLoggroveGribRequest("GFS:1N,2N,3W,1W|1,1|0|WIND", true, "", "", "", error));
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)).last(), QByteArray("send GFS:1N,2N,3W,1W|1,1|0|WIND"));
}

} // namespace
