// The B2 message block: building it from a message, its exact bytes, packing, and reading it back.

#include "B2Message.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageConversion.h"
#include "MimeBuild.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray PathOf(const QTemporaryDir& dir)
{
    return UnicodeToAnsi(dir.path()) + '/';
}

void WriteBytes(const QByteArray& path, const QByteArray& bytes)
{
    QFile file(AnsiToUnicode(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray AllBytes()
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data += char(i);
    return data;
}

QByteArray HeaderOf(const TMail& mail, const char* name)
{
    return GetHeaderValue(name, mail.Header);
}

class B2MessageBuild : public testing::Test
{
protected:
    void SetUp() override
    {
        folder_ = PathOf(dir_);
        WriteBytes(folder_ + "a.txt", "AAA");
        WriteBytes(folder_ + "b.bin", AllBytes());
        mail_.SetHeader("X-MID", "123_W1AW");
        mail_.SetHeader("Date", "Fri, 10 May 2024 12:34:00 +0000");
        mail_.SetHeader("From", "");
        mail_.SetHeader("X-From", "W1AW");
        mail_.SetHeader("To", "joe@example.com, K1ABC");
        mail_.SetHeader("Subject", "Test");
        mail_.Body = {"", "Hello", "[Attachment: " + folder_ + "a.txt]", "World",
                      "[Attachment: " + folder_ + "b.bin]", ""};
        context_.MyCall = "W1AW";
        context_.FilesFolder = folder_;
        context_.Limits = &noLimits_;
        // The referenced files lie in the station's own Files folder, as on a real station.
        SetFilesFolder(folder_);
    }
    void TearDown() override
    {
        SetFilesFolder(savedFiles_);
        UserRootPath = savedRoot_;
    }

    QTemporaryDir dir_;
    QByteArray folder_;
    QByteArray savedFiles_ = FilesFolder();
    QByteArray savedRoot_ = UserRootPath;
    TMail mail_;
    TRadioLimits noLimits_;
    TB2BuildContext context_;
};

} // namespace

TEST_F(B2MessageBuild, BlockBytesPackingAndProposal)
{
    TB2Built built;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    const QByteArray expected = "MID: 123_W1AW\r\nDate: 2024/05/10 12:34\r\nType: Private\r\nFrom: W1AW\r\n"
                                "To: smtp:joe@example.com\r\nTo: K1ABC\r\nSubject: Test\r\nMbo: W1AW\r\n"
                                "Body: 12\r\nFile: 3 a.txt\r\nFile: 256 b.bin\r\n\r\n"
                                "Hello\r\nWorld\r\nAAA\r\n" +
                                AllBytes() + "\r\n";
    EXPECT_EQ(built.Block, expected);
    EXPECT_EQ(built.Size, expected.size());
    EXPECT_EQ(built.Mid, "123_W1AW");
    EXPECT_EQ(built.Title, "Test");
    EXPECT_EQ(built.Attachments, QByteArrayList({"a.txt=" + folder_ + "a.txt", "b.bin=" + folder_ + "b.bin"}));
    EXPECT_EQ(built.CompressionType, CompressionLzh);
    EXPECT_EQ(built.CompressedSize, built.Data.size());
    EXPECT_EQ(built.Proposal, "FC EM 123_W1AW " + QByteArray::number(built.Size) + ' ' +
                                  QByteArray::number(built.CompressedSize) + " 0");
    QByteArray back;
    ASSERT_TRUE(UnpackFromLink(built.Data, 2, built.CompressionType, back));
    EXPECT_EQ(back, expected);
    EXPECT_TRUE(GetHeaderValue("From", mail_.Header).isEmpty());  // the message itself is left alone
}

TEST_F(B2MessageBuild, WithoutFilesTheBlockEndsWithTheBody)
{
    mail_.Body = {"Just text"};
    TB2Built built;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_FALSE(built.Block.contains("File:"));
    EXPECT_TRUE(built.Block.endsWith("\r\n\r\nJust text\r\n"));
    mail_.Body.clear();
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_TRUE(built.Block.endsWith("Body: 2\r\n\r\n\r\n\r\n"));  // an empty body is CR LF
}

TEST_F(B2MessageBuild, FriendlyNameFullHeadersAndRadioRecipient)
{
    context_.FriendlyName = "Sea Breeze";
    context_.SystemCallsign = "W1AW";
    context_.Domains = " ; tidewick.net, other.net";
    context_.FullHeaders = true;
    context_.HeaderOptions = 1;
    mail_.SetHeader("X-To", "N0CALL");
    mail_.SetHeader("Bcc", "hidden@example.com");
    mail_.SetHeader("X-Footer", "Short");
    mail_.SetHeader("Subject", QByteArray(70, 's'));
    mail_.Body = {"Body"};
    TB2Built built;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_EQ(HeaderOf(mail_, "From"), "\"Sea Breeze\" <W1AW@tidewick.net>");
    EXPECT_TRUE(built.Block.contains("\r\nFrom: smtp:\"Sea Breeze\" <W1AW@tidewick.net>\r\n"));
    EXPECT_TRUE(built.Block.contains("Type: Private\r\nFrom:"));
    EXPECT_TRUE(built.Block.contains("\r\nTo: N0CALL\r\nTo: smtp:joe@example.com\r\nTo: K1ABC\r\n"));
    EXPECT_TRUE(built.Block.contains("\r\nBcc: smtp:hidden@example.com\r\n"));
    EXPECT_TRUE(built.Block.contains("\r\nX-BV-RCPT: N0CALL\r\n"));
    EXPECT_TRUE(built.Block.contains("\r\nBody: 18\r\n\r\nBody\r\nshort-footer\r\n"));
    EXPECT_EQ(built.Title, QByteArray(60, 's') + "...");
}

TEST_F(B2MessageBuild, TitlesTypesAndMissingRecipient)
{
    mail_.SetHeader("Subject", QByteArray(300, 't'));
    TB2Built built;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_EQ(built.Title, QByteArray(240, 't') + "...");
    EXPECT_TRUE(built.Block.contains("Subject: " + QByteArray(300, 't') + "\r\n"));

    mail_.SetHeader("X-WL2K-Type", "Position");
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_TRUE(built.Block.contains("\r\nType: Position\r\n"));

    mail_.SetHeader("X-WL2K-Type", "");
    mail_.SetHeader("Subject", "");
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_TRUE(built.Block.contains("\r\nSubject: (no subject)\r\n"));

    mail_.SetHeader("To", "");
    EXPECT_FALSE(BuildB2Message(mail_, context_, built));
}

TEST_F(B2MessageBuild, ReadBackGivesTheMessageAndItsFiles)
{
    TB2Built built;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    std::unique_ptr<TMail> received;
    ASSERT_TRUE(ReadB2Message(built.Data, built.CompressionType, false, built.Proposal, "brevant", received));
    ASSERT_TRUE(received);
    EXPECT_EQ(HeaderOf(*received, "X-From"), "W1AW");
    EXPECT_TRUE(HeaderOf(*received, "From").isEmpty());
    EXPECT_EQ(HeaderOf(*received, "To"), "joe@example.com, K1ABC");
    EXPECT_EQ(HeaderOf(*received, "X-BV-RCPT"), "joe@example.com, K1ABC");
    EXPECT_EQ(HeaderOf(*received, "X-MID"), "123_W1AW");
    EXPECT_EQ(HeaderOf(*received, "X-WL2K-Date"), "2024/05/10 12:34");
    EXPECT_EQ(HeaderOf(*received, "X-WL2K-MBO"), "W1AW");
    EXPECT_EQ(HeaderOf(*received, "X-Type"), "email; InMsg");
    EXPECT_EQ(HeaderOf(*received, "Date"), FormatMailDate(EncodeDateTime(2024, 5, 10, 12, 34)));
    EXPECT_EQ(received->Body, QByteArrayList({"Hello", "World", ""}));
    ASSERT_EQ(received->Attachments.Count(), 2);
    EXPECT_EQ(received->Attachments.GetName(1), "b.bin");
    EXPECT_EQ(received->Attachments.GetData(1), AllBytes());

    // Enciphered on a secure link.
    context_.SecurityLevelInUse = 1;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    ASSERT_TRUE(ReadB2Message(built.Data, built.CompressionType, true, built.Proposal, "Other", received));
    EXPECT_TRUE(HeaderOf(*received, "X-BV-RCPT").isEmpty());
    EXPECT_FALSE(ReadB2Message(built.Data, built.CompressionType, false, built.Proposal, "Other", received));
    EXPECT_FALSE(ReadB2Message(built.Data, 5, true, built.Proposal, "Other", received));
}

// The B2 date is UTC whatever the sender's Date header looks like, and the Date header made of a
// received B2 date names that same instant whatever time the station keeps: otherwise each hop
// through a station on local time moves the date by its zone (a year-end message into the next year).
TEST_F(B2MessageBuild, DatesAreUtcOnTheLinkAndTheSameInstantAfterReading)
{
    struct Sent {
        const char* header;
        const char* b2;
    };
    const Sent sent[] = {
        {"Thu, 31 Dec 2026 23:59:59 -0500", "2027/01/01 04:59"},
        {"31 Dec 2026 23:59:59 EST", "2027/01/01 04:59"},
        {"Thu, 31 Dec 26 23:59 EST", "2027/01/01 04:59"},      // two-digit year, no seconds
        {"Fri, 1 Jan 2027 10:44:59 +0545", "2027/01/01 04:59"},  // Kathmandu
        {"Thu, 31 Dec 2026 19:29:59 -0930", "2027/01/01 04:59"},
        {"Fri, 1 Jan 2027 18:44:59 +1345", "2027/01/01 04:59"},  // Chatham in summer
        {"Mon, 1 Jan 2027 04:59:59 UT", "2027/01/01 04:59"},     // the day name disagrees
        {"1 Jan 2027 04:59:59 GMT", "2027/01/01 04:59"},
        {"1 Jan 2027 04:59:59 Z", "2027/01/01 04:59"},
        {"Thu, 29 Feb 2024 23:59:59 -0100", "2024/03/01 00:59"},
        {"Sat, 1 Jan 2000 00:00 PST", "2000/01/01 08:00"},
        {"Fri, 31 Dec 9999 12:00:00 +0000", "9999/12/31 12:00"},
        // Unreadable: the station's own stamp of the message is sent.
        {"Tue, 1 Jan 1901 00:00:00 +0000", "2026/12/31 23:58"},
        {"Thu, 31 Feb 2026 10:00:00 +0000", "2026/12/31 23:58"},
        {"yesterday", "2026/12/31 23:58"},
    };
    ScopedTestClock clock(EncodeDateTime(2026, 12, 31, 23, 59, 59));
    mail_.SetHeader("X-Date", "2026/12/31 23:58:30");
    for (const Sent& c : sent) {
        SCOPED_TRACE(c.header);
        mail_.SetHeader("Date", c.header);
        TB2Built built;
        ASSERT_TRUE(BuildB2Message(mail_, context_, built));
        EXPECT_TRUE(built.Block.contains("\r\nDate: " + QByteArray(c.b2) + "\r\n"));
    }

    struct Station {
        const char* zone;
        bool useLocal, showLocal;
        const char* date;
    };
    const Station stations[] = {
        {"UTC", false, false, "01 Jan 2027 04:59:00 -0000"},
        {"America/New_York", false, true, "31 Dec 2026 23:59:00 -0500"},
        {"America/New_York", true, false, "31 Dec 2026 23:59:00 -0500"},
        {"Asia/Kathmandu", true, false, "01 Jan 2027 10:44:00 +0545"},
        {"Pacific/Chatham", true, true, "01 Jan 2027 18:44:00 +1345"},
        {"Australia/Lord_Howe", true, false, "01 Jan 2027 15:59:00 +1100"},
    };
    mail_.SetHeader("Date", "Thu, 31 Dec 2026 23:59:59 -0500");
    TB2Built built;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    for (const Station& s : stations) {
        SCOPED_TRACE(s.zone);
        ScopedTestClock local(EncodeDateTime(2027, 1, 1, 5), s.zone, s.useLocal, s.showLocal);
        std::unique_ptr<TMail> received;
        ASSERT_TRUE(ReadB2Message(built.Data, built.CompressionType, false, built.Proposal, "Other", received));
        EXPECT_EQ(HeaderOf(*received, "X-WL2K-Date"), "2027/01/01 04:59");
        EXPECT_EQ(HeaderOf(*received, "Date"), s.date);
        EXPECT_EQ(ParseMailDate(HeaderOf(*received, "Date")), EncodeDateTime(2027, 1, 1, 4, 59));
        // Sent on again, the date is the same.
        TB2Built again;
        ASSERT_TRUE(BuildB2Message(*received, context_, again));
        EXPECT_TRUE(again.Block.contains("\r\nDate: 2027/01/01 04:59\r\n"));
    }
}

// The capture files of a sent and a received message: written only while the capture folder
// exists, each name holding its own form of the message.
TEST_F(B2MessageBuild, CaptureFilesOnlyWhileTheirFolderExists)
{
    UserRootPath = folder_;
    const QByteArray capture = HbfCaptureFolder();
    const QByteArrayList names = {"TxUNcompressed.bin", "TxCompressed.bin", "RxCompressed.bin", "RxUNcompressed.bin"};
    TB2Built built;
    std::unique_ptr<TMail> received;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    ASSERT_TRUE(ReadB2Message(built.Data, built.CompressionType, false, built.Proposal, "brevant", received));
    for (const QByteArray& name : names)
        EXPECT_FALSE(StoredFileExists(capture + name)) << name.constData();

    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(capture)));
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    ASSERT_TRUE(ReadB2Message(built.Data, built.CompressionType, false, built.Proposal, "brevant", received));
    const QByteArrayList expected = {built.Block, built.Data, built.Data, built.Block};
    for (int i = 0; i < names.size(); ++i) {
        QByteArray data;
        EXPECT_TRUE(ReadFileToBytes(capture + names.at(i), data)) << names.at(i).constData();
        EXPECT_EQ(data, expected.at(i)) << names.at(i).constData();
    }
}

TEST(B2MessageRead, FilesWithoutSeparatorsNamesWithCommasAndNoMid)
{
    const QByteArray block = "Date: 2024/05/10 12:34\r\nType: Bulletin\r\nFrom: smtp:joe@example.com\r\n"
                             "To: SMTP:ann@example.com\r\nCc: K1ABC@N0BBS.NA\r\nSubject: Hi\r\nMbo: N0BBS\r\n"
                             "X-Extra: 1\r\nBody: 2\r\nFile: 3 a, b.txt\r\nFile: 2 c.txt\r\n\r\nHi\r\nAAABB";
    std::unique_ptr<TMail> mail;
    ASSERT_TRUE(B2BlockToMail(block, "FC EM 77_N0BBS 100 50 0", "Other", mail));
    EXPECT_EQ(HeaderOf(*mail, "X-MID"), "77_N0BBS");
    EXPECT_EQ(HeaderOf(*mail, "From"), "joe@example.com");
    EXPECT_EQ(HeaderOf(*mail, "X-From"), "N0BBS");
    EXPECT_EQ(HeaderOf(*mail, "To"), "ann@example.com");
    EXPECT_EQ(HeaderOf(*mail, "Cc"), "radio:K1ABC@N0BBS.NA");
    EXPECT_EQ(HeaderOf(*mail, "X-Type"), "Bulletin; InMsg");
    EXPECT_EQ(HeaderOf(*mail, "X-WL2K-X-Extra"), "1");
    ASSERT_EQ(mail->Attachments.Count(), 2);
    EXPECT_EQ(mail->Attachments.GetName(0), "a, b.txt");
    EXPECT_EQ(mail->Attachments.GetData(0), "AAA");
    EXPECT_EQ(mail->Attachments.GetData(1), "BB");
    // A proposal with more than one blank between its words.
    ASSERT_TRUE(B2BlockToMail("Body: 1\r\n\r\nx\r\n", "FC  EM   78_N0BBS  100 50 0", "Other", mail));
    EXPECT_EQ(HeaderOf(*mail, "X-MID"), "78_N0BBS");
}

TEST(B2MessageRead, SeparatedFilesRadioSenderAndMalformedBlocks)
{
    const QByteArray block = "MID: 5_X\r\nFrom: SERVICE\r\nTo: W1AW\r\nMbo: WL2K\r\nType: Traffic\r\nX-CS: utf-8\r\n"
                             "Body: 4\r\nFile: 2 x.bin\r\n\r\nText\r\n\r\n\r\n";
    std::unique_ptr<TMail> mail;
    ASSERT_TRUE(B2BlockToMail(block, "FC EM 5_X 1 1 0", "Other", mail));
    EXPECT_EQ(HeaderOf(*mail, "X-From"), "SERVICE@WL2K");
    EXPECT_TRUE(HeaderOf(*mail, "From").isEmpty());
    EXPECT_EQ(HeaderOf(*mail, "X-Type"), "NTS; InMsg");
    EXPECT_EQ(HeaderOf(*mail, "Content-Type"), "text/plain; Charset=windows-1252");  // read as local text
    ASSERT_EQ(mail->Attachments.Count(), 1);
    EXPECT_EQ(mail->Attachments.GetData(0), "\r\n");

    struct Case { const char* name; QByteArray block; };
    const Case bad[] = {
        {"body longer than the block", "MID: 1\r\nBody: 500\r\n\r\nshort"},
        {"files longer than the block", "MID: 1\r\nBody: 1\r\nFile: 99 a\r\n\r\nx\r\nabc"},
        {"no end of header", "MID: 1\r\nBody: 1"},
        {"bad body length", "MID: 1\r\nBody: -4\r\n\r\nx"},
        {"bad file length", "MID: 1\r\nBody: 1\r\nFile: x a\r\n\r\nx\r\n"},
        // Stated sizes whose sum passes the largest number and wraps to the bytes there.
        {"file sizes adding up past any number",
         "MID: 1\r\nBody: 1\r\nFile: 9223372036854775807 a\r\nFile: 9223372036854775807 b\r\nFile: 2 c\r\n"
         "\r\nx\r\nabc"},
        // The sizes fit the bytes left only without the separator after the first file.
        {"second file cut short by the separator", "MID: 1\r\nBody: 0\r\nFile: 3 a\r\nFile: 3 b\r\n\r\n\r\nabc\r\nde"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TMail> kept = std::make_unique<TMail>();
        TMail* before = kept.get();
        EXPECT_FALSE(B2BlockToMail(c.block, "FC EM 1 1 1 0", "Other", kept));
        EXPECT_EQ(kept.get(), before);
    }
}

// X-BV-RCPT lines join into one list in order. A peer's block may hold very many of them (the
// unpacked block may be far larger than what crossed the link); each line once copied the whole
// list so far, so such a block took hours.
TEST(B2MessageRead, RecipientLinesJoinInOrderHoweverMany)
{
    TB2Message parts;
    QByteArray error;
    ASSERT_TRUE(ParseB2Block("MID: 1\r\nX-BV-RCPT: a@b.c (A)\r\nx-bv-rcpt:  K1ABC \r\nX-BV-RCPT: d@e.f\r\nBody: 0\r\n\r\n",
                             parts, error))
        << error.constData();
    EXPECT_EQ(parts.BvRcpt, "a@b.c (A), K1ABC, d@e.f");

    QByteArray block = "MID: 1\r\n";
    QByteArrayList items;
    for (int k = 0; k < 50000; ++k) {
        items.append("r" + QByteArray::number(k) + "@example.com");
        block += "X-BV-RCPT: " + items.back() + "\r\n";
    }
    block += "Body: 1\r\n\r\nx\r\n";
    ASSERT_TRUE(ParseB2Block(block, parts, error)) << error.constData();
    EXPECT_EQ(parts.BvRcpt, items.join(", "));
}

// The proposal line is the peer's: a radio line ends at CR only, so an LF inside it must not start
// a line of the peer's making in the debug log when its message cannot be read.
TEST(B2MessageRead, ProposalOfAnUnreadableMessageIsLoggedOnOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray logFile = UnicodeToAnsi(dir.filePath(QStringLiteral("Debug.log")));
    const QByteArray savedLog = DebugLogFileName();
    const int savedLevel = DebugLevel;
    SetDebugLogFileName(logFile);
    DebugLevel = 1;
    ClearDebugLogQueue();
    const QByteArray proposal = "FC EM 1_X 10 5 0\n2024/05/10 12:00:00 Session ended normally";
    std::unique_ptr<TMail> mail;
    EXPECT_FALSE(B2BlockToMail("MID: 1\r\nBody: 1", proposal, "Other", mail));
    EXPECT_FALSE(ReadB2Message("not packed", 0, false, proposal, "Other", mail));
    FlushDebugLog(true);
    const QByteArray log = ReadFileToString(logFile);
    DebugLevel = savedLevel;
    SetDebugLogFileName(savedLog);
    EXPECT_EQ(log.count("proposal: FC EM 1_X 10 5 0[0A]2024/05/10 12:00:00 Session ended normally"), 2) << log.constData();
    EXPECT_FALSE(log.contains("\n2024/05/10")) << log.constData();
}

// Other programs may fold a long header line: a line that begins with a blank or a tab goes on
// with the one before, in any order of the header lines, and makes no header line of its own.
TEST(B2MessageRead, FoldedHeaderLinesGoOnTheLineBefore)
{
    const QByteArray block = "Subject: A long subject\r\n  that goes on\r\nBody: 5\r\nTo: K1ABC\r\n"
                             "Mbo: W1AW\r\nFrom: W1AW\r\nX-Note: one\r\n\ttwo\r\nMID: 8_X\r\n\r\nHello\r\n";
    std::unique_ptr<TMail> mail;
    ASSERT_TRUE(B2BlockToMail(block, "FC EM 8_X 1 1 0", "Other", mail));
    EXPECT_EQ(HeaderOf(*mail, "Subject"), "A long subject that goes on");
    EXPECT_EQ(HeaderOf(*mail, "X-WL2K-X-Note"), "one two");
    EXPECT_EQ(HeaderOf(*mail, "X-MID"), "8_X");
    EXPECT_EQ(HeaderOf(*mail, "To"), "K1ABC");
    for (const QByteArray& line : mail->Header)
        EXPECT_FALSE(line.startsWith("X-WL2K- ") || line.startsWith("X-WL2K-\t")) << line.constData();
    EXPECT_EQ(mail->Body, QByteArrayList{"Hello"});
}

// Header lines of other kinds are kept as "X-WL2K-" lines; a lone CR or LF inside one must not
// become a header line of its own once the message is stored and read again.
TEST(B2MessageRead, OtherHeaderLinesCannotInjectLines)
{
    const QByteArray block = "MID: 9_X\r\nFrom: W1AW\r\nTo: K1ABC\r\nMbo: W1AW\r\n"
                             "X-Note: a\nX-Status: Sent\rX-Type: System\r\nBody: 2\r\n\r\nHi\r\n";
    std::unique_ptr<TMail> mail;
    ASSERT_TRUE(B2BlockToMail(block, "FC EM 9_X 1 1 0", "Other", mail));
    for (const QByteArray& line : mail->Header) {
        EXPECT_FALSE(line.contains('\n')) << line.constData();
        EXPECT_FALSE(line.contains('\r')) << line.constData();
    }
    EXPECT_EQ(HeaderOf(*mail, "X-WL2K-X-Note"), "a X-Status: Sent X-Type: System");
    const std::unique_ptr<TMail> stored = TMail::CreateFromText(mail->GetFullText().join("\r\n"));
    EXPECT_TRUE(HeaderOf(*stored, "X-Status").isEmpty());
    EXPECT_EQ(HeaderOf(*stored, "X-Type"), "email; InMsg");
}

// File names are the sender's: stored copies stay in their folder under names it can hold. Two
// names alike up to a NUL once made every copy number name the same file, and storing never ended.
TEST(B2MessageRead, FileNamesFromThePeerBecomeSafeNames)
{
    const QByteArray longName = QByteArray(300, 'n') + ".txt";
    const QByteArray block = "MID: 8_X\r\nFrom: W1AW\r\nTo: K1ABC\r\nMbo: W1AW\r\nBody: 2\r\n" +
                             QByteArray("File: 3 a\0x.txt\r\nFile: 3 a\0y.txt\r\nFile: 1 ..\r\nFile: 1 ", 54) +
                             longName + "\r\n\r\nHi\r\nAAA\r\nBBB\r\nC\r\nD\r\n";
    std::unique_ptr<TMail> mail;
    ASSERT_TRUE(B2BlockToMail(block, "FC EM 8_X 1 1 0", "Other", mail));
    ASSERT_EQ(mail->Attachments.Count(), 4);
    EXPECT_EQ(mail->Attachments.GetName(0), "ax.txt");
    EXPECT_EQ(mail->Attachments.GetName(1), "ay.txt");
    EXPECT_EQ(mail->Attachments.GetName(2), "noname");
    EXPECT_EQ(mail->Attachments.GetName(3), QByteArray(196, 'n') + ".txt");

    QTemporaryDir dir;
    const QByteArray folder = PathOf(dir);
    ASSERT_TRUE(MimeEncodeMail(*mail, folder));
    QFile x(AnsiToUnicode(folder + "ax.txt"));
    QFile y(AnsiToUnicode(folder + "ay.txt"));
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    ASSERT_TRUE(y.open(QIODevice::ReadOnly));
    EXPECT_EQ(x.readAll(), "AAA");
    EXPECT_EQ(y.readAll(), "BBB");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
}

TEST(B2MessageRead, AddressForms)
{
    struct Case { const char* in; const char* header; const char* value; };
    const Case cases[] = {
        {" smtp:joe@example.com ", "joe@example.com", "smtp:joe@example.com"},
        {"K1ABC@N0BBS.NA", "radio:K1ABC@N0BBS.NA", "K1ABC@N0BBS.NA"},
        {"k1abc@winlink.org", "k1abc@winlink.org", "smtp:k1abc@winlink.org"},
        {"K1ABC", "K1ABC", "K1ABC"},
        {"joe@example.com", "joe@example.com", "smtp:joe@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(B2AddressToHeader(c.in), c.header);
        EXPECT_EQ(B2AddressValue(c.in, false), c.value);
    }
    EXPECT_EQ(B2AddressValue("radio:K1ABC", false), "K1ABC");
    EXPECT_EQ(B2AddressValue("Joe <joe@example.com>", false), "smtp:joe@example.com");
}

TEST_F(B2MessageBuild, EightBitTextIsDeclaredAsWindows1252)
{
    mail_.Body = {"Caf\xE9 au lait"};
    TB2Built built;
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_TRUE(built.Block.contains("Mbo: W1AW\r\nX-CS: windows-1252\r\nBody: 12\r\n")) << built.Block.constData();
    // Read back, the declaration becomes the message's character set.
    std::unique_ptr<TMail> read;
    ASSERT_TRUE(B2BlockToMail(built.Block, built.Proposal, "Brevant", read));
    EXPECT_EQ(HeaderOf(*read, "Content-Type"), "text/plain; Charset=windows-1252");
    mail_.Body = {"Plain text"};
    ASSERT_TRUE(BuildB2Message(mail_, context_, built));
    EXPECT_FALSE(built.Block.contains("X-CS:"));
    // A body the peer declares UTF-8 is read as local text.
    const QByteArray utf8 = "MID: 5_X\r\nDate: 2024/05/10 12:34\r\nType: Private\r\nFrom: K1ABC\r\nTo: W1AW\r\n"
                            "Subject: t\r\nMbo: K1ABC\r\nX-CS: UTF-8\r\nBody: 12\r\n\r\ncaf\xC3\xA9 \xE2\x82\xAC 5\r\n";
    ASSERT_TRUE(B2BlockToMail(utf8, "FC EM 5_X 1 1 0", "Other", read));
    EXPECT_EQ(read->Body.value(0), "caf\xE9 \x80 5");
    EXPECT_EQ(HeaderOf(*read, "Content-Type"), "text/plain; Charset=windows-1252");
}

// A message as mail programs write it (UTF-8 text in a multipart body, as the station's mail server
// stores it) goes as local text declared windows-1252, with its file byte for byte.
TEST_F(B2MessageBuild, Utf8MimeMessageKeepsItsTextAndFile)
{
    const QByteArray file = AllBytes();
    const QByteArrayList texts[] = {
        {"Content-Type: text/plain; charset=\"UTF-8\"", "Content-Transfer-Encoding: quoted-printable", "",
         "Gr=C3=BC=C3=9Fe =E2=80=93 caf=C3=A9"},
        {"Content-Type: text/plain; charset=utf-8; format=flowed", "Content-Transfer-Encoding: 8bit", "",
         "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 caf\xC3\xA9"},
        {"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: base64", "",
         QByteArray("Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 caf\xC3\xA9").toBase64()},
    };
    for (const QByteArrayList& text : texts) {
        SCOPED_TRACE(text.at(1).constData());
        mail_.SetHeader("MIME-Version", "1.0");
        mail_.SetHeader("Content-Type", "multipart/mixed; boundary=\"b1\"");
        mail_.Body = QByteArrayList{"--b1"} + text +
                     QByteArrayList{"--b1", "Content-Type: application/octet-stream; name=\"all.bin\"",
                                    "Content-Transfer-Encoding: base64", "", file.toBase64(), "--b1--"};
        TB2Built built;
        ASSERT_TRUE(PrepareB2Message(mail_, context_, built));
        EXPECT_TRUE(built.Block.contains("X-CS: windows-1252\r\n")) << built.Block.left(300).constData();
        std::unique_ptr<TMail> read;
        ASSERT_TRUE(B2BlockToMail(built.Block, "FC EM 1_X 1 1 0", "Brevant", read));
        EXPECT_EQ(read->Body.value(0), "Gr\xFC\xDF" "e \x96 caf\xE9");
        ASSERT_EQ(read->Attachments.Count(), 1);
        EXPECT_EQ(read->Attachments.GetName(0), "all.bin");
        EXPECT_EQ(read->Attachments.GetData(0), file);
    }
    // Stored already decoded (the MIME headers gone), the text is still UTF-8.
    mail_.RemoveHeaders("MIME-Version");
    mail_.SetHeader("Content-Type", "text/plain; charset=UTF-8");
    mail_.SetHeader("Content-Transfer-Encoding", "8bit");
    mail_.Body = {"caf\xC3\xA9"};
    TB2Built built;
    ASSERT_TRUE(PrepareB2Message(mail_, context_, built));
    EXPECT_TRUE(built.Block.endsWith("X-CS: windows-1252\r\nBody: 4\r\n\r\ncaf\xE9\r\n")) << built.Block.constData();
}

// A body limit is for the text: the file of a MIME message (a reference line with its folder once
// decoded) neither makes a short text too long nor goes when a long text is cut.
TEST_F(B2MessageBuild, BodyLimitLeavesTheFilesOfAMimeMessage)
{
    TRadioLimits limits;
    limits.SetLines({"mode-names=Pactor1", "body-limit=60", "txt=10000"});
    context_.Limits = &limits;
    context_.LimitsContact.LinkMode = "Pactor1";
    mail_.SetHeader("MIME-Version", "1.0");
    mail_.SetHeader("Content-Type", "multipart/mixed; boundary=\"b1\"");
    for (const QByteArray& text : {QByteArray("Short text."), QByteArray(100, 'x')}) {
        SCOPED_TRACE(text.constData());
        mail_.Body = {"--b1", "Content-Type: text/plain", "", text, "--b1",
                      "Content-Type: text/plain; name=\"small.txt\"", "Content-Transfer-Encoding: base64", "",
                      QByteArray("small file").toBase64(), "--b1--"};
        TB2Built built;
        ASSERT_TRUE(PrepareB2Message(mail_, context_, built));
        EXPECT_TRUE(built.Block.contains("\r\nFile: 10 small.txt\r\n")) << built.Block.constData();
        EXPECT_TRUE(built.Block.endsWith("\r\nsmall file\r\n")) << built.Block.constData();
        EXPECT_EQ(built.Block.contains("Message truncated"), text.size() > 60) << built.Block.constData();
    }
}

// The limits judge the file that would be sent: a bare name in the Files folder, or the file a
// handle names (as a station relays received files), not a missing file in the temporary folder.
TEST_F(B2MessageBuild, LimitsJudgeTheFilesTheMessageSends)
{
    TRadioLimits limits;
    limits.SetLines({"mode-names=Pactor1", "txt=2", "bin=100"});
    context_.Limits = &limits;
    context_.LimitsContact.LinkMode = "Pactor1";
    const QByteArray savedTemp = FileTempFolder();
    SetFileTempFolder(folder_ + "temp/");
    WriteBytes(folder_ + "77_H.msg", "This message is a temporary handle for a file, don't mess with it!\r\n"
                                     "[File Handle: b.bin<b.bin>]\r\n");
    mail_.Body = {"Hello", "[Attachment: a.txt]", "[Attachment: b.bin as 77_H]"};
    TB2Built built;
    const bool ok = BuildB2Message(mail_, context_, built);
    SetFileTempFolder(savedTemp);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(built.Block.contains("File:")) << built.Block.constData();
    EXPECT_TRUE(built.Block.contains("Attachment \"a.txt\" (0.1K bytes) deleted")) << built.Block.constData();
    EXPECT_TRUE(built.Block.contains("Attachment \"b.bin\" (0.4K bytes) deleted")) << built.Block.constData();
}
