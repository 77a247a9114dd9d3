#include "Archive.h"
#include "ArchiveImportForm.h"
#include "ArchiveTestSupport.h"
#include "Folders.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>

using namespace archivetest;

namespace {

class ArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        base_ = UnicodeToAnsi(temp_.path()) + '/';
        target_ = base_ + "root/";
        outside_ = base_ + "outside/";
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(target_)));
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(outside_)));
        zip_ = base_ + "backup.zip";
    }

    QList<ZipItem> StoreItems() const
    {
        return {{"a.txt", "top file"},
                {"Inbox/", {}, false, true},
                {"Inbox\\b.msg", "message b"},
                {"Inbox/c.msg", "message c"},
                {"Saved/Old/d.msg", "message d"}};
    }

    QList<ZipItem> HostileItems() const
    {
        return {{"../evil", "escaped"},
                {"Inbox/../../evil2", "escaped"},
                {"/" + outside_.mid(1) + "abs", "absolute"},
                {"C:\\Windows\\evil3", "drive"},
                {"link", outside_, true}};
    }

    // Makes the archive of one file and reads its bytes, with the offsets of its local header and
    // its central directory entry (for a test that patches them).
    bool MakeOneFileZip(const QByteArray& name, const QByteArray& content, QByteArray& bytes, qsizetype& local,
                        qsizetype& central)
    {
        if (!MakeZip(zip_, {{name, content}}))
            return false;
        bytes = FileBytes(zip_);
        local = bytes.indexOf("PK\x03\x04");
        central = bytes.indexOf("PK\x01\x02");
        return local >= 0 && central > local;
    }

    TArchiveImportResult Import(TArchiveImportJob job = {})
    {
        job.ArchivePath = zip_;
        job.TargetFolder = target_;
        TArchiveImportProgress progress;
        return ImportArchive(job, progress);
    }

    QTemporaryDir temp_;
    QByteArray base_;
    QByteArray target_;
    QByteArray outside_;
    QByteArray zip_;
};

TEST(ArchiveNames, EntryNamesAreConfinedToTheTargetFolder)
{
    const struct {
        const char* name;
        const char* target;  // empty: refused
    } cases[] = {
        {"a.txt", "a.txt"},
        {"Inbox\\b.msg", "Inbox/b.msg"},
        {"./x//y.msg", "x/y.msg"},
        {"...txt", "...txt"},
        {"Inbox/", "Inbox"},
        {"../evil", ""},
        {"a/../../evil", ""},
        {"a/..", ""},
        {"..\\evil", ""},
        {"/etc/passwd", ""},
        {"\\\\server\\share\\x", ""},
        {"C:\\x", ""},
        {"c:x", ""},
        {"a\x01" "b", ""},
        {"", ""},
        {"./", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray reason;
        EXPECT_EQ(ConfineArchiveName(c.name, &reason), QByteArray(c.target));
        EXPECT_EQ(reason.isEmpty(), QByteArray(c.target).size() > 0);
    }
    EXPECT_TRUE(ConfineArchiveName(QByteArray(300, 'x')).isEmpty());
}

TEST_F(ArchiveTest, ListingGroupsTopFilesAndFolders)
{
    ASSERT_TRUE(MakeZip(zip_, StoreItems() + HostileItems()));
    TArchiveListing listing;
    QByteArray error;
    ASSERT_TRUE(ListArchive(zip_, listing, error)) << error.constData();
    EXPECT_EQ(listing.FileCount(), 4);
    EXPECT_EQ(listing.RefusedCount(), 5);
    const QByteArrayList text = ArchiveListingText(listing, target_);
    const QByteArrayList expected = {"Target Folder: " + target_, "", "Files:", "  a.txt", "", "Folders:",
                                     "  Inbox  (2 files)", "  Saved/Old  (1 file)", "", "Not imported:"};
    ASSERT_GE(text.size(), expected.size() + 5);
    EXPECT_EQ(text.mid(0, expected.size()), expected);
    EXPECT_TRUE(text.join('\n').contains("../evil  (\"..\" in the path)"));
    EXPECT_TRUE(text.join('\n').contains("link  (symbolic link)"));

    // An archive holding only a folder has no files.
    ASSERT_TRUE(MakeZip(zip_, {{"Inbox/", {}, false, true}}));
    ASSERT_TRUE(ListArchive(zip_, listing, error));
    EXPECT_EQ(ArchiveListingText(listing, target_), QByteArrayList{"No files found in archive file"});
}

TEST_F(ArchiveTest, ImportWritesOnlyInsideTheTargetFolder)
{
    ASSERT_TRUE(MakeZip(zip_, StoreItems() + HostileItems()));
    const QByteArray archiveBytes = FileBytes(zip_);
    const TArchiveImportResult result = Import();
    EXPECT_TRUE(result.Opened);
    EXPECT_EQ(result.Extracted, 4);
    EXPECT_EQ(result.Failed, 5);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(FileBytes(target_ + "a.txt"), "top file");
    EXPECT_EQ(FileBytes(target_ + "Inbox/b.msg"), "message b");
    EXPECT_EQ(FileBytes(target_ + "Inbox/c.msg"), "message c");
    EXPECT_EQ(FileBytes(target_ + "Saved/Old/d.msg"), "message d");
    // Nothing escaped, no link was made, the archive is untouched.
    EXPECT_FALSE(Exists(base_ + "evil"));
    EXPECT_FALSE(Exists(base_ + "evil2"));
    EXPECT_FALSE(Exists(outside_ + "abs"));
    EXPECT_TRUE(QDir(AnsiToUnicode(outside_)).isEmpty());
    EXPECT_FALSE(QFileInfo(AnsiToUnicode(target_ + "link")).exists());
    EXPECT_FALSE(QFileInfo(AnsiToUnicode(target_ + "link")).isSymLink());
    EXPECT_EQ(FileBytes(zip_), archiveBytes);
    QStringList leftovers = QDir(AnsiToUnicode(target_ + "Inbox")).entryList(QDir::Files);
    EXPECT_EQ(leftovers, QStringList({QStringLiteral("b.msg"), QStringLiteral("c.msg")}));
}

TEST_F(ArchiveTest, ImportDoesNotFollowLinksInTheTargetFolder)
{
    ASSERT_TRUE(QFile::link(AnsiToUnicode(outside_.chopped(1)), AnsiToUnicode(target_ + "Inbox")));
    ASSERT_TRUE(QFile::link(AnsiToUnicode(outside_ + "victim.txt"), AnsiToUnicode(target_ + "a.txt")));
    ASSERT_TRUE(MakeZip(zip_, StoreItems()));
    TArchiveImportJob job;
    job.OverwriteAll = true;
    const TArchiveImportResult result = Import(job);
    // The folder entry Inbox/, a.txt through its link, Inbox/b.msg and Inbox/c.msg.
    EXPECT_EQ(result.Failed, 4);
    EXPECT_EQ(result.Extracted, 1);
    EXPECT_EQ(FileBytes(target_ + "Saved/Old/d.msg"), "message d");
    EXPECT_TRUE(QDir(AnsiToUnicode(outside_)).isEmpty());
}

TEST_F(ArchiveTest, ExistingFilesAreKeptUnlessAllowed)
{
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(target_ + "Inbox")));
    ASSERT_TRUE(WriteBytes(target_ + "a.txt", "mine"));
    ASSERT_TRUE(WriteBytes(target_ + "Inbox/b.msg", "mine b"));
    // The archive spells the names in other case, as a Windows backup may.
    ASSERT_TRUE(MakeZip(zip_, {{"A.TXT", "theirs"}, {"INBOX/b.MSG", "theirs b"}, {"inbox/new.msg", "new"}}));

    TArchiveListing listing;
    QByteArray error;
    ASSERT_TRUE(ListArchive(zip_, listing, error));
    EXPECT_EQ(ExistingArchiveTargets(listing, target_), QByteArrayList({"A.TXT", "INBOX/b.MSG"}));

    TArchiveImportJob job;
    job.Overwrite.insert("INBOX/b.MSG");
    const TArchiveImportResult result = Import(job);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.Extracted, 2);
    EXPECT_EQ(result.Skipped, 1);
    EXPECT_EQ(FileBytes(target_ + "a.txt"), "mine");
    EXPECT_EQ(FileBytes(target_ + "Inbox/b.msg"), "theirs b");
    EXPECT_EQ(FileBytes(target_ + "Inbox/new.msg"), "new");
    EXPECT_FALSE(Exists(target_ + "INBOX"));
}

// A stored message may be held as its enciphered twin ("b.(msg)"): it counts as existing, is kept
// unless the operator allows replacing it, and when replaced leaves no twin behind to win over (or
// delete) the imported file. It was overwritten without a question.
TEST_F(ArchiveTest, EncipheredTwinsCountAsExistingFiles)
{
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(target_ + "Inbox")));
    ASSERT_TRUE(WriteBytes(target_ + "Inbox/b.(msg)", "enciphered b"));
    ASSERT_TRUE(MakeZip(zip_, {{"Inbox/b.msg", "theirs b"}}));
    TArchiveListing listing;
    QByteArray error;
    ASSERT_TRUE(ListArchive(zip_, listing, error));
    EXPECT_EQ(ExistingArchiveTargets(listing, target_), QByteArrayList({"Inbox/b.msg"}));

    TArchiveImportResult result = Import();
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.Skipped, 1);
    EXPECT_FALSE(Exists(target_ + "Inbox/b.msg"));
    EXPECT_EQ(FileBytes(target_ + "Inbox/b.(msg)"), "enciphered b");

    TArchiveImportJob job;
    job.Overwrite.insert("Inbox/b.msg");
    result = Import(job);
    EXPECT_EQ(result.Extracted, 1);
    EXPECT_EQ(FileBytes(target_ + "Inbox/b.msg"), "theirs b");
    EXPECT_FALSE(Exists(target_ + "Inbox/b.(msg)"));
}

// Two entries that land on one file (the same name, or names that differ only in case, as a
// Windows folder holds them) are asked about like an existing file; the later one was skipped
// without a word and the import reported as finished.
TEST_F(ArchiveTest, EntriesForOneFileAreAskedAbout)
{
    struct Case {
        const char* what;
        bool sameSpelling;  // the second name patched to the first's spelling
        bool overwrite;
        QByteArray kept;
    };
    for (const Case& c : {Case{"case, kept", false, false, "first"}, Case{"case, replaced", false, true, "second"},
                          Case{"same name, kept", true, false, "first"},
                          Case{"same name, replaced", true, true, "second"}}) {
        SCOPED_TRACE(c.what);
        QDir(AnsiToUnicode(target_)).removeRecursively();
        ASSERT_TRUE(MakeZip(zip_, {{"Inbox/Dup.msg", "first"}, {"INBOX/DUP.MSG", "second"}, {"Inbox/other.msg", "o"}}));
        if (c.sameSpelling) {
            QByteArray bytes = FileBytes(zip_);
            bytes.replace("INBOX/DUP.MSG", "Inbox/Dup.msg");
            ASSERT_TRUE(WriteBytes(zip_, bytes));
        }
        const QByteArray second = c.sameSpelling ? "Inbox/Dup.msg" : "INBOX/DUP.MSG";
        TArchiveListing listing;
        QByteArray error;
        ASSERT_TRUE(ListArchive(zip_, listing, error)) << error.constData();
        EXPECT_EQ(ExistingArchiveTargets(listing, target_), QByteArrayList{second});

        TArchiveImportJob job;
        if (c.overwrite)
            job.Overwrite.insert(second);
        const TArchiveImportResult result = Import(job);
        EXPECT_TRUE(result.Ok()) << result.Error.constData();
        EXPECT_EQ(result.Skipped, c.overwrite ? 0 : 1);
        EXPECT_EQ(FileBytes(target_ + "Inbox/Dup.msg"), c.kept);
        EXPECT_EQ(QDir(AnsiToUnicode(target_ + "Inbox")).entryList(QDir::Files).size(), 2);
        EXPECT_FALSE(Exists(target_ + "INBOX"));
    }
}

// An archive of many files in one folder: each entry used to list the whole folder again to match
// its name without regard to case (3,000 took a minute, the entry limit of 100,000 more than a day).
TEST_F(ArchiveTest, ManyEntriesInOneFolderListItOnce)
{
    const int files = 3000;
    QList<ZipItem> items;
    for (int i = 0; i < files; ++i)
        items.append(ZipItem{"Inbox/m" + QByteArray::number(i) + ".msg", {}});
    items.append(ZipItem{"INBOX/M7.MSG", "again"});
    items.append(ZipItem{"inbox/Last.msg", "last"});
    ASSERT_TRUE(MakeZip(zip_, items));

    TArchiveListing listing;
    QByteArray error;
    ASSERT_TRUE(ListArchive(zip_, listing, error)) << error.constData();
    // M7.MSG lands on m7.msg: it is asked about, and kept out when not allowed.
    EXPECT_EQ(ExistingArchiveTargets(listing, target_), QByteArrayList{"INBOX/M7.MSG"});
    const TArchiveImportResult result = Import();
    EXPECT_TRUE(result.Ok()) << result.Error.constData();
    EXPECT_EQ(result.Extracted, files + 1);
    EXPECT_EQ(result.Skipped, 1);  // M7.MSG is the m7.msg just written
    EXPECT_EQ(FileBytes(target_ + "Inbox/m7.msg"), "");
    EXPECT_EQ(FileBytes(target_ + "Inbox/Last.msg"), "last");
    EXPECT_EQ(QDir(AnsiToUnicode(base_)).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("outside"), QStringLiteral("root")}));
    EXPECT_EQ(QDir(AnsiToUnicode(target_)).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("Inbox")}));
    EXPECT_EQ(ExistingArchiveTargets(listing, target_).size(), files + 2);
}

TEST_F(ArchiveTest, SizesAreCappedBeforeExtraction)
{
    ASSERT_TRUE(MakeZip(zip_, {{"small.txt", "12345"}, {"big.txt", QByteArray(5000, 'x')}}));
    TArchiveImportJob job;
    job.Limits.MaxEntrySize = 1000;
    TArchiveImportResult result = Import(job);
    EXPECT_EQ(result.Extracted, 1);
    EXPECT_EQ(result.Failed, 1);
    EXPECT_FALSE(Exists(target_ + "big.txt"));

    job = {};
    job.Limits.MaxTotalSize = 3000;
    QDir(AnsiToUnicode(target_)).removeRecursively();
    result = Import(job);
    EXPECT_TRUE(result.Error.contains("more than the limit"));
    EXPECT_EQ(result.Extracted, 0);
    EXPECT_FALSE(Exists(target_ + "small.txt"));

    job = {};
    job.Limits.MaxEntries = 1;
    TArchiveListing listing;
    QByteArray error;
    EXPECT_FALSE(ListArchive(zip_, listing, error, job.Limits));
    EXPECT_FALSE(Import(job).Opened);
}

TEST_F(ArchiveTest, BrokenArchivesAreReportedAndKept)
{
    // Not a zip at all.
    ASSERT_TRUE(WriteBytes(zip_, "PK\x03\x04 this is not really an archive"));
    TArchiveListing listing;
    QByteArray error;
    EXPECT_FALSE(ListArchive(zip_, listing, error));
    EXPECT_FALSE(error.isEmpty());
    TArchiveImportResult result = Import();
    EXPECT_FALSE(result.Opened);
    EXPECT_FALSE(result.Error.isEmpty());
    EXPECT_TRUE(Exists(zip_));

    // Damaged data: the entry fails its check and the existing file stays as it was.
    const QByteArray content = QByteArray("stored data ").repeated(50);
    ASSERT_TRUE(MakeZip(zip_, {{"a.txt", content}}));
    QByteArray bytes = FileBytes(zip_);
    // The data follows the local header, the name and the extra field.
    const qsizetype data = 30 + uchar(bytes[26]) + 256 * uchar(bytes[27]) + uchar(bytes[28]) + 256 * uchar(bytes[29]);
    for (qsizetype i = data; i < data + 8; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    ASSERT_TRUE(WriteBytes(zip_, bytes));
    ASSERT_TRUE(WriteBytes(target_ + "a.txt", "previous"));
    TArchiveImportJob job;
    job.OverwriteAll = true;
    result = Import(job);
    EXPECT_EQ(result.Extracted, 0);
    EXPECT_EQ(result.Failed, 1);
    EXPECT_EQ(FileBytes(target_ + "a.txt"), "previous");
    EXPECT_EQ(QDir(AnsiToUnicode(target_)).entryList(QDir::Files), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(FileBytes(zip_), bytes);
}

// An entry whose header gives a size other than what its data holds: nothing of it is written
// (neither more than the header allowed nor a short file) and the file there is kept.
TEST_F(ArchiveTest, EntriesWithFalseSizesAreRefused)
{
    const struct {
        quint32 declared;
        const char* why;
    } cases[] = {{10, "more data than the declared 10 bytes"}, {100000, "short data"}};
    const QByteArray content = QByteArray("message text ").repeated(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        QByteArray bytes;
        qsizetype local = 0, central = 0;
        ASSERT_TRUE(MakeOneFileZip("a.msg", content, bytes, local, central));
        // The uncompressed size in the local header and in the central directory.
        for (int i = 0; i < 4; ++i) {
            bytes[local + 22 + i] = char((c.declared >> (8 * i)) & 0xFF);
            bytes[central + 24 + i] = char((c.declared >> (8 * i)) & 0xFF);
        }
        ASSERT_TRUE(WriteBytes(zip_, bytes));
        ASSERT_TRUE(WriteBytes(target_ + "a.msg", "previous"));
        TArchiveImportJob job;
        job.OverwriteAll = true;
        const TArchiveImportResult result = Import(job);
        EXPECT_TRUE(result.Opened);
        EXPECT_FALSE(result.Ok());
        EXPECT_EQ(result.Extracted, 0);
        EXPECT_EQ(result.Failed, 1);
        EXPECT_TRUE(result.Error.contains(c.why)) << result.Error.constData();
        EXPECT_EQ(FileBytes(target_ + "a.msg"), "previous");
        EXPECT_EQ(QDir(AnsiToUnicode(target_)).entryList(QDir::Files), QStringList{QStringLiteral("a.msg")});
    }
}

// Forms other writers give their headers: a streamed entry (Info-ZIP "zip -", bsdtar) flags a data
// descriptor and leaves the CRC and compressed size out of its local header but gives the size; a
// zip64 local header ("zip -fz") needs a later version than the central one. Such archives were
// refused whole as inconsistent.
TEST_F(ArchiveTest, StreamedAndZip64HeadersAreRead)
{
    const QByteArray content = QByteArray("message text ").repeated(200);
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "zip64 local header");
        QByteArray bytes;
        qsizetype local = 0, central = 0;
        ASSERT_TRUE(MakeOneFileZip("Inbox/a.msg", content, bytes, local, central));
        if (streamed) {
            bytes[local + 6] = char(bytes[local + 6] | 0x08);
            bytes[central + 8] = char(bytes[central + 8] | 0x08);
            for (int i = 14; i < 22; ++i)  // CRC and compressed size
                bytes[local + i] = 0;
        } else {
            bytes[local + 4] = 45;
            bytes[local + 5] = 0;
        }
        ASSERT_TRUE(WriteBytes(zip_, bytes));
        TArchiveListing listing;
        QByteArray error;
        ASSERT_TRUE(ListArchive(zip_, listing, error)) << error.constData();
        EXPECT_EQ(listing.FileCount(), 1);
        const TArchiveImportResult result = Import();
        EXPECT_TRUE(result.Ok()) << result.Error.constData();
        EXPECT_EQ(FileBytes(target_ + "Inbox/a.msg"), content);
        QDir(AnsiToUnicode(target_)).removeRecursively();
    }
}

// bsdtar stores a folder archived as "." with a first entry "./": it is the target folder itself,
// not a refused entry that failed the whole import.
TEST_F(ArchiveTest, TopFolderEntryIsLeftOut)
{
    ASSERT_TRUE(MakeZip(zip_, {{"./", {}, false, true},
                               {"./a.txt", "top file"},
                               {"./Inbox/", {}, false, true},
                               {"./Inbox/b.msg", "message b"}}));
    TArchiveListing listing;
    QByteArray error;
    ASSERT_TRUE(ListArchive(zip_, listing, error)) << error.constData();
    EXPECT_EQ(listing.RefusedCount(), 0);
    EXPECT_EQ(ArchiveListingText(listing, target_),
              QByteArrayList({"Target Folder: " + target_, "", "Files:", "  a.txt", "", "Folders:", "  Inbox  (1 file)"}));
    const TArchiveImportResult result = Import();
    EXPECT_TRUE(result.Ok()) << result.Error.constData();
    EXPECT_EQ(result.Extracted, 2);
    EXPECT_EQ(FileBytes(target_ + "Inbox/b.msg"), "message b");
}

// Names are read as UTF-8 when flagged or valid, else as the DOS code page, and kept in Windows-1252.
// A character with no Windows-1252 byte became '?', so "Фото.txt" and "Дата.txt" were both written
// to "????.txt", the second one skipped as existing while the import reported success.
TEST_F(ArchiveTest, NamesOutsideWindows1252AreRefused)
{
    ASSERT_TRUE(MakeZip(zip_, {{"Gr\xC3\xBC\xC3\x9F" "e.txt", "utf-8"},
                               {"Inbox/Caf\x82.msg", "dos"},
                               {"\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE.txt", "photo"},
                               {"\xD0\x94\xD0\xB0\xD1\x82\xD0\xB0.txt", "date"}}));
    TArchiveListing listing;
    QByteArray error;
    ASSERT_TRUE(ListArchive(zip_, listing, error)) << error.constData();
    EXPECT_EQ(listing.FileCount(), 2);
    EXPECT_EQ(listing.RefusedCount(), 2);
    EXPECT_TRUE(ArchiveListingText(listing, target_).join('\n').contains(
        "  ????.txt  (character outside Windows-1252 in the name)"));
    const TArchiveImportResult result = Import();
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Extracted, 2);
    EXPECT_EQ(result.Failed, 2);
    EXPECT_EQ(result.Skipped, 0);
    EXPECT_TRUE(result.Error.startsWith("????.txt: character outside")) << result.Error.constData();
    EXPECT_EQ(FileBytes(target_ + "Gr\xFC\xDF" "e.txt"), "utf-8");
    EXPECT_EQ(FileBytes(target_ + "Inbox/Caf\xE9.msg"), "dos");
    EXPECT_EQ(QDir(AnsiToUnicode(target_)).entryList(QDir::Files),
              QStringList{AnsiToUnicode("Gr\xFC\xDF" "e.txt")});
}

TEST_F(ArchiveTest, CancelStopsTheImport)
{
    ASSERT_TRUE(MakeZip(zip_, StoreItems()));
    TArchiveImportJob job;
    job.ArchivePath = zip_;
    job.TargetFolder = target_;
    TArchiveImportProgress progress;
    progress.Cancel.store(true);
    const TArchiveImportResult result = ImportArchive(job, progress);
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(result.Extracted, 0);
    EXPECT_FALSE(Exists(target_ + "a.txt"));
}

TEST_F(ArchiveTest, ImportWindowListsAsksAndExtracts)
{
    if (!HaveWidgets())
        GTEST_SKIP() << "no QApplication in this test program";
    {
        QPointer<TImportFilesForm> form = new TImportFilesForm(nullptr);
        EXPECT_EQ(ImportFilesForm, form.data());
        form->ArchiveFile = base_ + "notes.txt";
        ASSERT_TRUE(WriteBytes(form->ArchiveFile, "text"));
        form->show();
        EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("Specified file is not a \"zip\" archive file"));
        EXPECT_FALSE(form->ImportButton->isEnabled());
        form->CancelButtonClick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(ImportFilesForm, nullptr);
    }

    ASSERT_TRUE(MakeZip(zip_, StoreItems() + QList<ZipItem>{{"../evil", "escaped"}}));
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(target_ + "Inbox")));
    ASSERT_TRUE(WriteBytes(target_ + "Inbox/b.msg", "mine b"));
    ASSERT_TRUE(WriteBytes(target_ + "Inbox/c.msg", "mine c"));
    QPointer<TImportFilesForm> form = new TImportFilesForm(nullptr);
    form->ArchiveFile = zip_;
    form->TargetFolder = target_;
    QByteArrayList asked;
    form->AskOverwrite = [&](const QByteArray& file) {
        asked.append(file);
        return file == "Inbox/b.msg" ? int(mrYes) : int(mrNo);
    };
    QByteArray shown;
    form->ShowResult = [&](const QByteArray& text, bool) { shown = text; };
    form->show();
    const QString memo = form->Memo1->toPlainText();
    EXPECT_TRUE(memo.startsWith(AnsiToUnicode("Target Folder: " + target_ + "\n\nFiles:\n  a.txt\n\nFolders:\n"
                                              "  Inbox  (2 files)\n  Saved/Old  (1 file)")))
        << memo.toStdString();
    EXPECT_TRUE(form->ImportButton->isEnabled());

    form->ImportButtonClick();
    ASSERT_TRUE(WaitForSignal(form.data(), &TImportFilesForm::ImportFinished));
    EXPECT_EQ(asked, QByteArrayList({"Inbox/b.msg", "Inbox/c.msg"}));
    // The refused entry makes the import a partial one, which is not reported as finished.
    EXPECT_TRUE(shown.startsWith("Exception while extracting files: ../evil")) << shown.constData();
    EXPECT_EQ(FileBytes(target_ + "Inbox/b.msg"), "message b");
    EXPECT_EQ(FileBytes(target_ + "Inbox/c.msg"), "mine c");
    EXPECT_EQ(FileBytes(target_ + "a.txt"), "top file");
    EXPECT_FALSE(Exists(base_ + "evil"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());

    // A clean archive ends with "Extraction finished".
    ASSERT_TRUE(MakeZip(zip_, {{"x.txt", "x"}}));
    form = new TImportFilesForm(nullptr);
    form->ArchiveFile = zip_;
    form->TargetFolder = target_;
    form->ShowResult = [&](const QByteArray& text, bool) { shown = text; };
    form->show();
    form->ImportButtonClick();
    ASSERT_TRUE(WaitForSignal(form.data(), &TImportFilesForm::ImportFinished));
    EXPECT_EQ(shown, "Extraction finished");
    EXPECT_EQ(FileBytes(target_ + "x.txt"), "x");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Messages the import writes into the store's folders are listed at once, in a folder the list
// of which is cached already and in one it makes; files that are no messages of a folder are not.
TEST_F(ArchiveTest, ImportedMessagesJoinTheirFoldersLists)
{
    if (!HaveWidgets())
        GTEST_SKIP() << "no QApplication in this test program";
    msglisttest::ResetMsgListState();
    const QByteArray savedRoot = UserRootPath;
    UserRootPath = target_;
    const QByteArray inbox = target_ + "Inbox/";
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(inbox)));
    ASSERT_EQ(SharedMsgList.CountEntries(inbox), 0);  // the Inbox's list is in the cache
    const auto message = [](const char* subject) {
        return QByteArray("From: a@example.com\r\nTo: b@example.com\r\nSubject: ") + subject +
               "\r\nX-Type: Email; InMsg\r\nX-Status: New\r\n\r\ntext\r\n";
    };
    ASSERT_TRUE(MakeZip(zip_, {{"Inbox/b.msg", message("bee")},
                               {"Work/Jobs/d.msg", message("dee")},
                               {"top.msg", message("top")},
                               {"Work/notes.doc", "not a message"}}));
    QPointer<TImportFilesForm> form = new TImportFilesForm(nullptr);
    form->ArchiveFile = zip_;
    form->ShowResult = [](const QByteArray&, bool) {};
    form->show();
    form->ImportButtonClick();
    ASSERT_TRUE(WaitForSignal(form.data(), &TImportFilesForm::ImportFinished));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, inbox + "b.msg"), "bee");
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, inbox + "b.msg"), "New");
    EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, target_ + "Work/Jobs/d.msg"), "dee");
    EXPECT_EQ(SharedMsgList.CountEntries(target_), 0);
    EXPECT_EQ(SharedMsgList.CountEntries(target_ + "Work/"), 0);
    EXPECT_TRUE(ChangedFilesQueue.IndexOfName(inbox + "b.msg") >= 0);
    UserRootPath = savedRoot;
    msglisttest::ResetMsgListState();
}

} // namespace
