/*
 * Keeps a boolean state under a mutex and sleeps on a wait condition until it turns true, so a
 * signal set before anyone waits is not lost.
 */
#include "Event.h"

#include <QDeadlineTimer>

TEvent::TEvent(bool manualReset, bool initialState) : manualReset_(manualReset), state_(initialState) {}

void TEvent::SetEvent()
{
    QMutexLocker lock(&mutex_);
    state_ = true;
    if (manualReset_)
        condition_.wakeAll();
    else
        condition_.wakeOne();
}

void TEvent::ResetEvent()
{
    QMutexLocker lock(&mutex_);
    state_ = false;
}

bool TEvent::WaitFor(int timeoutMs)
{
    QMutexLocker lock(&mutex_);
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    // The loop rechecks the state because a wake-up may be spurious or another waiter may have
    // taken the signal first.
    while (!state_) {
        if (deadline.hasExpired() || !condition_.wait(&mutex_, deadline)) {
            if (!state_)
                return false;
        }
    }
    if (!manualReset_)
        state_ = false;
    return true;
}

bool TEvent::IsSet() const
{
    QMutexLocker lock(&mutex_);
    return state_;
}
