#pragma once
// The rules of the GRIB request window: the request state the parameter dialogs edit, the pointer
// modes (area selection with snapping, panning, spot placing), the status line, the size estimate
// and the target-size adjustment, the per-model and window settings in [Loggrove], and sending a
// request line. The window (ui/GribRequestForm) draws and forwards its events here; what it must
// do in return comes back through TGribRequestHooks. Main thread only.

#include "GribModels.h"
#include "GribRequest.h"
#include "WorldMap.h"

#include <QByteArray>

#include <functional>

class TIniFile2;
class TGribParams;
class TSpotParams;


// Cursors the window asks for.
enum class TMapCursor { Default, OpenHand, ClosedHand, Spot, SizeWE, SizeNS, SizeAll };
// The exclusive tool buttons.
enum class TMapTool { Select, Pan, Spot };
// What a drag in selection mode changes.
enum class TAreaDrag { None, Move, WestEdge, EastEdge, NorthEdge, SouthEdge, NewArea };
// What the pointer does now.
enum class TPointerMode { Select, Pan, Spot };

// What the window does for the rules. Empty members do nothing.
struct TGribRequestHooks {
    std::function<void()> RedrawImage;
    // Put the overlay on (true) or take it off (false) the image.
    std::function<void(bool)> DrawSelection;
    std::function<void(bool)> DrawSpot;
    std::function<void(TMapCursor)> SetCursor;
    std::function<void(const QByteArray&)> SetParamLabel;
    // After the view's source rectangle changed (scroll bars).
    std::function<void()> ViewMoved;
    // Opens or closes the dialogs (ParamButton, mode changes).
    std::function<void()> OpenGribDialog;
    std::function<void()> CloseGribDialog;
    std::function<void()> OpenSpotDialog;
    std::function<void()> CloseSpotDialog;
};

// Hands a request line to the service's waiting request message; true when filed.
using TGribRequestPoster = std::function<bool(const QByteArray& line)>;
// The catalog browser installs its own; empty restores the default, which files the line as a
// one-time request ("send " + line) in the waiting Loggrove request message.
void SetGribRequestPoster(TGribRequestPoster poster);
bool PostGribRequestLine(const QByteArray& line);

// Bytes of the GRIB file the request would give (0 for spacings of 0.01 or less).
qint64 EstimateGribSize(const TGribRequestState& state);
// The key model of the per-model settings: "GFS" for GFS, WW3 and Nogaps.
QByteArray ModelSettingsKey(const QByteArray& model);
// A model step snapped to 1/600 degree (0.1 or less) or 1/120 degree.
double SnapModelStep(double step);

class TGribRequestWindow
{
public:
    explicit TGribRequestWindow(TIniFile2* settings = nullptr);  // null: UserIni
    virtual ~TGribRequestWindow();
    TGribRequestWindow(const TGribRequestWindow&) = delete;
    TGribRequestWindow& operator=(const TGribRequestWindow&) = delete;

    TGribRequestState State;
    TWorldMapView View;
    TGribRequestHooks Hooks;
    TMapTool Tool = TMapTool::Select;
    bool SelectionShown = false;
    bool SpotShown = false;
    bool SpaceHeld = false;
    bool AltHeld = false;
    bool TargetSizeEnabled = false;
    QByteArray TargetSizeText = QByteArrayLiteral("10");
    // The open dialogs (set by the window while they exist).
    TGribParams* GribParams = nullptr;
    TSpotParams* SpotParams = nullptr;

    // Pointer state.
    bool ButtonDown = false;
    bool Selecting = false;
    bool Placing = false;
    bool Panning = false;
    TAreaDrag Drag = TAreaDrag::None;
    int PointerX = 0;
    int PointerY = 0;
    double PointerLat = 0;
    double PointerLon = 0;

    // Settings.
    void Show();           // FormShow: reads [Loggrove]
    virtual void Close();  // FormClose: SaveWindowSettings and the target size
    virtual void SaveWindowSettings();
    virtual void SaveModelSettings();
    virtual void LoadModelSettings();
    // The models of the model box, in its order.
    virtual QByteArrayList ModelNames() const;

    TPointerMode PointerMode() const;

    // Pointer events in image pixels.
    void MouseDown(int x, int y);
    void MouseMove(int x, int y);
    void MouseUp();
    // Keys: arrows (dx, dy), space, Alt, and the zoom characters.
    void ArrowKey(int dx, int dy);
    void SpaceDown();
    void SpaceUp();
    void AltDown();
    void AltUp();
    // "+", "=", "-", "_": true when the key was one of them.
    bool ZoomKey(char key);

    // Buttons and boxes.
    void SelectTool(TMapTool tool);  // GribSelectButton, Panbutton, SpotButton
    void ModelChanged(const QByteArray& model);
    void ParamButtonClick();
    virtual void ZoomIn();
    void ZoomOut();
    void TargetSizeChanged();
    // The view's image was resized (FormResize): FixSourceRect; the window then sets its scroll bars.
    void Resize(int width, int height);
    void HorizontalScroll(int position);
    void VerticalScroll(int position);

    // Overlays.
    void ShowSelection();
    void EraseSelection();
    void ShowSpot();
    void EraseSpot();

    void UpdateParamLabel();
    QByteArray ParamLabelText() const;
    // "Approx size: nKB" text of the estimate.
    QByteArray SizeText() const;
    virtual qint64 EstimateGribSize() const { return ::EstimateGribSize(State); }
    // The state the selection overlay is drawn from.
    virtual TGribRequestState OverlayState() const { return State; }
    // True when it changed the spacing.
    bool AdjustToTargetSize();

    bool SendGribRequest();
    bool SendSpotRequest();

    void RedrawImage();

protected:
    // Moves the area onto the visible copy of the map before it is shown.
    virtual void FitAreaToView();
    // One step of dragging the area ended: the dialog's bounds and the target size follow.
    virtual void AreaDragged();
    TIniFile2* Ini() const;

private:
    void ComputeTolerances(double& latTolerance, double& lonTolerance) const;
    double FoldLongitude(double lon) const;
    bool AreaContains(double lon, double lat) const;

    TIniFile2* settings_ = nullptr;
    bool modelSelected_ = false;
    int downX_ = 0;
    int downY_ = 0;
    double downLat_ = 0;
    double downLon_ = 0;
    TRequestArea areaAtDown_;
    TMapRect sourceAtDown_;
};
