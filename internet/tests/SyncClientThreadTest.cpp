// The sync client thread and its script: script lines as a table, then whole runs of the thread
// against the test sync host on 127.0.0.1 with the real router and message store, checking the
// store afterwards.

#include "MailServerTestSupport.h"
#include "MessageOps.h"
#include "SyncClientTestHost.h"
#include "SyncClientThread.h"
#include "SyncScript.h"

#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "TextUtils.h"

#include <gtest/gtest.h>

using namespace mailservertest;
using namespace synctest;

namespace {

// Checks the script parser by table, then runs the sync thread itself against a scripted host and
// a real message store. MakeThread configures a thread without starting it; RunScript queues
// lines, wakes it and waits for that run to end, while tests of stopping or staying connected
// start it by hand. Results are read from three sides: the commands and files the host holds, the
// local store and its message list, and the lines shown to the user. The host is served by another
// thread, so changes to it during a session belong under its Lock.
TEST(SyncClientScript, LinesAndArguments)
{
    struct Case {
        const char* line;
        // False for lines that hold no step, such as a comment or a blank line. An unknown verb is
        // still a step, of kind Other, with its arguments parsed.
        bool step;
        TSyncStepKind kind;
        const char* first;
        const char* second;
    } cases[] = {
        {"GetFiles /stationfiles/", true, TSyncStepKind::GetFiles, "/stationfiles/", ""},
        {"messagesync /itor/ , external", true, TSyncStepKind::MessageSync, "/itor/", "external"},
        {"SendConfirmation external, /itorsent/,junk", true, TSyncStepKind::SendConfirmation, "external", "/itorsent/"},
        {"SendMessages,/rtoi/", true, TSyncStepKind::SendMessages, "/rtoi/", ""},
        {"  PULLMESSAGES external", true, TSyncStepKind::PullMessages, "external", ""},
        {"Repeat", true, TSyncStepKind::Repeat, "", ""},
        {"Dance /x/", true, TSyncStepKind::Other, "/x/", ""},
        {"; MessageSync /itor/, external", false, TSyncStepKind::Other, "", ""},
        {"   ", false, TSyncStepKind::Other, "", ""},
    };
    // The table shows that verbs match in any case, that a space or a comma may follow the verb,
    // that blanks around arguments are dropped and that a third argument is ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new object for each line, so the empty fields expected of comments and blank lines
        // cannot be hidden by the values of the line before.
        TSyncScriptLine parsed;
        EXPECT_EQ(ParseSyncScriptLine(c.line, parsed), c.step);
        EXPECT_EQ(parsed.Kind, c.kind);
        EXPECT_EQ(parsed.First, c.first);
        EXPECT_EQ(parsed.Second, c.second);
    }
    struct PathCase {
        const char* path;
        const char* folder;
        const char* mask;
    } paths[] = {{"/itor/", "/itor/", "*.*"}, {"/itor/*.msg", "/itor/", "*.msg"}, {"a:b", "a:", "b"}, {"x", "", "x"}};
    // The folder runs up to and including the last slash or colon and the rest is the mask. With
    // nothing after the slash the mask is *.*, and a bare name gives an empty folder.
    for (const PathCase& s : paths) {
        SCOPED_TRACE(s.path);
        QByteArray folder, mask;
        SplitSyncServerPath(s.path, folder, mask);
        EXPECT_EQ(folder, s.folder);
        EXPECT_EQ(mask, s.mask);
    }
    // The size is the number between the equals sign and the dash, here 418. Text in its place
    // gives 0 and not an error.
    EXPECT_EQ(SyncUidSize("a.msg=418-03-05-24 02:07PM"), 418);
    EXPECT_EQ(SyncUidSize("a.msg=big-x"), 0);
    // The host's directory line parts size and date with a semicolon, the stored UID with a dash.
    // The two must be brought to one form before they can be compared.
    EXPECT_EQ(SyncUidOfDirectoryLine("a.msg=4;03-05-24 02:07PM"), "a.msg=4-03-05-24 02:07PM");
}

// A store with the sync system "Tidewick" and a thread wired to the test host.
class SyncClientFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // Written before ReadFromIni reads it. The primary domain is used later, when a posted
        // message gets its From address.
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Tidewick.ini",
                                      "[Settings]\r\nCallsign=Q1SYN\r\n[Gateway]\r\nPrimary Domain=tw.example\r\n"
                                      "X-Delivered Header=X-Tw-Delivered\r\n",
                                      false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System.Tidewick.ini", "Tidewick");
        SystemsList->Add(std::move(entry));
        external_ = Make("external/");
        tcp_ = std::make_unique<TSyncTcpHost>(host_);
        port_ = tcp_->Port();
        // Port 0 means that the host could not listen; the test body is then not run.
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        // The thread goes first: it holds pointers to display_ and log_ and a callback into this
        // fixture, and it may still be talking to the host. Left to the members' own destruction,
        // the two queues, declared after thread_, would go before it.
        thread_.reset();
        tcp_.reset();
        StoreFixture::TearDown();
    }

    TSyncClientThread& MakeThread(const char* name, bool keepConnected)
    {
        // Replaces the thread of an earlier call and so destroys it; a reference returned by that
        // call is then dangling. The new thread does nothing until it is resumed.
        thread_ = std::make_unique<TSyncClientThread>();
        thread_->ThreadName = name;
        thread_->HostList = "127.0.0.1";
        thread_->Port = port_;
        thread_->UserName = "N0CALL";
        thread_->Password = "s3cret";
        thread_->SystemName = "Tidewick";
        thread_->TempFolder = root_ + "Files/FTPtemp/";
        thread_->TimeoutSeconds = 5;
        thread_->WaitPeriodSeconds = 60;
        thread_->RetrySeconds = 1;
        thread_->KeepConnected = keepConnected;
        thread_->DisplayQueue = &display_;
        thread_->LogQueue = &log_;
        // The counter is atomic, so the callback may come from the sync thread.
        thread_->Notify = [this] { ++notified_; };
        return *thread_;
    }
    // Queues the lines, wakes the thread and waits for the run they start.
    void RunScript(const QByteArrayList& lines)
    {
        // Read before the thread is woken. Taken later, a quick run could already be counted and
        // the wait below would last its full 15 s.
        const int before = thread_->RunCount();
        for (const QByteArray& line : lines)
            thread_->Script.Add(line);
        thread_->Wake();
        thread_->Resume();
        // Both conditions are needed: the count shows that a new run has ended, the empty script
        // that none of the queued lines is left. A time-out is not reported here; the checks that
        // follow in the test have to catch it.
        WaitFor([&] { return thread_->RunCount() > before && thread_->Script.Count() == 0; });
    }
    template <class Test>
    static bool WaitFor(Test&& test, int ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!test()) {
            if (timer.elapsed() > ms)
                return false;
            // Plain sleeping is enough, as the thread does its work without events from this one.
            QThread::msleep(10);
        }
        return true;
    }
    QByteArray Lines()
    {
        QByteArrayList lines;
        // Gives what has gathered since the last Clear. A test that wants the lines of one run
        // clears display_ before starting it.
        display_.CopyToStrings(lines);
        return lines.join('\n');
    }
    QByteArray Message(const QByteArray& file, const char* header)
    {
        auto m = TMail::CreateFromFile(file, 0, true);
        // Reads the file on disk and not the message list. The marker keeps a message that could
        // not be loaded apart from one whose header is empty.
        return m->LoadFailed ? QByteArray("<missing>") : m->GetHeader(header);
    }
    // Puts a received message in the mirror folder as an earlier run would have left it.
    QByteArray StoreLocal(const char* name, const QByteArray& uid, const char* status = "")
    {
        const QByteArray path = external_ + name;
        auto m = TMail::CreateFromText("From: a@b.example\r\nTo: Q1SYN\r\nSubject: " + QByteArray(name) +
                                       "\r\nX-Type: Email; InMsg\r\n\r\nbody\r\n");
        // Without a UID the header is left out altogether.
        if (!uid.isEmpty())
            m->SetHeader("X-BV-UID", uid);
        if (*status)
            m->SetHeader("X-Status", status);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The file is saved before its entry goes into the shared list.
        EXPECT_TRUE(m->SaveAs(path));
        UpdateMsgListEntry(*m);
        return path;
    }

    // Declared before tcp_, which keeps a reference to it.
    TSyncTestHost host_;
    std::unique_ptr<TSyncTcpHost> tcp_;
    std::unique_ptr<TSyncClientThread> thread_;
    TThreadStringList display_;
    TThreadStringList log_;
    std::atomic<int> notified_{0};
    QByteArray external_;
    quint16 port_ = 0;
};

// 72 bytes long. The tests build the expected UID from its size, so the text can be changed
// without touching them.
const QByteArray kMessageB = "From: b@host.example\r\nTo: Q1SYN@tw.example\r\nSubject: second\r\n\r\nHello B\r\n";

TEST_F(SyncClientFixture, SyncClientDefaultScriptSyncsTheStore)
{
    // With no date given the host file gets the default 2024/03/05 14:07, which appears in UIDs as
    // 03-05-24 02:07PM.
    host_.Files["/stationfiles/Stations.ini"] = {"[A]\r\nx=1\r\n"};
    host_.Files["/stationfiles/Frequencies.txt"] = {"7.040\r\n"};
    host_.Files["/itor/A.msg"] = {"From: a@host.example\r\nSubject: first\r\n\r\nHello A\r\n", "2024/03/05 10:00"};
    host_.Files["/itor/B.msg"] = {kMessageB, "2024/03/05 11:00"};
    // A.msg came in an earlier run; Old.msg is no longer on the server; Done.msg was delivered.
    const QByteArray uidA = "A.msg=" + QByteArray::number(host_.Files["/itor/A.msg"].Content.size()) +
                            "-03-05-24 10:00AM";
    // The UID equals what the host will list: 49 bytes and 10:00 give A.msg=49-03-05-24 10:00AM.
    // That match is what spares the download.
    StoreLocal("A.msg", uidA);
    const QByteArray old = StoreLocal("Old.msg", {});
    host_.Files["/itor/Done.msg"] = {"x"};
    // The UID fits the host's copy, one byte dated 14:07, so the mirror step leaves this message
    // alone. Its status Sent makes it a candidate for the confirmation step.
    const QByteArray done = StoreLocal("Done.msg", "Done.msg=1-03-05-24 02:07PM", "Sent");
    const QByteArray posted = Post("P1.msg", "FTP", "To: x@y.example\r\nX-From: Q1SYN\r\nSubject: out\r\nX-Type: Email; Outmail",
                                   "posted body");

    MakeThread("SYNC", false);
    RunScript({"GetFiles /stationfiles/", "SendConfirmation external, /itorsent/", "MessageSync /itor/, external",
               "SendMessages /rtoi/"});
    const QByteArray lines = Lines();
    EXPECT_TRUE(thread_->FirstError().isEmpty()) << lines.constData();
    EXPECT_TRUE(thread_->FinishedOk());
    EXPECT_FALSE(thread_->IsConnected());
    EXPECT_TRUE(lines.contains(" SYNC: Logged off")) << lines.constData();
    EXPECT_TRUE(lines.contains(" SYNC: Finished, Disconnecting"));

    // Station files, and the record of what was fetched.
    EXPECT_EQ(ReadFileToString(root_ + "Stations.ini"), "[A]\r\nx=1\r\n");
    EXPECT_EQ(ReadFileToString(root_ + "Frequencies.txt"), "7.040\r\n");
    QByteArrayList record;
    ASSERT_TRUE(ReadFileToStrings(root_ + "SyncUIDlist (stationfiles).txt", &record));
    // One line for each station file. The host lists from a sorted map, so Frequencies.txt comes
    // before Stations.ini and is record[0].
    EXPECT_EQ(record.size(), 2);
    // The path, then the size, then the date: "7.040" with its line end is 7 bytes, and 14:07 is
    // written as 02:07PM.
    EXPECT_TRUE(record[0].startsWith("/stationfiles/Frequencies.txt=7;03-05-24 02:07PM")) << record[0].constData();

    // The confirmation went up and the message is confirmed.
    EXPECT_TRUE(host_.FileContent("/itorsent/Done.msg").contains("X-Status: Sent"));
    EXPECT_EQ(Status(done), "Confirmed");
    // The status is kept twice, in the message list and in the file's header, and both must have
    // moved on from Sent.
    EXPECT_EQ(Message(done, "X-Status"), "Confirmed");

    // The mirror: Old.msg gone, A.msg not fetched again, B.msg and Done.msg fetched and routed.
    EXPECT_FALSE(StoredFileExists(old));
    EXPECT_EQ(host_.CountCommands("FTCH /itor/A.msg"), 0);
    EXPECT_EQ(host_.CountCommands("FTCH /itor/B.msg"), 1);
    const QByteArray b = external_ + "B.msg";
    ASSERT_TRUE(StoredFileExists(b));
    // Worked out from the listing: 72 bytes dated 2024/03/05 11:00 give B.msg=72-03-05-24 11:00AM.
    const QByteArray uidB = "B.msg=" + QByteArray::number(kMessageB.size()) + "-03-05-24 11:00AM";
    EXPECT_EQ(Message(b, "X-BV-UID"), uidB);
    // The list must carry the same UID as the file's header, since both hold the link to the
    // host's copy.
    EXPECT_EQ(SharedMsgList.GetField(MsgListBvUid, b), uidB);
    EXPECT_TRUE(ReadFileToString(b).contains("Hello B"));
    EXPECT_FALSE(Message(b, "X-Status").isEmpty()) << "the router took it";
    // Name, size and date all agree with the stored UID, so there is nothing to fetch.
    EXPECT_EQ(host_.CountCommands("FTCH /itor/Done.msg"), 0);

    // The posted message went up with only the wanted headers, and is filed as sent.
    const QByteArray up = host_.FileContent("/rtoi/P1.msg");
    EXPECT_TRUE(up.contains("To: x@y.example")) << up.constData();
    EXPECT_TRUE(up.contains("From: Q1SYN@tw.example")) << up.constData();
    EXPECT_GT(PosNoCase("Message-ID: <", up), 0) << up.constData();
    EXPECT_FALSE(up.contains("X-Via")) << up.constData();
    EXPECT_EQ(Status(posted), "Sent");
    // The temporary copies made on the way must be gone once the run is over.
    EXPECT_TRUE(FilesIn(root_ + "Files/FTPtemp/", "*").isEmpty());

    const QByteArrayList commands = host_.CommandsCopy();
    EXPECT_EQ(commands.first(), ".AUTH");
    EXPECT_EQ(commands.last(), "QUIT");
    // All four script lines share one session, with the login first and QUIT last.
    EXPECT_EQ(host_.Connections, 1);

    // A second run: station files unchanged are skipped; a new date on the server fetches B again.
    host_.Files["/itor/B.msg"].Date = "2024/03/06 09:30";
    // Emptied so that the line about skipped files can only come from the second run.
    display_.Clear();
    RunScript({"GetFiles /stationfiles/", "MessageSync /itor/, external"});
    // Still the two downloads of the first run, as the count covers both runs.
    EXPECT_EQ(host_.CountCommands("FTCH /stationfiles/"), 2);
    // Size and name are unchanged; the new date alone makes the UID differ and brings a second
    // download.
    EXPECT_EQ(host_.CountCommands("FTCH /itor/B.msg"), 2);
    EXPECT_EQ(host_.CountCommands("FTCH /itor/A.msg"), 0);
    EXPECT_EQ(Message(b, "X-BV-UID"), "B.msg=" + QByteArray::number(kMessageB.size()) + "-03-06-24 09:30AM");
    EXPECT_TRUE(Lines().contains("Skipping 2 file(s), already received"));
}

TEST_F(SyncClientFixture, SyncClientStationFileDeletedLocallyIsFetchedAgain)
{
    host_.Files["/stationfiles/a.txt"] = {"alpha"};
    MakeThread("SYNC", false);
    RunScript({"GetFiles /stationfiles/"});
    ASSERT_EQ(ReadFileToString(root_ + "a.txt"), "alpha");
    // The record still says that the file was received, so this shows that the record alone does
    // not count: the file must be there too.
    ASSERT_TRUE(DeleteStoredFile(root_ + "a.txt"));
    RunScript({"GetFiles /stationfiles/"});
    EXPECT_EQ(ReadFileToString(root_ + "a.txt"), "alpha");
    EXPECT_EQ(host_.CountCommands("FTCH /stationfiles/a.txt"), 2);
    // A listing that fails keeps the record, so the next good one does not fetch everything again.
    const QByteArray recordFile = root_ + "SyncUIDlist (stationfiles).txt";
    const QByteArray before = ReadFileToString(recordFile);
    // The five bytes of "alpha" give the size in the record. This makes sure that there is
    // something to lose before the listing is made to fail.
    ASSERT_TRUE(before.startsWith("/stationfiles/a.txt=5;"));
    {
        std::lock_guard<std::mutex> lock(host_.Lock);
        host_.RefuseList = {"/stationfiles/*.*"};
    }
    RunScript({"GetFiles /stationfiles/"});
    EXPECT_EQ(thread_->FirstError(), "Error: Directory command-ack failed: ERROR no such folder");
    EXPECT_EQ(ReadFileToString(recordFile), before);
}

TEST_F(SyncClientFixture, SyncClientFailedUploadStaysPostedAndGoesNextTime)
{
    const QByteArray posted = Post("P2.msg", "FTP", "To: x@y.example\r\nFrom: me@tw.example\r\nSubject: s", "b");
    // The host answers this name with FAILED and stores nothing, so the message must not be filed
    // as sent.
    host_.RefuseSend = {"/rtoi/P2.msg"};
    MakeThread("PUSH", false);
    RunScript({"SendMessages /rtoi/"});
    EXPECT_EQ(Status(posted), "Posted");
    EXPECT_FALSE(host_.HasFile("/rtoi/P2.msg"));
    // The claim was let go: another thread may take the file.
    EXPECT_TRUE(OpenMailFiles().Text().isEmpty()) << OpenMailFiles().Text().constData();
    {
        std::lock_guard<std::mutex> lock(host_.Lock);
        host_.RefuseSend.clear();
    }
    // Nothing is posted again: the same message must be found by the next run because its status
    // stayed Posted.
    RunScript({"SendMessages /rtoi/"});
    EXPECT_EQ(Status(posted), "Sent");
    EXPECT_TRUE(host_.FileContent("/rtoi/P2.msg").contains("From: me@tw.example"));
}

TEST_F(SyncClientFixture, SyncClientStoppedWhileSendingUploadsNoFurtherMessages)
{
    // The first upload waits for its acknowledgement when the window closes: the messages after it
    // stay posted and are not sent to the host as well (they would go again next time).
    QByteArrayList posted;
    for (const char* name : {"S1.msg", "S2.msg", "S3.msg"})
        posted << Post(name, "FTP", "To: x@y.example\r\nFrom: me@tw.example\r\nSubject: s", "b");
    // The host carries out the SEND but stays silent, which leaves the thread waiting for the
    // acknowledgement.
    host_.MuteSends = true;
    MakeThread("SYNC", false);
    // Longer than the 15 s that WaitFor allows, so the wait for the acknowledgement cannot run out
    // by itself and let the thread go on to the next message.
    thread_->TimeoutSeconds = 60;
    thread_->Script.Add("SendMessages /rtoi/");
    thread_->Wake();
    thread_->Resume();
    // One SEND seen means that the thread is inside the first upload. RunScript is no use here, as
    // it would wait for the run to end.
    ASSERT_TRUE(WaitFor([&] { return host_.CountCommands("SEND ") == 1; }));
    EXPECT_TRUE(thread_->StopAndWait());
    EXPECT_EQ(host_.CountCommands("SEND "), 1);
    // The first message stays posted as well: the host has it, but without an acknowledgement the
    // client cannot count it as sent.
    for (const QByteArray& file : posted)
        EXPECT_EQ(Status(file), "Posted") << file.constData();
}

TEST_F(SyncClientFixture, SyncClientStayConnectedPullsWithoutLoggingOff)
{
    const QByteArray m1 = "From: a@host.example\r\nTo: Q1SYN\r\nSubject: p1\r\n\r\none\r\n";
    const QByteArray m2 = "From: a@host.example\r\nTo: Q1SYN\r\nSubject: p2\r\n\r\ntwo\r\n";
    host_.Pulls.push_back({"11_P.msg=" + QByteArray::number(m1.size()) + ";2024-01-01", m1});
    host_.Pulls.push_back({"12_P.msg=" + QByteArray::number(m2.size()) + ";2024-01-02", m2});
    TSyncClientThread& pull = MakeThread("PULL", true);
    pull.NoIdle = true;
    // No pause between rounds, so the four PULLs awaited below come quickly.
    pull.WaitPeriodSeconds = 0;
    // Announced at login; from then on the host packs its blocks as Base64, so the pulled texts
    // also test the unpacking.
    pull.Base64 = true;
    pull.Script.Add("PullMessages external");
    pull.Script.Add("Repeat");
    pull.Resume();
    // Two PULLs fetch the messages, and the further two are answered with nothing to give. Repeat
    // must therefore go on once the host's queue is empty.
    ASSERT_TRUE(WaitFor([&] { return StoredFileExists(external_ + "12_P.msg") && host_.CountCommands("PULL") >= 4; }));
    EXPECT_TRUE(pull.IsConnected());
    EXPECT_TRUE(pull.StopAndWait());
    // The announced semicolon becomes a dash: 53 bytes give 11_P.msg=53-2024-01-01.
    EXPECT_EQ(Message(external_ + "11_P.msg", "X-BV-UID"), "11_P.msg=" + QByteArray::number(m1.size()) + "-2024-01-01");
    EXPECT_EQ(Message(external_ + "12_P.msg", "Subject"), "p2");
    // Unlike in a single run, the lines stay in the script when staying connected, as they are
    // used again in each round.
    EXPECT_EQ(pull.Script.Count(), 2);
    EXPECT_EQ(host_.CountCommands("QUIT"), 0);
    EXPECT_EQ(host_.CountCommands("IDLE"), 0);
    EXPECT_EQ(host_.Connections, 1);
    EXPECT_TRUE(Lines().contains(" PULL: 12_P.msg received and saved"));
}

// "Stay connected" unticked (or dialing ticked) under a running PULL thread: it must rest, not
// reconnect and pull without pause; ticked again, it pulls again.
TEST_F(SyncClientFixture, SyncClientPullThreadRestsWhileNotStayingConnected)
{
    TSyncClientThread& pull = MakeThread("PULL", true);
    pull.NoIdle = true;
    pull.WaitPeriodSeconds = 0;
    pull.Script.Add("PullMessages external");
    pull.Script.Add("Repeat");
    pull.Resume();
    ASSERT_TRUE(WaitFor([&] { return host_.CountCommands("PULL") >= 2; }));
    // Changed while the thread is running, as the window does when the box is unticked.
    pull.KeepConnected = false;
    ASSERT_TRUE(WaitFor([&] { return !pull.IsConnected(); }));
    // Lets a command already on its way reach the host before the count that serves as baseline is
    // taken.
    QThread::msleep(300);
    const int pulls = host_.CountCommands("PULL");
    // Longer than the 1 s retry time, so a thread that wrongly reconnected would show up in the
    // counts.
    QThread::msleep(1500);
    EXPECT_EQ(host_.CountCommands("PULL"), pulls);
    {
        std::lock_guard<std::mutex> lock(host_.Lock);
        EXPECT_EQ(host_.Connections, 1);
    }
    EXPECT_LE(Lines().count("Finished, Disconnecting"), 1) << Lines().constData();

    pull.KeepConnected = true;
    pull.Wake();
    // At least two new PULLs: one alone would not show that the loop is running again.
    ASSERT_TRUE(WaitFor([&] { return host_.CountCommands("PULL") > pulls + 1; }));
    EXPECT_TRUE(pull.StopAndWait());
}

// A new station has no mirror or pull folder yet: the host hands a pulled message over only once,
// so it must be stored, and the mirror must fill.
TEST_F(SyncClientFixture, SyncClientPullAndMirrorMakeTheirFoldersFirst)
{
    const QByteArray m1 = "From: a@host.example\r\nTo: Q1SYN\r\nSubject: p1\r\n\none\r\n";
    // The host drops a message from this queue as it hands it over, so a failed save could not be
    // made good by a second PULL.
    host_.Pulls.push_back({"21_P.msg=" + QByteArray::number(m1.size()) + ";2024-01-01", m1});
    host_.Files["/itor/M.msg"] = {kMessageB};
    MakeThread("SYNC", false);
    // The folders are given relative to the root and without a closing slash; the messages are
    // looked for below root_ in new/pulled/ and new/mirror/.
    RunScript({"PullMessages new/pulled", "MessageSync /itor/, new/mirror"});
    EXPECT_TRUE(thread_->FirstError().isEmpty()) << Lines().constData();
    EXPECT_EQ(Message(root_ + "new/pulled/21_P.msg", "Subject"), "p1");
    EXPECT_TRUE(ReadFileToString(root_ + "new/mirror/M.msg").contains("Hello B"));
    EXPECT_TRUE(host_.Pulls.empty());
}

TEST_F(SyncClientFixture, SyncClientRefusedLoginEndsTheThreadInBothModes)
{
    // The login digest is keyed with the password, so the client's answer no longer matches. The
    // host then replies "Login refused" and closes.
    host_.Password = "other";
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "stay connected" : "per run");
        {
            std::lock_guard<std::mutex> lock(host_.Lock);
            // The host serves both rounds, so its count is set back to make the expected 1 hold
            // for each.
            host_.Connections = 0;
        }
        MakeThread("SYNC", keep);
        thread_->Script.Add("MessageSync /itor/, external");
        thread_->Wake();
        thread_->Resume();
        // Finished, and not merely resting between runs: even a thread that is to stay connected
        // must give up after a refusal.
        ASSERT_TRUE(WaitFor([&] { return thread_->IsFinished(); }));
        EXPECT_TRUE(thread_->AuthenticationFailed());
        EXPECT_EQ(host_.Connections, 1) << "a refused login is not tried again";
        if (!keep) {
            // The challenge has parentheses of its own. It must come through whole, up to the
            // outer closing one.
            EXPECT_TRUE(thread_->FirstError().startsWith("Authentication failed,  code= 7 (inner) 42, response= "));
            EXPECT_EQ(thread_->Script.Count(), 0);
        }
        // The error text quotes the challenge and the response, but the password itself must not
        // reach the display.
        EXPECT_FALSE(Lines().contains("s3cret"));
    }
}

TEST_F(SyncClientFixture, SyncClientHostDownEndsTheRunWithTheConnectError)
{
    MakeThread("SYNC", false);
    // Done after MakeThread, but port_ would keep the number anyway. The port is now closed, so
    // the connect is refused at once and does not time out.
    tcp_.reset();  // nobody listens on the port any more
    RunScript({"GetFiles /stationfiles/", "MessageSync /itor/, external"});
    EXPECT_TRUE(thread_->FirstError().startsWith("Exception in SyncConnect: ")) << thread_->FirstError().constData();
    const QByteArray lines = Lines();
    // The first step reports that it was given up. The second must not even try, or a dead host
    // would cost one failed connect for each script line.
    EXPECT_TRUE(lines.contains(" SYNC: GetFiles aborted, no connection"));
    EXPECT_FALSE(lines.contains("Message sync aborted")) << "the run stops at the first failed connect";
    EXPECT_FALSE(lines.contains("CONNECTION LOST"));
    EXPECT_FALSE(thread_->FinishedOk());
}

TEST_F(SyncClientFixture, SyncClientRunThatReachesNoHostEndsWithAnError)
{
    struct Case {
        const char* name;
        bool silent;
        bool closeAtOnce;
        const char* hosts;
        const char* error;
    } cases[] = {
        {"no login prompt", true, false, "127.0.0.1", "Error: No connection to 127.0.0.1"},
        {"closed before the prompt", false, true, "127.0.0.1", "Error: No connection to 127.0.0.1"},
        {"no host set", false, false, " ", "Error: No remote host given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(host_.Lock);
            // Both faults let the TCP connect succeed, so the failure lies in the prompt that does
            // not come. They are set in each round, which also clears those of the round before.
            host_.Silent = c.silent;
            host_.CloseAtOnce = c.closeAtOnce;
        }
        display_.Clear();
        MakeThread("SYNC", false);
        // A single blank stands for a host list with nothing usable in it; it must be reported
        // without trying to connect.
        thread_->HostList = c.hosts;
        // Keeps the silent host's round short, as that one has to wait for the time-out.
        thread_->TimeoutSeconds = 1;
        RunScript({"GetFiles /stationfiles/", "MessageSync /itor/, external"});
        EXPECT_EQ(thread_->FirstError(), c.error);
        const QByteArray lines = Lines();
        EXPECT_TRUE(lines.contains(" SYNC: " + QByteArray(c.error))) << lines.constData();
        EXPECT_FALSE(lines.contains("Message sync aborted")) << "the run stops at the first failed connect";
        EXPECT_FALSE(thread_->FinishedOk());
        EXPECT_TRUE(thread_->StopAndWait());
    }
}

TEST_F(SyncClientFixture, SyncClientStopsWhileConnectingToAHostThatNeverAnswers)
{
    // A listening socket whose accept queue is full: the next connect waits for an answer that
    // never comes (as a host behind a dead link).
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because the connects that no longer fit into the queue would otherwise
        // hold the test itself.
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the handshakes time to settle, so that the queue is full before the thread tries.
    QThread::msleep(200);

    MakeThread("SYNC", false);
    thread_->Port = ntohs(address.sin_port);
    thread_->Script.Add("GetFiles /stationfiles/");
    thread_->Wake();
    thread_->Resume();
    ASSERT_TRUE(WaitFor([&] { return Lines().contains(" SYNC: Connecting to 127.0.0.1"); }));
    // The line is shown before the connect, so a short wait makes sure that the thread is really
    // inside it when the stop comes.
    QThread::msleep(300);
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(thread_->StopAndWait()) << "the connect held the thread";
    EXPECT_LT(stopping.elapsed(), 9000);
    EXPECT_TRUE(thread_->IsFinished());
    // The thread is gone before the sockets are closed, so nothing of it can still be using the
    // port when it is given up.
    thread_.reset();
    for (int fd : queued)
        ::close(fd);
    ::close(listener);
}

TEST_F(SyncClientFixture, SyncClientStayConnectedRetriesUntilTheHostIsBack)
{
    tcp_.reset();
    MakeThread("PUSH", true);
    // No script line is queued: a thread that stays connected dials as soon as it is resumed.
    thread_->Resume();
    ASSERT_TRUE(WaitFor([&] { return Lines().contains("... will keep trying"); }));
    EXPECT_TRUE(thread_->Retrying());
    EXPECT_TRUE(thread_->StopAndWait());
    EXPECT_FALSE(thread_->AuthenticationFailed());
    // The notice is given once and not again for each further attempt, which would fill the
    // display while a host is down.
    EXPECT_EQ(Lines().count("... will keep trying"), 1);
    EXPECT_TRUE(Lines().contains(" PUSH: status: retry"));
}

TEST_F(SyncClientFixture, SyncClientTheTwentyFirstErrorStopsTheScript)
{
    struct Case {
        int closes;
        int lines;
        int pulls;
        bool tooMany;
    } cases[] = {{20, 22, 22, false}, {25, 25, 21, true}};
    // With 20 closed sessions all 22 lines run, the last two answered normally. With 25 the 21st
    // error ends the script, so 21 PULLs arrive and four lines are never carried out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closes);
        {
            std::lock_guard<std::mutex> lock(host_.Lock);
            host_.Commands.clear();
            // Counts down by one for each PULL the host answers by closing, so each following line
            // needs a new connection.
            host_.ClosePulls = c.closes;
        }
        display_.Clear();
        MakeThread("SYNC", false);
        QByteArrayList script;
        for (int i = 0; i < c.lines; ++i)
            script << "PullMessages external";
        RunScript(script);
        EXPECT_EQ(host_.CountCommands("PULL"), c.pulls);
        EXPECT_EQ(Lines().contains("SYNC: Too many errors, canceling session"), c.tooMany);
        // "Connection Closed Gracefully" is never an error line, and never the run's error.
        EXPECT_FALSE(Lines().contains("Closed Gracefully"));
        // Closed sessions alone leave the run without an error; it gets one only when the limit is
        // passed.
        EXPECT_EQ(thread_->FirstError().isEmpty(), !c.tooMany);
    }
}

TEST_F(SyncClientFixture, SyncClientWatchdogAndCancel)
{
    MakeThread("SYNC", false);
    // Set out so that the clock steps below can be read against it: 119 s is just short, 121 s
    // just past.
    thread_->TimeoutSeconds = 120;
    RunScript({"GetFiles /stationfiles/"});
    EXPECT_FALSE(thread_->CheckTimeout());
    // The clock set back hours (a GPS fix): the watchdog still comes after the time-out, not after
    // the jump as well.
    AdvanceTestClock(-3 * 3600.0);
    // This call comes after the jump back and before the next step forward, so the watchdog has
    // the chance to notice that the clock was moved.
    EXPECT_FALSE(thread_->CheckTimeout());
    AdvanceTestClock(119);
    EXPECT_FALSE(thread_->CheckTimeout());
    // Brings the time since the jump to 119 + 2 = 121 s, past the limit of 120 s.
    AdvanceTestClock(2);
    EXPECT_TRUE(thread_->CheckTimeout());
    EXPECT_TRUE(Lines().contains(" SYNC: Sync Timeout, aborting current session"));
    thread_->CancelSession();
    EXPECT_FALSE(thread_->CheckTimeout()) << "already cancelled";
    // The run had already ended: the cancel finds none, and the next wake still makes its run.
    RunScript({"GetFiles /stationfiles/"});
    // One listing for each of the two runs: the late cancel must not use up the second one.
    EXPECT_EQ(host_.CountCommands("LIST"), 2);
    EXPECT_FALSE(Lines().contains(" SYNC: <canceled>"));
    EXPECT_TRUE(thread_->StopAndWait());
    EXPECT_TRUE(thread_->IsFinished());
}

TEST_F(SyncClientFixture, SyncClientTimeoutOfZeroOrLessIsTheDefaultForTheWatchdogToo)
{
    // The commands wait the default 120 s for such a setting: the watchdog must not cut the run
    // after one second.
    for (int timeout : {0, -5}) {
        SCOPED_TRACE(timeout);
        MakeThread("SYNC", false);
        thread_->TimeoutSeconds = timeout;
        RunScript({"GetFiles /stationfiles/"});
        // The clock moves on by 121 s in each round and is not set back. That does no harm, as the
        // new thread makes its run at the time the clock then shows.
        AdvanceTestClock(119);
        EXPECT_FALSE(thread_->CheckTimeout());
        // 121 s in all, so the watchdog now comes. Together with the check at 119 s this pins the
        // limit to the default of 120 s for both settings.
        AdvanceTestClock(2);
        EXPECT_TRUE(thread_->CheckTimeout());
        EXPECT_TRUE(thread_->StopAndWait());
    }
}

}  // namespace
