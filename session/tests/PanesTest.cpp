// Echo and keyboard panes and the transfer figures.

#include "SessionPanes.h"

#include "ProgramClock.h"
#include "DateTimeUtils.h"

#include <QByteArrayList>

#include <gtest/gtest.h>

#include <climits>

// Tabs widen to four spaces and a lone CR or LF pair ends up as CR LF. Other control codes show as
// their decimal number in brackets with at least two digits, so 0x07 gives [07] and 0x1b gives
// [27].
TEST(PanesEchoTest, ControlCharactersAndBackspace)
{
    // Some literals are split because a hex escape swallows every hex digit after it: "\x08C"
    // would be one escape, while "\x08x" needs no split since x is not a hex digit.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"AB\x08" "C", "AC"},
        {"a\x07z", "a[07]z"},
        {"a\tz", "a    z"},
        {"a\r\nb\rc", "a\r\nb\r\nc"},
        {"ab\r\x08x", "abx"},  // backspace takes both characters of a line break
        {"\x1b", "[27]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        TEchoPane pane;
        pane.Append(c.in, kColourWindowText, false, false);
        EXPECT_EQ(pane.Text, c.out);
    }
}

// A view follows the pane through its hooks: the text of a peer's line full of control characters
// or backspaces reaches it in one piece per colour run (laid out once, not once per "[nn]" or
// backspace), and the mirrored text is the pane's text at every step.
TEST(PanesEchoTest, ViewGetsOnePiecePerColourRun)
{
    // The 3000 pairs "a\x01" grow to 15000 characters ("a[01]" each), while "ab\x08" shrinks to a
    // single "a" each time, so one case stresses expansion and the other deletion.
    QByteArray controls, backspaces;
    for (int i = 0; i < 3000; ++i) {
        controls += "a\x01";
        backspaces += "ab\x08";
    }
    const struct {
        QByteArray text;
        bool stamps;
        int appends;  // most pieces the view may get
    } cases[] = {
        {controls + "\r\n", false, 1},
        {backspaces + "\r\n", false, 1},
        {"x\r\n" + controls + "\r" + backspaces, true, 6},  // stamp, line; stamp, line; stamp, line
        {"\x08\x08\x08z", false, 1},
    };
    // The stamped case puts the time into the text, so the clock is held still for the whole loop.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(20).toHex().constData());
        TEchoPane pane;
        QByteArray mirror;
        int appends = 0;
        // The mirror applies just the edits the hooks report. They have to be set before the first
        // Append, or the mirror would lack that text and differ from then on.
        pane.OnAppend = [&](const QByteArray& piece, quint32) {
            mirror += piece;
            ++appends;
        };
        pane.OnDeleteLast = [&](int count) { mirror.chop(count); };
        pane.OnCutFront = [&](int count) { mirror.remove(0, count); };
        pane.Append("before\r\n", kColourSent, false, c.stamps);
        // Only the pieces of the tested text count, not those of the "before" line or its stamp.
        appends = 0;
        pane.Append(c.text, kColourWindowText, false, c.stamps);
        EXPECT_EQ(mirror, pane.Text);
        // This is an upper limit: joining pieces further is fine, splitting them more is not.
        EXPECT_LE(appends, c.appends);
        pane.Append("\x08\x08\x08", kColourWindowText, false, false);  // into what the view has
        EXPECT_EQ(mirror, pane.Text);
        pane.Trim();
        EXPECT_EQ(mirror, pane.Text);
    }
}

// The third argument asks for the text to start on a new line. A break is inserted only if the
// pane is not already at a line start, so the explicit "\r\n" before "w" is not doubled.
TEST(PanesEchoTest, NewLineOnlyWhenNotAtLineStartAndColoursRun)
{
    TEchoPane pane;
    pane.Append("x", kColourSent, true, false);
    pane.Append("y", kColourLink, true, false);  // fewer than 2 characters count as a line start
    EXPECT_EQ(pane.Text, "xy");
    pane.Append("z", kColourLink, true, false);
    EXPECT_EQ(pane.Text, "xy\r\nz");
    pane.Append("\r\n", kColourLink, false, false);
    pane.Append("w", kColourLink, true, false);
    EXPECT_EQ(pane.Text, "xy\r\nz\r\nw");
    // Appends of the same colour join into one run, and inserted breaks belong to it:
    // "xy\r\nz\r\nw" has 8 characters, one in the first run and 7 in the second.
    ASSERT_EQ(pane.Runs.size(), 2u);
    EXPECT_EQ(pane.Runs[0].Colour, kColourSent);
    EXPECT_EQ(pane.Runs[1].Start, 1);
    EXPECT_EQ(pane.Runs[1].Length, int(pane.Text.size()) - 1);
}

// The colour picks the tag in the stamp: received [rx], sent [tx], monitored [r-], information
// [--]. A stamp is written when a line gets its first text, so the pane may end in a bare line
// break without one.
TEST(PanesEchoTest, TimeStampsStartEveryLine)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9));
    TEchoPane pane;
    QByteArrayList texts;
    pane.Append("one\rtwo\r", kColourWindowText, false, true, [&](const QByteArray& piece, bool text) {
        if (text)
            texts += piece;
    });
    EXPECT_EQ(pane.Text, "2024/03/05 14:07:09 [rx] one\r\n2024/03/05 14:07:09 [rx] two\r\n");
    EXPECT_EQ(texts, QByteArrayList({"one", "two"}));  // stamps and breaks are not text
    pane.Append("s", kColourSent, false, true);
    // The leading CR closes the previous line, so "m" opens a new one with the tag of its own
    // colour.
    pane.Append("\rm", kColourMonitor, false, true);
    pane.Append("\ri", kColourInfo, false, true);
    EXPECT_TRUE(pane.Text.endsWith("[tx] s\r\n2024/03/05 14:07:09 [r-] m\r\n2024/03/05 14:07:09 [--] i"));
}

TEST(PanesEchoTest, CaretFollowsOnlyWhenAtTheEndOrUnfocused)
{
    TEchoPane pane;
    pane.Append("hello", kColourWindowText, false, false);
    EXPECT_EQ(pane.Caret, 5);
    pane.Focused = true;
    pane.Caret = 2;
    pane.Append(" world", kColourWindowText, false, false);
    EXPECT_EQ(pane.Caret, 2);
    // The caret is still at 2 here. Without focus that no longer holds it back, and the next
    // append takes it to the end, 12.
    pane.Focused = false;
    pane.Append("!", kColourWindowText, false, false);
    EXPECT_EQ(pane.Caret, int(pane.Text.size()));
}

TEST(PanesEchoTest, TrimCutsThroughTheFirstLineBreakAfter5000)
{
    // One character above the 20000 that are left alone. The early break at index 100 must be
    // passed over, and the cut includes the break it stops at, so the remaining text begins with a
    // whole line.
    QByteArray text(20001, 'a');
    text[5098] = '\r';  // positions 5099 and 5100
    text[5099] = '\n';
    text[100] = '\r';
    text[101] = '\n';
    QByteArray copy = text;
    EXPECT_EQ(TrimPaneText(copy), 5100);
    EXPECT_EQ(copy, text.mid(5100));

    QByteArray shortText(20000, 'a');
    shortText[6000] = '\r';
    shortText[6001] = '\n';
    EXPECT_EQ(TrimPaneText(shortText), 0);

    TEchoPane pane;
    pane.Append(text, kColourWindowText, false, false);
    pane.Focused = true;
    // The caret has to stay on the same character, so it moves back by the 5100 characters cut and
    // is still 10 from the end.
    pane.Caret = int(pane.Text.size()) - 10;
    const int size = int(pane.Text.size());
    EXPECT_EQ(pane.Trim(), 5100);
    EXPECT_EQ(int(pane.Text.size()), size - 5100);
    EXPECT_EQ(pane.Caret, int(pane.Text.size()) - 10);
    ASSERT_FALSE(pane.Runs.empty());
    EXPECT_EQ(pane.Runs[0].Start, 0);
}

// With a width of 0 nothing is wrapped here. A blank ends a chunk only in words mode; a line break
// or one of the marks 0x04, 0x18 and 0x19 ends it without words mode too, and marks right behind a
// line break go along with it.
TEST(PanesKeyboardTest, ChunksEndAtBlanksLinesOrMarks)
{
    const struct {
        const char* text;
        bool words;
        const char* chunk;  // null: none
    } cases[] = {
        {"hello", true, nullptr},
        {"hello ", true, "hello "},
        {"hello world", false, nullptr},
        {"hello\r\nworld", false, "hello\r\n"},
        {"hello\r\n\x04\x18rest", false, "hello\r\n\x04\x18"},
        {"bye\x04", false, "bye\x04"},
        {"a\x18" "b\x19", false, "a\x18" "b\x19"},  // 0x19 before 0x18
        {"a\x18" "b\x04", false, "a\x18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TKeyboardPane pane;
        pane.Insert(c.text);
        QByteArray chunk;
        const bool got = pane.TakeChunk(0, c.words, chunk);
        EXPECT_EQ(got, c.chunk != nullptr);
        if (c.chunk) {
            EXPECT_EQ(chunk, c.chunk);
            // Sent text stays in the pane; SentMark moves behind it and is where the next chunk
            // starts.
            EXPECT_EQ(pane.SentMark, chunk.size());
        }
    }
}

TEST(PanesKeyboardTest, WordsModeSendsEachWordAsTheBlankIsTyped)
{
    TKeyboardPane pane;
    QByteArray chunk;
    // The pane is polled after each key, so the loop stops at the blank and "there" is never typed
    // by it.
    for (char c : QByteArray("hi there")) {
        pane.Insert(QByteArray(1, c));
        if (pane.TakeChunk(72, true, chunk))
            break;
    }
    EXPECT_EQ(chunk, "hi ");
    EXPECT_EQ(pane.SentMark, 3);
    pane.Insert("therex\r\n");
    ASSERT_TRUE(pane.TakeChunk(72, true, chunk));
    EXPECT_EQ(chunk, "therex\r\n");
}

TEST(PanesKeyboardTest, LongLinesWrapAtTheLastBlankOrTheWidth)
{
    TKeyboardPane pane;
    // Without a blank the line is cut at 72, and the break goes into the pane's text too: the
    // remaining 28 characters start at 72 + 2 = 74.
    pane.Insert(QByteArray(100, 'x'));
    QByteArray chunk;
    ASSERT_TRUE(pane.TakeChunk(72, false, chunk));
    EXPECT_EQ(chunk, QByteArray(72, 'x') + "\r\n");
    EXPECT_EQ(pane.Text.mid(74), QByteArray(28, 'x'));

    TKeyboardPane words;
    // The last blank within 72 is at index 60. It stays on the first line, so the rest starts at
    // 61 + 2 = 63.
    words.Insert(QByteArray(60, 'a') + " " + QByteArray(20, 'b'));
    ASSERT_TRUE(words.TakeChunk(72, false, chunk));
    EXPECT_EQ(chunk, QByteArray(60, 'a') + " \r\n");
    EXPECT_EQ(words.Text.mid(63), QByteArray(20, 'b'));

    // Unchanged text is not wrapped again.
    TKeyboardPane same;
    same.Insert(QByteArray(80, 'c'));
    // LengthSeen equal to the text's length marks the text as unchanged; otherwise these 80
    // characters would be wrapped like the 100 above.
    same.LengthSeen = 80;
    EXPECT_FALSE(same.TakeChunk(72, false, chunk));
    EXPECT_EQ(same.Text.size(), 80);
}

TEST(PanesKeyboardTest, ProtectedTextChangesOnlyAtTheEndOrByTheEngine)
{
    TKeyboardPane pane;
    pane.Insert("sent\r\nnew");
    QByteArray chunk;
    ASSERT_TRUE(pane.TakeChunk(0, false, chunk));
    // The arguments are position, length and whether the engine makes the change. The mark is at
    // 6, behind "sent\r\n", so position 2 is closed to the user and 7 is open.
    EXPECT_FALSE(pane.AllowChange(2, 1, false));
    EXPECT_TRUE(pane.AllowChange(2, 1, true));
    EXPECT_TRUE(pane.AllowChange(7, 1, false));
    // The text is now shorter than the mark, so TextChanged pulls the mark back from 6 to 4.
    // Inserting exactly at the mark is allowed.
    pane.Text = "sent";
    pane.TextChanged();
    EXPECT_EQ(pane.SentMark, 4);
    EXPECT_TRUE(pane.AllowChange(4, 0, false));
    pane.Caret = 1;  // typing into sent text goes to the end
    pane.Insert("X");
    EXPECT_EQ(pane.Text, "sentX");
}

TEST(PanesProgressTest, RxAndTxFigures)
{
    TTransferProgress p;
    p.UpdateRx(100, 0);
    EXPECT_EQ(p.RxLabel, "0/0");
    EXPECT_EQ(p.RxMaximum, 1);

    // Bytes turn into characters by the batch's ratio, 300 to 100. The 100 bytes counted before
    // there was a ratio added no characters, hence 30 and not 330.
    p.AnnouncedChars = 1000;
    p.BatchChars = 300;
    p.BatchBytes = 100;
    p.UpdateRx(10, 0);  // 10 bytes are 30 characters
    EXPECT_EQ(p.RxChars, 30);
    EXPECT_EQ(p.RxLabel, "30/1000 char");
    // Announced bytes take precedence over characters: 100 + 10 received and 5 of the partial
    // message make 115.
    p.AnnouncedBytes = 500;
    p.RxPartialBinary = 5;
    p.UpdateRx(0, 0);
    EXPECT_EQ(p.RxLabel, "115/500 bytes");
    EXPECT_EQ(p.RxPosition, 115);

    p.UpdateTx(10, 10);
    EXPECT_EQ(p.TxLabel, "0/0");
    p.TxCharsTotal = 50;
    p.UpdateTx(0, 20);
    EXPECT_EQ(p.TxLabel, "20/50 char");
    p.TxBytesTotal = 1000;
    p.TxCompressedTotal = 1000;
    p.TxFramedTotal = 1100;
    // Echoed bytes include framing and are scaled back to compressed size: 550 * 1000 / 1100 =
    // 500.
    p.AddFramedEchoed(550);
    EXPECT_EQ(p.TxLabel, "500/1000 bytes");
    p.UpdateTx(10, 0);
    EXPECT_EQ(p.TxLabel, "510/1000 bytes");

    // Sizes the peer states (any up to the largest int) add up to no more than that.
    TTransferProgress q;
    q.AnnouncedChars = 1000;
    q.BatchChars = INT_MAX;
    q.BatchBytes = 1;
    // 250 times INT_MAX does not fit an int, so the product, the later sums and the position with
    // its partial part all have to stop at INT_MAX.
    q.UpdateRx(250, 0);
    q.UpdateRx(INT_MAX, INT_MAX);
    EXPECT_EQ(q.RxChars, INT_MAX);
    EXPECT_EQ(q.RxBytes, INT_MAX);
    q.RxPartialChars = INT_MAX;
    q.UpdateRx(0, 0);
    EXPECT_EQ(q.RxPosition, INT_MAX);
}

TEST(PanesProgressTest, TimeLeftTexts)
{
    // Spans are in days, as in a date-time value.
    const double minute = 1.0 / 1440;
    const struct {
        int total, done;
        double span;
        int counted;
        bool perSecond;
        bool changed;
        const char* status;
    } cases[] = {
        {0, 900, minute, 600, false, false, "old"},
        {10000, 400, minute, 400, false, false, "old"},            // neither 500 bytes nor a tenth
        {3000, 400, minute, 400, false, true, "Rx time left: 6 min (400 bytes/min)"},  // a tenth passed; 6.5 rounds to even
        {10000, 600, 0, 600, false, true, ""},                    // no time yet
        {10000, 600, minute, 1, false, true, ""},                 // rate at most 1
        {10000, 9995, minute, 600, false, true, "(600 bytes/min)"},
        {10000, 9700, minute, 600, false, true, "Rx time left: <1 min (600 bytes/min)"},
        {10000, 600, 2 * minute, 1200, true, true, "Rx time left: 16 min (10 bytes/sec)"},
    };
    // "old" tells an untouched status from one that was cleared. The time left is the rest divided
    // by the rate per minute: (10000 - 600) / 600 is 15.7, shown as 16, and perSecond changes only
    // the unit of the rate shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        QByteArray status = "old";
        EXPECT_EQ(TimeLeftText("Rx", c.total, c.done, c.span, c.counted, c.perSecond, status), c.changed);
        EXPECT_EQ(status, c.status);
    }
}
