#include "Codepage.h"
#include "FileIO.h"
#include "FolderWatcher.h"
#include "ProgramClock.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

namespace {

QByteArray Folder(const QTemporaryDir& dir, const char* name = "")
{
    QDir().mkpath(dir.path() + QStringLiteral("/") + QString::fromLatin1(name));
    QByteArray path = dir.path().toUtf8() + '/' + name;
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

void Touch(const QByteArray& path, TDateTime date)
{
    QFile file(QString::fromUtf8(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    ASSERT_TRUE(SetStoredFileDate(path, date));
}

template <typename Condition>
bool WaitUntil(Condition condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

class CountingNotify : public TViewerNotify
{
public:
    void PostViewerMessage(TViewerMessage message) override
    {
        if (message == TViewerMessage::OpenNewFile)
            ++newFile;
    }
    std::atomic<int> newFile{0};
};

// A watcher on an empty "Faxfiles" folder of its own; Start waits for the first scan.
struct TWatchedFaxFolder {
    QTemporaryDir Dir;
    QByteArray Fax = Folder(Dir, "Faxfiles");
    CountingNotify Notify;
    TNewFolderThread Watcher{&Notify};

    bool Start()
    {
        if (!Dir.isValid())
            return false;
        Watcher.Watch(Fax, WatchedExtensions);
        return Watcher.WaitForScan(10000);
    }
};

} // namespace

TEST(FolderWatcherScan, DateOrderWithUnlistedExtensionsFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray a = Folder(dir, "a"), b = Folder(dir, "b");
    const TDateTime day = 45000;
    Touch(a + "new.tif", day + 0.3);
    Touch(a + "new.hdr", day + 0.4);
    Touch(b + "old.GRB", day + 0.1);
    Touch(b + "mid.txt", day + 0.2);
    Touch(b + "same.jpg", day + 0.2);
    const TFolderScan scan = ScanFolders({a, b, b + "missing/"}, WatchedExtensions);
    EXPECT_EQ(scan.ByDate, QByteArrayList({a + "new.hdr", b + "old.GRB", b + "mid.txt", b + "same.jpg", a + "new.tif"}));
    EXPECT_EQ(scan.Stamps.first(), 0);
    EXPECT_EQ(scan.ByName.size(), 5);
    EXPECT_TRUE(std::is_sorted(scan.ByName.begin(), scan.ByName.end()));
    // No extension list: every file counts.
    EXPECT_EQ(ScanFolders({a}, {}).ByDate, QByteArrayList({a + "new.tif", a + "new.hdr"}));
    EXPECT_TRUE(WatchedExtension("/x/y.TIF", WatchedExtensions));
    EXPECT_FALSE(WatchedExtension("/x.tif/y", WatchedExtensions));

    // The station's message list of the fax folder is no file of the viewer's.
    Touch(a + "MsgList.txt", day + 0.5);
    EXPECT_EQ(ScanFolders({a, b}, WatchedExtensions).ByName, scan.ByName);
    EXPECT_EQ(ScanFolders({a}, {}).ByDate, QByteArrayList({a + "new.tif", a + "new.hdr"}));
}

TEST(FolderWatcherThread, ReportsFilesThatAppearAfterTheFirstScan)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fax = Folder(dir, "Faxfiles");
    Touch(fax + "before.tif", 45000);
    CountingNotify notify;
    TNewFolderThread watcher(&notify);
    watcher.Watch(fax + ", ," + fax + "," + Folder(dir) + "gone/", WatchedExtensions);
    ASSERT_TRUE(watcher.WaitForScan(10000));
    EXPECT_EQ(watcher.Folders(), QByteArrayList({fax, Folder(dir) + "gone/"}));
    EXPECT_EQ(watcher.WatchedFolders(), QByteArrayList({fax})); // a missing folder is scanned, not watched
    EXPECT_EQ(watcher.DateList(), QByteArrayList({fax + "before.tif"}));
    EXPECT_EQ(watcher.QueuedNewFiles(), 0); // the first scan reports nothing

    // Three pictures arriving together (renamed in at once): each queued, oldest first.
    QTemporaryDir staging(dir.path() + QStringLiteral("/Faxfiles/../stageXXXXXX"));
    ASSERT_TRUE(staging.isValid());
    const QByteArray stage = staging.path().toUtf8() + '/';
    Touch(stage + "c.tif", 45001.3);
    Touch(stage + "a.tif", 45001.1);
    Touch(stage + "b.tif", 45001.2);
    Touch(stage + "b.hdr", 45001.4);
    for (const char* name : {"c.tif", "a.tif", "b.tif", "b.hdr"})
        ASSERT_TRUE(QFile::rename(QString::fromUtf8(stage + name), QString::fromUtf8(fax + name)));
    ASSERT_TRUE(WaitUntil([&] { return watcher.DateList().size() == 5 && !watcher.ScanPending(); }));
    EXPECT_GE(notify.newFile.load(), 1);
    QByteArrayList queued;
    QByteArray file;
    while (watcher.TakeNewFile(file))
        queued += file;
    // The renames are not atomic together: a scan between them queues the early ones first.
    if (notify.newFile.load() == 1) {
        EXPECT_EQ(queued, QByteArrayList({fax + "a.tif", fax + "b.tif", fax + "c.tif"})); // never the sidecar
    } else {
        std::sort(queued.begin(), queued.end());
        EXPECT_EQ(queued, QByteArrayList({fax + "a.tif", fax + "b.tif", fax + "c.tif"}));
    }
    EXPECT_EQ(watcher.DateList().first(), fax + "b.hdr");

    // A deleted file leaves the list.
    ASSERT_TRUE(QFile::remove(QString::fromUtf8(fax + "a.tif")));
    ASSERT_TRUE(WaitUntil([&] { return !watcher.DateList().contains(fax + "a.tif"); }));

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(watcher.Stop(10000));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(watcher.isRunning());
}

TEST(FolderWatcherThread, FileWrittenInPlaceReportedOnceClosed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fax = Folder(dir, "Faxfiles");
    Touch(fax + "before.png", 45000);
    CountingNotify notify;
    TNewFolderThread watcher(&notify);
    watcher.Watch(fax, WatchedExtensions);
    ASSERT_TRUE(watcher.WaitForScan(10000));

    // A picture still being written is listed but not yet reported.
    QFile arriving(QString::fromUtf8(fax + "arriving.png"));
    ASSERT_TRUE(arriving.open(QIODevice::WriteOnly));
    arriving.write("\x89PNG first half");
    arriving.flush();
    ASSERT_TRUE(WaitUntil([&] { return watcher.DateList().contains(fax + "arriving.png") && !watcher.ScanPending(); }));
    QThread::msleep(200);
    EXPECT_EQ(watcher.QueuedNewFiles(), 0);
    EXPECT_EQ(notify.newFile.load(), 0);

    // Closed by its writer: reported, once.
    arriving.write(" second half");
    arriving.close();
    ASSERT_TRUE(WaitUntil([&] { return watcher.QueuedNewFiles() == 1; }));
    QByteArray file;
    ASSERT_TRUE(watcher.TakeNewFile(file));
    EXPECT_EQ(file, fax + "arriving.png");
    EXPECT_EQ(notify.newFile.load(), 1);

    // Written over in place, or linked in, an old or a written file is no new file; a link is not
    // held back as if it were being written.
    Touch(fax + "before.png", 45001);
    ASSERT_TRUE(QFile::link(QString::fromUtf8(fax + "before.png"), QString::fromUtf8(fax + "link.png")));
    ASSERT_TRUE(WaitUntil([&] { return watcher.QueuedNewFiles() == 1 && !watcher.ScanPending(); }));
    ASSERT_TRUE(watcher.TakeNewFile(file));
    EXPECT_EQ(file, fax + "link.png");
    QThread::msleep(200);
    EXPECT_EQ(watcher.QueuedNewFiles(), 0);
    EXPECT_TRUE(watcher.Stop(10000));
}

// Some writers (ImageMagick among them) create the file, close it empty, then open it again to
// write the picture: the empty first close is no arrival, and the file is reported once, whole.
TEST(FolderWatcherThread, FileClosedEmptyAndWrittenAgainIsReportedWhole)
{
    TWatchedFaxFolder watched;
    ASSERT_TRUE(watched.Start());
    const QByteArray& fax = watched.Fax;
    CountingNotify& notify = watched.Notify;
    TNewFolderThread& watcher = watched.Watcher;

    const QString path = QString::fromUtf8(fax + "shot.png");
    QFile empty(path);
    ASSERT_TRUE(empty.open(QIODevice::ReadWrite | QIODevice::Truncate));
    empty.close();
    QThread::msleep(50);
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadWrite | QIODevice::Truncate));
    again.write("\x89PNG first half");
    again.flush();
    // Still being written 0.7 s after the first close: not reported.
    QThread::msleep(700);
    EXPECT_EQ(watcher.QueuedNewFiles(), 0);
    again.write(" second half");
    again.close();
    ASSERT_TRUE(WaitUntil([&] { return watcher.QueuedNewFiles() == 1; }));
    QByteArray file;
    ASSERT_TRUE(watcher.TakeNewFile(file));
    EXPECT_EQ(file, fax + "shot.png");
    EXPECT_EQ(QFile(path).size(), qint64(sizeof("\x89PNG first half second half") - 1));
    QThread::msleep(800);
    EXPECT_EQ(watcher.QueuedNewFiles(), 0);
    EXPECT_EQ(notify.newFile.load(), 1);
    EXPECT_TRUE(watcher.Stop(10000));
}

TEST(FolderWatcherThread, FilesGoneBeforeTheyWereShownLeaveTheQueue)
{
    TWatchedFaxFolder watched;
    ASSERT_TRUE(watched.Start());
    const QByteArray& fax = watched.Fax;
    TNewFolderThread& watcher = watched.Watcher;

    // A burst of pictures, more than the window has taken, deleted again.
    for (const char* name : {"1.png", "2.png", "3.png"})
        Touch(fax + name, 45001);
    ASSERT_TRUE(WaitUntil([&] { return watcher.QueuedNewFiles() == 3 && !watcher.ScanPending(); }));
    for (const char* name : {"1.png", "3.png"})
        ASSERT_TRUE(QFile::remove(QString::fromUtf8(fax + name)));
    ASSERT_TRUE(WaitUntil([&] { return watcher.DateList().size() == 1 && !watcher.ScanPending(); }));
    EXPECT_EQ(watcher.QueuedNewFiles(), 1);

    // The next arrival queues behind the file still there; nothing that is gone is handed out.
    Touch(fax + "4.png", 45002);
    ASSERT_TRUE(WaitUntil([&] { return watcher.QueuedNewFiles() == 2; }));
    QByteArrayList taken;
    QByteArray file;
    while (watcher.TakeNewFile(file))
        taken += file;
    EXPECT_EQ(taken, QByteArrayList({fax + "2.png", fax + "4.png"}));
    EXPECT_TRUE(watcher.Stop(10000));
}

TEST(FolderWatcherThread, FolderAndFileNamesBeyondAscii)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The system's paths are Windows-1252 texts; on disk they are UTF-8.
    const QString folder = dir.path() + QStringLiteral("/M\u00e9t\u00e9o/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray fax = UnicodeToAnsi(folder);
    CountingNotify notify;
    TNewFolderThread watcher(&notify);
    watcher.Watch(fax, WatchedExtensions);
    ASSERT_TRUE(watcher.WaitForScan(10000));
    EXPECT_EQ(watcher.WatchedFolders(), QByteArrayList({fax}));

    // Held back while it is written, reported once closed.
    QFile arriving(folder + QStringLiteral("carte \u00e9t\u00e9.png"));
    ASSERT_TRUE(arriving.open(QIODevice::WriteOnly));
    arriving.write("\x89PNG first half");
    arriving.flush();
    const QByteArray name = fax + UnicodeToAnsi(QStringLiteral("carte \u00e9t\u00e9.png"));
    ASSERT_TRUE(WaitUntil([&] { return watcher.DateList().contains(name) && !watcher.ScanPending(); }));
    QThread::msleep(200);
    EXPECT_EQ(watcher.QueuedNewFiles(), 0);
    arriving.close();
    ASSERT_TRUE(WaitUntil([&] { return watcher.QueuedNewFiles() == 1; }));
    QByteArray file;
    ASSERT_TRUE(watcher.TakeNewFile(file));
    EXPECT_EQ(file, name);
    EXPECT_TRUE(watcher.Stop(10000));
}

TEST(FolderWatcherThread, EndsAtOnceWithoutFolders)
{
    TNewFolderThread watcher;
    watcher.Watch(",", {});
    EXPECT_TRUE(watcher.WaitForScan(10000));
    EXPECT_TRUE(watcher.Stop(1000));
    EXPECT_TRUE(watcher.DateList().isEmpty());
}
