/*
 * Loads the systems of the per-user root into a list of entries, finds them by name, callsign or
 * frequency list, and handles their user lists, frequency lists and update files. LoadFromFolder
 * fills a list, first moving older settings into files of their own when there are none, and then
 * sets DefaultSystem and ModuleMask from the program's list, so SetProgramSystemsList has to run
 * before the program's load. Lookups return bare pointers into the list; when the program's list
 * is freed its entries move to a retired store and live until FreeRetiredSystemsEntries. One
 * recursive lock, SystemsEntriesLock, guards the entries of all lists, and methods call each other
 * while holding it.
 */
#include "SystemsList.h"

#include <QMutexLocker>

#include "Callsigns.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "SettingsStores.h"
#include "TextUtils.h"

// Not owned: SetProgramSystemsList only stores the pointer, so whoever made the list frees it.
TSystemsList* SystemsList = nullptr;
// Starts at the placeholder entry, not at null, so code that reads it before any list is loaded
// still has an entry to work with.
std::atomic<TSystemsEntry*> DefaultSystem{NoSystemEntry()};
std::atomic<TSystemsEntry*> GatewaySystem{NoSystemEntry()};
// The Modules bits of the enabled entries of the program's list. LoadFromFolder only ORs bits in;
// they go away only when SetProgramSystemsList sets it to 0.
std::atomic<quint32> ModuleMask{0};

namespace {

const QByteArray kSystemsListFrequencySetup(SystemFrequencySetupSection);
const QByteArray kFrequencyList(FrequencyListSection);
const QByteArray kUserList(UserListSection);
const QByteArray kStations(SystemStationsSection);
const QByteArray kSystem = QByteArrayLiteral("System");
const QByteArray kSetup = QByteArrayLiteral("Setup");

bool SystemsListIs(const QByteArray& name, const char* other)
{
    return TextEquals(name, QByteArray(other));
}

// Entries of freed program lists; never freed before FreeRetiredSystemsEntries.
std::vector<std::unique_ptr<TSystemsEntry>>& RetiredEntries()
{
    // The vector is allocated once and never deleted, so entries still in it at program end are
    // not destroyed and their destructors do not flush the settings files.
    // FreeRetiredSystemsEntries has to be called for that.
    static auto* retired = new std::vector<std::unique_ptr<TSystemsEntry>>;
    return *retired;
}

// Guards RetiredEntries alone; the entries in use have SystemsEntriesLock.
QMutex& RetiredLock()
{
    static QMutex lock;
    return lock;
}

// 0 Tidewick, 1 Ham, 2 everything else.
int SortRank(const QByteArray& name)
{
    if (SystemsListIs(name, "Tidewick"))
        return 0;
    if (SystemsListIs(name, "Ham"))
        return 1;
    return 2;
}

// The order decides more than display: LoadFromFolder makes the first enabled entry the
// DefaultSystem, and SystemForNameDef falls back to the front entry.
bool SortsBefore(const std::unique_ptr<TSystemsEntry>& a, const std::unique_ptr<TSystemsEntry>& b)
{
    const int ra = SortRank(a->Name);
    const int rb = SortRank(b->Name);
    if (ra != rb)
        return ra < rb;
    // Byte by byte, unsigned: upper case before lower case.
    return std::lexicographical_compare(
        a->Name.begin(), a->Name.end(), b->Name.begin(), b->Name.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// The text between the first and the second '.' of a file name.
QByteArray SystemNameOfFile(const QByteArray& fileName)
{
    // "System.Ham.ini" has its dots at 6 and 10, so the 3 characters from 7 on give "Ham". Fewer
    // than two dots give an empty name, and so does "System..ini".
    const qsizetype first = fileName.indexOf('.');
    if (first < 0)
        return {};
    const qsizetype second = fileName.indexOf('.', first + 1);
    if (second < 0)
        return {};
    return fileName.mid(first + 1, second - first - 1);
}

// A system name taken from outside input becomes part of a file name in the per-user root.
bool IsSafeSystemName(const QByteArray& name)
{
    // Besides what IsValidFileName refuses, an empty name, any ".." and control characters are
    // turned down, because callers paste the name between "System." and ".ini" to build a path.
    if (name.isEmpty() || !IsValidFileName(name) || name.contains(".."))
        return false;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below 0x20 and make every name with non-ASCII letters fail.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// A line without '=' is taken whole as the key, so a caller that needs a real key=value line must
// look for the '=' itself.
QByteArray KeyOf(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    return TrimBlanks(eq < 0 ? line : line.left(eq));
}

// Cuts at the first '=' only, so "a=b=c" gives "b=c". Blanks around the value are kept, unlike
// those around the key.
QByteArray SystemsListValueOf(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.mid(eq + 1);
}

// The entry's [Frequency Setup] "Selected", else its [Frequency List] keys joined by ",".
QByteArray SelectedListsOf(const TSystemsEntry& entry)
{
    // The entry must have its SystemIni; both callers test that before they call.
    QByteArray selected = entry.SystemIni->ReadString(kSystemsListFrequencySetup, "Selected", {});
    if (selected.isEmpty())
        selected = entry.SystemIni->ReadSectionKeysText(kFrequencyList);
    return selected;
}

// Fields the old settings do not hold start at the name's defaults, so a migrated file holds only
// what differs (a cleared field would be written as an explicit "off"). Modules stay 0.
void SetNameDefaults(TSystemsEntry& entry)
{
    // The defaults are looked up by entry.Name, so the name has to be set before this call, and
    // values read from old settings have to be assigned after it or they are overwritten.
    const TSystemDefaults d = SystemDefaults(entry.Name, false);
    entry.SendCallerID = d.SendCallerID;
    entry.SendTrailingID = d.SendTrailingID;
    entry.WL2KSystem = d.WL2KSystem;
    entry.SimpleOptions = d.SimpleOptions;
    entry.UseStationAlias = d.UseStationAlias;
    entry.AutoRegister = d.AutoRegister;
    entry.RStamps = d.RStamps;
    entry.MonitorSave = d.MonitorSave;
    entry.FriendlyNameDisabled = d.FriendlyNameDisabled;
    entry.BccHeaderDisabled = d.BccHeaderDisabled;
    entry.FromHeaderDisabled = d.FromHeaderDisabled;
    entry.PostToSystem = d.PostToSystem;
    entry.AllowProtocolChoice = d.AllowProtocolChoice;
    entry.CWIDPermitted = d.CWIDPermitted;
    entry.ProtocolLevel = d.ProtocolLevel;
    entry.ProtocolReceiveFirst = d.ProtocolReceiveFirst;
    entry.DupCheckDays = d.DupCheckDays;
    entry.Modes = d.Modes;
    entry.DefaultModes = d.DefaultModes;
    entry.EmailGate = d.EmailGate;
    entry.AddressTypes = ParseAddressTypes(d.AddressTypes);
    entry.Domains = d.Domains;
    entry.SystemPasswordSupported = d.PasswordAllowed;
    entry.UseTelnetPassword = d.UseTelnetPassword;
    entry.TelnetPassword = d.TelnetPassword;
    entry.SecureConnectionEnabled = d.SecureConnectionEnabled;
    entry.SecureConnectionLevel = d.SecureConnectionLevel;
    // BBSEnable and SendQTH have no member in TSystemDefaults; they start switched on for every
    // name.
    entry.BBSEnable = true;
    entry.SendQTH = true;
    entry.Modules = 0;
}

// --- System update files ---

// One meaningful line of an update: a section header, or a key=value line of a section.
struct TUpdateLine
{
    QByteArray section;
    bool header = false;
    // Trimmed, while the value keeps everything after the '='. Both stay empty for a header.
    QByteArray key;
    QByteArray value;
};

// A parsed update. The raw lines are kept for the comparison with the present settings file; the
// items keep the order of the file, which WriteUpdateInto relies on.
struct TSystemUpdate
{
    QByteArrayList lines;
    std::vector<TUpdateLine> items;
    // The first non-empty "Name" of [System], else the name inside a file name that starts with
    // "System."; empty when neither gives one.
    QByteArray name;
    QByteArray dateText;
    // Set by a [Settings] header or by a [System] key other than the name, the date and "Modes".
    // Reading goes on regardless; the apply methods turn the update down.
    bool refusedContent = false;
    QByteArray refusal;  // what made the content refused
};

bool IsDateKey(const QByteArray& key)
{
    return SystemsListIs(key, "EffectiveDate") || SystemsListIs(key, "Effective Date");
}

// Comment lines (';'), lines without '=' and lines outside any section are skipped.
bool ReadSystemUpdate(const QByteArray& path, TSystemUpdate& update)
{
    // False means only that the file could not be read. An update with refused content or without
    // a name still returns true, and the caller has to test for both.
    if (!ReadFileToStrings(path, &update.lines))
        return false;
    QByteArray section;
    for (const QByteArray& raw : update.lines) {
        const QByteArray line = TrimBlanks(raw);
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            // For "[System]" the bracket is at 7 and 6 characters are taken. Without a closing
            // bracket the rest of the line is the section name.
            const qsizetype close = line.indexOf(']');
            section = TrimBlanks(line.mid(1, close < 0 ? -1 : close - 1));
            // Headers are recorded even when no keys follow, since a bare [Frequency List] header
            // is enough to have that section erased.
            update.items.push_back({section, true, {}, {}});
            // Only the first reason is kept for the log; later ones leave refusal as it is.
            if (SystemsListIs(section, "Settings") && !update.refusedContent) {
                update.refusedContent = true;
                update.refusal = "[Settings]";
            }
            continue;
        }
        const QByteArray key = KeyOf(line);
        // The test for '=' is needed because KeyOf returns the whole line when there is none.
        // After an empty header "[]" the section is empty, and lines are passed over until the
        // next header.
        if (section.isEmpty() || key.isEmpty() || !line.contains('='))
            continue;
        update.items.push_back({section, false, key, SystemsListValueOf(line)});
        // Keys of other sections are not checked one by one; they were stored above and get
        // written as they stand.
        if (!TextEquals(section, kSystem))
            continue;
        const QByteArray value = TrimBlanks(SystemsListValueOf(line));
        if (SystemsListIs(key, "Name")) {
            // The first non-empty value wins. A second "Name" does not change which system is
            // updated, and the date below follows the same rule.
            if (update.name.isEmpty())
                update.name = value;
        } else if (IsDateKey(key)) {
            if (update.dateText.isEmpty())
                update.dateText = value;
        } else if (!SystemsListIs(key, "Modes") && !update.refusedContent) {
            update.refusedContent = true;
            update.refusal = "[System] " + key;
        }
    }
    if (update.name.isEmpty()) {
        const QByteArray fileName = ExtractNamePart(path);
        if (TextEquals(fileName.left(7), QByteArrayLiteral("System.")))
            update.name = SystemNameOfFile(fileName);
    }
    return true;
}

// An update without a date, or with one that parses to 0, is not held back. The comparison
// includes equality: at the very moment of the date the update still waits.
bool NotYetEffective(const TSystemUpdate& update)
{
    if (update.dateText.isEmpty())
        return false;
    const TDateTime date = ParseDateTimeText(update.dateText);
    return date != 0 && ProgramNow() <= date;
}

// Writes the update's key=value lines into the settings file, erasing [Frequency List] and
// [Station Info] where their headers appear. False when a write failed.
bool WriteUpdateInto(const TSystemUpdate& update, TIniFile2& ini)
{
    // The changes are listed in file order, so the erase of a section stands before the keys that
    // refill it. Other sections are merged: keys the update does not name stay in the settings
    // file.
    QList<TIniChange> changes;
    for (const TUpdateLine& item : update.items) {
        if (!item.header)
            changes.append({item.section, item.key, item.value});
        else if (TextEquals(item.section, kFrequencyList) || SystemsListIs(item.section, StationInfoSection))
            changes.append({item.section, {}, {}, true});
    }
    return ini.WriteChanges(changes);
}

// Callers may pass null when they do not want the reason.
void SetResult(TSystemUpdateResult* out, TSystemUpdateResult value)
{
    if (out)
        *out = value;
}

// The lines of a file joined by CR LF.
QByteArray JoinedLines(const QByteArrayList& lines)
{
    return lines.join("\r\n");
}

}  // namespace

// The texts are for people to read. A value without a case gives an empty text, so a new result
// needs its line here.
const char* SystemUpdateResultText(TSystemUpdateResult result)
{
    switch (result) {
    case TSystemUpdateResult::Applied: return "applied";
    case TSystemUpdateResult::FileMissing: return "file missing";
    case TSystemUpdateResult::NoName: return "no system name";
    case TSystemUpdateResult::UnsafeName: return "system name not allowed";
    case TSystemUpdateResult::NotYetEffective: return "not yet effective";
    case TSystemUpdateResult::SameText: return "already applied";
    case TSystemUpdateResult::RefusedContent: return "refused content";
    case TSystemUpdateResult::NoSystem: return "no such system";
    case TSystemUpdateResult::WriteFailed: return "write failed";
    }
    return "";
}

// --- Program-wide values ---

TSystemsEntry* NoSystemEntry()
{
    // Made once and never freed: lookups hand it out to any thread until the program ends.
    static TSystemsEntry* const entry = [] {
        // It gets a SystemIni so that code holding this entry can read settings through it without
        // testing for null. "Nothing found" is told by comparing with this pointer, as
        // LoadFromFolder does for DefaultSystem.
        auto* made = new TSystemsEntry;
        made->SystemIni = std::make_unique<TIniFile2>(QByteArrayLiteral("Bogus.ini"));
        return made;
    }();
    return entry;
}

// Recursive because methods nest: FindByNameDef and SystemForNameDef hold it while IndexOfEnabled
// takes it again. With a plain mutex they would block themselves.
QRecursiveMutex& SystemsEntriesLock()
{
    static QRecursiveMutex lock;
    return lock;
}

// Copies under the lock, so a reader that also takes it never meets an entry with half of its
// fields replaced.
void AssignSystemsEntry(TSystemsEntry& target, const TSystemsEntry& source)
{
    QMutexLocker lock(&SystemsEntriesLock());
    target.Assign(source);
}

void SetProgramSystemsList(TSystemsList* list)
{
    // From here on the list hands its entries to the retired store when it is freed, because
    // pointers from its lookups may still be held elsewhere.
    if (list)
        list->m_retireEntries = true;
    SystemsList = list;
    // These values belong to the former list. LoadFromFolder sets DefaultSystem only while it is
    // the placeholder and only adds bits to ModuleMask, so without this reset the old default and
    // old modules would survive the next load.
    DefaultSystem = NoSystemEntry();
    GatewaySystem = NoSystemEntry();
    ModuleMask = 0;
}

void FreeRetiredSystemsEntries()
{
    // The entries are swapped out under the lock and destroyed at the end of the function, after
    // it is released, because their destructors write files. Call this only when no pointer to an
    // entry of a freed program list is in use any more.
    std::vector<std::unique_ptr<TSystemsEntry>> freed;
    {
        QMutexLocker lock(&RetiredLock());
        freed.swap(RetiredEntries());
    }
}

ScopedSystemsList::ScopedSystemsList()
    : m_list(std::make_unique<TSystemsList>()),
      m_savedList(SystemsList),
      m_savedDefault(DefaultSystem.load()),
      m_savedGateway(GatewaySystem.load()),
      m_savedMask(ModuleMask.load())
{
    // Resets the default, the gateway and the mask, so the values to restore have to be saved in
    // the initializers above.
    SetProgramSystemsList(m_list.get());
}

ScopedSystemsList::~ScopedSystemsList()
{
    // Restored one by one, since SetProgramSystemsList would put the placeholder and 0 in place of
    // the saved values.
    SystemsList = m_savedList;
    DefaultSystem = m_savedDefault;
    GatewaySystem = m_savedGateway;
    ModuleMask = m_savedMask;
    // A test's list is freed with its entries: nothing outlives the scope.
    m_list->m_retireEntries = false;
    // Freed last, when the program-wide pointers no longer lead into this list.
    m_list.reset();
}

// --- TSystemsList ---

TSystemsList::TSystemsList() = default;

// Lists that never were the program's, such as the one used during migration, free their entries
// at once. The others move them out, which leaves only null pointers for the vector to destroy.
TSystemsList::~TSystemsList()
{
    if (!m_retireEntries)
        return;
    QMutexLocker lock(&RetiredLock());
    for (auto& entry : m_entries)
        RetiredEntries().push_back(std::move(entry));
}

int TSystemsList::Count() const
{
    QMutexLocker lock(&SystemsEntriesLock());
    return int(m_entries.size());
}

int TSystemsList::EnabledCount() const
{
    QMutexLocker lock(&SystemsEntriesLock());
    int n = 0;
    for (const auto& entry : m_entries)
        if (!entry->Disabled)
            ++n;
    return n;
}

// Gives a name only when one enabled server stands alone; with two or more the answer is empty.
QByteArray TSystemsList::SingleServerName() const
{
    QMutexLocker lock(&SystemsEntriesLock());
    QByteArray name;
    for (const auto& entry : m_entries) {
        if (entry->Disabled || !entry->Server)
            continue;
        if (!name.isEmpty())
            return QByteArray();
        name = entry->Name;
    }
    return name;
}

// Null outside the range. The pointer leads to the entry itself, not to its slot in the vector, so
// it stays good when the list grows or is sorted, though the index may then belong to another
// entry.
TSystemsEntry* TSystemsList::Entry(int index) const
{
    QMutexLocker lock(&SystemsEntriesLock());
    if (index < 0 || index >= int(m_entries.size()))
        return nullptr;
    return m_entries[size_t(index)].get();
}

// Counts enabled entries from 0. With A disabled and B and C enabled, 0 gives B, 1 gives C and 2
// gives null.
TSystemsEntry* TSystemsList::EnabledEntry(int n) const
{
    QMutexLocker lock(&SystemsEntriesLock());
    for (const auto& entry : m_entries) {
        if (entry->Disabled)
            continue;
        if (n == 0)
            return entry.get();
        --n;
    }
    return nullptr;
}

// The index counts all entries, disabled ones too, so it fits Entry() but not EnabledEntry(). An
// empty name finds nothing, even when an entry without a name is loaded.
int TSystemsList::IndexOfEnabled(const QByteArray& name) const
{
    if (name.isEmpty())
        return -1;
    QMutexLocker lock(&SystemsEntriesLock());
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (!m_entries[i]->Disabled && TextEquals(m_entries[i]->Name, name))
            return int(i);
    return -1;
}

// "WL2K" and "Winlink" lead to Ham, but only when no enabled system bears that name itself. The
// lock is held across the search and the access so that the index still fits.
TSystemsEntry* TSystemsList::FindByNameDef(const QByteArray& name, TSystemsEntry* defaultEntry) const
{
    QMutexLocker lock(&SystemsEntriesLock());
    int index = IndexOfEnabled(name);
    if (index < 0 && (SystemsListIs(name, "WL2K") || SystemsListIs(name, "Winlink")))
        index = IndexOfEnabled(QByteArrayLiteral("Ham"));
    return index < 0 ? defaultEntry : m_entries[size_t(index)].get();
}

// Returns the placeholder instead of null when nothing matches.
TSystemsEntry* TSystemsList::FindByName(const QByteArray& name) const
{
    return FindByNameDef(name, NoSystemEntry());
}

QByteArray TSystemsList::ResolveSystemName(const QByteArray& text) const
{
    // Only the part after the last '.' counts: "ABC.Ham" is looked up as "Ham", and a text without
    // a dot as a whole.
    const qsizetype dot = text.lastIndexOf('.');
    const QByteArray key = dot < 0 ? text : text.mid(dot + 1);
    QMutexLocker lock(&SystemsEntriesLock());
    // Each entry is tried by name, then callsign, then the keys of its [Frequency List], before
    // the next one. The order of the list therefore decides: a frequency list key of an earlier
    // system wins over the name of a later one.
    for (const auto& entry : m_entries) {
        if (entry->Disabled || !entry->SystemIni)
            continue;
        if (TextEquals(key, entry->Name) || TextEquals(key, entry->Callsign))
            return entry->Name;
        QByteArrayList keys;
        entry->SystemIni->ReadSection(kFrequencyList, keys);
        for (const QByteArray& listKey : keys)
            if (TextEquals(key, listKey))
                return entry->Name;
    }
    return {};
}

// Falls back in steps: the resolved system, then an enabled Ham, then the front entry even if it
// is disabled. The default is returned only when the list is empty.
TSystemsEntry* TSystemsList::SystemForNameDef(const QByteArray& text, TSystemsEntry* defaultEntry) const
{
    QMutexLocker lock(&SystemsEntriesLock());
    const QByteArray name = ResolveSystemName(text);
    int index = IndexOfEnabled(name);
    if (index < 0)
        index = IndexOfEnabled(QByteArrayLiteral("Ham"));
    if (index >= 0)
        return m_entries[size_t(index)].get();
    return m_entries.empty() ? defaultEntry : m_entries.front().get();
}

TSystemsEntry* TSystemsList::SystemForName(const QByteArray& text) const
{
    return SystemForNameDef(text, NoSystemEntry());
}

bool TSystemsList::HasSystem(const QByteArray& name) const
{
    QMutexLocker lock(&SystemsEntriesLock());
    for (const auto& entry : m_entries)
        if (TextEquals(entry->Name, name))
            return true;
    return SystemsListIs(name, "WL2K") && IndexOfEnabled(QByteArrayLiteral("Ham")) >= 0;
}

// An empty name collects the lists of all systems that have a settings file, disabled ones
// included. When nothing is found the name itself comes back, so the caller can go on using it as
// a list name.
QByteArray TSystemsList::SelectedFrequencyLists(const QByteArray& name) const
{
    QByteArray result;
    {
        QMutexLocker lock(&SystemsEntriesLock());
        for (const auto& entry : m_entries) {
            if (!entry->SystemIni || (!name.isEmpty() && !TextEquals(entry->Name, name)))
                continue;
            AppendNonEmptyItem(result, AsciiUpperText(SelectedListsOf(*entry)), QByteArrayLiteral(","));
        }
    }
    return result.isEmpty() ? name : result;
}

QByteArray TSystemsList::PostingChoices(const QByteArray& mailAccounts) const
{
    QByteArray result;
    {
        QMutexLocker lock(&SystemsEntriesLock());
        const QByteArray comma = QByteArrayLiteral(",");
        // A Ham system with PostToSystem off and the lists "EU,US" adds "Ham", "WL2K" and then
        // "EU,US"; with PostToSystem on, the frequency lists are left out.
        for (const auto& entry : m_entries) {
            if (!entry->SystemIni || entry->Name.isEmpty())
                continue;
            AppendNonEmptyItem(result, entry->Name, comma);
            if (SystemsListIs(entry->Name, "Ham"))
                AppendNonEmptyItem(result, QByteArrayLiteral("WL2K"), comma);
            if (!entry->PostToSystem)
                AppendNonEmptyItem(result, SelectedListsOf(*entry), comma);
        }
    }
    if (mailAccounts.isEmpty())
        return result;
    return result.isEmpty() ? mailAccounts : result + ", " + mailAccounts;
}

// --- Building ---

void TSystemsList::Add(std::unique_ptr<TSystemsEntry> entry)
{
    // Null is dropped here because the loops over the entries use each pointer without a test. The
    // entry goes to the end; only LoadFromFolder sorts.
    if (!entry)
        return;
    QMutexLocker lock(&SystemsEntriesLock());
    m_entries.push_back(std::move(entry));
}

// Appends to what the list already holds. Assign leaves SystemIni out, so the copies have no
// settings file of their own and the methods that test for one pass them by.
void TSystemsList::AssignCopies(const TSystemsList& source)
{
    QMutexLocker lock(&SystemsEntriesLock());
    for (const auto& entry : source.m_entries) {
        auto copy = std::make_unique<TSystemsEntry>();
        copy->Assign(*entry);
        m_entries.push_back(std::move(copy));
    }
}

void TSystemsList::LoadFromFolder(bool noDefaults)
{
    QByteArrayList files;
    // The order of the patterns sets the priority: a name already loaded and enabled is skipped
    // below, so "Client.Ham.ini" wins over "System.Ham.ini".
    for (const char* pattern : {"Client.*.ini", "Server.*.ini", "System.*.ini"})
        ListFilesWithPath(UserRootPath + pattern, files, false);
    // Migration runs only in a folder without any system file. It calls this method on a temporary
    // list with noDefaults set, which keeps it from starting itself again.
    if (files.isEmpty() && !noDefaults) {
        MigrateOldSystems();
        ListFilesWithPath(UserRootPath + "System.*.ini", files, false);
    }

    for (const QByteArray& file : files) {
        const QByteArray name = SystemNameOfFile(file);
        if (IndexOfEnabled(name) >= 0) {
            WriteDebugLog(3, "System file " + file + " skipped: system " + name + " already loaded");
            continue;
        }
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni(file, name);
        // Must follow ReadFromIni, which fills the entry. Whatever modules the file asks for, a
        // system that is not a server keeps only those in ClientModulesMask.
        if (!entry->Server)
            entry->Modules &= ClientModulesMask;
        Add(std::move(entry));
    }
    {
        QMutexLocker lock(&SystemsEntriesLock());
        // Stable, so entries with the same name stay in the order they were loaded.
        std::stable_sort(m_entries.begin(), m_entries.end(), SortsBefore);
    }

    // The program-wide values always come from the program's list.
    if (TSystemsList* program = SystemsList) {
        // This may be another list than the one just filled; a load into a temporary list then
        // only goes over the program's entries again.
        QMutexLocker lock(&SystemsEntriesLock());
        for (const auto& entry : program->m_entries) {
            const QByteArray& call = entry->Callsign;
            // A callsign that says there is none switches the system off. Modified is set because
            // the settings file does not hold that change yet.
            if (SystemsListIs(call, "None") || SystemsListIs(call, "NA") || SystemsListIs(call, "N/A")) {
                entry->Disabled = true;
                entry->Modified = true;
            }
            if (entry->Disabled)
                continue;
            ModuleMask |= entry->Modules;
            // The exchange succeeds only while DefaultSystem is the placeholder, so the first
            // enabled entry wins and a default already chosen stays. A failed exchange overwrites
            // expected, which is why it is set anew for each entry.
            TSystemsEntry* expected = NoSystemEntry();
            DefaultSystem.compare_exchange_strong(expected, entry.get());
        }
    }

    if (!noDefaults && UserIni) {
        QByteArrayList keys;
        UserIni->ReadSection(kStations, keys);
        // Comes after the migration, which still needs the old lines of [Stations]. Of the section
        // only "Last System" stays, and it has to be read before the erase.
        if (keys.size() > 1) {
            const QByteArray last = UserIni->ReadString(kStations, "Last System", {});
            UserIni->EraseSection(kStations);
            UserIni->WriteString(kStations, "Last System", last);
        }
    }
}

void TSystemsList::MigrateOldSystems()
{
    if (!UserIni) {
        WriteDebugLog(2, "MigrateOldSystems: no user settings file open");
        return;
    }
    TIniFile2& user = *UserIni;
    // The old settings had one protocol level and one receive-first switch for all systems, so
    // each migrated entry gets the same two values.
    const int protocolLevel = user.ReadInteger(kSetup, "FBB Protocol Level (2.x)", 4);
    const bool receiveFirst = user.ReadBool(kSetup, "FBB Receive First", false);

    int made = 0;
    // Reads [System1], [System2] and so on up to the first section without a "Name"; with 1 and 3
    // present, 3 is never reached. A name that cannot be a file name is skipped without ending the
    // search. The old sections stay in the user settings.
    for (int n = 1;; ++n) {
        const QByteArray section = "System" + QByteArray::number(n);
        const QByteArray name = AsciiUpperText(user.ReadString(section, "Name", {}));
        if (name.isEmpty())
            break;
        if (!IsSafeSystemName(name)) {
            WriteDebugLog(2, "MigrateOldSystems: system name " + MakePrintable(name) + " in [" + section +
                                 "] cannot name a file; skipped");
            continue;
        }
        ++made;
        const TSystemDefaults d = SystemDefaults(name, false);
        TSystemsEntry entry;
        entry.Name = name;
        SetNameDefaults(entry);
        entry.Callsign = AsciiUpperText(user.ReadString(section, "Callsign", {}));
        entry.IDString = user.ReadString(section, "IDstring", {});
        entry.Answerback = AsciiUpperText(user.ReadString(section, "Answerback", {}));
        entry.Selcall = AsciiUpperText(user.ReadString(section, "Selcall", {}));
        entry.ProtocolLevel = protocolLevel;
        entry.ProtocolReceiveFirst = receiveFirst;
        entry.Modes = AsciiUpperText(user.ReadString(section, "Modes", {}));
        // Copied before "Packet" may be added to Modes below, so a Ham system can use it without
        // having it among its default modes.
        entry.DefaultModes = entry.Modes;
        entry.BBSEnable = user.ReadBool(section, "BBSenable", true);
        entry.PostToSystem = user.ReadBool(section, "Post To System", false);
        entry.FSKAmplitude = user.ReadString(section, "FSK Amplitude", {});
        entry.PSKAmplitude = user.ReadString(section, "PSK Amplitude", {});
        entry.EmailGate = user.ReadString(section, "Email Gate", d.EmailGate);
        entry.UseStationAlias = user.ReadBool(section, "Use Station Alias", d.UseStationAlias);
        entry.RStamps = user.ReadBool(section, "RStamps", d.RStamps);
        entry.MonitorSave = user.ReadBool(section, "Monitor Save", d.MonitorSave);
        entry.AutoRegister = user.ReadBool(section, "Auto Register", d.AutoRegister);
        entry.DupCheckDays = user.ReadInteger(section, "Dup Check Days", d.DupCheckDays);
        // The newer key wins, then the older "RadioPasswordSupported", then the default for the
        // name. The password below is looked up the same way and ends up empty when neither key
        // exists.
        entry.SystemPasswordSupported = user.ReadBool(
            section, "SystemPasswordSupported", user.ReadBool(section, "RadioPasswordSupported", d.PasswordAllowed));
        entry.SystemPassword =
            user.ReadString(section, "SystemPassword", user.ReadString(section, "RadioPassword", {}));
        entry.UseTelnetPassword = user.ReadBool(section, "UseTelnetPassword", d.UseTelnetPassword);
        entry.TelnetPassword = user.ReadString(section, "TelnetPassword", d.TelnetPassword);
        entry.Domains = d.Domains;
        // Position 0 means the list does not hold the item.
        if (SystemsListIs(name, "Ham") && ListItemPosition(QByteArrayLiteral("Packet"), entry.Modes, QByteArrayLiteral(",")) == 0)
            AppendItem(entry.Modes, QByteArrayLiteral("Packet"), QByteArrayLiteral(","));
        entry.Modules = 0;
        // Opened before SaveToIni so that the settings and the frequency lists written afterwards
        // go to the same file.
        entry.SystemIni = std::make_unique<TIniFile2>(UserRootPath + "System." + name + ".ini");
        entry.SaveToIni();

        QByteArrayList lines;
        // The key "Frequency List" names the section that holds this system's frequencies; without
        // it the shared [Frequency List] is copied. The setup section below has no such shared
        // fallback.
        user.ReadSectionValues(user.ReadString(section, "Frequency List", kFrequencyList), lines);
        for (const QByteArray& line : lines)
            entry.SystemIni->WriteString(kFrequencyList, KeyOf(line), SystemsListValueOf(line));
        const QByteArray setupSection = user.ReadString(section, "Frequency List Setup", {});
        if (!setupSection.isEmpty()) {
            user.ReadSectionValues(setupSection, lines);
            for (const QByteArray& line : lines)
                entry.SystemIni->WriteString(kSystemsListFrequencySetup, KeyOf(line), SystemsListValueOf(line));
        }
        WriteDebugLog(1, "Old settings of system " + name + " moved to " + entry.SystemIni->FileName());
    }

    // Settings from before the numbered sections. The second test keeps this branch from running
    // when [System1] exists but its name was turned down above.
    if (made == 0 && user.ReadString(QByteArrayLiteral("System1"), "Name", {}).isEmpty()) {
        QByteArray callsign = user.ReadString(kSetup, "MyCallsign", {});
        if (callsign.isEmpty())
            callsign = user.ReadString(kSetup, "MyHamCall", {});
        if (!callsign.isEmpty()) {
            TSystemsEntry entry;
            QByteArray modes, defaultModes, idString, answerback, selcall, gate = "Email";
            quint8 types = 0;
            bool stamps = false, postToSystem = false;
            int dupDays = 14;
            // The network is guessed in this order: a coast station key in [Frequency List] means
            // Tidewick, else a valid ham callsign means Ham. If neither holds, the values set
            // above stay: gate "Email", no address types and 14 days.
            if (!user.ReadString(kFrequencyList, TidewickCoastStationKey, {}).isEmpty()) {
                entry.Name = "TIDEWICK";
                modes = "Pactor,Robust";
                defaultModes = "Pactor";
                gate = "Email";
                types = kSystemAddressEmail;
                stamps = false;
                postToSystem = true;
                dupDays = 3;
            } else if (IsValidHamCallsign(callsign)) {
                entry.Name = "HAM";
                modes = "Pactor,Robust,Amtor,GTor,Clover";
                defaultModes = "Pactor1,Pactor2";
                idString = user.ReadString(kSetup, "MyHamID", {});
                answerback = user.ReadString(kSetup, "AmtorAAB", {});
                gate = "Veruv";
                types = kSystemAddressEmail | kSystemAddressRadio | kSystemAddressBulletin | kSystemAddressNts;
                selcall = user.ReadString(kSetup, "AmtorSelcall", MakeSelcall(callsign));
                stamps = true;
                postToSystem = false;
                dupDays = 30;
            }
            // Without a known network the name stays empty and the file is "System..ini".
            SetNameDefaults(entry);
            // These follow SetNameDefaults because it also sets the modes, the gate, the address
            // types, the stamps and the days; in the other order the values chosen above would be
            // lost.
            entry.Callsign = callsign;
            entry.Modes = modes;
            entry.DefaultModes = defaultModes;
            entry.EmailGate = gate;
            entry.AddressTypes = types;
            entry.RStamps = stamps;
            entry.PostToSystem = postToSystem;
            entry.DupCheckDays = dupDays;
            entry.BBSEnable = true;
            entry.IDString = idString;
            entry.Answerback = answerback;
            entry.Selcall = selcall;
            // No file was opened for this entry; SaveToIni opens "System.<Name>.ini" itself, and
            // the log line below needs it.
            entry.SaveToIni();
            WriteDebugLog(1, "Old single-system settings moved to " + entry.SystemIni->FileName());
        }
    }

    // Reads back the files just written, so that station lines can be matched to the new systems.
    // The entries above are gone by now and flushed their files when destroyed. With noDefaults
    // set, the load leaves [Stations] alone, which is read next.
    TSystemsList temporary;
    temporary.LoadFromFolder(true);
    if (temporary.Count() == 0)
        return;
    QByteArrayList lines;
    user.ReadSectionValues(kStations, lines);
    if (lines.isEmpty())
        return;
    if (!StationsIni)
        StationsIni = new TIniFile2(UserRootPath + StationsSettingsFileName);
    for (const QByteArray& line : lines) {
        const QByteArray key = KeyOf(line);
        QByteArray systemText;
        // "Last Ham Station" loses its first 5 characters and gives "Ham". "Last System" leaves
        // "System" without a blank after it, so it names no system and is not moved. In other keys
        // the first word is the system.
        if (key.startsWith("Last")) {
            const QByteArray rest = key.mid(5);
            const qsizetype blank = rest.indexOf(' ');
            if (blank >= 0)
                systemText = rest.left(blank);
        } else {
            systemText = FirstWord(key);
        }
        if (systemText.isEmpty())
            continue;
        // The list is not empty here, so an unknown system text ends at Ham or at the front entry.
        // An entry without a name cannot name a section in the stations file, and its lines are
        // left out.
        const QByteArray target = temporary.SystemForName(systemText)->Name;
        if (!target.isEmpty())
            StationsIni->WriteString(target, key, SystemsListValueOf(line));
    }
}

// --- User lists ---

QByteArray TSystemsList::UserListFileName(const TSystemsEntry& entry)
{
    if (!entry.SystemIni)
        return {};
    const QByteArray defaultName = "Userlist." + entry.Name + ".txt";
    const QByteArray stored = entry.SystemIni->ReadString(kUserList, "Filename", defaultName);
    // The name may come from a system update: it never leaves the per-user root.
    QByteArray name = stored;
    // Backslashes are turned first so that ExtractNamePart also cuts paths written the Windows
    // way: "..\lists\a.txt" becomes "a.txt".
    name.replace('\\', '/');
    name = ExtractNamePart(name);
    if (name != stored)
        WriteDebugLog(2, "User list file name " + MakePrintable(stored) + " of " + entry.Name +
                             " reduced to " + MakePrintable(name));
    // These names survive the cut but stand for a folder or nothing at all, so the default name
    // takes their place.
    if (name.isEmpty() || name == "." || name == "..")
        name = defaultName;
    return UserRootPath + name;
}

bool TSystemsList::IsUserListReadOnly(const TSystemsEntry& entry)
{
    if (!entry.SystemIni)
        return true;
    const QByteArray defaultName = "Userlist." + entry.Name + ".txt";
    const QByteArray name = entry.SystemIni->ReadString(kUserList, "Filename", defaultName);
    // A list under the default name may be written, one under another name may not, unless
    // "Userlist Readonly" says otherwise. An entry without a settings file counts as read-only.
    return entry.SystemIni->ReadBool(kUserList, "Userlist Readonly", !TextEquals(name, defaultName));
}

QByteArray TSystemsList::UserListFields(TSystemsEntry& entry)
{
    // Once set, the entry's own copy is used and the settings file is not read again. This also
    // holds for Tidewick, whose fixed fields give way to a column line found by LoadUserList.
    if (!entry.UserListFields.isEmpty())
        return entry.UserListFields;
    if (SystemsListIs(entry.Name, "Tidewick"))
        entry.UserListFields = TidewickUserListFields;
    else if (entry.SystemIni)
        entry.UserListFields = entry.SystemIni->ReadString(kUserList, "Userlist Fields", DefaultUserListFields);
    return entry.UserListFields;
}

void TSystemsList::SetUserListFields(TSystemsEntry& entry, const QByteArray& fields)
{
    entry.UserListFields = fields;
    if (entry.SystemIni)
        entry.SystemIni->WriteString(kUserList, "Userlist Fields", fields);
}

bool TSystemsList::LoadUserList(TSystemsEntry& entry, QByteArrayList* list, bool addOwnCallsign)
{
    if (!list || !entry.SystemIni)
        return false;
    // On failure the caller's list comes back empty, and the own callsign is not added either.
    if (!ReadUserListLines(entry, list))
        return false;
    // A column line describes the file better than the stored setting, so it replaces the field
    // list in the entry and in the settings file, and is not passed on as a station.
    if (!list->isEmpty() && IsUserListColumnLine(list->front())) {
        SetUserListFields(entry, list->front());
        list->removeFirst();
    }
    // Runs from the end so that a removal does not shift the rows still to be checked.
    for (qsizetype i = list->size() - 1; i >= 0; --i)
        if (!IsValidStationCallsign(GetCsvField(list->at(i), 1)))
            list->removeAt(i);
    if (addOwnCallsign && !entry.Callsign.isEmpty() && !ListHasCallsign(entry, entry.Callsign, *list))
        list->append(entry.Callsign);
    return true;
}

bool TSystemsList::ReadUserListLines(const TSystemsEntry& entry, QByteArrayList* lines)
{
    lines->clear();
    if (ReadFileToStrings(UserListFileName(entry), lines))
        return true;
    // A failed read may have left some lines behind; callers rely on an empty list.
    lines->clear();
    return false;
}

bool TSystemsList::IsUserListColumnLine(const QByteArray& line)
{
    return TextEquals(line.left(8), QByteArrayLiteral("Callsign"));
}

bool TSystemsList::ListHasCallsign(const TSystemsEntry&, const QByteArray& callsign, const QByteArrayList& list)
{
    for (const QByteArray& line : list)
        if (TextEquals(GetCsvField(line, 1), callsign))
            return true;
    return false;
}

// Replaces the whole file, so the list has to hold the rows that should stay. False stands for a
// read-only list as well as for a failed write.
bool TSystemsList::SaveUserList(const TSystemsEntry& entry, const QByteArrayList& list)
{
    if (IsUserListReadOnly(entry))
        return false;
    return WriteStringsToFile(UserListFileName(entry), list, EncryptFiles);
}

QByteArray TSystemsList::GetUserListValue(TSystemsEntry& entry, const QByteArray& callsign, const QByteArray& column)
{
    const int index = IndexOfCsvField(UserListFields(entry), column);
    // Fields count from 1, so 0 or less means the column is unknown.
    if (index <= 0)
        return {};
    QByteArrayList list;
    LoadUserList(entry, &list, false);
    // The first row with the callsign decides. When the load fails the list is empty and so is the
    // answer.
    for (const QByteArray& line : list)
        if (TextEquals(GetCsvField(line, 1), callsign))
            return GetCsvField(line, index);
    return {};
}

void TSystemsList::SetUserListValue(TSystemsEntry& entry, const QByteArray& callsign, const QByteArray& column,
                                    const QByteArray& value)
{
    const int index = IndexOfCsvField(UserListFields(entry), column);
    if (index <= 0)
        return;
    if (!entry.SystemIni)
        return;
    // The file is written back as it is, with its column line and the rows the load passes over.
    QByteArrayList lines;
    if (!ReadUserListLines(entry, &lines)) {
        // A list that does not exist yet is no error and stays out of the log; one that exists but
        // cannot be read is reported.
        if (StoredFileExists(UserListFileName(entry)))
            WriteDebugLog(2, "User list of " + entry.Name + " unreadable: " + column + " of " + callsign + " not set");
        return;
    }
    const bool columnLine = !lines.isEmpty() && IsUserListColumnLine(lines.front());
    for (qsizetype i = columnLine ? 1 : 0; i < lines.size(); ++i) {
        const QByteArray first = GetCsvField(lines.at(i), 1);
        // Rows whose first field is no valid callsign are passed over, as LoadUserList drops them
        // too. Only the first match is changed, and an unknown callsign adds no row.
        if (IsValidStationCallsign(first) && TextEquals(first, callsign)) {
            SetCsvField(value, lines[i], index);
            if (!SaveUserList(entry, lines))
                WriteDebugLog(2, "User list of " + entry.Name + " not saved (read-only or write failed)");
            return;
        }
    }
}

// --- Frequency lists ---

QByteArray TSystemsList::ExpandFrequencyList(const TSystemsEntry& entry, const QByteArray& name,
                                             TDecoderModes modemModes, bool keepUnavailable, bool& isScanList)
{
    // "SCAN" and "STANDBY" name the entry's own scan lists, and isScanList is set only when that
    // list holds something. Any other name is a key of [Frequency List]; an unknown one gives an
    // empty result.
    QByteArray source;
    isScanList = false;
    if (SystemsListIs(name, "SCAN")) {
        source = SystemsEntryField(&entry, &TSystemsEntry::ScanList);
        isScanList = !source.isEmpty();
    } else if (SystemsListIs(name, "STANDBY")) {
        source = SystemsEntryField(&entry, &TSystemsEntry::StandbyScanList);
        isScanList = !source.isEmpty();
    } else if (entry.SystemIni) {
        source = entry.SystemIni->ReadString(kFrequencyList, name, {});
    }
    const bool pactor2 = HasDecoderMode(modemModes, dmPactor2);
    const bool pactor3 = HasDecoderMode(modemModes, dmPactor3);

    // Entries with the delimiter that followed each.
    QByteArrayList entries;
    // Runs parallel to entries: "a,b;c" gives three entries and ',', ';' and a zero byte that
    // marks the end and is never written out.
    QByteArray delimiters;
    {
        QByteArray current;
        for (char c : source) {
            if (c == ',' || c == ';') {
                entries.append(current);
                delimiters.append(c);
                current.clear();
            } else {
                current.append(c);
            }
        }
        entries.append(current);
        delimiters.append('\0');
    }

    auto endsWith = [](const QByteArray& text, const char* ending) {
        const QByteArray e(ending);
        return text.size() >= e.size() && TextEquals(text.right(e.size()), e);
    };
    // Parentheses mark a frequency the modem cannot use: the base "7100" becomes "7100(p3)" with
    // Pactor 3 and "(7100)(p3)" without it.
    auto pactor3Entry = [&](const QByteArray& base) {
        return pactor3 ? base + "(p3)" : "(" + base + ")(p3)";
    };

    QByteArray joined;
    bool first = true;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QByteArray item = entries[i];
        while (!item.isEmpty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove(0, 1);
        if (item.isEmpty())
            continue;
        item = ReformatLeadingNumber(item, 1);
        // The ending tells the mode. A quote mark asks for Pactor 2; without it the entry is put
        // in parentheses or, unless keepUnavailable is set, dropped. The forms with a blank, "
        // (P3)" and " #", are tested before "(P3)" and "#", since they end in the same characters;
        // they get "(p3)" whatever the modem can do.
        if (item.endsWith('"')) {
            item.chop(1);
            if (!pactor2)
                item = keepUnavailable ? "(" + item + ")" : QByteArray();
        } else if (endsWith(item, " (P3)")) {
            item = item.left(item.size() - 5) + "(p3)";
        } else if (endsWith(item, "(P3)")) {
            item = pactor3Entry(item.left(item.size() - 4));
        } else if (endsWith(item, " #")) {
            item = item.left(item.size() - 2) + "(p3)";
        } else if (item.endsWith('#')) {
            item = pactor3Entry(item.left(item.size() - 1));
        } else {
            // Without a mode mark, everything from the first blank on is a remark and is cut off.
            const qsizetype blank = item.indexOf(' ');
            if (blank >= 0)
                item.truncate(blank);
        }
        if (item.isEmpty())
            continue;
        // Uses the delimiter that stood before this entry in the source, so "a,b;c" without b
        // becomes "a;c" and no delimiter is doubled.
        if (!first && i > 0)
            joined.append(delimiters[i - 1]);
        joined.append(item);
        first = false;
    }

    // Adjacent entries on one frequency: the unavailable one goes, else the first.
    QByteArrayList pieces;  // each with its trailing delimiter
    {
        QByteArray current;
        for (char c : joined) {
            current.append(c);
            if (c == ',' || c == ';') {
                pieces.append(current);
                current.clear();
            }
        }
        if (!current.isEmpty())
            pieces.append(current);
    }
    // The index stays put after a removal, so the survivor is compared with its new neighbour and
    // a run of several equal frequencies shrinks to one. Equal frequencies that are not adjacent
    // are both kept.
    qsizetype i = 0;
    while (i + 1 < pieces.size()) {
        if (ExtractNumberText(pieces[i]) == ExtractNumberText(pieces[i + 1])) {
            if (pieces[i + 1].startsWith('('))
                pieces.removeAt(i + 1);
            else
                pieces.removeAt(i);
        } else {
            ++i;
        }
    }
    // When the last piece was removed, the one before it still carries its delimiter: "a," and
    // "(a)" leave "a,", which is cut to "a".
    QByteArray result = pieces.join();
    if (result.endsWith(',') || result.endsWith(';'))
        result.chop(1);
    return result;
}

// --- System updates ---

bool TSystemsList::ApplySystemUpdateFile(const QByteArray& path, TSystemUpdateResult* result)
{
    // The checks run from the cheapest to the file comparison, and nothing is written before all
    // have passed. The name is checked before the target path is built from it.
    TSystemUpdate update;
    if (!StoredFileExists(path) || !ReadSystemUpdate(path, update)) {
        SetResult(result, TSystemUpdateResult::FileMissing);
        return false;
    }
    if (update.name.isEmpty()) {
        SetResult(result, TSystemUpdateResult::NoName);
        return false;
    }
    if (!IsSafeSystemName(update.name)) {
        WriteDebugLog(2, "System update " + path + " refused: system name " + MakePrintable(update.name) +
                             " cannot name a settings file");
        SetResult(result, TSystemUpdateResult::UnsafeName);
        return false;
    }
    if (NotYetEffective(update)) {
        SetResult(result, TSystemUpdateResult::NotYetEffective);
        return false;
    }
    if (update.refusedContent) {
        WriteDebugLog(2, "System update " + path + " refused: it holds " + update.refusal);
        SetResult(result, TSystemUpdateResult::RefusedContent);
        return false;
    }
    const QByteArray target = UserRootPath + "System." + update.name + ".ini";
    QByteArrayList targetLines;
    // A target that cannot be read, such as one that does not exist yet, counts as different and
    // the update goes on.
    if (ReadFileToStrings(target, &targetLines) &&
        TextEquals(JoinedLines(targetLines), JoinedLines(update.lines))) {
        SetResult(result, TSystemUpdateResult::SameText);
        return false;
    }

    // Has to come before the first write, so that a new settings file, which may hold passwords,
    // is readable by its owner only from the start.
    CreateOwnerOnlyFile(target);
    TIniFile2 ini(target);
    bool ok = WriteUpdateInto(update, ini);
    // Puts the changes on disk, because the lines are read back from the file right below.
    ini.UpdateFile();
    QByteArrayList lines;
    // The read stands first in the condition so that it runs even after a failed write, while ok
    // still keeps that failure.
    ok = ReadFileToStrings(target, &lines) && ok;
    lines.removeAll(QByteArray());
    // Written back without the empty lines, and only if everything before succeeded; a failed read
    // must not replace the file with an incomplete list.
    ok = ok && WriteStringsToFile(target, lines, false);
    if (!ok) {
        WriteDebugLog(2, "System update " + path + ": writing " + target + " failed");
        SetResult(result, TSystemUpdateResult::WriteFailed);
        return false;
    }
    WriteDebugLog(1, "System update " + path + " applied to " + target);
    SetResult(result, TSystemUpdateResult::Applied);
    return true;
}

// Writes into the settings object of a loaded system instead of a file found by path, so no file
// name is built from the update's name. Unlike ApplySystemUpdateFile, it creates no new system and
// does not test whether the text is already there.
bool TSystemsList::ApplySystemUpdateToSystemIni(const QByteArray& path, TSystemUpdateResult* result) const
{
    TSystemUpdate update;
    if (!StoredFileExists(path) || !ReadSystemUpdate(path, update)) {
        SetResult(result, TSystemUpdateResult::FileMissing);
        return false;
    }
    if (update.refusedContent) {
        WriteDebugLog(2, "System update " + path + " refused: it holds " + update.refusal);
        SetResult(result, TSystemUpdateResult::RefusedContent);
        return false;
    }
    if (update.name.isEmpty()) {
        SetResult(result, TSystemUpdateResult::NoName);
        return false;
    }
    if (NotYetEffective(update)) {
        SetResult(result, TSystemUpdateResult::NotYetEffective);
        return false;
    }
    // Null as the default tells a missing system from a found one. Only enabled systems are found,
    // and an update for "WL2K" may land in Ham's settings.
    TSystemsEntry* entry = FindByNameDef(update.name, nullptr);
    if (!entry || !entry->SystemIni) {
        SetResult(result, TSystemUpdateResult::NoSystem);
        return false;
    }
    // Only the settings file changes; the fields of the entry keep their old values until it is
    // read again.
    if (!WriteUpdateInto(update, *entry->SystemIni)) {
        WriteDebugLog(2, "System update " + path + ": writing " + entry->SystemIni->FileName() + " failed");
        SetResult(result, TSystemUpdateResult::WriteFailed);
        return false;
    }
    WriteDebugLog(1, "System update " + path + " applied to " + entry->SystemIni->FileName());
    SetResult(result, TSystemUpdateResult::Applied);
    return true;
}
