/*
 * Validates callsigns as ASCII byte text and derives selective calls from them. The tests build on
 * each other: a route is split at its dots and its first part goes through the station test, then
 * through the amateur test when more parts follow. The amateur test splits off a suffix at the
 * first dash and compares the shape of the rest with a pattern list. Only constant tables are
 * shared, so calls may come in any order.
 */
#include "Callsigns.h"

#include <QByteArrayList>

#include "ItemLists.h"
#include "TextUtils.h"

namespace {

// The amateur callsign forms without suffix: 'X' a letter, '#' a digit.
constexpr char kHamCallPatterns[] =
    "X#X,X#XX,X#XXX,XX#X,XX#XX,XX#XXX,X#X#,X#XX#,X#XXX#,XX#X#,XX#XX#,XX#XXX#,X##X,X##XX,X##XXX,"
    "#X#X,#X#XX,#X#XXX,X##X#,X##XX#,X##XXX#,#X#X#,#X#XX#,#X#XXX#,XXX#X,XXX#XX,XXX#XXX,XXX#XX#,"
    "XXX#XXX#,XXX#XXXX";

constexpr const char* kContinentCodes[] = {"NA", "SA", "OC", "EU", "AF", "AS",
                                           "NOAM", "SOAM", "MDLE", "ASIA"};

// Selective-call letters of the digits 0-9, first and second set.
constexpr char kSelcallFirst[] = "TBUEOIRZDA";
constexpr char kSelcallSecond[] = "VXQKMPCYFS";

// Plain ASCII ranges, independent of locale: a byte from 0x80 up fails all of these tests whether
// char is signed or not.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsUpper(c) || IsLower(c) || IsDigit(c); }

bool InSet(char c, const char* set)
{
    for (const char* p = set; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

// Whether the text's shape (letters as 'X', digits as '#') is one of the listed forms; compared
// in place, item by item, without regard to ASCII case.
bool IsHamPattern(const QByteArray& upper)
{
    const QByteArrayView forms(kHamCallPatterns, sizeof(kHamCallPatterns) - 1);
    for (qsizetype start = 0; start <= forms.size();) {
        qsizetype end = forms.indexOf(',', start);
        if (end < 0)
            end = forms.size();
        // Comparing lengths first keeps forms[start + i] inside the current item. A1BC has the
        // shape X#XX and matches the second form.
        bool same = end - start == upper.size();
        for (qsizetype i = 0; same && i < upper.size(); ++i) {
            const char c = upper[i];
            const char shape = IsUpper(c) ? 'X' : IsDigit(c) ? '#' : c;
            same = AsciiLower(shape) == AsciiLower(forms[start + i]);
        }
        if (same)
            return true;
        start = end + 1;
    }
    return false;
}

bool IsHamCallsignBase(const QByteArray& upper)
{
    if (upper.size() > 8 || upper.isEmpty())
        return false;
    if (IsHamPattern(upper))
        return true;
    // The list has no form of three letters followed by digits alone, so two prefixes get their
    // own rule: CIW takes two to four digits, NCS one to four.
    if (upper.startsWith("CIW") && upper.size() >= 5 && upper.size() <= 7)
        return IsDigitsText(upper.mid(3));
    if (upper.startsWith("NCS") && upper.size() >= 4 && upper.size() <= 7)
        return IsDigitsText(upper.mid(3));
    return false;
}

bool IsContinentCode(const QByteArray& part)
{
    for (const char* code : kContinentCodes)
        if (TextEquals(part, code))
            return true;
    return false;
}

} // namespace

bool IsDigitsText(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

bool IsValidStationCallsign(const QByteArray& text)
{
    QByteArray call = text;
    CutBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), call);
    call = TrimBlanks(call);
    if (call.size() < 2 || call.size() > 8 || !IsAlnum(call[0]))
        return false;
    for (qsizetype i = 1; i < call.size(); ++i) {
        const char c = call[i];
        if (!IsAlnum(c) && !InSet(c, "#$&'*+-=?@^_`{|}~"))
            return false;
    }
    return true;
}

bool IsValidHamCallsign(const QByteArray& text)
{
    const QByteArray upper = AsciiUpperText(text);
    // The limit includes dash and suffix: A1BCD-10 has eight characters and passes, AB1CDE-10 has
    // nine and fails.
    if (upper.size() > 8)
        return false;
    const qsizetype dash = upper.indexOf('-');
    if (dash < 0)
        return IsHamCallsignBase(upper);
    if (!IsHamCallsignBase(TrimBlanks(upper.left(dash))))
        return false;
    // One letter or digit is enough, but a longer suffix must be all digits: T and 10 pass, AB
    // fails. A second dash ends up in the suffix and fails there, as does an empty suffix.
    const QByteArray suffix = upper.mid(dash + 1);
    if (suffix.size() == 1 && (IsDigit(suffix[0]) || IsUpper(suffix[0])))
        return true;
    return IsDigitsText(suffix);
}

bool IsValidBbsRoute(const QByteArray& route)
{
    if (route.isEmpty())
        return true;
    QByteArrayList parts = route.split('.');
    for (QByteArray& part : parts)
        part = TrimBlanks(part);
    if (!IsValidStationCallsign(parts.first()))
        return false;
    if (parts.size() == 1)
        return true;
    // A dotted route needs an amateur callsign in front: A1BC.XY.NOAM passes, while a name that
    // only the station test accepts is valid just on its own.
    if (!IsValidHamCallsign(parts.first()))
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        for (char c : parts[i])
            if (!IsAlnum(c) && !InSet(c, "!#$%&*?^"))
                return false;
    }
    return IsContinentCode(parts.last());
}

QByteArray StripCallsignSsid(const QByteArray& callsign)
{
    const qsizetype dash = callsign.indexOf('-');
    // Only digits are cut off: A1BC-10 gives A1BC, while A1BC-T and A1BC- come back whole.
    if (dash >= 0 && IsDigitsText(callsign.mid(dash + 1)))
        return callsign.left(dash);
    return callsign;
}

QByteArray MakeSelcall(const QByteArray& callsign)
{
    // A part in parentheses stands for the whole callsign.
    const QByteArray text = AsciiUpperText(
        ExtractBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), callsign, callsign));

    QByteArray letters;
    int digits = 0;
    for (char c : text) {
        if (IsUpper(c))
            letters.append(c);
        else if (IsDigit(c))
            ++digits;
    }
    // Once there is a letter, digits are ignored. Short results are padded in front with their
    // first letter, long ones keep the first and the last three: A1BC gives ABC and then AABC,
    // AB1XYZ gives ABXYZ and then AXYZ.
    if (!letters.isEmpty()) {
        while (letters.size() <= 3)
            letters.prepend(letters[0]);
        if (letters.size() > 4)
            letters = letters.left(1) + letters.right(3);
        return letters;
    }
    if (digits != text.size() || (digits != 4 && digits != 5))
        return {};

    // With five digits the first one picks the positions that take the first set.
    static const char* const kFirstSetPositions[] = {"1", "2", "3", "4", "12",
                                                     "13", "14", "23", "24", "34"};
    // For 12345 the leading 1 picks the entry "2", so of the remaining 2345 only the second digit
    // uses the first set, which gives QEMP.
    const char* firstSet = digits == 5 ? kFirstSetPositions[text[0] - '0'] : "";
    QByteArray result;
    const QByteArray last4 = text.right(4);
    for (int i = 0; i < 4; ++i) {
        const int d = last4[i] - '0';
        const bool first = InSet(static_cast<char>('1' + i), firstSet);
        result.append(first ? kSelcallFirst[d] : kSelcallSecond[d]);
    }
    return result;
}
