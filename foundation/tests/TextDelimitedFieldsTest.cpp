/*
 * Pins down how fields are counted, read, located and written in two line formats: fields split at
 * a delimiter the caller picks and wrapped in the quote bytes 0x93 and 0x94, and comma-separated
 * fields wrapped in straight quotes. Field numbers start at 1 in both, and a number below 1 reads
 * as empty and writes nothing. The write tests hand their result back to the readers, so the two
 * sides must change together. Lines are raw bytes, so values such as 0xE4 and 0xFF must come
 * through unaltered.
 */
#include "DelimitedFields.h"

#include <gtest/gtest.h>

namespace {

const QByteArray Open(1, char(0x93));
const QByteArray Close(1, char(0x94));

} // namespace

TEST(TextDelimitedFields, ReadFields)
{
    const QByteArray quoted = "x;" + Open + "a;b" + Close + ";y";
    EXPECT_EQ(CountFields(quoted, ';'), 3);
    EXPECT_EQ(GetDelimitedField(quoted, 1, ';'), "x");
    EXPECT_EQ(GetDelimitedField(quoted, 2, ';'), "a;b");
    EXPECT_EQ(GetDelimitedField(quoted, 3, ';'), "y");
    EXPECT_EQ(GetDelimitedField(quoted, 4, ';'), "");
    EXPECT_EQ(GetDelimitedField(quoted, 0, ';'), "");
    // Positions count from 1. In these nine bytes the delimiter after field 2 is at 8; the one at
    // 5 is inside the quotes and does not count. The last field has no delimiter behind it, so its
    // answer is one past the end, 10.
    EXPECT_EQ(FindDelimiterPosition(quoted, 2, ';'), int(quoted.size()) - 1);
    EXPECT_EQ(FindDelimiterPosition(quoted, 3, ';'), int(quoted.size()) + 1);
    EXPECT_EQ(FindDelimiterPosition(quoted, 0, ';'), 0);

    struct Case { QByteArray line; int n; QByteArray field; int count; };
    // Quotes are stripped just where they enclose the whole field. With an x after the 0x94 they
    // stay in the value, yet still shield the semicolon between them, so that line has 2 fields,
    // not 3.
    const Case cases[] = {
        {"", 1, "", 1},
        {";", 2, "", 2},
        {"a;;c", 2, "", 3},
        {Open + "a;b;c", 2, "b", 3},                            // no 0x94 later: no quoting
        {Open + "a;b" + Close + "x;c", 1, Open + "a;b" + Close + "x", 2},
        {"\xE4\xF6;\xFC\xFF;\x80", 2, "\xFC\xFF", 3},
        {"a\xA6" "b\xA6" "c", 3, "c", 3},                      // other delimiters than ";"
        {"1;" + Open + Close, 2, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toHex().constData());
        const char delimiter = c.line.contains(char(0xA6)) ? char(0xA6) : ';';
        EXPECT_EQ(GetDelimitedField(c.line, c.n, delimiter), c.field);
        EXPECT_EQ(CountFields(c.line, delimiter), c.count);
        // The reader of the whole line must agree with the reader of one field. value() gives an
        // empty array, not a crash, if the list is too short.
        const QByteArrayList all = GetDelimitedFields(c.line, delimiter);
        EXPECT_EQ(all.size(), c.count);
        EXPECT_EQ(all.value(c.n - 1), c.field);
    }
    EXPECT_EQ(GetDelimitedFields(quoted, ';'), QByteArrayList({"x", "a;b", "y"}));
}

TEST(TextDelimitedFields, SetFields)
{
    QByteArray line;
    // Writing field 3 of an empty line first creates the two empty fields before it.
    SetDelimitedField("v", line, 3, ';');
    EXPECT_EQ(line, ";;v");
    SetDelimitedField("a;b", line, 1, ';');
    EXPECT_EQ(line, Open + "a;b" + Close + ";;v");
    // Field 1 now holds a wrapped semicolon, which must be stepped over to find field 2.
    SetDelimitedField("mid", line, 2, ';');
    EXPECT_EQ(line, Open + "a;b" + Close + ";mid;v");
    SetDelimitedField("x", line, 0, ';');
    EXPECT_EQ(line, Open + "a;b" + Close + ";mid;v");
    // An empty value clears the field but keeps its delimiter, so three fields remain.
    SetDelimitedField("", line, 3, ';');
    EXPECT_EQ(line, Open + "a;b" + Close + ";mid;");
}

// Every value reads back; a value that must be wrapped has its inner curly quotes made straight.
TEST(TextDelimitedFields, RoundTrip)
{
    struct Case { QByteArray value; QByteArray readBack; };
    const Case cases[] = {
        {"plain", "plain"},
        {"a;b", "a;b"},
        {"", ""},
        {"He said " + Open + "hi" + Close + " ok", "He said " + Open + "hi" + Close + " ok"},
        {Open + "a;b" + Close, "\"a;b\""},
        {"x;" + Open + "y" + Close, "x;\"y\""},
        {Open + "quoted" + Close, "\"quoted\""},     // would otherwise lose its quotes
        {"lone " + Open + " open", "lone \" open"},  // would otherwise swallow later fields
        {"lone " + Close + " close", "lone " + Close + " close"},
        {"\xB6\xA6\xE4\xFF\x80", "\xB6\xA6\xE4\xFF\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toHex().constData());
        // The neighbours reveal damage: an unpaired 0x93 left in field 2 would pair with the 0x94
        // of the third field and hide the delimiter between them, giving fewer than 4 fields.
        QByteArray line = "first;second;" + Open + "third" + Close + ";" + Close + "fourth";
        SetDelimitedField(c.value, line, 2, ';');
        EXPECT_EQ(CountFields(line, ';'), 4);
        EXPECT_EQ(GetDelimitedField(line, 1, ';'), "first");
        EXPECT_EQ(GetDelimitedField(line, 2, ';'), c.readBack);
        EXPECT_EQ(GetDelimitedField(line, 3, ';'), "third");
        EXPECT_EQ(GetDelimitedField(line, 4, ';'), Close + "fourth");
    }

    // Every byte value (but the delimiter) in a field, next to fields that must be wrapped.
    for (int b = 0; b < 256; ++b) {
        // 0x93 is left out because it comes back as a straight quote, like the lone opening quote
        // above.
        if (b == ';' || b == 0x93)
            continue;
        SCOPED_TRACE(b);
        const QByteArray value = QByteArray(1, char(b)) + "v" + QByteArray(1, char(b));
        QByteArray line;
        SetDelimitedField("a;b", line, 1, ';');
        SetDelimitedField(value, line, 2, ';');
        SetDelimitedField("c;d", line, 3, ';');
        EXPECT_EQ(GetDelimitedField(line, 2, ';'), value);
        EXPECT_EQ(GetDelimitedField(line, 3, ';'), "c;d");
    }
}

TEST(TextCsvFields, ReadAndWrite)
{
    QByteArray line;
    SetCsvField("a\"b", line, 1);
    EXPECT_EQ(line, "\"a\"\"b\"");
    EXPECT_EQ(GetCsvField(line, 1), "a\"b");

    struct Case { QByteArray line; int n; QByteArray field; int count; };
    // A doubled quote stands for one quote, even in a field without enclosing quotes. In the third
    // case the outer pair is stripped and each inner pair shrinks to one, which leaves "q" with
    // its quotes.
    const Case cases[] = {
        {"a,\"b,c\",d", 2, "b,c", 3},
        {"a,\"b,c\",d", 3, "d", 3},
        {"x,\"\"\"q\"\"\"", 2, "\"q\"", 2},
        {"un\"\"quoted", 1, "un\"quoted", 1},
        {"\xE4,\xFF\x80", 2, "\xFF\x80", 2},
        {"a,b", 3, "", 2},
        {"a,b", 0, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        EXPECT_EQ(GetCsvField(c.line, c.n), c.field);
        EXPECT_EQ(CsvFieldCount(c.line), c.count);
    }
    EXPECT_EQ(FindCsvDelimiterPosition("a,\"b,c\",d", 1), 2);
    EXPECT_EQ(FindCsvDelimiterPosition("a,\"b,c\",d", 2), 8);
    // The last field again answers with the size plus one: 9 bytes give 10.
    EXPECT_EQ(FindCsvDelimiterPosition("a,\"b,c\",d", 3), 10);

    QByteArray row;
    SetCsvField("three", row, 3);
    EXPECT_EQ(row, ",,three");
    SetCsvField("o,ne", row, 1);
    SetCsvField("\xE4\"\xFF", row, 2);
    EXPECT_EQ(row, "\"o,ne\",\"\xE4\"\"\xFF\",three");
    EXPECT_EQ(GetCsvField(row, 1), "o,ne");
    EXPECT_EQ(GetCsvField(row, 2), "\xE4\"\xFF");
    EXPECT_EQ(GetCsvField(row, 3), "three");
    SetCsvField("x", row, -1);
    EXPECT_EQ(CsvFieldCount(row), 3);

    // The result is the field number, 0 if the name is absent. ASCII case is ignored and enclosing
    // quotes are not part of the name; 0xC4 and 0xE4 stay different names.
    EXPECT_EQ(IndexOfCsvField("Name,\"E-Mail\",Phone", "e-mail"), 2);
    EXPECT_EQ(IndexOfCsvField("Name,Phone", "Fax"), 0);
    EXPECT_EQ(IndexOfCsvField("a,\xC4", "\xE4"), 0);
}

// A header line of a file with a quarter of a million columns (a field at a time took hours).
TEST(TextCsvFields, NameFoundInAVeryWideHeader)
{
    const int columns = 250000;
    // The commas make 250000 empty fields, so Lat is field 250001. Finding each field from the
    // start of the line would cost about 250000 * 250000 / 2, or 31 billion, byte steps; the
    // search has to be a single pass.
    const QByteArray header = QByteArray(columns, ',') + "\"Lat\",Lon";
    EXPECT_EQ(IndexOfCsvField(header, "lat"), columns + 1);
    EXPECT_EQ(IndexOfCsvField(header, "Lon"), columns + 2);
    EXPECT_EQ(IndexOfCsvField(header, "Size"), 0);
}
