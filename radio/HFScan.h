#pragma once
// Scan coordination of the HF server: each idle channel steps through its scan list, and the
// channels of one station never sit within 100 kHz of one another. A scan list entry is
// "frequency;callsign;system" with a fourth ";"-field, the time the channel last used it.
//
// THFScanCycle runs one cycle as timer-driven phases (lock request and poll, the steps, waiting for
// the radios, lock release), each wait bounded by 3 seconds; the window's timer calls Step every
// 10 ms, so the window never blocks. Thread use: main thread only.

#include <QByteArray>
#include <QByteArrayList>
#include <QVector>

#include <functional>

#include "ProgramClock.h"

inline constexpr int ScanSpacingKHz = 100;
inline constexpr double ScanWaitSeconds = 3;
inline constexpr int ScanPassMs = 10;
inline constexpr char ScanParkFrequency[] = "10000";
inline constexpr char ScanParkCallsign[] = "XXX";

// The channel's scan list from every enabled system's [Scan List] (or its scan-list setting).
struct THFScanList {
    QByteArrayList Entries;    // "frequency;callsign;system"
    QByteArrayList Callsigns;  // every callsign named by any key, and the system callsigns used
    double Highest = 0;        // highest frequency number of the entries
    QByteArray FirstSystem;    // system of the first entry above 0 kHz; empty when none
};
THFScanList BuildHFScanList(int channel);

// The whole number at the start of an entry's (or a frequency text's) first field; 14109.5 -> 14109.
int ScanFrequencyNumber(const QByteArray& entry);
// The index of the in-use frequency nearest to f that lies closer than 100 kHz (first on ties);
// -1 when none.
int NearestUsedFrequency(const QByteArrayList& inUse, int frequency);
// The entry with the highest idle score that is at least 100 kHz from every frequency in use;
// -1 when every entry is too close. lastUse lines are "frequency=time stamp".
int PickNextScanEntry(const QByteArrayList& entries, const QByteArrayList& inUse, const QByteArrayList& lastUse,
                      TDateTime now);
// The channel numbers in visiting order (index 0 unused): the "-n" of the default system's
// [Scan List] keys in file order, each 1..count and each once, at most count of them; 1..count
// when none qualifies.
QVector<int> BuildChannelOrder(int count, const QByteArrayList& scanListKeys);
// Adds or replaces "frequency=stamp" in the last-use list.
void SetLastUse(QByteArrayList& lastUse, const QByteArray& frequency, TDateTime when);

// What the cycle needs of a channel.
class THFScanMember
{
public:
    virtual ~THFScanMember() = default;
    virtual int ChannelNumber() const = 0;
    virtual bool IsChannelDisabled() const = 0;
    virtual void SetTraceSwitches(bool /*trace*/, bool /*filterTrace*/) {}
    virtual void ScanLockRequest() = 0;
    // True when the modem answered the poll; then ScanOK tells its answer.
    virtual bool ScanLockPoll() = 0;
    virtual bool ScanOK() const = 0;
    virtual QByteArray PolledFrequency() const = 0;
    virtual void SetHolding(bool holding) = 0;
    virtual bool IsModemInitialised() const = 0;
    // Moves the channel on; the chosen frequency text, empty when it did not move.
    virtual QByteArray ScanStep(QByteArrayList& inUse, QByteArrayList& lastUse) = 0;
    virtual bool RadioBusy() const = 0;
    virtual bool ScanLockRelease() = 0;
    virtual bool ScanLockReleased() = 0;
};

class THFScanCycle
{
public:
    enum class TPhase { Idle, Poll, WaitRadios, WaitReleased };

    // The channels in visiting order; called at the start of each cycle.
    std::function<QList<THFScanMember*>()> Members;
    std::function<void(const QByteArray& line)> Trace;  // only while the trace box is ticked
    bool TraceOn = false;
    bool FilterTraceOn = false;
    QByteArrayList InUse;    // sorted, no duplicates
    QByteArrayList LastUse;  // "frequency=time", kept for the life of the window

    TPhase Phase() const { return phase_; }
    // Steps 1 and 2 and the start of the poll.
    void Start();
    // One pass of the current phase; returns when the cycle is over (Phase Idle again).
    bool Step();

private:
    void TraceLine(const QByteArray& line);
    void RunSteps();
    void StartRelease();

    TPhase phase_ = TPhase::Idle;
    TDateTime deadline_ = 0;
    QList<THFScanMember*> members_;
};
