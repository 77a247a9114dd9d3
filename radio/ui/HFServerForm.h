#pragma once
// THFServerForm, "HF Server": one tab per configured HF server channel (TSimpleTermForm, whose rules
// live in THFChannel) and a "Status" tab with one status panel (THFStatusFormette) per channel. Its
// scan-cycle sub-timer runs THFScanCycle: each callback does one pass of the cycle and returns, so
// the window keeps answering during a cycle. At most one exists: HFServerForm. Main thread only.

#include "Form2.h"
#include "HFChannel.h"
#include "HFScan.h"

#include <QGroupBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class TSpectrumForm;

inline constexpr char HFServerPlacementName[] = "HF Server Window";

class THFStatusFormette : public QGroupBox
{
    Q_OBJECT

public:
    THFStatusFormette(QWidget* parent, int channel, QTabWidget* pages);

    const int Channel;
    QLabel* FrequencyBox = nullptr;
    QLabel* ConnectedToBox = nullptr;
    QLabel* LastConnectBox = nullptr;
    QLabel* DecoderStatus = nullptr;
    QLabel* ConnectStatus = nullptr;
    QLabel* CallsignBox = nullptr;
    QLabel* CallsignCaption = nullptr;
    QLabel* RadioStatus = nullptr;

    void Show(const THFStatusPanel& panel);
    // Activates the page whose index is the channel number.
    void GroupBoxClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QTabWidget* pages_;
};

class TSimpleTermForm : public QWidget
{
    Q_OBJECT

public:
    TSimpleTermForm(QWidget* parent, bool enabled, int channel);
    ~TSimpleTermForm() override;

    QToolBar* ToolBar = nullptr;
    QToolButton* ConnButton = nullptr;
    QToolButton* DiscButton = nullptr;
    QToolButton* BBSbutton = nullptr;
    QToolButton* KeyboardButton = nullptr;
    QToolButton* TestButton = nullptr;
    QToolButton* EnabledButton = nullptr;
    QToolButton* LinkMessagesButton = nullptr;
    QToolButton* SpectrumButton = nullptr;
    QComboBox* SystemBox = nullptr;
    QComboBox* StationBox = nullptr;
    QComboBox* FreqBox = nullptr;
    QPlainTextEdit* EchoBox = nullptr;
    QLineEdit* KeyboardBox = nullptr;
    QLabel* Panels[3] = {nullptr, nullptr, nullptr};
    // Tools panel.
    QWidget* TestPanel = nullptr;
    QCheckBox* ConnectsDisabledBox = nullptr;
    QSpinBox* FSKAbox = nullptr;
    QSpinBox* PSKAbox = nullptr;
    QComboBox* FSKUnprotoLevelBox = nullptr;
    QComboBox* PSKUnprotoLevelBox = nullptr;
    QToolButton* FSKbutton = nullptr;
    QToolButton* PSKbutton = nullptr;
    QToolButton* ToneButton = nullptr;
    QLineEdit* ToneFreq1Box = nullptr;
    QLineEdit* ToneFreq2Box = nullptr;
    QToolButton* TuneButton = nullptr;
    QToolButton* AutoButton = nullptr;
    QLabel* PowerLabel = nullptr;

    THFChannel& Channel() { return *channel_; }
    THFStatusFormette* StatusPanel = nullptr;

    void SyncControls();
    // Creates the channel's spectrum window once and shows it.
    void SpectrumButtonClick();
    TSpectrumForm* Spectrum() const;

private:
    void BuildWidgets();
    void ApplyTerminalFont();
    std::unique_ptr<THFChannel> channel_;
    QPointer<TSpectrumForm> spectrum_;
    bool syncing_ = false;
};

class THFServerForm : public TForm2
{
    Q_OBJECT

public:
    THFServerForm(QWidget* owner, bool autoStarted = false, bool ownTaskbar = false);
    ~THFServerForm() override;

    QTabWidget* PageControl = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QCheckBox* TraceBox = nullptr;
    QCheckBox* FilterTraceBox = nullptr;
    QPushButton* CloseButton = nullptr;  // "Hide"

    // Channel n's window or null; index 0 stays null.
    TSimpleTermForm* ChannelForm(int n) const;
    int ChannelCount() const { return int(channels_.size()) - 1; }
    const QVector<int>& ChannelOrder() const { return order_; }
    THFScanCycle& ScanCycle() { return cycle_; }
    double ScanIntervalSeconds() const { return scanInterval_; }
    TSubTimer* ScanTimer() const { return scanTimer_.get(); }
    // One pass of the scan cycle (the sub-timer's callback).
    void ScanCycleTick();
    void UpdateCaption();
    // "Hide": the window goes to the background (minimised with its own taskbar button, else
    // hidden) and the main window is shown.
    void CloseButtonClick();
    // Answered by the tests; empty: a message box.
    std::function<bool(const QByteArray& text)> AskYesNo;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<TSimpleTermForm*> channels_;
    std::vector<THFStatusFormette*> panels_;
    QVBoxLayout* statusLayout_ = nullptr;
    QVector<int> order_;
    THFScanCycle cycle_;
    double scanInterval_ = 2;
    std::unique_ptr<TSubTimer> scanTimer_;
    std::unique_ptr<TSubTimer> captionTimer_;
    bool closed_ = false;
};

// The open HF server window, or null.
extern THFServerForm* HFServerForm;
