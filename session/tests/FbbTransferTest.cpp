// Binary framing of FBB messages and the resume files.

#include "FbbTransfer.h"

#include "Codepage.h"
#include "FileIO.h"
#include "SendList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns a repeatable pattern that starts 3, 10, 17. Since 7 is odd, a value comes back after 256
// bytes and not before, so neighbouring 250-byte blocks differ and a swapped or shifted block
// shows up.
QByteArray Bytes(int count)
{
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data += char((i * 7 + 3) & 0xFF);
    return data;
}

// Adds the bytes as unsigned values; the tests look at the total modulo 256 together with the
// check byte.
quint32 Sum(const QByteArray& bytes)
{
    quint32 sum = 0;
    for (const char c : bytes)
        sum += quint8(c);
    return sum;
}

TEST(FbbTransferFrames, BlocksOfAtMost250AndAnEndByteThatZeroesTheSum)
{
    struct Case {
        int size;
        QList<int> blocks;
    };
    // 600 bytes split into 250 + 250 + 100. Exactly 250 must not leave an empty block behind, and
    // no data at all leaves the end frame alone.
    const Case cases[] = {{600, {250, 250, 100}}, {250, {250}}, {251, {250, 1}}, {1, {1}}, {0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray data = Bytes(c.size);
        const QByteArrayList frames = MakeBinaryDataFrames(data, 0, true);
        ASSERT_EQ(frames.size(), c.blocks.size() + 1);
        QByteArray carried;
        for (int i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(frames.at(i).at(0), kStx);
            EXPECT_EQ(quint8(frames.at(i).at(1)), c.blocks.at(i));
            EXPECT_EQ(frames.at(i).size(), c.blocks.at(i) + 2);
            carried += frames.at(i).mid(2);
        }
        EXPECT_EQ(carried, data);
        EXPECT_EQ(frames.last().size(), 2);
        EXPECT_EQ(frames.last().at(0), kEot);
        // The check byte is the complement of the sum: for size 1 the data is the single byte 3,
        // so it must be 253.
        EXPECT_EQ((Sum(data) + quint8(frames.last().at(1))) % 256, 0u);
    }
}

TEST(FbbTransferFrames, ResumeRepeatsSixBytesAndSendsTheRestFromTheOffset)
{
    const QByteArray data = Bytes(1300);
    const QByteArrayList frames = MakeBinaryDataFrames(data, 1000, true);
    // One resume block, then the 300 bytes from offset 1000 as 250 + 50, then the end frame.
    ASSERT_EQ(frames.size(), 1 + 2 + 1);
    EXPECT_EQ(frames.at(0), QByteArray(1, kStx) + char(6) + data.left(6));
    EXPECT_EQ(frames.at(1).mid(2) + frames.at(2).mid(2), data.mid(1000));
    // The six repeated bytes count towards the check byte as well as the data from the offset.
    EXPECT_EQ((Sum(data.left(6)) + Sum(data.mid(1000)) + quint8(frames.last().at(1))) % 256, 0u);
    // Without resume (level 2) the offset still applies but no resume block goes.
    EXPECT_EQ(MakeBinaryDataFrames(data, 1000, false).size(), 3);
    // An offset past the data sends only the end frame.
    EXPECT_EQ(MakeBinaryDataFrames(data, 5000, false).size(), 1);
}

TEST(FbbTransferFrames, HeaderLengthByteWrapsAt256)
{
    // The length byte covers the title, the offset digits and their two NULs: 5 + 1 + 1 + 1 = 8.
    // The literal is split after \0 because a digit right behind it would be read as part of the
    // octal escape, and the size is passed because the text holds NULs.
    EXPECT_EQ(MakeBinaryHeaderFrame("Title", 0), QByteArray("\x01\x08Title\0" "0\0", 10));
    EXPECT_EQ(MakeBinaryHeaderFrame("T", 600), QByteArray("\x01\x06T\0" "600\0", 8));
    const QByteArray header = MakeBinaryHeaderFrame(QByteArray(253, 'x'), 0);
    // 253 + 1 + 1 + 1 is 256, which does not fit in one byte and is stored as 0; the whole frame
    // is two bytes longer.
    EXPECT_EQ(header.size(), 258);
    EXPECT_EQ(header.at(1), '\0');
}

TEST(FbbTransferFrames, CutterHandsOutWholePieces)
{
    TBinaryCutter cutter;
    QByteArray piece;
    EXPECT_FALSE(cutter.Take(piece));  // nothing wanted
    cutter.Wanted = 3;
    cutter.Buffer = "ab";
    EXPECT_FALSE(cutter.Take(piece));
    cutter.Buffer += "cd";
    ASSERT_TRUE(cutter.Take(piece));
    EXPECT_EQ(piece, "abc");
    EXPECT_EQ(cutter.Buffer, "d");
}

TEST(FbbTransferResume, KeptDataResumeOnlyForTheSameSizeAtLevelsThreeAndFour)
{
    QTemporaryDir dir;
    TSendMessageEntry entry;
    entry.FileName = UnicodeToAnsi(dir.path()) + "/7_K1AAA.msg";
    entry.Data = "packed-part";
    entry.Size = 4000;
    entry.CompressedSize = 2500;
    struct Case {
        int level;
        qint64 size;
        qint64 packed;
        int offset;
    };
    // The same plain size packed into other bytes (a new packing of the message) has its own
    // packed size: the kept bytes do not fit its rest.
    const Case cases[] = {{4, 4000, 2500, 11}, {3, 4000, 2500, 11}, {4, 4001, 2500, 0},
                          {4, 4000, 2501, 0},  {4, 0, 2500, 0},     {2, 4000, 2500, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level * 100000000 + c.size * 10000 + c.packed);
        // Kept afresh for each case, since the take below removes both files whether or not it
        // accepts them.
        KeepResumeData(entry, 4);
        ASSERT_EQ(ReadFileToString(entry.FileName + ".bin.txt"), "4000 2500");
        TSendMessageEntry incoming;
        incoming.FileName = entry.FileName;
        // 11 is the length of "packed-part", the offset to resume from; 0 means from the start.
        EXPECT_EQ(TakeResumeData(incoming, c.size, c.packed, c.level), c.offset);
        EXPECT_EQ(incoming.Data, c.offset > 0 ? entry.Data : QByteArray());
        EXPECT_FALSE(StoredFileExists(entry.FileName + ".bin"));
        EXPECT_FALSE(StoredFileExists(entry.FileName + ".bin.txt"));
    }
    // Kept with the plain size alone: the packing it came from is unknown, so it starts over.
    WriteStringToFile(entry.FileName + ".bin", entry.Data, false);
    WriteStringToFile(entry.FileName + ".bin.txt", "4000", false);
    TSendMessageEntry incoming;
    incoming.FileName = entry.FileName;
    EXPECT_EQ(TakeResumeData(incoming, 4000, 2500, 4), 0);
    EXPECT_FALSE(StoredFileExists(entry.FileName + ".bin"));
// Level 2 keeps nothing.
    WriteStringToFile(entry.FileName + ".bin", "old", false);
    // An older kept piece is removed too, so it cannot be resumed later.
    KeepResumeData(entry, 2);
    EXPECT_FALSE(StoredFileExists(entry.FileName + ".bin"));
}

} // namespace
