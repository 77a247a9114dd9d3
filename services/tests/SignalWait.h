#pragma once
// Waits for a signal (or a time-out) in a local event loop; true when the signal came.

#include <QEventLoop>
#include <QTimer>

template <typename Sender, typename Signal>
bool WaitForSignal(Sender* sender, Signal signal, int ms)
{
    QEventLoop loop;
    bool came = false;
    const auto link = QObject::connect(sender, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(link);
    return came;
}

// Runs the event loop for up to `ms`, stopping early when `done` holds (checked every 10 ms).
template <typename Done>
bool WaitUntil(Done done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}
