// The gradient and shading passes of TGribLayers: each grid cell's corner values become fractions
// of a value range and the cell is filled from the shared colour table.

#include "GradientFill.h"
#include "LayerStyles.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Low enough for ordinary values to pass a >= test, so it stands for no lower limit; missing
// values have to be ruled out separately.
constexpr float kNoThreshold = -1e37f;

bool Has(const QByteArray& name, const char* part)
{
    return PosNoCase(QByteArray(part), name) > 0;
}

// The record of the name (with the surface-wind fallback for "U GRD/105.10") and, for names
// beginning with "U", the V component of the same level.
struct TFieldRecords {
    TGribRecord* U = nullptr;
    TGribRecord* V = nullptr;
};

TFieldRecords FindField(TGrib& grib, const QByteArray& name, TDateTime validTime)
{
    TFieldRecords field;
    QByteArray found = name;
    int index = grib.FindRecordByName(name, validTime);
    if (index < 0 && name == "U GRD/105.10") {
        found = QByteArrayLiteral("U GRD/1.");
        index = grib.FindRecordByName(found, validTime);
    }
    if (index < 0)
        return field;
    field.U = grib.GetRecord(index);
    // The V component of the record found: with the surface-wind fallback that is the surface V,
    // or the speed would be the U component alone.
    if (found.startsWith('U')) {
        const int v = grib.FindRecordByName('V' + found.mid(1), validTime);
        if (v >= 0)
            field.V = grib.GetRecord(v);
    }
    return field;
}

// Values of every grid point in display units: the magnitude where a V component has a value too.
std::vector<float> FieldValues(const TFieldRecords& field, bool negate)
{
    const TGribGrid& g = field.U->Grid;
    std::vector<float> values(size_t(qint64(g.Rows) * g.Cols), GribNoValue);
    // A V component on a grid of another size cannot be paired point by point, so it is left out
    // and U stands alone.
    const bool sameGrid = field.V && field.V->Grid.Rows == g.Rows && field.V->Grid.Cols == g.Cols;
    const auto readRows = [&](int first, int last) {
        for (int r = first; r <= last; ++r) {
            for (int c = 0; c < g.Cols; ++c) {
                float value = field.U->GetValue(r, c, true, false);
                // U = 3 and V = 4 give 5. Where V alone is missing, the signed U value remains.
                if (sameGrid && value != GribNoValue) {
                    const float v = field.V->GetValue(r, c, true, false);
                    if (v != GribNoValue)
                        value = std::sqrt(value * value + v * v);
                }
                if (negate && value != GribNoValue)
                    value = -value;
                // Each band writes the slots of its own rows in a vector already at full size, so
                // the bands need no lock.
                values[size_t(qint64(r) * g.Cols + c)] = value;
            }
        }
    };
    // Bands of rows at once when the values are unpacked (reading packed values walks a shared
    // cursor); each record's unit rule is settled first.
    const bool unpacked = !field.U->Values.empty() && (!sameGrid || !field.V->Values.empty());
    field.U->ToDisplayUnits(0.0f);
    if (sameGrid)
        field.V->ToDisplayUnits(0.0f);
    if (unpacked)
        ForEachRowBand(g.Rows, 32, readRows);
    else
        readRows(0, g.Rows - 1);
    return values;
}

// Calls visit(canvas, e, v, x0, x1, y0, y1) for each pair of rows within +-80 degrees and each
// pair of columns, at the three turns of longitude, whose cell overlaps the bitmap. Bands of the
// bitmap's rows are filled at once, each walking the cells in the same order with a canvas that
// writes its rows only, so each pixel ends as one walk over the whole bitmap leaves it.
template <typename Visit>
void WalkCells(const TGribGrid& g, TMapLayer& layer, Visit visit)
{
    const int width = layer.BitmapWidth(), height = layer.BitmapHeight();
    // Pixel column of each grid column at each turn, the same for every row.
    constexpr double kShifts[] = {-360.0, 0.0, 360.0};
    // Three entries per grid column, one for each turn. With West = -20 and 10 pixels per degree,
    // longitude 350 lands on pixel 100 at the -360 turn.
    std::vector<int> columns(size_t(g.Cols) * 3);
    for (int v = 0; v < g.Cols; ++v) {
        const double lon = g.Lo1 + v * g.DLon;
        for (int s = 0; s < 3; ++s)
            columns[size_t(v) * 3 + size_t(s)] = RoundToPixel((lon + kShifts[s] - layer.West) * layer.PixelsPerDegree);
    }
    // Pixel row of each grid row; rows beyond 80 degrees are left out.
    constexpr int kLeftOut = std::numeric_limits<int>::min();
    std::vector<int> rows(size_t(g.Rows), kLeftOut);
    const float top = layer.TopOrdinate();
    for (int e = 0; e < g.Rows; ++e) {
        const double lat = g.La1 + e * g.DLat;
        // The small margin keeps a row at 80 degrees from being lost to rounding in La1 + e *
        // DLat.
        if (!(std::fabs(lat) > 80.0001))
            rows[size_t(e)] = RoundToPixel(layer.OrdinateToPixelY(top, MercatorOrdinate(float(lat))));
    }
    // The pixel and table addresses are taken here, before the bands start. The colour table has
    // to be built by now, and a shared image is detached once, on one thread. The bands copy this
    // canvas and change just the row limits of their copy.
    const TGradientCanvas whole(layer.Bitmap);
    ForEachRowBand(height, 64, [&](int first, int last) {
        TGradientCanvas canvas = whole;
        canvas.LimitRows(first, last);
        for (int e = 0; e + 1 < g.Rows; ++e) {
            const int y0 = rows[size_t(e)], y1 = rows[size_t(e) + 1];
            if (y0 == kLeftOut || y1 == kLeftOut)
                continue;
            if (std::max(y0, y1) < 0 || std::min(y0, y1) > height)
                continue;
            // A cell fills the rows between its corners only.
            if (std::max(y0, y1) < first || std::min(y0, y1) > last)
                continue;
            for (int v = 0; v + 1 < g.Cols; ++v) {
                const int* here = &columns[size_t(v) * 3];
                for (int s = 0; s < 3; ++s) {
                    const int x0 = here[s], x1 = here[s + 3];
                    // Any overlap with the bitmap, whichever way rows and columns run.
                    if (std::max(x0, x1) < 0 || std::min(x0, x1) > width)
                        continue;
                    // The visitor can run on several threads at once and meets a cell again in
                    // each band it touches, so it may only read shared data and has to draw
                    // through the canvas it is given.
                    visit(canvas, e, v, x0, x1, y0, y1);
                }
            }
        }
    });
}

void ValidRange(const std::vector<float>& values, float& low, float& high)
{
    // Starting from reversed extremes lets the first valid value set both ends. If none is valid
    // the range stays reversed and becomes 0 to 0.
    low = GribHugeSingle;
    high = -GribHugeSingle;
    for (float value : values) {
        if (value == GribNoValue)
            continue;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    if (low > high)
        low = high = 0;
}

// Values beyond the range are held to its ends: in 980..1040, 995 gives 0.25 and 1050 gives 1. A
// range without width would divide by zero, so it gives 1, the top colour. Missing values are not
// recognised here.
float Fraction(float value, float low, float high)
{
    if (std::fabs(high - low) < 0.0001f)
        return 1.0f;
    return std::clamp((value - low) / (high - low), 0.0f, 1.0f);
}

// Missing corners take values from the valid ones (J bottom-left, K bottom-right, L top-right,
// M top-left in grid order).
void FillCorners(float& j, float& k, float& l, float& m)
{
    const bool vj = j != GribNoValue, vk = k != GribNoValue, vl = l != GribNoValue, vm = m != GribNoValue;
    const int count = int(vj) + int(vk) + int(vl) + int(vm);
    if (count == 1) {
        const float only = vj ? j : vk ? k : vl ? l : m;
        j = k = l = m = only;
    } else if (count == 2) {
        // Two valid corners along one side are copied to the opposite side. A diagonal pair
        // matches no case, so two corners stay missing and DrawGradient leaves the cell empty.
        if (vj && vk)
            m = j, l = k;
        else if (vk && vl)
            j = k, m = l;
        else if (vl && vm)
            j = m, k = l;
        else if (vj && vm)
            k = j, l = j;
    } else if (count == 3) {
        // The missing corner gets the mean of its two neighbours: with j = 10 and l = 20, m
        // becomes 15.
        if (!vm)
            m = (j + l) / 2;
        else if (!vl)
            l = (k + m) / 2;
        else if (!vk)
            k = (j + l) / 2;
        else
            j = (k + m) / 2;
    }
}

struct TShadingOptions {
    // The value drawn with alpha 0, as FullDensity is the one drawn with alpha 255. It may be the
    // larger of the two, as for pressure.
    float ZeroDensity = 0;  // "max"
    float FullDensity = 0;  // "min"
    float Floor = kNoThreshold;
    bool HaveZero = false, HaveFull = false, HaveFloor = false;
    quint32 Colour = 0;
};

// The text is a colour number followed by key=value parts, such as "255,max=0,min=100,xfloor=20":
// transparent at 0, full at 100, no cell with a corner below 20. Parts with no equals sign, no
// readable number or an unknown key are skipped, and the last of repeated keys holds.
TShadingOptions ParseShadingColour(const QByteArray& text)
{
    TShadingOptions options;
    const QByteArrayList parts = text.split(',');
    options.Colour = quint32(StrToIntDefault(TrimBlanks(parts.value(0)), 0));
    for (int k = 1; k < parts.size(); ++k) {
        const QByteArray part = parts.at(k);
        const int eq = part.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = TrimBlanks(part.left(eq));
        const double value = StrToFloatDefault(TrimBlanks(part.mid(eq + 1)), false, NoValue);
        if (value == NoValue)
            continue;
        if (TextEquals(key, "max"))
            options.ZeroDensity = float(value), options.HaveZero = true;
        else if (TextEquals(key, "min"))
            options.FullDensity = float(value), options.HaveFull = true;
        else if (TextEquals(key, "xfloor"))
            options.Floor = float(value), options.HaveFloor = true;
    }
    return options;
}

}  // namespace

// The order of the steps matters: the range may come from the values, the size of the colour table
// depends on the range, and the canvas made inside WalkCells takes the table as it finds it.
void TGribLayers::DrawGradient(const QByteArray& name, const QByteArray& spacing, int alpha, TMapLayer& layer,
                               const QByteArray& /*colour*/)
{
    if (!Grib)
        return;
    const TFieldRecords field = FindField(*Grib, name, ViewValidTime);
    if (!field.U || field.U->Grid.Rows <= 0 || field.U->Grid.Cols <= 0)
        return;

    float low = 0, high = 0, threshold = kNoThreshold;
    TRampKind ramp = TRampKind::Default;
    bool negate = false, rangeOfRecord = false;
    const bool surfaceWind = name == "U GRD/105.10" || name == "U GRD/1.";
    // The first match wins, so the 0..30 wind names have to stand before the general U GRD with
    // its 0..20. A name that matches nothing, such as a temperature at another level, is coloured
    // over its own range of values.
    if (Has(name, "R H"))
        low = 0, high = 100, threshold = 50;
    else if (Has(name, "C WAT"))
        low = 0, high = 2, threshold = 0.2f;
    else if (Has(name, "PRMSL") || Has(name, "MSLET"))
        low = 980, high = 1040, ramp = TRampKind::Pressure;
    else if (Has(name, "V VEL"))
        low = -2, high = 1;
    else if (Has(name, "WTMP") || Has(name, "TMP/1.0") || Has(name, "TMP/105.2"))
        low = -10, high = 30, ramp = TRampKind::Temperature;
    else if (surfaceWind || name == "U GRD/105.80")
        low = 0, high = 30;
    else if (Has(name, "HGT/100.500"))
        low = 4920, high = 5880, ramp = TRampKind::Pressure;
    else if (Has(name, "HTSGW") || Has(name, "WVHGT"))
        low = 0, high = 8;
    else if (Has(name, "P RATE") || Has(name, "A PCP"))
        low = 0, high = 4, ramp = TRampKind::Precipitation;
    else if (Has(name, "REFC"))
        low = -20, high = 77.5f, ramp = TRampKind::Reflectivity;
    else if (Has(name, "UOGRD"))
        low = 0, high = 3;
    else if (Has(name, "U GRD"))
        low = 0, high = 20;
    else if (Has(name, "LFTX"))
        low = 0, high = 10, negate = true, threshold = 0;
    else if (Has(name, "CAPE"))
        low = 0, high = 1000, ramp = TRampKind::Cape;
    else if (Has(name, "ICE C"))
        low = 0, high = 100, ramp = TRampKind::IceCover;
    else if (!Has(name, "ICETK"))
        rangeOfRecord = true;
    else
        low = 0, high = 1, ramp = TRampKind::IceThickness;

    // Gaps are filled before FieldValues copies the values out, or the copy would still have them.
    // The test is on the requested name, so it also holds after the fallback to the surface
    // record.
    if (name == "U GRD/105.10" || name == "U GRD/1.0") {
        for (TGribRecord* r : {field.U, field.V})
            if (r && !r->FilledDone)
                r->FillGaps();
    }
    // For LFTX the sign is turned here: -4 becomes 4 and gets the fraction 0.4 of 0..10, while 2
    // becomes -2, which is under the threshold of 0.
    const std::vector<float> values = FieldValues(field, negate);
    if (rangeOfRecord)
        ValidRange(values, low, high);

    const bool emptyRange = std::fabs(high - low) < 0.0001f;
    // A spacing of 5 over 980..1040 gives 5 / 60, hence 13 entries, one for each 5 units. A zero
    // or unreadable spacing gives step 0, and with it the fine table of 1025 entries.
    const double step = emptyRange ? 1.0 : StrToIntDefault(TrimBlanks(spacing), 0) / double(high - low);
    layer.MasterAlpha = alpha;
    BuildColorTable(ColorRamp(ramp), step);

    const bool currents = Has(name, "UOGRD");
    const TGribGrid& g = field.U->Grid;
    const auto at = [&](int r, int c) {
        const float value = values[size_t(qint64(r) * g.Cols + c)];
        // Missing currents count as zero speed, so FillCorners has nothing to do and cells without
        // data get the lowest colour.
        return currents && value == GribNoValue ? 0.0f : value;
    };
    WalkCells(g, layer, [&](TGradientCanvas& canvas, int e, int v, int x0, int x1, int y0, int y1) {
        float j = at(e + 1, v), k = at(e + 1, v + 1), l = at(e, v + 1), m = at(e, v);
        FillCorners(j, k, l, m);
        // With the threshold of 50 for R H, corners of 60, 70, 80 and 40 leave three marked, and
        // half of the cell is drawn. With two or fewer marked, nothing is.
        const auto marked = [threshold](float value) { return value != GribNoValue && value >= threshold; };
        const bool mj = marked(j), mk = marked(k), ml = marked(l), mm = marked(m);
        const TCellVertex J{x0, y1, Fraction(j, low, high)}, K{x1, y1, Fraction(k, low, high)};
        const TCellVertex L{x1, y0, Fraction(l, low, high)}, M{x0, y0, Fraction(m, low, high)};
        // J and K lie on y1, L and M on y0. Whichever edge is higher on the screen, the canvas
        // turns the shape over as needed.
        if (mj && mk && ml && mm)
            canvas.Quad(J, K, M, L);
        else if (mj && mk && ml)
            canvas.TriangleDown(J, K, L);
        else if (mj && mk && mm)
            canvas.TriangleDown(J, K, M);
        else if (mj && ml && mm)
            canvas.TriangleUp(J, L, M);
        else if (mk && ml && mm)
            canvas.TriangleUp(K, L, M);
    });
}

// Lays one colour over the cells, with an alpha that grows from ZeroDensity to FullDensity. Those
// two come from the colour text when it gives both, otherwise from the name or, failing that, from
// the range of the values.
void TGribLayers::DrawShading(const QByteArray& name, const QByteArray& colour, int alpha, TMapLayer& layer)
{
    if (!Grib)
        return;
    const TFieldRecords field = FindField(*Grib, name, ViewValidTime);
    if (!field.U || field.U->Grid.Rows <= 0 || field.U->Grid.Cols <= 0)
        return;
    const std::vector<float> values = FieldValues(field, false);

    TShadingOptions options = ParseShadingColour(colour);
    // One density alone is not enough: both are then replaced by the defaults, while a given floor
    // stays. With both given the block is skipped, and the default floor of C WAT with it.
    if (!options.HaveZero || !options.HaveFull) {
        float full = 0, zero = 0, floor = kNoThreshold;
        if (Has(name, "R H"))
            full = 100, zero = 0;
        else if (Has(name, "C WAT"))
            full = 2, zero = 0, floor = 0.2f;
        else if (Has(name, "PRMSL") || Has(name, "MSLET"))
            full = 960, zero = 1040;
        else if (Has(name, "V VEL"))
            full = -2, zero = 1;
        else if (Has(name, "WTMP"))
            full = 25, zero = 0;
        else if (Has(name, "TMP"))
            full = 30, zero = -10;
        else if (Has(name, "HGT/100.500"))
            full = 5900, zero = 5300;
        else if (Has(name, "HTSGW") || Has(name, "WVHGT"))
            full = 8, zero = 0;
        else if (Has(name, "P RATE"))
            full = 4, zero = 0;
        else if (!Has(name, "A PCP"))
            ValidRange(values, zero, full);
        else
            full = 4, zero = 0;
        options.FullDensity = full;
        options.ZeroDensity = zero;
        if (!options.HaveFloor)
            options.Floor = floor;
    }

    const quint32 rgb = WindowsColourToArgb(options.Colour, 0);
    const int red = int((rgb >> 16) & 0xFF), green = int((rgb >> 8) & 0xFF), blue = int(rgb & 0xFF);
    // Red, green and blue are the same at both ends, so just the alpha changes along the table.
    const TColorRamp ramp{{0, red, green, blue, 0}, {1, red, green, blue, 255}};
    BuildColorTable(ramp, 0);
    layer.MasterAlpha = alpha;

    const float zero = options.ZeroDensity, full = options.FullDensity;
    const bool flat = std::fabs(full - zero) < 0.0001f;
    // Zero may lie above full: a pressure of 1000 with zero 1040 and full 960 gives -40 / -80 =
    // 0.5. A range without width gives 0, fully transparent, where Fraction gives 1.
    const auto fraction = [&](float value) {
        return flat ? 0.0f : std::clamp((value - zero) / (full - zero), 0.0f, 1.0f);
    };
    const TGribGrid& g = field.U->Grid;
    const auto at = [&](int r, int c) { return values[size_t(qint64(r) * g.Cols + c)]; };
    WalkCells(g, layer, [&](TGradientCanvas& canvas, int e, int v, int x0, int x1, int y0, int y1) {
        const float j = at(e + 1, v), k = at(e + 1, v + 1), l = at(e, v + 1), m = at(e, v);
        // One corner that is missing or under the floor drops the whole cell; unlike DrawGradient,
        // this pass fills in no corners and draws no triangles.
        for (float value : {j, k, l, m})
            if (value == GribNoValue || value < options.Floor)
                return;
        canvas.Quad({x0, y1, fraction(j)}, {x1, y1, fraction(k)}, {x0, y0, fraction(m)}, {x1, y0, fraction(l)});
    });
}
