#pragma once
// TGribRequestForm: the GRIB request window, a world map on which the operator drags out an area
// or places a spot, picks the model and opens the parameter dialog that sends the request. The
// rules live in TGribRequestWindow; this window draws the map (WorldMapDraw) and forwards its
// events. The catalog browser embeds it and passes its own keys on (FormKeyDown, FormKeyUp,
// FormKeyPress). Main thread only.

#include "Form2.h"
#include "GribRequestWindow.h"

#include <QImage>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QScrollBar;
class QToolButton;
class TGribMapImage;
class TGribParamForm;
class TSpotParamForm;

class TGribRequestForm : public TForm2
{
    Q_OBJECT

public:
    explicit TGribRequestForm(QWidget* owner);
    ~TGribRequestForm() override;

    TGribRequestWindow& Rules() { return rules_; }
    // The picture the map shows now (map, selection and spot).
    const QImage& DisplayImage() const { return display_; }
    TGribParamForm* GribParamForm() const { return gribParams_; }
    TSpotParamForm* SpotParamForm() const { return spotParams_; }

    void RedrawImage();
    // Keys from this window or the catalog browser; true when consumed.
    bool FormKeyDown(QKeyEvent* event);
    bool FormKeyUp(QKeyEvent* event);
    bool FormKeyPress(QKeyEvent* event);

    QComboBox* GribModelBox = nullptr;
    QToolButton* ParamButton = nullptr;
    QLabel* ParamLabel = nullptr;
    QCheckBox* TargetSizeCheck = nullptr;
    QLineEdit* TargetSizeBox = nullptr;
    QToolButton* GribSelectButton = nullptr;
    QToolButton* Panbutton = nullptr;
    QToolButton* SpotButton = nullptr;
    QToolButton* ZoomInButton = nullptr;
    QToolButton* ZoomOutButton = nullptr;
    QWidget* MainImage = nullptr;  // the map picture
    QScrollBar* HScrollBar = nullptr;
    QScrollBar* VScrollBar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    friend class TGribMapImage;
    void Compose();
    void UpdateScrollBars();
    void SetMapCursor(TMapCursor cursor);
    void OpenGribDialog();
    void OpenSpotDialog();

    TGribRequestWindow rules_;
    QImage world_;
    QImage base_;
    QImage display_;
    QPointer<TGribParamForm> gribParams_;
    QPointer<TSpotParamForm> spotParams_;
    bool redrawing_ = false;
    bool shown_ = false;
};

// The one request window (set while it exists).
extern TGribRequestForm* GribRequestForm;
