#pragma once
// Re-broadcast of the accepted NMEA lines to other programs: as UDP datagrams to the directed
// broadcast address of every local IPv4 network, to every client of a TCP server, and to a serial
// port; each line unchanged (checksum included) and ended by CR LF. The binary GPS stand-ins (gpsd)
// add a "$PC" GLL sentence for the TCP clients.
//
// Every TCP client has its own queue of lines, bounded at ClientQueueLimit (the oldest lines go when
// a client does not keep up); a client's entry and its queue are removed only under the list's
// lock, so an append never meets a freed queue.
//
// Threads: the broadcaster lives on the main thread; the sockets are driven by its event loop. The
// connection list may be read from any thread.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QObject>

#include <deque>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class TBrevPorts;
class TIniFile2;

inline constexpr char DefaultBroadcastPort[] = "10110";
inline constexpr char OpenCpnBroadcastPort[] = "2947";
inline constexpr char DefaultBroadcastSerial[] = "COM1:4800,n,8,1";

// The settings of the three outputs (section "Position Data Input").
struct TBroadcastSettings {
    bool Udp = false, Tcp = false, Serial = false;
    QByteArray UdpPort = DefaultBroadcastPort, TcpPort = DefaultBroadcastPort;
    QByteArray SerialPort;        // "COM3:4800" or a device path with its settings
    bool Enabled = false;         // the master switch

    // Port defaults "2947" when OpenCPN is installed, else "10110".
    void Load(const TIniFile2& ini, bool openCpnInstalled);
    void Save(TIniFile2& ini) const;
};

// address OR NOT mask, octet by octet: 192.168.1.20 and 255.255.255.0 give 192.168.1.255. Empty for
// a text that is no dotted IPv4 address.
QByteArray DirectedBroadcastAddress(const QByteArray& address, const QByteArray& mask);
// The "$PC" sentence (no checksum): "$PCGLL,4807.038,N,01131.002,E,123519.050"; empty for another
// type than "GLL" or a missing position.
QByteArray PcSentence(const QByteArray& type, double latitude, double longitude, TDateTime time);

class TNmeaBroadcaster : public QObject
{
    Q_OBJECT

public:
    static constexpr int ClientQueueLimit = 500;
    static constexpr qint64 ClientWriteWindow = 16384;  // bytes handed to a socket before it drains

    explicit TNmeaBroadcaster(QObject* parent = nullptr);
    ~TNmeaBroadcaster() override;

    // Starts, moves or stops the outputs (everything stops when the master switch is off).
    void Apply(const TBroadcastSettings& settings);
    // Stops the TCP server (dropping its clients) and closes the serial port (DTR off).
    void Stop();
    // One accepted line to every output that is on.
    void BroadcastLine(const QByteArray& line);
    // PcSentence to the TCP clients only.
    void SendPcSentence(const QByteArray& type, double latitude, double longitude, TDateTime time);

    bool TcpActive() const;
    quint16 TcpPort() const;
    // The local port the UDP datagrams go out from (0 before the UDP output was first applied); the
    // NMEA input ports drop what comes from it (AddOwnUdpSenderPort).
    quint16 UdpSenderPort() const { return udpSenderPort_; }
    bool SerialOpen() const;
    // Why the serial output is not open; empty while it is open or off.
    QByteArray SerialError() const { return serialError_; }
    // Why the TCP server is not listening ("TCP port 10110: ..."); empty while it listens or is off.
    QByteArray TcpError() const { return tcpError_; }
    // Why nothing goes out over UDP (a port text that is no port number); empty otherwise.
    QByteArray UdpError() const { return udpError_; }
    // "address:port" of each connected client.
    QByteArrayList ConnectionNames() const;
    // Lines a client lost because its queue was full, summed over all clients seen.
    int DroppedLines() const;
    // DataBroadcastLabel: "UDP" (or why it cannot send), "TCP: <addresses>" or "no connections" (or
    // why the server does not listen), the serial port (or its error), joined by "; ".
    QByteArray StatusText() const;

signals:
    // The serial port named in the settings did not open; the text says why.
    void SerialFailed(const QByteArray& error);
    // The TCP server could not listen on its port (taken by another program, or not allowed), or
    // the UDP port text is no port number.
    void OutputFailed(const QByteArray& error);

private:
    struct TClient {
        QTcpSocket* Socket = nullptr;
        QByteArray Name, Value;
        std::deque<QByteArray> Queue;
    };
    void AcceptClients();
    void Drain(QTcpSocket* socket);
    void DropClient(QTcpSocket* socket);
    void AppendToClients(const QByteArray& line);
    void CloseSerial();

    TBroadcastSettings settings_;
    QTcpServer* server_ = nullptr;
    QUdpSocket* udp_ = nullptr;
    quint16 udpSenderPort_ = 0;
    std::unique_ptr<TBrevPorts> serial_;
    QByteArray serialError_;
    QByteArray tcpError_, udpError_;
    quint16 udpPort_ = 0;  // 0: no port to send to
    QByteArrayList broadcastAddresses_;
    mutable QMutex listLock_;
    std::vector<std::unique_ptr<TClient>> clients_;
    int dropped_ = 0;
};
