/*
 * Runs the driver against an emulated modem and checks both sides: the commands and data the modem
 * recorded, and the link state, received items and log lines the driver produced. The fixture's
 * Start opens the port; the test calls Initialize and then polls the driver itself until a
 * condition holds, without the window's timer. Limits and time-outs are shortened through the
 * driver's public fields. The framing functions and the factory are tested without the emulator.
 */
#include "HALDriver.h"

#include "EmulatedHal.h"

#include "DecoderList.h"
#include "ModeNames.h"
#include "ProgramClock.h"

#include "TextUtils.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr TDateTime HalMs(double ms)
{
    return ms / 86400000.0;
}

// Takes ints so that letters and numbers mix freely: {'z', 14} becomes 80 7A 80 0E.
QByteArray Framed(std::initializer_list<int> bytes)
{
    QByteArray text;
    for (int b : bytes)
        text += char(b);
    return HalCommandBytes(text);
}

// Takes the received items of the Pactor channel with the kind.
QByteArray HalItems(TDecoder& driver, int wantKind)
{
    QByteArray all;
    QByteArray text;
    int kind = 0;
    // The channel is emptied whatever the kind, so items of other kinds are lost to later calls.
    while (driver.ReadDefaultChannel(text, kind))
        if (kind == wantKind)
            all += text;
    return all;
}

class HalDriver : public ::testing::Test
{
protected:
    void Start(const QByteArray& settings = QByteArrayLiteral("9600,N,8,1"))
    {
        if (!hal_.Start())
            GTEST_SKIP() << "no pseudo-terminal pair";
        driver_ = std::make_unique<THALcontrol>("DXP38");
        driver_->IgnoreCTS = true;
        driver_->CommandTimeout = HalMs(500);
        driver_->SpeedChangePauseMs = 10;
        ASSERT_TRUE(driver_->OpenPort(hal_.Description(settings), 0, 0, 0)) << driver_->PortErrorText.constData();
    }
    template <typename Done>
    bool PollUntil(Done done)
    {
        return TSerialEmulator::WaitFor([&] {
            driver_->Poll();
            return done();
        });
    }

    // Declared before the driver, so that the driver is destroyed first, while the emulator still
    // exists.
    TEmulatedHal hal_;
    std::unique_ptr<THALcontrol> driver_;
};

}  // namespace

TEST_F(HalDriver, OpensTheLinkAtNinetyHundredAndMovesTo38400)
{
    Start("38400,N,8,1");
    EXPECT_EQ(driver_->Port.Settings, "9600,N,8,1");
    // With a shift of 200 Hz the tones lie 100 Hz either side of 2100: 2200 (0x0898) and 2000
    // (0x07D0), as the 0xEC command below carries them.
    driver_->CenterTone = 2100;
    driver_->RadioMode = 2;
    driver_->CSDelay = 25;
    driver_->MyCall = "AB1C";
    driver_->StartupCommands.Add("U");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmPactor1);
    EXPECT_EQ(driver_->Port.Settings, "38400,N,8,1");
    // The order is checked too: link start, speed, "V", the extra start-up command, tones, then
    // the Pactor list.
    EXPECT_EQ(hal_.Commands(), (QByteArrayList{"\x02", "j\x06", "V", "U", "\xEC\x08\x98\x07\xD0", "\x84", "W", "Y",
                                               "\xCC", "\xEB\x02", "\xF1\x19", QByteArray("\x13" "AB1C", 5) + '\0',
                                               "H", "\x83"}));
    // Back to 9600 at the end.
    hal_.Forget();
    driver_->ClearState();
    EXPECT_EQ(hal_.Commands(), QByteArrayList{"j\x04"});
    EXPECT_EQ(driver_->Port.Settings, "9600,N,8,1");
    EXPECT_FALSE(driver_->IsInitialized());
}

TEST_F(HalDriver, PactorLinkCarriesDataThroughTheFifoAndEnds)
{
    Start();
    driver_->MyCall = "AB1C";
    ASSERT_TRUE(driver_->Initialize(dmPactor));
    hal_.Forget();

    driver_->Connect("!W1AW");
    // The emulator records a command before the driver has read its echo, so both conditions are
    // needed before LinkState is looked at.
    ASSERT_TRUE(PollUntil([&] { return hal_.Commands().size() == 1 && driver_->CommandInFlight.isEmpty(); }));
    EXPECT_EQ(hal_.Commands()[0], QByteArray("\x1AW1AW", 5) + '\0');
    EXPECT_EQ(driver_->LinkState, lsConnecting);  // the echo of the call
    // Two replies in one write: a variable one with the call, closed by its zero, and 'z' with one
    // payload byte, 14, which brings DirectionCode to 1.
    hal_.Send(HalCommandBytes(QByteArray("\x20W1AW", 5) + '\0') + Framed({'z', 14}));
    ASSERT_TRUE(PollUntil([&] { return driver_->DirectionCode == 1; }));
    EXPECT_EQ(driver_->LinkState, lsConnected);
    EXPECT_EQ(driver_->LinkSubmode, lmPactor1);
    EXPECT_EQ(driver_->RemoteCall, "W1AW");

    // Escaped on the wire, echoed back as own sent data.
    driver_->SendData(QByteArray("\x41\x80\x81", 3));
    ASSERT_TRUE(PollUntil([&] { return driver_->FifoLevel == 0 && hal_.Data().size() == 3; }));
    EXPECT_TRUE(hal_.Wire().contains(QByteArray("\x41\x81\x80\x81\x81", 5)));
    EXPECT_EQ(HalItems(*driver_, rkOwnSent), QByteArray("\x41\x80\x81", 3));

    // A full FIFO holds a block back until the modem reports room.
    driver_->FifoLevel = 700;
    driver_->LastFifoQuery = ProgramNow();  // the modem was just asked: its answer cannot race the polls
    // 700 bytes counted plus 150 make 850, more than the 800 the FIFO takes, so the block has to
    // stay queued.
    driver_->SendData(QByteArray(150, 'b'));
    for (int i = 0; i < 5; ++i)
        driver_->Poll();
    EXPECT_EQ(driver_->OutputDataQueue.Count(), 1);
    // The level comes as two bytes, the high one first; 0 and 0 report an empty FIFO.
    hal_.Send(Framed({'|', 0, 0}));
    ASSERT_TRUE(PollUntil([&] { return hal_.Data().size() == 153; }));

    // Received data, with an escaped 0x80.
    hal_.Send(QByteArray("hello\x81\x80", 7));
    QByteArray received;
    // HalItems takes away what it returns, so the parts are added up over the polls.
    ASSERT_TRUE(PollUntil([&] {
        received += HalItems(*driver_, rkProtocolData);
        return received.size() == 6;
    }));
    EXPECT_EQ(received, "hello\x80");

    // The disconnect waits for the FIFO to drain, a second one is immediate.
    driver_->FifoLevel = 300;
    // Keeps the driver from asking the emulator, whose own level of 0 would release the disconnect
    // too early.
    driver_->LastFifoQuery = ProgramNow();
    hal_.Forget();
    driver_->Disconnect();
    EXPECT_TRUE(driver_->DisconnectPending);
    for (int i = 0; i < 5; ++i)
        driver_->Poll();
    EXPECT_TRUE(hal_.Commands().isEmpty());
    hal_.Send(Framed({'|', 0, 0}));
    ASSERT_TRUE(PollUntil([&] { return hal_.Commands() == QByteArrayList{"\x07"}; }));
    driver_->Disconnect();
    ASSERT_TRUE(PollUntil([&] { return hal_.Commands().size() == 2; }));
    EXPECT_EQ(hal_.Commands()[1], "\x06");
    hal_.Send(Framed({0x23, 0}));
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsIdle; }));
    EXPECT_EQ(driver_->DirectionCode, 4);
    EXPECT_FALSE(driver_->DisconnectRequested);
}

TEST_F(HalDriver, UnacknowledgedCommandIsGivenUpAfterItsRetries)
{
    Start();
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    // The command is still recorded but gets no echo, which is what starts the retries.
    hal_.MuteCommand('X');
    hal_.Forget();
    driver_->CommandTimeout = HalMs(30);
    driver_->CommandRetryLimit = 3;
    TLogCapture log;
    driver_->SetListenMode(true);
    // Four waits of 30 ms are about 120 ms, so the command is given up well inside this second and
    // the failure does not come from the wait running out.
    EXPECT_FALSE(driver_->WaitForCommands(HalMs(1000)));
    EXPECT_EQ(hal_.Commands().count("X"), 4);  // written once, retried three times
    EXPECT_TRUE(driver_->CommandInFlight.isEmpty());
    EXPECT_TRUE(driver_->HostLinkLost);
    EXPECT_EQ(log.Count("Timeout in ProcessCommandQueue... retry: [80][58]"), 3);
    EXPECT_EQ(log.Count("HAL command not acknowledged after 3 retries, given up: [80][58]"), 1);
    // The path goes on with the next command.
    driver_->SetListenMode(false);
    EXPECT_TRUE(driver_->WaitForCommands(HalMs(1000)));
}

TEST_F(HalDriver, SilentModemFailsWithinTheBudget)
{
    Start();
    hal_.SetSilent(true);
    driver_->InitBudgetMs = 300;  // the waits alone would take ten seconds a try
    TLogCapture log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(driver_->Initialize(dmPactor1));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(driver_->Mode, dmInitFailed);
    EXPECT_EQ(driver_->InitErrorText, "DXP38 is not answering");
    EXPECT_EQ(log.Count("HAL Init failed"), 1);
    EXPECT_TRUE(hal_.Wire().startsWith("\x80\x02"));
}

TEST_F(HalDriver, BrokenRepliesAreDroppedAndReadingGoesOn)
{
    Start();
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    TLogCapture log;
    // A variable reply broken off by data bytes: the data are kept.
    hal_.Send(QByteArray("\x80\x20\x80" "Axyz", 7));
    QByteArray received;
    ASSERT_TRUE(PollUntil([&] {
        received += HalItems(*driver_, rkProtocolData);
        return received == "xyz";
    }));
    EXPECT_EQ(driver_->LinkState, lsIdle);
    // A reply whose end never comes is dropped after the command time-out.
    driver_->CommandTimeout = HalMs(50);
    // Ends on a whole pair but without the closing zero, so the scan can only answer Incomplete.
    hal_.Send(QByteArray("\x80\x22\x80" "B", 4));
    // The first broken reply above is counted too, hence 2.
    ASSERT_TRUE(PollUntil([&] { return driver_->ReceiveBuffer.isEmpty() && log.Count("HAL: broken reply") == 2; }));
    hal_.Send("ok");
    received.clear();
    ASSERT_TRUE(PollUntil([&] {
        received += HalItems(*driver_, rkProtocolData);
        return received.endsWith("ok");
    }));
    EXPECT_EQ(received, "ok");  // 0x80 'B' left behind is a reply of its own
}

TEST(HalFraming, EscapesAndReplyLengths)
{
    EXPECT_EQ(HalCommandBytes("\x13W"), QByteArray("\x80\x13\x80W", 4));
    EXPECT_EQ(HalEscapeData(QByteArray("\x41\x80\x81", 3)), QByteArray("\x41\x81\x80\x81\x81", 5));
    EXPECT_EQ(HalDataLength(QByteArray("\x41\x81\x80\x81\x81", 5)), 3);
    struct Case {
        QByteArray wire;
        THalReplyScan scan;
        QByteArray text;
    } cases[] = {
        {QByteArray("\x80\x7C\x80\x01\x80\x02", 6), THalReplyScan::Complete, QByteArray("\x7C\x01\x02", 3)},
        {QByteArray("\x80\x7C\x80\x01", 4), THalReplyScan::Incomplete, {}},
        {QByteArray("\x80\x20\x80" "A\x80\x00", 6), THalReplyScan::Complete, QByteArray("\x20" "A\x00", 3)},
        {QByteArray("\x80\x20\x80" "A", 4), THalReplyScan::Incomplete, {}},
        {QByteArray("\x80\x20" "A", 3), THalReplyScan::Malformed, {}},
        {QByteArray("\x80\x57", 2), THalReplyScan::Complete, "W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(MakePrintableText(c.wire, 0, true).constData());
        QByteArray text;
        int length = 0;
        EXPECT_EQ(ScanHalReply(c.wire, text, length), c.scan);
        // Text and length count only for a complete reply; otherwise the text may hold just a
        // part.
        if (c.scan == THalReplyScan::Complete) {
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(length, c.wire.size());
        }
    }
    QByteArray longReply("\x80\x21", 2);
    // The limit is included, so 257 bytes without a closing zero are added, one more than allowed.
    for (int i = 0; i <= HalVariableReplyLimit; ++i)
        longReply += "\x80x";
    QByteArray text;
    int length = 0;
    EXPECT_EQ(ScanHalReply(longReply, text, length), THalReplyScan::Malformed);
}

TEST(HalFactory, CreatorAndClosedPort)
{
    InstallHALDriverCreator();
    QByteArray error;
    std::unique_ptr<TDecoder> driver = CreateDriver("dxp38", error);
    ASSERT_TRUE(driver);
    ASSERT_NE(dynamic_cast<THALcontrol*>(driver.get()), nullptr);
    EXPECT_EQ(driver->GetSupportedModes(), 3344u);
    EXPECT_TRUE(driver->SupportsBinaryTransfer());
    EXPECT_FALSE(driver->Initialize(dmPactor1));
    EXPECT_EQ(driver->InitErrorText, "SetMode called with port not open");
    // Puts an empty creator in place of the HAL one, so later tests do not find it.
    InstallDriverCreator(TDriverFamily::HAL, {});
}

// A disconnect waits for the queued data and for the FIFO to drain. Neither may hold it back for
// good: queued data go on while the link is disconnecting, and a FIFO count that no echo brings
// down is checked with the modem; a modem that no longer answers is reported lost.
TEST_F(HalDriver, DisconnectGoesOutAfterTheDataOrReportsTheModemLost)
{
    struct Case {
        const char* name;
        int fifoLeft;  // counted by the driver, its echo never came
        int blocks;    // of 250 bytes, queued when the disconnect is asked
        bool silent;   // the modem answers nothing after the connect
    };
    const Case cases[] = {
        {"data beyond the FIFO room", 0, 8, false},
        {"echo never came", 300, 0, false},
        {"both", 700, 2, false},
        {"modem switched off", 300, 2, true},
    };
    // One driver serves all cases; it is started in the first pass only, and each pass sets up the
    // link anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hal_.Forget();
        if (!driver_) {
            Start();
            ASSERT_TRUE(driver_->Initialize(dmPactor1));
            driver_->CommandTimeout = HalMs(50);
            driver_->CommandRetryLimit = 2;
        }
        driver_->HostLinkLost = false;
        driver_->StatusText.clear();
        hal_.SetSilent(false);
        hal_.Send(HalCommandBytes(QByteArray("\x20W1AW", 5) + '\0') + Framed({'z', 14}));
        ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsConnected && driver_->DirectionCode == 1; }));
        // Silence begins only after the link is up, so the loss falls into the disconnect.
        hal_.SetSilent(c.silent);
        driver_->FifoLevel = c.fifoLeft;
        // A query time of 0 lies far in the past, so the modem may be asked for its level at once.
        driver_->LastFifoQuery = 0;
        QByteArray data;
        // Each block has its own letter, so a lost or swapped block shows in the comparison. Eight
        // blocks are 2000 bytes, more than two FIFO fillings.
        for (int i = 0; i < c.blocks; ++i) {
            const QByteArray block(250, char('a' + i));
            data += block;
            driver_->SendData(block);
        }
        driver_->Disconnect();
        if (c.silent) {
            ASSERT_TRUE(PollUntil([&] { return driver_->HostLinkLost.load(); }));
            EXPECT_EQ(driver_->StatusText, "Modem not answering");
            EXPECT_FALSE(hal_.Wire().contains("\x80\x07"));
            continue;
        }
        ASSERT_TRUE(PollUntil([&] { return hal_.Commands().contains("\x07"); }));
        EXPECT_EQ(hal_.Data(), data);
        // Level queries may stand before it, so only the last command is compared.
        EXPECT_EQ(hal_.Commands().last(), "\x07");
        EXPECT_FALSE(driver_->HostLinkLost);
        hal_.Send(Framed({0x23, 0}));
        ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsIdle; }));
    }
}
