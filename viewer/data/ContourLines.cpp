#include "ContourLines.h"

#include "DebugLog.h"
#include "GribRecord.h"
#include "MapLayer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

bool SamePoint(float x1, float y1, double x2, double y2)
{
    return std::fabs(double(x1) - x2) <= ContourJoinTolerance && std::fabs(double(y1) - y2) <= ContourJoinTolerance;
}

// Segment ends filed by cells much wider than the join tolerance, so the ends that can join a
// point mostly lie in its own cell. The cells are kept in an open-addressing table, each pointing
// at its run of filed ends (coordinates and segment), in segment order.
class TSegmentEndIndex
{
public:
    struct TEnd {
        float X = 0, Y = 0;
        int Segment = 0;
    };

    explicit TSegmentEndIndex(const std::vector<TLineSeg>& segments)
    {
        size_t size = 16;
        // Never more than two thirds full: at most two cells per segment.
        while (size < segments.size() * 3)
            size *= 2;
        mask_ = size - 1;
        slots_.assign(size, TSlot{});
        // Count the ends of each cell, then hand each cell its run and file the ends in order.
        std::vector<size_t> slotOfEnd(segments.size() * 2);
        for (size_t k = 0; k < segments.size(); ++k) {
            slotOfEnd[2 * k] = Claim(Key(Cell(segments[k].X1), Cell(segments[k].Y1)));
            slotOfEnd[2 * k + 1] = Claim(Key(Cell(segments[k].X2), Cell(segments[k].Y2)));
        }
        int start = 0;
        for (TSlot& slot : slots_) {
            if (slot.Count == 0)
                continue;
            slot.Start = start;
            start += slot.Count;
            slot.Count = 0;
        }
        filed_.resize(size_t(start));
        for (size_t e = 0; e < slotOfEnd.size(); ++e) {
            TSlot& slot = slots_[slotOfEnd[e]];
            const TLineSeg& s = segments[e / 2];
            filed_[size_t(slot.Start + slot.Count++)] = (e % 2 == 0) ? TEnd{s.X1, s.Y1, int(e / 2)} : TEnd{s.X2, s.Y2, int(e / 2)};
        }
    }

    // Calls visit(end) for every filed end in the cells that can hold an end within the join
    // tolerance of the point (and some farther ones).
    template <typename F>
    void ForEachNear(double x, double y, F&& visit) const
    {
        // A little wider than the tolerance, so rounding at a cell's edge loses no end.
        constexpr double kReach = 1.5 * ContourJoinTolerance;
        const qint64 i0 = Cell(x - kReach), i1 = Cell(x + kReach), j0 = Cell(y - kReach), j1 = Cell(y + kReach);
        for (qint64 i = i0; i <= i1; ++i) {
            for (qint64 j = j0; j <= j1; ++j) {
                const TSlot* slot = Find(Key(i, j));
                if (!slot)
                    continue;
                for (int k = slot->Start, end = slot->Start + slot->Count; k < end; ++k)
                    visit(filed_[size_t(k)]);
            }
        }
    }

private:
    struct TSlot {
        quint64 Key = 0;
        int Start = 0;
        int Count = 0;  // 0: a free slot
    };
    static constexpr double kWidth = 16 * ContourJoinTolerance;
    static qint64 Cell(double v) { return qint64(std::floor(v / kWidth)); }
    static quint64 Key(qint64 i, qint64 j) { return (quint64(i) << 32) ^ quint64(j & 0xFFFFFFFF); }
    size_t Home(quint64 key) const
    {
        const quint64 mixed = key * 0x9E3779B97F4A7C15ull;
        return size_t(mixed ^ (mixed >> 29)) & mask_;
    }

    // The slot of the key, taken when new; one more end counted in it.
    size_t Claim(quint64 key)
    {
        size_t at = Home(key);
        while (slots_[at].Count != 0 && slots_[at].Key != key)
            at = (at + 1) & mask_;
        slots_[at].Key = key;
        ++slots_[at].Count;
        return at;
    }

    const TSlot* Find(quint64 key) const
    {
        for (size_t at = Home(key);; at = (at + 1) & mask_) {
            const TSlot& slot = slots_[at];
            if (slot.Count == 0)
                return nullptr;
            if (slot.Key == key)
                return &slot;
        }
    }

    size_t mask_ = 0;
    std::vector<TSlot> slots_;
    std::vector<TEnd> filed_;
};

// Chains one level's segments, in their list order, into lines: a line starts with the first
// segment left; scan after scan through the list, a segment is taken when one of its ends meets
// the line's first point (put in front) or its last point (appended) at the moment it is passed.
// The index finds the next segment such a scan would take (the first matching one after the last
// taken, else the first matching one of the next scan) without walking the list.
void ChainGroup(const std::vector<TLineSeg>& segments, TContours& lines)
{
    if (segments.empty())
        return;
    const double level = segments.front().Level;
    const TSegmentEndIndex index(segments);
    std::vector<char> taken(segments.size(), 0);
    size_t nextStart = 0;
    while (true) {
        while (nextStart < segments.size() && taken[nextStart])
            ++nextStart;
        if (nextStart == segments.size())
            break;
        // Points as (x, y) = (longitude, latitude) while chaining.
        std::vector<std::pair<double, double>> front, back;  // front is kept reversed
        const TLineSeg& start = segments[nextStart];
        taken[nextStart] = 1;
        back.push_back({start.X1, start.Y1});
        back.push_back({start.X2, start.Y2});
        int position = int(nextStart);  // of the segment taken last in the present scan
        while (true) {
            const auto [fx, fy] = front.empty() ? back.front() : front.back();
            const auto [lx, ly] = back.back();
            int after = -1, lowest = -1;
            // A segment with an end at either point of the line is a candidate (its other end, when
            // that one meets a point, comes by itself).
            const auto consider = [&](const TSegmentEndIndex::TEnd& end) {
                const int k = end.Segment;
                if (taken[size_t(k)])
                    return;
                if (!SamePoint(end.X, end.Y, fx, fy) && !SamePoint(end.X, end.Y, lx, ly))
                    return;
                if (k > position && (after < 0 || k < after))
                    after = k;
                if (lowest < 0 || k < lowest)
                    lowest = k;
            };
            index.ForEachNear(fx, fy, consider);
            index.ForEachNear(lx, ly, consider);
            if (lowest < 0)
                break;
            position = after >= 0 ? after : lowest;
            const TLineSeg& s = segments[size_t(position)];
            taken[size_t(position)] = 1;
            if (SamePoint(s.X1, s.Y1, fx, fy))
                front.push_back({s.X2, s.Y2});
            else if (SamePoint(s.X2, s.Y2, fx, fy))
                front.push_back({s.X1, s.Y1});
            else if (SamePoint(s.X1, s.Y1, lx, ly))
                back.push_back({s.X2, s.Y2});
            else
                back.push_back({s.X1, s.Y1});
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

// Levels through each cell of the matrix (as the tracer takes them), added up.
qint64 ContourCrossings(const TContourMatrix& d, const std::vector<double>& levels)
{
    qint64 crossings = 0;
    for (int j = 0; j + 1 < d.Rows(); ++j) {
        for (int i = 0; i + 1 < d.Columns(); ++i) {
            const double c1 = d(i, j), c2 = d(i + 1, j), c3 = d(i + 1, j + 1), c4 = d(i, j + 1);
            if (IsNoValue(c1) || IsNoValue(c2) || IsNoValue(c3) || IsNoValue(c4))
                continue;
            const double dmin = std::min(std::min(c1, c4), std::min(c2, c3));
            const double dmax = std::max(std::max(c1, c4), std::max(c2, c3));
            crossings += std::upper_bound(levels.begin(), levels.end(), dmax) -
                         std::upper_bound(levels.begin(), levels.end(), dmin);
        }
    }
    return crossings;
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
    std::vector<std::vector<TLineSeg>> groups(levels.size());
    for (const TLineSeg& s : segments) {
        const double index = std::round((double(s.Level) - levels.front()) / spacing);
        if (index < 0 || index >= double(levels.size()))
            continue;
        const size_t k = size_t(index);
        if (std::fabs(double(s.Level) - levels[k]) < spacing / 2)
            groups[k].push_back(s);
    }
    // Groups are chained at once, each into its own list; the lists follow in level order.
    std::vector<TContours> chained(groups.size());
    ForEachRowBand(int(groups.size()), 1, [&](int first, int last) {
        for (int k = first; k <= last; ++k)
            ChainGroup(groups[size_t(k)], chained[size_t(k)]);
    });
    size_t count = 0;
    for (const TContours& part : chained)
        count += part.size();
    lines.reserve(count);
    for (TContours& part : chained)
        for (TContourLine& line : part)
            lines.push_back(std::move(line));
    return lines;
}

TContours ComputeContours(const TGribRecord& record, double spacing)
{
    const TGribGrid& g = record.Grid;
    if (!(spacing > 0) || g.Rows < 1 || g.Cols < 1)
        return {};
    // Column by row, in display units; missing values stay the no-value. Bands of rows are read at
    // once when the values are unpacked (reading packed values walks a shared cursor).
    TContourMatrix d(g.Cols, g.Rows, GribNoValueDouble);
    double minimum = GribHugeSingle, maximum = -GribHugeSingle;
    std::mutex rangeLock;
    record.ToDisplayUnits(0.0f);  // settles the record's unit rule before the bands read it
    const auto readRows = [&](int first, int last) {
        double low = GribHugeSingle, high = -GribHugeSingle;
        for (int r = first; r <= last; ++r) {
            for (int c = 0; c < g.Cols; ++c) {
                const float value = record.GetValue(r, c, false, false);
                if (value == GribNoValue)
                    continue;
                d(c, r) = value;
                low = std::min(low, double(value));
                high = std::max(high, double(value));
            }
        }
        const std::lock_guard<std::mutex> hold(rangeLock);
        minimum = std::min(minimum, low);
        maximum = std::max(maximum, high);
    };
    if (record.Values.empty())
        readRows(0, g.Rows - 1);
    else
        ForEachRowBand(g.Rows, 32, readRows);
    if (minimum > maximum)
        return {};
    std::vector<double> latitudes(size_t(g.Rows)), longitudes(size_t(g.Cols));
    for (int r = 0; r < g.Rows; ++r)
        latitudes[size_t(r)] = g.La1 + r * g.DLat;
    for (int c = 0; c < g.Cols; ++c)
        longitudes[size_t(c)] = g.Lo1 + c * g.DLon;
    const std::vector<double> levels = ContourLevels(minimum, maximum, spacing);
    if (ContourCrossings(d, levels) > MaxContourCrossings) {
        WriteDebugLog(2, "Contours: too many level crossings, none drawn");
        return {};
    }
    // Bands of cell rows are traced at once; their segments follow in tracing order (top band first).
    std::vector<std::pair<int, TLineSegList>> parts;
    std::mutex partsLock;
    ForEachRowBand(g.Rows - 1, 32, [&](int first, int last) {
        TLineSegList part;
        TraceContours(d, 0, g.Cols - 1, first, last + 1, longitudes, latitudes, levels, part);
        const std::lock_guard<std::mutex> hold(partsLock);
        parts.emplace_back(first, std::move(part));
    });
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    TLineSegList segments;
    size_t count = 0;
    for (const auto& part : parts)
        count += part.second.size();
    segments.reserve(count);
    for (const auto& part : parts)
        segments.insert(segments.end(), part.second.begin(), part.second.end());
    return ChainContourSegments(segments, levels, spacing);
}
