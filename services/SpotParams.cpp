/*
 * Carries the spot dialog's texts and ticks into the request window's State and back. LoadForModel
 * fills the boxes and the parameter list from State; after that SetBox and UpDown lead to
 * BoxChanged, which parses the stored texts, writes the values and has the window refresh its
 * label or image. SetParamChecked does the same for the parameter list. Send tests the parsed
 * position in State, not the texts.
 */
#include "SpotParams.h"

#include "GribModels.h"
#include "GribRequestWindow.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"

#include <cmath>

// The window is held by reference and must outlive this object. Changed is still empty here, so
// the first load notifies nobody.
TSpotParams::TSpotParams(TGribRequestWindow& window, const QByteArray& model) : window_(window)
{
    boxes_[int(TSpotBox::Interval)] = "3";
    boxes_[int(TSpotBox::Duration)] = "1";
    boxes_[int(TSpotBox::Speed)] = "0";
    boxes_[int(TSpotBox::Course)] = "000";
    window_.SpotParams = this;
    LoadForModel(model);
}

TSpotParams::~TSpotParams()
{
    // Another dialog may have registered itself in the meantime; its pointer must stay.
    if (window_.SpotParams == this)
        window_.SpotParams = nullptr;
}

void TSpotParams::LoadForModel(const QByteArray& model)
{
    const TGribRequestState& s = window_.State;
    ModelName = model;
    Caption = model + " Spot-Forecast Parameters";
    // While this is set, SetBox and SetParamChecked still store what they are given but leave
    // State alone.
    Updating = true;
    boxes_[int(TSpotBox::Interval)] = QByteArray::number(s.ForecastInterval);
    boxes_[int(TSpotBox::Duration)] = QByteArray::number(s.ForecastDays);
    ParamItems.clear();
    QByteArray names = GetModelParameters(model);
    names.replace(';', ',');
    bool any = false;
    for (const QByteArray& name : names.split(',')) {
        const QByteArray n = name.trimmed();
        if (n.isEmpty())
            continue;
        const bool ticked = IsInList(n, s.Parameters, ',');
        any = any || ticked;
        ParamItems.append({n, ticked});
    }
    // A list that is not empty opens with at least one tick.
    if (!any && !ParamItems.isEmpty())
        ParamItems.first().Checked = true;
    boxes_[int(TSpotBox::Lat)] = FormatLatitudeDM(0, true, DegreeSign, s.SpotLat);
    boxes_[int(TSpotBox::Lon)] = FormatLongitudeDM(0, true, DegreeSign, s.SpotLon);
    boxes_[int(TSpotBox::Course)] = FloatToFixedWidth(3, 0, s.Course).trimmed();
    boxes_[int(TSpotBox::Speed)] = FloatToFixedWidth(5, 1, s.Speed).trimmed();
    Updating = false;
    if (Changed)
        Changed();
}

void TSpotParams::SetBox(TSpotBox box, const QByteArray& text)
{
    // Count is the array size and would index past the end. Equal text stops here, so writing a
    // text back causes no redraw.
    if (box == TSpotBox::Count || boxes_[int(box)] == text)
        return;
    boxes_[int(box)] = text;
    BoxChanged(box);
}

void TSpotParams::BoxChanged(TSpotBox box)
{
    if (Updating)
        return;
    TGribRequestState& s = window_.State;
    switch (box) {
    case TSpotBox::Lat:
    case TSpotBox::Lon: {
        s.SpotLat = ParseLatitude(Box(TSpotBox::Lat));
        double lon = ParseLongitude(Box(TSpotBox::Lon));
        // Negative longitudes move up by whole turns: -70 needs one and becomes 290, -400 needs
        // two and becomes 320.
        if (lon < 0 && std::isfinite(lon))
            lon += 360 * std::ceil(-lon / 360);
        s.SpotLon = lon;
        window_.RedrawImage();
        window_.UpdateParamLabel();
        break;
    }
    case TSpotBox::Interval:
    case TSpotBox::Duration:
        // Unreadable text falls back to 3 days and an interval of 12.
        s.ForecastDays = StrToIntDefault(Box(TSpotBox::Duration).trimmed(), 3);
        s.ForecastInterval = StrToIntDefault(Box(TSpotBox::Interval).trimmed(), 12);
        window_.UpdateParamLabel();
        if (s.Speed != 0)
            window_.RedrawImage();
        break;
    case TSpotBox::Speed:
    case TSpotBox::Course:
        s.Course = StrToFloatDefault(Box(TSpotBox::Course).trimmed(), false, 0);
        s.Speed = StrToFloatDefault(Box(TSpotBox::Speed).trimmed(), false, 0);
        window_.UpdateParamLabel();
        window_.RedrawImage();
        break;
    case TSpotBox::Count:
        break;
    }
}

void TSpotParams::SetParamChecked(int index, bool checked)
{
    if (index < 0 || index >= ParamItems.size())
        return;
    ParamItems[index].Checked = checked;
    if (Updating)
        return;
    // The list is rebuilt from all items, so it follows the model's order and not the order of
    // ticking.
    QByteArrayList ticked;
    for (const TCheckItem& item : ParamItems) {
        if (item.Checked)
            ticked.append(item.Text);
    }
    window_.State.Parameters = ticked.join(',');
    window_.UpdateParamLabel();
}

void TSpotParams::UpDown(TSpotBox box, bool up)
{
    // Going through SetBox stores the new value in State as if it had been typed.
    if (box == TSpotBox::Interval)
        SetBox(box, QByteArray::number(IntervalUpDownValue(ModelName, Box(box), up)));
    else if (box == TSpotBox::Duration)
        SetBox(box, QByteArray::number(DurationUpDownValue(ModelName, Box(box), up)));
}

bool TSpotParams::Send(QByteArray* error)
{
    // A position the parsers could not read would go out as question marks.
    const TGribRequestState& s = window_.State;
    // Latitude is tested first, so its error is the one reported when both are unreadable.
    if (IsNoValue(s.SpotLat) || IsNoValue(s.SpotLon)) {
        if (error)
            *error = IsNoValue(s.SpotLat) ? QByteArrayLiteral("Incorrect format for latitude")
                                          : QByteArrayLiteral("Incorrect format for longitude");
        return false;
    }
    if (window_.SendSpotRequest())
        return true;
    if (error)
        *error = QByteArrayLiteral("The request could not be placed in the Outbox");
    return false;
}
