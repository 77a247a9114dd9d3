#pragma once
// The systems and stations editor's data: the systems, their stations (and the scan list as the
// pseudo-station "SCAN") and each station's frequencies, taken from the systems list and the system
// settings files, edited, and written back when the user confirms (ApplyChanges).
//
// Duplicates are tested within one parent only: a callsign may serve in several systems and a
// frequency may serve several stations. Names typed for systems and stations are refused when they
// could lead outside the data root or break a settings file ("/", "\", "..", "=", brackets).
// Renaming a station keeps its "Station Info"; renaming a system renames its settings file.
//
// Thread use: main thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include <memory>

class TSystemsEntry;
class TSystemsList;

struct TStationNode
{
    QByteArray Name;
    QByteArray OriginalName;  // as loaded; empty for a station added here
    bool InUse = true;
    QByteArrayList Frequencies;
    QByteArray PendingInfo;  // a "Station Info" value to write at saving (system not saved yet)
};

struct TSystemNode
{
    QByteArray Name;
    TSystemsEntry* Entry = nullptr;  // the systems list's entry; null for a system made here
    std::unique_ptr<TSystemsEntry> NewEntry;  // a system made here, once saved
    bool Enabled = true;
    bool HadScan = false;  // built with a "SCAN" pseudo-station
    QList<TStationNode> Stations;
};

// A name that can be a station's settings key and an item of the "Selected" list: not empty, no
// blanks around it, no "=", brackets, ";", "," or control bytes.
bool IsSafeStationKey(const QByteArray& name);
// A name the user may give a system or station: a safe key that is also a file name part.
bool IsSafeEditorName(const QByteArray& name);

class TStationListModel
{
public:
    TStationListModel();
    ~TStationListModel();

    // Fills from the list (entries marked Deleted left out). The "SCAN" pseudo-station is shown for
    // a system with a scan list when decoderType is "PTC-II".
    void Build(const TSystemsList& systems, const QByteArray& decoderType);
    void Sort();

    std::vector<std::unique_ptr<TSystemNode>> Systems;
    QByteArrayList ChangedSystems;
    QByteArrayList DeletedSystems;

    bool HasChanges() const { return !ChangedSystems.isEmpty() || !DeletedSystems.isEmpty(); }
    void MarkChanged(const QByteArray& systemName);
    TSystemNode* FindSystem(const QByteArray& name) const;
    // The entry a node works on (its list entry or the one made for it); null before a first save.
    static TSystemsEntry* EntryOf(const TSystemNode& system);

    // --- Edits; each returns an error text, empty on success ---
    QByteArray AddSystem(const QByteArray& name);
    QByteArray AddStation(TSystemNode& system, const QByteArray& name);
    QByteArray AddFrequency(TSystemNode& system, TStationNode& station, const QByteArray& frequency);
    QByteArray RenameSystem(TSystemNode& system, const QByteArray& name);
    QByteArray RenameStation(TSystemNode& system, TStationNode& station, const QByteArray& name);
    void DeleteSystem(int index);
    void DeleteStation(TSystemNode& system, int index);
    void DeleteFrequency(TSystemNode& system, TStationNode& station, int index);
    void ToggleSystem(TSystemNode& system);
    void ToggleStation(TSystemNode& system, TStationNode& station);

    // Writes every changed system and removes the settings files of deleted ones; the error texts of
    // what could not be written (empty when all went well).
    QByteArrayList ApplyChanges(TSystemsList& systems);

private:
    QByteArrayList SaveSystem(TSystemNode& system);
};
