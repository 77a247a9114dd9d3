#include "CatalogBrowser.h"

#include "CatalogFiles.h"
#include "CatalogRequests.h"
#include "DateTimeUtils.h"
#include "DelimitedFields.h"
#include "Folders.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <cmath>

namespace {

bool BrowserWholeNumber(const QByteArray& text, int& value)
{
    bool ok = false;
    value = TrimBlanks(text).toInt(&ok);
    return ok && value > 0;
}

// The catalog's source and third name part from its file name.
QByteArrayList BrowserNameParts(const TBrowserCatalog& catalog)
{
    return CatalogNameParts(catalog.Path);
}

} // namespace

bool TBrowserCatalog::Load(const QByteArray& path)
{
    QByteArrayList lines;
    if (!ReadCatalogFile(path, lines))
        return false;
    Path = path;
    Lines = lines;
    Changed = false;
    Columns = CatalogColumnCount(Lines);
    const QByteArray global = CatalogHeaderValue(Lines, "~Global Date");
    const QByteArray local = CatalogHeaderValue(Lines, "~List Date");
    DateText = !global.isEmpty()  ? "Global List Date: " + global
               : !local.isEmpty() ? "Local List Date: " + local
                                  : "List Date: " + CatalogHeaderValue(Lines, "~Date");
    return true;
}

bool TBrowserCatalog::Save()
{
    if (!Changed)
        return true;
    if (!WriteCatalogFile(Path, Lines))
        return false;
    Changed = false;
    return true;
}

int TBrowserCatalog::SelectionField() const
{
    return CatalogSelectionField(Lines);
}

QList<TCatalogRow> CatalogRowsForNode(const TBrowserCatalog& catalog, const QByteArray& subPath, bool* anySubCategory)
{
    QList<TCatalogRow> rows;
    bool anySub = false;
    const int b = catalog.SelectionField();
    const int description = CatalogColumnField(catalog.Lines, "Description");
    const int size = CatalogColumnField(catalog.Lines, "Size");
    const int date = CatalogColumnField(catalog.Lines, "Date");
    const QByteArray upperSub = AsciiUpperText(subPath);
    for (const QByteArray& line : catalog.Lines) {
        if (IsCatalogHeaderLine(line) || !line.contains('='))
            continue;
        const QByteArray value = CatalogLineValue(line);
        const QByteArray category = TrimBlanks(GetDelimitedField(value, 1, '|'));
        const QByteArray upperCategory = AsciiUpperText(category);
        if (upperCategory == "INACTIVE" || upperCategory == "DELETED" || upperCategory == "GRIB FILES")
            continue;
        QByteArray subCategory;
        bool shown = false;
        if (category.isEmpty()) {
            shown = subPath == "\\";
        } else {
            QByteArray normalised = category;
            normalised.replace(',', ';');
            for (const QByteArray& path : normalised.split(';')) {
                const QByteArray full = "\\" + AsciiUpperText(TrimBlanks(path)) + "\\";
                if (full.startsWith(upperSub)) {
                    shown = true;
                    subCategory = TrimBlanks(path).mid(upperSub.size() - 1);
                    subCategory.replace('\\', '/');
                    break;
                }
            }
        }
        if (!shown)
            continue;
        TCatalogRow row;
        row.Code = CatalogLineCode(line);
        row.SubCategory = subCategory;
        row.Ticked = GetDelimitedField(value, b, '|') == "1";
        row.Schedule = row.Ticked ? GetDelimitedField(value, b + 1, '|') : QByteArray();
        row.Description = description > 0 ? GetDelimitedField(value, description, '|') : QByteArray();
        row.Size = size > 0 ? GetDelimitedField(value, size, '|') : QByteArray();
        row.Date = date > 0 ? GetDelimitedField(value, date, '|') : QByteArray();
        anySub = anySub || !subCategory.isEmpty();
        rows.append(row);
    }
    if (anySubCategory)
        *anySubCategory = anySub;
    return rows;
}

QByteArray Wl2kBoxSchedule(bool every, QByteArray& interval, bool& hours, QByteArray& time)
{
    if (!every)
        return "Once";
    int number = 0;
    if (!BrowserWholeNumber(interval, number)) {
        interval = "24";
        hours = false;
    }
    if (TrimBlanks(time).isEmpty() || !IsTimeListText(TrimBlanks(time)))
        time = "00:00";
    return "Every " + TrimBlanks(interval) + (hours ? " hrs" : " days") + " at " + TrimBlanks(time);
}

QByteArray LoggroveBoxSchedule(bool subscribe, const QByteArray& days, const QByteArray& interval, const QByteArray& time)
{
    if (!subscribe)
        return "Once";
    QByteArray schedule = "Sub";
    if (days != "14")
        schedule += " days=" + TrimBlanks(days);
    if (interval != "24")
        schedule += " interval=" + TrimBlanks(interval);
    if (time != "00:00")
        schedule += " time=" + TrimBlanks(time);
    return schedule;
}

bool StoreCatalogRow(TBrowserCatalog& catalog, const QByteArray& code, bool ticked, const QByteArray& schedule)
{
    const int index = FindCatalogEntry(catalog.Lines, code);
    if (index < 0)
        return false;
    const int b = catalog.SelectionField();
    QByteArray value = CatalogLineValue(catalog.Lines[index]);
    const QByteArray selection = ticked ? QByteArray("1") : QByteArray();
    const QByteArray stored = ticked ? schedule : QByteArray();
    if (GetDelimitedField(value, b, '|') == selection && GetDelimitedField(value, b + 1, '|') == stored)
        return false;
    SetDelimitedField(selection, value, b, '|');
    SetDelimitedField(stored, value, b + 1, '|');
    catalog.Lines[index] = CatalogLineCode(catalog.Lines[index]) + '=' + value;
    catalog.Changed = true;
    return true;
}

bool RequestCatalogRow(TBrowserCatalog& catalog, const QByteArray& code)
{
    const QByteArrayList parts = BrowserNameParts(catalog);
    if (parts.isEmpty())
        return false;
    const QByteArray source = parts.at(0);
    const TCatalogAddress address = CatalogRequestAddressFor(source, parts.value(1));
    if (!address.Requestable)
        return false;
    const int index = FindCatalogEntry(catalog.Lines, code);
    if (index < 0)
        return false;
    const int b = catalog.SelectionField();
    QByteArray value = CatalogLineValue(catalog.Lines[index]);
    const bool ticked = GetDelimitedField(value, b, '|') == "1";
    const QByteArray schedule = GetDelimitedField(value, b + 1, '|');
    QByteArray key = CatalogLineCode(catalog.Lines[index]);
    QByteArray line;
    if (TextEquals(source, "Loggrove")) {
        line = CatalogRequestLine(source, key, schedule);
    } else if (TextEquals(key, "UPDATE") && !TextEquals(parts.value(1), "global")) {
        QByteArrayList global;
        if (ReadCatalogFile(UserRootPath + GlobalCatalogName, global)) {
            const QByteArray date = CatalogHeaderValue(global, "~Global Date");
            if (!date.isEmpty())
                key = "LIST " + date;
        }
    }
    if (!AddRequestX(address.To, address.Subject, address.Via, key, line, ticked))
        return false;
    SetDelimitedField(ticked ? FormatTimeStamp(false, false, ProgramNow()) : QByteArray(), value, b + 2, '|');
    catalog.Lines[index] = CatalogLineCode(catalog.Lines[index]) + '=' + value;
    catalog.Changed = true;
    return true;
}

bool PostLoggroveGribRequest(const QByteArray& requestLine, bool once, const QByteArray& days,
                             const QByteArray& interval, const QByteArray& time, QByteArray& error)
{
    const TCatalogAddress address = CatalogRequestAddressFor("Loggrove", QByteArray());
    if (once)
        return AddRequestX(address.To, address.Subject, QByteArray(), "send " + requestLine, QByteArray(), true);
    int dayCount = 14, hours = 24;
    if (!TrimBlanks(days).isEmpty() && !BrowserWholeNumber(days, dayCount)) {
        error = "\"" + days + "\" is not a number of days.";
        return false;
    }
    if (!TrimBlanks(interval).isEmpty() && !BrowserWholeNumber(interval, hours)) {
        error = "\"" + interval + "\" is not a number of hours.";
        return false;
    }
    double timeOfDay = 0;
    if (!TrimBlanks(time).isEmpty()) {
        const QByteArray t = TrimBlanks(time);
        timeOfDay = IsTimeListText(t) && !t.contains(',') && !t.contains(';') ? ParseTimeOfDay(t) : -1;
        if (!(timeOfDay >= 0 && timeOfDay < 1)) {
            error = "\"" + time + "\" is not a time of day (hh:mm).";
            return false;
        }
    }
    QByteArray line = "sub " + requestLine;
    if (dayCount != 14)
        line += " Days=" + QByteArray::number(dayCount);
    if (hours != 24)
        line += " interval=" + QByteArray::number(hours);
    const int minutes = int(std::lround(timeOfDay * 1440)) % 1440;
    if (minutes != 0)
        line += " time=" + QByteArray::number(minutes / 60).rightJustified(2, '0') + ':'
                + QByteArray::number(minutes % 60).rightJustified(2, '0');
    return AddRequestX(address.To, address.Subject, QByteArray(), "sub " + requestLine, line, true);
}
