/*
 * Runs the rebuild of a folder's message list on a fresh copy of the fixture messages, then
 * compares the saved MsgList.txt, its backup and the shared list in memory. The rebuild is called
 * directly, on its own thread, or through its window. Two plain functions can be put in as seams:
 * one holds the scan at a gate, the other records routing calls. They keep their state in globals,
 * which SetUp resets before each test.
 */
#include "MsgListTestSupport.h"

#include "BuildMsgListForm.h"
#include "FileIO.h"
#include "Folders.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QTimer>

#include <thread>

using namespace msglisttest;

namespace {

QByteArray FixtureFolder()
{
    // The macro's value must end in a slash, since the rest is appended directly; callers likewise
    // rely on the slash at the end of the result.
    return QByteArray(BREVANT_TEST_DATA) + "msglist/folder/";
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, so
// SetUp still runs on to its end.
void CopyFixtures(const QByteArray& target)
{
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(target)));
    QByteArrayList names;
    ListFiles(FixtureFolder() + '*', names);
    // Stops on a missing or incomplete fixture folder, which would otherwise show up later as
    // puzzling entry counts.
    ASSERT_GE(names.size(), 7);
    for (const QByteArray& name : names)
        ASSERT_TRUE(WriteBytes(target + name, FileBytes(FixtureFolder() + name))) << name.constData();
}

// A seam that holds the rebuild in its scan until released.
std::atomic<bool> g_entered{false};
std::atomic<bool> g_release{false};

// Reports that the scan has begun, then polls until g_release is set. Once the gate is open it no
// longer waits, and it accepts names ending in ".msg" only, so plain.eml is left out.
bool BlockingIsIndexable(const QByteArray& path)
{
    g_entered = true;
    while (!g_release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return path.endsWith(".msg");
}

QMutex g_routedLock;
QByteArrayList g_routed;

// Answers true for 0001_KX7ABC.msg alone, so a test can tell how the rebuild goes on after a route
// that succeeds and after one that fails.
bool RecordRoute(const QByteArray& file, const QByteArray& source, const QByteArray& event)
{
    QMutexLocker locker(&g_routedLock);
    g_routed.append(MsgListNameOf(file) + ' ' + source + ' ' + event);
    return file.endsWith("0001_KX7ABC.msg");
}

class MsgListRebuildTest : public MsgListFixture
{
protected:
    void SetUp() override
    {
        MsgListFixture::SetUp();
        g_entered = false;
        g_release = false;
        g_routed.clear();
        folder_ = Folder() + "Inbox/";
        CopyFixtures(folder_);
    }
    void TearDown() override
    {
        // Opens the gate before the base class cleans up, so that a scan still polling in
        // BlockingIsIndexable can leave its loop.
        g_release = true;
        MsgListFixture::TearDown();
    }

    // Uses a new progress object each time, so no Cancel flag or percentage carries over. By
    // default no special folders are named.
    TMsgListRebuildResult Run(TMsgListRebuildFolders folders = {})
    {
        TMsgListRebuildProgress progress;
        return RebuildMsgList(TMsgListRebuildJob{folder_, folders}, progress);
    }
    QByteArrayList Lines(const QByteArray& folder) const
    {
        QByteArrayList lines;
        ReadFileToStrings(folder + "MsgList.txt", &lines);
        return lines;
    }
    QByteArray Field(int column, const char* name) { return SharedMsgList.GetField(column, folder_ + name); }

    QByteArray folder_;
};

}  // namespace

TEST_F(MsgListRebuildTest, IndexesTheMessageFilesAndSavesLikeAnySave)
{
    // Neither name may reach the list. In a line such as "old.msg=Email;Posted" the first '=' ends
    // the name, so "a=b.msg" would be read back as "a".
    ASSERT_TRUE(WriteBytes(folder_ + "a=b.msg", "Subject: x\r\n\r\nx\r\n"));
    ASSERT_TRUE(WriteBytes(folder_ + " lead.msg", "Subject: x\r\n\r\nx\r\n"));
    ASSERT_TRUE(WriteBytes(folder_ + "MsgList.txt", "old.msg=Email;Posted\r\n"));
    SharedMsgList.SetField(MsgListStatus, folder_ + "old.msg", "Deferred");  // a cached change
    mailtest::LogCapture log;

    EXPECT_EQ(Run(), TMsgListRebuildResult::Done);
    const QByteArrayList lines = Lines(folder_);
    // One check line and three entries: 0001_KX7ABC.msg, 0002_KX7ABC.msg and plain.eml.
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.first(), MsgListCheckLine(lines, 1));
    EXPECT_TRUE(IsValidMessageList(folder_ + "MsgList.txt"));
    // The backup holds the old file's bytes, with "Posted"; the cached "Deferred" was not written
    // out first.
    EXPECT_EQ(FileBytes(folder_ + "MsgList.bak"), "old.msg=Email;Posted\r\n");
    EXPECT_TRUE(log.Text().contains("cannot be listed"));

    EXPECT_EQ(Field(MsgListType, "0001_KX7ABC.msg"), "Email,OutMail");
    EXPECT_EQ(Field(MsgListStatus, "0001_KX7ABC.msg"), "Posted");
    EXPECT_EQ(Field(MsgListMid, "0001_KX7ABC.msg"), "0001_KX7ABC");
    EXPECT_EQ(Field(MsgListTo, "0001_KX7ABC.msg"), "KX7ABC@tidewick");
    EXPECT_EQ(Field(MsgListFrom, "0001_KX7ABC.msg"), "Anna Berg");
    // A semicolon also separates the fields of a line, so this subject shows that quotes and
    // separators survive saving.
    EXPECT_EQ(Field(MsgListSubject, "0001_KX7ABC.msg"), "\"Quoted\" wind; sea 2 m");
    EXPECT_EQ(Field(MsgListDate, "0001_KX7ABC.msg"), GetFileDateText(folder_ + "0001_KX7ABC.msg"));
    EXPECT_EQ(Field(MsgListSize, "0001_KX7ABC.msg"), QByteArray::number(GetStoredFileSize(folder_ + "0001_KX7ABC.msg")));
    EXPECT_EQ(Field(MsgListVia, "0001_KX7ABC.msg"), "Tidewick.Telnet");
    EXPECT_EQ(Field(MsgListBvUid, "0001_KX7ABC.msg"), "");

    EXPECT_EQ(Field(MsgListType, "0002_KX7ABC.msg"), "Radio,InMsg");
    EXPECT_EQ(Field(MsgListMid, "0002_KX7ABC.msg"), "0002_KX7ABC");
    EXPECT_EQ(Field(MsgListTo, "0002_KX7ABC.msg"), "Bo");
    EXPECT_EQ(Field(MsgListSubject, "0002_KX7ABC.msg"), "Unbalanced \" quote");
    EXPECT_EQ(Field(MsgListSubject, "plain.eml"), "=?ISO-8859-1?Q?Caf=E9?=") << "stored undecoded";
    EXPECT_EQ(Field(MsgListMid, "plain.eml"), "plain");
    EXPECT_EQ(SharedMsgList.GetEntryLine(folder_ + "old.msg"), "") << "the cached list was replaced";

    // The posted message still counts for its channel despite the quotes in its subject.
    EXPECT_EQ(SharedMsgList.CountPostedVia(folder_, "telnet.tidewick", nullptr), 1);
    QByteArrayList memory;
    SharedMsgList.GetFolderLines(folder_, memory);
    // The list in memory has no check line, so the saved lines are compared from the second on.
    EXPECT_EQ(memory, lines.mid(1));
    EXPECT_FALSE(SharedMsgList.IsFolderChanged(folder_));
}

TEST_F(MsgListRebuildTest, RefusedFoldersAndMissingOnes)
{
    const QByteArray root = Folder();
    TMsgListRebuildFolders folders;
    folders.UserRoot = root;
    folders.Capture = root + "capture/";
    folders.Import = root + "Import/";
    folders.CommonImport = root + "common/Import/";
    folders.Files = root + "Files/";
    folders.FilesTemp = root + "Files/Temp/";
    folders.Temp = root + "Temp/";
    // Most of these differ in case from the configured paths, so the refusal has to ignore case.
    // Each folder is created and given a message, so neither a missing nor an empty folder can
    // explain the result.
    const QByteArray refused[] = {root,          root + "Capture/",   root + "IMPORT/", root + "common/import/",
                                  root + "files/", root + "FILES/TEMP/", root + "temp/"};
    for (const QByteArray& folder : refused) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(folder)));
        ASSERT_TRUE(WriteBytes(folder + "x.msg", "Subject: x\r\n\r\nx\r\n"));
        TMsgListRebuildProgress progress;
        EXPECT_EQ(RebuildMsgList({folder, folders}, progress), TMsgListRebuildResult::Refused);
        EXPECT_FALSE(FileExists(folder + "MsgList.txt"));
    }
    TMsgListRebuildProgress progress;
    EXPECT_EQ(RebuildMsgList({root + "missing/", folders}, progress), TMsgListRebuildResult::Refused);
    // Only the root itself is refused: a folder below it is rebuilt under the same settings.
    EXPECT_EQ(RebuildMsgList({root + "Inbox/", folders}, progress), TMsgListRebuildResult::Done);
}

TEST_F(MsgListRebuildTest, AbortKeepsTheOldFileAndDropsTheCache)
{
    ASSERT_TRUE(WriteBytes(folder_ + "MsgList.txt", "old.msg=Email;Posted\r\n"));
    SharedMsgList.SetField(MsgListStatus, folder_ + "old.msg", "Unsaved");
    TMsgListRebuildProgress progress;
    // Cancel is set before the start, so the rebuild ends before it saves anything.
    progress.Cancel = true;
    EXPECT_EQ(RebuildMsgList({folder_, {}}, progress), TMsgListRebuildResult::Aborted);
    EXPECT_EQ(FileBytes(folder_ + "MsgList.txt"), "old.msg=Email;Posted\r\n");
    EXPECT_FALSE(FileExists(folder_ + "MsgList.bak"));
    // The cached "Unsaved" is gone, and the field is read from the untouched file again.
    EXPECT_EQ(Field(MsgListStatus, "old.msg"), "Posted");
}

TEST_F(MsgListRebuildTest, OneRebuildAtATime)
{
    TMsgListRebuildSeams seams;
    seams.IsIndexableFile = BlockingIsIndexable;
    SetMsgListRebuildSeams(seams);
    TMsgListRebuildThread first(TMsgListRebuildJob{folder_, {}});
    first.start();
    // Wait until the first rebuild is inside its scan. If Run() got in first, it would block this
    // thread at the gate, and the line that opens the gate would never be reached.
    while (!g_entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Run(), TMsgListRebuildResult::Busy);
    g_release = true;
    ASSERT_TRUE(first.wait(30000));
    EXPECT_EQ(first.Result(), TMsgListRebuildResult::Done);
    EXPECT_EQ(first.Progress.Percent.load(), 100);
    EXPECT_EQ(SharedMsgList.CountEntries(folder_), 4) << "every .msg file, as the seam says";
    // The finished rebuild has given up its claim, so another may start. The gate is still open,
    // so this one does not wait.
    EXPECT_EQ(Run(), TMsgListRebuildResult::Done);
}

TEST_F(MsgListRebuildTest, ExternalFolderMessagesArePostedAgain)
{
    TMsgListRebuildSeams seams;
    seams.RouteMessageFile = RecordRoute;
    SetMsgListRebuildSeams(seams);
    TMsgListRebuildFolders folders;
    folders.External = folder_;
    TMsgListRebuildProgress progress;
    EXPECT_EQ(RebuildMsgList({folder_, folders}, progress), TMsgListRebuildResult::Done);
    EXPECT_EQ(progress.Step(), RebuildStepPosting);
    // Each file is first routed with source "build". 0001 succeeds there and is done; the other
    // two return false and are tried once more as "user".
    EXPECT_EQ(g_routed, (QByteArrayList{"0001_KX7ABC.msg build Post", "0002_KX7ABC.msg build Post",
                                        "0002_KX7ABC.msg user Post", "plain.eml build Post", "plain.eml user Post"}));

    g_routed.clear();
    EXPECT_EQ(Run(), TMsgListRebuildResult::Done) << "another folder";
    EXPECT_TRUE(g_routed.isEmpty());

    // A folder named like the External folder in other case is a folder of its own: nothing is sent.
    folders.External = folder_.toUpper();
    ASSERT_NE(folders.External, folder_);
    // Unlike the refused folders, the External folder is matched with regard to case.
    EXPECT_EQ(RebuildMsgList({folder_, folders}, progress), TMsgListRebuildResult::Done);
    EXPECT_TRUE(g_routed.isEmpty());
}

TEST_F(MsgListRebuildTest, EncryptedRebuildLeavesOnlyAnEncryptedList)
{
    // Written before encryption is switched on, so a plain list exists that the rebuild has to
    // replace.
    ASSERT_TRUE(WriteBytes(folder_ + "MsgList.txt", "old.msg=Email;Posted\r\n"));
    mailtest::ScopedEncryptFiles encrypt(true);
    EXPECT_EQ(Run(), TMsgListRebuildResult::Done);
    EXPECT_FALSE(QFileInfo::exists(AnsiToUnicode(folder_ + "MsgList.txt")));
    EXPECT_FALSE(QFileInfo::exists(AnsiToUnicode(folder_ + "MsgList.bak")));
    EXPECT_TRUE(QFileInfo::exists(AnsiToUnicode(folder_ + "MsgList.(txt)")));
    EXPECT_TRUE(QFileInfo::exists(AnsiToUnicode(folder_ + "MsgList.(bak)")));
    // Reading by the plain name still gives clear lines, while the stored bytes must not show a
    // message name.
    const QByteArrayList lines = Lines(folder_);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.first(), MsgListCheckLine(lines, 1));
    EXPECT_FALSE(FileBytes(folder_ + "MsgList.(txt)").contains("0001_KX7ABC"));
}

TEST_F(MsgListRebuildTest, WindowShowsTheRebuildAndCanAbort)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    {
        TBuildMsgListForm form(nullptr, folder_);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Brevant Index Rebuild"));
        EXPECT_EQ(form.ShowModal(), mrOk);
        QByteArray relative = MakeRootRelativePath(folder_);
        // The label shows the path without its final slash.
        relative.chop(1);
        EXPECT_EQ(form.Label1->text(), AnsiToUnicode("Building Message list for\r\n\"" + relative + "\" folder"));
        EXPECT_EQ(form.Label2->text(), QString::fromLatin1(RebuildStepSaving));
        EXPECT_EQ(form.ProgressBar->value(), 100);
        EXPECT_EQ(form.Result(), TMsgListRebuildResult::Done);
        EXPECT_EQ(Lines(folder_).size(), 4);
    }

    const QByteArray before = FileBytes(folder_ + "MsgList.txt");
    SharedMsgList.Clear();
    TMsgListRebuildSeams seams;
    seams.IsIndexableFile = BlockingIsIndexable;
    SetMsgListRebuildSeams(seams);
    TBuildMsgListForm form(nullptr, folder_);
    QTimer abortWhenBusy;
    abortWhenBusy.setInterval(2);
    // ShowModal blocks, so the click has to come from a timer in its event loop. The timer waits
    // for the scan to reach the gate, clicks, and only then opens it; the abort is thus requested
    // while the scan is certain to be running.
    QObject::connect(&abortWhenBusy, &QTimer::timeout, [&] {
        if (!g_entered)
            return;
        abortWhenBusy.stop();
        form.AbortButton->click();
        EXPECT_FALSE(form.AbortButton->isEnabled());
        g_release = true;
    });
    abortWhenBusy.start();
    EXPECT_EQ(form.ShowModal(), mrCancel);
    EXPECT_EQ(form.Result(), TMsgListRebuildResult::Aborted);
    // The list saved by the first rebuild stays byte for byte as it was.
    EXPECT_EQ(FileBytes(folder_ + "MsgList.txt"), before);
}
