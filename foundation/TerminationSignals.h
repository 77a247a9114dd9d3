#pragma once
// The end of the session on Linux: the system's shutdown, a logout or the terminal going away ends a
// program with SIGTERM, SIGHUP or SIGINT, whose default action kills it before it saves anything.
// While a watcher lives, these signals are handed to the main thread's event loop instead, so the
// program closes the way its own Exit does. Main thread only; one watcher at a time.

#include <QObject>

#include <functional>

class QSocketNotifier;

class TTerminationSignals : public QObject
{
public:
    // Calls ended(signal) from the event loop for each signal that arrives. False in Active() when
    // the signals could not be taken (another watcher lives, or the system refused).
    explicit TTerminationSignals(std::function<void(int signal)> ended, QObject* parent = nullptr);
    // Gives the signals back their default action.
    ~TTerminationSignals() override;

    bool Active() const { return notifier_ != nullptr; }

private:
    void ReadSignals();

    std::function<void(int)> ended_;
    QSocketNotifier* notifier_ = nullptr;
};
