// COM-port discovery on a fake kernel tree: naming, sorting, rescans, the drivers' seams, and a
// pseudo-terminal pair found through its persistent name.

#include "ComPorts.h"

#include "DecoderSeams.h"
#include "ModemRoutines.h"
#include "SerialDevice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Builds a small copy of the kernel's tty folders in a temporary directory, so that a scan depends
// on files the test wrote and not on the machine's own ports. SetUp lays out the common devices
// through UsbTty and SerialTty; the tests then scan the tree directly with ScanComPorts, or hand
// the same roots to the background thread and query it. Devices added later are seen by the next
// scan. The thread serves the whole program, so a test that starts it must stop it before the
// directory goes away.
class ComPortsTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT ends SetUp, and googletest then skips the test body, so no test runs on
        // half a tree.
        ASSERT_TRUE(dir_.isValid());
        // The trailing slash is needed: the root folders and Sys() append their part without
        // adding one.
        root_ = dir_.path() + QStringLiteral("/");
        roots_.TtyClass = QFile::encodeName(root_) + "sys/class/tty/";
        roots_.ById = QFile::encodeName(root_) + "dev/serial/by-id/";
        roots_.DevFolder = QFile::encodeName(root_) + "dev/";
        QDir().mkpath(QFile::decodeName(roots_.TtyClass));
        QDir().mkpath(QFile::decodeName(roots_.ById));

        // ttyUSB numbers start at COM33, so these three become COM33, COM34 and COM42. The jump to
        // ttyUSB9 shows that the number comes from the device name, not from the position in the
        // list.
        UsbTty("ttyUSB0", "usb1/1-1", "SCS PTC-IIusb", "SCS");
        UsbTty("ttyUSB1", "usb1/1-2", "USB-Serial Controller", "Prolific Technology Inc.");
        UsbTty("ttyUSB9", "usb1/1-3", "Generic Port", "(Standard port types)");
        // ttyS numbers start at COM1: ttyS0 is COM1, ttyS8 is COM9 and ttyS9 is COM10. The last
        // two would change places in a plain text sort.
        SerialTty("ttyS0", "4");
        SerialTty("ttyS1", "0");  // no UART behind it
        SerialTty("ttyS8", "4");
        SerialTty("ttyS9", "4");
        QDir().mkpath(Class("tty0"));  // a virtual terminal: no device
        // A modem without USB strings, named only by its persistent link.
        QDir().mkpath(Sys(QStringLiteral("devices/usb2/2-1/2-1:1.0")));
        QDir().mkpath(Class("ttyACM0"));
        // No product file lies above this interface folder, so the name has to come from the by-id
        // link made below.
        ASSERT_TRUE(QFile::link(Sys(QStringLiteral("devices/usb2/2-1/2-1:1.0")), Class("ttyACM0") + QStringLiteral("/device")));
        // Gives the by-id link an existing target. Its file name, ttyACM0, leads to COM65.
        Touch(root_ + QStringLiteral("dev/ttyACM0"), "");
        ASSERT_TRUE(QFile::link(root_ + QStringLiteral("dev/ttyACM0"),
                                QFile::decodeName(roots_.ById) + QStringLiteral("usb-Acme_Modem_0001-if00")));
    }

    QString Sys(const QString& path) const { return root_ + QStringLiteral("sys/") + path; }
    QString Class(const char* name) const { return QFile::decodeName(roots_.TtyClass) + QLatin1StringView(name); }

    // Ends the content with a newline, as sysfs attributes do, so the scan has to trim what it
    // reads. A failed ASSERT leaves only this function and not the calling test.
    static void Touch(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content + '\n');
    }

    // The "device" link leads to the interface folder, while product and manufacturer lie one
    // level higher in the USB device's folder; the scan has to climb from the link's target to
    // find them. The interface folder is made first so that the link does not dangle.
    void UsbTty(const char* name, const char* usbPath, const QByteArray& product, const QByteArray& maker)
    {
        const QString usb = Sys(QStringLiteral("devices/") + QLatin1StringView(usbPath));
        const QString iface = usb + QStringLiteral("/if0");
        QDir().mkpath(iface + QStringLiteral("/") + QLatin1StringView(name));
        Touch(usb + QStringLiteral("/product"), product);
        Touch(usb + QStringLiteral("/manufacturer"), maker);
        QDir().mkpath(Class(name));
        ASSERT_TRUE(QFile::link(iface, Class(name) + QStringLiteral("/device")));
    }

    // All serial ports share one platform device without USB strings, so they come out as "unknown
    // device". The type file decides whether the port is listed at all.
    void SerialTty(const char* name, const QByteArray& type)
    {
        QDir().mkpath(Sys(QStringLiteral("devices/platform/serial8250")));
        QDir().mkpath(Class(name));
        ASSERT_TRUE(QFile::link(Sys(QStringLiteral("devices/platform/serial8250")), Class(name) + QStringLiteral("/device")));
        Touch(Class(name) + QStringLiteral("/type"), type);
    }

    QTemporaryDir dir_;
    QString root_;
    TComPortScanRoots roots_;
};

// Stops the program's scan thread after each test that starts it.
struct ScanThreadGuard
{
    // Runs on an early return from a failed ASSERT too, and before the fixture deletes the tree
    // the thread reads. After an explicit stop in the test this is a second call.
    ~ScanThreadGuard() { StopComPortScan(); }
};

}  // namespace

// The maker is appended with "-" unless the product already contains it, the product is an SCS one
// ("SCS DR-7400" stays without "FTDI") or the maker is the generic "(Standard port types)". An
// empty product stays empty whatever the maker.
TEST(ComPortsNaming, DisplayNameRule)
{
    struct Case
    {
        const char* product;
        const char* maker;
        const char* expected;
    } cases[] = {
        {"SCS PTC-IIusb", "SCS", "SCS PTC-IIusb"},
        {"SCS DR-7400", "FTDI", "SCS DR-7400"},
        {"USB-Serial Controller", "Prolific", "USB-Serial Controller-Prolific"},
        {"FT232R USB UART", "ftdi", "FT232R USB UART-ftdi"},
        {"Prolific USB Port", "Prolific", "Prolific USB Port"},
        {"Communications Port", "(Standard port types)", "Communications Port"},
        {"", "FTDI", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(ComDeviceDisplayName(c.product, c.maker), QByteArray(c.expected));
    }
}

TEST(ComPortsNaming, SortByPortNumber)
{
    // Covers number order (9 before 10), a lower-case name, a line without "=", and a path without
    // a COM number, which goes last.
    QByteArrayList lines{"COM10=a", "/dev/pts/3=x", "COM9=b", "com2", "COM33=c"};
    SortByPortNumber(lines);
    EXPECT_EQ(lines, (QByteArrayList{"com2", "COM9=b", "COM10=a", "COM33=c", "/dev/pts/3=x"}));
}

TEST_F(ComPortsTree, ScanNamesAndOrdersPorts)
{
    const TComPortScan scan = ScanComPorts(roots_);
    // ttyS1 and tty0 are missing here: one has type 0, the other has no device.
    EXPECT_EQ(scan.Pairs, (QByteArrayList{"COM1=unknown device", "COM9=unknown device", "COM10=unknown device",
                                          "COM33=SCS PTC-IIusb",
                                          "COM34=USB-Serial Controller-Prolific Technology Inc.",
                                          "COM42=Generic Port", "COM65=Acme Modem"}));
    EXPECT_EQ(scan.Ports, (QByteArrayList{"COM1", "COM9", "COM10", "COM33", "COM34", "COM42", "COM65"}));
}

// A Bluetooth port bound with "rfcomm bind" connects when it is opened: until then the kernel
// gives its tty no device, like a virtual terminal, yet it is a port the operator has.
TEST_F(ComPortsTree, BoundBluetoothPortIsListed)
{
    QDir().mkpath(Class("rfcomm0"));
    QDir().mkpath(Class("rfcomm1"));
    ASSERT_TRUE(QFile::link(Sys(QStringLiteral("devices/platform/serial8250")), Class("rfcomm1") + QStringLiteral("/device")));
    const TComPortScan scan = ScanComPorts(roots_);
    EXPECT_TRUE(scan.Pairs.contains("COM97=unknown device")) << scan.Pairs.join(", ").constData();
    EXPECT_TRUE(scan.Pairs.contains("COM98=unknown device")) << scan.Pairs.join(", ").constData();
    EXPECT_FALSE(scan.Ports.contains("/dev/tty0"));
    // The seven ports of SetUp plus the two Bluetooth ones, whose numbers start at COM97.
    EXPECT_EQ(scan.Ports.size(), 9);
}

TEST_F(ComPortsTree, MissingRootsGiveEmptyScan)
{
    TComPortScanRoots none;
    none.TtyClass = QFile::encodeName(root_) + "absent/";
    none.ById = QFile::encodeName(root_) + "absent2/";
    const TComPortScan scan = ScanComPorts(none);
    EXPECT_TRUE(scan.Ports.isEmpty());
    EXPECT_TRUE(scan.Pairs.isEmpty());
}

TEST_F(ComPortsTree, ThreadServesLookupsAndSeesNewDevices)
{
    ScanThreadGuard guard;
    StartComPortScan(roots_);
    QByteArrayList ports, pairs;
    double scanTime = 0;
    // Asked right after the start, so the first scan's result must be there without polling by the
    // caller.
    ASSERT_TRUE(GetComPortLists(&ports, &pairs, &scanTime));
    EXPECT_GT(scanTime, 0);
    EXPECT_EQ(ports.size(), 7);

    QByteArray port;
    EXPECT_TRUE(FindComPortByDeviceName("scs ptc-iiusb", port));
    EXPECT_EQ(port, "COM33");
    // A failed lookup clears the port; the "COM33" of the lookup before must not survive.
    EXPECT_FALSE(FindComPortByDeviceName("SCS DR-7400", port));
    EXPECT_TRUE(port.isEmpty());
    // The port may carry a baud rate or be given as a device path; both forms mean COM33 here.
    EXPECT_TRUE(ComPortHasDeviceName("SCS PTC-IIusb", "COM33:115200"));
    EXPECT_TRUE(ComPortHasDeviceName("SCS PTC-IIusb", "/dev/ttyUSB0"));
    EXPECT_FALSE(ComPortHasDeviceName("SCS PTC-IIusb", "COM34"));
    // A persistent link names the port of its device.
    const QByteArray byId = roots_.ById + "usb-Acme_Modem_0001-if00";
    EXPECT_TRUE(ComPortHasDeviceName("Acme Modem", byId + ":115200"));
    EXPECT_FALSE(ComPortHasDeviceName("SCS PTC-IIusb", byId));

    // The drivers find the USB modem through the seams.
    ScopedDecoderSeams saved(DecoderSeams());
    InstallComPortSeams();
    // Both arguments are input and output. COM1 is an "unknown device", so the search replaces the
    // type and the port, and sets the baud rate to 115200.
    QByteArray type = "PTC-II", description = "COM1:57600";
    EXPECT_TRUE(FindUSBmodem(type, description));
    EXPECT_EQ(type, "PTC-IIusb");
    EXPECT_EQ(description, "COM33:115200");
    // The modem set up by its persistent link keeps that link.
    Touch(root_ + QStringLiteral("dev/ttyUSB0"), "");
    ASSERT_TRUE(QFile::link(root_ + QStringLiteral("dev/ttyUSB0"),
                            QFile::decodeName(roots_.ById) + QStringLiteral("usb-SCS_PTC-IIusb_A1-if00-port0")));
    description = roots_.ById + "usb-SCS_PTC-IIusb_A1-if00-port0:115200";
    const QByteArray configured = description;
    EXPECT_TRUE(FindUSBmodem(type, description));
    EXPECT_EQ(description, configured);

    // A DR-7400 plugged in shows up after a rescan request.
    UsbTty("ttyUSB2", "usb1/1-4", "SCS DR-7400", "SCS");
    RequestComPortScan();
    // The rescan runs on the other thread, hence the polling with a limit. On a timeout the port
    // is left empty and the check below fails.
    QDeadlineTimer deadline(5000);
    while (!FindComPortByDeviceName("SCS DR-7400", port) && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_EQ(port, "COM35");
    // Two SCS modems are now present, COM33 and COM35; the type passed in decides between them.
    type = "PTC-IIusb";
    description = "COM33:115200";
    EXPECT_TRUE(FindUSBmodem(type, description));
    EXPECT_EQ(type, "PTC-IIusb") << "the given type keeps its own port";
    EXPECT_TRUE(StopComPortScan());
}

TEST(ComPortsNoScan, PresetNamesWithoutThread)
{
    NoPortScan = true;
    // Filled beforehand to show that the lists are replaced and not appended to.
    QByteArrayList ports{"x"}, pairs{"y=z"};
    EXPECT_TRUE(GetComPortLists(&ports, &pairs));
    // Reset before the checks, since the flag is global and would switch off scanning for later
    // tests.
    NoPortScan = false;
    EXPECT_EQ(ports.join(','), "com1,com2,com3,com4,com5,com6,com7,com8");
    EXPECT_TRUE(pairs.isEmpty());
}

TEST(ComPortsPty, PersistentNameOfPseudoTerminalOpens)
{
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        GTEST_SKIP() << "socat not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.path() + QStringLiteral("/ptyA"), b = dir.path() + QStringLiteral("/ptyB");
    QProcess process;
    // Raw mode without echo keeps the terminal layer from turning "\r" into a newline or sending
    // the bytes back.
    process.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b});
    ASSERT_TRUE(process.waitForStarted(5000));
    // socat creates the links some time after the process has started, so starting alone is not
    // enough.
    QDeadlineTimer deadline(5000);
    while (!(QFileInfo::exists(a) && QFileInfo::exists(b)) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));

    TComPortScanRoots roots;
    // This folder does not exist, so the by-id link is the only source of ports.
    roots.TtyClass = QFile::encodeName(dir.path()) + "/none/";
    roots.ById = QFile::encodeName(dir.path()) + "/by-id/";
    QDir().mkpath(QFile::decodeName(roots.ById));
    // A link to a link: the scan has to follow both to reach the real terminal device. The name
    // comes from the link's text, with "_" read as a space and the serial number and interface
    // parts dropped.
    ASSERT_TRUE(QFile::link(a, QFile::decodeName(roots.ById) + QStringLiteral("usb-SCS_DR-7400_DR1234-if00-port0")));
    const TComPortScan scan = ScanComPorts(roots);
    // An ASSERT, because first() on an empty list would be invalid.
    ASSERT_EQ(scan.Ports.size(), 1);
    const QByteArray device = scan.Ports.first();
    EXPECT_EQ(device, QFile::encodeName(QFileInfo(a).canonicalFilePath()));
    EXPECT_EQ(scan.Pairs.first(), device + "=SCS DR-7400");

    TSerialDevice found, other;
    ASSERT_EQ(found.Open(device), SerialOpenOk);
    ASSERT_EQ(other.Open(QFile::encodeName(b)), SerialOpenOk);
    QByteArray error;
    ASSERT_TRUE(found.Write("PING\r", error)) << error.constData();
    QByteArray data;
    ASSERT_TRUE(other.Read(5, 2000, 500, data, error)) << error.constData();
    EXPECT_EQ(data, "PING\r");
    found.Close();
    other.Close();
    process.terminate();
    process.waitForFinished(3000);
}
