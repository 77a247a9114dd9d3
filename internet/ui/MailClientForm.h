#pragma once
// TMailClientForm, "Mail Client": the module window of the Internet mail client. One tab per mail
// account with its settings in short, the buttons that check one account or all of them, the
// automatic-check and dial-up boxes, the two progress boxes and the status box. The rules live in
// TMailClientWindow; the window mirrors its state (Sync) after every change. Main thread only; the
// workers' and the dialer's notifications arrive as queued calls.

#include "Form2.h"
#include "MailClientWindow.h"

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QTabBar;

class TMailClientForm : public TForm2
{
    Q_OBJECT

public:
    // Null workers and an empty dialer: the client threads and the link dialer.
    TMailClientForm(QWidget* owner, bool autoStarted = false, bool ownTaskbarButton = false,
                    std::unique_ptr<TMailClientWorkers> workers = nullptr, TMailClientDialer dialer = {});
    ~TMailClientForm() override;

    QTabBar* AccountTab = nullptr;
    QLabel* POPSettings = nullptr;
    QPushButton* POPButton = nullptr;
    QLabel* POPCheckLabel = nullptr;
    QPushButton* POPLogButton = nullptr;
    QLabel* SMTPSettings = nullptr;
    QPushButton* SMTPButton = nullptr;
    QLabel* SMTPcheckLabel = nullptr;
    QPushButton* SMTPLogButton = nullptr;
    QProgressBar* POPAccountBar = nullptr;
    QProgressBar* POPMessageBar = nullptr;
    QProgressBar* SMTPAccountBar = nullptr;
    QProgressBar* SMTPMessageBar = nullptr;
    QPushButton* NewButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* SettingsButton = nullptr;
    QCheckBox* AutoBox = nullptr;
    QLineEdit* PeriodBox = nullptr;
    QRadioButton* MinButton = nullptr;
    QRadioButton* HoursButton = nullptr;
    QLineEdit* AfterBox = nullptr;
    QLabel* CheckLabel = nullptr;
    QCheckBox* DialBox = nullptr;
    QComboBox* DialupAccountBox = nullptr;
    QCheckBox* HangupBox = nullptr;
    QPlainTextEdit* StatusMemo = nullptr;
    QPushButton* CheckAllButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* CloseButton = nullptr;

    TMailClientWindow& Core() { return *core_; }

    // Yes/No questions (No the default); tests answer them themselves.
    std::function<int(QWidget* owner, const QByteArray& text)> Ask;

    void NewButtonClick();
    void DeleteButtonClick();
    void SettingsButtonClick();
    void POPLogButtonClick();
    void SMTPLogButtonClick();
    void CloseButtonClick();
    void AutoBoxClick();
    void PeriodBoxChange();
    // Shows the rules' state in the controls.
    void Sync();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void ReadControls();
    void ViewLog(bool smtp);

    std::unique_ptr<TMailClientWindow> core_;
    bool syncing_ = false;
};

// The open window, or null.
extern TMailClientForm* MailClientForm;

// The account settings dialog for one account, shown modal: true on OK; the account name comes
// back changed when the operator renamed it. TMailClientPropForm unless replaced (tests).
void SetMailAccountDialog(std::function<bool(QWidget* owner, QByteArray& account)> dialog);
// The shared log viewer ("Log File"); until one is installed a plain read-only window shows the file.
void SetLogFileViewer(std::function<void(QWidget* owner, const QByteArray& file)> viewer);
