/*
 * Sends NMEA lines on to other programs over TCP, UDP broadcast and a serial port. Apply takes the
 * settings and opens, changes or closes the outputs to match; BroadcastLine then hands a line to
 * every output that is enabled and open. UDP and serial are written directly, while each TCP
 * client has a queue that AppendToClients fills and Drain empties as its socket takes the data.
 * The client list, the queues and the count of dropped lines are guarded by listLock_, and sockets
 * are written or closed only after it is released. Failed outputs leave an error text that
 * StatusText shows.
 */
#include "NmeaBroadcast.h"

#include "BrevPorts.h"
#include "Codepage.h"
#include "DataInputRules.h"
#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "Position.h"
#include "TextUtils.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cmath>

namespace {

// Load and Save share these names; a changed one makes settings already stored fall back to their
// defaults.
constexpr char BroadcastUdpEnabledKey[] = "UDP Broadcast Enabled";
constexpr char BroadcastTcpEnabledKey[] = "TCP Server Enabled";
constexpr char BroadcastComEnabledKey[] = "COMport Broadcast Enabled";
constexpr char BroadcastUdpPortKey[] = "UDP Broadcast Port";
constexpr char BroadcastTcpPortKey[] = "TCP Server Port";
constexpr char BroadcastComPortKey[] = "COMport Broadcast Port";
constexpr char BroadcastEnabledKey[] = "Data Broadcast Enabled";

// Needs exactly four decimal parts of 0 to 255. On false the array may be partly filled and must
// not be used.
bool BroadcastOctets(const QByteArray& text, quint8 octets[4])
{
    const QByteArrayList parts = text.trimmed().split('.');
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
        octets[i] = quint8(value);
    }
    return true;
}

// "dddmm.mmm" of the absolute value; minutes that would round to 60.000 make the next degree.
QByteArray PcDegMinField(int width, double degrees)
{
    // The packed form has the degrees before the point and the minutes as hundredths behind it:
    // 12.5 degrees are 12.30, printed as "1230.000".
    double packed = DegreesToDegMin(std::fabs(degrees));
    // 0.000005 here is 0.0005 minutes, half of the last printed digit. 12.599997 would print as
    // 1260.000; with 0.4 added it is 12.999997 and prints as "1300.000".
    if (packed - std::floor(packed) > 0.6 - 0.000005)
        packed += 0.4;
    return FloatToZeroPaddedWidth(width, 3, packed * 100);
}

} // namespace

void TBroadcastSettings::Load(const TIniFile2& ini, bool openCpnInstalled)
{
    // The default port applies only where the file has no port of its own.
    const QByteArray defaultPort = openCpnInstalled ? OpenCpnBroadcastPort : DefaultBroadcastPort;
    Udp = ini.ReadBool(DataInputSection, BroadcastUdpEnabledKey, false);
    Tcp = ini.ReadBool(DataInputSection, BroadcastTcpEnabledKey, false);
    Serial = ini.ReadBool(DataInputSection, BroadcastComEnabledKey, false);
    UdpPort = ini.ReadString(DataInputSection, BroadcastUdpPortKey, defaultPort);
    TcpPort = ini.ReadString(DataInputSection, BroadcastTcpPortKey, defaultPort);
    SerialPort = ini.ReadString(DataInputSection, BroadcastComPortKey, QByteArray());
    // Read last, because its default depends on the three outputs: without a stored value the
    // broadcast is on when one of them is.
    Enabled = ini.ReadBool(DataInputSection, BroadcastEnabledKey, Udp || Tcp || Serial);
}

void TBroadcastSettings::Save(TIniFile2& ini) const
{
    ini.WriteBool(DataInputSection, BroadcastUdpEnabledKey, Udp);
    ini.WriteBool(DataInputSection, BroadcastTcpEnabledKey, Tcp);
    ini.WriteBool(DataInputSection, BroadcastComEnabledKey, Serial);
    ini.WriteString(DataInputSection, BroadcastUdpPortKey, UdpPort);
    ini.WriteString(DataInputSection, BroadcastTcpPortKey, TcpPort);
    ini.WriteString(DataInputSection, BroadcastComPortKey, SerialPort);
    ini.WriteBool(DataInputSection, BroadcastEnabledKey, Enabled);
}

QByteArray DirectedBroadcastAddress(const QByteArray& address, const QByteArray& mask)
{
    quint8 a[4], m[4];
    if (!BroadcastOctets(address, a) || !BroadcastOctets(mask, m))
        return QByteArray();
    QByteArrayList parts;
    // Sets the host bits, those that are 0 in the mask: address octet 20 with mask octet 240 gives
    // 20 | 15 = 31. The cast is needed because ~ works on an int and would set the higher bits
    // too.
    for (int i = 0; i < 4; ++i)
        parts << QByteArray::number(quint8(a[i] | quint8(~m[i])));
    return parts.join('.');
}

// Gives an empty text for a type other than "GLL" or a missing coordinate, which SendPcSentence
// takes as nothing to send.
QByteArray PcSentence(const QByteArray& type, double latitude, double longitude, TDateTime time)
{
    if (type != "GLL" || IsNoValue(latitude) || IsNoValue(longitude))
        return QByteArray();
    // The milliseconds are a proper fraction of the second: 50 ms is ".050".
    const qint64 dayMs = 86400000;
    // Only the part of the day counts. A time less than half a millisecond before midnight rounds
    // to 86400000, which the remainder turns into 0 instead of hour 24.
    qint64 ms = std::llround((time - std::floor(time)) * double(dayMs)) % dayMs;
    const QByteArray clock = QByteArray::number(ms / 3600000).rightJustified(2, '0')
        + QByteArray::number(ms / 60000 % 60).rightJustified(2, '0')
        + QByteArray::number(ms / 1000 % 60).rightJustified(2, '0') + '.'
        + QByteArray::number(ms % 1000).rightJustified(3, '0');
    // The sign is carried by the letter alone, and 0 counts as N or E. Latitude 12.5, longitude
    // -70.25 at noon give "$PCGLL,1230.000,N,07015.000,W,120000.000".
    return "$PC" + type + ',' + PcDegMinField(8, latitude) + (latitude >= 0 ? ",N," : ",S,")
        + PcDegMinField(9, longitude) + (longitude >= 0 ? ",E," : ",W,") + clock;
}

// --- TNmeaBroadcaster ----------------------------------------------------------------------------

TNmeaBroadcaster::TNmeaBroadcaster(QObject* parent) : QObject(parent)
{
    server_ = new QTcpServer(this);
    udp_ = new QUdpSocket(this);
    // Connected once for the object's lifetime; Apply can close the server and listen again
    // without connecting anew.
    connect(server_, &QTcpServer::newConnection, this, [this] { AcceptClients(); });
}

TNmeaBroadcaster::~TNmeaBroadcaster()
{
    // Clients go first, with their signals disconnected, while the members their handlers use
    // still exist.
    Stop();
    // Stop leaves the port registered, since the UDP socket stays bound through a pause; only here
    // does the registration end.
    if (udpSenderPort_ != 0)
        RemoveOwnUdpSenderPort(udpSenderPort_);
}

// May be called again at any time: an output whose settings have not changed is left running, and
// one that failed to open is tried again.
void TNmeaBroadcaster::Apply(const TBroadcastSettings& settings)
{
    settings_ = settings;
    if (!settings.Enabled) {
        Stop();
        return;
    }
    // Rebuilt on each call, so a change of network is taken up only at the next Apply.
    broadcastAddresses_.clear();
    for (const QByteArray& pair : GetLocalIPv4Addresses().split(';')) {
        const QByteArrayList parts = pair.split(',');
        if (parts.size() == 2) {
            const QByteArray target = DirectedBroadcastAddress(parts[0], parts[1]);
            // Two adapters in the same network give the same target; listed twice, each line would
            // go out twice there.
            if (!target.isEmpty() && !broadcastAddresses_.contains(target))
                broadcastAddresses_ << target;
        }
    }

    // A fixed sending port, known to the input ports: a re-broadcast that reaches a UDP input of this
    // program (the same port number) is not read again and sent out once more.
    if (settings.Udp && udpSenderPort_ == 0 && udp_->bind(QHostAddress::AnyIPv4, 0)) {
        // Binding to port 0 lets the system choose a free port, so the number is known only now.
        // As it is then no longer 0, later calls do not bind again.
        udpSenderPort_ = udp_->localPort();
        AddOwnUdpSenderPort(udpSenderPort_);
    }

    udpError_.clear();
    // 0 means no valid port, and BroadcastLine then sends nothing by UDP.
    udpPort_ = 0;
    if (settings.Udp) {
        const int port = StrToIntDefault(TrimBlanks(settings.UdpPort), 0);
        if (port > 0 && port <= 65535) {
            udpPort_ = quint16(port);
        } else {
            udpError_ = "UDP port " + settings.UdpPort + ": not a port number";
            qWarning("NMEA re-broadcast: %s", udpError_.constData());
            emit OutputFailed(udpError_);
        }
    }

    if (settings.Tcp) {
        const int port = StrToIntDefault(settings.TcpPort, 0);
        if (port > 0 && port <= 65535 && (!server_->isListening() || server_->serverPort() != port)) {
            // A QTcpServer that is already listening refuses another listen, so it is closed
            // before the port changes. With the port unchanged this block is skipped.
            server_->close();
            tcpError_.clear();
            if (!server_->listen(QHostAddress::AnyIPv4, quint16(port))) {
                tcpError_ = "TCP port " + QByteArray::number(port) + ": " + UnicodeToAnsi(server_->errorString());
                qWarning("NMEA re-broadcast: %s", tcpError_.constData());
                emit OutputFailed(tcpError_);
            }
        }
    } else {
        server_->close();
        tcpError_.clear();
    }

    if (settings.Serial) {
        QByteArray description = settings.SerialPort;
        // Missing settings are filled in before the comparison below, so that a short and a
        // complete description of the same port do not cause a reopening.
        FillPortSettingsDefaults(description, DefaultBroadcastSerial);
        const QByteArray name = PortNameFromSpec(description);
        const QByteArray portSettings = PortSettingsFromSpec(description);
        if (!serial_)
            serial_ = std::make_unique<TBrevPorts>(32768, 32768);
        // A change of name or settings takes effect only by closing here and opening again below.
        if (serial_->IsOpen() && (serial_->PortName != name || serial_->Settings != portSettings))
            CloseSerial();
        if (!serial_->IsOpen()) {
            serial_->SetPortName(name);
            serial_->Settings = portSettings;
            serial_->SetActive(true);
            if (serial_->IsOpen()) {
                // Raised only once the port is open; CloseSerial drops it again before closing.
                serial_->SetDTR(true);
                serialError_.clear();
            } else {
                serialError_ = name + ": " + serial_->ErrorText();
                qWarning("NMEA re-broadcast: %s", serialError_.constData());
                emit SerialFailed(serialError_);
            }
        }
    } else {
        CloseSerial();
    }
}

// Keeps the port object for a later Apply and clears the error text, so a port switched off no
// longer shows its failure.
void TNmeaBroadcaster::CloseSerial()
{
    serialError_.clear();
    if (serial_ && serial_->IsOpen()) {
        serial_->SetDTR(false);
        serial_->SetActive(false);
    }
}

void TNmeaBroadcaster::Stop()
{
    server_->close();
    tcpError_.clear();
    std::vector<std::unique_ptr<TClient>> gone;
    {
        QMutexLocker lock(&listLock_);
        // Emptying the list in one step keeps the lock short, and the sockets are then closed
        // without holding it.
        gone.swap(clients_);
    }
    for (auto& client : gone) {
        // Disconnected first, because abort emits signals that would otherwise call DropClient
        // during this loop.
        client->Socket->disconnect(this);
        client->Socket->abort();
        client->Socket->deleteLater();
    }
    CloseSerial();
}

void TNmeaBroadcaster::AcceptClients()
{
    // One signal can stand for several waiting connections, so they are taken until none is left.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto client = std::make_unique<TClient>();
        client->Socket = socket;
        // StatusText cuts the name at its last ":", so the port must stay at the end.
        client->Name = socket->peerAddress().toString().toLatin1() + ':' + QByteArray::number(socket->peerPort());
        client->Value = "Connected at " + FormatTimeStamp(true, false, ProgramNow());
        {
            QMutexLocker lock(&listLock_);
            clients_.push_back(std::move(client));
        }
        // What the client sends is read and discarded.
        connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->readAll(); });
        // Keeps a queue moving between broadcasts: as soon as the socket has passed on some bytes,
        // the next lines follow.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Drain(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { DropClient(socket); });
        // A broken connection can raise both signals; the second call finds no client and does
        // nothing.
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { DropClient(socket); });
    }
}

void TNmeaBroadcaster::DropClient(QTcpSocket* socket)
{
    std::unique_ptr<TClient> gone;
    {
        QMutexLocker lock(&listLock_);
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if ((*it)->Socket == socket) {
                // Moved out so that the client and its queue are destroyed after the lock is
                // released.
                gone = std::move(*it);
                clients_.erase(it);
                break;
            }
    }
    if (gone) {
        socket->disconnect(this);
        // Deleted later, because this usually runs inside a signal of the same socket.
        socket->deleteLater();
    }
}

// Moves waiting lines into the socket until about ClientWriteWindow bytes are pending there. The
// rest stays in the queue, where AppendToClients can still discard old lines for a slow client.
void TNmeaBroadcaster::Drain(QTcpSocket* socket)
{
    QByteArray out;
    {
        QMutexLocker lock(&listLock_);
        for (auto& client : clients_) {
            if (client->Socket != socket)
                continue;
            qint64 room = ClientWriteWindow - socket->bytesToWrite();
            // The room is checked before a line is taken, not its length, so the last line may
            // exceed the window. A line longer than the window is therefore still sent.
            while (!client->Queue.empty() && room > 0) {
                out += client->Queue.front() + "\r\n";
                // The 2 stands for the CR and LF added to the line.
                room -= client->Queue.front().size() + 2;
                client->Queue.pop_front();
            }
            break;
        }
    }
    // Written without the lock, since a failing write can signal an error and so call DropClient,
    // which takes the same lock.
    if (!out.isEmpty())
        socket->write(out);
}

void TNmeaBroadcaster::AppendToClients(const QByteArray& line)
{
    QList<QTcpSocket*> sockets;
    {
        QMutexLocker lock(&listLock_);
        for (auto& client : clients_) {
            client->Queue.push_back(line);
            // The oldest lines go first, so a slow client gets the latest data. The count is per
            // client: one line that overflows three queues adds 3.
            while (int(client->Queue.size()) > ClientQueueLimit) {
                client->Queue.pop_front();
                ++dropped_;
            }
            sockets << client->Socket;
        }
    }
    // Drain takes the lock itself, so it is called after the block above. A socket dropped
    // meanwhile is still a valid pointer, as it is only deleted later, and Drain finds no client
    // for it.
    for (QTcpSocket* socket : sockets)
        Drain(socket);
}

// The line comes without its line end; each output adds CR and LF. The outputs are independent, so
// one that is closed does not hold up the others.
void TNmeaBroadcaster::BroadcastLine(const QByteArray& line)
{
    if (!settings_.Enabled)
        return;
    if (settings_.Tcp && server_->isListening())
        AppendToClients(line);
    if (settings_.Udp && udpPort_ != 0)
        for (const QByteArray& target : broadcastAddresses_)
            udp_->writeDatagram(line + "\r\n", QHostAddress(QString::fromLatin1(target)), udpPort_);
    if (settings_.Serial && serial_ && serial_->IsOpen())
        serial_->Write(line + "\r\n");
}

// Goes to TCP clients only, through the same queues as the NMEA lines.
void TNmeaBroadcaster::SendPcSentence(const QByteArray& type, double latitude, double longitude, TDateTime time)
{
    const QByteArray sentence = PcSentence(type, latitude, longitude, time);
    if (!sentence.isEmpty() && settings_.Enabled && settings_.Tcp && server_->isListening())
        AppendToClients(sentence);
}

bool TNmeaBroadcaster::TcpActive() const
{
    return server_->isListening();
}

quint16 TNmeaBroadcaster::TcpPort() const
{
    // 0 while the server is not listening.
    return server_->serverPort();
}

bool TNmeaBroadcaster::SerialOpen() const
{
    return serial_ && serial_->IsOpen();
}

QByteArrayList TNmeaBroadcaster::ConnectionNames() const
{
    // Returns copies, so the caller can use the names after a client has gone.
    QMutexLocker lock(&listLock_);
    QByteArrayList names;
    for (const auto& client : clients_)
        names << client->Name;
    return names;
}

int TNmeaBroadcaster::DroppedLines() const
{
    QMutexLocker lock(&listLock_);
    return dropped_;
}

// Lists the outputs in the order UDP, TCP, serial, with an error text in place of the normal one:
// for instance "UDP; no connections". A disabled broadcast gives an empty text.
QByteArray TNmeaBroadcaster::StatusText() const
{
    QByteArrayList parts;
    if (settings_.Enabled && settings_.Udp)
        parts << (udpError_.isEmpty() ? QByteArray("UDP") : udpError_);
    if (settings_.Enabled && settings_.Tcp && server_->isListening()) {
        QByteArrayList hosts;
        // ConnectionNames takes the lock, so this method must not hold it.
        for (const QByteArray& name : ConnectionNames())
            hosts << name.left(name.lastIndexOf(':'));
        parts << (hosts.isEmpty() ? QByteArray("no connections") : "TCP: " + hosts.join(", "));
    } else if (settings_.Enabled && settings_.Tcp && !tcpError_.isEmpty()) {
        parts << tcpError_;
    }
    if (settings_.Enabled && settings_.Serial) {
        if (!serialError_.isEmpty())
            parts << serialError_;
        else if (serial_)
            parts << serial_->PortName;
    }
    return parts.join("; ");
}
