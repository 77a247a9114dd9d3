#pragma once
// TRadioTestForm, "Frequency Control": drives the terminal's transceiver by hand, thin. Commands,
// stepping, memory entries and groups are the rules of FrequencyControlRules.h; every change
// queues a frequency command on the radio thread (not owned). Groups live in UserIni.
// Main thread only.

#include "FrequencyControlRules.h"
#include "Form2.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class TRadioControlThread;

class TRadioTestForm : public TForm2
{
    Q_OBJECT

public:
    TRadioTestForm(QWidget* owner, TRadioControlThread* radioThread);
    ~TRadioTestForm() override;

    QComboBox* GroupBox = nullptr;
    QListWidget* ListBox = nullptr;
    QLineEdit* RxBox = nullptr;
    QLineEdit* TxBox = nullptr;
    QLineEdit* VFObox = nullptr;
    QLineEdit* OffsetBox = nullptr;
    QCheckBox* DuplexBox = nullptr;
    QCheckBox* TrackBox = nullptr;
    // Up and down arrows beside the receive and transmit boxes.
    QWidget* RxUpDown = nullptr;
    QWidget* TxUpDown = nullptr;
    QToolButton* RxUpButton = nullptr;
    QToolButton* RxDownButton = nullptr;
    QToolButton* TxUpButton = nullptr;
    QToolButton* TxDownButton = nullptr;
    QRadioButton* StepButtons[5] = {};  // 1 Hz, 10 Hz, 100 Hz, 1 kHz, 10 kHz
    QRadioButton* NarrowBtn = nullptr;
    QRadioButton* NormalBtn = nullptr;
    QRadioButton* WideBtn = nullptr;
    QRadioButton* USBBtn = nullptr;
    QRadioButton* LSBBtn = nullptr;
    QRadioButton* FSKBtn = nullptr;
    QRadioButton* CWBtn = nullptr;
    QRadioButton* AFSKBtn = nullptr;
    QRadioButton* AMbtn = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* OscillateButton = nullptr;
    QPushButton* TuneButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* CloseButton = nullptr;

    TFrequencyBoxes Boxes() const;
    // Queues the command for the boxes; false when nothing was sent.
    bool Apply();
    // Steps the receive (rx true) or transmit box; with Track also the other one; then applies once.
    void Step(bool rx, bool up);
    void SelectEntry(const QByteArray& entry);
    void SaveButtonClick();
    void DeleteButtonClick();
    void GroupChange();
    void OscillateButtonClick();
    bool Oscillating() const;
    // Each opening: the buttons the radio type offers, the default mode, the groups from the
    // settings with the last group's last entry, and the offset.
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double StepKHz() const;
    void SetMode(TControlMode mode);
    void OscillateStep();
    void LoadGroup(const QByteArray& group);

    TRadioControlThread* radioThread_;
    QTimer* oscillation_ = nullptr;
    QByteArray shownGroup_;
    bool modified_ = false;
    bool changing_ = false;
    int modeAtShow_ = -1;
};
