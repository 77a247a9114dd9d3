/*
 * Drives the dialer's public functions against a fake dial-up layer, a slow fake device and shell
 * scripts in place of the connection program. Requests are only accepted by the calls and carried
 * out on the dialer's thread, so the tests poll for a state before they check it or take the next
 * step. With the fake layer, a dial makes progress only when the test passes on a state through
 * Notify or moves the test clock. The fixture gives each of its tests a log folder and a layer of
 * its own and stops the thread before taking them away. The tests at the end call the layer and
 * the program runner directly, without the dialer.
 */
#include <gtest/gtest.h>

#include "Codepage.h"
#include "FileIO.h"
#include "LinkDialer.h"
#include "Optimizer.h"
#include "ProgramClock.h"
#include "RasDial.h"
#include "StoreFolders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

#include <signal.h>

namespace {

// A dial-up layer that records calls; the test drives the dial's notifications.
class TFakeRas : public TRasLayer
{
public:
    std::atomic<int> Dials{0}, HangUps{0}, Connections{0};
    // Kept from the latest Dial for Notify to call. Lock guards it because the dialer's thread
    // stores it while the test's thread reads it.
    TRasNotifier Notifier;
    QMutex Lock;

    bool EnumEntries(QByteArrayList& names) override
    {
        names << QByteArrayLiteral("Sailmail");
        return true;
    }
    // The name is copied in any case, but only "Sailmail" is accepted; the test with an unknown
    // entry rests on this refusal.
    bool GetEntryDialParams(const QByteArray& entry, TRasDialParams& params) override
    {
        params.EntryName = entry;
        return entry == "Sailmail";
    }
    // 0 means that the dial has started, not that a link exists: the states follow later, when the
    // test sends them. The handle is an arbitrary number, as the fake's other methods ignore it.
    int Dial(const TRasDialParams&, const TRasNotifier& notifier, quintptr& handle) override
    {
        QMutexLocker locker(&Lock);
        Notifier = notifier;
        handle = 7;
        ++Dials;
        return 0;
    }
    int HangUp(quintptr, bool) override
    {
        ++HangUps;
        return 0;
    }
    int GetConnectStatus(quintptr, int&) override { return RasErrorInvalidHandle; }
    int CountConnections() override { return Connections.load(); }

    // The notifier is copied under the lock and called after its release, so a callback that dials
    // again would not block on Lock. A failed ASSERT_TRUE leaves only this helper; the calling
    // test goes on.
    void Notify(int state, int error)
    {
        TRasNotifier notifier;
        {
            QMutexLocker locker(&Lock);
            notifier = Notifier;
        }
        ASSERT_TRUE(notifier);
        notifier(state, error);
    }
};

// Polls every 20 ms and looks once more after the last sleep, so a condition that comes true just
// at the limit still counts. Only the sleeps are counted, so a slow condition lengthens the wait.
bool LinkDialerWaitUntil(const std::function<bool()>& condition, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return condition();
}

// An executable shell script standing in for the connection program; name and path in Windows-1252.
QByteArray WriteProgram(const QTemporaryDir& dir, const QByteArray& name, const QByteArray& body)
{
    const QByteArray path = UnicodeToAnsi(dir.path()) + '/' + name;
    // A script can be started only with the execute permission. An empty result stands for either
    // failure, and the callers assert on it before they run anything.
    if (!WriteStringToFile(path, "#!/bin/sh\n" + body, false) ||
        !QFile::setPermissions(AnsiToUnicode(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QByteArray();
    return path;
}

// A process that is running (not gone, not a zombie).
bool ProcessRuns(int pid)
{
    const QByteArray stat = ReadFileToString("/proc/" + QByteArray::number(pid) + "/stat");
    // The program's name stands in parentheses and may itself hold blanks or parentheses, so the
    // last ')' is the anchor. In "812 (sleep) S 1" it is at 10 and the state letter at 12. Empty
    // text gives -1, which counts as gone.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) != "Z";
}

// Shared ground for the dialer tests: a temporary log folder and a fake layer are put in before
// each test, and the former folder comes back afterwards.
class LinkDialer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedLogs = LogsFolder;
        // The slash is needed because file names are appended directly, as in Log().
        LogsFolder = QFile::encodeName(dir.path()) + '/';
        auto owned = std::make_unique<TFakeRas>();
        // The pointer is taken before ownership moves to the dialer, so it is only borrowed: it
        // must not be used once another layer has been installed.
        ras = owned.get();
        InstallRasLayer(std::move(owned));
    }
    void TearDown() override
    {
        // The thread has to end first, since it may still be calling the layer or writing to the
        // log folder that the next lines replace.
        EXPECT_TRUE(StopAutoDialThread());
        InstallRasLayer(nullptr);
        LogsFolder = savedLogs;
    }

    // With checkFirst the dialer first looks for a link that is already up, with example.net as
    // the host to try.
    bool Dial(bool checkFirst = false)
    {
        return DialerStartDial("Sailmail", [this] { ++notified; }, checkFirst, "example.net", {}, {}, {}, {});
    }
    QByteArray Log() { return ReadFileToString(LogsFolder + "Dialer.log"); }

    QTemporaryDir dir;
    QByteArray savedLogs;
    TFakeRas* ras = nullptr;
    std::atomic<int> notified{0};
};

// With no dial asked for, the dialer answers as connected and idle, there is nothing to hang up,
// and the phone book can still be read.
TEST_F(LinkDialer, AnswersBeforeAnyRequest)
{
    EXPECT_TRUE(DialerIsConnected());
    EXPECT_TRUE(DialerOperationDone());
    EXPECT_FALSE(DialerHangUp());
    QByteArrayList entries;
    EXPECT_TRUE(DialerGetPhoneBookEntries(entries));
    EXPECT_EQ(entries, QByteArrayList{"Sailmail"});
}

TEST_F(LinkDialer, DialsHangsUpAndDialsAgain)
{
    ASSERT_TRUE(Dial());
    EXPECT_FALSE(DialerOperationDone());
    // Notify needs the notifier that the layer's Dial stores, so a dial must be under way before
    // the first state is sent.
    ASSERT_TRUE(LinkDialerWaitUntil([&] { return AutoDialThread()->Dialing.load(); }));
    ras->Notify(RASCS_OpenPort, 0);
    ras->Notify(RASCS_Connected, 0);
    ASSERT_TRUE(LinkDialerWaitUntil([] { return DialerIsConnected() && DialerOperationDone(); }));
    EXPECT_FALSE(Dial()) << "a connected link must be hung up first";

    ASSERT_TRUE(DialerHangUp());
    // DialerHangUp only files the request; the layer's hang-up is counted when the thread has
    // carried it out.
    ASSERT_TRUE(LinkDialerWaitUntil([] { return AutoDialThread()->State.load() == dsFinished; }));
    EXPECT_EQ(ras->HangUps.load(), 1);
    EXPECT_TRUE(Dial());
    EXPECT_GT(notified.load(), 0);

    const QByteArray log = Log();
    // Each text is looked for anywhere in the log, so this loop does not check their order.
    for (const char* text : {"Sailmail: Dialing Sailmail", "Sailmail: Opening port", "Sailmail: Connected",
                             "Sailmail: Connection complete", "Sailmail: Initiating Disconnect",
                             "Sailmail: Disconnect complete, all done"}) {
        EXPECT_TRUE(log.contains(text)) << text;
    }
    EXPECT_TRUE(AutoDialThread()->DisplayQueue.Count() > 0);
}

TEST_F(LinkDialer, SkipsTheDialWhenALinkIsAlreadyUp)
{
    struct Case {
        const char* name;
        bool reachable;
        int rasConnections;
        const char* dialLine;
        int stateAfterHangUp;
        const char* hangUpLine;
    } cases[] = {
        {"host answers", true, 0, "TCP/IP already connected, dialing skipped", dsFinished, nullptr},
        {"dial-up already up", false, 1, "Dialup Networking is already connected, dialing skipped", dsFinished,
         "Modem was already connected, no disconnect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ras->Connections = c.rasConnections;
        ASSERT_TRUE(Dial(true));
        // The ping succeeds only for the host given to Dial and only in the first case, so the
        // second has to find its link through the count of dial-up connections.
        AutoDialThread()->Ping = [&c](const QByteArray& host) { return c.reachable && host == "example.net"; };
        ASSERT_TRUE(LinkDialerWaitUntil([] { return DialerOperationDone(); }));
        EXPECT_TRUE(DialerIsConnected());
        EXPECT_EQ(ras->Dials.load(), 0);
        EXPECT_TRUE(Log().contains(c.dialLine));
        ASSERT_TRUE(DialerHangUp());
        ASSERT_TRUE(LinkDialerWaitUntil([] { return !AutoDialThread()->HangUpRequested.load(); }));
        // The request is already taken here; the extra time lets an unwanted hang-up show itself
        // before the count is checked. A link that the dialer did not bring up must stay up.
        QThread::msleep(200);
        EXPECT_EQ(AutoDialThread()->State.load(), c.stateAfterHangUp);
        EXPECT_EQ(ras->HangUps.load(), 0);
        if (c.hangUpLine) {
            EXPECT_TRUE(Log().contains(c.hangUpLine));
        }
        EXPECT_TRUE(Dial(true)) << "after the hang-up the next dial request is taken";
        // Ends the dial just requested so that it cannot run into the next case. The log is
        // removed as well, or the next case could find lines written by this one.
        ASSERT_TRUE(StopAutoDialThread());
        QFile::remove(QFile::decodeName(LogsFolder + "Dialer.log"));
    }
}

TEST_F(LinkDialer, ADialThatNeverConnectsTimesOut)
{
    // The test clock is set before the dial so that the deadline is counted from it and real time
    // plays no part.
    SetTestClock(46000.5);
    ASSERT_TRUE(Dial());
    ASSERT_TRUE(LinkDialerWaitUntil([&] { return AutoDialThread()->Dialing.load(); }));
    EXPECT_FALSE(DialerRequestStatus("Iridium GO!", {}, {}, {}, {})) << "no status poll while dialing";
    // The clock is moved in seconds, so the dial's limit passes at once instead of after two
    // minutes of waiting. The time-out must also hang up the line, which the count below checks.
    AdvanceTestClock(121);
    ASSERT_TRUE(LinkDialerWaitUntil([] { return DialerOperationDone(); }));
    ClearTestClock();
    EXPECT_EQ(AutoDialThread()->ErrorText(), QByteArray("Dialup Connection Timeout"));
    EXPECT_EQ(ras->HangUps.load(), 1);
    EXPECT_TRUE(Log().contains("Dialup Connection Timeout"));
    EXPECT_FALSE(DialerIsConnected());
}

// The clock set back hours during a dial (a GPS fix): the dial still times out after its own
// time-out, not after the jump as well.
TEST_F(LinkDialer, ADialTimesOutAfterTheClockWasSetBack)
{
    SetTestClock(46000.5);
    ASSERT_TRUE(Dial());
    ASSERT_TRUE(LinkDialerWaitUntil([&] { return AutoDialThread()->Dialing.load(); }));
    // Three hours back, in seconds. An unchanged deadline would now lie more than three hours
    // ahead; the wait below passes once it is less than an hour away, 1/24 of a day, which shows
    // that the loop has moved it.
    AdvanceTestClock(-3 * 3600.0);
    // The dial's loop looks at the clock once a second.
    ASSERT_TRUE(LinkDialerWaitUntil([] { return AutoDialThread()->Deadline - ProgramNow() < 1 / 24.0; }));
    // Enough to pass the moved deadline, while the old one would still be almost three hours off.
    AdvanceTestClock(121);
    ASSERT_TRUE(LinkDialerWaitUntil([] { return DialerOperationDone(); }));
    ClearTestClock();
    EXPECT_EQ(AutoDialThread()->ErrorText(), QByteArray("Dialup Connection Timeout"));
    EXPECT_EQ(ras->HangUps.load(), 1);
}

TEST_F(LinkDialer, Error668IsToleratedFourTimes)
{
    ASSERT_TRUE(Dial());
    ASSERT_TRUE(LinkDialerWaitUntil([&] { return AutoDialThread()->Dialing.load(); }));
    // The notifier does its work before it returns, so the error text and the log can be checked
    // without waiting.
    for (int i = 0; i < 4; ++i)
        ras->Notify(RASCS_ConnectDevice, RasErrorNoResponses);
    EXPECT_TRUE(AutoDialThread()->ErrorText().isEmpty());
    EXPECT_EQ(Log().count("Error 668, retry"), 4);
    // The fifth report ends the dial. The hang-up that follows is the thread's work, hence the
    // wait.
    ras->Notify(RASCS_ConnectDevice, RasErrorNoResponses);
    ASSERT_TRUE(LinkDialerWaitUntil([] { return AutoDialThread()->State.load() == dsFinished && DialerOperationDone(); }));
    EXPECT_TRUE(Log().contains("Dialup Connection Error 668: "));
    EXPECT_EQ(ras->HangUps.load(), 1);
}

TEST_F(LinkDialer, UnknownEntryIsNotDialled)
{
    // The request itself is accepted, as the name is not checked here. The failure comes later,
    // when the layer refuses the entry, and so nothing is dialled.
    ASSERT_TRUE(DialerStartDial("Nowhere", {}, false, {}, {}, {}, {}, {}));
    ASSERT_TRUE(LinkDialerWaitUntil([] { return DialerOperationDone(); }));
    EXPECT_EQ(AutoDialThread()->State.load(), dsFinished);
    EXPECT_TRUE(Log().contains("Nowhere: Connection failed, aborting"));
    EXPECT_EQ(ras->Dials.load(), 0);
}

// A device whose connect is still under way when the window asks to hang up.
class TSlowDevice : public TDialDevice
{
public:
    // These are static because the dialer creates the device through a factory and the test never
    // holds the object.
    static inline std::atomic<bool> InDial{false};
    static inline std::atomic<int> HangUps{0}, Polls{0};
    // Returns success only after the hang-up request has come in, which forces the order under
    // test: a dial that succeeds when it is no longer wanted.
    bool Dial(TAutoDialThread& dialer) override
    {
        InDial = true;
        LinkDialerWaitUntil([&] { return dialer.HangUpRequested.load(); });
        return true;
    }
    bool HangUpLink(TAutoDialThread&, bool) override
    {
        ++HangUps;
        return true;
    }
    void PollDeviceStatus(TAutoDialThread&) override { ++Polls; }
    void PollDevicePosition(TAutoDialThread&) override {}
};

TEST_F(LinkDialer, HangUpWhileTheDialStartsLeavesNoDialAwaited)
{
    // Puts the regular device back on leaving the test, also when an ASSERT returns early.
    struct TRestore
    {
        ~TRestore() { InstallOptimizer(); }
    } restore;
    InstallDialDevice("Optimizer", [] { return std::make_unique<TSlowDevice>(); });
    ASSERT_TRUE(DialerStartDial("Optimizer", {}, false, {}, {}, {}, {}, {}));
    ASSERT_TRUE(LinkDialerWaitUntil([] { return TSlowDevice::InDial.load(); }));
    ASSERT_TRUE(DialerHangUp());
    // Both are needed: the finished state and the request having been taken.
    ASSERT_TRUE(LinkDialerWaitUntil(
        [] { return AutoDialThread()->State.load() == dsFinished && !AutoDialThread()->HangUpRequested.load(); }));
    EXPECT_EQ(TSlowDevice::HangUps.load(), 1);
    // A dial left marked as running would make the dialer refuse status polls, which the request
    // below would show.
    EXPECT_FALSE(AutoDialThread()->Dialing.load());
    ASSERT_TRUE(DialerRequestStatus("Optimizer", {}, {}, {}, {})) << "status polls are taken again";
    EXPECT_TRUE(LinkDialerWaitUntil([] { return TSlowDevice::Polls.load() > 0; }));
}

// The program is closed while the connection command hangs, and its "down" hangs as well: the
// shutdown's quick hang-up does not keep the main window for the command's full time limit.
TEST_F(LinkDialer, ClosingDuringAHangingDialEndsQuickly)
{
    // The script lists one profile, Sat, and no active connection, so the dial goes ahead. Other
    // commands, up and down among them, fall through to the sleep; exec puts it in the shell's
    // place, so no second process is left to stop.
    const QByteArray program = WriteProgram(dir, "nmcli", "case \"$*\" in\n"
                                                          "'-t -f NAME connection show') echo Sat; exit 0;;\n"
                                                          "'-t -f NAME,TYPE connection show --active') exit 0;;\n"
                                                          "esac\nexec sleep 300\n");
    ASSERT_FALSE(program.isEmpty());
    // Takes the place of the fixture's fake, so ras is not to be used from here on.
    InstallRasLayer(std::make_unique<TNmcliRasLayer>(program));
    ASSERT_TRUE(DialerStartDial("Sat", {}, false, {}, {}, {}, {}, {}));
    ASSERT_TRUE(LinkDialerWaitUntil([] { return AutoDialThread()->Dialing.load(); }));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(StopAutoDialThread());
    // Far below the 300 s the script sleeps, with room for a slow machine.
    EXPECT_LT(timer.elapsed(), 20000);
}

TEST(LinkDialerTexts, StateAndErrorTexts)
{
    EXPECT_EQ(RasStateText(5), QByteArray("Validating username and password"));
    // State 10 is known but has no text, unlike 77, which is unknown and gets a text saying so.
    EXPECT_EQ(RasStateText(10), QByteArray());
    EXPECT_EQ(RasStateText(8193), QByteArray("Disconnected"));
    EXPECT_EQ(RasStateText(77), QByteArray("unknown status"));
    EXPECT_EQ(RasErrorText(600), QByteArray("An operation is pending."));
    EXPECT_EQ(RasErrorText(599), QByteArray("??"));
    // A plain colon separates fields and a backslash keeps the next character as it is. The text
    // My\:Net\\1:gsm therefore gives two fields, My:Net\1 and gsm.
    EXPECT_EQ(SplitTerseLine("My\\:Net\\\\1:gsm"), (QByteArrayList{"My:Net\\1", "gsm"}));
}

// A stand-in for NetworkManager's program: lists profiles and answers up/down by exit code.
TEST(LinkDialerNmcli, ListsDialsAndCountsThroughTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray script = QFile::encodeName(dir.path()) + "/nmcli";
    QByteArray profiles;
    for (int i = 1; i <= 25; ++i)
        profiles += "echo 'Profile " + QByteArray::number(i) + "'\n";
    // The script notes its arguments in a file beside itself, which the last check reads. It
    // compares them joined by blanks, so an argument list that differs in any way ends in exit
    // code 10.
    ASSERT_TRUE(WriteStringToFile(script, "#!/bin/sh\n"
                                          "echo \"$@\" >> \"$0.calls\"\n"
                                          "case \"$*\" in\n"
                                          "'-t -f NAME connection show')\n" +
                                              profiles +
                                              "echo ''\necho 'Sat\\:Link'\nexit 0;;\n"
                                              "'-t -f NAME,TYPE connection show --active')\n"
                                              "echo 'Wired:802-3-ethernet'\necho 'Sat\\:Link:gsm'\nexit 0;;\n"
                                              "'connection up id Sat:Link') exit 0;;\n"
                                              "'connection up id Profile 1') exit 4;;\n"
                                              "'connection down id Sat:Link') exit 0;;\n"
                                              "esac\nexit 10\n", false));
    ASSERT_TRUE(QFile::setPermissions(QFile::decodeName(script), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    TNmcliRasLayer layer(script);
    QByteArrayList names;
    ASSERT_TRUE(layer.EnumEntries(names));
    // 25 numbered profiles and Sat:Link; the blank line between them is not an entry.
    EXPECT_EQ(names.size(), 26);
    EXPECT_EQ(names.back(), QByteArray("Sat:Link"));
    // Of the two active connections only the gsm one counts, not the wired one.
    EXPECT_EQ(layer.CountConnections(), 1);

    struct Case {
        const char* entry;
        int lastState;
        int lastError;
    } cases[] = {{"Sat:Link", RASCS_Connected, 0}, {"Profile 1", RASCS_Disconnected, RasErrorPortNotConnected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TRasDialParams params;
        ASSERT_TRUE(layer.GetEntryDialParams(c.entry, params));
        std::atomic<int> lastState{-1}, lastError{-1};
        quintptr handle = 0;
        ASSERT_EQ(layer.Dial(params, [&](int state, int error) { lastState = state, lastError = error; }, handle), 0);
        // The connected and disconnected states are the two highest numbers, so this wait ends
        // with either outcome and passes over the states before them.
        ASSERT_TRUE(LinkDialerWaitUntil([&] { return lastState.load() >= RASCS_Connected; }));
        EXPECT_EQ(lastState.load(), c.lastState);
        EXPECT_EQ(lastError.load(), c.lastError);
        int state = 0;
        // The handle has a good status only after a successful dial. HangUp accepts it in both
        // cases, and afterwards it is no longer known.
        EXPECT_EQ(layer.GetConnectStatus(handle, state) == 0, c.lastError == 0);
        EXPECT_EQ(layer.HangUp(handle, false), 0);
        EXPECT_EQ(layer.GetConnectStatus(handle, state), RasErrorInvalidHandle);
    }
    TRasDialParams params;
    EXPECT_FALSE(layer.GetEntryDialParams("Missing", params));
    EXPECT_TRUE(ReadFileToString(script + ".calls").contains("connection down id Sat:Link"));
}

// The program's own path has blanks, quotes and a non-ASCII letter; a profile name in the program's
// UTF-8 is listed as Windows-1252 text and reaches the program again as the same bytes.
TEST(LinkDialerNmcli, ProfileNamesAndPathsPassUnchanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray calls = QFile::encodeName(dir.path()) + "/calls";
    // \xFC is one letter in Windows-1252. The script prints the profile only for calls that begin
    // with -t, the listings; up and down just note their arguments and succeed.
    const QByteArray program = WriteProgram(dir, "nm cli 'q\"\xFC",
                                            "printf '%s\\n' \"$*\" >> '" + calls + "'\n"
                                            "[ \"$1\" = -t ] && echo 'Caf\xC3\xA9 Sat'\nexit 0\n");
    ASSERT_FALSE(program.isEmpty());
    TNmcliRasLayer layer(program);
    QByteArrayList names;
    ASSERT_TRUE(layer.EnumEntries(names));
    // The two UTF-8 bytes C3 A9 become the single byte E9 in the list; the last check looks for C3
    // A9 again in the arguments of the dial.
    ASSERT_EQ(names, QByteArrayList{"Caf\xE9 Sat"});
    TRasDialParams params;
    ASSERT_TRUE(layer.GetEntryDialParams(names.front(), params));
    std::atomic<int> lastState{-1};
    quintptr handle = 0;
    ASSERT_EQ(layer.Dial(params, [&](int state, int) { lastState = state; }, handle), 0);
    ASSERT_TRUE(LinkDialerWaitUntil([&] { return lastState.load() >= RASCS_Connected; }));
    EXPECT_EQ(lastState.load(), RASCS_Connected);
    EXPECT_EQ(layer.HangUp(handle, false), 0);
    EXPECT_TRUE(ReadFileToString(calls).contains("connection up id Caf\xC3\xA9 Sat\n"));
}

// A program that prints without end is stopped once its output passes the limit, not buffered until
// its time limit (a listing has half a minute).
TEST(LinkDialerNmcli, AProgramPrintingWithoutEndIsStopped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Prints lines of 65536 letters with a short pause between them, so output grows quickly
    // without filling the machine's time.
    const QByteArray program = WriteProgram(dir, "nmcli", "chunk=$(head -c 65536 /dev/zero | tr '\\0' x)\n"
                                                          "while :; do printf '%s\\n' \"$chunk\"; sleep 0.01; done\n");
    ASSERT_FALSE(program.isEmpty());
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    // The time limit is 60 s and the check below allows 30, so only the limit on output can end
    // the run in time. Nothing of the cut output is handed back.
    EXPECT_EQ(RunDialerProgram(program, {"-t", "-f", "NAME", "connection", "show"}, 60000, &output), -1);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_TRUE(output.isEmpty());
}

// A command stopped for its time limit or cancelled takes with it what it started.
TEST(LinkDialerNmcli, AStoppedCommandLeavesNoProcessBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray pidFile = QFile::encodeName(dir.path()) + "/pid";
    // The shell starts a child, writes down its process number and waits. Stopping the shell alone
    // would leave the child sleeping for 300 s.
    const QByteArray program = WriteProgram(dir, "wrapper", "sleep 300 &\necho $! > '" + pidFile + "'\nwait\n");
    ASSERT_FALSE(program.isEmpty());
    // The first round runs into the 3 s limit; the second is cancelled, with 30 s as a fallback.
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        QFile::remove(QFile::decodeName(pidFile));
        std::atomic<bool> cancel{false};
        // Cancels only once the number has been written, since the checks below need a child that
        // really started. In the first round this thread ends at once.
        std::thread canceller([&] {
            if (cancelled && LinkDialerWaitUntil([&] { return QFile::exists(QFile::decodeName(pidFile)); }, 30000))
                cancel = true;
        });
        EXPECT_EQ(RunDialerProgram(program, {}, cancelled ? 30000 : 3000, nullptr, &cancel), -1);
        canceller.join();
        const int pid = ReadFileToString(pidFile).trimmed().toInt();
        ASSERT_GT(pid, 0);
        // The child may take a moment to go after the command has returned, so this polls; a
        // zombie counts as gone.
        EXPECT_TRUE(LinkDialerWaitUntil([pid] { return !ProcessRuns(pid); }));
        // Keeps a failed run from leaving the sleeping child on the machine.
        if (ProcessRuns(pid))
            ::kill(pid, SIGKILL);
    }
}

}  // namespace
