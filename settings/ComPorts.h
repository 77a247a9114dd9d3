#pragma once
// COM-port discovery: the serial ports of this machine with readable device names, kept by one
// background thread (TComportListThread) and read through GetComPortLists and the name look-ups.
//
// A scan reads the kernel's tty class folder ("/sys/class/tty/") and the persistent names in
// "/dev/serial/by-id/"; it opens no port. Each port is named by its COM name where the fixed rule of
// PortDescription.h covers its device ("/dev/ttyUSB0" is "COM33"), else by its device path. A device
// name is the USB product text, with "-" and the manufacturer appended when the manufacturer is
// known, not part of the name and the name does not begin with "SCS"; else the by-id name; else
// "unknown device".
//
// Threads: the scan thread fills the lists under its own lock; every other function may be called
// from any thread and copies the lists whole. The thread rescans when woken (RequestComPortScan)
// and by itself every RescanIntervalMs, so plugged and unplugged devices show up.

#include "RunState.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include "RunState.h"

// Where a scan looks; tests point these at a fake tree. Each path ends with "/".
struct TComPortScanRoots
{
    QByteArray TtyClass = QByteArrayLiteral("/sys/class/tty/");
    QByteArray ById = QByteArrayLiteral("/dev/serial/by-id/");
    QByteArray DevFolder = QByteArrayLiteral("/dev/");
};

struct TComPortScan
{
    QByteArrayList Ports;  // COM names or device paths, by port number
    QByteArrayList Pairs;  // "port=device name", same order
};

// One scan of the roots (no thread, no lock).
TComPortScan ScanComPorts(const TComPortScanRoots& roots);
// The system's naming rule for a device: product, manufacturer suffix, SCS exception.
QByteArray ComDeviceDisplayName(const QByteArray& product, const QByteArray& manufacturer);
// Sorts port lines ("COM10", "COM9=x") by the number of their first run of digits; lines without
// digits go last; equal numbers keep their order.
void SortByPortNumber(QByteArrayList& lines);

// "com1,...,com8": the list before any scan and with NoPortScan.
QByteArrayList PresetComPortNames();
// NoPortScan (RunState.h), set from the "noportscan" switch at start-up: no thread, the preset
// names, no device names.

class TComportListThread : public QThread
{
public:
    static constexpr int RescanIntervalMs = 3000;

    explicit TComportListThread(const TComPortScanRoots& roots = TComPortScanRoots());
    ~TComportListThread() override;  // stops the thread

    void Wake();
    // Asks the thread to end and waits at most 10 s; true when it ended.
    bool StopAndWait();
    // Copies of the lists; the pairs are empty until the first scan. The result: a scan completed.
    bool Lists(QByteArrayList* ports, QByteArrayList* pairs, double* scanTime = nullptr) const;
    bool ListValid() const;
    // Number of completed scans (tests wait on it).
    int ScanCount() const;

protected:
    void run() override;

private:
    void ScanOnce();

    const TComPortScanRoots roots_;
    mutable QMutex lock_;
    QWaitCondition wake_;
    bool wakeSet_ = false;
    bool quit_ = false;
    QByteArrayList ports_;
    QByteArrayList pairs_;
    bool valid_ = false;
    double scanTime_ = 0;
    int scanCount_ = 0;
};

// The program's scan thread: started on first use with the default roots, or by the test with
// its own roots (the previous thread is stopped first).
void StartComPortScan(const TComPortScanRoots& roots = TComPortScanRoots());
// Stops and frees the thread (program shutdown); true when it ended in time.
bool StopComPortScan();
// Asks the running thread for a new scan (a device change).
void RequestComPortScan();

// Replaces each given list (either may be null) with the scanned lists, waiting up to 10 s for the
// first scan. True when a scan has completed (always with NoPortScan).
bool GetComPortLists(QByteArrayList* ports, QByteArrayList* pairs, double* scanTime = nullptr);
// The scanned device name of that port equals the name (ignoring case). The port may be a
// description ("COM33:115200") or a device path.
bool ComPortHasDeviceName(const QByteArray& deviceName, const QByteArray& port);
// The first port whose device name equals the name; false and empty when none.
bool FindComPortByDeviceName(const QByteArray& deviceName, QByteArray& port);

// Fills the drivers' COM-port seams (DecoderSeams.h) with the routines above.
void InstallComPortSeams();
