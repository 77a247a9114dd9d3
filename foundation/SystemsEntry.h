#pragma once
// TSystemsEntry: one system (network) the station works with, read from its settings file in the
// per-user root ("System.<name>.ini", "Client.<name>.ini" or "Server.<name>.ini") and its security
// file ("Security.<name>.ini", or "null.ini" when there is none). Most defaults depend on the
// system's name, so a fresh file for a known network needs no keys; the file holds what differs.
//
// SaveToIni rewrites only the [Settings] keys the entry owns; keys set by hand or by a system
// update stay. The settings and security files hold passwords: they are kept owner-only and
// nothing here writes a password to the debug log.
//
// Thread use: entries are read and written on the main thread (the options window edits copies).

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class TIniFile2;

// Address type bits of a system.
enum : quint8 {
    kSystemAddressEmail = 2,
    kSystemAddressRadio = 4,
    kSystemAddressBulletin = 16,
    kSystemAddressNts = 32,
};

inline constexpr char SystemSettingsSection[] = "Settings";
inline constexpr char SystemFrequencySetupSection[] = "Frequency Setup";
inline constexpr char SystemPasswordsSection[] = "Passwords";
inline constexpr char SystemStationsSection[] = "Stations";
inline constexpr char NullSecurityFileName[] = "null.ini";
// Mail domains of the two networks that have one by default.
inline constexpr char Wl2kMailDomain[] = "winlink.org";
inline constexpr char TidewickMailDomain[] = "tidewick.net";
// The WL2K network's telnet servers take this login password unless told otherwise.
inline constexpr char Wl2kDefaultTelnetPassword[] = "QRVPORTAL";

// "Ham", "WL2K" or "Winlink", any case.
bool IsHamFamilyName(const QByteArray& name);

// The values a system gets for keys missing from its settings file.
struct TSystemDefaults
{
    bool SendCallerID = true;
    bool SendTrailingID = false;
    bool WL2KSystem = false;
    bool SimpleOptions = false;
    bool UseStationAlias = false;
    bool AutoRegister = false;
    bool RStamps = false;
    bool FriendlyNameDisabled = false;
    bool BccHeaderDisabled = false;
    bool FromHeaderDisabled = false;
    bool MonitorSave = false;
    bool StationSettingsVisible = false;
    bool UserListVisible = false;
    bool PostToSystem = false;
    bool AllowProtocolChoice = true;
    bool CWIDPermitted = false;  // without counting "CWID enabled"
    int ProtocolLevel = 4;       // per-user [Setup] "FBB Protocol Level (2.x)"
    bool ProtocolReceiveFirst = false;  // per-user [Setup] "FBB Receive First"
    int DupCheckDays = 3;
    QByteArray Modes;
    QByteArray DefaultModes;
    QByteArray EmailGate;
    QByteArray AddressTypes;  // as text
    QByteArray Domains;
    bool PasswordAllowed = false;  // default of "SystemPasswordSupported"
    bool UseTelnetPassword = false;
    QByteArray TelnetPassword;
    bool SecureConnectionEnabled = false;
    int SecureConnectionLevel = 0;
    bool AutoScanStart = false;
    quint32 Modules = 5;  // systems that are not servers
};

// The defaults of a system by name; server marks a server system.
TSystemDefaults SystemDefaults(const QByteArray& name, bool server);

// The security file of a system: "Security.<name>.ini" in the per-user root; else its encrypted
// twin, decrypted into the plain file (the twin deleted only once that is written); else
// "null.ini". One object per file for the whole run.
std::shared_ptr<TIniFile2> OpenSecurityIni(const QByteArray& name);

class TSystemsEntry
{
public:
    TSystemsEntry();
    // Flushes the settings file and deletes "null.ini" (and its twin) in the per-user root.
    ~TSystemsEntry();
    TSystemsEntry(const TSystemsEntry&) = delete;
    TSystemsEntry& operator=(const TSystemsEntry&) = delete;

    // Frees SystemIni and empties every field; EmailGate "Email", DupCheckDays 14. SecurityIni stays.
    void Clear();
    // Fills the entry from UserRootPath + fileName (such as "System.Ham.ini") and the security
    // file of the system; moves an old [Stations] section to "Stations.ini".
    void ReadFromIni(const QByteArray& fileName, const QByteArray& name);
    // Writes the owned [Settings] keys that differ from their defaults (opening
    // "System.<Name>.ini" when the entry has no file) and the scan settings; clears Modified.
    // False when a key could not be written (the debug log says why).
    bool SaveToIni();
    // Copies the fields the options window edits (not SystemIni); SecurityIni is shared.
    void Assign(const TSystemsEntry& source);

    QByteArray UserListFields;
    bool Disabled = false;
    bool Deleted = false;
    std::unique_ptr<TIniFile2> SystemIni;
    std::shared_ptr<TIniFile2> SecurityIni;
    QByteArray Name;
    quint32 Modules = 0;
    QByteArray ProgramName;
    bool Server = false;
    QByteArray Callsign;
    QByteArray IDString;
    bool SendCallerID = false;
    bool SendTrailingID = false;
    bool WL2KSystem = false;
    bool SimpleOptions = false;
    QByteArray Selcall;
    QByteArray Answerback;
    bool UseStationAlias = false;
    QByteArray Domains;
    QByteArray FriendlyName;
    bool FriendlyNameDisabled = false;
    bool BccHeaderDisabled = false;
    bool FromHeaderDisabled = false;
    QByteArray Modes;
    QByteArray DefaultModes;
    bool CWIDPermitted = false;
    bool CWIDEnabled = false;
    qint32 ProtocolLevel = 0;
    bool AllowProtocolChoice = false;
    bool ProtocolReceiveFirst = false;
    bool SystemPasswordSupported = false;
    QByteArray SystemPassword;
    bool UseTelnetPassword = false;
    QByteArray TelnetPassword;
    bool MustCheckPassword = false;
    bool PasswordCheckAllowed = false;
    bool SecureConnectionSupported = false;
    bool SecureConnectionEnabled = false;
    qint32 SecureConnectionLevel = 0;
    bool SendQTH = false;
    bool AutoRegister = false;
    QByteArray EmailGate;
    quint8 AddressTypes = 0;
    bool BBSEnable = false;
    bool RStamps = false;
    bool PostToSystem = false;
    QByteArray ScanList;
    QByteArray StandbyScanList;
    bool AutoScanStart = false;
    qint32 CallTimeA = 0;
    qint32 CallTimeB = 0;
    QByteArray FSKAmplitude;
    QByteArray PSKAmplitude;
    bool MonitorSave = false;
    bool UserListVisible = false;
    bool StationSettingsVisible = false;
    qint32 DupCheckDays = 0;
    bool Modified = false;
};

// The password for the entry's own callsign in its [Passwords] section: "<callsign> Password",
// then with each digit as '#', then with each run of '#' as one '#'. Empty when none is found.
QByteArray GetOwnCallsignPassword(const TSystemsEntry& entry);

// "Email" 2, "Radio" 4, "Bulletin" 16, "NTS" 32 (any case), words cut at ';' and ','.
quint8 ParseAddressTypes(const QByteArray& text);
// The words of the set bits in that order, joined by ",".
QByteArray AddressTypesText(quint8 set);

// Makes a file that holds passwords readable and writable by its owner only. False when the
// permissions cannot be set (a missing file included).
bool RestrictFileToOwner(const QByteArray& fileName);
// Creates an empty owner-only file when none exists; true when the file exists afterwards.
bool CreateOwnerOnlyFile(const QByteArray& fileName);
