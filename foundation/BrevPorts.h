#pragma once
// TBrevPorts: one port object over a serial device, a TCP client connection or a UDP socket, chosen
// by its port description (PortDescription.h). It opens and closes the port, reads and writes byte
// strings, drives DTR and RTS, reports the modem lines, queues a capture of the traffic, strips the
// telnet IAC escape in TelnetMode, reconnects a lost TCP connection on the next access, and turns
// every failure into one debug-log line ("Comm Driver: ...") and a readable ErrorText.
//
// Threads: the object has no thread and no event loop of its own and belongs to no thread. Its owner
// creates it, sets the description and options (PortName/SetPortName, Settings, sizes, FlowOptions,
// time-outs, TelnetMode, ConnectTimeoutMs) from one thread while no other thread uses it, and frees
// it after its pollers have stopped. SetActive, EnsureOpen, Read, Write, InputCount, SetDTR, SetRTS,
// ModemStatus and the state getters may be called from any thread: each holds PortLock (re-entrant)
// for its whole run, so a reconnect inside a read happens under it. Network reads never wait; serial
// reads wait only as long as the owner's read time-outs say; a TCP connect waits at most
// ConnectTimeoutMs (EnsureOpen without wait: a moment per call); a write gives up after a stall.
// CaptureLines has its own lock and is emptied by the owner from any thread. Freeing closes the port.

#include "SerialDevice.h"
#include "ThreadStringList.h"
#include "ProgramClock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QRecursiveMutex>

#include <functional>
#include <memory>

// Bytes received and not yet read; taking from the front stays linear.
class TByteQueue
{
public:
    void Append(const QByteArray& data);
    QByteArray Take(int count);  // count <= 0 or beyond the end: all
    int Size() const { return int(data_.size()) - head_; }
    void Clear();

private:
    QByteArray data_;
    int head_ = 0;
};

// Removes the telnet escape from a received stream: IAC IAC gives one 0xFF byte, IAC WILL/WONT/DO/
// DONT and their option byte go, other two-byte commands go, IAC SB ... IAC SE goes whole (IAC IAC
// inside it is payload). A sequence split across receives is completed by the next one. A
// subnegotiation longer than SubnegotiationLimit bytes without its end is dropped and the data
// after it passes again. No command is answered.
class TTelnetFilter
{
public:
    static constexpr int SubnegotiationLimit = 1024;
    QByteArray Feed(const QByteArray& data);
    void Reset();
    // Inside an escape sequence (its end has not arrived yet).
    bool Pending() const { return state_ != State::Data; }
    // True once after the first subnegotiation dropped since Reset.
    bool TakeOverflowNotice();

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    State state_ = State::Data;
    int subLength_ = 0;
    bool overflow_ = false;
    bool overflowNoticed_ = false;
};

// Doubles every 0xFF byte (telnet data going out).
QByteArray TelnetEscape(const QByteArray& data);

// One TCP client connection over a POSIX socket, used without an event loop.
class TTcpConnection
{
public:
    TTcpConnection() = default;
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // Connects to an IPv4 address within timeoutMs. False with `error`; `timedOut` when no answer came.
    // `abort`, when given, is asked while waiting for the answer; true gives up at once (Aborted).
    bool Connect(const QByteArray& ipv4, quint16 port, int timeoutMs, QByteArray& error, bool& timedOut,
                 const std::function<bool()>& abort = nullptr);
    // The error text of a connect given up through its abort check.
    static constexpr char Aborted[] = "connect aborted";
    // Starts a connect without waiting for the answer; false with `error` when it failed at once.
    // ContinueConnect then waits up to waitMs for it: 1 connected, 0 no answer yet, -1 failed (with
    // `error`; `timedOut` when the peer's system gave up waiting). Close gives it up.
    bool BeginConnect(const QByteArray& ipv4, quint16 port, QByteArray& error, bool& timedOut);
    int ContinueConnect(int waitMs, QByteArray& error, bool& timedOut);
    bool Connecting() const { return fd_ >= 0 && connecting_; }
    bool HasSocket() const { return fd_ >= 0; }
    // Open and not known to be closed by the peer.
    bool IsConnected() const { return fd_ >= 0 && !peerClosed_ && !connecting_; }
    bool PeerClosed() const { return peerClosed_; }
    // Sends all bytes; false with `error` when the connection fails or stalls for stallMs.
    bool Send(const QByteArray& data, QByteArray& error, int stallMs = 10000);
    // What the socket holds, without waiting (maxBytes > 0: about that much at most, so a peer
    // that sends without pause cannot keep us here). A peer that closed or reset the connection sets
    // PeerClosed (with the reason in `error`); bytes that came before it are still returned.
    QByteArray ReceiveAvailable(QByteArray& error, qsizetype maxBytes = 0);
    void Close();
    int Handle() const { return fd_; }

private:
    int fd_ = -1;
    bool peerClosed_ = false;
    bool connecting_ = false;
};

// Closes a connection: with force at once; without, only when it is connected (a socket the peer
// already closed is just released). False for a missing connection or one without a socket.
bool DisconnectTcpQuietly(TTcpConnection* connection, bool force);
// Most bytes one ReadAllAvailableTcp hands out.
inline constexpr qsizetype TcpReadPartBytes = 1024 * 1024;
// What the socket holds, without waiting, up to about TcpReadPartBytes: a peer that sends without
// pause cannot keep the caller here while its buffer grows. Empty for a missing or unconnected
// client. A peer that closed the connection is reported through `peerClosed` (never thrown).
QByteArray ReadAllAvailableTcp(TTcpConnection* client, bool* peerClosed = nullptr, QByteArray* error = nullptr);
// "address,mask" of each IPv4 interface of this computer, joined by ";".
QByteArray GetLocalIPv4Addresses();
// Local UDP ports this program sends datagrams of its own from (such as the NMEA re-broadcast). A UDP
// port drops a datagram that comes from one of them on a local address, as it drops its own
// broadcast coming back: a re-broadcast sent to the port it is read from would go round for good,
// multiplied by the number of networks. Safe from any thread.
void AddOwnUdpSenderPort(quint16 port);
void RemoveOwnUdpSenderPort(quint16 port);
bool IsOwnUdpSenderPort(quint16 port);

class TBrevPorts
{
public:
    // Error codes of LastErrorCode besides the serial ones of SerialDevice.h.
    static constexpr int ErrorInvalidDescription = 2;
    static constexpr int ErrorNetwork = 31;
    static constexpr char DefaultSettings[] = "2400,n,8,1";

    TBrevPorts(int inBufferSize = 0, int outBufferSize = 0);
    ~TBrevPorts();
    TBrevPorts(const TBrevPorts&) = delete;
    TBrevPorts& operator=(const TBrevPorts&) = delete;

    // --- Options, set by the owner before opening ---
    QByteArray PortName = QByteArrayLiteral("COM1");
    bool DTR = true;
    bool RTS = true;
    quint8 FlowOptions = 0;  // 1 XON/XOFF, 2 RTS/CTS
    int InBufferSize = 0;    // 0 means 32768 (kept for the owners; the tty's buffers are the kernel's)
    int OutBufferSize = 0;
    char ErrorChar = 0;      // kept for the owners; not applied (termios has no replacement byte)
    int ReadTotalTimeout = 0;     // ms; both 0: a read returns at once with what is waiting
    int ReadIntervalTimeout = 0;  // ms
    char EventChar = 0;
    QByteArray Settings = QByteArrayLiteral("2400,n,8,1");  // serial settings or the network port part
    bool TelnetMode = false;
    int ConnectTimeoutMs = 5000;
    // The owner's capture switch and queue.
    bool CaptureOn = false;
    int CaptureMode = 0;
    TThreadStringList CaptureLines;
    QByteArray UserBuffer;
    QRecursiveMutex PortLock;

    // PortName = name; Settings, sizes, DTR, RTS and FlowOptions back to their defaults.
    void SetPortName(const QByteArray& name);
    void SetActive(bool open);
    // Opens a closed port again. Without `wait` a lost TCP connection is dialled in steps that
    // return at once (IsReconnecting meanwhile); other ports open as SetActive does.
    bool EnsureOpen(bool wait = true);
    bool IsReconnecting();
    static constexpr int ReconnectStepMs = 20;

    QByteArray Read(int count = 0);
    // False when the port did not take all of the bytes (closed, lost, or stalled).
    bool Write(const QByteArray& data);
    int InputCount();
    void SetDTR(bool on);
    void SetRTS(bool on);
    // 1 DSR on, 2 DSR off, 4 CTS on, 8 CTS off, 16 carrier on, 32 off, 64 ring on, 128 off; a network
    // port gives 5 when open.
    quint8 ModemStatus();

    QByteArray ErrorText();
    QByteArray Description();
    int BaudRate();
    QByteArray CaptureFileName(bool withTime);

    // --- State ---
    bool IsOpen();
    bool IsSerial();
    bool IsTcp();
    bool IsUdp();
    int LastErrorCode();
    QByteArray LastErrorText();
    QByteArray Host();
    QByteArray PortSpec();
    QByteArray PortNumberText();
    quint16 PortNumber();
    TDateTime DtrRaisedTime();
    TDateTime OpenTime();
    quint32 LastCommErrors();

    // Writes "Comm Driver: " + text; at level 0 the text also becomes LastErrorText.
    void LogPortMessage(int level, const QByteArray& text);
    void CaptureOut(const QByteArray& data);
    void CaptureIn(const QByteArray& data);
    void CaptureStatus(const QByteArray& text);

    // A datagram that arrived on the UDP socket (drained by Read and InputCount).
    void UdpReceived(const QByteArray& data, const QByteArray& senderIp, quint16 senderPort);

    // The serial device layer (settings read back, lines replaced by tests).
    TSerialDevice& SerialDevice() { return serial_; }

private:
    void OpenSerial();
    void OpenNetwork();
    void TcpConnectDone(bool connected, const QByteArray& error, bool timedOut);
    void ReconnectTcpStep();
    void CloseNetworkSockets();
    bool TcpSockOut(const QByteArray& data);
    QByteArray ReadTcp();
    void DrainUdp();
    void TcpPeerClosed(const QByteArray& reason);
    // The serial device vanished: reported (LastErrorText) and the port closed.
    void SerialLost(const QByteArray& error);
    bool IsLocalAddress(const QByteArray& ip);
    QByteArray ConnectAddress() const;

    bool isOpen_ = false;
    bool isSerial_ = false, isTcp_ = false, isUdp_ = false;
    int lastErrorCode_ = 0;
    QByteArray lastErrorText_;
    QByteArray host_, portSpec_, portNumberText_;
    quint16 portNumber_ = 0;
    bool connectFailReported_ = false;
    bool sendFailReported_ = false;
    TDateTime dtrRaisedTime_ = 0;
    TDateTime openTime_ = 0;
    QElapsedTimer openTimer_;
    QElapsedTimer reconnectTimer_;
    quint32 lastCommErrors_ = 0;
    bool modemFailReported_ = false;

    TSerialDevice serial_;
    TSerialSettings appliedSettings_;
    std::unique_ptr<TTcpConnection> tcpClient_;
    TByteQueue tcpBuffer_;
    TTelnetFilter telnet_;

    int udpSocket_ = -1;
    QMutex udpLock_;
    TByteQueue udpBuffer_;
    QByteArray localAddresses_;  // GetLocalIPv4Addresses, refreshed now and then
    QElapsedTimer localAddressesAge_;
};
