// Packing for the link, unpacking, the MID duplicate check and received-file names.

#include "MessageConversion.h"

#include "Codepage.h"
#include "Compression.h"
#include "DateTimeUtils.h"
#include "Lzh.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Repetitive text that packs well. At 9,890 bytes it stays below the limit of the plain LZH form,
// so levels 1 and 2 can pack it too.
QByteArray TextSample()
{
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "Line " + QByteArray::number(i) + " of the message body, some words repeat.\r\n";
    return text;
}

// Data with hardly anything to compress. The fixed seed yields the same bytes on each run, so a
// failure can be repeated.
QByteArray NoiseSample(int size)
{
    QByteArray data(size, '\0');
    QRandomGenerator random(7);
    for (char& c : data)
        c = char(random.bounded(256));
    return data;
}

} // namespace

TEST(ConversionPacking, RoundTripAtEveryLevelWithAndWithoutBzip2)
{
    const QByteArray text = TextSample();
    for (int level = 1; level <= 4; ++level) {
        for (bool bzip2 : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " bzip2 " << bzip2);
            QByteArray packed;
            int type = -1;
            ASSERT_TRUE(CompressForLink(text, level, bzip2, packed, 0, type));
            // With bzip2 allowed the type is left open, since the shorter result decides. The
            // receiver can't guess it, so the type goes back into UnpackFromLink together with the
            // data.
            if (!bzip2) {
                EXPECT_EQ(type, CompressionLzh);
            }
            // The header with CRC goes with level 3 and above (binary level 1 and above).
            EXPECT_EQ(HasValidCrcPrefix(packed), level > 2);
            QByteArray back;
            // Unpacking counts in binary levels, two below the link level: 1 to 4 become -1 to 2.
            ASSERT_TRUE(UnpackFromLink(packed, level - 2, type, back));
            EXPECT_EQ(back, text);
        }
    }
}

// Packs each sample with both packers directly and expects CompressForLink to return the shorter
// result byte for byte. The comparison is a strict "less than", so equal sizes go to LZH.
TEST(ConversionPacking, ShorterPackerWinsAndLzhOnTies)
{
    for (const QByteArray& text : {TextSample(), NoiseSample(3000), QByteArray("a")}) {
        QByteArray lzh, bz2, packed;
        ASSERT_TRUE(LZHCompressString(text, lzh, true));
        ASSERT_TRUE(BZ2CompressString(text, bz2, true, true));
        int type = -1;
        ASSERT_TRUE(CompressForLink(text, 4, true, packed, 0, type));
        const int expectedType = bz2.size() < lzh.size() ? CompressionBzip2 : CompressionLzh;
        EXPECT_EQ(type, expectedType);
        EXPECT_EQ(packed, expectedType == CompressionBzip2 ? bz2 : lzh);
    }
}

// Enciphering changes the bytes but not their number, so sizes announced for the packed data stay
// right. The receiver must decipher before unpacking.
TEST(ConversionPacking, EncipheredDataRoundTripsAndUnknownTypeFails)
{
    const QByteArray text = TextSample();
    QByteArray packed, plain;
    int type = -1, plainType = -1;
    ASSERT_TRUE(CompressForLink(text, 4, false, packed, 1, type));
    ASSERT_TRUE(CompressForLink(text, 4, false, plain, 0, plainType));
    EXPECT_NE(packed, plain);
    EXPECT_EQ(packed.size(), plain.size());
    QByteArray back;
    ASSERT_TRUE(UnpackFromLink(DecipherLinkData(packed), 2, type, back));
    EXPECT_EQ(back, text);
    // Sound data with a type that is neither LZH nor bzip2 must fail, and so must data cut in half
    // under the right type.
    EXPECT_FALSE(UnpackFromLink(plain, 2, 7, back));
    EXPECT_FALSE(UnpackFromLink(plain.left(plain.size() / 2), 2, plainType, back));
}

TEST(ConversionPacking, TooLongForThePlainFormIsAFailureNotAnEmptySuccess)
{
    // Below level 3 LZH has only the plain form (at most 65,534 bytes); without bzip2 nothing packs.
    const QByteArray text(70000, 'x');
    // Filled beforehand to prove that a failure empties the output and doesn't leave old data
    // behind. The same 70,000 bytes do pack at level 4.
    QByteArray packed = "old";
    int type = -1;
    EXPECT_FALSE(CompressForLink(text, 2, false, packed, 0, type));
    EXPECT_TRUE(packed.isEmpty());
    EXPECT_TRUE(CompressForLink(text, 4, false, packed, 0, type));
}

// One cut is made at most, and a parenthesis comes first: "W1AW@x(y)" keeps its "@x". Blanks are
// dropped only before a cut, so " K1ABC " comes back unchanged, and text that begins with the mark
// gives an empty call.
TEST(ConversionPacking, ExtractCallsignPart)
{
    struct Case { const char* text; const char* call; };
    const Case cases[] = {
        {"W1AW (Hiram Percy)", "W1AW"}, {"(Hiram) W1AW", ""},     {"K1ABC@winlink.org", "K1ABC"},
        {"N0BBS.#NE.USA", "N0BBS"},     {" K1ABC ", " K1ABC "},   {"@x", ""},
        {"W1AW@x(y)", "W1AW@x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExtractCallsignPart(c.text), c.call);
    }
}

TEST(ConversionPacking, MidDuplicateCheck)
{
    // A fixed time makes the ages certain: with 3 days kept, the entries of 9 May are one day old
    // and count, while the one of 1 May is nine days old and no longer does.
    const TDateTime now = EncodeDateTime(2024, 5, 10, 12, 0, 0);
    struct Case { const char* entry; bool allowed; };
    const Case cases[] = {
        {"2024/05/09 12:00:00,1000 500", false},  // same sizes within the days: a duplicate
        {"2024/05/09 12:00:00,1000 501", true},   // other sizes: another message
        {"2024/05/09 12:00:00", false},           // no sizes: a duplicate
        {"2024/05/01 12:00:00,1000 500", true},   // older than the days kept
        {"2024/05/09 12:00:00,", false},
        {"2024/05/09 12:00:00,0 0", false},       // taken from a plain BBS: sizes unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(MidEntryAllowsReceive(c.entry, 1000, 500, now, 3), c.allowed);
    }
    // A plain BBS offers no sizes: a MID taken by FBB is a duplicate all the same.
    EXPECT_FALSE(MidEntryAllowsReceive("2024/05/09 12:00:00,1000 500", 0, 0, now, 3));
    // Writes the form that MidEntryAllowsReceive reads, so the two must change together.
    EXPECT_EQ(MidListValue("2024/05/10 12:00:00", 1000, 500), "2024/05/10 12:00:00,1000 500");
}

// Only the part after the last slash, backslash or colon is used, and leading dots go. When
// nothing is left, as with ".." or an empty title, the name is Received.bin.
TEST(ConversionPacking, ReceivedFileNamesStayInTheFilesFolder)
{
    struct Case { const char* title; const char* name; };
    const Case cases[] = {
        {"  report.txt ", "report.txt"}, {"../../etc/passwd", "passwd"}, {"..\\..\\x.bin", "x.bin"},
        {"..", "Received.bin"},          {"", "Received.bin"},           {"c:pic.jpg", "pic.jpg"},
        {".hidden", "hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ReceivedFileBaseName(c.title), c.name);
    }
    // A long title (8-bit letters take two bytes or more on disk) is cut to a name the file system
    // takes, keeping its extension.
    const QByteArray longName = ReceivedFileBaseName(QByteArray(200, '\xE9') + ".txt");
    EXPECT_TRUE(longName.endsWith(".txt"));
    EXPECT_LE(AnsiToUnicode(longName).toUtf8().size(), 200);
    // Guards against cutting too much: even at three bytes a letter, 65 letters and the extension
    // fit into 200 bytes.
    EXPECT_GE(longName.size(), 60);
    // 180 letters and ".pdf" make 184 bytes, below the limit, so the name stays whole.
    EXPECT_EQ(ReceivedFileBaseName(QByteArray(180, 'a') + ".pdf").size(), 184);
}

TEST(ConversionPacking, ReceivedHeaderLine)
{
    TReceivedLineInfo info;
    info.RemoteCall = "K1ABC";
    info.RemoteSID = "[Brevant-3.5-B2FHIM$]";
    info.RemoteLocation = "FN31";
    info.MyCall = "W1AW";
    info.Channel = 2;
    info.LinkMode = "Pactor3";
    info.ProtocolName = "FBB-4";
    info.Frequency = "14105.0";
    info.Mid = "123_K1ABC";
    info.XTo = "W1AW";
    info.Now = EncodeDateTime(2024, 5, 10, 12, 0, 0);
    const QByteArray line = MakeReceivedHeaderLine(info);
    // The line is compared in two parts, split at the first "; ", because the date behind it is
    // formatted by FormatMailDate. Channel 2 appears as the "-2" after the own call.
    EXPECT_EQ(line.left(line.indexOf("; ")),
              "X-Received: from K1ABC([Brevant-3.5-B2FHIM$]/FN31) by W1AW-2 with Pactor3/FBB-4/14105.0 id 123_K1ABC "
              "for W1AW");
    EXPECT_EQ(line.mid(line.indexOf("; ") + 2), FormatMailDate(info.Now));
}
