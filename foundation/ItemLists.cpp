/*
 * Treats one text with separators as a list of items, expands and compresses lists of numbers, and
 * sorts and compares lists of lines. The position and index lookups eat a working copy of the text
 * token by token, while the membership tests split it first, so the two groups can differ on
 * blanks and empty items. Sorting, the check for sortedness and the merge that compares two lists
 * rest on one compare function. They must keep sharing it, or the merge would pair lines wrongly.
 * No state is kept between calls.
 */
#include "ItemLists.h"

#include "NumberText.h"
#include "TextUtils.h"

#include <algorithm>

namespace {

// A range wider than this is cut short: a stated range must not size memory unchecked.
constexpr qint64 MaxExpandedValues = 100000;

// Both separators count at once, and empty items are kept: "a,;b" gives three items, the middle
// one empty. Even an empty text gives one item.
QByteArrayList splitTrimmed(const QByteArray& text)
{
    QByteArrayList items;
    QByteArray item;
    for (char c : text) {
        if (c == ';' || c == ',') {
            items.append(TrimBlanks(item));
            item.clear();
        } else {
            item.append(c);
        }
    }
    items.append(TrimBlanks(item));
    return items;
}

bool containsNoCase(const QByteArrayList& items, const QByteArray& name)
{
    return std::any_of(items.begin(), items.end(), [&](const QByteArray& i) { return TextEquals(i, name); });
}

// True for an empty text too. Only the space counts as blank, so a tab makes this false.
bool onlyBlanks(const QByteArray& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

QByteArrayList sortedCopy(const QByteArrayList& lines)
{
    QByteArrayList copy = lines;
    if (!IsSortedText(copy))
        SortTextList(copy);
    return copy;
}

QByteArrayList namesOrLines(const QByteArrayList& lines)
{
    // The first line alone decides for the whole list. Once it holds "=", a later line without one
    // is kept whole.
    if (lines.isEmpty() || !lines.first().contains('='))
        return lines;
    QByteArrayList names;
    names.reserve(lines.size());
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        names.append(eq < 0 ? line : line.left(eq));
    }
    return names;
}

} // namespace

void AppendItem(QByteArray& list, const QByteArray& item, const QByteArray& separator)
{
    // An empty list takes no separator, so an empty first item leaves no trace: adding "" and then
    // "a" gives "a", not ",a".
    if (list.isEmpty())
        list = item;
    else
        list += separator + item;
}

void AppendNonEmptyItem(QByteArray& list, const QByteArray& item, const QByteArray& separator)
{
    if (!item.isEmpty())
        AppendItem(list, item, separator);
}

QByteArray JoinNonEmpty(const QByteArray& first, const QByteArray& separator, const QByteArray& a,
                        const QByteArray& b, const QByteArray& c)
{
    QByteArray result = first;
    for (const QByteArray* part : {&a, &b, &c})
        AppendNonEmptyItem(result, *part, separator);
    return result;
}

QByteArray JoinNonEmptyComma(const QByteArray& first, const QByteArray& a, const QByteArray& b,
                             const QByteArray& c, const QByteArray& d)
{
    QByteArray result = first;
    for (const QByteArray* part : {&a, &b, &c, &d})
        AppendNonEmptyItem(result, *part, QByteArrayLiteral(","));
    return result;
}

bool IsInList(const QByteArray& name, const QByteArray& list, char separator)
{
    // Splitting an empty text would give one empty item, which an empty name could match.
    if (list.isEmpty())
        return false;
    // The comma wins when both occur: "a;b,c" is split into "a;b" and "c", so "a" alone is not
    // found.
    if (separator == '\0')
        separator = list.contains(',') ? ',' : ';';
    const QByteArrayList items = list.split(separator);
    return containsNoCase(items, name);
}

bool IsInAnyList(const QByteArray& name, const QByteArray& list1, const QByteArray& list2,
                 const QByteArray& list3, const QByteArray& list4, const QByteArray& list5)
{
    for (const QByteArray* list : {&list1, &list2, &list3, &list4, &list5})
        if (IsInList(name, *list))
            return true;
    return false;
}

int ListItemPosition(const QByteArray& name, const QByteArray& list, const QByteArray& delimiters)
{
    QByteArray rest = list;
    // NextToken must shorten rest for this loop to end. A remainder of nothing but spaces is not
    // counted as an item.
    for (int position = 1; !onlyBlanks(rest); ++position)
        if (TextEquals(NextToken(rest, delimiters), name))
            return position;
    return 0;
}

int IndexOfDelimitedItem(const QByteArray& list, const QByteArray& name, char delimiter)
{
    return ListItemPosition(name, list, QByteArray(1, delimiter));
}

QByteArray GetItemAtIndex(int index, const QByteArray& list, const QByteArray& delimiters)
{
    QByteArray rest = list;
    QByteArray item;
    // A negative index is read as 0 and gives the first item.
    for (int i = 0; i <= std::max(index, 0); ++i) {
        // The first token is read even from an empty list. After that an empty rest means the
        // index lies past the end.
        if (i > 0 && rest.isEmpty())
            return QByteArray();
        item = NextToken(rest, delimiters);
    }
    return item;
}

QByteArray GetNthItem(int n, const QByteArray& list, const QByteArray& delimiters)
{
    // Without this check n = 0 would become index -1, which GetItemAtIndex reads as the first
    // item.
    return n < 1 ? QByteArray() : GetItemAtIndex(n - 1, list, delimiters);
}

bool ListContainsAll(const QByteArray& list, const QByteArray& items)
{
    if (TextEquals(list, items))
        return true;
    if (list.isEmpty() || items.isEmpty())
        return false;
    // Each wanted item is looked up on its own, so order and repeats do not matter: "b,a,a" is
    // contained in "a;b".
    const QByteArrayList have = splitTrimmed(list);
    const QByteArrayList want = splitTrimmed(items);
    return std::all_of(want.begin(), want.end(), [&](const QByteArray& w) { return containsNoCase(have, w); });
}

bool ContainsWordsInOrder(const QByteArray& words, const QByteArray& text)
{
    const QByteArray lowerText = AsciiLowerText(text);
    qsizetype from = 0;
    for (const QByteArray& raw : words.split(',')) {
        // Only leading spaces are dropped; trailing ones stay part of the word and must occur in
        // the text.
        qsizetype start = 0;
        while (start < raw.size() && raw[start] == ' ')
            ++start;
        const QByteArray word = AsciiLowerText(raw.mid(start));
        if (word.isEmpty())
            return false;
        const qsizetype at = lowerText.indexOf(word, from);
        if (at < 0)
            return false;
        // The search goes on behind the match, so words cannot overlap: "ab,bc" is not found in
        // "abc". Words match inside longer ones as well.
        from = at + word.size();
    }
    return true;
}

QByteArray ExpandNumberRanges(const QByteArray& text)
{
    QByteArrayList tokens;
    QByteArray delimitersAfter;
    QByteArray rest = text;
    while (!rest.isEmpty()) {
        char delimiter = '\0';
        // Both lists grow together: delimitersAfter[i] is the delimiter reported for tokens[i], by
        // which the loop below tells a range start from a single number.
        tokens.append(NextTokenAndDelimiter(rest, QByteArrayLiteral(",-"), delimiter));
        delimitersAfter.append(delimiter);
    }
    auto valid = [](const QByteArray& token, int& value) { return TryStrToInt(token, value) && value >= 1; };

    QByteArray result;
    qint64 produced = 0;
    auto add = [&](qint64 value) {
        // The limit holds for the whole result, not for each range.
        if (produced++ < MaxExpandedValues)
            AppendItem(result, QByteArray::number(value), QByteArrayLiteral(","));
    };
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        int first = 0;
        if (!valid(tokens[i], first))
            continue;  // dropped; a range end after it is read as an item of its own
        int last = 0;
        // For "1,3-5" the tokens are 1, 3 and 5. The 3 is followed by '-', so the 5 is used up
        // here as its end. A start with no token after it is added alone.
        if (delimitersAfter[i] == '-' && i + 1 < tokens.size()) {
            ++i;
            if (!valid(tokens[i], last)) {
                add(first);
                continue;
            }
            // The 64-bit counter can step past the largest int without overflow. A falling range
            // such as "5-3" adds nothing.
            for (qint64 v = first; v <= last && produced < MaxExpandedValues; ++v)
                add(v);
            continue;
        }
        add(first);
    }
    return result;
}

QByteArray CompressNumberRanges(const QByteArray& text)
{
    if (text.isEmpty())
        return QByteArray();
    QList<int> values;
    for (const QByteArray& item : text.split(','))
        values.append(StrToIntDefault(item, -1));
    std::sort(values.begin(), values.end());

    QByteArray result;
    for (qsizetype i = 0; i < values.size();) {
        qsizetype j = i;
        // Widened so that the largest int plus 1 does not overflow. A duplicate ends the run:
        // "3,3,4,5" becomes "3,3-5".
        while (j + 1 < values.size() && qint64(values[j + 1]) == qint64(values[j]) + 1)
            ++j;
        // A range needs at least three numbers; "1,2" stays as it is, one number per round.
        if (j - i >= 2) {
            AppendItem(result, QByteArray::number(values[i]) + '-' + QByteArray::number(values[j]),
                       QByteArrayLiteral(","));
            i = j + 1;
        } else {
            AppendItem(result, QByteArray::number(values[i]), QByteArrayLiteral(","));
            ++i;
        }
    }
    return result;
}

int CompareTextCollated(const QByteArray& a, const QByteArray& b)
{
    return CompareTextNoCase(a, b);
}

void SortTextList(QByteArrayList& lines)
{
    std::stable_sort(lines.begin(), lines.end(),
                     [](const QByteArray& a, const QByteArray& b) { return CompareTextCollated(a, b) < 0; });
}

bool IsSortedText(const QByteArrayList& lines)
{
    // Equal neighbours count as sorted, so duplicates alone do not cause a sort.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (CompareTextCollated(lines[i], lines[i + 1]) > 0)
            return false;
    return true;
}

// Walks both sorted lists side by side, always passing the smaller line. Equal lines pair off one
// to one: a,a,b against a,c gives a in both, a,b only in the first and c only in the second.
// Results are appended to what the outputs already hold.
void DiffSortedLists(const QByteArrayList& first, const QByteArrayList& second, QByteArrayList* onlyFirst,
                     QByteArrayList* onlySecond, QByteArrayList* both)
{
    const QByteArrayList a = sortedCopy(first);
    const QByteArrayList b = sortedCopy(second);
    qsizetype i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // A list that has run out counts as greater, so the rest of the other goes to its own
        // output.
        const int order = (i < a.size() && j < b.size()) ? CompareTextCollated(a[i], b[j])
                          : i < a.size()                 ? -1
                                                         : 1;
        if (order == 0) {
            if (both)
                both->append(a[i]);
            ++i;
            ++j;
        } else if (order < 0) {
            if (onlyFirst)
                onlyFirst->append(a[i]);
            ++i;
        } else {
            if (onlySecond)
                onlySecond->append(b[j]);
            ++j;
        }
    }
}

void DiffSortedNameLists(const QByteArrayList& first, const QByteArrayList& second, QByteArrayList* onlyFirst,
                         QByteArrayList* onlySecond, QByteArrayList* both)
{
    // Each list is judged on its own, and the outputs receive the names, without the values.
    DiffSortedLists(namesOrLines(first), namesOrLines(second), onlyFirst, onlySecond, both);
}

void SwapIntegers(int& a, int& b)
{
    std::swap(a, b);
}
