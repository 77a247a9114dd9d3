// The router's rule list: the built-in rules of both modes, "Routing.txt" between them, skipped
// malformed lines, reloads on change, and copies that outlive a reload in another thread.

#include "DebugLog.h"
#include "FileIO.h"
#include "PrintBytes.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MailTestSupport.h"
#include "RoutingRules.h"
#include "SettingsStores.h"

#include <QFile>
#include <QStringConverter>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using mailtest::L;

namespace {

// Joins the four fields the router uses. A fifth field in the file does not show:
// "Post;user;;Post/A;first" compares as "Post;user;;Post/A".
QByteArray RuleText(const TRoutingEntry& entry)
{
    return entry.Event + ';' + entry.Source + ';' + entry.Conditions + ';' + entry.Actions;
}

QByteArrayList RuleTexts(const std::vector<TRoutingEntry>& rules)
{
    QByteArrayList texts;
    for (const TRoutingEntry& rule : rules)
        texts << RuleText(rule);
    return texts;
}

// Eight rules, indexes 0 to 7, so in client mode the first rule from the file lands at index 8.
// The tests below count on that. The addresses at indexes 4 and 7 are the defaults used when the
// settings name no sender.
const QByteArrayList ClientLeading = L({
    "received,continue;;;VirusCheck",
    "received;;Subject/contains/[virus deleted];Store/Trash",
    "received,continue;;Subject/contains/Settings;Settings",
    "received,continue;;Subject/begins/INQUIRY: LIST/or,Subject/begins/List Update;Catalog",
    "received,continue;;from/contains/SERVICE@winlink.org;WL2KOptions",
    "received,continue;;Subject/begins/Loggrove Catalog;Catalog",
    "received,continue;;from/contains/register@;RegisterShadow",
    "received;;from/contains/shadow@;ParseShadow",
});

// Fifteen rules; with the eight leading ones they make the 23 expected in client mode when no file
// exists. Order is part of the expectation, since the lists are compared element by element.
const QByteArrayList ClientTrailing = L({
    "Sent,continue;;;LocalForward",
    "received,continue;;;LocalForward",
    "received;PopQ;;Store/<shadowfolder>,Flag/New",
    "received;Shadow;;Store/<shadowfolder>,Flag/New",
    "received;Import;X-type/contains/outmail;Store/<Outbox>,post",
    "received;;;xforward",
    "received;SMTP;<any recipient>/equals/<our address>;Store/Inbox,Flag/New",
    "received;SMTP;;Store/Outbox,Post",
    "received;;X-Status/contains/Defer;Store/Inbox",
    "received;;;Store/Inbox,Flag/New",
    "Sent;;;Flag/Sent",
    "Post;;;Post/<forward>",
    "Post;;;Post/??",
    "Store;;;Store/Outbox",
    "Flag;;;Flag",
});

// Three rules here and ten below make the 13 of server mode, so a file rule sits at index 3 there
// instead of 8.
const QByteArrayList ServerLeading = L({
    "received,continue;;Subject/contains/Settings;Settings",
    "received,continue;;Subject/begins/INQUIRY: LIST/or,Subject/begins/List Update;Catalog",
    "received,continue;;Subject/begins/Loggrove Catalog;Catalog",
});

const QByteArrayList ServerTrailing = L({
    "Sent,continue;;;LocalForward",
    "received,continue;;;LocalForward",
    "received;;;xforward",
    "received;;X-Status/contains/Defer;Store/Inbox",
    "received;;;Store/Inbox,Flag/New",
    "Sent;;;Flag/Sent",
    "Post;;;Post/<forward>",
    "Post;;;Post/??",
    "Store;;;Store/Outbox",
    "Flag;;;Flag",
});

// Points the user root at a scratch directory and starts in client mode with no list built. A test
// that wants server mode switches ServerMode itself, and TearDown restores it.
class RoutingRulesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedRoot_ = UserRootPath;
        savedMode_ = ServerMode.load();
        UserRootPath = temp_.Path();
        ServerMode = false;
        ResetRoutingList();
    }
    void TearDown() override
    {
        // Drops the list built from the scratch file, so the next test does not inherit its rules.
        ResetRoutingList();
        ServerMode = savedMode_;
        UserRootPath = savedRoot_;
    }

    QByteArray RulesFile() const { return temp_.File("Routing.txt"); }
    void WriteRules(const QByteArray& text) { ASSERT_TRUE(mailtest::WriteBytes(RulesFile(), text)); }
    // Changes a loaded rule in place, to see whether the next load rebuilt the list.
    static void Tamper(int index)
    {
        // The list is shared with whatever thread loads it, so it is touched only under
        // RouterLock. The ASSERT leaves this helper alone, not the calling test.
        QMutexLocker lock(&RouterLock);
        ASSERT_TRUE(RoutingList && RoutingList->Item(index));
        RoutingList->Item(index)->Actions = "tampered";
    }

    mailtest::ScratchFolder temp_;
    ScopedSettingsStores stores_{temp_.Path()};
    mailtest::ScopedEncryptFiles plain_{false};
    QByteArray savedRoot_;
    bool savedMode_ = false;
};

TEST_F(RoutingRulesFixture, WithoutFileTheBuiltInRulesOfEachModeStandInTableOrder)
{
    // The empty scratch directory holds no "Routing.txt", so the leading and trailing tables meet
    // directly.
    EXPECT_EQ(RuleTexts(CurrentRoutingRules()), ClientLeading + ClientTrailing);  // 23
    ServerMode = true;
    // No reset in between: the change of mode alone has to cause the rebuild.
    EXPECT_EQ(RuleTexts(CurrentRoutingRules()), ServerLeading + ServerTrailing);  // 13
    for (bool server : {false, true})
        for (const QByteArray& line : LeadingRoutingRules(server) + TrailingRoutingRules(server)) {
            SCOPED_TRACE(line.constData());
            // The built-in lines must satisfy the same check that refuses lines from the file.
            EXPECT_TRUE(RoutingLineProblem(line).isEmpty());
        }
}

TEST_F(RoutingRulesFixture, SenderAddressesOfTheClientRulesComeFromTheSettings)
{
    // Index 4 takes its address from this entry, while index 7 falls back to "shadow@" because its
    // entry is present but empty.
    UserIni->WriteString("Router", "Winlink Service Sender", "svc@example.net");
    UserIni->WriteString("Router", "Shadow Reply Sender", "");  // empty: the default
    const QByteArrayList rules = RuleTexts(CurrentRoutingRules());
    EXPECT_EQ(rules.at(4), "received,continue;;from/contains/svc@example.net;WL2KOptions");
    EXPECT_EQ(rules.at(7), "received;;from/contains/shadow@;ParseShadow");
}

TEST_F(RoutingRulesFixture, FileRulesSitBetweenTheBuiltInsAndMalformedLinesAreLoggedAndSkipped)
{
    ASSERT_TRUE(CopyStoredFile(QByteArray(BREVANT_TEST_DATA) + "routing/Routing.txt", RulesFile(), false));
    mailtest::LogCapture log;
    DebugLevel = 1;  // a station's default: the operator reads about refused rules there
    const std::vector<TRoutingEntry> rules = CurrentRoutingRules();
    // 23 built-in rules plus the four valid lines of the fixture: 0 to 7 leading, 8 to 11 from the
    // file, 12 to 26 trailing.
    ASSERT_EQ(rules.size(), size_t(23 + 4));
    const QByteArrayList texts = RuleTexts(rules);
    EXPECT_EQ(texts.mid(0, 8), ClientLeading);
    EXPECT_EQ(texts.mid(12), ClientTrailing);
    // The blanks inside fields survive loading, as in "Sent, continue"; the items are taken apart
    // later, when a rule is asked for them.
    EXPECT_EQ(texts.mid(8, 4), L({
                                   "received;HF;Subject/contains/test;Store/Inbox",
                                   "Post;user;;Post/HF!",
                                   "received,restart;;Subject/begins/loop;Flag/Seen",
                                   "Sent, continue;FTP;X-Priority / notequal / 1;Flag/Sent , Move/Archive/2024",
                               }));
    const QByteArray text = log.Text();
    for (const char* expected : {"line 5 skipped (no event)", "line 8 skipped (empty source item)",
                                 "line 9 skipped (fewer than four fields)",
                                 "line 10 skipped (condition without field, operator and value)",
                                 "line 11 skipped (empty condition)", "line 12 skipped (no action)"}) {
        SCOPED_TRACE(expected);
        EXPECT_TRUE(text.contains(expected));
    }
    EXPECT_FALSE(text.contains("line 2 "));
    EXPECT_FALSE(text.contains("line 4 "));
    // A rule that loads but carries an item no event matches: the operator is told.
    EXPECT_TRUE(text.contains("line 13: event item \" continue\" is none of Received, Sent, Post, Flag, Store, continue, "
                              "restart and never matches"));
    // Of the four loaded file rules, just the one with " continue" may cause this warning.
    EXPECT_EQ(text.count("never matches"), 1);
    EXPECT_TRUE(text.contains("line 13: action \"Move/Archive/2024\" uses the folder \"Archive\" only"));

    // The parsed forms the router walks.
    EXPECT_TRUE(rules[10].Restarts());
    EXPECT_FALSE(rules[10].Continues());
    EXPECT_FALSE(rules[11].Continues());  // "Sent, continue": the item is " continue"
    // Event items compare without regard to case, so "SENT" finds "Sent" even though the second
    // item of this rule is unusable.
    EXPECT_TRUE(rules[11].HasEventItem("SENT"));
    // The text is "X-Priority / notequal / 1": blanks around the slashes are trimmed from all
    // three parts.
    const auto conditions = rules[11].ConditionItems();
    ASSERT_EQ(conditions.size(), 1);
    EXPECT_EQ(conditions[0].Field, "X-Priority");
    EXPECT_EQ(conditions[0].Operator, "notequal");
    EXPECT_EQ(conditions[0].Value, "1");
    const auto actions = rules[11].ActionItems();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0].Name, "Flag");
    // Action arguments are not trimmed at the end. "Flag/Sent , Move/Archive/2024" splits at the
    // comma, leaving "Sent " with its blank.
    EXPECT_EQ(actions[0].Argument, "Sent ");
    EXPECT_EQ(actions[1].Name, "Move");
    // The argument keeps everything after the first slash; the warning above concerns what the
    // folder action makes of it.
    EXPECT_EQ(actions[1].Argument, "Archive/2024");
}

TEST(RoutingRulesParse, ConditionsActionsSourcesAndLineProblems)
{
    // Commas separate conditions and slashes separate their parts. After field, operator and
    // value, the whole rest becomes the connector, so "From/contains/a@b/unless/x" yields
    // "unless/x". A lone "To" is still returned, with an empty operator; refusing it is the job of
    // RoutingLineProblem.
    const QList<TRoutingCondition> conditions =
        ParseRoutingConditions(" Subject / begins / INQUIRY: LIST / or , From/contains/a@b/unless/x,To");
    ASSERT_EQ(conditions.size(), 3);
    EXPECT_EQ(conditions[0].Field, "Subject");
    EXPECT_EQ(conditions[0].Value, "INQUIRY: LIST");
    EXPECT_EQ(conditions[0].Connector, "or");
    EXPECT_EQ(conditions[1].Value, "a@b");
    EXPECT_EQ(conditions[1].Connector, "unless/x");
    EXPECT_EQ(conditions[2].Field, "To");
    EXPECT_TRUE(conditions[2].Operator.isEmpty());
    EXPECT_TRUE(ParseRoutingConditions("").isEmpty());

    // An action splits at its first slash only: " Forward Copy /a@b/c" gives the name "Forward
    // Copy", trimmed, and the argument "a@b/c".
    const QList<TRoutingAction> actions = ParseRoutingActions("Store/<Outbox>,post, Forward Copy /a@b/c");
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0].Argument, "<Outbox>");
    EXPECT_EQ(actions[1].Name, "post");
    EXPECT_TRUE(actions[1].Argument.isEmpty());
    EXPECT_EQ(actions[2].Name, "Forward Copy");
    EXPECT_EQ(actions[2].Argument, "a@b/c");

    // Parsing does not refuse a short line: the two missing fields come back empty. Tabs, blanks
    // and the 0xA0 character at the ends of a field are trimmed.
    TRoutingEntry entry = ParseRoutingLine("\t Received,CONTINUE \xA0; HF , PKT ");
    EXPECT_EQ(entry.Event, "Received,CONTINUE");
    EXPECT_TRUE(entry.Continues());
    EXPECT_EQ(entry.SourceItems(), L({"HF", "PKT"}));
    EXPECT_TRUE(entry.Conditions.isEmpty() && entry.Actions.isEmpty());

    struct Case {
        const char* line;
        const char* problem;
    };
    // An empty problem text means the line is accepted. The last two cases show why a value cannot
    // hold a slash: "text/html" is read as the value "text" followed by the connector "html".
    for (const Case& c : {
             Case{"received;;;Store/Inbox", ""},
             Case{"received;;;Store/Inbox;c;d;e", ""},
             Case{"received;;X-Priority/notequal/;Store/Inbox", ""},  // an empty value is a value
             Case{"received;;;", "no action"},
             Case{";;;Store", "no event"},
             Case{"received;;Subject/contains;Store", "condition without field, operator and value"},
             Case{"received;;/contains/x;Store", "condition without field, operator and value"},
             Case{"received;HF,;;Store", "empty source item"},
             Case{"received;;Store", "fewer than four fields"},
             Case{"received;;;Stroe/Inbox,Flag/New", "unknown action \"Stroe\""},
             Case{"received;;;store/Inbox,", ""},                 // a trailing comma adds nothing
             Case{"received;;Subject/equals/do *;*/Inbox", ""},  // the capture names the action
             Case{"received;;Subject/contains/x/AND,From/contains/y/Or,To/contains/z/unless;Store", ""},
             Case{"received;;<any header>/contains/text/html;Store",
                  "condition connector \"html\" is none of and, or, unless (a value cannot hold \"/\")"},
             Case{"received;;Subject/contains/1/2/or,From/contains/y;Store",
                  "condition connector \"2/or\" is none of and, or, unless (a value cannot hold \"/\")"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(RoutingLineProblem(c.line), c.problem);
    }
}

TEST_F(RoutingRulesFixture, ReloadsOnlyWhenTheFileOrTheModeChanged)
{
    // The fifth field is ignored, and the text has the same length as the "Post/B" version below,
    // so size cannot give that later change away.
    WriteRules("Post;user;;Post/A;first\r\n");
    EXPECT_EQ(RuleText(CurrentRoutingRules().at(8)), "Post;user;;Post/A");
    EXPECT_EQ(RoutingFileTime.load(), GetStoredFileDate(RulesFile()));
    // Rules out that both times above agree merely because no file date was found.
    EXPECT_NE(RoutingFileTime.load(), 0);

    Tamper(8);
    // A rebuild would have restored "Post/A", so the surviving mark proves the cached list was
    // used.
    EXPECT_EQ(CurrentRoutingRules().at(8).Actions, "tampered");  // unchanged file: not read again

    // Same size, same second: still seen as a change (past the file system's clock tick).
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WriteRules("Post;user;;Post/B;first\r\n");
    EXPECT_EQ(CurrentRoutingRules().at(8).Actions, "Post/B");

    // Deleted: the built-in rules alone, built once.
    ASSERT_TRUE(QFile::remove(QString::fromLatin1(RulesFile())));
    EXPECT_EQ(CurrentRoutingRules().size(), size_t(23));
    // Index 0 is a built-in rule, as index 8 no longer comes from a file. The mark must survive
    // here too: a missing file may not cause a rebuild on each call.
    Tamper(0);
    EXPECT_EQ(CurrentRoutingRules().at(0).Actions, "tampered");

    ServerMode = true;
    // The mark set above is gone as well, since the change of mode replaced the whole list.
    EXPECT_EQ(RuleTexts(CurrentRoutingRules()), ServerLeading + ServerTrailing);

    WriteRules("Post;user;;Post/C\n");
    EXPECT_EQ(RuleTexts(CurrentRoutingRules()), ServerLeading + L({"Post;user;;Post/C"}) + ServerTrailing);
}

TEST_F(RoutingRulesFixture, AFileThatCannotBeReadKeepsTheRulesAndIsTriedAgain)
{
    WriteRules("Post;user;;Post/A\r\n");
    ASSERT_EQ(CurrentRoutingRules().at(8).Actions, "Post/A");

    mailtest::LogCapture log;
    DebugLevel = 1;
    // Opened directly, not through WriteRules, because the descriptor has to stay open to hold the
    // lock while the rules are requested.
    const int fd = ::open(RulesFile().constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // the editor still writing it
    const QByteArray text = "Post;user;;Post/B\r\n";
    ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
    // The new text is already on disk, but the read fails under the lock, so the list built from
    // "Post/A" stays in use.
    EXPECT_EQ(CurrentRoutingRules().at(8).Actions, "Post/A");
    ResetRoutingList();
    EXPECT_EQ(CurrentRoutingRules().size(), size_t(23));  // no list yet: the built-ins meanwhile
    ::close(fd);
    // Closing the descriptor released the lock. The failed attempts must not have recorded the
    // file as read, or this call would still return the built-in rules.
    EXPECT_EQ(CurrentRoutingRules().at(8).Actions, "Post/B");
    EXPECT_TRUE(log.Text().contains("LoadRoutingList: cannot read "));
}

// An editor may save the file as UTF-8 or UTF-16 with a byte-order mark: the rules read as the
// system's text, and the mark belongs to no rule.
TEST_F(RoutingRulesFixture, AFileWithAByteOrderMarkIsReadAsText)
{
    const QString text = QStringLiteral("received;HF;Subject/contains/Gr\u00FC\u00DFe;Store/Mine\r\nPost;user;;Post/A\r\n");
    const auto encoded = [&](QStringConverter::Encoding encoding, const QString& t) {
        // Qt's encoder writes a byte-order mark only when asked to by this flag.
        QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
        return QByteArray(encoder.encode(t));
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf-8", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf-8, comment first", "\xEF\xBB\xBF; my rules\n" + text.toUtf8()},
        {"utf-16le", encoded(QStringConverter::Utf16LE, text)},
        {"utf-16be", encoded(QStringConverter::Utf16BE, QStringLiteral("; my rules\n") + text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so a "skipped" message is charged to the encoding that caused
        // it.
        mailtest::LogCapture log;
        WriteRules(c.bytes);
        // Makes each case build its list anew, independent of whether the change of file would be
        // noticed.
        ResetRoutingList();
        const std::vector<TRoutingEntry> rules = CurrentRoutingRules();
        ASSERT_EQ(rules.size(), size_t(23 + 2));
        // The characters arrive as single bytes, 0xFC and 0xDF. The literal is split before "e"
        // because a hex escape takes in every hex digit that follows and would read "\xDFe" as one
        // character.
        EXPECT_EQ(RuleText(rules.at(8)), "received;HF;Subject/contains/Gr\xFC\xDF" "e;Store/Mine");
        EXPECT_TRUE(rules.at(8).HasEventItem("Received"));
        EXPECT_EQ(RuleText(rules.at(9)), "Post;user;;Post/A");
        // A mark left in front of "; my rules" would stop it from being a comment, and it would be
        // reported as a line with too few fields.
        EXPECT_FALSE(log.Text().contains("skipped"));
    }
}

TEST_F(RoutingRulesFixture, AnEncryptedRulesFileIsRead)
{
    // Overrides the fixture's plain_ setting for this test.
    mailtest::ScopedEncryptFiles encrypt(true);
    ASSERT_TRUE(WriteStringsToFile(RulesFile(), L({"; mine", "received;Shadow.me;;Store/Mine"}), true));
    // Nothing exists under the plain name, so the rule found below can only come from the
    // encrypted form. It is at index 8 because the comment line before it makes no rule.
    ASSERT_FALSE(mailtest::FileExists(RulesFile()));
    EXPECT_EQ(RuleText(CurrentRoutingRules().at(8)), "received;Shadow.me;;Store/Mine");
}

TEST(RoutingEntryEvents, AnItemMatchesWholeInAnyAsciiCase)
{
    // An item must match as a whole, blanks included. Case is folded for ASCII letters only: 0xC9
    // and 0xE9 differ, while "vent" and "VENT" agree. An empty word matches an empty item, which
    // "a,,b", "a," and even "" contain.
    const struct {
        const char* event;
        const char* word;
        bool expected;
    } cases[] = {
        {"received,continue", "RECEIVED", true}, {"received,continue", "continue", true},
        {"Sent, continue", "continue", false},   {"received", "receive", false},
        {"receivedx", "received", false},        {"x,received", "Received", true},
        {"a,,b", "", true},                      {"a,", "", true},
        {"", "", true},                          {"", "a", false},
        {"\xC9vent", "\xE9vent", false},         {"\xC9vent", "\xC9VENT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " / " + c.word);
        TRoutingEntry entry;
        entry.Event = c.event;
        EXPECT_EQ(entry.HasEventItem(c.word), c.expected);
    }
}

TEST(RoutingEntryEvents, ItemsThatNoEventMatchesAreNamed)
{
    // The trailing comma leaves an empty item, which is not reported.
    EXPECT_TRUE(UnknownRoutingEventItems("RECEIVED,Continue,sent,post,flag,store,restart,").isEmpty());
    // Names come back as written in the rule, without the known items beside them, so a warning
    // can quote them.
    EXPECT_EQ(UnknownRoutingEventItems("Recieved,continue"), L({"Recieved"}));
    EXPECT_EQ(UnknownRoutingEventItems("#received"), L({"#received"}));
    EXPECT_EQ(UnknownRoutingEventItems("Sent, continue"), L({" continue"}));
    EXPECT_EQ(UnknownRoutingEventItems("Post:Query"), L({"Post:Query"}));
}

TEST(RoutingLineWarnings, RulesThatLoadButDoLessThanTheyRead)
{
    // None of these may warn: a subfolder written with a backslash, a trailing slash with nothing
    // behind it, slashes in the ignored fifth field, and a second slash in a Post action, which
    // names no folder.
    for (const char* quiet : {"received;;;Store/Inbox\\Work,Flag/New", "received;;;Store/<shadowfolder>,Move/Archive/",
                              "Sent,continue;;;Move/ Archive ;note/with/slashes", "Post;;;Post/SMTP/home"})
        EXPECT_TRUE(RoutingLineWarnings(quiet).isEmpty()) << quiet;
    // One line can earn several warnings; the event's comes before the action's.
    EXPECT_EQ(RoutingLineWarnings("Recieved;;;store/Lists/Ham"),
              L({"event item \"Recieved\" is none of Received, Sent, Post, Flag, Store, continue, restart and never matches",
                 "action \"store/Lists/Ham\" uses the folder \"Lists\" only (subfolders are written with \"\\\")"}));
}

TEST_F(RoutingRulesFixture, SharedRulesFollowTheFileAndTheModeAndOutliveTheirReplacement)
{
    WriteRules("Post;user;;Post/A\r\n");
    const auto first = SharedRoutingRules();
    ASSERT_TRUE(first);
    EXPECT_EQ(RuleTexts(*first), RuleTexts(CurrentRoutingRules()));
    // Compares the pointers, not the rules: an unchanged file must hand out the very same list.
    EXPECT_EQ(SharedRoutingRules(), first);  // unchanged file: not built again

    WriteRules("Post;user;;Post/BB\r\n");  // another size: seen as a change at once
    const auto second = SharedRoutingRules();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at(8).Actions, "Post/BB");
    // The reload made a new list and left the old one untouched, so a holder of the first pointer
    // still sees complete, unchanged rules.
    EXPECT_EQ(first->at(8).Actions, "Post/A");  // a walk in progress keeps its rules

    ServerMode = true;
    EXPECT_EQ(RuleTexts(*SharedRoutingRules()), ServerLeading + L({"Post;user;;Post/BB"}) + ServerTrailing);
    ASSERT_TRUE(QFile::remove(QString::fromLatin1(RulesFile())));
    EXPECT_EQ(RuleTexts(*SharedRoutingRules()), ServerLeading + ServerTrailing);
    // Without a built list the next request has to start from nothing, now in client mode and with
    // the file gone.
    ResetRoutingList();
    ServerMode = false;
    EXPECT_EQ(SharedRoutingRules()->size(), size_t(23));
}

TEST_F(RoutingRulesFixture, CopiesOutliveReloadsInOtherThreads)
{
    // Atomic because the reader thread and the test thread both use these without a lock.
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::thread reader([&] {
        while (!stop) {
            int length = 0;
            // Each pass walks its own copy without holding RouterLock, while the loop below
            // replaces the shared list.
            for (const TRoutingEntry& rule : CurrentRoutingRules())
                length += int(RuleText(rule).size());
            EXPECT_GT(length, 0);
            ++walks;
        }
    });
    for (int i = 0; i < 60; ++i) {
        // One "x" in the first round and 60 in the last, so the size differs each time and no wait
        // for the file clock is needed.
        const QByteArray action = "Post/" + QByteArray(i + 1, 'x');  // a new size every time
        WriteRules("Post;user;;" + action + "\r\n");
        LoadRoutingList();
        // Taken after the load and released at the end of each round, so the reader can get its
        // next copy.
        QMutexLocker lock(&RouterLock);
        ASSERT_EQ(RoutingList->Item(8)->Actions, action);
    }
    // Waits until at least ten walks are done; otherwise the writer could finish before the reader
    // had really run.
    while (walks < 10)
        std::this_thread::yield();
    // Must be set before the join, since the reader loops until it sees it.
    stop = true;
    reader.join();
}

}  // namespace
