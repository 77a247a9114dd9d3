// The HF terminal with the PTC-II driver on a pseudo-terminal, the modem scripted on the other end:
// the whole serial path runs (port, host thread, CRC host mode, status and link texts). The modem
// lines (carrier, CTS) come from a stand-in, since a pseudo-terminal has none.

#include "TerminalAutocall.h"
#include "TerminalCommLoss.h"
#include "TerminalGps.h"

#include "TerminalTestSupport.h"

#include "../../drivers/ptc2/tests/SerialPtc.h"

#include "AutocallSchedule.h"
#include "DateTimeUtils.h"
#include "NmeaFields.h"
#include "PTC2Driver.h"
#include "PositionSettings.h"
#include "SerialDevice.h"

#include <QElapsedTimer>
#include <QThread>

#include <cmath>

#include <sys/ioctl.h>

namespace {

constexpr double kPtcTermSecond = kTermTestSecond;
const QByteArray kPtcIdleStatus("\x07", 1);        // no link, quiet channel
const QByteArray kPtcTrafficStatus("\x22\x02", 2);  // Pactor-2 link carrying traffic

// CTS and DSR on; carrier (a busy channel) when set.
class TPtcTermLines : public TSerialLines
{
public:
    std::atomic<bool> Carrier{false};
    bool SetDtr(int, bool) override { return true; }
    bool SetRts(int, bool) override { return true; }
    bool GetModemLines(int, int& lines) override
    {
        lines = TIOCM_CTS | TIOCM_DSR | (Carrier.load() ? TIOCM_CAR : 0);
        return true;
    }
    bool GetErrorCounts(int, TSerialErrorCounts& counts) override
    {
        counts = {};
        return true;
    }
};

class TerminalPtcTest : public TerminalFixture
{
protected:
    void SetUp() override
    {
        TerminalFixture::SetUp();
        if (!serial_.Start())
            GTEST_SKIP() << "no pseudo-terminal pair";
        serial_.Modem.SetHostReply("%W", "1");
        serial_.Modem.SetStatus(kPtcIdleStatus);
        serial_.Modem.AnswerLinks(kPtcTrafficStatus, kPtcIdleStatus);
        CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIusb");
        CommonIni->WriteString("Hardware", "PTC-IIusb Port", serial_.Description("38400,N,8,1"));
        CommonIni->WriteInteger("Hardware", "PTC-IIusb Timeout", 1);
        lines_ = std::make_shared<TPtcTermLines>();
        InstallDriverCreator(TDriverFamily::PTC2, [this](const QByteArray& type) {
            auto driver = std::make_unique<TPTC2Control>(type);
            driver->TermQuietMs = 40;
            driver->PromptQuietMs = 20;
            driver->Port.SerialDevice().SetLines(lines_);
            ptc_ = driver.get();
            return driver;
        });
        schedule_.TimerFile = root_ + "Skedfile.txt";
        schedule_.Context.MailWaiting = [](const QByteArray&) { return false; };
        automation_ = std::make_unique<TTerminalAutocall>(*core_, schedule_);
        automation_->Install();
        commLoss_ = std::make_unique<TTerminalCommLoss>(*core_);
        commLoss_->Install();
        commLoss_->AskCommLoss = [this](const QByteArray& text, bool&) {
            asked_ << text;
            return true;
        };
        core_->Hooks.ShowCloseCountdown = [this] { ++countdowns_; };
    }

    void TearDown() override
    {
        core_.reset();  // leaves host mode and frees the driver
        commLoss_.reset();
        automation_.reset();
        InstallDriverCreator(TDriverFamily::PTC2, {});
        ptc_ = nullptr;
        TerminalFixture::TearDown();
    }

    // Creation, modem start and ticks until the PTC-II is initialised over the line.
    void StartPtcTerminal()
    {
        core_->FormCreate();
        ASSERT_TRUE(core_->StartModem());
        ASSERT_TRUE(core_->ErrorText.isEmpty()) << core_->ErrorText.constData();
        ASSERT_NE(ptc_, nullptr);
        AdvanceTestClock(2);
        ASSERT_TRUE(TickUntil([&] { return core_->ModemInitialised; }, 5, 0.1));
        ASSERT_EQ(ptc_->Version.Model, "PTC-IIusb");
    }

    // One poll tick after `seconds` on the program clock, with a few real milliseconds for the
    // host thread and the modem to answer.
    void Tick(double seconds = 1)
    {
        AdvanceTestClock(seconds);
        core_->PollTick();
        QThread::msleep(15);
    }

    // Ticks until the condition holds: limitTicks ticks `seconds` apart on the program clock, then
    // more ticks without moving it until minRealMs have passed (the modem answers in real time);
    // false after both bounds, or after 20 s.
    bool TickUntil(const std::function<bool()>& condition, int limitTicks, double seconds = 1, int minRealMs = 3000)
    {
        QElapsedTimer real;
        real.start();
        for (int i = 0; i < limitTicks || real.elapsed() < minRealMs; ++i) {
            if (condition())
                return true;
            if (real.elapsed() > 20000)
                break;
            Tick(i < limitTicks ? seconds : 0);
        }
        return condition();
    }

    bool HostCommandSent(const QByteArray& command) { return serial_.Modem.HostCommands().contains(command); }

    void WriteSchedule(const QByteArray& lines)
    {
        ASSERT_TRUE(WriteStringToFile(schedule_.TimerFile, lines, false));
        ASSERT_TRUE(SetStoredFileDate(schedule_.TimerFile, ProgramNow() - 1));
        schedule_.LoadAutocallSchedule(true, true);
    }

    TSerialPtc serial_;
    std::shared_ptr<TPtcTermLines> lines_;
    TPTC2Control* ptc_ = nullptr;
    TAutocallSchedule schedule_;
    std::unique_ptr<TTerminalAutocall> automation_;
    std::unique_ptr<TTerminalCommLoss> commLoss_;
    QByteArrayList asked_;
    int countdowns_ = 0;
};

}  // namespace

// The scanner asks the modem for its scan lock before each channel change and steps through the three
// channels; a station that connects holds the scan on its channel for the link.
TEST_F(TerminalPtcTest, ScanOverThreeFrequenciesStopsOnALockAndConnects)
{
    system_->ScanList = "3580.0,7030.0,10140.0";
    system_->SystemIni->WriteString("Frequency Setup", "Scan List", system_->ScanList);
    system_->AutoScanStart = true;
    StartPtcTerminal();
    ASSERT_TRUE(core_->Scanning);
    QByteArrayList visited;
    ASSERT_TRUE(TickUntil(
        [&] {
            if (visited.isEmpty() || visited.last() != core_->Controls.FreqBox.Text)
                visited << core_->Controls.FreqBox.Text;
            return visited.size() >= 4;
        },
        20));
    EXPECT_TRUE(visited.contains("3580.0") && visited.contains("7030.0") && visited.contains("10140.0"))
        << visited.join(' ').constData();
    EXPECT_TRUE(HostCommandSent("31:%W"));
    EXPECT_TRUE(HostCommandSent("31:%W1"));

    // W1AW calls in: the modem reports the link, the scanner holds the channel.
    serial_.Modem.SetStatus(kPtcTrafficStatus);
    serial_.Modem.QueueChannelFrame(31, 3, "*** CONNECTED to W1AW");
    ASSERT_TRUE(TickUntil([&] { return core_->LinkState() == kTermConnected; }, 10, 0.2));
    EXPECT_EQ(core_->RemoteCall(), "W1AW");
    const QByteArray held = core_->Controls.FreqBox.Text;
    for (int i = 0; i < 8; ++i)
        Tick();
    EXPECT_EQ(core_->Controls.FreqBox.Text, held);
    EXPECT_EQ(core_->LinkState(), kTermConnected);
}

// An autocall entry of the schedule is not pending before its time on the program clock; at its time
// the station's autocall switch opens the terminal (as the main window's timer does), which tunes,
// listens to a quiet channel and calls over the line; the modem's answers carry it through the link.
TEST_F(TerminalPtcTest, AutocallFromTheScheduleRunsAtItsTime)
{
    const TDateTime start = std::floor(ProgramNow() * 1440 + 10) / 1440;
    const QByteArray from = FormatDateTimeFixed(QByteArrayLiteral("hh:nn"), start);
    const QByteArray to = FormatDateTimeFixed(QByteArrayLiteral("hh:nn"), start + 1.0 / 24);
    WriteSchedule(from + ' ' + to + " 7030.0 Autocall W1AW Retry=20\r\n");
    EXPECT_FALSE(schedule_.IsAutocallPending());
    EXPECT_NEAR(schedule_.NextStart, start, kPtcTermSecond);
    AdvanceTestClock(start * 86400 - ProgramNow() * 86400 - 1);
    schedule_.LoadAutocallSchedule(true, true);
    EXPECT_FALSE(schedule_.IsAutocallPending());
    AdvanceTestClock(2);
    schedule_.LoadAutocallSchedule(true, true);
    ASSERT_TRUE(schedule_.IsAutocallPending());

    TTerminalSeams seams;
    seams.AutocallActive = [this] { return schedule_.IsAutocallPending(); };
    ScopedTerminalSeams autocallOn(seams);
    StartPtcTerminal();
    EXPECT_TRUE(core_->Controls.AutocallDown);
    ASSERT_TRUE(TickUntil([&] { return HostCommandSent("31:C W1AW"); }, 40))
        << serial_.Modem.HostCommands().join('|').constData() << "\n" << core_->Controls.Panels[2].constData()
        << " state " << automation_->AutocallState << " status " << int(ptc_->StatusCode.load()) << " free "
        << ptc_->IsChannelFree() << " down " << core_->Controls.AutocallDown << " pending "
        << schedule_.IsAutocallPending() << " link " << int(core_->LinkState());
    EXPECT_EQ(core_->Controls.FreqBox.Text, "7030.0");
    ASSERT_TRUE(TickUntil([&] { return core_->LinkState() == kTermConnected; }, 10, 0.2));
    ASSERT_TRUE(TickUntil([&] { return automation_->AutocallState == 5; }, 3));
    TAutocallListEntry* entry = schedule_.CurrentEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Tries, 1);

    core_->DisconnectButtonClick();
    ASSERT_TRUE(TickUntil([&] { return !core_->AutocallInProgress; }, 20, 0.5));
    EXPECT_TRUE(HostCommandSent("31:D"));
    EXPECT_EQ(core_->LinkState(), kTermIdle);
}

// The modem falls silent during a link of a terminal that runs unattended: the driver gives the
// host link up, the terminal re-initialises the modem once it answers again, and with "Close when
// done" the ended link brings up the close countdown.
TEST_F(TerminalPtcTest, ModemLossMidLinkLeadsToRecoveryAndTheCountdown)
{
    TTerminalSeams seams;
    seams.AutoStartedUnopened = [] { return true; };
    ScopedTerminalSeams unattended(seams);
    StartPtcTerminal();
    core_->Controls.CloseDown = true;
    core_->ConnectButtonClick();
    ASSERT_TRUE(TickUntil([&] { return core_->LinkState() == kTermConnected; }, 10, 0.2))
        << serial_.Modem.HostCommands().join('|').constData() << "\n" << serial_.Modem.Lines().join('|').constData()
        << "\nstate " << int(core_->LinkState()) << " panels " << core_->Controls.Panels[1].constData();

    serial_.SetSilent(true);
    ASSERT_TRUE(TickUntil([&] { return core_->Controls.Panels[1] == CommLossPanelText; }, 10, 0.5, 15000));
    EXPECT_FALSE(core_->ModemInitialised);
    EXPECT_TRUE(asked_.isEmpty());  // nobody is asked while unattended
    QByteArray notice;
    TDateTime postedAt = 0;
    ASSERT_TRUE(ptc_->TransientMessage(notice, postedAt));  // the notice for the status panel
    EXPECT_TRUE(notice.startsWith("PTC-II ")) << notice.constData();
    EXPECT_FALSE(core_->CloseRequested);

    // Power back: the next ticks initialise the modem again and the terminal goes on.
    serial_.Modem.StartIn(TEmulatedPtc::State::Plain);
    serial_.Modem.SetStatus(kPtcIdleStatus);
    serial_.SetSilent(false);
    ASSERT_TRUE(TickUntil([&] { return core_->ModemInitialised; }, 10, 0.5));
    EXPECT_FALSE(ptc_->HostLinkLost.load());
    ASSERT_TRUE(TickUntil([&] { return countdowns_ > 0; }, 10, 0.5));
    EXPECT_EQ(countdowns_, 1);
    EXPECT_FALSE(core_->CloseRequested);
}

// The GPS on the modem sends its sentences on the modem's NMEA channel; the terminal keeps the
// station's position current. Another user of the modem's GPS (the data input window) switches its
// input off when it lets go: the terminal switches it on again instead of falling silent.
TEST_F(TerminalPtcTest, GpsPositionsGoOnAfterAnotherUserSwitchedTheModemsInputOff)
{
    constexpr int nmeaChannel = 249;
    auto sentence = [](const QByteArray& body) {
        const QByteArray line = '$' + body + '*';
        return line + QByteArray::number(NmeaChecksum(line + "00"), 16).rightJustified(2, '0').toUpper() + "\r\n";
    };
    TTerminalGps gps(*core_);
    gps.Install();
    ClearCurrentPosition();
    StartPtcTerminal();
    Tick();
    serial_.Modem.QueueChannelFrame(nmeaChannel, 7, sentence("GPRMC,120000,A,4807.038,N,01131.000,E,5.0,90.0,010126,,"));
    ASSERT_TRUE(TickUntil([] { return !IsNoValue(CurrentLatitude); }, 10, 0.5));
    EXPECT_NEAR(CurrentLatitude, 48 + 7.03 / 60, 1e-9);

    ptc_->SetNMEAInput(false);
    Tick();
    serial_.Modem.QueueChannelFrame(nmeaChannel, 7, sentence("GPRMC,120100,A,4900.000,S,17959.000,W,5.0,90.0,010126,,"));
    ASSERT_TRUE(TickUntil([] { return CurrentLatitude < 0; }, 10, 0.5));
    EXPECT_NEAR(CurrentLatitude, -49, 1e-9);
    EXPECT_NEAR(CurrentLongitude, -(179 + 59.0 / 60), 1e-9);
    core_->Hooks.ReadGpsInput = nullptr;
    ClearCurrentPosition();
}
