// Values of a record: points, positions, gap filling, merging of tiles and speed/direction winds.
#include "GribRecord.h"

#include "GribNames.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int kOutside = 1 << 30;  // a row or column no grid has

// Rounds to the nearest whole number; kOutside for what no grid index can be.
int GridRound(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 1e9)
        return kOutside;
    return int(std::lround(value));
}

// Degrees from a eastwards to b, 0 to below 360 (a hair west of a counts as a itself).
double EastwardsFrom(double a, double b)
{
    constexpr double hair = 1e-6;
    return std::max(std::fmod(std::fmod(b - a + hair, 360.0) + 360.0, 360.0) - hair, 0.0);
}

}  // namespace

TGribRecord::UnitRule TGribRecord::DisplayUnitRule() const
{
    const QByteArray units = GribNumberToUnits(ParamNumber);
    if (TextEquals(units, "K"))
        return UnitRule::Kelvin;
    if (TextEquals(units, "m/s"))
        return UnitRule::Knots;
    if (TextEquals(units, "Pa"))
        return UnitRule::Hectopascal;
    if (TextEquals(units, "kg/m2/s"))
        return UnitRule::PerHour;
    if (TextEquals(units, "kg/m2"))
        return UnitRule::Accumulation;
    if (TextEquals(units, "fraction"))
        return UnitRule::Percent;
    if (GribNumberToName(ParamNumber) == "ABS V")
        return UnitRule::Vorticity;
    return UnitRule::None;
}

float TGribRecord::ToDisplayUnits(float value) const
{
    if (value == GribNoValue)
        return value;
    // The rule hangs on the parameter alone; looking it up by name on every value is slow.
    if (unitRuleParam_ != ParamNumber) {
        unitRule_ = DisplayUnitRule();
        unitRuleParam_ = ParamNumber;
    }
    switch (unitRule_) {
    case UnitRule::Kelvin:
        return value > 150 ? float(value - 273.15) : value;
    case UnitRule::Knots:
        return float(value * 1.9426);
    case UnitRule::Hectopascal:
        return value / 100;
    case UnitRule::PerHour:
        return value * 3600;
    case UnitRule::Accumulation: {
        const double hours = (P2 - P1) * 24;
        return (TimeRange == 4 && hours > 0) ? float(value / hours) : value;
    }
    case UnitRule::Percent:
        return value * 100;
    case UnitRule::Vorticity:
        return value * 100000;
    case UnitRule::None:
        break;
    }
    return value;
}

float TGribRecord::GetPackedValue(qint64 i) const
{
    if (i < 0)
        return GribNoValue;
    if (BitsPerValue == 0)  // a constant field: every present point is the reference value
        return CodeToValue(0);
    if (PackedCount <= 0 || i >= PackedCount || BitsPerValue > 31)
        return GribNoValue;
    if (!PackedInts.empty()) {
        if (i >= qint64(PackedInts.size()) || PackedInts[size_t(i)] == GribMissingCode)
            return GribNoValue;
        return CodeToValue(quint32(PackedInts[size_t(i)]));
    }
    return CodeToValue(PackedCode(i));
}

qint64 TGribRecord::BitmapPosition(qint64 p) const
{
    if (!HasBitmap)
        return p;
    if (p < 0 || p >= qint64(Bitmap.size()) * 8)
        return -1;
    if (cursorPoint_ < 0 || cursorPoint_ > qint64(Bitmap.size()) * 8) {
        cursorPoint_ = 0;
        cursorCount_ = 0;
    }
    while (cursorPoint_ < p) {
        if (GribBitIsSet(Bitmap, cursorPoint_))
            ++cursorCount_;
        ++cursorPoint_;
    }
    while (cursorPoint_ > p) {
        --cursorPoint_;
        if (GribBitIsSet(Bitmap, cursorPoint_))
            --cursorCount_;
    }
    return GribBitIsSet(Bitmap, p) ? cursorCount_ : -1;
}

float TGribRecord::GetPointValueDirect(qint64 p) const
{
    if (p < 0 || p >= qint64(Grid.Rows) * Grid.Cols)
        return GribNoValue;
    const qint64 packed = BitmapPosition(p);
    return packed < 0 ? GribNoValue : GetPackedValue(packed);
}

qint64 TGribRecord::PointIndex(int row, int column) const
{
    if (Values.empty() && ColumnMajor)
        return qint64(column) * Grid.Rows + row;
    return qint64(row) * Grid.Cols + column;
}

float TGribRecord::GetValue(int row, int column, bool useFilled, bool raw) const
{
    const int cols = Grid.Cols;
    if (column < 0)
        column += cols;
    else if (column >= cols)
        column -= cols;
    if (row < 0 || row >= Grid.Rows || column < 0 || column >= cols)
        return GribNoValue;
    float value;
    if (Values.empty()) {
        value = GetPointValueDirect(PointIndex(row, column));
    } else {
        const qint64 index = qint64(column) + qint64(row) * cols;
        const bool filled = useFilled && FilledDone && FilledValues.size() == Values.size();
        const TArrayOfSingle& source = filled ? FilledValues : Values;
        if (index < 0 || index >= qint64(source.size()))
            return GribNoValue;
        value = source[size_t(index)];
    }
    return raw ? value : ToDisplayUnits(value);
}

int TGribRecord::LatToRow(double latitude) const
{
    if (Grid.DLat == 0)
        return std::fabs(latitude - Grid.La1) < 0.001 ? 0 : kOutside;
    return GridRound((latitude - Grid.La1) / Grid.DLat);
}

int TGribRecord::LonToCol(double longitude) const
{
    // Into the turn the columns run through from Lo1: eastwards, or westwards when DLon < 0. Lo1
    // a turn away is Lo1 itself, the first column.
    const double seam = 360 - std::min(0.01, std::fabs(Grid.DLon) / 2);
    if (Grid.DLon >= 0) {
        if (longitude >= Grid.Lo1 + seam)
            longitude -= 360;
        else if (longitude < Grid.Lo1 - 0.01)
            longitude += 360;
    } else {
        if (longitude <= Grid.Lo1 - seam)
            longitude += 360;
        else if (longitude > Grid.Lo1 + 0.01)
            longitude -= 360;
    }
    if (Grid.DLon == 0)
        return std::fabs(longitude - Grid.Lo1) < 0.001 ? 0 : kOutside;
    return GridRound((longitude - Grid.Lo1) / Grid.DLon);
}

float TGribRecord::GetValueAtLatLon(double latitude, double longitude, bool raw, bool useFilled) const
{
    const TGribGrid& g = Grid;
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || g.Rows < 1 || g.Cols < 1)
        return GribNoValue;
    // Into the grid's turn: from its western edge on, then once back when past its eastern edge.
    const double west = g.DLon > 0 ? g.Lo1 : g.Lo2;
    const double east = g.DLon > 0 ? (g.Lo2 < g.Lo1 ? g.Lo2 + 360 : g.Lo2) : (g.Lo1 < g.Lo2 ? g.Lo1 + 360 : g.Lo1);
    // A grid all round the earth has a cell between its last column and its first.
    const bool allRound = GridGoesAllRound(g);
    longitude = west + std::fmod(std::fmod(longitude - west, 360.0) + 360.0, 360.0);
    if (longitude > east && !(allRound && g.DLon > 0))
        longitude -= 360;
    // The first column in the same turn: an east-to-west grid starts at its eastern edge.
    const double lo1 = g.DLon > 0 ? g.Lo1 : east;
    // A grid of one row or one column has no increment there: only its own line is inside.
    double y = 0, x = 0;
    if (g.DLat != 0)
        y = (latitude - g.La1) / g.DLat;
    else if (std::fabs(latitude - g.La1) > 0.01)
        return GribNoValue;
    if (g.DLon != 0)
        x = (longitude - lo1) / g.DLon;
    else if (std::fabs(longitude - lo1) > 0.01)
        return GribNoValue;
    if (std::fabs(y) > 1e8 || std::fabs(x) > 1e8)
        return GribNoValue;
    if (std::fabs(y - std::round(y)) < 0.01 && std::fabs(x - std::round(x)) < 0.01)
        return GetValue(int(std::round(y)), int(std::round(x)), useFilled, raw);
    const int r = int(std::floor(y + 0.00001));
    const int c = int(std::floor(x + 0.00001));
    if (r < 0 || r + 1 > g.Rows || c < 0 || c + 1 > g.Cols)
        return GribNoValue;
    const float v00 = GetValue(r, c, useFilled, raw);
    // The column after the last is the first again (GetValue wraps it) on a grid all round.
    const bool nextColumn = c + 1 < g.Cols || allRound;
    const float v01 = nextColumn ? GetValue(r, c + 1, useFilled, raw) : v00;
    const float v10 = r + 1 < g.Rows ? GetValue(r + 1, c, useFilled, raw) : v00;
    const float v11 = (nextColumn && r + 1 < g.Rows) ? GetValue(r + 1, c + 1, useFilled, raw) : v00;
    const double latR = g.La1 + r * g.DLat, latR1 = g.La1 + (r + 1) * g.DLat;
    const double lonC = lo1 + c * g.DLon, lonC1 = lo1 + (c + 1) * g.DLon;
    double wy0 = 1, wy1 = 0, wx0 = 1, wx1 = 0;
    if (latR1 != latR) {
        wy0 = std::fabs((latitude - latR1) / (latR1 - latR));
        wy1 = std::fabs((latitude - latR) / (latR1 - latR));
    }
    if (lonC1 != lonC) {
        wx0 = std::fabs((longitude - lonC1) / (lonC1 - lonC));
        wx1 = std::fabs((longitude - lonC) / (lonC1 - lonC));
    }
    const float corner[4] = {v00, v01, v10, v11};
    const double weight[4] = {wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1};
    double sum = 0, weights = 0;
    for (int k = 0; k < 4; ++k) {
        if (corner[k] == GribNoValue)
            continue;
        sum += corner[k] * weight[k];
        weights += weight[k];
    }
    return weights > 0.33 ? float(sum / weights) : GribNoValue;
}

void TGribRecord::SetValue(int row, int column, float rawValue)
{
    // Packing a single value back into the data is left to the writer: the values are unpacked.
    if (Values.empty()) {
        UnpackCodesIfSimple();
        UnpackValues();
    }
    const qint64 index = qint64(row) * Grid.Cols + column;
    if (row >= 0 && column >= 0 && column < Grid.Cols && index < qint64(Values.size())) {
        Values[size_t(index)] = rawValue;
        ValuesChanged = true;
    }
    Modified = true;
}

QByteArray TGribRecord::GetValueText(int row, int column, const QByteArray& defaultText, bool raw) const
{
    const float value = GetValue(row, column, false, raw);
    if (value == GribNoValue)
        return defaultText;
    if (ParamNumber == 11)
        return FloatToFixedWidth(5, 2, value);
    if (ParamNumber == 33 || ParamNumber == 34)
        return FloatToFixedWidth(5, 1, value);
    return FloatToFixedWidth(6, 1, value);
}

void TGribRecord::FillGaps()
{
    if (Values.empty())
        return;
    FilledValues = Values;
    const int rows = Grid.Rows, cols = Grid.Cols;
    if (qint64(rows) * cols != qint64(Values.size()))
        return;
    const auto fillLine = [&](int count, auto at) {
        int last = -1;
        for (int k = 0; k < count; ++k) {
            if (at(k) == GribNoValue)
                continue;
            const int d = k - last;
            if (last >= 0 && d >= 2 && d <= 5) {
                const float va = at(last), vb = at(k);
                for (int m = last + 1; m < k; ++m)
                    at(m) = va + float(m - last) * (vb - va) / float(d);
            }
            last = k;
        }
    };
    for (int r = 0; r < rows; ++r)
        fillLine(cols, [&](int c) -> float& { return FilledValues[size_t(qint64(r) * cols + c)]; });
    for (int c = 0; c < cols; ++c)
        fillLine(rows, [&](int r) -> float& { return FilledValues[size_t(qint64(r) * cols + c)]; });
    FilledDone = true;
}

// Only pieces of one run are joined: another run of the same field stays a record of its own.
bool TGribRecord::MergeRecord(const TGribRecord& other)
{
    if (ParamNumber != other.ParamNumber || LevelType != other.LevelType || LevelValue != other.LevelValue ||
        GetValidTime() != other.GetValidTime() || RefTime != other.RefTime || Grid.DLat != other.Grid.DLat ||
        Grid.DLon != other.Grid.DLon || Values.empty() || other.Values.empty())
        return false;
    const TGribGrid& a = Grid;
    const TGribGrid& b = other.Grid;
    if (qint64(a.Rows) * a.Cols != qint64(Values.size()) || qint64(b.Rows) * b.Cols != qint64(other.Values.size()))
        return false;
    TGribGrid u = a;
    const double dlat = std::fabs(a.DLat) * (a.La2 - a.La1 >= 0 ? 1 : -1);
    if (dlat > 0) {
        u.La1 = std::min(a.La1, b.La1);
        u.La2 = std::max(a.La2, b.La2);
    } else {
        u.La1 = std::max(a.La1, b.La1);
        u.La2 = std::min(a.La2, b.La2);
    }
    u.DLat = dlat;
    // A piece that goes all round the earth keeps its columns: the union is all round too.
    bool global = GridGoesAllRound(a) || GridGoesAllRound(b);
    if (global) {
        const TGribGrid& round = GridGoesAllRound(a) ? a : b;
        u.Lo1 = round.Lo1;
        u.Lo2 = round.Lo2;
    } else {
        // The shorter of the arcs from the western edge of one piece over the other: both pieces
        // lie wholly inside it, however wide either is.
        const double step = std::fabs(a.DLon);
        const auto west = [](const TGribGrid& g) { return g.DLon > 0 ? g.Lo1 : g.Lo2; };
        const double spanA = (a.Cols - 1) * step, spanB = (b.Cols - 1) * step;
        const double fromA = std::max(spanA, EastwardsFrom(west(a), west(b)) + spanB);
        const double fromB = std::max(spanB, EastwardsFrom(west(b), west(a)) + spanA);
        const TGribGrid& start = fromA <= fromB ? a : b;
        const TGribGrid& rest = fromA <= fromB ? b : a;
        const double startSpan = (start.Cols - 1) * step, restSpan = (rest.Cols - 1) * step;
        const TGribGrid& end = EastwardsFrom(west(start), west(rest)) + restSpan > startSpan ? rest : start;
        if (std::min(fromA, fromB) >= 360 - step - 1e-6) {
            // Together they go all round: so does the union, from the first piece's first column.
            global = true;
            u.Lo1 = a.Lo1;
            u.Lo2 = a.Lo1 + (a.DLon > 0 ? 360 - step : step - 360);
        } else if (a.DLon > 0) {
            u.Lo1 = start.Lo1;
            u.Lo2 = end.Lo2;
        } else {
            u.Lo1 = end.Lo1;
            u.Lo2 = start.Lo2;
        }
    }
    double span = a.DLon > 0 ? u.Lo2 - u.Lo1 : u.Lo1 - u.Lo2;
    while (span < 0)
        span += 360;
    if (dlat == 0 && u.La1 != u.La2)
        return false;
    const int rows = dlat == 0 ? 1 : GridRound((u.La2 - u.La1) / dlat) + 1;
    const int cols = a.DLon == 0 ? 1 : GridRound(span / std::fabs(a.DLon)) + 1;
    if (rows < 1 || cols < 1 || rows >= kOutside || cols >= kOutside ||
        qint64(rows) * cols > GribMaxGridPoints)
        return false;
    u.Rows = rows;
    u.Cols = cols;
    TArrayOfSingle merged(size_t(qint64(rows) * cols), GribNoValue);
    const auto place = [&](const TGribGrid& g, const TArrayOfSingle& values) {
        const int rowOffset = dlat == 0 ? 0 : GridRound((g.La1 - u.La1) / dlat);
        // Columns run from the union's first one eastwards, or westwards when DLon < 0.
        const double d = a.DLon > 0 ? EastwardsFrom(u.Lo1, g.Lo1) : EastwardsFrom(g.Lo1, u.Lo1);
        const int colOffset = a.DLon == 0 ? 0 : GridRound(d / std::fabs(a.DLon));
        // Pieces are clipped to the union: nothing is written outside it.
        for (int r = 0; r < g.Rows; ++r) {
            const int ur = r + rowOffset;
            if (ur < 0 || ur >= rows)
                continue;
            for (int c = 0; c < g.Cols; ++c) {
                int uc = c + colOffset;
                if (global)
                    uc = ((uc % cols) + cols) % cols;
                if (uc < 0 || uc >= cols)
                    continue;
                merged[size_t(qint64(ur) * cols + uc)] = values[size_t(qint64(r) * g.Cols + c)];
            }
        }
    };
    place(a, Values);
    place(b, other.Values);
    Values.swap(merged);
    FilledValues.clear();
    FilledDone = false;
    Grid.La1 = u.La1;
    Grid.La2 = u.La2;
    Grid.Lo1 = u.Lo1;
    Grid.Lo2 = u.Lo2;
    Grid.DLat = u.DLat;
    Grid.Rows = u.Rows;
    Grid.Cols = u.Cols;
    return true;
}

void TGribRecord::ConvertSpeedDirToUV(TGribRecord& direction)
{
    if (ParamNumber != 32 || direction.ParamNumber != 31 || Grid.Rows != direction.Grid.Rows ||
        Grid.Cols != direction.Grid.Cols)
        return;
    UnpackCodesIfSimple();
    UnpackValues();
    direction.UnpackCodesIfSimple();
    direction.UnpackValues();
    if (Values.size() != direction.Values.size())
        return;
    for (size_t k = 0; k < Values.size(); ++k) {
        const float s = Values[k];
        if (s == GribNoValue) {
            direction.Values[k] = GribNoValue;  // no speed: no U either
            continue;
        }
        const float dir = direction.Values[k] == GribNoValue ? 0.0f : direction.Values[k];
        const double radians = dir * M_PI / 180.0;
        direction.Values[k] = float(-s * std::sin(radians));
        Values[k] = float(-s * std::cos(radians));
    }
    direction.ParamNumber = 33;
    direction.ParamName = QByteArrayLiteral("U GRD");
    ParamNumber = 34;
    ParamName = QByteArrayLiteral("V GRD");
    for (TGribRecord* r : {this, &direction}) {
        if (r->LevelType == 1 && r->LevelValue == 0) {
            r->LevelType = 105;
            r->LevelValue = 10;
        }
        r->ValuesChanged = true;
        r->Modified = true;
        r->FilledValues.clear();
        r->FilledDone = false;
    }
    direction.DecimalScale = DecimalScale;
}
