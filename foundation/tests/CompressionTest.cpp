/*
 * Tests bzip2 packing, CRC-prefixed blocks and files, and uuencoding, partly against the
 * command-line tools bzip2, uuencode and uudecode, so that agreement with an outside
 * implementation is shown and not just a round trip. A packed block with both options on is a
 * two-byte CRC, a four-byte length and then the bzip2 stream; tests that alter the length or the
 * stream of such a block rewrite the CRC last, so that the later checks are reached. The file
 * tests share a fixture that gives them a temporary directory and puts the global encryption
 * settings back afterwards.
 */
#include "Compression.h"
#include "Crc16.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "UUCode.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray CompressionBytes(const QString& path)
{
    return path.toUtf8();
}

// The assertions return from this helper only, so a failed write marks the test as failed but the
// caller runs on.
void CompressionWriteRaw(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray CompressionReadRaw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool with the given input; its standard output, or a failed test.
QByteArray RunTool(const char* tool, const QStringList& args, const QByteArray& input = {})
{
    const QString path = QStandardPaths::findExecutable(QLatin1StringView(tool));
    EXPECT_FALSE(path.isEmpty()) << tool << " is needed (scripts/install-deps.sh)";
    QProcess proc;
    proc.start(path, args);
    EXPECT_TRUE(proc.waitForStarted());
    proc.write(input);
    // Closing the input signals end of file; without it a tool that reads standard input, such as
    // bzip2 here, would wait until the 20-second limit.
    proc.closeWriteChannel();
    EXPECT_TRUE(proc.waitForFinished(20000));
    EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().constData();
    return proc.readAllStandardOutput();
}

QByteArray SampleText(qsizetype size)
{
    // The fixed seed gives the same text on every run, so a failure can be repeated; truncation
    // then cuts the last line to reach the exact size.
    QRandomGenerator rng(3);
    QByteArray out;
    while (out.size() < size)
        out += "Message " + QByteArray::number(rng.bounded(1000)) + " to station ZZ9ABC via gateway\r\n";
    out.truncate(size);
    return out;
}

// Saves the two global encryption settings before a test and restores them after it, even when the
// test stops at a failed assertion, so a test may change them freely. The directory is removed
// with the fixture object.
class CompressionFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_encrypt = EncryptFiles;
        m_phrase = FilePassPhrase();
    }
    void TearDown() override
    {
        EncryptFiles = m_encrypt;
        SetFilePassPhrase(m_phrase);
    }
    QString Path(const char* name) const { return m_dir.filePath(QLatin1StringView(name)); }

    QTemporaryDir m_dir;

private:
    bool m_encrypt = false;
    QByteArray m_phrase;
};

} // namespace

TEST(CompressionBz2, PackedBlockLayoutAndTool)
{
    QByteArray packed;
    ASSERT_TRUE(BZ2CompressString("abc", packed, true, true));
    ASSERT_GT(packed.size(), 6);
    // The length sits at offset 2 with its low byte first, so 3 is stored as 03 00 00 00.
    EXPECT_EQ(packed.mid(2, 4).toHex(), QByteArray("03000000"));
    // The CRC covers everything after its own two bytes, the length included, and is also stored
    // low byte first.
    const quint16 crc = UpdateCrc16(packed.constData() + 2, packed.size() - 2, 0);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), crc & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), crc >> 8);
    EXPECT_EQ(RunTool("bzip2", {QStringLiteral("-dc")}, packed.mid(6)), QByteArray("abc"));
    QByteArray text;
    EXPECT_TRUE(BZ2DecompressString(packed, text, true, true));
    EXPECT_EQ(text, QByteArray("abc"));

    // The other way: the tool's stream behind our header.
    const QByteArray sample = SampleText(300000);
    QByteArray block = QByteArray(6, '\0') + RunTool("bzip2", {QStringLiteral("-9c")}, sample);
    // 300000 is 0x0493E0, so the bytes are E0, 93 and 04; the fourth stays zero from the fill
    // above.
    block[2] = static_cast<char>(sample.size() & 0xFF);
    block[3] = static_cast<char>(sample.size() >> 8 & 0xFF);
    block[4] = static_cast<char>(sample.size() >> 16 & 0xFF);
    WriteCrcPrefix(block);
    EXPECT_TRUE(BZ2DecompressString(block, text, true, true));
    EXPECT_TRUE(text == sample);
}

TEST(CompressionBz2, FlagCombinations)
{
    const QByteArray sample = SampleText(50000);
    for (const bool crc : {false, true}) {
        for (const bool length : {false, true}) {
            SCOPED_TRACE(crc * 2 + length);
            QByteArray packed;
            ASSERT_TRUE(BZ2CompressString(sample, packed, crc, length));
            QByteArray text;
            EXPECT_TRUE(BZ2DecompressString(packed, text, crc, length));
            EXPECT_TRUE(text == sample);
            if (!length) {
                // Read with a length field it does not have: fails, empty.
                EXPECT_FALSE(BZ2DecompressString(packed, text, crc, true));
                EXPECT_TRUE(text.isEmpty());
            }
        }
    }
    // The outputs start as x to show that a refused empty input clears them rather than leaving
    // old content.
    QByteArray packed("x");
    EXPECT_FALSE(BZ2CompressString(QByteArray(), packed, true, true));
    EXPECT_TRUE(packed.isEmpty());
    QByteArray text("x");
    EXPECT_FALSE(BZ2DecompressString(QByteArray(), text, true, true));
    EXPECT_TRUE(text.isEmpty());
}

TEST(CompressionBz2, DamagedBlocksFail)
{
    const QByteArray sample = SampleText(40000);
    QByteArray packed;
    ASSERT_TRUE(BZ2CompressString(sample, packed, true, true));
    QByteArray text;

    QByteArray bad = packed;
    // Only the stored CRC changes here, so the refusal has to come from the CRC comparison and not
    // from the stream.
    bad[0] = static_cast<char>(bad[0] ^ 1);
    EXPECT_FALSE(BZ2DecompressString(bad, text, true, true));
    EXPECT_TRUE(text.isEmpty());

    // Truncated streams (CRC fixed up so the stream itself is judged) must not pass as whole ones.
    for (const qsizetype keep : {qsizetype(7), qsizetype(20), packed.size() / 2, packed.size() - 10, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        QByteArray cut = packed.left(keep);
        WriteCrcPrefix(cut);
        EXPECT_FALSE(BZ2DecompressString(cut, text, true, true));
        EXPECT_TRUE(text.isEmpty());
        // Without the length field to give it away.
        QByteArray plain;
        ASSERT_TRUE(BZ2CompressString(sample, plain, false, false));
        // This stream has no header, so taking 6 off keeps the cut at the same place in the
        // stream: 20 becomes 14.
        EXPECT_FALSE(BZ2DecompressString(plain.left(keep - 6), text, false, false));
    }

    // A stored length that differs from the whole stream's result is accepted and logged.
    bad = packed;
    // Flipping the lowest bit turns the stored 40000 into 40001, and the log is expected to show
    // 40001/40000.
    bad[2] = static_cast<char>(bad[2] ^ 1);
    WriteCrcPrefix(bad);
    {
        QTemporaryDir dir;
        SetDebugLogFileName(CompressionBytes(dir.filePath(QStringLiteral("Debug.log"))));
        const int level = DebugLevel;
        DebugLevel = 2;
        // Messages queued earlier would otherwise land in this file; the flush below must come
        // before the file is read.
        ClearDebugLogQueue();
        EXPECT_TRUE(BZ2DecompressString(bad, text, true, true));
        EXPECT_TRUE(text == sample);
        FlushDebugLog(true);
        EXPECT_TRUE(CompressionReadRaw(dir.filePath(QStringLiteral("Debug.log")))
                        .contains("BZ2DecompressString: Length mismatch: " + QByteArray::number(sample.size() ^ 1) + '/'
                                  + QByteArray::number(sample.size())));
        DebugLevel = level;
        SetDebugLogFileName({});
    }

    // Flipped stream bytes: fail, or (rarely) decode to something; never crash or hang.
    QRandomGenerator rng(11);
    for (int n = 0; n < 50; ++n) {
        bad = packed;
        // Starting at offset 6 leaves the header alone, so with the CRC rewritten the damage
        // reaches the decompressor.
        const qsizetype at = 6 + rng.bounded(int(bad.size() - 6));
        bad[at] = static_cast<char>(bad[at] ^ (1 << rng.bounded(8)));
        WriteCrcPrefix(bad);
        if (!BZ2DecompressString(bad, text, true, true)) {
            EXPECT_TRUE(text.isEmpty());
        }
    }
}

TEST(CompressionBz2, BombStopsAtTheCap)
{
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    QByteArray packed;
    ASSERT_TRUE(BZ2CompressString(zeros, packed, false, false));
    ASSERT_LT(packed.size(), 1000);
    QByteArray text;
    EXPECT_FALSE(BZ2DecompressString(packed, text, false, false, 1024 * 1024));
    EXPECT_TRUE(text.isEmpty());
    // The buffer function reports the same excess by throwing, where the string function returns
    // false and empties its output.
    EXPECT_THROW(BZ2DecompressBuffer(packed.constData(), packed.size(), 0, 1024 * 1024), EBZDecompressionError);
    // A cap equal to the exact result size is still enough, so the limit is inclusive.
    EXPECT_TRUE(BZ2DecompressString(packed, text, false, false, zeros.size()));
    EXPECT_EQ(text.size(), zeros.size());

    // A stored length above the cap is refused before anything is sized by it.
    QByteArray claim = QByteArray::fromHex("ffffff7f") + packed;
    // The four bytes in front, read low byte first, are 0x7FFFFFFF, a claimed length of
    // 2147483647.
    EXPECT_FALSE(BZ2DecompressString(claim, text, false, true));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_GT(MaxBZ2UnpackedSize, 16 * 1024 * 1024);
}

TEST(CompressionBz2, ExceptionTexts)
{
    EXPECT_STREQ(EBZip2Error(3).what(), "Compression Error 3");
    EXPECT_STREQ(EBZCompressionError(-2).what(), "error -2");
    EXPECT_STREQ(EBZDecompressionError(-4).what(), "error -4");
    EXPECT_THROW(BZ2DecompressBuffer("BZh9garbage", 11, 0), EBZDecompressionError);
}

TEST_F(CompressionFiles, VerifyFileCrc16)
{
    const QByteArray body = SampleText(5000);
    const quint16 crc = UpdateCrc16(body, 0);
    const QByteArray good = QByteArray(1, char(crc & 0xFF)) + char(crc >> 8) + body;
    CompressionWriteRaw(Path("good.bin"), good);
    QByteArray badData = good;
    badData[100] = static_cast<char>(badData[100] ^ 4);
    CompressionWriteRaw(Path("bad.bin"), badData);
    CompressionWriteRaw(Path("empty.bin"), {});
    EXPECT_TRUE(VerifyFileCrc16(CompressionBytes(Path("good.bin"))));
    EXPECT_FALSE(VerifyFileCrc16(CompressionBytes(Path("bad.bin"))));
    // An empty file has no CRC to check and counts as good, while a missing one fails.
    EXPECT_TRUE(VerifyFileCrc16(CompressionBytes(Path("empty.bin"))));
    EXPECT_FALSE(VerifyFileCrc16(CompressionBytes(Path("missing.bin"))));
}

TEST(CompressionUU, FindBlock)
{
    // M stands for 77 - 32 = 45 bytes, which take 60 characters, so this is a full line; #86)C
    // holds 3 bytes, from 35 - 32.
    const QByteArray full = "M" + QByteArray(60, 'A');
    // begin and end are the line indexes of the two marker lines, both -1 when no block is found;
    // the name is expected without any directory or drive part.
    struct Case { const char* what; QByteArrayList lines; bool found; QByteArray name; int begin; int end; };
    const Case cases[] = {
        {"plain", {"text", "begin 644 report.txt", full, full, "#86)C", "`", "end", "after"}, true, "report.txt", 1, 6},
        {"upper-case begin", {"BEGIN 644 a.bin", full, "`", "end"}, true, "a.bin", 0, 3},
        {"path climbing", {"begin 644 ../../x", full, "`", "end"}, true, "x", 0, 3},
        {"windows path", {"begin 644 C:\\Windows\\evil.exe", full, "end"}, true, "evil.exe", 0, 2},
        {"drive only prefix", {"begin 644 D:evil.exe", full, "end"}, true, "evil.exe", 0, 2},
        {"dot dot", {"begin 644 ..", full, "end"}, false, "", -1, -1},
        {"trailing slash", {"begin 644 dir/", full, "end"}, false, "", -1, -1},
        {"only a short line", {"begin 644 a.txt", "#86)C", "`", "end"}, false, "", -1, -1},
        {"no end", {"begin 644 a.txt", full, "`", "", "", "", "", "end"}, false, "", -1, -1},
        {"body runs to the end", {"begin 644 a.txt", full}, false, "", -1, -1},
        {"last end wins", {"begin 644 a.txt", full, "end", "end"}, true, "a.txt", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray name;
        // Zero is a wrong answer for the failing cases, so the expected -1 shows that the function
        // sets both values itself.
        int begin = 0, end = 0;
        EXPECT_EQ(FindUUEncodedBlock(c.lines, name, begin, end), c.found);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(begin, c.begin);
        EXPECT_EQ(end, c.end);
    }
    QByteArrayList late(100, "filler");
    // With 100 lines ahead the begin line has index 100 and is not found; removing one moves it to
    // 99, the last index still searched.
    late << "begin 644 a.txt" << full << "end";
    QByteArray name;
    int begin = 0, end = 0;
    EXPECT_FALSE(FindUUEncodedBlock(late, name, begin, end));
    late.removeFirst();
    EXPECT_TRUE(FindUUEncodedBlock(late, name, begin, end));
    EXPECT_EQ(begin, 99);
}

TEST_F(CompressionFiles, UUFilesInteroperate)
{
    QByteArray data;
    // 31 is odd, so the sequence goes through the 256 byte values before it repeats, and 1000
    // bytes contain each of them.
    for (int i = 0; i < 1000; ++i)
        data += static_cast<char>(i * 31 % 256);
    CompressionWriteRaw(Path("source.bin"), data);

    // Ours -> uudecode, and a name that can be found in the text again.
    QByteArray error;
    ASSERT_TRUE(UUEncodeFile(CompressionBytes(Path("source.bin")), CompressionBytes(Path("out.uue")), error)) << error.constData();
    const QByteArray encoded = CompressionReadRaw(Path("out.uue"));
    EXPECT_TRUE(encoded.startsWith("begin 644 source.bin\r\n"));
    RunTool("uudecode", {QStringLiteral("-o"), Path("tool.bin"), Path("out.uue")});
    EXPECT_TRUE(CompressionReadRaw(Path("tool.bin")) == data);
    QByteArray name;
    int begin = 0, end = 0;
    QByteArrayList lines = encoded.split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    EXPECT_TRUE(FindUUEncodedBlock(lines, name, begin, end));
    EXPECT_EQ(name, QByteArray("source.bin"));

    // uuencode -> ours; the block's name (climbing out) is ignored, only the target is written.
    const QByteArray toolText = RunTool("uuencode", {Path("source.bin"), QStringLiteral("../../escape.bin")});
    CompressionWriteRaw(Path("tool.uue"), toolText);
    CompressionWriteRaw(Path("target.bin"), "old content");
    ASSERT_TRUE(UUDecodeFile(CompressionBytes(Path("tool.uue")), CompressionBytes(Path("target.bin")), error)) << error.constData();
    EXPECT_TRUE(CompressionReadRaw(Path("target.bin")) == data);
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("../../escape.bin"))));
    EXPECT_FALSE(QFile::exists(Path("escape.bin")));

    // Round trips of the edge sizes in memory.
    for (const int size : {0, 1, 44, 45, 46, 90, 1000}) {
        SCOPED_TRACE(size);
        // A full line carries 45 bytes, so 44, 45 and 46 fall just short of, on and just past a
        // line end, 90 fills two lines, and 0 makes a block without data.
        const QByteArray part = data.left(size);
        QByteArray back;
        QByteArray blockName;
        ASSERT_TRUE(UUDecode(UUEncode(part, "n.bin"), back, &blockName));
        EXPECT_TRUE(back == part);
        EXPECT_EQ(blockName, QByteArray("n.bin"));
    }
}

TEST_F(CompressionFiles, UUErrorsAndEncryptedSource)
{
    QByteArray error;
    const QByteArray missing = CompressionBytes(Path("missing.bin"));
    EXPECT_FALSE(UUEncodeFile(missing, CompressionBytes(Path("x.uue")), error));
    EXPECT_EQ(error, "File " + missing + " not found");
    EXPECT_FALSE(UUDecodeFile(missing, CompressionBytes(Path("x.bin")), error));
    EXPECT_EQ(error, "File " + missing + " not found");

    // M announces 45 bytes, but three characters follow and there is no end line.
    CompressionWriteRaw(Path("broken.uue"), "begin 644 a.bin\r\nMxyz\r\n");
    EXPECT_FALSE(UUDecodeFile(CompressionBytes(Path("broken.uue")), CompressionBytes(Path("a.bin")), error));
    EXPECT_EQ(error, QByteArray("UU Decode failure (NetCode exception)"));

    // A source stored as its encrypted twin is encoded from its plain content.
    EncryptFiles = true;
    SetFilePassPhrase("uu phrase");
    ASSERT_TRUE(WriteStringToFile(CompressionBytes(Path("secret.txt")), "plain content", true));
    // The extension in brackets marks the encrypted file; encoding is still asked for under the
    // plain name, and the begin line carries that name too.
    ASSERT_TRUE(QFile::exists(Path("secret.(txt)")));
    ASSERT_TRUE(UUEncodeFile(CompressionBytes(Path("secret.txt")), CompressionBytes(Path("secret.uue")), error)) << error.constData();
    EXPECT_TRUE(CompressionReadRaw(Path("secret.uue")).startsWith("begin 644 secret.txt\r\n"));
    QByteArray back;
    EXPECT_TRUE(UUDecode(CompressionReadRaw(Path("secret.uue")), back));
    EXPECT_EQ(back, QByteArray("plain content"));
}
