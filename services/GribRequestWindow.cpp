/*
 * Runs the map window on which a request area or a spot is picked, reaching the screen, cursors
 * and dialogs only through Hooks. Pointer and key handlers change State and View, then refresh the
 * overlay, the label and the open parameter dialog. Settings are stored per model and mode: they
 * are saved before a switch and loaded after it, and which overlay is shown decides what is saved,
 * so the order of save, erase and load matters. Show restores a session and Close writes it back.
 * Requests are built from State and go out through a replaceable poster.
 */
#include "GribRequestWindow.h"

#include "CatalogRequests.h"
#include "DebugLog.h"
#include "GribModels.h"
#include "GribParams.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "Position.h"
#include "SettingsStores.h"
#include "SpotParams.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

TGribRequestPoster& Poster()
{
    // A function-local static is built on first use, so a poster can be set from another file's
    // static initialisation. While it is empty, the default poster is used.
    static TGribRequestPoster poster;
    return poster;
}

bool DefaultPoster(const QByteArray& line)
{
    const TCatalogAddress address = CatalogRequestAddressFor(QByteArrayLiteral("Loggrove"), QByteArray());
    return AddRequestX(address.To, address.Subject, QByteArray(), "send " + line, QByteArray(), true);
}

void Call(const std::function<void()>& f)
{
    // Hooks are optional; an unset one is skipped, since calling an empty std::function would
    // throw.
    if (f)
        f();
}

QByteArray LatDM(double latitude)
{
    return FormatLatitudeDM(0, true, DegreeSign, latitude);
}

QByteArray LonDM(double longitude)
{
    return FormatLongitudeDM(0, true, DegreeSign, longitude);
}

QByteArray GribRequestWindowCourseText(double course)
{
    return FloatToZeroPaddedWidth(3, 0, course);
}

QByteArray GribRequestWindowSpeedText(double speed)
{
    // Values narrower than five characters are padded with blanks, which are trimmed so that the
    // stored text and the label stay compact.
    return FloatToFixedWidth(5, 1, speed).trimmed();
}

double NumberOrZero(const QByteArray& text)
{
    // Missing and unreadable fields both become 0, which LoadModelSettings relies on when a stored
    // text is short.
    return StrToFloatDefault(text.trimmed(), false, 0);
}

// The bits a grid point and the records of one parameter in the size estimate.
void ParameterSize(const QByteArray& name, int& records, int& bits)
{
    struct Row {
        const char* names;
        int records;
        int bits;
    };
    // The names in a row are a comma list that shares one estimate. WIND, for example, counts as
    // two records and 20 bits a grid point.
    static const Row rows[] = {
        {"WIND", 2, 20},           {"PRMSL,Press,SfcPress", 1, 10}, {"HGT,HGT500", 1, 14},
        {"TMP", 1, 11},            {"RAIN,PRATE,APCP", 1, 8},       {"CUR", 1, 18},
        {"UOGRD,VOGRD", 1, 10},    {"WTMP,DSL_M", 1, 12},
    };
    for (const Row& row : rows) {
        if (IsInList(name, QByteArray(row.names), ',')) {
            records = row.records;
            bits = row.bits;
            return;
        }
    }
    // A parameter outside the table counts as one record of 10 bits a point, so it still adds to
    // the estimate.
    records = 1;
    bits = 10;
}

// A snapping step that is usable: the model's, else the spacing, else one degree.
double UsableStep(double step, double spacing)
{
    // The result is a divisor in the snapping, so it must be positive and finite. The spacing's
    // sign is dropped because a negative one only marks the Maxsea option.
    if (step > 0 && std::isfinite(step))
        return step;
    spacing = std::abs(spacing);
    return spacing > 0 && std::isfinite(spacing) ? spacing : 1;
}

}  // namespace

void SetGribRequestPoster(TGribRequestPoster poster)
{
    // Setting an empty function brings the default poster back, as PostGribRequestLine tests for
    // one on each call.
    Poster() = std::move(poster);
}

bool PostGribRequestLine(const QByteArray& line)
{
    if (Poster())
        return Poster()(line);
    return DefaultPoster(line);
}

// Grid points times bits times hours, in bytes, plus 80 bytes for each record and hour. For 40N to
// 30N, 20 degrees wide, at 0.5 degrees: 21 x 41 = 861 points; WIND,PRMSL has 30 bits and 3
// records; three hours give 9686 + 720 = 10406 bytes.
qint64 EstimateGribSize(const TGribRequestState& state)
{
    const TRequestArea& a = state.RequestArea;
    const double dlat = std::abs(a.DLat);
    const double dlon = std::abs(a.DLon);
    // Written as negated tests so that NaN is refused along with tiny spacings, which would blow
    // up the divisions below.
    if (!(dlat > 0.01) || !(dlon > 0.01))
        return 0;
    // West above East means the area crosses the point where longitudes start again: 350 to 10
    // spans 20 degrees.
    double span = a.East - a.West;
    if (span < 0)
        span += 360;
    const double points = double(RoundHalfEven(((a.North - a.South) / dlat + 1) * (span / dlon + 1)));
    // Counts commas, so the list must be the expanded one; a range such as "3..12" would count as
    // a single hour. An empty list counts as one hour.
    const qint64 hours = state.ValidTimes.count(',') + 1;
    double bits = 0;
    double records = 0;
    for (const QByteArray& item : state.Parameters.split(',')) {
        int r = 1;
        int b = 10;
        ParameterSize(item.trimmed(), r, b);
        records += r;
        bits += b;
    }
    const double size = std::floor(points * bits * double(hours) / 8) + records * double(hours) * 80;
    // The upper limit keeps the cast to qint64 in range; a negative result, as a reversed area can
    // give, also reads as no estimate.
    if (!std::isfinite(size) || size < 0 || size > 9e15)
        return 0;
    return qint64(size);
}

QByteArray ModelSettingsKey(const QByteArray& model)
{
    // These three models share one stored entry, so switching between them keeps the same area and
    // parameters, and saving one overwrites the others' entry.
    return IsInList(model, QByteArrayLiteral("GFS,WW3,Nogaps"), ',') ? QByteArrayLiteral("GFS") : model;
}

double SnapModelStep(double step)
{
    // Steps up to 0.1 snap to 1/600 degree, larger ones to 1/120, which turns rounded decimals
    // back into exact fractions: 0.333 x 120 rounds to 40, giving 1/3, and 0.0833 x 600 rounds to
    // 50, giving 1/12.
    const double unit = step <= 0.1 ? 600 : 120;
    return double(RoundHalfEven(step * unit)) / unit;
}

TGribRequestWindow::TGribRequestWindow(TIniFile2* settings) : settings_(settings) {}

TGribRequestWindow::~TGribRequestWindow() = default;

TIniFile2* TGribRequestWindow::Ini() const
{
    // Looked up on each call, so a UserIni set after construction is still found. The result can
    // be null, and the callers check for it.
    return settings_ ? settings_ : UserIni;
}

TPointerMode TGribRequestWindow::PointerMode() const
{
    // Space pans with any tool, while Alt swaps panning and working: with the Pan tool it allows
    // selecting, with the other tools it pans. As the Spot test comes later, Pan with Alt ends in
    // Select.
    if (SpaceHeld || (Tool == TMapTool::Pan && !AltHeld) || (Tool != TMapTool::Pan && AltHeld))
        return TPointerMode::Pan;
    if (Tool == TMapTool::Spot)
        return TPointerMode::Spot;
    return TPointerMode::Select;
}

// Shifts a longitude by whole turns towards the area, whose edges may lie beyond 360. With an area
// from 350 to 370, longitude 5 becomes 365. One that cannot fit ends up outside, such as 100,
// which goes to 460 and back to 100.
double TGribRequestWindow::FoldLongitude(double lon) const
{
    const TRequestArea& a = State.RequestArea;
    // Infinite values would turn into NaN in the turn count below.
    if (!std::isfinite(lon) || !std::isfinite(a.West) || !std::isfinite(a.East))
        return lon;
    if (lon < a.West)
        lon += 360 * std::ceil((a.West - lon) / 360);
    if (lon > a.East)
        lon -= 360 * std::ceil((lon - a.East) / 360);
    return lon;
}

bool TGribRequestWindow::AreaContains(double lon, double lat) const
{
    const TRequestArea& a = State.RequestArea;
    lon = FoldLongitude(lon);
    return a.West <= lon && lon <= a.East && a.South <= lat && lat <= a.North;
}

// Gives the width in degrees of a four-pixel band at the pointer, so the grab zone follows the
// zoom. Latitude is measured upwards because image y grows downwards, which makes both results
// positive. The pointer's pixel and degree fields must be up to date.
void TGribRequestWindow::ComputeTolerances(double& latTolerance, double& lonTolerance) const
{
    latTolerance = TWorldMapView::WorldYToLat(View.ImageYToWorldY(PointerY - 4)) - PointerLat;
    lonTolerance = TWorldMapView::WorldXToLon(View.ImageXToWorldX(PointerX + 4)) - PointerLon;
}

// Starts a pan, a selection or a spot placement, whichever the tool and held keys call for. The
// press point is kept in pixels and degrees, and later moves are measured from it.
void TGribRequestWindow::MouseDown(int x, int y)
{
    ButtonDown = true;
    PointerX = downX_ = x;
    PointerY = downY_ = y;
    PointerLat = downLat_ = TWorldMapView::WorldYToLat(View.ImageYToWorldY(y));
    PointerLon = downLon_ = TWorldMapView::WorldXToLon(View.ImageXToWorldX(x));
    Selecting = Placing = Panning = false;
    switch (PointerMode()) {
    case TPointerMode::Pan:
        if (Hooks.SetCursor)
            Hooks.SetCursor(TMapCursor::ClosedHand);
        Panning = true;
        // Each pan move starts from this view, not from the last one, so rounding does not add up.
        sourceAtDown_ = View.SourceRect;
        break;
    case TPointerMode::Select: {
        Selecting = true;
        Drag = TAreaDrag::None;
        // A press outside the shown area, or with none shown, leaves Drag at None, and the next
        // moves draw a new rectangle.
        if (SelectionShown && AreaContains(PointerLon, PointerLat)) {
            const TRequestArea& a = State.RequestArea;
            double latTol = 0;
            double lonTol = 0;
            ComputeTolerances(latTol, lonTol);
            const double lon = FoldLongitude(PointerLon);
            const double lat = PointerLat;
            // West and east are tested before north and south, so a press in a corner moves the
            // side edge. The folded longitude is needed here because the pointer may be a turn
            // away from the area's numbers.
            if (lon <= a.West + lonTol)
                Drag = TAreaDrag::WestEdge;
            else if (lon >= a.East - lonTol)
                Drag = TAreaDrag::EastEdge;
            else if (lat >= a.North - latTol)
                Drag = TAreaDrag::NorthEdge;
            else if (lat <= a.South + latTol)
                Drag = TAreaDrag::SouthEdge;
            else
                Drag = TAreaDrag::Move;
        }
        // Moves are computed from this copy, so snapping at one step does not shift the starting
        // point of the next.
        areaAtDown_ = State.RequestArea;
        break;
    }
    case TPointerMode::Spot:
        Placing = true;
        // The spot is erased before its position changes, so a drawing hook that reads State still
        // finds the old place.
        EraseSpot();
        State.SpotLat = PointerLat;
        State.SpotLon = PointerLon;
        ShowSpot();
        break;
    }
}

void TGribRequestWindow::MouseMove(int x, int y)
{
    const auto cursor = [this](TMapCursor c) {
        if (Hooks.SetCursor)
            Hooks.SetCursor(c);
    };
    // Outside the image the pointer fields stay as they were, so an ongoing drag holds its last
    // position and goes on when the pointer returns.
    if (!(x > 0 && x < View.ImageWidth && y > 0 && y < View.ImageHeight)) {
        cursor(TMapCursor::Default);
        return;
    }
    PointerX = x;
    PointerY = y;
    PointerLat = TWorldMapView::WorldYToLat(View.ImageYToWorldY(y));
    PointerLon = TWorldMapView::WorldXToLon(View.ImageXToWorldX(x));
    // The mode is worked out again on each move because Space or Alt can change during a drag; the
    // flags set by MouseDown keep a mode from acting on a press that began in another.
    switch (PointerMode()) {
    case TPointerMode::Pan:
        if (Panning) {
            cursor(TMapCursor::ClosedHand);
            View.PanFrom(sourceAtDown_, downX_, downY_, x, y);
            Call(Hooks.ViewMoved);
            RedrawImage();
        } else {
            cursor(TMapCursor::OpenHand);
        }
        break;
    case TPointerMode::Select: {
        if (ButtonDown && Selecting) {
            EraseSelection();
            const QByteArray& m = State.ModelName;
            TRequestArea& a = State.RequestArea;
            // The snapping step is the spacing, raised to the model's resolution and capped at its
            // snap value. A negative Maxsea spacing loses to the resolution in the max. With
            // spacing 0.5, resolution 0.25 and snap 1 the step is 0.5.
            const double latStep =
                UsableStep(std::min(std::max(a.DLat, GetModelResolutionLat(m)), GetModelSnapLat(m)), a.DLat);
            const double lonStep =
                UsableStep(std::min(std::max(a.DLon, GetModelResolutionLon(m)), GetModelSnapLon(m)), a.DLon);
            const double lat = PointerLat;
            const double lon = PointerLon;
            const auto snap = [](double v, double step) { return step * double(RoundHalfEven(v / step)); };
            const TRequestArea& a0 = areaAtDown_;
            // The area follows only while the pointer is inside it as it now stands; otherwise it
            // keeps its place. Each bound snaps by itself, so bounds that were off the step grid
            // land on it with the first move.
            if (Drag == TAreaDrag::Move && AreaContains(lon, lat)) {
                a.West = snap(a0.West + lon - downLon_, lonStep);
                a.East = snap(a0.East + lon - downLon_, lonStep);
                a.North = snap(a0.North + lat - downLat_, latStep);
                a.South = snap(a0.South + lat - downLat_, latStep);
            } else if (Drag == TAreaDrag::WestEdge || Drag == TAreaDrag::EastEdge) {
                // An edge dragged past the other one: the area lies between them, as drawn
                // (West above East would ask for all the longitudes outside it).
                const bool west = Drag == TAreaDrag::WestEdge;
                // The distance between press point and edge is kept, so the edge does not jump to
                // the pointer. An edge at 10 pressed at 10.2 and dragged to 13.1 gives 12.9, or 13
                // with a step of 0.5.
                const double moved = snap(lon + (west ? a0.West : a0.East) - downLon_, lonStep);
                // The fixed edge also comes from the copy made at the press, so dragging back
                // across it undoes the swap.
                const double other = west ? a0.East : a0.West;
                a.West = std::min(moved, other);
                a.East = std::max(moved, other);
            } else if (Drag == TAreaDrag::NorthEdge || Drag == TAreaDrag::SouthEdge) {
                const bool north = Drag == TAreaDrag::NorthEdge;
                // Works like the side edges: a north edge pulled below the south one becomes the
                // new south bound.
                const double moved = snap(lat + (north ? a0.North : a0.South) - downLat_, latStep);
                const double other = north ? a0.South : a0.North;
                a.North = std::max(moved, other);
                a.South = std::min(moved, other);
            } else if (Drag != TAreaDrag::Move) {
                // A new rectangle grows outwards to whole steps, so it always covers the dragged
                // span: from 10.2 to 14.6 with a step of 1 it runs from 10 to 15. A Move whose
                // pointer has left the area does not come here and keeps the area.
                a.West = lonStep * std::floor(std::min(downLon_, lon) / lonStep);
                a.East = lonStep * std::ceil(std::max(downLon_, lon) / lonStep);
                a.South = latStep * std::floor(std::min(downLat_, lat) / latStep);
                a.North = latStep * std::ceil(std::max(downLat_, lat) / latStep);
            }
            // Runs before the overlay is drawn again, because the target size may change the grid
            // spacing.
            AreaDragged();
            ShowSelection();
        }
        // Needed without a drag too: with no overlay shown, the label gives the pointer's
        // position.
        UpdateParamLabel();
        if (SelectionShown && AreaContains(PointerLon, PointerLat)) {
            const TRequestArea& a = State.RequestArea;
            double latTol = 0;
            double lonTol = 0;
            ComputeTolerances(latTol, lonTol);
            const double lon = FoldLongitude(PointerLon);
            // Uses the same bands and order as MouseDown, so the cursor tells which edge a press
            // would take. Change both together.
            if (lon <= a.West + lonTol || lon >= a.East - lonTol)
                cursor(TMapCursor::SizeWE);
            else if (PointerLat >= a.North - latTol || PointerLat <= a.South + latTol)
                cursor(TMapCursor::SizeNS);
            else
                cursor(TMapCursor::SizeAll);
        } else {
            cursor(TMapCursor::Default);
        }
        break;
    }
    case TPointerMode::Spot:
        if (ButtonDown && Placing) {
            EraseSpot();
            State.SpotLat = PointerLat;
            State.SpotLon = PointerLon;
            ShowSpot();
        }
        UpdateParamLabel();
        cursor(TMapCursor::Spot);
        break;
    }
}

// Passes new bounds to the open dialog and then fits the spacing to the target size. The bounds go
// first, because the fitting can reload the dialog from State. The label is refreshed here only
// for a changed spacing; MouseMove does it in any case.
void TGribRequestWindow::AreaDragged()
{
    const TRequestArea& a = State.RequestArea;
    if (GribParams)
        GribParams->SetBoundsFromMap(a.North, a.South, a.West, a.East);
    if (AdjustToTargetSize())
        UpdateParamLabel();
}

void TGribRequestWindow::FitAreaToView()
{
    View.FitAreaLongitudes(State.RequestArea);
}

QByteArrayList TGribRequestWindow::ModelNames() const
{
    return GribModelBoxNames();
}

// Only ends the action. The area or spot already holds the result of the last move, so there is
// nothing to apply here.
void TGribRequestWindow::MouseUp()
{
    ButtonDown = false;
    if ((SpaceHeld || Tool == TMapTool::Pan) && Hooks.SetCursor)
        Hooks.SetCursor(TMapCursor::OpenHand);
    Drag = TAreaDrag::None;
    Selecting = Placing = Panning = false;
}

void TGribRequestWindow::ArrowKey(int dx, int dy)
{
    View.ScrollByEighth(dx, dy);
    Call(Hooks.ViewMoved);
    RedrawImage();
}

void TGribRequestWindow::SpaceDown()
{
    SpaceHeld = true;
    if (Hooks.SetCursor)
        Hooks.SetCursor(TMapCursor::OpenHand);
    RedrawImage();
}

void TGribRequestWindow::SpaceUp()
{
    SpaceHeld = false;
    // For the other tools this is only a start; the next MouseMove sets the cursor that fits the
    // mode.
    if (Tool != TMapTool::Pan && Hooks.SetCursor)
        Hooks.SetCursor(TMapCursor::Default);
}

void TGribRequestWindow::AltDown()
{
    AltHeld = true;
    // Mirrors PointerMode, where Alt turns the Pan tool into selecting and the other tools into
    // panning.
    if (Hooks.SetCursor)
        Hooks.SetCursor(Tool == TMapTool::Pan ? TMapCursor::Default : TMapCursor::OpenHand);
}

void TGribRequestWindow::AltUp()
{
    AltHeld = false;
}

// Accepts the shifted and unshifted characters that share a key on common layouts, and tells the
// caller whether the key was used.
bool TGribRequestWindow::ZoomKey(char key)
{
    if (key == '+' || key == '=') {
        ZoomIn();
        return true;
    }
    if (key == '-' || key == '_') {
        ZoomOut();
        return true;
    }
    return false;
}

// Switches between area and spot mode; Pan changes only the tool and leaves the mode, overlay and
// dialogs alone. Going from Pan back to the tool of the current mode therefore returns early, and
// the area or spot is not reloaded.
void TGribRequestWindow::SelectTool(TMapTool tool)
{
    Tool = tool;
    switch (tool) {
    case TMapTool::Select:
        if (State.GribMode)
            return;
        // Saving comes before the erase, because SaveModelSettings writes only for a shown
        // overlay. The mode changes before loading, because it picks which stored entry is read.
        SaveModelSettings();
        EraseSpot();
        State.GribMode = true;
        LoadModelSettings();
        Call(Hooks.CloseSpotDialog);
        if (Hooks.SetCursor)
            Hooks.SetCursor(TMapCursor::Default);
        ShowSelection();
        UpdateParamLabel();
        break;
    case TMapTool::Spot:
        if (!State.GribMode)
            return;
        SaveModelSettings();
        EraseSelection();
        State.GribMode = false;
        LoadModelSettings();
        Call(Hooks.CloseGribDialog);
        if (Hooks.SetCursor)
            Hooks.SetCursor(TMapCursor::Spot);
        ShowSpot();
        UpdateParamLabel();
        break;
    case TMapTool::Pan:
        if (Hooks.SetCursor)
            Hooks.SetCursor(TMapCursor::OpenHand);
        break;
    }
}

void TGribRequestWindow::ModelChanged(const QByteArray& model)
{
    // On the first choice there is no earlier model whose settings could be saved. Later the save
    // must come before the new name is set, or the old values would go under the new model.
    if (modelSelected_)
        SaveModelSettings();
    State.ModelName = model;
    modelSelected_ = true;
    LoadModelSettings();
    // The dialogs reload after LoadModelSettings, so that they find the new model's values in
    // State.
    if (GribParams)
        GribParams->LoadForModel(State.ModelName);
    if (SpotParams)
        SpotParams->LoadForModel(State.ModelName);
    RedrawImage();
    // The result is not needed, as the label is refreshed in either case.
    AdjustToTargetSize();
    UpdateParamLabel();
}

// Works as a toggle: the dialog pointer tells whether that mode's dialog is open, and the matching
// hook closes or opens it.
void TGribRequestWindow::ParamButtonClick()
{
    if (State.GribMode)
        Call(GribParams ? Hooks.CloseGribDialog : Hooks.OpenGribDialog);
    else
        Call(SpotParams ? Hooks.CloseSpotDialog : Hooks.OpenSpotDialog);
}

void TGribRequestWindow::ZoomIn()
{
    View.ZoomIn(State.RequestArea);
    View.FixSourceRect();
    Call(Hooks.ViewMoved);
    RedrawImage();
}

void TGribRequestWindow::ZoomOut()
{
    // When the view cannot zoom out further, nothing has changed and no redraw is needed.
    if (!View.ZoomOut())
        return;
    View.FixSourceRect();
    Call(Hooks.ViewMoved);
    RedrawImage();
}

void TGribRequestWindow::TargetSizeChanged()
{
    if (AdjustToTargetSize())
        UpdateParamLabel();
}

void TGribRequestWindow::Resize(int width, int height)
{
    // Negative sizes become 0, which also makes MouseMove treat each pointer position as outside
    // the image.
    View.ImageWidth = std::max(0, width);
    View.ImageHeight = std::max(0, height);
    View.FixSourceRect();
    Call(Hooks.ViewMoved);
    RedrawImage();
}

void TGribRequestWindow::HorizontalScroll(int position)
{
    View.HorizontalScrollTo(position);
    RedrawImage();
}

void TGribRequestWindow::VerticalScroll(int position)
{
    View.VerticalScrollTo(position);
    RedrawImage();
}

// Also used to redraw a selection that is already shown: the old one is erased first, so each
// drawing call with true is paired with one with false. The area's longitudes are fitted to the
// view before drawing.
void TGribRequestWindow::ShowSelection()
{
    if (SelectionShown)
        EraseSelection();
    FitAreaToView();
    SelectionShown = true;
    if (Hooks.DrawSelection)
        Hooks.DrawSelection(true);
}

// Clears the flag as well as the drawing. SaveModelSettings and the label read that flag, so
// settings have to be saved before this is called on a mode switch.
void TGribRequestWindow::EraseSelection()
{
    if (!SelectionShown)
        return;
    SelectionShown = false;
    if (Hooks.DrawSelection)
        Hooks.DrawSelection(false);
}

// Follows the same pairing as ShowSelection: a spot already shown is erased before its longitude
// is fitted and it is drawn again.
void TGribRequestWindow::ShowSpot()
{
    if (SpotShown)
        EraseSpot();
    View.FitSpotLongitude(State.SpotLon);
    SpotShown = true;
    if (Hooks.DrawSpot)
        Hooks.DrawSpot(true);
}

void TGribRequestWindow::EraseSpot()
{
    if (!SpotShown)
        return;
    SpotShown = false;
    if (Hooks.DrawSpot)
        Hooks.DrawSpot(false);
}

QByteArray TGribRequestWindow::SizeText() const
{
    // The whole division plus one means the text does not show 0KB: 10406 bytes give 10 + 1 =
    // 11KB, and an estimate of 0 gives 1KB.
    return "Approx size: " + QByteArray::number(EstimateGribSize() / 1024 + 1) + "KB";
}

// A shown area comes before a shown spot, and without either the pointer's position is given. Area
// latitudes are limited to 89 degrees, as in the request line, and the Maxsea sign is dropped from
// the spacing.
QByteArray TGribRequestWindow::ParamLabelText() const
{
    const TGribRequestState& s = State;
    const TRequestArea& a = s.RequestArea;
    if (SelectionShown) {
        return s.ModelName + ": " + LatDM(std::min(a.North, 89.0)) + '-' + LatDM(std::max(a.South, -89.0)) + ", "
               + LonDM(a.West) + '-' + LonDM(a.East) + " (" + FloatToTextTrimmed(2, std::abs(a.DLat)) + 'x'
               + FloatToTextTrimmed(2, std::abs(a.DLon)) + " deg)" + "   " + SizeText();
    }
    if (SpotShown) {
        return "Spot (" + s.ModelName + "): " + LatDM(std::min(s.SpotLat, 89.0)) + " , " + LonDM(s.SpotLon) + " ("
               + QByteArray::number(PointerX) + ", " + QByteArray::number(PointerY) + ')';
    }
    return s.ModelName + ": " + LatDM(PointerLat) + ", " + LonDM(TWorldMapView::NormalizeLongitude(PointerLon));
}

void TGribRequestWindow::UpdateParamLabel()
{
    if (Hooks.SetParamLabel)
        Hooks.SetParamLabel(ParamLabelText());
    if (SelectionShown && GribParams)
        GribParams->SetSizeLabel(SizeText());
}

// Changes the grid spacing until the estimate lies within about a tenth of the wanted size, first
// finer, then coarser. It returns true only when the spacing changed. The bounds, hours and
// parameters stay as they are.
bool TGribRequestWindow::AdjustToTargetSize()
{
    if (!TargetSizeEnabled)
        return false;
    // The box holds kilobytes. Empty or unreadable text gives 0 and leaves the spacing alone.
    const double target = double(StrToIntDefault(TargetSizeText.trimmed(), 0)) * 1024;
    if (target < 1)
        return false;
    const double latBase = SnapModelStep(GetModelResolutionLat(State.ModelName));
    const double lonBase = SnapModelStep(GetModelResolutionLon(State.ModelName));
    if (!(latBase > 0) || !(lonBase > 0))
        return false;
    TRequestArea& a = State.RequestArea;
    // The sign is put back after each step, because a negative DLat carries the Maxsea option.
    const auto sign = [](double v) { return v < 0 ? -1.0 : 1.0; };
    // Counts the spacing in whole multiples of the model's step, so repeated changes do not gather
    // rounding errors.
    const auto steps = [](double v, double base) { return double(RoundHalfEven(std::abs(v) / base)); };
    double span = a.East - a.West;
    if (span < 0)
        span += 360;
    bool changed = false;
    double estimate = double(EstimateGribSize());
    // Both spacings must be above one and a half steps, so the loop ends as soon as either is down
    // to the model's own step. With a step of 0.25, a spacing of 1 goes through 0.75 and 0.5 to
    // 0.25. The guard bounds the loop for odd values.
    for (int guard = 0; guard < 100000 && estimate < 0.9 * target && std::abs(a.DLat) > 1.5 * latBase
                        && std::abs(a.DLon) > 1.5 * lonBase;
         ++guard) {
        a.DLat = sign(a.DLat) * latBase * std::max(1.0, steps(a.DLat, latBase) - 1);
        a.DLon = sign(a.DLon) * lonBase * std::max(1.0, steps(a.DLon, lonBase) - 1);
        changed = true;
        estimate = double(EstimateGribSize());
    }
    // Also takes back an overshoot of the first loop; as the loops run once each, they cannot
    // swing back and forth. Coarsening stops when a spacing reaches 0.4 of its extent, 4 degrees
    // for an area 10 degrees high, so that some grid remains.
    for (int guard = 0; guard < 100000 && estimate > 1.1 * target && (a.North - a.South) * 0.4 > std::abs(a.DLat)
                        && span * 0.4 > std::abs(a.DLon);
         ++guard) {
        a.DLat = sign(a.DLat) * latBase * (steps(a.DLat, latBase) + 1);
        a.DLon = sign(a.DLon) * lonBase * (steps(a.DLon, lonBase) + 1);
        changed = true;
        estimate = double(EstimateGribSize());
    }
    // Reloads the open dialog even if the spacing is unchanged; only the early returns above skip
    // this.
    if (GribParams)
        GribParams->LoadForModel(State.ModelName);
    return changed;
}

// Sends State as it stands, without checking the area, so a caller has to do that first. A failure
// is logged with the full line and passed back.
bool TGribRequestWindow::SendGribRequest()
{
    const QByteArray line = BuildGribRequest(State);
    const bool ok = PostGribRequestLine(line);
    if (!ok)
        WriteDebugLog(1, "GRIB request not filed: " + line);
    return ok;
}

bool TGribRequestWindow::SendSpotRequest()
{
    const QByteArray line = BuildSpotRequest(State);
    const bool ok = PostGribRequestLine(line);
    if (!ok)
        WriteDebugLog(1, "Spot request not filed: " + line);
    return ok;
}

void TGribRequestWindow::RedrawImage()
{
    Call(Hooks.RedrawImage);
}

// Restores the last session. The mode and model name must be set before LoadModelSettings, which
// builds its key from them, and the overlay is shown only once the area or spot is loaded. Without
// a settings store, defaults are used throughout.
void TGribRequestWindow::Show()
{
    TIniFile2* ini = Ini();
    const QByteArray section(LoggroveSection);
    SelectionShown = SpotShown = false;
    ButtonDown = false;
    Drag = TAreaDrag::None;
    View.SourceRect = {0, 0, WorldMapFileWidth, WorldBitmapHeight};
    State.GribMode = ini ? ini->ReadBool(section, "Grib Mode", true) : true;
    Tool = State.GribMode ? TMapTool::Select : TMapTool::Spot;

    const QByteArray wanted = ini ? ini->ReadString(section, "Grib Model", "GFS") : QByteArrayLiteral("GFS");
    const QByteArrayList names = ModelNames();
    // A stored name that is not in the list falls back to the first model. On a match the list's
    // own spelling is taken, whatever the stored one was.
    QByteArray model = names.value(0);
    for (const QByteArray& name : names) {
        if (TextEquals(name, wanted)) {
            model = name;
            break;
        }
    }
    State.ModelName = model;
    modelSelected_ = true;

    View.Zoom = StrToFloatDefault(ini ? ini->ReadString(section, "Grib Zooom", "1.0") : QByteArrayLiteral("1.0"),
                                  false, 1);
    // The zoom divides the map size below, so small, negative, infinite and NaN values are
    // replaced by 1.
    if (!(View.Zoom >= 0.1) || !std::isfinite(View.Zoom))
        View.Zoom = 1;
    // The default has only two fields, so right and bottom read as 0 and are then derived from the
    // zoom: at zoom 2 they come to half the map's width and height.
    const QByteArrayList scroll = (ini ? ini->ReadString(section, "Grib Scroll", "0,0") : QByteArray()).split(',');
    TMapRect r;
    r.Left = StrToIntDefault(scroll.value(0).trimmed(), 0);
    r.Top = StrToIntDefault(scroll.value(1).trimmed(), 0);
    r.Right = StrToIntDefault(scroll.value(2).trimmed(), 0);
    r.Bottom = StrToIntDefault(scroll.value(3).trimmed(), 0);
    if (r.Right == 0)
        r.Right = int(RoundHalfEven(WorldMapFileWidth / View.Zoom));
    if (r.Bottom == 0)
        r.Bottom = int(RoundHalfEven(WorldBitmapHeight / View.Zoom));
    View.SourceRect = r;
    View.CheckSourceBounds();

    LoadModelSettings();
    // Course and speed are read from this entry, shared by the models, as LoadModelSettings does
    // not set them. Semicolons are accepted as separators too.
    QByteArray courseSpeed = ini ? ini->ReadString(section, "Grib Course/speed", "0,0") : QByteArrayLiteral("0,0");
    courseSpeed.replace(';', ',');
    State.Course = NumberOrZero(courseSpeed.split(',').value(0));
    State.Speed = NumberOrZero(courseSpeed.split(',').value(1));
    // The overlay of the mode the window opens in (the selection alone would let a spot-mode close
    // overwrite the model's saved area with an empty one).
    if (State.GribMode)
        ShowSelection();
    else
        ShowSpot();
    // Opening does not fit the spacing to the target; the stored spacing stands until the model,
    // the area or the target changes.
    TargetSizeText = ini ? ini->ReadString(section, "Grib Target Size", "10") : QByteArrayLiteral("10");
    TargetSizeEnabled = ini ? ini->ReadBool(section, "Grib Target Enabled", false) : false;
    UpdateParamLabel();
}

void TGribRequestWindow::Close()
{
    if (Hooks.SetCursor)
        Hooks.SetCursor(TMapCursor::Default);
    // Runs while the overlay flags are still set, as they decide what is stored for the area or
    // spot.
    SaveWindowSettings();
    if (TIniFile2* ini = Ini()) {
        ini->WriteString(LoggroveSection, "Grib Target Size", TargetSizeText);
        ini->WriteBool(LoggroveSection, "Grib Target Enabled", TargetSizeEnabled);
    }
}

// Stores the values of the session and then the entry of the current model. The key spellings must
// stay as they are, or Show would not find what earlier sessions stored.
void TGribRequestWindow::SaveWindowSettings()
{
    TIniFile2* ini = Ini();
    if (!ini)
        return;
    const QByteArray section(LoggroveSection);
    const TRequestArea& a = State.RequestArea;
    const TMapRect& r = View.SourceRect;
    ini->WriteString(section, "Grib Zooom", FloatToTextTrimmed(2, View.Zoom));
    ini->WriteString(section, "Grib Scroll",
                     QByteArray::number(r.Left) + ',' + QByteArray::number(r.Top) + ',' + QByteArray::number(r.Right)
                         + ',' + QByteArray::number(r.Bottom));
    // Stays empty while no area is shown, so a session closed in spot mode clears this entry; the
    // model's own area entry is not touched then.
    QByteArray selection;
    if (SelectionShown) {
        selection = FormatLatitudeDM(-2, false, DegreeSign, a.North) + ','
                    + FormatLatitudeDM(-2, false, DegreeSign, a.South) + ','
                    + FormatLongitudeDM(-2, false, DegreeSign, a.West) + ','
                    + FormatLongitudeDM(-2, false, DegreeSign, a.East) + ',' + FloatToTextTrimmed(2, a.DLat) + ','
                    + FloatToTextTrimmed(2, a.DLon);
    }
    ini->WriteString(section, "Grib Selection", selection);
    ini->WriteString(section, "Grib Paramaters", State.Parameters);
    ini->WriteString(section, "Grib ValidTimes", State.ValidTimes);
    ini->WriteInteger(section, "Grib Forecast Days", State.ForecastDays);
    ini->WriteInteger(section, "Grib Forecast Interval", State.ForecastInterval);
    ini->WriteString(section, "Grib Course/speed", GribRequestWindowCourseText(State.Course) + ',' + GribRequestWindowSpeedText(State.Speed));
    ini->WriteString(section, "Grib Model", State.ModelName);
    SaveModelSettings();
}

// Writes groups separated by ";", for example
// "40,30,220,240,0.5,0.5;4,12(0,3..12);WIND,PRMSL;000,0.0". Bounds and spot keep one decimal,
// spacings two. With neither overlay shown nothing is written, so an earlier entry survives.
// LoadModelSettings reads the groups by position, so change both together.
void TGribRequestWindow::SaveModelSettings()
{
    TIniFile2* ini = Ini();
    if (!ini)
        return;
    const TGribRequestState& s = State;
    const TRequestArea& a = s.RequestArea;
    const QByteArray m = ModelSettingsKey(s.ModelName);
    const QByteArray tail = ';' + s.Parameters + ';' + GribRequestWindowCourseText(s.Course) + ',' + GribRequestWindowSpeedText(s.Speed);
    if (SelectionShown) {
        const QByteArray value = FloatToTextTrimmed(1, a.North) + ',' + FloatToTextTrimmed(1, a.South) + ','
                                 + FloatToTextTrimmed(1, a.West) + ',' + FloatToTextTrimmed(1, a.East) + ','
                                 + FloatToTextTrimmed(2, a.DLat) + ',' + FloatToTextTrimmed(2, a.DLon) + ';'
                                 + QByteArray::number(s.ForecastDays) + ',' + QByteArray::number(s.ForecastInterval)
                                 + '(' + CompressRangeList(s.ValidTimes) + ')' + tail;
        ini->WriteString(LoggroveSection, m + " Grib Parameters", value);
    } else if (SpotShown) {
        const QByteArray value = FloatToTextTrimmed(1, s.SpotLat) + ',' + FloatToTextTrimmed(1, s.SpotLon) + ';'
                                 + QByteArray::number(s.ForecastDays) + ',' + QByteArray::number(s.ForecastInterval)
                                 + tail;
        ini->WriteString(LoggroveSection, m + " Spot Parameters", value);
    }
}

// Reads back what SaveModelSettings wrote, using the current mode to pick the entry. QList::value
// gives an empty text for a field that is not there, so short or absent entries need no checks:
// numbers become 0, and parameters, hours and counts take defaults.
void TGribRequestWindow::LoadModelSettings()
{
    TIniFile2* ini = Ini();
    TGribRequestState& s = State;
    const QByteArray m = ModelSettingsKey(s.ModelName);
    const QByteArray key = m + (s.GribMode ? " Grib Parameters" : " Spot Parameters");
    const QByteArray value = ini ? ini->ReadString(LoggroveSection, key, QByteArray()) : QByteArray();
    const QByteArrayList parts = value.split(';');
    const QByteArrayList first = parts.value(0).split(',');
    QByteArray second = parts.value(1);
    QByteArray params = parts.value(2).trimmed();
    s.Parameters = params.isEmpty() ? GetModelDefaultParameters(s.ModelName) : params;
    if (s.GribMode) {
        TRequestArea& a = s.RequestArea;
        a.North = NumberOrZero(first.value(0));
        a.South = NumberOrZero(first.value(1));
        a.West = NumberOrZero(first.value(2));
        a.East = NumberOrZero(first.value(3));
        a.DLat = NumberOrZero(first.value(4));
        a.DLon = NumberOrZero(first.value(5));
        // The hour list holds commas itself, so it is cut out of its brackets before the two
        // counts are split. If the closing bracket is not there, the model's default hours are
        // used.
        const qsizetype open = second.indexOf('(');
        const qsizetype close = open < 0 ? -1 : second.indexOf(')', open);
        const QByteArray hours = open >= 0 && close > open ? second.mid(open + 1, close - open - 1).trimmed()
                                                          : QByteArray();
        // State keeps the hours expanded, since the size estimate counts them by their commas.
        s.ValidTimes = hours.isEmpty() ? GetModelDefaultHours(s.ModelName) : ExpandRangeList(hours);
        const QByteArrayList counts = (open >= 0 ? second.left(open) : second).split(',');
        s.ForecastDays = StrToIntDefault(counts.value(0).trimmed(), 3);
        s.ForecastInterval = StrToIntDefault(counts.value(1).trimmed(), 24);
    } else {
        s.SpotLat = NumberOrZero(first.value(0));
        s.SpotLon = NumberOrZero(first.value(1));
        // A spot is described by days and interval, so no hour list is kept; going back to area
        // mode loads the list again.
        s.ValidTimes.clear();
        const QByteArrayList counts = second.split(',');
        s.ForecastDays = StrToIntDefault(counts.value(0).trimmed(), 5);
        s.ForecastInterval = StrToIntDefault(counts.value(1).trimmed(), 6);
    }
}
