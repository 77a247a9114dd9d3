/*
 * Lets the user edit the settings of the local SMTP and POP3 servers and stores them once the
 * input has passed its checks. The constructor builds the controls, loads a TMailServerSettings
 * from the ini store, copies it into the controls and runs the two enable handlers once, so that
 * the greying fits the loaded values. OKbuttonClick goes the other way: it checks the controls,
 * fills a new TMailServerSettings from them and stores that, so refused input never reaches the
 * store. Both directions pass the ServerMode flag on. Controls hold Unicode text, the settings
 * hold ANSI text.
 */
#include "MailServerPropForm.h"

#include "HintSwitch.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "MailServerSettings.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

TMailServerPropForm* MailServerPropForm = nullptr;

namespace {

// The constructor restores and closeEvent saves the placement under this one name, so the two must
// keep sharing it.
constexpr char kMailServerPlacement[] = "Mail Server Settings Window";
constexpr int kMailServerGridRows = 10;

QString MspText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

// Meant for the port boxes only. The user rows go through TryUnicodeToAnsi instead, which reports
// a character that does not fit.
QByteArray MspBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

// The password column: shown as asterisks, edited in a password box.
class TMaskedPasswordDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale&) const override
    {
        // Only the painted text is masked: "abc" shows as "***", while the item keeps the real
        // password, which OKbuttonClick reads back.
        return QString(value.toString().size(), QLatin1Char('*'));
    }
    // The base class moves the text between item and editor through the editor's text property, so
    // the echo mode is the one thing to set here.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* edit = new QLineEdit(parent);
        edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
};

}  // namespace

TMailServerPropForm::TMailServerPropForm(QWidget* owner, TIniFile2* ini) : TForm2(owner), ini_(ini)
{
    setObjectName(QStringLiteral("MailServerPropForm"));
    setWindowTitle(QStringLiteral("Mail Server Properties"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* smtp = new QGroupBox(QStringLiteral("SMTP (Incoming mail) Settings"), central);
    auto* smtpLayout = new QGridLayout(smtp);
    SMTPEnabledBox = new QCheckBox(QStringLiteral("SMTP connections enabled"), smtp);
    SMTPPortBox = new QLineEdit(smtp);
    LocalSMTPBox = new QCheckBox(QStringLiteral("Allow Local Connections Only"), smtp);
    RequireSMTPLogonBox = new QCheckBox(QStringLiteral("Require logon for non-Local users"), smtp);
    RelayEnabledBox = new QCheckBox(QStringLiteral("Relay for authenticated or local users"), smtp);
    PreserveSMTPFromBox = new QCheckBox(QStringLiteral("Preserve SMTP \"From\" address"), smtp);
    smtpLayout->addWidget(SMTPEnabledBox, 0, 0);
    smtpLayout->addWidget(new QLabel(QStringLiteral("Port:"), smtp), 0, 1);
    smtpLayout->addWidget(SMTPPortBox, 0, 2);
    smtpLayout->addWidget(LocalSMTPBox, 1, 0, 1, 3);
    smtpLayout->addWidget(RequireSMTPLogonBox, 2, 0, 1, 3);
    smtpLayout->addWidget(RelayEnabledBox, 3, 0, 1, 3);
    smtpLayout->addWidget(PreserveSMTPFromBox, 4, 0, 1, 3);
    layout->addWidget(smtp);

    auto* pop = new QGroupBox(QStringLiteral("POP (Outgoing mail) Settings"), central);
    auto* popLayout = new QGridLayout(pop);
    POPEnabledBox = new QCheckBox(QStringLiteral("POP3 connections enabled"), pop);
    POPportBox = new QLineEdit(pop);
    LocalPopBox = new QCheckBox(QStringLiteral("Allow connections from local network only"), pop);
    CreateLocalPOPbox = new QCheckBox(QStringLiteral("Register local POP users automatically"), pop);
    CopyIncomingBox = new QCheckBox(QStringLiteral("Copy all INCOMING to local POP users"), pop);
    CopyOutgoingBox = new QCheckBox(QStringLiteral("Copy all OUTGOING to local POP users"), pop);
    LocalPOPUsersGrid = new QTableWidget(0, 2, pop);
    LocalPOPUsersGrid->setHorizontalHeaderLabels({QStringLiteral("Logon"), QStringLiteral("Password")});
    LocalPOPUsersGrid->verticalHeader()->setVisible(false);
    LocalPOPUsersGrid->horizontalHeader()->setStretchLastSection(true);
    // The grid does not take ownership of a delegate, so the grid is also made its parent and
    // frees it.
    LocalPOPUsersGrid->setItemDelegateForColumn(1, new TMaskedPasswordDelegate(LocalPOPUsersGrid));
    popLayout->addWidget(POPEnabledBox, 0, 0);
    popLayout->addWidget(new QLabel(QStringLiteral("Port:"), pop), 0, 1);
    popLayout->addWidget(POPportBox, 0, 2);
    popLayout->addWidget(LocalPopBox, 1, 0, 1, 3);
    popLayout->addWidget(CreateLocalPOPbox, 2, 0, 1, 3);
    popLayout->addWidget(CopyIncomingBox, 3, 0, 1, 3);
    popLayout->addWidget(CopyOutgoingBox, 4, 0, 1, 3);
    popLayout->addWidget(new QLabel(QStringLiteral("Local POP Users:"), pop), 5, 0, 1, 3);
    popLayout->addWidget(LocalPOPUsersGrid, 6, 0, 1, 3);
    layout->addWidget(pop, 1);

    auto* bottom = new QHBoxLayout;
    ShowHintBox = new QCheckBox(QStringLiteral("Show Hints"), central);
    auto* ok = new QPushButton(QStringLiteral("&OK"), central);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    auto* help = new QPushButton(QStringLiteral("&Help"), central);
    help->setEnabled(false);
    help->setToolTip(QStringLiteral("No help is installed."));
    bottom->addWidget(ShowHintBox);
    bottom->addStretch();
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    bottom->addWidget(help);
    layout->addLayout(bottom);
    setCentralWidget(central);
    SetDefaultButton(ok);
    SetCancelButton(cancel);
    // Cancel gets its result here, but OK gets none: OKbuttonClick sets mrOk itself after a
    // successful store, which is what lets it refuse and keep the window open.
    SetButtonModalResult(cancel, mrCancel);

    // A caller may put another function here, but not an empty one, since OKbuttonClick calls it
    // without a test.
    ShowError = [this](const QByteArray& text) { ShowMessageDialog(this, text, mtError, mbOK); };

    TMailServerSettings settings;
    settings.Load(Ini(), ServerMode.load());
    POPEnabledBox->setChecked(settings.PopEnabled);
    POPportBox->setText(MspText(settings.PopPort));
    LocalPopBox->setChecked(settings.PopLocalOnly);
    CreateLocalPOPbox->setChecked(settings.PopCreateLocal);
    CopyIncomingBox->setChecked(settings.CopyIncoming);
    CopyOutgoingBox->setChecked(settings.CopyOutgoing);
    SMTPEnabledBox->setChecked(settings.SmtpEnabled);
    SMTPPortBox->setText(MspText(settings.SmtpPort));
    LocalSMTPBox->setChecked(settings.SmtpLocalOnly);
    RequireSMTPLogonBox->setChecked(settings.SmtpRequireLogon);
    RelayEnabledBox->setChecked(settings.SmtpRelayEnabled);
    PreserveSMTPFromBox->setChecked(settings.PreserveSmtpFrom);
    // Every user is shown, with at least the usual ten rows to type new ones in.
    LocalPOPUsersGrid->setRowCount(std::max<int>(kMailServerGridRows, int(settings.LocalPopUsers.size()) + 1));
    // With 3 users the grid has 10 rows, with 12 users it has 13, so at least one row stays blank.
    // Rows past the last user get empty items.
    for (int row = 0; row < LocalPOPUsersGrid->rowCount(); ++row) {
        const QByteArray line = row < settings.LocalPopUsers.size() ? settings.LocalPopUsers.at(row) : QByteArray();
        // The split is at the first "=", so "joe=a=b" gives the logon "joe" and the password
        // "a=b". A line without "=" is a logon with an empty password.
        const int eq = int(line.indexOf('='));
        SetUserRow(row, eq < 0 ? line : line.left(eq), eq < 0 ? QByteArray() : line.mid(eq + 1));
    }
    ShowHintBox->setChecked(settings.ShowHints);

    // The clicked signal comes from the user and not from setChecked, so the values loaded above
    // have run no handler yet.
    connect(POPEnabledBox, &QCheckBox::clicked, this, [this] { POPEnabledBoxClick(); });
    connect(SMTPEnabledBox, &QCheckBox::clicked, this, [this] { SMTPEnabledBoxClick(); });
    connect(LocalSMTPBox, &QCheckBox::clicked, this, [this] { LocalSMTPBoxClick(); });
    new THintSwitch(this, ShowHintBox);
    connect(ok, &QPushButton::clicked, this, [this] { OKbuttonClick(); });
    // These calls set the greying for the loaded values, and outside server mode they also tick
    // both local-only boxes, whatever was loaded.
    POPEnabledBoxClick();
    SMTPEnabledBoxClick();
    RestoreWindowPlacement(this, kMailServerPlacement, 0, 0, 0);
}

// The global is cleared only if it points to this window, so a form created directly does not
// disturb the one ShowMailServerPropForm opened.
TMailServerPropForm::~TMailServerPropForm()
{
    if (MailServerPropForm == this)
        MailServerPropForm = nullptr;
}

// UserIni is looked up at each call, so it must exist whenever the form was made without an ini of
// its own.
TIniFile2& TMailServerPropForm::Ini() const
{
    return ini_ ? *ini_ : *UserIni;
}

// Counts the blank rows too, so it is not the number of users.
int TMailServerPropForm::UserRowCount() const
{
    return LocalPOPUsersGrid->rowCount();
}

// The row counts from 0. The grid owns its items and deletes the ones replaced here.
void TMailServerPropForm::SetUserRow(int row, const QByteArray& name, const QByteArray& password)
{
    // setItem does not add rows, so the grid has to grow first. Rows skipped over have no items,
    // which OKbuttonClick reads as empty text.
    if (row >= LocalPOPUsersGrid->rowCount())
        LocalPOPUsersGrid->setRowCount(row + 1);
    LocalPOPUsersGrid->setItem(row, 0, new QTableWidgetItem(MspText(name)));
    LocalPOPUsersGrid->setItem(row, 1, new QTableWidgetItem(MspText(password)));
}

// The port box stays open even with POP off, because OKbuttonClick checks its text in either case.
void TMailServerPropForm::POPEnabledBoxClick()
{
    const bool server = ServerMode.load();
    const bool on = POPEnabledBox->isChecked();
    // Without server mode the servers are local only: the box is ticked and then locked below, and
    // OKbuttonClick reads that tick like a user's choice.
    if (!server)
        LocalPopBox->setChecked(true);
    LocalPopBox->setEnabled(on && server);
    CreateLocalPOPbox->setEnabled(on);
    CopyIncomingBox->setEnabled(on);
    CopyOutgoingBox->setEnabled(on);
    LocalPOPUsersGrid->setEnabled(on);
}

void TMailServerPropForm::SMTPEnabledBoxClick()
{
    const bool server = ServerMode.load();
    const bool on = SMTPEnabledBox->isChecked();
    if (!server)
        LocalSMTPBox->setChecked(true);
    LocalSMTPBox->setEnabled(on && server);
    // The logon rule is about users who are not local, so it is open only while SMTP is on, in
    // server mode, and not limited to local connections.
    RequireSMTPLogonBox->setEnabled(on && server && !LocalSMTPBox->isChecked());
    PreserveSMTPFromBox->setEnabled(on);
    RelayEnabledBox->setEnabled(on);
}

// A user can click this box only while SMTPEnabledBoxClick has it enabled, that is with SMTP on in
// server mode, so those two conditions need no second test.
void TMailServerPropForm::LocalSMTPBoxClick()
{
    RequireSMTPLogonBox->setEnabled(!LocalSMTPBox->isChecked());
}

// The order matters: both ports, then the user rows, then the single Store call, and the modal
// result last. Each failure before that returns false with the window still open.
bool TMailServerPropForm::OKbuttonClick()
{
    // The trimmed texts are used for the check, the message and the stored value alike.
    const QByteArray smtpPort = TrimBlanks(MspBytes(SMTPPortBox->text()));
    const QByteArray popPort = TrimBlanks(MspBytes(POPportBox->text()));
    // The second argument allows a list of ports, which the SMTP box accepts and the POP box below
    // does not.
    if (!IsValidPortText(smtpPort, true)) {
        SMTPPortBox->setFocus();
        ShowError("\"" + smtpPort + "\" is not a valid SMTP port: use a number from 1 to 65535, or several separated by \",\".");
        return false;
    }
    if (!IsValidPortText(popPort, false)) {
        POPportBox->setFocus();
        ShowError("\"" + popPort + "\" is not a valid POP port: use a number from 1 to 65535.");
        return false;
    }
    // This object starts from its defaults and not from the loaded values, so a setting added
    // later must be copied from its control here too.
    TMailServerSettings settings;
    settings.PopEnabled = POPEnabledBox->isChecked();
    settings.PopPort = popPort;
    settings.PopLocalOnly = LocalPopBox->isChecked();
    settings.PopCreateLocal = CreateLocalPOPbox->isChecked();
    settings.CopyIncoming = CopyIncomingBox->isChecked();
    settings.CopyOutgoing = CopyOutgoingBox->isChecked();
    settings.SmtpEnabled = SMTPEnabledBox->isChecked();
    settings.SmtpPort = smtpPort;
    settings.SmtpLocalOnly = LocalSMTPBox->isChecked();
    settings.SmtpRequireLogon = RequireSMTPLogonBox->isChecked();
    settings.SmtpRelayEnabled = RelayEnabledBox->isChecked();
    settings.PreserveSmtpFrom = PreserveSMTPFromBox->isChecked();
    settings.ShowHints = ShowHintBox->isChecked();
    // A cell that was never filled has no item, hence the null tests below. The message counts
    // rows from 1, the grid from 0.
    for (int row = 0; row < LocalPOPUsersGrid->rowCount(); ++row) {
        const QTableWidgetItem* name = LocalPOPUsersGrid->item(row, 0);
        const QTableWidgetItem* password = LocalPOPUsersGrid->item(row, 1);
        QByteArray n, p;
        // A character the code page lacks would be stored as "?": a logon no longer the one typed.
        if (!TryUnicodeToAnsi(name ? name->text() : QString(), n) ||
            !TryUnicodeToAnsi(password ? password->text() : QString(), p)) {
            LocalPOPUsersGrid->setCurrentCell(row, 0);
            ShowError("The local POP user in row " + QByteArray::number(row + 1) +
                      " has characters that the settings file cannot store; nothing was written.");
            return false;
        }
        // Only the logon is trimmed. Blanks in a password count, so " joe " with the password " x"
        // becomes "joe= x".
        n = TrimBlanks(n);
        // The name ends at the first "=" of the stored line.
        if (n.contains('=')) {
            LocalPOPUsersGrid->setCurrentCell(row, 0);
            ShowError("The logon \"" + n + "\" holds \"=\", which a logon cannot; nothing was written.");
            return false;
        }
        // A row with an empty logon is left out even if it has a password, so clearing the logon
        // is how a user is removed.
        if (!n.isEmpty())
            settings.LocalPopUsers << n + '=' + p;
    }
    // The mode must be the one the settings were loaded with, so it is passed here as it was to
    // Load.
    if (!settings.Store(Ini(), ServerMode.load())) {
        ShowError(QByteArrayLiteral("The mail server settings could not be written."));
        return false;
    }
    SetModalResult(mrOk);
    return true;
}

void TMailServerPropForm::closeEvent(QCloseEvent* event)
{
    SaveWindowPlacement(this, kMailServerPlacement);
    TForm2::closeEvent(event);
}

// The pointer guards against a second call while the modal loop of the first is still running.
// Such a call returns the same false as Cancel.
bool ShowMailServerPropForm(QWidget* owner)
{
    if (MailServerPropForm)
        return false;
    auto* form = new TMailServerPropForm(owner);
    MailServerPropForm = form;
    // The result has to be taken before the form is deleted; the destructor then clears the
    // global, so that the dialog can be opened again.
    const bool ok = form->ShowModal() == mrOk;
    delete form;
    return ok;
}
