#pragma once
// TSyncSocketStream: the sync protocol's byte stream over a TCP connection (TTcpConnection of
// BrevPorts.h, no event loop). It belongs to the sync client thread that creates it; a read waits
// at most the time it is given (poll on the socket), so the protocol's deadline and its quit flag
// are looked at every few milliseconds, even while the host sends without pause (a read hands out
// at most TcpReadPartBytes). Host names resolve to IPv4 addresses.

#include <functional>
#include <memory>

#include "SyncProtocol.h"

class TTcpConnection;

class TSyncSocketStream : public TSyncStream
{
public:
    TSyncSocketStream();
    ~TSyncSocketStream() override;

    bool Connect(const QByteArray& host, quint16 port, int timeoutMs, QByteArray& error) override;
    bool IsConnected() const override;
    bool Write(const QByteArray& bytes, QByteArray& error) override;
    bool Read(QByteArray& bytes, int waitMs) override;
    // Closes quietly (DisconnectTcpQuietly); closing a closed stream does nothing.
    void Close() override;

    // Asked every 100 ms while a connect waits for the host: true gives the connect up (the thread
    // stopping need not wait for a host that never answers).
    std::function<bool()> GiveUp;

private:
    std::unique_ptr<TTcpConnection> connection_;
};
