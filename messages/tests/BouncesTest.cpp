// Bounce messages, the routed-copy list and the user-list queries.

#include "Bounces.h"
#include "RoutedCopies.h"
#include "UserLists.h"

#include "RouterTestSupport.h"

#include "Codepage.h"
#include "FileIO.h"

#include <QDir>
#include <QFile>

#include <sys/file.h>

using namespace routertest;

namespace {

constexpr double kSecond = 1.0 / 86400.0;

// Fixture for the bounce, routed-copy and user-list tests. The routed-copy list is reached through
// free functions and so outlives a single fixture object. The systems a test adds go into the base
// fixture's systems_, which the code under test looks up by name.
class BouncesTest : public RouterFixture
{
protected:
    // The base fixture comes first. The list is then emptied, because a key left by an earlier
    // test in the same process would turn an expected first sighting into a duplicate.
    void SetUp() override
    {
        RouterFixture::SetUp();
        ClearRoutedUidList();
    }
    // Mirrors SetUp in reverse: the list is cleared while the base fixture is still in place.
    void TearDown() override
    {
        ClearRoutedUidList();
        RouterFixture::TearDown();
    }

    // Writes System.<name>.ini under Root(), loads an entry from it and hands the entry to
    // systems_. The files must exist before ReadFromIni runs. The returned pointer is borrowed:
    // systems_ owns the entry. The order of the AddSystem calls matters to tests that search or
    // list several systems.
    TSystemsEntry* AddSystem(const QByteArray& name, const QByteArray& iniText, const QByteArray& security = {})
    {
        const QByteArray fileName = "System." + name + ".ini";
        EXPECT_TRUE(mailtest::WriteBytes(Root() + fileName, iniText));
        // Without security text no Security.<name>.ini is written, which is how a test gets a
        // system with no limited-access settings.
        if (!security.isEmpty()) {
            EXPECT_TRUE(mailtest::WriteBytes(Root() + "Security." + name + ".ini", security));
        }
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni(fileName, name);
        // Taken before the move, since the unique_ptr is null afterwards.
        TSystemsEntry* raw = entry.get();
        systems_.List().Add(std::move(entry));
        return raw;
    }
    // The name is relative to Root() and the text is written as given, so callers supply their own
    // CRLF line ends.
    void WriteFile(const QByteArray& name, const QByteArray& text)
    {
        EXPECT_TRUE(mailtest::WriteBytes(Root() + name, text));
    }
    // The one message file of the folder, loaded; null (and a failure) unless exactly one is there.
    static std::unique_ptr<TMail> OnlyMessage(const QByteArray& folder)
    {
        // entryList returns bare file names, so the folder is put in front again below. No
        // separator is added there, so the folder passed in has to end with one.
        const QStringList files = QDir(AnsiToUnicode(folder)).entryList({QStringLiteral("*.msg")}, QDir::Files);
        EXPECT_EQ(files.size(), 1) << UnicodeToAnsi(files.join(QLatin1Char(' '))).constData();
        if (files.size() != 1)
            return nullptr;
        return TMail::CreateFromFile(folder + UnicodeToAnsi(files.first()), 0, true);
    }
    // Used to show that a refused bounce left nothing behind. QDir gives an empty list for a
    // folder that does not exist, so that counts as 0 too.
    static int MessageCount(const QByteArray& folder)
    {
        return int(QDir(AnsiToUnicode(folder)).entryList({QStringLiteral("*.msg")}, QDir::Files).size());
    }
    static std::unique_ptr<TMail> Message(const QByteArray& text) { return TMail::CreateFromText(text); }
};

// --- Routed-copy list ---------------------------------------------------------------------------

TEST_F(BouncesTest, RoutedCopiesDuplicateKeys)
{
    struct Case {
        const char* key;
        bool duplicate;
    };
    // The rows share one list and depend on their order: a key is a duplicate only because an
    // earlier row added it. With "=" dropped, "Q1ABC:<m1=@x>:120" becomes the first key again, and
    // "==" becomes empty. Another callsign or another size (121 for 120) makes a new key.
    const Case cases[] = {
        {"Q1ABC:<m1@x>:120", false}, {"Q1ABC:<m1@x>:120", true},  {"Q1ABC:<m1=@x>:120", true},
        {"Q1ABC:<m1@x>:120=", true}, {"Q2DEF:<m1@x>:120", false}, {"Q1ABC:<m1@x>:121", false},
        {"", false},                 {"==", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The call both asks and records: an unknown key is added with the current test time, so
        // the same question gets a different answer the second time.
        EXPECT_EQ(IsDuplicateRouting(QByteArray(c.key)), c.duplicate);
    }
    // Empty keys add nothing; "=" never reaches a key.
    EXPECT_EQ(RoutedUidListLines(), mailtest::L({"Q1ABC:<m1@x>:120=2024/05/06 07:08:09",
                                                 "Q2DEF:<m1@x>:120=2024/05/06 07:08:09",
                                                 "Q1ABC:<m1@x>:121=2024/05/06 07:08:09"}));
    // Nothing has been saved yet, so the additions still count as unsaved changes.
    EXPECT_TRUE(RoutedUidListChanged());
}

TEST_F(BouncesTest, RoutedCopiesPrunedAfterFourteenDaysAndForwardedAgain)
{
    const QByteArray file = Root() + RoutedUidFileName;
    EXPECT_FALSE(IsDuplicateRouting("OLD:<a@x>:10"));
    ASSERT_TRUE(SaveRoutedUidList());
    // A successful save clears the changed mark. The next save depends on this mark to decide
    // whether there is anything to write.
    EXPECT_FALSE(RoutedUidListChanged());
    EXPECT_EQ(mailtest::FileBytes(file), QByteArrayLiteral("OLD:<a@x>:10=2024/05/06 07:08:09\r\n"));

    // The clock is moved in seconds: 15 * 86400 takes 2024/05/06 to 2024/05/21, one day past the
    // 14-day limit.
    AdvanceTestClock(15 * 86400.0);
    EXPECT_TRUE(IsDuplicateRouting("OLD:<a@x>:10"));  // pruning waits for the housekeeping pass
    // This new key also marks the list as changed, so the save below does its work.
    EXPECT_FALSE(IsDuplicateRouting("NEW:<b@x>:20"));
    ASSERT_TRUE(SaveRoutedUidList());
    // OLD is gone although it was asked for a moment ago: a duplicate hit does not renew the
    // stored time, so its age still counts from 05/06.
    EXPECT_EQ(mailtest::FileBytes(file), QByteArrayLiteral("NEW:<b@x>:20=2024/05/21 07:08:09\r\n"));
    EXPECT_FALSE(IsDuplicateRouting("OLD:<a@x>:10"));  // the same message is forwarded again
}

TEST_F(BouncesTest, RoutedCopiesLoadPruneBoundaryAndExit)
{
    const QByteArray file = Root() + RoutedUidFileName;
    // With the test clock at 2024/05/06 07:08:09, the limit of 14 days falls on 2024/04/22
    // 07:08:09. The first two lines sit on that second and one second before it.
    WriteFile(RoutedUidFileName, "K14:<a@x>:1=2024/04/22 07:08:09\r\n"     // exactly 14 days: kept
                                 "K15:<a@x>:1=2024/04/22 07:08:08\r\n"     // a second more: pruned
                                 "no key line\r\n"                         // ignored on load
                                 "KBAD:<a@x>:1=yesterday\r\n");            // unreadable time: pruned
    LoadRoutedUidList();
    // Loading does not count as a change, even with lines in the file that a later save will drop.
    EXPECT_FALSE(RoutedUidListChanged());
    // K14, K15 and KBAD are kept. Loading drops just the line without "=", and leaves the checks
    // on age and on the time text to the save.
    EXPECT_EQ(RoutedUidListLines().size(), 3);
    EXPECT_TRUE(IsDuplicateRouting("k15:<A@X>:1"));  // names compare without regard to case

    // Unchanged: the housekeeping pass writes nothing.
    ASSERT_TRUE(DeleteStoredFile(file));
    // Success here means that nothing had to be done. The file was deleted first, so its absence
    // afterwards proves that no write took place. The duplicate hit on K15 above did not mark the
    // list as changed either.
    EXPECT_TRUE(SaveRoutedUidList());
    EXPECT_FALSE(mailtest::FileExists(file));

    // A new key marks the list as changed, so this time the save prunes K15 and KBAD and writes
    // the two remaining lines.
    EXPECT_FALSE(IsDuplicateRouting("NEW:<b@x>:2"));
    ASSERT_TRUE(SaveRoutedUidList());
    EXPECT_EQ(mailtest::FileBytes(file), QByteArrayLiteral("K14:<a@x>:1=2024/04/22 07:08:09\r\n"
                                                            "NEW:<b@x>:2=2024/05/06 07:08:09\r\n"));

    // Program end: written while it holds lines, deleted once it is empty.
    ASSERT_TRUE(DeleteStoredFile(file));
    // The list is unchanged since the last save, yet the file comes back: the write at exit does
    // not depend on the changed mark as SaveRoutedUidList does.
    EXPECT_TRUE(WriteRoutedUidListAtExit());
    EXPECT_TRUE(mailtest::FileExists(file));
    ClearRoutedUidList();
    EXPECT_TRUE(WriteRoutedUidListAtExit());
    EXPECT_FALSE(mailtest::FileExists(file));

    // Missing file at start-up: an empty list.
    EXPECT_FALSE(IsDuplicateRouting("X:<c@x>:3"));
    // The key just added is in memory but not on disk. The list is empty after the load, so
    // loading replaces the contents and does not merge with them.
    LoadRoutedUidList();
    EXPECT_TRUE(RoutedUidListLines().isEmpty());
}

// --- Bounces ------------------------------------------------------------------------------------

TEST_F(BouncesTest, LimitedAccessBounceTexts)
{
    // SystemName from the security file, not the system's own name, appears in the bounce text.
    // LimitedAddresses is stored with a bare comma and shown with a comma and a space.
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1XYZ\r\n",
              "[LimitedAccess]\r\nSystemName=Tidewick Net\r\nLimitedAddresses=help@tw.example,q1xyz\r\n"
              "ContactAddress=admin@tw.example\r\n");
    struct Case {
        const char* status;
        const char* forwarded;
        QByteArrayList body;
    };
    // The status picks the opening sentence, and a password mismatch also drops "with
    // registration" from the contact line. The forwarded list picks the ending: one address gives
    // "copy ... was", two give "copies ... were", and none leaves the blank line as the last one.
    const Case cases[] = {
        {"Limited", "a@b.example",
         mailtest::L({"You are not a registered member of Tidewick Net, so messages can only be sent to the "
                      "following addresses:",
                      "   help@tw.example, q1xyz", "Please contact admin@tw.example for assistance with registration",
                      "", "Your Message id# MID123 was not delivered to the following recipient(s):",
                      "   x@y.example", "   z@w.example", "", "The copy to a@b.example was forwarded."})},
        {"Limited, Password Mismatch", "a@b.example,c@d.example",
         mailtest::L({"Your Tidewick Net password is not correct, so messages can only be sent to the following "
                      "addresses:",
                      "   help@tw.example, q1xyz", "Please contact admin@tw.example for assistance", "",
                      "Your Message id# MID123 was not delivered to the following recipient(s):", "   x@y.example",
                      "   z@w.example", "", "The copies to a@b.example,c@d.example were forwarded."})},
        {"Limited", "",
         mailtest::L({"You are not a registered member of Tidewick Net, so messages can only be sent to the "
                      "following addresses:",
                      "   help@tw.example, q1xyz", "Please contact admin@tw.example for assistance with registration",
                      "", "Your Message id# MID123 was not delivered to the following recipient(s):",
                      "   x@y.example", "   z@w.example", ""})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::unique_ptr<TMail> message = Message(QByteArrayLiteral("From: Q2DEF\r\nX-From: Q2DEF@tw.example\r\n"
                                                                   "X-MID: MID123\r\nX-User-Status: ") +
                                                 c.status + "\r\n\r\nbody\r\n");
        // The undelivered addresses go in as one string separated by "; " and come out one to a
        // line, each indented by three blanks.
        ASSERT_TRUE(SendLimitedAccessBounce(*message, "x@y.example; z@w.example", c.forwarded, "Tidewick", 0,
                                            "TELNET", "tw.example"));
        std::unique_ptr<TMail> bounce = OnlyMessage(TransitFolder);
        ASSERT_TRUE(bounce);
        EXPECT_EQ(bounce->GetHeader("To"), QByteArrayLiteral("Q2DEF@tw.example"));  // X-From preferred
        EXPECT_EQ(bounce->GetHeader("From"), QByteArrayLiteral("station@tw.example"));
        EXPECT_EQ(bounce->GetHeader("Subject"), QByteArrayLiteral("Undelivered mail: unauthorized recipient"));
        EXPECT_EQ(bounce->GetHeader("X-Via"), QByteArrayLiteral("TELNET"));
        // The bounce's message id doubles as its file name, so the header plus ".msg" must match
        // the name on disk.
        EXPECT_EQ(bounce->GetHeader("X-MID") + ".msg", ExtractNamePart(bounce->FileName));
        EXPECT_EQ(bounce->Body, c.body);
        // OnlyMessage insists on exactly one file, so each pass has to remove its bounce before
        // the next one.
        DeleteStoredFile(bounce->FileName);
    }
}

TEST_F(BouncesTest, LimitedAccessBounceDefaultsAndNothingToAnswer)
{
    AddSystem("Spare", "[Settings]\r\nCallsign=Q9ZZZ\r\n");
    // Neither From nor X-From is present, so there is nobody to send a bounce to.
    std::unique_ptr<TMail> anonymous = Message("X-MID: M1\r\nSubject: s\r\n\r\nbody\r\n");
    std::unique_ptr<TMail> message = Message("From: Q2DEF\r\nX-MID: M1\r\n\r\nbody\r\n");
    EXPECT_FALSE(SendLimitedAccessBounce(*anonymous, "x@y.example", {}, "Spare", 0, "TELNET", {}));
    // An empty list of undelivered recipients is refused even though the sender is known.
    EXPECT_FALSE(SendLimitedAccessBounce(*message, "", {}, "Spare", 0, "TELNET", {}));
    EXPECT_EQ(MessageCount(TransitFolder), 0);

    ASSERT_TRUE(SendLimitedAccessBounce(*message, "x@y.example", {}, "Spare", 0, "TELNET", {}));
    std::unique_ptr<TMail> bounce = OnlyMessage(TransitFolder);
    ASSERT_TRUE(bounce);
    // With an empty domain the sender is the bare name, with no "@" added.
    EXPECT_EQ(bounce->GetHeader("From"), QByteArrayLiteral("station"));
    // Without a security file the system's name stands in for SystemName, the address line keeps
    // just its three blanks and the contact line is left out. A message without X-User-Status gets
    // the "not a registered member" wording.
    EXPECT_EQ(bounce->Body,
              mailtest::L({"You are not a registered member of Spare, so messages can only be sent to the following "
                           "addresses:",
                           "   ", "", "Your Message id# M1 was not delivered to the following recipient(s):",
                           "   x@y.example", ""}));
}

TEST_F(BouncesTest, InternetBounceTexts)
{
    // Built to show what the quoted part keeps: there are headers that must be dropped
    // (Return-Path, Received, X-Spam) and seven body lines, one more than is quoted.
    std::unique_ptr<TMail> message = Message(
        "Return-Path: <sender@far.example>\r\nFrom: Sender <sender@far.example>\r\nTo: a@tw.example, b@tw.example\r\n"
        "Subject: Hello\r\nReceived: from somewhere\r\nX-Spam: yes\r\nMessage-ID: <m1@far.example>\r\n\r\n"
        "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
    ASSERT_TRUE(SendInternetBounce(*message, "a@tw.example, b@tw.example", {}, 2, "tw.example"));
    std::unique_ptr<TMail> bounce = OnlyMessage(OutBoxFolder);
    ASSERT_TRUE(bounce);
    EXPECT_EQ(bounce->GetHeader("To"), QByteArrayLiteral("sender@far.example"));
    EXPECT_EQ(bounce->GetHeader("From"), QByteArrayLiteral("grinch@tw.example"));
    EXPECT_EQ(bounce->GetHeader("Subject"), QByteArrayLiteral("Returned mail: User unknown"));
    // The null return path marks the message as a bounce. InternetBounceRefused checks that a
    // message carrying it gets no bounce in turn, which stops two systems from answering each
    // other without end.
    EXPECT_EQ(bounce->GetHeader("Return-Path"), QByteArrayLiteral("<>"));
    EXPECT_EQ(bounce->GetHeader("X-Via"), QByteArray());
    EXPECT_EQ(bounce->Body,
              mailtest::L({"   ----- The following addresses had permanent fatal errors -----",
                           "a@tw.example, b@tw.example", "", "   ----- Transcript of session follows -----",
                           "<a@tw.example> is not valid address", "<b@tw.example> is not valid address", "",
                           "The following message could not be delivered to those recipients:", "",
                           "From: Sender <sender@far.example>", "To: a@tw.example, b@tw.example", "Subject: Hello",
                           "Message-ID: <m1@far.example>", "", "1", "2", "3", "4", "5", "6",
                           "... remainder deleted ..."}));

    // One recipient, a reason, a short body, Reply-To when there is no Return-Path.
    DeleteStoredFile(bounce->FileName);
    // Reply-To and From differ here, so the To check below shows which of the two is used.
    std::unique_ptr<TMail> second =
        Message("Reply-To: back@far.example\r\nFrom: other@far.example\r\nSubject: S\r\n\r\nonly\r\n");
    ASSERT_TRUE(SendInternetBounce(*second, "c@tw.example", "is unknown here", 0, "tw.example"));
    bounce = OnlyMessage(OutBoxFolder);
    ASSERT_TRUE(bounce);
    EXPECT_EQ(bounce->GetHeader("To"), QByteArrayLiteral("back@far.example"));
    // Skips the first heading, the address, the blank line and the transcript heading. The four
    // lines from index 4 hold the given reason in place of "is not valid address", and the
    // singular "that recipient".
    EXPECT_EQ(bounce->Body.mid(4, 4),
              mailtest::L({"<c@tw.example> is unknown here", "",
                           "The following message could not be delivered to that recipient:", ""}));
    // A body within the limit is quoted whole, with no marker after it.
    EXPECT_EQ(bounce->Body.last(), QByteArrayLiteral("only"));
}

// A bounce for a long list of addresses names each once, in order: the list used to be read again
// from its start for each address.
TEST_F(BouncesTest, InternetBounceOfALongListReadsItOnce)
{
    QByteArray list;
    for (int i = 0; i < 30000; ++i)
        list += "u" + QByteArray::number(i) + "@tw.example (User " + QByteArray::number(i) + "), ";
    std::unique_ptr<TMail> message = Message("From: sender@far.example\r\nSubject: S\r\n\r\nText\r\n");
    ASSERT_TRUE(SendInternetBounce(*message, list, {}, 0, "tw.example"));
    std::unique_ptr<TMail> bounce = OnlyMessage(OutBoxFolder);
    ASSERT_TRUE(bounce);
    ASSERT_GT(bounce->Body.size(), 30004);
    // Four lines come before the transcript entries, so address number i is at index 4 + i: u29999
    // is at 30003, followed by the blank line at 30004.
    EXPECT_EQ(bounce->Body[4], "<u0@tw.example> is not valid address");
    EXPECT_EQ(bounce->Body[30003], "<u29999@tw.example> is not valid address");
    EXPECT_EQ(bounce->Body[30004], "");
    EXPECT_EQ(bounce->Body[30005], "The following message could not be delivered to those recipients:");
}

TEST_F(BouncesTest, InternetBounceRefused)
{
    struct Case {
        const char* name;
        const char* header;
        const char* list;
        const char* domain;
    };
    // Each row spoils one thing in a message that could otherwise be answered. The first two have
    // a usable From, which shows that a bad Return-Path is not bypassed by falling back to it. One
    // postmaster address among the recipients refuses the whole bounce, and "Q2DEF" fails as a
    // sender because it has no "@".
    const Case cases[] = {
        {"null return path", "Return-Path: <>\r\nFrom: s@far.example\r\n", "a@tw.example", "tw.example"},
        {"return path not an address", "Return-Path: MAILER\r\nFrom: s@far.example\r\n", "a@tw.example",
         "tw.example"},
        {"postmaster", "From: s@far.example\r\n", "a@tw.example, POSTMASTER@tw.example", "tw.example"},
        {"no domain", "From: s@far.example\r\n", "a@tw.example", ""},
        {"no list", "From: s@far.example\r\n", "", "tw.example"},
        {"radio sender", "From: Q2DEF\r\n", "a@tw.example", "tw.example"},
        {"no sender", "Subject: s\r\n", "a@tw.example", "tw.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TMail> message = Message(QByteArray(c.header) + "\r\nbody\r\n");
        EXPECT_FALSE(SendInternetBounce(*message, c.list, {}, 0, c.domain));
        // Checked inside the loop, so a file written by mistake is reported with the row that
        // caused it.
        EXPECT_EQ(MessageCount(OutBoxFolder), 0);
    }
}

TEST_F(BouncesTest, RadioBounceTexts)
{
    struct Case {
        const char* list;
        const char* domain;
        const char* from;
        QByteArrayList body;
    };
    // Two addresses select the plural wording and one the singular. The list is repeated on a
    // single line as given, unlike the limited-access bounce, and an empty domain leaves the
    // sender as plain "grinch".
    const Case cases[] = {
        {"Q7BAD,Q8BAD", "tw.example", "grinch@tw.example",
         mailtest::L({"Message id# M77 could not be sent to the following recipients:", "   Q7BAD,Q8BAD",
                      "These are not valid addresses. The message was forwarded to other recipients (if any)."})},
        {"Q7BAD", "", "grinch",
         mailtest::L({"Message id# M77 could not be sent to the following recipient:", "   Q7BAD",
                      "This is not a valid address. The message was forwarded to other recipients (if any)."})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // From and X-From are written differently, so the To check shows which header was taken.
        // The limited-access bounce prefers the other one.
        std::unique_ptr<TMail> message = Message("From: Q2DEF\r\nX-From: q2def@tw.example\r\nX-MID: M77\r\n\r\nb\r\n");
        ASSERT_TRUE(SendRadioBounce(*message, c.list, c.domain, 1, "PACTOR"));
        std::unique_ptr<TMail> bounce = OnlyMessage(TransitFolder);
        ASSERT_TRUE(bounce);
        EXPECT_EQ(bounce->GetHeader("To"), QByteArrayLiteral("Q2DEF"));  // From preferred
        EXPECT_EQ(bounce->GetHeader("From"), QByteArray(c.from));
        EXPECT_EQ(bounce->GetHeader("Subject"), QByteArrayLiteral("Returned mail: Invalid address"));
        EXPECT_EQ(bounce->GetHeader("X-Via"), QByteArrayLiteral("PACTOR"));
        EXPECT_EQ(bounce->Body, c.body);
        // Clears the folder for the next pass and for the count of 0 at the end of the test.
        DeleteStoredFile(bounce->FileName);
    }
    // Without a sender no bounce is made, whether or not there are bad addresses to report.
    std::unique_ptr<TMail> anonymous = Message("X-MID: M78\r\n\r\nb\r\n");
    EXPECT_FALSE(SendRadioBounce(*anonymous, "Q7BAD", {}, 0, "PACTOR"));
    EXPECT_FALSE(SendRadioBounce(*anonymous, "", {}, 0, "PACTOR"));
    EXPECT_EQ(MessageCount(TransitFolder), 0);
}

TEST_F(BouncesTest, BounceIsRoutedFromTheRouterWithPost)
{
    std::unique_ptr<TMail> message = Message("From: Q2DEF\r\nX-MID: M77\r\n\r\nb\r\n");
    ASSERT_TRUE(SendRadioBounce(*message, "Q7BAD", {}, 0, "PACTOR"));
    // Just the presence of the two words is checked, not their order or the rest of the log lines.
    const QByteArray log = RouterLog();
    EXPECT_TRUE(log.contains("Router")) << log.constData();
    EXPECT_TRUE(log.contains("Post")) << log.constData();
}

// --- User lists ---------------------------------------------------------------------------------

TEST_F(BouncesTest, UserListFindSystemUser)
{
    AddSystem("Spare", "[Settings]\r\nCallsign=Q9ZZZ\r\nAuto Register=0\r\n");
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1XYZ\r\nAuto Register=1\r\n");
    // Disabled is set on the entry after it was loaded and handed to systems_, through the
    // borrowed pointer that AddSystem returns.
    AddSystem("Off", "[Settings]\r\nCallsign=Q8OFF\r\n")->Disabled = true;
    WriteFile("Userlist.Tidewick.txt", "Callsign,Password,Name,Email,RadioPW,Registered,Expires\r\nQ2DEF,pw,Dora\r\n"
                                       "Q3BAN,pw,Ban\r\n");
    // Exclusion belongs to one system: Q3BAN is barred from Tidewick here but is still found
    // through Spare's list below.
    WriteFile(UserListExcludeFileName("Tidewick"), "Q3BAN\r\nQ4NO\r\n");
    WriteFile("Userlist.Spare.txt", "Callsign,Alias,Password,Forwarding\r\nQ5SPA\r\nQ3BAN\r\n");
    WriteFile("Userlist.Off.txt", "Callsign,Alias,Password,Forwarding\r\nQ6OFF\r\n");

    struct Case {
        const char* callsign;
        const char* systemIn;
        bool found;
        const char* systemOut;
        bool registered;
    };
    // The rows run in order against the same files. The first Q7NEW row writes the callsign to
    // Tidewick's list, so the second finds it there and reports registered as false. An empty
    // systemIn searches the systems, while a name limits the search to that one. When nothing is
    // found, the name passed in comes back unchanged.
    const Case cases[] = {
        {"q2def", "", true, "Tidewick", false},
        {"Q5SPA", "", true, "Spare", false},
        {"Q3BAN", "", true, "Spare", false},
        {"Q3BAN", "Tidewick", false, "Tidewick", false},  // excluded, though its user list holds it
        {"Q1XYZ", "Tidewick", false, "Tidewick", false},  // the system's own callsign
        {"Q4NO", "", false, "", false},               // excluded, and Spare does not register
        {"Q7NEW", "", true, "Tidewick", true},        // auto-registered
        {"Q7NEW", "", true, "Tidewick", false},       // now listed
        {"Q7NEW", "Spare", false, "Spare", false},
        {"Q6OFF", "", true, "Tidewick", true},        // the disabled system is skipped
        {"Q6OFF", "Off", false, "Off", false},
        {"Q2DEF", "NoSuch", false, "NoSuch", false},
        {"not a callsign!", "", false, "", false},
        {"", "", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.callsign) + " in " + c.systemIn).constData());
        // A copy, because the call writes the name of the system it found into this argument.
        QByteArray system = c.systemIn;
        // Starts as true, so a row expecting false shows that the call sets the flag itself.
        bool registered = true;
        EXPECT_EQ(FindSystemUser(c.callsign, system, registered), c.found);
        EXPECT_EQ(system, QByteArray(c.systemOut));
        EXPECT_EQ(registered, c.registered);
    }
    QByteArrayList rows;
    // Read back from disk to show that the registration reached the file and not just memory.
    ASSERT_TRUE(ReadFileToStrings(Root() + "Userlist.Tidewick.txt", &rows));
    EXPECT_TRUE(IsListedCallsign("q7new", rows));
    EXPECT_TRUE(IsListedCallsign("Q2DEF", rows));
    EXPECT_FALSE(IsListedCallsign("Q4NO", rows));
}

TEST_F(BouncesTest, UserListRegistersOnlyACallsignThatIsAWholeRow)
{
    // A login name passes the callsign test with its "(...)" part left out; its commas would give
    // the new row a password, a name and an e-mail address of the caller's choosing.
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1XYZ\r\nAuto Register=1\r\n");
    const QByteArray listText = "Callsign,Password,Name,Email,RadioPW,Registered,Expires\r\nQ2DEF,pw,Dora\r\n";
    WriteFile("Userlist.Tidewick.txt", listText);
    QByteArray system;
    bool registered = false;
    EXPECT_FALSE(FindSystemUser("Q7AB(,secret,Eve,eve@evil.example)", system, registered));
    EXPECT_FALSE(registered);
    // Comparing the whole file byte for byte rules out both an added row and a rewrite of the
    // existing ones.
    EXPECT_EQ(mailtest::FileBytes(Root() + "Userlist.Tidewick.txt"), listText);
}

TEST_F(BouncesTest, UserListRegistrationKeepsTheColumnLineAndEveryRow)
{
    // The column line names where the password is; a row that is no callsign is the operator's.
    AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1XYZ\r\nAuto Register=1\r\n");
    const QByteArray listText = "Callsign,Password,Name,Email,RadioPW,Registered,Expires\r\nQ2DEF,pw,Dora\r\n"
                                "; club members below\r\nQ3GHI,pw3,Gus\r\n";
    WriteFile("Userlist.Tidewick.txt", listText);
    QByteArray system;
    bool registered = false;
    EXPECT_TRUE(FindSystemUser("Q7NEW", system, registered));
    EXPECT_TRUE(registered);
    // The new row is appended at the end and holds the callsign alone, without commas for the
    // other columns. All the text before it stays as it was, including the ";" line.
    EXPECT_EQ(mailtest::FileBytes(Root() + "Userlist.Tidewick.txt"), listText + "Q7NEW\r\n");
}

TEST_F(BouncesTest, UserListRegistrationKeepsAnUnreadableList)
{
    // The entry is kept because the second half of the test changes its settings.
    TSystemsEntry* entry = AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1XYZ\r\nAuto Register=1\r\n");
    const QByteArray listFile = TSystemsList::UserListFileName(*entry);
    const QByteArray listText = "Callsign,Password,Name,Email,RadioPW,Registered,Expires\r\nQ2DEF,pw,Dora\r\n";
    WriteFile("Userlist.Tidewick.txt", listText);
    QByteArray system;
    bool registered = false;
    {
        // A list that is there but cannot be read (held by another writer) is never replaced by a
        // list of the new user alone.
        QFile holder(AnsiToUnicode(listFile));
        ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
        // A flock belongs to the open file, not to the process, so it also blocks a lock taken
        // through another open in this same program. LOCK_NB makes the test fail at once instead
        // of hanging if the lock cannot be had.
        ASSERT_EQ(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(FindSystemUser("Q7NEW", system, registered));
        EXPECT_FALSE(registered);
    }
    // The holder has left its scope, which closed the file and released the lock, so the list can
    // be read again.
    EXPECT_EQ(mailtest::FileBytes(listFile), listText);

    // A read-only list: the new user is not reported as registered.
    entry->SystemIni->WriteBool("UserList", "Userlist Readonly", true);
    // The list can be read now, so this refusal comes from the read-only setting and not from the
    // lock.
    EXPECT_FALSE(FindSystemUser("Q7NEW", system, registered));
    EXPECT_FALSE(registered);
    EXPECT_EQ(mailtest::FileBytes(listFile), listText);
}

TEST_F(BouncesTest, UserListAddressesAndFields)
{
    // The three systems are searched in this order. Spare has no primary domain, so the same
    // callsign Q6MNO, listed in both Spare and Club, gets its domain from Club.
    AddSystem("Coast", "[Settings]\r\nCallsign=Q1XYZ\r\n[Gateway]\r\nPrimary Domain=tw.example\r\n");
    AddSystem("Spare", "[Settings]\r\nCallsign=Q9ZZZ\r\n");
    AddSystem("Club", "[Settings]\r\nCallsign=Q8CLB\r\n[Gateway]\r\nPrimary Domain=club.example\r\n");
    // The rows cover an alias of "(none)", a plain alias, a row turned off with ";" and an alias
    // in parentheses.
    WriteFile("Userlist.Coast.txt", "Callsign,Alias,Password,Forwarding\r\nQ2DEF,(none),pw,\r\n"
                                       "Q3GHI,ghi@home.example,pw,Q3FWD\r\n;Q4CMT,,,\r\nQ5JKL,(old@x.example),,\r\n");
    WriteFile("Userlist.Spare.txt", "Callsign,Alias,Password,Forwarding\r\nQ6MNO,,,\r\n");
    WriteFile("Userlist.Club.txt", "Callsign,Alias,Password,Forwarding\r\nQ6MNO,,,\r\nQ7PQR, pqr@club.example ,,\r\n");

    QByteArray addresses;
    ListSystemUserAddresses("Coast", addresses);
    // Each row gives the callsign at the primary domain and then its alias, if it has one, without
    // the parentheses. The ";" row is skipped, and the system's own callsign comes last.
    EXPECT_EQ(addresses, QByteArrayLiteral("Q2DEF@tw.example,none,Q3GHI@tw.example,ghi@home.example,"
                                           "Q5JKL@tw.example,old@x.example,Q1XYZ@tw.example"));
    // The argument still holds Coast's addresses, so the empty result shows that the call replaces
    // the text and does not append to it.
    ListSystemUserAddresses("Spare", addresses);  // no primary domain
    EXPECT_EQ(addresses, QByteArray());
    ListSystemUserAddresses({}, addresses);
    EXPECT_TRUE(addresses.endsWith(",Q6MNO@club.example,Q7PQR@club.example,pqr@club.example,Q8CLB@club.example"))
        << addresses.constData();

    struct Case {
        const char* callsign;
        const char* domain;
        const char* address;
    };
    // A real alias wins over the callsign's address. A callsign no system knows takes the domain
    // passed in, or stays bare without one, and an empty callsign gives an empty address even when
    // a domain is given.
    const Case cases[] = {
        {"Q2DEF", "", "Q2DEF@tw.example"},          // alias "(none)" counts as none
        {"q3ghi", "", "ghi@home.example"},
        {"Q6MNO", "", "Q6MNO@club.example"},        // Spare has it without a domain: next system
        {"Q7PQR", "", "pqr@club.example"},
        {"Q1XYZ", "", "Q1XYZ@tw.example"},          // the system's own callsign
        {"Q9NEW", "d.example", "Q9NEW@d.example"},
        {"Q9NEW", "", "Q9NEW"},
        {"", "d.example", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callsign);
        // The old text must be overwritten in each case, including the one with the empty
        // callsign.
        QByteArray address = "stale";
        GetUserEmailAddress(c.callsign, c.domain, address);
        EXPECT_EQ(address, QByteArray(c.address));
    }

    QByteArray value;
    // The column is found by its heading in the first line of the user list.
    GetSystemUserField("Q3GHI", "Forwarding", value);
    EXPECT_EQ(value, QByteArrayLiteral("Q3FWD"));
    // value still holds "Q3FWD" from the call above, so this also shows that an unknown column
    // clears it.
    GetSystemUserField("Q3GHI", "NoColumn", value);
    EXPECT_EQ(value, QByteArray());
}

}  // namespace
