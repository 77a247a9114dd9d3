/*
 * Finds a modem by talking to one serial port after another. TModemSearchThread::run walks the
 * port list and hands each port to one TModemProbe, which opens it, exchanges commands through
 * SendProbeCommand and lets IdentifyModem read the VER reply. The first port that names a model
 * ends the search. Progress is published under the lock as the search goes, the result once at the
 * end, so Result() holds default values until the thread is done.
 */
#include "ModemSearch.h"

#include "BrevPorts.h"
#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QMutexLocker>

bool IdentifyModem(const QByteArray& reply, QByteArray& model, QByteArray& firmwareVersion)
{
    // The first match wins, so longer names have to stand ahead of their own beginnings:
    // "PTC-IIex" before "PTC-IIe", and "PTC-II", which starts all the other PTC names, after them.
    static const char* const models[] = {"PTC-IIex", "PTC-IIe",  "PTC-IIpro", "PTC-IIusb", "PTC-IIIusb",
                                         "PTC-IInet", "PTC-IItrx", "PTC-II",    "DR-7400",   "DR-7800"};
    QByteArray found;
    for (const char* name : models)
        if (PosNoCase(QByteArray(name), reply) > 0) {
            found = name;
            break;
        }
    if (found.isEmpty())
        return false;
    model = found;
    int at = reply.indexOf("Version ");
    const int firmware = reply.indexOf("Firmware ");
    if (firmware >= 0)
        at = firmware;
    if (at >= 0) {
        // Eight is the length of "Version "; after "Firmware ", one longer, this lands on the
        // blank, which the loop skips.
        int i = at + 8;
        while (i < reply.size() && reply[i] == ' ')
            ++i;
        int end = i;
        while (end < reply.size() && reply[end] != ' ' && reply[end] != '\r' && reply[end] != '\n')
            ++end;
        QByteArray version = reply.mid(i, end - i);
        // "Firmware V.3.3c" followed by a line end gives "3.3c".
        if (version.startsWith("V."))
            version.remove(0, 2);
        firmwareVersion = version;
    }
    return true;
}

QByteArray SearchBaudForDescription(const QByteArray& description)
{
    // "PTC-IIusb" is not contained in "PTC-IIIusb", so both are listed.
    for (const char* usb : {"PTC-IIusb", "PTC-IIIusb", "DR-7400", "DR-7800"})
        if (PosNoCase(QByteArray(usb), description) > 0)
            return QByteArrayLiteral("115200");
    return QByteArrayLiteral("57600");
}

TModemProbe::TModemProbe(const std::atomic<bool>* cancel) : cancel_(cancel), port_(new TBrevPorts(32768, 32768)) {}

TModemProbe::~TModemProbe()
{
    delete port_;
}

// A cancel ends the waiting but not the write, so a command is still sent after one.
QByteArray TModemProbe::SendProbeCommand(const QByteArray& command)
{
    port_->Write(command);
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    qint64 last = 0;
    int gap = QuietMs;
    // The deadline moves with each piece of data: bytes at 120 ms extend it to 420 ms, or to 220
    // ms if they complete the prompt. A silent port costs QuietMs.
    while (clock.elapsed() < last + gap && clock.elapsed() < ReplyLimitMs && !Cancelled()) {
        QThread::msleep(10);
        const QByteArray data = port_->Read(0);
        if (data.isEmpty())
            continue;
        reply += data;
        last = clock.elapsed();
        gap = TrimBlanks(reply).endsWith("cmd:") ? PromptQuietMs : QuietMs;
    }
    return reply;
}

bool TModemProbe::ProbePort(const QByteArray& port, const QByteArray& baud, TModemSearchResult& result)
{
    port_->SetPortName(port);
    port_->Settings = baud + ",n,8,1";
    WriteDebugLog(9, "Wizard CheckPort: Checking " + port + ':' + baud + ", opening port");
    port_->SetActive(true);
    if (!port_->IsOpen()) {
        WriteDebugLog(9, "Wizard CheckPort: " + port + ':' + baud + " Port open failed");
        return false;
    }
    bool found = false;
    QByteArray reply = SendProbeCommand(QByteArray(1, '\x1b'));
    if (reply.contains("cmd:") && !Cancelled()) {
        const int cr = reply.indexOf('\r');
        WriteDebugLog(9, "Wizard CheckPort: Port open, received text: \"" + (cr >= 0 ? reply.left(cr) : reply) + '"');
        // Kept as the answer unless another port of the modem turns out to be active below.
        QByteArray version = SendProbeCommand("VER\r");
        reply = SendProbeCommand("PTCC\r");
        // Position 0 means "ERROR" is absent. The number after the first colon is the active port;
        // 0 or no number needs no switching.
        if (PosNoCase(QByteArrayLiteral("ERROR"), reply) == 0) {
            const int colon = reply.indexOf(':');
            const int n = colon >= 0 ? StrToIntDefault(ExtractNumberText(reply.mid(colon + 1)), 0) : 0;
            if (n > 0) {
                // Switches to port 0, asks for the version again there, then puts the modem back
                // on port n.
                SendProbeCommand("PTCC 0\r");
                version = SendProbeCommand("VER\r");
                SendProbeCommand("PTCC " + QByteArray::number(n) + '\r');
            }
        }
        QByteArray model, firmware;
        if (!Cancelled() && IdentifyModem(version, model, firmware)) {
            result.Found = true;
            result.Model = model;
            result.FirmwareVersion = firmware;
            result.Port = port;
            result.Baud = baud;
            // The line state is read while the port is still open.
            result.CTSWasOn = (port_->ModemStatus() & 4) != 0;
            WriteDebugLog(9, "Wizard CheckPort: Modem found on " + port + ": " + model);
            found = true;
        }
    }
    port_->SetActive(false);
    WriteDebugLog(9, QByteArrayLiteral("Wizard CheckPort: Port closed"));
    return found;
}

TModemSearchThread::TModemSearchThread(const QList<TModemSearchPort>& ports) : ports_(ports) {}

TModemSearchThread::~TModemSearchThread()
{
    // run() uses the members, so the thread has to end before they are destroyed.
    cancel_ = true;
    wait();
}

// The index is 0 until the first port is taken up.
void TModemSearchThread::Progress(int& index, int& count, QByteArray& port) const
{
    QMutexLocker locker(&lock_);
    index = index_;
    count = int(ports_.size());
    port = current_;
}

TModemSearchResult TModemSearchThread::Result() const
{
    QMutexLocker locker(&lock_);
    return result_;
}

void TModemSearchThread::run()
{
    TModemSearchResult result;
    // An exception must not leave run(); it is logged, and the result gathered so far is still
    // published.
    try {
        TModemProbe probe(&cancel_);
        QByteArrayList probed;
        for (int i = 0; i < ports_.size() && !result.Found && !cancel_; ++i) {
            const TModemSearchPort& item = ports_[i];
            {
                // Held only for the two assignments, so the display never waits for a probe.
                QMutexLocker locker(&lock_);
                index_ = i + 1;
                current_ = item.Port;
            }
            // Skipped ports still count in the progress index.
            if (item.Port.isEmpty() || probed.contains(item.Port))
                continue;
            probed += item.Port;
            probe.ProbePort(item.Port, item.Baud, result);
        }
    } catch (const std::exception& e) {
        WriteDebugLog(1, QByteArrayLiteral("Wizard modem search exception: ") + e.what());
    }
    // A modem found as the cancel arrives counts as found, not as cancelled.
    result.Cancelled = cancel_ && !result.Found;
    QMutexLocker locker(&lock_);
    result_ = result;
}
