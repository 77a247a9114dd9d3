/*
 * Keeps the telnet stations of each system in one settings section: it moves old settings over,
 * fills in default stations, reads a station for use and edits the stations of one system in
 * memory. A station exists through its name in the system's list, and its values lie under keys
 * built by TelnetStationKey, so list and keys have to be written together. MigrateTelnetSettings
 * acts just on an empty section and therefore has to run before MakeDefaultStationLists, which
 * writes to it. The editor works on copies in its tabs, and nothing reaches the settings until
 * Accept has checked them.
 */
#include "TelnetStations.h"

#include "IniFile2.h"
#include "ItemLists.h"
#include "SettingsStores.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace StationKeys = TelnetClientKeys;

namespace {

const QByteArray kTelnetStationsSection(StationKeys::Section);

// Parts are trimmed and empty ones dropped, so "a, ,b," gives a and b and a trailing separator
// adds no nameless station.
QByteArrayList SplitItems(const QByteArray& text, char separator)
{
    QByteArrayList items;
    for (const QByteArray& item : text.split(separator)) {
        const QByteArray trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items += trimmed;
    }
    return items;
}

// A field past the end reads as empty, so an item "name,host" simply has an empty port instead of
// an index error.
QByteArray Field(const QByteArrayList& fields, int index)
{
    return index < fields.size() ? fields[index].trimmed() : QByteArray();
}

// A copy of what the station builders need from a systems entry. SystemIni is a plain pointer into
// the entry, which goes on owning it, so the values must not outlive the entry.
struct TSystemValues {
    QByteArray Name;
    QByteArray Callsign;
    QByteArray Password;
    TIniFile2* SystemIni = nullptr;
};

// All values are taken under one hold of the entries lock, so they belong together, and the
// settings can then be read and written without holding it.
TSystemValues ValuesOf(const TSystemsEntry* entry)
{
    TSystemValues values;
    QMutexLocker lock(&SystemsEntriesLock());
    values.Name = entry->Name;
    values.Callsign = entry->Callsign;
    values.Password = entry->SystemPassword;
    values.SystemIni = entry->SystemIni.get();
    return values;
}

TSystemsEntry* EnabledSystem(const char* name)
{
    if (!SystemsList)
        return nullptr;
    // The entry returned by NoSystemEntry counts as not found too, so callers need to test for
    // null and nothing else.
    TSystemsEntry* entry = SystemsList->FindByNameDef(QByteArray(name), nullptr);
    return entry && entry != NoSystemEntry() ? entry : nullptr;
}

// Writes the full set of keys for one station and replaces what was there, the timeout included,
// which goes back to DefaultStationTimeout. Adding the name to the system's list is left to the
// caller.
void WriteStationKeys(TIniFile2& ini, const QByteArray& system, const QByteArray& station, const QByteArray& host,
                      const QByteArray& port, const QByteArray& callsign, const QByteArray& password, bool include)
{
    ini.WriteString(kTelnetStationsSection, TelnetStationKey(system, station, StationKeys::Host), host);
    ini.WriteString(kTelnetStationsSection, TelnetStationKey(system, station, StationKeys::Port), port);
    ini.WriteString(kTelnetStationsSection, TelnetStationKey(system, station, StationKeys::Timeout), QByteArray::number(DefaultStationTimeout));
    ini.WriteString(kTelnetStationsSection, TelnetStationKey(system, station, StationKeys::LocalCallsign), callsign);
    WritePlainPasswordSetting(ini, kTelnetStationsSection, TelnetStationKey(system, station, StationKeys::Password),
                              password);
    ini.WriteBool(kTelnetStationsSection, TelnetStationKey(system, station, StationKeys::Include), include);
}

// Works in one of two ways. Without an InternetGatewaySection in the system's own ini, the list is
// built once from the default servers and then left alone; with one, the list is rebuilt from that
// section on every call.
void MakeNetworkStations(TIniFile2& ini, const TSystemValues& net)
{
    const QByteArray listKey = net.Name + StationKeys::StationList;
    if (!net.SystemIni || !net.SystemIni->SectionExists(QByteArray(StationKeys::InternetGatewaySection))) {
        // A list that already has stations may hold the user's own changes, so the defaults are
        // written for an empty list only.
        if (!ini.ReadString(kTelnetStationsSection, listKey, QByteArray()).isEmpty())
            return;
        const QByteArray servers =
            net.SystemIni ? net.SystemIni->ReadString(QByteArray(StationKeys::SystemSettingsSection), QByteArray(StationKeys::DefaultTelnetServers),
                                                      QByteArray(DefaultNetworkTelnetServers))
                          : QByteArray(DefaultNetworkTelnetServers);
        QByteArrayList names;
        for (const QByteArray& item : SplitItems(servers, ';')) {
            const QByteArrayList fields = item.split(',');
            const QByteArray station = Field(fields, 0);
            if (station.isEmpty())
                continue;
            // The first usable item becomes the selected station and the only one included. From
            // "A,h1,23;B,h2,24" A gets Include true and is selected, while B gets Include false.
            const bool first = names.isEmpty();
            WriteStationKeys(ini, net.Name, station, Field(fields, 1), Field(fields, 2), net.Callsign, net.Password, first);
            if (first)
                ini.WriteString(kTelnetStationsSection, net.Name + StationKeys::SelectedStation, station);
            names += station;
        }
        ini.WriteString(kTelnetStationsSection, listKey, names.join(','));
        ini.WriteString(kTelnetStationsSection, QByteArray(StationKeys::SelectedSystem), net.Name);
        return;
    }
    QByteArrayList lines;
    net.SystemIni->ReadSectionValues(QByteArray(StationKeys::InternetGatewaySection), lines);
    QByteArrayList names;
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        // Skips lines without "=" and lines with nothing before it, since neither names a station.
        if (equals <= 0)
            continue;
        const QByteArray name = line.left(equals).trimmed();
        QByteArray rest = line.mid(equals + 1);
        // Each NextToken call takes its part off the front of rest, so the order matters.
        // "AB=Hub,host:8772" gives the name AB, the alias Hub and the host "host", and what is
        // left, 8772, is the port.
        const QByteArray alias = NextToken(rest, QByteArrayLiteral(","));
        const QByteArray host = NextToken(rest, QByteArrayLiteral(",:"));
        const QByteArray port = rest.trimmed();
        if (name.isEmpty())
            continue;
        // A station may still be stored under its alias as the station name. Those keys are
        // removed before the new ones are written; in the other order, a station whose alias
        // equals its name would lose the keys just written.
        if (!alias.isEmpty() && ini.ValueExists(kTelnetStationsSection, TelnetStationKey(net.Name, alias, StationKeys::Host))) {
            for (const char* key : {StationKeys::Alias, StationKeys::Host, StationKeys::Port, StationKeys::Timeout, StationKeys::LocalCallsign, StationKeys::Password, StationKeys::Include})
                ini.RemoveKey(kTelnetStationsSection, TelnetStationKey(net.Name, alias, key));
        }
        ini.WriteString(kTelnetStationsSection, TelnetStationKey(net.Name, name, StationKeys::Alias), alias);
        WriteStationKeys(ini, net.Name, name, host, port, net.Callsign, net.Password, true);
        names += name;
    }
    ini.WriteString(kTelnetStationsSection, listKey, names.join(','));
    // The user's selection is kept while the station is still in the rebuilt list; otherwise the
    // first station takes its place. The selected system below is likewise set only when there is
    // none yet.
    const QByteArray selected = ini.ReadString(kTelnetStationsSection, net.Name + StationKeys::SelectedStation, QByteArray());
    if (!names.isEmpty() && !IsInList(selected, names.join(','), ','))
        ini.WriteString(kTelnetStationsSection, net.Name + StationKeys::SelectedStation, names.first());
    if (ini.ReadString(kTelnetStationsSection, QByteArray(StationKeys::SelectedSystem), QByteArray()).isEmpty())
        ini.WriteString(kTelnetStationsSection, QByteArray(StationKeys::SelectedSystem), net.Name);
}

// Adds the default servers the list does not have yet. Stations already listed keep their place
// and their stored values, so this can be repeated without undoing edits to them.
void MakeHamStations(TIniFile2& ini, const TSystemValues& ham)
{
    const QByteArray listKey = ham.Name + StationKeys::StationList;
    // An unset list starts empty: the network's stations have no entries under this system.
    QByteArray list = ini.ReadString(kTelnetStationsSection, listKey, QByteArray());
    const bool hadSelected = !ini.ReadString(kTelnetStationsSection, ham.Name + StationKeys::SelectedStation, QByteArray()).isEmpty();
    const QByteArray servers =
        ham.SystemIni ? ham.SystemIni->ReadString(QByteArray(StationKeys::SystemSettingsSection), QByteArray(StationKeys::DefaultTelnetServers),
                                                  QByteArray(DefaultHamTelnetServers))
                      : QByteArray(DefaultHamTelnetServers);
    bool first = true;
    for (const QByteArray& item : SplitItems(servers, ';')) {
        const QByteArrayList fields = item.split(',');
        const QByteArray name = Field(fields, 0);
        if (name.isEmpty())
            continue;
        const bool chosen = first && hadSelected;
        first = false;
        if (IsInList(name, list, ','))
            continue;
        // Here the password is the fourth field of the server item, not the system's password as
        // for the network stations.
        WriteStationKeys(ini, ham.Name, name, Field(fields, 1), Field(fields, 2), ham.Callsign, Field(fields, 3), chosen);
        if (chosen)
            ini.WriteString(kTelnetStationsSection, ham.Name + StationKeys::SelectedStation, name);
        // The list grows inside the loop, so a name that occurs twice in the servers text is found
        // by the check above the second time and added once.
        AppendItem(list, name, QByteArrayLiteral(","));
    }
    ini.WriteString(kTelnetStationsSection, listKey, list);
}

}  // namespace

// Builds "system.station key", for example "Tidewick.AB Host". All code here that reads or writes
// a station's values goes through this form, so changing it would cut off the stored settings.
QByteArray TelnetStationKey(const QByteArray& system, const QByteArray& station, const QByteArray& key)
{
    return system + '.' + station + ' ' + key;
}

// Runs only while the new section is empty and the old one has lines, so settings already in use
// are not overwritten. Returns true when it has written the new section; the old section is left
// in place.
bool MigrateTelnetSettings(TIniFile2& ini)
{
    if (!ini.ReadSectionKeysText(kTelnetStationsSection).isEmpty())
        return false;
    QByteArrayList oldLines;
    ini.ReadSectionValues(QByteArray(StationKeys::OldSection), oldLines);
    if (oldLines.isEmpty())
        return false;
    static const QByteArray stationKeys = QByteArrayLiteral("Host,Port,Timeout,Local Callsign,Password,B1Protocol,Include");
    QByteArrayList lines;
    QByteArray oldList, oldSelection;
    for (const QByteArray& line : oldLines) {
        const qsizetype equals = line.indexOf('=');
        const QByteArray name = equals < 0 ? line : line.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : line.mid(equals + 1);
        // Just the first blank separates station and key, so a key with a blank of its own stays
        // whole: "AB Local Callsign=X" gives AB and "Local Callsign".
        const qsizetype blank = name.indexOf(' ');
        const QByteArray first = blank < 0 ? name : name.left(blank);
        const QByteArray rest = blank < 0 ? QByteArray() : name.mid(blank + 1);
        if (TextEquals(first, QByteArrayLiteral("Connect-to")) && TextEquals(rest, QByteArrayLiteral("List"))) {
            oldList = value;
            continue;
        }
        if (TextEquals(first, QByteArrayLiteral("Connect-to")) && TextEquals(rest, QByteArrayLiteral("Selection"))) {
            oldSelection = value;
            continue;
        }
        // A known station key gets the name of the station's system in front: "AB Port=23" becomes
        // "Tidewick.AB Port=23" when AB belongs to Tidewick. Lines with another key, or whose
        // station has no system, are carried over unchanged below.
        if (!rest.isEmpty() && IsInList(rest, stationKeys, ',')) {
            if (TSystemsEntry* system = SystemsList ? SystemsList->SystemForNameDef(first, nullptr) : nullptr) {
                lines += TelnetStationKey(ValuesOf(system).Name, first, rest) + '=' + value;
                continue;
            }
        }
        lines += line;
    }
    // The old settings had one selection for everything. It now becomes two values: the system of
    // that station as the selected system, and the station as the selection within that system.
    if (!oldSelection.isEmpty() && SystemsList) {
        if (TSystemsEntry* system = SystemsList->SystemForNameDef(oldSelection, nullptr)) {
            const QByteArray systemName = ValuesOf(system).Name;
            lines += QByteArray(StationKeys::SelectedSystem) + '=' + systemName;
            lines += systemName + StationKeys::SelectedStation + '=' + oldSelection;
        }
    }
    // Each old station joins its system's list.
    QByteArrayList listSystems, listValues;
    // listSystems and listValues run in parallel, one index per system. With A and C in system X
    // and B in system Y, the old list "A,B,C" becomes "A,C" for X and "B" for Y. A station without
    // a system joins no list.
    for (const QByteArray& station : SplitItems(oldList, ',')) {
        TSystemsEntry* system = SystemsList ? SystemsList->SystemForNameDef(station, nullptr) : nullptr;
        if (!system)
            continue;
        const QByteArray systemName = ValuesOf(system).Name;
        qsizetype index = listSystems.indexOf(systemName);
        if (index < 0) {
            listSystems += systemName;
            listValues += QByteArray();
            index = listSystems.size() - 1;
        }
        AppendItem(listValues[index], station, QByteArrayLiteral(","));
    }
    for (qsizetype i = 0; i < listSystems.size(); ++i)
        lines += listSystems[i] + StationKeys::StationList + '=' + listValues[i];
    // The lines are collected first and written in one go, because a section that already held a
    // few keys would make the next call take the migration as done.
    ini.WriteSectionValues(kTelnetStationsSection, lines);
    return true;
}

// The two systems are handled independently, and one that is not found is skipped without touching
// its stored stations.
void MakeDefaultStationLists(TIniFile2& ini)
{
    if (TSystemsEntry* net = EnabledSystem("Tidewick"))
        MakeNetworkStations(ini, ValuesOf(net));
    if (TSystemsEntry* ham = EnabledSystem("Ham"))
        MakeHamStations(ini, ValuesOf(ham));
}

QByteArrayList ReadTelnetStationList(const TIniFile2& ini, const QByteArray& system)
{
    return SplitItems(ini.ReadString(kTelnetStationsSection, system + StationKeys::StationList, QByteArray()), ',');
}

// Gives a station ready for use, with defaults in place of missing or unreadable values. The
// station need not be in the list: an unknown name yields an empty host and port 0.
TTelnetStation ReadTelnetStation(const TIniFile2& ini, const TSystemsEntry& system, const QByteArray& station)
{
    QByteArray systemName, systemPassword, telnetPassword;
    bool telnetPasswords = false, protocolChoice = false;
    {
        // The system's fields are copied under the lock, and the settings are read after it is
        // released.
        QMutexLocker lock(&SystemsEntriesLock());
        systemName = system.Name;
        systemPassword = system.SystemPassword;
        telnetPassword = system.TelnetPassword;
        telnetPasswords = system.UseTelnetPassword;
        protocolChoice = system.AllowProtocolChoice;
    }
    auto read = [&](const char* key, const QByteArray& defaultValue) {
        return ini.ReadString(kTelnetStationsSection, TelnetStationKey(systemName, station, key), defaultValue);
    };
    TTelnetStation s;
    s.Name = station;
    s.Alias = read(StationKeys::Alias, QByteArray());
    if (s.Alias.isEmpty())
        s.Alias = station;
    s.Host = read(StationKeys::Host, QByteArray()).trimmed();
    bool ok = false;
    // Text that is not a number, empty text included, gives port 0; a bad timeout gives
    // DefaultTelnetTimeout instead. The ok flag is set anew by each toInt, so it must be tested
    // before the next call.
    s.Port = read(StationKeys::Port, QByteArray()).trimmed().toInt(&ok);
    if (!ok)
        s.Port = 0;
    s.Timeout = read(StationKeys::Timeout, QByteArray()).trimmed().toInt(&ok);
    if (!ok)
        s.Timeout = DefaultTelnetTimeout;
    s.LocalCallsign = read(StationKeys::LocalCallsign, QByteArray());
    // The station's own password counts only when the system uses telnet passwords, with the
    // system's telnet password as the default for a missing key. Otherwise the system password is
    // used and a stored station password is ignored.
    s.Password = telnetPasswords ? read(StationKeys::Password, telnetPassword) : systemPassword;
    // A stored B1Protocol has no effect while the system does not allow a protocol choice.
    s.B1Protocol = protocolChoice && ini.ReadBool(kTelnetStationsSection, TelnetStationKey(systemName, station, StationKeys::B1Protocol), false);
    s.Include = ini.ReadBool(kTelnetStationsSection, TelnetStationKey(systemName, station, StationKeys::Include), false);
    return s;
}

// --- TTelnetStationEditor ------------------------------------------------------------------------

TTelnetStationEditor::TTelnetStationEditor(TIniFile2& ini, const TSystemsEntry* system, const QByteArray& station)
    : ini_(ini), system_(system)
{
    // Without a system there are no tabs, and the other methods have to cope with a null system_
    // or a negative current_.
    if (!system_)
        return;
    const QByteArray systemName = SystemsEntryField(system_, &TSystemsEntry::Name);
    for (const QByteArray& name : ReadTelnetStationList(ini_, systemName)) {
        TTab tab;
        tab.Name = name;
        tab.Boxes = LoadBoxes(name);
        tabs_.push_back(tab);
        // The first tab whose name equals the wanted station exactly is selected. If there is
        // none, the first tab is, so current_ stays negative only when there are no tabs.
        if (current_ < 0 && name == station)
            current_ = int(tabs_.size()) - 1;
    }
    if (current_ < 0 && !tabs_.empty())
        current_ = 0;
}

// Takes the stored text as it is, without the defaults and number parsing of ReadTelnetStation, so
// the editor shows an unset timeout as empty rather than as a value nobody entered.
TTelnetStationEditor::TBoxes TTelnetStationEditor::LoadBoxes(const QByteArray& station) const
{
    const QByteArray systemName = SystemsEntryField(system_, &TSystemsEntry::Name);
    auto read = [&](const char* key) {
        return ini_.ReadString(kTelnetStationsSection, TelnetStationKey(systemName, station, key), QByteArray());
    };
    TBoxes boxes;
    boxes.RemoteId = station;
    boxes.Host = read(StationKeys::Host);
    boxes.Port = read(StationKeys::Port);
    boxes.Timeout = read(StationKeys::Timeout);
    boxes.Password = read(StationKeys::Password);
    boxes.B1Protocol = ini_.ReadBool(kTelnetStationsSection, TelnetStationKey(systemName, station, StationKeys::B1Protocol), false);
    boxes.Include = ini_.ReadBool(kTelnetStationsSection, TelnetStationKey(systemName, station, StationKeys::Include), false);
    return boxes;
}

QByteArray TTelnetStationEditor::Caption() const
{
    return (system_ ? SystemsEntryField(system_, &TSystemsEntry::Name) : QByteArray()) + " Internet Settings";
}

QByteArrayList TTelnetStationEditor::Tabs() const
{
    QByteArrayList names;
    for (const TTab& tab : tabs_)
        names += tab.Name;
    return names;
}

bool TTelnetStationEditor::ShowPassword() const
{
    return system_ && SystemsEntryField(system_, &TSystemsEntry::UseTelnetPassword);
}

bool TTelnetStationEditor::ShowProtocol() const
{
    return system_ && SystemsEntryField(system_, &TSystemsEntry::AllowProtocolChoice);
}

const TTelnetStationEditor::TBoxes& TTelnetStationEditor::Boxes() const
{
    return current_ >= 0 ? tabs_[current_].Boxes : empty_;
}

// Asking for the boxes marks the tab as changed, even if the caller then alters nothing, so code
// that just reads should use Boxes. The reference is good until a tab is added or deleted. Without
// a tab, the caller gets a freshly cleared spare whose contents are never written.
TTelnetStationEditor::TBoxes& TTelnetStationEditor::EditBoxes()
{
    if (current_ < 0) {
        empty_ = TBoxes();
        return empty_;
    }
    tabs_[current_].Changed = true;
    return tabs_[current_].Boxes;
}

void TTelnetStationEditor::SelectTab(int index)
{
    if (index >= 0 && index < int(tabs_.size()))
        current_ = index;
}

// Tab name and remote id change together, and the text is kept as typed; Check trims and
// uppercases it when the editor is accepted.
void TTelnetStationEditor::SetRemoteId(const QByteArray& text)
{
    if (current_ < 0)
        return;
    TTab& tab = tabs_[current_];
    tab.Name = text;
    tab.Boxes.RemoteId = text;
    tab.Changed = true;
}

namespace {

// The list parts names at "," and a settings key ends at "=": such a name could not be read back.
bool UsableStationName(const QByteArray& name)
{
    return !name.contains(',') && !name.contains('=');
}

const char kUnusableName[] = "Server name cannot contain \",\" or \"=\"";
const char kNameInUse[] = "Server name is already in use";

}  // namespace

// A false result with an empty message means there was nothing to add (no system or a blank name),
// so there is nothing to tell the user. The new tab is marked changed, so Accept checks it and
// asks for its host and port even when another tab is current.
bool TTelnetStationEditor::AddStation(const QByteArray& name, QByteArray& message)
{
    message.clear();
    const QByteArray trimmed = name.trimmed();
    if (!system_ || trimmed.isEmpty())
        return false;
    if (!UsableStationName(trimmed)) {
        message = QByteArray(kUnusableName);
        return false;
    }
    for (const TTab& tab : tabs_) {
        if (TextEquals(tab.Name, trimmed)) {
            message = QByteArray(kNameInUse);
            return false;
        }
    }
    TTab tab;
    tab.Name = trimmed;
    tab.Boxes.RemoteId = trimmed;
    tab.Changed = true;
    // The new tab goes right after the current one and becomes current. With no tabs current_ is
    // -1, so the position comes out as 0.
    const int at = current_ + 1;
    tabs_.insert(tabs_.begin() + at, tab);
    current_ = at;
    return true;
}

void TTelnetStationEditor::DeleteCurrent()
{
    if (current_ < 0)
        return;
    // The next tab moves into the freed index and so becomes current. When the last one is
    // deleted, the selection steps back: with three tabs and current_ 2, two remain and current_
    // becomes 1. The settings stay untouched until Accept writes the shorter list.
    tabs_.erase(tabs_.begin() + current_);
    if (tabs_.empty())
        current_ = -1;
    else if (current_ >= int(tabs_.size()))
        current_ = int(tabs_.size()) - 1;
}

// Tidies the tab's name before testing it, and the tidied name stays even when the check fails.
// Tests stop at the first problem, and focus names the box to correct. The index must be valid.
bool TTelnetStationEditor::Check(int index, QByteArray& message, TField& focus)
{
    TTab& tab = tabs_[index];
    tab.Boxes.RemoteId = AsciiUpperText(tab.Boxes.RemoteId.trimmed());
    tab.Name = tab.Boxes.RemoteId;
    // A renamed station must not take the name of another: both would write the same keys.
    bool inUse = false;
    // The name is compared with all other tabs, unchanged ones as well, because those stay in the
    // list and own their keys.
    for (int i = 0; i < int(tabs_.size()); ++i)
        inUse = inUse || (i != index && TextEquals(tabs_[i].Name.trimmed(), tab.Name));
    if (tab.Boxes.RemoteId.isEmpty()) {
        message = QByteArrayLiteral("Remote callsign must be specified");
        focus = TField::RemoteId;
    } else if (!UsableStationName(tab.Name) || inUse) {
        message = QByteArray(inUse ? kNameInUse : kUnusableName);
        focus = TField::RemoteId;
    } else if (tab.Boxes.Host.trimmed().isEmpty()) {
        message = QByteArrayLiteral("Remote host address must be specified\r\n(Domain name or IP address of the remote computer)");
        focus = TField::Host;
    } else if (tab.Boxes.Port.trimmed().isEmpty()) {
        message = QByteArrayLiteral("Remote IP port must be specified");
        focus = TField::Port;
    } else {
        return true;
    }
    return false;
}

// Writes the tab under its present name, so Check must have tidied the name first. The password is
// stored untrimmed, since blanks may be part of it, and is left alone when the system has no
// telnet passwords and the box is not shown.
void TTelnetStationEditor::WriteTab(const TTab& tab)
{
    const QByteArray systemName = SystemsEntryField(system_, &TSystemsEntry::Name);
    auto write = [&](const char* key, const QByteArray& value) {
        ini_.WriteString(kTelnetStationsSection, TelnetStationKey(systemName, tab.Name, key), value);
    };
    write(StationKeys::Host, tab.Boxes.Host.trimmed());
    write(StationKeys::Port, tab.Boxes.Port.trimmed());
    write(StationKeys::Timeout, tab.Boxes.Timeout.trimmed());
    if (ShowPassword())
        WritePlainPasswordSetting(ini_, kTelnetStationsSection, TelnetStationKey(systemName, tab.Name, StationKeys::Password),
                                  tab.Boxes.Password);
    ini_.WriteBool(kTelnetStationsSection, TelnetStationKey(systemName, tab.Name, StationKeys::B1Protocol), tab.Boxes.B1Protocol);
    ini_.WriteBool(kTelnetStationsSection, TelnetStationKey(systemName, tab.Name, StationKeys::Include), tab.Boxes.Include);
}

bool TTelnetStationEditor::Accept(QByteArray& message, TField& focus)
{
    message.clear();
    focus = TField::None;
    // Without a system there is nothing to check or store, and true lets the window close.
    if (!system_)
        return true;
    // All checks come before the first write, so a refused tab leaves the settings as they were.
    if (current_ >= 0) {
        // The current tab first, then every other changed one.
        if (!Check(current_, message, focus))
            return false;
        for (int i = 0; i < int(tabs_.size()); ++i) {
            if (i != current_ && tabs_[i].Changed && !Check(i, message, focus)) {
                // The failing tab becomes the current one, so that message and focus refer to the
                // boxes on show.
                current_ = i;
                return false;
            }
        }
    }
    const QByteArray systemName = SystemsEntryField(system_, &TSystemsEntry::Name);
    // Tabs is read after the checks because they may have changed names; the list then matches the
    // keys WriteTab uses. With no tabs left, the list and the selected station are both written
    // empty.
    ini_.WriteString(kTelnetStationsSection, systemName + StationKeys::StationList, Tabs().join(','));
    ini_.WriteString(kTelnetStationsSection, systemName + StationKeys::SelectedStation, current_ >= 0 ? tabs_[current_].Name : QByteArray());
    for (int i = 0; i < int(tabs_.size()); ++i) {
        // The current tab is written even when it is not marked changed, because Check may have
        // uppercased its name, and its values must be found under the name now in the list.
        if (i == current_ || tabs_[i].Changed)
            WriteTab(tabs_[i]);
    }
    return true;
}
