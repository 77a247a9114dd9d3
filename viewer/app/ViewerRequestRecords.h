#pragma once
// The viewer's request dialogs keep one record per model in [Loggrove] of the viewer's settings:
// "<model> Grib Parameters" (shared by the global models as "Global Grib Parameters") and
// "<model> Spot Parameters" (GFS, WW3 and NAVGEM share GFS's). This is the record's reading and
// writing and the rules that fill a dialog from it. Main thread (settings file).

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;

#include "GribView.h"
inline constexpr char GlobalGribRecordKey[] = "Global Grib Parameters";
inline constexpr char GfsGribRecordKey[] = "GFS Grib Parameters";
inline constexpr char CourseSpeedKey[] = "Grib Course/speed";

// A global model's record, else GFS's, else its own; any other model its own.
QByteArray ReadGribModelRecord(const TIniFile2& ini, const QByteArray& model);
// The model's own key, and for a global model also "Global Grib Parameters".
void WriteGribModelRecord(TIniFile2& ini, const QByteArray& model, const QByteArray& record);
QByteArray SpotRecordKey(const QByteArray& model);

// The span part "duration,interval(hours)" read for the effective model: the hours to tick (the
// range between the brackets, else the model's default hours), the duration (first item, else
// the last hour / 24) and the interval (second item, else the second hour minus the first),
// bounded by the model's time step and longest forecast.
struct TRequestSpan {
    QByteArrayList Ticked;
    double Duration = 3;
    double Interval = 24;
};
TRequestSpan ReadRequestSpan(const QByteArray& spanPart, const QByteArray& model);
// The hours 0, interval, 2 interval, ... up to duration days that the model offers.
QByteArrayList RequestHourList(const QByteArray& model, double interval, double duration);
// A number with at most `decimals` decimals, trailing zeros dropped.
QByteArray ShortNumberText(double value, int decimals);
// The approximate size in bytes of a GRIB request (the request map's estimate): the spacings
// count by their size, 0.01 or less counts the area as one point; withMslet puts MSLET in the
// pressure group (the dialog's label). 0 after an arithmetic failure.
qint64 EstimateGribRequestSize(double north, double south, double west, double east, double dLat, double dLon,
                               const QByteArrayList& parameters, int hours, bool withMslet = false);
// The GRIB request dialog's spacing buttons: the next spacing of the ladder for the model's native
// spacing above (up) or below the value by more than 0.01; 10 at the top, the native spacing at
// the bottom. The value (the native spacing when not above 0) is first rounded to 1/120 degree.
double SpacingLadderStep(double nativeSpacing, double value, bool up);
// The interval buttons: max(step, step * (|n| div step +- 1)); the duration buttons:
// min(longest, max(0, |n| +- 1)).
int IntervalButtonStep(int step, int value, bool up);
int DurationButtonStep(int longest, int value, bool up);
