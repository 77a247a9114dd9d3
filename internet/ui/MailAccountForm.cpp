/*
 * Edits the settings of one mail account, stored as a section of UserIni. The constructor builds
 * the boxes, loads the section with Fill and only then connects the signals that keep port numbers
 * and Secure checks in step. OK runs Save, which checks the name, may ask about a risky download
 * limit, writes the settings and lets the dialog close only if that succeeded. account_ keeps the
 * name the dialog was opened with, while the name box holds the edited one.
 * ShowMailAccountSettings runs the dialog modally and hands the final name back to its caller.
 */
#include "MailAccountForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QLabel>
#include <QFileDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "BvDialogs.h"
#include "Codepage.h"
#include "Form2.h"
#include "IniFile2.h"
#include "MailAccounts.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace K = MailAccountKey;

// Names the form built last while one is alive; constructor and destructor maintain it.
TMailClientPropForm* MailClientPropForm = nullptr;

namespace {

QByteArray AccountBoxText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

void SetAccountBoxText(QLineEdit* box, const QByteArray& text)
{
    box->setText(AnsiToUnicode(text));
}

// With number set, typing is limited to whole numbers from 0 to 999999. The box can still be left
// empty, and Save then stores an empty text. The object name makes the box findable from outside
// by name.
QLineEdit* AccountEdit(QWidget* parent, const char* name, bool number = false)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1StringView(name));
    if (number)
        box->setValidator(new QIntValidator(0, 999999, box));
    return box;
}

QCheckBox* AccountCheck(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QLatin1StringView(name));
    return box;
}

// Blanks and control characters off both ends.
QByteArray TrimServerText(const QByteArray& text)
{
    // For " host\r\n", 7 bytes long, from stops at 1 and to at 5, so the 4 bytes of "host" remain.
    // The cast to quint8 matters: where char is signed, bytes from 0x80 up are negative and
    // accented letters at the ends would be cut off as if they were blanks.
    qsizetype from = 0, to = text.size();
    while (from < to && quint8(text[from]) <= ' ')
        ++from;
    // Stopping at from keeps a text of blanks only from running past its start; it gives an empty
    // result.
    while (to > from && quint8(text[to - 1]) <= ' ')
        --to;
    return text.mid(from, to - from);
}

} // namespace

// The name is copied into account_ and not changed by editing, so Fill, the duplicate test and the
// caller's own variable are unaffected by what is typed.
TMailClientPropForm::TMailClientPropForm(QWidget* owner, const QByteArray& account)
    : QDialog(owner), account_(account)
{
    MailClientPropForm = this;
    setObjectName(QStringLiteral("MailClientPropForm"));
    setWindowTitle(QStringLiteral("Mail Account Settings"));

    auto* top = new QVBoxLayout(this);
    auto* nameRow = new QFormLayout;
    AccountNameBox = AccountEdit(this, "AccountNameBox");
    nameRow->addRow(QStringLiteral("&Account Name:"), AccountNameBox);
    top->addLayout(nameRow);

    auto* smtp = new QGroupBox(QStringLiteral("SMTP (Outgoing Mail) Connection"), this);
    auto* smtpForm = new QFormLayout(smtp);
    SMTPserverBox = AccountEdit(smtp, "SMTPserverBox");
    SMTPportBox = AccountEdit(smtp, "SMTPportBox");
    SMTPSecureBox = AccountCheck(smtp, "SMTPSecureBox", "Secure");
    SMTPTimeoutBox = AccountEdit(smtp, "SMTPTimeoutBox", true);
    POPFirstBox = AccountCheck(smtp, "POPFirstBox", "POP before SMTP");
    SMTPLoginCheck = AccountCheck(smtp, "SMTPLoginCheck", "Authorization:   Login:");
    SMTPLoginBox = AccountEdit(smtp, "SMTPLoginBox");
    SMTPPasswordBox = AccountEdit(smtp, "SMTPPasswordBox");
    FromNameBox = AccountEdit(smtp, "FromNameBox");
    FromEmailBox = AccountEdit(smtp, "FromEmailBox");
    auto* smtpPort = new QHBoxLayout;
    smtpPort->addWidget(SMTPportBox);
    smtpPort->addWidget(SMTPSecureBox);
    smtpForm->addRow(QStringLiteral("Server:"), SMTPserverBox);
    smtpForm->addRow(QStringLiteral("Port:"), smtpPort);
    smtpForm->addRow(QStringLiteral("Timeout (seconds):"), SMTPTimeoutBox);
    smtpForm->addRow(QString(), POPFirstBox);
    // The check box takes the place of the row's label, so the switch for the login sits directly
    // beside the login name.
    smtpForm->addRow(SMTPLoginCheck, SMTPLoginBox);
    smtpForm->addRow(QStringLiteral("Password:"), SMTPPasswordBox);
    smtpForm->addRow(QStringLiteral("From Name:"), FromNameBox);
    smtpForm->addRow(QStringLiteral("From Email:"), FromEmailBox);
    top->addWidget(smtp);
    SMTPIncludeBox = AccountCheck(this, "SMTPIncludeBox", "Include in \"Check All\"");
    top->addWidget(SMTPIncludeBox);

    auto* pop = new QGroupBox(QStringLiteral("POP3 (Incoming Mail) Connection"), this);
    auto* popForm = new QFormLayout(pop);
    POPServerBox = AccountEdit(pop, "POPServerBox");
    POPportBox = AccountEdit(pop, "POPportBox");
    POPSecureBox = AccountCheck(pop, "POPSecureBox", "Secure");
    POPLoginBox = AccountEdit(pop, "POPLoginBox");
    POPPasswordBox = AccountEdit(pop, "POPPasswordBox");
    POPTimeoutBox = AccountEdit(pop, "POPTimeoutBox", true);
    LeaveMailBox = AccountCheck(pop, "LeaveMailBox", "Leave mail on server");
    LeaveDaysBox = AccountEdit(pop, "LeaveDaysBox", true);
    LimitBox = AccountEdit(pop, "LimitBox", true);
    auto* popPort = new QHBoxLayout;
    popPort->addWidget(POPportBox);
    popPort->addWidget(POPSecureBox);
    popForm->addRow(QStringLiteral("Server:"), POPServerBox);
    popForm->addRow(QStringLiteral("Port:"), popPort);
    popForm->addRow(QStringLiteral("Login:"), POPLoginBox);
    popForm->addRow(QStringLiteral("Password:"), POPPasswordBox);
    popForm->addRow(QStringLiteral("Timeout (seconds):"), POPTimeoutBox);
    popForm->addRow(QString(), LeaveMailBox);
    popForm->addRow(QStringLiteral("Delete from server after (days, 0 = never):"), LeaveDaysBox);
    popForm->addRow(QStringLiteral("Don't download larger than (kB):"), LimitBox);
    top->addWidget(pop);
    POPincludeBox = AccountCheck(this, "POPincludeBox", "Include in \"Check All\"");
    top->addWidget(POPincludeBox);

    auto* caRow = new QHBoxLayout;
    CaCertificateBox = AccountEdit(this, "CaCertificateBox");
    CaCertificateButton = new QPushButton(QStringLiteral("..."), this);
    CaCertificateButton->setObjectName(QStringLiteral("CaCertificateButton"));
    caRow->addWidget(new QLabel(QStringLiteral("CA Certificate File:"), this));
    caRow->addWidget(CaCertificateBox, 1);
    caRow->addWidget(CaCertificateButton);
    top->addLayout(caRow);
    connect(CaCertificateButton, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("CA Certificate File"),
                                                          CaCertificateBox->text(),
                                                          QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
        // Cancelling the file dialog returns an empty name, which must not wipe the path already
        // entered.
        if (!file.isEmpty())
            CaCertificateBox->setText(file);
    });

    for (QLineEdit* box : {POPPasswordBox, SMTPPasswordBox})
        box->setEchoMode(QLineEdit::Password);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    top->addWidget(buttons);

    // Has to come before Fill, which looks at whether the Secure boxes are enabled and leaves them
    // unchecked when TLS is not available.
    const bool tls = MailTlsAvailable();
    POPSecureBox->setEnabled(tls);
    SMTPSecureBox->setEnabled(tls);

    // Runs before the connections below, so loading stored values cannot trigger the handlers and
    // alter a stored port.
    Fill();

    // Switching Secure may replace the port; the helper gets the current port and the new state
    // and returns the text to show. Setting the text from code does not emit textEdited, so the
    // port handler below does not answer back.
    connect(POPSecureBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_)
            SetAccountBoxText(POPportBox, PopPortAfterSecureToggle(AccountBoxText(POPportBox), on));
    });
    connect(SMTPSecureBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_)
            SetAccountBoxText(SMTPportBox, SmtpPortAfterSecureToggle(AccountBoxText(SMTPportBox), on));
    });
    // textEdited reports only typing by the user. A negative state means the port says nothing
    // about security and the check stays as it is; 1 checks it, another value unchecks it.
    connect(POPportBox, &QLineEdit::textEdited, this, [this] {
        const int state = PopSecureAfterPortChange(AccountBoxText(POPportBox));
        if (POPSecureBox->isEnabled() && state >= 0) {
            // Without the blocker, setChecked would emit toggled, and that handler would rewrite
            // the port while the user is still typing it.
            const QSignalBlocker block(POPSecureBox);
            POPSecureBox->setChecked(state == 1);
        }
    });
    connect(SMTPportBox, &QLineEdit::textEdited, this, [this] {
        const int state = SmtpSecureAfterPortChange(AccountBoxText(SMTPportBox));
        if (SMTPSecureBox->isEnabled() && state >= 0) {
            const QSignalBlocker block(SMTPSecureBox);
            SMTPSecureBox->setChecked(state == 1);
        }
    });
    // Runs when the user leaves the box or presses Enter, so blanks pasted along with a server
    // name are gone before they are stored. The box is captured by value because the loop variable
    // changes.
    for (QLineEdit* box : {POPServerBox, SMTPserverBox})
        connect(box, &QLineEdit::editingFinished, this,
                [box] { SetAccountBoxText(box, TrimServerText(AccountBoxText(box))); });
    connect(SMTPLoginCheck, &QCheckBox::toggled, this, [this] { PaintLoginBoxes(); });
    connect(AccountNameBox, &QLineEdit::editingFinished, this, [this, cancel] {
        // Moving to Cancel also ends the editing of the name. The user is about to give up the
        // changes, so no duplicate message is shown.
        if (cancel->hasFocus())
            return;
        IsDuplicateAccountName();
    });
    // The button box's own accepted signal is not connected, so a refused or failed Save leaves
    // the dialog open.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Save())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TMailClientPropForm::~TMailClientPropForm()
{
    // If a newer form has replaced the pointer, it stays valid for that one.
    if (MailClientPropForm == this)
        MailClientPropForm = nullptr;
}

QByteArray TMailClientPropForm::AccountName() const
{
    return AccountBoxText(AccountNameBox);
}

void TMailClientPropForm::Fill()
{
    filling_ = true;
    SetAccountBoxText(AccountNameBox, account_);
    // Without an account name or a settings store there is nothing to read, and the other branch
    // sets just the check boxes that start on.
    if (!account_.isEmpty() && UserIni) {
        const QByteArray s = MailAccountSection(account_);
        auto text = [&](const char* key) { return UserIni->ReadString(s, QByteArray(key), QByteArray()); };
        auto flag = [&](const char* key, bool def) { return UserIni->ReadBool(s, QByteArray(key), def); };
        // Save can store an empty text, so the default has to replace an empty value as well as a
        // missing one: an emptied POP port reads back as "110".
        auto orDefault = [](const QByteArray& value, const char* def) { return value.isEmpty() ? QByteArray(def) : value; };
        SetAccountBoxText(POPServerBox, text(K::PopServer));
        SetAccountBoxText(POPportBox, orDefault(text(K::PopPort), "110"));
        SetAccountBoxText(POPLoginBox, text(K::LoginName));
        SetAccountBoxText(POPPasswordBox, ReadMailAccountPassword(account_, K::Password));
        SetAccountBoxText(POPTimeoutBox, orDefault(text(K::PopTimeout), "60"));
        LeaveMailBox->setChecked(flag(K::LeaveMail, true));
        SetAccountBoxText(LeaveDaysBox, text(K::LeaveDays));
        SetAccountBoxText(LimitBox, text(K::DownloadLimit));
        POPincludeBox->setChecked(flag(K::IncludePop, true));
        // Has no box of its own. It remembers that the user no longer wants the warning about the
        // download limit, and Save writes it back.
        noAsk_ = flag(K::ImmediateDeleteNoAsk, false);
        SetAccountBoxText(SMTPserverBox, text(K::SmtpServer));
        SetAccountBoxText(SMTPportBox, orDefault(text(K::SmtpPort), "25"));
        SetAccountBoxText(SMTPTimeoutBox, orDefault(text(K::SmtpTimeout), "60"));
        POPFirstBox->setChecked(flag(K::PopAuthDelay, false));
        SMTPLoginCheck->setChecked(flag(K::SmtpLogin, false));
        SetAccountBoxText(SMTPLoginBox, text(K::SmtpLoginName));
        SetAccountBoxText(SMTPPasswordBox, ReadMailAccountPassword(account_, K::SmtpPassword));
        SetAccountBoxText(FromNameBox, text(K::FromName));
        SetAccountBoxText(FromEmailBox, text(K::FromEmail));
        SMTPIncludeBox->setChecked(flag(K::IncludeSmtp, true));
        SetAccountBoxText(CaCertificateBox, text(K::CaCertificateFile));
        // Read from the boxes rather than the store, so that the default ports are already filled
        // in.
        const QByteArray popPort = AccountBoxText(POPportBox);
        const QByteArray smtpPort = AccountBoxText(SMTPportBox);
        const bool popDef = popPort == "995";
        const bool smtpDef = smtpPort == "465" || smtpPort == "587";
        // The port decides only when no SSL flag is stored: port 995 without PopSsl gives checked,
        // while a stored false with 995 stays unchecked unless PopTls is on. SMTP works the same
        // way with 465 and 587.
        POPSecureBox->setChecked(POPSecureBox->isEnabled() && (flag(K::PopSsl, popDef) || flag(K::PopTls, false)));
        SMTPSecureBox->setChecked(SMTPSecureBox->isEnabled() && (flag(K::SmtpSsl, smtpDef) || flag(K::SmtpTls, false)));
    } else {
        LeaveMailBox->setChecked(true);
        POPincludeBox->setChecked(true);
        SMTPIncludeBox->setChecked(true);
    }
    // The login check's signal is not connected yet during construction, so the colours are set by
    // hand.
    PaintLoginBoxes();
    // A new account still needs its own name; selecting the text lets the first key typed replace
    // it.
    if (account_.isEmpty() || account_ == NewAccountName) {
        AccountNameBox->setFocus();
        AccountNameBox->selectAll();
    }
    filling_ = false;
}

void TMailClientPropForm::PaintLoginBoxes()
{
    // Unchecked login is shown by colour only. The boxes stay editable and Save writes their text
    // in both states, so switching the login off does not lose the name and password.
    const QPalette::ColorRole role = SMTPLoginCheck->isChecked() ? QPalette::Base : QPalette::Button;
    for (QLineEdit* box : {SMTPLoginBox, SMTPPasswordBox}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, QApplication::palette().color(role));
        box->setPalette(palette);
    }
}

// Does more than test: on a clash it shows the message, puts the original name back and moves the
// focus there. Callers therefore need no message of their own.
bool TMailClientPropForm::IsDuplicateAccountName()
{
    const QByteArray name = AccountName();
    if (name == account_)
        return false;
    for (const QByteArray& other : ReadMailAccountNames()) {
        // Names matching the account's own are skipped, or it would clash with itself. Opened as
        // Home and renamed to Work, with Home and Work stored, the first is passed over and the
        // second reports the clash.
        if (TextEquals(other, account_) || !TextEquals(other, name))
            continue;
        ShowMessageDialog(this, QByteArrayLiteral("Duplicate name, choose another"), mtError, mbOK);
        SetAccountBoxText(AccountNameBox, account_);
        AccountNameBox->setFocus();
        return true;
    }
    return false;
}

// Returns true only when the settings were written. All questions come before the first write, so
// a refusal leaves the store untouched. The section is chosen by the name now in the box, not by
// account_.
bool TMailClientPropForm::Save()
{
    const QByteArray name = AccountName();
    if (name.isEmpty() || IsDuplicateAccountName() || !UserIni)
        return false;
    // The warning concerns a limit combined with deleting mail from the server. When either half
    // is absent the "do not ask" mark is reset, so the question returns if the combination is set
    // up again later.
    const QByteArray limit = AccountBoxText(LimitBox);
    if (limit.isEmpty() || LeaveMailBox->isChecked())
        noAsk_ = false;
    if (!limit.isEmpty() && !LeaveMailBox->isChecked() && !noAsk_) {
        bool checked = false;
        const int answer = ShowMessageDialogWithCheckBox(
            this,
            QByteArrayLiteral("Warning: Specifying a \"Don't download larger than\" limit AND not leaving mail\r\n"
                              "on the mserver will cause over-sized messages to be immediately deleted!\r\n\r\n"
                              "Is this really what you want to do?"),
            mtWarning, mbYes | mbNo, mbAutomatic, mbAutomatic, 0, true, checked);
        noAsk_ = checked;
        if (answer != mrYes)
            return false;
    }
    const QByteArray s = MailAccountSection(name);
    // The &= form evaluates its right side even after a failure. One failed write thus does not
    // stop the remaining ones, and a single message at the end covers them all.
    bool ok = true;
    auto text = [&](const char* key, const QLineEdit* box) { ok &= UserIni->WriteString(s, QByteArray(key), AccountBoxText(box)); };
    auto flag = [&](const char* key, bool value) { ok &= UserIni->WriteBool(s, QByteArray(key), value); };
    text(K::PopServer, POPServerBox);
    text(K::PopPort, POPportBox);
    flag(K::PopSsl, POPSecureBox->isChecked());
    text(K::LoginName, POPLoginBox);
    // Passwords go through their own function, the counterpart of the one Fill reads them with,
    // and not through the plain text helper.
    ok &= WriteMailAccountPassword(name, K::Password, AccountBoxText(POPPasswordBox));
    text(K::PopTimeout, POPTimeoutBox);
    flag(K::LeaveMail, LeaveMailBox->isChecked());
    text(K::LeaveDays, LeaveDaysBox);
    text(K::DownloadLimit, LimitBox);
    flag(K::IncludePop, POPincludeBox->isChecked());
    flag(K::ImmediateDeleteNoAsk, noAsk_);
    text(K::SmtpServer, SMTPserverBox);
    text(K::SmtpPort, SMTPportBox);
    flag(K::SmtpSsl, SMTPSecureBox->isChecked());
    text(K::SmtpTimeout, SMTPTimeoutBox);
    flag(K::PopAuthDelay, POPFirstBox->isChecked());
    flag(K::SmtpLogin, SMTPLoginCheck->isChecked());
    text(K::SmtpLoginName, SMTPLoginBox);
    ok &= WriteMailAccountPassword(name, K::SmtpPassword, AccountBoxText(SMTPPasswordBox));
    text(K::FromName, FromNameBox);
    text(K::FromEmail, FromEmailBox);
    flag(K::IncludeSmtp, SMTPIncludeBox->isChecked());
    text(K::CaCertificateFile, CaCertificateBox);
    // Fill checks Secure when either the SSL or the TLS flag is on, but only the SSL flag is
    // written here. A TLS flag left behind would turn Secure on again after the user had switched
    // it off.
    ok &= UserIni->DeleteKey(s, QByteArray(K::PopTls));
    ok &= UserIni->DeleteKey(s, QByteArray(K::SmtpTls));
    if (!ok) {
        ShowMessageDialog(this,
                          "The settings of the account \"" + name +
                              "\" could not be written.\r\nCheck that the settings file can be written.",
                          mtError, mbOK);
        // The boxes keep their contents, so the user can press OK again once the settings file is
        // writable.
        return false;
    }
    return true;
}

// account is both input and output: the account to open, then the name it was saved under. After
// Cancel it is left unchanged and the result is false.
bool ShowMailAccountSettings(QWidget* owner, QByteArray& account)
{
    TMailClientPropForm form(owner, account);
    if (form.exec() != QDialog::Accepted)
        return false;
    // The name has to be fetched while the form still exists; it is destroyed on return, which
    // also clears MailClientPropForm.
    account = form.AccountName();
    return true;
}
