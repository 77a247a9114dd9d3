#pragma once
// Highs and lows of a GRIB record: a window search over its values in display units, then the
// merging of neighbouring marks of about the same value. Pure computation; main thread in the
// viewer, the windows searched on the drawing threads (ForEachRowBand, MapLayer.h).

#include <QtGlobal>

#include <vector>

class TGribRecord;

struct THighLow {
    double Latitude = 0;
    double Longitude = 0;
    double Value = 0;
    quint8 High = 0;
    quint8 Low = 0;
};
using THighLowList = std::vector<THighLow>;

// Windows of (2q + 1) x (2q + 1) points, q = max(5, min(max(Rows, Cols) div 50, 100)), centred
// every q points from row 1 and column 1; a window's extreme within max(1, round(0.75 q)) points
// of its centre (rows and columns) is a high or a low. Windows with a missing value are skipped.
// The list is merged (MergeHighsLows) with the record's increments.
THighLowList FindHighsLows(const TGribRecord& record);

// Takes out every later entry near an entry (values within 0.1, latitudes within 1.1 |dLat|,
// longitudes within 1.1 |dLon|), or near one already taken for it, and moves the entry to the mean
// position of itself and those taken.
void MergeHighsLows(THighLowList& list, double dLat, double dLon);
