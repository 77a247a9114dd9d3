#pragma once
// Named sub-timers run by the main timer: each calls its owner's callback on the main thread at
// its due time (ProgramNow later than it) or when a watched event is in the wanted state.
//
// All sub-timers live in one process-wide list, in creation order, behind one lock. Any thread may
// create, arm, re-arm, cancel or destroy a sub-timer; callbacks run only inside RunDueSubTimers,
// never under the lock, and may create, arm, cancel or destroy sub-timers, their own included.

#include <QByteArray>

#include <functional>

#include "ProgramClock.h"

class TEvent;

class TSubTimer
{
public:
    TSubTimer(const QByteArray& name, std::function<void()> callback);
    ~TSubTimer();
    TSubTimer(const TSubTimer&) = delete;
    TSubTimer& operator=(const TSubTimer&) = delete;

    // Clears the due time and the watched event; the sub-timer stays in the list, idle.
    void Cancel();
    // 0 disarms the time part. When the clock is set back past the moment of arming, the delay
    // counts again from the moment that is noticed: the sub-timer never waits out the jump.
    void SetDueTime(TDateTime value);
    TDateTime DueTime() const;
    // The next moment of the grid offset + k * period (counted from TDateTime 0, at millisecond
    // precision) strictly after ProgramNow, also when now lies on the grid. A period of 0 or less
    // means 60 minutes; the offset is taken modulo the period; a negative offset gives now + one
    // period. Stores and returns it. When the clock is set back past the moment of arming, the
    // next grid moment after the new time is taken instead.
    TDateTime ScheduleNext(int periodMinutes, int offsetMinutes);
    // Watches the event (not owned; null stops watching): fires when its state equals
    // fireWhenSignalled; with flipAfterFire the event is then set to the opposite state. The state
    // is tested without waiting, which takes the signal of an auto-reset event that is set.
    void SetEvent(TEvent* event, bool fireWhenSignalled, bool flipAfterFire);
    const QByteArray& Name() const { return name_; }

private:
    friend void RunDueSubTimers();
    const QByteArray name_;
    const std::function<void()> callback_;
    const quint64 serial_;
    void Arm(TDateTime due, TDateTime now, qint64 periodMs, qint64 offsetMs);
    TDateTime dueTime_ = 0;
    TDateTime armedAt_ = 0;    // ProgramNow when the due time was set
    qint64 gridPeriodMs_ = 0;  // ScheduleNext's grid; 0: a plain due time
    qint64 gridOffsetMs_ = 0;
    TEvent* event_ = nullptr;
    bool fireWhenSignalled_ = true;
    bool flipAfterFire_ = false;
};

// Fires the due sub-timers, each at most once per call, scanning from the first again after every
// callback; now is read once for the call. A nested call (from a callback) returns at once.
// Main thread only.
void RunDueSubTimers();
// Number of sub-timers in the list.
int SubTimerCount();
