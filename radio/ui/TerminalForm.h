#pragma once
// TTerminalForm, "Terminal": the HF terminal window. It shows the station's system, station and
// frequency boxes, the link tool bar, the session engine's echo and keyboard panes and a status
// bar of three panels; every rule (what a button, a box change or the poll tick decides) lives in
// TTerminalCore, which this window mirrors after each change. At most one exists: TerminalForm.
// Main thread only; the modem start is posted to itself after creation.

#include "Form2.h"
#include "TerminalCore.h"
#include "TerminalStatus.h"

#include <QFont>
#include <QPointer>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolBar;
class QToolButton;
class TTerminalAutocall;
class TTerminalCommLoss;
class TTerminalGps;

class TTerminalForm : public TForm2
{
    Q_OBJECT

public:
    TTerminalForm(QWidget* owner, bool autoStarted = false);
    ~TTerminalForm() override;

    QToolBar* ToolBar = nullptr;
    QToolButton* ConnectButton = nullptr;
    QToolButton* DisconnectButton = nullptr;
    QToolButton* TuneButton = nullptr;
    QToolButton* BBSbutton = nullptr;
    QToolButton* KeyboardButton = nullptr;
    QToolButton* CloseButton = nullptr;
    QToolButton* AutocallButton = nullptr;
    QToolButton* IndexButton = nullptr;
    QComboBox* SystemBox = nullptr;
    QComboBox* StationBox = nullptr;
    QComboBox* FreqBox = nullptr;
    QLineEdit* DeferLimitBox = nullptr;
    QPlainTextEdit* EchoBox = nullptr;
    QLineEdit* KeyboardBox = nullptr;  // a typed line goes to the engine on Enter
    QLabel* Panels[3] = {nullptr, nullptr, nullptr};
    QMenu* ControlMenu = nullptr;
    QMenu* ModeMenu = nullptr;

    TTerminalCore& Core() { return *core_; }
    // The spectrum window this terminal opened; null when none is open.
    QWidget* SpectrumWindow() const { return spectrum_.data(); }
    TTerminalAutocall& Autocall() { return *autocall_; }
    TTerminalCommLoss& CommLoss() { return *commLoss_; }
    TTerminalGps& Gps() { return *gps_; }

    // Boxes the window shows; tests answer them themselves. Empty: a message box.
    std::function<int(const QByteArray& text, int buttons)> Ask;

    // The core's controls onto the widgets.
    void SyncControls();
    // The posted modem start.
    void StartModem();

    // The BBS and keyboard buttons and their menu items.
    void SelectBBSMode();
    void SelectKeyboardMode();
    // "&Message/Index", the index button and F6: the main window restored and shown.
    void IndexButtonClick();
    // The close countdown of "Close when done".
    void ShowCloseCountdown();
    // Panel 0: meter readings, link speed, host rates, GPS; panel 1: link mode, direction and
    // phase over the speed bar.
    void UpdateStatusBar();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildWidgets();
    void BuildMenus();
    // "Settings"/"Terminal Font" onto the echo and keyboard boxes.
    void ApplyTerminalFont(const QFont& font);
    int AskBox(const QByteArray& text, int buttons);

    std::unique_ptr<TTerminalCore> core_;
    std::unique_ptr<TTerminalAutocall> autocall_;
    std::unique_ptr<TTerminalCommLoss> commLoss_;
    std::unique_ptr<TTerminalGps> gps_;
    bool syncing_ = false;
    QPointer<QWidget> spectrum_, radioTest_;  // tool windows this terminal opened
    bool querying_ = false;       // the close question is open
    bool closing_ = false;        // the close steps run
    bool closeDone_ = false;      // the close steps are done: the next close event is accepted
    bool closeFinished_ = false;  // placement saved, tool windows closed
    bool openedPropagation_ = false;  // this terminal opened the propagation window
    TSmoothedReading smoothedSignal_;
    TSmoothedReading smoothedPower_;
    TTransientNotice transientNotice_;
};

// The open terminal, or null.
extern TTerminalForm* TerminalForm;
