// Proposal lines, batch checksums, FS answers and the text helpers of the builders.

#include "Proposals.h"

#include "Mail.h"
#include "MailHeaders.h"

#include <gtest/gtest.h>

namespace {

QByteArray ProposalLinesHeaderOf(const TMail& mail, const char* name)
{
    // The arguments swap places here: GetHeaderValue wants the header's name first and then the
    // header block, not the mail.
    return GetHeaderValue(name, mail.Header);
}

} // namespace

TEST(ProposalLines, FbbLinesAreUpperCasedWithTypeAndAtField)
{
    // Private message to a callsign at a BBS, level 2.
    QByteArray to = "k1abc@n0bbs", at;
    // Both arguments are changed in place: the text before the @ stays in the recipient and the
    // text after it goes to the at-field. Case is kept here; only the finished line is
    // upper-cased.
    SplitProposalRecipient(to, at, "Radio", "W1AW");
    EXPECT_EQ(to, "k1abc");
    EXPECT_EQ(at, "n0bbs");
    EXPECT_EQ(MakeFbbProposalLine(2, "Radio", "w1aw", at, to, "123_w1aw", 456), "FA P W1AW N0BBS K1ABC 123_W1AW 456");

    // Bulletin to a plain callsign, level 1: MyCall in the at-field.
    QByteArray bulletin = "ALL";
    SplitProposalRecipient(bulletin, at, "Bulletin", "W1AW");
    EXPECT_EQ(at, "W1AW");
    // The level picks the line's kind: FB at level 1, FA at level 2 above. The fields then run
    // sender, at-field, recipient, message ID and size.
    EXPECT_EQ(MakeFbbProposalLine(1, "Bulletin", "W1AW", at, bulletin, "9_W1AW", 10), "FB B W1AW W1AW ALL 9_W1AW 10");

    // A callsign is its own at-field; an e-mail address gets MyCall; NTS type letter.
    QByteArray call = "K1ABC";
    // Without an @ the type decides: a Radio recipient is copied into the at-field, while the
    // bulletin's plain ALL got MyCall.
    SplitProposalRecipient(call, at, "Radio", "W1AW");
    EXPECT_EQ(at, "K1ABC");
    QByteArray email = "joe@example.com";
    SplitProposalRecipient(email, at, "Email", "W1AW");
    EXPECT_EQ(email, "joe");
    EXPECT_EQ(at, "example.com");
    EXPECT_EQ(ProposalTypeLetter("NTS; OutMail"), "T");
    EXPECT_EQ(ProposalTypeLetter("Email"), "P");
}

TEST(ProposalLines, B2FileAndSendLines)
{
    // Unlike the FA and FB lines, this one keeps the message ID's case.
    EXPECT_EQ(MakeB2ProposalLine("123_w1aw", 1000, 500, 1), "FC EM 123_w1aw 1000 500 1");
    // A file's line is made from its message's FA line: FA becomes FB, and the last two fields
    // give way to the file's own ID and size.
    EXPECT_EQ(MakeFileProposalLine("FA P W1AW K1ABC K1ABC 123_W1AW 456", "123_W1AW00", 77),
              "FB P W1AW K1ABC K1ABC 123_W1AW00 77");
    EXPECT_EQ(MakeBbsSendLine("Bulletin", "all", "w1aw", "9_w1aw"), "SB ALL < W1AW $9_W1AW");
    EXPECT_EQ(MakeBbsSendLine("Radio", "k1abc", "w1aw", "9_w1aw"), "SP K1ABC < W1AW $9_W1AW");
}

TEST(ProposalLines, ParseAndKindsByLevel)
{
    TProposalLine p;
    ASSERT_TRUE(ParseProposalLine("FC EM 12345_W1AW 1000 500 1", p));
    EXPECT_EQ(p.Kind, "FC");
    EXPECT_EQ(p.Mid, "12345_W1AW");
    EXPECT_EQ(p.Size, 1000);
    EXPECT_EQ(p.CompressedSize, 500);
    EXPECT_EQ(p.CompressionType, 1);
    // p still holds the FC line's values, so the zero CompressedSize below also shows that parsing
    // clears what an earlier line left (500).
    ASSERT_TRUE(ParseProposalLine("FA P W1AW N0BBS K1ABC 123_W1AW 456", p));
    EXPECT_EQ(p.Mid, "123_W1AW");
    EXPECT_EQ(p.Size, 456);
    EXPECT_EQ(p.CompressedSize, 0);
    EXPECT_FALSE(ParseProposalLine("FX whatever", p));
    // A known kind is enough for success: a size that is not a number reads as 0 and does not make
    // the line fail.
    ASSERT_TRUE(ParseProposalLine("FC EM X junk", p));
    EXPECT_EQ(p.Size, 0);

    struct Case { int level; const char* kind; bool allowed; };
    // FB belongs to levels 1 and 3, FA to 2 and 4, FC to 4; level 0 is refused even FB.
    const Case cases[] = {{1, "FB", true}, {1, "FA", false}, {2, "FA", true}, {2, "FB", false}, {3, "FB", true},
                          {3, "FC", false}, {4, "FC", true}, {4, "FA", true}, {0, "FB", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << ' ' << c.kind);
        EXPECT_EQ(ProposalKindAllowed(c.level, c.kind), c.allowed);
    }
}

TEST(ProposalLines, BatchChecksumMatchesTheSumOfLinesWithCr)
{
    // Values worked out independently (sum of bytes of each line plus CR, negated, mod 256).
    EXPECT_EQ(MakeBatchEndLine({"FC EM 12345_W1AW 1000 500 0"}), "F> 34");
    const QByteArrayList two = {"FA P W1AW N0BBS K1ABC 123_W1AW 456", "FB P W1AW W1AW K1ABC 124_W1AW 77"};
    // The lines sum to 2063 and 1963 with their CRs; 4026 mod 256 is 186, and 256 - 186 = 70, hex
    // 46.
    EXPECT_EQ(ProposalChecksum(two), 0x46);

    int received = -1, expected = -1;
    EXPECT_TRUE(CheckBatchEndLine("F>", two, received, expected));       // no value: accepted
    EXPECT_TRUE(CheckBatchEndLine("F> 46", two, received, expected));
    EXPECT_TRUE(CheckBatchEndLine("F> 46 ", two, received, expected));
    EXPECT_FALSE(CheckBatchEndLine("F> 00", two, received, expected));
    // The text gives the peer's value first and ours second, each as two hex digits.
    EXPECT_EQ(ChecksumMismatchText(received, expected), "*** Error: Proposal checksum mismatch: 00<>46");
    EXPECT_FALSE(CheckBatchEndLine("F> zz", two, received, expected));  // unreadable counts as 0
    EXPECT_EQ(received, 0);
}

TEST(ProposalLines, FsAnswersTable)
{
    struct Case { const char* line; int batch; TFsParseResult result; const char* codes; qint64 lastOffset; };
    // Codes come back in upper case, with A turned into !, and digits belong to the code before
    // them: YA250 gives Y and then ! at offset 250. "FS !1!2" is long enough for three proposals
    // but holds two answers, so it fails on the count. The eleven nines would fit the 64-bit
    // column, yet such an offset is refused.
    const Case cases[] = {
        {"FS Y!600", 2, TFsParseResult::Ok, "Y!", 600},
        {"FS +-=", 3, TFsParseResult::Ok, "+-=", 0},
        {"FS ylnr", 4, TFsParseResult::Ok, "YLNR", 0},
        {"FS EH", 2, TFsParseResult::Ok, "EH", 0},
        {"FS !", 1, TFsParseResult::Ok, "!", 0},
        {"FS A", 1, TFsParseResult::Ok, "!", 0},
        {"FS YA250", 2, TFsParseResult::Ok, "Y!", 250},
        {"FS Y", 2, TFsParseResult::NotFs, "", 0},           // shorter than 3 + batch
        {"FF", 1, TFsParseResult::NotFs, "", 0},
        {"FS YX", 2, TFsParseResult::UnknownCode, "", 0},
        {"FS !1!2", 3, TFsParseResult::UnknownCode, "", 0},  // two answers for three proposals
        {"FS !99999999999", 1, TFsParseResult::UnknownCode, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<TFsAnswer> answers;
        ASSERT_EQ(ParseFsAnswers(c.line, c.batch, answers), c.result);
        // Failed rows stop here, since back() on an empty vector is undefined.
        if (c.result != TFsParseResult::Ok)
            continue;
        QByteArray codes;
        for (const TFsAnswer& a : answers)
            codes += a.Code;
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(answers.back().Offset, c.lastOffset);
    }
    std::vector<TFsAnswer> answers;
    ASSERT_EQ(ParseFsAnswers("FS Y!600N", 3, answers), TFsParseResult::Ok);
    // The answers turn back into the same line; the N, whose offset is 0, gets no digits.
    EXPECT_EQ(MakeFsLine(answers), "FS Y!600N");
    EXPECT_TRUE(IsAcceptAnswer('!'));
    EXPECT_FALSE(IsAcceptAnswer('L'));
}

TEST(ProposalLines, TrimMessageEndAndTitles)
{
    // Blank lines, the MID line and both end marks go, working backwards until "Hello" stops it.
    QByteArrayList lines = {"Hello", "", "[MID: 1_X]", "", "/ex", "NNNN"};
    TrimMessageEnd(lines);
    EXPECT_EQ(lines, QByteArrayList({"Hello"}));
    QByteArrayList keep = {"NNNN", "Text"};
    TrimMessageEnd(keep);
    EXPECT_EQ(keep.size(), 2);  // only from the end
    // Case does not matter, but the whole mark has to be there: three Ns are not enough.
    EXPECT_TRUE(IsMessageTerminator("cncn"));
    EXPECT_FALSE(IsMessageTerminator("NNN"));

    // 243 is the cut length of 240 plus the three dots, so a title that just fits is left whole.
    EXPECT_EQ(LimitTitle(QByteArray(243, 'a')).size(), 243);
    const QByteArray cut = LimitTitle(QByteArray(300, 'a'));
    EXPECT_EQ(cut, QByteArray(240, 'a') + "...");
}

TEST(ProposalLines, FixRecipientNamesUsesTheRealAddresses)
{
    TMail mail;
    // Each entry pairs a real address with the name in brackets that To and Cc may show instead.
    mail.SetHeader("X-BV-RCPT", "joe@example.com (Joe), k1abc@winlink.org (K1ABC)");
    mail.SetHeader("To", "Joe, Other <o@x.org>");
    mail.SetHeader("Cc", "k1abc");
    FixRecipientNames(mail);
    EXPECT_EQ(ProposalLinesHeaderOf(mail, "X-To"), "joe@example.com");
    // A bare name found in the list gets its address; an entry that already has one is left alone.
    EXPECT_EQ(ProposalLinesHeaderOf(mail, "To"), "\"Joe\"<joe@example.com>, Other <o@x.org>");
    // The match ignores case, and the header's own spelling stays as the shown name.
    EXPECT_EQ(ProposalLinesHeaderOf(mail, "Cc"), "\"k1abc\"<k1abc@winlink.org>");
}

TEST(ProposalLines, RoutingStamp)
{
    // The settings build up from stamp to stamp, so a later one still has the values set before
    // it.
    TRoutingStampSettings settings;
    settings.ProgramName = "Brevant";
    settings.ProgramVersion = "3.5";
    const double when = 45000.5;  // 2023/03/15 12:00
    EXPECT_EQ(MakeRoutingStamp("Tidewick", "W1AW", "123_W1AW", settings, when),
              "R:230315/1200z @:W1AW [from W1AW] $:123_W1AW");
    // The system name picks the bracket: HAM shows program and version, where the first stamp
    // shows the sending call.
    EXPECT_EQ(MakeRoutingStamp("HAM", "W1AW", "123_W1AW", settings, when),
              "R:230315/1200z @:W1AW [Brevant 3.5] $:123_W1AW");
    settings.MyRoutingStampID = "[Station W1AW]";
    settings.MyZipCode = "06111";
    // The station's own ID replaces the program's bracket, "ham" counts as HAM, and the bare zip
    // code gets its Z: prefix.
    EXPECT_EQ(MakeRoutingStamp("ham", "W1AW", "123_W1AW", settings, when),
              "R:230315/1200z @:W1AW [Station W1AW] Z:06111 $:123_W1AW");
    settings.MyHomeBBS = "N0BBS.#NE.USA";
    settings.MyZipCode = "Z:06111";
    // A home BBS takes over the @: field and brings back the [from ...] bracket, although the
    // station ID is still set. A zip code that already starts with Z: is not prefixed twice.
    EXPECT_EQ(MakeRoutingStamp("HAM", "W1AW", "123_W1AW", settings, when),
              "R:230315/1200z @:N0BBS.#NE.USA [from W1AW] Z:06111 $:123_W1AW");
}
