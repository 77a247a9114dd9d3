// The Yaesu five-byte CAT and TenTec families: radios that take commands without answering them.

#include "TrxTestSupport.h"

#include <gtest/gtest.h>

namespace {

QByteArray Cat(std::initializer_list<int> bytes)
{
    return TrxBytes(bytes);
}

// One radio and one queued line. The line is run twice: the first run also sets the mode, the
// second one sends only what a change of frequency needs. usbCommand is the configured mode byte
// as hex text; empty leaves the built-in one.
struct TCatCase {
    const char* name;
    const char* type;
    int mode;
    int filter;
    QByteArray vfo;
    QByteArray usbCommand;
    QByteArray line;
    QByteArray expected;   // first command, in full
    QByteArray frequency;  // the same again within 10 s
};

}  // namespace

TEST(TrxYaesuCatBytes, FrequencyForms)
{
    // 14070 kHz is 01407000 in steps of 10 Hz; true sends the digit pairs lowest first, false
    // highest first. 14070.125 lies halfway between two steps and is rounded up, to 01407013.
    EXPECT_EQ(YaesuBcdFrequency(14070, true), Cat({0x00, 0x70, 0x40, 0x01}));
    EXPECT_EQ(YaesuBcdFrequency(14070.125, false), Cat({0x01, 0x40, 0x70, 0x13}));
    EXPECT_EQ(PackBcd("123456", true), Cat({0x56, 0x34, 0x12}));
    // The second argument is the step in Hz and the third the least number of digits. The sign is
    // dropped, short numbers get leading zeros, and a number that is too long keeps all its
    // digits, as the nine of 150000000 show.
    EXPECT_EQ(FrequencyDigits(-8414.5, 10, 7), "0841450");
    EXPECT_EQ(FrequencyDigits(150000, 1, 8), "150000000");
}

TEST(TrxYaesuCat, CommandsOfEachFamily)
{
    // The Yaesu frames have five bytes with the command code last. In a split the second frequency
    // goes out first and the first one last, so the radio ends on the first. "Yaesu" and
    // "Yaesu-600" take the low digit pair first, "Yaesu-8x7" and "Yaesu-817" the high one. The 600
    // gets each frequency twice, with codes 0x0A and 0x8A. Orion takes MHz as text, Jupiter Hz as
    // four binary bytes, high byte first: 0x00D6B0F0 is 14070000.
    const TCatCase cases[] = {
        {"yaesu simplex usb", "Yaesu", 2, 0, "A", "", "14070;0;0",
         Cat({0, 0, 0, 0, 0x05, 0, 0, 0, 0x01, 0x0C, 0, 0, 0, 0, 0x01, 0x00, 0x70, 0x40, 0x01, 0x0A}),
         Cat({0, 0, 0, 0, 0x05, 0x00, 0x70, 0x40, 0x01, 0x0A})},
        {"yaesu split cw narrow on b", "Yaesu", 1, 1, "B", "", "7040;7050;0",
         Cat({0, 0, 0, 1, 0x01, 0, 0, 0, 1, 0x05, 0, 0, 0, 0x03, 0x0C, 0x00, 0x50, 0x70, 0x00, 0x0A, 0, 0, 0, 0, 0x05,
              0, 0, 0, 0x03, 0x0C, 0x00, 0x40, 0x70, 0x00, 0x0A}),
         Cat({0, 0, 0, 1, 0x05, 0x00, 0x50, 0x70, 0x00, 0x0A, 0, 0, 0, 0, 0x05, 0x00, 0x40, 0x70, 0x00, 0x0A})},
        {"yaesu negative usb is lsb", "Yaesu", 2, 0, "A", "", "-7040;0;0",
         Cat({0, 0, 0, 0, 0x05, 0, 0, 0, 0x00, 0x0C, 0, 0, 0, 0, 0x01, 0x00, 0x40, 0x70, 0x00, 0x0A}),
         Cat({0, 0, 0, 0, 0x05, 0x00, 0x40, 0x70, 0x00, 0x0A})},
        {"yaesu-600 fsk narrow", "Yaesu-600", 4, 1, "A", "", "4146;0;0",
         Cat({0, 0, 0, 0x0E, 0x0C, 0x00, 0x46, 0x41, 0x00, 0x0A, 0x00, 0x46, 0x41, 0x00, 0x8A}),
         Cat({0x00, 0x46, 0x41, 0x00, 0x0A, 0x00, 0x46, 0x41, 0x00, 0x8A})},
        {"yaesu-600 usb configured", "Yaesu-600", 2, 0, "A", "0B", "4146;0;0",
         Cat({0, 0, 0, 0x0B, 0x0C, 0x00, 0x46, 0x41, 0x00, 0x0A, 0x00, 0x46, 0x41, 0x00, 0x8A}),
         Cat({0x00, 0x46, 0x41, 0x00, 0x0A, 0x00, 0x46, 0x41, 0x00, 0x8A})},
        {"yaesu-8x7 split lsb", "Yaesu-8x7", 3, 0, "A", "", "7040;7050;0",
         Cat({0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0x07, 0x00, 0x70, 0x50, 0x00, 0x01, 0, 0, 0, 0, 0x81, 0,
              0, 0, 0, 0x07, 0, 0, 0, 0, 0x85, 0x00, 0x70, 0x40, 0x00, 0x01}),
         Cat({0, 0, 0, 0, 0x81, 0x00, 0x70, 0x50, 0x00, 0x01, 0, 0, 0, 0, 0x81, 0x00, 0x70, 0x40, 0x00, 0x01})},
        {"yaesu-817 usb is its data mode", "Yaesu-817", 2, 0, "A", "01", "14070;0;0",
         Cat({0x0A, 0, 0, 0, 0x07, 0, 0, 0, 0, 0x82, 0, 0, 0, 0, 0x85, 0x01, 0x40, 0x70, 0x00, 0x01}),
         Cat({0x01, 0x40, 0x70, 0x00, 0x01})},
        // CW and AM have one byte each on these radios, with any filter (0x00 would be LSB).
        {"yaesu-817 cw", "Yaesu-817", 1, 0, "A", "", "14070;0;0",
         Cat({0x02, 0, 0, 0, 0x07, 0, 0, 0, 0, 0x82, 0, 0, 0, 0, 0x85, 0x01, 0x40, 0x70, 0x00, 0x01}),
         Cat({0x01, 0x40, 0x70, 0x00, 0x01})},
        {"yaesu-8x7 am wide", "Yaesu-8x7", 6, 3, "A", "", "5000;0;0",
         Cat({0x04, 0, 0, 0, 0x07, 0, 0, 0, 0, 0x82, 0, 0, 0, 0, 0x85, 0x00, 0x50, 0x00, 0x00, 0x01}),
         Cat({0x00, 0x50, 0x00, 0x00, 0x01})},
        {"orion usb", "TenTec-Orion", 2, 0, "A", "", "14070;0;0", "*RMM0\r*AF  14.0700\r", "*AF  14.0700\r"},
        {"orion afsk has no mode command", "Orion", 5, 0, "A", "", "14070;0;0", "*AF  14.0700\r", "*AF  14.0700\r"},
        {"jupiter cw", "TenTec-Jupiter", 1, 0, "A", "", "14070;0;0",
         "*M33\r*A" + Cat({0x00, 0xD6, 0xB0, 0xF0}) + '\r', "*A" + Cat({0x00, 0xD6, 0xB0, 0xF0}) + '\r'},
    };
    // Both runs of a line happen under the test clock, so the second one falls within the 10 s in
    // which the mode is not sent again.
    ScopedTestClock clock(45000.5);
    for (const TCatCase& item : cases) {
        SCOPED_TRACE(item.name);
        const bool tenTec = QByteArray(item.type).contains("Orion") || QByteArray(item.type).contains("Jupiter");
        // The emulator returns an empty answer to every frame, so a command that waited for a
        // reply would show up here. Only the cutting into frames differs: a carriage return ends a
        // TenTec command, a count of five bytes the others.
        TRadioEmulator emulator(tenTec ? CutAfter7Bit('\r') : CutEvery(5), [](const QByteArray&) { return QByteArray(); });
        ASSERT_TRUE(emulator.Listening());
        TRadioControlThread radio;
        UseEmulatedRadio(radio, item.type, emulator);
        radio.RadioMode = item.mode;
        radio.RadioFilters = item.filter;
        radio.VFOMemory = item.vfo;
        radio.ModeCommands[0] = item.usbCommand;
        ASSERT_TRUE(radio.OpenRadioPort());
        emulator.Start();
        // The line is processed directly on the test's own thread; the control thread is not
        // resumed, so nothing else can send bytes in between.
        radio.ProcessLine(item.line);
        EXPECT_EQ(emulator.Bytes().toHex(' '), item.expected.toHex(' '));
        // The dial lock is off in these cases, so there is nothing to undo later.
        EXPECT_TRUE(radio.RestoreCommands.isEmpty());

        // The bytes of the first run are dropped, so that the second comparison sees the short
        // form alone.
        emulator.ClearFrames();
        radio.ProcessLine(item.line);
        EXPECT_EQ(emulator.Bytes().toHex(' '), item.frequency.toHex(' '));
    }
}

TEST(TrxYaesuCat, Ft817LocksTheDialAtSetUp)
{
    ScopedTestClock clock(45000.5);
    TRadioEmulator emulator(CutEvery(5), [](const QByteArray&) { return QByteArray(); });
    ASSERT_TRUE(emulator.Listening());
    TRadioControlThread radio;
    UseEmulatedRadio(radio, "Yaesu-817", emulator);
    radio.RadioMode = 2;
    radio.LockDial = true;
    ASSERT_TRUE(radio.OpenRadioPort());
    emulator.Start();
    radio.ProcessLine("14070;0;0");
    // Stops the test here when nothing was sent, since first() must not be called on an empty
    // list.
    ASSERT_FALSE(emulator.Frames().isEmpty());
    // The lock is the very first frame, ahead of mode and frequency. Its counterpart with code
    // 0x80 is kept in RestoreCommands.
    EXPECT_EQ(emulator.Frames().first(), Cat({0, 0, 0, 0, 0x00}));
    EXPECT_EQ(radio.RestoreCommands, QByteArrayList({Cat({0, 0, 0, 0, 0x80})}));
    EXPECT_EQ(radio.Settings.RadioType, "Yaesu-817");

    // Unlock takes the lock off; the next command locks again.
    emulator.ClearFrames();
    radio.ProcessLine("Unlock");
    EXPECT_EQ(emulator.Frames(), QByteArrayList({Cat({0, 0, 0, 0, 0x80})}));
    emulator.ClearFrames();
    // Only the frequency differs from the first command, but the lock was taken off in between, so
    // it has to be sent again.
    radio.ProcessLine("14071;0;0");
    EXPECT_EQ(emulator.Frames().first(), Cat({0, 0, 0, 0, 0x00}));

    // A negative frequency is refused with an error, nothing is sent.
    emulator.ClearFrames();
    // For the plain "Yaesu" type a negative frequency selects LSB; this type has no such meaning
    // for it.
    radio.ProcessLine("-14070;0;0");
    EXPECT_TRUE(emulator.Frames().isEmpty());
    EXPECT_EQ(radio.ErrorText(), "Attempt to output negative frequency");
}
