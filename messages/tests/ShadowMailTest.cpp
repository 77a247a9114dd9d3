// Shadow mail: notices into placeholders, delete lines, registration, and the pending request.

#include "RouterTestSupport.h"

#include "MessageOps.h"
#include "MsgList.h"
#include "RunState.h"
#include "FileCipher.h"
#include "ShadowMail.h"
#include "ShadowMailSettings.h"

#include <QFile>

#include <algorithm>

using mailtest::L;

namespace {

// Switches shadow mail on and replaces its two window calls: operator messages collect in popups_,
// and the retrieve dialog is answered by answer_. The tests can so run without a QApplication.
class ShadowMail : public routertest::RouterFixture
{
protected:
    void SetUp() override
    {
        RouterFixture::SetUp();
        // Both flags outlive the test, so their values are kept here for TearDown.
        savedEnabled_ = ShadowMailEnabled.load();
        savedPopup_ = ShowNewmailPopup.load();
        ShadowMailEnabled = true;
        ShowNewmailPopup = true;
        InstallShadowMail();
        TShadowMailSeams seams;
        seams.QueueOperatorMessage = [this](const QByteArray& text) { popups_ << text; };
        // The choice is copied before it is answered, so shown_ holds what the dialog would have
        // opened with and not what the answer changed. With no answer_ set, the dialog counts as
        // cancelled.
        seams.ShowRetrieveForm = [this](TRetrieveChoice& choice) {
            shown_ = choice;
            if (answer_)
                return answer_(choice);
            return false;
        };
        SetShadowMailSeams(seams);
    }
    // The seams hold a pointer to this fixture and must be replaced before it is destroyed. The
    // base class is torn down last, in the reverse order of SetUp.
    void TearDown() override
    {
        SetShadowMailSeams(TShadowMailSeams{});
        ShadowMailEnabled = savedEnabled_;
        ShowNewmailPopup = savedPopup_;
        RouterFixture::TearDown();
    }

    // Reads the sample notice anew on each call, so a test may change its copy or have it
    // processed without touching the next one.
    static std::unique_ptr<TMail> Notice()
    {
        return TMail::CreateFromText(mailtest::FileBytes(QByteArray(BREVANT_TEST_DATA) + "shadow/notice.msg"));
    }
    // A placeholder file written directly (as an earlier notice left it).
    QByteArray Placeholder(const char* account, int number, const char* idHeader = "X-Shadow-ID")
    {
        const QByteArray folder = Make(account) + "/";
        const QByteArray file = folder + "shdw_" + QByteArray::number(number) + ".msg";
        // The number stands in three places: the file name, X-MID and the id header. A delete line
        // is matched against more than the file name, so a placeholder written without the id
        // header would not do. idHeader lets a test use "X-PopQ-ID" instead.
        EXPECT_TRUE(mailtest::WriteBytes(file, "From: a@b.org\r\nX-MID: shdw_" + QByteArray::number(number) + "\r\n" +
                                                   idHeader + ": " + QByteArray::number(number) + "\r\n\r\nx\r\n"));
        // Registers the folder, as processing a notice does for the folders it fills.
        ShadowFolders.Add(folder);
        return file;
    }
    // The message file names of a folder, sorted.
    static QByteArrayList FilesIn(const QByteArray& folder)
    {
        QByteArrayList files;
        ListFilesWithPath(folder + "*.msg", files, false);
        std::sort(files.begin(), files.end());
        return files;
    }
    // The Outbox's pending request messages.
    QByteArrayList Requests()
    {
        QByteArrayList files;
        SharedMsgList.FindByField(OutBoxFolder, MsgListStatus, &files, "Posted");
        return files;
    }
    QByteArrayList RequestBody()
    {
        const QByteArrayList files = Requests();
        // A function that returns a value cannot use ASSERT_EQ, and EXPECT_EQ goes on after a
        // failure. The test below it keeps first() from being called on an empty list.
        EXPECT_EQ(files.size(), 1);
        if (files.size() != 1)
            return {};
        return TMail::CreateFromFile(files.first(), 0, true)->Body;
    }

    // Every text queued for the operator since the start of the test, or since the test last
    // cleared it.
    QByteArrayList popups_;
    TRetrieveChoice shown_;
    // Plays the operator in the retrieve dialog: it may change the choice, and returns true for OK
    // and false for Cancel.
    std::function<bool(TRetrieveChoice&)> answer_;
    bool savedEnabled_ = false;
    bool savedPopup_ = true;
};

TEST_F(ShadowMail, NoticeEntriesBecomePlaceholdersInTheAccountFolders)
{
    std::unique_ptr<TMail> notice = Notice();
    EXPECT_TRUE(ProcessShadowNotice(*notice));

    // The path is made of the account's folder, "shdw_" and the message number of the entry.
    const QByteArray file = Root() + "home/shdw_17.msg";
    ASSERT_TRUE(mailtest::FileExists(file));
    std::unique_ptr<TMail> p = TMail::CreateFromFile(file, 0, true);
    struct Field {
        const char* name;
        const char* value;
    };
    // X-Shadow-Size keeps both numbers of "1/2345", while X-Size takes only the one after the
    // slash. X-Via names the account behind "Shadow.", and the router picks the folder from that.
    for (const Field& f : {Field{"From", "ann@example.org"}, Field{"To", "me@home.example"},
                           Field{"Subject", "Lunch on Friday"}, Field{"X-Status", "New"},
                           Field{"X-Via", "Shadow.home"}, Field{"X-Shadow-Size", "1/2345"}, Field{"X-Size", "2345"},
                           Field{"X-Shadow-ID", "17"}, Field{"X-Shadow-Server", "loggrove.org"},
                           Field{"X-Shadow-Account", "home"}, Field{"Message-ID", "<abc@mail.example>"},
                           Field{"X-MID", "shdw_17"}}) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(p->GetHeader(f.name), f.value);
    }
    // Two preview lines, an empty line and the closing line with the instructions make four.
    ASSERT_EQ(p->Body.size(), 4);
    EXPECT_EQ(p->Body.mid(0, 3), L({"Are you free on Friday?", "Bring the charts.", ""}));
    EXPECT_TRUE(p->Body.at(3).endsWith("create a message to: shadow@loggrove.org with the appropriate commands."));
    EXPECT_TRUE(ShadowFolders.Contains(Root() + "home/"));

    // No preview: no empty line before the closing line; X-Shadow-Size without "/" repeats the size.
    std::unique_ptr<TMail> work = TMail::CreateFromFile(Root() + "work/shdw_5.msg", 0, true);
    EXPECT_EQ(work->Body.size(), 1);
    EXPECT_EQ(work->GetHeader("X-Shadow-Size"), "800/800");

    // The number listed twice gives one file; the unsafe and short entries give none.
    EXPECT_EQ(FilesIn(Root() + "home/"), L({"shdw_17.msg"}));
    EXPECT_FALSE(mailtest::FileExists(InBoxFolder + "shdw_9.msg"));
    EXPECT_FALSE(mailtest::FileExists(Root() + "x.msg"));

    // One message covers the whole notice, however many placeholders it gave. Its wording follows
    // the number of folders: two "have been updated", while a single one "has been updated", as
    // later tests show.
    ASSERT_EQ(popups_.size(), 1);
    EXPECT_EQ(popups_.first(), "A new Shadowmail \"New Mail\" message has been processed.//The \"home\" and \"work\" "
                               "Shadow-folders have been updated.//(To turn this message off, see the Shadowmail-Setup "
                               "window)");
    // Processing changes the notice itself and puts three lines at the head of its body. The time
    // is a fixed one, the same as in the log below, so the clock must stand still during the test.
    EXPECT_EQ(notice->Body.mid(0, 3),
              L({"This message was received and processed by Brevant at 2024/05/06 07:08:09",
                 "To retrieve, forward or delete any of these messages open the appropriate \"Shadow\" folder", ""}));
    EXPECT_TRUE(mailtest::FileBytes(LogsFolder + "Shadow.home.log")
                    .startsWith("2024/05/06 07:08:09 New message: shdw_17 saved in home folder\r\n"));
    EXPECT_TRUE(mailtest::FileBytes(LogsFolder + "Shadowmail.log").contains(" Are you free on Friday?\r\n"));

    // Processed again: the placeholders exist, nothing new is stored.
    popups_.clear();
    // The result says that the file was handled as a notice, not that something was stored: it is
    // true here although no placeholder is new. A file that does not exist gives false.
    EXPECT_TRUE(ProcessShadowNoticeFile(QByteArray(BREVANT_TEST_DATA) + "shadow/notice.msg"));
    EXPECT_EQ(FilesIn(Root() + "home/"), L({"shdw_17.msg"}));
    EXPECT_FALSE(ProcessShadowNoticeFile(Root() + "missing.msg"));
}

TEST_F(ShadowMail, NoLongerOnServerDeletesTheListedPlaceholdersOfItsAccountOnly)
{
    // Number 3 lies in the gap of the list "2,5-6" and must survive it.
    for (int n : {2, 3, 5, 6})
        Placeholder("home", n);
    // Has the name of a listed placeholder but lies in the Inbox. The line for "../Inbox" would
    // reach it if the account name were joined to the path as it stands; ShadowAccountFolder gives
    // an empty path for a name with a slash.
    const QByteArray inboxTwin = InBoxFolder + "shdw_2.msg";
    ASSERT_TRUE(mailtest::WriteBytes(inboxTwin, "From: a@b.org\r\n\r\nx\r\n"));
    // The first line names 2, 5 and 6. The end of the last range does not fit a 32-bit number, and
    // the range is ignored as a whole; cut down to a smaller end it would still take number 3.
    std::unique_ptr<TMail> notice = TMail::CreateFromText(
        "From: shadow@loggrove.org\r\nSubject: New mail\r\n\r\n"
        "Messages No longer on server (home): 2,5-6\r\n"
        "No longer on server (../Inbox): 2\r\n"
        "No longer on server (home): 1-99999999999\r\n");
    EXPECT_TRUE(ProcessShadowNotice(*notice));
    EXPECT_FALSE(mailtest::FileExists(Root() + "home/shdw_2.msg"));
    EXPECT_TRUE(mailtest::FileExists(Root() + "home/shdw_3.msg"));  // the overflowing range removes nothing
    EXPECT_FALSE(mailtest::FileExists(Root() + "home/shdw_5.msg"));
    EXPECT_FALSE(mailtest::FileExists(Root() + "home/shdw_6.msg"));
    EXPECT_TRUE(mailtest::FileExists(inboxTwin));
    // The placeholders are removed outright and do not pass through the Trash.
    EXPECT_TRUE(FilesIn(TrashFolder).isEmpty());
    EXPECT_TRUE(Requests().isEmpty());  // no server request for a gone message
    // Three delete lines still give one message, and it names only the folder in which something
    // was removed.
    EXPECT_EQ(popups_.size(), 1);
    EXPECT_TRUE(popups_.value(0).contains("The \"home\" Shadow-folder has been updated."));
    EXPECT_TRUE(mailtest::FileBytes(LogsFolder + "Shadow.home.log").contains("Messages No longer on server (home): 2,5-6"));
}

TEST_F(ShadowMail, NoLongerOnServerLeavesFilesThatAreNotThatPlaceholder)
{
    // A stored message whose MID made it "shdw_<n>.msg" (any folder name is a plain account name),
    // and a shadow file that stands for another message number.
    const QByteArray inboxMessage = InBoxFolder + "shdw_4.msg";
    ASSERT_TRUE(mailtest::WriteBytes(inboxMessage, "From: a@b.org\r\nX-MID: shdw_4\r\n\r\nkeep me\r\n"));
    const QByteArray other = Make("home/") + "shdw_7.msg";
    ASSERT_TRUE(mailtest::WriteBytes(other, "From: a@b.org\r\nX-Shadow-ID: 70\r\n\r\nx\r\n"));
    const QByteArray placeholder = Placeholder("home", 8);
    std::unique_ptr<TMail> notice = TMail::CreateFromText(
        "From: shadow@loggrove.org\r\nSubject: New mail\r\n\r\n"
        "No longer on server (Inbox): 4\r\n"
        "No longer on server (home): 7-8\r\n");
    // All three files have a listed name, but shdw_4 has no X-Shadow-ID and shdw_7 carries 70.
    // Only shdw_8, whose header says 8, is the placeholder the service means.
    EXPECT_TRUE(ProcessShadowNotice(*notice));
    EXPECT_TRUE(mailtest::FileExists(inboxMessage));
    EXPECT_TRUE(mailtest::FileExists(other));
    EXPECT_FALSE(mailtest::FileExists(placeholder));
}

TEST_F(ShadowMail, DottedAccountIsCheckedAndDeletedWhereItsPlaceholdersAreStored)
{
    // The router stores "Shadow.john.doe" in the folder after the last dot.
    const QByteArray entry = "ID#: 9 (john.doe) 100 <dot@mail.example>\r\nann@example.org\r\nme@home.example\r\n"
                             "Dotted\r\nMon, 06 May 2024 06:00:00 -0000\r\n";
    // The second round must find the placeholder that the first one stored. A search in
    // "john.doe/" would miss it, since it lies in "doe/", and the message would be taken for a new
    // one.
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<TMail> notice =
            TMail::CreateFromText("From: shadow@loggrove.org\r\nSubject: New mail\r\n\r\n" + entry);
        EXPECT_TRUE(ProcessShadowNotice(*notice));
    }
    EXPECT_EQ(FilesIn(Root() + "doe/"), L({"shdw_9.msg"}));
    EXPECT_FALSE(mailtest::FileExists(Root() + "john.doe/"));
    // The same mapping serves the search, the delete line below and the setup window, so all of
    // them agree with the folder the router chose.
    EXPECT_EQ(ShadowAccountFolder("john.doe"), Root() + "doe/");

    std::unique_ptr<TMail> gone = TMail::CreateFromText(
        "From: shadow@loggrove.org\r\nSubject: New mail\r\n\r\nNo longer on server (john.doe): 9\r\n");
    EXPECT_TRUE(ProcessShadowNotice(*gone));
    EXPECT_TRUE(FilesIn(Root() + "doe/").isEmpty());
}

TEST_F(ShadowMail, AccountNamesWithParenthesesKeepThem)
{
    // The setup window allows "(" and ")" in account names; the notice puts the name in parentheses.
    const QByteArray entry = "ID#: 4 (a(b)) 100 <p@mail.example>\r\nann@example.org\r\nme@home.example\r\n"
                             "Odd name\r\nMon, 06 May 2024 06:00:00 -0000\r\n";
    std::unique_ptr<TMail> notice =
        TMail::CreateFromText("From: shadow@loggrove.org\r\nSubject: New mail\r\n\r\n" + entry);
    EXPECT_TRUE(ProcessShadowNotice(*notice));
    // In "(a(b))" the name has to run to the last closing parenthesis. Ending it at the first one
    // would give "a(b", the folder that must not exist below.
    EXPECT_EQ(FilesIn(Root() + "a(b)/"), L({"shdw_4.msg"}));
    EXPECT_EQ(Header(Root() + "a(b)/shdw_4.msg", "X-Shadow-Account"), "a(b)");
    EXPECT_FALSE(mailtest::FileExists(Root() + "a(b/"));
    EXPECT_TRUE(popups_.value(0).contains("The \"a(b)\" Shadow-folder has been updated."));

    std::unique_ptr<TMail> m = std::make_unique<TMail>();
    // Splitting at "\n" alone leaves a "\r" at the end of each line and an empty line at the end
    // of the body; the validation has to accept both.
    m->Body = entry.split('\n');
    QByteArray reason;
    EXPECT_TRUE(ValidateShadowNoticeEntries(*m, reason)) << reason.constData();

    // A placeholder already in the account's folder goes when its delete line comes.
    Placeholder("a(b)", 6);
    // Number 4 was stored from the notice and 6 was written by the test, so the line has to remove
    // placeholders of either origin.
    std::unique_ptr<TMail> gone = TMail::CreateFromText(
        "From: shadow@loggrove.org\r\nSubject: New mail\r\n\r\nNo longer on server (a(b)): 4,6\r\n");
    EXPECT_TRUE(ProcessShadowNotice(*gone));
    EXPECT_TRUE(FilesIn(Root() + "a(b)/").isEmpty());
}

TEST_F(ShadowMail, PlaceholderOfAMessageFromAShadowSenderIsStoredNotParsed)
{
    // A mailbox message whose sender's address holds "shadow@": its placeholder is not a notice.
    Placeholder("home", 2);
    // With this setting off, a processed notice is not stored. A placeholder wrongly taken for a
    // notice would therefore be lost.
    UserIni->WriteBool("Shadow Mail", "Save Newmail Messages", false);
    // The preview of message 21 is worded like a delete line for message 2. It belongs to the
    // entry, so neither the notice nor the placeholder made from it may remove shdw_2.
    std::unique_ptr<TMail> notice = TMail::CreateFromText(
        "From: shadow@loggrove.org\r\nSubject: New mail\r\n\r\n"
        "ID#: 21 (home) 300 <q@mail.example>\r\nJo <joshadow@example.org>\r\nme@home.example\r\nHello\r\n"
        "Mon, 06 May 2024 06:00:00 -0000\r\nOld list No longer on server (home): 2\r\n");
    EXPECT_TRUE(RouteMessage(notice.get(), "POP.home", "Received"));
    const QByteArray file = Root() + "home/shdw_21.msg";
    EXPECT_TRUE(mailtest::FileExists(Root() + "home/shdw_2.msg"));
    ASSERT_TRUE(mailtest::FileExists(file));
    std::unique_ptr<TMail> p = TMail::CreateFromFile(file, 0, true);
    EXPECT_EQ(p->GetHeader("X-Shadow-ID"), "21");
    EXPECT_EQ(p->Body.value(0), "Old list No longer on server (home): 2");
    EXPECT_EQ(p->GetHeader("X-Status"), "New");
    EXPECT_FALSE(mailtest::FileExists(Root() + "Inbox/Shadow-Archive/"));
}

TEST_F(ShadowMail, MailFromASenderThatOnlyLooksLikeTheServiceIsKept)
{
    // "shadow@" in an ordinary sender's address: no notice lines, so neither processed nor dropped
    // when notices are not kept.
    UserIni->WriteBool("Shadow Mail", "Save Newmail Messages", false);
    std::unique_ptr<TMail> mail = TMail::CreateFromText(
        "From: Jo <joshadow@example.org>\r\nTo: me@home.example\r\nSubject: Lunch\r\n\r\nSee you at one.\r\n");
    EXPECT_TRUE(RouteMessage(mail.get(), "POP.home", "Received"));
    // RouteMessage sets FileName when it stores a message, so an empty name would mean that this
    // one was dropped.
    ASSERT_FALSE(mail->FileName.isEmpty());
    std::unique_ptr<TMail> kept = TMail::CreateFromFile(mail->FileName, 0, true);
    EXPECT_EQ(kept->Body, L({"See you at one."}));
    EXPECT_EQ(kept->GetHeader("X-Status"), "New");
    // Processing a notice writes this log; with no log, the mail did not go that way.
    EXPECT_FALSE(mailtest::FileExists(LogsFolder + "Shadowmail.log"));

    // A notice still goes unkept once processed.
    std::unique_ptr<TMail> notice = Notice();
    EXPECT_TRUE(RouteMessage(notice.get(), "POP.home", "Received"));
    // The name stays empty because the notice was used up by its placeholders and not stored.
    EXPECT_TRUE(notice->FileName.isEmpty());
    EXPECT_TRUE(mailtest::FileExists(Root() + "home/shdw_17.msg"));
}

TEST_F(ShadowMail, DisabledOrSpoofedNoticesChangeNothing)
{
    ShadowMailEnabled = false;
    // While shadow mail is off the notice is not handled at all: the result is false and no
    // placeholder is made.
    EXPECT_FALSE(ProcessShadowNotice(*Notice()));
    EXPECT_FALSE(mailtest::FileExists(Root() + "home/shdw_17.msg"));

    // A sender outside the allowed domains does not move the request address.
    ShadowMailEnabled = true;
    UserIni->WriteString("Shadow Mail", "Server", "loggrove.org");
    std::unique_ptr<TMail> notice = Notice();
    // The entries of such a notice still become placeholders. What the sender cannot change is the
    // stored server, which is also what X-Shadow-Server is filled from here.
    notice->SetHeader("From", "shadow@evil.example");
    EXPECT_TRUE(ProcessShadowNotice(*notice));
    EXPECT_EQ(UserIni->ReadString("Shadow Mail", "Server", ""), "loggrove.org");
    EXPECT_EQ(Header(Root() + "home/shdw_17.msg", "X-Shadow-Server"), "loggrove.org");
    // The address is "Shadow@" followed by the stored server, so whoever changes that setting
    // decides where later requests go.
    EXPECT_EQ(ShadowRequestAddress(), "Shadow@loggrove.org");

    // An allowed one does.
    UserIni->WriteString("Shadow Mail", "Allowed Domains", "loggrove.org, relay.example");
    // A new copy is needed because the first one was changed by its processing. Its placeholders
    // exist by now, yet the server address still moves.
    notice = Notice();
    notice->SetHeader("From", "Service <shadow@relay.example>");
    EXPECT_TRUE(ProcessShadowNotice(*notice));
    EXPECT_EQ(ShadowRequestAddress(), "Shadow@relay.example");
}

TEST_F(ShadowMail, RoutedNoticeIsProcessedAndAMalformedOneIsKept)
{
    UserIni->WriteBool("Shadow Mail", "Save Newmail Messages", false);
    std::unique_ptr<TMail> notice = Notice();
    EXPECT_TRUE(RouteMessage(notice.get(), "POP.home", "Received"));
    EXPECT_TRUE(mailtest::FileExists(Root() + "home/shdw_17.msg"));
    // The sample notice has an entry for the account "../Inbox", which cannot be stored. Its good
    // entries are used all the same, and a copy goes to the faulty folder, since with saving off
    // nothing else would keep the bad entry's text.
    const QByteArrayList kept = FilesIn(Root() + FaultyRouterFolder + "/");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(mailtest::FileBytes(Root() + FaultyRouterFolder + "/" + kept.first()).contains("ID#: 9 (../Inbox)"));
}

TEST_F(ShadowMail, ValidationNamesTheFirstFault)
{
    struct Case {
        const char* body;
        bool ok;
        const char* reason;
    };
    // An entry is an "ID#:" line and the four lines after it. The second case shows that text
    // before the first entry is passed over and that "id#:" may be in lower case; the fourth has
    // only three lines after its ID line.
    for (const Case& c : {
             Case{"ID#: 1 (a) 10/2 <m>\nx@y.org\nt\ns\nd\n", true, ""},
             Case{"intro\nid#: 1 (a) 10 <m>\nx@y.org\nt\ns\nd\nID#: 2 (a) 5 <n>\nz@y.org\nt\ns\nd\n", true, ""},
             Case{"nothing here\n", false, "No valid entries found"},
             Case{"ID#: 1 (a) 10 <m>\nx@y.org\nt\ns\n", false, "not enough lines following ID#"},
             Case{"ID#: x (a) 10 <m>\nx@y.org\nt\ns\nd\n", false, "ID# not found"},
             Case{"ID#: 1 a 10 <m>\nx@y.org\nt\ns\nd\n", false, "Account-name not found"},
             Case{"ID#: 1 () 10 <m>\nx@y.org\nt\ns\nd\n", false, "Account-name not found"},
             Case{"ID#: 1 (a) big <m>\nx@y.org\nt\ns\nd\n", false, "Message-size not found"},
             Case{"ID#: 1 (a) 10 <m>\nnobody\nt\ns\nd\n", false, "from-address is not valid: nobody"},
         }) {
        SCOPED_TRACE(c.body);
        std::unique_ptr<TMail> m = std::make_unique<TMail>();
        // The last newline is trimmed off first. Otherwise the split would add an empty line, and
        // the case with three lines after its ID line would appear to have the four it needs.
        m->Body = QByteArray(c.body).trimmed().split('\n');
        // Starts with a leftover text, so that the cases without a fault also prove that the
        // reason is emptied.
        QByteArray reason = "old";
        EXPECT_EQ(ValidateShadowNoticeEntries(*m, reason), c.ok);
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(ShadowMail, RegistrationNeedsAnAllowedDomainAndAShadowSubject)
{
    struct Case {
        const char* from;
        const char* subject;
        bool ok;
    };
    // The domain must match as a whole but in any case of letters: "LogGrove.org" passes, while
    // "loggrove.org.evil.example" only begins with an allowed name. The second case has the right
    // domain and fails on its subject, which lacks "shadow".
    for (const Case& c : {Case{"Register <register@LogGrove.org>", "shadow mail registration", true},
                          Case{"register@loggrove.org", "Registration", false},
                          Case{"register@loggrove.org.evil.example", "Shadow", false},
                          Case{"register", "Shadow", false}}) {
        SCOPED_TRACE(c.from);
        // The flag and the server are set back for every case, since the accepted one changes
        // both.
        ShadowMailEnabled = false;
        UserIni->WriteString("Shadow Mail", "Server", "old.example");
        std::unique_ptr<TMail> m = TMail::CreateFromText(QByteArray("From: ") + c.from + "\r\nSubject: " + c.subject +
                                                         "\r\n\r\nx\r\n");
        EXPECT_EQ(RegisterShadowService(*m), c.ok);
        EXPECT_EQ(ShadowMailEnabled.load(), c.ok);
        // The server is stored as the sender wrote it, capitals included, although the comparison
        // ignores them.
        EXPECT_EQ(UserIni->ReadString("Shadow Mail", "Server", ""), c.ok ? "LogGrove.org" : "old.example");
        EXPECT_EQ(UserIni->ReadBool("Shadow Mail", "Shadow Mail Enabled", false), c.ok);
        // Clears what the accepted case stored; otherwise the next one would read true even though
        // it was refused.
        UserIni->WriteBool("Shadow Mail", "Shadow Mail Enabled", false);
    }
}

TEST_F(ShadowMail, CommandsMergeByVerbAndTail)
{
    QByteArrayList body;
    // Sends 3, 4 and 5 share an empty tail and become "3-5", and the second "Send 4;" is already
    // in that range. "Del 7" and "Del 8" give "7,8", as two neighbours are listed and not written
    // as a range. "Send 9" has a tail of its own and so keeps its own line.
    for (const char* command : {"Send 3;", "Send 4;", "Send 5;", "Del 7", "Send 9;a@b.org;del", "Send 4;", "Del 8"})
        MergeShadowCommand(body, command);
    EXPECT_EQ(body, L({"Send 3-5", "Del 7,8", "Send 9;a@b.org;del"}));
}

TEST_F(ShadowMail, RequestsGoIntoOnePendingOutboxMessage)
{
    const QByteArray twelve = Placeholder("home", 12);
    const QByteArray thirteen = Placeholder("home", 13);
    // The defaults of the retrieve are in the section "ShadowMail", without a blank; "Shadow Mail"
    // is another section, with the settings of the service. Confirm off means no dialog, so the
    // stored "Delete" decides about ";del".
    UserIni->WriteBool("ShadowMail", "Confirm", false);
    UserIni->WriteBool("ShadowMail", "Delete", true);
    // Several files come in one text, parted by ";", and end up as one command with both numbers.
    RequestShadowMailRetrieve(twelve + ";" + thirteen, false);
    EXPECT_EQ(RequestBody(), L({"Send 12,13;del"}));

    // A delete through the store's delete with the server request; X-PopQ-ID serves too.
    QByteArray file = Placeholder("home", 7);
    ASSERT_TRUE(DeleteMessageFile(file, true, true));
    QByteArray popq = Placeholder("home", 8, "X-PopQ-ID");
    ASSERT_TRUE(DeleteMessageFile(popq, false, true));
    // Both deletes join the message already waiting, on a line of their own, because their verb
    // differs from "Send". The 8 was read from X-PopQ-ID.
    EXPECT_EQ(RequestBody(), L({"Send 12,13;del", "Del 7,8"}));

    const QByteArrayList files = Requests();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(Header(files.first(), "To"), "Shadow@loggrove.org");
    EXPECT_EQ(Header(files.first(), "Subject"), "ShadowMail Request");
    EXPECT_EQ(Header(files.first(), "X-Via"), "Tidewick");
    EXPECT_EQ(Header(files.first(), "X-Priority"), "4");
    // Queuing a request also enters its address in the reserved addresses.
    EXPECT_EQ(UserIni->ReadString("Settings", "Reserved Addresses", ""), "Shadow@loggrove.org");

    // Disabled: nothing more is queued.
    ShadowMailEnabled = false;
    // The body must stay as it is; number 13 would otherwise show up in the "Del" line.
    RequestShadowDelete(thirteen);
    EXPECT_EQ(RequestBody(), L({"Send 12,13;del", "Del 7,8"}));
}

TEST_F(ShadowMail, TheRetrieveDialogDecidesDestinationAndDelete)
{
    const QByteArray file = Placeholder("home", 12);
    UserIni->WriteString("ShadowMail", "Forward Destinations", "a@b.org;c@d.org");

    // Cancel: nothing queued, the destinations are kept.
    RequestShadowMailRetrieve(file, true);
    // answer_ is still empty, so the fixture cancels, but shown_ already holds the stored
    // destinations split at ";".
    EXPECT_TRUE(shown_.Forward);
    EXPECT_EQ(shown_.Destinations, L({"a@b.org", "c@d.org"}));
    EXPECT_TRUE(Requests().isEmpty());

    answer_ = [](TRetrieveChoice& choice) {
        choice.Destination = "c@d.org";
        choice.Delete = true;
        choice.SaveDefaults = true;
        return true;
    };
    RequestShadowMailRetrieve(file, true);
    // The parts follow in a fixed order: number, destination, then "del".
    EXPECT_EQ(RequestBody(), L({"Send 12;c@d.org;del"}));
    // The chosen destination moves to the front of the list and is not entered twice, so the next
    // dialog can offer it first.
    EXPECT_EQ(UserIni->ReadString("ShadowMail", "Forward Destinations", ""), "c@d.org;a@b.org");
    // A forward saves its delete choice under "Delete Forward", apart from the "Delete" of a plain
    // retrieve.
    EXPECT_TRUE(UserIni->ReadBool("ShadowMail", "Delete Forward", false));

    // A retrieve with confirmation that turns the confirmation off.
    answer_ = [](TRetrieveChoice& choice) {
        choice.Confirm = false;
        choice.SaveDefaults = true;
        return true;
    };
    RequestShadowMailRetrieve(file, false);
    EXPECT_FALSE(shown_.Forward);
    // The number is the same, but the tails differ, so the two commands stay on separate lines.
    // The delete choice saved by the forward does not reach the retrieve, which has no ";del".
    EXPECT_EQ(RequestBody(), L({"Send 12;c@d.org;del", "Send 12"}));
    EXPECT_FALSE(UserIni->ReadBool("ShadowMail", "Confirm", true));
}

TEST_F(ShadowMail, ShadowFoldersAndAccountNames)
{
    ShadowFolders.Add(Root() + "home/");
    struct Case {
        const char* files;
        bool all;
    };
    // An empty list counts as true, since no file in it lies elsewhere. Files may be parted by ";"
    // or ",", with or without a blank, and a single one outside the shadow folders makes the
    // result false.
    for (const Case& c : {Case{"", true}, Case{"HOME/a.msg", true}, Case{"HOME/a.msg; HOME/b.msg,HOME/c.msg", true},
                          Case{"HOME/a.msg;INBOX/b.msg", false}}) {
        SCOPED_TRACE(c.files);
        QByteArray files = c.files;
        files.replace("HOME/", Root() + "home/");
        files.replace("INBOX/", InBoxFolder);
        EXPECT_EQ(AllInShadowFolders(files), c.all);
    }
    // An empty path is the sign for a name that cannot be a folder: path separators, a colon, a
    // tab or dots alone. "john." fails because nothing is left after its last dot.
    for (const char* bad : {"", "..", ".", "a/b", "..\\x", "c:x", "a\tb", "john."}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(ShadowAccountFolder(bad).isEmpty());
    }
    EXPECT_EQ(ShadowAccountFolder("home"), Root() + "home/");
}

}  // namespace

TEST_F(ShadowMail, SettingsMessageListsActiveAccountsAndReplacesThePendingOne)
{
    UserIni->WriteString("Shadow Mail", "Accounts", "home,work,idle");
    UserIni->WriteString("home Shadow", "Server Name", "pop.home.org");
    UserIni->WriteString("home Shadow", "Login Name", "ann:ann@home.org");
    UserIni->WriteString("home Shadow", "Password", "pw1");  // older plain form
    UserIni->WriteString("home Shadow", "Rule 1", "All=retrieve");
    UserIni->WriteString("home Shadow", "Rule 2", "Size is-greater-than 50=ignore");
    UserIni->WriteBool("home Shadow", "Rule 2 Enabled", false);
    UserIni->WriteString("work Shadow", "Server Name", "pop.work.org");  // no login: left out
    UserIni->WriteString("idle Shadow", "Server Name", "pop.idle.org");
    UserIni->WriteString("idle Shadow", "Login Name", "x");
    UserIni->WriteBool("idle Shadow", "Account Active", false);
    // Only the "Account Active" setting counts here, and it is on when missing. "work" is
    // therefore listed although it has no login name, while the settings message below leaves it
    // out.
    EXPECT_EQ(ListActiveShadowMailAccounts(), "home,work");

    PostShadowMailSettings(ReadShadowMailAccounts());
    const QByteArrayList files = Requests();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(Header(files.first(), "To"), "shadow@loggrove.org");
    EXPECT_EQ(Header(files.first(), "Subject"), "Shadow settings");
    const QByteArrayList body = TMail::CreateFromFile(files.first(), 0, true)->Body;
    // Seven lines: the command, two headings, one account, the heading of its rules, one rule and
    // the end mark. The switched-off Rule 2 is not sent.
    ASSERT_EQ(body.size(), 7);
    EXPECT_EQ(body[0], "Store Settings");
    EXPECT_EQ(body[1], "[POP accounts]");
    // An account is a single line with its values parted by commas, and the password comes last. A
    // comma inside a value would shift those after it, which is why the setup window refuses one.
    ASSERT_TRUE(body[2].startsWith("home=pop.home.org,ann:ann@home.org,,"));
    EXPECT_FALSE(body[2].contains("pw1"));
    // The encrypted password is everything after the last comma, so the encrypted form must not
    // hold a comma itself.
    EXPECT_EQ(DecryptText(body[2].mid(body[2].lastIndexOf(',') + 1), 1), "pw1");
    EXPECT_EQ(body.mid(3), L({"[Settings]", "[home Rules]", "All=retrieve", "======"}));

    // Switching shadow mail off: every account inactive, the pending message now empty of accounts.
    DisableShadowMailAccounts();
    EXPECT_FALSE(AnyShadowMailAccountActive(false));
    // Switching off posts the message without a further call, in place of the one still waiting.
    // With no account left in it, the service learns that there is nothing more to fetch.
    EXPECT_EQ(RequestBody(), L({"Store Settings", "[POP accounts]", "[Settings]", "======"}));
}

TEST_F(ShadowMail, SavingAnAccountTellsTheServiceOnlyForWhatItUses)
{
    UserIni->WriteString("home Shadow", "Server Name", "pop.home.org");
    UserIni->WriteString("home Shadow", "Login Name", "ann:ann@home.org");
    UserIni->WriteString("home Shadow", "Password", "pw1");
    TShadowAccountData data = ReadShadowAccount("home");
    EXPECT_EQ(data.Password, "pw1");
    EXPECT_EQ(data.FromEmail, "ann@home.org");

    // Reply options only: not told, but the plain password becomes "Password*", in a file that
    // only its owner reads (the cipher's phrase is the program's own).
    const QString settingsFile = QString::fromLocal8Bit(UserIni->FileName());
    // Opens the settings file to others before a save, so that the check afterwards shows the save
    // itself closed it.
    const auto openToAll = [&] {
        QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther);
    };
    const auto othersMayRead = [&] {
        return bool(QFile::permissions(settingsFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    };
    openToAll();
    data.FromName = "Ann";
    // SaveShadowAccount returns true only when something changed that the service uses. The From
    // Name is stored, but it is of no concern to the service.
    EXPECT_FALSE(SaveShadowAccount("home", data));
    EXPECT_FALSE(UserIni->ValueExists("home Shadow", "Password"));
    EXPECT_FALSE(othersMayRead());
    EXPECT_EQ(ReadShadowPassword("home"), "pw1");
    EXPECT_EQ(UserIni->ReadString("home Shadow", "From Name", ""), "Ann");

    // A rule added, then one removed (the stored one past the end counts).
    data.Rules = {{"All=retrieve", true}, {"Size is-greater-than 9=ignore", false}};
    // The save before has already closed the file, so it is opened again to test this one.
    openToAll();
    EXPECT_TRUE(SaveShadowAccount("home", data));
    EXPECT_FALSE(othersMayRead());
    EXPECT_FALSE(UserIni->ReadBool("home Shadow", "Rule 2 Enabled", true));
    // The same data once more: nothing differs from what is stored, so there is nothing to tell.
    EXPECT_FALSE(SaveShadowAccount("home", data));
    data.Rules.removeLast();
    EXPECT_TRUE(SaveShadowAccount("home", data));
    // The key past the new end has to be erased, or the removed rule would come back at the next
    // reading.
    EXPECT_FALSE(UserIni->ValueExists("home Shadow", "Rule 2"));
    EXPECT_EQ(ReadShadowPassword("home"), "pw1");
}

// Needs no fixture, since both functions only turn text into a TShadowRule and back, without the
// store or the settings.
TEST(ShadowMailRules, RuleTextRoundTrip)
{
    // The fields of the rule are three for the first condition, three for the second, then the
    // action and its destination. The flags follow in the order delete, ignore, quit, the order in
    // which they are written after ";".
    struct Case {
        TShadowRule rule;
        QByteArray text;
    } cases[] = {
        {{"Subject-line", "contains", "weather", "", "", "", "forward", "a@b.org", true, false, false},
         "Subject-line contains weather=forward a@b.org;delete"},
        {{"All", "", "", "", "", "", "retrieve", "", false, false, false}, "All=retrieve"},
        {{"From-address", "equals", "x@y.org", "Size", "is-greater-than", "100", "ignore", "", false, true, true},
         "From-address equals x@y.org and Size is-greater-than 100=ignore;ignore;quit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatShadowRule(c.rule), c.text);
        // Going through the text and back must change nothing, or a rule would alter each time its
        // window is opened and closed.
        EXPECT_EQ(FormatShadowRule(ParseShadowRule(c.text)), c.text);
    }
    // Parts the window disables are dropped: a target after "All", a destination for "retrieve".
    const TShadowRule loose{"All", "contains", "x", "", "", "", "retrieve", "a@b.org"};
    EXPECT_EQ(FormatShadowRule(loose), "All=retrieve");
    // "New Rule" has no "=" and does not parse as a rule, so all is left unchosen instead of "New"
    // becoming a subject.
    EXPECT_EQ(ParseShadowRule("New Rule").Subject1, "");
    // Only the first two words are split off, as subject and verb; the target is the rest up to
    // the "=", blanks included.
    EXPECT_EQ(ParseShadowRule("To-address begins-with two words=quit").Target1, "two words");
}
