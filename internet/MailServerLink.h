#pragma once
// The byte stream one server connection talks over (TMailServerLink), its TCP form over a POSIX
// socket, and the listener that accepts connections on a port and runs each on its own thread.
//
// Threads: the listener's Start and Stop come from the owner's thread (the mail server window, a
// test). Start runs one accept thread; each accepted connection runs the handler on a thread of
// its own with a socket link that belongs to that thread. Stop closes the port, tells every live
// link to end (their waits poll a stop flag every 100 ms), and joins every thread.

#include <QByteArray>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

enum class TLinkRead {
    Line,      // a line arrived (without its CR LF)
    TimedOut,  // nothing within the wait
    TooLong,   // the line passed the length limit; the rest of it, up to its LF, is skipped
    Closed,    // the peer closed, the link failed, or the server is stopping
};

class TMailServerLink
{
public:
    virtual ~TMailServerLink() = default;
    // One line ended by LF (a CR before it is dropped); at most maxLength bytes.
    virtual TLinkRead ReadLine(QByteArray& line, int timeoutMs, int maxLength) = 0;
    // Whether the last line read ended with CR LF (false: a bare LF).
    virtual bool LastLineEndedWithCrLf() const { return true; }
    // Adds to the write buffer; Flush sends it. False when the link failed.
    virtual void Write(const QByteArray& bytes) = 0;
    virtual bool Flush() = 0;
    virtual bool IsConnected() const = 0;
    virtual void Close() = 0;
    virtual QByteArray PeerAddress() const = 0;
    virtual QByteArray LocalAddress() const = 0;
    virtual QByteArray LocalPort() const = 0;
};

// A link over an accepted IPv4 socket (owned; closed when freed).
class TMailServerSocketLink : public TMailServerLink
{
public:
    TMailServerSocketLink(int fd, const std::atomic<bool>* stop);
    ~TMailServerSocketLink() override;
    TMailServerSocketLink(const TMailServerSocketLink&) = delete;
    TMailServerSocketLink& operator=(const TMailServerSocketLink&) = delete;

    TLinkRead ReadLine(QByteArray& line, int timeoutMs, int maxLength) override;
    bool LastLineEndedWithCrLf() const override { return lastCrLf_; }
    void Write(const QByteArray& bytes) override;
    bool Flush() override;
    bool IsConnected() const override;
    void Close() override;
    QByteArray PeerAddress() const override { return peer_; }
    QByteArray LocalAddress() const override { return localAddress_; }
    QByteArray LocalPort() const override { return localPort_; }

private:
    bool Stopping() const;
    // Waits up to ms for data and appends it; false when the link ended.
    bool Receive(int ms, bool& gotData);

    int fd_;
    const std::atomic<bool>* stop_;
    bool closed_ = false;
    bool skipping_ = false;  // inside the rest of an overlong line
    bool lastCrLf_ = true;
    QByteArray in_;
    QByteArray out_;
    QByteArray peer_, localAddress_, localPort_;
};

// Listens on one TCP port and runs the handler for every accepted connection.
class TMailServerListener
{
public:
    using THandler = std::function<void(TMailServerLink& link)>;

    explicit TMailServerListener(THandler handler);
    ~TMailServerListener();  // Stop()
    TMailServerListener(const TMailServerListener&) = delete;
    TMailServerListener& operator=(const TMailServerListener&) = delete;

    // Binds the IPv4 address ("0.0.0.0" for every interface) and port (0: any free one) and starts
    // accepting. False with the cause when the port cannot be had.
    bool Start(const QByteArray& bindAddress, quint16 port, QByteArray& error);
    void Stop();
    bool Active() const { return listenFd_ >= 0; }
    // The bound port (the one chosen for port 0).
    quint16 Port() const { return boundPort_; }
    // Connection threads beyond this get RefusalLine (when set) and are closed at once.
    int ThreadLimit = 110;
    QByteArray RefusalLine;  // with its CR LF

private:
    struct TWorker {
        std::thread Thread;
        std::atomic<bool> Done{false};
    };
    void AcceptLoop();
    void ReapFinished(bool all);

    THandler handler_;
    int listenFd_ = -1;
    quint16 boundPort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::mutex workersLock_;
    std::list<std::unique_ptr<TWorker>> workers_;
};
