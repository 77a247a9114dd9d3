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

#include <memory>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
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
    // rules: the request rules the window drives (null: the station's); worldFiles: where
    // "world8.bmp" is looked for (empty: WorldBitmapCandidates).
    explicit TGribRequestForm(QWidget* owner, std::unique_ptr<TGribRequestWindow> rules = nullptr,
                              const QByteArrayList& worldFiles = QByteArrayList());
    ~TGribRequestForm() override;

    TGribRequestWindow& Rules() { return *rules_; }
    // The picture the map shows now (map, selection and spot).
    const QImage& DisplayImage() const { return display_; }
    TGribParamForm* GribParamForm() const;
    TSpotParamForm* SpotParamForm() const;

    void RedrawImage();
    // Keys from this window or the catalog browser; true when consumed.
    virtual bool FormKeyDown(QKeyEvent* event);
    virtual bool FormKeyUp(QKeyEvent* event);
    virtual bool FormKeyPress(QKeyEvent* event);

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

    // The own position marked on the map (NoValue while unknown) and the marker's half-size in
    // pixels (0: the station's).
    virtual void OwnPosition(double& latitude, double& longitude, int& halfSize) const;
    void Compose();
    void UpdateScrollBars();
    void SetMapCursor(TMapCursor cursor);

    std::unique_ptr<TGribRequestWindow> rules_;
    // Two copies of the world side by side (null: a blank map).
    QImage world_;
    // The bar under the map: model box, ParamButton, ParamLabel and the target size.
    QHBoxLayout* ModelBar = nullptr;
    bool redrawing_ = false;
    bool shown_ = false;

private:
    friend class TGribMapImage;
    void OpenGribDialog();
    void OpenSpotDialog();

    QImage base_;
    QImage display_;
    QPointer<TGribParamForm> gribParams_;
    QPointer<TSpotParamForm> spotParams_;
};

// The one request window (set while it exists).
extern TGribRequestForm* GribRequestForm;
