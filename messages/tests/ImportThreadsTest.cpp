// The import of dropped files: which files are read, where they go afterwards (Processed, Faulty,
// a processed marker), and the watching thread.

#include "ImportThreads.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailTestSupport.h"
#include "MessageIds.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <unistd.h>

using mailtest::FileBytes;
using mailtest::FileExists;
using mailtest::WriteBytes;

namespace {

const QByteArray GoodText = "To: bob@example.net\r\nSubject: Weather\r\n\r\nsend GFS:10N,20N,10W,20W\r\n";

class ImportDropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedUser_ = UserRootPath;
        savedCommon_ = CommonRootPath;
        savedOutbox_ = OutBoxFolder;
        UserRootPath = CommonRootPath = root_.Path();
        OutBoxFolder = Make("Outbox/");
        import_ = Make("Import/");
        FreeMidList();
        MidList = new TThreadStringList;
        TMailCodecs codecs;
        codecs.ParseMessage = &ParseMessage;
        codecs.MimeEncodeMail = &MimeEncodeMail;
        SetMailCodecs(codecs);
        TStoreSeams seams;
        seams.RouteMessage = [this](TMail& message, const QByteArray& source, const QByteArray& event) {
            std::lock_guard<std::mutex> guard(routedLock_);
            routed_ << source + ' ' + event + ' ' + message.GetHeader("Subject");
            bodies_ << message.Body.join("\r\n");
            if (onRoute_)
                onRoute_();
            if (message.GetHeader("Subject") == failSubject_) {
                message.StoreFailed = true;
                return false;
            }
            return true;
        };
        seams_ = std::make_unique<ScopedStoreSeams>(seams);
    }
    void TearDown() override
    {
        seams_.reset();
        SetMailCodecs(TMailCodecs{});
        FreeMidList();
        OutBoxFolder = savedOutbox_;
        UserRootPath = savedUser_;
        CommonRootPath = savedCommon_;
    }

    QByteArray Make(const char* name)
    {
        const QByteArray path = root_.Path() + name;
        QDir().mkpath(QFile::decodeName(path));
        return path;
    }
    QByteArrayList Routed()
    {
        std::lock_guard<std::mutex> guard(routedLock_);
        return routed_;
    }

    mailtest::ScratchFolder root_;
    ScopedSettingsStores stores_{root_.Path()};
    ScopedSystemsList systems_;
    mailtest::ScopedEncryptFiles plain_{false};
    std::unique_ptr<ScopedStoreSeams> seams_;
    std::mutex routedLock_;
    QByteArrayList routed_;
    QByteArrayList bodies_;
    std::function<void()> onRoute_;  // runs while a message is routed
    QByteArray failSubject_;         // a message with this subject cannot be stored (disk full)
    QByteArray import_;
    QByteArray savedUser_, savedCommon_, savedOutbox_;
};

TEST(ImportNames, ProcessedMarkerAndFolderLists)
{
    EXPECT_EQ(ProcessedMarkerName("/i/req.txt"), "/i/req.processed.txt");
    EXPECT_EQ(ProcessedMarkerName("/i/a.b.msg"), "/i/a.b.processed.msg");
    EXPECT_EQ(ProcessedMarkerName("/i/noext"), "/i/noext.processed");

    TImportFolders folders{"/r/Import/", "/R/import", "/p/PW/"};
    EXPECT_EQ(folders.Scanned(), QByteArrayList({"/r/Import/", "/p/PW/"}));
    EXPECT_EQ(folders.Watched(), QByteArrayList({"/r/Import/", "/p/PW/"}));
    folders = TImportFolders{"/r/Import/", "/c/Import/", QByteArray()};
    EXPECT_EQ(folders.Scanned(), QByteArrayList({"/r/Import/", "/c/Import/"}));
    EXPECT_EQ(folders.Watched(), QByteArrayList({"/r/Import/"}));  // the common folder is only scanned
}

TEST_F(ImportDropTest, ImportedFileGoesToProcessedOrIsDeleted)
{
    Make("Import/Processed/");
    const QByteArray file = import_ + "request.txt";
    ASSERT_TRUE(WriteBytes(file, GoodText));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
    EXPECT_FALSE(FileExists(file));
    EXPECT_EQ(FileBytes(import_ + "Processed/request.txt"), GoodText);
    EXPECT_EQ(Routed(), QByteArrayList({"Import Received Weather"}));

    // Another drop of a different file under the same name: a second copy, the first kept.
    const QByteArray second = GoodText + "more\r\n";
    ASSERT_TRUE(WriteBytes(file, second));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
    EXPECT_EQ(FileBytes(import_ + "Processed/request.txt"), GoodText);
    EXPECT_EQ(FileBytes(import_ + "Processed/request(2).txt"), second);

    // Without a Processed folder the imported file is only deleted.
    QDir(QFile::decodeName(import_ + "Processed")).removeRecursively();
    ASSERT_TRUE(WriteBytes(file, GoodText));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(FileExists(import_ + "Processed"));
}

TEST_F(ImportDropTest, FilesThatAreNotImportFilesStay)
{
    struct Case {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"picture.jpg", GoodText},
        {"MsgList.txt", GoodText},
        {"old.processed.txt", GoodText},
        {"noext", GoodText},
        {"empty.txt", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = import_ + c.name;
        ASSERT_TRUE(WriteBytes(file, c.text));
        EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Skipped);
        EXPECT_TRUE(FileExists(file));
    }
    EXPECT_TRUE(Routed().isEmpty());
}

TEST_F(ImportDropTest, RefusedFileIsMovedToFaultyNeverDeleted)
{
    mailtest::LogCapture log;
    // An attachment reference that leaves the import folder is refused by the import.
    const QByteArray secret = root_.Path() + "secret.txt";
    ASSERT_TRUE(WriteBytes(secret, "private"));
    const QByteArray bad = "To: bob@example.net\r\nSubject: Bad\r\n\r\n[Attachment: ../secret.txt]\r\n";
    const QByteArray file = import_ + "bad.txt";
    ASSERT_TRUE(WriteBytes(file, bad));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Faulty);
    EXPECT_FALSE(FileExists(file));
    EXPECT_EQ(FileBytes(import_ + "Faulty/bad.txt"), bad);  // Faulty made when missing
    EXPECT_EQ(FileBytes(secret), "private");
    EXPECT_TRUE(log.Text().contains("Import failed"));

    // The same bad file again: the Faulty copy already holds it.
    ASSERT_TRUE(WriteBytes(file, bad));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Faulty);
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(FileExists(import_ + "Faulty/bad(2).txt"));
}

// Names are the system's Windows-1252 text: a drop whose name has characters outside it cannot
// be read under that name; it is logged and set aside, and names that fit are imported.
TEST_F(ImportDropTest, NameOutsideTheCharacterSetIsSetAside)
{
    mailtest::LogCapture log;
    const QString folder = QFile::decodeName(import_);
    const QString odd = QStringLiteral("\u5929\u6C14 route.txt");
    const QStringList fitting = {QStringLiteral("Gr\u00FC\u00DFe \u20AC.txt"), QStringLiteral("odd.jpg")};
    const QStringList all = QStringList(fitting) << odd << QStringLiteral("\u5929.jpg");
    for (const QString& name : all) {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(GoodText) > 0);
    }
    EXPECT_EQ(RunImportPass(TImportFolders{import_, QByteArray(), QByteArray()}, {}, 0), 1);
    EXPECT_EQ(Routed().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + fitting.at(0)));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("\u5929.jpg")));  // not an import file
    EXPECT_FALSE(QFileInfo::exists(folder + odd));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("Faulty/") + odd));
    EXPECT_TRUE(log.Text().contains("cannot be read under its name"));
}

// The disk filled up half-way through a file of messages without X-MID: the retry goes on from the
// message that was not stored (the ones before it would get new MIDs and come in twice).
TEST_F(ImportDropTest, RetryAfterAFullDiskGoesOnWhereItStopped)
{
    const QByteArray text = "###break###\r\nTo: a@example.net\r\nSubject: One\r\n\r\nx\r\n"
                            "###break###\r\nTo: b@example.net\r\nSubject: Two\r\n\r\ny\r\n"
                            "###break###\r\nTo: c@example.net\r\nSubject: Three\r\n\r\nz\r\n";
    const QByteArray file = import_ + "reports.txt";
    ASSERT_TRUE(WriteBytes(file, text));
    failSubject_ = "Two";
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::NotStored);
    EXPECT_EQ(FileBytes(file), text);
    failSubject_.clear();
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
    EXPECT_EQ(Routed(), QByteArrayList({"Import Received One", "Import Received Two", "Import Received Two",
                                        "Import Received Three"}));

    // Changed in between, the file is read from its start again.
    ASSERT_TRUE(WriteBytes(file, text));
    failSubject_ = "Two";
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::NotStored);
    failSubject_.clear();
    ASSERT_TRUE(WriteBytes(file, text + "\r\n"));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
    EXPECT_EQ(Routed().size(), 4 + 2 + 3);

    // A message refused before the disk filled still sends the file to Faulty after the retry.
    const QByteArray refused = "###break###\r\nTo: a@example.net\r\nSubject: Bad\r\n\r\n[Attachment: ../x.txt]\r\n";
    ASSERT_TRUE(WriteBytes(file, refused + text));
    failSubject_ = "Two";
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::NotStored);
    failSubject_.clear();
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Faulty);
    EXPECT_EQ(FileBytes(import_ + "Faulty/reports.txt"), refused + text);
    EXPECT_EQ(Routed().mid(9), QByteArrayList({"Import Received One", "Import Received Two", "Import Received Two",
                                               "Import Received Three"}));
}

TEST_F(ImportDropTest, FileChangedWhileImportedIsKeptInFaulty)
{
    // The writer was still at work (or put another file in its place) while the file was read: what
    // it wrote since was never imported and must not be deleted with the file.
    struct Case {
        const char* name;
        bool processed;
        QByteArray later;
    };
    const Case cases[] = {
        {"appended.txt", false, GoodText + "###break###\r\nTo: c@example.net\r\nSubject: Late\r\n\r\nx\r\n"},
        {"replaced.txt", false, "To: d@example.net\r\nSubject: Other\r\n\r\ny\r\n"},
        {"withcopy.txt", true, GoodText + "tail\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.processed)
            Make("Import/Processed/");
        const QByteArray file = import_ + c.name;
        ASSERT_TRUE(WriteBytes(file, GoodText));
        bool written = false;
        onRoute_ = [&] {
            if (!std::exchange(written, true))
                WriteBytes(file, c.later);
        };
        mailtest::LogCapture log;
        EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Faulty);
        EXPECT_FALSE(FileExists(file));
        EXPECT_EQ(FileBytes(import_ + "Faulty/" + c.name), c.later);
        EXPECT_FALSE(FileExists(import_ + "Processed/" + c.name));
        EXPECT_TRUE(log.Text().contains("changed while it was imported"));
        onRoute_ = nullptr;
    }
}

TEST_F(ImportDropTest, ControlBytesInANameStayInOneLogLine)
{
    mailtest::LogCapture log;
    const QByteArray bad = "To: bob@example.net\r\nSubject: Bad\r\n\r\n[Attachment: /etc/hostname]\r\n";
    const QByteArray file = import_ + "bad\r\nFORGED line.txt";
    ASSERT_TRUE(WriteBytes(file, bad));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Faulty);
    EXPECT_EQ(FileBytes(import_ + "Faulty/" + ExtractNamePart(file)), bad);
    const QByteArray text = log.Text();
    EXPECT_TRUE(text.contains("Import failed"));
    EXPECT_FALSE(text.contains("\nFORGED")) << text.toStdString();
}

TEST_F(ImportDropTest, LinkIsNeverFollowedAndMovedAside)
{
    const QByteArray outside = root_.Path() + "outside.txt";
    ASSERT_TRUE(WriteBytes(outside, GoodText));
    const QByteArray link = import_ + "link.txt";
    ASSERT_TRUE(QFile::link(QFile::decodeName(outside), QFile::decodeName(link)));
    EXPECT_EQ(ImportDroppedFile(link, 0), TImportOutcome::Faulty);
    EXPECT_TRUE(Routed().isEmpty());
    EXPECT_TRUE(QFileInfo(QFile::decodeName(import_ + "Faulty/link.txt")).isSymLink());
    EXPECT_EQ(FileBytes(outside), GoodText);
}

TEST_F(ImportDropTest, ProcessedMarkerWithSameDateSkipsUntilTheFileChanges)
{
    const QByteArray file = import_ + "locked.txt";
    ASSERT_TRUE(WriteBytes(file, GoodText));
    const TDateTime date = ProgramNow() - 1;
    ASSERT_TRUE(SetStoredFileDate(file, date));
    const QByteArray marker = import_ + "locked.processed.txt";
    ASSERT_TRUE(CopyStoredFile(file, marker, false));
    ASSERT_TRUE(SetStoredFileDate(marker, date));

    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Skipped);
    EXPECT_TRUE(Routed().isEmpty());

    // A newer copy under the same name is imported again; the stale marker goes with it.
    ASSERT_TRUE(SetStoredFileDate(file, date + 0.5));
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
    EXPECT_EQ(Routed().size(), 1);
    EXPECT_FALSE(FileExists(marker));
}

TEST_F(ImportDropTest, FileThatCannotBeTakenAwayIsLeftInPlace)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const QByteArray file = import_ + "stuck.txt";
    ASSERT_TRUE(WriteBytes(file, GoodText));
    QFile::setPermissions(QFile::decodeName(import_.left(import_.size() - 1)),
                          QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Kept);
    // The next pass (another program's drop into a folder the station may only read) leaves it.
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Skipped);
    EXPECT_EQ(Routed().size(), 1);
    QFile::setPermissions(QFile::decodeName(import_.left(import_.size() - 1)),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(FileBytes(file), GoodText);
}

bool ImportThreadsWaitFor(const std::function<bool()>& test, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!test()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

TEST_F(ImportDropTest, ThreadImportsDropsInWatchedFoldersAndCommonOnTheNextPass)
{
    const QByteArray common = Make("Common/Import/");
    ASSERT_TRUE(WriteBytes(import_ + "early.txt", GoodText));

    TImportThread thread;
    thread.Folders = TImportFolders{import_, common, QByteArray()};
    thread.EmptyWaitMs = 0;
    thread.QuietMs = 0;
    thread.Resume();
    EXPECT_TRUE(ImportThreadsWaitFor([&] { return !FileExists(import_ + "early.txt"); }));  // the first pass
    ASSERT_TRUE(ImportThreadsWaitFor([&] { return thread.Passes() >= 1; }));

    // A drop into the watched folder is imported at once.
    ASSERT_TRUE(WriteBytes(import_ + "later.txt", GoodText));
    EXPECT_TRUE(ImportThreadsWaitFor([&] { return !FileExists(import_ + "later.txt"); }));

    // The common folder is not watched: its file waits for the next pass another change causes.
    ASSERT_TRUE(ImportThreadsWaitFor([&] { return thread.Passes() >= 2; }));
    QThread::msleep(300);
    const int passes = thread.Passes();
    ASSERT_TRUE(WriteBytes(common + "common.txt", GoodText));
    QThread::msleep(300);
    EXPECT_TRUE(FileExists(common + "common.txt"));
    EXPECT_EQ(thread.Passes(), passes);
    ASSERT_TRUE(WriteBytes(import_ + "nudge.jpg", "x"));
    EXPECT_TRUE(ImportThreadsWaitFor([&] { return !FileExists(common + "common.txt"); }));
    EXPECT_TRUE(FileExists(import_ + "nudge.jpg"));

    EXPECT_TRUE(thread.StopAndWait());
    EXPECT_TRUE(thread.Done());
    EXPECT_FALSE(thread.Fault());
    EXPECT_EQ(Routed().size(), 3);
}

// A weather-routing program writes its request in pieces with pauses: the import waits until it
// has been left alone for the quiet time, and takes the whole text.
TEST_F(ImportDropTest, ThreadWaitsForAFileStillBeingWritten)
{
    TImportThread thread;
    thread.Folders = TImportFolders{import_, QByteArray(), QByteArray()};
    thread.EmptyWaitMs = 3000;
    thread.QuietMs = 4000;
    thread.Resume();
    ASSERT_TRUE(ImportThreadsWaitFor([&] { return thread.Passes() >= 1; }));
    const int passes = thread.Passes();

    QFile writer(QFile::decodeName(import_ + "route request.txt"));
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(writer.write("To: bob@example.net\r\nSubject: Weather\r\n") > 0);
    ASSERT_TRUE(writer.flush());
    // The pass the new name woke has looked at the file.
    ASSERT_TRUE(ImportThreadsWaitFor([&] { return thread.Passes() > passes; }));
    EXPECT_TRUE(Routed().isEmpty());
    ASSERT_TRUE(writer.write("\r\nsend GFS:10N,20N,10W,20W\r\n") > 0);
    writer.close();

    EXPECT_TRUE(ImportThreadsWaitFor([&] { return !FileExists(import_ + "route request.txt"); }, 30000));
    EXPECT_TRUE(thread.StopAndWait());
    ASSERT_EQ(Routed(), QByteArrayList{"Import Received Weather"});
    std::lock_guard<std::mutex> guard(routedLock_);
    EXPECT_TRUE(bodies_.at(0).contains("send GFS:10N,20N,10W,20W"));
}

}  // namespace
