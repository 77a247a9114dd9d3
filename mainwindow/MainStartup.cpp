/*
 * Brings the program from its root folders to a working state in two stages and holds lists that
 * live as long as the main window. RunMainFormCreate settles the login, opens the settings stores,
 * applies pending system updates, loads the systems list and then reads the folders, log and
 * program settings; the order matters, since later steps use what earlier ones set.
 * RunMainFormShow reads the remaining settings and does nothing after an aborted start. UserIni
 * and CommonIni carry the settings through both stages, while ServerMode and NetworkServerStation
 * steer many defaults. FreeMainFormLists releases the lists at the end.
 */
#include "MainStartup.h"

#include "Callsigns.h"
#include "CatalogMigration.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MainSettings.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "PositionSettings.h"
#include "PostingLists.h"
#include "ProgramStart.h"
#include "RoutedCopies.h"
#include "RoutingLog.h"
#include "RoutingRules.h"
#include "RunState.h"
#include "SecurityFile.h"
#include "SettingsStores.h"
#include "ShadowMail.h"
#include "SpellChecker.h"
#include "StoreFolders.h"
#include "SystemInfo.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QFileInfo>

// Set at the top of RunMainFormCreate from the presence of the network server file in the user
// root. The security, folder and encryption steps take defaults from it, so it has to be known
// before them.
std::atomic<bool> NetworkServerStation{false};
// Holds the security file's name=value lines, together with the login results that
// LoadSecuritySettings adds in memory. Nothing in the start sequence writes it back to the file.
TThreadStringList SecuritySettings;
// Collects the notices about applied system updates. RunMainFormCreate empties it before the
// updates run, so clearing it any later would lose them.
TThreadStringList MessageBoxQueue;
TThreadStringList PopupQueue;
// Filled by ReadFolderSetting with each folder it resolves, without duplicates.
QByteArrayList FolderPathList;
std::unique_ptr<TPositionStack> PositionStack;
// The decoder is handed a separate copy of these rules, so a change made here takes effect there
// only after another call of SetCopyAttachmentRules.
QList<TCopyAttachmentRule> CopyAttachmentsList;

namespace {
// The systems list the creation step made (SystemsList points at it).
std::unique_ptr<TSystemsList> g_systems;
}  // namespace

namespace {

// Logs at level 19, so the lines show only in a very detailed log. The last one written tells how
// far a start got.
void Step(const char* text)
{
    WriteDebugLog(19, QByteArray(text), true);
}

const QByteArray kFolders = QByteArrayLiteral("Folders");

void WriteRootKeys(TIniFile2& ini)
{
    ini.WriteString(kFolders, QByteArrayLiteral("Common Root"), CommonRootPath);
    // The key carries the Windows user name, so several users can share the common file without
    // overwriting each other's root: the user "Op" gets the key "Op's Root".
    ini.WriteString(kFolders, GetWindowsUserName() + "'s Root", UserRootPath);
    ini.WriteString(kFolders, QByteArrayLiteral("Program Root"), ProgramRootPath);
    ini.WriteString(kFolders, QByteArrayLiteral("Windows Program-files folder"), GetProgramFilesFolder(ProgramRootPath));
    ini.WriteString(kFolders, QByteArrayLiteral("Windows App-data folder"), GetCommonAppDataFolder());
    ini.WriteString(kFolders, QByteArrayLiteral("Windows User-data folder"), GetUserAppDataFolder());
}

// The value of a security setting (plain name=value lines).
QByteArray SecurityValue(const char* name)
{
    return SecuritySettings.GetValue(QByteArray(name));
}

void RemoveSecurityValue(const QByteArray& name)
{
    // Looks the name up again after every deletion, because a name can occur on several lines and
    // the positions shift when one is removed.
    for (;;) {
        const int i = SecuritySettings.IndexOfName(name);
        if (i < 0)
            return;
        SecuritySettings.Delete(i);
    }
}

bool NamesRootDifferently(const QByteArray& a, const QByteArray& b)
{
    return !TextEquals(a, b);
}

}  // namespace

// --- Security file and login --------------------------------------------------------------------

bool LoadSecuritySettings(TMainWindowSeams& seams)
{
    // Starting from an empty list keeps the login results of an earlier call from carrying over.
    SecuritySettings.Clear();
    const QByteArray file = CommonRootPath + SecurityFileName;
    if (!StoredFileExists(file)) {
        if (NetworkServerStation)
            SecuritySettings.SetValue(QByteArrayLiteral("File Encoding"), QByteArrayLiteral("1"));
        return true;
    }
    QByteArray text;
    if (ReadSecurityText(file, text) == TSecurityRead::Undecodable) {
        WriteDebugLog(1, QByteArrayLiteral("File decode failed for \"") + SecurityFileName + '"');
        return true;
    }
    SecuritySettings.SetText(text);
    bool accepted = true;
    if (SecurityValue("Login Required") == "1") {
        QByteArray password;
        const bool answered = seams.AskPassword(password);
        const QByteArray login = SecurityValue("Login Password");
        const QByteArray admin = SecurityValue("Admin Password");
        // An empty stored password never matches: a file without one cannot be opened with Enter.
        const bool isLogin = answered && !login.isEmpty() && password == login;
        // The two checks are independent, so if both stored passwords are the same, one entry
        // counts as login and admin login together.
        const bool isAdmin = answered && !admin.isEmpty() && password == admin;
        accepted = isLogin || isAdmin;
        if (accepted) {
            SecuritySettings.SetValue(QByteArrayLiteral("Login OK"), QByteArrayLiteral("1"));
            if (isAdmin)
                SecuritySettings.SetValue(QByteArrayLiteral("Admin Login OK"), QByteArrayLiteral("1"));
        }
    }
    // Done whether or not the login was accepted, so no "Password" line stays in the list in
    // memory.
    RemoveSecurityValue(QByteArrayLiteral("Password"));
    return accepted;
}

// When a login is required, only the admin password opens the settings for editing; the ordinary
// login does not. A missing "Login Required" counts as not required.
bool SecuritySettingsEditable()
{
    return SecurityValue("Admin Login OK") == "1" || SecurityValue("Login Required") != "1";
}

// --- Roots and settings stores --------------------------------------------------------------------

void InitFolderRoots()
{
    const QByteArray commonIni = CommonRootPath + ProgramSettingsFileName;
    const QByteArray userIni = UserRootPath + ProgramSettingsFileName;
    // With one root for both, the two file names are the same, and the steps guarded by this flag
    // would only repeat the work on a single file.
    const bool differ = NamesRootDifferently(CommonRootPath, UserRootPath);
    // The cleaning comes before OpenSettingsStores, so that the stores are opened on files already
    // cleaned.
    if (StoredFileExists(commonIni, false))
        CleanIniFile(commonIni);
    if (differ && StoredFileExists(userIni, false))
        CleanIniFile(userIni);
    OpenSettingsStores(CommonRootPath, UserRootPath);
    WriteRootKeys(*CommonIni);
    if (differ)
        WriteRootKeys(*UserIni);
    // This is the root that SaveShutdownSettings stored at the last close; with no stored value
    // nothing is replaced. If it says "D:/Mail/" and the root is now "E:/Mail/", the old root is
    // replaced in the stores, and the key is then set to the new one so that the next start sees
    // no move.
    const QByteArray oldRoot = UserIni->ReadString(kFolders, QByteArrayLiteral("RootFolder"), {});
    if (!oldRoot.isEmpty() && oldRoot != UserRootPath) {
        WriteDebugLog(1, QByteArrayLiteral("Data root moved from ") + oldRoot + QByteArrayLiteral(" to ") + UserRootPath);
        CommonIni->ReplaceRootFolder(oldRoot, UserRootPath);
        if (differ)
            UserIni->ReplaceRootFolder(oldRoot, UserRootPath);
        DeleteStoredFile(UserRootPath + "IndexTree.txt");
        UserIni->WriteString(kFolders, QByteArrayLiteral("RootFolder"), UserRootPath);
    }
}

// --- System update files ------------------------------------------------------------------------

bool ApplyPendingSystemUpdates(TThreadStringList& queue)
{
    bool applied = false;
    const QByteArray tidewick = CommonRootPath + "Tidewick0.txt";
    // If the update cannot be applied, the file stays where it is and is tried again at the next
    // start.
    if (StoredFileExists(tidewick, false) && TSystemsList::ApplySystemUpdateFile(tidewick)) {
        applied = true;
        const QByteArray saved = CommonRootPath + "Tidewick0.sav.txt";
        // An older saved copy is removed first so that the rename finds the name free. If the
        // rename still fails, the notice just leaves out the saved name.
        DeleteStoredFile(saved, false);
        QByteArray text = QByteArrayLiteral("The Tidewick system configuration has been updated.");
        if (RenameStoredFile(tidewick, saved))
            text += QByteArrayLiteral("//(update file saved as \"") + ExtractNamePart(saved) + "\")";
        queue.Add(text);
    }

    QByteArrayList names;
    ListFiles(CommonRootPath + "System.*.txt", names);
    for (const QByteArray& name : names) {
        // Saved copies such as "System.HAM.sav.txt" match the search pattern too and must not be
        // taken for new updates.
        if (name.toLower().contains(".sav."))
            continue;
        const QByteArray file = CommonRootPath + name;
        // Cutting the four characters of ".txt" turns "System.HAM.txt" into "System.HAM.sav.txt".
        // The notice below takes "HAM", the part after the first dot, as the system's name.
        const QByteArray savedName = name.left(name.size() - 4) + ".sav.txt";
        const QByteArray saved = CommonRootPath + savedName;
        // An update is due when it has no saved copy or is newer than that copy. With equal dates
        // it has been applied before and is only deleted.
        const bool due = !StoredFileExists(saved, false) || GetStoredFileDate(saved, false) < GetStoredFileDate(file, false);
        if (due && TSystemsList::ApplySystemUpdateFile(file)) {
            applied = true;
            const QByteArrayList parts = name.split('.');
            QByteArray text = QByteArrayLiteral("The ") + (parts.size() > 1 ? parts[1] : QByteArray()) +
                              QByteArrayLiteral(" system configuration file has been updated");
            CopyStoredFile(file, saved, false);
            // The copy gets the date of the update itself, not of the copying, because the test
            // above compares the two. If the original cannot be deleted, the next start finds
            // equal dates and does not apply it a second time.
            SetStoredFileDate(saved, GetStoredFileDate(file, false));
            text += QByteArrayLiteral("//(settings-update file saved as \"") + savedName + "\")";
            if (!DeleteStoredFile(file, false))
                text += QByteArrayLiteral("//(delete of original file failed)");
            queue.Add(text);
            continue;
        }
        DeleteStoredFile(file, false);
    }
    return applied;
}

// --- Folder settings ------------------------------------------------------------------------------

QByteArray ReadFolderSetting(const QByteArray& key, const QByteArray& defaultFolder, bool create)
{
    // A stored value wins over the default, which is placed under UserRootPath: with no
    // "TrashFolder" key, a root of "D:/Mail/" and the default "Trash/" give "D:/Mail/Trash/". With
    // neither, the result is empty and nothing is added to FolderPathList.
    QByteArray value = UserIni ? UserIni->ReadString(kFolders, key, {}) : QByteArray();
    if (value.isEmpty() && !defaultFolder.isEmpty())
        value = UserRootPath + defaultFolder;
    if (value.isEmpty())
        return {};
    // Without create the path is only worked out, so the caller has to allow for a folder that
    // does not exist.
    const QByteArray folder = create ? ExpandAndCreateFolder(value) : ExpandFolderPath(value);
    if (!FolderPathList.contains(folder))
        FolderPathList += folder;
    return folder;
}

// Rebuilds the rules from the stored section, adds those for folders found on this computer, hands
// the result to the decoder and writes it back only if something was added. SystemsList and
// ServerMode must be set by then, which is why RunMainFormCreate loads the systems before the
// folders.
void ReadCopyAttachmentRules(TIniFile2& user)
{
    const QByteArray section = QByteArrayLiteral("Copy Attachments");
    CopyAttachmentsList.clear();
    QByteArrayList lines;
    user.ReadWholeSection(section, lines);
    for (const QByteArray& line : lines) {
        // A line such as "2=*.grb|D:/Grib/|3" gives the pattern "*.grb", the folder "D:/Grib/" and
        // the mode 3. Without an equals sign indexOf returns -1, and the split starts at the
        // beginning of the line.
        const int eq = line.indexOf('=');
        const QByteArrayList parts = line.mid(eq + 1).split('|');
        if (parts.size() < 2 || parts[0].isEmpty())
            continue;
        TCopyAttachmentRule rule{parts[0], parts[1], 0};
        if (parts.size() > 2) {
            bool ok = false;
            const int mode = TrimBlanks(parts[2]).toInt(&ok);
            // A missing or unreadable mode becomes 0, and the rule itself is kept.
            rule.Mode = ok ? mode : 0;
        }
        CopyAttachmentsList += rule;
    }
    bool changed = false;
    // The mode is not compared, so a rule whose mode was changed in the settings counts as present
    // and is not added again with the default mode.
    auto addUnlessPresent = [&changed](const QByteArray& pattern, const QByteArray& folder, int mode) {
        for (const TCopyAttachmentRule& r : CopyAttachmentsList) {
            if (TextEquals(r.Pattern, pattern) && r.Folder == folder)
                return;
        }
        CopyAttachmentsList += TCopyAttachmentRule{pattern, folder, mode};
        changed = true;
    };
    const QByteArray saveTo = user.ReadString(kFolders, QByteArrayLiteral("Save Attachments To"), {});
    // Turns the single folder setting into one rule for every file, but only while there are no
    // rules yet. The old key is deleted after the write below, so the conversion does not repeat.
    if (CopyAttachmentsList.isEmpty() && !saveTo.isEmpty()) {
        CopyAttachmentsList += TCopyAttachmentRule{QByteArrayLiteral("*.*"), saveTo, 1};
        changed = true;
    }
    const QByteArray expedition = GetCommonAppDataFolder() + "Expedition/Grib/";
    if (FolderExists(expedition))
        addUnlessPresent(QByteArrayLiteral("*.grb"), expedition, 3);
    const QByteArray predictWind = GetDocumentsFolder() + "PredictWind/";
    if (FolderExists(predictWind) && !ServerMode && SystemsList && SystemsList->HasSystem(QByteArrayLiteral("Tidewick"))) {
        addUnlessPresent(QByteArrayLiteral("*.grb"), predictWind, 3);
        addUnlessPresent(QByteArrayLiteral("*.pwu"), predictWind, 3);
    }
    // The decoder copies received attachments by these rules.
    SetCopyAttachmentRules({CopyAttachmentsList.cbegin(), CopyAttachmentsList.cend()});
    if (!changed)
        return;
    QByteArrayList out;
    // The keys are numbered afresh from 1, so lines that were skipped on reading leave no gaps in
    // the written section.
    for (int i = 0; i < CopyAttachmentsList.size(); ++i) {
        const TCopyAttachmentRule& r = CopyAttachmentsList[i];
        out += QByteArray::number(i + 1) + '=' + r.Pattern + '|' + r.Folder + '|' + QByteArray::number(r.Mode);
    }
    user.WriteSectionValues(section, out);
    user.DeleteKey(kFolders, QByteArrayLiteral("Save Attachments To"));
}

// --- The creation step ----------------------------------------------------------------------------

namespace {

// Has to run before the two steps that follow it in RunMainFormCreate: the default names of the
// debug and router logs are built from LogsFolder, and ResetSendingStatus is given several of
// these folders.
void SetUpFolders(TIniFile2& user)
{
    Step("FormCreate setting up folders");
    FolderPathList.clear();
    InBoxFolder = ReadFolderSetting(QByteArrayLiteral("InBoxFolder"), QByteArrayLiteral("Inbox/"), true);
    SavedInboxFolder = ReadFolderSetting(QByteArrayLiteral("SavedInboxFolder"), QByteArrayLiteral("Inbox/Saved/"), true);
    BullFolder = ReadFolderSetting(QByteArrayLiteral("BullFolder"), QByteArrayLiteral("Bulletin/"), true);
    SavedBullFolder = ReadFolderSetting(QByteArrayLiteral("SavedBullFolder"), QByteArrayLiteral("Bulletin/Saved/"), true);
    OutBoxFolder = ReadFolderSetting(QByteArrayLiteral("OutBoxFolder"), QByteArrayLiteral("Outbox/"), true);
    SavedOutboxFolder = ReadFolderSetting(QByteArrayLiteral("SavedOutboxFolder"), QByteArrayLiteral("Outbox/Saved/"), true);
    TrashFolder = ReadFolderSetting(QByteArrayLiteral("TrashFolder"), QByteArrayLiteral("Trash/"), true);
    CaptureFolder = ReadFolderSetting(QByteArrayLiteral("CaptureFolder"), QByteArrayLiteral("Capture/"), true);
    SetFilesFolder(ReadFolderSetting(QByteArrayLiteral("FilesFolder"), QByteArrayLiteral("Files/"), true));
    FaxFilesFolder = ReadFolderSetting(QByteArrayLiteral("FaxFilesFolder"), QByteArrayLiteral("FaxFiles/"), true);
    SetFileTempFolder(ReadFolderSetting(QByteArrayLiteral("FileTempFolder"), QByteArrayLiteral("Files/Temp/"), true));
    LogsFolder = ReadFolderSetting(QByteArrayLiteral("LogsFolder"), QByteArrayLiteral("LogFiles/"), true);
    DictionaryFolder = ReadFolderSetting(QByteArrayLiteral("DictionaryFolder"), QByteArrayLiteral("Dictionaries/"), true);
    TransitFolder = ReadFolderSetting(QByteArrayLiteral("TransitFolder"), QByteArrayLiteral("Transit/"), true);

    ReadCopyAttachmentRules(user);

    // The folder is created only on a network server station; elsewhere just its path is set.
    ExternalFolder = ReadFolderSetting(QByteArrayLiteral("ExternalFolder"), QByteArrayLiteral("External/"),
                                       NetworkServerStation);
    ImportFolder = ReadFolderSetting(QByteArrayLiteral("ImportFolder"), QByteArrayLiteral("Import/"), true);
    ExportFolder = ReadFolderSetting(QByteArrayLiteral("ExportFolder"), QByteArrayLiteral("Export/"), true);
    // For AutoSendFolder and TempFolder only the path is worked out, so either folder may be
    // absent afterwards.
    AutoSendFolder = ReadFolderSetting(QByteArrayLiteral("AutoSendFolder"), QByteArrayLiteral("AutoSend/"), false);
    TempFolder = ReadFolderSetting(QByteArrayLiteral("TempFolder"), QByteArrayLiteral("Temp/"), false);
}

void ReadLogAndEncryption(TIniFile2& user)
{
    Step("FormCreate re-setting debugfilename and debuglevel");
    const QByteArray log = QByteArrayLiteral("Log");
    const QByteArray debugLog = user.ReadString(log, QByteArrayLiteral("DebugLog"), LogsFolder + "Debug.log");
    SetDebugLogFileName(MakeAbsolutePath(debugLog));
    // A level set before this point is kept; only 0 lets the stored level in, with 1 as the
    // default.
    if (DebugLevel == 0)
        DebugLevel = user.ReadInteger(log, QByteArrayLiteral("DebugLevel"), 1);
    // The current value serves as the default, so a test mode switched on earlier stays on unless
    // the settings say otherwise.
    TestMode = user.ReadBool(log, QByteArrayLiteral("Test Mode"), TestMode);
    // This is only the default for a user who has no "Encrypt Files" setting of their own. A
    // missing or non-numeric "File Encoding" converts to 0 and so means off.
    const bool encryptDefault =
        NetworkServerStation ? true : SecuritySettings.GetValue(QByteArrayLiteral("File Encoding")).toInt() > 0;
    EncryptFiles = user.ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Encrypt Files"), encryptDefault);
    const QByteArray pass = user.ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("File Password"),
                                            SecuritySettings.GetValue(QByteArrayLiteral("File Password")));
    if (!pass.isEmpty())
        SetFilePassPhrase(pass);
    Step("FormCreate checking for encryption");
    if (EncryptFiles) {
        Step("FormCreate checking encryption");
        // A failed test turns encryption off for this run only. The stored setting is not changed,
        // so the next start tests again.
        if (TestFileEncryption(UserRootPath)) {
            WriteDebugLog(2, QByteArrayLiteral("Cryptest OK, EncryptFiles set to TRUE"));
        } else {
            EncryptFiles = false;
            WriteDebugLog(1, QByteArrayLiteral("Cryptest failed, EncryptFiles set to FALSE"));
        }
    }
}

// Steps 4 to 21 of the continuation: the program-wide settings, lists and flags.
void ReadProgramSettings(TIniFile2& user, TIniFile2& common)
{
    ReadFolderSets(user, StoredFileExists(ProgramRootPath + "Brevant_2x.exe", false));
    InitLastMidUsed();

    Step("FormCreate initializing print setup");
    ReadCreateSettings(user, common, MainSettings);
    MaxMidDays = user.ReadInteger(QByteArrayLiteral("Message ID"), QByteArrayLiteral("Max MID days"), 3);
    // Depends on ServerMode, which RunMainFormCreate has already worked out from the systems list.
    ModuleMask = DefaultModuleMask(ModuleMask, ServerMode);
    if (ServerMode && SystemsList) {
        // The first system in list order with a non-empty "Primary Domain" becomes the gateway,
        // and systems without their own settings file are passed over. If none has a domain,
        // GatewaySystem and the gateway domain keep their values.
        for (int i = 0; i < SystemsList->Count(); ++i) {
            TSystemsEntry* entry = SystemsList->Entry(i);
            if (!entry->SystemIni)
                continue;
            const QByteArray domain =
                entry->SystemIni->ReadString(QByteArrayLiteral("Gateway"), QByteArrayLiteral("Primary Domain"), {});
            if (!domain.isEmpty()) {
                GatewaySystem = entry;
                MainSettings.GatewayDomain = domain;
                break;
            }
        }
    }

    Step("FormCreate misc settings");
    RouterLogLevel = user.ReadInteger(QByteArrayLiteral("Router"), QByteArrayLiteral("Log Level"), 2);
    RouterLogFile = MakeAbsolutePath(
        user.ReadString(QByteArrayLiteral("Router"), QByteArrayLiteral("Log File"), LogsFolder + "Router.log"));
    Step("FormCreate reload routing list");
    LoadRoutingList();
    LoadRoutedUidList();

    Step("FormCreate set up module flags");
    SetUpModuleFlags(user, ModuleMask, ModuleFlags);
    Step("FormCreate set up taskbar flags");
    Step("FormCreate set up autostart flags");
    // Reads a flag that SetUpModuleFlags has just filled in, so it cannot move above that call.
    ShadowMailEnabled = Flags(ModuleFlags, TModule::ShadowMail).Available;
    ShowNewmailPopup = MainSettings.ShowNewmailPopup;
    SaveNewmailMessages = MainSettings.SaveNewmailMessages;
    Step("FormCreate ham bbs settings");
    Step("FormCreate display settings");
    Step("FormCreate clear statusbar");
    Step("FormCreate clear any pending send status");
    ResetSendingStatus(TransitFolder + ';' + OutBoxFolder + ';' + ExternalFolder + ';' + FilesFolder() + ';' + BullFolder);
    Step("FormCreate load mid list");
    LoadMidList();
    Step("FormCreate setting up spell checker");
    if (SpellChecker().Setup())
        WriteDebugLog(2, QByteArrayLiteral("Spelling dictionaries found"));
    Step("FormCreate setting most-recent position");
    LoadCurrentPosition(user);
    Step("FormCreate propagation setup");
    Step("FormCreate setting up posting lists");
    ForwardingList.Clear();
    // The flag is only ever set here; when LoadPostingList returns false, the value already in
    // MainSettings stays.
    if (LoadPostingList())
        MainSettings.RoutingListConverted = true;
    LogRouting = user.ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Log Routing"), false);

    user.WriteString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Last Program Version"), ProductVersion);
    user.WriteString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Last Started"),
                     FormatTimeStamp(true, false, ProgramNow()));
    WriteDebugLog(1, ExecutablePath() + ' ' + ProductVersion + QByteArrayLiteral(" Initialized, OS version: ") +
                         GetOSName() + ' ' + GetOSServicePack());
    // The whole section is erased first, so that entries no longer written do not linger from an
    // earlier run.
    common.EraseSection(QByteArrayLiteral("System Info"));
    common.WriteString(QByteArrayLiteral("System Info"), QByteArrayLiteral("OS Version"),
                       GetOSName() + ' ' + GetOSServicePack());
    PositionStack = std::make_unique<TPositionStack>();
    PositionStack->Load(CommonRootPath + PositionStackFileName);
}

}  // namespace

// Returns false only when the start is to end, which happens before the settings stores are opened
// and the systems loaded. The caller must then not expect any folder or setting to be filled in.
bool RunMainFormCreate(TMainWindowSeams& seams)
{
    NetworkServerStation = StoredFileExists(UserRootPath + NetworkServerFileName, false);
    if (!LoadSecuritySettings(seams)) {
        WriteDebugLog(1, QByteArrayLiteral("Login refused, start ended"));
        // The flag makes RunMainFormShow return at once and keeps MainCloseQuery from asking
        // anything.
        StartupAborted = true;
        return false;
    }
    // The flag is shared with other code and may have been set while the password question was
    // open.
    if (StartupAborted)
        return false;
    WriteDebugLog(1, QByteArrayLiteral("OS version ") + GetOSName() + ' ' + GetOSServicePack());
    // Puts back the defaults before anything is read, so that no value is left over from before.
    MainSettings = TMainSettings();
    FolderPathList.clear();
    MessageBoxQueue.Clear();
    PopupQueue.Clear();

    Step("FormCreate about to initialize folders");
    InitFolderRoots();
    Step("FormCreate Folder init complete");

    const QByteArray localLoop = UserRootPath + "LocalLoop/";
    if (FolderExists(localLoop))
        PurgeFolderTree(localLoop, 0);

    Step("FormCreate checking for new system files");
    // Must come before LoadFromFolder below, so that the list is loaded from the updated
    // configuration. The return value is not needed, because the notices go into the queue.
    ApplyPendingSystemUpdates(MessageBoxQueue);
    // An older version's client file would be loaded in place of the system file. The names are
    // matched without regard to case, as where they were made.
    for (const char* name : {"HAM", "Tidewick"}) {
        QByteArrayList systems, clients;
        ListFiles(UserRootPath + "system." + name + ".ini", systems);
        ListFiles(UserRootPath + "Client." + name + ".ini", clients);
        for (const QByteArray& client : clients) {
            // With no system file beside it, the client file is kept, since nothing would take its
            // place.
            if (!systems.isEmpty() && DeleteStoredFile(UserRootPath + client, false))
                WriteDebugLog(1, "Old system file " + UserRootPath + client + " deleted");
        }
    }

    Step("FormCreate initializing systems");
    auto* systems = new TSystemsList();
    // The program-wide pointer is switched to the new list before g_systems frees any earlier one,
    // so it does not point at a deleted list in between.
    SetProgramSystemsList(systems);
    g_systems.reset(systems);
    systems->LoadFromFolder(false);
    bool server = false;
    // One system marked as server is enough to put the whole program in server mode. This is
    // settled before the folder and program settings, because both depend on it.
    for (int i = 0; i < systems->Count(); ++i)
        server = server || systems->Entry(i)->Server;
    ServerMode = server;

    // InitFolderRoots has opened both stores by now; from here on they are used without a test.
    TIniFile2& user = *UserIni;
    SetUpFolders(user);
    ReadLogAndEncryption(user);
    ReadProgramSettings(user, *CommonIni);
    return true;
}

void RunMainFormShow(TMainWindowSeams& seams)
{
    (void)seams;
    // Both stores are dereferenced below, so a start that never opened them has to end here.
    if (StartupAborted || !UserIni || !CommonIni)
        return;
    ReadShowSettings(*UserIni, *CommonIni, ProgramNow(), MainSettings);
    UseCaptureSettings(MainSettings);
    bool callsignValid = false;
    if (SystemsList && SystemsList->Count() > 0) {
        // The pointer is loaded once into a local variable, so the null test and the use refer to
        // the same system even if DefaultSystem changes in between. With no systems at all, the
        // callsign counts as invalid.
        TSystemsEntry* def = DefaultSystem.load();
        callsignValid = def && IsValidStationCallsign(SystemsEntryField(def, &TSystemsEntry::Callsign));
    }
    RunCatalogAutoPulls();
    ConvertSpellList();
    ConvertOldCatalogs();
    MarkAutostartPending(*UserIni, callsignValid, ModuleFlags);
    // A missing "DecoderType" reads as "None", so HasModem is true only when a decoder has been
    // named.
    const QByteArray decoder = CommonIni->ReadString(QByteArrayLiteral("Hardware"), QByteArrayLiteral("DecoderType"),
                                                     QByteArrayLiteral("None"));
    MainSettings.HasModem = !TextEquals(decoder, QByteArrayLiteral("None"));
    WriteDebugLog(1, ProductName + QByteArrayLiteral(" starting"));
}

// Also empties the decoder's copy of the attachment rules, which clearing CopyAttachmentsList
// alone would leave in place.
void FreeMainFormLists()
{
    FolderPathList.clear();
    CopyAttachmentsList.clear();
    SetCopyAttachmentRules({});
    PositionStack.reset();
    if (g_systems) {
        // The program-wide pointer is cleared before the list is deleted so that it does not
        // dangle. If it already points at another list, it is left as it is.
        if (SystemsList == g_systems.get())
            SetProgramSystemsList(nullptr);
        g_systems.reset();
    }
    MessageBoxQueue.Clear();
    PopupQueue.Clear();
}
