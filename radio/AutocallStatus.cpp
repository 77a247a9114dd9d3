/*
 * Turns the autocall list into text cells for display: AutocallStatusRows walks the slots and
 * AutocallStatusRow fills one row from each, only reading the entries.
 */
#include "AutocallStatus.h"

#include "AutocallSchedule.h"
#include "DateTimeUtils.h"

TAutocallStatusRow AutocallStatusRow(const TAutocallListEntry* entry)
{
    TAutocallStatusRow row;
    if (!entry) {
        row[0] = QByteArrayLiteral("(empty)");
        return row;
    }
    row[0] = FormatDateTimeFixed(QByteArrayLiteral("hh:nn"), entry->StartTime) + '-' +
             FormatDateTimeFixed(QByteArrayLiteral("hh:nn"), entry->EndTime);
    row[1] = entry->Station;
    QByteArrayList shown;
    const QByteArrayList frequencies = entry->Frequencies.split(',');
    // FrequencyIndex counts from 1: with 2, "7030.0,10310.0" shows as "7030.0,>10310.0<"; with 0
    // nothing is marked.
    for (int i = 0; i < frequencies.size(); ++i)
        shown << (i + 1 == entry->FrequencyIndex ? '>' + frequencies[i] + '<' : frequencies[i]);
    row[2] = shown.join(',');
    // A standby row ends here, its last three cells left empty.
    if (entry->IsStandby())
        return row;
    row[3] = entry->Done ? QByteArrayLiteral("Yes") : QByteArrayLiteral("no");
    // MaxTries 0 means no limit, so only a positive limit can use up the tries.
    if (entry->NextCallTime == 0 && (entry->MaxTries == 0 || entry->Tries < entry->MaxTries))
        row[4] = QByteArrayLiteral("now");
    else if (entry->Done || (entry->MaxTries > 0 && entry->Tries >= entry->MaxTries))
        row[4] = QByteArrayLiteral("---");
    else
        row[4] = FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), entry->NextCallTime);
    row[5] = QByteArray::number(entry->Tries) + '/' + QByteArray::number(entry->MaxTries);
    return row;
}

QVector<TAutocallStatusRow> AutocallStatusRows(const TAutocallList* list)
{
    QVector<TAutocallStatusRow> rows;
    if (!list)
        return rows;
    // Empty slots get a row too, so row numbers match slot numbers.
    for (int i = 0; i < list->SlotCount(); ++i)
        rows << AutocallStatusRow(list->GetEntry(i));
    return rows;
}
