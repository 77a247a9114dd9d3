#pragma once
// The station frequency data of a system, kept in its settings file (TSystemsEntry::SystemIni):
//   [Frequency List]   station = frequencies in kHz, "," between channels, ";" between groups;
//                      a channel may end with '"' (needs Pactor 2) or '#' / "(P3)" (needs Pactor 3)
//   [Station Info]     station = locator ":" place ";" modes ";" description
//   [Frequency Setup]  the stations in use, the scan lists and the list's origin
// The terminal, its scanner, the propagation code, the systems editor, the station dialog and the
// frequency bulletin window all read and write these through the routines here.
//
// Plain routines without state; any thread may call them (TIniFile2 locks per file).

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include "DecoderModes.h"
#include "ProgramClock.h"

class TIniFile2;
class TSystemsEntry;

// [Frequency Setup] keys ("Frequency List" and "Station Info" are named in SystemsList.h).
inline constexpr char FrequencySelectedKey[] = "Selected";
inline constexpr char FrequencyScanListKey[] = "Scan List";
inline constexpr char FrequencyStandbyScanListKey[] = "Standby Scan List";
inline constexpr char FrequencyAutoScanStartKey[] = "Auto Scan Start";
inline constexpr char FrequencyScanIntervalKey[] = "Scan Interval";
inline constexpr char FrequencyScanDelayKey[] = "Scan Delay";
inline constexpr char FrequencyCallTimeAKey[] = "Call Time A";
inline constexpr char FrequencyCallTimeBKey[] = "Call Time B";
inline constexpr char FrequencyDisplayCenterKey[] = "Display Center";
inline constexpr char FrequencyListCenterKey[] = "List Center";
inline constexpr char FrequencyListDateKey[] = "List Date";
inline constexpr char FrequencyFilesKey[] = "File(s)";
// The pseudo-station of the scan list in the systems editor.
inline constexpr char ScanStationName[] = "SCAN";
// The bulletin text the amateur system's lists are made from, in the per-user root.
inline constexpr char FrequencyBulletinFileName[] = "FreqList.rtf";
// Mark and center frequencies differ by this much: center = mark - 0.1 kHz.
inline constexpr double MarkCenterOffsetKhz = 0.1;

// What a channel needs of the modem.
enum class TChannelMarker { None, Pactor2, Pactor3 };

struct TStationFrequency
{
    QByteArray Text;  // the channel as stored, trimmed, marker included
    double Khz = 0;   // its leading number
    TChannelMarker Marker = TChannelMarker::None;
    int Group = 0;    // counts the ";" before it: a group boundary lies where this changes
};

// The channels of a [Frequency List] value (or a scan list) in order. Empty items and items
// without a leading number are skipped.
QList<TStationFrequency> ParseFrequencyList(const QByteArray& value);
// A channel as the bulletin window writes it: kHz zero-padded to 9 with 3 decimals, trailing
// zeros dropped while 8 or more characters remain (one decimal always stays), then the marker.
QByteArray FormatBulletinFrequency(double khz, TChannelMarker marker);

inline double MarkToCenterKhz(double mark) { return mark - MarkCenterOffsetKhz; }
inline double CenterToMarkKhz(double center) { return center + MarkCenterOffsetKhz; }

struct TStationInfo
{
    QByteArray Locator;    // upper-cased; empty when field 1 has no valid locator
    QByteArray PlaceName;  // trimmed
    QByteArray Modes;      // field 2 as written (may be empty)
    QByteArray Description;
    bool HasPosition = false;  // the centre of the locator square
    double Latitude = 0;
    double Longitude = 0;
};

// A [Station Info] value. The description is everything after the second ";".
TStationInfo ParseStationInfo(const QByteArray& value);
// The station dialog's form: locator ":" place ";" modes ";" description.
QByteArray FormatStationInfo(const QByteArray& locator, const QByteArray& place, const QByteArray& modes,
                             const QByteArray& description);
// The bulletin window's form: locator ":" place ";" and the former value after its first ";".
QByteArray FormatBulletinStationInfo(const QByteArray& locator, const QByteArray& place, const QByteArray& former);
// The station's modes; its own list, else the system's "Modes".
TDecoderModes StationModeSet(const TStationInfo& info, const TSystemsEntry& system);

// Whether a station counts as in use under a "Selected" text: an empty text selects all; else the
// station must be one of its "," items (trimmed, any case).
bool IsStationSelected(const QByteArray& selected, const QByteArray& station);
// The "Selected" text of the stations in use among stationCount: empty when all are, else their
// names joined by ","; a bare "," when none is (an empty text would put every station in use).
QByteArray SelectedStationsText(const QByteArrayList& inUse, qsizetype stationCount);

struct TFrequencySetup
{
    QByteArray Selected;
    QByteArray ScanList;
    QByteArray StandbyScanList;
    bool AutoScanStart = false;  // default true for server systems
    int ScanInterval = 2;
    int ScanDelay = 10;
    int CallTimeA = 0;
    int CallTimeB = 0;
    bool DisplayCenter = true;  // the lists hold center frequencies (else mark)
    bool ListCenter = true;     // the bulletin gave center frequencies
    QByteArray ListDate;        // "yyyy/mm/dd hh:nn:ss", empty when absent
    QByteArray Files;
};

TFrequencySetup ReadFrequencySetup(const TIniFile2& ini, bool server);
// "List Date" as "yyyy/mm/dd hh:nn:ss" of the saved bulletin's file date.
bool WriteFrequencyListDate(TIniFile2& ini, TDateTime fileDate);

// --- The stations of one settings file ---

// The station names of [Frequency List] in file order.
QByteArrayList ReadStationNames(const TIniFile2& ini);
// All of them, without the profile reads' 16 KB limit on names: for the windows that erase the
// section and write back what they read.
QByteArrayList StationNamesOf(const TIniFile2& ini);
// The channels of a station; "SCAN" (any case) reads the scan list.
QList<TStationFrequency> ReadStationFrequencies(const TIniFile2& ini, const QByteArray& station);
// Writes the channel texts joined by ","; "SCAN" (any case) goes to the scan list.
bool WriteStationFrequencies(TIniFile2& ini, const QByteArray& station, const QByteArrayList& channels);
TStationInfo ReadStationInfo(const TIniFile2& ini, const QByteArray& station);
bool WriteStationInfo(TIniFile2& ini, const QByteArray& station, const QByteArray& value);
// The stations of the list in use under the file's "Selected".
QByteArrayList ReadSelectedStations(const TIniFile2& ini);
