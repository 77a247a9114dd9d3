/*
 * Runs propagation predictions on a worker thread, from queued request to cached result.
 * QueueRequest puts a circuit in queue_ and sets wake_; run then calls RunOneBatch until the queue
 * is empty, and each batch moves its requests to inProgress_, runs the engine and stores the
 * values in results_, where GetPrediction and PredictionAt read them. Circuits without a result go
 * to failed_ for a while. Where locks nest, queueLock_ is taken before a list's own lock or
 * statusLock_, and no lock is held while the engine runs.
 */
#include "PropagationThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <mutex>

#include <cmath>
#include <exception>

#include "DebugLog.h"
#include "FileIO.h"
#include "IcepacEngine.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "StationFrequencies.h"
#include "SystemsList.h"
#include "TextUtils.h"

TPropagationThread* PropagationThread = nullptr;

namespace {

constexpr int kPropStopStepMs = 20;

// Failure times use this clock because changes of the system time do not affect it. It starts at
// the first call, so its values mean something only within this process.
qint64 propMonotonicMs()
{
    static QElapsedTimer clock;
    static std::once_flag started;
    std::call_once(started, [] { clock.start(); });
    return clock.elapsed();
}

}  // namespace

// A change of exactly the limit is still current: a sunspot number going from 50 to 52 is not
// outdated, 53 is.
bool PropagationPredictionsOutdated(const TPropagationQueued& q, int ssn, double latitude, double longitude,
                                    TDateTime now)
{
    return std::abs(q.SSN - ssn) > 2 || std::fabs(q.Latitude - latitude) > 0.5 ||
           std::fabs(q.Longitude - longitude) > 0.5 || std::fabs(q.Date - now) > PropagationDayTolerance;
}

TPropagationThread::TPropagationThread()
{
    // The process id keeps the run files of two program instances apart.
    RunName = "brevant" + QByteArray::number(QCoreApplication::applicationPid());
}

// The global pointer is cleared first, so that it does not lead to an object being torn down. The
// final wait has no time limit, even after the timeout was logged, because a QThread must not be
// destroyed while it runs and the worker still uses the members.
TPropagationThread::~TPropagationThread()
{
    if (PropagationThread == this)
        PropagationThread = nullptr;
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping PropagationThread"));
    wait();
}

// The exchange lets only the first call start the thread. After StopAndWait on a thread that never
// started, this does nothing.
void TPropagationThread::Resume()
{
    if (!started_.exchange(true))
        start();
}

bool TPropagationThread::StopAndWait(int timeoutMs)
{
    stop_ = true;
    requestInterruption();
    // Claims the start for a thread that never ran, so a later Resume cannot start it and there is
    // nothing to wait for.
    if (!started_.exchange(true)) {
        done_ = true;
        return true;
    }
    // An idle worker sleeps on this event, so it would not notice stop_ otherwise. stop_ has to be
    // set before it.
    wake_.SetEvent();
    for (int waited = 0; waited < timeoutMs && !done_.load(); waited += kPropStopStepMs)
        QThread::msleep(kPropStopStepMs);
    return done_.load();
}

// The caller must hold queueLock_, which guards failed_. Expired entries are passed over here and
// removed at the end of a batch.
bool TPropagationThread::RecentlyFailed(double fromLat, double fromLon, double toLat, double toLon, double frequency,
                                        double ssn, TDateTime date) const
{
    const qint64 now = propMonotonicMs();
    for (const TFailedCircuit& failed : failed_) {
        if (failed.UntilMs > now && PropagationCircuitMatches(failed.Key, fromLat, fromLon, toLat, toLon, frequency,
                                                              ssn, date, PropagationDayTolerance))
            return true;
    }
    return false;
}

// Holds queueLock_ throughout, so a request moving from the queue into a batch is always found in
// one of the two. False means the caller has to wait: the circuit is newly queued, already queued
// or being computed.
bool TPropagationThread::QueueRequest(bool atFront, double fromLat, double fromLon, double toLat, double toLon,
                                      double frequency, double ssn, TDateTime date)
{
    QMutexLocker lock(&queueLock_);
    if (results_.Find(fromLat, fromLon, toLat, toLon, frequency, ssn, date, PropagationDayTolerance) >= 0)
        return true;
    if (RecentlyFailed(fromLat, fromLon, toLat, toLon, frequency, ssn, date))
        return true;
    const int queued = queue_.Find(fromLat, fromLon, toLat, toLon, frequency, ssn, date, PropagationDayTolerance);
    if (queued < 0) {
        if (inProgress_.Find(fromLat, fromLon, toLat, toLon, frequency, ssn, date, PropagationDayTolerance) < 0) {
            queue_.AddOrUpdate(atFront, {}, fromLat, fromLon, toLat, toLon, frequency, ssn, date, {});
            wake_.SetEvent();
        }
    } else if (queued > 0) {
        // A repeated request moves to the front whatever atFront says, so the circuit asked for
        // last is computed next.
        queue_.MoveToFront(queued);
    }
    return false;
}

// A batch in progress is not counted, so this can be true while the engine is still running.
bool TPropagationThread::QueueEmpty() const
{
    return queue_.Count() == 0;
}

int TPropagationThread::QueueCount() const
{
    return queue_.Count();
}

int TPropagationThread::QueueAllStationPredictions(const TSystemsList& systems, double latitude, double longitude,
                                                   int ssn, TDateTime now)
{
    // Happens before the position check, so the cached results are dropped even when nothing can
    // be queued.
    results_.ClearEntries();
    if (IsNoValue(latitude) || IsNoValue(longitude))
        return 0;
    int queued = 0;
    for (int i = 0; i < systems.Count(); ++i) {
        const TSystemsEntry* system = systems.Entry(i);
        if (!system || system->Disabled || !system->SystemIni)
            continue;
        const TIniFile2& ini = *system->SystemIni;
        const QByteArray selected = ini.ReadString(SystemFrequencySetupSection, FrequencySelectedKey, {});
        QByteArrayList lines;
        ini.ReadSectionValues(FrequencyListSection, lines);
        for (const QByteArray& line : lines) {
            const qsizetype eq = line.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray station = line.left(eq);
            if (!IsStationSelected(selected, station))
                continue;
            const TStationInfo info = ReadStationInfo(ini, station);
            if (!info.HasPosition)
                continue;
            for (const TStationFrequency& channel : ParseFrequencyList(line.mid(eq + 1))) {
                if (channel.Khz <= 100)
                    continue;
                // Nearby channels merge in the queue: 14100 and 14150 kHz of one station become
                // one request. The count below still rises for both, as it counts the requests
                // made.
                QueueRequest(false, latitude, longitude, info.Latitude, info.Longitude, channel.Khz, ssn, now);
                ++queued;
            }
        }
    }
    return queued;
}

bool TPropagationThread::GetPrediction(int which, double values[PropagationHours], double fromLat, double fromLon,
                                       double toLat, double toLon, double frequency, double ssn,
                                       TDateTime date) const
{
    // Keeps the index from Find valid until EntryAt has copied the entry; the worker may be adding
    // results at the same time. On a false return the caller's values are untouched.
    QMutexLocker lock(&results_.Lock());
    const int index = results_.Find(fromLat, fromLon, toLat, toLon, frequency, ssn, date, PropagationDayTolerance);
    TPropEntry entry;
    if (index < 0 || !results_.EntryAt(index, entry))
        return false;
    const double* source = which == 1 ? entry.REL : entry.SNR;
    std::copy(source, source + PropagationHours, values);
    return true;
}

double TPropagationThread::PredictionAt(int which, double fromLat, double fromLon, double toLat, double toLon,
                                        double frequency, double ssn, TDateTime time) const
{
    double values[PropagationHours];
    if (!GetPrediction(which, values, fromLat, fromLon, toLat, toLon, frequency, ssn, time))
        return NoValue;
    // Adds just under a second, so that a whole hour stored slightly low, such as 5.9999 for
    // 06:00, is taken as hour 6 and not 5.
    const double shifted = time + 0.00001;
    int h = int(std::floor((shifted - std::floor(shifted)) * 24));
    if (h < 0 || h > 23)
        h = 0;
    const double r = (time - std::floor(time)) * 24;
    // Within 0.015 hours, or 54 seconds, of the hour its value is returned as it is, so the
    // following hour need not be known.
    if (std::fabs(h - r) < 0.015)
        return values[h];
    // Hour 23 is blended with hour 0.
    const int next = (h + 1) % PropagationHours;
    if (IsNoValue(values[h]) || IsNoValue(values[next]))
        return NoValue;
    // Linear blend: at 06:30 r - h is 0.5, so hours 6 and 7 count half each.
    return values[h] * (1 - (r - h)) + values[next] * (r - h);
}

QByteArray TPropagationThread::StatusText() const
{
    QMutexLocker lock(&statusLock_);
    return status_;
}

QByteArray TPropagationThread::LastError() const
{
    QMutexLocker lock(&statusLock_);
    return lastError_;
}

QByteArrayList TPropagationThread::BatchLog() const
{
    QMutexLocker lock(&queueLock_);
    return batchLog_;
}

void TPropagationThread::SetStatus(const QByteArray& text)
{
    QMutexLocker lock(&statusLock_);
    status_ = text;
}

void TPropagationThread::RunOneBatch()
{
    TPropEntry head;
    {
        // One lock covers the whole move from queue_ to inProgress_; otherwise QueueRequest could
        // miss a circuit in between and queue it again.
        QMutexLocker lock(&queueLock_);
        std::unique_ptr<TPropEntry> first = queue_.Take(0);
        if (!first)
            return;
        if (first->FrequencyList.isEmpty())
            first->FrequencyList = TrimBlanks(FloatToFixedWidth(7, 1, first->Frequency));
        for (int n = 0; n < 9; ++n) {
            // NoValue as the frequency matches any, so this finds the next request for the same
            // path, whatever its kHz. Each one is taken out before the next search. They are
            // computed with the head's position, sunspot number and date.
            const int index = queue_.Find(first->FromLatitude, first->FromLongitude, first->ToLatitude,
                                          first->ToLongitude, NoValue, first->SSN, first->Date,
                                          PropagationDayTolerance);
            if (index < 0)
                break;
            std::unique_ptr<TPropEntry> more = queue_.Take(index);
            // The head's frequency has one decimal and the added ones are whole: 14100 and 7100
            // give "14100.0,7100".
            first->FrequencyList += ',' + TrimBlanks(FloatToFixedWidth(6, 0, more->Frequency));
            inProgress_.Append(std::move(more));
        }
        // The engine run works from this copy, since the entry itself goes to inProgress_.
        head = *first;
        inProgress_.Append(std::move(first), true);
        batchLog_.append(head.FrequencyList);
    }

    TIcepacRun run;
    run.EngineFolder = EngineFolder;
    run.RunName = RunName;
    run.TimeLimitMs = TimeLimitMs;
    QByteArrayList output;
    QByteArray error;
    ++runsStarted_;
    const TIcepacRunResult result = RunIcepac(run, BuildIcepacDeck(head), output, error);
    // The order matters: rel[g] and snr[g] are stored under frequencies[g].
    const QByteArrayList frequencies = head.FrequencyList.split(',');
    QByteArrayList rel, snr;
    int stored = 0;
    if (result == TIcepacRunResult::Finished && ReadIcepacOutput(output, int(frequencies.size()), rel, snr)) {
        for (int g = 0; g < frequencies.size(); ++g) {
            // A column set without 24 hours is not stored; its request can then end up in failed_
            // below.
            if (rel[g].count(',') != PropagationHours - 1 || snr[g].count(',') != PropagationHours - 1)
                continue;
            results_.AddOrUpdate(false, rel[g], head.FromLatitude, head.FromLongitude, head.ToLatitude,
                                 head.ToLongitude, StrToFloatDefault(frequencies[g], false, 0), head.SSN, head.Date,
                                 snr[g]);
            ++stored;
        }
    } else if (result == TIcepacRunResult::Finished) {
        error = QByteArrayLiteral("The engine's output could not be read");
    }
    // An output without SNR and REL values (the engine printed only its complaint about the circuit).
    if (stored == 0 && error.isEmpty())
        error = "The engine's output holds no values for " + head.FrequencyList + " kHz";

    {
        QMutexLocker lock(&queueLock_);
        // Remember the requests that got no result (the whole batch, or the frequencies the
        // engine gave no columns for), so that pollers do not have them run again at once.
        const qint64 now = propMonotonicMs();
        // If nothing was stored, every request of the batch counts as failed without a search.
        // Otherwise each is looked up in results_: when two of three have values, only the third
        // is remembered, by default for ten minutes.
        for (int i = 0; i < inProgress_.Count(); ++i) {
            TFailedCircuit failed;
            if (!inProgress_.EntryAt(i, failed.Key))
                continue;
            const TPropEntry& key = failed.Key;
            if (stored > 0 && results_.Find(key.FromLatitude, key.FromLongitude, key.ToLatitude, key.ToLongitude,
                                            key.Frequency, key.SSN, key.Date, PropagationDayTolerance) >= 0)
                continue;
            failed.UntilMs = now + FailureMemoryMs;
            failed_.push_back(failed);
        }
        std::erase_if(failed_, [now](const TFailedCircuit& f) { return f.UntilMs <= now; });
        // Cleared last and under the same lock, so a polling caller finds the circuit in progress
        // until its result or failure is recorded.
        inProgress_.ClearEntries();
    }
    if (stored == 0) {
        WriteDebugLog(1, "Icepac failed: " + error);
        QMutexLocker lock(&statusLock_);
        lastError_ = error;
    } else {
        {
            QMutexLocker lock(&statusLock_);
            lastError_.clear();
        }
        // Saving after each successful batch keeps the computed results on disk even if the
        // program ends before the final save.
        if (!CacheFile.isEmpty() && !results_.SaveToFile(CacheFile))
            WriteDebugLog(1, "Cannot write " + CacheFile + ": " + LastFileError());
    }
    // Runs on the worker thread, with no lock held.
    if (ShowStatus)
        ShowStatus(QByteArrayLiteral("Propagation update finished"));
}

void TPropagationThread::run()
{
    while (!stop_.load() && !isInterruptionRequested()) {
        wake_.WaitFor(-1);
        while (!stop_.load() && !isInterruptionRequested() && !QueueEmpty()) {
            SetStatus("Propagation engine running, " + QByteArray::number(QueueCount()) + " items remaining");
            if (ShowStatus)
                ShowStatus(QByteArrayLiteral("Updating Propagation"));
            // An exception leaving run would end the whole program. The batch is dropped instead,
            // without being remembered as failed, so its circuits can be queued again.
            try {
                RunOneBatch();
            } catch (const std::exception& e) {
                WriteDebugLog(1, QByteArrayLiteral("PropagationThread exception: ") + e.what());
                QMutexLocker lock(&queueLock_);
                inProgress_.ClearEntries();
            }
            // Set after a failed batch as well, so a waiter is released either way.
            batchDone_.SetEvent();
        }
        QMutexLocker lock(&queueLock_);
        // QueueRequest adds and sets the event under this same lock. Checking and resetting
        // without it could wipe out the wake-up of a request that had just arrived, leaving it in
        // the queue until the next one.
        if (queue_.Count() == 0) {
            wake_.ResetEvent();
            SetStatus({});
        }
    }
    // Writes only if results changed since the last successful save, for instance when that save
    // failed.
    if (!CacheFile.isEmpty() && !results_.SaveToFile(CacheFile))
        WriteDebugLog(1, "Cannot write " + CacheFile + ": " + LastFileError());
    // Removes two queue files beside the cache. Requests still in queue_ are not saved and end
    // with the thread.
    if (!CacheFile.isEmpty()) {
        const QByteArray folder = ExtractPathPart(CacheFile);
        for (const char* old : {"PropRelQueue.txt", "PropSNRQueue.txt"})
            if (StoredFileExists(folder + old, false))
                DeleteStoredFile(folder + old, false);
    }
    // Must stay the last step: StopAndWait returns once it sees this, so the final save and the
    // deletions have to be finished.
    done_ = true;
}
