#pragma once
// TDataInputForm: the data input window's boxes, input switches, log panel and magnetic variation,
// and its link with the position window. The rules live in DataInputRules.h and MagVar.h.
// Main thread only; at most one instance (DataInputForm).

#include "DataInputRules.h"
#include "Form2.h"

#include <QPointer>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TSubTimer;

class TDataInputForm : public TForm2
{
    Q_OBJECT

public:
    explicit TDataInputForm(QWidget* owner);
    ~TDataInputForm() override;

    QCheckBox *NMEAenabledBox, *PTC2EnabledBox, *RaytechEnabledBox, *DfWEnabledBox;
    QCheckBox *ShowLogBox, *FreezeBox, *SimulateBox, *ShowHintBox;
    QLabel *NMEAlabel, *PTC2Label, *RaytechLabel;
    QLineEdit *InputLatitude, *InputLongitude, *InputDateTime, *InputCourse, *InputSpeed, *InputWindDir,
        *InputWindSpeed, *InputMagVar;
    QLineEdit *AvgCourse, *AvgSpeed, *AvgWindDir, *AvgWindSpeed;
    QPlainTextEdit* LogMemo;
    QPushButton* CloseButton;

    bool Closing = false;
    bool Unchecking = false;
    // The stored position (degrees, NoValue when unknown) and the variation in force (East positive).
    double Latitude, Longitude, MagneticVariation;
    TDataInputTicker Ticker;
    TLogHold LogHold;

    bool IsInputActive() const;
    void PushToPositionWindow();
    void SyncPositionWindow();
    void MakeInputsEditable();
    void UpdateLabels();
    // The variation for the stored position into InputMagVar (or the hint asking for it).
    void ComputeMagVar();
    // A line handed on by the reader: to the log panel (or held while frozen).
    void LogLine(const QByteArray& line);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Tick();
    void InputMagVarChange();
    std::unique_ptr<TSubTimer> timer_;
    TDateTime tickTime_ = 0;
};

extern QPointer<TDataInputForm> DataInputForm;
