// The Harris RF-350K and T-Bus families against emulated radios on 127.0.0.1.

#include "TrxTestSupport.h"

#include "NumberText.h"

#include <gtest/gtest.h>

namespace {

// A Harris radio: "?" reports every value and ".", a letter with a value sets it, a bare letter
// steps it once, "U" is answered "K". Lines carry odd parity.
struct THarrisRadio {
    // The map keeps its keys in character order, so "?" reports ' , A F G M R in that order
    // whatever was set last. An empty value is still reported, as the bare letter.
    QMap<char, QByteArray> Values = {{'R', "1"}, {'G', "1"}, {'M', "1"}, {'F', "0700000"},
                                     {'A', "4"}, {'\'', "1"}, {',', "0"}};
    QByteArray ReportedFrequency;  // reported in place of the frequency set, when not empty

    // TRadioEmulator calls this on its own thread with its lock held. Once Start() has run, a test
    // changes the radio's state through With(), or stops the emulator before touching it.
    QByteArray Respond(const QByteArray& wire)
    {
        const QByteArray line = StripBit7(wire).trimmed();
        if (line.isEmpty())
            return {};
        QByteArray out;
        const char letter = line.at(0);
        if (line == "?") {
            for (auto it = Values.cbegin(); it != Values.cend(); ++it)
                out += it.key() + it.value() + '\n';
            out += ".\n";
        } else if (line == "U") {
            out = "K\n";
        } else if (line.size() == 1) {
            // Scan settings toggle between 0 and 1, the others step 1, 2, 3, 4, 1...
            const int value = StrToIntDefault(Values.value(letter), 0);
            const bool toggle = letter == '\'' || letter == ',';
            // A bare letter changes the value relative to what is held: 1 becomes 2 and 4 wraps
            // round to 1, while a scan setting flips between 0 and 1. A step too many therefore
            // leaves the wrong setting, which the tests see in Values.
            Values[letter] = QByteArray::number(toggle ? 1 - value : value % 4 + 1);
            out = letter + Values.value(letter) + '\n';
        } else {
            // The value set is stored even when ReportedFrequency replaces it in the answer, so a
            // false report leaves the radio correctly tuned and a later "?" still gives the true
            // value.
            Values[letter] = line.mid(1);
            out = letter + (letter == 'F' && !ReportedFrequency.isEmpty() ? ReportedFrequency : line.mid(1)) + '\n';
        }
        return WithOddParity(out);
    }
};

// Builds the expected frames in wire form, newline and parity included, so that they compare byte
// for byte with what Frames() returns.
QByteArrayList HarrisLines(const QByteArrayList& lines)
{
    QByteArrayList wire;
    for (const QByteArray& line : lines)
        wire += WithOddParity(line + '\n');
    return wire;
}

class TrxHarrisTest : public ::testing::Test
{
protected:
    // Tests that need another starting state set harris_ before calling this, while no emulator
    // thread is running yet. The port is opened before Start(), whose thread begins by accepting
    // the connection.
    void Open()
    {
        ASSERT_TRUE(emulator_.Listening());
        UseEmulatedRadio(radio_, "Harris-350K", emulator_);
        radio_.RadioMode = 2;
        ASSERT_TRUE(radio_.OpenRadioPort());
        emulator_.Start();
    }

    // Declared before emulator_, whose responder uses it: members are destroyed in reverse order,
    // so the emulator's thread has been joined before the radio's state goes away.
    THarrisRadio harris_;
    // The cutter ignores bit 7 because the newline arrives as 0x8A: 0x0A has two bits set, and odd
    // parity adds a third.
    TRadioEmulator emulator_{CutAfter7Bit('\n'), [this](const QByteArray& line) { return harris_.Respond(line); }};
    ScopedTestClock clock_{45000.5};
    TLogCapture log_;
    TRadioControlThread radio_;
};

}  // namespace

TEST(TrxHarrisBytes, ParityForms)
{
    // "F" (0x46) and "1" (0x31) have three bits set each and pass unchanged under odd parity, but
    // need bit 7 under even parity: 0xC6 and 0xB1.
    EXPECT_EQ(WithOddParity("F1\n").toHex(' '), QByteArray("46 31 8a"));
    EXPECT_EQ(WithEvenParity("F1\r").toHex(' '), QByteArray("c6 b1 8d"));
    EXPECT_EQ(StripBit7(TrxBytes({0xC6, 0x31})), "F1");
}

TEST(TrxHarris, FrequencyLinesByWhatTheRadioHolds)
{
    struct TCase {
        const char* name;
        QMap<char, QByteArray> values;
        int mode;
        QByteArrayList lines;
    };
    // Modes 1, 2 and 3 end as M4, M1 and M2, and 14100 kHz is written as 1410000, in tens of
    // hertz. A radio that reports G without a value is driven by bare letters: one "M" takes mode
    // 1 to 2, three "A" take 1 to 4. It gets no scan letters here, since ' and , already hold 1
    // and 0 and a bare letter would flip them.
    const TCase cases[] = {
        {"direct, nothing to change", {{'A', "4"}, {'M', "1"}}, 2, {"?", "'1", ",0", "F1410000"}},
        {"direct, other mode", {{'A', "4"}, {'M', "2"}}, 2, {"?", "'1", ",0", "M1", "F1410000"}},
        {"direct, cw and other antenna mode", {{'A', "2"}, {'M', "2"}}, 1, {"?", "'1", ",0", "A4", "M4", "F1410000"}},
        {"stepping radio", {{'G', ""}, {'A', "1"}, {'M', "1"}}, 3, {"?", "M", "F1410000", "A", "A", "A"}},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        THarrisRadio harris;
        for (auto it = item.values.cbegin(); it != item.values.cend(); ++it)
            harris.Values[it.key()] = it.value();
        TRadioEmulator emulator(CutAfter7Bit('\n'), [&harris](const QByteArray& line) { return harris.Respond(line); });
        ASSERT_TRUE(emulator.Listening());
        TRadioControlThread radio;
        UseEmulatedRadio(radio, "Harris-RF350K", emulator);
        radio.RadioMode = item.mode;
        ASSERT_TRUE(radio.OpenRadioPort());
        emulator.Start();
        radio.ProcessLine("14100;0;0");
        EXPECT_EQ(emulator.Frames(), HarrisLines(item.lines));
        EXPECT_FALSE(radio.AckFailed.load());
        // Stopping joins the emulator's thread, so Values can be read below without its lock.
        emulator.Stop();
        EXPECT_EQ(harris.Values.value('F'), "1410000");
        EXPECT_EQ(harris.Values.value('A'), "4");
    }
}

TEST_F(TrxHarrisTest, RestoreKeepAliveScanAndFrequencyCheck)
{
    Open();
    radio_.ProcessLine("ScanMode");
    EXPECT_EQ(emulator_.Frames(), HarrisLines({"?", "'0", ",1", "'0", ",1"}));
    // These are the values the "?" report gave before scanning changed them. The last entry packs
    // three lines into one command; the emulator cuts it at each newline, so on Unlock it shows up
    // as three frames. The text is held without parity, unlike KeepAliveCommand.
    EXPECT_EQ(radio_.RestoreCommands, QByteArrayList({",0", "'1", "A4\nM1\nF0700000\n"}));
    EXPECT_TRUE(radio_.KeepAlive);
    EXPECT_EQ(radio_.KeepAliveCommand, WithOddParity("U\n"));

    // The keep-alive goes out once the line has been quiet for 3 s.
    emulator_.ClearFrames();
    // The test clock has not moved since the last command, so no quiet time has passed and nothing
    // may be sent.
    radio_.PollIdle();
    EXPECT_TRUE(emulator_.Frames().isEmpty());
    AdvanceTestClock(4);
    radio_.PollIdle();
    EXPECT_EQ(emulator_.Frames(), HarrisLines({"U"}));
    EXPECT_TRUE(radio_.Ack);

    // A frequency the radio reports otherwise is logged; the command counts as done.
    emulator_.With([this] { harris_.ReportedFrequency = "1400000"; });
    radio_.ProcessLine("14100;0;0");
    EXPECT_EQ(log_.Count("Harris RF-350K Frequency Error: \"F1410000\" was ack'ed as \"F1400000[LF]\""), 1);
    EXPECT_FALSE(radio_.AckFailed.load());

    // Unlock plays the restore lines back and turns the keep-alive off.
    emulator_.ClearFrames();
    radio_.ProcessLine("Unlock");
    EXPECT_EQ(emulator_.Frames(), HarrisLines({",0", "'1", "A4", "M1", "F0700000"}));
    EXPECT_FALSE(radio_.KeepAlive);
    EXPECT_TRUE(radio_.Settings.RadioType.isEmpty());
}

TEST_F(TrxHarrisTest, FrequencyReportWithControlBytesIsLoggedPrintable)
{
    Open();
    radio_.ProcessLine("7000;0;0");
    // The carriage return inside the value must not end the answer, which runs up to the newline.
    // In the log the control bytes become [1B], [0D] and [LF], while the printable "[2J" stays as
    // it is.
    emulator_.With([this] { harris_.ReportedFrequency = "14\x1B[2J\r00000"; });
    radio_.ProcessLine("14100;0;0");
    EXPECT_EQ(log_.Count("was ack'ed as \"F14[1B][2J[0D]00000[LF]\""), 1);
}

// A setting the radio did not report is not restored: a bare letter would step it. Nor is one
// with control bytes in it (line noise): that is logged.
TEST(TrxHarris, UnreportedOrNoisySettingIsNotRestored)
{
    struct TCase {
        const char* name;
        QMap<char, QByteArray> values;
        char missing;
        QByteArrayList restore;
        QByteArrayList unlock;  // not looked at when empty
        int logged;
    };
    // A direct radio gets its remaining settings joined in one entry, a stepping radio one entry
    // each. In the second row Unlock sends only "," and "'": scanning flipped those two, while M
    // and A still hold the values to restore. The split literals end the hex escapes, which would
    // otherwise swallow the digits that follow.
    const TCase cases[] = {
        {"direct, no antenna mode", {}, 'A', {",0", "'1", "M1\nF0700000\n"}, {",0", "'1", "M1", "F0700000"}, 0},
        {"stepping radio, no frequency", {{'G', ""}, {'A', "4"}}, 'F', {",0", "'1", "M1", "A4"}, {",", "'"}, 0},
        {"direct, escape in the frequency", {{'F', "07\x1b" "00000"}}, 0, {",0", "'1", "A4\nM1\n"}, {}, 1},
        {"stepping radio, control byte in the mode", {{'G', ""}, {'M', "\x01" "1"}}, 0, {",0", "'1", "F0700000", "A4"}, {}, 1},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        TLogCapture log;
        THarrisRadio harris;
        for (auto it = item.values.cbegin(); it != item.values.cend(); ++it)
            harris.Values[it.key()] = it.value();
        // Runs after the row's values are in place; a zero means that no setting is taken away.
        if (item.missing)
            harris.Values.remove(item.missing);
        TRadioEmulator emulator(CutAfter7Bit('\n'), [&harris](const QByteArray& line) { return harris.Respond(line); });
        ASSERT_TRUE(emulator.Listening());
        TRadioControlThread radio;
        UseEmulatedRadio(radio, "Harris-350K", emulator);
        radio.RadioMode = 2;
        ASSERT_TRUE(radio.OpenRadioPort());
        emulator.Start();
        radio.ProcessLine("ScanMode");
        EXPECT_EQ(radio.RestoreCommands, item.restore);
        EXPECT_EQ(log.Count("is not given back on Unlock"), item.logged);
        if (!item.unlock.isEmpty()) {
            emulator.ClearFrames();
            radio.ProcessLine("Unlock");
            EXPECT_EQ(emulator.Frames(), HarrisLines(item.unlock));
        }
        emulator.Stop();
    }
}

TEST_F(TrxHarrisTest, RadioInLocalControlGetsOnlyQueries)
{
    harris_.Values['R'] = "0";
    Open();
    radio_.ProcessLine("14100;0;0");
    radio_.ProcessLine("14200;0;0");
    // With R at 0 each tuning asks "?" again and stops there, so the change back to remote control
    // is noticed at the next command.
    EXPECT_EQ(emulator_.Frames(), HarrisLines({"?", "?"}));
    EXPECT_FALSE(radio_.KeepAlive);

    // Back in remote control: the next set-up check goes on.
    emulator_.With([this] { harris_.Values['R'] = "1"; });
    emulator_.ClearFrames();
    radio_.ProcessLine("14100;0;0");
    EXPECT_EQ(emulator_.Frames(), HarrisLines({"?", "'1", ",0", "F1410000"}));
    EXPECT_TRUE(radio_.KeepAlive);
}

TEST(TrxTBus, FramesAndAnswers)
{
    // The frequency follows the two header bytes as eight decimal digits of hertz, two to a byte:
    // 4146 kHz is 04 14 60 00. 150000 kHz would need nine digits, so the frame ends after the
    // header. The first byte is C2 for receive and C3 for transmit.
    EXPECT_EQ(TBusFrame(false, 2, 4146.0).toHex(' '), "c2 24 04 14 60 00");
    EXPECT_EQ(TBusFrame(true, 1, 4146.0).toHex(' '), "c3 44 04 14 60 00");
    EXPECT_EQ(TBusFrame(false, 2, 150000).toHex(' '), "c2 24");

    ScopedTestClock clock(45000.5);
    TLogCapture log;
    // The one-byte answer to every frame, with 0 for silence. The responder holds it by reference,
    // so it is changed through With() while the emulator runs.
    quint8 answer = 0x06;
    TRadioEmulator emulator(CutBursts(), [&answer](const QByteArray&) {
        return answer ? QByteArray(1, char(answer)) : QByteArray();
    });
    ASSERT_TRUE(emulator.Listening());
    TRadioControlThread radio;
    UseEmulatedRadio(radio, "T-Bus", emulator);
    radio.RadioMode = 4;
    ASSERT_TRUE(radio.OpenRadioPort());
    emulator.Start();
    radio.ProcessLine("4146;4146;0");
    EXPECT_EQ(emulator.Frames(), QByteArrayList({TrxBytes({0xC2, 0x14, 0x04, 0x14, 0x60, 0x00}),
                                                 TrxBytes({0xC3, 0x14, 0x04, 0x14, 0x60, 0x00})}));
    EXPECT_TRUE(radio.Ack);

    // A refusal (bit 7 set) is an answer: no retry. A negative frequency in USB is LSB.
    emulator.With([&answer] { answer = 0x86; });
    emulator.ClearFrames();
    radio.SetRadioMode(2);
    radio.ProcessLine("-4146;0;0");
    EXPECT_EQ(emulator.Frames().size(), 2);
    EXPECT_TRUE(radio.Nak);
    EXPECT_EQ(log.Count("Radio Ack/Nak retry"), 0);

    emulator.With([&answer] { answer = 0; });
    emulator.ClearFrames();
    radio.ProcessLine("4146;0;0");
    // Silence: the receive frame is tried three times; the transmit frame then goes out unawaited.
    EXPECT_EQ(emulator.Frames().size(), 4);
    EXPECT_TRUE(radio.AckFailed.load());
}
