/*
 * Exercises TIniFile2, CleanIniFile and the global settings stores on real files, mostly checking
 * both what a read returns and the exact bytes left on disk. Each fixture test starts from a fresh
 * copy of settings.ini in its own temporary folder. The raw helpers go round the class, which lets
 * a test replace the file behind an open object and see whether untouched lines, line ends and
 * byte order marks survive a write. Expected contents are often built by editing the earlier
 * bytes, so a change to any other line fails the comparison.
 */
#include "Codepage.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A file that cannot be opened gives "<missing>", so it is not mistaken for an empty one.
QByteArray IniFileRaw(const QByteArray& path)
{
    QFile f(AnsiToUnicode(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The assertion leaves only this helper: after a failed open the calling test goes on. The file is
// closed on return, so the bytes are there for the next reader.
void IniFilePutRaw(const QByteArray& path, const QByteArray& content)
{
    QFile f(AnsiToUnicode(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The macro is joined to the text as a string literal, with no separator added, so it has to end
// in "/".
QByteArray Fixture()
{
    return IniFileRaw(QByteArrayLiteral(BREVANT_TEST_DATA "files/settings.ini"));
}

// Works on a copy, so the tests may write to name_ freely without changing the shared test data.
class IniFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        dir_ = UnicodeToAnsi(tmp_.path()) + '/';
        name_ = dir_ + "Brevant.ini";
        IniFilePutRaw(name_, Fixture());
    }
    QTemporaryDir tmp_;
    QByteArray dir_;
    QByteArray name_;
};

TEST_F(IniFileTest, ReadsFollowTheProfileRules)
{
    TIniFile2 ini(name_);
    struct Case
    {
        const char *section, *key, *expected;
    };
    // Section and key names match in either case. A pair of equal quotes is removed but the blanks
    // inside it stay; unequal quotes are kept as text. A key that is present without a value gives
    // an empty string, not the default, while an empty section or key name gives the default.
    const Case strings[] = {
        {"Settings", "Call Sign", "Q1ABC"},
        {"SETTINGS", "call sign", "Q1ABC"},
        {"Settings", "Quoted", "  spaced  "},
        {"Settings", "Single", "x"},
        {"Settings", "Mismatch", "\"x'"},
        {"Settings", "Flag", ""},
        {"Settings", "Shadowed", "<default>"},  // only the first [Settings] counts
        {"Folders", "rootfolder", "C:\\Brevant\\"},
        {"Settings", "comment", "<default>"},
        {"Nowhere", "Call Sign", "<default>"},
        {"Settings", "", "<default>"},
        {"", "Call Sign", "<default>"},
    };
    for (const Case& c : strings) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
    }
    struct IntCase
    {
        const char* key;
        int expected;
    };
    // The default passed below is 7, so a 7 here means the key is missing or its text was not
    // accepted as an integer. Hex is 0x1F in the fixture: 16 + 15 = 31.
    const IntCase ints[] = {{"Hex", 31}, {"Dollar", 16}, {"Neg", -42}, {"Big", 7}, {"NotInt", 7}, {"Bool", 1},
                            {"Missing", 7}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger("Settings", c.key, 7), c.expected);
    }
    EXPECT_TRUE(ini.ReadBool("Settings", "Bool", false));
    // 31 counts as true, so the test is for a nonzero number and not just for 1.
    EXPECT_TRUE(ini.ReadBool("Settings", "Hex", false));
    EXPECT_FALSE(ini.ReadBool("Settings", "NotInt", false));
    EXPECT_FALSE(ini.ReadBool("", "Bool", false));
    // An empty key is still looked up: the line "=1" answers it.
    EXPECT_TRUE(ini.ReadBool("Settings", "", false));
    EXPECT_TRUE(ini.ValueExists("settings", "flag"));
    EXPECT_TRUE(ini.SectionExists("folders"));
    EXPECT_FALSE(ini.SectionExists("Security"));

    QByteArrayList list;
    ini.ReadSections(list);
    // Repeated sections are both listed, each in its own spelling, although only the first of them
    // answers reads.
    EXPECT_EQ(list, (QByteArrayList{"Settings", "settings", "Folders", "Dupes"}));
    EXPECT_EQ(ini.ReadSectionKeysText("dupes"), "Key,KEY,other");
    ini.ReadSectionValues("Dupes", list);
    // The second line of the section is KEY=second, yet "KEY=first" is expected: the values are
    // looked up by name, and that finds the first key matching in either case.
    EXPECT_EQ(list, (QByteArrayList{"Key=first", "KEY=first", "other=3"}));
    // The list still holds three entries from the call above, so this also checks that an empty
    // section name clears it.
    ini.ReadSection("", list);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(IniFileTest, WritesTouchOnlyTheirLines)
{
    TIniFile2 ini(name_);
    const QByteArray before = IniFileRaw(name_);
    // Writes without a section or key name are refused and must leave the file byte for byte as it
    // was.
    EXPECT_FALSE(ini.WriteString("", "Key", "x"));
    EXPECT_FALSE(ini.WriteString("Settings", "", "x"));
    EXPECT_FALSE(ini.WriteBool("", "", true));
    EXPECT_EQ(IniFileRaw(name_), before);

    // The names differ in case from those in the file. The existing line is changed in place and
    // keeps its own spelling, "Hex".
    ASSERT_TRUE(ini.WriteString("SETTINGS", "hex", "0x20"));
    ASSERT_TRUE(ini.WriteInteger("Settings", "New Key", 5));
    ASSERT_TRUE(ini.WriteBool("Brand New", "Flag", false));
    ASSERT_TRUE(ini.WriteFloat("Brand New", "Lat", -12.5));
    QByteArray expected = before;
    expected.replace("Hex=0x1F\r\n", "Hex=0x20\r\n");
    // A new key goes after the last line of the first matching section, ahead of the blank line
    // that separates it from the next one. A new section goes to the end of the file, with a blank
    // line before it.
    expected.replace("=1\r\n\r\n[settings]", "=1\r\nNew Key=5\r\n\r\n[settings]");
    expected += "\r\n[Brand New]\r\nFlag=0\r\nLat=-12.5\r\n";
    EXPECT_EQ(IniFileRaw(name_), expected);
    EXPECT_EQ(ini.ReadInteger("Settings", "Hex", 0), 32);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("brand new", "lat", 0), -12.5);

    // A line break in a value never starts a new line in the file.
    ASSERT_TRUE(ini.WriteString("Settings", "Inject", "x\r\n[Security]\r\nPassword=1"));
    EXPECT_FALSE(ini.SectionExists("Security"));
    // CR and LF each become one blank, hence two blanks where each line break was.
    EXPECT_EQ(ini.ReadString("Settings", "Inject", ""), "x  [Security]  Password=1");

    // A file that does not exist yet is made by the first write.
    TIniFile2 fresh(dir_ + "new.ini");
    EXPECT_EQ(fresh.ReadString("A", "b", "d"), "d");
    ASSERT_TRUE(fresh.WriteString("A", "b", "c"));
    // No blank line is put before the first section of a file that was empty.
    EXPECT_EQ(IniFileRaw(dir_ + "new.ini"), "[A]\r\nb=c\r\n");
}

// The two files are compared only with each other. What a single write should give is fixed by the
// test above.
TEST_F(IniFileTest, BatchOfChangesGivesWhatSingleWritesGive)
{
    // The batch keeps the lines a write per change would give, for files and names of every shape.
    struct Case {
        const char* name;
        QByteArray content;
        QList<TIniChange> changes;
    };
    // The fourth member, true, asks for the section to be erased. Several rows change one key
    // twice, so the later value must win, or write to a section erased earlier in the same batch.
    // Among the odd names, key "a=b" with value "c" makes the text "a=b=c", which can be read as
    // key "a", so the following change to "a" must land on the same line as it would with single
    // writes.
    const QList<Case> cases = {
        {"fixture", Fixture(),
         {{"SETTINGS", "hex", "0x20"}, {"Settings", "New Key", "5"}, {"Brand New", "Flag", "0"},
          {"Settings", "hex", "0x20"}, {"Brand New", "Lat", "-12.5"}}},
        {"duplicate sections and keys", "[A]\r\nk=1\r\nK=2\r\n\r\n\r\n[B]\r\nx=1\r\n[a]\r\nk=3\r\n",
         {{"a", "K", "new"}, {"A", "k2", "v"}, {"B", "", "", true}, {"B", "y", "2"}, {"A", "k2", "w"}}},
        {"erase then write again", "; head\r\nq=1\r\n[S]\r\nv=1\r\n[T]\r\nw=1",
         {{"S", "", "", true}, {"T", "x", "2"}, {"S", "v", "3"}, {"S", "", "", true}, {"U", "u", "1"}}},
        {"names that read otherwise", "[S]\nname only\n\n",
         {{"S", "name only", "v"}, {"S", "[X]", "v"}, {"S", " k", "1"}, {"S", "k", "2"}, {" S", "k", "3"},
          {"S", "k", "2"}, {"X", "y", "z"}, {"S", "a=b", "c"}, {"S", "a", "d"}}},
        {"values as read back", "[S]\r\nq = ' x '\r\nr=\"y\"\r\n",
         {{"S", "q", " x "}, {"S", "r", "y"}, {"S", "r", "\"y\""}, {"S", "n", "line\r\nbreak"}}},
        {"empty file", "", {{"A", "b", "c"}, {"", "b", "c"}, {"A", "", "c"}, {"A", "b", "c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IniFilePutRaw(dir_ + "one.ini", c.content);
        IniFilePutRaw(dir_ + "many.ini", c.content);
        TIniFile2 one(dir_ + "one.ini");
        TIniFile2 many(dir_ + "many.ini");
        // The batch succeeds even when some of its changes have an empty section or key. The
        // single writes refuse those, which is why their results are not checked in the loop.
        ASSERT_TRUE(one.WriteChanges(c.changes));
        for (const TIniChange& change : c.changes) {
            if (change.EraseSection)
                many.EraseSection(change.Section);
            else
                many.WriteString(change.Section, change.Key, change.Value);
        }
        EXPECT_EQ(IniFileRaw(dir_ + "one.ini"), IniFileRaw(dir_ + "many.ini"));
    }
}

TEST_F(IniFileTest, RemoveKeyAndSectionOperations)
{
    TIniFile2 ini(name_);
    const QByteArray before = IniFileRaw(name_);
    // Removing something that is not there reports false and does not alter the file.
    EXPECT_FALSE(ini.RemoveKey("Dupes", "absent"));
    EXPECT_FALSE(ini.RemoveKey("Nowhere", "Key"));
    EXPECT_EQ(IniFileRaw(name_), before);

    ASSERT_TRUE(ini.RemoveKey("dupes", "key"));
    QByteArray expected = before;
    // One call removes each line whose key matches in either case, here both Key and KEY, and
    // leaves "other" in place.
    expected.replace("Key=first\r\nKEY=second\r\n", "");
    EXPECT_EQ(IniFileRaw(name_), expected);

    ASSERT_TRUE(ini.DeleteKey("Settings", "Single"));
    EXPECT_FALSE(ini.ValueExists("Settings", "Single"));
    ASSERT_TRUE(ini.EraseSection("SETTINGS"));  // both sections of that name
    EXPECT_FALSE(ini.SectionExists("Settings"));
    // The heading comment stands before the first section and belongs to none, so erasing sections
    // leaves it.
    EXPECT_TRUE(IniFileRaw(name_).startsWith("; Brevant settings\r\n"));

    // The section is replaced as a whole and ends up last in the file, although [Folders] came
    // before [Dupes]. "A = 1" loses the blanks round its key and is then overwritten in place by
    // "A=again"; "bare" gains an equals sign; "=skipped" has no key and is dropped. The blanks
    // before "two" stay in the file and are trimmed only when read.
    ASSERT_TRUE(ini.WriteSectionValues("Folders", {"A = 1", "B=  two", "bare", "=skipped", "A=again"}));
    QByteArrayList list;
    ini.ReadSectionValues("Folders", list);
    EXPECT_EQ(list, (QByteArrayList{"A=again", "B=two", "bare="}));
    EXPECT_TRUE(IniFileRaw(name_).endsWith("[Folders]\r\nA=again\r\nB=  two\r\nbare=\r\n"));
}

TEST_F(IniFileTest, ReplaceRootFolderOnlyTouchesValuesUnderTheOldRoot)
{
    TIniFile2 ini(name_);
    // The old root matches in either case, and only at the start of a value or of an entry in a
    // list split by ";". The rest of the value is kept as it is, including the backslash in
    // "InBox\\".
    ASSERT_TRUE(ini.ReplaceRootFolder("c:\\brevant\\", "/home/op/Brevant/"));
    EXPECT_EQ(ini.ReadString("Folders", "RootFolder", ""), "/home/op/Brevant/");
    EXPECT_EQ(ini.ReadString("Folders", "Inbox", ""), "/home/op/Brevant/InBox\\");
    EXPECT_EQ(ini.ReadString("Folders", "Note", ""), "Data in C:\\Brevant\\ kept");
    EXPECT_EQ(ini.ReadString("Folders", "Twice", ""), "/home/op/Brevant/a;/home/op/Brevant/b");
    EXPECT_EQ(ini.ReadString("Settings", "Call Sign", ""), "Q1ABC");
    const QByteArray after = IniFileRaw(name_);
    // The values under the old root were already moved, so nothing qualifies now. Note still
    // contains the old path, but in the middle of its text.
    EXPECT_FALSE(ini.ReplaceRootFolder("c:\\brevant\\", "/x/"));
    EXPECT_EQ(IniFileRaw(name_), after);
}

TEST_F(IniFileTest, LargeFilesKeepEverything)
{
    // More section names than fit in 64 KB.
    QByteArray content;
    // The 4,000 names with four-digit numbers have 19 characters each, 76,000 in total, which is
    // already above 65,536.
    for (int i = 0; i < 5000; ++i)
        content += "[Section number " + QByteArray::number(i) + "]\r\nk=" + QByteArray::number(i) + "\r\n";
    IniFilePutRaw(name_, content);
    TIniFile2 ini(name_);
    QByteArrayList sections;
    ini.ReadSections(sections);
    ASSERT_EQ(sections.size(), 5000);
    EXPECT_EQ(sections.back(), "Section number 4999");
    EXPECT_EQ(ini.ReadInteger("Section number 4321", "k", 0), 4321);

    // A section with more than 16 KB of key names and a 3,000-character value.
    const QByteArray longValue(3000, 'v');
    content = "[Big]\r\nLong=" + longValue + "\r\n";
    // The 900 names with three-digit numbers have 24 characters each, 21,600 in total, against a
    // limit of 16,384.
    for (int i = 0; i < 1000; ++i)
        content += "Key with a long name " + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
    content += "Path=C:\\old\\x\r\n";
    IniFilePutRaw(name_, content);
    QByteArrayList keys;
    ini.ReadSection("Big", keys);
    // The section really has 1,002 keys, counting Long and Path, so the list has been cut short.
    EXPECT_LT(keys.size(), 1001);  // a read hands out at most 16 KB of names
    // A read returns at most 2,047 of the 3,000 characters. The comparisons below show that the
    // file itself keeps the full value.
    EXPECT_EQ(ini.ReadString("Big", "Long", "").size(), 2047);

    // The name is also the beginning of "... 30" and "... 300", which must stay. Rewriting the
    // file must not go through the shortened reads above, or the long value and the later keys
    // would be lost.
    ASSERT_TRUE(ini.RemoveKey("Big", "Key with a long name 3"));
    QByteArray expected = content;
    expected.replace("Key with a long name 3=3\r\n", "");
    EXPECT_EQ(IniFileRaw(name_), expected);
    // Path is the last key, beyond the names a section read returns, so the replacement has to
    // work on the whole file.
    ASSERT_TRUE(ini.ReplaceRootFolder("C:\\OLD\\", "/new/"));
    expected.replace("Path=C:\\old\\x", "Path=/new/x");
    EXPECT_EQ(IniFileRaw(name_), expected);
}

TEST_F(IniFileTest, ThreadsWritingDifferentKeysLoseNone)
{
    // 8 threads with 25 keys each make 200 writes to one file. A write that read the file before
    // another finished, and stored it afterwards, would drop the other's key.
    constexpr int Threads = 8;
    constexpr int Keys = 25;
    TIniFile2 shared(name_);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            TIniFile2 own(name_);
            // Even threads share one object and odd threads have their own, so writes must be kept
            // apart both within an object and between objects on the same file.
            TIniFile2& ini = t % 2 ? own : shared;
            // The eight threads share three sections (t % 3), but the thread number is part of the
            // key, so no two threads write the same key.
            for (int k = 0; k < Keys; ++k)
                ini.WriteInteger("Thread " + QByteArray::number(t % 3), "key " + QByteArray::number(t) + "." +
                                 QByteArray::number(k), k);
        });
    for (auto& t : threads)
        t.join();
    TIniFile2 ini(name_);
    // The default of -1 is not a value that was written, so a lost key cannot pass as a stored
    // one.
    for (int t = 0; t < Threads; ++t)
        for (int k = 0; k < Keys; ++k)
            ASSERT_EQ(ini.ReadInteger("Thread " + QByteArray::number(t % 3),
                                      "key " + QByteArray::number(t) + "." + QByteArray::number(k), -1),
                      k);
    EXPECT_EQ(ini.ReadString("Settings", "Call Sign", ""), "Q1ABC");
}

TEST_F(IniFileTest, ReadsSeeChangesMadeBehindTheirBack)
{
    TIniFile2 ini(name_);
    // This first read gives the object a chance to keep the contents, so that the reads below
    // would reveal stale data.
    EXPECT_EQ(ini.ReadString("Dupes", "other", ""), "3");
    IniFilePutRaw(dir_ + "swap.ini", "[Dupes]\r\nother=4\r\n");
    ASSERT_TRUE(QFile::remove(AnsiToUnicode(name_)));
    // The file is swapped for another one under the same name, with a value of the same length:
    // "3" becomes "4".
    ASSERT_TRUE(QFile::rename(AnsiToUnicode(dir_ + "swap.ini"), AnsiToUnicode(name_)));
    EXPECT_EQ(ini.ReadString("Dupes", "other", ""), "4");
    // This time the same file is overwritten in place.
    IniFilePutRaw(name_, "[Dupes]\r\nother=five\r\n");
    EXPECT_EQ(ini.ReadString("Dupes", "other", ""), "five");
    QFile::remove(AnsiToUnicode(name_));
    // Once the file is gone the default is returned, not the last value seen.
    EXPECT_EQ(ini.ReadString("Dupes", "other", "gone"), "gone");
}

// A file saved by an editor that puts a UTF-8 byte order mark first: its first section is read and
// written in place, and the mark stays.
TEST_F(IniFileTest, ByteOrderMarkBeforeTheFirstSection)
{
    const QByteArray bom = "\xEF\xBB\xBF";
    // In the LF row the changed line keeps its LF, while the newly added line ends in CR LF.
    const struct
    {
        const char* name;
        QByteArray content, afterWrite;
    } cases[] = {
        {"CRLF", bom + "[Settings]\r\nCallsign=W1AW\r\n[Other]\r\nA=1\r\n",
         bom + "[Settings]\r\nCallsign=K1ABC\r\nNew=2\r\n[Other]\r\nA=1\r\n"},
        {"LF", bom + "[Settings]\nCallsign=W1AW\n", bom + "[Settings]\nCallsign=K1ABC\nNew=2\r\n"},
        {"comment first", bom + "; saved by hand\r\n[Settings]\r\nCallsign=W1AW\r\n",
         bom + "; saved by hand\r\n[Settings]\r\nCallsign=K1ABC\r\nNew=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFilePutRaw(name_, c.content);
        TIniFile2 ini(name_);
        EXPECT_EQ(ini.ReadString("Settings", "Callsign", "none"), "W1AW");
        QByteArrayList sections;
        ini.ReadSections(sections);
        // value(0) gives an empty name for an empty list, so a failure is reported instead of an
        // index running out of range.
        EXPECT_EQ(sections.value(0), "Settings");
        ASSERT_TRUE(ini.WriteString("Settings", "Callsign", "K1ABC"));
        ASSERT_TRUE(ini.WriteString("Settings", "New", "2"));
        EXPECT_EQ(IniFileRaw(name_), c.afterWrite);
        ASSERT_TRUE(ini.WriteChanges({{"Settings", "Callsign", "W1AW"}}));
        EXPECT_EQ(ini.ReadString("Settings", "Callsign", "none"), "W1AW");
        // Index 3 is the first byte after the three-byte mark and tells whether this case begins
        // with a comment or a section.
        EXPECT_TRUE(IniFileRaw(name_).startsWith(bom + (c.content.at(3) == ';' ? "; saved" : "[Settings]")));
    }
}

// A file with CR-only line ends (an old Mac editor) is read line by line, as the line reader of
// every other file reads it; the lines that are not changed keep their line ends.
TEST_F(IniFileTest, CarriageReturnOnlyLineEnds)
{
    // A changed line keeps its own line end, and only the added line New=2 gets CR LF. In the
    // second row the last line has no line end and must not gain one from a change further up.
    const struct
    {
        const char* name;
        QByteArray content, afterWrite;
    } cases[] = {
        {"CR", "[Settings]\rCallsign=W1AW\rCaption=Boat\r[Mail Server]\rPOP Enabled=0\r",
         "[Settings]\rCallsign=K1ABC\rCaption=Boat\rNew=2\r\n[Mail Server]\rPOP Enabled=0\r"},
        {"CR without a last one", "[Settings]\rCallsign=W1AW\rCaption=Boat\r[Mail Server]\rPOP Enabled=0",
         "[Settings]\rCallsign=K1ABC\rCaption=Boat\rNew=2\r\n[Mail Server]\rPOP Enabled=0"},
        {"mixed", "[Settings]\r\nCallsign=W1AW\rCaption=Boat\n[Mail Server]\rPOP Enabled=0\r\n",
         "[Settings]\r\nCallsign=K1ABC\rCaption=Boat\nNew=2\r\n[Mail Server]\rPOP Enabled=0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFilePutRaw(name_, c.content);
        TIniFile2 ini(name_);
        EXPECT_EQ(ini.ReadString("Settings", "Callsign", "none"), "W1AW");
        EXPECT_EQ(ini.ReadString("Settings", "Caption", "none"), "Boat");
        EXPECT_EQ(ini.ReadString("Mail Server", "POP Enabled", "none"), "0");
        QByteArrayList sections;
        ini.ReadSections(sections);
        EXPECT_EQ(sections, QByteArrayList({"Settings", "Mail Server"}));
        ASSERT_TRUE(ini.WriteString("Settings", "Callsign", "K1ABC"));
        ASSERT_TRUE(ini.WriteString("Settings", "New", "2"));
        EXPECT_EQ(IniFileRaw(name_), c.afterWrite);
        // In the second row the file stops right after "POP Enabled=0". The new section has to
        // start on a line of its own, which the repeated read of that key confirms.
        ASSERT_TRUE(ini.WriteString("Added", "Key", "3"));
        ASSERT_TRUE(ini.WriteChanges({{"Added", "Other", "4"}}));
        EXPECT_EQ(ini.ReadString("Mail Server", "POP Enabled", "none"), "0");
        EXPECT_EQ(ini.ReadString("Added", "Key", "none"), "3");
        EXPECT_EQ(ini.ReadString("Added", "Other", "none"), "4");
    }
}

// A file saved as UTF-16 ("Unicode" in Windows editors) is read as its text. Text that fits
// Windows-1252 is written back in the program's own form; other text is never written over.
TEST_F(IniFileTest, Utf16FileIsReadAndNotCorrupted)
{
    // The accented letter here has a Windows-1252 code, 0xE9, while the comment text in the next
    // string has characters that do not.
    const QString text = QStringLiteral("; Caf\u00E9 settings\r\n[Settings]\r\nCallsign=W1AW\r\n[Mail Server]\r\nPOP Enabled=0\r\n");
    const QString foreign = QStringLiteral("; \u041D\u0430\u0441\u0442\u0440\u043E\u0439\u043A\u0438\r\n[Settings]\r\nCallsign=W1AW\r\n");
    // The byte order mark is put in by hand because QStringEncoder does not write one by default.
    auto utf16 = [](const QString& t, bool little) {
        QStringEncoder encoder(little ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
        return QByteArray(little ? "\xFF\xFE" : "\xFE\xFF") + QByteArray(encoder.encode(t));
    };
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        IniFilePutRaw(name_, utf16(text, little));
        TIniFile2 ini(name_);
        EXPECT_EQ(ini.ReadString("Settings", "Callsign", "none"), "W1AW");
        EXPECT_EQ(ini.ReadString("Mail Server", "POP Enabled", "none"), "0");
        ASSERT_TRUE(ini.WriteString("Settings", "Callsign", "K1ABC"));
        // The first write converts the whole file: the mark is gone and each character takes one
        // byte.
        EXPECT_EQ(IniFileRaw(name_), "; Caf\xE9 settings\r\n[Settings]\r\nCallsign=K1ABC\r\n[Mail Server]\r\nPOP Enabled=0\r\n");

        const QByteArray kept = utf16(foreign, little);
        IniFilePutRaw(name_, kept);
        // Reading still works, since the names and values asked for are plain ASCII. Only writing
        // is refused, because storing the text in Windows-1252 would lose the comment.
        EXPECT_EQ(ini.ReadString("Settings", "Callsign", "none"), "W1AW");
        EXPECT_FALSE(ini.WriteString("Settings", "Callsign", "K1ABC"));
        EXPECT_FALSE(ini.WriteChanges({{"Settings", "New", "1"}}));
        EXPECT_EQ(IniFileRaw(name_), kept);
    }
}

TEST_F(IniFileTest, CleanIniFileRemovesOnlyBareEqualsLines)
{
    // Only a line that is exactly "=" is removed. "=x" has a value and " =" starts with a blank,
    // so both stay.
    IniFilePutRaw(name_, "[A]\r\n=\r\nk=1\r\n=x\r\n =\r\n=\r\n");
    EXPECT_TRUE(CleanIniFile(name_));
    EXPECT_EQ(IniFileRaw(name_), "[A]\r\nk=1\r\n=x\r\n =\r\n");
    // With nothing left to remove the call still reports success; false is for a file that is not
    // there.
    EXPECT_TRUE(CleanIniFile(name_));
    EXPECT_FALSE(CleanIniFile(dir_ + "missing.ini"));
}

TEST_F(IniFileTest, SettingsStoresPointAtTheirFolder)
{
    // The global store pointers are set only while a ScopedSettingsStores object lives, so they
    // must not be used outside its scope.
    EXPECT_EQ(UserIni, nullptr);
    {
        ScopedSettingsStores stores(dir_);
        ASSERT_NE(UserIni, nullptr);
        EXPECT_EQ(UserIni->FileName(), dir_ + "Brevant.ini");
        // The user and common stores name the same file here because both point at one folder.
        EXPECT_EQ(CommonIni->FileName(), dir_ + "Brevant.ini");
        EXPECT_EQ(StationsIni->FileName(), dir_ + "Stations.ini");
        EXPECT_EQ(SettingsRegistry->FileName(), dir_ + "Registry.ini");
        ASSERT_TRUE(SettingsRegistry->WriteInteger("Message ID", "Last MID Used", 1234));
        EXPECT_EQ(UserIni->ReadString("Settings", "Call Sign", ""), "Q1ABC");
    }
    EXPECT_EQ(UserIni, nullptr);
    // Read through a new object after the stores are gone, which shows that the value reached the
    // disk.
    EXPECT_EQ(TIniFile2(dir_ + "Registry.ini").ReadInteger("message id", "last mid used", 0), 1234);
}

}  // namespace

// A settings file that is there but cannot be read is never written over with only the new key.
TEST_F(IniFileTest, UnreadableFileIsNotWrittenOver)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the administrator reads any file";
    const QByteArray before = IniFileRaw(name_);
    // Writing stays permitted and only reading is taken away, so a refusal below has to come from
    // the failed read.
    ASSERT_TRUE(QFile::setPermissions(AnsiToUnicode(name_), QFileDevice::WriteOwner));
    TIniFile2 ini(name_);
    EXPECT_EQ(ini.ReadString("Dupes", "other", "none"), "none");
    EXPECT_FALSE(ini.WriteString("Dupes", "other", "9"));
    // Read permission must be back before the comparison, or IniFileRaw would return "<missing>".
    ASSERT_TRUE(QFile::setPermissions(AnsiToUnicode(name_), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(IniFileRaw(name_), before);
}
