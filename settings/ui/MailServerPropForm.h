#pragma once
// "Mail Server Properties": the [Mail Server] settings of the local SMTP and POP3 servers and the
// local POP users (every one of them; the passwords are shown masked). Opened modal from the mail
// server window's Settings button and from the options window's mail server Setup button; at most
// one is open (MailServerPropForm). OK checks the port boxes (1-65535; SMTP may list several
// ports with ",") and stores. Main thread.

#include "Form2.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QTableWidget;
class TIniFile2;

class TMailServerPropForm : public TForm2
{
    Q_OBJECT

public:
    // ini null: UserIni.
    explicit TMailServerPropForm(QWidget* owner, TIniFile2* ini = nullptr);
    ~TMailServerPropForm() override;

    void POPEnabledBoxClick();
    void SMTPEnabledBoxClick();
    void LocalSMTPBoxClick();
    // False (nothing stored, the window stays open) when a port box is refused.
    bool OKbuttonClick();

    // Rows of the user grid (a header row is not part of the grid).
    int UserRowCount() const;
    void SetUserRow(int row, const QByteArray& name, const QByteArray& password);

    std::function<void(const QByteArray& text)> ShowError;

    QCheckBox *SMTPEnabledBox, *LocalSMTPBox, *RequireSMTPLogonBox, *RelayEnabledBox, *PreserveSMTPFromBox;
    QLineEdit *SMTPPortBox, *POPportBox;
    QCheckBox *POPEnabledBox, *LocalPopBox, *CreateLocalPOPbox, *CopyIncomingBox, *CopyOutgoingBox;
    QTableWidget* LocalPOPUsersGrid = nullptr;
    QCheckBox* ShowHintBox = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TIniFile2& Ini() const;
    TIniFile2* ini_;
};

extern TMailServerPropForm* MailServerPropForm;

// Shows the dialog modal; true on OK. Nothing (false) while one is open.
bool ShowMailServerPropForm(QWidget* owner);
