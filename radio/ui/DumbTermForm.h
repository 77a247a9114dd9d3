#pragma once
// TDumbTermForm, "Dumb Terminal": a raw terminal on one port of its own (no driver): what the
// modem sends is shown, what the operator types goes to the port. A 100 ms timer reads the port;
// nothing waits. At most one exists: DumbTermForm.

#include "Form2.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TBrevPorts;

#include <memory>

class TDumbTermForm : public TForm2
{
    Q_OBJECT

public:
    // Received text without line ends is shown in lines of at most this many characters.
    static constexpr int LongestShownLine = 1024;

    explicit TDumbTermForm(QWidget* owner);
    ~TDumbTermForm() override;

    QPlainTextEdit* EditBox = nullptr;
    QComboBox* ComPortBox = nullptr;
    QComboBox* BaudBox = nullptr;
    QLabel* PortDescriptionLabel = nullptr;
    QCheckBox* DTRbox = nullptr;
    QCheckBox* RTSBox = nullptr;
    QCheckBox* LocalEchoBox = nullptr;
    QCheckBox* PortOpenBox = nullptr;
    QCheckBox* XonXoffBox = nullptr;
    QPushButton* HostButton = nullptr;
    QLabel* Panels[5] = {};
    QAction* CopyAction = nullptr;
    QAction* PasteAction = nullptr;
    QAction* SelectAllAction = nullptr;
    QAction* ShortcutsEnabledAction = nullptr;

    TBrevPorts& Port() { return *port_; }
    void ComPortBoxChange();
    void OpenPort();
    void TimerStep();
    void TypeKey(char key);
    void HostButtonClick();
    void Paste();
    // "Shortcuts Enabled": Ctrl+A, Ctrl+C and Ctrl+V select, copy and paste; off, they go to the
    // port as control characters like every other Ctrl+letter.
    void SetShortcutsEnabled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowText(const QByteArray& text, bool echo);
    std::unique_ptr<TBrevPorts> port_;
    QTimer* timer_ = nullptr;
    QByteArray modemType_;
    QByteArray output_;
    bool stepping_ = false;
    // Panel 0 while the port is closed: "Port Closed", or why it failed to open or went away.
    QString closedText_ = QStringLiteral("Port Closed");
    bool shortcutsEnabled_ = true;
    bool savedShortcutsEnabled_ = true;
    QByteArrayList modemPorts_;
    QByteArrayList portDescriptions_;  // "port=device name" of the scan
    bool portOpen_ = false;            // open at the last look: a close found meanwhile is a loss
};

extern TDumbTermForm* DumbTermForm;
