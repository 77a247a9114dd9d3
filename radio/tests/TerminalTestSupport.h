/*
 * Lets the terminal core run without hardware. SetUp points the global folders at a temporary
 * directory, writes the settings and installs creators, so the core gets a TFakeModem and a
 * TQuietRadio when it asks for its devices. A test calls StartTerminal, plays the modem's side
 * through LastModem, and then reads the recorded calls, the radio queue, closes_ and errors_. The
 * folders and creators are global, so TearDown has to undo them for the next test.
 */
#pragma once
// The terminal tests' fake modem, quiet radio and fixture: a core on a fake clock, in a temporary
// settings root, with one system "Tidewick" and its station W1AW.

#include "TerminalCore.h"
#include "TerminalLink.h"
#include "TerminalModem.h"
#include "TerminalSelection.h"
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
#include "TerminalForm.h"
#include "WidgetTestSupport.h"

inline constexpr double kTermTestSecond = 1.0 / 86400;

// A modem that answers from queues the test fills.
class TFakeModem : public TDecoder
{
public:
    // The name matches the DecoderType that SetUp writes. The link state stays lsNone until
    // Initialize succeeds, so IsChannelFree is false before that.
    TFakeModem() : TDecoder(QByteArrayLiteral("Local Loop")) { LinkState = lsNone; }
    // Set to false, it makes Initialize fail: the attempt is still counted in Inits, but Mode and
    // LinkState keep their values.
    bool InitOk = true;
    int Inits = 0;
    // PortUp answers for opening the port and for its being open; IsPortReady needs Ready as well,
    // so a test can play a port that is open but not ready.
    bool PortUp = true;
    bool Ready = true;
    TDecoderModes Modes = DecoderModeBit(dmPactor1) | DecoderModeBit(dmPactor2) | DecoderModeBit(dmPactor3) |
                          DecoderModeBit(dmPacket);
    QByteArrayList Sent;
    QByteArrayList ChannelSent;
    QByteArrayList Compressions;
    int Disconnects = 0, NowDisconnects = 0, BreakIns = 0, Changeovers = 0;

    bool Initialize(int mode) override
    {
        ++Inits;
        if (!InitOk)
            return false;
        Mode = quint8(mode);
        LinkState = lsIdle;
        return true;
    }
    TDecoderModes GetSupportedModes() override { return Modes; }
    int MaxFsk = 0;  // above 0: the modem has PTC-II style drive levels
    int MaxFSKAmplitude() override { return MaxFsk; }
    bool SupportsBinaryTransfer() override { return true; }
    bool OpenPort(const QByteArray&, int, int, int) override { return PortUp; }
    bool IsPortOpen() override { return PortUp; }
    bool IsPortReady() override { return PortUp && Ready; }
    void SendData(const QByteArray& data) override { Sent << data; }
    void SendChannelData(int port, int channel, const QByteArray& data) override
    {
        // Kept as port:channel:data, so "hi" on port 1, channel 2 becomes "1:2:hi".
        ChannelSent << QByteArray::number(port) + ':' + QByteArray::number(channel) + ':' + data;
    }
    void SetCompression(bool on) override
    {
        Compression = on;
        // The list keeps the order and any repeats, which the Compression flag alone would lose.
        Compressions << (on ? "1" : "0");
    }
    void Disconnect() override
    {
        ++Disconnects;
        // The base class still does its part here, as in Connect; DisconnectNow only counts and
        // leaves the link state to the test.
        TDecoder::Disconnect();
    }
    void DisconnectNow() override { ++NowDisconnects; }
    QByteArrayList Connects;
    void Connect(const QByteArray& target) override
    {
        Connects << target;
        TDecoder::Connect(target);
    }
    // The scan lock: requests counted, answered with ScanLockAnswer, or never when silent.
    int ScanLockRequests = 0, ScanLockReleases = 0;
    quint8 ScanLockAnswer = 1;
    bool ScanLockSilent = false;
    bool ChannelFree = true;
    bool RequestScanLock() override
    {
        ++ScanLockRequests;
        return true;
    }
    bool PollScanLock(quint8& answer) override
    {
        // The answer is filled in even when the modem is silent, so the caller has to go by the
        // return value.
        answer = ScanLockAnswer;
        return !ScanLockSilent;
    }
    void ReleaseScanLock() override { ++ScanLockReleases; }
    bool IsChannelFree() override { return ChannelFree && LinkState.load() == lsIdle; }
    void BreakIn() override { ++BreakIns; }
    void Changeover() override { ++Changeovers; }

    // Plays incoming data: the text goes into the channel's receive queue with its kind attached
    // as the object. A negative channel, the default, means PactorChannel.
    void Receive(const QByteArray& text, int kind = rkProtocolData, int channel = -1)
    {
        EnsureChannelReceiveQueue(channel < 0 ? PactorChannel : channel).AddObject(text, ReceiveKindObject(kind));
    }
};

// The transceiver thread, never started: its queue keeps what the terminal asked for.
class TQuietRadio : public TRadioControlThread
{
public:
    // Doing nothing here keeps the thread from running, so no one takes commands off the queue
    // before the test looks at them.
    void Resume() override {}
    bool OpenRadioPort() override { return true; }
    bool Stop() override { return true; }
};

// Borrowed, not owned: it points to the modem created last and is null until the core has asked
// for one. Being inline, it is one variable for all sources that include this header.
inline TFakeModem* LastModem = nullptr;

class TerminalFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The slash is needed because file names are simply appended to root_.
        root_ = QFile::encodeName(dir_.path()) + '/';
        savedUserRoot_ = UserRootPath;
        savedCapture_ = CaptureFolder;
        savedLogs_ = LogsFolder;
        UserRootPath = root_;
        CaptureFolder = root_;
        LogsFolder = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        clock_ = std::make_unique<ScopedTestClock>(46000.5);
        CommonIni->WriteString("Hardware", "DecoderType", "Local Loop");
        // The key is the decoder type followed by " Port", so it has to match the DecoderType
        // above.
        CommonIni->WriteString("Hardware", "Local Loop Port", "U9999");
        CommonIni->WriteString("Hardware", "RadioType", "Kenwood");
        CommonIni->WriteInteger("Hardware", "Control Mode", 3);
        CommonIni->WriteString("Hardware", "Dial Offset", "500");
        TIniFile2 system(root_ + "System.Tidewick.ini");
        system.WriteString("Settings", "Callsign", "K1ABC");
        system.WriteString("Frequency List", "W1AW", "7030.0,10140.0;14070.0");
        system.WriteString("Station Info", "W1AW", "FN31pr:Newington;Pactor2;");
        systems_ = std::make_unique<ScopedSystemsList>();
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System.Tidewick.ini", "Tidewick");
        // These assignments follow ReadFromIni so that they win over whatever it loaded.
        entry->Callsign = "K1ABC";
        entry->DefaultModes.clear();
        entry->UseStationAlias = true;
        entry->BBSEnable = true;
        entry->ProtocolLevel = 4;
        // Taken before the move below, which leaves entry null.
        system_ = entry.get();
        systems_->List().Add(std::move(entry));
        DefaultSystem = system_;
        InstallDriverCreator(TDriverFamily::LocalLoop, [](const QByteArray&) {
            auto modem = std::make_unique<TFakeModem>();
            // The pointer is noted before ownership passes to the caller with the return.
            LastModem = modem.get();
            return modem;
        });
        InstallRadioControlCreator([] { return std::make_unique<TQuietRadio>(); });
        seams_ = std::make_unique<ScopedTerminalSeams>(TTerminalSeams());
        core_ = std::make_unique<TTerminalCore>();
        core_->Owner = &owner_;
        // Both callbacks capture the fixture, so the core must not outlive it.
        core_->View.CloseWindow = [this] { ++closes_; };
        core_->View.ShowError = [this](const QByteArray& text) { errors_ << text; };
    }

    void TearDown() override
    {
        // The core goes first, while the clock, systems, stores and seams it worked with still
        // exist.
        core_.reset();
        InstallDriverCreator(TDriverFamily::LocalLoop, {});
        InstallRadioControlCreator({});
        LastModem = nullptr;
        seams_.reset();
        systems_.reset();
        clock_.reset();
        stores_.reset();
        UserRootPath = savedUserRoot_;
        CaptureFolder = savedCapture_;
        LogsFolder = savedLogs_;
    }

    // Creation, modem start and the first ticks up to an initialised modem.
    void StartTerminal()
    {
        // An ASSERT that fails here leaves only this function; a test that must not go on
        // afterwards has to check HasFatalFailure itself.
        core_->FormCreate();
        core_->StartModem();
        ASSERT_TRUE(core_->ErrorText.isEmpty()) << core_->ErrorText.constData();
        ASSERT_NE(LastModem, nullptr);
        // The clock stands still by itself, so it is moved on before the tick that must find the
        // modem initialised.
        AdvanceTestClock(2);
        core_->PollTick();
        ASSERT_TRUE(core_->ModemInitialised);
    }

    // The cast holds because the creator installed in SetUp makes nothing but TQuietRadio.
    TQuietRadio* Radio() { return static_cast<TQuietRadio*>(core_->RadioThread); }
    // The last frequency command queued for the radio.
    QByteArray LastFrequencyLine()
    {
        // Searches from the newest entry back and takes a line with a semicolon as the frequency
        // command; without one the result is empty.
        for (int i = Radio()->QueuedCount() - 1; i >= 0; --i) {
            if (Radio()->QueuedLine(i).contains(';'))
                return Radio()->QueuedLine(i);
        }
        return {};
    }

    // Members are destroyed in reverse order, so the directory goes last, and owner_ outlives the
    // core that points to it.
    QTemporaryDir dir_;
    QByteArray root_, savedUserRoot_, savedCapture_, savedLogs_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedTestClock> clock_;
    std::unique_ptr<ScopedSystemsList> systems_;
    std::unique_ptr<ScopedTerminalSeams> seams_;
    TSystemsEntry* system_ = nullptr;
    QObject owner_;
    std::unique_ptr<TTerminalCore> core_;
    int closes_ = 0;
    QByteArrayList errors_;
};

