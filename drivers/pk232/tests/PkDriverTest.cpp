#include "PKDriver.h"

#include "EmulatedPk.h"

#include "DecoderList.h"
#include "ModeNames.h"
#include "NumberText.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr TDateTime Ms(double ms)
{
    return ms / 86400000.0;
}

QByteArrayList Items(TDecoder& driver, int channel, int wantKind)
{
    QByteArrayList items;
    QByteArray text;
    int kind = 0;
    while (driver.ReadChannel(0, channel, text, kind))
        if (kind == wantKind)
            items << text;
    return items;
}

// Takes the command texts waiting in the command queue.
QByteArrayList QueuedCommands(TDecoder& driver)
{
    QByteArrayList texts;
    QByteArray block;
    while (driver.CommandQueue.TakeFirst(block))
        texts << PkUnstuff(block.mid(2, block.size() - 3));
    return texts;
}

void SetUpForTests(TPKControl& driver)
{
    driver.CommandTimeout = Ms(1000);  // the waits for a whole mode's commands
    driver.PollInterval = Ms(100);  // replies end after 25 ms of quiet
    driver.AutobaudPauseMs = 5;
    driver.ResetPauseMs = 5;
    driver.HostSettlePauseMs = 5;
    driver.DspHostSettlePauseMs = 5;
    driver.ReadStepMs = 5;
}

class PkDriver : public ::testing::Test
{
protected:
    void Start(const QByteArray& type, TEmulatedPk::Fault fault = TEmulatedPk::Fault::None,
               const QByteArray& faultCommand = QByteArray())
    {
        driver_ = std::make_unique<TPKControl>(type);
        SetUpForTests(*driver_);
        ASSERT_TRUE(pk_.Start(fault, faultCommand));
        ASSERT_TRUE(driver_->OpenPort(pk_.Description(), 0, 0, 0));
    }
    template <typename Done>
    bool PollUntil(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 2000)
                return false;
            driver_->Poll();
            QThread::msleep(2);
        }
        return true;
    }

    TEmulatedPk pk_;
    std::unique_ptr<TPKControl> driver_;
};

}  // namespace

TEST_F(PkDriver, StartsAtThePromptAndSetsUpPactor)
{
    Start("PK-232");
    TLogCapture log;
    pk_.SetAnswer("ZF", "150");
    driver_->MyCall = "AA1";
    driver_->StartupCommands.Add("MYSELCAL ABCD");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmPactor1);
    EXPECT_TRUE(driver_->IsInitialized());
    EXPECT_EQ(driver_->FirmwareVersion, "7.2");
    EXPECT_EQ(pk_.Lines(), (QByteArrayList{"*", "EXPERT ON", "AWLEN 8", "PARITY 0", "8BITCONV ON", "HOST Y"}));
    // A status request ("OP") may follow once the queue is empty.
    QByteArrayList commands = pk_.Commands().mid(0, 20);
    ASSERT_EQ(commands.size(), 20);
    const QByteArray date = commands[10];
    EXPECT_TRUE(date.startsWith("DA"));
    EXPECT_EQ(date.size(), 14);
    EXPECT_TRUE(IsIntegerText(date.mid(2)));
    commands[10] = "DA";
    EXPECT_EQ(commands, (QByteArrayList{"PA",   "AIN", "XWN", "FLN",           "RXN",   "WIN",  "HPN",
                                        "EAY",  "AT0", "XOY", "DA",            "CGY",   "PH1",  "ZF",
                                        "MYSELCAL ABCD", "MfAA1", "AO60", "Pt", "VHN",  "CECONV"}));
    EXPECT_EQ(driver_->FreeBuffers, 150);
    EXPECT_EQ(driver_->MostFreeBuffers, 150);
    EXPECT_EQ(driver_->LinkState, lsIdle);
    EXPECT_EQ(driver_->DirectionCode, 4);
    EXPECT_EQ(log.Count("PK initialized OK first try"), 1);
}

TEST_F(PkDriver, WakesTheControllerRestartsAndResets)
{
    Start("PK-900", TEmulatedPk::Fault::NeedsWakeUp);
    TLogCapture log;
    driver_->RestartModem = true;
    driver_->Selcal = "K1ABC";
    driver_->Answerback = "K1ABC BOAT";
    driver_->ListenMode = true;
    ASSERT_TRUE(driver_->Initialize(dmSitor));
    EXPECT_EQ(driver_->Mode, dmSitor);
    EXPECT_EQ(pk_.Lines(), (QByteArrayList{"*", "", "RESTART", "RESET", "*", "EXPERT ON", "AWLEN 8", "PARITY 0",
                                           "8BITCONV ON", "HOST Y"}));
    EXPECT_EQ(driver_->FirmwareVersion, "7.2");
    EXPECT_EQ(log.Count("Controller RESET command issued"), 1);
    EXPECT_EQ(pk_.Commands().mid(14, 5),
              (QByteArrayList{"MG" + MakeSelcal("K1ABC"), "AUK1ABC BOAT", "AO60", "AL", "VHN"}));
}

TEST_F(PkDriver, ControllerInHostModeIsTakenOutFirst)
{
    Start("DSP-232", TEmulatedPk::Fault::StartInHost);
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_TRUE(pk_.Wire().contains("\x11\x18\x03\r\x17\x01OHON\x17"));
    EXPECT_EQ(pk_.Lines(), (QByteArrayList{"RESTART", "EXPERT ON", "AWLEN 8", "PARITY 0", "8BITCONV ON", "HOST Y"}));
    EXPECT_EQ(driver_->FirmwareVersion, "7.2");
    EXPECT_TRUE(pk_.InHost());
}

TEST_F(PkDriver, SilentControllerFailsAfterThreeAttempts)
{
    Start("PK-232", TEmulatedPk::Fault::Silent);
    TLogCapture log;
    EXPECT_FALSE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmNone);
    EXPECT_FALSE(driver_->IsInitialized());
    EXPECT_EQ(log.Count("PK Init failed"), 1);
    ASSERT_TRUE(pk_.WaitFor([&] { return pk_.Wire().count("\x17\x01OHON\x17") == 3; }));
    EXPECT_FALSE(pk_.Wire().contains("HOST Y"));
}

TEST_F(PkDriver, PactorLinkCarriesDataAndEnds)
{
    Start("PK-232");
    driver_->MyCall = "AA1";
    driver_->ShowLinkMessages = true;
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    pk_.Forget();

    driver_->Connect("W1AW");
    EXPECT_EQ(driver_->LinkState, lsConnecting);
    ASSERT_TRUE(PollUntil([&] { return pk_.Commands().contains("PGW1AW"); }));
    pk_.Send(PkBlock(PkLinkCtl, "*** CONNECTED to W1AW"));
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsConnected; }));
    EXPECT_EQ(driver_->RemoteCall, "W1AW");
    EXPECT_TRUE(Items(*driver_, driver_->PactorChannel, rkLinkMessage).contains("*** CONNECTED to W1AW\r\n"));

    // Data go stuffed, show as own text on the Pactor channel and end with the acknowledgement.
    driver_->SendData("a\x01\x10\x17z");
    ASSERT_TRUE(PollUntil([&] { return !pk_.DataBlocks().isEmpty(); }));
    EXPECT_EQ(pk_.DataBlocks(), QByteArrayList{"\x01\x20" "a\x10\x01\x10\x10\x10\x17z\x17"});
    EXPECT_EQ(Items(*driver_, driver_->PactorChannel, rkOwnSent), QByteArrayList{"a\x01\x10\x17z"});
    EXPECT_EQ(driver_->FreeBuffers, 399);
    ASSERT_TRUE(PollUntil([&] { return driver_->DataInFlight.isEmpty(); }));

    pk_.Send(PkBlock(0x30, "hello"));
    ASSERT_TRUE(PollUntil([&] { return driver_->ChannelReceiveQueue(driver_->PactorChannel)->Count() > 0; }));
    EXPECT_EQ(Items(*driver_, driver_->PactorChannel, rkProtocolData), QByteArrayList{"hello"});

    // The operating status, asked for once a second when nothing else is going on.
    pk_.SetAnswer("OP", "PG3S");
    driver_->LastStatusRequest = 0;
    ASSERT_TRUE(PollUntil([&] { return driver_->StatusCode == 4; }));
    EXPECT_EQ(driver_->DirectionCode, 1);
    EXPECT_EQ(driver_->LinkSubmode, lmPactor1);

    // An orderly disconnect is the data byte 0x04; the standby status ends the link.
    driver_->Disconnect();
    EXPECT_EQ(driver_->LinkState, lsDisconnecting);
    ASSERT_TRUE(PollUntil([&] { return pk_.DataBlocks().size() == 2; }));
    EXPECT_EQ(pk_.DataBlocks()[1], "\x01\x20\x04\x17");
    pk_.SetAnswer("OP", "Pt0R");
    driver_->LastStatusRequest = 0;
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsIdle; }));
    EXPECT_FALSE(driver_->Outgoing);
    ASSERT_TRUE(PollUntil([&] { return pk_.Commands().contains("TC"); }));
}

TEST_F(PkDriver, CompressedLinkWaitsForAnEmptyTransmitBuffer)
{
    Start("PK-232");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    pk_.Forget();
    driver_->SetCompression(true);
    ASSERT_TRUE(PollUntil([&] { return pk_.Commands().contains("PH0"); }));
    EXPECT_EQ(pk_.Commands().mid(0, 2), (QByteArrayList{"CETRANS", "PH0"}));
    driver_->LinkState = lsConnected;

    // A changeover waits for "ZS"; the answer's flag comes from its third character after "$".
    pk_.SetAnswer("OP", "PG3S");
    pk_.SetAnswer("ZS", "$00");
    driver_->Changeover();
    EXPECT_TRUE(driver_->ChangeoverPending);
    EXPECT_EQ(driver_->OutputDataQueue.Count(), 0);
    driver_->LastStatusRequest = 0;
    ASSERT_TRUE(PollUntil([&] { return pk_.Commands().contains("OV"); }));
    EXPECT_FALSE(driver_->ChangeoverPending);

    // So does a disconnect; a busy buffer (bit 0 of the flag) keeps it waiting.
    pk_.SetAnswer("ZS", "1");
    driver_->Disconnect();
    EXPECT_TRUE(driver_->DisconnectPending);
    driver_->LastStatusRequest = 0;
    ASSERT_TRUE(PollUntil([&] { return pk_.Commands().count("ZS") >= 2; }));
    ASSERT_TRUE(PollUntil([&] { return driver_->CommandInFlight.isEmpty(); }));
    EXPECT_TRUE(driver_->DisconnectPending);
    pk_.SetAnswer("ZS", "0");
    driver_->LastStatusRequest = 0;
    ASSERT_TRUE(PollUntil([&] { return pk_.Commands().contains("RC"); }));
    EXPECT_FALSE(driver_->DisconnectPending);
    EXPECT_TRUE(pk_.DataBlocks().isEmpty());
}

TEST_F(PkDriver, WrongAcknowledgementKeepsTheCommand)
{
    Start("PK-232", TEmulatedPk::Fault::WrongAck, "PGW1AW");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    driver_->CommandTimeout = Ms(300);
    TLogCapture log;
    driver_->Connect("W1AW");
    ASSERT_TRUE(PollUntil([&] { return pk_.Commands().count("PGW1AW") >= 2; }));
    EXPECT_GE(log.Count("<>[SOH ][cmdCTL ][50][47][57][31][41][57][ETB ]"), 1);
    EXPECT_GE(log.Count("ProcessPKinput Ack fail"), 1);
    EXPECT_GE(log.Count("[SOH ][cmdCTL ][58][58][ETB ] <> [SOH ][cmdCTL ][50][47][57][31]..."), 1);
    EXPECT_GE(driver_->TimeoutCount, 1);
}

TEST_F(PkDriver, PacketChannels)
{
    Start("DSP-2232");
    driver_->PacketChannelCount = 2;
    driver_->ShowLinkMessages = true;
    driver_->SetChannelMyCall(0, "AA1");
    TPacketParams& params = driver_->PacketParams1;
    params.TxDelay = 500;
    params.SlotTime = 100;
    params.Persistence = 63;
    params.FrackTime = 5000;
    params.ResponseDelay = 500;
    params.MaxFrames = 4;
    params.CheckTime = 300000;
    params.MaxTries = 10;
    params.PacketLength = 128;
    ASSERT_TRUE(driver_->EnterPacketMode("AA1"));
    EXPECT_EQ(driver_->Mode, dmPacket);
    EXPECT_EQ(pk_.Commands().mid(14, 16),
              (QByteArrayList{"PA", "UR2", "MLAA1", "VHY", "PPY", "TD50", "SL10", "PE63", "FR5", "RP5", "MX4", "CK30",
                              "RY10", "PL128", "HB1200", "CETRANS"}));
    ASSERT_TRUE(PollUntil([&] { return pk_.ChannelCommands().size() == 2; }));
    EXPECT_EQ(pk_.ChannelCommands(), (QByteArrayList{"1:MLAA1", "2:MLAA1"}));
    pk_.Forget();

    driver_->ConnectChannel(1, 2, "k1abc via digi1");
    EXPECT_EQ(driver_->Channels[2].LinkState, lsConnecting);
    ASSERT_TRUE(PollUntil([&] { return pk_.ChannelCommands() == QByteArrayList{"2:COK1ABC v DIGI1"}; }));
    pk_.Send(PkBlock(0x51, "*** CONNECTED to K1ABC"));
    ASSERT_TRUE(PollUntil([&] { return driver_->Channels[2].LinkState == lsConnected; }));
    EXPECT_EQ(driver_->Channels[2].RemoteCall, "K1ABC");
    EXPECT_EQ(Items(*driver_, 2, rkLinkMessage), QByteArrayList{"[2] *** CONNECTED to K1ABC\r\n"});

    driver_->SendChannelData(1, 2, "data");
    ASSERT_TRUE(PollUntil([&] { return !pk_.DataBlocks().isEmpty(); }));
    EXPECT_EQ(pk_.DataBlocks(), QByteArrayList{"\x01\x21" "data\x17"});
    pk_.Send(PkBlock(0x31, "reply"));
    QByteArrayList received;
    ASSERT_TRUE(PollUntil([&] {
        received += Items(*driver_, 2, rkProtocolData);
        return !received.isEmpty();
    }));
    EXPECT_EQ(received, QByteArrayList{"reply"});

    // "DISCONNECTED" ends the channel's link; it is not read as "CONNECTED".
    driver_->DisconnectChannel(1, 2);
    EXPECT_EQ(driver_->Channels[2].LinkState, lsDisconnecting);
    pk_.Send(PkBlock(0x51, "*** DISCONNECTED"));
    ASSERT_TRUE(PollUntil([&] { return driver_->Channels[2].LinkState == lsIdle; }));
    driver_->DisconnectChannelNow(1, 1);
    EXPECT_EQ(driver_->Channels[1].LinkState, lsIdle);
    ASSERT_TRUE(PollUntil([&] { return pk_.ChannelCommands().size() == 3; }));
    EXPECT_EQ(pk_.ChannelCommands().mid(1), (QByteArrayList{"2:DI", "1:RC"}));
}

TEST_F(PkDriver, ClearStateSendsShutdownCommandsAndLeavesHostMode)
{
    Start("PK-232");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    driver_->ShutdownCommands.Add("MON OFF");
    pk_.Forget();
    driver_->ClearState();
    EXPECT_FALSE(driver_->IsInitialized());
    EXPECT_EQ(pk_.Commands().first(), "MON OFF");
    ASSERT_TRUE(pk_.WaitFor([&] { return !pk_.InHost(); }));
    EXPECT_TRUE(pk_.Wire().endsWith("\x01OHON\x17"));
}

// --- Without a controller ---------------------------------------------------------------------------

TEST(PkDriverState, ClosedPortIsRefused)
{
    TPKControl driver("PK-232");
    EXPECT_FALSE(driver.Initialize(dmPactor1));
    EXPECT_EQ(driver.InitErrorText, "InitFaxMode called with decoder port not open");
    EXPECT_FALSE(driver.EnterPacketMode("AA1"));  // a failed start is not reported as success
    EXPECT_EQ(driver.Mode, dmNone);
}

TEST(PkDriverState, SettingsBecomeCommands)
{
    TPKControl driver("PK-232");
    driver.SetMyCall("AA1");
    EXPECT_EQ(QueuedCommands(driver), QByteArrayList{"MLAA1"});
    driver.Mode = dmPactor1;
    driver.SetMyCall("BB2");
    driver.SetListenMode(true);
    driver.SetListenMode(false);
    driver.BreakIn();
    driver.StartUnproto();
    EXPECT_EQ(QueuedCommands(driver), (QByteArrayList{"MfBB2", "PN", "Pt", "AG", "PD"}));
    EXPECT_EQ(driver.LinkState, lsUnproto);
    driver.SetMyCall("CC3");  // not idle: stored only
    EXPECT_TRUE(QueuedCommands(driver).isEmpty());

    driver.Mode = dmAmtor;
    driver.LinkState = lsIdle;
    driver.SetSelcal("K1ABC");
    driver.SetAnswerback("ANS");
    driver.SetListenMode(true);
    driver.Connect("ABCD");
    EXPECT_EQ(QueuedCommands(driver), (QByteArrayList{"MG" + MakeSelcal("K1ABC"), "AUANS", "AL", "ACABCD"}));

    driver.SetBinaryTransparent(true);
    driver.SetBinaryTransparent(true);
    driver.SetCompression(true);
    driver.SetCompression(false);
    driver.SetBinaryTransparent(false);
    EXPECT_EQ(QueuedCommands(driver), (QByteArrayList{"CETRANS", "CETRANS", "PH0", "CECONV", "PH1", "CECONV"}));
    driver.SendCommand(QByteArray());
    driver.SendData(QByteArray());
    EXPECT_EQ(driver.CommandQueue.Count(), 0);
    EXPECT_EQ(driver.OutputDataQueue.Count(), 0);

    // A disconnect of a link that is not connected is "RC"; a connected one sends 0x04.
    driver.Disconnect();
    EXPECT_EQ(QueuedCommands(driver), QByteArrayList{"RC"});
    driver.LinkState = lsConnected;
    driver.DisconnectRequested = false;
    driver.Disconnect();
    EXPECT_EQ(driver.OutputDataQueue.Get(0), "\x01\x20\x04\x17");
    EXPECT_EQ(driver.LinkState, lsDisconnecting);
}

TEST(PkDriverState, ReadsBlocks)
{
    TPKControl driver("PK-232");
    driver.Initialized = true;
    driver.Leaving = true;  // no status requests
    driver.ShowLinkMessages = true;
    TLogCapture log;
    auto feed = [&driver](const QByteArray& bytes) {
        driver.ReceiveBuffer += bytes;
        driver.Poll();
    };

    // Before an SOH a single NUL is dropped quietly, other bytes are logged.
    feed(QByteArray(1, '\0') + PkBlock(PkCommandCtl, "ZF200"));
    EXPECT_EQ(driver.FreeBuffers, 200);
    EXPECT_EQ(log.Count("Bytes discarded looking for SOH"), 0);
    feed("xy" + PkBlock(PkCommandCtl, "ZFnone"));
    EXPECT_EQ(driver.FreeBuffers, 400);
    EXPECT_EQ(driver.MostFreeBuffers, 200);
    EXPECT_EQ(log.Count("Bytes discarded looking for SOH...xy"), 1);
    EXPECT_EQ(log.Count("[78][79]"), 1);

    feed(PkBlock(PkCommandCtl, QByteArray("RT\0", 3)));
    EXPECT_EQ(log.Count("RarUra/ProcessPKinput: RT block dumped"), 1);
    feed(PkBlock(char(0x60), "odd"));
    EXPECT_EQ(log.Count("Funny Block: "), 1);
    EXPECT_EQ(log.Count("... [SOH ][60][6F][64][64][ETB ]"), 1);

    // An acknowledgement of the pending command ends it; other answers show as link messages.
    driver.CommandInFlight = PkBlock(PkCommandCtl, "MfAA1");
    driver.CommandSentTime = ProgramNow();
    feed(PkBlock(PkCommandCtl, "Mf"));
    EXPECT_TRUE(driver.CommandInFlight.isEmpty());
    EXPECT_EQ(Items(driver, driver.PactorChannel, rkLinkMessage), QByteArrayList{"Mf\r\n"});

    // Operating status answers.
    struct Case {
        int mode;
        quint8 linkState;
        bool listen;
        QByteArray answer;
        quint8 submode, direction, status, newState;
        QByteArrayList commands;
    } cases[] = {
        {dmPactor1, lsConnected, false, "PG3S", lmPactor1, 1, 4, lsConnected, {}},
        {dmPactor1, lsConnected, false, "PG1R", lmPactor1, 2, 2, lsConnected, {}},
        {dmPactor1, lsIdle, true, "PN1R", lmNone, 3, 1, lsIdle, {}},
        {dmPactor1, lsIdle, true, "Pt2x", lmPactor1, 0, 7, lsIdle, {}},  // from "PN": nothing sent
        {dmPactor1, lsConnected, true, "PG4S", lmPactor1, 1, 3, lsConnected, {}},
        {dmPactor1, lsIdle, true, "Pt5R", lmPactor1, 2, 6, lsIdle, {"PN"}},  // from "PG" while listening
        {dmPactor1, lsDisconnecting, false, "Pt0R", lmPactor1, 2, 1, lsIdle, {"TC"}},
        {dmSitor, lsConnected, false, "AC6S", lmSitor, 1, 5, lsConnected, {}},
        {dmAmtor, lsIdle, true, "AM9R", lmNone, 2, 0, lsIdle, {"AL"}},  // from "AC" while listening
        {dmPacket, lsIdle, false, "PA3S", lmPacket, 1, 4, lsIdle, {}},
        {dmPactor1, lsConnected, false, "ZZ3S", lmPacket, 1, 4, lsConnected, {}},  // unknown: ignored
        {dmPactor1, lsConnected, false, "PG", lmPacket, 1, 4, lsConnected, {}},    // too short: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.constData());
        driver.Mode = quint8(c.mode);
        driver.LinkState = c.linkState;
        driver.ListenMode = c.listen;
        feed(PkBlock(PkCommandCtl, "OP" + c.answer));
        EXPECT_EQ(driver.LinkSubmode, c.submode);
        EXPECT_EQ(driver.DirectionCode, c.direction);
        EXPECT_EQ(driver.StatusCode, c.status);
        EXPECT_EQ(driver.LinkState, c.newState);
        EXPECT_EQ(QueuedCommands(driver), c.commands);
    }

    // A Pactor link ends with "DISCONNECTED" and is not connected again by it.
    driver.Mode = dmPactor1;
    driver.LinkState = lsConnected;
    driver.SendData("waiting");
    feed(PkBlock(PkLinkCtl, "*** DISCONNECTED"));
    EXPECT_EQ(driver.LinkState, lsIdle);
    EXPECT_EQ(driver.OutputDataQueue.Count(), 0);
    EXPECT_EQ(QueuedCommands(driver), QByteArrayList{"TC"});
    feed(PkBlock(PkLinkCtl, "CALLING W1AW"));
    EXPECT_EQ(driver.LinkState, lsConnecting);

    // Received data, echo and monitored traffic.
    driver.DefaultReceiveChannel = 0;
    feed(PkBlock(0x3F, "monitor") + PkBlock(0x25, "echo") + PkBlock(0x30, "rx") + PkBlock(0x31, "two"));
    EXPECT_EQ(Items(driver, driver.PactorChannel, rkMonitor), QByteArrayList{"monitor"});
    feed(PkBlock(0x25, "echo") + PkBlock(0x30, "rx") + PkBlock(0x31, "two"));
    EXPECT_EQ(Items(driver, driver.PactorChannel, rkOwnSent), QByteArrayList{"echo"});
    feed(PkBlock(0x30, "rx") + PkBlock(0x31, "two"));
    EXPECT_EQ(Items(driver, driver.PactorChannel, rkProtocolData), (QByteArrayList{"rx", "two"}));
}

// A block opened and never ended stayed whole and grew without end; past the limit it is dropped
// and reading goes on at the next block.
TEST(PkDriverState, UnendedBlockIsDroppedPastTheLimit)
{
    TPKControl driver("PK-232");
    driver.Mode = dmPactor1;
    TLogCapture log;
    driver.ReceiveBuffer = QByteArray(1, PkSoh) + char(0x30) + QByteArray(70000, 'x');
    driver.Poll();
    EXPECT_TRUE(driver.ReceiveBuffer.isEmpty());
    EXPECT_EQ(log.Count("70002 received bytes without a block end dropped"), 1);
    driver.ReceiveBuffer = QByteArray(100, 'x') + PkBlock(0x30, "next");
    driver.Poll();
    EXPECT_EQ(Items(driver, driver.PactorChannel, rkProtocolData), QByteArrayList{"next"});
}

TEST(PkDriverState, DataBlocksTakeBuffersAndTimeOut)
{
    TPKControl driver("PK-232");
    driver.CommandTimeout = Ms(50);
    TLogCapture log;
    struct Case {
        int blockLength;
        int buffers;
    } cases[] = {{60, 3}, {56, 2}, {29, 2}, {28, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockLength);
        driver.FreeBuffers = 400;
        driver.DataInFlight.clear();
        driver.SendData(QByteArray(c.blockLength - 3, 'x'));
        driver.Poll();
        EXPECT_EQ(driver.DataInFlight.size(), c.blockLength);
        EXPECT_EQ(driver.FreeBuffers, 400 - c.buffers);
    }

    // Too few free buffers: the block waits.
    driver.DataInFlight.clear();
    driver.MostFreeBuffers = 300;
    driver.FreeBuffers = 150;
    driver.SendData("wait");
    driver.Poll();
    EXPECT_TRUE(driver.DataInFlight.isEmpty());
    EXPECT_EQ(driver.OutputDataQueue.Count(), 1);

    // An unacknowledged block is dropped after the time-out and counted.
    driver.FreeBuffers = 400;
    driver.Poll();
    EXPECT_FALSE(driver.DataInFlight.isEmpty());
    QThread::msleep(80);
    driver.Poll();
    EXPECT_TRUE(driver.DataInFlight.isEmpty());
    EXPECT_EQ(driver.TimeoutCount, 1);
    EXPECT_EQ(log.Count("ProcessOutputDataQueue Timeout... dumped: [01] wait[17]"), 1);
}

TEST(PkFactory, CreatorAndFixedAnswers)
{
    InstallPK232DriverCreator();
    for (const QByteArray type : {"PK-232", "pk-900", "DSP-2232", "DSP-1232", "DSP-232"}) {
        SCOPED_TRACE(type.constData());
        QByteArray error;
        std::unique_ptr<TDecoder> driver = CreateDriver(type, error);
        ASSERT_TRUE(driver);
        EXPECT_NE(dynamic_cast<TPKControl*>(driver.get()), nullptr);
        EXPECT_TRUE(driver->SupportsBinaryTransfer());
        EXPECT_EQ(driver->GetSupportedModes(), 0x1010u);
        EXPECT_TRUE(driver->HasRadioPort(1));
        EXPECT_FALSE(driver->HasRadioPort(0));
    }
    InstallDriverCreator(TDriverFamily::PK232, {});
}
