/*
 * Loads the settings of one system from its ini file into a TSystemsEntry and writes them back.
 * SystemDefaults derives a set of defaults from the system's name and server flag; ReadFromIni
 * uses them for missing keys and SaveToIni leaves out most values that equal them, so both must
 * work from the same table. Each entry has its own SystemIni object, while security files are
 * opened through OpenSecurityIni and shared between entries. Files that hold passwords are created
 * for, or restricted to, their owner before they are used.
 */
#include "SystemsEntry.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>

#include <map>
#include <vector>

#include "Codepage.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "SettingsStores.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

const QByteArray kSettings = QByteArrayLiteral("Settings");
const QByteArray kFrequencySetup = QByteArrayLiteral("Frequency Setup");

bool Is(const QByteArray& name, const char* other)
{
    return TextEquals(name, QByteArray(other));
}

// A decrypted ini text: printable bytes and line ends only, each line a section, a comment or a
// key=value. A twin deciphered under another pass phrase fails this at once.
bool LooksLikeIniText(const QByteArray& text)
{
    // The cast matters where char is signed: bytes from 0x80 up, as in accented letters, would
    // otherwise count as control characters.
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && c != '\r' && c != '\n' && c != '\t')
            return false;
    }
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = TrimBlanks(rawLine);
        if (!line.isEmpty() && !line.startsWith('[') && !line.startsWith(';') && !line.contains('='))
            return false;
    }
    return true;
}

// Returns the plain text of an encrypted file. text is overwritten on the way, also when the
// result is false, so it may be used only after true.
bool DecryptTwin(const QByteArray& twinName, QByteArray& text)
{
    QFile file(AnsiToUnicode(twinName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    text = file.readAll();
    file.close();
    TCryptKey key;
    if (!CreateCryptKey(FilePassPhrase(), key, 1, 128))
        return false;
    const bool deciphered = DecryptString(text, key, 1, true);
    // The key is released before the result is looked at, so no return path after its creation
    // leaves it behind.
    ReleaseCryptKey(key);
    return deciphered && LooksLikeIniText(text);
}

// One object per security file for the whole run, shared by every entry and copy using it.
std::shared_ptr<TIniFile2> SharedSecurityIni(const QByteArray& fileName)
{
    // The map holds a reference of its own, so a file's object survives the last entry that used
    // it. Names are compared byte by byte: another spelling of the same path would get a second
    // object.
    static QMutex mutex;
    static std::map<QByteArray, std::shared_ptr<TIniFile2>> files;
    QMutexLocker lock(&mutex);
    std::shared_ptr<TIniFile2>& file = files[fileName];
    if (!file)
        file = std::make_shared<TIniFile2>(fileName);
    return file;
}

} // namespace

// A plain file wins over its encrypted twin. With the twin alone, it is deciphered into the plain
// file once and then deleted; later calls find the plain file. When no usable file results, the
// null security file is handed out, so callers get an object either way.
std::shared_ptr<TIniFile2> OpenSecurityIni(const QByteArray& name)
{
    const QByteArray plainName = UserRootPath + "Security." + name + ".ini";
    const QByteArray twinName = ToEncryptedFileName(plainName);
    if (!QFile::exists(AnsiToUnicode(plainName)) && twinName != plainName &&
        QFile::exists(AnsiToUnicode(twinName))) {
        QByteArray text;
        if (!DecryptTwin(twinName, text)) {
            WriteDebugLog(2, "Security file cannot be decrypted, kept unused: " + twinName);
        } else if (!CreateOwnerOnlyFile(plainName) || !WriteStringToFile(plainName, text, false)) {
            WriteDebugLog(2, "Security file could not be written, encrypted twin kept: " + plainName);
        } else {
            // Reached after the plain text has been written in full, which is why the twin may be
            // deleted from here on and not earlier.
            RestrictFileToOwner(plainName);
            if (!QFile::remove(AnsiToUnicode(twinName)))
                WriteDebugLog(2, "Could not delete decrypted security twin " + twinName);
        }
    }
    if (QFile::exists(AnsiToUnicode(plainName))) {
        // Also done for files that were there before, whose rights may be wider.
        RestrictFileToOwner(plainName);
        return SharedSecurityIni(plainName);
    }
    // Systems without a security file share this one object; the entries' destructor removes the
    // file behind it.
    return SharedSecurityIni(UserRootPath + NullSecurityFileName);
}

bool IsHamFamilyName(const QByteArray& name)
{
    return Is(name, "Ham") || Is(name, "WL2K") || Is(name, "Winlink");
}

// Settings equal to these values are mostly missing from the saved files. Changing a default here
// therefore also changes existing systems whose file lacks the key, and a key written earlier
// keeps its old value until the next save.
TSystemDefaults SystemDefaults(const QByteArray& name, bool server)
{
    const bool ham = IsHamFamilyName(name);
    const bool tidewick = Is(name, "Tidewick");
    const bool mars = Is(name, "MARS");
    const bool uscg = Is(name, "USCG");

    TSystemDefaults d;
    d.SendTrailingID = ham;
    d.WL2KSystem = ham || mars;
    d.SimpleOptions = tidewick || Is(name, "Thornval");
    d.UseStationAlias = tidewick;
    d.AutoRegister = d.RStamps = d.FriendlyNameDisabled = d.BccHeaderDisabled = d.FromHeaderDisabled = ham;
    d.MonitorSave = d.StationSettingsVisible = ham || mars;
    d.UserListVisible = server || ham || mars;
    d.PostToSystem = tidewick || Is(name, "WL2K") || Is(name, "Winlink") || mars;
    d.AllowProtocolChoice = !tidewick;
    d.CWIDPermitted = ham || (tidewick && server);
    // The user settings may not be open yet; the two protocol values then keep what
    // TSystemDefaults starts with.
    if (UserIni) {
        d.ProtocolLevel = UserIni->ReadInteger("Setup", "FBB Protocol Level (2.x)", 4);
        d.ProtocolReceiveFirst = UserIni->ReadBool("Setup", "FBB Receive First", false);
    }
    d.DupCheckDays = ham ? 14 : 3;

    if (tidewick) {
        // For this system the list is fixed: ReadFromIni takes Modes from here and ignores the
        // file's key.
        d.Modes = d.DefaultModes = "Pactor,Robust";
    } else if (ham) {
        d.Modes = "PACTOR,ROBUST,GTOR,CLOVER";
        d.DefaultModes = "PACTOR1,PACTOR2,ROBUST,GTOR,CLOVER";
    } else if (uscg) {
        d.Modes = d.DefaultModes = "SITOR";
    } else {
        d.Modes = d.DefaultModes = "Pactor";
    }

    // "Mobile" matches none of the three branches and keeps the gate TSystemDefaults starts with.
    if (tidewick)
        d.EmailGate = "Email";
    else if (Is(name, "Globe"))
        d.EmailGate = "INT";
    else if (!Is(name, "Mobile"))
        d.EmailGate = "Veruv";

    d.AddressTypes = ham ? "email,radio,bulletin,NTS" : tidewick ? "email" : "email,radio";
    d.Domains = ham ? Wl2kMailDomain : tidewick ? TidewickMailDomain : "";
    d.PasswordAllowed = tidewick || ham;
    d.UseTelnetPassword = ham;
    d.TelnetPassword = ham ? Wl2kDefaultTelnetPassword : "";
    d.SecureConnectionEnabled = tidewick;
    d.SecureConnectionLevel = tidewick ? 2 : 0;
    d.AutoScanStart = server;
    // The order of the tests decides: a server gets the server set whatever its name is, and the
    // name counts only for the others.
    d.Modules = server ? ServerSystemModules : ham ? 2239 : tidewick ? 3239 : mars ? 45 : 5;
    return d;
}

TSystemsEntry::TSystemsEntry()
{
    Clear();
}

TSystemsEntry::~TSystemsEntry()
{
    // Changes still held by the ini object are written out before it goes away with the entry.
    if (SystemIni)
        SystemIni->UpdateFile();
    // Without a root path the name below would be a bare file name, and the removal would act on
    // the current folder.
    if (UserRootPath.isEmpty())
        return;
    // Runs at the end of any entry, temporary ones included, so nothing kept in the null security
    // file can be relied on to last.
    const QByteArray nullName = UserRootPath + NullSecurityFileName;
    QFile::remove(AnsiToUnicode(nullName));
    QFile::remove(AnsiToUnicode(ToEncryptedFileName(nullName)));
}

// Brings the entry to its blank state, also from the constructor, when SystemIni is still null.
// SecurityIni is not touched here; ReadFromIni replaces it.
void TSystemsEntry::Clear()
{
    if (SystemIni)
        SystemIni->UpdateFile();
    // ReadFromIni opens a file only while this is null, so the reset is what lets the entry be
    // loaded from another file.
    SystemIni.reset();
    UserListFields.clear();
    Disabled = Deleted = false;
    Name.clear();
    Modules = 0;
    ProgramName.clear();
    Server = false;
    Callsign.clear();
    IDString.clear();
    SendCallerID = SendTrailingID = WL2KSystem = SimpleOptions = false;
    Selcall.clear();
    Answerback.clear();
    UseStationAlias = false;
    Domains.clear();
    FriendlyName.clear();
    FriendlyNameDisabled = BccHeaderDisabled = FromHeaderDisabled = false;
    Modes.clear();
    DefaultModes.clear();
    CWIDPermitted = CWIDEnabled = false;
    ProtocolLevel = 0;
    AllowProtocolChoice = ProtocolReceiveFirst = false;
    SystemPasswordSupported = false;
    SystemPassword.clear();
    UseTelnetPassword = false;
    TelnetPassword.clear();
    MustCheckPassword = PasswordCheckAllowed = false;
    SecureConnectionSupported = SecureConnectionEnabled = false;
    SecureConnectionLevel = 0;
    SendQTH = AutoRegister = false;
    EmailGate = "Email";
    AddressTypes = 0;
    BBSEnable = RStamps = PostToSystem = false;
    ScanList.clear();
    StandbyScanList.clear();
    AutoScanStart = false;
    CallTimeA = CallTimeB = 0;
    FSKAmplitude.clear();
    PSKAmplitude.clear();
    MonitorSave = UserListVisible = StationSettingsVisible = false;
    DupCheckDays = 14;
    Modified = false;
}

// fileName counts only when no ini object is open; an entry that was loaded before reads its old
// file again unless Clear came first. Name and Server are settled early because the defaults for
// nearly everything after them depend on both.
void TSystemsEntry::ReadFromIni(const QByteArray& fileName, const QByteArray& name)
{
    if (!SystemIni)
        SystemIni = std::make_unique<TIniFile2>(UserRootPath + fileName);
    // Done before reading because the file can contain passwords. A file that does not exist yet
    // is left to SaveToIni.
    if (QFile::exists(AnsiToUnicode(SystemIni->FileName())))
        RestrictFileToOwner(SystemIni->FileName());
    TIniFile2& ini = *SystemIni;
    const QByteArray& s = kSettings;
    Disabled = ini.ReadBool(s, "Disabled", false);
    Name = name;

    SecurityIni = OpenSecurityIni(name);
    ProgramName = UnicodeToAnsi(QCoreApplication::applicationName());

    const QByteArray serverPrefix = UserRootPath + "Server.";
    // A file called "Server.<something>.ini" in the user's root makes a server system by its name
    // alone. The length test keeps a shorter path from being compared.
    const bool serverFile = ini.FileName().size() >= serverPrefix.size() &&
                            TextEquals(ini.FileName().left(serverPrefix.size()), serverPrefix);
    Server = serverFile || ini.ReadBool(s, "Server", false);

    // Must follow the two assignments above: Server picks the module set, the automatic scan start
    // and, for some names, further defaults.
    const TSystemDefaults d = SystemDefaults(Name, Server);
    const bool ham = IsHamFamilyName(Name);
    // The systems list masks a client system's set; read here so that a save without the list keeps
    // it. A server system has its own set (the server windows unless its file names others).
    Modules = static_cast<quint32>(ini.ReadInteger(s, "Modules", static_cast<int>(d.Modules)));
    const bool tidewick = Is(Name, "Tidewick");

    Callsign = ini.ReadString(s, "Callsign", {});
    IDString = ini.ReadString(s, "IDString", {});
    Selcall = AsciiUpperText(ini.ReadString(s, "Selcall", {}));
    Answerback = AsciiUpperText(ini.ReadString(s, "Answerback", {}));
    // Read before the permission, whose default it widens: a file that enables the CW ID without
    // naming the permission counts as permitting it.
    CWIDEnabled = ini.ReadBool(s, "CWID enabled", false);
    CWIDPermitted = ini.ReadBool(s, "CWID Permitted", d.CWIDPermitted || CWIDEnabled);
    ProtocolLevel = ini.ReadInteger(s, "Protocol Level", d.ProtocolLevel);
    AllowProtocolChoice = ini.ReadBool(s, "Allow Protocol Choice", d.AllowProtocolChoice);
    ProtocolReceiveFirst = ini.ReadBool(s, "Protocol Receive First", d.ProtocolReceiveFirst);
    BBSEnable = ini.ReadBool(s, "BBSenable", true);
    FSKAmplitude = ini.ReadString(s, "FSK Amplitude", {});
    PSKAmplitude = ini.ReadString(s, "PSK Amplitude", {});
    ScanList = ini.ReadString(kFrequencySetup, "Scan List", {});
    StandbyScanList = ini.ReadString(kFrequencySetup, "Standby Scan List", {});
    AutoScanStart = ini.ReadBool(kFrequencySetup, "Auto Scan Start", d.AutoScanStart);
    CallTimeA = ini.ReadInteger(kFrequencySetup, "Call Time A", 0);
    CallTimeB = ini.ReadInteger(kFrequencySetup, "Call Time B", 0);
    // For the ham family the gate is fixed and a key in the file has no effect.
    EmailGate = ham ? d.EmailGate : ini.ReadString(s, "Email Gate", d.EmailGate);
    UseStationAlias = ini.ReadBool(s, "Use Station Alias", d.UseStationAlias);
    SimpleOptions = ini.ReadBool(s, "Simple Options", d.SimpleOptions);
    AutoRegister = ini.ReadBool(s, "Auto Register", d.AutoRegister);
    MonitorSave = ini.ReadBool(s, "Monitor Save", d.MonitorSave);
    PostToSystem = ini.ReadBool(s, "Post To System", d.PostToSystem);
    RStamps = ini.ReadBool(s, "RStamps", d.RStamps);
    DupCheckDays = ini.ReadInteger(s, "Dup Check Days", d.DupCheckDays);
    Domains = ini.ReadString(s, "Domains", d.Domains);
    FriendlyName = ini.ReadString(s, "Friendly Name", {});
    FriendlyNameDisabled = ini.ReadBool(s, "Friendly Name Disabled", d.FriendlyNameDisabled);
    BccHeaderDisabled = ini.ReadBool(s, "BCC Header Disabled", d.BccHeaderDisabled);
    FromHeaderDisabled = ini.ReadBool(s, "From Header Disabled", d.FromHeaderDisabled);
    Modes = tidewick ? d.Modes : ini.ReadString(s, "Modes", d.Modes);
    DefaultModes = ini.ReadString(s, "Default Modes", d.DefaultModes);
    AddressTypes = ParseAddressTypes(ini.ReadString(s, "Address Types", d.AddressTypes));
    // Three steps: the present key, then the older "PasswordAllowed", then the default for the
    // system. SaveToIni compares against the same older key.
    SystemPasswordSupported =
        ini.ReadBool(s, "SystemPasswordSupported", ini.ReadBool(s, "PasswordAllowed", d.PasswordAllowed));
    // Passwords are kept encrypted ("SystemPassword*"); a plain one of an older file is still read.
    SystemPassword = SystemPasswordSupported
                         ? ReadSecretSetting(ini, s, "SystemPassword", ini.ReadString(s, "LogonPassword", {}))
                         : QByteArray();
    UseTelnetPassword = ini.ReadBool(s, "UseTelnetPassword", d.UseTelnetPassword);
    TelnetPassword = ReadSecretSetting(ini, s, "TelnetPassword", d.TelnetPassword);
    MustCheckPassword = ini.ReadBool(s, "Must Check Password", false);
    // A starting value; the network rules further down take it away from certain systems.
    PasswordCheckAllowed = true;
    SecureConnectionSupported = tidewick;
    // Elsewhere the two keys are ignored even when the file has them, so a copied file cannot
    // switch the secure connection on.
    if (SecureConnectionSupported) {
        SecureConnectionEnabled = ini.ReadBool(s, "Secure Connection Enabled", d.SecureConnectionEnabled);
        SecureConnectionLevel = ini.ReadInteger(s, "Secure Connection Level", d.SecureConnectionLevel);
    } else {
        SecureConnectionEnabled = false;
        SecureConnectionLevel = 0;
    }
    SendQTH = ini.ReadBool(s, "Send QTH", true);
    UserListVisible = ini.ReadBool(s, "UserList Visible", d.UserListVisible);
    StationSettingsVisible = ini.ReadBool(s, "Station Settings Visible", d.StationSettingsVisible);
    SendCallerID = ini.ReadBool(s, "Send Caller ID", d.SendCallerID);
    SendTrailingID = ini.ReadBool(s, "Send Trailing ID", d.SendTrailingID);
    WL2KSystem = ini.ReadBool(s, "WL2K System", d.WL2KSystem);

    // Network rules.
    if (ham) {
        // These two modes belong to each ham family system, so they are appended when the file's
        // own list lacks them; position 0 means not in the list.
        for (const QByteArray& mode : {QByteArrayLiteral("GTor"), QByteArrayLiteral("Clover")})
            if (ListItemPosition(mode, Modes, QByteArrayLiteral(",")) == 0)
                AppendItem(Modes, mode, QByteArrayLiteral(","));
        PasswordCheckAllowed = false;
    }
    if (tidewick)
        PasswordCheckAllowed = false;
    if (Is(Name, "USCG")) {
        // Overrides what the file says, but comes after SystemPassword was read, so a password
        // loaded above stays in its field.
        SystemPasswordSupported = false;
        PasswordCheckAllowed = false;
    }
    // Has to stand after the rules above, since any of them may have withdrawn the permission. The
    // value read from the file counts only where checking is allowed.
    if (!PasswordCheckAllowed)
        MustCheckPassword = false;

    // Old station entries move to "Stations.ini".
    if (ini.SectionExists(SystemStationsSection)) {
        // Made on first need and then used by later entries too; nothing here deletes it.
        if (!StationsIni)
            StationsIni = new TIniFile2(UserRootPath + StationsSettingsFileName);
        // The whole section (a long list would pass the read limits) in one write.
        QByteArrayList lines;
        ini.ReadWholeSection(SystemStationsSection, lines);
        QList<TIniChange> changes;
        for (const QByteArray& line : lines) {
            const qsizetype eq = line.indexOf('=');
            // A line without "=" is kept as a key with an empty value.
            const QByteArray key = eq < 0 ? line : line.left(eq);
            const QByteArray value = eq < 0 ? QByteArray() : line.mid(eq + 1);
            // Keys that begin with "Last" and two spaces, and values that begin with a comma, are
            // not carried over. They disappear with the old section once the move succeeds.
            if (TextEquals(key.left(6), QByteArrayLiteral("Last  ")) || value.startsWith(','))
                continue;
            // The system's name becomes the section in the stations file, so the entries of
            // different systems stay apart.
            changes.append({Name, key, value});
        }
        // The old section is erased only after the write succeeded. On failure it stays, and the
        // move is tried again at the next load. An entry without a name has no section to move to.
        if (!Name.isEmpty() && StationsIni->WriteChanges(changes))
            ini.EraseSection(SystemStationsSection);
        else
            WriteDebugLog(2, "Station entries of " + Name + " could not all be moved to " +
                                 StationsSettingsFileName + "; [Stations] kept in " + ini.FileName());
    }
}

// Works in three steps: list the owned keys with their values, remove the ones present in the
// file, then write those that are needed. A setting that went back to its default thus loses its
// key instead of keeping the old value. The scan and call time settings are in another section and
// are handled separately at the end.
bool TSystemsEntry::SaveToIni()
{
    // An entry that was never loaded gets its file name from Name, which must be set by then.
    if (!SystemIni)
        SystemIni = std::make_unique<TIniFile2>(UserRootPath + "System." + Name + ".ini");
    TIniFile2& ini = *SystemIni;
    // Created owner-only before the first key goes in; later writes keep the mode.
    CreateOwnerOnlyFile(ini.FileName());
    const QByteArray& s = kSettings;
    const QByteArray serverPrefix = UserRootPath + "Server.";
    const bool serverFile = ini.FileName().size() >= serverPrefix.size() &&
                            TextEquals(ini.FileName().left(serverPrefix.size()), serverPrefix);
    // Uses the current Name and Server, as the next load will, so a key left out now reads back as
    // the same value.
    const TSystemDefaults d = SystemDefaults(Name, Server);

    // Every [Settings] key the entry owns, in the order it is written, with whether it is written
    // now. The owned keys are removed first; every other key of the section stays as it is.
    struct OwnedKey { const char* key; bool write; QByteArray value; };
    std::vector<OwnedKey> keys;
    // The key is recorded even when the condition is false; that is how an outdated key gets
    // removed. Putting an if around such a call instead would leave the old key in the file.
    auto writeTextIf = [&](bool condition, const char* key, const QByteArray& value) {
        keys.push_back({key, condition, value});
    };
    auto writeBoolIf = [&](bool condition, const char* key, bool value) {
        keys.push_back({key, condition, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0")});
    };
    auto writeIntIf = [&](bool condition, const char* key, int value) {
        keys.push_back({key, condition, QByteArray::number(value)});
    };

    writeBoolIf(Disabled, "Disabled", true);
    // A file whose name already marks a server needs no key for it.
    writeBoolIf(Server && !serverFile, "Server", true);
    // Written even when empty, unlike the other texts.
    writeTextIf(true, "Callsign", Callsign);
    writeTextIf(!IDString.isEmpty(), "IDString", IDString);
    // The pattern for settings with a default: they are written when they differ from it. A ham
    // system with DupCheckDays 14 gets no key, while one with 3 gets "Dup Check Days=3".
    writeBoolIf(WL2KSystem != d.WL2KSystem, "WL2K System", WL2KSystem);
    writeTextIf(!Answerback.isEmpty(), "Answerback", Answerback);
    writeTextIf(!Selcall.isEmpty(), "Selcall", Selcall);
    writeIntIf(Modules != d.Modules, "Modules", static_cast<int>(Modules));

    writeTextIf(Domains != d.Domains, "Domains", Domains);
    writeTextIf(!FriendlyName.isEmpty(), "Friendly Name", FriendlyName);
    writeBoolIf(FriendlyNameDisabled != d.FriendlyNameDisabled, "Friendly Name Disabled", FriendlyNameDisabled);
    writeBoolIf(BccHeaderDisabled != d.BccHeaderDisabled, "BCC Header Disabled", BccHeaderDisabled);
    writeBoolIf(FromHeaderDisabled != d.FromHeaderDisabled, "From Header Disabled", FromHeaderDisabled);
    writeTextIf(Modes != d.Modes, "Modes", Modes);
    writeTextIf(DefaultModes != d.DefaultModes, "Default Modes", DefaultModes);
    writeIntIf(ProtocolLevel != d.ProtocolLevel, "Protocol Level", ProtocolLevel);
    writeBoolIf(AllowProtocolChoice != d.AllowProtocolChoice, "Allow Protocol Choice", AllowProtocolChoice);
    writeBoolIf(ProtocolReceiveFirst != d.ProtocolReceiveFirst, "Protocol Receive First", ProtocolReceiveFirst);
    // The comparison must use the same fallback as ReadFromIni. If an old file has
    // PasswordAllowed=1 and the setting is now off, "0" has to be written even where the system's
    // default is off, or the next load would turn it on again.
    const bool passwordDefault = ini.ReadBool(s, "PasswordAllowed", d.PasswordAllowed);
    writeBoolIf(SystemPasswordSupported != passwordDefault, "SystemPasswordSupported", SystemPasswordSupported);

    // Passwords go encrypted under the starred key; a plain one of an older file is removed.
    writeTextIf(false, "SystemPassword", {});
    // The old plain password is given up only when an encrypted one takes its place in this save;
    // otherwise it stays in the file.
    if (SystemPasswordSupported && !SystemPassword.isEmpty())
        writeTextIf(false, "LogonPassword", {});
    writeTextIf(SystemPasswordSupported && !SystemPassword.isEmpty(), "SystemPassword*",
                SecretSettingValue(SystemPassword));
    writeBoolIf(UseTelnetPassword != d.UseTelnetPassword, "UseTelnetPassword", UseTelnetPassword);
    writeTextIf(false, "TelnetPassword", {});
    // A password equal to the default is not stored, so it follows the default if that changes.
    writeTextIf(TelnetPassword != d.TelnetPassword, "TelnetPassword*", SecretSettingValue(TelnetPassword));
    writeBoolIf(MustCheckPassword, "Must Check Password", true);
    writeBoolIf(SecureConnectionEnabled != d.SecureConnectionEnabled, "Secure Connection Enabled",
                SecureConnectionEnabled);
    writeIntIf(SecureConnectionLevel != d.SecureConnectionLevel, "Secure Connection Level", SecureConnectionLevel);

    writeBoolIf(!BBSEnable, "BBSenable", false);
    writeBoolIf(PostToSystem != d.PostToSystem, "Post To System", PostToSystem);
    writeTextIf(!FSKAmplitude.isEmpty(), "FSK Amplitude", FSKAmplitude);
    writeTextIf(!PSKAmplitude.isEmpty(), "PSK Amplitude", PSKAmplitude);
    writeBoolIf(CWIDEnabled, "CWID enabled", true);
    writeBoolIf(CWIDPermitted != d.CWIDPermitted, "CWID Permitted", CWIDPermitted);

    writeTextIf(EmailGate != d.EmailGate, "Email Gate", EmailGate);
    writeBoolIf(UseStationAlias != d.UseStationAlias, "Use Station Alias", UseStationAlias);
    writeBoolIf(SimpleOptions != d.SimpleOptions, "Simple Options", SimpleOptions);
    writeBoolIf(MonitorSave != d.MonitorSave, "Monitor Save", MonitorSave);
    writeBoolIf(AutoRegister != d.AutoRegister, "Auto Register", AutoRegister);
    writeBoolIf(RStamps != d.RStamps, "RStamps", RStamps);
    writeIntIf(DupCheckDays != d.DupCheckDays, "Dup Check Days", DupCheckDays);
    // Compared as sets, not as texts: "radio,email" and "Email,Radio" mean the same and need no
    // key.
    writeTextIf(AddressTypes != ParseAddressTypes(d.AddressTypes), "Address Types", AddressTypesText(AddressTypes));

    bool ok = true;
    // The removals run through the whole list before the first write. With &= a failure is
    // remembered while the remaining keys are still tried.
    for (const OwnedKey& owned : keys)
        if (ini.ValueExists(s, owned.key))
            ok &= ini.RemoveKey(s, owned.key);
    for (const OwnedKey& owned : keys)
        if (owned.write)
            ok &= ini.WriteString(s, owned.key, owned.value);

    if (!ScanList.isEmpty()) {
        ok &= ini.WriteString(kFrequencySetup, "Scan List", ScanList);
        ok &= ini.WriteBool(kFrequencySetup, "Auto Scan Start", AutoScanStart);
        // The interval and the delay are not fields of the entry. They get a starting value when
        // missing or 0, and a value the user has set is left alone.
        if (ini.ReadInteger(kFrequencySetup, "Scan Interval", 0) == 0)
            ok &= ini.WriteInteger(kFrequencySetup, "Scan Interval", 2);
        if (ini.ReadInteger(kFrequencySetup, "Scan Delay", 0) == 0)
            ok &= ini.WriteInteger(kFrequencySetup, "Scan Delay", 10);
    }
    if (CallTimeA != 0)
        ok &= ini.WriteInteger(kFrequencySetup, "Call Time A", CallTimeA);
    if (CallTimeB != 0)
        ok &= ini.WriteInteger(kFrequencySetup, "Call Time B", CallTimeB);

    // Needed for files that existed before this save: CreateOwnerOnlyFile leaves their rights
    // unchanged.
    RestrictFileToOwner(ini.FileName());
    Modified = false;
    return ok;
}

// Copies settings between entries, not the open file. SystemIni has a single owner and stays with
// the source; the target goes on with its own, or SaveToIni opens one from the copied Name.
void TSystemsEntry::Assign(const TSystemsEntry& source)
{
    Disabled = source.Disabled;
    Name = source.Name;
    // Both entries then refer to the same security object, so a change made through one is seen by
    // the other.
    SecurityIni = source.SecurityIni;
    Server = source.Server;
    Callsign = source.Callsign;
    IDString = source.IDString;
    Answerback = source.Answerback;
    Selcall = source.Selcall;
    Domains = source.Domains;
    FriendlyName = source.FriendlyName;
    FriendlyNameDisabled = source.FriendlyNameDisabled;
    FromHeaderDisabled = source.FromHeaderDisabled;
    BccHeaderDisabled = source.BccHeaderDisabled;
    Modes = source.Modes;
    DefaultModes = source.DefaultModes;
    ProtocolLevel = source.ProtocolLevel;
    AllowProtocolChoice = source.AllowProtocolChoice;
    ProtocolReceiveFirst = source.ProtocolReceiveFirst;
    SystemPasswordSupported = source.SystemPasswordSupported;
    SystemPassword = source.SystemPassword;
    MustCheckPassword = source.MustCheckPassword;
    PasswordCheckAllowed = source.PasswordCheckAllowed;
    SecureConnectionSupported = source.SecureConnectionSupported;
    SecureConnectionEnabled = source.SecureConnectionEnabled;
    SecureConnectionLevel = source.SecureConnectionLevel;
    UseTelnetPassword = source.UseTelnetPassword;
    TelnetPassword = source.TelnetPassword;
    AutoRegister = source.AutoRegister;
    EmailGate = source.EmailGate;
    UseStationAlias = source.UseStationAlias;
    BBSEnable = source.BBSEnable;
    RStamps = source.RStamps;
    DupCheckDays = source.DupCheckDays;
    PostToSystem = source.PostToSystem;
    FSKAmplitude = source.FSKAmplitude;
    PSKAmplitude = source.PSKAmplitude;
    MonitorSave = source.MonitorSave;
    AddressTypes = source.AddressTypes;
    // The copy takes over the mark for unsaved changes along with the values.
    Modified = source.Modified;
}

// Tries up to three keys, from exact to general, and returns the first password that is not empty.
// For AB12CD these are "AB12CD Password", then "AB##CD Password" with a # for each digit, then
// "AB#CD Password" with a run of # made into one.
QByteArray GetOwnCallsignPassword(const TSystemsEntry& entry)
{
    if (!entry.SystemIni || entry.Callsign.isEmpty())
        return {};
    const QByteArray section = SystemPasswordsSection;
    const QByteArray suffix = QByteArrayLiteral(" Password");
    QByteArray call = entry.Callsign;
    QByteArray password = entry.SystemIni->ReadString(section, call + suffix, {});
    if (!password.isEmpty())
        return password;
    // Changes call itself, so the lookups from here on use the pattern and no longer the real
    // callsign.
    for (char& c : call)
        if (c >= '0' && c <= '9')
            c = '#';
    password = entry.SystemIni->ReadString(section, call + suffix, {});
    if (!password.isEmpty())
        return password;
    QByteArray squeezed;
    for (char c : call)
        if (c != '#' || !squeezed.endsWith('#'))
            squeezed.append(c);
    // Without two # in a row the third key would equal the second, which was just found empty.
    if (squeezed == call)
        return {};
    return entry.SystemIni->ReadString(section, squeezed + suffix, {});
}

// Case does not matter and both ";" and "," separate the words. Unknown words are skipped, and a
// repeated word sets the same bit again; "Email;nts" gives the email and NTS bits. NextToken takes
// the word off rest, which ends the loop.
quint8 ParseAddressTypes(const QByteArray& text)
{
    quint8 set = 0;
    QByteArray rest = text;
    while (!rest.isEmpty()) {
        const QByteArray word = NextToken(rest, QByteArrayLiteral(";,"));
        if (Is(word, "Email"))
            set |= kSystemAddressEmail;
        else if (Is(word, "Radio"))
            set |= kSystemAddressRadio;
        else if (Is(word, "Bulletin"))
            set |= kSystemAddressBulletin;
        else if (Is(word, "NTS"))
            set |= kSystemAddressNts;
    }
    return set;
}

// Writes the words in a fixed order, whatever order they were read in, and ParseAddressTypes turns
// the result back into the same set. An empty set gives an empty text.
QByteArray AddressTypesText(quint8 set)
{
    QByteArray text;
    if (set & kSystemAddressEmail)
        AppendItem(text, "Email", ",");
    if (set & kSystemAddressRadio)
        AppendItem(text, "Radio", ",");
    if (set & kSystemAddressBulletin)
        AppendItem(text, "Bulletin", ",");
    if (set & kSystemAddressNts)
        AppendItem(text, "NTS", ",");
    return text;
}

bool CreateOwnerOnlyFile(const QByteArray& fileName)
{
    QFile file(AnsiToUnicode(fileName));
    // An existing file counts as success and keeps its contents and rights, so callers that need
    // it restricted also call RestrictFileToOwner.
    if (file.exists())
        return true;
    // The rights are given with the open call itself, so a new file does not exist with wider ones
    // for a moment. It is left empty and closed when file goes out of scope.
    return file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool RestrictFileToOwner(const QByteArray& fileName)
{
    // Replaces the whole set of rights: group and others lose theirs, and the owner keeps read and
    // write. The result is false when the file does not exist.
    return QFile::setPermissions(AnsiToUnicode(fileName), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
