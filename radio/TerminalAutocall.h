#pragma once
// TTerminalAutocall: the two unattended behaviours of the HF terminal, driven by its poll tick.
// The scanner steps the transceiver through the channels of the selected scan list while the link
// is idle (sharing the transceiver through the modem's scan lock, re-tuning the antenna tuner once
// a cycle); the autocall driver works the autocall schedule: standby scanning while a standby
// entry is active, and for a due autocall entry it sets station and frequency, listens for a clear
// channel, calls and books the result in the entry.
//
// Install() fills the terminal's ScanStep, AutocallTick, AutocallFinished and FindAutoScanSystem
// hooks; the object must outlive the core's ticks. Main thread only. The scan lock is asked once
// and its answer polled on later ticks (never waited for inline), up to ScanLockLimitSeconds.

#include <QByteArray>

#include "ProgramClock.h"

class TTerminalCore;
class TAutocallSchedule;
struct TAutocallListEntry;

inline constexpr char ScannerSettingsSection[] = "Scanner";
inline constexpr char StandbyStationBoxName[] = "STANDBY";
inline constexpr int ScanLockLimitSeconds = 5;
inline constexpr char ScanLockNoAnswerText[] = "Scan lock: no answer from the modem, channel step skipped";

class TTerminalAutocall
{
public:
    TTerminalAutocall(TTerminalCore& core, TAutocallSchedule& schedule);

    void Install();

    // --- Scanner -------------------------------------------------------------------------------
    double ScanInterval = 2;   // s
    double ScanDelay = 10;     // s
    int TuneInterval = 600;    // s
    double MonitorPeriod = 20; // s
    TDateTime NextScanStep = 0, LastScanStep = 0;
    TDateTime NextTuneTime = 60.0 / 86400;
    double LastTunedFrequency = 0;
    double TopScanFrequency = 0;
    bool TimingsRead = false;

    // --- Autocall ------------------------------------------------------------------------------
    int AutocallState = 0;
    TDateTime AutocallTickTime = 0;
    bool StandbyScanActive = false;
    QByteArray StandbyList;
    QByteArray AutocallFrequency;
    TDateTime FrequencySetTime = 0;

    // Reads the scan timings (user "Scanner", the system's "Frequency Setup", "Hardware"/"Tune
    // Interval", "AutoCall"/"Monitor Period").
    void ReadTimings();
    void ScanStep();
    void AutocallTick();
    void AutocallStep();
    void StartStandbyScan(const QByteArray& list);
    void SetAutocallTarget(const QByteArray& station, const QByteArray& frequency);
    void StopAutocall();
    // A link ended: a connected link of the station being called marks its entry done.
    void LinkEnded();
    QByteArray FindAutoScanSystem();

    // "Frequency &Scan" and "Autocall &Enabled" of the terminal's menu.
    void ScanFrequenciesClick();
    void AutocallEnabledClick();

private:
    bool LinkIdle() const;
    bool ChannelFree() const;
    void AdvanceScanChannel();
    void FinishScanStep();
    void GiveUpScanLock();
    TAutocallListEntry* Entry() const;

    TTerminalCore& core_;
    TAutocallSchedule& schedule_;
    bool scanLockPending_ = false;
    int scanIndex_ = -1;  // frequency box item set by the last scan step
    TDateTime scanLockAsked_ = 0;
};

// The leading number of a frequency box item ("7030.0(p3)" -> 7030.0); 0 when none.
double LeadingFrequency(const QByteArray& item);
