#pragma once
// Test aids for the driver tests: a fake driver, a TCP peer on 127.0.0.1 that a driver's port
// connects to, and the port tests' pseudo-terminal pair and debug-log capture.

#include "../../foundation/tests/PortsTestSupport.h"

#include "Decoder.h"

#include <QByteArray>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A driver with the base behaviour throughout.
class TFakeDecoder : public TDecoder
{
public:
    explicit TFakeDecoder(const QByteArray& modemType = QByteArrayLiteral("Fake")) : TDecoder(modemType) {}
    bool Initialize(int) override { return true; }
    int ClearStateCalls = 0;
    void ClearState() override
    {
        ++ClearStateCalls;
        TDecoder::ClearState();
    }
};

// One listening socket on 127.0.0.1 and the connection it accepted.
class TTcpPeer
{
public:
    ~TTcpPeer()
    {
        if (client_ >= 0)
            ::close(client_);
        if (listen_ >= 0)
            ::close(listen_);
    }
    bool Listen()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 4) != 0)
            return false;
        socklen_t length = sizeof address;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        return true;
    }
    bool Accept()
    {
        pollfd item{listen_, POLLIN, 0};
        if (::poll(&item, 1, 2000) != 1)
            return false;
        client_ = ::accept(listen_, nullptr, nullptr);
        return client_ >= 0;
    }
    // What arrived within `waitMs` (at least `want` bytes, or what came before the time was up).
    QByteArray Receive(int want, int waitMs = 2000)
    {
        QByteArray data;
        QElapsedTimer timer;
        timer.start();
        while (data.size() < want && timer.elapsed() < waitMs) {
            char buffer[4096];
            const ssize_t got = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                data.append(buffer, int(got));
            else
                QThread::msleep(2);
        }
        return data;
    }
    void Send(const QByteArray& data) { (void)::send(client_, data.constData(), size_t(data.size()), 0); }
    // The peer goes away: the connection closes.
    void CloseClient()
    {
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }
    quint16 Port() const { return port_; }
    // The port description a driver opens to reach this peer.
    QByteArray Description() const { return 'T' + QByteArray::number(port_); }

private:
    int listen_ = -1;
    int client_ = -1;
    quint16 port_ = 0;
};
