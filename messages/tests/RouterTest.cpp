// The router's evaluation: scripted routing tables (rules + message + source and event -> where the
// file lands, its status, its X-Via and the notifications), the built-in rules of both modes, the
// conditions, the depth and loop limits, the router log, and messages that must not be lost.

#include "MessageOps.h"
#include "RouterActions.h"
#include "RouterTestSupport.h"

using namespace routertest;
using mailtest::FileExists;
using mailtest::L;

namespace {

// Checks the evaluation of routing rules from the outside: where a message ends up, what status
// and X-Via it carries, what the log says and which notices the windows get. The large table of
// Scenario rows covers complete runs, each on an emptied store with its own rules, mode and
// posting list. Smaller tests cover indexing, attachments, files that cannot be loaded, the log
// and the limits on loops and nesting. The last group calls EvaluateRoutingConditions directly,
// without storing anything, to test field names, operators, connectors and the captured text that
// rules can use as a folder name.
struct Scenario {
    const char* name;
    const char* rules;        // fixture for "Routing.txt", or nullptr
    const char* message;      // fixture
    const char* startFolder;  // nullptr: built in memory and routed; else stored there and routed by file
    const char* subject;      // replaces the Subject when set
    const char* source;
    // May carry a result after the colon, as in "Sent:Failed: Refused", where the rest becomes the
    // status of the message.
    const char* event;
    // Copied to ServerMode; it selects which set of built-in rules applies when no rules file is
    // given.
    bool server;
    QByteArrayList postingList;
    // The expected return value, which is not the same as being kept: rows with false still expect
    // a file, in Outbox with status Unknown or in Faulty.
    bool handled;
    const char* folder;  // where the file lands, under the data root; "" for nowhere
    const char* status;
    const char* via;
    // Expected number of new-mail notices. It is 1 in the rows where received mail ends up with
    // status New, and 0 for trashed, faulty, posted and sent messages.
    int newMail;
};

class RouterScripts : public RouterFixture
{
};

TEST_F(RouterScripts, RoutingTablesPlaceFlagAndPostMessages)
{
    // The first field is the source, then comes the type of address with the system to use; the
    // text in parentheses is a remark, so X-Via becomes plain Tidewick.
    const QByteArrayList emailList = L({"user,email=Tidewick(user-generated email)"});
    // With the capture rules, "File to Reports" yields Reports, which becomes the folder. "File to
    // x,Delete" gives a folder literally called "x,Delete": captured text is not read as further
    // actions. A capture that climbs out of the store falls back to the Inbox, or leaves a file
    // that was to be moved in the Outbox. The move and delete rows keep Posted and Tidewick
    // because their rules replace the built-in handling that would have set Sent and the new
    // source.
    const Scenario scenarios[] = {
        // Received, built-in rules: the catch-all gateway rule keeps the message as local mail.
        {"client defaults", nullptr, "received.msg", nullptr, nullptr, "Tidewick.HF.Q1XYZ", "Received", false, {}, true,
         "Inbox", "New", "Tidewick.HF.Q1XYZ", 1},
        {"server defaults", nullptr, "received.msg", nullptr, nullptr, "Tidewick.HF.Q1XYZ", "received", true, {}, true,
         "Inbox", "New", "Tidewick.HF.Q1XYZ", 1},
        {"virus notice to Trash", nullptr, "virus.msg", nullptr, nullptr, "POP.home", "Received", false, {}, true, "Trash",
         "", "", 0},
        {"operator rule", "rules-archive.txt", "received.msg", nullptr, nullptr, "POP.home", "Received", false, {}, true,
         "Archive", "New", "POP.home", 1},
        {"shadow account folder", nullptr, "received.msg", nullptr, nullptr, "Shadow.acct1", "Received", false, {}, true,
         "acct1", "New", "Shadow.acct1", 1},
        {"shadow without account", nullptr, "received.msg", nullptr, nullptr, "Shadow", "Received", false, {}, true,
         "Inbox", "New", "Shadow", 1},
        {"account leading out of the store", nullptr, "received.msg", nullptr, nullptr, "Shadow./etc", "Received", false,
         {}, true, "Inbox", "New", "Shadow./etc", 1},
        {"capture names the folder", "rules-capture.txt", "received.msg", nullptr, "File to Reports", "POP.home",
         "Received", false, {}, true, "Reports", "New", "POP.home", 1},
        {"capture leading out of the store", "rules-capture.txt", "received.msg", nullptr, "File to ..\\..\\outside",
         "POP.home", "Received", false, {}, true, "Inbox", "New", "POP.home", 1},
        {"capture cannot add actions", "rules-capture.txt", "received.msg", nullptr, "File to x,Delete", "POP.home",
         "Received", false, {}, true, "x,Delete", "New", "POP.home", 1},
        {"misspelt action skipped, nothing lost", "rules-misspelt.txt", "received.msg", nullptr, nullptr, "POP.home",
         "Received", false, {}, true, "Inbox", "New", "POP.home", 1},
        {"settings rule alone keeps the message aside", "rules-settings.txt", "received.msg", nullptr,
         "Settings for you", "POP.home", "Received", false, {}, false, "Faulty", "", "", 0},
        {"flag alone keeps the message aside", "rules-flag-only.txt", "received.msg", nullptr, nullptr, "POP.home",
         "Received", false, {}, false, "Faulty", "Hold", "POP.home", 0},
        // Posting.
        {"post, empty posting list", nullptr, "outgoing.msg", nullptr, nullptr, "user", "Post", false, {}, false, "Outbox",
         "Unknown", "", 0},
        {"post, posting list", nullptr, "outgoing.msg", nullptr, nullptr, "user", "Post", false, emailList, true, "Outbox",
         "Posted", "Tidewick", 0},
        {"post, server defaults", nullptr, "outgoing.msg", nullptr, nullptr, "user", "Post", true, emailList, true,
         "Outbox", "Posted", "Tidewick", 0},
        {"post with ! beats X-Via", "rules-post-hf.txt", "outgoing-via.msg", nullptr, nullptr, "user", "Post", false, {},
         true, "Outbox", "Posted", "HF", 0},
        {"post without ! keeps X-Via", "rules-post-plain.txt", "outgoing-via.msg", nullptr, nullptr, "user", "Post",
         false, {}, true, "Outbox", "Posted", "Tidewick", 0},
        {"post rule of another source", "rules-post-hf.txt", "outgoing.msg", nullptr, nullptr, "auto", "Post", false,
         {}, false, "Outbox", "Unknown", "", 0},
        // Imported outgoing mail is posted by its own X-Via.
        {"import of outgoing mail", nullptr, "outgoing-via.msg", nullptr, nullptr, "Import.drop", "Received", false,
         L({"Import,email=SMTP.home"}), true, "Outbox", "Posted", "Tidewick", 0},
        {"import of outgoing mail without X-Via", nullptr, "outgoing.msg", nullptr, nullptr, "Import.drop", "Received",
         false, L({"Import,email=SMTP.home"}), false, "Outbox", "Unknown", "", 0},
        // Send states of stored files.
        {"failed send", nullptr, "posted.msg", "Outbox/", nullptr, "Tidewick.TNS.Q3BBS", "Sent:Failed: Refused", false,
         {}, true, "Outbox", "Failed: Refused", "Tidewick.TNS.Q3BBS", 0},
        {"interrupted send back to Posted", nullptr, "sent.msg", "Outbox/", nullptr, "Tidewick.HF", "Flag:Posted", false,
         {}, true, "Outbox", "Posted", "HF", 0},
        {"sent, server defaults", nullptr, "posted.msg", "Outbox/", nullptr, "Tidewick.HF.Q1ABC", "Sent", true, {},
         true, "Outbox", "Sent", "Tidewick.HF.Q1ABC", 0},
        {"move rule", "rules-move.txt", "posted.msg", "Outbox/", nullptr, "Tidewick.HF", "Sent", false, {}, true,
         "Sent Items", "Posted", "Tidewick", 0},
        {"move to a folder from the subject", "rules-move-capture.txt", "posted.msg", "Outbox/", "Move to Kept",
         "Tidewick.HF", "Sent", false, {}, true, "Kept", "Posted", "Tidewick", 0},
        {"move out of the store refused", "rules-move-capture.txt", "posted.msg", "Outbox/", "Move to ..\\..\\x",
         "Tidewick.HF", "Sent", false, {}, true, "Outbox", "Posted", "Tidewick", 0},
        {"delete rule", "rules-delete.txt", "posted.msg", "Outbox/", nullptr, "Tidewick.HF", "Sent", false, {}, true,
         "Trash", "Posted", "Tidewick", 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A fresh store per scenario.
        for (const char* folder : {"Inbox", "Outbox", "Trash", "Archive", "Reports", "acct1", "x,Delete", "Faulty",
                                   "Sent Items", "Kept", "Transit"})
            QDir(AnsiToUnicode(Root() + folder)).removeRecursively();
        // Just the standard folders are made again. Archive, Reports, Kept and the others are left
        // missing, so the rows that use them also check that the router creates a folder it needs.
        for (const char* folder : {"Inbox/", "Outbox/", "Trash/", "Transit/"})
            Make(folder);
        // The files of the previous scenario are gone; their index entries have to go too, or they
        // would outlive them.
        msglisttest::ResetMsgListState();
        // Set anew in each pass, because a server row would otherwise switch the following client
        // rows to the server's rules.
        ServerMode = s.server;
        UseRules(s.rules);
        UsePostingList(s.postingList);
        windows_.Reset();

        bool handled = false;
        QByteArray landed;
        // Two ways in: a message that has no file yet, whose FileName afterwards tells the place,
        // and a stored file that the router loads by itself, whose new place has to be searched
        // for.
        if (!s.startFolder) {
            std::unique_ptr<TMail> message = InMemory(s.message);
            if (s.subject)
                message->SetHeader("Subject", s.subject);
            handled = RouteMessage(message.get(), s.source, s.event);
            landed = message->FileName;
        } else {
            const QByteArray file = StoreFixture(Root() + s.startFolder, s.message);
            if (s.subject) {
                // RouteMessageFile reads the message from the disk, so a changed subject must be
                // saved to the file before routing.
                std::unique_ptr<TMail> message = TMail::CreateFromFile(file);
                message->SetHeader("Subject", s.subject);
                message->Save();
            }
            handled = RouteMessageFile(file, s.source, s.event);
            QByteArrayList found;
            // Searches the whole store, not just the expected folder. Exactly one message file
            // means that the move neither lost the message nor left a second copy behind.
            ListFilesRecursive(Root() + "*.msg", true, true, 0, 0, found);
            EXPECT_EQ(found.size(), 1) << found.join(' ').constData();
            // value(0) gives an empty name if nothing was found, so the checks below fail in the
            // normal way instead of reading past the end of the list.
            landed = found.value(0);
        }
        EXPECT_EQ(handled, s.handled);
        if (!*s.folder) {
            EXPECT_TRUE(landed.isEmpty()) << landed.constData();
        } else {
            EXPECT_EQ(ExtractPathPart(landed), Root() + s.folder + "/");
            // Fatal, unlike the checks around it, since the headers below can be read only from an
            // existing file.
            ASSERT_TRUE(FileExists(landed));
            EXPECT_EQ(Header(landed, "X-Status"), s.status);
            EXPECT_EQ(Header(landed, "X-Via"), s.via);
        }
        EXPECT_EQ(windows_.NewMail, s.newMail);
        EXPECT_FALSE(FileExists(Root() + "../outside/R1_TEST.msg"));
    }
    EXPECT_FALSE(QDir(QStringLiteral("/etc/R1_TEST.msg")).exists());
}

TEST_F(RouterScripts, StoredReceivedMessagesAreIndexedAndMarkTheirFolder)
{
    std::unique_ptr<TMail> message = InMemory("received.msg");
    // No rules file is set up, so the built-in rules store the message. Fatal because the checks
    // that follow all look at the stored file.
    ASSERT_TRUE(RouteMessage(message.get(), "POP.home", "Received"));
    const QByteArray file = InBoxFolder + "R1_TEST.msg";
    EXPECT_EQ(message->FileName, file);
    // The gateway's local delivery types it; Flag dates it by the file.
    EXPECT_EQ(Header(file, "X-Type"), "email; inmsg");
    EXPECT_EQ(Header(file, "X-Date"), GetFileDateText(file));
    // The new mail leaves two traces for the folder display: the folder is listed as having new
    // messages, and a flag says that the icons have changed.
    EXPECT_TRUE(NewMessageFolders.Contains(InBoxFolder));
    EXPECT_TRUE(FolderIconsChanged.load());
    EXPECT_EQ(SharedMsgList.GetField(2, file), "New");

    // An open folder is not marked, but the main window still hears of the new mail.
    NewMessageFolders.Clear();
    // Both traces of the first message are cleared; left in place, they would look as if the
    // second one had set them.
    FolderIconsChanged = false;
    OpenFolders.Add(InBoxFolder);
    windows_.Reset();
    std::unique_ptr<TMail> second = InMemory("virus.msg");
    // With its own subject this fixture would go to the Trash by the built-in virus rule. A plain
    // subject lets it reach the Inbox as a second message with another id.
    second->SetHeader("Subject", "Plain");
    ASSERT_TRUE(RouteMessage(second.get(), "POP.home", "Received"));
    EXPECT_FALSE(NewMessageFolders.Contains(InBoxFolder));
    EXPECT_FALSE(FolderIconsChanged.load());
    EXPECT_EQ(windows_.NewMail, 1);
}

TEST_F(RouterScripts, ReceivedMimeMessageKeepsItsAttachmentThroughStoreAndFlag)
{
    // The message passes through two actions that matter here: storing writes the file, and the
    // flag later writes the status. The second must not overwrite the file with the decoded text
    // that the object holds by then.
    std::unique_ptr<TMail> message = InMemory("mime-received.msg");
    ASSERT_TRUE(RouteMessage(message.get(), "POP.home", "Received"));
    // Later actions see the decoded text; the file still carries the attachment.
    EXPECT_EQ(message->Attachments.Count(), 1);
    std::unique_ptr<TMail> stored = TMail::CreateFromFile(InBoxFolder + "M1_TEST.msg", 1, true);
    // The file holds the message in its MIME form, so the attachment appears in the object only
    // after decoding.
    MimeDecodeMail(*stored, QByteArray());
    ASSERT_EQ(stored->Attachments.Count(), 1);
    EXPECT_EQ(stored->Attachments.GetName(0), "data.bin");
    // Compares the decoded bytes, not just the name, so damage done while the message was
    // rewritten would show.
    EXPECT_EQ(stored->Attachments.GetData(0), QByteArray::fromHex("00010203040506070809"));
    // The status proves that the flag has reached the file, so the attachment above was read after
    // both writes and not between them.
    EXPECT_EQ(stored->GetHeader("X-Status"), "New");
}

TEST_F(RouterScripts, UnloadableFileIsLeftAsItIs)
{
    // The path is in the Outbox, but nothing is stored there. Routing has to report failure
    // without creating an empty message under that name.
    const QByteArray missing = OutBoxFolder + "GONE.msg";
    EXPECT_FALSE(RouteMessageFile(missing, "Tidewick.HF", "Flag:Posted"));
    EXPECT_FALSE(FileExists(missing));

    // A folder where a message file should be: not loadable, not replaced.
    const QByteArray folder = Make("Outbox/ODD.msg/");
    // The final slash is cut off so that the folder's path looks like that of a message file.
    EXPECT_FALSE(RouteMessageFile(folder.chopped(1), "Tidewick.HF", "Flag:Posted"));
    EXPECT_TRUE(FolderExists(folder));
}

TEST_F(RouterScripts, ResetOfSendingStatusReachesTheRouterThroughTheStoreSeams)
{
    const QByteArray file = StoreFixture(OutBoxFolder, "posted.msg");
    {
        std::unique_ptr<TMail> message = TMail::CreateFromFile(file);
        // Imitates a send that was interrupted. The status goes into the file and, through
        // UpdateMsgListEntry, into the index, so both agree before the reset.
        message->SetHeader("X-Status", "Sending");
        message->Save();
        UpdateMsgListEntry(*message);
    }
    // The test does not call the router itself: the store's own reset function has to get there
    // through the hooks that connect the two.
    ResetSendingStatus(OutBoxFolder);
    EXPECT_EQ(Header(file, "X-Status"), "Posted");
    // The reset takes back the status alone; X-Via still names the system from the fixture.
    EXPECT_EQ(Header(file, "X-Via"), "Tidewick");
}

TEST_F(RouterScripts, RouterLogLineNamesTheCallAndItsNotes)
{
    std::unique_ptr<TMail> message = InMemory("outgoing.msg");
    // The posting list is empty, so the posting fails and leaves a note for the log.
    EXPECT_FALSE(RouteMessage(message.get(), "user", "Post"));
    // A line consists of time, id, source with event, and then the notes, separated by semicolons.
    // The time can be compared literally because the tests run with a fixed clock.
    EXPECT_TRUE(RouterLog().contains("2024/05/06 07:08:09 MID: O1_TEST; user Post; Unknown posting\r\n"))
        << RouterLog().constData();

    // Level 3 notes only with a log level of 3 or more.
    ResetRoutingLogs();
    // The log file is deleted along with the reset of the logs, since the comparison below covers
    // the complete content and not just a part of it.
    DeleteStoredFile(LogsFolder + RouterLogBaseName);
    RouterLogLevel = 2;
    UsePostingList(L({"user,email=HF"}));
    std::unique_ptr<TMail> posted = InMemory("outgoing.msg");
    // A new id keeps this message apart from the first one, which was stored in the Outbox as
    // O1_TEST.
    posted->SetHeader("X-MID", "O3_TEST");
    EXPECT_TRUE(RouteMessage(posted.get(), "user", "Post"));
    // The successful posting adds no note at level 2, so the line ends right after the event.
    EXPECT_EQ(RouterLog(), "2024/05/06 07:08:09 MID: O3_TEST; user Post\r\n");
}

TEST_F(RouterScripts, RestartingRulesStopAtTheLoopLimit)
{
    // These rules start the evaluation over again and would go on without end; the router has to
    // stop by itself and say so in the log.
    UseRules("rules-loop.txt");
    std::unique_ptr<TMail> message = InMemory("received.msg");
    // The loop stored the message nowhere: it is kept aside, not lost.
    EXPECT_FALSE(RouteMessage(message.get(), "POP.home", "Received"));
    EXPECT_TRUE(RouterLog().contains("; POP.home Received; Router loop, aborted")) << RouterLog().constData();
    // The limit ends the evaluation with no rule having stored the message, so it takes the same
    // way as any unhandled received message, to Faulty.
    EXPECT_EQ(ExtractPathPart(message->FileName), Root() + "Faulty/");
    EXPECT_TRUE(FileExists(message->FileName));
}

TEST_F(RouterScripts, DeepNestingIsRefused)
{
    std::unique_ptr<TMail> message = InMemory("received.msg");
    // Starts one level below the limit, as if the rules had already called each other that often.
    // The call itself would be the level too many.
    int depth = MaxRouterDepth - 1;
    EXPECT_FALSE(EvaluateRoutingRules(message.get(), "Router", "Received", depth));
    // The counter is passed by reference and must come back unchanged after a refusal too;
    // otherwise the caller's later calls would be refused too early.
    EXPECT_EQ(depth, MaxRouterDepth - 1);
    // Here the evaluation is called directly. The step that keeps unhandled messages aside belongs
    // to RouteMessage, so the refused message stays without a file.
    EXPECT_TRUE(message->FileName.isEmpty());
    EXPECT_TRUE(RouterLog().contains("Too many Router recursions, processing aborted. , Router, Received"));

    // One level less is accepted, which pins the limit to the exact step: MaxRouterDepth - 2 works
    // and MaxRouterDepth - 1 does not.
    depth = MaxRouterDepth - 2;
    EXPECT_TRUE(EvaluateRoutingRules(message.get(), "Router", "Received", depth));
    EXPECT_EQ(depth, MaxRouterDepth - 2);
    // A missing message is refused with false and not dereferenced.
    EXPECT_FALSE(RouteMessage(nullptr, "user", "Post"));
}

TEST_F(RouterScripts, QueryWorksOutThePathWithoutStoring)
{
    UsePostingList(L({"user,email=Tidewick(user-generated email)"}));
    std::unique_ptr<TMail> message = InMemory("outgoing.msg");
    // The ":Query" suffix makes it a trial: rules and posting list are worked through as for Post,
    // but the answer is left in the headers of the object alone.
    EXPECT_TRUE(RouteMessage(message.get(), "user", "Post:Query"));
    EXPECT_TRUE(message->FileName.isEmpty());
    EXPECT_EQ(message->GetHeader("X-Via"), "Tidewick");
    QByteArrayList files;
    // The count covers the entire store, so a file written to any folder would be noticed, not
    // just one in the Outbox.
    EXPECT_EQ(ListFilesRecursive(Root() + "*.msg", true, true, 0, 0, files), 0);
    EXPECT_EQ(windows_.SyncSend, 0);
}

// --- Conditions ---------------------------------------------------------------------------------

class RouterConditions : public RouterFixture
{
};

TEST_F(RouterConditions, FieldsOperatorsAndConnectors)
{
    // Each field is chosen for certain rows below: To has two addresses, Cc a bare callsign, and
    // X-BV-RCPT a name, an address and a remark in parentheses.
    std::unique_ptr<TMail> message = TMail::CreateFromText(
        "From: Ann <ann@example.org>\r\nTo: q1abc@example.net, Bob <bob@example.com>\r\nCc: Q2XYZ\r\n"
        "Subject: INQUIRY: LIST of things\r\nX-BV-RCPT: Carl <carl@example.org> (work)\r\n\r\nbody words\r\n");
    struct Case {
        // Written as field/operator/value, with a connector as fourth part that joins the next
        // condition after a comma. For example "Subject/contains/list/unless,From/contains/ann" is
        // false here: the first part holds, but so does the exception.
        const char* conditions;
        bool expected;
    };
    // No condition at all holds, and so does one without a field name. Case is ignored, so "list"
    // finds LIST. A missing X-Priority counts as different from 1. The recipient is compared
    // without its "(work)". Among any recipients the Cc entry Q2XYZ satisfies the callsign test,
    // while the To line, which holds mail addresses, does not.
    for (const Case& c : {
             Case{"", true},
             Case{"Subject/begins/INQUIRY: LIST/or,Subject/begins/List Update", true},
             Case{"Subject/begins/LIST/or,Subject/begins/List Update", false},
             Case{"Subject/contains/list", true},
             Case{"Subject/contains/list/and,From/contains/ann", true},
             Case{"Subject/contains/list/and,From/contains/zed", false},
             Case{"Subject/contains/list/unless,From/contains/ann", false},
             Case{"Subject/contains/list/unless,From/contains/zed", true},
             Case{"Subject/contains/zed/or,From/contains/ann", true},
             Case{"X-Priority/notequal/1", true},
             Case{"X-Priority/equal/1", false},
             Case{"Subject/notcontains/list", false},
             Case{"Subject/in/things", true},
             Case{"Subject/likes/things", false},
             Case{"<body>/contains/WORDS", true},
             Case{"<any header>/contains/bob@example.com", true},
             Case{"<recipient>/equals/Carl <carl@example.org>", true},
             Case{"<recipient>/contains/(work)", false},
             Case{"<any recipient>/equals/bob <bob@example.com>", true},
             Case{"<any recipient>/equals/<hamcall>", true},
             Case{"To/equals/<hamcall>", false},
             Case{"<any recipient>/equals/<emailaddr>", true},
             Case{"<from>/equals/*@example.org>", true},
             Case{"/whatever/x", true},
         }) {
        SCOPED_TRACE(c.conditions);
        QByteArray capture;
        EXPECT_EQ(EvaluateRoutingConditions(*message, c.conditions, capture), c.expected);
    }

    // The capture is what the wildcards of the last comparison took.
    QByteArray capture;
    // The subject is "INQUIRY: LIST of things". The fixed text on both sides of the star, blanks
    // included, is matched away and LIST remains.
    EXPECT_TRUE(EvaluateRoutingConditions(*message, "Subject/equals/INQUIRY: * of things", capture));
    EXPECT_EQ(capture, "LIST");

    // Own addresses and callsigns come from the systems list.
    auto entry = std::make_unique<TSystemsEntry>();
    entry->Name = "Tidewick";
    entry->Callsign = "Q1ABC";
    entry->SystemIni = std::make_unique<TIniFile2>(Root() + "System.Tidewick.ini");
    // The list takes over ownership; entry is empty from here on and must not be used again.
    systems_.List().Add(std::move(entry));
    EXPECT_TRUE(EvaluateRoutingConditions(*message, "<any recipient>/equals/<ouraddress>", capture));
    // Cc holds Q2XYZ and our call is Q1ABC, so notequal is true. The placeholder is replaced
    // before the comparison, for the negative operators as well.
    EXPECT_TRUE(EvaluateRoutingConditions(*message, "Cc/notequal/<ourcall>", capture));
}

// Header fields are tested as the operator reads them: encoded words decoded, folded lines joined.
TEST_F(RouterConditions, EncodedAndFoldedHeadersAreTestedAsRead)
{
    // The raw headers of this fixture are encoded and folded, so a comparison with the bytes as
    // they stand in the file would miss the phrases below.
    std::unique_ptr<TMail> message = InMemory("gmail-folded.msg");
    struct Case {
        const char* conditions;
        bool expected;
    };
    // Decoded text has one byte per character in the Windows code page: the dash is \x96 and the o
    // with a stroke \xF8. That is why the single wildcard "?" covers the dash in "Weather update ?
    // storm warning". A phrase such as "storm warning" is found even if the header was folded
    // between its words.
    for (const Case& c : {
             Case{"Subject/contains/Weather update", true},
             Case{"Subject/begins/weather UPDATE \x96 storm", true},
             Case{"Subject/equals/Weather update ? storm warning", true},
             Case{"Subject/notcontains/storm warning", false},
             Case{"From/contains/Ann Sm\xF8rensen", true},
             Case{"From/contains/ann.smith@gmail.com", true},
             Case{"Received/contains/for <q3ghi@gw.net>", true},
             Case{"<any recipient>/contains/q2def@gw.net", true},
             Case{"X-Spam/contains/storm", false},
             Case{"X-Spam/notcontains/storm", true},
         }) {
        SCOPED_TRACE(c.conditions);
        QByteArray capture;
        EXPECT_EQ(EvaluateRoutingConditions(*message, c.conditions, capture), c.expected);
    }

    // A rule from the file sorts the message by its decoded subject.
    ASSERT_TRUE(mailtest::WriteBytes(Root() + RoutingFileName, "received;;Subject/contains/storm warning;Store/Weather,Flag/New;gales\r\n"));
    // Needed after writing the rules file directly, so that the new rule is used for the routing
    // below.
    ResetRoutingList();
    EXPECT_TRUE(RouteMessage(message.get(), "SMTP.server", "Received"));
    // The folder Weather is named by the rule's Store action; the test has not created it
    // beforehand.
    EXPECT_EQ(ExtractPathPart(message->FileName), Root() + "Weather/");
}

}  // namespace
