#pragma once
// The outside station equipment of an HF server channel:
//   TFilterDriverThread: sends a band-filter controller (TCP, "<host>:900<n>") the command of the
//     filter band the receive frequency lies in, and repeats it at least every 5 seconds;
//   TPowerMeterThread: reads a forward/reflected power meter ("PowerMaster") on a port and keeps the
//     latest forward power, reflected power and SWR;
//   TAutoLevelSearch: the search for the FSK level that gives half the radio's rated power.
//
// Threads: each thread is created, started and stopped (StopAndWait, at most 10 s) by its channel on
// the main thread. The filter command crosses under a lock; the meter readings are atomics, read by
// the main thread's display; a reading older than PowerMeterStaleSeconds is shown as stale.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <vector>

#include "Event.h"
#include "ProgramClock.h"

inline constexpr char FilterDriverHostKey[] = "FilterDriver Host";
inline constexpr char FilterDriverDefaultHost[] = "192.168.1.200";
inline constexpr int FilterDriverBasePort = 9000;
inline constexpr double PowerMeterStaleSeconds = 5;

struct TFilterRecord {
    float Low = 0;   // kHz
    float High = 0;  // kHz
    QByteArray Command;
};
using TFilterRecords = std::vector<TFilterRecord>;

// "low-high=command" lines in file order.
TFilterRecords ParseFilterLines(const QByteArrayList& lines);
// The first band that holds the frequency; null when none.
const TFilterRecord* FindFilterBand(const TFilterRecords& filters, double kHz);

class TFilterDriverThread : public QThread
{
public:
    TFilterDriverThread(const QByteArray& host, quint16 port, int delayMs);
    ~TFilterDriverThread() override;

    const QByteArray Host;
    const quint16 Port;
    const int DelayMs;
    std::atomic<bool> Trace{false};

    // Stores the command and its flag and wakes the thread.
    void SetCommand(const QByteArray& command, bool flag);
    void SetResetCommand(const QByteArray& command);
    QByteArray Command() const;
    // Ends the thread; false when it did not end within 10 seconds.
    bool StopAndWait();
    bool Finished() const { return finished_.load(); }

protected:
    void run() override;

private:
    void TraceLine(const QByteArray& line);
    mutable QMutex lock_;
    QByteArray command_, resetCommand_;
    bool flag_ = false;
    TEvent wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

// The "D,forward,reflected,swr" frames between STX and ETX; an incomplete frame stays in buffer.
struct TPowerReading {
    double Forward = 0, Reflected = 0, Swr = 0;
};
// Takes the frames out of the buffer; the last "D" frame's values go to reading; false when none.
bool ParsePowerMeterFrames(QByteArray& buffer, TPowerReading& reading);

class TPowerMeterThread : public QThread
{
public:
    explicit TPowerMeterThread(const QByteArray& portDescription);
    ~TPowerMeterThread() override;

    const QByteArray PortDescription;
    std::atomic<bool> Active{false};
    std::atomic<double> Forward{0}, Reflected{0}, Swr{0};
    std::atomic<double> LastReadingTime{0};
    std::atomic<bool> Failed{false};
    QByteArray ErrorText() const;

    // True while a reading younger than PowerMeterStaleSeconds exists.
    bool ReadingFresh(TDateTime now) const;
    bool StopAndWait();
    bool Finished() const { return finished_.load(); }

protected:
    void run() override;

private:
    mutable QMutex errorLock_;
    QByteArray error_;
    TEvent wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

// The automatic FSK level search, one pass per mean power reading. It ends at its target, when
// the step reaches 0, when no reading comes, at MaxPasses, at the minimum level, or after
// TimeLimitSeconds; the owner then ends the test transmission.
class TAutoLevelSearch
{
public:
    enum class TKind { Generic, IcomA, IcomB, IcomC };
    static constexpr int MaxPasses = 24;
    static constexpr double TimeLimitSeconds = 120;

    static TKind KindOf(const QByteArray& radioType, const QByteArray& icomAddress);
    void Start(int level, double fullScale, TKind kind, int minLevel, int maxLevel, TDateTime now);
    // One mean reading (negative: none); returns the new level.
    int Pass(double mean, TDateTime now);
    bool Ended() const { return ended_; }
    int Level() const { return level_; }
    int StepSize() const { return step_; }
    int Passes() const { return passes_; }
    QByteArray EndReason() const { return reason_; }
    void Abort() { End(QByteArrayLiteral("aborted")); }
    // Ends the search for the reason; the first reason given stays.
    void End(const QByteArray& reason);

private:
    TKind kind_ = TKind::Generic;
    double fullScale_ = 0;
    int level_ = 0, step_ = 0, minLevel_ = 1, maxLevel_ = 0, passes_ = 0;
    bool raised_ = false, lowered_ = false, ended_ = true;
    TDateTime deadline_ = 0;
    QByteArray reason_;
};
