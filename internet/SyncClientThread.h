#pragma once
// TSyncClientThread: one sync-protocol connection to the network's host (SyncProtocol.h) that runs
// a script of sync steps (SyncScript.h). The sync window makes three ("SYNC", "PUSH", "PULL"),
// fills in their settings and scripts, wakes them and reads their status lines.
//
// Modes: connect-per-run (connect when a step needs it, log off at the end of the script) or
// stay-connected (keep the connection up, retry every RetrySeconds, send "IDLE" after a pass that
// did nothing unless NoIdle). A thread without a wait period (PULL) runs only while staying
// connected: connect per run it drops its connection and waits until it is woken.
//
// Status lines: "yyyy/mm/dd hh:nn:ss <name>: <text>" go to DisplayQueue and LogQueue (owned by the
// window), then Notify is called (the window's WM_USER + 20, called on this thread; the window
// posts it to itself).
//
// Threads: the window sets the settings fields before Resume and while the thread waits; the flags
// it changes while the thread runs (Details, Trace, Base64, KeepConnected, StartDelay) are atomic.
// The script is a TThreadStringList the window adds to at any time, then sets the wake-up event
// (Wake). CancelSession, CheckTimeout, StopAndWait and the readers may be called from the window's
// thread. The connection, the run state and the message files it claims belong to this thread.
// The owner stops the thread with StopAndWait before destroying it (the destructor does so too).

#include <QByteArray>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "Event.h"
#include "SyncProtocol.h"
#include "ThreadStringList.h"

class TSyncClientThread : public QThread
{
public:
    // Created suspended (not started) with time-out 120 and port 21.
    TSyncClientThread();
    ~TSyncClientThread() override;
    TSyncClientThread(const TSyncClientThread&) = delete;
    TSyncClientThread& operator=(const TSyncClientThread&) = delete;

    // --- Settings (before Resume, or while the thread waits) ---
    QByteArray ThreadName = QByteArrayLiteral("SYNC");
    QByteArray HostList;
    quint16 Port = 21;
    QByteArray UserName;
    QByteArray Password;
    QByteArray SystemName;
    QByteArray TempFolder;
    int TimeoutSeconds = 120;
    int WaitPeriodSeconds = 60;
    bool NoIdle = false;
    TThreadStringList* DisplayQueue = nullptr;
    TThreadStringList* LogQueue = nullptr;
    std::function<void()> Notify;
    // Makes the byte stream (default: TCP, SyncConnection.h); tests may give another.
    std::function<std::unique_ptr<TSyncStream>()> MakeStream;
    // Between stay-connected retries (seconds, slept in 1-second steps).
    int RetrySeconds = 10;

    std::atomic<int> StartDelaySeconds{0};
    std::atomic<bool> KeepConnected{false};
    std::atomic<bool> Details{false};
    std::atomic<bool> Trace{false};
    std::atomic<bool> Base64{false};

    // The script lines, filled by the window.
    TThreadStringList Script;

    // --- Operations of the window ---
    // Starts the thread when it has not run yet.
    void Resume();
    bool IsSuspended() const { return !started_.load(); }
    void Wake() { wake_.SetEvent(); }
    // Unless the thread has finished: cancel the session; notify.
    void CancelSession();
    // Past the run's deadline and not cancelled: "Sync Timeout, aborting current session", an
    // empty line and a notification; true (the window then cancels).
    bool CheckTimeout();
    // Quit, optionally drop the connection, wake, and wait up to 10 s for the end; true in time.
    bool StopAndWait(bool disconnect = false);

    // --- Readers ---
    QByteArray FirstError() const;
    bool IsFinished() const { return finished_.load(); }
    bool IsConnected() const { return connected_.load(); }
    bool FinishedOk() const { return finishedOk_.load(); }
    bool AuthenticationFailed() const { return authFailed_.load(); }
    bool Retrying() const { return retrying_.load(); }
    // Runs that had script lines to run, so far: one more when such a run has ended.
    int RunCount() const { return runs_.load(); }

    // A status line, and an error line (dropped when it holds "Connection Closed Gracefully"; the
    // first of a run is kept as the run's error).
    void AddStatusLine(const QByteArray& text);
    void AddErrorLine(const QByteArray& text);

protected:
    void run() override;

private:
    class TWatchedStream;

    void Pass();
    void MakeRun();
    bool RunStep(const QByteArray& line, bool& repeat);
    void SleepSeconds(int seconds);
    bool Stopping() const;
    void TakeFlags();
    void RenewDeadline();
    // The time-out in use: a setting of 0 or less means the default 120 s, for the commands and
    // for the run's deadline alike.
    int EffectiveTimeoutSeconds() const;
    void NotifyWindow();

    std::unique_ptr<TWatchedStream> stream_;
    std::unique_ptr<TSyncProtocol> sync_;
    TEvent wake_;  // auto reset
    QByteArray gatewayDomain_;
    QByteArray callsign_;
    QByteArray senderHeaders_;
    QByteArray deliveredHeaders_;

    mutable QMutex errorLock_;
    QByteArray firstError_;
    std::atomic<double> deadline_{0};  // TDateTime of the program clock; 0 before the first run
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> finishedOk_{false};
    std::atomic<bool> authFailed_{false};
    std::atomic<bool> retrying_{false};
    std::atomic<int> runs_{0};
};
