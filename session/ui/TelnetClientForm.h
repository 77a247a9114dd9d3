#pragma once
// TTelnetClientForm, "Internet Access (Telnet)": the telnet client window. It mirrors the rules of
// TTelnetClientWindow (the tool bar, the connection group, the auto-check boxes, the status panel)
// and embeds the session engine's panes. The dialer's notifications arrive as queued calls; a
// 20 ms timer hands the link's events to the engine, the 0.25 s tick is the rules' sub-timer.
// Main thread only.

#include "Form2.h"
#include "TelnetClientWindow.h"

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class TSessionPanel;

class TTelnetClientForm : public TForm2
{
    Q_OBJECT

public:
    TTelnetClientForm(QWidget* owner, bool autoStarted = false, bool ownTaskbarButton = false,
                      TTelnetClientLinks links = DefaultTelnetClientLinks());
    ~TTelnetClientForm() override;

    QToolButton* ConnectButton = nullptr;
    QToolButton* DisconnectButton = nullptr;
    QComboBox* SystemBox = nullptr;
    QComboBox* StationBox = nullptr;
    QLineEdit* DeferLimitBox = nullptr;
    QWidget* RadioPanel = nullptr;
    TSessionPanel* Session = nullptr;
    QCheckBox* DialFirstBox = nullptr;
    QComboBox* NetworkConnectionBox = nullptr;
    QPushButton* ConnectionSetupButton = nullptr;
    QCheckBox* DedicatedRouteBox = nullptr;
    QCheckBox* AutoBox = nullptr;
    QLineEdit* PeriodBox = nullptr;
    QLineEdit* OffsetBox = nullptr;
    QLabel* CheckLabel = nullptr;
    QCheckBox* TestDRBox = nullptr;
    QCheckBox* DetailsCheckBox = nullptr;
    QCheckBox* AutoSendBox = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* CheckAllButton = nullptr;
    QWidget* StatusBarPanel = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* SigBarLabel = nullptr;
    QLabel* GPSLabel = nullptr;

    TTelnetClientWindow& Core() { return *core_; }
    // The close question (Yes/No) and messages; tests answer them themselves.
    std::function<int(QWidget* owner, const QByteArray& text)> Ask;
    std::function<void(QWidget* owner, const QByteArray& text)> Tell;
    // The station settings dialog: true on OK with the station chosen. ShowTelnetStationSettings
    // unless replaced.
    std::function<bool(QWidget* owner, const QByteArray& system, QByteArray& station)> StationSettingsDialog;
    // The link's setup dialog (a dial-up entry's, or the device's for "Iridium GO!" and "Optimizer",
    // which hands its values to the rules' SetDeviceSettings). ShowTelnetDeviceSettings unless replaced.
    std::function<void(QWidget* owner, TTelnetClientWindow& window)> ConnectionSetupDialog;

    // Control values back from the rules.
    void RefreshControls();
    void CloseButtonClick();
    void CheckPeriodBox();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<TTelnetClientWindow> core_;
    QTimer* pumpTimer_ = nullptr;
    bool refreshing_ = false;
};

// The open window, or null.
extern TTelnetClientForm* TelnetClientForm;

// The setup dialog of the "<link> Setup" button, modal: "Network Connection Setup" for a dial-up
// entry, the device settings for "Iridium GO!" and "Optimizer".
void ShowTelnetDeviceSettings(QWidget* owner, TTelnetClientWindow& window);
