/*
 * Carries the request map's state between memory and the settings file, and fits its area to the
 * visible map. LoadModelSettings fills the state from the current model's record, and dragging
 * changes the area through AreaDragged, which raises AreaChanged. SaveModelSettings then puts back
 * only the position part of the record, so what the request dialogs stored behind the first
 * semicolon survives. SaveWindowSettings also writes the whole state under keys of its own, and
 * Close ends with it.
 */
#include "ViewerRequestMap.h"

#include "GribModels.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "Position.h"
#include "ViewerModels.h"
#include "ViewerRequestRecords.h"

#include <algorithm>
#include <cmath>

namespace {

// An unreadable or missing number becomes 0. For a spacing, SaveModelSettings takes that 0 to mean
// that the record had none.
double MapRecordNumber(const QByteArray& text)
{
    return StrToFloatDefault(text.trimmed(), false, 0);
}

// A bound of a record: plain numbers and texts such as 40N or 140W; 0 when unreadable.
double MapRecordLatitude(const QByteArray& text)
{
    const double value = ParseLatitude(text.trimmed());
    return value == NoValue ? 0 : value;
}

double MapRecordLongitude(const QByteArray& text)
{
    const double value = ParseLongitude(text.trimmed());
    return value == NoValue ? 0 : value;
}

QByteArray MapCourseText(double course)
{
    return FloatToZeroPaddedWidth(3, 0, course);
}

// The text follows a comma in the settings, so the padding of the fixed width is trimmed off.
QByteArray MapSpeedText(double speed)
{
    return FloatToFixedWidth(5, 1, speed).trimmed();
}

// "days,interval(hours)": the hours, days (default 3) and interval (default 24) of the record.
void ReadMapSpan(const QByteArray& part, const QByteArray& model, TGribRequestState& state)
{
    // Example: "5,12(0,12,24)" has its brackets at 4 and 12, which gives the hours "0,12,24" and
    // the counts "5,12".
    const qsizetype open = part.indexOf('(');
    const qsizetype close = open < 0 ? -1 : part.indexOf(')', open);
    const QByteArray hours = open >= 0 && close > open ? part.mid(open + 1, close - open - 1).trimmed() : QByteArray();
    // Missing, unclosed or empty brackets all end in the model's default hours.
    state.ValidTimes = hours.isEmpty() ? GetModelDefaultHours(model) : ExpandRangeList(hours);
    const QByteArrayList counts = (open >= 0 ? part.left(open) : part).split(',');
    // value() gives an empty text for a missing item, so a short record falls back to the defaults
    // instead of failing.
    state.ForecastDays = StrToIntDefault(counts.value(0).trimmed(), 3);
    state.ForecastInterval = StrToIntDefault(counts.value(1).trimmed(), 24);
}

} // namespace

TViewerRequestMap::TViewerRequestMap(TIniFile2* settings) : TGribRequestWindow(settings) {}

QByteArrayList TViewerRequestMap::ModelNames() const
{
    return ViewerModelBoxNames();
}

void TViewerRequestMap::Close()
{
    if (Hooks.SetCursor)
        Hooks.SetCursor(TMapCursor::Default);
    SaveWindowSettings();
}

// Without a settings file nothing is written, here or in SaveModelSettings.
void TViewerRequestMap::SaveWindowSettings()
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
    ini->WriteString(section, "Grib Model", State.ModelName);
    // Stays empty while no area is shown and is written even so, which clears the selection of an
    // earlier session.
    QByteArray selection;
    if (SelectionShown) {
        selection = FormatLatitudeDM(-2, false, DegreeSign, a.North) + ','
                    + FormatLatitudeDM(-2, false, DegreeSign, a.South) + ','
                    + FormatLongitudeDM(-2, false, DegreeSign, a.West) + ','
                    + FormatLongitudeDM(-2, false, DegreeSign, a.East) + ',' + FloatToTextTrimmed(2, a.DLat) + ','
                    + FloatToTextTrimmed(2, a.DLon);
    }
    ini->WriteString(section, "Grib Selection", selection);
    ini->WriteString(section, "Grib Parameters", State.Parameters);
    ini->WriteString(section, "Grib ValidTimes", State.ValidTimes);
    ini->WriteInteger(section, "Grib Forecast Days", State.ForecastDays);
    ini->WriteInteger(section, "Grib Forecast Interval", State.ForecastInterval);
    ini->WriteString(section, "Grib Course/speed", MapCourseText(State.Course) + ',' + MapSpeedText(State.Speed));
    SaveModelSettings();
}

// Rewrites the first part of the model's area or spot record and keeps the rest of the stored
// text. An area without height or width counts as none, and the spot is then tried.
void TViewerRequestMap::SaveModelSettings()
{
    TIniFile2* ini = Ini();
    if (!ini)
        return;
    const TGribRequestState& s = State;
    const TRequestArea& a = s.RequestArea;
    if (SelectionShown && a.North != a.South && a.West != a.East) {
        if (!AreaChanged)
            return;
        // The hours, parameters and motion stay as the GRIB request dialog stored them; a global
        // model's first record takes them from the record it was read from.
        const QByteArray stored = ReadGribModelRecord(*ini, s.ModelName);
        const qsizetype semicolon = stored.indexOf(';');
        // Without a stored record the rest is empty. LoadModelSettings reads such a record back
        // with the model's default hours and parameters, 3 days and an interval of 24.
        const QByteArray rest = semicolon >= 0 ? stored.mid(semicolon + 1) : QByteArray();
        // A spacing of 0 is none the map was given (read from a record without one): the spacing
        // the dialog stored stays.
        const QByteArrayList storedArea = stored.left(semicolon).split(',');
        // Fields 4 and 5 of the record are the two spacings. With "0.5" stored and 0 in memory
        // "0.5" is kept; with nothing stored the 0 itself is written.
        const auto spacing = [&](double value, int field) {
            const QByteArray kept = storedArea.value(field).trimmed();
            return value == 0 && !kept.isEmpty() ? kept : FloatToTextTrimmed(2, value);
        };
        const QByteArray value = FloatToTextTrimmed(1, a.North) + ',' + FloatToTextTrimmed(1, a.South) + ','
                                 + FloatToTextTrimmed(1, a.West) + ',' + FloatToTextTrimmed(1, a.East) + ','
                                 + spacing(a.DLat, 4) + ',' + spacing(a.DLon, 5) + ';' + rest;
        // The global models share one record. The GFS key is only the fallback ReadGribModelRecord
        // uses while the shared one is empty, and its contents were already taken into the value
        // above, so it can go.
        if (IsGlobalModel(s.ModelName)) {
            ini->WriteString(LoggroveSection, GlobalGribRecordKey, value);
            ini->DeleteKey(LoggroveSection, GfsGribRecordKey);
        } else {
            ini->WriteString(LoggroveSection, s.ModelName + " Grib Parameters", value);
        }
        // A further save without another drag leaves the record alone.
        AreaChanged = false;
    } else if (SpotShown) {
        // The span, parameters and motion stay as the spot dialog stored them: the map holds them
        // as they were when the record was read.
        const QByteArray key = SpotRecordKey(s.ModelName);
        const QByteArray stored = ini->ReadString(LoggroveSection, key, {});
        const qsizetype semicolon = stored.indexOf(';');
        // With no stored record the rest is built from the state:
        // "days,interval;parameters;course,speed".
        const QByteArray rest = semicolon >= 0 ? stored.mid(semicolon + 1)
                                               : QByteArray::number(s.ForecastDays) + ','
                                                     + QByteArray::number(s.ForecastInterval) + ';' + s.Parameters
                                                     + ';' + MapCourseText(s.Course) + ',' + MapSpeedText(s.Speed);
        ini->WriteString(LoggroveSection, key,
                         FloatToTextTrimmed(1, s.SpotLat) + ',' + FloatToTextTrimmed(1, s.SpotLon) + ';' + rest);
    }
}

// Reads the area record in GRIB mode, else the spot record. A missing file or record gives an
// empty text, so each field below takes its default. The motion part is not read, so Course and
// Speed keep their values.
void TViewerRequestMap::LoadModelSettings()
{
    TIniFile2* ini = Ini();
    TGribRequestState& s = State;
    const QByteArray record = !ini ? QByteArray()
                              : s.GribMode ? ReadGribModelRecord(*ini, s.ModelName)
                                           : ini->ReadString(LoggroveSection, SpotRecordKey(s.ModelName), {});
    const QByteArrayList parts = record.split(';');
    const QByteArrayList first = parts.value(0).split(',');
    const QByteArray params = parts.value(2).trimmed();
    s.Parameters = params.isEmpty() ? GetModelDefaultParameters(s.ModelName) : params;
    if (s.GribMode) {
        TRequestArea& a = s.RequestArea;
        a.North = MapRecordLatitude(first.value(0));
        a.South = MapRecordLatitude(first.value(1));
        a.West = MapRecordLongitude(first.value(2));
        a.East = MapRecordLongitude(first.value(3));
        a.DLat = MapRecordNumber(first.value(4));
        a.DLon = MapRecordNumber(first.value(5));
        ReadMapSpan(parts.value(1), s.ModelName, s);
        // The area now equals the record, so saving has nothing to write until the next drag.
        AreaChanged = false;
    } else {
        s.SpotLat = MapRecordLatitude(first.value(0));
        // The spot dialog stores western longitudes as such: onto the visible copy of the map.
        s.SpotLon = MapRecordLongitude(first.value(1));
        View.FitSpotLongitude(s.SpotLon);
        // A spot is described by days and interval, not by an hour list. OverlayState sees the
        // empty list and sets the speed to 0.
        s.ValidTimes.clear();
        const QByteArrayList counts = parts.value(1).split(',');
        s.ForecastDays = StrToIntDefault(counts.value(0).trimmed(), 5);
        s.ForecastInterval = StrToIntDefault(counts.value(1).trimmed(), 6);
    }
}

void TViewerRequestMap::ZoomIn()
{
    // The source rectangle is fitted after the zoom is set, and the hook and the redraw come last
    // so that both meet the final view.
    View.Zoom *= 2;
    View.FixSourceRect();
    if (Hooks.ViewMoved)
        Hooks.ViewMoved();
    RedrawImage();
}

qint64 TViewerRequestMap::EstimateGribSize() const
{
    const TRequestArea& a = State.RequestArea;
    QByteArrayList parameters;
    for (const QByteArray& name : State.Parameters.split(','))
        parameters += name.trimmed();
    // Hours are counted by commas: "0,24,48" gives 3, and an empty list still counts as 1.
    const int hours = int(State.ValidTimes.count(',') + 1);
    return EstimateGribRequestSize(a.North, a.South, a.West, a.East, a.DLat, a.DLon, parameters, hours);
}

TGribRequestState TViewerRequestMap::OverlayState() const
{
    // Works on a copy, so the speed in State stays as it is for saving.
    TGribRequestState state = State;
    if (state.ValidTimes.trimmed().isEmpty())
        state.Speed = 0;  // the plain rectangle
    return state;
}

void TViewerRequestMap::FitAreaToView()
{
    TRequestArea& a = State.RequestArea;
    // The loops below move by 360 a step. An infinite bound would never come into range and a huge
    // one would take very long.
    if (!std::isfinite(a.West) || !std::isfinite(a.East) || std::fabs(a.West) > 1e6 || std::fabs(a.East) > 1e6)
        return;
    // Each bound is folded on its own; an area all round the globe stays so (folded, its bounds
    // would meet).
    const bool allRound = a.East - a.West >= 360;
    while (a.West > 360)
        a.West -= 360;
    while (a.East > 360)
        a.East -= 360;
    while (a.West < 0)
        a.West += 360;
    // Also restores the order of the bounds. Example: -10 to 20 becomes 350 and 20, then 350 to
    // 380.
    while (a.East < 0 || a.East < a.West)
        a.East += 360;
    // Example: -180 to 180 folds to 180 and 180, and is widened again to 180 to 540.
    if (allRound && a.East - a.West < 360)
        a.East = a.West + 360;
    const double visibleWest = TWorldMapView::WorldXToLon(View.SourceRect.Left);
    const double visibleEast = TWorldMapView::WorldXToLon(View.SourceRect.Right);
    // An area wholly west of the view moves to the next copy of the map: with the view starting at
    // 350, 10 to 30 becomes 370 to 390.
    if (a.East < visibleWest && a.East < 360) {
        a.West += 360;
        a.East += 360;
    }
    // Takes the shift back when the eastern copy lies beyond the view. With 100 to 200 visible, 10
    // to 30 first becomes 370 to 390 and here 10 to 30 again.
    if (a.West > visibleEast && a.West > 360) {
        a.West -= 360;
        a.East -= 360;
    }
}

void TViewerRequestMap::AreaDragged()
{
    // The dialog's boxes hold latitudes of two digits: the dragged area stays between the poles (a
    // moved one keeps its height there) and at most once round the globe.
    TRequestArea& a = State.RequestArea;
    // A moved area is pushed back whole. Example: 95 to 75 becomes 90 to 70.
    if (Drag == TAreaDrag::Move) {
        if (a.North > 90) {
            a.South -= a.North - 90;
            a.North = 90;
        } else if (a.South < -90) {
            a.North += -90 - a.South;
            a.South = -90;
        }
    }
    a.North = std::min(a.North, 90.0);
    a.South = std::max(a.South, -90.0);
    // The edge being dragged gives way and the opposite one stays; for other drags the west edge
    // stays.
    if (a.East - a.West > 360) {
        if (Drag == TAreaDrag::WestEdge)
            a.West = a.East - 360;
        else
            a.East = a.West + 360;
    }
    // Comes after the limits, so an open dialog receives the corrected area.
    if (SetDialogArea)
        SetDialogArea(float(a.North), float(a.South), float(a.West), float(a.East));
    AreaChanged = true;
}
