// The index window's rules without drawing: row texts and keys, icons, the row list, rebuilds,
// selection, the change queues and the folder tree.

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "FolderList.h"
#include "IndexSearch.h"
#include "IndexWindow.h"
#include "IndexWindowTree.h"
#include "Mail.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "StoreFolders.h"
#include "ThreadStringList.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Puts the process-wide folder sets, the icon flag and the sort settings back to a known start.
// The fixture calls it before and after a test, because a folder left open or hidden by one test
// would change the rows or the tree of the next.
void ResetFolderSets()
{
    OpenFolders.Clear();
    HiddenFolders.Clear();
    NewMessageFolders.Clear();
    ShadowFolders.Clear();
    FolderIconsChanged = false;
    // Date with direction -1 means newest first. The row orders expected below rest on this start,
    // and RestoreDefaultSort reports no change when it finds these two values already in force.
    IndexSortColumn = IndexColDate;
    IndexSortDirection = -1;
}

// A store of three folders with message lists set up through the cache.
class IndexWindowStore : public ::testing::Test
{
protected:
    // The resets come before the folder paths are assigned, so nothing they clear can undo the
    // paths of this test. No folder is opened here: a test that wants rows must fill OpenFolders
    // itself before it calls ReloadIndex.
    void SetUp() override
    {
        msglisttest::ResetMsgListState();
        ResetFolderSets();
        ClearStoreFolderPaths();
        InBoxFolder = Make("InBox/");
        OutBoxFolder = Make("OutBox/");
        TrashFolder = Make("Trash/");
        archive_ = Make("Archive/");
    }
    void TearDown() override
    {
        msglisttest::ResetMsgListState();
        ResetFolderSets();
        ClearStoreFolderPaths();
    }

    // Names are given with a closing "/" because folder and file name are later joined by plain
    // concatenation. mkpath also creates missing parents, so "Archive/Sub/" works in one call.
    QByteArray Make(const char* name)
    {
        const QByteArray path = temp_.Path() + name;
        QDir().mkpath(QString::fromLatin1(path));
        return path;
    }

    // type, status, mid, to, from, subject, date
    static void Entry(const QByteArray& path, const char* date, const char* subject = "Hello",
                      const char* status = "", const char* type = "Email,InMsg", const char* from = "Ann")
    {
        // The entry is built field by field in the shared cache and no message file is written. A
        // test that needs the file's text, such as the search by message text, has to write that
        // file itself.
        SharedMsgList.SetField(MsgListType, path, type);
        SharedMsgList.SetField(MsgListStatus, path, status);
        // The message id is the file name up to its first dot, so "7_ODD.msg" gets the id "7_ODD".
        SharedMsgList.SetField(MsgListMid, path, MsgListNameOf(path).split('.').first());
        SharedMsgList.SetField(MsgListFrom, path, from);
        SharedMsgList.SetField(MsgListSubject, path, subject);
        SharedMsgList.SetField(MsgListDate, path, date);
        SharedMsgList.SetField(MsgListSize, path, "120");
    }

    // Returns bare file names in row order, which keeps the expected lists free of the scratch
    // folder's path. Where two folders hold the same name this cannot tell the rows apart, so such
    // tests compare RowPath or a field instead.
    QByteArrayList Paths(const TIndexListRules& rules) const
    {
        QByteArrayList paths;
        for (int i = 0; i < rules.Rows.Count(); ++i)
            paths.append(MsgListNameOf(rules.RowPath(i)));
        return paths;
    }

    mailtest::ScratchFolder temp_;
    QByteArray archive_;
    // Time stands still at noon on 10 March 2024 until a test calls AdvanceTestClock. The age of
    // queued changes is therefore exact, and waiting for them takes no real time.
    ScopedTestClock clock_{EncodeDateTime(2024, 3, 10, 12, 0, 0)};
};

}  // namespace

TEST(IndexWindowRows, SortAndAgeKeys)
{
    // The part before "=" is the path, then come type, status, id, to, from, subject, date and
    // size, divided by ";". The subject holds a "|" on purpose, because that character divides the
    // sort key from the entry in a finished row.
    const QByteArray entry = "/m/In/A1.msg=Email,InMsg;New;A1;Bob;Ann;Re: FWD: re:Plan|x;2024/03/09 12:00:00;1234";
    const struct {
        int column;
        const char* key;
    } cases[] = {
        {IndexColSubject, "Plan-x"},  // prefixes dropped, "|" becomes "-"
        {IndexColSize, "00001234"},
        {IndexColFrom, "Ann"},
        {IndexColMessageId, "A1"},
        {IndexColFile, "/m/In/A1.msg"},
        {IndexColDate, "2024/03/09 12:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(IndexSortKey(entry, c.column), c.key);
    }
    // From noon on 9 March to 18:00 on 10 March is one day and six hours, so 1.25 days, written
    // with three leading digits and five decimals. The fixed width lets ages be compared as text.
    const TDateTime rebuild = EncodeDateTime(2024, 3, 10, 18, 0, 0);
    EXPECT_EQ(IndexAgeKey(entry, rebuild), "001.25000");
    // A date that does not read counts from day 0: fewer decimals keep the key 9 wide.
    EXPECT_EQ(IndexAgeKey("/m/x.msg=;;;;;;bad", rebuild).size(), 9);

    // A sort key holding "=" does not disturb the path; the fields follow the first "=" after "|".
    const QByteArray row = MakeIndexRow("/m/In/B.msg=Email;;B;;;a=b;2024/03/09 12:00:00", IndexColSubject, rebuild);
    EXPECT_EQ(IndexRowPath(row), "/m/In/B.msg");
    const QByteArrayList fields = IndexRowFields(row);
    // The entry stops after the date, the seventh field, yet the list has twelve places and also
    // yields the path. Code that reads a cell by its column can thus rely on the place being there
    // for a short entry.
    ASSERT_EQ(fields.size(), 12);
    EXPECT_EQ(fields.at(MsgListSubject), "a=b");
    EXPECT_EQ(IndexCellText(fields, IndexColFile), "/m/In/B.msg");
}

TEST(IndexWindowRows, SizesSortNumerically)
{
    // The list compares text, so sizes only sort rightly because the key is padded to eight
    // digits: 00000009, 00000020, 00000100, 99999999. Unpadded, "100" would come before "20".
    TIndexStringList list;
    list.SetSorted(true);
    for (const char* size : {"99999999", "9", "100", "20"})
        list.Add(MakeIndexRow(QByteArray("/m/") + size + ".msg=;;;;;;2024/01/01 00:00:00;" + size, IndexColSize, 45000));
    QByteArrayList order;
    for (int i = 0; i < list.Count(); ++i)
        order.append(IndexRowFields(list.Text(i)).at(MsgListSize));
    EXPECT_EQ(order, (QByteArrayList{"9", "20", "100", "99999999"}));
}

TEST(IndexWindowRows, LocalDateShownOnlyWhenAsked)
{
    const QByteArrayList fields = IndexRowFields("k|/m/x.msg=;;;;;;2024/07/01 12:00:00");
    // Berlin is two hours ahead of UTC in July, so the stored 12:00 first reads 14:00. Once
    // UseLocalTime is true, the same cell gives the stored text without a shift.
    ScopedTestClock clock(EncodeDateTime(2024, 7, 1), "Europe/Berlin", false, true);
    EXPECT_EQ(IndexCellText(fields, IndexColDate), "2024/07/01 14:00:00");
    UseLocalTime = true;
    EXPECT_EQ(IndexCellText(fields, IndexColDate), "2024/07/01 12:00:00");
}

TEST(IndexWindowRows, StatusFontAndWidthSettings)
{
    EXPECT_EQ(IndexStatusText(12, 0), "12 Messages, none selected");
    EXPECT_EQ(IndexStatusText(12, 3), "12 Messages, 3 Selected");

    // A width of 1 is raised to 3. Reading ends at the "x": that column and the ones after it take
    // their defaults, which shows in the fifth column, where 71 appears and not the 70 from the
    // text.
    const std::vector<int> widths = ParseIndexColumnWidths("10,1,50,x,70");
    EXPECT_EQ(widths, (std::vector<int>{10, 3, 50, 94, 71, 162, 42, 116, 300}));
    // The ninth value, 999, comes out as 300, and the surplus values behind it do no harm.
    EXPECT_EQ(ParseIndexColumnWidths("1,2,3,4,5,6,7,8,999,10,11").at(IndexColFile), 300);
    EXPECT_EQ(FormatIndexColumnWidths(widths), "10,3,50,94,71,162,42,116,300");

    TIndexFont base;
    base.Name = "Sans";
    base.Size = 10;
    // Blanks around a part and the case of a style word do not matter, and the size 30 is cut to
    // 16. A size that is no number, like "big" below, leaves the size of the base font.
    const TIndexFont font = ParseIndexFont("Mono, 30 ,italic", base);
    EXPECT_EQ(font.Name, "Mono");
    EXPECT_EQ(font.Size, 16);
    EXPECT_TRUE(font.Italic);
    EXPECT_FALSE(font.Bold);
    EXPECT_EQ(ParseIndexFont("Mono,big,Bold", base).Size, 10);
    EXPECT_EQ(FormatIndexFont({"Mono", 9, true, true}), "Mono,9,Bold,Italic");
    EXPECT_EQ(ParseIndexFont("", base).Name, "Sans");
}

TEST(IndexWindowRows, StringListRules)
{
    TIndexStringList list;
    list.SetSorted(true);
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.Add("A"), 0);
    EXPECT_EQ(list.Add("B"), 1) << "an equal item (without case) is ignored";
    EXPECT_EQ(list.Count(), 2);
    // While the list is sorted, a text cannot be placed at a chosen index, since "z" at 0 would
    // break the order that Find depends on. The refused calls return false and leave the list as
    // it was.
    EXPECT_FALSE(list.Insert(0, "z"));
    EXPECT_FALSE(list.Put(0, "z"));
    EXPECT_FALSE(list.Delete(5));
    // The three duplicate modes differ in what Add does with an equal item: by default it returns
    // the index of the one already there, with Error it returns -1, and with Accept it stores a
    // further item.
    list.SetDuplicates(TIndexDuplicates::Error);
    EXPECT_EQ(list.Add("a"), -1);
    list.SetDuplicates(TIndexDuplicates::Accept);
    list.Add("c");
    list.Add("C");
    int at = -1;
    EXPECT_TRUE(list.Find("c", at));
    EXPECT_EQ(at, 2) << "the first of equal items";
    // The ascending list A, b and the two equal items "c" and "C" is turned round, which puts "A"
    // last. Row 0 is compared in lower case because the test leaves open which of the two equal
    // items comes first.
    list.SetDirection(-1);
    EXPECT_EQ(list.Text(0).toLower(), "c");
    EXPECT_EQ(list.Text(3), "A");
    list.At(3).Selected = true;
    // Exchange is allowed on a sorted list, unlike Insert and Put, and the flags travel with the
    // text: the selection set on row 3 is found on row 0 afterwards.
    EXPECT_TRUE(list.Exchange(0, 3));
    EXPECT_TRUE(list.At(0).Selected);
}

TEST_F(IndexWindowStore, Icons)
{
    const QByteArray shadow = Make("Shadow/");
    ShadowFolders.Add(shadow);
    // The last column is the state icon, with -1 for none. The cases fix which rule wins: "Failed:
    // Refused" shows failed, "Deferred: Accept" shows accept, "New Deferred" shows deferred, and
    // the trash folder beats "New". "Posted" depends on the folder, posted in the out box but
    // filed in the archive. "Sent" must match as a whole, so "Sent later" has no icon, while "/R"
    // in the type gives the reply arrow even when the status is empty.
    const struct {
        const char* type;
        const char* status;
        QByteArray folder;
        int typeIcon;
        int stateIcon;
    } cases[] = {
        {"Email,InMsg", "New", InBoxFolder, IconInMail, IconNew},
        {"Email,InMsg", "New", shadow, IconShadowMail, IconNewShadow},
        {"Bulletin,OutMail", "Posted", OutBoxFolder, IconOutBull, IconPosted},
        {"Bulletin,InMsg", "", InBoxFolder, IconInBull, -1},
        {"Email,OutMail", "Posted", archive_, IconOutgoing, IconFiled},
        {"Email,OutMail", "Sending", OutBoxFolder, IconOutgoing, IconSending},
        {"Email,InMsg/R", "", InBoxFolder, IconInMail, IconRepliedArrow},
        {"Email,InMsg", "Replied", archive_, IconInMail, IconRepliedArrow},
        {"Email,OutMail", "Failed: Refused", OutBoxFolder, IconOutgoing, IconFailed},
        {"Email,OutMail", "Refused", OutBoxFolder, IconOutgoing, IconRefused},
        {"Email,OutMail", "Deferred: Accept", OutBoxFolder, IconOutgoing, IconXAccept},
        {"Email,OutMail", "Rejected", OutBoxFolder, IconOutgoing, IconXReject},
        {"Email,InMsg", "New Deferred", InBoxFolder, IconInMail, IconXDeferred},
        {"Email,OutMail", "Sent", OutBoxFolder, IconOutgoing, IconCheck},
        {"Email,OutMail", "Sent later", OutBoxFolder, IconOutgoing, -1},
        {"Thru", "New", TrashFolder, IconThruMail, IconTrash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QByteArray(c.type) + " / " + c.status + " / " + c.folder).constData());
        EXPECT_EQ(IndexTypeIcon(c.type, c.folder), c.typeIcon);
        EXPECT_EQ(IndexStateIcon(c.status, c.type, c.folder), c.stateIcon);
    }
}

TEST_F(IndexWindowStore, RebuildSortsRestoresAndReloads)
{
    Entry(InBoxFolder + "A.msg", "2024/03/01 10:00:00", "Re: Zulu");
    Entry(InBoxFolder + "B.msg", "2024/03/05 10:00:00", "alpha");
    Entry(archive_ + "C.msg", "2024/03/03 10:00:00", "Mike");
    Entry(OutBoxFolder + "D.msg", "2024/03/09 10:00:00", "closed folder");
    // D is the newest message, but its folder is not opened, so it would stand in row 0 if the
    // list ignored OpenFolders.
    OpenFolders.Assign({InBoxFolder, archive_});

    TIndexListRules rules;
    rules.ReloadIndex();
    EXPECT_EQ(Paths(rules), (QByteArrayList{"B.msg", "C.msg", "A.msg"}));
    // With no earlier selection to restore, loading selects and focuses the first row.
    EXPECT_TRUE(rules.Rows.At(0).Selected && rules.Rows.At(0).Focused);

    rules.SelectOnly(1);  // C
    // A newly chosen column sorts ascending, and choosing it again below flips the direction to
    // -1. The selection is kept by path, so C stays selected through the rebuild.
    rules.SortByColumn(IndexColSubject);
    EXPECT_EQ(Paths(rules), (QByteArrayList{"B.msg", "C.msg", "A.msg"})) << "alpha, Mike, (Re:) Zulu";
    EXPECT_EQ(rules.SelectedPaths(), (QByteArrayList{archive_ + "C.msg"}));
    rules.SortByColumn(IndexColSubject);
    EXPECT_EQ(IndexSortDirection.load(), -1);
    EXPECT_EQ(Paths(rules), (QByteArrayList{"A.msg", "C.msg", "B.msg"}));
    EXPECT_TRUE(rules.RestoreDefaultSort());
    EXPECT_FALSE(rules.RestoreDefaultSort());

    // Restoring only the first of several selected rows; a vanished one selects row 0.
    rules.Rows.At(1).Selected = rules.Rows.At(2).Selected = true;
    // Rows 1 and 2 are both selected before this call. The second argument keeps just the first of
    // them, so one selected row is left, still at index 1.
    rules.RebuildList(true, true);
    EXPECT_EQ(rules.Rows.SelectedCount(), 1);
    EXPECT_TRUE(rules.Rows.At(1).Selected);
    SharedMsgList.RemoveEntry(archive_ + "C.msg", true);
    rules.RebuildList(true, false);
    EXPECT_EQ(Paths(rules), (QByteArrayList{"B.msg", "A.msg"}));
    EXPECT_TRUE(rules.Rows.At(0).Selected);
}

TEST_F(IndexWindowStore, QueuedChangesWaitHalfASecondAndUpdateOnce)
{
    OpenFolders.Assign({InBoxFolder, archive_});
    TIndexListRules rules;
    int statusRefreshes = 0;
    rules.StatusChanged = [&] { ++statusRefreshes; };
    rules.ReloadIndex();
    // Empties the queue after loading, so the counts below cover only the changes this test makes.
    ChangedFilesQueue.Clear();

    Entry(InBoxFolder + "N.msg", "2024/03/10 11:00:00");  // queued now, several times
    // Entry sets seven fields, and the queue still holds a single line for the path. Repeated
    // changes to one message therefore cost one row update.
    EXPECT_EQ(ChangedFilesQueue.Count(), 1);
    rules.ApplyPendingChanges();
    EXPECT_EQ(rules.Rows.Count(), 0) << "younger than 0.5 s: stays queued";
    EXPECT_EQ(ChangedFilesQueue.Count(), 1);
    AdvanceTestClock(1);
    rules.ApplyPendingChanges();
    EXPECT_EQ(Paths(rules), (QByteArrayList{"N.msg"}));
    EXPECT_EQ(ChangedFilesQueue.Count(), 0);
    // One call in total means that neither ReloadIndex nor the earlier pass, which found its
    // change too young, announced a new status. Only the pass that updated a row did.
    EXPECT_EQ(statusRefreshes, 1);

    // A line whose time does not read is dropped.
    ChangedFilesQueue.Add(InBoxFolder + "N.msg=garbage");
    rules.ApplyPendingChanges();
    EXPECT_EQ(ChangedFilesQueue.Count(), 0);

    // A move between two open folders: the source row goes, the target row comes.
    QByteArray newName;
    // The move changes two paths, and one pass must handle both. If the source were missed, the
    // list would show the message twice; if the target were missed, not at all.
    SharedMsgList.MoveEntry(InBoxFolder + "N.msg", archive_ + "N.msg", &newName, false);
    AdvanceTestClock(1);
    rules.ApplyPendingChanges();
    EXPECT_EQ(rules.Rows.Count(), 1);
    EXPECT_EQ(rules.RowPath(0), archive_ + "N.msg");

    // More than 50 changes: one rebuild.
    for (int i = 0; i < 51; ++i)
        Entry(InBoxFolder + "M" + QByteArray::number(i) + ".msg", "2024/03/01 00:00:00");
    // The clock is not advanced here, so these changes are younger than half a second, yet they
    // are taken at once: above 50 the list is rebuilt from the cache and does not wait. The 52
    // rows are the 51 new ones and N in the archive.
    rules.ApplyPendingChanges();
    EXPECT_EQ(rules.Rows.Count(), 52);
    EXPECT_EQ(ChangedFilesQueue.Count(), 0);
}

TEST_F(IndexWindowStore, UpdateRowSelectionAndNewMail)
{
    Entry(InBoxFolder + "A.msg", "2024/03/01 10:00:00");
    Entry(InBoxFolder + "B.msg", "2024/03/02 10:00:00");
    Entry(InBoxFolder + "C.msg", "2024/03/03 10:00:00");
    OpenFolders.Assign({InBoxFolder});
    TIndexListRules rules;
    rules.ReloadIndex();  // C B A, C selected
    ASSERT_EQ(Paths(rules), (QByteArrayList{"C.msg", "B.msg", "A.msg"}));

    // A newer message sorted to the top takes the lone top selection.
    Entry(InBoxFolder + "D.msg", "2024/03/04 10:00:00");
    // C was the only selected row and stood at the top. D goes in at index 0 and takes selection
    // and focus, so a user resting on the newest message stays on the newest.
    TIndexRowUpdate update = rules.UpdateRow(InBoxFolder + "D.msg");
    EXPECT_TRUE(update.Added);
    EXPECT_EQ(update.AddedIndex, 0);
    EXPECT_EQ(rules.SelectedPaths(), (QByteArrayList{InBoxFolder + "D.msg"}));
    EXPECT_EQ(rules.Rows.FocusedIndex(), 0);

    // A selected row that leaves the list hands the selection to the row that took its place.
    rules.SelectOnly(1);  // C
    SharedMsgList.RemoveEntry(InBoxFolder + "C.msg", true);
    update = rules.UpdateRow(InBoxFolder + "C.msg");
    EXPECT_TRUE(update.Deleted);
    EXPECT_FALSE(update.Added);
    EXPECT_EQ(rules.SelectedPaths(), (QByteArrayList{InBoxFolder + "B.msg"}));

    // A changed row keeps its flags.
    SharedMsgList.SetField(MsgListSubject, InBoxFolder + "B.msg", "changed");
    rules.UpdateRow(InBoxFolder + "B.msg");
    EXPECT_EQ(rules.SelectedPaths(), (QByteArrayList{InBoxFolder + "B.msg"}));

    // A "New" message in a closed folder marks that folder.
    Entry(OutBoxFolder + "E.msg", "2024/03/04 10:00:00", "x", "New");
    QByteArrayList marked;
    rules.MarkFolderNewMail = [&](const QByteArray& folder) { marked.append(folder); };
    // The out box is not open, so no row is added and the count stays at 3 for D, B and A. The
    // callback is the only trace this update leaves.
    rules.UpdateRow(OutBoxFolder + "E.msg");
    EXPECT_EQ(marked, (QByteArrayList{OutBoxFolder}));
    EXPECT_EQ(rules.Rows.Count(), 3);
}

// Counts what the row list announces to its view.
struct CountingRowsObserver : TIndexRowsObserver {
    // Counts just the opening call of an announcement, so one reset or one row change counts once.
    // The zero defaults let a test restart the count by assigning a fresh object.
    int Resets = 0;
    int Removes = 0;
    int Inserts = 0;
    void BeginReset() override { ++Resets; }
    void BeginRemoveRow(int) override { ++Removes; }
    void BeginInsertRow(int) override { ++Inserts; }
};

// A command on many selected messages updates their rows with one rebuild, and leaves the rows,
// the selection and the focus as updating them one by one does.
TEST_F(IndexWindowStore, ManyChangedRowsTakeOneRebuildAndEndAsSingleUpdates)
{
    // Makes 80 messages one minute apart, so their order by date is unambiguous. Adding 100 and
    // taking the last two digits pads the minutes: for i = 65 the hour is 11 and "105" gives "05".
    // With newest first, 179.msg is row 0.
    const auto fillInbox = [] {
        for (int i = 0; i < 80; ++i)
            Entry(InBoxFolder + QByteArray::number(100 + i) + ".msg",
                  "2024/03/01 " + QByteArray::number(10 + i / 60) + ':' + QByteArray::number(100 + i % 60).right(2) +
                      ":00");
    };
    OpenFolders.Assign({InBoxFolder});
    struct Case {
        const char* name;
        int first, last;  // the selected rows
        bool remove;      // else their status changes
        bool search;      // the rows shown are the results of a search: the first 75
    };
    // The ranges select 60, 60, 80 and 66 rows. All are above 50, which the assertion below
    // checks, since a smaller batch would not show the single rebuild.
    for (const Case& c : {Case{"a block in the middle deleted", 10, 69, true, false},
                          Case{"the last rows deleted", 20, 79, true, false},
                          Case{"every row marked", 0, 79, false, false},
                          Case{"search results marked", 5, 70, false, true}}) {
        SCOPED_TRACE(c.name);
        // Filling again for each case brings back the entries an earlier case removed and clears
        // the "Read" status it set.
        fillInbox();
        TIndexListRules single, batch;
        CountingRowsObserver seen;
        batch.Observer = &seen;
        // Both lists must start from the same rows, selection and focus, or the comparison at the
        // end would mean nothing. ClearFlags is needed because loading already selects row 0.
        for (TIndexListRules* rules : {&single, &batch}) {
            rules->ReloadIndex();
            if (c.search) {
                QByteArrayList results;
                for (int i = 0; i < 75; ++i)
                    results.append(IndexRowEntry(rules->Rows.Text(i)));
                rules->ShowSearchResults(results, false);
            }
            rules->Rows.ClearFlags();
            for (int i = c.first; i <= c.last; ++i)
                rules->Rows.At(i).Selected = true;
            // The focus sits on the second selected row, not the first, so a batch that simply
            // focused the first selected row would be noticed where messages keep their rows.
            rules->Rows.At(c.first + 1).Focused = true;
        }
        // The paths are collected before the cache changes. Afterwards the removed messages have
        // no entry, but their rows still stand in both lists until the updates run.
        const QByteArrayList paths = batch.SelectedPaths();
        ASSERT_GT(paths.size(), 50);
        for (const QByteArray& path : paths) {
            if (c.remove)
                SharedMsgList.RemoveEntry(path, true);
            else
                SharedMsgList.SetField(MsgListStatus, path, "Read");
        }
        for (const QByteArray& path : paths)
            single.UpdateRow(path);
        // Drops the announcements made while the rows were set up. The same object is assigned to,
        // so the pointer in batch.Observer still holds.
        seen = CountingRowsObserver();
        batch.UpdateRows(paths);

        EXPECT_EQ(seen.Resets, 1);
        EXPECT_EQ(seen.Removes + seen.Inserts, 0);
        // The rebuild must keep the rows of a search. Had it loaded the open folder instead, 80
        // rows would appear where the single updates leave 75.
        EXPECT_EQ(batch.SearchResults(), c.search);
        ASSERT_EQ(batch.Rows.Count(), single.Rows.Count());
        for (int i = 0; i < batch.Rows.Count(); ++i) {
            EXPECT_EQ(batch.Rows.Text(i), single.Rows.Text(i)) << i;
            EXPECT_EQ(batch.Rows.At(i).Selected, single.Rows.At(i).Selected) << i;
            EXPECT_EQ(batch.Rows.At(i).Focused, single.Rows.At(i).Focused) << i;
        }
    }

    // A "New" message among them in a closed folder marks that folder.
    Entry(OutBoxFolder + "E.msg", "2024/03/04 10:00:00", "x", "New");
    TIndexListRules rules;
    rules.ReloadIndex();
    QByteArrayList marked;
    rules.MarkFolderNewMail = [&](const QByteArray& folder) { marked.append(folder); };
    // The list starts with the one row selected on loading, 179.msg, then gets 60 inbox paths and
    // the out box message. That makes 62, enough for the batch route, which must still report the
    // closed folder once.
    QByteArrayList paths = rules.SelectedPaths();
    for (int i = 0; i < 60; ++i)
        paths.append(InBoxFolder + QByteArray::number(100 + i) + ".msg");
    paths.append(OutBoxFolder + "E.msg");
    rules.UpdateRows(paths);
    EXPECT_EQ(marked, (QByteArrayList{OutBoxFolder}));
    EXPECT_EQ(rules.Rows.Count(), 80);
}

TEST_F(IndexWindowStore, SameFileNameInTwoOpenFoldersKeepsBothRows)
{
    Entry(InBoxFolder + "X.msg", "2024/03/01 10:00:00", "inbox copy");
    Entry(archive_ + "X.msg", "2024/03/02 10:00:00", "archive copy");
    OpenFolders.Assign({InBoxFolder, archive_});
    TIndexListRules rules;
    rules.ReloadIndex();
    SharedMsgList.SetField(MsgListSubject, InBoxFolder + "X.msg", "inbox changed");
    // The row has to be found by its full path. A match on "X.msg" alone could replace the archive
    // row, which comes first because its date is later.
    rules.UpdateRow(InBoxFolder + "X.msg");
    ASSERT_EQ(rules.Rows.Count(), 2);
    QByteArrayList subjects;
    for (int i = 0; i < 2; ++i)
        subjects.append(IndexRowFields(rules.Rows.Text(i)).at(MsgListSubject));
    EXPECT_EQ(subjects, (QByteArrayList{"archive copy", "inbox changed"}));
}

TEST_F(IndexWindowStore, FolderNameWithEqualsAndSemicolonKeepsPathsAndColumns)
{
    // The folder name holds both characters that divide an entry, "=" after the path and ";"
    // between the fields. Splitting at the first of either would cut the path short and shift the
    // columns.
    const QByteArray odd = Make("Odd a=b;c/");
    const QByteArray path = odd + "7_ODD.msg";
    ASSERT_TRUE(WriteStringToFile(path, "From: Ann\r\nSubject: Hello\r\n\r\nthe odd folder's body\r\n", false));
    Entry(path, "2024/03/01 10:00:00", "odd one");
    Entry(InBoxFolder + "8_IN.msg", "2024/03/02 10:00:00", "plain one");
    OpenFolders.Assign({odd, InBoxFolder});

    TIndexListRules rules;
    rules.ReloadIndex();
    ASSERT_EQ(rules.Rows.Count(), 2);
    EXPECT_EQ(rules.RowPath(1), path);
    const QByteArrayList fields = IndexRowFields(rules.Rows.Text(1));
    EXPECT_EQ(IndexCellText(fields, IndexColFile), path);
    EXPECT_EQ(IndexCellText(fields, IndexColSubject), "odd one");
    EXPECT_EQ(IndexCellText(fields, IndexColMessageId), "7_ODD");
    EXPECT_EQ(rules.IndexOfPath(path), 1);

    // A changed entry replaces its row instead of adding a second one.
    SharedMsgList.SetField(MsgListSubject, path, "odd changed");
    rules.UpdateRow(path);
    ASSERT_EQ(rules.Rows.Count(), 2);
    EXPECT_EQ(IndexCellText(IndexRowFields(rules.Rows.Text(1)), IndexColSubject), "odd changed");

    // The search reads the message file under its real path.
    const auto criteria = ParseIndexSearchCriteria("Message-Text,Contains,odd folder's");
    // Only the odd message has a file on disk with this phrase in its body. The match therefore
    // shows that the path taken from the row is exact enough to open the file.
    EXPECT_TRUE(IndexSearchRowMatches(criteria, IndexRowEntry(rules.Rows.Text(1))));
    EXPECT_FALSE(IndexSearchRowMatches(criteria, IndexRowEntry(rules.Rows.Text(0))));

    rules.SortByColumn(IndexColFile);
    EXPECT_EQ(rules.RowPath(0), InBoxFolder + "8_IN.msg");
    EXPECT_EQ(rules.RowPath(1), path);
}

TEST_F(IndexWindowStore, FolderChangesFollowRenamesAndDeletes)
{
    const QByteArray sub = Make("Archive/Sub/");
    Entry(sub + "S.msg", "2024/03/01 10:00:00");
    OpenFolders.Assign({InBoxFolder, archive_, sub});
    TIndexListRules rules;
    rules.ReloadIndex();
    ASSERT_EQ(rules.Rows.Count(), 1);
    // S.msg exists only as a list entry, so the lists must be saved before the folder is renamed.
    // Without this there would be nothing to read again under the new path.
    ASSERT_TRUE(SharedMsgList.SaveFolder(QByteArray()));

    ASSERT_TRUE(QDir().rename(QString::fromLatin1(archive_), QString::fromLatin1(temp_.Path() + "Old")));
    const QByteArray renamed = temp_.Path() + "Old/";
    // A folder change is queued as old path and new path. Applying it also changes open folders
    // below the old path, so "Archive/Sub/" becomes "Old/Sub/" although only its parent was
    // queued.
    FolderChangesQueue.SetValue(archive_, renamed);
    rules.ApplyPendingChanges();
    EXPECT_EQ(OpenFolders.Items(), (QByteArrayList{InBoxFolder, renamed, renamed + "Sub/"}));
    ASSERT_EQ(rules.Rows.Count(), 1) << "the subfolder's list is read again under its new path";
    EXPECT_EQ(rules.RowPath(0), renamed + "Sub/S.msg");

    FolderChangesQueue.SetValue(renamed, "<none>");
    rules.ApplyPendingChanges();
    EXPECT_EQ(OpenFolders.Items(), (QByteArrayList{InBoxFolder}));
    EXPECT_EQ(rules.Rows.Count(), 0);
}

// A folder whose name holds "=": a message that comes into it shows in the list, and the folder's
// deletion closes only that folder. The queue lines were split at the first "=", so the change was
// dropped as one without a time, and the deletion took ".../a" for the folder and renamed every open
// folder starting so.
TEST_F(IndexWindowStore, ChangesInAFolderWhoseNameHoldsAnEqualsSign)
{
    const QByteArray odd = Make("a=b/");
    // This folder shares the beginning ".../a" with the odd one. It stays open only if the queue
    // line is read with the whole path of the deleted folder.
    const QByteArray near = Make("abc/");
    OpenFolders.Assign({InBoxFolder, odd, near});
    TIndexListRules rules;
    rules.ReloadIndex();
    ChangedFilesQueue.Clear();

    Entry(odd + "N.msg", "2024/03/10 11:00:00");
    AdvanceTestClock(1);
    rules.ApplyPendingChanges();
    ASSERT_EQ(rules.Rows.Count(), 1);
    EXPECT_EQ(rules.RowPath(0), odd + "N.msg");

    ASSERT_TRUE(QDir(QString::fromLatin1(odd)).removeRecursively());
    FolderChangesQueue.SetValue(odd, "<none>");
    rules.ApplyPendingChanges();
    EXPECT_EQ(OpenFolders.Items(), (QByteArrayList{InBoxFolder, near}));
    EXPECT_EQ(rules.Rows.Count(), 0);
}

// --- The folder tree --------------------------------------------------------------------------------

TEST_F(IndexWindowStore, TreeFromDiskWithHiddenAndExtraRoots)
{
    Make("Archive/2023/");
    Make(".config/");
    const QByteArray hidden = Make("Secret/");
    HiddenFolders.Add(hidden);
    mailtest::ScratchFolder outside;
    // Of the two extra folders, InBox already lies below the store's path and adds no root of its
    // own. The outside folder does, so the top node has two children.
    TIndexTreeSources sources{"Brevant", temp_.Path(), {InBoxFolder, outside.Path()}};

    TIndexFolderTree tree;
    tree.Build(sources, "Archive");
    TIndexFolderNode* top = tree.Top();
    EXPECT_EQ(top->Caption, "Brevant");
    ASSERT_EQ(top->Children.size(), 2u);
    TIndexFolderNode* root = top->Children.front().get();
    EXPECT_EQ(TIndexFolderTree::FolderPath(root), temp_.Path());
    EXPECT_EQ(TIndexFolderTree::FolderPath(top->Children.back().get()), outside.Path());
    // The children come in order of name. "Secret" is left out because it is in HiddenFolders, and
    // ".config" does not appear either, although it exists on disk.
    QByteArrayList names;
    for (auto& child : root->Children)
        names.append(child->Caption);
    EXPECT_EQ(names, (QByteArrayList{"Archive", "InBox", "OutBox", "Trash"}));
    TIndexFolderNode* archive = tree.FindNode(archive_);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->Expanded);
    EXPECT_EQ(TIndexFolderTree::RelativePath(archive->Children.front().get()), "Archive/2023");
    EXPECT_EQ(tree.ExpandedFolders(), "Archive");

    // ShowHidden takes effect when the tree is built, so Build has to run again, and UpdateIcons
    // follows to give the new node its hidden icon.
    tree.ShowHidden = true;
    tree.Build(sources, QByteArray());
    tree.UpdateIcons();
    ASSERT_TRUE(tree.FindNode(hidden));
    EXPECT_EQ(tree.FindNode(hidden)->Icon, TreeHidden);
}

TEST_F(IndexWindowStore, TreeFromIndexFileDropsMissingFolders)
{
    const QByteArray root = temp_.Path().chopped(1);
    // The number of tabs gives the depth: one for a root with its full path, two for a folder in
    // it. "Gone" is not on disk and is dropped together with "Deeper" below it.
    ASSERT_TRUE(WriteStringsToFile(temp_.Path() + IndexTreeFileName,
                                   {"Brevant", "\t" + root, "\t\tInBox", "\t\tGone", "\t\t\tDeeper", "\t\tArchive"},
                                   false));
    TIndexFolderTree tree;
    tree.Build({"Brevant", temp_.Path(), {}}, QByteArray());
    QByteArrayList folders;
    tree.ForEach([&](TIndexFolderNode* node) { folders.append(TIndexFolderTree::FolderPath(node)); });
    // OutBox and Trash exist on disk but are not in the index file, so they are absent: the file
    // decides what is listed. Archive comes before InBox although the file has them the other way
    // round, and the top node is not visited.
    EXPECT_EQ(folders, (QByteArrayList{temp_.Path(), archive_, InBoxFolder}));
}

TEST_F(IndexWindowStore, TreeTogglesAndNewMail)
{
    TIndexFolderTree tree;
    tree.Build({"Brevant", temp_.Path(), {}}, QByteArray());
    tree.UpdateIcons();
    TIndexFolderNode* inbox = tree.FindNode(InBoxFolder);
    TIndexFolderNode* outbox = tree.FindNode(OutBoxFolder);
    ASSERT_TRUE(inbox && outbox);

    tree.MarkNewMail(InBoxFolder);
    EXPECT_EQ(inbox->Icon, TreeNewMess);
    EXPECT_TRUE(NewMessageFolders.Contains(InBoxFolder));
    // The second argument tells whether the click adds to the open folders. With false the folder
    // becomes the only open one; with true, as for the out box next, InBox stays open beside it.
    EXPECT_TRUE(tree.ClickFolder(inbox, false));
    EXPECT_EQ(inbox->Icon, TreeOpen);
    EXPECT_TRUE(NewMessageFolders.Contains(InBoxFolder)) << "opening keeps the mark";
    EXPECT_TRUE(tree.ClickFolder(outbox, true));
    EXPECT_EQ(OpenFolders.Items(), (QByteArrayList{InBoxFolder, OutBoxFolder}));
    EXPECT_TRUE(tree.ClickFolder(outbox, false));
    EXPECT_EQ(OpenFolders.Items(), (QByteArrayList{OutBoxFolder})) << "a plain click leaves only it open";
    // The new mail mark goes when the folder is closed, here because the plain click on the out
    // box closed InBox.
    EXPECT_FALSE(NewMessageFolders.Contains(InBoxFolder));
    EXPECT_TRUE(tree.IsFolderOpen(OutBoxFolder));
    // The top node stands for no folder, so there is nothing to open and the call returns false.
    EXPECT_FALSE(tree.ToggleFolder(tree.Top()));

    ShadowFolders.Add(archive_);
    NewMessageFolders.Add(archive_);
    tree.UpdateIcons();
    // The icon combines two facts, shadow folder and new mail. Opening hides the new mail state
    // behind the open icon, and closing removes the mark, so the plain closed shadow icon follows.
    EXPECT_EQ(tree.FindNode(archive_)->Icon, TreeNewShadowFolder);
    tree.ToggleFolder(tree.FindNode(archive_));
    EXPECT_EQ(tree.FindNode(archive_)->Icon, TreeOpenShadow);
    tree.ToggleFolder(tree.FindNode(archive_));
    EXPECT_EQ(tree.FindNode(archive_)->Icon, TreeClosedShadow);
    EXPECT_FALSE(NewMessageFolders.Contains(archive_));

    // Rebuild returns the node for the path to be selected. Its icon is already right without a
    // call to UpdateIcons, because the out box is still in OpenFolders.
    TIndexFolderNode* selected = tree.Rebuild({"Brevant", temp_.Path(), {}}, QByteArray(), OutBoxFolder);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->Icon, TreeOpen);
}
