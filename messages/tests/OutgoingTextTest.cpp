/*
 * Tests how outgoing text files are cut into messages, completed and handed to a router. The pure
 * cutting functions are called directly on line lists. The import tests write a file into a
 * scratch folder, run the import with the real parser, and inspect what a recording router
 * received. That router sits behind process-wide seams, codecs and folder paths, so the fixture
 * must install them before an import and put them back afterwards. A last test swaps the recorder
 * for the real router and reads the stored message back from the Outbox.
 */
#include "OutgoingText.h"

#include "DateTimeUtils.h"
#include "Folders.h"
#include "Mail.h"
#include "MailTestSupport.h"
#include "MessageIds.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "ProgramClock.h"
#include "RouterTestSupport.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <vector>

using mailtest::L;

namespace {

// The data root is joined without a separator, so BREVANT_TEST_DATA has to end with a slash.
inline QByteArray OutFixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "outtext/" + name;
}

// What the router was handed.
struct TRoutedCall {
    // These are copies, so a test can check them after the import has returned and its message is
    // gone.
    QByteArray Source, Event, To, Subject, Mid, Type, Via;
    QByteArrayList Header, Body;
};

// A temporary data root with settings stores, an Outbox, a MID list, the real parser and MIME
// encoder, and a recording router: "Received" is placed unless refuse is set; "Post:Query" is
// answered with X-Via "Tidewick" from the source "user" only.
class OutgoingTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old paths are saved before the first assignment below; TearDown puts these values
        // back.
        savedUser_ = UserRootPath;
        savedCommon_ = CommonRootPath;
        savedOutbox_ = OutBoxFolder;
        UserRootPath = CommonRootPath = root_.Path();
        OutBoxFolder = Make("Outbox/");
        // A fresh list means no MID counts as seen when a test begins, so a duplicate can only
        // come from the test itself.
        FreeMidList();
        MidList = new TThreadStringList;
        TMailCodecs codecs;
        codecs.ParseMessage = &ParseMessage;
        codecs.MimeEncodeMail = &MimeEncodeMail;
        SetMailCodecs(codecs);
        TStoreSeams seams;
        // The lambda captures this and writes to routed_ and queries_, so the seam has to be
        // removed while the fixture still exists.
        seams.RouteMessage = [this](TMail& message, const QByteArray& source, const QByteArray& event) {
            // Path queries are logged in queries_ and return early. The size of routed_ therefore
            // counts placement attempts only.
            if (event == "Post:Query") {
                queries_.append(source);
                if (source != "user")
                    return false;
                message.SetHeader("X-Via", "Tidewick");
                return true;
            }
            TRoutedCall call{source, event, message.GetHeader("To"), message.GetHeader("Subject"),
                             message.GetHeader("X-MID"), message.GetHeader("X-Type"), message.GetHeader("X-Via"),
                             message.Header, message.Body};
            // The call is recorded before the refusal is reported, so a test with refuse_ set can
            // still count the attempts.
            routed_.push_back(call);
            return !refuse_;
        };
        seams_ = std::make_unique<ScopedStoreSeams>(seams);
    }
    void TearDown() override
    {
        // The seams go first, so that nothing can reach the recording lambda while the rest of the
        // state is taken down.
        seams_.reset();
        SetMailCodecs(TMailCodecs{});
        FreeMidList();
        // One test sets these three globals. Left in place, they would let a later test's import
        // match the request extension.
        PredictWindRequestExtension.clear();
        PredictWindRequestAddress.clear();
        PredictWindRequestSubject.clear();
        OutBoxFolder = savedOutbox_;
        UserRootPath = savedUser_;
        CommonRootPath = savedCommon_;
    }

    // The returned path keeps the name's trailing slash, because callers append file names to it
    // directly.
    QByteArray Make(const char* name)
    {
        const QByteArray path = root_.Path() + name;
        QDir().mkpath(QFile::decodeName(path));
        return path;
    }
    // Copies a fixture into a folder; the copy's path.
    QByteArray Drop(const QByteArray& folder, const char* fixture)
    {
        const QByteArray path = folder + fixture;
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
        // in a function that returns a path.
        EXPECT_TRUE(mailtest::WriteBytes(path, mailtest::FileBytes(OutFixture(fixture))));
        return path;
    }

    mailtest::ScratchFolder root_;
    // Members are built in declaration order, and this one takes its path from root_, so root_
    // must stay above it.
    ScopedSettingsStores stores_{root_.Path()};
    ScopedSystemsList systems_;
    // With the clock held here, the time remembered for a placed message can be compared as the
    // exact text "2024/05/06 07:08:09".
    ScopedTestClock clock_{EncodeDateTime(2024, 5, 6, 7, 8, 9)};
    mailtest::ScopedEncryptFiles plain_{false};
    // A pointer lets SetUp install the seams after the paths and codecs are ready, and lets
    // TearDown remove them at a chosen moment.
    std::unique_ptr<ScopedStoreSeams> seams_;
    std::vector<TRoutedCall> routed_;
    QByteArrayList queries_;
    bool refuse_ = false;
    QByteArray savedUser_, savedCommon_, savedOutbox_;
};

TEST(OutgoingTextCut, CutsBreakBlocksSendBlocksAndTheRest)
{
    struct Case {
        const char* name;
        QByteArrayList lines;
        QList<QByteArrayList> expected;
    };
    // In the PACTOR case the "SB PACTOR" line moves to the front, "x" and "R:1" follow it, and the
    // empty line that stood before it is dropped. That input has six lines; the next case has five
    // and comes back unchanged.
    const Case cases[] = {
        {"two break messages, a last break with nothing after it",
         L({";c", "", "###break###", "A", "###break###", "B", "C", "###break###"}),
         {L({"A"}), L({"B", "C"})}},
        {"break lines count only where a message begins",
         L({"To: x", "", "body", "###break###", "more"}),
         {L({"To: x", "", "body", "###break###", "more"})}},
        {"break line is case-sensitive", L({"###BREAK###", "A"}), {L({"###BREAK###", "A"})}},
        {"send blocks ended by /EX in any case, comments between",
         L({"SP W1AW", "t", "/EX", "; note", "  ", "sb ALL", "b", "/ex", "St x", "open"}),
         {L({"SP W1AW", "t"}), L({"sb ALL", "b"}), L({"St x", "open"})}},
        {"text after blocks is one message", L({"SB A", "/EX", "plain", "###break###", "x"}),
         {L({"SB A"}), L({"plain", "###break###", "x"})}},
        {"forwarded PACTOR block turned the right way up",
         L({"x", "R:1", "", "SB PACTOR", " ", "body"}),
         {L({"SB PACTOR", "x", "R:1", " ", "body"})}},
        {"PACTOR block needs more than five lines", L({"x", "R:1", "", "SB PACTOR", "body"}),
         {L({"x", "R:1", "", "SB PACTOR", "body"})}},
        {"only comments", L({";a", "", " "}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutImportMessages(c.lines), c.expected);
    }
}

TEST(OutgoingTextCut, BareLineFeedsEndLines)
{
    // A line feed at the very end still splits: "d\n" gives "d" and an empty line, so four line
    // feeds' worth of text is not silently shortened.
    EXPECT_EQ(SplitImportLines(L({"a\nb", "c", "d\n"})), L({"a", "b", "c", "d", ""}));
}

TEST_F(OutgoingTextTest, TwoBreakMessagesAreRoutedAsReceivedFromImport)
{
    const QByteArray folder = Make("Import/");
    ASSERT_TRUE(ImportMessageFile(Drop(folder, "twobreaks.txt"), folder));
    ASSERT_EQ(routed_.size(), 2u);
    EXPECT_EQ(routed_[0].Subject, "First");
    EXPECT_EQ(routed_[0].Mid, "OTXTMID0001");
    EXPECT_EQ(routed_[1].Subject, "Second");
    // Only the first message has a MID known in advance; the second is given one during import, so
    // the test can only require that it is not empty.
    EXPECT_FALSE(routed_[1].Mid.isEmpty());
    for (const TRoutedCall& call : routed_) {
        EXPECT_EQ(call.Source, "Import");
        EXPECT_EQ(call.Event, "Received");
        EXPECT_EQ(call.Type, "Email; Inmsg");
    }
    // The router is asked for a path only for outgoing mail, and these messages are received.
    EXPECT_TRUE(queries_.isEmpty());
    // Placed messages are remembered with the current time when they carry no X-Date.
    EXPECT_EQ(MidList->GetValue("OTXTMID0001"), "2024/05/06 07:08:09");
    EXPECT_FALSE(MidList->GetValue(routed_[1].Mid).isEmpty());

    // The same file again: the first is a duplicate, the file is still handled.
    routed_.clear();
    EXPECT_TRUE(ImportMessageFile(Drop(folder, "twobreaks.txt"), folder));
    // The second message is routed again because it gets a new MID on each import, which the list
    // has not seen.
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].Subject, "Second");
}

// Windows tools write a byte-order mark, and some write UTF-16: the text is read as the system's
// text, so the header, the break lines and non-ASCII words are found.
TEST_F(OutgoingTextTest, ByteOrderMarkedFilesAreDecoded)
{
    // The first break line directly follows the byte-order mark, so a mark left in the text would
    // stop it from matching. The first message ends its lines with CR LF and the second with LF
    // alone, which covers both endings in one file.
    const QString text = QStringLiteral("###break###\r\nTo: a@example.com\r\nSubject: Gr\u00FC\u00DFe\r\n\r\nOne\r\n"
                                        "###break###\nTo: b@example.com\nSubject: Two\n\nTwo\n");
    const auto utf16 = [&](QStringConverter::Encoding encoding) {
        // The encoder is created anew for each call, so the mark is written at the start of each
        // file.
        QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf8bom.txt", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf16le.txt", utf16(QStringConverter::Utf16LE)},
        {"utf16be.txt", utf16(QStringConverter::Utf16BE)},
    };
    const QByteArray folder = Make("Import/");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routed_.clear();
        ASSERT_TRUE(mailtest::WriteBytes(folder + c.name, c.bytes));
        EXPECT_TRUE(ImportMessageFile(folder + c.name, folder));
        ASSERT_EQ(routed_.size(), 2u);
        EXPECT_EQ(routed_[0].To, "a@example.com");
        // In ISO-8859-1 the two non-ASCII letters are the single bytes FC and DF. Text decoded
        // with the wrong encoding would give other bytes here.
        EXPECT_EQ(routed_[0].Subject, "=?ISO-8859-1?Q?Gr=FC=DFe?=");
        EXPECT_EQ(routed_[1].To, "b@example.com");
        EXPECT_EQ(routed_[1].Subject, "Two");
    }
}

TEST_F(OutgoingTextTest, CompletesTypeAndPostingPathByFolder)
{
    const QByteArray other = Make("Import/");
    struct Case {
        const char* name;
        QByteArray folder;
        QByteArray type, via, source;
    };
    // The second case shows that the Outbox is recognised without its final slash and in upper
    // case. The source is "Import", followed by a dot and the path when there is one.
    const Case cases[] = {
        {"Outbox: posted with the router's path", OutBoxFolder, "Email; Outmail", "Tidewick", "Import.Tidewick"},
        {"Outbox without its slash, other case", OutBoxFolder.chopped(1).toUpper(), "Email; Outmail", "Tidewick",
         "Import.Tidewick"},
        {"another folder: received", other, "Email; Inmsg", "", "Import"},
        {"no folder: received", QByteArray(), "Email; Inmsg", "", "Import"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routed_.clear();
        queries_.clear();
        ASSERT_TRUE(ImportOneMessage(L({"To: bravo@example.com", "Subject: s", "", "text"}), c.folder));
        ASSERT_EQ(routed_.size(), 1u);
        EXPECT_EQ(routed_[0].Type, c.type);
        EXPECT_EQ(routed_[0].Via, c.via);
        EXPECT_EQ(routed_[0].Source, c.source);
        if (!c.via.isEmpty()) {
            // The order matters: "auto" is asked first, the seam declines it, and "user" is the
            // fallback that supplies the path.
            EXPECT_EQ(queries_, L({"auto", "user"}));
        }
    }

    // A type and path of its own are kept, and the router is not asked.
    routed_.clear();
    queries_.clear();
    ASSERT_TRUE(ImportOneMessage(L({"To: b@example.com", "X-Type: Email; Outmail", "X-Via: Own", "", "t"}), other));
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].Source, "Import.Own");
    EXPECT_TRUE(queries_.isEmpty());
}

TEST_F(OutgoingTextTest, IgnoredRefusedAndMissing)
{
    const QByteArray folder = Make("Import/");
    EXPECT_FALSE(ImportOneMessage(L({"*** not for sending", "To: a@example.com"}), folder));
    EXPECT_FALSE(ImportOneMessage(QByteArrayList(), folder));
    EXPECT_TRUE(routed_.empty());

    // An ignored message leaves the file handled.
    ASSERT_TRUE(mailtest::WriteBytes(folder + "skip.txt", "***skip\r\nTo: a@example.com\r\n"));
    // The same kind of message returns false from ImportOneMessage above, yet the file as a whole
    // counts as handled.
    EXPECT_TRUE(ImportMessageFile(folder + "skip.txt", folder));

    EXPECT_FALSE(ImportMessageFile(folder + "missing.txt", folder));

    // A message the router does not place is not remembered, and the file is not reported handled.
    refuse_ = true;
    EXPECT_FALSE(ImportMessageFile(Drop(folder, "twobreaks.txt"), folder));
    // Both messages were offered, so a refusal of the first does not stop the second from being
    // tried.
    EXPECT_EQ(routed_.size(), 2u);
    EXPECT_TRUE(MidList->GetValue("OTXTMID0001").isEmpty());
}

TEST_F(OutgoingTextTest, MidThatCannotBeListedIsRefused)
{
    // "=" ends a name in the MID list: such a MID would never be found again and would list "OWN1"
    // as seen, so a later message with that MID would be dropped as a duplicate.
    const QByteArray folder = Make("Import/");
    const QByteArray text = "X-MID: OWN1=x\r\nTo: a@example.com\r\nSubject: Equals\r\n\r\nbody\r\n";
    ASSERT_TRUE(mailtest::WriteBytes(folder + "eq.txt", text));
    EXPECT_FALSE(ImportMessageFile(folder + "eq.txt", folder));
    // The second try shows that the first left no trace: a MID remembered as seen would make this
    // a duplicate, and a file with a duplicate is reported as handled.
    EXPECT_FALSE(ImportMessageFile(folder + "eq.txt", folder));
    EXPECT_TRUE(routed_.empty());
    EXPECT_LT(MidList->IndexOfName("OWN1"), 0);
}

TEST_F(OutgoingTextTest, LineFeedFileGivesSeparateFields)
{
    const QByteArray folder = Make("Import/");
    ASSERT_TRUE(ImportMessageFile(Drop(folder, "lfonly.txt"), folder));
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].To, "alpha@example.com");
    EXPECT_EQ(routed_[0].Subject, "Unix lines");
    EXPECT_TRUE(routed_[0].Body.contains("Body two."));
    // If a bare line feed were not taken as a line end, several fields would share one entry and
    // the feed would show up here.
    for (const QByteArray& line : routed_[0].Header + routed_[0].Body) {
        EXPECT_FALSE(line.contains('\n')) << line.toStdString();
    }
}

TEST_F(OutgoingTextTest, AttachmentsStayInsideTheirFolder)
{
    const QByteArray folder = Make("Import/");
    const QByteArray outside = Make("Private/");
    // This folder must exist for "sub/../data.bin" to resolve; the "none/../data.bin" case differs
    // only in that its folder is absent.
    Make("Import/sub/");
    ASSERT_TRUE(mailtest::WriteBytes(folder + "data.bin", "DATA"));
    // The files outside the folder really exist, so their refusal is due to where they lie and not
    // to a missing file.
    ASSERT_TRUE(mailtest::WriteBytes(root_.Path() + "secret.txt", "SECRET"));
    ASSERT_TRUE(mailtest::WriteBytes(outside + "key.txt", "KEY"));
    // The link's name lies inside the folder but its target does not, so a check on the path text
    // alone would accept it.
    ASSERT_TRUE(QFile::link(QFile::decodeName(outside + "key.txt"), QFile::decodeName(folder + "link.txt")));

    // The good message goes; the one reaching out of the folder is refused and the file is faulty.
    EXPECT_FALSE(ImportMessageFile(Drop(folder, "attach.txt"), folder));
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].Subject, "Good");
    EXPECT_TRUE(routed_[0].Body.join('\n').contains("data.bin"));
    // This is the Base64 form of the four bytes "DATA", which proves that the file's content was
    // attached and not just its name.
    EXPECT_TRUE(routed_[0].Body.contains("REFUQQ=="));

    struct Case {
        QByteArray reference;
        bool accepted;
    };
    const Case cases[] = {
        {"data.bin", true},
        {folder + "data.bin", true},
        {"\"" + folder + "sub/../data.bin\"", true},
        {"\"" + folder + "none/../data.bin\"", false},
        {"../secret.txt", false},
        {folder + "../secret.txt", false},
        {outside + "key.txt", false},
        {"link.txt", false},
        {"missing.bin", false},
        {"sub/data.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        QByteArray reason;
        const QByteArrayList body{"text", "[Attachment: " + c.reference + "]"};
        EXPECT_EQ(CheckImportAttachments(body, folder, reason), c.accepted) << reason.toStdString();
        // The reason is filled exactly when the body is refused, which is why a new empty one is
        // declared for each case.
        EXPECT_EQ(reason.isEmpty(), c.accepted);
    }
    // Without a folder the lines stay in the body and nothing is read.
    QByteArray reason;
    EXPECT_TRUE(CheckImportAttachments(L({"[Attachment: /etc/passwd]"}), QByteArray(), reason));
}

TEST_F(OutgoingTextTest, PredictWindRequestFileBecomesOneRequest)
{
    const QByteArray folder = Make("PredictWind/");
    PredictWindRequestExtension = ".pwr";
    PredictWindRequestAddress = "request@forecast.example";
    PredictWindRequestSubject = "PredictWind Request";
    // The extension is set in lower case and the file name has it in upper case, so the match has
    // to ignore case.
    ASSERT_TRUE(mailtest::WriteBytes(folder + "route.PWR", "WAYPOINTS 1 2 3\r\n"));
    ASSERT_TRUE(ImportMessageFile(folder + "route.PWR", folder));
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].To, "request@forecast.example");
    EXPECT_EQ(routed_[0].Subject, "PredictWind Request");
    // The request is outgoing although its folder is not the Outbox.
    EXPECT_EQ(routed_[0].Type, "Email; Outmail");
    EXPECT_EQ(routed_[0].Source, "Import.Tidewick");
    EXPECT_TRUE(routed_[0].Body.join('\n').contains("route.PWR"));
    // The 17 bytes of the file become 24 Base64 characters, found here as one whole body line.
    EXPECT_TRUE(routed_[0].Body.contains(MimeBase64Encode("WAYPOINTS 1 2 3\r\n", false)));

    // A text file beside it is read as messages.
    routed_.clear();
    ASSERT_TRUE(ImportMessageFile(Drop(folder, "sendblocks.txt"), folder));
    EXPECT_EQ(routed_.size(), 2u);

    // A name the reference line would misread is quoted; one with a line break is refused.
    EXPECT_EQ(PredictWindRequestLines("/p/a as b.pwr").last(), "[Attachment: \"/p/a as b.pwr\"]");
    EXPECT_EQ(PredictWindRequestLines("/p/a.pwr").last(), "[Attachment: /p/a.pwr]");
    EXPECT_TRUE(PredictWindRequestLines("/p/a\nTo: x.pwr").isEmpty());
}

} // namespace

namespace {

class OutgoingTextRouted : public routertest::RouterFixture
{
};

// The real router: an outgoing message without type or path, dropped for the Outbox, is stored
// there posted by the path the posting list gives user mail.
TEST_F(OutgoingTextRouted, OutboxDropIsPostedByTheRouter)
{
    // Starting from the codecs already installed keeps the base fixture's other entries; only the
    // parser is replaced.
    TMailCodecs codecs = MailCodecs();
    codecs.ParseMessage = &ParseMessage;
    SetMailCodecs(codecs);
    FreeMidList();
    MidList = new TThreadStringList;
    // The "user" line has to win over the "Import" line, and the text in parentheses does not
    // become part of X-Via.
    UsePostingList(L({"Import,email=SMTP.home", "user,email=Tidewick(user-generated email)"}));
    // The file lies in a folder of its own; the folder passed to the import below is what makes
    // the message outgoing.
    const QByteArray drop = Make("Drop/") + "out.txt";
    ASSERT_TRUE(mailtest::WriteBytes(drop, "To: bravo@example.com\r\nSubject: From the logger\r\n\r\nHello.\r\n"));

    EXPECT_TRUE(ImportMessageFile(drop, OutBoxFolder));
    QByteArrayList stored;
    ListFiles(OutBoxFolder + "*.msg", stored);
    ASSERT_EQ(stored.size(), 1);
    // ListFiles returns bare names, so the folder is put in front again before the headers are
    // read.
    const QByteArray file = OutBoxFolder + stored.first();
    EXPECT_EQ(Header(file, "Subject"), "From the logger");
    EXPECT_EQ(Header(file, "X-Via"), "Tidewick");
    EXPECT_EQ(Header(file, "X-Status"), "Posted");
    EXPECT_FALSE(MidList->GetValue(Header(file, "X-MID")).isEmpty());
    FreeMidList();
}

} // namespace
