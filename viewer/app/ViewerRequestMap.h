#pragma once
// The rules of the viewer's request map: the station's request window rules (GribRequestWindow.h)
// with the viewer's differences: its own settings file, the viewer's model box, per-model records
// shared with the viewer's request dialogs ("Global Grib Parameters" for the global models), an
// area written back only after it was dragged, longitudes folded one bound at a time, zooming in
// without centring on the area, the viewer's size estimate, and a dragged area handed to the
// open GRIB request dialog. Main thread only.

#include "GribRequestWindow.h"

#include <functional>

class TViewerRequestMap : public TGribRequestWindow
{
public:
    explicit TViewerRequestMap(TIniFile2* settings);

    // Set by each step of dragging the area; cleared when the model's settings are loaded or saved.
    bool AreaChanged = false;
    // The open GRIB request dialog takes the dragged area (north, south, west, east); empty
    // while none is open.
    std::function<void(float, float, float, float)> SetDialogArea;

    void Close() override;
    void SaveWindowSettings() override;
    void SaveModelSettings() override;
    void LoadModelSettings() override;
    QByteArrayList ModelNames() const override;
    void ZoomIn() override;
    qint64 EstimateGribSize() const override;
    TGribRequestState OverlayState() const override;

protected:
    void FitAreaToView() override;
    void AreaDragged() override;
};
