/*
 * Opens a blocking connection to a local port in the constructor and keeps the descriptor until
 * the destructor closes it, so copying is ruled out. Connected tells whether the connect worked; a
 * derived class reads replies through the protected Receive.
 */
#pragma once
// A plain TCP client on 127.0.0.1 for the server tests.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class TLoopbackClient
{
public:
    explicit TLoopbackClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TLoopbackClient() { ::close(fd_); }
    TLoopbackClient(const TLoopbackClient&) = delete;
    TLoopbackClient& operator=(const TLoopbackClient&) = delete;

    bool Connected() const { return connected_; }
    // MSG_NOSIGNAL keeps a send to a closed connection from raising SIGPIPE, which would end the
    // test process.
    void Send(const QByteArray& data) { (void)::send(fd_, data.constData(), size_t(data.size()), MSG_NOSIGNAL); }
    void Close() { ::shutdown(fd_, SHUT_RDWR); }

protected:
    // Appends what arrives within `ms` to `out`; false when the server closed the connection.
    bool Receive(int ms, QByteArray& out)
    {
        // Silence for ms counts as still connected: the result is true and out is left as it was.
        pollfd item{fd_, POLLIN, 0};
        if (::poll(&item, 1, ms) <= 0)
            return true;
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        out.append(chunk, got);
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};
