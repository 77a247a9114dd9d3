// The sync client window drawn offscreen, its threads talking to test sync hosts on 127.0.0.1 (one
// host per thread, as the real host has one port per role): a Sync Now run to its end, the
// router's send-now reaching the PUSH thread only in stay-connected mode without dialing, and the
// close questions.

#include "MailServerTestSupport.h"
#include "SyncClientForm.h"
#include "SyncClientTestHost.h"
#include "SyncClientThread.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

using namespace mailservertest;
using namespace synctest;

namespace {

// Drives the sync client window through its buttons, boxes and close path while its threads hold
// real TCP sessions with scripted hosts. SetUp prepares a store, one sync system, three listening
// hosts and the settings; a test then writes its own settings, calls Create and pumps events until
// the awaited state shows. Hosts and threads share the same role index, so what a host has counted
// tells which thread did the work. The hosts are served by threads of their own, so a test takes a
// host's Lock before changing it once the hosts are running.
class SyncClientFormFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // Widgets need a QApplication, a plain QCoreApplication is not enough. A skip here still
        // runs TearDown, which copes because form is then null and the tcp_ slots are empty.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Tidewick.ini",
                                      "[Settings]\r\nCallsign=Q1SYN\r\n[Gateway]\r\nPrimary Domain=tw.example\r\n",
                                      false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System.Tidewick.ini", "Tidewick");
        SystemsList->Add(std::move(entry));
        ForwardingList.Assign(QByteArrayList{"Tidewick,default=FTP"});
        Make("external/");
        // The index is also the thread role: Create looks up tcp_[role], so the order must stay
        // SYNC, PUSH, PULL.
        for (int i = 0; i < 3; ++i) {
            tcp_[i] = std::make_unique<TSyncTcpHost>(hosts_[i]);
            ASSERT_NE(tcp_[i]->Port(), 0);
        }
        Setting("Remote Host", "127.0.0.1");
        Setting("Login Name", "N0CALL");
        Setting("Password", "s3cret");
        LastSyncTime = 0;
    }
    void TearDown() override
    {
        // The window goes first, while the hosts its threads talk to still exist. If a test has
        // already closed it, the QPointer is null and the delete does nothing.
        delete form.data();
        for (auto& tcp : tcp_)
            tcp.reset();
        ForwardingList.Clear();
        StoreFixture::TearDown();
    }
    static void Setting(const char* key, const QByteArray& value) { UserIni->WriteString("FTP Client", key, value); }
    void Script(const QByteArray& text)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the setting below
        // would stay unwritten while the test goes on.
        ASSERT_TRUE(WriteStringToFile(root_ + "MyScript.txt", text, false));
        Setting("Sync-Script File Name", "MyScript.txt");
    }
    void Create()
    {
        // The callback points a thread at the host of its own role and shortens its waits, so that
        // a failing connection is reported well inside PumpUntil's 15 s.
        form = new TSYNCClientForm(nullptr, false, false, [this](TSyncClientThread& thread, TSyncThreadIndex role) {
            thread.Port = tcp_[role]->Port();
            thread.TimeoutSeconds = 5;
            thread.RetrySeconds = 1;
            thread.StartDelaySeconds = 0;
        });
        form->show();
    }
    // Lets the queued notifications and the poll tick run until the test holds.
    template <class Test>
    bool PumpUntil(Test&& test, int ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        // The test is tried before the clock is looked at, so a condition met by the last round of
        // events still counts.
        while (!test()) {
            if (timer.elapsed() > ms)
                return false;
            QCoreApplication::processEvents();
            // Processing events may have destroyed the window, so the pointer is looked at again
            // in each round.
            if (form)
                form->PollTick();
            QThread::msleep(5);
        }
        return true;
    }
    int Connections(TSyncThreadIndex role)
    {
        // The mutex is not recursive: calling this with the same host's Lock already held would
        // hang.
        std::lock_guard<std::mutex> lock(hosts_[role].Lock);
        return hosts_[role].Connections;
    }
    QByteArray Memo() const { return form->StatusMemo->toPlainText().toLatin1(); }
    // Sends the deferred deletes by hand, since no event loop runs here that would carry them out.
    // Without it a closed window would still seem to exist.
    static void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    TSyncTestHost hosts_[3];  // SYNC, PUSH, PULL
    std::unique_ptr<TSyncTcpHost> tcp_[3];
    QPointer<TSYNCClientForm> form;
};

TEST_F(SyncClientFormFixture, SyncClientFormSyncNowRunsTheScriptToItsEnd)
{
    Script("GetFiles /stationfiles/\r\nMessageSync /itor/, external\r\n; a custom script\r\n");
    Setting("Immediate Send", "0");
    // The key is the full path on the host; the run stores the file under its bare name in root_.
    hosts_[SyncThreadSync].Files["/stationfiles/Stations.ini"] = {"[A]\r\nx=1\r\n"};
    Create();
    EXPECT_EQ(SyncClientForm, form.data());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("File Sync Client"));
    EXPECT_EQ(form->SystemName(), "Tidewick");
    EXPECT_EQ(form->Thread(SyncThreadPull), nullptr) << "a custom script has no PULL thread";
    ASSERT_NE(form->Thread(SyncThreadPush), nullptr);
    EXPECT_TRUE(form->Thread(SyncThreadSync)->IsSuspended()) << "connect per run: waits for Sync Now";
    EXPECT_TRUE(form->Thread(SyncThreadPush)->IsSuspended());

    // A good run: the files arrive, Sync Now comes back, the time is recorded and logged.
    form->SyncButton->click();
    // Checked before any event is pumped: the click itself must disable the button, or a second
    // click could start another run.
    EXPECT_FALSE(form->SyncButton->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return form->SyncButton->isEnabled(); })) << Memo().constData();
    EXPECT_EQ(ReadFileToString(root_ + "Stations.ini"), "[A]\r\nx=1\r\n");
    EXPECT_TRUE(Memo().contains("SYNC: Logged off")) << Memo().constData();
    EXPECT_FALSE(form->StatusPanel->isVisible());
    EXPECT_EQ(LastSyncTime.load(), EncodeDateTime(2024, 5, 1, 10, 0, 5));
    EXPECT_EQ(UserIni->ReadString("FTP Client", "Last Sync Time", {}), "2024/05/01 10:00:05");
    // The host has no file below /itor/, so the LIST command is the proof that the second script
    // line ran too.
    EXPECT_EQ(hosts_[SyncThreadSync].CountCommands("LIST /itor/"), 1);
    EXPECT_EQ(Connections(SyncThreadPush), 0);
    ASSERT_TRUE(PumpUntil([&] { return ReadFileToString(LogsFolder + "FileSync.log").contains("SYNC: Logged off"); }));

    // A run with an error: it still ends, the error shows on yellow and no time is recorded.
    LastSyncTime = 0;
    // Both records of the first run are wiped, otherwise the closing checks would find its time
    // and could not tell whether the failed run wrote one.
    UserIni->DeleteKey("FTP Client", "Last Sync Time");
    {
        std::lock_guard<std::mutex> lock(hosts_[SyncThreadSync].Lock);
        hosts_[SyncThreadSync].RefuseList = {"/itor/*.*"};
    }
    form->SyncButton->click();
    EXPECT_FALSE(form->SyncButton->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return form->SyncButton->isEnabled(); })) << Memo().constData();
    EXPECT_TRUE(form->StatusPanel->isVisible());
    EXPECT_FALSE(form->StatusLabel->text().isEmpty());
    EXPECT_EQ(form->StatusLabel->text().toLatin1(), form->Thread(SyncThreadSync)->FirstError());
    EXPECT_EQ(LastSyncTime.load(), 0.0);
    EXPECT_TRUE(UserIni->ReadString("FTP Client", "Last Sync Time", {}).isEmpty());
}

TEST_F(SyncClientFormFixture, SyncClientFormRunThatReachesNoHostIsNotRecordedAsASync)
{
    Setting("Immediate Send", "0");
    {
        std::lock_guard<std::mutex> lock(hosts_[SyncThreadSync].Lock);
        // The TCP connection is still accepted, so the client does not fail at once but has to
        // wait out its 5 s time-out for the prompt.
        hosts_[SyncThreadSync].Silent = true;  // no login prompt ever comes
    }
    Create();
    form->SyncButton->click();
    ASSERT_TRUE(PumpUntil([&] { return form->SyncButton->isEnabled(); })) << Memo().constData();
    EXPECT_TRUE(form->StatusPanel->isVisible());
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Error: No connection to 127.0.0.1"));
    EXPECT_EQ(LastSyncTime.load(), 0.0);
    EXPECT_TRUE(UserIni->ReadString("FTP Client", "Last Sync Time", {}).isEmpty());
}

TEST_F(SyncClientFormFixture, SyncClientFormCancelWhileIdleDoesNotSwallowTheNextSyncNow)
{
    Setting("Immediate Send", "0");
    Create();
    // Once before the thread ever ran, once while it waits between runs.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // In round 0 the thread is still suspended, in round 1 it has one finished run behind it.
        // In both there is no run for the cancel to end.
        form->CancelButton->click();
        // Cleared in each round, so that a time above zero must come from the run started below.
        LastSyncTime = 0;
        form->SyncButton->click();
        ASSERT_TRUE(PumpUntil([&] { return form->SyncButton->isEnabled(); })) << Memo().constData();
        EXPECT_GT(LastSyncTime.load(), 0.0) << Memo().constData();
        EXPECT_FALSE(Memo().contains("<canceled>")) << Memo().constData();
    }
}

TEST_F(SyncClientFormFixture, SyncClientFormSendNowGoesOutOnlyWhenStayingConnectedWithoutDialing)
{
    Script("GetFiles /stationfiles/\r\n; custom\r\n");
    Setting("Immediate Send", "0");
    Create();
    TSyncClientThread& push = *form->Thread(SyncThreadPush);
    const QByteArray posted = Post("P1.msg", "FTP",
                                   "To: x@y.example\r\nX-From: Q1SYN\r\nSubject: out\r\nX-Type: Email; Outmail", "body");

    // Neither staying connected nor dialing, then both: the send-now is not for the PUSH thread.
    struct Case {
        bool stay;
        bool dial;
    } refused[] = {{false, false}, {true, true}, {false, true}};
    for (const Case& c : refused) {
        SCOPED_TRACE((QByteArray::number(c.stay) + QByteArray::number(c.dial)).constData());
        // A click toggles, so it is made only where the state differs. Dialing is set before
        // staying connected: going from {0,0} to {1,1} passes through {0,1} and not through {1,0},
        // the one pair that would let the threads connect.
        if (form->DialBox->isChecked() != c.dial)
            form->DialBox->click();
        if (form->ImmediateSendBox->isChecked() != c.stay)
            form->ImmediateSendBox->click();
        form->WMPostedForSync();
        EXPECT_EQ(push.Script.Count(), 0);
        EXPECT_TRUE(push.IsSuspended());
    }

    // Staying connected without dialing: the threads connect and the posted message goes up at once.
    form->ImmediateSendBox->click();
    // Relies on the last refused case being {false, true}: one click on each box then gives
    // staying connected without dialing, which the two asserts below confirm.
    form->DialBox->click();
    ASSERT_TRUE(form->ImmediateSendBox->isChecked());
    ASSERT_FALSE(form->DialBox->isChecked());
    ASSERT_TRUE(PumpUntil([&] { return push.IsConnected(); })) << Memo().constData();
    form->WMPostedForSync();
    ASSERT_TRUE(PumpUntil([&] { return hosts_[SyncThreadPush].HasFile("/rtoi/P1.msg"); })) << Memo().constData();
    EXPECT_TRUE(hosts_[SyncThreadPush].FileContent("/rtoi/P1.msg").contains("Subject: out"));
    // Waited for separately, because the host stores the file before its acknowledgement has
    // reached the client and the status can change.
    ASSERT_TRUE(PumpUntil([&] { return Status(posted) == "Sent"; }));
    EXPECT_FALSE(hosts_[SyncThreadSync].HasFile("/rtoi/P1.msg"));
    EXPECT_TRUE(PumpUntil([&] { return Memo().contains("PUSH: "); }));
}

TEST_F(SyncClientFormFixture, SyncClientFormClosingAsksDuringARunAndWithAutoSync)
{
    Setting("Immediate Send", "0");
    Create();
    ASSERT_NE(form->Thread(SyncThreadPull), nullptr) << "no script file: the PULL thread is made";
    QByteArrayList asked;
    int answer = mrNo;
    // Takes the place of the question box. The answer is captured by reference, so setting it to
    // mrYes later changes the reply without a new hook.
    form->Ask = [&](QWidget*, const QByteArray& text) {
        asked += text;
        return answer;
    };

    // "Sync every" asks before closing; No keeps the window.
    form->AutoBox->click();
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Hide"));
    EXPECT_TRUE(form->CheckLabel->text().startsWith(QStringLiteral("Next: ")));
    form->close();
    FlushDeletes();
    ASSERT_TRUE(form);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Auto-check is enabled, use the \"Hide\" button")) << asked[0].constData();

    // A run that never ends (the host says nothing): closing asks about it; Yes closes.
    {
        std::lock_guard<std::mutex> lock(hosts_[SyncThreadSync].Lock);
        hosts_[SyncThreadSync].Silent = true;
    }
    form->SyncButton->click();
    // Waits until the host has counted the connection, so that the close below meets a run that is
    // really under way. A silent host counts connections as well.
    ASSERT_TRUE(PumpUntil([&] { return Connections(SyncThreadSync) > 0; }));
    form->close();
    FlushDeletes();
    ASSERT_TRUE(form);
    // Two in all, although the auto-check is still on: during a run only the question about the
    // session is asked.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1], "A SYNC Session is currently in progress,\r\nAre you sure you want to close this window?");
    answer = mrYes;
    form->close();
    FlushDeletes();
    // The QPointer turns null when the window is destroyed, so this shows a real deletion and not
    // just a hidden window.
    EXPECT_FALSE(form);
    EXPECT_EQ(SyncClientForm, nullptr);
    EXPECT_TRUE(UserIni->ReadBool("FTP Client", "Auto Check", false));
    EXPECT_TRUE(ReadFileToString(LogsFolder + "FileSync.log").contains("FileSync Client window closing"));
}

}  // namespace
