/*
 * Shows the remote stations of a telnet system as tabs with one set of boxes for the selected
 * station. The values live in editor_: typing is written to it at once, and LoadTabs and LoadBoxes
 * show its state again after a tab change, New, Delete or a refused OK. While they run, loading_
 * keeps the widgets' signals from being taken as edits. ShowTelnetStationSettings creates the
 * editor on the user's settings, runs the dialog and hands back the selected station.
 */
#include "TelnetPropForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SystemsList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Values pass through PropText on the way to a widget and through PropBytes on the way back, as
// the editor keeps ANSI bytes.
QString PropText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray PropBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

const QByteArray kNewServerCaption = "Remote Server Name";
const QByteArray kNewServerPrompt = "Name or callsign for remote server:";

}  // namespace

// The dialog keeps only a reference to the editor, so the editor must outlive it.
TTelnetPropForm::TTelnetPropForm(QWidget* owner, TTelnetStationEditor& editor, bool hidePasswords)
    : QDialog(owner), editor_(editor)
{
    setObjectName(QStringLiteral("TelnetPropForm"));
    setWindowTitle(PropText(editor_.Caption()));
    StationTabs = new QTabBar(this);
    StationTabs->setObjectName(QStringLiteral("StationTabs"));
    StationTabs->setExpanding(false);

    auto* grid = new QGridLayout;
    RemoteIdBox = new QLineEdit(this);
    HostBox = new QLineEdit(this);
    HostBox->setToolTip(QStringLiteral("Domain name or IP address of the remote computer"));
    PortBox = new QLineEdit(this);
    TimeoutBox = new QLineEdit(this);
    PasswordLabel = new QLabel(QStringLiteral("Password:"), this);
    PasswordBox = new QLineEdit(this);
    PasswordBox->setToolTip(QStringLiteral("Enter the password for this connection"));
    // Changes only what is displayed; text() still returns the real password, so loading and
    // storing work the same either way.
    if (hidePasswords)
        PasswordBox->setEchoMode(QLineEdit::Password);
    ProtocolLabel = new QLabel(QStringLiteral("Protocol:"), this);
    B2Button = new QRadioButton(QStringLiteral("B2"), this);
    B1Button = new QRadioButton(QStringLiteral("B1"), this);
    // The group makes the two buttons exclusive, so B1Button's state alone tells which protocol is
    // chosen.
    auto* protocolGroup = new QButtonGroup(this);
    protocolGroup->addButton(B2Button);
    protocolGroup->addButton(B1Button);
    IncludeBox = new QCheckBox(QStringLiteral("Include in Auto-check"), this);
    // A label is put in the current row and the last item of that row moves the counter on: Remote
    // ID gets row 0, the host address row 1 and the port row 2.
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Remote ID:"), this), row, 0);
    grid->addWidget(RemoteIdBox, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Host address:"), this), row, 0);
    grid->addWidget(HostBox, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Port:"), this), row, 0);
    grid->addWidget(PortBox, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Time-out (seconds):"), this), row, 0);
    grid->addWidget(TimeoutBox, row++, 1);
    grid->addWidget(PasswordLabel, row, 0);
    grid->addWidget(PasswordBox, row++, 1, 1, 2);
    grid->addWidget(ProtocolLabel, row, 0);
    auto* protocolRow = new QHBoxLayout;
    protocolRow->addWidget(B2Button);
    protocolRow->addWidget(B1Button);
    protocolRow->addStretch();
    grid->addLayout(protocolRow, row++, 1, 1, 2);
    grid->addWidget(IncludeBox, row++, 1, 1, 2);

    NewButton = new QPushButton(QStringLiteral("&New"), this);
    DeleteButton = new QPushButton(QStringLiteral("&Delete"), this);
    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(NewButton);
    buttons->addWidget(DeleteButton);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StationTabs);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // The dialog keeps to the size its layout asks for, so it closes up when the password or
    // protocol row is hidden and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    AskText = [](QWidget* parent, const QByteArray& caption, const QByteArray& prompt, QByteArray& value) {
        return ShowInputQuery(parent, caption, prompt, value);
    };
    Tell = [](QWidget* parent, const QByteArray& text) {
        ShowMessageDialog(parent, text, mtWarning, mbOK, mbOKBtn, mbOKBtn);
    };

    // Hidden widgets are still filled by LoadBoxes and read by BoxesEdited, so a hidden password
    // or protocol is written back as it was loaded.
    const bool showPassword = editor_.ShowPassword();
    PasswordLabel->setVisible(showPassword);
    PasswordBox->setVisible(showPassword);
    const bool showProtocol = editor_.ShowProtocol();
    ProtocolLabel->setVisible(showProtocol);
    B2Button->setVisible(showProtocol);
    B1Button->setVisible(showProtocol);

    LoadTabs();
    connect(StationTabs, &QTabBar::currentChanged, this, [this](int index) {
        if (loading_)
            return;
        // The editor must change station before the boxes are loaded, as Boxes() has no index
        // argument and CurrentTab() decides whether they are enabled.
        editor_.SelectTab(index);
        LoadBoxes();
    });
    // The remote ID goes through its own setter and not through BoxesEdited, because it is also
    // the tab's title and has to be renamed there as the user types.
    connect(RemoteIdBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_.SetRemoteId(PropBytes(text));
        if (editor_.CurrentTab() >= 0)
            StationTabs->setTabText(editor_.CurrentTab(), text);
    });
    // textEdited and clicked come from user actions and not from setText or setChecked, so filling
    // the boxes does not write back to the editor.
    for (QLineEdit* box : {HostBox, PortBox, TimeoutBox, PasswordBox})
        connect(box, &QLineEdit::textEdited, this, &TTelnetPropForm::BoxesEdited);
    for (QAbstractButton* box : {static_cast<QAbstractButton*>(B1Button), static_cast<QAbstractButton*>(B2Button),
                                 static_cast<QAbstractButton*>(IncludeBox)})
        connect(box, &QAbstractButton::clicked, this, &TTelnetPropForm::BoxesEdited);
    connect(NewButton, &QPushButton::clicked, this, &TTelnetPropForm::NewButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TTelnetPropForm::DeleteButtonClick);
    connect(OkButton, &QPushButton::clicked, this, &TTelnetPropForm::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Rebuilds the tabs from the editor, then the boxes.
void TTelnetPropForm::LoadTabs()
{
    // Removing and adding tabs moves the bar's current index and emits currentChanged; without the
    // flag those signals would select other stations in the editor.
    loading_ = true;
    while (StationTabs->count() > 0)
        StationTabs->removeTab(0);
    for (const QByteArray& name : editor_.Tabs())
        StationTabs->addTab(PropText(name));
    StationTabs->setCurrentIndex(editor_.CurrentTab());
    // LoadBoxes sets and clears the same flag, so it is called only after the tab bar is finished.
    loading_ = false;
    LoadBoxes();
}

void TTelnetPropForm::LoadBoxes()
{
    loading_ = true;
    const TTelnetStationEditor::TBoxes& boxes = editor_.Boxes();
    RemoteIdBox->setText(PropText(boxes.RemoteId));
    HostBox->setText(PropText(boxes.Host));
    PortBox->setText(PropText(boxes.Port));
    TimeoutBox->setText(PropText(boxes.Timeout));
    PasswordBox->setText(PropText(boxes.Password));
    B1Button->setChecked(boxes.B1Protocol);
    B2Button->setChecked(!boxes.B1Protocol);
    IncludeBox->setChecked(boxes.Include);
    // Without a station the boxes and Delete are disabled while New stays usable. The protocol
    // buttons are not in this list, but BoxesEdited ignores their clicks when there is no tab.
    const bool any = editor_.CurrentTab() >= 0;
    for (QWidget* box : {static_cast<QWidget*>(RemoteIdBox), static_cast<QWidget*>(HostBox),
                         static_cast<QWidget*>(PortBox), static_cast<QWidget*>(TimeoutBox),
                         static_cast<QWidget*>(PasswordBox), static_cast<QWidget*>(IncludeBox),
                         static_cast<QWidget*>(DeleteButton)})
        box->setEnabled(any);
    loading_ = false;
}

// Copies all the boxes at each edit, whichever one changed, so the editor is up to date before a
// tab change or OK. The remote ID is left out because it has its own handler.
void TTelnetPropForm::BoxesEdited()
{
    if (loading_ || editor_.CurrentTab() < 0)
        return;
    TTelnetStationEditor::TBoxes& boxes = editor_.EditBoxes();
    boxes.Host = PropBytes(HostBox->text());
    boxes.Port = PropBytes(PortBox->text());
    boxes.Timeout = PropBytes(TimeoutBox->text());
    boxes.Password = PropBytes(PasswordBox->text());
    boxes.B1Protocol = B1Button->isChecked();
    boxes.Include = IncludeBox->isChecked();
}

// Asks for a name until the editor accepts it, the user cancels, or the editor refuses without a
// message. A new station is shown at once with the focus on its remote ID.
void TTelnetPropForm::NewButtonClick()
{
    QByteArray prompt = kNewServerPrompt;
    for (;;) {
        QByteArray name;
        if (!AskText(this, kNewServerCaption, prompt, name))
            return;
        QByteArray message;
        if (editor_.AddStation(name, message)) {
            LoadTabs();
            RemoteIdBox->setFocus();
            return;
        }
        if (message.isEmpty())
            return;
        // Built from the constant prompt each time, so after two refusals only the latest message
        // stands above the question.
        prompt = message + "\r\n" + kNewServerPrompt;
    }
}

void TTelnetPropForm::DeleteButtonClick()
{
    editor_.DeleteCurrent();
    // The editor decides which station is current after the deletion, so tabs and boxes are both
    // read again.
    LoadTabs();
}

void TTelnetPropForm::OkButtonClick()
{
    QByteArray message;
    TTelnetStationEditor::TField focus = TTelnetStationEditor::TField::None;
    if (editor_.Accept(message, focus)) {
        accept();
        return;
    }
    // Shows the editor's current station again before the message appears. The focus is set last,
    // after the boxes have been enabled and the message is closed.
    LoadTabs();
    Tell(this, message);
    switch (focus) {
    case TTelnetStationEditor::TField::RemoteId: RemoteIdBox->setFocus(); break;
    case TTelnetStationEditor::TField::Host: HostBox->setFocus(); break;
    case TTelnetStationEditor::TField::Port: PortBox->setFocus(); break;
    case TTelnetStationEditor::TField::None: break;
    }
}

// Returns false and leaves station untouched when there are no user settings or the dialog is
// cancelled.
bool ShowTelnetStationSettings(QWidget* owner, const QByteArray& system, QByteArray& station)
{
    if (!UserIni)
        return false;
    // entry is null when there is no systems list or the name is not found, and the editor is
    // given that null.
    const TSystemsEntry* entry = SystemsList ? SystemsList->FindByNameDef(system, nullptr) : nullptr;
    TTelnetStationEditor editor(*UserIni, entry, station);
    const bool hide = UserIni->ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Hide Passwords"), false);
    TTelnetPropForm form(owner, editor, hide);
    if (form.exec() != QDialog::Accepted)
        return false;
    const QByteArrayList tabs = editor.Tabs();
    // The station whose tab was selected at OK is the result. With no stations left, the result is
    // an empty name and still true.
    station = editor.CurrentTab() >= 0 ? tabs.at(editor.CurrentTab()) : QByteArray();
    return true;
}
