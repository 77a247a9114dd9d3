/*
 * Turns the systems list and its settings files into an editable tree of systems, stations and
 * frequency texts, and writes changed branches back. Build fills the tree; the edit routines check
 * their input, change nodes in memory and record the system by name in ChangedSystems or
 * DeletedSystems. ApplyChanges then removes the deleted systems' files and runs SaveSystem on the
 * nodes whose names were recorded. Nodes point into the systems list without owning its entries,
 * so the list must stay alive while the tree is in use.
 */
#include "StationListModel.h"

#include <QHash>
#include <QMutexLocker>

#include "FileIO.h"
#include "SystemProperties.h"
#include "Folders.h"
#include "IniFile2.h"
#include "StationFrequencies.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

double stationListFirstNumber(const QByteArray& text)
{
    QByteArray rest = text;
    return TakeLeadingNumber(rest);
}

bool stationListIsScan(const QByteArray& name)
{
    return TextEquals(name, QByteArrayLiteral(ScanStationName));
}

}  // namespace

bool IsSafeStationKey(const QByteArray& name)
{
    const QByteArray trimmed = TrimBlanks(name);
    if (trimmed.isEmpty() || trimmed != name)
        return false;
    // The cast matters where char is signed: a byte such as 0xE4 would be negative there and be
    // refused as a control byte.
    for (char c : name)
        if (uchar(c) < 32 || c == '=' || c == '[' || c == ']' || c == ';' || c == ',')
            return false;
    return true;
}

// The name becomes part of a path, "System." + name + ".ini", for writing and for deletion, hence
// the stricter test than for a plain key.
bool IsSafeEditorName(const QByteArray& name)
{
    return IsSafeStationKey(name) && !name.contains("..") && IsValidFileName(name);
}

// Defined here and not in the header, where TSystemsEntry is merely declared: destroying the
// nodes' unique_ptr members needs the complete type.
TStationListModel::TStationListModel() = default;
TStationListModel::~TStationListModel() = default;

void TStationListModel::Build(const TSystemsList& systems, const QByteArray& decoderType)
{
    Systems.clear();
    for (int i = 0; i < systems.Count(); ++i) {
        TSystemsEntry* entry = systems.Entry(i);
        if (!entry || entry->Deleted)
            continue;
        auto node = std::make_unique<TSystemNode>();
        node->Name = entry->Name;
        node->Entry = entry;
        node->Enabled = !entry->Disabled;
        if (entry->SystemIni) {
            const TIniFile2& ini = *entry->SystemIni;
            // The whole section: saving erases it and writes back what was read here, so the profile
            // reads' limits (16 KB of names, 2,047 characters a value) would drop stations.
            QByteArrayList lines;
            ini.ReadWholeSection(FrequencyListSection, lines);
            QByteArrayList names;
            // The name is upper-cased here and at the lookup below, so letter case cannot part a
            // station from its value; of several lines with the same name the last one supplies
            // it.
            QHash<QByteArray, QByteArray> values;  // upper-cased name: frequencies
            for (const QByteArray& line : lines) {
                // Splits at the first "=": "AB1CD=7036,10143" gives the name AB1CD and the value
                // "7036,10143". A line without "=" or with nothing before it is passed over.
                const qsizetype eq = line.indexOf('=');
                if (eq <= 0)
                    continue;
                names.append(line.left(eq));
                values.insert(AsciiUpperText(line.left(eq)), line.mid(eq + 1));
            }
            std::sort(names.begin(), names.end(),
                      [](const QByteArray& a, const QByteArray& b) { return CompareTextNoCase(a, b) < 0; });
            if (!ini.ReadString(SystemFrequencySetupSection, FrequencyScanListKey, {}).isEmpty() &&
                decoderType == "PTC-II")
            {
                names.append(ScanStationName);
                // Remembered for SaveSystem: a missing SCAN node then means that the user removed
                // it, not that it was left out of the tree.
                node->HadScan = true;
            }
            const QByteArray selected = ini.ReadString(SystemFrequencySetupSection, FrequencySelectedKey, {});
            for (const QByteArray& name : names) {
                TStationNode station;
                station.Name = station.OriginalName = name;
                station.InUse = IsStationSelected(selected, name);
                const QByteArray value =
                    stationListIsScan(name) ? ini.ReadString(SystemFrequencySetupSection, FrequencyScanListKey, {})
                                            : values.value(AsciiUpperText(name));
                // Both separators part channels here, so groups are not kept: "7036,10143;14075"
                // becomes three texts, and empty items vanish.
                for (const QByteArray& token : value.split(',')) {
                    for (const QByteArray& item : token.split(';')) {
                        const QByteArray text = TrimBlanks(item);
                        if (!text.isEmpty())
                            station.Frequencies.append(text);
                    }
                }
                node->Stations.append(station);
            }
        }
        Systems.push_back(std::move(node));
    }
    Sort();
    ChangedSystems.clear();
    DeletedSystems.clear();
}

// Puts stations in use before the others, both parts by name, and orders the frequencies within a
// station. It moves the nodes, so a reference or index taken before the call may mean another
// station afterwards. It records no change.
void TStationListModel::Sort()
{
    for (auto& system : Systems) {
        std::stable_sort(system->Stations.begin(), system->Stations.end(),
                         [](const TStationNode& a, const TStationNode& b) {
                             if (a.InUse != b.InUse)
                                 return a.InUse;
                             return CompareTextNoCase(a.Name, b.Name) < 0;
                         });
        for (TStationNode& station : system->Stations)
            std::stable_sort(station.Frequencies.begin(), station.Frequencies.end(),
                             [](const QByteArray& a, const QByteArray& b) {
                                 // Compared as numbers: 7036 comes before 10143, which a text
                                 // comparison would put first.
                                 return stationListFirstNumber(a) < stationListFirstNumber(b);
                             });
    }
}

void TStationListModel::MarkChanged(const QByteArray& systemName)
{
    if (!ChangedSystems.contains(systemName))
        ChangedSystems.append(systemName);
}

TSystemNode* TStationListModel::FindSystem(const QByteArray& name) const
{
    for (const auto& system : Systems)
        if (TextEquals(system->Name, name))
            return system.get();
    return nullptr;
}

TSystemsEntry* TStationListModel::EntryOf(const TSystemNode& system)
{
    return system.Entry ? system.Entry : system.NewEntry.get();
}

QByteArray TStationListModel::AddSystem(const QByteArray& name)
{
    if (!IsSafeEditorName(name))
        return '"' + name + "\" cannot be a system name";
    // A system deleted since Build is no longer in the tree, so its name can be used again;
    // ApplyChanges clears the old files before it saves the new system.
    if (FindSystem(name))
        return '"' + name + "\" already exists, enter a different name:";
    auto node = std::make_unique<TSystemNode>();
    node->Name = name;
    Systems.push_back(std::move(node));
    MarkChanged(name);
    return {};
}

QByteArray TStationListModel::AddStation(TSystemNode& system, const QByteArray& name)
{
    // A new station's name is stored in upper case, so the checks run on that form. OriginalName
    // stays empty, which tells SaveSystem that there is no former information to carry over.
    const QByteArray upper = AsciiUpperText(name);
    if (!IsSafeEditorName(upper))
        return '"' + name + "\" cannot be a station name";
    for (const TStationNode& station : system.Stations)
        if (TextEquals(station.Name, upper))
            return '"' + upper + "\" already exists, enter a different callsign:";
    TStationNode station;
    station.Name = upper;
    system.Stations.append(station);
    MarkChanged(system.Name);
    return {};
}

QByteArray TStationListModel::AddFrequency(TSystemNode& system, TStationNode& station, const QByteArray& frequency)
{
    const QByteArray text = TrimBlanks(frequency);
    // "," and ";" separate channels in the stored list: "7036,10143" entered as one frequency
    // would come back as two.
    if (text.isEmpty() || text.contains(',') || text.contains(';') || text.contains('='))
        return '"' + frequency + "\" is not a frequency";
    for (const QByteArray& existing : station.Frequencies)
        if (TextEquals(existing, text))
            return '"' + text + "\" is a duplicate, enter a different freqency:";
    station.Frequencies.append(text);
    MarkChanged(system.Name);
    return {};
}

QByteArray TStationListModel::RenameSystem(TSystemNode& system, const QByteArray& name)
{
    if (name == system.Name)
        return {};
    if (!IsSafeEditorName(name))
        return '"' + name + "\" cannot be a system name";
    const TSystemNode* other = FindSystem(name);
    if (other && other != &system)
        return '"' + name + "\" already exists";
    // ChangedSystems holds names, so the old one is replaced by the new one. The entry keeps its
    // old name until SaveSystem, which sees from the difference that files must be renamed.
    ChangedSystems.removeAll(system.Name);
    system.Name = name;
    MarkChanged(name);
    return {};
}

QByteArray TStationListModel::RenameStation(TSystemNode& system, TStationNode& station, const QByteArray& name)
{
    if (name == station.Name)
        return {};
    if (!IsSafeEditorName(name))
        return '"' + name + "\" cannot be a station name";
    for (const TStationNode& other : system.Stations)
        if (&other != &station && TextEquals(other.Name, name))
            return '"' + name + "\" already exists";
    // OriginalName is left alone: SaveSystem needs it to find the information stored under the old
    // name.
    station.Name = name;
    MarkChanged(system.Name);
    return {};
}

void TStationListModel::DeleteSystem(int index)
{
    if (index < 0 || index >= int(Systems.size()))
        return;
    // The files on disk go by the entry's name, not by one entered since: a system loaded as "A",
    // renamed to "B" and then deleted is recorded as "A", and "B" leaves ChangedSystems.
    const QByteArray name = Systems[size_t(index)]->Entry ? Systems[size_t(index)]->Entry->Name : QByteArray();
    if (!name.isEmpty() && !DeletedSystems.contains(name))
        DeletedSystems.append(name);
    ChangedSystems.removeAll(Systems[size_t(index)]->Name);
    Systems.erase(Systems.begin() + index);
}

void TStationListModel::DeleteStation(TSystemNode& system, int index)
{
    if (index < 0 || index >= system.Stations.size())
        return;
    system.Stations.removeAt(index);
    MarkChanged(system.Name);
}

void TStationListModel::DeleteFrequency(TSystemNode& system, TStationNode& station, int index)
{
    if (index < 0 || index >= station.Frequencies.size())
        return;
    station.Frequencies.removeAt(index);
    MarkChanged(system.Name);
}

void TStationListModel::ToggleSystem(TSystemNode& system)
{
    system.Enabled = !system.Enabled;
    MarkChanged(system.Name);
}

void TStationListModel::ToggleStation(TSystemNode& system, TStationNode& station)
{
    station.InUse = !station.InUse;
    MarkChanged(system.Name);
}

// A failed rename of the settings file ends this before any station is written. Later failures are
// gathered in ok: &= still evaluates its right-hand side, so one failed write does not stop the
// others.
QByteArrayList TStationListModel::SaveSystem(TSystemNode& system)
{
    QByteArrayList errors;
    TSystemsEntry* entry = EntryOf(system);
    if (!entry) {
        // A new system starts from its name's defaults, as a fresh settings file gives them; a
        // cleared entry would be written as "no modes, mailbox off, protocol level 0".
        system.NewEntry = std::make_unique<TSystemsEntry>();
        entry = system.NewEntry.get();
        entry->ReadFromIni("System." + system.Name + ".ini", system.Name);
    }
    if (entry->SystemIni && entry->Name != system.Name) {
        // A renamed system takes its files along ("System.<old>.ini" -> "System.<new>.ini").
        if (!RenameSystemFiles(*entry, system.Name, errors))
            return errors;
        entry->Modified = true;
    }
    entry->Name = system.Name;
    entry->Disabled = !system.Enabled;
    if (!entry->SystemIni)
        entry->SystemIni = std::make_unique<TIniFile2>(UserRootPath + "System." + system.Name + ".ini");
    TIniFile2& ini = *entry->SystemIni;
    CreateOwnerOnlyFile(ini.FileName());
    bool ok = true;
    QByteArrayList formerInfo;
    ini.ReadSectionValues(StationInfoSection, formerInfo);
    // Emptied and refilled from the tree, so the lines of deleted and renamed stations disappear.
    // This relies on Build having read the whole section.
    ini.EraseSection(FrequencyListSection);
    QByteArrayList inUse;
    for (TStationNode& station : system.Stations) {
        ok &= WriteStationFrequencies(ini, station.Name, station.Frequencies);
        if (station.InUse)
            inUse.append(station.Name);
        // A pending value takes precedence over information carried across from a former name, and
        // is cleared so that a later save does not write it again.
        if (!station.PendingInfo.isEmpty()) {
            ok &= WriteStationInfo(ini, station.Name, station.PendingInfo);
            station.PendingInfo.clear();
        } else if (!station.OriginalName.isEmpty() && station.OriginalName != station.Name &&
                   ini.ReadString(StationInfoSection, station.Name, {}).isEmpty()) {
            // A renamed station keeps its information.
            const QByteArray info = ini.ReadString(StationInfoSection, station.OriginalName, {});
            if (!info.isEmpty())
                ok &= WriteStationInfo(ini, station.Name, info);
        }
        station.OriginalName = station.Name;
    }
    // Both arguments count SCAN if it is in the tree. With three stations, three in use give an
    // empty text, two give "A,B" and none gives ",".
    ok &= ini.WriteString(SystemFrequencySetupSection, FrequencySelectedKey,
                          SelectedStationsText(inUse, system.Stations.size()));
    {
        QMutexLocker lock(&SystemsEntriesLock());
        const auto scan = std::find_if(system.Stations.begin(), system.Stations.end(),
                                       [](const TStationNode& s) { return stationListIsScan(s.Name); });
        // Three cases: a SCAN node supplies the entry's scan list; a node that was there and is
        // gone clears it, along with the key in the file below; if there was none from the start,
        // the list is left as it is, since it may exist without having been shown.
        if (scan != system.Stations.end())
            entry->ScanList = scan->Frequencies.join(',');
        else if (system.HadScan)
            entry->ScanList.clear();
        if (system.HadScan && scan == system.Stations.end())
            ok &= ini.WriteString(SystemFrequencySetupSection, FrequencyScanListKey, {});
        ok &= entry->SaveToIni();
    }
    if (!ok || !StoredFileExists(ini.FileName(), false))
        errors.append("Cannot write " + ini.FileName() + ": " + LastFileError());
    return errors;
}

QByteArrayList TStationListModel::ApplyChanges(TSystemsList& systems)
{
    QByteArrayList errors;
    // The deleted systems' files go first: a system saved now may take one of their names.
    for (const QByteArray& name : DeletedSystems) {
        // The entries of that very name, disabled ones too: a lookup by name would give the Ham
        // entry for a disabled "Winlink" or "WL2K", and would leave a disabled one to come back.
        {
            QMutexLocker lock(&SystemsEntriesLock());
            for (int i = 0; i < systems.Count(); ++i) {
                TSystemsEntry* entry = systems.Entry(i);
                if (entry && TextEquals(entry->Name, name)) {
                    entry->Disabled = true;
                    entry->Deleted = true;
                }
            }
        }
        // Names taken from the list have not passed the editor's check; for one that fails it no
        // file is deleted, though its entry is already marked.
        if (!IsSafeEditorName(name))
            continue;
        for (const char* prefix : {"System.", "Client.", "Server."}) {
            const QByteArray file = UserRootPath + prefix + name + ".ini";
            if (StoredFileExists(file, false) && !DeleteStoredFile(file, false))
                errors.append("Cannot delete " + file + ": " + LastFileError());
        }
    }
    DeletedSystems.clear();
    for (auto& system : Systems)
        if (ChangedSystems.contains(system->Name))
            errors += SaveSystem(*system);
    ChangedSystems.clear();
    return errors;
}
