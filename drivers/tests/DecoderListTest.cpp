/*
 * Runs the decoder list, driver configuration, driver shutdown, port listing and network probe
 * against fakes, so no modem or radio is needed. The fixture redirects settings, folders, clock,
 * server mode and port scan to values of its own and installs creators that build recording
 * drivers and radios. Acquiring a port then goes through the real list, while the fakes report
 * back through the shared call list, the freed counter and the pointer to the newest radio. SetUp
 * must install all this before a test acquires anything, and TearDown takes the creators out again
 * because they point into the fixture.
 */
#include "DriverTestSupport.h"

#include "DecoderList.h"
#include "DecoderSeams.h"

#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramClock.h"
#include "SettingsStores.h"

#include <QDir>
#include <QObject>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A radio thread that only records what the decoder list asks of it.
class TFakeRadio : public TRadioControl
{
public:
    // The call list belongs to the fixture and is held by reference, so the recorded order can
    // still be checked after the radio object is gone.
    explicit TFakeRadio(QByteArrayList& calls) : calls_(calls) {}
    void Resume() override { calls_ << "Resume"; }
    bool OpenRadioPort() override
    {
        // The port text goes into the record so that a test sees the complete settings string that
        // was in force at the moment of opening.
        calls_ << "Open " + RadioPort;
        return true;
    }
    void CloseRadioPort() override { calls_ << "Close"; }
    void ClearCommands() override { calls_ << "Clear"; }
    // Answers true as many times as PendingPolls says, then false: with 2 the answers are true,
    // true, false. The counter goes on below zero, where the answer stays false.
    bool IsCommandPending() override { return PendingPolls-- > 0; }
    bool Stop() override
    {
        calls_ << "Stop";
        return StopResult;
    }
    int PendingPolls = 0;
    // Set to false to play a thread that does not end in time; the list then gives up on the
    // object, and the test has to delete it.
    bool StopResult = true;

private:
    QByteArrayList& calls_;
};

// A driver that tells when it is freed.
class TListDecoder : public TFakeDecoder
{
public:
    // The counter is a reference to the fixture's, since the destructor's increment has to be
    // readable after the driver itself has gone.
    TListDecoder(const QByteArray& type, int& freed) : TFakeDecoder(type), freed_(freed) {}
    ~TListDecoder() override { ++freed_; }

private:
    int& freed_;
};

// A file that cannot be opened reads as empty, so a missing file fails a comparison with expected
// text but cannot be told from an empty one.
QByteArray ReadAll(const QByteArray& fileName)
{
    QFile file(QString::fromUtf8(fileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DecoderListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The trailing slash is needed because file names are simply appended to this path.
        root_ = dir_.path().toUtf8() + '/';
        capture_ = root_ + "Capture/";
        QDir().mkpath(QString::fromUtf8(capture_));
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        // Kept because CommonRootPath is global: TearDown puts it back so that later tests do not
        // look in this test's temporary folder.
        savedCommonRoot_ = CommonRootPath;
        CommonRootPath = root_;
        // The lambdas read the fixture's members when they are called, not here, so a test may
        // change serverMode_ or scanned_ after SetUp and the next call sees it.
        TDecoderSeams seams;
        seams.CaptureFolder = [this] { return capture_; };
        seams.ServerMode = [this] { return serverMode_; };
        seams.GetComPortLists = [this](QByteArrayList& ports, QByteArrayList*) { ports = scanned_; };
        seams.StartComPortScan = [this] { ++scanStarts_; };
        seams_ = std::make_unique<ScopedDecoderSeams>(seams);
        // Three families get a fake. AGW-PE gets none here, and RefusalsWithTheirMessages expects
        // its driver to be unavailable.
        for (TDriverFamily family : {TDriverFamily::PTC2, TDriverFamily::KAM, TDriverFamily::PK232}) {
            InstallDriverCreator(family, [this](const QByteArray& type) {
                return std::make_unique<TListDecoder>(type, freed_);
            });
        }
        InstallRadioControlCreator([this] {
            auto radio = std::make_unique<TFakeRadio>(calls_);
            // The plain pointer is taken before ownership passes to the caller. A later
            // acquisition that creates a radio overwrites it, so a test that needs the earlier one
            // must copy it first.
            lastRadio_ = radio.get();
            return radio;
        });
        ASSERT_TRUE(peer_.Listen());
        ASSERT_TRUE(other_.Listen());
    }
    void TearDown() override
    {
        // An empty creator replaces the lambda that captured this fixture; left installed, it
        // would point to a destroyed object in the next test.
        for (TDriverFamily family : {TDriverFamily::PTC2, TDriverFamily::KAM, TDriverFamily::PK232})
            InstallDriverCreator(family, {});
        InstallRadioControlCreator({});
        CommonRootPath = savedCommonRoot_;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray capture_;
    QByteArray savedCommonRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedDecoderSeams> seams_;
    TLogCapture log_;
    // The whole part counts days and the fraction is the time of day, .5 being noon. The dated
    // file names and the closing line of the modem log depend on this fixed value.
    ScopedTestClock clock_{45000.5};  // 2023/03/15 12:00
    bool serverMode_ = false;
    QByteArrayList scanned_;
    int scanStarts_ = 0;
    int freed_ = 0;
    QByteArrayList calls_;
    TFakeRadio* lastRadio_ = nullptr;
    TTcpPeer peer_;
    TTcpPeer other_;
    // Plain objects are enough, because a window serves here just as an identity by which the list
    // tells its users apart.
    QObject windowA_, windowB_, windowC_;
    // Declared last so that it is destroyed first: drivers and radios it still holds write to
    // freed_ and calls_ through references, and those members must still exist then.
    TDecoderList list_;
};

}  // namespace

TEST(DecoderListUsage, UsageTextAndFactory)
{
    struct TCase {
        quint32 usage;
        const char* text;
    };
    // Both 8 and 0x10 read as Pactor, 0x1000 as Packet and 0x8000 as NMEA. A flag without a name,
    // such as 4, gives the same empty text as no flags.
    const TCase cases[] = {
        {8 | 0x8000, " for Pactor and NMEA"},
        {0x10 | 0x1000 | 0x4000 | 0x2000, " for Pactor and Packet and Spectrum and Wefax"},
        {0x1000, " for Packet"},
        {4, ""},
        {0, ""},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.usage);
        EXPECT_EQ(DecoderUsageText(item.usage), item.text);
    }

    QByteArray error;
    EXPECT_EQ(CreateDriver("none", error), nullptr);
    EXPECT_EQ(error, "No modem is selected");
    EXPECT_EQ(CreateDriver("Bogus", error), nullptr);
    EXPECT_EQ(error, "Bogus is not a valid modem type");
    EXPECT_EQ(CreateDriver("KAM*", error), nullptr);  // "*" is part of a name, not a wild card
    EXPECT_EQ(error, "KAM* is not a valid modem type");
    TDriverFamily family;
    // The assertion also guards the next line, as family has no value until a lookup succeeds.
    ASSERT_TRUE(DriverFamilyOfType("dr-7400", family));
    EXPECT_EQ(family, TDriverFamily::PTC2);
    ASSERT_TRUE(DriverFamilyOfType("Local-Loop", family));
    EXPECT_EQ(family, TDriverFamily::LocalLoop);
}

TEST_F(DecoderListTest, SharedAmongWindowsAndClosedByLastRelease)
{
    const QByteArray port = peer_.Description();
    QByteArray error;
    TDecoder* first = list_.AcquireDecoder(&windowA_, port, false, false, error, 8, "Hardware", "PTC-IIusb");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(first->IsPortOpen());
    EXPECT_EQ(first->ModemType, "PTC-IIusb");
    // The type differs from the first one just in case and still counts as the same modem. Usage
    // 0x4000 does not overlap the first window's 8, so the driver is shared and the combined usage
    // becomes 0x4008.
    TDecoder* second = list_.AcquireDecoder(&windowB_, port, false, false, error, 0x4000, "Hardware", "ptc-iiusb");
    EXPECT_EQ(second, first);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(list_.Count(), 1);
    TDecoderEntry* entry = list_.FindEntry(port);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Users.size(), 2u);
    EXPECT_EQ(EntryUsage(*entry), 0x4008u);
    EXPECT_EQ(list_.FindRadioThread(port), lastRadio_);
    EXPECT_EQ(lastRadio_->Driver, first);
    EXPECT_EQ(calls_, QByteArrayList{"Resume"});  // the shared driver is configured once

    // Releases that leave a user keep the modem open.
    list_.ReleaseDecoder(&windowA_, port, 0);
    // Usage 0 on the line before gave up all that windowA_ held. The next three change nothing:
    // windowC_ is not a user, the other port has no entry, and windowB_ does not hold 0x1000.
    list_.ReleaseDecoder(&windowC_, port, 0);
    list_.ReleaseDecoder(&windowB_, other_.Description(), 0);
    list_.ReleaseDecoder(&windowB_, port, 0x1000);
    ASSERT_EQ(list_.Count(), 1);
    EXPECT_EQ(entry->Users.size(), 1u);
    EXPECT_EQ(EntryUsage(*entry), 0x4000u);
    EXPECT_EQ(freed_, 0);

    // Gives two busy answers, so the last release meets a radio that still reports a pending
    // command.
    lastRadio_->PendingPolls = 2;
    // Dropping the user's last flag removes the user, and with it the entry. The entry and driver
    // pointers are dead from here on, so the checks read the list, the counter and the recorded
    // calls.
    list_.ReleaseDecoder(&windowB_, port, 0x4000);
    EXPECT_EQ(list_.Count(), 0);
    EXPECT_EQ(list_.FindEntry(port), nullptr);
    EXPECT_EQ(freed_, 1);
    EXPECT_EQ(calls_, (QByteArrayList{"Resume", "Clear", "Close", "Stop"}));
}

TEST_F(DecoderListTest, RefusalsWithTheirMessages)
{
    const QByteArray port = peer_.Description();
    QByteArray error;
    TDecoder* driver = list_.AcquireDecoder(&windowA_, port, false, false, error, 8, "Hardware", "PTC-IIusb");
    ASSERT_NE(driver, nullptr);

    struct TCase {
        const QObject* window;
        quint32 usage;
        const char* type;
        bool granted;
        QByteArray error;
    };
    // The rows run in order on the same entry and build on each other. The second raises windowA_
    // from 8 to 0x8008, which is why the fourth message names NMEA as well. The fifth asks for a
    // free usage and fails on the modem type alone; the last asks for the same usage with the
    // right type and gets the driver.
    const TCase cases[] = {
        {&windowB_, 8, "PTC-IIusb", false, port + " is already in use for Pactor"},
        {&windowA_, 0x8000, "PTC-IIusb", true, QByteArray()},  // a new flag joins the window's user
        {&windowA_, 8, "PTC-IIusb", false, port + " is already in use for Pactor"},
        {&windowB_, 0x8010, "PTC-IIusb", false, port + " is already in use for Pactor and NMEA"},
        {&windowC_, 0x1000, "KAM", false, "Conflicting modem types for " + port},
        {&windowC_, 0x1000, "PTC-IIusb", true, QByteArray()},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.error.constData());
        TDecoder* result = list_.AcquireDecoder(item.window, port, false, false, error, item.usage, "Hardware",
                                                item.type);
        EXPECT_EQ(result, item.granted ? driver : nullptr);
        // The error variable is carried from row to row, so the empty text expected after a grant
        // shows that a successful call clears the previous refusal.
        EXPECT_EQ(error, item.error);
    }
    ASSERT_EQ(list_.Count(), 1);
    const TDecoderEntry* entry = list_.Entry(0);
    ASSERT_EQ(entry->Users.size(), 2u);
    EXPECT_EQ(entry->Users[0]->Usage, 0x8008u);
    EXPECT_EQ(entry->Users[1]->Usage, 0x1000u);

    const QByteArray elsewhere = other_.Description();
    EXPECT_EQ(list_.AcquireDecoder(&windowA_, elsewhere, false, false, error, 8, "Hardware", "None"), nullptr);
    EXPECT_EQ(error, "No modem is selected");
    EXPECT_EQ(list_.AcquireDecoder(&windowA_, elsewhere, false, false, error, 8, "Hardware", "AGW-PE"), nullptr);
    EXPECT_EQ(error, "AGW-PE driver is not available");
    // A driver that could not be created leaves no entry behind, so the port remains free for
    // another try.
    EXPECT_EQ(list_.Count(), 1);
}

TEST_F(DecoderListTest, PortThatFailsStillHandsOutTheDriver)
{
    QByteArray dead;
    {
        // Listening yields a real port number; once the peer goes out of scope nothing listens
        // there, and connecting to it fails.
        TTcpPeer gone;
        ASSERT_TRUE(gone.Listen());
        dead = gone.Description();
    }
    QByteArray error;
    // A port that will not open is not a refusal: the caller gets the driver together with an
    // error text and is counted as a user, so it must still release the port. The two true
    // arguments come out as FlowOptions 3.
    TDecoder* driver = list_.AcquireDecoder(&windowA_, dead, true, true, error, 8, QByteArray(), "KAM");
    ASSERT_NE(driver, nullptr);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(error, driver->PortErrorText);
    EXPECT_EQ(driver->Port.FlowOptions, 3);
    EXPECT_EQ(list_.Count(), 1);
    EXPECT_TRUE(calls_.isEmpty());  // no section: the radio thread is never resumed
    list_.ReleaseDecoder(&windowA_, dead, 0);
    EXPECT_EQ(list_.Count(), 0);
    EXPECT_EQ(freed_, 1);
}

TEST_F(DecoderListTest, RadioThreadThatDoesNotStopIsLoggedAndKept)
{
    const QByteArray port = peer_.Description();
    QByteArray error;
    ASSERT_NE(list_.AcquireDecoder(&windowA_, port, false, false, error, 8, "Hardware", "KAM"), nullptr);
    TFakeRadio* radio = lastRadio_;
    // The driver is freed and the entry removed even so; just the radio object is left, since a
    // thread that is still running could be using it.
    radio->StopResult = false;
    list_.ReleaseDecoder(&windowA_, port, 8);
    EXPECT_EQ(list_.Count(), 0);
    EXPECT_EQ(freed_, 1);
    EXPECT_EQ(log_.Count("Timeout by DecoderManager stopping RadioControlThread"), 1);
    delete radio;  // the list left it alone
}

TEST_F(DecoderListTest, ConfigurationFromTheWindowSection)
{
    const QByteArray section = "HF Terminal-1";
    // Given in seconds but held by the driver as a fraction of a day, 5 / 86400, which is why the
    // check below multiplies by 86400.
    CommonIni->WriteInteger(section, "PTC-IIusb Timeout", 5);
    CommonIni->WriteInteger(section, "PTC-IIusb TxDelay", 40);
    CommonIni->WriteString(section, "RadioType", "Icom-M802");
    CommonIni->WriteInteger(section, "Control Mode", 1);
    CommonIni->WriteString(section, "RadioPort", "COM3");
    CommonIni->WriteInteger(section, "Radio Mode", 4);
    CommonIni->WriteBool("Display", "ShowLinkMessages", true);
    // The text is split at the semicolons, the blanks around a command are trimmed and the empty
    // piece after the last semicolon is dropped, leaving two commands.
    CommonIni->WriteString("Hardware", "PTC-IIusb Startup Commands", " MYCALL X ; LISTEN 1 ;");
    // Shutdown commands come from a text file in the common root, one command to a line, named
    // after the modem type.
    ASSERT_TRUE(WriteStringToFile(root_ + "PTC-IIusb Shutdown.txt", "QUIT\r\nEXIT\r\n", false));

    QByteArray error;
    TDecoder* driver =
        list_.AcquireDecoder(&windowA_, peer_.Description(), false, false, error, 8, section, "PTC-IIusb");
    ASSERT_NE(driver, nullptr);
    TFakeRadio* radio = lastRadio_;
    EXPECT_DOUBLE_EQ(driver->CommandTimeout * 86400, 5.0);
    EXPECT_EQ(driver->TxDelay, 40);
    // No setting was written for this delay, nor for the CW speed, centre tone or host delay, so
    // these checks pin the defaults.
    EXPECT_EQ(driver->CSDelay, 25);
    EXPECT_EQ(driver->CWIDSpeed, 20);
    EXPECT_EQ(driver->CenterTone.load(), 2100);
    EXPECT_EQ(driver->FSKAmplitudeTable, "250");  // the radio type's defaults
    EXPECT_EQ(driver->PSKAmplitudeTable, "330");
    EXPECT_EQ(driver->RadioMode, 4);
    EXPECT_EQ(driver->LockBaudRate, -1);
    EXPECT_TRUE(driver->StayInHost);
    EXPECT_TRUE(driver->ShowLinkMessages);
    EXPECT_FALSE(driver->IgnoreCTS);
    EXPECT_EQ(driver->HostDelay, 10);
    EXPECT_EQ(driver->StartupCommands.Strings(), (QByteArrayList{"MYCALL X", "LISTEN 1"}));
    EXPECT_EQ(driver->ShutdownCommands.Strings(), (QByteArrayList{"QUIT", "EXIT"}));
    EXPECT_EQ(radio->RadioType, "Icom-M802");
    // The setting held just COM3; the line parameters were added during configuration.
    EXPECT_EQ(radio->RadioPort, "COM3:4800,N,8,1");
    EXPECT_EQ(radio->RadioMode, 4);
    EXPECT_EQ(radio->Retries, 3);
    EXPECT_TRUE(radio->TuneEnabled);
    EXPECT_FALSE(radio->LockDial);
    EXPECT_EQ(radio->MarineModeWords[2], "J3E");
    EXPECT_EQ(calls_, (QByteArrayList{"Resume", "Open COM3:4800,N,8,1"}));

    // A KAM with a T-Bus radio behind the modem, on a server station.
    serverMode_ = true;
    // Written under Hardware, the section named in the next acquisition, so the first window's
    // section keeps its own radio settings.
    CommonIni->WriteString("Hardware", "RadioType", "T-Bus");
    CommonIni->WriteInteger("Hardware", "Control Mode", 2);
    CommonIni->WriteString("Hardware", "RadioPort", "COM4:9600");
    // A different port makes a second entry with its own driver and radio, and lastRadio_ now
    // points to the new radio while the local variable still holds the first.
    driver = list_.AcquireDecoder(&windowB_, other_.Description(), false, false, error, 0x1000, "Hardware", "KAM");
    ASSERT_NE(driver, nullptr);
    // The 9600 in the setting does not survive: for this radio type the port text is rebuilt with
    // 2400,o,8,1.
    EXPECT_EQ(lastRadio_->RadioPort, "COM4:2400,o,8,1");
    EXPECT_EQ(lastRadio_->Retries, 1);
    EXPECT_FALSE(lastRadio_->TuneEnabled);
    EXPECT_FALSE(driver->StayInHost);
    EXPECT_EQ(driver->LockBaudRate, 1);
    EXPECT_EQ(driver->FSKAmplitudeTable, "330");
    EXPECT_EQ(calls_.count("Resume"), 2);
    // The three are Resume and Open from the first modem and Resume from this one.
    EXPECT_EQ(calls_.size(), 3);  // control mode 2 opens no radio port
}

TEST_F(DecoderListTest, DefaultsByModemTypeWithoutRadio)
{
    struct TCase {
        const char* type;
        int centerTone;
        bool ignoreCts;
    };
    // The centre tone depends on the exact spelling: PK-232 gets 2210 but pk-232 falls back to
    // 2100, unlike the modem type comparison in the list, which ignores case.
    const TCase cases[] = {
        {"PK-232", 2210, false},   {"pk-232", 2100, false},    {"PK-900", 2210, false},
        {"MFJ-1278B", 2210, false}, {"LocalLoop", 2100, true}, {"PTC-IIusb", 2100, false},
    };
    // LocalLoop is still expected to ignore CTS, so this stored false must not win over the modem
    // type.
    CommonIni->WriteBool("Hardware", "LocalLoop Ignore CTS", false);
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.type);
        TDecoderEntry entry;
        // The entry is built by hand and has no radio thread, so configuration has to cope with
        // one that is absent.
        entry.Decoder = std::make_unique<TFakeDecoder>(item.type);
        entry.ModemType = item.type;
        ConfigureEntry(entry, "Hardware");
        EXPECT_EQ(entry.Decoder->CenterTone.load(), item.centerTone);
        EXPECT_EQ(entry.Decoder->IgnoreCTS, item.ignoreCts);
        EXPECT_TRUE(entry.Decoder->StayInHost);
        EXPECT_EQ(entry.Decoder->FSKAmplitudeTable, "330");
        EXPECT_EQ(entry.Decoder->PSKAmplitudeTable, "440");
        EXPECT_FALSE(entry.Decoder->Closing.load());
    }
}

TEST_F(DecoderListTest, ShutdownWritesModemLogAndCapture)
{
    struct TCase {
        const char* port;
        const char* file;
    };
    // COM names, a numeric address, localhost and the last part of a device path go into the file
    // name as written. Other names, such as modem.lan or T8000, share the plain ModemLog file.
    const TCase names[] = {
        {"COM4", "Modem Log (COM4) 20230315.txt"},
        {"com12", "Modem Log (com12) 20230315.txt"},
        {"192.168.1.5", "Modem Log (192.168.1.5) 20230315.txt"},
        {"localhost", "Modem Log (localhost) 20230315.txt"},
        {"/dev/ttyUSB0", "Modem Log (ttyUSB0) 20230315.txt"},
        {"modem.lan", "ModemLog 20230315.txt"},
        {"T8000", "ModemLog 20230315.txt"},
    };
    for (const TCase& item : names) {
        SCOPED_TRACE(item.port);
        EXPECT_EQ(ModemLogFileName(item.port, ProgramNow()), item.file);
    }

    TDecoderEntry entry;
    auto owned = std::make_unique<TFakeDecoder>("PTC-IIusb");
    // Remains usable after the move because the entry keeps the driver alive; ShutdownDriver does
    // not free it, and the test calls it three times on the same entry.
    TFakeDecoder* driver = owned.get();
    entry.Decoder = std::move(owned);
    entry.PortName = "COM4";
    driver->Port.SetPortName("COM4");
    driver->Port.CaptureOn = true;
    driver->Port.CaptureLines.Add("cap 1");
    driver->EnsureModemLogLines().Add("modem line");
    ShutdownDriver(entry);
    EXPECT_TRUE(driver->Closing.load());
    EXPECT_EQ(driver->ClearStateCalls, 1);
    EXPECT_EQ(ReadAll(capture_ + "Modem Log (COM4) 20230315.txt"),
              "modem line\r\n2023/03/15 12:00:00 -----modem driver closed-----\r\n");
    EXPECT_EQ(ReadAll(capture_ + "Capture COM4 20230315.txt"), "cap 1\r\n");
    // The written lines must leave the buffer, or the next shutdown would append cap 1 a second
    // time.
    EXPECT_EQ(driver->Port.CaptureLines.Count(), 0);

    // Without a line limit captures are appended; with one the file is rewritten.
    driver->Port.CaptureLines.Add("cap 2");
    // With the log disabled neither the waiting line nor another closing line is written, so the
    // file stays as the first shutdown left it.
    driver->DisableModemLog = true;
    driver->EnsureModemLogLines().Add("not saved");
    ShutdownDriver(entry);
    EXPECT_EQ(ReadAll(capture_ + "Capture COM4 20230315.txt"), "cap 1\r\ncap 2\r\n");
    EXPECT_EQ(ReadAll(capture_ + "Modem Log (COM4) 20230315.txt"),
              "modem line\r\n2023/03/15 12:00:00 -----modem driver closed-----\r\n");
    // Starts from the seams in force, so the capture folder set by the fixture still applies and
    // the line limit alone differs.
    TDecoderSeams limited = DecoderSeams();
    limited.ComCaptureMaxLines = 2;
    ScopedDecoderSeams scoped(limited);
    // Three lines against a limit of two: the oldest, cap 3, is dropped, and the rewrite also
    // removes cap 1 and cap 2 from the file.
    for (const char* line : {"cap 3", "cap 4", "cap 5"})
        driver->Port.CaptureLines.Add(line);
    ShutdownDriver(entry);
    EXPECT_EQ(ReadAll(capture_ + "Capture COM4 20230315.txt"), "cap 4\r\ncap 5\r\n");
}

TEST_F(DecoderListTest, ModemPortsFromSettingsAndScan)
{
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    CommonIni->WriteString("Hardware", "PTC-IIusb Port", "COM10:57600");
    CommonIni->WriteInteger("HF Server", "Channel Count", 3);
    CommonIni->WriteString("HF Terminal-1", "DecoderType", "KAM");
    // The same port as under Hardware, so it may appear just once in the result.
    CommonIni->WriteString("HF Terminal-1", "KAM Port", "COM10:57600");
    CommonIni->WriteString("HF Terminal-2", "DecoderType", "PK-232");
    CommonIni->WriteString("HF Terminal-2", "PK-232 Port", "COM5:9600");
    // The scan gives bare names while the settings carry a speed. com10 has to match COM10:57600
    // despite its case and the missing speed, so it is not listed twice.
    scanned_ = {"COM1", "com10", "COM7"};

    EXPECT_EQ(ListModemPorts(false), (QByteArrayList{"COM10:57600", "COM5:9600"}));
    EXPECT_EQ(scanStarts_, 0);
    // COM1 is not among the listed COM10 port.
    EXPECT_EQ(ListModemPorts(true), (QByteArrayList{"COM10:57600", "COM5:9600", "COM1", "COM7"}));
    EXPECT_EQ(scanStarts_, 1);
}

TEST(DecoderListNetwork, NetworkModemProbe)
{
    struct TCase {
        QByteArray reply;
        bool answers;
        QByteArray expected;
    };
    // Lengths are given because the data contains a zero byte, at which a plain literal would end.
    // The port stands at offsets 20 and 21, after 6 header bytes and 14 of filling, high byte
    // first: 0x1F90 is 8080. The two letters behind it show that extra bytes do no harm.
    QByteArray good = QByteArray("PT2N\x00\x01", 6) + QByteArray(14, 'x') + QByteArray("\x1F\x90", 2) + "yz";
    QByteArray second = good;
    // The byte at offset 5 decides whether a reply counts: 1 and 2 are accepted, 3 is turned down
    // with an empty result.
    second[5] = 2;
    QByteArray other = good;
    other[5] = 3;
    const TCase cases[] = {
        {good, true, "127.0.0.1:8080"},
        {second, true, "127.0.0.1:8080"},
        {other, true, QByteArray()},
        {good.left(21), true, QByteArray()},  // too short to carry the port
        {QByteArray(), false, QByteArray()},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.reply.toHex().constData());
        // The responder lives in its own thread: the probe blocks this one.
        std::atomic<quint16> responderPort{0};
        QByteArray probe;
        std::thread thread([&] {
            QUdpSocket responder;
            // Port 0 lets the system pick a free one, which is then handed to the test thread
            // through the atomic.
            if (!responder.bind(QHostAddress(QHostAddress::LocalHost), 0))
                return;
            responderPort = responder.localPort();
            if (!responder.waitForReadyRead(2000))
                return;
            QHostAddress sender;
            quint16 senderPort = 0;
            // The buffer is made larger than the expected request and then cut to the number of
            // bytes read, so a request that is too long shows up in the comparison.
            probe.resize(64);
            probe.resize(responder.readDatagram(probe.data(), probe.size(), &sender, &senderPort));
            if (item.answers)
                responder.writeDatagram(item.reply, sender, senderPort);
        });
        // Zero means not bound yet. The wait ends after about 200 times 5 ms, one second, so a
        // failed bind cannot hang the test.
        for (int wait = 0; wait < 200 && responderPort.load() == 0; ++wait)
            QThread::msleep(5);
        const QByteArray result = DiscoverNetworkModem("127.0.0.1", responderPort.load(), 500);
        // The responder writes probe without a lock, so the thread must have ended before the
        // request is read here.
        thread.join();
        EXPECT_EQ(probe, QByteArray("PT2N\x00\x01", 6));
        EXPECT_EQ(result, item.expected);
    }
}
