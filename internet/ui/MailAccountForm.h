#pragma once
// TMailClientPropForm, "Mail Account Settings": edits one mail account's section ("MailClient.<name>")
// modally. The mail client window opens it from New and Settings and renames its tab after OK.
// Passwords are always shown masked and stored encrypted ("Password*", "SMTP Password*").
// Main thread only.

#include <QByteArray>
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TMailClientPropForm : public QDialog
{
    Q_OBJECT

public:
    // account: the account to edit; empty or "New Account" for a new one.
    TMailClientPropForm(QWidget* owner, const QByteArray& account);
    ~TMailClientPropForm() override;

    // The name the operator gave (valid after OK).
    QByteArray AccountName() const;

    QLineEdit *AccountNameBox, *POPServerBox, *POPportBox, *POPLoginBox, *POPPasswordBox, *POPTimeoutBox;
    QLineEdit *LeaveDaysBox, *LimitBox;
    QCheckBox *POPSecureBox, *LeaveMailBox, *POPincludeBox;
    QLineEdit *SMTPserverBox, *SMTPportBox, *SMTPTimeoutBox, *SMTPLoginBox, *SMTPPasswordBox;
    QLineEdit *FromNameBox, *FromEmailBox;
    // A PEM file of certificates trusted for this account's servers beside the system's (a private
    // CA, or a server's own self-signed certificate); "..." picks it.
    QLineEdit* CaCertificateBox;
    QPushButton* CaCertificateButton;
    QCheckBox *SMTPSecureBox, *POPFirstBox, *SMTPLoginCheck, *SMTPIncludeBox;

    // OK's work: false (dialog stays open) for an empty or duplicate name or a declined warning.
    bool Save();

private:
    void Fill();
    bool IsDuplicateAccountName();
    void PaintLoginBoxes();

    QByteArray account_;
    bool noAsk_ = false;
    bool filling_ = true;
};

// The dialog's one instance while it shows, or null.
extern TMailClientPropForm* MailClientPropForm;

// Shows the dialog for an account modally: true on OK, with account set to the name given.
bool ShowMailAccountSettings(QWidget* owner, QByteArray& account);
