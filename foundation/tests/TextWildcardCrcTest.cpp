/*
 * Checks wildcard matching against a table, and the CRC-16 code against answers worked out in
 * other ways: known check values, a bit-by-bit loop and Python. UpdateCrc16 takes a 16-bit
 * register and returns the new one, so the CRC of a whole text has to equal that of its pieces
 * with the register handed on; most of the CRC tests build on this. The random data comes from
 * fixed seeds, so a failure repeats on the next run.
 */
#include "Crc16.h"
#include "Wildcard.h"
#include "PythonTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(TextWildcard, MatchAndCapture)
{
    struct Case { const char* text; const char* pattern; bool matched; const char* capture; };
    const Case cases[] = {
        {"report.txt", "*.txt", true, "report"},
        {"REPORT.TXT", "*.txt", true, "REPORT"},
        {"report.txt", "r?p*", true, "ort.txt"},   // a final star takes the rest
        {"a.txt.txt", "*.txt", false, ""},         // no backtracking
        {"abc", "a?c", true, "b"},
        {"abc", "a??", true, "bc"},
        {"ab", "a??", false, ""},
        {"abc", "abc", true, ""},
        {"abcd", "abc", false, ""},
        {"", "", true, ""},
        {"x", "", false, ""},
        {"", "*", true, ""},
        {"a", "*?", true, "a"},
        {"ab", "*?", false, ""},
        {"abc", "[xa]bc", true, ""},
        {"]bc", "[xa]bc", true, ""},               // the brackets belong to the set
        {"-bc", "[a-z]bc", true, ""},              // no ranges
        {"mbc", "[a-z]bc", false, ""},
        {"Abc", "[a]bc", true, ""},
        {"b", "[ab", true, ""},                    // an unclosed set is closed
        {"x\xE4y", "*\xE4*", true, "y"},
        {"\xC4rger", "\xE4*", false, ""},          // no folding above ASCII
        {"\xE4rger.msg", "?rger*", true, ".msg"},
        {"K1ABC-5 via RELAY", "*-? via *", true, "RELAY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.text) + " ~ " + c.pattern).constData());
        // A match has to replace this, even with an empty capture. What a failed match leaves here
        // is not checked.
        QByteArray capture = "stale";
        EXPECT_EQ(MatchWildcard(c.text, c.pattern, capture), c.matched);
        if (c.matched) {
            EXPECT_EQ(capture, QByteArray(c.capture));
        }
        EXPECT_EQ(MatchesWildcard(c.text, c.pattern), c.matched);
    }
}

// Pattern text past the twentieth token is honoured.
TEST(TextWildcard, LongPatterns)
{
    const QByteArray pattern = "a?b?c?d?e?f?g?h?i?j?*.msg";   // 22 tokens
    QByteArray capture;
    // Ten pairs of a letter and ? make twenty tokens, and this text fits just those. A pattern cut
    // off there would match; the .msg that follows makes it fail.
    EXPECT_FALSE(MatchWildcard("a1b2c3d4e5f6g7h8i9j0", pattern, capture));
    EXPECT_TRUE(MatchWildcard("a1b2c3d4e5f6g7h8i9j0report.msg", pattern, capture));
    EXPECT_EQ(capture, "report");
    EXPECT_FALSE(MatchWildcard("a1b2c3d4e5f6g7h8i9j0report.txt", pattern, capture));

    QByteArray many;
    QByteArray text;
    // Forty pairs make 80 tokens for 80 characters, so one character more or less must fail.
    for (int i = 0; i < 40; ++i) {
        many += "x?";
        text += "xy";
    }
    EXPECT_TRUE(MatchesWildcard(text, many));
    EXPECT_FALSE(MatchesWildcard(text + "z", many));
    EXPECT_FALSE(MatchesWildcard(text.left(text.size() - 1), many));
}

TEST(TextCrc16, CheckValuesAndChaining)
{
    // 0x31C3 is the published check value of the XMODEM CRC: polynomial 0x1021, starting from 0.
    EXPECT_EQ(UpdateCrc16(QByteArray("123456789"), 0), 0x31C3);
    EXPECT_EQ(UpdateCrc16(QByteArray("abc"), 0), 0x9DD6);
    EXPECT_EQ(UpdateCrc16(QByteArray(), 0x1234), 0x1234);
    const quint16 first = UpdateCrc16(QByteArray("1234"), 0);
    EXPECT_EQ(UpdateCrc16(QByteArray("56789"), first), 0x31C3);
    EXPECT_EQ(UpdateCrc16("\xE4\xFF", 2, 0), UpdateCrc16(QByteArray("\xE4\xFF"), 0));
}

// Registers carried over runs of zero bytes of every size the steps take, and CRCs of two pieces
// joined, agree with the CRC over the bytes.
TEST(TextCrc16, ZeroRunsAndJoinedPiecesAgreeWithTheCrcOverTheBytes)
{
    std::mt19937 random(5);
    // The counts lie on both sides of 16, and 65537 is one more than a 16-bit count can wrap
    // around.
    for (const qsizetype count : {0, 1, 2, 15, 16, 17, 255, 256, 1000, 65537, 300000}) {
        const QByteArray zeros(count, '\0');
        for (const quint16 crc : {quint16(0), quint16(1), quint16(0x8000), quint16(0xFFFF), quint16(random())})
            EXPECT_EQ(Crc16AfterZeros(crc, quint64(count)), UpdateCrc16(zeros, crc)) << count << " from " << crc;
    }
    QByteArray data(5000, Qt::Uninitialized);
    for (char& c : data)
        c = char(random() & 0xFF);
    for (const qsizetype split : {0, 1, 100, 2047, 4999, 5000}) {
        const QByteArray a = data.left(split);
        const QByteArray b = data.mid(split);
        // The CRC is linear under XOR: the register after a, carried over as many zero bytes as b
        // has, XOR the CRC of b from 0, is the CRC of both. With the split at 5000, b is empty and
        // adds 0.
        EXPECT_EQ(Crc16AfterZeros(UpdateCrc16(a, 0x1D0F), quint64(b.size())) ^ UpdateCrc16(b, 0),
                  UpdateCrc16(data, 0x1D0F))
            << "split at " << split;
    }
}

// The register carried into a piece of any length (the table steps take 16 bytes at a time and
// the first length % 16 bytes in one step) gives the CRC a bit at a time gives.
TEST(TextCrc16, EverySplitOfAPieceAgreesWithTheBitwiseCrc)
{
    // Each byte enters at the top of the register, and 0x1021 is XORed in whenever a 1 is shifted
    // out. Byte 0x01 on a zero register gives 0x0100, seven shifts make it 0x8000, and the eighth
    // leaves 0x1021.
    auto bitwise = [](const QByteArray& data, quint16 crc) {
        for (const char c : data) {
            crc ^= quint16(static_cast<unsigned char>(c) << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        }
        return crc;
    };
    std::mt19937 random(99);
    QByteArray data(70, Qt::Uninitialized);
    for (char& c : data)
        c = char(random() & 0xFF);
    // Lengths up to 70 cover four steps of 16 bytes and every remainder from 0 to 15, on either
    // side of the split.
    for (qsizetype length = 0; length <= data.size(); ++length)
        for (qsizetype split = 0; split <= length; ++split) {
            const quint16 first = UpdateCrc16(data.constData(), split, 0xBEEF);
            EXPECT_EQ(UpdateCrc16(data.constData() + split, length - split, first),
                      bitwise(data.left(length), 0xBEEF))
                << length << " split at " << split;
        }
}

// Long pieces take the carry-less multiplication where the processor has it (16 bytes or 64 to an
// instruction): lengths around its steps and the shortest lengths each form takes agree with the
// bitwise CRC.
TEST(TextCrc16, LongPiecesAgreeWithTheBitwiseCrc)
{
    // Works on a pointer and a length, so that a run can start inside data without a copy.
    auto bitwise = [](const char* data, qsizetype length, quint16 crc) {
        for (qsizetype i = 0; i < length; ++i) {
            crc ^= quint16(static_cast<unsigned char>(data[i]) << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        }
        return crc;
    };
    std::mt19937 random(7);
    QByteArray data(70000, Qt::Uninitialized);
    for (char& c : data)
        c = char(random() & 0xFF);
    std::vector<qsizetype> lengths;
    for (qsizetype length = 200; length <= 400; ++length)
        lengths.push_back(length);
    for (qsizetype length = 1000; length <= 1400; length += 3)
        lengths.push_back(length);
    for (const qsizetype length : lengths) {
        // A start from 0 to 63 varies the alignment of the piece as well as its length.
        const auto start = qsizetype(random() % 64);
        const auto crc = quint16(random());
        EXPECT_EQ(UpdateCrc16(data.constData() + start, length, crc), bitwise(data.constData() + start, length, crc))
            << length << " from " << start;
    }
    for (const qsizetype length : {qsizetype(4096), qsizetype(65537), data.size()}) {
        const quint16 whole = UpdateCrc16(data.constData(), length, 0x1D0F);
        EXPECT_EQ(whole, bitwise(data.constData(), length, 0x1D0F)) << length;
        const quint16 first = UpdateCrc16(data.constData(), 1000, 0x1D0F);
        EXPECT_EQ(UpdateCrc16(data.constData() + 1000, length - 1000, first), whole) << length << " in two";
    }
}

// Python's binascii.crc_hqx(data, 0) is the same CRC; compare on random inputs.
TEST(TextCrc16, AgreesWithPython)
{
    std::mt19937 random(1234);
    QList<QByteArray> inputs;
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    inputs.append(all);
    // Sent as an empty line, which the script turns into no bytes and a CRC of 0, so answers and
    // inputs still pair up.
    inputs.append(QByteArray());
    for (int i = 0; i < 60; ++i) {
        QByteArray data(qsizetype(random() % 3000), Qt::Uninitialized);
        for (char& c : data)
            c = char(random() & 0xFF);
        inputs.append(data);
    }

    QProcess python;
    python.start(TestPython(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, binascii\n"
                                 "for line in sys.stdin:\n"
                                 "    print(binascii.crc_hqx(bytes.fromhex(line.strip()), 0))\n")});
    if (!python.waitForStarted(5000))
        GTEST_SKIP() << "python3 not available";
    for (const QByteArray& data : inputs)
        python.write(data.toHex() + '\n');
    // The script loops until its input ends; without this it would keep waiting and
    // waitForFinished would time out.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(20000));
    // The last line break is trimmed off first, as split would otherwise return an extra empty
    // entry and the sizes would differ.
    const QList<QByteArray> results = python.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(results.size(), inputs.size());
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(UpdateCrc16(inputs[i], 0), results[i].toUShort());
    }
}
