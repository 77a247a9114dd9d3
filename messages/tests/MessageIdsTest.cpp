#include "MessageIds.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"
#include "PythonTestSupport.h"

namespace {

QByteArray ReadAll(const QByteArray& fileName)
{
    QFile file(QFile::decodeName(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The function returns void because ASSERT needs that; a failure leaves only this helper and the
// calling test goes on.
void WriteAll(const QByteArray& fileName, const QByteArray& content)
{
    QFile file(QFile::decodeName(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

bool Exists(const QByteArray& fileName)
{
    return QFile::exists(QFile::decodeName(fileName));
}

// Common and per-user roots in one temporary folder, the settings stores (user settings and the
// registry stand-in) in the per-user root, and a default system with the callsign Q1ABC.
class MidsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        base_ = QFile::encodeName(dir_.path()) + '/';
        common_ = base_ + "common/";
        user_ = base_ + "user/";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(common_)));
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(user_)));
        savedCommon_ = CommonRootPath;
        savedUser_ = UserRootPath;
        CommonRootPath = common_;
        UserRootPath = user_;
        stores_ = std::make_unique<ScopedSettingsStores>(user_);
        savedLevel_ = DebugLevel.load();
        savedLog_ = DebugLogFileName();
        // One test looks for a message in this log, so the level is raised and the output goes to
        // a file of the fixture's own.
        DebugLevel = 20;
        SetDebugLogFileName(base_ + "Debug.log");
        systems_ = std::make_unique<ScopedSystemsList>();
        auto entry = std::make_unique<TSystemsEntry>();
        entry->Name = "Ham";
        entry->Callsign = "Q1ABC";
        // The pointer is taken before the entry moves into the list. The list owns the entry from
        // then on, so ham_ may be used only while systems_ exists.
        ham_ = entry.get();
        systems_->List().Add(std::move(entry));
        DefaultSystem = ham_;
        savedMaxDays_ = MaxMidDays.load();
        // The MID list is global, so one left by an earlier test is dropped before this one
        // starts.
        FreeMidList();
    }

    void TearDown() override
    {
        FreeMidList();
        MaxMidDays = savedMaxDays_;
        systems_.reset();
        // The last lines are written while the log name still points into the temporary folder;
        // after the next line they would go to the old log.
        FlushDebugLog(true);
        SetDebugLogFileName(savedLog_);
        DebugLevel = savedLevel_;
        // The stores are closed before the roots they were opened under are put back.
        stores_.reset();
        CommonRootPath = savedCommon_;
        UserRootPath = savedUser_;
    }

    QByteArray Log()
    {
        FlushDebugLog(true);
        return ReadAll(base_ + "Debug.log");
    }

    // A missing key reads as 0 and so fails for the counters used here. The file must hold the
    // bare digits, without a line end.
    void ExpectStoresHold(qint32 value)
    {
        EXPECT_EQ(UserIni->ReadInteger(MessageIdSection, LastMidUsedKey, 0), value);
        EXPECT_EQ(SettingsRegistry->ReadInteger(MessageIdSection, LastMidUsedKey, 0), value);
        EXPECT_EQ(ReadAll(common_ + MidCounterFileName), QByteArray::number(value));
    }

    QTemporaryDir dir_;
    QByteArray base_, common_, user_;
    QByteArray savedCommon_, savedUser_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    int savedLevel_ = 0;
    QByteArray savedLog_;
    std::unique_ptr<ScopedSystemsList> systems_;
    TSystemsEntry* ham_ = nullptr;
    int savedMaxDays_ = 3;
};

TEST_F(MidsTest, ShortenMidExamples)
{
    // A MID is cut to 12 characters in steps, and only as far as needed. 1001_Q1ABC has 10 and
    // stays whole. 10012_Q3A-XYZ has 13 and loses just its underscore. 123_4-5678-9012 has 15 and
    // loses the hyphens as well. 123456_Q2ABCDE has 14, still 13 without the underscore, so its
    // first digit goes too. Blanks are removed even from a short text.
    const std::pair<const char*, const char*> cases[] = {
        {"1001_Q1ABC", "1001_Q1ABC"},
        {"123456_Q2ABCDE", "23456Q2ABCDE"},
        {"10012_Q3A-XYZ", "10012Q3A-XYZ"},
        {"123_4-5678-9012", "123456789012"},
        {"1001 _Q1 AB", "1001_Q1AB"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ShortenMid(text), expected);
    }
}

TEST_F(MidsTest, OwnMidsKeepEveryCounterDigit)
{
    EXPECT_EQ(MakeOwnMid(1001, "Q1ABC"), "1001_Q1ABC");
    // Here the callsign gives way and not the number: 123456_Q2ABCDE loses its underscore and then
    // the final E. Dropping the first digit, as ShortenMid does, would give 123456 and 223456 the
    // same MID.
    EXPECT_EQ(MakeOwnMid(123456, "Q2ABCDE"), "123456Q2ABCD");
    EXPECT_EQ(MakeOwnMid(10012, "Q3A-XYZ"), "10012Q3A-XYZ");
    // The counters lie at the edges where the number of digits changes. For 9999 the successor
    // 10000 is one digit longer and may force a different cut, and the two MIDs must still differ.
    for (qint32 counter : {1000, 9999, 10000, 99999, 123456, 999999}) {
        for (const char* callsign : {"Q1ABC", "Q2ABCD", "Q2ABCDE", "Q3AB-CDEF", "Q3ABCDEFG", "Q3ABCDEFGH"}) {
            SCOPED_TRACE((QByteArray::number(counter) + " " + callsign).constData());
            const QByteArray mid = MakeOwnMid(counter, callsign);
            EXPECT_TRUE(mid.startsWith(QByteArray::number(counter)));
            EXPECT_LE(mid.size(), MidLength);
            // Two counters never give one MID.
            EXPECT_NE(mid, MakeOwnMid(counter + 1, callsign));
        }
    }
}

TEST_F(MidsTest, NewMidWritesAllThreeStores)
{
    // The counter holds the last number used, so 999 makes 1000 the next one.
    SetLastMidUsed(999);
    EXPECT_EQ(NewMid(), "1000_Q1ABC");
    EXPECT_EQ(LastMidUsed(), 1000);
    ExpectStoresHold(1000);
    // The counter file lives in the common root only.
    EXPECT_FALSE(Exists(user_ + MidCounterFileName));
}

TEST_F(MidsTest, CallsignCharactersNoFileNameMayHoldAreLeftOut)
{
    const QByteArray folder = base_ + "Outbox";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    // A file name may hold "=" on common systems, but the MID list stores lines of the form
    // MID=date, where it would split the MID in two.
    for (const char* callsign : {"Q1/ABC", "Q1*ABC", "Q1=ABC", "Q1|A?B", "Q1\\A:B\x01", "Q1\"<A>"}) {
        SCOPED_TRACE(callsign);
        // Changes the default system in place, so the next MID is built from this callsign.
        ham_->Callsign = callsign;
        const QByteArray fileName = NewMessageFileName(folder, "msg");
        ASSERT_FALSE(fileName.isEmpty());
        EXPECT_TRUE(fileName.startsWith(folder + "/"));
        const QByteArray name = ExtractNamePart(fileName);
        EXPECT_TRUE(IsValidFileName(name));
        EXPECT_FALSE(name.contains('='));
        EXPECT_FALSE(name.contains('\x01'));
        // MakeOwnMid is given the raw callsign and still matches the file name, so the cleaning
        // happens there and not in the code that builds the path.
        EXPECT_EQ(ExtractFileBaseName(fileName), MakeOwnMid(LastMidUsed(), callsign));
        EXPECT_TRUE(ExtractFileBaseName(fileName).startsWith(QByteArray::number(LastMidUsed())));
    }
}

TEST_F(MidsTest, ConcurrentCallsNeverRepeatAndStoresHoldTheLast)
{
    SetLastMidUsed(20000);
    constexpr int threads = 8;
    constexpr int calls = 1000;
    std::vector<std::vector<QByteArray>> mids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&mids, t] {
            // Each thread fills only its own inner vector, and the outer one got its full size
            // before the threads started, so the test needs no lock of its own.
            mids[size_t(t)].reserve(calls);
            for (int i = 0; i < calls; ++i)
                mids[size_t(t)].push_back(NewMid());
        });
    for (auto& worker : workers)
        worker.join();
    QSet<QByteArray> all;
    for (const auto& list : mids)
        for (const QByteArray& mid : list)
            all.insert(mid);
    // 8 threads with 1000 calls each must give 8000 different MIDs; a number handed out twice
    // would make the set smaller.
    EXPECT_EQ(all.size(), threads * calls);
    // Ending at exactly 28000 shows that no number was skipped or lost either.
    EXPECT_EQ(LastMidUsed(), 20000 + threads * calls);
    // The stores must end with the highest number. If a thread could write its older number after
    // a newer one, they might hold less than the counter.
    ExpectStoresHold(20000 + threads * calls);
}

TEST_F(MidsTest, CounterSurvivesLosingThePerUserRoot)
{
    SetLastMidUsed(5000);
    QByteArray last;
    for (int i = 0; i < 3; ++i)
        last = NewMid();
    EXPECT_EQ(last, "5003_Q1ABC");

    // "Restart" with the per-user root (settings and registry stand-in) gone.
    stores_.reset();
    // The stores were closed just before, so nothing still uses the files in this folder when it
    // is removed.
    ASSERT_TRUE(QDir(QFile::decodeName(user_)).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(user_)));
    stores_ = std::make_unique<ScopedSettingsStores>(user_);
    SetLastMidUsed(1000);  // the counter in memory is gone too
    // Undoes whatever setting the counter may have stored: the two per-user values are deleted and
    // the common file gets back the 5003 it held. Only that file can now supply the number.
    UserIni->DeleteKey(MessageIdSection, LastMidUsedKey);
    SettingsRegistry->DeleteKey(MessageIdSection, LastMidUsedKey);
    WriteAll(common_ + MidCounterFileName, "5003");
    InitLastMidUsed();
    EXPECT_GE(LastMidUsed(), 5003);
    EXPECT_EQ(NewMid(), "5004_Q1ABC");
}

TEST_F(MidsTest, StartupTakesTheLargestStore)
{
    struct Case {
        const char* name;
        int settings;
        const char* commonFile;  // null: no file
        const char* userFile;
        int registry;  // 0: no value
        int expected;
    } cases[] = {
        {"file wins", 1500, "2000", nullptr, 1800, 2000},
        {"registry wins", 1500, "2000", nullptr, 2600, 2600},
        {"settings win", 3000, "2000", nullptr, 1800, 3000},
        {"old per-user file", 1500, "2000", "2500", 1800, 2500},
        {"bad file", 1500, "junk", nullptr, 0, 1500},
        {"nothing", 0, nullptr, nullptr, 0, 1000},
    };
    // The largest readable value wins, wherever it is kept: with 1500, 2000 and 2600 the start
    // value is 2600. Text that is not a number counts as no value, and 1000 is the start when
    // nothing is found. A counter file in the user root is still read, so 2500 there beats 2000 in
    // the common root.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // InitLastMidUsed writes its result back, so each place is cleared first; a leftover from
        // the previous row could win this one.
        QFile::remove(QFile::decodeName(common_ + MidCounterFileName));
        QFile::remove(QFile::decodeName(user_ + MidCounterFileName));
        UserIni->DeleteKey(MessageIdSection, LastMidUsedKey);
        SettingsRegistry->DeleteKey(MessageIdSection, LastMidUsedKey);
        if (c.settings)
            UserIni->WriteInteger(MessageIdSection, LastMidUsedKey, c.settings);
        if (c.registry)
            SettingsRegistry->WriteInteger(MessageIdSection, LastMidUsedKey, c.registry);
        if (c.commonFile)
            WriteAll(common_ + MidCounterFileName, c.commonFile);
        if (c.userFile)
            WriteAll(user_ + MidCounterFileName, c.userFile);
        InitLastMidUsed();
        EXPECT_EQ(LastMidUsed(), c.expected);
        EXPECT_EQ(ReadAll(common_ + MidCounterFileName), QByteArray::number(c.expected));
        // The settings are checked only where they held a smaller number that had to be raised.
        if (c.expected > c.settings && c.settings) {
            EXPECT_EQ(UserIni->ReadInteger(MessageIdSection, LastMidUsedKey, 0), c.expected);
        }
    }
}

TEST_F(MidsTest, NewMessageFileNameSkipsTakenNames)
{
    const QByteArray folder = base_ + "Inbox/";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    WriteAll(folder + "1001_Q1ABC.msg", "one");
    WriteAll(folder + "1002_q1abc.MSG", "two");     // another case
    WriteAll(folder + "1003_Q1ABC.(msg)", "three");  // stored as the encrypted twin
    // Numbers 1001 to 1003 are each taken in a different way, so the name must come out as 1004.
    SetLastMidUsed(1000);
    const QByteArray fileName = NewMessageFileName(folder, ".msg");
    EXPECT_EQ(fileName, folder + "1004_Q1ABC.msg");
    EXPECT_TRUE(Log().contains("already taken"));

    // The counter goes back below the taken numbers, so the loop has to step over them a second
    // time.
    SetLastMidUsed(995);
    for (int i = 0; i < 10; ++i) {
        const QByteArray next = NewMessageFileName(base_ + "Inbox", "msg");
        ASSERT_FALSE(next.isEmpty());
        // The function only finds a free name and does not create the file.
        EXPECT_FALSE(Exists(next)) << next.constData();
        QByteArrayList taken;
        EXPECT_EQ(ListFiles(next, taken), 0);
        // Creating the file takes the name, so a later pass that returned it again would fail the
        // check above.
        WriteAll(next, "new");
    }
}

TEST_F(MidsTest, MakeMessageFileNameFromGivenOrNewMid)
{
    const QByteArray folder = base_ + "Inbox";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    WriteAll(folder + "/1234.msg", "taken");
    // The slash cannot stand in a file name and is dropped, giving 1234. That name is taken, so
    // the file gets a copy number, while the MID itself stays as the caller passed it.
    QByteArray mid = "12/34";
    QByteArray fileName;
    MakeMessageFileName(folder, mid, fileName);
    EXPECT_EQ(fileName, folder + "/1234(2).msg");
    EXPECT_EQ(mid, "12/34");

    mid = "ab\x01|c";
    MakeMessageFileName(folder, mid, fileName);
    EXPECT_EQ(fileName, folder + "/abc.msg");

    SetLastMidUsed(2000);
    // Nothing is left of either text once the forbidden characters are gone, so a new MID is made
    // from the counter and handed back through mid. The two rounds use numbers just above 2000,
    // hence the common start "200".
    for (const char* given : {"", "///"}) {
        SCOPED_TRACE(given);
        mid = given;
        MakeMessageFileName(folder, mid, fileName);
        EXPECT_EQ(ExtractPathPart(fileName), folder + "/");
        EXPECT_EQ(mid, ExtractFileBaseName(fileName));
        EXPECT_TRUE(mid.startsWith("200"));
    }
}

// The first 16 hex digits of MD5 as Python's hashlib computes them; empty when Python is missing.
QByteArray PythonMd5Prefix(const QByteArray& text)
{
    QProcess python;
    python.start(TestPython(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import hashlib,sys;sys.stdout.write(hashlib.md5(sys.stdin.buffer.read()).hexdigest()[:16])")});
    if (!python.waitForStarted(10000))
        return {};
    python.write(text);
    // Python reads its input up to the end, so without closing the channel it would wait for more
    // and waitForFinished would run into its time limit.
    python.closeWriteChannel();
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return {};
    return python.readAllStandardOutput();
}

TEST_F(MidsTest, NewMessageIdMatchesHashlib)
{
    TMail mail;
    mail.Header = QByteArrayList{"From: a@b.c", "Subject: T\xE9st", "X-MID: 1001_Q1ABC"};
    mail.Body = QByteArrayList{"Hello", "", "World"};
    // This is the text the digest covers: header lines, an empty line, then body lines, each ended
    // by CR LF. The byte E9 goes in as it is, without conversion to UTF-8.
    const QByteArray text = "From: a@b.c\r\nSubject: T\xE9st\r\nX-MID: 1001_Q1ABC\r\n\r\nHello\r\n\r\nWorld\r\n";
    // Computed from the message without a Message-ID, since EnsureMessageId can add that line only
    // after the digest is known.
    const QByteArray prefix = PythonMd5Prefix(text);
    if (prefix.isEmpty())
        GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(prefix.size(), 16);

    QByteArray messageId;
    const QByteArray result = EnsureMessageId(mail, {}, messageId);
    EXPECT_EQ(result, "<" + prefix + ".1001_Q1ABC@" + DefaultMessageIdDomain + ">");
    EXPECT_EQ(messageId, result);
    EXPECT_EQ(mail.GetHeader("Message-ID"), result);
}

TEST_F(MidsTest, MessageIdDomainAndLocalPart)
{
    auto make = [](const QByteArrayList& header) {
        auto mail = std::make_unique<TMail>();
        mail->Header = header;
        mail->Body = QByteArrayList{"x"};
        return mail;
    };
    QByteArray id;

    // A domain passed by the caller is used as given. With an empty argument the setting decides,
    // and the default steps in when the setting is empty or not a valid domain.
    auto mail = make({"X-MID: 1001_Q1ABC"});
    EXPECT_TRUE(EnsureMessageId(*mail, "example.org", id).endsWith(".1001_Q1ABC@example.org>"));

    UserIni->WriteString(MessageIdSection, MessageIdDomainKey, "station.example");
    mail = make({"X-MID: 1001_Q1ABC"});
    EXPECT_TRUE(EnsureMessageId(*mail, {}, id).endsWith("@station.example>"));
    UserIni->WriteString(MessageIdSection, MessageIdDomainKey, "not a domain!");
    EXPECT_EQ(MessageIdDomain(), DefaultMessageIdDomain);
    UserIni->WriteString(MessageIdSection, MessageIdDomainKey, "");
    EXPECT_EQ(MessageIdDomain(), DefaultMessageIdDomain);

    // An X-MID holding what a Message-ID cannot hold is cleaned for the header only.
    mail = make({"X-MID: 10 01<x>@y..z"});
    // From "10 01<x>@y..z" the blank, the angle brackets and the @ are dropped and the double dot
    // becomes a single one, which leaves 1001xy.z.
    const QByteArray cleaned = EnsureMessageId(*mail, {}, id);
    EXPECT_TRUE(cleaned.endsWith(".1001xy.z@brevant.invalid>")) << cleaned.constData();
    EXPECT_EQ(mail->GetHeader("X-MID"), "10 01<x>@y..z");

    // Without X-MID the file's base name follows the digest.
    mail = make({"From: a@b"});
    // Folder and extension are left out, so only 5005_Q1ABC enters the ID.
    mail->FileName = base_ + "Outbox/5005_Q1ABC.msg";
    EXPECT_TRUE(EnsureMessageId(*mail, {}, id).endsWith(".5005_Q1ABC@brevant.invalid>"));
}

TEST_F(MidsTest, OnlyWellFormedMessageIdsAreKept)
{
    struct Case {
        const char* header;
        bool kept;
    } cases[] = {
        {"<a@b>", true},
        {"  <a.b@c.d>  ", true},
        {"", false},
        {"<ab>", false},
        {"a@b", false},
        {"<a@b@c>", false},
        {"<a@b> x", false},
        {"x <a@b>", false},
        {"<@b>", false},
        {"<a@>", false},
        {"<a@b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TMail mail;
        mail.Header = QByteArrayList{"From: a@b", "X-MID: 7_Q1ABC"};
        // The empty row stands for a message with no Message-ID line at all, not for one with an
        // empty value.
        if (*c.header)
            mail.Header.append(QByteArray("Message-ID: ") + c.header);
        mail.Body = QByteArrayList{"x"};
        QByteArray id;
        const QByteArray result = EnsureMessageId(mail, {}, id);
        int fields = 0;
        for (const QByteArray& line : mail.Header)
            if (line.toLower().startsWith("message-id:"))
                ++fields;
        // A malformed field has to be replaced and not joined by a second one, so exactly one
        // remains in each case.
        EXPECT_EQ(fields, 1);
        if (c.kept) {
            EXPECT_EQ(result, TrimBlanks(c.header));
        } else {
            // The parts are "<", 16 hex digits, ".7_Q1ABC" with 8 characters, "@brevant.invalid"
            // with 16 and ">", together 42.
            EXPECT_EQ(result.size(), 1 + 16 + 8 + 16 + 1) << result.constData();
            EXPECT_TRUE(result.endsWith(".7_Q1ABC@brevant.invalid>"));
        }
    }
}

TEST_F(MidsTest, PruneMidListByAgeAndInterval)
{
    // With the clock at noon on 10 January and a limit of 3 days, entries from before noon on 7
    // January are too old.
    ScopedTestClock clock(EncodeDateTime(2026, 1, 10, 12));
    MaxMidDays = 3;
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(BREVANT_TEST_DATA "mids/MIDList.txt"),
                            QFile::decodeName(user_ + MidListFileName)));
    LoadMidList();
    ASSERT_NE(MidList, nullptr);
    QByteArrayList lines;
    MidList->CopyToStrings(lines);
    // Four days old and unreadable go; two days old and a dated line with items stay.
    EXPECT_EQ(lines, (QByteArrayList{"1002_Q1MID=2026/01/08 12:00:00", "1004_Q1NEW=2026/01/09 10:00,B2,ack"}));

    // Nine days old, but added after the pruning that loading did, so it stays until the next
    // pruning is due.
    MidList->Add("1005_Q1OLD=2026/01/01 00:00");
    AdvanceTestClock(7 * 3600);  // within 3/10 of a day
    PruneMidList();
    // Seven hours are 0.29 of a day, below the interval of 0.3, so the call does nothing and the
    // old entry still counts.
    EXPECT_EQ(MidList->Count(), 3);
    // The total of 7.25 hours is 0.302 of a day, just past the interval. It runs from the last
    // real pruning, not from the last call.
    AdvanceTestClock(15 * 60);  // 7.25 hours after the last prune
    PruneMidList();
    EXPECT_EQ(MidList->Count(), 2);
    EXPECT_EQ(MidList->IndexOfName("1005_Q1OLD"), -1);

    // The clock set back a month (a GPS fix) an hour after the last prune: the list is pruned
    // against the new time at once, not only after the clock has caught up.
    AdvanceTestClock(3600);
    // The test clock now stands at 20:15 on 10 December, so the entry of 1 December is over the 3
    // days. The time since the last pruning is negative, and waiting for it to reach the interval
    // would block pruning for a month.
    AdvanceTestClock(-31 * 86400.0);
    MidList->Add("1006_Q1DEC=2025/12/01 00:00");
    PruneMidList();
    EXPECT_EQ(MidList->IndexOfName("1006_Q1DEC"), -1);
    EXPECT_EQ(MidList->Count(), 2);  // entries dated after the new time stay
}

// A message is stored before its MID is written: received messages the Inbox got after the list
// was last written (a stop in between) join the list when it loads, so a second copy is refused.
TEST_F(MidsTest, LoadMidListAddsReceivedMessagesStoredAfterTheList)
{
    ScopedTestClock clock(EncodeDateTime(2026, 1, 10, 12));
    MaxMidDays = 3;
    // TearDown does not restore this folder, so a local object does it, even when a failed ASSERT
    // ends the test early.
    struct InboxGuard {
        QByteArray saved = InBoxFolder;
        ~InboxGuard() { InBoxFolder = saved; }
    } guard;
    InBoxFolder = user_ + "Inbox/";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(InBoxFolder)));
    const QByteArray list = user_ + MidListFileName;
    ASSERT_TRUE(WriteStringToFile(list, "1_Q1OLD=2026/01/10 10:00:00\r\n", false));
    const TDateTime listDate = EncodeDateTime(2026, 1, 10, 11);
    // The file system would give the file the real time, which has nothing to do with the test
    // clock, so the list is dated 11:00 by hand.
    ASSERT_TRUE(SetStoredFileDate(list, listDate));
    struct Case {
        const char* mid;
        const char* status;
        int seconds;  // the file's date after the list's
        bool listed;
    };
    // Against the list's 11:00, a message of 11:05 is added, one of 10:59:30 still is, and one of
    // 10:30 is not. A deferred notice must stay out, or the message itself would later be refused
    // as a second copy.
    const Case cases[] = {
        {"2_Q1NEW", "New", 300, true},
        {"3_Q1EDGE", "New", -30, true},       // dated to the even second before it was written
        {"4_Q1EARLY", "New", -1800, false},   // stored before the list was written
        {"5_Q1DEF", "Deferred", 300, false},  // the notice of a message not downloaded
        {"1_Q1OLD", "New", 300, true},        // listed already: its entry stays
    };
    for (const Case& c : cases) {
        const QByteArray path = InBoxFolder + c.mid + ".msg";
        ASSERT_TRUE(WriteStringToFile(path,
                                      QByteArray("X-MID: ") + c.mid + "\r\nX-Status: " + c.status +
                                          "\r\nSubject: s\r\n\r\nBody\r\n",
                                      false));
        // Dates count in days, so seconds are divided by 86400.
        ASSERT_TRUE(SetStoredFileDate(path, listDate + c.seconds / 86400.0));
    }
    LoadMidList();
    ASSERT_NE(MidList, nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(MidList->IndexOfName(c.mid) >= 0, c.listed) << c.mid;
    // The entry keeps its time from the list and does not take the 11:05 of the message file.
    EXPECT_EQ(MidList->GetValue("1_Q1OLD"), "2026/01/10 10:00:00");
    // The message is dated 11:05; comparing only the first part leaves room for rounding in the
    // file date.
    EXPECT_TRUE(MidList->GetValue("2_Q1NEW").startsWith("2026/01/10 11:0")) << MidList->GetValue("2_Q1NEW").constData();
    // The added entries exist only in memory, and the flag is what tells that the list still has
    // to be written.
    EXPECT_TRUE(MidList->Modified);
}

TEST_F(MidsTest, SaveMidListKeepsModifiedUntilWritten)
{
    ScopedTestClock clock(EncodeDateTime(2026, 1, 10, 12));
    LoadMidList();  // no file: an empty list
    ASSERT_NE(MidList, nullptr);
    EXPECT_EQ(MidList->Count(), 0);
    MidList->Add("2001_Q1ABC=2026/01/10 11:00:00");
    ASSERT_TRUE(MidList->Modified);

    // This folder does not exist, so the save must fail. The flag then has to stay set, or the new
    // entry would be taken as written and be lost.
    UserRootPath = base_ + "missing/";
    SaveMidList();
    EXPECT_TRUE(MidList->Modified);
    UserRootPath = user_;
    SaveMidList();
    EXPECT_FALSE(MidList->Modified);
    EXPECT_EQ(ReadAll(user_ + MidListFileName), "2001_Q1ABC=2026/01/10 11:00:00\r\n");

    // With encryption on the list is stored as its twin and read back.
    const bool savedEncrypt = EncryptFiles.load();
    EncryptFiles = true;
    MidList->Add("2002_Q1ABC=2026/01/10 11:30:00");
    SaveMidList();
    EXPECT_TRUE(Exists(user_ + "MIDList.(txt)"));
    // Without this the count could come from the list still in memory; now both entries have to be
    // read back from the enciphered file.
    FreeMidList();
    LoadMidList();
    EXPECT_EQ(MidList->Count(), 2);
    EncryptFiles = savedEncrypt;
}

}  // namespace
