#pragma once
// TMailServerForm, "Mail (POP/SMTP) Server": the module window of the local mail server. It shows
// the two servers' dialogues and settings and offers Settings, Clear Blacklists and Close/Hide;
// the rules live in TMailServerWindow. While a server is enabled the window hides instead of
// closing, so the servers keep running. Main thread only; the servers' log notifications arrive
// as queued calls.

#include "Form2.h"
#include "MailServerWindow.h"

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QSplitter;

class TMailServerForm : public TForm2
{
    Q_OBJECT

public:
    TMailServerForm(QWidget* owner, bool autoStarted = false, bool ownTaskbarButton = false);
    ~TMailServerForm() override;

    QSplitter* Splitter1 = nullptr;
    QGroupBox* POPGroupBox = nullptr;
    QPlainTextEdit* POPmemo = nullptr;
    QLabel* POPSettingsLabel = nullptr;
    QGroupBox* SMTPGroupBox = nullptr;
    QPlainTextEdit* SMTPmemo = nullptr;
    QLabel* SMTPSettingsLabel = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* SettingsButton = nullptr;
    QPushButton* ClearBlacklistButton = nullptr;

    TMailServerWindow& Core() { return *core_; }

    // The close question (Yes/No); tests answer it themselves.
    std::function<int(QWidget* owner, const QByteArray& text)> Ask;

    void ApplySettings();
    void UpdateSettingsLabels();
    void AddPOPLogLine(const QByteArray& text);
    void AddSMTPLogLine(const QByteArray& text);
    // The servers' queued lines to the memos and the day's files (its WM_USER + 8 and + 9).
    void ShowPOPLines();
    void ShowSMTPLines();

    void CloseButtonClick();
    void SettingsButtonClick();
    void ClearBlacklistButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AppendLines(QPlainTextEdit* memo, const QByteArrayList& lines);

    std::unique_ptr<TMailServerWindow> core_;
};

// The open window, or null.
extern TMailServerForm* MailServerForm;

// The mail server settings dialog: shown modal, true on OK. Until one is installed the Settings
// button only refreshes the labels.
void SetMailServerSettingsDialog(std::function<bool(QWidget* owner)> dialog);
