#include "TerminalCore.h"
#include "TerminalLink.h"
#include "TerminalModem.h"
#include "TerminalSelection.h"

#include <utility>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DecoderList.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramClock.h"
#include "RadioControlThread.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "SpectrumForm.h"
#include "TerminalCloseForm.h"
#include "TerminalForm.h"

#include "AmplitudeForm.h"
#include "TerminalTestSupport.h"

#include <QTimer>
#include "BrevPorts.h"

#include <pty.h>
#include <unistd.h>
#include <QEventLoop>
#include <QLineEdit>
#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QScrollBar>

namespace {

constexpr double kSecond = kTermTestSecond;

class TerminalCoreTest : public TerminalFixture
{
};

}  // namespace

// --- Rules without a driver -------------------------------------------------------------------------

TEST(TerminalRules, PortTunePowerAndDeferLimit)
{
    const struct {
        const char* path;
        const char* type;
        const char* expected;
    } ports[] = {{"COM3", "PTC-II", "COM3:57600,N,8,1"},
                 {"COM3:9600", "PTC-II", "COM3:9600,N,8,1"},
                 {"8080", "PTC-II", "8080"},
                 {"<none>", "PTC-II", ""},
                 {"COM2", "Local Loop", "COM2:57600,N,8,1"}};
    for (const auto& c : ports) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CompleteTerminalPortText(c.path, c.type), QByteArray(c.expected));
    }
    EXPECT_DOUBLE_EQ(TunePowerFromPercent("0"), 0.01);
    EXPECT_DOUBLE_EQ(TunePowerFromPercent("250"), 0.15);
    EXPECT_DOUBLE_EQ(TunePowerFromPercent("40"), 0.40);
    EXPECT_DOUBLE_EQ(TunePowerFromPercent("abc"), 0.15);

    EXPECT_EQ(DeferLimitText(50000), "50");
    EXPECT_EQ(DeferLimitBytes("50"), 50000);
    EXPECT_EQ(DeferLimitText(0), "");
    EXPECT_EQ(DeferLimitHint(""), "Enter a max size limit for downloads, larger messages will be deferred");
    EXPECT_EQ(DeferLimitHint("50"), "Messages larger than 50 KB will be deferred and left on the server");
    EXPECT_EQ(DeferLimitBytes("99999999"), 2000000000);  // no overflow

    EXPECT_EQ(TerminalModemLogFileName("COM4", 45000), "Modem Log (COM4) 20230315.txt");
    EXPECT_EQ(TerminalModemLogFileName("dev1", 45000), "ModemLog 20230315.txt");
    EXPECT_TRUE(InitFailureText("DR-7400").contains("\"Stby\" light is green"));
    EXPECT_TRUE(InitFailureText("KAM").startsWith("KAM initialization failed.\r\nMake sure that the modem"));
}

TEST(TerminalRules, FrequencyTexts)
{
    const struct {
        const char* text;
        bool markers;
        double rx, tx;
        bool listen, p3;
        const char* hint;
    } cases[] = {
        {"7030.0", false, 7030.5, 7030.5, false, false, ""},
        {"7030.0/7040", false, 7030.5, 7040.5, false, false, ""},
        {"7030,5", false, 7031.0, 7031.0, false, false, ""},
        {"(7030.0) listen", false, 7030.5, 7030.5, true, false, ""},
        {"7030.0(p3)", true, 7030.5, 7030.5, false, true, ""},
        // A marker not tested is still no part of the number.
        {"7030.0(p3)", false, 7030.5, 7030.5, false, false, ""},
        {"7030.0# {w1aw}", true, 7030.5, 7030.5, false, true, "W1AW"},
        {"abc", false, 0, 0, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TFrequencyParse p = ParseTerminalFrequency(c.text, c.markers, 0, 0.5);
        EXPECT_NEAR(p.Rx, c.rx, 1e-9);
        EXPECT_NEAR(p.Tx, c.tx, 1e-9);
        EXPECT_EQ(p.ListenOnly, c.listen);
        EXPECT_EQ(p.MarkerP3, c.p3);
        EXPECT_EQ(p.Hint, QByteArray(c.hint));
    }
    EXPECT_NEAR(ParseTerminalFrequency("7030", false, -0.1, 0).Rx, 7029.9, 1e-9);
    EXPECT_EQ(DialStatusText("7030.5", "USB", "7030.5", "USB", ""), "Dial freq= 7030.5 USB");
    EXPECT_EQ(DialStatusText("7030.5", "FSK", "7029.0", "USB", "W1AW"), "Dial (Rx/Tx)= 7030.5 FSK/7029.0 USB {W1AW}");
    EXPECT_EQ(LastFrequencyModeWords(dmPactor2, true, true, false), "Pactor,Robust");
    EXPECT_EQ(ModeFromLastWords("x;pactor3,Robust"), int(dmPactor3));
    EXPECT_EQ(BestModeOfSet(DecoderModeBit(dmPactor3) | DecoderModeBit(dmPactor2), false), int(dmPactor2));
}

TEST(TerminalRules, ConnectTargetsRepeatsAndLimits)
{
    const struct {
        const char* text;
        int mode;
        const char* expected;
    } targets[] = {{"w1aw", dmPactor1, "W1AW"},
                   {"ABCDEFGHIJ", dmPactor1, "ABCDEFGH"},
                   {"W1AWXYZ K", dmPactor1, "W1AWXYZ"},
                   {"1AW\x05\x01\t\t\tmm", dmPactor1, "1AW"},
                   {"W1AW(P3)", dmPactor3, "W1AW"},
                   {"standby", dmPactor1, ""},
                   {"SCAN", dmPactor1, ""},
                   {"", dmPactor1, ""}};
    for (const auto& c : targets) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ConnectTargetFromText(c.text, c.mode), QByteArray(c.expected));
    }
    EXPECT_EQ(ConnectRepeatsFromList("7030.0,10140.0;14070.0", false, "14070"), 6);
    EXPECT_EQ(ConnectRepeatsFromList("7030.0,10140.0;14070.0", false, "10140"), 9);
    EXPECT_EQ(ConnectRepeatsFromList("7030.0,10140.0;14070.0", false, "3000"), 6);
    EXPECT_EQ(ConnectRepeatsFromList("7030.0", true, "7030"), 0);
    double minutes = 0;
    QByteArray message;
    ParseTimeLimitSetting("5, Time is up ", minutes, message);
    EXPECT_DOUBLE_EQ(minutes, 5);
    EXPECT_EQ(message, "Time is up");
    ParseTimeLimitSetting("", minutes, message);
    EXPECT_DOUBLE_EQ(minutes, -1000);
}

// --- The core with a fake modem --------------------------------------------------------------------

TEST_F(TerminalCoreTest, StartsInitialisesAndPassesDataBothWays)
{
    StartTerminal();
    TFakeModem& modem = *LastModem;
    EXPECT_EQ(core_->PortSpec, "U9999");
    EXPECT_EQ(modem.Inits, 2);  // the start mode, then the station's best mode
    EXPECT_EQ(modem.MyCall, "K1ABC");
    EXPECT_EQ(system_->Answerback, "de K1ABC");
    EXPECT_TRUE(core_->ControlsEnabled);
    EXPECT_EQ(core_->Controls.Panels[0], "Pactor mode intialized OK");
    EXPECT_TRUE(core_->Engine().Echo().Text.contains("Local Loop modem initialized OK"));
    // The station's list and the radio: dial offset 0.5 kHz, Pactor-2 from the station's modes.
    EXPECT_EQ(core_->Controls.StationBox.Text, "Newington");  // the station's alias
    EXPECT_EQ(core_->GetSelectedCallsign(), "W1AW");
    EXPECT_EQ(core_->Controls.FreqBox.Items, QByteArrayList({"7030.0", "10140.0", "14070.0"}));
    EXPECT_EQ(int(modem.Mode), int(dmPactor2));
    EXPECT_EQ(LastFrequencyLine(), "  7030.500;  7030.500;1");

    // Driver to engine: received text reaches the echo pane.
    modem.Receive("Hello from the modem\r", rkMonitor);
    AdvanceTestClock(0.2);
    core_->PollTick();
    EXPECT_TRUE(core_->Engine().Echo().Text.contains("Hello from the modem"));

    // Engine to driver: the binary flag switches compression off first.
    core_->Engine().OnSendData("B2 block", true, 1);
    core_->Engine().OnSendData("text\r", false, 1);
    EXPECT_EQ(modem.Sent.mid(modem.Sent.size() - 2), QByteArrayList({"B2 block", "text\r"}));
    EXPECT_EQ(modem.Compressions.mid(modem.Compressions.size() - 2), QByteArrayList({"1", "0"}));

    // Requests of the engine reach the driver and are cleared.
    core_->Engine().BreakInRequested = true;
    core_->Engine().ChangeoverRequested = true;
    core_->Engine().DisconnectRequested = true;
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.BreakIns, 1);
    EXPECT_EQ(modem.Changeovers, 1);
    EXPECT_GE(modem.Disconnects, 1);
    EXPECT_FALSE(core_->Engine().BreakInRequested || core_->Engine().ChangeoverRequested ||
                 core_->Engine().DisconnectRequested);

    // Packet mode works channel 1 of radio port 0 and drops the turn requests.
    modem.Mode = dmPacket;
    modem.Receive("pkt line\r", rkMonitor, TerminalPacketChannel);
    core_->Engine().BreakInRequested = true;
    core_->UpdateLinkStatus();
    core_->Engine().DrainDisplayQueue();
    EXPECT_TRUE(core_->Engine().Echo().Text.contains("pkt line"));
    EXPECT_EQ(modem.BreakIns, 1);
    core_->Engine().OnSendData("to channel", false, 1);
    EXPECT_EQ(modem.ChannelSent.value(0), "0:1:to channel");
}

TEST_F(TerminalCoreTest, OutgoingLinkTimesOutAndIsBooked)
{
    TTerminalSeams seams;
    seams.LogSummaryEnabled = [] { return true; };
    ScopedTerminalSeams scoped(seams);
    StartTerminal();
    TFakeModem& modem = *LastModem;
    core_->ConnectButtonClick();
    EXPECT_EQ(modem.RemoteCall, "W1AW");
    EXPECT_EQ(core_->Engine().Contact().OfferedLevel, 4);
    EXPECT_TRUE(core_->Engine().Contact().IsCaller);
    core_->UpdateLinkStatus();
    EXPECT_EQ(core_->Controls.Panels[2], "Calling W1AW");

    modem.LinkState = lsConnected;
    core_->UpdateLinkStatus();
    EXPECT_EQ(core_->Controls.Panels[2], "Connected to W1AW");
    EXPECT_TRUE(core_->Engine().Connected());
    EXPECT_TRUE(core_->LinkSinceIdle);

    // Quiet for just under five minutes: nothing; past them an orderly disconnect.
    const int before = modem.Disconnects;
    AdvanceTestClock(299);
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.Disconnects, before);
    modem.LinkState = lsConnected;  // the fake stays connected
    AdvanceTestClock(2);
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.Disconnects, before + 1);
    EXPECT_EQ(core_->Controls.Panels[2], "Activity timeout");
    modem.LinkState = lsConnected;
    // Still up 61 s later: immediate disconnect, repeated every 60 s.
    AdvanceTestClock(61);
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.NowDisconnects, 1);
    AdvanceTestClock(61);
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.NowDisconnects, 2);

    // The link drops without a disconnect status: booked as lost.
    modem.LinkState = lsIdle;
    core_->UpdateLinkStatus();
    EXPECT_FALSE(core_->Engine().Connected());
    EXPECT_EQ(core_->Controls.Panels[2], "Disconnected");
    EXPECT_TRUE(StationsIni->ReadString("Tidewick", "Last W1AW Connect", {}).endsWith(" (Link lost)"));
    EXPECT_EQ(system_->SystemIni->ReadString("Status", "Last Connected Station", {}), "W1AW");
    EXPECT_TRUE(system_->SystemIni->ReadString("Status", "Last Completed Station", {}).isEmpty());
    QByteArrayList lines;
    ASSERT_TRUE(ReadFileToStrings(root_ + "LogSummary.txt", &lines));
    EXPECT_EQ(lines.size(), 2);  // header and the link

    // An unproto transmission that ends does not book the old link again.
    modem.LinkState = lsUnproto;
    core_->UpdateLinkStatus();
    modem.LinkState = lsIdle;
    core_->UpdateLinkStatus();
    ASSERT_TRUE(ReadFileToStrings(root_ + "LogSummary.txt", &lines));
    EXPECT_EQ(lines.size(), 2);

    // Close when done: the next idle tick asks for the countdown.
    core_->Controls.CloseDown = true;
    int countdowns = 0;
    core_->Hooks.ShowCloseCountdown = [&] { ++countdowns; };
    AdvanceTestClock(1);
    core_->PollTick();
    core_->PollTick();
    EXPECT_EQ(countdowns, 1);
}

// The SID the terminal sends as caller names the program and its version.
TEST_F(TerminalCoreTest, CallerSidNamesTheProgramAndVersion)
{
    TTerminalSeams seams;
    seams.ProductName = "Brevant";
    seams.ProductVersion = "3.5.001";
    ScopedTerminalSeams scoped(seams);
    StartTerminal();
    TFakeModem& modem = *LastModem;
    core_->ConnectButtonClick();
    modem.LinkState = lsConnected;
    core_->UpdateLinkStatus();
    modem.Sent.clear();
    modem.Receive("[WL2K-5.0-B2FWIHJM$]\rCMS>\r");
    for (int i = 0; i < 5; ++i) {
        AdvanceTestClock(0.2);
        core_->PollTick();
    }
    EXPECT_TRUE(modem.Sent.join().contains("[Brevant-3.5.001-B2FHIM$]\r")) << modem.Sent.join().constData();
}

// The "Disconnect" and "Warning" settings are minutes: a caller with 45 minutes left is served, one
// with 3 minutes is told his allowance is overdrawn.
TEST_F(TerminalCoreTest, TimeAllowanceSettingsAreMinutes)
{
    ASSERT_TRUE(WriteStringToFile(root_ + "TimeLimits.txt", "W9XYZ;45\r\nK5ABC;3\r\n", false));
    system_->SystemIni->WriteString("Time Limits", "Disconnect", "5");
    system_->SystemIni->WriteString("Time Limits", "Warning", "10, Low.txt");
    StartTerminal();
    TFakeModem& modem = *LastModem;
    struct TCase {
        QByteArray call;
        bool overdrawn;
    };
    for (const TCase& c : {TCase{"W9XYZ", false}, TCase{"K5ABC", true}}) {
        SCOPED_TRACE(c.call.constData());
        modem.Outgoing = false;
        modem.RemoteCall = c.call;
        modem.LinkState = lsConnected;
        core_->UpdateLinkStatus();
        const TTimeLimitParams& limits = core_->Engine().Contact().TimeLimits;
        EXPECT_NEAR(limits.Minimum * 1440, 5, 1e-9);
        EXPECT_NEAR(limits.WarningThreshold * 1440, 10, 1e-9);
        EXPECT_EQ(limits.WarningFile, "Low.txt");
        for (int i = 0; i < 5; ++i) {
            AdvanceTestClock(0.2);
            core_->PollTick();
        }
        const QByteArray sent = modem.Sent.join();
        EXPECT_EQ(sent.contains("overdrawn"), c.overdrawn) << sent.constData();
        modem.LinkState = lsIdle;
        core_->UpdateLinkStatus();
        modem.Sent.clear();
    }
}

// A link is booked against the allowance with its length; a clock set back hours during the link
// (a GPS fix) charges nothing and credits nothing.
TEST_F(TerminalCoreTest, LinkTimeIsBookedNeverCredited)
{
    ASSERT_TRUE(WriteStringToFile(root_ + "TimeLimits.txt", "W9XYZ;45\r\nK5ABC;30\r\n", false));
    system_->SystemIni->WriteBool("Time Limits", "Update", true);
    StartTerminal();
    TFakeModem& modem = *LastModem;
    struct TCase {
        QByteArray call;
        double seconds;  // the clock's move during the link
        QByteArray booked;
    };
    for (const TCase& c : {TCase{"W9XYZ", 600, "W9XYZ;35.00"}, TCase{"K5ABC", -3 * 3600.0, "K5ABC;30.00"}}) {
        SCOPED_TRACE(c.call.constData());
        modem.Outgoing = false;
        modem.RemoteCall = c.call;
        modem.LinkState = lsConnected;
        core_->UpdateLinkStatus();
        AdvanceTestClock(c.seconds);
        modem.LinkState = lsIdle;
        core_->UpdateLinkStatus();
        QByteArrayList lines;
        ASSERT_TRUE(ReadFileToStrings(root_ + "TimeLimits.txt", &lines));
        EXPECT_TRUE(lines.contains(c.booked)) << lines.join('|').constData();
        AdvanceTestClock(60);
    }
}

TEST_F(TerminalCoreTest, IncomingLinkTimesOutAfterThreeMinutes)
{
    StartTerminal();
    TFakeModem& modem = *LastModem;
    modem.Outgoing = false;
    modem.RemoteCall = "N0CALL";
    modem.LinkState = lsConnected;
    core_->UpdateLinkStatus();
    EXPECT_EQ(core_->Controls.Panels[2], "Connect from N0CALL (" + core_->LinkModeText() + ")");
    EXPECT_FALSE(core_->Engine().Contact().IsCaller);
    const int before = modem.Disconnects;
    core_->Engine().Contact().LastActivity = ProgramNow();
    AdvanceTestClock(181);
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.Disconnects, before + 1);
}

// The clock set back hours during a silent link (a GPS fix): the link still ends after the
// activity limit and the repeated hard disconnect keeps its minute, neither waits out the jump.
TEST_F(TerminalCoreTest, SilentLinkTimesOutAfterTheClockWasSetBack)
{
    StartTerminal();
    TFakeModem& modem = *LastModem;
    modem.Outgoing = false;
    modem.RemoteCall = "N0CALL";
    modem.LinkState = lsConnected;
    core_->UpdateLinkStatus();
    const int before = modem.Disconnects;
    core_->Engine().Contact().LastActivity = ProgramNow();
    AdvanceTestClock(-3 * 3600.0);
    core_->UpdateLinkStatus();
    AdvanceTestClock(181);
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.Disconnects, before + 1);
    EXPECT_EQ(core_->Controls.Panels[2], "Activity timeout");
    modem.LinkState = lsConnected;
    AdvanceTestClock(-3 * 3600.0);
    core_->UpdateLinkStatus();
    AdvanceTestClock(61);
    core_->UpdateLinkStatus();
    EXPECT_EQ(modem.NowDisconnects, 1);
}

// The call an incoming link reports keys the station records: it opens no section of its own, and
// what the station said of itself is kept without control bytes.
TEST_F(TerminalCoreTest, IncomingCallKeysTheRecordsAlone)
{
    StartTerminal();
    TFakeModem& modem = *LastModem;
    modem.Outgoing = false;
    modem.RemoteCall = "[N0CALL]\r\n";
    modem.LinkState = lsConnected;
    core_->UpdateLinkStatus();
    EXPECT_EQ(core_->Controls.Panels[2], "Connect from N0CALL (" + core_->LinkModeText() + ")");
    EXPECT_EQ(core_->Engine().Contact().RemoteCall, "N0CALL");
    core_->Engine().Contact().RemoteProgram = "Outland\x1b";
    core_->Engine().Contact().RemoteLocation = "FN42\a";
    modem.LinkState = lsIdle;
    core_->UpdateLinkStatus();
    EXPECT_TRUE(StationsIni->ReadString("Tidewick", "Last N0CALL Connect", {}).endsWith(" (Link lost)"));
    EXPECT_TRUE(StationsIni->ReadString("Tidewick", "N0CALL Protocol", {}).startsWith("Outland;"));
    EXPECT_TRUE(StationsIni->ReadString("Tidewick", "N0CALL Protocol", {}).endsWith(";FN42"));
    EXPECT_FALSE(StationsIni->SectionExists("N0CALL"));
}

TEST_F(TerminalCoreTest, FailuresCloseTheWindow)
{
    // No modem type and no USB modem: the factory's reason and the closing line.
    CommonIni->WriteString("Hardware", "DecoderType", "");
    core_->FormCreate();
    core_->StartModem();
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].endsWith("\r\nTerminal window will be closed."));
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(core_->Decoder, nullptr);
}

// A local loop whose UDP port is taken still starts without a port; closing the window lets go
// of the loop's driver. The release asked for the cleared port, so the driver stayed listed under
// the closed window and kept its port.
TEST_F(TerminalCoreTest, LocalLoopStartedWithoutItsPortIsReleasedOnClose)
{
    InstallDriverCreator(TDriverFamily::LocalLoop, [](const QByteArray&) {
        auto modem = std::make_unique<TFakeModem>();
        modem->PortUp = false;
        modem->PortErrorText = "U9999 is busy";
        LastModem = modem.get();
        return modem;
    });
    core_->FormCreate();
    core_->StartModem();
    EXPECT_TRUE(errors_.isEmpty());
    ASSERT_NE(core_->Decoder, nullptr);
    EXPECT_TRUE(core_->PortSpec.isEmpty());
    ASSERT_NE(DecoderList().FindEntry("U9999"), nullptr);
    core_->Release();
    EXPECT_EQ(DecoderList().FindEntry("U9999"), nullptr);
    EXPECT_EQ(DecoderList().Count(), 0);
}

// The radio port the terminal could not open is named with the port's reason ("already in use",
// "permission denied"); the box said only "Failed to open port" for a device another program held.
TEST_F(TerminalCoreTest, RadioPortThatCannotBeOpenedSaysWhy)
{
    class TRadioWithPort : public TRadioControlThread
    {
    public:
        void Resume() override {}
        bool Stop() override { return true; }
    };
    char name[256] = {};
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    TBrevPorts holder;  // another program has the radio's port
    holder.SetPortName(name);
    holder.Settings = "4800,N,8,1";
    holder.SetActive(true);
    ASSERT_TRUE(holder.IsOpen());
    CommonIni->WriteInteger("Hardware", "Control Mode", 1);
    CommonIni->WriteString("Hardware", "RadioPort", QByteArray(name) + ":4800,N,8,1");
    InstallRadioControlCreator([] { return std::make_unique<TRadioWithPort>(); });
    QByteArrayList questions;
    core_->View.AskOkIgnore = [&](const QByteArray& text) {
        questions << text;
        return false;
    };
    core_->FormCreate();
    core_->StartModem();
    ASSERT_NE(core_->Trx(), nullptr);
    AdvanceTestClock(2);
    core_->PollTick();  // the ports are opened
    AdvanceTestClock(1);
    core_->PollTick();  // and looked at
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QByteArray(name) + " is already in use\r\nCheck Options settings and connections.");
    core_.reset();
    holder.SetActive(false);
    ::close(master);
    ::close(slave);
}

TEST_F(TerminalCoreTest, UnattendedInitFailureClosesAndRestartsThreeTimesOnly)
{
    TTerminalSeams seams;
    int restarts = 0;
    seams.AutocallActive = [] { return true; };
    seams.RestartTerminalModule = [&](bool) { ++restarts; };
    ScopedTerminalSeams scoped(seams);
    ResetTerminalInitFailureRestarts();
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        core_ = std::make_unique<TTerminalCore>();
        core_->Owner = &owner_;
        core_->View.CloseWindow = [this] { ++closes_; };
        int questions = 0;
        core_->View.AskOkIgnore = [&](const QByteArray&) {
            ++questions;
            return true;
        };
        core_->FormCreate();
        core_->StartModem();
        LastModem->InitOk = false;
        AdvanceTestClock(2);
        core_->PollTick();  // initialisation fails: the close is requested
        EXPECT_EQ(questions, 0);
        EXPECT_FALSE(core_->ModemInitialised);
        core_->PollTick();  // and carried out
        EXPECT_EQ(closes_, run + 1);
    }
    EXPECT_EQ(restarts, 3);
}

TEST_F(TerminalCoreTest, ListenOnlyFrequencyAndMarkerSelection)
{
    StartTerminal();
    TFakeModem& modem = *LastModem;
    core_->Controls.FreqBox.Text = "(14070.0) listen";
    core_->FreqBoxChange();
    EXPECT_FALSE(core_->Controls.ConnectEnabled);
    EXPECT_NEAR(core_->RxFrequency, 14070.5, 1e-9);

    // A "(p3)" channel chosen from the list forces Pactor-3 when the modem offers it.
    core_->Controls.FreqBox.Text = "10140.0(p3)";
    core_->FreqBoxChange();
    EXPECT_TRUE(core_->Controls.ConnectEnabled);
    EXPECT_EQ(core_->CurrentMode, int(dmPactor3));
    EXPECT_EQ(int(modem.Mode), int(dmPactor3));
    EXPECT_EQ(Radio()->RadioMode, 2);
    EXPECT_EQ(LastFrequencyLine(), " 10140.500; 10140.500;1");
    EXPECT_TRUE(StationsIni->ReadString("Tidewick", "Last W1AW Freq", {}).startsWith("10140.0(p3);"));
}

TEST_F(TerminalCoreTest, CloseWritesSettingsAndReleasesTheModem)
{
    StartTerminal();
    core_->Controls.DeferText = "50";
    core_->Controls.CloseDown = true;
    core_->FormClose();
    EXPECT_EQ(UserIni->ReadInteger("Setup", "Defer Size Limit", 0), 50000);
    EXPECT_TRUE(UserIni->ReadBool("HF Terminal", "Close On Disconnect", false));
    EXPECT_EQ(core_->Decoder, nullptr);
    EXPECT_EQ(DecoderList().FindEntry("U9999"), nullptr);
}

// The window offscreen: it starts its modem from the posted start, mirrors the core and releases the
// modem when it closes.
TEST_F(TerminalCoreTest, WindowSmokeTest)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QPointer<TTerminalForm> form = new TTerminalForm(nullptr, false);
    QByteArrayList asked;
    form->Ask = [&](const QByteArray& text, int) {
        asked << text;
        return int(0x00000400);  // OK
    };
    EXPECT_EQ(TerminalForm, form.data());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Terminal"));
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    ASSERT_NE(form->Core().Decoder, nullptr);
    AdvanceTestClock(2);
    form->Core().PollTick();
    EXPECT_TRUE(form->Core().ModemInitialised);
    EXPECT_EQ(form->StationBox->currentText(), QStringLiteral("Newington"));
    EXPECT_EQ(form->FreqBox->count(), 3);
    EXPECT_EQ(form->Panels[0]->text(), QStringLiteral("Pactor mode intialized OK"));
    EXPECT_TRUE(form->ConnectButton->isEnabled());
    EXPECT_FALSE(form->Panels[1]->grab().isNull());  // the speed bar paints
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(TerminalForm, nullptr);
    EXPECT_EQ(DecoderList().FindEntry("U9999"), nullptr);
    EXPECT_TRUE(asked.isEmpty());
}

// A status line the session queued just before the window closed (a link's "Disconnected") is taken
// in as the core goes; it must not reach the window being destroyed.
TEST_F(TerminalCoreTest, WindowClosedWithAStatusLineStillQueued)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QPointer<TTerminalForm> form = new TTerminalForm(nullptr, false);
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    form->Core().Engine().ShowTextLine("Disconnected");
    delete form.data();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(TerminalForm, nullptr);
    EXPECT_EQ(DecoderList().FindEntry("U9999"), nullptr);
}

// Every menu item, button and key of the terminal's presentation is there and does its work.
TEST_F(TerminalCoreTest, WindowMenusButtonsAndKeys)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QMainWindow main;
    QPointer<TTerminalForm> form = new TTerminalForm(&main, false);
    form->Ask = [](const QByteArray&, int) { return int(0x00000400); };
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    AdvanceTestClock(2);
    form->Core().PollTick();
    ASSERT_TRUE(form->Core().ModemInitialised);

    QStringList texts;
    for (QAction* menu : form->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            texts << item->text();
    for (const char* want : {"&Save", "E&xit", "&Copy", "&Paste", "C&lear All", "F&ont", "&ToolBar", "&StatusBar",
                             "Show &Link messages", "&Message/Index", "&Spectrum", "Pr&opagation (F8)",
                             "Frequency &Scan", "Autocall &Enabled", "&Monitoring Enabled", "&BBS Forwarding mode",
                             "Keyboard &Dialog Mode", "&Radio Test", "&Set PTC-II Amplitude", "&Close when done",
                             "&Contents", "&About"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(want))) << want;
    ASSERT_NE(form->IndexButton, nullptr);

    // The local-loop modem has neither a spectrum nor PTC-II amplitudes.
    for (QAction* menu : form->menuBar()->actions())
        emit menu->menu()->aboutToShow();
    EXPECT_FALSE(form->findChild<QAction*>(QStringLiteral("Spectrum1"))->isEnabled());
    EXPECT_FALSE(form->findChild<QAction*>(QStringLiteral("SetAmplitude1"))->isEnabled());
    EXPECT_TRUE(form->findChild<QAction*>(QStringLiteral("RadioControlTest1"))->isVisible());

    // Keyboard mode from the menu, BBS mode back from the button.
    for (QAction* menu : form->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (item->text() == QStringLiteral("Keyboard &Dialog Mode"))
                item->trigger();
    EXPECT_TRUE(form->KeyboardButton->isChecked());
    EXPECT_FALSE(form->Core().Engine().BBSMode());
    form->BBSbutton->click();
    EXPECT_TRUE(form->BBSbutton->isChecked());
    EXPECT_TRUE(form->Core().Engine().BBSMode());

    // The link-message switch is kept where the driver reads it when the modem is opened again: the
    // common settings, also where the user's own settings are another file.
    TIniFile2 ownUser(root_ + "Own User.ini");
    TIniFile2* const sharedUser = std::exchange(UserIni, &ownUser);
    for (int round = 0; round < 2; ++round) {
        const bool before = form->Core().ShowLinkMessages;
        for (QAction* menu : form->menuBar()->actions())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == QStringLiteral("Show &Link messages"))
                    item->trigger();
        EXPECT_EQ(form->Core().ShowLinkMessages, !before);
        EXPECT_EQ(CommonIni->ReadBool("Hardware", "ShowLinkMessages", before), !before);
    }
    UserIni = sharedUser;

    // While connected a key typed elsewhere lands in the keyboard box; Esc neither disconnects nor closes.
    LastModem->LinkState = lsConnected;
    form->Core().PollTick();
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
    QCoreApplication::sendEvent(form, &letter);
    EXPECT_EQ(form->KeyboardBox->text(), QStringLiteral("h"));
    const int disconnects = LastModem->Disconnects;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form, &escape);
    EXPECT_EQ(LastModem->Disconnects, disconnects);
    EXPECT_FALSE(form.isNull());
    LastModem->LinkState = lsIdle;
    form->Core().PollTick();

    // F6 brings the main window up.
    EXPECT_FALSE(main.isVisible());
    QKeyEvent f6(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier);
    QCoreApplication::sendEvent(form, &f6);
    EXPECT_TRUE(main.isVisible());
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

// Control > Set PTC-II Amplitude on a modem with drive levels opens the one amplitude window.
TEST_F(TerminalCoreTest, AmplitudeCommandOpensTheAmplitudeWindowOnce)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QPointer<TTerminalForm> form = new TTerminalForm(nullptr, false);
    form->Ask = [](const QByteArray&, int) { return int(0x00000400); };
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    AdvanceTestClock(2);
    form->Core().PollTick();
    ASSERT_TRUE(form->Core().ModemInitialised);
    ASSERT_NE(LastModem, nullptr);
    LastModem->MaxFsk = 1000;
    QAction* amplitude = form->findChild<QAction*>(QStringLiteral("SetAmplitude1"));
    ASSERT_NE(amplitude, nullptr);
    emit form->ControlMenu->aboutToShow();
    ASSERT_TRUE(amplitude->isEnabled());
    amplitude->trigger();
    ASSERT_NE(AmplitudeWindow, nullptr);
    QPointer<TAmplitudeForm> window = AmplitudeWindow;
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parent(), form.data());
    amplitude->trigger();
    EXPECT_EQ(AmplitudeWindow, window.data()) << "one window";
    // Apply makes the levels the terminal's own, which a station without levels of its own gets.
    window->FSKscroll->setValue(window->FSKscroll->value() + 7);
    const QByteArray fsk = QByteArray::number(window->FSKscroll->value());
    const QByteArray psk = QByteArray::number(window->PSKscroll->value());
    ASSERT_TRUE(window->ApplyButtonClick());
    EXPECT_EQ(form->Core().DefaultFskAmplitude, fsk);
    EXPECT_EQ(form->Core().DefaultPskAmplitude, psk);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(AmplitudeWindow, nullptr);
}

// A spectrum window that the main window opened on the terminal's modem goes with the terminal: it
// must not go on ticking on a released modem. The terminal's own opens on its receive frequency.
TEST_F(TerminalCoreTest, ASpectrumWindowOnTheTerminalsModemClosesWithTheTerminal)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QPointer<TTerminalForm> form = new TTerminalForm(nullptr, false);
    form->Ask = [](const QByteArray&, int) { return int(0x00000400); };
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    AdvanceTestClock(2);
    form->Core().PollTick();
    ASSERT_TRUE(form->Core().ModemInitialised);
    // The terminal's own (View > Spectrum) opens on its receive frequency.
    form->Core().RxFrequency = 14070.5;
    QAction* own = form->findChild<QAction*>(QStringLiteral("Spectrum1"));
    ASSERT_NE(own, nullptr);
    own->setEnabled(true);
    own->trigger();
    QPointer<TSpectrumForm> ownWindow = qobject_cast<TSpectrumForm*>(form->SpectrumWindow());
    ASSERT_FALSE(ownWindow.isNull());
    EXPECT_EQ(ownWindow->FreqBox->text(), QStringLiteral("14070.500"));
    QWidget unrelated;
    QPointer<TSpectrumForm> spectrum = new TSpectrumForm(&unrelated, form->Core().Decoder, form->Core().Trx());
    QPointer<TSpectrumForm> other = new TSpectrumForm(&unrelated, nullptr, nullptr);
    spectrum->show();
    other->show();
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(ownWindow.isNull());
    EXPECT_TRUE(spectrum.isNull());
    EXPECT_FALSE(other.isNull());
    delete other;
}

// Closing with a live link does not wait in place: the window stays while its close steps run from a
// timer, a second close request is not entered, and the window closes once the link is idle.
TEST_F(TerminalCoreTest, WindowCloseWithALiveLinkRunsItsStepsOnce)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QPointer<TTerminalForm> form = new TTerminalForm(nullptr, false);
    QByteArrayList asked;
    form->Ask = [&](const QByteArray& text, int) {
        asked << text;
        return int(0x00000400);  // OK
    };
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    AdvanceTestClock(2);
    form->Core().PollTick();
    ASSERT_TRUE(form->Core().ModemInitialised);
    TFakeModem* modem = LastModem;
    modem->LinkState = lsConnected;
    form->Core().PollTick();

    EXPECT_FALSE(form->close());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().startsWith("Still connected to ")) << asked.first().constData();
    EXPECT_EQ(modem->Disconnects, 1);
    auto* timer = form->findChild<QTimer*>(QStringLiteral("CloseStepTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // Not entered again while it runs.
    EXPECT_FALSE(form->close());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(form->findChildren<QTimer*>(QStringLiteral("CloseStepTimer")).size(), 1);
    // Each step stands for 100 ms: after 10 s the disconnect is sent again.
    for (int i = 0; i < 100; ++i)
        QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(modem->Disconnects, 2);
    EXPECT_FALSE(form.isNull());
    modem->LinkState = lsIdle;
    QMetaObject::invokeMethod(timer, "timeout");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(DecoderList().FindEntry("U9999"), nullptr);
}

// The modem is unplugged while the close countdown runs: the tick's modem-loss box waits for the
// user in its own event loop, and the countdown runs out meanwhile. The window must not go away
// under the tick that shows the box; it closes once the tick is over.
TEST_F(TerminalCoreTest, CountdownRunningOutUnderTheModemLossBoxClosesAfterTheTick)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QPointer<TTerminalForm> form = new TTerminalForm(nullptr, false);
    QByteArrayList asked;
    bool countdownRanOut = false;
    form->Ask = [&](const QByteArray& text, int) {
        asked << text;
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            if (TerminalCloseForm) {
                AdvanceTestClock(11);
                TerminalCloseForm->CountdownTick();
                countdownRanOut = true;
            }
            QTimer::singleShot(0, &box, &QEventLoop::quit);
        });
        box.exec();
        return int(0x00100000);  // Ignore
    };
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    AdvanceTestClock(2);
    form->Core().PollTick();
    ASSERT_TRUE(form->Core().ModemInitialised);
    ASSERT_TRUE(form->Core().Hooks.ShowCloseCountdown);
    form->Core().Hooks.ShowCloseCountdown();
    ASSERT_NE(TerminalCloseForm, nullptr);

    LastModem->PortUp = false;
    LastModem->HostLinkLost = true;
    form->Core().PollTick();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().startsWith("Communications with the ")) << asked.first().constData();
    EXPECT_TRUE(countdownRanOut);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(form.isNull());

    // After the tick the countdown's close is carried out.
    auto* retry = form->findChild<QTimer*>(QStringLiteral("CloseRetryTimer"));
    ASSERT_NE(retry, nullptr);
    QMetaObject::invokeMethod(retry, "timeout");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(TerminalCloseForm, nullptr);
    EXPECT_EQ(DecoderList().FindEntry("U9999"), nullptr);
    delete form;
}

// The start waits for a conflicting window and the start-up delay on the tick, never in place.
TEST_F(TerminalCoreTest, StartWaitsForConflictsAndTheDelayInSteps)
{
    int closes = 0, openChecks = 0;
    TTerminalSeams seams;
    seams.ConflictingWindows = [&] {
        TConflictingWindow window;
        window.Name = "Dumb Terminal";
        window.IsOpen = [&] { return ++openChecks < 6; };
        window.Close = [&] { ++closes; };
        return QList<TConflictingWindow>{window};
    };
    ScopedTerminalSeams scoped(seams);
    CommonIni->WriteInteger("Hardware", "Local Loop Startup Delay", 2);
    core_->FormCreate();
    EXPECT_FALSE(core_->StartModem());
    EXPECT_FALSE(core_->StartModem());
    EXPECT_TRUE(core_->StartModem());
    EXPECT_EQ(closes, 1);
    ASSERT_NE(LastModem, nullptr);
    AdvanceTestClock(2);
    QByteArrayList panels;
    int ticks = 0;
    for (; ticks < 30 && !core_->ModemInitialised; ++ticks) {
        core_->PollTick();
        if (panels.isEmpty() || panels.last() != core_->Controls.Panels[1])
            panels << core_->Controls.Panels[1];
        AdvanceTestClock(0.1);
    }
    EXPECT_TRUE(core_->ModemInitialised);
    EXPECT_TRUE(panels.contains("Delay 2") && panels.contains("Delay 1")) << panels.join('|').constData();
    EXPECT_GE(ticks, 20);  // two seconds of ticks before the initialisation

    // A window that never closes holds the start 5 s at most.
    openChecks = -1000;
    core_ = std::make_unique<TTerminalCore>();
    core_->Owner = &owner_;
    core_->FormCreate();
    int calls = 1;
    while (!core_->StartModem())
        ++calls;
    EXPECT_EQ(calls, TerminalConflictWaitSteps + 1);
}

// Old PTC-II firmware cannot carry the binary modes: FBB ASCII is offered, and nobody is asked while
// the station runs unattended.
TEST_F(TerminalCoreTest, OldPtcFirmwareOffersFbbAscii)
{
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended);
        TTerminalSeams seams;
        seams.AutocallActive = [unattended] { return unattended; };
        ScopedTerminalSeams scoped(seams);
        core_ = std::make_unique<TTerminalCore>();
        core_->Owner = &owner_;
        int questions = 0;
        core_->View.AskOkCancel = [&](const QByteArray& text) {
            ++questions;
            EXPECT_TRUE(text.startsWith("Current PTC-II firmware is version 2.3\r\n"));
            return true;
        };
        core_->FormCreate();
        core_->StartModem();
        LastModem->ModemType = "PTC-II";
        LastModem->FirmwareVersion = "2.3";
        AdvanceTestClock(2);
        core_->PollTick();
        ASSERT_TRUE(core_->ModemInitialised);
        EXPECT_EQ(questions, unattended ? 0 : 1);
        core_->ConnectButtonClick();
        EXPECT_EQ(core_->Engine().Contact().OfferedLevel, 1);
        core_.reset();
    }
}
