#pragma once
// A small sync host for the sync client's tests: challenge login, then LIST, FTCH, SEND, PULL, IDLE
// and QUIT on a map of files ("/folder/name" -> content and date), served on 127.0.0.1 by a thread
// of its own, one connection after the other. Faults can be armed: a refused login, SEND or LIST
// refused, the connection closed on a number of PULLs or at once, silence, SENDs left unanswered.

#include "SyncProtocol.h"

#include "Md5.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace synctest {

struct THostFile {
    QByteArray Content;
    QByteArray Date = QByteArrayLiteral("2024/03/05 14:07");
};

// The host's store and conversation rules; every member is read and changed under Lock.
class TSyncTestHost
{
public:
    std::mutex Lock;
    QByteArray User = QByteArrayLiteral("N0CALL");
    QByteArray Password = QByteArrayLiteral("s3cret");
    QByteArray Challenge = QByteArrayLiteral("7 (inner) 42");
    std::map<QByteArray, THostFile> Files;                    // "/folder/name"
    std::deque<std::pair<QByteArray, QByteArray>> Pulls;      // "name=size;date", message text
    QByteArrayList Commands;                                  // first lines received, in order
    QByteArrayList RefuseSend;                                // "/folder/name" answered "FAILED"
    QByteArrayList RefuseList;                                // LIST patterns answered with an error
    int ClosePulls = 0;       // this many PULL commands are answered by closing the connection
    bool Silent = false;      // never sends anything
    bool CloseAtOnce = false; // closes each connection before the login prompt
    bool MuteSends = false;   // SEND is carried out but its acknowledgement never goes back
    int Connections = 0;

    struct TSession {
        bool LoggedIn = false;
        bool Base64 = false;
        bool Close = false;  // close once the reply is out
        QByteArray Input;
    };

    QByteArray Greeting()
    {
        std::lock_guard<std::mutex> lock(Lock);
        ++Connections;
        return Silent ? QByteArray() : "Login (" + Challenge + ")\r";
    }

    // Takes client bytes, gives the replies they earn.
    QByteArray Feed(TSession& session, const QByteArray& bytes)
    {
        session.Input += bytes;
        QByteArray out;
        for (;;) {
            qsizetype length = 0;
            QByteArray why;
            if (ScanSyncReply(session.Input, length, why) != TSyncScan::Complete)
                break;
            std::lock_guard<std::mutex> lock(Lock);
            if (!Silent)
                out += Answer(session, session.Input.left(length));
            session.Input.remove(0, length);
        }
        return out;
    }

    bool ClosesAtOnce()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return CloseAtOnce;
    }

    QByteArrayList CommandsCopy()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Commands;
    }
    int CountCommands(const QByteArray& prefix)
    {
        std::lock_guard<std::mutex> lock(Lock);
        int n = 0;
        for (const QByteArray& c : std::as_const(Commands))
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }
    bool HasFile(const QByteArray& path)
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Files.count(path) != 0;
    }
    QByteArray FileContent(const QByteArray& path)
    {
        std::lock_guard<std::mutex> lock(Lock);
        const auto it = Files.find(path);
        return it == Files.end() ? QByteArray() : it->second.Content;
    }

private:
    static QByteArray Block(const QByteArray& payload, bool base64)
    {
        QByteArray block;
        PackBlock(payload, block, base64);
        return block;
    }

    QByteArray Answer(TSession& session, const QByteArray& command)
    {
        const QByteArray line = SyncReplyFirstLine(command);
        Commands << (line.startsWith(".AUTH ") ? QByteArrayLiteral(".AUTH") : line);
        if (line.startsWith(".AUTH ")) {
            QByteArray rest = line.mid(6);
            session.Base64 = rest.endsWith(" Base64");
            if (session.Base64)
                rest.chop(7);
            session.LoggedIn = rest == User + ':' + HMACMD5Hex(Challenge, Password);
            session.Close = !session.LoggedIn;
            return session.LoggedIn ? QByteArrayLiteral("Welcome, OK\r") : QByteArrayLiteral("Login refused\r");
        }
        if (!session.LoggedIn)
            return QByteArrayLiteral("Not logged in\r");
        if (line.startsWith("LIST ")) {
            const QByteArray pattern = line.mid(5);
            if (RefuseList.contains(pattern))
                return QByteArrayLiteral("ERROR no such folder\r");
            const QByteArray folder = pattern.left(pattern.lastIndexOf('/') + 1);
            QByteArray text;
            for (const auto& [path, file] : Files) {
                if (path.startsWith(folder) && !path.mid(folder.size()).contains('/'))
                    text += path.mid(folder.size()) + '|' + QByteArray::number(file.Content.size()) + '|' + file.Date +
                            "\r\n";
            }
            return line + " >\r" + Block(text, session.Base64);
        }
        if (line.startsWith("FTCH ")) {
            const auto it = Files.find(line.mid(5));
            return it == Files.end() ? QByteArrayLiteral("ERROR no such file\r")
                                     : line + " >\r" + Block(it->second.Content, session.Base64);
        }
        if (line.startsWith("SEND ") && line.endsWith(" >")) {
            const QByteArray name = line.mid(5, line.size() - 7);
            QByteArray content;
            if (RefuseSend.contains(name) || !UnpackBlock(SyncReplyRest(command), content))
                return "SEND " + name + " FAILED\r";
            Files[name].Content = content;
            return MuteSends ? QByteArray() : "SEND " + name + " OK\r";
        }
        if (line == "PULL") {
            if (ClosePulls > 0) {
                --ClosePulls;
                session.Close = true;
                return QByteArray();
            }
            if (Pulls.empty())
                return QByteArrayLiteral("PULL OK\r");
            const auto [announce, text] = Pulls.front();
            Pulls.pop_front();
            return "PULL " + announce + " >\r" + Block(text, session.Base64);
        }
        if (line == "IDLE")
            return QByteArrayLiteral("IDLE OK\r");
        if (line == "QUIT") {
            session.Close = true;
            return QByteArrayLiteral("Bye OK\r");
        }
        return QByteArrayLiteral("ERROR unknown command\r");
    }
};

// Serves a TSyncTestHost on 127.0.0.1 (any free port), one connection at a time, until destroyed.
class TSyncTcpHost
{
public:
    explicit TSyncTcpHost(TSyncTestHost& host) : host_(host)
    {
        std::promise<quint16> portPromise;
        std::future<quint16> portFuture = portPromise.get_future();
        thread_ = std::thread([this, &portPromise] { Serve(portPromise); });
        port_ = portFuture.get();
    }
    ~TSyncTcpHost()
    {
        stop_ = true;
        thread_.join();
    }
    TSyncTcpHost(const TSyncTcpHost&) = delete;
    TSyncTcpHost& operator=(const TSyncTcpHost&) = delete;

    // 0 when no socket could listen.
    quint16 Port() const { return port_; }

private:
    void Serve(std::promise<quint16>& portPromise)
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            portPromise.set_value(0);
            return;
        }
        portPromise.set_value(server.serverPort());
        while (!stop_) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            if (socket)
                Talk(*socket);
        }
    }

    void Talk(QTcpSocket& socket)
    {
        TSyncTestHost::TSession session;
        session.Close = host_.ClosesAtOnce();
        if (!session.Close)
            socket.write(host_.Greeting());
        socket.waitForBytesWritten(1000);
        while (!stop_ && !session.Close && socket.state() == QAbstractSocket::ConnectedState) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(20))
                continue;
            const QByteArray out = host_.Feed(session, socket.readAll());
            if (!out.isEmpty()) {
                socket.write(out);
                socket.waitForBytesWritten(1000);
            }
        }
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }

    TSyncTestHost& host_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    quint16 port_ = 0;
};

}  // namespace synctest
