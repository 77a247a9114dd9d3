#pragma once
// The program's one clock: UTC or local time, the local zone's offsets, and the high-resolution
// counter behind millisecond stamps. Tests can fix the clock and choose the time zone.
//
// All functions may be called from any thread.

#include <QByteArray>

#include <atomic>
#include <cstdint>

// Days since 1899-12-30 00:00; the fraction is the time of day. 0 means "no date".
using TDateTime = double;

// Time/"Use Local Time": the program's time base is local time instead of UTC.
extern std::atomic<bool> UseLocalTime;
// Setup/"Show Local Time": mail dates are shown in local time with the local zone suffix.
extern std::atomic<bool> ShowLocalTime;

// Unix milliseconds <-> TDateTime (UTC on both sides).
TDateTime UnixMsToDateTime(qint64 ms);
qint64 DateTimeToUnixMs(TDateTime value);

// The clock read as UTC (the test clock when one is set).
TDateTime UtcNow();
// UtcNow in the program's time base: UTC, or local time when UseLocalTime is on.
TDateTime ProgramNow();

// The local zone's offset from UTC in days, positive west of Greenwich, in force at the given UTC
// instant. GetTimeZoneBias gives the one in force now.
double TimeZoneBiasAt(TDateTime utc);
double GetTimeZoneBias();

// Conversions that use the offset in force at the instant converted. LocalToUtc reads a repeated
// local time (clocks going back) as its first occurrence, and a skipped local time (clocks going
// forward) with the offset in force before the gap, so it lands that far after the change.
TDateTime UtcToLocal(TDateTime value);
TDateTime LocalToUtc(TDateTime value);

// Between UTC and the program's time base.
TDateTime UtcToProgramTime(TDateTime utc);
TDateTime ProgramTimeToUtc(TDateTime value);

// High-resolution counter: ticks and ticks per second (the counter is monotonic).
qint64 HighResCounter();
qint64 HighResFrequency();
// UTC now from the high-resolution counter: a base UTC time taken on first use plus the counter's
// progress since; finer than the system clock.
TDateTime HighResUtcNow();

// Test hooks. SetTestClock fixes UtcNow at a UTC value until cleared; AdvanceTestClock moves a fixed
// clock on. The counter follows the test clock while one is set. SetTestTimeZone takes an IANA
// zone name ("Europe/London", "UTC"); empty means the machine's zone; false for an unknown name.
void SetTestClock(TDateTime utc);
void AdvanceTestClock(double seconds);
void ClearTestClock();
bool SetTestTimeZone(const QByteArray& ianaId);

// Sets the test clock, zone and both local-time switches for a scope and restores them after.
class ScopedTestClock {
public:
    explicit ScopedTestClock(TDateTime utc, const QByteArray& ianaId = QByteArrayLiteral("UTC"),
                             bool useLocalTime = false, bool showLocalTime = false);
    ~ScopedTestClock();
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;

private:
    bool hadClock_;
    TDateTime oldClock_;
    QByteArray oldZone_;
    bool oldUseLocal_;
    bool oldShowLocal_;
};
