#pragma once
// The rules of the spot forecast parameters dialog: position, forecast span and interval,
// parameters and course and speed as texts, each change written into the request window's state.
// Writing a box runs its change handler when the text changed. Main thread only.

#include "GribParams.h"

#include <QByteArray>
#include <QList>

#include <functional>

class TGribRequestWindow;

enum class TSpotBox { Lat, Lon, Interval, Duration, Speed, Course, Count };

class TSpotParams
{
public:
    // Loads for the model and registers itself as the window's open spot dialog.
    TSpotParams(TGribRequestWindow& window, const QByteArray& model);
    ~TSpotParams();
    TSpotParams(const TSpotParams&) = delete;
    TSpotParams& operator=(const TSpotParams&) = delete;

    QByteArray Caption;
    QByteArray ModelName;
    QList<TCheckItem> ParamItems;
    bool Updating = false;
    std::function<void()> Changed;

    const QByteArray& Box(TSpotBox box) const { return boxes_[int(box)]; }
    void SetBox(TSpotBox box, const QByteArray& text);
    void SetParamChecked(int index, bool checked);
    void UpDown(TSpotBox box, bool up);
    void LoadForModel(const QByteArray& model);
    // "Send": true when the request was filed (the dialog then closes); a position that could not
    // be read is refused with the error text.
    bool Send(QByteArray* error);

private:
    void BoxChanged(TSpotBox box);

    TGribRequestWindow& window_;
    QByteArray boxes_[int(TSpotBox::Count)];
};
