/*
 * Checks the rules behind the frequency window without opening it. Box texts become a command with
 * the audio offset applied, and a valid command is queued on the radio thread as a line of text.
 * The same boxes convert to and from slash-separated memory entries, which are stored as groups in
 * an ini file.
 */
#include "FrequencyControlRules.h"
#include "IniFile2.h"
#include "RadioControlThread.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

TEST(FrequencyControlRules, CommandsFromTheBoxes)
{
    TFrequencyBoxes usb;
    usb.Rx = "14100.0";
    usb.Offset = "1500";
    usb.Mode = TControlMode::USB;
    TFrequencyCommand c = FrequencyCommandFor(usb);
    ASSERT_TRUE(c.Send);
    // Frequencies are in kHz and the offset in Hz. USB subtracts it: 14100.0 - 1.5 = 14098.5.
    // Without duplex the transmit side follows.
    EXPECT_DOUBLE_EQ(c.Rx, 14098.5);
    EXPECT_DOUBLE_EQ(c.Tx, 14098.5);
    EXPECT_FALSE(c.DialOffset);
    EXPECT_EQ(c.RadioMode, 2);
    EXPECT_EQ(c.Filters, 2);

    TFrequencyBoxes fsk;
    fsk.Rx = "14100,0";  // comma as the decimal point
    // An offset that is not a number counts as zero, so the frequency stays 14100.
    fsk.Offset = "x";
    fsk.Mode = TControlMode::FSK;
    fsk.Filter = TControlFilter::Narrow;
    c = FrequencyCommandFor(fsk);
    ASSERT_TRUE(c.Send);
    EXPECT_DOUBLE_EQ(c.Rx, 14100);
    EXPECT_TRUE(c.DialOffset);
    EXPECT_EQ(c.Filters, 1);

    TFrequencyBoxes duplex = usb;
    duplex.Mode = TControlMode::LSB;
    duplex.Duplex = true;
    duplex.Tx = "7100";
    c = FrequencyCommandFor(duplex);
    // LSB adds the offset instead, to both frequencies.
    EXPECT_DOUBLE_EQ(c.Rx, 14101.5);
    EXPECT_DOUBLE_EQ(c.Tx, 7101.5);
    // An empty transmit box gives a plain 0, not the 1.5 that adding the offset would produce.
    duplex.Tx = "";
    EXPECT_DOUBLE_EQ(FrequencyCommandFor(duplex).Tx, 0);

    // The limit itself is excluded: exactly 500 is refused, like text that is no number.
    for (const char* rx : {"400", "abc", "", "500"}) {
        SCOPED_TRACE(rx);
        TFrequencyBoxes low;
        low.Rx = rx;
        EXPECT_FALSE(FrequencyCommandFor(low).Send);
    }
    duplex.Tx = "300";  // a transmit frequency at or below 500 kHz sends nothing
    EXPECT_FALSE(FrequencyCommandFor(duplex).Send);
}

TEST(FrequencyControlRules, QueuesOnTheRadioThread)
{
    TRadioControlThread thread;
    TFrequencyBoxes usb;
    usb.Rx = "14100.0";
    usb.Offset = "1500";
    usb.Mode = TControlMode::USB;
    usb.Vfo = "b";
    ASSERT_TRUE(QueueFrequencyCommand(thread, FrequencyCommandFor(usb)));
    ASSERT_EQ(thread.QueuedCount(), 1);
    // The window's VFO goes with its command; the thread's configured VFO stays for the terminal's.
    EXPECT_EQ(thread.QueuedLine(0).replace(' ', ""), QByteArray("14098.500;14098.500;0;B"));
    EXPECT_EQ(thread.RadioMode, 2);
    EXPECT_EQ(thread.VFOMemory, QByteArray("A"));

    // With control mode 0 the command is refused and the queue keeps just the earlier line.
    thread.ControlMode = 0;
    EXPECT_FALSE(QueueFrequencyCommand(thread, FrequencyCommandFor(usb)));
    EXPECT_EQ(thread.QueuedCount(), 1);
}

TEST(FrequencyControlRules, Stepping)
{
    // Steps are in kHz. Results show only the decimals they need, so 7000 less 0.1 gives 6999.9
    // without rounding residue, and unreadable text comes back unchanged.
    struct Case {
        const char* Text;
        double Step;
        bool Up;
        const char* Result;
    } cases[] = {{"14100", 0.01, true, "14100.01"},   {"14100.125", 1, true, "14101.125"},
                 {"14100", 1, false, "14099"},        {"14100", 0.001, true, "14100.001"},
                 {"14100.5", 10, true, "14110.5"},    {"7000", 0.1, false, "6999.9"},
                 {"abc", 1, true, "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(StepFrequencyText(c.Text, c.Step, c.Up), QByteArray(c.Result));
    }
}

TEST(FrequencyControlRules, MemoryEntriesAndGroups)
{
    TFrequencyBoxes b;
    b.Rx = "14100.0";
    b.Tx = "14105.0";
    b.Duplex = true;
    b.Mode = TControlMode::AFSK;
    b.Vfo = "M12";
    b.Filter = TControlFilter::Wide;
    const QByteArray entry = MemoryEntryFor(b);
    EXPECT_EQ(entry, QByteArray("14100.0/14105.0/AFSK/M12/Wide"));
    const TFrequencyBoxes back = BoxesForMemoryEntry(entry, "0");
    EXPECT_EQ(MemoryEntryFor(back), entry);

    // An empty transmit field means simplex, an unknown mode falls back to USB and an empty filter
    // to Normal.
    const TFrequencyBoxes simplex = BoxesForMemoryEntry("7100.0//XYZ/A/", "");
    EXPECT_FALSE(simplex.Duplex);
    EXPECT_EQ(simplex.Mode, TControlMode::USB);
    EXPECT_EQ(simplex.Filter, TControlFilter::Normal);
    const TFrequencyCommand c = FrequencyCommandFor(simplex);
    EXPECT_DOUBLE_EQ(c.Tx, c.Rx);

    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("user.ini")).toUtf8());
    SaveFrequencyGroup(ini, "Main Group", {"a/b", "c/d", "e/f"});
    EXPECT_EQ(LoadFrequencyGroup(ini, "Main Group"), (QByteArrayList{"a/b", "c/d", "e/f"}));
    // Saving a shorter list must also remove the old entries beyond its end, or "e/f" would
    // reappear on loading.
    SaveFrequencyGroup(ini, "Main Group", {"c/d"});
    EXPECT_EQ(LoadFrequencyGroup(ini, "Main Group"), QByteArrayList{"c/d"});
    SaveFrequencyGroup(ini, "Main Group", {});  // the only entry deleted: the group loads empty
    EXPECT_TRUE(LoadFrequencyGroup(ini, "Main Group").isEmpty());
}
