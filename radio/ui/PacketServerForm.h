#pragma once
// TPacketServerForm, "PacketServer": the station side of packet radio, one page per packet channel
// (page 0 the status page). Every rule lives in TPacketServerCore; this window mirrors it. At most
// one exists: PacketServerForm. Main thread only.

#include "Form2.h"
#include "PacketClose.h"
#include "PacketServerCore.h"

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

class TPacketServerForm : public TForm2
{
    Q_OBJECT

public:
    TPacketServerForm(QWidget* owner, bool autoStarted = false, bool ownTaskbar = false);
    ~TPacketServerForm() override;

    QTabWidget* PageControl = nullptr;
    QPushButton* CloseButton = nullptr;
    struct TPageWidgets {
        QPlainTextEdit* Echo = nullptr;
        QLineEdit* Keyboard = nullptr;
        QToolButton* Connect = nullptr;
        QToolButton* BBS = nullptr;
        QToolButton* KeyboardMode = nullptr;
        QComboBox* ConnectTo = nullptr;
        QLineEdit* ConnectAs = nullptr;
    };
    TPageWidgets PageWidgets[PacketServerChannels + 1];

    TPacketServerCore& Core() { return *core_; }
    std::function<bool(const QByteArray& text)> Ask;  // tests answer the questions

    void SyncControls();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildPage(int n);
    std::unique_ptr<TPacketServerCore> core_;
    bool syncing_ = false;
    TPacketCloseState closeState_;
};

extern TPacketServerForm* PacketServerForm;
