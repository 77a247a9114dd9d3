/*
 * Tests TKAMControl in two ways. The fixture tests connect it to an emulated controller over local
 * TCP, call Initialize and then poll, since the driver takes in replies and sends its queues
 * during polls; the emulator's records show what arrived. The other tests open no port: they put
 * bytes into ReceiveBuffer, call Poll once and read the command queue or the receive queues.
 * Settings such as calls and packet parameters are made before Initialize where they must show up
 * in the setup commands.
 */
#include "KAMDriver.h"

#include "EmulatedKam.h"

#include "DecoderList.h"
#include "ModeNames.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// TDateTime counts days, so milliseconds are divided by the 86400000 of one day.
constexpr TDateTime Ms(double ms)
{
    return ms / 86400000.0;
}

// Takes the items of a channel's receive queue that have the kind.
QByteArrayList Items(TDecoder& driver, int channel, int wantKind)
{
    QByteArrayList items;
    QByteArray text;
    int kind = 0;
    // Reading takes items out, so those of another kind are lost. A test that needs two kinds from
    // one channel has to sort them in its own loop.
    while (driver.ReadChannel(0, channel, text, kind))
        if (kind == wantKind)
            items << text;
    return items;
}

// Takes the command texts waiting in the command queue.
QByteArrayList QueuedCommands(TDecoder& driver)
{
    QByteArrayList texts;
    QByteArray frame;
    // Emptying the queue means each call returns just what was queued since the last one. The cut
    // removes four header bytes and the closing FEND, five in all.
    while (driver.CommandQueue.TakeFirst(frame))
        texts << frame.mid(4, frame.size() - 5);
    return texts;
}

QByteArray StatusFrame(char port, char stream, const QByteArray& text)
{
    return KamBytes({KamFend, 'S', port, stream}) + text + KamFend;
}

// The unescaped payloads of data frames.
QByteArrayList DataPayloads(const QByteArrayList& frames)
{
    QByteArrayList payloads;
    // A data frame of five bytes has no payload and is left out, as are the channel commands the
    // emulator records in the same list.
    for (const QByteArray& frame : frames)
        if (frame.size() > 5 && frame.at(1) == 'D')
            payloads << KamUnescape(frame.mid(4, frame.size() - 5));
    return payloads;
}

// Holds the emulator and the driver under test. Members are destroyed in reverse order, so the
// driver goes before the emulator, whose destructor joins its serving thread.
class KamDriver : public ::testing::Test
{
protected:
    // Starts the emulator with the given fault and opens the driver on it; no command is set up
    // yet. A test changes CommandTimeout after this call, because the value is set here.
    void Start(const QByteArray& type, TEmulatedKam::Fault fault = TEmulatedKam::Fault::None,
               const QByteArray& faultCommand = QByteArray())
    {
        driver_ = std::make_unique<TKAMControl>(type);
        driver_->CommandTimeout = Ms(1000);  // the waits for a whole group of commands
        driver_->FailedStartPauseMs = 5;
        driver_->LeaveFaxPauseMs = 30;
        // The emulator has to listen before the driver opens a connection to it.
        ASSERT_TRUE(kam_.Start(fault, faultCommand));
        ASSERT_TRUE(driver_->OpenPort(kam_.Description(), 0, 0, 0));
    }
    // Polls as the owning window does until `done` holds (two seconds at most).
    template <typename Done>
    bool PollUntil(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before the first poll, so one that already holds costs no poll.
        // Use WaitFor of the emulator instead where the driver has already sent its bytes and just
        // the other thread must catch up.
        while (!done()) {
            if (timer.elapsed() > 2000)
                return false;
            driver_->Poll();
            driver_->PollPacketStatus();
            QThread::msleep(2);
        }
        return true;
    }

    TEmulatedKam kam_;
    std::unique_ptr<TKAMControl> driver_;
};

}  // namespace

// Checks the whole setup sequence of a controller that answers at its first prompt. The order
// matters: fixed settings, then the startup command, tones, call, monitor and at last the mode
// command. XFLOW OFF and MYPT each belong in the list twice.
TEST_F(KamDriver, StartsAtThePromptAndSetsUpPactor)
{
    Start("KAM");
    TLogCapture log;
    // The tones lie 100 either side of the center: 2100 gives MARK 2000 and SPACE 2200.
    driver_->CenterTone = 2100;
    driver_->MyCall = "AA1BB";
    driver_->StartupCommands.Add("BEACON EVERY 0");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmPactor1);
    EXPECT_TRUE(driver_->IsInitialized());
    EXPECT_EQ(driver_->LinkState, lsIdle);
    EXPECT_EQ(driver_->StandbyCommand, "PACTOR");
    EXPECT_EQ(kam_.TerminalWrites(), (QByteArrayList{"", "", "INTFACE HOST", "RESET"}));
    EXPECT_EQ(kam_.Commands(true),
              (QByteArrayList{"2:XFLOW OFF",     "2:ECHO ON",        "2:XMITECHO ON",  "2:TXFLOW OFF",
                              "2:XFLOW OFF",     "2:TRFLOW OFF",     "2:AUTOCR 0",     "2:AUTOLF OFF",
                              "2:CRADD OFF",     "2:MAXUSERS 10/10", "2:CRSUP OFF/OFF", "2:LFADD OFF/OFF",
                              "2:LFSUP OFF/OFF", "2:ARQID 0",        "2:ARQBBS OFF",   "2:PTHUFF ON",
                              "2:BEACON EVERY 0", "2:SHIFT MODEM",   "2:SPACE 3000",   "2:MARK 2000",
                              "2:SPACE 2200",    "2:INV OFF",        "2:MYPT AA1BB",   "2:MON OFF/OFF",
                              "2:PACTOR",        "2:MYPT AA1BB"}));
    EXPECT_EQ(log.Count("KAM initialized OK first try"), 1);
    // With nothing to send, the link is polled.
    driver_->Poll();
    EXPECT_TRUE(kam_.WaitFor([&] { return kam_.LinkPolls() > 0; }));
}

// The model differences show in the commands: port 1, PMODE PACKET first, single values in place
// of pairs, and no SHIFT MODEM.
TEST_F(KamDriver, Kam98ComesToThePromptAfterCtrlC)
{
    Start("KAM-98", TEmulatedKam::Fault::NeedsCtrlC);
    driver_->CommandTimeout = Ms(400);  // the unanswered first prompt costs half of it
    // Center 1700 gives MARK 1600 and SPACE 1800.
    driver_->CenterTone = 1700;
    driver_->RadioMode = 2;  // USB: inverted tones
    driver_->ListenMode = true;
    driver_->MyCall = "K9XYZ";
    ASSERT_TRUE(driver_->Initialize(dmPactor));
    EXPECT_EQ(driver_->Mode, dmPactor);
    // The emulator records the first empty line although it leaves it unanswered. Ctrl-C X wakes
    // it, and the driver then sends a fresh empty line before it asks for host mode.
    EXPECT_EQ(kam_.TerminalWrites(), (QByteArrayList{"", "^CX", "", "INTFACE HOST", "RESET"}));
    EXPECT_EQ(kam_.Commands(true),
              (QByteArrayList{"1:PMODE PACKET", "1:XFLOW OFF",   "1:ECHO ON",     "1:XMITECHO ON", "1:TXFLOW OFF",
                              "1:XFLOW OFF",    "1:TRFLOW OFF",  "1:AUTOCR 0",    "1:AUTOLF OFF",  "1:CRADD OFF",
                              "1:MAXUSERS 10",  "1:CRSUP OFF",   "1:LFADD OFF",   "1:LFSUP OFF",   "1:ARQID 0",
                              "1:ARQBBS OFF",   "1:PTHUFF ON",   "1:SPACE 3000",  "1:MARK 1600",   "1:SPACE 1800",
                              "1:INV ON",       "1:MYPT K9XYZ",  "1:MON ON",      "1:PACTOR",      "1:MYPT K9XYZ"}));
}

// A controller left in host mode answers no prompt, so the driver finds it by the reply to the
// status request, the first command in the list. The emulator drops the prompt bytes because they
// hold no FEND, which leaves its terminal record empty.
TEST_F(KamDriver, Kpc3InHostModeSetsUpPacketChannels)
{
    Start("KPC-3", TEmulatedKam::Fault::StartInHost);
    driver_->CommandTimeout = Ms(400);  // both unanswered prompts cost half of it
    driver_->MyCall = "AA1";
    driver_->PacketChannelCount = 2;
    driver_->SetChannelMyCall(1, "CH1");  // not in packet mode yet: only stored
    TPacketParams& params = driver_->PacketParams1;
    // The times are in milliseconds and each command has its own unit: 500 becomes TX 50, 100
    // becomes SL 10, 5000 becomes FR 5 and 300000 becomes CH 30.
    params.TxDelay = 500;
    params.SlotTime = 100;
    params.Persistence = 63;
    params.FrackTime = 5000;
    params.CheckTime = 300000;
    params.MaxFrames = 4;
    params.MaxTries = 10;
    // Above 128 the level is 256 plus (300 - 128) / 15.7 rounded, 256 + 11, hence XM 267.
    params.TxLevel = 300;
    ASSERT_TRUE(driver_->Initialize(dmPacket));
    EXPECT_EQ(driver_->Mode, dmPacket);
    EXPECT_TRUE(kam_.TerminalWrites().isEmpty());
    EXPECT_EQ(kam_.Commands(true),
              (QByteArrayList{"1:S",          "1:XFLOW OFF", "1:ECHO ON",  "1:TXFLOW OFF", "1:XFLOW OFF",
                              "1:TRFLOW OFF", "1:AUTOLF OFF", "1:MAXUSERS 10", "1:CRSUP OFF", "1:LFADD OFF",
                              "1:LFSUP OFF",  "1:USERS 2",   "1:FR 5",     "1:TX 50",      "1:SL 10",
                              "1:PE 63",      "1:CH 30",     "1:HB 1200",  "1:MAX 4",      "1:RET 10",
                              "1:XM 267",     "1:M OFF"}));
    // The channels' calls reach the controller although the channels are idle.
    ASSERT_TRUE(PollUntil([&] { return kam_.Frames().size() >= 2; }));
    // Channel 1 has its stored call, channel 2 falls back to MyCall. The literals are split after
    // \xC0 because the C that follows is a hex digit and would be read as part of the escape.
    EXPECT_EQ(kam_.Frames(), (QByteArrayList{"\xC0" "C1AMY CH1" "\xC0", "\xC0" "C1BMY AA1" "\xC0"}));
    EXPECT_EQ(driver_->Channels[1].LinkState, lsIdle);
    EXPECT_EQ(driver_->Channels[2].LinkState, lsIdle);
    EXPECT_EQ(driver_->MostFreeBytes, 3800);
    EXPECT_TRUE(driver_->EnterPacketMode("AA1"));  // already there: nothing sent
    EXPECT_FALSE(QueuedCommands(*driver_).contains("USERS 2"));
}

// The silent emulator still records what it receives, so the wire shows each step of an attempt:
// empty line, Ctrl-C X, status request, and the last text, which is counted to prove three
// attempts.
TEST_F(KamDriver, SilentControllerFailsAfterThreeAttempts)
{
    Start("KAM", TEmulatedKam::Fault::Silent);
    driver_->CommandTimeout = Ms(150);
    TLogCapture log;
    EXPECT_FALSE(driver_->Initialize(dmPactor1));
    EXPECT_EQ(driver_->Mode, dmInitFailed);
    EXPECT_FALSE(driver_->IsInitialized());
    EXPECT_EQ(log.Count("KAM Init failed"), 1);
    // Initialize can return while the last bytes are still on their way to the emulator's thread.
    ASSERT_TRUE(kam_.WaitFor([&] { return kam_.Wire().count("*H81RKI\r") == 3; }));
    const QByteArray wire = kam_.Wire();
    EXPECT_TRUE(wire.startsWith("\r\x03X\xC0" "C20S" "\xC0"));
    // The unanswered status request is not resent for ever.
    EXPECT_TRUE(driver_->CommandInFlight.isEmpty());
    // Forty polls 5 ms apart last at least 200 ms, longer than the 150 ms timeout, so a request
    // still held as unanswered would be sent again within the loop.
    const qsizetype requests = kam_.Wire().count("C20S");
    for (int i = 0; i < 40; ++i) {
        driver_->Poll();
        QThread::msleep(5);
    }
    EXPECT_EQ(kam_.Wire().count("C20S"), requests);
}

// Follows one Pactor link from the call through data in both directions to its end. Each step
// relies on the state the one before it left, so the order cannot be changed.
TEST_F(KamDriver, PactorLinkCarriesDataAndEnds)
{
    Start("KAM");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    // Clears the setup commands from the record, so that the exact comparisons below see just what
    // the link causes.
    kam_.Forget();

    driver_->Connect("W1AW");
    EXPECT_EQ(driver_->LinkState, lsConnecting);
    EXPECT_EQ(driver_->RemoteCall, "W1AW");
    ASSERT_TRUE(PollUntil([&] { return kam_.Commands() == QByteArrayList{"PACTOR W1AW"}; }));
    EXPECT_EQ(kam_.Immediates(), "X");  // before the connect command

    // 'H' means Pactor 1, phase 2 means connected and flag 0x20 gives direction 1. The length must
    // be passed: the last byte is zero, and without it the array would end after three bytes.
    kam_.SetLinkStatus(QByteArray("H\x02\x20\x00", 4));
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsConnected; }));
    EXPECT_EQ(driver_->LinkSubmode, lmPactor1);
    EXPECT_EQ(driver_->DirectionCode, 1);

    // 600 bytes leave in frames of 254, 254 and 92 once the buffer report came.
    QByteArray data(600, 'p');
    // One special byte falls in the first part and one in the second. The parts are 254 bytes long
    // after unescaping, which shows that data are cut before they are escaped.
    data[10] = char(0xC0);
    data[300] = char(0xDB);
    driver_->SendData(data);
    // Checked before a poll can take a part out of the queue.
    EXPECT_EQ(driver_->OutputDataQueue.Count(), 3);
    ASSERT_TRUE(PollUntil([&] { return DataPayloads(kam_.Frames()).size() == 3; }));
    const QByteArrayList parts = DataPayloads(kam_.Frames());
    EXPECT_EQ(parts[0].size(), 254);
    EXPECT_EQ(parts[1].size(), 254);
    EXPECT_EQ(parts[2].size(), 92);
    EXPECT_EQ(parts.join(), data);
    EXPECT_TRUE(kam_.Frames()[0].startsWith("\xC0" "D20"));
    EXPECT_GE(kam_.Commands().count("S"), 1);

    // Received and echoed data reach the Pactor channel.
    kam_.Send(KamDataFrame('2', '0', "hello\xC0") + KamBytes({KamFend, 'E', '2', '0'}) + "sent" + KamFend);
    // Both kinds come from one queue and reading removes them, so a single loop sorts them.
    // Whatever is not protocol data lands in echoed, so the exact comparison would also show a
    // stray item of another kind.
    QByteArrayList received, echoed;
    ASSERT_TRUE(PollUntil([&] {
        QByteArray text;
        int kind = 0;
        while (driver_->ReadDefaultChannel(text, kind))
            (kind == rkProtocolData ? received : echoed) << text;
        return !echoed.isEmpty();
    }));
    EXPECT_EQ(received, QByteArrayList{"hello\xC0"});
    EXPECT_EQ(echoed, QByteArrayList{"sent"});

    // The buffer has not reported itself empty yet: the disconnect waits for it.
    driver_->Disconnect();
    EXPECT_TRUE(driver_->DisconnectPending);
    EXPECT_EQ(driver_->LinkState, lsDisconnecting);
    EXPECT_EQ(kam_.Immediates(), "X");
    // A due time of 0 has long passed, so the next polls request the status at once. The
    // emulator's report of 3800 then lets the waiting disconnect go out as 'D'.
    driver_->NextStatusRequest = 0;
    ASSERT_TRUE(PollUntil([&] { return kam_.Immediates() == "XD"; }));
    EXPECT_FALSE(driver_->DisconnectPending);

    // A second request flushes and aborts.
    driver_->Disconnect();
    // Nothing polls here, so Disconnect itself must send both codes. The literal is split because
    // the A would otherwise be read as a third hex digit of \x18.
    EXPECT_TRUE(kam_.WaitFor([&] { return kam_.Immediates() == QByteArray("XD\x18" "A"); }));

    // The status text ends the link even with no link-status answers.
    kam_.SetLinkStatus(QByteArray());
    // With the old status bytes still set, a later poll answer with phase 2 would decode as
    // connected again.
    kam_.Send(StatusFrame('2', '0', "*** DISCONNECTED"));
    ASSERT_TRUE(PollUntil([&] { return driver_->LinkState == lsIdle; }));
    EXPECT_FALSE(driver_->Outgoing);
    EXPECT_FALSE(driver_->DisconnectRequested);
    // The end of the link adds one more flush, the last \x18.
    ASSERT_TRUE(kam_.WaitFor([&] { return kam_.Immediates() == QByteArray("XD\x18" "A\x18"); }));

    // Data waiting while the Pactor link is idle are dropped.
    driver_->SendData("late");
    driver_->Poll();
    EXPECT_EQ(driver_->OutputDataQueue.Count(), 0);
}

TEST_F(KamDriver, UnansweredCommandIsResent)
{
    Start("KAM", TEmulatedKam::Fault::MuteCommand, "MYPT X9");
    // Setup gets through because the muted text is the new call, which is not sent before
    // SetMyCall below.
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    driver_->CommandTimeout = Ms(300);
    TLogCapture log;
    kam_.Forget();
    driver_->SetMyCall("X9");
    // The emulator records a muted command before it withholds the reply, so two entries mean one
    // resend.
    ASSERT_TRUE(PollUntil([&] { return kam_.Commands().count("MYPT X9") >= 2; }));
    EXPECT_GE(driver_->TimeoutCount, 1);
    // The unanswered frame stays in flight whole, ready to be sent again.
    EXPECT_EQ(driver_->CommandInFlight, "\xC0" "C20MYPT X9" "\xC0");
    // The log shows the first five bytes of the frame: FEND, 'C', '2', '0' and the 'M' of MYPT.
    EXPECT_GE(log.Count("Timeout in ProcessCommandQueue... resend [C0][43][32][30][4D]"), 1);
}

// The counts are those of a setup without echoes, where XFLOW OFF and MYPT also occur twice. A
// higher count would mean that an echo had upset the pairing of commands and replies and caused a
// resend.
TEST_F(KamDriver, EchoedCommandIsNotItsReply)
{
    Start("KAM", TEmulatedKam::Fault::EchoCommands);
    driver_->MyCall = "AA1";
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    const QByteArrayList commands = kam_.Commands();
    EXPECT_EQ(commands.count("XFLOW OFF"), 2);
    EXPECT_EQ(commands.count("ECHO ON"), 1);
    EXPECT_EQ(commands.count("MYPT AA1"), 2);
}

TEST_F(KamDriver, PacketChannelsConnectSendAndDisconnect)
{
    Start("KAM");
    driver_->MyCall = "AA1";
    driver_->PacketChannelCount = 2;
    ASSERT_TRUE(driver_->Initialize(dmPacket));
    // Both channel commands must have arrived before Forget, or they would turn up among the
    // frames compared below.
    ASSERT_TRUE(PollUntil([&] { return kam_.Frames().size() == 2; }));  // the channels' MY commands
    EXPECT_EQ(driver_->MostFreeBytes, 3800);
    kam_.Forget();

    // The call is put in capitals, "via" becomes "v" and the comma a blank. In the expected frame
    // the first C is the frame type, 1A the port and stream, and the next C the connect command.
    driver_->ConnectChannel(1, 1, "w1aw via digi1,digi2");
    EXPECT_EQ(driver_->Channels[1].LinkState, lsConnecting);
    ASSERT_TRUE(PollUntil([&] { return !kam_.Frames().isEmpty(); }));
    EXPECT_EQ(kam_.Frames(), QByteArrayList{"\xC0" "C1AC W1AW v DIGI1 DIGI2" "\xC0"});

    kam_.Send(StatusFrame('1', 'A', "*** CONNECTED to W1AW"));
    ASSERT_TRUE(PollUntil([&] { return driver_->Channels[1].LinkState == lsConnected; }));
    EXPECT_EQ(driver_->Channels[1].RemoteCall, "W1AW");

    // Parts of the packet length (120 when none is set); an idle channel's data are dropped.
    driver_->SendChannelData(1, 2, "lost");
    // 300 bytes make parts of 120, 120 and 60.
    const QByteArray data(300, 'd');
    driver_->SendChannelData(1, 1, data);
    ASSERT_TRUE(PollUntil([&] { return DataPayloads(kam_.Frames()).size() == 3; }));
    // The extra polls give data for the idle channel 2 a chance to go out by mistake. The count of
    // 4 is the connect command and three data frames.
    for (int i = 0; i < 10; ++i)
        driver_->Poll();
    const QByteArrayList frames = kam_.Frames();
    ASSERT_EQ(frames.size(), 4);
    EXPECT_TRUE(frames[1].startsWith("\xC0" "D1A"));
    EXPECT_EQ(DataPayloads(frames), (QByteArrayList{data.left(120), data.mid(120, 120), data.mid(240)}));
    // Each part sent also comes back to the channel as an own-sent item, cut in the same places.
    EXPECT_EQ(Items(*driver_, 1, rkOwnSent), (QByteArrayList{data.left(120), data.mid(120, 120), data.mid(240)}));

    kam_.Send(KamDataFrame('1', 'B', "to two"));
    // The queue pointer is tested first, as a channel may have no receive queue yet.
    ASSERT_TRUE(PollUntil([&] { return driver_->ChannelReceiveQueue(2) && driver_->ChannelReceiveQueue(2)->Count(); }));
    EXPECT_EQ(Items(*driver_, 2, rkProtocolData), QByteArrayList{"to two"});

    // Both disconnects reach the controller although the channel is idle at once.
    driver_->DisconnectChannelNow(1, 1);
    EXPECT_EQ(driver_->Channels[1].LinkState, lsIdle);
    // Six frames are the four from before and the two disconnects; mid(4) skips the old ones.
    ASSERT_TRUE(PollUntil([&] { return kam_.Frames().size() == 6; }));
    EXPECT_EQ(kam_.Frames().mid(4), (QByteArrayList{"\xC0" "C1AD" "\xC0", "\xC0" "C1AD" "\xC0"}));
}

// Fax runs on port 1 while the command port is '2' again afterwards. The emulator sends no reply
// to WEFAX, so the driver must not keep that command in flight or it would time out and resend it.
TEST_F(KamDriver, FaxModeUsesThePacketPortAndLeavesWithCtrlC)
{
    Start("KAM");
    ASSERT_TRUE(driver_->Initialize(dmFax));
    EXPECT_EQ(driver_->Mode, dmFax);
    // Without a reply to wait for, Initialize can return before the emulator has recorded the
    // command.
    ASSERT_TRUE(kam_.WaitFor([&] { return kam_.Commands().contains("WEFAX 3600"); }));
    // The first 16 commands are the fixed setup, the same as for Pactor up to PTHUFF ON.
    EXPECT_EQ(kam_.Commands(true).mid(16),
              (QByteArrayList{"1:MARK 1500", "1:SPACE 2300", "1:MAXUSERS 0/1", "1:WEFAX 3600"}));
    EXPECT_TRUE(driver_->CommandInFlight.isEmpty());
    EXPECT_EQ(driver_->CommandPort, '2');

    kam_.Forget();
    // Ctrl-C has to come before the restoring commands: until it arrives, the emulator throws away
    // what it receives in fax mode.
    EXPECT_EQ(driver_->LeaveMode(), 1);
    EXPECT_EQ(driver_->Mode, dmNone);
    EXPECT_EQ(kam_.TerminalWrites(), QByteArrayList{"^C"});
    EXPECT_EQ(kam_.Commands(true), (QByteArrayList{"2:MARK 1600", "2:SPACE 1800", "2:MAXUSERS 10/10"}));
}

TEST_F(KamDriver, ClearStateSendsShutdownCommandsAndLeavesHostMode)
{
    Start("KAM");
    ASSERT_TRUE(driver_->Initialize(dmPactor1));
    ASSERT_TRUE(kam_.InHost());
    driver_->ShutdownCommands.Add("BEACON EVERY 0");
    kam_.Forget();
    driver_->ClearState();
    // The shutdown command must go out before the 'q' code, since after it the controller no
    // longer reads frames.
    EXPECT_FALSE(driver_->IsInitialized());
    EXPECT_EQ(driver_->LinkState, lsNone);
    EXPECT_EQ(kam_.Commands(), QByteArrayList{"BEACON EVERY 0"});
    // Leaving host mode is not answered, so the test waits until the emulator has seen the code.
    ASSERT_TRUE(kam_.WaitFor([&] { return !kam_.InHost(); }));
    EXPECT_TRUE(kam_.Immediates().endsWith('q'));
}

// --- Without a controller: what the driver queues and how it reads frames ----------------------

TEST(KamDriverState, ClosedPortIsRefused)
{
    // Nothing is opened here. A refused start leaves the mode at dmNone, unlike failed attempts on
    // an open port, which set dmInitFailed, and LeaveMode then has nothing to leave and returns 0.
    TKAMControl driver("KAM");
    TLogCapture log;
    EXPECT_FALSE(driver.Initialize(dmPactor1));
    EXPECT_EQ(driver.InitErrorText, "InitFaxMode called with port not open");
    EXPECT_EQ(driver.Mode, dmNone);
    EXPECT_EQ(log.Count("InitFaxMode called with port not open"), 1);
    EXPECT_EQ(driver.LeaveMode(), 0);
}

TEST(KamDriverState, SettingsBecomeCommandsPerModeAndModel)
{
    struct Case {
        QByteArray type;
        QByteArray listenOn;
    } models[] = {{"KAM", "MON ON/OFF"}, {"KAM-98", "MON ON"}, {"KPC-3", "MON ON/OFF"}, {"KAM-XL", "MON ON/OFF"}};
    for (const Case& c : models) {
        SCOPED_TRACE(c.type.constData());
        TKAMControl driver(c.type);
        // Just the KAM-98 takes the single form. The KPC-3 gets the pair form here although its
        // other settings are single values. The command is queued even with no mode set.
        driver.SetListenMode(true);
        EXPECT_EQ(QueuedCommands(driver), QByteArrayList{c.listenOn});
    }

    TKAMControl driver("KAM");
    driver.SetMyCall("AA1");  // no mode: stored only
    EXPECT_TRUE(QueuedCommands(driver).isEmpty());
    // GTor needs the call in two commands, MYPT and MYGT. Once the link is connected a new call is
    // stored but not sent.
    driver.Mode = dmGTor;
    driver.SetMyCall("BB2");
    EXPECT_EQ(QueuedCommands(driver), (QByteArrayList{"MYPT BB2", "MYGT BB2"}));
    driver.LinkState = lsConnected;
    driver.SetMyCall("CC3");
    EXPECT_TRUE(QueuedCommands(driver).isEmpty());
    EXPECT_EQ(driver.MyCall, "CC3");

    driver.Mode = dmAmtor;
    driver.LinkState = lsIdle;
    driver.SetSelcal("K1ABC");
    driver.SetAnswerback("K1ABC BOAT");
    // MakeSelcal supplies the expected text, so this checks the command and not how a selcal is
    // formed.
    EXPECT_EQ(QueuedCommands(driver), (QByteArrayList{"MYS " + MakeSelcal("K1ABC"), "WT K1ABC BOAT"}));

    // The second call repeats the value and queues nothing, hence two commands for three calls.
    driver.SetCompression(true);
    driver.SetCompression(true);
    driver.SetCompression(false);
    EXPECT_EQ(QueuedCommands(driver), (QByteArrayList{"PTHUFF OFF", "PTHUFF ON"}));
    driver.SendCommand(QByteArray());
    EXPECT_EQ(driver.CommandQueue.Count(), 0);

    // Channel commands stay within the channel count; a radio port sets the packet port.
    driver.PacketChannelCount = 10;
    // Channel 11 is past the count, 0 is below the first channel and the third text is empty, so
    // none of the three is queued.
    driver.SendChannelCommand(2, 11, "MY X");
    driver.SendChannelCommand(2, 0, "MY X");
    driver.SendChannelCommand(2, 3, QByteArray());
    EXPECT_EQ(driver.OutputDataQueue.Count(), 0);
    driver.SendChannelCommand(2, 10, "MY X");
    // Channel 10 is 'A' + 9, the letter J.
    EXPECT_EQ(driver.OutputDataQueue.Get(0), "\xC0" "C2JMY X" "\xC0");
    EXPECT_EQ(driver.PacketPort, '2');
}

TEST(KamDriverState, ReadsRepliesAndStatusTexts)
{
    TKAMControl driver("KAM");
    // The reply and status texts reach the receive queue as link messages while this is on, and
    // the checks below read them there.
    driver.ShowLinkMessages = true;
    auto feed = [&driver](const QByteArray& bytes) {
        driver.ReceiveBuffer += bytes;
        driver.Poll();
    };

    // An echo of the pending command is not its reply; the next command frame is.
    driver.CommandInFlight = KamCommandFrame('2', '0', "XFLOW OFF");
    // A send time of now keeps the poll from treating the command as timed out.
    driver.CommandSentTime = ProgramNow();
    feed(driver.CommandInFlight);
    EXPECT_FALSE(driver.CommandInFlight.isEmpty());
    feed(KamCommandFrame('2', '0', QByteArray()));
    EXPECT_TRUE(driver.CommandInFlight.isEmpty());
    EXPECT_EQ(Items(driver, driver.PactorChannel, rkLinkMessage), QByteArrayList{"reply=ok\r\n"});

    // "DISCONNECTED" ends a Pactor link; it is not read as "CONNECTED".
    driver.Mode = dmPactor1;
    driver.LinkState = lsConnected;
    // Both flags are set by hand, so that the status text must be what clears them.
    driver.Outgoing = true;
    driver.DisconnectPending = true;
    feed(StatusFrame('2', '0', "*** DISCONNECTED"));
    EXPECT_EQ(driver.LinkState, lsIdle);
    EXPECT_FALSE(driver.Outgoing);
    EXPECT_FALSE(driver.DisconnectPending);
    EXPECT_EQ(Items(driver, driver.PactorChannel, rkLinkMessage), QByteArrayList{"*** DISCONNECTED\r\n"});
    feed(StatusFrame('2', '0', "*** CONNECTED to K2XYZ"));
    EXPECT_EQ(driver.LinkState, lsConnected);
    EXPECT_EQ(driver.RemoteCall, "K2XYZ");
    feed(StatusFrame('2', '0', "CALLING W1AW"));
    EXPECT_EQ(driver.LinkState, lsConnecting);

    // In packet mode the texts move the frame's channel; link-status answers are ignored.
    driver.Mode = dmPacket;
    driver.LinkState = lsIdle;
    // The '>' is no part of the call and is dropped from RemoteCall, while the link message keeps
    // the text as received.
    feed(StatusFrame('1', 'B', "*** CONNECTED to K1ABC>"));
    EXPECT_EQ(driver.Channels[2].LinkState, lsConnected);
    EXPECT_EQ(driver.Channels[2].RemoteCall, "K1ABC");
    feed(StatusFrame('1', 'A', "CALLING W1AW"));
    EXPECT_EQ(driver.Channels[1].LinkState, lsConnecting);
    EXPECT_TRUE(driver.Channels[1].Outgoing);
    EXPECT_EQ(Items(driver, 2, rkLinkMessage), QByteArrayList{"*** CONNECTED to K1ABC>\r\n"});
    // The status bytes begin right after the port character, where other frames have their stream.
    // Phase 2 would mean connected, so an idle link shows that the answer was ignored; it still
    // ends the outstanding poll.
    feed(KamBytes({KamFend, '?', '2', 'H', '\x02', '\x00', '\x00', KamFend}));
    EXPECT_EQ(driver.LinkState, lsIdle);
    EXPECT_FALSE(driver.LinkPollOutstanding);
    // Packet mode takes the number before the slash. As the first report in this test it also sets
    // MostFreeBytes.
    feed(KamCommandFrame('1', '0', "FREE BYTES 1500/3800"));
    EXPECT_EQ(driver.FreeBytes, 1500);
    EXPECT_EQ(driver.MostFreeBytes, 1500);

    // FREESIG in Sitor, forgotten after five poll intervals without a report.
    driver.Mode = dmSitor;
    // Five intervals of 10 ms are over well within the 80 ms sleep below.
    driver.PollInterval = Ms(10);
    EXPECT_EQ(driver.GetStatusClass(), 2);
    feed(StatusFrame('2', '0', "FREESIG"));
    EXPECT_EQ(driver.GetStatusClass(), 3);
    EXPECT_EQ(driver.StatusCode, 9);
    QThread::msleep(80);
    // Forgetting the report happens in this poll, not in Poll or GetStatusClass.
    driver.PollPacketStatus();
    EXPECT_EQ(driver.GetStatusClass(), 2);
    driver.Mode = dmPactor1;
    EXPECT_EQ(driver.GetStatusClass(), 0);
}

// Frames that come faster than the polls are all taken in one poll; a frame opened and never ended
// is dropped once it passes the buffer limit (it stayed whole and grew without end), and reading
// goes on at the next frame.
TEST(KamDriverState, EveryWholeFrameIsTakenAndAnUnendedOneDropped)
{
    TKAMControl driver("KAM");
    driver.Mode = dmPactor1;
    QByteArray frames;
    for (int i = 0; i < 50; ++i)
        frames += KamDataFrame('2', '0', QByteArray::number(i));
    driver.ReceiveBuffer = frames;
    // One call must take the 50 frames; a driver that took one per poll would leave 49 in the
    // buffer.
    driver.Poll();
    EXPECT_TRUE(driver.ReceiveBuffer.isEmpty());
    QByteArrayList items = Items(driver, driver.PactorChannel, rkProtocolData);
    ASSERT_EQ(items.size(), 50);
    EXPECT_EQ(items.last(), "49");

    // The frame has no closing FEND, so TakeKamFrame never cuts it and the size limit alone can
    // remove it.
    driver.ReceiveBuffer = KamBytes({KamFend, 'D', '2', '0'}) + QByteArray(70000, 'x');
    driver.Poll();
    EXPECT_TRUE(driver.ReceiveBuffer.isEmpty());
    // This is the rest of the dropped frame. Its closing FEND and the opening one of the next
    // frame form a run that counts as one start, and the bytes before it leave with the frame.
    driver.ReceiveBuffer = QByteArray(100, 'x') + KamFend + KamDataFrame('2', '0', "next");
    driver.Poll();
    items = Items(driver, driver.PactorChannel, rkProtocolData);
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.last(), "next");
}

TEST(KamFactory, CreatorAndFixedAnswers)
{
    InstallKAMDriverCreator();
    // The types are found in any mix of capitals, and ModemType keeps the text just as it was
    // given.
    for (const QByteArray type : {"KAM", "kam+", "KAM-98", "KPC-3", "Kam-XL"}) {
        SCOPED_TRACE(type.constData());
        QByteArray error;
        std::unique_ptr<TDecoder> driver = CreateDriver(type, error);
        ASSERT_TRUE(driver);
        EXPECT_TRUE(error.isEmpty());
        // The factory returns the base class; the cast proves which driver was made.
        auto* kam = dynamic_cast<TKAMControl*>(driver.get());
        ASSERT_NE(kam, nullptr);
        EXPECT_EQ(kam->ModemType, type);
        EXPECT_TRUE(driver->SupportsBinaryTransfer());
        EXPECT_EQ(driver->GetSupportedModes(), 0x101E10u);  // P1, GTor, Amtor, Sitor, Packet, Longpath
        EXPECT_TRUE(driver->HasRadioPort(1));
        EXPECT_FALSE(driver->HasRadioPort(2));
        EXPECT_FALSE(driver->IsInitialized());
    }
    // The creator table outlives the test, so the entry is emptied again for the tests that
    // follow.
    InstallDriverCreator(TDriverFamily::KAM, {});
}
