#include "MFJDriver.h"

#include "EmulatedMfj.h"

#include "DecoderList.h"
#include "ModeNames.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr TDateTime MfjMs(double ms)
{
    return ms / 86400000.0;
}

class MfjDriver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!mfj_.Start())
            GTEST_SKIP() << "no pseudo-terminal pair";
        driver_ = std::make_unique<TMFJControl>("MFJ-1278B");
        driver_->IgnoreCTS = true;
        driver_->CommandTimeout = MfjMs(300);
        driver_->PromptQuietMs = 30;
        driver_->PromptWaitMs = 200;
        ASSERT_TRUE(driver_->OpenPort(mfj_.Description(), 0, 0, 0)) << driver_->PortErrorText.constData();
        EXPECT_EQ(driver_->Port.FlowOptions, 0);
    }
    template <typename Done>
    bool PollUntil(Done done)
    {
        return TSerialEmulator::WaitFor([&] {
            driver_->Poll();
            return done();
        });
    }
    void ReadAll(QByteArray& received, QByteArray& echoed)
    {
        QByteArray text;
        int kind = 0;
        while (driver_->ReadDefaultChannel(text, kind))
            (kind == rkProtocolData ? received : echoed) += text;
    }

    TEmulatedMfj mfj_;
    std::unique_ptr<TMFJControl> driver_;
};

}  // namespace

TEST_F(MfjDriver, StartsAtThePromptAndSetsUpPactor)
{
    driver_->MyCall = "AB1C";
    driver_->StartupCommands.Add("MAXFRAME 4");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmPactor1);
    EXPECT_TRUE(mfj_.Wire().startsWith("\x03" "Exit\r"));
    EXPECT_EQ(mfj_.Lines(), (QByteArrayList{"Exit", "XFlow OFF", "Echo ON", "AutoLF OFF", "MAXFRAME 4", "MODE PT",
                                            "Echo ON", "EAA ON", "AutoLF off", "mycall AB1C"}));
    EXPECT_TRUE(driver_->PromptSeen);
    // Asking for the mode in force again succeeds and sends nothing.
    mfj_.Forget();
    EXPECT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_TRUE(mfj_.Lines().isEmpty());
    // Listen mode records what was asked.
    driver_->SetListenMode(true);
    driver_->SetListenMode(false);
    EXPECT_FALSE(driver_->ListenMode);
    // Leaving Pactor types "Exit".
    EXPECT_FALSE(driver_->Initialize(dmClover));
    EXPECT_EQ(mfj_.Lines(), QByteArrayList{"Exit"});
}

TEST_F(MfjDriver, PactorLinkCarriesDataBothWaysAndEnds)
{
    driver_->MyCall = "AB1C";
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    mfj_.Forget();
    driver_->Connect("W1AW");
    ASSERT_TRUE(PollUntil([&] { return mfj_.Lines() == QByteArrayList{"C W1AW"} && driver_->PromptSeen; }));
    mfj_.SetConverse(true);
    mfj_.Send("*** CONNECTED to W1AW\r\n");
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsConnected; }));
    EXPECT_EQ(driver_->RemoteCall, "W1AW");

    // Data go in converse mode, paced by their echo.
    driver_->SendData("hello there\r");
    driver_->Changeover();
    ASSERT_TRUE(PollUntil([&] { return mfj_.Data() == "hello there\r\x19"; }));
    EXPECT_FALSE(mfj_.Lines().contains("K"));  // converse mode came with the link
    QByteArray received, echoed;
    ASSERT_TRUE(PollUntil([&] {
        ReadAll(received, echoed);
        return driver_->Unechoed == 0;
    }));
    EXPECT_EQ(echoed, "hello there\r");
    EXPECT_TRUE(received.isEmpty());

    // Received text that only looks like a controller line in mid-line is data.
    mfj_.Send("abc *** DISCONNECTED\r*** Calling\r");
    ASSERT_TRUE(PollUntil([&] {
        ReadAll(received, echoed);
        return driver_->LinkState == lsConnecting;
    }));
    EXPECT_EQ(received, "abc *** DISCONNECTED\r");

    // The disconnect calls the prompt with Ctrl-C and types "D"; the controller's line ends the link.
    driver_->LinkState = lsConnected;
    mfj_.Forget();
    driver_->Disconnect();
    ASSERT_TRUE(PollUntil([&] { return mfj_.Lines() == QByteArrayList{"D"}; }));
    EXPECT_TRUE(mfj_.Wire().startsWith("\x03"));
    mfj_.Send("*** DISCONNECTED\r");
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsIdle; }));
    EXPECT_FALSE(driver_->DisconnectRequested);
    EXPECT_TRUE(driver_->ControllerLog.contains("*** DISCONNECTED\r\n"));
}

TEST_F(MfjDriver, LostEchoDoesNotStopTheDataPath)
{
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    driver_->LinkState = lsConnected;
    mfj_.SetEchoLost(true);
    TLogCapture log;
    driver_->SendData(QByteArray(200, 'a'));
    driver_->SendData("next");
    ASSERT_TRUE(PollUntil([&] { return mfj_.Data().size() == 200; }));
    for (int i = 0; i < 5; ++i)
        driver_->Poll();
    EXPECT_EQ(driver_->OutputDataQueue.Count(), 1);  // held back by the missing echo
    ASSERT_TRUE(PollUntil([&] { return mfj_.Data().endsWith("next"); }));
    EXPECT_EQ(log.Count("MFJ: echo of 200 sent bytes not seen"), 1);
}

TEST_F(MfjDriver, SilentControllerIsReportedAsNotAnswering)
{
    mfj_.SetSilent(true);
    driver_->CommandTimeout = MfjMs(40);
    TLogCapture log;
    EXPECT_FALSE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmInitFailed);
    EXPECT_FALSE(driver_->IsInitialized());
    EXPECT_EQ(driver_->InitErrorText, "MFJ-1278B is not answering");
    EXPECT_EQ(log.Count("MFJ-1278B Init failed"), 1);
    EXPECT_EQ(log.Count("MFJ-1278B is not answering"), 1);
    EXPECT_GE(mfj_.Wire().count("\x03" "Exit\r"), 4);  // each try, resent within its wait
    // Commands and data before an initialisation are dropped.
    driver_->SendCommand("X");
    driver_->SendData("x");
    EXPECT_EQ(driver_->CommandQueue.Count() + driver_->OutputDataQueue.Count(), 0);
}

TEST(MfjInput, PromptsAndControllerLinesOnlyAtTheStartOfALine)
{
    TMFJControl driver("MFJ-1276");
    driver.Initialised = true;
    auto feed = [&driver](const QByteArray& bytes) {
        driver.ReceiveBuffer += bytes;
        while (driver.ReadStep()) {
        }
    };
    auto next = [&driver](int wantKind) {
        QByteArray text;
        int kind = 0;
        return driver.ReadDefaultChannel(text, kind) && kind == wantKind ? text : QByteArray("?");
    };
    driver.CommandInFlight = "MYCALL X\r";
    feed("text cmd:");
    EXPECT_FALSE(driver.PromptSeen);
    EXPECT_EQ(driver.CommandInFlight, "MYCALL X\r");
    EXPECT_EQ(next(rkProtocolData), "text ");
    EXPECT_EQ(next(rkProtocolData), "cmd:");
    feed("\rcmd:");
    EXPECT_EQ(next(rkProtocolData), "\r");
    EXPECT_TRUE(driver.PromptSeen);
    EXPECT_TRUE(driver.CommandInFlight.isEmpty());
    driver.PromptSeen = false;
    feed("cmd:");  // a bare prompt with nothing in flight
    EXPECT_FALSE(driver.PromptSeen);
    feed("p_cmd:");
    EXPECT_TRUE(driver.PromptSeen);
    // Unechoed bytes are the echo; the rest is received.
    driver.Unechoed = 3;
    feed("abcdef\r");
    QByteArray text;
    int kind = 0;
    ASSERT_TRUE(driver.ReadDefaultChannel(text, kind));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(kind, rkOwnSent);
    ASSERT_TRUE(driver.ReadDefaultChannel(text, kind));
    EXPECT_EQ(text, "def\r");
    EXPECT_EQ(kind, rkProtocolData);
    feed("*** Incoming call\r*** LINKED at 14:00\r");
    EXPECT_EQ(driver.OtherLines, "*** LINKED at 14:00\r");
}

TEST(MfjInput, UnendedInputIsPassedOnAsReceivedData)
{
    // A word without blank, ":" or CR, and a controller line or echo that never ends, are held only
    // up to the limit; every byte still reaches the received data.
    struct Case {
        const char* name;
        bool atLineStart, echoPending;
        QByteArray start;
        const char* logged;
    } const cases[] = {
        {"word", false, false, "x", nullptr},
        {"controller line", true, false, "*** LINKED", "controller line without CR"},
        {"echo", false, true, "x", "are no echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLogCapture log;
        TMFJControl driver("MFJ-1276");
        driver.Initialised = true;
        driver.AtLineStart = c.atLineStart;
        driver.EchoPending = c.echoPending;
        QByteArray sent = c.start;
        QByteArray received;
        auto feed = [&driver, &received](const QByteArray& bytes) {
            driver.ReceiveBuffer += bytes;
            while (driver.ReadStep()) {
            }
            QByteArray text;
            int kind = 0;
            while (driver.ReadDefaultChannel(text, kind)) {
                EXPECT_EQ(kind, rkProtocolData);
                received += text;
            }
        };
        feed(c.start);
        for (int i = 0; i < 48; ++i) {
            const QByteArray piece(4096, char('a' + i % 26));
            sent += piece;
            feed(piece);
            ASSERT_LE(driver.ReceiveBuffer.size(), TMFJControl::MaxHeldInput + piece.size());
        }
        sent += "\r";
        feed("\r");
        EXPECT_TRUE(driver.ReceiveBuffer.isEmpty());
        EXPECT_EQ(received.size(), sent.size());
        EXPECT_TRUE(received == sent);
        EXPECT_FALSE(driver.EchoPending);
        EXPECT_TRUE(driver.AtLineStart);
        if (c.logged) {
            EXPECT_EQ(log.Count(c.logged), 1);
        }
    }
}

TEST(MfjInput, ControllerTextKeepsItsNewestLines)
{
    TMFJControl driver("MFJ-1276");
    driver.Initialised = true;
    for (int i = 0; i < 3000; ++i) {
        driver.ReceiveBuffer += "*** LINKED at " + QByteArray::number(i) + "\r*** DISCONNECTED\r";
        while (driver.ReadStep()) {
        }
    }
    EXPECT_LE(driver.OtherLines.size(), TMFJControl::MaxControllerText);
    EXPECT_GT(driver.OtherLines.size(), TMFJControl::MaxControllerText / 2);
    EXPECT_TRUE(driver.OtherLines.startsWith("*** LINKED at "));
    EXPECT_TRUE(driver.OtherLines.endsWith("*** LINKED at 2999\r"));
    EXPECT_LE(driver.ControllerLog.size(), TMFJControl::MaxControllerText);
    EXPECT_GT(driver.ControllerLog.size(), TMFJControl::MaxControllerText / 2);
    EXPECT_TRUE(driver.ControllerLog.startsWith("*** DISCONNECTED\r\n"));
}

TEST(MfjFactory, CreatorAndFixedAnswers)
{
    InstallMFJDriverCreator();
    for (const QByteArray type : {"MFJ-1276", "mfj-1278b"}) {
        QByteArray error;
        std::unique_ptr<TDecoder> driver = CreateDriver(type, error);
        ASSERT_TRUE(driver);
        ASSERT_NE(dynamic_cast<TMFJControl*>(driver.get()), nullptr);
        EXPECT_EQ(driver->GetSupportedModes(), 3088u);
    }
    InstallDriverCreator(TDriverFamily::MFJ, {});
    TTcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    TMFJControl driver("MFJ-1276");
    ASSERT_TRUE(driver.OpenPort(peer.Description(), 0, 0, 0));
    EXPECT_EQ(driver.Port.FlowOptions, 2);  // RTS/CTS unless CTS is ignored
}

// A controller that goes from the connect command straight into converse gives no prompt for it;
// the connect is its answer, and the command is not typed again into the link as data.
TEST_F(MfjDriver, ConnectCommandAnsweredByTheConnectIsNotTypedAgain)
{
    driver_->MyCall = "AB1C";
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    mfj_.Forget();
    mfj_.SetSilent(true);  // takes the command without echo or prompt
    driver_->Connect("W1AW");
    ASSERT_TRUE(PollUntil([&] { return mfj_.Wire().contains("C W1AW\r"); }));
    mfj_.SetConverse(true);
    mfj_.SetSilent(false);
    mfj_.Send("*** CONNECTED to W1AW\r");
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsConnected; }));
    EXPECT_TRUE(driver_->CommandInFlight.isEmpty());
    QThread::msleep(400);  // past the command time-out
    driver_->SendData("hello\r");
    ASSERT_TRUE(PollUntil([&] { return mfj_.Data() == "hello\r"; }));
    EXPECT_EQ(mfj_.Wire().count("C W1AW"), 1);
}

// A controller switched off with the port still there: the command, or the Ctrl-C that calls the
// prompt, goes on being written, and after a few tries the station is told the controller is lost.
TEST_F(MfjDriver, ControllerThatStopsAnsweringIsReportedLost)
{
    struct Case {
        const char* name;
        bool atPrompt;  // the command is typed at once, else Ctrl-C calls the prompt first
        const char* repeated;
    };
    const Case cases[] = {
        {"command without prompt", true, "DD\r"},
        {"Ctrl-C without prompt", false, "\x03"},
    };
    driver_->MyCall = "AB1C";
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    driver_->CommandTimeout = MfjMs(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLogCapture log;
        driver_->HostLinkLost = false;
        driver_->PromptSeen = c.atPrompt;
        mfj_.SetSilent(true);
        mfj_.Forget();
        driver_->Disconnect();
        ASSERT_TRUE(PollUntil([&] { return driver_->HostLinkLost.load(); }));
        EXPECT_EQ(driver_->StatusText, "Modem not answering");
        EXPECT_GT(mfj_.Wire().count(c.repeated), TMFJControl::MissedAnswerLimit);
        EXPECT_EQ(log.Count("the controller is not answering"), 1);

        // Answering again, it takes the command.
        mfj_.SetSilent(false);
        mfj_.Send(driver_->PromptSeen ? "cmd:" : "\rp_cmd:");
        ASSERT_TRUE(PollUntil([&] { return driver_->CommandInFlight.isEmpty() && driver_->CommandQueue.Count() == 0; }));
    }
}
