/*
 * Listens on a free loopback port from its own thread and serves connections one after another, so
 * both the server and its client sockets live on that thread. The constructor returns only once
 * the port is known, which makes Host() usable straight away. A request is read, stored and passed
 * to the current handler, and the handler's reply is turned into raw HTTP bytes. One mutex covers
 * the recorded requests and the handler, which the test's thread reads and swaps.
 */
#pragma once
// A scripted HTTP device on 127.0.0.1 for the device control tests: a thread that accepts one
// request per connection, records it and answers with what the test's handler returns.

#include <QByteArray>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

struct TRecordedRequest
{
    QByteArray Method, Path, Headers, Body;
    QByteArray Header(const QByteArray& name) const
    {
        for (const QByteArray& line : Headers.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
};

struct TScriptedReply
{
    // 0 closes the connection without an answer.
    int Status = 200;
    QByteArray Body;
    QByteArray ExtraHeaders;  // "Name: value\r\n" lines
    // Looked at before CloseDelimited, so it wins when both are set.
    bool Chunked = false;
    bool CloseDelimited = false;  // no length: the body ends when the connection closes
};

class TScriptedHttpDevice
{
public:
    using THandler = std::function<TScriptedReply(const TRecordedRequest&)>;

    explicit TScriptedHttpDevice(THandler handler) : handler_(std::move(handler))
    {
        std::promise<quint16> portPromise;
        auto portFuture = portPromise.get_future();
        thread_ = std::thread([this, &portPromise] { Run(portPromise); });
        Port = portFuture.get();
    }
    ~TScriptedHttpDevice()
    {
        // Run looks at the flag between waits of 20 ms and after the connection in hand; the join
        // must come before the members it uses are destroyed.
        stop_ = true;
        thread_.join();
    }

    QByteArray Host() const { return "127.0.0.1:" + QByteArray::number(Port); }
    std::vector<TRecordedRequest> Requests()
    {
        QMutexLocker locker(&lock_);
        return requests_;
    }
    void SetHandler(THandler handler)
    {
        QMutexLocker locker(&lock_);
        handler_ = std::move(handler);
    }

    quint16 Port = 0;

private:
    void Run(std::promise<quint16>& portPromise)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        portPromise.set_value(server.serverPort());
        while (!stop_.load()) {
            if (!server.waitForNewConnection(20))
                continue;
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                Serve(*socket);
                delete socket;
            }
        }
    }

    void Serve(QTcpSocket& socket)
    {
        QByteArray data;
        qsizetype headerEnd = -1;
        // This thread runs no event loop, so the blocking wait is what brings in data. A client
        // silent for 2 s before the blank line is dropped unrecorded.
        while ((headerEnd = data.indexOf("\r\n\r\n")) < 0 && socket.waitForReadyRead(2000))
            data += socket.readAll();
        if (headerEnd < 0)
            return;
        TRecordedRequest request;
        const QByteArray head = data.left(headerEnd);
        const QByteArrayList first = head.left(head.indexOf("\r\n")).split(' ');
        request.Method = first.value(0);
        request.Path = first.value(1);
        request.Headers = head.mid(head.indexOf("\r\n") + 2);
        // A missing header reads as 0, which leaves the body empty.
        const qsizetype length = request.Header("Content-Length").toLongLong();
        while (data.size() - headerEnd - 4 < length && socket.waitForReadyRead(2000))
            data += socket.readAll();
        request.Body = data.mid(headerEnd + 4, length);
        // The handler is copied under the lock but called outside it, so it may itself call
        // Requests() or SetHandler() without a deadlock.
        THandler handler;
        {
            QMutexLocker locker(&lock_);
            requests_.push_back(request);
            handler = handler_;
        }
        const TScriptedReply reply = handler(request);
        if (reply.Status == 0)
            return;  // no answer: the connection is closed
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.Status) + (reply.Status == 302 ? " Found" : reply.Status == 403 ? " Forbidden" : " OK") +
                         "\r\n" + reply.ExtraHeaders;
        if (reply.Chunked) {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            // Pieces of 7 bytes make the client join several chunks: a body of 16 bytes goes out
            // as 7, 7 and 2.
            for (qsizetype at = 0; at < reply.Body.size(); at += 7) {
                const QByteArray piece = reply.Body.mid(at, 7);
                out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            out += "0\r\n\r\n";
        } else if (reply.CloseDelimited) {
            out += "\r\n" + reply.Body;
        } else {
            out += "Content-Length: " + QByteArray::number(reply.Body.size()) + "\r\n\r\n" + reply.Body;
        }
        socket.write(out);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(2000)) {
        }
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }

    QMutex lock_;
    THandler handler_;
    std::vector<TRecordedRequest> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
