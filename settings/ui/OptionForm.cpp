/*
 * Runs the tabbed options window: it builds the pages, fills them from the stored settings, checks
 * what was entered and writes it back. The constructor builds the pages and ends with LoadOptions;
 * OK goes through SaveOptions, whose checks must pass before StoreAll writes anything. Edits to
 * systems are held in WorkingSystems, a set of copies, and changedSystems_ records which of them
 * StoreAll must carry over to the live list. shownTab_ tells which copy the Settings fields belong
 * to, so CommitSystemTab has to run before ShowSystemTab replaces their contents. Folder changes
 * and the Hide Passwords box take effect at once, so Cancel does not undo them.
 */
#include "OptionForm.h"

#include "HintSwitch.h"
#include "BrowseForFolder.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "ConnectionSettings.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "HousekeeperOptionsForm.h"
#include "Folders.h"
#include "IndexWindowTree.h"
#include "IniFile2.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "MimeParse.h"
#include "ModemPropFormette.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "OptionRoutingForm.h"
#include "PacketSettingsForm.h"
#include "Position.h"
#include "PositionSettings.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "ShadowMail.h"
#include "SpellChecker.h"
#include "SpellWidgets.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>

// Links to windows and actions elsewhere in the program. A hook may be empty, so it is tested
// before it is called, and the button that depends on it is greyed.
TOptionFormHooks OptionFormHooks;
// The one form that ShowOptionForm opens and reuses. It is null while no such form exists, and the
// form's own destructor resets it.
TOptionForm* OptionForm = nullptr;

namespace {

// Settings are held as ANSI bytes and widgets hold Unicode, so text passes through OptText on its
// way to a widget and through OptBytes on its way back.
QString OptText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray OptBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Blanks around an entry do not count. The logon password is read with OptBytes instead, because
// blanks may belong to it.
QByteArray EditBytes(const QLineEdit* edit)
{
    return TrimBlanks(OptBytes(edit->text()));
}

// The index is the protocol level itself, so the order is fixed. ShowSystemTab reads entries 0 to
// MaxProtocolLevel, which must therefore not exceed 4.
const char* const ProtocolLevelNames[] = {"Basic BBS protocol only", "FBB ASCII protocol (\"F\")", "FBB Binary Level-0 (\"BF\")",
                                          "FBB Binary Level-1 (\"B1F\")", "FBB Binary Level-2 (\"B2F\")"};
// Each tree item carries its full path, ending in "/", and its depth in the tree. Renaming,
// deleting and hiding are refused below level 2.
constexpr int FolderPathRole = Qt::UserRole;
constexpr int FolderLevelRole = Qt::UserRole + 1;

// Puts a label and its field into one widget, so that a single setVisible hides the whole row.
// CommitSystemTab later asks the same panel whether it is hidden to learn if the field applies to
// the system shown.
QWidget* Panel(QWidget* parent, QFormLayout* form, const QString& label, QWidget* field)
{
    auto* panel = new QWidget(parent);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    if (!label.isEmpty())
        row->addWidget(new QLabel(label, panel));
    field->setParent(panel);
    row->addWidget(field, 1);
    form->addRow(panel);
    return panel;
}

QByteArray MemoLines(const QPlainTextEdit* memo)
{
    // Lines are separated by a plain "\n" here, which is what StoreAll splits the station lists
    // on.
    return OptBytes(memo->toPlainText());
}

// The folder is, or holds, one of the folders in use for incoming or outgoing messages.
bool HoldsFolderInUse(const QByteArray& folder)
{
    // The prefix test relies on folder ending in "/": "Mail/" matches "Mail/In/" but not
    // "Mail2/In/". Both callers pass the path in that form.
    for (const QByteArray* inUse : {&InBoxFolder, &SavedInboxFolder, &OutBoxFolder, &SavedOutboxFolder})
        if (inUse->startsWith(folder) || TextEquals(*inUse, folder))
            return true;
    return false;
}

// Only switches a button off. With available true the button keeps the state it has, so the call
// can follow other code that sets it.
void DisableWithoutHook(QPushButton* button, bool available)
{
    if (!available) {
        button->setEnabled(false);
        button->setToolTip(QStringLiteral("This settings window is not available in this version."));
    }
}

}  // namespace

// user and common may be null, in which case User() and Common() fall back to the program's own
// settings files. The tab order matters: other code refers to Settings, Folders and AutoAnswer by
// the positions 1, 2 and 3.
TOptionForm::TOptionForm(QWidget* owner, TIniFile2* user, TIniFile2* common, bool scanPorts)
    : TForm2(owner), user_(user), common_(common), scanPorts_(scanPorts)
{
    // The form deletes itself once closed, so neither the buttons nor CloseOptionForm may use it
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("OptionForm"));
    // The dialog gives a modal result; the checks compare the button pressed.
    Ask = [this](const QByteArray& text, int type, int buttons) {
        switch (ShowMessageDialog(this, text, type, buttons)) {
        case mrYes: return mbYes;
        case mrNo: return mbNo;
        case mrOk: return mbOK;
        case mrIgnore: return mbIgnore;
        case mrAbort: return mbAbort;
        case mrRetry: return mbRetry;
        // A dialog closed without a choice counts as Cancel. Callers compare with mbYes or
        // mbIgnore, so it works as a refusal.
        default: return mbCancel;
        }
    };
    Input = [this](const QByteArray& caption, const QByteArray& prompt, QByteArray& value) {
        return ShowInputQuery(this, caption, prompt, value);
    };
    BrowseFolder = [this](const QByteArray& prompt, QByteArray& folder) {
        return BrowseForFolder(prompt, folder, this);
    };

    // Stays true unless an enabled system asks for the full options, so it is also true with no
    // systems at all. LoadOptions then hides the AutoAnswer page and the grid field.
    SimpleOptionsOnly = true;
    if (SystemsList)
        for (int i = 0; i < SystemsList->Count(); ++i) {
            const TSystemsEntry* entry = SystemsList->Entry(i);
            if (!entry->Disabled && !entry->SimpleOptions)
                SimpleOptionsOnly = false;
        }
    setWindowTitle(OptText(OptionFormHooks.ProductName + " Options"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    OptionsPage = new QTabWidget(central);
    TModemPropFormette::TOptions panelOptions;
    panelOptions.Common = common_;
    panelOptions.User = user_;
    panelOptions.Scan = scanPorts_;
    panelOptions.StationModem = true;
    Connection = new TModemPropFormette(OptionsPage, QByteArray(HardwareKeys::Section), panelOptions);
    // Forwards to this form's Ask at the time of the call, so an Ask that is replaced later is
    // used by the Connection page as well.
    Connection->Ask = [this](const QByteArray& text, int type, int buttons) { return Ask(text, type, buttons); };
    OptionsPage->addTab(Connection, QStringLiteral("Connection"));
    OptionsPage->addTab(BuildSettingsPage(), QStringLiteral("Settings"));
    OptionsPage->addTab(BuildFoldersPage(), QStringLiteral("Folders"));
    OptionsPage->addTab(BuildAutoAnswerPage(), QStringLiteral("AutoAnswer"));
    Routing = new TOptionRoutingForm(OptionsPage, user_);
    OptionsPage->addTab(Routing, QStringLiteral("Routing"));
    OptionsPage->addTab(BuildModulesPage(), QStringLiteral("Modules"));
    // Whenever dictionaries are there, also when the chosen one cannot be opened: the page picks another.
    if (!TSpellChecker::FoundDictionaries().isEmpty()) {
        SpellConfigDialog = new TSpellConfigWidget(OptionsPage);
        OptionsPage->addTab(SpellConfigDialog, QStringLiteral("Spelling"));
    } else {
        // The tab is kept with a note in place of the settings. StoreAll tests SpellConfigDialog
        // before it applies anything.
        auto* spelling = new QLabel(QStringLiteral("No spelling dictionaries were found."), OptionsPage);
        spelling->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        OptionsPage->addTab(spelling, QStringLiteral("Spelling"));
    }
    Housekeeper = new THousekeeperOptionsForm(OptionsPage, QByteArrayList());
    Housekeeper->BrowseFolder = [this](const QByteArray& caption, QByteArray& folder) {
        // BrowseFolder can be replaced or emptied from outside; when it is empty, the standard
        // folder dialog is used directly.
        return BrowseFolder ? BrowseFolder(caption, folder) : BrowseForFolder(caption, folder, this);
    };
    OptionsPage->addTab(Housekeeper, QStringLiteral("Housekeeper"));
    layout->addWidget(OptionsPage, 1);

    auto* bottom = new QHBoxLayout;
    ShowHintBox = new QCheckBox(QStringLiteral("Show Hints"), central);
    OKbutton = new QPushButton(QStringLiteral("&OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    bottom->addWidget(ShowHintBox);
    new THintSwitch(this, ShowHintBox);
    bottom->addStretch();
    bottom->addWidget(OKbutton);
    bottom->addWidget(CancelButton);
    layout->addLayout(bottom);
    setCentralWidget(central);
    SetDefaultButton(OKbutton);
    SetCancelButton(CancelButton);
    connect(OKbutton, &QPushButton::clicked, this, &TOptionForm::OKbuttonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TOptionForm::CancelButtonClick);
    // Reading the folder tree is put off until the Folders page, position 2, is first shown.
    // folderTreeLoaded_ keeps later visits from rebuilding it and losing the selection.
    connect(OptionsPage, &QTabWidget::currentChanged, this, [this](int index) {
        if (OptionsPage->widget(index) == OptionsPage->widget(2) && !folderTreeLoaded_)
            FillFolderTree();
    });
    // The click is signalled before the tab bar changes the page, so currentIndex still names the
    // page being left. Going back is queued because a page set right here would be replaced when
    // the tab bar finishes handling the click.
    connect(OptionsPage, &QTabWidget::tabBarClicked, this, [this](int index) {
        // Leaving the Settings page commits the system shown; a refused callsign keeps the page.
        if (OptionsPage->currentIndex() == 1 && index != 1 && !CommitSystemTab())
            QMetaObject::invokeMethod(this, [this] { OptionsPage->setCurrentIndex(1); }, Qt::QueuedConnection);
    });
    // Connected only now because ModemChanged uses the protocol list and the module rows, which
    // the later pages create.
    Connection->ModemChanged = [this](const QByteArray& type) { ModemChanged(type); };

    resize(620, 470);
    // The window position belongs to the program's own user settings. A form opened on another
    // settings file neither restores it here nor saves it in closeEvent.
    if (UserIni && User().FileName() == UserIni->FileName())
        RestoreWindowPlacement(this, QByteArrayLiteral("Option Window"), 0, 0, 0);
    // Must come last, since it writes into widgets of each page.
    LoadOptions();
}

TOptionForm::~TOptionForm()
{
    // A form created directly, not through ShowOptionForm, must leave the shared pointer alone.
    if (OptionForm == this)
        OptionForm = nullptr;
}

TIniFile2& TOptionForm::User() const
{
    return user_ ? *user_ : *UserIni;
}

TIniFile2& TOptionForm::Common() const
{
    return common_ ? *common_ : *CommonIni;
}

// --- Building the pages ---------------------------------------------------------------------------

QWidget* TOptionForm::BuildSettingsPage()
{
    // The fields are only created and connected here. Which rows are visible depends on the system
    // and is decided in ShowSystemTab.
    auto* page = new QWidget(OptionsPage);
    auto* layout = new QVBoxLayout(page);
    auto* systems = new QGroupBox(QStringLiteral("System Settings"), page);
    auto* systemsLayout = new QVBoxLayout(systems);
    IDTabs = new QTabBar(systems);
    systemsLayout->addWidget(IDTabs);
    auto* form = new QFormLayout;
    systemsLayout->addLayout(form);
    CallsignEdit = new QLineEdit;
    // The returned panel is not kept, because the callsign row stays visible whatever system is
    // shown.
    Panel(systems, form, QStringLiteral("Callsign:"), CallsignEdit);
    FromNameEdit = new QLineEdit;
    PanelFromName = Panel(systems, form, QStringLiteral("\"From\" name"), FromNameEdit);
    IDStringEdit = new QLineEdit;
    PanelIDString = Panel(systems, form, QStringLiteral("ID String:"), IDStringEdit);
    PasswordEdit = new QLineEdit;
    PanelPassword = Panel(systems, form, QStringLiteral("Logon Password:"), PasswordEdit);
    PasswordRequiredBox = new QCheckBox(QStringLiteral("Password required"));
    PanelPasswordRequired = Panel(systems, form, QString(), PasswordRequiredBox);
    HidePasswordsBox = new QCheckBox(QStringLiteral("Hide Passwords"));
    PanelHidePasswords = Panel(systems, form, QString(), HidePasswordsBox);
    AdvancedSystemSettingsButton = new QPushButton(QStringLiteral("Advanced System Settings"));
    PanelAdvanced = Panel(systems, form, QString(), AdvancedSystemSettingsButton);
    PanelProtocol = new QGroupBox(QStringLiteral("Radio Forwarding"), systems);
    auto* protocolLayout = new QFormLayout(PanelProtocol);
    ProtocolBox = new QComboBox(PanelProtocol);
    ReceiveFirst1 = new QCheckBox(QStringLiteral("Receive before sending"), PanelProtocol);
    protocolLayout->addRow(QStringLiteral("Forwarding Protocol"), ProtocolBox);
    protocolLayout->addRow(ReceiveFirst1);
    form->addRow(PanelProtocol);
    EnableEncryptionBox = new QCheckBox(QStringLiteral("Secure Connection"));
    PanelEnableEncryption = Panel(systems, form, QString(), EnableEncryptionBox);
    layout->addWidget(systems);

    auto* lower = new QHBoxLayout;
    auto* numbering = new QGroupBox(QStringLiteral("Message Numbering"), page);
    auto* numberingForm = new QFormLayout(numbering);
    MIDbox = new QLineEdit(numbering);
    // Matches the limit of 6 digits that SaveOptions enforces for a typed number.
    MIDbox->setMaxLength(6);
    numberingForm->addRow(QStringLiteral("Current message number:"), MIDbox);
    lower->addWidget(numbering);
    auto* location = new QGroupBox(QStringLiteral("Location"), page);
    auto* locationForm = new QFormLayout(location);
    LatBox = new QLineEdit(location);
    LonBox = new QLineEdit(location);
    GridBox = new QLineEdit(location);
    SendQTH = new QCheckBox(QStringLiteral("Send location when connecting"), location);
    locationForm->addRow(QStringLiteral("Lat:"), LatBox);
    locationForm->addRow(QStringLiteral("Lon:"), LonBox);
    locationForm->addRow(QStringLiteral("Grid:"), GridBox);
    locationForm->addRow(SendQTH);
    lower->addWidget(location);
    layout->addLayout(lower);
    auto* buttons = new QHBoxLayout;
    AdvancedSettingsButton = new QPushButton(QStringLiteral("Advanced Settings"), page);
    AdvancedSettingsButton->setToolTip(QStringLiteral("Open Advanced-Settings window"));
    SecuritySettingsButton = new QPushButton(QStringLiteral("Edit Security Settings"), page);
    buttons->addWidget(AdvancedSettingsButton);
    buttons->addWidget(SecuritySettingsButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Whether by mouse or keyboard, another system's tab first commits the one shown; a refused
    // callsign keeps its tab.
    connect(IDTabs, &QTabBar::currentChanged, this, [this](int index) {
        // Stops the handler from answering itself: both ShowSystemTab and the step back to
        // shownTab_ set the current tab and so fire this signal again, by then with index equal to
        // shownTab_. A negative index means that no tab is left.
        if (index == shownTab_ || index < 0)
            return;
        // shownTab_ still names the old tab at this point, so the fields are committed to the
        // system they were filled from.
        if (CommitSystemTab())
            ShowSystemTab(index);
        else
            IDTabs->setCurrentIndex(shownTab_);
    });
    // Written at once and not on OK. The clicked signal comes only from the user, so the
    // setChecked in ShowSystemTab does not write the setting back.
    connect(HidePasswordsBox, &QCheckBox::clicked, this, [this](bool on) {
        User().WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Hide Passwords"), on);
        PasswordEdit->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
    });
    // textChanged also fires when ShowSystemTab fills or clears the field, so the box follows the
    // password of each system shown.
    connect(PasswordEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        PasswordRequiredBox->setEnabled(!text.isEmpty());
    });
    // textEdited reports typing only. The text that PositionRefresh sets does not come back here
    // and is not taken for a new position.
    connect(GridBox, &QLineEdit::textEdited, this, &TOptionForm::GridBoxChange);
    // Only a typed position is stored, with the time it was typed; OK otherwise keeps the stored fix.
    for (QLineEdit* box : {LatBox, LonBox})
        connect(box, &QLineEdit::textEdited, this, [this] {
            locationEdited_ = true;
            locationTime_ = ProgramNow();
        });
    // Only a typed number is stored on OK. Otherwise the number read when the window opened would
    // be put back over one that has moved on in the meantime.
    connect(MIDbox, &QLineEdit::textEdited, this, [this] { midEdited_ = true; });
    connect(AdvancedSystemSettingsButton, &QPushButton::clicked, this, [this] { AdvancedSystemSettingsButtonClick(); });
    // The hook is looked at once, while the page is built, so hooks have to be set before the form
    // is created.
    DisableWithoutHook(AdvancedSystemSettingsButton, bool(OptionFormHooks.ShowSystemProperties));
    connect(AdvancedSettingsButton, &QPushButton::clicked, this, [this] {
        if (OptionFormHooks.ShowAdvancedSettings)
            OptionFormHooks.ShowAdvancedSettings(this);
    });
    DisableWithoutHook(AdvancedSettingsButton, bool(OptionFormHooks.ShowAdvancedSettings));
    connect(SecuritySettingsButton, &QPushButton::clicked, this, [this] {
        if (OptionFormHooks.ShowSecuritySettings)
            OptionFormHooks.ShowSecuritySettings(this);
    });
    DisableWithoutHook(SecuritySettingsButton, bool(OptionFormHooks.ShowSecuritySettings));
    // Without this hook the button is visible; only a hook that answers false hides it.
    SecuritySettingsButton->setVisible(!OptionFormHooks.SecuritySettingsAllowed ||
                                       OptionFormHooks.SecuritySettingsAllowed());
    return page;
}

QWidget* TOptionForm::BuildFoldersPage()
{
    auto* page = new QWidget(OptionsPage);
    auto* layout = new QHBoxLayout(page);
    auto* treeGroup = new QGroupBox(QStringLiteral("Folder Tree"), page);
    auto* treeLayout = new QVBoxLayout(treeGroup);
    OptionFolderTree = new QTreeWidget(treeGroup);
    OptionFolderTree->setHeaderHidden(true);
    treeLayout->addWidget(OptionFolderTree);
    auto* treeButtons = new QHBoxLayout;
    HideButton = new QPushButton(QStringLiteral("&Hide"), treeGroup);
    UnhideButton = new QPushButton(QStringLiteral("&Unhide"), treeGroup);
    NewFolderButton = new QPushButton(QStringLiteral("&New"), treeGroup);
    RenameButton = new QPushButton(QStringLiteral("&Rename"), treeGroup);
    DeleteFolderButton = new QPushButton(QStringLiteral("Delete"), treeGroup);
    for (QPushButton* b : {HideButton, UnhideButton, NewFolderButton, RenameButton, DeleteFolderButton})
        treeButtons->addWidget(b);
    treeLayout->addLayout(treeButtons);
    // Radio buttons with the same parent exclude each other, so StoreAll needs to read only
    // ToggleButton.
    NoToggleButton = new QRadioButton(QStringLiteral("Clicking a folder closes all others"), treeGroup);
    ToggleButton = new QRadioButton(QStringLiteral("Clicking a folder toggles that folder only"), treeGroup);
    treeLayout->addWidget(NoToggleButton);
    treeLayout->addWidget(ToggleButton);
    // Drops the final "/" of the root path, so "/data/user/" is shown as "/data/user". qMax keeps
    // the length from becoming -1 when the path is empty.
    treeLayout->addWidget(new QLabel(OptText("Root Folder: " + UserRootPath.left(qMax(0, UserRootPath.size() - 1))), treeGroup));
    layout->addWidget(treeGroup, 1);

    auto* right = new QVBoxLayout;
    auto* incoming = new QGroupBox(QStringLiteral("&Incoming Messages"), page);
    auto* incomingForm = new QFormLayout(incoming);
    InboxBox = new QComboBox(incoming);
    SavedInboxBox = new QComboBox(incoming);
    incomingForm->addRow(QStringLiteral("Inbox:"), InboxBox);
    incomingForm->addRow(QStringLiteral("Saved:"), SavedInboxBox);
    auto* outgoing = new QGroupBox(QStringLiteral("&Outgoing Messages"), page);
    auto* outgoingForm = new QFormLayout(outgoing);
    OutboxBox = new QComboBox(outgoing);
    SavedOutboxBox = new QComboBox(outgoing);
    outgoingForm->addRow(QStringLiteral("Outbox:"), OutboxBox);
    outgoingForm->addRow(QStringLiteral("Saved:"), SavedOutboxBox);
    auto* attachments = new QGroupBox(QStringLiteral("Copy Attachments To:"), page);
    auto* attachmentsLayout = new QVBoxLayout(attachments);
    SaveAttachmentsBox = new QListWidget(attachments);
    attachmentsLayout->addWidget(SaveAttachmentsBox);
    auto* attachmentButtons = new QHBoxLayout;
    AttachmentAddButton = new QPushButton(QStringLiteral("Add"), attachments);
    AttachmentDeleteButton = new QPushButton(QStringLiteral("Delete"), attachments);
    attachmentButtons->addWidget(AttachmentAddButton);
    attachmentButtons->addWidget(AttachmentDeleteButton);
    attachmentsLayout->addLayout(attachmentButtons);
    right->addWidget(incoming);
    right->addWidget(outgoing);
    right->addWidget(attachments);
    layout->addLayout(right, 1);

    // Offers only the action that applies: Unhide for a hidden folder, Hide for one that is not.
    // With nothing selected, or an item above level 2, both are off.
    connect(OptionFolderTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        const bool below = item && item->data(0, FolderLevelRole).toInt() >= 2;
        const bool hidden = below && HiddenFolders.Contains(OptBytes(item->data(0, FolderPathRole).toString()));
        HideButton->setEnabled(below && !hidden);
        UnhideButton->setEnabled(below && hidden);
    });
    // itemChanged reports changes made by code as well as a finished name edit. Code that builds
    // or corrects items sets folderTreeFilling_ first, or its changes would be taken for renames.
    connect(OptionFolderTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (!folderTreeFilling_)
            RenameFolder(item, TrimBlanks(OptBytes(item->text(0))));
    });
    connect(NewFolderButton, &QPushButton::clicked, this, &TOptionForm::NewFolderButtonClick);
    connect(RenameButton, &QPushButton::clicked, this, [this] {
        // Opens the editor only. The rename itself happens in RenameFolder once the edit ends and
        // itemChanged fires.
        QTreeWidgetItem* item = OptionFolderTree->currentItem();
        if (item && item->data(0, FolderLevelRole).toInt() >= 2)
            OptionFolderTree->editItem(item);
    });
    connect(DeleteFolderButton, &QPushButton::clicked, this, &TOptionForm::DeleteButtonClick);
    connect(HideButton, &QPushButton::clicked, this, [this] { HideButtonClick(true); });
    connect(UnhideButton, &QPushButton::clicked, this, [this] { HideButtonClick(false); });
    connect(AttachmentAddButton, &QPushButton::clicked, this, &TOptionForm::AttachmentAddButtonClick);
    // Bit 2 of the mode marks a rule that cannot be deleted here. selectedItems returns a list of
    // its own, so items can be deleted while it is walked. The stored rules change only on OK.
    connect(AttachmentDeleteButton, &QPushButton::clicked, this, [this] {
        for (QListWidgetItem* item : SaveAttachmentsBox->selectedItems())
            if (!(item->data(Qt::UserRole).toInt() & 2))
                delete item;
    });
    connect(SaveAttachmentsBox, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        AttachmentDeleteButton->setEnabled(item && !(item->data(Qt::UserRole).toInt() & 2));
    });
    // Keeps bit 1 of the mode equal to the tick and leaves the other bits alone: mode 3 unticked
    // becomes 2. Setting the data fires this signal once more, but the second pass stores the same
    // value, which ends it.
    connect(SaveAttachmentsBox, &QListWidget::itemChanged, this, [](QListWidgetItem* item) {
        const int mode = item->data(Qt::UserRole).toInt();
        item->setData(Qt::UserRole, item->checkState() == Qt::Checked ? (mode | 1) : (mode & ~1));
    });
    return page;
}

QWidget* TOptionForm::BuildAutoAnswerPage()
{
    // The two station lists hold one entry per line. On OK, only the Home BBS of this page is
    // checked.
    auto* page = new QWidget(OptionsPage);
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("Auto Answer"), page);
    auto* form = new QFormLayout(group);
    SlaveModeBox = new QCheckBox(QStringLiteral("Accept Incoming Connects"), group);
    HomeBBSEdit = new QLineEdit(group);
    WelcomeMessage = new QPlainTextEdit(group);
    StampIncomingBox = new QCheckBox(QStringLiteral("R:Stamp all INCOMING messages"), group);
    StampOutgoingBox = new QCheckBox(QStringLiteral("R:Stamp all OUTGOING messages"), group);
    RoutingIDEdit = new QLineEdit(group);
    ZipCodeEdit = new QLineEdit(group);
    form->addRow(SlaveModeBox);
    form->addRow(QStringLiteral("Home BBS:"), HomeBBSEdit);
    form->addRow(QString(), new QLabel(QStringLiteral("(the full H-Address of your forwarding MBO)"), group));
    form->addRow(QStringLiteral("Welcome Text:"), WelcomeMessage);
    form->addRow(StampIncomingBox);
    form->addRow(StampOutgoingBox);
    form->addRow(QStringLiteral("R: Stamp ID:"), RoutingIDEdit);
    form->addRow(QStringLiteral("Zip Code (opt.):"), ZipCodeEdit);
    layout->addWidget(group);
    auto* restrictions = new QGroupBox(QStringLiteral("Restrictions"), page);
    auto* restrictionsLayout = new QHBoxLayout(restrictions);
    AcceptEdit = new QPlainTextEdit(restrictions);
    ExcludeEdit = new QPlainTextEdit(restrictions);
    auto* acceptColumn = new QVBoxLayout;
    acceptColumn->addWidget(new QLabel(QStringLiteral("Accept connections ONLY from these stations (leave blank to accept all)"), restrictions));
    acceptColumn->addWidget(AcceptEdit);
    auto* excludeColumn = new QVBoxLayout;
    excludeColumn->addWidget(new QLabel(QStringLiteral("Exclude any connection by these stations"), restrictions));
    excludeColumn->addWidget(ExcludeEdit);
    restrictionsLayout->addLayout(acceptColumn);
    restrictionsLayout->addLayout(excludeColumn);
    layout->addWidget(restrictions);
    return page;
}

QWidget* TOptionForm::BuildModulesPage()
{
    auto* page = new QWidget(OptionsPage);
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("Enabled Modules"), page);
    auto* rows = new QVBoxLayout(group);
    // ModuleRowWidgets is filled in the order of ModuleRows(), and later code uses one index for
    // both. A row that is not wanted is therefore hidden, never left out.
    const QList<TModuleRowInfo>& info = ModuleRows();
    for (int i = 0; i < info.size(); ++i) {
        TModuleRow row;
        row.Panel = new QWidget(group);
        auto* line = new QHBoxLayout(row.Panel);
        line->setContentsMargins(0, 0, 0, 0);
        row.Check = new QCheckBox(OptText(QByteArray(info[i].Caption)), row.Panel);
        row.Setup = new QPushButton(QStringLiteral("Setup"), row.Panel);
        row.Autostart = new QCheckBox(QStringLiteral("Auto-Start"), row.Panel);
        row.Taskbar = new QCheckBox(QStringLiteral("Show in Taskbar"), row.Panel);
        line->addWidget(row.Check, 1);
        line->addWidget(row.Setup);
        line->addWidget(row.Autostart);
        line->addWidget(row.Taskbar);
        rows->addWidget(row.Panel);
        ModuleRowWidgets << row;
        // clicked does not fire for setChecked, so code that sets the tick has to call
        // ModuleRowClick itself, as LoadOptions and CheckShadowMail do.
        connect(row.Check, &QCheckBox::clicked, this, [this, i] { ModuleRowClick(i); });
        const quint32 bit = info[i].Bit;
        // The two packet rows open their windows directly; the other three need a hook, and
        // ModuleRowClick greys their buttons when it is missing.
        connect(row.Setup, &QPushButton::clicked, this, [this, bit] {
            if (bit == 0x008)
                ShowPacketSettings(this, QByteArrayLiteral("Packet Client"));
            else if (bit == 0x010)
                ShowPacketSettings(this, QByteArrayLiteral("Packet Server"));
            else if (bit == 0x200 && OptionFormHooks.ShowHFServerSetup)
                OptionFormHooks.ShowHFServerSetup(this);
            else if (bit == 0x004 && OptionFormHooks.ShowMailServerSetup)
                OptionFormHooks.ShowMailServerSetup(this);
            else if (bit == 0x400 && OptionFormHooks.ShowShadowMailSetup)
                OptionFormHooks.ShowShadowMailSetup(this);
        });
    }
    layout->addWidget(group);
    layout->addStretch();
    return page;
}

// --- Loading --------------------------------------------------------------------------------------

void TOptionForm::LoadOptions()
{
    // Emptying the boxes first drops their choice, so FillFolderBoxes selects the folders in use
    // and does not keep an earlier selection.
    for (QComboBox* box : {InboxBox, SavedInboxBox, OutboxBox, SavedOutboxBox})
        box->clear();
    FillFolderBoxes();
    SaveAttachmentsBox->clear();
    for (const TCopyRule& rule : ReadCopyRules(User())) {
        // The text shown is also what StoreAll reads back, splitting it at the first "=".
        auto* item = new QListWidgetItem(OptText(rule.Pattern + '=' + rule.Folder), SaveAttachmentsBox);
        item->setData(Qt::UserRole, rule.Mode);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The tick comes from rule.Mode and not from the item, because the itemChanged handler has
        // already cleared bit 1 while the item had no tick. A rule with mode 3 goes to 2 when its
        // data is set and back to 3 here.
        item->setCheckState(rule.Mode & 1 ? Qt::Checked : Qt::Unchecked);
    }
    const bool toggle = User().ReadBool(QByteArrayLiteral("Folders"), QByteArrayLiteral("Toggle Mode"), false);
    ToggleButton->setChecked(toggle);
    NoToggleButton->setChecked(!toggle);

    shownTab_ = -1;  // nothing of the old copy is committed while the tabs are rebuilt
    // Fresh copies of the systems: the live list is not touched before StoreAll, and closing
    // without OK simply drops them.
    WorkingSystems = std::make_unique<TSystemsList>();
    if (SystemsList)
        WorkingSystems->AssignCopies(*SystemsList);
    changedSystems_.clear();
    while (IDTabs->count() > 0)
        IDTabs->removeTab(0);
    for (int n = 0; n < WorkingSystems->EnabledCount(); ++n)
        IDTabs->addTab(OptText(WorkingSystems->EnabledEntry(n)->Name));
    // The first tab added to an empty tab bar becomes current by itself, so the handler has
    // already shown it. The state is reset before tab 0, or no tab at all, is shown deliberately.
    shownTab_ = -1;
    ShowSystemTab(IDTabs->count() > 0 ? 0 : -1);
    MIDbox->setText(OptText(QByteArray::number(LastMidUsed())));
    midEdited_ = false;

    TAutoAnswerSettings answer;
    // With no enabled system, first is null and an empty name and callsign are passed on.
    const TSystemsEntry* first = WorkingSystems->EnabledEntry(0);
    answer.Load(User(), first ? first->Name : QByteArray(), first ? first->Callsign : QByteArray(),
                '[' + OptionFormHooks.ProductName + ' ' + OptionFormHooks.ProductVersion + ']');
    SlaveModeBox->setChecked(answer.Enabled);
    WelcomeMessage->setPlainText(OptText(answer.WelcomeText));
    HomeBBSEdit->setText(OptText(answer.HomeBBS));
    ZipCodeEdit->setText(OptText(answer.ZipCode));
    RoutingIDEdit->setText(OptText(answer.RoutingStampID));
    StampOutgoingBox->setChecked(answer.StampOutgoing);
    StampIncomingBox->setChecked(answer.StampIncoming);
    AcceptEdit->setPlainText(OptText(answer.Allowed.join("\n")));
    ExcludeEdit->setPlainText(OptText(answer.Excluded.join("\n")));

    Routing->LoadGrid();

    const QList<TModuleRowState> states = ReadModuleRows(User());
    const QList<TModuleRowInfo>& info = ModuleRows();
    const quint32 mask = ModuleMask.load();
    // states, info and the row widgets run in step, so one index serves for the three.
    for (int i = 0; i < ModuleRowWidgets.size(); ++i) {
        TModuleRow& row = ModuleRowWidgets[i];
        row.Check->setChecked(states[i].Available);
        row.Autostart->setChecked(states[i].Autostart);
        row.Taskbar->setChecked(states[i].Taskbar);
        row.Setup->setEnabled(info[i].HasSetup);
        // Needed after the tick is set by code. It greys the boxes that depend on the tick and
        // overrides the Setup state from the line above for modules that have a setup window.
        ModuleRowClick(i);
        // A module outside the mask is hidden but stays in the list with its loaded values, which
        // keeps the indexes in StoreAll right.
        row.Panel->setVisible((mask & info[i].Bit) != 0);
    }
    // Comes after the system tab was filled, so that the protocol list is cut to what the current
    // modem can do.
    ModemChanged(Connection->DecoderType);

    const bool hints = User().ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Show Option Hints"), true);
    ShowHintBox->setChecked(hints);
    // The page is remembered by its caption, so the stored setting does not depend on the order of
    // the tabs.
    ShowPage(User().ReadString(QByteArrayLiteral("Display"), QByteArrayLiteral("Option Page"), QByteArrayLiteral("Connection")));

    locationUpdating_ = true;
    LatBox->setText(OptText(FormatLatitudeDM(2, true, DegreeSign, CurrentLatitude)));
    LonBox->setText(OptText(FormatLongitudeDM(2, true, DegreeSign, CurrentLongitude)));
    // Has to be cleared before the next call, because PositionRefresh returns at once while it is
    // set.
    locationUpdating_ = false;
    PositionRefresh();
    // Filling the fields is no edit. Without this reset, OK could store the shown, rounded
    // position as if it had been typed.
    locationEdited_ = false;
    SendQTH->setChecked(User().ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Send QTH"), true));

    // Values are read first and then shown. StoreAll goes the other way, with BuildValues before
    // Values.Store.
    Housekeeper->Values.Load(User());
    Housekeeper->FormShow();

    // Position 3 is the AutoAnswer page. Its fields remain loaded while hidden, and StoreAll still
    // writes them.
    if (SimpleOptionsOnly) {
        OptionsPage->setTabVisible(3, false);
        GridBox->setVisible(false);
    }
}

// Goes to the page with this tab caption. A hidden page counts as not found, and an unknown or
// empty caption leads to the first page.
void TOptionForm::ShowPage(const QByteArray& caption)
{
    for (int i = 0; i < OptionsPage->count(); ++i)
        if (TextEquals(OptBytes(OptionsPage->tabText(i)), caption) && OptionsPage->isTabVisible(i)) {
            OptionsPage->setCurrentIndex(i);
            return;
        }
    OptionsPage->setCurrentIndex(0);
}

QByteArray TOptionForm::ActivePageCaption() const
{
    return OptBytes(OptionsPage->tabText(OptionsPage->currentIndex()));
}

// Adapts the protocol choice and the module rows to a newly chosen modem. The protocol list is
// only shortened here; ShowSystemTab is what fills it.
void TOptionForm::ModemChanged(const QByteArray& modemType)
{
    MaxProtocolLevel = ModemTypeInfo(modemType).MaxProtocolLevel;
    // The selection is lowered before entries are removed, so that it lands on the highest level
    // allowed. With level 4 selected and a new maximum of 2, the selection becomes 2 and then
    // entries 4 and 3 go, leaving 0 to 2.
    if (shownTab_ >= 0 && ProtocolBox->currentIndex() > MaxProtocolLevel) {
        ProtocolBox->setCurrentIndex(MaxProtocolLevel);
    }
    while (ProtocolBox->count() > MaxProtocolLevel + 1)
        ProtocolBox->removeItem(ProtocolBox->count() - 1);
    // The module with this bit can be switched only with a modem of the PTC-II family. Its tick is
    // left as it is.
    for (int i = 0; i < ModuleRowWidgets.size(); ++i)
        if (ModuleRows()[i].Bit == 0x800)
            ModuleRowWidgets[i].Check->setEnabled(IsPTC2FamilyType(modemType));
}

// Brings the other controls of a row in line with its tick. It changes no setting, so it can be
// called after each change of the tick by code.
void TOptionForm::ModuleRowClick(int index)
{
    TModuleRow& row = ModuleRowWidgets[index];
    const TModuleRowInfo& info = ModuleRows()[index];
    const bool on = row.Check->isChecked();
    // These two modules have no choice of auto-start or taskbar. For 0x400 the boxes are hidden as
    // well, not just greyed.
    const bool fixed = info.Bit == 0x400 || info.Bit == 0x800;
    row.Autostart->setEnabled(on && !fixed);
    row.Taskbar->setEnabled(on && !fixed);
    row.Autostart->setVisible(info.Bit != 0x400);
    row.Taskbar->setVisible(info.Bit != 0x400);
    // This module can be set up even while it is switched off; for the others, Setup follows the
    // tick.
    if (info.Bit == 0x010)
        row.Setup->setEnabled(true);
    else if (info.HasSetup)
        row.Setup->setEnabled(on);
    // The two packet modules need no hook, because their Setup button calls ShowPacketSettings
    // directly. The test comes last so that it overrides any enabling above.
    const bool hooked = info.Bit == 0x008 || info.Bit == 0x010 || (info.Bit == 0x200 && OptionFormHooks.ShowHFServerSetup) ||
                        (info.Bit == 0x004 && OptionFormHooks.ShowMailServerSetup) ||
                        (info.Bit == 0x400 && OptionFormHooks.ShowShadowMailSetup);
    if (!hooked)
        DisableWithoutHook(row.Setup, false);
}

// --- Settings page --------------------------------------------------------------------------------

TSystemsEntry* TOptionForm::ShownEntry() const
{
    // Null when no system is shown. shownTab_ counts enabled systems only, so it is not a position
    // in the whole list. The pointer leads into WorkingSystems and is valid until LoadOptions
    // replaces it.
    return shownTab_ >= 0 ? WorkingSystems->EnabledEntry(shownTab_) : nullptr;
}

// Fills the fields from the working copy at index, or empties the callsign for -1. Whatever was in
// the fields is lost, so callers commit first when those edits matter.
void TOptionForm::ShowSystemTab(int index)
{
    // The optional rows start hidden and only those the system supports come back. CommitSystemTab
    // relies on this, as it skips fields whose row is hidden.
    for (QWidget* panel : {PanelFromName, PanelIDString, PanelPassword, PanelPasswordRequired, PanelHidePasswords, PanelAdvanced,
                           PanelEnableEncryption})
        panel->setVisible(false);
    IDStringEdit->clear();
    PasswordEdit->clear();
    // Set before the tab bar is moved, so that the currentChanged handler sees the index it
    // already knows and returns.
    shownTab_ = index;
    IDTabs->setCurrentIndex(index);
    const TSystemsEntry* e = ShownEntry();
    if (!e) {
        CallsignEdit->clear();
        return;
    }
    CallsignEdit->setText(OptText(e->Callsign));
    if (e->SystemPasswordSupported) {
        PanelPassword->setVisible(true);
        PanelHidePasswords->setVisible(true);
        const bool hide = User().ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Hide Passwords"), false);
        HidePasswordsBox->setChecked(hide);
        PasswordEdit->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
        PasswordEdit->setText(OptText(e->SystemPassword));
        if (e->PasswordCheckAllowed) {
            PanelPasswordRequired->setVisible(true);
            // The tick needs both the flag and a password. With an empty password there is nothing
            // to check, so the box is also greyed.
            PasswordRequiredBox->setChecked(e->MustCheckPassword && !e->SystemPassword.isEmpty());
            PasswordRequiredBox->setEnabled(!e->SystemPassword.isEmpty());
        }
    }
    if (!e->FriendlyNameDisabled) {
        FromNameEdit->setText(OptText(e->FriendlyName));
        PanelFromName->setVisible(true);
    }
    if (TextEquals(e->Name, QByteArrayLiteral("Ham"))) {
        IDStringEdit->setText(OptText(e->IDString));
        PanelIDString->setVisible(true);
    }
    if (e->SecureConnectionSupported) {
        PanelEnableEncryption->setVisible(true);
        EnableEncryptionBox->setChecked(e->SecureConnectionEnabled);
    }
    PanelAdvanced->setVisible(e->Server);
    ProtocolBox->clear();
    for (int level = 0; level <= MaxProtocolLevel; ++level)
        ProtocolBox->addItem(OptText(QByteArray(ProtocolLevelNames[level])));
    // Limits the stored level to the list: with a maximum of 4, a level of 7 selects 4 and a level
    // of -1 selects 0. A system without a choice gets the highest level.
    ProtocolBox->setCurrentIndex(e->AllowProtocolChoice ? qMin(MaxProtocolLevel, qMax(0, e->ProtocolLevel)) : MaxProtocolLevel);
    PanelProtocol->setVisible(e->AllowProtocolChoice);
    ReceiveFirst1->setChecked(e->ProtocolReceiveFirst);
}

// Moves the fields into the working copy of the shown system and notes it in changedSystems_ for
// StoreAll. Both checks run before the first assignment, so a refusal leaves the copy untouched.
// With no system shown it succeeds.
bool TOptionForm::CommitSystemTab()
{
    TSystemsEntry* e = ShownEntry();
    if (!e)
        return true;
    const QByteArray call = EditBytes(CallsignEdit);
    // The callsign held so far is passed along with the new one, so the check can tell them apart.
    if (!Check(CheckCallsign(call, e->Callsign), QByteArrayLiteral("Settings"), CallsignEdit))
        return false;
    if (!PanelIDString->isHidden()) {
        if (!Check(CheckIDString(EditBytes(IDStringEdit), e->IDString, call), QByteArrayLiteral("Settings"), IDStringEdit))
            return false;
    }
    // The upper-case name makes the set independent of letter case. StoreAll and the properties
    // dialog build their keys the same way.
    const QByteArray key = AsciiUpperText(e->Name);
    // Marks the system only when a value really differs, so that merely visiting a tab and leaving
    // a text as it was does not by itself cause a write.
    auto take = [&](QByteArray& field, const QByteArray& value) {
        if (field != value) {
            field = value;
            changedSystems_.insert(key);
        }
    };
    // Puts the trimmed callsign back into the field, so that it shows what was taken.
    CallsignEdit->setText(OptText(call));
    take(e->Callsign, call);
    if (!PanelFromName->isHidden())
        take(e->FriendlyName, EditBytes(FromNameEdit));
    if (!PanelIDString->isHidden())
        take(e->IDString, EditBytes(IDStringEdit));
    if (!PanelPassword->isHidden()) {
        // Taken without trimming, unlike the other fields, so that blanks in a password survive.
        take(e->SystemPassword, OptBytes(PasswordEdit->text()));
        if (!PanelPasswordRequired->isHidden() && PasswordRequiredBox->isChecked() != e->MustCheckPassword) {
            e->MustCheckPassword = PasswordRequiredBox->isChecked();
            changedSystems_.insert(key);
        }
    }
    if (!PanelEnableEncryption->isHidden()) {
        e->SecureConnectionEnabled = EnableEncryptionBox->isChecked();
        changedSystems_.insert(key);
    }
    // Without a choice the level follows the modem's maximum. An empty protocol box gives -1, and
    // the next test then leaves the stored level alone.
    const int level = e->AllowProtocolChoice ? ProtocolBox->currentIndex() : MaxProtocolLevel;
    if (level >= 0 && level != e->ProtocolLevel) {
        e->ProtocolLevel = level;
        changedSystems_.insert(key);
    }
    if (ReceiveFirst1->isChecked() != e->ProtocolReceiveFirst) {
        e->ProtocolReceiveFirst = ReceiveFirst1->isChecked();
        changedSystems_.insert(key);
    }
    return true;
}

namespace {

// The values of a system that its properties dialog edits and stores itself.
constexpr QByteArray TSystemsEntry::*kDialogTexts[] = {
    &TSystemsEntry::Name,    &TSystemsEntry::Callsign,       &TSystemsEntry::IDString, &TSystemsEntry::Answerback,
    &TSystemsEntry::Selcall, &TSystemsEntry::SystemPassword, &TSystemsEntry::ScanList, &TSystemsEntry::Modes};
// SystemPropValues and TakeDialogValues both walk these tables, so a member added to one of them
// is compared and taken over without further code.
constexpr bool TSystemsEntry::*kDialogFlags[] = {&TSystemsEntry::MustCheckPassword, &TSystemsEntry::AutoRegister,
                                                 &TSystemsEntry::AutoScanStart, &TSystemsEntry::CWIDEnabled,
                                                 &TSystemsEntry::CWIDPermitted};

// A snapshot of one system, with the values at the same positions as in the two tables above.
struct TSystemPropValues
{
    QByteArrayList Texts;
    QList<bool> Flags;
};

// Reads the whole set under one lock, so that the snapshot cannot mix values from before and after
// a change by another thread.
TSystemPropValues SystemPropValues(const TSystemsEntry& e)
{
    QMutexLocker lock(&SystemsEntriesLock());
    TSystemPropValues values;
    for (auto text : kDialogTexts)
        values.Texts.append(e.*text);
    for (auto flag : kDialogFlags)
        values.Flags.append(e.*flag);
    return values;
}

// Each value the dialog changed goes into the working copy, so that OK does not put the old one back.
void TakeDialogValues(TSystemsEntry& working, const TSystemPropValues& before, const TSystemPropValues& after)
{
    // A value the dialog left alone is skipped, so an edit still pending on this page is kept. If
    // only the callsign went from "A" to "B" in the dialog, only the callsign of the working copy
    // becomes "B".
    for (qsizetype i = 0; i < qsizetype(std::size(kDialogTexts)); ++i)
        if (before.Texts[i] != after.Texts[i])
            working.*kDialogTexts[i] = after.Texts[i];
    for (qsizetype i = 0; i < qsizetype(std::size(kDialogFlags)); ++i)
        if (before.Flags[i] != after.Flags[i])
            working.*kDialogFlags[i] = after.Flags[i];
}

}  // namespace

// Lets the properties dialog work on the live system and then brings its changes into the working
// copy. The live system is pictured before and after, and only the differences are taken.
void TOptionForm::AdvancedSystemSettingsButtonClick()
{
    if (!OptionFormHooks.ShowSystemProperties || !SystemsList)
        return;
    // The tab's edits first, so that showing the tab again keeps them.
    if (!CommitSystemTab())
        return;
    TSystemsEntry* e = ShownEntry();
    if (!e)
        return;
    const QByteArray oldKey = AsciiUpperText(e->Name);
    const TSystemsEntry* live = SystemsList->FindByNameDef(e->Name, nullptr);
    // If the live list does not have this system, the working copy serves as the picture to
    // compare with.
    const TSystemPropValues before = live ? SystemPropValues(*live) : SystemPropValues(*e);
    QByteArray name = e->Name;
    if (!OptionFormHooks.ShowSystemProperties(this, name))
        return;
    // Looked up again by name, because the dialog can rename the system and the earlier pointer
    // may no longer be the right entry.
    live = SystemsList->FindByNameDef(name, nullptr);
    if (!live)
        return;
    const TSystemPropValues after = SystemPropValues(*live);
    TakeDialogValues(*e, before, after);
    // A renamed system keeps this page's pending edits under its new name.
    if (changedSystems_.remove(oldKey))
        changedSystems_.insert(AsciiUpperText(e->Name));
    IDTabs->setTabText(shownTab_, OptText(e->Name));
    // The fields still show the values from before the dialog. They are filled again without a
    // commit, which would write those old values back.
    ShowSystemTab(shownTab_);
}

void TOptionForm::PositionRefresh()
{
    if (locationUpdating_)
        return;
    const double lat = ParseLatitude(EditBytes(LatBox));
    const double lon = ParseLongitude(EditBytes(LonBox));
    locationTime_ = ProgramNow();
    locationUpdating_ = true;
    GridBox->setText(OptText(IsNoValue(lat) || IsNoValue(lon) ? QByteArrayLiteral("??????") : LatLonToLocator(lat, lon)));
    locationUpdating_ = false;
}

// Works the other way: a typed locator sets latitude and longitude. One that cannot be read, such
// as a half-typed one, empties both, so that they never disagree with the grid field.
void TOptionForm::GridBoxChange()
{
    if (locationUpdating_)
        return;
    locationUpdating_ = true;
    double lat = 0, lon = 0;
    if (LocatorToLatLon(EditBytes(GridBox), lat, lon)) {
        LatBox->setText(OptText(FormatLatitudeDM(2, true, DegreeSign, lat)));
        LonBox->setText(OptText(FormatLongitudeDM(2, true, DegreeSign, lon)));
    } else {
        LatBox->clear();
        LonBox->clear();
    }
    // Set by hand because setText does not fire textEdited, so the handlers of the two boxes do
    // not notice this change.
    locationEdited_ = true;
    locationTime_ = ProgramNow();
    locationUpdating_ = false;
}

// --- Folders page ---------------------------------------------------------------------------------

void TOptionForm::FillFolderBoxes()
{
    // Lists the folders that can be chosen: at level 2 or below, under the user root and not
    // hidden. The same list serves the housekeeper and the four boxes.
    TIndexFolderTree tree;
    tree.ShowHidden = true;
    tree.Build(TIndexTreeSources{QByteArrayLiteral("Folders"), UserRootPath, {}}, QByteArray());
    QByteArrayList names;
    tree.ForEach([&names](TIndexFolderNode* node) {
        const QByteArray path = TIndexFolderTree::FolderPath(node);
        if (node->Level() >= 2 && path.startsWith(UserRootPath) && !HiddenFolders.Contains(path))
            names << FolderDisplayName(UserRootPath, path);
    });
    const std::pair<QComboBox*, const QByteArray*> boxes[] = {
        {InboxBox, &InBoxFolder}, {SavedInboxBox, &SavedInboxFolder}, {OutboxBox, &OutBoxFolder}, {SavedOutboxBox, &SavedOutboxFolder}};
    // The housekeeper takes a rule's folder under the user root: no leading or trailing "/".
    QByteArrayList ruleFolders;
    for (QByteArray name : names) {
        // Turns a name such as "/Mail/In/" into "Mail/In". A name left empty and a repeated one
        // are dropped.
        while (name.startsWith('/'))
            name.remove(0, 1);
        while (name.endsWith('/'))
            name.chop(1);
        if (!name.isEmpty() && !ruleFolders.contains(name))
            ruleFolders << name;
    }
    Housekeeper->SetFolders(ruleFolders);
    // A folder chosen here and not yet stored stays chosen while it is listed.
    for (auto [box, folder] : boxes) {
        const QString chosen = box->currentIndex() >= 0 ? box->currentText() : QString();
        box->clear();
        for (const QByteArray& name : names)
            box->addItem(OptText(name));
        int at = chosen.isEmpty() ? -1 : box->findText(chosen, Qt::MatchFixedString);
        // A choice that is no longer listed gives way to the folder in use. If that is not listed
        // either, the box is left without a selection, and StoreAll keeps the folder as it is.
        if (at < 0)
            at = box->findText(OptText(FolderDisplayName(UserRootPath, *folder)), Qt::MatchFixedString);
        box->setCurrentIndex(at);
    }
}

void TOptionForm::FillFolderTree()
{
    // Keeps the changes made while the items are built from being taken for renames.
    folderTreeFilling_ = true;
    OptionFolderTree->clear();
    TIndexFolderTree tree;
    tree.ShowHidden = true;
    tree.Build(TIndexTreeSources{OptionFormHooks.ProductName, UserRootPath, {}}, QByteArray());
    // Held in a std::function because it calls itself for the children. The top node has no parent
    // item and is attached to the tree itself.
    std::function<void(TIndexFolderNode*, QTreeWidgetItem*)> add = [&](TIndexFolderNode* node, QTreeWidgetItem* parent) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(OptionFolderTree);
        const QByteArray path = TIndexFolderTree::FolderPath(node);
        item->setText(0, OptText(node->Caption));
        item->setData(0, FolderPathRole, OptText(path));
        item->setData(0, FolderLevelRole, node->Level());
        // Only these items can be edited in place, matching the level that RenameFolder accepts.
        if (node->Level() >= 2)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setForeground(0, HiddenFolders.Contains(path) ? QBrush(Qt::gray) : QBrush());
        for (const auto& child : node->Children)
            add(child.get(), item);
    };
    add(tree.Top(), nullptr);
    OptionFolderTree->expandAll();
    folderTreeFilling_ = false;
    folderTreeLoaded_ = true;
}

// The path ends in "/", which HoldsFolderInUse needs. It is empty when nothing is selected.
QByteArray TOptionForm::SelectedFolderPath() const
{
    const QTreeWidgetItem* item = OptionFolderTree->currentItem();
    return item ? OptBytes(item->data(0, FolderPathRole).toString()) : QByteArray();
}

// Creates the folder on disk at once under the selected one, then opens its name for editing. A
// new name arrives in RenameFolder like any other rename.
void TOptionForm::NewFolderButtonClick()
{
    QTreeWidgetItem* parent = OptionFolderTree->currentItem();
    const QByteArray base = SelectedFolderPath();
    if (!parent || base.isEmpty())
        return;
    QByteArray name = QByteArrayLiteral("NewFolder");
    // Looks for a free name. If "NewFolder" and "NewFolder (2)" exist, the result is "NewFolder
    // (3)".
    for (int n = 2; QDir(OptText(base + name)).exists(); ++n)
        name = "NewFolder (" + QByteArray::number(n) + ')';
    if (QDir().mkpath(OptText(base + name))) {
        folderTreeFilling_ = true;
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, OptText(name));
        item->setData(0, FolderPathRole, OptText(base + name + '/'));
        item->setData(0, FolderLevelRole, parent->data(0, FolderLevelRole).toInt() + 1);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        folderTreeFilling_ = false;
        OptionFolderTree->expandAll();
        OptionFolderTree->setCurrentItem(item);
        OptionFolderTree->editItem(item);
    }
    if (OptionFormHooks.FoldersChanged)
        OptionFormHooks.FoldersChanged();
}

// Called when a name edit ends. Returns true only if the folder was renamed on disk; when a new
// name is refused, the old one goes back into the tree.
bool TOptionForm::RenameFolder(QTreeWidgetItem* node, const QByteArray& newName)
{
    if (!node || node->data(0, FolderLevelRole).toInt() < 2)
        return false;
    QByteArray oldPath = OptBytes(node->data(0, FolderPathRole).toString());
    oldPath.chop(1);
    // With the path "/data/Mail/Old/", removing the last "/" and cutting after the one before it
    // gives "Old". A new name "New" later makes the path "/data/Mail/New".
    const QByteArray oldName = oldPath.mid(oldPath.lastIndexOf('/') + 1);
    auto restore = [&] {
        folderTreeFilling_ = true;
        node->setText(0, OptText(oldName));
        folderTreeFilling_ = false;
    };
    // Also ends the calls caused by changes that are not renames, such as a new text colour.
    if (newName == oldName)
        return false;
    // The station goes on storing into the folders in use by their paths.
    if (HoldsFolderInUse(oldPath + '/')) {
        Ask(FolderDisplayName(UserRootPath, oldPath + '/') + " holds a folder in use for incoming or outgoing messages "
                                                             "and cannot be renamed here.",
            mtError, mbOK);
        restore();
        return false;
    }
    if (!IsValidFolderName(newName)) {
        Ask('"' + newName + "\" is not a valid folder name.\r\nA folder name may not hold \"/\", \"\\\" or be \"..\".", mtError, mbOK);
        restore();
        return false;
    }
    const QByteArray newPath = oldPath.left(oldPath.lastIndexOf('/') + 1) + newName;
    // An existing folder is accepted if TextEquals takes both paths as equal. The names differ
    // here, for instance only in letter case, and the folder found may be the one being renamed.
    if (QDir(OptText(newPath)).exists() && !TextEquals(newPath, oldPath)) {
        Ask('"' + newName + "\" already exists in this folder,\r\nPlease choose another name", mtInformation, mbOK);
        restore();
        return false;
    }
    // The folder's cached message lists go with it, their unsaved changes included.
    if (!RenameMessageFolder(oldPath + '/', newPath + '/')) {
        // errno is read while the text is put together, before the dialog can change it.
        Ask("Rename failed, error " + QByteArray::number(errno), mtError, mbOK);
        restore();
        return false;
    }
    folderTreeFilling_ = true;
    node->setData(0, FolderPathRole, OptText(newPath + '/'));
    folderTreeFilling_ = false;
    if (OptionFormHooks.FoldersChanged)
        OptionFormHooks.FoldersChanged();
    // Clears the tree and with it deletes node, so node must not be used after this call.
    FillFolderTree();
    // A box where the renamed folder was chosen no longer finds the old name and falls back to the
    // folder in use.
    FillFolderBoxes();
    return true;
}

void TOptionForm::DeleteButtonClick()
{
    QTreeWidgetItem* item = OptionFolderTree->currentItem();
    if (!item || item->data(0, FolderLevelRole).toInt() < 2)
        return;
    const QByteArray folder = SelectedFolderPath();
    if (HoldsFolderInUse(folder)) {
        Ask(FolderDisplayName(UserRootPath, folder) + " holds a folder in use for incoming or outgoing messages "
                                                      "and cannot be deleted here.",
            mtError, mbOK);
        return;
    }
    if (DeleteFolderWithConfirm(this, folder, true)) {
        // The neighbour has to be found while the item is still in the tree.
        QTreeWidgetItem* above = OptionFolderTree->itemAbove(item);
        delete item;
        if (above)
            OptionFolderTree->setCurrentItem(above);
        if (OptionFormHooks.FoldersChanged)
            OptionFormHooks.FoldersChanged();
    }
    FillFolderBoxes();
}

// Acts at once and is not undone by Cancel.
void TOptionForm::HideButtonClick(bool hide)
{
    QTreeWidgetItem* item = OptionFolderTree->currentItem();
    if (!item || item->data(0, FolderLevelRole).toInt() < 2)
        return;
    const QByteArray folder = SelectedFolderPath();
    if (hide) {
        // Only a folder that is itself in use is refused. A folder above one can be hidden,
        // although it can be neither renamed nor deleted.
        for (const QByteArray* inUse : {&InBoxFolder, &SavedInboxFolder, &OutBoxFolder, &SavedOutboxFolder})
            if (TextEquals(*inUse, folder)) {
                Ask(FolderDisplayName(UserRootPath, folder) + " is in use for incoming or outgoing messages and cannot be hidden.",
                    mtError, mbOK);
                return;
            }
        HiddenFolders.Add(folder);
    } else {
        HiddenFolders.Remove(folder);
    }
    // This fires itemChanged without folderTreeFilling_ being set. RenameFolder returns without
    // action because the name has not changed.
    item->setForeground(0, hide ? QBrush(Qt::gray) : QBrush());
    // The current item stays the same, so its handler does not run and the two buttons are
    // switched here.
    HideButton->setEnabled(!hide);
    UnhideButton->setEnabled(hide);
    if (OptionFormHooks.FoldersChanged)
        OptionFormHooks.FoldersChanged();
    FillFolderBoxes();
}

void TOptionForm::AttachmentAddButtonClick()
{
    QByteArray answer;
    if (!Input(QByteArrayLiteral("Save attachments"), QByteArrayLiteral("Save attachments of file type (e.g. \".grb\"):"), answer) ||
        TrimBlanks(answer).isEmpty())
        return;
    const QByteArray pattern = NormaliseAttachmentPattern(answer);
    // A rule is stored as pattern|folder|mode and shown as pattern=folder.
    if (pattern.contains('|') || pattern.contains('=')) {
        Ask('"' + TrimBlanks(answer) + "\" cannot be used as a file type: it may not hold \"=\" or \"|\".", mtError, mbOK);
        return;
    }
    QByteArray folder;
    if (!BrowseFolder("Save \"" + pattern + "\" file-attachments to this folder:", folder) || folder.isEmpty())
        return;
    if (folder.contains('|')) {
        Ask('"' + folder + "\" cannot be used: a folder for attachments may not hold \"|\".", mtError, mbOK);
        return;
    }
    // Folders are kept with a final "/": "D:/Files" becomes "D:/Files/".
    if (!folder.endsWith('/'))
        folder += '/';
    auto* item = new QListWidgetItem(OptText(pattern + '=' + folder), SaveAttachmentsBox);
    // A new rule is ticked and can be deleted. The itemChanged handler clears this bit while there
    // is no tick yet, so the setCheckState below is needed to set it again.
    item->setData(Qt::UserRole, 1);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
}

// --- OK -------------------------------------------------------------------------------------------

bool TOptionForm::Check(const TOptionCheck& check, const QByteArray& page, QWidget* focus)
{
    // Turns the result of a check into whether saving may go on. An advisory is shown and passes,
    // AskIgnore passes only if Ignore is chosen, and other results are refused.
    if (check.Result == TOptionCheck::Pass)
        return true;
    if (check.Result == TOptionCheck::Advisory) {
        Ask(check.Text, mtWarning, mbOK);
        return true;
    }
    // The page is brought up before the message, so that the field in question is visible behind
    // it.
    ShowPage(page);
    if (focus)
        focus->setFocus();
    if (check.Result == TOptionCheck::AskIgnore)
        return Ask(check.Text, mtWarning, mbOK | mbIgnore) == mbIgnore;
    Ask(check.Text, mtError, mbOK);
    return false;
}

// Switching this module off can also switch off its active accounts, so that is confirmed before
// anything is stored.
bool TOptionForm::CheckShadowMail()
{
    // ModuleRows() has to contain this module, because the position found is used as an index
    // without a further test.
    int shadowRow = -1;
    for (int i = 0; i < ModuleRows().size(); ++i)
        if (ModuleRows()[i].Bit == 0x400)
            shadowRow = i;
    if (ModuleRowWidgets[shadowRow].Check->isChecked() || !OptionFormHooks.ActiveShadowMailAccounts)
        return true;
    const QByteArray question = ShadowMailQuestion(OptionFormHooks.ActiveShadowMailAccounts(), ShadowMailEnabled.load());
    if (question.isEmpty())
        return true;
    // Only an explicit Yes switches the accounts off.
    if (Ask(question, mtConfirmation, mbYes | mbNo) == mbYes)
        return true;
    // The answer was not Yes, so the module is ticked again and its page shown. setChecked does
    // not fire clicked, hence the call to ModuleRowClick.
    ModuleRowWidgets[shadowRow].Check->setChecked(true);
    ModuleRowClick(shadowRow);
    ShowPage(QByteArrayLiteral("Modules"));
    return false;
}

// Runs the checks one after another and stops at the first that fails, with its page shown.
// Nothing is written to the settings before StoreAll. False leaves the window open.
bool TOptionForm::SaveOptions()
{
    if (!CommitSystemTab())
        return false;
    // The editor for a folder name is a child of the tree. Focus inside the tree, but not on the
    // tree itself, means the name has not been taken yet.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && focus != OptionFolderTree && OptionFolderTree->isAncestorOf(focus))
        return false;  // a folder name is being edited
    const TSystemsEntry* shown = ShownEntry();
    if (shown && !Check(CheckCallsign(EditBytes(CallsignEdit), shown->Callsign), QByteArrayLiteral("Settings"), CallsignEdit))
        return false;
    const QByteArray connection = QByteArrayLiteral("Connection");
    // Brings the Connection page to the front when one of its own checks fails and hands the
    // result through.
    auto onConnection = [this, &connection](bool passed) {
        if (!passed)
            ShowPage(connection);
        return passed;
    };
    if (!onConnection(Connection->CheckRadioPortOk()) || !onConnection(Connection->CheckModemPortOk()))
        return false;
    QByteArray routingError;
    if (!Routing->CanSave(routingError)) {
        ShowPage(QByteArrayLiteral("Routing"));
        Ask(routingError, mtError, mbOK);
        return false;
    }
    if (!onConnection(Connection->CheckBaudOk()))
        return false;
    if (!Check(CheckHomeBbs(EditBytes(HomeBBSEdit)), QByteArrayLiteral("AutoAnswer"), HomeBBSEdit))
        return false;
    if (!onConnection(Connection->CheckAmplitudesOk(false)) || !onConnection(Connection->CheckAmplitudesOk(true)) ||
        !onConnection(Connection->CheckCenterFrequencyOk()))
        return false;
    if (!CheckShadowMail())
        return false;
    if (!Check(CheckLocation(EditBytes(LatBox), EditBytes(LonBox)), QByteArrayLiteral("Settings"), LatBox))
        return false;
    // An untouched number is not checked, as it is not stored either.
    if (midEdited_) {
        int mid = 0;
        if (!ParseMessageNumber(OptBytes(MIDbox->text()), mid)) {
            ShowPage(QByteArrayLiteral("Settings"));
            MIDbox->setFocus();
            Ask('"' + OptBytes(MIDbox->text()) + "\" is not a message number, it must be a whole number of at most 6 digits.",
                mtError, mbOK);
            return false;
        }
    }
    return StoreAll();
}

// Writes each part in turn. A failed write does not stop the rest: note collects its label and one
// message at the end names the parts. The result is true even then, so the window closes.
bool TOptionForm::StoreAll()
{
    QByteArrayList failed;
    auto note = [&failed](bool ok, const char* what) {
        if (!ok)
            failed << QByteArray(what);
    };
    // Folders: a box without a listed folder keeps the folder in use (never the data root).
    const std::pair<QComboBox*, QByteArray*> boxes[] = {
        {InboxBox, &InBoxFolder}, {SavedInboxBox, &SavedInboxFolder}, {OutboxBox, &OutBoxFolder}, {SavedOutboxBox, &SavedOutboxFolder}};
    // Must stay in the order of boxes, because k pairs the two. k is counted on for skipped boxes
    // as well.
    const char* const folderKeys[] = {"InBoxFolder", "SavedInboxFolder", "OutBoxFolder", "SavedOutboxFolder"};
    int k = 0;
    for (auto [box, folder] : boxes) {
        const QByteArray path = FolderFromDisplayName(UserRootPath, OptBytes(box->currentText()));
        // The folder is used from now on but stored relative to the root. With the root "/data/",
        // the folder "/data/Mail/In/" is written as "Mail/In/".
        if (!path.isEmpty() && path != UserRootPath) {
            *folder = path;
            note(User().WriteString(QByteArrayLiteral("Folders"), QByteArray(folderKeys[k]), path.mid(UserRootPath.size())), "folders");
        }
        ++k;
    }
    QList<TCopyRule> rules;
    for (int i = 0; i < SaveAttachmentsBox->count(); ++i) {
        const QByteArray line = TrimBlanks(OptBytes(SaveAttachmentsBox->item(i)->text()));
        if (line.isEmpty())
            continue;
        // Splits at the first "=": "*.grb=D:/Files/" gives the pattern "*.grb" and the folder
        // "D:/Files/". A folder may therefore contain "=", a pattern may not. A line without "="
        // is a folder for "*.*".
        const int eq = line.indexOf('=');
        TCopyRule rule;
        rule.Pattern = eq < 0 ? QByteArrayLiteral("*.*") : line.left(eq);
        rule.Folder = eq < 0 ? line : line.mid(eq + 1);
        rule.Mode = SaveAttachmentsBox->item(i)->data(Qt::UserRole).toInt();
        rules << rule;
    }
    note(WriteCopyRules(User(), rules), "attachment rules");
    // Received attachments are copied by the new rules from now on.
    std::vector<TCopyAttachmentRule> installed;
    // A rule without a folder is stored but not installed, as it has no target to copy to.
    for (const TCopyRule& rule : rules)
        if (!rule.Folder.isEmpty())
            installed.push_back({NormaliseAttachmentPattern(rule.Pattern), rule.Folder, rule.Mode});
    SetCopyAttachmentRules(installed);
    note(User().WriteBool(QByteArrayLiteral("Folders"), QByteArrayLiteral("Toggle Mode"), ToggleButton->isChecked()), "folders");

    // Systems: edits land on the system of the same name, wherever it now is in the list.
    if (SystemsList) {
        for (int n = 0; n < WorkingSystems->EnabledCount(); ++n) {
            const TSystemsEntry* copy = WorkingSystems->EnabledEntry(n);
            // Untouched systems are skipped, so changes made to them elsewhere while the window
            // was open are not overwritten with old copies.
            if (!changedSystems_.contains(AsciiUpperText(copy->Name)))
                continue;
            TSystemsEntry* target = nullptr;
            for (int i = 0; i < SystemsList->Count(); ++i)
                if (!SystemsList->Entry(i)->Deleted && TextEquals(SystemsList->Entry(i)->Name, copy->Name))
                    target = SystemsList->Entry(i);
            if (!target) {
                DebugLog("Options: system " + copy->Name + " no longer exists, its edits are dropped");
                continue;
            }
            AssignSystemsEntry(*target, *copy);
            note(target->SaveToIni(), "systems");
        }
        // The default system's identity is written to the Setup section as well. This comes after
        // the loop, so that it picks up a callsign changed just now.
        if (const TSystemsEntry* def = DefaultSystem.load()) {
            const QByteArray setup = QByteArrayLiteral("Setup");
            note(User().WriteString(setup, QByteArrayLiteral("MyCallsign"), SystemsEntryField(def, &TSystemsEntry::Callsign)), "identity");
            note(User().WriteString(setup, QByteArrayLiteral("MyHamID"), SystemsEntryField(def, &TSystemsEntry::IDString)), "identity");
            note(User().WriteString(setup, QByteArrayLiteral("AmtorAAB"), SystemsEntryField(def, &TSystemsEntry::Answerback)), "identity");
        }
    }
    if (midEdited_) {
        int mid = 0;
        if (ParseMessageNumber(OptBytes(MIDbox->text()), mid)) {
            SetLastMidUsed(mid);
            // The setting is read back to find out whether it was written. The default of -1
            // cannot match a number that was accepted.
            note(User().ReadInteger(QByteArray(MessageIdSection), QByteArray(LastMidUsedKey), -1) == mid, "message number");
            midEdited_ = false;
        }
    }

    // Comes before the decoder type is read below, so that the test sees the modem just chosen.
    note(Connection->SaveSettings(), "modem and radio");
    if (!IsPTC2FamilyType(Common().ReadString(QByteArray(HardwareKeys::Section), QByteArray(HardwareKeys::DecoderType), QByteArray())))
        DebugLog("Options: the modem is not of the PTC-II family, the autocall schedule is off");

    TAutoAnswerSettings answer;
    answer.Enabled = SlaveModeBox->isChecked();
    answer.WelcomeText = MemoLines(WelcomeMessage);
    answer.HomeBBS = EditBytes(HomeBBSEdit);
    answer.ZipCode = EditBytes(ZipCodeEdit);
    answer.RoutingStampID = EditBytes(RoutingIDEdit);
    answer.StampOutgoing = StampOutgoingBox->isChecked();
    answer.StampIncoming = StampIncomingBox->isChecked();
    // An empty box gives a list with one empty entry, not an empty list.
    answer.Allowed = MemoLines(AcceptEdit).split('\n');
    answer.Excluded = MemoLines(ExcludeEdit).split('\n');
    note(answer.Save(User()), "auto answer");

    note(Routing->SaveGrid(), "routing table");

    Housekeeper->BuildValues();
    note(Housekeeper->Values.Store(User()), "housekeeping");
    if (SpellConfigDialog)
        SpellConfigDialog->Apply();

    QList<TModuleRowState> states;
    int shadowRow = -1;
    for (int i = 0; i < ModuleRowWidgets.size(); ++i) {
        states << TModuleRowState{ModuleRowWidgets[i].Check->isChecked(), ModuleRowWidgets[i].Autostart->isChecked(),
                                  ModuleRowWidgets[i].Taskbar->isChecked()};
        if (ModuleRows()[i].Bit == 0x400)
            shadowRow = i;
    }
    const quint32 mask = ModuleMask.load();
    // CheckShadowMail has already asked about this. A module outside the mask is hidden, so its
    // accounts and ShadowMailEnabled are left alone.
    if ((mask & 0x400) && !states[shadowRow].Available && OptionFormHooks.DisableShadowMailAccounts &&
        OptionFormHooks.ActiveShadowMailAccounts && !OptionFormHooks.ActiveShadowMailAccounts().isEmpty())
        OptionFormHooks.DisableShadowMailAccounts();
    note(WriteModuleRows(User(), states, mask), "modules");
    if (mask & 0x400)
        ShadowMailEnabled = states[shadowRow].Available;

    if (locationEdited_) {
        const QByteArray lat = EditBytes(LatBox), lon = EditBytes(LonBox);
        double latitude = ParseLatitude(lat), longitude = ParseLongitude(lon);
        // Two empty fields are a valid entry and clear the stored position.
        if (IsEmptyLocation(lat, lon))
            latitude = longitude = NoValue;
        // The time is that of the typing, not that of OK.
        WriteSetupPosition(User(), latitude, longitude, locationTime_);
        locationEdited_ = false;
    }
    note(User().WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Send QTH"), SendQTH->isChecked()), "location");

    // Called after the parts above are written, so that whoever listens reads the new settings.
    if (OptionFormHooks.OptionsStored)
        OptionFormHooks.OptionsStored();
    if (!failed.isEmpty()) {
        // One part can fail several times, as "folders" can for each of its boxes, but it is named
        // once.
        QByteArrayList unique;
        for (const QByteArray& what : failed)
            if (!unique.contains(what))
                unique << what;
        failed = unique;
        Ask("Some settings could not be written (" + failed.join(", ") + ").\r\nCheck that the settings files can be written.",
            mtError, mbOK);
    }
    return true;
}

void TOptionForm::OKbuttonClick()
{
    if (SaveOptions())
        close();
}

// Drops the working copies with the form. Settings written earlier, such as folder changes,
// remain.
void TOptionForm::CancelButtonClick()
{
    close();
}

void TOptionForm::keyPressEvent(QKeyEvent* event)
{
    // Enter in a text box with several lines is a line break there, not OK.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && qobject_cast<QPlainTextEdit*>(focusWidget()))
        return;
    TForm2::keyPressEvent(event);
}

// Stores the hint box, the current page and the window position whether the form closes by OK or
// Cancel. closing_ keeps a second close event from writing them again.
void TOptionForm::closeEvent(QCloseEvent* event)
{
    if (!closing_) {
        closing_ = true;
        User().WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Show Option Hints"), ShowHintBox->isChecked());
        User().WriteString(QByteArrayLiteral("Display"), QByteArrayLiteral("Option Page"), ActivePageCaption());
        if (UserIni && User().FileName() == UserIni->FileName())
            SaveWindowPlacement(this, QByteArrayLiteral("Option Window"));
    }
    TForm2::closeEvent(event);
}

// Opens the form or brings the open one to the front, with its edits intact. An empty page leaves
// the current page, which in a new form is the one remembered from last time.
TOptionForm* ShowOptionForm(QWidget* owner, const QByteArray& page)
{
    if (!OptionForm)
        OptionForm = new TOptionForm(owner);
    if (!page.isEmpty())
        OptionForm->ShowPage(page);
    OptionForm->show();
    OptionForm->raise();
    OptionForm->activateWindow();
    return OptionForm;
}

// Works like Cancel: pending edits are not stored. The pointer is cleared by the destructor, not
// here.
void CloseOptionForm()
{
    if (OptionForm)
        OptionForm->close();
}
