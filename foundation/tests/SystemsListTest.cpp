/*
 * Runs TSystemsList against files in a temporary folder: loading, lookup, migration of old
 * settings, frequency-list expansion, user lists and settings updates. The fixture points
 * UserRootPath, the settings stores, the debug log and the program's systems list at per-test
 * places and puts the old values back afterwards. Tests either copy a fixture folder and call
 * LoadFromFolder, or build entries from inline INI text, then compare the entries in memory with
 * the bytes left on disk. The last two tests cover entries that outlive their list and field reads
 * that run beside assignments.
 */
#include "SystemsList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramClock.h"
#include "DateTimeUtils.h"
#include "SettingsStores.h"

namespace {

// The subfolder is appended straight to BREVANT_TEST_DATA, so that macro has to end in a slash.
QByteArray FixturePath(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "systemslist/" + name;
}

// Reads without QIODevice::Text, so CRLF line ends reach the comparisons unchanged. A file that
// cannot be opened gives an empty array, the same result as an empty file.
QByteArray SystemsListReadAll(const QByteArray& fileName)
{
    QFile file(QFile::decodeName(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A failed ASSERT leaves only this helper, not the calling test. The file closes when the function
// returns, which flushes the content before the code under test opens it.
void SystemsListWriteAll(const QByteArray& fileName, const QByteArray& content)
{
    QFile file(QFile::decodeName(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArrayList Names(const TSystemsList& list)
{
    QByteArrayList names;
    for (int i = 0; i < list.Count(); ++i)
        names.append(list.Entry(i)->Name);
    return names;
}

// A per-user root under a temporary folder (so "outside the root" can be looked at), the settings
// stores there, and the program's systems list pointed at an empty list.
class SystemsListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        outer_ = QFile::encodeName(dir_.path()) + '/';
        // The root sits one level below outer_, so a name such as "../evil" would land in outer_,
        // where SystemUpdateEdgeCases lists the files.
        root_ = outer_ + "user/";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root_)));
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedLevel_ = DebugLevel.load();
        savedLog_ = DebugLogFileName();
        DebugLevel = 20;
        SetDebugLogFileName(outer_ + "Debug.log");
        systems_ = std::make_unique<ScopedSystemsList>();
    }

    // Undoes SetUp in reverse. The systems list goes while its stores and root are still in place,
    // and the log is flushed while its name still points into the temporary folder.
    void TearDown() override
    {
        systems_.reset();
        FlushDebugLog(true);
        SetDebugLogFileName(savedLog_);
        DebugLevel = savedLevel_;
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    // QFile::copy refuses to overwrite, so a name already present in root_ fails the assertion. A
    // missing source folder lists no files and copies nothing; the test then fails on its expected
    // names.
    void CopyFixtureFolder(const char* folder)
    {
        const QDir source(QFile::decodeName(FixturePath(folder)));
        for (const QString& name : source.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(source.filePath(name), QFile::decodeName(root_) + name));
    }

    QByteArray Log()
    {
        FlushDebugLog(true);
        return SystemsListReadAll(outer_ + "Debug.log");
    }

    TSystemsList& List() { return systems_->List(); }

    // An entry whose settings file is root + "System.<name>.ini" with the given text.
    std::unique_ptr<TSystemsEntry> MakeEntry(const QByteArray& name, const QByteArray& iniText)
    {
        // The text must be on disk before ReadFromIni, which gets the bare file name and finds it
        // under the root. The caller owns the entry until it is moved into a list.
        const QByteArray fileName = "System." + name + ".ini";
        SystemsListWriteAll(root_ + fileName, iniText);
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni(fileName, name);
        return entry;
    }

    // Declared first and therefore destroyed last: its destructor deletes the folder that the
    // other members work in.
    QTemporaryDir dir_;
    QByteArray outer_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    int savedLevel_ = 0;
    QByteArray savedLog_;
    std::unique_ptr<ScopedSystemsList> systems_;
};

// Expected module mask: 3, 1, 45 (32+8+4+1) and 5 have no bit that Ham's 2239
// (2048+128+32+16+8+4+2+1) lacks, so joining the enabled client systems gives 2239 again, and only
// the server set adds to it.
TEST_F(SystemsListTest, LoadOrdersSystemsAndSetsProgramValues)
{
    CopyFixtureFolder("order");
    List().LoadFromFolder(false);

    // Tidewick (from a lower-case "system." file), Ham, then byte order: upper case first.
    EXPECT_EQ(Names(List()), (QByteArrayList{"Tidewick", "Ham", "Alpha", "MARS", "Vhf", "base", "zulu"}));
    EXPECT_EQ(List().EnabledCount(), 6);

    TSystemsEntry* vhf = List().Entry(4);
    EXPECT_TRUE(vhf->Disabled);  // callsign "n/a"
    EXPECT_TRUE(vhf->Modified);
    EXPECT_TRUE(List().Entry(5)->Server);
    // Client entries are masked on loading: Alpha's 4609 is 4096+512+1, and of these only the 1
    // survives.
    EXPECT_EQ(List().Entry(5)->Modules, ServerSystemModules);  // the server windows
    // Alpha's 4609 keeps only the bits a client system may have.
    EXPECT_EQ(List().Entry(2)->Modules, 1u);
    // Tidewick 3, Ham 2239, Alpha 1, MARS 45, zulu 5, base the server set; the disabled Vhf's 1024
    // stays out.
    EXPECT_EQ(ModuleMask.load(), 2239u | ServerSystemModules);
    EXPECT_EQ(DefaultSystem.load(), List().Entry(0));
    // "No gateway" is the shared NoSystemEntry() object, not a null pointer.
    EXPECT_EQ(GatewaySystem.load(), NoSystemEntry());
}

TEST_F(SystemsListTest, LoadSkipsOnlyNamesOfEnabledEntries)
{
    CopyFixtureFolder("dupes");
    List().LoadFromFolder(false);

    // Client files are listed first: the disabled Client.Ham.ini does not block System.Ham.ini,
    // while the enabled Client.MARS.ini makes System.MARS.ini be skipped.
    ASSERT_EQ(Names(List()), (QByteArrayList{"Ham", "Ham", "MARS"}));
    EXPECT_TRUE(List().Entry(0)->Disabled);
    // Two entries are called Ham. The lookup ignores case and passes over the disabled one at
    // index 0.
    EXPECT_EQ(List().FindByName("ham")->Callsign, "Q1ABC");
    EXPECT_EQ(List().FindByName("MARS")->Callsign, "Q2NEW");
    // The default is the first enabled entry, so the disabled entry 0 is passed over.
    EXPECT_EQ(DefaultSystem.load(), List().Entry(1));
}

TEST_F(SystemsListTest, LookupsAndFallbacks)
{
    CopyFixtureFolder("order");
    List().LoadFromFolder(false);
    TSystemsEntry* ham = List().Entry(1);
    TSystemsEntry* mars = List().Entry(3);

    EXPECT_EQ(List().EnabledEntry(1), ham);
    EXPECT_EQ(List().EnabledEntry(4), List().Entry(5));  // the disabled Vhf is not counted
    // Six entries are enabled, at positions 0 to 5, so 6 is past the end and gives null. Entry()
    // counts disabled entries too, which makes 7 its first index past the end.
    EXPECT_EQ(List().EnabledEntry(6), nullptr);
    EXPECT_EQ(List().Entry(7), nullptr);
    EXPECT_EQ(List().IndexOfEnabled("mars"), 3);
    EXPECT_EQ(List().IndexOfEnabled("Vhf"), -1);
    EXPECT_EQ(List().IndexOfEnabled(""), -1);

    // Both Winlink names lead to Ham. A disabled name counts as not found and gives
    // NoSystemEntry(), while FindByNameDef hands back the caller's own default.
    EXPECT_EQ(List().FindByName("Winlink"), ham);
    EXPECT_EQ(List().FindByName("WL2K"), ham);
    EXPECT_EQ(List().FindByName("Vhf"), NoSystemEntry());
    EXPECT_EQ(List().FindByNameDef("nothing", nullptr), nullptr);

    // Accepts a list name joined to a system name, a callsign or a frequency-list key, and answers
    // with the system's name as the list spells it.
    EXPECT_EQ(List().ResolveSystemName("HF.Ham"), "Ham");
    EXPECT_EQ(List().ResolveSystemName("q2mar"), "MARS");   // a callsign
    EXPECT_EQ(List().ResolveSystemName("x.net"), "MARS");   // a frequency-list key
    EXPECT_EQ(List().ResolveSystemName("n/a"), "");         // the disabled system's callsign
    // An unknown name falls back to Ham, whereas a frequency-list key still finds its own system,
    // here zulu.
    EXPECT_EQ(List().SystemForName("xyz"), ham);
    EXPECT_EQ(List().SystemForName("Z1"), List().Entry(6));

    // HasSystem differs from FindByName in two ways: it also sees disabled entries, and it knows
    // WL2K but not Winlink.
    EXPECT_TRUE(List().HasSystem("vhf"));
    EXPECT_TRUE(List().HasSystem("WL2K"));
    EXPECT_FALSE(List().HasSystem("Winlink"));

    // A system name gives that system's lists, an empty name joins the lists of several systems,
    // and a name that matches no system comes back as it went in.
    EXPECT_EQ(List().SelectedFrequencyLists("Ham"), "HF,VHF");
    EXPECT_EQ(List().SelectedFrequencyLists("mars"), "MBO,NET");
    EXPECT_EQ(List().SelectedFrequencyLists(""), "HF,VHF,MBO,NET,Z1");
    EXPECT_EQ(List().SelectedFrequencyLists("xyz"), "xyz");

    // Tidewick and MARS post to the system as a whole: no lists after their names.
    EXPECT_EQ(List().PostingChoices("Acct1,Acct2"),
              "Tidewick,Ham,WL2K,hf,vhf,Alpha,MARS,Vhf,base,zulu,Z1, Acct1,Acct2");
    (void)mars;
}

TEST_F(SystemsListTest, FallbacksWithoutHam)
{
    TSystemsList list;
    EXPECT_EQ(list.SystemForName("xyz"), NoSystemEntry());
    EXPECT_EQ(list.SystemForNameDef("xyz", nullptr), nullptr);
    auto disabled = MakeEntry("Zed", "[Settings]\r\nDisabled=1\r\n");
    // Taken before the move, because the unique_ptr is null afterwards.
    TSystemsEntry* first = disabled.get();
    list.Add(std::move(disabled));
    list.Add(MakeEntry("MARS", "[Settings]\r\nCallsign=Q2MAR\r\n"));
    // No Ham: the first entry, even though it is disabled.
    EXPECT_EQ(list.SystemForName("xyz"), first);
    EXPECT_EQ(list.FindByName("Winlink"), NoSystemEntry());
    EXPECT_FALSE(list.HasSystem("WL2K"));
}

TEST_F(SystemsListTest, MigratesOldSystemSections)
{
    ASSERT_TRUE(QFile::copy(QFile::decodeName(FixturePath("old-multi.ini")),
                            QFile::decodeName(root_ + ProgramSettingsFileName)));
    List().LoadFromFolder(false);

    ASSERT_EQ(Names(List()), (QByteArrayList{"HAM", "MARS"}));
    // Opened afresh from disk, so these checks cover what the migration wrote and not only what it
    // holds in memory.
    TIniFile2 ham(root_ + "System.HAM.ini");
    EXPECT_EQ(ham.ReadString("Settings", "Callsign", {}), "Q1ABC");
    EXPECT_EQ(ham.ReadString("Frequency List", "HF", {}), "14065");
    EXPECT_EQ(ham.ReadString("Settings", "WL2K System", "none"), "none");  // the name's default is not written
    TSystemsEntry* hamEntry = List().Entry(0);
    EXPECT_EQ(hamEntry->Modes, "PACTOR,ROBUST,Packet,GTor,Clover");
    EXPECT_EQ(hamEntry->ProtocolLevel, 5);
    // True although the file has no "WL2K System" key, as checked above: the name supplies the
    // default.
    EXPECT_TRUE(hamEntry->WL2KSystem);

    TIniFile2 mars(root_ + "System.MARS.ini");
    EXPECT_EQ(mars.ReadString("Settings", "Callsign", {}), "Q2MAR");
    EXPECT_EQ(mars.ReadString("Frequency List", "M1", {}), "3500");
    EXPECT_EQ(mars.ReadString("Frequency Setup", "Selected", {}), "M1");

    TIniFile2 stations(root_ + StationsSettingsFileName);
    EXPECT_EQ(stations.ReadString("HAM", "Last HAM Station", {}), "Q9XYZ");
    EXPECT_EQ(stations.ReadString("MARS", "MARS Q8AAA", {}), "3500");
    QByteArrayList sections;
    stations.ReadSections(sections);
    EXPECT_EQ(sections.size(), 2);  // "Last System" names no system

    // The old [Stations] keeps only its "Last System".
    QByteArrayList keys;
    UserIni->ReadSection("Stations", keys);
    EXPECT_EQ(keys, QByteArrayList{"Last System"});
    EXPECT_EQ(UserIni->ReadString("Stations", "Last System", {}), "MARS");
}

TEST_F(SystemsListTest, MigratesSingleSystemSettings)
{
    struct Case {
        const char* settings;
        const char* name;  // expected system, empty for none
    } cases[] = {
        {"[Setup]\r\nMyHamCall=Q1ABC\r\nAmtorAAB=Q1ABC BOX\r\n", "HAM"},
        {"[Setup]\r\nMyCallsign=VESSEL1\r\n[Frequency List]\r\nTWK=4000\r\n", "TIDEWICK"},
        {"[Setup]\r\nMyHamID=nothing\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Without a clean root, the System file written for one case would be loaded in the next,
        // and the old settings would not be what decides the result.
        QDir(QFile::decodeName(root_)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root_)));
        SystemsListWriteAll(root_ + ProgramSettingsFileName, c.settings);
        ScopedSystemsList scoped;
        scoped.List().LoadFromFolder(false);
        if (!*c.name) {
            EXPECT_EQ(scoped.List().Count(), 0);
            continue;
        }
        ASSERT_EQ(scoped.List().Count(), 1);
        TSystemsEntry* entry = scoped.List().Entry(0);
        EXPECT_EQ(entry->Name, c.name);
        EXPECT_TRUE(QFile::exists(QFile::decodeName(root_ + "System." + c.name + ".ini")));
        if (entry->Name == "HAM") {
            EXPECT_EQ(entry->Callsign, "Q1ABC");
            EXPECT_EQ(entry->Modes, "Pactor,Robust,Amtor,GTor,Clover");
            EXPECT_EQ(entry->DefaultModes, "Pactor1,Pactor2");
            EXPECT_EQ(entry->Answerback, "Q1ABC BOX");
            // The old settings contain no Selcall, so the load has to supply one. Only its
            // presence is checked, not its value.
            EXPECT_FALSE(entry->Selcall.isEmpty());
            EXPECT_EQ(entry->AddressTypes, 54);
            EXPECT_EQ(entry->DupCheckDays, 30);
            EXPECT_TRUE(entry->RStamps);
            EXPECT_FALSE(entry->PostToSystem);
        } else {
            EXPECT_EQ(entry->Callsign, "VESSEL1");
            EXPECT_EQ(entry->Modes, "Pactor,Robust");
            EXPECT_EQ(entry->DefaultModes, "Pactor");
            EXPECT_EQ(entry->EmailGate, "Email");
            EXPECT_EQ(entry->AddressTypes, 2);
            EXPECT_EQ(entry->DupCheckDays, 3);
            EXPECT_TRUE(entry->PostToSystem);
        }
    }
}

// Rules behind the table: a quote mark needs Pactor2. With only Pactor1, 14065" becomes (14065.0)
// when keep is set and is dropped otherwise, along with its separator. 7050# is plain 7050.0(p3)
// with Pactor3 but (7050.0)(p3) with Pactor2 only. Trailing words such as USB go, and whole
// numbers gain ".0". Duplicates are compared as numbers, so 14065 and 14065.0 merge and the later
// separator stays; a usable duplicate wins over a bracketed one.
TEST_F(SystemsListTest, ExpandFrequencyListTable)
{
    // Despite its name this is not zero: it holds the Pactor1 bit. The three masks build on one
    // another, so p3 contains p2 as well.
    constexpr TDecoderModes none = DecoderModeBit(dmPactor1);
    constexpr TDecoderModes p2 = none | DecoderModeBit(dmPactor2);
    constexpr TDecoderModes p3 = p2 | DecoderModeBit(dmPactor3);
    // Pins the two bits to 32 and 64, so a reordering of the decoder modes stops the build here.
    static_assert(DecoderModeBit(dmPactor2) == 1u << 5 && DecoderModeBit(dmPactor3) == 1u << 6);
    struct Case {
        const char* source;
        TDecoderModes modes;
        bool keep;
        const char* expected;
    } cases[] = {
        {"14065(P3),14065,10145 #", p2, true, "14065.0,10145.0(p3)"},
        {"14065(P3),10145 #", p3, false, "14065.0(p3),10145.0(p3)"},
        {"14065(p3),10145", p2, false, "(14065.0)(p3),10145.0"},
        {"14065 (P3)", none, false, "14065.0(p3)"},
        {"7050#", p3, false, "7050.0(p3)"},
        {"7050#", p2, true, "(7050.0)(p3)"},
        {"14065\",10145", p2, false, "14065.0,10145.0"},
        {"14065\",10145", none, true, "(14065.0),10145.0"},
        {"14065\",10145", none, false, "10145.0"},
        {"3500\";7000,10145", none, false, "7000.0,10145.0"},
        {"14065.5 USB;3500 LSB", none, false, "14065.5;3500.0"},
        {"14065.25,3500", none, false, "14065.25,3500.0"},
        {"1;2,3", none, false, "1.0;2.0,3.0"},
        {"14065,14065.0;7000", none, false, "14065.0;7000.0"},
        {"14065\",14065", none, true, "14065.0"},
        {"14065, 10145,", none, false, "14065.0,10145.0"},
        {"", p3, true, ""},
    };
    TSystemsEntry entry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The list name "SCAN" reads this field directly, so one entry without a settings file
        // serves the whole table.
        entry.ScanList = c.source;
        bool isScan = false;
        EXPECT_EQ(TSystemsList::ExpandFrequencyList(entry, "SCAN", c.modes, c.keep, isScan), c.expected);
        // An empty scan list is not reported as a scan list, although the name asked for was
        // "SCAN".
        EXPECT_EQ(isScan, *c.source != 0);
    }

    auto ham = MakeEntry("Ham", "[Frequency List]\r\nHF=14065 A;3500\"\r\n");
    ham->StandbyScanList = "7000";
    // Starts as true so that the check after the "HF" call proves the function cleared it: a list
    // from [Frequency List] is no scan list.
    bool isScan = true;
    EXPECT_EQ(TSystemsList::ExpandFrequencyList(*ham, "HF", p2, false, isScan), "14065.0;3500.0");
    EXPECT_FALSE(isScan);
    EXPECT_EQ(TSystemsList::ExpandFrequencyList(*ham, "standby", none, false, isScan), "7000.0");
    EXPECT_TRUE(isScan);
    EXPECT_EQ(TSystemsList::ExpandFrequencyList(*ham, "missing", none, false, isScan), "");
}

TEST_F(SystemsListTest, UserListsReadWriteAndReadOnly)
{
    auto ham = MakeEntry("Ham", "[Settings]\r\nCallsign=Q1ABC\r\n");
    SystemsListWriteAll(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password\r\nQ1AAA,Al,pw\r\nbad call!,x\r\nQ1BBB\r\n");
    EXPECT_EQ(TSystemsList::UserListFileName(*ham), root_ + "Userlist.Ham.txt");
    EXPECT_FALSE(TSystemsList::IsUserListReadOnly(*ham));

    QByteArrayList list;
    ASSERT_TRUE(TSystemsList::LoadUserList(*ham, &list, true));
    // Loading drops the column line and the row with the malformed callsign. Q1ABC is not in the
    // file; it is the entry's own callsign, added at the end.
    EXPECT_EQ(list, (QByteArrayList{"Q1AAA,Al,pw", "Q1BBB", "Q1ABC"}));
    EXPECT_EQ(TSystemsList::UserListFields(*ham), "Callsign,Alias,Password");
    EXPECT_TRUE(TSystemsList::ListHasCallsign(*ham, "q1bbb", list));
    EXPECT_EQ(TSystemsList::GetUserListValue(*ham, "Q1AAA", "Alias"), "Al");
    EXPECT_EQ(TSystemsList::GetUserListValue(*ham, "Q1AAA", "Nothing"), "");

    // The row "Q1BBB" has one column and Password is the third, so an empty Alias is filled in.
    // The comma in the value forces quotes, which GetUserListValue takes off again. The malformed
    // row stays in the file even though loading skips it.
    TSystemsList::SetUserListValue(*ham, "Q1BBB", "Password", "a,b");
    EXPECT_EQ(SystemsListReadAll(root_ + "Userlist.Ham.txt"),
              "Callsign,Alias,Password\r\nQ1AAA,Al,pw\r\nbad call!,x\r\nQ1BBB,,\"a,b\"\r\n");
    EXPECT_EQ(TSystemsList::GetUserListValue(*ham, "Q1BBB", "Password"), "a,b");

    // Another file name makes the list read-only unless told otherwise.
    ham->SystemIni->WriteString("UserList", "Filename", "Shared.txt");
    SystemsListWriteAll(root_ + "Shared.txt", "Q1AAA,Al,pw\r\n");
    EXPECT_TRUE(TSystemsList::IsUserListReadOnly(*ham));
    // A read-only list ignores the change without any return value, so the unchanged file is the
    // evidence. SaveUserList reports its refusal with false.
    TSystemsList::SetUserListValue(*ham, "Q1AAA", "Alias", "Changed");
    EXPECT_EQ(SystemsListReadAll(root_ + "Shared.txt"), "Q1AAA,Al,pw\r\n");
    EXPECT_FALSE(TSystemsList::SaveUserList(*ham, list));

    // A file name from a settings update stays in the per-user root.
    ham->SystemIni->WriteString("UserList", "Filename", "../../evil.txt");
    // Only the last part of the path is used, which keeps the file under the root.
    EXPECT_EQ(TSystemsList::UserListFileName(*ham), root_ + "evil.txt");

    // This entry has a name but no settings file, so the columns come from the built-in set for
    // Tidewick. With no name either, there are no columns and loading fails.
    TSystemsEntry tidewick;
    tidewick.Name = "Tidewick";
    EXPECT_EQ(TSystemsList::UserListFields(tidewick), TidewickUserListFields);
    TSystemsEntry bare;
    EXPECT_EQ(TSystemsList::UserListFields(bare), "");
    QByteArrayList none;
    EXPECT_FALSE(TSystemsList::LoadUserList(bare, &none, false));
}

TEST_F(SystemsListTest, UserListValueKeepsColumnLineAndEveryRow)
{
    auto ham = MakeEntry("Ham", "[Settings]\r\nCallsign=Q1ABC\r\n");
    const QByteArray before = "Callsign,Alias,Password,Forwarding\r\nQ1AAA,Al,pw,\r\n; kept note\r\n"
                              "bad call!,x\r\nQ1BBB,Bo,old,fw\r\n";
    SystemsListWriteAll(root_ + "Userlist.Ham.txt", before);
    TSystemsList::SetUserListValue(*ham, "q1bbb", "Password", "new");
    // The expected text is the original with one row replaced, so a lost comment, a reordered row
    // or a callsign respelled as "q1bbb" would fail the comparison.
    QByteArray after = before;
    after.replace("Q1BBB,Bo,old,fw", "Q1BBB,Bo,new,fw");
    EXPECT_EQ(SystemsListReadAll(root_ + "Userlist.Ham.txt"), after);
    // An unknown callsign changes nothing.
    TSystemsList::SetUserListValue(*ham, "Q1ZZZ", "Password", "x");
    EXPECT_EQ(SystemsListReadAll(root_ + "Userlist.Ham.txt"), after);
}

// Each update runs twice: through the list's message path on 10 January 2026 and through the
// static file path 60 days later, on 11 March. An effective date of 1 February is therefore too
// early for the first and due for the second. [System] may carry keys such as Modes, but a
// Callsign there, or a [Settings] section, refuses the whole update.
TEST_F(SystemsListTest, SystemUpdatesOnBothPaths)
{
    List().Add(MakeEntry("Ham", "[Settings]\r\nCallsign=Q1ABC\r\n[Frequency List]\r\nOld=1\r\n"));
    const TDateTime now = EncodeDateTime(2026, 1, 10, 12);
    struct Case {
        const char* name;
        const char* content;
        TSystemUpdateResult messagePath;
        TSystemUpdateResult nextStart;  // a start two months later
    } cases[] = {
        {"plain", "[System]\r\nName=Ham\r\nEffectiveDate=2026/01/01\r\n[Frequency List]\r\nHF=14065\r\n",
         TSystemUpdateResult::Applied, TSystemUpdateResult::Applied},
        {"spaced date key", "[System]\r\nName=Ham\r\nEffective Date=2026/01/01\r\nModes=Pactor\r\n[Frequency List]\r\nHF=14065\r\n",
         TSystemUpdateResult::Applied, TSystemUpdateResult::Applied},
        {"future", "[System]\r\nName=Ham\r\nEffective Date=2026/02/01\r\n[Frequency List]\r\nHF=14065\r\n",
         TSystemUpdateResult::NotYetEffective, TSystemUpdateResult::Applied},
        {"settings", "[System]\r\nName=Ham\r\n[Settings]\r\nCallsign=EVIL\r\n",
         TSystemUpdateResult::RefusedContent, TSystemUpdateResult::RefusedContent},
        {"system key", "[System]\r\nName=Ham\r\nCallsign=EVIL\r\n[Frequency List]\r\nHF=14065\r\n",
         TSystemUpdateResult::RefusedContent, TSystemUpdateResult::RefusedContent},
        {"absent system", "[System]\r\nName=Zed\r\n[Frequency List]\r\nHF=14065\r\n",
         TSystemUpdateResult::NoSystem, TSystemUpdateResult::Applied},
        {"no name", "[Frequency List]\r\nHF=14065\r\n", TSystemUpdateResult::NoName, TSystemUpdateResult::NoName},
    };
    // Kept as raw bytes, so a refused update can be shown to leave the file identical.
    const QByteArray hamIni = SystemsListReadAll(root_ + "System.Ham.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemsListWriteAll(root_ + "System.Ham.ini", hamIni);
        // The "absent system" case creates this file, and a leftover would change the starting
        // point of a later case.
        QFile::remove(QFile::decodeName(root_ + "System.Zed.ini"));
        const QByteArray update = outer_ + "update.txt";
        SystemsListWriteAll(update, c.content);
        TSystemUpdateResult result = TSystemUpdateResult::Applied;
        {
            ScopedTestClock clock(ProgramTimeToUtc(now));
            EXPECT_EQ(List().ApplySystemUpdateToSystemIni(update, &result),
                      c.messagePath == TSystemUpdateResult::Applied);
            EXPECT_EQ(result, c.messagePath) << SystemUpdateResultText(result);
        }
        const QByteArray afterMessage = SystemsListReadAll(root_ + "System.Ham.ini");
        if (c.messagePath == TSystemUpdateResult::Applied) {
            TIniFile2 ini(root_ + "System.Ham.ini");
            EXPECT_EQ(ini.ReadString("Frequency List", "HF", {}), "14065");
            EXPECT_EQ(ini.ReadString("Frequency List", "Old", {}), "");  // the section was replaced
        } else {
            EXPECT_EQ(afterMessage, hamIni);
        }

        // The second path must start from the original file again, or it would be judged on what
        // the first one wrote.
        SystemsListWriteAll(root_ + "System.Ham.ini", hamIni);
        ScopedTestClock later(ProgramTimeToUtc(now + 60));
        EXPECT_EQ(TSystemsList::ApplySystemUpdateFile(update, &result), c.nextStart == TSystemUpdateResult::Applied);
        EXPECT_EQ(result, c.nextStart) << SystemUpdateResultText(result);
        // The paths differ for an unknown system: the list has no Zed and the message path
        // refuses, while the file path creates System.Zed.ini.
        const QByteArray target = c.messagePath == TSystemUpdateResult::NoSystem ? "System.Zed.ini" : "System.Ham.ini";
        TIniFile2 ini(root_ + target);
        if (c.nextStart == TSystemUpdateResult::Applied) {
            EXPECT_EQ(ini.ReadString("Frequency List", "HF", {}), "14065");
            EXPECT_FALSE(SystemsListReadAll(root_ + target).contains("\r\n\r\n"));
        } else {
            // The refused content tried to set this callsign to EVIL; the old value must still be
            // there and no frequency may have been added.
            EXPECT_EQ(ini.ReadString("Settings", "Callsign", {}), target == "System.Ham.ini" ? "Q1ABC" : "");
            EXPECT_EQ(ini.ReadString("Frequency List", "HF", {}), "");
        }
    }
}

TEST_F(SystemsListTest, SystemUpdateEdgeCases)
{
    ScopedTestClock clock(ProgramTimeToUtc(EncodeDateTime(2026, 1, 10)));
    // Starts as Applied, so a call that fails without setting the result is caught by the next
    // comparison.
    TSystemUpdateResult result = TSystemUpdateResult::Applied;
    EXPECT_FALSE(TSystemsList::ApplySystemUpdateFile(outer_ + "missing.txt", &result));
    EXPECT_EQ(result, TSystemUpdateResult::FileMissing);

    // The name comes from "System.<name>..." when [System] has none; the same text changes nothing.
    const QByteArray text = "[Frequency List]\r\nHF=14065\r\n";
    SystemsListWriteAll(root_ + "System.Ham.ini", text);
    SystemsListWriteAll(outer_ + "System.Ham.txt", text);
    EXPECT_FALSE(TSystemsList::ApplySystemUpdateFile(outer_ + "System.Ham.txt", &result));
    EXPECT_EQ(result, TSystemUpdateResult::SameText);

    // A name that would leave the per-user root is refused and nothing is written anywhere.
    for (const char* name : {"../evil", "..", "a/b", "x\\y", "c:d"}) {
        SCOPED_TRACE(name);
        SystemsListWriteAll(outer_ + "bad.txt", QByteArray("[System]\r\nName=") + name + "\r\n[Frequency List]\r\nHF=1\r\n");
        EXPECT_FALSE(TSystemsList::ApplySystemUpdateFile(outer_ + "bad.txt", &result));
        EXPECT_EQ(result, TSystemUpdateResult::UnsafeName);
    }
    EXPECT_TRUE(Log().contains("cannot name a settings file"));
    // Lists folders as well as files, because a name that climbs out of the root could create
    // either. The explicit sort is by character code, which puts upper-case names first.
    QStringList outside = QDir(QFile::decodeName(outer_)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    outside.sort();
    EXPECT_EQ(outside, (QStringList{QStringLiteral("Debug.log"), QStringLiteral("System.Ham.txt"),
                                    QStringLiteral("bad.txt"), QStringLiteral("user")}));
    // User-list names are cut down to their last part, but an update name with a path is refused
    // outright, so no "evil" file may appear inside the root either.
    const QStringList inside = QDir(QFile::decodeName(root_)).entryList(QDir::Files);
    EXPECT_EQ(inside.filter(QStringLiteral("evil")).size(), 0);
}

TEST_F(SystemsListTest, EntriesOfTheProgramListOutliveIt)
{
    TSystemsList* saved = SystemsList;
    // A plain pointer, because the list has to be deleted in the middle of the test while one of
    // its entries is still in use.
    auto* list = new TSystemsList;
    SetProgramSystemsList(list);
    list->Add(MakeEntry("Ham", "[Settings]\r\nCallsign=Q1ABC\r\n"));
    TSystemsEntry* ham = list->Entry(0);
    delete list;
    // Put back by hand so that the fixture's own list is current again before TearDown.
    SystemsList = saved;
    // A link thread that still holds the entry reads it safely.
    EXPECT_EQ(SystemsEntryField(ham, &TSystemsEntry::Callsign), "Q1ABC");
    // Frees the entries that outlived their list, so ham must not be used after this line.
    FreeRetiredSystemsEntries();
}

TEST_F(SystemsListTest, FieldReadsDoNotMeetAssign)
{
    auto target = MakeEntry("Ham", "[Settings]\r\nCallsign=Q1ABC\r\n");
    TSystemsEntry a, b;
    // Values of different letters and lengths: a read that mixed two of them would equal none of
    // the three accepted strings.
    a.Callsign = QByteArray(200, 'A');
    b.Callsign = QByteArray(300, 'B');
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            const QByteArray call = SystemsEntryField(target.get(), &TSystemsEntry::Callsign);
            // Q1ABC is accepted because the reader may run before the first assignment. Reading a
            // and b here without protection works because neither changes while the thread runs.
            if (call != "Q1ABC" && call != a.Callsign && call != b.Callsign)
                ++bad;
        }
    });
    for (int i = 0; i < 2000; ++i)
        AssignSystemsEntry(*target, (i % 2) ? a : b);
    // The flag must be set before the join, since the reader loops until it sees it. The join in
    // turn has to come before the locals captured by reference go away.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
