#include "ViewerRequestRecords.h"

#include "GribModels.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "TextUtils.h"
#include "ViewerModels.h"

#include <cmath>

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
    const double last = span.Ticked.isEmpty() ? 72 : span.Ticked.last().toDouble();
    span.Duration = ok ? duration : last / 24;
    const double interval = items.value(1).trimmed().toDouble(&ok);
    const double first = span.Ticked.size() >= 2 ? span.Ticked[0].toDouble() : 24;
    const double second = span.Ticked.size() >= 2 ? span.Ticked[1].toDouble() : 48;
    span.Interval = ok ? interval : second - first;
    const double step = GetModelTimeStep(model).toDouble();
    if (step - span.Interval > 0.001)
        span.Interval = step;
    const double maxDays = GetViewerModelMaxDays(model).toDouble();
    if (span.Duration - maxDays > 0.001)
        span.Duration = maxDays;
    if (span.Interval < 1)
        span.Interval = 12;
    return span;
}

QByteArrayList RequestHourList(const QByteArray& model, double interval, double duration)
{
    const QByteArrayList offered = GetModelHours(model).split(',');
    QByteArrayList hours;
    if (interval < 1)
        return hours;
    for (double h = 0; h <= duration * 24 + 0.001; h += interval) {
        const QByteArray text = ShortNumberText(h, 2);
        if (offered.contains(text))
            hours += text;
    }
    return hours;
}

qint64 EstimateGribRequestSize(double north, double south, double west, double east, double dLat, double dLon,
                               const QByteArrayList& parameters, int hours)
{
    double rows = 0, cols = 0;
    if (std::fabs(dLat) > 0.01 && std::fabs(dLon) > 0.01) {
        double span = east - west;
        if (span < 0)
            span += 360;
        rows = (north - south) / std::fabs(dLat);
        cols = span / std::fabs(dLon);
    }
    const double points = std::round(cols + 1) * std::round(rows + 1);
    qint64 size = 0;
    for (const QByteArray& parameter : parameters) {
        int records = 1, bits = 10;
        if (TextEquals(parameter, "WIND"))
            records = 2, bits = 20;
        else if (IsInList(parameter, "HGT,HGT500", ','))
            bits = 14;
        else if (TextEquals(parameter, "TMP"))
            bits = 11;
        else if (IsInList(parameter, "RAIN,PRATE,APCP", ','))
            bits = 8;
        else if (TextEquals(parameter, "CUR"))
            bits = 14;
        else if (IsInList(parameter, "UOGRD,VOGRD", ','))
            bits = 7;
        else if (IsInList(parameter, "WTMP,DSL_M", ','))
            bits = 9;
        size += qint64(points * bits * hours) / 8 + qint64(records) * hours * 80;
    }
    return size;
}
