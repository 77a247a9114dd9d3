// Contact record, SID line, macros and the send list.

#include "ContactRecord.h"
#include "SendList.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MsgList.h"
#include "Proposals.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsEntry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives the folder in the 8-bit form the store's paths use, with a closing slash, so that callers
// can append a name directly.
QByteArray TempPath(const QTemporaryDir& dir)
{
    return UnicodeToAnsi(dir.path()) + '/';
}

} // namespace

// Level 0 is a real level with a SID line of its own (see the next test), so "not known yet" needs
// a value outside the range: -1.
TEST(ContactRecordTest, FreshRecordHasUnknownLevelsAndEmptyFields)
{
    TContactLog contact;
    EXPECT_EQ(contact.PeerLevel, -1);
    EXPECT_EQ(contact.OfferedLevel, -1);
    EXPECT_EQ(contact.Level, -1);
    EXPECT_EQ(contact.ConnectTime, 0);
    EXPECT_TRUE(contact.RemoteCall.isEmpty());
    EXPECT_EQ(contact.System, nullptr);
    EXPECT_EQ(contact.FreqOffset, 0);
    EXPECT_FALSE(contact.IsCaller);
    EXPECT_FALSE(contact.SecureKey.IsValid());
}

// Levels 4 down to 1 differ only in what stands before FHIM: B2, B1, B, nothing. Level 0, level 10
// and the unknown level -1 share the fallback IHM, which has no F.
TEST(ContactRecordTest, SidLineFeaturesFollowTheLevel)
{
    const struct {
        int level;
        const char* line;
    } cases[] = {
        {4, "[X-3.5.1-B2FHIM$]\r\n"}, {3, "[X-3.5.1-B1FHIM$]\r\n"}, {2, "[X-3.5.1-BFHIM$]\r\n"},
        {1, "[X-3.5.1-FHIM$]\r\n"},   {0, "[X-3.5.1-IHM$]\r\n"},    {10, "[X-3.5.1-IHM$]\r\n"},
        {-1, "[X-3.5.1-IHM$]\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(MakeSIDLine(c.level, "X", "3.5.1"), c.line);
    }
}

// Words count from 1, and a run of blanks is one separator, so leading or doubled blanks make no
// empty words: "  FC  EM " has EM as word 2. Index 0 and an index past the last word both give an
// empty string.
TEST(ContactRecordTest, NthWordCountsBlankSeparatedWords)
{
    EXPECT_EQ(NthWord("FC EM ABC 123", 1), "FC");
    EXPECT_EQ(NthWord("FC EM ABC 123", 3), "ABC");
    EXPECT_EQ(NthWord("  FC  EM ", 2), "EM");
    EXPECT_EQ(NthWord("FC EM", 3), "");
    EXPECT_EQ(NthWord("FC EM", 0), "");
}

TEST(ContactRecordTest, ExpandMacrosReplacesEverywhereWithoutCaseOnce)
{
    TContactLog contact;
    contact.RemoteCall = "W1AW";
    contact.MyCall = "K9XYZ";
    contact.SystemName = "Tidewick";
    // Both #name# and %name% are macros in any letter case, while "//" and the byte B6 each become
    // CR LF. The text after \xB6 must not begin with a hex digit, because C++ would take it into
    // the escape; "on" is fine.
    EXPECT_EQ(contact.ExpandMacros("Hi #CallSign#, %callsign%//from #MYCALL# %mycall%\xB6on #sysname#"),
              "Hi W1AW, W1AW\r\nfrom K9XYZ K9XYZ\r\non Tidewick");
    // A replaced value is not expanded again (the peer's callsign is outside input).
    contact.RemoteCall = "%mycall%";
    // MyCall is still K9XYZ here, so a second pass over the result would show up as K9XYZ.
    EXPECT_EQ(contact.ExpandMacros("#callsign#"), "%mycall%");
    // A linked system's Name wins over the SystemName "Tidewick" set above. The record holds a
    // plain pointer, so the entry has to live as long as it is used.
    TSystemsEntry system;
    system.Name = "Ham";
    contact.System = &system;
    EXPECT_EQ(contact.ExpandMacros("#SYSNAME#"), "Ham");
}

TEST(ContactRecordTest, CopyContactLogLeavesLinkAndModemFieldsAlone)
{
    // Each field gets a value that differs from a fresh record's, so a copied field can be told
    // from one left alone.
    TContactLog source;
    source.RemoteCall = "W1AW";
    source.Level = 3;
    source.PeerLevel = 4;
    source.SendMime = true;
    source.TimeLimits.WarningFile = "warn.txt";
    source.RxBytes = 77;
    source.SecurityLevelInUse = 2;
    source.Channel = 5;
    source.Bzip2Allowed = true;
    source.HeaderOptions = 4;
    source.FreqOffset = 12;
    source.UserNotice = "note";
    source.SecureKey.SetRawKey("key");

    TContactLog copy;
    CopyContactLog(copy, source);
    EXPECT_EQ(copy.RemoteCall, "W1AW");
    EXPECT_EQ(copy.Level, 3);
    EXPECT_EQ(copy.PeerLevel, 4);
    EXPECT_TRUE(copy.SendMime);
    EXPECT_EQ(copy.TimeLimits.WarningFile, "warn.txt");
    EXPECT_EQ(copy.RxBytes, 77);
    EXPECT_EQ(copy.SecurityLevelInUse, 2);
    // From here on the copy must still show a fresh record's values: Channel is 0 and not the
    // source's 5, and the key stays invalid although the source has one.
    EXPECT_EQ(copy.Channel, 0);
    EXPECT_FALSE(copy.Bzip2Allowed);
    EXPECT_EQ(copy.HeaderOptions, 0);
    EXPECT_EQ(copy.FreqOffset, 0);
    EXPECT_TRUE(copy.UserNotice.isEmpty());
    EXPECT_FALSE(copy.SecureKey.IsValid());
}

// --- Send list ------------------------------------------------------------------------------------

TEST(ContactRecordSendListTest, ListOperationsAndExactMidLookup)
{
    // A list made without a contact starts empty. AddNew returns the index that Items takes;
    // InsertNew(0) then pushes the two earlier entries to 1 and 2, which the lookups below rely
    // on.
    TSendMessageList list;
    list.Items(list.AddNew())->Mid = "ABC_W1AW";
    list.Items(list.AddNew())->Mid = "DEF";
    list.InsertNew(0);
    list.Items(0)->Mid = "first";
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FindByMid("ABC_W1AW"), list.Items(1));
    // Letter case counts for a MID, unlike for macro names.
    EXPECT_EQ(list.FindByMid("abc_w1aw"), nullptr);
    list.MarkByMid("DEF");
    EXPECT_TRUE(list.Items(2)->Marked);
    EXPECT_FALSE(list.Items(1)->Marked);
    list.DeleteAt(0);
    EXPECT_EQ(list.Items(0)->Mid, "ABC_W1AW");
    // Two entries are left, so index 5 is out of range. Items answers with a null pointer there,
    // which a caller with a doubtful index has to test for.
    EXPECT_EQ(list.Items(5), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

namespace {

// Snapshot of one routed message. The headers are copied at the moment of the call, because the
// mail object may be changed or freed before the test looks at them.
struct RouteCall {
    QByteArray file;
    QByteArray source;
    QByteArray event;
    QByteArray xTo, to, cc, xType, xMid;
};

// The route stub is a lambda without captures and reaches the running test's routes_ through this
// pointer. SetUp sets it and TearDown clears it, so messages may be routed only between the two.
std::vector<RouteCall>* routeLog = nullptr;
int convertCalls = 0;
// Set by a test to make StubProposal refuse each message; SetUp resets it so that it can't leak
// into the next test.
bool failConvert = false;
// Lines of the form "title=path" that StubProposal hands to each entry as its attachments.
QByteArrayList attachmentLines;

// Takes the place of both proposal builders. On failure it returns before it touches the entry;
// otherwise it fills in fixed, short content, so the tests can work out sizes by hand.
bool StubProposal(TSendMessageEntry& entry)
{
    ++convertCalls;
    if (failConvert)
        return false;
    entry.Proposal = "FA P K9XYZ W1AW W1AW " + entry.Mid + " 100";
    entry.Title = entry.Mail->GetHeader("Subject");
    entry.Lines = {entry.Title, "body"};
    entry.Attachments = attachmentLines;
    return true;
}

// The 7-byte prefix makes the packed size predictable (5 bytes become 12) and shows in the data
// that the packer ran. The level argument plays no part.
bool StubCompress(const QByteArray& data, int, QByteArray& packed)
{
    packed = "packed:" + data;
    return true;
}

// Gives each test folders of its own below a temporary directory, stub converters and a log of
// routed messages. Folder names, message list and converters are program-wide, so SetUp replaces
// them and TearDown puts them back or empties them.
class ContactRecordFillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list is shared by the whole program; a message left in it by another test could be
        // picked up by this one's send list.
        SharedMsgList.Clear();
        // TearDown reads these back by position, so the order here and the indexes there must
        // change together.
        saved_ = {OutBoxFolder, TransitFolder, ExternalFolder};
        root_ = TempPath(dir_);
        OutBoxFolder = root_ + "Outbox/";
        TransitFolder = root_ + "Transit/";
        ExternalFolder = root_ + "External/";
        QDir().mkpath(AnsiToUnicode(OutBoxFolder));
        QDir().mkpath(AnsiToUnicode(TransitFolder));
        routeLog = &routes_;
        convertCalls = 0;
        failConvert = false;
        attachmentLines.clear();
        TSendListConverters converters;
        // Both builders get the same stub, so the tests need not care which of them a level uses.
        converters.BuildFbbProposal = StubProposal;
        converters.BuildBbsSendLine = StubProposal;
        converters.CompressFile = StubCompress;
        SetSendListConverters(converters);
        contact_.RemoteCall = "W1AW";
        contact_.MyCall = "K9XYZ";
        contact_.SystemName = "Tidewick";
        contact_.LinkKind = "HF";
        // Tests that need another level must set it before they make a send list, because the
        // list's constructor already fills it.
        contact_.Level = 2;
    }
    void TearDown() override
    {
        // Drops claims that no list entry owns, such as the one the failed-conversion test takes
        // on a.msg to prove that it was free.
        ReleaseThreadMailFiles();
        SharedMsgList.Clear();
        SetSendListConverters({});
        routeLog = nullptr;
        OutBoxFolder = saved_.at(0);
        TransitFolder = saved_.at(1);
        ExternalFolder = saved_.at(2);
    }
    // Puts a message into the Outbox and enters it in the shared list as posted, with the date and
    // the station it goes out by. The returned path also identifies the message for claims.
    QByteArray Posted(const char* name, const QByteArray& header, const char* date, const char* via = "W1AW")
    {
        const QByteArray path = OutBoxFolder + name;
        // The header passed in must end with a line break of its own; the one added here then
        // forms the blank line between headers and body.
        EXPECT_TRUE(WriteStringToFile(path, header + "\r\nbody\r\n", false));
        SharedMsgList.SetField(MsgListStatus, path, "Posted");
        SharedMsgList.SetField(MsgListDate, path, date);
        SharedMsgList.SetField(MsgListVia, path, via);
        return path;
    }
    // Static, and without captures in the lambda, because it runs while the fixture's members are
    // still being initialised. The lambda reports success, so routing never fails in these tests.
    static TStoreSeams Seams()
    {
        TStoreSeams seams;
        seams.RouteMessage = [](TMail& mail, const QByteArray& source, const QByteArray& event) {
            routeLog->push_back({mail.FileName, source, event, mail.GetHeader("X-To"), mail.GetHeader("To"),
                                 mail.GetHeader("Cc"), mail.GetHeader("X-Type"), mail.GetHeader("X-MID")});
            return true;
        };
        return seams;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArrayList saved_;
    std::vector<RouteCall> routes_;
    TContactLog contact_;
    // Declared last, so it is the first member destroyed, while routes_ and the temporary folder
    // still exist.
    ScopedStoreSeams seams_{Seams()};
};

} // namespace

TEST_F(ContactRecordFillTest, FillsPostedMessagesOnceAndFlagsThemSending)
{
    const QByteArray a = Posted("a.msg", "Subject: first\r\nX-MID: MIDA\r\nTo: W1AW\r\n", "2024/01/01 10:00");
    const QByteArray b = Posted("b.msg", "Subject: second\r\nTo: W1AW\r\nDate: x\r\n", "2024/01/02 10:00", "<any>");
    // Posted for another station, so it must not appear in the list. The message for "<any>" above
    // does, whoever the peer is.
    Posted("c.msg", "Subject: other\r\nTo: N0CALL\r\n", "2024/01/02 10:00", "N0CALL");

    TSendMessageList list(&contact_);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0)->FileName, a);
    EXPECT_EQ(list.Items(0)->Mid, "MIDA");
    EXPECT_EQ(list.Items(1)->Mid, "b");  // the file's base name without X-MID
    EXPECT_EQ(list.Items(0)->Contact, &contact_);
    EXPECT_FALSE(list.Items(0)->Mail->GetHeader("Date").isEmpty());  // added when missing
    EXPECT_EQ(list.Items(1)->Mail->GetHeader("Date"), "x");
    // The stub's lines make 5 + 2 + 4 + 2 = 13 bytes, so 13 + 5 + 4 = 22 is expected. The 100 in
    // the stub's proposal text has no influence.
    EXPECT_EQ(list.Items(0)->Size, QByteArray("first\r\nbody\r\n").size() + 5 + 4);
    ASSERT_EQ(routes_.size(), 2u);
    for (const RouteCall& call : routes_) {
        // "Flag:" events name the source with a comma between system and link; "Post" and
        // "Sent:Failed" in the tests below use a dot.
        EXPECT_EQ(call.source, "Tidewick,HF");
        EXPECT_EQ(call.event, "Flag:Sending");
    }
    // A claim can't be taken twice, not even by the thread that holds it. The refill below depends
    // on this.
    EXPECT_FALSE(ClaimMailFile(b));  // held by this thread

    // A refill adds nothing twice.
    EXPECT_EQ(list.Fill(&contact_), 2);
    std::unique_ptr<TSendMessageList> again;
    RefillSendList(again, &contact_);  // the first list still holds the claims
    EXPECT_EQ(again->Count(), 0);
    list.Clear();  // claims go with the entries
    RefillSendList(again, &contact_);
    EXPECT_EQ(again->Count(), 2);
}

// The call of a station that called us is the peer's text: a list or channel separator in it must
// not add the messages posted for another station, nor a link's name (a limited-access telnet login
// "FTP") the messages going out by that link.
TEST_F(ContactRecordFillTest, CallerCallNamingAnotherStationGetsOnlyMessagesForAnyStation)
{
    Posted("a.msg", "Subject: first\r\nTo: W1AW\r\n", "2024/01/01 10:00");
    Posted("b.msg", "Subject: second\r\nTo: W1AW\r\n", "2024/01/02 10:00", "<any>");
    Posted("c.msg", "Subject: other\r\nTo: N0CALL\r\n", "2024/01/02 10:00", "N0CALL");
    Posted("d.msg", "Subject: by sync\r\nTo: far@example.net\r\n", "2024/01/02 10:00", "FTP");
    Posted("e.msg", "Subject: by smtp\r\nTo: far@example.net\r\n", "2024/01/02 10:00", "smtp");
    // Only the plain call W1AW gets a.msg. "W1AW,N0CALL" matches neither a.msg nor c.msg and is
    // left with b.msg, which is for any station; "FTP" and "Smtp" must not fetch d.msg and e.msg,
    // with "Smtp" also trying a different letter case.
    const struct {
        const char* call;
        const char* files;
    } cases[] = {
        {"W1AW", "a.msg b.msg"},
        {"W1AW,N0CALL", "b.msg"},
        {"W1AW;N0CALL", "b.msg"},
        {"W1AW.N0CALL", "b.msg"},
        {"N0CALL.X", "b.msg"},
        {"FTP", "b.msg"},
        {"Smtp", "b.msg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        contact_.RemoteCall = c.call;
        // The list must end with each turn: its claims go with it, and without that the next turn
        // would find b.msg taken.
        TSendMessageList list(&contact_);
        QByteArrayList files;
        for (int i = 0; i < list.Count(); ++i)
            files += ExtractNamePart(list.Items(i)->FileName);
        EXPECT_EQ(files.join(' '), c.files);
    }
}

TEST_F(ContactRecordFillTest, UnconvertibleMessageIsFailedAndDroppedTheOthersStay)
{
    const QByteArray a = Posted("a.msg", "Subject: first\r\nTo: W1AW\r\n", "2024/01/01 10:00");
    // Has to be set before the list is made, since the conversion runs in the constructor. The
    // single logged route proves that a failed message is never flagged as sending.
    failConvert = true;
    TSendMessageList list(&contact_);
    EXPECT_EQ(list.Count(), 0);
    ASSERT_EQ(routes_.size(), 1u);
    EXPECT_EQ(routes_[0].event, "Sent:Failed: Conversion error");
    EXPECT_EQ(routes_[0].source, "Tidewick.HF");
    EXPECT_TRUE(ClaimMailFile(a));  // released
}

// B2 lists are built on worker threads; the result must be what building one message after the
// other gives: the same entries, blocks and packed data in list order, every failure routed before
// the first "Flag:Sending", claims kept for the entries and dropped for the failures.
TEST_F(ContactRecordFillTest, B2ListBuiltSideBySideMatchesOneByOne)
{
    contact_.Level = 4;
    const int savedLevel = DebugLevel.load();
    DebugLevel = 3;  // the debug copy of each block is written beside its message
    QByteArrayList paths;
    // Numbers 3, 10, 17 and 24 have no recipient and fail, which leaves 26 entries. The rest mix
    // one and two recipients, ready-made MIME headers (8) and an existing date (11). Names m100 to
    // m129 and minutes 10 to 39 keep a fixed width, so sorting them as text gives the posting
    // order.
    for (int i = 0; i < 30; ++i) {
        const QByteArray name = "m" + QByteArray::number(100 + i);
        QByteArray header = "Subject: report " + QByteArray::number(i) + "\r\nX-MID: " + name + "\r\n";
        if (i % 7 != 3)  // no recipient: cannot be converted
            header += i % 5 == 0 ? "To: W1AW, ops@example.com\r\n" : "X-To: W1AW\r\nTo: W1AW\r\n";
        if (i == 8)
            header += "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n";
        if (i == 11)
            header += "Date: Mon, 06 May 2024 07:00:00 +0000\r\n";
        paths += Posted(name + ".msg", header, QByteArray("2024/01/01 10:" + QByteArray::number(10 + i)).constData());
    }
    // Holds copies of an entry's results, because the first list is gone before the second is
    // built. The defaulted comparison covers each member, so a field added here is compared too.
    struct TBuilt {
        QByteArray file, mid, proposal, title, data;
        QByteArrayList lines, attachments;
        int size = 0, compressedSize = 0, compressionType = -1;
        bool operator==(const TBuilt&) const = default;
    };
    auto collect = [](const TSendMessageList& list) {
        std::vector<TBuilt> result;
        for (int i = 0; i < list.Count(); ++i) {
            const TSendMessageEntry& e = *list.Items(i);
            EXPECT_FALSE(e.Mail->ReadOnly);  // the router must be able to save it
            EXPECT_EQ(e.Pending, nullptr);
            // The braces fill TBuilt by position, so this order must follow its members. Size and
            // CompressedSize are both numbers, and swapping them would compile.
            result.push_back({e.FileName, e.Mid, e.Proposal, e.Title, e.Data, e.Lines, e.Attachments, e.Size,
                              e.CompressedSize, e.CompressionType});
        }
        return result;
    };
    auto events = [this] {
        QByteArrayList result;
        for (const RouteCall& call : routes_)
            result += call.file + ' ' + call.source + ' ' + call.event;
        return result;
    };

    // One by one: a builder of its own keeps the list from building side by side.
    TSendListConverters oneByOne;
    // Calls the program's own builder and not the stub, so the two runs differ only in how the
    // work is shared out.
    oneByOne.BuildFbbProposal = [](TSendMessageEntry& entry) { return BuildFbbProposal(entry); };
    SetSendListConverters(oneByOne);
    std::vector<TBuilt> expected;
    {
        // The inner block frees the claims when the list ends; otherwise the second list would
        // find no message to take.
        TSendMessageList list(&contact_);
        expected = collect(list);
    }
    const QByteArrayList expectedEvents = events();
    QByteArrayList copies;
    for (const QByteArray& path : paths) {
        const QByteArray copy = RemoveShortExtension(path) + ".hbf";
        if (StoredFileExists(copy))
            copies += ReadFileToString(copy);
        // Removes the first run's debug copy, so one found later must come from the second run.
        DeleteStoredFile(copy);
    }
    // The log must hold the second run alone to be comparable with expectedEvents.
    routes_.clear();

    SetSendListConverters({});
    TSendMessageList list(&contact_);
    // Put back directly after the build and before any ASSERT that could leave the test early.
    DebugLevel = savedLevel;
    EXPECT_TRUE(collect(list) == expected);
    EXPECT_EQ(events(), expectedEvents);
    ASSERT_EQ(list.Count(), 26);
    EXPECT_EQ(list.Items(0)->Proposal.left(6), "FC EM ");
    // The failures come first, in list order.
    ASSERT_EQ(expectedEvents.size(), 30);
    // Four failures and 26 flags make the 30 events. Event 0 therefore belongs to message 3, the
    // first without a recipient, and event 4 to message 0.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(expectedEvents.at(i).endsWith("Tidewick.HF Sent:Failed: Conversion error")) << i;
    EXPECT_TRUE(expectedEvents.at(0).startsWith(paths.at(3) + ' '));
    EXPECT_TRUE(expectedEvents.at(4).startsWith(paths.at(0) + ' '));
    QByteArrayList written;
    for (int i = 0; i < paths.size(); ++i) {
        const QByteArray copy = RemoveShortExtension(paths.at(i)) + ".hbf";
        EXPECT_EQ(StoredFileExists(copy), i % 7 != 3) << i;
        if (StoredFileExists(copy))
            written += ReadFileToString(copy);
        // Entries keep their claims; the failed ones were released.
        const bool claimed = ClaimMailFile(paths.at(i));
        EXPECT_EQ(claimed, i % 7 == 3) << i;
        // The probe itself took the claim, so it is given back.
        if (claimed)
            ReleaseMailFile(paths.at(i));
    }
    EXPECT_EQ(written, copies);
}

// Below B2 one message can't carry radio and e-mail recipients together. The original stays with
// W1AW, its type changed from Email to Radio with "Private" kept, and the e-mail recipients move
// to a second message that is routed as a new post.
TEST_F(ContactRecordFillTest, RadioAndEmailRecipientsAreSplitBelowB2)
{
    const QByteArray a = Posted("a.msg",
                                "Subject: s\r\nX-MID: MIDA\r\nX-Type: Email; Private\r\n"
                                "To: W1AW, a@example.com\r\nCc: b@example.com\r\n",
                                "2024/01/01 10:00");
    TSendMessageList list(&contact_);
    ASSERT_EQ(list.Count(), 1);
    TMail& mail = *list.Items(0)->Mail;
    EXPECT_EQ(mail.GetHeader("X-To"), "W1AW");
    EXPECT_TRUE(mail.GetHeader("To").isEmpty());
    EXPECT_TRUE(mail.GetHeader("Cc").isEmpty());
    EXPECT_EQ(mail.GetHeader("X-Type"), "Radio; Private");
    // Saved on disk as well.
    EXPECT_TRUE(ReadFileToString(a).contains("X-To: W1AW"));

    ASSERT_EQ(routes_.size(), 2u);
    EXPECT_EQ(routes_[0].event, "Post");
    EXPECT_EQ(routes_[0].source, "Tidewick.HF");
    EXPECT_EQ(routes_[0].to, "a@example.com");
    EXPECT_EQ(routes_[0].cc, "b@example.com");
    EXPECT_EQ(routes_[0].xType, "Email; Private");
    EXPECT_TRUE(routes_[0].xTo.isEmpty());
    // The copy goes without the original's MIDA, so the two messages don't share one MID.
    EXPECT_TRUE(routes_[0].xMid.isEmpty());
    EXPECT_EQ(routes_[1].event, "Flag:Sending");
}

TEST_F(ContactRecordFillTest, TwoStationsGiveOnePostedCopyPerExtraStation)
{
    Posted("a.msg", "Subject: s\r\nX-Type: Radio\r\nTo: W1AW, N0CALL\r\n", "2024/01/01 10:00");
    TSendMessageList list(&contact_);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Mail->GetHeader("X-To"), "W1AW");
    ASSERT_EQ(routes_.size(), 2u);
    EXPECT_EQ(routes_[0].event, "Post");
    EXPECT_EQ(routes_[0].xTo, "N0CALL");
    // The trim accepts a blank after the semicolon, where a second type word would stand.
    EXPECT_EQ(routes_[0].xType.trimmed(), "Radio;");
}

// Level 4 sends both kinds of recipient in one message: no X-To is written, and the flag is the
// only route, without a "Post" before it.
TEST_F(ContactRecordFillTest, NoSplitAtB2)
{
    contact_.Level = 4;
    Posted("a.msg", "Subject: s\r\nTo: W1AW, a@example.com\r\n", "2024/01/01 10:00");
    TSendMessageList list(&contact_);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Items(0)->Mail->GetHeader("X-To").isEmpty());
    ASSERT_EQ(routes_.size(), 1u);
    EXPECT_EQ(routes_[0].event, "Flag:Sending");
}

TEST_F(ContactRecordFillTest, AttachmentsBecomeFileEntriesBeforeTheirMessageAtLevel3)
{
    contact_.Level = 3;
    const QByteArray one = root_ + "one.bin";
    const QByteArray two = root_ + "two.bin";
    ASSERT_TRUE(WriteStringToFile(one, "11111", false));
    ASSERT_TRUE(WriteStringToFile(two, "22", false));
    // The file behind gone.bin is never written, so this attachment can't become an entry. It
    // stands in the middle to show what happens to the numbers after it.
    attachmentLines = {"one.bin=" + one, "gone.bin=" + root_ + "gone.bin", "two.bin=" + two};
    Posted("a.msg", "Subject: s\r\nX-MID: MIDA\r\nTo: W1AW\r\n", "2024/01/01 10:00");

    TSendMessageList list(&contact_);
    ASSERT_EQ(list.Count(), 3);
    const TSendMessageEntry* file0 = list.Items(0);
    const TSendMessageEntry* file2 = list.Items(1);
    EXPECT_EQ(file0->Mid, "MIDA0");
    // The number comes from the attachment's place among the lines, not from its place in the
    // list: the missing file uses up 1, so two.bin is MIDA2.
    EXPECT_EQ(file2->Mid, "MIDA2");
    EXPECT_EQ(file0->Title, "one.bin");
    EXPECT_TRUE(file0->FileName.isEmpty());
    EXPECT_EQ(file0->Data, "packed:11111");
    EXPECT_EQ(file0->Size, 5);
    EXPECT_EQ(file0->CompressedSize, 12);
    // The proposal carries the packed size, 7 + 5 = 12, and not the file's own 5 bytes.
    EXPECT_EQ(file0->Proposal, "FB P K9XYZ W1AW W1AW MIDA0 12");
    ASSERT_NE(file0->Contact, nullptr);
    // A file entry has a contact record of its own, filled from the message's, so the pointers
    // differ while RemoteCall agrees.
    EXPECT_NE(file0->Contact, &contact_);
    EXPECT_EQ(file0->Contact->RemoteCall, "W1AW");
    EXPECT_EQ(list.Items(2)->Mid, "MIDA");
    EXPECT_TRUE(list.Items(2)->AttachmentsSplit);

    // A second fill splits nothing again.
    EXPECT_EQ(list.Fill(&contact_), 3);
}

// With SendMime set the attachments travel inside the message, so even at level 3 an existing file
// gets no entry of its own.
TEST_F(ContactRecordFillTest, NoFileEntriesWhenTheMessageGoesAsMime)
{
    contact_.Level = 3;
    contact_.SendMime = true;
    const QByteArray one = root_ + "one.bin";
    ASSERT_TRUE(WriteStringToFile(one, "11111", false));
    attachmentLines = {"one.bin=" + one};
    Posted("a.msg", "Subject: s\r\nTo: W1AW\r\n", "2024/01/01 10:00");
    TSendMessageList list(&contact_);
    EXPECT_EQ(list.Count(), 1);
}

#include "Level10.h"

// Making the protocol object is enough to collect and flag the messages. The routes are counted
// after the block, so the check also shows that destroying the protocol routes nothing further.
TEST_F(ContactRecordFillTest, Level10OutputSideCollectsAndFlagsPostedMessages)
{
    contact_.Level = 10;
    Posted("a.msg", "Subject: s\r\nTo: W1AW\r\n", "2024/01/01 10:00");
    {
        TTWProtocol protocol(1, &contact_);
        ASSERT_NE(protocol.Output()->SendList(), nullptr);
        EXPECT_EQ(protocol.Output()->SendList()->Count(), 1);
    }
    ASSERT_EQ(routes_.size(), 1u);
    EXPECT_EQ(routes_[0].event, "Flag:Sending");
}
