// Receiving into send-list entries: duplicate check, lines, FB files and their handles.

#include "MessageConversion.h"

#include "../../foundation/tests/FullDiskSupport.h"
#include "Router.h"

#include "Codepage.h"
#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "SendList.h"
#include "StoreFolders.h"
#include "ThreadStringList.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ConversionReceive : public testing::Test
{
protected:
    void SetUp() override
    {
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedInbox_ = InBoxFolder;
        InBoxFolder = root_ + "Inbox/";
        CreateFolderPath(InBoxFolder);
        files_ = root_ + "Files/";
        CreateFolderPath(files_);
        contact_.FilesFolder = files_;
        MidList = new TThreadStringList();
    }
    void TearDown() override
    {
        FreeMidList();
        InBoxFolder = savedInbox_;
    }

    QByteArray Packed(const QByteArray& data, int level)
    {
        QByteArray packed;
        int type = 0;
        EXPECT_TRUE(CompressForLink(data, level, false, packed, 0, type));
        return packed;
    }

    QTemporaryDir dir_;
    QByteArray root_, files_, savedInbox_;
    TContactLog contact_;
};

} // namespace

TEST_F(ConversionReceive, DuplicatesAreRefusedAndOthersGetAnInboxFile)
{
    TSendMessageEntry entry;
    entry.Contact = &contact_;
    entry.Mid = "77_K1ABC";
    entry.Size = 1000;
    entry.CompressedSize = 500;
    MidList->SetValue("77_K1ABC", FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()) + ",1000 500");
    entry.FileName = "stale";
    EXPECT_FALSE(StartReceivedMessage(entry, "line", true));
    EXPECT_TRUE(entry.FileName.isEmpty());
    AddReceivedLine("ignored without a file", entry);
    EXPECT_TRUE(entry.Lines.isEmpty());

    entry.Size = 1001;  // same MID, other sizes: another message
    ASSERT_TRUE(StartReceivedMessage(entry, "first", true));
    EXPECT_EQ(entry.FileName, InBoxFolder + "77_K1ABC.msg");
    EXPECT_NE(entry.StartTime, 0);
    AddReceivedLine("second", entry);
    EXPECT_EQ(entry.Lines, QByteArrayList({"first", "second"}));
    EXPECT_EQ(entry.ReceivedBytes, 5 + 2 + 6 + 2);
    EXPECT_EQ(entry.ReceivedLines, 2);
}

TEST_F(ConversionReceive, FileThenMessageResolvesTheHandle)
{
    // The FB file: its title is outside input and stays inside the Files folder.
    TSendMessageEntry file;
    file.Contact = &contact_;
    file.Mid = "77_K1ABC0";
    file.FileName = InBoxFolder + "77_K1ABC0.msg";
    WriteStringToFile(file.FileName + ".bin", "partial", false);
    file.Lines = {"../../report.txt"};
    file.Data = Packed("REPORT", 3);
    ASSERT_TRUE(DecodeFbbFile(file, 1, CompressionLzh));
    EXPECT_EQ(ReadFileToString(files_ + "report.txt"), "REPORT");
    EXPECT_EQ(file.Lines, QByteArrayList({"../../report.txt",
                                          "This message is a temporary handle for a file, don't mess with it!",
                                          "[File Handle: ../../report.txt<report.txt>]"}));
    EXPECT_TRUE(file.Data.isEmpty());
    EXPECT_FALSE(StoredFileExists(file.FileName + ".bin"));
    WriteStringsToFile(files_ + "77_K1ABC0.msg", QByteArrayList({"Subject: handle", ""}) + file.Lines, false);

    // The FA message that refers to it.
    TSendMessageEntry message;
    message.Contact = &contact_;
    message.Mid = "77_K1ABC";
    message.FileName = InBoxFolder + "77_K1ABC.msg";
    message.Lines = {"Subject: hi", ""};
    message.Data = Packed("Text\r\n[Attachment: report.txt as 77_K1ABC0]\r\n[Attachment: x as ../../etc]\r\n", 3);
    ASSERT_TRUE(DecodeFbbMessage(message, 1, CompressionLzh));
    // A reference that names no received file stays the sender's text and never names a local file.
    EXPECT_EQ(message.Lines, QByteArrayList({"Subject: hi", "", "Text", "[Attachment: report.txt<" + files_ +
                                             "report.txt>]", " [Attachment: x as ../../etc]"}));
    EXPECT_FALSE(StoredFileExists(files_ + "77_K1ABC0.msg"));
    EXPECT_EQ(message.ReceivedLines, 5);
}

// The title is the peer's text: in the handle line it never takes the place of the stored file, and a
// handle that names a file elsewhere never becomes a reference in the message.
TEST_F(ConversionReceive, HandleNamesOnlyTheReceivedFile)
{
    TSendMessageEntry file;
    file.Contact = &contact_;
    file.Mid = "81_K1ABC0";
    file.Lines = {"a</etc/passwd>x"};
    file.Data = Packed("DATA", 3);
    ASSERT_TRUE(DecodeFbbFile(file, 1, CompressionLzh));
    QByteArray path, tag, alternative, name;
    ASSERT_TRUE(FindNthAttachmentRef(0, file.Lines, path, tag, alternative, name));
    EXPECT_EQ(tag, "File Handle");
    EXPECT_TRUE(ExtractPathPart(path).isEmpty()) << path.constData();
    EXPECT_EQ(ReadFileToString(files_ + path), "DATA");

    const QByteArrayList handles = {"[File Handle: a</etc/passwd><passwdx>]", "[File Handle: x<../../etc/passwd>]",
                                    "[File Handle: /etc/passwd]"};
    for (const QByteArray& handle : handles) {
        WriteStringsToFile(files_ + "82_K1ABC0.msg", {"Subject: handle", "", handle}, false);
        TSendMessageEntry message;
        message.Contact = &contact_;
        message.Mid = "82_K1ABC";
        message.FileName = InBoxFolder + "82_K1ABC.msg";
        message.Data = Packed("[Attachment: passwd as 82_K1ABC0]\r\n", 3);
        ASSERT_TRUE(DecodeFbbMessage(message, 1, CompressionLzh));
        ASSERT_EQ(message.Lines.size(), 1) << handle.constData();
        EXPECT_FALSE(FindNthAttachmentRef(0, message.Lines, path, tag, alternative, name))
            << handle.constData() << " -> " << message.Lines.first().constData();
    }
}

// Line breaks inside a received line (a lone LF in FBB text, a CR in a binary title) make lines of
// their own when stored: none of them becomes a reference.
TEST_F(ConversionReceive, BreaksInsideAReceivedLineMakeNoReference)
{
    TSendMessageEntry file;
    file.Contact = &contact_;
    file.Mid = "83_K1ABC0";
    file.FileName = InBoxFolder + "83_K1ABC0.msg";
    AddReceivedLine("a\r[File Handle: /etc/passwd]\rb\n[Attachment: /etc/passwd]", file);
    EXPECT_EQ(file.Lines, QByteArrayList({"a", " [File Handle: /etc/passwd]", "b", " [Attachment: /etc/passwd]"}));
    EXPECT_EQ(file.ReceivedLines, 1);

    // An FB title: the handle names the stored file only.
    file.Lines.clear();
    AddReceivedLine("x\r[File Handle: /etc/passwd", file);
    file.Data = Packed("DATA", 3);
    ASSERT_TRUE(DecodeFbbFile(file, 1, CompressionLzh));
    QByteArrayList stored;
    for (const QByteArray& line : std::as_const(file.Lines))
        stored += SplitTextLines(line);
    QByteArray path, tag, alternative, name;
    ASSERT_TRUE(FindNthAttachmentRef(0, stored, path, tag, alternative, name)) << stored.join('|').constData();
    EXPECT_EQ(tag, "File Handle");
    EXPECT_EQ(ReadFileToString(files_ + path), "DATA");
    EXPECT_FALSE(FindNthAttachmentRef(1, stored, path, tag, alternative, name)) << stored.join('|').constData();
}

// A long title (8-bit letters take more bytes on disk) is stored under a name the file system takes,
// not reported as a store failure.
TEST_F(ConversionReceive, FileWithLongTitleIsWritten)
{
    TSendMessageEntry file;
    file.Contact = &contact_;
    file.Mid = "79_K1ABC0";
    file.Lines = {QByteArray(200, '\xE9') + ".txt"};
    file.Data = Packed("LONG", 3);
    ASSERT_TRUE(DecodeFbbFile(file, 1, CompressionLzh));
    EXPECT_FALSE(file.StoreFailed);
    const QByteArray handle = file.Lines.at(2);
    const qsizetype open = handle.lastIndexOf('<');
    ASSERT_GT(open, 0);
    const QByteArray stored = handle.mid(open + 1, handle.size() - open - 3);
    EXPECT_TRUE(stored.endsWith(".txt"));
    EXPECT_EQ(ReadFileToString(files_ + stored), "LONG");
}

// A received file that cannot be written (full disk) is not reported received.
TEST_F(ConversionReceive, FileThatCannotBeWrittenIsAStoreFailure)
{
    StoreSucceeded();
    TSendMessageEntry file;
    file.Contact = &contact_;
    file.Mid = "78_K1ABC0";
    file.Lines = {"report.txt"};
    file.Data = Packed("REPORT", 3);
    {
        TFullDisk disk(files_);
        EXPECT_FALSE(DecodeFbbFile(file, 1, CompressionLzh));
        EXPECT_TRUE(file.StoreFailed);
    }
    EXPECT_FALSE(StoredFileExists(files_ + "report.txt"));
    StoreSucceeded();
}

TEST_F(ConversionReceive, DamagedDataLeaveMarkerLines)
{
    TSendMessageEntry message;
    message.Contact = &contact_;
    message.Data = "garbage";
    EXPECT_FALSE(DecodeFbbMessage(message, 1, CompressionLzh));
    EXPECT_EQ(message.Lines, QByteArrayList({"Brevant- Binary Decompression Error"}));

    TSendMessageEntry file;
    file.Contact = &contact_;
    file.Lines = {"pic.jpg"};
    file.Data = "garbage";
    EXPECT_FALSE(DecodeFbbFile(file, 1, CompressionBzip2));
    ASSERT_EQ(file.Lines.size(), 4);
    EXPECT_EQ(file.Lines.at(3), "Error- binary file could not be decompressed");
    EXPECT_FALSE(StoredFileExists(files_ + "pic.jpg"));

    TSendMessageEntry none;
    EXPECT_FALSE(DecodeFbbFile(none, 1, CompressionLzh));
}
