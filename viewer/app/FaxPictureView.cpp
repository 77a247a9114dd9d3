/*
 * Turns a file name into a way of opening it, a caption and a stored turn, then does the geometry
 * and pixel work for showing one picture. TFaxPictureView holds sizes, zoom and centre as plain
 * values; the caller sets the sizes, and Scale and PlacePicture derive the placement from them on
 * each call, so no cached result can go stale. Zooming and panning change only zoom and centre,
 * whereas RotatePicture, ScrollPictureStream and SkewPicture change the pixels. After
 * RotatePicture the caller passes the old size to Rotated, so that the view follows the turned
 * picture.
 */
#include "FaxPictureView.h"

#include "Codepage.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "TextUtils.h"
#include "ViewerStart.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace {

QByteArray DottedExtension(const QByteArray& file)
{
    const QByteArray extension = ExtractFileExtNoDot(ExtractNamePart(file));
    return extension.isEmpty() ? QByteArray() : '.' + AsciiLowerText(extension);
}

QByteArray Caption(const QByteArray& file, const QByteArray& comment)
{
    const QByteArray name = ExtractNamePart(file);
    return comment.isEmpty() ? name : comment + "  (" + name + ')';
}

// 32-bit pixels as one row-major stream (32-bit scan lines carry no padding).
bool AsStream(QImage& picture)
{
    if (picture.isNull())
        return false;
    if (picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    return picture.bytesPerLine() == qsizetype(picture.width()) * 4;
}

} // namespace

TViewerFileKind ViewerFileKind(const QByteArray& file)
{
    const QByteArray extension = DottedExtension(file);
    if (extension.isEmpty())
        return TViewerFileKind::Other;
    if (IsInList(extension, PictureExtensions, ','))
        return TViewerFileKind::Picture;
    if (extension == ".txt")
        return TViewerFileKind::Text;
    if (IsInList(extension, GribExtensions, ','))
        return TViewerFileKind::Grib;
    if (extension == ".csv")
        return TViewerFileKind::Track;
    return TViewerFileKind::Other;
}

QByteArray FirstOpenItem(const QByteArray& text)
{
    // A name that holds a comma itself is taken whole.
    if (!text.isEmpty() && StoredFileExists(text))
        return text;
    QByteArray rest = text;
    return NextQuotedToken(rest, ",");
}

bool OpensTogether(const QByteArray& file)
{
    return IsInList(DottedExtension(file), ".grb,.grb2,.grib2,.csv", ',');
}

QByteArray JoinOpenItems(const QByteArrayList& files)
{
    QByteArrayList items;
    for (QByteArray name : files) {
        if (name.contains(' ') || name.contains(',') || name.contains('"')) {
            // Inner quotes are doubled before the outer pair is added, otherwise that pair would
            // be doubled too.
            name.replace('"', QByteArrayLiteral("\"\""));
            name = '"' + name + '"';
        }
        items += name;
    }
    return items.join(',');
}

QByteArray PictureCaption(const QByteArray& file, const QByteArray& comment)
{
    return QByteArray(ViewerApplicationTitle) + ": " + Caption(file, comment);
}

QByteArray TextCaption(const QByteArray& file, const QByteArray& comment)
{
    return Caption(file, comment);
}

// "20481530" gives "1530" and "north-0600" gives "north". A name such as "-late" gives an empty
// key, for which no turn is read or stored.
QByteArray PictureRotationKey(const QByteArray& file)
{
    const QByteArray base = ExtractFileBaseName(file);
    if (IsIntegerText(base))
        return RightChars(base, 4);
    const qsizetype dash = base.indexOf('-');
    return dash >= 0 ? base.left(dash) : base;
}

int FoldDegrees(int degrees)
{
    const int folded = degrees % 360;
    // The % operator keeps the sign: -90 stays -90 and becomes 270, while 450 gives 90.
    return folded < 0 ? folded + 360 : folded;
}

int StoredRotation(const TIniFile2& wxFax, const TIniFile2& viewerIni, const QByteArray& key)
{
    if (key.isEmpty())
        return 0;
    return viewerIni.ReadInteger(RotateSection, key, wxFax.ReadInteger(RotateSection, key, 0));
}

int StoreRotationStep(const TIniFile2& wxFax, TIniFile2& viewerIni, const QByteArray& key, int step)
{
    if (key.isEmpty())
        return 0;
    // The sum starts from whichever file supplied the turn, and the written total then overrides
    // WxFax.ini, so its turn is not counted twice. A stored 270 plus 180 is 450, written as 90.
    const int total = FoldDegrees(StoredRotation(wxFax, viewerIni, key) + step);
    viewerIni.WriteInteger(RotateSection, key, total);
    return total;
}

QImage LoadPictureFile(const QByteArray& file, QByteArray* error)
{
    QImageReader reader(AnsiToUnicode(file));
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = "Picture " + ExtractNamePart(file) + " cannot be shown: " + UnicodeToAnsi(reader.errorString());
        return QImage();
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// --- TFaxPictureView --------------------------------------------------------------------------

void TFaxPictureView::Home()
{
    Zoom = 1;
    CenterX = Picture.width() / 2.0;
    CenterY = Picture.height() / 2.0;
}

bool TFaxPictureView::Zoomed() const
{
    return std::fabs(Zoom - 1) > 0.01;
}

bool TFaxPictureView::Moved() const
{
    return Zoomed() || std::fabs(CenterX - Picture.width() / 2.0) > 1 ||
           std::fabs(CenterY - Picture.height() / 2.0) > 1;
}

double TFaxPictureView::Scale() const
{
    if (Control.width() <= 0 || Control.height() <= 0 || Picture.width() <= 0 || Picture.height() <= 0 || Zoom <= 0)
        return 0;
    const double cw = Control.width(), ch = Control.height();
    const double pw = Picture.width(), ph = Picture.height();
    // The larger ratio wins, so that both sides fit: a 1000x500 picture in a 500x500 control needs
    // 2 across and 1 down, giving 2. Zoom 2 halves that to 1.
    const double f = ch / cw <= ph / pw ? ph / ch : pw / cw;
    return f / Zoom;
}

QRectF TFaxPictureView::PlacePicture() const
{
    const double b = Scale();
    if (b <= 0)
        return QRectF();
    const double left = Control.width() / 2.0 - CenterX / b;
    // Zoom * b is the fitted scale, so the centre's height in the control does not depend on the
    // zoom. With the 1000x500 picture in a 500x500 control, zoom 2 and centre (500, 250), left is
    // -250 and top is 125 - 250 = -125.
    const double top = (Picture.height() / (2 * Zoom) - CenterY) / b;
    return QRectF(left, top, Picture.width() / b, Picture.height() / b);
}

// The result is not clamped: a point beside the picture gives coordinates outside it, so check the
// range before reading a pixel. (0, 0) also stands for "no scale".
QPointF TFaxPictureView::ControlToPicture(const QPointF& control) const
{
    const double b = Scale();
    if (b <= 0)
        return QPointF();
    const QRectF placed = PlacePicture();
    return QPointF((control.x() - placed.left()) * b, (control.y() - placed.top()) * b);
}

void TFaxPictureView::ZoomIn()
{
    Zoom *= 2;
}

void TFaxPictureView::ZoomOut()
{
    Zoom /= 2;
}

void TFaxPictureView::CenterOnRectangle(const QRect& rectangle)
{
    // This is the scale at the current zoom, so for one drag this method must run before
    // ZoomToRectangle changes it.
    const double b = Scale();
    const QRect r = rectangle.normalized();
    CenterX = (r.left() + r.width() / 2.0) * b;
    CenterY = (r.top() + r.height() / 2.0) * b;
}

void TFaxPictureView::ZoomToRectangle(const QRect& rectangle)
{
    const QRect r = rectangle.normalized();
    if (r.width() <= 1 || r.height() <= 1 || Control.width() <= 0 || Control.height() <= 0)
        return;
    // The smaller factor is taken so that the whole rectangle stays visible: 200x100 in an 800x600
    // control allows 4 across and 6 down, so zoom 2 becomes 8.
    const double cw = Control.width(), ch = Control.height();
    const double rw = r.width(), rh = r.height();
    // The rectangle is in control pixels of the current zoom: the new zoom is relative to it.
    Zoom *= ch / cw >= rh / rw ? cw / rw : ch / rh;
}

// The offset counts from the start of the drag, so repeated mouse moves do not add up. At scale 2,
// 10 control pixels to the right move the centre 20 picture pixels left.
void TFaxPictureView::Pan(const QPointF& startCenter, const QPointF& offset)
{
    const double b = Scale();
    CenterX = startCenter.x() - offset.x() * b;
    CenterY = startCenter.y() - offset.y() * b;
}

void TFaxPictureView::Rotated(int degrees, const QSize& before)
{
    const double w = before.width(), h = before.height();
    // The quarter turns still need the old CenterX after overwriting it. In a 400x300 picture the
    // centre (100, 50) goes to (250, 100) at 90 degrees, (300, 250) at 180 and (50, 300) at 270.
    const double cx = CenterX, cy = CenterY;
    switch (FoldDegrees(degrees)) {
    case 90:
        CenterX = h - cy;
        CenterY = cx;
        Picture = before.transposed();
        break;
    case 180:
        CenterX = w - cx;
        CenterY = h - cy;
        Picture = before;
        break;
    case 270:
        CenterX = cy;
        CenterY = w - cx;
        Picture = before.transposed();
        break;
    default:
        break;
    }
}

// --- Window fit ---------------------------------------------------------------------------------

QSize FitClientToPicture(const QSize& picture, const QSize& available)
{
    if (picture.width() <= 0 || picture.height() <= 0 || available.width() <= 0 || available.height() <= 0)
        return QSize();
    const double w = picture.width(), h = picture.height();
    // The tighter side sets the size: 2000x1000 in 800x600 compares 0.5 with 0.75 and gives
    // 800x400. The minimum keeps a small picture from being enlarged.
    if (h / w > double(available.height()) / available.width()) {
        const int height = std::min(picture.height(), available.height());
        return QSize(int(RoundHalfEven(height * w / h)), height);
    }
    const int width = std::min(picture.width(), available.width());
    return QSize(width, int(RoundHalfEven(width * h / w)));
}

QRect KeepInsideWorkArea(const QRect& frame, const QRect& workArea)
{
    QRect result = frame;
    if (result.left() + result.width() > workArea.left() + workArea.width())
        result.moveLeft(workArea.left() + workArea.width() - result.width());
    if (result.top() + result.height() > workArea.top() + workArea.height())
        result.moveTop(workArea.top() + workArea.height() - result.height());
    return result;
}

// --- Overlay and pixel edits --------------------------------------------------------------------

QImage ZoomOverlayImage(const QSize& size, const QRect& rectangle)
{
    QImage overlay(size, QImage::Format_ARGB32);
    if (overlay.isNull())
        return overlay;
    overlay.fill(qRgba(255, 255, 255, 0xC0));
    // Clipping keeps the raw scan line writes below within the image when the drag leaves it.
    const QRect r = rectangle.normalized() & overlay.rect();
    if (r.isEmpty())
        return overlay;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(overlay.scanLine(y));
        std::fill(line + r.left(), line + r.right() + 1, qRgba(0, 0, 0, 0));
    }
    auto dash = [](int step) { return (step / 8) % 2 == 0 ? qRgba(0, 0, 0, 255) : qRgba(255, 255, 255, 255); };
    for (int x = r.left(); x <= r.right(); ++x) {
        overlay.setPixel(x, r.top(), dash(x - r.left()));
        overlay.setPixel(x, r.bottom(), dash(x - r.left()));
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        overlay.setPixel(r.left(), y, dash(y - r.top()));
        overlay.setPixel(r.right(), y, dash(y - r.top()));
    }
    return overlay;
}

bool RotatePicture(QImage& picture, int degrees)
{
    const int folded = FoldDegrees(degrees);
    if (picture.isNull() || (folded != 90 && folded != 180 && folded != 270))
        return false;
    const QImage::Format format = picture.format();
    // transformed() may return another pixel format, so the old one is restored afterwards.
    picture = picture.transformed(QTransform().rotate(folded));
    if (picture.format() != format)
        picture = picture.convertToFormat(format);
    return true;
}

bool ScrollPictureStream(QImage& picture, int shift)
{
    const int d = std::abs(shift);
    if (shift == 0 || d >= picture.width() || !AsStream(picture))
        return false;
    auto* pixels = reinterpret_cast<QRgb*>(picture.bits());
    const qsizetype n = qsizetype(picture.width()) * picture.height();
    // Source and target overlap, which memmove allows and memcpy does not. At width 4 and shift 1
    // the last pixel of a row becomes the first of the next.
    if (shift > 0)
        std::memmove(pixels + d, pixels, size_t(n - d) * sizeof(QRgb));
    else
        std::memmove(pixels, pixels + d, size_t(n - d) * sizeof(QRgb));
    return true;
}

double SkewShift(double x, double startX, double y, double scale, int controlHeight)
{
    if (y <= 0)
        return 0;
    // The factor controlHeight / y extends the drag to the bottom edge: 30 control pixels at y 300
    // of 600 with scale 2 give 30 * 2 * 2 = 120.
    return (x - startX) * scale * (controlHeight / y);
}

bool SkewPicture(const QImage& copy, QImage& picture, double shift)
{
    // Rebuilding from the copy before any check keeps successive drag steps from adding up, and a
    // false return still leaves the unshifted picture.
    picture = copy.convertToFormat(QImage::Format_ARGB32);
    if (!std::isfinite(shift) || copy.isNull())
        return false;
    const qint64 s = RoundHalfEven(shift);
    const qint64 width = picture.width();
    if (s == 0 || std::llabs(s) >= width || !AsStream(picture))
        return false;
    // Runs are read from a separate image, so that pixels written by one run are not picked up by
    // the next.
    QImage source = picture.copy();
    const auto* from = reinterpret_cast<const QRgb*>(source.constBits());
    auto* to = reinterpret_cast<QRgb*>(picture.bits());
    const qint64 n = width * picture.height();
    // The stream is cut into |s| + 1 nearly equal runs, and run k moves by k - 1 pixels. For 4x3
    // pixels and s = 2 the runs 0-3, 4-7 and 8-11 land at 0, 5 and 10; the last is cut to 2
    // pixels, and the gaps at 4 and 9 keep their old values.
    const qint64 runs = std::llabs(s) + 1;
    const qint64 step = s > 0 ? 1 : -1;
    qint64 start = 0;
    for (qint64 k = 1; k <= runs; ++k) {
        const qint64 end = k == runs ? n : std::min<qint64>(n, RoundHalfEven(double(k) * double(n) / double(runs)));
        qint64 target = start + (k - 1) * step;
        qint64 count = end - start;
        qint64 skip = 0;
        if (target < 0) {
            skip = -target;
            target = 0;
        }
        count = std::min(count - skip, n - target);
        if (count > 0)
            std::memcpy(to + target, from + start + skip, size_t(count) * sizeof(QRgb));
        start = std::max(start, end);
    }
    return true;
}

QByteArray PixelReadout(const QPointF& picturePosition, const QPointF& controlPosition, QRgb pixel)
{
    const int high = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    // The mean of the strongest and weakest channel as 0 to 1: pure red gives 0.5 and reads 128,
    // white reads 256.
    const double lightness = (high + low) / 510.0;
    auto place = [](double value) { return IntToZeroPadded(int(RoundHalfEven(value)), 4); };
    return "X:" + place(picturePosition.x()) + '(' + place(controlPosition.x()) + ")  Y:" +
           place(picturePosition.y()) + '(' + place(controlPosition.y()) + ")  Z:" +
           IntToZeroPadded(int(RoundHalfEven(lightness * 256)), 3);
}

qint64 PictureFileStamp(const QByteArray& file)
{
    struct stat st;
    if (file.isEmpty() || ::stat(QFile::encodeName(AnsiToUnicode(file)).constData(), &st) != 0)
        return 0;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The caller must remember the new stamp after opening, or the next check reports a change again.
// An older time counts as a change too.
bool RunningPictureChanged(bool pictureShown, bool running, qint64 remembered, qint64 current)
{
    // A file that has gone (time 0) is not opened again and again.
    return pictureShown && running && current != 0 && current != remembered;
}
