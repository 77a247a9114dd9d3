// The SEA, Codan, Barrett, Furuno, JRC, SGC and Samyung families against emulated radios on
// 127.0.0.1.

#include "TrxTestSupport.h"

#include "NumberText.h"

#include <gtest/gtest.h>

namespace {

using TResponder = std::function<QByteArray(const QByteArray&)>;

// Takes the sentence without "*" or checksum; SeaSentence adds both and the closing CR, so an
// answer is framed just like a command.
QByteArray SeaAnswer(const QByteArray& sentence)
{
    return SeaSentence(sentence);
}

// SEA: the state query is answered with the radio's settings, everything else with status 1B,0.
QByteArray SeaRespond(const QByteArray& sentence)
{
    // The "*" in the prefix ends the payload, so the bare state query alone matches. Everything
    // after "11," in this answer comes back behind "$PSEAS,15," in the restore lists below.
    if (sentence.startsWith("$PSEAS,10*"))
        return SeaAnswer("$PSEAR,11,2182000,2182000,,R,H,U");
    return SeaAnswer("$PSEAR,1B,0");
}

// Barrett: answers between DC3 and DC1, the text ending in CR LF.
QByteArray BarrettAnswer(const QByteArray& text)
{
    return '\x13' + text + "\r\n\x11";
}

QByteArrayList Lines(const QByteArrayList& texts, const QByteArray& end)
{
    QByteArrayList lines;
    for (const QByteArray& text : texts)
        lines += text + end;
    return lines;
}

// Parity goes on after the CR is appended, so the CR carries it too: 0x0D has three bits set and
// becomes 0x8D. A cutter for these lines must therefore ignore the top bit.
QByteArrayList EvenParityLines(const QByteArrayList& texts)
{
    QByteArrayList lines;
    for (const QByteArray& text : texts)
        lines += WithEvenParity(text + '\r');
    return lines;
}

// The low seven bits of the second byte count what follows the first two, so no length is known
// before two bytes are in. For 81 03 1b d2 ca that is 2 + 3 = 5 bytes. A result of 0 means no
// whole frame yet.
TFrameCutter JrcFrames()
{
    return [](const QByteArray& buffer) -> qsizetype {
        if (buffer.size() < 2)
            return 0;
        const qsizetype length = 2 + (quint8(buffer.at(1)) & 0x7F);
        return buffer.size() >= length ? length : 0;
    };
}

// Here the first byte is the count, unmasked because it is plain binary: 08 gives 2 + 8 = 10
// bytes, the size of the SGC frame checked below.
TFrameCutter SgcFrames()
{
    return [](const QByteArray& buffer) -> qsizetype {
        const qsizetype length = buffer.isEmpty() ? 0 : 2 + quint8(buffer.at(0));
        return length && buffer.size() >= length ? length : 0;
    };
}

struct TCommercialCase {
    const char* name;
    const char* type;
    TFrameCutter cutter;
    // Null for a radio that never answers (Codan, SGC, Samyung).
    TResponder responder;
    int mode;
    int filter;
    // Receive kHz, transmit kHz and a third field that is 0 in these rows. A transmit value of 0
    // means simplex: "8414.5;0;0" gives SEA 8414500 for both.
    QByteArray line;
    QByteArrayList expected;
    // What the driver would send on Unlock; empty where it saved nothing from the radio.
    QByteArrayList restore;
};

}  // namespace

// Pins the frame builders to fixed bytes. The tests below build their expected frames with these
// same functions and so could not notice an error in them.
TEST(TrxCommercialBytes, FramesAndChecksums)
{
    EXPECT_EQ(JrcFrame("R").toHex(' '), QByteArray("81 03 1b d2 ca"));
    // 2182.5 kHz is 021825 in units of 100 Hz, sent as digit pairs with the lowest first: 25 18
    // 02, once for each of the two frequencies.
    EXPECT_EQ(SgcFrame(2182.5, 2182.5, 0x41).toHex(' '), QByteArray("08 85 25 18 02 25 18 02 41 44"));
    // 0xFF XOR "PSEAS,10*".
    quint8 sum = 0xFF;
    // The sum leaves out "$" but includes "*", although SeaChecksum is given the text with "$" and
    // without "*". For this sentence it comes to 0xAC.
    for (char c : QByteArray("PSEAS,10*"))
        sum ^= quint8(c);
    EXPECT_EQ(SeaChecksum("$PSEAS,10"), IntToHexDigits(sum, 2));
    EXPECT_EQ(SeaSentence("$PSEAS,10"), "$PSEAS,10*" + IntToHexDigits(sum, 2) + '\r');
}

TEST(TrxCommercial, CommandsOfEachFamily)
{
    const QByteArray barrettIdle = "A,B,REMOTE,C";
    // Each family scales the frequency its own way: 8414.5 kHz is 8414500 for SEA, 0841450 for
    // Furuno and 084145 for JRC. SEA sends a transmit frequency of 1600 kHz but leaves the field
    // empty at 1500. Barrett restores channel 2050 from the answer "2050V3", without the suffix.
    const TCommercialCase cases[] = {
        {"sea simplex usb", "SEA-235", CutAfter7Bit('\r'), SeaRespond, 2, 0, "8414.5;0;0",
         {SeaSentence("$PSEAS,10"), SeaSentence("$PSEAS,15,,8414500,8414500,,R,H,U"),
          SeaSentence("$PSEAS,38,,,,,,1,,,,")},
         {SeaSentence("$PSEAS,15,2182000,2182000,,R,H,U"), SeaSentence("$PSEAS,38,,,,,,0,,,,")}},
        {"sea transmit at 1600 kHz", "SEA-235", CutAfter7Bit('\r'), SeaRespond, 1, 0, "2182;1600;0",
         {SeaSentence("$PSEAS,10"), SeaSentence("$PSEAS,15,,2182000,1600000,,R,H,CU"),
          SeaSentence("$PSEAS,38,,,,,,1,,,,")},
         {SeaSentence("$PSEAS,15,2182000,2182000,,R,H,U"), SeaSentence("$PSEAS,38,,,,,,0,,,,")}},
        {"sea transmit below 1600 kHz", "SEA-235", CutAfter7Bit('\r'), SeaRespond, 5, 0, "2182;1500;0",
         {SeaSentence("$PSEAS,10"), SeaSentence("$PSEAS,15,,2182000,,,R,H,XW"), SeaSentence("$PSEAS,38,,,,,,1,,,,")},
         {SeaSentence("$PSEAS,15,2182000,2182000,,R,H,U"), SeaSentence("$PSEAS,38,,,,,,0,,,,")}},
        {"codan simplex", "Codan-9390", CutAt("\n\r"), nullptr, 2, 0, "8414.5;0;0",
         Lines({"MODE=USB", "FREQ= 8414.500"}, "\n\r"), {}},
        {"codan negative usb is lsb", "Codan-9390", CutAt("\n\r"), nullptr, 2, 0, "-8414.5;0;0",
         Lines({"MODE=LSB", "FREQ= 8414.500"}, "\n\r"), {}},
        {"codan split sets no frequency", "Codan-9390", CutAt("\n\r"), nullptr, 6, 0, "8414.5;8416;0",
         Lines({"MODE=AM"}, "\n\r"), {}},
        {"barrett", "Barrett-2050", CutAt("\r"),
         [barrettIdle](const QByteArray& line) {
             // The cutter leaves the CR on the frame, so the comparisons need it as well.
             return BarrettAnswer(line == "IC\r" ? "2050V3" : line == "IDL\r" ? barrettIdle : "OK");
         },
         2, 0, "8414.5;0;0",
         Lines({"IC", "IDL", "PC9999L002", "XC9999", "EL099TREMOTE", "PC9999R08414500T08414500ZNSNBU"}, "\r"),
         {"XC2050\r"}},
        {"barrett without remote field", "Barrett-2050", CutAt("\r"),
         [](const QByteArray& line) { return BarrettAnswer(line == "IDL\r" ? "A,B" : line == "IC\r" ? "2050" : "OK"); },
         3, 0, "-8414.5;0;0",
         Lines({"IC", "IDL", "EUREMOTE", "IDL", "XC9999", "EL099TREMOTE", "PC9999R08414500T08414500ZNSNBL"}, "\r"),
         {"XC2050\r"}},
        {"furuno", "Furuno-1503", CutAfter7Bit('\r'), [](const QByteArray&) { return WithEvenParity("*\r"); }, 2, 0,
         "8414.5;0;0", EvenParityLines({"\x1B", "EM1", "SQR", "FR0841450", "FT0841450"}), {}},
        {"jrc", "JRC-196", JrcFrames(), [](const QByteArray&) { return WithEvenParity("\x10" "0"); }, 2, 0,
         "8414.5;8416;0", {JrcFrame("R"), JrcFrame("FR084145"), JrcFrame("FT084160")}, {}},
        {"sgc", "SGC-2000", SgcFrames(), nullptr, 2, 2, "2182.5;0;0", {SgcFrame(2182.5, 2182.5, 0x41)}, {}},
        {"sgc split lsb narrow", "SGC-2000", SgcFrames(), nullptr, 3, 1, "2182.5;2190;0",
         {SgcFrame(2182.5, 2190, 0x60 + 0x05 + 0x10)}, {}},
        {"samyung", "Samyung-3150", CutAt("\r\n"), nullptr, 2, 0, "8414.5;0;0",
         {"$SYNCS,B,001,08414500\r\n", "$SYNCS,C,001\r\n"}, {}},
    };
    ScopedTestClock clock(45000.5);
    for (const TCommercialCase& item : cases) {
        SCOPED_TRACE(item.name);
        // Calling an empty std::function throws, so a row without a responder returns no bytes
        // instead, which leaves the radio silent.
        TRadioEmulator emulator(item.cutter, [&item](const QByteArray& frame) {
            return item.responder ? item.responder(frame) : QByteArray();
        });
        ASSERT_TRUE(emulator.Listening());
        // Declared after the emulator and so destroyed before it, while the other end of its port
        // still exists.
        TRadioControlThread radio;
        UseEmulatedRadio(radio, item.type, emulator);
        radio.RadioMode = item.mode;
        radio.RadioFilters = item.filter;
        ASSERT_TRUE(radio.OpenRadioPort());
        emulator.Start();
        radio.ProcessLine(item.line);
        const QByteArrayList sent = emulator.Frames();
        EXPECT_EQ(sent, item.expected);
        // Repeats the comparison in hex, because parity and control bytes are unreadable in a
        // failure message. The shorter size bounds the index; a difference in count has already
        // failed above.
        for (qsizetype i = 0; i < std::min(sent.size(), item.expected.size()); ++i)
            EXPECT_EQ(sent.at(i).toHex(' '), item.expected.at(i).toHex(' ')) << i;
        EXPECT_EQ(radio.RestoreCommands, item.restore);
        // Holds for the silent radios too: a family that gives no answers must not be reported as
        // failing to acknowledge.
        EXPECT_FALSE(radio.AckFailed.load());
    }
}

// One fixed answer per row shows the three outcomes: an acceptance ends after one try, a refusal
// sets Nak, and anything unrecognised is tried three times and then reported as failed. Barrett
// alone repeats a refused command once.
TEST(TrxCommercial, AnswerChecksAndRetries)
{
    // The fraction .5 is noon, which is where the 12:00 in the expected failure texts comes from.
    ScopedTestClock clock(45000.5);
    struct TCase {
        const char* name;
        const char* type;
        TFrameCutter cutter;
        QByteArray answer;  // to every command
        // Empty means the row goes through ProcessLine instead of a single SendCommand.
        QByteArray command;
        bool answered;      // a positive or negative answer
        bool nak;
        int tries;
        QByteArray status;  // a refusal is not shown as acknowledged
    };
    QByteArray badSum = SeaAnswer("$PSEAR,1B,0");
    // Size minus 2 is the last checksum digit, just before the CR. Choosing between '0' and '1'
    // guarantees a changed digit whatever it was; here C3 becomes C0.
    badSum[badSum.size() - 2] = badSum.at(badSum.size() - 2) == '0' ? '1' : '0';
    const TCase cases[] = {
        {"sea status 1B,0", "SEA-235", CutAfter7Bit('\r'), SeaAnswer("$PSEAR,1B,0"), SeaSentence("$PSEAS,10"), true,
         false, 1, "Radio Ack OK"},
        {"sea status 1B,4 is an error", "SEA-235", CutAfter7Bit('\r'), SeaAnswer("$PSEAR,1B,4"),
         SeaSentence("$PSEAS,10"), false, false, 3, "ACK/NAK failed 03/15 12:00"},
        {"sea status 1B,2 is a refusal", "SEA-235", CutAfter7Bit('\r'), SeaAnswer("$PSEAR,1B,2"),
         SeaSentence("$PSEAS,10"), true, true, 1, ""},
        {"sea checksum mismatch", "SEA-235", CutAfter7Bit('\r'), badSum, SeaSentence("$PSEAS,10"), false, false, 3,
         "ACK/NAK failed 03/15 12:00"},
        {"sea other line is no answer", "SEA-235", CutAfter7Bit('\r'), "$GPGLL,1*00\r", SeaSentence("$PSEAS,10"),
         false, false, 3, "ACK/NAK failed 03/15 12:00"},
        {"barrett refusal is sent once more", "Barrett-2050", CutAt("\r"), BarrettAnswer("E1"),
         QByteArray(), true, true, 2, ""},
        {"furuno refusal", "Furuno-1503", CutAfter7Bit('\r'), WithEvenParity("?\r"), WithEvenParity("SQR\r"), true,
         true, 1, ""},
        {"furuno unknown answer", "Furuno-1503", CutAfter7Bit('\r'), WithEvenParity("X\r"), WithEvenParity("SQR\r"),
         false, false, 3, "ACK/NAK failed 03/15 12:00"},
        {"jrc refusal", "JRC-196", JrcFrames(), WithEvenParity("\x10" "1"), JrcFrame("R"), true, true, 1, ""},
        {"jrc acknowledgement", "JRC-196", JrcFrames(), WithEvenParity("\x10" "0"), JrcFrame("R"), true, false, 1,
         "Radio Ack OK"},
        {"t-bus refusal", "T-Bus", CutEvery(6), TrxBytes({0x81}), TBusFrame(false, 2, 4146), true, true, 1, ""},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        TRadioEmulator emulator(item.cutter, [&item](const QByteArray&) { return item.answer; });
        ASSERT_TRUE(emulator.Listening());
        TRadioControlThread radio;
        UseEmulatedRadio(radio, item.type, emulator);
        // Set after the shared set-up so that it takes effect. Rows without a usable answer go
        // through three tries, so the wait is kept short.
        radio.ReplyTimeoutSeconds = 0.2;
        ASSERT_TRUE(radio.OpenRadioPort());
        emulator.Start();
        if (item.command.isEmpty()) {
            // Through the family: the set-up's "IC" refused twice.
            radio.ProcessLine("8414.5;0;0");
            EXPECT_EQ(emulator.Frames().mid(0, 2), QByteArrayList({"IC\r", "IC\r"}));
            // The refused "IC" was the source of the channel to return to, so there is nothing to
            // restore.
            EXPECT_TRUE(radio.RestoreCommands.isEmpty());
            EXPECT_EQ(radio.StatusText(), item.status);
            continue;
        }
        // The result says that an answer came, not that it was favourable: a refusal returns true
        // as well, and only Nak tells the two apart.
        EXPECT_EQ(radio.SendCommand(item.command, true, true), item.answered);
        EXPECT_EQ(radio.Nak, item.nak);
        EXPECT_EQ(emulator.Frames().size(), item.tries);
        EXPECT_EQ(radio.StatusText(), item.status);
    }
}

// The radio's answers that Unlock gives back hold one line of text: a line break or a second
// sentence in them is not sent to the radio as a command of its own.
TEST(TrxCommercial, AnswersWithControlBytesAreNotGivenBack)
{
    ScopedTestClock clock(45000.5);
    struct TCase {
        const char* name;
        const char* type;
        TFrameCutter cutter;
        TResponder responder;
        QByteArrayList restore;
    };
    // SeaAnswer computes the checksum over the whole text, line feed included, so the SEA answer
    // is valid as a frame and must be turned down for its content. The "$PSEAS,38" restore
    // sentence stays because it does not depend on that answer.
    const TCase cases[] = {
        {"sea state with a second sentence", "SEA-235", CutAfter7Bit('\r'),
         [](const QByteArray& sentence) {
             return sentence.startsWith("$PSEAS,10*") ? SeaAnswer("$PSEAR,11,2182000\n$PSEAS,38,,,,,,1,,,,")
                                                      : SeaAnswer("$PSEAR,1B,0");
         },
         {SeaSentence("$PSEAS,38,,,,,,0,,,,")}},
        {"barrett channel with a line break", "Barrett-2050", CutAt("\r"),
         [](const QByteArray& line) { return BarrettAnswer(line == "IC\r" ? "1\r23" : line == "IDL\r" ? "A,REMOTE" : "OK"); },
         {}},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        TRadioEmulator emulator(item.cutter, item.responder);
        ASSERT_TRUE(emulator.Listening());
        // A new capture per row, so the count below covers this row's messages alone.
        TLogCapture log;
        TRadioControlThread radio;
        UseEmulatedRadio(radio, item.type, emulator);
        radio.RadioMode = 2;
        ASSERT_TRUE(radio.OpenRadioPort());
        emulator.Start();
        radio.ProcessLine("2182;0;0");
        EXPECT_EQ(radio.RestoreCommands, item.restore);
        // The dropped value is reported, once, rather than vanishing silently.
        EXPECT_EQ(log.Count("is not given back on Unlock"), 1);
    }
}
