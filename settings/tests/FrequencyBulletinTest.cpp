#include "FrequencyBulletin.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FileIO.h"
#include "IniFile2.h"
#include "StationFrequencies.h"

TEST(FrequencyBulletinTest, FixtureGivesStationsAndInfo)
{
    QByteArray text;
    ASSERT_TRUE(ReadFileToBytes(QByteArrayLiteral(BREVANT_TEST_DATA "bulletin.txt"), text));
    const TBulletinResult result = ParseBulletin(text, true, true);
    EXPECT_EQ(result.Frequencies.join('|'),
              QByteArrayLiteral("W1ABC=14105.0,07102.5,10120.0,03590.0#,18100.0|K2XY=14110.0\";07105.0|"
                                "VE3AAA=21100.0|N1CAL=14070.0,07040.0|KL7ZZ=03600.0|DL1ABC=28120.0"));
    EXPECT_EQ(result.Info.join('|'), QByteArrayLiteral("W1ABC=FN42:Boston|K2XY=FN20:Trenton|DL1ABC=JO62:Berlin"));
    // The marks point at what was recognised.
    ASSERT_FALSE(result.Marks.isEmpty());
    const TBulletinMark first = result.Marks.first();
    EXPECT_EQ(first.What, TBulletinMark::Station);
    EXPECT_EQ(text.mid(first.Start, first.Length), QByteArrayLiteral("W1ABC"));
    EXPECT_EQ(text.mid(result.Marks[1].Start, result.Marks[1].Length), QByteArrayLiteral("[FN42:Boston]"));
    EXPECT_EQ(text.mid(result.Marks[2].Start, 7), QByteArrayLiteral("14105.0"));
}

TEST(FrequencyBulletinTest, HeaderLineByListAndDisplayFormat)
{
    struct Case { bool listCenter, displayCenter; const char* expected; };
    const Case cases[] = {{true, true, "W1ABC=14105.0,07102.5"},
                          {false, true, "W1ABC=14104.9,07102.4"},
                          {true, false, "W1ABC=14105.1,07102.6"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const TBulletinResult r = ParseBulletin("W1ABC [FN42:Boston] 14105.0 7102.5", c.listCenter, c.displayCenter);
        EXPECT_EQ(r.Frequencies, QByteArrayList({c.expected}));
    }
    EXPECT_EQ(FormatListFrequency("3590#", true, true), QByteArrayLiteral("03590.0#"));
    EXPECT_EQ(FormatListFrequency("3580,125", true, true), QByteArrayLiteral("03580.125"));
    EXPECT_EQ(FormatListFrequency("abc", true, true), QByteArrayLiteral("abc"));
    EXPECT_TRUE(IsBandFrequency(14100));
    EXPECT_FALSE(IsBandFrequency(14000));  // strictly inside
    EXPECT_FALSE(IsBandFrequency(13500));
}

TEST(FrequencyBulletinTest, SavingKeepsFormerInfoAndReportsDroppedStations)
{
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.path()) + "/System.Ham.ini";
    TIniFile2 ham(file);
    ham.WriteString("Frequency List", "W1ABC", "14100.0");
    ham.WriteString("Frequency List", "K2XY", "7050.0");
    ham.WriteString("Station Info", "W1ABC", "FN42:Old;P3;my notes");

    const QList<TBulletinStation> stations = {{"W1ABC", "14105.0,07102.5", true}, {"DL1ABC", "28120.0", false}};
    EXPECT_EQ(StationsDroppedBy(ham, stations), QByteArrayList({"K2XY"}));
    const QList<TBulletinInfo> info = {SplitBulletinInfo("W1ABC", "FN42:Boston"),
                                       SplitBulletinInfo("DL1ABC", "JO62:Berlin")};
    ASSERT_TRUE(SaveBulletinLists(ham, stations, info, true, false, "2026/06/15 12:00:00"));
    EXPECT_EQ(ham.ReadString("Frequency List", "K2XY", "gone"), QByteArrayLiteral("gone"));
    EXPECT_EQ(ham.ReadString("Frequency List", "W1ABC", {}), QByteArrayLiteral("14105.0,07102.5"));
    EXPECT_EQ(ham.ReadString("Frequency Setup", "Selected", {}), QByteArrayLiteral("W1ABC"));
    EXPECT_EQ(ham.ReadString("Station Info", "W1ABC", {}), QByteArrayLiteral("FN42:Boston;P3;my notes"));
    EXPECT_EQ(ham.ReadString("Station Info", "DL1ABC", {}), QByteArrayLiteral("JO62:Berlin;"));
    EXPECT_FALSE(ham.ReadBool("Frequency Setup", "List Center", true));
    EXPECT_EQ(ham.ReadString("Frequency Setup", "List Date", {}), QByteArrayLiteral("2026/06/15 12:00:00"));

    ASSERT_TRUE(SaveBulletinLists(ham, {{"W1ABC", "14105.0", true}}, {}, true, true, {}));
    EXPECT_EQ(ham.ReadString("Frequency Setup", "Selected", "x"), QByteArray());  // all selected
    // None selected stays none: an empty "Selected" put every station in use.
    ASSERT_TRUE(SaveBulletinLists(ham, {{"W1ABC", "14105.0", false}, {"K2XY", "7050.0", false}}, {}, true, true, {}));
    EXPECT_TRUE(ReadSelectedStations(ham).isEmpty());
    EXPECT_FALSE(IsStationSelected(ham.ReadString("Frequency Setup", "Selected", {}), "W1ABC"));
}

TEST(FrequencyBulletinTest, SavingOverALongStoredListSeesAllOfIt)
{
    // More stored station names than the 16 KB a profile read hands out: the last ones still keep
    // their modes and notes, and one the new list drops is named.
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.path()) + "/System.Ham.ini";
    QList<TIniChange> changes;
    QList<TBulletinStation> stations;
    QList<TBulletinInfo> info;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray name = "W" + QByteArray::number(i) + "AB";
        changes.append({"Frequency List", name, "14100.0"});
        changes.append({"Station Info", name, "FN42:Old;P3;notes " + name});
        if (i != 2998) {
            stations.append({name, "14105.0", true});
            info.append(SplitBulletinInfo(name, "FN42:Boston"));
        }
    }
    TIniFile2 ham(file);
    ASSERT_TRUE(ham.WriteChanges(changes));
    EXPECT_EQ(StationsDroppedBy(ham, stations), QByteArrayList({"W2998AB"}));
    ASSERT_TRUE(SaveBulletinLists(ham, stations, info, true, true, {}));
    EXPECT_EQ(ham.ReadString("Station Info", "W2999AB", {}), QByteArrayLiteral("FN42:Boston;P3;notes W2999AB"));
}

TEST(FrequencyBulletinTest, LongReceivedListParsesAndSavesWhole)
{
    // Thousands of stations (a station named twice merges): each used to cost a search of all
    // before it and a rewrite of the whole settings file.
    QByteArray text;
    for (int i = 0; i < 3000; ++i) {
        const int n = i % 2600;
        text += "K" + QByteArray::number(n % 10) + char('A' + n / 10 % 26) + char('A' + n / 260) + "X [FN42:Town] 14100.0\r\n\r\n";
    }
    text += "K0AAX 7050.0\r\n";
    const TBulletinResult result = ParseBulletin(text, true, true);
    ASSERT_EQ(result.Frequencies.size(), 2600);
    EXPECT_EQ(result.Frequencies.first(), QByteArrayLiteral("K0AAX=14100.0,14100.0,07050.0"));
    ASSERT_EQ(result.Info.size(), 2600);

    QTemporaryDir dir;
    TIniFile2 ham(QFile::encodeName(dir.path()) + "/System.Ham.ini");
    QList<TBulletinStation> stations;
    for (const QByteArray& entry : result.Frequencies)
        stations.append({entry.left(entry.indexOf('=')), entry.mid(entry.indexOf('=') + 1), true});
    QList<TBulletinInfo> info;
    for (const QByteArray& entry : result.Info)
        info.append(SplitBulletinInfo(entry.left(entry.indexOf('=')), entry.mid(entry.indexOf('=') + 1)));
    ASSERT_TRUE(SaveBulletinLists(ham, stations, info, true, true, {}));
    EXPECT_EQ(ham.ReadString("Frequency List", "K9ZJX", {}), QByteArrayLiteral("14100.0"));
    EXPECT_EQ(ham.ReadString("Station Info", "K9ZJX", {}), QByteArrayLiteral("FN42:Town;"));
}

// A received list naming one station a hundred thousand times: each time used to copy the whole
// value gathered so far (hours for a 1.5 MB text).
TEST(FrequencyBulletinTest, StationNamedOverAndOverGathersInOnePass)
{
    const int repeats = 100000;
    QByteArray text;
    for (int i = 0; i < repeats; ++i)
        text += "W1ABC 14100.0\r\n\r\n";
    text += "K2XY 7050.0\r\n";
    const TBulletinResult result = ParseBulletin(text, true, true);
    ASSERT_EQ(result.Frequencies.size(), 2);
    const QByteArray& first = result.Frequencies.first();
    EXPECT_TRUE(first.startsWith("W1ABC=14100.0,14100.0,"));
    EXPECT_EQ(first.count(','), repeats - 1);
    EXPECT_EQ(result.Frequencies.last(), QByteArrayLiteral("K2XY=07050.0"));
}

// A header word with a control byte or blank before the "-" is no station: it would become a
// settings key and the callsign of a connect command.
TEST(FrequencyBulletinTest, NoStationNameWithControlBytes)
{
    for (const QByteArray& text : {QByteArray("K1AB\x01-1 14100.0"), QByteArray("K1AB\t-1=14100.0"),
                                   QByteArray("K1AB\x1b-1 [FN42:Boston] 14100.0")}) {
        SCOPED_TRACE(text.toHex(' ').constData());
        const TBulletinResult result = ParseBulletin(text + "\r\n\r\nK2XY 7050.0", true, true);
        EXPECT_EQ(result.Frequencies, QByteArrayList({"K2XY=07050.0"}));
        EXPECT_TRUE(result.Info.isEmpty());
    }
}

// A bulletin saved as UTF-8 with a byte-order mark: its first station used to be lost, the mark
// being read as part of the callsign; the colouring still points at the station's bytes.
TEST(FrequencyBulletinTest, ByteOrderMarkBeforeTheFirstStation)
{
    const QByteArray text = "\xEF\xBB\xBFW1ABC [FN42:Boston] 14105.0\r\n\r\nK2XY 7050.0\r\n";
    const TBulletinResult result = ParseBulletin(text, true, true);
    EXPECT_EQ(result.Frequencies, QByteArrayList({"W1ABC=14105.0", "K2XY=07050.0"}));
    EXPECT_EQ(result.Info, QByteArrayList({"W1ABC=FN42:Boston"}));
    ASSERT_FALSE(result.Marks.isEmpty());
    EXPECT_EQ(text.mid(result.Marks[0].Start, result.Marks[0].Length), QByteArrayLiteral("W1ABC"));
}

// The place of "[locator:place]" stays one field of "Station Info": a ";" in it used to replace the
// station's stored modes and description.
TEST(FrequencyBulletinTest, PlaceWithSemicolonKeepsStoredModes)
{
    const TBulletinResult result = ParseBulletin("W1ABC [FN42:Boston;P1;spam] 14105.0", true, true);
    ASSERT_EQ(result.Info, QByteArrayList({"W1ABC=FN42:Boston,P1,spam"}));
    const TBulletinInfo row = SplitBulletinInfo("W1ABC", result.Info.first().mid(6));
    EXPECT_EQ(row.Place, QByteArrayLiteral("Boston,P1,spam"));
    EXPECT_TRUE(row.Rest.isEmpty());
}

// A station named again in other letters is the same settings key: its blocks gather in one
// value (under the name first seen), where the later one used to overwrite the first on saving.
TEST(FrequencyBulletinTest, StationNamedAgainInOtherLettersGathersInOneValue)
{
    const TBulletinResult result =
        ParseBulletin("W1ABC [FN42:Boston] 14105.0\r\n\r\nK2XY 7050.0\r\n\r\nw1abc [FN42:Boston Harbor] 7102.5\r\n",
                      true, true);
    EXPECT_EQ(result.Frequencies, QByteArrayList({"W1ABC=14105.0,07102.5", "K2XY=07050.0"}));
    EXPECT_EQ(result.Info, QByteArrayList({"W1ABC=FN42:Boston Harbor"}));
}

TEST(FrequencyBulletinTest, RichTextRoundTrip)
{
    const QByteArray text = "W1ABC [FN42:Boston] 14105.0 {x} \\ caf\xE9\r\nline two\r\n";
    const QByteArray rtf = PlainTextToRtf(text);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_EQ(RtfToPlainText(rtf), text);
    EXPECT_EQ(RtfToPlainText("{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}\\b W1ABC\\b0  14100\\par}"),
              QByteArrayLiteral("W1ABC 14100\r\n"));
    EXPECT_EQ(RtfToPlainText("plain text"), QByteArrayLiteral("plain text"));
}
