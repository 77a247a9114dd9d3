/*
 * Carries the sync protocol's bytes over one TCP connection object, created with the stream and
 * reused for each new host. Connect closes the previous connection, resolves the name and then
 * dials; Write and Read look at the connection before they touch the socket. Failures come back as
 * a false return, with a text where the method has an error argument.
 */
#include "SyncConnection.h"

#include <poll.h>

#include "BrevPorts.h"
#include "PortDescription.h"

TSyncSocketStream::TSyncSocketStream() : connection_(std::make_unique<TTcpConnection>()) {}

TSyncSocketStream::~TSyncSocketStream()
{
    Close();
}

bool TSyncSocketStream::Connect(const QByteArray& host, quint16 port, int timeoutMs, QByteArray& error)
{
    Close();
    const QByteArray address = ResolveHostIPv4(host);
    if (address.isEmpty()) {
        error = "Host not found: " + host;
        return false;
    }
    bool timedOut = false;
    if (connection_->Connect(address, port, timeoutMs, error, timedOut, GiveUp))
        return true;
    if (timedOut && error.isEmpty())
        error = QByteArrayLiteral("Connect timed out");
    connection_->Close();
    return false;
}

bool TSyncSocketStream::IsConnected() const
{
    return connection_->IsConnected();
}

bool TSyncSocketStream::Write(const QByteArray& bytes, QByteArray& error)
{
    if (!connection_->IsConnected()) {
        error = QByteArrayLiteral("Not Connected");
        return false;
    }
    return connection_->Send(bytes, error);
}

bool TSyncSocketStream::Read(QByteArray& bytes, int waitMs)
{
    if (!connection_->IsConnected())
        return false;
    pollfd fd{connection_->Handle(), POLLIN, 0};
    ::poll(&fd, 1, waitMs > 0 ? waitMs : 0);
    // A host that sends without pause still gets its deadline looked at after each part.
    bool peerClosed = false;
    const QByteArray data = ReadAllAvailableTcp(connection_.get(), &peerClosed);
    bytes += data;
    // False needs both a closed peer and an empty read, so bytes that arrive together with the
    // close still reach the caller.
    return !peerClosed || !data.isEmpty();
}

void TSyncSocketStream::Close()
{
    DisconnectTcpQuietly(connection_.get(), false);
}
