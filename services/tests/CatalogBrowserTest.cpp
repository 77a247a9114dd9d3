/*
 * Exercises the catalog browser's logic without its window, on catalog files written into the
 * fixture's data root. A catalog is loaded, the rows of a tree node are picked from it, and a tick
 * travels in steps: StoreCatalogRow records it in the loaded catalog, RequestCatalogRow brings the
 * Outbox in line with it, and Save writes the catalog file. Around that path the tests check the
 * schedule texts, tidying of old subscriptions, a save over a file changed meanwhile, the list's
 * sort rule and the stored view. Results are read back from disk through CatalogLines, OutboxFiles
 * and BodyOf.
 */
#include "CatalogBrowser.h"
#include "CatalogTestSupport.h"

namespace {

using catalogtest::CatalogFixture;

// One entry each for a nested category, a plain one, a deleted one and an empty category. The
// order matters: SaveKeepsAMergeMadeMeanwhile replaces the PAC line by its index 3.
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
    // The root path "\\" covers the whole catalog, so TOP with its empty category counts as well:
    // ATL, PAC and TOP make three.
    QList<TCatalogRow> rows = CatalogRowsForNode(catalog, "\\", &anySub);
    ASSERT_EQ(rows.size(), 3);  // the deleted one is not shown
    EXPECT_TRUE(anySub);
    EXPECT_EQ(rows[0].Code, QByteArray("ATL"));
    // The list shows nested levels with "/", though the file and the node paths use a backslash.
    EXPECT_EQ(rows[0].SubCategory, QByteArray("Atlantic/North"));
    EXPECT_EQ(rows[0].Description, QByteArray("North Atlantic forecast"));
    rows = CatalogRowsForNode(catalog, "\\atlantic\\", &anySub);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].SubCategory, QByteArray("North"));
    EXPECT_FALSE(catalog.Load(Root() + "Cat3.Missing.txt"));
}

TEST_F(CatalogBrowserTest, EveryTreeNodeListsTheEntriesThatMadeIt)
{
    // Categories as people type them: blanks around levels, a doubled "\\", a TAB, a path deeper
    // than the tree keeps. The tree cleans them; a node's list must still find its entries.
    WriteCatalog("Cat3.Loggrove.txt",
                 {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Date=2024/03/01",
                  "SPACED=Atlantic \\ North |spaced levels|1K|", "DOUBLE=Pacific\\\\South|doubled|1K|",
                  "TABBED=Indian\\\tEast; Arctic |tab and list|1K|",
                  "DEEP=L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8\\L9\\L10\\L11\\L12\\L13\\L14\\L15\\L16\\L17\\L18|deep|1K|"});
    QByteArrayList tree;
    QByteArray error;
    ASSERT_TRUE(BuildCatalogTreeLines(Root(), tree, error));
    TBrowserCatalog catalog;
    ASSERT_TRUE(catalog.Load(Root() + "Cat3.Loggrove.txt"));
    // Each leaf below Catalogs\Loggrove, as the sub-path the window asks for.
    QByteArrayList stack;
    QByteArrayList leaves;
    for (int i = 0; i < tree.size(); ++i) {
        // The depth of a line is its number of leading tabs. Without a tab lastIndexOf gives -1,
        // so "Catalogs" has depth 0, and two tabs give depth 2.
        const int depth = int(tree[i].lastIndexOf('\t') + 1);
        // Cutting the stack to the depth drops the names left from a deeper or sibling branch;
        // after the append it holds the full path of this line, depth + 1 names.
        stack.resize(depth);
        stack.append(tree[i].mid(depth));
        // A line is a leaf when it is the last one or when the next line is not deeper.
        const bool leaf = i + 1 == tree.size() || tree[i + 1].lastIndexOf('\t') + 1 <= depth;
        // Depths 0 and 1 are Catalogs and Loggrove, which mid(2) also takes off, since the
        // sub-path starts below the catalog.
        if (leaf && depth >= 2)
            leaves.append("\\" + stack.mid(2).join('\\') + "\\");
    }
    // Four entries make five leaves because TABBED names two categories, parted by a semicolon.
    EXPECT_EQ(leaves.size(), 5) << tree.join(" / ").constData();
    QByteArrayList listed;
    for (const QByteArray& leaf : leaves) {
        const QList<TCatalogRow> rows = CatalogRowsForNode(catalog, leaf);
        EXPECT_EQ(rows.size(), 1) << leaf.constData();
        for (const TCatalogRow& row : rows)
            listed.append(row.Code + ':' + row.SubCategory);
    }
    // The leaves come in tree order, not in order of their codes, so the list is sorted before the
    // comparison.
    std::sort(listed.begin(), listed.end());
    // Nothing after the colon means that the entry sits exactly on its leaf. This holds for DEEP
    // too: its 18 levels are cut in the tree, and the cut path must still find the entry without
    // showing the lost levels as a sub-category.
    EXPECT_EQ(listed, QByteArrayList({"DEEP:", "DOUBLE:", "SPACED:", "TABBED:", "TABBED:"}));
    // A node above the leaf finds the entry as well, with the blanks around its level removed.
    const QList<TCatalogRow> top = CatalogRowsForNode(catalog, "\\Atlantic\\");
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top[0].SubCategory, QByteArray("North"));
}

TEST_F(CatalogBrowserTest, SchedulesOfTheRequestBoxes)
{
    QByteArray interval, time;
    bool hours = true;
    // The unit falls back together with the number: hours is true on entry, yet an empty or
    // unreadable interval gives 24 days, not 24 hours. The inputs are set again before the next
    // two cases, so nothing the call may change in them carries over.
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
    // Values equal to the defaults (14 days, interval 24, 00:00) are left out of the text. With 7
    // days and 06:00 only those two are written, and the interval of 24 is still omitted.
    EXPECT_EQ(LoggroveBoxSchedule(true, "14", "24", "00:00"), QByteArray("Sub"));
    EXPECT_EQ(LoggroveBoxSchedule(true, "7", "24", "06:00"), QByteArray("Sub days=7 time=06:00"));
    EXPECT_EQ(LoggroveBoxSchedule(false, "7", "24", "06:00"), QByteArray("Once"));
}

TEST_F(CatalogBrowserTest, TickingARowPostsAndUntickingRemovesTheRequest)
{
    WriteCatalog("Cat3.Loggrove.txt", kBrowserLoggrove);
    TBrowserCatalog catalog;
    ASSERT_TRUE(catalog.Load(Root() + "Cat3.Loggrove.txt"));
    // The row must be stored before it is requested: RequestCatalogRow is given only the code and
    // takes the tick and the schedule from the catalog.
    ASSERT_TRUE(StoreCatalogRow(catalog, "PAC", true, "Once"));
    ASSERT_TRUE(RequestCatalogRow(catalog, "PAC"));
    ASSERT_EQ(OutboxFiles().size(), 1);
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)), QByteArrayList({"Send PAC"}));
    EXPECT_EQ(Routes, QByteArrayList({"auto:Post"}));
    ASSERT_TRUE(catalog.Save());
    const QByteArrayList saved = CatalogLines("Cat3.Loggrove.txt");
    const QByteArray pac = saved.at(FindCatalogEntry(saved, "PAC"));
    // A tick fills three fields after the date: the mark "1", the schedule and the time of the
    // request, of which only the leading "20" of the year can be foreseen.
    EXPECT_TRUE(pac.startsWith("PAC=Pacific|Pacific forecast|5K|2024/03/01|1|Once|20")) << pac.constData();

    ASSERT_TRUE(StoreCatalogRow(catalog, "PAC", false, QByteArray()));
    // The same call withdraws the request once the stored tick is gone. "Send PAC" was the only
    // line of the message, so no message is left in the Outbox.
    ASSERT_TRUE(RequestCatalogRow(catalog, "PAC"));
    EXPECT_TRUE(OutboxFiles().isEmpty());
}

TEST_F(CatalogBrowserTest, GribRequestsFromTheMapAndBadTimes)
{
    QByteArray error;
    // Passing false asks for a subscription. Days, interval and time all differ from the defaults
    // here, so all three appear in the posted line.
    ASSERT_TRUE(PostLoggroveGribRequest("GFS:10N,20N,30W,10W|1,1|0,24|PRMSL", false, "7", "12", "06:00", error));
    ASSERT_EQ(OutboxFiles().size(), 1);
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)),
              QByteArrayList({"sub GFS:10N,20N,30W,10W|1,1|0,24|PRMSL Days=7 interval=12 time=06:00"}));
    EXPECT_FALSE(PostLoggroveGribRequest("GFS:1N,2N,3W,1W|1,1|0|WIND", false, "14", "24", "25:99x", error));
    EXPECT_EQ(error, QByteArray("\"25:99x\" is not a time of day (hh:mm)."));
    EXPECT_FALSE(PostLoggroveGribRequest("GFS:1N,2N,3W,1W|1,1|0|WIND", false, "two", "24", "00:00", error));
    // Still one line: neither the bad time nor the bad number of days above let anything reach the
    // message.
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)).size(), 1);
    // A single request needs no schedule, so the empty days, interval and time are accepted.
    ASSERT_TRUE(PostLoggroveGribRequest("GFS:1N,2N,3W,1W|1,1|0|WIND", true, "", "", "", error));
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)).last(), QByteArray("send GFS:1N,2N,3W,1W|1,1|0|WIND"));
}

TEST_F(CatalogBrowserTest, TidyingTheSubscriptionsWhenTheBrowserOpens)
{
    // A "Once" request still waiting in the Outbox keeps its tick; one that has gone is unticked.
    WriteCatalog("Cat3.Loggrove.txt", {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Date=2024/03/01",
                                       "PAC=Pacific|Pacific forecast|5K|2024/03/01", "ATL=Atlantic|a|1K|d"});
    TBrowserCatalog catalog;
    ASSERT_TRUE(catalog.Load(Root() + "Cat3.Loggrove.txt"));
    ASSERT_TRUE(StoreCatalogRow(catalog, "PAC", true, "Once"));
    // PAC gets both a tick and a waiting message. ATL below gets only the tick, which stands for a
    // request that has already left the Outbox.
    ASSERT_TRUE(RequestCatalogRow(catalog, "PAC"));
    ASSERT_TRUE(StoreCatalogRow(catalog, "ATL", true, "Once"));
    ASSERT_TRUE(catalog.Save());
    // Each entry carries a different form of schedule in its sixth field, after the tick: old
    // single words, bare times, a form already current, and one that cannot be read.
    WriteCatalog("Cat3.WL2K.Global.txt",
                 {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Format=WL2K",
                  "A=c|d|1|x|1|Always|", "W=c|d|1|x|1|weekly|", "M=c|d|1|x|1|Monthly|", "T=c|d|1|x|1|06:00,18:00|",
                  "E=c|d|1|x|1|Every 6 hrs at 00:00|2024/01/01 00:00", "S=c|d|1|x|1|Send|", "B=c|d|1|x|1|bogus|2024/01/01 00:00"});
    WriteCatalog("Cat3.WL2K.N0ABC.txt", {"~ColNames=Request|ID Code|Category|Description|Size|Date", "X=a|b|c|d"});
    // The same unreadable schedule as in B above, but in another catalog, which tidying must leave
    // as it is.
    WriteCatalog("Cat3.Other.txt", {"~ColNames=Request|ID Code|Category|Description|Size|Date", "X=a|b|c|d|1|bogus|"});

    EXPECT_EQ(TidyCatalogSubscriptions(Root()), 2);
    EXPECT_FALSE(StoredFileExists(Root() + "Cat3.WL2K.N0ABC.txt"));
    EXPECT_EQ(CatalogLines("Cat3.Other.txt").last(), QByteArray("X=a|b|c|d|1|bogus|"));
    QByteArrayList lines = CatalogLines("Cat3.Loggrove.txt");
    EXPECT_TRUE(lines.at(FindCatalogEntry(lines, "PAC")).contains("|1|Once|20"));
    // Unticking empties the three subscription fields but keeps their separators, so the line ends
    // in three bars.
    EXPECT_EQ(lines.at(FindCatalogEntry(lines, "ATL")), QByteArray("ATL=Atlantic|a|1K|d|||"));
    lines = CatalogLines("Cat3.WL2K.Global.txt");
    // The two standing entries are put directly below the two header lines, ahead of the entries
    // already there.
    EXPECT_EQ(lines.at(2), QByteArray("UPDATE=|Request an update from WL2K"));
    EXPECT_EQ(lines.at(3), QByteArray("LIST=|Request a complete new list"));
    const struct {
        const char* code;
        const char* value;
    } expected[] = {{"A", "c|d|1|x|1|Every 3 hrs at 00:00|"},    {"W", "c|d|1|x|1|Every 7 days at 00:00|"},
                    {"M", "c|d|1|x|1|Every 30 days at 00:00|"},  {"T", "c|d|1|x|1|Every 24 hrs at 06:00,18:00|"},
                    {"E", "c|d|1|x|1|Every 6 hrs at 00:00|2024/01/01 00:00"}, {"S", "c|d|1|x|1|Send|"},
                    {"B", "c|d|1|x|||"}};
    // Old words become explicit intervals: Always turns into 3 hours, weekly into 7 days, Monthly
    // into 30 days, and bare times into every 24 hours at those times. An unreadable schedule
    // costs the entry its tick and its time as well.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(CatalogLineValue(lines.at(FindCatalogEntry(lines, e.code))), QByteArray(e.value));
    }
    // The rewritten schedules must themselves be accepted forms, or every opening of the browser
    // would change the files again.
    EXPECT_EQ(TidyCatalogSubscriptions(Root()), 0);  // nothing left to tidy
}

// The update thread merges into the file while the browser holds a copy: the browser's save keeps
// the merge and puts back only its own tick and column widths.
TEST_F(CatalogBrowserTest, SaveKeepsAMergeMadeMeanwhile)
{
    WriteCatalog("Cat3.Loggrove.txt", kBrowserLoggrove);
    TBrowserCatalog catalog;
    ASSERT_TRUE(catalog.Load(Root() + "Cat3.Loggrove.txt"));
    ASSERT_TRUE(StoreCatalogRow(catalog, "PAC", true, "Sub days=7"));
    ASSERT_TRUE(StoreCatalogColumnWidths(catalog, {1, 2, 3, 4, 5, 6}));
    // The file as the update leaves it: PAC has new text, size and date but no tick, and NEW is an
    // entry the loaded copy has never seen.
    QByteArrayList merged = kBrowserLoggrove;
    merged[3] = "PAC=Pacific|Pacific forecast, new text|6K|2024/03/05";
    merged.append("NEW=Indian|Indian Ocean|2K|2024/03/05");
    WriteCatalog("Cat3.Loggrove.txt", merged);
    QFile file(AnsiToUnicode(Root() + "Cat3.Loggrove.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Both writes can fall within one step of the file clock, so the time is moved five seconds
    // past the one the catalog remembers; the merged file is then plainly newer than the loaded
    // copy.
    ASSERT_TRUE(file.setFileTime(catalog.FileTime.addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    ASSERT_TRUE(catalog.Save());
    const QByteArrayList lines = CatalogLines("Cat3.Loggrove.txt");
    // Text, size and date come from the merge, the tick and schedule from the browser. The last
    // field is empty because no request was posted for the row.
    EXPECT_EQ(lines.at(FindCatalogEntry(lines, "PAC")), QByteArray("PAC=Pacific|Pacific forecast, new text|6K|2024/03/05|1|Sub days=7|"));
    EXPECT_GE(FindCatalogEntry(lines, "NEW"), 0);
    EXPECT_EQ(CatalogHeaderValue(lines, "~ColWidth"), QByteArray("1|2|3|4|5|6"));
    // After the save the loaded copy equals the file, so a later tick starts from the merged
    // lines.
    EXPECT_EQ(catalog.Lines, lines);
}

TEST_F(CatalogBrowserTest, ListSortRule)
{
    // The result is exactly -1, 0 or 1. Direction -1 turns the order round, except that an empty
    // text stays last both ways. Whole numbers compare by value, so 10 follows 9, and going up
    // they come after other texts. "1.5" counts as text, which is why it precedes "1". Texts
    // compare without regard to case.
    const struct {
        const char *a, *b;
        int direction, result;
    } cases[] = {
        {"", "", 1, 0},        {"", "5", 1, 1},        {"", "5", -1, 1},       {"5", "", -1, -1},
        {"10", "9", 1, 1},     {"10", "9", -1, -1},    {"1.5", "1", 1, -1},    {"7", "abc", 1, 1},
        {"abc", "7", -1, 1},   {"abc", "ABD", 1, -1},  {"Abc", "aBC", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QByteArray(c.a) + " / " + c.b).constData());
        EXPECT_EQ(CompareCatalogListTexts(c.a, c.b, c.direction), c.result);
    }
}

TEST_F(CatalogBrowserTest, ColumnWidthsAndViewState)
{
    // The widths grow in proportion to the argument, with 96 as the base: 192 doubles each one. At
    // 1 the last column would shrink from 115 to about 1, but a lower limit holds it at 3.
    EXPECT_EQ(DefaultCatalogColumnWidths(96), QList<int>({80, 140, 170, 200, 50, 115}));
    EXPECT_EQ(DefaultCatalogColumnWidths(192), QList<int>({160, 280, 340, 400, 100, 230}));
    EXPECT_EQ(DefaultCatalogColumnWidths(1).last(), 3);
    TBrowserCatalog catalog;
    catalog.Lines = {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~ColWidth=10|x||40"};
    catalog.Path = Root() + "Cat3.Loggrove.txt";
    const QList<int> defaults = DefaultCatalogColumnWidths(96);
    // Each column falls back on its own: "x" and the empty field take the defaults 140 and 170,
    // and so do the two columns past the end of the stored line.
    EXPECT_EQ(CatalogColumnWidths(catalog, defaults), QList<int>({10, 140, 170, 40, 50, 115}));
    EXPECT_TRUE(StoreCatalogColumnWidths(catalog, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(CatalogHeaderValue(catalog.Lines, "~ColWidth"), QByteArray("1|2|3|4|5|6"));
    EXPECT_TRUE(catalog.Changed);
    catalog.Changed = false;
    // Storing the same widths again reports false and leaves Changed alone, so an untouched list
    // gives no reason to save.
    EXPECT_FALSE(StoreCatalogColumnWidths(catalog, {1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(catalog.Changed);

    // Fresh settings: the defaults of each start mode.
    TCatTreeViewState state = ReadCatTreeViewState(*UserIni, QByteArray());
    EXPECT_EQ(state.SelectedNode, QByteArray("Catalogs\\Loggrove"));
    EXPECT_EQ(state.Expansion, QByteArrayList({"Catalogs\\loggrove"}));
    EXPECT_EQ(state.TreeWidth, 140);
    EXPECT_EQ(ReadCatTreeViewState(*UserIni, "Text").SelectedNode, QByteArray("Catalogs\\Loggrove\\Atlantic"));
    // The mode name is matched in any letter case.
    EXPECT_EQ(ReadCatTreeViewState(*UserIni, "grib").SelectedNode, QByteArray("Catalogs\\Loggrove\\Grib Files"));

    // A text node is kept for both no mode and the text mode; a GRIB node only for no mode.
    state.TreeWidth = 30;  // raised to 50
    state.SelectedNode = "Catalogs\\WL2K\\Global";
    state.Expansion = {"Catalogs\\WL2K", "Catalogs\\Loggrove"};
    state.TopItem = "Catalogs\\WL2K";
    state.SelectedLine = "UPDATE";
    state.TopLine = 3;
    // This first write holds a text node and the second one a GRIB node, so the reads below can
    // tell which of them each mode gets.
    WriteCatTreeViewState(*UserIni, state);
    state.SelectedNode = "Catalogs\\Loggrove\\Grib Files";
    state.Expansion = {"Catalogs\\Loggrove"};
    WriteCatTreeViewState(*UserIni, state);
    const TCatTreeViewState none = ReadCatTreeViewState(*UserIni, QByteArray());
    EXPECT_EQ(none.SelectedNode, QByteArray("Catalogs\\Loggrove\\Grib Files"));
    EXPECT_EQ(none.TreeWidth, 50);
    const TCatTreeViewState text = ReadCatTreeViewState(*UserIni, "Text");
    EXPECT_EQ(text.SelectedNode, QByteArray("Catalogs\\WL2K\\Global"));
    // Still the two nodes of the first write: storing the GRIB node did not overwrite what the
    // text mode keeps.
    EXPECT_EQ(text.Expansion, QByteArrayList({"Catalogs\\WL2K", "Catalogs\\Loggrove"}));
    EXPECT_EQ(text.TopItem, QByteArray("Catalogs\\WL2K"));
    EXPECT_EQ(text.SelectedLine, QByteArray("UPDATE"));
    EXPECT_EQ(text.TopLine, 3);
    const TCatTreeViewState grib = ReadCatTreeViewState(*UserIni, "Grib");
    EXPECT_EQ(grib.SelectedNode, QByteArray("Catalogs\\Loggrove\\Grib Files"));
    // The small "l" marks this as the built-in default; the state written above has a capital. The
    // top item is likewise not the stored Catalogs\WL2K.
    EXPECT_EQ(grib.Expansion, QByteArrayList({"Catalogs\\loggrove"}));
    EXPECT_EQ(grib.TopItem, QByteArray("Catalogs"));
}

} // namespace
