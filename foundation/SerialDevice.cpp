/*
 * Opens a serial port, claims it for this process and moves bytes with time-outs over a
 * non-blocking descriptor. Settings go from text through ParseSerialSettings into TSerialSettings
 * and from there through SerialSettingsToTermios to the driver; Apply then reads them back,
 * because a driver may keep something else. Open has to succeed before Apply, Read or Write can do
 * any work. Modem lines and error counters go through a replaceable TSerialLines, while the bytes
 * go directly to the descriptor.
 */
#include "SerialDevice.h"

#include "NumberText.h"
#include "TextUtils.h"

#include <QByteArrayList>
#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// termios names speeds by code, not by number. The one table serves both directions, so a rate
// missing here can be neither set nor read back.
struct TSpeed
{
    qint32 Rate;
    speed_t Code;
};
constexpr TSpeed Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(qint32 rate, speed_t& code)
{
    for (const TSpeed& speed : Speeds) {
        if (speed.Rate == rate) {
            code = speed.Code;
            return true;
        }
    }
    return false;
}

// Holds no state of its own, so a single instance can serve every device; the descriptor comes
// with each call.
class TTermiosLines : public TSerialLines
{
public:
    bool SetDtr(int fd, bool on) override { return SetBit(fd, TIOCM_DTR, on); }
    bool SetRts(int fd, bool on) override { return SetBit(fd, TIOCM_RTS, on); }
    bool GetModemLines(int fd, int& lines) override { return ioctl(fd, TIOCMGET, &lines) == 0; }
    bool GetErrorCounts(int fd, TSerialErrorCounts& counts) override
    {
        // The driver keeps running totals; TakeLineErrors turns them into changes. A driver
        // without such counters fails the call.
        serial_icounter_struct icount{};
        if (ioctl(fd, TIOCGICOUNT, &icount) != 0)
            return false;
        counts.Overrun = quint32(icount.overrun);
        counts.BufferOverrun = quint32(icount.buf_overrun);
        counts.Parity = quint32(icount.parity);
        counts.Frame = quint32(icount.frame);
        counts.Break = quint32(icount.brk);
        return true;
    }

private:
    // These requests set or clear only the bits in the mask, so changing DTR leaves RTS as it was.
    static bool SetBit(int fd, int bit, bool on) { return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0; }
};

}  // namespace

QByteArray SystemErrorText(int error)
{
    return QByteArray(std::strerror(error)) + " (errno " + QByteArray::number(error) + ')';
}

// stallMs limits the time without progress, not the whole transfer: the wait starts afresh after
// each accepted piece. True means the kernel took all bytes, not that they have left the line; on
// failure a first part may already be on its way.
bool WriteAllToDescriptor(int fd, const QByteArray& data, int stallMs, bool isSocket, QByteArray& error)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const size_t left = size_t(data.size() - done);
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the program. write() has no such flag, hence the separate path for sockets.
        const ssize_t put = isSocket ? ::send(fd, data.constData() + done, left, MSG_NOSIGNAL)
                                     : ::write(fd, data.constData() + done, left);
        if (put > 0) {
            done += put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN) {
            error = SystemErrorText(errno);
            return false;
        }
        // Reached when the kernel's buffer is full; sleeps until there is room again.
        pollfd item{fd, POLLOUT, 0};
        const int ready = ::poll(&item, 1, stallMs);
        if (ready == 0) {
            error = "no progress for " + QByteArray::number(stallMs) + " ms, " +
                    QByteArray::number(data.size() - done) + " bytes not sent";
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            error = SystemErrorText(errno);
            return false;
        }
        // When POLLOUT is reported as well, the loop goes round and the next write decides.
        if (ready > 0 && (item.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(item.revents & POLLOUT)) {
            error = "device error";
            return false;
        }
    }
    return true;
}

std::shared_ptr<TSerialLines> DefaultSerialLines()
{
    static const std::shared_ptr<TSerialLines> lines = std::make_shared<TTermiosLines>();
    return lines;
}

// Groups the errno values a user can act on. Others keep their number: EIO, which is 5, becomes
// SerialErrorSystemBase + 5.
int SerialErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return SerialOpenOk;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return SerialErrorNotFound;
    case EBUSY:
    case EWOULDBLOCK:
        return SerialErrorInUse;
    case EACCES:
    case EPERM:
        return SerialErrorPermission;
    default:
        return SerialErrorSystemBase + error;
    }
}

// --- Settings text ---------------------------------------------------------------------------

bool ParseSerialSettings(const QByteArray& text, TSerialSettings& settings, QByteArray& error)
{
    const QByteArrayList raw = text.split(',');
    QByteArrayList fields;
    for (const QByteArray& field : raw)
        fields.append(TrimBlanks(field));
    auto fail = [&](const QByteArray& why) {
        error = "invalid serial settings \"" + text + "\": " + why;
        return false;
    };
    // Fewer fields are fine: value() gives an empty text past the end, and an empty field keeps
    // the default from TSerialSettings. Only the baud rate is required, so "4800" alone is
    // accepted.
    if (fields.size() > 5)
        return fail("more than five fields");
    // Filled separately so that the caller's settings stay unchanged when a later field fails.
    TSerialSettings result;

    const QByteArray baud = fields.value(0);
    if (!IsIntegerText(baud) || StrToIntDefault(baud, 0) <= 0)
        return fail("baud rate \"" + baud + "\" is not a number");
    result.BaudRate = StrToIntDefault(baud, 0);
    speed_t code;
    if (!SpeedCode(result.BaudRate, code))
        return fail("baud rate " + baud + " is not supported");

    const QByteArray parity = AsciiUpperText(fields.value(1));
    if (!parity.isEmpty()) {
        if (parity.size() != 1 || !QByteArrayLiteral("NEOMS").contains(parity.at(0)))
            return fail("parity \"" + fields.value(1) + "\" is not N, E, O, M or S");
        result.Parity = parity.at(0);
    }

    const QByteArray data = fields.value(2);
    if (!data.isEmpty()) {
        // Text that is not a number becomes 0 and fails the same range check as a wrong number.
        const int bits = IsIntegerText(data) ? StrToIntDefault(data, 0) : 0;
        if (bits < 5 || bits > 8)
            return fail("data bits \"" + data + "\" are not 5 to 8");
        result.DataBits = bits;
    }

    const QByteArray stop = fields.value(3);
    if (!stop.isEmpty()) {
        // Stop bits are stored doubled, so that 1.5 fits an integer as 3.
        if (stop == "1")
            result.StopBitsTimes2 = 2;
        else if (stop == "1.5")
            result.StopBitsTimes2 = 3;
        else if (stop == "2")
            result.StopBitsTimes2 = 4;
        else
            return fail("stop bits \"" + stop + "\" are not 1, 1.5 or 2");
    }
    // termios has one flag for more than one stop bit, and its meaning depends on the data bits.
    // Combinations it cannot express, such as 8 data bits with 1.5 stop bits, are refused here.
    if (result.StopBitsTimes2 == 3 && result.DataBits != 5)
        return fail("1.5 stop bits need 5 data bits");
    if (result.StopBitsTimes2 == 4 && result.DataBits == 5)
        return fail("2 stop bits need 6 to 8 data bits");

    const QByteArray flow = AsciiUpperText(fields.value(4));
    if (flow == "X")
        result.XonXoff = true;
    else if (flow == "P")
        result.RtsCts = true;
    else if (!flow.isEmpty())
        return fail("flow control \"" + fields.value(4) + "\" is not x or p");

    settings = result;
    return true;
}

// Writes the form ParseSerialSettings reads, for example "9600,N,8,1,x". If both flow controls are
// set, only x is written.
QByteArray SerialSettingsText(const TSerialSettings& settings)
{
    QByteArray text = QByteArray::number(settings.BaudRate) + ',' + settings.Parity + ',' +
                      QByteArray::number(settings.DataBits) + ',';
    text += settings.StopBitsTimes2 == 3 ? QByteArrayLiteral("1.5") : settings.StopBitsTimes2 == 4 ? "2" : "1";
    if (settings.XonXoff)
        text += ",x";
    else if (settings.RtsCts)
        text += ",p";
    return text;
}

// Expects tty to hold the device's current attributes and changes it in place. The speed is
// checked first, so an unsupported rate leaves tty as it was.
bool SerialSettingsToTermios(const TSerialSettings& settings, termios& tty, QByteArray& error)
{
    speed_t speed;
    if (!SpeedCode(settings.BaudRate, speed)) {
        error = "baud rate " + QByteArray::number(settings.BaudRate) + " is not supported";
        return false;
    }
    // Has to come before the frame bits, because it sets 8 data bits and clears parity itself.
    cfmakeraw(&tty);
    // cfmakeraw leaves some of these alone, among them IXOFF and IXANY. With INPCK off, a byte
    // with a parity error arrives like any other.
    tty.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    // CSIZE is a field of several bits, so the old size must be cleared before a new one is ORed
    // in; CS7 over a leftover CS8 would stay CS8.
    tty.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a device that does not drive it still works. CREAD
    // switches the receiver on.
    tty.c_cflag |= CLOCAL | CREAD;
    switch (settings.DataBits) {
    case 5: tty.c_cflag |= CS5; break;
    case 6: tty.c_cflag |= CS6; break;
    case 7: tty.c_cflag |= CS7; break;
    default: tty.c_cflag |= CS8; break;
    }
    switch (settings.Parity) {
    case 'E': tty.c_cflag |= PARENB; break;
    case 'O': tty.c_cflag |= PARENB | PARODD; break;
    // CMSPAR makes the parity bit constant: 1 (mark) together with PARODD, 0 (space) without it.
    case 'M': tty.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': tty.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // With 5 data bits the UART sends CSTOPB as one and a half stop bits.
    if (settings.StopBitsTimes2 > 2)
        tty.c_cflag |= CSTOPB;
    // With software flow control on, the driver acts on bytes 17 and 19 in the input and does not
    // deliver them, so binary data containing them would lose bytes.
    if (settings.XonXoff) {
        tty.c_iflag |= IXON | IXOFF;
        tty.c_cc[VSTART] = 17;
        tty.c_cc[VSTOP] = 19;
    }
    if (settings.RtsCts)
        tty.c_cflag |= CRTSCTS;
    // A read then returns at once, giving 0 when nothing is queued. The waiting is done by poll in
    // Read, and TermiosIsRaw checks for the same two values.
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 0;
    cfsetispeed(&tty, speed);
    cfsetospeed(&tty, speed);
    return true;
}

bool SerialSettingsFromTermios(const termios& tty, TSerialSettings& settings, QByteArray& error)
{
    const speed_t speed = cfgetospeed(&tty);
    TSerialSettings result;
    // 0 marks a speed code that the table does not contain.
    result.BaudRate = 0;
    for (const TSpeed& item : Speeds) {
        if (item.Code == speed)
            result.BaudRate = item.Rate;
    }
    if (result.BaudRate == 0) {
        error = "the device's speed code " + QByteArray::number(uint(speed)) + " is not known";
        return false;
    }
    switch (tty.c_cflag & CSIZE) {
    case CS5: result.DataBits = 5; break;
    case CS6: result.DataBits = 6; break;
    case CS7: result.DataBits = 7; break;
    default: result.DataBits = 8; break;
    }
    if (!(tty.c_cflag & PARENB))
        result.Parity = 'N';
    else if (tty.c_cflag & CMSPAR)
        result.Parity = (tty.c_cflag & PARODD) ? 'M' : 'S';
    else
        result.Parity = (tty.c_cflag & PARODD) ? 'O' : 'E';
    // The same flag reads as 3 (1.5 stop bits) with 5 data bits and as 4 (2 stop bits) with more.
    result.StopBitsTimes2 = !(tty.c_cflag & CSTOPB) ? 2 : result.DataBits == 5 ? 3 : 4;
    result.XonXoff = (tty.c_iflag & IXON) != 0;
    result.RtsCts = (tty.c_cflag & CRTSCTS) != 0;
    settings = result;
    return true;
}

// Compares speed, parity, data and stop bits only. Flow control is left out of both the test and
// the message, which reads for example "the device does not support 9600,N,5,1.5 (it set
// 9600,N,8,2)".
bool SerialFrameHeld(const TSerialSettings& wanted, const TSerialSettings& held, QByteArray& error)
{
    auto frame = [](TSerialSettings settings) {
        settings.XonXoff = settings.RtsCts = false;
        return SerialSettingsText(settings);
    };
    if (wanted.BaudRate == held.BaudRate && wanted.Parity == held.Parity && wanted.DataBits == held.DataBits &&
        wanted.StopBitsTimes2 == held.StopBitsTimes2)
        return true;
    error = "the device does not support " + frame(wanted) + " (it set " + frame(held) + ')';
    return false;
}

// IXON and IXOFF are not tested, since software flow control is a permitted setting on a raw line.
bool TermiosIsRaw(const termios& tty)
{
    return !(tty.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) &&
           !(tty.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY)) && !(tty.c_oflag & OPOST) &&
           tty.c_cc[VMIN] == 0 && tty.c_cc[VTIME] == 0;
}

// --- Device ------------------------------------------------------------------------------------

TSerialDevice::TSerialDevice() : lines_(DefaultSerialLines()) {}

TSerialDevice::~TSerialDevice()
{
    Close();
}

// A port already open is closed first, even if the new one then fails to open. The result is
// SerialOpenOk or a code from SerialErrorFromErrno.
int TSerialDevice::Open(const QByteArray& devicePath)
{
    Close();
    // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the port from becoming
    // the controlling terminal, and O_CLOEXEC keeps started programs from inheriting the
    // descriptor and the lock with it.
    const int fd = ::open(devicePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SerialErrorFromErrno(errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        ::close(fd);
        // An ordinary file or folder opens without complaint but is no serial line; it is reported
        // as ENOTTY.
        return SerialErrorFromErrno(ENOTTY);
    }
    // flock holds against every other open file description, also root's and this process's own.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return SerialErrorFromErrno(error == EWOULDBLOCK ? EBUSY : error);
    }
    ioctl(fd, TIOCEXCL);  // keeps out programs that open without locking (not root)
    fd_ = fd;
    path_ = devicePath;
    countsKnown_ = false;
    // Records the counters as they stand, so errors from before the opening are not reported
    // later.
    TakeLineErrors();
    return SerialOpenOk;
}

void TSerialDevice::Close()
{
    if (fd_ < 0)
        return;
    // The exclusive mark belongs to the terminal, not to this descriptor, so it is taken off
    // explicitly. The flock goes with the close.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

namespace {

// Unix 98 pseudo-terminal slaves (/dev/pts/N) have the majors 136 to 143.
bool IsPseudoTerminal(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

// False after tcsetattr does not mean nothing changed: the device may by then be running with the
// settings it chose instead.
bool TSerialDevice::Apply(const TSerialSettings& settings, QByteArray& error)
{
    if (fd_ < 0) {
        error = "device not open";
        return false;
    }
    // Starting from the current attributes keeps whatever SerialSettingsToTermios does not touch.
    termios tty{};
    if (tcgetattr(fd_, &tty) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    if (!SerialSettingsToTermios(settings, tty, error))
        return false;
    // TCSANOW applies the change at once, without waiting for queued output to go out.
    if (tcsetattr(fd_, TCSANOW, &tty) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    // tcsetattr succeeds when the driver took any part; a speed or frame the device cannot do is
    // replaced by what it can, which only the read-back shows. A pseudo-terminal has no line: it
    // carries the bytes whatever frame it reports (always 8 bits without parity).
    TSerialSettings held;
    if (!ReadBack(held, error))
        return false;
    return IsPseudoTerminal(fd_) || SerialFrameHeld(settings, held, error);
}

bool TSerialDevice::ReadBack(TSerialSettings& settings, QByteArray& error) const
{
    termios tty{};
    if (fd_ < 0 || tcgetattr(fd_, &tty) != 0) {
        error = fd_ < 0 ? QByteArrayLiteral("device not open") : SystemErrorText(errno);
        return false;
    }
    return SerialSettingsFromTermios(tty, settings, error);
}

// -1 stands for a closed device or a failed query, so it can be told from an empty queue.
int TSerialDevice::InputCount() const
{
    int count = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &count) != 0)
        return -1;
    return count;
}

// A time-out is not an error: the result is true with fewer bytes than asked for, possibly none.
// False means the device is closed or failed, and data may then still hold bytes read before the
// failure. With both time-outs 0 it takes only what is queued; with just the interval set it waits
// for the first byte without limit.
bool TSerialDevice::Read(int count, int totalTimeoutMs, int intervalTimeoutMs, QByteArray& data, QByteArray& error)
{
    data.clear();
    if (fd_ < 0 || count <= 0)
        return fd_ >= 0;
    const bool wait = totalTimeoutMs > 0 || intervalTimeoutMs > 0;
    QElapsedTimer total, gap;
    total.start();
    QByteArray chunk(count, '\0');
    while (data.size() < count) {
        const ssize_t got = ::read(fd_, chunk.data(), size_t(count - data.size()));
        if (got > 0) {
            data.append(chunk.constData(), got);
            // The interval is measured from the latest piece received.
            gap.start();
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN) {
            error = "device disconnected or failed: " + SystemErrorText(errno);
            return false;
        }
        if (!wait)
            break;
        // Nothing queued: wait for the next byte within the time-outs.
        int waitMs = -1;
        if (totalTimeoutMs > 0)
            waitMs = int(qMax<qint64>(0, totalTimeoutMs - total.elapsed()));
        // The interval counts only once a byte has arrived. With a total of 1000 ms, an interval
        // of 50 ms and 4 bytes in after 200 ms, the wait is the smaller of 800 and 50.
        if (intervalTimeoutMs > 0 && !data.isEmpty()) {
            const int gapLeft = int(qMax<qint64>(0, intervalTimeoutMs - gap.elapsed()));
            waitMs = waitMs < 0 ? gapLeft : qMin(waitMs, gapLeft);
        }
        if (waitMs == 0)
            break;
        pollfd item{fd_, POLLIN, 0};
        const int ready = ::poll(&item, 1, waitMs);
        if (ready == 0)
            break;
        if (ready < 0 && errno != EINTR) {
            error = SystemErrorText(errno);
            return false;
        }
        if (ready > 0 && (item.revents & (POLLERR | POLLNVAL))) {
            error = "device error";
            return false;
        }
        // A hang-up with input still queued is passed over, so the remaining bytes are read before
        // the loss is reported.
        if (ready > 0 && (item.revents & POLLHUP) && !(item.revents & POLLIN)) {
            error = "device disconnected";
            return false;
        }
    }
    return true;
}

// Asks without waiting and takes no bytes. A device that was never opened or has been closed does
// not count as lost.
bool TSerialDevice::Lost(QByteArray& error) const
{
    if (fd_ < 0)
        return false;
    pollfd item{fd_, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&item, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    if (item.revents & POLLNVAL) {
        error = "device closed";
        return true;
    }
    if (!(item.revents & (POLLHUP | POLLERR)))
        return false;
    // Bytes still queued are read first; the loss shows once they are taken.
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0)
        return false;
    error = "device disconnected";
    return true;
}

bool TSerialDevice::Write(const QByteArray& data, QByteArray& error, int writeStallMs)
{
    if (fd_ < 0) {
        error = "device not open";
        return false;
    }
    return WriteAllToDescriptor(fd_, data, writeStallMs, false, error);
}

bool TSerialDevice::SetDtr(bool on)
{
    return fd_ >= 0 && lines_->SetDtr(fd_, on);
}

bool TSerialDevice::SetRts(bool on)
{
    return fd_ >= 0 && lines_->SetRts(fd_, on);
}

bool TSerialDevice::GetModemLines(int& lines)
{
    return fd_ >= 0 && lines_->GetModemLines(fd_, lines);
}

// Each bit says that its counter moved since the last call, not by how much: frame errors going
// from 3 to 5 give CeFrame once, and the next call gives 0 if nothing was added. Testing for
// inequality also survives a counter wrapping round.
quint32 TSerialDevice::TakeLineErrors()
{
    TSerialErrorCounts counts;
    if (fd_ < 0 || !lines_->GetErrorCounts(fd_, counts))
        return 0;
    quint32 bits = 0;
    // Without an earlier reading there is nothing to compare, so the first call only stores the
    // counts.
    if (countsKnown_) {
        if (counts.BufferOverrun != lastCounts_.BufferOverrun)
            bits |= CeRxOver;
        if (counts.Overrun != lastCounts_.Overrun)
            bits |= CeOverrun;
        if (counts.Parity != lastCounts_.Parity)
            bits |= CeRxParity;
        if (counts.Frame != lastCounts_.Frame)
            bits |= CeFrame;
        if (counts.Break != lastCounts_.Break)
            bits |= CeBreak;
    }
    lastCounts_ = counts;
    countsKnown_ = true;
    return bits;
}

// Null brings back the shared default.
void TSerialDevice::SetLines(std::shared_ptr<TSerialLines> lines)
{
    lines_ = lines ? std::move(lines) : DefaultSerialLines();
    // The new object's totals have no relation to the old ones, so a fresh baseline is taken;
    // otherwise the difference would show up as line errors.
    countsKnown_ = false;
    TakeLineErrors();
}
