/*
 * Tests the way the program starts: switches on the command line, mailto: links turned into
 * message files, version strings, and the main, splash and about windows. The code under test
 * works on global variables, environment variables, files and a local socket, so the fixture
 * points these at a temporary folder and puts the old values back afterwards. ProcessCommandLine
 * sets the run flags and stores a link as a message, which the tests read back through TMail.
 * Since the flags outlive a call, ResetRunState has to come between two starts in one test.
 */
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "HelpAboutForm.h"
#include "Mail.h"
#include "MainForm.h"
#include "ProgramStart.h"
#include "SettingsStores.h"
#include "SingleInstance.h"
#include "StartupForm.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

// No event loop runs inside a test body, so an object released with deleteLater would stay alive.
// This delivers the pending deletes for all receivers at once, after which the global window
// pointers can be checked for null.
void ProcessDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Plays the running copy of the program: takes one request on the socket of exePath and answers it.
class FakeRunningCopy : public QThread
{
public:
    explicit FakeRunningCopy(const QByteArray& exePath) : path_(QString::fromUtf8(InstanceSocketPath(exePath))) {}

    // Starts the thread and waits until it serves the socket.
    bool Serve()
    {
        start();
        // False both when the thread is not ready within five seconds and when it could not
        // listen. The semaphore is released after listening_ is written, so the flag is read only
        // once it is final.
        return ready_.tryAcquire(1, 5000) && listening_;
    }
    // No lock guards request_, so call this only after wait() has seen the thread finish.
    QByteArray Request() const { return request_; }

protected:
    void run() override
    {
        // Created here and not as a member, so that server and socket belong to the thread that
        // makes the blocking waits.
        QLocalServer server;
        // A socket file left behind under this name would make listen() fail.
        QLocalServer::removeServer(path_);
        listening_ = server.listen(path_);
        // Released on failure too, otherwise Serve() would sit out its whole timeout.
        ready_.release();
        if (!listening_ || !server.waitForNewConnection(5000))
            return;
        QLocalSocket* socket = server.nextPendingConnection();
        // One read may bring only part of the line, so it waits until a line end is there or until
        // nothing arrives for five seconds.
        while (!socket->canReadLine() && socket->waitForReadyRead(5000)) {
        }
        request_ = socket->readLine();
        socket->write("ok\n");
        // Without an event loop the answer has to be pushed out by hand. The socket belongs to the
        // server and dies with it when run() returns, so the thread also gives the other side time
        // to hang up.
        socket->flush();
        socket->waitForBytesWritten(2000);
        socket->waitForDisconnected(2000);
    }

private:
    QString path_;
    // Starts with nothing to acquire, which is what makes Serve() block until run() releases it.
    QSemaphore ready_;
    bool listening_ = false;
    QByteArray request_;
};

// Saves the globals a start changes, gives every test fresh folders under temp_, and restores the
// globals in TearDown, which gtest also runs after a failed ASSERT in the test body.
class ProgramStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path().toUtf8() + '/';
        // TearDown reads these back by position, 0 to 8 for the variables and 9 for the log file
        // name. A new entry belongs at the end, or the indexes there must move with it.
        saved_ = {ProgramRootPath, CommonRootPath, UserRootPath, DataRootFolder, CommonImportFolder, ImportFolder,
                  ProductName, ProductShortVersion, ProductVersion, DebugLogFileName()};
        savedLevel_ = DebugLevel;
        // qgetenv gives an empty value for an unset variable as well as for an empty one, so
        // whether it was set is remembered separately.
        hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", temp_.path().toUtf8());

        ProgramRootPath = root_ + "prog/";
        CommonRootPath = root_ + "common/";
        UserRootPath = DataRootFolder = CommonRootPath;
        // Only named here, not created: some tests check that the folder is still absent, or that
        // the start makes it.
        CommonImportFolder = CommonRootPath + "Import/";
        ImportFolder.clear();
        ASSERT_TRUE(CreateFolderPath(ProgramRootPath));
        ASSERT_TRUE(CreateFolderPath(CommonRootPath));
        // These numbers are what the window tests expect to see, as "Brevant 3.5" and "3.5.054".
        SetVersionStrings(QByteArrayLiteral("3.5.0.54"), QByteArrayLiteral("3.5"));
        ResetRunState();
    }

    void TearDown() override
    {
        ResetRunState();
        // Drops lines still queued by the test before the old log file name returns, so that they
        // cannot end up in that file.
        ClearDebugLogQueue();
        DebugLevel = savedLevel_;
        SetDebugLogFileName(saved_[9]);
        ProgramRootPath = saved_[0];
        CommonRootPath = saved_[1];
        UserRootPath = saved_[2];
        DataRootFolder = saved_[3];
        CommonImportFolder = saved_[4];
        ImportFolder = saved_[5];
        ProductName = saved_[6];
        ProductShortVersion = saved_[7];
        ProductVersion = saved_[8];
        if (hadRuntime_)
            qputenv("XDG_RUNTIME_DIR", oldRuntime_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    // Sorted by name, so a result can be compared with a fixed list. Subfolders are left out, and
    // a missing folder gives an empty list just as an empty one does.
    static QByteArrayList FilesIn(const QByteArray& folder)
    {
        QByteArrayList names;
        for (const QString& name : QDir(QString::fromUtf8(folder)).entryList(QDir::Files, QDir::Name))
            names += name.toUtf8();
        return names;
    }

    QTemporaryDir temp_;
    // Ends with a slash, so names are appended to it directly.
    QByteArray root_;
    QByteArrayList saved_;
    int savedLevel_ = 0;
    bool hadRuntime_ = false;
    QByteArray oldRuntime_;
};

using ProgramStartCommandLine = ProgramStartTest;
using ProgramStartMailto = ProgramStartTest;
using ProgramStartVersion = ProgramStartTest;
using ProgramStartWindows = ProgramStartTest;

} // namespace

// --- Command line -------------------------------------------------------------------------------

TEST_F(ProgramStartCommandLine, SwitchesAreWholeWordsInAnyCase)
{
    struct Case {
        QByteArrayList parameters;
        bool aborted, noPortScan, testMode, noThreads, testWin10;
    };
    // Each row lists the parameters and the flags they should leave. The third row holds near
    // misses: an extra letter or digit, a leading dash, a trailing blank. In the last two, close
    // or shutdown ends the reading: "nothreads" after CLOSE has no effect, while "test" before
    // "shutdown" stays in force.
    const Case cases[] = {
        {{"NOPORTSCAN"}, false, true, false, false, false},
        {{"Test", "NoThreads", "TESTWIN10"}, false, false, true, true, true},
        {{"noportscanX", "test2", "-test", "nothreads ", "testwin", "unknown"}, false, false, false, false, false},
        {{"CLOSE", "nothreads"}, true, false, false, false, false},
        {{"test", "shutdown", "mailto:a@b.c", "noportscan"}, true, false, true, false, false},
    };
    // No copy runs under this path, so the rows with close and shutdown find no one to ask.
    const QByteArray nobody = root_ + "nobody/Brevant3";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.join(' ').constData());
        // The flags are global; without this a row would inherit those of the row before.
        ResetRunState();
        ProcessCommandLine(c.parameters, nobody);
        EXPECT_EQ(StartupAborted.load(), c.aborted);
        EXPECT_EQ(NoPortScan.load(), c.noPortScan);
        EXPECT_EQ(TestMode.load(), c.testMode);
        EXPECT_EQ(NoThreads.load(), c.noThreads);
        EXPECT_EQ(TestWin10.load(), c.testWin10);
        EXPECT_TRUE(MailtoText.isEmpty());
    }
    // The mailto: after "shutdown" was never looked at.
    EXPECT_FALSE(FolderExists(CommonImportFolder));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(CommonRootPath + MailtoCopyFileName)));
}

TEST_F(ProgramStartCommandLine, DebugLevel20LogsBesideTheProgram)
{
    ProcessCommandLine({"DebugLevel20"});
    EXPECT_EQ(DebugLevel.load(), 20);
    EXPECT_EQ(DebugLogFileName(), ProgramRootPath + "Startup.log");
    // The line has to be in the file already when ProcessCommandLine returns.
    EXPECT_TRUE(ReadFileToString(ProgramRootPath + "Startup.log").contains("Set debug level=20"));
}

TEST_F(ProgramStartCommandLine, CloseAsksTheRunningCopyToClose)
{
    const QByteArray station = root_ + "bin/Brevant3";
    {
        FakeRunningCopy running(station);
        // The socket must be served before the command line runs, or the request would find
        // nobody.
        ASSERT_TRUE(running.Serve());
        ProcessCommandLine({"Shutdown", "test"}, station);
        // The thread has to end before its request is read, and before the object goes out of
        // scope, since destroying a running QThread aborts the program.
        running.wait(10000);
        // The request is the same word whichever of the two switches was typed.
        EXPECT_EQ(running.Request(), "close\n");
    }
    EXPECT_TRUE(StartupAborted);
    // "test" came after "Shutdown" and was not read any more.
    EXPECT_FALSE(TestMode);

    // Nobody runs: the start still ends, and the request reports that nobody took it.
    ResetRunState();
    EXPECT_FALSE(BroadcastShutdown(station));
    ProcessCommandLine({"close"}, station);
    EXPECT_TRUE(StartupAborted);
}

TEST_F(ProgramStartCommandLine, WholeStartSetsRootsCipherAndNumberFormat)
{
    const QByteArray data = root_ + "data";
    // The test puts this variable back itself at its end, so it uses only EXPECT: a failing ASSERT
    // would return early and leave the changed value for later tests.
    const bool hadDataRoot = qEnvironmentVariableIsSet(DataRootEnvironmentVariable);
    const QByteArray oldDataRoot = qgetenv(DataRootEnvironmentVariable);
    qputenv(DataRootEnvironmentVariable, data);
    // SetUp has already set the name, so it is cleared to show that the start sets it.
    ProductName.clear();

    RunProgramStart({"testwin10"});

    EXPECT_EQ(CommonRootPath, data + '/');
    EXPECT_EQ(CommonImportFolder, data + "/Import/");
    EXPECT_EQ(ProductName, "Brevant");
    EXPECT_FALSE(ProductVersion.isEmpty());
    EXPECT_TRUE(CipherSelfTestOK);
    EXPECT_TRUE(TestWin10);
    EXPECT_FALSE(StartupAborted);
    char text[32];
    // snprintf follows the C locale and QLocale() follows Qt's own default. They are set
    // independently, so the decimal point is checked in both.
    std::snprintf(text, sizeof text, "%.2f", 1.25);
    EXPECT_STREQ(text, "1.25");
    EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral("."));

    // A data root the program cannot use ends the start; a mailto: link is not stored in a stand-in.
    ResetRunState();
    const QByteArray unusable = root_ + "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";  // UTF-8
    qputenv(DataRootEnvironmentVariable, unusable);
    RunProgramStart({"mailto:someone@example.com?subject=Hi"});
    EXPECT_TRUE(StartupAborted);
    EXPECT_TRUE(MailtoText.isEmpty());
    EXPECT_FALSE(DataRootProblem().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(unusable)));
    // The folder name consists of six letters outside Latin-1. A lossy conversion would turn each
    // into a question mark and create this folder instead.
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(root_ + "??????")));
    ResetRunState();

    if (hadDataRoot)
        qputenv(DataRootEnvironmentVariable, oldDataRoot);
    else
        qunsetenv(DataRootEnvironmentVariable);
}

TEST_F(ProgramStartCommandLine, CipherSelfTestPassesForAnyPassPhrase)
{
    const QByteArray saved = FilePassPhrase();
    EXPECT_TRUE(RunCipherSelfTest());
    EXPECT_TRUE(CipherSelfTestOK);
    // The phrase ends in a byte outside ASCII, and the self-test must not depend on the phrase in
    // use. It is global, hence the restore below.
    SetFilePassPhrase(QByteArrayLiteral("another phrase \xE9"));
    EXPECT_TRUE(RunCipherSelfTest());
    SetFilePassPhrase(saved);
}

// --- mailto: links ------------------------------------------------------------------------------

TEST_F(ProgramStartMailto, LinksBecomeOutgoingMessages)
{
    struct Case {
        const char* link;
        const char* to;
        const char* subject;
        QByteArrayList body;
    };
    // The first rows cover reading the link: %20 becomes a blank, the address may be written as
    // To=, and the scheme may be in capitals. A "+" stays a plus and the cut-off escape "%2" stays
    // as typed. In the fifth row the two bytes of %0D%0A become two blanks, so the subject reads
    // "a  X-Status: Posted".
    const Case cases[] = {
        {"mailto:someone?subject=Hi%20there&body=Line", "someone", "Hi there", {"Line"}},
        {"mailto:To=someone", "someone", "", {}},
        {"MAILTO:someone?From=x&subject=S", "someone", "S", {}},
        {"mailto:a@b.c?subject=a+b%2", "a@b.c", "a+b%2", {}},
        // Line breaks cannot start new header fields; the program's own fields are not set.
        {"mailto:a@b.c?subject=a%0D%0AX-Status:%20Posted&X-Via=Tidewick&x-addfooter=/etc/passwd", "a@b.c",
         "a  X-Status: Posted", {}},
        // A reference line in the body would attach a local file when sent.
        {"mailto:a@b.c?body=one%0D%0A[Attachment:%20/etc/passwd]%0D%0Athree", "a@b.c", "",
         {"one", " [Attachment: /etc/passwd]", "three"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // A folder for each case keeps the file name at mailto.msg; in a shared one the later
        // messages would get numbered names.
        CommonImportFolder = root_ + "case" + QByteArray::number(++n) + '/';
        ASSERT_TRUE(CreateFolderPath(CommonImportFolder));
        QByteArray path;
        ASSERT_TRUE(ImportMailtoLink(c.link, &path));
        EXPECT_EQ(path, CommonImportFolder + "mailto.msg");
        // Reading the stored file back tests what a later import would see, not just what was
        // meant to be written.
        auto message = TMail::CreateFromFile(path);
        ASSERT_FALSE(message->LoadFailed);
        EXPECT_EQ(message->GetHeader("To"), c.to);
        EXPECT_EQ(message->GetHeader("Subject"), c.subject);
        EXPECT_EQ(message->GetHeader("X-Type"), "Email; Outmail");
        EXPECT_EQ(message->GetHeader("X-BVSource"), "mailto");
        EXPECT_TRUE(message->GetHeader("From").isEmpty());
        EXPECT_TRUE(message->GetHeader("X-Status").isEmpty());
        EXPECT_TRUE(message->GetHeader("X-Via").isEmpty());
        EXPECT_TRUE(message->GetHeader("X-AddFooter").isEmpty());
        for (const QByteArray& line : message->Header)
            EXPECT_FALSE(line.endsWith(": x")) << line.constData();  // the refused From leaks nowhere
        QByteArrayList body = message->Body;
        // Empty lines at the end of the stored body carry no text of the link, so they are dropped
        // before comparing.
        while (!body.isEmpty() && body.last().isEmpty())
            body.removeLast();
        EXPECT_EQ(body, c.body);
    }
}

TEST_F(ProgramStartMailto, BadLinksStoreNothing)
{
    // Created first, so the empty listing below means that nothing was stored and not that the
    // folder is missing.
    ASSERT_TRUE(CreateFolderPath(CommonImportFolder));
    // Each link lacks either the scheme or an address; blanks alone do not count as an address.
    for (const char* link : {"http://example.org", "mailto:", "mailto:?subject=x", "mailto:  ?body=y", "someone"}) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(ImportMailtoLink(link));
    }
    EXPECT_TRUE(FilesIn(CommonImportFolder).isEmpty());
    // Refused and malformed names are skipped, the rest of the link is kept.
    ASSERT_TRUE(ImportMailtoLink("mailto:a@b.c?cc=c@d.e&bad%20name=v&Reply-To=z&keywords=k"));
    auto message = TMail::CreateFromFile(CommonImportFolder + "mailto.msg");
    EXPECT_EQ(message->GetHeader("Cc"), "c@d.e");
    EXPECT_EQ(message->GetHeader("Keywords"), "k");
    EXPECT_TRUE(message->GetHeader("Reply-To").isEmpty());
    for (const QByteArray& line : message->Header)
        EXPECT_FALSE(line.startsWith("bad")) << line.constData();
}

TEST_F(ProgramStartMailto, SameContentKeepsOneFileOtherContentGetsANewName)
{
    ASSERT_TRUE(CreateFolderPath(CommonImportFolder));
    QByteArray first, again, other;
    ASSERT_TRUE(ImportMailtoLink("mailto:a@b.c?subject=One", &first));
    ASSERT_TRUE(ImportMailtoLink("mailto:a@b.c?subject=One", &again));
    ASSERT_TRUE(ImportMailtoLink("mailto:a@b.c?subject=Two", &other));
    EXPECT_EQ(first, CommonImportFolder + "mailto.msg");
    EXPECT_EQ(again, first);
    EXPECT_EQ(other, CommonImportFolder + "mailto(2).msg");
    // "(" sorts before ".", which puts the numbered file first.
    EXPECT_EQ(FilesIn(CommonImportFolder), QByteArrayList({"mailto(2).msg", "mailto.msg"}));

    // No common import folder: the configured import folder takes it.
    CommonImportFolder.clear();
    ImportFolder = root_ + "Import2/";
    ASSERT_TRUE(CreateFolderPath(ImportFolder));
    QByteArray path;
    ASSERT_TRUE(ImportMailtoLink("mailto:a@b.c", &path));
    EXPECT_EQ(path, ImportFolder + "mailto.msg");
}

TEST_F(ProgramStartMailto, CommandLineTakesTheRestOfTheLine)
{
    // A link with unescaped blanks arrives as several parameters. They are joined again with
    // single blanks, so "there" and "nothreads" become part of the subject.
    ProcessCommandLine({"test", "Mailto:someone?subject=Hi", "there", "nothreads"});
    EXPECT_TRUE(TestMode);
    EXPECT_FALSE(NoThreads);  // consumed by the link
    EXPECT_EQ(MailtoText, "Mailto:someone?subject=Hi there nothreads");
    EXPECT_EQ(ReadFileToString(CommonRootPath + "x-mailto.txt"), MailtoText);
    // The test did not create this folder; storing the link did.
    ASSERT_TRUE(FolderExists(CommonImportFolder));
    auto message = TMail::CreateFromFile(CommonImportFolder + "mailto.msg");
    ASSERT_FALSE(message->LoadFailed);
    EXPECT_EQ(message->GetHeader("Subject"), "Hi there nothreads");

    // A link without an address still leaves its diagnosis copy.
    ResetRunState();
    ProcessCommandLine({"mailto:?subject=x"});
    // The copy holds only the latest link: it is replaced, not appended to.
    EXPECT_EQ(ReadFileToString(CommonRootPath + "x-mailto.txt"), "mailto:?subject=x");
    // The one file is from the first link; the second added none.
    EXPECT_EQ(FilesIn(CommonImportFolder), QByteArrayList({"mailto.msg"}));
}

// --- Version strings ----------------------------------------------------------------------------

TEST_F(ProgramStartVersion, FileVersionTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"3.5.0.54", "3.5.054"}, {"3.5.7", "3.5.007"},     {"3.5.1234", "3.5.1234"}, {"3.5.x", "3.5.000"},
        {"3.5.0.x", "3.5.000"},  {"3.5.12.3.4", "3.5.012.3.4"}, {"3.5", "3.5"},       {"", ""},
    };
    for (const auto& [version, shown] : cases) {
        SCOPED_TRACE(version);
        EXPECT_EQ(FormatFileVersion(version), shown);
    }
    // Empty strings select the built-in fallbacks.
    SetVersionStrings(QByteArray(), QByteArray());
    EXPECT_EQ(ProductName, "Brevant");
    EXPECT_EQ(ProductShortVersion, "3.5");
    EXPECT_EQ(ProductVersion, "3.5.xx");
    SetVersionStrings("3.6.0.2", "3.6");
    EXPECT_EQ(ProductVersion, "3.6.002");
    EXPECT_EQ(ApplicationTitle(), "Brevant 3.6");
}

// --- Windows ------------------------------------------------------------------------------------

TEST_F(ProgramStartWindows, MainWindowMenusAndAboutBox)
{
    TMainForm form;
    EXPECT_EQ(MainForm, &form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brevant 3.5"));
    EXPECT_EQ(form.File1->title(), QStringLiteral("&File"));
    EXPECT_TRUE(form.File1->actions().contains(form.Exit1));
    EXPECT_TRUE(form.Help1->actions().contains(form.About1));
    form.show();

    form.About1->trigger();
    // ASSERT, since the lines below go through this pointer.
    ASSERT_NE(HelpAboutForm, nullptr);
    THelpABoutForm* about = HelpAboutForm;
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->Version->text(), QStringLiteral("Version 3.5.054"));
    EXPECT_EQ(about->Comments->text(), QStringLiteral("A Radio Mail Program."));
    form.About1->trigger();
    EXPECT_EQ(HelpAboutForm, about);  // one instance
    about->OKButton->click();
    // The closed box is deleted later, not inside click(); the global turns null only once that
    // delete has been delivered.
    ProcessDeletes();
    EXPECT_EQ(HelpAboutForm, nullptr);

    form.HandleCloseRequest();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(ProgramStartWindows, SplashShowsProductKindAndVersion)
{
    EXPECT_EQ(TStartupForm::StationKindText(nullptr), "client");
    TSystemsList list;
    auto client = std::make_unique<TSystemsEntry>();
    client->Name = "Ham";
    list.Add(std::move(client));
    auto disabledServer = std::make_unique<TSystemsEntry>();
    disabledServer->Name = "Old";
    disabledServer->Server = true;
    // A disabled entry must not turn the station into a server, so the answer stays "client" until
    // an enabled server is added.
    disabledServer->Disabled = true;
    list.Add(std::move(disabledServer));
    EXPECT_EQ(TStartupForm::StationKindText(&list), "client");
    auto server = std::make_unique<TSystemsEntry>();
    server->Name = "Tidewick";
    server->Server = true;
    list.Add(std::move(server));
    EXPECT_EQ(TStartupForm::StationKindText(&list), "Server");

    TMainForm owner;
    owner.show();
    auto* splash = new TStartupForm(&owner, root_);
    EXPECT_EQ(StartupForm, splash);
    splash->show();
    // There is no Splash.bmp in root_ yet, so the image keeps its small place beside the labels.
    EXPECT_FALSE(splash->SplashPictureShown());
    EXPECT_EQ(splash->Image1->geometry(), QRect(26, 26, 130, 130));
    EXPECT_EQ(splash->Label1->text(), QStringLiteral("Brevant 3.5"));
    EXPECT_EQ(splash->Label3->text(), QStringLiteral("version 3.5.054"));
    EXPECT_EQ(splash->Label4->text().count(QLatin1Char('\n')), 2);
    EXPECT_EQ(splash->size(), QSize(327, 245));
    EXPECT_TRUE(splash->Label1->alignment() & Qt::AlignRight);
    delete splash;
    // Deleting the window also clears the global pointer, so code that looks at StartupForm finds
    // no dead window.
    EXPECT_EQ(StartupForm, nullptr);

    // A picture beside the program fills the window.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(picture.save(QString::fromUtf8(root_ + "Splash.bmp"), "BMP"));
    splash = new TStartupForm(&owner, root_);
    splash->show();
    EXPECT_TRUE(splash->SplashPictureShown());
    // The picture is only 40 by 30, so this size comes from the window and not from the file.
    EXPECT_EQ(splash->Image1->geometry(), QRect(0, 0, 327, 245));
    delete splash;
}

TEST_F(ProgramStartWindows, SplashClosesAfterThreeSecondsOrAtOnce)
{
    // Time comes from a test clock, so the three seconds pass without waiting. After 2.9 seconds
    // the splash stays, after 3.1 it is due.
    ScopedTestClock clock(45000.5);
    TMainForm owner;
    owner.show();
    new TStartupForm(&owner, root_);
    ASSERT_NE(StartupForm, nullptr);
    // The time counts from being shown; a splash that was only created is never due.
    EXPECT_FALSE(StartupForm->CloseWhenDue());  // never shown yet
    StartupForm->show();
    AdvanceTestClock(2.9);
    EXPECT_FALSE(StartupForm->CloseWhenDue());
    AdvanceTestClock(0.2);
    EXPECT_TRUE(StartupForm->CloseWhenDue());
    ProcessDeletes();
    EXPECT_EQ(StartupForm, nullptr);

    (new TStartupForm(&owner, root_))->show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(StartupForm, &escape);
    ProcessDeletes();
    EXPECT_EQ(StartupForm, nullptr);

    (new TStartupForm(&owner, root_))->show();
    const QPointF at(10, 10);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, StartupForm->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Sent to a label and not to the window: the labels cover part of the splash, and a double
    // click there has to close it too.
    QCoreApplication::sendEvent(StartupForm->Label4, &click);
    ProcessDeletes();
    EXPECT_EQ(StartupForm, nullptr);
}

TEST_F(ProgramStartWindows, SplashStaysInsideTheScreen)
{
    const QRect screen(0, 0, 800, 600);
    // At x 700 the right edge would be 1027, beyond 800, so x becomes 800 - 327 = 473; likewise y
    // becomes 600 - 245 = 355. Negative positions move to 0, and each axis is handled on its own.
    const std::pair<QRect, QPoint> cases[] = {
        {QRect(100, 100, 327, 245), QPoint(100, 100)},
        {QRect(700, 500, 327, 245), QPoint(473, 355)},
        {QRect(-50, -20, 327, 245), QPoint(0, 0)},
        {QRect(-50, 500, 327, 245), QPoint(0, 355)},
    };
    for (const auto& [window, topLeft] : cases) {
        SCOPED_TRACE(window.x());
        EXPECT_EQ(TStartupForm::KeepInside(window, screen).topLeft(), topLeft);
    }
}

TEST_F(ProgramStartWindows, CreationTakesTheInstanceAndShowsTheSplash)
{
    const QByteArray station = root_ + "bin/Brevant3";
    {
        // The inner block ends the form's life before the check that its splash is gone.
        TMainForm form;
        ASSERT_TRUE(form.FormCreate(station));
        EXPECT_FALSE(StartupAborted);
        ASSERT_NE(StartupForm, nullptr);
        EXPECT_TRUE(StartupForm->isVisible());
        EXPECT_TRUE(QFile::exists(QString::fromUtf8(InstanceLockPath(station))));
    }
    EXPECT_EQ(StartupForm, nullptr);  // the main window took its splash with it
    // What FormCreate set up for the whole process outlives the form. It is released here so that
    // the next test starts without it.
    ReleaseInstance();
    CloseSettingsStores();
    ClearStoreFolderPaths();
}
