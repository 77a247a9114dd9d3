#pragma once
// The base of the emulated modems on a pseudo-terminal pair: the driver opens one end as its serial
// port, the emulator serves the other end on its own thread. A derived emulator parses what came in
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
#include <thread>
#include <unistd.h>

class TSerialEmulator
{
public:
    virtual ~TSerialEmulator() = default;

    // False when socat is missing (the test then skips).
    bool Start()
    {
        if (!pair_.Ok())
            return false;
        fd_ = ::open(pair_.B().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // The port description the driver opens.
    QByteArray Description(const QByteArray& settings = QByteArrayLiteral("9600,N,8,1")) const
    {
        return pair_.A() + ':' + settings;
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

    TPtyPair pair_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    QByteArray outgoing_, wire_;
};
