#pragma once
// The rules of the GRIB parameters dialog: its boxes and check lists as texts, what each change
// does to the request window's state (bounds, grid spacing snapped to the model's steps, forecast
// hours, parameters, course and speed), the up-down steps, the check before sending and where the
// dialog is placed. Writing a box runs that box's change handler when the text changed, as the
// window's edit boxes do; the window (ui/GribParamForm) shows the texts. Main thread only.

#include <QByteArray>
#include <QList>

#include <functional>

class TGribRequestWindow;

enum class TGribBox { Lat0, Lat1, Lon0, Lon1, DLat, DLon, Interval, Duration, Speed, Course, Count };

struct TCheckItem {
    QByteArray Text;
    bool Checked = false;
};

inline constexpr char GribParamPositionKey[] = "Grib Parameter Window Position";
inline constexpr char SpotParamPositionKey[] = "Spot Parameter Window Position";

// Left and top of a parameter dialog from its stored "x,y" (kept on the screen), else beside the
// main window.
struct TDialogPlace {
    int Left = 0;
    int Top = 0;
};
TDialogPlace PlaceParamDialog(const QByteArray& stored, int width, int height, int screenWidth, int screenHeight,
                              int mainLeft, int mainTop, int mainHeight);

// The up-down values shared with the spot dialog: the interval in multiples of the model's
// interval step (at least one step), the duration between 0 and the model's longest one.
int IntervalUpDownValue(const QByteArray& model, const QByteArray& boxText, bool up);
int DurationUpDownValue(const QByteArray& model, const QByteArray& boxText, bool up);
// The model's interval step (second offered hour minus the first; 1 when that is not positive).
int ModelIntervalStep(const QByteArray& model);

class TGribParams
{
public:
    // Loads for the model and registers itself as the window's open GRIB dialog.
    TGribParams(TGribRequestWindow& window, const QByteArray& model);
    ~TGribParams();
    TGribParams(const TGribParams&) = delete;
    TGribParams& operator=(const TGribParams&) = delete;

    QByteArray Caption;
    QByteArray ModelName;
    QByteArray OfferedHours;
    QByteArray SizeLabel;
    bool Maxsea = false;
    bool SelectAll = false;
    QList<TCheckItem> Hours;
    QList<TCheckItem> ParamItems;
    int UpdateCounter = 0;
    // Called after the rules changed texts from outside (the map, a reload, the size label).
    std::function<void()> Changed;

    const QByteArray& Box(TGribBox box) const { return boxes_[int(box)]; }
    void SetBox(TGribBox box, const QByteArray& text);
    void SetHourChecked(int index, bool checked);
    void SetParamChecked(int index, bool checked);
    void SetSelectAll(bool checked);
    void SetMaxsea(bool checked);
    void UpDown(TGribBox box, bool up);

    void LoadForModel(const QByteArray& model);
    // From the map while the area is dragged (the counter raised meanwhile).
    void SetBoundsFromMap(double north, double south, double west, double east);
    void SetSizeLabel(const QByteArray& text);
    void FormShow();

    // The bounds readable: false with the box to focus and the error text.
    bool ValidateArea(TGribBox* focus, QByteArray* error) const;
    // "Post Request": true when the request was filed (the dialog then closes). An area without
    // extent or spacing is refused with the box to focus and the error text.
    bool Send(TGribBox* focus, QByteArray* error);

    double LatStep() const;
    double LonStep() const;
    void StoreArea();

private:
    void BoxChanged(TGribBox box);
    void ValidTimeBoxClick();
    void IntervalEditChange();
    void CourseBoxChange();
    void FillHours();
    QByteArray TickedHours() const;

    TGribRequestWindow& window_;
    QByteArray boxes_[int(TGribBox::Count)];
};
