/*
 * Marks the local highs and lows of a gridded field. FindHighsLows lays overlapping windows over
 * the grid, scan notes the extremes of each window with their offsets from its centre, and a
 * second pass turns those close enough to the centre into entries. MergeHighsLows then joins
 * neighbouring marks of nearly equal value. The bands write to one preallocated array of windows,
 * each to the rows it was given, so no lock is taken.
 */
#include "HighsLows.h"

#include "GribRecord.h"
#include "MapLayer.h"
#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Windows overlap, so more than one can find the same point. Exact comparison works because the
// position is computed from the same whole row and column numbers whichever window found it.
bool Listed(const THighLowList& list, double latitude, double longitude, bool high)
{
    for (const THighLow& e : list)
        if (e.Latitude == latitude && e.Longitude == longitude && (high ? e.High : e.Low))
            return true;
    return false;
}

bool Near(const THighLow& a, const THighLow& b, double dy, double dx)
{
    return std::fabs(a.Value - b.Value) < 0.1 && std::fabs(a.Latitude - b.Latitude) < dy &&
           std::fabs(a.Longitude - b.Longitude) < dx;
}

}  // namespace

THighLowList FindHighsLows(const TGribRecord& record)
{
    THighLowList list;
    const TGribGrid& g = record.Grid;
    const int rows = g.Rows, cols = g.Cols;
    if (rows < 1 || cols < 1)
        return list;
    const int q = std::max(5, std::min(std::max(rows, cols) / 50, 100));
    const int c = std::max(1, int(RoundHalfEven(0.75 * q)));
    // Each window's highest and lowest point, for rows of windows at once (values unpacked: reading
    // packed values walks a shared cursor); then the list in window order.
    struct TWindow {
        double Highest = -GribHugeDouble, Lowest = GribHugeDouble;
        int HighRow = 0, HighCol = 0, LowRow = 0, LowCol = 0;
        bool Missing = false;
    };
    // Centres lie no further than row rows - 2 and column cols - 3. For 181 x 360 points q is 7
    // and c is 5, which gives 26 rows of 51 windows, the last centred on row 176 and column 351.
    const int windowRows = rows > 2 ? (rows - 3) / q + 1 : 0, windowCols = cols > 3 ? (cols - 4) / q + 1 : 0;
    std::vector<TWindow> windows(size_t(windowRows) * size_t(windowCols));
    record.ToDisplayUnits(0.0f);  // settles the record's unit rule before the bands read it
    const auto scan = [&](int firstRow, int lastRow) {
        for (int wr = firstRow; wr <= lastRow; ++wr) {
            const int r = 1 + wr * q;
            for (int ws = 0; ws < windowCols; ++ws) {
                const int s = 1 + ws * q;
                TWindow& w = windows[size_t(wr) * size_t(windowCols) + size_t(ws)];
                for (int dr = -q; dr <= q && !w.Missing; ++dr) {
                    const int row = std::clamp(r + dr, 0, rows - 1);
                    for (int dc = -q; dc <= q; ++dc) {
                        const float value = record.GetValue(row, std::clamp(s + dc, 0, cols - 1), false, false);
                        // A value beyond the single range (an overflowed field) is no extreme.
                        if (value == GribNoValue || !std::isfinite(value)) {
                            w.Missing = true;
                            break;
                        }
                        // Of equal values the first met is kept. In the first row of windows the
                        // offsets -q to -1 all read row 0, so an extreme there is kept at -q,
                        // which is beyond c, and gives no mark; column 0 behaves alike. A flat
                        // field yields no marks for the same reason.
                        if (value > w.Highest)
                            w.Highest = value, w.HighRow = dr, w.HighCol = dc;
                        if (value < w.Lowest)
                            w.Lowest = value, w.LowRow = dr, w.LowCol = dc;
                    }
                }
            }
        }
    };
    if (record.Values.empty())
        scan(0, windowRows - 1);
    else
        ForEachRowBand(windowRows, 1, scan);
    // Running in window order after the scan makes the list, and so the merging, independent of
    // which band finished first.
    for (int wr = 0; wr < windowRows; ++wr) {
        const int r = 1 + wr * q;
        for (int ws = 0; ws < windowCols; ++ws) {
            const int s = 1 + ws * q;
            const TWindow& w = windows[size_t(wr) * size_t(windowCols) + size_t(ws)];
            if (w.Missing)
                continue;
            // An extreme near the rim may be just the slope towards a peak outside the window.
            if (std::abs(w.HighRow) <= c && std::abs(w.HighCol) <= c) {
                const double lat = g.La1 + (r + w.HighRow) * g.DLat, lon = g.Lo1 + (s + w.HighCol) * g.DLon;
                if (!Listed(list, lat, lon, true))
                    list.push_back({lat, lon, w.Highest, 1, 0});
            }
            if (std::abs(w.LowRow) <= c && std::abs(w.LowCol) <= c) {
                const double lat = g.La1 + (r + w.LowRow) * g.DLat, lon = g.Lo1 + (s + w.LowCol) * g.DLon;
                if (!Listed(list, lat, lon, false))
                    list.push_back({lat, lon, w.Lowest, 0, 1});
            }
        }
    }
    MergeHighsLows(list, g.DLat, g.DLon);
    return list;
}

void MergeHighsLows(THighLowList& list, double dLat, double dLon)
{
    const double dy = 1.1 * std::fabs(dLat), dx = 1.1 * std::fabs(dLon);
    for (size_t k = 0; k < list.size(); ++k) {
        std::vector<THighLow> taken;
        bool more = true;
        // Passes repeat because an entry passed over earlier may be near one taken since. With
        // dLat 1, equal values on one longitude at latitudes 10, 12 and 11 join in two passes: 11
        // is near 10, then 12 is near 11, and the entry moves to their mean, 11. Its value stays
        // as it was.
        while (more) {
            more = false;
            for (size_t j = k + 1; j < list.size();) {
                bool near = Near(list[k], list[j], dy, dx);
                for (size_t t = 0; !near && t < taken.size(); ++t)
                    near = Near(taken[t], list[j], dy, dx);
                if (near) {
                    taken.push_back(list[j]);
                    list.erase(list.begin() + std::ptrdiff_t(j));
                    more = true;
                } else {
                    ++j;
                }
            }
        }
        if (taken.empty())
            continue;
        double lat = list[k].Latitude, lon = list[k].Longitude;
        for (const THighLow& t : taken)
            lat += t.Latitude, lon += t.Longitude;
        list[k].Latitude = lat / double(taken.size() + 1);
        list[k].Longitude = lon / double(taken.size() + 1);
    }
}
