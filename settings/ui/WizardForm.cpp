/*
 * Runs a step-by-step setup dialog: it loads systems, position, modem and radio settings into
 * stacked pages, walks the operator through them, and writes most of the result when the last page
 * is confirmed. Page checks turn the input into a hint text, and an empty hint opens the Next
 * button. The page order comes from pageEnabled_ and, on the callsign page, from CurrentSystem,
 * which shows that one page again for the next enabled system. The modem choice decides which
 * radio pages are reached. A background thread can probe ports for the modem, and its result
 * returns to the form's thread before the boxes change.
 */
#include "WizardForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "ComPorts.h"
#include "ConnectionSettings.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "ModemRoutines.h"
#include "OptionRules.h"
#include "PortDescription.h"
#include "Position.h"
#include "PositionSettings.h"
#include "PostingLists.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "SetupWizard.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

TWizardForm* WizardForm = nullptr;

namespace {

// Settings and rule functions work on byte strings in the ANSI code page, widgets on QString. Text
// crosses between the two here and in WizBytes, so both directions use the same code page.
QString WizText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray WizBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Trims as it reads, so a field holding blanks counts as empty in the page checks. Passwords read
// this way lose leading and trailing blanks too.
QByteArray WizEditText(const QLineEdit* edit)
{
    return TrimBlanks(WizBytes(edit->text()));
}

QByteArray WizBoxText(const QComboBox* box)
{
    return TrimBlanks(WizBytes(box->currentText()));
}

void WizSetBoxText(QComboBox* box, const QByteArray& text)
{
    // MatchFixedString ignores case, so "com3" selects a listed "COM3" and takes the list's
    // spelling. Text that is not listed goes into the edit field, which works for editable boxes;
    // a box that is not editable ignores setEditText.
    const int at = box->findText(WizText(text), Qt::MatchFixedString);
    if (at >= 0)
        box->setCurrentIndex(at);
    else
        box->setEditText(WizText(text));
}

// Replaces the list but keeps what the operator sees. Adding the first item to an empty box
// selects it and overwrites the text, so the text is saved before and put back after the index is
// cleared. Signals are blocked throughout, so the change handlers do not run on half-filled boxes;
// a caller that needs their effect calls them itself.
void WizSetItems(QComboBox* box, const QByteArrayList& items)
{
    const QSignalBlocker block(box);
    const QString text = box->currentText();
    box->clear();
    for (const QByteArray& item : items)
        box->addItem(WizText(item));
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

QLabel* WizLabel(const char* text)
{
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setWordWrap(true);
    return label;
}

// This text stands for a complete page. SetHint shows it in place of an empty hint, and HintText
// compares against it to turn it back into an empty one, so both must use this constant.
const char* const WizardCompleteHint = "Click \"Next\" to proceed to the next window";

}  // namespace

// Builds the widgets and wiring but loads no settings; FormShow does that at the first showing.
// Callers can therefore replace Ask, ChooseSearchPorts and FindUsbModem between construction and
// showing. When user or common is null, the global stores are used instead.
TWizardForm::TWizardForm(QWidget* owner, TIniFile2* user, TIniFile2* common, bool scanPorts)
    : TForm2(owner), user_(user), common_(common), scanPorts_(scanPorts)
{
    WizardForm = this;
    setObjectName(QStringLiteral("WizardForm"));
    setWindowTitle(QStringLiteral("Setup"));
    setWindowModality(Qt::ApplicationModal);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Pages = new QStackedWidget;
    // The pages must be added in the order of the page constants, because the constants serve
    // directly as indexes into the stack, HintLabel and pageEnabled_.
    Pages->addWidget(BuildSystemsPage());
    Pages->addWidget(BuildCallsignsPage());
    Pages->addWidget(BuildLocationPage());
    Pages->addWidget(BuildModemPage());
    Pages->addWidget(BuildRadioPage());
    Pages->addWidget(BuildRadio2Page());
    Pages->addWidget(BuildFinishPage());
    layout->addWidget(Pages, 1);

    auto* bottom = new QHBoxLayout;
    HidePasswordsBox = new QCheckBox(QStringLiteral("Hide Passwords"));
    BackButton = new QPushButton(QStringLiteral("< &Back"));
    NextButton = new QPushButton(QStringLiteral("&Next"));
    QFont bold = NextButton->font();
    bold.setBold(true);
    NextButton->setFont(bold);
    CancelWizardButton = new QPushButton(QStringLiteral("Cancel"));
    bottom->addWidget(HidePasswordsBox);
    bottom->addStretch(1);
    bottom->addWidget(BackButton);
    bottom->addWidget(NextButton);
    bottom->addWidget(CancelWizardButton);
    layout->addLayout(bottom);
    setCentralWidget(central);
    SetCancelButton(CancelWizardButton);

    connect(BackButton, &QPushButton::clicked, this, &TWizardForm::BackButtonClick);
    connect(NextButton, &QPushButton::clicked, this, &TWizardForm::NextButtonClick);
    connect(CancelWizardButton, &QPushButton::clicked, this, &TWizardForm::CancelButtonClick);
    // The clicked signal comes from the operator and not from setChecked, so FormShow has to set
    // the echo mode itself after loading the box. The choice is written at once and stays in force
    // when the wizard is cancelled.
    connect(HidePasswordsBox, &QCheckBox::clicked, this, [this](bool on) {
        PasswordEdit->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
        User().WriteBool(WizardKeys::Settings, WizardKeys::HidePasswords, on);
    });

    Ask = [this](const QByteArray& text, int type, int buttons) { return ShowMessageDialog(this, text, type, buttons); };
    ChooseSearchPorts = [this](QList<TModemSearchPort>& ports, QList<bool>& ticked) {
        return DefaultChooseSearchPorts(ports, ticked);
    };
    FindUsbModem = [](QByteArray& type, QByteArray& port) { return FindUSBmodem(type, port); };
}

TWizardForm::~TWizardForm()
{
    // The search goes first, while the widgets and the rest of the form still exist.
    search_.reset();
    // The global is cleared only if it still points here, so destroying an older form does not
    // wipe the pointer to a newer one.
    if (WizardForm == this)
        WizardForm = nullptr;
}

// Returns the store given at construction, else the global one. The result is a reference, so
// without a given store UserIni must be set before this is called; Common works the same way with
// CommonIni.
TIniFile2& TWizardForm::User() const
{
    return user_ ? *user_ : *UserIni;
}

TIniFile2& TWizardForm::Common() const
{
    return common_ ? *common_ : *CommonIni;
}

// --- Building --------------------------------------------------------------------------------------

QWidget* TWizardForm::BuildSystemsPage()
{
    auto* box = new QGroupBox(QStringLiteral("Systems"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(WizLabel("This series of windows will set up Brevant for your application. You can quit anytime, "
                               "and do this again by selecting \"Setup wizard\" from Brevant's Tools menu. "));
    SystemPanel = new QWidget;
    auto* panel = new QVBoxLayout(SystemPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(WizLabel("First, select the system(s) that you wish to use:"));
    auto* scroll = new QScrollArea;
    // FormShow finds the scroll area by this object name to add the system check boxes, so the
    // name must stay the same in both places.
    scroll->setObjectName(QStringLiteral("SystemsScrollBox"));
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    list->setLayout(new QVBoxLayout);
    scroll->setWidget(list);
    panel->addWidget(scroll);
    layout->addWidget(SystemPanel, 1);
    HintLabel[SystemsPage] = WizLabel("");
    layout->addWidget(HintLabel[SystemsPage]);
    return box;
}

QWidget* TWizardForm::BuildCallsignsPage()
{
    auto* box = new QGroupBox(QStringLiteral("Callsigns"));
    auto* form = new QFormLayout(box);
    CallsignEditLabel = new QLabel;
    CallsignEdit = new QLineEdit;
    form->addRow(CallsignEditLabel, CallsignEdit);
    PasswordEditLabel = new QLabel;
    PasswordEdit = new QLineEdit;
    form->addRow(PasswordEditLabel, PasswordEdit);
    FromNameLabel = new QLabel(QStringLiteral("Email \"From\" Name"));
    FromNameEdit = new QLineEdit;
    form->addRow(FromNameLabel, FromNameEdit);
    DefaultSystemPanel = new QWidget;
    auto* defaults = new QVBoxLayout(DefaultSystemPanel);
    defaults->setContentsMargins(0, 0, 0, 0);
    DefaultSystemsBox = new QComboBox;
    defaults->addWidget(WizLabel("Default system:"));
    defaults->addWidget(DefaultSystemsBox);
    defaults->addWidget(WizLabel("(This is where your mail goes if not specified otherwise)"));
    form->addRow(DefaultSystemPanel);
    HintLabel[CallsignsPage] = WizLabel("");
    form->addRow(HintLabel[CallsignsPage]);
    // textChanged also fires when CallsignsBoxEnter fills the fields, so the hint follows text set
    // by the program as well as typing.
    connect(CallsignEdit, &QLineEdit::textChanged, this, &TWizardForm::CheckCallsignPage);
    connect(PasswordEdit, &QLineEdit::textChanged, this, &TWizardForm::CheckCallsignPage);
    return box;
}

QWidget* TWizardForm::BuildLocationPage()
{
    auto* box = new QGroupBox(QStringLiteral("Location"));
    auto* form = new QFormLayout(box);
    form->addRow(WizLabel("Enter your approxamate Lat/Lon position. Brevant uses this to sort the available stations "
                          "by distance, and for the radio propagation window."));
    LatBox = new QLineEdit;
    LonBox = new QLineEdit;
    form->addRow(QStringLiteral("Latitude:"), LatBox);
    form->addRow(QStringLiteral("Longitude:"), LonBox);
    SendQTH = new QCheckBox(QStringLiteral("Send Lat/Lon to system"));
    form->addRow(SendQTH);
    form->addRow(WizLabel("Optionally, Brevant can send the location to the system, to be included with the station "
                          "log. (This is for diagnostics and is NOT a publically--available position-report)."));
    HintLabel[LocationPage] = WizLabel("");
    form->addRow(HintLabel[LocationPage]);
    // textEdited fires for typing but not for setText. Filling in the stored position therefore
    // leaves positionEditTime_ at 0, and SaveAll takes a nonzero time as the sign that the
    // operator changed the position.
    for (QLineEdit* edit : {LatBox, LonBox})
        connect(edit, &QLineEdit::textEdited, this, [this] {
            positionEditTime_ = ProgramNow();
            CheckLocationPage();
        });
    return box;
}

QWidget* TWizardForm::BuildModemPage()
{
    auto* box = new QGroupBox(QStringLiteral("HF-Modem"));
    auto* layout = new QVBoxLayout(box);
    modemGroup_ = new QButtonGroup(box);
    ModemNoneButton = new QRadioButton(QStringLiteral("No HF modem"));
    PTCIIexButton = new QRadioButton(QStringLiteral("PTC-IIe&x"));
    PTCIIproButton = new QRadioButton(QStringLiteral("PTC-IIp&ro"));
    PTCIIusbButton = new QRadioButton(QStringLiteral("PTC-II&usb"));
    PTCIIIusbButton = new QRadioButton(QStringLiteral("PTC-IIIusb"));
    DR7800Button = new QRadioButton(QStringLiteral("DR-7800"));
    DR7400Button = new QRadioButton(QStringLiteral("DR-7400"));
    OtherButton = new QRadioButton(QStringLiteral("&Other modem types: "));
    for (QRadioButton* button : {ModemNoneButton, PTCIIexButton, PTCIIproButton, PTCIIusbButton, PTCIIIusbButton,
                                 DR7800Button, DR7400Button}) {
        modemGroup_->addButton(button);
        layout->addWidget(button);
        connect(button, &QRadioButton::clicked, this, &TWizardForm::ModemButtonClick);
    }
    // This button joins the same exclusive group as the others but is handled outside the loop,
    // since it shares a row with ModemBox.
    modemGroup_->addButton(OtherButton);
    connect(OtherButton, &QRadioButton::clicked, this, &TWizardForm::ModemButtonClick);
    ModemBox = new QComboBox;
    ModemBox->setEditable(true);
    for (const QByteArray& item : QByteArray(WizardOtherModemTypes).split(','))
        ModemBox->addItem(WizText(item));
    // Adding the items selects the first one; clearing the index keeps a modem type from looking
    // chosen before one is.
    ModemBox->setCurrentIndex(-1);
    auto* other = new QHBoxLayout;
    other->addWidget(OtherButton);
    other->addWidget(ModemBox, 1);
    layout->addLayout(other);
    auto* form = new QFormLayout;
    ModemPortBox = new QComboBox;
    ModemPortBox->setEditable(true);
    ModemBaudBox = new QComboBox;
    ModemBaudBox->setEditable(true);
    form->addRow(QStringLiteral("&COM Port:"), ModemPortBox);
    PortDescriptionLabel = new QLabel;
    form->addRow(QString(), PortDescriptionLabel);
    form->addRow(QStringLiteral("&Baud rate:"), ModemBaudBox);
    layout->addLayout(form);
    FindCOMbutton = new QPushButton(QStringLiteral("&Search"));
    FindCOMbutton->setToolTip(QStringLiteral(
        "The \"Search\" button will check each COM port, looking for a Pactor 2/3/4 modem. Some ports (e.g. unconnected "
        "bluetooth ports) respond very slowly, so this may take some time. "));
    layout->addWidget(FindCOMbutton, 0, Qt::AlignLeft);
    HintLabel[HFModemPage] = WizLabel("");
    layout->addWidget(HintLabel[HFModemPage]);
    connect(ModemBox, &QComboBox::currentTextChanged, this, &TWizardForm::ModemBoxChange);
    // The port description is refreshed before the page check, and both run for list picks as well
    // as for typed text.
    connect(ModemPortBox, &QComboBox::currentTextChanged, this, [this] {
        ModemPortBoxChange();
        CheckModemPage();
    });
    connect(ModemBaudBox, &QComboBox::currentTextChanged, this, &TWizardForm::CheckModemPage);
    connect(FindCOMbutton, &QPushButton::clicked, this, &TWizardForm::FindCOMbuttonClick);
    return box;
}

QWidget* TWizardForm::BuildRadioPage()
{
    auto* box = new QGroupBox(QStringLiteral("Radio connection"));
    auto* layout = new QVBoxLayout(box);
    auto* question = new QHBoxLayout;
    question->addWidget(new QLabel(QStringLiteral("Is your radio connected for remote control? ")));
    auto* answer = new QButtonGroup(box);
    RadioYesButton = new QRadioButton(QStringLiteral("Yes"));
    RadioNoButton = new QRadioButton(QStringLiteral("No"));
    answer->addButton(RadioYesButton);
    answer->addButton(RadioNoButton);
    question->addWidget(RadioYesButton);
    question->addWidget(RadioNoButton);
    question->addStretch(1);
    layout->addLayout(question);
    auto* form = new QFormLayout;
    RadioTypeBox = new QComboBox;
    RadioTypeBox->setEditable(true);
    for (const QByteArray& type : DirectRadioTypes())
        RadioTypeBox->addItem(WizText(type));
    RadioBaudBox = new QComboBox;
    RadioBaudBox->setEditable(true);
    form->addRow(QStringLiteral("Radio type:"), RadioTypeBox);
    form->addRow(QStringLiteral("Baud rate:"), RadioBaudBox);
    RadioAddressLabel = new QLabel(QStringLiteral("Radio address (hex):"));
    RadioAddressEdit = new QLineEdit;
    // Two hex digits cover one byte, 00 to FF.
    RadioAddressEdit->setMaxLength(2);
    form->addRow(RadioAddressLabel, RadioAddressEdit);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("The radio remote-control cable is connected to:")));
    auto* cable = new QButtonGroup(box);
    ModemPortButton = new QRadioButton(QStringLiteral("Modem's HF-Transceiver \"Control\" port"));
    ComPortButton = new QRadioButton(QStringLiteral("Computer COM port:"));
    cable->addButton(ModemPortButton);
    cable->addButton(ComPortButton);
    layout->addWidget(ModemPortButton);
    RadioPortBox = new QComboBox;
    RadioPortBox->setEditable(true);
    auto* com = new QHBoxLayout;
    com->addWidget(ComPortButton);
    com->addWidget(RadioPortBox, 1);
    layout->addLayout(com);
    HintLabel[RadioPage] = WizLabel("");
    layout->addWidget(HintLabel[RadioPage]);
    connect(RadioYesButton, &QRadioButton::clicked, this, &TWizardForm::RadioYesButtonClick);
    connect(RadioNoButton, &QRadioButton::clicked, this, &TWizardForm::RadioNoButtonClick);
    // The port box is usable only with the COM port cable, so both cable buttons set its state
    // before the page is checked again.
    connect(ComPortButton, &QRadioButton::clicked, this, [this] {
        RadioPortBox->setEnabled(true);
        CheckRadioPage();
    });
    connect(ModemPortButton, &QRadioButton::clicked, this, [this] {
        RadioPortBox->setEnabled(false);
        CheckRadioPage();
    });
    connect(RadioPortBox, &QComboBox::currentTextChanged, this, &TWizardForm::CheckRadioPage);
    connect(RadioTypeBox, &QComboBox::currentTextChanged, this, &TWizardForm::RadioTypeBoxChange);
    connect(RadioBaudBox, &QComboBox::currentTextChanged, this, &TWizardForm::RadioBaudBoxChange);
    // Marks an address typed by the operator. From then on RadioTypeBoxChange no longer replaces
    // it with the default of a newly chosen radio type.
    connect(RadioAddressEdit, &QLineEdit::textEdited, this, [this] { addressEdited_ = true; });
    return box;
}

QWidget* TWizardForm::BuildRadio2Page()
{
    auto* box = new QGroupBox(QStringLiteral("Radio connection part 2"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(WizLabel("Another radio question- The selected radio has two options for connecting the "
                               "remote-control cable. Look in the back of the radio and choose one of the following: "));
    layout->addWidget(WizLabel("The radio end of the remote-control cable is connected to:"));
    RemoteButton = new QRadioButton(QStringLiteral("The radio's \"REMOTE\" 9-pin connector"));
    CloneButton = new QRadioButton(QStringLiteral("The radio's \"Clone\" mini-jack"));
    layout->addWidget(RemoteButton);
    layout->addWidget(CloneButton);
    HintLabel[Radio2Page] = WizLabel("");
    layout->addWidget(HintLabel[Radio2Page]);
    connect(RemoteButton, &QRadioButton::clicked, this, &TWizardForm::CheckRadioJackPage);
    connect(CloneButton, &QRadioButton::clicked, this, &TWizardForm::CheckRadioJackPage);
    return box;
}

QWidget* TWizardForm::BuildFinishPage()
{
    auto* box = new QGroupBox(QStringLiteral("Finished"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(WizLabel("Setup is complete!"));
    FinishLabel = WizLabel("");
    layout->addWidget(FinishLabel);
    layout->addStretch(1);
    layout->addWidget(WizLabel("Click the \"Cancel\" button to close without saving changes. "));
    layout->addWidget(WizLabel("Click the \"Finish\" button to save changes and exit."));
    return box;
}

// --- Frame ---------------------------------------------------------------------------------------------

void TWizardForm::showEvent(QShowEvent* event)
{
    // The settings are loaded at the first showing. Hiding and showing the form again keeps what
    // was entered, because shown_ stays set.
    TForm2::showEvent(event);
    if (!shown_)
        FormShow();
}

void TWizardForm::FormShow()
{
    if (shown_)
        return;
    shown_ = true;
    // Systems.
    Systems.clear();
    QWidget* list = findChild<QScrollArea*>(QStringLiteral("SystemsScrollBox"))->widget();
    // Deleted systems get no entry, so an index into Systems is not an index into SystemsList, and
    // SaveAll matches the two by name. Systems and SystemBoxes grow together here and must keep
    // the same indexes. With systems A, B (deleted) and C, index 1 in both lists is C.
    for (int i = 0; SystemsList && i < SystemsList->Count(); ++i) {
        const TSystemsEntry* entry = SystemsList->Entry(i);
        if (entry->Deleted)
            continue;
        TSystemParams p;
        p.Name = entry->Name;
        p.Callsign = entry->Callsign;
        p.Password = entry->SystemPassword;
        p.FromName = entry->FriendlyName;
        p.Enabled = !entry->Disabled;
        p.PasswordSupported = entry->SystemPasswordSupported;
        p.FromNameShown = !entry->FriendlyNameDisabled;
        Systems += p;
        auto* check = new QCheckBox(WizText(entry->Name + " System enabled"));
        check->setObjectName(QStringLiteral("Systembox"));
        check->setChecked(p.Enabled);
        connect(check, &QCheckBox::clicked, this, &TWizardForm::CheckSystemsPage);
        list->layout()->addWidget(check);
        SystemBoxes += check;
    }
    static_cast<QVBoxLayout*>(list->layout())->addStretch(1);
    // With fewer than two systems there is nothing to choose, so the panel is hidden and the page
    // serves as an introduction. CheckSystemsPage ticks the box of a single system itself.
    SystemPanel->setVisible(Systems.size() > 1);
    static_cast<QGroupBox*>(Pages->widget(SystemsPage))->setTitle(Systems.size() < 2 ? QStringLiteral("Introduction")
                                                                                        : QStringLiteral("Systems"));
    for (const TSystemParams& p : Systems)
        DefaultSystemsBox->addItem(WizText(p.Name));
    // No selection means that the default system has not been looked up yet. CallsignsBoxEnter
    // does so on its first visit and afterwards leaves the operator's choice alone.
    DefaultSystemsBox->setCurrentIndex(-1);
    // Location.
    LatBox->setText(WizText(WizardLatitudeText(CurrentLatitude)));
    LonBox->setText(WizText(WizardLongitudeText(CurrentLongitude)));
    SendQTH->setChecked(User().ReadBool(WizardKeys::Settings, WizardKeys::SendQTH, true));
    positionEditTime_ = 0;
    // The modem must be loaded before the radio, because LoadRadio uses the selected modem type to
    // build the key of the stored jack setting.
    LoadModem();
    LoadRadio();
    current_ = SystemsPage;
    Pages->setCurrentIndex(SystemsPage);
    UpdateButtons();
    EnterPage(SystemsPage);
    const bool hide = User().ReadBool(WizardKeys::Settings, WizardKeys::HidePasswords, false);
    HidePasswordsBox->setChecked(hide);
    PasswordEdit->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
}

// Shows the hint of a page, where an empty hint means the page is complete. Next changes only when
// the page is the current one, so checks that run for other pages, as during loading, leave the
// button alone. While a port search runs Next stays off even for an empty hint.
void TWizardForm::SetHint(int page, const QByteArray& hint)
{
    HintLabel[page]->setText(WizText(hint.isEmpty() ? QByteArray(WizardCompleteHint) : hint));
    if (page == current_)
        NextButton->setEnabled(hint.isEmpty() && !search_);
}

QByteArray TWizardForm::HintText() const
{
    // The finish page gets no hint label in BuildFinishPage, so it must be answered before
    // HintLabel is read.
    if (current_ == FinishPage)
        return QByteArray();
    const QByteArray text = WizBytes(HintLabel[current_]->text());
    return text == WizardCompleteHint ? QByteArray() : text;
}

void TWizardForm::EnterPage(int page)
{
    switch (page) {
    case SystemsPage: CheckSystemsPage(); break;
    case CallsignsPage: CallsignsBoxEnter(); break;
    case LocationPage: LocationBoxEnter(); break;
    case HFModemPage: HFModemBoxEnter(); break;
    case RadioPage: RadioControlBoxEnter(); break;
    case Radio2Page:
        RemoteButton->setFocus();
        CheckRadioJackPage();
        break;
    case FinishPage: FinishBoxEnter(); break;
    default: break;
    }
}

// Order matters here. SystemsBoxExit must run while current_ still names the systems page and
// before the new page is entered, since entering uses the Enabled flags and the CurrentSystem it
// sets. UpdateButtons comes last because on the callsign page it stores the edit fields into the
// current system: run before EnterPage, it would write the previous system's text into the next
// one.
void TWizardForm::ShowPage(int page)
{
    if (current_ == SystemsPage && page != SystemsPage)
        SystemsBoxExit();
    current_ = page;
    Pages->setCurrentIndex(page);
    EnterPage(page);
    UpdateButtons();
}

// Returns the page that Next leads to, or -1 when the wizard is at its end. With move false
// CurrentSystem stays put, but on the callsign page the typed fields are stored in either case.
// With A and C enabled and B not, Next on A returns the callsign page again with CurrentSystem on
// C; Next on C goes on to the location page.
int TWizardForm::NextPage(bool move)
{
    if (current_ == CallsignsPage) {
        // The fields are stored before CurrentSystem moves, since they belong to the system still
        // shown.
        KeepCallsignFields();
        for (int i = CurrentSystem + 1; i < Systems.size(); ++i)
            if (Systems[i].Enabled) {
                if (move)
                    CurrentSystem = i;
                return CallsignsPage;
            }
    }
    for (int page = current_ + 1; page < PageCount; ++page)
        if (pageEnabled_[page])
            return page;
    return -1;
}

// Mirrors NextPage. Going back from the location page leads to the last enabled system, not the
// first: with A and C enabled the callsign page opens on C, and a second Back shows A. On the
// first enabled system the search falls through to the systems page, and -1 means there is nothing
// before this page.
int TWizardForm::PreviousPage(bool move)
{
    if (current_ == LocationPage) {
        for (int i = int(Systems.size()) - 1; i >= 0; --i)
            if (Systems[i].Enabled) {
                if (move)
                    CurrentSystem = i;
                return CallsignsPage;
            }
        return SystemsPage;
    }
    if (current_ == CallsignsPage) {
        // What was typed is kept on the way back too.
        KeepCallsignFields();
        for (int i = CurrentSystem - 1; i >= 0; --i)
            if (Systems[i].Enabled) {
                if (move)
                    CurrentSystem = i;
                return CallsignsPage;
            }
    }
    for (int page = current_ - 1; page >= 0; --page)
        if (pageEnabled_[page])
            return page;
    return -1;
}

// Asks both page functions without moving. Back is off on the first page and during a port search.
// When no enabled page follows, Next becomes Finish, so turning a radio page on or off needs a
// call here to keep the text right.
void TWizardForm::UpdateButtons()
{
    BackButton->setEnabled(PreviousPage(false) >= 0 && !search_);
    NextButton->setText(NextPage(false) >= 0 ? QStringLiteral("&Next") : QStringLiteral("&Finish"));
}

void TWizardForm::NextButtonClick()
{
    // A disabled button sends no click, so this check matters when the method is called directly.
    if (!NextButton->isEnabled())
        return;
    const int page = NextPage(true);
    if (page < 0) {
        // After a failed write the wizard stays open with the input intact, and Finish can be
        // pressed again. Settings written before or after the failing one are not rolled back.
        if (!SaveAll()) {
            Ask(QByteArrayLiteral("Some settings could not be written.\r\nCheck that the settings files can be written."),
                mtError, mbOK);
            return;
        }
        SetModalResult(mrOk);
        close();
        return;
    }
    ShowPage(page);
}

void TWizardForm::BackButtonClick()
{
    if (!BackButton->isEnabled())
        return;
    const int page = PreviousPage(true);
    if (page >= 0)
        ShowPage(page);
}

void TWizardForm::CancelButtonClick()
{
    // Only asks the search thread to stop; the call does not wait for it.
    CancelSearch();
    SetModalResult(mrCancel);
    close();
}

// --- Systems and callsigns ---------------------------------------------------------------------------

void TWizardForm::CheckSystemsPage()
{
    // With a single system its box is ticked again on each check, so it cannot be left out. With
    // several, at least one must be ticked before Next opens.
    if (SystemBoxes.size() == 1)
        SystemBoxes.first()->setChecked(true);
    bool any = false;
    for (const QCheckBox* box : SystemBoxes)
        any = any || box->isChecked();
    SetHint(SystemsPage, any ? QByteArray() : QByteArrayLiteral("At least one system must be enabled"));
}

// Takes the ticks over into Systems and starts the callsign round again at index 0. EnabledCount
// decides whether the default system can be chosen and whether SaveAll writes it.
void TWizardForm::SystemsBoxExit()
{
    CurrentSystem = 0;
    EnabledCount = 0;
    for (int i = 0; i < Systems.size(); ++i) {
        Systems[i].Enabled = SystemBoxes[i]->isChecked();
        EnabledCount += Systems[i].Enabled ? 1 : 0;
    }
}

void TWizardForm::CallsignsBoxEnter()
{
    // CurrentSystem may point at a system that is switched off, as it does after SystemsBoxExit
    // when the first one is unticked, so the next enabled one is looked up.
    while (CurrentSystem < Systems.size() && !Systems[CurrentSystem].Enabled)
        ++CurrentSystem;
    if (CurrentSystem < Systems.size()) {
        const TSystemParams& p = Systems[CurrentSystem];
        const QByteArray upper = AsciiUpperText(p.Name);
        CallsignEdit->setEnabled(true);
        CallsignEditLabel->setText(WizText(upper + " Callsign:"));
        // Setting the text runs CheckCallsignPage at once, while the password field can still hold
        // the previous system's text. The call at the end of this method gives the hint that
        // counts.
        CallsignEdit->setText(WizText(p.Callsign));
        PasswordEdit->setVisible(p.PasswordSupported);
        PasswordEditLabel->setVisible(p.PasswordSupported);
        PasswordEditLabel->setText(WizText(upper + " Password:"));
        PasswordEdit->setText(WizText(p.Password));
        FromNameEdit->setVisible(p.FromNameShown);
        FromNameLabel->setVisible(p.FromNameShown);
        FromNameEdit->setText(WizText(p.FromName));
        CallsignEdit->setFocus();
    } else {
        CallsignEditLabel->clear();
        PasswordEditLabel->clear();
        CallsignEdit->clear();
        PasswordEdit->clear();
        CallsignEdit->setEnabled(false);
        PasswordEdit->setEnabled(false);
    }
    // Looks for the default system in three places: the "default" key, the "email" key, then the
    // posting list. From the last, the part from '(' on is cut off, so "ABC (default)" becomes
    // "ABC". A name that is not in the box falls back to the first system.
    if (DefaultSystemsBox->currentIndex() < 0 && DefaultSystemsBox->count() > 0) {
        QByteArray name = User().ReadString(QByteArrayLiteral("Forwarding"), QByteArrayLiteral("default"), QByteArray());
        if (name.isEmpty())
            name = User().ReadString(QByteArrayLiteral("Forwarding"), QByteArrayLiteral("email"), QByteArray());
        if (name.isEmpty()) {
            name = ForwardingList.GetValue(QByteArrayLiteral("User,Default"));
            if (name.indexOf('(') >= 0)
                name = TrimBlanks(name.left(name.indexOf('(')));
        }
        const int at = DefaultSystemsBox->findText(WizText(name), Qt::MatchFixedString);
        DefaultSystemsBox->setCurrentIndex(at >= 0 ? at : 0);
    }
    DefaultSystemPanel->setVisible(EnabledCount > 1);
    CheckCallsignPage();
}

// Stores the shown fields into the current system. A disabled callsign box means that no system is
// shown, so nothing is stored. Hidden password and name fields are skipped, which leaves their
// loaded values as they were. The callsign is kept in capitals, as CheckCallsignPage checks it.
void TWizardForm::KeepCallsignFields()
{
    if (CurrentSystem < 0 || CurrentSystem >= Systems.size() || !CallsignEdit->isEnabled())
        return;
    TSystemParams& p = Systems[CurrentSystem];
    p.Callsign = AsciiUpperText(WizEditText(CallsignEdit));
    if (p.PasswordSupported)
        p.Password = WizEditText(PasswordEdit);
    if (p.FromNameShown)
        p.FromName = WizEditText(FromNameEdit);
}

void TWizardForm::CheckCallsignPage()
{
    QByteArray hint;
    if (CurrentSystem < Systems.size()) {
        const TSystemParams& p = Systems[CurrentSystem];
        hint = CallsignHint(p.Name, AsciiUpperText(WizEditText(CallsignEdit)), p.PasswordSupported,
                            WizEditText(PasswordEdit));
    }
    SetHint(CallsignsPage, hint);
}

// --- Location -------------------------------------------------------------------------------------------

void TWizardForm::LocationBoxEnter()
{
    // One enabled system with the hide setting is enough to close the position input for the whole
    // wizard. Systems that are switched off do not count, so the page has to work this out again
    // at each visit.
    bool hidden = false;
    if (SystemsList)
        for (int i = 0; i < SystemsList->Count(); ++i) {
            const TSystemsEntry* entry = SystemsList->Entry(i);
            for (const TSystemParams& p : Systems)
                if (p.Enabled && TextEquals(p.Name, entry->Name) && entry->SystemIni &&
                    entry->SystemIni->ReadBool(SystemSettingsSection, WizardKeys::HideLatLon, false))
                    hidden = true;
        }
    // A system that keeps the position hidden: the location input is unavailable.
    LatBox->setEnabled(!hidden);
    LonBox->setEnabled(!hidden);
    SendQTH->setEnabled(!hidden);
    // The focus goes to the first field whose text does not parse as a position; when both are
    // good it is left where it is.
    if (!IsLatitudeText(WizEditText(LatBox)))
        LatBox->setFocus();
    else if (!IsLongitudeText(WizEditText(LonBox)))
        LonBox->setFocus();
    CheckLocationPage();
}

void TWizardForm::CheckLocationPage()
{
    // Closed position fields cannot be corrected by the operator, so the page then counts as
    // complete and Next stays open.
    SetHint(LocationPage, LatBox->isEnabled() ? LocationHint(WizBytes(LatBox->text()), WizBytes(LonBox->text()))
                                              : QByteArray());
}

// --- Modem page ----------------------------------------------------------------------------------------

QByteArray TWizardForm::SelectedModemType() const
{
    // An empty result means that nothing usable is chosen yet: no button is set, or "Other" is set
    // with an empty box or the "Select modem" prompt. That differs from "None", which is a real
    // answer.
    if (ModemNoneButton->isChecked())
        return QByteArrayLiteral("None");
    const std::pair<QRadioButton*, const char*> named[] = {{PTCIIexButton, "PTC-IIex"},   {PTCIIproButton, "PTC-IIpro"},
                                                           {PTCIIusbButton, "PTC-IIusb"}, {PTCIIIusbButton, "PTC-IIIusb"},
                                                           {DR7800Button, "DR-7800"},     {DR7400Button, "DR-7400"}};
    for (const auto& [button, name] : named)
        if (button->isChecked())
            return QByteArray(name);
    if (OtherButton->isChecked()) {
        const QByteArray text = WizBoxText(ModemBox);
        return text == "Select modem" ? QByteArray() : text;
    }
    return QByteArray();
}

// Selects the button for a type without applying its defaults. Empty and "None" choose the
// no-modem button, a name among the fixed buttons chooses that one, and anything else goes to
// "Other" with the name in the box. Names are compared with TextEquals.
void TWizardForm::ShowModemType(const QByteArray& name)
{
    // loading_ makes ModemButtonClick stop before ApplyModemDefaults, which itself calls this
    // method and would otherwise be entered again. The old value is put back at the end, so a call
    // from LoadModem does not end its loading state early.
    const bool wasLoading = loading_;
    loading_ = true;
    const std::pair<QRadioButton*, const char*> named[] = {{PTCIIexButton, "PTC-IIex"},   {PTCIIproButton, "PTC-IIpro"},
                                                           {PTCIIusbButton, "PTC-IIusb"}, {PTCIIIusbButton, "PTC-IIIusb"},
                                                           {DR7800Button, "DR-7800"},     {DR7400Button, "DR-7400"}};
    QRadioButton* chosen = nullptr;
    if (name.isEmpty() || TextEquals(name, QByteArrayLiteral("None")))
        chosen = ModemNoneButton;
    for (const auto& [button, text] : named)
        if (TextEquals(name, QByteArray(text)))
            chosen = button;
    if (!chosen) {
        chosen = OtherButton;
        const QSignalBlocker block(ModemBox);
        const int at = ModemBox->findText(WizText(name), Qt::MatchFixedString);
        ModemBox->setCurrentIndex(at);
        if (at < 0)
            ModemBox->setEditText(WizText(name));
    }
    chosen->setChecked(true);
    // setChecked sends no clicked signal, so the handler is called directly to set the state of
    // ModemBox.
    ModemButtonClick();
    CheckModemPage();
    loading_ = wasLoading;
}

void TWizardForm::ModemButtonClick()
{
    if (OtherButton->isChecked()) {
        ModemBox->setEnabled(true);
        if (ModemBox->currentText().isEmpty()) {
            const QSignalBlocker block(ModemBox);
            ModemBox->setEditText(QStringLiteral("Select modem"));
        }
    } else {
        // The box is emptied with its signals blocked, so that ModemBoxChange does not run in the
        // middle of the switch.
        const QSignalBlocker block(ModemBox);
        ModemBox->setCurrentIndex(-1);
        ModemBox->setEditText(QString());
        ModemBox->setEnabled(false);
    }
    // Set before the loading check, so a type shown by the program on opening is saved just like
    // one the operator clicked.
    modemChosen_ = true;
    if (loading_)
        return;
    ApplyModemDefaults();
    CheckModemPage();
    FindCOMbutton->setEnabled(IsPTC2FamilyType(SelectedModemType()));
}

void TWizardForm::ModemBoxChange()
{
    // Empty text and the "Select modem" prompt are not types. Other text selects the "Other"
    // button and applies the defaults, and since the box is editable this happens for each change
    // of the typed text.
    const QByteArray text = WizBoxText(ModemBox);
    if (text.isEmpty() || text == "Select modem")
        return;
    if (!OtherButton->isChecked())
        OtherButton->setChecked(true);
    ModemButtonClick();
}

// Fills the port list and shows the stored modem. Without scanPorts_ the PortNames and PortPairs
// already set are used as they are. When no type is stored, a plugged-in USB modem supplies it;
// with neither, ShowModemType falls back to "No HF modem".
void TWizardForm::LoadModem()
{
    QByteArrayList ports = PortNames, pairs = PortPairs;
    if (scanPorts_)
        GetComPortLists(&ports, &pairs);
    PortNames = ports;
    PortPairs = pairs;
    WizSetItems(ModemPortBox, ports);
    QByteArray type = Common().ReadString(HardwareKeys::Section, HardwareKeys::DecoderType, QByteArray());
    if (type.isEmpty()) {
        QByteArray found, port;
        if (FindUsbModem && FindUsbModem(found, port))
            type = found;
    }
    // loading_ covers both calls, so the defaults are applied once, here, and not by the button
    // handler as well. The search button and the page check, which that handler then skips, follow
    // below.
    loading_ = true;
    ShowModemType(type);
    ApplyModemDefaults();
    loading_ = false;
    CheckModemPage();
    FindCOMbutton->setEnabled(IsPTC2FamilyType(SelectedModemType()));
}

// Proposes port and baud rate for the selected type. The port comes from the first source that has
// one: the matching USB modem, the port stored for this type, the general modem port, then the
// last port in the list. "None" returns early and leaves both boxes as they are. The caller must
// run CheckModemPage afterwards, because the box signals are blocked here.
void TWizardForm::ApplyModemDefaults()
{
    QByteArray type = SelectedModemType();
    if (TextEquals(type, QByteArrayLiteral("None")))
        return;
    QByteArray proposal;
    QByteArray kind = type, port;
    // kind goes in as the selected type and may come back as another one. With PTC-IIpro selected
    // and a PTC-IIusb reported, Yes switches type and port to the USB modem, while No keeps
    // PTC-IIpro and takes its port from the settings.
    if (!type.isEmpty() && FindUsbModem && FindUsbModem(kind, port)) {
        if (TextEquals(kind, type))
            proposal = port;
        else {
            // Another USB modem is plugged in: the operator decides, the choice is not switched silently.
            const int answer = Ask("A " + kind + " modem is plugged in on " + PortNameFromSpec(port) + ".\r\nUse the " +
                                       kind + " instead of the " + type + '?',
                                   mtConfirmation, mbYes | mbNo);
            if (answer == mbYes) {
                ShowModemType(kind);
                type = kind;
                proposal = port;
            }
        }
    }
    const QSignalBlocker blockPort(ModemPortBox), blockBaud(ModemBaudBox);
    const QByteArrayList items = ModemBaudRates(type).split(',');
    WizSetItems(ModemBaudBox, items);
    if (proposal.isEmpty()) {
        proposal = Common().ReadString(HardwareKeys::Section, type + HardwareKeys::PortSuffix, QByteArray());
        if (proposal.isEmpty())
            proposal = Common().ReadString(HardwareKeys::Section, HardwareKeys::DecoderPort, QByteArray());
        if (proposal.isEmpty() && !PortPairs.isEmpty())
            proposal = PortPairs.last().left(PortPairs.last().indexOf('='));
    }
    WizSetBoxText(ModemPortBox, ShownPortOfDescription(proposal));
    const QByteArray baud = BaudTextFromSpec(proposal);
    // A stored rate that this type does not offer gives index -1, which clears the selection, and
    // CorrectedModemBaud then gets an empty rate in place of the unsuitable one.
    const int at = items.indexOf(baud);
    ModemBaudBox->setCurrentIndex(at);
    WizSetBoxText(ModemBaudBox, CorrectedModemBaud(type, items, at >= 0 ? baud : QByteArray()));
    ModemPortBoxChange();
}

// PortPairs holds "port=description" entries. With "COM5=USB Serial Port" in the list, choosing
// COM5 shows "(USB Serial Port)"; a port without a matching entry shows that it was not found.
void TWizardForm::ModemPortBoxChange()
{
    const QByteArray port = WizBoxText(ModemPortBox);
    QByteArray description;
    for (const QByteArray& pair : PortPairs)
        if (pair.indexOf('=') >= 0 && TextEquals(pair.left(pair.indexOf('=')), port))
            description = pair.mid(pair.indexOf('=') + 1);
    PortDescriptionLabel->setText(
        WizText('(' + (description.isEmpty() ? QByteArrayLiteral("selected port not found") : description) + ')'));
}

// Besides the hint, this decides which radio pages exist. Without a modem both are off, so Next
// leads from here straight to the finish page. The jack page needs a modem, the answer Yes and a
// radio type from the clone-jack list.
void TWizardForm::CheckModemPage()
{
    const QByteArray type = SelectedModemType();
    const bool any = modemGroup_->checkedButton() != nullptr;
    const QByteArray other = OtherButton->isChecked() ? type : QByteArray();
    SetHint(HFModemPage, ModemPageHint(any, OtherButton->isChecked(), other, type, WizBoxText(ModemPortBox),
                                       WizBoxText(ModemBaudBox)));
    const bool none = ModemNoneButton->isChecked();
    ModemPortBox->setEnabled(!none);
    ModemBaudBox->setEnabled(!none);
    PortDescriptionLabel->setVisible(!none);
    pageEnabled_[RadioPage] = !none;
    pageEnabled_[Radio2Page] = false;
    if (!none && RadioYesButton->isChecked() && InWizardList(WizBoxText(RadioTypeBox), CloneJackRadioTypes))
        pageEnabled_[Radio2Page] = true;
    // The button texts depend on the pages just switched, but the check also runs during loading,
    // when another page is current.
    if (current_ == HFModemPage)
        UpdateButtons();
}

void TWizardForm::HFModemBoxEnter()
{
    if (OtherButton->isChecked() && SelectedModemType().isEmpty())
        ModemBox->setFocus();
    else if (ModemPortBox->isEnabled() && WizBoxText(ModemPortBox).isEmpty())
        ModemPortBox->setFocus();
    else if (ModemBaudBox->isEnabled() && WizBoxText(ModemBaudBox).isEmpty())
        ModemBaudBox->setFocus();
    CheckModemPage();
}

// Shows the ports as a tick list. ticked must be as long as ports, and row i stands for port i.
// Cancel returns false and leaves ticked unchanged; OK copies the ticks back.
bool TWizardForm::DefaultChooseSearchPorts(QList<TModemSearchPort>& ports, QList<bool>& ticked)
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Search for the modem"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(WizLabel("Ports to check (a port with a GPS or a radio on it is not ticked):"));
    auto* list = new QListWidget;
    for (int i = 0; i < ports.size(); ++i) {
        QByteArray description;
        for (const QByteArray& pair : PortPairs)
            if (TextEquals(pair.left(pair.indexOf('=')), ports[i].Port))
                description = pair.mid(pair.indexOf('=') + 1);
        auto* item = new QListWidgetItem(WizText(ports[i].Port + (description.isEmpty() ? QByteArray() : " (" + description + ')')));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked[i] ? Qt::Checked : Qt::Unchecked);
        list->addItem(item);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (int i = 0; i < ports.size(); ++i)
        ticked[i] = list->item(i)->checkState() == Qt::Checked;
    return true;
}

void TWizardForm::FindCOMbuttonClick()
{
    if (search_)
        return;
    // SearchDone puts these values back into the boxes when no modem is found.
    keptPort_ = WizBoxText(ModemPortBox);
    keptBaud_ = WizBoxText(ModemBaudBox);
    // The earlier result is dropped before the ports are chosen, so cancelling that choice also
    // leaves no found modem behind.
    LastSearch = TModemSearchResult();
    // The shown port first at the shown baud, then every listed port at the baud its device suggests.
    QList<TModemSearchPort> ports;
    if (!keptPort_.isEmpty())
        ports += TModemSearchPort{keptPort_, keptBaud_};
    for (const QByteArray& name : PortNames) {
        // The shown port is already first in the list and must not be probed a second time.
        if (name == keptPort_)
            continue;
        QByteArray description;
        for (const QByteArray& pair : PortPairs)
            if (TextEquals(pair.left(pair.indexOf('=')), name))
                description = pair.mid(pair.indexOf('=') + 1);
        ports += TModemSearchPort{name, SearchBaudForDescription(description)};
    }
    // Ports of the GPS input and of the radio are not probed unless the operator ticks them.
    QByteArrayList busy = NmeaInputPorts(User());
    busy += PortNameFromSpec(Common().ReadString(HardwareKeys::Section, HardwareKeys::RadioPort, QByteArray()));
    if (RadioYesButton->isChecked() && ComPortButton->isChecked())
        busy += WizBoxText(RadioPortBox);
    QList<bool> ticked;
    // Builds one tick per port, in the same order. With the GPS on COM3 and the radio on COM4, the
    // ports COM1, COM3, COM4 start as ticked, unticked, unticked. Empty names in busy are passed
    // over.
    for (const TModemSearchPort& port : ports) {
        bool used = false;
        for (const QByteArray& b : busy)
            used = used || (!b.isEmpty() && TextEquals(b, port.Port));
        ticked += !used;
    }
    if (!ChooseSearchPorts || !ChooseSearchPorts(ports, ticked))
        return;
    QList<TModemSearchPort> chosen;
    for (int i = 0; i < ports.size(); ++i)
        if (ticked[i])
            chosen += ports[i];
    search_ = std::make_unique<TModemSearchThread>(chosen);
    searchProgress_ = new QProgressDialog(QStringLiteral("Searching for the modem..."), QStringLiteral("Cancel"), 0,
                                          int(chosen.size()), this);
    searchProgress_->setWindowModality(Qt::WindowModal);
    searchProgress_->setMinimumDuration(0);
    connect(searchProgress_, &QProgressDialog::canceled, this, &TWizardForm::CancelSearch);
    searchTimer_ = new QTimer(this);
    // The form polls the thread every 100 ms for its position, so the worker itself does not touch
    // widgets.
    connect(searchTimer_, &QTimer::timeout, this, [this] {
        if (!search_)
            return;
        int index = 0, count = 0;
        QByteArray port;
        search_->Progress(index, count, port);
        if (searchProgress_) {
            // The bar counts finished ports: while port 3 of 8 is checked it stands at 2. It so
            // stays below its maximum, at which a QProgressDialog would reset and close itself.
            searchProgress_->setValue(qMax(0, index - 1));
            searchProgress_->setLabelText(WizText("Checking " + port + " (" + QByteArray::number(index) + " of " +
                                                  QByteArray::number(count) + ")"));
        }
    });
    // Connected before start, so a search that ends at once is not missed. The queued connection
    // runs SearchDone in the form's thread, where widgets may be changed.
    connect(search_.get(), &QThread::finished, this, &TWizardForm::SearchDone, Qt::QueuedConnection);
    NextButton->setEnabled(false);
    BackButton->setEnabled(false);
    FindCOMbutton->setEnabled(false);
    searchTimer_->start(100);
    search_->start();
}

// Requests a stop and returns. The thread still finishes in its own time, and SearchDone does the
// cleaning up for a cancelled search as for a completed one.
void TWizardForm::CancelSearch()
{
    if (search_)
        search_->Cancel();
}

void TWizardForm::SearchDone()
{
    if (!search_)
        return;
    // The finished signal is sent just before the thread really ends, and a QThread must not be
    // destroyed while running, so this waits first. The result is copied before the object goes.
    search_->wait();
    LastSearch = search_->Result();
    // search_ must be empty before the page checks below, because SetHint and UpdateButtons keep
    // Next and Back off while it is set.
    search_.reset();
    delete searchTimer_;
    searchTimer_ = nullptr;
    if (searchProgress_) {
        // Closing a progress dialog can send canceled, so it is cut off from the form first.
        searchProgress_->disconnect(this);
        searchProgress_->deleteLater();
        searchProgress_ = nullptr;
    }
    if (LastSearch.Found) {
        // Applies the type without its stored defaults, so the port and baud rate that were found
        // can be filled in afterwards and are not overwritten.
        ShowModemType(LastSearch.Model);
        const QSignalBlocker blockPort(ModemPortBox), blockBaud(ModemBaudBox);
        WizSetItems(ModemBaudBox, ModemBaudRates(LastSearch.Model).split(','));
        WizSetBoxText(ModemPortBox, LastSearch.Port);
        WizSetBoxText(ModemBaudBox, LastSearch.Baud);
        ModemPortBoxChange();
    } else {
        const QSignalBlocker blockPort(ModemPortBox), blockBaud(ModemBaudBox);
        WizSetBoxText(ModemPortBox, keptPort_);
        WizSetBoxText(ModemBaudBox, keptBaud_);
        ModemPortBoxChange();
        // A cancelled search ends without a message, since the operator stopped it.
        if (!LastSearch.Cancelled)
            Ask("PTC-II-family modem not found,\r\nmake sure that it is connected and powered on.", mtConfirmation, mbOK);
    }
    FindCOMbutton->setEnabled(IsPTC2FamilyType(SelectedModemType()));
    CheckModemPage();
    UpdateButtons();
    emit SearchFinished();
}

// --- Radio pages -----------------------------------------------------------------------------------------

void TWizardForm::LoadRadio()
{
    // Loads the radio settings and keeps the values found on entry. They later tell whether the
    // stored radio is still the one selected, which decides whether its stored baud rate and
    // address are shown.
    TIniFile2& common = Common();
    using namespace HardwareKeys;
    QByteArray stored = common.ReadString(Section, RadioTypeChosen, QByteArray());
    if (stored.isEmpty())
        stored = common.ReadString(Section, RadioType, QByteArray());
    radioTypeOnEntry_ = stored;
    addressOnEntry_ = common.ReadString(Section, IcomAddress, QByteArray());
    const QByteArray shown = WizardShownRadioType(stored, addressOnEntry_);
    // The default 4 lies outside the range 1 to 3 that RadioControlBoxEnter takes as a connected
    // radio, so a missing setting does not answer Yes by itself.
    controlModeOnEntry_ = common.ReadInteger(Section, ControlMode, 4);
    radioPortOnEntry_ = common.ReadString(Section, HardwareKeys::RadioPort, QByteArray());
    {
        // Blocked because RadioTypeBoxChange would mark the radio as touched merely by loading it.
        const QSignalBlocker block(RadioTypeBox);
        WizSetBoxText(RadioTypeBox, shown);
    }
    changingRadioType_ = true;
    const TWizardRadioBaud baud = WizardRadioBaud(shown, common);
    WizSetItems(RadioBaudBox, baud.Items);
    {
        const QSignalBlocker block(RadioBaudBox);
        const QByteArray storedBaud = BaudTextFromSpec(radioPortOnEntry_);
        // The rate stored with the radio port wins over the one proposed for the type.
        WizSetBoxText(RadioBaudBox, storedBaud.isEmpty() ? baud.Shown : storedBaud);
    }
    changingRadioType_ = false;
    WizSetBoxText(RadioPortBox, PortNameFromSpec(radioPortOnEntry_));
    RadioAddressEdit->setText(WizText(shown == radioTypeOnEntry_ && !addressOnEntry_.isEmpty() ? addressOnEntry_
                                                                                              : DefaultRemoteID(shown)));
    RadioAddressEdit->setVisible(RadioAddressApplies(shown));
    RadioAddressLabel->setVisible(RadioAddressApplies(shown));
    // When the shown name differs from the stored one, the radio already counts as changed and
    // SaveAll passes that on.
    radioTouched_ = shown != radioTypeOnEntry_;
    const QByteArray modem = SelectedModemType();
    RemoteButton->setChecked(common.ReadBool(Section, modem + RS232modeSuffix, false));
    CloneButton->setChecked(!RemoteButton->isChecked());
}

// Makes a first choice of cable and leaves an existing one alone. The COM port is taken when the
// modem offers no control port or the stored control mode is 1, otherwise the modem's port. It
// reads the enabled state of ModemPortButton, so that must be set before the call.
void TWizardForm::ChooseCableButton()
{
    if (ModemPortButton->isChecked() || ComPortButton->isChecked())
        return;
    if (!ModemPortButton->isEnabled() || controlModeOnEntry_ == 1)
        ComPortButton->setChecked(true);
    else
        ModemPortButton->setChecked(true);
    RadioPortBox->setEnabled(ComPortButton->isChecked());
}

void TWizardForm::RadioControlBoxEnter()
{
    radioPageShown_ = true;
    const QByteArray modem = SelectedModemType();
    const bool controlPort = InWizardList(modem, PTCControlPortModemTypes);
    // On the first visit the question is answered from the modem and the stored mode. A modem with
    // a control port gives Yes, and so does a mode from 1 to 3; mode 4 without such a port gives
    // No. Later visits keep the answer. The click handlers are called directly because setChecked
    // does not trigger them.
    if (!RadioYesButton->isChecked() && !RadioNoButton->isChecked()) {
        if (controlPort || (controlModeOnEntry_ >= 1 && controlModeOnEntry_ <= 3)) {
            RadioYesButton->setChecked(true);
            RadioYesButtonClick();
        } else {
            RadioNoButton->setChecked(true);
            RadioNoButtonClick();
        }
    }
    // The radio port list leaves out the modem's port.
    QByteArrayList ports = PortNames;
    const QByteArray modemPort = WizBoxText(ModemPortBox);
    // Runs backwards so that removing an entry does not shift the ones still to be looked at.
    for (int i = int(ports.size()) - 1; i >= 0; --i)
        if (TextEquals(ports[i], modemPort))
            ports.removeAt(i);
    {
        const QSignalBlocker block(RadioPortBox);
        WizSetItems(RadioPortBox, ports);
        if (WizBoxText(RadioPortBox).isEmpty())
            WizSetBoxText(RadioPortBox, PortNameFromSpec(radioPortOnEntry_));
        // A port that is not in the shortened list is cleared. If the radio was stored on COM4 and
        // the modem now uses COM4, the box ends up empty and the operator has to choose another
        // port.
        if (RadioPortBox->findText(RadioPortBox->currentText(), Qt::MatchFixedString) < 0)
            RadioPortBox->setEditText(QString());
    }
    ModemPortButton->setEnabled(controlPort && RadioYesButton->isChecked());
    if (!controlPort)
        ModemPortButton->setChecked(false);
    if (RadioYesButton->isChecked()) {
        ChooseCableButton();
        RadioTypeBoxChange();
    }
    radioTouched_ = true;
    if (RadioYesButton->isChecked()) {
        if (WizBoxText(RadioTypeBox).isEmpty())
            RadioTypeBox->setFocus();
        else if (ComPortButton->isChecked() && WizBoxText(RadioPortBox).isEmpty())
            RadioPortBox->setFocus();
        else if (WizBoxText(RadioBaudBox).isEmpty())
            RadioBaudBox->setFocus();
    } else
        RadioYesButton->setFocus();
    CheckRadioPage();
}

void TWizardForm::RadioYesButtonClick()
{
    const bool controlPort = InWizardList(SelectedModemType(), PTCControlPortModemTypes);
    ComPortButton->setEnabled(true);
    ModemPortButton->setEnabled(controlPort);
    for (QWidget* w : std::initializer_list<QWidget*>{RadioTypeBox, RadioBaudBox, RadioAddressEdit})
        w->setEnabled(true);
    ChooseCableButton();
    // ChooseCableButton returns early when a cable is already chosen, without setting the port
    // box, so this is done here too.
    RadioPortBox->setEnabled(ComPortButton->isChecked());
    RadioTypeBoxChange();
    radioTouched_ = true;
    UpdateButtons();
    CheckRadioPage();
}

// Disables the radio fields but keeps their contents and the chosen cable, so a later Yes brings
// them back. The jack page drops out of the order, and the buttons follow.
void TWizardForm::RadioNoButtonClick()
{
    for (QWidget* w : std::initializer_list<QWidget*>{ModemPortButton, ComPortButton, RadioTypeBox, RadioBaudBox,
                                                      RadioPortBox, RadioAddressEdit})
        w->setEnabled(false);
    pageEnabled_[Radio2Page] = false;
    radioTouched_ = true;
    UpdateButtons();
    CheckRadioPage();
}

// Refreshes what depends on the radio type: rates, address field and the jack page. It also runs
// when the page is entered and when Yes is clicked, so it must give the same result when the type
// has not changed.
void TWizardForm::RadioTypeBoxChange()
{
    // Tells RadioBaudBoxChange that a rate is being set by the program, so it is not written to
    // the settings as the operator's choice.
    changingRadioType_ = true;
    const QByteArray type = WizBoxText(RadioTypeBox);
    const TWizardRadioBaud baud = WizardRadioBaud(type, Common());
    {
        const QSignalBlocker block(RadioBaudBox);
        WizSetItems(RadioBaudBox, baud.Items);
        const QByteArray storedBaud = BaudTextFromSpec(radioPortOnEntry_);
        // The radio of the stored port keeps its stored baud; another type shows its own.
        WizSetBoxText(RadioBaudBox, type == radioTypeOnEntry_ && !storedBaud.isEmpty() ? storedBaud : baud.Shown);
    }
    // The stored address returns only for the radio type it was stored with; another type gets its
    // own default. An address typed by the operator is left alone whatever the type.
    if (!addressEdited_)
        RadioAddressEdit->setText(
            WizText(type == radioTypeOnEntry_ && !addressOnEntry_.isEmpty() ? addressOnEntry_ : DefaultRemoteID(type)));
    RadioAddressEdit->setVisible(RadioAddressApplies(type));
    RadioAddressLabel->setVisible(RadioAddressApplies(type));
    radioTouched_ = true;
    pageEnabled_[Radio2Page] = RadioYesButton->isChecked() && InWizardList(type, CloneJackRadioTypes);
    UpdateButtons();
    changingRadioType_ = false;
    CheckRadioPage();
}

// For the types named by RadioBaudWrittenAtOnce the chosen rate goes to the common settings
// immediately under a key made of type and suffix, so Cancel does not take it back. An empty rate
// is not written.
void TWizardForm::RadioBaudBoxChange()
{
    if (!changingRadioType_) {
        const QByteArray type = WizBoxText(RadioTypeBox);
        const QByteArray baud = WizBoxText(RadioBaudBox);
        if (RadioBaudWrittenAtOnce(type) && !baud.isEmpty())
            Common().WriteString(HardwareKeys::Section, type + HardwareKeys::RadioBaudSuffix, baud);
    }
    CheckRadioPage();
}

void TWizardForm::CheckRadioPage()
{
    SetHint(RadioPage, RadioPageHint(RadioYesButton->isChecked(), RadioNoButton->isChecked(), WizBoxText(RadioTypeBox),
                                     ComPortButton->isChecked(), WizBoxText(RadioPortBox), WizBoxText(RadioBaudBox)));
}

void TWizardForm::CheckRadioJackPage()
{
    SetHint(Radio2Page, RemoteButton->isChecked() || CloneButton->isChecked()
                            ? QByteArray()
                            : QByteArrayLiteral("Select \"Remote\" or \"Clone\" jack"));
}

// --- Finish ------------------------------------------------------------------------------------------------

void TWizardForm::FinishBoxEnter()
{
    // The notes are built anew at each visit, since going back can change modem and radio. A Yes
    // answered earlier does not count once the radio page has been switched off by choosing no
    // modem.
    QByteArray note;
    AppendNonEmptyItem(note, FirmwareNote(SelectedModemType(), LastSearch.FirmwareVersion), "\r\n");
    const bool yes = pageEnabled_[RadioPage] && RadioYesButton->isChecked();
    AppendNonEmptyItem(note, RadioNote(yes, WizBoxText(RadioTypeBox), SelectedModemType()), "\r\n");
    FinishLabel->setText(note.isEmpty() ? QString() : WizText("NOTE: " + note));
}

// Writes the choices to the settings and returns false when a checked write fails. The &= form
// still runs the call on its right after an earlier failure, so one unwritable file does not stop
// the rest from being saved.
bool TWizardForm::SaveAll()
{
    bool ok = true;
    if (current_ == CallsignsPage)
        KeepCallsignFields();
    // Systems: identity and whether each is used.
    for (int i = 0; SystemsList && i < SystemsList->Count(); ++i) {
        TSystemsEntry* entry = SystemsList->Entry(i);
        for (int k = 0; k < Systems.size(); ++k) {
            const TSystemParams& p = Systems[k];
            if (entry->Deleted || !TextEquals(entry->Name, p.Name))
                continue;
            // Read from the check box itself, which has the same index as Systems.
            entry->Disabled = !SystemBoxes[k]->isChecked();
            // A system left unticked keeps its identity: what was typed on its page may have been
            // refused there.
            if (!entry->Disabled) {
                entry->Callsign = p.Callsign;
                entry->SystemPassword = p.Password;
                entry->FriendlyName = p.FromName;
            }
            entry->Modified = true;
            ok &= entry->SaveToIni();
        }
    }
    // With a single enabled system there is no choice to store, and the existing default entry
    // stays untouched.
    if (EnabledCount > 1 && DefaultSystemsBox->currentIndex() >= 0) {
        AddPostingEntry(QByteArrayLiteral("User"), QByteArrayLiteral("Default"), WizBoxText(DefaultSystemsBox),
                        QByteArrayLiteral("(default)"));
        ok &= SavePostingList();
    }
    // A position that was merely shown is not written back; the time stored with it is the moment
    // of the operator's last edit.
    if (positionEditTime_ != 0) {
        const double lat = ParseLatitude(WizEditText(LatBox));
        const double lon = ParseLongitude(WizEditText(LonBox));
        WriteSetupPosition(User(), lat, lon, positionEditTime_);
        ok &= User().WriteBool(WizardKeys::Settings, WizardKeys::SendQTH, SendQTH->isChecked());
    }
    const QByteArray modem = SelectedModemType();
    if (modemChosen_) {
        TWizardModemChoice choice;
        choice.Type = modem;
        choice.Port = WizBoxText(ModemPortBox);
        choice.Baud = WizBoxText(ModemBaudBox);
        // Details of a search go along only if it found a modem. A PTC-IIpro found on COM5 gives
        // "PTC-IIpro:COM5", next to the type and port chosen in the boxes, which may have been
        // changed since.
        if (LastSearch.Found) {
            choice.FoundModelPort = LastSearch.Model + ':' + LastSearch.Port;
            choice.CTSWasOn = LastSearch.CTSWasOn;
        }
        ok &= SaveWizardModem(Common(), choice);
    }
    TWizardRadioChoice radio;
    radio.Touched = radioTouched_;
    // Yes counts only when the radio page is part of the order and was really shown, because the
    // buttons keep their state after the page is switched off.
    radio.Yes = pageEnabled_[RadioPage] && radioPageShown_ && RadioYesButton->isChecked();
    radio.RadioType = WizBoxText(RadioTypeBox);
    radio.TypeOnEntry = radioTypeOnEntry_;
    radio.Port = WizBoxText(RadioPortBox);
    radio.Baud = WizBoxText(RadioBaudBox);
    radio.PortOnEntry = radioPortOnEntry_;
    // For a radio without an address the hidden field may still hold text, so an empty address is
    // passed instead.
    radio.Address = RadioAddressApplies(radio.RadioType) ? WizEditText(RadioAddressEdit) : QByteArray();
    radio.AddressEdited = addressEdited_;
    radio.ModemPortCable = ModemPortButton->isChecked();
    radio.ComPortCable = ComPortButton->isChecked();
    radio.ModemType = modem;
    ok &= SaveWizardRadio(Common(), radio);
    ok &= SaveWizardRadioJack(Common(), modem, radio.RadioType, pageEnabled_[Radio2Page] && radio.Yes, RemoteButton->isChecked());
    return ok;
}

// Runs the wizard modally and returns true when it was finished with a successful save. The result
// is taken before the form is deleted. The flag is set to 1 after success only, so a cancelled
// wizard leaves it as it was.
bool RunSetupWizard(QWidget* owner)
{
    auto* form = new TWizardForm(owner);
    const bool ok = form->ShowModal() == mrOk;
    delete form;
    if (ok && UserIni) {
        UserIni->WriteInteger(WizardKeys::Settings, WizardKeys::SetupWizard, 1);
    }
    return ok;
}
