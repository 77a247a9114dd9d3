// Housekeeping passes in a temporary store: orphan entries, new files and their posting, file
// coding, old transfer, temporary, log and capture files, orphaned attachments, AutoSave rules,
// and the thread's run, abort and stop.

#include "Housekeeping.h"

#include "DateTimeUtils.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailTestSupport.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using mailtest::FileBytes;
using mailtest::FileExists;
using mailtest::WriteBytes;

namespace {

QByteArray Message(const char* type, const char* status, const QByteArray& extra = QByteArray())
{
    QByteArray text = QByteArray("X-Type: ") + type + "\r\n";
    if (*status)
        text += QByteArray("X-Status: ") + status + "\r\n";
    return text + extra + "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: Hi\r\n\r\nBody\r\n";
}

class HousekeepingStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        msglisttest::ResetMsgListState();
        savedUserRoot_ = UserRootPath;
        UserRootPath = root_.Path();
        InBoxFolder = Make("Inbox/");
        OutBoxFolder = Make("Outbox/");
        SavedInboxFolder = Make("Saved Inbox/");
        SavedOutboxFolder = Make("Saved Outbox/");
        TrashFolder = Make("Trash/");
        LogsFolder = Make("Logs/");
        CaptureFolder = Make("Capture/");
        files_ = std::make_unique<mailtest::ScopedMailFolders>(Make("Files/"), Make("Files/Temp/"));
        TStoreSeams seams;
        seams.RouteMessage = [this](TMail& message, const QByteArray& source, const QByteArray& event) {
            std::lock_guard<std::mutex> guard(routedLock_);
            routed_ << ExtractNamePart(message.FileName) + ' ' + source + ' ' + event;
            return false;
        };
        seams_ = std::make_unique<ScopedStoreSeams>(seams);
        thread_.TaskPauseMs = 0;
        thread_.NewFilePauseMs = 0;
        THousekeepingSettings settings;
        settings.LogFile = "Housekeeping.txt";
        thread_.SetSettings(settings);
    }
    void TearDown() override
    {
        EXPECT_TRUE(thread_.StopAndWait());
        seams_.reset();
        files_.reset();
        ClearStoreFolderPaths();
        UserRootPath = savedUserRoot_;
        msglisttest::ResetMsgListState();
    }

    QByteArray Make(const char* name)
    {
        const QByteArray path = root_.Path() + name;
        QDir().mkpath(QFile::decodeName(path));
        return path;
    }
    static void Age(const QByteArray& file, double days) { ASSERT_TRUE(SetStoredFileDate(file, ProgramNow() - days)); }
    // Runs a pass to its end, draining the index window's queue as the main timer does.
    void RunPass(int level)
    {
        ASSERT_TRUE(thread_.StartRun(level));
        QElapsedTimer timer;
        timer.start();
        while (thread_.IsBusy() && timer.elapsed() < 20000) {
            ChangedFilesQueue.Clear();
            QThread::msleep(5);
        }
        ASSERT_FALSE(thread_.IsBusy());
    }
    QByteArrayList Routed()
    {
        std::lock_guard<std::mutex> guard(routedLock_);
        return routed_;
    }
    QByteArray HousekeepingLog() const { return FileBytes(LogsFolder + "Housekeeping.txt"); }

    mailtest::ScratchFolder root_;
    mailtest::ScopedEncryptFiles plain_{false};
    std::unique_ptr<mailtest::ScopedMailFolders> files_;
    std::unique_ptr<ScopedStoreSeams> seams_;
    std::mutex routedLock_;
    QByteArrayList routed_;
    QByteArray savedUserRoot_;
    THousekeepingThread thread_;
};

TEST(HousekeepingRules, RulesAndTargets)
{
    const QByteArray saved = UserRootPath;
    UserRootPath = "/data/";
    struct Case {
        const char* text;
        bool ok;
        const char *folder, *status;
        int days;
        const char *action, *path;
    };
    const Case cases[] = {
        {"Outbox,Sent,30,Move,Archive\\%yyyy-mm%\\*.txt", true, "/data/Outbox/", "Sent", 30, "Move",
         "/data/Archive/%yyyy-mm%/*.txt"},
        {"\\Inbox;;7;Save", true, "/data/Inbox/", "", 7, "Save", ""},
        {"/mnt/mail/Old,\x93" "Failed, Error\x94,3,Delete", true, "/mnt/mail/Old/", "Failed, Error", 3, "Delete", ""},
        {"Outbox,Sent,9,Move,Archive", true, "/data/Outbox/", "Sent", 9, "Move", "/data/Archive/"},
        {"Outbox,Sent,9", false, "/data/Outbox/", "Sent", 9, "", ""},
        {"Inbox,,0,Delete", true, "/data/Inbox/", "", 0, "Delete", ""},
        // Days that are no age: the rule would act on every message of its folder.
        {"Inbox,,,Delete", false, "/data/Inbox/", "", 0, "Delete", ""},
        {"Inbox,, ,Delete", false, "/data/Inbox/", "", 0, "Delete", ""},
        {"Inbox,,ten,Delete", false, "/data/Inbox/", "", 0, "Delete", ""},
        {"Inbox,,1.5,Delete", false, "/data/Inbox/", "", 0, "Delete", ""},
        {"Inbox,,-3,Delete", false, "/data/Inbox/", "", 0, "Delete", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TAutoSaveRule rule;
        EXPECT_EQ(ParseAutoSaveRule(c.text, rule), c.ok);
        EXPECT_EQ(rule.Folder, c.folder);
        EXPECT_EQ(rule.Status, c.status);
        EXPECT_EQ(rule.Days, c.days);
        EXPECT_EQ(rule.Action, c.action);
        EXPECT_EQ(rule.Path, c.path);
    }
    UserRootPath = saved;

    QByteArray folder, extension;
    AutoSaveTarget("/d/Archive/%yyyy-mm%/*.txt", EncodeDateTime(2024, 2, 9), folder, extension);
    EXPECT_EQ(folder, "/d/Archive/2024-02/");
    EXPECT_EQ(extension, ".txt");
    AutoSaveTarget("/d/A%yyyy%/B%mm%/", EncodeDateTime(2024, 2, 9), folder, extension);
    EXPECT_EQ(folder, "/d/A2024/B02/");
    EXPECT_EQ(extension, "");
}

TEST(HousekeepingRules, SettingsFromTheUserFile)
{
    mailtest::ScratchFolder temp;
    TIniFile2 ini(temp.File("Brevant.ini"));
    ini.WriteString(HousekeepingSection, "LogFile", "HK.log");
    ini.WriteString(HousekeepingSection, "Capture Files Max Days", "2.5");
    ini.WriteString(HousekeepingSection, "Check Attachments", "0");
    ini.WriteString(HousekeepingSection, "Rule1", "Inbox,,5,Save");
    ini.WriteString(HousekeepingSection, "Rule2", "Outbox,Sent,5,Delete");
    ini.WriteString(HousekeepingSection, "Rule4", "Trash,,1,Delete");  // after a gap: not read
    const THousekeepingSettings s = ReadHousekeepingSettings(ini);
    EXPECT_EQ(s.LogFile, "HK.log");
    EXPECT_EQ(s.LogDays, 14);
    EXPECT_DOUBLE_EQ(s.CaptureDays, 2.5);
    EXPECT_FALSE(s.CheckAttachments);
    EXPECT_EQ(s.Rules, QByteArrayList({"Inbox,,5,Save", "Outbox,Sent,5,Delete"}));
}

TEST(HousekeepingRules, FirstRecentLogLine)
{
    const TDateTime now = EncodeDateTime(2024, 3, 10, 12);
    const QByteArrayList lines = {"2024/03/01 10:00:00 old", "continued", "2024/03/08 10:00:00 newer",
                                  "2024/03/09 10:00:00 newest"};
    EXPECT_EQ(FirstRecentLogLine(lines, now - 3), 2);
    EXPECT_EQ(FirstRecentLogLine(lines, now - 30), 0);
    EXPECT_EQ(FirstRecentLogLine(lines, now), 4);
}

TEST_F(HousekeepingStore, DustingIndexesNewFilesPostsOutgoingAndDropsOrphans)
{
    // Entries whose files are gone or empty; the empty file itself stays.
    ASSERT_TRUE(WriteBytes(InBoxFolder + "empty.msg", ""));
    SharedMsgList.SetField(MsgListStatus, InBoxFolder + "gone.msg", "New");
    SharedMsgList.SetField(MsgListStatus, InBoxFolder + "empty.msg", "New");
    // New message files; only the Outbox posts.
    ASSERT_TRUE(WriteBytes(OutBoxFolder + "out.msg", Message("Email; OutMail", "")));
    ASSERT_TRUE(WriteBytes(OutBoxFolder + "sent.msg", Message("Email; OutMail", "Sent")));
    ASSERT_TRUE(WriteBytes(InBoxFolder + "in.msg", Message("Email; OutMail", "")));
    ASSERT_TRUE(WriteBytes(InBoxFolder + "photo.jpg", "jpeg"));
    // Transfer leftovers: 4 days old go, 2 days old stay.
    ASSERT_TRUE(WriteBytes(InBoxFolder + "old.bin", "b"));
    ASSERT_TRUE(WriteBytes(OutBoxFolder + "old.hbf", "b"));
    ASSERT_TRUE(WriteBytes(InBoxFolder + "young.bin", "b"));
    Age(InBoxFolder + "old.bin", 4);
    Age(OutBoxFolder + "old.hbf", 4);
    Age(InBoxFolder + "young.bin", 2);

    RunPass(1);
    EXPECT_EQ(thread_.LastStatus(), "Dusting finished");
    EXPECT_GT(LastHousekeepingRun.load(), 0);

    EXPECT_TRUE(SharedMsgList.GetEntryLine(InBoxFolder + "gone.msg").isEmpty());
    EXPECT_TRUE(SharedMsgList.GetEntryLine(InBoxFolder + "empty.msg").isEmpty());
    EXPECT_TRUE(FileExists(InBoxFolder + "empty.msg"));
    for (const QByteArray& path : {OutBoxFolder + "out.msg", OutBoxFolder + "sent.msg", InBoxFolder + "in.msg"})
        EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, path), "Hi") << path.constData();
    EXPECT_TRUE(SharedMsgList.GetEntryLine(InBoxFolder + "photo.jpg").isEmpty());
    EXPECT_TRUE(SharedMsgList.GetEntryLine(InBoxFolder + "MsgList.txt").isEmpty());
    EXPECT_EQ(Routed(), QByteArrayList({"out.msg housekeeper Post", "out.msg user Post"}));

    EXPECT_FALSE(FileExists(InBoxFolder + "old.bin"));
    EXPECT_FALSE(FileExists(OutBoxFolder + "old.hbf"));
    EXPECT_TRUE(FileExists(InBoxFolder + "young.bin"));

    const QByteArray log = HousekeepingLog();
    EXPECT_TRUE(log.contains(" Orphan index entry deleted: " + InBoxFolder + "gone.msg\r\n"));
    EXPECT_TRUE(log.contains(" New file indexed: " + OutBoxFolder + "out.msg\r\n"));
    EXPECT_TRUE(log.contains(" Old binary file deleted: " + InBoxFolder + "old.bin\r\n"));

    // Level 0 saved the lists of the pass before it.
    RunPass(0);
    EXPECT_EQ(thread_.LastStatus(), "Index saved");
    EXPECT_TRUE(FileBytes(OutBoxFolder + "MsgList.txt").contains("out.msg="));
}

TEST_F(HousekeepingStore, CodingLeavesOnlyEncipheredFiles)
{
    const QByteArray newer = InBoxFolder + "a.msg";
    const QByteArray older = InBoxFolder + "b.msg";
    const QByteArray plainText = Message("Email; InMsg", "New");
    {
        mailtest::ScopedEncryptFiles on(true);
        ASSERT_TRUE(WriteStringToFile(newer, "old content", true));
        ASSERT_TRUE(WriteStringToFile(older, plainText, true));
    }
    Age(ToEncryptedFileName(newer), 2);
    ASSERT_TRUE(WriteBytes(newer, plainText));
    ASSERT_TRUE(WriteBytes(older, "stale plain"));
    Age(older, 3);
    SharedMsgList.SetField(MsgListStatus, newer, "New");
    SharedMsgList.SetField(MsgListStatus, older, "New");

    // With encryption off nothing is coded.
    RunPass(1);
    EXPECT_TRUE(FileExists(newer));
    EXPECT_TRUE(FileExists(older));

    mailtest::ScopedEncryptFiles on(true);
    RunPass(1);
    EXPECT_FALSE(FileExists(newer));
    EXPECT_FALSE(FileExists(older));
    EXPECT_EQ(ReadFileToString(newer), plainText);  // the newer plain content, enciphered
    EXPECT_EQ(ReadFileToString(older), plainText);  // the newer twin kept
    EXPECT_NE(FileBytes(ToEncryptedFileName(newer)), plainText);
}

TEST_F(HousekeepingStore, HousekeepingCleansAttachmentsTempLogAndCaptureFiles)
{
    THousekeepingSettings settings = thread_.Settings();
    settings.CaptureDays = 1;
    settings.LogDays = 14;
    thread_.SetSettings(settings);
    const QByteArray files = FilesFolder();
    ASSERT_TRUE(WriteBytes(SavedInboxFolder + "m.msg",
                           "X-Type: Email; InMsg\r\nSubject: s\r\n\r\n[Attachment: used.jpg]\r\n"
                           "[File Handle: Files/Used Too.txt]\r\n"));
    ASSERT_TRUE(WriteBytes(files + "used.jpg", "u"));
    ASSERT_TRUE(WriteBytes(files + "used too.txt", "u2"));
    ASSERT_TRUE(WriteBytes(files + "orphan.jpg", "o"));
    ASSERT_TRUE(WriteBytes(files + "same(1).jpg", "same"));
    ASSERT_TRUE(WriteBytes(files + "other(2).jpg", "new bytes"));
    Make("Files/Trash/");
    ASSERT_TRUE(WriteBytes(files + "Trash/same.jpg", "same"));
    ASSERT_TRUE(WriteBytes(files + "Trash/other.jpg", "old bytes"));

    const QByteArray temp = FileTempFolder();
    ASSERT_TRUE(WriteBytes(temp + "t-old.dat", "t"));
    ASSERT_TRUE(WriteBytes(temp + "t-new.dat", "t"));
    Age(temp + "t-old.dat", 2);

    const auto stamp = [](double days) { return FormatTimeStamp(true, false, ProgramNow() - days); };
    ASSERT_TRUE(WriteBytes(LogsFolder + "all-old.log", stamp(30) + " a\r\n" + stamp(20) + " b\r\n"));
    const QByteArray recent = stamp(2) + " a\r\n" + stamp(1) + " b\r\n";
    ASSERT_TRUE(WriteBytes(LogsFolder + "recent.log", recent));
    const QByteArray kept = stamp(3) + " b\r\n";
    ASSERT_TRUE(WriteBytes(LogsFolder + "mixed.log", stamp(20) + " a\r\nmore\r\n" + kept));
    Make("Logs/Modem/");
    ASSERT_TRUE(WriteBytes(LogsFolder + "Modem/ancient.log", "x\r\n"));
    Age(LogsFolder + "Modem/ancient.log", 20);
    ASSERT_TRUE(WriteBytes(CaptureFolder + "cap-old.txt", "c"));
    ASSERT_TRUE(WriteBytes(CaptureFolder + "cap-new.txt", "c"));
    Age(CaptureFolder + "cap-old.txt", 2);

    RunPass(2);
    EXPECT_EQ(thread_.LastStatus(), "Housekeeping finished");

    EXPECT_TRUE(FileExists(files + "used.jpg"));
    EXPECT_TRUE(FileExists(files + "used too.txt"));
    EXPECT_FALSE(FileExists(files + "orphan.jpg"));
    EXPECT_EQ(FileBytes(files + "Trash/orphan.jpg"), "o");
    EXPECT_FALSE(FileExists(files + "same(1).jpg"));  // the trash holds these bytes already
    EXPECT_FALSE(FileExists(files + "Trash/same(1).jpg"));
    EXPECT_EQ(FileBytes(files + "Trash/other.jpg"), "old bytes");
    EXPECT_EQ(FileBytes(files + "Trash/other(2).jpg"), "new bytes");  // different bytes are kept

    EXPECT_FALSE(FileExists(temp + "t-old.dat"));
    EXPECT_TRUE(FileExists(temp + "t-new.dat"));
    EXPECT_TRUE(HousekeepingLog().contains(" Old temp file deleted: " + temp + "t-old.dat\r\n"));

    EXPECT_TRUE(FileExists(LogsFolder + "all-old.log"));
    EXPECT_EQ(FileBytes(LogsFolder + "all-old.log"), "");
    EXPECT_EQ(FileBytes(LogsFolder + "recent.log"), recent);
    EXPECT_EQ(FileBytes(LogsFolder + "mixed.log"), kept);
    EXPECT_FALSE(FileExists(LogsFolder + "Modem/ancient.log"));
    EXPECT_FALSE(FileExists(CaptureFolder + "cap-old.txt"));
    EXPECT_TRUE(FileExists(CaptureFolder + "cap-new.txt"));
}

TEST_F(HousekeepingStore, AttachmentOfAMessageStoredDuringTheCheckStays)
{
    // A message received while the check reads the messages is not read; the file it brought,
    // written meanwhile, is no orphan. Orphans that were there before still go.
    const QByteArray files = FilesFolder();
    const QByteArray inbox = InBoxFolder;
    ASSERT_TRUE(WriteBytes(SavedInboxFolder + "m.msg", "X-Type: Email; InMsg\r\nSubject: s\r\n\r\nBody\r\n"));
    ASSERT_TRUE(WriteBytes(files + "orphan.jpg", "o"));
    bool arrived = false;
    thread_.ShowStatus = [&arrived, files, inbox](const QByteArray& text) {
        if (arrived || !text.startsWith("Checking for orphaned attachments in "))
            return;
        arrived = true;
        WriteBytes(files + "late.jpg", "l");
        WriteBytes(inbox + "late.msg", "X-Type: Email; InMsg\r\nSubject: s\r\n\r\n[Attachment: late.jpg]\r\n");
    };
    RunPass(2);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(FileBytes(files + "late.jpg"), "l");
    EXPECT_FALSE(FileExists(files + "Trash/late.jpg"));
    EXPECT_FALSE(FileExists(files + "orphan.jpg"));
    EXPECT_EQ(FileBytes(files + "Trash/orphan.jpg"), "o");
}

TEST_F(HousekeepingStore, AttachmentsOfMessagesInFoldersOutsideTheUserRootStay)
{
    // The Inbox set up on another disk, and an AutoSave archive there: their messages' files are
    // referred to all the same.
    mailtest::ScratchFolder elsewhere;
    const QByteArray inbox = elsewhere.Path() + "Mail/Inbox/";
    const QByteArray archive = elsewhere.Path() + "Archive/";
    QDir().mkpath(QFile::decodeName(inbox));
    QDir().mkpath(QFile::decodeName(archive + "2024-03/"));
    InBoxFolder = inbox;
    THousekeepingSettings settings = thread_.Settings();
    settings.Rules << "Outbox,Sent,30,Move," + archive + "%yyyy-mm%/*.txt";
    thread_.SetSettings(settings);
    const QByteArray files = FilesFolder();
    ASSERT_TRUE(WriteBytes(inbox + "m.msg", "X-Type: Email; InMsg\r\nSubject: s\r\n\r\n[Attachment: chart.jpg]\r\n"));
    ASSERT_TRUE(WriteBytes(archive + "2024-03/a.txt", "X-Type: Email; OutMail\r\nSubject: s\r\n\r\n[Attachment: old.grb]\r\n"));
    ASSERT_TRUE(WriteBytes(files + "chart.jpg", "c"));
    ASSERT_TRUE(WriteBytes(files + "old.grb", "g"));
    ASSERT_TRUE(WriteBytes(files + "orphan.jpg", "o"));
    RunPass(2);
    EXPECT_EQ(FileBytes(files + "chart.jpg"), "c");
    EXPECT_EQ(FileBytes(files + "old.grb"), "g");
    EXPECT_EQ(FileBytes(files + "Trash/orphan.jpg"), "o");
}

TEST_F(HousekeepingStore, AutoSaveRulesMoveSaveAndKeep)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 15, 12));
    THousekeepingSettings settings = thread_.Settings();
    settings.CheckAttachments = false;
    settings.Rules = {"Outbox,Sent,30,Move,Archive\\%yyyy-mm%\\*.txt", "Inbox,,10,Save"};
    thread_.SetSettings(settings);
    const auto put = [](const QByteArray& path, const char* status, const char* date) {
        ASSERT_TRUE(WriteBytes(path, Message("Email; OutMail", status, QByteArray("X-Date: ") + date + "\r\n")));
        auto mail = TMail::CreateFromFile(path);
        UpdateMsgListEntry(*mail);
    };
    put(OutBoxFolder + "old.msg", "Sent", "2024/02/01 10:00:00");
    put(OutBoxFolder + "young.msg", "Sent", "2024/03/01 10:00:00");
    put(OutBoxFolder + "posted.msg", "Posted", "2024/01/01 10:00:00");
    put(InBoxFolder + "read.msg", "", "2024/03/01 10:00:00");

    RunPass(3);
    const QByteArray moved = UserRootPath + "Archive/2024-02/old.txt";
    EXPECT_TRUE(FileExists(moved));
    EXPECT_FALSE(FileExists(OutBoxFolder + "old.msg"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, moved), "Sent");
    EXPECT_TRUE(FileExists(OutBoxFolder + "young.msg"));
    EXPECT_TRUE(FileExists(OutBoxFolder + "posted.msg"));
    EXPECT_TRUE(FileExists(SavedInboxFolder + "read.msg"));
    EXPECT_TRUE(HousekeepingLog().contains(OutBoxFolder + "old.msg: Age:43.1 Status:Sent Move: "));
}

TEST_F(HousekeepingStore, LogTrimKeepsRecentLogsWithoutOurStamps)
{
    // A recent log of another program (no "yyyy/mm/dd hh:nn:ss" stamps) holds lines of unknown age.
    THousekeepingSettings settings = thread_.Settings();
    settings.CheckAttachments = false;
    settings.LogDays = 14;
    thread_.SetSettings(settings);
    const QByteArray foreign = "Dec 15 10:00:01 modem: link up\r\n[15.12.2026] retry 3\r\n";
    ASSERT_TRUE(WriteBytes(LogsFolder + "modem.log", foreign));
    RunPass(2);
    EXPECT_EQ(FileBytes(LogsFolder + "modem.log"), foreign);
}

TEST_F(HousekeepingStore, OldTransferFilesGoButReceivedFilesOfThatNameStay)
{
    // A received file keeps the sender's name ("Received.bin" when the name is unusable): one that a
    // message refers to is no transfer file, however old; with attachment checks off too.
    const QByteArray files = FilesFolder();
    ASSERT_TRUE(WriteBytes(InBoxFolder + "m.msg",
                           "X-Type: Email; InMsg\r\nSubject: s\r\n\r\n[Attachment: Data.bin]\r\n"
                           "[File Handle: Received.bin<Received.bin>]\r\n"));
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check);
        for (const char* name : {"data.bin", "Received.bin", "stray.bin", "stray.hbf"}) {
            ASSERT_TRUE(WriteBytes(files + name, name));
            Age(files + name, 4);
        }
        THousekeepingSettings settings = thread_.Settings();
        settings.CheckAttachments = check;
        thread_.SetSettings(settings);
        RunPass(2);
        EXPECT_EQ(FileBytes(files + "data.bin"), "data.bin");
        EXPECT_EQ(FileBytes(files + "Received.bin"), "Received.bin");
        EXPECT_FALSE(FileExists(files + "stray.bin"));
        EXPECT_FALSE(FileExists(files + "stray.hbf"));
    }
}

TEST_F(HousekeepingStore, AutoSaveDeleteKeepsMessagesWithoutARealDate)
{
    // A date column that holds no date (a time alone, a mail-form date, year 0 or 1) reads as
    // 1899 or earlier: such a message is kept, as is one dated in the future.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 15, 12));
    THousekeepingSettings settings = thread_.Settings();
    settings.CheckAttachments = false;
    settings.Rules = {"Inbox,,10,Delete"};
    thread_.SetSettings(settings);
    const struct {
        const char* name;
        const char* date;
        bool deleted;
    } cases[] = {
        {"old.msg", "2024/02/01 10:00:00", true},
        {"time.msg", "10:00:00", false},
        {"mailform.msg", "Fri, 01 Mar 2024 10:00:00 +0000", false},
        {"word.msg", "soon 10", false},
        {"year0.msg", "0000/01/01 10:00:00", false},
        {"year1.msg", "0001/01/01 10:00:00", false},
        {"future.msg", "9999/12/31 23:59:59", false},
    };
    for (const auto& c : cases) {
        const QByteArray path = InBoxFolder + c.name;
        ASSERT_TRUE(WriteBytes(path, Message("Email; InMsg", "", QByteArray("X-Date: ") + c.date + "\r\n")));
        auto mail = TMail::CreateFromFile(path);
        UpdateMsgListEntry(*mail);
        ASSERT_EQ(SharedMsgList.GetField(MsgListDate, path), c.date);
    }
    RunPass(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(InBoxFolder + c.name), !c.deleted);
        EXPECT_EQ(FileExists(TrashFolder + c.name), c.deleted);
    }
}

TEST_F(HousekeepingStore, AutoSaveRulesWithoutDaysActOnNothing)
{
    // Days left blank (or not a number) are no age of 0: every message of the folder would go.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 15, 12));
    THousekeepingSettings settings = thread_.Settings();
    settings.CheckAttachments = false;
    settings.Rules = {"Inbox,,,Delete", "Inbox,,x,Save", "Inbox,,-1,Move,Old"};
    thread_.SetSettings(settings);
    const QByteArray path = InBoxFolder + "kept.msg";
    ASSERT_TRUE(WriteBytes(path, Message("Email; InMsg", "", "X-Date: 2024/01/01 10:00:00\r\n")));
    auto mail = TMail::CreateFromFile(path);
    UpdateMsgListEntry(*mail);
    RunPass(3);
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(SharedMsgList.GetField(MsgListDate, path), "2024/01/01 10:00:00");
    EXPECT_FALSE(HousekeepingLog().contains("kept.msg"));
}

TEST_F(HousekeepingStore, BusyPassRefusesAnotherAndAbortEndsIt)
{
    SharedMsgList.SetField(MsgListStatus, InBoxFolder + "gone.msg", "New");
    // A queue nobody drains holds the pass in its throttle.
    for (int i = 0; i < 10; ++i)
        ChangedFilesQueue.Add("x" + QByteArray::number(i));
    ASSERT_TRUE(thread_.StartRun(1));
    EXPECT_FALSE(thread_.StartRun(2));
    EXPECT_TRUE(thread_.IsBusy());
    EXPECT_TRUE(thread_.AbortRun());
    EXPECT_EQ(thread_.LastStatus(), "Housekeeping Aborted");
    ChangedFilesQueue.Clear();
    RunPass(1);
    EXPECT_EQ(thread_.LastStatus(), "Dusting finished");
    EXPECT_TRUE(thread_.StopAndWait());
    EXPECT_FALSE(thread_.StartRun(0));
}

}  // namespace
