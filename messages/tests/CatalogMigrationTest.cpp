/*
 * Checks how automatic pull settings become marked rows in per-catalog text files, and how old
 * "Catalog.*.txt" files turn into "Cat3.<format>.<name>.txt" files. Tests put files and settings
 * entries into a temporary user root, call the migration functions, then compare the resulting
 * files line by line, along with the settings left behind and the number of tree rebuild requests.
 * The root path and the catalog seams are process-wide, so the fixture saves them, points them at
 * itself and puts them back afterwards.
 */
#include "CatalogMigration.h"
#include "PrintBytes.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Codepage.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"

namespace {

// The parts are joined as they stand, so BREVANT_TEST_DATA has to end with a separator.
QByteArray Fixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "parser/" + name;
}

// A per-user root with its settings stores; the catalog tree's rebuild requests are counted.
class CatalogMigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The closing slash matters: file names are appended to root_ directly, here and in the
        // tests.
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedSeams_ = CatalogSeams();
        TCatalogSeams seams;
        // The callback captures the fixture, so it must not stay installed after the test. A
        // request that asks to wait fails the test, though it is still counted.
        seams.RebuildCatalogTree = [this](bool wait) {
            EXPECT_FALSE(wait);
            ++rebuilds_;
        };
        SetCatalogSeams(seams);
    }

    void TearDown() override
    {
        // The callback pointing at this fixture goes first, then the stores, and the root path
        // they were opened under comes back last.
        SetCatalogSeams(savedSeams_);
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    QByteArrayList Lines(const QByteArray& name)
    {
        QByteArrayList lines;
        // ASSERT macros need a void function, so a failed read is only recorded here, and the
        // caller goes on to compare whatever was read.
        EXPECT_TRUE(ReadFileToStrings(root_ + name, &lines)) << name.constData();
        return lines;
    }

    void Write(const QByteArray& name, const QByteArrayList& lines)
    {
        // A failed ASSERT leaves this helper only; the calling test carries on.
        ASSERT_TRUE(WriteStringsToFile(root_ + name, lines, false));
    }

    void CopyFixture(const char* name)
    {
        QByteArrayList lines;
        ASSERT_TRUE(ReadFileToStrings(Fixture(name), &lines));
        Write(name, lines);
    }

    // Printable in a failure message.
    std::string Row(const QByteArrayList& lines, const QByteArray& request)
    {
        // The '=' belongs to the match, so "LB" finds "LB=..." but not "LB 0=...". The first
        // matching line wins, and the result is the text after the '='.
        for (const QByteArray& line : lines)
            if (line.startsWith(request + '='))
                return line.mid(request.size() + 1).toStdString();
        return "(missing)";
    }

    QByteArray AutoPull(const QByteArray& key)
    {
        // The default tells a deleted entry from one that is present but empty.
        return UserIni->ReadString(AutoPullSection, key, "(none)");
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    TCatalogSeams savedSeams_;
    // Starts at zero for each test, since the framework builds a new fixture object every time.
    int rebuilds_ = 0;
};

TEST_F(CatalogMigrationTest, MissingCatalogWithoutAutoPullsGetsTheDefault)
{
    UpdateAutoPullCatalog("Q3BBS");
    const QByteArrayList lines = Lines("Cat3.Winlink.Q3BBS.txt");
    const QByteArrayList expected = DefaultWinlinkCatalog();
    // The fixed indexes below need all seven lines, so a wrong count must end the test here.
    ASSERT_EQ(lines.size(), 7);
    // The date line varies with the time of the run, so only its start is checked; the other six
    // lines must equal a freshly built default.
    EXPECT_TRUE(lines[2].startsWith("~Date=20")) << lines[2].constData();
    for (int i : {0, 1, 3, 4, 5, 6})
        EXPECT_EQ(lines[i], expected[i]);
    EXPECT_EQ(expected[0], QByteArrayLiteral("~ColNames=Request|Number|To|From|At|Description|Size|Date"));
    EXPECT_EQ(rebuilds_, 1);

    // An existing catalog without auto pulls is left alone.
    Write("Cat3.Winlink.Q3BBS.txt", {"~Format=Winlink", "MINE=|||kept"});
    UpdateAutoPullCatalog("Q3BBS");
    EXPECT_EQ(Lines("Cat3.Winlink.Q3BBS.txt"), (QByteArrayList{"~Format=Winlink", "MINE=|||kept"}));
    // The count stays at 1: a call that leaves the file alone requests no rebuild.
    EXPECT_EQ(rebuilds_, 1);
}

TEST_F(CatalogMigrationTest, AutoPullEntriesBecomeSelectedRowsAndLeaveTheSettings)
{
    CopyFixture("Cat3.Winlink.Q3BBS.txt");
    // The value is a period followed by requests separated by commas, and the blank before NEW
    // must not become part of its name. The lower-case key shows that the catalog name is matched
    // without regard to case.
    UserIni->WriteString(AutoPullSection, "q3bbs", "Daily LB,WX, NEW");
    UserIni->WriteString(AutoPullSection, "q3bbs Last Pull", "2024/01/02 03:04");
    UserIni->WriteString(AutoPullSection, "Q3BBSX", "Weekly WX");  // another catalog's name
    UserIni->WriteString(AutoPullSection, "Other", "Daily LB");

    UpdateAutoPullCatalog("Q3BBS");
    const QByteArrayList lines = Lines("Cat3.Winlink.Q3BBS.txt");
    // Counting the fields after '=' from 0, field 6 is the selection mark, 7 the period and 8 the
    // last pull time. The fields before them keep what the catalog says, such as 40 and 2023/12/01
    // for WX, while NEW has nothing there and gets six empty ones.
    EXPECT_EQ(Row(lines, "LB"), std::string("|||Request a list of new bulletins only|||1|Daily|2024/01/02 03:04"));
    EXPECT_EQ(Row(lines, "WX"), std::string("|||Weather bulletins|40|2023/12/01|1|Daily|2024/01/02 03:04"));
    EXPECT_EQ(Row(lines, "NEW"), std::string("||||||1|Daily|2024/01/02 03:04"));
    // Only exact request names are selected: "LB 0" begins like "LB" but gets no mark.
    EXPECT_EQ(Row(lines, "LB 0"), std::string("|||Request a complete bulletin list"));
    EXPECT_EQ(lines.first(), QByteArrayLiteral("~ColNames=Request|Number|To|From|At|Description|Size|Date"));
    EXPECT_EQ(rebuilds_, 1);

    // Both entries must go, or a later run would apply the same settings again.
    EXPECT_EQ(AutoPull("Q3BBS"), QByteArrayLiteral("(none)"));
    EXPECT_EQ(AutoPull("Q3BBS Last Pull"), QByteArrayLiteral("(none)"));
    EXPECT_EQ(AutoPull("Q3BBSX"), QByteArrayLiteral("Weekly WX"));
    EXPECT_EQ(AutoPull("Other"), QByteArrayLiteral("Daily LB"));
}

TEST_F(CatalogMigrationTest, RunCatalogAutoPullsVisitsEachCatalogOnce)
{
    UserIni->WriteString(AutoPullSection, "Q3BBS", "Daily LB");
    UserIni->WriteString(AutoPullSection, "Q3BBS Last Pull", "2024/01/02 03:04");
    UserIni->WriteString(AutoPullSection, "Q4BBS", "Hourly WX");
    UserIni->WriteString(AutoPullSection, "Q5.BBS", "Hourly WX");
    // The run goes by the entries of the section. "Q3BBS Last Pull" supplies the time for Q3BBS
    // and must not be taken for a catalog of its own.
    RunCatalogAutoPulls();

    EXPECT_EQ(Row(Lines("Cat3.Winlink.Q3BBS.txt"), "LB"),
              std::string("|||Request a list of new bulletins only|||1|Daily|2024/01/02 03:04"));
    // Q4BBS has no last pull entry, so its row ends with an empty field after the period.
    EXPECT_EQ(Row(Lines("Cat3.Winlink.Q4BBS.txt"), "WX"),
              std::string("|||Request a list of Weather Bulletins|||1|Hourly|"));
    EXPECT_FALSE(StoredFileExists(root_ + "Cat3.Winlink.Q5.BBS.txt"));
    EXPECT_FALSE(StoredFileExists(root_ + "Cat3.Winlink.Q3BBS Last Pull.txt"));
    QByteArrayList left;
    UserIni->ReadSection(AutoPullSection, left);
    // The name with a dot gets no catalog file, so its entry has to stay; removing it would lose
    // the pull.
    EXPECT_EQ(left, QByteArrayList{"Q5.BBS"});
}

TEST_F(CatalogMigrationTest, AutoPullsStayWhenTheCatalogCannotBeWritten)
{
    // A folder where the catalog file belongs: the write fails.
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(root_ + "Cat3.Winlink.Q3BBS.txt")));
    UserIni->WriteString(AutoPullSection, "Q3BBS", "Daily LB");
    UpdateAutoPullCatalog("Q3BBS");
    // The entry may be removed only after the rows are stored, otherwise a failed write would lose
    // the user's selection.
    EXPECT_EQ(AutoPull("Q3BBS"), QByteArrayLiteral("Daily LB"));
}

TEST_F(CatalogMigrationTest, CatalogNamesNeverLeaveTheFolder)
{
    QTemporaryDir outside;
    const QByteArray outsideName = UnicodeToAnsi(QDir(dir_.path()).relativeFilePath(outside.path()));
    // The names cover parent folders, both kinds of slash and a line break.
    for (const QByteArray& name : {QByteArray("../x"), QByteArray("a/b"), "../" + outsideName + "/x",
                                   QByteArray("a\\b"), QByteArray("a\nb")}) {
        SCOPED_TRACE(name.constData());
        // Each name has a real pull waiting, so the name alone can be the reason that nothing is
        // written.
        UserIni->WriteString(AutoPullSection, name, "Daily LB");
        UpdateAutoPullCatalog(name);
    }
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(dir_.path()).entryList({QStringLiteral("Cat3*")}).isEmpty());
    EXPECT_EQ(rebuilds_, 0);
}

TEST_F(CatalogMigrationTest, OldCatalogsAreConvertedOnce)
{
    CopyFixture("Catalog.Q3BBS.txt");
    CopyFixture("Catalog.WLK.txt");
    // The additional ".sav" part keeps this file out of the conversion, even though its format is
    // a known one.
    Write("Catalog.Old.sav.txt", {"~Format=Winlink", "X=|||old"});

    ConvertOldCatalogs();
    // A Winlink catalog with no newer counterpart is taken over line for line.
    EXPECT_EQ(Lines("Cat3.Winlink.Q3BBS.txt"), Lines("Catalog.Q3BBS.txt"));
    EXPECT_FALSE(StoredFileExists(root_ + "Cat3.Winlink.Old.txt"));
    // A WL2K catalog is split in two: local rows stay under the catalog's own name, global rows go
    // to the shared "Global" file, and both files receive the same header lines.
    EXPECT_EQ(Lines("Cat3.WL2K.WLK.txt"),
              (QByteArrayList{"~ColNames=Request|Description", "~ColWidth=60|200", "~Date=2024/02/01 10:00",
                              "~List Date=2024/02/01 09:00", "~Format=WL2K", "LOC=|||Local list", "PLAIN=|||Plain"}));
    EXPECT_EQ(Lines("Cat3.WL2K.Global.txt"),
              (QByteArrayList{"~ColNames=Request|Description", "~ColWidth=60|200", "~Date=2024/02/01 10:00",
                              "~List Date=2024/02/01 09:00", "~Format=WL2K", "GLOB=|||Global list|5"}));
    EXPECT_TRUE(UserIni->ReadBool("Settings", "catalogs converted", false));
    // Three files were written, but the tree is rebuilt once for the whole run.
    EXPECT_EQ(rebuilds_, 1);

    // The second run does nothing.
    ASSERT_TRUE(DeleteStoredFile(root_ + "Cat3.WL2K.WLK.txt"));
    // The deleted file works as a probe: a repeated conversion would create it again from the old
    // catalog still in the folder.
    ConvertOldCatalogs();
    EXPECT_FALSE(StoredFileExists(root_ + "Cat3.WL2K.WLK.txt"));
    EXPECT_EQ(rebuilds_, 1);
}

// At the first start after an update the auto pulls are moved before the old catalogs are converted:
// the old Winlink catalog copied over the new file used to drop the rows they had selected.
TEST_F(CatalogMigrationTest, ConvertedWinlinkCatalogKeepsTheAutoPullsOfThisStart)
{
    CopyFixture("Catalog.Q3BBS.txt");
    UserIni->WriteString(AutoPullSection, "Q3BBS", "Daily LB,A");
    UserIni->WriteString(AutoPullSection, "Q3BBS Last Pull", "2024/01/02 03:04");

    RunCatalogAutoPulls();
    ConvertOldCatalogs();
    const QByteArrayList lines = Lines("Cat3.Winlink.Q3BBS.txt");
    // The headers come from the old catalog, although the file already existed when the conversion
    // ran.
    EXPECT_EQ(lines.mid(0, 3), Lines("Catalog.Q3BBS.txt").mid(0, 3));
    // The two sources are merged by request: A has its description from the old catalog and its
    // last three fields from the pull settings. LB keeps only its selection fields, because the
    // default's description is not carried over.
    EXPECT_EQ(Row(lines, "A"), std::string("|||Old row|||1|Daily|2024/01/02 03:04"));
    EXPECT_EQ(Row(lines, "LB"), std::string("||||||1|Daily|2024/01/02 03:04"));
    EXPECT_EQ(Row(lines, "WX"), std::string("(missing)"));  // the default's unselected rows give way
    EXPECT_EQ(AutoPull("Q3BBS"), QByteArrayLiteral("(none)"));
}

// The conversion flag lost (a settings message's Replace [Settings] erases it): the old catalogs,
// still in the folder, are converted again, but never over the newer lists they became.
TEST_F(CatalogMigrationTest, ConvertedAgainKeepsTheNewerCatalogs)
{
    Write("Catalog.Q4BBS.txt", {"~Date=2020/01/01 00:00", "~Format=Winlink", "LB=|||Old list", "WX=|||Old weather"});
    Write("Catalog.Q5WL.txt", {"~List Date=2020/01/01 00:00", "~Format=WL2K", "LOC=|||Old local"});
    Write("Catalog.Q6BBS.txt", {"~Date=2024/01/01 00:00", "~Format=Winlink", "NEW=|||Newer than the copy"});
    const QByteArrayList newerWinlink{"~Date=2026/12/10 00:00", "~Format=Winlink", "LB=|||New list|||1|Daily|",
                                      "N1=|||Newer row"};
    const QByteArrayList newerWl2k{"~List Date=2026/12/10 00:00", "~Format=WL2K", "N2=|||Newer local"};
    Write("Cat3.Winlink.Q4BBS.txt", newerWinlink);
    Write("Cat3.WL2K.Q5WL.txt", newerWl2k);
    Write("Cat3.Winlink.Q6BBS.txt", {"~Date=2020/01/01 00:00", "~Format=Winlink", "OLD=|||Older"});
    // The stores are new in each test, so the flag is unset, just as if it had been lost.
    ConvertOldCatalogs();
    // 2026/12/10 against 2020/01/01: the newer file stays line for line, with its selected LB row
    // and without the old WX row.
    EXPECT_EQ(Lines("Cat3.Winlink.Q4BBS.txt"), newerWinlink);
    EXPECT_EQ(Lines("Cat3.WL2K.Q5WL.txt"), newerWl2k);
    // An older new file still takes the old catalog's newer list.
    EXPECT_EQ(Row(Lines("Cat3.Winlink.Q6BBS.txt"), "NEW"), std::string("|||Newer than the copy"));
}

// Old catalogs saved by an editor with a UTF-8 byte-order mark: the mark hid the first header line,
// so a leading "~Format" left the catalog unconverted and a leading "~ColNames" became a row.
TEST_F(CatalogMigrationTest, ByteOrderMarkBeforeTheHeaderIsNoPartOfTheCatalog)
{
    const QByteArray bom = "\xEF\xBB\xBF";
    // The ending [L] or [G] decides where a row goes and is removed with the blank before it: LOC
    // lands in First, GLOB in Global.
    Write("Catalog.First.txt", {bom + "~Format=WL2K", "~Date=2024/02/01 10:00", "LOC=|||Local [L]", "GLOB=|||Global [G]"});
    Write("Catalog.Second.txt", {bom + "~ColNames=Request|Description", "~Format=WL2K", "ROW=|||Row"});
    Write("Catalog.Third.txt", {bom + "~Format=Winlink", "A=|||Old row"});
    for (const char* name : {"Catalog.First.txt", "Catalog.Second.txt", "Catalog.Third.txt"})
        ConvertCatalogFile(root_ + name);
    EXPECT_EQ(Lines("Cat3.WL2K.First.txt"), (QByteArrayList{"~Format=WL2K", "~Date=2024/02/01 10:00", "LOC=|||Local"}));
    // Second is converted after First but has no [G] row, so the global file still holds what
    // First put there.
    EXPECT_EQ(Lines("Cat3.WL2K.Global.txt"),
              (QByteArrayList{"~Format=WL2K", "~Date=2024/02/01 10:00", "GLOB=|||Global"}));
    // A row without a mark counts as local.
    EXPECT_EQ(Lines("Cat3.WL2K.Second.txt"), (QByteArrayList{"~ColNames=Request|Description", "~Format=WL2K", "ROW=|||Row"}));
    EXPECT_TRUE(StoredFileExists(root_ + "Cat3.Winlink.Third.txt"));
}

TEST_F(CatalogMigrationTest, GlobalRowsFollowTheNewerList)
{
    CopyFixture("Catalog.WLK.txt");
    // One month newer than the list date 2024/02/01 09:00 of the WLK catalog.
    const QByteArrayList newerGlobal{"~ColNames=Old", "~List Date=2024/03/01 00:00", "~Format=WL2K", "KEEP=|||Newer"};
    Write("Cat3.WL2K.Global.txt", newerGlobal);
    ConvertCatalogFile(root_ + "Catalog.WLK.txt");
    EXPECT_EQ(Lines("Cat3.WL2K.Global.txt"), newerGlobal);  // not older: no "G" row added
    // The global row is left out of the local file even when the global file does not accept it.
    EXPECT_EQ(Row(Lines("Cat3.WL2K.WLK.txt"), "GLOB"), std::string("(missing)"));

    Write("Cat3.WL2K.Global.txt", {"~ColNames=Old", "~List Date=2024/01/01 00:00", "~Format=WL2K", "STALE=|||Older"});
    ConvertCatalogFile(root_ + "Catalog.WLK.txt");
    // The older global rows are replaced, not merged, so STALE is gone. Headers already in the
    // file keep their places and take the new values; the missing ones, "~Date" and "~ColWidth",
    // follow after them.
    EXPECT_EQ(Lines("Cat3.WL2K.Global.txt"),
              (QByteArrayList{"~ColNames=Request|Description", "~List Date=2024/02/01 09:00", "~Format=WL2K",
                              "~Date=2024/02/01 10:00", "~ColWidth=60|200", "GLOB=|||Global list|5"}));

    // Unknown formats and missing files change nothing.
    Write("Catalog.Other.txt", {"~Format=Mystery", "A=|||x"});
    ConvertCatalogFile(root_ + "Catalog.Other.txt");
    ConvertCatalogFile(root_ + "Catalog.Missing.txt");
    EXPECT_TRUE(QDir(dir_.path()).entryList({QStringLiteral("Cat3*Other*"), QStringLiteral("Cat3*Missing*")}).isEmpty());
}

} // namespace
