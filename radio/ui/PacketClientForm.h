#pragma once
// TPacketClientForm, "Packet Client": the module window that calls one station over packet radio
// through the packet modem of the decoder list and runs the exchange session with it. Every rule
// lives in TPacketClientCore; this window mirrors its controls. At most one exists:
// PacketClientForm. Main thread only.

#include "Form2.h"
#include "PacketClose.h"
#include "PacketClientCore.h"

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

class TPacketClientForm : public TForm2
{
    Q_OBJECT

public:
    TPacketClientForm(QWidget* owner, bool autoStarted = false, bool ownTaskbar = false);
    ~TPacketClientForm() override;

    QToolButton* ConnectButton = nullptr;
    QToolButton* DisconnectButton = nullptr;
    QToolButton* BBSbutton = nullptr;
    QToolButton* KeyboardButton = nullptr;
    QComboBox* ConnectToBox = nullptr;
    QLineEdit* ConnectAsBox = nullptr;
    QPlainTextEdit* EchoBox = nullptr;
    QLineEdit* KeyboardBox = nullptr;
    QCheckBox* AutoBox = nullptr;
    QLineEdit* PeriodBox = nullptr;
    QLineEdit* AfterBox = nullptr;
    QLabel* CheckLabel = nullptr;
    QPushButton* CloseButton = nullptr;

    TPacketClientCore& Core() { return *core_; }
    // Boxes the window shows; tests answer them. Empty: a message box.
    std::function<bool(const QByteArray& text)> Ask;

    void SyncControls();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<TPacketClientCore> core_;
    bool syncing_ = false;
    TPacketCloseState closeState_;
};

extern TPacketClientForm* PacketClientForm;

// The close steps of a packet window from a timer of the window (object name "CloseStepTimer"):
// step every PacketCloseStepMs until it returns true, then done once.
void StartPacketCloseSteps(QWidget* window, std::function<bool()> step, std::function<void()> done);
