/*
 * Checks how raw message text, such as send lines, B2 headers, forwarded header blocks and mbox
 * separators, is turned into header fields, a body and attachments. A fixture makes Q1ABC the own
 * station, because the incoming, outgoing or through direction of a message depends on which
 * callsigns count as own. Whole messages go through Parse, which puts all lines in the Body and
 * lets ParseMessage sort them out; the smaller helpers are called directly with tables of input
 * and expected output. The root path, the systems list, the store seams and the message codecs are
 * shared by the whole process, so each is replaced through a scoped object or saved and put back.
 */
#include "MessageParser.h"
#include "PrintBytes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Addresses.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "RadioForms.h"
#include "SettingsStores.h"
#include "StoreSeams.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

namespace {

// Answers name look-ups from a fixed map, so that no test depends on a real address book. A miss
// returns false and leaves the caller's name as it was.
class FakeAddressBook : public TAddressBookNames
{
public:
    bool LookUpAddressBookName(const QByteArray& address, QByteArray& name) const override
    {
        const auto found = names.find(address.toLower());
        if (found == names.end())
            return false;
        name = found->second;
        return true;
    }
    // Keys must be in lower case: the look-up lowers the address first, so a key with a capital
    // letter would never be found.
    std::map<QByteArray, QByteArray> names{{"joe@example.com", "Joe Sailor"},
                                           {"smith@example.com", "Smith, John"}};
};

// Restores the message codecs a test changed.
class SavedMailCodecs
{
public:
    // Takes a copy when it is made, so it must be declared before the first call in a scope that
    // changes the codecs. The copy goes back even when a failed ASSERT leaves the test early.
    SavedMailCodecs() : saved_(MailCodecs()) {}
    ~SavedMailCodecs() { SetMailCodecs(saved_); }

private:
    TMailCodecs saved_;
};

// The station Q1ABC (one system), its settings in a temporary root, and the address book above.
class MessageParserTest : public ::testing::Test
{
protected:
    // The order matters: the root path is set before the stores and the systems list are made, and
    // the ini file is written before the entry reads it. A failed ASSERT returns from here, and
    // the test body is then not run.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The closing slash is needed because file paths are made by plain joining, as in root_ +
        // "System.Ham.ini".
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        // This callsign is what makes Q1ABC the own station in every expected InMsg, OutMail and
        // Thru below.
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Ham.ini", "[Settings]\r\nCallsign=Q1ABC\r\n", false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni(QByteArrayLiteral("System.Ham.ini"), QByteArrayLiteral("Ham"));
        systems_->List().Add(std::move(entry));
        TStoreSeams seams;
        // The seams hold only a pointer to book_. The fixture owns both, and TearDown removes the
        // seams before book_ is destroyed.
        seams.AddressBook = &book_;
        storeSeams_ = std::make_unique<ScopedStoreSeams>(seams);
    }

    // Undoes SetUp in reverse order. The root path goes back last, so the scoped objects are still
    // destroyed under the temporary root they were made with.
    void TearDown() override
    {
        storeSeams_.reset();
        systems_.reset();
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    // The whole text starts in Body with an empty Header, and ParseMessage moves what it
    // recognises into Header. The options are given twice, as a field of the message and as an
    // argument, so that both hold the same value.
    static std::unique_ptr<TMail> Parse(const QByteArrayList& lines, int options = 0)
    {
        auto message = std::make_unique<TMail>();
        message->Options = options;
        message->Body = lines;
        ParseMessage(*message, options);
        return message;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    FakeAddressBook book_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    std::unique_ptr<ScopedStoreSeams> storeSeams_;
};

// One case of the table: the input text, its options and the expected result.
struct ParserCase {
    QByteArray Name;
    int Options = 0;
    QByteArrayList Text;
    // True for a "--- header" section, where the header must hold exactly these lines in any
    // order. False for "--- fields", where only the listed fields are compared and others may be
    // present.
    bool ExactHeader = true;
    QByteArrayList Header;
    QByteArrayList Body;
    QByteArrayList Attachments;  // name=data
};

// Reads the case table (format in the file's opening comment).
std::vector<ParserCase> ReadCases(const QByteArray& file)
{
    QFile in(AnsiToUnicode(file));
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void. If the
    // file can't be opened the result is an empty list, which the caller's check on the number of
    // cases catches.
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file.constData();
    std::vector<ParserCase> cases;
    // Points to the list that takes the next plain lines. It points into the last element of
    // cases, and push_back may move the elements, so it must be set anew after each push_back
    // before it is used.
    QByteArrayList* target = nullptr;
    for (QByteArray line : in.readAll().split('\n')) {
        // Removes the CR of a CRLF ending, so the table reads the same with either kind of line
        // end.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("=== ")) {
            ParserCase c;
            c.Name = line.mid(4);
            if (c.Name.contains("[options=1]"))
                c.Options = 1;
            cases.push_back(c);
            target = &cases.back().Text;
        } else if (cases.empty()) {
            // Lines before the first "=== " line belong to no case, which leaves room for the
            // comment at the top of the table.
            continue;
        } else if (line == "--- header" || line == "--- fields") {
            cases.back().ExactHeader = line == "--- header";
            target = &cases.back().Header;
        } else if (line == "--- body") {
            target = &cases.back().Body;
        } else if (line == "--- attachments") {
            target = &cases.back().Attachments;
        } else if (target) {
            // Lines are kept as they are, empty ones included, because empty lines are part of
            // what the parser is tested on.
            target->append(line);
        }
    }
    // Each case ends with one empty separator line (the file's last case too).
    for (ParserCase& c : cases) {
        // The separator was added to the last section read: the attachments if there are any lines
        // there, else the body. A body of "Text" and "" becomes just "Text"; a body that really
        // ends in an empty line therefore needs two of them in the table. An attachments section
        // holding only the separator ends up empty.
        QByteArrayList& last = !c.Attachments.isEmpty() ? c.Attachments : c.Body;
        if (!last.isEmpty() && last.last().isEmpty())
            last.removeLast();
    }
    return cases;
}

// Works on its own copy. Comparing two sorted lists ignores the order of the lines but still fails
// on a missing, extra or repeated one.
QByteArrayList Sorted(QByteArrayList lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(MessageParserTest, WholeMessagesFromTheCaseTable)
{
    const std::vector<ParserCase> cases = ReadCases(QByteArray(BREVANT_TEST_DATA) + "parser/messages.txt");
    // Without this lower limit, a table that was empty or cut short would let the test pass with
    // little or nothing checked.
    ASSERT_GE(cases.size(), 20u);
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.Name.constData());
        // Made anew for each case, so the codecs are put back before the next case installs the
        // parser again.
        SavedMailCodecs codecs;
        InstallMessageParser();
        std::unique_ptr<TMail> message = Parse(c.Text, c.Options);
        if (c.ExactHeader) {
            EXPECT_EQ(Sorted(message->Header), Sorted(c.Header));
        } else {
            for (const QByteArray& line : c.Header) {
                const QByteArray name = GetHeaderName(line);
                // Skips the name and its colon: for "Subject: Hi" the name has 7 characters, so
                // mid(8) gives " Hi", which is trimmed before the comparison. A line with no value
                // after the colon demands that the field is empty or absent.
                EXPECT_EQ(GetHeaderValue(name, message->Header), TrimLine(line.mid(name.size() + 1))) << name.constData();
            }
        }
        EXPECT_EQ(message->Body, c.Body);
        QByteArrayList attachments;
        for (int i = 0; i < message->Attachments.Count(); ++i)
            attachments << message->Attachments.GetName(i) + '=' + message->Attachments.GetData(i);
        // Compared unsorted, so the attachments must also come in the order of the table.
        EXPECT_EQ(attachments, c.Attachments);
    }
}

TEST_F(MessageParserTest, InstalledParserServesTheMessageObjectAndKeepsOtherCodecs)
{
    SavedMailCodecs codecs;
    TMailCodecs custom = MailCodecs();
    custom.MimeEncodeMail = [](TMail&, const QByteArray&) { return true; };
    SetMailCodecs(custom);
    InstallMessageParser();
    EXPECT_EQ(MailCodecs().ParseMessage, &ParseMessage);
    EXPECT_EQ(MailCodecs().MimeEncodeMail, custom.MimeEncodeMail);

    std::unique_ptr<TMail> message =
        TMail::CreateFromText(QByteArrayLiteral("SP Q1ABC < Q2XYZ\r\nHello\r\nText\r\n"));
    // The line after the send line becomes the subject and the rest the body. The type is InMsg
    // because the recipient Q1ABC is the own station and the sender Q2XYZ is not.
    EXPECT_EQ(GetHeaderValue("Subject", message->Header), QByteArrayLiteral("Hello"));
    EXPECT_EQ(GetHeaderValue("X-Type", message->Header), QByteArrayLiteral("Radio; InMsg"));
    EXPECT_EQ(message->Body, QByteArrayList{"Text"});

    // A message file goes through the parser too; the raw flag keeps the plain split.
    const QByteArray file = root_ + "m.msg";
    ASSERT_TRUE(WriteStringToFile(file, "SB ALL < Q2XYZ\r\nNews\r\nText\r\n", false));
    std::unique_ptr<TMail> loaded = TMail::CreateFromFile(file, 0, true);
    EXPECT_EQ(GetHeaderValue("X-Type", loaded->Header), QByteArrayLiteral("Bulletin; InMsg"));
    std::unique_ptr<TMail> raw = TMail::CreateFromFile(file, 0, true, true);
    // The file has no empty line, so the plain split puts all three lines into Header and leaves
    // nothing for Body.
    EXPECT_EQ(raw->Header, (QByteArrayList{"SB ALL < Q2XYZ", "News", "Text"}));
    EXPECT_TRUE(raw->Body.isEmpty());
}

TEST_F(MessageParserTest, B2DateBecomesAMailDateAndAnUnreadableOneIsKept)
{
    QByteArrayList block{"Mid: 1_Q2XYZ", "Date: 2023/01/05 12:34", "From: Q2XYZ", "To: Q1ABC"};
    ConvertB2HeaderBlock(block);
    // Only the start is compared, which leaves the seconds and the zone open; the block below
    // checks those under a fixed clock.
    EXPECT_TRUE(GetHeaderValue("Date", block).startsWith("05 Jan 2023 12:34")) << GetHeaderValue("Date", block).constData();

    // The B2 date is UTC: a station on local time writes that instant with its own zone.
    {
        ScopedTestClock clock(EncodeDateTime(2027, 1, 1, 6), "America/New_York", true);
        QByteArrayList local{"Mid: 1_Q2XYZ", "Date: 2027/01/01 04:59", "From: Q2XYZ", "To: Q1ABC"};
        ConvertB2HeaderBlock(local);
        // 04:59 UTC less five hours is 23:59 on the day before, so the day, the month and the year
        // all have to roll back.
        EXPECT_EQ(GetHeaderValue("Date", local), QByteArrayLiteral("31 Dec 2026 23:59:00 -0500"));
    }

    QByteArrayList bad{"Mid: 1_Q2XYZ", "Date: soon", "From: Q2XYZ"};
    ConvertB2HeaderBlock(bad);
    EXPECT_EQ(GetHeaderValue("Date", bad), QByteArrayLiteral("soon"));
    // No recipients: no To or X-To.
    EXPECT_TRUE(GetHeaderValue("To", bad).isEmpty());
    EXPECT_TRUE(GetHeaderValue("X-To", bad).isEmpty());
}

TEST_F(MessageParserTest, B2AddressesAndTypes)
{
    // The expected lines are the complete block after conversion, so a B2 field that should have
    // been renamed or dropped fails the case if it is still there.
    struct Case {
        QByteArrayList block;
        QByteArrayList expected;
    };
    // A single radio recipient goes to X-To, while a mixed list goes to To, joined with "; ". In
    // the last case the smtp sender fills From, and the Mbo value GW takes X-From; in the first
    // case the sender is already a radio one, so Mbo is not used for it.
    const Case cases[] = {
        // A callsign@domain sender is a radio sender; several recipients go to To.
        {{"Mid: 1", "From: Q2XYZ@Q3BBS.NA", "To: Q1ABC", "To: ann@example.com", "Type: Private", "Mbo: Q3BBS"},
         {"X-From: Q2XYZ@Q3BBS.NA", "To: Q1ABC; ann@example.com", "X-WL2K-Type: Private", "X-Mid: 1",
          "X-Type: radio; InMsg"}},
        // No From: the MBO sends; an own sender with foreign recipients sends out.
        {{"Mid: 2", "To: Q2XYZ", "Type: Private", "Mbo: Q1ABC"},
         {"X-From: Q1ABC", "X-To: Q2XYZ", "X-WL2K-Type: Private", "X-Mid: 2", "X-Type: radio; OutMail"}},
        {{"Mid: 3", "From: Q2XYZ", "To: Q3ABC", "Type: Private"},
         {"X-From: Q2XYZ", "X-To: Q3ABC", "X-WL2K-Type: Private", "X-Mid: 3", "X-Type: radio; Thru"}},
        {{"Mid: 4", "From: smtp: joe@example.com", "To: Q1ABC", "Type: NTS", "Mbo: GW"},
         {"X-From: GW", "From: joe@example.com", "X-To: Q1ABC", "X-WL2K-Type: NTS", "X-Mid: 4",
          "X-Type: NTS; InMsg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block.join(" | ").constData());
        QByteArrayList block = c.block;
        ConvertB2HeaderBlock(block);
        EXPECT_EQ(Sorted(block), Sorted(c.expected));
    }
    // The smtp prefix goes in any case, with the blanks around it, and a callsign at a BBS gains
    // "radio:". A winlink.org address and a bare callsign are returned unchanged.
    EXPECT_EQ(NormaliseB2Address(" SMTP: joe@example.com "), QByteArrayLiteral("joe@example.com"));
    EXPECT_EQ(NormaliseB2Address("Q2XYZ@Q3BBS.NA"), QByteArrayLiteral("radio:Q2XYZ@Q3BBS.NA"));
    EXPECT_EQ(NormaliseB2Address("q2xyz@winlink.org"), QByteArrayLiteral("q2xyz@winlink.org"));
    EXPECT_EQ(NormaliseB2Address("Q2XYZ"), QByteArrayLiteral("Q2XYZ"));
}

TEST_F(MessageParserTest, PrivateDirection)
{
    struct Case {
        const char* from;
        const char* recipients;
        const char* direction;
    };
    // A known sender decides between InMsg and Thru: one own callsign anywhere in the recipient
    // list is enough for InMsg. With no sender the own callsign gives OutMail, yet "brevanters"
    // still gives InMsg. Nothing on either side gives an empty direction.
    const Case cases[] = {
        {"", "", ""},
        {"Q2XYZ", "Q3ABC, Q1ABC", "InMsg"},
        {"", "brevanters", "InMsg"},
        {"", "Q1ABC", "OutMail"},  // own recipient, but no sender
        {"", "Q2XYZ", "OutMail"},
        {"Q1ABC", "Q2XYZ", "OutMail"},
        {"Q2XYZ", "Q3ABC", "Thru"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.recipients);
        EXPECT_EQ(GetPrivateDirection(c.from, c.recipients), QByteArray(c.direction));
    }
}

TEST_F(MessageParserTest, SendLinesAndProposals)
{
    struct Case {
        const char* line;
        const char* recipient;
        const char* bbs;
        const char* sender;
        const char* bid;
    };
    const Case cases[] = {
        {"SP Q1ABC @ Q3BBS < Q2XYZ $1234_Q2XYZ", "Q1ABC", "Q3BBS", "Q2XYZ", "1234_Q2XYZ"},
        {"sb ALL@WW<Q2XYZ $5", "ALL", "WW", "Q2XYZ", "5"},
        {"SP joe@example.com", "joe", "example.com", "", ""},
        {"SP Q1ABC\r@ Q3BBS < Q2XYZ", "Q1ABC", "", "", ""},
        {"Q1ABC @ Q3BBS", "Q1ABC", "Q3BBS", "", ""},
        {"SP Q1ABC < smith@example.com $7", "Q1ABC", "", "smith@example.com", "7"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(GetSendLineRecipient(c.line), QByteArray(c.recipient));
        EXPECT_EQ(GetSendLineAtBbs(c.line), QByteArray(c.bbs));
        EXPECT_EQ(GetSendLineSender(c.line), QByteArray(c.sender));
        EXPECT_EQ(GetSendLineBid(c.line), QByteArray(c.bid));
    }

    // The words after the command are type, sender, BBS, recipient and bid; a size may follow and
    // is not used. The type letter keeps its case, as in "Sb", and an unknown type X becomes P.
    // "FA P A B C" has no bid, so it is not converted.
    const std::pair<const char*, const char*> proposals[] = {
        {"FA P Q2XYZ Q3BBS Q1ABC 1234_Q2XYZ 800", "SP Q1ABC @ Q3BBS < Q2XYZ $1234_Q2XYZ"},
        {"FB  b  A B C D 1", "Sb C @ B < A $D"},
        {"FA X A B C D", "SP C @ B < A $D"},
        {"FA P A B C", "FA P A B C"},  // too short: left as it is
    };
    for (const auto& [line, expected] : proposals) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ProposalToSendLine(line), QByteArray(expected));
    }
}

TEST_F(MessageParserTest, InferredTypes)
{
    struct Case {
        QByteArrayList header;
        const char* type;
    };
    // A complete X-Type is only tidied, and anything less is worked out from the addresses. NTS:
    // and Bulletin: prefixes on a recipient decide the first half, and X-From outranks From for
    // the direction: own X-From Q1ABC gives OutMail although From is bob. An empty header falls
    // back to "Email; OutMail".
    const Case cases[] = {
        {{"X-Type: Radio , Thru"}, "Radio; Thru"},
        {{"X-Type: Radio", "To: Q2XYZ", "From: Q1ABC"}, "Radio; OutMail"},  // half a type is made anew
        {{"X-BV-RCPT: NTS:12345@NTSCA", "To: ann@example.com"}, "NTS; OutMail"},
        {{"To: ann@example.com", "Cc: Bulletin:ALL@WW"}, "Bulletin; OutMail"},
        {{"X-To: Q1ABC"}, "Radio; InMsg"},
        {{"To: ann@example.com", "X-From: Q2XYZ"}, "Email; Thru"},
        {{"To: ann@example.com", "X-From: Q1ABC", "From: bob@example.com"}, "Email; OutMail"},
        {{"To: ann@example.com", "From: bob@example.com"}, "Email; Thru"},
        {{}, "Email; OutMail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.join(" | ").constData());
        TMail message;
        message.Header = c.header;
        EXPECT_EQ(InferMessageType(message), QByteArray(c.type));
    }
}

// The result is the number of lines taken from the top, with 0 for no block; the last argument
// tells whether this is the first block of the message.
TEST_F(MessageParserTest, TopHeaderBlocks)
{
    QByteArrayList block;
    // A Subject line alone is a block after the first one.
    EXPECT_EQ(ReadTopHeaderBlock({"Subject: Hi", "Text"}, block, false), 1);
    EXPECT_EQ(block, QByteArrayList{"Subject: Hi"});
    // As a first block the same two lines are both taken: "Text" counts as a continuation and is
    // stored with a blank in front.
    EXPECT_EQ(ReadTopHeaderBlock({"Subject: Hi", "Text"}, block, true), 2);
    EXPECT_EQ(block, (QByteArrayList{"Subject: Hi", " Text"}));
    // In a first block, stray lines continue the field above; empty lines after it are taken.
    EXPECT_EQ(ReadTopHeaderBlock({"To: a@example.com", "wrapped", "", " ", "Text"}, block, true), 4);
    EXPECT_EQ(block, (QByteArrayList{"To: a@example.com", " wrapped"}));
    // After the first block a stray line is not accepted as a continuation, so these lines are no
    // header block at all.
    EXPECT_EQ(ReadTopHeaderBlock({"To: a@example.com", "wrapped"}, block, false), 0);
    // An attachment line ends the block.
    EXPECT_EQ(ReadTopHeaderBlock({"To: a@example.com", "[Attachment: x.bin]"}, block, true), 1);
    // A block must start on the very first line: ordinary text or an empty line there gives 0,
    // even with a field right below.
    EXPECT_EQ(ReadTopHeaderBlock({"Hello", "To: a@example.com"}, block, true), 0);
    EXPECT_EQ(ReadTopHeaderBlock({}, block, true), 0);
    EXPECT_EQ(ReadTopHeaderBlock({"", "To: a@example.com"}, block, true), 0);
}

TEST_F(MessageParserTest, RoutingLinesForReplies)
{
    QByteArrayList list;
    // With a header, the routing comes from X-Routing, split at the semicolons and trimmed.
    const QByteArrayList header{"From: Q2XYZ", "X-Routing: R:1 @:Q3BBS.#NCA ; R:2 @Q4BBS", "", "Text"};
    EXPECT_TRUE(GetRoutingLines(header, list));
    EXPECT_EQ(list, (QByteArrayList{"R:1 @:Q3BBS.#NCA", "R:2 @Q4BBS"}));
    EXPECT_EQ(GetLastRoutingLine(header), QByteArrayLiteral("R:2 @Q4BBS"));
    // With a header but no X-Routing, an R: line in the body does not count. The list still holds
    // the two lines of the earlier call, so this also shows that it is emptied on failure.
    EXPECT_FALSE(GetRoutingLines({"From: Q2XYZ", "", "R:1 @:Q3BBS"}, list));
    EXPECT_TRUE(list.isEmpty());

    const QByteArrayList plain{"SP Q1ABC", "Subject", "R:1 @:Q3BBS.#NCA", "R:2 @Q4BBS", "r:3 @Q5BBS", "Text"};
    EXPECT_TRUE(GetRoutingLines(plain, list));
    // Without a header the run starts below the send line and the subject. Only a capital R:
    // counts here, so "r:3" ends the run; GetRoutingLineStation below accepts both cases.
    EXPECT_EQ(list, (QByteArrayList{"R:1 @:Q3BBS.#NCA", "R:2 @Q4BBS"}));
    EXPECT_EQ(GetLastRoutingLine({"SP Q1ABC", "Subject", "Text"}), QByteArray());

    // The station is the word after the @, without the optional colon. A line with no @, or one
    // that doesn't start with R:, gives an empty result.
    EXPECT_EQ(GetRoutingLineStation("R:230101/1200 @:Q3BBS.#NCA.CA Z:12345"), QByteArrayLiteral("Q3BBS.#NCA.CA"));
    EXPECT_EQ(GetRoutingLineStation("r:230101/1200 @Q4BBS"), QByteArrayLiteral("Q4BBS"));
    EXPECT_EQ(GetRoutingLineStation("R:230101/1200"), QByteArray());
    EXPECT_EQ(GetRoutingLineStation("X:1 @Q4BBS"), QByteArray());
}

TEST_F(MessageParserTest, RoutingAndCcLinesTakenFromTheTop)
{
    QByteArrayList body{"R:1", "r:2", "", "Text"};
    // The empty line after the run is removed together with it, so the body starts with real text.
    EXPECT_EQ(TakeRoutingLines(body), QByteArrayLiteral("R:1; r:2"));
    EXPECT_EQ(body, QByteArrayList{"Text"});
    body = {"R:1", "R:2"};
    EXPECT_EQ(TakeRoutingLines(body), QByteArrayLiteral("R:1; R:2"));
    EXPECT_TRUE(body.isEmpty());

    body = {"SP X", "Subject", "R:1", "R:2", " ", "Text"};
    // The send line and the subject are stepped over and stay in place. The line holding one blank
    // counts as the empty line after the run and goes too.
    EXPECT_EQ(TakeSendRoutingLines(body), QByteArrayLiteral("R:1; R:2"));
    EXPECT_EQ(body, (QByteArrayList{"SP X", "Subject", "Text"}));
    body = {"Hello", "Subject", "R:1"};
    // The first line is not a send line, so the R: line is left where it is.
    EXPECT_TRUE(TakeSendRoutingLines(body).isEmpty());
    EXPECT_EQ(body.size(), 3);

    TMail message;
    message.Header = {"Cc: old@example.com"};
    body = {"cc: ann@example.com", "CC:  ", "Cc:bob@example.com", "Text"};
    ReadLeadingCcLines(body, message);
    // The Cc already in the header stays in front. The blank "CC:" line adds no item but is still
    // taken out of the body, and the first line that is no Cc ends the reading.
    EXPECT_EQ(GetHeaderValue("Cc", message.Header), QByteArrayLiteral("old@example.com, ann@example.com, bob@example.com"));
    EXPECT_EQ(body, QByteArrayList{"Text"});
}

// A gateway message with a long Cc list: repeats and the To items go (in any case), the order stays;
// the list is cleaned in one pass, not searched once for each item.
TEST_F(MessageParserTest, LongCcListOfAGatewayMessageIsCleaned)
{
    QByteArray cc;
    // The numbers run through 0 to 9999 twice. Even ones get x.org and odd ones X.ORG, and as
    // 10000 is even the second round repeats the first exactly.
    for (int i = 0; i < 20000; ++i)
        cc += "u" + QByteArray::number(i % 10000) + (i % 2 ? "@X.ORG, " : "@x.org, ");
    std::unique_ptr<TMail> message =
        Parse({"From: a@b.c", "X-From: SMTP:a@b.c", "To: U7@x.org", "Cc: " + cc, "", "Text"});
    const QByteArrayList kept = GetHeaderValue("Cc", message->Header).split(',');
    ASSERT_EQ(kept.size(), 9999);
    EXPECT_EQ(kept.first(), "u0@x.org");
    EXPECT_EQ(kept.at(7).trimmed(), "u8@x.org");
    EXPECT_EQ(kept.last().trimmed(), "u9999@X.ORG");
    EXPECT_EQ(message->Body, QByteArrayList{"Text"});
}

// A gateway message whose forwarded header block has many fields: each field used to be searched for
// in the whole block and the whole header again, so a block of a megabyte took hours.
TEST_F(MessageParserTest, ForwardedHeaderBlockOfManyFieldsIsReadOnce)
{
    // The first empty line ends the gateway's own header; the block below it is the forwarded one.
    // From, Cc and X-Forwarded-Note stand in both, to show how each kind of field is merged.
    QByteArrayList text = {"From: Veruv <veruv@gateway.example>", "X-Forwarded-Note: old", "Cc: first@x.org", "",
                           "From: joe@example.com", "Cc: second@x.org", "X-Forwarded-Note: a", "  b"};
    for (int i = 0; i < 60000; ++i)
        text << "X-F" + QByteArray::number(i) + ": v" + QByteArray::number(i);
    text << "x-forwarded-note: c" << "Received: by relay" << "" << "Text";
    std::unique_ptr<TMail> message = Parse(text);
    // The forwarded From replaces the gateway's, while the two Cc lists are joined. For
    // X-Forwarded-Note the outer "old" is replaced, the folded line "  b" is joined to "a" with
    // one blank, and the later field in lower case is added after a semicolon.
    EXPECT_EQ(GetHeaderValue("From", message->Header), "joe@example.com");
    EXPECT_EQ(GetHeaderValue("Cc", message->Header), "first@x.org, second@x.org");
    EXPECT_EQ(GetHeaderValue("X-Forwarded-Note", message->Header), "a b; c");
    EXPECT_EQ(GetHeaderValue("X-F0", message->Header), "v0");
    EXPECT_EQ(GetHeaderValue("X-F59999", message->Header), "v59999");
    // Received lines of the forwarded block are left out of the header.
    EXPECT_EQ(GetHeaderValue("Received", message->Header), QByteArray());
    // The block's fields follow in the order they came, each once.
    const qsizetype from = message->Header.indexOf("From: joe@example.com");
    ASSERT_GE(from, 0);
    // Cc came second in the block but was joined to the outer Cc, so it does not stand between
    // From and the note.
    EXPECT_EQ(message->Header.mid(from, 3), (QByteArrayList{"From: joe@example.com", "X-Forwarded-Note: a b; c", "X-F0: v0"}));
    EXPECT_EQ(std::count_if(message->Header.begin(), message->Header.end(),
                            [](const QByteArray& line) { return line.startsWith("X-Forwarded-Note:"); }),
              1);
    EXPECT_EQ(message->Body, QByteArrayList{"Text"});
}

// A send line followed by many routing lines: each line taken out used to move all the lines after it.
TEST_F(MessageParserTest, SendLineWithManyRoutingLinesIsReadInOnePass)
{
    QByteArrayList text = {"SP Q1ABC @ Q3BBS < Q2XYZ $77_Q2XYZ", "Subject line"};
    for (int i = 0; i < 200000; ++i)
        text << "R:" + QByteArray::number(i) + " @:Q3BBS";
    text << "" << "Text";
    std::unique_ptr<TMail> message = Parse(text);
    const QByteArrayList routing = GetHeaderValue("X-Routing", message->Header).split(';');
    ASSERT_EQ(routing.size(), 200000);
    EXPECT_EQ(routing.first(), "R:0 @:Q3BBS");
    // Splitting at the semicolon leaves a blank in front of every item but the first, so this one
    // is trimmed before it is compared.
    EXPECT_EQ(routing.last().trimmed(), "R:199999 @:Q3BBS");
    EXPECT_EQ(GetHeaderValue("Subject", message->Header), "Subject line");
    EXPECT_EQ(message->Body, QByteArrayList{"Text"});
}

TEST_F(MessageParserTest, OutsideInputNeverBreaksTheParser)
{
    // Odd texts of every form: nothing is lost from a text that matches no form, and nothing crashes.
    const QByteArrayList texts[] = {
        {"SP"}, {"SP "}, {"SP VERUV", "joe@example.com"}, {"FA"}, {"FB P"}, {"Nr: To: From:"},
        {"INT "}, {"SVC"}, {"Mid:"}, {"From:", "", "Recipient List:"}, {"From: Veruv", "", "Mid: 1", ""},
        {"[MID: ", "[MID: x Via: y Date: z]"}, {QByteArray("\0\xff\x93", 3)}, {"", "", ""},
    };
    for (const QByteArrayList& text : texts) {
        // Percent encoding keeps the trace whole: a zero byte in the text would otherwise end the
        // C string early.
        SCOPED_TRACE(text.join(" | ").toPercentEncoding().constData());
        std::unique_ptr<TMail> message = Parse(text);
        // Even a text that matches no form must come out with a type.
        EXPECT_FALSE(GetHeaderValue("X-Type", message->Header).isEmpty());
    }
    std::unique_ptr<TMail> plain = Parse({"", "Hello", ""});
    // The empty line at the top stays in the body, and the one at the end is dropped.
    EXPECT_EQ(plain->Body, (QByteArrayList{"", "Hello"}));
}

// Only an mbox separator ("From " sender and an asctime date) above a header is dropped; a text whose
// first line merely begins with "From " is kept whole.
TEST_F(MessageParserTest, TextBeginningWithFromKeepsItsFirstLine)
{
    // Each first line lacks a full date; the third even has a weekday and a month, but no day,
    // time or year. The lines below that look like fields must not be read as a header, because
    // the text does not begin with one.
    const QByteArrayList kept[] = {
        {"From the boat, Q1ABC", "Position: 12N 045W", "", "All well"},
        {"From Q2XYZ to all stations", "Subject: net tonight", "", "Text"},
        {"From Q2XYZ Mon Jan", "Subject: net tonight", "", "Text"},
    };
    for (const QByteArrayList& text : kept) {
        SCOPED_TRACE(text.first().constData());
        std::unique_ptr<TMail> message = Parse(text);
        EXPECT_EQ(message->Body, text);
        // No field was read, so the type is the one InferMessageType gives for an empty header.
        EXPECT_EQ(message->Header, QByteArrayList{"X-Type: Email; OutMail"});
    }

    // The two forms differ in the padding of the day, in whether seconds are given, and in whether
    // the sender has a domain.
    const QByteArray separators[] = {"From someone@example.org Mon Jan  1 00:00:00 2024",
                                     "From MAILER-DAEMON Fri Jul 8 12:08 2011"};
    for (const QByteArray& separator : separators) {
        SCOPED_TRACE(separator.constData());
        std::unique_ptr<TMail> message = Parse({separator, "From: a@example.org", "Subject: boxed", "", "text"});
        EXPECT_EQ(GetHeaderValue("Subject", message->Header), QByteArrayLiteral("boxed"));
        // The address comes from the From: field; the sender named in the separator is dropped
        // with that line.
        EXPECT_EQ(GetHeaderValue("From", message->Header), QByteArrayLiteral("a@example.org"));
        EXPECT_EQ(message->Body, QByteArrayList{"text"});
    }
}

} // namespace
