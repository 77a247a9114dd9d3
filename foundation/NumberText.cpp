/*
 * Converts numbers to and from byte strings: decimal text, fixed-width columns, hex digits and
 * low-byte-first raw bytes. Decimal parsing takes two steps: a character check accepts or refuses
 * the text, then std::from_chars converts it and catches overflow. Column output is first padded
 * with blanks, and the zero-padded variants rewrite those blanks afterwards. Values equal to a
 * no-value marker are shown as blanks or as empty text, so the formatters test for them before
 * formatting.
 */
#include "NumberText.h"

#include "TextUtils.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns text.size() when there are only blanks, so callers must check that something remains
// before indexing with the result.
qsizetype skipBlanks(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    return i;
}

// Fixed-point text with "." whatever the locale; -0 prints as 0.
QByteArray fixedText(double value, int decimals)
{
    if (value == 0)
        value = 0;  // drops the sign of -0
    return QByteArray::number(value, 'f', std::max(decimals, 0));
}

QByteArray leadingBlanksToZeros(QByteArray text)
{
    // Stops short of the last character, so a text of nothing but blanks keeps its final one.
    for (qsizetype i = 0; i + 1 < text.size() && text[i] == ' '; ++i)
        text[i] = '0';
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool IsNoValue(double value)
{
    // Both tests are exact: a value that differs from the markers even in its last bit is treated
    // as a real number.
    return value == NoValue || value == double(NoValueSingle);
}

bool IsIntegerText(const QByteArray& text)
{
    const qsizetype start = skipBlanks(text);
    const qsizetype n = text.size() - start;
    if (n <= 0)
        return false;
    // A single character must be a digit, which refuses a lone "+" or "-".
    if (n == 1)
        return isDigit(text[start]);
    const char first = text[start];
    if (!(first == '+' || first == '-' || isDigit(first)))
        return false;
    for (qsizetype i = start + 1; i < text.size(); ++i)
        if (!isDigit(text[i]))
            return false;
    return true;
}

bool IsNumberText(const QByteArray& text, char separator)
{
    const qsizetype start = skipBlanks(text);
    const qsizetype n = text.size() - start;
    if (n <= 0)
        return false;
    if (n == 1)
        return isDigit(text[start]);
    const char first = text[start];
    if (!(first == '+' || first == '-' || first == '.' || first == separator || isDigit(first)))
        return false;
    // The loop starts after the first character, so a leading separator has to be counted here for
    // the limit of one to hold.
    int separators = first == separator ? 1 : 0;
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        if (text[i] == separator)
            ++separators;
        else if (!isDigit(text[i]))
            return false;
    }
    return separators <= 1;
}

bool IsFloatText(const QByteArray& text)
{
    return IsNumberText(text, DecimalSeparator);
}

bool TryStrToInt(const QByteArray& text, int& value)
{
    if (!IsIntegerText(text))
        return false;
    qsizetype start = skipBlanks(text);
    // std::from_chars reads a minus sign but refuses a plus, so only the plus is stepped over.
    if (text[start] == '+')
        ++start;
    const char* begin = text.constData() + start;
    const char* end = text.constData() + text.size();
    int v = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    // "2147483648" passes the digit check but is out of range here; value is then left as the
    // caller had it.
    if (ec != std::errc() || ptr != end)
        return false;
    value = v;
    return true;
}

int StrToIntDefault(const QByteArray& text, int defaultValue)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : defaultValue;
}

double StrToFloatDefault(const QByteArray& text, bool commaToPoint, double defaultValue)
{
    const QByteArray number = commaToPoint ? CommaDecimalToPoint(text) : text;
    if (!IsFloatText(number))
        return defaultValue;
    qsizetype start = skipBlanks(number);
    bool negative = false;
    // The sign is taken off and reapplied at the end, because from_chars would refuse a "+".
    if (number[start] == '+' || number[start] == '-') {
        negative = number[start] == '-';
        ++start;
    }
    const char* begin = number.constData() + start;
    const char* end = number.constData() + number.size();
    if (begin == end)
        return defaultValue;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::fixed);
    // Catches what the character check lets through, such as a sign followed only by a separator,
    // or a number too large for a double.
    if (ec != std::errc() || ptr != end)
        return defaultValue;
    return negative ? -value : value;
}

QByteArray CommaDecimalToPoint(const QByteArray& text)
{
    // Only text that is a number solely when read with a comma is changed; "1.234,5" fails both
    // tests and comes back as it was.
    if (!IsNumberText(text, DecimalSeparator) && IsNumberText(text, ',')) {
        QByteArray result = text;
        result.replace(',', '.');
        return result;
    }
    return text;
}

int MaxInteger(int a, int b) { return a > b ? a : b; }
int MinInteger(int a, int b) { return a < b ? a : b; }
double MaxFloat(double a, double b) { return a > b ? a : b; }
double MinFloat(double a, double b) { return a < b ? a : b; }

QByteArray FloatToFixedWidth(int width, int decimals, double value)
{
    // The blank field stops at 12 characters, so a wider column gets a result shorter than width.
    if (IsNoValue(value))
        return RepeatChar(std::min(width, 12), ' ');
    // A text of as many decimals as the width never fits: the search for the decimals that fit
    // starts there (a text of thousands of decimals took one formatting per decimal).
    decimals = std::clamp(decimals, 0, std::max(width, 0));
    QByteArray text = fixedText(value, decimals);
    // Each pass formats the original value again, so rounding errors do not add up. With width 5
    // and 3 decimals, 123.456 goes "123.456", "123.46", "123.5" and stops.
    while (text.size() > width && decimals > 0)
        text = fixedText(value, --decimals);
    if (text.size() > width)
        return RepeatChar(std::min(width, 9), '*');
    return RepeatChar(width - int(text.size()), ' ') + text;
}

QByteArray FloatToZeroPaddedWidth(int width, int decimals, double value)
{
    if (IsNoValue(value))
        return FloatToFixedWidth(width, decimals, value);  // unknown stays blank, not "000"
    return leadingBlanksToZeros(FloatToFixedWidth(width, decimals, value));
}

QByteArray FloatToTextDecimals(int decimals, double value)
{
    if (IsNoValue(value))
        return QByteArray();
    return fixedText(value, decimals);
}

QByteArray FloatToTextTrimmed(int decimals, double value)
{
    QByteArray text = FloatToTextDecimals(decimals, value);
    // Without a point the zeros are significant: "100" must not shrink to "1". With one, "2.500"
    // becomes "2.5" and "3.000" becomes "3".
    if (!text.contains('.'))
        return text;
    while (text.size() > 1 && text.endsWith('0'))
        text.chop(1);
    if (text.size() > 1 && text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray IntToFixedWidth(int value, int width)
{
    const QByteArray text = QByteArray::number(value);
    // The sign counts towards the width, so -100 in width 3 gives "***".
    if (text.size() > width)
        return RepeatChar(std::min(width, 10), '*');
    return RepeatChar(width - int(text.size()), ' ') + text;
}

QByteArray IntToZeroPadded(int value, int width)
{
    return leadingBlanksToZeros(IntToFixedWidth(value, width));
}

QByteArray IntToSignedText(int value)
{
    const QByteArray text = QByteArray::number(value);
    return value > 0 ? '+' + text : text;
}

// Rewrites the number at the start of the text and keeps the rest: "12 m" with minDecimals 1
// becomes "12.0 m". Text with no leading number gets a formatted zero in front.
QByteArray ReformatLeadingNumber(const QByteArray& text, int minDecimals)
{
    qsizetype end = 0;
    while (end < text.size()) {
        const char c = text[end];
        if (!(isDigit(c) || c == '-' || c == '.' || c == '='))
            break;
        ++end;
    }
    const QByteArray number = text.left(end);
    int decimals = std::max(minDecimals, 0);
    const qsizetype point = number.indexOf('.');
    // Decimals already written are kept when they exceed the minimum, though the 13-character
    // field below may still reduce them.
    if (point >= 0)
        decimals = std::max(decimals, int(number.size() - point - 1));
    const double value = StrToFloatDefault(number, false, 0);
    return TrimBlanks(FloatToFixedWidth(13, decimals, value)) + text.mid(end);
}

char HexDigitChar(int value)
{
    return "0123456789ABCDEF"[value & 15];
}

QByteArray IntToHexDigits(quint32 value, int n)
{
    QByteArray text;
    // Shifting a 32-bit value by 32 or more is undefined, so positions from the ninth digit up are
    // written as '0' directly. An n too small drops the high digits: 0x1A with n 1 gives "A".
    for (int i = n - 1; i >= 0; --i)
        text.append(i >= 8 ? '0' : HexDigitChar(int(value >> (4 * i))));
    return text;
}

QByteArray StringToHex(const QByteArray& text)
{
    return text.toHex().toUpper();
}

bool TryHexToInt(const QByteArray& text, int& value)
{
    quint32 acc = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        // Tested before the shift, so no set bit is pushed out: leading zeros may be of any
        // number, but a ninth significant digit fails. Unlike TryStrToInt, failure sets value to
        // 0. Empty text succeeds with 0, and "FFFFFFFF" gives -1.
        if (digit < 0 || acc > 0x0FFFFFFFu) {
            value = 0;
            return false;
        }
        acc = (acc << 4) | quint32(digit);
    }
    value = int(acc);
    return true;
}

int HexToIntDefault(const QByteArray& text, int defaultValue)
{
    int value = 0;
    return TryHexToInt(text, value) ? value : defaultValue;
}

QByteArray HexToBinary(const QByteArray& hex)
{
    QByteArray result;
    result.reserve(hex.size() / 2);
    // An odd last digit is ignored, and a pair with a non-hex character is skipped whole: "4G41"
    // yields the single byte 0x41.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high >= 0 && low >= 0)
            result.append(char(high * 16 + low));
    }
    return result;
}

QByteArray IntToByteStringN(quint32 value, int n)
{
    QByteArray text;
    // Low byte first: 258 with n 2 gives the bytes 2, 1. An n above 4 still yields four bytes.
    for (int i = 0; i < std::min(n, 4); ++i)
        text.append(char((value >> (8 * i)) & 0xFF));
    return text;
}

QByteArray IntToByteString(quint32 value)
{
    return IntToByteStringN(value, 4);
}

int ByteStringToInt(const QByteArray& text)
{
    quint32 value = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(text.size(), 4); ++i)
        value |= quint32(static_cast<unsigned char>(text[i])) << (8 * i);
    return int(value);
}

qint64 RoundHalfEven(double value)
{
    // A number beyond the range (one read from a file) gives the nearest end; no number gives 0.
    constexpr double TwoTo63 = 9223372036854775808.0;
    // Has to come first, since NaN fails both range comparisons and would reach the integer
    // conversion.
    if (std::isnan(value))
        return 0;
    if (value >= TwoTo63)
        return std::numeric_limits<qint64>::max();
    // Strictly less, because -2^63 itself fits in qint64, whereas +2^63 does not.
    if (value < -TwoTo63)
        return std::numeric_limits<qint64>::min();
    // Floor keeps the fraction between 0 and 1 for negative values too: -2.25 gives -3 and 0.75,
    // which rounds up to -2.
    const double lower = std::floor(value);
    const double fraction = value - lower;
    const qint64 whole = qint64(lower);
    if (fraction > 0.5)
        return whole + 1;
    if (fraction < 0.5)
        return whole;
    // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5, with whole -3,
    // gives -2.
    return (whole % 2 == 0) ? whole : whole + 1;
}
