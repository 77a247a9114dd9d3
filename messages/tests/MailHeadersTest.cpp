/*
 * Checks the free functions that read and rewrite mail header lines held as lists of byte strings.
 * Most tests run a table of inputs through one function and name the failing row through
 * SCOPED_TRACE, while the MailHeadersLong tests run very large blocks through the same functions.
 * One rule runs through the tests: the header ends at the first blank line, and body lines after
 * it stay as they are even when they look like fields. Setting, folding and unfolding are checked
 * against each other, so that a folded value reads back unchanged. The tests share no state and
 * can run in any order.
 */
#include "MailHeaders.h"
#include "MailTestSupport.h"

#include <gtest/gtest.h>

using mailtest::L;

TEST(MailHeadersLine, IsHeaderLineAndName)
{
    // The two expectations are separate because the functions can disagree. "Nr: 5 To: A From: B"
    // is refused as a header line, yet GetHeaderName still returns "Nr" for it, while a plain "Nr:
    // 5" passes both.
    struct Case {
        const char* line;
        bool header;
        const char* name;
    };
    const Case cases[] = {
        {"Subject : hello", true, "Subject"},
        {"Subject  : two blanks", true, "Subject"},
        {"To:x", true, "To"},
        {"A:", true, "A"},
        {"X-BV-UID: 7f", true, "X-BV-UID"},
        {"Subject line: x", false, ""},
        {"1Date: x", false, ""},
        {":x", false, ""},
        {" To: a", false, ""},
        {"", false, ""},
        {"No colon here", false, ""},
        {"Nr: 5 To: A From: B", false, "Nr"},
        {"nr: 5 to: a from: b", false, "nr"},
        {"Nr: 5", true, "Nr"},
        {"\xc4rger: x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsHeaderLine(QByteArray(c.line)), c.header);
        EXPECT_EQ(GetHeaderName(QByteArray(c.line)), QByteArray(c.name));
    }
    // Only a leading blank or tab marks a continuation. The empty line must not count as one,
    // since it ends the header.
    EXPECT_TRUE(IsContinuationLine(" x"));
    EXPECT_TRUE(IsContinuationLine("\tx"));
    EXPECT_FALSE(IsContinuationLine("x "));
    EXPECT_FALSE(IsContinuationLine(""));
    EXPECT_TRUE(IsKnownHeaderLine("x-via: Tidewick"));
    EXPECT_TRUE(IsKnownHeaderLine("Content-Type: text/plain"));
    EXPECT_FALSE(IsKnownHeaderLine("Organization: none"));
    // A caller's own list replaces the default one, and its entries need not be whole names: "Org"
    // is enough to accept "Organization", which the default list refuses.
    EXPECT_TRUE(IsKnownHeaderLine("Organization: none", "Org,Foo"));
}

TEST(MailHeadersValue, GetHeaderValue)
{
    // "To" stands twice before the empty line and once after it. The first occurrence joins its
    // continuation to "a b", the second adds "; c", and "To: body" is left out because it belongs
    // to the body.
    const QByteArrayList lines = L({"To: a", " b", "To: c", "Subject:", "CC:   x  ", "\t  y", "X-Spaced \t: s",
                                    "Two Words: w", "1st: n", "", "To: body"});
    struct Case {
        const char* name;
        const char* defaultValue;
        const char* expected;
    };
    // The name may be given with a colon, outer blanks and in any case, so "To", "To:" and " to :
    // " all find the same field. An empty name finds nothing and gives the default.
    const Case cases[] = {
        {"To", "d", "a b; c"},
        {"To:", "d", "a b; c"},
        {" to : ", "d", "a b; c"},
        {"Subject", "d", ""},  // present but empty: not the default
        {"cc", "", "x y"},
        {"From", "d", "d"},
        {"", "d", "d"},
        {"x-spaced", "d", "s"},     // blanks before the colon are not part of the name
        {"Two Words", "d", "d"},    // a name with a blank inside is no header name
        {"Two", "d", "d"},
        {"1st", "d", "d"},          // nor one that starts with a digit
        {"X-Space", "d", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetHeaderValue(QByteArray(c.name), lines, QByteArray(c.defaultValue)), QByteArray(c.expected));
    }
}

TEST(MailHeadersValue, SetHeaderValueMovesFieldToEnd)
{
    QByteArrayList lines = L({"To: a", "Cc: c"});
    // The old field is removed and the new one appended, so "To" moves behind "Cc" even though it
    // stood first.
    SetHeaderValue(lines, "To", "x");
    EXPECT_EQ(lines, L({"Cc: c", "To: x"}));
    // An empty value removes the field and writes no new line.
    SetHeaderValue(lines, "to:", "");
    EXPECT_EQ(lines, L({"Cc: c"}));

    // Every occurrence goes, with its continuation lines; the new line stands before the body.
    QByteArrayList message = L({"To: a", "  more", "Subject: s", "TO: b", "\tagain", "", "To: body", "text"});
    SetHeaderValue(message, "To", "z");
    EXPECT_EQ(message, L({"Subject: s", "To: z", "", "To: body", "text"}));

    QByteArrayList unchanged = message;
    // Nothing stands before the colon in this name, so there is no field to set and the list must
    // stay as it was.
    SetHeaderValue(unchanged, " : x", "v");
    EXPECT_EQ(unchanged, message);
}

TEST(MailHeadersValue, LineBreaksInValueMakeNoField)
{
    // The values cover CR LF, LF and CR alone, and one made of line breaks only.
    const char* values[] = {"a\r\nX-Via: evil", "a\n\nbody", "a\rX-Status: Sent", "\r\n"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        QByteArrayList lines = L({"From: me", "", "Body"});
        SetHeaderValue(lines, "Subject", value);
        // Three lines plus one new field make four. This holds for "\r\n" too: it still gives a
        // "Subject: " line, unlike a truly empty value, which would remove the field.
        ASSERT_EQ(lines.size(), 4);
        EXPECT_TRUE(lines[1].startsWith("Subject: "));
        EXPECT_FALSE(lines[1].contains('\r') || lines[1].contains('\n'));
        EXPECT_EQ(lines[2], QByteArray());
        EXPECT_EQ(GetHeaderValue("X-Via", lines), QByteArray());
        EXPECT_EQ(GetHeaderValue("X-Status", lines), QByteArray());
    }
}

TEST(MailHeadersFold, FoldingCutsAfterPunctuationAndUnfoldsBack)
{
    // The loop stops on length, not on a count: the first address has 17 characters and each later
    // one adds 19 with its ", ", so eight addresses give exactly 150. With "To: " that is 154
    // characters, too many for two lines of 70.
    QByteArray value;
    for (int i = 0; value.size() < 150; ++i)
        value += (i ? ", " : "") + QByteArray("user") + QByteArray::number(i) + "@example.org";
    QByteArrayList lines;
    SetHeaderValue(lines, "To", value, true);
    ASSERT_GT(lines.size(), 2);
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].constData());
        EXPECT_LE(lines[i].size(), 70);
        if (i > 0) {
            // A continuation has exactly one leading blank and the line before it ends with the
            // comma, so the ", " of the value is neither lost nor doubled when the lines are
            // joined again.
            EXPECT_TRUE(lines[i].startsWith(' ') && !lines[i].startsWith("  "));
        }
        if (i + 1 < lines.size()) {
            EXPECT_TRUE(lines[i].endsWith(','));
        }
    }
    EXPECT_EQ(GetHeaderValue("To", lines), value);
    UnfoldHeaderLines(lines);
    EXPECT_EQ(lines, QByteArrayList{"To: " + value});
}

TEST(MailHeadersFold, FoldHeaderLineCuts)
{
    // Each row gives a line, the width to fold at and the complete list expected. The width counts
    // the leading blank of a continuation: " abcdefghijk" at 10 keeps " abcdefghi", ten
    // characters, and passes "jk" on.
    struct Case {
        QByteArray line;
        int width;
        QByteArrayList expected;
    };
    const Case cases[] = {
        {"abcdefghij", 10, {"abcdefghij"}},                 // exactly the width: whole
        {"abcde fghij", 10, {"abcde ", " fghij"}},           // after the last blank
        {"abc;de,fghij", 10, {"abc;de,", " fghij"}},         // later of "," and ";"
        {"abcdefghijklm", 10, {"abcdefghij", " klm"}},       // no break character
        {" abcdefghijk", 10, {" abcdefghi", " jk"}},         // a blank at position 1 does not count
        {"abcd,      ", 5, {"abcd,"}},                       // a blank rest adds no line
        {"abcdefghijk", 1, {"abcdefghijk"}},                 // too narrow to fold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        // The leftover entry proves that the output list is replaced and not appended to.
        QByteArrayList out{"stale"};
        FoldHeaderLine(c.line, out, c.width);
        EXPECT_EQ(out, c.expected);
    }

    // The field is unfolded before it is folded anew. "Subject: one two three four five" has its
    // last blank within 20 characters at position 17, so the cut falls there and the old cut
    // before "five" disappears. The body line is longer than 20 too but stays whole.
    QByteArrayList block = L({"Subject: one two three four", "  five", "X: y", "", "body body body body body"});
    FoldHeaderLines(block, 20);
    EXPECT_EQ(block, L({"Subject: one two ", " three four five", "X: y", "", "body body body body body"}));
    // A block whose first line is no header line is left alone, even though that line exceeds the
    // width and a real field follows.
    QByteArrayList notHeader = L({"plain text that is long enough", "Subject: x"});
    FoldHeaderLines(notHeader, 10);
    EXPECT_EQ(notHeader, L({"plain text that is long enough", "Subject: x"}));
}

TEST(MailHeadersFold, Unfold)
{
    // "b" has neither a colon nor a leading blank, yet before the empty line it can only be the
    // rest of the field above, so it is joined with one blank.
    QByteArrayList a = L({"Subject: a", "b", "To: x", "", "body", "more"});
    UnfoldHeaderLines(a);
    EXPECT_EQ(a, L({"Subject: a b", "To: x", "", "body", "more"}));

    // Here the cut falls inside an open quote, and the parts join without a blank: the leading
    // blanks of the second line are dropped and none is put in their place.
    QByteArrayList quoted = L({"To: \"Smith,", "  John\" <j@example.com>", "Cc: c"});
    UnfoldHeaderLines(quoted);
    EXPECT_EQ(quoted, L({"To: \"Smith,John\" <j@example.com>", "Cc: c"}));

    // Without a header line at the start there is no field to continue, so the indented line stays
    // separate.
    QByteArrayList notHeader = L({"hello", " world"});
    UnfoldHeaderLines(notHeader);
    EXPECT_EQ(notHeader, L({"hello", " world"}));
}

// Long blocks of received mail are worked in one pass: each fold, unfold or removal used to move or
// copy all the rest of the block (or line) again, so a block of a megabyte took minutes.
TEST(MailHeadersLong, FoldedFieldsUnfoldAndFilterInOnePass)
{
    // Each round adds three lines, one of them a continuation, which makes 180002 lines with the
    // separator and the body.
    QByteArrayList block;
    for (int i = 0; i < 60000; ++i)
        block << "Received: " + QByteArray::number(i) << " by relay" << "X-Keep: " + QByteArray::number(i);
    block << "" << "body";
    QByteArrayList unfolded = block;
    UnfoldHeaderLines(unfolded);
    // Unfolding leaves two lines a round, so 2 * 60000 + 2 = 120002, and round i has its
    // "Received" line at index 2 * i: 119998 for the last one.
    ASSERT_EQ(unfolded.size(), 120002);
    EXPECT_EQ(unfolded[0], "Received: 0 by relay");
    EXPECT_EQ(unfolded[119998], "Received: 59999 by relay");
    EXPECT_EQ(unfolded[119999], "X-Keep: 59999");
    EXPECT_EQ(unfolded.mid(120000), L({"", "body"}));

    // One field of each round survives, so the count is 60000 plus the empty line and the body,
    // and the body starts right after index 60000.
    QByteArrayList kept = block;
    KeepOnlyHeaderLines(kept, "X-Keep");
    ASSERT_EQ(kept.size(), 60002);
    EXPECT_EQ(kept[1], "X-Keep: 1");
    EXPECT_EQ(kept.mid(60000), L({"", "body"}));
    QByteArrayList removed = block;
    RemoveHeaderLines(removed, "X-Keep");
    ASSERT_EQ(removed.size(), 60002);
    // The fields that stay come out unfolded, so a "Received" field takes one line here and not
    // two.
    EXPECT_EQ(removed[59999], "Received: 59999 by relay");
    EXPECT_EQ(removed.mid(60000), L({"", "body"}));
}

TEST(MailHeadersLong, FieldRepeatedThroughTheBlockIsReplacedInOnePass)
{
    // The field to be replaced has an empty first line and a continuation in every round, so
    // removal has to take two of each three lines, 80000 times over.
    QByteArrayList block;
    for (int i = 0; i < 80000; ++i)
        block << "To: a" + QByteArray::number(i) << "X-Type:" << "  continued";
    block << "" << "X-Type: body";
    SetHeaderValue(block, "X-Type", "Email; InMsg");
    // The 80000 "To" lines stay, and the new field, the empty line and the body line follow them.
    // The "X-Type" in the body is not touched.
    ASSERT_EQ(block.size(), 80003);
    EXPECT_EQ(block[79999], "To: a79999");
    EXPECT_EQ(block.mid(80000), L({"X-Type: Email; InMsg", "", "X-Type: body"}));
}

TEST(MailHeadersLong, LongLineFoldsInOnePass)
{
    // Two blanks follow each word, so a cut can leave a surplus blank that must not open the next
    // line. At 7 characters a word the value has 700000 characters.
    QByteArray value;
    for (int i = 0; i < 100000; ++i)
        value += "word" + QByteArray::number(i % 10) + "  ";
    QByteArrayList folded;
    FoldHeaderLine("References: " + value, folded, 70);
    ASSERT_GT(folded.size(), 10000);
    QByteArray joined = folded.first();
    for (qsizetype i = 1; i < folded.size(); ++i) {
        ASSERT_LE(folded[i].size(), 70);
        // ASSERT stops the test at the first bad line, where EXPECT could report the same fault
        // thousands of times.
        ASSERT_TRUE(folded[i].startsWith(' ') && !folded[i].startsWith("  ")) << folded[i].constData();
        joined += folded[i];
    }
    // Only the blanks at the cuts differ: the words all come back in order.
    EXPECT_EQ(joined.simplified(), ("References: " + value).simplified());

    // This line is one character longer than the one folded above, because of the "a". It still
    // gives the same number of lines, and the separator and the body add two.
    QByteArrayList block = L({"References: a"});
    block.first() += value;
    block << "" << "body";
    FoldHeaderLines(block, 70);
    EXPECT_EQ(block.size(), folded.size() + 2);
    EXPECT_EQ(block.mid(block.size() - 2), L({"", "body"}));
}

TEST(MailHeadersValue, GetHeaderParameter)
{
    struct Case {
        const char* value;
        const char* parameter;
        const char* expected;
    };
    // A semicolon inside paired quotes does not split, so "application/pdf; name=\"Report;
    // final.pdf\"; x=1" has three pieces. If the quote never closes, its semicolons split again
    // and the charset behind it is still found. A backslash escapes only a quote or another
    // backslash, so those in the unescaped path remain.
    const Case cases[] = {
        {"multipart/mixed; boundary=\"bv-bndry1.260901120000\"", "Boundary", "bv-bndry1.260901120000"},
        {"text/plain; CHARSET=iso-8859-1", "charset", "iso-8859-1"},
        {"text/plain; charset = \"utf-8\"; name=x", "CharSet", "utf-8"},
        {"text/plain; name= a b", "name", " a b"},  // the text after "=" as it stands
        {"text/plain; name=\"a;b\"", "name", "a;b"},
        {"application/pdf; name=\"Report; final.pdf\"; x=1", "name", "Report; final.pdf"},
        {"application/pdf; name=\"Report; final.pdf\"; x=1", "x", "1"},
        {"text/plain; name=\"a;b; charset=utf-8", "charset", "utf-8"},  // unpaired quote
        // Quoted pairs, as mail programs escape a quote or backslash in a file name.
        {"attachment; filename=\"Report \\\"final\\\".pdf\"", "filename", "Report \"final\".pdf"},
        {"attachment; filename=\"a \\\"b; c\\\".txt\"; size=3", "filename", "a \"b; c\".txt"},
        {"attachment; filename=\"a \\\"b; c.txt\"; size=3", "size", "3"},
        {"attachment; filename=\"back\\\\slash.txt\"", "filename", "back\\slash.txt"},
        {"attachment; filename=\"C:\\temp\\x.txt\"", "filename", "C:\\temp\\x.txt"},  // unescaped path
        {"charset=utf-8", "charset", ""},           // the first piece is the value itself
        {"text/plain; format=flowed", "charset", ""},
        {"application/x; name", "name", ""},
        {"", "charset", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GetHeaderParameter(QByteArray(c.value), QByteArray(c.parameter)), QByteArray(c.expected));
    }
}

TEST(MailHeadersBlock, IsHeaderBlock)
{
    struct Case {
        QByteArrayList lines;
        bool expected;
    };
    // The check runs up to the first blank line, and a line of blanks counts as one. A list that
    // starts with an empty line is a valid block with no fields, but an empty list is not a block.
    const Case cases[] = {
        {L({"To: a", " b", "Subject: s", "", "not: checked here"}), true},
        {L({"", "anything"}), true},
        {L({"To: a", "   ", "body"}), true},
        {QByteArrayList(), false},
        {L({" continuation first"}), false},
        {L({"To: a", "plain"}), false},
        {L({"Nr: 5 To: A From: B", "Subject: x"}), false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(IsHeaderBlock(c.lines), c.expected);
    }
    // The text form takes CR LF and LF alike and does not need an empty line at the end.
    EXPECT_TRUE(IsHeaderBlockText("To: a\r\nSubject: b\r\n\r\nbody"));
    EXPECT_TRUE(IsHeaderBlockText("To: a\nSubject: b\n"));
    EXPECT_FALSE(IsHeaderBlockText("hello\r\nTo: a"));
    EXPECT_FALSE(IsHeaderBlockText(""));
}

TEST(MailHeadersBlock, SplitAndJoinNormalise)
{
    // joined is what JoinHeaderAndBody makes of the two split parts, so each row also shows the
    // normal form of its input.
    struct Case {
        const char* name;
        QByteArrayList lines;
        QByteArrayList header;
        QByteArrayList body;
        QByteArrayList joined;
    };
    // Blank lines around the separator shrink to one empty line, but those within the body stay. A
    // header without a body still gets its separator, a body without a header gets an empty line
    // in front, and two empty parts join to an empty list.
    const Case cases[] = {
        {"canonical", L({"A: 1", "", "b", "", "c"}), L({"A: 1"}), L({"b", "", "c"}), L({"A: 1", "", "b", "", "c"})},
        {"extra blank lines", L({"X-Type: Email", "", "", "Body"}), L({"X-Type: Email"}), L({"Body"}),
         L({"X-Type: Email", "", "Body"})},
        {"blank-only separator", L({"A: 1", " \t", "  ", "b"}), L({"A: 1"}), L({"b"}), L({"A: 1", "", "b"})},
        {"no empty line: all header", L({"A: 1", "b"}), L({"A: 1", "b"}), QByteArrayList(), L({"A: 1", "b", ""})},
        {"no header", L({"", "hello"}), QByteArrayList(), L({"hello"}), L({"", "hello"})},
        {"header only", L({"A: 1", ""}), L({"A: 1"}), QByteArrayList(), L({"A: 1", ""})},
        {"empty message", L({"", "", ""}), QByteArrayList(), QByteArrayList(), QByteArrayList()},
        {"nothing", QByteArrayList(), QByteArrayList(), QByteArrayList(), QByteArrayList()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArrayList header{"stale"};
        QByteArrayList body{"stale"};
        SplitHeaderAndBody(c.lines, &header, &body);
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(body, c.body);
        QByteArrayList joined{"stale"};
        JoinHeaderAndBody(joined, header, body);
        EXPECT_EQ(joined, c.joined);
    }
    // In place, and with one output absent.
    QByteArrayList lines = L({"A: 1", "", "b"});
    // The list is both source and target, so the split must not write the body before it has
    // finished reading. The null pointer means that the header is not wanted.
    SplitHeaderAndBody(lines, nullptr, &lines);
    EXPECT_EQ(lines, L({"b"}));
    // Join trims blank lines from its inputs themselves.
    QByteArrayList header = L({"A: 1", "", " "});
    QByteArrayList body = L({"", "b", ""});
    QByteArrayList target;
    JoinHeaderAndBody(target, header, body);
    // The header loses its trailing blank lines and the body its leading ones. The body's last
    // empty line is content and is kept.
    EXPECT_EQ(header, L({"A: 1"}));
    EXPECT_EQ(body, L({"b", ""}));
    EXPECT_EQ(target, L({"A: 1", "", "b", ""}));
}

TEST(MailHeadersBlock, KeepRemoveAndStripHeaderBlock)
{
    const QByteArrayList message = L({"Received: from x", "\tby y", "To: a", "X-Mailer: m", "Subject: s",
                                      "", "X-Mailer: body line"});
    QByteArrayList standard = message;
    // An empty list selects the standard fields: "To" and "Subject" stay, "Received" and
    // "X-Mailer" go.
    KeepOnlyHeaderLines(standard, QByteArray());
    EXPECT_EQ(standard, L({"To: a", "Subject: s", "", "X-Mailer: body line"}));

    QByteArrayList listed = message;
    // List entries match in any case and may be separated by ";" or, as below, by ",". A field
    // that is kept comes out unfolded.
    KeepOnlyHeaderLines(listed, "x-mailer;received");
    EXPECT_EQ(listed, L({"Received: from x by y", "X-Mailer: m", "", "X-Mailer: body line"}));

    QByteArrayList removed = message;
    RemoveHeaderLines(removed, "Received,X-Mailer");
    EXPECT_EQ(removed, L({"To: a", "Subject: s", "", "X-Mailer: body line"}));

    // The separator goes with the header. Without an empty line the whole list is header, so
    // nothing remains.
    QByteArrayList stripped = message;
    RemoveHeaderBlock(stripped);
    EXPECT_EQ(stripped, L({"X-Mailer: body line"}));
    QByteArrayList allHeader = L({"To: a"});
    RemoveHeaderBlock(allHeader);
    EXPECT_TRUE(allHeader.isEmpty());
}

TEST(MailHeadersFax, ExpandSidecar)
{
    // Keys match in any case. X-Date takes the stop time when there is one, and without a comment
    // the subject is made from the start time.
    QByteArrayList full = L({"start=2026/09/01 06:00:00", "STOP=2026/09/01 06:12:30", "Freq=8682.0", "Timer=1",
                             "Skew=-0.25", "Filename=/data/FaxFiles/fax0612.tif"});
    ExpandFaxHeaderFile(full);
    EXPECT_EQ(full, L({"X-From: ", "X-Via: Fax", "X-Type: InMsg; Bulletin", "X-Date: 2026/09/01 06:12:30",
                       "Subject: Fax started 2026/09/01 06:00:00", "X-Start-Time: 2026/09/01 06:00:00",
                       "X-Stop-Time: 2026/09/01 06:12:30", "X-Freq: 8682.0", "X-Timer-Mode: 1",
                       "X-Fax-Skew: -0.25", "", "[Attachment: fax0612.tif</data/FaxFiles/fax0612.tif>]"}));

    // Without a stop time X-Date falls back to the start time, but the X-Stop-Time line is still
    // written, with no value. Frequency, timer and skew get a line only when the file has them.
    QByteArrayList noStop = L({"Start=2026/09/01 06:00:00", "Comment=Surface analysis", "Filename=fax.tif"});
    ExpandFaxHeaderFile(noStop);
    EXPECT_EQ(noStop, L({"X-From: ", "X-Via: Fax", "X-Type: InMsg; Bulletin", "X-Date: 2026/09/01 06:00:00",
                         "Subject: Surface analysis", "X-Start-Time: 2026/09/01 06:00:00", "X-Stop-Time: ", "",
                         "[Attachment: fax.tif<fax.tif>]"}));
}

TEST(MailHeadersType, TypeFlags)
{
    struct Case {
        const char* type;
        int flags;
    };
    // Each word adds its own bit, in any case. "BULL" is enough for the bulletin bit, and the
    // unknown "NTS" adds nothing and does not spoil the word after it.
    const Case cases[] = {
        {"Email; OutMail", MailTypeEmail | MailTypeOutMail},
        {"email; inmsg", MailTypeEmail | MailTypeInMsg},
        {"Radio; Thru", MailTypeRadio | MailTypeThru},
        {"InMsg; Bulletin", MailTypeInMsg | MailTypeBulletin},
        {"BULL", MailTypeBulletin},
        {"File", MailTypeFile},
        {"NTS; Outmail", MailTypeOutMail},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(GetTypeFlagsOfText(QByteArray(c.type)), c.flags);
    }
    // Only the type field of the header counts, with its continuation, which brings in InMsg. The
    // word in the subject has no say, and the type in the body adds no Email bit.
    EXPECT_EQ(GetTypeFlagsOfLines(L({"Subject: Radio", "x-type: Radio;", "  InMsg", "", "X-Type: Email"})),
              MailTypeRadio | MailTypeInMsg);
}
