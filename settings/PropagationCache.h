#pragma once
// The propagation predictions: one request or result per circuit (own position, station position,
// frequency, sunspot number, day) with 24 hourly reliability and SNR values, and the locked list that
// holds the queue, the batch in progress and the cache ("PropCache.txt" in the common data root).
//
// Cache line: key "=" 24 REL values ";" 24 SNR values, the key being
//   from lat "," from lon "," to lat "," to lon "," kHz "," SSN "," day number
// with positions in degrees and whole minutes (37°46'N, 122°25'W). Unknown values are empty fields.
//
// Thread use: every TPropList operation takes the list's own re-entrant lock.

#include <QByteArray>
#include <QByteArrayList>
#include <QRecursiveMutex>

#include <memory>
#include <vector>

#include "ProgramClock.h"

inline constexpr int PropagationHours = 24;
inline constexpr char PropagationCacheFileName[] = "PropCache.txt";
// Matching tolerances: one result serves requests this close.
inline constexpr double PropagationPositionTolerance = 0.5;  // degrees
inline constexpr double PropagationFrequencyTolerance = 100;  // kHz
inline constexpr double PropagationSsnTolerance = 2;
inline constexpr double PropagationDayTolerance = 10;

struct TPropEntry
{
    double FromLatitude = 0;
    double FromLongitude = 0;
    double ToLatitude = 0;
    double ToLongitude = 0;
    double Frequency = 0;  // kHz
    double SSN = 0;
    TDateTime Date = 0;
    QByteArray FrequencyList;  // kHz list of the batch this entry heads
    double REL[PropagationHours] = {};
    double SNR[PropagationHours] = {};
};

// Whether the entry is the circuit within the tolerances (frequency NoValue matches any).
bool PropagationCircuitMatches(const TPropEntry& entry, double fromLat, double fromLon, double toLat, double toLon,
                               double frequency, double ssn, TDateTime date, double toleranceDays);
// The circuit key of a cache line.
QByteArray FormatPropagationKey(const TPropEntry& entry);
QByteArray FormatPropCacheLine(const TPropEntry& entry);
// 24 values from a comma text (leading blanks skipped, each token trimmed); a token that is not a
// number, or a missing one, gives NoValue.
void ParsePropagationValues(const QByteArray& text, double values[PropagationHours]);

class TPropList
{
public:
    TPropList() = default;
    TPropList(const TPropList&) = delete;
    TPropList& operator=(const TPropList&) = delete;

    // First entry matching within the tolerances (frequency NoValue matches any); -1 when none.
    int Find(double fromLat, double fromLon, double toLat, double toLon, double frequency, double ssn, TDateTime date,
             double toleranceDays) const;
    // Finds the circuit (10 days) or adds it (at the front or the end); sets the key and, for
    // non-empty texts, the hourly values. Returns the index.
    int AddOrUpdate(bool atFront, const QByteArray& relText, double fromLat, double fromLon, double toLat,
                    double toLon, double frequency, double ssn, TDateTime date, const QByteArray& snrText);
    void ClearEntries();
    int Count() const;
    bool Modified() const;
    // A copy of entry index; false when out of range.
    bool EntryAt(int index, TPropEntry& entry) const;
    // Removes and returns entry index (null when out of range).
    std::unique_ptr<TPropEntry> Take(int index);
    void Append(std::unique_ptr<TPropEntry> entry, bool atFront = false);
    // Moves entry index to the front.
    void MoveToFront(int index);

    // Writes the file when modified (CR LF lines); true when written or nothing to write.
    bool SaveToFile(const QByteArray& path);
    // Adds the lines of a cache file; lines without 24 REL and 24 SNR fields are skipped. False when
    // the file cannot be read.
    bool LoadFromFile(const QByteArray& path);

    QRecursiveMutex& Lock() const { return lock_; }

private:
    mutable QRecursiveMutex lock_;
    std::vector<std::unique_ptr<TPropEntry>> entries_;
    bool modified_ = false;
};
