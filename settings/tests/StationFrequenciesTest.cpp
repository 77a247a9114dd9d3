/*
 * Checks how station frequencies, station info and scan settings pass between their ini text and
 * the parsed values. Text is parsed into channels or a station record, formatted again for the
 * dialog or the bulletin, and read back to show that nothing moved between fields. Those tests
 * work on strings alone. The last one runs the same forms through a TIniFile2, where the scan list
 * is reached under the station name "SCAN" although it is kept in another section.
 */
#include "StationFrequencies.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "SystemsEntry.h"

namespace {

// Gives a test its own temporary folder, which QTemporaryDir removes together with the fixture.
// The ini file does not exist until the test calls Write.
class StationFreqFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a path
        // into a folder that was not created.
        ASSERT_TRUE(dir_.isValid());
        fileName_ = QFile::encodeName(dir_.path()) + "/System.Ham.ini";
    }

    // Replaces the whole file. The local QFile closes on return, which flushes the content, so a
    // TIniFile2 has to be opened after this call to find it.
    void Write(const QByteArray& content)
    {
        QFile file(QFile::decodeName(fileName_));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QTemporaryDir dir_;
    QByteArray fileName_;
};

}  // namespace

TEST(StationFreqListTest, MarkersAndGroups)
{
    // A "," stays in the same group and a ";" starts the next one, so the first two channels share
    // a group and the third does not. A trailing "#" marks Pactor 3 and a trailing quote Pactor 2.
    const QList<TStationFrequency> channels = ParseFrequencyList(QByteArrayLiteral("14100.0#,07050.0; 10120.0\""));
    ASSERT_EQ(channels.size(), 3);
    EXPECT_DOUBLE_EQ(channels[0].Khz, 14100.0);
    EXPECT_EQ(channels[0].Marker, TChannelMarker::Pactor3);
    // Text keeps the item as written, marker included, while Khz holds only the number.
    EXPECT_EQ(channels[0].Text, QByteArrayLiteral("14100.0#"));
    EXPECT_DOUBLE_EQ(channels[1].Khz, 7050.0);
    EXPECT_EQ(channels[1].Marker, TChannelMarker::None);
    EXPECT_EQ(channels[1].Group, channels[0].Group);
    EXPECT_DOUBLE_EQ(channels[2].Khz, 10120.0);
    EXPECT_EQ(channels[2].Marker, TChannelMarker::Pactor2);
    EXPECT_NE(channels[2].Group, channels[1].Group);
}

TEST(StationFreqListTest, LeadingNumbersAndSkippedItems)
{
    // "(P3)" with or without a blank; empty items, and items that do not start with a number
    // (even when a digit follows later) are dropped.
    const QList<TStationFrequency> channels =
        ParseFrequencyList(QByteArrayLiteral(" 3580.125 (P3),,7040 kHz, (P3)14100 ,USB,;10120(p3)"));
    // What is left is 3580.125, 7040 and 10120. "(P3)14100" goes because it starts with a bracket,
    // not because of its marker.
    ASSERT_EQ(channels.size(), 3);
    EXPECT_DOUBLE_EQ(channels[0].Khz, 3580.125);
    EXPECT_EQ(channels[0].Marker, TChannelMarker::Pactor3);
    EXPECT_DOUBLE_EQ(channels[1].Khz, 7040);
    EXPECT_EQ(channels[1].Marker, TChannelMarker::None);
    EXPECT_DOUBLE_EQ(channels[2].Khz, 10120);
    EXPECT_EQ(channels[2].Marker, TChannelMarker::Pactor3);
    // Only the ";" counts towards the group, not the empty or dropped items before it. Groups
    // start at 0, so one ";" gives 1.
    EXPECT_EQ(channels[2].Group, 1);
    EXPECT_TRUE(ParseFrequencyList({}).isEmpty());
}

TEST(StationFreqListTest, BulletinFrequencyForm)
{
    // The whole part is padded to five digits and at least one decimal is kept: 7050.5 becomes
    // "07050.5" and 3580.125 becomes "03580.125". Six digits, as in 144800.0, are not cut. The
    // marker comes last, where the parser looks for it.
    const struct {
        double khz;
        TChannelMarker marker;
        const char* text;
    } cases[] = {
        {14100.0, TChannelMarker::None, "14100.0"},
        {7050.5, TChannelMarker::None, "07050.5"},
        {3580.125, TChannelMarker::None, "03580.125"},
        {10120.25, TChannelMarker::Pactor2, "10120.25\""},
        {7050.0, TChannelMarker::Pactor3, "07050.0#"},
        {144800.0, TChannelMarker::None, "144800.0"},  // never down to a bare "."
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray text = FormatBulletinFrequency(c.khz, c.marker);
        EXPECT_EQ(text, QByteArray(c.text));
        // What the bulletin writes reads back the same.
        const QList<TStationFrequency> back = ParseFrequencyList(text);
        ASSERT_EQ(back.size(), 1);
        EXPECT_DOUBLE_EQ(back[0].Khz, c.khz);
        EXPECT_EQ(back[0].Marker, c.marker);
    }
    // Mark and center lie 0.1 kHz apart, with the mark above: 14100.1 - 0.1 = 14100.0.
    EXPECT_DOUBLE_EQ(MarkToCenterKhz(14100.1), 14100.0);
    EXPECT_DOUBLE_EQ(CenterToMarkKhz(14100.0), 14100.1);
}

TEST(StationFreqInfoTest, FieldsAndPosition)
{
    TStationInfo info = ParseStationInfo(QByteArrayLiteral("fn42: Boston ;P3,Packet;Coast station; VHF too"));
    EXPECT_EQ(info.Locator, QByteArrayLiteral("FN42"));
    EXPECT_EQ(info.PlaceName, QByteArrayLiteral("Boston"));
    EXPECT_EQ(info.Modes, QByteArrayLiteral("P3,Packet"));
    // Only the first three ";" split the value, so the description, as the last field, may hold
    // more of them.
    EXPECT_EQ(info.Description, QByteArrayLiteral("Coast station; VHF too"));
    ASSERT_TRUE(info.HasPosition);
    // The position is the middle of the locator square. For FN42 the latitude is 13 * 10 - 90 + 2
    // = 42, plus half a degree; the longitude is 5 * 20 - 180 + 4 * 2 = -72, plus one degree.
    EXPECT_DOUBLE_EQ(info.Latitude, 42.5);
    EXPECT_DOUBLE_EQ(info.Longitude, -71.0);

    TSystemsEntry system;
    system.Modes = QByteArrayLiteral("Pactor,Packet");
    const TDecoderModes modes = StationModeSet(info, system);
    // The station's own modes replace the system's instead of adding to them, and "P3" does not
    // bring in Pactor 2.
    EXPECT_TRUE(HasDecoderMode(modes, dmPactor3));
    EXPECT_TRUE(HasDecoderMode(modes, dmPacket));
    EXPECT_FALSE(HasDecoderMode(modes, dmPactor2));

    // No ":" in field 1, or no valid locator before it: no position.
    for (const char* value : {"Boston;P3;x", "ZZ99:Nowhere;;", "FN4:Short", ""}) {
        SCOPED_TRACE(value);
        info = ParseStationInfo(QByteArray(value));
        // "ZZ99" has the right shape, but locator field letters end at R; "FN4" lacks its last
        // digit.
        EXPECT_FALSE(info.HasPosition);
        EXPECT_TRUE(info.Locator.isEmpty());
    }
    // Without its own modes the station takes the system's.
    info = ParseStationInfo(QByteArrayLiteral("JO01ab:London;;"));
    EXPECT_TRUE(info.HasPosition);
    EXPECT_TRUE(HasDecoderMode(StationModeSet(info, system), dmPactor1));
}

TEST(StationFreqInfoTest, WrittenFormsReadBack)
{
    const QByteArray dialog = FormatStationInfo("FN42", "Boston", "P3,Packet", "Coast");
    EXPECT_EQ(dialog, QByteArrayLiteral("FN42:Boston;P3,Packet;Coast"));
    const TStationInfo info = ParseStationInfo(dialog);
    EXPECT_EQ(info.Modes, QByteArrayLiteral("P3,Packet"));
    EXPECT_EQ(info.Description, QByteArrayLiteral("Coast"));
    // A place typed with a ";" keeps the modes and the description where they belong.
    const TStationInfo typed = ParseStationInfo(FormatStationInfo("FN42", "Boston; MA", "P3", "Coast; west"));
    // The ";" in the place turns into a ",", as it would otherwise end the field and push "P3"
    // into the description. The description needs no such change.
    EXPECT_EQ(typed.PlaceName, QByteArrayLiteral("Boston, MA"));
    EXPECT_EQ(typed.Modes, QByteArrayLiteral("P3"));
    EXPECT_EQ(typed.Description, QByteArrayLiteral("Coast; west"));

    // The bulletin keeps what followed the first ";" of the old value.
    EXPECT_EQ(FormatBulletinStationInfo("JO01", "London", dialog), QByteArrayLiteral("JO01:London;P3,Packet;Coast"));
    // Without an old value there is nothing to carry over, and the text ends after the ";" that
    // closes the place.
    EXPECT_EQ(FormatBulletinStationInfo("JO01", "London", {}), QByteArrayLiteral("JO01:London;"));
}

TEST(StationFreqInfoTest, SelectedStations)
{
    // An empty selection puts every station in use. Otherwise a whole name must match, whatever
    // its case and the blanks around it.
    const struct {
        const char* selected;
        const char* station;
        bool inUse;
    } cases[] = {
        {"", "XX1ABC", true},
        {"xx1abc,YY2DEF", "XX1ABC", true},
        {"YY2DEF, XX1ABC ", "XX1ABC", true},
        {"YY2DEF", "XX1ABC", false},
        {"XX1ABCD", "XX1ABC", false},  // a longer name does not select its beginning
        {"AXX1ABC", "XX1ABC", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QByteArray(c.selected) + " / " + c.station).constData());
        EXPECT_EQ(IsStationSelected(QByteArray(c.selected), QByteArray(c.station)), c.inUse);
    }
}

TEST_F(StationFreqFileTest, ReadsAndWritesTheSections)
{
    Write("[Frequency List]\r\nXX1ABC=14100.0#,7050.0;10120.0\"\r\nYY2DEF=3580.0\r\n"
          "[Station Info]\r\nXX1ABC=FN42:Boston;P3,Packet;Coast\r\n"
          "[Frequency Setup]\r\nSelected=YY2DEF\r\nScan List=7050.0,14100.0\r\nDisplay Center=0\r\n");
    TIniFile2 ini(fileName_);
    EXPECT_EQ(ReadStationNames(ini), (QByteArrayList{"XX1ABC", "YY2DEF"}));
    EXPECT_EQ(ReadSelectedStations(ini), QByteArrayList{"YY2DEF"});
    EXPECT_EQ(ReadStationFrequencies(ini, "xx1abc").size(), 3);
    // "scan" is read from "Scan List" in the setup section, not from a key of the frequency list,
    // and in any case.
    EXPECT_EQ(ReadStationFrequencies(ini, "scan").size(), 2);
    EXPECT_EQ(ReadStationInfo(ini, "XX1ABC").PlaceName, QByteArrayLiteral("Boston"));
    EXPECT_FALSE(ReadStationInfo(ini, "YY2DEF").HasPosition);

    // The second argument is what AutoScanStart falls back to when the file has no such key, hence
    // false here and true in the second read. ListCenter, ScanInterval and ScanDelay are missing
    // from the file as well and show their defaults.
    const TFrequencySetup setup = ReadFrequencySetup(ini, false);
    EXPECT_FALSE(setup.DisplayCenter);
    EXPECT_TRUE(setup.ListCenter);
    EXPECT_FALSE(setup.AutoScanStart);
    EXPECT_TRUE(ReadFrequencySetup(ini, true).AutoScanStart);
    EXPECT_EQ(setup.ScanInterval, 2);
    EXPECT_EQ(setup.ScanDelay, 10);
    EXPECT_TRUE(setup.ListDate.isEmpty());

    // Writing takes the same two ways as reading: "SCAN" replaces "Scan List", and another name
    // becomes a key of the frequency list. The items are joined with "," and keep their markers.
    ASSERT_TRUE(WriteStationFrequencies(ini, "SCAN", {"3580.0", "7050.0"}));
    ASSERT_TRUE(WriteStationFrequencies(ini, "ZZ3GHI", {"10120.0\"", "14100.0"}));
    ASSERT_TRUE(WriteStationInfo(ini, "ZZ3GHI", FormatStationInfo("JO01", "London", {}, {})));
    ASSERT_TRUE(WriteFrequencyListDate(ini, EncodeDateTime(2024, 3, 5, 14, 7, 9)));
    EXPECT_EQ(ini.ReadString("Frequency Setup", "Scan List", {}), QByteArrayLiteral("3580.0,7050.0"));
    EXPECT_EQ(ini.ReadString("Frequency List", "ZZ3GHI", {}), QByteArrayLiteral("10120.0\",14100.0"));
    EXPECT_EQ(ReadFrequencySetup(ini, false).ListDate, QByteArrayLiteral("2024/03/05 14:07:09"));
    EXPECT_TRUE(ReadStationInfo(ini, "ZZ3GHI").HasPosition);
}
