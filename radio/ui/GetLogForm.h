#pragma once
// TGetLogForm, "Get Modem Log": reads a DR modem's internal event log over its own port, shows it
// and saves it as a text file; it can clear the modem's log. The conversation is TModemLogSession,
// stepped every 10 ms by a timer; closing the window during a fetch stops the timer and the port
// with it, so nothing runs on after the window. At most one exists: GetLogForm.

#include "Form2.h"
#include "ModemLog.h"

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TBrevPorts;

class TGetLogForm : public TForm2
{
    Q_OBJECT

public:
    explicit TGetLogForm(QWidget* owner);
    ~TGetLogForm() override;

    QComboBox* ComPortBox = nullptr;
    QComboBox* BaudBox = nullptr;
    QLabel* PortDescriptionLabel = nullptr;
    QLineEdit* FileBox = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* StartButton = nullptr;
    QLabel* ProgressLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPlainTextEdit* LogMemo = nullptr;

    TModemLogSession& Session() { return session_; }
    // The question after a saved log; tests answer it. Empty: a message box.
    std::function<bool(const QByteArray& text)> AskYesNo;

    void ComPortBoxChange();
    void StartButtonClick();
    void ClearButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool OpenModemPort();
    void Begin(const QByteArray& firstBytes);
    void Tick();
    void Finished();
    void EnableButtons(bool on);

    std::unique_ptr<TBrevPorts> port_;
    QTimer* timer_ = nullptr;
    TModemLogSession session_;
    QByteArrayList modemPorts_;  // the modem ports of the settings and the scanned ones
    QByteArrayList portDescriptions_;  // "port=device name" of the scan
    bool lastQueryOk_ = false;
    bool fetching_ = false;
    qsizetype memoShown_ = 0;  // bytes of the log text in LogMemo
};

extern TGetLogForm* GetLogForm;
