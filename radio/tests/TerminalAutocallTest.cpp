/*
 * Runs a terminal on a fake modem and a test clock through scanning, scheduled calls and the loss
 * of the modem. A fixture test starts the terminal, plays the modem's part by setting fields of
 * LastModem such as LinkState or StatusCode, and lets time pass with Tick, which advances the
 * clock and polls the core once. Results are read from the core's controls, the schedule entries
 * and the fake modem's counters. The scanner, the autocall driver and the comm-loss guard act on
 * the same core, so scanning has to rest while a call has the frequency.
 */
#include "TerminalAutocall.h"
#include "TerminalCommLoss.h"

#include "TerminalTestSupport.h"

#include "AutocallSchedule.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

namespace {

// Times are counted in days, so differences between them are divided by this, and tolerances
// multiplied by it, to speak of seconds.
constexpr double kAcSecond = kTermTestSecond;

// The terminal with its scanner, autocall driver and comm-loss guard on the fake modem and clock;
// the system has a scan list of three channels and starts on it.
class TerminalAutocallTest : public TerminalFixture
{
protected:
    void SetUp() override
    {
        TerminalFixture::SetUp();
        system_->ScanList = "3580.0,7030.0,10140.0";
        system_->SystemIni->WriteString("Frequency Setup", "Scan List", system_->ScanList);
        system_->AutoScanStart = true;
        schedule_.TimerFile = root_ + "Skedfile.txt";
        schedule_.Context.MailWaiting = [](const QByteArray&) { return false; };
        // Both helpers are built on the core, so the base SetUp has to run first. The schedule is
        // a member and outlives the driver that refers to it.
        automation_ = std::make_unique<TTerminalAutocall>(*core_, schedule_);
        automation_->Install();
        commLoss_ = std::make_unique<TTerminalCommLoss>(*core_);
        commLoss_->Install();
        // Stands in for the question box: it keeps the text, leaves the tick box clear and answers
        // yes, so a test sees both what was asked and what agreeing does.
        commLoss_->AskCommLoss = [this](const QByteArray& text, bool& ticked) {
            asked_ << text;
            ticked = false;
            return true;
        };
        core_->Hooks.ShowCloseCountdown = [this] { ++countdowns_; };
    }

    void TearDown() override
    {
        // The core goes first, while the helpers installed on it still exist; in the other order
        // it could call into one that is already gone.
        core_.reset();
        commLoss_.reset();
        automation_.reset();
        TerminalFixture::TearDown();
    }

    // However long the step, the core is polled once: Tick(5) is one poll after five seconds, not
    // five polls.
    void Tick(double seconds = 1)
    {
        AdvanceTestClock(seconds);
        core_->PollTick();
    }

    // Ticks a second at a time until the condition holds; false after the limit.
    bool TickUntil(const std::function<bool()>& condition, int limitSeconds)
    {
        // The condition is tested before each tick, so one that already holds costs no time, and
        // once more after the last tick.
        for (int i = 0; i < limitSeconds; ++i) {
            if (condition())
                return true;
            Tick();
        }
        return condition();
    }

    void WriteSchedule(const QByteArray& lines)
    {
        ASSERT_TRUE(WriteStringToFile(schedule_.TimerFile, lines, false));
        // Taking 1 from the time dates the file a day back. A failed ASSERT in this helper leaves
        // only the helper, and the calling test runs on.
        ASSERT_TRUE(SetStoredFileDate(schedule_.TimerFile, ProgramNow() - 1));
        schedule_.LoadAutocallSchedule(true, true);
    }

    // "hh:nn" of now plus the offset in hours.
    static QByteArray TimeOfDay(double hours)
    {
        // Only the time of day is written, so near midnight an offset of an hour gives a time that
        // belongs to the neighbouring day.
        return FormatDateTimeFixed(QByteArrayLiteral("hh:nn"), ProgramNow() + hours / 24);
    }

    bool QueuedTune()
    {
        // The whole queue is searched, since other commands may stand before the tune.
        for (int i = 0; i < Radio()->QueuedCount(); ++i) {
            if (Radio()->QueuedLine(i) == "Tune")
                return true;
        }
        return false;
    }

    TAutocallSchedule schedule_;
    std::unique_ptr<TTerminalAutocall> automation_;
    std::unique_ptr<TTerminalCommLoss> commLoss_;
    QByteArrayList asked_;
    int countdowns_ = 0;
};

}  // namespace

TEST_F(TerminalAutocallTest, ScanStepsThroughTheChannelsHoldsOnALinkAndTunesOnceACycle)
{
    StartTerminal();
    ASSERT_EQ(core_->Controls.StationBox.Text, "SCAN");
    ASSERT_TRUE(core_->Scanning);
    EXPECT_DOUBLE_EQ(automation_->TopScanFrequency, 10140.0);
    QByteArrayList visited;
    for (int i = 0; i < 8; ++i) {
        Tick();
        // A frequency is noted only when it changes, so the eight ticks give about four entries
        // and not eight.
        if (visited.isEmpty() || visited.last() != core_->Controls.FreqBox.Text)
            visited << core_->Controls.FreqBox.Text;
    }
    // Two seconds a channel, round the list and back to its start.
    EXPECT_GE(visited.size(), 4);
    EXPECT_TRUE(visited.contains("3580.0") && visited.contains("7030.0") && visited.contains("10140.0"));
    // Each lock asked for has to be given back, or the modem would stay locked after a step.
    EXPECT_EQ(LastModem->ScanLockReleases, LastModem->ScanLockRequests);
    EXPECT_TRUE(QueuedTune());

    // A station connects: the scanner holds the channel through the link and the scan delay.
    LastModem->LinkState = lsConnected;
    const QByteArray held = core_->Controls.FreqBox.Text;
    for (int i = 0; i < 5; ++i)
        Tick();
    EXPECT_EQ(core_->Controls.FreqBox.Text, held);
    LastModem->LinkState = lsIdle;
    Tick(5);
    // This poll comes five seconds after the link ended and the scan delay still holds the
    // channel; the step has to follow within 12 seconds more.
    EXPECT_EQ(core_->Controls.FreqBox.Text, held);
    EXPECT_TRUE(TickUntil([&] { return core_->Controls.FreqBox.Text != held; }, 12));
}

TEST_F(TerminalAutocallTest, ScanPassesOnToTheNextSystemWithAScanListAndRoundAgain)
{
    auto addSystem = [this](const QByteArray& name, const QByteArray& scanList) {
        TIniFile2 ini(root_ + "System." + name + ".ini");
        ini.WriteString("Settings", "Callsign", "K1ABC");
        ini.WriteString("Frequency List", "W1AW", "7030.0");
        if (!scanList.isEmpty())
            ini.WriteString("Frequency Setup", "Scan List", scanList);
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        entry->ScanList = scanList;
        entry->BBSEnable = true;
        systems_->List().Add(std::move(entry));
    };
    // This system has no scan list and is added ahead of Marine, so the scan has to pass over it
    // to reach the next list.
    addSystem("Plain", {});
    addSystem("Marine", "14100.0,18100.0");
    StartTerminal();
    ASSERT_EQ(core_->Controls.StationBox.Text, "SCAN");
    QByteArrayList visited;
    for (int i = 0; i < 24 && visited.size() < 7; ++i) {
        Tick();
        const QByteArray step = core_->SystemName() + ' ' + core_->Controls.FreqBox.Text;
        if (visited.isEmpty() || visited.last() != step)
            visited << step;
    }
    // After the first tick the frequency is already the second of its list. Marine's last channel
    // leads back to the first system's first one, which shows that the round closes across
    // systems.
    EXPECT_EQ(visited, (QByteArrayList{"Tidewick 7030.0", "Tidewick 10140.0", "Marine 14100.0", "Marine 18100.0",
                                       "Tidewick 3580.0", "Tidewick 7030.0", "Tidewick 10140.0"}));
    EXPECT_EQ(core_->Controls.StationBox.Text, "SCAN");
    EXPECT_EQ(LastModem->ScanLockReleases, LastModem->ScanLockRequests);
}

// A scan list that names a frequency twice: the scan goes on past the second one to the rest.
TEST_F(TerminalAutocallTest, AFrequencyListedTwiceDoesNotHoldTheScanBack)
{
    // A scanner that found its place by looking up the frequency would take the second 3580.0 for
    // the first and circle between 3580.0 and 7030.0, never reaching 10140.0.
    system_->ScanList = "3580.0,7030.0,3580.0,10140.0";
    system_->SystemIni->WriteString("Frequency Setup", "Scan List", system_->ScanList);
    StartTerminal();
    ASSERT_EQ(core_->Controls.StationBox.Text, "SCAN");
    ASSERT_EQ(core_->Controls.FreqBox.Items, QByteArrayList({"3580.0", "7030.0", "3580.0", "10140.0"}));
    QByteArrayList visited;
    for (int i = 0; i < 20 && visited.size() < 6; ++i) {
        Tick();
        if (visited.isEmpty() || visited.last() != core_->Controls.FreqBox.Text)
            visited << core_->Controls.FreqBox.Text;
    }
    const qsizetype top = visited.indexOf("10140.0");
    ASSERT_GE(top, 0) << visited.join(' ').constData();
    // The comparison starts wherever 10140.0 first turned up, and the expected list is cut to the
    // entries recorded from there, so the starting channel does not matter.
    EXPECT_EQ(visited.mid(top, 5), (QByteArrayList{"10140.0", "3580.0", "7030.0", "3580.0", "10140.0"}).mid(0, visited.size() - top));
}

TEST_F(TerminalAutocallTest, AScanLockThatNeverAnswersEndsAfterItsBound)
{
    StartTerminal();
    LastModem->ScanLockSilent = true;
    const QByteArray before = core_->Controls.FreqBox.Text;
    const int requests = LastModem->ScanLockRequests, releases = LastModem->ScanLockReleases;
    // Three seconds is more than a channel's two, so this single poll asks for the lock, and the
    // wait is counted from here.
    Tick(3);
    EXPECT_EQ(LastModem->ScanLockRequests, requests + 1);
    for (int i = 0; i < ScanLockLimitSeconds - 1; ++i)
        Tick();
    EXPECT_NE(core_->Controls.Panels[1], QByteArray(ScanLockNoAnswerText));
    Tick(2);
    EXPECT_EQ(core_->Controls.Panels[1], QByteArray(ScanLockNoAnswerText));
    // The lock is released although no answer came, which keeps requests and releases in step, and
    // the frequency stays where it was.
    EXPECT_EQ(LastModem->ScanLockReleases, releases + 1);
    EXPECT_EQ(core_->Controls.FreqBox.Text, before);
    // A refusal only delays the step; an answer moves on.
    LastModem->ScanLockSilent = false;
    // 0 is the refusal and 1 the grant. After the refusal one more second is enough for the step,
    // so the scanner asks again soon.
    LastModem->ScanLockAnswer = 0;
    Tick(3);
    EXPECT_EQ(core_->Controls.FreqBox.Text, before);
    LastModem->ScanLockAnswer = 1;
    Tick();
    EXPECT_NE(core_->Controls.FreqBox.Text, before);
}

TEST_F(TerminalAutocallTest, AutocallRunsAtItsTimeListensAndCalls)
{
    StartTerminal();
    // The window runs from an hour ago to an hour ahead, so the entry is due at once.
    WriteSchedule(TimeOfDay(-1) + ' ' + TimeOfDay(1) + " 7030.0,10140.0 Autocall W1AW Retry=20\r\n");
    ASSERT_TRUE(schedule_.IsAutocallPending());
    core_->Controls.AutocallDown = true;
    LastModem->StatusCode = 1;  // a quiet channel
    ASSERT_TRUE(TickUntil([&] { return !LastModem->Connects.isEmpty(); }, 40));
    EXPECT_TRUE(LastModem->Connects.first().contains("W1AW"));
    EXPECT_EQ(core_->Controls.FreqBox.Text, "7030.0");
    EXPECT_EQ(core_->Controls.Panels[2], "Autocall: Calling");
    TAutocallListEntry* entry = schedule_.CurrentEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Tries, 1);
    // Retry is in minutes: 20 / 1440 of a day after the call, with two seconds allowed for the
    // ticks.
    EXPECT_NEAR(entry->NextCallTime, ProgramNow() + 20.0 / 1440, 2 * kAcSecond);
    // 4 is the state while calling; it turns to 5 once the link is up and to 0 when the call is
    // over.
    EXPECT_EQ(automation_->AutocallState, 4);
    // Connected, then the link ends: the call is finished and the terminal back where it was.
    LastModem->LinkState = lsConnected;
    Tick();
    EXPECT_EQ(automation_->AutocallState, 5);
    LastModem->LinkState = lsIdle;
    ASSERT_TRUE(TickUntil([&] { return !core_->AutocallInProgress; }, 5));
    EXPECT_EQ(schedule_.CurrentIndex, -1);
    EXPECT_EQ(automation_->AutocallState, 0);
}

TEST_F(TerminalAutocallTest, ANoisyChannelMovesOnAndAllFailingRetriesLater)
{
    StartTerminal();
    WriteSchedule(TimeOfDay(-1) + ' ' + TimeOfDay(1) + " 7030.0,10140.0 Autocall W1AW MaxTries=4\r\n");
    core_->Controls.AutocallDown = true;
    LastModem->StatusCode = 2;  // never quiet
    ASSERT_TRUE(TickUntil([&] { return core_->Controls.Panels[2].startsWith("Autocall: Checking QRM"); }, 5));
    EXPECT_EQ(core_->Controls.FreqBox.Text, "7030.0");
    // The scanner has to stand still during the call, or it would take the terminal off the
    // frequency being listened to.
    EXPECT_FALSE(core_->Scanning);
    const TDateTime firstSet = automation_->FrequencySetTime;
    ASSERT_TRUE(TickUntil([&] { return core_->Controls.FreqBox.Text == "10140.0"; }, 40));
    // A channel that is not quiet is given up about 32 seconds after its frequency was set.
    EXPECT_NEAR(ProgramNow() - firstSet, 32 * kAcSecond, 2 * kAcSecond);
    // The entry is fetched while the call is running, because no entry is current any more once it
    // has ended.
    TAutocallListEntry* entry = schedule_.CurrentEntry();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(TickUntil([&] { return core_->Controls.Panels[2] == "Autocall: reset"; }, 40));
    // Two frequencies failed but one try is counted: a try is a whole round of the list. Without
    // Retry in the line the next one is due after five minutes.
    EXPECT_EQ(entry->Tries, 1);
    EXPECT_NEAR(entry->NextCallTime, ProgramNow() + 5.0 / 1440, 2 * kAcSecond);
    EXPECT_TRUE(LastModem->Connects.isEmpty());
    ASSERT_TRUE(TickUntil([&] { return !core_->AutocallInProgress; }, 5));
}

TEST_F(TerminalAutocallTest, ACarrierThatNeverClearsMovesTheCallOnInsteadOfHoldingIt)
{
    StartTerminal();
    WriteSchedule(TimeOfDay(-1) + ' ' + TimeOfDay(1) + " 7030.0,10140.0 Autocall W1AW\r\n");
    core_->Controls.AutocallDown = true;
    LastModem->StatusCode = 1;
    ASSERT_TRUE(TickUntil([&] { return core_->Controls.Panels[2].startsWith("Autocall: Checking QRM"); }, 5));
    ASSERT_EQ(core_->Controls.FreqBox.Text, "7030.0");
    // The status code still says quiet, so this shows that a busy channel alone is enough to keep
    // the call from going out.
    LastModem->ChannelFree = false;  // the busy detector stays on, on every frequency
    ASSERT_TRUE(TickUntil([&] { return core_->Controls.FreqBox.Text == "10140.0"; }, 40));
    ASSERT_TRUE(TickUntil([&] { return core_->Controls.Panels[2] == "Autocall: reset"; }, 40));
    EXPECT_EQ(schedule_.List->GetEntry(0)->Tries, 1);
    EXPECT_TRUE(TickUntil([&] { return !core_->AutocallInProgress; }, 5));
    EXPECT_EQ(schedule_.CurrentIndex, -1);
    EXPECT_TRUE(LastModem->Connects.isEmpty());
}

TEST_F(TerminalAutocallTest, AStationThatNeverAnswersIsCalledOnTheNextFrequencyUntilItsTriesAreUsed)
{
    StartTerminal();
    WriteSchedule(TimeOfDay(-1) + ' ' + TimeOfDay(1) + " 7030.0,10140.0 Autocall W1AW Retry=1 MaxTries=2\r\n");
    core_->Controls.AutocallDown = true;
    LastModem->StatusCode = 1;  // a quiet channel
    QByteArrayList calledOn;
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        // The limit of 120 seconds has room for the one-minute retry and the listening period
        // before the second call.
        ASSERT_TRUE(TickUntil([&] { return LastModem->Connects.size() == call; }, 120));
        calledOn << core_->Controls.FreqBox.Text;
        // The modem calls for a while and gives up: no link.
        LastModem->LinkState = lsConnecting;
        Tick(10);
        LastModem->LinkState = lsIdle;
        ASSERT_TRUE(TickUntil([&] { return !core_->AutocallInProgress; }, 10));
        EXPECT_EQ(schedule_.List->GetEntry(0)->Tries, call);
        // A call without a link uses up a try but does not finish the entry; here it is the tries
        // running out that ends the calling.
        EXPECT_FALSE(schedule_.List->GetEntry(0)->Done);
    }
    EXPECT_EQ(calledOn, (QByteArrayList{"7030.0", "10140.0"}));
    // Out of tries: nothing is pending, no third call, autocall switches itself off.
    EXPECT_FALSE(schedule_.IsAutocallPending());
    EXPECT_TRUE(TickUntil([&] { return !core_->Controls.AutocallDown; }, 5));
    // Two minutes are well past the one-minute retry, so a third call would have gone out by now.
    Tick(120);
    Tick();
    EXPECT_EQ(LastModem->Connects.size(), 2);
    EXPECT_GE(countdowns_, 1);
}

// The program on local time in London when summer time ends: at 01:00 UTC the clock falls back
// from 01:59:59 to 01:00:00. The scanner keeps stepping and a call being listened for goes out
// after its quiet period, not an hour later.
TEST_F(TerminalAutocallTest, ScannerAndAutocallKeepGoingWhenTheClockFallsBack)
{
    StartTerminal();
    ASSERT_TRUE(core_->Scanning);
    const TDateTime fallBack = EncodeDateTime(2026, 10, 25, 1, 0, 0);  // UTC
    {
        ScopedTestClock london(fallBack - 5 * kAcSecond, "Europe/London", true);
        Tick();
        // Local time starts at 01:59:55. One second and then five more lead to 01:00:01, which the
        // next check needs to be below 01:00:02.
        Tick(5);
        ASSERT_LT(ProgramNow(), EncodeDateTime(2026, 10, 25, 1, 0, 2));  // fallen back
        QByteArrayList visited;
        for (int i = 0; i < 10; ++i) {
            Tick();
            if (visited.isEmpty() || visited.last() != core_->Controls.FreqBox.Text)
                visited << core_->Controls.FreqBox.Text;
        }
        EXPECT_GE(visited.size(), 4) << visited.join(' ').constData();
        EXPECT_EQ(LastModem->ScanLockReleases, LastModem->ScanLockRequests);
    }
    {
        // The clock is put back to 01:59:50, before the change, so that listening begins in summer
        // time and ends after it. The schedule's window covers the repeated hour both times.
        ScopedTestClock london(fallBack - 10 * kAcSecond, "Europe/London", true);
        WriteSchedule("00:30 02:30 7030.0 Autocall W1AW\r\n");
        core_->Controls.AutocallDown = true;
        LastModem->StatusCode = 1;  // a quiet channel
        ASSERT_TRUE(TickUntil([&] { return core_->Controls.Panels[2].startsWith("Autocall: Checking QRM"); }, 5));
        ASSERT_GT(ProgramNow(), EncodeDateTime(2026, 10, 25, 1, 59, 0));  // still summer time
        ASSERT_TRUE(TickUntil([&] { return !LastModem->Connects.isEmpty(); }, 40));
        // About 32 seconds of listening end near 01:00:30. Measured by local time alone the wait
        // would seem to have started an hour ahead, and the call would be that much late.
        EXPECT_LT(ProgramNow(), EncodeDateTime(2026, 10, 25, 1, 1, 0));
        EXPECT_TRUE(LastModem->Connects.first().contains("W1AW"));
    }
}

// The clock set back hours during an autocall link (a GPS fix): the link's transmit time is still
// counted, the modem log written, and the hold after the link lets the modem go after its 30 s,
// not after the jump as well.
TEST_F(TerminalAutocallTest, LinkTimeAndHoldOffAfterTheClockWasSetBack)
{
    StartTerminal();
    LastModem->LinkState = lsConnected;
    LastModem->DirectionCode = 1;  // sending
    LastModem->StatusCode = 3;
    Tick();
    ASSERT_EQ(core_->LinkState(), kTermConnected);
    const double before = core_->Engine().Contact().TxTime;
    AdvanceTestClock(-3 * 3600.0);
    for (int i = 0; i < 5; ++i)
        Tick(1.01);
    // The difference is turned from days into seconds. The tolerance lets the one tick that meets
    // the jump go uncounted, but not two.
    EXPECT_NEAR((core_->Engine().Contact().TxTime - before) / kAcSecond, 5, 1.01);

    // The modem log is still written every 10 s.
    TThreadStringList& log = LastModem->EnsureModemLogLines();
    log.Add("modem line");
    // Just over the ten seconds between writes. The list is then empty because its lines have gone
    // to the file.
    Tick(10.5);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_TRUE(ReadFileToString(CaptureFolder + TerminalModemLogFileName(LastModem->Port.PortName, ProgramNow()))
                    .contains("modem line"));

    // Set by hand to mark the link as a call's, without running a schedule; the hold is then
    // checked as the link ends.
    core_->AutocallInProgress = true;  // the link of a call
    LastModem->LinkState = lsIdle;
    Tick();
    ASSERT_EQ(core_->LinkState(), kTermIdle);
    EXPECT_FALSE(core_->CanReleaseModem());
    AdvanceTestClock(-3 * 3600.0);
    // The 31 seconds pass after a second jump back, so a hold that kept its old start time would
    // still have three hours to go.
    Tick(31);
    EXPECT_TRUE(core_->CanReleaseModem());
}

TEST_F(TerminalAutocallTest, NothingPendingSwitchesAutocallOffAndCountsDown)
{
    StartTerminal();
    WriteSchedule("; nothing today\r\n");
    core_->Controls.AutocallDown = true;
    // The schedule holds only a comment line, so the first poll finds nothing to wait for and
    // releases the button. The countdown comes with the next poll, and once.
    Tick();
    EXPECT_FALSE(core_->Controls.AutocallDown);
    Tick(0.1);
    EXPECT_EQ(countdowns_, 1);
}

TEST_F(TerminalAutocallTest, ASilentModemIsReportedAfterAMinuteWhenAttended)
{
    StartTerminal();
    // 59 and 61 seconds lie on either side of the one-minute limit. The guard is called directly,
    // so no poll can change the activity time in between.
    LastModem->LastActivityTime = ProgramNow() - 59 * kAcSecond;
    commLoss_->CheckCommLoss();
    EXPECT_TRUE(asked_.isEmpty());
    LastModem->LastActivityTime = ProgramNow() - 61 * kAcSecond;
    commLoss_->CheckCommLoss();
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_.first().contains("(no reponse from modem)"));
    EXPECT_TRUE(asked_.first().endsWith(TerminalWillBeClosed));
    EXPECT_TRUE(core_->CloseRequested);
    EXPECT_EQ(core_->Controls.Panels[1], QByteArray(CommLossPanelText));
}

TEST_F(TerminalAutocallTest, ReadySignalGoneClosesWithoutABoxWhenSoSet)
{
    StartTerminal();
    CommonIni->WriteBool("Hardware", "Close On CTS false", true);
    LastModem->Ready = false;
    LastModem->HostLinkLost = true;
    commLoss_->CheckCommLoss();
    EXPECT_TRUE(asked_.isEmpty());
    // The close is requested with no question asked, so here it comes from the setting and not
    // from the yes the fixture would answer.
    EXPECT_TRUE(core_->CloseRequested);
}

// The modem unplugged: its port closes under the driver, which gives the host link up. The next
// tick reports the modem lost instead of standing by on a port that is gone.
TEST_F(TerminalAutocallTest, UnpluggedModemIsReportedOnTheNextTick)
{
    StartTerminal();
    ASSERT_TRUE(core_->ModemInitialised);
    LastModem->PortUp = false;
    LastModem->HostLinkLost = true;
    // No minute of silence has to pass: the lost host link is enough at the next poll, and the
    // text names the ready signal as the reason.
    Tick();
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_.first().contains("(modem-ready signal has gone false, power may be off)"));
    EXPECT_EQ(core_->Controls.Panels[1], QByteArray(CommLossPanelText));
}

TEST_F(TerminalAutocallTest, UnattendedASilentModemIsInitialisedAgain)
{
    TTerminalSeams seams;
    // Reporting autocall as active makes the terminal count as unattended, so nobody is asked and
    // no close is requested.
    seams.AutocallActive = [] { return true; };
    ScopedTerminalSeams unattended(seams);
    StartTerminal();
    const int inits = LastModem->Inits;
    LastModem->LastActivityTime = ProgramNow() - 61 * kAcSecond;
    commLoss_->CheckCommLoss();
    EXPECT_TRUE(asked_.isEmpty());
    // The check only marks the modem as not initialised; the next poll does the work, which is why
    // a tick is needed before the count of inits rises.
    EXPECT_FALSE(core_->ModemInitialised);
    EXPECT_EQ(core_->Controls.Panels[1], QByteArray(CommLossPanelText));
    Tick();
    EXPECT_TRUE(core_->ModemInitialised);
    EXPECT_GT(LastModem->Inits, inits);
    EXPECT_FALSE(core_->CloseRequested);
}

TEST(TerminalCloseCountdown, LabelCountsDownInWholeSeconds)
{
    TCloseCountdown countdown;
    countdown.Start(1000);
    const struct {
        double elapsed;
        const char* words;
    } cases[] = {{0, "in 10 seconds"}, {8.6, "in 1 second\r\n"}, {9.0, "in 1 second\r\n"}, {9.6, "in 0 seconds"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_TRUE(countdown.LabelText(1000 + c.elapsed * kAcSecond).contains(c.words));
    }
    EXPECT_FALSE(countdown.Due(1000 + 9 * kAcSecond));
    EXPECT_TRUE(countdown.Due(1000 + 10 * kAcSecond));
    // The clock set back an hour during the countdown: it goes on from ten, not for an hour.
    const TDateTime back = 1000 + 5 * kAcSecond - 1.0 / 24;
    // The time is now almost an hour before the start, so Follow begins the ten seconds again from
    // here; Due then holds ten seconds later by the new clock.
    countdown.Follow(back);
    EXPECT_TRUE(countdown.LabelText(back).contains("in 10 seconds"));
    countdown.Follow(back + 10 * kAcSecond);
    EXPECT_TRUE(countdown.Due(back + 10 * kAcSecond));
    // This overrides the time: the close is due even at the moment the countdown started.
    countdown.CloseNow = true;
    EXPECT_TRUE(countdown.Due(1000));
}
