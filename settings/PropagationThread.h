#pragma once
// TPropagationThread: the propagation worker. Requests wait in a queue (the next one first); the
// worker takes the head and up to nine more requests of the same circuit as one batch, has the
// ICEPAC engine compute it (IcepacEngine.h) and keeps the results in the cache list, which is
// written to its file as results arrive and at the end.
//
// A failed or hung engine run is logged and reported in the status text, its process ended, and its
// circuits remembered for FailureMemoryMs, as are the frequencies of a run the output has no values
// for: a request for such a circuit is not queued again within that time, so a window polling for it
// does not make the engine run the same batch over and over.
//
// Thread use: the main thread (main window, propagation window) queues and reads; the worker runs
// the engine. The queue lock guards the queue, the batch in progress and the failed circuits; the
// results list has its own lock. Owned by the main window; stopped with StopAndWait.

#include <QByteArray>
#include <QMutex>
#include <QRecursiveMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <vector>

#include "Event.h"
#include "PropagationCache.h"

class TSystemsList;

// The position, sunspot number and time of the last full queueing of station predictions.
struct TPropagationQueued
{
    int SSN = 0;
    double Latitude = 1e-37;   // NoValue when unknown
    double Longitude = 1e-37;
    TDateTime Date = 0;
};

// True when the sunspot number moved by more than 2, the position by more than half a degree or the
// date by more than 10 days since the last queueing.
bool PropagationPredictionsOutdated(const TPropagationQueued& queued, int ssn, double latitude, double longitude,
                                    TDateTime now);

class TPropagationThread;
// The program's worker, owned by the main window; null when there is none. Main thread.
extern TPropagationThread* PropagationThread;

class TPropagationThread : public QThread
{
public:
    TPropagationThread();  // not started: Resume starts it
    ~TPropagationThread() override;
    TPropagationThread(const TPropagationThread&) = delete;
    TPropagationThread& operator=(const TPropagationThread&) = delete;

    // --- Set before Resume ---
    QByteArray EngineFolder;  // with "/"
    QByteArray CacheFile;     // "<CommonRootPath>PropCache.txt"; empty: not saved
    QByteArray RunName;       // deck and output base name; default "brevant<pid>"
    int TimeLimitMs = 10000;
    int FailureMemoryMs = 10 * 60 * 1000;
    std::function<void(const QByteArray& text)> ShowStatus;  // main window status slot 1

    void Resume();
    // Ends the loop after the batch in progress; true when the thread ended within timeoutMs.
    bool StopAndWait(int timeoutMs = 10000);

    // Queues one circuit (front or end). True when the result is cached already, or when the circuit
    // failed a moment ago (nothing to wait for).
    bool QueueRequest(bool atFront, double fromLat, double fromLon, double toLat, double toLon, double frequency,
                      double ssn, TDateTime date);
    bool QueueEmpty() const;
    int QueueCount() const;
    // Clears the cache and queues every located station frequency of every enabled system (own
    // position known). Returns the number of requests queued.
    int QueueAllStationPredictions(const TSystemsList& systems, double latitude, double longitude, int ssn,
                                   TDateTime now);
    // which 1: reliability, else SNR. False when not cached.
    bool GetPrediction(int which, double values[PropagationHours], double fromLat, double fromLon, double toLat,
                       double toLon, double frequency, double ssn, TDateTime date) const;
    // The value at a time of day, interpolated between whole hours; NoValue when unknown.
    double PredictionAt(int which, double fromLat, double fromLon, double toLat, double toLon, double frequency,
                        double ssn, TDateTime time) const;

    QByteArray StatusText() const;
    QByteArray LastError() const;
    TPropList& Results() { return results_; }
    const TPropList& Results() const { return results_; }
    // Set after each batch (tests wait on it); counts the engine runs started.
    TEvent& BatchDone() { return batchDone_; }
    int RunsStarted() const { return runsStarted_.load(); }
    // Copies of the frequency lists of the batches run so far, in order.
    QByteArrayList BatchLog() const;

protected:
    void run() override;

private:
    void RunOneBatch();
    void SetStatus(const QByteArray& text);
    bool RecentlyFailed(double fromLat, double fromLon, double toLat, double toLon, double frequency, double ssn,
                        TDateTime date) const;

    struct TFailedCircuit
    {
        TPropEntry Key;
        qint64 UntilMs = 0;
    };

    mutable QRecursiveMutex queueLock_;
    TPropList queue_;
    TPropList inProgress_;
    TPropList results_;
    std::vector<TFailedCircuit> failed_;
    QByteArrayList batchLog_;
    mutable QMutex statusLock_;
    QByteArray status_;
    QByteArray lastError_;
    TEvent wake_{true, false};
    TEvent batchDone_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> runsStarted_{0};
};
