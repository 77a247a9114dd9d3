#pragma once
// TTelnetServerForm, "Telnet Server": the telnet server window. Ports, "Enabled", the system and
// the default password on top; one page per channel slot (0 "Status", then "Chan 1" to "Chan 10")
// with the slot's session panes. The rules live in TTelnetServerWindow; the connection threads'
// notifications arrive as queued tab refreshes. While listening the window hides instead of
// closing. Main thread only.

#include "Form2.h"
#include "TelnetServerWindow.h"

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;
class TSessionPanel;

class TTelnetServerForm : public TForm2
{
    Q_OBJECT

public:
    TTelnetServerForm(QWidget* owner, bool autoStarted = false, bool ownTaskbarButton = false,
                      const QByteArray& bindAddress = QByteArrayLiteral("0.0.0.0"));
    ~TTelnetServerForm() override;

    QLineEdit* TNSportBox = nullptr;
    QCheckBox* EnabledBox = nullptr;
    QComboBox* SystemBox = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* CloseButton = nullptr;
    QTabWidget* PageControl = nullptr;
    std::vector<TSessionPanel*> Pages;

    TTelnetServerWindow& Core() { return *core_; }
    // The close question (Yes/No); tests answer it themselves.
    std::function<int(QWidget* owner, const QByteArray& text)> Ask;

    void EnabledBoxClick(bool checked);
    void CloseButtonClick();
    // WM_USER + 7: the slot's tab caption and highlight.
    void ChannelChanged(int slot);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<TTelnetServerWindow> core_;
};

// The open window, or null.
extern TTelnetServerForm* TelnetServerForm;
