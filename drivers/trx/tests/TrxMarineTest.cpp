// The Icom marine NMEA family against an emulated radio on a TCP port of 127.0.0.1.

#include "TrxTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds a sentence from the controller, 90, to the radio `id`. Answers carry the two numbers the
// other way round, so this form matches what was sent and not what came back.
QByteArray Picoa(const QByteArray& id, const QByteArray& body)
{
    return NmeaSentence("PICOA,90," + id + ',' + body);
}

// Picks out the sentences a test is about, in the order sent, so that the others around them need
// not be listed.
QByteArrayList Containing(const QByteArrayList& frames, const char* part)
{
    QByteArrayList found;
    for (const QByteArray& frame : frames) {
        if (frame.contains(part))
            found += frame;
    }
    return found;
}

class TrxMarineTest : public ::testing::Test
{
protected:
    // The port is left closed, so a test can still change the radio type or the emulated radio
    // before Open(). The configured identifier 07 differs on purpose from the emulated radio's 05:
    // a test that ends with 05 shows that it was learned from an answer.
    void SetUp() override
    {
        ASSERT_TRUE(emulator_.Listening());
        radio_.RadioType = "Icom-M802";
        radio_.ControlMode = 1;
        radio_.RadioPort = emulator_.Description();
        radio_.IcomAddress = "07";
        radio_.RadioMode = 2;
        radio_.Retries = 3;
        radio_.TuneEnabled = true;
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
    // The first tuning to 8414.5 kHz: set-up finds identifier 05 and, "$CCFSI" refused, the
    // "$PICOA" sentences set mode and frequencies.
    void TuneFirstTime()
    {
        Open();
        radio_.ProcessLine("8414.5;0;0");
        EXPECT_EQ(Sent(), QByteArrayList({"$PICOA,90,00,REMOTE,ON*58\r\n", "$CCFSI,084145,084145,m,0*01\r\n",
                                          Picoa("05", "MODE,USB"), Picoa("05", "RXF,8.414500"),
                                          Picoa("05", "TXF,8.414500")}));
        EXPECT_EQ(radio_.IcomAddress, "05");
        EXPECT_EQ(radio_.RadioRxKHz.load(), 8414.5);
        EXPECT_EQ(radio_.RadioTxKHz.load(), 8414.5);
    }

    // Must stay ahead of emulator_, whose thread calls Respond() on it until the emulator is
    // destroyed.
    TMarineRadio marine_;
    TRadioEmulator emulator_{QByteArrayLiteral("\r\n"), [this](const QByteArray& line) { return marine_.Respond(line); }};
    ScopedTestClock clock_{45000.5};
    TLogCapture log_;
    TRadioControlThread radio_;
};

}  // namespace

TEST(TrxMarineBytes, SentenceChecksums)
{
    // The body is passed without "$"; the two hex digits after "*" are the exclusive or of the
    // characters between the two marks, as NMEA 0183 defines it.
    EXPECT_EQ(NmeaSentence("PICOA,90,00,REMOTE,ON"), "$PICOA,90,00,REMOTE,ON*58\r\n");
    EXPECT_EQ(NmeaSentence("CCFSI,084145,084145,m,0"), "$CCFSI,084145,084145,m,0*01\r\n");
}

TEST_F(TrxMarineTest, SetUpFindsIdentifierAndFallsBackToPicoa)
{
    TuneFirstTime();
    EXPECT_TRUE(radio_.MarineFsiRefused);
    EXPECT_FALSE(radio_.NoResponse.load());

    // Same mode within 10 s: frequencies only; "$CCFSI" is not tried again.
    emulator_.ClearFrames();
    // The test clock stands still, so the mode sent during the first tuning still counts as
    // current.
    radio_.ProcessLine("8416;0;0");
    EXPECT_EQ(Sent(), QByteArrayList({Picoa("05", "RXF,8.416000"), Picoa("05", "TXF,8.416000")}));

    // Unlock releases the radio from remote control.
    emulator_.ClearFrames();
    radio_.ProcessLine("Unlock");
    EXPECT_EQ(Sent(), QByteArrayList({Picoa("05", "REMOTE,OFF")}));
    EXPECT_TRUE(radio_.Settings.RadioType.isEmpty());
    EXPECT_FALSE(radio_.Unlocking.load());
}

TEST_F(TrxMarineTest, FrequencySetSentenceWhenTheRadioTakesIt)
{
    marine_.AcceptFsi = true;
    Open();
    radio_.ProcessLine("8414.5;0;0");
    EXPECT_EQ(Sent(), QByteArrayList({"$PICOA,90,00,REMOTE,ON*58\r\n", "$CCFSI,084145,084145,m,0*01\r\n"}));
    EXPECT_FALSE(radio_.MarineFsiRefused);

    // 14100.3 kHz is a whole number of tenths although its binary fraction is not.
    emulator_.ClearFrames();
    radio_.ProcessLine("14100.3;0;0");
    // The one sentence carries both frequencies and the mode, so no "$PICOA" sentence follows it,
    // and the radio is not asked for its identifier again.
    EXPECT_EQ(Sent(), QByteArrayList({NmeaSentence("CCFSI,141003,141003,m,0")}));
}

TEST_F(TrxMarineTest, FrequencySetFormOfTheOlderRadios)
{
    marine_.AcceptFsi = true;
    radio_.RadioType = "Icom-802";
    Open();
    radio_.ProcessLine("8414.5;0;0");
    // This type addresses the configured identifier 07 straight away, where Icom-M802 begins with
    // 00.
    EXPECT_EQ(Sent(), QByteArrayList({Picoa("07", "REMOTE,ON"), "$CCFSI,084145,084145,m,0*01\r\n"}));
    EXPECT_FALSE(radio_.NoResponse.load());
}

TEST_F(TrxMarineTest, EchoedSentencesArePassedOver)
{
    // A looped-back line: each sentence comes back before the radio's answer.
    marine_.Echo = true;
    TuneFirstTime();
    EXPECT_FALSE(radio_.NoResponse.load());
    EXPECT_FALSE(radio_.AckFailed.load());
    EXPECT_EQ(radio_.ErrorText(), "");

    // Nothing but the echo: it stands for the answer of the frequency-set form, as it did.
    emulator_.With([&] { marine_.Silent = true; });
    radio_.RadioType = "Icom-802";
    // Empty settings make the next command run the set-up again, hence the new REMOTE,ON. It goes
    // to 05, the identifier learned before the type was changed.
    radio_.Settings = TRadioSettings();
    emulator_.ClearFrames();
    radio_.ProcessLine("8416;0;0");
    EXPECT_EQ(Sent(), QByteArrayList({Picoa("05", "REMOTE,ON"), NmeaSentence("CCFSI,084160,084160,m,0")}));
    EXPECT_FALSE(radio_.NoResponse.load());
    EXPECT_FALSE(radio_.AckFailed.load());
}

TEST_F(TrxMarineTest, LateAnswerIsNotTakenForTheCurrentOne)
{
    // The answer to an earlier command (a tuning that outlasted its wait) comes before each answer.
    marine_.BeforeAnswer = NmeaSentence("PICOA,05,90,TUNER,ON");
    TuneFirstTime();
    EXPECT_EQ(radio_.ErrorText(), "");
    EXPECT_EQ(radio_.MarineLearnedWords[2], "USB");
    EXPECT_GT(log_.Count("answer $PICOA,05,90,TUNER,ON is not for $PICOA,90,05,MODE,USB"), 0);
}

TEST_F(TrxMarineTest, SetUpFailures)
{
    struct TCase {
        const char* name;
        QByteArray id;
        bool silent;
        QByteArray configured;
        QByteArray error;
        int sentences;  // REMOTE,ON sentences sent
    };
    // Identifier 89 is an answer, though not a usable one, so REMOTE,ON is not repeated. A silent
    // radio gets one sentence more when the configured identifier is not 00.
    const TCase cases[] = {
        {"identifier 89", "89", false, "07", "Invalid response from radio", 1},
        {"silent, configured 07", "05", true, "07", "No response from radio", 2},
        {"silent, configured 00", "05", true, "00", "No response from radio", 1},
    };
    Open();
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        emulator_.With([&] {
            marine_.Id = item.id;
            marine_.Silent = item.silent;
        });
        // The rows share one thread object: the identifier, the settings and the retry count left
        // by the row before would otherwise change how many sentences this one sends.
        radio_.IcomAddress = item.configured;
        radio_.Settings = TRadioSettings();
        radio_.ResetRetries();
        emulator_.ClearFrames();
        radio_.ProcessLine("8414.5;0;0");
        EXPECT_TRUE(radio_.NoResponse.load());
        EXPECT_EQ(radio_.ErrorText(), item.error);
        EXPECT_EQ(Containing(Sent(), "REMOTE,ON").size(), item.sentences);
    }
}

TEST_F(TrxMarineTest, ModeWordsAreLearned)
{
    // Words outside this list are answered NG. USB is therefore refused and J3E taken for mode 2,
    // and CW can succeed with CWX alone.
    marine_.ModeWords = {"J3E", "CWX"};
    Open();
    radio_.ProcessLine("8414.5;0;0");
    EXPECT_EQ(Containing(Sent(), ",MODE,"), QByteArrayList({Picoa("05", "MODE,USB"), Picoa("05", "MODE,J3E")}));
    EXPECT_EQ(radio_.MarineLearnedWords[2], "J3E");

    // Stale settings send the learned word alone.
    AdvanceTestClock(11);
    emulator_.ClearFrames();
    radio_.ProcessLine("8414.5;0;0");
    EXPECT_EQ(Containing(Sent(), ",MODE,"), QByteArrayList({Picoa("05", "MODE,J3E")}));

    // CW: both standard words refused; the configured word is tried only when it is another word.
    for (const QByteArray& configured : {QByteArray("A1A"), QByteArray("CWX")}) {
        SCOPED_TRACE(configured.constData());
        // For mode 1 the configured word sits at index 0 and the learned one at index 1. Clearing
        // the learned word starts the search afresh, and ModeSent at -1 makes the mode due again
        // although the clock has not moved.
        radio_.MarineModeWords[0] = configured;
        radio_.MarineLearnedWords[1].clear();
        radio_.SetRadioMode(1);
        radio_.Settings.ModeSent = -1;
        emulator_.ClearFrames();
        radio_.ProcessLine("8414.5;0;0");
        // With A1A configured the search ends after two refusals, as that word was already tried,
        // and nothing is learned. With CWX a third sentence follows, is accepted and is
        // remembered.
        QByteArrayList expected = {Picoa("05", "MODE,A1A"), Picoa("05", "MODE,CW")};
        if (configured == "CWX")
            expected += Picoa("05", "MODE,CWX");
        EXPECT_EQ(Containing(Sent(), ",MODE,"), expected);
        EXPECT_EQ(radio_.MarineLearnedWords[1], configured == "CWX" ? configured : QByteArray());
    }
}

TEST_F(TrxMarineTest, TransmitFrequencyOnlyAboveTheMediumWaveLimit)
{
    Open();
    radio_.ProcessLine("2182;1600;0");
    EXPECT_EQ(Containing(Sent(), ",TXF,"), QByteArrayList({Picoa("05", "TXF,1.600000")}));
    emulator_.ClearFrames();
    radio_.ProcessLine("2182;1500;0");
    EXPECT_TRUE(Containing(Sent(), ",TXF,").isEmpty());
    // A transmit frequency below the limit is dropped without an error and shown as 0: 1600 kHz is
    // sent, 1500 is not.
    EXPECT_EQ(radio_.RadioTxKHz.load(), 0);
    EXPECT_TRUE(radio_.ErrorText().isEmpty());
}

TEST_F(TrxMarineTest, PositionSentencesAndBadChecksums)
{
    const QByteArray gps = "$GPGLL,5000.00,N,00100.00,W,120000,A*3F\r\n";
    marine_.BeforeAnswer = gps;
    marine_.BadChecksums = 1;
    Open();
    // SendCommand() is called directly, so no set-up runs that would learn the identifier.
    radio_.IcomAddress = "05";
    const QByteArray query = Picoa("05", "RXF");
    EXPECT_TRUE(radio_.SendCommand(query, true, true));
    EXPECT_EQ(radio_.LastReply, "$PICOA,05,90,RXF,8.414500");
    // The first answer has a wrong checksum, so the query is sent twice. A position sentence came
    // ahead of both answers, which gives the two kept below; they are set aside and do not count
    // as the reply.
    EXPECT_EQ(Sent(), QByteArrayList({query, query}));
    EXPECT_EQ(log_.Count("Radio Ack/Nak retry 1/"), 1);
    EXPECT_EQ(radio_.RadioPositionSentences.Count(), 2);
    EXPECT_EQ(radio_.RadioPositionSentences.Get(0), gps.trimmed());

    // Nobody may be taking them: only the newest are kept.
    marine_.BeforeAnswer = gps.repeated(30);
    marine_.BadChecksums = 0;
    EXPECT_TRUE(radio_.SendCommand(query, true, true));
    EXPECT_EQ(radio_.RadioPositionSentences.Count(), TRadioControlThread::MaxRadioPositionSentences);
}

// An answer that does not match is logged with its control bytes shown: a line break in it starts
// no line of the log of its own.
TEST_F(TrxMarineTest, MismatchedAnswerIsLoggedPrintable)
{
    Open();
    radio_.ProcessLine("8414.5;0;0");
    emulator_.With([this] { marine_.BeforeAnswer = "$PICOA,05,90,RXF,1\nforged line\x1B[2J\r\n"; });
    AdvanceTestClock(1);
    radio_.ProcessLine("8416;0;0");
    // The line feed inside the sentence is logged as [0A] and the escape as [1B], so the whole
    // answer stays on one line of the log.
    EXPECT_GE(log_.Count("received: $PICOA,05,90,RXF,1[0A]forged line[1B][2J)"), 1);
    for (const QByteArray& line : log_.Lines())
        EXPECT_FALSE(line.startsWith("forged")) << line.constData();
}

TEST_F(TrxMarineTest, TuneAndMeters)
{
    Open();
    radio_.ProcessLine("8414.5;0;0");
    ASSERT_TRUE(radio_.IsIcomMarineRadio());

    emulator_.ClearFrames();
    radio_.ProcessLine("Tune");
    EXPECT_EQ(Sent(), QByteArrayList({Picoa("05", "TUNER,TUNE")}));
    EXPECT_NE(radio_.ErrorText(), "Radio Tune-command failed");
    // The tuner's answer decides the result: ON means tuned, OFF means the command failed. It is
    // put back to ON afterwards because the meter poll below reads the same field.
    emulator_.With([this] { marine_.Tuner = "OFF"; });
    radio_.ProcessLine("Tune");
    EXPECT_EQ(radio_.ErrorText(), "Radio Tune-command failed");
    emulator_.With([this] { marine_.Tuner = "ON"; });

    radio_.PollMeters = true;
    emulator_.ClearFrames();
    AdvanceTestClock(10);
    radio_.PollIdle();
    EXPECT_EQ(Sent(), QByteArrayList({Picoa("05", "SIGM"), Picoa("05", "RXF"), Picoa("05", "TXF"),
                                      Picoa("05", "TUNER,")}));
    EXPECT_EQ(radio_.SignalLevel.load(), 5);
    EXPECT_EQ(radio_.PowerLevel.load(), -1);
    // The emulated radio reports 8416 here although 8414.5 was tuned, which shows that the value
    // was read back and not kept from the command.
    EXPECT_EQ(radio_.RadioTxKHz.load(), 8416);
    EXPECT_TRUE(radio_.TunerOn.load());
    EXPECT_EQ(radio_.StatusText(), "Tuner OK, Radio Ack OK");
    EXPECT_EQ(radio_.MeterFullScale(), 8);

    // While sending on a link the power meter is read.
    TFakeDecoder driver;
    driver.LinkState = lsConnected;
    driver.DirectionCode = 1;
    radio_.Driver = &driver;
    emulator_.ClearFrames();
    // One second is enough for the next meter reading but not for the frequencies and the tuner to
    // be asked again. The meter that is not read goes to -1, so signal and power swap places.
    AdvanceTestClock(1);
    radio_.PollIdle();
    EXPECT_EQ(Sent(), QByteArrayList({Picoa("05", "POM")}));
    EXPECT_EQ(radio_.PowerLevel.load(), 3);
    EXPECT_EQ(radio_.SignalLevel.load(), -1);
}
