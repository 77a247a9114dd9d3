// Attachment rules of the message window: captions, UU blocks and reference lines from a body
// (outside input), the openers of an attachment and the safety test before opening it.

#include "MainWindowTestSupport.h"

#include "MailHeaders.h"
#include "MessageAttachments.h"
#include "UUCode.h"

#include <QDir>

namespace {

// Checks how a mail gets its attachments from body text and which programs may open them. The
// fixture gives the tests that need files a Files folder under the test root and a helper to write
// small files there, while the caption, build and safety tests need no fixture. The body tests
// fill a mail, run a decoder or loader once, then check both the attachments gained and the lines
// left in the body. The opener test reads associations from the shared user settings, so it writes
// them before it asks.
class MessageAttachmentRules : public MainWindowTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the folder paths below are built from root_.
        MainWindowTest::SetUp();
        SetFilesFolder(root_ + "Files/");
        CreateFolderPath(root_ + "Files/");
    }
    void Touch(const QByteArray& path, const QByteArray& data = "x")
    {
        CreateFolderPath(path.left(path.lastIndexOf('/') + 1));
        // A failed ASSERT here ends only this helper; the calling test records the failure and
        // runs on.
        ASSERT_TRUE(WriteStringToFile(path, data, false));
    }
};

TEST(MessageAttachmentCaption, SizeInKilobytesRoundedUpByOne)
{
    // The size is whole kilobytes plus one: 1023 gives 0 + 1 = 1KB, 1024 gives 1 + 1 = 2KB and
    // 4096 gives 4 + 1 = 5KB.
    const struct {
        qint64 size;
        const char* caption;
    } cases[] = {{0, "a.txt (1KB)"}, {10, "a.txt (1KB)"}, {1023, "a.txt (1KB)"}, {1024, "a.txt (2KB)"}, {4096, "a.txt (5KB)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(AttachmentCaption("a.txt", c.size), c.caption);
        EXPECT_EQ(AttachmentNameOfCaption(c.caption), "a.txt");
    }
    // Brackets that hold no size belong to the name, so they must survive.
    EXPECT_EQ(AttachmentNameOfCaption("report (draft).doc"), "report (draft).doc");
}

TEST_F(MessageAttachmentRules, UUBlockBecomesAttachmentUnderItsBareName)
{
    const QByteArray data(300, 'Q');
    QByteArrayList block = SplitTextLines(UUEncode(data, "../../../home/evil.sh"));
    ASSERT_TRUE(block.first().startsWith("begin "));
    TMail mail;
    mail.Body = QByteArrayList{"Hello"} + block + QByteArrayList{"Bye"};
    EXPECT_EQ(DecodeUUBlocks(mail), 1);
    ASSERT_EQ(mail.Attachments.Count(), 1);
    EXPECT_EQ(mail.Attachments.GetName(0), "evil.sh");
    EXPECT_EQ(mail.Attachments.GetData(0), data);
    EXPECT_EQ(mail.Body, (QByteArrayList{"Hello", "Bye"}));

    // The name is only a name: asking for its disk path stays in the attachment folder.
    SetFileTempFolder(root_ + "FileTemp/");
    const QByteArray path = mail.Attachments.GetFilePath(0);
    EXPECT_TRUE(path.startsWith(root_ + "FileTemp/")) << path.constData();
}

// A body of many small blocks: each used to copy and shift the rest of the body (20,000 blocks, a
// message of 1.6 MB, took minutes to open).
TEST_F(MessageAttachmentRules, ManyUUBlocksDecodeInOnePass)
{
    // Each block carries 45 bytes, one full UU line, so the cost lies in the number of blocks, not
    // in their data.
    const int blocks = 20000;
    const QByteArrayList block = SplitTextLines(UUEncode(QByteArray(45, 'Q'), "f.bin"));
    TMail mail;
    for (int i = 0; i < blocks; ++i)
        mail.Body += QByteArrayList{"text " + QByteArray::number(i)} + block;
    mail.Body.append("Bye");
    EXPECT_EQ(DecodeUUBlocks(mail), blocks);
    ASSERT_EQ(mail.Attachments.Count(), blocks);
    EXPECT_EQ(mail.Attachments.GetData(blocks - 1), QByteArray(45, 'Q'));
    // One "text" line remains per block, plus "Bye": 20,001 lines.
    ASSERT_EQ(mail.Body.size(), blocks + 1);
    EXPECT_EQ(mail.Body.at(0), "text 0");
    EXPECT_EQ(mail.Body.at(blocks - 1), "text " + QByteArray::number(blocks - 1));
    EXPECT_EQ(mail.Body.last(), "Bye");
}

// Seven body lines go in: two references are taken and the empty last line is dropped, which
// leaves four. The reference through Files/../FaxFiles is refused although it leads to the same
// file as an accepted one, because a path with ".." does not pass.
TEST_F(MessageAttachmentRules, ReferenceLinesOnlyInsideTheStationFolders)
{
    Touch(root_ + "Files/chart.grb", "GRIB");
    Touch(root_ + "FaxFiles/fax1.tif", "TIFF");
    QTemporaryDir outside;
    const QByteArray secret = UnicodeToAnsi(outside.path()) + "/secret.txt";
    Touch(secret, "secret");
    TMail mail;
    mail.Body = {"Text",
                 "[Attachment: chart.grb]",
                 "[Attachment: " + root_ + "FaxFiles/fax1.tif]",
                 "[Attachment: " + secret + "]",
                 "[Attachment: ../" + secret.mid(1) + "]",
                 "[Attachment: " + root_ + "Files/../FaxFiles/fax1.tif]",
                 ""};
    EXPECT_EQ(LoadAttachmentLines(mail, StationDataFolders()), 2);
    ASSERT_EQ(mail.Attachments.Count(), 2);
    EXPECT_EQ(mail.Attachments.GetName(0), "chart.grb");
    EXPECT_EQ(mail.Attachments.GetData(0), "GRIB");
    EXPECT_EQ(mail.Attachments.GetName(1), "fax1.tif");
    // The refused lines stay as text; the taken ones and the trailing empty line go.
    ASSERT_EQ(mail.Body.size(), 4);
    EXPECT_EQ(mail.Body[0], "Text");
    EXPECT_TRUE(mail.Body[1].contains(secret));
    EXPECT_TRUE(mail.Body[3].contains(".."));

    EXPECT_FALSE(PathInsideFolders("relative/a.txt", {root_}));
    EXPECT_FALSE(PathInsideFolders(root_ + "../x", {root_}));
    // Nothing creates a/b, so the answer comes from the path's spelling and not from the disk.
    EXPECT_TRUE(PathInsideFolders(root_ + "a/b", {root_}));
}

TEST_F(MessageAttachmentRules, OpenersFromAssociationsThenTheViewer)
{
    const QByteArray prog = ProgramRootPath;
    Touch(prog + ViewerProgramName);
    Touch(root_ + "bin/GribTool");
    Touch(root_ + "other/GribTool");
    // One key can list several extensions, split by a semicolon, and their case does not matter:
    // map.GRB finds this entry. The second GRB program exists too but is not offered, so the list
    // is the bin program and then the viewer.
    UserIni->WriteString(FileAssociationsSection, "grb;gr2", root_ + "bin/GribTool");
    UserIni->WriteString(FileAssociationsSection, "GRB", root_ + "other/GribTool");
    UserIni->WriteString(FileAssociationsSection, "png", root_ + "missing/Painter");

    std::vector<TAttachmentOpener> openers = FindOpeners("/x/map.GRB", UserIni, prog);
    ASSERT_EQ(openers.size(), 2u);
    EXPECT_EQ(openers[0].Path, root_ + "bin/GribTool");
    EXPECT_EQ(openers[1].Name, ViewerProgramName);
    // The viewer is added for grb but not for gr2, hence one opener here.
    EXPECT_EQ(FindOpeners("/x/map.gr2", UserIni, prog).size(), 1u);
    openers = FindOpeners("/x/photo.png", UserIni, prog);
    ASSERT_EQ(openers.size(), 1u) << "a program that does not exist is no opener";
    EXPECT_EQ(openers[0].Path, prog + ViewerProgramName);
    EXPECT_TRUE(FindOpeners("/x/run.exe", UserIni, prog).empty());
}

// The build puts the viewer where the station looks for it (and it for the station): in one folder.
TEST(MessageAttachmentOpeners, ViewerBuiltBesideTheStation)
{
    const QByteArray station = STATION_PROGRAM_FILE;
    const QByteArray stationFolder = station.left(station.lastIndexOf('/') + 1);
    EXPECT_EQ(stationFolder + ViewerProgramName, QByteArray(VIEWER_PROGRAM_FILE));
}

// With no program named, the file type decides, in either letter case. A png passes once the
// program is Tovimar, and a script passes only with the inhibit flag set.
TEST(MessageAttachmentSafety, WhichOpensAskFirst)
{
    const struct {
        const char* program;
        const char* file;
        bool inhibit;
        bool safe;
    } cases[] = {
        {"", "/f/a.grb", false, true},          {"", "/f/a.PDF", false, true},
        {"", "/f/a.png", false, false},         {"/p/Tovimar", "/f/a.png", false, true},
        {"/p/Tool", "/f/run.sh", false, false}, {"/p/Tool", "/f/run.sh", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QByteArray(c.program) + " " + c.file).constData());
        EXPECT_EQ(IsSafeAttachmentOpen(c.program, c.file, c.inhibit), c.safe);
    }
}

TEST_F(MessageAttachmentRules, TextBlocksFromSignatureOrCtrlFiles)
{
    Touch(root_ + "Ctrl-S.txt", "ctrl s");
    Touch(root_ + "Ctrl-K.txt", "ctrl k");
    // This must run before Signature.txt is written: once that file exists it wins over Ctrl-S.txt
    // for the letter S.
    EXPECT_EQ(TextBlockText('s', root_), "ctrl s");
    Touch(root_ + "Signature.txt", "-- sig");
    EXPECT_EQ(TextBlockText('S', root_), "-- sig");
    EXPECT_EQ(TextBlockText('k', root_), "ctrl k");
    // A letter without a file gives empty text.
    EXPECT_TRUE(TextBlockText('Q', root_).isEmpty());
}

}  // namespace
