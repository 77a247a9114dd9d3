/*
 * Checks the functions that read port descriptions: serial ports such as COM1:9600,N,8,1, device
 * paths, and network ports written as a number, with a T or U prefix, or after a host. Nearly all
 * tests are tables of input and expected text, run through two small helpers or a local loop. They
 * cover classifying a description, splitting it, filling in missing settings, and mapping COM
 * names to Linux devices and back. The rest checks capture text, capture file names and host
 * lookup, with the clock fixed where a date is part of the result.
 */
#include "PortDescription.h"
#include "ProgramClock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TFlagCase
{
    const char* Text;
    bool Expected;
};

// The routine is a plain function pointer, so functions and lambdas without captures fit. The
// input text is traced, so a failure names the table row.
void CheckFlags(bool (*routine)(const QByteArray&), std::initializer_list<TFlagCase> cases)
{
    for (const TFlagCase& item : cases) {
        SCOPED_TRACE(item.Text);
        EXPECT_EQ(routine(QByteArray(item.Text)), item.Expected);
    }
}

// Plain C strings end at the first NUL, so inputs that contain a zero byte cannot go through this
// table and need a QByteArray with an explicit length.
struct TTextCase
{
    const char* Input;
    const char* Expected;
};

void CheckTexts(QByteArray (*routine)(const QByteArray&), std::initializer_list<TTextCase> cases)
{
    for (const TTextCase& item : cases) {
        SCOPED_TRACE(item.Input);
        EXPECT_EQ(routine(QByteArray(item.Input)), QByteArray(item.Expected));
    }
}

}  // namespace

TEST(PortDescriptionNames, ComAndAddressTests)
{
    // Numbers 1 to 254 count, in either letter case, and whatever follows ':' or ';' is ignored. A
    // path needs more than the bare slash.
    CheckFlags(IsComPortName, {{"COM1", true},
                               {"COM254", true},
                               {"com3", true},
                               {"COM3:9600,N,8,1", true},
                               {"COM12;x", true},
                               {"COM0", false},
                               {"COM255", false},
                               {"COM", false},
                               {"COMX", false},
                               {"/dev/ttyUSB0:57600,N,8,1", true},
                               {"/", false},
                               {"192.168.1.2:23", false},
                               {"", false}});
    CheckFlags(IsIpAddress, {{"192.168.1.20", true},
                             {"192.168.1.300", false},
                             {"192.168.1", false},
                             {"1.2.3.4.999", true},  // a fifth part is not examined
                             {"1..3.4", false},
                             {"a.b.c.d", false},
                             {"localhost", false}});
    CheckFlags(IsLocalOrIpAddress, {{"local", true}, {"LocalHost", true}, {"10.0.0.1", true}, {"myhost", false}});
    // A host counts just when it is an IPv4 address or a local name, so myhost:23 is no network
    // port. It is no serial port either, as the next table shows, so callers cannot take "not
    // network" to mean serial.
    CheckFlags(IsNetworkPortName, {{"10110", true},
                                   {"T2000", true},
                                   {"u10110", true},
                                   {"192.168.1.20:23", true},
                                   {"192.168.1.20:T23", true},
                                   {"localhost:U10110", true},
                                   {"myhost:23", false},
                                   {"COM1:9600,N,8,1", false},
                                   {"T", false},
                                   {"192.168.1.20:X", false}});
    CheckFlags(IsSerialPortName, {{"COM1:9600,N,8,1", true},
                                  {"\\\\.\\COM12", true},
                                  {"//./com3", true},
                                  {"/dev/ttyUSB0:4800,N,8,1", true},
                                  {"10110", false},
                                  {"T23", false},
                                  {"192.168.1.20:23", false},
                                  {"myhost:23", false}});
}

TEST(PortDescriptionNames, DescribeAndSplit)
{
    CheckTexts(DescribePortName, {{"10110", "UDP broadcast port 10110"},
                                  {"U10110", "UDP broadcast port 10110"},
                                  {"t2000", "Local computer TCP port 2000"},
                                  {"192.168.1.20:23", "192.168.1.20 TCP port 23"},
                                  {"192.168.1.20:T23", "192.168.1.20 TCP port 23"},
                                  {"localhost:U10110", "localhost UDP port 10110"},
                                  {"COM1:9600,N,8,1", ""},
                                  {"myhost:23", ""}});
    // The Windows device prefix is dropped only at the very start, in both slash styles, and the
    // name ends at the first colon.
    CheckTexts(PortNameFromSpec, {{"COM1:57600,N,8,1", "COM1"},
                                  {"\\\\.\\COM12:9600", "COM12"},
                                  {"//./COM3", "COM3"},
                                  {"x//./COM3", "x//./COM3"},
                                  {"192.168.1.20:T23", "192.168.1.20"},
                                  {"/dev/ttyUSB0:4800,N,8,1", "/dev/ttyUSB0"}});
    // The settings are all that follows the first colon, so h:T23:x keeps T23:x. Without a colon
    // the whole text is returned.
    CheckTexts(PortSettingsFromSpec, {{"COM1:57600,N,8,1", "57600,N,8,1"}, {"10110", "10110"}, {"h:T23:x", "T23:x"}});
    // The settings stay in the key for serial ports and IP addresses, but another host name is cut
    // down to the name.
    CheckTexts(PortKeyFromSpec, {{"192.168.1.20:T23", "192.168.1.20:T23"},
                                 {"10110", "10110"},
                                 {"myhost:T23", "myhost"},
                                 {"COM1:9600,N,8,1", "COM1:9600,N,8,1"}});
    // A network port in front of the serial fields is skipped, so h:T23:9600,N,8,1 still gives
    // 9600.
    CheckTexts(BaudTextFromSpec, {{"COM1:57600,N,8,1", "57600"}, {"h:T23:9600,N,8,1", "9600"}, {"COM1", ""}});
    EXPECT_EQ(BaudRateFromSpec("COM1:4800,N,8,1"), 4800);
    // Text that is no number gives 0, so callers must treat 0 as "no baud rate".
    EXPECT_EQ(BaudRateFromSpec("COM1:fast,N,8,1"), 0);
}

TEST(PortDescriptionNames, FillDefaults)
{
    const QByteArray modem = "COM1:57600,N,8,1";
    // Each empty or absent field is taken from the modem's description: COM2:,E,,2 keeps parity E
    // and stop bits 2 and gets 57600 and 8. A fifth field is dropped, and an empty description
    // becomes the modem's own.
    const TTextCase cases[] = {
        {"COM3:9600", "COM3:9600,N,8,1"},
        {"COM3", "COM3:57600,N,8,1"},
        {"", "COM1:57600,N,8,1"},
        {"COM2:,E,,2", "COM2:57600,E,8,2"},
        {"COM2:9600,N,8,1,x", "COM2:9600,N,8,1"},
        {"/dev/ttyUSB0:4800", "/dev/ttyUSB0:4800,N,8,1"},
        {"192.168.1.20:23", "192.168.1.20:23"},
        {"10110", "10110"},
        // Host names and T/U forms carry a network port, never serial fields.
        {"myhost:T23", "myhost:T23"},
        {"T2000", "T2000"},
    };
    for (const TTextCase& item : cases) {
        SCOPED_TRACE(item.Input);
        // The function edits its argument in place, so each case needs a copy.
        QByteArray description = item.Input;
        FillPortSettingsDefaults(description, modem);
        EXPECT_EQ(description, QByteArray(item.Expected));
    }
}

TEST(PortDescriptionNames, ComDeviceRule)
{
    // COM numbers map in blocks of 32: 1 to 32 are ttyS, 33 to 64 ttyUSB, 65 to 96 ttyACM and 97
    // to 128 rfcomm. COM128 is thus rfcomm31, and numbers outside these blocks give an empty path.
    CheckTexts(ComDevicePath, {{"COM1", "/dev/ttyS0"},
                               {"com32", "/dev/ttyS31"},
                               {"COM33:9600,N,8,1", "/dev/ttyUSB0"},
                               {"\\\\.\\COM65", "/dev/ttyACM0"},
                               {"COM128", "/dev/rfcomm31"},
                               {"COM129", ""},
                               {"COM0", ""},
                               {"/dev/ttyAMA0:115200,N,8,1", "/dev/ttyAMA0"},
                               {"T23", ""}});
    // The way back: ttyUSB3 is 33 + 3, COM36. A device number above 31 or with a leading zero has
    // no COM name, and its path is returned unchanged.
    CheckTexts(ComNameForDevice, {{"/dev/ttyS0", "COM1"},
                                  {"/dev/ttyUSB3", "COM36"},
                                  {"/dev/ttyACM31", "COM96"},
                                  {"/dev/ttyUSB32", "/dev/ttyUSB32"},
                                  {"/dev/ttyUSB01", "/dev/ttyUSB01"},
                                  {"/dev/ttyAMA0", "/dev/ttyAMA0"}});
    // Runs through all four blocks, so an error of one at a block edge would show up as a name
    // that does not return to itself.
    for (int n = 1; n <= 128; ++n) {
        const QByteArray name = "COM" + QByteArray::number(n);
        EXPECT_EQ(ComNameForDevice(ComDevicePath(name)), name);
    }

    QByteArray error;
    EXPECT_EQ(SerialPortSpec("/dev/ttyUSB0", "9600,N,8,1", &error), QByteArray("/dev/ttyUSB0:9600,N,8,1"));
    EXPECT_TRUE(error.isEmpty());
    // The colon separates name and settings, so a device path with a colon in it could not be
    // split again. It is refused with an error text and an empty result.
    EXPECT_TRUE(SerialPortSpec("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "9600", &error).isEmpty());
    EXPECT_TRUE(error.contains("holds ':'"));
}

// The text under a port box: the scanned device name, also for the device path of a COM name;
// else a network port's readable name; else that the port is not there.
TEST(PortDescriptionNames, DeviceDescriptionOfAPort)
{
    // Each entry is the port name, '=', and the device text. /dev/ttyUSB0 is not listed itself but
    // is found through COM33, the COM name of that device.
    const QByteArrayList pairs{"COM1=unknown device", "COM33=SCS PTC-IIusb", "/dev/ttyAMA0=unknown device"};
    const TTextCase cases[] = {{"COM33", "SCS PTC-IIusb"},
                               {"com33", "SCS PTC-IIusb"},
                               {"/dev/ttyUSB0", "SCS PTC-IIusb"},
                               {"COM1", "unknown device"},
                               {"/dev/ttyAMA0", "unknown device"},
                               {"COM3", "selected port not found"},
                               {"/dev/ttyUSB1", "selected port not found"},
                               {"T8000", "Local computer TCP port 8000"},
                               {"192.168.1.20:T23", "192.168.1.20 TCP port 23"}};
    for (const TTextCase& c : cases) {
        SCOPED_TRACE(c.Input);
        EXPECT_EQ(PortDeviceDescription(pairs, c.Input), QByteArray(c.Expected));
    }
    // A link to the device (as in /dev/serial/by-id/) names the same port.
    if (QFileInfo::exists(QStringLiteral("/dev/ttyS0"))) {
        // The link points to /dev/ttyS0, which is COM1, so the entry for COM1 must be found. The
        // block runs just on machines that have this device.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString link = dir.path() + QStringLiteral("/usb-Modem-if00");
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyS0"), link));
        EXPECT_EQ(PortDeviceDescription(pairs, QFile::encodeName(link)), QByteArray("unknown device"));
    }
}

TEST(PortDescriptionCapture, PrintableAndFileName)
{
    // The lambda supplies the length limit, as the helper takes one-argument routines. Bytes from
    // '{' upwards and control characters are shown in hex; the space stays as it is.
    CheckTexts([](const QByteArray& data) { return CapturePrintable(data, 300); },
               {{"\r\n", "[0D][0A]"}, {"~", "[7E]"}, {"az{", "az[7B]"}, {"A B", "A B"}});
    // The length is given because the data starts with a NUL, which would otherwise end the
    // string.
    EXPECT_EQ(CapturePrintable(QByteArray("\x00\xff", 2), 300), QByteArray("[00][FF]"));
    // Dots are added just when something was cut: six characters at limit 3 get them, exactly
    // three do not.
    EXPECT_EQ(CapturePrintable("abcdef", 3), QByteArray("abc..."));
    EXPECT_EQ(CapturePrintable("abc", 3), QByteArray("abc"));

    // The file names contain the date, so the clock has to stay fixed until the end of this test.
    ScopedTestClock clock(UnixMsToDateTime(1704468600000LL));  // 2024-01-05 15:30 UTC
    EXPECT_EQ(CaptureFileName("COM3", "9600,N,8,1", false), QByteArray("Capture COM3 20240105.txt"));
    EXPECT_EQ(CaptureFileName("com3", "9600,N,8,1", true), QByteArray("Capture com3 20240105-1530.txt"));
    // A network port adds its settings in brackets up to the first colon, so 23:x gives (23). A
    // serial port adds none, and a description that is a port without a host leaves just the date.
    EXPECT_EQ(CaptureFileName("192.168.1.20", "T23", false), QByteArray("Capture 192.168.1.20(T23) 20240105.txt"));
    EXPECT_EQ(CaptureFileName("localhost", "23:x", false), QByteArray("Capture localhost(23) 20240105.txt"));
    EXPECT_EQ(CaptureFileName("T2000", "T2000", false), QByteArray("Capture 20240105.txt"));
    // A device path must not put folders into the file name.
    EXPECT_EQ(CaptureFileName("/dev/ttyUSB0", "4800,N,8,1", false), QByteArray("Capture ttyUSB0 20240105.txt"));
}

TEST(PortDescriptionNames, ResolveLocalhost)
{
    EXPECT_EQ(ResolveHostIPv4("localhost"), QByteArray("127.0.0.1"));
    EXPECT_EQ(ResolveHostIPv4("127.0.0.1"), QByteArray("127.0.0.1"));
    // An empty name must give an empty result, not the address of the local machine.
    EXPECT_TRUE(ResolveHostIPv4("").isEmpty());
}
