#pragma once
// The autocall schedule: when an unattended station calls which station on which frequencies, and
// when it stands by scanning for calls. The user edits a plain text file (default "Skedfile.txt"),
// one item a line:
//     start end frequencies kind [callsign] [key=value ...]
// e.g. "06:00 08:30 7030.0,10310.0 Autocall XX1ABC Retry=20 MaxTries=6 Power=50". Kinds are
// "Autocall", "Standby" (or the product name); a field of a lone '"' repeats the field of an
// earlier line; ";" starts a comment line. The schedule keeps one entry per station whose time
// window contains now; the main window reloads it about once a second and opens the terminal when
// something is pending, the terminal works the entries and books its results into them.
//
// Thread use: main thread only (the main window's timer and the terminal's tick).

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>
#include <vector>

#include "ProgramClock.h"

inline constexpr char AutocallSettingsSection[] = "AutoCall";
inline constexpr char AutoAnswerSettingsSection[] = "AutoAnswer";
inline constexpr char AutocallTimerFileKey[] = "Timer File";
inline constexpr char DefaultAutocallTimerFile[] = "Skedfile.txt";
inline constexpr char StandbyStationName[] = "Standby";
// "No such time" for the earliest-coming-event figures.
inline constexpr double AutocallFarFuture = 1e99;

// One scheduled item.
struct TAutocallListEntry
{
    QByteArray Station;  // call sign to call, or "Standby"
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    QByteArray Frequencies;        // comma list of kHz or "SCAN"; standby lists may be joined
    int FrequencyIndex = 0;        // 1-based index of the frequency last set; 0 before the first
    int FrequenciesTried = 0;      // in the current attempt
    int CallValue = 0;             // "Call"; stored only
    double RetryInterval = 5.0 / 1440;  // "Interval" / "Retry", in days
    double Inhibit = 0;            // "Inhibit", in days
    int MaxTries = 3;              // 0 = unlimited
    int Tries = 0;
    TDateTime NextCallTime = 0;    // not before this; 0 = at once
    int DeferLimit = 0;            // "Defer"; stored only
    int PowerPercent = 100;        // 1..100
    bool Seen = false;             // the entry occurred in the last reload
    bool Done = false;             // a good connection was made in this window

    bool IsStandby() const;
    bool HasTriesLeft() const { return MaxTries == 0 || Tries < MaxTries; }
};

// Slots holding entries or nothing; made with one empty slot. Owns its entries.
class TAutocallList
{
public:
    TAutocallList();
    TAutocallListEntry* GetEntry(int index) const;  // null for an empty slot or a bad index
    // Puts the entry into an existing slot (freeing the one there); null empties the slot.
    void SetEntry(int index, std::unique_ptr<TAutocallListEntry> entry);
    int CountEntries() const;
    int SlotCount() const { return int(slots_.size()); }
    // A new entry in the first empty slot, else in a new slot; its index.
    int NewEntry();
    // Drops empty slots at the end while two or more slots remain.
    void TrimTrailingSlots();

private:
    std::vector<std::unique_ptr<TAutocallListEntry>> slots_;
};

// What the schedule asks of the rest of the program; tests replace it.
struct TAutocallContext
{
    // The program's name, which counts as the "Standby" kind word.
    QByteArray ProductName = QByteArrayLiteral("Brevant");
    // Whether a posted message waits for the station. Unset: the message lists are asked.
    std::function<bool(const QByteArray& station)> MailWaiting;
};

class TAutocallSchedule
{
public:
    // Reloads the timer file when it changed or once the minute of the last reload has passed;
    // lines of a disabled kind are ignored. True when the list holds any entry.
    bool LoadAutocallSchedule(bool standbyEnabled, bool autocallEnabled);
    // A standby entry, or an autocall entry not done, with tries left, that can be called before
    // its window ends.
    bool IsAutocallPending() const;
    // Chooses the entry to work next and makes it current: the first due autocall entry after the
    // last one picked, else the standby entry. False when there is neither.
    bool PickNextAutocall();
    // The entry being worked, or null.
    TAutocallListEntry* CurrentEntry() const;

    std::unique_ptr<TAutocallList> List;  // made at the first reload
    int CurrentIndex = -1;  // entry being worked
    int LastIndex = -1;     // last entry picked
    QByteArray TimerFile;   // full path
    TDateTime FileTime = 0;
    TDateTime LastLoad = 0;
    TDateTime NextEvent = 0;  // earliest coming start or end of an enabled line
    TDateTime NextStart = 0;  // earliest coming start
    TDateTime Until = 0;      // latest end of the entries
    TAutocallContext Context;

private:
    bool MailWaitingFor(const QByteArray& station) const;
};

// The program's schedule.
extern TAutocallSchedule AutocallSchedule;

// The timer file from the user settings: "AutoCall"/"Timer File", else "AutoAnswer"/"Timer File",
// else "Skedfile.txt"; a relative name lies in the per-user root.
QByteArray AutocallTimerFileFromSettings();

// The time a station may next be called after a good connection: its last connect time in
// "Stations.ini" plus the inhibit span, when that is still ahead; else 0. A connect whose text
// holds "Link Lost" does not inhibit.
TDateTime InhibitUntil(const QByteArray& station, double inhibit);
// "SCAN" becomes the default system's scan list (else the user's "Scanner"/"Scan List"); any other
// word comes back as it is.
QByteArray ExpandScanWord(const QByteArray& word);
// Both expanded and joined by ","; the first alone when the second is empty.
QByteArray JoinScanLists(const QByteArray& first, const QByteArray& second);
