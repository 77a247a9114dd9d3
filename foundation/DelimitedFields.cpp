#include "DelimitedFields.h"

#include "TextUtils.h"

#include <QList>

#include <climits>

namespace {

constexpr char OpenQuote = char(0x93);
constexpr char CloseQuote = char(0x94);

// 0-based indexes of the delimiters outside quoted stretches, at most `limit` of them.
// Curly quotes: an 0x93 opens only when an 0x94 follows later; the first 0x94 closes (no nesting).
// Straight quotes (CSV): each '"' toggles.
QList<qsizetype> delimiterIndexes(const QByteArray& line, char delimiter, bool csv, int limit)
{
    QList<qsizetype> found;
    const qsizetype lastClose = csv ? -1 : line.lastIndexOf(CloseQuote);
    bool quoted = false;
    for (qsizetype i = 0; i < line.size() && found.size() < limit; ++i) {
        const char c = line[i];
        if (csv) {
            if (c == '"')
                quoted = !quoted;
            else if (c == delimiter && !quoted)
                found.append(i);
        } else if (quoted) {
            if (c == CloseQuote)
                quoted = false;
        } else if (c == OpenQuote && i < lastClose) {
            quoted = true;
        } else if (c == delimiter) {
            found.append(i);
        }
    }
    return found;
}

int findDelimiter(const QByteArray& line, int n, char delimiter, bool csv)
{
    if (n <= 0)
        return 0;
    const QList<qsizetype> found = delimiterIndexes(line, delimiter, csv, n);
    return found.size() < n ? int(line.size() + 1) : int(found.last() + 1);
}

// The raw text of field n (1-based); false past the end.
bool rawField(const QByteArray& line, int n, char delimiter, bool csv, QByteArray& field)
{
    if (n <= 0)
        return false;
    const int before = findDelimiter(line, n - 1, delimiter, csv);  // 1-based, 0 for the first field
    if (before > line.size())
        return false;
    const int after = findDelimiter(line, n, delimiter, csv);
    field = line.mid(before, after - before - 1);
    return true;
}

void setField(const QByteArray& value, QByteArray& line, int n, char delimiter, bool csv)
{
    if (n <= 0)
        return;
    const int count = int(delimiterIndexes(line, delimiter, csv, INT_MAX).size()) + 1;
    if (count < n)
        line.append(QByteArray(n - count, delimiter));
    const int before = findDelimiter(line, n - 1, delimiter, csv);
    if (before > line.size())
        return;  // an unclosed straight quote swallows the added commas
    const int after = findDelimiter(line, n, delimiter, csv);
    line.replace(before, after - 1 - before, value);
}

// An unwrapped value reads back whole unless it contains the delimiter, looks wrapped itself, or
// holds an 0x93 with no 0x94 after it (that one would swallow the delimiters of later fields).
bool needsCurlyQuotes(const QByteArray& value, char delimiter)
{
    if (value.contains(delimiter))
        return true;
    if (value.size() >= 2 && value.startsWith(OpenQuote) && value.endsWith(CloseQuote))
        return true;
    const qsizetype lastOpen = value.lastIndexOf(OpenQuote);
    return lastOpen >= 0 && value.indexOf(CloseQuote, lastOpen + 1) < 0;
}

// A field wrapped in 0x93 ... 0x94 without the wrapping.
QByteArray unwrapCurly(const QByteArray& field)
{
    if (field.size() >= 2 && field.startsWith(OpenQuote) && field.endsWith(CloseQuote))
        return field.mid(1, field.size() - 2);
    return field;
}

QByteArray unwrapCsv(QByteArray field)
{
    if (field.size() >= 2 && field.startsWith('"') && field.endsWith('"'))
        field = field.mid(1, field.size() - 2);
    return field.replace("\"\"", "\"");
}

// Every raw field of the line in one pass.
QByteArrayList rawFields(const QByteArray& line, char delimiter, bool csv)
{
    QByteArrayList fields;
    qsizetype start = 0;
    for (const qsizetype end : delimiterIndexes(line, delimiter, csv, INT_MAX)) {
        fields.append(line.mid(start, end - start));
        start = end + 1;
    }
    fields.append(line.mid(start));
    return fields;
}

} // namespace

int CountFields(const QByteArray& line, char delimiter)
{
    return int(delimiterIndexes(line, delimiter, false, INT_MAX).size()) + 1;
}

int FindDelimiterPosition(const QByteArray& line, int n, char delimiter)
{
    return findDelimiter(line, n, delimiter, false);
}

QByteArray GetDelimitedField(const QByteArray& line, int n, char delimiter)
{
    QByteArray field;
    if (!rawField(line, n, delimiter, false, field))
        return QByteArray();
    return unwrapCurly(field);
}

QByteArrayList GetDelimitedFields(const QByteArray& line, char delimiter)
{
    QByteArrayList fields = rawFields(line, delimiter, false);
    for (QByteArray& field : fields)
        field = unwrapCurly(field);
    return fields;
}

void SetDelimitedField(const QByteArray& value, QByteArray& line, int n, char delimiter)
{
    if (n <= 0)
        return;
    QByteArray stored = value;
    if (needsCurlyQuotes(value, delimiter)) {
        // Quoting does not nest: inner curly quotes become straight ones.
        stored.replace(OpenQuote, '"').replace(CloseQuote, '"');
        stored = OpenQuote + stored + CloseQuote;
    }
    setField(stored, line, n, delimiter, false);
}

int CsvFieldCount(const QByteArray& line)
{
    return int(delimiterIndexes(line, ',', true, INT_MAX).size()) + 1;
}

int FindCsvDelimiterPosition(const QByteArray& line, int n)
{
    return findDelimiter(line, n, ',', true);
}

QByteArray GetCsvField(const QByteArray& line, int n)
{
    QByteArray field;
    if (!rawField(line, n, ',', true, field))
        return QByteArray();
    return unwrapCsv(field);
}

void SetCsvField(const QByteArray& value, QByteArray& line, int n)
{
    if (n <= 0)
        return;
    QByteArray stored = value;
    if (stored.contains(',') || stored.contains('"'))
        stored = '"' + stored.replace("\"", "\"\"") + '"';
    setField(stored, line, n, ',', true);
}

int IndexOfCsvField(const QByteArray& line, const QByteArray& name)
{
    // One pass over the line: a field at a time would cost the square of its length.
    const QByteArrayList fields = rawFields(line, ',', true);
    for (int i = 0; i < fields.size(); ++i)
        if (TextEquals(unwrapCsv(fields[i]), name))
            return i + 1;
    return 0;
}
