#pragma once
// TSystemPropForm, "<name> System Properties": one system's identification, station settings,
// e-mail gateway settings, user list and excluded callsigns (SystemProperties.h holds the loading
// and saving). Opened by the main menu's "&System settings" (the default system), the options
// window's advanced system settings and the systems editor. In modal mode OK and Cancel end the
// modal showing and the opener frees the window; otherwise they close it and it frees itself.
// At most one: SystemPropForm. Main thread only.

#include "Form2.h"

#include <QByteArray>

#include <functional>

#include "SystemProperties.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class TSystemsEntry;

class TSystemPropForm : public TForm2
{
    Q_OBJECT

public:
    explicit TSystemPropForm(QWidget* owner);
    ~TSystemPropForm() override;

    TSystemsEntry* Entry = nullptr;  // given by the opener, else found by SystemNameBox
    bool ModalMode = false;
    bool UsersPageFirst = false;  // opened for the user list: the Users page shows and comes first

    void LoadSystem();
    // False when the callsign is refused (nothing saved).
    bool ValidateCallsign();
    bool OKButtonClick();
    void CancelButtonClick();
    TSystemProperties ReadControls() const;

    // Boxes; tests answer them themselves. Ask returns the modal result of the pressed button.
    std::function<int(const QByteArray& text, int dialogType, int buttons)> Ask;

    QTabWidget* Pages;
    QLineEdit *SystemNameBox, *OurCallsignBox, *PrefixBox, *SuffixBox, *AnswerbackBox, *SelcallBox,
        *LogonPasswordBox;
    QCheckBox *MustCheck, *AutoRegCheck, *CWIDcheck, *AutoScanCheck, *SendWelcomeCheck;
    QCheckBox* PactorChecks[4];
    QCheckBox *PacketCheck, *CloverCheck, *GTorCheck, *AmtorCheck, *SitorCheck, *RobustCheck;
    QLineEdit* ScanListBox;
    QLineEdit *DomainNameBox, *AlternateDomainBox, *LocalAddressBox, *SMTPAccountBox, *POP3AccountBox;
    QCheckBox *IncomingPOP3Box, *IncomingSMTPbox, *ParseReceivedCheck, *SendInetBounceCheck, *SendRadioBounceCheck,
        *AcceptAttachmentBox, *AddRtoIFooterCheck;
    QRadioButton *RcptToButton, *ToCcButton;
    QLineEdit *RcptToBox, *AttachmentLimitBox, *AcceptFileTypeBox;
    QPlainTextEdit *ShortFooterMemo, *ExcludeMemo;
    QTableWidget* UserGrid;
    QGroupBox* TimeLimitsGroup;  // server systems only
    QCheckBox* ShowHintBox;      // per-user "Show Option Hints", read at creation
    QPushButton *OKButton, *CancelButton;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int AskBox(const QByteArray& text, int dialogType, int buttons);
    QByteArray DefaultAccount() const;
    bool usersReadOnly_ = true;
    bool loaded_ = false;
};

extern TSystemPropForm* SystemPropForm;

// Shows the dialog for a system (modeless when owner is the main window), on its Users page when
// asked; an open one is raised.
// Modal: true after OK, with the system's name as it now is in `nameAfter` when given.
bool ShowSystemPropForm(QWidget* owner, const QByteArray& systemName, bool modal, bool usersPage = false,
                        QByteArray* nameAfter = nullptr);
