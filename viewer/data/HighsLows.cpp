#include "HighsLows.h"

#include "GribRecord.h"
#include "NumberText.h"

#include <algorithm>
#include <cmath>

namespace {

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
    for (int r = 1; r < rows - 1; r += q) {
        for (int s = 1; s < cols - 2; s += q) {
            double highest = -GribHugeDouble, lowest = GribHugeDouble;
            int highRow = 0, highCol = 0, lowRow = 0, lowCol = 0;
            bool missing = false;
            for (int dr = -q; dr <= q && !missing; ++dr) {
                const int row = std::clamp(r + dr, 0, rows - 1);
                for (int dc = -q; dc <= q; ++dc) {
                    const float value = record.GetValue(row, std::clamp(s + dc, 0, cols - 1), false, false);
                    if (value == GribNoValue) {
                        missing = true;
                        break;
                    }
                    if (value > highest)
                        highest = value, highRow = dr, highCol = dc;
                    if (value < lowest)
                        lowest = value, lowRow = dr, lowCol = dc;
                }
            }
            if (missing)
                continue;
            if (std::abs(highRow) <= c && std::abs(highCol) <= c) {
                const double lat = g.La1 + (r + highRow) * g.DLat, lon = g.Lo1 + (s + highCol) * g.DLon;
                if (!Listed(list, lat, lon, true))
                    list.push_back({lat, lon, highest, 1, 0});
            }
            if (std::abs(lowRow) <= c && std::abs(lowCol) <= c) {
                const double lat = g.La1 + (r + lowRow) * g.DLat, lon = g.Lo1 + (s + lowCol) * g.DLon;
                if (!Listed(list, lat, lon, false))
                    list.push_back({lat, lon, lowest, 0, 1});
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
