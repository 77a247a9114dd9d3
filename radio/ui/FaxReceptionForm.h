#pragma once
// TFaxForm, "Brevant Fax": the weather-fax reception window, thin. It owns the line decoder, the
// picture and the tick rules (TFaxReception); its 50 ms tick feeds the decoder from the driver it
// is given, paints the picture and shows the state. Taking the modem from the decoder list and
// tuning the radio are the caller's; the driver is not owned. Main thread only.

#include "FaxDecoder.h"
#include "FaxPicture.h"
#include "FaxReception.h"
#include "Form2.h"

#include <QImage>

class QComboBox;
class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class TDecoder;

class TFaxForm : public TForm2
{
    Q_OBJECT

public:
    TFaxForm(QWidget* owner, TDecoder* driver);
    ~TFaxForm() override;

    QToolButton* FaxButton = nullptr;
    QToolButton* StartFaxButton = nullptr;
    QToolButton* StopFaxButton = nullptr;
    QToolButton* GrayFaxButton = nullptr;
    QToolButton* AutoAlignButton = nullptr;
    QComboBox* LPMBox = nullptr;
    QComboBox* IOCBox = nullptr;
    QLabel* PictureLabel = nullptr;
    QLabel* StatsValues = nullptr;
    QLabel* Panels[3] = {nullptr, nullptr, nullptr};

    TFaxControl& FaxControl() { return fax_; }
    TFaxPicture& Picture() { return picture_; }
    TFaxReception& Reception() { return reception_; }

    // Fax mode on (true) or off; false when the modem refused the mode.
    bool SetFaxMode(bool on);
    bool FaxModeOn() const { return faxMode_; }
    // One 50 ms tick.
    void Tick();
    // The picture as shown (the painted rows through the palette).
    QImage PictureImage() const;
    void UpdateButtons();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowPicture();

    TDecoder* driver_;
    TFaxControl fax_;
    TFaxPicture picture_;
    TFaxReception reception_;
    QScrollArea* scroll_ = nullptr;
    QTimer* timer_ = nullptr;
    bool faxMode_ = false;
    bool pictureDirty_ = false;
};
