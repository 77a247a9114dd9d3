#pragma once
// A small event object, set by one thread and waited for by another: auto reset (a successful
// wait takes the signal, waking one waiter) or manual reset (stays set until reset, wakes all).
// Any thread may call any member.

#include <QMutex>
#include <QWaitCondition>

class TEvent
{
public:
    explicit TEvent(bool manualReset = false, bool initialState = false);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits up to timeoutMs (negative: without limit); true when the event was set. On an
    // auto-reset event a successful wait takes the signal, also with a timeout of 0: a test
    // without waiting consumes the signal it finds.
    bool WaitFor(int timeoutMs);
    // The state without taking it (also on an auto-reset event).
    bool IsSet() const;
    bool ManualReset() const { return manualReset_; }

private:
    mutable QMutex mutex_;
    QWaitCondition condition_;
    const bool manualReset_;
    bool state_;
};
