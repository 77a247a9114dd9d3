/*
 * Pins down the byte-string helpers, mostly with tables of cases run in a loop. Positions count
 * from 1 and 0 means not found, so expected numbers are one higher than a QByteArray index. Many
 * token, line and number helpers consume their argument: they return the piece taken and leave the
 * rest in the same variable, which is why the loops check both and give each variant a fresh copy.
 * High bytes such as 0xE4 appear throughout, to show that text is handled byte by byte and that
 * only ASCII letters fold.
 */
#include "NumberText.h"
#include "TextUtils.h"

#include <gtest/gtest.h>

namespace {

// Takes numbers so that a zero byte can be part of the text; a QByteArray made from a plain
// literal ends at the first zero.
QByteArray TextUtilsBytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

} // namespace

TEST(TextPieces, CharactersAndRanges)
{
    // The literal is split because a hex escape swallows every hex digit after it, and d is one.
    // The text is four bytes long.
    const QByteArray text = "ab\xE4" "d";
    EXPECT_EQ(CharAt(text, 0), '\0');
    EXPECT_EQ(CharAt(text, 1), 'a');
    EXPECT_EQ(CharAt(text, 3), char(0xE4));
    EXPECT_EQ(CharAt(text, 5), '\0');
    EXPECT_EQ(CharAtUnchecked(text, 4), 'd');
    EXPECT_EQ(CharAtUnchecked(text, 5), '\0');

    EXPECT_EQ(LeftChars(text, 2), "ab");
    // A count beyond the text gives all of it, a negative one gives nothing.
    EXPECT_EQ(LeftChars(text, 9), text);
    EXPECT_EQ(LeftChars(text, -1), "");
    EXPECT_EQ(RightChars(text, 2), "\xE4" "d");
    EXPECT_EQ(RightChars(text, 0), "");
    EXPECT_EQ(DropLastChars(text, 1), "ab\xE4");
    EXPECT_EQ(DropLastChars(text, 9), "");
    EXPECT_EQ(DropLastChars(text, 0), text);
    // Index 3 is the third character, so the copy begins at 0xE4. Past the end gives nothing, and
    // 0 gives the whole text.
    EXPECT_EQ(CopyFromIndex(text, 3), "\xE4" "d");
    EXPECT_EQ(CopyFromIndex(text, 5), "");
    EXPECT_EQ(CopyFromIndex(text, 0), text);
    EXPECT_EQ(RepeatChar(3, char(0xB6)), "\xB6\xB6\xB6");
    EXPECT_EQ(RepeatChar(0, 'x'), "");
    EXPECT_EQ(RepeatChar(-2, 'x'), "");

    // count characters from position give way to insert. In the first case bcd, three characters
    // from position 2, is replaced by XY, which leaves aXYef.
    struct Case { const char* text; const char* insert; int position, count; const char* expected; };
    const Case cases[] = {
        {"abcdef", "XY", 2, 3, "aXYef"},
        {"abcdef", "", 1, 6, ""},
        {"abc", "Z", 4, 2, "abcZ"},       // past the end: append
        {"abc", "Z", 2, 0, "aZbc"},       // pure insert
        {"abc", "Z", 2, 99, "aZ"},        // count clipped
        {"\xC0\xC1", "\x93", 2, 1, "\xC0\x93"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray t = c.text;
        ReplaceRange(t, c.insert, c.position, c.count);
        EXPECT_EQ(t, QByteArray(c.expected));
    }
}

TEST(TextPieces, TrimAndStrip)
{
    // 0x00-0x19, 0x20 and 0xA0 go at both ends; 0x1A-0x1F and other high bytes stay.
    EXPECT_EQ(TrimBlanks(TextUtilsBytes({0x00, 0x09, 0x19, 0x20, 0xA0, 'a', 0xA0, 'b', 0x0D, 0x0A, 0xA0})),
              TextUtilsBytes({'a', 0xA0, 'b'}));
    EXPECT_EQ(TrimBlanks(TextUtilsBytes({0x1A, 'a', 0x1F})), TextUtilsBytes({0x1A, 'a', 0x1F}));
    EXPECT_EQ(TrimBlanks(TextUtilsBytes({0x80, 'a', 0xFF})), TextUtilsBytes({0x80, 'a', 0xFF}));
    EXPECT_EQ(TrimBlanks(TextUtilsBytes({0x20, 0xA0, 0x00})), "");

    QByteArray all;
    QByteArray kept;
    // Runs through each byte value once; 223 of the 256 are kept. 0x7F and 0xA0 survive, while
    // 0xFF goes along with the control characters.
    for (int b = 0; b < 256; ++b) {
        all.append(char(b));
        if (b >= 0x20 && b != 0xFF)
            kept.append(char(b));
    }
    EXPECT_EQ(StripControlChars(all), kept);
}

TEST(TextSearch, PositionsAndEquality)
{
    EXPECT_EQ(PosNoCase("LO", "hello"), 4);
    // An empty search text counts as not found; it does not match at the start.
    EXPECT_EQ(PosNoCase("", "hello"), 0);
    EXPECT_EQ(PosNoCase("x", "hello"), 0);
    // Only ASCII letters fold: 0xC4 (A umlaut) and 0xE4 (a umlaut) stay different.
    EXPECT_EQ(PosNoCase("\xC4", "x\xE4y"), 0);
    EXPECT_EQ(PosNoCase("\xE4Y", "x\xE4y"), 2);
    EXPECT_EQ(LastPos("ab", "abxab"), 4);
    EXPECT_EQ(LastPos("AB", "abxab"), 0);
    EXPECT_EQ(LastPos("", "abc"), 0);
    // The search starts at the first argument, but the result still counts from the start of the
    // text: from 2, the match at 1 is passed over and the one at 4 found. A match may begin on the
    // start position itself.
    EXPECT_EQ(PosFrom(2, "ab", "abxab"), 4);
    EXPECT_EQ(PosFrom(4, "ab", "abxab"), 4);
    EXPECT_EQ(PosFrom(5, "ab", "abxab"), 0);
    EXPECT_EQ(PosFromU(2u, "ab", "abxab"), 4);
    EXPECT_EQ(PosFromU(99u, "ab", "abxab"), 0);
    EXPECT_EQ(PosFromNoCase(2, "AB", "abxab"), 4);

    EXPECT_TRUE(TextEquals("Hello\xFF", "hELLO\xFF"));
    EXPECT_FALSE(TextEquals("\xC4", "\xE4"));
    EXPECT_FALSE(TextEquals("ab", "abc"));
    EXPECT_TRUE(TextDiffers("a", "b"));

    // Compared as numbers, so a leading blank, a plus sign and leading zeros make no difference,
    // but a trailing blank spoils the number.
    EXPECT_TRUE(NumberTextEquals("12", " +12"));
    EXPECT_FALSE(NumberTextEquals("12", "12 "));
    // Text that is no number equals nothing, not even itself. The largest 32-bit integer is
    // refused in the same way.
    EXPECT_FALSE(NumberTextEquals("x", "x"));
    EXPECT_FALSE(NumberTextEquals("2147483647", "2147483647"));
    EXPECT_TRUE(NumberTextEquals("-5", "-05"));
}

TEST(TextSearch, ReplaceAllNoCase)
{
    struct Case { const char* oldText; const char* newText; const char* text; const char* expected; bool replaced; };
    const Case cases[] = {
        {"a", "aa", "AbA", "aabaa", true},               // inserted text never searched again
        {"\xE4", "ae", "\xC4\xE4\xE4", "\xC4" "aeae", true},
        {"x", "y", "abc", "abc", false},
        {"", "y", "abc", "abc", false},
        {"ab", "", "xABabx", "xx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray t = c.text;
        EXPECT_EQ(ReplaceAllNoCase(c.oldText, c.newText, t), c.replaced);
        EXPECT_EQ(t, QByteArray(c.expected));
        // This form returns the new text and must leave its input alone, so the input is compared
        // again afterwards.
        const QByteArray input = c.text;
        EXPECT_EQ(ReplacedAllNoCase(c.oldText, c.newText, input), QByteArray(c.expected));
        EXPECT_EQ(input, QByteArray(c.text));
    }
}

TEST(TextTokens, NextTokenFamily)
{
    // Each character of delimiters ends a token by itself. rest starts after the delimiter and
    // keeps its leading blank; delimiter is zero when the text ran out first.
    struct Case { const char* text; const char* delimiters; const char* token; const char* rest; char delimiter; };
    const Case cases[] = {
        {"  a , b", ",", "a", " b", ','},
        {"  only  ", ",", "only", "", '\0'},
        {"", ",", "", "", '\0'},
        {"x;y,z", ",;", "x", "y,z", ';'},
        {"\xA0\xE9t\xE9\xA0|\xFF", "|", "\xE9t\xE9", "\xFF", '|'},   // 0xA0 trimmed, not a blank to skip
        {"a\x94" "b", "\x94", "a", "b", char(0x94)},
        {",lead", ",", "", "lead", ','},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray t = c.text;
        // No case expects X, so a call that forgets to set the delimiter is noticed even where
        // zero is expected.
        char delimiter = 'X';
        EXPECT_EQ(NextTokenAndDelimiter(t, c.delimiters, delimiter), QByteArray(c.token));
        EXPECT_EQ(t, QByteArray(c.rest));
        EXPECT_EQ(delimiter, c.delimiter);
        QByteArray t2 = c.text;
        EXPECT_EQ(NextToken(t2, c.delimiters), QByteArray(c.token));
        EXPECT_EQ(t2, QByteArray(c.rest));
    }

    QByteArray untrimmed = "  a \xA0,b";
    EXPECT_EQ(NextTokenUntrimmed(untrimmed, ","), "a \xA0");
    EXPECT_EQ(untrimmed, "b");

    // Here the text stays whole and position carries the progress. The commas stand at 4 and 10,
    // so the calls leave 5 and 11; after the last token it is 16, one past the 15 characters.
    const QByteArray line = "one, two ,three";
    int position = 1;
    EXPECT_EQ(NextTokenFrom(position, line, ","), "one");
    EXPECT_EQ(position, 5);
    EXPECT_EQ(NextTokenFrom(position, line, ","), "two");
    EXPECT_EQ(position, 11);
    EXPECT_EQ(NextTokenFrom(position, line, ","), "three");
    EXPECT_EQ(position, int(line.size()) + 1);
    EXPECT_EQ(NextTokenFrom(position, line, ","), "");

    EXPECT_EQ(FirstWord("   hello world"), "hello");
    EXPECT_EQ(FirstWord("\xC4rger x"), "\xC4rger");
    EXPECT_EQ(FirstWord(""), "");

    // Each call takes the next field, so the order of these lines matters. The integer form reads
    // x as 0, while the float form reads the blank fourth field as NoValue.
    QByteArray numbers = " 12, x, -3.5, , 7";
    EXPECT_EQ(NextTokenInt(numbers, ","), 12);
    EXPECT_EQ(NextTokenInt(numbers, ","), 0);
    EXPECT_DOUBLE_EQ(NextTokenFloat(numbers, ","), -3.5);
    EXPECT_EQ(NextTokenFloat(numbers, ","), NoValue);
    EXPECT_DOUBLE_EQ(NextTokenFloat(numbers, ","), 7.0);
}

TEST(TextTokens, NextQuotedToken)
{
    // 0x93 opens and 0x94 closes a quote, and such pairs nest; inside plain double quotes a
    // doubled one stands for one. Text between the closing quote and the delimiter is dropped, and
    // a quote left open takes everything to the end.
    struct Case { QByteArray text; QByteArray token; QByteArray rest; };
    const Case cases[] = {
        {"  plain , next", "plain", " next"},
        {"\x93" "a,b\x94" ",rest", "a,b", "rest"},
        {"\x93" "a \x93" "in\x94" " b\x94" "junk,rest", "a \x93" "in\x94" " b", "rest"},   // nesting
        {"\x93" "open,no close", "open,no close", ""},
        {"\"say \"\"hi\"\"\",x", "say \"hi\"", "x"},
        {"\"a,b\" tail;c", "a,b", "c"},
        {"\"unterminated", "unterminated", ""},
        {"   ", "", ""},
        {"\xE4\xF6,\xFC", "\xE4\xF6", "\xFC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toHex().constData());
        QByteArray t = c.text;
        EXPECT_EQ(NextQuotedToken(t, ",;"), c.token);
        EXPECT_EQ(t, c.rest);
    }
}

TEST(TextTokens, TakeLine)
{
    // CR, LF and CR LF each count as one break, and a call takes just one. Text without a break is
    // left whole and found is false.
    struct Case { const char* text; bool found; const char* line; const char* rest; };
    const Case cases[] = {
        {"one\r\ntwo", true, "one", "two"},
        {"one\rtwo", true, "one", "two"},
        {"one\r\n\r\ntwo", true, "one", "\r\ntwo"},
        {"\r\n", true, "", ""},
        {"no break", false, "", "no break"},
        {"lf\ntwo", true, "lf", "two"},
        {"lf\n\r\ntwo", true, "lf", "\r\ntwo"},
        {"\xE4\x80\r\xFF", true, "\xE4\x80", "\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray t = c.text;
        // The old content has to be cleared even when no break is found.
        QByteArray line = "stale";
        EXPECT_EQ(TryTakeLine(t, line), c.found);
        EXPECT_EQ(line, QByteArray(c.line));
        EXPECT_EQ(t, QByteArray(c.rest));
        QByteArray t2 = c.text;
        EXPECT_EQ(TakeLine(t2), QByteArray(c.line));
    }
}

TEST(TextTokens, LeadingNumbers)
{
    // Text in front of the number is dropped with it: abc 12.5kg gives 12.5 and leaves kg.
    struct FloatCase { const char* text; double value; const char* rest; };
    const FloatCase floats[] = {
        {"abc 12.5kg", 12.5, "kg"},
        {"-3 volts", -3, " volts"},
        {".25", 0.25, ""},
        {"x-.y", NoValue, "y"},              // passes the text test, no number
        {"1.2.3", 0, "1.2.3"},               // two separators: unchanged
        {"no number", 0, "no number"},
        {"\xB0" "45.5\xB0", 45.5, "\xB0"},
        {"12,5", 12, ",5"},                  // "," is no decimal separator
    };
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.text);
        QByteArray t = c.text;
        EXPECT_EQ(TakeLeadingNumber(t), c.value);
        EXPECT_EQ(t, QByteArray(c.rest));
    }

    struct IntCase { const char* text; bool ok; int value; const char* rest; };
    const IntCase ints[] = {
        {"abc 42 x", true, 42, " x"},
        {"-5-3", false, 0, "-5-3"},
        {"\xE9-17\xE9", true, -17, "\xE9"},
        {"99999999999", false, 0, "99999999999"},   // does not fit 32 bits
        {"-2147483648!", true, -2147483647 - 1, "!"},
        {"none", false, 0, "none"},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        QByteArray t = c.text;
        // Differs from the expected values, since a failure has to store 0 and not leave the
        // variable as it was.
        int value = 77;
        EXPECT_EQ(TryTakeLeadingInt(t, value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(t, QByteArray(c.rest));
        QByteArray t2 = c.text;
        EXPECT_EQ(TakeLeadingInt(t2), c.value);
    }

    EXPECT_EQ(ExtractNumberText("Size: -12.5 kB"), "-12.5");
    EXPECT_EQ(ExtractNumberText("a-b 7"), "7");
    EXPECT_EQ(ExtractNumberText("\xA3" "3.50"), "3.50");
    EXPECT_EQ(ExtractNumberText("none"), "");
}

TEST(TextBetween, ExtractAndCut)
{
    // The text ends at the closing mark that balances the first opening one, so a(b(c)d)e gives
    // b(c)d. If either mark is missing, the default DEF comes back.
    struct Case { const char* open; const char* close; const char* text; const char* expected; };
    const Case cases[] = {
        {"(", ")", "a(b(c)d)e", "b(c)d"},
        {"(", ")", "a(b", "DEF"},
        {"(", ")", "no open", "DEF"},
        {"()", "()", "x()()y", ""},
        {"'", "'", "say 'hi' 'there'", "hi"},
        {"<b>", "</b>", "<b>x<b>y</b></b>", "x<b>y</b>"},
        {"\x93", "\x94", "\x93\xE4\x93\xF6\x94\x94", "\xE4\x93\xF6\x94"},
        {"<B>", "</B>", "<b>case</b>", "DEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExtractBetween(c.open, c.close, c.text, "DEF"), QByteArray(c.expected));
    }
    EXPECT_EQ(ExtractBetweenText("<B>", "</B>", "<b>case</b>", "DEF"), "case");
    // The inner [X is counted as well, so the first x] closes that one and the second ends the
    // text.
    EXPECT_EQ(ExtractBetweenText("[X", "x]", "a[x1[X2x]x]", "DEF"), "1[X2x]");

    // The marks are cut out too, so the blanks on either side of them meet and two remain.
    QByteArray text = "keep [cut [inner]] rest";
    bool found = false;
    EXPECT_EQ(CutBetweenEx("[", "]", text, found), "cut [inner]");
    EXPECT_TRUE(found);
    EXPECT_EQ(text, "keep  rest");
    EXPECT_EQ(CutBetweenEx("[", "]", text, found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(text, "keep  rest");
    QByteArray second = "a{\xE4}b";
    EXPECT_EQ(CutBetween("{", "}", second), "\xE4");
    EXPECT_EQ(second, "ab");
}

TEST(TextPrintable, MakePrintable)
{
    // The second argument limits the characters shown, with 0 for no limit; the third turns
    // printable ones into hex as well.
    EXPECT_EQ(MakePrintableText("ab\r\n\xE4~", 0, false), "ab[0D][0A][E4]~");
    EXPECT_EQ(MakePrintableText("ab", 0, true), "[61][62]");
    EXPECT_EQ(MakePrintableText("abcdef", 3, false), "abc...");
    EXPECT_EQ(MakePrintableText("abc", 3, false), "abc");
    EXPECT_EQ(MakePrintable("\x7F\x80\xFF", 0, false), "[7F][80][FF]");
}
