/*
 * Checks that TTerminationSignals hands SIGTERM, SIGHUP and SIGINT to a callback run from the Qt
 * event loop, that a second watcher stays inactive while one exists, and that destroying the
 * watcher restores the default actions.
 */
#include "TerminationSignals.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <functional>
#include <vector>

namespace {

// Gives up after 20 seconds without failing; the caller's next expectation reports the missing
// result.
void WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool DefaultAction(int signal)
{
    struct sigaction action {};
    // A null new action makes this a pure query that leaves the handler as it is.
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

}  // namespace

TEST(TerminationSignals, EachSignalReachesTheEventLoopInsteadOfKilling)
{
    std::vector<int> received;
    {
        TTerminationSignals watcher([&received](int signal) { received.push_back(signal); });
        ASSERT_TRUE(watcher.Active());
        // Only one watcher takes the signals.
        TTerminationSignals second([](int) {});
        EXPECT_FALSE(second.Active());

        for (const int signal : {SIGTERM, SIGHUP, SIGINT})
            ASSERT_EQ(std::raise(signal), 0);
        // raise() returns only after the handler has run, so an empty vector shows that the
        // callback waits for the event loop.
        EXPECT_TRUE(received.empty()) << "handled inside the signal handler";
        WaitFor([&received] { return received.size() == 3; });
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
    }
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        EXPECT_TRUE(DefaultAction(signal)) << signal;

    // The signals can be taken again once the first watcher is gone.
    received.clear();
    TTerminationSignals again([&received](int signal) { received.push_back(signal); });
    ASSERT_TRUE(again.Active());
    ASSERT_EQ(std::raise(SIGTERM), 0);
    WaitFor([&received] { return !received.empty(); });
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
}
