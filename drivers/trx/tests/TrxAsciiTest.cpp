// The Kenwood, Elecraft and Yaesu ASCII families against an emulated radio on 127.0.0.1.

#include "TrxTestSupport.h"

#include "TextUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A radio of the semicolon command set: queries in Answers get their answer, other queries "?;",
// set commands nothing. With auto-information on it also sends a status line of its own before
// every answer and after every set command.
struct TAsciiRadio {
    QMap<QByteArray, QByteArray> Answers;
    bool Silent = false;
    QByteArray AutoInformation;  // the radio's "AI" setting ("AI2;"); empty: it has no such command
    QByteArray StatusLine = "IF00007040000     +00000000001000000 ;";
    QByteArray Respond(const QByteArray& command)
    {
        if (Silent)
            return {};
        const QByteArray pushed =
            AutoInformation.isEmpty() || AutoInformation == "AI0;" ? QByteArray() : StatusLine;
        if (!AutoInformation.isEmpty() && command == "AI;")
            return pushed + AutoInformation;
        if (!AutoInformation.isEmpty() && command.startsWith("AI")) {
            AutoInformation = command;
            return {};
        }
        if (Answers.contains(command))
            return pushed + Answers.value(command);
        return command.size() <= 3 ? pushed + "?;" : pushed;
    }
};

QMap<QByteArray, QByteArray> KenwoodAnswers(const QByteArray& model)
{
    return {{"ID;", "ID" + model + ';'}, {"FA;", "FA00007040000;"}, {"FB;", "FB00003580000;"},
            {"FR;", "FR0;"},             {"FT;", "FT0;"},           {"MD;", "MD1;"},
            {"FW;", "FW2400;"},          {"PR;", "PR1;"},           {"GT;", "GT004;"},
            {"SB;", "SB0;"}};
}

class TrxAsciiTest : public ::testing::Test
{
protected:
    void Open(const QByteArray& type)
    {
        ASSERT_TRUE(emulator_.Listening());
        UseEmulatedRadio(radio_, type, emulator_);
        ASSERT_TRUE(radio_.OpenRadioPort());
        emulator_.Start();
    }
    QByteArrayList Sent() { return emulator_.Frames(); }

    TAsciiRadio ascii_;
    TRadioEmulator emulator_{QByteArrayLiteral(";"), [this](const QByteArray& command) { return ascii_.Respond(command); }};
    ScopedTestClock clock_{45000.5};
    TLogCapture log_;
    TRadioControlThread radio_;
};

}  // namespace

TEST_F(TrxAsciiTest, KenwoodSetUpKeepsOneRestoreLineAndLocksTheDial)
{
    ascii_.Answers = KenwoodAnswers("019");
    radio_.LockDial = true;
    radio_.SetRadioMode(2);
    Open("Kenwood");
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(Sent(), QByteArrayList({"ID;", "AI;", "FA;", "FB;", "FR;", "FT;", "FR1;", "MD;", "FW;", "FR0;", "MD;",
                                      "FW;", "PR;", "GT;", "SB;", "LK1;", "DC00;", "FA00014070000;", "FR0;", "MD2;",
                                      "FT0;", "PR0;", "GT002;"}));
    EXPECT_EQ(radio_.ModelId, 19);
    EXPECT_EQ(radio_.RestoreCommands,
              QByteArrayList({"LK0;FA00007040000;FB00003580000;FR1;MD1;FW2400;FR0;MD1;FW2400;PR1;GT004;SB0;FT0;FR0;"}));

    // Within 10 s and nothing changed: the frequency alone.
    emulator_.ClearFrames();
    radio_.ProcessLine("14070.1;0;0");
    EXPECT_EQ(emulator_.Bytes(), "FA00014070100;");

    // Unlock plays the restore line back as one text and forgets the set-up.
    const QByteArray restore = radio_.RestoreCommands.value(0);
    emulator_.ClearFrames();
    radio_.ProcessLine("Unlock");
    EXPECT_EQ(emulator_.Bytes(), restore);
    EXPECT_TRUE(radio_.RestoreCommands.isEmpty());
    EXPECT_TRUE(radio_.Settings.RadioType.isEmpty());
}

TEST_F(TrxAsciiTest, FrequencyTextsOfTheThreeFamilies)
{
    struct TCase {
        const char* name;
        const char* type;
        QByteArray model;
        int mode;
        int filter;
        QByteArray vfo;
        QByteArray line;
        QByteArray expected;  // the frequency command after the set-up
    };
    const TCase cases[] = {
        {"kenwood 19 split lsb narrow", "Kenwood", "019", 3, 1, "A", "14070;14100;0",
         "DC00;SB0;FB00014100000;FA00014070000;FR1;MD1;FR0;MD1;FT1;EX05001001;PR0;GT002;"},
        {"kenwood 19 afsk", "Kenwood", "019", 5, 0, "H", "10000;0;0",
         "DC00;SB0;FB00010000000;FA00010000000;FR1;MD1;FR0;MD6;FT1;PR0;GT002;"},
        {"kenwood 8 vfo b cw normal", "Kenwood*", "008", 1, 2, "B", "7040;0;0", "DT1;FB00007040000;FN1;MD3;FL005007;"},
        {"kenwood 20 usb narrow", "Kenwood", "020", 2, 1, "A", "7040;0;0",
         "FA00007040000;FR0;MD2;FT0;FW0001;PR0;GT001;"},
        {"kenwood above 99", "Kenwood", "230", 2, 0, "A", "14070;0;0", "VS0;FA14070000;;MD02;"},
        {"kenwood memory vfo", "Kenwood", "005", 4, 0, "12", "3580;0;0", "FA00003580000;FN0;MD6;"},
        {"elecraft k3 split", "Elecraft", "017", 2, 0, "B", "14070;14100;0",
         "FB00014100000;FA00014070000;FR1;MD6;FR0;MD6;FT1;"},
        {"yaesu 450 wide", "Yaesu-450", "0241", 2, 2, "A", "14070;0;0", "VS0;FA14070000;MD0C;SH031;FT0;"},
        {"yaesu 450 split", "Yaesu-2000", "0251", 3, 0, "A", "14070;14100;0",
         "VS1;FB14100000;MD08;VS0;FA14070000;MD08;FT1;"},
    };
    Open("Kenwood");
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        emulator_.With([&] {
            ascii_.Answers = KenwoodAnswers(item.model);
            ascii_.Answers.insert("K2;", "K20;");
            ascii_.Answers.insert("K3;", "K30;");
            ascii_.Answers.insert("VS;", "VS0;");
            ascii_.Answers.insert("MD0;", "MD02;");
            ascii_.Answers.insert("SH0;", "SH031;");
        });
        radio_.RadioType = item.type;
        radio_.Settings = TRadioSettings();
        radio_.SetRadioMode(item.mode);
        radio_.SetRadioFilters(item.filter);
        radio_.SetVFOMemory(item.vfo);
        radio_.ProcessLine(item.line);
        EXPECT_TRUE(emulator_.Bytes().endsWith(item.expected)) << emulator_.Bytes().constData();
        EXPECT_FALSE(radio_.NoResponse.load());
        EXPECT_FALSE(radio_.AckFailed.load());
        emulator_.ClearFrames();
    }
}

// The FT-991, FT-891, FTDX10 and FTDX101 take nine frequency digits ("FA014070000;"); they refuse
// the FT-450's eight ("?;"). The set-up reads the count from the radio's own "FA;" answer.
TEST_F(TrxAsciiTest, YaesuFrequencyDigitsAsTheRadioAnswers)
{
    struct TCase {
        const char* name;
        QByteArray line;
        QByteArray expected;
    };
    const TCase cases[] = {
        {"simplex", "14070;0;0", "VS0;FA014070000;MD0C;FT0;"},
        {"split", "14070;14100;0", "VS1;FB014100000;MD0C;VS0;FA014070000;MD0C;FT1;"},
    };
    ascii_.Answers = {{"ID;", "ID0570;"},       {"VS;", "VS0;"},  {"FT;", "FT0;"},
                      {"FA;", "FA007040000;"},  {"MD0;", "MD02;"}, {"SH0;", "SH000;"},
                      {"FB;", "FB003580000;"}};
    radio_.SetRadioMode(2);
    Open("Yaesu-450");
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        radio_.Settings = TRadioSettings();
        emulator_.ClearFrames();
        radio_.ProcessLine(item.line);
        EXPECT_TRUE(emulator_.Bytes().endsWith(item.expected)) << emulator_.Bytes().constData();
        EXPECT_FALSE(radio_.AckFailed.load());
    }
    EXPECT_EQ(radio_.RestoreCommands,
              QByteArrayList({"FT0;VS0;FA007040000;MD02;SH000;VS1;FB003580000;MD02;SH000;VS0;"}));
}

TEST_F(TrxAsciiTest, SetUpRestoreLinesOfElecraftAndYaesu)
{
    ascii_.Answers = {{"ID;", "ID017;"}, {"K2;", "K20;"}, {"K3;", "K31;"}, {"FR;", "FR0;"}, {"FT;", "FT1;"},
                      {"MD;", "MD2;"},   {"FW;", "FW0240;"}};
    Open("Elecraft");
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(radio_.ElecraftModel, 3);
    EXPECT_EQ(radio_.RestoreCommands, QByteArrayList({"FR1;MD2;FW0240;FR0;MD2;FW0240;FR0;FT1;"}));
    // The last settings written may still be on their way through the port.
    EXPECT_TRUE(WaitFor([this] { return Sent().contains("FT0;"); }));

    emulator_.With([this] {
        ascii_.Answers = {{"ID;", "ID0241;"},     {"VS;", "VS1;"},   {"FT;", "FT0;"},    {"FA;", "FA07040000;"},
                          {"FB;", "FB03580000;"}, {"MD0;", "MD02;"}, {"SH0;", "SH031;"}};
    });
    radio_.RadioType = "Yaesu-450";
    emulator_.ClearFrames();
    radio_.ProcessLine("14070;0;0");
    // Mode, filter and VFO as last sent within 10 s: the frequency alone after the set-up.
    EXPECT_EQ(Sent(), QByteArrayList({"ID;", "VS;", "FT;", "VS0;", "FA;", "MD0;", "SH0;", "VS1;", "FB;", "MD0;",
                                      "SH0;", "FA14070000;"}));
    EXPECT_EQ(radio_.RestoreCommands,
              QByteArrayList({"FT0;VS0;FA07040000;MD02;SH031;VS1;FB03580000;MD02;SH031;VS1;"}));
}

TEST_F(TrxAsciiTest, AnswersRefusalsAndSilence)
{
    // "?" ends the wait as a refusal; the identification is asked once more.
    ascii_.Answers = {{"ID;", "?;"}};
    Open("Kenwood");
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(Sent().mid(0, 2), QByteArrayList({"ID;", "ID;"}));
    EXPECT_TRUE(radio_.NoResponse.load());
    EXPECT_EQ(radio_.ErrorText(), "No response from radio");
    EXPECT_FALSE(radio_.AckFailed.load());

    // "E" is an error answer: the query is tried again until the tries are used up.
    emulator_.With([this] { ascii_.Answers = {{"FA;", "E;"}}; });
    radio_.NoResponse = false;
    EXPECT_FALSE(radio_.SendCommand("FA;", true, true));
    EXPECT_EQ(log_.Count("Radio Ack/Nak retry"), 3);
    EXPECT_TRUE(radio_.AckFailed.load());

    // An Elecraft that is not a K2 or K3.
    radio_.ResetRetries();
    emulator_.With([this] { ascii_.Answers = {{"ID;", "ID017;"}}; });
    radio_.RadioType = "Elecraft";
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(radio_.ErrorText(), "Incorrect response from radio");
    EXPECT_TRUE(radio_.NoResponse.load());

    // A Yaesu ASCII radio with a model number below 101.
    radio_.ResetRetries();
    radio_.Settings = TRadioSettings();
    emulator_.With([this] { ascii_.Answers = {{"ID;", "ID0100;"}}; });
    radio_.RadioType = "Yaesu-450";
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(radio_.ErrorText(), "No response from radio");

    // A silent radio: no answer to "ID;" after all tries.
    radio_.ResetRetries();
    radio_.Settings = TRadioSettings();
    emulator_.With([this] { ascii_.Silent = true; });
    radio_.RadioType = "Elecraft";
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(radio_.ErrorText(), "No response from radio");

    EXPECT_THROW(radio_.ProcessLine("-14070;0;0"), std::range_error);
}

// A refusal ("?;") or an error ("E;") is no setting of the radio: Unlock does not send it back.
TEST_F(TrxAsciiTest, RefusalsAndErrorsAreNotRestored)
{
    struct TCase {
        const char* name;
        const char* type;
        QMap<QByteArray, QByteArray> answers;
    };
    QMap<QByteArray, QByteArray> kenwood = KenwoodAnswers("019");
    kenwood.insert("FB;", "E;");
    const TCase cases[] = {
        {"kenwood error to FB", "Kenwood", kenwood},
        {"elecraft refuses FR and FT", "Elecraft",
         {{"ID;", "ID017;"}, {"K2;", "?;"}, {"K3;", "K31;"}, {"MD;", "MD2;"}, {"FW;", "FW0240;"}}},
        {"yaesu refuses VS", "Yaesu-450",
         {{"ID;", "ID0241;"}, {"FT;", "FT0;"}, {"FA;", "FA07040000;"}, {"FB;", "FB03580000;"}, {"MD0;", "MD02;"},
          {"SH0;", "SH031;"}}},
    };
    Open("Kenwood");
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        emulator_.With([&] { ascii_.Answers = item.answers; });
        radio_.ResetRetries();
        radio_.Settings = TRadioSettings();
        radio_.RadioType = item.type;
        radio_.ProcessLine("14070;0;0");
        ASSERT_EQ(radio_.RestoreCommands.size(), 1);
        const QByteArrayList commands = radio_.RestoreCommands.first().split(';');
        EXPECT_FALSE(commands.contains("?")) << radio_.RestoreCommands.first().constData();
        EXPECT_FALSE(commands.contains("E")) << radio_.RestoreCommands.first().constData();
        EXPECT_TRUE(commands.contains("FA00007040000") || commands.contains("FR0") || commands.contains("FA07040000"));
    }
}

// An answer with control bytes or bytes above 7 bits in it (noise on the line) is logged and not sent
// back on Unlock; the clean answers around it still are.
TEST_F(TrxAsciiTest, NoisyAnswersAreNotRestored)
{
    struct TCase {
        const char* name;
        const char* type;
        QMap<QByteArray, QByteArray> answers;
        QByteArray kept;
        QByteArray autoInformation = {};
    };
    QMap<QByteArray, QByteArray> kenwood = KenwoodAnswers("019");
    kenwood.insert("FB;", QByteArray("FB0000\x01" "3580000;"));
    // Model 5 without FR: the modes are read from the status line (mode at 30, VFO at 31).
    QMap<QByteArray, QByteArray> kenwood5 = KenwoodAnswers("005");
    kenwood5.insert("FR;", "?;");
    kenwood5.insert("IF;", "IF" + QByteArray(26, '0') + QByteArray("0\x01" "00;"));
    const TCase cases[] = {
        {"kenwood control byte in FB", "Kenwood", kenwood, "FA00007040000"},
        {"kenwood control byte in the status line's mode", "Kenwood", kenwood5, "FN0"},
        {"elecraft high byte in MD", "Elecraft",
         {{"ID;", "ID017;"}, {"K2;", "?;"}, {"K3;", "K31;"}, {"FR;", "FR0;"}, {"FT;", "FT0;"}, {"MD;", "MD\x82" "2;"},
          {"FW;", "FW0240;"}},
         "FW0240"},
        {"yaesu escape in FA", "Yaesu-450",
         {{"ID;", "ID0241;"}, {"VS;", "VS0;"}, {"FT;", "FT0;"}, {"FA;", "FA0704\x1b" "0000;"}, {"FB;", "FB03580000;"},
          {"MD0;", "MD02;"}, {"SH0;", "SH031;"}},
         "FB03580000"},
        {"kenwood control byte in AI", "Kenwood", KenwoodAnswers("019"), "FA00007040000", QByteArray("AI\x1b" "2;")},
    };
    Open("Kenwood");
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.name);
        const int logged = log_.Count("is not given back on Unlock");
        emulator_.With([&] {
            ascii_.Answers = item.answers;
            ascii_.AutoInformation = item.autoInformation;
        });
        radio_.ResetRetries();
        radio_.Settings = TRadioSettings();
        radio_.RadioType = item.type;
        radio_.ProcessLine("14070;0;0");
        ASSERT_EQ(radio_.RestoreCommands.size(), 1);
        const QByteArray restore = radio_.RestoreCommands.first();
        EXPECT_EQ(MakePrintable(restore), restore);
        EXPECT_TRUE(restore.split(';').contains(item.kept)) << restore.constData();
        EXPECT_GT(log_.Count("is not given back on Unlock"), logged);
    }
}

// An answer is matched to the query sent: a late answer to an earlier command is passed over.
TEST_F(TrxAsciiTest, LateAnswerIsNotTakenForTheCurrentOne)
{
    ascii_.Answers = {{"FA;", "FB00003580000;FA00007040000;"}, {"MD;", "FR0;"}};
    Open("Kenwood");
    EXPECT_TRUE(radio_.SendCommand("FA;", false, true));
    EXPECT_EQ(radio_.LastReply, "FA00007040000;");
    // Only an answer to another query: no answer to this one (after a short wait).
    radio_.ReplyTimeoutSeconds = 0.3;
    EXPECT_FALSE(radio_.SendCommand("MD;", false, true));
    EXPECT_TRUE(radio_.LastReply.isEmpty());
}

// A radio with auto-information on sends status lines by itself: they are not taken for answers,
// auto-information is off while the radio is ours, and Unlock gives the radio its own setting back.
TEST_F(TrxAsciiTest, AutoInformationIsOffWhileTheRadioIsOurs)
{
    ascii_.Answers = KenwoodAnswers("019");
    ascii_.AutoInformation = "AI2;";
    radio_.SetRadioMode(2);
    Open("Kenwood");
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(Sent(), QByteArrayList({"ID;", "AI;", "AI0;", "FA;", "FB;", "FR;", "FT;", "FR1;", "MD;", "FW;", "FR0;",
                                      "MD;", "FW;", "PR;", "GT;", "SB;", "DC00;", "FA00014070000;", "FR0;", "MD2;",
                                      "FT0;", "PR0;", "GT002;"}));
    EXPECT_EQ(radio_.ModelId, 19);
    EXPECT_EQ(radio_.RestoreCommands,
              QByteArrayList({"FA00007040000;FB00003580000;FR1;MD1;FW2400;FR0;MD1;FW2400;PR1;GT004;SB0;FT0;FR0;AI2;"}));
    EXPECT_FALSE(radio_.AckFailed.load());
    emulator_.With([this] { EXPECT_EQ(ascii_.AutoInformation, "AI0;"); });
    radio_.ProcessLine("Unlock");
    EXPECT_TRUE(emulator_.Bytes().endsWith("AI2;"));
    emulator_.With([this] { EXPECT_EQ(ascii_.AutoInformation, "AI2;"); });

    // An Elecraft the same way; its status lines come before every answer until "AI0;".
    emulator_.With([this] {
        ascii_.Answers = {{"ID;", "ID017;"}, {"K2;", "?;"}, {"K3;", "K31;"}, {"FR;", "FR0;"},
                          {"FT;", "FT0;"},   {"MD;", "MD2;"}, {"FW;", "FW0240;"}};
        ascii_.AutoInformation = "AI1;";
    });
    radio_.RadioType = "Elecraft";
    emulator_.ClearFrames();
    radio_.ProcessLine("14070;0;0");
    EXPECT_EQ(Sent().mid(0, 4), QByteArrayList({"ID;", "AI;", "AI0;", "K2;"}));
    EXPECT_EQ(radio_.ElecraftModel, 3);
    EXPECT_EQ(radio_.RestoreCommands, QByteArrayList({"FR1;MD2;FW0240;FR0;MD2;FW0240;FR0;FT0;AI1;"}));
    EXPECT_TRUE(emulator_.Bytes().endsWith("FA00014070000;FR0;MD6;FT0;"));
}
