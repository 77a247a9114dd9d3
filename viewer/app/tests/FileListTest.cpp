/*
 * Checks which file the viewer goes to next, using plain path lists with no disk access. The free
 * functions step through a folder list in date order and stop at its ends. TFileList puts a chosen
 * list of files in front of that folder list: with several chosen files it steps through them and
 * wraps round, otherwise it uses the folder list passed to each call. Deletion is checked in both
 * modes.
 */
#include "FileList.h"

#include <gtest/gtest.h>

namespace {
// Order is position, oldest first, and deliberately not alphabetical, so a lookup that sorted by
// name would fail.
const QByteArrayList Dated = {"/f/a.hdr", "/f/old.tif", "/f/mid.tif", "/f/new.tif"};
}

TEST(FileListNavigation, FindInFolderList)
{
    using K = TFolderListKind;
    const struct {
        const char* current;
        K kind;
        // Empty means there is no file that way. A current file outside the list still gets an
        // answer: Next gives the newest, Previous the first entry.
        const char* found;
    } cases[] = {
        {"/f/mid.tif", K::Next, "/f/new.tif"},  {"/f/mid.tif", K::Previous, "/f/old.tif"},
        {"/f/mid.tif", K::First, "/f/a.hdr"},   {"/f/mid.tif", K::Last, "/f/new.tif"},
        {"/f/new.tif", K::Next, ""},            {"/f/a.hdr", K::Previous, ""},
        {"/elsewhere/x.tif", K::Next, "/f/new.tif"}, {"/elsewhere/x.tif", K::Last, "/f/new.tif"},
        {"/elsewhere/x.tif", K::Previous, "/f/a.hdr"}, {"", K::First, "/f/a.hdr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QByteArray(c.current) + " " + QByteArray::number(int(c.kind))).toStdString());
        EXPECT_EQ(FindInFolderList(Dated, c.current, c.kind), c.found);
    }
    EXPECT_EQ(FindInFolderList({}, "/f/mid.tif", K::Next), "");
    EXPECT_EQ(FileToOpenAtStart(Dated, "/elsewhere/x.tif"), "/f/new.tif");
    EXPECT_EQ(FileToOpenAtStart(Dated, "/f/old.tif"), "/f/old.tif");
    EXPECT_EQ(FileToOpenAtStart({}, "/elsewhere/x.tif"), "/elsewhere/x.tif");
}

TEST(FileListNavigation, OpenListWrapsAndDaysNeedTheFolderList)
{
    TFileList list;
    list.SetOpenList({"/o/c.tif", "/o/a.tif", "/o/b.tif"});
    EXPECT_EQ(list.OpenList(), QByteArrayList({"/o/a.tif", "/o/b.tif", "/o/c.tif"}));
    EXPECT_EQ(list.Previous(Dated, "/o/a.tif"), "/o/c.tif"); // index 0 wraps to the last
    EXPECT_EQ(list.Next(Dated, "/o/c.tif"), "/o/a.tif");
    EXPECT_EQ(list.Last(Dated, "/o/a.tif"), "/o/c.tif");
    EXPECT_EQ(list.First(Dated, "/o/c.tif"), "/o/a.tif");
    // Dated does hold neighbours of mid.tif, yet day steps give nothing while a chosen list is in
    // use.
    EXPECT_EQ(list.BackOneDay(Dated, "/f/mid.tif"), "");
    EXPECT_EQ(list.AdvanceOneDay(Dated, "/f/mid.tif"), "");

    TFileList single;
    single.SetOpenList({"/o/a.tif"});
    // A list of one file is not kept, so the calls below step through Dated.
    EXPECT_TRUE(single.OpenList().isEmpty());
    EXPECT_EQ(single.Next(Dated, "/f/old.tif"), "/f/mid.tif");
    EXPECT_EQ(single.BackOneDay(Dated, "/f/mid.tif"), "/f/old.tif");
    EXPECT_EQ(single.AdvanceOneDay(Dated, "/f/mid.tif"), "/f/new.tif");
}

TEST(FileListNavigation, DeleteNeverLandsOnTheDeletedFile)
{
    TFileList folder;
    QByteArray current;
    // The list has not been rescanned yet: Next skips the deleted file.
    EXPECT_EQ(folder.AfterDelete(Dated, "/f/mid.tif", current), "/f/new.tif");
    // The last argument receives the file before the deleted one, empty if there is none.
    EXPECT_EQ(current, "/f/old.tif");
    // The oldest deleted: nothing before it, and Next opens the newest.
    EXPECT_EQ(folder.AfterDelete(Dated, "/f/a.hdr", current), "/f/new.tif");
    EXPECT_EQ(current, "");
    // The only file deleted: nothing to open.
    EXPECT_EQ(folder.AfterDelete({"/f/only.tif"}, "/f/only.tif", current), "");

    TFileList chosen;
    chosen.SetOpenList({"/o/a.tif", "/o/b.tif", "/o/c.tif"});
    chosen.Next(Dated, "/o/a.tif"); // at b
    EXPECT_EQ(chosen.AfterDelete(Dated, "/o/b.tif", current), "/o/c.tif");
    EXPECT_EQ(chosen.OpenList(), QByteArrayList({"/o/a.tif", "/o/c.tif"}));
    // Moves to a.tif, the file deleted next, leaving only c.tif to land on.
    chosen.First(Dated, "/o/c.tif");
    EXPECT_EQ(chosen.AfterDelete(Dated, "/o/a.tif", current), "/o/c.tif");
}
