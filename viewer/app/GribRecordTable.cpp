/*
 * Turns GRIB records into the texts of a details window: fixed columns for the index, headers and
 * cell values for one record's grid, and lookups from a parameter, level and hours back to a
 * record index. The layout and the cell reader share one rule, that a positive latitude step turns
 * the rows over, and level texts are written by one function and taken apart by another, so each
 * pair has to change together. Nothing is kept between calls; the records stay with the caller.
 */
#include "GribRecordTable.h"

#include "Grib.h"
#include "GribRecord.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// One byte, the degree sign in Latin-1 and Windows-1252; UTF-8 would need two.
constexpr char GribTableDegreeSign = '\xB0';

QByteArray TableLatitude(double latitude)
{
    return FormatLatitudeDM(0, true, GribTableDegreeSign, latitude);
}

QByteArray TableLongitude(double longitude)
{
    return FormatLongitudeDM(0, true, GribTableDegreeSign, longitude);
}

} // namespace

QByteArrayList GribIndexHeaders()
{
    return {"Record", "Param", "L-type", "Level", "Date", "Valid", "Center", "Model", "Grid-ID", "Lat pts", "Lat0",
            "Lat1", "dLat", "Lon pts", "Lon0", "Lon1", "dLon", "nBits", "Flags", "D", "E", "R", "data bytes"};
}

QList<int> GribIndexWidths()
{
    // The positions set below are those of GribIndexHeaders, counted from 0: 4 is "Date" and 22 is
    // "data bytes".
    QList<int> widths(GribIndexColumns, 40);
    widths[1] = 50;
    widths[4] = 100;
    widths[10] = widths[11] = widths[14] = widths[15] = 50;
    widths[21] = 60;
    widths[22] = 80;
    return widths;
}

QByteArrayList GribIndexRow(const TGribRecord& record, int index)
{
    const TGribGrid& grid = record.Grid;
    // The packed values sit in section 7 of an edition 2 message and in section 4 of an edition 1
    // message.
    const QByteArray dataSection = record.GetSection(record.Edition == 2 ? 7 : 4);
    // Same order as GribIndexHeaders: a cell moved here has to move there and in GribIndexWidths
    // too.
    return {IntToZeroPadded(index, 3),
            record.GetParameterName(),
            QByteArray::number(record.LevelType),
            QByteArray::number(record.LevelValue),
            record.GetRefTimeText(),
            QByteArray::number(record.GetForecastHours()),
            QByteArray::number(record.Centre),
            QByteArray::number(record.ProcessId),
            QByteArray::number(record.GridId),
            QByteArray::number(grid.Rows),
            TableLatitude(grid.La1),
            TableLatitude(grid.La2),
            FloatToFixedWidth(4, 2, grid.DLat),
            QByteArray::number(grid.Cols),
            TableLongitude(grid.Lo1),
            TableLongitude(grid.Lo2),
            FloatToFixedWidth(4, 2, grid.DLon),
            QByteArray::number(record.BitsPerValue),
            QByteArray::number(record.GetGrib1DataFlags()),
            QByteArray::number(record.DecimalScale),
            QByteArray::number(record.BinaryScale),
            QByteArray::number(record.RefValue, 'E', 2),
            QByteArray::number(dataSection.size())};
}

TGribDataLayout LayoutGribData(const TGribRecord& record)
{
    const TGribGrid& grid = record.Grid;
    TGribDataLayout layout;
    const int rows = std::max(0, grid.Rows), cols = std::max(0, grid.Cols);
    QByteArrayList latitudes;
    for (int k = 0; k < rows; ++k)
        latitudes += TableLatitude(k * grid.DLat + grid.La1);
    if (grid.DLat > 0)
        std::reverse(latitudes.begin(), latitudes.end());
    layout.RowHeaders = latitudes;
    for (int c = 0; c < cols; ++c) {
        double longitude = c * grid.DLon + grid.Lo1;
        // A far-off value first comes within a turn: stepping 360 at a time would take too long.
        if (std::fabs(longitude) > 720)
            longitude = std::fmod(longitude, 360.0);
        // Brings the value to -180 up to, but not including, 180, so 180 itself becomes -180. fmod
        // keeps the sign: -1000 arrives here as -280 and ends as 80. An infinite value arrives as
        // NaN, which ends both loops at once.
        while (longitude < -180)
            longitude += 360;
        while (longitude >= 180)
            longitude -= 360;
        layout.ColumnHeaders += TableLongitude(longitude);
    }
    // Multiplied in 64 bits, since two large int counts could overflow. A grid of 100 by 100 is
    // already too big to load by itself.
    layout.AutoLoad = qint64(rows) * cols < 10000;
    return layout;
}

// With 73 rows running northwards, table row 0 is read from grid row 72. A place outside the grid
// gives an empty text, and so does any place in a grid without rows.
QByteArray GribDataCellText(const TGribRecord& record, int tableRow, int column, bool raw)
{
    const int rows = record.Grid.Rows;
    if (tableRow < 0 || tableRow >= rows || column < 0 || column >= record.Grid.Cols)
        return {};
    // North at the top when the rows run northwards, as the layout puts them.
    const int row = record.Grid.DLat > 0 ? rows - 1 - tableRow : tableRow;
    return record.GetValueText(row, column, QByteArray(), raw);
}

QByteArray GribLevelText(int levelType, int levelValue)
{
    return QByteArray::number(levelType) + '.' + QByteArray::number(levelValue);
}

int FindGribDataRecord(const TGrib& grib, const QByteArray& parameter, const QByteArray& levelText, int hours)
{
    // -1 stands for any type or level: "105.10" asks for type 105 and level 10, "10" for level 10
    // of any type, and an empty text for any level. The part after the dot is read as a whole
    // number, so 105.1 and 105.10 are different levels.
    int levelType = -1, level = -1;
    bool ok = false;
    const qsizetype dot = levelText.indexOf('.');
    if (dot < 0) {
        level = levelText.toInt(&ok);
        if (!ok)
            level = -1;
    } else {
        levelType = levelText.left(dot).toInt(&ok);
        if (!ok)
            levelType = -1;
        level = levelText.mid(dot + 1).toInt(&ok);
        if (!ok)
            level = -1;
    }
    for (int k = 0; k < grib.GetRecordCount(); ++k) {
        const TGribRecord* r = grib.Record(k);
        // Hours of -1 match any forecast time; the first record in file order that fits wins.
        if (r && TextEquals(r->GetParameterName(), parameter) && (levelType == -1 || r->LevelType == levelType) &&
            (level == -1 || r->LevelValue == level) && (hours == -1 || r->GetForecastHours() == hours))
            return k;
    }
    return -1;
}

QByteArrayList GribLevelTexts(const TGrib& grib, const QByteArray& parameter, int hours)
{
    QByteArrayList levels;
    for (int k = 0; k < grib.GetRecordCount(); ++k) {
        const TGribRecord* r = grib.Record(k);
        if (!r || !TextEquals(r->GetParameterName(), parameter) || (hours != -1 && r->GetForecastHours() != hours))
            continue;
        const QByteArray level = GribLevelText(r->LevelType, r->LevelValue);
        if (!levels.contains(level))
            levels += level;
    }
    return levels;
}

QByteArray GribMailInformation(const QByteArrayList& headerLines)
{
    QByteArrayList parts;
    for (const QByteArray& line : headerLines) {
        const QByteArray lower = line.toLower();
        const qsizetype colon = line.indexOf(':');
        if (lower.startsWith("x-message")) {
            parts += colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
        } else if (lower.startsWith("content-type") && colon >= 0) {
            for (const QByteArray& item : line.mid(colon + 1).split(';')) {
                const qsizetype equals = item.indexOf('=');
                // The whole key must be "name", so a "filename=" item is passed over.
                if (equals < 0 || item.left(equals).trimmed().toLower() != "name")
                    continue;
                QByteArray value = item.mid(equals + 1).trimmed();
                // The length test keeps a lone quote mark, which both starts and ends the text,
                // from being cut.
                if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                    value = value.mid(1, value.size() - 2);
                parts += " File name: " + value;
                break;
            }
        }
    }
    return parts.join("\r\n");
}
