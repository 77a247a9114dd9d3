// Message file operations in a temporary store tree: moves, deletes, archives, marks, entries and
// folder deletion, with fake seams for the router, the shadow delete and the windows.

#include "Addresses.h"
#include "FileIO.h"
#include "Folders.h"
#include "MailTestSupport.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using mailtest::FileBytes;
using mailtest::FileExists;
using mailtest::WriteBytes;

namespace {

// The extra text goes in raw between X-Status and From, so a caller passes whole header lines,
// each ended by CRLF, such as "X-MID: P1\r\n". With the default "" the From line follows X-Status
// directly. Tests compare file bytes with this result, so the order of the lines matters.
QByteArray MessageText(const char* status, const char* type = "Email; InMsg", const char* extra = "")
{
    return QByteArray("X-Type: ") + type + "\r\nX-Status: " + status + "\r\n" + extra +
           "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: Hello\r\n\r\nBody\r\n";
}

// Knows a single address, compared byte for byte. For any other it returns false and leaves name
// untouched, so a test can tell a name taken from the book from one taken from the message header.
class FakeBook : public TAddressBookNames
{
public:
    bool LookUpAddressBookName(const QByteArray& address, QByteArray& name) const override
    {
        if (address != "ann@example.org")
            return false;
        name = "Ann From Book";
        return true;
    }
};

// Points the global folder paths at a fresh scratch tree for each test and puts the globals back
// afterwards. Paths, folder sets, queues and the shared list are process-wide, so a test that
// skipped this fixture would see what an earlier one left. Make creates folders, and Store creates
// a file together with its list entry.
class MsgOpsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        msglisttest::ResetMsgListState();
        // This path is put back to its former value in TearDown, while the store folder paths are
        // just cleared there.
        savedUserRoot_ = UserRootPath;
        UserRootPath = root_.Path();
        InBoxFolder = Make("InBox/");
        OutBoxFolder = Make("OutBox/");
        BullFolder = Make("Bulletins/");
        SavedInboxFolder = Make("Saved Inbox/");
        SavedOutboxFolder = Make("Saved Outbox/");
        SavedBullFolder = Make("Saved Bulletins/");
        TrashFolder = Make("Trash/");
        FaxFilesFolder = Make("Fax/");
        // Held by pointer because its argument needs Make, and so that TearDown can release it
        // before the folder paths are cleared and the user root is put back.
        files_ = std::make_unique<mailtest::ScopedMailFolders>(Make("Files/"), QByteArray());
        for (TFolderSet* set : {&OpenFolders, &HiddenFolders, &NewMessageFolders, &ShadowFolders})
            set->Clear();
        // Starts false, so a later check for true proves that the operation under test raised it.
        FolderIconsChanged = false;
    }
    void TearDown() override
    {
        // Tests that install Squat do not remove it themselves. Left in place, it would fire on
        // the moves of the next test.
        SetMoveMessageHook(nullptr);
        files_.reset();
        ClearStoreFolderPaths();
        UserRootPath = savedUserRoot_;
        for (TFolderSet* set : {&OpenFolders, &HiddenFolders, &NewMessageFolders, &ShadowFolders})
            set->Clear();
        msglisttest::ResetMsgListState();
    }

    // Names are given with a trailing "/", and the result keeps it, so callers append a file name
    // directly. Missing parents are created too: "Full/Sub1/Deep/" also makes Sub1.
    QByteArray Make(const char* name)
    {
        const QByteArray path = root_.Path() + name;
        QDir().mkpath(AnsiToUnicode(path));
        return path;
    }
    // Writes a message file and its entry.
    QByteArray Store(const QByteArray& folder, const char* name, const QByteArray& text)
    {
        const QByteArray path = folder + name;
        // EXPECT rather than ASSERT, as the fatal form returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(WriteBytes(path, text));
        // The entry is built from the file just written, so both start with the same status. Tests
        // that need them to disagree overwrite the column with SetField afterwards.
        std::unique_ptr<TMail> message = TMail::CreateFromFile(path, 0, true);
        UpdateMsgListEntry(*message);
        return path;
    }
    // The extension is cut at the last dot: "A.msg" gives "A.bin", "A.hbf" and "A.bin.txt".
    static void WriteSideFiles(const QByteArray& path)
    {
        for (const char* ext : {".bin", ".hbf", ".bin.txt"})
            WriteBytes(path.left(path.lastIndexOf('.')) + ext, "resume data");
    }
    // 3 means all side files were kept and 0 that all are gone. A value between them shows a
    // half-done clean-up.
    static int CountSideFiles(const QByteArray& path)
    {
        int n = 0;
        for (const char* ext : {".bin", ".hbf", ".bin.txt"})
            n += FileExists(path.left(path.lastIndexOf('.')) + ext) ? 1 : 0;
        return n;
    }

    // Declared first and therefore destroyed last, so the tree outlives the other members.
    mailtest::ScratchFolder root_;
    // Held at false for the whole test, because many checks compare file bytes with the plain
    // MessageText.
    mailtest::ScopedEncryptFiles plain_{false};
    std::unique_ptr<mailtest::ScopedMailFolders> files_;
    QByteArray savedUserRoot_;
};

// A file that takes the target name just before the rename.
QByteArray squatterTarget;
// Installed as the move hook. It records the target it was given, so a test can check which name
// the move had settled on, and then occupies that name.
void Squat(const QByteArray& target)
{
    squatterTarget = target;
    WriteBytes(target, "squatter");
}

}  // namespace

TEST_F(MsgOpsStore, MoveOntoTakenNameGivesCopyNumberAndMovesEntry)
{
    const QByteArray source = Store(InBoxFolder, "A.msg", MessageText("Sent"));
    WriteBytes(OutBoxFolder + "A.msg", "other");
    WriteSideFiles(source);
    // The target is passed by reference and is both wish and result: it goes in as "A.msg" and
    // comes back as the name really used. Callers must go on with the returned value.
    QByteArray target = OutBoxFolder + "A.msg";
    ASSERT_TRUE(MoveMessageFile(source, target, false));
    EXPECT_EQ(target, OutBoxFolder + "A(2).msg");
    EXPECT_EQ(FileBytes(OutBoxFolder + "A.msg"), "other");
    EXPECT_EQ(FileBytes(target), MessageText("Sent"));
    EXPECT_FALSE(FileExists(source));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, target), "Sent");
    // The entry moves rather than being copied, so the old path has no line left.
    EXPECT_TRUE(SharedMsgList.GetEntryLine(source).isEmpty());
    // The side files belong to the old place and no longer lie beside the source after a
    // successful move.
    EXPECT_EQ(CountSideFiles(source), 0);
    EXPECT_TRUE(FolderIconsChanged);
}

TEST_F(MsgOpsStore, MoveOntoANameDifferingOnlyInCaseKeepsBothEntries)
{
    // The list tells names apart without case: the moved message takes a copy number, so neither
    // entry replaces the other.
    const QByteArray there = Store(OutBoxFolder, "ABC.msg", MessageText("Sent"));
    const QByteArray source = Store(InBoxFolder, "abc.msg", MessageText("New"));
    QByteArray target = OutBoxFolder + "abc.msg";
    ASSERT_TRUE(MoveMessageFile(source, target, false));
    // The number goes before the extension, and the moved file keeps its own spelling: "abc.msg"
    // becomes "abc(2).msg", not "ABC(2).msg".
    EXPECT_EQ(target, OutBoxFolder + "abc(2).msg");
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, there), "Sent");
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, target), "New");
    EXPECT_EQ(SharedMsgList.CountEntries(OutBoxFolder), 2);
    EXPECT_EQ(FileBytes(there), MessageText("Sent"));
}

TEST_F(MsgOpsStore, MoveBetweenFoldersDifferingOnlyInCaseMovesTheEntry)
{
    // A user folder "INBOX" beside the Inbox is a folder of its own: the entry goes with the file.
    const QByteArray upper = Make("INBOX/");
    // File names within a folder are matched without case, but folder paths are not. The test
    // needs a file system that tells "InBox" from "INBOX"; elsewhere both would be the same
    // directory.
    ASSERT_NE(upper, InBoxFolder);
    const QByteArray source = Store(InBoxFolder, "E.msg", MessageText("Sent"));
    QByteArray target = upper + "E.msg";
    ASSERT_TRUE(MoveMessageFile(source, target, false));
    EXPECT_EQ(target, upper + "E.msg");
    EXPECT_FALSE(FileExists(source));
    EXPECT_TRUE(SharedMsgList.GetEntryLine(source).isEmpty());
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, target), "Sent");
    // Counts of 0 and 1 show that the list keeps the two folders apart. If it took them for one,
    // the move would look like a rename within a single folder.
    EXPECT_EQ(SharedMsgList.CountEntries(InBoxFolder), 0);
    EXPECT_EQ(SharedMsgList.CountEntries(upper), 1);
}

// The free name is chosen first and the rename comes later, so another file can appear in between.
// The move must then fail without overwriting the newcomer and without touching the source, its
// entry or its side files.
TEST_F(MsgOpsStore, NameTakenJustBeforeRenameKeepsBothFiles)
{
    const QByteArray source = Store(InBoxFolder, "B.msg", MessageText("Sent"));
    WriteSideFiles(source);
    SetMoveMessageHook(&Squat);
    QByteArray target = OutBoxFolder + "B.msg";
    EXPECT_FALSE(MoveMessageFile(source, target, false));
    // The hook saw the plain name without a copy number, so the name was still free when the move
    // chose it.
    EXPECT_EQ(squatterTarget, OutBoxFolder + "B.msg");
    EXPECT_EQ(FileBytes(OutBoxFolder + "B.msg"), "squatter");
    EXPECT_EQ(FileBytes(source), MessageText("Sent"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, source), "Sent");
    EXPECT_EQ(CountSideFiles(source), 3);
}

TEST_F(MsgOpsStore, FailedRenameKeepsFileEntryAndSideFiles)
{
    const QByteArray source = Store(InBoxFolder, "C.msg", MessageText("New"));
    WriteSideFiles(source);
    // The target's parent folders do not exist and the move does not create them, so the rename
    // itself fails.
    QByteArray target = root_.Path() + "Missing/Folder/C.msg";
    EXPECT_FALSE(MoveMessageFile(source, target, false));
    EXPECT_TRUE(FileExists(source));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, source), "New");
    EXPECT_EQ(CountSideFiles(source), 3);
    // The message is "New", and a completed move into a collapsed folder would mark that folder.
    // Nothing may be marked when the rename fails.
    EXPECT_EQ(NewMessageFolders.Count(), 0);
}

TEST_F(MsgOpsStore, MoveOutOfTheStoreDropsTheEntry)
{
    const QByteArray source = Store(InBoxFolder, "D.msg", MessageText("Sent"));
    // A scratch folder of its own, not below root_. The entry is therefore dropped and not carried
    // over: neither the old nor the new path has a line.
    mailtest::ScratchFolder outside;
    QByteArray target = outside.File("D.msg");
    ASSERT_TRUE(MoveMessageFile(source, target, true));
    EXPECT_TRUE(FileExists(target));
    EXPECT_TRUE(SharedMsgList.GetEntryLine(source).isEmpty());
    EXPECT_TRUE(SharedMsgList.GetEntryLine(target).isEmpty());
}

TEST_F(MsgOpsStore, NewMessagesMarkACollapsedFolderOnce)
{
    const QByteArray collapsed = Make("Collapsed/");
    const QByteArray open = Make("Open/");
    // A folder counts as collapsed when it is not in OpenFolders. New mail arriving in this one
    // leaves no mark.
    OpenFolders.Add(open);
    // Three new messages arrive, yet the folder may be listed once. The final check compares the
    // whole set, so a duplicate would fail it.
    for (const char* name : {"n1.msg", "n2.msg", "n3.msg"}) {
        QByteArray target = collapsed + name;
        ASSERT_TRUE(MoveMessageFile(Store(InBoxFolder, name, MessageText("New")), target, true));
    }
    QByteArray target = open + "n4.msg";
    ASSERT_TRUE(MoveMessageFile(Store(InBoxFolder, "n4.msg", MessageText("New")), target, true));
    target = collapsed + "s.msg";
    ASSERT_TRUE(MoveMessageFile(Store(InBoxFolder, "s.msg", MessageText("Sent")), target, true));
    EXPECT_EQ(NewMessageFolders.Items(), QByteArrayList{collapsed});
}

TEST_F(MsgOpsStore, DeleteMovesToTrashThenDeletesThere)
{
    // Declared before the seams, since the lambda holds a reference to it and must not outlive it.
    int shadowDeletes = 0;
    TStoreSeams seams;
    seams.RequestShadowDelete = [&shadowDeletes](const QByteArray&) { ++shadowDeletes; };
    ScopedStoreSeams scoped(seams);

    QByteArray file = Store(InBoxFolder, "E.msg", MessageText("Sent"));
    // DeleteMessageFile rewrites its argument, so the old path has to be kept for the checks that
    // follow.
    const QByteArray original = file;
    WriteSideFiles(original);
    // The first delete is a move: the name now points into the Trash, the entry follows, and one
    // shadow delete is requested. Called again with that name, the same function removes the file
    // for good and empties the name.
    ASSERT_TRUE(DeleteMessageFile(file, true, true));
    EXPECT_EQ(file, TrashFolder + "E.msg");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(original));
    EXPECT_EQ(CountSideFiles(original), 0);
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, file), "Sent");
    EXPECT_EQ(shadowDeletes, 1);

    const QByteArray inTrash = file;
    ASSERT_TRUE(DeleteMessageFile(file, true, true));
    EXPECT_TRUE(file.isEmpty());
    EXPECT_FALSE(FileExists(inTrash));
    EXPECT_TRUE(SharedMsgList.GetEntryLine(inTrash).isEmpty());
    EXPECT_EQ(shadowDeletes, 1);  // never for the Trash

    // Gone already: false, the entry and side files go, the name empties.
    QByteArray missing = InBoxFolder + "gone.msg";
    // SetField creates the entry although no file exists, which gives a stale line to clean up.
    SharedMsgList.SetField(MsgListStatus, missing, "Sent");
    WriteSideFiles(missing);
    // False says that there was no file to delete. The clean-up is done all the same, so a caller
    // must not read false as "nothing changed".
    EXPECT_FALSE(DeleteMessageFile(missing, true, false));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_TRUE(SharedMsgList.GetEntryLine(InBoxFolder + "gone.msg").isEmpty());
    EXPECT_EQ(CountSideFiles(InBoxFolder + "gone.msg"), 0);
}

TEST_F(MsgOpsStore, DeleteWithoutTrashOrWithFailedMove)
{
    QByteArray file = Store(OutBoxFolder, "F.msg", MessageText("Sent"));
    // With the second argument false the Trash is bypassed: the file is removed at once and the
    // name empties.
    ASSERT_TRUE(DeleteMessageFile(file, false, false));
    EXPECT_TRUE(file.isEmpty());
    EXPECT_FALSE(FileExists(OutBoxFolder + "F.msg"));

    // A failed move to the Trash deletes nothing.
    file = Store(OutBoxFolder, "G.msg", MessageText("Sent"));
    WriteSideFiles(file);
    // Squat occupies the Trash name, so the move fails. Falling through to a real delete here
    // would lose the message.
    SetMoveMessageHook(&Squat);
    EXPECT_FALSE(DeleteMessageFile(file, true, false));
    // After a failed move the name still points to the message, unlike the missing-file case,
    // where it is emptied.
    EXPECT_EQ(file, OutBoxFolder + "G.msg");
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, file), "Sent");
    EXPECT_EQ(CountSideFiles(file), 3);
}

// A ".hdr" file names its picture in a "FileName=" line. Deleting the ".hdr" also deletes that
// picture, but only when the path really ends up inside the fax folder. The sidecar itself goes in
// all cases.
TEST_F(MsgOpsStore, FaxSidecarDeletesOnlyPicturesInsideTheFaxFolder)
{
    mailtest::ScratchFolder outside;
    const QByteArray victim = outside.File("victim.tif");
    WriteBytes(victim, "keep me");
    WriteBytes(FaxFilesFolder + "pic.tif", "picture");
    WriteBytes(FaxFilesFolder + "bare.tif", "picture");
    // The link sits inside the fax folder but leads out of it. A path through it starts with the
    // right prefix, so a comparison of the text alone would accept it.
    ASSERT_EQ(::symlink(AnsiToUnicode(outside.Path()).toLocal8Bit().constData(),
                        (AnsiToUnicode(FaxFilesFolder) + QStringLiteral("link")).toLocal8Bit().constData()),
              0);
    // The rows cover a full path, a bare name taken as relative to the fax folder, a plain outside
    // path, a path with "..", and one through the link. With both scratch folders under one
    // parent, "root/Fax/../../outside/victim.tif" comes out as "outside/victim.tif", so the prefix
    // "root/Fax/" proves nothing.
    struct Case {
        const char* sidecar;
        QByteArray fileName;
        QByteArray picture;
        bool pictureDeleted;
    } cases[] = {
        {"in.hdr", FaxFilesFolder + "pic.tif", FaxFilesFolder + "pic.tif", true},
        {"bare.hdr", "bare.tif", FaxFilesFolder + "bare.tif", true},
        {"out.hdr", victim, victim, false},
        {"dots.hdr", FaxFilesFolder + "../../" + ExtractNamePart(outside.Path().chopped(1)) + "/victim.tif", victim, false},
        {"link.hdr", FaxFilesFolder + "link/victim.tif", victim, false},
    };
    mailtest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sidecar);
        QByteArray file = FaxFilesFolder + c.sidecar;
        WriteBytes(file, "Start=2024/03/05 10:00\r\nFileName=" + c.fileName + "\r\n");
        // A Trash move is asked for, yet the name comes back empty: files in the fax folder are
        // deleted directly.
        ASSERT_TRUE(DeleteMessageFile(file, true, true));
        EXPECT_TRUE(file.isEmpty());
        EXPECT_FALSE(FileExists(FaxFilesFolder + c.sidecar));
        // A refused picture does not make the delete fail. The call above still returns true, and
        // the picture has to be there afterwards.
        EXPECT_EQ(FileExists(c.picture), !c.pictureDeleted);
    }
    EXPECT_EQ(FileBytes(victim), "keep me");
    EXPECT_TRUE(log.Text().contains("outside the fax folder"));
}

TEST_F(MsgOpsStore, ArchiveMovesIntoTheSavedFolders)
{
    struct Case {
        QByteArray folder;
        QByteArray saved;
    } cases[] = {{InBoxFolder, SavedInboxFolder}, {OutBoxFolder, SavedOutboxFolder}, {BullFolder, SavedBullFolder}};
    // The same file name is used for each folder. No copy number results, because each source has
    // a saved folder of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.constData());
        QByteArray file = Store(c.folder, "H.msg", MessageText("Sent"));
        ASSERT_TRUE(ArchiveMessageFile(file));
        EXPECT_EQ(file, c.saved + "H.msg");
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, file), "Sent");
    }
    // This folder has no saved counterpart, so archiving returns false and leaves both the file
    // and the name as they were.
    QByteArray other = Store(Make("Other/"), "H.msg", MessageText("Sent"));
    const QByteArray before = other;
    EXPECT_FALSE(ArchiveMessageFile(other));
    EXPECT_EQ(other, before);
    EXPECT_TRUE(FileExists(before));
}

TEST_F(MsgOpsStore, EntryColumnsFromTheHeader)
{
    FakeBook book;
    TStoreSeams seams;
    seams.AddressBook = &book;
    seams.IsOwnAddress = [](const QByteArray& text) { return text.contains("station@example.net"); };
    ScopedStoreSeams scoped(seams);

    const QByteArray path = InBoxFolder + "received.msg";
    ASSERT_TRUE(QFile::copy(AnsiToUnicode(QByteArray(BREVANT_TEST_DATA) + "msgops/received.msg"), AnsiToUnicode(path)));
    std::unique_ptr<TMail> message = TMail::CreateFromFile(path, 0);
    UpdateMsgListEntry(*message);
    QByteArrayList fields;
    const QByteArray line = SharedMsgList.GetEntryLine(path);
    // Must hold before the columns are compared, since fields is filled by this call.
    ASSERT_TRUE(ParseMsgListEntry(line, fields));
    // Listed in column order, starting with the file name. The size is read from the copied file,
    // so the test data can change length without breaking this row.
    const QByteArrayList expected = {"received.msg", "Email,InMsg", "New", "1234_N0CALL", "", "Ann From Book",
                                     "Parts; and pieces", "2024/03/05 14:07:09",
                                     QByteArray::number(QFile(AnsiToUnicode(path)).size()), "Telnet.Tidewick",
                                     "U-77", "4"};
    EXPECT_EQ(fields, expected);

    // A mark after "/" survives a refresh of the type fields.
    SharedMsgList.SetField(MsgListType, path, "Email,InMsg/R");
    // The header knows nothing of "/R", so writing its type straight into the column would lose
    // the mark. The full rewrite tested below does replace a stale "Bull,Thru/R" with
    // "Email,OutMail".
    UpdateMsgListTypeFields(*message);
    EXPECT_EQ(SharedMsgList.GetField(MsgListType, path), "Email,InMsg/R");
}

// Whatever the entry held before, a rewrite leaves the columns the header gives (columns it does
// not give, Via and the UID here, stay), queues the file for the index, and counts a posted message.
TEST_F(MsgOpsStore, RewritingAHeldEntryGivesTheHeaderColumns)
{
    const QByteArray path = Store(OutBoxFolder, "P.msg", MessageText("Posted", "Email; OutMail", "X-MID: P1\r\nX-Date: 2024/01/02 03:04:05\r\n"));
    // The whole line, with index 0 the file name. No priority is given in the header, hence "3";
    // Via and the UID are empty for the same reason.
    const QByteArrayList fresh = {"P.msg", "Email,OutMail", "Posted", "P1", "bob@example.net", "ann@example.org",
                                  "Hello", "2024/01/02 03:04:05", QByteArray::number(QFile(AnsiToUnicode(path)).size()),
                                  "", "", "3"};
    // Dropping the name shifts the rest down by one: column n sits at index n - 1, which is why
    // the status is set at MsgListStatus - 1.
    QByteArrayList sentOnly = fresh.mid(1);
    sentOnly[MsgListStatus - 1] = "Sent";
    struct Case {
        const char* name;
        QByteArrayList before;  // columns 1-11 set before the rewrite; empty: no entry
        QByteArray via;         // Via and UID after the rewrite
        QByteArray uid;
    };
    // "same entry" matters as much as the stale ones: even when no column changes, the rewrite
    // must still queue the file and count a posting.
    const Case cases[] = {
        {"no entry", {}, "", ""},
        {"same entry", fresh.mid(1), "", ""},
        {"every column stale", {"Bull,Thru/R", "Sent", "old", "x", "y", "z", "2020/01/01 00:00", "1", "Old.Via", "U-1", "5"},
         "Old.Via", "U-1"},
        {"only the status differs", sentOnly, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. Otherwise its Via and UID would survive into a case
        // that expects none.
        SharedMsgList.RemoveEntry(path, true);
        // Column 0 is the file name and identifies the entry, so setting starts at column 1.
        for (int n = 0; n < c.before.size(); ++n)
            SharedMsgList.SetField(n + 1, path, c.before.at(n));
        // Reset after the columns are set, so that what is seen below comes from the rewrite
        // alone.
        ChangedFilesQueue.Clear();
        MsgListsChanged = false;
        const quint64 postings = MsgListPostingCount();
        std::unique_ptr<TMail> message = TMail::CreateFromFile(path, 0);
        UpdateMsgListEntry(*message);
        QByteArrayList fields;
        ASSERT_TRUE(ParseMsgListEntry(SharedMsgList.GetEntryLine(path), fields));
        QByteArrayList expected = fresh;
        // These two are taken from the case and not from the header: "Old.Via" and "U-1" stay
        // where they were held before, and are empty otherwise.
        expected[MsgListVia] = c.via;
        expected[MsgListBvUid] = c.uid;
        EXPECT_EQ(fields, expected);
        EXPECT_EQ(ChangedFilesQueue.Count(), 1);
        EXPECT_TRUE(ChangedFilesQueue.Get(0).startsWith(path + '='));
        EXPECT_TRUE(MsgListsChanged);
        EXPECT_GT(MsgListPostingCount(), postings);
    }
}

TEST_F(MsgOpsStore, EntryFallbacksForMidSizeAndDate)
{
    // The body names this file in an "[Attachment: ...]" line. Its 100 bytes are added to the
    // message's own length for the size column.
    WriteBytes(FilesFolder() + "att.bin", QByteArray(100, 'x'));
    const QByteArray text = "X-Type: Email; OutMail\r\nTo: \"Bob\" <bob@example.net>\r\n\r\nSee\r\n[Attachment: att.bin]\r\n";
    const QByteArray path = Store(OutBoxFolder, "K.msg", text);
    // There is no X-MID line, so the file name without its extension stands in: "K.msg" gives "K".
    EXPECT_EQ(SharedMsgList.GetField(MsgListMid, path), "K");
    EXPECT_EQ(SharedMsgList.GetField(MsgListSize, path), QByteArray::number(text.size() + 100));
    // Without a date header the column takes the date of the file.
    EXPECT_EQ(SharedMsgList.GetField(MsgListDate, path), GetFileDateText(path));
    EXPECT_EQ(SharedMsgList.GetField(MsgListTo, path), "Bob");
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, path), "");
    EXPECT_EQ(SharedMsgList.GetField(MsgListPriority, path), "3");
}

TEST(MsgOpsText, PriorityDigitTypeTextAndDefaultFolder)
{
    // 5 is the highest and 3 the default. A leading digit wins over the words, so "1 (Highest)"
    // gives 1, while "HIGHEST" alone gives 5. Digits outside 1 to 5, such as "9" and "0", fall
    // back to 3, as do unknown words and an empty value.
    const std::pair<const char*, const char*> priorities[] = {
        {"High", "4"}, {"9", "3"}, {"5", "5"}, {"1 (Highest)", "1"}, {"lowest", "1"}, {"Normal", "3"},
        {"HIGHEST", "5"}, {"", "3"}, {"urgent", "3"}, {"0", "3"}};
    for (const auto& [value, digit] : priorities) {
        SCOPED_TRACE(value);
        EXPECT_EQ(MsgListPriorityDigit(value), digit);
    }
    EXPECT_EQ(MsgListTypeText("Email; Outmail"), "Email,Outmail");
    // The comma already parts the first two items, so the later "; " is kept. In "Email; Outmail"
    // the "; " itself becomes the comma.
    EXPECT_EQ(MsgListTypeText("Radio,InMsg; Test"), "Radio,InMsg; Test");
    EXPECT_EQ(MsgListTypeText(""), "");

    // This test runs without the fixture, so it sets the paths itself and must clear them at the
    // end.
    InBoxFolder = "/in/";
    OutBoxFolder = "/out/";
    BullFolder = "/bull/";
    // The bulletin type decides before the direction: "InMsg" is present too, but the Inbox is not
    // chosen.
    EXPECT_EQ(DefaultFolderForType("Bulletin; InMsg"), "/bull/");
    EXPECT_EQ(DefaultFolderForType("email;inmsg"), "/in/");
    EXPECT_EQ(DefaultFolderForType("Email; OutMail"), "/out/");
    ClearStoreFolderPaths();
}

TEST_F(MsgOpsStore, DisplayTexts)
{
    FakeBook book;
    TStoreSeams seams;
    seams.AddressBook = &book;
    seams.IsReservedAddress = [](const QByteArray& item) { return item.contains("INQUIRY"); };
    ScopedStoreSeams scoped(seams);
    // The rows show the order of choice: an empty first item in To is skipped, X-To and X-From
    // serve when To and From are absent, a reserved address is shown bare without its name, and a
    // name from the book is added to a From address. With no sender at all the text is empty.
    struct Case {
        const char* header;
        const char* to;
        const char* from;
    } cases[] = {
        {"To: , \"Bob B\" <bob@example.net>\r\nFrom: ann@example.org", "\"Bob B\" <bob@example.net>",
         "\"Ann From Book\" <ann@example.org>"},
        {"X-To: \"Service\" <INQUIRY@example.com>\r\nX-From: \"Carl\" <carl@example.com>", "INQUIRY@example.com",
         "\"Carl\" <carl@example.com>"},
        {"To: dave@example.com", "dave@example.com", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::unique_ptr<TMail> message = TMail::CreateFromText(QByteArray(c.header) + "\r\n\r\nBody\r\n");
        EXPECT_EQ(GetToDisplayText(*message), c.to);
        EXPECT_EQ(GetFromDisplayText(*message), c.from);
    }
}

TEST_F(MsgOpsStore, MarksReadNewAndReplied)
{
    const QByteArray received = Store(InBoxFolder, "M.msg", MessageText("New"));
    MarkFileAsRead(received);
    // Reading takes the status line out of the file altogether instead of writing another value,
    // and the column becomes empty to match.
    EXPECT_FALSE(FileBytes(received).contains("X-Status"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, received), "");
    MarkFileAsNew(received);
    EXPECT_TRUE(FileBytes(received).contains("X-Status: New"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, received), "New");

    // Outgoing messages are never marked new or replied.
    const QByteArray sent = Store(OutBoxFolder, "O.msg", MessageText("Sent", "Email; OutMail"));
    MarkFileAsNew(sent);
    MarkFileAsReplied(sent);
    // The whole file is compared, so even a rewrite that kept the status but changed other bytes
    // would fail.
    EXPECT_EQ(FileBytes(sent), MessageText("Sent", "Email; OutMail"));

    // Hidden folders are not marked.
    const QByteArray hidden = Make("Hidden/");
    HiddenFolders.Add(hidden);
    const QByteArray quiet = Store(hidden, "Q.msg", MessageText("New"));
    MarkFileAsRead(quiet);
    EXPECT_EQ(FileBytes(quiet), MessageText("New"));

    // A bare name without extension is an Inbox message.
    MarkFileAsReplied("M");
    // "M" stands for "M.msg" in the Inbox, the file stored at the start, so both the file and its
    // entry carry the new status.
    EXPECT_TRUE(FileBytes(received).contains("X-Status: Replied"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, received), "Replied");
}

TEST_F(MsgOpsStore, ResetSendingStatusRoutesOnlySendingEntries)
{
    QByteArrayList routed;
    TStoreSeams seams;
    // Joins all three arguments with "|", so an empty source shows up as "||" in the expected
    // text.
    seams.RouteMessageFile = [&routed](const QByteArray& file, const QByteArray& source, const QByteArray& event) {
        routed << file + '|' + source + '|' + event;
        return true;
    };
    ScopedStoreSeams scoped(seams);
    const QByteArray sending = Store(OutBoxFolder, "S1.msg", MessageText("Sending", "Email; OutMail"));
    Store(OutBoxFolder, "S2.msg", MessageText("Sent", "Email; OutMail"));
    const QByteArray bulletin = Store(BullFolder, "S3.msg", MessageText("sending", "Bulletin; OutMail"));
    // Folders are parted by ";". The missing one is passed over without stopping the rest, and the
    // last is accepted without its trailing "/".
    ResetSendingStatus(root_.Path() + "Missing;" + OutBoxFolder + ";" + BullFolder.chopped(1));
    // The bulletin's status is written "sending" in lower case and is still matched; the "Sent"
    // message is left alone.
    EXPECT_EQ(routed, (QByteArrayList{sending + "||Flag:Posted", bulletin + "||Flag:Posted"}));
}

// After a stop that left the Outbox list unsaved, the list lags behind the files: a message whose
// file was flagged sent (or failed) since is not set back to "Posted" nor offered again, and a file
// left "Sending" under a "Posted" entry is reset as well.
TEST_F(MsgOpsStore, ResetSendingStatusTakesFileStatusesTheListDidNotKeep)
{
    QByteArrayList routed;
    TStoreSeams seams;
    seams.RouteMessageFile = [&routed](const QByteArray& file, const QByteArray&, const QByteArray& event) {
        routed << file + '|' + event;
        return true;
    };
    ScopedStoreSeams scoped(seams);
    struct Case {
        const char* name;
        const char* fileStatus;
        const char* listStatus;
        const char* listStatusAfter;
        bool reset;
    };
    // In A the file says "Sent" while the list says "Posted", so the list takes the file's value
    // and nothing is routed. In D the file alone says "Sending", in F the list alone does, and
    // either is enough for a reset.
    const Case cases[] = {
        {"A.msg", "Sent", "Posted", "Sent", false},
        {"B.msg", "Sent", "Sending", "Sent", false},
        {"C.msg", "Failed: Refused", "Posted", "Failed: Refused", false},
        {"D.msg", "Sending", "Posted", "Posted", true},
        {"E.msg", "Posted", "Posted", "Posted", false},
        {"F.msg", "Posted", "Sending", "Sending", true},
    };
    QByteArrayList expected;
    for (const Case& c : cases) {
        const QByteArray path = Store(OutBoxFolder, c.name, MessageText(c.fileStatus, "Email; OutMail"));
        SharedMsgList.SetField(MsgListStatus, path, c.listStatus);
        // The fake router just records the call and changes neither file nor list. That is why F
        // still shows "Sending" in the list after its reset.
        if (c.reset)
            expected << path + "|Flag:Posted";
    }
    ResetSendingStatus(OutBoxFolder);
    // The order of routing is not part of the rule. The cases are listed by name, so sorting lines
    // the calls up with expected.
    std::sort(routed.begin(), routed.end());
    EXPECT_EQ(routed, expected);
    for (const Case& c : cases)
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + c.name), QByteArray(c.listStatusAfter)) << c.name;
}

TEST(MsgOpsText, DeleteFolderWarningTexts)
{
    const std::tuple<int, int, const char*> cases[] = {
        {1, 2, "contains 1 file and 2 other folders"},
        {2, 0, "contains 2 files"},
        {0, 1, "contains 1 other folder"},
        {3, 1, "contains 3 files and 1 other folder"},
    };
    for (const auto& [files, folders, words] : cases) {
        SCOPED_TRACE(words);
        // The name shown is the last part of the path without its "/". A count of zero drops out
        // together with the "and", and each word is singular at 1.
        EXPECT_EQ(DeleteFolderWarningText("/data/My Box/", files, folders),
                  QByteArray("Folder \"My Box\" ") + words + "\r\nAre you sure you want to delete everything?");
    }
}

TEST_F(MsgOpsStore, DeleteFolderAsksAndRecords)
{
    QByteArrayList questions;
    // The seam holds this by reference, so setting it to true further down changes the reply
    // without installing new seams.
    bool answer = false;
    TStoreSeams seams;
    seams.AskYesNoWarning = [&](QObject*, const QByteArray& text) {
        questions << text;
        return answer;
    };
    int applied = 0;
    seams.ApplyIndexChanges = [&applied] { ++applied; };
    ScopedStoreSeams scoped(seams);

    // Only its list: nothing to ask.
    const QByteArray listOnly = Make("ListOnly/");
    WriteBytes(listOnly + "MsgList.txt", "Check=0000\r\n");
    // The list and its backup are recognised whatever their case and do not count as contents, so
    // the folder passes as empty.
    WriteBytes(listOnly + "msglist.BAK", "Check=0000\r\n");
    OpenFolders.Add(listOnly);
    HiddenFolders.Add(listOnly);
    EXPECT_TRUE(DeleteFolderWithConfirm(nullptr, listOnly, true));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_FALSE(QDir(AnsiToUnicode(listOnly)).exists());
    EXPECT_EQ(FolderChangesQueue.GetValue(listOnly), "<none>");
    EXPECT_FALSE(OpenFolders.Contains(listOnly));
    EXPECT_FALSE(HiddenFolders.Contains(listOnly));
    EXPECT_EQ(applied, 1);

    // A full folder: "No" keeps everything.
    const QByteArray full = Make("Full/");
    Make("Full/Sub1/Deep/");
    Make("Full/Sub2/");
    WriteBytes(full + "one.msg", "x");
    WriteBytes(full + "Sub1/Deep/two.msg", "x");
    Store(full, "three.msg", MessageText("Sent"));
    EXPECT_FALSE(DeleteFolder(nullptr, full, true));
    // Has to stop the test on failure, as the next line reads the first question.
    ASSERT_EQ(questions.size(), 1);
    // Counts direct children only: one.msg and three.msg are the 2 files, Sub1 and Sub2 the 2
    // folders. Deep and two.msg lie further down and are not counted.
    EXPECT_EQ(questions[0], DeleteFolderWarningText(full, 2, 2));
    EXPECT_TRUE(FileExists(full + "one.msg"));
    // Store left a change in the folder's cached list. It must survive a "No", as the folder lives
    // on, but has to go with the folder after a "Yes".
    EXPECT_TRUE(SharedMsgList.IsFolderChanged(full));

    // "Yes" removes the tree and drops the cached list.
    answer = true;
    EXPECT_TRUE(DeleteFolder(nullptr, full, true));
    EXPECT_FALSE(QDir(AnsiToUnicode(full)).exists());
    EXPECT_FALSE(SharedMsgList.IsFolderChanged(full));
    // Subfolders get a record of their own, even two levels down, besides the one for the folder
    // itself.
    EXPECT_EQ(FolderChangesQueue.GetValue(full + "Sub1/Deep/"), "<none>");
    EXPECT_EQ(FolderChangesQueue.GetValue(full), "<none>");

    // An empty path names no folder and is refused.
    EXPECT_FALSE(DeleteFolder(nullptr, QByteArray(), false));
}

TEST_F(MsgOpsStore, DeleteFolderRemovesLinksWithoutFollowingThem)
{
    mailtest::ScratchFolder outside;
    WriteBytes(outside.File("precious.txt"), "keep");
    const QByteArray folder = Make("Linked/");
    // The system call takes bytes in the local encoding, while store paths are held in the
    // program's own 8-bit form, so they are converted first.
    const auto native = [](const QByteArray& path) { return AnsiToUnicode(path).toLocal8Bit(); };
    ASSERT_EQ(::symlink(native(outside.Path()).constData(), native(folder + "dirlink").constData()), 0);
    ASSERT_EQ(::symlink(native(outside.File("precious.txt")).constData(), native(folder + "filelink").constData()), 0);
    // A link has to be removed as an entry of its own. Entering "dirlink" as if it were a
    // subfolder would delete precious.txt outside the tree.
    EXPECT_TRUE(DeleteFolder(nullptr, folder, false));
    EXPECT_FALSE(QDir(AnsiToUnicode(folder)).exists());
    EXPECT_EQ(FileBytes(outside.File("precious.txt")), "keep");
}

TEST_F(MsgOpsStore, FolderSetsFollowRenameAndDelete)
{
    const QByteArray hidden = Make("Hidden/");
    const QByteArray shadow = Make("Shadow/");
    const QByteArray fresh = Make("Fresh/");
    const QByteArray parent = Make("Parent/");
    const QByteArray child = Make("Parent/Child/");
    const QByteArray near = Make("Parentless/");  // shares the name's start only
    HiddenFolders.Add(hidden);
    // Put in all three sets as a folder below the one being renamed: its path must change although
    // the rename never names it.
    HiddenFolders.Add(child);
    HiddenFolders.Add(near);
    ShadowFolders.Add(shadow);
    ShadowFolders.Add(child);
    NewMessageFolders.Add(fresh);
    NewMessageFolders.Add(child);

    ASSERT_TRUE(RenameMessageFolder(hidden, root_.Path() + "Hidden2/"));
    ASSERT_TRUE(RenameMessageFolder(shadow, root_.Path() + "Shadow2/"));
    ASSERT_TRUE(RenameMessageFolder(fresh, root_.Path() + "Fresh2/"));
    ASSERT_TRUE(RenameMessageFolder(parent, root_.Path() + "Parent2/"));
    const QByteArray movedChild = root_.Path() + "Parent2/Child/";
    // Paths are replaced in place, so the order of adding is kept. Comparing whole folder paths
    // including the "/" keeps "Parentless/" from being taken for something below "Parent/".
    EXPECT_EQ(HiddenFolders.Items(), QByteArrayList({root_.Path() + "Hidden2/", movedChild, near}));
    EXPECT_EQ(ShadowFolders.Items(), QByteArrayList({root_.Path() + "Shadow2/", movedChild}));
    EXPECT_EQ(NewMessageFolders.Items(), QByteArrayList({root_.Path() + "Fresh2/", movedChild}));
    EXPECT_TRUE(FolderIconsChanged);

    // A rename the options window does itself (paths without "/") is recorded the same way.
    const QByteArray parent3 = root_.Path() + "Parent3/";
    // The directory is renamed directly, so the sets still hold the old paths until the record
    // call below.
    ASSERT_TRUE(QDir().rename(AnsiToUnicode(root_.Path() + "Parent2"), AnsiToUnicode(parent3.chopped(1))));
    RecordFolderRename(root_.Path() + "Parent2", parent3.chopped(1));
    EXPECT_TRUE(ShadowFolders.Contains(parent3 + "Child/"));
    EXPECT_FALSE(ShadowFolders.Contains(movedChild));

    // A delete drops the folder's entries and those below it.
    EXPECT_TRUE(DeleteFolder(nullptr, parent3, false));
    // Both the renamed hidden folder and "Parentless/" stay; the child that had moved along to
    // Parent3 is gone from all three sets.
    EXPECT_EQ(HiddenFolders.Items(), QByteArrayList({root_.Path() + "Hidden2/", near}));
    EXPECT_EQ(ShadowFolders.Items(), QByteArrayList{root_.Path() + "Shadow2/"});
    EXPECT_EQ(NewMessageFolders.Items(), QByteArrayList{root_.Path() + "Fresh2/"});
}

TEST_F(MsgOpsStore, RecordRenameAndRebuildWindow)
{
    RecordFolderRename("/a/old", "/a/new");
    RecordFolderRename("/a/old/", "/a/newer/");
    RecordFolderRename("/a/gone/", "");
    EXPECT_EQ(FolderChangesQueue.Text(), "/a/old/=/a/newer/\r\n/a/gone/=<none>\r\n");

    QByteArrayList shown;
    TStoreSeams seams;
    seams.ShowRebuildWindow = [&shown](const QByteArray& folder) {
        shown << folder;
        return true;
    };
    ScopedStoreSeams scoped(seams);
    // A missing folder is refused before any window is shown: the final list holds the Inbox
    // alone.
    EXPECT_FALSE(RebuildFolderIndex(root_.Path() + "Missing/"));
    // Given without its "/", yet the window receives the full folder form with it.
    EXPECT_TRUE(RebuildFolderIndex(InBoxFolder.chopped(1)));
    EXPECT_EQ(shown, QByteArrayList{InBoxFolder});
}
