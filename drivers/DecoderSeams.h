#pragma once
// Seams from the drivers to the parts of the program built later: the main window's run state and
// log settings, and the settings subsystem's COM-port scan. Each is a value or a function object;
// an empty function gives the result named in its comment. The program sets them at start-up on
// the main thread before any driver exists; a test sets its own with ScopedDecoderSeams. Drivers
// and the decoder list read them on the main thread.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

struct TDecoderSeams {
    // Some enabled system runs as a server (default of " LockBaudRate"). Empty: false.
    std::function<bool()> ServerMode;
    // Folder of capture and modem-log files, ending with "/". Empty: no capture or modem log is
    // written.
    std::function<QByteArray()> CaptureFolder;
    // Per-user "Log" settings as the main window holds them.
    bool ComCapture = false;
    int ComCaptureMaxLines = 0;  // 0: no limit
    bool RadioCapture = false;
    int RadioCaptureMaxLines = 0;

    // COM-port scan (settings subsystem). Starts the scan thread when there is none yet. Empty: nothing.
    std::function<void()> StartComPortScan;
    // The scanned COM port names, with "port=device name" pairs when asked (may be null); waits for
    // the first scan. Empty: none.
    std::function<void(QByteArrayList& ports, QByteArrayList* deviceNames)> GetComPortLists;
    // The COM port whose device name equals the name; true when found. Empty: false.
    std::function<bool(const QByteArray& deviceName, QByteArray& port)> FindComPortByDeviceName;
    // Whether that COM port's device name equals the name. Empty: false.
    std::function<bool(const QByteArray& deviceName, const QByteArray& port)> ComPortHasDeviceName;
};

const TDecoderSeams& DecoderSeams();
void SetDecoderSeams(const TDecoderSeams& seams);

// Shorthands for the seams above with their empty results.
bool SeamServerMode();
QByteArray SeamCaptureFolder();

// Sets seams for a scope and restores the previous ones afterwards.
class ScopedDecoderSeams
{
public:
    explicit ScopedDecoderSeams(const TDecoderSeams& seams);
    ~ScopedDecoderSeams();
    ScopedDecoderSeams(const ScopedDecoderSeams&) = delete;
    ScopedDecoderSeams& operator=(const ScopedDecoderSeams&) = delete;

private:
    TDecoderSeams saved_;
};
