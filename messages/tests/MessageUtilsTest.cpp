// The store's message utilities: station information block, message dates, which files count as
// messages, BBS and quote wrapping, quoted-printable decoding (Python's quopri as a second opinion),
// and automatic posting through a fake router.

#include "DateTimeUtils.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MailTestSupport.h"
#include "MessageUtils.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "PythonTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using mailtest::L;
using mailtest::WriteBytes;

namespace {

// Writes a throwaway ini holding only a [Hardware] section, so each case's text depends on nothing
// but its own lines. The pinned facts make the sys line a constant: a speed of 98765432.1 is shown
// in millions with two decimals, 98.77.
QByteArray InfoText(const QByteArrayList& hardware)
{
    mailtest::ScratchFolder folder;
    const QByteArray file = folder.File("Brevant.ini");
    WriteBytes(file, "[Hardware]\r\n" + hardware.join("\r\n") + "\r\n");
    TIniFile2 ini(file);
    TStationFacts facts;
    facts.OsWord = "Linux";
    facts.FreeMemoryMB = 1234;
    facts.TotalMemoryMB = 7890;
    facts.FpuSpeed = 98765432.1;
    return BuildStationInfoText(ini, facts);
}

}  // namespace

TEST(MsgUtilsStationInfo, BlockLines)
{
    const QByteArray sys = "Brevant info:\r\nsys: Linux/1234/7890MB/98.77\r\n";
    struct Case {
        const char* name;
        QByteArrayList hardware;
        QByteArray expected;
    } cases[] = {
        {"ptc with radio on its own port",
         L({"DecoderType=PTC-IIusb", "PTC-IIusb Port=COM3:57600,N,8,1", "Radio Mode=2",
            "PTC-IIusb Center Tone=1500", "Firmware Version=3.8", "Control Mode=1", "Radio Type*=IC-718",
            "RadioPort=/dev/ttyUSB1:9600", "IC-718 RS232mode=1", "VFO/Memory=b", "IcomAddress=5E",
            "Radio Filters=2"}),
         sys + "modem: PTC-IIusb/COM3/57600/USB/1500/3.8\r\nradio: dCOM/IC-718//dev/ttyUSB1/9600/rs232/B/5E/nml\r\n"},
        {"no settings, no radio", {}, sys + "modem: ?///?/?\r\n"},
        {"control mode 2 leaves the port empty, RadioType as fallback",
         L({"DecoderType=KAM", "KAM Port=COM1:9600", "Radio Mode=9", "Control Mode=2", "RadioType=TS-480",
            "RadioPort=COM2:4800"}),
         sys + "modem: KAM/COM1/9600//?\r\nradio: dPTC/TS-480//4800/A//-\r\n"},
        {"item past the end of its list", L({"DecoderType=ptc-iinet", "Control Mode=7", "Radio Filters=4"}),
         sys + "modem: ptc-iinet///?/?/\r\nradio: ////ttl/A//\r\n"},
    };
    // The modem line starts with decoder, port and speed: "COM3:57600,N,8,1" gives COM3/57600 and
    // the rest is dropped. A missing setting shows "?", one past the end of its list (Radio
    // Mode=9) shows nothing. The two PTC decoders have a sixth field for the center tone, which
    // KAM lacks. Without radio settings there is no radio line at all; with control mode 2 that
    // line also loses its ttl or rs232 field.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InfoText(c.hardware).toStdString(), c.expected.toStdString());
    }
}

TEST(MsgUtilsStationInfo, ThisMachine)
{
    // Live values differ from machine to machine and from call to call, so only their bounds and
    // the fixed start of the text can be checked.
    const TStationFacts facts = CurrentStationFacts();
    EXPECT_EQ(facts.OsWord, "Linux");
    EXPECT_GT(facts.TotalMemoryMB, 0);
    EXPECT_LE(facts.FreeMemoryMB, facts.TotalMemoryMB);
    EXPECT_TRUE(BuildStationInfoText().startsWith("Brevant info:\r\nsys: Linux/"));
}

TEST(MsgUtilsDates, MessageDateText)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 12, 0, 0));
    // Date wins over X-Date, and its weekday and offset are dropped from the shown text.
    EXPECT_EQ(GetMessageDateText(0, L({"Date: Tue, 05 Mar 2024 14:07:09 +0000", "X-Date: 2020/01/01 00:00"})),
              "2024/03/05 14:07:09");
    // A date that can't be parsed is handed back as it stands, not replaced by an empty text.
    EXPECT_EQ(GetMessageDateText(0, L({"Date: sometime soon"})), "sometime soon");
    EXPECT_EQ(GetMessageDateText(0, L({"X-WL2K-Date: 2024/03/05 14:07"})),
              FormatDateTimeDisplay(false, EncodeDateTime(2024, 3, 5, 14, 7)));
    // The first argument, 0 or 1, picks the same display form as the false or true given to
    // FormatDateTimeDisplay.
    EXPECT_EQ(GetMessageDateText(1, L({"X-Date: 2024/03/05 14:07:09"})),
              FormatDateTimeDisplay(true, EncodeDateTime(2024, 3, 5, 14, 7, 9)));
    // The search ends at the blank line after the header, so a "Date:" in the body is not taken.
    EXPECT_EQ(GetMessageDateText(0, L({"Subject: none", "", "Date: in the body"})), "");

    // On local time a mail or B2 date (UTC) shows as the local time of that instant, as the
    // station's own stamps do.
    ScopedTestClock local(EncodeDateTime(2027, 1, 1, 6), "America/New_York", true);
    // New York is five hours behind UTC in January, so 04:59:59 on New Year's Day falls on the
    // last evening of the old year: day, month and year must all roll back.
    EXPECT_EQ(GetMessageDateText(0, L({"Date: Fri, 01 Jan 2027 04:59:59 +0000"})), "2026/12/31 23:59:59");
    // The same instant written with its own offset must give the same text; shifting it without
    // reading "-0500" would be five hours out.
    EXPECT_EQ(GetMessageDateText(0, L({"Date: Thu, 31 Dec 2026 23:59:59 -0500"})), "2026/12/31 23:59:59");
    EXPECT_EQ(GetMessageDateText(1, L({"X-WL2K-Date: 2027/01/01 04:59"})),
              FormatDateTimeDisplay(true, EncodeDateTime(2026, 12, 31, 23, 59)));
    // X-Date is local time already, so it is shown unshifted, unlike the two kinds above.
    EXPECT_EQ(GetMessageDateText(0, L({"X-Date: 2026/12/31 23:59:59"})),
              FormatDateTimeDisplay(false, EncodeDateTime(2026, 12, 31, 23, 59, 59)));
}

// The root and folder paths are globals that the tests overwrite, so SetUp saves the root and
// TearDown puts it back and clears the others. Without that, the paths of a deleted scratch folder
// would reach the next test. Each test gets a new fixture, and with it an empty folder.
class MsgUtilsFiles : public ::testing::Test
{
protected:
    void SetUp() override { savedRoot_ = UserRootPath; }
    void TearDown() override
    {
        UserRootPath = savedRoot_;
        ClearStoreFolderPaths();
    }
    // Creates the folders on the way, writes the file and returns its full path, so a table of
    // cases can create its files while it is being built. The default bytes are a small complete
    // message, because an empty file would not count as indexable.
    QByteArray Write(const QByteArray& relative, const QByteArray& bytes = "X-Type: Email\r\n\r\nbody\r\n")
    {
        const QByteArray path = temp_.Path() + relative;
        QDir().mkpath(AnsiToUnicode(ExtractPathPart(path)));
        WriteBytes(path, bytes);
        return path;
    }
    mailtest::ScratchFolder temp_;
    QByteArray savedRoot_;
    mailtest::ScopedEncryptFiles plain_{false};
};

TEST_F(MsgUtilsFiles, EveryFolderSettingEmptyMatchesNothing)
{
    // An empty setting is a prefix of every path. Compared as such, an unset Logs or Files folder
    // would shut out all messages, and an unset fax folder would let every .hdr file in.
    UserRootPath.clear();
    ClearStoreFolderPaths();
    mailtest::ScopedMailFolders files{QByteArray(), QByteArray()};
    const QByteArray message = Write("InBox/a.msg");
    EXPECT_TRUE(IsMessageFolderFile(message));
    EXPECT_TRUE(IsIndexableFile(message));
    EXPECT_FALSE(IsIndexableFile(Write("InBox/fax.hdr")));
}

TEST_F(MsgUtilsFiles, IndexableFiles)
{
    UserRootPath = temp_.Path();
    CaptureFolder = temp_.Path() + "Capture/";
    LogsFolder = temp_.Path() + "Logs/";
    // This one is relative on purpose: it must match inside a path, as in
    // "Spell/Dictionary/words.txt", not just directly below the root.
    DictionaryFolder = "Dictionary/";
    FaxFilesFolder = temp_.Path() + "Fax/";
    mailtest::ScopedMailFolders files(temp_.Path() + "Files/", QByteArray());
    // Name, place and content all count. "msglist" is refused in either case and with either
    // extension, as are a leading "~", an empty file and a second extension as in "a.bin.txt". The
    // fax folder takes only .hdr files, extensions match in any case, and a message lying directly
    // in the root belongs to no folder.
    const std::pair<QByteArray, bool> cases[] = {
        {Write("InBox/MsgList.txt"), false},
        {Write("InBox/msglist.msg"), false},
        {Write("InBox/empty.msg", ""), false},
        {Write("InBox/~draft.msg"), false},
        {Write("InBox/note.doc"), false},
        {Write("InBox/a.bin.txt"), false},
        {Write("Files/a.msg"), false},
        {Write("Logs/a.txt"), false},
        {Write("Capture/a.txt"), false},
        {Write("Spell/Dictionary/words.txt"), false},
        {Write("root.msg"), false},
        {Write("Fax/pic.hdr"), true},
        {Write("Fax/a.msg"), false},
        {Write("Fax/~pic.HDR"), false},
        {Write("My Folder/b.EML"), true},
        {Write("InBox/c.msg"), true},
        {Write("InBox/d.dnl"), true},
        {Write("InBox/e.upl"), true},
        {Write("InBox/f.txt"), true},
        {temp_.Path() + "InBox/missing.msg", false},
    };
    for (const auto& [path, indexable] : cases) {
        SCOPED_TRACE(path.constData());
        EXPECT_EQ(IsIndexableFile(path), indexable);
    }
    EXPECT_FALSE(IsMessageFolderFile(temp_.Path() + "root.msg"));
    // Only the place is judged here: x.doc has a refused extension and was not even written, yet
    // it passes.
    EXPECT_TRUE(IsMessageFolderFile(temp_.Path() + "InBox/x.doc"));
}

TEST_F(MsgUtilsFiles, ReadWithoutNullsAndSplit)
{
    // The explicit length of 6 is needed because the literal would otherwise end at its first null
    // and the test would see only "a".
    EXPECT_EQ(ReadFileWithoutNulls(Write("n.txt", QByteArray("a\0b\0\0c", 6))), "abc");
    EXPECT_EQ(ReadFileWithoutNulls(temp_.Path() + "missing.txt"), "");
    QByteArrayList list{"old"};
    SplitIntoList(" a ; b,,c ,", list);
    // Both ";" and "," separate, blanks around an item go, and empty items stay, including the one
    // after the last comma. The old content is replaced.
    EXPECT_EQ(list, (QByteArrayList{"a", "b", "", "c", ""}));
    SplitIntoList("", list);
    // An empty text gives no items at all, not one empty item.
    EXPECT_TRUE(list.isEmpty());
}

TEST(MsgUtilsWrap, BbsWrapping)
{
    QByteArrayList lines = {"Subject", "", "abcdefghijklmnopqrstuvwxy"};
    // The third argument is the index of the first line to wrap. The list is changed in place and
    // also returned as text, with CR LF after every line; 25 letters at width 10 make pieces of
    // 10, 10 and 5.
    EXPECT_EQ(WrapBbsMessageText(lines, 10, 0), "Subject\r\n\r\nabcdefghij\r\nklmnopqrst\r\nuvwxy\r\n");

    lines = {"the quick brown fox", "jumps-over-the-lazy", "ab cdefghij klm"};
    WrapBbsMessageText(lines, 10, 0);
    // A blank at the break is dropped but a hyphen stays on its line: "jumps-over" fills the
    // width, so the break goes back to after "jumps-".
    EXPECT_EQ(lines, (QByteArrayList{"the quick", "brown fox", "jumps-", "over-the-", "lazy", "ab", "cdefghij",
                                     "klm"}));

    // Lines before the first one are left whole; a width below 1 wraps nothing (and ends).
    lines = {"a line longer than ten", "short"};
    WrapBbsMessageText(lines, 10, 1);
    EXPECT_EQ(lines[0], "a line longer than ten");
    lines = {"a line longer than ten"};
    EXPECT_EQ(WrapBbsMessageText(lines, 0, 0), "a line longer than ten\r\n");
}

TEST(MsgUtilsWrap, ExLinesAreProtectedEverywhere)
{
    QByteArrayList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QByteArray("line ") + QByteArray::number(i);
    lines[0] = "/EX";
    lines[1] = "/ex more";
    lines[2] = "/Ex";
    lines[9] = "/EXIT";
    // Wrapping at 10 cuts this line just before "/EX", which moves it to the start of a new line.
    // The quoting therefore has to cover lines that wrapping creates, not only those it was given.
    lines << "0123456789/EX more";
    WrapBbsMessageText(lines, 10, 0);
    EXPECT_EQ(lines[0], "'/EX'");
    EXPECT_EQ(lines[1], "'/ex' more");
    EXPECT_EQ(lines[2], "'/Ex'");
    EXPECT_EQ(lines[3], "line 4");
    EXPECT_EQ(lines[9], "'/EX'IT");
    EXPECT_EQ(lines[10], "0123456789");
    EXPECT_EQ(lines[11], "'/EX' more");
    // Only a line that begins with the word is changed; a blank or a letter in front is enough to
    // leave it alone.
    lines = {" /EX", "x/EX"};
    WrapBbsMessageText(lines, 80, 0);
    EXPECT_EQ(lines, (QByteArrayList{" /EX", "x/EX"}));
    // A Ctrl-Z ends a message wherever it stands in a line.
    lines = {"\x1A", "text\x1Amore", "/ex\x1A"};
    WrapBbsMessageText(lines, 80, 0);
    EXPECT_EQ(lines, (QByteArrayList{"^Z", "text^Zmore", "'/ex'^Z"}));
}

TEST(MsgUtilsWrap, WordWrap)
{
    const std::tuple<const char*, int, const char*> cases[] = {
        {"abcde fghij", 4, "abcd\r\ne\r\nfghi\r\nj"},
        {"abcd efgh", 4, "abcd\r\nefgh"},
        {"one two three four", 9, "one two\r\nthree\r\nfour"},
        {"ab\r\ncd ef", 5, "ab\r\ncd ef"},
        {"abc\r\nabcdef", 3, "abc\r\nabc\r\ndef"},
        {"no wrap at all", 0, "no wrap at all"},
        {"", 5, ""},
    };
    // Unlike the BBS wrapping, no line end is added after the last line. A word longer than the
    // width is cut, existing line ends start the count anew, and a line of exactly the width stays
    // whole: "abcdef" at 3 gives "abc" and "def".
    for (const auto& [text, width, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(WordWrapText(text, width), expected);
    }
}

TEST(MsgUtilsText, SumOfCharCodesCountsBytesUnsigned)
{
    QByteArray high;
    for (int c = 0x80; c <= 0xFF; ++c)
        high += char(c);
    // The 128 codes from 128 to 255 average 191.5, which makes 24512. Added up as signed chars
    // they would give -8256.
    EXPECT_EQ(SumOfCharCodes(high), 24512);
    EXPECT_EQ(SumOfCharCodes("AB"), 131);
    EXPECT_EQ(SumOfCharCodes(""), 0);
}

TEST(MsgUtilsQuotedPrintable, EveryCodeAndQuirks)
{
    // Runs through all 256 byte values, with the hex digits in upper and lower case.
    for (int c = 0; c < 256; ++c) {
        const QByteArray upper = QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        for (const QByteArray& hex : {upper, upper.toLower()}) {
            SCOPED_TRACE(hex.constData());
            EXPECT_EQ(DecodedQuotedPrintableText("x=" + hex + "y"), QByteArray("x") + char(c) + "y");
        }
    }
    // Whatever is not a complete escape or soft break stays as it was. In "=3D41" the decoded "="
    // must not join the digits behind it, or the result would be "A".
    const std::pair<QByteArray, QByteArray> quirks[] = {
        {"a=3Db", "a=b"},
        {"ab=\r\ncd", "abcd"},
        {"a=zz", "a=zz"},
        {"a=4", "a=4"},
        {"=\r\nab", "=\r\nab"},       // at the text's start
        {"a==\r\nb", "a==\r\nb"},     // after another "="
        {"=3D41", "=41"},             // the search goes on after the decoded byte
        {"a=\nb=\rc", "a=\nb=\rc"},   // only CR LF makes a soft break
        {"a=\r\n=\r\nb", "ab"},       // the second "=" follows a line end, not an "="
    };
    for (const auto& [input, output] : quirks) {
        // Percent encoding keeps the CR and LF of an input readable in the failure message.
        SCOPED_TRACE(input.toPercentEncoding().constData());
        EXPECT_EQ(DecodedQuotedPrintableText(input), output);
    }
}

TEST(MsgUtilsQuotedPrintable, AgreesWithPythonQuopri)
{
    if (TestPython().isEmpty())
        GTEST_SKIP() << "python3 not found";
    const QByteArray inputs[] = {
        "Hello=20World=21\r\nSecond line =E9t=E9\r\n",
        "soft=\r\nbreak and =3D sign\r\nend",
        "=C3=A9=c3=a9 mixed case\r\n",
        "bad =ZZ and =4 stay\r\n",
        "long line continues here=\r\n and here=\r\n done\r\n",
    };
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.constData());
        QProcess python;
        python.start(TestPython(),
                     {QStringLiteral("-c"), QStringLiteral("import sys, quopri; "
                                                           "sys.stdout.buffer.write(quopri.decodestring("
                                                           "sys.stdin.buffer.read()))")});
        ASSERT_TRUE(python.waitForStarted());
        python.write(input);
        // The script reads its input to the end, so without this close it would never answer and
        // the wait below would time out.
        python.closeWriteChannel();
        ASSERT_TRUE(python.waitForFinished(10000));
        EXPECT_EQ(DecodedQuotedPrintableText(input), python.readAllStandardOutput());
    }
}

TEST(MsgUtilsPosting, PostAutoMessageTriesAutoThenUser)
{
    for (const bool autoTakes : {true, false}) {
        SCOPED_TRACE(autoTakes);
        QByteArrayList runs;
        TStoreSeams seams;
        // Notes source, event and priority at the moment of routing, so the expected texts also
        // prove that X-Priority had been changed from 5 to 2 before the router saw the message.
        seams.RouteMessage = [&](TMail& message, const QByteArray& source, const QByteArray& event) {
            runs << source + '/' + event + '/' + message.GetHeader("X-Priority");
            return source == "auto" ? autoTakes : false;
        };
        ScopedStoreSeams scoped(seams);
        std::unique_ptr<TMail> message = TMail::CreateFromText("X-Priority: 5\r\nTo: x@example.org\r\n\r\nbody\r\n");
        EXPECT_EQ(PostAutoMessage(*message), autoTakes);
        // A message taken as "auto" is not offered again; one refused is offered a second time as
        // "user", and when that fails too the result is false.
        EXPECT_EQ(runs, (autoTakes ? QByteArrayList{"auto/Post/2"} : QByteArrayList{"auto/Post/2", "user/Post/2"}));
    }
    // With no router set, posting fails without a crash, yet the message still gets its priority.
    ScopedStoreSeams none{TStoreSeams{}};
    std::unique_ptr<TMail> message = TMail::CreateFromText("To: x@example.org\r\n\r\nbody\r\n");
    EXPECT_FALSE(PostAutoMessage(*message));
    EXPECT_EQ(message->GetHeader("X-Priority"), "2");
}
