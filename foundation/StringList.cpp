/*
 * Keeps lines and their object references in two parallel lists, lines_ and objects_, where the
 * same index belongs together, so every insert, removal and reordering here touches both. Adding
 * goes through AddObject, which appends on an unsorted list and asks Find for the place on a
 * sorted one. The name=value calls are built on IndexOfName, and the text and comma forms are
 * parsed back through Add, so a sorted list stays in order and applies its duplicates rule while
 * loading. Find and Sort share one comparison, CompareTextCollated; the binary search depends on
 * that.
 */
#include "StringList.h"

#include "ItemLists.h"
#include "TextUtils.h"

#include <QFile>

#include <algorithm>
#include <numeric>

namespace {

// NUL is left out because SetCommaText treats it as the end of the text, not as a gap between
// items.
inline bool isCommaBlank(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 0x20;
}

// Unlike isCommaBlank this includes NUL: inside quotes SetCommaText reads it as data, outside it
// would end the list there.
bool needsCommaQuotes(const QByteArray& item)
{
    return std::any_of(item.begin(), item.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == ',';
    });
}

} // namespace

int TStringList::Add(const QByteArray& line)
{
    return AddObject(line, nullptr);
}

int TStringList::AddObject(const QByteArray& line, Object object)
{
    int index = Count();
    // Find overwrites index even when it returns false, so a new line goes to its sorted place.
    // With Accept an equal line is inserted before the first one already there.
    if (sorted_ && Find(line, index)) {
        if (duplicates_ == TDuplicates::Ignore)
            return index;
        if (duplicates_ == TDuplicates::Error)
            return -1;
    }
    InsertObject(index, line, object);
    return index;
}

void TStringList::AddStrings(const TStringList& other)
{
    // Appending a list to itself would raise other.Count() with each added line and the loop might
    // not end, so it runs over a copy.
    if (&other == this) {
        const TStringList copy = other;
        AddStrings(copy);
        return;
    }
    for (int i = 0; i < other.Count(); ++i)
        AddObject(other.lines_[i], other.objects_[i]);
}

void TStringList::AddStrings(const QByteArrayList& lines)
{
    for (const QByteArray& line : lines)
        Add(line);
}

void TStringList::Insert(int index, const QByteArray& line)
{
    InsertObject(index, line, nullptr);
}

void TStringList::InsertObject(int index, const QByteArray& line, Object object)
{
    // Out-of-range positions move to the nearest end. No order is checked: on a sorted list the
    // caller must pass an index from Find.
    index = std::clamp(index, 0, Count());
    lines_.insert(index, line);
    objects_.insert(index, object);
}

void TStringList::Delete(int index)
{
    // SetValue relies on this: removing a name that is not there passes -1.
    if (index < 0 || index >= Count())
        return;
    lines_.removeAt(index);
    objects_.removeAt(index);
}

void TStringList::Clear()
{
    lines_.clear();
    objects_.clear();
}

// The sorted flag and duplicates rule of this list stay as they are. The lines are copied as a
// whole, so equal ones are kept even under Ignore.
void TStringList::Assign(const TStringList& other)
{
    if (&other == this)
        return;
    lines_ = other.lines_;
    objects_ = other.objects_;
    if (sorted_)
        Sort();
}

void TStringList::Assign(const QByteArrayList& lines)
{
    Clear();
    AddStrings(lines);
}

QByteArray TStringList::TakeFirst()
{
    objects_.removeFirst();
    return lines_.takeFirst();
}

int TStringList::IndexOf(const QByteArray& line) const
{
    for (int i = 0; i < Count(); ++i)
        if (TextEquals(lines_[i], line))
            return i;
    return -1;
}

int TStringList::IndexOfName(const QByteArray& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QByteArray& line = lines_[i];
        const qsizetype eq = line.indexOf('=');
        // The length test comes first so that only a name of the right size is compared.
        // fromRawData looks into the line without copying it, which holds because the view ends
        // with this expression.
        if (eq >= 0 && eq == name.size() && TextEquals(QByteArray::fromRawData(line.constData(), eq), name))
            return i;
    }
    return -1;
}

QByteArray TStringList::GetName(int index) const
{
    if (index < 0 || index >= Count())
        return QByteArray();
    const qsizetype eq = lines_[index].indexOf('=');
    return eq < 0 ? QByteArray() : lines_[index].left(eq);
}

QByteArray TStringList::ValueFromIndex(int index) const
{
    if (index < 0 || index >= Count())
        return QByteArray();
    const qsizetype eq = lines_[index].indexOf('=');
    return eq < 0 ? QByteArray() : lines_[index].mid(eq + 1);
}

QByteArray TStringList::GetValue(const QByteArray& name) const
{
    // A name that is not found gives -1, which ValueFromIndex turns into an empty result.
    return ValueFromIndex(IndexOfName(name));
}

void TStringList::SetValue(const QByteArray& name, const QByteArray& value)
{
    const int index = IndexOfName(name);
    if (value.isEmpty()) {
        Delete(index);
        return;
    }
    const QByteArray line = name + '=' + value;
    if (index < 0) {
        Add(line);
    } else if (sorted_) {
        // A changed value can change the place of the line, so it is taken out and added again,
        // carrying its object along.
        Object object = objects_[index];
        Delete(index);
        AddObject(line, object);
    } else {
        lines_[index] = line;
    }
}

QByteArray TStringList::Text() const
{
    QByteArray text;
    text.reserve(std::accumulate(lines_.begin(), lines_.end(), qsizetype(0),
                                 [](qsizetype n, const QByteArray& l) { return n + l.size() + 2; }));
    for (const QByteArray& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// A CR directly followed by LF counts as one line end. "a\r\n\r\nb" gives "a", "" and "b"; a line
// end at the very end of the text adds no empty line after it.
void TStringList::SetText(const QByteArray& text)
{
    Clear();
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        Add(text.mid(start, end - start));
        if (end < text.size() && text[end] == '\r')
            ++end;
        if (end < text.size() && text[end] == '\n')
            ++end;
        start = end;
    }
}

QByteArray TStringList::CommaText() const
{
    // One empty line needs the quotes, because an empty text reads back as a list without lines.
    if (Count() == 1 && lines_[0].isEmpty())
        return QByteArrayLiteral("\"\"");
    QByteArray text;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0)
            text += ',';
        QByteArray item = lines_[i];
        // Inner quotes are doubled before the outer ones are put on: say "hi" becomes "say
        // ""hi""".
        if (needsCommaQuotes(item))
            item = '"' + item.replace("\"", "\"\"") + '"';
        text += item;
    }
    return text;
}

// Items end at a comma or, outside quotes, at a blank. The text a "b,c", gives three lines: a,
// then b,c and an empty one for the comma that ends the text.
void TStringList::SetCommaText(const QByteArray& text)
{
    Clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isCommaBlank(text[i]))
        ++i;
    while (i < n) {
        QByteArray item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // A doubled quote is one quote character of the item; a single one closes it.
                    // A missing closing quote lets the item run to the end of the text.
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const qsizetype start = i;
            while (i < n && !isCommaBlank(text[i]) && text[i] != ',' && text[i] != '\0')
                ++i;
            item = text.mid(start, i - start);
        }
        Add(item);
        while (i < n && isCommaBlank(text[i]))
            ++i;
        if (i < n && text[i] == ',') {
            // The main loop ends with the text, so the empty item after a final comma must be
            // added here. Blanks after that comma prevent it.
            if (i + 1 == n)
                Add(QByteArray());
            ++i;
            while (i < n && isCommaBlank(text[i]))
                ++i;
        } else if (i < n && text[i] == '\0') {
            // An unquoted item stops at NUL without moving past it, so going on would add empty
            // items without end.
            break;
        }
    }
}

void TStringList::Sort()
{
    // Sorts positions instead of lines, so that the same order can then be applied to lines and
    // objects alike.
    QList<int> order(Count());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return CompareTextCollated(lines_[a], lines_[b]) < 0; });
    QByteArrayList lines;
    QList<Object> objects;
    lines.reserve(Count());
    objects.reserve(Count());
    for (int i : order) {
        lines.append(lines_[i]);
        objects.append(objects_[i]);
    }
    lines_.swap(lines);
    objects_.swap(objects);
}

void TStringList::SetSorted(bool sorted)
{
    if (sorted && !sorted_)
        Sort();
    sorted_ = sorted;
}

// A match does not stop the search; it goes on to the left, so index ends at the first of several
// equal lines. In a, b, b, c a search for b hits 1, then tests 0 and returns 1.
bool TStringList::Find(const QByteArray& line, int& index) const
{
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int order = CompareTextCollated(lines_[mid], line);
        if (order < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (order == 0)
                found = true;
        }
    }
    index = low;
    return found;
}

bool TStringList::SaveToFile(const QString& fileName) const
{
    QFile file(fileName);
    // Opening already empties the file, so its former contents are gone even if the write then
    // fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = Text();
    return file.write(text) == text.size();
}
