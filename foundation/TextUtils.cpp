/*
 * Byte-string helpers built on a few private routines that count from 0 and report -1 for nothing
 * found; the public search functions add 1, which turns that into position 0. The token functions
 * shorten the caller's text as they go, so repeated calls walk through a list. The functions for
 * text between marks share findBetween, which locates a pair without copying anything, and differ
 * in whether they fold case and whether they cut the span out.
 */
#include "TextUtils.h"

#include "NumberText.h"

namespace {

// Plain char may be signed. Without this step 0xA0 would be negative, and range tests and
// comparisons would put it below the control characters.
inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

bool isTrimmed(char c)
{
    const unsigned char u = U(c);
    return u <= 0x19 || u == 0x20 || u == 0xA0;
}

bool equalNoCaseAt(const QByteArray& text, qsizetype at, const QByteArray& sub)
{
    // Refuses a match that would run past the end, so the loop below can index without further
    // checks.
    if (at < 0 || at + sub.size() > text.size())
        return false;
    for (qsizetype i = 0; i < sub.size(); ++i)
        if (AsciiLower(text[at + i]) != AsciiLower(sub[i]))
            return false;
    return true;
}

// 0-based index of the first case-insensitive occurrence at or after `from`; -1 when none.
qsizetype indexOfNoCase(const QByteArray& text, const QByteArray& sub, qsizetype from)
{
    if (sub.isEmpty() || from < 0)
        return -1;
    for (qsizetype i = from; i + sub.size() <= text.size(); ++i)
        if (equalNoCaseAt(text, i, sub))
            return i;
    return -1;
}

qsizetype indexOfIn(const QByteArray& text, const QByteArray& sub, qsizetype from, bool noCase)
{
    if (noCase)
        return indexOfNoCase(text, sub, from);
    // QByteArray::indexOf reports an empty search text as found at the start index. This test
    // makes both branches answer -1 for it.
    if (sub.isEmpty())
        return -1;
    return text.indexOf(sub, from);
}

// Skips spaces only; tabs and other control characters stay. Returns the text's size when nothing
// else follows.
qsizetype textUtilsSkipBlanks(const QByteArray& text, qsizetype from = 0)
{
    while (from < text.size() && text[from] == ' ')
        ++from;
    return from;
}

// 0-based index of the first byte from `from` on that is one of the delimiters; -1 when none.
qsizetype textUtilsFindDelimiter(const QByteArray& text, const QByteArray& delimiters, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i)
        if (delimiters.contains(text[i]))
            return i;
    return -1;
}

// Cuts the first token off the text together with the delimiter that ended it. With "," the text
// "a, b" gives "a" and leaves " b"; the next call gives "b" and leaves nothing. In "a,,b" the
// middle token is empty, so an empty token does not mean the end of the list; an empty remaining
// text does.
QByteArray takeToken(QByteArray& text, const QByteArray& delimiters, char* delimiter, bool trim)
{
    // Leading spaces go before the delimiter search. When the space is itself a delimiter, a run
    // of spaces therefore counts as one: "a  b" yields "a" and then "b", with no empty token
    // between.
    const qsizetype start = textUtilsSkipBlanks(text);
    const qsizetype end = textUtilsFindDelimiter(text, delimiters, start);
    QByteArray token;
    if (end < 0) {
        token = text.mid(start);
        text.clear();
        if (delimiter)
            *delimiter = '\0';
    } else {
        token = text.mid(start, end - start);
        if (delimiter)
            *delimiter = text[end];
        text.remove(0, end + 1);
    }
    return trim ? TrimBlanks(token) : token;
}

// Drops the text up to and including the next delimiter from `from` (all of it when none).
void skipPastDelimiter(QByteArray& text, const QByteArray& delimiters, qsizetype from)
{
    const qsizetype d = textUtilsFindDelimiter(text, delimiters, from);
    if (d < 0)
        text.clear();
    else
        text.remove(0, d + 1);
}

bool textUtilsIsDigit(char c) { return c >= '0' && c <= '9'; }

// Finds open ... close in the text (nesting when they differ): 0-based start of open and of close.
bool findBetween(const QByteArray& open, const QByteArray& close, const QByteArray& text, bool noCase,
                 qsizetype& openAt, qsizetype& closeAt)
{
    if (open.isEmpty() || close.isEmpty())
        return false;
    openAt = indexOfIn(text, open, 0, noCase);
    if (openAt < 0)
        return false;
    const qsizetype from = openAt + open.size();
    // Equal marks, such as a pair of quotes, cannot nest because an opening looks just like a
    // closing. The next occurrence then ends the span.
    const bool same = noCase ? TextEquals(open, close) : open == close;
    if (same) {
        closeAt = indexOfIn(text, close, from, noCase);
        return closeAt >= 0;
    }
    auto startsAt = [&](qsizetype i, const QByteArray& what) {
        return noCase ? equalNoCaseAt(text, i, what) : (i + what.size() <= text.size() &&
                                                       text.mid(i, what.size()) == what);
    };
    // Counts open marks until the first one is closed. In "(a(b)c)" the depth rises to 2 at index
    // 2 and falls to 1 at index 4, and the mark at index 6 is the match, giving "a(b)c".
    int depth = 1;
    qsizetype i = from;
    while (i < text.size()) {
        if (startsAt(i, open)) {
            ++depth;
            i += open.size();
        } else if (startsAt(i, close)) {
            if (depth == 1) {
                closeAt = i;
                return true;
            }
            --depth;
            i += close.size();
        } else {
            ++i;
        }
    }
    // The outermost mark was never closed, as in "(a(b)". This counts as nothing found, even
    // though an inner pair is complete.
    return false;
}

QByteArray betweenText(const QByteArray& open, const QByteArray& text, qsizetype openAt, qsizetype closeAt)
{
    return text.mid(openAt + open.size(), closeAt - openAt - open.size());
}

} // namespace

QByteArray AsciiLowerText(const QByteArray& text)
{
    QByteArray result = text;
    for (char& c : result)
        c = AsciiLower(c);
    return result;
}

QByteArray AsciiUpperText(const QByteArray& text)
{
    QByteArray result = text;
    for (char& c : result)
        c = AsciiUpper(c);
    return result;
}

int CompareTextNoCase(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int ca = U(AsciiLower(a[i]));
        const int cb = U(AsciiLower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // All shared bytes are equal, so the shorter text sorts first: "ab" comes before "ABC".
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// --- Characters and pieces of text ---

char CharAt(const QByteArray& text, int position)
{
    if (position < 1 || position > text.size())
        return '\0';
    return text[position - 1];
}

// Goes through CharAt, so positions below 1 also give '\0'.
char CharAtUnchecked(const QByteArray& text, int position)
{
    return CharAt(text, position);
}

QByteArray LeftChars(const QByteArray& text, int n)
{
    return n <= 0 ? QByteArray() : text.left(n);
}

QByteArray RightChars(const QByteArray& text, int n)
{
    return n <= 0 ? QByteArray() : text.right(n);
}

QByteArray DropLastChars(const QByteArray& text, int n)
{
    if (n <= 0)
        return text;
    return n >= text.size() ? QByteArray() : text.left(text.size() - n);
}

QByteArray CopyFromIndex(const QByteArray& text, int position)
{
    // A position below 1 means the whole text.
    if (position < 1)
        position = 1;
    return position > text.size() ? QByteArray() : text.mid(position - 1);
}

// Removes count bytes at position and puts the insert in their place. On "abcdef" with insert
// "XY", position 3 and count 2, "cd" goes and "abXYef" results. The insert need not be as long as
// the removed part.
void ReplaceRange(QByteArray& text, const QByteArray& insert, int position, int count)
{
    // Outside the text nothing is removed, and the insert goes to the front or the end. A count
    // that reaches too far is cut to the bytes that are left.
    if (position >= 1 && position <= text.size() && count > 0)
        text.remove(position - 1, std::min<qsizetype>(count, text.size() - position + 1));
    qsizetype at = position < 1 ? 0 : position - 1;
    if (at > text.size())
        at = text.size();
    text.insert(at, insert);
}

QByteArray RepeatChar(int count, char character)
{
    return count <= 0 ? QByteArray() : QByteArray(count, character);
}

QByteArray TrimBlanks(const QByteArray& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text[start]))
        ++start;
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QByteArray StripControlChars(const QByteArray& text)
{
    QByteArray result;
    result.reserve(text.size());
    for (char c : text)
        if (U(c) >= 0x20 && U(c) != 0xFF)
            result.append(c);
    return result;
}

// --- Search, comparison and replacement ---

int PosNoCase(const QByteArray& sub, const QByteArray& text)
{
    return int(indexOfNoCase(text, sub, 0) + 1);
}

int LastPos(const QByteArray& sub, const QByteArray& text)
{
    // lastIndexOf would report an empty search text as found at the end; here it counts as not
    // found, as in the other searches.
    if (sub.isEmpty())
        return 0;
    return int(text.lastIndexOf(sub) + 1);
}

int PosFrom(int start, const QByteArray& sub, const QByteArray& text)
{
    // A start below 1 searches from the first byte.
    return int(indexOfIn(text, sub, std::max(start, 1) - 1, false) + 1);
}

int PosFromU(unsigned start, const QByteArray& sub, const QByteArray& text)
{
    // Tested before the conversion to int. A huge start could otherwise turn negative, and PosFrom
    // would take it as 1 and search the whole text.
    if (start > unsigned(text.size()) + 1)
        return 0;
    return PosFrom(int(start), sub, text);
}

int PosFromNoCase(int start, const QByteArray& sub, const QByteArray& text)
{
    return int(indexOfNoCase(text, sub, std::max(start, 1) - 1) + 1);
}

bool TextEquals(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CompareTextNoCase(a, b) == 0;
}

bool TextDiffers(const QByteArray& a, const QByteArray& b)
{
    return !TextEquals(a, b);
}

bool NumberTextEquals(const QByteArray& a, const QByteArray& b)
{
    constexpr int noNumber = 2147483647;
    const int va = StrToIntDefault(a, noNumber);
    // Only the first value needs the test against the marker. If the second text is no integer it
    // yields the marker, which cannot equal a first value that passed.
    return va != noNumber && va == StrToIntDefault(b, noNumber);
}

bool ReplaceAllNoCase(const QByteArray& oldText, const QByteArray& newText, QByteArray& text)
{
    // An empty search text leaves the text as it is and returns false.
    if (oldText.isEmpty())
        return false;
    bool replaced = false;
    qsizetype at = indexOfNoCase(text, oldText, 0);
    while (at >= 0) {
        text.replace(at, oldText.size(), newText);
        replaced = true;
        // Goes on behind the inserted text, so a replacement that contains the search text is not
        // replaced again. Turning "a" into "aa" in "xAx" gives "xaax" and resumes at index 3;
        // resuming at index 1 would never end.
        at = indexOfNoCase(text, oldText, at + newText.size());
    }
    return replaced;
}

QByteArray ReplacedAllNoCase(const QByteArray& oldText, const QByteArray& newText, const QByteArray& text)
{
    QByteArray result = text;
    ReplaceAllNoCase(oldText, newText, result);
    return result;
}

// --- Tokens ---

QByteArray NextToken(QByteArray& text, const QByteArray& delimiters)
{
    return takeToken(text, delimiters, nullptr, true);
}

QByteArray NextTokenAndDelimiter(QByteArray& text, const QByteArray& delimiters, char& delimiter)
{
    return takeToken(text, delimiters, &delimiter, true);
}

QByteArray NextTokenUntrimmed(QByteArray& text, const QByteArray& delimiters)
{
    return takeToken(text, delimiters, nullptr, false);
}

QByteArray NextTokenFrom(int& position, const QByteArray& text, const QByteArray& delimiters)
{
    if (position < 1)
        position = 1;
    QByteArray rest = CopyFromIndex(text, position);
    const qsizetype before = rest.size();
    const QByteArray token = NextToken(rest, delimiters);
    // Advances by the number of bytes NextToken consumed. For "ab,cd" from position 1 the rest
    // shrinks from 5 bytes to 2, so the position becomes 4, the "c". After the last token it is
    // one past the end.
    position += int(before - rest.size());
    return token;
}

QByteArray NextQuotedToken(QByteArray& text, const QByteArray& delimiters)
{
    text.remove(0, textUtilsSkipBlanks(text));
    if (text.isEmpty())
        return QByteArray();
    const char first = text[0];
    // Opening and closing marks differ here, so they nest: the token ends at the 0x94 that brings
    // the depth back to 0.
    if (U(first) == 0x93) {
        int depth = 1;
        qsizetype i = 1;
        for (; i < text.size(); ++i) {
            if (U(text[i]) == 0x93)
                ++depth;
            else if (U(text[i]) == 0x94 && --depth == 0)
                break;
        }
        // Inner marks stay in the token and only the outer pair is dropped. If the closing mark is
        // absent, the token is all the remaining text.
        const QByteArray token = text.mid(1, i - 1);
        skipPastDelimiter(text, delimiters, i + 1);
        return token;
    }
    if (first == '"') {
        QByteArray token;
        qsizetype i = 1;
        for (; i < text.size(); ++i) {
            // A doubled quote stands for one quote and does not end the token: "a""b" in quotes
            // yields a"b.
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    token.append('"');
                    ++i;
                    continue;
                }
                break;
            }
            token.append(text[i]);
        }
        // Whatever stands between the closing quote and the next delimiter is dropped. From "a,b"
        // x,c with delimiter "," the token is a,b and only c remains. Unlike a plain token, a
        // quoted one is not trimmed, so blanks inside the quotes survive.
        skipPastDelimiter(text, delimiters, i + 1);
        return token;
    }
    return NextToken(text, delimiters);
}

QByteArray FirstWord(const QByteArray& text)
{
    // Only spaces separate words here; a tab stays part of the word.
    const qsizetype start = textUtilsSkipBlanks(text);
    qsizetype end = text.indexOf(' ', start);
    if (end < 0)
        end = text.size();
    return text.mid(start, end - start);
}

int NextTokenInt(QByteArray& text, const QByteArray& delimiters)
{
    return StrToIntDefault(NextToken(text, delimiters), 0);
}

double NextTokenFloat(QByteArray& text, const QByteArray& delimiters)
{
    return StrToFloatDefault(NextToken(text, delimiters), false, NoValue);
}

// An empty result can be a blank line or a text without a line end. Callers that must tell these
// apart need TryTakeLine.
QByteArray TakeLine(QByteArray& text)
{
    QByteArray line;
    TryTakeLine(text, line);
    return line;
}

bool TryTakeLine(QByteArray& text, QByteArray& line)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    if (end == text.size()) {
        line.clear();
        return false;
    }
    line = text.left(end);
    qsizetype next = end + 1;
    // CR LF counts as one line end. Without this step the LF would stay behind and be read as an
    // extra blank line.
    if (text[end] == '\r' && next < text.size() && text[next] == '\n')
        ++next;
    text.remove(0, next);
    return true;
}

// Skips everything ahead of the number and removes it along with the number: "ch -12 kHz" returns
// -12 and leaves " kHz".
double TakeLeadingNumber(QByteArray& text)
{
    auto numberChar = [](char c) { return textUtilsIsDigit(c) || c == DecimalSeparator; };
    qsizetype start = 0;
    while (start < text.size() && !(text[start] == '-' || numberChar(text[start])))
        ++start;
    if (start >= text.size())
        return 0;
    // The first byte is accepted unseen because it may be the minus sign, which is not allowed
    // further on.
    qsizetype end = start + 1;
    while (end < text.size() && numberChar(text[end]))
        ++end;
    const QByteArray number = text.mid(start, end - start);
    // A run that is not a valid number returns 0 and leaves the text whole, skipped part included.
    if (!IsFloatText(number))
        return 0;
    text.remove(0, end);
    return StrToFloatDefault(number, false, NoValue);
}

bool TryTakeLeadingInt(QByteArray& text, int& value)
{
    value = 0;
    qsizetype start = 0;
    while (start < text.size() && !(text[start] == '-' || textUtilsIsDigit(text[start])))
        ++start;
    if (start >= text.size())
        return false;
    qsizetype end = start;
    // A minus inside the run belongs to it, so "10-20" goes to TryStrToInt as one piece and is not
    // split after 10.
    while (end < text.size() && (text[end] == '-' || textUtilsIsDigit(text[end])))
        ++end;
    int v = 0;
    // On failure the value stays 0 and the text is untouched, so a caller looping over the text
    // must stop on false.
    if (!TryStrToInt(text.mid(start, end - start), v))
        return false;
    value = v;
    text.remove(0, end);
    return true;
}

int TakeLeadingInt(QByteArray& text)
{
    // Returns 0 both for a real zero and for no integer; only TryTakeLeadingInt tells them apart.
    int value = 0;
    TryTakeLeadingInt(text, value);
    return value;
}

QByteArray ExtractNumberText(const QByteArray& text)
{
    auto numberChar = [](char c) { return textUtilsIsDigit(c) || c == DecimalSeparator; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype start = i;
        // A minus counts only directly before a digit or the decimal separator; otherwise the
        // search goes on. In "a-b-7x" the first minus is passed over and "-7" is returned.
        // TakeLeadingNumber, in contrast, settles on the first minus it meets.
        if (text[i] == '-' && i + 1 < text.size() && numberChar(text[i + 1]))
            ++i;
        else if (!numberChar(text[i]))
            continue;
        qsizetype end = i;
        while (end < text.size() && numberChar(text[end]))
            ++end;
        return text.mid(start, end - start);
    }
    return QByteArray();
}

// --- Text between delimiters ---

QByteArray ExtractBetween(const QByteArray& open, const QByteArray& close, const QByteArray& text,
                          const QByteArray& defaultText)
{
    qsizetype openAt = 0, closeAt = 0;
    // The default is used only when no complete pair exists. A pair with nothing between its marks
    // returns an empty text.
    if (!findBetween(open, close, text, false, openAt, closeAt))
        return defaultText;
    return betweenText(open, text, openAt, closeAt);
}

QByteArray ExtractBetweenText(const QByteArray& open, const QByteArray& close, const QByteArray& text,
                              const QByteArray& defaultText)
{
    qsizetype openAt = 0, closeAt = 0;
    // Differs from ExtractBetween only in finding the marks without regard to ASCII case.
    if (!findBetween(open, close, text, true, openAt, closeAt))
        return defaultText;
    return betweenText(open, text, openAt, closeAt);
}

QByteArray CutBetweenEx(const QByteArray& open, const QByteArray& close, QByteArray& text, bool& found)
{
    qsizetype openAt = 0, closeAt = 0;
    found = findBetween(open, close, text, false, openAt, closeAt);
    if (!found)
        return QByteArray();
    // Copied before the removal below, which makes both indexes invalid.
    const QByteArray part = betweenText(open, text, openAt, closeAt);
    // Removes the marks as well: in "x[ab]y" the indexes are 1 and 4, so 4 bytes go and "xy"
    // remains.
    text.remove(openAt, closeAt + close.size() - openAt);
    return part;
}

QByteArray CutBetween(const QByteArray& open, const QByteArray& close, QByteArray& text)
{
    bool found = false;
    return CutBetweenEx(open, close, text, found);
}

// --- Printable forms ---

QByteArray MakePrintableText(const QByteArray& text, int maxLength, bool allHex)
{
    // The limit counts bytes of the source, not of the output, which can be up to four times as
    // long plus the dots. With a limit of 2, the letter A, a line feed and more text give
    // "A[0A]...".
    const bool cut = maxLength > 0 && maxLength < text.size();
    const qsizetype n = cut ? maxLength : text.size();
    QByteArray result;
    result.reserve(n * (allHex ? 4 : 1) + 3);
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char u = U(text[i]);
        if (!allHex && u >= 0x20 && u <= 0x7E) {
            result.append(char(u));
        } else {
            result.append('[');
            result.append(HexDigitChar(u >> 4));
            result.append(HexDigitChar(u & 15));
            result.append(']');
        }
    }
    if (cut)
        result.append("...");
    return result;
}

QByteArray MakePrintable(const QByteArray& text, int maxLength, bool allHex)
{
    return MakePrintableText(text, maxLength, allHex);
}
