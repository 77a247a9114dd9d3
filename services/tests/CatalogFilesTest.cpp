/*
 * Checks the way from catalog files in the data root to the browser's tree and back. Catalogs are
 * read from their header line on, their names and categories become tab-indented tree lines in
 * sorted order, the lines go into the tree file, and a node's path leads back to its catalog file
 * and category. The tests write catalogs first and then build the tree from whatever is on disk at
 * that moment.
 */
#include "CatalogTestSupport.h"

#include "CatalogFiles.h"
#include "FileIO.h"

using catalogtest::CatalogFixture;

namespace {

class CatalogFilesTest : public CatalogFixture
{
protected:
    // Builds the lines anew on each call, so a test sees the catalogs as they are now. A failure
    // is recorded with EXPECT and the lines are still returned, so the test goes on.
    QByteArrayList Tree()
    {
        QByteArrayList lines;
        QByteArray error;
        EXPECT_TRUE(BuildCatalogTreeLines(Root(), lines, error));
        EXPECT_TRUE(error.isEmpty()) << error.constData();
        return lines;
    }
    // Supplies the header lines, without which an entry would be dropped on reading; the entries
    // themselves start with the category after the "=".
    void WriteLoggrove(const QByteArrayList& entries)
    {
        QByteArrayList lines = {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Format=Loggrove"};
        lines += entries;
        WriteCatalog(LoggroveCatalogName, lines);
    }
};

} // namespace

TEST_F(CatalogFilesTest, TreeLinesInTreeOrder)
{
    WriteCatalog(GlobalCatalogName, {"~Format=WL2K", "~ColNames=Request|ID Code|Description", "A=x"});
    WriteLoggrove({"P1=Pacific|Pacific overview", "N1=Atlantic\\North|North Atlantic", "A1=Atlantic|Atlantic",
                   "X1=INACTIVE|hidden", "D1=deleted|hidden too", "A2=atlantic|same node in other case"});
    // The levels above the categories come from the file name, as with WL2K and Global. Entries
    // marked INACTIVE or deleted, in any case, make no node, and "atlantic" joins the node
    // Atlantic instead of making a second one.
    const QByteArrayList expected = {"Catalogs",           "\tLoggrove", "\t\tAtlantic", "\t\t\tNorth",
                                     "\t\tPacific", "\tWL2K",     "\t\tGlobal"};
    EXPECT_EQ(Tree(), expected);
}

TEST_F(CatalogFilesTest, TreeSortKeysAndCategoryLists)
{
    WriteLoggrove({"A=Atlantic North|x", "B=Atlantic\\Tropics|x", "C=Zulu\\X;Zulu\\II, Zulu\\IX|three paths",
                   "D=Zulu\\ix|the node IX in other case", "E=Grib Files|grib", "F= \\ Padded\\\\Level\\ |messy path"});
    // Paths compare level by level, so Tropics stays below Atlantic; compared as plain text,
    // "Atlantic North" would come between them, as a blank sorts before a backslash. Both the
    // semicolon and the comma part categories, and blanks and doubled separators leave no empty
    // levels.
    const QByteArrayList expected = {"Catalogs",
                                     "\tLoggrove",
                                     "\t\tGrib Files",
                                     "\t\tAtlantic",
                                     "\t\t\tTropics",
                                     "\t\tAtlantic North",
                                     "\t\tPadded",
                                     "\t\t\tLevel",
                                     "\t\tZulu",
                                     "\t\t\tII",
                                     "\t\t\tIX",
                                     "\t\t\tX"};
    EXPECT_EQ(Tree(), expected);

    struct Case {
        int level;
        const char* name;
        const char* key;
    };
    // The "@" puts Global and Grib Files ahead of names starting with a letter, but only on level
    // 3, counting Catalogs as 1. Roman numerals turn into numbers only on level 4, in capitals,
    // and XVIII still does while XIX does not.
    for (const Case& c : {Case{3, "GLOBAL", "@global"}, Case{3, "Grib files", "@grib"}, Case{4, "Global", "Global"},
                          Case{4, "XVIII", "18"}, Case{4, "XIX", "XIX"}, Case{3, "IV", "IV"}, Case{4, "iv", "iv"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CatalogTreeSortKey(c.level, c.name), QByteArray(c.key));
    }
    // Letters compare as capitals: "_" sorts after "Z".
    EXPECT_LT(CompareCatalogTreePaths("Catalogs\\AZ", "Catalogs\\a_"), 0);
    // A parent must precede its children, since a tree line belongs to the nearest line above it
    // with one tab less.
    EXPECT_LT(CompareCatalogTreePaths("Catalogs\\A", "Catalogs\\A\\B"), 0);
}

TEST_F(CatalogFilesTest, ReceivedCategoryDepthIsBounded)
{
    // A received catalog asking for thousands of levels (a node per byte, each holding the path
    // before it) gets the first MaxCatalogCategoryLevels of them.
    QByteArrayList deep;
    for (int i = 0; i < 15000; ++i)
        deep.append("L" + QByteArray::number(i % 10));
    WriteLoggrove({"DEEP=" + deep.join('\\') + "|deep entry", "A=Atlantic|x"});
    const QByteArrayList tree = Tree();
    // Three lines are fixed, namely Catalogs, Loggrove and Atlantic; the deep entry adds one line
    // for each level kept.
    ASSERT_EQ(tree.size(), 3 + MaxCatalogCategoryLevels);
    EXPECT_EQ(tree.at(2), QByteArray("\t\tAtlantic"));
    // The first category level has two tabs, so the last one kept has one more tab than the limit.
    // Names repeat every ten levels from L0, so L5 fits a limit ending in 6: with 16 levels the
    // last index is 15.
    EXPECT_EQ(tree.last(), QByteArray(1 + MaxCatalogCategoryLevels, '\t') + "L5");
}

TEST_F(CatalogFilesTest, TreeFileWrittenOnlyWhenChanged)
{
    const QByteArray file = Root() + CatalogTreeFileName;
    // Starts as true so that the first call has to clear it.
    bool written = true;
    QByteArray error;
    // No catalogs and no tree file: nothing is made.
    EXPECT_TRUE(WriteCatalogTreeFile(Root(), Tree(), written, error));
    EXPECT_FALSE(written);
    EXPECT_FALSE(StoredFileExists(file));

    WriteLoggrove({"A=Atlantic|x"});
    EXPECT_TRUE(WriteCatalogTreeFile(Root(), Tree(), written, error));
    EXPECT_TRUE(written);
    // Each line ends in CR LF, the last one included.
    EXPECT_EQ(ReadFileToString(file), QByteArray("Catalogs\r\n\tLoggrove\r\n\t\tAtlantic\r\n"));

    // Only the letter case differs: left alone.
    WriteLoggrove({"A=ATLANTIC|x"});
    EXPECT_TRUE(WriteCatalogTreeFile(Root(), Tree(), written, error));
    EXPECT_FALSE(written);

    // All catalogs gone: an existing tree file is emptied.
    ASSERT_TRUE(DeleteStoredFile(Root() + LoggroveCatalogName));
    EXPECT_TRUE(WriteCatalogTreeFile(Root(), Tree(), written, error));
    // The file is kept with size 0 and not deleted, and this counts as a write. At the start of
    // the test, with no tree file on disk, none was made.
    EXPECT_TRUE(written);
    EXPECT_TRUE(StoredFileExists(file));
    EXPECT_EQ(GetStoredFileSize(file), 0);
}

TEST_F(CatalogFilesTest, ReadingDropsWhatPrecedesTheHeader)
{
    const QByteArray file = Root() + "Cat3.Odd.txt";
    // A byte order mark, a whole line of junk and the text before "~ColNames" on its own line must
    // all go.
    ASSERT_TRUE(WriteStringToFile(file, "\xEF\xBB\xBFjunk\r\nmore~ColNames=A|B\r\nX=1\r\n", false));
    QByteArrayList lines;
    EXPECT_TRUE(ReadCatalogFile(file, lines));
    EXPECT_EQ(lines, QByteArrayList({"~ColNames=A|B", "X=1"}));

    ASSERT_TRUE(WriteStringToFile(file, "no header at all\r\n", false));
    // A file without the header reads successfully but yields no lines; only the missing file
    // below makes the call fail.
    EXPECT_TRUE(ReadCatalogFile(file, lines));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_FALSE(ReadCatalogFile(Root() + "Cat3.Missing.txt", lines));

    // Columns and the subscription field.
    const QByteArrayList six = {"~ColNames=Request|ID Code|Category|Description|Size|Date"};
    // Fields count from 1 after the "=", so the third column, Category, is field 1. Zero means
    // that the column holds no field of the entry, as for Request, or that it is not there.
    EXPECT_EQ(CatalogColumnField(six, "category"), 1);
    EXPECT_EQ(CatalogColumnField(six, "Date"), 4);
    EXPECT_EQ(CatalogColumnField(six, "Request"), 0);
    EXPECT_EQ(CatalogSelectionField(six), 5);
    EXPECT_EQ(CatalogSelectionField({"~Format=X"}), 5);
    EXPECT_EQ(CatalogSelectionField({"~ColNames=Request|Number|To|From|At|Description|Size|Date"}), 7);
}

// A received catalog whose column line holds a quarter of a million names (one name at a time took
// hours on the viewer's and the tree builder's thread).
TEST_F(CatalogFilesTest, ColumnFoundInAVeryWideColumnLine)
{
    const int columns = 250000;
    const QByteArrayList lines = {"~ColNames=Request|ID Code|" + QByteArray(columns, '|') + "Description|Size"};
    // Two names and 250000 empty ones come first, so Description has column index 250002 and, one
    // less, field 250001.
    EXPECT_EQ(CatalogColumnField(lines, "Description"), columns + 1);
    EXPECT_EQ(CatalogColumnField(lines, "size"), columns + 2);
    // A name that is not there is the full-length case, as the whole line has to be searched
    // before 0 is returned.
    EXPECT_EQ(CatalogColumnField(lines, "Date"), 0);
}

TEST_F(CatalogFilesTest, FileOfNodeStaysInTheDataRoot)
{
    WriteLoggrove({});
    WriteCatalog("Cat3v.Old.Station.txt", {"~Format=WL2K"});
    struct Case {
        const char* node;
        const char* file;
        const char* category;
    };
    // The levels that form the file name, joined with dots, are cut from the node, and the rest is
    // the category. "Cat3v." files are found in the same way as "Cat3." ones.
    for (const Case& c : {Case{"Catalogs\\Loggrove\\Atlantic\\North", "Cat3.Loggrove.txt", "Atlantic\\North"},
                          Case{"Catalogs\\Loggrove", "Cat3.Loggrove.txt", ""},
                          Case{"Catalogs\\Old\\Station\\Sub", "Cat3v.Old.Station.txt", "Sub"},
                          Case{"Catalogs", "", ""}, Case{"Catalogs\\Nothing\\Here", "", ""}}) {
        SCOPED_TRACE(c.node);
        // The old text shows that the category is cleared even when no file is found.
        QByteArray category = "stale";
        // The second argument is the number of levels, one more than the separators:
        // Catalogs\Loggrove gives 2.
        const QByteArray file = CatalogFileForNode(c.node, int(QByteArray(c.node).count('\\')) + 1, &category);
        EXPECT_EQ(file, *c.file ? Root() + c.file : QByteArray());
        EXPECT_EQ(category, QByteArray(c.category));
    }
    // A level holding a folder separator is never tried, even when such a file exists elsewhere.
    QDir().mkpath(AnsiToUnicode(Root() + "Cat3.x"));
    // The level "x/" put into the name pattern gives exactly this existing path, so only the check
    // on the level itself can keep it from being found.
    WriteCatalog("Cat3.x/.txt", {"~Format=WL2K"});
    EXPECT_EQ(CatalogFileForNode("Catalogs\\x/", 2), QByteArray());
    EXPECT_EQ(CatalogFilePath({"WL2K", "../evil"}), QByteArray());
    // The path is formed from the levels alone; no such catalog was written in this test.
    EXPECT_EQ(CatalogFilePath({"Winlink", "N0CALL"}), Root() + "Cat3.Winlink.N0CALL.txt");
}
