/*
 * Real processes show how copies started from the same program path find each other through a lock
 * file and a local socket. A test starts this binary again with a role and a path in the
 * environment, then follows it by the lines it prints and its exit code. Each test gets its own
 * runtime folder through XDG_RUNTIME_DIR, which parent and children share, so the variable has to
 * be set before a child starts or a path is asked for. A request is sent only after the child has
 * printed that it is ready or published.
 */
#include "Folders.h"
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The two-process tests start this test program again with BREVANT_INSTANCE_CHILD set; before any
// test runs, the child then plays one program copy and exits:
//   station: CheckPreviousInstance; prints "previous" (exit 3) or "ready" and serves requests
//   viewer:  PublishWindowHandle; prints "published" or "kept" and keeps running
// Requests it receives are printed ("raise", "close", "open <file>"); "close" ends it (exit 0).

namespace {

constexpr char ChildVariable[] = "BREVANT_INSTANCE_CHILD";
// The path a child takes as its own, so that one test binary can play programs from several
// places.
constexpr char PathVariable[] = "BREVANT_INSTANCE_PATH";

// Writes straight to the descriptor: the parent sees the line at once, and nothing is left in a
// buffer that _exit would throw away. Text and line end go out in one call.
void Say(const char* text)
{
    const QByteArray line = QByteArray(text) + '\n';
    (void)!::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
}

[[noreturn]] void RunInstanceChild(const QByteArray& role)
{
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static and not temporaries.
    static int argc = 1;
    static char name[] = "instance-child";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one that already exists is used and a new
    // one is made only when there is none.
    QCoreApplication* app = QCoreApplication::instance();
    std::unique_ptr<QCoreApplication> own;
    if (!app) {
        own = std::make_unique<QCoreApplication>(argc, argv);
        app = own.get();
    }
    const QByteArray path = qgetenv(PathVariable);
    TInstanceHandlers handlers;
    handlers.raise = [] { Say("raise"); };
    handlers.openFile = [](const QByteArray& file) { Say(("open " + file).constData()); };
    handlers.close = [app] {
        Say("close");
        app->quit();
    };
    int code = 0;
    if (role == "station") {
        if (CheckPreviousInstance(handlers, path)) {
            Say("previous");
            ::_exit(3);
        }
        Say("ready");
    } else {
        // Unlike a second station, a second viewer does not exit when the name is taken; it goes
        // on into the event loop.
        Say(PublishWindowHandle(path, handlers) ? "published" : "kept");
    }
    // A child that nobody closes ends by itself after 30 s. Code 4 differs from the 0 and 3 the
    // tests expect.
    QTimer::singleShot(30000, app, [app, &code] {
        code = 4;
        app->quit();
    });
    app->exec();
    // _exit runs no destructors, so the instance has to be released by hand before it.
    ReleaseInstance();
    ::_exit(code);
}

class InstanceChildEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const QByteArray role = qgetenv(ChildVariable);
        // Without the variable this does nothing and the tests run as usual; with it the call
        // never returns.
        if (!role.isEmpty())
            RunInstanceChild(role);
    }
};

// Registered while static objects are set up, thus before the tests are run. googletest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const instanceChildEnvironment =
    ::testing::AddGlobalTestEnvironment(new InstanceChildEnvironment);

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime_.isValid());
        // qgetenv gives an empty value both for an unset and for an empty variable, so whether it
        // was set is kept separately for TearDown.
        hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        // These paths only name the programs. Nothing exists there unless a test creates it.
        station_ = runtime_.path().toUtf8() + "/bin/Brevant3";
        viewer_ = runtime_.path().toUtf8() + "/bin/Tovimar";
    }
    void TearDown() override
    {
        // Children still running after a failed test are killed here, so none of them outlives its
        // test and its runtime folder.
        for (auto& child : children_) {
            if (child->state() != QProcess::NotRunning) {
                child->kill();
                child->waitForFinished(5000);
            }
        }
        if (hadRuntime_)
            qputenv("XDG_RUNTIME_DIR", oldRuntime_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    // Starts this binary as a child with the given role and path. The process belongs to
    // children_; the returned pointer stays valid when the vector grows, because only the owning
    // pointers move.
    QProcess* Start(const char* role, const QByteArray& path)
    {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildVariable), QString::fromLatin1(role));
        env.insert(QString::fromLatin1(PathVariable), QString::fromUtf8(path));
        // Switches off the leak check in sanitizer builds, as a leak report could change the exit
        // code the tests compare.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child->setProcessEnvironment(env);
        // Error output goes to the parent's own, so the lines searched for are not mixed with
        // messages.
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QString::fromUtf8(ExecutablePath()),
                     {QStringLiteral("--gtest_filter=SingleInstanceTest.KeyFollowsTheExecutablePath")});
        EXPECT_TRUE(child->waitForStarted(10000));
        children_.push_back(std::move(child));
        return children_.back().get();
    }

    // Waits until the child has printed the line; false after 15 s or when it ended without it.
    bool WaitForLine(QProcess* child, const QByteArray& line)
    {
        // Output read from the process is gone from it, so it is collected per child over all
        // calls. A line seen earlier therefore counts again: a second wait for the same text does
        // not prove that it was printed twice.
        QByteArray& seen = output_[child];
        for (int i = 0; i < 150; ++i) {
            seen += child->readAllStandardOutput();
            if (seen.split('\n').contains(line))
                return true;
            // Checked only after the output was read and searched, so a line printed just before
            // the end is still found.
            if (child->state() == QProcess::NotRunning)
                return false;
            child->waitForReadyRead(100);
        }
        return false;
    }
    // Does not wait, so a false only means that the line has not arrived yet. The tests call it
    // after something that would have come later, such as another child's exit.
    bool Printed(QProcess* child, const QByteArray& line)
    {
        output_[child] += child->readAllStandardOutput();
        return output_[child].split('\n').contains(line);
    }
    static int ExitCode(QProcess* child)
    {
        // The two failure values lie outside 0 to 255, so they cannot be mistaken for a real exit
        // code: -100 is still running after 15 s, -200 a crash or a kill.
        if (!child->waitForFinished(15000))
            return -100;
        return child->exitStatus() == QProcess::NormalExit ? child->exitCode() : -200;
    }

    // Declared first and so destroyed last: the process objects are gone before the folder is
    // removed.
    QTemporaryDir runtime_;
    bool hadRuntime_ = false;
    QByteArray oldRuntime_;
    QByteArray station_;
    QByteArray viewer_;
    std::vector<std::unique_ptr<QProcess>> children_;
    std::map<QProcess*, QByteArray> output_;
};

// On failure all bits are set, so a check such as "& 077 is 0" fails for a missing file instead of
// passing.
mode_t ModeOf(const QByteArray& path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode;
}

} // namespace

TEST_F(SingleInstanceTest, KeyFollowsTheExecutablePath)
{
    const QByteArray key = InstanceKey(station_);
    EXPECT_TRUE(key.startsWith("brevant-"));
    // The prefix has 8 characters and 16 more follow, whatever the length of the path.
    EXPECT_EQ(key.size(), 8 + 16);
    EXPECT_EQ(InstanceKey(station_), key);
    EXPECT_NE(InstanceKey(viewer_), key);
    EXPECT_NE(InstanceKey(runtime_.path().toUtf8() + "/BIN/Brevant3"), key);  // case counts
    // A link to the same program is the same program.
    ASSERT_TRUE(QDir().mkpath(runtime_.path() + QStringLiteral("/bin")));
    // The program file has to exist here, or the link would have nothing to lead to.
    QFile program(QString::fromUtf8(station_));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    ASSERT_TRUE(QFile::link(QString::fromUtf8(station_), runtime_.path() + QStringLiteral("/link")));
    EXPECT_EQ(InstanceKey(runtime_.path().toUtf8() + "/link"), InstanceKey(station_));
    // A Unix socket address on Linux has room for 108 bytes with its closing zero, so the path
    // must stay short.
    EXPECT_LT(InstanceSocketPath(station_).size(), 100);
}

TEST_F(SingleInstanceTest, SecondStartRaisesTheFirstAndCloseEndsIt)
{
    QProcess* first = Start("station", station_);
    ASSERT_TRUE(WaitForLine(first, "ready"));
    EXPECT_TRUE(FindRegisteredWindow(station_));

    // Only the owner may reach the socket.
    const QByteArray socketPath = InstanceSocketPath(station_);
    EXPECT_TRUE(S_ISSOCK(ModeOf(socketPath)));
    // 077 covers the rights of the group and of others; none of them may be set.
    EXPECT_EQ(ModeOf(socketPath) & 077, 0u);
    EXPECT_EQ(ModeOf(runtime_.path().toUtf8()) & 077, 0u);

    QProcess* second = Start("station", station_);
    EXPECT_EQ(ExitCode(second), 3);
    EXPECT_TRUE(Printed(second, "previous"));
    EXPECT_TRUE(WaitForLine(first, "raise"));

    // A start with "Close".
    EXPECT_TRUE(SendInstanceRequest(station_, TInstanceRequest::Close));
    EXPECT_TRUE(WaitForLine(first, "close"));
    // "close" is printed before the child releases its instance, so its exit is awaited before the
    // socket file is looked for.
    EXPECT_EQ(ExitCode(first), 0);
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(socketPath)));
    EXPECT_FALSE(FindRegisteredWindow(station_));
    EXPECT_FALSE(SendInstanceRequest(station_, TInstanceRequest::Close));
}

// Requests that come in one write are each handled; a line past the limit is dropped whole, never
// read in pieces.
TEST_F(SingleInstanceTest, EveryLineOfOneWriteIsHandledAndTooLongOnesAreDropped)
{
    QProcess* first = Start("station", station_);
    ASSERT_TRUE(WaitForLine(first, "ready"));
    QLocalSocket socket;
    socket.connectToServer(QString::fromUtf8(InstanceSocketPath(station_)));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // One write carries three lines, the first with 5005 characters. It must be dropped while the
    // two after it are still handled.
    socket.write("open " + QByteArray(5000, 'a') + "\nopen short.b2f\nraise\n");
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    EXPECT_TRUE(WaitForLine(first, "open short.b2f"));
    EXPECT_TRUE(WaitForLine(first, "raise"));
    QByteArray replies;
    // Waits up to 15 s for two replies. The dropped line gets none, so three lines give "ok"
    // twice.
    for (int i = 0; i < 150 && replies.count('\n') < 2; ++i) {
        socket.waitForReadyRead(100);
        replies += socket.readAll();
    }
    EXPECT_EQ(replies, QByteArray("ok\nok\n"));
    // Searches the raw output and not whole lines, so a shortened start of the long request would
    // be noticed too; the next check looks for a piece from its middle.
    EXPECT_FALSE(output_[first].contains("open a")) << output_[first].left(200).constData();
    EXPECT_FALSE(output_[first].contains("\naaa"));
    socket.abort();
    EXPECT_TRUE(SendInstanceRequest(station_, TInstanceRequest::Close));
    EXPECT_EQ(ExitCode(first), 0);
}

TEST_F(SingleInstanceTest, CopyFromAnotherPathIsUnaffected)
{
    QProcess* first = Start("station", station_);
    ASSERT_TRUE(WaitForLine(first, "ready"));
    // Same file name, different folder: the full path alone has to keep the two copies apart.
    const QByteArray otherPath = runtime_.path().toUtf8() + "/other/Brevant3";
    QProcess* other = Start("station", otherPath);
    ASSERT_TRUE(WaitForLine(other, "ready"));

    EXPECT_TRUE(SendInstanceRequest(otherPath, TInstanceRequest::Close));
    EXPECT_EQ(ExitCode(other), 0);
    EXPECT_FALSE(Printed(first, "raise"));
    EXPECT_FALSE(Printed(first, "close"));
    EXPECT_TRUE(FindRegisteredWindow(station_));
    EXPECT_TRUE(SendInstanceRequest(station_, TInstanceRequest::Close));
    EXPECT_EQ(ExitCode(first), 0);
}

TEST_F(SingleInstanceTest, KilledCopyDoesNotBlockTheNextStart)
{
    QProcess* first = Start("station", station_);
    ASSERT_TRUE(WaitForLine(first, "ready"));
    first->kill();  // SIGKILL: lock file and socket stay behind
    ASSERT_TRUE(first->waitForFinished(10000));
    // Makes sure that the leftovers are really there; otherwise the next start would prove nothing
    // about them.
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(InstanceLockPath(station_))));
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(InstanceSocketPath(station_))));

    QProcess* next = Start("station", station_);
    ASSERT_TRUE(WaitForLine(next, "ready"));
    // The socket path is the same as before, so the answer shows that the new copy has taken it
    // over.
    EXPECT_TRUE(SendInstanceRequest(station_, TInstanceRequest::Raise));
    EXPECT_TRUE(WaitForLine(next, "raise"));
    EXPECT_TRUE(SendInstanceRequest(station_, TInstanceRequest::Close));
    EXPECT_EQ(ExitCode(next), 0);
}

TEST_F(SingleInstanceTest, SecondViewerKeepsRunningAndLeavesTheFirstOnesName)
{
    QProcess* first = Start("viewer", viewer_);
    ASSERT_TRUE(WaitForLine(first, "published"));
    QProcess* second = Start("viewer", viewer_);
    ASSERT_TRUE(WaitForLine(second, "kept"));
    // False means that the process did not end within 300 ms, which is the wanted result here.
    EXPECT_FALSE(second->waitForFinished(300));
    EXPECT_EQ(second->state(), QProcess::Running);

    // The station finds the first viewer and raises it.
    EXPECT_TRUE(FindRegisteredWindow(viewer_));
    EXPECT_TRUE(SendInstanceRequest(viewer_, TInstanceRequest::Raise));
    EXPECT_TRUE(WaitForLine(first, "raise"));
    EXPECT_FALSE(Printed(second, "raise"));

    second->terminate();
    ASSERT_TRUE(second->waitForFinished(10000));
    // The end of the second viewer must not take away the name that the first one holds.
    EXPECT_TRUE(FindRegisteredWindow(viewer_));
    EXPECT_TRUE(SendInstanceRequest(viewer_, TInstanceRequest::Close));
    EXPECT_EQ(ExitCode(first), 0);
}

TEST_F(SingleInstanceTest, NoRuntimeFolderKeepsTheNamesOutOfTheSharedTemporaryFolder)
{
    // Another user who made "runtime-<user>" in the temporary folder first leaves no runtime
    // folder; the lock and the socket must then not lie at names anyone may take in that folder.
    const QString shared = runtime_.path() + QStringLiteral("/tmp");
    const QString cache = runtime_.path() + QStringLiteral("/home/.cache");
    ASSERT_TRUE(QDir().mkpath(shared));
    // Anyone may create names in this folder, as in the usual shared temporary folder.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const QByteArray taken = QFile::encodeName(shared) + "/runtime-" + user->pw_name;
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(taken)));
    // Giving a folder away needs root rights, so the test is skipped for ordinary users. This
    // happens before TMPDIR and XDG_CACHE_HOME are changed, so the early return has nothing of
    // theirs to put back.
    if (::chown(taken.constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    const QByteArray oldTemp = qgetenv("TMPDIR"), oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", QFile::encodeName(shared));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    qunsetenv("XDG_RUNTIME_DIR");
    // With no XDG_RUNTIME_DIR, Qt falls back to "runtime-<user>" in the temporary folder and
    // refuses it when it belongs to someone else. The result is only asserted further down,
    // because a failed ASSERT returns at once and would leave the variables changed.
    const bool noRuntime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty();

    const QByteArray lock = InstanceLockPath(station_), socket = InstanceSocketPath(station_);
    QProcess* first = noRuntime ? Start("station", station_) : nullptr;
    const bool ready = first && WaitForLine(first, "ready");
    // Listed while the child still runs, since closing it would remove its socket. QDir::System is
    // needed because sockets are not listed without it.
    const QStringList left = QDir(shared).entryList({QStringLiteral("brevant*")}, QDir::AllEntries | QDir::System);
    if (first) {
        SendInstanceRequest(station_, TInstanceRequest::Close);
        ExitCode(first);
    }
    qputenv("TMPDIR", oldTemp);
    qputenv("XDG_CACHE_HOME", oldCache);
    // An empty old value may mean that the variable was not set at all, so it is removed instead
    // of being left empty.
    if (oldTemp.isEmpty())
        qunsetenv("TMPDIR");
    if (oldCache.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(noRuntime) << "the runtime folder was not refused";

    const QByteArray own = QFile::encodeName(cache) + "/brevant/";
    EXPECT_TRUE(lock.startsWith(own)) << lock.constData();
    EXPECT_TRUE(socket.startsWith(own)) << socket.constData();
    // The closing slash is cut off to get the folder itself, which must be open to its owner
    // alone.
    EXPECT_EQ(ModeOf(own.chopped(1)) & 0777, mode_t(0700));
    EXPECT_TRUE(ready);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}
