// The router's actions beyond the scripted tables: copies (ForwardCopy, ForwardOrig, LocalForward),
// the hand-over to later units' processors, the window notifications of Post, the replied mark
// and the posting-list source of "<forward>".

#include "MailClaims.h"
#include "MessageOps.h"
#include "RouterActions.h"
#include "RoutingRules.h"
#include "RouterTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace routertest;
using mailtest::FileExists;
using mailtest::L;

namespace {

// Drives single router actions and checks what they leave behind: files in the store folders,
// headers, window counters and calls into replaceable hooks. A test first sets up rules, posting
// list, ini values or hooks, then routes a message built in memory with RouteMessage or a stored
// file with RouteMessageFile. The outcome is read back from message->FileName, which tells where
// the router stored the message, or from the disk through FilesIn and Header. Tests that loop over
// cases share one store, so they empty folders, reset counters or change X-MID between passes to
// keep one case out of the next one's result.
class RouterActions : public RouterFixture
{
protected:
    // The pattern is glued straight onto the folder, so the folder must end in a slash. The
    // entries carry their path and can go as they are to CreateFromFile or Header.
    QByteArrayList FilesIn(const QByteArray& folder)
    {
        QByteArrayList files;
        ListFilesWithPath(folder + "*.msg", files, true);
        return files;
    }
};

TEST_F(RouterActions, ForwardCopyPostsACopyAndLeavesTheOriginalToLaterRules)
{
    UseRules("rules-forward.txt");
    // The copy is posted under the source Forward, not under POP.home, so this entry is what gives
    // it its X-Via. The remark in parentheses does not become part of X-Via.
    UsePostingList(L({"Forward,email=SMTP.home(copies)"}));
    std::unique_ptr<TMail> message = InMemory("received.msg");
    EXPECT_TRUE(RouteMessage(message.get(), "POP.home", "Received"));
    // The stored file is named after X-MID, here R1_TEST, and the original lands in the Inbox as
    // if no copy had been made.
    EXPECT_EQ(message->FileName, InBoxFolder + "R1_TEST.msg");

    const QByteArrayList copies = FilesIn(TransitFolder);
    ASSERT_EQ(copies.size(), 1);
    std::unique_ptr<TMail> copy = TMail::CreateFromFile(copies.at(0), 0, true);
    EXPECT_EQ(copy->GetHeader("X-BV-RCPT"), "carl@example.com");
    EXPECT_EQ(copy->GetHeader("X-Type"), "Email; Thru");
    EXPECT_EQ(copy->GetHeader("X-Status"), "Posted");
    EXPECT_EQ(copy->GetHeader("X-Via"), "SMTP.home");
    // The copy needs an id of its own; with R1_TEST it could not be told from the original.
    EXPECT_NE(copy->GetHeader("X-MID"), "R1_TEST");
    EXPECT_EQ(copy->GetHeader("From"), "\"Ann\" <ann@example.org>");
    EXPECT_EQ(copy->GetHeader("Subject"), "Hello there");
    EXPECT_TRUE(copy->GetHeader("Date").size() > 0);
    // Only the essential headers travel.
    EXPECT_TRUE(copy->GetHeader("X-Received").isEmpty());

    // A copy that cannot be posted does not make the original unhandled.
    UsePostingList({});
    std::unique_ptr<TMail> second = InMemory("received.msg");
    // A second id is needed because the first message already occupies R1_TEST.msg in the Inbox.
    second->SetHeader("X-MID", "R2_TEST");
    EXPECT_TRUE(RouteMessage(second.get(), "POP.home", "Received"));
    EXPECT_EQ(second->FileName, InBoxFolder + "R2_TEST.msg");
}

TEST_F(RouterActions, ForwardOrigHandsOnTheOriginalAndDeletesItsFile)
{
    UseRules("rules-forward-orig.txt");
    const QByteArray file = StoreFixture(OutBoxFolder, "posted.msg");
    EXPECT_TRUE(RouteMessageFile(file, "Tidewick.HF", "Sent"));
    EXPECT_FALSE(FileExists(file));
    // The original is removed outright, not moved to the Trash, since its content lives on in the
    // Transit copy.
    EXPECT_TRUE(FilesIn(TrashFolder).isEmpty());
    const QByteArrayList copies = FilesIn(TransitFolder);
    ASSERT_EQ(copies.size(), 1);
    // Unlike a ForwardCopy, the forwarded message keeps the id of the original, because it takes
    // its place.
    EXPECT_EQ(Header(copies.at(0), "X-MID"), "P1_TEST");
    EXPECT_EQ(Header(copies.at(0), "X-BV-RCPT"), "dora@example.com");
}

// A ForwardOrig that makes no copy (no address left, or a file handle) has handed nothing on: the
// received message is kept, not dropped.
TEST_F(RouterActions, ForwardOrigWithoutACopyLeavesAReceivedMessageToLaterRules)
{
    // The rule lines read event;source;conditions;actions;remark. The first case has no address
    // parameter, the second one that splits into nothing but blanks, and the third a valid
    // address, so there the X-Type alone stops the copy. A null type leaves the fixture's own
    // X-Type in place.
    struct Case {
        const char* rules;
        const char* type;
    } cases[] = {
        {"received;;;ForwardOrig;no address\n", nullptr},
        {"received;;;ForwardOrig/ , ;only separators\n", nullptr},
        {"received;;;ForwardOrig/dora@example.com;file handle\n", "File Handle; Outmail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        ASSERT_TRUE(mailtest::WriteBytes(Root() + RoutingFileName, c.rules));
        // The rules were written directly to the file, so the routing list has to be reset for the
        // router to pick them up instead of those of the previous case.
        ResetRoutingList();
        std::unique_ptr<TMail> message = InMemory("received.msg");
        if (c.type)
            message->SetHeader("X-Type", c.type);
        // False means that no rule stored the message. The message still gets a file, in the
        // faulty folder, and the log says why.
        EXPECT_FALSE(RouteMessage(message.get(), "POP.home", "Received"));
        const QByteArray kept = Root() + FaultyRouterFolder + "/R1_TEST.msg";
        EXPECT_EQ(message->FileName, kept);
        EXPECT_TRUE(FileExists(kept));
        EXPECT_TRUE(FilesIn(TransitFolder).isEmpty());
        EXPECT_TRUE(RouterLog().contains("Not stored by any rule"));
        // All cases use the same X-MID and so the same file name; a file left over from one case
        // would let the next one's existence check pass wrongly.
        ASSERT_TRUE(DeleteStoredFile(kept));
    }
}

TEST_F(RouterActions, LocalForwardCopiesToEachLocalPopUser)
{
    UserIni->WriteBool("Modules", "MailServer1 Visible", true);
    // The keys of this section are the user names. No rules file is set up here, so the copies
    // come from the built-in rules, one per key, with the user name as both recipient and X-Via.
    UserIni->WriteString("Local POP Users", "bob", "secret");
    UserIni->WriteString("Local POP Users", "eve", "secret");

    std::unique_ptr<TMail> message = InMemory("received.msg");
    EXPECT_TRUE(RouteMessage(message.get(), "POP.home", "Received"));
    QByteArrayList via;
    for (const QByteArray& copy : FilesIn(TransitFolder))
        via << Header(copy, "X-BV-RCPT") + "=" + Header(copy, "X-Via") + "/" + Header(copy, "X-Status");
    // The order of a directory listing is not something to rely on, so the results are sorted
    // before they are compared.
    std::sort(via.begin(), via.end());
    EXPECT_EQ(via, L({"bob=bob/Posted", "eve=eve/Posted"}));

    // Mail the local server took in is not copied back; sent mail only when asked.
    struct Case {
        const char* source;
        const char* event;
        bool copyOutgoing;
        int copies;
    };
    // Both users are still configured, so a copied message counts 2. Sent mail from Tidewick.HF
    // gives 0 copies with the setting off and 2 with it on, while POP.server gives 0 even with it
    // on.
    for (const Case& c : {Case{"SMTP.local.bob", "Received", false, 0}, Case{"Tidewick.HF", "Sent", false, 0},
                          Case{"Tidewick.HF", "Sent", true, 2}, Case{"POP.server", "Sent", true, 0}}) {
        SCOPED_TRACE((QByteArray(c.source) + " " + c.event).toStdString());
        // The three-way check above and earlier passes leave copies in Transit. The folder is
        // removed and made again so that the count covers this case alone.
        QDir(AnsiToUnicode(TransitFolder)).removeRecursively();
        Make("Transit/");
        UserIni->WriteBool("Mail Server", "Copy Outgoing", c.copyOutgoing);
        std::unique_ptr<TMail> m = InMemory("received.msg");
        m->SetHeader("X-MID", "L1_TEST");
        // The result is ignored on purpose: the number of copies is what matters here, not whether
        // a rule stored the message.
        RouteMessage(m.get(), c.source, c.event);
        EXPECT_EQ(FilesIn(TransitFolder).size(), c.copies);
    }
}

TEST_F(RouterActions, ProcessorsOfLaterUnitsAreCalledThroughTheSeams)
{
    // Collects the hook calls in the order they happen, so that comparing it with the expected
    // list checks sequence and arguments as well as the mere fact of a call.
    QByteArrayList calls;
    TRouterSeams seams;
    seams.ProcessSettingsMessage = [&](TMail&, const QByteArray& source) {
        calls << "settings " + source;
        return true;
    };
    // This hook just decides; the queueing is a separate hook, which is expected in the list only
    // for the subject that contains LIST.
    seams.IsCatalogUpdateMessage = [&](TMail& m, QByteArray&) { return m.GetHeader("Subject").contains("LIST"); };
    seams.QueueCatalogUpdate = [&](TMail&) { calls << "catalog"; };
    seams.Wl2kOptions = [&](TMail&) { calls << "wl2k"; };
    seams.RegisterShadow = [&](TMail&) { calls << "register"; };
    seams.ParseShadow = [&](TMail&, const QByteArray& source) {
        calls << "shadow " + source;
        return true;
    };
    seams.Xforward = [&](TMail&, TRouterCall& call) { calls << "xforward " + call.Source; };
    // The lambdas refer to the local list of calls and may run only while it exists. Being
    // declared later, this object is destroyed before the list.
    ScopedRouterSeams scoped(seams);

    struct Case {
        const char* from;
        const char* subject;
        QByteArrayList expected;
        const char* folder;  // where the message lands ("" nowhere)
    };
    // In the first four rows a processor takes the message and the Xforward hook still runs
    // afterwards, yet nothing is stored: RouteMessage returns true with an empty FileName. The
    // shadow notice is the opposite: it is filed in its archive folder and does not reach
    // Xforward.
    for (const Case& c : {
             Case{"ann@example.org", "Settings update", L({"settings POP.home", "xforward POP.home"}), ""},
             Case{"ann@example.org", "INQUIRY: LIST x", L({"catalog", "xforward POP.home"}), ""},
             Case{"SERVICE@winlink.org", "Options", L({"wl2k", "xforward POP.home"}), ""},
             Case{"register@loggrove.org", "Welcome", L({"register", "xforward POP.home"}), ""},
             Case{"shadow@loggrove.org", "New mail", L({"shadow POP.home"}), "Inbox/Shadow-Archive/"},
         }) {
        SCOPED_TRACE(c.subject);
        calls.clear();
        std::unique_ptr<TMail> message = InMemory("received.msg");
        message->SetHeader("From", c.from);
        message->SetHeader("Subject", c.subject);
        EXPECT_TRUE(RouteMessage(message.get(), "POP.home", "Received"));
        EXPECT_EQ(calls, c.expected);
        EXPECT_EQ(ExtractPathPart(message->FileName), *c.folder ? Root() + c.folder : QByteArray());
    }

    // Without the setting the shadow notice is processed but not kept.
    UserIni->WriteBool("Shadow Mail", "Save Newmail Messages", false);
    std::unique_ptr<TMail> notice = InMemory("received.msg");
    notice->SetHeader("From", "shadow@loggrove.org");
    EXPECT_TRUE(RouteMessage(notice.get(), "POP.home", "Received"));
    // True together with an empty FileName means that the message was dealt with and deliberately
    // dropped, in contrast to an unhandled one, which would be kept aside.
    EXPECT_TRUE(notice->FileName.isEmpty());
}

TEST_F(RouterActions, PostTellsTheSyncAndTelnetWindows)
{
    struct Case {
        QByteArrayList postingList;
        const char* to;
        const char* event;
        int sync;
        int telnet;
    };
    for (const Case& c : {
             Case{L({"user,email=FTP"}), "bob@example.net", "Post", 1, 0},
             Case{L({"user,email=FTP"}), "bob@example.net", "Post:Query", 0, 0},
             Case{L({"user,email=Tidewick"}), "query@loggrove.org", "Post", 0, 1},
             Case{L({"user,email=HF"}), "query@loggrove.org", "Post", 0, 0},
             Case{L({"user,email=Tidewick"}), "bob@example.net", "Post", 0, 0},
         }) {
        SCOPED_TRACE((QByteArray(c.to) + " " + c.postingList.value(0)).toStdString());
        windows_.Reset();
        UsePostingList(c.postingList);
        std::unique_ptr<TMail> message = InMemory("outgoing.msg");
        // An empty id makes the router assign a new one when it stores the message, so the passes
        // do not all aim at the same file name.
        message->SetHeader("X-MID", QByteArray());
        message->SetHeader("To", c.to);
        EXPECT_TRUE(RouteMessage(message.get(), "user", c.event));
        EXPECT_EQ(windows_.SyncSend, c.sync);
        EXPECT_EQ(windows_.TelnetSend, c.telnet);
    }
}

TEST_F(RouterActions, RepliedMarkStaysInsideTheStore)
{
    UsePostingList(L({"user,email=HF"}));
    const QByteArray original = StoreFixture(InBoxFolder, "received.msg");
    {
        std::unique_ptr<TMail> m = TMail::CreateFromFile(original);
        m->SetHeader("X-Type", "Email; InMsg");
        m->Save();
    }
    // The process id in the name keeps test runs that go on at the same time from using the same
    // folder beside the data root.
    const QByteArray outside = Make("../outside-" + QByteArray::number(qint64(::getpid())) + "/");
    const QByteArray outsideFile = outside + "received.msg";
    mailtest::WriteBytes(outsideFile, mailtest::FileBytes(original));
    // This path begins with the data root and then climbs out of it through "..". A test of the
    // prefix alone would take it for a file of the store.
    const QByteArray sneaky = Root() + "../outside-" + QByteArray::number(qint64(::getpid())) + "/received.msg";

    // A trial posting marks nothing.
    std::unique_ptr<TMail> trial = InMemory("outgoing.msg");
    trial->SetHeader("X-In-Reply-To", "received");
    EXPECT_TRUE(RouteMessage(trial.get(), "user", "Post:Query"));
    EXPECT_TRUE(Header(original, "X-Status").isEmpty());

    // The first two references lead outside the store and must leave the file there unmarked; the
    // last is the bare base name of the Inbox file and is the one that sets the mark. All three
    // replies are posted regardless, so a useless reference does not block the mail.
    for (const QByteArray& reference : {sneaky, outsideFile, QByteArray("received")}) {
        SCOPED_TRACE(reference.toStdString());
        std::unique_ptr<TMail> reply = InMemory("outgoing.msg");
        reply->SetHeader("X-MID", QByteArray());
        reply->SetHeader("X-In-Reply-To", reference);
        EXPECT_TRUE(RouteMessage(reply.get(), "user", "Post"));
    }
    EXPECT_TRUE(Header(outsideFile, "X-Status").isEmpty());
    EXPECT_EQ(Header(original, "X-Status"), "Replied");
    // The folder lies outside the data root, so the test removes it itself.
    QDir(AnsiToUnicode(outside)).removeRecursively();
}

TEST_F(RouterActions, ForwardPostingAsksForTheSystemOfTheSender)
{
    QByteArrayList asked;
    TRouterSeams seams;
    // Records the callsign asked for and confirms it for Q1XYZ alone. The system comes back
    // through the reference parameter.
    seams.FindSystemOfUser = [&](const QByteArray& callsign, QByteArray& domain, QByteArray& system) {
        asked << callsign;
        domain = "tidewick.example";
        system = "Tidewick";
        return callsign == "Q1XYZ";
    };
    ScopedRouterSeams scoped(seams);
    UsePostingList(L({"Tidewick.HF,default=FTP(Tidewick default for RtoI)"}));

    std::unique_ptr<TMail> message = InMemory("outgoing.msg");
    // The source HF.Q1XYZ does not match the posting entry by itself. The lookup of Q1XYZ yields
    // Tidewick, which put before HF gives Tidewick.HF, the source of the entry, and so the default
    // FTP.
    EXPECT_TRUE(RouteMessage(message.get(), "HF.Q1XYZ", "Post"));
    EXPECT_EQ(message->GetHeader("X-Via"), "FTP");

    // A stated context system wins; no lookup.
    asked.clear();
    std::unique_ptr<TMail> second = InMemory("outgoing.msg");
    second->SetHeader("X-MID", "O4_TEST");
    second->SetHeader("X-System-Context", "Other");
    // With the context Other there is no posting entry that fits, so the posting fails although
    // the lookup would have found one.
    EXPECT_FALSE(RouteMessage(second.get(), "HF.Q1XYZ", "Post"));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(second->GetHeader("X-Status"), "Unknown");
}

TEST_F(RouterActions, PostFixesTypeAndMid)
{
    UsePostingList(L({"user,default=HF"}));
    struct Case {
        const char* type;
        const char* expected;
    };
    // The part before the separator is kept or, if missing, becomes Email; the direction is filled
    // in as Outmail. An InMsg that is posted again turns into Thru, and the comma into a
    // semicolon. An OutMail already present keeps its spelling.
    for (const Case& c : {Case{"", "Email; Outmail"}, Case{"Radio", "Radio; Outmail"},
                          Case{"Email, InMsg", "Email; Thru"}, Case{"; OutMail", "Email; OutMail"}}) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<TMail> message = InMemory("outgoing.msg");
        message->SetHeader("X-Type", c.type);
        // A query stores nothing, so the cases can reuse the fixture's id.
        EXPECT_TRUE(RouteMessage(message.get(), "user", "Post:Query"));
        EXPECT_EQ(message->GetHeader("X-Type"), c.expected);
    }
    // A stored message without X-MID is named after its file; Store types it by its addresses.
    std::unique_ptr<TMail> message = InMemory("outgoing.msg");
    message->SetHeader("X-MID", QByteArray());
    message->SetHeader("X-Type", QByteArray());
    EXPECT_TRUE(RouteMessage(message.get(), "user", "Post"));
    EXPECT_FALSE(message->GetHeader("X-MID").isEmpty());
    EXPECT_EQ(message->GetHeader("X-MID"), ExtractFileBaseName(message->FileName));
    EXPECT_EQ(message->GetHeader("X-Type"), "Email; Thru");
}

// A link loads a posted message and sends it; meanwhile the operator deletes it (into the Trash)
// or moves it. The link's outcome must not bring the file or its entry back into the Outbox.
TEST_F(RouterActions, SentMessageDeletedOrMovedMeanwhileStaysGone)
{
    const QByteArray held = Make("Outbox/Held/");
    struct Case {
        const char* name;
        const char* event;
        std::function<QByteArray(const QByteArray&)> userAction;  // returns where the file went
    };
    const std::vector<Case> cases = {
        {"deleted", "Sent", [](const QByteArray& file) {
             // DeleteMessageFile changes the name it is given to the place the file went to, so it
             // gets a copy, which is then returned.
             QByteArray moved = file;
             EXPECT_TRUE(DeleteMessageFile(moved, true, false));
             return moved;
         }},
        {"moved", "Sent", [&](const QByteArray& file) {
             QByteArray target = held + ExtractNamePart(file);
             EXPECT_TRUE(MoveMessageFile(file, target, false));
             return target;
         }},
        {"failed", "Sent:Failed: Refused", [](const QByteArray& file) {
             QByteArray moved = file;
             EXPECT_TRUE(DeleteMessageFile(moved, true, false));
             return moved;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = StoreFixture(OutBoxFolder, "posted.msg");
        {
            std::unique_ptr<TMail> stored = TMail::CreateFromFile(file);
            // The index entry has to exist before the send starts. Otherwise the status below
            // would have no entry to go to, and its absence at the end would prove nothing.
            UpdateMsgListEntry(*stored);
        }
        SharedMsgList.SetField(MsgListStatus, file, "Sending");
        // Loaded before the operator acts, this object goes on naming the old Outbox path, which
        // is what could bring the file back when the outcome is routed.
        std::unique_ptr<TMail> sending = TMail::CreateFromFile(file);
        ASSERT_FALSE(sending->LoadFailed);
        ReleaseMailFile(file);

        const QByteArray elsewhere = c.userAction(file);
        ASSERT_FALSE(FileExists(file));

        RouteMessage(sending.get(), "SMTP.acct", c.event);
        EXPECT_FALSE(FileExists(file));
        EXPECT_TRUE(SharedMsgList.GetEntryLine(file).isEmpty());
        EXPECT_TRUE(FileExists(elsewhere));
        // The id shows that the file at the new place is still the same message and was not
        // replaced by the outcome.
        EXPECT_EQ(Header(elsewhere, "X-MID"), "P1_TEST");
        sending.reset();
        QByteArray cleanup = elsewhere;
        // All cases start from the same fixture name, so the moved file is cleared away before the
        // next one.
        DeleteMessageFile(cleanup, false, false);
    }
}

TEST_F(RouterActions, SafeFolderNames)
{
    // Both slashes count as separators, and dots inside a name are harmless: a..b is one ordinary
    // name.
    for (const char* good : {"Reports", "Inbox\\Shadow-Archive", "Q1ABC/P", "a..b"})
        EXPECT_TRUE(IsStoreRelativeFolderName(good)) << good;
    // Refused are the empty name, absolute paths, drive prefixes and any ".." component. That
    // holds even for x\\..\\y, which would end up inside the store again.
    for (const char* bad : {"", "/etc", "\\etc", "..", "x/../../y", "x\\..\\y", "C:stuff"})
        EXPECT_FALSE(IsStoreRelativeFolderName(bad)) << bad;
}

}  // namespace
