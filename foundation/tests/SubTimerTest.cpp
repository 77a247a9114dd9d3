/*
 * Checks the timers and the events they watch under a test clock that stands still until a test
 * sets or advances it. A timer is armed by a due time, by a schedule on a grid of minutes or by an
 * event, and it fires when RunDueSubTimers is called. Firing on a due time disarms the timer, so a
 * repeating one has to arm itself again in its callback. In the timer tests the clock is declared
 * before the timers that depend on it.
 */
#include "Event.h"
#include "ProgramClock.h"
#include "SubTimer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr TDateTime Day = 45000.0;  // 2023-03-15
constexpr double OneMs = 1.0 / 86400000.0;

// At(1, 30, 1) is 45000 + 1 + 90 / 1440 = 45001.0625, half past one on the day after Day.
TDateTime At(int hour, int minute, int day = 0)
{
    return Day + day + (hour * 60 + minute) / 1440.0;
}

} // namespace

TEST(SubTimerSchedule, GridAndOffsets)
{
    struct Case {
        int period, offset;
        TDateTime now, expected;
    };
    // A negative offset drops the grid and counts from now: 10:04 plus 60 minutes is 11:04. Offset
    // 130 with period 60 leaves 10, so the point after 10:04 is 10:10. With a whole day as the
    // period, 90 means 01:30, which is still today at 01:00 but tomorrow at 10:00.
    const Case cases[] = {
        {60, 5, At(10, 4), At(10, 5)},
        {60, 5, At(10, 30), At(11, 5)},
        {60, -1, At(10, 4), At(11, 4)},
        {0, 0, At(10, 30), At(11, 0)},     // period 0 means 60 minutes
        {-5, 0, At(10, 30), At(11, 0)},
        {60, 130, At(10, 4), At(10, 10)},  // the offset taken modulo the period
        {1440, 90, At(10, 0), At(1, 30, 1)},
        {1440, 90, At(1, 0), At(1, 30)},
        {15, 0, At(23, 50), At(0, 0, 1)},
    };
    ScopedTestClock clock(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.period << "/" << c.offset << " at " << c.now);
        SetTestClock(c.now);
        TSubTimer timer("grid", nullptr);
        const TDateTime due = timer.ScheduleNext(c.period, c.offset);
        EXPECT_NEAR(due, c.expected, OneMs / 10);
        EXPECT_EQ(timer.DueTime(), due);
    }
}

TEST(SubTimerSchedule, ExactGridPointsAlwaysGiveTheNextOne)
{
    ScopedTestClock clock(0);
    TSubTimer timer("grid", nullptr);
    for (int period : {1, 5, 15, 60, 1440}) {
        for (int day = 0; day < 800; day += 3) {
            // The step is a multiple of the period because each period here divides 1440. Period
            // 60 gives 2220 % 1440 + 60 = 840, so minutes 0 and 840 are tried; period 1440 leaves
            // just midnight.
            for (int minute = 0; minute < 1440; minute += 37 * period % 1440 + period) {
                const int gridMinute = minute / period * period;
                const TDateTime onGrid = Day + day + (gridMinute * 60.0) / 86400.0;
                // The same moment as the clock may give it, one rounding step either side.
                for (TDateTime now : {onGrid, std::nextafter(onGrid, 0.0), std::nextafter(onGrid, 1e9)}) {
                    SetTestClock(now);
                    const TDateTime due = timer.ScheduleNext(period, 0);
                    ASSERT_GT(due, now) << period << " " << day << " " << minute;
                    // With period 60, a clock one rounding step short of 10:00 has to give 11:00.
                    // Returning 10:00 itself would let a timer fire twice for the same grid point.
                    ASSERT_NEAR(due - onGrid, period / 1440.0, OneMs) << period << " " << day << " " << minute;
                }
            }
        }
    }
}

TEST(SubTimerRun, DueTimeFiresOnlyWhenPassed)
{
    ScopedTestClock clock(At(10, 0));
    int fired = 0;
    TSubTimer timer("due", [&] { ++fired; });
    // Due exactly now does not count as passed; 1 ms more makes it fire.
    timer.SetDueTime(ProgramNow());
    RunDueSubTimers();
    EXPECT_EQ(fired, 0);
    AdvanceTestClock(0.001);
    RunDueSubTimers();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer.DueTime(), 0);
    RunDueSubTimers();
    EXPECT_EQ(fired, 1);  // firing disarms

    timer.SetDueTime(At(9, 0));
    timer.Cancel();
    RunDueSubTimers();
    EXPECT_EQ(fired, 1);
}

TEST(SubTimerRun, SameTickFiresInListOrderOnce)
{
    ScopedTestClock clock(At(10, 0));
    std::vector<char> order;
    TSubTimer a("a", [&] { order.push_back('a'); });
    TSubTimer b("b", [&] { order.push_back('b'); });
    TSubTimer c("c", [&] { order.push_back('c'); });
    // c has the earliest due time and is armed first, yet it fires last: the order follows the
    // creation of the timers, not their due times.
    c.SetDueTime(At(9, 0));
    a.SetDueTime(At(9, 30));
    b.SetDueTime(At(9, 59));
    RunDueSubTimers();
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
    RunDueSubTimers();
    EXPECT_EQ(order.size(), 3u);
}

TEST(SubTimerRun, RearmedInsideItsCallbackWaitsForTheNextCall)
{
    ScopedTestClock clock(At(10, 0));
    int fired = 0;
    std::unique_ptr<TSubTimer> timer;
    timer = std::make_unique<TSubTimer>("rearm", [&] {
        ++fired;
        timer->SetDueTime(At(9, 0));  // already past: still only once per call
    });
    timer->SetDueTime(At(9, 0));
    RunDueSubTimers();
    EXPECT_EQ(fired, 1);
    RunDueSubTimers();
    EXPECT_EQ(fired, 2);
}

TEST(SubTimerRun, EventsWithAndWithoutFlip)
{
    struct Case {
        const char* name;
        bool manual, initial, wantSet, flip;
        bool stateAfter;
        int firesPerCall;  // on each of two calls
    };
    const Case cases[] = {
        {"manual set, flip", true, true, true, true, false, 1},
        {"manual set, no flip", true, true, true, false, true, 1},   // stays set: once per call, never stuck
        {"auto set, no flip", false, true, true, false, false, 1},   // the test takes the signal
        {"manual clear wanted, flip", true, false, false, true, true, 1},
        {"manual clear wanted, no flip", true, false, false, false, false, 1},
        {"set but clear wanted", true, true, false, false, true, 0},
    };
    ScopedTestClock clock(At(10, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEvent event(c.manual, c.initial);
        int fired = 0;
        TSubTimer timer("event", [&] { ++fired; });
        timer.SetEvent(&event, c.wantSet, c.flip);
        RunDueSubTimers();
        EXPECT_EQ(fired, c.firesPerCall);
        EXPECT_EQ(event.IsSet(), c.stateAfter);
        // After a fire the event no longer has the wanted state if the timer flipped it or the
        // test took an auto-reset signal. The second call then finds nothing, so the total stays
        // at 1 instead of reaching 2.
        const bool flipsBack = c.flip || (!c.manual && c.wantSet);
        RunDueSubTimers();
        EXPECT_EQ(fired, c.firesPerCall * (flipsBack ? 1 : 2));
        if (c.flip && c.wantSet) {
            event.SetEvent();  // once per setting of the event
            RunDueSubTimers();
            EXPECT_EQ(fired, 2);
            EXPECT_FALSE(event.IsSet());
        }
    }
}

TEST(SubTimerRun, TimerFreedInItsCallbackAndReplaced)
{
    ScopedTestClock clock(At(10, 0));
    std::vector<std::string> order;
    std::unique_ptr<TSubTimer> first, replacement;
    first = std::make_unique<TSubTimer>("first", [&] {
        order.push_back("first");
        // The lines after this still use the captures, so the callback has to live on after its
        // timer is gone.
        first.reset();  // may hand its memory to the replacement
        replacement = std::make_unique<TSubTimer>("replacement", [&] { order.push_back("replacement"); });
        replacement->SetDueTime(At(9, 0));
    });
    TSubTimer last("last", [&] { order.push_back("last"); });
    first->SetDueTime(At(9, 0));
    last.SetDueTime(At(9, 0));
    const int before = SubTimerCount();
    RunDueSubTimers();
    // The replacement joins the list during the run and is reached in the same call, after last.
    // One timer went and one came, so the count is unchanged.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last", "replacement"}));
    EXPECT_EQ(SubTimerCount(), before);
}

TEST(SubTimerRun, ReentryFromACallbackDoesNotNest)
{
    ScopedTestClock clock(At(10, 0));
    std::vector<std::string> order;
    bool insideA = false;
    TSubTimer a("a", [&] {
        insideA = true;
        order.push_back("a");
        // This inner call must return without firing b. The outer run goes on to b once a's
        // callback is done and insideA is false again.
        RunDueSubTimers();
        insideA = false;
    });
    TSubTimer b("b", [&] { order.push_back(insideA ? "b nested" : "b"); });
    a.SetDueTime(At(9, 0));
    b.SetDueTime(At(9, 0));
    RunDueSubTimers();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

// A sailor sets the clock back hours or days (after a GPS fix, or by switching to local time west
// of Greenwich): a window's tick armed a quarter second ahead must not wait out the jump, and a
// schedule keeps its grid of the new time. A clock set forward fires what was skipped once.
TEST(SubTimerRun, ClockSetBackWaitsNoLongerThanTheDelay)
{
    for (double jumpDays : {3.0 / 24, 2.0, 400.0}) {
        SCOPED_TRACE(jumpDays);
        ScopedTestClock clock(At(10, 0));
        int ticks = 0, hourly = 0, daily = 0;
        TSubTimer tick("tick", [&] { ++ticks; });
        TSubTimer hour("hourly", [&] { ++hourly; });
        TSubTimer day("daily", [&] { ++daily; });
        tick.SetDueTime(ProgramNow() + 0.25 / 86400);
        hour.ScheduleNext(60, 5);
        day.ScheduleNext(1440, 90);

        AdvanceTestClock(-jumpDays * 86400);
        const TDateTime back = ProgramNow();
        // This run notices the jump and arms the timers anew without firing: tick gets its quarter
        // second from the new time, the schedules get their next grid point.
        RunDueSubTimers();
        EXPECT_EQ(ticks + hourly + daily, 0);
        EXPECT_NEAR(tick.DueTime(), back + 0.25 / 86400, OneMs);
        // The next five past the hour, and the next 01:30, after the new time.
        const TDateTime nextHour = std::floor((back - 5 / 1440.0) * 24 + 1e-9) / 24 + 1 / 24.0 + 5 / 1440.0;
        // After the jump of 3 hours, back is 07:00. Less 5 minutes and rounded down to the hour
        // that is 06:00, and an hour and 5 minutes more make 07:05.
        EXPECT_NEAR(hour.DueTime(), nextHour, OneMs);
        EXPECT_NEAR(day.DueTime(), std::floor(back) + 1 + 90 / 1440.0, OneMs);

        AdvanceTestClock(1);
        RunDueSubTimers();
        EXPECT_EQ(ticks, 1);
        EXPECT_EQ(hourly + daily, 0);
        SetTestClock(nextHour + OneMs);
        RunDueSubTimers();
        EXPECT_EQ(hourly, 1);
        EXPECT_EQ(daily, 0);
    }

    // Forward: each schedule that was skipped fires once and goes on from the new time.
    ScopedTestClock clock(At(10, 0));
    int hourly = 0, daily = 0;
    TSubTimer* hourPtr = nullptr;
    TSubTimer* dayPtr = nullptr;
    TSubTimer hour("hourly", [&] { ++hourly; hourPtr->ScheduleNext(60, 5); });
    TSubTimer day("daily", [&] { ++daily; dayPtr->ScheduleNext(1440, 90); });
    hourPtr = &hour;
    dayPtr = &day;
    hour.ScheduleNext(60, 5);
    day.ScheduleNext(1440, 90);
    // Three days skip 72 hourly points and 3 daily ones, yet each timer fires once. The callbacks
    // schedule from the new time, so the second run finds nothing due.
    AdvanceTestClock(3 * 86400.0);
    RunDueSubTimers();
    RunDueSubTimers();
    EXPECT_EQ(hourly, 1);
    EXPECT_EQ(daily, 1);
    EXPECT_NEAR(hour.DueTime(), At(10, 5, 3), OneMs);
    EXPECT_NEAR(day.DueTime(), At(1, 30, 4), OneMs);
}

TEST(SubTimerRun, ArmedFromAnotherThread)
{
    ScopedTestClock clock(At(10, 0));
    TEvent event(false, false);
    // A plain int is enough, since callbacks run in the thread that calls RunDueSubTimers and the
    // worker just arms the timer.
    int fired = 0;
    TSubTimer timer("thread", [&] { ++fired; });
    timer.SetEvent(&event, true, true);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) {
            timer.SetDueTime(At(9, 0));
            event.SetEvent();
            std::this_thread::yield();
        }
        done = true;
    });
    while (!done)
        RunDueSubTimers();
    worker.join();
    // Due time and event may both be pending now; one fire per call, so two calls settle both.
    RunDueSubTimers();
    RunDueSubTimers();
    // A new due time replaces the earlier one and setting a set event adds nothing, so the 300
    // rounds may merge and just one fire is certain.
    EXPECT_GE(fired, 1);
    EXPECT_EQ(timer.DueTime(), 0);
    EXPECT_FALSE(event.IsSet());
}

TEST(SubTimerEvent, AutoAndManualReset)
{
    TEvent autoEvent(false, true);
    EXPECT_TRUE(autoEvent.IsSet());    // looking does not take it
    EXPECT_TRUE(autoEvent.WaitFor(0));  // a test without waiting takes it
    EXPECT_FALSE(autoEvent.IsSet());
    EXPECT_FALSE(autoEvent.WaitFor(0));

    TEvent manualEvent(true, false);
    EXPECT_FALSE(manualEvent.WaitFor(10));
    manualEvent.SetEvent();
    EXPECT_TRUE(manualEvent.WaitFor(0));
    EXPECT_TRUE(manualEvent.WaitFor(0));
    manualEvent.ResetEvent();
    EXPECT_FALSE(manualEvent.IsSet());

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        autoEvent.SetEvent();
    });
    // The thread sets the event after about 20 ms; 5000 is an upper limit that a slow machine
    // should not reach.
    EXPECT_TRUE(autoEvent.WaitFor(5000));
    setter.join();
    EXPECT_FALSE(autoEvent.IsSet());
}
