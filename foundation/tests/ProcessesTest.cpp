/*
 * The tests cover splitting a parameter string, starting programs, handing documents to the
 * desktop, and facts about the user and machine. The start tests write small shell scripts into a
 * temporary folder, launch them through the functions under test and check exit codes or the files
 * the scripts leave. A detached program finishes at a time of its own, so its output is polled
 * until a closing END line is there. The document test changes PATH, which belongs to the whole
 * test process, and puts it back at the end.
 */
#include "Processes.h"
#include "SystemInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Polls every 10 ms for up to 10 s and hands the content out only once it ends in "END\n", so a
// file that exists but is half written is read again. A time-out gives an empty array, which then
// shows up as a mismatch in the caller's comparison.
QByteArray ReadWhenThere(const QString& path)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray content = file.readAll();
            if (content.endsWith("END\n"))
                return content;
        }
        QThread::msleep(10);
    }
    return QByteArray();
}

// The file is closed before anyone runs it, because Linux refuses to execute a file that is still
// open for writing. The owner's execute bit is what lets the script start directly through its #!
// line.
bool WriteScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST(ProcessesSplit, ParametersBecomeArguments)
{
    struct Case {
        QByteArray text;
        QByteArrayList expected;
    };
    // Quotes group text even in the middle of an argument, an empty pair still makes an argument,
    // and a doubled quote inside quotes stands for one. A quote left open runs to the end of the
    // text. Backslashes and shell characters are ordinary text.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  \"C:\\Program Files\\x.grb\"  -v ", {"C:\\Program Files\\x.grb", "-v"}},
        {"-o\"out file\".txt", {"-oout file.txt"}},
        {"\"\" x", {"", "x"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"a;rm -rf $HOME|b", {"a;rm", "-rf", "$HOME|b"}},
        {"\"open", {"open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(SplitParameters(c.text), c.expected);
    }
}

TEST(ProcessesStart, ArgumentsPassedWithoutAShellAndNoZombie)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.path() + QStringLiteral("/args.sh");
    // pid.txt is written before END goes into out.txt, so once ReadWhenThere returns, the process
    // number can be read without another wait. The relative names also show that the given folder
    // became the working directory.
    ASSERT_TRUE(WriteScript(script, "for a in \"$@\"; do echo \"[$a]\"; done > out.txt; pwd >> out.txt; echo $$ > pid.txt; echo END >> out.txt\n"));
    // A shell would run the touch and create "pwned". Here single quotes do not even group, so
    // '$(touch and pwned)' arrive as two arguments.
    ASSERT_TRUE(ShellExecuteFile(script.toUtf8(), "one \"two words\" '$(touch pwned)' ;x", dir.path().toUtf8(), "open"));
    const QByteArray out = ReadWhenThere(dir.path() + QStringLiteral("/out.txt"));
    EXPECT_EQ(out, "[one]\n[two words]\n['$(touch]\n[pwned)']\n[;x]\n" + dir.path().toUtf8() + "\nEND\n");
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/pwned")));
    // Detached: the program was never our child, so it can never stay our zombie.
    QFile pidFile(dir.path() + QStringLiteral("/pid.txt"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    // waitpid sets errno only when it fails, so an older value is cleared first. For a child of
    // ours the call would give 0 while it runs, or its pid once it has ended.
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    EXPECT_FALSE(ShellExecuteFile(dir.path().toUtf8() + "/missing", "", "", "open"));
    EXPECT_FALSE(ShellExecuteFile(script.toUtf8(), "", "", "print"));
    EXPECT_FALSE(ShellExecuteFile("", "", "", ""));
}

TEST(ProcessesStart, RunAndWaitExitCodes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exit7 = dir.path() + QStringLiteral("/exit7.sh");
    const QString slow = dir.path() + QStringLiteral("/slow.sh");
    ASSERT_TRUE(WriteScript(exit7, "exit $1\n"));
    ASSERT_TRUE(WriteScript(slow, "exec sleep 20\n"));  // exec: the kill at the time limit ends the sleep itself
    EXPECT_EQ(RunAndWait(exit7.toUtf8(), "7"), 7);
    EXPECT_EQ(RunAndWait(exit7.toUtf8(), "0"), 0);
    EXPECT_EQ(RunAndWait(dir.path().toUtf8() + "/missing"), -1);
    // The script sleeps 20 s against a limit of 200 ms, so the result is STILL_ACTIVE and not an
    // exit code.
    EXPECT_EQ(RunAndWait(slow.toUtf8(), "", "", "", SW_SHOWNORMAL, 200), STILL_ACTIVE);

    std::unique_ptr<QProcess> process = ShellExecuteProcess(exit7.toUtf8(), "3");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 3);
}

TEST(ProcessesStart, DocumentsGoToTheDesktopOpener)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.path() + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString record = dir.path() + QStringLiteral("/opened.txt");
    ASSERT_TRUE(WriteScript(bin + QStringLiteral("/xdg-open"),
                            "for a in \"$@\"; do echo \"[$a]\"; done > '" + record.toUtf8() + "'; echo END >> '" +
                                record.toUtf8() + "'\n"));
    // The leading dash would make a bare name look like an option, and the space would show a
    // split as two recorded lines. The expected record is therefore one line with the full path.
    const QString document = dir.path() + QStringLiteral("/-odd name.wav");
    QFile(document).open(QIODevice::WriteOnly);

    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + oldPath);
    EXPECT_TRUE(ShellOpenFile(document.toUtf8()));
    EXPECT_EQ(ReadWhenThere(record), "[" + document.toUtf8() + "]\nEND\n");
    // Both opens must record the same text, so without this the second read could be satisfied by
    // the first one's file.
    QFile::remove(record);
    // "open" on a document in its folder, parameters ignored.
    EXPECT_TRUE(ShellExecuteFile("-odd name.wav", "ignored", dir.path().toUtf8(), "open"));
    EXPECT_EQ(ReadWhenThere(record), "[" + document.toUtf8() + "]\nEND\n");
    qputenv("PATH", oldPath);
}

TEST(ProcessesSystem, AdministratorTest)
{
    // Any number of groups: the admin group last in a long list still counts.
    std::vector<gid_t> many;
    // Fills in the 5000 groups 1000 to 5999; 27 is not among them until it is appended as the
    // last.
    for (gid_t g = 1000; g < 6000; ++g)
        many.push_back(g);
    EXPECT_FALSE(IsAdminByGroups(1000, many, {27}));
    many.push_back(27);
    EXPECT_TRUE(IsAdminByGroups(1000, many, {10, 27}));
    EXPECT_TRUE(IsAdminByGroups(0, {}, {}));
    EXPECT_FALSE(IsAdminByGroups(1000, {}, {}));

    // The real answer agrees with id(1).
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-Gn")});
    ASSERT_TRUE(id.waitForFinished(10000));
    const QByteArrayList names = id.readAllStandardOutput().trimmed().split(' ');
    const bool expected = ::geteuid() == 0 || names.contains("sudo") || names.contains("wheel") || names.contains("admin");
    EXPECT_EQ(IsUserAdmin(), expected);
}

TEST(ProcessesSystem, NamesVersionAndSpeed)
{
    EXPECT_EQ(CleanComputerName("PC_01 (Office)"), "PC01Office");
    EXPECT_EQ(CleanComputerName("nav-pc.local"), "nav-pc.local");
    EXPECT_FALSE(GetCleanComputerName().isEmpty());
    EXPECT_FALSE(GetWindowsUserName().isEmpty());
    EXPECT_EQ(OsIndex(), OsIndexLinux);
    EXPECT_GT(OsIndex(), 15);
    EXPECT_EQ(GetOSName(), "Linux");
    EXPECT_TRUE(ArchitectureText() == "64-bit" || ArchitectureText() == "x86");
    const double speed = MeasureFpuSpeed();
    EXPECT_GT(speed, 0.0);
    // An infinite speed would pass the check above, so finiteness is tested on its own.
    EXPECT_TRUE(std::isfinite(speed));
}
