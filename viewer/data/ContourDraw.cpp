/*
 * Traces the contour lines of a GRIB record and draws them on a map layer with their level labels
 * and, for pressure fields, H and L marks. DrawContours is the entry, reached through the map
 * drawing hook: it takes the traced lines from the cache, projects them to pixels, cuts them into
 * visible runs and paints those in bands of rows. Labels follow once all bands are done, because
 * they clear the line beneath them, and the marks come last. The cache hangs on the TGribLayers
 * object, so lines and their Mercator ordinates outlive a single draw and only the projection to
 * pixels is redone.
 */
#include "ContourDraw.h"

#include "GribRecord.h"
#include "LayerStyles.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "NumberText.h"
#include "Position.h"
#include "RenderPasses.h"
#include "TextUtils.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace {

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;
// Text background of a label before rotation; it clears the layer under the label.
constexpr quint32 kLabelBackground = 0x000000FFu;

// Text needs a GUI application object. With a plain QCoreApplication, or none at all, the cast
// gives null, and labels and marks are left out while the lines are still drawn.
bool HaveFonts()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool IsPressureName(const QByteArray& name)
{
    return name == "PRMSL/102.0" || name == "MSLET/102.0";
}

// Text that is not an integer counts as colour 0 rather than failing the draw.
quint32 OpaqueColour(const QByteArray& text)
{
    int value = 0;
    if (!TryStrToInt(TrimBlanks(text), value))
        value = 0;
    return WindowsColourToArgb(quint32(value), 255);
}

// The run must hold at least one point. A half width of 0 means a one-pixel line without
// smoothing; otherwise the stroke's outline is filled and also traced with a one-pixel pen, which
// adds half a pixel on each side. A half width of 1 thus paints 2 + 1 = 3 pixels, which is why
// ContourHalfWidth takes 1 off the width before halving.
void DrawRun(QPainter& painter, const std::vector<QPointF>& run, double halfWidth, quint32 colour)
{
    const QColor c = QColor::fromRgba(colour);
    if (halfWidth == 0) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(c, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(run.data(), int(run.size()));
        return;
    }
    QPainterPath line(run.front());
    for (size_t k = 1; k < run.size(); ++k)
        line.lineTo(run[k]);
    QPainterPathStroker stroker;
    stroker.setWidth(2 * halfWidth);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(c, 1));
    painter.setBrush(c);
    painter.drawPath(stroker.createStroke(line));
}

// Pixel row of a contour point from its Mercator ordinate. A pole has none: it lies far beyond the
// top or bottom edge, so that a line reaching it runs off the map rather than to the no-value row.
double ContourPointRow(const TMapLayer& layer, float top, float ordinate, double latitude)
{
    constexpr double kBeyondPole = 100000;
    // The test on top keeps this to layers whose own top edge has an ordinate; otherwise the
    // layer's conversion decides the row. The latitude's sign tells which pole it is.
    if (ordinate == NoValueSingle && top != NoValueSingle)
        return latitude > 0 ? -kBeyondPole : layer.BitmapHeight() + kBeyondPole;
    return layer.OrdinateToPixelY(top, ordinate);
}

// Brings an angle into -180 to 180. Directions of 179 and -179 differ by 358, which folds to -2,
// so a nearly straight line is not scored as a sharp bend.
double FoldAngle(double degrees)
{
    while (degrees > 180)
        degrees -= 360;
    while (degrees < -180)
        degrees += 360;
    return degrees;
}

// The text on a bitmap of its width + 1 by its height; pixels the text does not touch hold the
// background marker, the others the colour with the coverage as alpha (not premultiplied).
QImage RenderLabelText(const QByteArray& text, quint32 colour, const QFont& font, const QFontMetrics& metrics)
{
    const QString s = QString::fromLatin1(text);
    QImage drawn(metrics.horizontalAdvance(s) + 1, metrics.height(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // rows are read below.
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(colour));
        painter.drawText(0, metrics.ascent(), s);
    }
    QImage result(drawn.size(), QImage::Format_ARGB32);
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(result.scanLine(y));
        // Pixels with any coverage keep an alpha of at least 1, and the marker has alpha 0 with
        // blue 255, so a text pixel can never be mistaken for background.
        for (int x = 0; x < drawn.width(); ++x)
            to[x] = qAlpha(from[x]) == 0 ? kLabelBackground : qUnpremultiply(from[x]);
    }
    return result;
}

// Linear sample of the label bitmap at a pixel-centre position: the background marker where only
// background contributes, else the text blended over transparency (not premultiplied).
quint32 SampleLabel(const QImage& text, double sx, double sy)
{
    // Floor, not truncation, matters at the label's edge: -0.5 must give column -1 with a fraction
    // of 0.5. The clamp below then repeats the edge pixel.
    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    const double fx = sx - x0, fy = sy - y0;
    double a = 0, r = 0, g = 0, b = 0, textWeight = 0;
    for (int k = 0; k < 4; ++k) {
        const int x = std::clamp(x0 + (k & 1), 0, text.width() - 1);
        const int y = std::clamp(y0 + (k >> 1), 0, text.height() - 1);
        const double w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
        const QRgb p = reinterpret_cast<const QRgb*>(text.constScanLine(y))[x];
        // Background is left out of the sums altogether, so its blue marker value never tints the
        // edge of the text.
        if (p == kLabelBackground || w <= 0)
            continue;
        // Colours are weighted by their alpha as well as by distance and divided by the alpha sum
        // at the end. Half opaque red and half background gives a = 0.5 and r = 127.5, so the
        // result is full red 255 at alpha 128, not a darkened red.
        const double pa = qAlpha(p) / 255.0 * w;
        a += pa, r += qRed(p) * pa, g += qGreen(p) * pa, b += qBlue(p) * pa;
        textWeight += w;
    }
    if (textWeight == 0)
        return kLabelBackground;
    if (a <= 0)
        return 0x00000000u;
    const auto channel = [](double v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
    return qRgba(channel(r / a), channel(g / a), channel(b / a), channel(a * 255));
}

// Rotates the label about its centre by the angle (counter-clockwise, in degrees) into a square
// of side the text width centred on (x, y): the text replaces the layer's pixels and its
// background clears them; the rest of the square leaves them.
void PutLabel(QImage& target, const QImage& text, int side, double angle, double x, double y)
{
    if (side <= 0)
        return;
    const double radians = angle / kRadToDeg, c = std::cos(radians), s = std::sin(radians);
    const double cx = text.width() / 2.0, cy = text.height() / 2.0, half = side / 2.0;
    const int left = RoundToPixel(x - half), top = RoundToPixel(y - half);
    for (int py = 0; py < side; ++py) {
        const int ty = top + py;
        if (ty < 0 || ty >= target.height())
            continue;
        auto* line = reinterpret_cast<QRgb*>(target.scanLine(ty));
        for (int px = 0; px < side; ++px) {
            const int tx = left + px;
            if (tx < 0 || tx >= target.width())
                continue;
            // Works backwards from each target pixel to the place in the text it shows, so the
            // rotated label has no holes. At 90 degrees a pixel 10 rows above the centre (v = -10)
            // reads 10 columns right of the text's centre, so the text runs upwards.
            const double u = px + 0.5 - half, v = py + 0.5 - half;
            const double sx = c * u - s * v + cx, sy = s * u + c * v + cy;
            if (sx < 0 || sy < 0 || sx > text.width() || sy > text.height())
                continue;
            // sx and sy count from the bitmap's corner while SampleLabel counts from pixel
            // centres, hence the half pixel taken off.
            const quint32 sample = SampleLabel(text, sx - 0.5, sy - 0.5);
            // The marker is only a signal between these functions; on the layer it becomes fully
            // transparent, which cuts the gap in the contour line behind the label.
            line[tx] = sample == kLabelBackground ? 0x00000000u : sample;
        }
    }
}

// A contour line's Mercator ordinates and extent.
void MeasureContourLine(TRecordContours& entry, size_t n)
{
    // The ordinates are appended, so the entry's list must be empty on arrival; TracedOf sees to
    // that by assigning fresh lists.
    const TNoodle& points = entry.Contours[n].Points;
    std::vector<float>& ordinates = entry.Ordinates[n];
    TContourExtent& extent = entry.Extents[n];
    ordinates.reserve(points.size());
    extent.West = extent.East = points.empty() ? 0 : points.front().Longitude;
    extent.Low = std::numeric_limits<float>::max();
    extent.High = std::numeric_limits<float>::lowest();
    for (const TLatLonPoint& p : points) {
        const float ordinate = MercatorOrdinate(float(p.Latitude));
        ordinates.push_back(ordinate);
        extent.West = std::min(extent.West, p.Longitude);
        extent.East = std::max(extent.East, p.Longitude);
        // One point without an ordinate marks the whole line, since Low and High then include the
        // no-value number and cannot be compared with the view. DrawContours projects such a line
        // point by point.
        extent.Missing = extent.Missing || ordinate == NoValueSingle;
        extent.Low = std::min(extent.Low, ordinate);
        extent.High = std::max(extent.High, ordinate);
    }
}

}  // namespace

const TContours& TContourCache::ContoursOf(const TGribRecord& record, double spacing)
{
    return TracedOf(record, spacing).Contours;
}

// Entries are keyed by the record's address, and each holds one spacing at a time: asking for
// another spacing overwrites the lines that earlier references point to. A record without any
// contours is computed again at each call, because an empty list also means not yet traced.
const TRecordContours& TContourCache::TracedOf(const TGribRecord& record, double spacing)
{
    TRecordContours& entry = records_[&record];
    if (entry.Contours.empty() || entry.ContourSpacing != spacing) {
        entry.ContourSpacing = spacing;
        entry.Contours = ComputeContours(record, spacing);
        // Both lists get their full size before the bands start, so each band writes only to the
        // elements of its own lines and nothing is reallocated under another.
        entry.Ordinates.assign(entry.Contours.size(), {});
        entry.Extents.assign(entry.Contours.size(), {});
        ForEachRowBand(int(entry.Contours.size()), 64, [&entry](int first, int last) {
            for (int line = first; line <= last; ++line)
                MeasureContourLine(entry, size_t(line));
        });
        ++traces_;
    }
    return entry;
}

const THighLowList& TContourCache::HighsLowsOf(const TGribRecord& record)
{
    TRecordContours& entry = records_[&record];
    // A flag is used rather than a test for an empty list, since a field may have no highs or
    // lows. The result does not depend on the spacing and survives a new trace.
    if (!entry.HighsLowsFound) {
        entry.HighsLows = FindHighsLows(record);
        entry.HighsLowsFound = true;
    }
    return entry.HighsLows;
}

// When the answer is false, level is left as the caller set it.
bool ContourEmphasis(const QByteArray& name, double& level)
{
    if (name == "HGT/100.500") {
        level = 5640;
        return true;
    }
    if (IsPressureName(name)) {
        level = 1020;
        return true;
    }
    return false;
}

// Emphasis doubles the painted width: width 3 gives a half width of 1, or 2.5 when emphasised,
// which DrawRun paints 3 and 6 pixels wide. The level matches within a quarter of the spacing, so
// at spacing 4 anything between 1019 and 1021 counts as 1020. Results below 0.2, including the
// negative one for width 0, become 0, the thin line.
double ContourHalfWidth(double width, double level, double spacing, bool emphasised, double emphasisLevel)
{
    double half = (width - 1) / 2;
    if (emphasised && std::fabs(level - emphasisLevel) < spacing / 4)
        half = (width * 2 - 1) / 2;
    return half < 0.2 ? 0 : half;
}

QByteArray ContourLabelText(double level)
{
    return TrimBlanks(FloatToFixedWidth(5, 0, level));
}

// Cuts a line into runs that include the point just outside the view at either end. With points
// out, in, in, out, out and previousVisible false, the first four form one run and the fifth
// closes it. previousVisible is carried from one line to the next, so a line's first point is kept
// even outside the view if the line before ended inside.
void SplitVisibleRuns(const std::vector<QPointF>& points, double width, double height, bool& previousVisible,
                      std::vector<std::vector<QPointF>>& runs)
{
    std::vector<QPointF> run;
    for (size_t k = 0; k < points.size(); ++k) {
        const QPointF& p = points[k];
        const bool visible = p.x() >= 0 && p.x() <= width && p.y() >= 0 && p.y() <= height;
        // Coming back into the view: the run starts at the point outside, so the line reaches
        // the edge.
        if (visible && !previousVisible && k > 0 && run.empty())
            run.push_back(points[k - 1]);
        if (visible || previousVisible) {
            run.push_back(p);
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            // A vector that was moved from has no promised content, so it is emptied explicitly
            // before the next run starts.
            run.clear();
        }
        previousVisible = visible;
    }
    if (!run.empty())
        runs.push_back(std::move(run));
}

// Looks for the straightest and flattest stretch. The outputs are meaningful only when the answer
// is true.
bool ContourLabelPlace(const std::vector<QPointF>& points, int& index, double& angle)
{
    const int n = int(points.size());
    if (n <= 20)
        return false;
    double best = std::numeric_limits<double>::infinity();
    // The bounds keep k - 3 and k + 3 inside the list: for the shortest line accepted, 21 points,
    // k runs from 3 to 16 and the furthest point read is 19.
    for (int k = 3; k <= n - 5; ++k) {
        const QPointF& p = points[size_t(k)];
        const QPointF& before = points[size_t(k - 3)];
        const QPointF& after = points[size_t(k + 3)];
        const double a1 = AngleFromXY(p.y() - before.y(), before.x() - p.x()) * kRadToDeg;
        const double a2 = AngleFromXY(after.y() - p.y(), p.x() - after.x()) * kRadToDeg;
        // Bend in degrees plus up to 100 for steepness: a straight vertical stretch scores 100,
        // while a level one that bends by 30 degrees scores 30 and wins. The first of equal scores
        // is kept.
        const double score = std::fabs(FoldAngle(a1 - a2)) + std::fabs(std::sin(a1 / kRadToDeg)) * 100;
        if (score < best) {
            best = score;
            index = k;
            angle = (a1 + a2) / 2;
        }
    }
    return best < std::numeric_limits<double>::infinity();
}

// The ordinates are optional. A line whose list is absent or differs in length from its points has
// its ordinates computed again here, so the two can never be read out of step.
void DrawContourLabels(TMapLayer& layer, const TContours& contours, quint32 colour,
                       const std::vector<std::vector<float>>* ordinates)
{
    if (!HaveFonts() || layer.Bitmap.isNull())
        return;
    QFont font;
    font.setPointSize(8);
    font.setBold(false);
    const QFontMetrics metrics(font, &layer.Bitmap);
    const float top = layer.TopOrdinate();
    // Where each line's label goes, found for many lines at once; the labels are then put in line
    // order, a later one over an earlier one.
    struct TLabelPlace {
        bool Found = false;
        double Angle = 0;
        QPointF At;
    };
    // One place for each line, sized beforehand, lets the bands write without sharing an element;
    // lines that get no label keep Found false.
    std::vector<TLabelPlace> places(contours.size());
    ForEachRowBand(int(contours.size()), 16, [&](int first, int last) {
        std::vector<QPointF> points;
        for (int n = first; n <= last; ++n) {
            const TContourLine& line = contours[size_t(n)];
            if (line.Points.size() <= 20)
                continue;
            points.clear();
            const bool known =
                ordinates && size_t(n) < ordinates->size() && (*ordinates)[size_t(n)].size() == line.Points.size();
            for (size_t k = 0; k < line.Points.size(); ++k) {
                const TLatLonPoint& p = line.Points[k];
                const float ordinate = known ? (*ordinates)[size_t(n)][k] : MercatorOrdinate(float(p.Latitude));
                points.emplace_back(layer.LonToPixelX(float(p.Longitude)), ContourPointRow(layer, top, ordinate, p.Latitude));
            }
            int index = 0;
            TLabelPlace& place = places[size_t(n)];
            place.Found = ContourLabelPlace(points, index, place.Angle);
            if (place.Found)
                place.At = points[size_t(index)];
        }
    });
    for (size_t n = 0; n < contours.size(); ++n) {
        const TLabelPlace& place = places[n];
        if (!place.Found)
            continue;
        const QImage text = RenderLabelText(ContourLabelText(contours[n].Level), colour, font, metrics);
        double angle = place.Angle;
        // Keeps the text from standing on its head: 170 becomes -10, and -170 becomes -350, the
        // same turn as 10.
        if (std::fabs(angle) > 90)
            angle -= 180;
        PutLabel(layer.Bitmap, text, text.width() - 1, angle, place.At.x(), place.At.y());
    }
}

void DrawHighsLows(TMapLayer& layer, const THighLowList& list, quint32 colour)
{
    if (!HaveFonts() || layer.Bitmap.isNull() || list.empty())
        return;
    QFont letterFont, valueFont;
    letterFont.setBold(true);
    letterFont.setPointSize(18);
    letterFont.setStyleStrategy(QFont::NoAntialias);
    valueFont.setBold(true);
    valueFont.setPointSize(10);
    valueFont.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics letterMetrics(letterFont, &layer.Bitmap), valueMetrics(valueFont, &layer.Bitmap);
    QPainter painter(&layer.Bitmap);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor::fromRgba(colour));
    const double letterHeight = letterMetrics.height();
    for (const THighLow& e : list) {
        // A pole lies beyond any Mercator map: its mark would land on the no-value row.
        if (MercatorOrdinate(float(e.Latitude)) == NoValueSingle)
            continue;
        const double x = layer.LonToPixelX(float(e.Longitude));
        const double y = layer.LatToPixelY(float(e.Latitude));
        // Every mark is centred with the value font's height, whatever was drawn before it.
        const double top = y - valueMetrics.height() / 2.0;
        const QString letter = e.High ? QStringLiteral("H") : QStringLiteral("L");
        // An entry with neither flag is skipped; one with both is drawn as H.
        if (!e.High && !e.Low)
            continue;
        painter.setFont(letterFont);
        // drawText wants the baseline, so the ascent is added to the wanted top row. With a letter
        // height of 30, a value height of 16 and y = 100, top is 92, the letter starts at row 83
        // and the value at row 107. The letter is centred on x, while the value begins there.
        painter.drawText(RoundToPixel(x - letterMetrics.horizontalAdvance(letter) / 2.0),
                         RoundToPixel(top - 0.3 * letterHeight) + letterMetrics.ascent(), letter);
        painter.setFont(valueFont);
        painter.drawText(RoundToPixel(x), RoundToPixel(top + 0.5 * letterHeight) + valueMetrics.ascent(),
                         QString::fromLatin1(ContourLabelText(e.Value)));
    }
}

// A request that cannot be read falls back to spacing 1 and width 0, the thin line. The layer's
// MasterAlpha is set even when the record is not found and nothing is drawn.
void DrawContours(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request)
{
    try {
        const quint32 colour = OpaqueColour(request.Colour);
        const double spacing = StrToFloatDefault(TrimBlanks(request.Spacing), false, 1);
        const double width = StrToFloatDefault(TrimBlanks(request.Size), false, 0);
        double emphasisLevel = 0;
        const bool emphasised = ContourEmphasis(request.Name, emphasisLevel);
        layer.MasterAlpha = request.Alpha;
        const TGribRecord* record = layers.FindViewRecord(request.Name);
        if (!record || layer.Bitmap.isNull())
            return;
        if (!layers.ContourCache)
            layers.ContourCache = std::make_shared<TContourCache>();
        TContourCache& cache = *layers.ContourCache;
        const TRecordContours& traced = cache.TracedOf(*record, spacing);
        const TContours& contours = traced.Contours;
        static const THighLowList none;
        // The traced reference stays valid across this call, because TracedOf has already created
        // the entry for this record and the lookup adds no other.
        const THighLowList& highsLows = IsPressureName(request.Name) ? cache.HighsLowsOf(*record) : none;

        // The runs to draw, in drawing order.
        struct TContourRun {
            std::vector<QPointF> Points;
            double HalfWidth = 0;
            double Top = 0, Bottom = 0;  // rows the run's points span
        };
        std::vector<TContourRun> drawn;
        // Takes runs of at least one point. The row span is measured before the points are moved
        // away, and later tells each band whether the run concerns it.
        const auto keep = [&drawn](std::vector<QPointF>&& points, double halfWidth) {
            TContourRun run;
            run.HalfWidth = halfWidth;
            run.Top = run.Bottom = points.front().y();
            for (const QPointF& p : points) {
                run.Top = std::min(run.Top, p.y());
                run.Bottom = std::max(run.Bottom, p.y());
            }
            run.Points = std::move(points);
            drawn.push_back(std::move(run));
        };
        {
            // Shared by all lines and all three shifts, so the drawing order of the loops affects
            // which first points are kept. Changing that order, or resetting the value for each
            // line, changes the runs.
            bool previousVisible = true;
            std::vector<QPointF> points;
            std::vector<std::vector<QPointF>> runs;
            const double bitmapWidth = layer.BitmapWidth(), bitmapHeight = layer.BitmapHeight();
            const float top = layer.TopOrdinate();
            const bool extentsKnown = top != NoValueSingle && layer.PixelsPerDegree > 0;
            const auto pixelX = [&](double longitude, double shift) {
                return (longitude + shift - layer.West) * layer.PixelsPerDegree;
            };
            // The line is tried in three positions one world apart. On a map whose West is 170, a
            // point at longitude -175 shows only with the shift of 360, at 185, which is 15
            // degrees from the left edge.
            for (double shift : {-360.0, 0.0, 360.0}) {
                for (size_t n = 0; n < contours.size(); ++n) {
                    const TContourLine& line = contours[n];
                    if (line.Points.empty())
                        continue;
                    const double halfWidth = ContourHalfWidth(width, line.Level, spacing, emphasised, emphasisLevel);
                    const std::vector<float>& ordinates = traced.Ordinates[n];
                    const TContourExtent& extent = traced.Extents[n];
                    // A line wholly outside the view draws at most its first point, after a visible
                    // one (as SplitVisibleRuns cuts it); its points need no projection.
                    if (extentsKnown && !extent.Missing &&
                        (pixelX(extent.East, shift) < 0 || pixelX(extent.West, shift) > bitmapWidth ||
                         layer.OrdinateToPixelY(top, extent.Low) < 0 ||
                         layer.OrdinateToPixelY(top, extent.High) > bitmapHeight)) {
                        if (previousVisible)
                            keep({{pixelX(line.Points.front().Longitude, shift), layer.OrdinateToPixelY(top, ordinates.front())}},
                                 halfWidth);
                        // Leaves the same state behind as the full cut would after a line with no
                        // visible point, so the next line is treated alike on either path.
                        previousVisible = false;
                        continue;
                    }
                    points.clear();
                    for (size_t k = 0; k < line.Points.size(); ++k)
                        points.emplace_back(pixelX(line.Points[k].Longitude, shift),
                                            ContourPointRow(layer, top, ordinates[k], line.Points[k].Latitude));
                    runs.clear();
                    SplitVisibleRuns(points, bitmapWidth, bitmapHeight, previousVisible, runs);
                    for (auto& run : runs)
                        keep(std::move(run), halfWidth);
                }
            }
        }
        // Bands of rows are drawn at once, each on a copy of its rows with a margin above and below
        // that no thin line step spans, so the lines a band clips at the copy's edges cannot reach
        // its own rows; the fills of wide lines do not depend on clipping. Each band draws, in
        // order, every run that comes near it and gives back its own rows.
        double step = 0;
        // Only thin runs count towards the margin. With a largest step of 12.4 rows the margin is
        // 13 + 3 = 16; on a bitmap 600 rows high 4 * 16 fits and the work is split, whereas a step
        // of 200 gives 203, and 812 exceeds 600, so a single band does it all.
        for (const TContourRun& run : drawn)
            if (run.HalfWidth == 0)
                for (size_t k = 1; k < run.Points.size(); ++k)
                    step = std::max(step, std::fabs(run.Points[k].y() - run.Points[k - 1].y()));
        const int height = layer.BitmapHeight();
        const int margin = int(std::ceil(std::min(step, double(height)))) + 3;
        // Every band starts from this copy and not from the layer, whose rows other bands may
        // already be overwriting.
        const QImage before = layer.Bitmap.copy();
        const TBitmapBands bands(layer.Bitmap);
        const bool split = margin * 4 <= height;  // else one band, on the calling thread
        ForEachRowBand(split ? height : 1, 64, [&](int first, int last) {
            // The unsplit case asks for one row only to get a single call; the band is widened
            // here to the whole bitmap.
            if (!split)
                last = height - 1;
            const int top = std::max(first - margin, 0), bottom = std::min(last + margin, height - 1);
            QImage copy = before.copy(0, top, before.width(), bottom - top + 1);
            {
                QPainter painter(&copy);
                // The runs stay in layer coordinates; the shift makes layer row top the first row
                // of the copy.
                painter.translate(0, -top);
                for (const TContourRun& run : drawn) {
                    // Mitred corners and the outline pen paint beyond the points themselves, so
                    // the span is widened: by 6 rows for a half width of 1. Too small a reach
                    // would cut wide lines off at band borders.
                    const double reach = 4 * run.HalfWidth + 2;
                    if (run.Bottom + reach < top || run.Top - reach > bottom + 1)
                        continue;
                    DrawRun(painter, run.Points, run.HalfWidth, colour);
                }
            }
            QImage own = bands.Band(first, last);
            // The rows are copied as raw bytes, four to a pixel, so both images must have the same
            // format. Otherwise the band is left as it was.
            if (own.isNull() || copy.format() != own.format())
                return;
            for (int y = first; y <= last; ++y)
                std::memcpy(own.scanLine(y - first), copy.constScanLine(y - top), size_t(own.width()) * 4);
        });
        DrawContourLabels(layer, contours, colour, &traced.Ordinates);
        DrawHighsLows(layer, highsLows, colour);
    } catch (const std::exception&) {
        // A failed pass leaves what it drew.
    }
}

void InstallContourDrawing()
{
    // Takes effect for draws made after this call; until then the hook does not lead here.
    MapDrawHooks().DrawContours = DrawContours;
}
