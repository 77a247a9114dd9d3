// The limits file of a system: lookups, notices and cutting a message down for the link.

#include "MessageLimits.h"

#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray LimitsFilePathOf(const QTemporaryDir& dir)
{
    return UnicodeToAnsi(dir.path()) + '/';
}

// Replaces the file's whole content, so a test can rewrite a limits file in place. It returns void
// because ASSERT_ needs that; a failed assertion leaves just this helper, and the calling test
// runs on.
void LimitsFileWriteBytes(const QByteArray& path, const QByteArray& bytes)
{
    QFile file(AnsiToUnicode(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TRadioLimits Limits(const QByteArrayList& lines)
{
    TRadioLimits limits;
    limits.SetLines(lines);
    return limits;
}

TLimitsContact Contact(const QByteArray& mode)
{
    TLimitsContact contact;
    contact.RemoteCall = "K1ABC";
    contact.MyCall = "W1AW";
    contact.LinkMode = mode;
    contact.SystemName = "Tidewick";
    contact.ProgramName = "Brevant";
    return contact;
}

} // namespace

TEST(LimitsFile, LookupsByModeCallsignAndExtension)
{
    const TRadioLimits limits = Limits({"; comment", "", "no equals sign", "mode-names=Pactor1;Pactor2,Pactor3",
                                        "body-limit=1000,2000,3000", "k1abc.BODY-LIMIT=50;60", "txt=10000;20000;x",
                                        "K1ABC.jpg=1,2,3"});
    // Of the eight lines, the comment, the empty one and the one without an equals sign are
    // dropped.
    EXPECT_EQ(limits.Lines().size(), 5);
    struct Case { const char* call; const char* mode; qint64 body; qint64 txt; qint64 jpg; qint64 doc; };
    // The mode's place in mode-names picks the number in each list: Pactor2 is second, so K1ABC
    // gets 60 from 50;60. A type with no line at all has limit 0, while a listed type with no
    // usable number for the mode has no limit.
    const Case cases[] = {
        {"W1XYZ", "Pactor1", 1000, 10000, 0, 0},
        {"W1XYZ", "pactor3", 3000, NoRadioLimit, 0, 0},                // "x" is no number: no limit
        {"W1XYZ", "telnet", NoRadioLimit, NoRadioLimit, 0, 0},         // mode not listed
        {"K1ABC", "Pactor2", 60, 20000, 2, 0},                         // the user's own lines first
        {"K1ABC", "Pactor3", NoRadioLimit, NoRadioLimit, 3, 0},        // the user's list is too short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << ' ' << c.mode);
        // For K1ABC in Pactor3 the user's two-number list gives no limit; the lookup does not fall
        // back to the general 3000.
        EXPECT_EQ(limits.BodyLimit(c.call, c.mode), c.body);
        EXPECT_EQ(limits.AttachmentLimit(c.call, "txt", c.mode), c.txt);
        EXPECT_EQ(limits.AttachmentLimit(c.call, "jpg", c.mode), c.jpg);
        EXPECT_EQ(limits.AttachmentLimit(c.call, "doc", c.mode), c.doc);
    }
    // Without "mode-names" the four Pactor modes are the list.
    EXPECT_EQ(Limits({"body-limit=1,2,3,4"}).BodyLimit("X", "Pactor4"), 4);
    EXPECT_EQ(Limits({"body-limit=1,2,3,4"}).BodyLimit("X", "Packet"), NoRadioLimit);
}

TEST(LimitsFile, NoticeTemplates)
{
    TLimitNoticeValues values;
    values.FileName = "report.txt";
    values.FileSize = 12345;
    values.Ext = "txt";
    values.Limit = 10000;
    values.Mode = "Pactor3";
    values.System = "Tidewick";
    values.ProgramName = "Brevant";
    values.UserCallsign = "K1ABC";
    values.StationCallsign = "W1AW";
    // 12345 bytes reads 12.4K although the nearest tenth is 12.3K, and the 10-byte file further
    // down reads 0.1K: file sizes go up to the next tenth. Limits do not, as the 13-byte limit
    // below reads 0.0K.
    EXPECT_EQ(FillLimitNotice(DefaultAttSizeNotice, values),
              "Attachment \"report.txt\" (12.4K bytes) deleted (max size for \"txt\" files in Pactor3 mode is 10.0K "
              "bytes).");
    // Placeholders match in either case, and // becomes the single byte B6, which shows up as a
    // line break once the notice stands in a body.
    EXPECT_EQ(FillLimitNotice("%FILESIZEBYTES%/%limitbytes% %System% %programname% %usercallsign%>%stationcallsign%//x",
                              values),
              "12345/10000 Tidewick Brevant K1ABC>W1AW\xB6x");
    EXPECT_EQ(FillLimitNotice(DefaultBodySizeNotice, values),
              "...snip...\xB6\xB6Message truncated, exceeds 10.0Kbyte limit for Pactor3 mode.");

    struct Case { double kilo; const char* text; };
    // Four characters stand before the K: 99.96 would round to 100.0, one too many, so the decimal
    // goes, and 12345 does not fit at all and gives asterisks.
    const Case cases[] = {{0.1, "0.1K"}, {12.445, "12.4K"}, {99.96, "100K"}, {999.9, "1000K"}, {12345.0, "****K"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kilo);
        EXPECT_EQ(FormatLimitKilo(c.kilo), c.text);
    }
}

TEST(LimitsFile, BodyIsCutOnlyPastTheLimit)
{
    // "Hello" + CR LF + "World" + CR LF is 14 bytes.
    const TRadioLimits limits = Limits({"body-limit=14,13"});
    TMail exact;
    exact.Body = {"Hello", "World"};
    EXPECT_FALSE(ApplyRadioLimitsWith(exact, Contact("Pactor1"), limits));
    EXPECT_EQ(exact.Body, QByteArrayList({"Hello", "World"}));

    TMail over;
    over.Body = {"Hello", "World"};
    // Pactor2 takes the second limit, 13, so the last line end no longer fits. The notice
    // continues the cut line, and its two line marks give the empty line and the sentence after
    // it.
    EXPECT_TRUE(ApplyRadioLimitsWith(over, Contact("Pactor2"), limits));
    EXPECT_EQ(over.Body, QByteArrayList({"Hello", "World...snip...", "",
                                         "Message truncated, exceeds 0.0Kbyte limit for Pactor2 mode."}));
}

// Reference lines are files, not text: they neither count towards the body limit nor go with the
// cut text, and each file is judged by its own limit.
TEST(LimitsFile, BodyLimitCutsTheTextAndKeepsTheFiles)
{
    QTemporaryDir dir;
    const QByteArray folder = LimitsFilePathOf(dir);
    LimitsFileWriteBytes(folder + "small.txt", QByteArray(10, 'a'));
    LimitsFileWriteBytes(folder + "big.txt", QByteArray(500, 'b'));
    const QByteArray small = "[Attachment: " + folder + "small.txt]";
    const QByteArray big = "[Attachment: " + folder + "big.txt]";
    // The cut notice opens with //, so it gets a line of its own instead of being joined to the
    // last text kept.
    const TRadioLimits limits = Limits({"mode-names=Pactor1", "body-limit=14", "txt=100",
                                        "body-size-notice=//cut", "att-size-notice=%filename% dropped"});
    struct Case {
        const char* name;
        QByteArrayList body;
        bool cut;
        QByteArrayList result;
    };
    // The text Hello, World!!, ! is 7 + 9 + 3 = 19 bytes with line ends; cut at 14 it stops right
    // after World!!. With Hello, World, Again the cut falls after the line end of World, and no
    // empty line is left before the notice. Files follow the notice in their order, and the notice
    // for a dropped file comes last.
    const Case cases[] = {
        {"text within the limit, the line past it", {"Hello", small, "World"}, false, {"Hello", small, "World"}},
        {"text past the limit, the file at the end", {"Hello", "World!!", "!", small}, true, {"Hello", "World!!", "cut", small}},
        {"the file in the text", {small, "Hello", "World", "Again"}, true, {"Hello", "World", "cut", small}},
        {"a file over its own limit after a cut", {"Hello", "World", "Again", big, small}, true,
         {"Hello", "World", "cut", small, "big.txt dropped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMail mail;
        mail.Body = c.body;
        EXPECT_EQ(ApplyRadioLimitsWith(mail, Contact("Pactor1"), limits, folder), c.cut);
        EXPECT_EQ(mail.Body, c.result);
    }
}

TEST(LimitsFile, AttachmentsOverTheirLimitAreDroppedWithANotice)
{
    QTemporaryDir dir;
    const QByteArray folder = LimitsFilePathOf(dir);
    LimitsFileWriteBytes(folder + "big.txt", QByteArray(12345, 'a'));
    LimitsFileWriteBytes(folder + "small.txt", QByteArray(100, 'b'));
    LimitsFileWriteBytes(folder + "pic.jpg", QByteArray(10, 'c'));
    // No line names exe, so its limit is 0, but an empty file is not over 0 and stays.
    LimitsFileWriteBytes(folder + "empty.exe", QByteArray());

    TMail mail;
    // The first reference line stands first in the body: it must go as well, and the loop end.
    mail.Body = {"[Attachment: " + folder + "big.txt]", "Text", "[Attachment: " + folder + "pic.jpg]",
                 "[Attachment: " + folder + "small.txt]", "[Attachment: " + folder + "empty.exe]"};
    const TRadioLimits limits = Limits({"mode-names=Pactor3", "txt=10000"});
    EXPECT_TRUE(ApplyRadioLimitsWith(mail, Contact("Pactor3"), limits, folder));
    // Kept lines hold their order and the notices are appended in the order of the drops. A type
    // with no line gets the unsupported-type notice instead of the size one.
    EXPECT_EQ(mail.Body,
              QByteArrayList({"Text", "[Attachment: " + folder + "small.txt]", "[Attachment: " + folder + "empty.exe]",
                              "Attachment \"big.txt\" (12.4K bytes) deleted (max size for \"txt\" files in Pactor3 "
                              "mode is 10.0K bytes).",
                              "Attachment \"pic.jpg\" (0.1K bytes) deleted (not a supported file type)."}));

    // A mode that is not listed lets listed types through; unlisted types still go.
    TMail telnet;
    telnet.Body = {"[Attachment: " + folder + "big.txt]", "[Attachment: " + folder + "pic.jpg]"};
    EXPECT_TRUE(ApplyRadioLimitsWith(telnet, Contact("telnet"), limits, folder));
    EXPECT_EQ(telnet.Body.size(), 2);
    EXPECT_EQ(telnet.Body.first(), "[Attachment: " + folder + "big.txt]");
}

TEST(LimitsFile, ANoticeInTheFormOfAReferenceIsLookedAtAfterTheBody)
{
    QTemporaryDir dir;
    const QByteArray folder = LimitsFilePathOf(dir);
    LimitsFileWriteBytes(folder + "big.txt", QByteArray(12345, 'a'));
    LimitsFileWriteBytes(folder + "pic.jpg", QByteArray(10, 'c'));

    TMail mail;
    mail.Body = {"[Attachment: pic.jpg]", "Text", "[Attachment: big.txt]", "End"};
    const TRadioLimits limits =
        Limits({"mode-names=Pactor3", "txt=10000", "att-type-notice=Dropped %filename%//[Attachment: big.txt]",
                "att-size-notice=Big"});
    EXPECT_TRUE(ApplyRadioLimitsWith(mail, Contact("Pactor3"), limits, folder));
    // pic.jpg goes first and appends its notice with a new reference; the big.txt of the body
    // gives the first Big. The appended reference is then reached and gives the second.
    EXPECT_EQ(mail.Body, QByteArrayList({"Text", "End", "Dropped pic.jpg", "Big", "Big"}));

    // A notice naming the file it drops is looked at once, not again and again.
    mail.Body = {"Text", "[Attachment: big.txt]"};
    const TRadioLimits again = Limits({"mode-names=Pactor3", "txt=10000", "att-size-notice=Big//[Attachment: big.txt]"});
    EXPECT_TRUE(ApplyRadioLimitsWith(mail, Contact("Pactor3"), again, folder));
    // The reference in the first notice is looked at and replaced by a second notice; the one in
    // that second notice stays.
    EXPECT_EQ(mail.Body, QByteArrayList({"Text", "Big", "Big", "[Attachment: big.txt]"}));
}

TEST(LimitsFile, FileIsReadPerSystemAndAgainWhenItChanges)
{
    QTemporaryDir dir;
    // UserRootPath and the cache outlive the test, so the old root is put back and the cache
    // emptied at the end.
    const QByteArray savedRoot = UserRootPath;
    UserRootPath = LimitsFilePathOf(dir);
    ClearRadioLimitsCache();
    EXPECT_TRUE(LoadRadioLimits("Tidewick").IsEmpty());  // missing file: no limits
    // The missing file above must not be remembered as having no limits, or this one would go
    // unread.
    LimitsFileWriteBytes(LimitsFileName("Tidewick"), "body-limit=100\r\n");
    LimitsFileWriteBytes(LimitsFileName("Thornval"), "body-limit=200\r\n");
    // Same date text for both files: each system still keeps its own limits.
    SetStoredFileDate(LimitsFileName("Thornval"), GetStoredFileDate(LimitsFileName("Tidewick")));
    EXPECT_EQ(LoadRadioLimits("Tidewick").BodyLimit("X", "Pactor1"), 100);
    EXPECT_EQ(LoadRadioLimits("Thornval").BodyLimit("X", "Pactor1"), 200);

    LimitsFileWriteBytes(LimitsFileName("Tidewick"), "body-limit=300\r\n");
    // The new text is as long as the old one and may be written within the same tick of the file's
    // clock, so the date is moved on by hand to make the change visible.
    SetStoredFileDate(LimitsFileName("Tidewick"), GetStoredFileDate(LimitsFileName("Tidewick")) + 1);
    EXPECT_EQ(LoadRadioLimits("Tidewick").BodyLimit("X", "Pactor1"), 300);

    LimitsFileWriteBytes(LimitsFileName("Empty"), QByteArray());
    EXPECT_TRUE(LoadRadioLimits("Empty").IsEmpty());
    // Entries read from the temporary folder must not be found by a later test.
    ClearRadioLimitsCache();
    UserRootPath = savedRoot;
}
