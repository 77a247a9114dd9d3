#pragma once
// The viewer's small windows: the position window ("Position"), the options window ("Options")
// and the About box. Each is modal and works on the viewer's start-up values (TViewerStart).
// Main thread only.

#include "Form2.h"
#include "PositionEntry.h"

#include <QByteArray>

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
