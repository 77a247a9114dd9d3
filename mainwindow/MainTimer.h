#pragma once
// The main window's 10 ms timer without the window: the first-tick checks, the later-tick work
// (autostart of module windows, clock, hourly, AutoSend, housekeeping, sub-timers, queued boxes)
// and the status-message rotation. Everything runs on the main thread; threads reach it through
// MessageBoxQueue, PopupQueue, the status slots (their own lock) and the request flags below.

#include "Housekeeping.h"
#include "MainWindowSeams.h"

#include <QByteArray>
#include <QMutex>

#include <atomic>
#include <functional>

// Set by message-list changes and the housekeeping thread; the timer starts a save pass once the
// last run is more than HousekeepingRequestDebounce ago.
extern std::atomic<bool> HousekeepingRequested;
// LastHousekeepingRun: Housekeeping.h.
inline constexpr TDateTime HousekeepingRequestDebounce = 5.0 / 86400;
// The catalog update thread's CatalogsUpdated (CatalogUpdate.h) is taken by the later ticks.
// Compression checks: bzip2 is always there; the LZH codec is built in.
extern std::atomic<bool> Bzip2Available;
extern std::atomic<bool> LzhAvailable;

// --- Status messages --------------------------------------------------------------------------

// Six slots shown in status panel 0 in turn, every 2 s; a text expires 10 s after it was set and
// is shown one last time after that. Set may be called from any thread.
class TStatusMessages
{
public:
    static constexpr int SlotCount = 6;
    // Slots 0 to 4; others are ignored.
    void Set(int slot, const QByteArray& text, TDateTime now);
    // The rotation step; true when panel 0 must show text (empty: clear it).
    bool Show(TDateTime now, QByteArray& text);
    bool ShowsMessage() const { return showsMessage_; }

private:
    struct Slot {
        QByteArray Text;
        TDateTime Expiry = 0;
        bool New = false;
    };
    QMutex lock_;
    Slot slots_[SlotCount];
    int rotation_ = 0;
    bool showsMessage_ = false;
    TDateTime lastRotation_ = 0;
};
extern TStatusMessages StatusMessages;

// --- Single rules -------------------------------------------------------------------------------

enum class TDiskVerdict { Fine, AlmostFull, NinetyPercent };
// < 2 % free: almost full; < 10 % free and under 1,000,000,000 bytes: the 90 % warning.
TDiskVerdict JudgeDiskSpace(qint64 freeBytes, qint64 totalBytes);
// "Scan started" empty, or both stamps set.
bool ComPortScanComplete(const QByteArray& started, const QByteArray& finished);
// The next full hour after rounding now to the nearest hour.
TDateTime NextHourlyTime(TDateTime now);
// "hh:nn:ss" of now (program time base), converted and suffixed as the clock panel shows it.
QByteArray ClockPanelText(TDateTime now, bool useLocalTime, bool showLocalTime);
// Any read-only file or folder among the roots, the folders and their message lists and the
// roots' "*.ini" and "*.txt" files.
bool ReadOnlyFilesPresent(const QByteArrayList& folders);
// Gives back write permission to both roots, every folder below them and every file there (links
// are left alone). step(index, total, fixed) is called for each entry (index from 0) and returns
// false to stop. True when every entry was checked.
bool ClearReadOnlyEntries(const std::function<bool(int index, int total, int fixed)>& step);
// Status panel 1 for the autocall schedule; empty when nothing is shown.
QByteArray AutocallStatusText(TDateTime now, TDateTime nextStart, TDateTime latestEnd, bool current);

// The housekeeping schedule: which run, if any, starts now (-1 none, 0 save pass, 1 periodic, 3
// daily cleaning; the later check wins).
struct THousekeepingSchedule {
    bool Auto = false;
    TDateTime Interval = 1.0 / 24;
    TDateTime LastPeriodicRun = 0;
    TDateTime NextCleaning = 0;
    bool FirstRunDone = false;
    int Decide(TDateTime now);
};
// The thread's settings from the user settings.
THousekeepingRunSettings LoadHousekeepingSettings();

// Takes one "*.txt" file from the AutoSend folder: a message with a header block is routed ("Post"
// from "autosend", then from "user"), a plain text opens a message window. The file is deleted.
// False when there was none.
bool ProcessAutoSendFolder(const QByteArray& folder, TMainWindowSeams& seams);

// --- The timer ----------------------------------------------------------------------------------

class TMainTimer
{
public:
    explicit TMainTimer(TMainWindowSeams& seams) : seams_(seams) {}

    bool MinimizePending = false;
    bool AbortStart = false;
    bool FirstTickDone = false;
    bool NoComPortScan = false;
    bool ScanFinishedRecorded = false;
    THousekeepingSchedule Housekeeping;
    TDateTime NextHourly = 0, NextAutoSend = 0, NextPropagationPoll = 0;
    bool AutocallOpenedTerminal = false, AutocallActive = false;
    TDateTime LastAutocallCheck = 0;
    TDateTime LastCountPanelWrite = 0;

    // The tick handler.
    void Tick();
    // The first-tick checks (once).
    void FirstTickChecks();
    // The later-tick work.
    void LaterTick(TDateTime now);
    // Module windows whose autostart is pending, in start order; returns how many were opened.
    int AutostartModules();
    void CheckHousekeepingSchedule(TDateTime now);
    void CheckAutocallSchedule(TDateTime now);
    // One PopupQueue text (0xB6 -> CR LF) outside server mode.
    void ShowQueuedPopup();
    // Every MessageBoxQueue text ("//" -> CR LF), one box each.
    void ShowQueuedMessageBoxes();
    void OfferFrequencyListUpdate();
    void CheckSetup();
    void CheckAddressBookBackup();

private:
    TMainWindowSeams& seams_;
    bool timerBusy_ = false;
    bool messageBoxBusy_ = false;
    QByteArray clockText_;
};
