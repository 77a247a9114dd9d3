/*
 * Reads and writes the per-model request records and does the arithmetic the dialogs need around
 * them. ReadRequestSpan turns a record's span text into ticked hours, duration and interval, and
 * RequestHourList goes the other way, from interval and duration to hours. The size estimate and
 * the button steps are pure calculations on their arguments. No state is kept here; what lasts is
 * in the settings file passed in.
 */
#include "ViewerRequestRecords.h"

#include "GribModels.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "TextUtils.h"
#include "ViewerModels.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Each fallback is tried only when the one before is empty, so a key with an empty value counts as
// missing.
QByteArray ReadGribModelRecord(const TIniFile2& ini, const QByteArray& model)
{
    const QByteArray own = model + " Grib Parameters";
    if (!IsGlobalModel(model))
        return ini.ReadString(LoggroveSection, own, {});
    QByteArray record = ini.ReadString(LoggroveSection, GlobalGribRecordKey, {});
    if (record.isEmpty())
        record = ini.ReadString(LoggroveSection, GfsGribRecordKey, {});
    if (record.isEmpty())
        record = ini.ReadString(LoggroveSection, own, {});
    return record;
}

// A global model's own key is written too, but ReadGribModelRecord gets to it only when the shared
// and the GFS records are empty.
void WriteGribModelRecord(TIniFile2& ini, const QByteArray& model, const QByteArray& record)
{
    ini.WriteString(LoggroveSection, model + " Grib Parameters", record);
    if (IsGlobalModel(model))
        ini.WriteString(LoggroveSection, GlobalGribRecordKey, record);
}

QByteArray SpotRecordKey(const QByteArray& model)
{
    const QByteArray key = IsInList(model, "GFS,WW3,NAVGEM", ',') ? QByteArray("GFS") : model;
    return key + " Spot Parameters";
}

// Examples with 2 decimals: 2.5 gives "2.5", 3 gives "3", and -0.001 goes through "-0.00" and "-0"
// to "0". Zeros are cut only behind a decimal point, so 120 stays "120".
QByteArray ShortNumberText(double value, int decimals)
{
    QByteArray text = QByteArray::number(value, 'f', decimals);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    if (text == "-0")
        text = "0";
    return text;
}

// Example: "5,12(0,12,24)" ticks 0, 12 and 24, with duration 5 and interval 12, before the model's
// limits are applied.
TRequestSpan ReadRequestSpan(const QByteArray& spanPart, const QByteArray& model)
{
    TRequestSpan span;
    const qsizetype open = spanPart.indexOf('(');
    const qsizetype close = open >= 0 ? spanPart.indexOf(')', open) : -1;
    QByteArray hours = open >= 0 && close > open ? ExpandRangeList(spanPart.mid(open + 1, close - open - 1))
                                                : GetModelDefaultHours(model);
    for (const QByteArray& hour : hours.split(','))
        if (!hour.trimmed().isEmpty())
            span.Ticked += hour.trimmed();
    const QByteArrayList items = (open >= 0 ? spanPart.left(open) : spanPart).split(',');
    bool ok = false;
    const double duration = items.value(0).trimmed().toDouble(&ok);
    // Without ticked hours 72 stands in, which makes the duration 3 days.
    const double last = span.Ticked.isEmpty() ? 72 : span.Ticked.last().toDouble();
    span.Duration = ok ? duration : last / 24;
    const double interval = items.value(1).trimmed().toDouble(&ok);
    const double first = span.Ticked.size() >= 2 ? span.Ticked[0].toDouble() : 24;
    const double second = span.Ticked.size() >= 2 ? span.Ticked[1].toDouble() : 48;
    span.Interval = ok ? interval : second - first;
    const double step = GetModelTimeStep(model).toDouble();
    // The interval is raised to the model's time step and the duration cut to its longest
    // forecast; the 0.001 keeps rounding noise from counting as a difference.
    if (step - span.Interval > 0.001)
        span.Interval = step;
    const double maxDays = GetViewerModelMaxDays(model).toDouble();
    if (span.Duration - maxDays > 0.001)
        span.Duration = maxDays;
    // Comes after the time step, so it acts only where that step did not lift the interval to 1 or
    // more. RequestHourList returns nothing for an interval below 1.
    if (span.Interval < 1)
        span.Interval = 12;
    return span;
}

QByteArrayList RequestHourList(const QByteArray& model, double interval, double duration)
{
    const QByteArrayList offered = GetModelHours(model).split(',');
    QByteArrayList hours;
    // An interval of 0 or less would keep the loop below from ending.
    if (interval < 1)
        return hours;
    // Hours past the last one offered can match none: a huge duration stops there.
    double largest = 0;
    for (const QByteArray& text : offered)
        largest = std::max(largest, text.toDouble());
    // The 0.001 keeps the last hour when duration * 24 comes out slightly low.
    const double end = std::min(duration * 24 + 0.001, largest + 1);
    for (double h = 0; h <= end; h += interval) {
        // Hours are compared as text, so they need the short form: 12 must read "12", not "12.00".
        const QByteArray text = ShortNumberText(h, 2);
        if (offered.contains(text))
            hours += text;
    }
    return hours;
}

// Example: 10 by 20 degrees at spacing 1 is 11 * 21 = 231 points. WIND for 3 hours takes 231 * 20
// * 3 / 8, rounded down to 1732, plus 2 * 3 * 80 = 480 for the records: 2212 bytes.
qint64 EstimateGribRequestSize(double north, double south, double west, double east, double dLat, double dLon,
                               const QByteArrayList& parameters, int hours, bool withMslet)
{
    double rows = 0, cols = 0;
    if (std::fabs(dLat) > 0.01 && std::fabs(dLon) > 0.01) {
        // An area across the zero meridian has east below west: 350 to 10 gives -340, then 20.
        double span = east - west;
        if (span < 0)
            span += 360;
        rows = (north - south) / std::fabs(dLat);
        cols = span / std::fabs(dLon);
    }
    // Counts that cannot be rounded to whole numbers are an arithmetic failure.
    if (!(std::fabs(rows) < 1e15 && std::fabs(cols) < 1e15))
        return 0;
    const double points = double(RoundHalfEven(cols + 1)) * double(RoundHalfEven(rows + 1));
    const char* pressure = withMslet ? "PRMSL,MSLET,Press,SfcPress" : "PRMSL,Press,SfcPress";
    double bits = 0, records = 0;
    for (const QByteArray& item : parameters) {
        const QByteArray parameter = item.trimmed();
        // Width is the bits per grid point and count the records per hour. An unlisted parameter
        // counts as one record of 10 bits.
        int count = 1, width = 10;
        if (TextEquals(parameter, "WIND"))
            count = 2, width = 20;
        else if (IsInList(parameter, pressure, ','))
            width = 10;
        else if (IsInList(parameter, "HGT,HGT500", ','))
            width = 14;
        else if (TextEquals(parameter, "TMP"))
            width = 11;
        else if (IsInList(parameter, "RAIN,PRATE,APCP", ','))
            width = 8;
        else if (TextEquals(parameter, "CUR"))
            width = 14;
        else if (IsInList(parameter, "UOGRD,VOGRD", ','))
            width = 7;
        else if (IsInList(parameter, "WTMP,DSL_M", ','))
            width = 9;
        bits += width;
        records += count;
    }
    const double size = std::floor(points * bits * hours / 8) + records * hours * 80;
    // Checked before the conversion, since a value outside the range of qint64 cannot be
    // converted.
    if (!std::isfinite(size) || size < 0 || size > 9e15)
        return 0;
    return qint64(size);
}

double SpacingLadderStep(double nativeSpacing, double value, bool up)
{
    // Each row starts with the native spacing it serves and rises from there; shorter ladders are
    // filled up with 10.
    static const double ladders[][11] = {
        {0.025, 0.05, 0.1, 0.15, 0.25, 0.5, 1, 2, 3, 5, 10},
        {0.08333, 0.16667, 0.25, 0.3333, 0.5, 0.6667, 1, 2, 3, 5, 10},
        {0.125, 0.25, 0.5, 1, 2, 3, 5, 10, 10, 10, 10},
        {0.2, 0.4, 0.6, 1, 2, 3, 5, 10, 10, 10, 10},
        {0.25, 0.5, 1, 2, 3, 5, 10, 10, 10, 10, 10},
        {0.3333, 0.6667, 1, 2, 3, 5, 10, 10, 10, 10, 10},
        {0.5, 1, 2, 3, 5, 10, 10, 10, 10, 10, 10},
        {1, 2, 3, 5, 10, 10, 10, 10, 10, 10, 10},
        {1.25, 2.5, 3.75, 5, 10, 10, 10, 10, 10, 10, 10},
    };
    constexpr int rowCount = int(sizeof(ladders) / sizeof(ladders[0]));
    // A native spacing that matches no row within 0.01 uses the last one, which starts at 1.25.
    int row = rowCount - 1;
    for (int r = 0; r < rowCount; ++r) {
        if (std::fabs(ladders[r][0] - nativeSpacing) < 0.01) {
            row = r;
            break;
        }
    }
    const double* ladder = ladders[row];
    if (!(value > 0) || !std::isfinite(value))
        value = ladder[0];
    // Far above the ladder every value steps alike; kept within a range that rounds.
    value = std::min(value, 1e6);
    // Example: 0.3333 * 120 = 39.996 rounds to 40, so the value becomes one third.
    value = double(RoundHalfEven(value * 120)) / 120;
    if (up) {
        for (int i = 0; i < 11; ++i)
            if (ladder[i] - value > 0.01)
                return ladder[i];
        return 10;
    }
    // The rungs rise, so the last one that passes is the nearest below. In the 0.25 ladder, 1
    // steps down to 0.5 and 0.25 stays.
    double result = ladder[0];
    for (int i = 0; i < 11; ++i)
        if (value - ladder[i] > 0.01)
            result = ladder[i];
    return result;
}

int IntervalButtonStep(int step, int value, bool up)
{
    // Without a usable step the number only loses its sign range below 0; the division further
    // down would fail on 0.
    if (step <= 0)
        return std::max(value, 0);
    // In 64 bits: a typed number at the ends of int would overflow.
    const qint64 n = std::abs(qint64(value));
    // Example with step 3: 7 goes up to 9 and down to 3, and 3 stays at 3 going down.
    const qint64 next = std::max<qint64>(step, step * (n / step + (up ? 1 : -1)));
    return int(std::min<qint64>(next, std::numeric_limits<int>::max()));
}

int DurationButtonStep(int longest, int value, bool up)
{
    // Example with longest 10: 10 stays on up, 0 stays on down, and -4 goes up to 5 because the
    // sign is dropped.
    return int(std::min<qint64>(longest, std::max<qint64>(0, std::abs(qint64(value)) + (up ? 1 : -1))));
}
