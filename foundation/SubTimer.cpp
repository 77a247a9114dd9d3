/*
 * Keeps a process-wide list of timers and fires those whose time has passed or whose watched event
 * is in the wanted state. Constructor and destructor enter and remove a timer, and the setters
 * change its fields, under the registry's one mutex. RunDueSubTimers picks one due timer under
 * that mutex, copies what it needs, releases the mutex and calls the callback, then searches again
 * from the start. Times are TDateTime values in days; grid schedules are worked out in whole
 * milliseconds.
 */
#include "SubTimer.h"

#include "DebugLog.h"
#include "Event.h"

#include <QMutex>

#include <atomic>
#include <cmath>
#include <exception>
#include <vector>

namespace {

// The mutex guards the list, the serial counter and also the changing fields of the timers
// themselves.
struct SubTimerRegistry {
    QMutex mutex;
    std::vector<TSubTimer*> timers;
    quint64 nextSerial = 1;
};

// Never freed: sub-timers owned by static objects may outlive any static registry.
SubTimerRegistry& Registry()
{
    static SubTimerRegistry* registry = new SubTimerRegistry;
    return *registry;
}

std::atomic<bool> subTimersRunning{false};

constexpr qint64 MsPerDay = 86400000;

// Division in C++ rounds towards zero, while the grid needs rounding down: -1 / 10 gives 0 and is
// corrected to -1. This matters when now lies before the offset.
qint64 FloorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The first moment offset + k * period strictly after now, in whole milliseconds so that a now on
// the grid is never taken as just before it.
TDateTime NextGridPoint(TDateTime now, qint64 periodMs, qint64 offsetMs)
{
    const qint64 nowMs = std::llround(now * double(MsPerDay));
    // The + 1 makes the result strictly later. With a period of 60 minutes and an offset of 15,
    // exactly 10:15 gives 11:15, and 10:14 gives 10:15.
    const qint64 k = FloorDiv(nowMs - offsetMs, periodMs) + 1;
    return double(offsetMs + periodMs * k) / double(MsPerDay);
}

// Takes and releases the mutex by itself. The constructor calls it in its initialiser list, before
// taking the same mutex, which is not recursive.
quint64 TakeSerial()
{
    SubTimerRegistry& registry = Registry();
    QMutexLocker lock(&registry.mutex);
    return registry.nextSerial++;
}

} // namespace

TSubTimer::TSubTimer(const QByteArray& name, std::function<void()> callback)
    : name_(name), callback_(std::move(callback)), serial_(TakeSerial())
{
    SubTimerRegistry& registry = Registry();
    QMutexLocker lock(&registry.mutex);
    registry.timers.push_back(this);
}

// Waits for the mutex, so a scan in progress never meets a half-removed timer. It does not wait
// for a callback that is already under way.
TSubTimer::~TSubTimer()
{
    SubTimerRegistry& registry = Registry();
    QMutexLocker lock(&registry.mutex);
    dueTime_ = 0;
    event_ = nullptr;
    std::erase(registry.timers, this);
}

void TSubTimer::Cancel()
{
    QMutexLocker lock(&Registry().mutex);
    dueTime_ = 0;
    event_ = nullptr;
}

// The due time, the arming moment and the grid change together under one lock; the scan judges a
// clock that was set back by all of them.
void TSubTimer::Arm(TDateTime due, TDateTime now, qint64 periodMs, qint64 offsetMs)
{
    QMutexLocker lock(&Registry().mutex);
    dueTime_ = due;
    armedAt_ = now;
    gridPeriodMs_ = periodMs;
    gridOffsetMs_ = offsetMs;
}

void TSubTimer::SetDueTime(TDateTime value)
{
    Arm(value, ProgramNow(), 0, 0);
}

TDateTime TSubTimer::DueTime() const
{
    QMutexLocker lock(&Registry().mutex);
    return dueTime_;
}

TDateTime TSubTimer::ScheduleNext(int periodMinutes, int offsetMinutes)
{
    const int period = periodMinutes <= 0 ? 60 : periodMinutes;
    const TDateTime now = ProgramNow();
    // A delay has no grid, so both grid values are stored as 0. That later tells RunDueSubTimers
    // to count the delay again instead of seeking a grid point.
    if (offsetMinutes < 0) {
        const TDateTime due = now + period / 1440.0;
        Arm(due, now, 0, 0);
        return due;
    }
    const qint64 periodMs = qint64(period) * 60000;
    // An offset of 75 minutes with a period of 60 becomes 15.
    const qint64 offsetMs = qint64(offsetMinutes % period) * 60000;
    const TDateTime due = NextGridPoint(now, periodMs, offsetMs);
    Arm(due, now, periodMs, offsetMs);
    return due;
}

void TSubTimer::SetEvent(TEvent* event, bool fireWhenSignalled, bool flipAfterFire)
{
    QMutexLocker lock(&Registry().mutex);
    event_ = event;
    fireWhenSignalled_ = fireWhenSignalled;
    flipAfterFire_ = flipAfterFire;
}

void RunDueSubTimers()
{
    if (subTimersRunning.exchange(true))
        return;
    // Clears the running flag on every way out; left set, it would make later calls return at
    // once.
    struct Done {
        ~Done() { subTimersRunning = false; }
    } done;

    SubTimerRegistry& registry = Registry();
    const TDateTime now = ProgramNow();
    std::vector<quint64> fired;  // serials, not addresses: a callback may free one and make another
    for (;;) {
        std::function<void()> callback;
        QByteArray name;
        bool found = false;
        {
            QMutexLocker lock(&registry.mutex);
            for (TSubTimer* timer : registry.timers) {
                // Without this a callback that re-arms itself in the past, or an event that stays
                // in the wanted state, would keep the loop going forever.
                if (std::find(fired.begin(), fired.end(), timer->serial_) != fired.end())
                    continue;
                // Armed at 10:00 for 10:05 and noticed at 09:00, a plain delay becomes due at
                // 09:05.
                if (timer->dueTime_ > 0 && now < timer->armedAt_) {
                    // The clock was set back since arming: a grid schedule takes its next moment
                    // after the new time, a delay counts again from here.
                    timer->dueTime_ = timer->gridPeriodMs_ > 0
                                          ? NextGridPoint(now, timer->gridPeriodMs_, timer->gridOffsetMs_)
                                          : now + (timer->dueTime_ - timer->armedAt_);
                    timer->armedAt_ = now;
                }
                // The due time is cleared before the callback runs, so that the callback can arm
                // the timer anew. When the time part fires, the event is not tested in this pass
                // and its signal is not taken.
                if (timer->dueTime_ > 0 && now > timer->dueTime_) {
                    timer->dueTime_ = 0;
                    found = true;
                } else if (timer->event_ && timer->event_->WaitFor(0) == timer->fireWhenSignalled_) {
                    if (timer->flipAfterFire_) {
                        if (timer->fireWhenSignalled_)
                            timer->event_->ResetEvent();
                        else
                            timer->event_->SetEvent();
                    }
                    found = true;
                }
                if (found) {
                    // Copies, because the timer may be destroyed once the mutex is released. The
                    // scan stops here since the callback may also change the list being walked.
                    callback = timer->callback_;
                    name = timer->name_;
                    fired.push_back(timer->serial_);
                    break;
                }
            }
        }
        if (!found)
            return;
        // An exception is logged and goes no further, so the remaining due timers still get their
        // turn.
        try {
            if (callback)
                callback();
        } catch (const std::exception& e) {
            WriteDebugLog(1, QByteArrayLiteral("SubTimer ") + name + QByteArrayLiteral(" exception: ") + e.what());
        } catch (...) {
            WriteDebugLog(1, QByteArrayLiteral("SubTimer ") + name + QByteArrayLiteral(" exception"));
        }
    }
}

int SubTimerCount()
{
    SubTimerRegistry& registry = Registry();
    QMutexLocker lock(&registry.mutex);
    return int(registry.timers.size());
}
