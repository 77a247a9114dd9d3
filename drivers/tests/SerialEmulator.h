#pragma once
// The base of the emulated modems on a pseudo-terminal pair (openpty): the driver opens the slave as
// its serial port, the emulator serves the master on its own thread. A derived emulator parses what came in
// (Process, called with the lock held) and answers with Reply; it records what it got and has faults
// to arm. The test side may be called from any thread. A derived class calls Stop() in its destructor.

#include "DriverTestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// A pseudo-terminal pair in raw mode. The slave stays open here too, so the master reads no hang-up
// while the driver has its end closed.
// A listening socket on an ephemeral port of 127.0.0.1 (a network modem's); -1 when none could
// be made.
inline int ListenOnLoopback(quint16& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// The first caller of a listening socket; -1 when `stop` is set before one comes.
inline int AcceptFirstCaller(int listener, const std::atomic<bool>& stop)
{
    pollfd item{listener, POLLIN, 0};
    while (!stop && ::poll(&item, 1, 5) != 1) {
    }
    return stop ? -1 : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

class TOpenPtyPair
{
public:
    TOpenPtyPair()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        cfsetspeed(&raw, B9600);
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
            return;
        slaveName_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~TOpenPtyPair()
    {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    TOpenPtyPair(const TOpenPtyPair&) = delete;
    TOpenPtyPair& operator=(const TOpenPtyPair&) = delete;
    bool Ok() const { return master_ >= 0; }
    int Master() const { return master_; }
    QByteArray SlaveName() const { return slaveName_; }

private:
    int master_ = -1, slave_ = -1;
    QByteArray slaveName_;
};

class TSerialEmulator
{
public:
    virtual ~TSerialEmulator() = default;

    // False when no pseudo-terminal could be had (the test then skips).
    bool Start()
    {
        if (!pair_.Ok())
            return false;
        fd_ = pair_.Master();
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        fd_ = -1;
    }
    // The port description the driver opens.
    QByteArray Description(const QByteArray& settings = QByteArrayLiteral("9600,N,8,1")) const
    {
        return pair_.SlaveName() + ':' + settings;
    }

    void Send(const QByteArray& bytes)
    {
        QMutexLocker locker(&lock_);
        outgoing_ += bytes;
    }
    // Everything the driver wrote since the last Forget.
    QByteArray Wire()
    {
        QMutexLocker locker(&lock_);
        return wire_;
    }
    void Forget()
    {
        QMutexLocker locker(&lock_);
        wire_.clear();
        Forgotten();
    }
    // A silent modem reads and records but neither parses nor answers.
    void SetSilent(bool on) { silent_ = on; }

    // Waits until `done` holds (two seconds at most).
    template <typename Done>
    static bool WaitFor(Done done, int ms = 2000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            QThread::msleep(2);
        }
        return true;
    }

protected:
    // Parses `buffer` (what came in and was not yet taken); the lock is held.
    virtual void Process(QByteArray& buffer) = 0;
    // Clears what the derived emulator records; the lock is held.
    virtual void Forgotten() {}
    void Reply(const QByteArray& bytes) { outgoing_ += bytes; }

    QMutex lock_;

private:
    void Run()
    {
        QByteArray buffer;
        while (!stop_) {
            QByteArray out;
            {
                QMutexLocker locker(&lock_);
                out.swap(outgoing_);
            }
            if (!out.isEmpty() && !silent_)
                (void)::write(fd_, out.constData(), size_t(out.size()));
            pollfd item{fd_, POLLIN, 0};
            if (::poll(&item, 1, 5) != 1)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) {
                QThread::msleep(2);  // the driver's end is closed for the moment
                continue;
            }
            QMutexLocker locker(&lock_);
            wire_.append(chunk, int(got));
            if (silent_)
                continue;
            buffer.append(chunk, int(got));
            Process(buffer);
        }
    }

    TOpenPtyPair pair_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    QByteArray outgoing_, wire_;
};
