#pragma once
// TFaxModeForm, "Fax Settings": the fax window's modal settings dialog (lines per minute, index of
// cooperation, threshold, B/W or greyscale saving, the phasing options, fax through host mode and
// the largest picture height). It reads the window and its line decoder when shown and writes them
// back on OK. Main thread only.

#include "Form2.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class TFaxForm;

class TFaxModeForm : public TForm2
{
    Q_OBJECT

public:
    explicit TFaxModeForm(TFaxForm* fax);
    ~TFaxModeForm() override;

    QButtonGroup* LPMgroup = nullptr;  // ids 120, 90, 60, 0
    QButtonGroup* IOCgroup = nullptr;  // ids 576, 288, 0
    QSlider* ThreshBar = nullptr;
    QLabel* ThreshLabel = nullptr;
    QRadioButton* BWRadio = nullptr;
    QRadioButton* GrayRadio = nullptr;
    QCheckBox* PhaseRequiredBox = nullptr;
    QCheckBox* ShowPhaseBox = nullptr;
    QCheckBox* HostmodeBox = nullptr;
    QLineEdit* FaxLinesBox = nullptr;
    QPushButton* OKbutton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Fills the controls from the window and its decoder.
    void LoadValues();
    // OK: the values into the window and its decoder.
    void ApplyValues();

private:
    TFaxForm* fax_;
};

extern TFaxModeForm* FaxModeForm;
