#pragma once
// TUpdateForm, "PTC-II Firmware Update": loads a new firmware file into a modem of the PTC-II
// family or a DR-7400/7800 over its own port (no driver). The conversation with the modem is
// TFirmwareSession, stepped every 10 ms by a timer with what the port read; no step waits. Closing
// is refused while a check or an update runs. At most one exists: UpdateForm.

#include "Form2.h"
#include "FirmwareUpdate.h"

#include <QByteArrayList>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TBrevPorts;

class TUpdateForm : public TForm2
{
    Q_OBJECT

public:
    explicit TUpdateForm(QWidget* owner);
    ~TUpdateForm() override;

    QComboBox* ComPortBox = nullptr;
    QComboBox* BaudBox = nullptr;
    QLabel* PortDescriptionLabel = nullptr;
    QLabel* ParametersLabel = nullptr;
    QLabel* ProgressLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* FileSizeLabel = nullptr;
    QLabel* FileWarningLabel = nullptr;
    QLineEdit* FileBox = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* CancelButton = nullptr;

    TFirmwareSession& Session() { return session_; }
    bool Busy() const { return busy_; }
    // Questions and messages; tests answer them. Empty: message boxes.
    std::function<bool(const QByteArray& text)> AskYesNo;
    std::function<void(const QByteArray& text)> ShowMessage;

    // Opens the chosen port and runs a check.
    void ComPortBoxChange();
    void StartButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool OpenPort();
    void Run(bool update);
    void Tick();
    void Finished();
    void Tell(const QByteArray& text);
    QByteArray ReadFile() const;

    std::unique_ptr<TBrevPorts> port_;
    QTimer* timer_ = nullptr;
    TFirmwareSession session_;
    bool busy_ = false;
    bool updating_ = false;
    QByteArrayList modemPorts_;         // the modem ports of the settings, then the scanned ones
    QByteArrayList portDescriptions_;  // "port=device name" of the scan
};

extern TUpdateForm* UpdateForm;
