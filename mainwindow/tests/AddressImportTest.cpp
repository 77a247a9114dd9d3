/*
 * Tests the address import from file to address book. LoadAddressImportFile reads a CSV, LDIF or
 * NV file and returns rows, rejected lines and an error text; ReadCsvAddresses and its siblings do
 * the same from text in memory. A row carries a name, an address and a check mark, and
 * ImportAddressRows adds the checked ones to the book. Tests run in a temporary root, with the
 * global path, log settings and book reset around each, so the files written can be read back.
 */
#include "AddressImport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include "AddressBook.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace {

// The directory macro is joined without a slash, so it has to end in one.
QByteArray AddressImportFixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "addrimport/" + name;
}

// A file that cannot be opened also gives an empty result. A test that some text is absent
// therefore means little unless another check finds text in the same file.
QByteArray AddressImportFileBytes(const QByteArray& path)
{
    QFile file(AnsiToUnicode(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "name <address>" of every row, in order, with '-' for an unchecked row.
QByteArrayList Rows(const TAddressImportResult& result)
{
    QByteArrayList list;
    for (const TAddressImportRow& row : result.Rows)
        list.append((row.Checked ? "" : "-") + row.Name + " <" + row.Address + '>');
    return list;
}

// A per-user root with settings stores and a debug log; the address book starts unloaded.
class AddressImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        // Level and log name are global, so both are saved first. The log then goes into the test
        // folder, where Log() can read it.
        savedLevel_ = DebugLevel.load();
        savedLog_ = DebugLogFileName();
        DebugLevel = 2;
        SetDebugLogFileName(root_ + "Debug.log");
        // Entries loaded by an earlier test would otherwise still be in memory and could mark rows
        // as known.
        FreeAddressBook();
    }

    void TearDown() override
    {
        FreeAddressBook();
        // Queued lines are dropped before the old log name returns, or this test's lines could end
        // up in that log.
        ClearDebugLogQueue();
        SetDebugLogFileName(savedLog_);
        DebugLevel = savedLevel_;
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    // The log is written through a queue, so it must be flushed before the file is read.
    QByteArray Log()
    {
        FlushDebugLog(true);
        return AddressImportFileBytes(root_ + "Debug.log");
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    int savedLevel_ = 0;
    QByteArray savedLog_;
};

// Stands in for the lookup in the address book. With it, no row loses its check mark for being in
// the book already.
const TAddressKnownTest kNothingKnown = [](const QByteArray&) { return false; };

// Runs one file through both name orders. "Ann, Jr" with last name "Lee" becomes "Ann, Jr Lee" or
// "Lee, Ann, Jr", so a comma within the first name must not be taken for the one between the
// names.
TEST_F(AddressImportTest, CsvBuildsNamesInEitherOrder)
{
    struct Case {
        bool lastFirst;
        QByteArrayList rows;
    };
    const Case cases[] = {
        {false,
         {"Ann, Jr Lee <ann@example.com>", "Bob Q. Smith <bob.second@example.com>", "Jane Roe <jane@example.com>",
          "mail@example.com <mail@example.com>"}},
        {true,
         {"Lee, Ann, Jr <ann@example.com>", "mail@example.com <mail@example.com>",
          "Roe, Jane <jane@example.com>", "Smith, Bob Q. <bob.second@example.com>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastFirst);
        const TAddressImportResult result =
            LoadAddressImportFile(AddressImportFixture("outlook.csv"), c.lastFirst, true, kNothingKnown);
        EXPECT_TRUE(result.Error.isEmpty()) << result.Error.constData();
        EXPECT_TRUE(result.NameOrderEnabled);
        // The order of "mail@..." against capitals depends on the locale: compare as sets.
        const QByteArrayList rows = Rows(result);
        EXPECT_EQ(std::set<QByteArray>(rows.begin(), rows.end()), std::set<QByteArray>(c.rows.begin(), c.rows.end()));
        // The lines without an address or a name are kept aside with their numbers.
        ASSERT_EQ(result.Rejected.size(), 2);
        EXPECT_TRUE(result.Rejected[0].startsWith("line 7: No,,Address"));
        EXPECT_TRUE(result.Rejected[1].startsWith("line 8: ,,,orphan@example.com"));
    }
    EXPECT_TRUE(Log().contains("Address import: no name or no e-mail address, line 7"));
}

TEST_F(AddressImportTest, CsvHeaderProblemsAreReported)
{
    struct Case {
        const char* text;
        const char* error;
        // Whether the choice of name order has a meaning for this file. It is compared only in
        // cases without a header error.
        bool nameOrder;
    };
    // Header names are accepted in several spellings, such as "FirstName" and "EMail Address". The
    // third case lacks both address and name columns, and one message has to report both.
    const Case cases[] = {
        {"Last Name,E-mail Address\r\nRoe,r@example.com\r\n",
         "CSV file format error:\r\nHeader contains \"Last Name\" but not \"First Name\"", true},
        {"FirstName,EMail Address\r\n", "CSV file format error:\r\nHeader contains \"First Name\" but not \"Last Name\"",
         true},
        {"Phone,Fax\r\n",
         "CSV file format error:\r\n\"E-Mail Address\" not found in header,\r\nHeader requires either \"Name\" or both "
         "\"First Name\" and \"Last Name\", none found",
         true},
        {"Name,E-mail Address\r\nJoe,not an address\r\n", "File contained a proper header but had no valid entries.",
         false},
        // A name column alone: valid, but name order means nothing.
        {"\"Full Name\",\"E-mail Address\"\r\nJoe Bloggs,joe@example.com\r\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TAddressImportResult result = ReadCsvAddresses(c.text, false);
        EXPECT_EQ(result.Error, QByteArray(c.error));
        // Header errors start with "CSV". The remaining cases got past the header, so the flag can
        // be judged there.
        if (!QByteArray(c.error).startsWith("CSV")) {
            EXPECT_EQ(result.NameOrderEnabled, c.nameOrder);
        }
    }
    EXPECT_EQ(Rows(ReadCsvAddresses("Full Name,E-mail Address\r\nJoe Bloggs,joe@example.com\r\n", false)),
              QByteArrayList{"Joe Bloggs <joe@example.com>"});
}

TEST_F(AddressImportTest, DuplicatesGatewaysAndKnownAddressesAreUnchecked)
{
    // Only Alice counts as already in the book, so any other unchecked row has another cause.
    const TAddressKnownTest known = [](const QByteArray& address) { return address == "alice@example.com"; };
    // The third argument puts the book first: known addresses come unchecked. The same file is
    // loaded again below with false.
    TAddressImportResult result = LoadAddressImportFile(AddressImportFixture("names.csv"), false, true, known);
    QByteArrayList rows = Rows(result);
    ASSERT_EQ(rows.size(), 5) << rows.join('\n').constData();
    for (const char* row : {"-Alice <alice@example.com>", "j.doe@example.com <jd@example.com>", "-SMTP <gate@example.com>"})
        EXPECT_TRUE(rows.contains(row)) << row;
    // Which of "Zed" and "ZED" sorts first is the locale's choice: the pair is adjacent, the second unchecked.
    int first = -1;
    for (int i = 0; i < result.Rows.size(); ++i)
        if (TextEquals(result.Rows[i].Name, "zed") && first < 0)
            first = i;
    ASSERT_GE(first, 0);
    // The next row is read below, so it has to exist.
    ASSERT_LT(first + 1, result.Rows.size());
    EXPECT_TRUE(result.Rows[first].Checked);
    EXPECT_TRUE(TextEquals(result.Rows[first + 1].Name, "zed"));
    EXPECT_FALSE(result.Rows[first + 1].Checked);
    // The "=" name and the bad address are kept aside.
    ASSERT_EQ(result.Rejected.size(), 2);
    EXPECT_TRUE(result.Rejected[0].startsWith("line 5: Bad=Name"));
    EXPECT_TRUE(result.Rejected[1].startsWith("line 7: Nobody"));

    // Of the five rows, Alice is known, "SMTP" is a gateway name and the second "zed" is a
    // duplicate. That leaves two selected.
    EXPECT_EQ(AddressImportStatusText(result.Rows, true),
              QByteArrayLiteral("5 addresses total, 2 selected,  (1 duplicate).\r\nEntries with a check-mark will be "
                                "added to the address book when the \"Import\" button is clicked (dup's unchecked)."));

    // With the imported entries first, the known address stays checked.
    result = LoadAddressImportFile(AddressImportFixture("names.csv"), false, false, known);
    rows = Rows(result);
    EXPECT_TRUE(rows.contains("Alice <alice@example.com>"));
    // Alice now keeps her check mark, which raises the count from 2 to 3. The gateway and the
    // duplicate stay unchecked whichever side comes first.
    EXPECT_EQ(AddressImportStatusText(result.Rows, false),
              QByteArrayLiteral("5 addresses total, 3 selected,  (1 duplicate).\r\nAll (checked) entries will be "
                                "added to the address book when the \"Import\" button is clicked."));
}

TEST_F(AddressImportTest, StatusTextCounts)
{
    EXPECT_EQ(AddressImportStatusText({}, true),
              QByteArrayLiteral("No addresses loaded, click \"Browse\" to select a file to import."));
    // One row takes the singular "address" and, with no duplicate, no bracketed part.
    QList<TAddressImportRow> rows{{"A", "a@example.com", false}};
    EXPECT_TRUE(AddressImportStatusText(rows, false).startsWith("1 address total, 0 selected.\r\n"));
    // Duplicates are counted by name, ignoring case; the addresses all differ here. The first of
    // the three is the original, the other two are the duplicates.
    rows = {{"a", "1@example.com", true}, {"A", "2@example.com", false}, {"a", "3@example.com", false}};
    EXPECT_TRUE(AddressImportStatusText(rows, false).startsWith("3 addresses total, 1 selected,  (2 duplicates)."));
}

// Loads each file in both name orders. Carol and Frank read the same either way, while Dave and
// Erin are turned round.
TEST_F(AddressImportTest, LdifAndNvRecords)
{
    struct Case {
        const char* file;
        bool lastFirst;
        QByteArrayList rows;
        int rejected;
    };
    const Case cases[] = {
        {"book.ldif", false, {"Carol King <carol@example.com>", "Dave Jones <dave@example.com>"}, 2},
        {"book.ldif", true, {"Carol King <carol@example.com>", "Jones, Dave <dave@example.com>"}, 2},
        {"juno.nv", false, {"Erin Brown <erin@example.com>", "Frank <frank@example.com>"}, 1},
        {"juno.nv", true, {"Brown, Erin <erin@example.com>", "Frank <frank@example.com>"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.file) + (c.lastFirst ? " last-first" : " first-last")).constData());
        const TAddressImportResult result = LoadAddressImportFile(AddressImportFixture(c.file), c.lastFirst, true, kNothingKnown);
        EXPECT_TRUE(result.Error.isEmpty());
        // Compared in order, unlike the CSV test above, so the sorting of the rows is checked as
        // well.
        EXPECT_EQ(Rows(result), c.rows);
        EXPECT_EQ(result.Rejected.size(), c.rejected) << result.Rejected.join('\n').constData();
    }
    // Empty text yields no rows and must not fail.
    EXPECT_TRUE(ReadNvAddresses({}, false).Rows.isEmpty());
    // A record without a mail line is rejected under the number of its first line.
    EXPECT_EQ(ReadLdifAddresses("cn: Nomail\n", false).Rejected, QByteArrayList{"line 1: cn: Nomail"});
}

// Exports of current mail programs: UTF-8 (with or without a byte-order mark, or UTF-16), CR LF,
// quoted commas, multi-line notes before the address column, base64 LDIF values.
TEST_F(AddressImportTest, ExportsOfOtherMailPrograms)
{
    // The quoted note holds line breaks, so the first record covers three lines of the file. A
    // reader that split at line ends first would lose the address after it.
    const QByteArray outlook =
        "First Name,Middle Name,Last Name,Notes,E-mail Address\r\n"
        "J\xC3\xBCrgen,,M\xC3\xBCller,\"Met at the rally,\r\nsecond line\r\n\",juergen@example.com\r\n"
        "\"Anne, Jr\",,Ode,,anne@example.com\r\n";
    // In LDIF a double colon marks a base64 value, and a line starting with a blank continues the
    // one before. The two pieces of "cn" must be joined before they are decoded.
    const QByteArray thunderbird =
        "dn:: Y249SsO8cmdlbiBNw7xsbGVyLG1haWw9anVlcmdlbkBleGFtcGxlLmNvbQ==\r\n"
        "objectclass: person\r\n"
        "cn:: SsO8cmdlbiBN\r\n"
        " w7xsbGVy\r\n"
        "mail: juergen@example.com\r\n";
    // Rows hold single-byte text: the UTF-8 pair \xC3\xBC in the files has to arrive as the one
    // byte \xFC.
    const QByteArray juergen = "J\xFCrgen M\xFCller <juergen@example.com>";
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArrayList rows;
    };
    const QString wide = QString::fromUtf8(outlook);
    // FF FE is the byte-order mark of little-endian UTF-16. utf16() gives units in the machine's
    // own order, so mark and data agree on a little-endian machine. Each unit takes two bytes,
    // hence the doubled size.
    const QByteArray utf16 = "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2);
    // The same records come with a UTF-8 mark, without one and as UTF-16, and must give equal
    // rows. In "ansi.csv" the byte \xFC before "r" is not valid UTF-8, so it has to be kept as it
    // is.
    const Case cases[] = {
        {"bom.csv", "\xEF\xBB\xBF" + outlook, {"Anne, Jr Ode <anne@example.com>", juergen}},
        {"plain.csv", outlook, {"Anne, Jr Ode <anne@example.com>", juergen}},
        {"utf16.csv", utf16, {"Anne, Jr Ode <anne@example.com>", juergen}},
        {"ansi.csv", "Name,E-mail Address\r\nJ\xFCrgen,j@example.com\r\n", {"J\xFCrgen <j@example.com>"}},
        {"tb.ldif", thunderbird, {juergen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteStringToFile(root_ + c.name, c.bytes, false));
        const TAddressImportResult result = LoadAddressImportFile(root_ + c.name, false, true, kNothingKnown);
        EXPECT_TRUE(result.Error.isEmpty()) << result.Error.constData();
        EXPECT_EQ(Rows(result), c.rows);
        EXPECT_TRUE(result.Rejected.isEmpty()) << result.Rejected.join('\n').constData();
    }
    // A rejected record spanning lines is reported under its first line.
    const TAddressImportResult result =
        ReadCsvAddresses("Name,Notes,E-mail Address\r\nNo Mail,\"a\r\nb\",\r\nB,,b@example.com\r\n", false);
    EXPECT_EQ(Rows(result), QByteArrayList{"B <b@example.com>"});
    ASSERT_EQ(result.Rejected.size(), 1);
    EXPECT_TRUE(result.Rejected[0].startsWith("line 2: No Mail")) << result.Rejected[0].constData();
}

// The export reads back through the import whole: names with commas, blanks and quotes, and an
// entry whose e-mail field lists two addresses.
TEST_F(AddressImportTest, ExportReadsBackThroughTheImport)
{
    // Entries have the book's form: name, "=", gate, \xA6, address. "NoMail" has only a first
    // field and therefore no e-mail address. The last literal is split because the "a" would
    // otherwise join the hex escape.
    const QByteArrayList entries = {"Joe=\xA6joe@example.com", "Roe, Dick Jr=\xA6r@example.com",
                                    "Anne \"Skip\" Lee=\xA6skip@example.com", "NoMail=Q1ABC\xA6",
                                    "Crew=\xA6" "a@example.com,b@example.com"};
    const QByteArray text = AddressBookCsvText(entries);
    // Quotes go around a name only where it needs them: "Joe" stays bare, while the comma in "Roe,
    // Dick Jr" calls for them.
    EXPECT_TRUE(text.startsWith("Name,E-mail Address\r\nJoe,joe@example.com\r\n\"Roe, Dick Jr\",r@example.com\r\n"))
        << text.constData();
    TAddressImportResult result = ReadCsvAddresses(text, false);
    QByteArrayList names, addresses;
    for (const TAddressImportRow& row : result.Rows) {
        names.append(row.Name);
        addresses.append(row.Address);
    }
    // "NoMail" is missing from the names, and the quotes around "Skip" have survived the way out
    // and back.
    EXPECT_EQ(names, QByteArrayList({"Joe", "Roe, Dick Jr", "Anne \"Skip\" Lee", "Crew"}));
    // Only the first three addresses are compared. For "Crew" the exported text is checked below
    // instead: its two addresses must stand in one quoted field, or the comma would make them two
    // columns.
    EXPECT_EQ(addresses.mid(0, 3), QByteArrayList({"joe@example.com", "r@example.com", "skip@example.com"}));
    EXPECT_TRUE(text.contains(",\"a@example.com,b@example.com\"\r\n")) << text.constData();
}

TEST_F(AddressImportTest, FilesThatCannotBeUsed)
{
    // Missing, unknown extension, oversized, an over-long line.
    TAddressImportResult result = LoadAddressImportFile(root_ + "none.csv", false, true, kNothingKnown);
    EXPECT_EQ(result.Error, "File could not be found: \r\n   " + root_ + "none.csv");

    // The content would be valid CSV, but the extension is not one that is imported. The result is
    // empty in both rows and error.
    ASSERT_TRUE(WriteStringToFile(root_ + "list.txt", "Name,E-mail Address\r\nA,a@example.com\r\n", false));
    result = LoadAddressImportFile(root_ + "list.txt", false, true, kNothingKnown);
    EXPECT_TRUE(result.Rows.isEmpty());
    EXPECT_TRUE(result.Error.isEmpty());

    {
        // The inner block closes the file before it is loaded.
        QFile big(AnsiToUnicode(root_ + "big.CSV"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write("Name,E-mail Address\r\n");
        // One byte over the limit is enough to be refused. resize() reaches that size without the
        // data being written out.
        ASSERT_TRUE(big.resize(AddressImportMaxFileSize + 1));
    }
    result = LoadAddressImportFile(root_ + "big.CSV", false, true, kNothingKnown);
    EXPECT_EQ(result.Error, "File is too large to import: \r\n   " + root_ + "big.CSV");
    EXPECT_TRUE(result.Rows.isEmpty());
    EXPECT_TRUE(Log().contains("bytes refused"));

    // The name alone has the full permitted length, so the comma and address after it push the
    // line over the limit. Only that line is rejected; the next one still loads.
    const QByteArray longName(AddressImportMaxLineLength, 'x');
    result = ReadCsvAddresses("Name,E-mail Address\r\n" + longName + ",l@example.com\r\nB,b@example.com\r\n", false);
    EXPECT_EQ(Rows(result), QByteArrayList{"B <b@example.com>"});
    ASSERT_EQ(result.Rejected.size(), 1);
    EXPECT_TRUE(result.Rejected[0].startsWith("line 2: xxx"));
    // The rejected line is kept in shortened form, so a huge line cannot swell the list.
    EXPECT_LT(result.Rejected[0].size(), 300);
}

TEST_F(AddressImportTest, RejectedLinesAreKeptAside)
{
    const TAddressImportResult result = LoadAddressImportFile(AddressImportFixture("names.csv"), false, true, kNothingKnown);
    ASSERT_TRUE(WriteRejectedImportLines(root_, "/in/names.csv", result.Rejected));
    ASSERT_TRUE(WriteRejectedImportLines(root_, "/in/again.csv", {"line 3: z"}));
    // An empty list counts as success but adds nothing, not even a heading; the check for
    // "none.csv" below relies on this.
    ASSERT_TRUE(WriteRejectedImportLines(root_, "/in/none.csv", {}));
    const QByteArray kept = AddressImportFileBytes(root_ + AddressImportRejectedFileName);
    // Each batch starts with a heading that names its source file, followed by the lines indented
    // by two blanks. The batch from "again.csv" must be added after it, not replace it.
    EXPECT_TRUE(kept.contains(" not imported from /in/names.csv\r\n  line 5: Bad=Name,bad@example.com\r\n"
                              "  line 7: Nobody,not an address\r\n"));
    EXPECT_TRUE(kept.contains(" not imported from /in/again.csv\r\n  line 3: z\r\n"));
    EXPECT_FALSE(kept.contains("none.csv"));
    // The folder does not exist, so the write fails and the caller is told.
    EXPECT_FALSE(WriteRejectedImportLines(root_ + "missing/", "/in/x.csv", {"line 1: y"}));
}

TEST_F(AddressImportTest, ImportAddsCheckedRowsToTheBook)
{
    // An entry saved before the import shows that importing adds to the book and does not replace
    // it.
    ASSERT_TRUE(SetAddressBookAddress("Alice", "old@example.com", false));
    ASSERT_TRUE(SaveAddressBook());
    bool resorted = false;
    // The first callback takes the place of the window's re-sort, so the test can see that the
    // import asks for it.
    SetAddressBookWindowSeams({[&resorted] { resorted = true; }, {}});

    // No lookup is passed here, so the default one applies. With the imported entries first, all
    // four rows come checked.
    TAddressImportResult result = LoadAddressImportFile(AddressImportFixture("outlook.csv"), false, false);
    result.Rows.append({"Skipped", "skip@example.com", false});
    bool saved = false;
    // Five rows go in and four are counted, since the appended one is unchecked.
    EXPECT_EQ(ImportAddressRows(result.Rows, &saved), 4);
    // The callback refers to a local variable, so it has to be removed before the test returns.
    SetAddressBookWindowSeams({});
    EXPECT_TRUE(saved);
    EXPECT_TRUE(resorted);
    EXPECT_EQ(AddressImportDoneText(4), QByteArrayLiteral("4 entries have been added to the address book"));

    // Read from disk and not from memory, which proves that the import saved the book.
    const QByteArray file = AddressImportFileBytes(AddressBookPath());
    EXPECT_TRUE(file.contains("Jane Roe=\xA6jane@example.com"));
    EXPECT_TRUE(file.contains("Alice=\xA6old@example.com"));
    EXPECT_FALSE(file.contains("Skipped"));
    QByteArray name;
    // The lookup goes from address to name, and the name is filled in only when an entry is found.
    ASSERT_TRUE(LookUpAddressBookName("bob.second@example.com", name));
    EXPECT_EQ(name, QByteArrayLiteral("Bob Q. Smith"));

    // Now the book knows Jane: with the book first her row comes unchecked.
    result = LoadAddressImportFile(AddressImportFixture("outlook.csv"), false, true);
    EXPECT_TRUE(Rows(result).contains("-Jane Roe <jane@example.com>"));
}

}  // namespace
