/*
 * Checks the rules and arithmetic behind showing fax pictures, from sidecar files and stored
 * rotation to zooming, skewing and loading. Small pictures with one marked column or pixel show
 * exactly where an operation moved things. The view cases set picture and control sizes directly
 * and compare the resulting numbers, while the cases that need files make their own temporary
 * folder, so no test depends on another's leftovers.
 */
#include "FaxPictureHeader.h"
#include "FaxPictureView.h"
#include "IniFile2.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

namespace {

QByteArray TempPath(const QTemporaryDir& dir, const char* name)
{
    return dir.path().toUtf8() + '/' + name;
}

// The ASSERT needs a void function and, when it fails, leaves only this helper; the calling test
// runs on.
void WriteBytes(const QByteArray& path, const QByteArray& bytes)
{
    QFile file(QString::fromUtf8(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A white picture with one black column.
QImage ColumnPicture(int width, int height, int column)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(qRgb(255, 255, 255));
    for (int y = 0; y < height; ++y)
        picture.setPixel(column, y, qRgb(0, 0, 0));
    return picture;
}

// The column of the first black pixel in each row (-1 when none).
std::vector<int> BlackColumns(const QImage& picture)
{
    // Only opaque, pure black counts, so a pixel that came out grey is reported as missing.
    std::vector<int> columns;
    for (int y = 0; y < picture.height(); ++y) {
        int found = -1;
        for (int x = 0; x < picture.width(); ++x)
            if (found < 0 && picture.pixel(x, y) == qRgb(0, 0, 0))
                found = x;
        columns.push_back(found);
    }
    return columns;
}

} // namespace

TEST(FaxPictureHeader, SidecarReadWriteAndNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(FaxSidecarName("/fax/a.tif"), "/fax/a.hdr");
    EXPECT_EQ(FaxSidecarName("/fax/a.b.jpeg"), "/fax/a.b.hdr");
    // The dot in the folder name must not be taken for the start of an extension.
    EXPECT_EQ(FaxSidecarName("/fax.d/noext"), "/fax.d/noext.hdr");

    const QByteArray sidecar = TempPath(dir, "a.hdr");
    // The odd spacing and case are deliberate: the key is found without regard to case or the
    // space before the first "=", while the value keeps its leading space and its own "=".
    WriteBytes(sidecar, "FileName=/x/a.tif\r\ncomment = Surface = analysis\r\nstatus=Running\r\nLPM=120\r\n");
    TFaxHeader header;
    ASSERT_TRUE(header.Load(sidecar));
    EXPECT_EQ(header.GetValue("Comment"), " Surface = analysis");
    EXPECT_TRUE(header.Running());
    EXPECT_EQ(header.GetValue("Skew"), "");

    header.SetValue("Comment", "Wind");
    // An empty value removes the line, so the saved file has three lines left. The others keep
    // their order, and the comment line takes the key's new spelling.
    header.SetValue("Status", "");
    EXPECT_TRUE(header.Modified());
    ASSERT_TRUE(header.Save());
    TFaxHeader again;
    ASSERT_TRUE(again.Load(sidecar));
    EXPECT_EQ(again.Lines(), QByteArrayList({"FileName=/x/a.tif", "Comment=Wind", "LPM=120"}));
    EXPECT_FALSE(again.Running());

    // A missing sidecar gives no values; saving it still writes an (empty) file.
    TFaxHeader missing;
    EXPECT_FALSE(missing.Load(TempPath(dir, "b.hdr")));
    EXPECT_TRUE(missing.GetValue("Comment").isEmpty());
    ASSERT_TRUE(missing.Save());
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/b.hdr")));
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/b.hdr")).size(), 0);
}

TEST(FaxPictureRules, KindsCaptionsAndRotationKeys)
{
    // Case does not matter, "tiff" is not in the picture group although "tif" is, and a dot in the
    // folder name gives no extension.
    const struct {
        const char* file;
        TViewerFileKind kind;
    } kinds[] = {
        {"/f/a.TIF", TViewerFileKind::Picture}, {"/f/a.jpeg", TViewerFileKind::Picture},
        {"/f/a.tiff", TViewerFileKind::Other},  {"/f/a.Txt", TViewerFileKind::Text},
        {"/f/a.grb2", TViewerFileKind::Grib},   {"/f/a.bin", TViewerFileKind::Grib},
        {"/f/a.CSV", TViewerFileKind::Track},   {"/f.tif/noext", TViewerFileKind::Other},
    };
    for (const auto& c : kinds) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ViewerFileKind(c.file), c.kind);
    }
    EXPECT_EQ(FirstOpenItem("/f/a.grb,/f/b.grb"), "/f/a.grb");
    // Commas separate the items, but a comma inside quotes belongs to the name; the quotes
    // themselves are dropped.
    EXPECT_EQ(FirstOpenItem("\"/f/a,b.grb\",/f/c.grb"), "/f/a,b.grb");

    EXPECT_EQ(PictureCaption("/f/a.tif", "Surface analysis"), "Tovimar: Surface analysis  (a.tif)");
    EXPECT_EQ(PictureCaption("/f/a.tif", ""), "Tovimar: a.tif");
    EXPECT_EQ(TextCaption("/f/a.txt", "Surface analysis"), "Surface analysis  (a.txt)");

    // Charts of one series share a key, as the two NMC names do, so a rotation stored for one
    // applies to the next. A name of eight digits keeps its last four, and one of three digits
    // stays whole.
    const struct {
        const char* file;
        const char* key;
    } keys[] = {
        {"/f/NMC-1234.tif", "NMC"}, {"/f/NMC-0999.tif", "NMC"}, {"/f/20240115.tif", "0115"},
        {"/f/123.tif", "123"},      {"/f/chart.tif", "chart"},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(PictureRotationKey(c.file), c.key);
    }
}

TEST(FaxPictureRules, RotationIsStoredPerKey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile2 wxFax(TempPath(dir, "WxFax.ini"));
    wxFax.WriteInteger("Rotate", "NMC", 90);
    TIniFile2 viewer(TempPath(dir, "Tovimar.ini"));
    // The viewer's file has no entry yet, so the shared 90 is used; a key in neither file means no
    // rotation.
    EXPECT_EQ(StoredRotation(wxFax, viewer, "NMC"), 90);
    EXPECT_EQ(StoredRotation(wxFax, viewer, "OTHER"), 0);
    // From 0: three quarter turns right and one left leave a half turn.
    for (int step : {90, 90, 90, -90})
        StoreRotationStep(wxFax, viewer, "KEY", step);
    // The default of -1 makes a missing entry fail here. The steps run 0, 90, 180, 270 and back to
    // 180.
    EXPECT_EQ(viewer.ReadInteger("Rotate", "KEY", -1), 180);
    // The viewer's value overrides the shared one.
    EXPECT_EQ(StoreRotationStep(wxFax, viewer, "NMC", -180), 270);
    EXPECT_EQ(StoredRotation(wxFax, viewer, "NMC"), 270);
    EXPECT_EQ(FoldDegrees(-90), 270);
    EXPECT_EQ(FoldDegrees(720), 0);
}

TEST(FaxPictureView, PlacementZoomAndPan)
{
    // A wide picture in a square control fits by width and touches the top.
    TFaxPictureView view;
    view.Picture = QSize(400, 200);
    view.Control = QSize(200, 200);
    view.Home();
    // Scale is picture pixels per control pixel, 400 / 200 here, so a larger number means a
    // smaller display.
    EXPECT_DOUBLE_EQ(view.Scale(), 2.0);
    EXPECT_EQ(view.PlacePicture(), QRectF(0, 0, 200, 100));
    EXPECT_FALSE(view.Moved());

    // A tall one fits by height and is centred across.
    TFaxPictureView tall;
    tall.Picture = QSize(100, 400);
    tall.Control = QSize(200, 200);
    tall.Home();
    // The scale is 400 / 200 = 2, the width 100 / 2 = 50, and (200 - 50) / 2 = 75 is left on each
    // side.
    EXPECT_EQ(tall.PlacePicture(), QRectF(75, 0, 50, 200));

    // Zoom keeps the centre at the middle across and at half the fitted height.
    view.ZoomIn();
    EXPECT_TRUE(view.Zoomed());
    const QRectF zoomed = view.PlacePicture();
    // Zoom 2 halves the scale to 1. The picture's centre (200, 100) lies at (100, 50) in the
    // control, which puts the corner at 100 - 200 = -100 and 50 - 100 = -50.
    EXPECT_EQ(zoomed, QRectF(-100, -50, 400, 200));
    EXPECT_EQ(view.ControlToPicture(QPointF(100, 50)), QPointF(200, 100));

    // A zoom rectangle of a quarter of the control's width at zoom 2 gives zoom 8.
    view.ZoomToRectangle(QRect(0, 0, 50, 20));
    EXPECT_DOUBLE_EQ(view.Zoom, 8.0);
    // A rectangle of no width keeps the zoom.
    view.ZoomToRectangle(QRect(10, 10, 0, 30));
    EXPECT_DOUBLE_EQ(view.Zoom, 8.0);
    // The centre follows the rectangle's middle in picture pixels.
    view.Home();
    view.CenterOnRectangle(QRect(20, 10, 40, 20));
    // The rectangle's middle is (40, 20) in the control; at scale 2 and with the picture at the
    // origin that is (80, 40).
    EXPECT_EQ(QPointF(view.CenterX, view.CenterY), QPointF(80, 40));

    // Pan: the centre moves back by the mouse offset in picture pixels.
    view.Home();
    view.Pan(QPointF(200, 100), QPointF(10, -5));
    // The first argument is the centre when the drag began. The offset (10, -5) is (20, -10) in
    // picture pixels, and taking it away gives (180, 110).
    EXPECT_EQ(QPointF(view.CenterX, view.CenterY), QPointF(180, 110));
    EXPECT_TRUE(view.Moved());

    // Zoom out from 1 gives 0.5, a zoomed view.
    view.Home();
    view.ZoomOut();
    EXPECT_DOUBLE_EQ(view.Zoom, 0.5);
    EXPECT_TRUE(view.Moved());

    // No control size: nothing placed.
    TFaxPictureView empty;
    empty.Picture = QSize(10, 10);
    EXPECT_TRUE(empty.PlacePicture().isEmpty());
}

TEST(FaxPictureView, RotationTurnsPixelsAndCentre)
{
    // Unequal sides and a mark in one corner tell the quarter turns apart; a square or evenly
    // coloured picture would hide a wrong direction.
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(qRgb(255, 255, 255));
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    // Pixels are indexed but the centre is a point on a continuous plane: at 90 degrees row 0 goes
    // to column 2 - 1 - 0 = 1, while the centre's 0.5 becomes 2 - 0.5 = 1.5, without the extra
    // one.
    const struct {
        int degrees;
        QSize size;
        QPoint red;
        QPointF centre;
    } cases[] = {
        {90, {2, 3}, {1, 0}, {2 - 0.5, 1}},  // centre (H - cy, cx) from (1, 0.5)
        {-90, {2, 3}, {0, 2}, {0.5, 3 - 1}}, // (cy, W - cx)
        {180, {3, 2}, {2, 1}, {3 - 1, 2 - 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        QImage turned = picture;
        TFaxPictureView view;
        view.Picture = picture.size();
        view.CenterX = 1;
        view.CenterY = 0.5;
        ASSERT_TRUE(RotatePicture(turned, c.degrees));
        // Takes the size from before the turn, which is why the untouched picture is asked and not
        // the turned one.
        view.Rotated(c.degrees, picture.size());
        EXPECT_EQ(turned.size(), c.size);
        EXPECT_EQ(view.Picture, c.size);
        EXPECT_EQ(turned.pixel(c.red), qRgb(255, 0, 0));
        EXPECT_EQ(QPointF(view.CenterX, view.CenterY), c.centre);
    }
    QImage unchanged = picture;
    // Only quarter turns are carried out; at 45 degrees the call reports false and the pixels
    // stay.
    EXPECT_FALSE(RotatePicture(unchanged, 45));
    EXPECT_EQ(unchanged, picture);
}

TEST(FaxPictureEdits, SkewShiftsRowsBySharesOfTheShift)
{
    const QImage copy = ColumnPicture(8, 4, 2);
    QImage picture;
    // A shift of 0 or of the picture's width leaves the copy as it is.
    for (double shift : {0.0, 0.4, 8.0, -8.0}) {
        SCOPED_TRACE(shift);
        // 0.4 is less than half a pixel and counts as no shift, and 8 is the full width in either
        // direction. The copy is still handed over in picture, although the result is false.
        EXPECT_FALSE(SkewPicture(copy, picture, shift));
        EXPECT_EQ(picture, copy);
    }
    // Three to the right: the top row stays, the bottom row moves nearly three.
    // (The pixels a run leaves behind keep the copy's values.)
    auto blackAt = [&](std::initializer_list<int> columns) {
        int row = 0;
        for (int column : columns)
            if (picture.pixel(column, row++) != qRgb(0, 0, 0))
                return false;
        return true;
    };
    ASSERT_TRUE(SkewPicture(copy, picture, 3));
    EXPECT_TRUE(blackAt({2, 3, 4, 5}));
    // In row 1 the first black pixel is at 3, so the column's old place at 2 has been overwritten
    // and not left as a second line.
    EXPECT_EQ(BlackColumns(picture)[1], 3);
    // Three to the left: the other way.
    ASSERT_TRUE(SkewPicture(ColumnPicture(8, 4, 5), picture, -2.6));
    EXPECT_TRUE(blackAt({5, 4, 3, 2}));

    // The drag's shift; above the control's top nothing.
    EXPECT_DOUBLE_EQ(SkewShift(30, 10, 50, 2, 100), 80);
    EXPECT_DOUBLE_EQ(SkewShift(30, 10, 0, 2, 100), 0);
}

TEST(FaxPictureEdits, HorizontalScrollShiftsTheStream)
{
    QImage picture(4, 2, QImage::Format_ARGB32);
    // Each pixel's red value is its place in the row-by-row stream, so the lists below show
    // directly where each one came from.
    for (int i = 0; i < 8; ++i)
        picture.setPixel(i % 4, i / 4, qRgb(i, 0, 0));
    auto reds = [](const QImage& p) {
        std::vector<int> values;
        for (int i = 0; i < 8; ++i)
            values.push_back(qRed(p.pixel(i % 4, i / 4)));
        return values;
    };
    QImage right = picture;
    ASSERT_TRUE(ScrollPictureStream(right, 1));
    EXPECT_EQ(reds(right), (std::vector<int>{0, 0, 1, 2, 3, 4, 5, 6})); // the row end enters the next row
    QImage left = picture;
    ASSERT_TRUE(ScrollPictureStream(left, -2));
    // The last two places have nothing to take in and keep their 6 and 7.
    EXPECT_EQ(reds(left), (std::vector<int>{2, 3, 4, 5, 6, 7, 6, 7}));
    QImage wide = picture;
    // A shift as large as the picture's width is refused and the pixels stay.
    EXPECT_FALSE(ScrollPictureStream(wide, 4));
    EXPECT_EQ(wide, picture);
}

TEST(FaxPictureEdits, OverlayReadoutFitAndReload)
{
    const QImage overlay = ZoomOverlayImage(QSize(40, 30), QRect(QPoint(5, 2), QPoint(25, 20)));
    EXPECT_EQ(overlay.pixel(0, 0), qRgba(255, 255, 255, 0xC0));
    EXPECT_EQ(qAlpha(overlay.pixel(10, 10)), 0);                 // cleared inside
    EXPECT_EQ(overlay.pixel(5, 2), qRgba(0, 0, 0, 255));         // dashes: 8 black
    EXPECT_EQ(overlay.pixel(13, 2), qRgba(255, 255, 255, 255));  // then 8 white
    EXPECT_EQ(overlay.pixel(5, 10), qRgba(255, 255, 255, 255));
    // The dashes start again at the top of this side: row 8 is 6 below the top, row 17 is 15
    // below. Counted on round the corner, row 8 would be step 26, in a white dash.
    EXPECT_EQ(overlay.pixel(25, 8), qRgba(0, 0, 0, 255));
    EXPECT_EQ(overlay.pixel(25, 17), qRgba(255, 255, 255, 255));

    // Coordinates are rounded, 12.4 to 12 and 7.6 to 8, and padded to four digits. Full white
    // reads 256 and not 255, while black stays 000.
    EXPECT_EQ(PixelReadout(QPointF(12.4, 7.6), QPointF(3, 1200), qRgb(255, 255, 255)),
              "X:0012(0003)  Y:0008(1200)  Z:256");
    EXPECT_EQ(PixelReadout(QPointF(0, 0), QPointF(0, 0), qRgb(0, 0, 0)), "X:0000(0000)  Y:0000(0000)  Z:000");

    EXPECT_EQ(FitClientToPicture(QSize(1800, 1200), QSize(900, 1000)), QSize(900, 600));
    // The tighter side decides: 1000 / 3000 is less than 900 / 1000, so the width becomes 333. The
    // next case shows that a small picture is not enlarged.
    EXPECT_EQ(FitClientToPicture(QSize(1000, 3000), QSize(900, 1000)), QSize(333, 1000));
    EXPECT_EQ(FitClientToPicture(QSize(100, 50), QSize(900, 1000)), QSize(100, 50));
    // Moved and not shrunk: the right edge at 1300 is 100 too far and the bottom at 1100 also 100.
    EXPECT_EQ(KeepInsideWorkArea(QRect(900, 700, 400, 400), QRect(0, 0, 1200, 1000)), QRect(800, 600, 400, 400));

    EXPECT_TRUE(RunningPictureChanged(true, true, 10, 11));
    EXPECT_FALSE(RunningPictureChanged(true, false, 10, 11));
    EXPECT_FALSE(RunningPictureChanged(true, true, 10, 10));
    EXPECT_FALSE(RunningPictureChanged(true, true, 10, 0)); // the file has gone
}

TEST(FaxPictureRules, LoadsPicturesByContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = ColumnPicture(16, 8, 3);
    const QByteArray tif = TempPath(dir, "fax.tif");
    QImageWriter writer(QString::fromUtf8(tif), "tiff");
    // Stored with one bit a pixel, so the check for ARGB32 below shows that loading converts the
    // format.
    ASSERT_TRUE(writer.write(picture.convertToFormat(QImage::Format_Mono))) << writer.errorString().toStdString();
    const QImage loaded = LoadPictureFile(tif);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.format(), QImage::Format_ARGB32);
    EXPECT_EQ(BlackColumns(loaded), std::vector<int>(8, 3));

    // A PNG named .jpg still loads; garbage gives a null picture.
    const QByteArray misnamed = TempPath(dir, "chart.jpg");
    // The format is named explicitly, otherwise Qt would choose JPEG from the suffix.
    ASSERT_TRUE(picture.save(QString::fromUtf8(misnamed), "PNG"));
    EXPECT_EQ(LoadPictureFile(misnamed).size(), QSize(16, 8));
    const QByteArray garbage = TempPath(dir, "bad.tif");
    WriteBytes(garbage, "II*\0garbage");
    EXPECT_TRUE(LoadPictureFile(garbage).isNull());
    EXPECT_TRUE(LoadPictureFile(TempPath(dir, "missing.tif")).isNull());
}

TEST(FaxPictureRules, UnreadablePicturesTellWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(ColumnPicture(64, 64, 3).save(&buffer, "PNG"));
    }
    // The same header claiming 60000 by 60000 pixels (its check sum made anew).
    QByteArray huge = png;
    // PNG stores its numbers with the high byte first. Writing into huge detaches it from png,
    // which stays whole for the last check.
    const auto put32 = [&huge](int at, quint32 value) {
        for (int k = 0; k < 4; ++k)
            huge[at + k] = char(value >> (24 - 8 * k));
    };
    // Width and height follow the 8-byte signature and the header chunk's length and type, hence
    // 16 and 20. At four bytes a pixel the claimed picture would need 14.4 billion bytes.
    put32(16, 60000);
    put32(20, 60000);
    quint32 crc = 0xFFFFFFFFu;
    // The check sum covers the chunk's type and its 13 data bytes, 12 to 28, and is stored at 29.
    // Without a matching one the reader could refuse the file for that and never reach the size.
    for (int k = 12; k < 29; ++k) {
        crc ^= quint8(huge[k]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(29, ~crc);
    // Four ways to fail: no bytes, no known format, a file that ends early and a size too large.
    // The cut at 40 bytes lies just behind the header chunk, which ends at 33, so the size can be
    // read but the pixels cannot.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty.png", QByteArray()},
        {"note.png", "this is not a picture\n"},
        {"cut.png", png.left(40)},
        {"huge.png", huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = TempPath(dir, c.name);
        WriteBytes(path, c.bytes);
        QByteArray error;
        EXPECT_TRUE(LoadPictureFile(path, &error).isNull());
        // The file's name and the reader's reason.
        const QByteArray lead = QByteArray("Picture ") + c.name + " cannot be shown: ";
        EXPECT_TRUE(error.startsWith(lead)) << error.constData();
        // The lead alone is not enough; some reason must follow it.
        EXPECT_GT(error.size(), lead.size()) << error.constData();
    }
    QByteArray error;
    const QByteArray good = TempPath(dir, "good.png");
    WriteBytes(good, png);
    EXPECT_EQ(LoadPictureFile(good, &error).size(), QSize(64, 64));
    EXPECT_TRUE(error.isEmpty());
}
