// The telnet server window: its settings at creation and when it goes, Hide/Close and the close
// questions, and the window drawn offscreen with a caller logging in on channel 1.

#include "TelnetServerWindow.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "Md5.h"
#include "ProgramClock.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TelnetClient.h"
#include "TelnetServer.h"
#include "TelnetServerForm.h"

#include <QApplication>
#include <QCheckBox>
#include "SessionPanel.h"
#include "WidgetTestSupport.h"
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Checks the condition before anything else, so one that already holds returns without pumping
// events. Otherwise it runs the Qt event loop between tries, so work queued to the test's thread
// can change what the condition looks at. The time limit is tested between tries only, so a
// condition that blocks for a while can overrun it by one round.
bool TelnetServerWindowWaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

// A caller on 127.0.0.1 that logs in with the answer in its login line.
class Caller
{
public:
    // The connect result is kept in connected_ because a constructor cannot return it; LogIn then
    // reports the failure as false.
    explicit Caller(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the socket is how a test hangs up, so the end of a Caller's scope, or a reset, ends
    // the call on purpose.
    ~Caller() { ::close(fd_); }
    // Waits for the prompt, answers its challenge and waits for the acceptance. The password
    // itself is not put in the line, only what MakeLoginResponse makes from it and the challenge.
    bool LogIn(const QByteArray& call, const QByteArray& password)
    {
        if (!connected_ || !ReadUntil(") :\r"))
            return false;
        // The first parenthesis in everything received must be the one that opens the challenge.
        // With '(' at 5 and ')' at 14, the challenge is the 14 - 5 - 1 = 8 bytes from position 6.
        const qsizetype open = received_.indexOf('(');
        const QByteArray challenge = received_.mid(open + 1, received_.indexOf(')', open) - open - 1);
        const QByteArray line = '.' + call + " (" + MakeLoginResponse(challenge, password, TelnetLoginFixedText) + ")\r";
        (void)::send(fd_, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
        return ReadUntil("Login accepted for " + call);
    }

private:
    // received_ keeps growing and is never cleared, so a text split over several reads is still
    // found. If the server hangs up, nothing more is appended and the wait ends as false at its
    // time limit.
    bool ReadUntil(const QByteArray& text)
    {
        return TelnetServerWindowWaitFor([&] {
            pollfd item{fd_, POLLIN, 0};
            // Polling for at most 20 ms keeps recv from blocking, so the event loop gets its turn
            // even when the server is silent.
            if (::poll(&item, 1, 20) > 0) {
                char chunk[1024];
                const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
                if (got > 0)
                    received_.append(chunk, got);
            }
            return received_.contains(text);
        });
    }
    int fd_ = -1;
    bool connected_ = false;
    QByteArray received_;
};

// Gives each test its own temporary data root with two systems and one known user, and puts the
// global paths back afterwards.
class TelnetServerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        saved_[0] = UserRootPath;
        saved_[1] = DataRootFolder;
        saved_[2] = CommonRootPath;
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        for (const char* name : {"Ham", "Spare"}) {
            ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", "[Settings]\r\nCallsign=Q1HAM\r\n", false));
            auto entry = std::make_unique<TSystemsEntry>();
            entry->ReadFromIni(QByteArray("System.") + name + ".ini", name);
            systems_->List().Add(std::move(entry));
        }
        // The empty fields are Alias and Forwarding; Q2DEF with Secret is the login the tests use.
        ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password,Forwarding\r\nQ2DEF,,Secret,\r\n",
                                      false));
        // Port 0 lets the operating system pick a free port, so the real number has to be asked
        // for with Port().
        UserIni->WriteString("Telnet Server", "Telnet port", "0");
        // This section name has no space, unlike "Telnet Server", which holds the port, password
        // and enabled values. The two are separate sections and must not be merged here.
        UserIni->WriteString("TelnetServer", "System", "Ham");
    }
    void TearDown() override
    {
        // MainClosing is a global, so it is cleared here as well in case a test leaves it set.
        MainClosing = false;
        systems_.reset();
        stores_.reset();
        UserRootPath = saved_[0];
        DataRootFolder = saved_[1];
        CommonRootPath = saved_[2];
    }
    // Returns 0 when nothing is listening, which also makes it usable as a check that the server
    // has started.
    int Port(TTelnetServerWindow& window)
    {
        const std::vector<quint16> ports = window.Server().ListeningPorts();
        return ports.empty() ? 0 : ports.front();
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray saved_[3];
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
};

}  // namespace

TEST_F(TelnetServerWindowTest, SettingsListeningAndCloseQuestions)
{
    {
        TTelnetServerWindow window("127.0.0.1");
        window.FormCreate();
        EXPECT_EQ(window.Systems, QByteArrayList({"Ham", "Spare"}));
        EXPECT_TRUE(window.SystemBoxVisible);
        EXPECT_EQ(window.SystemName, "Ham");
        EXPECT_EQ(window.PasswordText, StationDefaultPassword);
        // SetUp writes no "Enabled" value, so the window must start switched off.
        EXPECT_FALSE(window.Enabled);
        EXPECT_EQ(window.CloseCaption, "&Close");
        EXPECT_TRUE(window.CloseQuestion().isEmpty());

        window.EnabledBoxClick(true);
        ASSERT_TRUE(window.Enabled);
        EXPECT_EQ(window.CloseCaption, "Hide");
        EXPECT_TRUE(window.CloseQuestion().startsWith("The Telnet Server is enabled, use the \"Hide\" button"));

        Caller caller(Port(window));
        ASSERT_TRUE(caller.LogIn("Q2DEF", "Secret"));
        // The reply reaching the caller's socket does not prove that the session flag is set
        // already, so the flag is waited for separately.
        ASSERT_TRUE(TelnetServerWindowWaitFor([&] { return window.Server().SessionInProgress(); }));
        EXPECT_EQ(window.CloseQuestion(),
                  "A Telnet Session is currently in progress,\r\nAre you sure you want to close this window?");
        QByteArray caption;
        bool highlighted = false;
        ASSERT_TRUE(TelnetServerWindowWaitFor([&] { return window.ChannelChanged(1, caption, highlighted); }));
        EXPECT_EQ(caption, "Q2DEF");
        EXPECT_TRUE(highlighted);
        // Channel 11 lies one past the last channel, 10.
        EXPECT_FALSE(window.ChannelChanged(11, caption, highlighted));
        // The session is still in progress here, so the empty question can come only from
        // MainClosing.
        MainClosing = true;
        EXPECT_TRUE(window.CloseQuestion().isEmpty()) << "no question while the program shuts down";
        MainClosing = false;
        window.SystemBoxChange("Spare");
        window.PasswordChange("Other1");
        const QString settingsFile = AnsiToUnicode(UserIni->FileName());
        // Opens the file to group and others first; otherwise the check after FormClose could pass
        // without FormClose having narrowed the permissions.
        QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther);
        window.FormClose();
        EXPECT_EQ(UserIni->ReadString("Telnet Server", "Default Password", {}), "Other1");
        EXPECT_FALSE(QFile::permissions(settingsFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    // Going, the window stored its values, "Enabled" as it was.
    EXPECT_TRUE(UserIni->ReadBool("Telnet Server", "Enabled", false));
    EXPECT_EQ(UserIni->ReadString("TelnetServer", "System", {}), "Spare");
    EXPECT_EQ(UserIni->ReadString("Telnet Server", "Telnet port", {}), "0");

    // The next window starts listening by itself.
    TTelnetServerWindow again("127.0.0.1");
    again.FormCreate();
    EXPECT_TRUE(again.Enabled);
    EXPECT_GT(Port(again), 0);
    EXPECT_EQ(again.PasswordText, "Other1");
}

// The window going away clears the handler while a connection thread may be inside it: the call
// ends first, and no later notice reaches the handler.
TEST_F(TelnetServerWindowTest, ClearedChannelHandlerIsNeitherRunningNorCalledAgain)
{
    TTelnetServerWindow window("127.0.0.1");
    window.FormCreate();
    window.EnabledBoxClick(true);
    // Both values are atomic because the handler may run on a connection thread while the test
    // reads them.
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    window.SetChannelChangedHandler([&](int) {
        inside = true;
        ++calls;
        // Keeps the handler busy long enough for the clearing below to happen in the middle of a
        // call.
        QThread::msleep(300);
        inside = false;
    });
    auto caller = std::make_unique<Caller>(Port(window));
    ASSERT_TRUE(TelnetServerWindowWaitFor([&] { return inside.load(); }));
    window.SetChannelChangedHandler(nullptr);
    EXPECT_FALSE(inside.load()) << "the handler was cleared while it ran";
    // Taken after the handler is cleared. The login and hang-up that follow change the channel's
    // state, so an equal count at the end shows that none of it was passed on.
    const int before = calls;
    ASSERT_TRUE(caller->LogIn("Q2DEF", "Secret"));
    caller.reset();
    ASSERT_TRUE(TelnetServerWindowWaitFor([&] { return !window.Server().SessionInProgress(); }));
    EXPECT_EQ(calls, before);
}

// The channels capture their text and keep received files in the station's configured folders,
// not in folders of the data root that may not exist.
TEST_F(TelnetServerWindowTest, ChannelsUseTheConfiguredCaptureAndFilesFolders)
{
    // TearDown restores the three root paths but not these two folders, so the test saves them
    // itself.
    const QByteArray savedCapture = CaptureFolder;
    const QByteArray savedFiles = FilesFolder();
    CaptureFolder = root_ + "Station/Capture here/";
    SetFilesFolder(root_ + "Station/Files here/");
    ASSERT_TRUE(CreateFolderPath(CaptureFolder));
    ASSERT_TRUE(CreateFolderPath(FilesFolder()));
    {
        TTelnetServerWindow window("127.0.0.1");
        window.FormCreate();
        window.EnabledBoxClick(true);
        Caller caller(Port(window));
        ASSERT_TRUE(caller.LogIn("Q2DEF", "Secret"));
        ASSERT_TRUE(TelnetServerWindowWaitFor([&] { return window.Server().SessionInProgress(); }));
        EXPECT_EQ(window.Server().Slot(1).Session->Contact().FilesFolder, FilesFolder());
        window.FormClose();
    }
    // For 5 March 2024 this gives 240305, so the file looked for is TNS.0.240305.txt. Its number
    // is 0 although the caller is on channel 1. The window is gone by now, so its capturing is
    // over before the file is read.
    const QByteArray day = FormatDateTimeFixed("yymmdd", ProgramNow());
    QByteArray captured;
    EXPECT_TRUE(TryReadFileToString(CaptureFolder + "TNS.0." + day + ".txt", captured));
    EXPECT_TRUE(captured.contains("Channel 1 login accepted for Q2DEF")) << captured.constData();
    EXPECT_FALSE(FolderExists(root_ + "Capture/"));
    CaptureFolder = savedCapture;
    SetFilesFolder(savedFiles);
}

TEST_F(TelnetServerWindowTest, FormShowsTheChannelsOffscreen)
{
    // Widgets need a QApplication; with a plain QCoreApplication the cast gives null and the test
    // is skipped.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    // Must be written before the form is built, since the form is expected to come up already
    // listening.
    UserIni->WriteBool("Telnet Server", "Enabled", true);
    // A QPointer turns null when the form is deleted, which is how the end of the test tells a
    // kept window from a destroyed one.
    QPointer<TTelnetServerForm> form = new TTelnetServerForm(nullptr, false, false, "127.0.0.1");
    form->show();
    // The status page takes tab 0, so channel n is found at tab n.
    ASSERT_EQ(form->PageControl->count(), TTelnetServer::SlotCount);
    EXPECT_EQ(form->PageControl->tabText(0), QStringLiteral("Status"));
    EXPECT_EQ(form->PageControl->tabText(10), QStringLiteral("Chan 10"));
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Hide"));
    EXPECT_TRUE(form->EnabledBox->isChecked());
    {
        Caller caller(Port(form->Core()));
        ASSERT_TRUE(caller.LogIn("Q2DEF", "Secret"));
        EXPECT_TRUE(TelnetServerWindowWaitFor([&] { return form->PageControl->tabText(1) == QStringLiteral("Q2DEF"); }));
        EXPECT_TRUE(TelnetServerWindowWaitFor([&] { return form->Pages[0]->EchoBox->toPlainText().contains(
                                      QStringLiteral("Channel 1 login accepted for Q2DEF")); }));
    }
    // The caller's scope has ended and hung up, so the tab must go back from the callsign to its
    // plain name.
    EXPECT_TRUE(TelnetServerWindowWaitFor([&] { return form->PageControl->tabText(1) == QStringLiteral("Chan 1"); }));

    // Hide while listening; closing asks, and No keeps the window.
    form->CloseButtonClick();
    EXPECT_FALSE(form->isVisible());
    form->show();
    QByteArray asked;
    // Replacing Ask answers the close question without a dialog that would wait for a user, and
    // records its text.
    form->Ask = [&](QWidget*, const QByteArray& text) {
        asked = text;
        return int(mrNo);
    };
    form->close();
    EXPECT_TRUE(asked.startsWith("The Telnet Server is enabled"));
    ASSERT_TRUE(form);
    form->Ask = [](QWidget*, const QByteArray&) { return int(mrYes); };
    form->close();
    // Plain event processing may not deliver deferred deletions at this loop level, so they are
    // sent explicitly before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    EXPECT_EQ(TelnetServerForm, nullptr);
}
