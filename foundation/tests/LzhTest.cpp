/*
 * Checks an LZH encoder and decoder against each other and against fixed expected bytes. The
 * inputs are fixture files or come from helpers with fixed seeds, so that packed sizes and MD5
 * values can be pinned in tables. Most tests pack an input, compare the result, then unpack it and
 * compare with the input again. The later tests feed cut, altered or falsely labelled blocks and
 * check that the decoder refuses them with an empty output, or at least gives the stated length.
 */
#include "Compression.h"
#include "Lzh.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <utility>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives an empty array, so callers must check for emptiness or a
// missing fixture would look like an empty input.
QByteArray ReadFixture(const QString& name)
{
    QFile f(QStringLiteral(BREVANT_TEST_DATA "lzh/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Mail-like text: headers and lines of words with some repetition.
QByteArray MailText(qsizetype size)
{
    // The bound 12 in the loop below is the length of this list, so both change together. Any
    // change to the words also changes the sizes and MD5 values pinned for MailText inputs.
    static const char* words[] = {"the", "wind", "position", "vessel", "received", "forecast",
                                  "message", "station", "north", "knots", "harbour", "weather"};
    // With the fixed seed the text for a given size is the same on each run, and a shorter text is
    // a prefix of a longer one: MailText(59) is MailText(60) without its last byte.
    QRandomGenerator rng(1234);
    QByteArray out;
    int line = 0;
    while (out.size() < size) {
        out += "Line " + QByteArray::number(line++) + ": ";
        // The upper bound is exclusive, so a line has 5 to 13 words.
        const int n = rng.bounded(5, 14);
        for (int i = 0; i < n; ++i)
            out += QByteArray(words[rng.bounded(12)]) + ' ';
        out += "\r\n";
    }
    // The loop adds whole lines and usually overshoots; the cut gives the exact size that the edge
    // cases depend on, often in the middle of a line.
    out.truncate(size);
    return out;
}

QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng.bounded(256));
    return out;
}

QByteArray LzhFromAlphabet(qsizetype size, int letters, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    // With letters = 1 the result is a plain run of 'a'; with letters = 2 it mixes 'a' and 'b' at
    // random, which gives many matches but no regular pattern.
    for (char& c : out)
        c = static_cast<char>('a' + rng.bounded(letters));
    return out;
}

// 23 symbols with Fibonacci counts, shuffled: the adaptive code grows as deep as it gets.
QByteArray LzhFibonacciCounts(quint32 seed)
{
    QByteArray out;
    qsizetype a = 1;
    qsizetype b = 1;
    // Symbol counts run 1, 1, 2, 3, 5 and so on up to 28657 for 'W', 75024 bytes in all.
    for (int symbol = 0; symbol < 23; ++symbol) {
        out += QByteArray(a, static_cast<char>('A' + symbol));
        // exchange() puts the old b into a and returns the old a, so b becomes the sum of both:
        // (1, 1) turns into (1, 2), then (2, 3).
        b = std::exchange(a, b) + b;
    }
    QRandomGenerator rng(seed);
    // A Fisher-Yates shuffle: the partner index runs from 0 to i inclusive. Without it the symbols
    // would stand in long runs, and matches would hide the skewed counts from the code tree.
    for (qsizetype i = out.size() - 1; i > 0; --i)
        std::swap(out[i], out[rng.bounded(int(i + 1))]);
    return out;
}

} // namespace

TEST(LzhCodec, KnownAnswersWithCrc)
{
    // A block with CRC starts with two CRC bytes and a four-byte length, low byte first. For "foo"
    // that is b647, then 03000000 for three bytes, then the coded data. Empty input gives the six
    // prefix bytes alone.
    const struct { QByteArray text; QByteArray packed; } cases[] = {
        {QByteArray(), QByteArray::fromHex("000000000000")},
        {QByteArrayLiteral("\n"), QByteArray::fromHex("0e8f01000000cb00")},
        {QByteArrayLiteral("foo"), QByteArray::fromHex("b64703000000f97ef100")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toHex().constData());
        QByteArray packed;
        ASSERT_TRUE(LZHCompressString(c.text, packed, true));
        EXPECT_EQ(packed.toHex(), c.packed.toHex());
        // The old content shows that decoding replaces the output, which matters most for the
        // empty case, where nothing is written.
        QByteArray text("junk");
        ASSERT_TRUE(LZHDecompressString(c.packed, text, true));
        EXPECT_EQ(text, c.text);
    }
}

TEST(LzhCodec, IndependentVectorsBothWays)
{
    const char* names[] = {"gettysburg.txt", "LPE5NXDVLVSQ.b2f", "e.txt", "pi.txt",
                           "Mark.Twain-Tom.Sawyer.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QByteArray plain = ReadFixture(QLatin1StringView(name));
        const QByteArray packed = ReadFixture(QLatin1StringView(name) + QStringLiteral(".lzh"));
        // Guards against fixtures that could not be read: two empty arrays would make the
        // comparisons below meaningless.
        ASSERT_FALSE(plain.isEmpty());
        ASSERT_FALSE(packed.isEmpty());
        QByteArray encoded;
        ASSERT_TRUE(LZHCompressString(plain, encoded, true));
        // Comparing with == inside EXPECT_TRUE keeps whole files out of the failure message; the
        // two sizes are printed instead.
        EXPECT_TRUE(encoded == packed) << "encoded " << encoded.size() << " bytes, expected " << packed.size();
        QByteArray decoded;
        ASSERT_TRUE(LZHDecompressString(packed, decoded, true));
        EXPECT_TRUE(decoded == plain);
    }
}

// Packed bytes that peers decode, pinned for inputs the reference files do not reach: matches of the
// full look-ahead that replace tree nodes, long runs of equal counts, deep codes, count rebuilds.
TEST(LzhCodec, PackedBytesStayTheSame)
{
    // The seeds and lengths belong to the expected values, so changing a generator means pinning
    // new ones. Random data does not shrink: 300000 bytes become 300295, prefix included, while a
    // run of 100000 equal letters becomes 2131.
    const struct { const char* what; QByteArray data; qsizetype packedSize; const char* md5; } cases[] = {
        {"two letters", LzhFromAlphabet(200000, 2, 3), 32553, "2be68733886596c782c4b69017c0834a"},
        {"four letters", LzhFromAlphabet(200000, 4, 4), 62979, "5de02cae28c26d94e2b8b1f9cd22038a"},
        {"one letter", LzhFromAlphabet(100000, 1, 5), 2131, "119b9b1d9b54e497d05b16045bfef357"},
        {"skewed counts", LzhFibonacciCounts(6), 31424, "af834982896567579e4f021105c6054c"},
        {"incompressible", RandomBytes(300000, 8), 300295, "4c0780af4d34dc2bdb17f846fed3fe1a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray packed;
        ASSERT_TRUE(LZHCompressString(c.data, packed, true));
        EXPECT_EQ(packed.size(), c.packedSize);
        EXPECT_EQ(QCryptographicHash::hash(packed, QCryptographicHash::Md5).toHex(), QByteArray(c.md5));
        QByteArray text;
        // The MD5 pins the encoder; this step shows that the decoder follows the same tree changes
        // over a long input.
        ASSERT_TRUE(LZHDecompressString(packed, text, true));
        EXPECT_TRUE(text == c.data);
    }
}

// Inputs at the edges of the ring and of the look-ahead, with packed bytes as peers have them.
TEST(LzhCodec, PackedBytesAtRingEdges)
{
    // Random bytes hold hardly any matches of their own, so the packed size shows whether the
    // repeated copies were found. Copies 1988 bytes apart (2048 less 60) shrink 5964 bytes to
    // 2219. At 1989 bytes apart the matches are out of reach, and 5967 bytes grow to 6040. The
    // copies with "xy" between them start 2049 bytes apart and do not shrink either.
    const QByteArray far = RandomBytes(2047, 9);
    const struct { const char* what; QByteArray data; qsizetype packedSize; const char* md5; } cases[] = {
        {"one byte short of the look-ahead", MailText(59), 60, "bf7ba5500130497e4132fc93301ac33f"},
        {"the look-ahead", MailText(60), 61, "c1ebc9a01c73aa856ca701d306b9f453"},
        {"one byte past the look-ahead", MailText(61), 62, "b99008f51881f4ed08c23972900a8547"},
        {"the ring less one byte", MailText(2047), 529, "266b22ea3e0a7be442cf759df07f8df1"},
        {"the ring", MailText(2048), 530, "dd365821299cf80b4ceed0e456e56c43"},
        {"the ring of random bytes", RandomBytes(2048, 10), 2117, "bf61788230affc34d5a1d68160a95107"},
        {"the ring and the look-ahead", MailText(2048 + 60), 540, "55512076c0400aea7b7c57bcd3a04797"},
        {"repeats at the farthest distance", far.left(1988).repeated(3), 2219, "1dd7a1b469e31502eef78ee3485a3d3f"},
        {"repeats one byte past it", far.left(1989).repeated(3), 6040, "a0dfec2927756e0ef53898b19cc87ec6"},
        {"repeats a ring apart", far + "xy" + far + "xy" + far, 6222, "ba8d8376f2bcb3543b3f1916f8e7a2b1"},
        {"runs about the longest match",
         QByteArray(59, 'a') + 'b' + QByteArray(60, 'a') + 'b' + QByteArray(61, 'a') + 'c' + QByteArray(121, 'a')
             + far.left(300) + QByteArray(62, 'a'),
         343, "74d5fa2df7e59e4a31a0dca8cd58ab91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray packed;
        ASSERT_TRUE(LZHCompressString(c.data, packed, true));
        EXPECT_EQ(packed.size(), c.packedSize);
        EXPECT_EQ(QCryptographicHash::hash(packed, QCryptographicHash::Md5).toHex(), QByteArray(c.md5));
        QByteArray text;
        ASSERT_TRUE(LZHDecompressString(packed, text, true));
        EXPECT_TRUE(text == c.data);
    }
}

TEST(LzhCodec, RoundTrips)
{
    // In the last case the step 7 shares no factor with 256, so each byte value comes once in
    // every 256 bytes, 40 times in all.
    const struct { const char* what; QByteArray data; } cases[] = {
        {"empty", QByteArray()},
        {"one byte", QByteArrayLiteral("x")},
        {"one NUL", QByteArray(1, '\0')},
        {"64 KB mail", MailText(64 * 1024)},
        {"1 MB mail", MailText(1024 * 1024)},
        {"incompressible", RandomBytes(200000, 7)},
        {"long runs", QByteArray(100000, 'a') + QByteArray(3000, ' ') + QByteArray(70000, '\xff')},
        {"every byte", [] { QByteArray b; for (int i = 0; i < 256 * 40; ++i) b += char(i * 7 % 256); return b; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool withCrc : {true, false}) {
            SCOPED_TRACE(withCrc);
            QByteArray packed;
            // The form without CRC has a length limit. The 64 KB text is 65536 bytes and lies
            // above it, so there the encoder must refuse, while the form with CRC takes all these
            // inputs.
            const bool fits = withCrc || c.data.size() <= MaxLzhPlainFormSize;
            ASSERT_EQ(LZHCompressString(c.data, packed, withCrc), fits);
            if (!fits)
                continue;
            QByteArray text;
            ASSERT_TRUE(LZHDecompressString(packed, text, withCrc));
            EXPECT_TRUE(text == c.data);
        }
    }
}

TEST(LzhCodec, PlainFormLengthLimit)
{
    QByteArray packed;
    // 65534 is the longest input accepted here; one byte more is refused below.
    ASSERT_TRUE(LZHCompressString(MailText(65534), packed, false));
    QByteArray text;
    EXPECT_TRUE(LZHDecompressString(packed, text, false));
    EXPECT_FALSE(LZHCompressString(MailText(65535), packed, false));
    // packed still held the block from the first call, so this shows that a refused call clears
    // its output.
    EXPECT_TRUE(packed.isEmpty());
    // A stated length of 65535 is refused before anything is decoded.
    EXPECT_FALSE(LZHDecompressString(QByteArray::fromHex("ffff0000") + QByteArray(100, '\0'), text, false));
    EXPECT_TRUE(text.isEmpty());
}

TEST(LzhCodec, DamagedInputFailsCleanly)
{
    const QByteArray original = MailText(20000);
    QByteArray packed;
    ASSERT_TRUE(LZHCompressString(original, packed, true));
    QByteArray plainForm;
    ASSERT_TRUE(LZHCompressString(original, plainForm, false));
    QByteArray text;

    // Truncated anywhere: the CRC form fails on its CRC, the plain form runs out of data.
    for (const qsizetype keep : {qsizetype(0), qsizetype(3), qsizetype(5), qsizetype(6), packed.size() / 2, packed.size() - 1}) {
        // The lengths 0, 3 and 5 end inside the six-byte prefix, 6 leaves a prefix without data,
        // and the last one drops a single byte.
        SCOPED_TRACE(keep);
        EXPECT_FALSE(LZHDecompressString(packed.left(keep), text, true));
        EXPECT_TRUE(text.isEmpty());
        // The plain form has no CRC and is shorter. Cutting one byte off the CRC form's length can
        // therefore still cover the whole plain block, which would decode correctly.
        if (keep < plainForm.size()) {
            EXPECT_FALSE(LZHDecompressString(plainForm.left(keep), text, false));
            EXPECT_TRUE(text.isEmpty());
        }
    }

    // Bit flips: refused by the CRC; with the CRC made to match, the decoder must still stay inside
    // its buffers and either fail or give exactly the stated length.
    QRandomGenerator rng(99);
    for (int n = 0; n < 200; ++n) {
        QByteArray bad = packed;
        // Starting at 6 leaves the CRC and the length alone, so the stated length stays 20000 and
        // the final size check holds.
        const qsizetype at = 6 + rng.bounded(int(bad.size() - 6));
        bad[at] = static_cast<char>(bad[at] ^ (1 << rng.bounded(8)));
        // A CRC detects any single flipped bit, so this must fail at each position.
        EXPECT_FALSE(LZHDecompressString(bad, text, true));
        WriteCrcPrefix(bad);
        // Success is allowed here, since a flipped bit can still give a decodable stream. The
        // content will then differ, so the size is what gets checked.
        if (LZHDecompressString(bad, text, true))
            EXPECT_EQ(text.size(), original.size());
        else
            EXPECT_TRUE(text.isEmpty());
    }
}

TEST(LzhCodec, StatedLengthIsBounded)
{
    // A tiny block claiming 4 GB, and a real block decoded under a smaller cap.
    QByteArray bomb = QByteArray::fromHex("0000ffffffff") + QByteArray(64, '\0');
    // With a matching CRC the refusal has to come from the length, not from the checksum.
    WriteCrcPrefix(bomb);
    QByteArray text;
    EXPECT_FALSE(LZHDecompressString(bomb, text, true));
    EXPECT_TRUE(text.isEmpty());

    const QByteArray big(300000, 'z');
    const QByteArray packed = LzhEncode(big, true);
    EXPECT_LT(packed.size(), 10000);
    // The cap is inclusive: 100000 refuses this block of 300000 bytes, and a cap of exactly 300000
    // accepts it.
    EXPECT_FALSE(LzhDecode(packed, true, text, 100000));
    EXPECT_TRUE(LzhDecode(packed, true, text, 300000));
    EXPECT_EQ(text, big);
    EXPECT_TRUE(LoadLzhLibrary());
}
