#include "ContourLines.h"

#include "GribRecord.h"

#include <cmath>
#include <list>

namespace {

bool SamePoint(float x1, float y1, double x2, double y2)
{
    return std::fabs(double(x1) - x2) <= ContourJoinTolerance && std::fabs(double(y1) - y2) <= ContourJoinTolerance;
}

// Chains one level's segments, in their list order, into lines.
void ChainGroup(std::list<TLineSeg>& left, TContours& lines)
{
    if (left.empty())
        return;
    const double level = left.front().Level;
    while (!left.empty()) {
        // Points as (x, y) = (longitude, latitude) while chaining.
        std::vector<std::pair<double, double>> front, back;  // front is kept reversed
        const TLineSeg start = left.front();
        left.pop_front();
        back.push_back({start.X1, start.Y1});
        back.push_back({start.X2, start.Y2});
        const auto first = [&]() { return front.empty() ? back.front() : front.back(); };
        bool used = true;
        while (used && !left.empty()) {
            used = false;
            for (auto it = left.begin(); it != left.end();) {
                const TLineSeg& s = *it;
                const auto [fx, fy] = first();
                const auto [lx, ly] = back.back();
                bool taken = true;
                if (SamePoint(s.X1, s.Y1, fx, fy))
                    front.push_back({s.X2, s.Y2});
                else if (SamePoint(s.X2, s.Y2, fx, fy))
                    front.push_back({s.X1, s.Y1});
                else if (SamePoint(s.X1, s.Y1, lx, ly))
                    back.push_back({s.X2, s.Y2});
                else if (SamePoint(s.X2, s.Y2, lx, ly))
                    back.push_back({s.X1, s.Y1});
                else
                    taken = false;
                if (taken) {
                    it = left.erase(it);
                    used = true;
                } else {
                    ++it;
                }
            }
        }
        TContourLine line;
        line.Level = level;
        line.Points.reserve(front.size() + back.size());
        for (auto p = front.rbegin(); p != front.rend(); ++p)
            line.Points.push_back({p->second, p->first});
        for (const auto& p : back)
            line.Points.push_back({p.second, p.first});
        lines.push_back(std::move(line));
    }
}

}  // namespace

std::vector<double> ContourLevels(double minimum, double maximum, double spacing)
{
    std::vector<double> levels;
    if (!(spacing > 0) || !(maximum >= minimum) || !std::isfinite(maximum - minimum))
        return levels;
    const double k0 = std::ceil(minimum / spacing);
    const double count = std::trunc((maximum - minimum) / spacing) + 1;
    // A spacing far too fine for the range (a mistyped style) would size memory without bound.
    if (!std::isfinite(count) || count > MaxContourLevels)
        return levels;
    levels.reserve(size_t(count));
    for (int i = 0; i < int(count); ++i)
        levels.push_back(spacing * i + spacing * k0);
    return levels;
}

TContours ChainContourSegments(const TLineSegList& segments, const std::vector<double>& levels, double spacing)
{
    TContours lines;
    if (levels.empty() || !(spacing > 0))
        return lines;
    // Segments carry their level exactly, so each finds its group by the nearest level index.
    std::vector<std::list<TLineSeg>> groups(levels.size());
    for (const TLineSeg& s : segments) {
        const double index = std::round((double(s.Level) - levels.front()) / spacing);
        if (index < 0 || index >= double(levels.size()))
            continue;
        const size_t k = size_t(index);
        if (std::fabs(double(s.Level) - levels[k]) < spacing / 2)
            groups[k].push_back(s);
    }
    for (auto& group : groups)
        ChainGroup(group, lines);
    return lines;
}

TContours ComputeContours(const TGribRecord& record, double spacing)
{
    const TGribGrid& g = record.Grid;
    if (!(spacing > 0) || g.Rows < 1 || g.Cols < 1)
        return {};
    // Column by row, in display units; missing values stay the no-value.
    TContourMatrix d(g.Cols, g.Rows, GribNoValueDouble);
    double minimum = GribHugeSingle, maximum = -GribHugeSingle;
    for (int c = 0; c < g.Cols; ++c) {
        for (int r = 0; r < g.Rows; ++r) {
            const float value = record.GetValue(r, c, false, false);
            if (value == GribNoValue)
                continue;
            d(c, r) = value;
            minimum = std::min(minimum, double(value));
            maximum = std::max(maximum, double(value));
        }
    }
    if (minimum > maximum)
        return {};
    std::vector<double> latitudes(size_t(g.Rows)), longitudes(size_t(g.Cols));
    for (int r = 0; r < g.Rows; ++r)
        latitudes[size_t(r)] = g.La1 + r * g.DLat;
    for (int c = 0; c < g.Cols; ++c)
        longitudes[size_t(c)] = g.Lo1 + c * g.DLon;
    const std::vector<double> levels = ContourLevels(minimum, maximum, spacing);
    TLineSegList segments;
    TraceContours(d, 0, g.Cols - 1, 0, g.Rows - 1, longitudes, latitudes, levels, segments);
    return ChainContourSegments(segments, levels, spacing);
}
