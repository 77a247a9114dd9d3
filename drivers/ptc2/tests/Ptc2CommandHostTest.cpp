/*
 * Runs the driver's operations in host mode against the emulated modem and compares the frames
 * that arrive there with expected lists. HostDriver switches a ready driver over and wipes the
 * modem's record, the test acts on the driver, SettlePtc or PollPtcUntil gives the host thread
 * time to deliver, and ModemFrames strips the link's own polls. Frames read as "channel:text", or
 * "channel:data:bytes" for data. Reading the record without waiting first can miss frames, because
 * delivery runs on another thread.
 */
#include "Ptc2CommandSupport.h"

#include "PTC2Commands.h"

#include <algorithm>

namespace {

// A ready driver switched into host mode; the modem's record starts after the switch.
std::unique_ptr<TPTC2Control> HostDriver(TEmulatedPtc& modem)
{
    // StartHostMode needs the modem at its prompt, which ReadyPtcDriver arranges by putting it
    // into TERM 4 without a start-up dialogue.
    auto driver = ReadyPtcDriver(modem);
    driver->ShowLinkMessages = true;
    EXPECT_TRUE(driver->StartHostMode(3 * kPtcSecond));
    EXPECT_TRUE(driver->WaitForCommands(3 * kPtcSecond));
    // Forget drops the recorded lines and host frames but keeps replies set with SetHostReply, so
    // a test may set those before calling this.
    modem.Forget();
    // Reading the messages also removes them, so a later PtcLinkMessages returns just what the
    // test itself caused.
    PtcLinkMessages(*driver);
    return driver;
}

// The frames the modem received, without the link's own polls ("G" on channels 248 and above, the
// "L" queries of the data channels).
QByteArrayList ModemFrames(TEmulatedPtc& modem)
{
    QByteArrayList frames;
    for (const QByteArray& frame : modem.HostCommands()) {
        // Only the first colon splits the record: "31:data:x" gives channel 31 and the text
        // "data:x".
        const int colon = int(frame.indexOf(':'));
        const int channel = frame.left(colon).toInt();
        const QByteArray text = frame.mid(colon + 1);
        // An "L" is dropped on any channel, so a test can't use this list to check that one was
        // sent.
        if ((channel >= 248 && text.startsWith('G')) || text == "L")
            continue;
        frames << frame;
    }
    return frames;
}

// The frames on the given channels.
QByteArrayList OnChannels(const QByteArrayList& frames, std::initializer_list<int> channels)
{
    QByteArrayList result;
    for (const QByteArray& frame : frames) {
        for (int channel : channels) {
            // The colon belongs to the prefix; without it channel 3 would also match the frames of
            // channel 31.
            if (frame.startsWith(QByteArray::number(channel) + ':'))
                result << frame;
        }
    }
    return result;
}

// A substring is enough, so a message may carry other text around the part looked for.
bool AnyContains(const QByteArrayList& lines, const char* text)
{
    for (const QByteArray& line : lines)
        if (line.contains(text))
            return true;
    return false;
}

}  // namespace

TEST(Ptc2CommandHost, EachOperationSendsItsFrames)
{
    using Setup = std::function<void(TPTC2Control&)>;
    struct Case {
        // The name goes into SCOPED_TRACE and tells which row failed. An empty setup or check is
        // skipped, but the action must be set.
        const char* name;
        Setup setup;
        Setup action;
        QByteArrayList want;
        Setup check;
    };
    auto mode = [](int code, quint8 state = lsIdle) {
        // The values are captured by copy because the returned function runs long after this call
        // has ended.
        return [code, state](TPTC2Control& d) {
            d.Mode = quint8(code);
            d.LinkState = state;
        };
    };
    const Case cases[] = {
        {"connect with the number prefix",
         [](TPTC2Control& d) {
             // The prefix needs both the firmware feature and a value: with SpareValue2 at 3, "%n
             // 3" goes out between switching the identification off and the connect. The next row
             // keeps the value but not the feature, and the "%n" frame disappears.
             d.Mode = dmPactor;
             d.Version.Features.ConnectPrefix = true;
             d.SpareValue2 = 3;
         },
         [](TPTC2Control& d) { d.Connect("DK0XYZ"); }, {"31:#CWID 0", "31:%n 3", "31:C DK0XYZ"},
         [](TPTC2Control& d) { EXPECT_TRUE(d.LinkStatus.ConnectSent); }},
        {"connect without the prefix before 3.2T", [](TPTC2Control& d) {
             d.Mode = dmPactor;
             d.SpareValue2 = 3;
         },
         [](TPTC2Control& d) { d.Connect("DK0XYZ"); }, {"31:#CWID 0", "31:C DK0XYZ"}, {}},
        {"disconnect twice while connected", mode(dmPactor, lsConnected),
         [](TPTC2Control& d) {
             // The first call sends a plain "D". The second sends "%C" and then "DD", the same
             // pair a dirty disconnect sends at once.
             d.Disconnect();
             d.Disconnect();
         },
         {"31:D", "31:%C", "31:DD"}, [](TPTC2Control& d) { EXPECT_TRUE(d.LinkStatus.StatusDisconnectArmed); }},
        {"disconnect in unproto is a command", mode(dmPactor, lsUnproto), [](TPTC2Control& d) { d.Disconnect(); },
         {"31:#D"}, {}},
        {"dirty disconnect", mode(dmPactor, lsConnected), [](TPTC2Control& d) { d.DisconnectNow(); },
         {"31:%C", "31:DD"}, {}},
        {"listen", mode(dmPactor2), [](TPTC2Control& d) { d.SetListenMode(true); }, {"31:%L1"}, {}},
        {"own call and connections", mode(dmPactor2),
         [](TPTC2Control& d) {
             // Disabling replaces the call in the modem only. Enabling brings back DL2XYZ, the
             // call set here, and not the DL1ABC the driver started with.
             d.SetMyCall("DL2XYZ");
             d.SetConnectionsDisabled(true);
             d.SetConnectionsDisabled(false);
         },
         {"31:I DL2XYZ", "31:I RPCFN", "31:I DL2XYZ"},
         [](TPTC2Control& d) {
             const QByteArrayList messages = PtcLinkMessages(d);
             EXPECT_TRUE(AnyContains(messages, "<callsign set: DL2XYZ>"));
             EXPECT_TRUE(AnyContains(messages, "<connections disabled, callsign set to RPCFN>"));
             EXPECT_TRUE(AnyContains(messages, "<connections enabled, callsign set to DL2XYZ>"));
         }},
        {"pactor unproto", [](TPTC2Control& d) {
             d.Mode = dmPactor3;
             // The text becomes mode number 410, sent as "#U 410" after "#U *2"; the "#" marks a
             // terminal command passed through host mode.
             d.UnprotoParams = "p4 SL10";
         },
         [](TPTC2Control& d) { d.StartPactorUnproto(); }, {"31:#U *2", "31:#U 410"}, {}},
        {"change-over at once while sending", [](TPTC2Control& d) {
             d.Mode = dmPactor1;
             // With direction code 1 this station is sending, so "%O" leaves at once and nothing
             // stays pending.
             d.DirectionCode = 1;
         },
         [](TPTC2Control& d) { d.Changeover(); }, {"31:%O"},
         [](TPTC2Control& d) { EXPECT_FALSE(d.LinkStatus.ChangeoverPending); }},
        {"radio command over channel 253",
         [](TPTC2Control& d) {
             TPTC2Features& f = d.Version.Features;
             f.TrxChannel253 = f.TrxTypeNoVfo = f.TrxParity = true;
             // The last argument asks for RS232, which turns the Icom into type "K" with a final
             // "V", while TrxTypeNoVfo puts "-" in place of the VFO. The command bytes travel
             // unchanged as data on channel 253.
             d.RadioRequestQueue.Add(
                 TDecoder::MakeRadioRequestLine(QByteArray::fromHex("fefe58e003fd"), "", 7070, 7070, "58", "Icom",
                                                "4800", true));
         },
         [](TPTC2Control& d) { d.Poll(); },
         {"31:#TRX TY K 4800 - V", "31:#TRX PARITY 0", "31:#TRX F  7070.000",
          "253:data:" + QByteArray::fromHex("fefe58e003fd")},
         {}},
        {"spectrum request", [](TPTC2Control& d) {
             d.Mode = 14;
             d.Version.Features.SpectrumAtS = true;
         },
         [](TPTC2Control& d) {
             EXPECT_TRUE(d.RequestSpectrum());
             // The second request is made in a mode without a spectrum and must return false, so
             // the list holds a single "@s".
             d.Mode = dmPactor1;
             EXPECT_FALSE(d.RequestSpectrum());
         },
         {"31:@s"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own modem and driver, so that modes, flags and queues can't carry over
        // from the row before.
        TEmulatedPtc modem;
        auto driver = HostDriver(modem);
        if (c.setup)
            c.setup(*driver);
        c.action(*driver);
        SettlePtc(*driver);
        // The link sends the channels in turn: the order holds within a channel only.
        QByteArrayList frames = ModemFrames(modem);
        // Sorting by channel number must be stable: it gathers the channels in a fixed order and
        // leaves the sequence inside each one as it arrived. This is why the radio row lists its
        // channel 253 frame last, whenever it was sent.
        std::stable_sort(frames.begin(), frames.end(), [](const QByteArray& a, const QByteArray& b) {
            return a.left(a.indexOf(':')).toInt() < b.left(b.indexOf(':')).toInt();
        });
        EXPECT_EQ(frames, c.want);
        if (c.check)
            c.check(*driver);
    }
}

TEST(Ptc2CommandHost, ChangeoverWaitsUntilThisStationSends)
{
    TEmulatedPtc modem;
    auto driver = HostDriver(modem);
    driver->Mode = dmPactor1;
    // Direction code 2 means the other side is sending, so the change-over may only be noted, not
    // sent.
    driver->DirectionCode = 2;
    driver->Changeover();
    EXPECT_TRUE(driver->LinkStatus.ChangeoverPending);
    SettlePtc(*driver);
    EXPECT_FALSE(modem.HostCommands().contains("31:%O"));
    // The host thread sends it once this station sends; the status decoder's flag goes with it.
    driver->DirectionCode = 1;
    EXPECT_TRUE(PollPtcUntil(*driver, [&] { return modem.HostCommands().contains("31:%O"); }));
    // PollPtcUntil returns as soon as the frame is seen, without another poll, so one more is
    // needed before the pending flag can be expected to be clear.
    driver->Poll();
    EXPECT_FALSE(driver->LinkStatus.ChangeoverPending);
    SettlePtc(*driver);
    // Settling first gives a wrongly repeated "%O" time to arrive before the count.
    EXPECT_EQ(modem.HostCommands().count("31:%O"), 1);
}

TEST(Ptc2CommandHost, ScanLockFollowsTheModemsReplies)
{
    TEmulatedPtc modem;
    // The emulated modem matches replies by the whole command, so "%W" is answered with "1" while
    // the later "%W1" gets an empty reply.
    modem.SetHostReply("%W", "1");
    auto driver = HostDriver(modem);
    driver->Version.Features.ScanLockW = true;
    ASSERT_TRUE(driver->RequestScanLock());
    // 9 is neither of the two results, so the check for 1 proves that PollScanLock wrote the
    // value.
    quint8 free = 9;
    EXPECT_TRUE(PollPtcUntil(*driver, [&] { return driver->PollScanLock(free); }));
    EXPECT_EQ(free, 1);
    driver->ReleaseScanLock();
    EXPECT_TRUE(PollPtcUntil(*driver, [&] { return driver->IsOkToScan(); }));
    EXPECT_TRUE(modem.HostCommands().contains("31:%W1"));

    // Before 3.3J the carrier line answers (the emulated modem reports carrier on).
    driver->Version.Features.ScanLockW = false;
    // With no lock to ask for, the request returns false, yet the poll succeeds at once and
    // reports 0, not free. Scanning stays allowed all the same, because no lock is held.
    EXPECT_FALSE(driver->RequestScanLock());
    EXPECT_TRUE(driver->PollScanLock(free));
    EXPECT_EQ(free, 0);
    EXPECT_FALSE(driver->IsChannelFree());
    EXPECT_TRUE(driver->IsOkToScan());
}

TEST(Ptc2CommandHost, HostFaxSuspendsAndResumesItsStream)
{
    TEmulatedPtc modem;
    auto driver = HostDriver(modem);
    driver->Mode = dmFax;
    // The interval counts in days, so this is a tenth of a second.
    driver->PollInterval = 0.1 * kPtcSecond;
    ASSERT_TRUE(driver->SuspendRawMode());
    EXPECT_EQ(driver->Mode.load(), dmNone);
    EXPECT_TRUE(driver->IsBusy());
    driver->ResumeRawMode();
    SettlePtc(*driver);
    EXPECT_EQ(driver->Mode.load(), dmFax);
    EXPECT_FALSE(driver->IsBusy());
    // "@f0" comes from the suspend and "@f1" from the resume. Host mode stays on throughout,
    // unlike when the mode is left below.
    EXPECT_EQ(OnChannels(ModemFrames(modem), {31}), (QByteArrayList{"31:@f0", "31:@f1"}));
    EXPECT_TRUE(driver->HostModeActive.load());

    // Leaving the fax mode stops the stream and host mode, then finds the terminal prompt.
    modem.Forget();
    EXPECT_EQ(driver->LeaveMode(), 1);
    EXPECT_EQ(driver->Mode.load(), dmNone);
    EXPECT_FALSE(driver->HostModeActive.load());
    // The order matters: the stream stops, the transmit data are flushed, and "JHOST0" comes last
    // because the modem then returns to its terminal prompt and takes no more frames.
    EXPECT_EQ(OnChannels(ModemFrames(modem), {31}), (QByteArrayList{"31:@f0", "31:%C", "31:JHOST0"}));
}

TEST(Ptc2CommandHost, PacketModeSetsUpBothRadioPorts)
{
    TEmulatedPtc modem;
    auto driver = ReadyPtcDriver(modem);
    driver->ParseVersion(modem.version);  // PTC-IIusb 3.8d: port 1 DSP, port 2 AFSK
    driver->PacketParams1.FrackTime = 3;
    driver->PacketParams1.MaxFrames = 4;
    driver->PacketParams1.RadioBaud2 = QByteArrayLiteral("9600");
    driver->PacketParams2.TxDelay = 25;
    driver->PacketParams2.TxLevel = 10;
    driver->Channels[2].MyCall = QByteArrayLiteral("DL1ABC-2");
    // The frames are read below without settling, so Initialize must have delivered its setup by
    // the time it returns.
    ASSERT_TRUE(driver->Initialize(dmPacket));
    EXPECT_TRUE(driver->PacketMode);
    EXPECT_EQ(driver->Mode.load(), dmPacket);
    EXPECT_TRUE(driver->HostModeActive.load());
    const QByteArrayList frames = ModemFrames(modem);
    const QByteArrayList settings = OnChannels(frames, {0}).mid(0, 17);
    // The delay of 25 from PacketParams2 comes ahead of the "1200 9600" pair, whose 9600 is the
    // RadioBaud2 of PacketParams1, so the second set is sent first.
    EXPECT_EQ(settings, (QByteArrayList{"0:PR", "0:F 3", "0:@T2 0", "0:@T3 0", "0:O 4", "0:N 0", "0:T 25", "0:P 0",
                                        "0:W 0", "0:%B 1200", "0:T 0", "0:W 0", "0:P 0", "0:%B 1200 9600",
                                        "0:#PAC TXL F 500", "0:Y 10", "0:IDL1ABC"}));
    // A channel with its own call keeps it, the others up to 30 take the driver's call, and the
    // Pactor channel 31 is left alone.
    EXPECT_TRUE(frames.contains("2:IDL1ABC-2"));
    EXPECT_TRUE(frames.contains("30:IDL1ABC"));
    EXPECT_FALSE(frames.contains("31:IDL1ABC"));
    EXPECT_EQ(driver->Channels[5].LinkState, lsIdle);

    // Session data go to channel 1; leaving sends "PT".
    modem.Forget();
    driver->SendData(QByteArrayLiteral("hello"));
    driver->LeavePacketMode();
    SettlePtc(*driver);
    EXPECT_FALSE(driver->PacketMode);
    EXPECT_EQ(OnChannels(ModemFrames(modem), {0}), QByteArrayList{"0:PT"});
    EXPECT_EQ(OnChannels(ModemFrames(modem), {1}), QByteArrayList{"1:data:hello"});
}
