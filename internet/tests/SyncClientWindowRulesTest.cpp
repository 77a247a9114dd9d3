// The sync window's rules without widgets: settings, scripts, thread roles, what Sync Now, the
// status lines, the poll tick, Cancel and closing decide, and the sync report through the router.

#include "MailServerTestSupport.h"
#include "SyncClientThread.h"
#include "SyncClientWindowRules.h"

#include <gtest/gtest.h>

using namespace mailservertest;

namespace {

using TAction = TSyncClientWindowRules::TSyncNowAction;

// The blocks share one ini path: what the first writes is what the second reads back, so their
// order matters. Each block opens its own TIniFile2 on that path.
TEST(SyncClientWindowRules, SettingsDefaultsAndWhatCloseWrites)
{
    QTemporaryDir dir;
    const QByteArray file = dir.path().toLocal8Bit() + "/Brevant.ini";
    {
        TIniFile2 ini(file);
        ini.WriteString(SyncClientSection, "Dial First", "1");
        ini.WriteString(SyncClientSection, "Remote Host", "a.example,b.example");
        // Timeout and TimeLimit were not written above, so the 120 checked below is their default.
        // Both are kept as text, not as numbers.
        const TSyncClientSettings s = ReadSyncClientSettings(ini);
        EXPECT_TRUE(s.DialFirst);
        EXPECT_FALSE(s.ImmediateSend) << "dialing first: no immediate send by default";
        EXPECT_EQ(s.Timeout, "120");
        EXPECT_EQ(s.TimeLimit, "120");
        EXPECT_EQ(s.RemoteHost, "a.example,b.example");
    }
    {
        TIniFile2 ini(file);
        TSyncClientSettings s = ReadSyncClientSettings(ini);
        s.AutoCheck = true;
        s.AutoPeriod = "30";
        // Changed in the struct on purpose: the read after the write must still give the two hosts
        // from the file, which shows that WriteSyncClientSettings leaves this key alone.
        s.RemoteHost = "changed.example";
        WriteSyncClientSettings(ini, s);
        // The sync time has its own write call, and it is read back as text in the form 2024/05/01
        // 10:00:05.
        WriteLastSyncTime(ini, EncodeDateTime(2024, 5, 1, 10, 0, 5));
        const TSyncClientSettings back = ReadSyncClientSettings(ini);
        EXPECT_TRUE(back.AutoCheck);
        EXPECT_EQ(back.AutoPeriod, "30");
        EXPECT_EQ(back.RemoteHost, "a.example,b.example") << "the host list is never written";
        EXPECT_EQ(back.LastSyncTime, "2024/05/01 10:00:05");
    }
    // With no Dial First key in the file, immediate send defaults to on. Together with the first
    // block this shows that the default follows Dial First instead of being fixed.
    TIniFile2 fresh(dir.path().toLocal8Bit() + "/Other.ini");
    EXPECT_TRUE(ReadSyncClientSettings(fresh).ImmediateSend);
}

TEST(SyncClientWindowRules, ScriptsAndThreadRoles)
{
    EXPECT_EQ(DefaultSyncScript(), (QByteArrayList{"GetFiles /stationfiles/", "SendConfirmation external, /itorsent/",
                                                   "MessageSync /itor/, external", "SendMessages /rtoi/"}));
    // With false the text is ignored and the default script is used. With true the text is split
    // at its line ends, comment lines are kept, and the last line counts even without a line end.
    EXPECT_EQ(SyncScriptFor(false, "GetFiles /x/\r\n"), DefaultSyncScript());
    EXPECT_EQ(SyncScriptFor(true, "; mine\r\nGetFiles /x/\r\nRepeat"), (QByteArrayList{"; mine", "GetFiles /x/", "Repeat"}));
    EXPECT_TRUE(SyncPullThreadWanted("GetFiles /x/\r\n"));
    // The GetFiles line is the same as in the check before. The comment line makes the difference:
    // the word in mixed case is enough to turn the pull thread off.
    EXPECT_FALSE(SyncPullThreadWanted("; a CusTom script\r\nGetFiles /x/\r\n"));

    TSyncThreadSetup setup;
    setup.HostList = "h.example";
    // Not a number, so the threads must fall back to 120 seconds, which the loop checks for every
    // role.
    setup.TimeoutText = "abc";
    setup.KeepConnected = true;
    // The start delays of 0, 1 and 2 seconds stagger the threads. PULL is the odd one: no wait
    // period, NoIdle set, and its two script lines already loaded, while SYNC and PUSH are
    // configured with an empty script.
    struct Case {
        TSyncThreadIndex role;
        const char* name;
        quint16 port;
        int wait;
        int delay;
        int scriptLines;
    } cases[] = {{SyncThreadSync, "SYNC", 7779, 60, 0, 0}, {SyncThreadPush, "PUSH", 7781, 60, 1, 0},
                 {SyncThreadPull, "PULL", 7782, 0, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSyncClientThread thread;
        ConfigureSyncThread(thread, c.role, setup);
        EXPECT_EQ(thread.ThreadName, c.name);
        EXPECT_EQ(thread.Port, c.port);
        EXPECT_EQ(thread.WaitPeriodSeconds, c.wait);
        EXPECT_EQ(thread.StartDelaySeconds.load(), c.delay);
        EXPECT_EQ(thread.NoIdle, c.role == SyncThreadPull);
        EXPECT_EQ(thread.TimeoutSeconds, 120);
        EXPECT_TRUE(thread.KeepConnected.load());
        EXPECT_EQ(thread.Script.Count(), c.scriptLines);
        // Configuring must not start the thread. While it is suspended, its fields can be read
        // here and the object destroyed without a connection being tried.
        EXPECT_TRUE(thread.IsSuspended());
    }
    EXPECT_TRUE(SyncImmediateSendAllowed(true, false));
    EXPECT_FALSE(SyncImmediateSendAllowed(true, true));
    EXPECT_FALSE(SyncImmediateSendAllowed(false, false));
}

TEST(SyncClientWindowRules, SyncNowDuringARunWaitsForTheTimeLimit)
{
    const TDateTime start = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    // TDateTime counts in days, so a minute is 1/1440 of one. 9.9 minutes later is start +
    // 0.006875.
    const double minute = 1.0 / 1440;
    // An idle click starts the script or dials, as the dial setting says. During a run the elapsed
    // time decides, and the dial setting is false in those rows. The times stay clear of the exact
    // limit (9.9 and 10.1 against 10), so rounding in the day fractions cannot tip a case.
    struct Case {
        const char* name;
        bool running;
        double minutesLater;
        const char* limit;
        bool dial;
        TAction action;
    } cases[] = {
        {"idle", false, 0, "120", false, TAction::StartScript},
        {"idle, dial first", false, 0, "120", true, TAction::Dial},
        {"within the limit", true, 9.9, "10", false, TAction::Nothing},
        {"past the limit", true, 10.1, "10", false, TAction::CancelRun},
        {"limit not a number is 120", true, 119, "x", false, TAction::Nothing},
        {"limit not a number is 120, past", true, 121, "x", false, TAction::CancelRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSyncClientWindowRules rules;
        if (c.running) {
            ASSERT_TRUE(rules.StartRun(start, 0));
        }
        // Set by hand so that the click has something to clear. A click during a run must leave
        // it, since Cancel and the end of the run still need it to decide on hanging up.
        rules.Dialed = true;
        EXPECT_EQ(rules.SyncNowClicked(start + c.minutesLater * minute, c.limit, c.dial), c.action);
        EXPECT_EQ(rules.Dialed, c.running) << "a new run clears dialed";
    }
    {
        // The clock set back hours during the run (a GPS fix): the limit counts from the new time,
        // a stuck run is not kept for the jump as well.
        SCOPED_TRACE("clock set back");
        TSyncClientWindowRules rules;
        ASSERT_TRUE(rules.StartRun(start, 0));
        const TDateTime back = start - 3 * 60 * minute;
        // This click, at 07:00 for a run begun at 10:00, is what shows the rules the earlier time.
        // The limit then counts from 07:00, so a click 10.1 minutes later cancels. Counted from
        // the old start, that would not happen until after 10:10.
        EXPECT_EQ(rules.SyncNowClicked(back, "10", false), TAction::Nothing);
        EXPECT_EQ(rules.SyncNowClicked(back + 9.9 * minute, "10", false), TAction::Nothing);
        EXPECT_EQ(rules.SyncNowClicked(back + 10.1 * minute, "10", false), TAction::CancelRun);
    }
    TSyncClientWindowRules rules;
    EXPECT_TRUE(rules.StartRun(start, 0));
    // A second start during a run is refused, so the start time and run count of the first are not
    // replaced.
    EXPECT_FALSE(rules.StartRun(start, 0));
    EXPECT_TRUE(rules.DialAnswered(false)) << "a refused dial starts the script at once";
    // False means the caller must not start the script yet. WaitingForDial is now set, and a later
    // PollTick gives the start.
    EXPECT_FALSE(rules.DialAnswered(true));
    EXPECT_TRUE(rules.WaitingForDial);
}

TEST(SyncClientWindowRules, StatusLinesShowAndEndRuns)
{
    // Showing a line and ending the run are decided separately: "SYNC: status: retry" is hidden
    // yet ends the run. Hiding ignores case, as "STATUS: other" shows, but ending does not, so
    // "error:" in lower case and "STATUS:" leave the run going. Lines from PUSH and PULL never end
    // it here.
    struct Case {
        const char* line;
        bool show;
        bool ends;
    } cases[] = {
        {"2024/05/01 10:00:00 SYNC: Logged off", true, true},
        {"2024/05/01 10:00:00 SYNC: Error: Directory unpack failed", true, true},
        {"2024/05/01 10:00:00 SYNC: Exception in SyncConnect: refused", true, true},
        {"2024/05/01 10:00:00 SYNC: error: lower case does not end it", true, false},
        {"2024/05/01 10:00:00 PUSH: Error: from another thread", true, false},
        {"2024/05/01 10:00:00 SYNC: Retrieving 2 new message(s)", true, false},
        {"2024/05/01 10:00:00 SYNC: status: retry", false, true},
        {"2024/05/01 10:00:00 PUSH: status: retry", false, false},
        {"2024/05/01 10:00:00 PULL: status: retry", false, false},
        {"2024/05/01 10:00:00 SYNC: STATUS: other", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TSyncClientWindowRules rules;
        rules.StartRun(1, 0);
        const TSyncLineVerdict v = rules.StatusLine(c.line);
        EXPECT_EQ(v.Show, c.show);
        EXPECT_EQ(v.EndsRun, c.ends);
        EXPECT_EQ(rules.RunEnded, c.ends);
        TSyncClientWindowRules idle;
        EXPECT_FALSE(idle.StatusLine(c.line).EndsRun) << "nothing ends without a run";
    }
    QByteArrayList memo;
    for (int i = 0; i < 405; ++i)
        memo << QByteArray::number(i);
    TrimSyncMemo(memo);
    EXPECT_EQ(memo.size(), 400);
    EXPECT_EQ(memo.first(), "5");
}

TEST(SyncClientWindowRules, PollTickEndsRunsAndFollowsTheDialer)
{
    using TIn = TSyncClientWindowRules::TPollInput;
    // The dial came up: the script starts; a failed dial abandons the run.
    {
        TSyncClientWindowRules rules;
        rules.DialAnswered(true);
        TIn in;
        in.DialerDone = false;
        EXPECT_FALSE(rules.PollTick(in).StartRun);
        in.DialerDone = true;
        // The tick only reports that the script may start; the caller has to call StartRun itself.
        // That is not done here, so Running stays false and the next dial begins from idle.
        EXPECT_TRUE(rules.PollTick(in).StartRun);
        EXPECT_FALSE(rules.WaitingForDial);
        rules.DialAnswered(true);
        // Sync Now again while the dial is under way: nothing, and the dial stays this window's.
        EXPECT_EQ(rules.SyncNowClicked(20, "120", true), TSyncClientWindowRules::TSyncNowAction::Nothing);
        EXPECT_TRUE(rules.WaitingForDial);
        EXPECT_TRUE(rules.Dialed);
        // DialerDone is still true from above, since the same input is reused. The error flag
        // therefore has to win over a finished dial.
        in.DialerError = true;
        const auto out = rules.PollTick(in);
        EXPECT_FALSE(out.StartRun);
        EXPECT_TRUE(out.EnableSyncButton);
        EXPECT_TRUE(out.DeleteUnsentReports);
    }
    // The run starts at count 3, so a tick with 3 says the thread has not counted it yet and 4
    // says it has. Any one of a marked line, a moved count or a finished thread ends the run.
    struct Case {
        const char* name;
        const char* line;     // a status line seen during the run (may be empty)
        int runs;             // the SYNC thread's run count at the tick
        bool finished;
        const char* error;
        bool ended;
        bool record;
    } cases[] = {
        {"logged off", "t SYNC: Logged off", 3, false, "", true, true},
        {"error line", "t SYNC: Error: Directory unpack failed", 3, false, "Error: Directory unpack failed", true, false},
        {"still running", "t SYNC: Retrieving 1 new message(s)", 3, false, "", false, false},
        // No marked line: a refused login or a lost connection still ends the run.
        {"run count moved", "", 4, false, "CONNECTION LOST", true, false},
        {"thread finished", "", 3, true, "Authentication failed,  code= 1, response= x", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSyncClientWindowRules rules;
        rules.DialAnswered(true);
        TIn in;
        // A fresh input already counts as a finished dial, so this tick uses up the wait. Dialed
        // stays set, which the hang-up check below depends on.
        EXPECT_TRUE(rules.PollTick(in).StartRun);
        ASSERT_TRUE(rules.StartRun(10, 3));
        if (*c.line)
            rules.StatusLine(c.line);
        in.SyncThreadRuns = c.runs;
        in.SyncThreadFinished = c.finished;
        in.FirstError = c.error;
        in.DialTicked = in.HangupTicked = true;
        const auto out = rules.PollTick(in);
        EXPECT_EQ(out.EnableSyncButton, c.ended);
        EXPECT_EQ(out.HangUp, c.ended);
        EXPECT_EQ(out.RecordSyncTime, c.record);
        // A run that ends gives either a sync time or an error, not both. Only the logged-off
        // case, with an empty FirstError, records the time.
        EXPECT_EQ(out.ShowError, c.ended && !c.record);
        EXPECT_EQ(rules.Running, !c.ended);
    }
}

// A run that ended on its "Logged off" line is counted by the thread a moment later: Sync Now in
// between waits for that count, else the late count ended the new run at once (no error shown, a
// sync time recorded for a run that had not happened).
TEST(SyncClientWindowRules, NewRunWaitsUntilTheThreadHasCountedTheLastOne)
{
    TSyncClientWindowRules rules;
    TSyncClientWindowRules::TPollInput in;
    ASSERT_TRUE(rules.StartRun(1, 3));
    rules.StatusLine("t SYNC: Logged off");
    in.SyncThreadRuns = 3;  // not counted yet
    // The line has ended the run for the window, so the button comes back although the count still
    // stands at 3.
    EXPECT_TRUE(rules.PollTick(in).EnableSyncButton);

    // The count equals the one the last run started with, so the thread has yet to count that run.
    // The start is refused but remembered in StartWaiting.
    EXPECT_FALSE(rules.StartRun(2, 3));
    EXPECT_TRUE(rules.StartWaiting);
    EXPECT_EQ(rules.SyncNowClicked(2, "10", false), TSyncClientWindowRules::TSyncNowAction::Nothing);
    EXPECT_FALSE(rules.PollTick(in).StartRun);
    in.SyncThreadRuns = 4;  // the last run counted
    // The count went from 3 to 4, which releases the waiting start. The caller must pass this new
    // count to StartRun: with 4 as the base a tick at 4 leaves the new run going, and 5 ends it.
    const auto started = rules.PollTick(in);
    EXPECT_TRUE(started.StartRun);
    EXPECT_FALSE(started.EnableSyncButton);
    ASSERT_TRUE(rules.StartRun(2, 4));
    EXPECT_FALSE(rules.PollTick(in).EnableSyncButton) << "the new run goes on";
    in.SyncThreadRuns = 5;
    EXPECT_TRUE(rules.PollTick(in).EnableSyncButton);

    // Cancel is the way out: nothing waits after it.
    ASSERT_TRUE(rules.StartRun(3, 5));
    rules.StatusLine("t SYNC: Logged off");
    // The count is still 5, the value this run started with, so the run ends uncounted and the
    // next start has to wait again.
    rules.PollTick(in);
    EXPECT_FALSE(rules.StartRun(4, 5));
    rules.CancelClicked(false, false, false);
    EXPECT_FALSE(rules.StartWaiting);
}

TEST(SyncClientWindowRules, CancelAndClose)
{
    TSyncClientWindowRules rules;
    rules.DialAnswered(true);
    // Both later flags are false here, so a dial still under way is hung up whatever they say.
    EXPECT_TRUE(rules.CancelClicked(true, false, false)) << "waiting for the dial: hang up";
    EXPECT_FALSE(rules.WaitingForDial);
    rules.StartRun(1, 0);
    EXPECT_TRUE(rules.CancelClicked(true, true, true)) << "dialed with then hang up";
    EXPECT_FALSE(rules.Running);
    EXPECT_FALSE(rules.CancelClicked(false, true, true)) << "no dialer";

    TSyncClientWindowRules closing;
    EXPECT_TRUE(closing.CloseQuestion(false, false, false).isEmpty());
    EXPECT_EQ(closing.CloseQuestion(false, false, true),
              "Auto-check is enabled, use the \"Hide\" button to continue checking in the background.\r\n"
              "Are you sure you want to close this window?");
    // From here a run is in progress and auto-check is on as well. The question about the run
    // takes precedence over the one about auto-check.
    closing.StartRun(1, 0);
    EXPECT_EQ(closing.CloseQuestion(false, false, true),
              "A SYNC Session is currently in progress,\r\nAre you sure you want to close this window?");
    // Either of the first two flags alone suppresses the question, even during a run.
    EXPECT_TRUE(closing.CloseQuestion(true, false, true).isEmpty());
    EXPECT_TRUE(closing.CloseQuestion(false, true, true).isEmpty());
}

// Adds systems to the store that StoreFixture sets up, since the report functions look them up by
// name in SystemsList.
class SyncClientReportFixture : public StoreFixture
{
protected:
    void AddSystem(const QByteArray& name, const QByteArray& ini)
    {
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", ini, false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        // The list takes ownership of the entry, so it must not be used after this line.
        SystemsList->Add(std::move(entry));
    }
};

TEST_F(SyncClientReportFixture, SyncClientReportIsPostedAndUnsentOnesDeleted)
{
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1SYN\r\n[Connect Report]\r\nSend From=q1syn@tw.example\r\n");
    AddSystem("Spare", "[Settings]\r\nCallsign=Q2SPR\r\n");
    EXPECT_EQ(ChooseSyncSystemName(), "");
    // Until these entries exist no system is chosen, although two are in the list. The second
    // entry routes the report address to the FTP host.
    ForwardingList.Assign(QByteArrayList{"Tidewick,default=FTP", "syncreport@tidewick.net=FTP"});
    EXPECT_EQ(ChooseSyncSystemName(), "Tidewick");

    QByteArray to, from;
    ASSERT_TRUE(SyncReportAddresses("Tidewick", to, from));
    EXPECT_EQ(to, DefaultSyncReportAddress);
    EXPECT_EQ(from, "q1syn@tw.example");
    EXPECT_FALSE(PostSyncReport("Spare", 1)) << "no sender: no report";
    // Not in SystemsList at all. Neither refused call may leave a file behind, as the count of
    // posted messages below must be exactly one.
    EXPECT_FALSE(PostSyncReport("Nowhere", 1));

    ASSERT_TRUE(PostSyncReport("Tidewick", EncodeDateTime(2024, 5, 1, 10, 0, 5)));
    const QByteArrayList posted = FilesIn(OutBoxFolder, "*.msg");
    // Must be an ASSERT: the next line indexes the first entry, which an empty list does not have.
    ASSERT_EQ(posted.size(), 1);
    const QByteArray file = OutBoxFolder + posted[0];
    EXPECT_EQ(Status(file), "Posted");
    const QByteArray text = ReadFileToString(file);
    EXPECT_TRUE(text.contains("Subject: Sync Confirmation")) << text.constData();
    EXPECT_TRUE(text.contains("Created: 2024/05/01 10:00:05")) << text.constData();
    // Another message posted for the host stays.
    const QByteArray other = Post("Other.msg", "FTP", "To: syncreport@tidewick.net\r\nFrom: someone@else.example\r\n"
                                  "X-Status: Posted\r\nSubject: keep", "b");
    // Both messages are posted to the same address, so the recipient alone cannot pick out the
    // report. The sender has to match as well, which leaves one to delete.
    EXPECT_EQ(DeleteUnsentSyncReports("Tidewick"), 1);
    EXPECT_FALSE(StoredFileExists(file));
    EXPECT_TRUE(StoredFileExists(other));

    // A system that posts no report (no sender) deletes none either: a message of the operator's to
    // that mailbox, without From as posted messages are, stays.
    const QByteArray mine = Post("Mine.msg", "FTP", "To: syncreport@tidewick.net\r\nX-From: Q2SPR\r\n"
                                 "X-Status: Posted\r\nSubject: question", "b");
    // Spare has an empty sender and this message has no From. Comparing the two as equal would
    // delete it, so a system without a sender must match nothing.
    EXPECT_EQ(DeleteUnsentSyncReports("Spare"), 0);
    EXPECT_TRUE(StoredFileExists(mine));
}

}  // namespace
