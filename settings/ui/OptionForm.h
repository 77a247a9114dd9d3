#pragma once
// The options window ("<product> Options"): the modem and radio connection, the identity on each
// system, message numbering and location, folders, auto-answer, routing, modules, spelling and
// housekeeping. One instance (OptionForm), not modal. OK runs the checks in a fixed order; the
// first refusal stores nothing and keeps the window open on the page and box it names. Then every
// page is stored in a fixed order and the main window is told (OptionFormHooks.OptionsStored).
// Main thread.

#include "Form2.h"
#include "OptionRules.h"

#include <QSet>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TIniFile2;
class THousekeeperOptionsForm;
class TModemPropFormette;
class TOptionRoutingForm;
class TSpellConfigWidget;
class TSystemsList;
class TSystemsEntry;

// What the options window needs of the program around it; the main window fills these at start-up.
// A button whose hook is empty is disabled with a tip.
struct TOptionFormHooks
{
    QByteArray ProductName = QByteArrayLiteral("Brevant");
    QByteArray ProductVersion;
    // After OK stored everything: the main window re-reads its live settings and refreshes its
    // commands (modules, modem flags, folders, click mode, attachment rules, stamps).
    std::function<void()> OptionsStored;
    // After a folder was created, renamed, deleted, hidden or shown: the index window rebuilds its tree.
    std::function<void()> FoldersChanged;
    // Shadow mail: the active accounts (comma list), and switching them all off (the settings
    // message to the service included).
    std::function<QByteArray()> ActiveShadowMailAccounts;
    std::function<void()> DisableShadowMailAccounts;
    // Dialogs of other parts (modal, owned by the given window).
    std::function<void(QWidget*)> ShowShadowMailSetup, ShowHFServerSetup, ShowMailServerSetup, ShowAdvancedSettings,
        ShowSecuritySettings;
    // The operator may open the security settings (which show the passwords): logged in as
    // administrator, or no login required. Unset: allowed.
    std::function<bool()> SecuritySettingsAllowed;
    // The system properties dialog on the named system: true after its OK, with the system's
    // name as it now is.
    std::function<bool(QWidget*, QByteArray& systemName)> ShowSystemProperties;
};
extern TOptionFormHooks OptionFormHooks;

class TOptionForm : public TForm2
{
    Q_OBJECT

public:
    // `user` and `common` null: UserIni and CommonIni. scanPorts off: no COM-port scan (tests).
    explicit TOptionForm(QWidget* owner, TIniFile2* user = nullptr, TIniFile2* common = nullptr, bool scanPorts = true);
    ~TOptionForm() override;

    void LoadOptions();
    // The checks and, when all pass, the stores. False when a check refused (nothing stored).
    bool SaveOptions();
    void OKbuttonClick();
    void CancelButtonClick();
    void ShowPage(const QByteArray& caption);
    QByteArray ActivePageCaption() const;

    // Settings page.
    void ShowSystemTab(int index);
    bool CommitSystemTab();  // IDTabsChanging: false when the callsign check refuses
    void AdvancedSystemSettingsButtonClick();
    void GridBoxChange();
    void PositionRefresh();  // the grid box from the latitude and longitude boxes

    // Folders page.
    void FillFolderBoxes();  // the four folder boxes and the housekeeper's folders; keeps a listed choice
    void FillFolderTree();
    void NewFolderButtonClick();
    bool RenameFolder(QTreeWidgetItem* node, const QByteArray& newName);
    void DeleteButtonClick();
    void HideButtonClick(bool hide);
    void AttachmentAddButtonClick();

    // The operator's answers and input; tests replace them. Ask returns the button pressed.
    std::function<int(const QByteArray& text, int dialogType, int buttons)> Ask;
    std::function<bool(const QByteArray& caption, const QByteArray& prompt, QByteArray& value)> Input;
    std::function<bool(const QByteArray& prompt, QByteArray& folder)> BrowseFolder;

    QTabWidget* OptionsPage = nullptr;
    QCheckBox* ShowHintBox = nullptr;
    QPushButton* OKbutton = nullptr;
    QPushButton* CancelButton = nullptr;

    TModemPropFormette* Connection = nullptr;

    QTabBar* IDTabs = nullptr;
    QLineEdit *CallsignEdit, *FromNameEdit, *IDStringEdit, *PasswordEdit;
    QCheckBox *PasswordRequiredBox, *HidePasswordsBox, *ReceiveFirst1, *EnableEncryptionBox;
    QWidget *PanelFromName, *PanelIDString, *PanelPassword, *PanelPasswordRequired, *PanelHidePasswords, *PanelAdvanced,
        *PanelProtocol, *PanelEnableEncryption;
    QComboBox* ProtocolBox = nullptr;
    QLineEdit *MIDbox, *LatBox, *LonBox, *GridBox;
    QCheckBox* SendQTH = nullptr;
    QPushButton *AdvancedSystemSettingsButton, *AdvancedSettingsButton, *SecuritySettingsButton;

    QTreeWidget* OptionFolderTree = nullptr;
    QPushButton *HideButton, *UnhideButton, *NewFolderButton, *RenameButton, *DeleteFolderButton;
    QRadioButton *NoToggleButton, *ToggleButton;
    QComboBox *InboxBox, *SavedInboxBox, *OutboxBox, *SavedOutboxBox;
    QListWidget* SaveAttachmentsBox = nullptr;
    QPushButton *AttachmentAddButton, *AttachmentDeleteButton;

    QCheckBox *SlaveModeBox, *StampIncomingBox, *StampOutgoingBox;
    QLineEdit *HomeBBSEdit, *RoutingIDEdit, *ZipCodeEdit;
    QPlainTextEdit *WelcomeMessage, *AcceptEdit, *ExcludeEdit;

    TOptionRoutingForm* Routing = nullptr;
    THousekeeperOptionsForm* Housekeeper = nullptr;
    // The spelling options, when dictionaries were found.
    TSpellConfigWidget* SpellConfigDialog = nullptr;

    struct TModuleRow
    {
        QWidget* Panel;
        QCheckBox *Check, *Autostart, *Taskbar;
        QPushButton* Setup;
    };
    QList<TModuleRow> ModuleRowWidgets;

    int MaxProtocolLevel = 4;
    bool SimpleOptionsOnly = false;
    std::unique_ptr<TSystemsList> WorkingSystems;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildSettingsPage();
    QWidget* BuildFoldersPage();
    QWidget* BuildAutoAnswerPage();
    QWidget* BuildModulesPage();
    void ModemChanged(const QByteArray& modemType);
    void ModuleRowClick(int row);
    bool Check(const TOptionCheck& check, const QByteArray& page, QWidget* focus);
    bool CheckShadowMail();
    bool StoreAll();
    TSystemsEntry* ShownEntry() const;
    TIniFile2& User() const;
    TIniFile2& Common() const;
    QByteArray SelectedFolderPath() const;

    TIniFile2* user_;
    TIniFile2* common_;
    bool scanPorts_;
    int shownTab_ = -1;
    QSet<QByteArray> changedSystems_;  // names (upper case) of the systems edited here
    bool locationUpdating_ = false;
    double locationTime_ = 0;
    bool locationEdited_ = false;  // the latitude, longitude or grid box was typed in
    bool folderTreeLoaded_ = false;
    bool folderTreeFilling_ = false;
    bool midEdited_ = false;
    bool closing_ = false;
};

// The open window, or null.
extern TOptionForm* OptionForm;
// The Options command: creates the window when none is open and shows it; with a page caption
// ("Connection", "Settings", "Folders", "AutoAnswer", "Routing", "Modules", "Spelling",
// "Housekeeper") that page is shown. Returns the window.
TOptionForm* ShowOptionForm(QWidget* owner, const QByteArray& page = QByteArray());
// Closes the open window as Cancel does (Escape in the index and message windows, program end).
void CloseOptionForm();
