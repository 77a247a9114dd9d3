/*
 * Runs the whole main window on temporary folders and checks what a user would see: maps,
 * pictures, texts and tracks, their saving and printing, the keys, tools and menus. MapWindowTest
 * points the environment at its own folders, and Start builds the form, hands it a file and shows
 * it. That first file appears only while events are processed, so a test waits with WaitFor until
 * ShownFile matches; a later OpenFile has taken effect on return. Messages from the form are
 * collected in messages_. File dialogs are answered by a timer queued before the call that opens
 * them.
 */
#include "FaxPictureControl.h"
#include "FileIO.h"
#include "Folders.h"
#include "GribViewTestData.h"
#include "IniFile2.h"
#include "PrintSave.h"
#include "SingleInstance.h"
#include "Track.h"
#include "ViewerMainForm.h"
#include "ViewerStart.h"
#include "../../data/tests/ShapefileTestFile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QStatusBar>
#include <QTemporaryDir>

namespace {

// Runs the event loop until the condition holds or ms milliseconds have passed. The condition is
// tested before the clock, so one that already holds succeeds without processing an event, and one
// that turns true in the last round still counts. A plain sleep would not do, as it would keep the
// form's events from running.
template <typename Condition>
bool WaitFor(Condition condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MapWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program_.isValid() && data_.isValid() && runtime_.isValid());
        // Kept for TearDown to put back: the environment belongs to the whole test process, so a
        // changed value would reach the tests that run later.
        oldRoot_ = qgetenv(DataRootEnvironmentVariable);
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv(DataRootEnvironmentVariable, data_.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        // Called once the runtime folder is the temporary one, and in TearDown before the old
        // value returns, so both calls run under this test's folders.
        ReleaseInstance();
        // The trailing slash matters, as tests build paths by plain joining, folder_ + name.
        folder_ = data_.path().toUtf8() + "/Files/";
        ASSERT_TRUE(CreateFolderPath(folder_));
    }
    void TearDown() override
    {
        ReleaseInstance();
        qputenv(DataRootEnvironmentVariable, oldRoot_);
        qputenv("XDG_RUNTIME_DIR", oldRuntime_);
    }
    // Hands the form its file as a command-line argument and shows it; callers still have to wait
    // for the file. The message hook captures the fixture, which outlives the form held in the
    // test body, and it is set before show() so that messages raised while the file loads are
    // caught too.
    std::unique_ptr<tovimar::TMainForm> Start(const QByteArray& file)
    {
        auto form = std::make_unique<tovimar::TMainForm>(program_.path().toUtf8() + '/', "Tovimar");
        form->FormCreate({"-m1", file}, program_.path().toUtf8() + "/Tovimar");
        form->resize(500, 400);
        form->ShowMessage = [this](const QByteArray& text, int) { messages_ << text; };
        form->show();
        return form;
    }
    // A white 40 by 20 picture in the files folder.
    QByteArray WriteBlankChart(const char* name = "chart.png")
    {
        QImage fax(40, 20, QImage::Format_RGB32);
        fax.fill(qRgb(255, 255, 255));
        const QByteArray chart = folder_ + name;
        EXPECT_TRUE(fax.save(QString::fromUtf8(chart)));
        return chart;
    }
    QByteArray WriteForecast()
    {
        TGrib grib;
        const TMapTestGrid grid{20, 0, -10, 10, 3, 3};
        // There is no item at 36 hours, so a day on from 12 finds nothing, while a day back from
        // 48 finds 24. U of 5 with V of 0 is a wind blowing towards the east.
        for (double hours : {0.0, 12.0, 24.0, 48.0}) {
            grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, grid, 101300, 45000, hours), false);
            grib.AddRecord(MakeMapRecord("U GRD", 105, 10, grid, 5, 45000, hours), false);
            grib.AddRecord(MakeMapRecord("V GRD", 105, 10, grid, 0, 45000, hours), false);
        }
        const QByteArray file = folder_ + "gfs.grb";
        EXPECT_TRUE(SaveGribToFile(grib, file, false));
        return file;
    }

    // The folders are removed with the fixture, after the test body has destroyed its form.
    QTemporaryDir program_, data_, runtime_;
    QByteArray oldRoot_, oldRuntime_, folder_;
    QByteArrayList messages_;
};

} // namespace

TEST_F(MapWindowTest, ShowsAGribFileAsAMapAndStepsItsTimes)
{
    ScopedTestClock clock(45001, "UTC");
    const QByteArray file = WriteForecast();
    // Built by hand instead of through Start, because the boat's position has to be set between
    // FormCreate and show(), before the first map is drawn.
    auto form = std::make_unique<tovimar::TMainForm>(program_.path().toUtf8() + '/', "Tovimar");
    form->FormCreate({"-m1", file}, program_.path().toUtf8() + "/Tovimar");
    form->resize(500, 400);
    form->ShowMessage = [this](const QByteArray& text, int) { messages_ << text; };
    // The own boat, moving east at 10 knots from 10 N 5 E.
    TViewerPosition& boat = form->Start().Position;
    boat.Latitude = 10, boat.Longitude = 5, boat.Course = 90, boat.Speed = 10, boat.Time = 45000;
    form->show();
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == file; }));
    EXPECT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Map);
    ASSERT_EQ(form->VTBox->count(), 4);
    EXPECT_EQ(form->VTBox->currentText(), QStringLiteral("0"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Grib valid: 2023-03-15 00:00z (gfs.grb)"));
    EXPECT_EQ(form->StatusPanels[0]->text(), QStringLiteral("Valid: 2023-03-15 00:00 (utc)"));
    EXPECT_TRUE(form->statusBar()->isVisible());
    EXPECT_FALSE(form->Save1->isEnabled());
    EXPECT_TRUE(messages_.isEmpty());
    ASSERT_NE(form->GribView().Layers, nullptr);
    // An index of -1 would mean that the boat's layer exists but is not part of the displayed
    // stack.
    EXPECT_NE(form->GribView().Image.IndexOf(FindMapLayer(BoatLayerName)), -1);
    EXPECT_FALSE(form->Picture().isNull()); // the composed map is on the screen

    form->Next1Click();
    EXPECT_EQ(form->VTBox->currentText(), QStringLiteral("12"));
    EXPECT_DOUBLE_EQ(form->GribView().Layers->ViewValidTime, 45000.5);
    EXPECT_FALSE(form->GribView().LastRenderFull); // a time step keeps the base map
    EXPECT_FALSE(form->AdvanceOneDay1->isEnabled()); // no item at 36 hours
    form->Last1Click();
    EXPECT_EQ(form->VTBox->currentText(), QStringLiteral("48"));
    // 48 - 24 = 24 has an item, so a day back is possible, while Next is not because this is the
    // last item.
    EXPECT_TRUE(form->BackOneDay1->isEnabled());
    EXPECT_FALSE(form->Next1->isEnabled());
    form->BackOneDay1Click();
    EXPECT_EQ(form->VTBox->currentText(), QStringLiteral("24"));
    // No item 24 hours before 0: the box loses its selection and the reference time shows.
    form->First1Click();
    // Ctrl+PageUp is the key for one day back. It is sent while hour 0 is selected, where the step
    // finds no item and the index becomes -1.
    QKeyEvent back(QEvent::KeyPress, Qt::Key_PageUp, Qt::ControlModifier);
    QCoreApplication::sendEvent(form.get(), &back);
    EXPECT_EQ(form->VTBox->currentIndex(), -1);
    EXPECT_EQ(form->StatusPanels[0]->text(), QStringLiteral("Valid: 2023-03-15 00:00 (utc)"));

    // Readouts at a point of the grid.
    double x = 0, y = 0;
    const TMapLayer* map = form->GribView().Layers->MapLayer;
    // 10 N 10 E is a node of the grid and the fields are uniform, so the readout does not depend
    // on how values between nodes are worked out.
    x = map->LonToPixelX(10), y = map->LatToPixelY(10);
    form->ShowMapReadouts(QPointF(x, y));
    EXPECT_TRUE(form->StatusPanels[1]->text().startsWith(QStringLiteral("Cursor: 10\u00B0")));
    // 5 m/s x 1.944 = 9.7 knots, and a wind blowing towards the east comes from 270 degrees.
    // 101300 Pa reads as 1013.0. The hint rounds the speed to 10 knots.
    EXPECT_TRUE(form->StatusPanels[2]->text().startsWith(QStringLiteral("Wind:  9.7@270  Press: 1013.0")));
    EXPECT_TRUE(form->MapHint().startsWith("Wind: 10kts @ 270"));

    // Zoom in and Esc back home.
    const float scale = form->GribView().Layers->GridLayer->PixelsPerDegree;
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"));
    QCoreApplication::sendEvent(form.get(), &plus);
    EXPECT_NEAR(form->GribView().Layers->GridLayer->PixelsPerDegree, 2 * scale, 0.01);
    // Zooming in also presses the pan tool. Esc then undoes both, restoring the scale and
    // releasing the tool, and the window stays open.
    EXPECT_TRUE(form->PanButton->isChecked());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &escape);
    EXPECT_NEAR(form->GribView().Layers->GridLayer->PixelsPerDegree, scale, 0.01);
    EXPECT_FALSE(form->PanButton->isChecked());
    EXPECT_TRUE(form->isVisible());

    // Save As in map mode: a text dump or GRIB by the name; the folder is kept.
    form->SaveAsTo(folder_ + "out/forecast.txt", 1); // no such folder: the box says so
    // The whole list is compared, so one failed save must give exactly one message.
    EXPECT_EQ(messages_, QByteArrayList({FileWriteFailedText}));
    // Both names are saved with the same pattern number, so it is the extension that chooses
    // between the text dump and GRIB.
    form->SaveAsTo(folder_ + "forecast.txt", 1);
    EXPECT_FALSE(ReadFileToString(folder_ + "forecast.txt").startsWith("GRIB"));
    form->SaveAsTo(folder_ + "forecast.grb", 1);
    EXPECT_TRUE(ReadFileToString(folder_ + "forecast.grb").startsWith("GRIB"));
    // Map mode has its own entry for the folder, apart from the Last SaveAs Folder that pictures
    // use.
    EXPECT_EQ(TIniFile2(data_.path().toUtf8() + "/Tovimar.ini").ReadString("Files", "Last Grib SaveAs Folder", ""),
              folder_);

    // The map prints to a PDF file.
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromUtf8(folder_ + "map.pdf"));
    messages_.clear();
    EXPECT_TRUE(form->PrintTo(printer));
    // A floor on the size, because the mere existence of the file would not show that a page was
    // drawn into it.
    EXPECT_GT(QFile(QString::fromUtf8(folder_ + "map.pdf")).size(), 1000);
    EXPECT_TRUE(messages_.isEmpty());
    // A printer that cannot be opened (no printer installed, or a file that cannot be made) is
    // a failed print, not a silent one.
    for (const QByteArray& target : {QByteArray(), folder_ + "none/map.pdf"}) {
        QPrinter nowhere;
        nowhere.setOutputFormat(QPrinter::PdfFormat);
        nowhere.setOutputFileName(QString::fromUtf8(target));
        messages_.clear();
        EXPECT_FALSE(form->PrintTo(nowhere)) << target.constData();
        // One message, made of the fixed text and the file's name without its folder.
        EXPECT_EQ(messages_, QByteArrayList({QByteArray(PrintFailedText) + ExtractNamePart(file)}));
    }

    // A picture ends map mode and frees the stack.
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(qRgb(0, 0, 0));
    ASSERT_TRUE(picture.save(QString::fromUtf8(folder_ + "chart.png")));
    // Opening the picture drops the layers, so the map pointer taken from them earlier must not be
    // used from here on.
    form->OpenFile(folder_ + "chart.png");
    EXPECT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Picture);
    EXPECT_EQ(form->GribView().Layers, nullptr);
    form->close();
}

TEST_F(MapWindowTest, ShapefileCoastlinesDrawLandUnderALabelledGrid)
{
    // A square island from 2 to 8 degrees north and east, as every land set of the data root.
    TTestShapefile land(5);
    // The ring is closed by repeating its first corner at the end.
    land.AddShape({{{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}}});
    // The same island goes into each set, so the expected pixels do not depend on which of them
    // the map draws.
    for (const char* name : {"ne_10m_land.shp", "ne_10m_minor_islands.shp", "ne_50m_land.shp", "ne_110m_land.shp"})
        ASSERT_TRUE(land.Write(data_.path().toUtf8() + '/' + name));
    const QByteArray file = WriteForecast();  // wind and pressure over 0..20 N, 0..20 E
    auto form = Start(file);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == file; }));
    // Borrowed from the form's view, so it is good only as long as no other file replaces the
    // stack.
    const TGribLayers* layers = form->GribView().Layers.get();
    ASSERT_NE(layers, nullptr);
    EXPECT_TRUE(layers->ShapefileCoastlines);
    const TMapLayer& map = *layers->MapLayer;
    // Reads a layer's pixel at a geographic position through that layer's own scale. The position
    // has to lie within the bitmap.
    const auto at = [](const TMapLayer& layer, double latitude, double longitude) {
        return layer.Bitmap.pixel(RoundToPixel(layer.LonToPixelX(float(longitude))),
                                  RoundToPixel(layer.LatToPixelY(float(latitude))));
    };
    // The middle, and points one degree and half a degree inside two opposite corners, so a
    // shifted or shrunken island would be noticed.
    for (const auto& [latitude, longitude] : {std::pair{5.0, 5.0}, {3.0, 7.0}, {7.5, 2.5}})
        EXPECT_EQ(at(map, latitude, longitude), DefaultLandColor) << latitude << " N " << longitude << " E";
    // Off the island the map layer stays fully transparent. The last point is 5 S 5 W, written as
    // 355 because the area starts at 350 and not at -10.
    for (const auto& [latitude, longitude] : {std::pair{15.0, 15.0}, {1.0, 5.0}, {5.0, 9.0}, {-5.0, 355.0}})
        EXPECT_EQ(qAlpha(at(map, latitude, longitude)), 0) << latitude << " N " << longitude << " E";
    // The picture on the screen shows the land (away from the grid lines and wind symbols).
    const QImage shown = form->GribView().Compose();
    // 6.5 E and 3.5 N fall between the 5-degree lines, so the composed picture shows the land's
    // own colour there.
    EXPECT_EQ(shown.pixel(RoundToPixel(map.LonToPixelX(6.5)), RoundToPixel(map.LatToPixelY(3.5))), DefaultLandColor);

    // The grid: black lines every 5 degrees, each latitude labelled at the left edge on a white box.
    const TMapLayer& grid = *layers->GridLayer;
    const int tenNorth = RoundToPixel(grid.LatToPixelY(10));
    // Near the right edge, clear of the label, this row is the line itself; at the left edge the
    // label's white box covers it.
    EXPECT_EQ(grid.Bitmap.pixel(grid.BitmapWidth() - 2, tenNorth), 0xFF000000u);
    EXPECT_EQ(grid.Bitmap.pixel(1, tenNorth), 0xFFFFFFFFu);
    // Counts dark pixels in the label, up to 6 rows either side of the line. The alpha test
    // matters: a transparent pixel of value 0 has grey 0 as well and would otherwise count as
    // text.
    int black = 0;
    for (int x = 1; x < 40; ++x)
        for (int y = tenNorth - 6; y <= tenNorth + 6; ++y)
            black += qGray(grid.Bitmap.pixel(x, y)) < 100 && qAlpha(grid.Bitmap.pixel(x, y)) == 255;
    EXPECT_GT(black, 10);  // the text "10N"
    form->close();
}

TEST_F(MapWindowTest, TrackFileIsDrawnOnTheMapOfItsOwnArea)
{
    const QByteArray forecast = WriteForecast();
    const QByteArray track = folder_ + "passage.CSV";
    // A line of three positions, then after a blank row a Points section with one red square. The
    // line and the points are held as separate tracks, hence the count of 2 below.
    ASSERT_TRUE(WriteStringToFile(track,
                                  "Name,Lat,Lon\r\nStart,40,-10\r\nMid,42,-5\r\nEnd,45,0\r\n"
                                  "\r\nPoints\r\nLat,Lon,Color,Style\r\n30,-20,Red,Square\r\n",
                                  false));
    auto form = Start(forecast);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == forecast; }));
    const QString caption = form->windowTitle();
    form->OpenFile(track);
    // Checked at once, without WaitFor: unlike the file given at the start, this one is shown by
    // the time OpenFile returns.
    ASSERT_EQ(form->ShownFile(), track);
    EXPECT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Map);
    EXPECT_EQ(form->windowTitle(), caption);

    // The GRIB data went with the open; the area frames the positions.
    const TGribLayers* layers = form->GribView().Layers.get();
    ASSERT_NE(layers, nullptr);
    EXPECT_FALSE(layers->Grib && layers->Grib->GetRecordCount() > 0);
    ASSERT_TRUE(layers->Tracks);
    EXPECT_EQ(layers->Tracks->Count(), 2);
    const TMapArea area = form->GribView().Area;
    // The plain bounding box of all four positions, without the extra step that a GRIB grid gets:
    // 30..45 N, and -20..0 folded to 340..360.
    EXPECT_FLOAT_EQ(area.North, 45);
    EXPECT_FLOAT_EQ(area.South, 30);
    EXPECT_FLOAT_EQ(area.West, 340);
    EXPECT_FLOAT_EQ(area.East, 360);

    // The line in black between its positions, the single position as a red marker.
    const TMapLayer& map = *layers->MapLayer;
    const QImage shown = form->GribView().Compose();
    // Returns a point so that two positions can be averaged. The track is drawn straight in
    // pixels, so its middle is the mean of the two pixel points, not of the two latitudes.
    const auto pixel = [&](double latitude, double longitude) {
        return QPointF(map.LonToPixelX(float(longitude)), map.LatToPixelY(float(latitude)));
    };
    // Searches the 3 x 3 pixels round the rounded position, because a drawn edge may fall one
    // pixel to the side. Places outside the picture are skipped.
    const auto near = [&](QPointF at, auto wanted) {
        const int x = RoundToPixel(float(at.x()));
        const int y = RoundToPixel(float(at.y()));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (shown.valid(x + dx, y + dy) && wanted(shown.pixel(x + dx, y + dy)))
                    return true;
        return false;
    };
    // Black has to match exactly, leaving alpha aside, while red is a range that also admits
    // slightly blended shades.
    const auto black = [](QRgb pixel) { return (pixel & 0xFFFFFFu) == 0; };
    const auto red = [](QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; };
    // (off the grid lines, which fall on whole multiples of five degrees)
    EXPECT_TRUE(near((pixel(40, 350) + pixel(42, 355)) / 2, black));
    EXPECT_TRUE(near(pixel(30, 340), red));
    // A point well off the line, so a picture that came out black all over would not pass.
    EXPECT_FALSE(near(pixel(37, 347), black));
    form->close();
}

TEST_F(MapWindowTest, AFileWithoutRecordsShowsTheRequestArea)
{
    const QByteArray file = folder_ + "empty.grb";
    // The file has content but no GRIB record in it. It still opens as a map, with an empty time
    // box and a title that does not name the file.
    ASSERT_TRUE(WriteStringToFile(file, "no grib here", false));
    auto form = Start(file);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == file; }));
    EXPECT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Map);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tovimar: Map"));
    EXPECT_EQ(form->VTBox->count(), 0);
    form->close();
}

TEST_F(MapWindowTest, PrintSaveWindowSavesPicturesAndTexts)
{
    QImage fax(40, 20, QImage::Format_RGB32);
    fax.fill(qRgb(255, 255, 255));
    fax.setPixel(5, 5, qRgb(0, 0, 0));
    const QByteArray chart = folder_ + "chart.png";
    ASSERT_TRUE(fax.save(QString::fromUtf8(chart)));
    auto form = Start(chart);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == chart; }));

    // The PNG pattern chosen and a.tif.jpg typed: a.png, black and white.
    form->SaveAsTo(folder_ + "a.tif.jpg", 4);
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(folder_ + "a.png")));
    EXPECT_EQ(QImage(QString::fromUtf8(folder_ + "a.png")).depth(), 1);
    EXPECT_EQ(TIniFile2(data_.path().toUtf8() + "/Tovimar.ini").ReadString("Files", "Last SaveAs Folder", ""),
              folder_);
    // The sound of the fax: half a second a row; a failed write is reported.
    form->SaveAsTo(folder_ + "a", 5);
    // 44 bytes of header and 44100 bytes for each of the 20 rows, 882044 in all.
    EXPECT_EQ(QFileInfo(QString::fromUtf8(folder_ + "a.wav")).size(), 44 + 20 * 44100);
    EXPECT_TRUE(messages_.isEmpty());
    form->SaveAsTo(folder_ + "missing/a", 5);
    ASSERT_EQ(messages_.size(), 1);
    // Only the start is compared, because for this kind of save the fixed text is followed by a
    // colon and more detail.
    EXPECT_TRUE(messages_.first().startsWith(QByteArray(FileWriteFailedText) + ": ")) << messages_.first().constData();
    messages_.clear();
    // Save writes the picture over itself and its sidecar, even an empty one.
    form->Save1Click();
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(folder_ + "chart.hdr")));

    const QByteArray text = folder_ + "notes.txt";
    ASSERT_TRUE(WriteStringToFile(text, "line one\r\nline two\r\n", false));
    form->OpenFile(text);
    // The memo's lines are parted by a single line feed. Saving writes CR LF and also ends the
    // last line, which has no line end here.
    form->Memo->setPlainText(QStringLiteral("first\nsecond"));
    form->Save1Click();
    EXPECT_EQ(ReadFileToString(text), "first\r\nsecond\r\n");
    EXPECT_EQ(ReadFileToString(folder_ + "notes.hdr"), "");
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(folder_ + "notes.hdr")));

    // The text prints; a printer that cannot be opened is reported.
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromUtf8(folder_ + "notes.pdf"));
    messages_.clear();
    EXPECT_TRUE(form->PrintTo(printer));
    EXPECT_GT(QFile(QString::fromUtf8(folder_ + "notes.pdf")).size(), 500);
    // (no printer installed, or a file that cannot be made).
    for (const QByteArray& target : {QByteArray(), folder_ + "none/notes.pdf"}) {
        QPrinter nowhere;
        nowhere.setOutputFormat(QPrinter::PdfFormat);
        nowhere.setOutputFileName(QString::fromUtf8(target));
        messages_.clear();
        EXPECT_FALSE(form->PrintTo(nowhere)) << target.constData();
        EXPECT_EQ(messages_, QByteArrayList({QByteArray(PrintFailedText) + "notes.txt"})) << target.constData();
    }
    form->close();
}

TEST_F(MapWindowTest, SaveAsRefusesANameWithoutAWindows1252Form)
{
    const QByteArray chart = WriteBlankChart();
    auto form = Start(chart);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == chart; }));
    const QDir folder(QString::fromUtf8(folder_));
    // Two Cyrillic names of one length would each be written as "?????.png", the second over the
    // first; a Latin name with an accent is kept.
    const struct {
        QString name;
        bool saved;
    } cases[] = {{QStringLiteral("\u043a\u0430\u0440\u0442\u0430.png"), false},
                 {QStringLiteral("\u043f\u043e\u0433\u043e\u0434.png"), false},
                 {QStringLiteral("carte-\u00e9t\u00e9.png"), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        messages_.clear();
        // SaveAs1Click does not return while its dialog is open, so the answer is queued first and
        // runs inside the dialog's own event loop. That is also why c and folder can be captured
        // by reference. accept is called by name because QFileDialog declares it protected.
        QTimer::singleShot(0, form.get(), [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(folder.filePath(c.name));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        form->SaveAs1Click();
        // A refused name gives one message and no file, a kept one gives the file and no message.
        EXPECT_EQ(messages_.size(), c.saved ? 0 : 1);
        EXPECT_EQ(QFile::exists(folder.filePath(c.name)), c.saved);
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("?????.png"))));
    }
    form->close();
}

TEST_F(MapWindowTest, RecentFilesViewTogglesAndKeys)
{
    const QByteArray grib = WriteForecast();
    QImage fax(40, 20, QImage::Format_RGB32);
    fax.fill(qRgb(255, 255, 255));
    QByteArrayList pictures;
    // The stored dates fix the order in the folder: the forecast is the oldest, then a, b and c
    // follow a day apart.
    ASSERT_TRUE(SetStoredFileDate(grib, 45000));
    double day = 45001;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        pictures += folder_ + name;
        ASSERT_TRUE(fax.save(QString::fromUtf8(pictures.last())));
        ASSERT_TRUE(SetStoredFileDate(pictures.last(), day++));
    }
    auto form = Start(grib);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == grib; }));
    // Six remembered: five offered, the shown one (first) not among them.
    form->Start().RecentFiles = {"/r/0", "/r/1", "/r/2", "/r/3", "/r/4", "/r/5"};
    form->RefreshRecentItems();
    ASSERT_EQ(form->RecentItems.size(), 5);
    EXPECT_EQ(form->RecentItems[0]->text(), QStringLiteral("&1 /r/1"));
    EXPECT_EQ(form->RecentItems[4]->text(), QStringLiteral("&5 /r/5"));
    EXPECT_TRUE(form->RecentItems[4]->isVisible());

    // Ctrl+Down steps the forecast; Alt+PageDown opens another file of the folder.
    ASSERT_EQ(form->VTBox->currentIndex(), 0);
    QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Down, Qt::ControlModifier);
    QCoreApplication::sendEvent(form.get(), &ctrlDown);
    EXPECT_EQ(form->VTBox->currentIndex(), 1);
    // Alt+End goes straight to the last file in date order, c.png, past a.png and b.png.
    QKeyEvent altEnd(QEvent::KeyPress, Qt::Key_End, Qt::AltModifier);
    QCoreApplication::sendEvent(form.get(), &altEnd);
    EXPECT_EQ(form->CurrentFile(), pictures.last());

    // Space holds the pan tool; Esc releases a pressed scroll tool.
    form->OpenFile(pictures.first(), true);
    // Press and release are sent separately, because the tool is down only as long as the key is.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &space);
    EXPECT_TRUE(form->PanButton->isChecked());
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &spaceUp);
    EXPECT_FALSE(form->PanButton->isChecked());
    form->ScrollButton->setChecked(true);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &escape);
    EXPECT_FALSE(form->ScrollButton->isChecked());

    form->StatusBarItem1->trigger();
    // Compared with the item's own check mark, so the test holds whichever state the bar was in
    // before.
    EXPECT_EQ(form->statusBar()->isVisible(), form->StatusBarItem1->isChecked());
    form->close();
}

TEST_F(MapWindowTest, PixelReadoutOfAPictureLeavesTheMapPanelsVisible)
{
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(qRgb(40, 80, 120));
    ASSERT_TRUE(picture.save(QString::fromUtf8(folder_ + "chart.png")));
    auto form = Start(folder_ + "chart.png");
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == folder_ + "chart.png"; }));
    // The panels can only be visible in a visible bar, and the events processed next let the
    // window settle before control coordinates are mapped.
    form->statusBar()->show();
    QCoreApplication::processEvents();
    const QPointF at(100, 20);
    QMouseEvent move(QEvent::MouseMove, at, form->MainImage->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(form->MainImage, &move);
    const QPointF pixel = form->PictureView().ControlToPicture(at);
    const QString readout = QString::fromLatin1(PixelReadout(pixel, at, qRgb(40, 80, 120)));
    // Checked on its own because the expected panel text comes from the same PixelReadout. The 080
    // fits the mean of 40, 80 and 120 as well as the green value.
    EXPECT_TRUE(readout.endsWith(QStringLiteral("Z:080")));
    EXPECT_EQ(form->StatusPanels[0]->text(), readout);

    const QByteArray file = WriteForecast();
    form->OpenFile(file);
    QCoreApplication::processEvents();
    // QStatusBar hides its ordinary widgets while a temporary message is up, so a readout left
    // behind in that form would cover the map's panels.
    EXPECT_TRUE(form->statusBar()->currentMessage().isEmpty());
    EXPECT_EQ(form->StatusPanels[0]->text(), QStringLiteral("Valid: 2023-03-15 00:00 (utc)"));
    EXPECT_TRUE(form->StatusPanels[0]->isVisible());
    form->close();
}

TEST_F(MapWindowTest, OpenDialogShowsGribFilesChosenTogetherAndKeepsTheRecentList)
{
    const QByteArray first = WriteForecast();
    TGrib later;
    // Its single hour, 72, is not in the first file, so a fifth item in the time box proves that
    // both files were read.
    later.AddRecord(MakeMapRecord("PRMSL", 102, 0, TMapTestGrid{20, 0, -10, 10, 3, 3}, 101000, 45000, 72), false);
    // The comma and the space check that a list of chosen files is not split inside a name.
    const QByteArray second = folder_ + "gfs, later.grb";
    ASSERT_TRUE(SaveGribToFile(later, second, false));
    QImage fax(40, 20, QImage::Format_RGB32);
    fax.fill(qRgb(255, 255, 255));
    QByteArrayList pictures;
    // Written as b, a, c, so index 1 is a.png and the order given differs from the order by name.
    for (const char* name : {"b.png", "a.png", "c.png"}) {
        pictures += folder_ + name;
        ASSERT_TRUE(fax.save(QString::fromUtf8(pictures.last())));
    }
    auto form = Start(pictures[1]);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == pictures[1]; }));
    form->Start().RecentFiles = {"/r/0"};
    form->Start().LastUsedPath = folder_;
    form->Start().FitAtStart = true;

    // The dialog starts in the last used folder with every kind of file offered; the two GRIB
    // files chosen are shown together, the recent files stay as they were.
    QStringList filters;
    QString folder;
    // Queued before Open1Click, which stays in the dialog until it closes. What the dialog offers
    // is copied out here, because it is compared after the dialog has gone.
    QTimer::singleShot(0, form.get(), [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        folder = dialog->directory().absolutePath() + QLatin1Char('/');
        // Several files are given as quoted names parted by a space, the form QFileDialog uses in
        // its own name field. The quotes hold the second name together.
        dialog->selectFile(QStringLiteral("\"%1\" \"%2\"").arg(QFileInfo(QString::fromUtf8(first)).fileName(),
                                                               QFileInfo(QString::fromUtf8(second)).fileName()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    form->Open1Click();
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_EQ(filters.first(), QStringLiteral("All image/grib/text files (*.tif *.jpg *.jpeg *.gif *.png *.bmp *.grb "
                                              "*.grib *.grb2 *.grib2 *.txt *.csv)"));
    EXPECT_EQ(folder, QString::fromUtf8(folder_));
    EXPECT_FALSE(form->Start().FitAtStart);
    EXPECT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Map);
    // The first file chosen stands as the current one and gives its name to the title, although
    // the items come from both files.
    EXPECT_EQ(form->CurrentFile(), first);
    ASSERT_EQ(form->VTBox->count(), 5);  // 0, 12, 24, 48 and 72 hours
    EXPECT_EQ(form->VTBox->itemText(4), QStringLiteral("72"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Grib valid: 2023-03-15 00:00z (gfs.grb)"));
    EXPECT_EQ(form->Start().RecentFiles, QByteArrayList({"/r/0"}));

    // One file chosen goes to the top of the recent files; stepping on to others does not.
    form->OpenFiles({pictures[1]});
    EXPECT_EQ(form->Start().RecentFiles, QByteArrayList({pictures[1], "/r/0"}));
    form->Next1Click();
    EXPECT_NE(form->CurrentFile(), pictures[1]);
    EXPECT_EQ(form->Start().RecentFiles, QByteArrayList({pictures[1], "/r/0"}));
    // Pictures chosen together are stepped through in the order of their names.
    form->OpenFiles(pictures);
    // a.png comes up first although b.png was passed first, and Next then goes to b.png.
    EXPECT_EQ(form->CurrentFile(), pictures[1]);
    form->Next1Click();
    EXPECT_EQ(form->CurrentFile(), pictures[0]);
    EXPECT_EQ(form->Start().RecentFiles, QByteArrayList({pictures[1], "/r/0"}));

    // A track file whose name holds a comma is read whole.
    const QByteArray track = folder_ + "leg 1, 2.csv";
    ASSERT_TRUE(WriteStringToFile(track, "Lat,Lon\r\n40,-10\r\n42,-5\r\n", false));
    form->OpenFile(track);
    ASSERT_NE(form->GribView().Layers, nullptr);
    ASSERT_TRUE(form->GribView().Layers->Tracks);
    // Two rows of positions form one line, hence a count of 1.
    EXPECT_EQ(form->GribView().Layers->Tracks->Count(), 1);
    form->close();
}

TEST_F(MapWindowTest, KeysReachTheWindowBeforeItsControls)
{
    const QByteArray grib = WriteForecast();
    QByteArrayList texts;
    double day = 45001;
    // The dates again set the folder order: a.txt, b.txt, then the forecast.
    for (const char* name : {"a.txt", "b.txt"}) {
        texts += folder_ + name;
        ASSERT_TRUE(WriteStringToFile(texts.last(), "line\r\n", false));
        ASSERT_TRUE(SetStoredFileDate(texts.last(), day++));
    }
    ASSERT_TRUE(SetStoredFileDate(grib, day++));
    auto form = Start(texts[0]);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == texts[0]; }));
    // A text: PageDown in the memo opens the next file rather than scrolling the memo.
    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    // Sent to the memo and not to the form, so the window has to take the key before the control
    // handles it.
    QCoreApplication::sendEvent(form->Memo, &pageDown);
    EXPECT_EQ(form->CurrentFile(), texts[1]);

    // A map with the valid-time box focused: Ctrl+Down steps the forecast, "+" zooms in, Space
    // holds the pan tool, Alt+Home opens the first file of the folder.
    form->OpenFile(grib);
    ASSERT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Map);
    const float scale = form->GribView().Layers->GridLayer->PixelsPerDegree;
    QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Down, Qt::ControlModifier);
    QCoreApplication::sendEvent(form->VTBox, &ctrlDown);
    EXPECT_EQ(form->VTBox->currentIndex(), 1);
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"));
    QCoreApplication::sendEvent(form->VTBox, &plus);
    EXPECT_NEAR(form->GribView().Layers->GridLayer->PixelsPerDegree, 2 * scale, 0.01);
    // Zooming in has pressed the pan tool. It is released first, or the check after Space would
    // pass without Space doing anything.
    form->PanButton->setChecked(false);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(form->VTBox, &space);
    EXPECT_TRUE(form->PanButton->isChecked());
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(form->VTBox, &spaceUp);
    EXPECT_FALSE(form->PanButton->isChecked());
    // The selection is still where Ctrl+Down left it, so neither the plus nor the Space reached
    // the box as input.
    EXPECT_EQ(form->VTBox->currentIndex(), 1);
    QKeyEvent altHome(QEvent::KeyPress, Qt::Key_Home, Qt::AltModifier);
    QCoreApplication::sendEvent(form->VTBox, &altHome);
    // a.txt has the oldest date of the three, so Alt+Home ends there even from a map.
    EXPECT_EQ(form->CurrentFile(), texts[0]);
    form->close();
}

TEST_F(MapWindowTest, PressingOneToolReleasesTheOthers)
{
    const QByteArray chart = WriteBlankChart();
    auto form = Start(chart);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == chart; }));
    QAction* tools[] = {form->ZoomButton, form->PanButton, form->ScrollButton, form->SkewButton};
    // Each tool is triggered while the one before it is still down, so every press after the first
    // also tests a release.
    for (QAction* pressed : tools) {
        pressed->trigger();
        for (QAction* tool : tools)
            EXPECT_EQ(tool->isChecked(), tool == pressed) << tool->text().toStdString() << " after "
                                                          << pressed->text().toStdString();
    }
    // The pan tool is released by pressing it again.
    form->PanButton->trigger();
    form->PanButton->trigger();
    for (QAction* tool : tools)
        EXPECT_FALSE(tool->isChecked()) << tool->text().toStdString();
    // The course-line button shows the cross over the picture while it is down.
    EXPECT_EQ(form->MainImage->cursor().shape(), Qt::ArrowCursor);
    form->CourseLineButton->trigger();
    EXPECT_EQ(form->MainImage->cursor().shape(), Qt::CrossCursor);
    form->CourseLineButton->trigger();
    EXPECT_EQ(form->MainImage->cursor().shape(), Qt::ArrowCursor);
    form->close();
}

TEST_F(MapWindowTest, MenuButtonBringsTheHiddenMenuBarBack)
{
    const QByteArray chart = WriteBlankChart();
    auto form = std::make_unique<tovimar::TMainForm>(program_.path().toUtf8() + '/', "Tovimar");
    // Started with -m0 instead of the -m1 that Start passes, so the window comes up with its menu
    // bar detached.
    form->FormCreate({"-m0", chart}, program_.path().toUtf8() + "/Tovimar");
    form->show();
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == chart; }));
    ASSERT_FALSE(form->MenuAttached());
    EXPECT_TRUE(form->MenuButton->isVisible());
    form->MenuButton->click();
    QCoreApplication::processEvents();  // the tool bar lays its buttons out
    EXPECT_TRUE(form->MenuAttached());
    EXPECT_TRUE(form->menuBar()->isVisible());
    // Bar and button take turns: at each stage of this test one of them is shown and the other is
    // not.
    EXPECT_FALSE(form->MenuButton->isVisible());
    // Hidden again from the View menu: the button is back; Alt brings the bar back and the
    // button goes.
    form->MenuItem1->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->MenuAttached());
    EXPECT_TRUE(form->MenuButton->isVisible());
    // Only the press is sent, so the bar has to return without waiting for the key's release.
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(form.get(), &alt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->MenuAttached());
    EXPECT_FALSE(form->MenuButton->isVisible());
    form->close();
}

TEST_F(MapWindowTest, OnePositionTrackShowsTheWorldWithItsMarker)
{
    const QByteArray track = folder_ + "one.csv";
    ASSERT_TRUE(WriteStringToFile(track, "Lat,Lon,Color\r\n40,-10,Red\r\n", false));
    auto form = Start(track);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == track; }));
    // A single position has no extent to frame, so the area becomes a whole turn between 80 N and
    // 80 S. The width is compared and not the edges, which leaves the starting meridian open.
    const TMapArea area = form->GribView().Area;
    EXPECT_FLOAT_EQ(area.North, 80);
    EXPECT_FLOAT_EQ(area.South, -80);
    EXPECT_FLOAT_EQ(area.East - area.West, 360);
    const QImage shown = form->GribView().Compose();
    // Counting over the whole picture needs no marker position, and asking for more than 20 pixels
    // rules out a few stray dots.
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            red += qRed(shown.pixel(x, y)) > 200 && qGreen(shown.pixel(x, y)) < 60 && qBlue(shown.pixel(x, y)) < 60;
    EXPECT_GT(red, 20);  // the 20-pixel diamond
    form->close();
}

TEST_F(MapWindowTest, FileMenuOpensTheNextFileWhileTheButtonsStepTheMap)
{
    const QByteArray grib = WriteForecast();
    const QByteArray later = WriteBlankChart("later.png");
    ASSERT_TRUE(SetStoredFileDate(grib, 45000));
    ASSERT_TRUE(SetStoredFileDate(later, 45001));
    auto form = Start(grib);
    ASSERT_TRUE(WaitFor([&] { return form->ShownFile() == grib; }));
    // Awaited separately, because a file on display does not by itself promise that the action is
    // already enabled.
    ASSERT_TRUE(WaitFor([&] { return form->OpenNext1->isEnabled(); }));
    EXPECT_FALSE(form->File1->actions().contains(form->Next1));
    EXPECT_TRUE(form->File1->actions().contains(form->OpenNext1));
    // On a map Next1 moves the valid time and leaves the file alone, while OpenNext1 goes on to
    // the next file even from a map.
    form->Next1->trigger();
    EXPECT_EQ(form->VTBox->currentText(), QStringLiteral("12"));
    EXPECT_EQ(form->CurrentFile(), grib);
    form->OpenNext1->trigger();
    EXPECT_EQ(form->CurrentFile(), later);
    // later.png has the newer of the two dates and so is the last file, with nothing to go on to.
    EXPECT_FALSE(form->OpenNext1->isEnabled());
    form->OpenPrevious1->trigger();
    EXPECT_EQ(form->CurrentFile(), grib);
    form->close();
}
