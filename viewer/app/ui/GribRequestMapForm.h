#pragma once
// TGribRequestMapForm ("Grib Request"): the viewer's request map, the station's request window
// (GribRequestForm.h) driven by the viewer's rules (ViewerRequestMap.h). Its buttons open the
// viewer's request dialogs, which build and send the request: "Next" opens the GRIB (or spot)
// dialog, "Request" (or Enter) sends at once with the model's stored values. The catalog window
// embeds it in its GRIB panel and hands it its keys. Main thread only.

#include "GribRequestForm.h"

class QPushButton;
class TIniFile2;
class TViewerRequestMap;

namespace tovimar {

class TGribRequestMapForm : public TGribRequestForm
{
    Q_OBJECT

public:
    // ini: the viewer's settings file (section "Loggrove"); onlineState: TOnlineState; the own
    // position (NoValue while unknown).
    TGribRequestMapForm(QWidget* owner, TIniFile2* ini, int onlineState, double ownLatitude, double ownLongitude);
    ~TGribRequestMapForm() override;

    QPushButton* RequestButton = nullptr;

    TViewerRequestMap& MapRules();
    // ParamButton (fromParamButton) or RequestButton and Enter: opens or closes the dialog of the
    // mode; a dialog made by RequestButton stays hidden and sends at once.
    void ParamButtonClick(bool fromParamButton);
    // The main window's change message: the open dialog's values are copied into the map.
    void TakeDialogValues();
    void SetOnlineState(int onlineState);

    bool FormKeyDown(QKeyEvent* event) override;
    bool FormKeyUp(QKeyEvent* event) override;
    bool FormKeyPress(QKeyEvent* event) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void OwnPosition(double& latitude, double& longitude, int& halfSize) const override;

private:
    // Without "world8.bmp": the world drawn from the viewer's coastline shapefiles.
    static QImage CoastlineWorldBitmap();
    bool DialogVisible() const;
    void CloseDialogs();

    TIniFile2* ini_;
    int onlineState_;
    double ownLatitude_;
    double ownLongitude_;
    bool gribSelectWasDown_ = true;
    bool closed_ = false;
};

// The request map while it exists.
extern TGribRequestMapForm* GribRequestMapForm;

} // namespace tovimar
