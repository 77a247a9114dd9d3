#pragma once
// The main window's program-wide settings, the module flags and the folder lists: what the creation
// step reads after the roots, settings files and systems are known, and what the show step reads
// before the main timer starts. Plain rules over TIniFile2; the window only calls them.
//
// The values live in MainSettings (one object, main thread; the few that threads read are the
// atomics of other headers: ShadowMailEnabled, LogRouting, MaxMidDays, UseLocalTime ...).

#include "MainWindowSeams.h"

#include <QByteArray>
#include <QByteArrayList>

#include <array>

class TIniFile2;
class TFolderSet;

// --- Module flags -----------------------------------------------------------------------------

struct TModuleInfo {
    TModule Module;
    const char* Prefix;   // key prefix in [Modules]: "<prefix> Visible", " Taskbar", " Autostart"
    quint32 Bit;          // ModuleMask bit
    bool VisibleDefault;
    bool TaskbarDefault;
};
const TModuleInfo& ModuleInfo(TModule module);

struct TModuleFlags {
    bool Available = false;
    bool OwnTaskbar = false;
    bool AutoMode = false;          // the default of the autostart setting
    bool AutostartPending = false;
    bool StartedByAutostart = false;
};
using TModuleFlagSet = std::array<TModuleFlags, ModuleCount>;
inline TModuleFlags& Flags(TModuleFlagSet& set, TModule module) { return set[static_cast<int>(module)]; }

// The module flags of this run (main thread).
extern TModuleFlagSet ModuleFlags;

inline constexpr quint32 ServerDefaultModuleMask = 19;
inline constexpr quint32 ClientDefaultModuleMask = 2239;
// The mask itself, or the default when no system set any module bit.
quint32 DefaultModuleMask(quint32 mask, bool serverMode);

// Available, taskbar and auto-mode flags from the user settings (creation step).
void SetUpModuleFlags(const TIniFile2& user, quint32 mask, TModuleFlagSet& flags);
// Autostart pending flags (show step). The HF terminal and HF server only when callsignValid (the
// default system exists and has a valid station callsign).
void MarkAutostartPending(const TIniFile2& user, bool callsignValid, TModuleFlagSet& flags);
// The Modules menu shows when any module is available (the weather fax only with a PTC-II modem).
bool ModulesMenuVisible(const TModuleFlagSet& flags, bool isPtc2Modem);
// The modem type the Tools menu goes by: common [Hardware] "DecoderType", else [HF Terminal-1]'s.
QByteArray ToolsMenuModemType(const TIniFile2& common);
// "Update Modem Firmware" is offered for the PTC-II family and the local loop.
bool FirmwareUpdateMenuVisible(const QByteArray& modemType);
// "Get Modem Log" is offered for the DR modems and the local loop.
bool ModemLogMenuVisible(const QByteArray& modemType);

// --- Settings ---------------------------------------------------------------------------------

struct TPrintSetup {
    double Margins[4] = {0, 0, 0, 0};  // left, top, right, bottom in inches
    int Copies = 1;
    QByteArray FontName = QByteArrayLiteral("Courier New");
    int FontSize = 10;
};

struct TMainSettings {
    // Creation step.
    bool HidePasswords = false;
    bool FolderTreeNoAsk = false;
    QByteArray ReservedAddresses;
    TPrintSetup Print;
    QByteArray RequestQueryAddress;
    double QueryWaitTime = 0, QueryTriggerTime = 0;  // days
    bool DecomposeOnImport = false;
    bool RenameImports = true;
    QByteArray PseudoCallsigns;
    bool Comctl32VersionOK = false;
    bool CanModifyAll = false;
    bool AdminUnlocked = false;
    bool ShowNewmailPopup = true, SaveNewmailMessages = true;
    QByteArray MsgPrompt1, MsgPrompt2, SubjPrompt1, SubjPrompt2;
    QByteArray MyHomeBBS, MyZipCode, MyRoutingStampID;
    bool StampAllOutgoing = false, StampAllIncoming = false;
    bool FlatToolbars = true;
    bool CloseOnSave = false;
    bool PrintTimeStamp = false;
    QByteArray NewMailFileName;
    bool SuppressQTH = false;
    bool SpectrumAvailable = false;
    bool IsPtc2Modem = false;
    bool HasModem = false;
    QByteArray IcepacPath;
    bool IcepacPresent = false;
    bool PropagationPrecalculate = false;
    bool RoutingListConverted = false;
    QByteArray GatewayDomain;  // server mode: the gateway system's [Gateway] "Primary Domain"

    // Show step.
    bool ComCapture = false, RadioCapture = false;
    int ComCaptureMaxLines = 0, RadioCaptureMaxLines = 0;
    int LineWidth = 72;
    bool ShowHeaderPanel = true;
    bool IndexShowQuery = false, IndexShowClose = false;
    bool LogSummaryEnabled = false;
    bool ShowBulletinHeaders = false;
    int FolderToggleMode = 0;
    bool CloseReplyMessage = true;
    bool ToolBar = true, StatusBar = true;
    QByteArray ReplyEnableString, ReplyString0, ReplyString1, ReplyString2;
    bool GenericVeruv = true;
    bool DOSTranslation = true;
    QByteArray AutocallTimerFile;
    bool AutocallScheduleAvailable = false;
    bool AutocallOverride = false;
    bool AutoCallEnabled = false, AutoStandbyEnabled = false;
    int MessageSizeLimit = 10000;
    bool HousekeepingAuto = false;
    TDateTime NextCleaning = 0;
    TDateTime HousekeepingInterval = 1.0 / 24;
    QByteArray FreqListUpdateFile;
    int QueuedSSN = 0;
    QByteArray QueuedLat, QueuedLon, QueuedDate;
    int PropagationSSN = 100;
    int ScreenWidth = 0, ScreenHeight = 0;  // filled by the window
};
extern TMainSettings MainSettings;
// The two modem flags (HasModem, IsPtc2Modem) from common [Hardware] "DecoderType".
void ReadModemFlags(const TIniFile2& common, TMainSettings& s);

// "500,250,500,250" (thousandths of an inch) into the margins; false, margins 0, when malformed.
bool ParsePrintMargins(const QByteArray& text, double margins[4]);
// "name,size[,style]"; false, setup unchanged, when malformed.
bool ParsePrintFont(const QByteArray& text, TPrintSetup& setup);
// Puts "Email", "Veruv" and "Brevanters" in front unless the list holds them.
QByteArray CompletePseudoCallsigns(const QByteArray& list);
// The first 8 hexadecimal digits of MD5(name + the program's unlock constant), lower case.
QByteArray AdminPasswordFor(const QByteArray& adminName);
// A stored routing stamp of an older version of this product becomes currentDefault; any other
// stamp (the operator's own) is kept.
QByteArray RenewRoutingStamp(const QByteArray& stored, const QByteArray& productName, const QByteArray& currentDefault);
// The housekeeping interval: "hh:nn" as a part of a day; 1 hour when it does not parse.
TDateTime ParseHousekeepingInterval(const QByteArray& text);
// The next daily cleaning: today + the time, one day later when passed; 0 when empty or malformed.
TDateTime NextCleaningTime(const QByteArray& text, TDateTime now);

// Reads the creation step's settings (steps 4 to 12, 18 and 19 of the continuation) into settings;
// writes back what those steps write back (a renewed routing stamp, the internet access module's
// first showing).
void ReadCreateSettings(TIniFile2& user, TIniFile2& common, TMainSettings& settings);
// Reads the show step's settings (steps 1 to 7 and 10). now: the program clock.
void ReadShowSettings(const TIniFile2& user, const TIniFile2& common, TDateTime now, TMainSettings& settings);
// Hands the capture settings ([Log] COM and radio capture) to the modem drivers. Before any modem is
// opened: the drivers read them from their threads.
void UseCaptureSettings(const TMainSettings& settings);

// --- Folder lists -----------------------------------------------------------------------------

// Splits at ";" and ",", expands each under the data root and keeps those that exist, once each.
// An item wrapped in 0x93 ... 0x94 is taken whole.
QByteArrayList ExistingFolders(const QByteArray& list);
// The folders as root-relative names joined with ";"; a name holding ";" or "," is wrapped in
// 0x93 ... 0x94, so that ExistingFolders reads it back whole.
QByteArray FolderSetText(const QByteArrayList& folders);
// The index's folder sets from the user settings (steps 1 to 4): hidden, shadow, open and new-message
// folders. oldProgramPresent: the previous major version's program file is in the program folder,
// so the old "HiddenFolders" key is kept for it.
void ReadFolderSets(TIniFile2& user, bool oldProgramPresent);
