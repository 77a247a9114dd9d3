#pragma once
// TSystemsList: the configured systems in their fixed order (Tidewick, Ham, then the others by
// name), the lookups every subsystem asks, the loading of the system settings files (with the
// first-run migration of old single-file settings), the per-system user lists, the expansion of a
// frequency-list name into a channel list, and the system update files.
//
// Thread use: the program's list (SystemsList) is loaded on the main thread at start-up and read by
// link threads afterwards. Its entries are never freed while the program runs: a program list that
// is freed hands its entries to a retired store that lives until FreeRetiredSystemsEntries at the
// very end. Lookups, SystemsEntryField and AssignSystemsEntry take the one entries lock
// (SystemsEntriesLock), so a field read never meets a half-done Assign; read other threads' views of
// an entry through SystemsEntryField (it returns a copy). DefaultSystem, GatewaySystem and
// ModuleMask are atomics.

#include <QByteArray>
#include <QByteArrayList>
#include <QRecursiveMutex>

#include <atomic>
#include <memory>
#include <vector>

#include "DecoderModes.h"
#include "SystemsEntry.h"

// Module bits of a system (TSystemsEntry::Modules, ModuleMask).
enum : quint32 {
    kModuleTerminal = 1,
    kModuleMailClient = 2,
    kModuleMailServer = 4,
    kModulePacketClient = 8,
    kModulePacketServer = 16,
    kModuleTelnetClient = 32,
    kModuleTelnetServer = 64,
    kModulePositionReport = 128,
    kModuleSyncClient = 256,
    kModuleHFServer = 512,
    kModuleShadowMail = 1024,
    kModuleFax = 2048,
};
// The module bits a system that is not a server may allow (3263).
inline constexpr quint32 ClientModulesMask = 0xCBF;
// A server system's own module set when its file names none: terminal, mail client, mail server,
// packet server, gateway (telnet) server, file sync client and HF server, the windows a server
// station runs.
inline constexpr quint32 ServerSystemModules = kModuleTerminal | kModuleMailClient | kModuleMailServer |
                                                kModulePacketServer | kModuleTelnetServer | kModuleSyncClient |
                                                kModuleHFServer;

inline constexpr char UserListSection[] = "UserList";
inline constexpr char FrequencyListSection[] = "Frequency List";
inline constexpr char StationInfoSection[] = "Station Info";
inline constexpr char DefaultUserListFields[] = "Callsign,Alias,Password,Forwarding";
inline constexpr char TidewickUserListFields[] = "Callsign,Password,Name,Email,RadioPW,Registered,Expires";
// The old single-system settings recognise a Tidewick installation by a frequency list under the
// network's main coast station.
inline constexpr char TidewickCoastStationKey[] = "TWK";

// Why a system update was not applied.
enum class TSystemUpdateResult {
    Applied,
    FileMissing,
    NoName,          // neither [System] "Name" nor a "System.<name>..." file name
    UnsafeName,      // the name would lead outside the per-user root
    NotYetEffective, // the effective date has not passed
    SameText,        // the target already holds exactly this text
    RefusedContent,  // a [Settings] section or [System] keys other than Name, Modes and the date
    NoSystem,        // no enabled system of that name
    WriteFailed,
};
const char* SystemUpdateResultText(TSystemUpdateResult result);

class TSystemsList
{
public:
    TSystemsList();
    ~TSystemsList();
    TSystemsList(const TSystemsList&) = delete;
    TSystemsList& operator=(const TSystemsList&) = delete;

    // --- Lookups (names without regard to case; enabled = not Disabled) ---
    int Count() const;
    int EnabledCount() const;
    TSystemsEntry* Entry(int index) const;       // null at or beyond the count
    TSystemsEntry* EnabledEntry(int n) const;    // n-th enabled from 0; null when none
    int IndexOfEnabled(const QByteArray& name) const;  // -1 for an empty name or none
    // The enabled entry of that name; "WL2K"/"Winlink" fall back to the enabled "Ham"; else def.
    TSystemsEntry* FindByNameDef(const QByteArray& name, TSystemsEntry* defaultEntry) const;
    TSystemsEntry* FindByName(const QByteArray& name) const;  // default NoSystemEntry()
    // The text after its last '.' matched against each enabled entry's Name, Callsign and
    // [Frequency List] keys; the first match's name, else empty.
    QByteArray ResolveSystemName(const QByteArray& text) const;
    // ResolveSystemName's entry, else the enabled "Ham", else the first entry; def for an empty list.
    TSystemsEntry* SystemForNameDef(const QByteArray& text, TSystemsEntry* defaultEntry) const;
    TSystemsEntry* SystemForName(const QByteArray& text) const;
    bool HasSystem(const QByteArray& name) const;
    // The name of the one enabled server system; empty when there is none or more than one.
    QByteArray SingleServerName() const;
    // Upper-cased [Frequency Setup] "Selected" (else the [Frequency List] keys) of the entries of
    // that name (all for an empty name), joined by ","; the name itself when that is empty.
    QByteArray SelectedFrequencyLists(const QByteArray& name) const;
    // The posting dialog's choices; mailAccounts is the mail client's account names as a comma list.
    QByteArray PostingChoices(const QByteArray& mailAccounts) const;

    // --- Building ---
    void Add(std::unique_ptr<TSystemsEntry> entry);
    // Appends a copy (TSystemsEntry::Assign) of every entry of source.
    void AssignCopies(const TSystemsList& source);
    // Reads "Client.*.ini", "Server.*.ini" and "System.*.ini" of UserRootPath (migrating old
    // settings first when there is none and noDefaults is off), sorts, and updates the program-wide
    // values from the program's list.
    void LoadFromFolder(bool noDefaults);
    // Makes system settings files from the old per-user settings (System1..n, or the single-system
    // keys) and copies the per-user [Stations] into "Stations.ini".
    static void MigrateOldSystems();

    // --- User lists ---
    static QByteArray UserListFileName(const TSystemsEntry& entry);
    static bool IsUserListReadOnly(const TSystemsEntry& entry);
    static QByteArray UserListFields(TSystemsEntry& entry);
    static void SetUserListFields(TSystemsEntry& entry, const QByteArray& fields);
    static bool LoadUserList(TSystemsEntry& entry, QByteArrayList* list, bool addOwnCallsign);
    // The list file's lines as they stand (the column line and every row), to be written back whole.
    static bool ReadUserListLines(const TSystemsEntry& entry, QByteArrayList* lines);
    // The file's first line when it names the columns ("Callsign,...").
    static bool IsUserListColumnLine(const QByteArray& line);
    static bool ListHasCallsign(const TSystemsEntry& entry, const QByteArray& callsign, const QByteArrayList& list);
    static bool SaveUserList(const TSystemsEntry& entry, const QByteArrayList& list);
    static QByteArray GetUserListValue(TSystemsEntry& entry, const QByteArray& callsign, const QByteArray& column);
    static void SetUserListValue(TSystemsEntry& entry, const QByteArray& callsign, const QByteArray& column,
                                 const QByteArray& value);

    // --- Frequency lists ---
    // "SCAN", "STANDBY" or a [Frequency List] key expanded into a channel list. modemModes is the
    // modem's mode set (a driver's GetSupportedModes); only Pactor-2 and Pactor-3 matter.
    static QByteArray ExpandFrequencyList(const TSystemsEntry& entry, const QByteArray& name, TDecoderModes modemModes,
                                          bool keepUnavailable, bool& isScanList);

    // --- System updates ---
    // An update file found at start-up, into UserRootPath + "System.<name>.ini".
    static bool ApplySystemUpdateFile(const QByteArray& path, TSystemUpdateResult* result = nullptr);
    // An update carried by a message, into the settings file of this list's enabled system.
    bool ApplySystemUpdateToSystemIni(const QByteArray& path, TSystemUpdateResult* result = nullptr) const;

private:
    friend class ScopedSystemsList;
    friend void SetProgramSystemsList(TSystemsList* list);
    std::vector<std::unique_ptr<TSystemsEntry>> m_entries;
    bool m_retireEntries = false;  // was the program's list: entries outlive it
};

// --- Program-wide values ------------------------------------------------------------------------

// The program's list (null until start-up makes it).
extern TSystemsList* SystemsList;
// Makes the list the program's one (it will retire, not free, its entries) and resets
// DefaultSystem, GatewaySystem and ModuleMask.
void SetProgramSystemsList(TSystemsList* list);
// The placeholder returned when nothing fits; settings file "Bogus.ini". Lives to program end.
TSystemsEntry* NoSystemEntry();
extern std::atomic<TSystemsEntry*> DefaultSystem;
extern std::atomic<TSystemsEntry*> GatewaySystem;
extern std::atomic<quint32> ModuleMask;
// Frees the entries retired by freed program lists; only when no thread can hold one any more.
void FreeRetiredSystemsEntries();

// The lock of every entry's fields, held by lookups, SystemsEntryField and AssignSystemsEntry.
QRecursiveMutex& SystemsEntriesLock();

// A copy of one field, read under the entries lock: SystemsEntryField(entry, &TSystemsEntry::Callsign).
template <class T>
T SystemsEntryField(const TSystemsEntry* entry, T TSystemsEntry::*field)
{
    QMutexLocker lock(&SystemsEntriesLock());
    return entry->*field;
}
// TSystemsEntry::Assign under the entries lock (the options window writing back its copies).
void AssignSystemsEntry(TSystemsEntry& target, const TSystemsEntry& source);

// Points SystemsList at a new empty list for a scope (tests), with the program-wide values reset,
// and restores the previous list and values afterwards.
class ScopedSystemsList
{
public:
    ScopedSystemsList();
    ~ScopedSystemsList();
    ScopedSystemsList(const ScopedSystemsList&) = delete;
    ScopedSystemsList& operator=(const ScopedSystemsList&) = delete;
    TSystemsList& List() { return *m_list; }

private:
    std::unique_ptr<TSystemsList> m_list;
    TSystemsList* m_savedList;
    TSystemsEntry* m_savedDefault;
    TSystemsEntry* m_savedGateway;
    quint32 m_savedMask;
};
