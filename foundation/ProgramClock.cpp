/*
 * Supplies the program's time from one mutex-guarded state: the system clock or a fixed test
 * clock, a time zone, and a base pair for the high-resolution time. Readings are taken in UTC, and
 * conversions ask the zone for its offset at the instant concerned. The mutex is not recursive, so
 * code holding it must not call a function that takes it.
 */
#include "ProgramClock.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cmath>

std::atomic<bool> UseLocalTime{false};
std::atomic<bool> ShowLocalTime{false};

namespace {

constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 as a TDateTime
constexpr double kProgramClockMsPerDay = 86400000.0;
constexpr qint64 kTicksPerSecond = 1000000000; // the counter counts nanoseconds

// testClock and testOrigin count only while testClockSet is true, baseCounter and baseUtc only
// while baseSet is. zoneId and zone change together; the name is kept so that ScopedTestClock can
// restore the zone by it.
struct ClockState {
    QMutex mutex;
    bool testClockSet = false;
    TDateTime testClock = 0;
    TDateTime testOrigin = 0; // test clock value at which the test counter reads 0
    QByteArray zoneId;        // empty: the machine's zone
    QTimeZone zone = QTimeZone::systemTimeZone();
    bool baseSet = false;
    qint64 baseCounter = 0;
    TDateTime baseUtc = 0;
};

ClockState& State()
{
    static ClockState state;
    return state;
}

// Does not jump when the system time is set. Its origin is arbitrary, so only differences have a
// meaning.
qint64 SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Caller holds the mutex.
qint64 CounterLocked(const ClockState& s)
{
    // A test clock moved on by 1.5 seconds reads about 1500000000 ticks; a double near 45000 days
    // resolves to roughly 0.6 microseconds.
    if (s.testClockSet)
        return std::llround((s.testClock - s.testOrigin) * 86400.0 * double(kTicksPerSecond));
    return SteadyNanoseconds();
}

// Seconds east of UTC, so one hour ahead gives 3600.
int OffsetSecondsAt(TDateTime utc)
{
    ClockState& s = State();
    QMutexLocker lock(&s.mutex);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(DateTimeToUnixMs(utc), Qt::UTC);
    return s.zone.offsetFromUtc(at);
}

} // namespace

TDateTime UnixMsToDateTime(qint64 ms)
{
    return kUnixEpochDays + double(ms) / kProgramClockMsPerDay;
}

qint64 DateTimeToUnixMs(TDateTime value)
{
    // Years 0001..9999 and a little beyond; out-of-range and non-finite values are clamped.
    constexpr double kMinDays = -700000.0;
    constexpr double kMaxDays = 3000000.0;
    // Must come before the clamp, which lets NaN through to llround. Such values end up as day 0.
    if (!std::isfinite(value))
        value = 0;
    value = std::clamp(value, kMinDays, kMaxDays);
    // Day 25570.5 lies 1.5 days after the Unix epoch and gives 129600000.
    return std::llround((value - kUnixEpochDays) * kProgramClockMsPerDay);
}

TDateTime UtcNow()
{
    ClockState& s = State();
    {
        QMutexLocker lock(&s.mutex);
        if (s.testClockSet)
            return s.testClock;
    }
    return UnixMsToDateTime(QDateTime::currentMSecsSinceEpoch());
}

TDateTime ProgramNow()
{
    return UtcToProgramTime(UtcNow());
}

// The sign is turned round: an offset of +3600 seconds gives -1/24 day, which is why UtcToLocal
// subtracts the bias.
double TimeZoneBiasAt(TDateTime utc)
{
    return -OffsetSecondsAt(utc) / 86400.0;
}

double GetTimeZoneBias()
{
    return TimeZoneBiasAt(UtcNow());
}

TDateTime UtcToLocal(TDateTime value)
{
    return value - TimeZoneBiasAt(value);
}

TDateTime LocalToUtc(TDateTime value)
{
    // Offsets on either side of the instant; an offset fits when the UTC value it gives has that
    // same offset. Two fits: a repeated hour, take the earlier. None: a skipped hour, take the
    // offset before the gap.
    const double before = -TimeZoneBiasAt(value - 1.0);
    // Zone offsets are smaller than a day, so probing one day to each side brackets the instant
    // although the local value is passed as if it were UTC.
    const double after = -TimeZoneBiasAt(value + 1.0);
    const TDateTime withBefore = value - before;
    const TDateTime withAfter = value - after;
    // Exact comparison holds because both sides come from the same division of whole seconds.
    const bool beforeFits = -TimeZoneBiasAt(withBefore) == before;
    const bool afterFits = -TimeZoneBiasAt(withAfter) == after;
    // London in autumn, local 01:30: offsets +1 and 0 give 00:30 and 01:30 UTC, both fit, and
    // 00:30 is taken.
    if (beforeFits && afterFits)
        return std::min(withBefore, withAfter);
    if (afterFits)
        return withAfter;
    // London in spring, local 01:30 is skipped: neither offset fits, so the result is 01:30 UTC,
    // shown as 02:30 local.
    return withBefore;
}

TDateTime UtcToProgramTime(TDateTime utc)
{
    return UseLocalTime ? UtcToLocal(utc) : utc;
}

TDateTime ProgramTimeToUtc(TDateTime value)
{
    return UseLocalTime ? LocalToUtc(value) : value;
}

qint64 HighResCounter()
{
    ClockState& s = State();
    QMutexLocker lock(&s.mutex);
    return CounterLocked(s);
}

qint64 HighResFrequency()
{
    return kTicksPerSecond;
}

// After the first call only the counter moves the result, so later corrections of the system clock
// are not followed until the base is dropped.
TDateTime HighResUtcNow()
{
    ClockState& s = State();
    QMutexLocker lock(&s.mutex);
    if (!s.baseSet) {
        s.baseCounter = CounterLocked(s);
        s.baseUtc = s.testClockSet ? s.testClock
                                   : UnixMsToDateTime(QDateTime::currentMSecsSinceEpoch());
        s.baseSet = true;
    }
    const qint64 ticks = CounterLocked(s) - s.baseCounter;
    return s.baseUtc + double(ticks) / double(kTicksPerSecond) / 86400.0;
}

void SetTestClock(TDateTime utc)
{
    ClockState& s = State();
    QMutexLocker lock(&s.mutex);
    s.testClockSet = true;
    s.testClock = utc;
    s.testOrigin = utc;
    // The counter changes its source and restarts at 0 here, so a base taken earlier no longer
    // matches it.
    s.baseSet = false;
}

// Leaves testOrigin alone, so the counter advances together with UtcNow. Without a test clock
// nothing happens.
void AdvanceTestClock(double seconds)
{
    ClockState& s = State();
    QMutexLocker lock(&s.mutex);
    if (s.testClockSet)
        s.testClock += seconds / 86400.0;
}

void ClearTestClock()
{
    ClockState& s = State();
    QMutexLocker lock(&s.mutex);
    s.testClockSet = false;
    s.baseSet = false;
}

bool SetTestTimeZone(const QByteArray& ianaId)
{
    const QTimeZone zone = ianaId.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(ianaId);
    // An unknown name leaves the current zone in force.
    if (!zone.isValid())
        return false;
    ClockState& s = State();
    QMutexLocker lock(&s.mutex);
    s.zone = zone;
    s.zoneId = ianaId;
    return true;
}

ScopedTestClock::ScopedTestClock(TDateTime utc, const QByteArray& ianaId, bool useLocalTime,
                                 bool showLocalTime)
    : oldUseLocal_(UseLocalTime), oldShowLocal_(ShowLocalTime)
{
    ClockState& s = State();
    {
        QMutexLocker lock(&s.mutex);
        hadClock_ = s.testClockSet;
        oldClock_ = s.testClock;
        oldZone_ = s.zoneId;
    }
    // The block above has released the mutex; SetTestClock and SetTestTimeZone take it themselves
    // and would deadlock otherwise.
    SetTestClock(utc);
    SetTestTimeZone(ianaId);
    UseLocalTime = useLocalTime;
    ShowLocalTime = showLocalTime;
}

// Restoring a test clock starts the counter at 0 again, so counter readings must not be compared
// across the end of the scope.
ScopedTestClock::~ScopedTestClock()
{
    if (hadClock_)
        SetTestClock(oldClock_);
    else
        ClearTestClock();
    SetTestTimeZone(oldZone_);
    UseLocalTime = oldUseLocal_;
    ShowLocalTime = oldShowLocal_;
}
