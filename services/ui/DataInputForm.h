#pragma once
// TDataInputForm: the data input window's boxes, input switches, log panel and magnetic variation,
// and its link with the position window. The rules live in DataInputRules.h and MagVar.h.
// Main thread only; at most one instance (DataInputForm).

#include "DataInputRules.h"
#include "Form2.h"
#include "InputPorts.h"
#include "NavAverages.h"
#include "NmeaBroadcast.h"
#include "NmeaReader.h"
#include "NmeaSimulator.h"

#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class TGpsdClient;
class TSubTimer;

class TDataInputForm : public TForm2
{
    Q_OBJECT

public:
    explicit TDataInputForm(QWidget* owner);
    ~TDataInputForm() override;

    QCheckBox *NMEAenabledBox, *PTC2EnabledBox, *RaytechEnabledBox, *DfWEnabledBox;
    QCheckBox *GpsdEnabledBox;
    QLineEdit* GpsdAddressBox;
    QCheckBox *ShowLogBox, *FreezeBox, *CaptureBox, *SimulateBox, *ShowHintBox;
    QCheckBox* TestAverageBox;  // test mode only
    QLabel *NMEAlabel, *PTC2Label, *RaytechLabel, *GpsdLabel, *PortStatusLabel;
    QPushButton* PortSettingsButton;
    QComboBox* NMEAComPortBox;  // quick choice of one COM port
    QWidget* AdvancedPortPanel;
    QPushButton* AdvancedPortSettingsButton;
    QLabel* AdvancedPortSettingsLabel;
    QCheckBox* DataBroadcastEnabled;
    QPushButton* DataBroadcastSettingsButton;
    QLabel* DataBroadcastLabel;
    QLineEdit *InputLatitude, *InputLongitude, *InputDateTime, *InputCourse, *InputSpeed, *InputWindDir,
        *InputWindSpeed, *InputMagVar;
    QLineEdit *AvgCourse, *AvgSpeed, *AvgWindDir, *AvgWindSpeed;
    QTabWidget* DataPages;
    QLineEdit* AvgPerBox;  // "Avg min's"
    QPushButton* ResetAverageButton;
    QLineEdit *InputHeading, *AvgHeading, *InputBoatSpeed, *AvgBoatSpeed;
    QLineEdit *CurrentSet, *CurrentDrift, *GroundWindDir, *GroundWindSpeed;
    QLineEdit *DTWbox, *BTWbox, *BaroBox;
    // The simulation panel, shown while SimulateBox is checked.
    QWidget* PanelSimulate;
    QLineEdit* SimTimeBox;
    QSlider* SimTrackBar;
    QCheckBox *SimLoopBox, *SimPauseBox;
    QPushButton* StepButton;
    TNmeaSimulator Simulator;
    QPlainTextEdit* LogMemo;
    QPushButton* CloseButton;

    bool Closing = false;
    bool Unchecking = false;
    // The stored position (degrees, NoValue when unknown) and the variation in force (East positive).
    double Latitude, Longitude, MagneticVariation;
    TDataInputTicker Ticker;
    TLogHold LogHold;
    TNmeaReader Reader;
    TNmeaInputPorts Inputs;
    TNavAverages Averages;
    TBroadcastSettings BroadcastSettings;
    TNmeaBroadcaster* Broadcaster;
    TGpsdClient* Gpsd;

    // One 0.1 s step of the inputs (the sub-timer calls it; tests may too).
    void Tick();
    // NMEAenabledBoxClick: opens or closes the port list (silent at creation).
    void NmeaEnabledClick(bool silent);
    // The port settings dialog's OK: the new port list, and the input switched on.
    void ApplyPortSettings(const QByteArray& text);
    // GpsdEnabledBox: connects to the gpsd of GpsdAddressBox or stops.
    void GpsdEnabledClick();
    // Replaces the port list (after the port settings dialog) and reopens it when the input is on;
    // the quick port box shows for an empty list or one COM port at 4800 baud, the settings button
    // otherwise.
    void SetPortList(const QByteArray& text);
    // NMEAComPortBoxChange: the list becomes the chosen port at 4800 baud.
    void QuickPortChange();
    // Master switch or the settings changed: starts, moves or stops the re-broadcast.
    void ApplyBroadcastSettings();
    // The reader's texts into the boxes.
    void ShowReaderData();
    void ClearData();
    // Writes the window's settings to the per-user settings.
    void SaveSettings();

    bool IsInputActive() const;
    void PushToPositionWindow();
    void SyncPositionWindow();
    void MakeInputsEditable();
    void UpdateLabels();
    // The variation for the stored position into InputMagVar (or the hint asking for it).
    void ComputeMagVar();
    // A line handed on by the reader: to the log panel (or held while frozen).
    void LogLine(const QByteArray& line);
    // Every averager back to missing (ResetAverageButton).
    void ResetAverages();
    // The averaging period from AvgPerBox (0 or not a number: 10 minutes).
    void AvgPerBoxChange();
    // Test averaging (test mode, TestAverageBox): every 2 s the typed speed, course and wind go
    // through the averagers as if they had come in.
    void TestAveraging();
    // PTC2EnabledBox: takes or gives back the modem's GPS input.
    void Ptc2EnabledClick();
    // The lines the modem's GPS input queued, dispatched; true when any came.
    bool ReadModemGps();
    // SimulateBox: asks for a capture file to replay (Cancel or an unreadable file unchecks it).
    void SimulateBoxClick();
    // One tick of the replay; true when a line was played.
    bool SimulationStep();
    // The file to replay, from the folder; empty on Cancel.
    using TChooseSimulationFile = std::function<QByteArray(QWidget* owner, const QByteArray& folder)>;
    static TChooseSimulationFile& ChooseSimulationFileHook();
    // CaptureBox: asks for the capture file when checked (Cancel unchecks it); unchecking stops.
    void CaptureBoxClick();
    // The capture file of a proposed name: ".txt" unless it ends in ".txt" or ".log"; empty on Cancel.
    using TChooseCaptureFile = std::function<QByteArray(QWidget* owner, const QByteArray& proposed)>;
    static TChooseCaptureFile& ChooseCaptureFileHook();
    QByteArray CaptureFile;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void InputMagVarChange();
    void OpenPortSettings();
    void OpenBroadcastSettings();
    void ShowPortChoice();
    std::unique_ptr<TSubTimer> timer_;
    bool placed_ = false;
    bool closed_ = false;  // stopped and saved; a later close (before the deferred free) does nothing
    int quickUpdating_ = 0;
    int trackUpdating_ = 0;
    TDateTime lastTestAverage_ = 0;
    TDateTime tickTime_ = 0;
};

extern QPointer<TDataInputForm> DataInputForm;
