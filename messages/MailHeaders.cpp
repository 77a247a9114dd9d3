/*
 * Reads, edits, folds and splits the header block of a message held as a list of lines. Both the
 * single and the all-at-once lookup gather values through AppendFieldValue, so they join repeated
 * and folded fields alike. Filtering and folding unfold the block first, so that one field is one
 * line while they work. Splitting, joining and IsHeaderBlock take a line of mere blanks as the end
 * of the header, whereas lookups and edits stop only at a truly empty line. No state is kept
 * between calls; editing functions change the caller's list.
 */
#include "MailHeaders.h"

#include "Codepage.h"
#include "FileIO.h"
#include "ItemLists.h"
#include "TextUtils.h"

#include <QMap>
#include <QSet>

namespace {

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool MailHeadersStartsWithNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

bool IsBlankLine(const QByteArray& line)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as blank.
    for (char c : line)
        if (static_cast<unsigned char>(c) > 0x20)
            return false;
    return true;
}

// The one-line radio form: "Nr:" first, "To:" and "From:" somewhere.
bool IsOneLineRadioForm(const QByteArray& line)
{
    return MailHeadersStartsWithNoCase(line, QByteArrayLiteral("Nr:")) && PosNoCase(QByteArrayLiteral("To:"), line) > 0
        && PosNoCase(QByteArrayLiteral("From:"), line) > 0;
}

bool NamesEqual(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && TextEquals(a, b);
}

// NamesEqual(GetHeaderName(line), wanted) for a non-empty wanted name, without copying the name.
bool HeaderLineNamed(const QByteArray& line, const QByteArray& wanted)
{
    // These tests must stay in step with GetHeaderName, or SetHeaderValue and SetHeaderValues
    // would disagree about which lines belong to a field. Blanks before the colon are skipped, so
    // "X-Type : a" matches "X-Type", while a blank inside the name makes the line no field at all.
    if (line.size() <= 1 || !IsAsciiLetter(line[0]))
        return false;
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    qsizetype end = colon;
    while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= 0x20)
        --end;
    if (end != wanted.size())
        return false;
    for (qsizetype i = 0; i < end; ++i)
        if (line[i] == ' ' || AsciiLower(line[i]) != AsciiLower(wanted[i]))
            return false;
    return true;
}

// Cut position (count of bytes kept in the piece) of a line longer than width.
qsizetype FoldCut(const QByteArray& text, int width)
{
    const QByteArray head = text.left(width);
    // The last comma or semicolon within the width wins even when a blank stands later: at width
    // 12, "To: a@b, c d e" is cut after the comma, keeping 8 bytes. This keeps list entries whole
    // where it can.
    const qsizetype punct = std::max(head.lastIndexOf(','), head.lastIndexOf(';'));
    if (punct >= 0)
        return punct + 1;
    const qsizetype blank = head.lastIndexOf(' ');
    // A blank at index 0 is no use as a cut: it is the lead of a continuation piece, and cutting
    // there would give a piece of one blank. With neither punctuation nor a usable blank, the text
    // is cut hard at the width.
    if (blank > 0)
        return blank + 1;
    return width;
}

// Appends the pieces of a folded line to out. A rest that trims to empty is dropped: a blank-only
// line inside a header block would end the block on the next read. The rest is kept as a range of
// the line (each piece after the first has one leading blank): a long line is not copied once for
// each of its pieces.
void AppendFolded(const QByteArray& line, QByteArrayList& out, int width)
{
    qsizetype from = 0;
    qsizetype end = line.size();
    qsizetype lead = 0;  // 1 when the current text is a blank followed by line[from, end)
    // A width below 2 means no folding, which SetHeaderValue uses by passing 0. It also guards the
    // loop: a continuation piece starts with an added blank, so at width 1 it would hold nothing
    // of the line and the loop would never advance.
    if (width >= 2) {
        while (lead + end - from > width) {
            const QByteArray head = lead ? ' ' + line.mid(from, width - 1) : line.mid(from, width);
            const qsizetype cut = FoldCut(head, width);
            out.append(head.left(cut));
            // The added blank is counted in cut but is not part of the line, so it is taken off.
            // At width 10, "Subject: hello world" first keeps 9 bytes, so from is 9; the next text
            // " hello wor" is cut at 7, so from becomes 9 + 7 - 1 = 15, the "w". The pieces are
            // "Subject: ", " hello " and " world".
            from += cut - lead;
            while (from < end && static_cast<unsigned char>(line[from]) <= 0x20)
                ++from;
            while (end > from && static_cast<unsigned char>(line[end - 1]) <= 0x20)
                --end;
            if (from == end)
                return;
            lead = 1;
        }
    }
    out.append(lead ? ' ' + line.mid(from, end - from) : line);
}

// Removes every line of the block (up to the first empty line) for which named(line) holds, with
// the continuation lines that follow it, in one pass. The index of the block's end afterwards.
template <typename Named>
qsizetype RemoveNamedHeaderLines(QByteArrayList& lines, Named named)
{
    // Kept lines close up towards the front. With the lines A, B, a continuation of B, C and an
    // empty line, removing B ends with kept 2 and i 4, so two lines go at index 2 and the empty
    // line moves there. The returned index is therefore where a new field can be inserted while
    // still inside the block.
    qsizetype kept = 0;
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].isEmpty()) {
        if (named(lines[i])) {
            ++i;
            while (i < lines.size() && IsContinuationLine(lines[i]))
                ++i;
            continue;
        }
        if (kept != i)
            lines[kept] = lines[i];
        ++kept;
        ++i;
    }
    lines.remove(kept, i - kept);
    return kept;
}

// Deletes the block's lines whose field name is (keep false) or is not (keep true) in the list.
void FilterHeaderLines(QByteArrayList& lines, const QByteArray& names, bool keep)
{
    // Unfolding comes first so that continuation lines share the fate of their field instead of
    // being judged as lines without a name. The lines that stay are left unfolded.
    UnfoldHeaderLines(lines);
    // One pass: a line removed in the middle of a long block does not move all the lines after it.
    qsizetype kept = 0;
    qsizetype i = 0;
    for (; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QByteArray name = GetHeaderName(lines[i]);
        // A line without a field name counts as not listed, so it is dropped when keeping the
        // listed names and stays when removing them.
        const bool listed = !name.isEmpty() && IsInList(name, names);
        if (listed != keep)
            continue;
        if (kept != i)
            lines[kept] = lines[i];
        ++kept;
    }
    lines.remove(kept, i - kept);
}

QByteArray RemoveLineBreaks(const QByteArray& value)
{
    if (!value.contains('\r') && !value.contains('\n'))
        return value;
    QByteArray result = value;
    // The pair goes first so that "a\r\nb" becomes "a b" with one blank; the single characters are
    // dealt with afterwards.
    result.replace("\r\n", " ");
    result.replace('\r', ' ');
    result.replace('\n', ' ');
    return result;
}

} // namespace

QByteArray TrimLine(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

QByteArrayList SplitTextLines(const QByteArray& text)
{
    // CR LF, a lone CR and a lone LF each end one line, so "a\r\n\r\nb" gives "a", an empty line
    // and "b". A break at the very end of the text adds no empty last line, and empty text gives
    // an empty list.
    QByteArrayList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.append(text.mid(start, i - start));
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

bool IsHeaderLine(const QByteArray& line)
{
    if (line.isEmpty() || !IsAsciiLetter(line[0]))
        return false;
    // Without this test the radio form would pass as a field named "Nr". GetHeaderName makes no
    // such test and does return "Nr" for it, so code that must tell the two apart has to ask here
    // first.
    if (IsOneLineRadioForm(line))
        return false;
    const qsizetype colon = line.indexOf(':');
    if (colon < 1)
        return false;
    // Blanks right before the colon do not count.
    qsizetype end = colon;
    while (end > 0 && line[end - 1] == ' ')
        --end;
    return end >= 1 && !line.left(end).contains(' ');
}

bool IsContinuationLine(const QByteArray& line)
{
    return !line.isEmpty() && (line[0] == ' ' || line[0] == '\t');
}

QByteArray GetHeaderName(const QByteArray& line)
{
    if (line.size() <= 1 || !IsAsciiLetter(line[0]))
        return QByteArray();
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return QByteArray();
    const QByteArray name = TrimLine(line.left(colon));
    if (name.contains(' '))
        return QByteArray();
    return name;
}

bool IsKnownHeaderLine(const QByteArray& line, const QByteArray& prefixes)
{
    if (!IsHeaderLine(line))
        return false;
    const QByteArray name = GetHeaderName(line);
    for (const QByteArray& prefix : prefixes.split(',')) {
        // An empty entry, as from a doubled or trailing comma, is skipped because it would be a
        // prefix of every name.
        if (!prefix.isEmpty() && MailHeadersStartsWithNoCase(name, prefix))
            return true;
    }
    return false;
}

namespace {

// Adds the value of the field line at i and of its continuation lines to result (after "; " and
// " " as GetHeaderValue joins them); the index of the line after them.
qsizetype AppendFieldValue(const QByteArrayList& lines, qsizetype i, QByteArray& result)
{
    // The lines "To: a", " b" and "To: c" give "a b; c" over two calls: a continuation is joined
    // with a blank, a repeated field with "; ". Empty parts add neither text nor separator. The
    // caller must pass the index of a line that has a colon, and must go on from the returned
    // index so that continuations are not looked at twice.
    const QByteArray& line = lines[i];
    const QByteArray value = TrimLine(line.mid(line.indexOf(':') + 1));
    if (!value.isEmpty()) {
        if (!result.isEmpty())
            result += "; ";
        result += value;
    }
    for (++i; i < lines.size() && IsContinuationLine(lines[i]); ++i) {
        const QByteArray part = TrimLine(lines[i]);
        if (!part.isEmpty()) {
            if (!result.isEmpty())
                result += ' ';
            result += part;
        }
    }
    return i;
}

}  // namespace

QByteArray GetHeaderValue(const QByteArray& name, const QByteArrayList& lines, const QByteArray& defaultValue)
{
    QByteArray wanted = TrimLine(name);
    // The name may be given with its colon, as "To:" or "To".
    if (wanted.endsWith(':'))
        wanted = TrimLine(wanted.chopped(1));
    if (wanted.isEmpty())
        return defaultValue;

    QByteArray result = defaultValue;
    bool found = false;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            break;
        if (!HeaderLineNamed(line, wanted)) {
            ++i;
            continue;
        }
        // The default gives way at the first match, even when the field's value is empty, so the
        // default stands only for a field that is absent. Clearing it once also keeps it from
        // being joined in front of the real value.
        if (!found) {
            result.clear();
            found = true;
        }
        i = AppendFieldValue(lines, i, result);
    }
    return result;
}

// Gathers all fields in one pass, keyed by lower-case name, for callers that want several values.
// A field with an empty value still gets an entry, so contains() tells an empty field from an
// absent one. Callers must look names up in lower case.
QHash<QByteArray, QByteArray> GetHeaderValues(const QByteArrayList& lines)
{
    QHash<QByteArray, QByteArray> values;
    for (qsizetype i = 0; i < lines.size() && !lines[i].isEmpty();) {
        const QByteArray name = GetHeaderName(lines[i]);
        if (name.isEmpty())
            ++i;
        else
            i = AppendFieldValue(lines, i, values[AsciiLowerText(name)]);
    }
    return values;
}

namespace {

// A field name as given to SetHeaderValue: up to any ":", trimmed.
QByteArray SetFieldName(const QByteArray& name)
{
    const qsizetype colon = name.indexOf(':');
    return TrimLine(colon >= 0 ? name.left(colon) : name);
}

}  // namespace

// Replaces all occurrences of the field by a single one at the end of the block, so a field that
// stood in the middle moves. An empty value just removes it, and a name that trims to nothing
// changes nothing.
void SetHeaderValue(QByteArrayList& lines, const QByteArray& name, const QByteArray& value, bool fold)
{
    const QByteArray field = SetFieldName(name);
    if (field.isEmpty())
        return;

    qsizetype i = RemoveNamedHeaderLines(lines, [&field](const QByteArray& line) { return HeaderLineNamed(line, field); });
    if (value.isEmpty())
        return;

    // Line breaks have to go first: a value holding one would otherwise put a second line, or an
    // early end of the header, into the text once the lines are joined.
    const QByteArray line = field + ": " + RemoveLineBreaks(value);
    QByteArrayList pieces;
    AppendFolded(line, pieces, fold ? HeaderFoldWidth : 0);
    for (const QByteArray& piece : pieces)
        lines.insert(i++, piece);
}

// Does for many fields what SetHeaderValue does for one, with a single removal pass and without
// folding. New lines follow the order given, and a name given twice with non-empty values gets two
// lines. A field with an empty value is only removed.
void SetHeaderValues(QByteArrayList& lines, const QList<std::pair<QByteArray, QByteArray>>& fields)
{
    QSet<QByteArray> names;  // lower case
    QByteArrayList added;
    for (const auto& [name, value] : fields) {
        const QByteArray field = SetFieldName(name);
        if (field.isEmpty())
            continue;
        names.insert(AsciiLowerText(field));
        if (!value.isEmpty())
            added.append(field + ": " + RemoveLineBreaks(value));
    }
    if (names.isEmpty())
        return;
    const qsizetype end = RemoveNamedHeaderLines(lines, [&names](const QByteArray& line) {
        const QByteArray name = GetHeaderName(line);
        return !name.isEmpty() && names.contains(AsciiLowerText(name));
    });
    lines = lines.mid(0, end) + added + lines.mid(end);
}

namespace {

// Inside double quotes, a backslash before a quote or a backslash (RFC 2045's quoted pair: mail
// programs write a file name 'a "b".pdf' as "a \"b\".pdf"). Other backslashes stay as they are,
// as older programs wrote Windows paths unescaped.
bool IsQuotedPair(const QByteArray& text, qsizetype i)
{
    return text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\');
}

// Whether the double quotes of a value pair up (quoted pairs left out).
bool QuotesPairUp(const QByteArray& value)
{
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash counts as an escape only between quotes, here as in HeaderParameterPieces;
        // the two must agree, since this result decides whether the quote-aware split is used.
        if (quoted && IsQuotedPair(value, i))
            ++i;
        else if (value[i] == '"')
            quoted = !quoted;
    }
    return !quoted;
}

// The parameters after the first ";" of a header value, split at ";" outside double quotes.
QByteArrayList HeaderParameterPieces(const QByteArray& value)
{
    QByteArrayList pieces;
    QByteArray piece;
    bool quoted = false;
    bool first = true;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Both characters are copied unchanged so that the escaped quote does not flip the state;
        // unescaping is left to GetHeaderParameter.
        if (quoted && IsQuotedPair(value, i)) {
            piece.append(c);
            piece.append(value[++i]);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        // The text before the first ";" is the value itself and is thrown away. From 'attachment;
        // filename="a; b.pdf"; size=3' come ' filename="a; b.pdf"' and ' size=3'. A value without
        // any ";" gives no pieces.
        if (c == ';' && !quoted) {
            if (!first)
                pieces << piece;
            first = false;
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    if (!first)
        pieces << piece;
    return pieces;
}

QByteArray PercentDecoded(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            bool ok = false;
            const int value = text.mid(i + 1, 2).toInt(&ok, 16);
            // Two characters must follow the "%": "%41" becomes "A", while a "%" or "%4" at the
            // very end stays as written.
            if (ok && i + 2 < text.size()) {
                out.append(char(value));
                i += 2;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

} // namespace

QByteArray GetHeaderParameter(const QByteArray& value, const QByteArray& parameterName)
{
    const QByteArray wanted = TrimLine(parameterName);
    // A ";" between double quotes belongs to the value (a file name "a; b.pdf"); with a quote left
    // unpaired every ";" splits.
    QByteArrayList pieces;
    // With an unpaired quote the quote-aware split would swallow every later parameter into one
    // piece, hence the plain split in that case.
    if (QuotesPairUp(value)) {
        pieces = HeaderParameterPieces(value);
    } else {
        QByteArray rest = value;
        NextToken(rest, QByteArrayLiteral(";"));  // the value itself
        while (!rest.isEmpty())
            pieces << NextToken(rest, QByteArrayLiteral(";"));
    }
    for (const QByteArray& untrimmed : pieces) {
        const QByteArray piece = TrimBlanks(untrimmed);
        const qsizetype eq = piece.indexOf('=');
        const QByteArray pieceName = TrimLine(eq >= 0 ? piece.left(eq) : piece);
        // The first piece with the name wins. One without "=" can match too and gives an empty
        // result, the same as a missing parameter.
        if (!NamesEqual(pieceName, wanted))
            continue;
        const QByteArray after = eq >= 0 ? piece.mid(eq + 1) : QByteArray();
        const qsizetype q1 = after.indexOf('"');
        if (q1 < 0)
            return after;
        QByteArray text;
        for (qsizetype i = q1 + 1; i < after.size(); ++i) {
            // Turns '"a \"b\".pdf"' into 'a "b".pdf', while the single backslashes of
            // "C:\dir\x.txt" stay. Text after the closing quote is ignored; if no closing quote
            // comes, the raw text after "=" is returned with its opening quote.
            if (IsQuotedPair(after, i))
                text.append(after[++i]);
            else if (after[i] == '"')
                return text;
            else
                text.append(after[i]);
        }
        return after;
    }
    return QByteArray();
}

QByteArray GetExtendedHeaderParameter(const QByteArray& value, const QByteArray& parameterName)
{
    // The star is part of the wanted prefix, so a plain "filename=" is passed over and left to
    // GetHeaderParameter.
    const QByteArray wanted = AsciiLowerText(TrimLine(parameterName)) + '*';
    QMap<int, QByteArray> sections;
    QByteArray charset;
    for (const QByteArray& piece : HeaderParameterPieces(value)) {
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray name = AsciiLowerText(TrimLine(piece.left(eq)));
        if (!name.startsWith(wanted))
            continue;
        QByteArray rest = name.mid(wanted.size());
        // The name's tail tells the form: "filename*" is a single encoded value, "filename*1" a
        // plain section and "filename*1*" an encoded one. So "filename*0*=utf-8''a%20" and
        // "filename*1=b.pdf" give the sections "a " and "b.pdf", joined as "a b.pdf".
        const bool encoded = rest.isEmpty() || rest.endsWith('*');
        if (rest.endsWith('*'))
            rest.chop(1);
        bool ok = true;
        const int index = rest.isEmpty() ? 0 : rest.toInt(&ok);
        // A tail that is not a number is no section, and of two sections with the same number the
        // first stays.
        if (!ok || index < 0 || index > 999 || sections.contains(index))
            continue;
        QByteArray text = TrimLine(piece.mid(eq + 1));
        if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
            text = text.mid(1, text.size() - 2);
        if (encoded) {
            if (index == 0) {
                const qsizetype q1 = text.indexOf('\'');
                const qsizetype q2 = q1 >= 0 ? text.indexOf('\'', q1 + 1) : -1;
                // Only section 0 carries the charset and language before its two apostrophes. The
                // split precedes percent decoding so that an apostrophe written as "%27" is not
                // taken for a separator. With fewer than two apostrophes the text stays whole and
                // no charset is set.
                if (q2 > q1) {
                    charset = text.left(q1);
                    text = text.mid(q2 + 1);
                }
            }
            text = PercentDecoded(text);
        }
        sections.insert(index, text);
    }
    QByteArray bytes;
    // Sections may come in any order, but joining stops at the first missing number, so nothing is
    // returned without section 0. The bytes are joined before the charset is applied, because a
    // multi-byte character may be split between two sections.
    for (int i = 0; sections.contains(i); ++i)
        bytes += sections.value(i);
    if (bytes.isEmpty() || charset.isEmpty())
        return bytes;
    QString text;
    return DecodeCharsetText(bytes, charset, text) ? UnicodeToAnsi(text) : bytes;
}

void UnfoldHeaderLines(QByteArrayList& lines)
{
    if (lines.isEmpty() || !IsHeaderLine(lines.first()))
        return;
    // One pass into the same list: the joined lines close up behind, so a block of many folded
    // fields is not moved once for each of them.
    qsizetype kept = 0;
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].isEmpty()) {
        QByteArray built = lines[i];
        qsizetype j = i + 1;
        if (IsHeaderLine(built)) {
            bool quoted = built.contains('"');
            // Any non-empty line that is not a field is joined to the field before it, even
            // without a leading blank.
            while (j < lines.size() && !lines[j].isEmpty() && !IsHeaderLine(lines[j])) {
                const QByteArray part = TrimLine(lines[j]);
                // Once a double quote has been seen in the field, later parts are joined without a
                // blank: 'name="ab' followed by ' cd.pdf"' becomes 'name="abcd.pdf"'.
                if (!quoted)
                    built += ' ';
                built += part;
                quoted = quoted || part.contains('"');
                ++j;
            }
        }
        lines[kept++] = built;
        i = j;
    }
    lines.remove(kept, i - kept);
}

void FoldHeaderLine(const QByteArray& line, QByteArrayList& out, int width)
{
    out.clear();
    AppendFolded(line, out, width);
}

void FoldHeaderLines(QByteArrayList& lines, int width)
{
    if (!IsHeaderBlock(lines))
        return;
    UnfoldHeaderLines(lines);
    // Built anew: the pieces of a long line are not inserted one by one ahead of all the rest.
    QByteArrayList folded;
    folded.reserve(lines.size());
    qsizetype i = 0;
    for (; i < lines.size() && !lines[i].isEmpty(); ++i) {
        if (IsHeaderLine(lines[i]))
            AppendFolded(lines[i], folded, width);
        else
            folded.append(lines[i]);
    }
    folded.append(lines.mid(i));
    lines = folded;
}

bool IsHeaderBlock(const QByteArrayList& lines)
{
    if (lines.isEmpty())
        return false;
    if (IsOneLineRadioForm(lines.first()))
        return false;
    // A continuation line is accepted only after a field, so a text that starts with an indented
    // line is no header. The check ends at the first blank line, which means that a list starting
    // with one passes.
    bool afterField = false;
    for (const QByteArray& line : lines) {
        if (IsBlankLine(line))
            break;
        if (IsHeaderLine(line))
            afterField = true;
        else if (!(afterField && IsContinuationLine(line)))
            return false;
    }
    return true;
}

bool IsHeaderBlockText(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    return IsHeaderBlock(SplitTextLines(text));
}

void SplitHeaderAndBody(const QByteArrayList& lines, QByteArrayList* header, QByteArrayList* body)
{
    const QByteArrayList source = lines;  // the input may be one of the outputs
    if (header)
        header->clear();
    if (body)
        body->clear();
    qsizetype i = 0;
    while (i < source.size() && !IsBlankLine(source[i]))
        ++i;
    if (header)
        *header = source.mid(0, i);
    // All blank lines between the parts are skipped, not just one, so the body starts with text or
    // is empty. Either output pointer may be null.
    while (i < source.size() && IsBlankLine(source[i]))
        ++i;
    if (body)
        *body = source.mid(i);
}

void JoinHeaderAndBody(QByteArrayList& target, QByteArrayList& header, QByteArrayList& body)
{
    // Trims the caller's header and body in place, so that exactly one empty line parts them. That
    // line is written even when one part is empty: without it the start of a body could be read as
    // header fields. Two empty parts give an empty target. The result is built apart, as target
    // may be the same list as either part.
    while (!header.isEmpty() && IsBlankLine(header.last()))
        header.removeLast();
    while (!body.isEmpty() && IsBlankLine(body.first()))
        body.removeFirst();
    QByteArrayList joined;
    if (!header.isEmpty() || !body.isEmpty()) {
        joined.reserve(header.size() + 1 + body.size());
        joined += header;
        joined.append(QByteArray());
        joined += body;
    }
    target = joined;
}

void RemoveHeaderBlock(QByteArrayList& lines)
{
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].isEmpty())
        ++i;
    // The empty line goes with the block. If there is none, the whole list counts as header and is
    // cleared.
    if (i < lines.size())
        ++i;
    lines.remove(0, i);
}

void KeepOnlyHeaderLines(QByteArrayList& lines, const QByteArray& names)
{
    FilterHeaderLines(lines, names.isEmpty() ? QByteArray(StandardHeaderWhitelist) : names, true);
}

void RemoveHeaderLines(QByteArrayList& lines, const QByteArray& names)
{
    FilterHeaderLines(lines, names, false);
}

void ExpandFaxHeaderFile(QByteArrayList& lines)
{
    auto value = [&lines](const char* name) {
        const QByteArray wanted(name);
        for (const QByteArray& line : lines) {
            const qsizetype eq = line.indexOf('=');
            // Keys match without regard to case up to the first "=", so a value may itself hold
            // "=". The first matching line wins, and a missing key reads as empty.
            if (eq >= 0 && NamesEqual(line.left(eq), wanted))
                return line.mid(eq + 1);
        }
        return QByteArray();
    };
    const QByteArray start = value("Start");
    const QByteArray stop = value("Stop");
    const QByteArray comment = value("Comment");
    const QByteArray freq = value("Freq");
    const QByteArray timer = value("Timer");
    const QByteArray skew = value("Skew");
    const QByteArray fileName = value("Filename");

    QByteArrayList out;
    out << QByteArrayLiteral("X-From: ") << QByteArrayLiteral("X-Via: Fax")
        << QByteArrayLiteral("X-Type: InMsg; Bulletin");
    // The stop time dates the message, with the start time as stand-by. Start and stop lines are
    // written even when empty, while frequency, timer and skew appear only with a value.
    out << "X-Date: " + (stop.isEmpty() ? start : stop);
    out << (comment.isEmpty() ? "Subject: Fax started " + start : "Subject: " + comment);
    out << "X-Start-Time: " + start;
    out << "X-Stop-Time: " + stop;
    if (!freq.isEmpty())
        out << "X-Freq: " + freq;
    if (!timer.isEmpty())
        out << "X-Timer-Mode: " + timer;
    if (!skew.isEmpty())
        out << "X-Fax-Skew: " + skew;
    out << QByteArray();
    out << "[Attachment: " + ExtractNamePart(fileName) + '<' + fileName + ">]";
    // Assigned last, since the lookups above read the old lines.
    lines = out;
}

int GetTypeFlagsOfText(const QByteArray& typeText)
{
    struct Word {
        const char* text;
        int bit;
    };
    static const Word words[] = {{"Radio", MailTypeRadio}, {"Email", MailTypeEmail}, {"Bull", MailTypeBulletin},
                                 {"InMsg", MailTypeInMsg}, {"OutMail", MailTypeOutMail}, {"Thru", MailTypeThru},
                                 {"File", MailTypeFile}};
    int flags = 0;
    // Words are found anywhere in the text and their bits add up: "InMsg; Bulletin" sets
    // MailTypeInMsg and, through "Bull", MailTypeBulletin. Unknown words are ignored.
    for (const Word& w : words)
        if (PosNoCase(QByteArray(w.text), typeText) > 0)
            flags |= w.bit;
    return flags;
}

int GetTypeFlagsOfLines(const QByteArrayList& lines)
{
    // GetHeaderValue joins repeated X-Type fields, so the flags of all of them are combined.
    return GetTypeFlagsOfText(GetHeaderValue(QByteArrayLiteral("X-Type"), lines));
}
