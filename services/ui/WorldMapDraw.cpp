/*
 * Paints the world map and its overlays onto QImages in memory. The loader lays two copies of the
 * map file side by side, so a source rectangle can run across the seam without being split. The
 * map picture is built in layers from that bitmap, while the selection goes into a separate
 * picture that is black where nothing is to change. XorOverlay joins the two, and the same call
 * repeated restores the pixels. The pixel loops treat scan lines as 32-bit words, so they need
 * 32-bit images.
 */
#include "WorldMapDraw.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "Folders.h"
#include "GribRequest.h"
#include "NumberText.h"
#include "Position.h"

#include <QFile>
#include <QPainter>
#include <QPolygon>

#include <cmath>

namespace {

// Right and Bottom of a map rectangle are exclusive, while QRect takes inclusive corners: 0 to 10
// becomes the pixels 0 to 9. Corners given in reverse are put in order.
QRect ToQRect(const TMapRect& r)
{
    return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)).normalized();
}

// Outside the model areas each channel is combined with the value (OR or AND).
void ApplyAreaMask(QImage& image, const QList<TMapRect>& areas, quint32 value, bool orOp)
{
    // Without areas the picture stays as it is, instead of counting as wholly outside.
    if (areas.isEmpty() || image.isNull())
        return;
    // The areas are painted into a mask first, so overlapping areas join and each pixel needs one
    // test however many areas there are.
    QImage mask(image.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter p(&mask);
        for (const TMapRect& r : areas)
            p.fillRect(ToQRect(r), Qt::white);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        const uchar* inside = mask.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (inside[x])
                continue;
            // The AND value gets 0xFF in its top byte so that this byte of the pixel is kept.
            line[x] = orOp ? (line[x] | value) : ((line[x] & (value | 0xFF000000u)));
        }
    }
}

}  // namespace

// The order is the order of search, since LoadWorldBitmap stops at the first usable file.
QByteArrayList WorldBitmapCandidates()
{
    return {CommonRootPath + RequestWorldMapFileName, UserRootPath + RequestWorldMapFileName,
            ProgramRootPath + RequestWorldMapFileName};
}

QImage LoadWorldBitmap(const QByteArrayList& fileNames)
{
    for (const QByteArray& name : fileNames) {
        const QString path = AnsiToUnicode(name);
        if (name.isEmpty() || !QFile::exists(path))
            continue;
        QImage file(path);
        // A larger file is accepted and its top left part used; with a smaller one the row copies
        // below would read past the picture.
        if (file.isNull() || file.width() < WorldMapFileWidth || file.height() < WorldBitmapHeight) {
            WriteDebugLog(1, "Unusable world map: " + name);
            continue;
        }
        // One byte for each pixel is what the memcpy calls count on, as they use the width in
        // pixels as a number of bytes.
        file = file.convertToFormat(QImage::Format_Indexed8);
        QImage world(WorldBitmapWidth, WorldBitmapHeight, QImage::Format_Indexed8);
        // Ends the search, because the next file would need a bitmap of the same size.
        if (world.isNull()) {
            WriteDebugLog(1, "Exception setting WorldBitmap dimensions");
            return {};
        }
        // The bytes copied below are colour indexes and mean the same colours only with the file's
        // own table.
        world.setColorTable(file.colorTable());
        for (int y = 0; y < WorldBitmapHeight; ++y) {
            const uchar* src = file.constScanLine(y);
            uchar* dst = world.scanLine(y);
            memcpy(dst, src, WorldMapFileWidth);
            memcpy(dst + WorldMapFileWidth, src, WorldMapFileWidth);
        }
        return world;
    }
    return {};
}

QImage RenderMapImage(const QImage& world, const TWorldMapView& view, const QList<TMapRect>& modelAreas,
                      double ownLatitude, double ownLongitude, int ownHalfSize)
{
    const int w = view.ImageWidth;
    const int h = view.ImageHeight;
    const TMapRect& s = view.SourceRect;
    // A view without pixels or with an empty source gives a null image, which the caller has to
    // expect.
    if (w <= 0 || h <= 0 || s.Right <= s.Left || s.Bottom <= s.Top)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (!world.isNull()) {
        // The + 1 takes in the column at Right and the row at Bottom: 0 to 99 copies 100 columns.
        const QImage part = world.copy(s.Left, s.Top, s.Right - s.Left + 1, s.Bottom - s.Top + 1)
                                .convertToFormat(QImage::Format_RGB32);
        QPainter p(&image);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRect(0, 0, w, h), part);
    }
    // The painter above ended with its block; an image takes only one active painter at a time.
    QPainter p(&image);
    // Grid.
    double north = 0;
    double south = 0;
    double west = 0;
    double east = 0;
    view.VisibleArea(north, south, west, east);
    const TMapGrid grid = TWorldMapView::MapGrid(north, south, west, east);
    const int xWest = view.WorldXToImageX(TWorldMapView::LonToWorldX(grid.West));
    const int xEast = view.WorldXToImageX(TWorldMapView::LonToWorldX(grid.East));
    const int yNorth = view.WorldYToImageY(TWorldMapView::LatToWorldY(north));
    const int ySouth = view.WorldYToImageY(TWorldMapView::LatToWorldY(south));
    p.setPen(QPen(Qt::gray, 1, Qt::SolidLine));
    for (const double lat : grid.Latitudes) {
        const int y = view.WorldYToImageY(TWorldMapView::LatToWorldY(lat));
        p.drawLine(xWest, y, xEast, y);
    }
    for (const double lon : grid.Longitudes) {
        const int x = view.WorldXToImageX(TWorldMapView::LonToWorldX(lon));
        p.drawLine(x, yNorth, x, ySouth);
    }
    p.setPen(Qt::black);
    p.setBackground(Qt::white);
    // Gives each label a white background, so that grid lines do not run through the digits.
    p.setBackgroundMode(Qt::OpaqueMode);
    const QFontMetrics metrics = p.fontMetrics();
    for (const double lat : grid.Latitudes) {
        const int y = view.WorldYToImageY(TWorldMapView::LatToWorldY(lat));
        // drawText wants the baseline. With height 16, ascent 12 and y 100 it lies at 104, and the
        // text fills 92 to 108, centred on the line.
        p.drawText(xWest, y - metrics.height() / 2 + metrics.ascent(),
                   AnsiToUnicode(FormatLatitudeDM(-2, false, DegreeSign, lat)));
    }
    // One typical width serves for centring every longitude label.
    const int halfLabel = metrics.horizontalAdvance(QStringLiteral("000W")) / 2;
    for (const double lon : grid.LabelLongitudes) {
        const int x = view.WorldXToImageX(TWorldMapView::LonToWorldX(lon));
        p.drawText(x - halfLabel, ySouth - metrics.descent(),
                   AnsiToUnicode(FormatLongitudeDM(-2, false, DegreeSign, lon)));
    }
    p.setBackgroundMode(Qt::TransparentMode);
    // The painter has to be closed before the scan lines are changed directly. Grid and labels are
    // dimmed with the map, while the outlines and the own position drawn later keep their full
    // colours.
    p.end();
    // Model areas.
    ApplyAreaMask(image, modelAreas, 0x282828u, true);
    // After both passes a channel of 0x00 has become 0x28 and one of 0xFF has become 0xF8, so the
    // contrast shrinks from both ends.
    ApplyAreaMask(image, modelAreas, 0xF8F8F8u, false);
    p.begin(&image);
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    for (const TMapRect& r : modelAreas)
        p.drawRect(ToQRect(r));
    // Own position.
    const QList<TMapPoint> own = view.OwnPositionPoints(ownLatitude, ownLongitude);
    if (!own.isEmpty()) {
        // At 120 dots per inch the default is 7.5, which rounds to the even 8.
        const int g = ownHalfSize > 0 ? ownHalfSize : int(RoundHalfEven(image.logicalDpiX() * 6.0 / 96));
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::red);
        for (const TMapPoint& pt : own) {
            QPolygon diamond;
            diamond << QPoint(pt.X, pt.Y + g) << QPoint(pt.X + g, pt.Y) << QPoint(pt.X, pt.Y - g)
                    << QPoint(pt.X - g, pt.Y);
            p.drawPolygon(diamond);
        }
    }
    return image;
}

QImage RenderSelectionOverlay(const TWorldMapView& view, const TGribRequestState& state,
                              const QList<TMapRect>& modelAreas, TMapRect* bounds)
{
    TMapRect grown;
    // At least one pixel each way, so the painter has a picture to work on even for an empty view.
    QImage overlay(std::max(1, view.ImageWidth), std::max(1, view.ImageHeight), QImage::Format_RGB32);
    overlay.fill(Qt::black);
    const QColor yellow(255, 255, 0);
    {
        QPainter p(&overlay);
        for (const TSelectionBox& box : view.SelectionBoxes(state)) {
            const QRect r = ToQRect(box.Rect);
            p.setPen(yellow);
            // An unfilled box is painted black inside and so erases what earlier boxes left there;
            // the order of the boxes matters.
            p.setBrush(box.Filled ? QBrush(yellow) : QBrush(Qt::black));
            p.drawRect(r);
            // An outline one pixel wide reaches one pixel past right(), and the bound is
            // exclusive: a box from 10 to 20 has right() 19, its outline at 20 and the bound 21.
            const TMapRect g{r.left(), r.top(), r.right() + 2, r.bottom() + 2};
            if (grown == TMapRect{}) {
                grown = g;
            } else {
                grown.Left = std::max(0, std::min(grown.Left, g.Left));
                grown.Top = std::max(0, std::min(grown.Top, g.Top));
                grown.Right = std::min(view.ImageWidth, std::max(grown.Right, g.Right));
                grown.Bottom = std::min(view.ImageHeight, std::max(grown.Bottom, g.Bottom));
            }
        }
    }
    // AND leaves black at black, so the map is still unchanged there; yellow 0xFFFF00 drops to
    // 0x202000.
    ApplyAreaMask(overlay, modelAreas, 0x202020u, false);
    // The first box was taken over unclipped, so the result is clipped once more.
    grown.Left = std::clamp(grown.Left, 0, view.ImageWidth);
    grown.Right = std::clamp(grown.Right, 0, view.ImageWidth);
    grown.Top = std::clamp(grown.Top, 0, view.ImageHeight);
    grown.Bottom = std::clamp(grown.Bottom, 0, view.ImageHeight);
    if (bounds)
        *bounds = grown;
    return overlay;
}

// A difference in size or format makes this do nothing, without a log entry. Yellow 0xFFFF00 on
// white 0xFFFFFF gives 0x0000FF, and the second pass gives white again.
void XorOverlay(QImage& image, const QImage& overlay, const TMapRect& rect)
{
    if (image.size() != overlay.size() || image.format() != QImage::Format_RGB32
        || overlay.format() != QImage::Format_RGB32)
        return;
    const int x0 = std::clamp(rect.Left, 0, image.width());
    const int x1 = std::clamp(rect.Right, 0, image.width());
    const int y0 = std::clamp(rect.Top, 0, image.height());
    const int y1 = std::clamp(rect.Bottom, 0, image.height());
    for (int y = y0; y < y1; ++y) {
        auto* dst = reinterpret_cast<quint32*>(image.scanLine(y));
        const auto* src = reinterpret_cast<const quint32*>(overlay.constScanLine(y));
        for (int x = x0; x < x1; ++x)
            dst[x] ^= src[x] & 0x00FFFFFFu;
    }
}

void XorSpot(QImage& image, const TMapRect& rect)
{
    if (image.isNull())
        return;
    QImage marker(20, 20, QImage::Format_RGB32);
    marker.fill(Qt::black);
    {
        QPainter p(&marker);
        p.setPen(QPen(QColor(0, 255, 255), 2));
        p.drawEllipse(QRect(3, 3, 14, 14));
        p.drawLine(10, 0, 10, 19);
        p.drawLine(0, 10, 19, 10);
    }
    // As large as the image, since XorOverlay refuses overlays of another size.
    QImage overlay(image.size(), QImage::Format_RGB32);
    overlay.fill(Qt::black);
    {
        QPainter p(&overlay);
        p.drawImage(ToQRect(rect), marker);
    }
    XorOverlay(image, overlay, rect);
}
