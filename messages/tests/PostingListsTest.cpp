// The posting list (lookups, entries, the old list's conversion, the start-up defaults), the
// collection of posted messages for a link, and the two routing logs.

#include "Addresses.h"
#include "PrintBytes.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailTestSupport.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "PostingLists.h"
#include "ProgramClock.h"
#include "RoutingLog.h"
#include "RoutingRules.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

#include <gtest/gtest.h>

#include <thread>

using mailtest::FileBytes;
using mailtest::L;

namespace {

// A copy of the list in memory, in its order. SectionLines gives the stored counterpart from the
// settings.
QByteArrayList PostingLines()
{
    QByteArrayList lines;
    ForwardingList.CopyToStrings(lines);
    return lines;
}

// Gives each test an empty posting list, a scratch folder for settings and logs, an own systems
// list and a stopped clock. The posting list, the mode flag and the folder paths are globals, so
// tests using this fixture must not run side by side in one process.
class PostingListFixture : public ::testing::Test
{
protected:
    // The stores already exist at this point, since they are members built from temp_ before SetUp
    // runs. What is left is to save the globals and set known values.
    void SetUp() override
    {
        savedRoot_ = UserRootPath;
        savedLogs_ = LogsFolder;
        savedMode_ = ServerMode.load();
        UserRootPath = temp_.Path();
        LogsFolder = temp_.Path();
        ServerMode = false;
        LogRouting = false;
        // Router notes up to level 2 are written; the log tests count on a note of level 3 being
        // dropped.
        RouterLogLevel = 2;
        ForwardingList.Clear();
        // Set after Clear, so the flag starts false whatever clearing does to it.
        ForwardingList.Modified = false;
        ResetRoutingLogs();
    }
    // Empties the list and the logs before the folder paths are put back, so nothing from the test
    // is left for the real folders.
    void TearDown() override
    {
        ForwardingList.Clear();
        ForwardingList.Modified = false;
        ResetRoutingLogs();
        LogRouting = false;
        ServerMode = savedMode_;
        LogsFolder = savedLogs_;
        UserRootPath = savedRoot_;
    }

    // Builds an entry by its fields, without reading a file, and gives it an ini store in the
    // scratch folder that tests can fill through the returned pointer. The list owns the entry.
    TSystemsEntry* AddSystem(const char* name, bool server)
    {
        auto entry = std::make_unique<TSystemsEntry>();
        entry->Name = name;
        entry->Server = server;
        entry->SystemIni = std::make_unique<TIniFile2>(temp_.File("System.") + name + ".ini");
        TSystemsEntry* raw = entry.get();
        systems_.List().Add(std::move(entry));
        return raw;
    }
    // Reads what was really stored, as "key=value" lines, so a test can tell a saved list from one
    // changed in memory.
    QByteArrayList SectionLines(const char* section)
    {
        QByteArrayList lines;
        UserIni->ReadSectionValues(section, lines);
        return lines;
    }

    // The order of these members matters: stores_ is built from temp_.Path(), and on destruction
    // the stores go before the folder.
    mailtest::ScratchFolder temp_;
    ScopedSettingsStores stores_{temp_.Path()};
    ScopedSystemsList systems_;
    // The source of the stamp "2024/05/06 07:08:09" that the log tests expect.
    ScopedTestClock clock_{EncodeDateTime(2024, 5, 6, 7, 8, 9)};
    QByteArray savedRoot_;
    QByteArray savedLogs_;
    bool savedMode_ = false;
};

TEST_F(PostingListFixture, LookupRanksKeysBySourceAndDestinationClass)
{
    // An expected "?" means that no posting was found, while an empty string is a found entry that
    // leads nowhere.
    struct Case {
        QByteArrayList list;
        const char* source;
        const char* destination;
        const char* expected;
    };
    // A typical list with three keys of falling precision for the source "user" and one for
    // another source. The text in brackets is a comment and is not part of the result.
    const QByteArrayList common = L({
        "user,bob@example.org=SMTP.home(full address)",
        "user,email=Tidewick(user-generated email)",
        "user,default=WL2K(default)",
        "Tidewick.HF,default=FTP(Tidewick default for RtoI)",
    });
    // Each row is a list, a source, a destination and the expected posting. "To" gives the
    // callsign as the caller spelled it, so "q1abc" comes back in small letters. With "A,dest=1"
    // and "B,dest=2" the source A.B.C gives 2, because B is tried before A. The source "auto"
    // finds nothing in the common list, since its rows belong to other sources. An explicit "?"
    // ends the search: "user,x=?(none)" is not overruled by the default HF.
    for (const Case& c : {
             // A callsign key and the class "callsign" rank equal; a key without source below both.
             Case{L({"Q1ABC=PKT", "user,callsign=To(x)", "user,Q1ABC=HF(direct)"}), "user", "Q1ABC", "HF"},
             Case{L({"Q1ABC=PKT", "user,callsign=To(x)"}), "USER", "q1abc", "q1abc"},
             Case{L({"Q1ABC=PKT", "user,default=WL2K"}), "user", "Q1ABC", "PKT"},
             // E-mail: the full address, then "email", then "default".
             Case{common, "user", "Bob <bob@example.org>", "Tidewick"},  // a display form: class "email" only
             Case{common, "user", "bob@example.org", "SMTP.home"},
             Case{common, "user", "ann@example.org", "Tidewick"},
             Case{common, "user", "nobody", "WL2K"},
             Case{common, "auto", "ann@example.org", "?"},
             Case{common, "Tidewick.HF", "ann@example.org", "FTP"},
             Case{common, "Tidewick.HF", "Q9ZZZ", "FTP"},
             // "To": the destination's callsign, or nothing for an e-mail address.
             Case{L({"user,default=To(callsign)"}), "user", "Q1ABC@Q3BBS.#NCA.USA.NOAM", "Q1ABC"},
             Case{L({"user,default=To(callsign)"}), "user", "ann@example.org", ""},
             Case{L({"user,Q3BBS=via BBS(label)"}), "user", "Q1ABC@Q3BBS.#NCA.USA.NOAM", "via BBS"},
             Case{L({"user,ham=HamNet"}), "user", "Q1ABC@Q3BBS.#NCA.USA.NOAM", "HamNet"},
             // Longest source runs ending at the last part first: A.B.C, B.C, C, A.B, B, A.
             Case{L({"A,dest=1", "B,dest=2"}), "A.B.C", "dest", "2"},
             Case{L({"A,dest=1", "B,dest=2", "C,dest=3"}), "A.B.C", "dest", "3"},
             Case{L({"A.B,dest=1", "B,dest=2"}), "A.B.C", "dest", "1"},
             // An unclosed comment is a comment all the same; "?" and "()" give no posting.
             Case{L({"user,x=ask(No default posting for locally-created messages"}), "user", "x", "ask"},
             Case{L({"user,x=(just a comment)"}), "user", "x", "?"},
             Case{L({"user,x=?(none)", "user,default=HF"}), "user", "x", "?"},
             Case{{}, "", "", "?"},
         }) {
        SCOPED_TRACE((QByteArray(c.source) + " -> " + c.destination).constData());
        // Replaces the whole list, so rows do not affect each other.
        ForwardingList.Assign(c.list);
        EXPECT_EQ(LookupPostingList(c.source, c.destination), c.expected);
    }
}

// The same lookup is made with logging off and on; the result must not differ.
TEST_F(PostingListFixture, LookupTraceGoesToThePostingLogWhenLogRoutingIsOn)
{
    ForwardingList.Assign(L({"Q1ABC=To(Callsign itself)"}));
    EXPECT_EQ(LookupPostingList("Tidewick.HF", "Q1ABC"), "Q1ABC");
    // With logging off the file is not even created.
    EXPECT_FALSE(StoredFileExists(temp_.File("Posting.log")));

    LogRouting = true;
    EXPECT_EQ(LookupPostingList("Tidewick.HF", "Q1ABC"), "Q1ABC");
    const QByteArray log = FileBytes(temp_.File("Posting.log"));
    const QByteArray stamp = "2024/05/06 07:08:09 ";
    // The head and two later lines are compared in full, while the rest of the sorted key list is
    // left open. Each line has its own stamp.
    EXPECT_TRUE(log.startsWith(stamp + "Called with Source=\"Tidewick.HF\", Dest=\"Q1ABC\"\r\n" + stamp +
                               "Sorted Posting List (source,dest) follows...\r\n" + stamp +
                               "   Tidewick.HF,Q1ABC\r\n"));
    EXPECT_TRUE(log.contains(stamp + "Routing matched: \"Q1ABC=To(Callsign itself)\"\r\n" + stamp +
                             "Token \"To\" translated to \"Q1ABC\"\r\n"));
    EXPECT_TRUE(log.endsWith("\"Q1ABC\"\r\n"));
    // The lines have gone to the file and none is left waiting.
    EXPECT_EQ(QueuedPostingLogLines(), 0);
}

// The key is made of source and destination, and its comparison ignores case.
TEST_F(PostingListFixture, EntriesAreSetAndRemovedByKeyInAnyCase)
{
    AddPostingEntry("User", "Q1ABC", "HF", "direct");
    EXPECT_TRUE(ForwardingList.Modified);
    // Without a source the key has no comma. A comment that already has its brackets is not put in
    // brackets again, whereas "direct" above becomes "(direct)".
    AddPostingEntry("", "bob", "bob", "(to local POP3 user)");
    EXPECT_EQ(PostingLines(), L({"User,Q1ABC=HF(direct)", "bob=bob(to local POP3 user)"}));
    // Replaces the first row where it stands and takes over the new spelling of the key. An empty
    // comment leaves out the brackets.
    AddPostingEntry("user", "q1abc", "PKT", "");
    EXPECT_EQ(PostingLines(), L({"user,q1abc=PKT", "bob=bob(to local POP3 user)"}));

    // Cleared so that the next check shows the removal itself setting the flag.
    ForwardingList.Modified = false;
    EXPECT_TRUE(RemovePostingEntry("USER", "Q1ABC"));
    EXPECT_TRUE(ForwardingList.Modified);
    // A second removal finds nothing and says so. The key without a source is a different key and
    // does not match either.
    EXPECT_FALSE(RemovePostingEntry("USER", "Q1ABC"));
    EXPECT_FALSE(RemovePostingEntry("", "Q1ABC"));
    EXPECT_EQ(PostingLines(), L({"bob=bob(to local POP3 user)"}));
}

TEST_F(PostingListFixture, OldListIsConvertedOnceWithTheRowsToCheckMarked)
{
    ASSERT_TRUE(CopyStoredFile(QByteArray(BREVANT_TEST_DATA) + "routing/OldForwarding.ini",
                               temp_.File("Brevant.ini"), false));
    // The second pass converts a section that already holds the note from the first. The rows must
    // come out the same and the count must stay at 6, so the note is neither taken for a route nor
    // added again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ForwardingList.Clear();
        // True goes with rows marked for checking. The server conversion further down marks none
        // and returns false.
        EXPECT_TRUE(LoadPostingList());
        EXPECT_EQ(PostingLines(), L({
                                      "User,default=WL2K(Default for locally-created msgs)",
                                      "User,email=Tidewick(Default for locally-created msgs)",
                                      "User,Q1ABC=HF(CHECK THIS!!)",
                                      "Ham.HF,default=Q2XYZ(CHECK THIS!)",
                                      "Ham,Q3BBS=PKT(CHECK THIS!)",
                                  }));
        // The converted list is stored at once, so there is nothing left to save.
        EXPECT_FALSE(ForwardingList.Modified);
        EXPECT_EQ(SectionLines("Forwarding List"), PostingLines());
        const QByteArrayList old = SectionLines("Forwarding");
        // Stops the test here on a wrong count, because the lines below read by index.
        ASSERT_EQ(old.size(), 6);
        EXPECT_TRUE(old.at(0).startsWith("NOTE: This is the old forwarding list, left for compatibility"));
        EXPECT_EQ(old.at(1), "default=HAM");  // the old section itself keeps its values
        // Removes the new list, otherwise the next pass would load it and convert nothing.
        UserIni->EraseSection("Forwarding List");
    }

    // A list that exists is not converted again.
    ForwardingList.Clear();
    UserIni->WriteString("Forwarding List", "User,default", "HF(mine)");
    // The stored list is loaded as it is, although the old section is still there.
    EXPECT_FALSE(LoadPostingList());
    EXPECT_EQ(PostingLines(), L({"User,default=HF(mine)"}));
}

TEST_F(PostingListFixture, ServerTidewickRowsOfTheOldList)
{
    // Set before the conversion, which in this test has to produce the rows of a server.
    ServerMode = true;
    AddSystem("Tidewick", true);
    // Two old values become five rows. "To" ends up with the user's callsign destinations and with
    // Tidewick.FTP; "FTP" ends up with Tidewick.HF, Tidewick.TNS and the user's e-mail.
    UserIni->WriteString("Forwarding", "Default", "To");
    UserIni->WriteString("Forwarding", "Tidewick", "FTP");
    EXPECT_FALSE(ConvertOldForwardingList());
    EXPECT_EQ(PostingLines(), L({
                                  "User,Callsign=To(Default for locally-created msgs)",
                                  "Tidewick.FTP,Default=To(Tidewick default for ItoR)",
                                  "Tidewick.HF,default=FTP(Tidewick default for RtoI)",
                                  "Tidewick.TNS,default=FTP(Tidewick default for RtoI)",
                                  "User,email=FTP(Default for locally-created messages)",
                              }));
}

// Without an old section the rows are derived from the systems present, with Tidewick preferred
// over Ham.
TEST_F(PostingListFixture, WithoutAnOldListTheClientListIsSeededFromTheSystems)
{
    struct Case {
        std::vector<const char*> systems;
        QByteArrayList expected;
    };
    // With no system there are no rows. Tidewick takes both e-mail and default, and Ham without
    // Tidewick gives WL2K for both. A system of another name gets a default row and no e-mail row.
    for (const Case& c : {
             Case{{}, {}},
             Case{{"Tidewick", "Ham"}, L({"User,Email=Tidewick(user-generated email)", "User,Default=Tidewick(default)"})},
             Case{{"Ham", "Other"}, L({"User,Email=WL2K(user-generated email)", "User,Default=WL2K(default)"})},
             Case{{"Other"}, L({"User,Default=Other(default)"})},
         }) {
        // A list of its own for each case, in place of the fixture's, so systems do not add up
        // over the passes.
        ScopedSystemsList systems;
        for (const char* name : c.systems) {
            auto entry = std::make_unique<TSystemsEntry>();
            entry->Name = name;
            // The first system of a case becomes the default one. The pointer is taken here
            // because the entry is moved into the list below.
            if (DefaultSystem.load() == NoSystemEntry())
                DefaultSystem = entry.get();
            systems.List().Add(std::move(entry));
        }
        ForwardingList.Clear();
        EXPECT_FALSE(ConvertOldForwardingList());
        EXPECT_EQ(PostingLines(), c.expected);
    }
}

// Start-up defaults are added where a lookup finds nothing; rows the user has set stay as they
// are.
TEST_F(PostingListFixture, ClientDefaultsFillOnlyWhatTheLookupsLeaveOpen)
{
    AddSystem("Tidewick", false);
    AddSystem("Ham", false);
    UserIni->WriteString("Local POP Users", "ann", "secret");
    UserIni->WriteString("Local POP Users", "bob", "secret");
    // Three kinds of rows to begin with: an e-mail route that must survive, one for carl, who is
    // no local user, and one for ann, who is. The result has lost carl's row, kept ann's and
    // gained one for bob.
    ForwardingList.Assign(L({"User,email=HF(mine)", "carl=carl(to local POP3 user)", "ann=ann(to local POP3 user)"}));
    ForwardingList.Modified = false;

    AddPostingListDefaults();
    EXPECT_EQ(PostingLines(), L({
                                  "User,email=HF(mine)",
                                  "ann=ann(to local POP3 user)",
                                  "User,default=Tidewick(default routing)",
                                  "SMTP,Email=HF(from local POP3/SMTP Uusers)",
                                  "bob=bob(to local POP3 user)",
                              }));
    // The flag is false because the changes are already stored, as the next check shows.
    EXPECT_FALSE(ForwardingList.Modified);
    EXPECT_EQ(SectionLines("Forwarding List"), PostingLines());

    // A second start changes nothing.
    UserIni->EraseSection("Forwarding List");
    // The stored section was erased just before, so a needless save would show up as rows in it.
    AddPostingListDefaults();
    EXPECT_FALSE(ForwardingList.Modified);
    EXPECT_TRUE(SectionLines("Forwarding List").isEmpty());
}

// On a server the defaults also depend on each system's gateway settings.
TEST_F(PostingListFixture, ServerDefaultsPerServerSystem)
{
    ServerMode = true;
    AddSystem("Tidewick", true);
    TSystemsEntry* gate = AddSystem("Gate", true);
    gate->SystemIni->WriteString("Gateway", "POP3 Account", "gw");
    // Together with the account name this gives the row for POP3.gw.
    gate->SystemIni->WriteBool("Gateway", "Route Incoming POP3", true);
    // The SMTP account "out" gives one row each for HF, TNS and PKT of this system, with the
    // posting SMTP.out.
    gate->SystemIni->WriteString("Gateway", "SMTP Account", "out");
    // Not a server system, so its account must not appear in any row.
    AddSystem("Plain", false)->SystemIni->WriteString("Gateway", "SMTP Account", "ignored");
    // An outdated row that the defaults remove; it is absent from the expected list.
    ForwardingList.Assign(L({"SMTP,default=To(old)"}));

    // "Callsign" passes for a station callsign: its lookup finds user,default, so no
    // user,callsign entry is added after it.
    AddPostingListDefaults();
    EXPECT_EQ(PostingLines(), L({
                                  "Tidewick.FTP,default=To(Tidewick default for ItoR)",
                                  "Tidewick.HF,default=FTP(Tidewick default for RtoI)",
                                  "Tidewick.TNS,default=FTP(Tidewick default for RtoI)",
                                  "user,default=FTP(locally-created messages)",
                                  "auto,email=FTP(auto-created messages)",
                                  "POP3.gw,default=To(default for incoming-POP3)",
                                  "Gate.HF,default=SMTP.out(defaults for outgoing-SMTP)",
                                  "Gate.TNS,default=SMTP.out(defaults for outgoing-SMTP)",
                                  "Gate.PKT,default=SMTP.out(defaults for outgoing-SMTP)",
                              }));
    EXPECT_EQ(SectionLines("Forwarding List"), PostingLines());
}

// --- Collecting posted messages --------------------------------------------------------------

class PostingCollectFixture : public PostingListFixture
{
protected:
    // The base comes first because it redirects the paths. The folders are kept by position, and
    // TearDown reads them back in the same order: outbox, transit, external.
    void SetUp() override
    {
        PostingListFixture::SetUp();
        msglisttest::ResetMsgListState();
        savedFolders_ = {OutBoxFolder, TransitFolder, ExternalFolder};
        OutBoxFolder = MakeFolder("Outbox/");
        TransitFolder = MakeFolder("Transit/");
        ExternalFolder = temp_.Path() + "External/";  // missing
    }
    void TearDown() override
    {
        // Files claimed by this thread are released before the message list is reset and the
        // folders change back.
        ReleaseThreadMailFiles();
        msglisttest::ResetMsgListState();
        OutBoxFolder = savedFolders_.at(0);
        TransitFolder = savedFolders_.at(1);
        ExternalFolder = savedFolders_.at(2);
        PostingListFixture::TearDown();
    }
    // The name has to end in a slash, because message paths are made by joining folder and file
    // name.
    QByteArray MakeFolder(const char* name)
    {
        const QByteArray folder = temp_.Path() + name;
        CreateFolderPath(folder);
        return folder;
    }
    // A message file (unless missing) and its list entry.
    QByteArray Message(const QByteArray& folder, const char* name, const char* status, const char* via,
                       const char* date, const char* priority, bool missing = false)
    {
        const QByteArray path = folder + name;
        // A missing file still gets its list entry, to show how the collection treats an entry
        // with nothing behind it.
        if (!missing) {
            EXPECT_TRUE(mailtest::WriteBytes(path, "Subject: x\r\n\r\nbody\r\n"));
        }
        SharedMsgList.SetField(MsgListStatus, path, status);
        SharedMsgList.SetField(MsgListDate, path, date);
        SharedMsgList.SetField(MsgListVia, path, via);
        SharedMsgList.SetField(MsgListPriority, path, priority);
        return path;
    }

    QByteArrayList savedFolders_;
    // Keeps encryption of files off for the length of the test, so message files are plain bytes.
    mailtest::ScopedEncryptFiles plain_{false};
};

// The seven messages differ in one point each: a, b and c qualify, d is already sent, e goes to
// another system, f has no file, and g is claimed elsewhere.
TEST_F(PostingCollectFixture, CollectsEachPostedFileOnceClaimsSortsAndMarksIt)
{
    const QByteArray box = OutBoxFolder;
    const QByteArray a = Message(box, "a.msg", "Posted", "Tidewick", "2024/01/02 10:00", "3");
    const QByteArray b = Message(box, "b.msg", "Posted", "HF", "2024/01/01 10:00", "");
    const QByteArray c = Message(box, "c.msg", "posted", "PKT", "2024/01/03 10:00", "5");
    Message(box, "d.msg", "Sent", "HF", "2024/01/01 10:00", "3");
    Message(box, "e.msg", "Posted", "Ham", "2024/01/01 10:00", "3");
    Message(box, "f.msg", "Posted", "Tidewick", "2024/01/01 10:00", "3", true);
    const QByteArray g = Message(box, "g.msg", "Posted", "Tidewick.HF", "2024/01/01 10:00", "9");

    // Another thread is sending g already.
    QByteArray otherTag;
    // The thread is joined before otherTag is read, so there is no race on it. The claim outlives
    // its thread, and the tag is kept to remove it later.
    std::thread([&] {
        otherTag = MailThreadTag();
        ClaimMailFile(g);
    }).join();

    // Without a list this is a mere count: f and g are included although they could not be
    // collected, and nothing is claimed or marked, as the next call shows.
    EXPECT_EQ(CollectPostedMessages("Tidewick", "", "HF;PKT", box, false, false, nullptr), 5);  // a b c f g

    QByteArrayList list;
    // With a list, f drops out for its missing file and g for its claim, leaving 3. The names may
    // be separated by commas or semicolons.
    EXPECT_EQ(CollectPostedMessages("Tidewick", "", "HF, PKT", box, true, true, &list), 3);
    // Priority goes before date: c leads with 5 although it is the newest. Then b, which has no
    // priority but is a day older, comes before a.
    EXPECT_EQ(list, L({c.constData(), b.constData(), a.constData()}));
    for (const QByteArray& path : list) {
        SCOPED_TRACE(path.constData());
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, path), "Sending");
        // A second claim is refused even to the thread that holds the file.
        EXPECT_FALSE(ClaimMailFile(path));  // held for this thread
    }
    // A file claimed elsewhere keeps its status, so it was skipped and not half processed.
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, g), "Posted");

    // The files now claimed (and marked) are not collected a second time.
    QByteArrayList again;
    EXPECT_EQ(CollectPostedMessages("Tidewick", "", "HF", box, false, false, &again), 0);

    // The claim on g carries the other thread's tag, so it is removed by that tag. The lock ends
    // with the test body, before TearDown releases further files.
    TThreadStringListLocker lock(OpenMailFiles());
    MailClaims::RemoveClaim(lock.List(), g, otherTag);
}

// An empty folder argument means the default folders. The message for SMTP.out matches neither
// Tidewick nor HF and stays out.
TEST_F(PostingCollectFixture, WithoutAFolderTheOutboxAndTransitFoldersAreSearched)
{
    const QByteArray outbox = Message(OutBoxFolder, "a.msg", "Posted", "Tidewick", "2024/01/02", "3");
    const QByteArray transit = Message(TransitFolder, "t.msg", "Posted", "HF", "2024/01/01", "3");
    Message(TransitFolder, "u.msg", "Posted", "SMTP.out", "2024/01/01", "3");
    QByteArrayList list;
    EXPECT_EQ(CollectPostedMessages("Tidewick", "HF", "", QByteArray(), false, false, &list), 2);
    // The outbox comes first although its message is the newer one: with both flags false the
    // result is not ordered by date.
    EXPECT_EQ(list, L({outbox.constData(), transit.constData()}));
}

// --- Routing logs ----------------------------------------------------------------------------

TEST_F(PostingListFixture, RouterLogLinesCarryTheIdTheIndentAndTheNotesOfTheirLevel)
{
    // X-MID is the preferred id. The messages below fall back to Message-ID, then to no id, and
    // last to no message at all.
    TMail mail;
    mail.SetHeader("X-MID", "123_Q1ABC");
    QByteArray logText = "user Post";
    AddRouterNote(3, "Posted to HF", logText);  // above the default level 2
    EXPECT_EQ(logText, "user Post");
    // Writing takes the text over and leaves the variable empty, so one variable can serve entry
    // after entry and a repeated call adds no line.
    WriteRouterLogEntry(&mail, logText, 1);
    EXPECT_TRUE(logText.isEmpty());
    WriteRouterLogEntry(&mail, logText, 1);  // an empty log text writes nothing

    logText = "Router Post";
    // Notes are joined to the text with a semicolon as long as their level does not exceed the log
    // level, here 2.
    AddRouterNote(2, "Unknown posting", logText);
    AddRouterNote(0, "Router loop, aborted", logText);
    WriteRouterLogEntry(&mail, logText, 3);

    TMail bare;
    bare.SetHeader("Message-ID", "<x@y>");
    logText = "a";
    // The depth sets the indent, up to a limit: 1 gives one space, 3 gives five, and 15 gives
    // twenty.
    WriteRouterLogEntry(&bare, logText, 15);
    TMail none;
    logText = "b";
    WriteRouterLogEntry(&none, logText, 0);
    logText = "c";
    WriteRouterLogEntry(nullptr, logText, 1);

    const QByteArray stamp = "2024/05/06 07:08:09";
    EXPECT_EQ(FileBytes(temp_.File("Router.log")),
              stamp + " MID: 123_Q1ABC; user Post\r\n" + stamp +
                  "     MID: 123_Q1ABC; Router Post; Unknown posting; Router loop, aborted\r\n" + stamp +
                  QByteArray(20, ' ') + "Message-ID: <x@y>; a\r\n" + stamp + " b\r\n" + stamp +
                  " (nil message); c\r\n");
    EXPECT_EQ(RouterLogFile, temp_.File("Router.log"));
}

TEST_F(PostingListFixture, RouterLogLinesWaitWhileTheFileCannotBeWritten)
{
    // The folder does not exist, so the file cannot be opened and the lines have to wait in the
    // queue.
    RouterLogFile = temp_.File("missing/Router.log");
    QByteArray logText = "first";
    WriteRouterLogEntry(nullptr, logText, 1);
    logText = "second";
    WriteRouterLogEntry(nullptr, logText, 1);
    EXPECT_EQ(QueuedRouterLogLines(), 2);

    RouterLogFile = temp_.File("Router.log");
    logText = "third";
    // The next entry that can be written takes the waiting ones along, oldest first, so the log
    // keeps its order.
    WriteRouterLogEntry(nullptr, logText, 1);
    EXPECT_EQ(QueuedRouterLogLines(), 0);
    const QByteArray stamp = "2024/05/06 07:08:09 (nil message); ";
    EXPECT_EQ(FileBytes(temp_.File("Router.log")),
              stamp + "first\r\n" + stamp + "second\r\n" + stamp + "third\r\n");
}

TEST_F(PostingListFixture, RouterLogSettingsAreReadFromTheUserSettings)
{
    // No keys are set yet, so this checks the defaults: Router.log in the logs folder, level 2 and
    // no trace of lookups.
    ReadRouterLogSettings();
    EXPECT_EQ(RouterLogFile, temp_.File("Router.log"));
    EXPECT_EQ(RouterLogLevel.load(), 2);
    EXPECT_FALSE(LogRouting.load());
    UserIni->WriteString("Router", "Log File", temp_.File("R.log"));
    UserIni->WriteInteger("Router", "Log Level", 3);
    UserIni->WriteBool("Settings", "Log Routing", true);
    // Changed settings take effect when they are read again, not when they are written.
    ReadRouterLogSettings();
    EXPECT_EQ(RouterLogFile, temp_.File("R.log"));
    EXPECT_EQ(RouterLogLevel.load(), 3);
    EXPECT_TRUE(LogRouting.load());
}

}  // namespace
