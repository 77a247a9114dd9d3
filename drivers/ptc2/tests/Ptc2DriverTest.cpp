/*
 * Runs the PTC2 driver against an emulated modem and compares what the driver reports, which lines
 * and frames reached the modem and which link messages came out. The port is opened first,
 * TermInit then sets up terminal mode, StartHostMode and LeaveHostMode switch to framed traffic
 * and back, and ClearState puts settings back. A fault is armed on the modem just before the step
 * it should disturb. Time limits are fractions of a day, so 3.0 / 86400 means three seconds.
 * Version parsing and the driver factory are tested without the emulated modem.
 */
#include "EmulatedPtc.h"
#include "PTC2Driver.h"

#include "DecoderList.h"
#include "ModemRoutines.h"
#include "TextUtils.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>

namespace {

using Fault = TEmulatedPtc::Fault;

// A driver over the emulated modem, its port open, with short terminal read pauses.
std::unique_ptr<TPTC2Control> MakeDriver(TEmulatedPtc& modem)
{
    auto driver = std::make_unique<TPTC2Control>(QByteArrayLiteral("PTC-IIusb"), modem);
    driver->TermQuietMs = 40;
    driver->PromptQuietMs = 20;
    driver->ShowLinkMessages = true;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function returning
    // void; a failed open is recorded and the driver is still returned.
    EXPECT_TRUE(driver->OpenPort(QByteArrayLiteral("COM7:38400"), 0, 0, 0));
    return driver;
}

QByteArrayList LinkMessages(TDecoder& driver)
{
    QByteArrayList lines;
    QByteArray text;
    int kind = 0;
    // Reads until the channel is empty and drops entries of other kinds. What has been read is
    // gone, so a second call returns just the messages that came in between.
    while (driver.ReadChannel(0, 31, text, kind))
        if (kind == rkLinkMessage)
            lines << text;
    return lines;
}

bool Ptc2DriverAnyContains(const QByteArrayList& lines, const char* text)
{
    for (const QByteArray& line : lines)
        if (line.contains(text))
            return true;
    return false;
}

class Ptc2Driver : public ::testing::Test
{
protected:
    void SetUp() override { driver = MakeDriver(modem); }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so the driver is shut down while the modem
        // still exists. A test may already have called ClearState, which makes this a second call.
        driver->ClearState();
        driver.reset();
    }
    // The leading :: is needed because this member hides the free function of the same name.
    QByteArrayList LinkMessages() { return ::LinkMessages(*driver); }

    // Declared before the driver so that it is destroyed after it; the driver works over this
    // object.
    TEmulatedPtc modem;
    std::unique_ptr<TPTC2Control> driver;
};

TEST(Ptc2DriverVersion, ModelFirmwareAndFeatures)
{
    // type is the configured modem type and text is the modem's answer; the remaining fields are
    // the expected parse. The same firmware, 3.1i, gives channel 253 support on a PTC-II but not
    // on a PTC-IIex, and DR-7800 2.30.20 reaches the same level as 3.8d, so features depend on
    // type and version together. An unreadable answer leaves model and version empty even though
    // the type is known.
    struct Case {
        const char* type;
        const char* text;
        const char* model;
        const char* version;
        int statusLevel;
        bool jhost5, trx253, faxInHost;
        const char* port1;
        const char* port2;
    } cases[] = {
        {"PTC-IIusb", "SCS PTC-IIusb Version 3.8d\r\n", "PTC-IIusb", "3.8d", 3, true, true, true, "DSP", ""},
        {"PTC-IIex", "PTC-IIex Firmware V.3.1i Level 3\r\n", "PTC-IIex", "3.1i", 1, false, false, false, "DSP", ""},
        {"PTC-II", "PTC-II Version 3.1i\r\nPacket Radio Port 1: SCS - HIGH SPEED\r\nPacket Radio Port 2: NO MODEM\r\n",
         "PTC-II", "3.1i", 1, false, true, false, "FSK", ""},
        {"PTC-IIpro", "PTC-IIpro Version 2.5\r\n", "PTC-IIpro", "2.5", 0, false, false, false, "", ""},
        {"DR-7800", "DR-7800 Version 2.30.20\r\n", "DR-7800", "2.30.20", 3, true, true, true, "DSP", ""},
        {"PTC-II", "garbled reply\r\n", "", "", 0, false, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TPTC2Version v = ParsePTC2Version(QByteArray(c.text), QByteArray(c.type));
        EXPECT_EQ(v.Model, QByteArray(c.model));
        EXPECT_EQ(v.Version, QByteArray(c.version));
        EXPECT_EQ(v.Features.StatusLevel, c.statusLevel);
        EXPECT_EQ(v.Features.Jhost5, c.jhost5);
        EXPECT_EQ(v.Features.TrxChannel253, c.trx253);
        EXPECT_EQ(v.Features.FaxInHost, c.faxInHost);
        EXPECT_EQ(v.RadioPort1Modem, QByteArray(c.port1));
        EXPECT_EQ(v.RadioPort2Modem, QByteArray(c.port2));
    }
    const TPTC2Version dr = ParsePTC2Version("DR-7800 Version 2.30.20\r\n", "DR-7800");
    EXPECT_TRUE(dr.Features.DrModemLog && dr.Features.Dr7800 && dr.P4Capable);
    EXPECT_TRUE(ParsePTC2Version("PTC-IIusb Version 3.8d Level-III\r\n", "PTC-IIusb").Level3);
}

TEST_F(Ptc2Driver, InitialisesConfiguresAndRestores)
{
    driver->RestoreSettings = true;
    driver->LockBaudRate = -1;
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    EXPECT_EQ(driver->Version.Model, QByteArrayLiteral("PTC-IIusb"));
    EXPECT_EQ(driver->FirmwareVersion, QByteArrayLiteral("3.8d"));
    EXPECT_EQ(driver->Version.RadioPort2Modem, QByteArrayLiteral("AFSK"));
    EXPECT_EQ(driver->ModemSerial, QByteArrayLiteral("0A1B2C3D"));
    EXPECT_TRUE(driver->StayInHost);  // 3.1i on a plain type
    EXPECT_EQ(modem.CurrentState(), TEmulatedPtc::State::Term4);
    // Already 4: not sent, not kept; 30: changed and kept; the old TR value kept with AM and PT.
    EXPECT_FALSE(modem.Sent("QRTC 4"));
    EXPECT_TRUE(modem.Sent("ESC 27"));
    EXPECT_TRUE(modem.Sent("TR 0"));
    // Taken before ClearState, while the list still holds the old values that are to be sent back.
    const QByteArrayList restore = driver->RestoreList.Strings();
    EXPECT_FALSE(Ptc2DriverAnyContains(restore, "QRTC"));
    EXPECT_TRUE(restore.contains("ESC 30"));
    EXPECT_TRUE(restore.contains("TR 1"));
    EXPECT_TRUE(restore.contains("TONES 4"));
    EXPECT_TRUE(restore.contains("TRX TY I 4800 A R"));
    // LockBaudRate -1 never changes SERB.
    for (const QByteArray& line : modem.Lines())
        EXPECT_FALSE(line.startsWith("SERB "));
    // Kept in a variable because reading empties the channel and two messages are looked for.
    const QByteArrayList messages = LinkMessages();
    EXPECT_TRUE(Ptc2DriverAnyContains(messages, "< Modem serial#: 0A1B2C3D >"));
    EXPECT_TRUE(Ptc2DriverAnyContains(messages, "< Firmware version: 3.8d >"));
    EXPECT_EQ(driver->LinkState.load(), lsIdle);

    // ESC was changed from 30 to 27 and TR from 1 to 0, so the old values must now appear among
    // the sent lines.
    driver->ClearState();
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_TRUE(modem.Sent("ESC 30"));
    EXPECT_TRUE(modem.Sent("TR 1"));
    EXPECT_TRUE(modem.Sent("T 0"));
    EXPECT_FALSE(modem.Sent("ST 0"));  // only without "Restore settings"
}

TEST(Ptc2DriverStart, FaultsAtStartUp)
{
    // An empty mustSend skips the check of sent lines. The last row expects failure with an empty
    // error text, so InitErrorText alone does not tell whether start-up worked.
    struct Case {
        const char* name;
        Fault fault;
        const char* command;
        bool initialised;
        const char* errorText;
        const char* mustSend;
    } cases[] = {
        {"silence", Fault::Silence, "", false, "No data received from modem", ""},
        {"left in host mode", Fault::StartInHost, "", true, "", "VER"},
        {"packet emulation", Fault::TncMode, "", true, "", "TNC 0"},
        {"PTCC refused", Fault::RefuseCommand, "PTCC", true, "", "TERM 4"},
        {"TERM 4 unanswered", Fault::MuteCommand, "TERM 4", false, "", "TERM 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEmulatedPtc modem;
        std::unique_ptr<TPTC2Control> driver = MakeDriver(modem);
        // Short poll and start limits, 0.2 and 0.5 seconds, keep the rows that end in a timeout
        // quick.
        driver->PollInterval = 0.2 / 86400;
        modem.Arm(c.fault, c.command);
        EXPECT_EQ(driver->TermInit(0.5 / 86400), c.initialised);
        EXPECT_EQ(driver->IsInitialized(), c.initialised);
        EXPECT_EQ(driver->InitErrorText, QByteArray(c.errorText));
        if (*c.mustSend) {
            EXPECT_TRUE(modem.Sent(c.mustSend));
        }
        // The expected bytes are the JHOST0 command frame: header AA AA, channel 1F (31), code C1,
        // length byte 05 for six characters, the text, then the CRC. A modem found in host mode is
        // thus brought back to terminal mode before VER is sent.
        if (c.fault == Fault::StartInHost) {
            EXPECT_TRUE(modem.Wire().contains(QByteArray::fromHex("aaaa1fc1054a484f53543054fa")));
        }
        // A refused PTCC query does not stop start-up; the value is marked as unknown with -1.
        if (c.fault == Fault::RefuseCommand) {
            EXPECT_EQ(driver->PTCCValue, -1);
        }
        // TNCModeLeft remembers that start-up took the modem out of packet emulation, and
        // ClearState uses it to send TNC 2.
        if (c.fault == Fault::TncMode) {
            EXPECT_TRUE(driver->TNCModeLeft);
            driver->ClearState();
            EXPECT_TRUE(modem.Sent("TNC 2"));
        }
    }
}

TEST_F(Ptc2Driver, RestartIsSentWhenAsked)
{
    driver->RestartModem = true;
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    EXPECT_TRUE(modem.Sent("RESTART"));
    EXPECT_TRUE(Ptc2DriverAnyContains(LinkMessages(), "< modem reset >"));
}

TEST_F(Ptc2Driver, HostModeCommandsDataAndBack)
{
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    // Cleared after TermInit, since the flag is found set once TermInit has run, and before host
    // mode starts, because this test goes on to leave it.
    driver->StayInHost = false;
    ASSERT_TRUE(driver->StartHostMode(3.0 / 86400));
    EXPECT_TRUE(driver->HostModeActive.load());
    EXPECT_TRUE(modem.Sent("JHOST5"));  // firmware 3.8d
    EXPECT_EQ(driver->BusyCount.load(), 0);

    driver->SendCommand(QByteArrayLiteral("\x1B" "TONES 4"));
    driver->SendData(QByteArrayLiteral("hello"));
    // Both items are queued, so the wait must end before the frame list is read.
    ASSERT_TRUE(driver->WaitForCommands(3.0 / 86400));
    // Entries read as channel, colon, content. The command given with a leading ESC arrives on
    // channel 31 with # in its place, and payload is marked with data:.
    const QByteArrayList frames = modem.HostCommands();
    EXPECT_TRUE(frames.contains("255:G"));
    EXPECT_TRUE(frames.contains("31:%M1"));
    EXPECT_TRUE(frames.contains("31:#TONES 4"));
    EXPECT_TRUE(frames.contains("31:data:hello"));
    EXPECT_TRUE(Ptc2DriverAnyContains(LinkMessages(), "<BreVant: host mode started>"));

    driver->LeaveHostMode();
    EXPECT_FALSE(driver->HostModeActive.load());
    EXPECT_TRUE(modem.HostCommands().contains("31:JHOST0"));
    EXPECT_EQ(modem.CurrentState(), TEmulatedPtc::State::Term4);
    EXPECT_TRUE(Ptc2DriverAnyContains(LinkMessages(), "<BreVant: host mode off>"));
    // Terminal commands work again.
    driver->SendCommand(QByteArrayLiteral("MYCALL"));
    EXPECT_TRUE(driver->WaitForCommands(3.0 / 86400));
    // The wait above can end before the emulated modem has recorded the line, so poll for up to
    // 100 times 10 ms, one second.
    for (int i = 0; i < 100 && !modem.Sent("MYCALL"); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(modem.Sent("MYCALL"));
}

TEST_F(Ptc2Driver, HostModeFaults)
{
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    driver->PollInterval = 0.5 / 86400;
    driver->SetCommandTimeout(1);

    modem.Arm(Fault::BadCrcOnce);
    driver->ChangeBusy(true);  // a window's own wait around the start
    ASSERT_TRUE(driver->StartHostMode(3.0 / 86400));
    // StartHostMode must give back just the busy count it took itself: the caller's 1 is still
    // there, neither cleared nor raised.
    EXPECT_EQ(driver->BusyCount.load(), 1);
    EXPECT_EQ(modem.HostCommands().count("255:G"), 2);  // sent again after the bad CRC
    driver->ChangeBusy(false);
    driver->LeaveHostMode();
    ASSERT_FALSE(driver->HostModeActive.load());

    modem.Arm(Fault::NoGReply);
    // A start that gets no answer to the G poll must undo itself: host mode off, busy count back
    // to 0 and no frame left waiting for a reply, which could otherwise disturb the next start.
    EXPECT_FALSE(driver->StartHostMode(3.0 / 86400));
    EXPECT_FALSE(driver->HostModeActive.load());
    EXPECT_EQ(driver->BusyCount.load(), 0);
    EXPECT_TRUE(driver->HostThread().Link().FrameInFlight().isEmpty());
    EXPECT_TRUE(Ptc2DriverAnyContains(LinkMessages(), "<BreVant: host mode startup failed>"));
}

TEST(Ptc2DriverFactory, CreatesTheFamily)
{
    InstallPTC2DriverCreator();
    for (const char* type : {"PTC-IIusb", "DR-7400", "PTC-IInet"}) {
        SCOPED_TRACE(type);
        QByteArray error;
        std::unique_ptr<TDecoder> driver = CreateDriver(QByteArray(type), error);
        ASSERT_TRUE(driver);
        EXPECT_NE(dynamic_cast<TPTC2Control*>(driver.get()), nullptr);
        EXPECT_EQ(driver->ModemType, QByteArray(type));
    }
    // The creator table outlives the test, so an empty creator replaces the installed one.
    InstallDriverCreator(TDriverFamily::PTC2, {});
}

}  // namespace
