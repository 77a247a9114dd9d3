/*
 * Drives the process-wide SharedMsgList cache and checks it against the MsgList.txt and
 * MsgList.bak files it keeps in scratch folders. Tests usually change or write a list, save it,
 * then compare three views: the fields and lines in memory, the bytes on disk, and the check line
 * over the entries. DropFolder is the step that makes the next access read the file again, so a
 * save has to come before it where changes are to survive. Expected values come from simple local
 * models, from the parse, clean and format functions used on their own, or from Python. Later
 * groups cover searches, crashes in mid-save, repair from a backup and work from several threads,
 * with ChangedFilesQueue as a second piece of shared state to watch.
 */
#include "MsgListTestSupport.h"

#include "Crc16.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "ProgramClock.h"
#include "TextUtils.h"
#include "PythonTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>
#include <unistd.h>

using namespace msglisttest;

namespace {

// Pads to two digits so the file names built from it have one width: 10 gives "0a" and 255 gives
// "ff".
QByteArray Hex2(int b)
{
    return QByteArray::number(b, 16).rightJustified(2, '0');
}

// The stored form of a value, worked out by hand: curly quotes straight, line breaks blanks, and
// the reader's trimming (0x00-0x19, blank, 0xA0) at both ends.
QByteArray ExpectedClean(QByteArray value)
{
    // The replacements come before the trimming, so a line break at either end has become a blank
    // by then and is cut off, while one in the middle stays as a blank.
    for (char& c : value) {
        if (c == char(0x93) || c == char(0x94))
            c = '"';
        else if (c == '\r' || c == '\n')
            c = ' ';
    }
    // The cast matters where char is signed: 0xA0 would be negative there, and so would every byte
    // from 0x80 up, and all of them would pass the <= 0x19 test. The bytes 0x1A to 0x1F are not
    // trimmed.
    auto trimmed = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x19 || u == 0x20 || u == 0xA0;
    };
    while (!value.isEmpty() && trimmed(value.front()))
        value.remove(0, 1);
    while (!value.isEmpty() && trimmed(value.back()))
        value.chop(1);
    return value;
}

// The check value of the entry lines by Python's binascii.crc_hqx, chained from line to line.
QByteArray PythonCheckLine(const QByteArrayList& entryLines, bool& ran)
{
    // The lines go over as hex, one to a line, so bytes such as 0x93 or 0xA0 reach the script
    // unchanged by the text decoding of its stdin. Only the entry bytes enter the value, not their
    // line ends, and the value starts at 0.
    QProcess python;
    python.start(TestPython(),
                 {QStringLiteral("-c"), QStringLiteral("import sys, binascii\n"
                                                       "crc = 0\n"
                                                       "for line in sys.stdin:\n"
                                                       "    crc = binascii.crc_hqx(bytes.fromhex(line.strip()), crc)\n"
                                                       "print('Check=%04X' % crc)\n")});
    // False here means only that Python could not be started; the caller then skips the comparison
    // instead of failing it.
    ran = python.waitForStarted(5000);
    if (!ran)
        return QByteArray();
    for (const QByteArray& line : entryLines)
        python.write(line.toHex() + '\n');
    // The script loops until its input ends, so without this close it would wait for more lines
    // and waitForFinished would run into its 30 second limit.
    python.closeWriteChannel();
    python.waitForFinished(30000);
    return python.readAllStandardOutput().trimmed();
}

// Asks the file system for exactly this name. The encryption tests need that, because
// ReadFileToBytes also finds MsgList.bak when the folder holds just MsgList.(bak).
bool NativeFileExists(const QByteArray& path)
{
    return QFileInfo(AnsiToUnicode(path)).isFile();
}

// The empty classes give each group of tests its own suite name. MsgListSaveTest is also spelled
// out in the filter with which the kill test starts itself again, so renaming it means changing
// that string too.
class MsgListFormatTest : public MsgListFixture {};
class MsgListCacheTest : public MsgListFixture {};
class MsgListSaveTest : public MsgListFixture {};
class MsgListRepairTest : public MsgListFixture {};
class MsgListConcurrencyTest : public MsgListFixture {};

}  // namespace

// --- Format -------------------------------------------------------------------------------------

TEST_F(MsgListFormatTest, EveryByteThroughSubjectToAndTypeReadsBackCleaned)
{
    const QByteArray folder = Folder();
    struct Case {
        QByteArray path;
        int column;
        QByteArray value;
    };
    // Holds 256 bytes times 3 columns times 6 values, 4608 entries, each under its own file name
    // so that one bad case does not hide another.
    std::vector<Case> cases;
    for (int b = 0; b < 256; ++b) {
        const QByteArray c(1, char(b));
        // Puts the byte in the middle, at the front, at the end and alone, then next to a ";",
        // which makes the writer wrap the field in quotes. The last value doubles it at the front,
        // so trimming has to go on past the first byte.
        const QByteArray values[] = {"x" + c + "y", c + "z", "w" + c, c, "p;q" + c + "r", c + c + "a;b" + c};
        for (int column : {int(MsgListSubject), int(MsgListTo), int(MsgListType)})
            for (int k = 0; k < 6; ++k)
                cases.push_back({folder + "b" + Hex2(b) + "c" + QByteArray::number(column) + "v" +
                                     QByteArray::number(k) + ".msg",
                                 column, values[k]});
    }
    auto other = [](int column) { return "K" + QByteArray::number(column) + " val"; };
    for (const Case& c : cases) {
        // The other columns are filled with plain text first, so a separator or quote that leaks
        // out of the tested value shows up as a shift in its neighbours.
        for (int column = 1; column <= MsgListColumnCount; ++column)
            if (column != c.column)
                SharedMsgList.SetField(column, c.path, other(column));
        SharedMsgList.SetField(c.column, c.path, c.value);
        // Setting fields adds paths to the queue for the index; it is emptied as the cases go by
        // because this test has no use for them.
        ChangedFilesQueue.Clear();
    }
    // Run once on the cached entries and once after they were read from the file. The ASSERT
    // inside leaves just this lambda, so the test itself goes on after it.
    auto checkAll = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.toHex().toStdString());
            EXPECT_EQ(SharedMsgList.GetField(c.column, c.path), ExpectedClean(c.value));
            for (int column = 1; column <= MsgListColumnCount; ++column) {
                if (column != c.column) {
                    ASSERT_EQ(SharedMsgList.GetField(column, c.path), other(column)) << "column " << column;
                }
            }
        }
    };
    checkAll("in memory");
    ASSERT_TRUE(SharedMsgList.SaveFolder(folder));
    const QByteArray first = FileBytes(ListFile());
    // Throws the cached list away after the save, so the count and the second round of checks work
    // on what the reader makes of the file.
    ASSERT_TRUE(SharedMsgList.DropFolder(folder));
    ASSERT_EQ(SharedMsgList.CountEntries(folder), int(cases.size()));
    checkAll("read back");

    // Written again after the read: the same bytes.
    SharedMsgList.SetField(MsgListStatus, cases.front().path, other(MsgListStatus));
    ASSERT_TRUE(SharedMsgList.SaveFolder(folder));
    EXPECT_EQ(FileBytes(ListFile()), first);

    const QByteArrayList lines = ListLines();
    // One line more than there are entries, for the check line at the top; mid(1) below takes it
    // off again before Python works out the value.
    ASSERT_EQ(lines.size(), qsizetype(cases.size()) + 1);
    EXPECT_TRUE(IsValidMessageList(ListFile()));
    bool ran = false;
    const QByteArray python = PythonCheckLine(lines.mid(1), ran);
    // Stands at the end on purpose: everything before it has been checked by then, and just the
    // comparison with Python is lost.
    if (!ran)
        GTEST_SKIP() << "python3 not available";
    EXPECT_EQ(lines.first(), python);
}

TEST_F(MsgListFormatTest, ReaderTakesFieldsAsTheFormatSays)
{
    // The format wraps a field between 0x93 and 0x94, two different bytes, which is why a plain
    // '"' in a value needs no escape.
    const char q = char(0x93);
    const char e = char(0x94);
    struct Case {
        const char* name;
        QByteArray line;
        QByteArrayList fields;
    };
    // The first expected field is the name before "=", the rest are the columns from 1 on. A quote
    // counts as a wrapper when it opens the field: at the start it hides the ";" in "x;y", after
    // an "x" it is ordinary text and the next ";" splits. An unclosed quote keeps even the blank
    // at the end, as in "abc;def ".
    const Case cases[] = {
        {"plain columns", "a.msg=T;S;M", {"a.msg", "T", "S", "M"}},
        {"blanks trimmed", "  a.msg  =  T ; S ", {"a.msg", "T", "S"}},
        {"wrapped field", QByteArray("a.msg=T;") + q + "x;y" + e + ";z", {"a.msg", "T", "x;y", "z"}},
        {"text after the closing quote dropped", QByteArray("a.msg=T;") + q + " ab " + e + "zz;n",
         {"a.msg", "T", "ab", "n"}},
        {"unclosed quote takes the rest", QByteArray("a.msg=T;") + q + "abc;def ", {"a.msg", "T", "abc;def "}},
        {"ends in ; after column 1", "a.msg=T;", {"a.msg", "T"}},
        {"empty middle columns", "a.msg=;;x", {"a.msg", "", "", "x"}},
        {"no =", "lonely.msg", {"lonely.msg"}},
        {"quote not at the start is text", QByteArray("a.msg=x") + q + "y;z", {"a.msg", QByteArray("x") + q + "y", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArrayList fields;
        ASSERT_TRUE(ParseMsgListEntry(c.line, fields));
        EXPECT_EQ(fields, c.fields);
    }
    // A line of blanks and tabs has no name left after trimming, so there is no entry to return.
    QByteArrayList fields;
    EXPECT_FALSE(ParseMsgListEntry(QByteArrayLiteral("  \t "), fields));

    // Writing: ";" wraps, trailing empty columns are left out, so the line reads back the same.
    const QByteArrayList written{"m.msg", "Email,OutMail", "", "x;y", "", ""};
    // Of the six fields the two empty ones at the end are dropped, while the empty column 2 has to
    // stay as ";;" to keep "x;y" in column 3. Reading the line back therefore gives the first four
    // fields.
    const QByteArray line = FormatMsgListEntry(written);
    EXPECT_EQ(line, QByteArray("m.msg=Email,OutMail;;") + q + "x;y" + e);
    ASSERT_TRUE(ParseMsgListEntry(line, fields));
    EXPECT_EQ(fields, written.mid(0, 4));
    EXPECT_EQ(FormatMsgListEntry(fields), line);
}

TEST_F(MsgListFormatTest, LoadKeepsOrderDuplicatesAndLateCheckLines)
{
    // Just the first line can be the check line; "Check=5;x" further down is an entry named Check.
    // Alpha.msg and alpha.msg are one name, of which the later line wins along with its spelling.
    // The blank lines give no entries, and the blanks around beta.msg go.
    ASSERT_TRUE(WriteBytes(ListFile(), "Check=1234\r\n"
                                       "zeta.msg=Z;S\r\n"
                                       "Alpha.msg=A1;old\r\n"
                                       "Check=5;x\r\n"
                                       "\r\n"
                                       "   \r\n"
                                       "alpha.msg=A2;new\r\n"
                                       " beta.msg =B\r\n"));
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(Folder(), lines);
    // The lines come back sorted by name without regard to case, which puts Check between beta.msg
    // and zeta.msg.
    EXPECT_EQ(lines, (QByteArrayList{"alpha.msg=A2;new", "beta.msg=B", "Check=5;x", "zeta.msg=Z;S"}));
    EXPECT_EQ(SharedMsgList.GetField(MsgListType, Folder() + "ALPHA.MSG"), "A2");
    // Column 0 reads as the full path, with the name as the list spells it and not as the caller
    // did.
    EXPECT_EQ(SharedMsgList.GetField(MsgListName, Folder() + "Alpha.msg"), Folder() + "alpha.msg");
    // The entry line "Check=5;x" has "5" as its type and "x" as its status, so it is reached like
    // any other name.
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, Folder() + "Check"), "x");
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, Folder() + "beta.msg"), "");
    EXPECT_EQ(SharedMsgList.GetEntryLine(Folder() + "zeta.msg"), "zeta.msg=Z;S");
    EXPECT_FALSE(SharedMsgList.IsFolderChanged(Folder())) << "loading is no change";
}

// Lines already in the written form are kept as read; any other line is read, cleaned and written
// anew. Either way the saved line is what the reader and writer make of it.
TEST_F(MsgListFormatTest, SavedLinesAreTheWrittenFormOfWhatWasRead)
{
    const QByteArray q(1, char(0x93));
    const QByteArray e(1, char(0x94));
    // The names are numbered in the order of the list, so the sorted result can be compared index
    // by index. The columns cover what decides between keeping a line and writing it anew: empty
    // ends, trimmed bytes, needless quotes, and text after a closing quote.
    const QByteArrayList lines{
        "a01.msg=Email;Sent;M1;to;from;subject;2026/01/01 00:00:00;12;WL2K;;3",
        "a02.msg=",
        "a03.msg",
        "a04.msg=;;x",
        "a05.msg=x;",
        "a06.msg=x;;",
        "a07.msg=x; ",
        "a08.msg= x",
        "a09.msg=x\t",
        "a10.msg=x\ty",
        "a11.msg=x" + QByteArray(1, char(0xA0)),
        "a12.msg=" + q + "x;y" + e,
        "a13.msg=" + q + "x;y" + e + ";z",
        "a14.msg=" + q + "xy" + e + ";z",
        "a15.msg=" + q + " x;y" + e,
        "a16.msg=" + q + "x;y" + e + "junk;z",
        "a17.msg=" + q + "x;y",
        "a18.msg=x" + q + "y",
        "a19.msg=x" + e + "y",
        "a20.msg=" + q + e + ";z",
        "a21.msg=" + q + "x;" + q + "y" + e,
        "a22.msg =x",
        QByteArray(1, char(0xA0)) + "a23.msg=x",
        "a24.msg=x;" + q + "a;b" + e + ";;" + q + ";" + e,
        "a25.msg=x;" + q + "a;b" + e + ";",
    };
    QByteArray file = "Check=0000\r\n";
    QByteArrayList expected;
    for (const QByteArray& line : lines) {
        file += line + "\r\n";
        QByteArrayList fields;
        ASSERT_TRUE(ParseMsgListEntry(line, fields));
        // Field 0 is the name, which is not cleaned; the loop starts at the first column.
        for (qsizetype i = 1; i < fields.size(); ++i)
            fields[i] = CleanMsgListField(fields.at(i));
        expected.append(FormatMsgListEntry(fields));
    }
    ASSERT_TRUE(WriteBytes(ListFile(), file));
    QByteArrayList loaded;
    SharedMsgList.GetFolderLines(Folder(), loaded);
    EXPECT_EQ(loaded, expected);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArrayList fields;
        ParseMsgListEntry(expected.at(i), fields);
        // Goes one past the last column on purpose. A column the line does not reach, or that the
        // format does not have, has to read as empty.
        for (int n = 1; n <= MsgListColumnCount + 1; ++n)
            EXPECT_EQ(SharedMsgList.GetField(n, Folder() + fields.at(0)), n < fields.size() ? fields.at(n) : "")
                << lines.at(i).toHex().constData() << " column " << n;
    }
    // Changes one entry so that there is something to save. The empty columns before the priority
    // are written as bare separators, and the other lines have to come out exactly as loaded.
    SharedMsgList.SetField(MsgListPriority, Folder() + "a02.msg", "1");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    expected[1] = "a02.msg=;;;;;;;;;;1";
    QByteArrayList saved;
    ASSERT_TRUE(ReadFileToStrings(ListFile(), &saved));
    EXPECT_EQ(saved.mid(1), expected);
    EXPECT_EQ(saved.first(), MsgListCheckLine(expected));
}

// Random lines over the bytes that matter to the reader (separators, quotes, trimmed bytes, "/" and
// control bytes), in lines of every line end and across the reader's 16-byte steps: each loads as
// the written form of what the line reads as, and is saved so.
TEST_F(MsgListFormatTest, RandomLinesLoadAsTheirWrittenForm)
{
    // ";" stands in three times so that it is drawn more often, 3 times in 13 on average, giving
    // lines of many short columns. Neither CR nor LF is among the bytes, so one generated line
    // stays one line of the file.
    const QByteArray alphabet = QByteArray("ab;;;= /\t") + char(0x93) + char(0x94) + char(0xA0) + char(0x01);
    const QByteArrayList lineEnds{"\r\n", "\n", "\r"};
    // A fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 random(2026);
    QByteArray file = "Check=0000\r\n";
    QByteArrayList expected;
    for (int i = 0; i < 3000; ++i) {
        // A unique start keeps the names apart; the rest of the name and the columns are random.
        QByteArray line = "k" + QByteArray::number(i).rightJustified(5, '0');
        // Up to 39 random bytes after the six of the prefix. That is enough for separators and
        // quotes to fall at many places in and across 16-byte steps.
        const int length = int(random() % 40);
        for (int j = 0; j < length; ++j)
            line += alphabet.at(qsizetype(random() % alphabet.size()));
        file += line + lineEnds.at(qsizetype(random() % lineEnds.size()));
        // Lines whose name cannot be stored are left out of the expected list, and the comparison
        // of sizes below requires the loader to leave out the same ones. The numbered prefix makes
        // the sorted order equal to the order of generation.
        QByteArrayList fields;
        if (!ParseMsgListEntry(line, fields) || !IsStorableMsgListName(fields.at(0)))
            continue;
        for (qsizetype j = 1; j < fields.size(); ++j)
            fields[j] = CleanMsgListField(fields.at(j));
        expected.append(FormatMsgListEntry(fields));
    }
    ASSERT_TRUE(WriteBytes(ListFile(), file));
    QByteArrayList loaded;
    SharedMsgList.GetFolderLines(Folder(), loaded);
    ASSERT_EQ(loaded.size(), expected.size());
    for (qsizetype i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded.at(i), expected.at(i)) << loaded.at(i).toHex().constData();
    SharedMsgList.SetField(MsgListStatus, Folder() + "k00000", "Sent");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    SharedMsgList.GetFolderLines(Folder(), loaded);
    QByteArrayList saved;
    ASSERT_TRUE(ReadFileToStrings(ListFile(), &saved));
    EXPECT_EQ(saved.mid(1), loaded);
    EXPECT_EQ(saved.first(), MsgListCheckLine(loaded));
}

// Field changes on loaded, changed and new entries, random values in random columns (also past the
// last column, and empty ones that end the line): each entry reads as the written form of its
// fields with the one column changed.
TEST_F(MsgListFormatTest, FieldChangesGiveTheWrittenFormOfTheChangedFields)
{
    // Holds CR but not LF. In the values passed to SetField the CR has to become a blank or be
    // trimmed, but in the file written below it ends the line.
    const QByteArray alphabet = QByteArray("ab;;= \t\r") + char(0x93) + char(0x94) + char(0xA0);
    std::mt19937 random(7);
    // The length runs from 0 to most, both included, so empty values turn up here as well.
    auto randomText = [&](int most) {
        QByteArray text;
        const int length = int(random() % (most + 1));
        for (int j = 0; j < length; ++j)
            text += alphabet.at(qsizetype(random() % alphabet.size()));
        return text;
    };
    QByteArray file = "Check=0000\r\n";
    QByteArrayList names;
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = "f" + QByteArray::number(i).rightJustified(4, '0') + ".msg";
        file += name + "=" + randomText(30) + "\r\n";
        names.append(name);
    }
    ASSERT_TRUE(WriteBytes(ListFile(), file));
    for (int change = 0; change < 3000; ++change) {
        // Now and then an entry that is not there yet.
        const QByteArray name =
            random() % 10 ? names.at(qsizetype(random() % names.size())) : "n" + QByteArray::number(change) + ".msg";
        // Gives 1 to MsgListColumnCount + 2, so up to two columns beyond the last are written to.
        // Column 0 is left out because setting it does not change an entry.
        const int n = 1 + int(random() % (MsgListColumnCount + 2));
        // One value in four is empty, which is how a line comes to lose its last column and the
        // separators before it.
        const QByteArray value = random() % 4 ? randomText(6) : QByteArray();
        QByteArrayList fields;
        // The starting fields are taken from the list and not from the text written above, since a
        // CR in that text may have cut the entry short. A name that is not in the list gives an
        // empty line, which does not parse, and the model starts from the bare name.
        if (!ParseMsgListEntry(SharedMsgList.GetEntryLine(Folder() + name), fields))
            fields = {name};
        // Padding makes index n exist. Empty fields left over at the end do no harm, because
        // FormatMsgListEntry drops them.
        while (fields.size() <= n)
            fields.append(QByteArray());
        fields[n] = CleanMsgListField(value);
        SharedMsgList.SetField(n, Folder() + name, value);
        ASSERT_EQ(SharedMsgList.GetEntryLine(Folder() + name), FormatMsgListEntry(fields))
            << "column " << n << " value " << value.toHex().constData();
    }
}

// Loads the same entries under different line ends, then saves them to see that the input's line
// ends do not carry over into the new file.
TEST_F(MsgListFormatTest, ListsWithLfOrCrLineEndsLoadTheirEntries)
{
    // Each file holds the same three entries: every line end LF, every one CR, or mixed.
    const QByteArrayList files = {
        "Check=0000\na.msg=Email;Sent\nb.msg=Email;Posted\nc.msg=Email;New\n",
        "Check=0000\ra.msg=Email;Sent\rb.msg=Email;Posted\rc.msg=Email;New\r",
        "Check=0000\na.msg=Email;Sent\rb.msg=Email;Posted\r\nc.msg=Email;New",
    };
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.toHex().constData());
        // Without this the entries cached from the previous file would answer, and the new file
        // would not be read at all.
        SharedMsgList.DropFolder(Folder());
        ASSERT_TRUE(WriteBytes(ListFile(), file));
        EXPECT_EQ(SharedMsgList.CountEntries(Folder()), 3);
        EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, Folder() + "b.msg"), "Posted");
        // Saved again, every entry is kept, with CR LF line ends.
        SharedMsgList.SetField(MsgListStatus, Folder() + "a.msg", "Posted");
        ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
        const QByteArrayList entries = {"a.msg=Email;Posted", "b.msg=Email;Posted", "c.msg=Email;New"};
        // Compares whole bytes, so a stray LF or CR taken over from the input would fail here. The
        // third file has no line end after c.msg, yet the saved one ends in CR LF.
        EXPECT_EQ(FileBytes(ListFile()), MsgListCheckLine(entries) + "\r\n" + entries.join("\r\n") + "\r\n");
    }
}

// A list is read while it comes in, a run at a time: lines and line ends that fall on the edges of
// the runs (and of the 64-byte blocks the reader classifies) load as in a list read at once.
TEST_F(MsgListFormatTest, LargeListsLoadWholeWhateverFallsOnTheReadEdges)
{
    // The offsets of the cases are built on this size. Were the reader to use another run length,
    // the lists would still have to load, but the line ends would no longer fall on its edges, so
    // both have to be changed together.
    constexpr qsizetype run = 512 * 1024;
    struct Case {
        const char* name;
        qsizetype endAt;  // where one line's end is placed
        QByteArray lineEnd;
        QByteArray lastLineEnd;  // of the last line
    };
    // With endAt at run - 1 the CR is the last byte of the first run and its LF the first of the
    // second; at run - 2 both still fit into the first. The offset run + 63 is the last byte of a
    // 64-byte block, since the run is a multiple of 64, so the pair is split there instead. Some
    // cases end without a line end.
    const Case cases[] = {
        {"CR LF split by a run's edge", run - 1, "\r\n", "\r\n"},
        {"CR LF just before the edge", run - 2, "\r\n", ""},
        {"LF last in a run", run - 1, "\n", "\n"},
        {"LF first in a run", run, "\n", ""},
        {"CR only, no LF anywhere", run - 1, "\r", "\r"},
        {"CR LF split by a block's edge", run + 63, "\r\n", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = "Check=0000" + c.lineEnd;
        QByteArrayList expected;
        // Makes an entry line of exactly the given length, provided that is at least the 19 bytes
        // of the "k000000=Email;Sent;" start. The filler holds no separator or quote, so the line
        // is already in its written form.
        auto add = [&](qsizetype length) {
            QByteArray line = "k" + QByteArray::number(expected.size()).rightJustified(6, '0') + "=Email;Sent;";
            while (line.size() < length)
                line += char('a' + line.size() % 26);
            expected.append(line);
            file += line + c.lineEnd;
        };
        // Stops with 150 to 300 bytes to go: a step adds at most 149 bytes of text and 2 of line
        // end. The exact line that follows therefore has room for its 19-byte start.
        while (file.size() < c.endAt - 300)
            add(100 + expected.size() % 50);
        // The line fills the bytes from the present size up to endAt - 1, which puts the first
        // byte of its line end on endAt.
        add(c.endAt - file.size());  // this line's end is at endAt
        ASSERT_EQ(file.at(c.endAt), c.lineEnd.at(0));
        // Goes on past the end of a second run, so the list also has a full run in the middle and
        // a short rest.
        while (file.size() < 2 * run + 1000)
            add(100 + expected.size() % 50);
        // Takes the usual line end off the last line and puts the case's own there, which may be
        // empty.
        file.chop(c.lineEnd.size());
        file += c.lastLineEnd;
        SharedMsgList.DropFolder(Folder());
        ASSERT_TRUE(WriteBytes(ListFile(), file));
        QByteArrayList loaded;
        SharedMsgList.GetFolderLines(Folder(), loaded);
        ASSERT_EQ(loaded.size(), expected.size());
        EXPECT_EQ(loaded, expected);
        SharedMsgList.SetField(MsgListStatus, Folder() + "k000000", "Posted");
        ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
        // Only the first entry differs from the generated text. The lines that lay across the
        // edges have to be written back byte for byte.
        expected[0].replace(";Sent;", ";Posted;");
        EXPECT_EQ(FileBytes(ListFile()), MsgListCheckLine(expected) + "\r\n" + expected.join("\r\n") + "\r\n");
        EXPECT_TRUE(IsValidMessageList(ListFile()));
    }
}

TEST_F(MsgListFormatTest, ValidityCheck)
{
    // The check line is worked out before it is put in front, so it covers the entries alone.
    auto withCheck = [](QByteArrayList entries) {
        entries.prepend(MsgListCheckLine(entries));
        return entries.join("\r\n") + "\r\n";
    };
    const QByteArray good = withCheck({"a.msg=x;y", "b.msg=\tz"});
    struct Case {
        const char* name;
        QByteArray content;
        bool valid;
    };
    // A control byte makes the list invalid when it is in a name, whereas the tab in the column of
    // b.msg is allowed. The entries of the good list are in lower case already, so toLower changes
    // nothing but the check line itself. A list without a check line has nothing to be compared
    // with and passes.
    const Case cases[] = {
        {"matching check line", good, true},
        {"check line in lower case", QByteArray(good).toLower(), true},
        {"wrong check value", "Check=0001\r\na.msg=x\r\n", false},
        {"no check line", "a.msg=x\r\nb.msg=y\r\n", true},
        {"control byte in a name", "a\x01.msg=x\r\n", false},
        {"control byte in a line without =", "a\x02.msg\r\n", false},
        {"check line not first is an entry", "a.msg=x\r\nCheck=FFFF\r\n", true},
        {"empty file", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(ListFile(), c.content));
        EXPECT_EQ(IsValidMessageList(ListFile()), c.valid);
    }
    EXPECT_TRUE(IsValidMessageList(Folder() + "missing/MsgList.txt")) << "an unreadable list counts as valid";
}

// --- Cache operations ---------------------------------------------------------------------------

TEST_F(MsgListCacheTest, FindAndCountPostedMessages)
{
    const QByteArray f = Folder();
    // Sets status, recipient and channel together; the cases below differ in how these are spelled
    // and separated.
    auto entry = [&](const char* name, const char* status, const char* to, const char* via) {
        SharedMsgList.SetField(MsgListStatus, f + name, status);
        SharedMsgList.SetField(MsgListTo, f + name, to);
        SharedMsgList.SetField(MsgListVia, f + name, via);
    };
    entry("m1.msg", "Posted", "anna@example.org", "Tidewick.Telnet");
    entry("m2.msg", "posted", "bo@example.org", "WL2K; Tidewick");
    entry("m3.msg", "Sent", "anna@example.org", "Tidewick");
    entry("m4.msg", "POSTED", "KX7ABC", "WL2K, Tidewick");
    SharedMsgList.SetField(MsgListStatus, f + "m5.msg", "posted");  // fewer than 10 columns
    SharedMsgList.SetField(MsgListSize, f + "m5.msg", "100");
    // The names follow the channel, with blanks turned into "_": "A . B" becomes vA_._B.msg. They
    // have no recipient, so they cannot be hits for a station.
    for (const char* via : {"a", "b", "a.b", "b.a", "a.c", "A . B"})
        entry(("v" + QByteArray(via).replace(' ', '_') + ".msg").constData(), "posted", "", via);

    struct Case {
        const char* name;
        std::function<int(QByteArrayList*)> call;
        QByteArrayList expected;
    };
    // FindMessages splits the via column at commas, so "WL2K; Tidewick" is one item: "wl*" matches
    // it but "tidewick" does not. CountPostedVia splits at ";" too. There an item counts when all
    // its parts are in the channel asked for, in any order: "a.b" takes "a", "b" and "b.a" but not
    // "a.c", and "tidewick" does not take "Tidewick.Telnet".
    const Case cases[] = {
        {"by status", [&](QByteArrayList* l) { return SharedMsgList.FindByField(f, MsgListStatus, l, "posted"); },
         {"m1.msg", "m2.msg", "m4.msg", "m5.msg", "va.b.msg", "va.c.msg", "va.msg", "vA_._B.msg", "vb.a.msg",
          "vb.msg"}},
        {"via item equals a pattern",
         [&](QByteArrayList* l) { return SharedMsgList.FindMessages(f, MsgListStatus, l, "x, tidewick", MsgListVia, "posted"); },
         {"m4.msg"}},
        {"via item matches a wildcard",
         [&](QByteArrayList* l) { return SharedMsgList.FindMessages(f, MsgListStatus, l, "wl*", MsgListVia, "posted"); },
         {"m2.msg", "m4.msg"}},
        {"channel of one part",
         [&](QByteArrayList* l) { return SharedMsgList.CountPostedVia(f, "tidewick", l); }, {"m2.msg", "m4.msg"}},
        {"channel of two parts",
         [&](QByteArrayList* l) { return SharedMsgList.CountPostedVia(f, "Telnet.Tidewick", l); },
         {"m1.msg", "m2.msg", "m4.msg"}},
        {"parts of the channel in any order",
         [&](QByteArrayList* l) { return SharedMsgList.CountPostedVia(f, "a.b", l); },
         {"va.b.msg", "va.msg", "vA_._B.msg", "vb.a.msg", "vb.msg"}},
        {"for a station",
         [&](QByteArrayList* l) { return SharedMsgList.CountPostedViaFor(f, "telnet.tidewick", l, "ANNA@example.org"); },
         {"m1.msg"}},
        {"for a station that is no e-mail address",
         [&](QByteArrayList* l) { return SharedMsgList.CountPostedViaFor(f, "tidewick", l, "KX7ABC"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArrayList found;
        EXPECT_EQ(c.call(&found), c.expected.size());
        QByteArrayList expectedPaths;
        for (const QByteArray& name : c.expected)
            expectedPaths.append(f + name);
        EXPECT_EQ(found, expectedPaths);
        // Without a list to fill, the call has to return the same count.
        EXPECT_EQ(c.call(nullptr), c.expected.size());
    }
    // The five m entries and the six made from the via values.
    EXPECT_EQ(SharedMsgList.CountEntries(f), 11);
    // An empty folder name finds nothing here, unlike in SaveFolder, where it stands for all
    // cached lists.
    EXPECT_EQ(SharedMsgList.CountEntries(QByteArray()), 0);
    EXPECT_EQ(SharedMsgList.FindByField(QByteArray(), MsgListStatus, nullptr, "posted"), 0);
}

// Watches the three traces of a change: the entry, the MsgListsChanged flag and the line queued
// for the index.
TEST_F(MsgListCacheTest, ChangesAreQueuedForTheIndex)
{
    ScopedTestClock clock(UnixMsToDateTime(1788264000000));  // 2026-09-01 12:00:00 UTC
    const QByteArray a = Folder() + "a.msg";
    SharedMsgList.SetField(MsgListName, a, "ignored");
    EXPECT_EQ(SharedMsgList.CountEntries(Folder()), 0) << "column 0 changes nothing";
    EXPECT_FALSE(MsgListsChanged.load());
    // The column 0 call came at 12:00:00, and that is the time the queue line below still has to
    // carry after the status is set.
    AdvanceTestClock(3);
    SharedMsgList.SetField(MsgListStatus, a, "New");
    EXPECT_TRUE(MsgListsChanged.load());
    QByteArrayList queued;
    ChangedFilesQueue.CopyToStrings(queued);
    EXPECT_EQ(queued, QByteArrayList{a + "=2026/09/01 12:00:00"}) << "one line per path, the first time stays";

    ChangedFilesQueue.Clear();
    // With true as its second argument a removal leaves the queue alone; with false, further down,
    // the path is queued though its entry is gone.
    EXPECT_TRUE(SharedMsgList.RemoveEntry(a, true));
    EXPECT_EQ(ChangedFilesQueue.Count(), 0);
    SharedMsgList.SetField(MsgListStatus, a, "New");
    ChangedFilesQueue.Clear();
    EXPECT_TRUE(SharedMsgList.RemoveEntry(a, false));
    EXPECT_EQ(ChangedFilesQueue.Count(), 1);
    EXPECT_EQ(SharedMsgList.GetEntryLine(a), "");
}

TEST_F(MsgListCacheTest, FindingByMidFollowsEveryChangeOfTheList)
{
    const QByteArray f = Folder();
    // A null MID leaves the column unset, so the entry has no MID at all; an empty but non-null
    // one would be passed to SetField.
    auto entry = [&](const QByteArray& name, const QByteArray& mid, const QByteArray& status) {
        if (!mid.isNull())
            SharedMsgList.SetField(MsgListMid, f + name, mid);
        SharedMsgList.SetField(MsgListStatus, f + name, status);
    };
    auto find = [&](const QByteArray& mid, const QByteArray& patterns) {
        QByteArrayList found;
        // The column given first has to equal the last argument, here the MID, while the column
        // after the patterns is matched against them, here the status. Swapping the two would
        // search for something else without an error.
        const int count = SharedMsgList.FindMessages(f, MsgListMid, &found, patterns, MsgListStatus, mid);
        EXPECT_EQ(count, found.size());
        for (QByteArray& path : found)
            path = MsgListNameOf(path);
        return found;
    };
    // The message's own file, a deferred stub of the same MID under another name, an error stub.
    entry("ABC123.msg", "abc123", "Received");
    entry("b.msg", "ABC123", "Deferred");
    entry("c.msg", "Abc123", "Error");
    entry("d.msg", "XYZ", "Deferred: Accept");
    entry("a.msg", QByteArray(), "Deferred");
    // Matching the MID ignores case. ABC123.msg has the same MID but the status Received, which
    // fits neither pattern, so it is missing here and appears with "*" below.
    EXPECT_EQ(find("aBc123", "Deferred*,Error"), (QByteArrayList{"b.msg", "c.msg"}));
    EXPECT_EQ(find("abc123", "*"), (QByteArrayList{"ABC123.msg", "b.msg", "c.msg"}));
    EXPECT_EQ(find("", "Deferred*"), QByteArrayList{"a.msg"}) << "no MID column";
    EXPECT_EQ(find("abc12", "*"), QByteArrayList{});
    EXPECT_EQ(SharedMsgList.FindMessages(f, MsgListMid, nullptr, "Deferred*,Error", MsgListStatus, "ABC123"), 2);

    struct Step {
        const char* name;
        std::function<void()> change;
        QByteArrayList abc, xyz;
    };
    // Each step works on the list the one before it left, so their order counts. C.MSG reaches
    // c.msg and moves it from one MID to the other. Writing "abc123" into the recipient column
    // must not make a hit, and d.msg drops out once its status is Received although its MID stays.
    const Step steps[] = {
        {"MID changed", [&] { SharedMsgList.SetField(MsgListMid, f + "C.MSG", "xyz"); }, {"b.msg"}, {"c.msg", "d.msg"}},
        {"other column changed", [&] { SharedMsgList.SetField(MsgListTo, f + "b.msg", "abc123"); }, {"b.msg"},
         {"c.msg", "d.msg"}},
        {"entry added", [&] { entry("0.msg", "ABC123", "Deferred: Reject"); }, {"0.msg", "b.msg"}, {"c.msg", "d.msg"}},
        {"entry removed", [&] { SharedMsgList.RemoveEntry(f + "B.msg", true); }, {"0.msg"}, {"c.msg", "d.msg"}},
        {"entry moved", [&] { SharedMsgList.MoveEntry(f + "0.msg", f + "z.msg", nullptr, true); }, {"z.msg"},
         {"c.msg", "d.msg"}},
        {"status changed", [&] { SharedMsgList.SetField(MsgListStatus, f + "d.msg", "Received"); }, {"z.msg"},
         {"c.msg"}},
        {"read again from the file",
         [&] {
             // The save comes first, since DropFolder discards what has not been written. A failed
             // ASSERT leaves just this lambda, and the checks after the step still run.
             ASSERT_TRUE(SharedMsgList.SaveFolder(f));
             SharedMsgList.DropFolder(f);
         },
         {"z.msg"}, {"c.msg"}},
        {"list replaced",
         [&] {
             // The rows hold name, type, status and MID in that order. No old entry may be found
             // after this, so z.msg and c.msg have to be gone from both results.
             ASSERT_TRUE(SharedMsgList.ReplaceFolder(
                 f, {{"y.msg", "Email", "Error", "ABC123"}, {"x.msg", "Email", "Deferred", "xyz"}}));
         },
         {"y.msg"}, {"x.msg"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(find("abc123", "Deferred*,Error"), step.abc);
        EXPECT_EQ(find("XYZ", "Deferred*,Error"), step.xyz);
    }
}

// Several columns set in one call end as the same SetField calls in turn: the entry, the one
// line queued for the index and the count of possible postings.
TEST_F(MsgListCacheTest, FieldsSetInOrderEndAsSetFieldInTurn)
{
    using TFields = QList<std::pair<int, QByteArray>>;
    struct Case {
        const char* name;
        const char* file;  // under the folder; the same name for both ways
        TFields before;
        TFields fields;
    };
    // Covers the places where one combined call could differ from single ones: a status that comes
    // last or is set twice, a posted entry that gets its channel later, column 0 in the middle, a
    // refused name and an empty list of fields.
    const Case cases[] = {
        {"new entry, status last", "n.msg", {},
         {{MsgListMid, "M1"}, {MsgListSubject, "Hi"}, {MsgListName, ""}, {MsgListStatus, "Posted"}}},
        {"status cleared first", "c.msg", {{MsgListStatus, "Sent"}, {MsgListMid, "old"}},
         {{MsgListStatus, ""}, {MsgListMid, "M2"}, {MsgListVia, "Tidewick"}, {MsgListName, ""}, {MsgListStatus, "New"}}},
        {"via of a posted entry", "v.msg", {{MsgListStatus, "Posted"}}, {{MsgListVia, "Tidewick"}}},
        {"column 0 only", "z.msg", {}, {{MsgListName, "ignored"}}},
        {"name that cannot be stored", "a=b.msg", {}, {{MsgListStatus, "Posted"}, {MsgListMid, "M3"}}},
        {"nothing", "e.msg", {}, {}},
    };
    mailtest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Outcome {
            QByteArray line;
            int queued = 0;
            quint64 postings = 0;
        };
        // The two ways work in folders of their own, so neither sees the other's entry. The entry
        // line holds the name without the folder, which is why the two can be compared directly.
        auto run = [&](const QByteArray& folder, bool inOrder) {
            const QByteArray path = folder + c.file;
            for (const auto& [n, value] : c.before)
                SharedMsgList.SetField(n, path, value);
            // The queue and the posting count are taken from here on, so what the preparing calls
            // did is not counted. The posting count is compared as a difference because it goes on
            // counting from earlier cases.
            ChangedFilesQueue.Clear();
            const quint64 postings = MsgListPostingCount();
            if (inOrder) {
                SharedMsgList.SetFieldsInOrder(path, c.fields);
            } else {
                for (const auto& [n, value] : c.fields)
                    SharedMsgList.SetField(n, path, value);
            }
            return Outcome{SharedMsgList.GetEntryLine(path), ChangedFilesQueue.Count(), MsgListPostingCount() - postings};
        };
        const Outcome turn = run(Folder() + "turn/", false);
        const Outcome order = run(Folder() + "order/", true);
        EXPECT_EQ(order.line, turn.line);
        EXPECT_EQ(order.queued, turn.queued);
        EXPECT_EQ(order.postings, turn.postings);
    }
}

// Moves an entry between two folders and back, then tries two moves that must do nothing.
TEST_F(MsgListCacheTest, MoveEntryTakesTheColumnsAlong)
{
    const QByteArray source = Folder() + "in/a.msg";
    const QByteArray target = Folder() + "saved/a(1).msg";
    for (int column = 1; column <= MsgListColumnCount; ++column)
        SharedMsgList.SetField(column, source, "c" + QByteArray::number(column));
    const QByteArray line = SharedMsgList.GetEntryLine(source);
    ChangedFilesQueue.Clear();

    QByteArray newName;
    SharedMsgList.MoveEntry(source, target, &newName, false);
    EXPECT_EQ(newName, "a(1).msg");
    EXPECT_EQ(SharedMsgList.GetEntryLine(source), "");
    // Everything from "=" on has to be the same as before the move; the name in front of it is the
    // target's.
    EXPECT_EQ(SharedMsgList.GetEntryLine(target), "a(1).msg" + line.mid(line.indexOf('=')));
    EXPECT_TRUE(SharedMsgList.IsFolderChanged(Folder() + "in/"));
    EXPECT_TRUE(SharedMsgList.IsFolderChanged(Folder() + "saved/"));
    // One path for the entry that went and one for the entry that came.
    EXPECT_EQ(ChangedFilesQueue.Count(), 2);

    ChangedFilesQueue.Clear();
    SharedMsgList.MoveEntry(target, Folder() + "in/b.msg", &newName, true);
    EXPECT_EQ(newName, "b.msg");
    EXPECT_EQ(ChangedFilesQueue.Count(), 0) << "quiet";
    // B.MSG and b.msg name the same entry, so this is a move onto itself. An empty newName is how
    // the caller learns that nothing was moved.
    SharedMsgList.MoveEntry(Folder() + "in/B.MSG", Folder() + "in/b.msg", &newName, false);
    EXPECT_EQ(newName, "") << "the same path: nothing done";
    SharedMsgList.MoveEntry(Folder() + "in/none.msg", Folder() + "saved/none.msg", &newName, false);
    EXPECT_EQ(newName, "");
    // The entry left this folder with the second move, and the move of a missing source must not
    // have created one.
    EXPECT_EQ(SharedMsgList.CountEntries(Folder() + "saved/"), 0);
}

// These names would not survive the file: "=" ends the name, and blanks or 0xA0 at its ends are
// trimmed when the line is read. An entry saved under one would come back under another name.
TEST_F(MsgListCacheTest, NamesThatCannotBeStoredAreRefused)
{
    mailtest::LogCapture log;
    for (const char* name : {"a=b.msg", " lead.msg", "trail.msg ", "tab\t.msg", "nbsp\xA0"}) {
        SCOPED_TRACE(name);
        SharedMsgList.SetField(MsgListStatus, Folder() + name, "New");
        EXPECT_EQ(SharedMsgList.GetEntryLine(Folder() + name), "");
    }
    EXPECT_EQ(SharedMsgList.CountEntries(Folder()), 0);
    EXPECT_EQ(ChangedFilesQueue.Count(), 0);
    EXPECT_TRUE(log.Text().contains("cannot be stored"));
}

// Follows a list through the three ways it can lose its place in the cache: dropped, held by
// someone after the drop, and replaced.
TEST_F(MsgListCacheTest, DropFolderDiscardsChangesAndDroppedListsStaySilent)
{
    const QByteArray a = Folder() + "a.msg";
    SharedMsgList.SetField(MsgListStatus, a, "Posted");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    SharedMsgList.SetField(MsgListStatus, a, "Deferred: Accept");
    EXPECT_TRUE(SharedMsgList.DropFolder(Folder()));
    // The second drop finds no cached list for the folder and says so.
    EXPECT_FALSE(SharedMsgList.DropFolder(Folder()));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, a), "Posted") << "read again from the file";

    // A list someone still holds after it was dropped: reads work, changes and saves do nothing.
    TMsgListFile held(Folder());
    held.MarkDropped();
    QByteArray value;
    EXPECT_TRUE(held.GetField(MsgListStatus, "a.msg", value));
    EXPECT_EQ(value, "Posted");
    EXPECT_FALSE(held.SetField(MsgListStatus, "a.msg", "Sent"));
    EXPECT_FALSE(held.RemoveEntry("a.msg"));
    const QByteArray before = FileBytes(ListFile());
    // A dropped list reports success though it writes nothing; the unchanged bytes below are what
    // shows that the file was left alone.
    EXPECT_TRUE(held.Save(true));
    EXPECT_EQ(FileBytes(ListFile()), before);

    // The rebuild's replacement: the list cached before it can no longer write over the new file.
    SharedMsgList.SetField(MsgListStatus, a, "Stale");
    ASSERT_TRUE(SharedMsgList.ReplaceFolder(Folder(), {{"a.msg", "Email", "Rebuilt"}}));
    // Saves all cached lists. If the list with the "Stale" change were still among them, it would
    // now write over the replaced file.
    EXPECT_TRUE(SharedMsgList.SaveFolder(QByteArray()));
    EXPECT_EQ(ListLines().mid(1), QByteArrayList{"a.msg=Email;Rebuilt"});
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, a), "Rebuilt");
}

// --- Saving ---------------------------------------------------------------------------------------

TEST_F(MsgListSaveTest, FirstSaveBackupAndEmptyList)
{
    const QByteArray a = Folder() + "a.msg";
    SharedMsgList.SetField(MsgListStatus, a, "New");
    EXPECT_TRUE(SharedMsgList.IsFolderChanged(Folder()));
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    EXPECT_FALSE(SharedMsgList.IsFolderChanged(Folder()));
    // The type was not set, so the line has an empty first column and the status after the ";".
    EXPECT_EQ(ListLines(), (QByteArrayList{MsgListCheckLine({"a.msg=;New"}), "a.msg=;New"}));
    EXPECT_FALSE(FileExists(Folder() + "MsgList.bak")) << "no backup of a list that did not exist";
    EXPECT_FALSE(FileExists(Folder() + "MsgList.tmp"));

    // Dates count in days, so this is one hour earlier, far outside the 3 seconds (3.0 / 86400)
    // allowed below. A backup dated at the time of the save would fail.
    const TDateTime oldDate = ProgramNow() - 1.0 / 24;
    ASSERT_TRUE(SetStoredFileDate(ListFile(), oldDate));
    const QByteArray first = FileBytes(ListFile());
    SharedMsgList.RemoveEntry(a, true);
    ASSERT_TRUE(SharedMsgList.SaveFolder(QByteArray()));
    // With no entries the check value stays at its start, 0, and the file holds just the check
    // line.
    EXPECT_EQ(FileBytes(ListFile()), "Check=0000\r\n");
    EXPECT_EQ(FileBytes(Folder() + "MsgList.bak"), first);
    EXPECT_NEAR(GetStoredFileDate(Folder() + "MsgList.bak"), oldDate, 3.0 / 86400) << "the backup keeps its date";
    EXPECT_TRUE(SharedMsgList.SaveFolder(Folder())) << "nothing to save";
}

// Shows that a save that fails early leaves list, backup and pending change in place, and that a
// later save can still write the change.
TEST_F(MsgListSaveTest, UnwritableTemporaryFileLeavesEverythingAsItWas)
{
    const QByteArray a = Folder() + "a.msg";
    SharedMsgList.SetField(MsgListStatus, a, "One");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    // The second save is there to produce a backup; the first has no earlier list to keep.
    SharedMsgList.SetField(MsgListStatus, a, "Two");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    const QByteArray list = FileBytes(ListFile());
    const QByteArray backup = FileBytes(Folder() + "MsgList.bak");

    // A folder of that name stands where the temporary file should go, so it cannot be opened for
    // writing. This works for any user, which a change of permissions would not.
    ASSERT_TRUE(QDir().mkdir(AnsiToUnicode(Folder() + "MsgList.tmp")));
    SharedMsgList.SetField(MsgListStatus, a, "Three");
    EXPECT_FALSE(SharedMsgList.SaveFolder(QByteArray()));
    EXPECT_EQ(FileBytes(ListFile()), list);
    EXPECT_EQ(FileBytes(Folder() + "MsgList.bak"), backup);
    // The list has to stay marked as changed, or the next save would find nothing to do and
    // "Three" would be lost.
    EXPECT_TRUE(SharedMsgList.IsFolderChanged(Folder()));

    ASSERT_TRUE(QDir().rmdir(AnsiToUnicode(Folder() + "MsgList.tmp")));
    ASSERT_TRUE(SharedMsgList.SaveFolder(QByteArray()));
    EXPECT_EQ(ListLines().mid(1), QByteArrayList{"a.msg=;Three"});
    // The backup is the list with "Two", the last one saved successfully; the failed attempt has
    // not moved it on.
    EXPECT_EQ(FileBytes(Folder() + "MsgList.bak"), list);
    EXPECT_FALSE(SharedMsgList.IsFolderChanged(Folder()));
}

namespace {

// The hook is a plain function without captured state, so the name of the entry to change reaches
// it through this variable. Empty means that the hook does nothing.
QByteArray g_changeDuringSave;

void ChangeWhileWriting(int step, const QByteArray& folder)
{
    // Runs inside the save, on the saving thread, and calls back into the same list. A save must
    // therefore not hold on to the list at this step in a way that blocks SetField.
    if (step == 1 && !g_changeDuringSave.isEmpty())
        SharedMsgList.SetField(MsgListStatus, folder + g_changeDuringSave, "Changed while saving");
}

}  // namespace

// The lines to write are fixed before step 1, so the first save holds "Before", and the change
// from the hook has to wait for the second.
TEST_F(MsgListSaveTest, ChangeMadeWhileSavingIsNotLost)
{
    const QByteArray a = Folder() + "a.msg";
    SharedMsgList.SetField(MsgListStatus, a, "Before");
    g_changeDuringSave = "a.msg";
    SetMsgListSaveStepHook(ChangeWhileWriting);
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    // Without this the hook would change the entry again during the second save, and the list
    // would still be marked as changed at the end.
    g_changeDuringSave.clear();
    EXPECT_EQ(ListLines().mid(1), QByteArrayList{"a.msg=;Before"});
    EXPECT_TRUE(SharedMsgList.IsFolderChanged(Folder())) << "the later change still waits";
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    EXPECT_EQ(ListLines().mid(1), QByteArrayList{"a.msg=;Changed while saving"});
    EXPECT_FALSE(SharedMsgList.IsFolderChanged(Folder()));
}

// A large list, its lines in any order (names twice, LF line ends and lines written otherwise among
// them), saved after changed, removed and new entries anywhere in it, and loaded again from its
// sorted save: each save holds the entries and their check value.
TEST_F(MsgListSaveTest, CheckValueHoldsAfterChangesAnywhereInALargeList)
{
    std::mt19937 random(11);
    auto nameOf = [](quint32 n) { return "m" + QByteArray::number(n).rightJustified(5, '0') + ".msg"; };
    QByteArray file = "Check=0000\r\n";
    // 6000 lines drawn from 5000 names are bound to repeat some. About one line in fifty ends in
    // "; ", which has to be rewritten, and about one in fifty ends in a lone LF.
    for (int i = 0; i < 6000; ++i) {
        const quint32 shape = random() % 50;
        file += nameOf(random() % 5000) + "=Email;Sent;subject " + QByteArray::number(i) + (shape == 0 ? "; " : "") +
                (shape == 1 ? "\n" : "\r\n");
    }
    ASSERT_TRUE(WriteBytes(ListFile(), file));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Just two changes a round, so nearly the whole list is the same from one save to the next
        // and the check value has to be right although little has moved.
        for (int change = 0; change < 2; ++change) {
            // The numbers 5000 to 5199 do not occur in the file, so a change there adds an entry,
            // and a removal there finds none.
            const QByteArray path = Folder() + nameOf(random() % 5200);  // now and then a new one
            if (random() % 3 == 0)
                SharedMsgList.RemoveEntry(path, true);
            else
                SharedMsgList.SetField(MsgListStatus, path, "Posted " + QByteArray::number(round));
        }
        ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
        QByteArrayList loaded;
        SharedMsgList.GetFolderLines(Folder(), loaded);
        const QByteArrayList saved = ListLines();
        ASSERT_FALSE(saved.isEmpty());
        EXPECT_EQ(saved.mid(1), loaded);
        EXPECT_EQ(saved.first(), MsgListCheckLine(loaded));
        // After odd rounds the next one starts from the sorted file just saved; after even rounds
        // it goes on with the list in memory. Both starting points are covered this way.
        if (round % 2 == 1)
            SharedMsgList.DropFolder(Folder());
    }
}

// Follows a plain list through two saves with encryption on and checks which file names are left
// in the folder after them.
TEST_F(MsgListSaveTest, EncryptedSavesLeaveOnlyEncryptedLists)
{
    const QByteArray a = Folder() + "a.msg";
    SharedMsgList.SetField(MsgListStatus, a, "Plain");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));  // a plain list from before encryption
    ASSERT_TRUE(NativeFileExists(ListFile()));
    const QByteArray plainList = FileBytes(ListFile());

    mailtest::ScopedEncryptFiles encrypt(true);
    SharedMsgList.SetField(MsgListStatus, a, "Secret");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    // An encrypted file is stored with its extension in brackets, while callers go on using the
    // plain name: ListLines and ReadFileToBytes below ask for MsgList.txt and MsgList.bak.
    const QByteArray twin = Folder() + "MsgList.(txt)";
    EXPECT_TRUE(NativeFileExists(twin));
    EXPECT_FALSE(NativeFileExists(ListFile()));
    EXPECT_TRUE(NativeFileExists(Folder() + "MsgList.(bak)"));
    EXPECT_FALSE(NativeFileExists(Folder() + "MsgList.bak"));
    EXPECT_FALSE(FileBytes(twin).contains("Secret"));
    EXPECT_EQ(ListLines(), (QByteArrayList{MsgListCheckLine({"a.msg=;Secret"}), "a.msg=;Secret"}));
    EXPECT_TRUE(IsValidMessageList(ListFile()));
    QByteArray backup;
    ASSERT_TRUE(ReadFileToBytes(Folder() + "MsgList.bak", backup));
    // The backup of the plain list is encrypted too, since no file called MsgList.bak is left, but
    // read through the plain name it gives the old bytes.
    EXPECT_EQ(backup, plainList);

    SharedMsgList.SetField(MsgListStatus, a, "Again");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    QByteArray secondBackup;
    ASSERT_TRUE(ReadFileToBytes(Folder() + "MsgList.bak", secondBackup));
    EXPECT_TRUE(secondBackup.contains("a.msg=;Secret"));
    WaitForMsgListCleanup();  // the replaced backup's extra name is dropped on another thread
    // Hidden files are listed as well, so a forgotten temporary file would be found whatever its
    // name.
    QStringList names = QDir(AnsiToUnicode(Folder())).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("MsgList.(bak)"), QStringLiteral("MsgList.(txt)")}));
}

// A list that is there but cannot be read loads empty and is never saved over; a rebuild
// replaces it.
TEST_F(MsgListSaveTest, UnreadableListIsNotWrittenOver)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the administrator reads any file";
    const QByteArray a = Folder() + "a.msg";
    SharedMsgList.SetField(MsgListStatus, a, "Kept");
    ASSERT_TRUE(SharedMsgList.SaveFolder(Folder()));
    SharedMsgList.DropFolder(Folder());
    const QByteArray saved = FileBytes(ListFile());
    const QString list = AnsiToUnicode(ListFile());
    // Takes away the right to read but leaves the right to write. A refusal to save then has to
    // come from the failed load and not from a write-protected file.
    ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::WriteOwner));

    // The load fails and gives an empty list. Saving that with b.msg added would wipe out a.msg,
    // which is the loss the next lines rule out.
    EXPECT_EQ(SharedMsgList.CountEntries(Folder()), 0);
    SharedMsgList.SetField(MsgListStatus, Folder() + "b.msg", "New");
    EXPECT_FALSE(SharedMsgList.SaveFolder(Folder()));
    ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(FileBytes(ListFile()), saved);

    ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::WriteOwner));
    // Replacing does not depend on the old content, so it has to succeed where the ordinary save
    // refused.
    ASSERT_TRUE(SharedMsgList.ReplaceFolder(Folder(), {{"a.msg", "Email", "Rebuilt"}}));
    EXPECT_TRUE(SharedMsgList.SaveFolder(Folder()));
    ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(ListLines().mid(1), QByteArrayList{"a.msg=Email;Rebuilt"});
}

// The child side of the next test: changes the list and dies at the asked step of the save.
namespace {

// Being set is what turns the test into the child. Its value is the folder, the step and "1" or
// "0" for encryption, joined by "|", so the folder path must not contain that character.
constexpr char KillEnvironment[] = "BREVANT_MSGLIST_KILL_AT";
int g_killStep = 0;

void KillAtStep(int step, const QByteArray&)
{
    // SIGKILL cannot be caught, so no destructor or cleanup runs and the files stay just as the
    // save had left them at this step.
    if (step == g_killStep)
        ::raise(SIGKILL);
}

}  // namespace

// Plays two roles: the parent prepares a list, starts this same program with just this test, and
// looks at what the killed child left behind.
TEST_F(MsgListSaveTest, ValidListAtEveryMomentOfASave)
{
    if (qEnvironmentVariableIsSet(KillEnvironment)) {
        const QByteArrayList args = qgetenv(KillEnvironment).split('|');
        EncryptFiles = args.value(2) == "1";
        g_killStep = args.value(1).toInt();
        SharedMsgList.SetField(MsgListStatus, args.value(0) + "m.msg", "New state");
        // The hook is set just before the save, so the child dies in that save with its change
        // made and not yet confirmed.
        SetMsgListSaveStepHook(KillAtStep);
        SharedMsgList.SaveFolder(args.value(0));
        // Leaves at once without the rest of the test run. The parent sees a normal exit, not a
        // crash, and fails, so a step number that no longer occurs does not pass unnoticed.
        std::_Exit(3);  // the step was never reached
    }
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    for (bool encrypt : {false, true}) {
        for (int step = 1; step <= 4; ++step) {
            SCOPED_TRACE(std::string(encrypt ? "encrypted, step " : "plain, step ") + std::to_string(step));
            ScratchFolder temp;
            const QByteArray folder = temp.Path();
            const QByteArray list = folder + "MsgList.txt";
            // Two saves, so a backup exists as well when the child starts. Both are made before
            // encryption is turned on below, so in the encrypted rounds the child meets a plain
            // list and has to change it over.
            for (const char* state : {"Older state", "Old state"}) {
                SharedMsgList.SetField(MsgListStatus, folder + "m.msg", state);
                ASSERT_TRUE(SharedMsgList.SaveFolder(folder));
            }
            // The child is going to change the file behind this process; a list still cached here
            // would hide that.
            SharedMsgList.DropFolder(folder);

            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(KillEnvironment),
                               AnsiToUnicode(folder + '|' + QByteArray::number(step) + '|' + (encrypt ? "1" : "0")));
            child.setProcessEnvironment(environment);
            child.start(self, {QStringLiteral("--gtest_filter=MsgListSaveTest.ValidListAtEveryMomentOfASave")});
            ASSERT_TRUE(child.waitForFinished(60000));
            // A process ended by a signal counts as CrashExit, which proves that the child got as
            // far as the asked step.
            ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

            mailtest::ScopedEncryptFiles mode(encrypt);
            ASSERT_TRUE(StoredFileExists(list));
            EXPECT_TRUE(IsValidMessageList(list));
            QByteArrayList lines;
            ASSERT_TRUE(ReadFileToStrings(list, &lines));
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(IsMsgListCheckLine(lines.first()));
            // The new list takes the old one's place between steps 2 and 3: a child killed at step
            // 2 leaves "Old state", one killed at step 3 "New state". There is no step at which
            // neither can be read.
            EXPECT_EQ(lines.at(1), step >= 3 ? "m.msg=;New state" : "m.msg=;Old state");

            // The next save after the crash goes through.
            SharedMsgList.SetField(MsgListStatus, folder + "m.msg", "After");
            // Has to cope with whatever the killed save left lying about, such as a temporary
            // file.
            ASSERT_TRUE(SharedMsgList.SaveFolder(folder));
            ASSERT_TRUE(ReadFileToStrings(list, &lines));
            EXPECT_EQ(lines.value(1), "m.msg=;After");
            EXPECT_EQ(NativeFileExists(list), !encrypt);
            SharedMsgList.DropFolder(folder);
        }
    }
}

// --- Repair ---------------------------------------------------------------------------------------

TEST_F(MsgListRepairTest, DamagedListsUseARecentBackupOrGo)
{
    const QByteArray backupFile = Folder() + "MsgList.bak";
    const QByteArray goodBackup = MsgListCheckLine({"a.msg=;Backup"}) + "\r\na.msg=;Backup\r\n";
    struct Case {
        const char* name;
        QByteArray list;
        QByteArray backup;
        double backupMinutesOlder;
        TMsgListRepair expected;
    };
    // The age limit lies between the 9 and the 11 minutes used here. A backup must also be valid
    // itself: the damaged one is just a minute older and still not used.
    const Case cases[] = {
        {"bad check, backup 9 minutes older", "Check=0001\r\na.msg=;List\r\n", goodBackup, 9,
         TMsgListRepair::RestoredBackup},
        {"control byte, backup 9 minutes older", "a\x01.msg=;List\r\n", goodBackup, 9, TMsgListRepair::RestoredBackup},
        {"bad check, backup 11 minutes older", "Check=0001\r\na.msg=;List\r\n", goodBackup, 11,
         TMsgListRepair::Deleted},
        {"damaged backup", "Check=0001\r\na.msg=;List\r\n", "Check=0002\r\na.msg=;B\r\n", 1, TMsgListRepair::Deleted},
        {"no backup", "Check=0001\r\na.msg=;List\r\n", QByteArray(), 0, TMsgListRepair::Deleted},
        {"valid list", goodBackup, QByteArray(), 0, TMsgListRepair::Valid},
    };
    // Both files are dated from this one moment, so the difference is the one in the table however
    // long the loop takes.
    const TDateTime now = ProgramNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteStoredFile(backupFile);
        ASSERT_TRUE(WriteBytes(ListFile(), c.list));
        ASSERT_TRUE(SetStoredFileDate(ListFile(), now));
        if (!c.backup.isEmpty()) {
            ASSERT_TRUE(WriteBytes(backupFile, c.backup));
            // Turns minutes into days: 9 / 1440 is 0.00625.
            ASSERT_TRUE(SetStoredFileDate(backupFile, now - c.backupMinutesOlder / (24 * 60)));
        }
        // With the damaged list already in the cache, the repair has to drop it too; otherwise the
        // checks below would still see "List" instead of "Backup" or no entry.
        SharedMsgList.GetField(MsgListStatus, Folder() + "a.msg");  // cached before the repair
        EXPECT_EQ(RepairFolderList(Folder()), c.expected);
        switch (c.expected) {
        case TMsgListRepair::RestoredBackup:
            EXPECT_EQ(FileBytes(ListFile()), c.backup);
            EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, Folder() + "a.msg"), "Backup");
            break;
        case TMsgListRepair::Deleted:
            EXPECT_FALSE(FileExists(ListFile()));
            EXPECT_EQ(SharedMsgList.CountEntries(Folder()), 0);
            break;
        default:
            EXPECT_EQ(FileBytes(ListFile()), c.list);
        }
        // The backup is gone after a restore as well as after a deletion, so a second repair could
        // not use it again.
        if (c.expected != TMsgListRepair::Valid) {
            EXPECT_FALSE(FileExists(backupFile));
        }
        SharedMsgList.Clear();
    }
    DeleteStoredFile(ListFile());
    EXPECT_EQ(RepairFolderList(Folder()), TMsgListRepair::Missing);
}

// --- Threads --------------------------------------------------------------------------------------

TEST_F(MsgListConcurrencyTest, FourThreadsKeepFileAndMemoryInStep)
{
    const QByteArray folders[] = {Folder() + "a/", Folder() + "b/"};
    for (const QByteArray& folder : folders)
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(folder)));
    auto name = [](int i) { return "m" + QByteArray::number(i).rightJustified(3, '0') + ".msg"; };
    for (int i = 0; i < 200; ++i) {
        // Half of the entries get one two-part channel and half two separate ones, so the searches
        // in the threads start with hits of both kinds.
        SharedMsgList.SetField(MsgListStatus, folders[0] + name(i), "Posted");
        SharedMsgList.SetField(MsgListVia, folders[0] + name(i), i % 2 ? "x.y" : "x,z");
    }
    ASSERT_TRUE(SharedMsgList.SaveFolder(QByteArray()));

    // A fixed amount of work per thread (not a time span), so a loaded machine only takes longer.
    constexpr int OperationsPerThread = 600;
    std::atomic<int> operations{0};
    auto work = [&](unsigned seed) {
        // Each thread has its own generator, since std::mt19937 must not be shared without a lock.
        // The seeds 17 to 20 give them different sequences of work.
        std::mt19937 random(seed);
        for (int done = 0; done < OperationsPerThread; ++done) {
            const QByteArray& folder = folders[random() % 2];
            const QByteArray& other = folder == folders[0] ? folders[1] : folders[0];
            const QByteArray file = name(int(random() % 200));
            switch (random() % 8) {
            case 0:
            case 1:
                SharedMsgList.SetField(int(random() % MsgListColumnCount) + 1, folder + file,
                                       "v" + QByteArray::number(random() % 1000));
                break;
            case 2:
                // Threads move entries from a to b and from b to a at the same time, so a move
                // that locks source first and target second could deadlock here.
                SharedMsgList.MoveEntry(folder + file, other + file, nullptr, random() % 2);
                break;
            case 3: {
                QByteArrayList found;
                SharedMsgList.FindMessages(folder, MsgListStatus, &found, "x,*y*", MsgListVia, "posted");
                break;
            }
            case 4:
                SharedMsgList.CountPostedVia(folder, "x.y", nullptr);
                break;
            case 5:
                // Kept to about one operation in 80, because a drop throws away what has not been
                // saved and frequent drops would undo much of the other threads' work.
                if (random() % 10 == 0)
                    SharedMsgList.DropFolder(folder);
                break;
            case 6:
                // Mixes saves of one folder with saves of all, so two threads can be saving the
                // same list at once.
                SharedMsgList.SaveFolder(random() % 2 ? folder : QByteArray());
                break;
            default:
                SharedMsgList.RemoveEntry(folder + file, true);
            }
            ++operations;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 4; ++i)
        threads.emplace_back(work, 17 + i);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(operations.load(), 4 * OperationsPerThread);

    // The threads have ended, so this save is the last word on both lists. Any difference below
    // then comes from a change that was lost or only half recorded during the work.
    ASSERT_TRUE(SharedMsgList.SaveFolder(QByteArray()));
    for (const QByteArray& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        QByteArrayList memory;
        SharedMsgList.GetFolderLines(folder, memory);
        QByteArrayList file;
        ASSERT_TRUE(ReadFileToStrings(folder + "MsgList.txt", &file));
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(file.first(), MsgListCheckLine(memory));
        EXPECT_EQ(file.mid(1), memory);
        EXPECT_FALSE(SharedMsgList.IsFolderChanged(folder));
    }
}

// Searches a list while another thread removes and restores half of it. The entries nobody touches
// have to be found in each scan, and none may come up twice.
TEST_F(MsgListConcurrencyTest, ScanCountsUntouchedEntriesOnceWhileOthersGo)
{
    const QByteArray f = Folder();
    // The letter comes after the number, so the two kinds alternate in the sorted list: e0000k,
    // e0000r, e0001k. Each removal thus shifts kept entries, which a scan going by position would
    // skip or meet again.
    auto path = [&](int i, char kind) { return f + "e" + QByteArray::number(i).rightJustified(4, '0') + kind + ".msg"; };
    for (int i = 0; i < 1000; ++i) {
        SharedMsgList.SetField(MsgListStatus, path(i, 'k'), "keep");
        SharedMsgList.SetField(MsgListStatus, path(i, 'r'), "keep");
    }
    ChangedFilesQueue.Clear();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // Even rounds remove the r entries one by one, odd rounds put them back. The inner loop
        // also looks at the flag, so the thread ends soon after it is set.
        for (int round = 0; !stop; ++round)
            for (int i = 0; i < 1000 && !stop; ++i) {
                if (round % 2 == 0)
                    SharedMsgList.RemoveEntry(path(i, 'r'), true);
                else
                    SharedMsgList.SetField(MsgListStatus, path(i, 'r'), "keep");
            }
    });
    for (int scan = 0; scan < 20; ++scan) {
        QByteArrayList found;
        SharedMsgList.FindByField(f, MsgListStatus, &found, "keep");
        int kept = 0;
        for (const QByteArray& p : found)
            kept += p.endsWith("k.msg");
        // The number of r entries found depends on timing and is not checked. EXPECT and not
        // ASSERT, since returning early would destroy a thread that has not been joined, which
        // ends the program.
        EXPECT_EQ(kept, 1000);
        EXPECT_EQ(QSet<QByteArray>(found.begin(), found.end()).size(), found.size()) << "no entry twice";
    }
    // Has to come before the join, as the other thread runs until it sees the flag.
    stop = true;
    churn.join();
}
