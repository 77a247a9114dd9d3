// The mail client window's rules: account tabs and summaries, the account commands, the Check All
// sequencer with dialing and hanging up, Cancel, the workers' notifications, the automatic-check
// schedule and the POP3 accept test. The workers and the dialer are stand-ins that record what they
// were asked.

#include "MailClientWindowTestSupport.h"
#include "MailServerTestSupport.h"
#include "SmtpServer.h"
#include "SubTimer.h"

#include <thread>

using namespace mailservertest;
using namespace mailclienttest;

namespace {

class MailClientWindowFixture : public StoreFixture
{
protected:
    void TearDown() override
    {
        window.reset();
        StoreFixture::TearDown();
    }
    static void Account(int n, const QByteArray& name, const QByteArrayList& keys = {})
    {
        UserIni->WriteString("Mail Client", "Account " + QByteArray::number(n), name);
        for (const QByteArray& kv : keys) {
            const qsizetype eq = kv.indexOf('=');
            UserIni->WriteString("MailClient." + name, kv.left(eq), kv.mid(eq + 1));
        }
    }
    void Create()
    {
        TMailClientDialer dialer;
        dialer.StartDial = [this](const QByteArray& entry, const std::function<void()>& notify) {
            work.Events += "dial " + entry;
            dialNotify = notify;
            return dialAccepts;
        };
        dialer.HangUp = [this] {
            work.Events += QByteArrayLiteral("hang up");
            return true;
        };
        dialer.OperationDone = [this] { return dialDone; };
        dialer.ErrorText = [this] { return dialError; };
        dialer.PhoneBookEntries = [](QByteArrayList& names) {
            names = {"Boat link", "Harbour"};
            return true;
        };
        dialer.TakeDisplayLines = [this](QByteArrayList& lines) {
            lines = dialerLines;
            dialerLines.clear();
            return true;
        };
        window = std::make_unique<TMailClientWindow>(std::make_unique<FakeWorkers>(work), dialer);
        window->FormCreate();
    }
    // The running side's worker ends its job and the window hears of it.
    void Finish(bool smtp)
    {
        if (smtp) {
            work.SmtpBusy = false;
            work.SmtpDone = true;
            window->SmtpMessage();
        } else {
            work.PopBusy = false;
            work.PopDone = true;
            window->PopMessage();
        }
    }
    // Finishes whichever side runs until the run ends (bounded).
    void RunToEnd()
    {
        for (int i = 0; i < 20 && (window->PopRunning() || window->SmtpRunning()); ++i)
            Finish(window->SmtpRunning());
    }

    TWorkLog work;
    std::unique_ptr<TMailClientWindow> window;
    bool dialAccepts = true, dialDone = false;
    QByteArray dialError;
    QByteArrayList dialerLines;
    std::function<void()> dialNotify;
};

TEST_F(MailClientWindowFixture, MailClientWindowSummaries)
{
    struct Case {
        const char* name;
        QByteArrayList keys;
        QByteArray pop, smtp;
    };
    const Case cases[] = {
        {"nothing set", {}, "", ""},
        {"plain, default ports",
         {"POP Server=pop.x", "Login Name=ann", "SMTP Server=smtp.x"},
         "Server: pop.x\r\nLogin Name: ann",
         "Server: smtp.x"},
        {"TLS on its usual ports",
         {"POP Server=pop.x", "POP TLS=1", "POP Port=995", "SMTP Server=smtp.x", "SMTP SSL=1", "SMTP Port=465"},
         "Server: pop.x TLS\r\nLogin Name: ",
         "Server: smtp.x SSL/TLS\r\nPort: 465"},
        {"other ports, leave mail, login, POP first, included",
         {"POP Server=pop.x", "POP Port=1110", "POP SSL=1", "Login Name=ann", "Leave Mail=1", "Leave Days=7",
          "Include POP=1", "SMTP Server=smtp.x", "SMTP Port=587", "SMTP Login=1", "SMTP Login Name=bob",
          "POP Auth Delay=1", "Include SMTP=1"},
         "Server: pop.x port:1110 SSL\r\nLogin Name: ann\r\nLeave mail on server 7 day(s)\r\nInclude in \"Check All\"",
         "Server: smtp.x port:587\r\nLogin with name: bob\r\nAuthenticate by doing POP First\r\nPort: 587\r\n"
         "Include in \"Check All\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray account = "acct" + QByteArray::number(++n);
        Account(n, account, c.keys);
        EXPECT_EQ(TMailClientWindow::PopSummaryText(account), c.pop);
        EXPECT_EQ(TMailClientWindow::SmtpSummaryText(account), c.smtp);
    }
}

TEST_F(MailClientWindowFixture, MailClientWindowTabsAndAccountCommands)
{
    // No account: one "New Account" tab.
    Create();
    EXPECT_EQ(window->Tabs, QByteArrayList{"New Account"});
    EXPECT_EQ(window->DialupEntries, (QByteArrayList{"(do not dial)", "Boat link", "Harbour"}));
    window.reset();

    // An older version's section is moved to the account list; a repeated name is one tab.
    UserIni->WriteString("Account 1", "Account Name", "old");
    Account(2, "two", {"POP Server=pop.two", "Login Name=t"});
    Account(3, "TWO");
    Account(4, "four");
    Create();
    EXPECT_EQ(window->Tabs, (QByteArrayList{"old", "two", "four"}));
    EXPECT_EQ(UserIni->ReadString("Mail Client", "Account 1", ""), "old");
    EXPECT_FALSE(UserIni->SectionExists("Account 1"));
    EXPECT_EQ(window->Selected, 0);
    ASSERT_TRUE(window->SelectTab(1));
    EXPECT_EQ(window->PopSummary, "Server: pop.two\r\nLogin Name: t");

    // Deleting the second of three: the third moves up, the last number is emptied.
    window.reset();
    UserIni->EraseSection("Mail Client");
    Account(1, "a");
    Account(2, "b", {"POP Server=keep"});
    Account(3, "c");
    Create();
    window->SelectTab(1);
    window->DeleteSelectedAccount();
    EXPECT_EQ(window->Tabs, (QByteArrayList{"a", "c"}));
    EXPECT_EQ(ReadMailAccountNames(), (QByteArrayList{"a", "c"}));
    EXPECT_TRUE(UserIni->ValueExists("Mail Client", "Account 3"));
    EXPECT_EQ(UserIni->ReadString("Mail Client", "Account 3", "x"), "");
    EXPECT_EQ(window->Selected, 0);
    EXPECT_EQ(UserIni->ReadString("MailClient.b", "POP Server", ""), "keep");

    // New, then the dialog renamed it.
    ASSERT_TRUE(window->NewAccount());
    EXPECT_EQ(window->Tabs, (QByteArrayList{"a", "c", "New Account"}));
    EXPECT_EQ(window->Selected, 2);
    EXPECT_EQ(UserIni->ReadString("Mail Client", "Account 3", ""), "New Account");
    UserIni->WriteString("MailClient.New Account", "POP Server", "stale");
    window->AccountRenamed("d");
    EXPECT_EQ(window->Tabs, (QByteArrayList{"a", "c", "d"}));
    EXPECT_EQ(ReadMailAccountNames(), (QByteArrayList{"a", "c", "d"}));
    EXPECT_FALSE(UserIni->SectionExists("MailClient.New Account"));

    // While a check runs, the tabs stay as they are.
    UserIni->WriteBool("MailClient.a", "Include SMTP", true);
    window->SMTPButtonClick();
    ASSERT_TRUE(window->Busy());
    EXPECT_FALSE(window->SelectTab(1));
    EXPECT_FALSE(window->NewAccount());
    window->DeleteSelectedAccount();
    EXPECT_EQ(window->Tabs.size(), 3);
}

TEST_F(MailClientWindowFixture, MailClientWindowCheckAllOrder)
{
    Account(1, "one", {"POP Auth Delay=1", "SMTP Server=s1"});
    Account(2, "two", {"SMTP Server=s2"});
    Account(3, "New Account");
    Account(4, "off", {"Include POP=0", "Include SMTP=0"});
    Create();
    window->CheckAllButtonClick();
    EXPECT_TRUE(window->Busy());
    EXPECT_FALSE(window->CheckAllEnabled);
    EXPECT_EQ(work.Events, QByteArrayList{"POP one"});
    EXPECT_EQ(window->Selected, 0);
    EXPECT_FALSE(window->PopControlsEnabled);
    // A second Check All while one runs is ignored.
    window->CheckAllButtonClick();
    EXPECT_EQ(work.Events.size(), 1);

    Finish(false);
    EXPECT_EQ(work.Events.last(), "SMTP one");
    // POP before SMTP keeps its delay within Check All; nothing is forced.
    EXPECT_EQ(work.Smtp.Parameters.PopFirstDelay, 20);
    EXPECT_FALSE(work.Smtp.Force);
    EXPECT_TRUE(window->PopControlsEnabled);
    Finish(true);
    EXPECT_EQ(work.Events.last(), "SMTP two");
    EXPECT_EQ(window->Selected, 1);
    Finish(true);
    EXPECT_EQ(work.Events.last(), "POP two");
    Finish(false);
    // "New Account" and an account with both sides left out are passed over.
    EXPECT_EQ(work.Events, (QByteArrayList{"POP one", "SMTP one", "SMTP two", "POP two"}));
    EXPECT_FALSE(window->Busy());
    EXPECT_FALSE(window->CheckAllRunning());
    EXPECT_TRUE(window->CheckAllEnabled);
    EXPECT_EQ(window->Selected, 0);

    // A side whose worker refuses the job is skipped at once.
    work.Events.clear();
    work.RefuseSmtp = true;
    window->CheckAllButtonClick();
    EXPECT_EQ(work.Events, QByteArrayList{"POP one"});
    RunToEnd();
    EXPECT_EQ(work.Events, (QByteArrayList{"POP one", "POP two"}));
    EXPECT_FALSE(window->Busy());
    work.RefuseSmtp = false;

    // The single-account SMTP button forces a connection and drops the POP-first delay.
    work.Events.clear();
    window->SMTPButtonClick();
    EXPECT_EQ(work.Events, QByteArrayList{"SMTP one"});
    EXPECT_TRUE(work.Smtp.Force);
    EXPECT_EQ(work.Smtp.Parameters.PopFirstDelay, 0);
    window->POPButtonClick();  // busy: nothing
    EXPECT_EQ(work.Events.size(), 1);
    Finish(true);
    EXPECT_FALSE(window->Busy());
}

TEST_F(MailClientWindowFixture, MailClientWindowDialsFirstAndHangsUp)
{
    Account(1, "one", {"SMTP Server=s1"});
    UserIni->WriteString("Mail Client", "Dialup Account", "Boat link");
    UserIni->WriteBool("Mail Client", "Dial First", true);
    UserIni->WriteBool("Mail Client", "Then Hangup", true);
    Create();
    int notified = 0;
    window->NotifyDialer = [&] { ++notified; };

    window->CheckAllButtonClick();
    EXPECT_EQ(work.Events, QByteArrayList{"dial Boat link"});
    EXPECT_TRUE(window->WaitingForDialer());
    ASSERT_TRUE(dialNotify);
    dialNotify();
    EXPECT_EQ(notified, 1);
    // The dialer's lines reach the status box; nothing starts until its job has ended.
    dialerLines = {"Boat link: Dialing"};
    window->DialerMessage();
    EXPECT_EQ(window->PendingStatus, QByteArrayList{"Boat link: Dialing"});
    EXPECT_EQ(work.Events.size(), 1);
    dialDone = true;
    window->CheckProgress();
    EXPECT_EQ(work.Events.last(), "SMTP one");
    RunToEnd();
    EXPECT_EQ(work.Events, (QByteArrayList{"dial Boat link", "SMTP one", "POP one", "hang up"}));
    EXPECT_FALSE(window->Busy());

    // A dial error abandons the run before any account.
    work.Events.clear();
    dialDone = false;
    dialError = "Dialup Connection Timeout";
    window->CheckAllButtonClick();
    dialDone = true;
    window->CheckProgress();
    EXPECT_EQ(work.Events, QByteArrayList{"dial Boat link"});
    EXPECT_FALSE(window->Busy());
    EXPECT_TRUE(window->CheckAllEnabled);

    // A refused dial goes on without dialing, and nothing is hung up afterwards.
    work.Events.clear();
    dialError.clear();
    dialAccepts = false;
    window->CheckAllButtonClick();
    RunToEnd();
    EXPECT_EQ(work.Events, (QByteArrayList{"dial Boat link", "SMTP one", "POP one"}));

    // "(do not dial)" dials nothing.
    work.Events.clear();
    window->DialupAccount = "(do not dial)";
    window->CheckAllButtonClick();
    RunToEnd();
    EXPECT_EQ(work.Events, (QByteArrayList{"SMTP one", "POP one"}));

    // The dialer keeps its notify past the window's life: calling it then reaches nothing.
    window.reset();
    dialNotify();
    EXPECT_EQ(notified, 1);
}

TEST_F(MailClientWindowFixture, MailClientWindowCancel)
{
    Account(1, "one", {"SMTP Server=s1"});
    Account(2, "two");
    UserIni->WriteString("Mail Client", "Dialup Account", "Harbour");
    UserIni->WriteBool("Mail Client", "Dial First", true);
    Create();
    dialDone = true;
    window->CheckAllButtonClick();
    window->CheckProgress();
    EXPECT_EQ(work.Events.last(), "SMTP one");
    window->CancelButtonClick();
    EXPECT_EQ(work.Events.mid(2), (QByteArrayList{"cancel POP", "cancel SMTP", "hang up"}));
    EXPECT_FALSE(window->Busy());
    EXPECT_TRUE(window->CheckAllEnabled);
    EXPECT_TRUE(window->SmtpRunning());
    // The worker's done flag frees its side later; no further account is started.
    Finish(true);
    EXPECT_FALSE(window->SmtpRunning());
    EXPECT_TRUE(window->SmtpControlsEnabled);
    EXPECT_EQ(work.Events.last(), "hang up");
}

TEST_F(MailClientWindowFixture, MailClientWindowWorkerMessages)
{
    Account(1, "one", {"SMTP Server=s1"});
    Create();
    window->POPButtonClick();
    ASSERT_TRUE(window->PopRunning());
    window->PopStatus.Add("POP.one [rx] +OK ready");
    window->PopLog.Add("2024/05/01 10:00:05 POP.one [rx] +OK ready");
    work.PopProgress.MessageMax = 500;
    work.PopProgress.MessagePosition = 120;
    work.PopProgress.AccountMax = 3;
    work.PopProgress.AccountPosition = 1;
    window->PopMessage();
    EXPECT_EQ(window->PendingStatus, QByteArrayList{"POP.one [rx] +OK ready"});
    EXPECT_EQ(window->PopBars.MessageMax, 500);
    EXPECT_EQ(window->PopBars.MessagePosition, 120);
    EXPECT_EQ(window->PopBars.AccountPosition, 1);
    EXPECT_EQ(FileBytes(LogsFolder + "POP.one.log"), "2024/05/01 10:00:05 POP.one [rx] +OK ready\r\n");
    EXPECT_EQ(window->PopLog.Count(), 0);
    Finish(false);
    EXPECT_FALSE(window->PopRunning());
    EXPECT_EQ(window->PopBars.MessagePosition, 0);
    EXPECT_FALSE(window->Busy());
    // The job named the user data folder and the accept test reads the Inbox list.
    EXPECT_EQ(work.Pop.UserDataFolder, UserRootPath);
    EXPECT_EQ(work.Pop.LogsFolder, LogsFolder);
}

TEST_F(MailClientWindowFixture, MailClientWindowAutoCheckSchedule)
{
    Account(1, "one", {"SMTP Server=s1"});
    UserIni->WriteBool("Mail Client", "Auto Check", true);
    UserIni->WriteString("Mail Client", "Auto Period", "000");
    UserIni->WriteString("Mail Client", "Auto Time", "05");
    Create();
    // "000": every hour, at 5 past.
    EXPECT_EQ(window->CheckLabel, "Next: 10:05:00");
    EXPECT_EQ(window->AutoTimer()->DueTime(), EncodeDateTime(2024, 5, 1, 10, 5, 0));

    struct Case {
        const char* name;
        QByteArray period, after;
        bool hours;
        QByteArray label;
    };
    const Case cases[] = {
        {"2 hours plus 5 minutes", "2", "5", true, "Next: 10:05:00"},
        {"15 minutes", "15", "", false, "Next: 10:15:00"},
        {"3 hours, offset not a number", "3", "x", true, "Next: 12:00:00"},
        {"no period, no schedule file", "", "", false, "Next: error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->PeriodText = c.period;
        window->AfterText = c.after;
        window->Hours = c.hours;
        window->ScheduleAutoCheck();
        EXPECT_EQ(window->CheckLabel, c.label);
    }
    window->AutoCheck = false;
    window->ScheduleAutoCheck();
    EXPECT_EQ(window->CheckLabel, "");
    EXPECT_EQ(window->AutoTimer()->DueTime(), 0);
    window->FormClose();
    EXPECT_FALSE(UserIni->ReadBool("Mail Client", "Auto Check", true));
    EXPECT_EQ(UserIni->ReadString("Mail Client", "Auto Period", "?"), "");
    window.reset();

    // With no period the schedule file's times of day count: at 17:00 the next is 18:00.
    ScopedTestClock clock(EncodeDateTime(2024, 5, 1, 17, 0, 0));
    UserIni->WriteBool("Mail Client", "Auto Check", true);
    ASSERT_TRUE(WriteStringToFile(UserRootPath + "MailClientSked.txt", "06:00\r\n18.00", false));
    Create();
    EXPECT_EQ(window->CheckLabel, "Next: 18:00:00");
    // At 18:00:01 the timer starts Check All and the next check is six the next morning.
    SetTestClock(EncodeDateTime(2024, 5, 1, 18, 0, 1));
    RunDueSubTimers();
    EXPECT_TRUE(work.Events.contains("SMTP one"));
    EXPECT_TRUE(window->Busy());
    EXPECT_EQ(window->NextCheck(), EncodeDateTime(2024, 5, 2, 6, 0, 0));
}

TEST_F(MailClientWindowFixture, MailClientWindowInboxStatusAndPickyList)
{
    SharedMsgList.SetField(MsgListStatus, InBoxFolder + "123_N0CALL.msg", "Deferred: Accept");
    EXPECT_EQ(TMailClientWindow::GetInboxStatus("123_N0CALL"), "Deferred: Accept");
    EXPECT_EQ(TMailClientWindow::GetInboxStatus("<123_N0CALL>"), "Deferred: Accept");
    EXPECT_EQ(TMailClientWindow::GetInboxStatus("../123_N0CALL"), "");
    EXPECT_EQ(TMailClientWindow::GetInboxStatus(""), "");

    // Picky mode is off without a gateway system that asks for it.
    EXPECT_EQ(TMailClientWindow::BuildPickyList("one"), "");
    auto entry = std::make_unique<TSystemsEntry>();
    entry->Name = "Ham";
    entry->Callsign = "N0CALL";
    entry->SystemIni = std::make_unique<TIniFile2>(root_ + "System.Ham.ini");
    entry->SystemIni->WriteBool("Gateway", "POP Picky Mode", true);
    entry->SystemIni->WriteString("Gateway", "Primary Domain", "ham.example");
    TSystemsEntry* ham = entry.get();
    SystemsList->Add(std::move(entry));
    GatewaySystem = ham;
    ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt", "K1ABC,,pw\r\n", false));
    ASSERT_TRUE(WriteStringToFile(UserRootPath + "POP.one.Pickylist.txt", "me@home.org\r\nyou@boat.net", false));
    const QByteArray picky = TMailClientWindow::BuildPickyList("one");
    EXPECT_TRUE(picky.startsWith("K1ABC@ham.example,")) << picky.constData();
    EXPECT_TRUE(picky.endsWith(",me@home.org,you@boat.net,")) << picky.constData();
}

}  // namespace

// The real SMTP thread against the local SMTP server on 127.0.0.1: the button connects even with
// nothing to send, Check All skips the connection, and both end through the window's messages.
TEST_F(MailClientWindowFixture, MailClientWindowRealSmtpThread)
{
    TSMTPServer server;
    server.Ports = "0";
    server.BindAddress = "127.0.0.1";
    server.SetEnabled(true);
    ASSERT_TRUE(server.Enabled());
    const QByteArray port = QByteArray::number(server.ListeningPorts().at(0));
    Account(1, "one", {"SMTP Server=127.0.0.1", "SMTP Port=" + port, "Include POP=0"});

    TMailClientDialer dialer;
    dialer.StartDial = [](const QByteArray&, const std::function<void()>&) { return false; };
    window = std::make_unique<TMailClientWindow>(nullptr, dialer);
    std::atomic<int> notified{0};
    window->NotifySmtp = [&] { ++notified; };
    window->FormCreate();

    auto runSide = [&] {
        for (int i = 0; i < 200 && window->SmtpRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (notified.exchange(0) > 0)
                window->SmtpMessage();
        }
    };
    window->SMTPButtonClick();
    ASSERT_TRUE(window->SmtpRunning());
    runSide();
    EXPECT_FALSE(window->SmtpRunning());
    EXPECT_FALSE(window->Busy());
    QByteArrayList serverLog;
    server.LogQueue.TakeAll(&serverLog);
    EXPECT_TRUE(serverLog.join('\n').contains("QUIT")) << serverLog.join('\n').constData();

    window->PendingStatus.clear();
    window->CheckAllButtonClick();
    runSide();
    EXPECT_FALSE(window->Busy());
    EXPECT_TRUE(window->PendingStatus.join('\n').contains("Skipped, nothing to send"));
    window->FormClose();
}
