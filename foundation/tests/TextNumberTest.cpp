/*
 * Checks the conversions between numbers and text: decimal integers and floats, fixed-width
 * columns, hex digits and byte strings, plus rounding to a whole number. Most tests share a
 * fixture that switches the process to the machine's locale and back. The readers take a default
 * or report failure for text they cannot use, while the fixed-width writers fill the column with
 * stars or, for an unknown value, blanks. The tables pair related functions on the same input, so
 * a change to one shows up against the other.
 */
#include "NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <limits>
#include <string>

// Qt programs call setlocale(LC_ALL, ""): under a German locale the C library then reads and writes
// "1,5". The number texts must not follow it, so each test here runs with the machine's locale on.
class TextNumber : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // setlocale may reuse the storage behind the returned pointer on the next call, so the
        // name is copied into a string before the locale is switched.
        saved_ = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "");
    }
    // The locale belongs to the whole process; without this, later tests would run under the
    // changed one.
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(TextNumber, IntegerTexts)
{
    struct Case { const char* text; bool integer; int value; };
    // IsIntegerText judges the form, StrToIntDefault also the range: 2147483648 passes the first
    // and still yields the default -99. Leading blanks are accepted, trailing ones are not. Twenty
    // digits with leading zeros still give 42, so overflow must be judged by value and not by
    // length.
    const Case cases[] = {
        {"12", true, 12},
        {" 12", true, 12},
        {"12 ", false, -99},
        {"+7", true, 7},
        {"-0", true, 0},
        {"5", true, 5},
        {"-", false, -99},
        {"+", false, -99},
        {"--5", false, -99},
        {"", false, -99},
        {"1.0", false, -99},
        {"0x10", false, -99},
        {"\xB9", false, -99},          // superscript one is no digit
        {"1\xA0", false, -99},
        {"2147483647", true, INT_MAX},
        {"2147483648", true, -99},     // an integer text, but too large
        {"-2147483648", true, INT_MIN},
        {"00000000000000000042", true, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsIntegerText(c.text), c.integer);
        EXPECT_EQ(StrToIntDefault(c.text, -99), c.value);
    }
}

TEST_F(TextNumber, FloatTexts)
{
    struct Case { const char* text; bool isFloat; bool isCommaNumber; double value; double commaValue; };
    const double d = -1;   // the default
    // With true as second argument StrToFloatDefault accepts a decimal comma as well as a point,
    // so 1.5 and 1,5 both read as 1.5. Exponents are refused. The expected values are exact in
    // binary, which is why they can be compared with EXPECT_EQ.
    const Case cases[] = {
        {"1.5", true, false, 1.5, 1.5},
        {"1,5", false, true, d, 1.5},
        {" +2.25", true, false, 2.25, 2.25},
        {".5", true, true, 0.5, 0.5},     // "." may lead with either separator
        {"5.", true, false, 5, 5},
        {"-.", true, false, d, d},        // passes the test, no number
        {"1.2.3", false, false, d, d},
        {"1,2,3", false, false, d, d},
        {"3e5", false, false, d, d},
        {"-", false, false, d, d},
        {"", false, false, d, d},
        {"7", true, true, 7, 7},
        {"-12.125", true, false, -12.125, -12.125},
        {"1\xB7" "5", false, false, d, d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsFloatText(c.text), c.isFloat);
        EXPECT_EQ(IsNumberText(c.text, ','), c.isCommaNumber);
        EXPECT_EQ(StrToFloatDefault(c.text, false, d), c.value);
        EXPECT_EQ(StrToFloatDefault(c.text, true, d), c.commaValue);
    }
    EXPECT_EQ(CommaDecimalToPoint("1,5"), "1.5");
    EXPECT_EQ(CommaDecimalToPoint("1.5"), "1.5");
    // The comma is replaced only if the whole text is one number with a decimal comma; other text
    // comes back as it was.
    EXPECT_EQ(CommaDecimalToPoint("1,5,6"), "1,5,6");
    EXPECT_EQ(CommaDecimalToPoint("a,b"), "a,b");

    EXPECT_EQ(MaxInteger(3, -4), 3);
    EXPECT_EQ(MinInteger(3, -4), -4);
    EXPECT_EQ(MaxFloat(1.5, 2.5), 2.5);
    EXPECT_EQ(MinFloat(1.5, 2.5), 1.5);
    EXPECT_TRUE(IsNoValue(NoValue));
    // The marker for an unknown value must also be recognised after it has passed through single
    // precision and back.
    EXPECT_TRUE(IsNoValue(double(NoValueSingle)));
    EXPECT_FALSE(IsNoValue(0));
}

TEST_F(TextNumber, FixedWidthTexts)
{
    struct Case { int width, decimals; double value; const char* fixed; const char* zeroPadded; };
    // Decimals are given up before the column overflows: 123.456 with three decimals needs 7
    // places, so width 6 gives 123.46. Width 2 cannot hold even 123, hence the stars. Zero padding
    // goes in front of the sign, as in 000-1.50. Minus zero loses its sign.
    const Case cases[] = {
        {6, 3, 123.456, "123.46", "123.46"},
        {2, 3, 123.456, "**", "**"},
        {8, 2, -1.5, "   -1.50", "000-1.50"},
        {6, 1, -1.5, "  -1.5", "00-1.5"},
        {5, 1, NoValue, "     ", "     "},        // unknown stays blank, never "0000",
        {5, 1, double(NoValueSingle), "     ", "     "},
        {20, 1, NoValue, "            ", "            "},
        {20, 0, 1e30, "*********", "*********"},
        {4, 1, -0.0, " 0.0", "00.0"},
        {6, 1, 0.25, "   0.3", "0000.3"},         // half away from zero
        {3, 0, 2.5, "  3", "003"},
        {1, 0, 7, "7", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " w" + std::to_string(c.width));
        EXPECT_EQ(FloatToFixedWidth(c.width, c.decimals, c.value), QByteArray(c.fixed));
        EXPECT_EQ(FloatToZeroPaddedWidth(c.width, c.decimals, c.value), QByteArray(c.zeroPadded));
    }

    struct TextCase { int decimals; double value; const char* text; const char* trimmed; };
    // Trimming removes zeros behind the decimal point, and the point itself if nothing is left
    // there: 2.000 becomes 2, but the zero of 10 stays. An unknown value gives an empty text, as
    // there is no width to fill.
    const TextCase texts[] = {
        {2, 1.5, "1.50", "1.5"},
        {2, -0.0, "0.00", "0"},
        {0, 3.7, "4", "4"},
        {0, 10, "10", "10"},
        {3, 2, "2.000", "2"},
        {2, NoValue, "", ""},
        {1, -2.25, "-2.3", "-2.3"},
        {4, 1234.5, "1234.5000", "1234.5"},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToTextDecimals(c.decimals, c.value), QByteArray(c.text));
        EXPECT_EQ(FloatToTextTrimmed(c.decimals, c.value), QByteArray(c.trimmed));
    }

    struct IntCase { int value, width; const char* fixed; const char* zeroPadded; };
    // The integer writers have no decimals to drop, so 12345 in width 3 turns into three stars.
    const IntCase ints[] = {
        {12345, 3, "***", "***"},
        {12345, 8, "   12345", "00012345"},
        {-5, 4, "  -5", "00-5"},
        {7, 3, "  7", "007"},
        {0, 1, "0", "0"},
        {INT_MIN, 20, "         -2147483648", "000000000-2147483648"},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(IntToFixedWidth(c.value, c.width), QByteArray(c.fixed));
        EXPECT_EQ(IntToZeroPadded(c.value, c.width), QByteArray(c.zeroPadded));
    }
    EXPECT_EQ(IntToSignedText(5), "+5");
    EXPECT_EQ(IntToSignedText(0), "0");
    EXPECT_EQ(IntToSignedText(-3), "-3");

    // The decimals argument is a minimum: 12.5 is extended to 12.50.
    EXPECT_EQ(ReformatLeadingNumber("12.5 kHz", 2), "12.50 kHz");
    // Five decimals are already more than the two asked for, so they are kept.
    EXPECT_EQ(ReformatLeadingNumber("3.14159\xB0", 2), "3.14159\xB0");
    EXPECT_EQ(ReformatLeadingNumber("7", 0), "7");
    // The run "-4.5=" is not a number and counts as 0. Its two characters after the point set the
    // decimals, which gives 0.00.
    EXPECT_EQ(ReformatLeadingNumber("-4.5=x", 1), "0.00x");   // "=" belongs to the run
    // With no leading number at all, 0 is written in front of the text.
    EXPECT_EQ(ReformatLeadingNumber("\xE4", 1), "0.0\xE4");
}

// A frequency of a received system update with a hundred thousand decimals: each decimal too many
// for the 13 places took a formatting of the whole text (minutes); a huge count asked for gigabytes.
TEST_F(TextNumber, ManyDecimalsFitTheWidthAtOnce)
{
    const QByteArray digits(100000, '5');
    // "14065." uses 6 of the 13 places, which leaves 7 decimals; the last one is rounded up to 6.
    EXPECT_EQ(ReformatLeadingNumber("14065." + digits + " (P3)", 1), "14065.5555556 (P3)");
    EXPECT_EQ(FloatToFixedWidth(13, INT_MAX, 1.5), "1.50000000000");
    // Sign, digit and point take 3 of the 8 places, so 5 decimals remain of the million asked for.
    EXPECT_EQ(FloatToZeroPaddedWidth(8, 1000000, -2.25), "-2.25000");
    EXPECT_EQ(FloatToFixedWidth(0, 50, 7), "");
}

TEST_F(TextNumber, HexAndByteStrings)
{
    struct Case { const char* text; bool ok; int value; };
    // Empty text is accepted as 0. A value fits if it needs at most 32 bits, whatever the number
    // of leading zeros.
    const Case cases[] = {
        {"", true, 0},
        {"ff", true, 255},
        {"7fffffff", true, INT_MAX},
        {"FFFFFFFF", true, -1},              // eight digits keep their 32-bit pattern
        {"80000000", true, INT_MIN},
        {"0000000001", true, 1},             // leading zeros are no overflow
        {"100000000", false, 0},             // needs 33 bits
        {"FFFFFFFFFFFFFFFF1", false, 0},
        {"12G", false, 0},
        {"-1", false, 0},
        {"\xC1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value that no case expects, which shows that a failed call sets the result
        // to 0 instead of leaving it alone.
        int value = 12345;
        EXPECT_EQ(TryHexToInt(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(HexToIntDefault(c.text, 9), c.ok ? c.value : 9);
    }

    EXPECT_EQ(HexDigitChar(0), '0');
    EXPECT_EQ(HexDigitChar(11), 'B');
    // The second argument is the exact number of digits: higher digits are cut off, missing ones
    // are filled with zeros.
    EXPECT_EQ(IntToHexDigits(0x1A2B, 2), "2B");
    EXPECT_EQ(IntToHexDigits(0x1A2B, 6), "001A2B");
    EXPECT_EQ(IntToHexDigits(0xFFFFFFFFu, 10), "00FFFFFFFF");
    EXPECT_EQ(IntToHexDigits(5, 0), "");

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArray hex = StringToHex(all);
    EXPECT_EQ(hex.size(), 512);
    EXPECT_TRUE(hex.startsWith("000102"));
    EXPECT_TRUE(hex.endsWith("FDFEFF"));
    EXPECT_EQ(HexToBinary(hex), all);
    EXPECT_EQ(HexToBinary(hex.toLower()), all);
    // The text is read in fixed pairs, 41 42 zz 43, and the trailing F has no partner. A bad pair
    // does not shift the pairs after it.
    EXPECT_EQ(HexToBinary("4142zz43F"), "ABC");   // bad pair skipped, odd digit ignored
    EXPECT_EQ(HexToBinary("e4FF80"), "\xE4\xFF\x80");

    // The lowest byte comes first: 0x80FF41E4 is written as E4 41 FF 80.
    EXPECT_EQ(IntToByteString(0x80FF41E4u), "\xE4\x41\xFF\x80");
    EXPECT_EQ(IntToByteStringN(0x80FF41E4u, 2), "\xE4\x41");
    // An int has four bytes, so asking for seven gives four.
    EXPECT_EQ(IntToByteStringN(0x80FF41E4u, 7).size(), 4);
    EXPECT_EQ(IntToByteStringN(1, 0), "");
    EXPECT_EQ(ByteStringToInt("\xE4\x41\xFF\x80"), int(0x80FF41E4u));
    // A short string fills the low bytes and the rest is zero, so a single 0xFF is 255 and not -1.
    EXPECT_EQ(ByteStringToInt("\xFF"), 255);
    // Bytes after the fourth are ignored.
    EXPECT_EQ(ByteStringToInt(QByteArray("\x01\x02\x03\x04\x05")), 0x04030201);
    EXPECT_EQ(ByteStringToInt(""), 0);
}

// Needs no locale, hence a plain TEST; GoogleTest does not allow TEST and TEST_F under one suite
// name.
TEST(TextNumberRounding, HalvesGoToTheEvenNeighbour)
{
    // Only exact halves go to the even neighbour: 2.5 gives 2, but 2.5001 gives 3. 1e12 + 0.5 is
    // still exact in a double and so a true half. Converting a double outside the qint64 range is
    // undefined in C++, so the limits have to be checked before the conversion.
    const struct { double value; qint64 expected; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {1370.4, 1370}, {1e12 + 0.5, 1000000000000},
        // Beyond the range: the nearest end, never a wrapped value; no number is 0.
        {1e300, std::numeric_limits<qint64>::max()}, {-1e300, std::numeric_limits<qint64>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<qint64>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RoundHalfEven(c.value), c.expected);
    }
}
