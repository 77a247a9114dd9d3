/*
 * Converts between degrees, world pixels (columns and rows of a Mercator bitmap) and pixels of the
 * displayed image, and moves the visible part of the world about. SourceRect is that part in world
 * pixels; together with ImageWidth and ImageHeight it sets the scale of the conversions. Panning,
 * scrolling and zooming change SourceRect or Zoom, and the methods that give rectangles and points
 * for drawing read the result. ZoomIn and ZoomOut do not resize SourceRect, so FixSourceRect has
 * to run after them.
 */
#include "WorldMap.h"

#include "DebugLog.h"
#include "GribModels.h"
#include "GribRequest.h"
#include "NumberText.h"
#include "Position.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
// The bitmap spans 720 degrees, two turns of the globe, so an area that crosses the end of the
// first turn can still be shown in one piece.
constexpr double PixelsPerDegree = double(WorldBitmapWidth) / 720;  // P
constexpr int EquatorRow = WorldBitmapHeight / 2;                   // E

int Round(double value)
{
    // Converting a double that is not finite or does not fit into an int is undefined in C++,
    // hence the zero here and the clamp below.
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp<double>(double(RoundHalfEven(value)), -1e9, 1e9));
}

// Whole steps, cut towards zero.
double TruncSteps(double value)
{
    return std::trunc(value);
}

}  // namespace

double TWorldMapView::LatToWorldY(double latitude)
{
    // The Mercator formula runs to infinity at the poles, so latitudes are cut at 89 degrees.
    const double lat = std::clamp(latitude, -89.0, 89.0);
    // Rows grow southwards. At latitude 0 the tangent is 1 and its logarithm 0, which leaves
    // EquatorRow.
    return EquatorRow - std::log(std::tan(Pi / 4 + lat * Pi / 360)) * 180 / Pi * PixelsPerDegree;
}

double TWorldMapView::WorldYToLat(double row)
{
    // Inverse of LatToWorldY: at EquatorRow the exponential is 1, its arctangent is a quarter of
    // Pi, and the result is 0 degrees.
    return (2 * std::atan(std::exp((EquatorRow - row) / PixelsPerDegree * Pi / 180)) - Pi / 2) * 180 / Pi;
}

double TWorldMapView::LonToWorldX(double longitude)
{
    return longitude * PixelsPerDegree;
}

double TWorldMapView::WorldXToLon(double column)
{
    return column / PixelsPerDegree;
}

double TWorldMapView::NormalizeLongitude(double longitude)
{
    // An infinite value would never leave the loops below. The result lies in -180 to 180 with
    // both ends allowed: 190 becomes -170, while 180 and -180 stay.
    if (!std::isfinite(longitude))
        return longitude;
    while (longitude < -180)
        longitude += 360;
    while (longitude > 180)
        longitude -= 360;
    return longitude;
}

int TWorldMapView::WorldXToImageX(double column) const
{
    // Right is the last visible column, hence the + 1. With columns 0 to 99 and an image 200 wide,
    // column 50 lands on 100.
    const int width = SourceRect.Right - SourceRect.Left + 1;
    if (width == 0)
        return 0;
    return Round((column - SourceRect.Left) * ImageWidth / width);
}

int TWorldMapView::WorldYToImageY(double row) const
{
    const int height = SourceRect.Bottom - SourceRect.Top + 1;
    if (height == 0)
        return 0;
    return Round((row - SourceRect.Top) * ImageHeight / height);
}

double TWorldMapView::ImageXToWorldX(double x) const
{
    const double scale = double(ImageWidth) / (SourceRect.Right - SourceRect.Left + 1);
    // Written as a negation so that a scale that is not a number is caught too; the left edge then
    // stands in for the column.
    if (!(scale > 0) || !std::isfinite(scale))
        return SourceRect.Left;
    return x / scale + SourceRect.Left;
}

double TWorldMapView::ImageYToWorldY(double y) const
{
    const double scale = double(ImageHeight) / (SourceRect.Bottom - SourceRect.Top + 1);
    if (!(scale > 0) || !std::isfinite(scale))
        return SourceRect.Top;
    return y / scale + SourceRect.Top;
}

TMapPoint TWorldMapView::ImagePoint(double latitude, double longitude) const
{
    return {WorldXToImageX(LonToWorldX(longitude)), WorldYToImageY(LatToWorldY(latitude))};
}

void TWorldMapView::VisibleArea(double& north, double& south, double& west, double& east) const
{
    north = WorldYToLat(SourceRect.Top);
    south = WorldYToLat(SourceRect.Bottom);
    west = WorldXToLon(SourceRect.Left);
    east = WorldXToLon(SourceRect.Right);
}

void TWorldMapView::FixSourceRect()
{
    const double w = ImageWidth;
    const double h = ImageHeight;
    if (w <= 0 || h <= 0 || !(Zoom > 0)) {
        CheckSourceBounds();
        return;
    }
    // f is image pixels per world pixel. The larger of the height and width scales is taken, so at
    // Zoom 1 the visible part is no larger than the map in either direction. For a map of 1000 by
    // 500 and an image of 400 by 400, f is 0.8 and 500 by 500 world pixels show; Zoom 2 halves
    // that to 250 by 250.
    const double f = h / w >= double(WorldBitmapHeight) / WorldMapFileWidth ? h * Zoom / WorldBitmapHeight
                                                                              : w * Zoom / WorldMapFileWidth;
    TMapRect& r = SourceRect;
    // The old centre is kept. The far edge is then counted from the rounded near edge, so the size
    // does not vary with the position.
    r.Top = Round((r.Top + r.Bottom) / 2.0 - h / 2 / f);
    r.Bottom = r.Top + Round(h / f);
    r.Left = Round((r.Left + r.Right) / 2.0 - w / 2 / f);
    r.Right = r.Left + Round(w / f);
    CheckSourceBounds();
}

// Puts the edges in order, replaces an empty rectangle by the whole map, then brings the rectangle
// back inside the bitmap.
void TWorldMapView::CheckSourceBounds()
{
    TMapRect& r = SourceRect;
    if (r.Left > r.Right)
        std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom)
        std::swap(r.Top, r.Bottom);
    if (r.Left == r.Right || r.Top == r.Bottom)
        r = TMapRect{0, 0, WorldMapFileWidth, WorldBitmapHeight};
    // Sideways the map repeats, so the rectangle jumps by one file width and shows the same place
    // again. This happens once, which is enough for a rectangle less than one file width outside.
    if (r.Left < 0) {
        r.Left += WorldMapFileWidth;
        r.Right = std::min(r.Right + WorldMapFileWidth, WorldBitmapWidth);
    } else if (r.Right > WorldBitmapWidth) {
        r.Left = std::max(r.Left - WorldMapFileWidth, 0);
        r.Right -= WorldMapFileWidth;
    }
    // The map does not repeat north to south, so here the rectangle slides back: -20 to 300
    // becomes 0 to 320. The height must be taken before Top is reset.
    if (r.Top < 0) {
        r.Bottom = std::min(r.Bottom - r.Top, WorldBitmapHeight - 1);
        r.Top = 0;
    } else if (r.Bottom > WorldBitmapHeight) {
        r.Top = std::max(r.Top - (r.Bottom - WorldBitmapHeight), 0);
        r.Bottom = WorldBitmapHeight;
    }
}

TMapScroll TWorldMapView::HorizontalScroll() const
{
    TMapScroll scroll;
    const double s = double(ImageWidth) / (SourceRect.Right - SourceRect.Left + 1);
    // Scroll values are image pixels: the whole bitmap at the current scale, less the part that is
    // showing. A maximum of 1000 gives steps of 50 and 200.
    scroll.Maximum = std::max(0, Round(WorldBitmapWidth * s) - ImageWidth);
    scroll.Position = Round(s * SourceRect.Left);
    scroll.SmallChange = std::max(1, scroll.Maximum / 20);
    scroll.LargeChange = std::max(1, scroll.Maximum / 5);
    return scroll;
}

TMapScroll TWorldMapView::VerticalScroll() const
{
    TMapScroll scroll;
    const double s = double(ImageWidth) / (SourceRect.Right - SourceRect.Left + 1);
    scroll.Maximum = std::max(0, Round(s * WorldBitmapHeight) - ImageHeight);
    scroll.Position = Round(double(ImageHeight) / (SourceRect.Bottom - SourceRect.Top + 1) * SourceRect.Top);
    scroll.SmallChange = std::max(1, scroll.Maximum / 20);
    scroll.LargeChange = std::max(1, scroll.Maximum / 5);
    return scroll;
}

void TWorldMapView::HorizontalScrollTo(int position)
{
    const int width = SourceRect.Right - SourceRect.Left;
    const double s = double(ImageWidth) / (width + 1);
    if (!(s > 0))
        return;
    // Undoes the scaling of HorizontalScroll. Only the left edge is computed; the right one
    // follows at the old distance, so scrolling does not change the scale.
    SourceRect.Left = Round(position / s);
    SourceRect.Right = SourceRect.Left + width;
}

void TWorldMapView::VerticalScrollTo(int position)
{
    const int height = SourceRect.Bottom - SourceRect.Top;
    const double s = double(ImageHeight) / (height + 1);
    if (!(s > 0))
        return;
    SourceRect.Top = Round(position / s);
    SourceRect.Bottom = SourceRect.Top + height;
}

void TWorldMapView::ZoomIn(const TRequestArea& area)
{
    Zoom *= 2;
    const int width = SourceRect.Right - SourceRect.Left;
    const int height = SourceRect.Bottom - SourceRect.Top;
    const int cx = Round(LonToWorldX((area.West + area.East) / 2));
    // The middle is taken in degrees and not in rows. An area from 0 to 60 north centres on 30,
    // which lies below the middle of its box because Mercator stretches the north.
    const int cy = Round(LatToWorldY((area.North + area.South) / 2));
    // The rectangle keeps its old size here; FixSourceRect applies the doubled Zoom around this
    // new centre.
    SourceRect.Left = cx - width / 2;
    SourceRect.Right = SourceRect.Left + width;
    SourceRect.Top = cy - height / 2;
    SourceRect.Bottom = SourceRect.Top + height;
}

bool TWorldMapView::ZoomOut()
{
    // False tells the caller that the map is already fully zoomed out and nothing changed.
    if (Zoom <= 1.01)
        return false;
    Zoom /= 2;
    return true;
}

// Each move is counted from the rectangle at the start of the drag, so rounding errors do not add
// up. Dragging to the right gives a negative dx, and the map follows the pointer.
void TWorldMapView::PanFrom(const TMapRect& start, int x0, int y0, int x, int y)
{
    const double f = ImageWidth * Zoom / WorldMapFileWidth;
    if (!(f > 0))
        return;
    const int dx = Round((x0 - x) / f);
    const int dy = Round((y0 - y) / f);
    SourceRect = {start.Left + dx, start.Top + dy, start.Right + dx, start.Bottom + dy};
    FixSourceRect();
}

void TWorldMapView::ScrollByEighth(int dx, int dy)
{
    // The step comes from the width for both directions, so a vertical step covers as many world
    // pixels as a horizontal one.
    const int step = (SourceRect.Right - SourceRect.Left) / 8;
    SourceRect.Left += dx * step;
    SourceRect.Right += dx * step;
    SourceRect.Top += dy * step;
    SourceRect.Bottom += dy * step;
    FixSourceRect();
}

QList<TMapRect> TWorldMapView::ModelAreaRects(const QByteArray& areaText) const
{
    QList<TMapRect> rects;
    QByteArray text = areaText;
    text.replace(';', ',');
    const QByteArrayList items = text.split(',');
    // Each area takes four items: two latitudes in either order, then west and east. An incomplete
    // group at the end is ignored.
    for (qsizetype i = 0; i + 3 < items.size(); i += 4) {
        const double lat0 = ParseLatitude(items.at(i).trimmed());
        const double lat1 = ParseLatitude(items.at(i + 1).trimmed());
        double west = ParseLongitude(items.at(i + 2).trimmed());
        double east = ParseLongitude(items.at(i + 3).trimmed());
        if (lat0 == NoValue || lat1 == NoValue || west == NoValue || east == NoValue) {
            WriteDebugLog(2, "Unreadable model area: " + areaText);
            continue;
        }
        // An area across the date line or the zero meridian has east below west. West 170 and east
        // -170 becomes 170 to 190; west 300 and east 10 becomes -60 to 10.
        if (east < west) {
            if (east >= 0)
                west -= 360;
            else
                east += 360;
        }
        // Equal longitudes mean the full circle and not an empty area.
        if (east == west)
            east += 360;
        // The view may lie in either turn of the bitmap and west may be negative, so three copies
        // are tried and those touching the image are kept.
        for (const double offset : {0.0, 360.0, 720.0}) {
            TMapRect r;
            r.Left = WorldXToImageX(LonToWorldX(offset + west));
            r.Top = WorldYToImageY(LatToWorldY(std::max(lat0, lat1)));
            r.Right = WorldXToImageX(LonToWorldX(offset + east));
            r.Bottom = WorldYToImageY(LatToWorldY(std::min(lat0, lat1)));
            if (r.Top < ImageHeight && r.Bottom > 0 && r.Left < ImageWidth && r.Right > 0)
                rects.append(r);
        }
    }
    return rects;
}

QList<TMapRect> TWorldMapView::GroupAreaRects(const QByteArray& model) const
{
    QList<TMapRect> rects;
    const QByteArray group = GetModelGroup(model);
    if (group.isEmpty())
        return rects;
    for (const QByteArray& member : group.split(',')) {
        const QByteArray name = member.trimmed();
        if (!name.isEmpty())
            rects += ModelAreaRects(GetModelArea(name));
    }
    return rects;
}

TMapGrid TWorldMapView::MapGrid(double north, double south, double west, double east)
{
    TMapGrid grid;
    if (east < west) {
        if (east >= 0)
            west -= 360;
        else
            east += 360;
    }
    grid.West = west;
    grid.East = east;
    const double span = std::abs(east - west);
    // A span of 100 degrees gets lines every 10 degrees; 300 gets lines every 20 and labels every
    // 40, so that labels do not crowd.
    grid.Step = span >= 150 ? 20 : span >= 50 ? 10 : span >= 20 ? 5 : 2;
    grid.LabelStep = span >= 220 ? 2 * grid.Step : grid.Step;
    // Starts at the first step at or above a northern edge in the northern hemisphere: 47 with
    // step 10 gives 50. Lines run no higher than 80 and end before -80.
    double lat = TruncSteps(north / grid.Step + 0.9999) * grid.Step;
    while (lat > 80)
        lat -= grid.Step;
    while (!(lat < south - 0.001) && lat > -80 && grid.Latitudes.size() < 1000) {
        grid.Latitudes.append(lat);
        lat -= grid.Step;
    }
    // The cut towards zero starts a western edge of 15 with step 20 at 0, just outside the view.
    // If east is not a number the comparison never stops the loop, and the limit of 1000 does.
    for (double lon = TruncSteps((west + 0.0001) / grid.Step) * grid.Step;
         !(lon > east - 0.0001) && grid.Longitudes.size() < 1000; lon += grid.Step)
        grid.Longitudes.append(lon);
    for (double lon = TruncSteps((west + 0.0001) / grid.LabelStep) * grid.LabelStep;
         !(lon > east - 0.0001) && grid.LabelLongitudes.size() < 1000; lon += grid.LabelStep)
        grid.LabelLongitudes.append(lon);
    return grid;
}

void TWorldMapView::FitAreaLongitudes(TRequestArea& area) const
{
    if (!std::isfinite(area.West) || !std::isfinite(area.East))
        return;
    const double vw = WorldXToLon(SourceRect.Left);
    const double ve = WorldXToLon(SourceRect.Right);
    while (area.West < 0) {
        area.West += 360;
        area.East += 360;
    }
    while (area.East > 720) {
        area.West -= 360;
        area.East -= 360;
    }
    // Both edges move together, so the width is kept. With a view of 300 to 500, an area of 10 to
    // 40 becomes 370 to 400.
    if (area.East < vw && area.East < 360) {
        area.West += 360;
        area.East += 360;
    }
    if (area.West > ve && area.West > 360) {
        area.West -= 360;
        area.East -= 360;
    }
}

void TWorldMapView::FitSpotLongitude(double& longitude) const
{
    if (!std::isfinite(longitude) || longitude == NoValue)
        return;
    const double vw = WorldXToLon(SourceRect.Left);
    const double ve = WorldXToLon(SourceRect.Right);
    while (longitude < 0)
        longitude += 360;
    while (longitude > 720)
        longitude -= 360;
    // With a view of 300 to 500, 20 becomes 380. A spot that fits in neither turn comes back: 200
    // goes to 560, passes the eastern edge and returns to 200.
    if (longitude < vw)
        longitude += 360;
    if (longitude > ve)
        longitude -= 360;
}

QList<TSelectionBox> TWorldMapView::SelectionBoxes(const TGribRequestState& state) const
{
    QList<TSelectionBox> boxes;
    TRequestArea a = state.RequestArea;
    // Edges that are not finite would keep the loops below from ending.
    if (!std::isfinite(a.West) || !std::isfinite(a.East) || a.East - a.West > 1440)
        return boxes;
    while (a.East > 360) {
        a.West -= 360;
        a.East -= 360;
    }
    QList<double> hours;
    if (state.Speed >= 0.1) {
        QByteArray list = state.ValidTimes.trimmed();
        const QByteArray first = list.split(',').value(0).trimmed();
        // Hour 0, the area as requested, is put in front unless the list already starts with it.
        if (first.toInt() != 0 || first.isEmpty())
            list = "0," + list;
        for (const QByteArray& item : list.split(',')) {
            bool ok = false;
            const int h = item.trimmed().toInt(&ok);
            if (ok)
                hours.append(h);
        }
    }
    // One set of boxes for each turn. An area of 350 to 370 was moved to -10 to 10 above and is
    // drawn there, at 350 and at 710.
    for (; a.West < 720; a.West += 360, a.East += 360) {
        if (state.Speed < 0.1) {
            const TMapPoint p0 = ImagePoint(a.North, a.West);
            const TMapPoint p1 = ImagePoint(a.South, a.East);
            boxes.append({{p0.X, p0.Y, p1.X, p1.Y}, true});
            continue;
        }
        const double course = state.Course * Pi / 180;
        // Runs from the last hour back, so the box of the first hour ends each set and alone
        // carries true.
        for (qsizetype i = hours.size() - 1; i >= 0; --i) {
            // Sixty miles make a degree: speed 6 for 10 hours on course 0 moves the box 1 degree
            // north.
            const double dlat = std::cos(course) * hours.at(i) * state.Speed / 60;
            const double dlon = std::sin(course) * hours.at(i) * state.Speed / 60;
            TMapRect r;
            r.Left = WorldXToImageX(Round(LonToWorldX(a.West + dlon)));
            r.Right = WorldXToImageX(Round(LonToWorldX(a.East + dlon)));
            r.Top = WorldYToImageY(Round(LatToWorldY(a.North + dlat)));
            r.Bottom = WorldYToImageY(Round(LatToWorldY(a.South + dlat)));
            boxes.append({r, i == 0});
        }
    }
    return boxes;
}

TMapRect TWorldMapView::SpotRect(double latitude, double longitude) const
{
    const TMapPoint p = ImagePoint(latitude, longitude);
    return {p.X - 12, p.Y - 12, p.X + 13, p.Y + 13};
}

QList<TMapPoint> TWorldMapView::OwnPositionPoints(double latitude, double longitude) const
{
    QList<TMapPoint> points;
    if (latitude == NoValue || longitude == NoValue || !std::isfinite(latitude) || !std::isfinite(longitude))
        return points;
    // Starts one turn to the west, so a negative longitude reaches both turns: -70 is tried at
    // -430, -70, 290 and 650, and the points within the image width are kept.
    for (double lon = longitude - 360; lon < 720; lon += 360) {
        const TMapPoint p = ImagePoint(latitude, lon);
        if (p.X > 0 && p.X < ImageWidth)
            points.append(p);
    }
    return points;
}
