/*
 * Turns the user and common settings files into the main window's program-wide state: module
 * flags, the settings structure, modem facts and the folder sets. Module flags are built in two
 * passes: SetUpModuleFlags decides availability and auto mode, and MarkAutostartPending then
 * relies on both, so it has to run second. The creation and show readers fill separate parts of
 * the same TMainSettings and hand odd text formats to small parsing functions that fall back to
 * fixed values. Reading is not free of side effects: some keys are written back or deleted, one
 * leftover file is removed, and a few globals outside the structure are set.
 */
#include "MainSettings.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IcepacEngine.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "Mail.h"
#include "Md5.h"
#include "MessageUtils.h"
#include "DecoderSeams.h"
#include "ModemRoutines.h"
#include "ProgramStart.h"
#include "RouterActions.h"
#include "RunState.h"
#include "ShadowMail.h"
#include "StoreFolders.h"
#include "SystemInfo.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <cmath>

TModuleFlagSet ModuleFlags;
TMainSettings MainSettings;

namespace {

// ModuleInfo indexes this table with the enum value, so the rows must stand in the order of
// TModule. A new module needs its row at the matching position, or lookups return another module's
// prefix and bit.
const TModuleInfo kModules[ModuleCount] = {
    {TModule::Terminal, "Terminal1", kModuleTerminal, true, true},
    {TModule::Fax, "Fax1", kModuleFax, true, true},
    {TModule::HFServer, "HFServer1", kModuleHFServer, true, true},
    {TModule::MailClient, "MailClient1", kModuleMailClient, true, false},
    {TModule::MailServer, "MailServer1", kModuleMailServer, false, false},
    {TModule::PacketClient, "PacketClient1", kModulePacketClient, false, false},
    {TModule::PacketServer, "PacketServer1", kModulePacketServer, false, false},
    {TModule::TelnetClient, "TelnetClient1", kModuleTelnetClient, true, false},
    {TModule::TelnetServer, "TelnetServer1", kModuleTelnetServer, false, false},
    {TModule::SyncClient, "FTPClient1", kModuleSyncClient, false, false},
    {TModule::PositionReport, "PosReport1", kModulePositionReport, true, false},
    {TModule::ShadowMail, "Shadowmail", kModuleShadowMail, false, false},
};

const QByteArray kModulesSection = QByteArrayLiteral("Modules");

// The suffix brings its own leading space: "Fax1" and " Visible" give the key "Fax1 Visible".
QByteArray ModuleKey(const TModuleInfo& info, const char* suffix)
{
    return QByteArray(info.Prefix) + suffix;
}

// Eleven bytes mixed into the administrator unlock digest.
constexpr char kUnlockConstant[] = "bv3-unlock!";
// Eleven characters and the terminating zero. AdminPasswordFor passes the length 11 explicitly, so
// a constant of another length would be cut short or read past its end; this stops the build
// instead.
static_assert(sizeof(kUnlockConstant) == 12);

// The whole trimmed text has to be a number: "12" passes, while "12x" and an empty text fail. On
// failure value is overwritten with 0, so callers must go by the return value.
bool ParseIntStrict(const QByteArray& text, int& value)
{
    bool ok = false;
    value = TrimBlanks(text).toInt(&ok);
    return ok;
}

}  // namespace

const TModuleInfo& ModuleInfo(TModule module)
{
    return kModules[static_cast<int>(module)];
}

quint32 DefaultModuleMask(quint32 mask, bool serverMode)
{
    // A mask with even a single bit set is taken as it is; the defaults are not merged into it.
    if (mask != 0)
        return mask;
    return serverMode ? ServerDefaultModuleMask : ClientDefaultModuleMask;
}

// Sets Available, OwnTaskbar and AutoMode for each module and leaves the two autostart fields
// alone. The mask has the last word on availability: a user setting can hide a permitted module
// but cannot bring in one whose bit is missing.
void SetUpModuleFlags(const TIniFile2& user, quint32 mask, TModuleFlagSet& flags)
{
    for (const TModuleInfo& info : kModules) {
        TModuleFlags& f = Flags(flags, info.Module);
        const bool allowed = (mask & info.Bit) != 0;
        // Shadow mail has two switches, and either one is enough: its " Visible" key, or "Shadow
        // Mail Enabled" when the first is off or absent. The continue below keeps it away from the
        // taskbar and auto-mode keys of the other modules.
        if (info.Module == TModule::ShadowMail) {
            if (user.ReadBool(kModulesSection, ModuleKey(info, " Visible"), false))
                f.Available = allowed;
            else
                f.Available = user.ReadBool(QByteArrayLiteral("Shadow Mail"), QByteArrayLiteral("Shadow Mail Enabled"),
                                            false) && allowed;
            f.OwnTaskbar = false;
            f.AutoMode = false;
            continue;
        }
        f.Available = user.ReadBool(kModulesSection, ModuleKey(info, " Visible"), info.VisibleDefault) && allowed;
        f.OwnTaskbar = user.ReadBool(kModulesSection, ModuleKey(info, " Taskbar"), info.TaskbarDefault);
        switch (info.Module) {
        case TModule::MailClient:
            f.AutoMode = user.ReadBool(QByteArrayLiteral("Mail Client"), QByteArrayLiteral("Auto Check"), false);
            break;
        case TModule::MailServer:
            f.AutoMode = user.ReadBool(QByteArrayLiteral("Mail Server"), QByteArrayLiteral("Enabled"), false);
            break;
        case TModule::PacketClient:
            f.AutoMode = user.ReadBool(QByteArrayLiteral("Packet Client"), QByteArrayLiteral("Auto Check"), false);
            break;
        case TModule::TelnetClient:
            // The older "Telnet Client" section only supplies the default. A value stored under
            // "Telnet2 Client" wins, even when it is false.
            f.AutoMode = user.ReadBool(
                QByteArrayLiteral("Telnet2 Client"), QByteArrayLiteral("Auto Check"),
                user.ReadBool(QByteArrayLiteral("Telnet Client"), QByteArrayLiteral("Auto Check"), false));
            break;
        case TModule::PositionReport:
            f.AutoMode = user.ReadBool(QByteArrayLiteral("Position Report"), QByteArrayLiteral("Auto Mode"), false);
            break;
        // The fax, the servers other than mail, and the sync client also end here. Their autostart
        // is therefore off unless an " Autostart" key turns it on.
        default:
            f.AutoMode = false;  // the HF terminal's is always off
            break;
        }
    }
}

// Needs the Available and AutoMode values left by SetUpModuleFlags. Shadow mail is skipped, so its
// pending flag keeps whatever value it had.
void MarkAutostartPending(const TIniFile2& user, bool callsignValid, TModuleFlagSet& flags)
{
    for (const TModuleInfo& info : kModules) {
        if (info.Module == TModule::ShadowMail)
            continue;
        TModuleFlags& f = Flags(flags, info.Module);
        // AutoMode counts only while the " Autostart" key is absent; a stored false overrides it.
        // A module that is not available is not started in either case.
        bool pending = user.ReadBool(kModulesSection, ModuleKey(info, " Autostart"), f.AutoMode) && f.Available;
        if ((info.Module == TModule::Terminal || info.Module == TModule::HFServer) && !callsignValid)
            pending = false;
        // Position reporting is the exception to the stored " Autostart" value: enabled data input
        // or auto mode makes it pending even if that key says false. It still has to be available.
        if (info.Module == TModule::PositionReport && f.Available && !pending &&
            (user.ReadBool(QByteArrayLiteral("Position Report"), QByteArrayLiteral("Data Input Enabled"), false) ||
             user.ReadBool(QByteArrayLiteral("Position Report"), QByteArrayLiteral("Auto Mode"), false)))
            pending = true;
        f.AutostartPending = pending;
    }
}

// An absent DecoderType reads as "None", which leaves HasModem false. Unlike ToolsMenuModemType,
// this does not fall back to the "HF Terminal-1" section, so the two can disagree about the modem
// when only that section names one.
void ReadModemFlags(const TIniFile2& common, TMainSettings& s)
{
    const QByteArray decoder = common.ReadString(QByteArrayLiteral("Hardware"), QByteArrayLiteral("DecoderType"),
                                                 QByteArrayLiteral("None"));
    s.IsPtc2Modem = IsPTC2FamilyType(decoder);
    s.HasModem = !TextEquals(decoder, QByteArrayLiteral("None"));
}

bool ModulesMenuVisible(const TModuleFlagSet& flags, bool isPtc2Modem)
{
    for (const TModuleInfo& info : kModules) {
        // Shadow mail does not count here: if it is the only available module, the menu stays
        // hidden.
        if (info.Module == TModule::ShadowMail)
            continue;
        if (info.Module == TModule::Fax && !isPtc2Modem)
            continue;
        if (flags[static_cast<int>(info.Module)].Available)
            return true;
    }
    return false;
}

QByteArray ToolsMenuModemType(const TIniFile2& common)
{
    // The inner read is the default of the outer one, so the result is empty when neither section
    // holds the key.
    return common.ReadString(QByteArrayLiteral("Hardware"), QByteArrayLiteral("DecoderType"),
                             common.ReadString(QByteArrayLiteral("HF Terminal-1"), QByteArrayLiteral("DecoderType"), {}));
}

bool FirmwareUpdateMenuVisible(const QByteArray& modemType)
{
    return IsPTC2FamilyType(modemType) || TextEquals(modemType, QByteArrayLiteral("Local Loop"));
}

bool ModemLogMenuVisible(const QByteArray& modemType)
{
    for (const char* type : {"DR-7400", "DR-7800", "Local Loop"})
        if (TextEquals(modemType, QByteArray(type)))
            return true;
    return false;
}

// --- Pure settings rules ------------------------------------------------------------------------

bool ParsePrintMargins(const QByteArray& text, double margins[4])
{
    // Cleared before any check, so that each failing return leaves four zeros rather than the
    // caller's old margins.
    for (int i = 0; i < 4; ++i)
        margins[i] = 0;
    const QByteArrayList parts = text.split(',');
    if (parts.size() != 4)
        return false;
    // Parsed into a separate array first. With "500,250,x,250" the third part fails and the two
    // good values never reach margins.
    int values[4];
    for (int i = 0; i < 4; ++i) {
        if (!ParseIntStrict(parts[i], values[i]))
            return false;
    }
    // Thousandths to inches: 500 becomes 0.5. The divisor is a double because integer division
    // would turn 500 into 0.
    for (int i = 0; i < 4; ++i)
        margins[i] = values[i] / 1000.0;
    return true;
}

bool ParsePrintFont(const QByteArray& text, TPrintSetup& setup)
{
    // Parts after the second are ignored, so "Courier New,10,Normal" gives the name "Courier New"
    // and size 10. Both are checked before setup is touched, which keeps a font from being half
    // replaced.
    const QByteArrayList parts = text.split(',');
    if (parts.size() < 2)
        return false;
    const QByteArray name = TrimBlanks(parts[0]);
    int size = 0;
    if (name.isEmpty() || !ParseIntStrict(parts[1], size) || size <= 0)
        return false;
    setup.FontName = name;
    setup.FontSize = size;
    return true;
}

QByteArray CompletePseudoCallsigns(const QByteArray& list)
{
    QByteArray result = list;
    // Each missing name goes to the front, so the array is in reverse of the resulting order:
    // "QTH" becomes "Email,Veruv,Brevanters,QTH". Names already in the list stay where they are.
    for (const char* item : {"Brevanters", "Veruv", "Email"}) {
        if (!IsInList(QByteArray(item), result, ','))
            result = QByteArray(item) + ',' + result;
    }
    return result;
}

// ReadCreateSettings compares the stored password with this result byte for byte, so a change to
// the constant, the digest or the length of eight would stop stored passwords from matching.
QByteArray AdminPasswordFor(const QByteArray& adminName)
{
    return MD5Digest(adminName + QByteArray(kUnlockConstant, 11)).toHex().left(8);
}

QByteArray RenewRoutingStamp(const QByteArray& stored, const QByteArray& productName, const QByteArray& currentDefault)
{
    // The prefix ends before the version, so any version of the product matches. With product
    // "Abc" and default "[Abc 2.0]", a stored "[Abc 1.0]" is replaced, while "[Home]" is returned
    // unchanged.
    const QByteArray prefix = '[' + productName;
    if (TextEquals(stored.left(prefix.size()), prefix) && stored != currentDefault)
        return currentDefault;
    return stored;
}

TDateTime ParseHousekeepingInterval(const QByteArray& text)
{
    const QByteArray t = TrimBlanks(text);
    const int colon = t.indexOf(':');
    int hours = 0, minutes = 0;
    // A colon at position 0 means that the hours are missing, and -1 that there is no colon; both
    // are rejected. Hours have no upper limit because this is a duration: "48:00" gives 2880 /
    // 1440 = 2 days.
    if (colon <= 0 || !ParseIntStrict(t.left(colon), hours) || !ParseIntStrict(t.mid(colon + 1), minutes) ||
        hours < 0 || minutes < 0 || minutes > 59)
        return 1.0 / 24;
    return (hours * 60 + minutes) / 1440.0;
}

// Times are days held in a double, so the whole part is the date and the fraction the time of day.
// Unlike the interval, hours must stay within 0 to 23 here.
TDateTime NextCleaningTime(const QByteArray& text, TDateTime now)
{
    const QByteArray t = TrimBlanks(text);
    if (t.isEmpty())
        return 0;
    const int colon = t.indexOf(':');
    int hours = 0, minutes = 0;
    if (colon <= 0 || !ParseIntStrict(t.left(colon), hours) || !ParseIntStrict(t.mid(colon + 1), minutes) ||
        hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
        // Only a non-empty text that fails to parse is logged; an empty one simply means that no
        // cleaning time is set.
        WriteDebugLog(2, QByteArrayLiteral("HouseKeeping CleaningTime not a time: ") + MakePrintable(t, 40));
        return 0;
    }
    // With now at 45000.5 (noon), "18:00" gives 45000.75 and stands, while "06:00" gives 45000.25,
    // has passed and becomes 45001.25. A time equal to now also moves to the next day, so the
    // result is always later than now.
    TDateTime next = std::floor(now) + (hours * 60 + minutes) / 1440.0;
    if (next <= now)
        next += 1;
    return next;
}

// --- Reading the settings ---------------------------------------------------------------------

void ReadCreateSettings(TIniFile2& user, TIniFile2& common, TMainSettings& s)
{
    const QByteArray settings = QByteArrayLiteral("Settings");
    s.HidePasswords = user.ReadBool(settings, QByteArrayLiteral("Hide Passwords"), false);
    s.FolderTreeNoAsk = user.ReadBool(QByteArrayLiteral("Folders"), QByteArrayLiteral("Folder Tree No Ask"), false);
    s.ReservedAddresses = user.ReadString(settings, QByteArrayLiteral("Reserved Addresses"),
                                          QByteArrayLiteral("INQUIRY,") + RequestQueryAddress() +
                                              QByteArrayLiteral(",Shadow@") + DefaultShadowServer);

    // Print setup.
    s.Print = TPrintSetup();
    // The results of both print parsers can be ignored: bad margins end as zeros, and a bad font
    // leaves the defaults that the fresh TPrintSetup has just put in place.
    ParsePrintMargins(user.ReadString(QByteArrayLiteral("Print"), QByteArrayLiteral("Margins"),
                                      QByteArrayLiteral("0,0,0,0")),
                      s.Print.Margins);
    s.Print.Copies = std::max(1, user.ReadInteger(QByteArrayLiteral("Print"), QByteArrayLiteral("Copies"), 1));
    ParsePrintFont(user.ReadString(QByteArrayLiteral("Print"), QByteArrayLiteral("Font"),
                                   QByteArrayLiteral("Courier New,10,Normal")),
                   s.Print);

    // Misc.
    const QByteArray setup = QByteArrayLiteral("Setup");
    s.RequestQueryAddress = RequestQueryAddress();
    // The file holds seconds, the structure days: 20 / 86400.0 is about 0.00023. The double
    // divisor matters, since integer division would give 0.
    s.QueryWaitTime = user.ReadInteger(setup, QByteArrayLiteral("Query Wait Seconds"), 20) / 86400.0;
    s.QueryTriggerTime = user.ReadInteger(setup, QByteArrayLiteral("Query Trigger Seconds"), 3) / 86400.0;
    s.DecomposeOnImport = user.ReadBool(QByteArrayLiteral("Email Gate"), QByteArrayLiteral("Decompose on Import"), false);
    s.RenameImports = user.ReadBool(QByteArrayLiteral("Email Gate"), QByteArrayLiteral("Rename Imports"), true);
    // Applied to a stored list as well as to the default, so a list the user has edited still ends
    // up with the three required names.
    s.PseudoCallsigns = CompletePseudoCallsigns(user.ReadString(
        setup, QByteArrayLiteral("PseudoCallsigns"),
        QByteArrayLiteral("QTH,SYSTEM,SYS,INQUIRY,INQ,SERVICE,SVC,SYSOP,BULLETIN,POSITION,POS,OPT,OPTION")));
    s.Comctl32VersionOK = user.ReadBool(setup, QByteArrayLiteral("Comctl32 Version OK"), false);
    s.CanModifyAll = user.ReadBool(setup, QByteArrayLiteral("CanModifyAll"), false);
    const QByteArray adminPassword = user.ReadString(QByteArrayLiteral("Passwords"), QByteArrayLiteral("Admin Password"), {});
    s.AdminUnlocked = !adminPassword.isEmpty() &&
                      adminPassword == AdminPasswordFor(user.ReadString(QByteArrayLiteral("Passwords"),
                                                                        QByteArrayLiteral("Admin Name"), {}));
    // Runs once per settings file. The time stamp serves as a marker: while it is empty the telnet
    // client is made visible, even over a stored false; afterwards the user's choice to hide it is
    // respected. SetUpModuleFlags reads the same " Visible" key, so it sees this change only if it
    // runs later.
    if (user.ReadString(settings, QByteArrayLiteral("Telnet Client Enabled"), {}).isEmpty()) {
        user.WriteBool(kModulesSection, QByteArrayLiteral("TelnetClient1 Visible"), true);
        user.WriteString(settings, QByteArrayLiteral("Telnet Client Enabled"), FormatTimeStamp(true, false, ProgramNow()));
    }

    // Shadow mail and WL2K prompts.
    s.ShowNewmailPopup = user.ReadBool(QByteArrayLiteral("Shadow Mail"), QByteArrayLiteral("Show Newmail Popup"), true);
    s.SaveNewmailMessages = user.ReadBool(QByteArrayLiteral("Shadow Mail"), QByteArrayLiteral("Save Newmail Messages"), true);
    const QByteArray winlink = QByteArrayLiteral("WinLink");
    s.MsgPrompt1 = user.ReadString(winlink, QByteArrayLiteral("MsgPrompt1"), QByteArrayLiteral("Msg:"));
    s.MsgPrompt2 = user.ReadString(winlink, QByteArrayLiteral("MsgPrompt2"), QByteArrayLiteral("Subj/Msg:"));
    s.SubjPrompt1 = user.ReadString(winlink, QByteArrayLiteral("SubjPrompt1"), QByteArrayLiteral("Subj:"));
    s.SubjPrompt2 = user.ReadString(winlink, QByteArrayLiteral("SubjPrompt2"), QByteArrayLiteral("Address:"));

    // Ham BBS settings; a stamp of an older version of this program is renewed.
    const QByteArray autoAnswer = QByteArrayLiteral("AutoAnswer");
    // The pointer is loaded once, so the test and the use below concern the same entry. Without a
    // systems list or a default system, the home BBS default stays empty.
    TSystemsEntry* def = DefaultSystem.load();
    QByteArray homeDefault;
    if (SystemsList && SystemsList->Count() > 0 && def)
        homeDefault = SystemsEntryField(def, &TSystemsEntry::Callsign);
    s.MyHomeBBS = user.ReadString(autoAnswer, QByteArrayLiteral("MyHomeBBS"), homeDefault);
    s.MyZipCode = user.ReadString(autoAnswer, QByteArrayLiteral("MyZipCode"), {});
    const QByteArray stampDefault = '[' + ProductName + ' ' + ProductVersion + ']';
    const QByteArray stored = user.ReadString(autoAnswer, QByteArrayLiteral("MyRoutingStampID"), stampDefault);
    s.MyRoutingStampID = RenewRoutingStamp(stored, ProductName, stampDefault);
    // Written only if the stamp was renewed. When the key is absent, stored equals the default, so
    // nothing is saved and later runs keep producing the stamp of the running version.
    if (s.MyRoutingStampID != stored)
        user.WriteString(autoAnswer, QByteArrayLiteral("MyRoutingStampID"), s.MyRoutingStampID);
    s.StampAllOutgoing = user.ReadBool(autoAnswer, QByteArrayLiteral("Stamp All Outgoing"), false);
    s.StampAllIncoming = user.ReadBool(autoAnswer, QByteArrayLiteral("Stamp All Incoming"), false);

    // Display.
    s.FlatToolbars = user.ReadBool(QByteArrayLiteral("Display"), QByteArrayLiteral("FlatToolbars"), true);
    s.CloseOnSave = user.ReadBool(setup, QByteArrayLiteral("Close on Save"), false);
    // This value and ShowLocalTime go to globals, not into s, so they take effect for the whole
    // program whichever structure the caller passes.
    UseLocalTime = user.ReadBool(QByteArrayLiteral("Time"), QByteArrayLiteral("Use Local Time"), false);
    ShowLocalTime = user.ReadBool(setup, QByteArrayLiteral("Show Local Time"), false);
    s.PrintTimeStamp = user.ReadBool(QByteArrayLiteral("Time"), QByteArrayLiteral("Print Time Stamp"), false);
    const QByteArray newMail = user.ReadString(settings, QByteArrayLiteral("New Mail Filename"), {});
    // An empty name is kept empty rather than made absolute, so that it can still be told apart
    // from a real file name.
    s.NewMailFileName = newMail.isEmpty() ? QByteArray() : MakeAbsolutePath(newMail);
    // The key is stored in the positive sense and inverted here; an absent key means that QTH is
    // sent.
    s.SuppressQTH = !user.ReadBool(settings, QByteArrayLiteral("Send QTH"), true);

    // Hardware.
    s.SpectrumAvailable = common.ReadBool(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Spectrum Available"), false);
    ReadModemFlags(common, s);

    // Propagation engine.
    QByteArray path = user.ReadString(QByteArrayLiteral("Propagation"), QByteArrayLiteral("Path"),
                                      common.ReadString(QByteArrayLiteral("Propagation"), QByteArrayLiteral("Path"), {}));
    // Brought to forward slashes with one at the end, so "C:\prop" becomes "C:/prop/". An empty
    // path must not get the slash, as it would then look like a configured root directory.
    path.replace('\\', '/');
    if (!path.isEmpty() && !path.endsWith('/'))
        path += '/';
    s.IcepacPath = path;
    s.IcepacPresent = !path.isEmpty() && !IcepacExecutable(path).isEmpty();
    // Background pre-calculation is on by default where the machine is fast enough for it.
    bool fastMachine = false;
    // A server skips the measurement, so its default for pre-calculation is off. Elsewhere the
    // speed is measured at every call; the value written to the file is in millions, so 15000000
    // appears as "15.00", and it is not read back here.
    if (!ServerMode) {
        const double speed = MeasureFpuSpeed();
        FpuSpeed = speed;
        fastMachine = speed > 15000000;
        common.WriteString(QByteArrayLiteral("Propagation"), QByteArrayLiteral("FPU speed"),
                           QByteArray::number(speed / 1000000.0, 'f', 2));
    }
    // The measured speed is only the default: a stored "Precalculate" decides on any machine.
    // Without the propagation program the setting is off regardless.
    s.PropagationPrecalculate = s.IcepacPresent && common.ReadBool(QByteArrayLiteral("Propagation"),
                                                                   QByteArrayLiteral("Precalculate"), fastMachine);
}

void UseCaptureSettings(const TMainSettings& s)
{
    // Starts from the seams now in force and changes four fields, so the others survive the write
    // back. The values come from ReadShowSettings, which has to have filled s first.
    TDecoderSeams decoder = DecoderSeams();
    decoder.ComCapture = s.ComCapture;
    decoder.ComCaptureMaxLines = s.ComCaptureMaxLines;
    decoder.RadioCapture = s.RadioCapture;
    decoder.RadioCaptureMaxLines = s.RadioCaptureMaxLines;
    SetDecoderSeams(decoder);
}

void ReadShowSettings(const TIniFile2& user, const TIniFile2& common, TDateTime now, TMainSettings& s)
{
    const QByteArray log = QByteArrayLiteral("Log");
    // Without a stored key, both captures follow the debug level: 9 or higher turns them on.
    s.ComCapture = user.ReadBool(log, QByteArrayLiteral("COM Capture"), DebugLevel > 8);
    s.ComCaptureMaxLines = user.ReadInteger(log, QByteArrayLiteral("COM Capture Max Lines"), 0);
    s.RadioCapture = user.ReadBool(log, QByteArrayLiteral("Radio Capture"), DebugLevel > 8);
    s.RadioCaptureMaxLines = user.ReadInteger(log, QByteArrayLiteral("Radio Capture Max Lines"), 0);
    const QByteArray setup = QByteArrayLiteral("Setup");
    const QByteArray settings = QByteArrayLiteral("Settings");
    s.LineWidth = user.ReadInteger(QByteArrayLiteral("Keyboard Settings"), QByteArrayLiteral("Line Width"), 72);
    s.ShowHeaderPanel = user.ReadBool(setup, QByteArrayLiteral("Show Header Panel"), true);
    s.IndexShowQuery = user.ReadBool(settings, QByteArrayLiteral("IndexShow Query"), false);
    s.IndexShowClose = user.ReadBool(settings, QByteArrayLiteral("IndexShow Close"), false);
    s.LogSummaryEnabled = user.ReadBool(setup, QByteArrayLiteral("Log Summary"), ServerMode);
    s.ShowBulletinHeaders = user.ReadBool(setup, QByteArrayLiteral("Show Bulletin Headers"), false);
    s.FolderToggleMode = user.ReadInteger(QByteArrayLiteral("Folders"), QByteArrayLiteral("Toggle Mode"), 0);
    s.CloseReplyMessage = user.ReadBool(setup, QByteArrayLiteral("Close Reply Message"), true);
    s.ToolBar = user.ReadBool(QByteArrayLiteral("Display"), QByteArrayLiteral("ToolBar"), true);
    s.StatusBar = user.ReadBool(QByteArrayLiteral("Display"), QByteArrayLiteral("StatusBar"), true);

    const QByteArray reply = QByteArrayLiteral("Reply");
    s.ReplyEnableString = user.ReadString(reply, QByteArrayLiteral("ReplyEnableString"), QByteArrayLiteral("To Reply:"));
    s.ReplyString0 = user.ReadString(reply, QByteArrayLiteral("ReplyString0"), QByteArrayLiteral("To Reply:"));
    s.ReplyString1 = user.ReadString(reply, QByteArrayLiteral("ReplyString1"), QByteArrayLiteral("Send:"));
    s.ReplyString2 = user.ReadString(reply, QByteArrayLiteral("ReplyString2"), QByteArrayLiteral(":"));
    s.GenericVeruv = user.ReadBool(reply, QByteArrayLiteral("GenericVeruv"), true);
    s.DOSTranslation = user.ReadBool(setup, QByteArrayLiteral("DOStranslation"), true);

    // Autocall.
    const QByteArray autoAnswer = QByteArrayLiteral("AutoAnswer");
    // Looks in "AutoCall" first, then in "AutoAnswer", and falls back to Skedfile.txt if neither
    // names a file.
    const QByteArray timerFile = user.ReadString(
        QByteArrayLiteral("AutoCall"), QByteArrayLiteral("Timer File"),
        user.ReadString(autoAnswer, QByteArrayLiteral("Timer File"), QByteArrayLiteral("Skedfile.txt")));
    s.AutocallTimerFile = MakeAbsolutePath(timerFile);
    s.AutocallScheduleAvailable = StoredFileExists(s.AutocallTimerFile);
    // The autocall flags build on each other, so this order matters. Without the schedule file all
    // three are off; AutoCallEnabled also needs the override, while standby needs only the file. A
    // stored true cannot get past a missing file.
    s.AutocallOverride = user.ReadBool(QByteArrayLiteral("AutoCall"), QByteArrayLiteral("Autocall Override"),
                                       user.ReadBool(autoAnswer, QByteArrayLiteral("Autocall Override"), false)) &&
                         s.AutocallScheduleAvailable;
    s.AutoCallEnabled =
        s.AutocallOverride &&
        user.ReadBool(autoAnswer, QByteArrayLiteral("Auto Call Enabled"),
                      common.ReadInteger(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Control Mode"), 0) > 0);
    s.AutoStandbyEnabled =
        s.AutocallScheduleAvailable && user.ReadBool(autoAnswer, QByteArrayLiteral("Auto Standby Enabled"), true);

    s.MessageSizeLimit = user.ReadInteger(setup, QByteArrayLiteral("Message Size Limit"), 10000);

    // Housekeeping schedule.
    const QByteArray housekeeping = QByteArrayLiteral("HouseKeeping");
    s.HousekeepingAuto = user.ReadBool(housekeeping, QByteArrayLiteral("Auto"), false);
    s.NextCleaning = NextCleaningTime(user.ReadString(housekeeping, QByteArrayLiteral("CleaningTime"), {}), now);
    s.HousekeepingInterval =
        ParseHousekeepingInterval(user.ReadString(housekeeping, QByteArrayLiteral("Interval"), QByteArrayLiteral("01:00")));

    // Frequency-list update offered by the first tick.
    s.FreqListUpdateFile.clear();
    const QByteArray update = UserRootPath + "FreqLst0.rtf";
    const QByteArray list = UserRootPath + "FreqList.rtf";
    // The update is offered when there is no list yet or the list is strictly older; equal dates
    // offer nothing. The existence test comes first, so the list's date is asked for only when the
    // list is there.
    if (StoredFileExists(update, false) &&
        (!StoredFileExists(list, false) || GetStoredFileDate(list, false) < GetStoredFileDate(update, false)))
        s.FreqListUpdateFile = update;
    // This step changes the disk: the text form of the update file is deleted whenever it is
    // found, whether or not an update is offered.
    if (StoredFileExists(UserRootPath + "FreqLst0.txt", false))
        DeleteStoredFile(UserRootPath + "FreqLst0.txt", false);

    // Propagation queue.
    const QByteArray propagation = QByteArrayLiteral("Propagation");
    s.QueuedSSN = user.ReadInteger(propagation, QByteArrayLiteral("Queued SSN"), 0);
    s.QueuedLat = user.ReadString(propagation, QByteArrayLiteral("Queued Lat"), {});
    s.QueuedLon = user.ReadString(propagation, QByteArrayLiteral("Queued Lon"), {});
    s.QueuedDate = user.ReadString(propagation, QByteArrayLiteral("Queued Date"), {});
    s.PropagationSSN = user.ReadInteger(propagation, QByteArrayLiteral("SSN"), 100);
}

// --- Folder lists -------------------------------------------------------------------------------

QByteArrayList ExistingFolders(const QByteArray& list)
{
    QByteArrayList result;
    QByteArray rest = list;
    // Relies on the token functions taking what they return off the front of rest; otherwise the
    // loop would not end. The opening mark is tested anew for each item, so wrapped and plain
    // names can be mixed in one list.
    while (!rest.isEmpty()) {
        const bool wrapped = TrimBlanks(rest).startsWith('\x93');
        const QByteArray item = wrapped ? NextQuotedToken(rest, QByteArrayLiteral(";,"))
                                        : NextToken(rest, QByteArrayLiteral(";,"));
        // Doubled or trailing separators yield empty items. They are dropped before expansion, so
        // that they cannot turn into the data root itself.
        if (item.isEmpty())
            continue;
        const QByteArray folder = ExpandFolderPath(item);
        // Duplicates are compared after expansion, so two spellings that expand to the same path
        // count as one. The first occurrence sets the position.
        if (FolderExists(folder) && !result.contains(folder))
            result += folder;
    }
    return result;
}

QByteArray FolderSetText(const QByteArrayList& folders)
{
    QByteArray text;
    for (const QByteArray& folder : folders) {
        QByteArray name = MakeRootRelativePath(folder);
        // A name that begins with 0x93 is wrapped too, because ExistingFolders would otherwise
        // take that byte for an opening mark. The folders A and B;C are written as A, a separator,
        // then B;C between the two marks.
        if (name.contains(';') || name.contains(',') || name.startsWith('\x93'))
            name = '\x93' + name + '\x94';
        if (!text.isEmpty())
            text += ';';
        text += name;
    }
    return text;
}

void ReadFolderSets(TIniFile2& user, bool oldProgramPresent)
{
    const QByteArray folders = QByteArrayLiteral("Folders");
    WriteDebugLog(19, QByteArrayLiteral("FormCreate initializing hiddenfolders list"), true);
    // The marker "<nil>" separates an absent key from a stored empty list. An empty list means
    // that the user hides nothing and must not bring back the defaults of the else branch.
    const QByteArray hidden3 = user.ReadString(folders, QByteArrayLiteral("HiddenFolders-3"), QByteArrayLiteral("<nil>"));
    QByteArrayList hidden;
    if (hidden3 != "<nil>") {
        hidden = ExistingFolders(hidden3);
    } else {
        hidden = ExistingFolders(user.ReadString(folders, QByteArrayLiteral("HiddenFolders"), {}));
        // Stays false when there is no systems list, and the bulletin folder is then hidden as if
        // no ham system were enabled.
        bool hamSystem = false;
        if (SystemsList)
            hamSystem = SystemsList->IndexOfEnabled(QByteArrayLiteral("Ham")) >= 0;
        QByteArrayList extra = {CaptureFolder, FilesFolder(), LogsFolder, ExportFolder, ImportFolder, DictionaryFolder};
        if (!hamSystem)
            extra += BullFolder;
        for (const QByteArray& f : extra) {
            // These folders come from program variables rather than through ExistingFolders, so
            // the checks for existence and duplicates are repeated here.
            if (!f.isEmpty() && FolderExists(f) && !hidden.contains(f))
                hidden += f;
        }
        if (!oldProgramPresent)
            user.DeleteKey(folders, QByteArrayLiteral("HiddenFolders"));
    }
    // Added after both branches, so the auto-send folder is hidden even if the stored list leaves
    // it out.
    if (!AutoSendFolder.isEmpty() && !hidden.contains(AutoSendFolder))
        hidden += AutoSendFolder;
    HiddenFolders.Assign(hidden);

    WriteDebugLog(19, QByteArrayLiteral("FormCreate initializing shadowfolders list"), true);
    QByteArrayList shadow = ExistingFolders(user.ReadString(folders, QByteArrayLiteral("ShadowFolders"), {}));
    // The shadow mail accounts are folder names as well, so their folders join the set.
    // ExistingFolders removes repeats only within one list; the contains test covers a folder
    // named in both.
    for (const QByteArray& f :
         ExistingFolders(user.ReadString(QByteArrayLiteral("Shadow Mail"), QByteArrayLiteral("Accounts"), {}))) {
        if (!shadow.contains(f))
            shadow += f;
    }
    ShadowFolders.Assign(shadow);

    WriteDebugLog(19, QByteArrayLiteral("FormCreate initializing openfolders list"), true);
    // The default is built from the folder variables, so these must be set before this function
    // runs.
    OpenFolders.Assign(ExistingFolders(
        user.ReadString(folders, QByteArrayLiteral("OpenFolders"), InBoxFolder + ';' + OutBoxFolder + ';' + BullFolder)));

    WriteDebugLog(19, QByteArrayLiteral("FormCreate initializing newmessagefolders list"), true);
    NewMessageFolders.Assign(ExistingFolders(user.ReadString(folders, QByteArrayLiteral("New Message Folders"), {})));
    // The key without spaces is removed at every call, and its value is not carried over.
    user.DeleteKey(folders, QByteArrayLiteral("NewMessageFolders"));
}
