/*
 * Drives the viewer's main form through its public handlers and synthetic key and mouse events,
 * and checks what it shows, stores and deletes. The fixture points the data root and runtime
 * directory at temporary folders, and the tests put real TIFF files, sidecars and pipes there.
 * Start() creates and shows the form; a picture named on the command line appears only later, so
 * tests run the event loop until ShownFile() names it before they act. Dialogs and messages are
 * caught by a replaced ShowMessage or by a timer that finds the modal box. The environment must be
 * in place before the form is built, and is put back after each test.
 */
#include "FaxPictureControl.h"
#include "FileIO.h"
#include "Folders.h"
#include "FolderWatcher.h"
#include "IniFile2.h"
#include "SingleInstance.h"
#include "ViewerMainForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QDir>
#include <QTimer>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Polls the condition and runs the event loop for up to 20 ms between tries, so that timers and
// queued signals of this thread can bring the condition about. The condition is tested before the
// clock: one that already holds returns true without handling any event, and one met during the
// last pass still counts even if the time is over.
template <typename Condition>
bool WaitForWindow(Condition condition, int ms = 5000)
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

// The date is a count of days with the time as fraction, so 45000.5 is half a day after 45000. It
// is set after saving because writing the file would stamp it with the current time. A failed
// ASSERT here leaves only this helper, not the test that called it.
void SavePicture(const QByteArray& path, const QSize& size, QRgb colour, TDateTime date)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    ASSERT_TRUE(picture.save(QString::fromUtf8(path), "TIFF"));
    ASSERT_TRUE(SetStoredFileDate(path, date));
}

// Replaces any earlier content. The file is closed, and so flushed, when the helper returns, so a
// form that opens it next finds the whole text.
void WriteText(const QByteArray& path, const QByteArray& text)
{
    QFile file(QString::fromUtf8(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// sendEvent delivers the key press at once, within this call, so its effect can be checked on the
// next line without running the event loop.
void Key(QWidget* window, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &press);
}

// Gives each test its own program, data and runtime folders. They are members, so they outlive a
// form held in the test body and are removed only after it is gone.
class FaxWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program_.isValid() && data_.isValid() && runtime_.isValid());
        oldRoot_ = qgetenv(DataRootEnvironmentVariable);
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv(DataRootEnvironmentVariable, data_.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        ReleaseInstance();
        // The closing slash matters: tests build paths by appending bare file names to it.
        fax_ = data_.path().toUtf8() + "/Faxfiles/";
        ASSERT_TRUE(CreateFolderPath(fax_));
    }
    void TearDown() override
    {
        ReleaseInstance();
        qputenv(DataRootEnvironmentVariable, oldRoot_);
        qputenv("XDG_RUNTIME_DIR", oldRuntime_);
    }
    // Runs the start in order: construct, FormCreate with the command line, size, show. The fixed
    // 400 by 300 size keeps the control coordinates used by the mouse tests meaningful. The result
    // of FormCreate is not looked at here, so a test of a refused start has to make the form
    // itself.
    std::unique_ptr<tovimar::TMainForm> Start(const QByteArrayList& arguments)
    {
        auto form = std::make_unique<tovimar::TMainForm>(program_.path().toUtf8() + '/', "Tovimar");
        form->FormCreate(arguments, program_.path().toUtf8() + "/Tovimar");
        form->resize(400, 300);
        form->show();
        return form;
    }

    QTemporaryDir program_, data_, runtime_;
    QByteArray oldRoot_, oldRuntime_, fax_;
};

} // namespace

TEST_F(FaxWindowTest, ShowsZoomsTurnsAndTitlesPictures)
{
    const QByteArray chart = fax_ + "NMC-0101.tif";
    SavePicture(chart, QSize(200, 100), qRgb(0, 0, 0), 45000);
    WriteText(fax_ + "NMC-0101.hdr", "Comment=Surface analysis\r\nFreq=8682\r\n");
    auto form = Start({"-m1", chart});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == chart; }));
    // The title is made of the sidecar's Comment line and the file name, while the rotation key is
    // the part of the name before the hyphen.
    EXPECT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Picture);
    EXPECT_EQ(form->Picture().size(), QSize(200, 100));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tovimar: Surface analysis  (NMC-0101.tif)"));
    EXPECT_EQ(form->RotationKey(), "NMC");
    // The black picture is on the screen, the space under it in the button colour.
    const QImage shown = form->MainImage->Rendered();
    // The placement is in the control's own coordinates, so its centre can be looked up directly
    // in the rendered image.
    const QRectF placed = form->PictureView().PlacePicture();
    ASSERT_FALSE(placed.isEmpty());
    EXPECT_EQ(shown.pixel(placed.center().toPoint()), qRgb(0, 0, 0));

    // One plus key doubles the zoom, from 1 to 2. A zoomed view can be moved about, so panning
    // becomes the active tool until Esc brings the view home.
    Key(form.get(), Qt::Key_Plus, QStringLiteral("+"));
    EXPECT_DOUBLE_EQ(form->PictureView().Zoom, 2.0);
    EXPECT_TRUE(form->PanButton->isChecked());
    EXPECT_FALSE(form->SkewButton->isEnabled()); // offered only while the view is at home
    Key(form.get(), Qt::Key_Escape, QString());
    EXPECT_TRUE(form->isVisible()); // Esc sends a moved view home first
    EXPECT_FALSE(form->PictureView().Moved());
    EXPECT_FALSE(form->PanButton->isChecked());

    // The quarter turn swaps 200 by 100 into 100 by 200 and is stored under the rotation key, not
    // the file name. The default of -1 tells a missing entry from a stored angle.
    form->RotateClick(90);
    EXPECT_EQ(form->Picture().size(), QSize(100, 200));
    EXPECT_EQ(TIniFile2(data_.path().toUtf8() + "/Tovimar.ini").ReadInteger("Rotate", "NMC", -1), 90);

    // Only the Comment line of the sidecar is replaced; the Freq line has to survive. The
    // properties below give the size of the turned picture, not that of the file.
    form->SetPictureTitle("Wind");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tovimar: Wind  (NMC-0101.tif)"));
    EXPECT_EQ(ReadFileToString(fax_ + "NMC-0101.hdr"), "Comment=Wind\r\nFreq=8682\r\n");
    EXPECT_EQ(form->PropertiesText(), "Width= 100 pixels\r\nHeight= 200 pixels");

    // The next picture of the same key opens turned.
    const QByteArray next = fax_ + "NMC-0102.tif";
    SavePicture(next, QSize(60, 30), qRgb(255, 255, 255), 45001);
    form->OpenFile(next);
    // The file holds 60 by 30 pixels; the 90 degrees stored for NMC by the earlier turn make it 30
    // by 60. It has no sidecar, so the title falls back to the file name alone.
    EXPECT_EQ(form->Picture().size(), QSize(30, 60));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tovimar: NMC-0102.tif"));

    // A text file goes to the memo; a missing file changes nothing.
    const QByteArray text = fax_ + "notes.txt";
    WriteText(text, "line one\r\nline two\r\n");
    form->OpenFile(text);
    EXPECT_EQ(form->DisplayMode(), tovimar::TDisplayMode::Text);
    EXPECT_TRUE(form->Memo->toPlainText().startsWith(QStringLiteral("line one\nline two")));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("notes.txt"));
    form->OpenFile(fax_ + "missing.tif");
    EXPECT_EQ(form->CurrentFile(), text);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("notes.txt"));
    form->close();
}

// A file that cannot be decoded still becomes the current file, with an empty picture and exactly
// one message. The recorder is put in after the good picture is up, so only messages from the
// later opens are counted.
TEST_F(FaxWindowTest, AnUnreadablePictureIsReported)
{
    const QByteArray chart = fax_ + "good.tif";
    SavePicture(chart, QSize(20, 10), qRgb(0, 0, 0), 45000);
    auto form = Start({"-m1", chart});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == chart; }));
    QByteArrayList messages;
    form->ShowMessage = [&messages](const QByteArray& text, int) { messages << text; };
    const QByteArray bad = fax_ + "bad.png";
    WriteText(bad, "this is not a picture\n");
    form->OpenFile(bad);
    EXPECT_TRUE(form->Picture().isNull());
    EXPECT_EQ(form->CurrentFile(), bad);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Picture bad.png cannot be shown: ")) << messages[0].constData();
    // A fax still being received is read again as it grows: no message for it.
    WriteText(fax_ + "bad.hdr", "Status=Running\r\n");
    // The sidecar now says Status=Running, so the same failure must stay silent and the count
    // remains 1.
    form->OpenFile(bad);
    EXPECT_EQ(messages.size(), 1);
    form->close();
}

// Does not use Start(): the message recorder has to be in place before FormCreate runs, and the
// false result of FormCreate is part of what is tested. Exactly one message must explain the
// refusal.
TEST_F(FaxWindowTest, ADataFolderThatCannotBeUsedIsReported)
{
    // A folder named outside the system's code page: neither made nor used in another's place.
    const QString folder = data_.path() + QStringLiteral("/\u0414\u0430\u043d\u043d\u044b\u0435");
    qputenv(DataRootEnvironmentVariable, folder.toUtf8());
    auto form = std::make_unique<tovimar::TMainForm>(program_.path().toUtf8() + '/', "Tovimar");
    QByteArrayList messages;
    form->ShowMessage = [&messages](const QByteArray& text, int) { messages << text; };
    EXPECT_FALSE(form->FormCreate({"-m1"}, program_.path().toUtf8() + "/Tovimar"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("cannot be used")) << messages[0].constData();
    // The form is destroyed before the folder is listed, so anything its destructor might create
    // would show up too. Faxfiles was made by SetUp and is the only folder expected.
    form.reset();
    EXPECT_EQ(QDir(data_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Faxfiles")});
}

// Opening a pipe for reading blocks until a writer comes, which would freeze the window. The test
// therefore has a second thread look for a waiting reader while the form opens the name on this
// one.
TEST_F(FaxWindowTest, PipesWithTheNamesOfFilesAreNotRead)
{
    const QByteArray chart = fax_ + "good.tif";
    SavePicture(chart, QSize(20, 10), qRgb(0, 0, 0), 45000);
    auto form = Start({"-m1", chart});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == chart; }));
    form->ShowMessage = [](const QByteArray&, int) {};
    // Opens the file; true when a reader was left waiting on the pipe (let go then, it reads nothing).
    const auto readerWaited = [&](const QByteArray& pipe, const QByteArray& file) {
        // Both flags are shared between the two threads, hence atomic.
        std::atomic<bool> done{false}, waited{false};
        std::thread writer([&] {
            for (int i = 0; i < 300 && !done; ++i) {
                // A non-blocking open for writing fails as long as nobody has the pipe open for
                // reading, so success proves that a reader is there. Closing it again gives that
                // reader an end of file, which turns a hang into a failed check. The tries go on
                // for about 300 times 10 ms, or 3 seconds.
                const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    waited = true;
                    ::close(fd);
                    return;
                }
                QThread::msleep(10);
            }
        });
        form->OpenFile(file);
        // Ends the polling early once the open has returned. The join must come before the lambda
        // is left, because the thread refers to its local flags.
        done = true;
        writer.join();
        return waited.load();
    };
    for (const char* name : {"pipe.png", "pipe.txt", "pipe.grb", "pipe.csv"}) {
        SCOPED_TRACE(name);
        const QByteArray pipe = fax_ + name;
        ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
        EXPECT_FALSE(readerWaited(pipe, pipe));
        // A refused pipe leaves the earlier picture in place, both as the shown file and as the 20
        // by 10 image.
        EXPECT_EQ(form->ShownFile(), chart);
        EXPECT_EQ(form->Picture().size(), QSize(20, 10));
    }
    // Nor is a pipe in place of a picture's sidecar.
    const QByteArray sidecar = fax_ + "good.hdr";
    ASSERT_EQ(::mkfifo(sidecar.constData(), 0600), 0);
    EXPECT_FALSE(readerWaited(sidecar, chart));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tovimar: good.tif"));
    form->close();
}

// Walks one folder through stepping, re-reading, arrival and deletion. The parts build on each
// other: the dates and sidecars set early decide which file each later step reaches.
TEST_F(FaxWindowTest, StepsThroughTheFolderAndOpensNewFiles)
{
    const QByteArray older = fax_ + "a.tif", newer = fax_ + "b.tif";
    SavePicture(older, QSize(20, 10), qRgb(0, 0, 0), 45000);
    SavePicture(newer, QSize(20, 10), qRgb(0, 0, 0), 45002);
    WriteText(fax_ + "b.hdr", "Comment=Old\r\n");
    auto form = Start({"-m1", older});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == older; }));
    ASSERT_NE(form->FolderWatcher(), nullptr);
    // The two pictures are ordered by their dates, 45000 and 45002. The sidecar stands first
    // although it was written after them, so the steps have to cope with a list entry that cannot
    // be shown.
    EXPECT_EQ(form->FolderWatcher()->DateList(), QByteArrayList({fax_ + "b.hdr", older, newer}));

    form->Next1Click();
    EXPECT_EQ(form->CurrentFile(), newer);
    // On the newest file the steps forward are disabled, those back enabled.
    EXPECT_FALSE(form->Next1->isEnabled());
    EXPECT_FALSE(form->AdvanceOneDay1->isEnabled());
    EXPECT_TRUE(form->Previous1->isEnabled());
    EXPECT_TRUE(form->BackOneDay1->isEnabled());
    EXPECT_TRUE(form->RotateLeftButton->isVisible() && form->RotateLeftButton->isEnabled());
    form->Next1Click(); // the newest: nothing follows
    EXPECT_EQ(form->CurrentFile(), newer);
    form->First1Click(); // the sidecar is listed first but opens nothing
    EXPECT_EQ(form->CurrentFile(), newer);
    form->Previous1Click();
    EXPECT_EQ(form->CurrentFile(), older);

    // A picture still being received is opened again when its file changes.
    WriteText(fax_ + "a.hdr", "Status=Running\r\n");
    // Opened again so that the form takes in the Running status of the sidecar just written; the
    // re-reading below depends on it.
    form->OpenFile(older);
    SavePicture(older, QSize(20, 40), qRgb(0, 0, 0), 45000.5);
    // The timer handler is called directly, so the check does not depend on when the timer would
    // fire.
    form->ViewTimerTimer();
    EXPECT_EQ(form->Picture().size(), QSize(20, 40));
    // Filed a second later, within the same two-second step of the stored file date: the whole
    // picture is shown, not the part of the last intermediate save.
    SavePicture(older, QSize(20, 80), qRgb(0, 0, 0), 45000.5 + 1.0 / 86400);
    WriteText(fax_ + "a.hdr", "Comment=Filed\r\n");
    // By now the sidecar no longer says Running. This tick must still read the picture once more,
    // or the 20 by 40 version would stay on the screen instead of the final 20 by 80.
    form->ViewTimerTimer();
    EXPECT_EQ(form->Picture().size(), QSize(20, 80));

    // A file that arrives is opened.
    const QByteArray arrived = fax_ + "c.tif";
    // Written outside the fax folder and then renamed into it, so the file arrives complete and
    // with its date already set, never half written.
    SavePicture(data_.path().toUtf8() + "/c.tif", QSize(8, 8), qRgb(0, 0, 0), 45003);
    ASSERT_TRUE(QFile::rename(data_.path() + QStringLiteral("/c.tif"), QString::fromUtf8(arrived)));
    ASSERT_TRUE(WaitForWindow([&] { return form->CurrentFile() == arrived; }));

    // Delete removes the file and its sidecar and opens the one that followed its predecessor.
    form->OpenFile(newer);
    // The dates are now 45000.5 for a.tif, 45002 for b.tif and 45003 for c.tif. With b.tif gone,
    // its predecessor is a.tif, and the file after that is c.tif.
    form->Delete1Click();
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(newer)));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(fax_ + "b.hdr")));
    EXPECT_EQ(form->CurrentFile(), arrived);

    // Files chosen together step among themselves.
    form->OpenFiles({arrived, older});
    // The last file of the given list is the one shown. Steps follow the order given, not the
    // dates: a.tif is older than c.tif, yet c.tif is reached by going back.
    EXPECT_EQ(form->CurrentFile(), older);
    form->Previous1Click();
    EXPECT_EQ(form->CurrentFile(), arrived);
    form->Next1Click();
    EXPECT_EQ(form->CurrentFile(), older);
    form->close();
    // Closing the window already drops the folder watcher; the form object itself still exists
    // here.
    EXPECT_EQ(form->FolderWatcher(), nullptr);
}

TEST_F(FaxWindowTest, DeleteThatFailsSaysSoAndKeepsTheFileShown)
{
    // A read-only disk (a fax folder on a share mounted read-only): the file cannot go.
    const QByteArray folder = data_.path().toUtf8() + "/readonly/";
    ASSERT_TRUE(CreateFolderPath(folder));
    // A mount is used because root may delete files regardless of permission bits, while a
    // read-only file system stops root too. The user is checked first, so mount is not even tried
    // without the rights for it.
    if (::geteuid() != 0 || ::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "needs a folder mounted read-only (root)";
    const QByteArray older = folder + "a.tif", newer = folder + "b.tif";
    SavePicture(older, QSize(20, 10), qRgb(0, 0, 0), 45000);
    SavePicture(newer, QSize(20, 10), qRgb(0, 0, 0), 45002);
    // The remount comes after the pictures are saved, since nothing can be written to the folder
    // from here on.
    const bool readOnly =
        ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    // A failed remount is remembered rather than skipped on the spot, so that the folder is
    // unmounted first. The form lives inside this block and is gone before the unmount.
    if (readOnly) {
        auto form = Start({"-m1", newer});
        ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == newer; }));
        QByteArrayList messages;
        form->ShowMessage = [&](const QByteArray& text, int) { messages << text; };
        form->Delete1Click();
        EXPECT_TRUE(QFile::exists(QString::fromUtf8(newer)));
        EXPECT_EQ(form->CurrentFile(), newer);  // not stepped on as if it were gone
        EXPECT_EQ(messages, QByteArrayList({"The file could not be deleted: " + newer}));
        form->close();
    }
    ::umount2(folder.constData(), MNT_DETACH);
    if (!readOnly)
        GTEST_SKIP() << "the folder could not be made read-only";
}

namespace {

// Sends a left-button event straight to the widget, with the global position derived from the
// local one so the two agree. On release the set of held buttons is empty, because that state
// describes what is still pressed after the event.
void Mouse(QWidget* image, QEvent::Type type, const QPointF& local)
{
    QMouseEvent event(type, local, image->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(image, &event);
}

} // namespace

TEST_F(FaxWindowTest, ZoomRectangleLeavesThePictureStillUntilReleased)
{
    const QByteArray chart = fax_ + "chart.tif";
    SavePicture(chart, QSize(400, 200), qRgb(0, 0, 0), 45000);
    auto form = Start({"-m1", chart});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == chart; }));
    // A reference to the form's live view: each later read sees the state after the latest event.
    // The placement in the next line is a copy and stays as it was before the drag.
    const TFaxPictureView& view = form->PictureView();
    const QRectF before = view.PlacePicture();
    ASSERT_FALSE(before.isEmpty());
    // The picture point under the middle of the rectangle dragged from (50, 20) to (160, 80).
    const QPointF middle = view.ControlToPicture(QPointF(105, 50));
    form->ZoomButton->setChecked(true);
    Mouse(form->MainImage, QEvent::MouseButtonPress, QPointF(50, 20));
    for (const QPointF& at : {QPointF(150, 70), QPointF(160, 80)}) {
        Mouse(form->MainImage, QEvent::MouseMove, at);
        EXPECT_EQ(view.PlacePicture(), before);
    }
    Mouse(form->MainImage, QEvent::MouseButtonRelease, QPointF(160, 80));
    EXPECT_TRUE(view.Zoomed());
    EXPECT_NEAR(view.CenterX, middle.x(), 0.5);
    EXPECT_NEAR(view.CenterY, middle.y(), 0.5);
    // That point now lies in the middle across.
    EXPECT_NEAR(view.PlacePicture().left() + view.CenterX / view.Scale(), form->MainImage->width() / 2.0, 0.5);
    EXPECT_FALSE(form->MainImage->HasOverlay());
    EXPECT_TRUE(form->PanButton->isChecked());
    form->close();
}

// The undo copy is taken before the turn and has a different shape from the picture it replaces,
// so the view must take over the copy's size along with its pixels.
TEST_F(FaxWindowTest, UndoAfterATurnShowsTheCopyAtItsOwnSize)
{
    const QByteArray chart = fax_ + "chart.tif";
    SavePicture(chart, QSize(400, 200), qRgb(0, 0, 0), 45000);
    auto form = Start({"-m1", chart});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == chart; }));
    // A drag with the skew tool changes the picture and leaves an undo copy of 400 by 200. The
    // turn that follows makes the current one 200 by 400.
    form->SkewButton->setChecked(true);
    Mouse(form->MainImage, QEvent::MouseButtonPress, QPointF(50, 20));
    Mouse(form->MainImage, QEvent::MouseMove, QPointF(60, 80));
    Mouse(form->MainImage, QEvent::MouseButtonRelease, QPointF(60, 80));
    ASSERT_TRUE(form->HasUndoCopy());
    form->RotateClick(90);
    EXPECT_EQ(form->PictureView().Picture, QSize(200, 400));
    form->Undo1Click();
    EXPECT_EQ(form->Picture().size(), QSize(400, 200));
    EXPECT_EQ(form->PictureView().Picture, QSize(400, 200));
    // Placed with its own proportions, not squeezed into the turned one's.
    const QRectF placed = form->PictureView().PlacePicture();
    // 400 / 200 = 2. Had the view kept the turned size, the ratio would come out near 0.5.
    EXPECT_NEAR(placed.width() / placed.height(), 2.0, 0.01);
    EXPECT_FALSE(form->PictureView().Moved());
    form->close();
}

TEST_F(FaxWindowTest, ZoomRectangleOverAZoomedPictureCoversOnlyTheControl)
{
    const QByteArray chart = fax_ + "chart.tif";
    SavePicture(chart, QSize(400, 200), qRgb(40, 80, 120), 45000);
    auto form = Start({"-m1", chart});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == chart; }));
    // Each step doubles the zoom, so six steps give 2 to the power of 6, or 64. The check below
    // makes sure the placed picture really is far wider than the control before the overlay is
    // measured.
    for (int i = 0; i < 6; ++i)
        form->ZoomIn1Click();
    const QSize control = form->MainImage->size();
    ASSERT_GT(form->PictureView().PlacePicture().width(), 20 * control.width());
    form->ZoomButton->setChecked(true);
    Mouse(form->MainImage, QEvent::MouseButtonPress, QPointF(50, 20));
    Mouse(form->MainImage, QEvent::MouseMove, QPointF(150, 70));
    // A picture zoomed 64 times would need an overlay of gigabytes.
    ASSERT_TRUE(form->MainImage->HasOverlay());
    EXPECT_LE(form->MainImage->Overlay().width(), control.width());
    EXPECT_LE(form->MainImage->Overlay().height(), control.height());
    // The rectangle shows the picture clear, the rest of it is whitened.
    const QImage shown = form->MainImage->Rendered();
    // (100, 45) is the middle of the rectangle from (50, 20) to (150, 70) and keeps its exact
    // colour. (10, 100) lies outside it, where whitening must lift the red part from 40 to above
    // 150.
    EXPECT_EQ(shown.pixel(100, 45), qRgb(40, 80, 120));
    EXPECT_NE(shown.pixel(10, 100), qRgb(40, 80, 120));
    EXPECT_GT(qRed(shown.pixel(10, 100)), 150);
    // Frame: dashes of black and white along the rectangle's top edge.
    EXPECT_EQ(shown.pixel(52, 20), qRgb(0, 0, 0));
    // Eight pixels on from the black sample, on the same edge, and already in a white dash.
    EXPECT_EQ(shown.pixel(60, 20), qRgb(255, 255, 255));
    Mouse(form->MainImage, QEvent::MouseButtonRelease, QPointF(150, 70));
    EXPECT_FALSE(form->MainImage->HasOverlay());
    form->close();
}

// Cancel in the title box changes nothing: a picture without a sidecar gets none.
TEST_F(FaxWindowTest, CancelledTitleWritesNoSidecar)
{
    const QByteArray picture = fax_ + "c.tif";
    SavePicture(picture, QSize(20, 10), qRgb(0, 0, 0), 45000);
    auto form = Start({"-m1", picture});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == picture; }));
    const QString caption = form->windowTitle();
    bool asked = false;
    QTimer poll;
    poll.setInterval(5);
    // Title1Click does not return until its modal box is closed, so the box has to be handled from
    // inside the box's own event loop. The timer keeps looking until the box exists, then stops
    // itself so it acts only once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        poll.stop();
        asked = true;
        // Text is typed before the box is closed, so the test would notice if a cancelled entry
        // were stored anyway.
        box->findChild<QLineEdit*>(QStringLiteral("Edit"))->setText(QStringLiteral("Typed"));
        box->close();
    });
    poll.start();
    form->Title1Click();
    // Without this the test would also pass if no box had ever appeared.
    EXPECT_TRUE(asked);
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(fax_ + "c.hdr")));
    EXPECT_EQ(form->windowTitle(), caption);
    form->close();
}

TEST_F(FaxWindowTest, TitleGoesToThePictureItWasAskedFor)
{
    const QByteArray first = fax_ + "a.tif", second = fax_ + "b.tif";
    SavePicture(first, QSize(20, 10), qRgb(0, 0, 0), 45000);
    SavePicture(second, QSize(20, 10), qRgb(0, 0, 0), 45001);
    WriteText(fax_ + "a.hdr", "Comment=Surface analysis\r\n");
    WriteText(fax_ + "b.hdr", "Comment=Wave period\r\n");
    auto form = Start({"-m1", first});
    ASSERT_TRUE(WaitForWindow([&] { return form->ShownFile() == first; }));
    // Another picture is opened (a fax that arrived) while the title box is up; the box is then
    // answered or cancelled.
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        // The previous round ended with the second picture open, so the first one has to be
        // brought back. The cancelled round runs before the answered one because only the latter
        // changes a.hdr.
        form->OpenFile(first);
        bool asked = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            poll.stop();
            asked = true;
            // Switches the picture while the title box for the first one is still open, so the
            // form cannot rely on its current file when the answer comes.
            form->OpenFile(second);
            if (answer) {
                box->findChild<QLineEdit*>(QStringLiteral("Edit"))->setText(QStringLiteral("Changed"));
                box->findChild<QPushButton*>(QStringLiteral("OK"))->click();
            } else {
                box->close();
            }
        });
        poll.start();
        form->Title1Click();
        EXPECT_TRUE(asked);
        EXPECT_EQ(ReadFileToString(fax_ + "b.hdr"), "Comment=Wave period\r\n");
        // The answer belongs to a.tif, the picture the box was opened for. The window keeps
        // showing b.tif with its own title in both rounds.
        EXPECT_EQ(ReadFileToString(fax_ + "a.hdr"), answer ? "Comment=Changed\r\n" : "Comment=Surface analysis\r\n");
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Tovimar: Wave period  (b.tif)"));
    }
    form->close();
}
