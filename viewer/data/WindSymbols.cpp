/*
 * Draws GRIB records as symbols on a map layer: barbs with a station dot, broad arrows and thin
 * line arrows. InstallWindSymbols hooks in the three passes. A pass splits the request's names,
 * finds the records at the view valid time, derives a step in cells and a length in pixels, then
 * walks the grid. The shapes are built by functions that need no painter, and small drawing
 * functions fill or stroke them. The barb pass lists its barbs first and paints them in bands of
 * rows, while the arrow passes paint as they walk.
 */
#include "WindSymbols.h"

#include "Grib.h"
#include "GribNames.h"
#include "LayerStyles.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "NumberText.h"
#include "Position.h"
#include "RenderPasses.h"
#include "TextUtils.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <vector>

namespace {

constexpr double kWindSymbolsDegToRad = 0.01745329;
constexpr double kWindSymbolsRadToDeg = 180.0 / 3.14159265358979323846;
// Knots per metre per second; also the length scale of magnitudes that are not speeds.
constexpr double kKnotsPerMs = 1.9426;
constexpr quint32 kBlack = 0xFF000000u;
// Rows at or beyond this latitude are skipped; the odd hundredth keeps a row at exactly 80
// degrees.
constexpr double kPolarLimit = 80.01;

// Compares the whole name, case-sensitively and with its level part, so "WVDIR/1.0" does not match
// a bare "WVDIR".
bool WindSymbolsIsOneOf(const QByteArray& name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// The main name and the companion named after "," or ";" (empty when none).
void SplitSymbolNames(const QByteArray& text, QByteArray& main, QByteArray& companion)
{
    // The first separator wins: "A,B;C" gives main "A" and companion "B;C".
    int cut = -1;
    for (int k = 0; k < text.size() && cut < 0; ++k)
        if (text.at(k) == ',' || text.at(k) == ';')
            cut = k;
    main = TrimBlanks(cut < 0 ? text : text.left(cut));
    companion = cut < 0 ? QByteArray() : TrimBlanks(text.mid(cut + 1));
}

// The V component of a name beginning with "U".
QByteArray VComponentOf(const QByteArray& main)
{
    // Only the first letter changes, so the level is kept: "U GRD/105.10" gives "V GRD/105.10".
    // For any other name the result is empty, which FindAtViewTime turns into -1.
    return main.startsWith('U') ? 'V' + main.mid(1) : QByteArray();
}

// The name up to its first slash, as "U GRD" from "U GRD/105.10"; a name without a slash comes
// back whole.
QByteArray ParameterPart(const QByteArray& name)
{
    const int slash = name.indexOf('/');
    return slash < 0 ? name : name.left(slash);
}

// On false argb is left as it was; DrawSimpleArrows relies on this to keep its black default.
bool IsNumberColour(const QByteArray& text, quint32& argb)
{
    int value = 0;
    if (!TryStrToInt(TrimBlanks(text), value))
        return false;
    // The colour is made opaque here; the request's transparency goes separately through the
    // layer's MasterAlpha.
    argb = WindowsColourToArgb(quint32(value), 255);
    return true;
}

// Record index of a name at the view valid time; -1 when none.
int FindAtViewTime(const TGribLayers& layers, const QByteArray& name)
{
    // Dereferences layers.Grib, so a pass must have checked it for null before coming here.
    return name.isEmpty() ? -1 : layers.Grib->FindRecordByName(name, layers.ViewValidTime);
}

// A companion on another grid cannot be read point by point with the main record.
bool SameGridSize(const TGrib& grib, int main, int other)
{
    const TGribRecord* a = grib.Record(main);
    const TGribRecord* b = grib.Record(other);
    // Equal row and column counts make an index pair of the main record valid in the other one
    // too. A missing record counts as not matching.
    return a && b && a->Grid.Rows == b->Grid.Rows && a->Grid.Cols == b->Grid.Cols;
}

// 1 when the record's values already come in knots (m/s converted by GetValue), else the
// knots-per-m/s scale.
double KnotsFactor(const TGribRecord* record)
{
    if (record && TextEquals(GribNumberToUnits(record->ParamNumber), QByteArrayLiteral("m/s")))
        return 1;
    // Also the answer for a null record, which DrawArrows passes on purpose when it has a
    // direction but no magnitude.
    return kKnotsPerMs;
}

// Takes east before north, while BearingFromComponents takes north first; swapping them would
// mirror the directions.
double WindSymbolsCompassDegrees(double east, double north)
{
    return Wrap360(float(BearingFromComponents(north, east) * kWindSymbolsRadToDeg));
}

// The opposite direction, wrapped back into the circle: 30 gives 210.
double TurnAround(double direction)
{
    return Wrap360(float(direction + 180));
}

// A unit step in pixel space for a compass direction. Pixel rows grow downwards, hence the minus:
// 0 degrees gives (0, -1), up, and 90 gives (1, 0), right.
QPointF Unit(double degrees)
{
    const double r = degrees * kWindSymbolsDegToRad;
    return {std::sin(r), -std::cos(r)};
}

// Calls visit(row, column, latitude, longitude) for every step-th row and column within the polar
// limit.
template <typename Visit>
void WalkGrid(const TGribGrid& g, int step, Visit visit)
{
    // A step of 0 would never end; SymbolStep guarantees at least 1.
    for (int r = 0; r < g.Rows; r += step) {
        const double lat = g.La1 + r * g.DLat;
        // Skips the row instead of ending the walk, since a grid may start at a pole and reach the
        // drawable latitudes later.
        if (std::fabs(lat) >= kPolarLimit)
            continue;
        for (int c = 0; c < g.Cols; c += step)
            visit(r, c, lat, g.Lo1 + c * g.DLon);
    }
}

// Cells from one symbol to the next: the asked spacing, but never so few that symbols stand closer
// than about cellsPerSymbol pixels. With 15 and cells of 4 pixels, 3.75 rounds to 4 cells, or 16
// pixels. The cell must not be 0, which SymbolCellPixels ensures.
int SymbolStep(int spacing, int cell, double cellsPerSymbol)
{
    return std::max({spacing, int(RoundHalfEven(cellsPerSymbol / cell)), 1});
}

// The records of an arrow pass: a main record and, when found on the same grid, its companion;
// a U main with a V companion is a vector field.
struct TSymbolField {
    const TGribRecord* Main = nullptr;
    const TGribRecord* Companion = nullptr;
    bool Vector = false;
};

// False when nothing can be drawn: no main record, or a vector field without its V component.
bool FindSymbolField(const TGribLayers& layers, const QByteArray& main, const QByteArray& companion,
                     TSymbolField& field)
{
    const TGrib& grib = *layers.Grib;
    const int mainIndex = FindAtViewTime(layers, main);
    if (mainIndex < 0)
        return false;
    int companionIndex = FindAtViewTime(layers, companion);
    // A companion on another grid is treated as not found. A vector field then fails below, while
    // other fields go on with the main record alone.
    if (companionIndex >= 0 && !SameGridSize(grib, mainIndex, companionIndex))
        companionIndex = -1;
    field.Main = grib.Record(mainIndex);
    // The index may be -1 here; the passes rely on a null record coming back for it.
    field.Companion = grib.Record(companionIndex);
    // Decided by the names, not by the records found, so that a missing V stops the pass instead
    // of letting U speeds be read as directions.
    field.Vector = main.startsWith('U') && companion.startsWith('V');
    return !field.Vector || field.Companion;
}

// Direction the flow goes (degrees) and the vector's length at a point; false where a component
// is missing or both are 0.
bool FlowAt(const TSymbolField& field, int row, int column, double& direction, double& length)
{
    // Needs a vector field that FindSymbolField accepted, as Companion is used without a check.
    // Components of 3 and 4 give a length of 5.
    const float u = field.Main->GetValue(row, column, false, false);
    const float v = field.Companion->GetValue(row, column, false, false);
    if (u == GribNoValue || v == GribNoValue || (u == 0 && v == 0))
        return false;
    direction = WindSymbolsCompassDegrees(u, v);
    length = std::sqrt(double(u) * u + double(v) * v);
    return true;
}

}  // namespace

// Colours a value by its share of full, running backwards through f: 0 is blue, a quarter cyan,
// half green, three quarters yellow, full red, and from one and a half times full magenta. With
// full 20, a value of 15 gives f = 0.25 and so yellow. A full near 0 gives red instead of a
// division by zero.
quint32 VariableColor(double value, double full)
{
    double f = std::fabs(full) < 0.0001 ? 0 : 1 - value / full;
    f = std::clamp(f, -0.5, 1.0);
    const auto c = [](double v) { return int(std::clamp<qint64>(RoundHalfEven(v), 0, 255)); };
    // Above full, blue is added to the red: f = -0.25, a value of 1.25 times full, gives 127.5,
    // rounded to the even 128.
    if (f < 0)
        return qRgba(255, 0, c(-2 * f * 255), 255);
    if (f < 0.25)
        return qRgba(255, c(f * 1020), 0, 255);
    if (f < 0.5)
        return qRgba(c(255 - double(RoundHalfEven((f - 0.25) * 1020))), 255, 0, 255);
    if (f < 0.75)
        return qRgba(0, 255, c((f - 0.5) * 1020), 255);
    return qRgba(0, c(255 - double(RoundHalfEven((f - 0.75) * 1020))), 255, 255);
}

// Width of one grid column in whole pixels, taken from the layer's own projection. At least 1,
// because SymbolStep divides by it.
int SymbolCellPixels(const TMapLayer& layer, const TGribGrid& grid)
{
    double d = std::fabs(double(layer.LonToPixelX(float(grid.Lo1))) - layer.LonToPixelX(float(grid.Lo1 + grid.DLon)));
    // Two columns on either side of the view's fold would seem a world apart.
    if (d > 180.0 * layer.PixelsPerDegree)
        d = std::fabs(grid.DLon) * layer.PixelsPerDegree;
    // Clamped while still 64 bits wide, so that an extreme zoom cannot overflow the int.
    return std::max(1, int(std::clamp<qint64>(RoundHalfEven(d), 0, 1 << 20)));
}

// A barb on its own; AppendBarbPolygon does the work and explains the shape.
QPolygonF BarbPolygon(double h, double length, double speed, double direction, double y, double x)
{
    QPolygonF points;
    AppendBarbPolygon(points, h, length, speed, direction, y, x);
    return points;
}

// Traces the barb as one closed outline: up the shaft from the station, then back down it with
// pennants and feathers. Direction is the way the shaft points from the station; h is 1 for
// feathers clockwise of it and -1 for the other side. Points are added without clearing, so a
// reused polygon must be emptied first or two barbs join into one.
void AppendBarbPolygon(QPolygonF& points, double h, double length, double speed, double direction, double y, double x)
{
    const double L = length;
    // Feathers lean 60 degrees (1.04719755 radians) away from the shaft, to the side given by h.
    const double g = direction * kWindSymbolsDegToRad, fa = g + h * 1.04719755;
    // m is half the stroke width and m2 that times tan 30, which fits slanted feather edges to the
    // shaft. A length of 30 gives m = 1.5 and m2 = 0.87.
    const double m = L * 0.03333333 + 0.5, m2 = m * 0.57735027;
    const QPointF along(std::sin(g), -std::cos(g)), back = -along, across(std::cos(g), std::sin(g));
    const QPointF feather(std::sin(fa), -std::cos(fa)), featherAcross(std::cos(fa), std::sin(fa));
    const QPointF station(x, y);
    // Every 50 knots adds a pennant: a wild speed would add points without end.
    double r = std::min(speed, MaxBarbKnots) * 0.1;

    const QPointF p1 = station + h * m * across, p2 = station - h * m * across;
    points << p1 << p2;
    // Below 2.5 knots there are no feathers, just a stub that grows with speed: 2 knots gives 0.8
    // of the length, and 0 knots nothing but the dot.
    if (r < 0.25) {
        const QPointF p3 = p2 + 4 * r * L * along;
        points << p3 << p3 + 2 * h * m * across;
        return;
    }
    const QPointF p3 = p2 + (L + m2) * along;
    points << p3;
    QPointF pen;
    // From 2.5 to 8 knots a single short feather is set 0.15 of the length in from the end, so
    // that it is not taken for a full one at the tip.
    if (r < 0.8) {
        const QPointF p4 = p3 + 2 * h * m * across, p5 = p4 + 0.15 * L * back;
        points << p4 << p5;
        pen = p5;
    } else {
        pen = p3 + 2 * h * m * across;
        if (r <= 4.75)
            pen += m * along;
    }
    // The limit of 4.75 rounds to the nearest symbol: 48 knots (4.8) already gets a pennant and
    // leaves -0.2, so no feathers follow. For 65 knots, 6.5 gives one pennant and leaves 1.5 for
    // the feathers.
    while (r > 4.75) {  // pennants
        points << pen + 0.45 * h * L * across + 0.1 * L * back;
        pen += 0.36 * L * back;
        points << pen;
        r -= 5;
        // The gap comes after the last pennant only; pennants in a row share a corner, as at 100
        // knots.
        if (r < 4.75) {
            pen += 0.1 * L * back;
            points << pen;
        }
    }
    // Ends at 0.25, so a remainder under 2.5 knots is dropped. A remainder of 1.5 draws a full
    // feather (k = 0.4), then a half one (0.5 gives k = 0.2), and stops at -0.5.
    while (r > 0.25) {  // feathers, the last one shortened
        const double k = r > 1 ? 0.4 : 0.4 * r;
        // The near edge is 2 * m2 shorter than the far one drawn back below; with the slanted end
        // this brings the pen back to the shaft's edge.
        pen += (L * k - m2) * feather;
        points << pen;
        pen += 2 * h * m * featherAcross;
        points << pen;
        pen += (L * k + m2) * -feather;
        points << pen;
        pen += 0.11 * L * back;
        points << pen;
        r -= 1;
    }
}

// The dot as a polygon of its own, for a single call; the barb pass appends into a reused polygon
// instead.
QPolygonF StationDotPolygon(double length, double y, double x)
{
    QPolygonF points;
    AppendStationDotPolygon(points, length, y, x);
    return points;
}

// Appends a 16-sided polygon around the station, without clearing what points holds. The radius
// grows with the length but stays at 0.75 pixels or more for a length of 0 up: a length of 40
// gives 3.55.
void AppendStationDotPolygon(QPolygonF& points, double length, double y, double x)
{
    // The 16 directions of the dot's corners, worked out once.
    struct TDotCorners {
        double Cos[16], Sin[16];
        TDotCorners()
        {
            for (int k = 0; k < 16; ++k) {
                const double t = k * 22.5 * kWindSymbolsDegToRad;
                Cos[k] = std::cos(t);
                Sin[k] = std::sin(t);
            }
        }
    };
    // Built on the first call; the language guards this against threads, so bands painted at once
    // may all arrive here first.
    static const TDotCorners corners;
    const double radius = 0.07 * length + 0.75;
    for (int k = 0; k < 16; ++k)
        points << QPointF(x + radius * corners.Cos[k], y + radius * corners.Sin[k]);
}

// Seven corners of a broad arrow with the middle of its tail on the station. The shaft is 0.2 of
// the length wide and 0.6 long, the head 0.6 wide, and the tip lies a full length away.
QPolygonF ArrowShapePolygon(double direction, double length, double y, double x)
{
    const QPointF station(x, y), dir = Unit(direction), left = Unit(direction - 90), right = Unit(direction + 90);
    const QPointF tailLeft = station + 0.1 * length * left, tailRight = station + 0.1 * length * right;
    const QPointF shaftLeft = tailLeft + 0.6 * length * dir, shaftRight = tailRight + 0.6 * length * dir;
    QPolygonF points;
    points << tailLeft << shaftLeft << shaftLeft + 0.2 * length * left << station + length * dir
           << shaftRight + 0.2 * length * right << shaftRight << tailRight;
    return points;
}

void SimpleArrowLines(double direction, double length, double y, double x, QPolygonF& shaft, QPolygonF& head)
{
    const QPointF station(x, y), dir = Unit(direction), left = Unit(direction - 90), right = Unit(direction + 90);
    const QPointF tip = station + length * dir, neck = station + 0.6 * length * dir;
    shaft = QPolygonF() << station << tip;
    head = QPolygonF() << neck + 0.2 * length * left << tip << neck + 0.2 * length * right;
}

// Winding fill keeps parts where the outline overlaps itself solid; the default odd-even rule
// could leave holes there. The barb pass repeats these settings and must stay in step with them.
void DrawBarb(QPainter& painter, quint32 colour, double h, double length, double speed, double direction, double y,
              double x)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colour));
    painter.drawPolygon(BarbPolygon(h, length, speed, direction, y, x), Qt::WindingFill);
}

void DrawStationDot(QPainter& painter, quint32 colour, double length, double y, double x)
{
    // Filled half a pixel wider in place of an outline of one pixel: the same dot, without the
    // costly stroke of an anti-aliased pen.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colour));
    // The radius is 0.07 of the length, so adding 0.5 / 0.07 to the length adds exactly half a
    // pixel.
    painter.drawPolygon(StationDotPolygon(length + 0.5 / 0.07, y, x));
}

// The smooth outline goes first and the plain fill over it, which leaves soft edges around a solid
// body. The painter is left without a pen and without anti-aliasing, so a later drawing must set
// its own state.
void DrawArrowShape(QPainter& painter, quint32 colour, double direction, double length, double y, double x)
{
    const QPolygonF shape = ArrowShapePolygon(direction, length, y, x);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor::fromRgba(colour), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(shape);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colour));
    painter.drawPolygon(shape);
}

void DrawSimpleArrow(QPainter& painter, quint32 colour, double direction, double length, double y, double x)
{
    QPolygonF shaft, head;
    SimpleArrowLines(direction, length, y, x, shaft, head);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor::fromRgba(colour), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(shaft);
    painter.drawPolyline(head);
}

// Draws a barb and dot for every step-th cell that has a wind, in three stages: find the records,
// list the visible barbs with their colours and rows, then paint the list band by band. Cells
// without a wind value are passed over.
void DrawBarbs(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request)
{
    try {
        quint32 fixedColour = 0;
        const bool fixed = IsNumberColour(request.Colour, fixedColour);
        // Set ahead of the early returns, so the layer takes the request's transparency even when
        // nothing is drawn.
        layer.MasterAlpha = request.Alpha;
        if (!layers.Grib || layer.Bitmap.isNull())
            return;
        const TGrib& grib = *layers.Grib;
        QByteArray first, second;
        SplitSymbolNames(request.Name, first, second);
        if (second.isEmpty())
            second = VComponentOf(first);
        int u = FindAtViewTime(layers, first), v = FindAtViewTime(layers, second);
        // When this level is absent, both components are replaced together, so U and V are not
        // mixed from two levels, even if the request named its own V.
        if (u < 0 && first == "U GRD/105.10") {
            u = FindAtViewTime(layers, QByteArrayLiteral("U GRD/1."));
            v = FindAtViewTime(layers, QByteArrayLiteral("V GRD/1."));
        }
        const int wxtr = first.startsWith("U SCT") ? FindAtViewTime(layers, QByteArrayLiteral("WXTR")) : -1;
        int gust = first == "U GRD/105.10" ? FindAtViewTime(layers, QByteArrayLiteral("GUST")) : -1;
        if (u < 0 || v < 0 || !SameGridSize(grib, u, v))
            return;
        // Gusts are optional: a record on another grid is dropped and the barbs are drawn without
        // it.
        if (gust >= 0 && !SameGridSize(grib, u, gust))
            gust = -1;
        const TGribRecord* wxtrRecord = wxtr >= 0 && SameGridSize(grib, u, wxtr) ? grib.Record(wxtr) : nullptr;

        const TGribGrid& g = grib.Record(u)->Grid;
        const int cell = SymbolCellPixels(layer, g);
        const int step = SymbolStep(StrToIntDefault(TrimBlanks(request.Spacing), 0), cell, 5);
        // Three quarters of the distance between symbols at size 1. Spacing 12 with cells of 4
        // pixels gives 48 pixels between barbs and a length of 36.
        const double length = cell * StrToFloatDefault(TrimBlanks(request.Size), false, 1) * step * 0.75;
        // Offsets are in sixtieths of the symbol length, so they scale with the zoom: an offset of
        // 2 at length 36 moves the barb 1.2 pixels.
        const double dx = request.OffsetX * length / 60, dy = request.OffsetDown * length / 60;
        const double width = layer.BitmapWidth(), height = layer.BitmapHeight();

        // The barbs in drawing order first; then bands of rows are painted at once, each with every
        // barb that reaches into it, in that order, so each pixel sees the same barbs as one painter
        // would give it.
        struct TBarbItem {
            double X, Y, H, Speed, Direction;
            double Top, Bottom;  // rows the barb and its dot reach
            quint32 Colour;
        };
        std::vector<TBarbItem> barbs;
        // Must equal the radius of the dot painted in the bands below, or a dot could be cut at a
        // band's edge. A length of 36 gives 3.77.
        const double dotRadius = 0.07 * (length + 0.5 / 0.07) + 0.75;
        QPolygonF outline;
        const float top = layer.TopOrdinate();
        WalkGrid(g, step, [&](int r, int c, double lat, double lon) {
            const double y = layer.OrdinateToPixelY(top, MercatorOrdinate(float(lat)));
            // Written as a negated range so that a position that is not a number is dropped too.
            if (!(y >= 0 && y <= height))
                return;
            const TGribWind wind = grib.GetWindAtCell(r, c, u, v, gust);
            if (wind.Speed == GribNoValueDouble)
                return;
            const float weather = wxtrRecord ? wxtrRecord->GetValue(r, c, false, false) : GribNoValue;
            quint32 colour = 0;
            // The order is the priority: a weather mark above 0.5 blackens the barb even when a
            // fixed colour is given; then come the fixed colour, the gust and the speed. The scale
            // is full at 20, so it reaches magenta at 30.
            if (weather != GribNoValue && weather > 0.5f)
                colour = kBlack;
            else if (fixed)
                colour = fixedColour;
            else if (request.GustColours && wind.Gust != GribNoValueDouble)
                colour = VariableColor(wind.Gust, 20);
            else
                colour = VariableColor(wind.Speed, 20);
            // Feathers change sides at the equator. On the equator itself the side follows the
            // direction: h is 1 when it points northwards and -1 when southwards.
            double h = lat >= 0 ? 1 : -1;
            if (std::fabs(lat) < 0.01)
                h = SignOf(std::cos(wind.Direction * kWindSymbolsDegToRad));
            // The same cell may lie in view a turn away, or more than once in a wide view. With
            // the west edge at 170, longitude -175 appears only with +360, 15 degrees in.
            for (double shift : {-360.0, 0.0, 360.0}) {
                const double x = (lon + shift - layer.West) * layer.PixelsPerDegree;
                if (!(x >= 0 && x <= width))
                    continue;
                // The outline is built here just for its top and bottom; the bands build it again
                // from the stored values, so both calls need the same arguments.
                outline.clear();
                AppendBarbPolygon(outline, h, length, wind.Speed, wind.Direction, y + dy, x + dx);
                const QRectF bounds = outline.boundingRect();
                barbs.push_back({x + dx, y + dy, h, wind.Speed, wind.Direction,
                                 std::min(bounds.top(), y + dy - dotRadius), std::max(bounds.bottom(), y + dy + dotRadius),
                                 colour});
            }
        });
        const TBitmapBands bands(layer.Bitmap);
        ForEachRowBand(layer.BitmapHeight(), 64, [&](int first, int last) {
            QImage band = bands.Band(first, last);
            // Each band has its own painter and polygon and only reads the shared list. The
            // painter is declared after the image so that it ends before the image goes.
            QPainter painter(&band);
            // Stored positions count from the top of the layer, while a band's own rows start at
            // 0.
            painter.translate(0, -first);
            // The painter's state is set once; the brush changes with the colour only.
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            quint32 brushColour = 0;
            // The brush is set to match brushColour from the start, since the loop trusts the two
            // to agree.
            painter.setBrush(QColor::fromRgba(brushColour));
            QPolygonF shape;
            for (const TBarbItem& barb : barbs) {
                // A pixel row a shape touches lies within a pixel of its outline.
                if (!(barb.Bottom + 1 >= first && barb.Top - 1 <= last + 1))
                    continue;
                if (barb.Colour != brushColour) {
                    brushColour = barb.Colour;
                    painter.setBrush(QColor::fromRgba(brushColour));
                }
                // As DrawBarb and DrawStationDot.
                shape.clear();
                AppendBarbPolygon(shape, barb.H, length, barb.Speed, barb.Direction, barb.Y, barb.X);
                painter.drawPolygon(shape, Qt::WindingFill);
                shape.clear();
                AppendStationDotPolygon(shape, length + 0.5 / 0.07, barb.Y, barb.X);
                painter.drawPolygon(shape);
            }
        });
    } catch (const std::exception&) {
        // A failed pass leaves what it drew.
    }
}

// Draws broad arrows that show magnitude by length when a fixed colour is given, and by colour at
// a constant length otherwise. In fields that are not vectors the main record is the magnitude and
// the companion the direction, the reverse of DrawSimpleArrows.
void DrawArrows(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request)
{
    try {
        quint32 fixedColour = 0;
        const bool fixed = IsNumberColour(request.Colour, fixedColour);
        // A pass with an offset paints in black whatever colour was asked, with lengths worked out
        // as without the offset.
        const bool shadow = std::abs(request.OffsetDown) + std::abs(request.OffsetX) > 0.001;
        layer.MasterAlpha = request.Alpha;
        if (!layers.Grib || layer.Bitmap.isNull())
            return;
        QByteArray main, companion;
        SplitSymbolNames(request.Name, main, companion);
        if (companion.isEmpty())
            companion = main.startsWith("HTSGW") || main.startsWith("WVHGT") ? QByteArrayLiteral("WVDIR/1.0")
                                                                             : VComponentOf(main);
        const QByteArray parameter = ParameterPart(main);
        // The reciprocal is the magnitude at which a fixed-colour arrow is one unit long and the
        // colour scale reaches red: 30 for "U GRD" and "U SCT", 5 for "UOGRD", 10 for the rest.
        const double factor = parameter == "U GRD" || parameter == "U SCT" ? double(1.0f / 30.0f)
                              : parameter == "UOGRD"                       ? 0.2
                                                                           : 0.1;
        TSymbolField field;
        if (!FindSymbolField(layers, main, companion, field))
            return;
        const TGribRecord* mainRecord = field.Main;
        const TGribRecord* companionRecord = field.Companion;
        // For these main names the direction read is reversed before drawing, even when it comes
        // from the companion record.
        const bool turn = WindSymbolsIsOneOf(main, {"HTSGW/1.0", "WVHGT/1.0", "WVDIR/1.0", "DIRPW/1.0", "DIRSW/1.0"});

        const TGribGrid& g = mainRecord->Grid;
        const int cell = SymbolCellPixels(layer, g);
        const int step = SymbolStep(StrToIntDefault(TrimBlanks(request.Spacing), 0), cell, 15);
        const double unit = cell * StrToFloatDefault(TrimBlanks(request.Size), false, 1) * step;
        // Magnitudes of a speed record already come in knots.
        const double knots = KnotsFactor(field.Vector || companionRecord ? mainRecord : nullptr);

        QPainter painter(&layer.Bitmap);
        WalkGrid(g, step, [&](int r, int c, double lat, double lon) {
            const double x = layer.LonToPixelX(float(lon)), y = layer.LatToPixelY(float(lat));
            double direction = 0, w = 0;
            if (field.Vector) {
                if (!FlowAt(field, r, c, direction, w))
                    return;
                w *= knots;
            } else {
                // Without a companion the main record is read as the direction and this constant
                // stands in for the magnitude. Scaled by 1.9426 it gives about 19.4, so with a
                // factor of 0.1 every arrow is magenta, or 1.94 units long in a fixed colour.
                double magnitude = 10;
                float dirValue = 0;
                if (companionRecord) {
                    const float mv = mainRecord->GetValue(r, c, false, false);
                    if (mv == GribNoValue)
                        return;
                    magnitude = mv;
                    dirValue = companionRecord->GetValue(r, c, false, false);
                } else {
                    dirValue = mainRecord->GetValue(r, c, false, false);
                }
                if (dirValue == GribNoValue)
                    return;
                direction = turn ? TurnAround(dirValue) : dirValue;
                w = magnitude * knots;
            }
            quint32 colour = 0;
            double length = 0;
            if (fixed) {
                colour = shadow ? kBlack : fixedColour;
                length = unit * factor * w;
            } else {
                colour = shadow ? kBlack : VariableColor(w, 1 / factor);
                length = 0.75 * unit;
            }
            DrawArrowShape(painter, colour, direction, length, y + request.OffsetDown * length / 60,
                           x + request.OffsetX * length / 60);
        });
    } catch (const std::exception&) {
        // A failed pass leaves what it drew.
    }
}

// Draws line arrows in one colour, black unless the request gives a number. In fields that are not
// vectors the main record is the direction and an optional companion the magnitude, which shortens
// the arrow.
void DrawSimpleArrows(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request)
{
    try {
        layer.MasterAlpha = request.Alpha;
        quint32 colour = kBlack;
        IsNumberColour(request.Colour, colour);
        if (!layers.Grib || layer.Bitmap.isNull())
            return;
        QByteArray main, companion;
        SplitSymbolNames(request.Name, main, companion);
        if (companion.isEmpty())
            companion = VComponentOf(main);
        const double factor = ParameterPart(main) == "U GRD" ? 1.0 / 30 : 0.2;
        TSymbolField field;
        if (!FindSymbolField(layers, main, companion, field))
            return;
        const TGribRecord* mainRecord = field.Main;
        const TGribRecord* companionRecord = field.Companion;
        const bool turn = WindSymbolsIsOneOf(main, {"WVDIR/1.0", "SWDIR/1.0", "DIRPW/1.0", "DIRSW/1.0"});

        const TGribGrid& g = mainRecord->Grid;
        const int cell = SymbolCellPixels(layer, g);
        const int step = SymbolStep(StrToIntDefault(TrimBlanks(request.Spacing), 1), cell, 15);
        const double full = StrToFloatDefault(TrimBlanks(request.Size), false, 1) * step * cell;
        const double knots = KnotsFactor(mainRecord);

        QPainter painter(&layer.Bitmap);
        WalkGrid(g, step, [&](int r, int c, double lat, double lon) {
            const double x = layer.LonToPixelX(float(lon)), y = layer.LatToPixelY(float(lat));
            double direction = 0, length = full;
            if (field.Vector) {
                double speed = 0;
                if (!FlowAt(field, r, c, direction, speed))
                    return;
                // Capped at the full length, so strong flows do not run into their neighbours:
                // with "U GRD", 15 knots gives half the length and 30 or more the whole.
                length = std::min(speed * knots * factor * full, full);
            } else {
                const float dirValue = mainRecord->GetValue(r, c, false, false);
                if (dirValue == GribNoValue)
                    return;
                direction = turn ? TurnAround(dirValue) : dirValue;
                // A named magnitude without a record leaves full-length arrows.
                if (companionRecord) {
                    const float magnitude = companionRecord->GetValue(r, c, false, false);
                    if (magnitude == GribNoValue)
                        return;
                    // The value is used as it comes, without the knots scale: at a factor of 0.2,
                    // 2.5 gives half the length and 5 or more the whole.
                    length = std::min(magnitude * factor * full, full);
                }
            }
            DrawSimpleArrow(painter, colour, direction, length, y, x);
        });
    } catch (const std::exception&) {
        // A failed pass leaves what it drew.
    }
}

// Fills three entries of the shared hooks and leaves the others alone; until it has run, those
// entries do not lead to the passes here.
void InstallWindSymbols()
{
    TMapDrawHooks& hooks = MapDrawHooks();
    hooks.DrawBarbs = DrawBarbs;
    hooks.DrawArrows = DrawArrows;
    hooks.DrawSimpleArrows = DrawSimpleArrows;
}
