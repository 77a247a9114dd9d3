/*
 * Exercises the address book against real files in a temporary folder: applying an entry to a
 * message, finding a name by address, loading, saving and migrating. The book is global state, so
 * each test starts with it unloaded and either copies a fixture file, writes raw bytes or adds
 * entries by call. Expectations are checked on the loaded lists, on the bytes on disk and in the
 * debug log. Tests that must prove something reached the file free the book before looking again,
 * since otherwise the answer could come from memory.
 */
#include "AddressBook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/file.h>

#include <atomic>
#include <thread>

#include "Addresses.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "SettingsStores.h"
#include "StoreSeams.h"

namespace {

// Separates the fields of one entry after "name=". The tests rely on the positions: gateway first,
// e-mail address second, copies third, the X-Via value fifth, subject sixth, body seventh. So
// "Bob=", one bar and an address is an entry with an empty gateway.
const char kBar = '\xA6';
// Stands for a line break inside a value, because an entry must fit on one line of the file.
const char kPilcrow = '\xB6';

QByteArray Fixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "addressbook/" + name;
}

// An unopenable file and an empty one both give an empty array, so a test that expects no bytes
// must check existence separately.
QByteArray FileBytes(const QByteArray& path)
{
    QFile file(AnsiToUnicode(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when the function returns, so the bytes are on disk before the code under
// test reads them. A failed ASSERT here leaves only this helper; the calling test goes on.
void WriteBytes(const QByteArray& path, const QByteArray& bytes)
{
    QFile file(AnsiToUnicode(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A per-user root with the settings stores and a debug log of its own; the book starts unloaded.
class AddressBookTest : public ::testing::Test
{
protected:
    // UserRootPath is moved to the temporary folder before the settings stores are made and the
    // book is used, so that neither works on the real user folder. The old values are kept first,
    // for TearDown to put back.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The closing slash matters: file paths are made by plain concatenation, as in root_ +
        // "PosFooter.txt".
        root_ = UnicodeToAnsi(dir_.path()) + "/user/";
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(root_)));
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedLevel_ = DebugLevel.load();
        savedLog_ = DebugLogFileName();
        DebugLevel = 20;
        log_ = UnicodeToAnsi(dir_.path()) + "/Debug.log";
        SetDebugLogFileName(log_);
        FreeAddressBook();
    }

    void TearDown() override
    {
        FreeAddressBook();
        // The seams may hold lambdas that capture locals of the finished test by reference, so
        // they must not outlive it.
        SetAddressBookWindowSeams({});
        EncryptFiles = false;
        ClearDebugLogQueue();
        SetDebugLogFileName(savedLog_);
        DebugLevel = savedLevel_;
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    void UseFixtureBook()
    {
        ASSERT_TRUE(QFile::copy(AnsiToUnicode(Fixture("AddrBook.txt")), AnsiToUnicode(AddressBookPath())));
        // QFile::copy takes over the permissions of the source. From a read-only source tree the
        // copy would be read-only too, and saving the book would fail.
        QFile::setPermissions(AnsiToUnicode(AddressBookPath()), QFile::ReadOwner | QFile::WriteOwner);
    }

    QByteArray Log()
    {
        // Log lines are queued, so they must be flushed before the file is read or a fresh message
        // could be missing.
        FlushDebugLog(true);
        return FileBytes(log_);
    }

    static QByteArray Name(const QByteArray& address)
    {
        QByteArray name;
        return LookUpAddressBookName(address, name) ? name : QByteArrayLiteral("<none>");
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray log_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    int savedLevel_ = 0;
    QByteArray savedLog_;
};

TEST_F(AddressBookTest, ApplyingAnEntryBuildsTheNewMessage)
{
    UseFixtureBook();
    ASSERT_TRUE(UserIni->WriteBool("Position Report", "Pos-Footer Enabled", true));
    WriteBytes(root_ + "PosFooter.txt", "Position 12N 34W\r\n");

    TMail message;
    message.SetHeader("From", "someone@x.example");  // an entry without From removes it
    // The name is matched without regard to case: "vera" finds the entry "Vera".
    ASSERT_TRUE(ApplyAddressBookEntry("vera", &message));
    EXPECT_EQ(message.GetHeader("To"), QByteArrayLiteral("vera@x.example"));
    EXPECT_EQ(message.GetHeader("X-To"), QByteArrayLiteral("Veruv"));
    EXPECT_EQ(message.GetHeader("Subject"), QByteArrayLiteral("Hello"));
    for (const char* absent : {"Cc", "From", "X-Via"}) {
        SCOPED_TRACE(absent);
        EXPECT_TRUE(message.GetHeader(absent).isEmpty());
        // GetHeader gives an empty value for a header line with nothing after the colon as well,
        // so the raw lines are searched to prove that no such line was left.
        for (const QByteArray& line : message.Header)
            EXPECT_FALSE(line.startsWith(QByteArray(absent) + ':'));
    }
    EXPECT_EQ(message.Body, (QByteArrayList{"line one", "line two"}));
    // The header carries the path of the footer file, not its text; the body checked above has no
    // footer in it.
    EXPECT_EQ(message.GetHeader("X-AddFooter"), root_ + "PosFooter.txt");

    // A bare gateway gets its default domain; an entry not marked for the footer gets none unless
    // footers go to every address; an empty footer file gives none.
    ASSERT_TRUE(UserIni->WriteString("Address Defaults", "Veruv", "gate.example"));
    TMail again;
    ASSERT_TRUE(ApplyAddressBookEntry("Vera", &again));
    EXPECT_EQ(again.GetHeader("X-To"), QByteArrayLiteral("Veruv@gate.example"));

    TMail radio;
    ASSERT_TRUE(ApplyAddressBookEntry("Radio Only", &radio));
    EXPECT_EQ(radio.GetHeader("X-To"), QByteArrayLiteral("Q1RAD"));
    EXPECT_EQ(radio.GetHeader("X-Via"), QByteArrayLiteral("Q1BBS"));
    EXPECT_TRUE(radio.GetHeader("X-AddFooter").isEmpty());
    EXPECT_TRUE(radio.Body.isEmpty());
    ASSERT_TRUE(UserIni->WriteBool("Position Report", "Pos-Footer All", true));
    TMail all;
    ASSERT_TRUE(ApplyAddressBookEntry("Radio Only", &all));
    EXPECT_FALSE(all.GetHeader("X-AddFooter").isEmpty());
    // "Pos-Footer All" is still on here, so the missing header can only come from the file being
    // empty.
    WriteBytes(root_ + "PosFooter.txt", "");
    TMail emptyFooter;
    ASSERT_TRUE(ApplyAddressBookEntry("Radio Only", &emptyFooter));
    EXPECT_TRUE(emptyFooter.GetHeader("X-AddFooter").isEmpty());

    // A field quoted for its 0xA6 comes back whole.
    TMail quoted;
    ASSERT_TRUE(ApplyAddressBookEntry("Quote", &quoted));
    EXPECT_EQ(quoted.GetHeader("Subject"), QByteArray("a") + kBar + 'b');

    // Without a message to fill, the result still tells whether the book has the name.
    EXPECT_TRUE(ApplyAddressBookEntry("Zed", nullptr));
    EXPECT_FALSE(ApplyAddressBookEntry("Nobody", nullptr));
    EXPECT_FALSE(ApplyAddressBookEntry("", &quoted));
}

TEST_F(AddressBookTest, ReverseLookUp)
{
    UseFixtureBook();
    struct Case {
        const char* address;
        const char* name;
    };
    const Case cases[] = {
        {"vera@x.example", "Vera"},
        {"VERA@X.Example", "Vera"},
        {"shared@x.example", "Zed"},  // Alan has copy addresses: the entry without wins
        {"Q1RAD", "Radio Only"},
        {"odd=name@x.example", "Quote"},
        {"odd", "<none>"},
        {"Veruv", "<none>"},          // a gateway pseudo-address, though "Gate" holds it
        {"", "<none>"},
        {"nobody@x.example", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Name(c.address), QByteArray(c.name));
    }
    // The lookups above have loaded the book, so the reverse list is filled by now. It holds one
    // line for the shared address, that of the winning entry.
    EXPECT_TRUE(AddressBookReverse.IndexOf("shared@x.example=Zed") >= 0);
    EXPECT_EQ(AddressBookReverse.IndexOf("shared@x.example=Alan"), -1);

    // The store's seam asks the same book.
    ScopedStoreSeams none{TStoreSeams{}};
    // The seams were emptied just before, so the AddressBook seam found next must come from this
    // call.
    InstallAddressBookSeams();
    ASSERT_TRUE(StoreSeams().AddressBook);
    QByteArray name;
    EXPECT_TRUE(StoreSeams().AddressBook->LookUpAddressBookName("vera@x.example", name));
    EXPECT_EQ(name, QByteArrayLiteral("Vera"));
}

TEST_F(AddressBookTest, HandEditedLinesAreLoggedAndKept)
{
    UseFixtureBook();
    LoadAddressBook();
    // Only real entries are counted; the line without "=" is kept apart from them.
    EXPECT_EQ(AddressBook.Count(), 6);
    EXPECT_TRUE(Log().contains("line 6 has no \"=\"; kept as it is: this line was typed by hand"));

    // A lookup saves pending changes first; the kept line follows the sorted entries.
    ASSERT_TRUE(SetAddressBookAddress("Bob", "bob@x.example", false));
    EXPECT_EQ(Name("bob@x.example"), QByteArrayLiteral("Bob"));
    EXPECT_FALSE(AddressBookModified);
    // Splitting at the line feed leaves the carriage return on each piece, hence the "\r" in the
    // expected lines below.
    QByteArrayList lines = FileBytes(AddressBookPath()).split('\n');
    ASSERT_EQ(lines.size(), 9);  // 7 entries, the kept line, the empty piece after the last CR LF
    const QByteArrayList names = {"Alan=", "Bob=", "Gate=", "Quote=", "Radio Only=", "Vera=", "Zed="};
    for (int i = 0; i < names.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(names[i])) << lines[i].constData();
    EXPECT_EQ(lines[1], QByteArray("Bob=") + kBar + "bob@x.example\r");
    EXPECT_EQ(lines[7], QByteArrayLiteral("this line was typed by hand\r"));

    // Reloading keeps it again, once.
    FreeAddressBook();
    LoadAddressBook();
    // A change is needed to give the save something to write. Had the reload kept the odd line
    // twice, the count below would be 2.
    ASSERT_TRUE(SetAddressBookAddress("Bob", "robert@x.example", false));
    ASSERT_TRUE(SaveAddressBook());
    EXPECT_EQ(FileBytes(AddressBookPath()).count("typed by hand"), 1);
    EXPECT_EQ(Name("robert@x.example"), QByteArrayLiteral("Bob"));
    EXPECT_EQ(Name("bob@x.example"), QByteArrayLiteral("<none>"));
}

// A book saved by an editor as UTF-8 or UTF-16 with a byte-order mark reads as the system's text:
// the mark does not stick to the first name, nor the UTF-8 lead byte of the separator to the fields.
TEST_F(AddressBookTest, ByteOrderMarkedFilesReadAsTheSystemText)
{
    const QString text = QStringLiteral("J\u00F6rg=\u00A6j\u00F6rg@x.example\u00A6\u00A6\u00A6\u00A6Gr\u00FC\u00DFe\r\n"
                                        "Ann=\u00A6ann@x.example\r\n");
    // The mark FF FE means little-endian, while utf16() gives units in the host's order, so the
    // two agree on a little-endian host. The length is passed explicitly because the text contains
    // zero bytes.
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    for (const QByteArray& bytes : {"\xEF\xBB\xBF" + text.toUtf8(), utf16}) {
        SCOPED_TRACE(bytes.left(3).toHex().constData());
        WriteBytes(AddressBookPath(), bytes);
        FreeAddressBook();
        LoadAddressBook();
        EXPECT_EQ(Name("ann@x.example"), QByteArrayLiteral("Ann"));
        EXPECT_EQ(Name("j\xF6rg@x.example"), QByteArrayLiteral("J\xF6rg"));
        TMail mail;
        ASSERT_TRUE(ApplyAddressBookEntry("J\xF6rg", &mail));
        EXPECT_EQ(mail.GetHeader("To"), QByteArrayLiteral("j\xF6rg@x.example"));
        EXPECT_EQ(mail.GetHeader("Subject"), QByteArrayLiteral("Gr\xFC\xDF" "e"));
        // Saved, it is the system's text.
        ASSERT_TRUE(SetAddressBookAddress("Ann", "ann@y.example", false));
        ASSERT_TRUE(SaveAddressBook());
        // Ann now comes first, as saving sorts by name. The literals are split after \xA6 and \xDF
        // because a following "a" or "e" would be read as part of the hex escape.
        EXPECT_EQ(FileBytes(AddressBookPath()), QByteArray("Ann=\xA6" "ann@y.example\r\n"
                                                           "J\xF6rg=\xA6j\xF6rg@x.example\xA6\xA6\xA6\xA6Gr\xFC\xDF" "e\r\n"));
    }
}

TEST_F(AddressBookTest, SettingAnAddressRefusesWhatWouldBreakTheFile)
{
    int shown = 0;
    int resorted = 0;
    TAddressBookWindowSeams window;
    window.ShowEntry = [&shown](const QByteArray& name, bool select) {
        EXPECT_EQ(name, QByteArrayLiteral("New Person"));
        EXPECT_TRUE(select);
        ++shown;
    };
    window.ResortByName = [&resorted] { ++resorted; };
    SetAddressBookWindowSeams(window);

    // A bar inside an address is accepted, unlike the cases below: the field is quoted in the file
    // and comes back whole at the end of this test.
    EXPECT_TRUE(SetAddressBookAddress("New Person", QByteArray("a") + kBar + "b@x.example", true));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(AddressBookModified);
    // An "=" would end the name early, and a line break in either part would start a new line in
    // the file, such as "Evil=entry".
    for (const auto& [name, address] : std::initializer_list<std::pair<const char*, const char*>>{
             {"", "x@x.example"}, {"a=b", "x@x.example"}, {"Line\r\nBreak", "x@x.example"},
             {"Person", "x@x.example\r\nEvil=entry"}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SetAddressBookAddress(name, address, false));
    }
    EXPECT_EQ(AddressBook.Count(), 1);
    EXPECT_TRUE(Log().contains("Address book entry refused"));

    SaveAddressBookAndResort();
    EXPECT_EQ(resorted, 1);
    EXPECT_FALSE(AddressBookModified);
    FreeAddressBook();
    EXPECT_EQ(Name(QByteArray("a") + kBar + "b@x.example"), QByteArrayLiteral("New Person"));
}

TEST_F(AddressBookTest, FirstStartMigratesTheOldList)
{
    const QByteArray p(1, kPilcrow);
    // Pilcrows divide the old value into lines, and the empty line made by two in a row parts
    // headers from body. For Bob the placeholder "(Subject)" becomes an empty sixth field, and the
    // two body lines stay joined by a pilcrow.
    ASSERT_TRUE(UserIni->WriteString("Address List", "Bob",
                                     "To: Bob Smith <bob@x.example>" + p + "X-To: Veruv" + p + "Cc: c@x.example" + p
                                         + "X-Via: Q1BBS" + p + "Subject: (Subject)" + p + p + "Hi Bob" + p + "Bye"));
    ASSERT_TRUE(UserIni->WriteString("Address List", "Ann", "To: Q1ANN" + p + "Subject: Weather" + p));
    LoadAddressBook();
    // Loading has already written the migrated book, so nothing is pending. The old section stays
    // in the settings.
    EXPECT_FALSE(AddressBookModified);
    const QByteArray text = FileBytes(AddressBookPath());
    EXPECT_EQ(text, "Ann=" + QByteArray(5, kBar) + "Weather\r\n"
                        + "Bob=Veruv" + kBar + "bob@x.example" + kBar + "c@x.example" + kBar + kBar + "Q1BBS" + kBar
                        + kBar + "Hi Bob" + kPilcrow + "Bye\r\n");
    EXPECT_TRUE(UserIni->SectionExists("Address List"));
    EXPECT_EQ(Name("bob@x.example"), QByteArrayLiteral("Bob"));
}

TEST_F(AddressBookTest, AFileThatCannotBeReadIsNeverOverwritten)
{
    UseFixtureBook();
    const QByteArray original = FileBytes(AddressBookPath());
    {
        // Another holder's lock makes the read fail.
        const int fd = ::open(AddressBookPath().constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // A flock lock belongs to the open file, not the process, so it also blocks the book's own
        // open in this same program. Closing the descriptor releases it before the save.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        LoadAddressBook();
        ::close(fd);
    }
    EXPECT_EQ(AddressBook.Count(), 0);
    ASSERT_TRUE(SetAddressBookAddress("Bob", "bob@x.example", false));
    ASSERT_TRUE(SaveAddressBook());
    EXPECT_EQ(FileBytes(root_ + "AddrBook.unreadable.txt"), original);
    EXPECT_EQ(FileBytes(AddressBookPath()), "Bob=" + QByteArray(1, kBar) + "bob@x.example\r\n");
    EXPECT_TRUE(Log().contains("moved to " + root_ + "AddrBook.unreadable.txt"));
}

TEST_F(AddressBookTest, FailedWritesAreRetriedAndTwinsRemoved)
{
    // The folder is missing: the write fails and the change stays pending.
    UserRootPath = root_ + "missing/";
    ASSERT_TRUE(SetAddressBookAddress("Bob", "bob@x.example", false));
    EXPECT_FALSE(SaveAddressBook());
    EXPECT_TRUE(AddressBookModified);
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(UserRootPath)));
    // The same pending change is written once the folder exists; it need not be made again.
    EXPECT_TRUE(SaveAddressBook());
    EXPECT_FALSE(AddressBookModified);
    UserRootPath = root_;
    FreeAddressBook();

    // An encrypted book is read, and saved plain without its twin left to win the next read.
    EncryptFiles = true;
    ASSERT_TRUE(WriteStringsToFile(AddressBookPath(), {QByteArray("Old=") + kBar + "old@x.example"}, true));
    ASSERT_TRUE(QFile::exists(AnsiToUnicode(root_ + "AddrBook.(txt)")));
    EXPECT_EQ(Name("old@x.example"), QByteArrayLiteral("Old"));
    ASSERT_TRUE(SetAddressBookAddress("New", "new@x.example", false));
    // EncryptFiles is still on, yet the book is written plain: the raw bytes below start with
    // "New=".
    ASSERT_TRUE(SaveAddressBook());
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "AddrBook.(txt)")));
    EXPECT_TRUE(FileBytes(AddressBookPath()).startsWith("New="));
    // Both names must now come from the plain file, which shows that the old entry survived the
    // change of format.
    FreeAddressBook();
    EXPECT_EQ(Name("old@x.example"), QByteArrayLiteral("Old"));
    EXPECT_EQ(Name("new@x.example"), QByteArrayLiteral("New"));
}

TEST_F(AddressBookTest, LookUpsFromOtherThreadsWhileTheBookChanges)
{
    UseFixtureBook();
    LoadAddressBook();
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // Vera is not touched by the writer, so a lookup that fails or gives another name
            // means a reader saw the book half changed.
            while (!stop) {
                QByteArray name;
                if (!LookUpAddressBookName("vera@x.example", name) || name != "Vera")
                    ++misses;
            }
        });
    for (int i = 0; i < 100; ++i) {
        SetAddressBookAddress("Person " + QByteArray::number(i), "p" + QByteArray::number(i) + "@x.example", false);
        // Ten saves in all, at 0, 10 and so on up to 90. The readers' lookups may save in between
        // as well.
        if (i % 10 == 0)
            SaveAddressBook();
    }
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(Name("p99@x.example"), QByteArrayLiteral("Person 99"));
}

}  // namespace
