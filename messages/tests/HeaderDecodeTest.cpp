// Transfer decoders, RFC 2047 header words and the UTF-8 conversions.

#include "HeaderDecode.h"

#include "Codepage.h"
#include "PythonTestSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

QByteArrayList Lines(std::initializer_list<const char*> lines)
{
    QByteArrayList list;
    for (const char* line : lines)
        list << QByteArray(line);
    return list;
}

// Output of a short Python program (stdout), or a null array when Python is missing or fails.
QByteArray RunPython(const QByteArray& program)
{
    const QString python = TestPython();
    if (python.isEmpty())
        return QByteArray();
    QProcess process;
    process.start(python, {QStringLiteral("-c"), AnsiToUnicode(program)});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

TEST(HeaderDecodeBase64, Cases)
{
    struct Case {
        const char* text;
        QByteArray expected;
    };
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUI", "AB"},              // cut short by one: padded
        {"QQ", "A"},                // cut short by two
        {"QUJDRA", "ABCD"},
        {"", ""},
        {"QUJD\r\nREVG\r\n", "ABCDEF"},
        {"QUJD \r\nREVG", "ABCDEF"},  // trailing blank of a line must not shift the groups
        {"QU JD\tREVG", "ABCDEF"},
        {"QQ==QkM=", "ABC"},          // padding inside: per group
        {"QUJD!", "ABC"},             // a stray character ends the decoding; incomplete group dropped
        {"QUJD!QUJD", B({'A', 'B', 'C', 0x01, 0x05, 0x09})},  // its own group still counts
        {"w6k=", B({0xC3, 0xA9})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray text(c.text);
        EXPECT_EQ(MimeBase64Decode(text), c.expected);
        // The same text in two lines, cut anywhere, decodes the same.
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
            EXPECT_EQ(Base64DecodeLines({text.left(cut), text.mid(cut)}), c.expected) << "cut at " << cut;
    }
    EXPECT_EQ(Base64DecodeLines(Lines({"QU", "JD", "RA=="})), QByteArray("ABCD"));
}

TEST(HeaderDecodeBase64, EveryByteThroughBrokenLines)
{
    QByteArray data;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            data.append(char((b * 7 + round) & 0xFF));
    for (int cut = 0; cut < 3; ++cut) {
        const QByteArray part = data.left(data.size() - cut);
        const QByteArray encoded = part.toBase64();
        QByteArrayList lines;
        for (qsizetype at = 0; at < encoded.size(); at += 76)
            lines << encoded.mid(at, 76) + (at % 152 == 0 ? " " : "");
        SCOPED_TRACE(cut);
        EXPECT_EQ(Base64DecodeLines(lines), part);
    }
}

TEST(HeaderDecodeQuotedPrintable, Text)
{
    struct Case {
        const char* text;
        QByteArray expected;
        bool changed;
    };
    const Case cases[] = {
        {"caf=E9", B({'c', 'a', 'f', 0xE9}), true},
        {"=3d", "=", true},
        {"a=ZZb", "a?b", true},     // not hexadecimal
        {"a=3", "a=3", false},      // "=" among the last two characters stays
        {"ab=", "ab=", false},
        {"plain", "plain", false},
        {"x=26amp;y", "x&amp;y", true},  // character references are HTML's, not quoted-printable's
        {"&lt;b&gt;", "&lt;b&gt;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray text(c.text);
        EXPECT_EQ(QuotedPrintableDecodeText(text), c.changed);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(HeaderDecodeQuotedPrintable, Lines)
{
    struct Case {
        QByteArrayList lines;
        QByteArrayList expected;
        bool changed;
    };
    const Case cases[] = {
        {Lines({"caf=E9=", "s"}), {B({'c', 'a', 'f', 0xE9, 's'})}, true},
        {Lines({"=3D"}), Lines({"="}), true},  // one character
        {Lines({"a=", "b=", "c", "d"}), Lines({"abc", "d"}), true},
        {Lines({"end="}), Lines({"end"}), true},  // soft break on the last line
        {Lines({"one=0D=0Atwo=0D=0A"}), Lines({"one", "two"}), true},
        {Lines({"x=0A=0Dy=0Dz"}), Lines({"x", "y", "z"}), true},  // LF CR counts once
        {Lines({"a=0D=0A=0D=0Ab"}), Lines({"a", "", "b"}), true},
        {Lines({"", "plain", ""}), Lines({"", "plain", ""}), false},
        {Lines({"one= \t", "two=  "}), Lines({"onetwo"}), true},  // blanks added after a soft break
        {Lines({"a b  "}), Lines({"a b  "}), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        QByteArrayList lines = c.lines;
        EXPECT_EQ(QuotedPrintableDecodeLines(lines), c.changed);
        EXPECT_EQ(lines, c.expected);
    }
}

TEST(HeaderDecodeQuotedPrintable, AttachmentDataKeepsItsBytes)
{
    // Soft breaks joined, escapes decoded, references and broken escapes left alone.
    EXPECT_EQ(QuotedPrintableDecodeData(Lines({"a=3Db=", "c &amp; d", "e=G1=4", ""})),
              QByteArray("a=bc &amp; d\r\ne=G1=4\r\n"));
    EXPECT_EQ(QuotedPrintableDecodeData(Lines({"last="})), QByteArray("last"));
    EXPECT_EQ(QuotedPrintableDecodeData(Lines({"=00=FF"})), B({0x00, 0xFF}));
    EXPECT_EQ(QuotedPrintableDecodeData(Lines({"x=", ""})), QByteArray("x"));
    EXPECT_EQ(QuotedPrintableDecodeData(Lines({"a=  ", "b=\t", "c= x="})), QByteArray("abc= x"));
}

TEST(HeaderDecodeRfc2047, Words)
{
    struct Case {
        const char* text;
        QByteArray expected;
    };
    const Case cases[] = {
        {"=?UTF-8?B?w6k=?=", B({0xE9})},
        {"=?ISO-8859-1?Q?a_b?=", "a b"},  // "_" is a blank in Q
        {"=?ISO-8859-1?Q?a=5Fb?=", "a_b"},
        {"Subject: Gr=?ISO-8859-1?Q?=FC=DFe aus K=F6?=ln", QByteArray("Subject: Gr\xFC\xDF" "e aus K\xF6ln")},
        {"=?utf-8?q?caf=C3=A9?=", QByteArray("caf\xE9")},
        {" =?UTF-8?B?QQ==?= =?UTF-8?B?Qg==?= ", " AB "},  // blanks between adjacent words dropped
        {"=?UTF-8?B?QQ==?=\t =?UTF-8?Q?_B?= c", "A B c"},
        {"=?ISO-8859-1?Q?&amp;?=", "&amp;"},             // no HTML references in header words
        {"=?ISO-8859-15?Q?=A4uro?=", QByteArray("\x80uro")},  // the euro sign of Latin-9
        {"=?windows-1252?Q?=80?=", QByteArray("\x80")},
        {"=?ISO-8859-2?Q?=E1?=", QByteArray("\xE1")},
        {"=?ISO-8859-2?Q?=E8=E1?=", "=?ISO-8859-2?Q?=E8=E1?="},  // no Windows-1252 form for the c with caron
        {"=?KOI8-R?B?8NLJ18XU?=", "=?KOI8-R?B?8NLJ18XU?="},        // Cyrillic: kept as it arrived
        {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?="},
        {"=?GB2312?B?1tDOxA==?= x", "=?GB2312?B?1tDOxA==?= x"},
        {"=?UTF-8?Q?a=0D=0AX-Via:_evil?=", "a  X-Via: evil"},   // a decoded line break never splits the line
        {"=?=?ISO-8859-1?Q?x?=", "=?x"},                  // repeated "=?": the last one starts the word
        {"To: \"=?ISO-8859-1?Q?=22Name=22?=\" <a@b>", "To: \"Name\" <a@b>"},
        {"\"=?ISO-8859-1?Q?=22=22N=22=22?=\"", "\"N\""},  // inner quotes dropped repeatedly
        {"=?ISO-8859-1?Q?=22N=22?=", "\"N\""},            // not between quotes: kept
        {"=?ISO-8859-1?Q?a?= and =?X?Q?b", "a and =?X?Q?b"},  // incomplete word: rest unchanged
        {"=?X?Z?a?= =?X?Q?b?=", "=?X?Z?a?= =?X?Q?b?="},   // unknown encoding or charset: kept
        {"=?KOI8-R?B?QUJD?=", "ABC"},
        {"=?UTF-8?Q?" "?=", ""},
        {"no words here", "no words here"},
        {"=?UTF-8?B?8J+YgA==?=", "=?UTF-8?B?8J+YgA==?="},  // no Windows-1252 character: kept
        // A character cut between two words (and folded lines) is read whole.
        {"=?UTF-8?B?Y2Fmww==?=\r\n =?UTF-8?B?qSBvaw==?=", QByteArray("caf\xE9 ok")},
        {"=?UTF-8?Q?=E2=82?= =?utf-8?Q?=AC_5?=", QByteArray("\x80 5")},
        {"=?ISO-8859-1?Q?=C3?= =?UTF-8?Q?=A9?=", "=?ISO-8859-1?Q?=C3?= =?UTF-8?Q?=A9?="},  // charsets not mixed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeRfc2047Text(QByteArray(c.text)), c.expected);
    }
}

// Display names as mail programs encode them: "Last, First" as one bare word with "=2C" must not
// turn into two addresses once decoded.
TEST(HeaderDecodeRfc2047, AddressFieldsKeepDisplayNamesWhole)
{
    struct Case {
        const char* text;
        QByteArray expected;
    };
    const Case cases[] = {
        {"From: =?UTF-8?Q?M=C3=BCller=2C_Hans?= <h@example.net>", "From: \"M\xFCller, Hans\" <h@example.net>"},
        {"To: =?ISO-8859-1?Q?a=3B_b?= <a@b>, c <c@d>", "To: \"a; b\" <a@b>, c <c@d>"},
        {"From: \"=?ISO-8859-1?Q?M=FCller=2C_Hans?=\" <h@b>", "From: \"M\xFCller, Hans\" <h@b>"},  // quoted already
        {"From: =?ISO-8859-1?Q?M=FCller?= <h@b>", "From: M\xFCller <h@b>"},
        {"To: =?UTF-8?Q?h@example.net?=", "To: h@example.net"},
        {"From: =?ISO-8859-1?Q?say_=22hi=22=2C_Bob?= <b@c>", "From: \"say \\\"hi\\\", Bob\" <b@c>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeRfc2047Address(QByteArray(c.text)), c.expected);
    }
    // Other fields stay as they decode.
    EXPECT_EQ(DecodeRfc2047Text("Subject: =?ISO-8859-1?Q?a=2C_b?="), "Subject: a, b");
}

// A header of many words among other text: each decoded word used to move all the text after it, so a
// megabyte of words took minutes.
TEST(HeaderDecodeRfc2047, ManyWordsAmongTextDecodeInOnePass)
{
    QByteArray text;
    QByteArray expected;
    for (int i = 0; i < 100000; ++i) {
        text += "=?ISO-8859-1?Q?caf=E9?= " + QByteArray::number(i) + " =?X?Q?kept?= and ";
        expected += "caf\xE9 " + QByteArray::number(i) + " =?X?Q?kept?= and ";
    }
    const QByteArray decoded = DecodeRfc2047Text(text);
    EXPECT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected) << decoded.left(200).constData();
}

TEST(HeaderDecodeRfc2047, BWordsAgreeWithPython)
{
    const QByteArray program =
        "import base64\n"
        "for s in ['Gr\\u00fc\\u00dfe aus K\\u00f6ln', '\\u20ac 5 \\u2013 caf\\u00e9', 'plain']:\n"
        "    w = '=?UTF-8?B?' + base64.b64encode(s.encode('utf-8')).decode() + '?='\n"
        "    from email.header import decode_header\n"
        "    (raw, cs), = decode_header(w)\n"
        "    print(w, raw.decode(cs).encode('cp1252').hex())\n";
    const QByteArray output = RunPython(program);
    if (output.isNull())
        GTEST_SKIP() << "python3 not available";
    const QList<QByteArray> rows = output.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 3);
    for (const QByteArray& row : rows) {
        const QList<QByteArray> fields = row.trimmed().split(' ');
        ASSERT_EQ(fields.size(), 2);
        SCOPED_TRACE(fields[0].constData());
        EXPECT_EQ(DecodeRfc2047Text(fields[0]), QByteArray::fromHex(fields[1]));
    }
}

TEST(HeaderDecodeUtf8, ToLocal)
{
    struct Case {
        QByteArray text;
        QByteArray expected;
        bool replaced;
    };
    const Case cases[] = {
        {B({'c', 0xC3, 0xA9}), B({'c', 0xE9}), true},
        {B({0xE2, 0x82, 0xAC}), B({0x80}), true},           // euro sign
        {B({0xE2, 0x80, 0x93}), B({0x96}), true},           // en dash
        {B({0xC4, 0x80}), "?", true},                       // U+0100: no Windows-1252 byte
        {B({0xC2, 0x81}), "?", true},                       // undefined byte has no sequence
        {B({0xF0, 0x9F, 0x98, 0x80, 'x'}), "?x", true},     // four bytes
        {B({'a', 0xC3}), B({'a', 0xC3}), false},            // last byte never a lead byte
        {B({0xC3, 'A'}), B({0xC3, 'A'}), false},            // no continuation byte
        {B({0xE2, 0x82}), B({0xE2, 0x82}), false},
        {B({0xA9, 0x80, 'z'}), B({0xA9, 0x80, 'z'}), false},
        {B({0xF8, 0x80, 0x80}), B({0xF8, 0x80, 0x80}), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        QByteArray text = c.text;
        EXPECT_EQ(Utf8ToLocalInPlace(text), c.replaced);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(Utf8ToLocalText(c.text), c.expected);
    }
}

TEST(HeaderDecodeUtf8, EveryDefinedByteRoundTrips)
{
    QByteArray all;
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            all.append(char(b));
    QByteArray text = all;
    EXPECT_TRUE(AnsiToUtf8InPlace(text));
    EXPECT_EQ(text, AnsiToUnicode(all).toUtf8());
    EXPECT_TRUE(Utf8ToLocalInPlace(text));
    EXPECT_EQ(text, all);

    QByteArray ascii("plain ascii");
    EXPECT_FALSE(AnsiToUtf8InPlace(ascii));
}

TEST(HeaderDecodeUtf8, RepairLatin1)
{
    struct Case {
        QByteArray text;
        QByteArray expected;
        bool replaced;
    };
    const Case cases[] = {
        {B({0xC3, 0xA9}), B({0xE9}), true},
        {B({0xC2, 0xA0, 'x'}), B({0xA0, 'x'}), true},
        {B({0xC3, 0x80, 0xC3, 0xBF}), B({0xC0, 0xFF}), true},
        {B({0xC3, 0xC3, 0xA9}), B({0xC3, 0xE9}), true},
        {B({0xC2, 0xA9}), B({0xC2, 0xA9}), false},  // only U+00A0 and U+00C0..U+00FF
        {B({0xC3}), B({0xC3}), false},
        {"plain", "plain", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        QByteArray text = c.text;
        EXPECT_EQ(RepairUtf8Latin1(text), c.replaced);
        EXPECT_EQ(text, c.expected);
    }
}
