// Send-list entries converted for levels 0 to 3: proposal lines, titles, text lines and packing.

#include "Proposals.h"

#include "Codepage.h"
#include "Compression.h"
#include "ContactRecord.h"
#include "Mail.h"
#include "MessageConversion.h"
#include "SendList.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh fixture with one message and adjusts the contact's level or the headers
// before building. Several tests build the same entry repeatedly, so a build must replace the
// results of the one before.
class ProposalEntries : public testing::Test
{
protected:
    void SetUp() override
    {
        // The trailing slash matters, because file names are appended to the folder directly.
        folder_ = UnicodeToAnsi(dir_.path()) + '/';
        QFile file(AnsiToUnicode(folder_ + "a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("AAA");
        file.close();
        contact_.MyCall = "W1AW";
        contact_.SystemName = "NoLimitsHere";
        contact_.FilesFolder = folder_;
        // The referenced file lies in the station's own Files folder, as on a real station.
        SetFilesFolder(folder_);
        // The entry refers to contact_ itself, so a level or option changed later in a test
        // applies to the next build. contact_ is declared before entry_ and therefore outlives it.
        entry_.Contact = &contact_;
        entry_.FileName = folder_ + "123_W1AW.msg";
        entry_.Mail = std::make_unique<TMail>();
        TMail& mail = *entry_.Mail;
        mail.SetHeader("X-MID", "123_W1AW");
        mail.SetHeader("X-Type", "Radio; OutMail");
        mail.SetHeader("X-To", "k1abc@n0bbs");
        mail.SetHeader("To", "k1abc@n0bbs");
        mail.SetHeader("Subject", "Hello there");
        // The body covers an attachment line in the middle and an end of "" and "NNNN", which
        // levels 0 to 3 trim and level 4 keeps.
        mail.Body = {"First line", "[Attachment: " + folder_ + "a.txt]", "Last line", "", "NNNN"};
    }
    void TearDown() override { SetFilesFolder(savedFiles_); }

    // Call it with the Level the entry was built for, since the unpacking mode derives from it:
    // levels 1, 2 and 3 give -1, 0 and 1. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    QByteArray Unpacked() const
    {
        QByteArray text;
        EXPECT_TRUE(UnpackFromLink(entry_.Data, contact_.Level - 2, entry_.CompressionType, text));
        return text;
    }

    QTemporaryDir dir_;
    QByteArray folder_;
    // Read while the fixture is constructed, before SetUp changes the global folder, so TearDown
    // can put the old one back for later tests.
    QByteArray savedFiles_ = FilesFolder();
    TContactLog contact_;
    TSendMessageEntry entry_;
};

} // namespace

TEST_F(ProposalEntries, LevelTwoPrivateToACallsignAtABbs)
{
    contact_.Level = 2;
    ASSERT_TRUE(BuildFbbProposal(entry_));
    const QByteArray text = "\r\nFirst line\r\n(Attachment deleted, could not be sent in this mode: a.txt)\r\n"
                            "Last line\r\n";
    // Size counts the empty first line, the title line and the end trimmed later ("", "NNNN").
    const int size = int(QByteArray("\r\nHello there\r\n").size() + text.size() + QByteArray("\r\nNNNN\r\n").size());
    // The address k1abc@n0bbs is split at the @ and put in capitals, BBS first. The size is 15 +
    // 86 + 8 = 109.
    EXPECT_EQ(entry_.Proposal, "FA P W1AW N0BBS K1ABC 123_W1AW " + QByteArray::number(size));
    EXPECT_EQ(entry_.Title, "Hello there");
    EXPECT_EQ(entry_.Mid, "123_W1AW");
    EXPECT_EQ(Unpacked(), text);
    // Unlike the size in the proposal line, this counts the packed text alone, 86 bytes.
    EXPECT_EQ(entry_.Size, text.size());
    EXPECT_EQ(entry_.CompressedSize, entry_.Data.size());
    EXPECT_TRUE(entry_.Attachments.isEmpty());
}

TEST_F(ProposalEntries, LevelOneBulletinAndLevelThreeAttachments)
{
    contact_.Level = 1;
    entry_.Mail->SetHeader("X-Type", "Bulletin");
    entry_.Mail->SetHeader("X-To", "ALL");
    ASSERT_TRUE(BuildFbbProposal(entry_));
    // Level 1 proposes with FB, levels 2 and 3 with FA. With no @ in the address, the BBS field
    // becomes W1AW for this bulletin, but the addressee's own callsign for the private message
    // below.
    EXPECT_TRUE(entry_.Proposal.startsWith("FB B W1AW W1AW ALL 123_W1AW "));
    EXPECT_TRUE(Unpacked().contains("(Attachment deleted, could not be sent in this mode: a.txt)"));

    contact_.Level = 3;
    entry_.Mail->SetHeader("X-Type", "Radio");
    entry_.Mail->SetHeader("X-To", "K1ABC");
    ASSERT_TRUE(BuildFbbProposal(entry_));
    EXPECT_TRUE(entry_.Proposal.startsWith("FA P W1AW K1ABC K1ABC 123_W1AW "));
    // From level 3 on the file is really sent: it is listed as name=path, and the text line names
    // it by the message id with a 0 appended instead of giving the local path.
    EXPECT_EQ(entry_.Attachments, QByteArrayList({"a.txt=" + folder_ + "a.txt"}));
    EXPECT_TRUE(HasValidCrcPrefix(entry_.Data));
    EXPECT_EQ(Unpacked(), "\r\nFirst line\r\n[Attachment: a.txt as 123_W1AW0]\r\nLast line\r\n");
}

TEST_F(ProposalEntries, RoutingStampAndGatewayForm)
{
    contact_.Level = 2;
    contact_.StampOutgoing = true;
    contact_.SIDName = "Brevant";
    entry_.Mail->SetHeader("X-Routing", "R:1; R:2");
    entry_.Mail->Body = {"Body"};
    ASSERT_TRUE(BuildFbbProposal(entry_));
    // The station's own stamp comes first, then the two parts of X-Routing, then the empty line
    // that separates them from the body.
    ASSERT_EQ(entry_.Lines.size(), 5);
    EXPECT_TRUE(entry_.Lines.at(0).startsWith("R:"));
    EXPECT_TRUE(entry_.Lines.at(0).endsWith(" [from W1AW] $:123_W1AW"));
    EXPECT_EQ(entry_.Lines.mid(1), QByteArrayList({"R:1", "R:2", "", "Body"}));

    contact_.StampOutgoing = false;
    entry_.Mail->SetHeader("X-Routing", "");
    entry_.Mail->SetHeader("X-To", "");
    // With X-To empty the To header decides. The first address goes into the proposal and becomes
    // the title, so the subject moves into the text, and the other recipient is kept on a cc line.
    entry_.Mail->SetHeader("To", "joe@example.com, ann@example.com");
    ASSERT_TRUE(BuildFbbProposal(entry_));
    EXPECT_EQ(entry_.Title, "joe@example.com");
    EXPECT_TRUE(entry_.Proposal.startsWith("FA P W1AW EXAMPLE.COM JOE 123_W1AW "));
    EXPECT_EQ(entry_.Lines, QByteArrayList({"", "Hello there", "cc: ann@example.com", "", "Body"}));
}

TEST_F(ProposalEntries, PlainBbsSendLineAndNoRecipient)
{
    contact_.Level = 0;
    entry_.Mail->SetHeader("X-To", "K1ABC");
    ASSERT_TRUE(BuildBbsSendLine(entry_));
    EXPECT_EQ(entry_.SendLine, "SP K1ABC < W1AW $123_W1AW");
    // The SP line has no room for the title, so it goes out as the first text line.
    EXPECT_EQ(entry_.Lines.first(), "Hello there");
    EXPECT_EQ(entry_.Lines.last(), "Last line");

    // With both headers empty there is nobody to address, and both builders report failure instead
    // of proposing.
    entry_.Mail->SetHeader("X-To", "");
    entry_.Mail->SetHeader("To", "");
    EXPECT_FALSE(BuildBbsSendLine(entry_));
    contact_.Level = 2;
    EXPECT_FALSE(BuildFbbProposal(entry_));
}

TEST_F(ProposalEntries, LevelFourGoesToTheB2Builder)
{
    contact_.Level = 4;
    entry_.Mail->SetHeader("X-To", "K1ABC");
    entry_.Mail->SetHeader("To", "K1ABC");
    ASSERT_TRUE(BuildFbbProposal(entry_));
    EXPECT_TRUE(entry_.Proposal.startsWith("FC EM 123_W1AW "));
    EXPECT_EQ(entry_.Attachments, QByteArrayList({"a.txt=" + folder_ + "a.txt"}));
    // The attachment line is taken out of the text altogether, with no note or marker in its
    // place.
    EXPECT_EQ(entry_.Lines, QByteArrayList({"First line", "Last line", "", "NNNN"}));
}

// A mail client's UTF-8 text (as the station's mail server stores it) goes in the local code page
// the peer reads, whatever its transfer encoding.
TEST_F(ProposalEntries, Utf8MimeTextGoesAsLocalText)
{
    contact_.Level = 2;
    for (const char* encoding : {"quoted-printable", "8bit"}) {
        SCOPED_TRACE(encoding);
        const QByteArray text = QByteArray(encoding) == "8bit" ? "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 5"
                                                               : "Gr=C3=BC=C3=9Fe =E2=82=AC 5";
        entry_.Mail->SetHeader("MIME-Version", "1.0");
        entry_.Mail->SetHeader("Content-Type", "text/plain; charset=UTF-8; format=flowed");
        entry_.Mail->SetHeader("Content-Transfer-Encoding", encoding);
        entry_.Mail->Body = {text};
        ASSERT_TRUE(BuildFbbProposal(entry_));
        // Both encodings must give the same bytes: the euro sign, three bytes in UTF-8, is the
        // single byte 0x80 in the local code page.
        EXPECT_EQ(Unpacked(), "\r\nGr\xFC\xDF" "e \x80 5\r\n");
    }
    // Stored already decoded (the MIME headers gone), the text is still UTF-8.
    entry_.Mail->RemoveHeaders("MIME-Version");
    // The charset alone has to be enough to have the text converted here.
    entry_.Mail->SetHeader("Content-Type", "text/plain; charset=UTF-8");
    entry_.Mail->SetHeader("Content-Transfer-Encoding", "8bit");
    entry_.Mail->Body = {"caf\xC3\xA9"};
    ASSERT_TRUE(BuildFbbProposal(entry_));
    EXPECT_EQ(Unpacked(), "\r\ncaf\xE9\r\n");
    // A peer that takes MIME gets the UTF-8 text as it is, declared so.
    contact_.SendMime = true;
    // The first letter is Cyrillic and has no place in the Western code page used above, so it
    // would be lost if the text were converted.
    entry_.Mail->Body = {"\xD0\x9F caf\xC3\xA9"};
    ASSERT_TRUE(BuildFbbProposal(entry_));
    const QByteArray text = Unpacked();
    EXPECT_TRUE(text.contains("charset=UTF-8")) << text.constData();
    EXPECT_TRUE(text.contains("=D0=9F caf=C3=A9")) << text.constData();
}
