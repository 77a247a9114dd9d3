// HF server channels: two channels on the two ends of the local loop carry a call with a B2
// exchange both ways; activity time-outs, communication loss, the modem release and the scan
// coordination run on a test clock.

#include "HFChannel.h"
#include "HFScan.h"
#include "HFStationThreads.h"

#include "../../session/tests/FbbTestSupport.h"

#include "Decoder.h"
#include "IniFile2.h"
#include "LoopDrivers.h"
#include "Position.h"
#include "RadioControlThread.h"
#include "SessionEngine.h"
#include "StationFrequencies.h"
#include "SubTimer.h"
#include "TerminalCore.h"
#include "ThreadStringList.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr double HFTestSecond = 1.0 / 86400;

// A modem that answers from the test: link state, scan lock, host-link loss.
class THFFakeModem : public TDecoder
{
public:
    THFFakeModem() : TDecoder(QByteArrayLiteral("PTC-II")) { LinkState = lsIdle; }
    bool Initialize(int mode) override
    {
        ++Inits;
        Mode = quint8(mode == 0 ? dmPactor1 : mode);
        LinkState = lsIdle;
        return InitOk;
    }
    bool OpenPort(const QByteArray&, int, int, int) override { return (open_ = Plugged); }
    bool IsPortOpen() override { return open_; }
    void ClosePort() override
    {
        open_ = false;
        ++Closes;
    }
    bool IsPortReady() override { return true; }
    bool SupportsBinaryTransfer() override { return true; }
    TDecoderModes GetSupportedModes() override { return DecoderModeBit(dmPactor1) | DecoderModeBit(dmPactor2); }
    void Disconnect() override
    {
        ++Disconnects;
        if (IdleOnDisconnect)
            LinkState = lsIdle;
    }
    void DisconnectNow() override
    {
        ++NowDisconnects;
        LinkState = lsIdle;
    }
    void ClearState() override { ++Clears; }
    bool RequestScanLock() override { return true; }
    bool PollScanLock(quint8& answer) override
    {
        answer = 1;
        return Answers;
    }
    bool InitOk = true;
    bool Plugged = true;  // the port opens
    bool Answers = true;
    bool IdleOnDisconnect = false;
    int Inits = 0, Closes = 0, Disconnects = 0, NowDisconnects = 0, Clears = 0;

private:
    bool open_ = false;
};

// A radio thread that never runs: no command stays pending; the test sets the power readings.
class THFQuietRadio : public TRadioControlThread
{
public:
    void Resume() override {}
    bool OpenRadioPort() override { return true; }
    bool Stop() override { return true; }
    bool IsCommandPending() override { return false; }
};

class HFChannelFixture : public fbbtest::FbbStore
{
protected:
    void SetUp() override
    {
        FbbStore::SetUp();
        UserIni->WriteString(LocalLoopSection, LocalLoopFileKey, root_ + "Loop/LocalLoop.txt");
        UserIni->WriteBool("Setup", "Log Summary", true);
        savedCapture_ = CaptureFolder;
        CaptureFolder = Make("Capture/");
        for (int n = 1; n <= 2; ++n) {
            const QByteArray section = "HF Terminal-" + QByteArray::number(n);
            CommonIni->WriteString(section, "DecoderType", "Local Loop");
            CommonIni->WriteString(section, "Local Loop Port", ":57600,N,8,1");
        }
        AddSystem("Tidewick", "K1AAA");
        AddSystem("Harbour", "K2BBB");
        DefaultSystem = SystemsList->EnabledEntry(0);
    }
    void TearDown() override
    {
        one_.reset();
        two_.reset();
        radio_.reset();
        drivers_.clear();
        CaptureFolder = savedCapture_;
        FbbStore::TearDown();
    }

    void AddSystem(const QByteArray& name, const QByteArray& call)
    {
        TIniFile2 ini(root_ + "System." + name + ".ini");
        ini.WriteString("Settings", "Callsign", call);
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        entry->Callsign = call;
        entry->BBSEnable = true;
        entry->ProtocolLevel = 4;
        systems_.List().Add(std::move(entry));
    }

    // A channel on the system, holding the driver (created disabled, then given the driver).
    std::unique_ptr<THFChannel> MakeChannel(int n, const QByteArray& system, TDecoder* driver)
    {
        auto channel = std::make_unique<THFChannel>(n);
        channel->Owner = &owner_;
        channel->Create(false);
        channel->Decoder = driver;
        channel->Controls.EnabledDown = true;
        channel->SelectSystem(system);
        return channel;
    }

    // Channel one on Tidewick with a fake modem and a radio under control, scanning; null when its
    // modem does not come up.
    THFFakeModem* StartScanningChannel()
    {
        auto* modem = new THFFakeModem();
        drivers_.emplace_back(modem);
        auto* quiet = new THFQuietRadio();
        radio_.reset(quiet);
        quiet->ControlMode = 1;
        one_ = MakeChannel(1, "Tidewick", modem);
        one_->RadioThread = quiet;
        if (!TickUntil([&] { return one_->ModemInitialised; }, 30))
            return nullptr;
        one_->StationBoxChange(ScanStationName);
        one_->ScanningActive = true;
        return modem;
    }

    // Channel one on Tidewick with a fake modem, W9XYZ's allowance of 45 minutes in the time-limits
    // file (written back after links) and W9XYZ connected; null when the modem does not come up.
    THFFakeModem* ConnectCallerWithAllowance()
    {
        UserIni->WriteBool("Time Limits", "Update", true);
        if (!WriteStringToFile(LimitsFile(), "W9XYZ;45\r\n", false))
            return nullptr;
        auto* modem = new THFFakeModem();
        drivers_.emplace_back(modem);
        one_ = MakeChannel(1, "Tidewick", modem);
        if (!TickUntil([&] { return one_->ModemInitialised; }, 30))
            return nullptr;
        modem->RemoteCall = "W9XYZ";
        modem->LinkState = lsConnected;
        one_->Tick();
        return modem;
    }
    QByteArray LimitsFile() const { return root_ + "TimeLimits.txt"; }

    tUDPLoop* Loop(const QByteArray& call)
    {
        auto driver = std::make_unique<tUDPLoop>(QByteArrayLiteral("Local Loop"));
        driver->SetMyCall(call);
        drivers_.push_back(std::move(driver));
        return static_cast<tUDPLoop*>(drivers_.back().get());
    }

    // Ticks both channels 100 ms apart until the condition holds (at most the count of ticks).
    bool TickUntil(const std::function<bool()>& done, int ticks = 3000)
    {
        for (int i = 0; i < ticks; ++i) {
            if (done())
                return true;
            AdvanceTestClock(0.1);
            if (one_)
                one_->Tick();
            if (two_)
                two_->Tick();
        }
        return done();
    }

    QByteArray savedCapture_;
    QObject owner_;
    std::vector<std::unique_ptr<TDecoder>> drivers_;
    std::unique_ptr<TRadioControl> radio_;  // outlives the channels
    std::unique_ptr<THFChannel> one_, two_;
};

}  // namespace

// --- Two channels over the local loop ---------------------------------------------------------------

TEST_F(HFChannelFixture, TwoChannelsCarryACallWithB2MessagesBothWays)
{
    const QByteArray toBob = Post("1_K1AAA", "K1AAA", "K2BBB", "First", {"Hello Bob", "second line"});
    const QByteArray toAlice = Post("2_K2BBB", "K2BBB", "K1AAA", "Reply", {"Hi Alice"});
    SharedMsgList.SetField(MsgListVia, toBob, "HF.Tidewick.K2BBB");
    SharedMsgList.SetField(MsgListVia, toAlice, "HF.Harbour.K1AAA");

    one_ = MakeChannel(1, "Tidewick", Loop("K1AAA"));
    two_ = MakeChannel(2, "Harbour", Loop("K2BBB"));
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised && two_->ModemInitialised; }, 50));
    EXPECT_EQ(one_->Decoder->MyCall, "K1AAA");
    EXPECT_EQ(two_->Decoder->MyCall, "K2BBB");
    EXPECT_TRUE(one_->Engine().Echo().Text.contains("Local Loop modem initialized OK"));

    one_->Controls.StationBox.Text = "K2BBB";
    one_->ConnBtnClick();
    EXPECT_EQ(one_->Engine().Contact().RemoteCall, "K2BBB");
    EXPECT_TRUE(one_->Engine().Contact().IsCaller);
    ASSERT_TRUE(TickUntil([&] { return two_->LastLinkState == kTermConnected; }, 100));
    EXPECT_EQ(two_->Controls.Panels[2].left(17), "Connect from K1AA");
    EXPECT_EQ(two_->Status.ConnectedTo, "K1AAA");
    EXPECT_FALSE(two_->Engine().Contact().IsCaller);
    EXPECT_EQ(two_->Engine().Contact().LinkKind, "HF");
    EXPECT_EQ(two_->Engine().Contact().Channel, 2);

    // The exchange runs to its end and the link is taken down by the protocol.
    ASSERT_TRUE(TickUntil([&] {
        return one_->LastLinkState == kTermIdle && two_->LastLinkState == kTermIdle && Received("1_K1AAA") &&
               Received("2_K2BBB");
    })) << one_->Engine().Echo().Text.constData() << "\n----\n" << two_->Engine().Echo().Text.constData();

    std::unique_ptr<TMail> atBob = Received("1_K1AAA");
    ASSERT_TRUE(atBob);
    EXPECT_EQ(atBob->GetHeader("Subject"), "First");
    EXPECT_TRUE(atBob->Body.contains("Hello Bob"));
    ASSERT_TRUE(Received("2_K2BBB"));
    EXPECT_TRUE(Received("2_K2BBB")->Body.contains("Hi Alice"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, toBob), "Sent");
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, toAlice), "Sent");
    EXPECT_TRUE(Events("1_K1AAA").contains("Sent"));
    EXPECT_TRUE(Events("2_K2BBB").contains("Sent"));

    // Both links are booked in the log summary (one line per side).
    QByteArrayList summary;
    ASSERT_TRUE(ReadFileToStrings(LogsFolder + "LogSummary.txt", &summary));
    EXPECT_EQ(summary.size(), 3);
    // Each line names the channel that carried the link.
    for (int i = 1; i < summary.size(); ++i)
        EXPECT_TRUE(summary[i].mid(47, 2) == " 1" || summary[i].mid(47, 2) == " 2") << summary[i].constData();
    EXPECT_EQ(one_->Controls.Panels[2], "Disconnected");
    EXPECT_FALSE(one_->Controls.ConnectDown);
    EXPECT_TRUE(one_->Controls.SystemBox.Enabled);
}

TEST_F(HFChannelFixture, DisablingDuringALinkWaitsForTheLinkThenReleases)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    modem->LinkState = lsConnected;
    modem->RemoteCall = "W9XYZ";
    one_->Tick();
    one_->EnabledButtonClick(false);
    EXPECT_TRUE(one_->ClosePending);
    EXPECT_TRUE(one_->Decoder);
    modem->LinkState = lsIdle;
    one_->Tick();
    // The release runs across ticks and gives the modem back.
    ASSERT_TRUE(TickUntil([&] { return one_->Decoder == nullptr; }, 100));
    EXPECT_EQ(one_->Controls.Panels[1], "Modem Disabled");
    EXPECT_FALSE(one_->ModemInitialised);
}

// A call as the modem reports it keys the station records: no section brackets or control bytes.
TEST_F(HFChannelFixture, IncomingCallIsTakenAsTheRecordsTakeIt)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    modem->LinkState = lsConnected;
    modem->RemoteCall = "[W9XYZ]\x07";
    one_->Tick();
    EXPECT_EQ(one_->Engine().Contact().RemoteCall, "W9XYZ");
}

// Callers are told how long ago the station last reached the server over the Internet only when the
// program runs as a server, unless the system's settings say otherwise.
TEST_F(HFChannelFixture, SyncWarningFollowsServerModeUnlessTheSystemSetsIt)
{
    struct TCase {
        bool serverMode;
        QByteArray setting;  // the system's "Sync Warning Enabled"; empty: not set
        bool enabled;
    };
    const TCase cases[] = {{false, "", false}, {true, "", true}, {true, "0", false}, {false, "1", true}};
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    TIniFile2& ini = *SystemsList->EnabledEntry(0)->SystemIni;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.setting.constData());
        ServerMode = c.serverMode;
        if (c.setting.isEmpty())
            ini.DeleteKey("Time Limits", "Sync Warning Enabled");
        else
            ini.WriteString("Time Limits", "Sync Warning Enabled", c.setting);
        one_->PrepareContactLog(false, "W9XYZ");
        EXPECT_EQ(one_->Engine().ServerNoticeEnabled, c.enabled);
    }
    ServerMode = false;
}

// A server system mails a contact summary after each link: to the report address marked with the
// channel, the caller's locator given as latitude and longitude.
TEST_F(HFChannelFixture, ContactReportNamesTheChannelAndTheCallersPosition)
{
    TSystemsEntry* tidewick = SystemsList->EnabledEntry(0);
    tidewick->Server = true;
    tidewick->SystemIni->WriteString("Connect Report", "Send To", "op@example.org");
    tidewick->SystemIni->WriteString("Connect Report", "Send From", "station@example.org");
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    two_ = MakeChannel(2, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return two_->ModemInitialised; }, 30));
    modem->RemoteCall = "W9XYZ-7";
    modem->LinkState = lsConnected;
    two_->Tick();
    two_->Engine().Contact().RemoteLocation = "FN42";
    AdvanceTestClock(60);
    modem->LinkState = lsIdle;
    two_->Tick();

    QByteArray report;
    QDirIterator files(QString::fromLocal8Bit(root_), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray text = ReadFileToString(QFile::encodeName(files.next()));
        if (text.contains("Contact Summary: "))
            report = text;
    }
    ASSERT_FALSE(report.isEmpty());
    EXPECT_TRUE(report.contains("Subject: Contact Summary: W9XYZ-7")) << report.constData();
    EXPECT_TRUE(report.contains("To: op-2@example.org")) << report.constData();
    const QByteArray deg(1, DegreeSign);
    EXPECT_TRUE(report.contains("QTH: 42" + deg + "30.0'N 071" + deg + "00.0'W")) << report.constData();
}

TEST_F(HFChannelFixture, ReleaseWithAStuckLinkGivesUpAfterItsTimeOuts)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    modem->LinkState = lsConnected;
    one_->Tick();
    const TDateTime start = ProgramNow();
    one_->ReleaseModem();
    EXPECT_TRUE(one_->Releasing());
    EXPECT_EQ(modem->Disconnects, 1);
    // Each tick returns at once; the channel waits 15 s, disconnects again, waits 3 s, then releases.
    ASSERT_TRUE(TickUntil([&] { return !one_->Releasing(); }, 400));
    EXPECT_EQ(modem->Disconnects, 2);
    const double waited = (ProgramNow() - start) / HFTestSecond;
    EXPECT_GE(waited, 18.0);
    EXPECT_LE(waited, 19.0);
    EXPECT_EQ(one_->Decoder, nullptr);
}

// --- Time allowances -----------------------------------------------------------------------------------

// The allowance comes from the time-limits file (comments skipped, the call sign matched without
// regard to case); a caller without a line gets 999 minutes. A link across midnight is booked with
// its whole length, and a caller who runs over his allowance is left with a negative balance.
TEST_F(HFChannelFixture, TimeAllowanceIsReadAndBookedAcrossMidnight)
{
    const TDateTime midnight = 46000;
    ScopedTestClock clock(midnight - 5.0 / 1440);
    UserIni->WriteBool("Time Limits", "Update", true);
    const QByteArray file = root_ + "TimeLimits.txt";
    ASSERT_TRUE(WriteStringToFile(file, ";call;minutes;note\r\nW9XYZ;45;member\r\nK5ABC;8;member\r\n", false));
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));

    struct TCase {
        QByteArray call;
        double allowance;  // minutes
        QByteArray booked;  // the caller's line afterwards; empty: not in the file
        double seconds = 630;  // the clock's move during the link: 10.5 minutes
    };
    const TCase cases[] = {
        {"w9xyz", 45, "W9XYZ;34.50;member"},  // over midnight
        {"K5ABC", 8, "K5ABC;-2.50;member"},  // over the allowance mid-link
        {"W9XYZ-7", 999, ""},
        {"N0BODY", 999, ""},
        // The clock set back hours during the link (a GPS fix): nothing is charged, nothing credited.
        {"W9XYZ", 34.5, "W9XYZ;34.50;member", -3 * 3600.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.call.constData());
        modem->RemoteCall = c.call;
        modem->LinkState = lsConnected;
        one_->Tick();
        ASSERT_EQ(one_->LastLinkState, kTermConnected);
        EXPECT_NEAR(one_->Engine().Contact().TimeLimits.Remaining * 1440, c.allowance, 1e-6);
        AdvanceTestClock(c.seconds);
        modem->LinkState = lsIdle;
        one_->Tick();
        ASSERT_EQ(one_->LastLinkState, kTermIdle);
        QByteArrayList lines;
        ASSERT_TRUE(ReadFileToStrings(file, &lines));
        EXPECT_EQ(lines.size(), 3);
        EXPECT_EQ(lines.value(0), ";call;minutes;note");
        if (!c.booked.isEmpty()) {
            EXPECT_TRUE(lines.contains(c.booked)) << lines.join('|').constData();
        }
    }
    QByteArrayList summary;
    ASSERT_TRUE(ReadFileToStrings(LogsFolder + "LogSummary.txt", &summary));
    ASSERT_EQ(summary.size(), 6);
    // The first link ended after midnight and lasted its full 10.5 minutes.
    EXPECT_EQ(summary[1].left(19), FormatTimeStamp(true, false, midnight + 5.5 / 1440));
    EXPECT_TRUE(summary[1].contains(" 10.50 ")) << summary[1].constData();
}

// A station that keeps local time: a link across the change to summer time is charged its real 20
// minutes, not the hour the clock jumped as well, and the log summary says so.
TEST_F(HFChannelFixture, TimeAllowanceCountsRealMinutesAcrossTheChangeToSummerTime)
{
    // 01:50 CET, ten minutes before the clocks go forward to 03:00 CEST.
    ScopedTestClock clock(EncodeDateTime(2026, 3, 29, 0, 50), "Europe/Berlin", true);
    THFFakeModem* modem = ConnectCallerWithAllowance();
    ASSERT_TRUE(modem);
    AdvanceTestClock(20 * 60.0);
    modem->LinkState = lsIdle;
    one_->Tick();
    ASSERT_EQ(one_->LastLinkState, kTermIdle);
    EXPECT_EQ(ReadFileToString(LimitsFile()), QByteArrayLiteral("W9XYZ;25.00\r\n"));
    QByteArrayList summary;
    ASSERT_TRUE(ReadFileToStrings(LogsFolder + "LogSummary.txt", &summary));
    ASSERT_EQ(summary.size(), 2);
    EXPECT_TRUE(summary[1].startsWith("2026/03/29 03:1")) << summary[1].constData();
    EXPECT_TRUE(summary[1].contains(" 20.00 ")) << summary[1].constData();
}

// A call cut by the channel's release is booked as it stood, whether the window closed (the program
// ending or restarting) or the link would not end within the release's time-outs.
TEST_F(HFChannelFixture, ALinkCutByTheReleaseIsStillBooked)
{
    for (const bool windowClosed : {true, false}) {
        SCOPED_TRACE(windowClosed);
        DeleteStoredFile(LogsFolder + "LogSummary.txt");
        ASSERT_TRUE(ConnectCallerWithAllowance());
        AdvanceTestClock(10 * 60.0);
        if (windowClosed) {
            one_.reset();
        } else {
            one_->ReleaseModem();
            ASSERT_TRUE(TickUntil([&] { return !one_->Releasing(); }, 400));
            EXPECT_EQ(one_->Engine().Contact().DisconnectStatus, "manual");
        }
        // Charged the call's ten minutes (and the 18 s the release waited for a link that would not end).
        const QByteArray booked = ReadFileToString(LimitsFile());
        ASSERT_TRUE(booked.startsWith("W9XYZ;")) << booked.constData();
        const double left = booked.mid(6).trimmed().toDouble();
        EXPECT_LE(left, 35.0);
        EXPECT_GE(left, windowClosed ? 35.0 : 34.6);
        QByteArrayList summary;
        ASSERT_TRUE(ReadFileToStrings(LogsFolder + "LogSummary.txt", &summary));
        ASSERT_EQ(summary.size(), 2);
        EXPECT_TRUE(summary[1].contains("W9XYZ")) << summary[1].constData();
        one_.reset();
    }
}

// --- Time-outs ------------------------------------------------------------------------------------------

// The clock set back hours during a silent link (a GPS fix): the activity limit still frees the
// channel after its own length, not after the jump as well.
TEST_F(HFChannelFixture, ActivityTimeOutAfterTheClockWasSetBack)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    modem->RemoteCall = "W9XYZ";
    modem->LinkState = lsConnected;
    one_->Tick();
    ASSERT_EQ(one_->LastLinkState, kTermConnected);
    AdvanceTestClock(-3 * 3600.0);
    one_->Tick();
    AdvanceTestClock(179);
    one_->Tick();
    EXPECT_EQ(modem->Disconnects, 0);
    AdvanceTestClock(2);
    one_->Tick();
    EXPECT_EQ(modem->Disconnects, 1);
    EXPECT_EQ(one_->Controls.Panels[2], "Activity timeout");
    // The hard disconnect that follows keeps its minute too.
    AdvanceTestClock(-3 * 3600.0);
    one_->Tick();
    AdvanceTestClock(61);
    one_->Tick();
    EXPECT_EQ(modem->NowDisconnects, 1);
}

// The clock set back hours (a GPS fix) just after a link: the channel scans again after its scan
// delay, and the transmit time of the next link and the modem log are kept from the new time on.
TEST_F(HFChannelFixture, ScanHoldAndTransmitTimeAfterTheClockWasSetBack)
{
    TSystemsEntry* tidewick = SystemsList->EnabledEntry(0);
    tidewick->SystemIni->WriteString("Scan List", "K1AAA-1", "14109,7100");
    THFFakeModem* modem = StartScanningChannel();
    ASSERT_TRUE(modem);
    modem->RemoteCall = "W9XYZ";
    modem->LinkState = lsConnected;
    one_->Tick();
    modem->LinkState = lsIdle;
    one_->Tick();
    ASSERT_EQ(one_->LastLinkState, kTermIdle);
    AdvanceTestClock(-3 * 3600.0);
    one_->Tick();
    one_->ScanLockRequest();
    EXPECT_FALSE(one_->LockRequested);
    AdvanceTestClock(one_->ScanDelaySeconds + 1);
    one_->ScanLockRequest();
    EXPECT_TRUE(one_->LockRequested);

    modem->LinkState = lsConnected;
    modem->DirectionCode = 1;  // sending
    modem->StatusCode = 3;
    one_->Tick();
    AdvanceTestClock(-3 * 3600.0);
    for (int i = 0; i < 5; ++i) {
        AdvanceTestClock(1.01);
        one_->Tick();
    }
    EXPECT_NEAR(one_->Engine().Contact().TxTime * 86400, 5, 1.01);
    // The modem log is still written every 10 s.
    TThreadStringList& log = modem->EnsureModemLogLines();
    log.Add("modem line");
    AdvanceTestClock(10.5);
    one_->Tick();
    EXPECT_EQ(log.Count(), 0);
}

TEST_F(HFChannelFixture, ActivityTimeOutsByDirectionThenADirtyDisconnect)
{
    struct TCase {
        bool outgoing;
        double seconds;
    };
    for (const TCase& c : {TCase{false, 180}, TCase{true, 300}}) {
        SCOPED_TRACE(c.outgoing ? "outgoing" : "incoming");
        auto* modem = new THFFakeModem();
        drivers_.emplace_back(modem);
        one_ = MakeChannel(1, "Tidewick", modem);
        ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
        modem->RemoteCall = "W9XYZ";
        modem->Outgoing = c.outgoing;
        modem->LinkState = lsConnected;
        one_->Tick();
        ASSERT_EQ(one_->LastLinkState, kTermConnected);
        AdvanceTestClock(c.seconds - 1);
        one_->Tick();
        EXPECT_EQ(modem->Disconnects, 0);
        AdvanceTestClock(2);
        one_->Tick();
        EXPECT_EQ(modem->Disconnects, 1);
        EXPECT_EQ(one_->Controls.Panels[2], "Activity timeout");
        EXPECT_TRUE(one_->ActivityTimeoutPending);
        AdvanceTestClock(59);
        one_->Tick();
        EXPECT_EQ(modem->NowDisconnects, 0);
        AdvanceTestClock(2);
        one_->Tick();
        EXPECT_EQ(modem->NowDisconnects, 1);
        one_.reset();
    }
}

TEST_F(HFChannelFixture, CommLossResetsTheModemAndReinitialisesItLater)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    const int inits = modem->Inits;
    modem->HostLinkLost = true;
    one_->Tick();
    EXPECT_EQ(modem->Clears, 1);
    EXPECT_FALSE(one_->ModemInitialised);
    EXPECT_FALSE(one_->ControlsEnabled);
    EXPECT_EQ(one_->Controls.Panels[1], "ERROR: Comm's Lost, re-init");
    modem->HostLinkLost = false;
    // Nothing happens before the re-initialisation time; then the port is closed, opened and the
    // modem initialised again.
    AdvanceTestClock(10);
    one_->Tick();
    EXPECT_EQ(modem->Closes, 0);
    EXPECT_EQ(modem->Inits, inits);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 300));
    EXPECT_EQ(modem->Closes, 1);
    EXPECT_GT(modem->Inits, inits);
    EXPECT_TRUE(one_->Engine().Echo().Text.contains("Modem Port Re-opened"));
}

// The modem unplugged: its port closes under the driver. The channel takes that as the modem lost,
// retries the port every 30 seconds without claiming it re-opened, and initialises the modem again
// once it is back.
TEST_F(HFChannelFixture, UnpluggedModemIsLostRetriedAndTakenBackWhenPluggedIn)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    const int inits = modem->Inits;
    modem->Plugged = false;
    modem->PortErrorText = "Device not found";
    modem->ClosePort();
    modem->HostLinkLost = true;
    one_->Tick();
    EXPECT_FALSE(one_->ModemInitialised);
    EXPECT_EQ(modem->Clears, 1);
    EXPECT_TRUE(one_->Engine().Echo().Text.contains("Communications with the Local Loop have been lost."));
    modem->HostLinkLost = false;  // cleared with the state

    ASSERT_TRUE(TickUntil([&] { return one_->Engine().Echo().Text.contains("Modem port-open failed (Device not found)"); }, 400));
    EXPECT_FALSE(one_->Engine().Echo().Text.contains("Modem Port Re-opened"));
    EXPECT_FALSE(one_->ModemInitialised);

    modem->Plugged = true;
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 400));
    EXPECT_TRUE(one_->Engine().Echo().Text.contains("Modem Port Re-opened"));
    EXPECT_GT(modem->Inits, inits);
}

TEST_F(HFChannelFixture, FailedInitialisationRetriesEveryThirtySeconds)
{
    auto* modem = new THFFakeModem();
    modem->InitOk = false;
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    TickUntil([&] { return modem->Inits == 1; }, 30);
    EXPECT_EQ(one_->Controls.CaptionSuffix, "  Init failed");
    EXPECT_EQ(one_->Controls.Panels[1], "Initialization failed");
    AdvanceTestClock(29);
    one_->Tick();
    EXPECT_EQ(modem->Inits, 1);
    AdvanceTestClock(2);
    one_->Tick();
    EXPECT_EQ(modem->Inits, 2);
}

// --- Scan coordination -----------------------------------------------------------------------------

TEST(HFScanRules, EntriesStayAHundredKilohertzApartAndTheOldestWins)
{
    const TDateTime now = 46000.5;
    const QByteArrayList entries = {"14109;K1AAA;Tidewick", "14110;K1AAA;Tidewick", "10140;K1AAA;Tidewick"};
    // The second channel sees the first one on 14109: both 14 MHz entries are too close.
    EXPECT_EQ(PickNextScanEntry(entries, {"14109"}, {}, now), 2);
    EXPECT_EQ(PickNextScanEntry(entries, {"14109", "10100"}, {}, now), -1);
    EXPECT_EQ(NearestUsedFrequency({"14250", "14109", "14150"}, 14110), 1);
    EXPECT_EQ(NearestUsedFrequency({"14210"}, 14110), -1);
    // The entry used longest ago wins; on equal scores the earlier one.
    EXPECT_EQ(PickNextScanEntry(entries, {}, {}, now), 0);
    QByteArrayList lastUse;
    SetLastUse(lastUse, "14109", now - 0.01);
    EXPECT_EQ(PickNextScanEntry(entries, {}, lastUse, now), 1);
    EXPECT_EQ(ScanFrequencyNumber("14109.5;X;Y"), 14109);
}

// Frequencies run together without their commas are no frequency: the spacing test still works.
TEST(HFScanRules, DigitsRunTogetherCountAsNoFrequency)
{
    EXPECT_EQ(ScanFrequencyNumber("14109141107030;K1AAA;Tidewick"), 0);
    EXPECT_EQ(ScanFrequencyNumber("-99999999999"), 0);
    EXPECT_EQ(ScanFrequencyNumber("14109.5;K1AAA;Tidewick"), 14109);
    EXPECT_EQ(NearestUsedFrequency({"14109141107030"}, 14109), -1);
    EXPECT_EQ(PickNextScanEntry({"14109141107030;K1AAA;Tidewick", "7100;K1AAA;Tidewick"}, {"14109"}, {}, 46000), 0);
}

TEST(HFScanRules, ChannelOrderIsBoundedToOneSlotPerChannel)
{
    struct TCase {
        int count;
        QByteArrayList keys;
        QVector<int> order;
    };
    const TCase cases[] = {
        {3, {}, {0, 1, 2, 3}},
        {2, {"K1AAA-2", "K1AAA-1"}, {0, 2, 1}},
        // Repeats, numbers out of range and more lines than channels do not overrun the table.
        {2, {"K1AAA-2", "K2BBB-2", "K3CCC-9", "K4DDD-1", "K5EEE-1", "K6FFF-2"}, {0, 2, 1}},
        {3, {"K1AAA-3", "K1AAA"}, {0, 3, 1, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.keys.join(' ').constData());
        EXPECT_EQ(BuildChannelOrder(c.count, c.keys), c.order);
    }
}

namespace {

// A channel of the cycle, scripted.
class TScriptedMember : public THFScanMember
{
public:
    TScriptedMember(int n, QByteArrayList entries) : n_(n), entries_(std::move(entries)) {}
    int ChannelNumber() const override { return n_; }
    bool IsChannelDisabled() const override { return false; }
    void ScanLockRequest() override { ++requests; }
    bool ScanLockPoll() override { return answers; }
    bool ScanOK() const override { return true; }
    QByteArray PolledFrequency() const override { return frequency; }
    void SetHolding(bool) override {}
    bool IsModemInitialised() const override { return true; }
    QByteArray ScanStep(QByteArrayList& inUse, QByteArrayList& lastUse) override
    {
        const int b = PickNextScanEntry(entries_, inUse, lastUse, ProgramNow());
        frequency = b < 0 ? QByteArray(ScanParkFrequency) : entries_[b].split(';').first();
        return b < 0 ? QByteArray() : frequency;
    }
    bool RadioBusy() const override { return busy; }
    bool ScanLockRelease() override { return true; }
    bool ScanLockReleased() override { return ++releasePolls > 1; }
    bool answers = true;
    bool busy = false;
    int requests = 0, releasePolls = 0;
    QByteArray frequency;

private:
    int n_;
    QByteArrayList entries_;
};

}  // namespace

TEST(HFScanCycle, TwoChannelsNeverTakeNeighbouringFrequenciesAndEachWaitIsBounded)
{
    ScopedTestClock clock(46000.5);
    const QByteArrayList list = {"14109;K1AAA;Tidewick", "14110;K1AAA;Tidewick"};
    TScriptedMember one(1, list), two(2, list);
    THFScanCycle cycle;
    cycle.Members = [&] { return QList<THFScanMember*>{&one, &two}; };
    cycle.Start();
    // The release is answered on the second pass: the cycle waits without blocking.
    EXPECT_EQ(cycle.Phase(), THFScanCycle::TPhase::WaitReleased);
    EXPECT_EQ(one.frequency, "14109");
    EXPECT_EQ(two.frequency, ScanParkFrequency);
    EXPECT_TRUE(cycle.Step());
    EXPECT_EQ(cycle.Phase(), THFScanCycle::TPhase::Idle);
    EXPECT_EQ(cycle.InUse, QByteArrayList{"14109"});
    EXPECT_EQ(cycle.LastUse.size(), 1);

    // A modem that never answers the lock poll: each Step returns at once; after 3 s of the test
    // clock the cycle goes on with the step.
    two.answers = false;
    one.releasePolls = two.releasePolls = 0;
    cycle.Start();
    EXPECT_EQ(cycle.Phase(), THFScanCycle::TPhase::Poll);
    AdvanceTestClock(2.9);
    EXPECT_FALSE(cycle.Step());
    AdvanceTestClock(0.2);
    cycle.Step();
    EXPECT_NE(cycle.Phase(), THFScanCycle::TPhase::Poll);

    // A radio that stays busy holds the cycle for 3 s only.
    two.answers = true;
    one.busy = true;
    one.releasePolls = two.releasePolls = 0;
    cycle.Start();
    EXPECT_EQ(cycle.Phase(), THFScanCycle::TPhase::WaitRadios);
    AdvanceTestClock(3.1);
    cycle.Step();
    EXPECT_EQ(cycle.Phase(), THFScanCycle::TPhase::WaitReleased);

    // The clock set back hours during the poll (a GPS fix): the wait still ends 3 s later, not
    // after the jump as well.
    one.busy = false;
    two.answers = false;
    one.releasePolls = two.releasePolls = 0;
    cycle.Start();
    ASSERT_EQ(cycle.Phase(), THFScanCycle::TPhase::Poll);
    AdvanceTestClock(-3 * 3600.0);
    EXPECT_FALSE(cycle.Step());
    AdvanceTestClock(3.1);
    cycle.Step();
    EXPECT_NE(cycle.Phase(), THFScanCycle::TPhase::Poll);
}

TEST_F(HFChannelFixture, ScanListServesItsChannelAndKeysWithoutANumberServeAll)
{
    TSystemsEntry* tidewick = SystemsList->EnabledEntry(0);
    tidewick->SystemIni->WriteString("Scan List", "K1AAA-1", "14109,14110;7100");
    tidewick->SystemIni->WriteString("Scan List", "K1AAA-2", "10140");
    tidewick->SystemIni->WriteString("Scan List", "K9ZZZ", "3590");
    const THFScanList one = BuildHFScanList(1);
    EXPECT_EQ(one.Entries, QByteArrayList({"14109;K1AAA;Tidewick", "14110;K1AAA;Tidewick", "7100;K1AAA;Tidewick",
                                           "3590;K9ZZZ;Tidewick"}));
    EXPECT_EQ(one.Highest, 14110);
    EXPECT_EQ(one.FirstSystem, "Tidewick");
    EXPECT_EQ(one.Callsigns, QByteArrayList({"K1AAA", "K9ZZZ"}));
    EXPECT_EQ(BuildHFScanList(2).Entries, QByteArrayList({"10140;K1AAA;Tidewick", "3590;K9ZZZ;Tidewick"}));
}

// A channel with no free scan frequency parks with the call "XXX" so that nobody reaches it; once
// the operator puts it on a station of its own it answers to the system's call again.
TEST_F(HFChannelFixture, ParkedChannelAnswersToItsCallAgainOnAFixedStation)
{
    TSystemsEntry* tidewick = SystemsList->EnabledEntry(0);
    tidewick->SystemIni->WriteString("Scan List", "K1AAA-1", "14109,14110");
    tidewick->SystemIni->WriteString("Frequency List", "W1AW", "7030.0,10140.0");
    THFFakeModem* modem = StartScanningChannel();
    ASSERT_TRUE(modem);

    QByteArrayList inUse = {"14100"}, lastUse;
    EXPECT_TRUE(one_->ScanStep(inUse, lastUse).isEmpty());
    EXPECT_EQ(modem->MyCall, "XXX");
    inUse.clear();
    EXPECT_EQ(one_->ScanStep(inUse, lastUse), "14109");
    EXPECT_EQ(modem->MyCall, "K1AAA");

    inUse = {"14100"};
    one_->ScanStep(inUse, lastUse);
    ASSERT_EQ(modem->MyCall, "XXX");
    one_->StationBoxChange("W1AW");
    EXPECT_FALSE(one_->ScanningActive);
    EXPECT_EQ(one_->Controls.FreqBox.Text, "7030.0");
    EXPECT_EQ(modem->MyCall, "K1AAA");
}

// A ";" in a frequency list marks a group boundary (as the bulletin writes them); the frequencies on
// both sides are items of their own, and the channel tunes the one its number picks.
TEST_F(HFChannelFixture, GroupBoundaryOfAFrequencyListSeparatesTheFrequencies)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(2, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    one_->System->SystemIni->WriteString("Frequency List", "K1XYZ", "14100.0#;7050.0,10120.0\";3590.0");

    one_->StationBoxChange("K1XYZ");
    EXPECT_EQ(one_->Controls.FreqBox.Items, QByteArrayList({"(14100.0)(p3)", "7050.0", "10120.0", "3590.0"}));
    EXPECT_EQ(one_->Controls.FreqBox.Text, "7050.0");
    EXPECT_DOUBLE_EQ(one_->RxFrequency, 7050.0);
    EXPECT_DOUBLE_EQ(modem->RxFrequency, 7050.0);

    one_->FreqBoxChange("3590.0");
    EXPECT_DOUBLE_EQ(one_->RxFrequency, 3590.0);
    EXPECT_EQ(StationsIni->ReadString("Tidewick", "Last K1XYZ Freq", {}).left(7), "3590.0;");
}

// --- Station equipment -------------------------------------------------------------------------------

TEST(HFStationEquipment, FilterBandsAndPowerMeterFrames)
{
    const TFilterRecords filters = ParseFilterLines({"1800-2000=B160", "3500-4000=B80"});
    ASSERT_EQ(filters.size(), 2u);
    ASSERT_TRUE(FindFilterBand(filters, 3580));
    EXPECT_EQ(FindFilterBand(filters, 3580)->Command, "B80");
    EXPECT_EQ(FindFilterBand(filters, 2500), nullptr);
    EXPECT_EQ(filters.back().Command, "B80");

    // A frequency right on a band limit is in the band, whichever way the limit's float rounds.
    const TFilterRecords edges =
        ParseFilterLines({"3500.1-4000.1=B80", "7000-7000.3=B40", "14000.7-14350=B20", "nan-inf=BX"});
    EXPECT_EQ(edges.back().Low, 0.0F);  // no numbers: 0 to 0
    EXPECT_EQ(edges.back().High, 0.0F);
    const struct {
        double kHz;
        const char* command;  // null: no band
    } edgeCases[] = {
        {3500.1, "B80"}, {4000.1, "B80"}, {3500.0, nullptr}, {4000.2, nullptr},
        {7000.3, "B40"}, {7000.4, nullptr}, {14000.7, "B20"}, {14000.6, nullptr},
    };
    for (const auto& c : edgeCases) {
        SCOPED_TRACE(c.kHz);
        const TFilterRecord* band = FindFilterBand(edges, c.kHz);
        EXPECT_EQ(band ? band->Command : QByteArray("(none)"), QByteArray(c.command ? c.command : "(none)"));
    }

    QByteArray buffer("junk\x02" "D,100,4,1.5\x03" "tail\x02" "D,5");
    TPowerReading reading;
    ASSERT_TRUE(ParsePowerMeterFrames(buffer, reading));
    EXPECT_EQ(reading.Forward, 100);
    EXPECT_EQ(reading.Reflected, 4);
    EXPECT_EQ(reading.Swr, 1.5);
    EXPECT_EQ(buffer, QByteArray("tail\x02" "D,5"));  // the incomplete frame waits for its end
    buffer += QByteArray("\x03", 1);
    EXPECT_TRUE(ParsePowerMeterFrames(buffer, reading));
    EXPECT_EQ(reading.Forward, 5);
    EXPECT_TRUE(buffer.isEmpty());

    // A meter's "nan" or "inf" is no number: 0, as any other text; a number out of range is kept.
    buffer = QByteArray("\x02" "D,nan,INF,-inf" "\x03" "\x02" "D,NaN,-5,1e3" "\x03");
    ASSERT_TRUE(ParsePowerMeterFrames(buffer, reading));
    EXPECT_EQ(reading.Forward, 0);
    EXPECT_EQ(reading.Reflected, -5);
    EXPECT_EQ(reading.Swr, 1000);
    buffer = QByteArray("\x02" "d, inf ,nan,-inf" "\x03");
    ASSERT_TRUE(ParsePowerMeterFrames(buffer, reading));
    EXPECT_EQ(reading.Forward, 0);
    EXPECT_EQ(reading.Reflected, 0);
    EXPECT_EQ(reading.Swr, 0);
}

TEST(HFStationEquipment, AutomaticLevelSearchAlwaysEnds)
{
    const TDateTime now = 46000.5;
    TAutoLevelSearch search;
    // Generic radio, full scale 255, start 100: 60 raises to 150, 140 lowers to 100, then the step halves.
    search.Start(100, 255, TAutoLevelSearch::TKind::Generic, 1, 1000, now);
    EXPECT_EQ(search.Pass(60, now), 150);
    EXPECT_EQ(search.Pass(140, now), 100);
    EXPECT_EQ(search.StepSize(), 25);
    for (int i = 0; i < 10 && !search.Ended(); ++i)
        search.Pass(60, now);
    EXPECT_TRUE(search.Ended());
    EXPECT_EQ(search.EndReason(), "step 0");

    struct TCase {
        double reading;  // the same reading every pass
        double elapsedPerPass;
        QByteArray reason;
    };
    const TCase cases[] = {
        {-1, 0, "no power reading"},     // a radio that never reports power
        {255, 0, "minimum level"},       // always too strong: stops at the minimum level
        {127.5, 0, "target"},            // right on half power
        {10, 0, "too many steps"},       // always too weak (the level keeps rising, the step never halves)
        {10, 10, "time limit"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reason.constData());
        search.Start(100, 255, TAutoLevelSearch::TKind::Generic, 5, 0, now);
        TDateTime t = now;
        for (int i = 0; i < 100 && !search.Ended(); ++i) {
            t += c.elapsedPerPass * HFTestSecond;
            search.Pass(c.reading, t);
        }
        EXPECT_TRUE(search.Ended());
        EXPECT_EQ(search.EndReason(), c.reason);
        EXPECT_GE(search.Level(), 5);
    }
    EXPECT_EQ(TAutoLevelSearch::KindOf("Icom-NMEA", "8"), TAutoLevelSearch::TKind::IcomB);
    EXPECT_EQ(TAutoLevelSearch::KindOf("Icom-M710", ""), TAutoLevelSearch::TKind::IcomA);
    EXPECT_EQ(TAutoLevelSearch::KindOf("Kenwood", ""), TAutoLevelSearch::TKind::Generic);
}

TEST_F(HFChannelFixture, ToolsPanelRefusesConnectsAndStopsItsTestTransmissions)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    one_->TestButtonClick();
    EXPECT_TRUE(one_->Controls.ToolsShown);
    EXPECT_TRUE(modem->ConnectionsDisabled);
    EXPECT_FALSE(one_->ScanningActive);

    // Escape releases the transmission first, then the panel.
    one_->FSKbuttonClick(true, "100");
    EXPECT_EQ(modem->LinkState.load(), lsUnproto);
    EXPECT_EQ(modem->UnprotoParams, "100");
    EXPECT_TRUE(one_->EscapeInTools());
    EXPECT_EQ(modem->LinkState.load(), lsIdle);
    EXPECT_TRUE(one_->Controls.ToolsShown);

    // Closing the panel during a tone stops it and lets connects in again.
    one_->ToneButtonClick(true, "abc", "0");
    EXPECT_EQ(modem->ToneGenParam1, 1500);
    EXPECT_EQ(modem->LinkState.load(), lsToneGen);
    const int stops = modem->NowDisconnects;
    one_->TestButtonClick();
    EXPECT_EQ(modem->NowDisconnects, stops + 1);
    EXPECT_FALSE(one_->Controls.ToolsShown);
    EXPECT_FALSE(modem->ConnectionsDisabled);
    EXPECT_TRUE(one_->Controls.BBSDown);
    EXPECT_FALSE(one_->EscapeInTools());

    // Leaving the panel by the BBS or keyboard button ends its transmission the same way: no test
    // carrier goes on with its buttons hidden and connects let in.
    for (const bool keyboard : {false, true}) {
        SCOPED_TRACE(keyboard ? "keyboard button" : "BBS button");
        one_->TestButtonClick();
        ASSERT_TRUE(one_->Controls.ToolsShown);
        one_->PSKbuttonClick(true, "P3/3200/long");
        ASSERT_EQ(modem->LinkState.load(), lsUnproto);
        if (keyboard)
            one_->KeyboardButtonClick();
        else
            one_->BBSbuttonClick();
        EXPECT_FALSE(one_->Controls.ToolsShown);
        EXPECT_EQ(modem->LinkState.load(), lsIdle);
        EXPECT_FALSE(one_->PSKXmitDown);
        EXPECT_EQ(one_->UnprotoStart, 0);
        EXPECT_FALSE(modem->ConnectionsDisabled);
    }
}

// One level step changes the power by 10 % (or 1 %) at whatever level the box has come to.
TEST_F(HFChannelFixture, ToolsLevelStepsFollowTheLevel)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    one_->TestButtonClick();
    one_->FSKAboxChange(20);
    one_->PSKAboxChange(20);
    EXPECT_EQ(one_->FSKStep, 1);
    one_->FSKAboxChange(400);
    one_->PSKAboxChange(500);
    EXPECT_EQ(one_->FSKStep, 20);  // 400 * (sqrt(1.1) - 1) = 19.5
    EXPECT_EQ(one_->PSKStep, 24);
    one_->OnePercentSteps = true;
    one_->FSKAboxChange(1000);
    EXPECT_EQ(one_->FSKStep, 5);  // 1000 * (sqrt(1.01) - 1) = 4.99
    EXPECT_EQ(one_->PSKStep, 2);
}

TEST_F(HFChannelFixture, AutomaticLevelRunsOnTheTickAndReleasesTheTransmitter)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    auto* quiet = new THFQuietRadio();
    radio_.reset(quiet);
    THFQuietRadio& radio = *quiet;
    radio.ControlMode = 1;
    radio.RadioType = "Kenwood";  // full scale 8, the generic search
    one_ = MakeChannel(1, "Tidewick", modem);
    one_->RadioThread = &radio;
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    one_->TestButtonClick();
    one_->FSKLevel = 100;

    // The power grows with the square of the level: half power (4 of 8) near level 141.
    one_->AutoButtonClick();
    ASSERT_TRUE(one_->AutoLevelRunning);
    EXPECT_EQ(modem->LinkState.load(), lsUnproto);
    EXPECT_TRUE(radio.PollMeters.load());
    const bool ended = TickUntil([&] {
        if (radio.PowerLevel.load() < 0)
            radio.PowerLevel = std::min(8.0, 8.0 * (one_->FSKLevel / 200.0) * (one_->FSKLevel / 200.0));
        return !one_->AutoLevelRunning;
    }, 2000);
    ASSERT_TRUE(ended);
    EXPECT_NEAR(one_->FSKLevel, 141, 8);
    EXPECT_EQ(one_->PSKLevel, int(std::lround(one_->FSKLevel * 1.34)));
    EXPECT_EQ(modem->LinkState.load(), lsIdle);
    EXPECT_FALSE(radio.PollMeters.load());

    // A radio that never reports power: the search gives up after one reading's wait.
    const TDateTime start = ProgramNow();
    one_->AutoButtonClick();
    ASSERT_TRUE(one_->AutoLevelRunning);
    ASSERT_TRUE(TickUntil([&] { return !one_->AutoLevelRunning; }, 100));
    EXPECT_LT((ProgramNow() - start) / HFTestSecond, 5.0);
    EXPECT_EQ(one_->AutoLevel.EndReason(), "no power reading");
    EXPECT_EQ(modem->LinkState.load(), lsIdle);
}

// The search measures its own test transmission: when that ends (the tools panel closed, or the
// modem stopped sending), the search ends with it, and a link that comes up afterwards is not cut.
TEST_F(HFChannelFixture, AutomaticLevelEndsWithItsTestTransmissionAndLeavesALinkAlone)
{
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    auto* quiet = new THFQuietRadio();
    radio_.reset(quiet);
    THFQuietRadio& radio = *quiet;
    radio.ControlMode = 1;
    radio.RadioType = "Kenwood";
    one_ = MakeChannel(1, "Tidewick", modem);
    one_->RadioThread = &radio;
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    auto feed = [&] {
        if (radio.PowerLevel.load() < 0)
            radio.PowerLevel = 1.0;  // always too weak: the search would go on raising the level
    };

    for (const bool closePanel : {true, false}) {
        SCOPED_TRACE(closePanel ? "tools panel closed" : "transmission ended by the modem");
        if (!one_->Controls.ToolsShown)
            one_->TestButtonClick();
        one_->FSKLevel = 100;
        one_->AutoButtonClick();
        ASSERT_TRUE(one_->AutoLevelRunning);
        TickUntil([&] { feed(); return false; }, 20);
        ASSERT_TRUE(one_->AutoLevelRunning);
        const int stops = modem->NowDisconnects;
        if (closePanel) {
            one_->TestButtonClick();
            EXPECT_FALSE(one_->AutoLevelRunning);
            EXPECT_EQ(modem->NowDisconnects, stops + 1);
        } else {
            modem->LinkState = lsIdle;
            one_->Tick();
            EXPECT_FALSE(one_->AutoLevelRunning);
            EXPECT_EQ(one_->AutoLevel.EndReason(), "transmission ended");
            EXPECT_EQ(modem->NowDisconnects, stops);
        }
        EXPECT_FALSE(radio.PollMeters.load());
        EXPECT_EQ(modem->LinkState.load(), lsIdle);

        // A caller connects afterwards: nothing of the search touches the link.
        modem->RemoteCall = "W9XYZ";
        modem->LinkState = lsConnected;
        const int before = modem->NowDisconnects + modem->Disconnects;
        TickUntil([&] { feed(); return false; }, 300);
        EXPECT_EQ(modem->NowDisconnects + modem->Disconnects, before);
        EXPECT_EQ(modem->LinkState.load(), lsConnected);
        modem->LinkState = lsIdle;
        one_->Tick();
    }
}

namespace {

// The power meter's serial line: the test holds the master end of a pseudo-terminal pair.
class THFMeterLine
{
public:
    THFMeterLine()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
            return;
        ::close(slave_);
        slave_ = -1;
        name_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~THFMeterLine() { Unplug(); }
    bool Ok() const { return master_ >= 0; }
    QByteArray Description() const { return name_ + ":38400,N,8,1"; }
    void Send(const QByteArray& bytes) { (void)::write(master_, bytes.constData(), size_t(bytes.size())); }
    QByteArray Take()
    {
        char chunk[256];
        const ssize_t got = master_ >= 0 ? ::read(master_, chunk, sizeof chunk) : -1;
        if (got > 0)
            got_.append(chunk, int(got));
        return got_;
    }
    void Unplug()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1, slave_ = -1;
    QByteArray name_, got_;
};

template <typename Done>
bool HFWaitReal(Done done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QThread::msleep(10);
    return done();
}

}  // namespace

// The meter on a serial line: started with its start command, read through garbage, stopped with
// its stop command; a meter unplugged ends its thread (the channel starts it again) instead of
// leaving it reading a closed port for ever.
TEST(HFStationEquipment, PowerMeterThreadReadsThroughGarbageAndEndsWhenUnplugged)
{
    const QByteArray start("\x02" "D1" "\x03" "C0\r"), stop("\x02" "D0" "\x03" "71\r");
    {
        THFMeterLine line;
        if (!line.Ok())
            GTEST_SKIP() << "no pseudo-terminal pair";
        TPowerMeterThread meter(line.Description());
        meter.start();
        ASSERT_TRUE(HFWaitReal([&] { return line.Take().contains(start); }));
        line.Send(QByteArray(5000, '\x7f') + "\x02" "x,1,2\x03" "\x02" "D,87,3,1.2" "\x03" "\x02" "D,9");
        ASSERT_TRUE(HFWaitReal([&] { return meter.ReadingFresh(ProgramNow()); }));
        EXPECT_EQ(meter.Forward.load(), 87);
        EXPECT_EQ(meter.Reflected.load(), 3);
        EXPECT_EQ(meter.Swr.load(), 1.2);
        EXPECT_TRUE(meter.StopAndWait());
        EXPECT_TRUE(HFWaitReal([&] { return line.Take().endsWith(stop); }));
        EXPECT_FALSE(meter.Failed.load());
    }
    THFMeterLine line;
    TPowerMeterThread meter(line.Description());
    meter.start();
    ASSERT_TRUE(HFWaitReal([&] { return line.Take().contains(start); }));
    line.Unplug();
    ASSERT_TRUE(HFWaitReal([&] { return meter.Finished(); }));
    EXPECT_TRUE(meter.Failed.load());
    EXPECT_FALSE(meter.Active.load());
    EXPECT_EQ(meter.ErrorText(), "port lost");
}

// The channel's band filters: loaded from "Radio-1 Filters" when the modem is initialised, the band
// of each new receive frequency goes to the controller at port 9001; a frequency outside every band
// sends nothing new.
TEST_F(HFChannelFixture, TuningSendsTheBandFilterCommandThroughTheController)
{
    QTcpServer controller;
    if (!controller.listen(QHostAddress::LocalHost, FilterDriverBasePort + 1))
        GTEST_SKIP() << "port " << FilterDriverBasePort + 1 << " is taken";
    CommonIni->WriteString("Hardware", FilterDriverHostKey, "127.0.0.1");
    CommonIni->WriteInteger("Hardware", "FilterDriver Delay", 0);
    TSystemsEntry* tidewick = SystemsList->EnabledEntry(0);
    tidewick->SystemIni->WriteString("Radio-1 Filters", "1800-2000", "B160");
    tidewick->SystemIni->WriteString("Radio-1 Filters", "3500-4000", "B80");
    auto* modem = new THFFakeModem();
    drivers_.emplace_back(modem);
    one_ = MakeChannel(1, "Tidewick", modem);
    ASSERT_TRUE(TickUntil([&] { return one_->ModemInitialised; }, 30));
    ASSERT_NE(one_->FilterThread(), nullptr);

    one_->FreqBoxChange("3580.0");
    ASSERT_TRUE(controller.waitForNewConnection(5000));
    QTcpSocket* link = controller.nextPendingConnection();
    QByteArray got;
    auto readUntil = [&](const QByteArray& tail) {
        while (!got.endsWith(tail) && link->waitForReadyRead(3000))
            got += link->readAll();
        return got.endsWith(tail);
    };
    EXPECT_TRUE(readUntil("B80\r")) << got.constData();
    one_->FreqBoxChange("2500.0");
    EXPECT_EQ(one_->FilterThread()->Command(), "B80\r");
    one_->FreqBoxChange("1850.0");
    EXPECT_TRUE(readUntil("B160\r")) << got.constData();
    EXPECT_EQ(got, "B80\rB160\r");
    one_.reset();  // the channel's release stops the thread
}

TEST(HFStationEquipment, FilterThreadSendsTheBandCommandToTheController)
{
    QTcpServer controller;
    ASSERT_TRUE(controller.listen(QHostAddress::LocalHost, 0));
    TFilterDriverThread thread("127.0.0.1", controller.serverPort(), 0);
    thread.start();
    thread.SetCommand("B80\r", false);
    ASSERT_TRUE(controller.waitForNewConnection(5000));
    QTcpSocket* link = controller.nextPendingConnection();
    QByteArray got;
    while (got.size() < 4 && link->waitForReadyRead(5000))
        got += link->readAll();
    EXPECT_EQ(got, "B80\r");
    EXPECT_TRUE(thread.StopAndWait());
    EXPECT_TRUE(thread.Finished());

    // A long configured switching delay does not hold the thread past a stop request (the
    // channel's release, the program's exit).
    TFilterDriverThread slow("127.0.0.1", controller.serverPort(), 600000);
    slow.start();
    slow.SetCommand("B40\r", false);
    ASSERT_TRUE(controller.waitForNewConnection(5000));  // connected; now in the delay
    EXPECT_TRUE(slow.StopAndWait());
    EXPECT_TRUE(slow.Finished());
}
