/*
 * Checks what the main window's timer decides and which actions it asks for, at times chosen by
 * the tests. The first group calls the rule functions, TStatusMessages and THousekeepingSchedule
 * directly and compares their results. The second builds a TMainTimer over a TRecordingSeams,
 * presets the answers, runs one step or a whole tick, and then reads the boxes and calls the seams
 * recorded. Both groups run on the same fixture under two alias names, which only keeps the test
 * names apart. The rules also read and write program-wide values such as HousekeepingRequested,
 * MainSettings and UserIni, so these must be set before the step that uses them.
 */
#include "MainWindowTestSupport.h"

#include "CatalogUpdate.h"
#include "DateTimeUtils.h"
#include "MainTimer.h"
#include "RoutingRules.h"
#include "ThreadStringList.h"

#include "FileWriteFault.h"

#include <cerrno>
#include <cstring>

namespace {

using MainTimerRules = MainWindowTest;
using MainTimerTicks = MainWindowTest;

// TDateTime counts in days, so t0 + 3 * kSec is three seconds after t0.
constexpr TDateTime kSec = 1.0 / 86400;

}  // namespace

// Simulates 20 seconds in steps of a tenth, about 200 calls, and notes the calls in which Show
// reports something new to display.
TEST_F(MainTimerRules, StatusMessagesAlternateAndExpire)
{
    TStatusMessages status;
    const TDateTime t0 = 46000.5;
    status.Set(1, "one", t0);
    status.Set(3, "three", t0);
    // Slots 1 and 3 take turns on the panel; a text put in slot 5 must not come out at all.
    status.Set(5, "ignored", t0);
    QByteArrayList seen;
    TDateTime lastSeen = 0;
    for (TDateTime t = t0; t < t0 + 20 * kSec; t += 0.1 * kSec) {
        QByteArray text;
        // Show returns true for a change of the panel, and going blank is a change too. That is
        // why lastSeen moves only with a text that is not empty.
        if (status.Show(t, text)) {
            seen += text;
            if (!text.isEmpty())
                lastSeen = t;
        }
    }
    // Must be an ASSERT: last() below needs a list that is not empty. Six entries are the four
    // compared texts, more turns of the two, and the final blank.
    ASSERT_GE(seen.size(), 6);
    EXPECT_EQ(seen.mid(0, 4), QByteArrayList({"one", "three", "one", "three"}));
    EXPECT_FALSE(seen.contains("ignored"));
    EXPECT_TRUE(seen.last().isEmpty());  // cleared once both expired
    // The last text came up between 10 and 13 seconds after Set, which bounds the life of a
    // message without fixing the exact turn.
    EXPECT_GT(lastSeen, t0 + 10 * kSec);
    EXPECT_LT(lastSeen, t0 + 13 * kSec);

    // Slot 0 shows at once.
    QByteArray text;
    // Thirty seconds after t0 the earlier messages are long gone, so nothing else competes for the
    // panel.
    status.Set(0, "now", t0 + 30 * kSec);
    ASSERT_TRUE(status.Show(t0 + 30 * kSec, text));
    EXPECT_EQ(text, "now");
}

TEST_F(MainTimerRules, DiskSpaceScanHourAndClock)
{
    // The share of free space does not decide alone. 160 GB of 2 TB and 800 MB of 10 GB are both 8
    // %, yet only the small amount gets a warning, while 15 of 1000 counts as almost full. A total
    // of 0 must give Fine and not divide by zero.
    const struct {
        qint64 free, total;
        TDiskVerdict verdict;
    } disks[] = {
        {15, 1000, TDiskVerdict::AlmostFull},
        {160000000000LL, 2000000000000LL, TDiskVerdict::Fine},  // 8 % of 2 TB
        {800000000LL, 10000000000LL, TDiskVerdict::NinetyPercent},  // 8 % of 10 GB
        {5000000000LL, 10000000000LL, TDiskVerdict::Fine},
        {0, 0, TDiskVerdict::Fine},
    };
    for (const auto& d : disks) {
        SCOPED_TRACE(d.free);
        EXPECT_EQ(JudgeDiskSpace(d.free, d.total), d.verdict);
    }
    // A scan is open only if it has a start time and no finish time; one that was never started
    // counts as complete.
    EXPECT_TRUE(ComPortScanComplete("", ""));
    EXPECT_TRUE(ComPortScanComplete("2026/01/01 10:00:00", "2026/01/01 10:00:05"));
    EXPECT_FALSE(ComPortScanComplete("2026/01/01 10:00:00", ""));

    // At 10:20 the next full hour is taken, but at 10:40 the hour at 11:00 is passed over for
    // 12:00, so a run late in the hour is not followed by another one only minutes later.
    EXPECT_DOUBLE_EQ(NextHourlyTime(EncodeDateTime(2026, 1, 1, 10, 20)), EncodeDateTime(2026, 1, 1, 11, 0));
    EXPECT_DOUBLE_EQ(NextHourlyTime(EncodeDateTime(2026, 1, 1, 10, 40)), EncodeDateTime(2026, 1, 1, 12, 0));
    // The first flag removes the " utc" ending; the digits stay the same because the time is
    // passed in ready to show.
    EXPECT_EQ(ClockPanelText(EncodeDateTime(2026, 1, 1, 9, 5, 7), false, false), "09:05:07 utc");
    EXPECT_EQ(ClockPanelText(EncodeDateTime(2026, 1, 1, 9, 5, 7), true, false), "09:05:07");

    // With now at 9:00, 1/24 of a day later is 10:00 and 2/24 is 11:00. The flag selects which of
    // the two the text names, and a start two days away gives no text.
    const TDateTime now = EncodeDateTime(2026, 1, 1, 9, 0);
    EXPECT_EQ(AutocallStatusText(now, now + 1.0 / 24, now + 2.0 / 24, false), "Next Autocall at 10:00:00");
    EXPECT_EQ(AutocallStatusText(now, now + 1.0 / 24, now + 2.0 / 24, true), "Autocall until 11:00:00");
    EXPECT_EQ(AutocallStatusText(now, now + 2, now + 2.0 / 24, false), "");
}

// Decide returns the mode of the run to start: -1 for none, 0 for a save pass, 1 for the periodic
// run and 3 for the daily cleaning.
TEST_F(MainTimerRules, HousekeepingScheduleChoosesTheRun)
{
    // Decide reads and changes both of these program-wide values, so they get a known state first.
    HousekeepingRequested = false;
    LastHousekeepingRun = 0;
    THousekeepingSchedule s;
    const TDateTime t0 = EncodeDateTime(2026, 3, 1, 10, 0);
    // The first call gives mode 1 before Auto is switched on and without any request.
    EXPECT_EQ(s.Decide(t0), 1);  // first call of the run
    EXPECT_EQ(s.Decide(t0 + kSec), -1);
    HousekeepingRequested = true;
    EXPECT_EQ(s.Decide(t0 + 2 * kSec), 0);
    EXPECT_FALSE(HousekeepingRequested);
    // This request comes two seconds after the save pass. It is held back, not dropped: without
    // being set again it is answered at 8 seconds, six after that pass.
    HousekeepingRequested = true;
    EXPECT_EQ(s.Decide(t0 + 4 * kSec), -1);  // within 5 s of the last save pass
    EXPECT_EQ(s.Decide(t0 + 8 * kSec), 0);

    s.Auto = true;
    s.Interval = 5.0 / 1440;  // under 10 minutes: one hour
    s.LastPeriodicRun = t0;
    // With the interval raised to one hour, 30 minutes after the last periodic run is too early
    // and 61 minutes is due.
    EXPECT_EQ(s.Decide(t0 + 30.0 / 1440), -1);
    EXPECT_EQ(s.Decide(t0 + 61.0 / 1440), 1);

    // A cleaning three days overdue runs once and keeps its time of day.
    s.NextCleaning = EncodeDateTime(2026, 2, 26, 3, 0);
    EXPECT_EQ(s.Decide(t0 + 62.0 / 1440), 3);
    // It is 1 March, 11:02, so the next cleaning is 2 March at 3:00. Stepping only one day on, to
    // 27 February, would start another cleaning for every missed day.
    EXPECT_DOUBLE_EQ(s.NextCleaning, EncodeDateTime(2026, 3, 2, 3, 0));
    EXPECT_EQ(s.Decide(t0 + 63.0 / 1440), -1);
    // Puts the shared values back so that the next test does not inherit a request or a last run
    // in 2026.
    HousekeepingRequested = false;
    LastHousekeepingRun = 0;
}

// The clock set back (a GPS fix, local time switched on west of Greenwich): the save pass, the
// periodic run and the daily cleaning go on from the new time instead of waiting out the jump.
TEST_F(MainTimerRules, HousekeepingAfterTheClockWasSetBack)
{
    const TDateTime t0 = EncodeDateTime(2026, 12, 31, 23, 0);
    THousekeepingSchedule s;
    // With the first run marked as done, the mode 1 expected below can come only from the clock
    // change and not from the rule for the first call.
    s.FirstRunDone = true;
    s.Auto = true;
    s.Interval = 2.0 / 24;
    s.LastPeriodicRun = t0;
    s.NextCleaning = EncodeDateTime(2027, 1, 1, 3, 0);
    LastHousekeepingRun = t0;
    HousekeepingRequested = true;
    const TDateTime back = t0 - 2 - 5.0 / 24;  // 29 December, 18:00
    // The last periodic run now lies two days and five hours ahead. Waiting for it plus the
    // two-hour interval would stop all runs until then, so a last run in the future counts as due.
    EXPECT_EQ(s.Decide(back), 1);
    EXPECT_FALSE(HousekeepingRequested);  // the save pass came with it
    EXPECT_DOUBLE_EQ(s.LastPeriodicRun, back);
    // From 29 December, 18:00, the next 3:00 is on 30 December. The comparison allows a thousandth
    // of a second because adding fractions of a day rounds.
    EXPECT_NEAR(s.NextCleaning, EncodeDateTime(2026, 12, 30, 3, 0), kSec / 1000);
    HousekeepingRequested = true;
    // Six seconds after the run at the new time the five-second gap is over, which shows that the
    // gap is measured from the new time too.
    EXPECT_EQ(s.Decide(back + 6 * kSec), 0);
    EXPECT_EQ(s.Decide(EncodeDateTime(2026, 12, 30, 3, 1)), 3);
    EXPECT_NEAR(s.NextCleaning, EncodeDateTime(2026, 12, 31, 3, 0), kSec / 1000);
    HousekeepingRequested = false;
    LastHousekeepingRun = 0;
}

TEST_F(MainTimerRules, ReadOnlyFilesFound)
{
    ASSERT_TRUE(CreateFolderPath(root_ + "Inbox/"));
    // Gives the starting point: a folder without files, and nothing read-only in the data root.
    EXPECT_FALSE(ReadOnlyFilesPresent({root_ + "Inbox/"}));
    const QByteArray list = root_ + "Inbox/MsgList.txt";
    ASSERT_TRUE(Write(list, "Check=0000\r\n"));
    ASSERT_TRUE(QFile::setPermissions(AnsiToUnicode(list), QFileDevice::ReadOwner));
    EXPECT_TRUE(ReadOnlyFilesPresent({root_ + "Inbox/"}));
    // The list must be writable again, or the last check would also pass because of this file and
    // prove nothing about notes.txt.
    ASSERT_TRUE(QFile::setPermissions(AnsiToUnicode(list), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(Write(root_ + "notes.txt", "x"));
    ASSERT_TRUE(QFile::setPermissions(AnsiToUnicode(root_ + "notes.txt"), QFileDevice::ReadOwner));
    // No folder is passed here, yet the file in the data root is found: the root is looked at in
    // addition to the folders given.
    EXPECT_TRUE(ReadOnlyFilesPresent({}));
}

TEST_F(MainTimerRules, HousekeepingSettingsFromTheUserSettings)
{
    // The stored log file name has no path, and loading puts this folder in front of it, so the
    // folder must be set before the load.
    LogsFolder = root_ + "Logs/";
    UserIni->WriteString("HouseKeeping", "LogFile", "House.log");
    UserIni->WriteString("HouseKeeping", "Rule1", "a");
    UserIni->WriteString("HouseKeeping", "Rule2", "b");
    // Rules are read by number up to the first gap. Rule3 does not exist, so Rule4 is not reached.
    UserIni->WriteString("HouseKeeping", "Rule4", "not read");
    THousekeepingRunSettings s = LoadHousekeepingSettings();
    EXPECT_EQ(s.LogFile, root_ + "Logs/House.log");
    EXPECT_EQ(s.Rules, QByteArrayList({"a", "b"}));
    // Nothing is stored for these three, so they show the defaults.
    EXPECT_EQ(s.LogFilesMaxDays, 14);
    EXPECT_EQ(s.CaptureFilesMaxDays, 0);
    EXPECT_TRUE(s.CheckAttachments);
    // Capture files are kept for days and fractions of a day.
    const struct {
        const char* text;
        double days;
    } captures[] = {{"1.5", 1.5}, {"0.25", 0.25}, {"3", 3}};
    // 1.5, 0.25 and 3 have exact binary forms, so the doubles can be compared for equality.
    for (const auto& c : captures) {
        UserIni->WriteString("HouseKeeping", "Capture Files Max Days", c.text);
        s = LoadHousekeepingSettings();
        EXPECT_EQ(s.CaptureFilesMaxDays, c.days) << c.text;
    }
}

TEST_F(MainTimerRules, AutoSendRoutesMessagesAndOpensPlainTexts)
{
    const QByteArray folder = root_ + "AutoSend/";
    ASSERT_TRUE(CreateFolderPath(folder));
    TRecordingSeams seams;
    // An empty folder returns false, meaning there was nothing to handle.
    EXPECT_FALSE(ProcessAutoSendFolder(folder, seams));
    ASSERT_TRUE(Write(folder + "a.txt", "Hello\r\nsecond line\r\n"));
    ASSERT_TRUE(Write(folder + "b.txt", "To: someone@example.org\r\nSubject: S\r\n\r\nBody\r\n"));
    // One call handles one file. The text without header lines is opened line by line and its file
    // removed; the message in b.txt waits for the next call.
    EXPECT_TRUE(ProcessAutoSendFolder(folder, seams));
    EXPECT_EQ(seams.OpenedLines, QByteArrayList({"Hello", "second line"}));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(folder + "a.txt")));
    // OpenedLines keeps the lines of the last window opened, so it has to be emptied for the check
    // after the second call to mean anything.
    seams.OpenedLines.clear();
    EXPECT_TRUE(ProcessAutoSendFolder(folder, seams));
    EXPECT_TRUE(seams.OpenedLines.isEmpty());  // a message is routed, not opened
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(folder + "b.txt")));
}

// A message from the auto-send folder that cannot be stored (a full disk) is not lost: its file
// comes back and goes out once the store works again.
TEST_F(MainTimerRules, AutoSendKeepsAMessageTheStoreRefuses)
{
    const QByteArray folder = root_ + "AutoSend/";
    ASSERT_TRUE(CreateFolderPath(folder));
    OutBoxFolder = root_ + "Outbox/";
    ASSERT_TRUE(CreateFolderPath(OutBoxFolder));
    LoadRoutingList();
    const QByteArray text = "To: someone@example.org\r\nSubject: S\r\nX-Via: Email\r\n\r\nBody\r\n";
    ASSERT_TRUE(Write(folder + "b.txt", text));
    TRecordingSeams seams;
    // Only writes below the outbox fail. The auto-send folder still takes writes, which the rule
    // needs to put the file back.
    SetFileWriteFault(OutBoxFolder, ENOSPC);
    // The result is true even though the message was not stored: it tells that a file was handled,
    // not that it was sent.
    EXPECT_TRUE(ProcessAutoSendFolder(folder, seams));
    // The fault is program-wide and must be taken off before the second attempt below can store
    // the message.
    SetFileWriteFault(QByteArray(), 0);
    // The file must come back byte for byte, with no message file left in the outbox that would
    // make the second attempt a duplicate.
    EXPECT_EQ(ReadFileToString(folder + "b.txt"), text);
    QByteArrayList stored;
    EXPECT_EQ(ListFiles(OutBoxFolder + "*.msg", stored), 0);

    EXPECT_TRUE(ProcessAutoSendFolder(folder, seams));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(folder + "b.txt")));
    ASSERT_EQ(ListFiles(OutBoxFolder + "*.msg", stored), 1);
    EXPECT_TRUE(ReadFileToString(OutBoxFolder + stored[0]).contains("Body"));
    // The fixture's TearDown does not touch the routing list, so the test that loaded it resets
    // it.
    ResetRoutingList();
}

TEST_F(MainTimerTicks, AutostartOpensDueWindowsInOneTick)
{
    TRecordingSeams seams;
    TMainTimer timer(seams);
    AddSystem("Ham", "");  // no valid station callsign
    for (TModule m : {TModule::Terminal, TModule::MailClient, TModule::PositionReport}) {
        Flags(ModuleFlags, m).Available = true;
        Flags(ModuleFlags, m).AutostartPending = true;
    }
    seams.Existing[int(TModule::PositionReport)] = true;  // already open: left alone
    // Of three pending modules only the mail client opens. The terminal waits for a callsign and
    // the position report window exists already, so neither is counted.
    EXPECT_EQ(timer.AutostartModules(), 1);
    EXPECT_EQ(seams.Created, std::vector<TModule>({TModule::MailClient}));
    EXPECT_TRUE(Flags(ModuleFlags, TModule::MailClient).StartedByAutostart);
    EXPECT_TRUE(Flags(ModuleFlags, TModule::Terminal).AutostartPending);  // tried again later
    EXPECT_EQ(timer.AutostartModules(), 0);

    // A valid callsign releases the waiting terminal. With the fax added, both open in the same
    // call, as the result counts windows and is not limited to one.
    SystemsList->Entry(0)->Callsign = "W1AW";
    Flags(ModuleFlags, TModule::Fax).Available = true;
    Flags(ModuleFlags, TModule::Fax).AutostartPending = true;
    seams.Created.clear();
    EXPECT_EQ(timer.AutostartModules(), 2);
    EXPECT_EQ(seams.Created, std::vector<TModule>({TModule::Terminal, TModule::Fax}));
}

TEST_F(MainTimerTicks, FirstTickWithoutSystemsClosesTheProgram)
{
    TRecordingSeams seams;
    TMainTimer timer(seams);
    // No system was added, so the list is empty as SetUp left it. In the queued text the "//"
    // stands for a line break and is shown as CR LF.
    MessageBoxQueue.Add("The Tidewick system configuration has been updated.//(update file saved)");
    timer.Tick();
    EXPECT_TRUE(timer.AbortStart);
    EXPECT_TRUE(timer.FirstTickDone);
    EXPECT_TRUE(seams.Calls.contains("CloseMainWindow"));
    // The error about the missing systems comes first, but the queued box is still shown and taken
    // off the queue although the program is closing.
    ASSERT_EQ(seams.Shown.size(), 2);
    EXPECT_EQ(seams.Shown[0], "No system ini-file, installation is incomplete.");
    EXPECT_EQ(seams.Shown[1], "The Tidewick system configuration has been updated.\r\n(update file saved)");
    EXPECT_EQ(MessageBoxQueue.Count(), 0);
}

TEST_F(MainTimerTicks, FirstTickAsksAboutAnUnfinishedPortScanAndRunsTheWizard)
{
    TRecordingSeams seams;
    TMainTimer timer(seams);
    AddSystem("Ham", "");
    // A start time without a finish time is the mark of a scan that was broken off.
    UserIni->WriteString("COM Port Scan", "Scan started", "2026/01/01 10:00:00");
    seams.Answers["A previous COM-Port check"] = MainAsk::ResultYes;
    timer.FirstTickChecks();
    EXPECT_FALSE(timer.AbortStart);
    ASSERT_FALSE(seams.Shown.isEmpty());
    EXPECT_TRUE(seams.Shown.last().startsWith("A previous COM-Port check did not complete."));
    EXPECT_TRUE(seams.Calls.contains("StartComPortLists"));
    EXPECT_TRUE(seams.Calls.contains("RunSetupWizard"));  // the system has no callsign
    // Starting again stores a new start time and no finish time, so a second interruption would be
    // noticed in the same way.
    EXPECT_FALSE(UserIni->ValueExists("COM Port Scan", "Scan finished"));
    EXPECT_NE(UserIni->ReadString("COM Port Scan", "Scan started", {}), "2026/01/01 10:00:00");

    // No with the stop-asking box: never scanned again.
    TRecordingSeams second;
    // The second timer works on the same UserIni. The start time just written by the first has no
    // finish time, so the question comes up again.
    TMainTimer again(second);
    second.Answers["A previous COM-Port check"] = MainAsk::ResultNo;
    second.CheckAnswer = true;
    again.FirstTickChecks();
    EXPECT_FALSE(second.Calls.contains("StartComPortLists"));
    // The refusal is kept twice: in UserIni for later starts and in the timer for this one.
    EXPECT_TRUE(UserIni->ReadBool("COM Port Scan", "No Scan", false));
    EXPECT_TRUE(again.NoComPortScan);
}

// The schedule stored by the housekeeping page drives the runs from the first tick on.
TEST_F(MainTimerTicks, HousekeepingRunsOnTheStoredSchedule)
{
    AddSystem("Ham", "[Settings]\r\nCallsign=W1AW\r\n");
    UserIni->WriteString("HouseKeeping", "Auto", "1");
    // The interval is hours and minutes, so "02:00" becomes 2/24 of a day.
    UserIni->WriteString("HouseKeeping", "Interval", "02:00");
    UserIni->WriteString("HouseKeeping", "CleaningTime", "03:00");
    const TDateTime now = EncodeDateTime(2026, 5, 1, 10, 0);
    // Order matters: the stored schedule goes into MainSettings here, and FirstTickChecks then
    // hands it to the timer's own schedule.
    ReadShowSettings(*UserIni, *CommonIni, now, MainSettings);
    HousekeepingRequested = false;
    TRecordingSeams seams;
    TMainTimer timer(seams);
    timer.FirstTickChecks();
    EXPECT_TRUE(timer.Housekeeping.Auto);
    EXPECT_DOUBLE_EQ(timer.Housekeeping.Interval, 2.0 / 24);
    timer.CheckHousekeepingSchedule(now);  // the run at start
    // At 3:01 the next day both the two-hour run and the cleaning are overdue. Only mode 3 is
    // started, so one check starts one run.
    timer.CheckHousekeepingSchedule(EncodeDateTime(2026, 5, 2, 3, 1));
    EXPECT_EQ(seams.HousekeepingModes, std::vector<int>({1, 3}));
}

// The clock set back by hours: the once-a-second work (propagation poll, AutoSend, autocall
// schedule) and the hourly catalog requests go on at once instead of after the jump.
TEST_F(MainTimerTicks, ClockSetBackKeepsTheTickWorkGoing)
{
    MainSettings.PropagationPrecalculate = true;
    MainSettings.AutocallScheduleAvailable = true;
    TRecordingSeams seams;
    seams.PropagationThread = true;
    TMainTimer timer(seams);
    const QByteArrayList each = {"LoadAutocallSchedule", "PollPropagation", "UpdateCatRequestMessages"};
    // Runs one tick at the given time and returns only the calls of that tick, in the order they
    // were made.
    const auto calls = [&](TDateTime now) {
        seams.Calls.clear();
        timer.LaterTick(now);
        return seams.Calls;
    };
    const TDateTime t0 = EncodeDateTime(2026, 12, 31, 23, 59, 59);
    EXPECT_EQ(calls(t0), each);
    // Half a second later nothing is due, which shows that the work is held to once a second.
    EXPECT_TRUE(calls(t0 + 0.5 * kSec).isEmpty());
    // Three hours back stays on 31 December at 20:59:59; thirty hours back lands on the day
    // before, so a jump across midnight is covered as well.
    for (double hours : {3.0, 30.0}) {
        SCOPED_TRACE(hours);
        const TDateTime back = t0 - hours / 24;
        EXPECT_EQ(calls(back), each);
        EXPECT_TRUE(calls(back + 0.5 * kSec).isEmpty());
        // After 1.5 seconds the once-a-second work returns but the catalog requests do not. For
        // three hours back this is 21:00:00.5, just past a full hour, in line with NextHourlyTime
        // passing over an hour that is too near.
        EXPECT_EQ(calls(back + 1.5 * kSec), QByteArrayList({"LoadAutocallSchedule", "PollPropagation"}));
    }
}

// The splash closes 3 seconds after it showed, also when the clock was set back meanwhile: the
// start (first-tick checks, autostart) must not wait for the clock to catch up.
TEST_F(MainTimerTicks, SplashClosesAfterTheClockWasSetBack)
{
    // Holds the splash as plain state, so that closing it is seen by the next SplashExists call.
    struct TSplashSeams : TRecordingSeams {
        bool Splash = true;
        TDateTime ShownAt = 0;
        bool SplashExists() override { return Splash; }
        TDateTime SplashShownAt() override { return ShownAt; }
        void CloseSplash() override { Splash = false; }
    };
    const TDateTime t0 = EncodeDateTime(2026, 12, 17, 6, 0, 0);
    for (const double back : {0.0, 1.0 / 24}) {
        SCOPED_TRACE(back);
        // The clock reads one second after the splash came up, less the amount it was set back.
        ScopedTestClock clock(t0 - back + 1 * kSec);
        TSplashSeams seams;
        seams.ShownAt = t0;
        TMainTimer timer(seams);
        timer.Tick();
        // Without a jump only one of three seconds has passed, so the splash stays and the first
        // tick waits. With the clock an hour back, the splash time lies in the future and the
        // first tick closes it at once.
        EXPECT_EQ(seams.Splash, back == 0);
        EXPECT_EQ(timer.FirstTickDone, back != 0);
        SetTestClock(t0 - back + 4 * kSec);
        timer.Tick();
        EXPECT_FALSE(seams.Splash);
        EXPECT_TRUE(timer.FirstTickDone);
    }
}

TEST_F(MainTimerTicks, NewBulletinOfferedAtStartUpSaysFinishedOnlyWhenSaved)
{
    AddSystem("HAM", "W1AW");
    const QByteArray list = root_ + "FreqList.rtf";
    const QByteArray update = root_ + "FreqLst0.rtf";
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved);
        // Both files are written anew for each round, because a saved bulletin moves the old list
        // away.
        ASSERT_TRUE(WriteStringToFile(list, "the list in use", false));
        ASSERT_TRUE(WriteStringToFile(update, "the new bulletin", false));
        MainSettings.FreqListUpdateFile = update;
        TRecordingSeams seams;
        seams.FrequencyListSaved = saved;
        seams.Answers["An updated MBO Bulletin"] = MainAsk::ResultYes;
        TMainTimer timer(seams);
        timer.OfferFrequencyListUpdate();
        EXPECT_TRUE(seams.Calls.contains("OpenFrequencyListWindow"));
        EXPECT_EQ(seams.Shown.last().startsWith("Frequency List Update has finished."), saved);
        // A bulletin that gave no list (or was refused) leaves the text in use where it was.
        QByteArray text;
        // The recording window writes no list itself. After a refused bulletin the old text can
        // still be read; after a saved one FreqList.rtf is gone and its text is kept as
        // FreqList.old.rtf.
        EXPECT_EQ(ReadFileToBytes(list, text), !saved);
        if (!saved)
            EXPECT_EQ(text, QByteArrayLiteral("the list in use"));
        else
            EXPECT_TRUE(StoredFileExists(root_ + "FreqList.old.rtf", false));
    }
}

// The first bulletin, with no list text yet and no list date in the HAM system, is taken without a
// question; it was offered as an update, and No left nothing behind, so it was offered at every start.
TEST_F(MainTimerTicks, FirstBulletinIsTakenUnasked)
{
    AddSystem("HAM", "W1AW");
    const QByteArray update = root_ + "FreqLst0.rtf";
    ASSERT_TRUE(WriteStringToFile(update, "the first bulletin", false));
    MainSettings.FreqListUpdateFile = update;
    TRecordingSeams seams;
    seams.FrequencyListSaved = true;
    // This answer is a trap: if the question were asked, No would keep the window from opening and
    // the checks below would fail.
    seams.Answers["An updated MBO Bulletin"] = MainAsk::ResultNo;
    TMainTimer timer(seams);
    timer.OfferFrequencyListUpdate();
    EXPECT_TRUE(seams.Calls.contains("OpenFrequencyListWindow"));
    ASSERT_FALSE(seams.Shown.isEmpty());
    // Looks at the first box, not the last, so a question shown before the final message would be
    // noticed.
    EXPECT_TRUE(seams.Shown.first().startsWith("Frequency List Update has finished.")) << seams.Shown.first().constData();
}

TEST_F(MainTimerTicks, AddressBookBackupOffered)
{
    TRecordingSeams seams;
    TMainTimer timer(seams);
    ASSERT_TRUE(Write(root_ + "AddrBook.bak", "backup"));
    seams.Answers["There is NO address-book file"] = MainAsk::ResultYes;
    // With a backup but no book, Yes copies the backup into the book's place.
    timer.CheckAddressBookBackup();
    EXPECT_EQ(ReadFileToString(root_ + "AddrBook.txt"), "backup");

    ASSERT_TRUE(QFile::remove(AnsiToUnicode(root_ + "AddrBook.txt")));
    seams.Answers["There is NO address-book file"] = MainAsk::ResultCancel;
    timer.CheckAddressBookBackup();
    EXPECT_TRUE(timer.AbortStart);

    // Once a book exists the copy goes the other way: the backup is overwritten with the current
    // book, without a question.
    ASSERT_TRUE(Write(root_ + "AddrBook.txt", "book"));
    timer.CheckAddressBookBackup();
    EXPECT_EQ(ReadFileToString(root_ + "AddrBook.bak"), "book");
}

// On a disk that takes no writes the backup stays as it was, and a backup that cannot be put in the
// book's place ends the start with an error (an empty book would later be copied over the backup).
TEST_F(MainTimerTicks, AddressBookBackupSurvivesAFullDisk)
{
    TRecordingSeams seams;
    TMainTimer timer(seams);
    ASSERT_TRUE(Write(root_ + "AddrBook.txt", "book"));
    ASSERT_TRUE(Write(root_ + "AddrBook.bak", "older book"));
    SetFileWriteFault(root_, ENOSPC);
    // Failing to renew the backup is no reason to stop the start, since the book itself is still
    // there.
    timer.CheckAddressBookBackup();
    EXPECT_EQ(ReadFileToString(root_ + "AddrBook.bak"), "older book");
    EXPECT_FALSE(timer.AbortStart);

    ASSERT_TRUE(QFile::remove(AnsiToUnicode(root_ + "AddrBook.txt")));
    seams.Answers["There is NO address-book file"] = MainAsk::ResultYes;
    timer.CheckAddressBookBackup();
    SetFileWriteFault(QByteArray(), 0);
    EXPECT_TRUE(timer.AbortStart);
    ASSERT_FALSE(seams.Shown.isEmpty());
    EXPECT_TRUE(seams.Shown.last().startsWith("The backup file could not be copied")) << seams.Shown.last().constData();
    // The box must carry the system's own text for the error, so that the user learns that the
    // disk is full.
    EXPECT_TRUE(seams.Shown.last().contains(std::strerror(ENOSPC))) << seams.Shown.last().constData();
    // Not even an empty or partial book may be left, as the next start would take it for the real
    // one.
    EXPECT_FALSE(StoredFileExists(root_ + "AddrBook.txt"));
    EXPECT_EQ(ReadFileToString(root_ + "AddrBook.bak"), "older book");
}

TEST_F(MainTimerTicks, QueuedPopupOnePerTickOutsideServerMode)
{
    TRecordingSeams seams;
    TMainTimer timer(seams);
    // The byte B6 marks a line break in queued texts. The escape ends at the "l", which is no hex
    // digit; a letter from a to f there would become part of it.
    PopupQueue.Add("first\xB6line");
    PopupQueue.Add("second");
    timer.ShowQueuedPopup();
    EXPECT_EQ(seams.Shown, QByteArrayList({"first\r\nline"}));
    ServerMode = true;
    // In server mode the second text is held in the queue, not thrown away; it appears once the
    // mode is off again.
    timer.ShowQueuedPopup();
    EXPECT_EQ(seams.Shown.size(), 1);
    ServerMode = false;
    timer.ShowQueuedPopup();
    EXPECT_EQ(seams.Shown.size(), 2);
}

TEST_F(MainTimerTicks, MergedCatalogMailsRebuildTheCatalogTreeOnce)
{
    TRecordingSeams seams;
    TMainTimer timer(seams);
    CatalogsUpdated = true;  // as the update thread leaves it after a batch
    timer.LaterTick(ProgramNow());
    EXPECT_EQ(seams.Calls.count("RebuildCatalogTree"), 1);
    EXPECT_FALSE(CatalogsUpdated);
    // The first tick cleared the flag, so the count stays at one. Without that the tree would be
    // rebuilt on every tick.
    timer.LaterTick(ProgramNow());
    EXPECT_EQ(seams.Calls.count("RebuildCatalogTree"), 1);
}
