// The mail server window's rules: the user list from the systems (and its refresh), applying the
// settings, failed logons and IP blacklists, the SMTP traffic limit, the local POP users and the
// daily logs. The servers listen on 127.0.0.1 at ports the system chooses.

#include "MailServerShared.h"
#include "MailServerTestSupport.h"
#include "MailServerWindow.h"
#include "MimeBuild.h"
#include "SubTimer.h"

#include <QFile>

using namespace mailservertest;

namespace {

// AUTH LOGIN takes the user name and the password as separate base64 lines, so the scripted logons
// encode both with this.
QByteArray B64(const char* text)
{
    return MimeBase64Encode(QByteArray(text), false);
}

// One system named "Ham" is set up, but no window yet: a test first writes its settings and user
// list and then calls Create(), because FormCreate already acts on them. The tests call
// ServerTimer() themselves and move the test clock by hand, so the periodic work runs at known
// times.
class MailServerWindowFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        // The base comes first: the lines below already use root_, UserIni and SystemsList.
        StoreFixture::SetUp();
        // Port 0 lets the system pick a free port, so the tests do not collide with a mail server
        // already running on the machine.
        Set("POP port", "0");
        Set("SMTP port", "0");
        auto entry = std::make_unique<TSystemsEntry>();
        entry->Name = "Ham";
        entry->Callsign = "N0CALL";
        entry->SystemIni = std::make_unique<TIniFile2>(root_ + "System.Ham.ini");
        entry->SecurityIni = std::make_shared<TIniFile2>(root_ + "Security.Ham.ini");
        entry->SystemIni->WriteString("Gateway", "Primary Domain", "ham.example");
        entry->SystemIni->WriteString("Gateway", "Alternate Domain", "alt.example");
        // The separators are mixed on purpose ("; " and ","); the window is expected to give the
        // three addresses back joined by plain commas.
        entry->SecurityIni->WriteString("LimitedAccess", "LimitedAddresses", "a@x.org; b@y.org,c@z.org");
        // Taken before the move, which leaves entry null. SystemsList owns the object from then
        // on; this pointer only borrows it.
        ham = entry.get();
        SystemsList->Add(std::move(entry));
    }
    void TearDown() override
    {
        // Destroying the window writes its pending lists and may still call the Show callbacks, so
        // it has to go while the folder, the settings and the fixture's members exist. Left to the
        // member destructors, popShown and smtpShown would be gone before it.
        window.reset();
        StoreFixture::TearDown();
    }
    static void Set(const char* key, const QByteArray& value) { UserIni->WriteString("Mail Server", key, value); }
    QByteArray UserListFile() const { return root_ + "Userlist.Ham.txt"; }
    // The file date is set explicitly, so two versions of the list differ by a known time and not
    // by how fast the test runs. A failed ASSERT leaves this helper only, not the calling test.
    void WriteUserList(const QByteArrayList& rows, TDateTime date)
    {
        ASSERT_TRUE(WriteStringsToFile(UserListFile(), rows, false));
        ASSERT_TRUE(SetStoredFileDate(UserListFile(), date));
    }
    // The bind address and the callbacks must be in place before FormCreate, which starts the
    // servers and may already report a line. On a second call the assignment destroys the previous
    // window before the new one's FormCreate runs.
    void Create()
    {
        window = std::make_unique<TMailServerWindow>();
        window->BindAddress = "127.0.0.1";
        window->ShowPopLine = [this](const QByteArray& line) { popShown += line; };
        window->ShowSmtpLine = [this](const QByteArray& line) { smtpShown += line; };
        window->FormCreate();
    }
    // Runs the SMTP connection handler in the calling thread on a scripted link, with no socket
    // involved. All client lines are queued beforehand; peer is the address the server sees, which
    // lets a test talk as a blacklisted host.
    QByteArrayList SmtpTalk(const QByteArray& peer, const QByteArrayList& lines)
    {
        TScriptLink link(peer);
        for (const QByteArray& l : lines)
            link.Input.push_back(l);
        window->SmtpServer()->TCPServerExecute(link);
        return link.Replies();
    }
    // Copies the shared list out through its own method, so the comparison works on a private
    // copy.
    static QByteArrayList Lines(TThreadStringList& list)
    {
        QByteArrayList lines;
        list.CopyToStrings(lines);
        return lines;
    }
    QByteArrayList FileLines(const char* name) const
    {
        QByteArrayList lines;
        ReadFileToStrings(root_ + name, &lines);
        return lines;
    }

    TSystemsEntry* ham = nullptr;
    std::unique_ptr<TMailServerWindow> window;
    // Lines reported through the callbacks, in order. They accumulate, so a test clears them
    // before it counts the lines of a later step.
    QByteArrayList popShown, smtpShown;
};

TEST_F(MailServerWindowFixture, MailServerWindowBuildsUsersAndStartsBothServers)
{
    // The heading row and the row whose callsign has spaces give no user. Four rows therefore
    // leave two users, and the system's own callsign makes the third.
    WriteUserList({"Callsign,Alias,Password,pop3pw", "K1ABC,,radiopw,poppw", "W2XYZ,,onlyradio,", "not a call,,x,y"},
                  EncodeDateTime(2024, 5, 1, 9, 0, 0));
    Create();
    EXPECT_EQ(window->LocalDomains(), "ham.example,alt.example");
    EXPECT_EQ(window->LimitedAddresses(), "a@x.org,b@y.org,c@z.org");
    // The POP3 password column wins; the radio password stands in when it is empty; the own
    // callsign is a user without a password (it cannot log on).
    EXPECT_EQ(window->UserList().Strings(), (QByteArrayList{"K1ABC=poppw", "W2XYZ=onlyradio", "N0CALL="}));
    ASSERT_TRUE(window->PopServer() && window->SmtpServer());
    EXPECT_TRUE(window->PopServer()->Enabled());
    EXPECT_TRUE(window->SmtpServer()->Enabled());
    // The configured port is 0, so a nonzero value here is the one the system assigned and shows
    // that the server really listens.
    EXPECT_NE(window->PopServer()->ListeningPort(), 0);
    EXPECT_EQ(Lines(window->SmtpServer()->Users), window->UserList().Strings());
    EXPECT_EQ(window->SmtpServer()->LimitedAddresses, "a@x.org,b@y.org,c@z.org");
    // The addresses are compared, not the contents: both servers share the one list held by the
    // POP3 server, so a local user changed there is seen by SMTP as well.
    EXPECT_EQ(window->SmtpServer()->LocalUsers, &window->PopServer()->LocalUsers);
    // The text shows the configured port, not the assigned one.
    EXPECT_EQ(window->PopSettingsText(), "POP enabled, port 0");
    EXPECT_TRUE(window->EitherEnabled());
    ASSERT_TRUE(window->Timer());
    // Times are in days, so 1.0 / 86400 is one second. The tolerance of 1e-6 day is just under a
    // tenth of a second.
    EXPECT_NEAR(window->Timer()->DueTime(), ProgramNow() + 1.0 / 86400, 1e-6);

    // Nothing changed: no rebuild.
    EXPECT_FALSE(window->RefreshUserList());
    // A new line in the user list reaches both servers on the next timer run.
    WriteUserList({"Callsign,Alias,Password,pop3pw", "K1ABC,,radiopw,poppw", "G4NEW,,newpw,"},
                  EncodeDateTime(2024, 5, 1, 9, 30, 0));
    // The list now has a later file date and different rows, and this run has to notice that
    // without any call to RefreshUserList() from the test.
    window->ServerTimer();
    EXPECT_EQ(window->PopServer()->Users.GetValue("G4NEW"), "newpw");
    EXPECT_EQ(window->SmtpServer()->Users.GetValue("G4NEW"), "newpw");
    // A rebuild replaces the users instead of merging them: W2XYZ is no longer in the file and so
    // loses its access.
    EXPECT_EQ(window->SmtpServer()->Users.IndexOfName("W2XYZ"), -1);
    // After a timer run the next one is due in three seconds, against one second after the start.
    EXPECT_NEAR(window->Timer()->DueTime(), ProgramNow() + 3.0 / 86400, 1e-6);

    // An unreadable user list keeps the users in force.
    ASSERT_TRUE(DeleteStoredFile(UserListFile()));
    window->ServerTimer();
    EXPECT_EQ(window->SmtpServer()->Users.GetValue("G4NEW"), "newpw");
}

TEST_F(MailServerWindowFixture, MailServerWindowOtherUsersFile)
{
    WriteUserList({"K1ABC,,pw"}, EncodeDateTime(2024, 5, 1, 9, 0, 0));
    struct Case {
        const char* name;
        QByteArray content;
        QByteArray section;
        QByteArrayList users;  // beyond K1ABC and N0CALL; empty: the refresh stops
    };
    // With a section name, the keys become users and their values are dropped. Without one, each
    // line is cut after its first '=' and gets a new '=' at the end: "x=dave" gives "dave=",
    // "erin" gives "erin=", and "id=frank=" keeps its second '=' and gives "frank==". The empty
    // line adds nobody.
    const Case cases[] = {
        {"ini section", "[Users]\r\nbob=1\r\ncarol=2\r\n", "Users", {"bob=", "carol="}},
        {"missing section", "[Other]\r\nbob=1\r\n", "Users", {}},
        {"text lines after '='", "x=dave\r\nerin\nid=frank=\r\n\r\n", "", {"dave=", "erin=", "frank=="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray other = root_ + "other.txt";
        ASSERT_TRUE(WriteStringToFile(other, c.content, false));
        Set("SMTP Other-Users File", other);
        Set("SMTP Other-Users INI-Section", c.section);
        // A new window for each case, so the users of the case before cannot hide a refresh that
        // stopped.
        Create();
        if (c.users.isEmpty()) {
            // Not even K1ABC from the readable system list gets in: a missing section stops the
            // whole refresh, so no partial user list is put in force.
            EXPECT_TRUE(window->UserList().IsEmpty());
            continue;
        }
        // The other users follow those of the systems, in the order of their file.
        EXPECT_EQ(window->UserList().Strings(), QByteArrayList({"K1ABC=pw", "N0CALL="}) + c.users);
    }
}

TEST_F(MailServerWindowFixture, MailServerWindowWithoutUsersWaitsForAUserList)
{
    // Servers limited to local connections run even without a user list, so both limits have to be
    // off for the servers to stay disabled here.
    Set("POP Local Only", "0");
    Set("SMTP Local Only", "0");
    Create();
    EXPECT_TRUE(window->PopNoUsers());
    EXPECT_TRUE(window->SmtpNoUsers());
    EXPECT_FALSE(window->PopServer()->Enabled());
    ASSERT_EQ(popShown.size(), 1);
    EXPECT_TRUE(popShown[0].endsWith(" Userlist not available, POP3 Server disabled"));
    ASSERT_EQ(smtpShown.size(), 1);
    EXPECT_TRUE(smtpShown[0].endsWith(" Userlist not available, SMTP Server disabled"));
    // The line also went to the day's log file.
    EXPECT_TRUE(FileBytes(LogsFolder + "POP3-Server Logs/POP3_2024-05-01.log").endsWith(popShown[0] + "\r\n"));

    WriteUserList({"K1ABC,,pw"}, EncodeDateTime(2024, 5, 1, 9, 0, 0));
    // The timer run alone brings both servers up once the list exists; nobody has to apply the
    // settings again.
    window->ServerTimer();
    EXPECT_FALSE(window->PopNoUsers());
    EXPECT_TRUE(window->PopServer()->Enabled());
    EXPECT_TRUE(window->SmtpServer()->Enabled());

    // Switching SMTP off while it runs says so; the POP3 server runs on.
    Set("SMTP Enabled", "0");
    // Emptied so that the count below covers just the lines logged by ApplySettings().
    smtpShown.clear();
    window->ApplySettings();
    EXPECT_FALSE(window->SmtpServer()->Enabled());
    ASSERT_EQ(smtpShown.size(), 1);
    EXPECT_TRUE(smtpShown[0].endsWith(" SMTP Server disabled"));
    EXPECT_EQ(window->SmtpSettingsText(), "SMTP disabled");
    EXPECT_TRUE(window->PopServer()->Enabled());
    // Applying again logs nothing more.
    smtpShown.clear();
    window->ApplySettings();
    EXPECT_TRUE(smtpShown.isEmpty());
}

// Follows failed logons from the server's queue through the timer run into the blacklist, the
// saved files and the answer a blocked host gets.
TEST_F(MailServerWindowFixture, MailServerWindowFailedLogonsBlockAnAddress)
{
    Set("Blacklists Enabled", "1");
    Set("SMTP Blacklist Max Count", "20");
    WriteUserList({"K1ABC,,pw"}, EncodeDateTime(2024, 5, 1, 9, 0, 0));
    Create();
    TSMTPServer& smtp = *window->SmtpServer();
    for (int i = 0; i < 20; ++i)
        smtp.FailedLogons.Add("10.0.0.7");
    for (int i = 0; i < 21; ++i)
        smtp.FailedLogons.Add("10.0.0.9");
    window->ServerTimer();
    EXPECT_EQ(Lines(smtp.IPBlacklist), QByteArrayList{"10.0.0.9"});
    // A blocked address gets 421 in place of the 220 greeting, and the conversation ends before
    // its QUIT is answered.
    EXPECT_EQ(SmtpTalk("10.0.0.9", {"QUIT"}), QByteArrayList{"421 Service not available"});
    EXPECT_TRUE(SmtpTalk("10.0.0.7", {"QUIT"}).first().startsWith("220 "));
    // Written at once (the first save), with the time of each failure.
    EXPECT_EQ(FileLines("SMTPBlacklist.txt"), QByteArrayList{"10.0.0.9"});
    const QByteArrayList saved = FileLines("SMTPFailedAuthList.txt");
    // 20 + 21 failures: one line for each failure, not one for each address.
    ASSERT_EQ(saved.size(), 41);
    EXPECT_EQ(saved.first(), "10.0.0.7,2024/05/01 10:00:05");

    // A failure 30 s later blocks the other address at once; the files follow a minute later.
    AdvanceTestClock(30);
    smtp.FailedLogons.Add("10.0.0.7");
    window->ServerTimer();
    EXPECT_EQ(Lines(smtp.IPBlacklist), (QByteArrayList{"10.0.0.7", "10.0.0.9"}));
    // The file still has its one line although the list in memory has two, because only 30 s have
    // passed since the first save. The 31 s below make it 61.
    EXPECT_EQ(FileLines("SMTPBlacklist.txt").size(), 1);
    AdvanceTestClock(31);
    window->ServerTimer();
    EXPECT_EQ(FileLines("SMTPBlacklist.txt"), (QByteArrayList{"10.0.0.7", "10.0.0.9"}));

    // After "Clear Blacklists" both can connect again after the next timer run.
    window->ClearBlacklists();
    window->ServerTimer();
    // The recorded failures must be gone too. With 21 of them left for both addresses, this timer
    // run would block them again.
    EXPECT_EQ(smtp.IPBlacklist.Count(), 0);
    EXPECT_TRUE(SmtpTalk("10.0.0.9", {"QUIT"}).first().startsWith("220 "));

    // Failures older than the interval are purged (at most every 3 minutes).
    for (int i = 0; i < 25; ++i)
        smtp.FailedLogons.Add("10.0.0.5");
    window->ServerTimer();
    EXPECT_EQ(Lines(smtp.IPBlacklist), QByteArrayList{"10.0.0.5"});
    // One second more than an hour puts the 25 failures outside the interval and also lies well
    // past the 3 minutes between purges.
    AdvanceTestClock(3601);
    smtp.FailedLogons.Add("10.0.0.6");
    window->ServerTimer();
    EXPECT_EQ(smtp.IPBlacklist.Count(), 0);
    EXPECT_EQ(window->SmtpFailed().List.size(), 1);

    // A busy list keeps its old content until the window can publish.
    for (int i = 0; i < 21; ++i)
        smtp.FailedLogons.Add("10.0.0.8");
    std::thread holder;
    {
        std::atomic<bool> locked{false}, release{false};
        holder = std::thread([&] {
            smtp.IPBlacklist.Lock();
            locked = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            smtp.IPBlacklist.Unlock();
        });
        // The timer run must meet a list that is already locked, so wait until the other thread
        // reports that it holds the lock.
        while (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        window->ServerTimer();
        // ServerTimer() has returned while the lock was still held, so it did not wait for it. The
        // thread is joined before the two flags it refers to go out of scope.
        release = true;
        holder.join();
    }
    EXPECT_EQ(smtp.IPBlacklist.Count(), 0);
    // No new failure came in, so the blocked address was kept as still to be published.
    window->ServerTimer();
    EXPECT_EQ(Lines(smtp.IPBlacklist), QByteArrayList{"10.0.0.8"});
}

// The first failure is saved at once; what arrives 10 s later has to wait for the next save.
// Closing the window in between must not lose it.
TEST_F(MailServerWindowFixture, MailServerWindowPendingListsAreSavedOnClose)
{
    Set("Blacklists Enabled", "1");
    WriteUserList({"K1ABC,,pw"}, EncodeDateTime(2024, 5, 1, 9, 0, 0));
    Create();
    window->PopServer()->FailedLogons.Add("10.1.1.1");
    window->ServerTimer();
    AdvanceTestClock(10);
    window->PopServer()->FailedLogons.Add("10.1.1.2");
    window->SmtpServer()->TrafficQueue.Add("K1ABC,1,0,3");
    window->ServerTimer();
    EXPECT_EQ(FileLines("POP3FailedAuthList.txt").size(), 1);
    // This record is added after the last timer run, so closing has to empty the server's queue as
    // well as write what was already collected.
    window->SmtpServer()->TrafficQueue.Add("K1ABC,0,0,2");
    window.reset();
    EXPECT_EQ(FileLines("POP3FailedAuthList.txt").size(), 2);
    // Both records carry the clock's start of 10:00:05 plus the 10 s advance.
    EXPECT_EQ(FileLines("SMTPUserTrafficList.txt"),
              (QByteArrayList{"K1ABC,1,0,3,2024/05/01 10:00:15", "K1ABC,0,0,2,2024/05/01 10:00:15"}));

    // The next window starts from the saved lists.
    Create();
    EXPECT_EQ(window->PopFailed().List.size(), 2);
    EXPECT_EQ(window->Traffic().List.size(), 2);
}

TEST_F(MailServerWindowFixture, MailServerWindowTrafficLimitBlacklistsAUser)
{
    Set("Blacklists Enabled", "1");
    // The last number of a traffic record counts toward this limit, and the sum has to exceed it:
    // W2XYZ with exactly 1000 stays free.
    Set("SMTP Max User Traffic Count", "1000");
    WriteUserList({"K1ABC,,pw", "W2XYZ,,pw2"}, EncodeDateTime(2024, 5, 1, 9, 0, 0));
    Create();
    TSMTPServer& smtp = *window->SmtpServer();
    smtp.TrafficQueue.Add("K1ABC,0,0,600");
    smtp.TrafficQueue.Add("W2XYZ,5,0,1000");
    window->ServerTimer();
    EXPECT_EQ(smtp.UserBlacklist.Count(), 0);
    EXPECT_EQ(FileLines("SMTPUserTrafficSum.txt"), (QByteArrayList{"K1ABC", "W2XYZ"}));

    // The 1001st relayed recipient arrives a minute after the evaluation: the user is blacklisted
    // as soon as the next evaluation is due, with no further record needed.
    AdvanceTestClock(60);
    // 600 + 401 = 1001. The lower-case callsign is counted for the same user as K1ABC.
    smtp.TrafficQueue.Add("k1abc,1,0,401");
    window->ServerTimer();
    EXPECT_EQ(smtp.UserBlacklist.Count(), 0);
    AdvanceTestClock(121);
    window->ServerTimer();
    ASSERT_EQ(smtp.UserBlacklist.Count(), 1);
    // 10:00:05 plus 60 s and 121 s is 10:03:06, the time of the evaluation and not of the record
    // that went over the limit.
    EXPECT_EQ(smtp.UserBlacklist.Get(0), "K1ABC=2024/05/01 10:03:06");
    EXPECT_EQ(FileLines("SMTPUserBlacklist.txt"), QByteArrayList{"K1ABC=2024/05/01 10:03:06"});
    EXPECT_EQ(FileLines("SMTPUserTrafficList.txt").size(), 3);

    const QByteArrayList auth = {"EHLO c", "AUTH LOGIN", B64("K1ABC"), B64("pw"), "QUIT"};
    // The password is right, so the refusal comes from the blacklist alone. W2XYZ, who is not on
    // it, still gets in below.
    EXPECT_TRUE(SmtpTalk("127.0.0.1", auth).contains("535 Authentication failed, blacklisted"));
    EXPECT_TRUE(SmtpTalk("127.0.0.1", {"EHLO c", "AUTH LOGIN", B64("W2XYZ"), B64("pw2"), "QUIT"})
                    .contains("235 Authentication successful"));

    // 26 hours later the records have left the window and the blacklisting has expired.
    AdvanceTestClock(26 * 3600 + 1);
    smtp.TrafficQueue.Add("W2XYZ,0,0,1");
    window->ServerTimer();
    EXPECT_EQ(smtp.UserBlacklist.Count(), 0);
    // The three old records have left the file; the one just queued remains.
    EXPECT_EQ(FileLines("SMTPUserTrafficList.txt").size(), 1);
    EXPECT_TRUE(SmtpTalk("127.0.0.1", auth).contains("235 Authentication successful"));
}

TEST_F(MailServerWindowFixture, MailServerWindowLocalPopUsersAndDailyLogs)
{
    UserIni->WriteString("Local POP Users", "joe", "jpw");
    Create();  // no system user list: local-only servers still run
    TPOPServer& pop = *window->PopServer();
    EXPECT_TRUE(pop.Enabled());
    EXPECT_EQ(pop.LocalUsers.GetValue("joe"), "jpw");
    // Changes the server's list directly, as if a user had been added at run time. The next timer
    // run has to carry it into the settings file.
    pop.LocalUsers.SetValue("kim", "kpw");
    const QString settingsFile = QString::fromLocal8Bit(UserIni->FileName());
    // Opens the file for group and others first, so the check below proves that saving takes those
    // rights away.
    QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther);
    window->ServerTimer();
    QByteArrayList saved;
    UserIni->ReadSectionValues("Local POP Users", saved);
    EXPECT_EQ(saved, (QByteArrayList{"joe=jpw", "kim=kpw"}));
    EXPECT_FALSE(QFile::permissions(settingsFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        << "the passwords of the local users are the owner's only";
    // Cleared by the save, so later timer runs do not write an unchanged list again.
    EXPECT_FALSE(pop.LocalUsers.Modified);

    // Queued server lines go to the day's file and to the memo.
    window->TakeSmtpLog();
    window->SmtpServer()->LogQueue.Add(FormatMailServerLogLine(1, "rx", "HELO x"));
    const QByteArrayList shown = window->TakeSmtpLog();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "2024/05/01 10:00:05 [01 rx] HELO x");
    EXPECT_TRUE(FileBytes(LogsFolder + "SMTP-Server Logs/SMTP_2024-05-01.log").endsWith(shown[0] + "\r\n"));
    // Taking the lines empties the queue, so a line is neither shown nor filed twice.
    EXPECT_TRUE(window->TakeSmtpLog().isEmpty());

    // Without a logs folder nothing is written anywhere.
    const QByteArray logs = LogsFolder;
    // LogsFolder is global and is put back by hand at the end. The checks in between are EXPECTs,
    // which do not leave the test before that happens.
    LogsFolder.clear();
    EXPECT_TRUE(TMailServerWindow::DailyLogFileName(false).isEmpty());
    window->AddPopLogLine("quiet");
    EXPECT_TRUE(popShown.last().endsWith(" quiet"));
    LogsFolder = logs;
}

}  // namespace
