#pragma once
// The contents of the "Grib Details" window: one index row per record of a GRIB file set, the
// latitude and longitude headers of one record's numbers table, the value of a cell read back
// from its headers, and the mail information of a fetched file's ".hdr" companion. Plain
// functions over the file set; the window (ui/GribInfoForm) only shows them.

#include <QByteArray>
#include <QByteArrayList>

class TGrib;
class TGribRecord;

inline constexpr int GribIndexColumns = 23;
// "Record", "Param", ... "data bytes", and the column widths.
QByteArrayList GribIndexHeaders();
QList<int> GribIndexWidths();
QByteArrayList GribIndexRow(const TGribRecord& record, int index);

// The latitude texts of the table's rows from the top (north at the top when the latitude step
// is positive, else in file order) and the longitude texts of its columns (folded into -180..180).
struct TGribDataLayout {
    QByteArrayList RowHeaders;
    QByteArrayList ColumnHeaders;
    bool AutoLoad = false;  // fewer than 10000 cells
};
TGribDataLayout LayoutGribData(const TGribRecord& record);
// The value at a cell of that layout (table row from the top, column); empty for a missing value.
// Taken by the cell's place, not read back from its headers: on a grid finer than a minute
// neighbouring rows share a header text.
QByteArray GribDataCellText(const TGribRecord& record, int tableRow, int column, bool raw);
// "type.value" of a level; the record index found for parameter name, level text and hours, or -1.
// Records are matched by the name the table lists them under, so that parameters without a number
// of their own (unknown numbers, edition-2 parameters outside the edition-1 table) are told apart.
QByteArray GribLevelText(int levelType, int levelValue);
int FindGribDataRecord(const TGrib& grib, const QByteArray& parameter, const QByteArray& levelText, int hours);
// The distinct level texts of the parameter's records at those hours, in file order.
QByteArrayList GribLevelTexts(const TGrib& grib, const QByteArray& parameter, int hours);
// The lines of name + ".hdr": the text after ":" of each "x-message" line and " File name: " with
// the "name" parameter of a "Content-type" line, joined by line breaks.
QByteArray GribMailInformation(const QByteArrayList& headerLines);
