/*
 * Tests for storing files whose content may be enciphered on disk, and for the helpers that list,
 * purge and take apart file names. Callers use the plain name, such as x.txt; while EncryptFiles
 * is on, an encrypted write puts the content under a twin name, x.(txt), instead. The tests
 * therefore check twice: through the functions under test, and through raw Qt and POSIX calls that
 * see what is really on the disk. EncryptFiles and the pass phrase are global state, so the
 * fixture saves them, starts with encryption off and puts them back after the test. Dates are set
 * by hand where age matters, so results do not depend on when the tests run.
 */
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "ProgramClock.h"
#include "ThreadStringList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads the bytes as they lie on the disk, without deciphering and without looking for a twin. A
// file that cannot be opened gives "<missing>", so a comparison can tell it from an empty file.
QByteArray FileIORaw(const QByteArray& path)
{
    QFile f(AnsiToUnicode(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return f.readAll();
}

// The assertion leaves this helper, not the test that called it: after a failed open the test is
// marked as failed but runs on. The QFile is closed on return, so the content can be read back at
// once.
void PutRaw(const QByteArray& path, const QByteArray& content)
{
    QFile f(AnsiToUnicode(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Looks for exactly this name, so a test can tell the plain file from its twin. Links are
// followed: a link that points nowhere counts as missing.
bool Exists(const QByteArray& path)
{
    return QFileInfo::exists(AnsiToUnicode(path));
}

// Hidden and system entries are included so that a left-over temporary file, whose name starts
// with a dot, shows up. Sorting by name lets the result be compared with a fixed list.
QStringList Entries(const QByteArray& folder)
{
    return QDir(AnsiToUnicode(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Name);
}

// Sets access and modification time to the same whole second. Given a symbolic link, it changes
// the file behind it, as the flags are 0.
void SetMtime(const QByteArray& path, qint64 unixSeconds)
{
    struct timespec t[2] = {{time_t(unixSeconds), 0}, {time_t(unixSeconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), t, 0), 0);
}

// Gives -1 when the file cannot be examined, which no date used in these tests equals.
qint64 MtimeSeconds(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

// A temporary folder and the cipher switch, restored afterwards.
class FilesIOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        // The closing slash lets P() build a path by simply adding the name.
        dir_ = UnicodeToAnsi(tmp_.path()) + '/';
        // Saved before the switch is changed below; the tests may then change both settings
        // freely.
        oldEncrypt_ = EncryptFiles;
        oldPass_ = FilePassPhrase();
        EncryptFiles = false;
    }
    void TearDown() override
    {
        EncryptFiles = oldEncrypt_;
        SetFilePassPhrase(oldPass_);
    }
    // The name may also hold subfolders or a file mask, as it is just added to dir_.
    QByteArray P(const char* name) const { return dir_ + name; }

    // Deletes the folder with its content when the fixture is destroyed, which happens after
    // TearDown.
    QTemporaryDir tmp_;
    QByteArray dir_;
    bool oldEncrypt_ = false;
    QByteArray oldPass_;
};

struct SplitCase
{
    const char* name;
    QByteArray content;
    QByteArrayList lines;
};

// CR, LF and CR LF each end a line, and a line end at the very end of the content starts no
// further line: "a\r\n" is one line, "\r\n\r\n" is two empty ones. In "a\r\n\nb" the first LF
// belongs to the CR, while the second ends an empty line.
QList<SplitCase> SplitCases()
{
    // With 8191 characters in front, the CR is the last byte of the first 8192-byte block and the
    // LF the first byte of the next. A reader that works in such blocks has to remember the CR, or
    // it would report an empty line before "next".
    QByteArray acrossChunk(8191, 'x');
    acrossChunk += "\r\nnext";
    // Here the line fills the 8192 bytes exactly and the CR opens the next block, so the line must
    // be ended without a character of its own in that block.
    QByteArray crAtChunkStart(8192, 'y');
    crAtChunkStart += "\r\nz";
    return {
        {"empty", "", {}},
        {"two lines", "a\r\nb", {"a", "b"}},
        {"one line with CR LF", "a\r\n", {"a"}},
        {"lone LF ends a line", "a\nb\n", {"a", "b"}},
        {"LF then CR LF", "a\n\r\nb", {"a", "", "b"}},
        {"two empty lines", "\r\n\r\n", {"", ""}},
        {"bare CR ends a line", "a\rb\r", {"a", "b"}},
        {"LF after skipped LF", "a\r\n\nb", {"a", "", "b"}},
        {"CR LF split across chunks", acrossChunk, {QByteArray(8191, 'x'), "next"}},
        {"CR at the start of a chunk", crAtChunkStart, {QByteArray(8192, 'y'), "z"}},
        {"20,000-character line", QByteArray(20000, 'L') + "\r\nend\r\n", {QByteArray(20000, 'L'), "end"}},
    };
}

// A little over 16,000 bytes, so it goes past the 8192-byte mark. The bytes above 0x7F would
// change if the content were converted as text on its way to the disk or back.
QByteArray MessageText()
{
    QByteArray text = "X-MID: 1234_Q1ABC\r\nX-Type: Email; OutMail\r\nSubject: weather\r\n\r\n";
    for (int i = 0; i < 300; ++i)
        text += "Line " + QByteArray::number(i) + " of the body, with some words \xe9\xfc and 0x93\x93\x94.\r\n";
    return text;
}

// Three readers must agree on the same lines: ReadFileToStrings, ReadStreamToStrings and
// TFileLines. Each case is written under the same name and deleted at the end of its round.
TEST_F(FilesIOTest, LinesSplitAtCrOrLfPlainAndEncrypted)
{
    for (const bool encrypt : {false, true}) {
        EncryptFiles = encrypt;
        for (const SplitCase& c : SplitCases()) {
            SCOPED_TRACE(std::string(c.name) + (encrypt ? " encrypted" : " plain"));
            const QByteArray name = P("split.txt");
            ASSERT_TRUE(WriteStringToFile(name, c.content, encrypt));
            // Exactly one of the two forms may exist after a write, the twin when enciphered and
            // the plain file otherwise.
            EXPECT_EQ(Exists(P("split.(txt)")), encrypt);
            EXPECT_EQ(Exists(name), !encrypt);
            // The old entry shows that the read replaces the list and does not add to it.
            QByteArrayList lines{"stale"};
            ASSERT_TRUE(ReadFileToStrings(name, &lines));
            EXPECT_EQ(lines, c.lines);

            // The stream reader gets an open device instead of a name, so the caller picks the
            // stored form and says whether it is enciphered.
            QFile f(AnsiToUnicode(encrypt ? P("split.(txt)") : name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QByteArrayList streamLines;
            ASSERT_TRUE(ReadStreamToStrings(f, streamLines, encrypt));
            EXPECT_EQ(streamLines, c.lines);

            TFileLines views;
            ASSERT_TRUE(views.Read(name));
            QByteArrayList viewLines;
            // The loop yields views, not copies, so they are turned into byte arrays while the
            // object they came from still exists.
            for (const QByteArrayView line : views)
                viewLines.append(line.toByteArray());
            EXPECT_EQ(viewLines, c.lines);
            DeleteStoredFile(name, true);
            // A failed Read on an object used before must also drop the lines of the earlier one.
            EXPECT_FALSE(views.Read(name));
            EXPECT_TRUE(views.isEmpty());
        }
    }
}

TEST_F(FilesIOTest, RoundTripsAreByteIdenticalPlainAndEncrypted)
{
    // The third text is 24576 bare CRs, three blocks of 8192 bytes; the last one has no line end
    // at all.
    const QByteArrayList texts = {MessageText(), QByteArray(20000, 'q') + "\r\n", QByteArray(3 * 8192, '\r'),
                                  QByteArray("no line end")};
    for (const bool encrypt : {false, true}) {
        EncryptFiles = encrypt;
        for (const QByteArray& text : texts) {
            SCOPED_TRACE((QByteArray(encrypt ? "encrypted " : "plain ") + QByteArray::number(text.size())).toStdString());
            const QByteArray name = P("msg.txt");
            ASSERT_TRUE(WriteStringToFile(name, text, encrypt));
            QByteArray back;
            ASSERT_TRUE(TryReadFileToString(name, back));
            EXPECT_EQ(back, text);
            if (encrypt) {
                EXPECT_FALSE(Exists(name));
                EXPECT_NE(FileIORaw(P("msg.(txt)")), text);
                // The cipher changes the bytes but not their number, so the size on the disk is
                // the size of the text.
                EXPECT_EQ(FileIORaw(P("msg.(txt)")).size(), text.size());
            }
            // The same content as a line list comes back as the same bytes.
            QByteArrayList lines;
            ASSERT_TRUE(ReadFileToStrings(name, &lines));
            ASSERT_TRUE(WriteStringsToFile(name, lines, encrypt));
            const QByteArray again = ReadFileToString(name);
            // Every line is written back with CR LF. A text that ended so is unchanged, the 24576
            // bare CRs become 24576 empty lines or 49152 bytes, and the text without a line end
            // gains one.
            if (text.endsWith("\r\n"))
                EXPECT_EQ(again, text);
            else if (text.startsWith('\r'))
                EXPECT_EQ(again.size(), text.size() * 2);  // each bare CR became an empty CR LF line
            else
                EXPECT_EQ(again, text + "\r\n");
            // The size is asked for under the plain name, even when the twin is what lies on the
            // disk.
            EXPECT_EQ(GetStoredFileSize(name), again.size());
        }
    }
}

TEST_F(FilesIOTest, EmptyListMakesEmptyFile)
{
    for (const bool encrypt : {false, true}) {
        EncryptFiles = encrypt;
        const QByteArray name = P(encrypt ? "e1.txt" : "e0.txt");
        ASSERT_TRUE(WriteStringsToFile(name, {}, encrypt));
        // Checked before the size, because a missing file also reports size 0.
        EXPECT_TRUE(StoredFileExists(name, true));
        EXPECT_EQ(GetStoredFileSize(name), 0);
        QByteArrayList lines{"x"};
        EXPECT_TRUE(ReadFileToStrings(name, &lines));
        EXPECT_TRUE(lines.isEmpty());
    }
}

TEST_F(FilesIOTest, EncryptedTwinIsInvisibleToCallers)
{
    EncryptFiles = true;
    // A plain file of the same name is there first. The encrypted write has to remove it, or the
    // old text would stay readable beside the twin.
    PutRaw(P("x.txt"), "old plain");
    ASSERT_TRUE(WriteStringToFile(P("x.txt"), "secret", true));
    EXPECT_FALSE(Exists(P("x.txt")));
    EXPECT_TRUE(Exists(P("x.(txt)")));
    EXPECT_EQ(ReadFileToString(P("x.txt")), "secret");
    EXPECT_TRUE(StoredFileExists(P("x.txt"), true));
    // With false as the second argument the twin does not count, so the same name is reported as
    // missing.
    EXPECT_FALSE(StoredFileExists(P("x.txt"), false));
    // Masks are matched against the plain name: x.(txt) is found by *.txt, counted once, and
    // listed below as x.txt.
    EXPECT_EQ(CountFiles(P("*.txt")), 1);
    QByteArrayList list;
    EXPECT_EQ(ListFiles(P("*.*"), list), 1);
    EXPECT_EQ(list, QByteArrayList{"x.txt"});
    QByteArray bytes;
    EXPECT_TRUE(ReadFileToBytes(P("x.txt"), bytes));
    EXPECT_EQ(bytes, "secret");
    EXPECT_TRUE(DeleteStoredFile(P("x.txt"), true));
    // Nothing at all may be left, neither the twin nor a temporary file.
    EXPECT_TRUE(Entries(dir_).isEmpty());
}

// Switching encryption off leaves the files enciphered before: they stay readable, movable and
// deletable under their plain names, and a plain write replaces them.
TEST_F(FilesIOTest, TwinsWrittenWhileEncryptingStayUsableAfterSwitchingOff)
{
    // Encryption is on just long enough to make five twins; what follows runs with it off and must
    // still find them.
    EncryptFiles = true;
    for (const char* name : {"a.msg", "b.msg", "c.msg", "d.msg", "e.txt"})
        ASSERT_TRUE(WriteStringToFile(P(name), QByteArray("secret ") + name, true));
    EncryptFiles = false;

    EXPECT_EQ(ReadFileToString(P("a.msg")), "secret a.msg");
    QByteArrayList lines;
    EXPECT_TRUE(ReadFileToStrings(P("e.txt"), &lines));
    EXPECT_EQ(lines, QByteArrayList{"secret e.txt"});
    EXPECT_TRUE(StoredFileExists(P("a.msg")));
    // A date of 0 stands for a file that is not there.
    EXPECT_NE(GetStoredFileDate(P("a.msg")), 0);
    QByteArrayList list;
    // The four .msg twins; e.txt does not match the mask.
    EXPECT_EQ(ListFiles(P("*.msg"), list), 4);

    ASSERT_TRUE(RenameStoredFile(P("b.msg"), P("moved.msg")));
    // The moved content must still decipher under its new name, although encryption is off.
    EXPECT_EQ(ReadFileToString(P("moved.msg")), "secret b.msg");
    EXPECT_FALSE(StoredFileExists(P("b.msg")));
    ASSERT_TRUE(CopyStoredFile(P("c.msg"), P("copy.msg"), true));
    EXPECT_EQ(ReadFileToString(P("copy.msg")), "secret c.msg");

    // Written again it is plain, and the old twin cannot come back once the file is deleted.
    ASSERT_TRUE(WriteStringsToFile(P("d.msg"), {"plain now"}, false));
    EXPECT_EQ(FileIORaw(P("d.msg")), "plain now\r\n");
    EXPECT_FALSE(Exists(P("d.(msg)")));
    ASSERT_TRUE(WriteStringToFile(P("a.msg"), "plain a", false));
    EXPECT_FALSE(Exists(P("a.(msg)")));
    EXPECT_TRUE(DeleteStoredFile(P("a.msg")));
    EXPECT_FALSE(StoredFileExists(P("a.msg")));
    EXPECT_EQ(ReadFileToString(P("a.msg")), "");

    EXPECT_TRUE(DeleteStoredFile(P("c.msg")));
    EXPECT_FALSE(Exists(P("c.(msg)")));
}

// A name without an extension has no bracketed form. Such a file is written plain and the write
// succeeds, even though encryption was asked for.
TEST_F(FilesIOTest, NameWithoutTwinFormIsWrittenPlain)
{
    EncryptFiles = true;
    ASSERT_TRUE(WriteStringToFile(P("README"), "text", true));
    EXPECT_EQ(FileIORaw(P("README")), "text");
}

// When the twin cannot be put in place, both writers must return false and leave the old plain
// file alone. Falling back to plain text, as for a name without an extension, would put the secret
// on the disk unenciphered.
TEST_F(FilesIOTest, FailedEncryptedWriteWritesNothing)
{
    EncryptFiles = true;
    PutRaw(P("keep.txt"), "old");
    ASSERT_TRUE(QDir().mkdir(AnsiToUnicode(P("keep.(txt)"))));  // the twin cannot be replaced
    EXPECT_FALSE(WriteStringToFile(P("keep.txt"), "new secret", true));
    EXPECT_FALSE(WriteStringsToFile(P("keep.txt"), {"new secret"}, true));
    EXPECT_EQ(FileIORaw(P("keep.txt")), "old");
    EXPECT_FALSE(LastFileError().isEmpty());
    // The listing would also show a temporary file left by the failed writes.
    const QStringList left = Entries(dir_);
    EXPECT_EQ(left, (QStringList{QStringLiteral("keep.(txt)"), QStringLiteral("keep.txt")}));
}

TEST_F(FilesIOTest, AppendToEncryptedFileContinuesItsKeyStream)
{
    EncryptFiles = true;
    const QByteArray name = P("log.txt");
    // 10002 bytes, so the append starts past the first 8192 bytes and not at a multiple of that
    // size. If the key stream began anew at the append, the added text would come back garbled.
    const QByteArray old = QByteArray(10000, 'o') + "\r\n";
    ASSERT_TRUE(WriteStringToFile(name, old, true));
    ASSERT_TRUE(AppendStringToFile(name, "new text\r\n"));
    QByteArrayList more{"line 1", "line 2"};
    // With true the list is emptied once its lines are in the file, so a caller that appends the
    // same list again does not write them twice.
    ASSERT_TRUE(AppendStringsToFile(name, more, true));
    EXPECT_TRUE(more.isEmpty());
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(ReadFileToString(name), old + "new text\r\nline 1\r\nline 2\r\n");

    // With encryption off the same name is an ordinary plain file.
    EncryptFiles = false;
    ASSERT_TRUE(AppendStringToFile(P("plain.txt"), "a"));
    ASSERT_TRUE(AppendStringToFile(P("plain.txt"), "b"));
    // Appending nothing is a success and adds no bytes.
    EXPECT_TRUE(AppendStringToFile(P("plain.txt"), ""));
    EXPECT_EQ(FileIORaw(P("plain.txt")), "ab");
}

TEST_F(FilesIOTest, AppendToLockedFileKeepsEveryLine)
{
    const QByteArray name = P("locked.txt");
    PutRaw(name, "before\r\n");
    const int fd = ::open(name.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file description. A function that opens the file by its name
    // gets another one, so it is refused even within the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    QByteArrayList lines{"one", "two", "three"};
    // True asks for the list to be emptied, but that may happen only after a successful write;
    // otherwise the lines would be lost.
    EXPECT_FALSE(AppendStringsToFile(name, lines, true));
    EXPECT_EQ(lines, (QByteArrayList{"one", "two", "three"}));
    EXPECT_FALSE(AppendStringToFile(name, "x"));
    // A whole-file write and a read fail too while another holds the file.
    EXPECT_FALSE(WriteStringToFile(name, "replaced", false));
    QByteArray text;
    EXPECT_FALSE(TryReadFileToString(name, text));

    TThreadStringList queue;
    queue.Add("q1");
    queue.Add("q2");
    EXPECT_FALSE(AppendThreadListToFile(name, queue, true));
    queue.Add("q3");  // a line added after the failed attempt stays behind the others
    EXPECT_FALSE(TryAppendThreadListToFile(name, queue));
    QByteArrayList kept;
    queue.CopyToStrings(kept);
    EXPECT_EQ(kept, (QByteArrayList{"q1", "q2", "q3"}));

    ::close(fd);
    // Closing the descriptor gave up the lock. The file must still hold just its first line, as
    // the refused calls may not write part of their data.
    EXPECT_EQ(FileIORaw(name), "before\r\n");
    EXPECT_TRUE(TryAppendThreadListToFile(name, queue));
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(AppendStringsToFile(name, lines, false));
    // The queue comes first and in the order it was filled, with q3 last, followed by the list
    // that was kept through the failed append.
    EXPECT_EQ(FileIORaw(name), "before\r\nq1\r\nq2\r\nq3\r\none\r\ntwo\r\nthree\r\n");
}

TEST_F(FilesIOTest, TryAppendGivesUpWhileTheListIsLocked)
{
    TThreadStringList queue;
    queue.Add("line");
    std::atomic<bool> locked{false}, release{false};
    // The holder sets locked once it has the lock and keeps it until release is set. As release is
    // set only after the call below has returned, an append that waited for the lock would hang
    // here instead of failing.
    std::thread holder([&] {
        queue.Lock();
        locked = true;
        while (!release)
            std::this_thread::yield();
        queue.Unlock();
    });
    while (!locked)
        std::this_thread::yield();
    EXPECT_FALSE(TryAppendThreadListToFile(P("q.txt"), queue));
    release = true;
    holder.join();
    // Counted after the join, when the holder has unlocked the list.
    EXPECT_EQ(queue.Count(), 1);
    // Giving up must not leave an empty file behind.
    EXPECT_FALSE(Exists(P("q.txt")));
}

TEST_F(FilesIOTest, ThreadListReadAndWrite)
{
    TThreadStringList list;
    list.Add("a");
    list.Add("b");
    ASSERT_TRUE(WriteThreadListToFile(P("t.txt"), list, false));
    EXPECT_EQ(FileIORaw(P("t.txt")), "a\r\nb\r\n");
    TThreadStringList back;
    // Must disappear on a successful read.
    back.Add("stale");
    ASSERT_TRUE(ReadFileToThreadList(P("t.txt"), back));
    QByteArrayList lines;
    back.CopyToStrings(lines);
    EXPECT_EQ(lines, (QByteArrayList{"a", "b"}));
    // A failed read empties the list too, so lines of an earlier file cannot be taken for those of
    // the missing one.
    EXPECT_FALSE(ReadFileToThreadList(P("none.txt"), back));
    EXPECT_EQ(back.Count(), 0);
}

TEST_F(FilesIOTest, WriteKeepsPermissionsAndLeavesNoTemporaryFile)
{
    const QByteArray name = P("perm.txt");
    PutRaw(name, "old");
    // Set by chmod, so the umask has no influence. A write that puts a new file in place of the
    // old one has to carry this mode over.
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);
    ASSERT_TRUE(WriteStringToFile(name, "new", false));
    struct stat st;
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir_), QStringList{QStringLiteral("perm.txt")});
    // A write does not create a missing folder.
    EXPECT_FALSE(WriteStringToFile(P("missing/folder.txt"), "x", false));
    // A name that ends in a slash is a folder and cannot be written as a file.
    EXPECT_FALSE(WriteStringToFile(dir_, "x", false));
}

// A file reached through a symbolic link (settings kept in another folder) is written where the
// link points; the link is not replaced by a file of its own.
TEST_F(FilesIOTest, WriteThroughALinkKeepsTheLink)
{
    ASSERT_TRUE(CreateFolderPath(P("shared")));
    PutRaw(P("shared/Brevant.ini"), "old");
    // The order matters: the chain case points at abs.ini, which the first case has made. The
    // relative target is resolved from the folder of the link, not from the working folder.
    const struct {
        const char* name;
        QByteArray link, points;  // link made at P(link), pointing at points
    } cases[] = {
        {"absolute", "abs.ini", P("shared/Brevant.ini")},
        {"relative", "rel.ini", "shared/Brevant.ini"},
        {"chain", "chain.ini", "abs.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::symlink(c.points.constData(), P(c.link).constData()), 0);
        const QByteArray text = QByteArray("written through ") + c.name;
        ASSERT_TRUE(WriteStringToFile(P(c.link), text, false));
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report a regular file in either
        // case.
        ASSERT_EQ(::lstat(P(c.link).constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(ReadFileToString(P("shared/Brevant.ini")), text);
        ASSERT_TRUE(WriteStringsToFile(P(c.link), {"line"}, false));
        EXPECT_EQ(ReadFileToString(P("shared/Brevant.ini")), "line\r\n");
    }
    // The target folder must hold nothing but the target, so no temporary file was left there.
    EXPECT_EQ(Entries(P("shared/")), QStringList{QStringLiteral("Brevant.ini")});
    // A link into a folder that is gone (an unmounted disk): the write fails, the link stays.
    ASSERT_EQ(::symlink(P("gone/Brevant.ini").constData(), P("dangling.ini").constData()), 0);
    EXPECT_FALSE(WriteStringToFile(P("dangling.ini"), "x", false));
    struct stat st;
    ASSERT_EQ(::lstat(P("dangling.ini").constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Another user's link (planted in a shared folder) is replaced, not written through.
    if (::geteuid() == 0) {
        ASSERT_EQ(::symlink(P("shared/Brevant.ini").constData(), P("planted.ini").constData()), 0);
        // lchown changes the owner of the link, where chown would change the file behind it.
        // Giving it to another user needs root, hence the check above.
        ASSERT_EQ(::lchown(P("planted.ini").constData(), 65534, 65534), 0);
        ASSERT_TRUE(WriteStringToFile(P("planted.ini"), "own file", false));
        ASSERT_EQ(::lstat(P("planted.ini").constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Still the text of the last loop round, so the write did not reach the file behind the
        // link.
        EXPECT_EQ(ReadFileToString(P("shared/Brevant.ini")), "line\r\n");
    }
}

// A write closes its temporary file once: a second close would take a descriptor another thread
// opened meanwhile, so that thread's reads or writes fail ("Bad file descriptor") or go astray.
TEST_F(FilesIOTest, WritesOnSeveralThreadsLeaveOtherDescriptorsAlone)
{
    const QByteArray source = P("source.txt");
    PutRaw(source, QByteArray(4096, 'r'));
    std::atomic<int> failures{0};
    // Holds the number of writers and is set before a thread starts; a reader that found 0 would
    // stop at once and test nothing.
    std::atomic<int> writing{2};
    auto writer = [&](int n) {
        // Each writer has its own file, so the last content is known: 500 rounds write 0 to 499.
        const QByteArray name = P("w") + QByteArray::number(n) + ".txt";
        for (int i = 0; i < 500; ++i)
            if (!WriteStringToFile(name, QByteArray::number(i), false))
                failures.fetch_add(1);
        writing.fetch_sub(1);
    };
    // Readers open and close a file as fast as they can while the writers run.
    auto reader = [&] {
        char buffer[16];
        while (writing.load() > 0) {
            // The source is never written while the threads run and holds 4096 bytes, so a read of
            // 16 must be complete. If a writer closed this descriptor by mistake, the read or the
            // close fails, or the read hits some other file and may come back short.
            const int fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::read(fd, buffer, sizeof buffer) != ssize_t(sizeof buffer) || ::close(fd) != 0)
                failures.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer, 1);
    threads.emplace_back(writer, 2);
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(reader);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(FileIORaw(P("w1.txt")), "499");
    EXPECT_EQ(FileIORaw(P("w2.txt")), "499");
}

TEST_F(FilesIOTest, StreamWriteCutsTheRestAndEncrypts)
{
    QBuffer buffer;
    buffer.setData(QByteArray(100, '#'));
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    // Start at index 1 and write 2 lines: "one" and "two". The 100 bytes in the buffer must shrink
    // to the 10 written, or the rest of the old content would follow them.
    ASSERT_TRUE(WriteStringsToStream(buffer, {"zero", "one", "two", "three"}, 1, false, 2));
    EXPECT_EQ(buffer.data(), "one\r\ntwo\r\n");

    const QByteArrayList lines = {QByteArray(9000, 'a'), "b"};
    ASSERT_TRUE(WriteStringsToStream(buffer, lines, 0, true));
    // 9000 characters with CR LF, then "b" with CR LF: 9005 bytes, as enciphering adds none. The
    // first line also crosses the 8192-byte mark.
    EXPECT_EQ(buffer.data().size(), 9000 + 2 + 3);
    buffer.seek(0);
    QByteArrayList back;
    ASSERT_TRUE(ReadStreamToStrings(buffer, back, true));
    EXPECT_EQ(back, lines);

    SetFilePassPhrase({});
    buffer.seek(0);
    EXPECT_FALSE(ReadStreamToStrings(buffer, back, true));  // no key can be made
}

TEST_F(FilesIOTest, MissingFileReadsGiveEmptyResults)
{
    // Filled beforehand to show that a failed read clears the variable.
    QByteArray text = "x";
    EXPECT_FALSE(TryReadFileToString(P("none.txt"), text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(ReadFileToString(P("none.txt")).isEmpty());
    // A null list is allowed; the result then just tells whether the file could be read.
    EXPECT_FALSE(ReadFileToStrings(P("none.txt"), nullptr));
    PutRaw(P("there.txt"), "1");
    EXPECT_TRUE(ReadFileToStrings(P("there.txt"), nullptr));
    // An empty file gives 0 as well, so the size alone does not prove that a file is missing.
    EXPECT_EQ(GetStoredFileSize(P("none.txt")), 0);
    EXPECT_EQ(GetStoredFileDate(P("none.txt")), 0);
    // A folder has no file date here, even though it exists.
    EXPECT_EQ(GetStoredFileDate(dir_), 0);
    EXPECT_TRUE(GetFileDateText(P("none.txt")).isEmpty());
}

TEST_F(FilesIOTest, FileDatesUseProgramTimeAtTwoSecondResolution)
{
    const QByteArray name = P("d.txt");
    PutRaw(name, "x");
    const TDateTime when = EncodeDateTime(2023, 7, 14, 10, 20, 31);  // odd second
    {
        ScopedTestClock clock(EncodeDateTime(2024, 1, 1), "UTC", false);
        ASSERT_TRUE(SetStoredFileDate(name, when));
        // The file itself keeps the odd second. The rounding happens on reading: 10:20:31 comes
        // back as 10:20:30.
        EXPECT_EQ(MtimeSeconds(name), DateTimeToUnixMs(when) / 1000);
        EXPECT_DOUBLE_EQ(GetStoredFileDate(name), EncodeDateTime(2023, 7, 14, 10, 20, 30));
        EXPECT_EQ(GetFileDateText(name), "2023/07/14 10:20:30");
    }
    {
        // Local time base, two hours east of UTC in July.
        ScopedTestClock clock(EncodeDateTime(2024, 1, 1), "Europe/Berlin", true);
        ASSERT_TRUE(SetStoredFileDate(name, when));
        // 10:20:31 in Berlin in July is 08:20:31 UTC, so the stored time is 7200 seconds smaller
        // than for the same clock time in UTC.
        EXPECT_EQ(MtimeSeconds(name), DateTimeToUnixMs(when) / 1000 - 2 * 3600);
        EXPECT_DOUBLE_EQ(GetStoredFileDate(name), EncodeDateTime(2023, 7, 14, 10, 20, 30));
    }
}

TEST_F(FilesIOTest, CopyKeepsTheDateAndFollowsTheCipher)
{
    PutRaw(P("src.txt"), "content");
    // A date long past, so that a copy stamped with the current time would be noticed.
    SetMtime(P("src.txt"), 1600000000);
    ASSERT_TRUE(CopyStoredFile(P("src.txt"), P("dst.txt"), true));
    EXPECT_EQ(FileIORaw(P("dst.txt")), "content");
    EXPECT_EQ(MtimeSeconds(P("dst.txt")), 1600000000);
    // With true an existing target is not overwritten; with false, as below, it is replaced.
    EXPECT_FALSE(CopyStoredFile(P("src.txt"), P("dst.txt"), true));
    PutRaw(P("src.txt"), "changed");
    EXPECT_TRUE(CopyStoredFile(P("src.txt"), P("dst.txt"), false));
    EXPECT_EQ(FileIORaw(P("dst.txt")), "changed");
    EXPECT_FALSE(CopyStoredFile(P("none.txt"), P("x.txt"), false));

    EncryptFiles = true;
    ASSERT_TRUE(WriteStringToFile(P("sec.txt"), "secret", true));
    // The copy of a twin is a twin again, so the secret does not reach the disk as plain text.
    ASSERT_TRUE(CopyStoredFile(P("sec.txt"), P("copy.txt"), true));
    EXPECT_TRUE(Exists(P("copy.(txt)")));
    EXPECT_FALSE(Exists(P("copy.txt")));
    EXPECT_EQ(ReadFileToString(P("copy.txt")), "secret");
}

TEST_F(FilesIOTest, RenameMovesTheStoredForm)
{
    PutRaw(P("a.txt"), "a");
    PutRaw(P("b.txt"), "b");
    // With true a taken target name makes the rename fail and both files stay as they are.
    EXPECT_FALSE(RenameStoredFile(P("a.txt"), P("b.txt"), true));
    EXPECT_EQ(FileIORaw(P("b.txt")), "b");
    ASSERT_TRUE(RenameStoredFile(P("a.txt"), P("b.txt"), false));
    EXPECT_EQ(FileIORaw(P("b.txt")), "a");
    EXPECT_FALSE(Exists(P("a.txt")));

    EncryptFiles = true;
    ASSERT_TRUE(WriteStringToFile(P("s.txt"), "secret", true));
    ASSERT_TRUE(RenameStoredFile(P("s.txt"), P("t.txt")));
    EXPECT_TRUE(Exists(P("t.(txt)")));
    EXPECT_EQ(ReadFileToString(P("t.txt")), "secret");
    EXPECT_FALSE(StoredFileExists(P("s.txt")));
}

struct MaskCase
{
    const char* mask;
    QByteArrayList expected;
};

TEST_F(FilesIOTest, MasksMatchLikeTheWindowsFileSearch)
{
    // x.(txt) is a twin by its name alone and is expected as x.txt, although encryption is off.
    for (const char* name : {"a.txt", "B.TXT", "noext", "c.tar.gz", "x.(txt)", "ab.txt", "a.txtx"})
        PutRaw(P(name), "x");
    // A folder whose name fits the mask must not be listed among the files.
    ASSERT_TRUE(QDir().mkdir(AnsiToUnicode(P("folder.txt"))));
    // Has the form of a temporary file of a write, which the listings leave out.
    PutRaw(P(".~a.txt.1f2e~"), "unfinished write");
    // "*.*" also matches names without a dot, and "*." matches just those. Case is ignored both in
    // matching and in sorting, so B.TXT comes after ab.txt. "?" stands for one character, which
    // leaves out ab.txt, and "*.txt" does not reach a.txtx. A mask in twin form finds nothing,
    // because names are compared in their plain form.
    const QList<MaskCase> cases = {
        {"*.*", {"a.txt", "a.txtx", "ab.txt", "B.TXT", "c.tar.gz", "noext", "x.txt"}},
        {"*", {"a.txt", "a.txtx", "ab.txt", "B.TXT", "c.tar.gz", "noext", "x.txt"}},
        {"*.txt", {"a.txt", "ab.txt", "B.TXT", "x.txt"}},
        {"*.TXT", {"a.txt", "ab.txt", "B.TXT", "x.txt"}},
        {"?.txt", {"a.txt", "B.TXT", "x.txt"}},
        {"*.", {"noext"}},
        {"noext.*", {"noext"}},
        {"*.gz", {"c.tar.gz"}},
        {"a*", {"a.txt", "a.txtx", "ab.txt"}},
        {"*.(txt)", {}},
        {"zzz*", {}},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.mask);
        QByteArrayList list{"stale"};
        EXPECT_EQ(ListFiles(dir_ + c.mask, list), c.expected.size());
        EXPECT_EQ(list, c.expected);
        EXPECT_EQ(CountFiles(dir_ + c.mask), c.expected.size());
    }
    // Here the old entry must stay: with true the found paths are added to the list.
    QByteArrayList withPath{"kept"};
    EXPECT_EQ(ListFilesWithPath(dir_ + "*.gz", withPath, true), 1);
    EXPECT_EQ(withPath, (QByteArrayList{"kept", dir_ + "c.tar.gz"}));
    QByteArrayList none;
    // A missing folder gives an empty result.
    EXPECT_EQ(ListFiles(dir_ + "missing/*.*", none), 0);
}

TEST_F(FilesIOTest, ListingsByDateAndDepth)
{
    ASSERT_TRUE(CreateFolderPath(P("sub/deeper/")));
    ASSERT_TRUE(CreateFolderPath(P(".hidden")));
    ASSERT_TRUE(CreateFolderPath(P("other")));
    PutRaw(P("old.msg"), "x");
    PutRaw(P("new.msg"), "x");
    PutRaw(P("sub/s.msg"), "x");
    PutRaw(P("sub/deeper/d.msg"), "x");
    PutRaw(P(".hidden/h.msg"), "x");
    SetMtime(P("old.msg"), 1500000000);
    SetMtime(P("new.msg"), 1700000000);
    SetMtime(P("sub/s.msg"), 1700000000);
    SetMtime(P("sub/deeper/d.msg"), 1600000000);
    // A link to a folder beside the folder itself. If the search went through it, s.msg and d.msg
    // would be found twice.
    ASSERT_EQ(::symlink(P("sub").constData(), P("link").constData()), 0);

    const TDateTime t1550 = UnixMsToDateTime(1550000000000LL);
    const TDateTime t1650 = UnixMsToDateTime(1650000000000LL);
    QByteArrayList list;
    // The limit lies between the two dates: old.msg at 1500000000 is out, new.msg at 1700000000 is
    // in. Files in subfolders are not looked at.
    EXPECT_EQ(ListFilesNewerThan(P("*.msg"), list, t1550), 1);
    EXPECT_EQ(list, QByteArrayList{"new.msg"});
    list.clear();
    // A lower limit of 0 leaves the range open at that end.
    EXPECT_EQ(ListFilesInDateRange(P("*.msg"), list, false, 0, t1650), 1);
    EXPECT_EQ(list, QByteArrayList{"old.msg"});

    list.clear();
    // With both limits 0 the date does not matter. The files of a folder come before those of its
    // subfolders, and h.msg in the hidden folder is not found.
    EXPECT_EQ(ListFilesRecursive(P("*.msg"), true, true, 0, 0, list), 4);
    EXPECT_EQ(list, (QByteArrayList{P("new.msg"), P("old.msg"), P("sub/s.msg"), P("sub/deeper/d.msg")}));
    list.clear();
    // Only d.msg, dated 1600000000, lies between the limits; with false as the fourth-last
    // argument it is listed without its path.
    EXPECT_EQ(ListFilesRecursive(P("*.msg"), true, false, t1550, t1650, list), 1);
    EXPECT_EQ(list, QByteArrayList{"d.msg"});

    list = {"stale"};
    // The link counts as a subfolder, the hidden folder does not.
    EXPECT_EQ(ListSubfolders(dir_, &list, false, true, false), 3);
    EXPECT_EQ(list, (QByteArrayList{"link", "other", "sub"}));
    // The list now goes down to sub/deeper/ and has four entries, while the result still counts
    // the three direct subfolders. The link is listed but not entered.
    EXPECT_EQ(ListSubfolders(dir_, &list, true, true, true), 3);
    EXPECT_EQ(list, (QByteArrayList{P("link/"), P("other/"), P("sub/"), P("sub/deeper/")}));
    EXPECT_EQ(CountSubfolders(dir_), 3);
    EXPECT_EQ(CountSubfolders(P("none/")), 0);
}

TEST_F(FilesIOTest, FolderTests)
{
    // The root alone does not count as a folder, unlike /tmp or a path with a closing slash.
    EXPECT_FALSE(FolderExists("/"));
    EXPECT_TRUE(FolderExists("/tmp"));
    EXPECT_TRUE(FolderExists(dir_));
    EXPECT_FALSE(FolderExists(P("none/")));
    PutRaw(P("file"), "x");
    EXPECT_FALSE(FolderExists(P("file")));
    EXPECT_FALSE(FolderExists(""));

    ASSERT_TRUE(CreateFolderPath(P("a/b/c/")));
    EXPECT_TRUE(FolderExistsByListing(P("a/b/c")));
    EXPECT_FALSE(FolderHasContent(P("a/b/c/")));
    // A subfolder is content too, even when there is no file below it.
    EXPECT_TRUE(FolderHasContent(P("a/")));
    EXPECT_FALSE(FolderHasContent(""));
    EXPECT_FALSE(FolderHasContent(P("none/")));
    // A file stands where the path needs a folder.
    EXPECT_FALSE(CreateFolderPath(P("file/x/")));
}

TEST_F(FilesIOTest, PurgeKeepsRecentFilesAndNeverFollowsLinks)
{
    // The clock is fixed at the same second as now below, so the ages set here are exact.
    ScopedTestClock clock(UnixMsToDateTime(1700000000000LL));
    const qint64 now = 1700000000;
    const QByteArray root = P("tree/");
    ASSERT_TRUE(CreateFolderPath(root + "keep/"));
    ASSERT_TRUE(CreateFolderPath(root + "gone/inner/"));
    ASSERT_TRUE(CreateFolderPath(P("outside/")));
    PutRaw(root + "old.txt", "x");
    PutRaw(root + "keep/recent.txt", "x");
    PutRaw(root + "keep/old.txt", "x");
    PutRaw(root + "gone/inner/old.txt", "x");
    PutRaw(P("outside/precious.txt"), "x");
    // Ages against the limit of 7 days: 10 days, 1 day, 8 days and 30 days inside the tree, and
    // 100 days for the file behind the link, which would be deleted if the link were followed.
    SetMtime(root + "old.txt", now - 10 * 86400);
    SetMtime(root + "keep/recent.txt", now - 86400);
    SetMtime(root + "keep/old.txt", now - 8 * 86400);
    SetMtime(root + "gone/inner/old.txt", now - 30 * 86400);
    SetMtime(P("outside/precious.txt"), now - 100 * 86400);
    ASSERT_EQ(::symlink(P("outside").constData(), (root + "link").constData()), 0);

    // False, because the folder itself remains: recent.txt and the link are younger than 7 days.
    // The folder "gone" disappears with its old file, although the folder was made just now.
    EXPECT_FALSE(PurgeFolderTree(root, 7));
    // The link itself is new, so it stays; nothing behind it was touched.
    EXPECT_EQ(Entries(root), (QStringList{QStringLiteral("keep"), QStringLiteral("link")}));
    EXPECT_EQ(Entries(root + "keep/"), QStringList{QStringLiteral("recent.txt")});
    EXPECT_TRUE(Exists(P("outside/precious.txt")));

    // With 0 days the recent file and the link go as well, and the result is true once the folder
    // is gone. The path also works without a closing slash.
    EXPECT_TRUE(PurgeFolderTree(P("tree"), 0));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(P("outside/precious.txt")));
    EXPECT_FALSE(PurgeFolderTree("", 0));
    ASSERT_EQ(::symlink(P("outside").constData(), P("dirlink").constData()), 0);
    // The closing slash would make the system look through the link, yet a link given as the
    // starting folder must be refused.
    EXPECT_FALSE(PurgeFolderTree(P("dirlink/"), 0));
    EXPECT_TRUE(Exists(P("outside/precious.txt")));
}

TEST_F(FilesIOTest, MakeUniqueFileNameFindsContentOrAFreeName)
{
    PutRaw(P("a.txt"), "different");
    PutRaw(P("a(2).txt"), "content");
    // a.txt holds other bytes, but a(2).txt has the wanted content, so that file is reused instead
    // of making another copy.
    EXPECT_EQ(MakeUniqueFileName(P("a.txt"), "content"), P("a(2).txt"));
    // Neither file matches, so the next free number is taken.
    EXPECT_EQ(MakeUniqueFileName(P("a.txt"), "other"), P("a(3).txt"));
    EXPECT_EQ(MakeUniqueFileName(P("a.txt"), "different"), P("a.txt"));
    EXPECT_EQ(MakeUniqueFileName(P("free.txt"), "x"), P("free.txt"));
    PutRaw(P("b(7).txt"), "seven");
    // A number already in the name is counted on: b(8), not b(7)(2).
    EXPECT_EQ(MakeUniqueFileName(P("b(7).txt"), "eight"), P("b(8).txt"));
    PutRaw(P("page.html"), "one");
    // An extension as long as html is not split off, so the number goes to the end of the name.
    EXPECT_EQ(MakeUniqueFileName(P("page.html"), "two"), P("page.html(2)"));
    // An attachment name of a received message with the largest number does not overflow it.
    PutRaw(P("c(9223372036854775807).txt"), "max");
    // This is the largest qint64, so adding one is not possible. The number is kept as part of the
    // name and a new one starts at 2.
    EXPECT_EQ(MakeUniqueFileName(P("c(9223372036854775807).txt"), "new"), P("c(9223372036854775807)(2).txt"));

    // Files of one name one after another: each search goes on from the number the last one took.
    PutRaw(P("d(3).txt"), "three");
    qint64 next = 0;
    // next is the number the following search begins with. "one" takes d.txt and leaves 2; "two"
    // takes d(2) and leaves 3; "three" finds its own bytes in the existing d(3) and leaves 4;
    // "four" takes d(4) and leaves 5.
    const struct { QByteArray content, name; qint64 next; } steps[] = {
        {"one", "d.txt", 2}, {"two", "d(2).txt", 3}, {"three", "d(3).txt", 4}, {"four", "d(4).txt", 5},
    };
    for (const auto& step : steps) {
        const QByteArray name = MakeUniqueFileName(P("d.txt"), step.content, &next);
        EXPECT_EQ(name, P(step.name)) << step.content.constData();
        EXPECT_EQ(next, step.next);
        // d(3).txt is there already and is returned for its content, so it is not written again.
        if (!Exists(name))
            PutRaw(name, step.content);
    }
    // Earlier copies are not looked at again: the same bytes as d.txt get a copy of their own.
    EXPECT_EQ(MakeUniqueFileName(P("d.txt"), "one", &next), P("d(5).txt"));
}

TEST(FilesNames, Helpers)
{
    struct Case
    {
        QByteArray in, ext, path, name, noShortExt, base, noCopy;
    };
    // A copy number counts only if it is made of digits and stands before the extension or at the
    // end, so a(x).txt is unchanged. A dot in a folder name is no extension, and the backslash
    // separates folders as the slash does. The extension html is reported but not removed, as it
    // is not a short one.
    const QList<Case> cases = {
        {"/d/a.txt", "txt", "/d/", "a.txt", "/d/a", "a", "/d/a.txt"},
        {"/d/a(12).txt", "txt", "/d/", "a(12).txt", "/d/a(12)", "a(12)", "/d/a.txt"},
        {"a(x).txt", "txt", "", "a(x).txt", "a(x)", "a(x)", "a(x).txt"},
        {"a(3)", "", "", "a(3)", "a(3)", "a(3)", "a"},
        {"page.html", "html", "", "page.html", "page.html", "page.html", "page.html"},
        {"/x.y/file", "", "/x.y/", "file", "/x.y/file", "file", "/x.y/file"},
        {"C:\\in\\m.msg", "msg", "C:\\in\\", "m.msg", "C:\\in\\m", "m", "C:\\in\\m.msg"},
        {"", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.constData());
        EXPECT_EQ(ExtractFileExtNoDot(c.in), c.ext);
        EXPECT_EQ(ExtractPathPart(c.in), c.path);
        EXPECT_EQ(ExtractNamePart(c.in), c.name);
        EXPECT_EQ(RemoveShortExtension(c.in), c.noShortExt);
        EXPECT_EQ(ExtractFileBaseName(c.in), c.base);
        EXPECT_EQ(RemoveCopyNumber(c.in), c.noCopy);
    }
    EXPECT_EQ(RemoveInvalidFileNameChars("a/b\\c:d*e?f\"g<h>i|j.txt"), "abcdefghij.txt");
    EXPECT_TRUE(IsValidFileName("ok name (1).txt"));
    EXPECT_FALSE(IsValidFileName("../x"));
    EXPECT_TRUE(IsWriteTempFileName(".~a.txt.1f2e~"));
    EXPECT_FALSE(IsWriteTempFileName("a.txt~"));
}

// A small tmpfs that fills up; skipped where mounting is not permitted.
class FilesFullDiskTest : public FilesIOTest
{
protected:
    void SetUp() override
    {
        // Runs first because it sets dir_, in which the mount point is made.
        FilesIOTest::SetUp();
        mount_ = dir_ + "small";
        ASSERT_TRUE(QDir().mkdir(AnsiToUnicode(mount_)));
        // The skip leaves SetUp before mounted_ is set. TearDown still runs, so the flag keeps it
        // from unmounting something that was not mounted.
        if (::mount("tmpfs", mount_.constData(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted_ = true;
        mount_ += '/';
    }
    void TearDown() override
    {
        // Detached before the temporary folder is deleted, since a mount point cannot be removed
        // while in use. MNT_DETACH works even if a file on it is still open.
        if (mounted_)
            ::umount2(mount_.constData(), MNT_DETACH);
        FilesIOTest::TearDown();
    }
    QByteArray mount_;
    bool mounted_ = false;
};

TEST_F(FilesFullDiskTest, FailedWriteKeepsTheOldContent)
{
    const QByteArray name = mount_ + "data.txt";
    // 16 KiB fit on the 64 KiB disk, but the 200 KiB below do not.
    const QByteArray old = QByteArray(16 * 1024, 'o');
    ASSERT_TRUE(WriteStringToFile(name, old, false));
    EXPECT_FALSE(WriteStringToFile(name, QByteArray(200 * 1024, 'n'), false));
    EXPECT_EQ(FileIORaw(name), old);
    // 3000 lines of 70 characters and CR LF make 216,000 bytes, again more than the disk holds.
    QByteArrayList lines(3000, QByteArray(70, 'l'));
    EXPECT_FALSE(WriteStringsToFile(name, lines, false));
    EncryptFiles = true;
    EXPECT_FALSE(WriteStringToFile(name, QByteArray(200 * 1024, 'n'), true));
    EXPECT_EQ(FileIORaw(name), old);
    // Neither a temporary file nor a partly written twin may remain, as it would take up space on
    // the full disk.
    EXPECT_EQ(Entries(mount_), QStringList{QStringLiteral("data.txt")});

    // An append that does not fit leaves the file as it was.
    EncryptFiles = false;
    // The first part of the 100 KiB may still fit, so the file has to be cut back to its old
    // length after the failure.
    EXPECT_FALSE(AppendStringToFile(name, QByteArray(100 * 1024, 'a')));
    EXPECT_EQ(FileIORaw(name), old);
}

// The system cannot rename a file from one file system to another, so the move has to copy the
// content and delete the source. The copy would carry the current time if the old date were not
// set on it.
TEST_F(FilesFullDiskTest, MoveAcrossFileSystemsKeepsTheDate)
{
    const QByteArray source = mount_ + "m.txt";
    PutRaw(source, "moving");
    SetMtime(source, 1600000000);
    ASSERT_TRUE(RenameStoredFile(source, P("m.txt")));
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(FileIORaw(P("m.txt")), "moving");
    EXPECT_EQ(MtimeSeconds(P("m.txt")), 1600000000);
}

}  // namespace
