/*
 * Turns the bytes of an exported address list into checked import rows, and writes the chosen rows
 * to the address book. LoadAddressImportFile drives the reading: it tests the file, converts its
 * text once, hands the bytes to the reader for the extension and then sorts and marks the rows.
 * The three readers differ in how they cut records and find a name, but all end in AddRow, which
 * alone adds to Rows; what it refuses goes through Reject. No state is kept between calls, as
 * everything travels in a TAddressImportResult. Duplicate marks, the duplicate count and the
 * status text depend on the order MarkAddressImportRows leaves, so rows must pass through it
 * first.
 */
#include "AddressImport.h"

#include <QString>
#include <QStringConverter>
#include <QStringDecoder>

#include <algorithm>

#include "AddressBook.h"
#include "Addresses.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "TextUtils.h"

namespace {

const QByteArray kAddressImportCrLf = QByteArrayLiteral("\r\n");

// Lines split at CR LF, LF or CR.
QByteArrayList SplitLines(const QByteArray& bytes)
{
    QByteArray text = bytes;
    // The pair is replaced before the single CR; the other way round each CR LF would become two
    // breaks and add an empty line, which shifts the line numbers and ends LDIF and .nv records
    // too early.
    text.replace("\r\n", "\n").replace('\r', '\n');
    QByteArrayList lines = text.split('\n');
    // A break at the end of the file leaves one empty piece after it, which is no line. Empty
    // input also splits into one empty piece, so it gives an empty list here.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Lines of a CSV file, each a whole record: a line break inside a double-quoted field (a
// multi-line note) joins the physical lines again. Each record keeps the number of its first line.
struct TCsvLine
{
    // Counted from 1, as it is shown in the reject texts.
    int Number = 0;
    QByteArray Text;
};

// Decides by the parity of the double quotes whether a record goes on. A doubled quote inside a
// field counts as two and leaves the parity alone. For example, a line with one quote opens a
// record, a following line with none is joined, and the next line with one quote closes it.
QList<TCsvLine> SplitCsvRecords(const QByteArray& bytes)
{
    QList<TCsvLine> records;
    bool open = false;
    const QByteArrayList lines = SplitLines(bytes);
    for (int i = 0; i < lines.size(); ++i) {
        // The flag is set only after a line has been stored, so there is a last record to extend
        // here.
        if (open)
            records.last().Text += "\r\n" + lines[i];
        else
            records.append({i + 1, lines[i]});
        if (lines[i].count('"') % 2 != 0)
            open = !open;
        // An unclosed quote joins no further than one over-long record, which is then refused.
        if (open && records.last().Text.size() > AddressImportMaxLineLength)
            open = false;
    }
    return records;
}

// The file's text as the system's Windows-1252 bytes. A file with a byte-order mark, or one that
// is valid UTF-8 holding non-ASCII text (exports of most current mail programs), is decoded.
QByteArray ImportText(const QByteArray& bytes)
{
    // Without an expected first character this reports an encoding only when a byte-order mark is
    // present, and that mark then overrides the UTF-8 guess below.
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    // Plain ASCII reads the same in UTF-8 and in the system's code page, so there is nothing to
    // convert.
    if (!marked && ascii)
        return bytes;
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(bytes);
    // Bytes that do not decode are taken to be in the system's code page already and stay as they
    // are. For example, byte E9 followed by a comma is invalid UTF-8, so an unmarked file holding
    // it is returned unchanged.
    if (decoder.hasError())
        return bytes;
    return UnicodeToAnsi(text);
}

QByteArray LineRef(int number, const QByteArray& text)
{
    return "line " + QByteArray::number(number) + ": " + MakePrintable(text, 200);
}

// The reason goes to the debug log only; the Rejected list, which may later be written to a file,
// gets just the line reference.
void Reject(TAddressImportResult& result, int number, const QByteArray& text, const char* why)
{
    result.Rejected.append(LineRef(number, text));
    WriteDebugLog(2, QByteArray("Address import: ") + why + ", " + LineRef(number, text));
}

// Joins the non-empty parts with the separator, so that none is doubled or left at an end.
QByteArray JoinPresent(const QByteArrayList& parts, const QByteArray& separator)
{
    QByteArray joined;
    for (const QByteArray& part : parts) {
        if (part.isEmpty())
            continue;
        if (!joined.isEmpty())
            joined += separator;
        joined += part;
    }
    return joined;
}

// "Last, First Middle" or "First Middle Last" from the parts that are present.
QByteArray BuildPersonName(const QByteArray& first, const QByteArray& middle, const QByteArray& last,
                           bool lastNameFirst)
{
    // The given names are joined first so that a missing last name leaves no stray comma: "Ann",
    // "B" and an empty last name give "Ann B" in either order.
    const QByteArray given = JoinPresent({first, middle}, " ");
    if (lastNameFirst)
        return JoinPresent({last, given}, ", ");
    return JoinPresent({given, last}, " ");
}

// A name that, with ". " closed up, reads as an e-mail address list, is taken in that form.
QByteArray NameOrAddressForm(const QByteArray& name)
{
    // The blanks are closed up in a copy, so an ordinary name such as "J. Smith" keeps its blank
    // when the closed form is not an address list.
    QByteArray closed = name;
    closed.replace(". ", ".");
    return IsEmailAddressList(closed) ? closed : name;
}

// Adds the row when the name is not empty and the address an e-mail address list; a name the
// book cannot hold ("=" or a control byte) or a full list is kept aside instead.
bool AddRow(TAddressImportResult& result, QByteArray name, const QByteArray& address, int number,
            const QByteArray& text)
{
    name = TrimBlanks(name);
    const QByteArray trimmedAddress = TrimBlanks(address);
    if (name.isEmpty() || !IsEmailAddressList(trimmedAddress)) {
        Reject(result, number, text, "no name or no e-mail address");
        return false;
    }
    // The cast makes bytes from 0x80 up count as large values; as signed chars they would be
    // negative and accented letters would be refused. Tabs and the CR LF of a multi-line CSV field
    // do fall below 0x20.
    const bool badByte = std::any_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x20; });
    if (name.contains('=') || badByte) {
        Reject(result, number, text, "name holds \"=\" or a control character");
        return false;
    }
    // Reading goes on after the limit, so each further row that is otherwise valid is still
    // recorded as rejected, not silently lost.
    if (result.Rows.size() >= AddressImportMaxRows) {
        Reject(result, number, text, "too many entries");
        return false;
    }
    // The check mark is provisional; MarkAddressImportRows sets it anew for every row.
    result.Rows.append({name, trimmedAddress, true});
    return true;
}

// True means the line has already been recorded as rejected, so the caller only has to pass over
// it. A line of exactly the maximum length is accepted.
bool TooLong(TAddressImportResult& result, int number, const QByteArray& line)
{
    if (line.size() <= AddressImportMaxLineLength)
        return false;
    Reject(result, number, line.left(AddressImportMaxLineLength), "line too long");
    return true;
}

// Column of each kind in a CSV header; 0 when absent. The last matching column wins.
struct TCsvColumns
{
    // Columns are numbered from 1, which leaves 0 free to mean absent.
    int Name = 0, Last = 0, First = 0, Middle = 0, Email = 0, Email2 = 0;
};

int MatchColumn(const QByteArray& field, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (TextEquals(field, QByteArray(name)))
            return 1;
    return 0;
}

// The header "Name,E-mail Address" gives Name 1 and Email 2 and leaves the rest 0.
// AddressBookCsvText writes that same header, so an exported book passes the header checks on
// import.
TCsvColumns ReadCsvHeader(const QByteArray& line)
{
    TCsvColumns c;
    const int count = CsvFieldCount(line);
    for (int i = 1; i <= count; ++i) {
        const QByteArray field = TrimBlanks(GetCsvField(line, i));
        if (MatchColumn(field, {"Name", "Full Name", "FullName"}))
            c.Name = i;
        if (MatchColumn(field, {"Last Name", "Last-Name", "LastName"}))
            c.Last = i;
        if (MatchColumn(field, {"First Name", "First-Name", "FirstName", "First Names"}))
            c.First = i;
        if (MatchColumn(field, {"Middle Name", "Middle-Name", "MiddleName"}))
            c.Middle = i;
        if (MatchColumn(field, {"E-mail Address", "EMail Address", "E-Mail-Address", "EMail-Address", "EmailAddress",
                                "E-Mail 1 Address", "EMail 1 Address", "E-Mail Address 1", "EMail Address 1"}))
            c.Email = i;
        if (MatchColumn(field, {"E-mail 2 Address", "Email 2 Address", "E-Mail Address 2", "EMail Address 2"}))
            c.Email2 = i;
    }
    return c;
}

// An absent column gives the same empty result as a blank cell, so the reader can ask for every
// column without testing which ones exist.
QByteArray CsvValue(const QByteArray& line, int column)
{
    return column > 0 ? TrimBlanks(GetCsvField(line, column)) : QByteArray();
}

// "key: value" of an LDIF or .nv line; false without ":".
bool SplitKeyValue(const QByteArray& line, QByteArray& key, QByteArray& value)
{
    // Only the first colon separates, so a value may hold more of them. "cn:: QW5u" gives the key
    // "cn" and the value ": QW5u"; LdifValues relies on that leftover colon to recognise base64.
    // Keys come out in lower case, and callers compare them with lower-case literals.
    const int colon = line.indexOf(':');
    if (colon < 0)
        return false;
    key = AsciiLowerText(TrimBlanks(line.left(colon)));
    value = TrimBlanks(line.mid(colon + 1));
    return true;
}

// Splits a "dn" value at ',' outside double quotes.
QByteArrayList SplitDn(const QByteArray& value)
{
    // The quotes stay in the parts: cn="Lee, Ann",o=x gives the two parts cn="Lee, Ann" and o=x.
    // An empty value gives one empty part.
    QByteArrayList parts;
    QByteArray part;
    bool quoted = false;
    for (char c : value) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            parts.append(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.append(part);
    return parts;
}

// One record (a run of non-empty lines) with the number of its first line.
struct TRecord
{
    int FirstLine = 0;
    QByteArrayList Lines;
};

QList<TRecord> SplitRecords(const QByteArray& bytes, TAddressImportResult& result)
{
    QList<TRecord> records;
    TRecord current;
    const QByteArrayList lines = SplitLines(bytes);
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (TrimBlanks(line).isEmpty()) {
            // Several blank lines in a row would otherwise produce records without lines.
            if (!current.Lines.isEmpty())
                records.append(current);
            current = TRecord();
            continue;
        }
        // Only the long line is dropped; the record goes on with its other lines, and its first
        // line number is that of the first line kept.
        if (TooLong(result, i + 1, line))
            continue;
        if (current.Lines.isEmpty())
            current.FirstLine = i + 1;
        current.Lines.append(line);
    }
    // The last record need not be followed by a blank line.
    if (!current.Lines.isEmpty())
        records.append(current);
    return records;
}

// LDIF lines of a record with folded lines (those starting with a blank) joined, and each
// "key:: value" value (base64 of UTF-8 text) decoded to the system's bytes.
QList<QPair<QByteArray, QByteArray>> LdifValues(const TRecord& record)
{
    // Folds are joined before any line is split or decoded, because a base64 value may continue
    // over several lines and its pieces would not decode correctly one by one.
    QByteArrayList unfolded;
    for (const QByteArray& line : record.Lines) {
        // Just the one folding blank is removed, so further blanks belong to the value. A record's
        // first line has nothing to continue and is kept as a line of its own.
        if (line.startsWith(' ') && !unfolded.isEmpty())
            unfolded.last() += line.mid(1);
        else
            unfolded.append(line);
    }
    QList<QPair<QByteArray, QByteArray>> values;
    for (const QByteArray& line : unfolded) {
        QByteArray key, value;
        if (!SplitKeyValue(line, key, value))
            continue;
        // The second colon is still at the front of the value and is cut off before decoding: ":
        // QW5u" becomes "Ann". Plain values need no conversion here, as ImportText has handled the
        // whole file, but base64 hid these from it.
        if (value.startsWith(':'))
            value = TrimBlanks(UnicodeToAnsi(QString::fromUtf8(QByteArray::fromBase64(value.mid(1)))));
        values.append({key, value});
    }
    // Pairs keep the file's order and repeated keys, which lets the reader take the last one.
    return values;
}

QByteArray RecordText(const TRecord& record)
{
    return record.Lines.join(" | ");
}

}  // namespace

QByteArray AddressBookCsvText(const QByteArrayList& entries)
{
    // The text is taken by value because doubling its quotes changes it. With blankQuotes, Ann Lee
    // becomes "Ann Lee"; without it, only a comma or a quote causes quoting.
    const auto field = [](QByteArray text, bool blankQuotes) {
        if (!text.contains(',') && !text.contains('"') && !(blankQuotes && text.contains(' ')))
            return text;
        return '"' + text.replace('"', QByteArrayLiteral("\"\"")) + '"';
    };
    QByteArray text = "Name,E-mail Address\r\n";
    for (const QByteArray& line : entries) {
        // Entries without an e-mail field are left out of the export, so the text can have fewer
        // rows than the book has entries.
        const QByteArray address = GetAddressBookField(line, abEmail);
        if (!address.isEmpty())
            text += field(line.left(line.indexOf('=')), true) + ',' + field(address, false) + "\r\n";
    }
    return text;
}

TAddressImportFormat AddressImportFormatOf(const QByteArray& path)
{
    const QByteArray ext = AsciiLowerText(ExtractFileExtNoDot(ExtractNamePart(path)));
    if (ext == "csv")
        return TAddressImportFormat::Csv;
    if (ext == "ldif")
        return TAddressImportFormat::Ldif;
    if (ext == "nv")
        return TAddressImportFormat::Nv;
    return TAddressImportFormat::None;
}

// A bad header refuses the whole file with an Error, while a bad record only goes to Rejected and
// reading continues.
TAddressImportResult ReadCsvAddresses(const QByteArray& bytes, bool lastNameFirst)
{
    TAddressImportResult result;
    const QList<TCsvLine> lines = SplitCsvRecords(bytes);
    int index = 0;
    // Blank lines before the header are passed over, so the header need not be on the first line.
    while (index < lines.size() && TrimBlanks(lines[index].Text).isEmpty())
        ++index;
    // The index is tested first because the list may have run out; only then may the line be
    // measured. An overlong header is also recorded in Rejected.
    if (index >= lines.size() || TooLong(result, lines[index].Number, lines[index].Text)) {
        result.Error = "CSV file format error:" + kAddressImportCrLf + "\"E-Mail Address\" not found in header";
        WriteDebugLog(2, "Address import: no CSV header");
        return result;
    }
    const TCsvColumns c = ReadCsvHeader(lines[index].Text);
    QByteArrayList problems;
    // The second address column is only a fallback for single rows and does not satisfy this
    // requirement.
    if (c.Email == 0)
        problems.append("\"E-Mail Address\" not found in header");
    // A full-name column is enough by itself. Without one both name parts are needed, and when
    // both exist none of the branches below applies.
    if (c.Name == 0) {
        if (c.Last && !c.First)
            problems.append("Header contains \"Last Name\" but not \"First Name\"");
        else if (c.First && !c.Last)
            problems.append("Header contains \"First Name\" but not \"Last Name\"");
        else if (!c.First && !c.Last)
            problems.append("Header requires either \"Name\" or both \"First Name\" and \"Last Name\", none found");
    }
    // Problems are collected before returning, so one message can name a missing address column
    // and missing name columns together.
    if (!problems.isEmpty()) {
        result.Error = "CSV file format error:" + kAddressImportCrLf + problems.join("," + kAddressImportCrLf);
        WriteDebugLog(2, "Address import: CSV header refused: " + MakePrintable(lines[index].Text, 200));
        return result;
    }
    // Swapping the order has an effect only when both parts have a column; a full name from a
    // single column is never turned round.
    result.NameOrderEnabled = c.First && c.Last;

    for (++index; index < lines.size(); ++index) {
        const QByteArray& line = lines[index].Text;
        const int number = lines[index].Number;
        if (TrimBlanks(line).isEmpty() || TooLong(result, number, line))
            continue;
        const QByteArray first = CsvValue(line, c.First);
        const QByteArray middle = CsvValue(line, c.Middle);
        const QByteArray last = CsvValue(line, c.Last);
        QByteArray name = CsvValue(line, c.Name);
        // The separate parts win over the full-name column when first and last are both filled,
        // since only they can follow lastNameFirst. If the full name is empty, any one part will
        // do. With the full name "A. Lee" and only the first name "Ann" filled, "A. Lee" is kept.
        if ((!first.isEmpty() && !last.isEmpty())
            || (name.isEmpty() && !(first.isEmpty() && middle.isEmpty() && last.isEmpty()))) {
            // The test uses the plain order before the name is built, because an address spread
            // over the parts would be spoiled by the comma and reordering of "Last, First".
            const QByteArray joined = JoinPresent({first, middle, last}, " ");
            name = IsEmailAddressList(joined) ? joined : BuildPersonName(first, middle, last, lastNameFirst);
        } else {
            name = NameOrAddressForm(name);
        }
        // The second address is used only when the first is blank. A first address that is present
        // but invalid still gets the row refused.
        QByteArray address = CsvValue(line, c.Email);
        if (address.isEmpty())
            address = CsvValue(line, c.Email2);
        AddRow(result, name, address, number, line);
    }
    // This is set even if Rejected explains each line; the LDIF and .nv readers leave Error empty
    // when they find no rows.
    if (result.Rows.isEmpty())
        result.Error = "File contained a proper header but had no valid entries.";
    return result;
}

// Assignments follow the order of the lines, so the last value for a field wins. A "dn" line
// supplies a name and address first, and separate "cn" or "mail" lines after it replace them.
TAddressImportResult ReadLdifAddresses(const QByteArray& bytes, bool lastNameFirst)
{
    TAddressImportResult result;
    for (const TRecord& record : SplitRecords(bytes, result)) {
        QByteArray last, first, address, cn;
        for (const auto& [key, value] : LdifValues(record)) {
            if (key == "sn")
                last = value;
            else if (key == "givenname")
                first = value;
            else if (key == "mail")
                address = value;
            else if (key == "cn")
                cn = value;
            else if (key == "dn") {
                // The distinguished name is searched only for "cn" and "mail"; other parts, and
                // parts without "=", are ignored.
                for (const QByteArray& part : SplitDn(value)) {
                    const int eq = part.indexOf('=');
                    if (eq < 0)
                        continue;
                    const QByteArray partKey = AsciiLowerText(TrimBlanks(part.left(eq)));
                    const QByteArray partValue = TrimBlanks(part.mid(eq + 1));
                    if (partKey == "cn")
                        cn = partValue;
                    else if (partKey == "mail")
                        address = partValue;
                }
            }
        }
        // A record with neither a name nor an address (such as "version: 1") is no entry.
        if (address.isEmpty() && cn.isEmpty() && first.isEmpty() && last.isEmpty())
            continue;
        QByteArray name;
        // Both parts are needed to build a name. With only one of them the common name is used,
        // and if that is empty AddRow refuses the record.
        if (!first.isEmpty() && !last.isEmpty()) {
            const QByteArray joined = first + ' ' + last;
            name = IsEmailAddressList(joined) ? joined : BuildPersonName(first, {}, last, lastNameFirst);
        } else {
            name = NameOrAddressForm(cn);
        }
        AddRow(result, name, address, record.FirstLine, RecordText(record));
    }
    return result;
}

// The type line acts as a switch, so the order of the lines matters: a name or address before it
// is ignored, and a later type line with another value makes the whole record no entry.
TAddressImportResult ReadNvAddresses(const QByteArray& bytes, bool lastNameFirst)
{
    TAddressImportResult result;
    for (const TRecord& record : SplitRecords(bytes, result)) {
        bool entry = false;
        QByteArray name, address;
        for (const QByteArray& line : record.Lines) {
            QByteArray key, value;
            if (!SplitKeyValue(line, key, value))
                continue;
            if (key == "type")
                entry = TextEquals(value, QByteArrayLiteral("Entry"));
            else if (entry && key == "name")
                name = value;
            else if (entry && key == "email")
                address = value;
        }
        // Records of other types are skipped without being listed as rejected, because they are
        // not failed addresses.
        if (!entry)
            continue;
        // A comma marks the name as last name first, so "Lee, Ann" becomes "Ann Lee" when
        // lastNameFirst is false. Without a comma the parts cannot be told apart and the name
        // stays as it is.
        const int comma = name.indexOf(',');
        if (comma >= 0) {
            const QByteArray last = TrimBlanks(name.left(comma));
            const QByteArray first = TrimBlanks(name.mid(comma + 1));
            name = BuildPersonName(first, {}, last, lastNameFirst);
        }
        AddRow(result, name, address, record.FirstLine, RecordText(record));
    }
    return result;
}

void MarkAddressImportRows(QList<TAddressImportRow>& rows, bool brevantFirst, const TAddressKnownTest& known)
{
    // Sorting must come before marking, because duplicates are found by comparing neighbours. The
    // stable sort keeps rows with equal names in file order, so the earlier one in the file is the
    // one that can stay checked.
    std::stable_sort(rows.begin(), rows.end(), [](const TAddressImportRow& a, const TAddressImportRow& b) {
        return AnsiToUnicode(a.Name).localeAwareCompare(AnsiToUnicode(b.Name)) < 0;
    });
    // An empty test function falls back to the address book itself; the name it finds is not
    // needed, only whether there is one.
    const auto inBook = [&known](const QByteArray& address) {
        if (known)
            return known(address);
        QByteArray name;
        return LookUpAddressBookName(address, name);
    };
    for (int i = 0; i < rows.size(); ++i) {
        // The book is asked only when brevantFirst is set. The comparison looks at the previous
        // row's name, not its mark: of three neighbouring rows with one name only the first can
        // stay checked, and if the book knows that one's address, none does.
        TAddressImportRow& row = rows[i];
        row.Checked = !(brevantFirst && inBook(row.Address)) && !(i > 0 && TextEquals(row.Name, rows[i - 1].Name))
                      && !IsGatewayAddress(row.Name, true);
    }
}

TAddressImportResult LoadAddressImportFile(const QByteArray& path, bool lastNameFirst, bool brevantFirst,
                                           const TAddressKnownTest& known)
{
    TAddressImportResult result;
    const QByteArray indented = kAddressImportCrLf + "   " + path;
    if (path.isEmpty() || !StoredFileExists(path)) {
        result.Error = "File could not be found: " + indented;
        WriteDebugLog(2, "Address import: file not found: " + path);
        return result;
    }
    const TAddressImportFormat format = AddressImportFormatOf(path);
    // Neither an Error nor any rows are set for an unknown extension, so the caller sees an empty
    // result and only the log tells why.
    if (format == TAddressImportFormat::None) {
        WriteDebugLog(2, "Address import: not a .csv, .ldif or .nv file: " + path);
        return result;
    }
    const qint64 size = GetStoredFileSize(path);
    // The stored size is tested before reading, so an oversized file is not loaded into memory.
    if (size > AddressImportMaxFileSize) {
        result.Error = "File is too large to import: " + indented;
        WriteDebugLog(2, "Address import: file of " + QByteArray::number(size) + " bytes refused: " + path);
        return result;
    }
    QByteArray bytes;
    // The size is tested again on the bytes actually read, as the file may have grown since the
    // first test.
    if (!ReadFileToBytes(path, bytes) || bytes.size() > AddressImportMaxFileSize) {
        // CSV reports this; LDIF and .nv files end quietly with what was read (nothing).
        if (format == TAddressImportFormat::Csv)
            result.Error = "File could not be opened: " + indented;
        WriteDebugLog(2, "Address import: file could not be read: " + path + " " + LastFileError());
        return result;
    }
    // Conversion has to come before any splitting: in UTF-16, for example, each line break and
    // comma is two bytes, which the byte-wise readers would not cut correctly.
    bytes = ImportText(bytes);
    switch (format) {
    case TAddressImportFormat::Csv:
        result = ReadCsvAddresses(bytes, lastNameFirst);
        break;
    case TAddressImportFormat::Ldif:
        result = ReadLdifAddresses(bytes, lastNameFirst);
        break;
    case TAddressImportFormat::Nv:
        result = ReadNvAddresses(bytes, lastNameFirst);
        break;
    case TAddressImportFormat::None:
        break;
    }
    // This also runs after a reader reported an Error, which is harmless because Rows is then
    // empty.
    MarkAddressImportRows(result.Rows, brevantFirst, known);
    WriteDebugLog(1, "Address import: " + QByteArray::number(result.Rows.size()) + " entries, "
                         + QByteArray::number(result.Rejected.size()) + " lines not used, from " + path);
    return result;
}

// Expects the rows in sorted order. Three rows with the same name count as two duplicates, whether
// or not they are checked.
int CountAddressImportDuplicates(const QList<TAddressImportRow>& rows)
{
    int count = 0;
    for (int i = 1; i < rows.size(); ++i)
        if (TextEquals(rows[i].Name, rows[i - 1].Name))
            ++count;
    return count;
}

QByteArray AddressImportStatusText(const QList<TAddressImportRow>& rows, bool brevantFirst)
{
    const int n = int(rows.size());
    if (n == 0)
        return QByteArrayLiteral("No addresses loaded, click \"Browse\" to select a file to import.");
    const int c = int(std::count_if(rows.begin(), rows.end(), [](const TAddressImportRow& r) { return r.Checked; }));
    // Duplicates are counted apart from the check marks. Three rows, two of them sharing a name
    // and the second of those unchecked, give "3 addresses total, 2 selected,  (1 duplicate).".
    const int d = CountAddressImportDuplicates(rows);
    QByteArray text = n == 1 ? QByteArrayLiteral("1 address total, ") : QByteArray::number(n) + " addresses total, ";
    text += QByteArray::number(c) + " selected";
    if (d == 1)
        text += ",  (1 duplicate)";
    else if (d > 1)
        text += ",  (" + QByteArray::number(d) + " duplicates)";
    text += '.' + kAddressImportCrLf;
    text += brevantFirst ? QByteArrayLiteral("Entries with a check-mark will be added to the address book when the "
                                             "\"Import\" button is clicked (dup's unchecked).")
                         : QByteArrayLiteral(
                               "All (checked) entries will be added to the address book when the \"Import\" button "
                               "is clicked.");
    return text;
}

bool WriteRejectedImportLines(const QByteArray& folder, const QByteArray& sourcePath, const QByteArrayList& rejected)
{
    if (rejected.isEmpty())
        return true;
    // The name is appended directly, so folder must already end with its separator.
    const QByteArray file = folder + AddressImportRejectedFileName;
    // The heading and all lines are put together first and appended in one call, so earlier
    // imports in the file are kept.
    QByteArray text = LogTimeStamp(false, true) + " not imported from " + sourcePath + kAddressImportCrLf;
    for (const QByteArray& line : rejected)
        text += "  " + line + kAddressImportCrLf;
    if (!AppendStringToFile(file, text)) {
        WriteDebugLog(2, "Address import: could not keep the lines not used in " + file);
        return false;
    }
    WriteDebugLog(1, "Address import: " + QByteArray::number(rejected.size()) + " lines not used kept in " + file);
    return true;
}

int ImportAddressRows(const QList<TAddressImportRow>& rows, bool* saved)
{
    int count = 0;
    // Unchecked rows never reach the address book, and checked rows for which the call returns
    // false are not counted.
    for (const TAddressImportRow& row : rows)
        if (row.Checked && SetAddressBookAddress(row.Name, row.Address, false))
            ++count;
    // The book is saved once after all rows, even when none was added. The count returned does not
    // depend on this succeeding, so a caller that must know has to pass saved.
    const bool ok = SaveAddressBook();
    // The re-sort is optional and is called only when a handler has been installed.
    if (AddressBookWindowSeams().ResortByName)
        AddressBookWindowSeams().ResortByName();
    if (saved)
        *saved = ok;
    return count;
}

QByteArray AddressImportDoneText(int count)
{
    return QByteArray::number(count) + " entries have been added to the address book";
}
