/*
 * Keeps the boxes and ticks of a GRIB parameter dialog in step with the request state of the
 * window it belongs to. LoadForModel carries the state into the dialog; from then on SetBox leads
 * to BoxChanged, which writes an edit back to State and has the window refresh its label or map.
 * While UpdateCounter is above zero these reactions are held back, so several boxes can change as
 * one. Send checks the bounds, brings the stored spacing up to date and hands the request to the
 * window.
 */
#include "GribParams.h"

#include "GribModels.h"
#include "GribRequestWindow.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// A whole number of a box that holds a number (notWhole when it is not whole), else fallback.
int BoxInteger(const QByteArray& text, int notWhole, int fallback)
{
    const QByteArray t = text.trimmed();
    // "2.5" gives notWhole, while "abc" or an empty box gives fallback.
    if (IsIntegerText(t))
        return StrToIntDefault(t, notWhole);
    if (IsFloatText(t))
        return notWhole;
    return fallback;
}

QByteArray Spacing(double value)
{
    return FloatToTextTrimmed(2, value);
}

double Steps(double value, double step)
{
    // The sign is dropped because a negative stored DLat carries the Maxsea tick. step must not be
    // 0, which ModelStep sees to.
    return double(RoundHalfEven(std::abs(value) / step));
}

// Model steps snapped to six seconds or half a minute; one degree for a model without one.
double ModelStep(double resolution)
{
    const double step = SnapModelStep(resolution);
    return step > 0 && std::isfinite(step) ? step : 1;
}

}  // namespace

TDialogPlace PlaceParamDialog(const QByteArray& stored, int width, int height, int screenWidth, int screenHeight,
                              int mainLeft, int mainTop, int mainHeight)
{
    TDialogPlace place;
    if (stored.trimmed().isEmpty()) {
        place.Left = mainLeft;
        // Centres the dialog on the main window's height: top 100, height 800 and a dialog 400
        // high give 300.
        place.Top = mainTop + (mainHeight - height) / 2;
        return place;
    }
    const QByteArrayList items = stored.split(',');
    place.Left = StrToIntDefault(items.value(0).trimmed(), 0);
    place.Top = StrToIntDefault(items.value(1).trimmed(), 0);
    // The right edge is checked after the left and wins over it. On a screen 1920 wide, a dialog
    // 400 wide stored at 1800 moves to 1520.
    if (place.Left < 0)
        place.Left = 0;
    if (place.Left + width > screenWidth)
        place.Left = screenWidth - width;
    if (place.Top < 0)
        place.Top = 0;
    if (place.Top + height > screenHeight)
        place.Top = screenHeight - height;
    return place;
}

int ModelIntervalStep(const QByteArray& model)
{
    const int step = StrToIntDefault(GetModelTimeStep(model).trimmed(), 0);
    // IntervalUpDownValue divides by this, so it must not be 0.
    return step > 0 ? step : 1;
}

int IntervalUpDownValue(const QByteArray& model, const QByteArray& boxText, bool up)
{
    const int s = ModelIntervalStep(model);
    const int n = std::abs(StrToIntDefault(boxText.trimmed(), 0));
    // The value moves along multiples of the step and stays at one step or more: with a step of 3
    // and 7 in the box, up gives 9 and down gives 3.
    return std::max(s, s * (n / s + (up ? 1 : -1)));
}

int DurationUpDownValue(const QByteArray& model, const QByteArray& boxText, bool up)
{
    const int longest = StrToIntDefault(GetModelMaxDays(model).trimmed(), 0);
    const int n = std::abs(StrToIntDefault(boxText.trimmed(), 0));
    // The model's longest duration wins over the other limits: for GFS, up from 16 stays at 16,
    // and a model without a full day gives 0.
    return std::min(longest, std::max(0, n + (up ? 1 : -1)));
}

TGribParams::TGribParams(TGribRequestWindow& window, const QByteArray& model) : window_(window)
{
    // These starting texts are written past SetBox, so no change handling runs; LoadForModel
    // replaces them all.
    boxes_[int(TGribBox::Lat0)] = "00N";
    boxes_[int(TGribBox::Lat1)] = "00S";
    boxes_[int(TGribBox::Lon0)] = "000W";
    boxes_[int(TGribBox::Lon1)] = "000E";
    boxes_[int(TGribBox::DLat)] = "0";
    boxes_[int(TGribBox::DLon)] = "0";
    boxes_[int(TGribBox::Interval)] = "3";
    boxes_[int(TGribBox::Duration)] = "1";
    boxes_[int(TGribBox::Speed)] = "0";
    boxes_[int(TGribBox::Course)] = "000";
    window_.GribParams = this;
    LoadForModel(model);
}

TGribParams::~TGribParams()
{
    // Another dialog may have registered itself with the window in the meantime, and its pointer
    // must stay.
    if (window_.GribParams == this)
        window_.GribParams = nullptr;
}

double TGribParams::LatStep() const
{
    return ModelStep(GetModelResolutionLat(ModelName));
}

double TGribParams::LonStep() const
{
    return ModelStep(GetModelResolutionLon(ModelName));
}

void TGribParams::FillHours()
{
    Hours.clear();
    const QByteArrayList offered = OfferedHours.split(',');
    QList<qint64> hours;
    for (const QByteArray& item : offered) {
        bool ok = false;
        const qint64 h = item.trimmed().toLongLong(&ok);
        if (ok)
            hours.append(h);
    }
    const qint64 start = hours.isEmpty() ? 0 : hours.first();
    const qint64 last = hours.isEmpty() ? 0 : *std::max_element(hours.begin(), hours.end());
    int interval = BoxInteger(Box(TGribBox::Interval), 12, window_.State.ForecastInterval);
    // An interval of 0 or less would keep the loop below from ending.
    if (interval <= 0)
        interval = 12;
    const qint64 days = BoxInteger(Box(TGribBox::Duration), 3, window_.State.ForecastDays);
    const qint64 end = std::min(days * 24, last);
    // Walks in interval steps from the first offered hour and keeps those the model offers. GFS
    // with interval 5 and 2 days gives 0,5,10,15,20,30,45: after 24 it goes in threes, so 25, 35
    // and 40 fall out. The new items are unticked, so callers have to set the ticks again.
    for (qint64 h = start; h <= end; h += interval) {
        if (hours.contains(h))
            Hours.append({QByteArray::number(h), false});
    }
}

QByteArray TGribParams::TickedHours() const
{
    QByteArrayList ticked;
    for (const TCheckItem& item : Hours) {
        if (item.Checked)
            ticked.append(item.Text);
    }
    return ticked.join(',');
}

void TGribParams::LoadForModel(const QByteArray& model)
{
    TGribRequestState& s = window_.State;
    ModelName = model;
    Caption = model + " Grib Parameters";
    // State is only read in this method, and boxes_ is written directly, so loading does not alter
    // the request. The Interval and Duration boxes and OfferedHours must be set before FillHours,
    // which reads them.
    ++UpdateCounter;
    boxes_[int(TGribBox::Interval)] = QByteArray::number(s.ForecastInterval);
    boxes_[int(TGribBox::Duration)] = QByteArray::number(s.ForecastDays);
    OfferedHours = GetModelHours(model);
    FillHours();
    ParamItems.clear();
    QByteArray names = GetModelParameters(model);
    names.replace(';', ',');
    for (const QByteArray& name : names.split(',')) {
        if (!name.trimmed().isEmpty())
            ParamItems.append({name.trimmed(), false});
    }
    // When no item matches the stored list, the first is ticked so that the list does not come up
    // without a choice.
    const auto tick = [](QList<TCheckItem>& items, const QByteArray& list) {
        bool any = false;
        for (TCheckItem& item : items) {
            item.Checked = IsInList(item.Text, list, ',');
            any = any || item.Checked;
        }
        if (!any && !items.isEmpty())
            items.first().Checked = true;
    };
    tick(Hours, s.ValidTimes);
    tick(ParamItems, s.Parameters);
    const TRequestArea& a = s.RequestArea;
    const TWholeDegreeBounds bounds = GribLineBounds(a.North, a.South, a.West, a.East);
    boxes_[int(TGribBox::Lat0)] = bounds.North;
    boxes_[int(TGribBox::Lat1)] = bounds.South;
    boxes_[int(TGribBox::Lon0)] = bounds.West;
    boxes_[int(TGribBox::Lon1)] = bounds.East;
    // The stored spacing is rounded to whole steps, but to no less than one: 0.25 against a step
    // of 1 rounds to 0 and is lifted to 1.
    boxes_[int(TGribBox::DLat)] = Spacing(LatStep() * std::max(1.0, Steps(a.DLat, LatStep())));
    boxes_[int(TGribBox::DLon)] = Spacing(LonStep() * std::max(1.0, Steps(a.DLon, LonStep())));
    // The state keeps this tick as the sign of DLat; the box shows the positive number.
    Maxsea = a.DLat < 0;
    boxes_[int(TGribBox::Course)] = FloatToFixedWidth(3, 0, s.Course).trimmed();
    boxes_[int(TGribBox::Speed)] = FloatToFixedWidth(5, 1, s.Speed).trimmed();
    --UpdateCounter;
    if (Changed)
        Changed();
}

void TGribParams::SetBoundsFromMap(double north, double south, double west, double east)
{
    // With the counter raised, SetBox does not store an area made of new and old bounds, and
    // Changed is called once for all four boxes.
    ++UpdateCounter;
    const TWholeDegreeBounds bounds = GribLineBounds(north, south, west, east);
    SetBox(TGribBox::Lat0, bounds.North);
    SetBox(TGribBox::Lat1, bounds.South);
    SetBox(TGribBox::Lon0, bounds.West);
    SetBox(TGribBox::Lon1, bounds.East);
    --UpdateCounter;
    if (Changed)
        Changed();
}

void TGribParams::SetSizeLabel(const QByteArray& text)
{
    if (SizeLabel == text)
        return;
    SizeLabel = text;
    if (Changed)
        Changed();
}

void TGribParams::FormShow()
{
    SetSizeLabel(window_.SizeText());
}

void TGribParams::SetBox(TGribBox box, const QByteArray& text)
{
    // The test for equal text also ends a recursion: BoxChanged sets the same box again with the
    // snapped text, and the next time round nothing differs.
    if (box == TGribBox::Count || boxes_[int(box)] == text)
        return;
    boxes_[int(box)] = text;
    BoxChanged(box);
}

void TGribParams::StoreArea()
{
    const double north = ParseLatitude(Box(TGribBox::Lat0));
    const double south = ParseLatitude(Box(TGribBox::Lat1));
    double west = ParseLongitude(Box(TGribBox::Lon0));
    double east = ParseLongitude(Box(TGribBox::Lon1));
    if (north == NoValue || south == NoValue || west == NoValue || east == NoValue)
        return;
    // Brings west to 0 or more and then east to west or beyond, so the area runs eastward without
    // a break: -98 and -30 become 262 and 330, 350 and 10 become 350 and 370.
    if (west < 0)
        west += 360 * std::ceil(-west / 360);
    if (east < west)
        east += 360 * std::ceil((west - east) / 360);
    // Equal longitudes span all of them, as the request line reads them (the boxes of an area
    // all round the globe show one meridian twice).
    if (east == west)
        east += 360;
    const double dlatBox = std::abs(StrToFloatDefault(Box(TGribBox::DLat).trimmed(), false, 0));
    const double dlat = Maxsea ? -dlatBox : dlatBox;
    const double dlon = std::abs(StrToFloatDefault(Box(TGribBox::DLon).trimmed(), false, 0));
    // A spacing that is 0 or cannot be read leaves the whole stored area as it was, bounds
    // included.
    if (dlat == 0 || dlon == 0)
        return;
    window_.State.RequestArea = {north, south, west, east, dlat, dlon};
}

void TGribParams::BoxChanged(TGribBox box)
{
    if (UpdateCounter > 0)
        return;
    switch (box) {
    case TGribBox::Lat0:
    case TGribBox::Lat1:
    case TGribBox::Lon0:
    case TGribBox::Lon1:
        StoreArea();
        window_.RedrawImage();
        window_.UpdateParamLabel();
        break;
    // StoreArea takes the typed value first; SetBox with the snapped text then comes back through
    // this method and stores that. With steps of 0.25, 0.6 is 2.4 steps and becomes 0.5. DLon
    // follows to its own nearest step, while an edit of DLon does not move DLat.
    case TGribBox::DLat: {
        StoreArea();
        const double v = StrToFloatDefault(Box(TGribBox::DLat).trimmed(), false, 1);
        const double spacing = LatStep() * Steps(v, LatStep());
        SetBox(TGribBox::DLat, Spacing(spacing));
        SetBox(TGribBox::DLon, Spacing(LonStep() * Steps(spacing, LonStep())));
        window_.UpdateParamLabel();
        break;
    }
    case TGribBox::DLon: {
        StoreArea();
        const double v = StrToFloatDefault(Box(TGribBox::DLon).trimmed(), false, 1);
        SetBox(TGribBox::DLon, Spacing(LonStep() * Steps(v, LonStep())));
        window_.UpdateParamLabel();
        break;
    }
    case TGribBox::Interval:
    case TGribBox::Duration:
        IntervalEditChange();
        break;
    case TGribBox::Speed:
    case TGribBox::Course:
        CourseBoxChange();
        break;
    case TGribBox::Count:
        break;
    }
}

void TGribParams::ValidTimeBoxClick()
{
    window_.State.ValidTimes = TickedHours();
    if (StrToFloatDefault(Box(TGribBox::Speed).trimmed(), false, 0) > 0.1)
        window_.RedrawImage();
    window_.UpdateParamLabel();
}

void TGribParams::SetHourChecked(int index, bool checked)
{
    if (index < 0 || index >= Hours.size())
        return;
    Hours[index].Checked = checked;
    if (UpdateCounter == 0)
        ValidTimeBoxClick();
}

void TGribParams::SetParamChecked(int index, bool checked)
{
    if (index < 0 || index >= ParamItems.size())
        return;
    ParamItems[index].Checked = checked;
    // While updates are held back the tick changes on its own and State.Parameters keeps its text.
    if (UpdateCounter > 0)
        return;
    QByteArrayList ticked;
    for (const TCheckItem& item : ParamItems) {
        if (item.Checked)
            ticked.append(item.Text);
    }
    window_.State.Parameters = ticked.join(',');
    window_.UpdateParamLabel();
}

void TGribParams::SetSelectAll(bool checked)
{
    SelectAll = checked;
    // Setting the ticks directly leaves one ValidTimeBoxClick for the whole list in place of one
    // per hour.
    for (TCheckItem& item : Hours)
        item.Checked = checked;
    if (UpdateCounter == 0)
        ValidTimeBoxClick();
}

void TGribParams::SetMaxsea(bool checked)
{
    Maxsea = checked;
    StoreArea();
}

void TGribParams::IntervalEditChange()
{
    TGribRequestState& s = window_.State;
    s.ForecastDays = StrToIntDefault(Box(TGribBox::Duration).trimmed(), 3);
    s.ForecastInterval = StrToIntDefault(Box(TGribBox::Interval).trimmed(), 12);
    // The ticks must be read from the old list, since FillHours builds a new one without them.
    s.ValidTimes = TickedHours();
    bool all = true;
    // The first hour does not count towards all; its own tick is carried over separately below.
    for (qsizetype i = 1; i < Hours.size(); ++i)
        all = all && Hours.at(i).Checked;
    const bool first = !Hours.isEmpty() && Hours.first().Checked;
    const qsizetype oldCount = Hours.size();
    ++UpdateCounter;
    SelectAll = all;
    --UpdateCounter;
    FillHours();
    if (all) {
        for (qsizetype i = 0; i < Hours.size(); ++i)
            Hours[i].Checked = i == 0 ? first : true;
    } else {
        bool any = false;
        for (TCheckItem& item : Hours) {
            item.Checked = IsInList(item.Text, s.ValidTimes, ',');
            any = any || item.Checked;
        }
        if (!any && !Hours.isEmpty())
            Hours.first().Checked = true;
        // Hours past the old length come ticked: for a model offering every third hour, going from
        // one day to two at interval 3 takes the list from 9 hours to 17, and 27 to 48 are ticked.
        for (qsizetype i = oldCount; i < Hours.size(); ++i)
            Hours[i].Checked = true;
    }
    // The request follows the ticks shown, the added hours included.
    s.ValidTimes = TickedHours();
    window_.UpdateParamLabel();
    if (s.Speed != 0)
        window_.RedrawImage();
}

void TGribParams::CourseBoxChange()
{
    TGribRequestState& s = window_.State;
    // Text that cannot be read counts as 0. The map is redrawn here at any Speed, where
    // ValidTimeBoxClick wants more than 0.1.
    s.Course = StrToFloatDefault(Box(TGribBox::Course).trimmed(), false, 0);
    s.Speed = StrToFloatDefault(Box(TGribBox::Speed).trimmed(), false, 0);
    window_.UpdateParamLabel();
    window_.RedrawImage();
}

void TGribParams::UpDown(TGribBox box, bool up)
{
    const int delta = up ? 1 : -1;
    switch (box) {
    case TGribBox::DLat:
    case TGribBox::DLon: {
        const double step = box == TGribBox::DLat ? LatStep() : LonStep();
        const double v = StrToFloatDefault(Box(box).trimmed(), false, 1);
        // Moves by one from the nearest whole step and stops at one step: with steps of 0.25, 0.6
        // goes up to 0.75 and down to 0.25. SetBox runs BoxChanged, so State follows.
        SetBox(box, Spacing(std::max(step, step * (Steps(v, step) + delta))));
        break;
    }
    case TGribBox::Interval:
        SetBox(box, QByteArray::number(IntervalUpDownValue(ModelName, Box(box), up)));
        break;
    case TGribBox::Duration:
        SetBox(box, QByteArray::number(DurationUpDownValue(ModelName, Box(box), up)));
        break;
    default:
        break;
    }
}

bool TGribParams::ValidateArea(TGribBox* focus, QByteArray* error) const
{
    // The first unreadable box in this order is the one reported. focus and error may be null, and
    // both are left alone on success.
    const TGribBox order[] = {TGribBox::Lat0, TGribBox::Lat1, TGribBox::Lon0, TGribBox::Lon1};
    for (const TGribBox box : order) {
        const bool latitude = box == TGribBox::Lat0 || box == TGribBox::Lat1;
        const double value = latitude ? ParseLatitude(Box(box)) : ParseLongitude(Box(box));
        if (value == NoValue) {
            if (focus)
                *focus = box;
            if (error)
                *error = latitude ? QByteArrayLiteral("Incorrect format for latitude")
                                  : QByteArrayLiteral("Incorrect format for longitude");
            return false;
        }
    }
    return true;
}

bool TGribParams::Send(TGribBox* focus, QByteArray* error)
{
    if (!ValidateArea(focus, error))
        return false;
    // The request goes with the spacing the boxes show. Loading snaps the stored spacing to the
    // model's steps only in the boxes: an area dragged for a model without stored values has none
    // of its own, and WW3 shares GFS's stored quarter degree, finer than its own steps.
    TRequestArea& a = window_.State.RequestArea;
    const double dlat = std::abs(StrToFloatDefault(Box(TGribBox::DLat).trimmed(), false, 0));
    const double dlon = std::abs(StrToFloatDefault(Box(TGribBox::DLon).trimmed(), false, 0));
    if (dlat > 0 && dlon > 0
        && (Spacing(std::abs(a.DLat)) != Spacing(dlat) || Spacing(a.DLon) != Spacing(dlon))) {
        // The box value is positive, so the sign has to be put back from Maxsea.
        a.DLat = Maxsea ? -dlat : dlat;
        a.DLon = dlon;
    }
    // Nothing dragged on the map nor typed: the area is a point.
    if (a.North == a.South || a.West == a.East || a.DLat == 0 || a.DLon == 0) {
        if (focus)
            *focus = TGribBox::Lat0;
        if (error)
            *error = QByteArrayLiteral("No area is selected: drag one on the map or enter its bounds");
        return false;
    }
    if (!window_.SendGribRequest()) {
        // Count tells the caller that no box is at fault. A spacing written above stays in the
        // state after this failure.
        if (focus)
            *focus = TGribBox::Count;
        if (error)
            *error = QByteArrayLiteral("The request could not be placed in the Outbox");
        return false;
    }
    return true;
}
