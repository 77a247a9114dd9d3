// The viewer's catalog: its tree file built by its own thread (stopped and joined), the entries of
// a Loggrove node, and the catalog window's request (an entry's code) leaving through the main
// window, the station's catalog file left as it was.

#include "CatTreeForm.h"
#include "FetchRequests.h"
#include "FileIO.h"
#include "Folders.h"
#include "ViewerCatalog.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace {

const QByteArray LoggroveCatalog =
    "~ColNames=Select|Code|Category|Description|Size|Date|Sel|Sched|Last\r\n"
    "~Date=2026/03/01\r\n"
    "~ColWidth=10|20|30|40|50|60\r\n"
    "PILOT.ALASKA=Pilot\\Alaska|Alaska pilot chart|12000|2026/02/01\r\n"
    "PILOT.HAWAII=Pilot\\Hawaii|Hawaii pilot chart|9000|2026/02/02\r\n"
    "NOTE=|Service notes|100|2026/01/01\r\n"
    "OLD=INACTIVE|Old|1|2020/01/01\r\n";

class CatalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        savedUser_ = UserRootPath;
        UserRootPath = dir_.path().toUtf8() + '/';
        ASSERT_TRUE(WriteStringToFile(UserRootPath + "Cat3.Loggrove.txt", LoggroveCatalog, false));
    }
    void TearDown() override { UserRootPath = savedUser_; }
    QTemporaryDir dir_;
    QByteArray savedUser_;
};

TEST_F(CatalogTest, TreeThreadBuildsTheViewerTreeAndNodesListTheirEntries)
{
    {
        TViewerCatalogTreeThread thread(UserRootPath);
        thread.start();
        EXPECT_TRUE(thread.wait(QDeadlineTimer(20000)));
        EXPECT_TRUE(thread.Finished());
        EXPECT_TRUE(thread.Error().isEmpty()) << thread.Error().constData();
        EXPECT_TRUE(thread.Stop());
    }
    const QByteArrayList tree = ReadViewerCatalogTree(UserRootPath);
    ASSERT_GE(tree.size(), 3);
    EXPECT_EQ(tree.first(), "Catalogs");
    EXPECT_TRUE(tree.contains("\tLoggrove"));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(UserRootPath + "CatTree.txt")));  // the station's own tree untouched

    TCatalogListing listing;
    ASSERT_TRUE(ListCatalogNode("Catalogs\\Loggrove", listing));
    EXPECT_EQ(listing.DateText, "List Date: 2026/03/01");
    ASSERT_EQ(listing.Rows.size(), 3);  // the inactive entry is not offered
    EXPECT_TRUE(listing.HasSubCategory);
    ASSERT_TRUE(ListCatalogNode("Catalogs\\Loggrove\\Pilot", listing));
    ASSERT_EQ(listing.Rows.size(), 2);
    EXPECT_EQ(listing.Rows[0].Code, "PILOT.ALASKA");
    EXPECT_EQ(listing.Rows[0].SubCategory, "Alaska");
    EXPECT_EQ(listing.Rows[0].Description, "Alaska pilot chart");
    EXPECT_EQ(listing.Rows[0].Size, "12000");
    EXPECT_TRUE(IsCatalogGribFilesNode("Catalogs\\Loggrove\\Grib files"));
    // A missing tree file shows the root alone.
    EXPECT_EQ(ReadViewerCatalogTree(UserRootPath + "none/"), QByteArrayList({"Catalogs"}));
}

TEST_F(CatalogTest, NodeOfACategoryTypedWithBlanksListsItsEntry)
{
    // The tree trims each level and drops empty ones; the node's list matches on that form.
    ASSERT_TRUE(WriteStringToFile(UserRootPath + "Cat3.Loggrove.txt",
                                  LoggroveCatalog + "SPACED=Pilot \\ Fiji \\\\ North |Fiji chart|10|2026/02/03\r\n", false));
    TCatalogListing listing;
    ASSERT_TRUE(ListCatalogNode("Catalogs\\Loggrove\\Pilot\\Fiji\\North", listing));
    ASSERT_EQ(listing.Rows.size(), 1);
    EXPECT_EQ(listing.Rows[0].Code, "SPACED");
    ASSERT_TRUE(ListCatalogNode("Catalogs\\Loggrove\\Pilot", listing));
    ASSERT_EQ(listing.Rows.size(), 3);
    EXPECT_EQ(listing.Rows[2].SubCategory, "Fiji/North");
}

TEST_F(CatalogTest, WindowKeepsTheChosenCodeAndLeavesTheStationFile)
{
    ASSERT_TRUE(WriteStringsToFile(UserRootPath + ViewerCatalogTreeFileName, {"Catalogs", "\tLoggrove", "\t\tPilot", "\tWL2K"},
                                   false));
    tovimar::TCatTreeForm form(nullptr, UserRootPath, nullptr);
    form.show();
    form.SelectNode("Catalogs\\WL2K");
    EXPECT_FALSE(form.CatTreeListView->isVisible());
    EXPECT_FALSE(form.LoggroveRequestBox->isVisible());
    form.SelectNode("Catalogs\\Loggrove\\Pilot");
    EXPECT_TRUE(form.CatTreeListView->isVisible());
    ASSERT_EQ(form.CatTreeListView->topLevelItemCount(), 2);
    EXPECT_TRUE(form.RequestButton->isVisible());
    form.RequestButtonClick();
    // The entry's fetch request: the code, then the fetch query with the client's token.
    EXPECT_EQ(form.RequestText(), "PILOT.ALASKA;fetch?PILOT.ALASKA&1=" +
                                      FetchToken("PILOT.ALASKA", "Brevant/Tovimar", "Kq7Vz3Rw"));
    form.close();
    EXPECT_EQ(ReadFileToString(UserRootPath + "Cat3.Loggrove.txt"), LoggroveCatalog);
}

} // namespace
