#pragma once

#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Calls tick, with `pauseMs` of real time between calls for the engine's threads, until the
// condition holds or `limitMs` have passed; whether it holds.
inline bool PacketTickUntil(const std::function<void()>& tick, const std::function<bool()>& condition,
                            int limitMs = 2000, int pauseMs = 5)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < limitMs) {
        tick();
        QThread::msleep(pauseMs);
    }
    return condition();
}
