// The packet client over the PTC-II's packet mode: the driver on a pseudo-terminal, the modem scripted
// on the other end, the link carried through CRC host mode on packet channel 1.

#include "PacketClientCore.h"

#include "../../drivers/ptc2/tests/SerialPtc.h"
#include "PacketTickUntil.h"

#include "Decoder.h"
#include "DecoderList.h"
#include "Folders.h"
#include "IniFile2.h"
#include "PTC2Driver.h"
#include "ProgramClock.h"
#include "SerialDevice.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/ioctl.h>

namespace {

// Stands in for the modem control lines, which a pseudo-terminal lacks: setting DTR or RTS reports
// success and does nothing, CTS and DSR read as on, and the error counts stay at zero.
class TPacketPtcLines : public TSerialLines
{
public:
    bool SetDtr(int, bool) override { return true; }
    bool SetRts(int, bool) override { return true; }
    bool GetModemLines(int, int& lines) override
    {
        lines = TIOCM_CTS | TIOCM_DSR;
        return true;
    }
    bool GetErrorCounts(int, TSerialErrorCounts& counts) override
    {
        counts = {};
        return true;
    }
};

// Runs the packet client core against the scripted modem: SetUp points folders, settings and the
// driver creator at test versions, each test steps the core by hand through TickUntil, and
// TearDown puts the globals back.
class PacketClientPtc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the skip below, because googletest runs TearDown after a skipped or failed
        // SetUp too, and TearDown writes both values back.
        savedRoot_ = UserRootPath;
        savedCapture_ = CaptureFolder;
        if (!serial_.Start())
            GTEST_SKIP() << "no pseudo-terminal pair";
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()) + '/';
        UserRootPath = root_;
        CaptureFolder = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        auto entry = std::make_unique<TSystemsEntry>();
        entry->Name = "Ham";
        entry->Callsign = "AA1";
        // The raw pointer has to be taken before the move, which leaves entry null; the object
        // itself stays at the same address in its new owner.
        DefaultSystem = entry.get();
        systems_->List().Add(std::move(entry));
        serial_.Modem.AnswerLinks(QByteArray("\x22\x02", 2), QByteArray("\x07", 1));
        // The creator and the settings below are in place before the core is constructed, so the
        // driver it gets has short quiet times and the stubbed lines.
        InstallDriverCreator(TDriverFamily::PTC2, [](const QByteArray& type) {
            auto driver = std::make_unique<TPTC2Control>(type);
            driver->TermQuietMs = 40;
            driver->PromptQuietMs = 20;
            driver->Port.SerialDevice().SetLines(std::make_shared<TPacketPtcLines>());
            return driver;
        });
        CommonIni->WriteString("Packet Client", "DecoderType", "PTC-IIusb");
        CommonIni->WriteString("Packet Client", "Port Settings", serial_.Description("38400,N,8,1"));
        core_ = std::make_unique<TPacketClientCore>();
        core_->Owner = &owner_;
        core_->View.ShowError = [this](const QByteArray& text) { errors_ << text; };
        core_->View.CloseWindow = [this] { ++closes_; };
    }

    void TearDown() override
    {
        // The core goes first, while the creator, systems list and settings stores it was set up
        // with still exist. After a skipped SetUp these pointers are null and the resets do
        // nothing.
        core_.reset();
        InstallDriverCreator(TDriverFamily::PTC2, {});
        systems_.reset();
        stores_.reset();
        UserRootPath = savedRoot_;
        CaptureFolder = savedCapture_;
    }

    // Ticks, with a little real time between them for the host thread, until the condition holds;
    // ten seconds at most.
    bool TickUntil(const std::function<bool()>& condition)
    {
        return PacketTickUntil(
            [this] {
                // The test clock moves only by these steps. With a 10 ms pause and a 10000 ms
                // limit there are at most about 1000 ticks, so one wait moves the clock by about
                // 100 at most.
                AdvanceTestClock(0.1);
                core_->PacketTick();
            },
            condition, 10000, 10);
    }

    // Matches a whole recorded command, so "1:D" is not satisfied by a data frame that starts
    // "1:data:".
    bool Sent(const QByteArray& frame) { return serial_.Modem.HostCommands().contains(frame); }

    TSerialPtc serial_;
    QTemporaryDir dir_;
    QByteArray root_, savedRoot_, savedCapture_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    // Made with the fixture, before SetUp runs. It is declared ahead of core_, so it is also
    // destroyed after it.
    std::unique_ptr<ScopedTestClock> clock_ = std::make_unique<ScopedTestClock>(46000.5);
    // Declared before core_, which keeps a pointer to it, so it outlives the core.
    QObject owner_;
    std::unique_ptr<TPacketClientCore> core_;
    QByteArrayList errors_;
    int closes_ = 0;
};

}  // namespace

TEST_F(PacketClientPtc, ConnectsExchangesLinesAndDisconnectsOverPacketChannelOne)
{
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Echo().Text.contains(" Packet initialized OK"); }))
        << errors_.join('|').constData();
    EXPECT_TRUE(core_->Controls.ConnectEnabled);
    EXPECT_TRUE(core_->Decoder->HostModeActive.load());

    core_->Controls.BBSDown = false;  // keyboard mode: the lines are the user's
    // The 2 is the port and the call is typed in lower case; the command expected below is "1:C
    // 2:BB2", where the leading 1 is the host mode channel.
    core_->Controls.ConnectTo = "2:bb2";
    core_->ConnectButtonClick();
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Connected(); }))
        << serial_.Modem.HostCommands().join('|').constData();
    EXPECT_TRUE(Sent("1:C 2:BB2"));

    serial_.Modem.QueueChannelFrame(1, 7, "Welcome to BB2\r");
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Echo().Text.contains("Welcome to BB2"); }));
    core_->Engine()->Keyboard().Text = "hello bb2";
    core_->Engine()->KeyboardBoxKeyPress('\r');
    ASSERT_TRUE(TickUntil([&] {
        // Looks for the channel prefix and the text separately, so the test does not depend on
        // what else the data frame carries.
        for (const QByteArray& frame : serial_.Modem.HostCommands())
            if (frame.startsWith("1:data:") && frame.contains("hello bb2"))
                return true;
        return false;
    })) << serial_.Modem.HostCommands().join('|').constData();

    core_->DisconnectButtonClick();
    ASSERT_TRUE(TickUntil([&] { return core_->ChannelState() == PacketLink::Idle; }));
    EXPECT_TRUE(Sent("1:D"));
    EXPECT_FALSE(core_->Engine()->Connected());
    // Passes when either key has a value: the record may be filed under the target with its port
    // or under the call alone.
    EXPECT_FALSE(StationsIni->ReadString("Ham", "Last 2:BB2 Connect", {}).isEmpty() &&
                 StationsIni->ReadString("Ham", "Last BB2 Connect", {}).isEmpty());
    // Closing comes before the check of errors_, so an error shown while closing fails the test as
    // well.
    core_->FormClose();
    EXPECT_EQ(core_->Decoder, nullptr);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').constData();
}
