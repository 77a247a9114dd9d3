/*
 * Exercises TPTC1control at two levels. The fixture tests open it on a pseudo-terminal pair with
 * an emulated controller at the far end, so commands, echoes and status bytes cross a real port
 * while the test calls Initialize and Poll itself. The Ptc1Input tests open no port: they place
 * bytes in ReceiveBuffer, call ProcessInput and check the link state, status codes and text that
 * come out. Emulator settings such as silence, converse and the status byte must be set before the
 * polls that are meant to see them.
 */
#include "PTC1Driver.h"

#include "EmulatedPtc1.h"

#include "DecoderList.h"
#include "ModeNames.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// TDateTime counts days, so milliseconds are divided by 86400000: 43200000 ms gives 0.5.
constexpr TDateTime Ptc1Ms(double ms)
{
    return ms / 86400000.0;
}

// Drains the default channel completely. Items of other kinds are read and dropped, so a later
// call for another kind won't find them.
QByteArray Ptc1Items(TDecoder& driver, int wantKind)
{
    QByteArray all;
    QByteArray text;
    int kind = 0;
    while (driver.ReadDefaultChannel(text, kind))
        if (kind == wantKind)
            all += text;
    return all;
}

class Ptc1Driver : public ::testing::Test
{
protected:
    // A skip here also skips the test body, so no test runs with driver_ still null.
    void SetUp() override
    {
        if (!ptc_.Start())
            GTEST_SKIP() << "no pseudo-terminal pair";
        driver_ = std::make_unique<TPTC1control>("PTC-1");
        driver_->IgnoreCTS = true;
        driver_->CommandTimeout = Ptc1Ms(500);
        driver_->PollInterval = Ptc1Ms(40);
        driver_->AnswerQuietMs = 40;
        driver_->AnswerMaxMs = 300;
        ASSERT_TRUE(driver_->OpenPort(ptc_.Description(), 0, 0, 0)) << driver_->PortErrorText.constData();
    }
    // Poll runs before each check, so the condition sees input handled in the same round. The
    // condition is called repeatedly; one that drains the driver's output must keep what its
    // earlier calls read.
    template <typename Done>
    bool PollUntil(Done done)
    {
        return TSerialEmulator::WaitFor([&] {
            driver_->Poll();
            return done();
        });
    }

    // Declared before driver_ and therefore destroyed after it: the driver goes away while the
    // emulator's end still exists.
    TEmulatedPtc1 ptc_;
    std::unique_ptr<TPTC1control> driver_;
};

}  // namespace

TEST_F(Ptc1Driver, InitialisesInTerm3AndReadsTheStatusByte)
{
    // Set before Initialize, so the values show up in its closing lines: a CSDelay of 25 becomes
    // "CSD 5", ListenMode becomes "L 1".
    driver_->MyCall = "AB1C";
    driver_->CSDelay = 25;
    driver_->ListenMode = true;
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmPactor1);
    QByteArrayList lines = ptc_.Lines();
    ASSERT_EQ(lines.size(), 19);
    // The 19 lines are 8 fixed ones, 3 left unchecked, the time and date lines compared by prefix
    // because their values vary, and the last 6 from index 13.
    EXPECT_EQ(lines.mid(0, 8), (QByteArrayList{"DD", "TERM 3", "PT", "ST 1", "QRT 4", "CT 22", "ESC 27", "LF 0"}));
    EXPECT_TRUE(lines[11].startsWith("TI "));
    EXPECT_TRUE(lines[12].startsWith("DA "));
    EXPECT_EQ(lines.mid(13), (QByteArrayList{"ST 1", "CSD 5", "CHOchr 25", "BKchr 24", "MYcall AB1C", "L 1"}));
    // Asking for the mode in force again succeeds and sends nothing.
    ptc_.Forget();
    EXPECT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_TRUE(ptc_.Lines().isEmpty());
    EXPECT_FALSE(driver_->Initialize(dmPactor2));

    // The idle status 0x07 is a status byte, not a BEL; so is 0x0A, not an LF.
    ASSERT_TRUE(PollUntil([&] { return driver_->StatusCode == 1; }));
    EXPECT_EQ(driver_->DirectionCode, 4);
    EXPECT_GT(driver_->GetLastStatusTime(), 0);
    ptc_.SetStatus(0x0A);
    ASSERT_TRUE(PollUntil([&] { return driver_->StatusCode == 3; }));
    EXPECT_EQ(driver_->DirectionCode, 1);
    // Stream 1 is controller text. The prompt has no CR, so it stays in CurrentLine, where a
    // status byte taken for text would show.
    EXPECT_EQ(driver_->StreamState, 1);
    EXPECT_EQ(driver_->CurrentLine, "cmd:");  // nothing of the status bytes
}

TEST_F(Ptc1Driver, PactorLinkCarriesDataBothWaysAndEnds)
{
    driver_->MyCall = "AB1C";
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    // Forgets the start-up lines, so the comparison below sees just the connect command.
    ptc_.Forget();
    driver_->Connect("W1AW");
    ASSERT_TRUE(PollUntil([&] { return ptc_.Lines() == QByteArrayList{"C W1AW"}; }));
    ptc_.Send("\x01*** CALLING W1AW\r\n");
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsConnecting && driver_->Outgoing; }));
    ptc_.Send("\x01*** CONNECTED to W1AW\r\n");
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsConnected; }));
    EXPECT_EQ(driver_->RemoteCall, "W1AW");
    // From here the emulator records bytes as data and echoes them instead of collecting command
    // lines.
    ptc_.SetConverse(true);
    ptc_.SetStatus(0x2B);  // Pactor 1, sending, status 4
    ASSERT_TRUE(PollUntil([&] { return driver_->StatusCode == 4; }));
    EXPECT_EQ(driver_->LinkSubmode, lmPactor1);

    // Sent data go as they are and come back in the echo stream; received data in theirs.
    driver_->SendData("hello");
    driver_->Changeover();
    ASSERT_TRUE(PollUntil([&] { return ptc_.Data() == "hello\x19"; }));
    // The literal is split because a hex escape would otherwise swallow "abc" as further digits.
    // 0x02 opens the received data and 0x01 returns to controller text, so the later "***" line is
    // read as a line.
    ptc_.Send("\x02" "abc\r\x01");
    QByteArray echoed, received;
    // Both strings live outside the condition because the text may arrive over several polls. The
    // received CR comes out as CR LF.
    ASSERT_TRUE(PollUntil([&] {
        QByteArray text;
        int kind = 0;
        while (driver_->ReadDefaultChannel(text, kind))
            (kind == rkProtocolData ? received : echoed) += text;
        return echoed == "hello\x19" && received == "abc\r\n";
    }));

    // The link ends after the data; the controller's line makes it idle.
    driver_->Disconnect();
    EXPECT_EQ(driver_->LinkState, lsDisconnecting);
    ASSERT_TRUE(PollUntil([&] { return ptc_.Data().endsWith('\x04'); }));
    ptc_.Send("\x01*** DISCONNECTED\r\n");
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsIdle; }));
    EXPECT_FALSE(driver_->DisconnectRequested);
}

TEST_F(Ptc1Driver, SilentControllerIsAFailureWhateverTheMode)
{
    ptc_.SetSilent(true);
    TLogCapture log;
    EXPECT_FALSE(driver_->Initialize(dmNone));
    EXPECT_EQ(driver_->Mode, dmInitFailed);
    EXPECT_FALSE(driver_->IsInitialized());
    EXPECT_EQ(log.Count("PTC-1 Init failed"), 1);
    // Each of the six attempts logs one missing prompt and sends one ESC, so both counts must
    // agree.
    EXPECT_EQ(log.Count("No \"cmd:\" prompt in TermInit"), 6);
    EXPECT_EQ(ptc_.Wire().count('\x1B'), 6);
}

TEST_F(Ptc1Driver, ControllerThatStopsAnsweringCountsAsLost)
{
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    ptc_.SetSilent(true);
    // Shortened only after Initialize, which still had the full 500 ms for its own commands.
    driver_->CommandTimeout = Ptc1Ms(20);
    TLogCapture log;
    driver_->SetListenMode(true);
    ASSERT_TRUE(PollUntil([&] { return driver_->HostLinkLost.load(); }));
    EXPECT_GT(driver_->TimeoutCount, 4);
    EXPECT_GE(log.Count("Timeout in ProcessCommandQueue, Term mode, L 1[0D] resent"), 5);
}

TEST(Ptc1Input, StatusBytesAndControllerLines)
{
    TPTC1control driver("PTC-1");
    driver.Initialised = true;
    // Replaces whatever the buffer held, while LinkState, StreamState and CurrentLine carry over
    // from one feed to the next.
    auto feed = [&driver](const QByteArray& bytes) {
        driver.ReceiveBuffer = bytes;
        driver.ProcessInput();
    };
    // In these rows bit 3 set (0x2B, 0x0A) gives direction 1. A low digit of 7 gives direction 4,
    // except 0xF7, which gives direction 2, code 8 and drops a connected link to idle.
    struct Case {
        quint8 status;
        quint8 linkState;
        quint8 submode, direction, code, stateAfter;
    } cases[] = {
        {0x2B, lsConnected, lmPactor1, 1, 4, lsConnected},
        {0x07, lsIdle, lmNone, 4, 1, lsIdle},
        {0x0A, lsConnected, lmNone, 1, 3, lsConnected},
        {0x17, lsDisconnecting, lmAmtor, 4, 2, lsIdle},
        {0x67, lsIdle, lmNone, 4, 1, lsIdle},
        {0x31, lsConnected, lmUnproto, 2, 5, lsConnected},
        {0xF7, lsConnected, lmNone, 2, 8, lsIdle},
        {0x03, lsConnected, lmNone, 2, 4, lsConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        driver.LinkState = c.linkState;
        driver.StreamState = 2;
        // The "x" after the status byte must still arrive as received data: a status byte
        // interrupts stream 2 without ending it.
        feed(QByteArray("\x1E") + char(c.status) + "x");
        EXPECT_EQ(driver.LinkSubmode, c.submode);
        EXPECT_EQ(driver.DirectionCode, c.direction);
        EXPECT_EQ(driver.StatusCode, c.code);
        EXPECT_EQ(driver.LinkState, c.stateAfter);
        EXPECT_EQ(driver.StreamState, 2);
        EXPECT_EQ(Ptc1Items(driver, rkProtocolData), "x");
    }

    struct Line {
        QByteArray text;
        QByteArray remote;
    } lines[] = {{"*** CONNECTED to K1ABC", "K1ABC"}, {"*** CONNECTED", "???"}};
    for (const Line& l : lines) {
        driver.LinkState = lsConnecting;
        feed("\x01" + l.text + "\r\x07");
        EXPECT_EQ(driver.LinkState, lsConnected);
        EXPECT_EQ(driver.RemoteCall, l.remote);
    }
    // The brackets and the blank before the closing one are dropped from the text shown.
    feed("\x01[CONNECT FRAME: K1ABC>W1AW ]\r");
    EXPECT_EQ(driver.ConnectFrameText, "Connect Frame: K1ABC>W1AW");
    // With listening wanted, the standby line must both end the link and queue "L 1" again.
    driver.ListenMode = true;
    feed("\x01*** STBY\r");
    EXPECT_EQ(driver.LinkState, lsIdle);
    EXPECT_EQ(driver.CommandQueue.Get(0), "L 1\r");
}

TEST(Ptc1Input, ControllerTextWithoutCrIsHeldOnlyToTheLimit)
{
    TLogCapture log;
    TPTC1control driver("PTC-1");
    driver.Initialised = true;
    driver.LinkState = lsConnecting;
    // The stream mark goes in alone, so the 48 blocks of 4096 bytes that follow (196608 in all)
    // count as controller text without a CR.
    driver.ReceiveBuffer = "\x01";
    driver.ProcessInput();
    for (int i = 0; i < 48; ++i) {
        driver.ReceiveBuffer = QByteArray(4096, 'x');
        driver.ProcessInput();
        ASSERT_LE(driver.CurrentLine.size(), TPTC1control::MaxLineLength + 1);
        ASSERT_LE(driver.PromptText.size(), TPTC1control::PromptTextLength);
    }
    EXPECT_GE(log.Count("bytes of controller text without CR dropped"), 1);
    // The line's end is still read, and so are the lines and the prompt after it.
    driver.ReceiveBuffer = " *** CONNECTED to K1ABC\r";
    driver.ProcessInput();
    EXPECT_TRUE(driver.CurrentLine.isEmpty());
    EXPECT_EQ(driver.LinkState, lsConnected);
    EXPECT_EQ(driver.RemoteCall, "K1ABC");
    driver.CommandInFlight = "L 1\r";
    driver.ReceiveBuffer = "cmd:";
    driver.ProcessInput();
    EXPECT_TRUE(driver.PromptSeen);
    EXPECT_TRUE(driver.CommandInFlight.isEmpty());
}

TEST(Ptc1Factory, CreatorAndFixedAnswers)
{
    InstallPTC1DriverCreator();
    QByteArray error;
    std::unique_ptr<TDecoder> driver = CreateDriver("ptc-1", error);
    ASSERT_TRUE(driver);
    ASSERT_NE(dynamic_cast<TPTC1control*>(driver.get()), nullptr);
    // Bits 4 and 20 set, 1048592 in all.
    EXPECT_EQ(driver->GetSupportedModes(), (1u << 4) | (1u << 20));
    EXPECT_FALSE(driver->Initialize(dmPactor1));
    EXPECT_EQ(driver->InitErrorText, "SetMode called with port not open");
    // Puts an empty creator back, so the registration doesn't outlast this test.
    InstallDriverCreator(TDriverFamily::PTC1, {});
}

// The controller answers every status request; when the answers stop (the controller switched off
// with the port still there), the host link is reported lost, also with no command to time out.
TEST_F(Ptc1Driver, StatusRequestsLeftUnansweredReportTheControllerLost)
{
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    driver_->CommandTimeout = Ptc1Ms(60);
    TLogCapture log;
    // Passing twice the limit with answers arriving shows that answered requests don't add up to a
    // loss.
    ASSERT_TRUE(PollUntil([&] { return ptc_.StatusRequests() > 2 * TPTC1control::StatusRequestLimit; }));
    EXPECT_FALSE(driver_->HostLinkLost);

    ptc_.SetSilent(true);
    ASSERT_TRUE(PollUntil([&] { return driver_->HostLinkLost.load(); }));
    // No command was waiting, so the loss was found from the status requests alone.
    EXPECT_TRUE(driver_->CommandInFlight.isEmpty());
    EXPECT_EQ(driver_->StatusText, "Modem not answering");
    EXPECT_EQ(log.Count("the controller is not answering"), 1);

    // A new start counts afresh: a controller that has not answered a status request yet is not lost.
    driver_->ClearState();
    ptc_.SetSilent(false);
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_FALSE(driver_->HostLinkLost);
    ptc_.SetSilent(true);
    driver_->Poll();
    // Zero stands for no status byte received yet; in that state even ten times the limit of polls
    // must not report a loss.
    driver_->LastStatusTime = 0;  // no status byte from this controller
    for (int i = 0; i < 10 * TPTC1control::StatusRequestLimit; ++i) {
        driver_->Poll();
        QThread::msleep(10);
    }
    EXPECT_FALSE(driver_->HostLinkLost);
}
