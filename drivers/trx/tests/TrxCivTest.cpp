// The Icom CI-V family against an emulated transceiver on a TCP port of 127.0.0.1, and through a
// fake PTC-II's radio port.

#include "TrxTestSupport.h"

#include <gtest/gtest.h>

namespace {

QByteArray Freq(double kHz)
{
    return char(0x05) + CivFrequencyBytes(kHz, 5);
}

QByteArrayList ToRadioAll(const QList<QByteArray>& commands)
{
    QByteArrayList frames;
    for (const QByteArray& command : commands)
        frames += ToRadio(command);
    return frames;
}

// Set-up of a radio with VFO A/B that sits on VFO A.
const QList<QByteArray> SetUpAB = {
    TrxBytes({0x03}), TrxBytes({0x19, 0x00}), TrxBytes({0x04}), TrxBytes({0x07, 0x01}), TrxBytes({0x03}),
    TrxBytes({0x04}), TrxBytes({0x07, 0x00}), TrxBytes({0x03}), TrxBytes({0x04}),
};

class TrxCivTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator_.Listening());
        radio_.RadioType = "Icom-CIV";
        radio_.ControlMode = 1;
        radio_.RadioPort = emulator_.Description();
        radio_.IcomAddress = "94";
        radio_.RadioMode = 2;
        radio_.Retries = 3;
        radio_.ReplyTimeoutDefault = 0.3;
        radio_.ReplyTimeoutSeconds = 0.3;
        radio_.SettleMs = 10;
    }
    void Open()
    {
        ASSERT_TRUE(radio_.OpenRadioPort());
        emulator_.Start();
    }
    QByteArrayList Sent() { return emulator_.Frames(); }

    TCivRadio civ_;
    TRadioEmulator emulator_{QByteArray(1, char(0xFD)), [this](const QByteArray& frame) { return civ_.Respond(frame); }};
    ScopedTestClock clock_{45000.5};
    TLogCapture log_;
    TRadioControlThread radio_;
};

// A CI-V radio (address 94h) on a serial device, answers within two seconds, three tries.
void SetUpSerialCiv(TRadioControlThread& radio, const QByteArray& device)
{
    radio.RadioType = "Icom-CIV";
    radio.ControlMode = 1;
    radio.RadioPort = device;
    radio.IcomAddress = "94";
    radio.Retries = 3;
    radio.ReplyTimeoutDefault = 2;
    radio.SettleMs = 10;
}

}  // namespace

TEST(TrxCivBytes, FrequencyAndMeterData)
{
    EXPECT_EQ(CivFrequencyBytes(14100.5, 5), TrxBytes({0x00, 0x05, 0x10, 0x14, 0x00}));
    EXPECT_EQ(CivFrequencyBytes(14100.5, 4), TrxBytes({0x00, 0x05, 0x10, 0x14}));
    EXPECT_EQ(CivFrequencyBytes(0.001, 5), TrxBytes({0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(CivFrequencyHz(TrxBytes({0x00, 0x05, 0x10, 0x14, 0x00})), 14100500);
    EXPECT_EQ(CivFrequencyHz(TrxBytes({0x0A})), -1);
    EXPECT_EQ(CivFrequencyHz(QByteArray(9, char(0x99))), 999999999999999999LL);
    EXPECT_EQ(CivFrequencyHz(QByteArray(10, char(0x99))), -1);  // a hostile reply too long for any number
    EXPECT_EQ(CivMeterReading(TrxBytes({0x99})), 99);
    EXPECT_EQ(CivMeterReading(TrxBytes({0x02, 0x55})), 255);
    EXPECT_EQ(CivMeterReading(TrxBytes({0x01, 0x02, 0x03})), -1);

    TRadioControlThread radio;
    radio.RadioType = "Icom-CIV*";
    EXPECT_EQ(radio.FormatSignalLevel(255), "S9+70");
    EXPECT_EQ(radio.FormatSignalLevel(128), "S9");
    EXPECT_EQ(radio.FormatSignalLevel(0), "S0");
    radio.RadioType = "Icom-M802";
    EXPECT_EQ(radio.FormatSignalLevel(5), "S=5");
}

TEST_F(TrxCivTest, SetUpThenOnlyWhatChangedThenRestore)
{
    Open();
    radio_.ProcessLine("  14100.500;     0.000;0");
    QByteArrayList expected = ToRadioAll(SetUpAB);
    expected += ToRadioAll({TrxBytes({0x07, 0x00}), TrxBytes({0x06, 0x01}), TrxBytes({0x06, 0x01}), Freq(14100.5),
                            TrxBytes({0x0F, 0x00})});
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(radio_.Settings.Capability, 16 | 64 | 5);
    EXPECT_EQ(radio_.ModelByte.load(), 0x70);
    EXPECT_EQ(radio_.RestoreCommands,
              ToRadioAll({TrxBytes({0x07, 0x01}), Freq(3500), TrxBytes({0x06, 0x00, 0x01}), TrxBytes({0x07, 0x00}),
                          Freq(7000), TrxBytes({0x06, 0x01, 0x02})}));
    EXPECT_TRUE(radio_.StatusText().startsWith("Radio Ack OK"));

    // Within 10 s and nothing changed: the frequency alone.
    emulator_.ClearFrames();
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(Sent(), ToRadioAll({Freq(14070)}));

    // Stale settings go out in full again.
    AdvanceTestClock(11);
    emulator_.ClearFrames();
    radio_.ProcessLine("14071;0;0");
    EXPECT_EQ(Sent().size(), 5);
    EXPECT_EQ(Sent().last(), ToRadio(TrxBytes({0x0F, 0x00})));

    emulator_.ClearFrames();
    radio_.ProcessLine("Unlock");
    EXPECT_EQ(Sent().mid(0, 6), ToRadioAll({TrxBytes({0x07, 0x01}), Freq(3500), TrxBytes({0x06, 0x00, 0x01}),
                                            TrxBytes({0x07, 0x00}), Freq(7000), TrxBytes({0x06, 0x01, 0x02})}));
    EXPECT_TRUE(radio_.Settings.RadioType.isEmpty());
    EXPECT_TRUE(radio_.RestoreCommands.isEmpty());
    emulator_.Stop();
    EXPECT_EQ(civ_.Hz[0], 7000000);
    EXPECT_EQ(civ_.Hz[1], 3500000);
    EXPECT_EQ(civ_.Vfo, 0);
}

// A frequency answer that is no BCD number, or a value with a preamble byte in it, is logged and not
// sent back on Unlock; the other values read at set-up still are.
TEST_F(TrxCivTest, GarbledAnswersAreNotRestored)
{
    struct TCase {
        const char* name;
        QByteArray frequencyB;
        QByteArray modeB;
    };
    const QList<TCase> cases = {
        {"hex digits", TrxBytes({0x00, 0xA0, 0x00, 0x35, 0x00}), TrxBytes({0x00, 0x01})},
        {"preamble in frequency", TrxBytes({0x00, 0xFE, 0xFE, 0x35, 0x00}), TrxBytes({0x00, 0x01})},
        {"preamble in mode", QByteArray(), TrxBytes({0xFE, 0x01})},
    };
    Open();
    int logged = 0;
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        emulator_.With([this, &item] {
            civ_.RawFrequency[1] = item.frequencyB;
            civ_.Mode[1] = item.modeB;
        });
        radio_.ProcessLine("14100;0;0");
        const QByteArray frequencyB = item.frequencyB.isEmpty() ? Freq(3500) : QByteArray();
        const QByteArray modeB = item.frequencyB.isEmpty() ? QByteArray() : TrxBytes({0x06, 0x00, 0x01});
        QList<QByteArray> expected = {TrxBytes({0x07, 0x01})};
        for (const QByteArray& command : {frequencyB, modeB}) {
            if (!command.isEmpty())
                expected += command;
        }
        expected += {TrxBytes({0x07, 0x00}), Freq(7000), TrxBytes({0x06, 0x01, 0x02})};
        EXPECT_EQ(radio_.RestoreCommands, ToRadioAll(expected));
        EXPECT_EQ(log_.Count("is not given back on Unlock"), ++logged);
        radio_.ProcessLine("Unlock");
        AdvanceTestClock(11);
    }
}

TEST_F(TrxCivTest, MemoryChannelSplitAndAfskForms)
{
    struct TCase {
        const char* name;
        QByteArray vfo;
        int mode;
        QByteArray line;
        QByteArrayList after;  // frames after the set-up
    };
    const TCase cases[] = {
        {"memory 12", "12", 2, "14100;0;0",
         ToRadioAll({TrxBytes({0x08}), TrxBytes({0x08, 0x12}), TrxBytes({0x06, 0x01}), Freq(14100), TrxBytes({0x09}),
                     TrxBytes({0x0F, 0x00})})},
        {"cw", "A", 1, "7030;0;0",
         ToRadioAll({TrxBytes({0x07, 0x00}), TrxBytes({0x06, 0x03}), TrxBytes({0x06, 0x03}), Freq(7030),
                     TrxBytes({0x0F, 0x00})})},
        {"am on b", "B", 6, "5000;0;0",
         ToRadioAll({TrxBytes({0x07, 0x01}), TrxBytes({0x06, 0x02}), TrxBytes({0x06, 0x02}), Freq(5000),
                     TrxBytes({0x0F, 0x00})})},
        {"split", "A", 2, "14100;14200;0",
         ToRadioAll({TrxBytes({0x07, 0x01}), TrxBytes({0x06, 0x01}), Freq(14200), TrxBytes({0x07, 0x00}),
                     TrxBytes({0x06, 0x01}), Freq(14100), TrxBytes({0x0F, 0x01})})},
        // AFSK: receive FSK on A, transmit LSB on B; the offsets move from AFSK to FSK and LSB (+1.5 kHz).
        {"afsk", "H", 5, "10000;0;1",
         ToRadioAll({TrxBytes({0x07, 0x01}), TrxBytes({0x06, 0x00}), Freq(10001.5), TrxBytes({0x07, 0x00}),
                     TrxBytes({0x06, 0x04}), Freq(10000.1), TrxBytes({0x0F, 0x01})})},
    };
    TFakeDecoder driver;
    driver.CenterTone = 1500;
    driver.Mode = dmPactor2;
    radio_.Driver = &driver;
    Open();
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        radio_.SetVFOMemory(item.vfo);
        radio_.SetRadioMode(item.mode);
        radio_.Settings = TRadioSettings();
        emulator_.ClearFrames();
        radio_.ProcessLine(item.line);
        const QByteArrayList sent = Sent();
        ASSERT_GE(sent.size(), SetUpAB.size());
        EXPECT_EQ(sent.mid(0, SetUpAB.size()), ToRadioAll(SetUpAB));
        EXPECT_EQ(sent.mid(SetUpAB.size()), item.after);
        EXPECT_EQ(radio_.RestoreCommands.last() == ToRadio(TrxBytes({0x0F, 0x00})), item.mode == 5);
        radio_.ProcessLine("Unlock");
    }
}

// A VFO or memory channel queued with a command (the frequency control window's) is used for that
// command only: the next command without one goes to the configured VFO again. Taken for good, a
// memory channel made every later command write VFO A into that channel (08 nn ... 09).
TEST_F(TrxCivTest, VfoQueuedWithACommandIsForThatCommandOnly)
{
    Open();
    radio_.SetVFOMemory("A");
    struct TCase {
        const char* name;
        QByteArray vfo;
        QByteArrayList sent;  // frames after the set-up
    } cases[] = {
        {"memory 12 from the window", "12",
         ToRadioAll({TrxBytes({0x08}), TrxBytes({0x08, 0x12}), TrxBytes({0x06, 0x01}), Freq(14100), TrxBytes({0x09}),
                     TrxBytes({0x0F, 0x00})})},
        {"terminal, configured A", "",
         ToRadioAll({TrxBytes({0x07, 0x00}), TrxBytes({0x06, 0x01}), TrxBytes({0x06, 0x01}), Freq(14100),
                     TrxBytes({0x0F, 0x00})})},
        {"b from the window", "b",
         ToRadioAll({TrxBytes({0x07, 0x01}), TrxBytes({0x06, 0x01}), TrxBytes({0x06, 0x01}), Freq(14100),
                     TrxBytes({0x0F, 0x00})})},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        radio_.Settings = TRadioSettings();
        emulator_.ClearFrames();
        radio_.QueueFrequency(false, 14100, 0, item.vfo);
        QByteArray line;
        ASSERT_EQ(radio_.QueuedCount(), 1);
        line = radio_.QueuedLine(0);
        radio_.ClearCommands();
        radio_.ProcessLine(line);
        const QByteArrayList sent = Sent();
        ASSERT_GE(sent.size(), SetUpAB.size());
        EXPECT_EQ(sent.mid(SetUpAB.size()), item.sent);
        radio_.ProcessLine("Unlock");
    }
    EXPECT_EQ(radio_.VFOMemory, QByteArray("A"));
}

TEST_F(TrxCivTest, SilentRadioTriesThreeTimesThenWritesBlind)
{
    civ_.Silent = true;
    Open();
    radio_.ProcessLine("14100;0;0");
    const QByteArrayList sent = Sent();
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent.mid(0, 3), ToRadioAll({TrxBytes({0x03}), TrxBytes({0x03}), TrxBytes({0x03})}));
    EXPECT_TRUE(radio_.AckFailed.load());
    EXPECT_TRUE(radio_.NoResponse.load());
    EXPECT_EQ(radio_.ErrorText(), "No response from radio");
    EXPECT_EQ(log_.Count("Radio Ack/Nak retry"), 3);
    EXPECT_EQ(log_.Count("No ACK/NAK from radio after 3 tries"), 1);
    // A single-VFO set-up without answers: mode alone, frequency, split off, written without waits.
    EXPECT_EQ(sent.mid(3), ToRadioAll({TrxBytes({0x06, 0x01}), Freq(14100), TrxBytes({0x0F, 0x00})}));

    radio_.ResetRetries();
    EXPECT_FALSE(radio_.AckFailed.load());
    EXPECT_TRUE(radio_.ErrorText().isEmpty());
}

TEST_F(TrxCivTest, SingleVfoRadioAndFunctionModel)
{
    civ_.VfoAB = false;
    civ_.Model = 0x66;
    Open();
    radio_.ProcessLine("14100;0;0");
    const QByteArrayList sent = Sent();
    EXPECT_TRUE(sent.contains(ToRadio(TrxBytes({0x07, 0xB0}))));
    EXPECT_FALSE(sent.contains(ToRadio(TrxBytes({0x07, 0x00}))));
    EXPECT_EQ(radio_.Settings.Capability & (64 | 128), 0);
    for (const QByteArray& command : {TrxBytes({0x16, 0x44, 0x00}), TrxBytes({0x16, 0x12, 0x01}),
                                      TrxBytes({0x14, 0x0B, 0x00}), TrxBytes({0x1A, 0x06, 0x01}),
                                      TrxBytes({0x1A, 0x03, 0x28})})
        EXPECT_TRUE(sent.contains(ToRadio(command))) << command.toHex().constData();
    // The seven saved function settings come back on Unlock.
    EXPECT_EQ(radio_.RestoreCommands.size(), 7);
    EXPECT_EQ(radio_.RestoreCommands.first(), ToRadio(TrxBytes({0x16, 0x44, 0x01})));
    EXPECT_EQ(radio_.RestoreCommands.last(), ToRadio(TrxBytes({0x14, 0x0B, 0x01})));
}

TEST_F(TrxCivTest, ReplyComesFromTheRadioToTheController)
{
    // Frames for another controller, from another radio, or answering another command are passed
    // over, with the echo and without it; the real answer counts.
    civ_.BeforeAnswer = FromRadio(TrxBytes({0xFB}), 0x94, 0x00) + FromRadio(TrxBytes({0x03, 0x00, 0x00}), 0x5E) +
                        FromRadio(TrxBytes({0x04, 0x01, 0x02})) + FromRadio(TrxBytes({0x16, 0x12, 0x00}));
    Open();
    for (bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echo" : "no echo");
        emulator_.With([this, echo] { civ_.Echo = echo; });
        EXPECT_TRUE(radio_.SendCommand(ToRadio(TrxBytes({0x03})), false, true));
        EXPECT_EQ(radio_.LastReply, FromRadio(char(0x03) + CivFrequencyBytes(7000, 5)));
        // The same command byte with another sub-command answers another question.
        EXPECT_TRUE(radio_.SendCommand(ToRadio(TrxBytes({0x16, 0x44})), false, true));
        EXPECT_EQ(radio_.LastReply, FromRadio(TrxBytes({0x16, 0x44, 0x01})));
    }
    // A refusal is an answer.
    emulator_.With([this] {
        civ_.Echo = true;
        civ_.BeforeAnswer.clear();
    });
    EXPECT_TRUE(radio_.SendCommand(ToRadio(TrxBytes({0x21})), true, true));
    EXPECT_TRUE(radio_.Nak);
}

// An answer cut short by a collision on the bus ends with the jammer code FC, not FD: it is lost,
// and the answer the radio sends again is the one read. It was run together with that answer, so
// the set-up read a frequency of collision bytes (the radio then counted as found in memory mode
// and Unlock left it there) and the S-meter read nothing.
TEST_F(TrxCivTest, AnswerCutByACollisionIsPassedOver)
{
    civ_.Collisions = 1;
    Open();
    radio_.ProcessLine("14100.5;0;0");
    EXPECT_EQ(radio_.RestoreCommands,
              ToRadioAll({TrxBytes({0x07, 0x01}), Freq(3500), TrxBytes({0x06, 0x00, 0x01}), TrxBytes({0x07, 0x00}),
                          Freq(7000), TrxBytes({0x06, 0x01, 0x02})}));
    EXPECT_EQ(radio_.Settings.Capability, 16 | 64 | 5);
    EXPECT_FALSE(radio_.AckFailed.load());

    radio_.PollMeters = true;
    emulator_.With([this] { civ_.Collisions = 3; });
    AdvanceTestClock(4);
    radio_.PollIdle();
    EXPECT_EQ(radio_.SignalLevel.load(), 120);
    EXPECT_EQ(radio_.PowerLevel.load(), 45);
    EXPECT_EQ(radio_.RadioRxKHz.load(), 14100.5);
}

TEST_F(TrxCivTest, MetersAndFrequencyPoll)
{
    Open();
    radio_.ProcessLine("14100.5;0;0");
    EXPECT_TRUE(radio_.CanReadMeters());
    EXPECT_EQ(radio_.MeterFullScale(), 255);
    radio_.PollMeters = true;
    emulator_.ClearFrames();
    AdvanceTestClock(4);
    radio_.PollIdle();
    EXPECT_EQ(radio_.SignalLevel.load(), 120);
    EXPECT_EQ(radio_.PowerLevel.load(), 45);
    EXPECT_EQ(radio_.RadioRxKHz.load(), 14100.5);
    EXPECT_EQ(Sent(), ToRadioAll({TrxBytes({0x15, 0x02}), TrxBytes({0x15, 0x11}), TrxBytes({0x03})}));

    // Refused meters are not asked again until the next set-up.
    emulator_.With([this] { civ_.NakMeters = true; });
    AdvanceTestClock(1);
    radio_.PollIdle();
    EXPECT_EQ(radio_.SignalLevel.load(), -1);
    EXPECT_EQ(radio_.PowerLevel.load(), -1);
    emulator_.ClearFrames();
    AdvanceTestClock(1);
    radio_.PollIdle();
    EXPECT_TRUE(Sent().isEmpty());
}

TEST(TrxCivPtc, ThroughTheModemsRadioPortAndByTheModem)
{
    TCivRadio civ;
    TFakePtc2 driver([&civ](const QByteArray& bytes) { return civ.Respond(bytes); });
    TRadioControlThread radio;
    radio.Driver = &driver;
    radio.RadioType = "Icom-CIV";
    radio.IcomAddress = "94";
    radio.RadioPort = "COM3:9600,N,8,1";
    radio.RS232Mode = true;
    radio.RadioMode = 2;
    radio.ReplyTimeoutDefault = 0.3;
    radio.SettleMs = 10;

    radio.ControlMode = 2;
    radio.ProcessLine("14100.5;0;0");
    EXPECT_EQ(civ.Hz[0], 14100500);
    ASSERT_EQ(driver.Requests.size(), SetUpAB.size() + 5);
    const TRadioOutputParams first = TDecoder::ParseRadioRequestLine(driver.Requests.first());
    EXPECT_EQ(first.CommandBytes, ToRadio(TrxBytes({0x03})));
    EXPECT_EQ(first.RxKHz, 0);
    EXPECT_EQ(first.RadioType, "Icom-CIV");
    EXPECT_EQ(first.BaudText, "9600");
    EXPECT_TRUE(first.RS232Mode);

    driver.Requests.clear();
    radio.ControlMode = 3;
    radio.ProcessLine("7050;7060;0");
    ASSERT_EQ(driver.Requests.size(), 1);
    const TRadioOutputParams line = TDecoder::ParseRadioRequestLine(driver.Requests.first());
    EXPECT_TRUE(line.CommandBytes.isEmpty());
    EXPECT_EQ(line.RxKHz, 7050);
    EXPECT_EQ(line.TxKHz, 7060);
    EXPECT_EQ(line.Vfo, "A");
    EXPECT_EQ(line.IcomAddress, "94");

    // A driver outside the PTC-II family cannot carry radio traffic.
    TFakePtc2 other([&civ](const QByteArray& bytes) { return civ.Respond(bytes); }, "KAM");
    radio.Driver = &other;
    radio.ControlMode = 2;
    radio.ProcessLine("7050;0;0");
    EXPECT_TRUE(other.Requests.isEmpty());
}

// A radio on a serial line (a pseudo-terminal), with its CI-V echo on and off (USB CI-V ports often
// have it off): identification, the restore list, the settings and the read-back come out the same.
TEST(TrxCivSerial, SetUpAndReadBackWithEchoOnAndOff)
{
    for (bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echo on" : "echo off");
        TCivRadio civ;
        civ.Echo = echo;
        TRadioEmulator emulator(QByteArray(1, char(0xFD)), [&civ](const QByteArray& frame) { return civ.Respond(frame); },
                                TRadioLink::Pty);
        ASSERT_TRUE(emulator.Listening());
        ScopedTestClock clock{45000.5};
        TLogCapture log;
        TRadioControlThread radio;
        SetUpSerialCiv(radio, emulator.Description());
        radio.RadioMode = 2;
        ASSERT_TRUE(radio.OpenRadioPort()) << radio.Port.ErrorText().constData();
        emulator.Start();

        radio.ProcessLine("14100.5;0;0");
        QByteArrayList expected = ToRadioAll(SetUpAB);
        expected += ToRadioAll({TrxBytes({0x07, 0x00}), TrxBytes({0x06, 0x01}), TrxBytes({0x06, 0x01}),
                                Freq(14100.5), TrxBytes({0x0F, 0x00})});
        EXPECT_EQ(emulator.Frames(), expected);
        EXPECT_FALSE(radio.NoResponse.load());
        EXPECT_FALSE(radio.AckFailed.load());
        EXPECT_EQ(log.Count("Radio Ack/Nak retry"), 0);
        EXPECT_EQ(radio.ModelByte.load(), 0x70);
        EXPECT_EQ(radio.Settings.Capability, 16 | 64 | 5);
        EXPECT_EQ(radio.RestoreCommands,
                  ToRadioAll({TrxBytes({0x07, 0x01}), Freq(3500), TrxBytes({0x06, 0x00, 0x01}), TrxBytes({0x07, 0x00}),
                              Freq(7000), TrxBytes({0x06, 0x01, 0x02})}));

        radio.PollMeters = true;
        AdvanceTestClock(4);
        radio.PollIdle();
        EXPECT_EQ(radio.SignalLevel.load(), 120);
        EXPECT_EQ(radio.PowerLevel.load(), 45);
        EXPECT_EQ(radio.RadioRxKHz.load(), 14100.5);

        radio.ProcessLine("Unlock");
        emulator.Stop();
        EXPECT_EQ(civ.Hz[0], 7000000);
        EXPECT_EQ(civ.Hz[1], 3500000);
        EXPECT_EQ(civ.Mode[1], TrxBytes({0x00, 0x01}));
        EXPECT_EQ(civ.Vfo, 0);
        radio.CloseRadioPort();
    }
}

// The radio's device goes away while an answer is awaited (USB radio unplugged): the thread logs the
// lost port and says so, without further tries into the closed port or an ACK/NAK failure.
TEST(TrxCivSerial, RadioUnpluggedWhileAnAnswerIsAwaited)
{
    TPtyPeer radioEnd;
    ASSERT_TRUE(radioEnd.Listen());
    ScopedTestClock clock{45000.5};
    TLogCapture log;
    TRadioControlThread radio;
    SetUpSerialCiv(radio, radioEnd.Description());
    ASSERT_TRUE(radio.OpenRadioPort()) << radio.Port.ErrorText().constData();
    QByteArray first;
    std::thread unplug([&] {
        first = radioEnd.Receive(6, 5000);
        radioEnd.Close();
    });
    radio.ProcessLine("14070;0;0");
    unplug.join();
    EXPECT_EQ(first, ToRadio(TrxBytes({0x03})));
    EXPECT_FALSE(radio.IsRadioPortOpen());
    EXPECT_EQ(log.Count(" lost: "), 1);
    EXPECT_EQ(log.Count("Radio port"), 1);
    EXPECT_EQ(log.Count("Radio Ack/Nak retry"), 0);
    EXPECT_FALSE(radio.AckFailed.load());
    EXPECT_TRUE(radio.NoResponse.load());
}
