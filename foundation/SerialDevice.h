#pragma once
// The serial device under a TBrevPorts: one tty opened exclusively and set raw through termios
// (no canonical input, no echo, no CR/NL mapping, XON/XOFF only when asked), read and written
// without an event loop. The modem and control lines go through TSerialLines, which a test can
// replace (pseudo-terminals have no lines).
//
// Threads: not thread-safe on its own; TBrevPorts calls it under its PortLock only.

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// A serial mode text as Windows reads it: "baud,parity,data,stop" with an optional fifth field
// "x" (XON/XOFF) or "p" (RTS/CTS). Missing trailing fields default to N, 8, 1.
struct TSerialSettings
{
    qint32 BaudRate = 2400;
    char Parity = 'N';     // N, E, O, M or S
    int DataBits = 8;      // 5..8
    int StopBitsTimes2 = 2;  // 2 = one, 3 = one and a half (5 data bits only), 4 = two (6..8 data bits)
    bool XonXoff = false;
    bool RtsCts = false;

    bool operator==(const TSerialSettings&) const = default;
};

// False with a reason in `error` when the text is not a valid mode text or the speed has no
// termios equivalent.
bool ParseSerialSettings(const QByteArray& text, TSerialSettings& settings, QByteArray& error);
// "57600,N,8,1" (plus ",x" or ",p"); 1.5 stop bits as "1.5".
QByteArray SerialSettingsText(const TSerialSettings& settings);

// The raw termios form of the settings (on top of what `tty` holds), and back.
struct termios;
bool SerialSettingsToTermios(const TSerialSettings& settings, termios& tty, QByteArray& error);
bool SerialSettingsFromTermios(const termios& tty, TSerialSettings& settings, QByteArray& error);
// The speed and frame (parity, data and stop bits) the device holds are those wanted; else false
// with both in `error`.
bool SerialFrameHeld(const TSerialSettings& wanted, const TSerialSettings& held, QByteArray& error);
// The tty is raw: no canonical input, echo, signals, CR/NL mapping or output processing.
bool TermiosIsRaw(const termios& tty);

// Line error counters (as the kernel counts them) and the Windows CE_ bits they map to.
struct TSerialErrorCounts
{
    quint32 Overrun = 0, BufferOverrun = 0, Parity = 0, Frame = 0, Break = 0;
};
inline constexpr quint32 CeRxOver = 0x1, CeOverrun = 0x2, CeRxParity = 0x4, CeFrame = 0x8, CeBreak = 0x10;

// Control and status lines of an open device. The default works through the tty's ioctls.
class TSerialLines
{
public:
    virtual ~TSerialLines() = default;
    virtual bool SetDtr(int fd, bool on) = 0;
    virtual bool SetRts(int fd, bool on) = 0;
    // TIOCM_ bits (CTS, DSR, CAR, RNG).
    virtual bool GetModemLines(int fd, int& lines) = 0;
    virtual bool GetErrorCounts(int fd, TSerialErrorCounts& counts) = 0;
};
std::shared_ptr<TSerialLines> DefaultSerialLines();

// Open results. Missing device and "in use" are the Windows codes the port's ErrorText knows;
// other system errors are 1000 + errno.
inline constexpr int SerialOpenOk = 0;
inline constexpr int SerialErrorNotFound = 2;
inline constexpr int SerialErrorInUse = 5;
inline constexpr int SerialErrorPermission = 13;
inline constexpr int SerialErrorSystemBase = 1000;
int SerialErrorFromErrno(int error);

// The system's text of an errno value, with the number.
QByteArray SystemErrorText(int error);
// Writes all bytes to a non-blocking descriptor (sockets without SIGPIPE), waiting while it is full;
// false with the reason when it fails or takes nothing for stallMs.
bool WriteAllToDescriptor(int fd, const QByteArray& data, int stallMs, bool isSocket, QByteArray& error);

class TSerialDevice
{
public:
    TSerialDevice();
    ~TSerialDevice();  // closes
    TSerialDevice(const TSerialDevice&) = delete;
    TSerialDevice& operator=(const TSerialDevice&) = delete;

    // Opens the device for reading and writing, exclusively (a second owner in this or another
    // process gets SerialErrorInUse). Returns one of the codes above.
    int Open(const QByteArray& devicePath);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    const QByteArray& DevicePath() const { return path_; }

    // Sets the tty raw with the settings. False with the reason in `error`, also when the device
    // kept another speed or frame than asked.
    bool Apply(const TSerialSettings& settings, QByteArray& error);
    // What the tty holds now, read back from the driver.
    bool ReadBack(TSerialSettings& settings, QByteArray& error) const;

    // Bytes queued for reading; -1 on failure.
    int InputCount() const;
    // Up to `count` bytes. Both time-outs 0: what is queued, at once. Otherwise waits up to
    // totalTimeoutMs in all (0 = no limit) and ends after a gap of intervalTimeoutMs between bytes.
    // False with the reason in `error` on a failed read.
    bool Read(int count, int totalTimeoutMs, int intervalTimeoutMs, QByteArray& data, QByteArray& error);
    // The device is gone (unplugged, hung up) and nothing is left to read: true with the reason.
    bool Lost(QByteArray& error) const;
    // Writes all bytes; gives up when the device takes nothing for writeStallMs.
    bool Write(const QByteArray& data, QByteArray& error, int writeStallMs = 10000);

    // Lines (through Lines()).
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool GetModemLines(int& lines);
    // CE_ bits of the errors counted since the last call (0 when none or unknown).
    quint32 TakeLineErrors();

    void SetLines(std::shared_ptr<TSerialLines> lines);  // nullptr: the default
    TSerialLines& Lines() const { return *lines_; }

private:
    int fd_ = -1;
    QByteArray path_;
    std::shared_ptr<TSerialLines> lines_;
    TSerialErrorCounts lastCounts_;
    bool countsKnown_ = false;
};
