#pragma once
// The viewer's request dialogs: TGribRequestParamForm ("Grib Request", an area forecast) and
// TSpotRequestParamForm ("Spot-Forecast Parameters", a forecast at one position). Each holds the
// request in its boxes, keeps one record per model in [Loggrove] of the viewer's settings, tells
// the main window when what the request map shows changed (the change message) and asks it to
// send (the send message); the main window closes it once the request went. One of each at a time;
// each frees itself when closed. Main thread only.

#include "Form2.h"

#include <QByteArray>
#include <QByteArrayList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;
class TIniFile2;

namespace tovimar {

class TGribRequestParamForm : public TForm2
{
    Q_OBJECT

public:
    // area: north, south, west, east; ini may be null (nothing read or written). Without show the
    // dialog stays hidden and sends at once with the model's stored values.
    TGribRequestParamForm(QWidget* owner, bool show, float north, float south, float west, float east,
                          const QByteArray& model, TIniFile2* ini, int onlineState);
    ~TGribRequestParamForm() override;

    QComboBox* GribModelBox = nullptr;
    QLabel* ModelHintLabel = nullptr;
    QLineEdit* Lat0Box = nullptr;  // north
    QLineEdit* Lat1Box = nullptr;  // south
    QLineEdit* Lon0Box = nullptr;  // west
    QLineEdit* Lon1Box = nullptr;  // east
    QLineEdit* dLatBox = nullptr;
    QLineEdit* dLonBox = nullptr;
    QToolButton* dLatUp = nullptr;
    QToolButton* dLatDown = nullptr;
    QToolButton* dLonUp = nullptr;
    QToolButton* dLonDown = nullptr;
    QCheckBox* MaxseaBox = nullptr;
    QLineEdit* DurationEdit = nullptr;
    QLineEdit* IntervalEdit = nullptr;
    QToolButton* IntervalUp = nullptr;
    QToolButton* IntervalDown = nullptr;
    QToolButton* DurationUp = nullptr;
    QToolButton* DurationDown = nullptr;
    QListWidget* ValidTimeBox = nullptr;
    QCheckBox* SelectAllbox = nullptr;
    QListWidget* ParameterBox = nullptr;
    QLineEdit* CourseBox = nullptr;
    QLineEdit* SpeedBox = nullptr;
    QLabel* SizeLabel = nullptr;
    QPushButton* RequestButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The four bound boxes as whole-degree texts.
    void SetArea(float north, float south, float west, float east);
    // North, south, west, east (NoValue when unreadable) and the two spacings (0 when unreadable).
    void GetAreaAndSpacing(double& north, double& south, double& west, double& east, double& dLat,
                           double& dLon) const;
    double Speed() const;
    double Course() const;
    QByteArray EffectiveModel() const { return effectiveModel_; }
    QByteArray GetCheckedHours() const;
    QByteArray GetCheckedParameters() const;
    // The viewer GRIB line ("GFS:40N,30N,140W>120W|0.5,0.5|24,48,72|WIND").
    QByteArray BuildRequestLine() const;
    void GribModelBoxChange();
    void BoundBoxChange();
    void dLatBoxChange();
    void IntervalEditChange();
    void SelectAllboxClick();
    void RequestButtonClick();
    // The up-down buttons.
    void dLatUpDownClick(bool up);
    void dLonUpDownClick(bool up);
    void IntervalUpDownClick(bool up);
    void DurationUpDownClick(bool up);
    void StoreModelRecord();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadModelRecord();
    void SnapSpacing();
    void UpdateSizeLabel();
    void PostChange();
    void PostChangeWhenMoving();
    QByteArray AreaText() const;

    TIniFile2* ini_;
    QByteArray model_;
    QByteArray effectiveModel_;
    QByteArray areaText_;
    bool updating_ = false;
    bool closed_ = false;
};

class TSpotRequestParamForm : public TForm2
{
    Q_OBJECT

public:
    TSpotRequestParamForm(QWidget* owner, double latitude, double longitude, const QByteArray& model,
                          TIniFile2* ini, int onlineState);
    ~TSpotRequestParamForm() override;

    QComboBox* GribModelBox = nullptr;
    QLabel* ModelHintLabel = nullptr;
    QLineEdit* LatBox = nullptr;
    QLineEdit* LonBox = nullptr;
    QLineEdit* DurationEdit = nullptr;
    QLineEdit* IntervalEdit = nullptr;
    QToolButton* IntervalUp = nullptr;
    QToolButton* IntervalDown = nullptr;
    QToolButton* DurationUp = nullptr;
    QToolButton* DurationDown = nullptr;
    QListWidget* ParameterBox = nullptr;
    QLineEdit* CourseBox = nullptr;
    QLineEdit* SpeedBox = nullptr;
    QPushButton* SendButton = nullptr;
    QPushButton* CloseButton = nullptr;

    QByteArray EffectiveModel() const { return effectiveModel_; }
    QByteArray GetCheckedParameters() const;
    // The position of the boxes (NoValue when unreadable).
    void GetPosition(double& latitude, double& longitude) const;
    double Speed() const;
    double Course() const;
    // The viewer spot line; empty when the position cannot be read.
    QByteArray BuildSpotLine() const;
    void GribModelBoxChange();
    void SendButtonClick();
    void IntervalUpDownClick(bool up);
    void DurationUpDownClick(bool up);
    void StoreModelRecord();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadModelRecord();
    void PostChange();

    TIniFile2* ini_;
    QByteArray model_;
    QByteArray effectiveModel_;
    bool updating_ = false;
    bool closed_ = false;
};

// The open dialogs (null when none).
extern TGribRequestParamForm* GribRequestParamForm;
extern TSpotRequestParamForm* SpotRequestParamForm;

} // namespace tovimar
