#pragma once
// The viewer's small windows: the position window ("Position"), the options window ("Options")
// and the About box. Each is modal and works on the viewer's start-up values (TViewerStart).
// Main thread only.

#include "Form2.h"
#include "PositionEntry.h"

#include <QByteArray>
#include <QImage>
#include <QList>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TViewerStart;

namespace tovimar {

class TPositionForm : public TForm2
{
    Q_OBJECT

public:
    // stationSettingsExist: the station's "Brevant.ini" lies in the per-user data folder.
    TPositionForm(TViewerStart& start, bool stationSettingsExist, QWidget* owner);

    QCheckBox* BrevantCheckbox = nullptr;
    QLineEdit* LatitudeBox = nullptr;
    QLineEdit* LongitudeBox = nullptr;
    QLineEdit* DateTimeBox = nullptr;
    QPushButton* NowButton = nullptr;
    QLineEdit* CourseBox = nullptr;
    QLineEdit* SpeedBox = nullptr;
    QCheckBox* ShowWeatherCheckbox = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void FormShow();
    void BrevantCheckboxClick();
    void NowButtonClick();
    void OKButtonClick();
    TPositionTexts Texts() const;

private:
    TViewerStart& start_;
    bool loading_ = false;
};

class TOptionsForm : public TForm2
{
    Q_OBJECT

public:
    // landColourChanged: the map is redrawn with the new colour.
    TOptionsForm(TViewerStart& start, std::function<void()> landColourChanged, QWidget* owner);

    QCheckBox* CompressBox = nullptr;
    QLineEdit* ColorBox = nullptr;
    QPushButton* ColorSetButton = nullptr;
    QCheckBox* AutosizeBox = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void FormShow();
    void ColorBoxChange();
    void ColorSetButtonClick();
    void OKButtonClick();
    void CancelButtonClick();

private:
    TViewerStart& start_;
    std::function<void()> landColourChanged_;
    quint32 remembered_ = 0;
};

// "One-line Spectrum": a tool window with one image pane that nothing draws into yet; it frees
// itself when closed.
class TSpectrumForm : public TForm2
{
    Q_OBJECT

public:
    explicit TSpectrumForm(QWidget* owner);
    QLabel* Image1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

class TAboutBox : public TForm2
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* owner);
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QPushButton* OKButton = nullptr;
};

} // namespace tovimar

class QSlider;

namespace tovimar {

// "Grey Scale": the histogram of the picture shown with the black and white levels (kept by the
// main window for this tool only). Modeless, on top; Escape closes.
class TBrightToolForm : public TForm2
{
    Q_OBJECT

public:
    TBrightToolForm(const QImage& picture, double& blackLevel, double& whiteLevel, QWidget* owner);

    QLabel* Image1 = nullptr;
    QSlider* MinBar = nullptr;
    QSlider* MaxBar = nullptr;
    QCheckBox* FalseColorBox = nullptr;
    // Runs when the window has closed (the menu item loses its tick).
    std::function<void()> Closed;

    void FormShow();
    void MinBarChange();
    void MaxBarChange();
    // The histogram drawn at the label's size.
    QImage DrawHistogram(const QSize& size) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Redraw();

    QList<qint64> histogram_;
    double& black_;
    double& white_;
};

} // namespace tovimar
