/*
 * Opens one port by its name as a serial line, a TCP client or a UDP socket, and gives all three
 * the same reads, writes, status and error texts. SetActive picks the kind; Read and InputCount
 * fetch what is waiting, and on TCP they and Write first reconnect through EnsureOpen. PortLock
 * guards the state and is taken again by methods called under it, so it has to be recursive;
 * udpLock_ comes after it in the order of locking. Repeated connect and send failures are logged
 * once, until a success arms the message again.
 */
#include "BrevPorts.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QList>
#include <QMutexLocker>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int DefaultBufferSize = 32768;
constexpr unsigned char Iac = 0xFF;
constexpr unsigned char TelnetSb = 250;
constexpr unsigned char TelnetSe = 240;
// The first of the telnet commands that are followed by an option byte.
constexpr unsigned char TelnetWill = 251;
// How long the list of this computer's addresses is used before IsLocalAddress reads it again.
constexpr int LocalAddressesRefreshMs = 10000;

QByteArray ErrnoText(int error)
{
    return QByteArray(std::strerror(error));
}

// Takes numeric IPv4 text only; a host name gives false, so callers translate "localhost" or
// resolve the name first.
bool ToSockAddr(const QByteArray& ipv4, quint16 port, sockaddr_in& address)
{
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, ipv4.constData(), &address.sin_addr) == 1;
}

bool IsBroadcastHost(const QByteArray& host)
{
    return host == "255.255.255.255" || host == "0.0.0.0";
}

}  // namespace

// --- TByteQueue ---------------------------------------------------------------------------------

void TByteQueue::Append(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    // Drop the part already taken once it is at least half of the buffer: amortised linear.
    if (head_ > 0 && head_ >= data_.size() / 2) {
        data_.remove(0, head_);
        head_ = 0;
    }
    data_.append(data);
}

QByteArray TByteQueue::Take(int count)
{
    const int size = Size();
    // Zero, a negative count and a count above what is there all mean everything. With five bytes
    // waiting, Take(3) returns three and the next Take(3) the other two.
    const int n = (count <= 0 || count > size) ? size : count;
    QByteArray result = data_.mid(head_, n);
    // Only the start moves; the bytes themselves are removed when the queue runs empty or by a
    // later Append.
    head_ += n;
    if (head_ == data_.size()) {
        data_.clear();
        head_ = 0;
    }
    return result;
}

void TByteQueue::Clear()
{
    data_.clear();
    head_ = 0;
}

// --- Telnet ------------------------------------------------------------------------------------

QByteArray TTelnetFilter::Feed(const QByteArray& data)
{
    // The state is kept between calls, because a sequence may be split over two reads: an IAC at
    // the end of one block and another at the start of the next still give one 0xFF.
    QByteArray out;
    out.reserve(data.size());
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        switch (state_) {
        case State::Data:
            if (byte == Iac)
                state_ = State::Iac;
            else
                out += c;
            break;
        case State::Iac:
            // A doubled IAC stands for one data byte of 0xFF.
            if (byte == Iac) {
                out += c;
                state_ = State::Data;
            } else if (byte == TelnetSb) {
                state_ = State::Sub;
                subLength_ = 0;
            } else {
                // Commands from 251 to 254 carry one more byte, which the Option state swallows;
                // the lower ones end here.
                state_ = byte >= TelnetWill ? State::Option : State::Data;
            }
            break;
        case State::Option:
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == Iac) {
                state_ = State::SubIac;
                break;
            }
            // The state is still Sub here, so the test for the end below fails and the byte counts
            // as payload. A 240 ends the block only right after an IAC.
            [[fallthrough]];
        case State::SubIac:
            if (state_ == State::SubIac && byte == TelnetSe) {
                state_ = State::Data;
                break;
            }
            // Payload; IAC IAC is one payload byte, a stray IAC command inside goes with it.
            state_ = State::Sub;
            // Without a limit, a block that never ends would swallow all later data. Past the
            // limit the filter returns to Data, so the bytes that follow are passed on again.
            if (++subLength_ > SubnegotiationLimit) {
                state_ = State::Data;
                if (!overflow_) {
                    overflow_ = true;
                    overflowNoticed_ = false;
                }
            }
            break;
        }
    }
    return out;
}

void TTelnetFilter::Reset()
{
    // Needed for each new connection: a sequence cut off by the old one would otherwise eat the
    // first bytes of the new one.
    state_ = State::Data;
    subLength_ = 0;
    overflow_ = false;
    overflowNoticed_ = false;
}

// True once after an overflow and then false until Reset, so one connection logs at most one such
// line.
bool TTelnetFilter::TakeOverflowNotice()
{
    if (!overflow_ || overflowNoticed_)
        return false;
    overflowNoticed_ = true;
    return true;
}

QByteArray TelnetEscape(const QByteArray& data)
{
    // The reverse of what Feed does with a doubled IAC: 01 FF 02 goes out as 01 FF FF 02.
    QByteArray out = data;
    out.replace(QByteArray(1, char(Iac)), QByteArray(2, char(Iac)));
    return out;
}

// --- TTcpConnection -----------------------------------------------------------------------------

TTcpConnection::~TTcpConnection()
{
    Close();
}

// Blocks until the connection stands, fails, is aborted or times out. On each failure the socket
// is closed and error is set; timedOut tells a time-out from the other causes.
bool TTcpConnection::Connect(const QByteArray& ipv4, quint16 port, int timeoutMs, QByteArray& error, bool& timedOut,
                             const std::function<bool()>& abort)
{
    if (!BeginConnect(ipv4, port, error, timedOut))
        return false;
    QElapsedTimer waited;
    waited.start();
    // In short steps, so that a caller giving up is not held until the time-out.
    for (;;) {
        // A time-out of zero or less counts as 1 ms. With 250 ms the waits are at most 100, 100
        // and about 50 ms, and abort is asked after each one that brought no answer.
        const qint64 left = qMax(timeoutMs, 1) - waited.elapsed();
        if (left <= 0)
            break;
        const int state = ContinueConnect(int(qMin<qint64>(left, 100)), error, timedOut);
        if (state != 0)
            return state > 0;
        if (abort && abort()) {
            Close();
            error = Aborted;
            return false;
        }
    }
    // An attempt that is still under way has to be dropped here, or it could complete after the
    // caller was told that it failed.
    Close();
    timedOut = true;
    error = "connection timed out after " + QByteArray::number(timeoutMs) + " ms";
    return false;
}

// Starts a connect and returns at once. True means only that it is under way; ContinueConnect has
// to be called until it returns something other than 0.
bool TTcpConnection::BeginConnect(const QByteArray& ipv4, quint16 port, QByteArray& error, bool& timedOut)
{
    Close();
    timedOut = false;
    sockaddr_in address;
    if (!ToSockAddr(ipv4, port, address)) {
        error = "invalid address " + ipv4;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    // On a non-blocking socket EINPROGRESS is the normal answer. A connect that succeeds at once
    // takes the same path, and the first ContinueConnect then finishes it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        // Saved first, because close may change errno.
        const int connectError = errno;
        ::close(fd);
        timedOut = connectError == ETIMEDOUT;
        error = ErrnoText(connectError);
        return false;
    }
    fd_ = fd;
    peerClosed_ = false;
    connecting_ = true;
    return true;
}

// Returns 1 when connected, 0 while still waiting and -1 on failure, after which the socket is
// closed. A waitMs of 0 only looks.
int TTcpConnection::ContinueConnect(int waitMs, QByteArray& error, bool& timedOut)
{
    timedOut = false;
    if (fd_ < 0) {
        error = "not connected";
        return -1;
    }
    if (!connecting_)
        return 1;
    // A connecting socket turns writable both when it succeeds and when it fails, so SO_ERROR has
    // to be read to tell which.
    pollfd item{fd_, POLLOUT, 0};
    int ready = ::poll(&item, 1, qMax(waitMs, 0));
    // A signal only cuts this step short; the connect itself goes on.
    if (ready < 0 && errno == EINTR)
        return 0;
    if (ready == 0)
        return 0;
    int socketError = 0;
    socklen_t length = sizeof socketError;
    if (ready < 0 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0)
        socketError = errno;
    if (socketError != 0) {
        Close();
        timedOut = socketError == ETIMEDOUT;
        error = ErrnoText(socketError);
        return -1;
    }
    connecting_ = false;
    // Sends small commands at once instead of holding them back to be joined with later ones.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 1;
}

bool TTcpConnection::Send(const QByteArray& data, QByteArray& error, int stallMs)
{
    if (!IsConnected()) {
        error = "not connected";
        return false;
    }
    return WriteAllToDescriptor(fd_, data, stallMs, true, error);
}

// Collects what has already arrived, without waiting. The limit is checked between blocks, so the
// result can exceed maxBytes by almost one block of 16384 bytes; zero or less means no limit.
QByteArray TTcpConnection::ReceiveAvailable(QByteArray& error, qsizetype maxBytes)
{
    QByteArray data;
    if (!IsConnected())
        return data;
    char chunk[16384];
    while (maxBytes <= 0 || data.size() < maxBytes) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            data.append(chunk, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Bytes read before the end are still returned, so a caller has to use the data as well as
        // look at PeerClosed.
        peerClosed_ = true;
        error = got == 0 ? QByteArrayLiteral("connection closed by peer") : ErrnoText(errno);
        break;
    }
    return data;
}

void TTcpConnection::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Reset so that a second Close, such as the one from the destructor, does not close a
    // descriptor number that has since been given to something else.
    fd_ = -1;
    peerClosed_ = false;
    connecting_ = false;
}

// Returns false when there is no socket to close. Without force, a socket that is not connected is
// closed without the shutdown and its pause of 100 ms.
bool DisconnectTcpQuietly(TTcpConnection* connection, bool force)
{
    if (connection == nullptr || !connection->HasSocket())
        return false;
    if (force || connection->IsConnected()) {
        // Let the peer see the end of our data before the socket goes.
        ::shutdown(connection->Handle(), SHUT_RDWR);
        QThread::msleep(100);
    }
    connection->Close();
    return true;
}

// Takes at most about TcpReadPartBytes in one call, so a fast sender cannot hold the caller; the
// rest waits for the next call. A null client gives no data and counts as not closed, and both
// result pointers may be null.
QByteArray ReadAllAvailableTcp(TTcpConnection* client, bool* peerClosed, QByteArray* error)
{
    QByteArray reason;
    QByteArray data;
    if (client != nullptr)
        data = client->ReceiveAvailable(reason, TcpReadPartBytes);
    if (peerClosed)
        *peerClosed = client != nullptr && client->PeerClosed();
    if (error)
        *error = reason;
    return data;
}

// Gives "address,mask" pairs joined by semicolons, the form IsLocalAddress splits again; empty
// when the system gives no list.
QByteArray GetLocalIPv4Addresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    QByteArrayList pairs;
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET)
            continue;
        char address[INET_ADDRSTRLEN] = {};
        char mask[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr, address, sizeof address);
        if (item->ifa_netmask)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ifa_netmask)->sin_addr, mask, sizeof mask);
        pairs.append(QByteArray(address) + ',' + QByteArray(mask));
    }
    freeifaddrs(list);
    return pairs.join(';');
}

namespace {

QMutex& OwnUdpSenderLock()
{
    // Created on first use, so it is there even when another file's static object calls in during
    // start-up.
    static QMutex lock;
    return lock;
}

QList<quint16>& OwnUdpSenderPorts()
{
    static QList<quint16> ports;
    return ports;
}

} // namespace

void AddOwnUdpSenderPort(quint16 port)
{
    QMutexLocker locker(&OwnUdpSenderLock());
    // The same port may be in the list more than once. Removing takes out one entry, so each Add
    // needs its own Remove.
    OwnUdpSenderPorts().append(port);
}

void RemoveOwnUdpSenderPort(quint16 port)
{
    QMutexLocker locker(&OwnUdpSenderLock());
    OwnUdpSenderPorts().removeOne(port);
}

bool IsOwnUdpSenderPort(quint16 port)
{
    QMutexLocker locker(&OwnUdpSenderLock());
    // Port 0 stands for no port and never matches, even if it was added.
    return port != 0 && OwnUdpSenderPorts().contains(port);
}

// --- TBrevPorts ---------------------------------------------------------------------------------

TBrevPorts::TBrevPorts(int inBufferSize, int outBufferSize)
    : InBufferSize(inBufferSize), OutBufferSize(outBufferSize)
{
}

TBrevPorts::~TBrevPorts()
{
    QMutexLocker locker(&PortLock);
    // Any of these may be left without the others, such as a TCP client that is closed but kept
    // for a reconnect, so each is tested.
    if (isOpen_ || serial_.IsOpen() || tcpClient_ || udpSocket_ >= 0)
        SetActive(false);
}

void TBrevPorts::SetPortName(const QByteArray& name)
{
    QMutexLocker locker(&PortLock);
    PortName = name;
    // A new name brings back the default settings, buffers and lines, so a caller has to set its
    // own values after the name. An open port is not closed by this.
    Settings = DefaultSettings;
    InBufferSize = DefaultBufferSize;
    OutBufferSize = DefaultBufferSize;
    DTR = true;
    RTS = true;
    FlowOptions = 0;
}

void TBrevPorts::LogPortMessage(int level, const QByteArray& text)
{
    WriteDebugLog(level, "Comm Driver: " + text);
    // Level 0 is an error: its text also becomes what ErrorText returns. Other levels leave the
    // last error alone.
    if (level == 0) {
        QMutexLocker locker(&PortLock);
        lastErrorText_ = text;
    }
}

void TBrevPorts::CaptureOut(const QByteArray& data)
{
    if (CaptureOn)
        CaptureLines.Add(LogTimeStamp(true, true) + " out: " + CapturePrintable(data, 300));
}

void TBrevPorts::CaptureIn(const QByteArray& data)
{
    // The extra blank lines the text up with " out:".
    if (CaptureOn)
        CaptureLines.Add(LogTimeStamp(true, true) + "  in: " + CapturePrintable(data, 300));
}

void TBrevPorts::CaptureStatus(const QByteArray& text)
{
    if (CaptureOn)
        CaptureLines.Add(LogTimeStamp(true, true) + "  status: " + text);
}

void TBrevPorts::SetActive(bool open)
{
    QMutexLocker locker(&PortLock);
    if (open) {
        // Each open reports its own cause, never an earlier one.
        lastErrorCode_ = 0;
        lastErrorText_.clear();
        if (IsSerialPortName(PortName))
            OpenSerial();
        else
            OpenNetwork();
        return;
    }

    // The kinds are closed one after the other, not as alternatives. isTcp_ stays set, so a later
    // Read, Write or InputCount connects again through EnsureOpen.
    if (tcpClient_ || isTcp_) {
        if (tcpClient_) {
            DisconnectTcpQuietly(tcpClient_.get(), false);
            WriteDebugLog(2, "Comm Driver: Port CLOSED for IP : " + host_ + ':' + portNumberText_);
            tcpClient_.reset();
        }
        isOpen_ = false;
    }
    // udpSocket_ is tested as well as the kind, so a socket is closed whatever the flags say.
    if (udpSocket_ >= 0 || isUdp_) {
        CloseNetworkSockets();
        isOpen_ = false;
    }
    if (serial_.IsOpen() || (isSerial_ && isOpen_)) {
        isOpen_ = false;
        serial_.Close();
        LogPortMessage(2, "Port " + PortName + " Closed");
        openTime_ = 0;
    }
    CaptureStatus(QByteArrayLiteral("Port closed"));
}

void TBrevPorts::SerialLost(const QByteArray& error)
{
    // Logged at level 0 to keep the cause for ErrorText; the "Closed" line below has level 2 and
    // does not replace it. With isOpen_ false, later serial reads return nothing until the port is
    // opened again.
    LogPortMessage(0, "Port " + PortName + " lost: " + error);
    isOpen_ = false;
    serial_.Close();
    openTime_ = 0;
    LogPortMessage(2, "Port " + PortName + " Closed");
    CaptureStatus("Port lost: " + error);
}

void TBrevPorts::OpenSerial()
{
    tcpClient_.reset();
    CloseNetworkSockets();
    isSerial_ = true;
    isTcp_ = false;
    isUdp_ = false;

    // A device that is already open is kept, and only its settings are applied again.
    if (!serial_.IsOpen()) {
        const QByteArray device = ComDevicePath(PortName);
        const int code = device.isEmpty() ? SerialErrorNotFound : serial_.Open(device);
        if (code != SerialOpenOk) {
            isOpen_ = false;
            // No text is set here; ErrorText builds its words from this code.
            lastErrorCode_ = code;
            CaptureStatus("Port open failed: " + PortName + ':' + Settings);
            return;
        }
    }

    if (InBufferSize <= 0)
        InBufferSize = DefaultBufferSize;
    if (OutBufferSize <= 0)
        OutBufferSize = DefaultBufferSize;

    // Bad settings and a refused device share the failure branch below, which closes the device
    // again, so no port stays open with half its settings.
    bool ok = true;
    QByteArray error;
    TSerialSettings settings;
    if (!ParseSerialSettings(Settings, settings, error)) {
        LogPortMessage(0, "PortOpen BuildCommDCB failed (" + PortName + "): " + error);
        ok = false;
    }
    if (ok) {
        // The two bits only add flow control; what the settings text already asked for stays on
        // when they are 0.
        if (FlowOptions & 1)
            settings.XonXoff = true;
        if (FlowOptions & 2)
            settings.RtsCts = true;
        if (!serial_.Apply(settings, error)) {
            LogPortMessage(0, "PortOpen SetCommState (DCB) failed (" + PortName + "): " + error);
            ok = false;
        }
    }
    if (ok) {
        // SetRTS looks here later to find out whether the handshake is in force.
        appliedSettings_ = settings;
        // Lines a pseudo-terminal or a CDC device lacks are simply not there.
        serial_.SetDtr(DTR);
        dtrRaisedTime_ = DTR ? ProgramNow() : 0;
        if (!settings.RtsCts)
            serial_.SetRts(RTS);
        isOpen_ = true;
        lastErrorCode_ = 0;
        lastErrorText_.clear();
        modemFailReported_ = false;
        LogPortMessage(2, "Port " + PortName + " Opened");
        openTime_ = ProgramNow();
        // ModemStatus uses this to let the lines settle after the opening.
        openTimer_.start();
    } else {
        isOpen_ = false;
        serial_.Close();
        LogPortMessage(2, "Port " + PortName + " Closed");
        openTime_ = 0;
    }
    CaptureStatus((ok ? "Port open successful: " : "Port open failed: ") + PortName + ':' + Settings);
}

// Connecting and sending need a numeric address, while host_ keeps the text as given for logs and
// Description.
QByteArray TBrevPorts::ConnectAddress() const
{
    if (TextEquals(host_, QByteArrayLiteral("local")) || TextEquals(host_, QByteArrayLiteral("localhost")))
        return QByteArrayLiteral("127.0.0.1");
    return host_;
}

void TBrevPorts::CloseNetworkSockets()
{
    if (udpSocket_ >= 0)
        ::close(udpSocket_);
    udpSocket_ = -1;
}

void TBrevPorts::OpenNetwork()
{
    if (serial_.IsOpen())
        serial_.Close();
    // Opening again drops what was open before.
    if (tcpClient_)
        tcpClient_->Close();
    CloseNetworkSockets();
    isOpen_ = false;
    host_.clear();
    portSpec_.clear();

    const QByteArray name = TrimBlanks(PortName);
    const int colon = int(Settings.indexOf(':'));
    // For a network port the settings text starts with the port number, up to the first colon if
    // there is one.
    const QByteArray settingsPort = TrimBlanks(colon < 0 ? Settings : Settings.left(colon));
    // A bare number is a UDP port on the broadcast address: "2333" becomes "U2333". With a U in
    // front it means the same, with a T it is a TCP port on this computer. Any other name is a
    // host, whose port comes from the settings.
    if (IsFloatText(name)) {
        portSpec_ = 'U' + name;
        host_ = QByteArrayLiteral("255.255.255.255");
    } else if (name.size() > 1 && AsciiUpper(name.at(0)) == 'U' && IsFloatText(name.mid(1))) {
        portSpec_ = name;
        host_ = QByteArrayLiteral("255.255.255.255");
    } else if (name.size() > 1 && AsciiUpper(name.at(0)) == 'T' && IsFloatText(name.mid(1))) {
        portSpec_ = name;
        host_ = QByteArrayLiteral("127.0.0.1");
    } else if (IsLocalOrIpAddress(name)) {
        host_ = name;
        portSpec_ = settingsPort;
    } else {
        // A name that does not resolve leaves host_ empty, which the check below turns into an
        // invalid description.
        const QByteArray address = ResolveHostIPv4(name);
        if (!address.isEmpty()) {
            host_ = address;
            portSpec_ = settingsPort;
        }
    }

    isSerial_ = false;
    isTcp_ = false;
    isUdp_ = false;
    // Only a leading U, in either case, selects UDP; "T7300" and "7300" are both TCP.
    if (!portSpec_.isEmpty() && AsciiUpper(portSpec_.at(0)) == 'U') {
        isUdp_ = true;
        portNumberText_ = portSpec_.mid(1);
    } else {
        isTcp_ = true;
        portNumberText_ = (!portSpec_.isEmpty() && AsciiUpper(portSpec_.at(0)) == 'T') ? portSpec_.mid(1) : portSpec_;
    }
    const int number = StrToIntDefault(portNumberText_, 0);
    // Checked before the narrowing: 70000 would otherwise wrap to 4464 and open a different port.
    portNumber_ = quint16(number >= 1 && number <= 65535 ? number : 0);

    // A name that is no address, and a port number outside 1..65535, cannot be opened.
    if (!IsLocalOrIpAddress(host_) || portNumber_ == 0) {
        LogPortMessage(0, "ERROR: PortOpen called with invalid port: " + PortName +
                              (portNumber_ == 0 && IsLocalOrIpAddress(host_) ? ':' + portSpec_ : QByteArray()));
        // Set after the log call, which has just stored its longer line as the error text.
        lastErrorText_ = "Invalid port description";
        lastErrorCode_ = ErrorInvalidDescription;
        // With neither kind set, later reads and writes return at once instead of trying the bad
        // description again.
        isTcp_ = false;
        isUdp_ = false;
        CaptureStatus("IP Port open failed: " + PortName + ':' + Settings);
        return;
    }

    const QByteArray endpoint = host_ + ':' + portNumberText_;
    if (isTcp_) {
        // The client object is kept after a failed connect, because the stepwise reconnect works
        // on it.
        if (!tcpClient_)
            tcpClient_ = std::make_unique<TTcpConnection>();
        QByteArray error;
        bool timedOut = false;
        // This waits for up to ConnectTimeoutMs with PortLock held, so other threads using the
        // port wait as well.
        TcpConnectDone(tcpClient_->Connect(ConnectAddress(), portNumber_, ConnectTimeoutMs, error, timedOut), error,
                       timedOut);
    } else {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QByteArray error;
        if (fd >= 0) {
            const int on = 1;
            // Without this option the system refuses to send to the broadcast address.
            setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(portNumber_);
            // One socket both receives and sends, so it is bound to the port on all interfaces.
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                error = ErrnoText(errno);
                ::close(fd);
            } else {
                udpSocket_ = fd;
            }
        } else {
            error = ErrnoText(errno);
        }
        if (udpSocket_ >= 0) {
            LogPortMessage(2, "Port OPENED for IP : " + endpoint);
            isOpen_ = true;
            connectFailReported_ = false;
            openTime_ = ProgramNow();
            // Read on opening, so that the filter for our own broadcasts has fresh addresses for
            // the first datagram.
            localAddresses_ = GetLocalIPv4Addresses();
            localAddressesAge_.start();
        } else {
            lastErrorCode_ = ErrorNetwork;
            // The code is set on every failure, the log line is written only for the first one in
            // a row.
            if (!connectFailReported_) {
                LogPortMessage(0, "ERROR: Socket Connection FAILED for " + endpoint + " (" + error + ')');
                connectFailReported_ = true;
            }
        }
    }
    CaptureStatus((isOpen_ ? "IP Port open successful: " : "IP Port open failed: ") + PortName + ':' + Settings);
}

// The common end of the blocking connect and the stepwise one; both leave the same state behind.
// On failure isOpen_ is not touched, since both callers come here with it false.
void TBrevPorts::TcpConnectDone(bool connected, const QByteArray& error, bool timedOut)
{
    const QByteArray endpoint = host_ + ':' + portNumberText_;
    if (connected) {
        connectFailReported_ = false;
        isOpen_ = true;
        lastErrorCode_ = 0;
        lastErrorText_.clear();
        telnet_.Reset();
        openTime_ = ProgramNow();
        LogPortMessage(2, "Port OPENED for IP : " + endpoint);
        return;
    }
    lastErrorCode_ = ErrorNetwork;
    if (!connectFailReported_) {
        if (timedOut) {
            LogPortMessage(0, "No TCP/IP connection to " + endpoint);
        } else {
            QByteArray line = "TCP/IP connection failed for " + endpoint + " (" + error + ')';
            // Keeps an error text of several lines on one log line.
            line.replace("\r\n", "...");
            LogPortMessage(0, line);
        }
        connectFailReported_ = true;
    }
}

// One step of a reconnect that never holds the caller for more than a moment: the connect goes on
// between calls until it is answered or ConnectTimeoutMs is up. Until then the last error stands.
void TBrevPorts::ReconnectTcpStep()
{
    QByteArray error;
    bool timedOut = false;
    // An attempt that failed has closed its socket, so the next call gets here and starts a new
    // one.
    if (!tcpClient_->Connecting()) {
        if (!tcpClient_->BeginConnect(ConnectAddress(), portNumber_, error, timedOut)) {
            TcpConnectDone(false, error, timedOut);
            return;
        }
        reconnectTimer_.start();
    }
    // Waits at most ReconnectStepMs; 0 means no answer yet, and the attempt goes on until the next
    // call.
    const int state = tcpClient_->ContinueConnect(ReconnectStepMs, error, timedOut);
    if (state == 0) {
        if (reconnectTimer_.elapsed() < ConnectTimeoutMs)
            return;
        tcpClient_->Close();
        // ContinueConnect reports only the system's own time-out, so ours is marked here before
        // TcpConnectDone picks its message.
        timedOut = true;
    }
    TcpConnectDone(state > 0, error, timedOut);
    CaptureStatus((isOpen_ ? "IP Port open successful: " : "IP Port open failed: ") + PortName + ':' + Settings);
}

// Opens the port if it is closed and tells whether it is open now. Without wait, a TCP port that
// still has its client takes one short step; a first opening, or one after SetActive(false), goes
// through SetActive(true) and may block.
bool TBrevPorts::EnsureOpen(bool wait)
{
    QMutexLocker locker(&PortLock);
    if (!isOpen_) {
        if (!wait && isTcp_ && tcpClient_)
            ReconnectTcpStep();
        else
            SetActive(true);
        if (isOpen_)
            LogPortMessage(1, "IP Port Reconnected " + host_ + ':' + portNumberText_);
    }
    return isOpen_;
}

bool TBrevPorts::IsReconnecting()
{
    QMutexLocker locker(&PortLock);
    // True only between the steps of a reconnect, not when the port is closed and idle.
    return !isOpen_ && tcpClient_ && tcpClient_->Connecting();
}

void TBrevPorts::TcpPeerClosed(const QByteArray& reason)
{
    // One line; the reconnect attempts that follow stay quiet until one succeeds.
    LogPortMessage(1, "Port " + host_ + ':' + portNumberText_ + " connection lost (" + reason + ')');
    // Closed but not destroyed, so that EnsureOpen can reconnect in steps.
    if (tcpClient_)
        tcpClient_->Close();
    isOpen_ = false;
    lastErrorCode_ = ErrorNetwork;
    connectFailReported_ = true;
    CaptureStatus("Port closed by peer: " + host_ + ':' + portNumberText_);
}

QByteArray TBrevPorts::ReadTcp()
{
    bool closed = false;
    QByteArray reason;
    QByteArray data = ReadAllAvailableTcp(tcpClient_.get(), &closed, &reason);
    if (!data.isEmpty()) {
        // Captured before the telnet filter, so the log shows the bytes as they came over the
        // line.
        CaptureIn(data);
        if (TelnetMode) {
            data = telnet_.Feed(data);
            if (telnet_.TakeOverflowNotice())
                LogPortMessage(2, "Port " + host_ + ':' + portNumberText_ +
                                      " telnet subnegotiation without end dropped after " +
                                      QByteArray::number(TTelnetFilter::SubnegotiationLimit) + " bytes");
        }
    }
    // Handled after the data, so what the peer sent just before closing still reaches the caller.
    if (closed)
        TcpPeerClosed(reason);
    return data;
}

void TBrevPorts::DrainUdp()
{
    if (udpSocket_ < 0)
        return;
    // Larger than any UDP payload over IPv4, so no datagram is cut off.
    QByteArray datagram(65536, '\0');
    for (;;) {
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t got = ::recvfrom(udpSocket_, datagram.data(), size_t(datagram.size()), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender), &length);
        if (got < 0 && errno == EINTR)
            continue;
        // Normally this means that nothing more is waiting. Other errors end the loop too, and the
        // next call tries again.
        if (got < 0)
            break;
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
        UdpReceived(datagram.left(got), QByteArray(address), ntohs(sender.sin_port));
    }
}

bool TBrevPorts::IsLocalAddress(const QByteArray& ip)
{
    if (ip.startsWith("127."))
        return true;
    // Interfaces come and go while the port is open, so the list is read again when it is older
    // than ten seconds.
    if (!localAddressesAge_.isValid() || localAddressesAge_.elapsed() > LocalAddressesRefreshMs) {
        localAddresses_ = GetLocalIPv4Addresses();
        localAddressesAge_.start();
    }
    for (const QByteArray& pair : localAddresses_.split(';')) {
        // Only the address before the comma counts, not its mask.
        if (pair.left(pair.indexOf(',')) == ip)
            return true;
    }
    return false;
}

void TBrevPorts::UdpReceived(const QByteArray& data, const QByteArray& senderIp, quint16 senderPort)
{
    if (data.isEmpty())
        return;
    {
        // The inner block gives this hold on PortLock back before udpLock_ is taken.
        QMutexLocker locker(&PortLock);
        // Our own broadcast coming back, or a datagram this program sent from another socket.
        if ((senderPort == portNumber_ || IsOwnUdpSenderPort(senderPort)) && IsLocalAddress(senderIp))
            return;
    }
    QMutexLocker locker(&udpLock_);
    udpBuffer_.Append(data);
    // Keeps datagrams apart for readers that work by lines: "ABC" is stored as "ABC" with CR LF,
    // while one that already ends in CR or LF is left as it is.
    if (!data.endsWith('\r') && !data.endsWith('\n'))
        udpBuffer_.Append(QByteArrayLiteral("\r\n"));
}

QByteArray TBrevPorts::Read(int count)
{
    QMutexLocker locker(&PortLock);
    if (isTcp_) {
        // Even when the reconnect fails, bytes received earlier are still handed out from the
        // buffer.
        if (EnsureOpen())
            tcpBuffer_.Append(ReadTcp());
        return tcpBuffer_.Take(count);
    }
    if (isUdp_) {
        DrainUdp();
        QMutexLocker udpLocker(&udpLock_);
        return udpBuffer_.Take(count);
    }
    if (!isSerial_ || !isOpen_ || !serial_.IsOpen())
        return {};

    const quint32 errors = serial_.TakeLineErrors();
    if (errors != 0) {
        LogPortMessage(1, "Input Error (" + PortName + "): " + QByteArray::number(errors));
        lastCommErrors_ = errors;
    }
    QByteArray data, error;
    const int queued = serial_.InputCount();
    // An empty input queue is also how an unplugged device looks, so only then is Lost asked.
    if (queued < 0 || (queued == 0 && serial_.Lost(error))) {
        SerialLost(queued < 0 ? "device disconnected: " + ErrnoText(errno) : error);
        return {};
    }
    int n = count > 0 ? count : queued;
    // With both time-outs 0 a read must not wait: a request for 100 with 12 bytes there reads 12.
    // With a time-out set, all 100 are asked for and the driver waits.
    if (ReadTotalTimeout == 0 && ReadIntervalTimeout == 0)
        n = qMin(n, queued);
    if (n <= 0)
        return {};
    const bool read = serial_.Read(n, ReadTotalTimeout, ReadIntervalTimeout, data, error);
    if (!read) {
        LogPortMessage(1, "Input ReadFile failed (" + PortName + "): " + error);
        if (!data.isEmpty())
            CaptureIn(data);
        // The port is closed after a failed read, but the bytes that came before the failure are
        // still returned.
        SerialLost(error);
        return data;
    }
    if (data.size() != n)
        LogPortMessage(1, "Input ReadFile byte count mismatch (" + PortName + "): " + QByteArray::number(n) + '/' +
                              QByteArray::number(data.size()));
    if (!data.isEmpty())
        CaptureIn(data);
    return data;
}

// Tells how many bytes a Read could take now. It does the work of a Read short of handing out the
// data, so polling alone also reconnects TCP, drains UDP and notices a lost serial device.
int TBrevPorts::InputCount()
{
    QMutexLocker locker(&PortLock);
    if (isSerial_) {
        if (!isOpen_ || !serial_.IsOpen())
            return 0;
        const quint32 errors = serial_.TakeLineErrors();
        if (errors != 0) {
            LogPortMessage(1, "InputLen Error (" + PortName + "): " + QByteArray::number(errors));
            lastCommErrors_ = errors;
        }
        const int queued = serial_.InputCount();
        QByteArray error;
        if (queued < 0 || (queued == 0 && serial_.Lost(error))) {
            SerialLost(queued < 0 ? "device disconnected: " + ErrnoText(errno) : error);
            return 0;
        }
        return queued;
    }
    if (isTcp_) {
        if (EnsureOpen())
            tcpBuffer_.Append(ReadTcp());
        return tcpBuffer_.Size();
    }
    if (isUdp_) {
        DrainUdp();
        QMutexLocker udpLocker(&udpLock_);
        return udpBuffer_.Size();
    }
    return 0;
}

bool TBrevPorts::TcpSockOut(const QByteArray& data)
{
    if (!EnsureOpen())
        return false;
    QByteArray error;
    if (tcpClient_ && tcpClient_->Send(data, error)) {
        sendFailReported_ = false;
        return true;
    }
    // A failed send ends the connection, and the next call starts a new one. The data is not kept,
    // so the caller has to send it again.
    isOpen_ = false;
    if (!sendFailReported_) {
        LogPortMessage(1, "Port " + host_ + ':' + portNumberText_ + " Exception in TCPSockOut: " + error);
        sendFailReported_ = true;
    }
    if (tcpClient_)
        tcpClient_->Close();
    return false;
}

bool TBrevPorts::Write(const QByteArray& data)
{
    // Writing nothing succeeds even on a closed port.
    if (data.isEmpty())
        return true;
    QMutexLocker locker(&PortLock);
    if (isTcp_) {
        QByteArray out = data;
        if (TelnetMode)
            out = TelnetEscape(out);
        const bool sent = TcpSockOut(out);
        // Captured whether or not it was sent, and with the doubled IAC bytes, as it goes over the
        // line.
        CaptureOut(out);
        return sent;
    }
    if (isUdp_) {
        if (udpSocket_ < 0)
            return false;
        sockaddr_in address;
        // Both broadcast spellings send to the full broadcast address; other hosts get the
        // datagram directly.
        const QByteArray target = IsBroadcastHost(host_) ? QByteArrayLiteral("255.255.255.255") : ConnectAddress();
        const bool addressed = ToSockAddr(target, portNumber_, address);
        bool sent = false;
        if (addressed &&
            ::sendto(udpSocket_, data.constData(), size_t(data.size()), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
            if (!sendFailReported_) {
                LogPortMessage(1, "Port " + host_ + ':' + portNumberText_ + " UDP send failed: " + ErrnoText(errno));
                sendFailReported_ = true;
            }
        } else {
            sendFailReported_ = false;
            // A target that could not be turned into an address was never sent to, so the result
            // is false there too.
            sent = addressed;
        }
        CaptureOut(data);
        return sent;
    }
    if (!isSerial_ || !isOpen_ || !serial_.IsOpen())
        return false;
    CaptureOut(data);
    QByteArray error;
    if (!serial_.Write(data, error)) {
        LogPortMessage(1, "Output WriteFile failed (" + PortName + "): " + error);
        // An owner that only writes (a re-broadcast) learns of an unplugged device here.
        QByteArray lost;
        // A write can fail while the device is still there; the port is closed only when the
        // device is really gone.
        if (serial_.Lost(lost))
            SerialLost(lost);
        return false;
    }
    return true;
}

void TBrevPorts::SetDTR(bool on)
{
    QMutexLocker locker(&PortLock);
    // Kept even when the port is closed, because OpenSerial applies it on the next opening.
    DTR = on;
    if (isSerial_ && isOpen_ && serial_.IsOpen()) {
        serial_.SetDtr(on);
        dtrRaisedTime_ = on ? ProgramNow() : 0;
    }
}

void TBrevPorts::SetRTS(bool on)
{
    QMutexLocker locker(&PortLock);
    // Under RTS/CTS handshake the driver owns RTS.
    if (isSerial_ && isOpen_ && appliedSettings_.RtsCts)
        return;
    // Compared with the old value before it is replaced below, so the line is touched only on a
    // change.
    if (isSerial_ && isOpen_ && serial_.IsOpen() && on != RTS)
        serial_.SetRts(on);
    RTS = on;
}

quint8 TBrevPorts::ModemStatus()
{
    QMutexLocker locker(&PortLock);
    // A network port has no such lines; when open it reports DSR and CTS as on, 1 + 4.
    if (!isSerial_)
        return EnsureOpen() ? 5 : 0;
    if (!isOpen_ || !serial_.IsOpen())
        return 0;
    // Lines read right after opening may not have settled, so the answer waits until the port has
    // been open for 50 ms.
    while (openTimer_.isValid() && openTimer_.elapsed() < 50)
        QThread::msleep(10);
    int lines = 0;
    if (!serial_.GetModemLines(lines)) {
        if (!modemFailReported_) {
            LogPortMessage(2, "ModemStatus not available (" + PortName + "): " + ErrnoText(errno));
            modemFailReported_ = true;
        }
        return 0;
    }
    // Each line has one bit for on and one for off, so a real reading is never 0 and 0 can mean
    // unknown. DSR and CTS on with carrier and ring off give 1 + 4 + 32 + 128 = 165.
    quint8 status = 0;
    status |= (lines & TIOCM_DSR) ? 1 : 2;
    status |= (lines & TIOCM_CTS) ? 4 : 8;
    status |= (lines & TIOCM_CAR) ? 16 : 32;
    status |= (lines & TIOCM_RNG) ? 64 : 128;
    return status;
}

QByteArray TBrevPorts::ErrorText()
{
    QMutexLocker locker(&PortLock);
    // The stored text names the actual cause, so it goes before the general words for the code.
    if (!lastErrorText_.isEmpty())
        return lastErrorText_;
    switch (lastErrorCode_) {
    case 0:
        return {};
    case SerialErrorNotFound:
        return PortName + " does not exist on this computer";
    case SerialErrorInUse:
        return PortName + " is already in use";
    case SerialErrorPermission:
        return PortName + " cannot be opened: permission denied";
    case ErrorNetwork:
        return PortName + " connection failed";
    default:
        return PortName + " is not available (error code=" + QByteArray::number(lastErrorCode_) + ')';
    }
}

QByteArray TBrevPorts::Description()
{
    QMutexLocker locker(&PortLock);
    if (!isOpen_ || isSerial_)
        return PortName;
    // portSpec_ keeps its letter, so a port named "T4001" is shown as "localhost:T4001".
    QByteArray text = host_ + ':' + portSpec_;
    text.replace("127.0.0.1", "localhost");
    return text;
}

int TBrevPorts::BaudRate()
{
    QMutexLocker locker(&PortLock);
    QByteArray rest = Settings;
    const int colon = int(rest.indexOf(':'));
    // Works with and without a part before the colon: "x:9600,N,8,1" and "9600,N,8,1" both give
    // 9600. Text that is no number gives 2400.
    if (colon >= 0)
        rest = rest.mid(colon + 1);
    return StrToIntDefault(NextToken(rest, QByteArrayLiteral(",")), 2400);
}

QByteArray TBrevPorts::CaptureFileName(bool withTime)
{
    QMutexLocker locker(&PortLock);
    // The leading colons pick the free function; without them this method would be looked up
    // instead.
    return ::CaptureFileName(PortName, Settings, withTime);
}

// These getters take the lock too, since another thread may be opening or closing the port. Each
// answer holds only for that moment, so two calls in a row can belong to different states.
bool TBrevPorts::IsOpen() { QMutexLocker l(&PortLock); return isOpen_; }
bool TBrevPorts::IsSerial() { QMutexLocker l(&PortLock); return isSerial_; }
bool TBrevPorts::IsTcp() { QMutexLocker l(&PortLock); return isTcp_; }
bool TBrevPorts::IsUdp() { QMutexLocker l(&PortLock); return isUdp_; }
int TBrevPorts::LastErrorCode() { QMutexLocker l(&PortLock); return lastErrorCode_; }
QByteArray TBrevPorts::LastErrorText() { QMutexLocker l(&PortLock); return lastErrorText_; }
QByteArray TBrevPorts::Host() { QMutexLocker l(&PortLock); return host_; }
QByteArray TBrevPorts::PortSpec() { QMutexLocker l(&PortLock); return portSpec_; }
QByteArray TBrevPorts::PortNumberText() { QMutexLocker l(&PortLock); return portNumberText_; }
quint16 TBrevPorts::PortNumber() { QMutexLocker l(&PortLock); return portNumber_; }
TDateTime TBrevPorts::DtrRaisedTime() { QMutexLocker l(&PortLock); return dtrRaisedTime_; }
TDateTime TBrevPorts::OpenTime() { QMutexLocker l(&PortLock); return openTime_; }
quint32 TBrevPorts::LastCommErrors() { QMutexLocker l(&PortLock); return lastCommErrors_; }
