/*
 * Checks the editor's tree of systems and stations against real ini files. Build fills the tree
 * from the systems list, the edit calls change only the tree, and ApplyChanges then writes the
 * files and updates the entries of that list. Adding and renaming return an empty text when
 * accepted and a message when refused. The tests look at the tree, the files and the entries in
 * turn, since the three have to agree after a save. They share the global UserRootPath, which
 * points at a temporary folder while a test runs.
 */
#include "StationListModel.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "StationFrequencies.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

namespace {

// Starts each test with two systems on disk and in the list, Ham at index 0 and Marine at index 1.
// A system a test adds itself comes at index 2; the tests rely on these positions.
class StationListModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        // The path is global to the test program, so the old value is kept before it is replaced
        // and put back in TearDown. Later tests would otherwise point at a folder that is gone.
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        systems_ = std::make_unique<ScopedSystemsList>();
        // Comes after UserRootPath is set, because the entries are read by bare file name. Ham's
        // stations are stored out of order and its frequencies high to low, so a sort in the tree
        // can be seen.
        Add("Ham", "[Frequency List]\r\nW1ABC=14100.0;7050.0\r\nK2XY=3590#\r\nAB1C=10120\r\n"
                   "[Station Info]\r\nW1ABC=FN42:Boston;P3;notes\r\n"
                   "[Frequency Setup]\r\nScan List=14100,7050\r\n");
        Add("Marine", "[Frequency List]\r\nWLO=8000\r\n");
    }
    void TearDown() override
    {
        // The list goes while the path it was made under is still set, the reverse of the order in
        // SetUp.
        systems_.reset();
        UserRootPath = savedRoot_;
    }
    // The file has to be there before ReadFromIni reads it. The list then takes ownership of the
    // entry.
    void Add(const QByteArray& name, const QByteArray& content)
    {
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", content, false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        systems_->List().Add(std::move(entry));
    }
    TIniFile2 Ini(const QByteArray& name) { return TIniFile2(root_ + "System." + name + ".ini"); }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_;
    std::unique_ptr<ScopedSystemsList> systems_;
};

// Returns the names in tree order, so that one comparison checks both the content and the sorting.
QByteArrayList StationNamesOf(const TSystemNode& system)
{
    QByteArrayList names;
    for (const TStationNode& station : system.Stations)
        names.append(station.Name);
    return names;
}

}  // namespace

TEST_F(StationListModelTest, BuildsSortedTreeWithScanList)
{
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    TSystemNode* ham = model.FindSystem("ham");
    ASSERT_NE(ham, nullptr);
    // The scan list appears as a station named SCAN and is sorted in among the callsigns.
    EXPECT_EQ(StationNamesOf(*ham), QByteArrayList({"AB1C", "K2XY", "SCAN", "W1ABC"}));
    // Sorted by value, not as text, which would put "14100.0" before "7050.0".
    EXPECT_EQ(ham->Stations[3].Frequencies, QByteArrayList({"7050.0", "14100.0"}));
    // The modem decides whether the scan list is shown: with "KAM" the row is missing although the
    // file still has a "Scan List".
    model.Build(systems_->List(), "KAM");
    EXPECT_EQ(StationNamesOf(*model.FindSystem("Ham")), QByteArrayList({"AB1C", "K2XY", "W1ABC"}));
    // Sorting while building does not count as an edit.
    EXPECT_FALSE(model.HasChanges());
}

TEST_F(StationListModelTest, NamesAreCheckedWithinTheirParentAndForSafety)
{
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    TSystemNode& ham = *model.FindSystem("Ham");
    TSystemNode& marine = *model.FindSystem("Marine");
    EXPECT_FALSE(model.AddStation(ham, "w1abc").isEmpty());  // any case
    EXPECT_TRUE(model.AddStation(marine, "w1abc").isEmpty());  // a callsign in two systems
    EXPECT_EQ(marine.Stations.last().Name, QByteArrayLiteral("W1ABC"));
    EXPECT_TRUE(model.AddFrequency(marine, marine.Stations.last(), "14100.0").isEmpty());  // same as Ham's
    // A frequency is refused only where the same station already has it; the line above took the
    // same one that Ham's station holds.
    EXPECT_FALSE(model.AddFrequency(marine, marine.Stations.last(), "14100.0").isEmpty());
    EXPECT_TRUE(model.AddStation(ham, "Marine").isEmpty());  // only a system's name
    // A system's name becomes part of a file name and a station's name an ini key. Path separators
    // and ".." would lead out of the folder, and "=" or "[" would change how the line is read
    // back.
    for (const char* bad : {"../evil", "a/b", "a\\b", "..", " lead", "x=y", "[s]", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(model.AddSystem(bad).isEmpty());
        EXPECT_FALSE(model.AddStation(ham, bad).isEmpty());
    }
    EXPECT_FALSE(model.AddSystem("HAM").isEmpty());
}

TEST_F(StationListModelTest, RoundTripOfEdits)
{
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    TSystemNode& ham = *model.FindSystem("Ham");
    // The rows behind move up: K2XY is now 0, SCAN 1 and W1ABC 2, which the next lines count on.
    model.DeleteStation(ham, 0);                                   // AB1C
    ASSERT_TRUE(model.RenameStation(ham, ham.Stations[2], "W1ABD").isEmpty());  // W1ABC keeps its info
    model.ToggleStation(ham, ham.Stations[0]);                     // K2XY out of use
    ham.Stations[1].Frequencies = {"14105"};                       // the scan list
    ASSERT_TRUE(model.AddSystem("Relay").isEmpty());
    TSystemNode& relay = *model.FindSystem("Relay");
    ASSERT_TRUE(model.AddStation(relay, "n1xyz").isEmpty());
    relay.Stations[0].PendingInfo = "FN31:Hartford;;";  // from the station dialog before a first save
    ASSERT_TRUE(model.AddFrequency(relay, relay.Stations[0], "7101.5").isEmpty());
    ASSERT_TRUE(model.ApplyChanges(systems_->List()).isEmpty());
    EXPECT_FALSE(model.HasChanges());

    TIniFile2 ini = Ini("Ham");
    // The scan list is a row in the tree but does not become a key here; it goes to the setup
    // section. AB1C is gone.
    EXPECT_EQ(ini.ReadSectionKeysText("Frequency List"), QByteArrayLiteral("K2XY,W1ABD"));
    // Written in the tree's sorted order, joined with ",": "14100.0;7050.0" has become
    // "7050.0,14100.0".
    EXPECT_EQ(ini.ReadString("Frequency List", "W1ABD", {}), QByteArrayLiteral("7050.0,14100.0"));
    EXPECT_EQ(ini.ReadString("Station Info", "W1ABD", {}), QByteArrayLiteral("FN42:Boston;P3;notes"));
    // With one station out of use, the value names those still in use, SCAN among them.
    EXPECT_EQ(ini.ReadString("Frequency Setup", "Selected", {}), QByteArrayLiteral("SCAN,W1ABD"));
    EXPECT_EQ(ini.ReadString("Frequency Setup", "Scan List", {}), QByteArrayLiteral("14105"));
    TIniFile2 relayIni = Ini("Relay");
    EXPECT_EQ(relayIni.ReadString("Frequency List", "N1XYZ", {}), QByteArrayLiteral("7101.5"));
    EXPECT_EQ(relayIni.ReadString("Station Info", "N1XYZ", {}), QByteArrayLiteral("FN31:Hartford;;"));

    // Enabling all again writes "Selected" empty.
    TStationListModel again;
    again.Build(systems_->List(), "PTC-II");
    TSystemNode& ham2 = *again.FindSystem("Ham");
    for (TStationNode& station : ham2.Stations)
        if (!station.InUse)
            again.ToggleStation(ham2, station);
    ASSERT_TRUE(again.ApplyChanges(systems_->List()).isEmpty());
    // The default "x" tells an empty value from a missing key: had the key been removed, "x" would
    // come back.
    EXPECT_EQ(Ini("Ham").ReadString("Frequency Setup", "Selected", "x"), QByteArray());

    // Disabling every station keeps them all out of use: an empty "Selected" put them all in use.
    for (TStationNode& station : ham2.Stations)
        again.ToggleStation(ham2, station);
    ASSERT_TRUE(again.ApplyChanges(systems_->List()).isEmpty());
    // No names are read back, just as when all stations are in use. The Build below must still
    // tell the two cases apart and show each station out of use.
    EXPECT_TRUE(ReadSelectedStations(Ini("Ham")).isEmpty());
    again.Build(systems_->List(), "PTC-II");
    for (const TStationNode& station : again.FindSystem("Ham")->Stations)
        EXPECT_FALSE(station.InUse) << station.Name.constData();

    // A fresh list finds the new system.
    TSystemsList fresh;
    // Reads the folder from scratch, without the entries the model updated, so this shows that the
    // saved file alone is enough.
    fresh.LoadFromFolder(true);
    EXPECT_NE(fresh.FindByNameDef("Relay", nullptr), nullptr);
}

TEST_F(StationListModelTest, LongListSurvivesAnEditWhole)
{
    // More station names than the 16 KB a profile read hands out, and one station whose frequencies
    // are longer than a read value: an edit of one station writes back every station as it was.
    QByteArray list = "[Frequency List]\r\n";
    // The names take 10890 digits and 9000 letters, and with one separator each about 22900 bytes,
    // well over 16 KB.
    for (int i = 0; i < 3000; ++i)
        list += "W" + QByteArray::number(i) + "AB=7050.0,14100.0\r\n";
    QByteArray many;
    // 400 items of 7 characters and 399 commas make a value of 3199 characters.
    for (int i = 0; i < 400; ++i)
        many += QByteArray(i ? "," : "") + QByteArray::number(14000 + i) + ".5";
    list += "ZZ9MANY=" + many + "\r\n";
    Add("Big", list);
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    TSystemNode& big = *model.FindSystem("Big");
    // The 3000 generated stations and ZZ9MANY. There is no SCAN row, as this system has no "Scan
    // List".
    EXPECT_EQ(big.Stations.size(), 3001);
    // One change is needed so that ApplyChanges has something to save for this system.
    model.ToggleStation(big, big.Stations[0]);
    ASSERT_TRUE(model.ApplyChanges(systems_->List()).isEmpty());

    QByteArrayList lines;
    Ini("Big").ReadWholeSection("Frequency List", lines);
    EXPECT_EQ(lines.size(), 3001);
    EXPECT_TRUE(lines.contains("W2999AB=7050.0,14100.0"));
    EXPECT_TRUE(lines.contains("ZZ9MANY=" + many));
    // The count alone would miss a line cut short, so each line is checked to its end.
    for (const QByteArray& line : lines)
        EXPECT_TRUE(line.endsWith("=7050.0,14100.0") || line.startsWith("ZZ9MANY=")) << line.constData();
}

TEST_F(StationListModelTest, NewSystemStartsFromItsNameDefaults)
{
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    ASSERT_TRUE(model.AddSystem("Coast").isEmpty());
    TSystemNode& coast = *model.FindSystem("Coast");
    ASSERT_TRUE(model.AddStation(coast, "wlo").isEmpty());
    ASSERT_TRUE(model.ApplyChanges(systems_->List()).isEmpty());

    // A separate entry reads the saved file, so the values below are what a later load sees, not
    // what the model holds in memory.
    TSystemsEntry fresh;
    fresh.ReadFromIni("System.Coast.ini", "Coast");
    EXPECT_EQ(fresh.Modes, QByteArrayLiteral("Pactor"));
    EXPECT_TRUE(fresh.BBSEnable);
    EXPECT_TRUE(fresh.AllowProtocolChoice);
    EXPECT_EQ(fresh.ProtocolLevel, 4);
    EXPECT_EQ(fresh.AddressTypes, 6);  // Email, Radio
    EXPECT_EQ(fresh.EmailGate, QByteArrayLiteral("Veruv"));
    EXPECT_EQ(fresh.DupCheckDays, 3);
    EXPECT_EQ(fresh.Modules, 5u);
    TIniFile2 ini = Ini("Coast");
    // Only the callsign is stored. The values checked above are therefore defaults that
    // ReadFromIni fills in, not settings written by the save.
    EXPECT_EQ(ini.ReadSectionKeysText("Settings"), QByteArrayLiteral("Callsign"));
    // A station without frequencies still gets its key, with an empty value; without the key the
    // station would be lost on the next load.
    EXPECT_EQ(ini.ReadString("Frequency List", "WLO", "x"), QByteArray());
}

TEST_F(StationListModelTest, DeletingAndRenamingSystemsMovesTheirFiles)
{
    ASSERT_TRUE(WriteStringToFile(root_ + "Client.Marine.ini", "[Settings]\r\n", false));
    // Ham's own files: its access settings and lists go along with a rename.
    const char* const companions[] = {"Security.%1.ini", "Userlist.%1.txt", "Userlist.%1.exclude.txt",
                                      "Welcome.%1.txt", "Limits.%1.txt"};
    for (const char* pattern : companions)
        ASSERT_TRUE(WriteStringToFile(root_ + QByteArray(pattern).replace("%1", "Ham"),
                                      "[LimitedAccess]\r\nEnabled=1\r\n", false));
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    model.DeleteSystem(1);  // Marine
    EXPECT_TRUE(StoredFileExists(root_ + "System.Marine.ini", false));  // not before OK
    ASSERT_TRUE(model.RenameSystem(*model.FindSystem("Ham"), "Ham2").isEmpty());
    ASSERT_TRUE(model.ApplyChanges(systems_->List()).isEmpty());
    EXPECT_FALSE(StoredFileExists(root_ + "System.Marine.ini", false));
    EXPECT_FALSE(StoredFileExists(root_ + "Client.Marine.ini", false));
    // The entry stays in the list and is only marked, so the indexes of the other entries do not
    // shift.
    EXPECT_TRUE(systems_->List().Entry(1)->Deleted);
    EXPECT_FALSE(StoredFileExists(root_ + "System.Ham.ini", false));
    EXPECT_EQ(Ini("Ham2").ReadString("Frequency List", "K2XY", {}), QByteArrayLiteral("3590#"));
    for (const char* pattern : companions) {
        EXPECT_FALSE(StoredFileExists(root_ + QByteArray(pattern).replace("%1", "Ham"), false)) << pattern;
        EXPECT_TRUE(StoredFileExists(root_ + QByteArray(pattern).replace("%1", "Ham2"), false)) << pattern;
    }
    const TSystemsEntry* ham2 = systems_->List().Entry(0);
    ASSERT_EQ(ham2->Name, QByteArrayLiteral("Ham2"));
    // Reading the setting through the entry shows that it follows the renamed security file. The
    // pointer is checked first because the next line uses it.
    ASSERT_TRUE(ham2->SecurityIni);
    EXPECT_TRUE(ham2->SecurityIni->ReadBool("LimitedAccess", "Enabled", false));
}

TEST_F(StationListModelTest, DeletingADisabledSystemMarksThatSystemOnly)
{
    // A disabled "Winlink" beside the enabled Ham system: deleting it leaves Ham alone and does not
    // come back in the editor.
    Add("Winlink", "[Settings]\r\nDisabled=1\r\n[Frequency List]\r\nW2OLD=7050\r\n");
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    // Disabled systems are part of the tree too, so they can be edited and deleted.
    ASSERT_EQ(model.Systems.size(), 3u);
    ASSERT_EQ(model.Systems[2]->Name, QByteArrayLiteral("Winlink"));
    model.DeleteSystem(2);
    ASSERT_TRUE(model.ApplyChanges(systems_->List()).isEmpty());
    EXPECT_FALSE(StoredFileExists(root_ + "System.Winlink.ini", false));

    const TSystemsEntry* ham = systems_->List().Entry(0);
    EXPECT_FALSE(ham->Disabled);
    EXPECT_FALSE(ham->Deleted);
    EXPECT_TRUE(systems_->List().Entry(2)->Deleted);
    model.Build(systems_->List(), "PTC-II");
    // The marked entry is still in the list, so it is Build that leaves it out.
    EXPECT_EQ(model.Systems.size(), 2u);
    EXPECT_EQ(model.FindSystem("Winlink"), nullptr);
}

TEST_F(StationListModelTest, ADeletedSystemsNameCanBeTakenAtOnce)
{
    // A new system under the name of one deleted in the same session, and a system renamed to the
    // name of another one deleted there: the deleted files go, the saved systems stay.
    Add("Relay", "[Frequency List]\r\nN1OLD=3590\r\n[Station Info]\r\nN1OLD=FN31:Old;;\r\n");
    TStationListModel model;
    model.Build(systems_->List(), "PTC-II");
    // The higher index goes first, so Marine is still at 1 when it is deleted below.
    model.DeleteSystem(2);  // Relay
    ASSERT_TRUE(model.AddSystem("Relay").isEmpty());
    TSystemNode& relay = *model.FindSystem("Relay");
    ASSERT_TRUE(model.AddStation(relay, "n1new").isEmpty());
    model.DeleteSystem(1);  // Marine
    ASSERT_TRUE(model.RenameSystem(*model.FindSystem("Ham"), "Marine").isEmpty());
    // Both names now stand for a deleted system and a living one. The old files must go without
    // taking the new ones along: System.Relay.ini holds the new station, and System.Marine.ini
    // holds what was Ham.
    ASSERT_TRUE(model.ApplyChanges(systems_->List()).isEmpty());

    TIniFile2 newRelay = Ini("Relay");
    EXPECT_EQ(newRelay.ReadSectionKeysText("Frequency List"), QByteArrayLiteral("N1NEW"));
    // The new system starts empty; nothing of the old file with the same name is merged into it.
    EXPECT_EQ(newRelay.ReadString("Station Info", "N1OLD", {}), QByteArray());
    EXPECT_EQ(Ini("Marine").ReadString("Frequency List", "K2XY", {}), QByteArrayLiteral("3590#"));
    EXPECT_FALSE(StoredFileExists(root_ + "System.Ham.ini", false));
    // The renamed system's entry is not the one marked deleted.
    TSystemsEntry* ham = systems_->List().Entry(0);
    EXPECT_EQ(ham->Name, QByteArrayLiteral("Marine"));
    EXPECT_FALSE(ham->Deleted);
    EXPECT_TRUE(systems_->List().Entry(1)->Deleted);
    EXPECT_TRUE(systems_->List().Entry(2)->Deleted);
}
