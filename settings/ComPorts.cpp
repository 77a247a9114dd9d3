/*
 * Finds the serial ports of a Linux system and keeps the list fresh on a background thread.
 * ScanComPorts reads the tty class and by-id folders and builds sorted port names and "port=device
 * name" lines. TComportListThread repeats that scan at an interval or when woken and publishes the
 * result under its own lock_. The free functions manage the single scanThread under globalLock,
 * and the lookups by name or port search the published lines.
 */
#include "ComPorts.h"



#include "DebugLog.h"
#include "DecoderSeams.h"
#include "PortDescription.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>


namespace {

constexpr int FirstScanWaitMs = 10000;

QByteArray ReadAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The kernel ends these values with a newline, which has to go before the text is compared or
    // shown.
    return TrimBlanks(file.read(256));
}

// Product and manufacturer of the USB device above a tty's device folder.
void UsbStrings(const QString& deviceLink, QByteArray& product, QByteArray& manufacturer)
{
    QString path = QFileInfo(deviceLink).canonicalFilePath();
    // The walk tests the resolved device folder and up to three parents, because the strings
    // belong to the USB device and not to the tty below it. If no level has a product file, both
    // outputs stay as they were.
    for (int level = 0; level < 4 && !path.isEmpty(); ++level) {
        if (QFileInfo::exists(path + QStringLiteral("/product"))) {
            product = ReadAttribute(path + QStringLiteral("/product"));
            manufacturer = ReadAttribute(path + QStringLiteral("/manufacturer"));
            return;
        }
        const int slash = int(path.lastIndexOf(QLatin1Char('/')));
        if (slash <= 0)
            break;
        path.truncate(slash);
    }
}

// "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0" gives "FTDI FT232R USB UART".
QByteArray NameFromById(const QByteArray& link)
{
    QByteArray name = link;
    const int dash = int(name.indexOf('-'));
    if (dash >= 0)
        name = name.mid(dash + 1);
    const int ifPart = int(name.lastIndexOf("-if"));
    if (ifPart > 0)
        name.truncate(ifPart);
    // The last underscore field, "A10K1234" in the example, is dropped as the serial number. A
    // name without an underscore is kept whole.
    const int lastField = int(name.lastIndexOf('_'));
    if (lastField > 0)
        name.truncate(lastField);
    name.replace('_', ' ');
    return TrimBlanks(name);
}

// "COM12=..." gives 12. The loop stops taking digits once n reaches 100000, so the largest result
// is 999999, which cannot overflow and still sorts before the 1000000 of other names.
int PortNumberKey(const QByteArray& line)
{
    // COM names sort by their number; device paths follow.
    if (line.size() > 3 && AsciiUpperText(line.left(3)) == "COM" && line.at(3) >= '0' && line.at(3) <= '9') {
        int n = 0;
        for (int i = 3; i < line.size() && line.at(i) >= '0' && line.at(i) <= '9' && n < 100000; ++i)
            n = n * 10 + (line.at(i) - '0');
        return n;
    }
    return 1000000;
}

QByteArray PortOfLine(const QByteArray& line)
{
    const int eq = int(line.indexOf('='));
    return eq < 0 ? line : line.left(eq);
}

// Guards scanThread and scanRoots. It is not recursive, so a function that takes it must not be
// called with it held.
QMutex globalLock;
TComportListThread* scanThread = nullptr;
TComPortScanRoots scanRoots;

}  // namespace

// "FT232R USB UART" from "FTDI" becomes "FT232R USB UART-FTDI". The maker is left out if it
// contains "standard", if the product already names it, or if the product starts with "SCS". An
// empty product gives an empty name, even with a maker.
QByteArray ComDeviceDisplayName(const QByteArray& product, const QByteArray& manufacturer)
{
    QByteArray name = TrimBlanks(product);
    QByteArray maker = TrimBlanks(manufacturer);
    if (PosNoCase("standard", maker) > 0)
        maker.clear();
    if (name.isEmpty())
        return name;
    if (!maker.isEmpty() && PosNoCase(maker, name) == 0 && !AsciiUpperText(name).startsWith("SCS"))
        name += '-' + maker;
    return name;
}

void SortByPortNumber(QByteArrayList& lines)
{
    // A stable sort, because all device paths share one key and should keep the order in which
    // they were found.
    std::stable_sort(lines.begin(), lines.end(), [](const QByteArray& a, const QByteArray& b) {
        return PortNumberKey(PortOfLine(a)) < PortNumberKey(PortOfLine(b));
    });
}

QByteArrayList PresetComPortNames()
{
    return QByteArrayLiteral("com1,com2,com3,com4,com5,com6,com7,com8").split(',');
}

TComPortScan ScanComPorts(const TComPortScanRoots& roots)
{
    // Persistent names first: canonical device path -> by-id link name.
    std::map<QString, QByteArray> byId;
    const QDir idDir(QFile::decodeName(roots.ById));
    const QStringList links = idDir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& link : links) {
        const QString target = QFileInfo(idDir.filePath(link)).canonicalFilePath();
        // Dangling links have no canonical path and are skipped. When several links lead to one
        // device, the first by name is kept.
        if (!target.isEmpty() && !byId.count(target))
            byId[target] = QFile::encodeName(link);
    }

    std::map<QByteArray, QByteArray> found;  // port -> device name
    QByteArrayList order;
    const QDir ttyDir(QFile::decodeName(roots.TtyClass));
    const QStringList entries = ttyDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        const QString folder = ttyDir.filePath(entry);
        // Virtual terminals have no device; a bound Bluetooth port ("rfcomm bind") has none either
        // until it connects, which it does when it is opened.
        if (!QFileInfo::exists(folder + QStringLiteral("/device")) && !entry.startsWith(QLatin1StringView("rfcomm")))
            continue;
        // Legacy 8250 slots without a UART behind them report type 0.
        if (entry.startsWith(QLatin1StringView("ttyS")) && ReadAttribute(folder + QStringLiteral("/type")) == "0")
            continue;
        const QByteArray kernelName = QFile::encodeName(entry);
        const QByteArray port = ComNameForDevice("/dev/" + kernelName);
        QByteArray product, manufacturer;
        UsbStrings(folder + QStringLiteral("/device"), product, manufacturer);
        QByteArray name = ComDeviceDisplayName(product, manufacturer);
        // The folder and the name are simply joined, so DevFolder must end with a slash. A device
        // node that does not exist gives an empty path and no by-id match.
        const QString devicePath = QFileInfo(QFile::decodeName(roots.DevFolder + kernelName)).canonicalFilePath();
        auto id = devicePath.isEmpty() ? byId.end() : byId.find(devicePath);
        if (id != byId.end()) {
            if (name.isEmpty())
                name = NameFromById(id->second);
            // Removing the matched link leaves in byId only devices this loop has not seen, which
            // the next loop adds.
            byId.erase(id);
        }
        // The first device to claim a port name keeps it, so a port is listed once.
        if (found.count(port))
            continue;
        found[port] = name.isEmpty() ? QByteArrayLiteral("unknown device") : name;
        order.append(port);
    }
    // Devices known only by a persistent name (not in the tty class folder given).
    for (const auto& [target, link] : byId) {
        const QByteArray port = ComNameForDevice(QFile::encodeName(target));
        if (found.count(port))
            continue;
        const QByteArray name = NameFromById(link);
        found[port] = name.isEmpty() ? QByteArrayLiteral("unknown device") : name;
        order.append(port);
    }

    TComPortScan scan;
    SortByPortNumber(order);
    for (const QByteArray& port : order) {
        scan.Ports.append(port);
        // Readers split at the first '=', so a device name may contain one but a port name may
        // not.
        scan.Pairs.append(port + '=' + found[port]);
    }
    return scan;
}

TComportListThread::TComportListThread(const TComPortScanRoots& roots) : roots_(roots), ports_(PresetComPortNames())
{
}

TComportListThread::~TComportListThread()
{
    StopAndWait();
}

// The flag makes a request survive that arrives during a scan: run checks it before sleeping and
// then scans again at once.
void TComportListThread::Wake()
{
    QMutexLocker locker(&lock_);
    wakeSet_ = true;
    wake_.wakeAll();
}

// The lock is released before waiting, since the thread needs it to see quit_. Returns true at
// once for a thread that is not running, and false if it has not ended within 10000 ms.
bool TComportListThread::StopAndWait()
{
    {
        QMutexLocker locker(&lock_);
        quit_ = true;
        wake_.wakeAll();
    }
    if (!isRunning())
        return true;
    return wait(QDeadlineTimer(FirstScanWaitMs));
}

// Each output may be null. False means no scan has finished yet; the ports are then the preset
// names.
bool TComportListThread::Lists(QByteArrayList* ports, QByteArrayList* pairs, double* scanTime) const
{
    QMutexLocker locker(&lock_);
    if (ports)
        *ports = ports_.isEmpty() ? PresetComPortNames() : ports_;
    if (pairs)
        *pairs = pairs_;
    if (scanTime)
        *scanTime = scanTime_;
    return valid_;
}

bool TComportListThread::ListValid() const
{
    QMutexLocker locker(&lock_);
    return valid_;
}

int TComportListThread::ScanCount() const
{
    QMutexLocker locker(&lock_);
    return scanCount_;
}

void TComportListThread::ScanOnce()
{
    // The slow folder reading happens before the lock is taken, so readers wait only while the
    // results are copied.
    const TComPortScan scan = ScanComPorts(roots_);
    QMutexLocker locker(&lock_);
    if (scan.Pairs != pairs_ || !valid_)
        WriteDebugLog(2, "COM ports: " + scan.Pairs.join(", "));
    ports_ = scan.Ports;
    pairs_ = scan.Pairs;
    valid_ = true;
    scanTime_ = ProgramNow();
    ++scanCount_;
}

void TComportListThread::run()
{
    try {
        for (;;) {
            {
                QMutexLocker locker(&lock_);
                if (quit_)
                    break;
                // Cleared before the scan, so a wake that comes during it is kept for the next
                // round.
                wakeSet_ = false;
            }
            ScanOnce();
            QMutexLocker locker(&lock_);
            // quit_ and wakeSet_ are tested under the same lock the wait releases, so no wake can
            // slip in between. A time-out and a wake both lead to the next scan.
            if (!quit_ && !wakeSet_)
                wake_.wait(&lock_, QDeadlineTimer(RescanIntervalMs));
            if (quit_)
                break;
        }
    } catch (const std::exception& e) {
        DebugLog(QByteArrayLiteral("ComportListThread exception: ") + e.what());
    }
}

void StartComPortScan(const TComPortScanRoots& roots)
{
    QMutexLocker locker(&globalLock);
    if (scanThread) {
        if (!scanThread->StopAndWait())
            DebugLog("Timeout stopping ComportListThread");
        delete scanThread;
    }
    // Remembered for threads that are created later on demand and for ScannedDevicePath.
    scanRoots = roots;
    scanThread = new TComportListThread(roots);
    if (!NoPortScan)
        scanThread->start();
}

bool StopComPortScan()
{
    QMutexLocker locker(&globalLock);
    if (!scanThread)
        return true;
    const bool ended = scanThread->StopAndWait();
    if (ended)
        delete scanThread;  // a thread that did not end is left behind rather than freed while running
    // Cleared in both cases, so the next request for the lists creates a new thread.
    scanThread = nullptr;
    return ended;
}

void RequestComPortScan()
{
    QMutexLocker locker(&globalLock);
    if (scanThread)
        scanThread->Wake();
}

// Starts the scan on first use and waits for its first result, polling every 20 ms for at most
// 10000 ms. Later calls return the last lists without waiting.
bool GetComPortLists(QByteArrayList* ports, QByteArrayList* pairs, double* scanTime)
{
    if (NoPortScan) {
        if (ports)
            *ports = PresetComPortNames();
        if (pairs)
            pairs->clear();
        if (scanTime)
            *scanTime = 0;
        return true;
    }
    // Held through the whole wait, so the thread object cannot be stopped and deleted meanwhile;
    // the other functions that use this lock wait too.
    QMutexLocker locker(&globalLock);
    if (!scanThread)
        scanThread = new TComportListThread(scanRoots);
    // Only a thread that was never started is started here; one that has ended is left alone and
    // its last lists are returned.
    if (!scanThread->isRunning() && !scanThread->isFinished())
        scanThread->start();
    QDeadlineTimer deadline(FirstScanWaitMs);
    while (!scanThread->ListValid() && scanThread->isRunning() && !deadline.hasExpired())
        QThread::msleep(20);
    return scanThread->Lists(ports, pairs, scanTime);
}

// Returns the first port whose device name matches. If there is none, port is left empty.
bool FindComPortByDeviceName(const QByteArray& deviceName, QByteArray& port)
{
    port.clear();
    QByteArrayList pairs;
    GetComPortLists(nullptr, &pairs);
    for (const QByteArray& line : pairs) {
        const int eq = int(line.indexOf('='));
        if (eq > 0 && TextEquals(line.mid(eq + 1), deviceName)) {
            port = line.left(eq);
            return true;
        }
    }
    return false;
}

// The device a path names, as the scan names it: a persistent link ("/dev/serial/by-id/...") is
// followed to its device ("/dev/ttyUSB0").
static QByteArray ScannedDevicePath(const QByteArray& path)
{
    const QString target = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
    if (target.isEmpty())
        return path;
    QByteArray devFolder;
    {
        // The lock is held just for the copy and is free again before the caller asks for the
        // lists, which takes it too.
        QMutexLocker locker(&globalLock);
        devFolder = scanRoots.DevFolder;
    }
    QString folder = QFileInfo(QFile::decodeName(devFolder)).canonicalFilePath();
    // The scan names devices "/dev/" plus the kernel name whatever DevFolder is. With "/tmp/dev/"
    // as DevFolder, "/tmp/dev/ttyUSB0" therefore becomes "/dev/ttyUSB0", which can match.
    if (!folder.isEmpty()) {
        folder += QLatin1Char('/');
        if (target.startsWith(folder))
            return "/dev/" + QFile::encodeName(target.mid(folder.size()));
    }
    return QFile::encodeName(target);
}

bool ComPortHasDeviceName(const QByteArray& deviceName, const QByteArray& port)
{
    const QByteArray portName = PortNameFromSpec(port);
    // A device path (also a persistent link to it) and its COM name are one port.
    const QByteArray wanted = IsDevicePathName(portName) ? ComNameForDevice(ScannedDevicePath(portName)) : portName;
    QByteArrayList pairs;
    GetComPortLists(nullptr, &pairs);
    for (const QByteArray& line : pairs) {
        const int eq = int(line.indexOf('='));
        // The port's first line decides: a different device name there ends the search with false.
        if (eq > 0 && TextEquals(line.left(eq), wanted))
            return TextEquals(line.mid(eq + 1), deviceName);
    }
    return false;
}

void InstallComPortSeams()
{
    // Starts from a copy of the current seams, so those not set here keep their values.
    TDecoderSeams seams = DecoderSeams();
    seams.StartComPortScan = [] {
        QMutexLocker locker(&globalLock);
        // Unlike the free StartComPortScan, this leaves an existing thread as it is and only
        // creates a missing one.
        if (!scanThread && !NoPortScan) {
            scanThread = new TComportListThread(scanRoots);
            scanThread->start();
        }
    };
    seams.GetComPortLists = [](QByteArrayList& ports, QByteArrayList* pairs) { GetComPortLists(&ports, pairs); };
    seams.FindComPortByDeviceName = [](const QByteArray& name, QByteArray& port) {
        return FindComPortByDeviceName(name, port);
    };
    seams.ComPortHasDeviceName = [](const QByteArray& name, const QByteArray& port) {
        return ComPortHasDeviceName(name, port);
    };
    SetDecoderSeams(seams);
}
