/*
 * Checks how a mail becomes MIME: base64 and quoted-printable bodies, encoded header words,
 * normalised addresses and multipart bodies with attachments. The early tests call the single
 * steps directly; the later ones build a TMail and let MimeEncodeMail rewrite its header and body
 * in place, moving attachments into body parts. Results are compared with fixed text, decoded back
 * by a small helper here, or read by Python's email package through a pipe. Some results depend on
 * shared state, namely the local charset, the clock behind the boundary text, the mail folders and
 * the installed codecs, so tests that need a certain state set it before they encode.
 */
#include "MimeBuild.h"

#include "Codepage.h"

#include "Mail.h"
#include "MailHeaders.h"
#include "MailTestSupport.h"
#include "MessageUtils.h"
#include "ProgramClock.h"
#include "PythonTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace mailtest;

namespace {

// Takes ints because values such as 0x80 don't fit a signed char in a braced list. Zero bytes are
// kept, which a string literal would lose.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Fills header and body directly instead of parsing a text, so the encoder meets exactly these
// lines, including 8-bit ones and fields in an unusual order.
std::unique_ptr<TMail> MessageOf(const QByteArrayList& header, const QByteArrayList& body)
{
    auto message = std::make_unique<TMail>();
    message->Header = header;
    message->Body = body;
    return message;
}

// Joins soft line breaks and decodes the escapes; white space ending a line is dropped first, as
// readers do.
QByteArray DecodeQuotedPrintableLines(const QByteArrayList& lines)
{
    QByteArray joined;
    for (QByteArray line : lines) {
        while (line.endsWith(' ') || line.endsWith('\t'))
            line.chop(1);
        // The encoder writes a real "=" as "=3D", so a single one ending a line can only be a soft
        // break and is joined to the next line without a line end.
        if (line.endsWith('=') && !line.endsWith("=="))
            joined += line.chopped(1);
        else
            joined += line + "\n";
    }
    QByteArray out;
    for (qsizetype i = 0; i < joined.size(); ++i) {
        // Decodes only where two more characters follow, so the digits are never read past the
        // end. For "=E9" the two digits give 233; the index then moves over them and the loop's
        // own step passes the "=".
        if (joined[i] == '=' && i + 2 < joined.size()) {
            out.append(char(joined.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            out.append(joined[i]);
        }
    }
    return out;
}

} // namespace

TEST(MimeBuildBase64, MatchesStandardBase64WithLineBreaks)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    struct Case {
        QByteArray data;
        QByteArray broken;
    } cases[] = {
        {QByteArray(), "\r\n"},
        {"f", "Zg==\r\n"},
        {"fo", "Zm8=\r\n"},
        {"foo", "Zm9v\r\n"},
        {QByteArray(57, 'a'), QByteArray(57, 'a').toBase64() + "\r\n"},
        {QByteArray(58, 'a'), QByteArray(57, 'a').toBase64() + "\r\n" + QByteArrayLiteral("YQ==\r\n")},
    };
    // With breaks, each 57 bytes become one line of 76 characters (57 / 3 * 4), so the 58th byte
    // starts a second line, "YQ==". Empty data still gives one line end. Without breaks no line
    // end is added at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(MimeBase64Encode(c.data, true), c.broken);
        EXPECT_EQ(MimeBase64Encode(c.data, false), c.data.toBase64());
    }
    // 256 bytes make four full lines and a last one for the remaining 28 bytes, which is why the
    // loop leaves out the last line.
    const QByteArrayList lines = SplitTextLines(MimeBase64Encode(all, true));
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 76);
    EXPECT_EQ(QByteArray::fromBase64(lines.join()), all);
}

TEST(MimeBuildQuotedPrintable, EscapesTheBytesItMust)
{
    // Tab, blank and 127 pass as they are here; "=", the other control codes and all bytes from
    // 0x80 up must be escaped.
    QByteArrayList lines{Bytes({'a', '=', 'b', 9, ' ', 127, 0x80, 0xFF, 0x01, 13})};
    EXPECT_TRUE(QuotedPrintableEncodeLines(lines, 76));
    EXPECT_EQ(lines, QByteArrayList{QByteArrayLiteral("a=3Db\t \x7F=80=FF=01=0D")});
    QByteArrayList plain{QByteArrayLiteral("nothing to do here")};
    // False tells the caller that the lines were left untouched.
    EXPECT_FALSE(QuotedPrintableEncodeLines(plain, 76));
}

TEST(MimeBuildQuotedPrintable, WhiteSpaceEndingALineIsEscaped)
{
    // Readers drop a blank or tab at the end of an encoded line: an 8-bit body's trailing blanks
    // were lost on the way through the POP server and the SMTP client.
    struct Case {
        const char* name;
        QByteArray line;
        QByteArray expected;
    } cases[] = {
        {"blanks only at the end", "trailing   ", "trailing  =20"},
        {"tab at the end", "tab\t", "tab=09"},
        {"with 8-bit text", QByteArrayLiteral("caf\xE9 "), "caf=E9=20"},
        {"a line of one blank", " ", "=20"},
        {"blanks inside only", "a b\tc", "a b\tc"},
    };
    // Only the last blank needs escaping, because the ones before it then no longer end the line:
    // three trailing blanks become two and "=20".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArrayList lines{c.line};
        // The return value must agree with whether the line really changed.
        EXPECT_EQ(QuotedPrintableEncodeLines(lines, 76), c.line != c.expected);
        EXPECT_EQ(lines, QByteArrayList{c.expected});
        // The helper drops trailing white space as a reader would, so this fails if a blank was
        // left bare at the end.
        EXPECT_EQ(DecodeQuotedPrintableLines(lines), c.line + "\n");
    }
    // A long line ending in a blank keeps it after the soft breaks.
    QByteArrayList lines{QByteArray(100, 'x') + ' '};
    // The first 74 characters and "=" form one line. The other 26 follow with the blank as "=20",
    // which has to survive on the last piece.
    QuotedPrintableEncodeLines(lines, 76);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QByteArray(26, 'x') + "=20");
}

TEST(MimeBuildQuotedPrintable, BreaksLongLinesAtTheRightPlace)
{
    struct Case {
        const char* name;
        QByteArray line;
        QByteArrayList expected;
    } cases[] = {
        // A blank at position 75 stays on the first line, which is then 76 characters long.
        {"blank at 75", QByteArray(74, 'x') + " tail", {QByteArray(74, 'x') + " =", "tail"}},
        // No break character from 50 on: 74 characters and "=".
        {"no break", QByteArray(100, 'x'), {QByteArray(74, 'x') + "=", QByteArray(26, 'x')}},
        // The 50th character is a blank and nothing above it.
        {"blank at 50", QByteArray(49, 'x') + ' ' + QByteArray(40, 'y'),
         {QByteArray(49, 'x') + " =", QByteArray(40, 'y')}},
        // An escape around the limit is moved to the next line whole.
        {"escape", QByteArray(73, 'x') + char(0xE9) + "abc", {QByteArray(73, 'x') + "=", "=E9abc"}},
    };
    // The limit of 76 includes the "=" of the soft break. In the escape case 73 characters and
    // "=E9" make exactly 76, leaving no room for that "=", so the whole escape moves down.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArrayList lines{c.line};
        QuotedPrintableEncodeLines(lines, 76);
        EXPECT_EQ(lines, c.expected);
    }
}

TEST(MimeBuildQuotedPrintable, HugeBodiesAreBrokenPieceByPiece)
{
    // A 16 MB line without break characters and 200,000 lines just over the limit: every piece
    // copied the rest of its line, and every piece was inserted in the middle of the list.
    QByteArrayList one{QByteArray(16 << 20, 'x')};
    EXPECT_TRUE(QuotedPrintableEncodeLines(one, 76));
    // 16777216 characters are 226719 full pieces of 74 and a rest of 10, hence the extra line and
    // the short last one.
    ASSERT_EQ(one.size(), (16 << 20) / 74 + 1);
    EXPECT_EQ(one.first(), QByteArray(74, 'x') + '=');
    EXPECT_EQ(one.last(), QByteArray((16 << 20) % 74, 'x'));

    QByteArrayList many(200000, QByteArray(100, 'y'));
    EXPECT_TRUE(QuotedPrintableEncodeLines(many, 76));
    ASSERT_EQ(many.size(), 400000);
    EXPECT_EQ(many[398], QByteArray(74, 'y') + '=');
    EXPECT_EQ(many[399], QByteArray(26, 'y'));
}

TEST(MimeBuildQuotedPrintable, RandomLinesStayWithinTheLimitAndDecodeBack)
{
    // A fixed seed repeats the same lines on every run, so a failing round can be reproduced from
    // its number.
    QRandomGenerator random(2045);
    // Mostly awkward characters: blanks, hyphens and tabs where a line may break, and "=" and
    // 8-bit or control bytes that grow to three characters.
    const QByteArray alphabet = QByteArrayLiteral("abc -=\t") + Bytes({0xE9, 0xFC, 0x01});
    for (int round = 0; round < 300; ++round) {
        QByteArray line;
        const int length = int(random.bounded(400));
        for (int i = 0; i < length; ++i)
            line.append(alphabet[int(random.bounded(alphabet.size()))]);
        QByteArrayList lines{line};
        QuotedPrintableEncodeLines(lines, 76);
        for (const QByteArray& out : lines) {
            ASSERT_LE(out.size(), 76) << round;
            // Each "=" in the output must either end its line as a soft break or have two more
            // characters behind it; anything else is an escape cut in two.
            for (qsizetype i = 0; i < out.size(); ++i) {
                if (out[i] == '=' && i + 1 < out.size()) {
                    ASSERT_LT(i + 2, out.size()) << "escape split in round " << round;
                }
            }
        }
        // Decoding must give the one source line back, trailing white space included, wherever the
        // breaks fell.
        EXPECT_EQ(DecodeQuotedPrintableLines(lines), line + "\n") << round;
    }
}

TEST(MimeBuildQuotedPrintable, WhichBodiesNeedIt)
{
    struct Case {
        QByteArray line;
        bool needs;
    } cases[] = {
        {QByteArray(78, 'a'), false}, {QByteArray(79, 'a'), true},   {"tab\tand = sign", false},
        {Bytes({'a', 127}), false},     {Bytes({'a', 0x80}), true},     {Bytes({'a', 0x01}), true},
        {Bytes({'a', 0x0D}), true},     {QByteArray(), false},
    };
    // The limit for an unencoded line is 78 characters. A tab, "=" or 127 doesn't force encoding,
    // while other control codes and 8-bit bytes do.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toHex().constData());
        // The line under test comes second, so a check that looked only at the first body line
        // would be noticed.
        auto message = MessageOf({}, {QByteArrayLiteral("first"), c.line});
        EXPECT_EQ(BodyNeedsQuotedPrintable(*message), c.needs);
    }
}

TEST(MimeBuildHeaders, WholeEncodedWordsWithTheirOwnBlanks)
{
    struct Case {
        QByteArray line;
        QByteArray expected;
    } cases[] = {
        {"Subject: Gr\xFC\xDF" "e aus K\xF6ln", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus =?ISO-8859-1?Q?K=F6ln?="},
        {"Subject: plain = text? yes_no", "Subject: plain = text? yes_no"},
        {"Subject: \xE9", "Subject: =?ISO-8859-1?Q?=E9?="},
        {"Subject: \xE9t\xE9 \xE0 Paris", "Subject: =?ISO-8859-1?Q?=E9t=E9_=E0?= Paris"},
        // "?", "=" and "_" inside the word would end it early or read back as a blank.
        {"Subject: \xE9?=_\xE9", "Subject: =?ISO-8859-1?Q?=E9=3F=3D=5F=E9?="},
        {"Subject: 5 \x80", "Subject: 5 =?windows-1252?Q?=80?="},
        // Never inside a quoted string.
        {"From: \"J\xF6rg M\xFCller\" <j@x.org>", "From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <j@x.org>"},
        {"From: \"Plain Name\" <p@x.org>", "From: \"Plain Name\" <p@x.org>"},
    };
    // Plain words stay readable outside the encoded ones. Between two 8-bit words the blank goes
    // inside as "_", because readers drop white space that separates two encoded words. Byte 0x80
    // is no printable character in ISO-8859-1, so that word is labelled windows-1252 instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        EXPECT_EQ(EncodeHeaderText(c.line), c.expected);
    }
    // A long text is split into words of at most 75 characters.
    const QByteArray longLine = EncodeHeaderText("Subject: " + QByteArray(80, '\xE9'));
    // Skips the nine characters of "Subject: " to look at the encoded words alone.
    for (const QByteArray& word : longLine.mid(9).split(' '))
        EXPECT_LE(word.size(), 75);
    // The frame "=?ISO-8859-1?Q?" and "?=" takes 17 of the 75 characters. That leaves room for 19
    // escapes of three characters, so 80 bytes need five words.
    EXPECT_EQ(longLine.mid(9).split(' ').size(), 5);
}

TEST(MimeBuildHeaders, AddressCommentsAndCommasStayOutsideEncodedWords)
{
    // Encoded with the word, ")" and "," hid the comment's end and the next recipient from readers.
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"To: h@x.org (M\xFCller), b@x.org", "To: h@x.org (=?ISO-8859-1?Q?M=FCller?=), b@x.org"},
        {"Cc: a@x.org (J\xF6rg M\xFCller);", "Cc: a@x.org (=?ISO-8859-1?Q?J=F6rg_M=FCller?=);"},
        {"Subject: (note \xE9), end", "Subject: (note =?ISO-8859-1?Q?=E9=29=2C?= end"},
    };
    // The field name decides. In To and Cc a ")" or "," has a meaning for the reader and must stay
    // outside, while in a Subject both are plain text and go into the word as "=29=2C".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(EncodeHeaderText(QByteArray(c.line)), QByteArray(c.expected));
    }
    auto message = MessageOf(L({"From: j@x.org (J\xF6rg M\xFCller)"}), L({"Body"}));
    ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
    // For a whole message, a name given as a comment also moves in front of the address.
    EXPECT_EQ(GetHeaderValue("From", message->Header), "=?ISO-8859-1?Q?J=F6rg_M=FCller?= <j@x.org>");
}

// Python's email parser, as an independent reader, reads the encoded headers as the text sent.
TEST(MimeBuildHeaders, PythonReadsTheSentText)
{
    const QString python = TestPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found";
    // Chosen to cover the charset change (0x80 and the curly quotes), the characters with a
    // meaning inside a word, and runs long enough to be split into several words.
    const QByteArrayList subjects = {"Gr\xFC\xDF" "e aus K\xF6ln", "a_b = c? \xE9_\xE8", "\x80 5 \x93quoted\x94",
                                     QByteArray(60, '\xE4') + " x " + QByteArray(40, '\xF6'), "caf\xE9 (note) \"q\""};
    auto message = MessageOf(L({"From: \"J\xF6rg M. M\xFCller\" <j@x.org>"}), L({"Body"}));
    // All the texts share one field name; get_all returns them in their order, so they can be
    // compared by position.
    for (const QByteArray& s : subjects)
        message->Header << "X-Test: " + s;
    ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
    QByteArray whole = message->Header.join("\r\n") + "\r\n\r\n" + message->Body.join("\r\n") + "\r\n";
    QProcess process;
    process.start(python, {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, email
from email import policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
out = [str(m['From'].addresses[0].display_name)] + [str(v) for v in m.get_all('X-Test')]
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)PY")});
    process.write(whole);
    // Python reads its input to the end before parsing, so the channel has to be closed before the
    // wait.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    const QStringList got = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The first entry is the display name, which the parser returns without its quotes; the X-Test
    // values follow.
    QStringList want{AnsiToUnicode("J\xF6rg M. M\xFCller")};
    for (const QByteArray& s : subjects)
        want << AnsiToUnicode(s);
    EXPECT_EQ(got, want) << whole.constData();
}

TEST(MimeBuildHeaders, NormalisedAddresses)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"smtp:John Doe <jd@example.org>", "\"John Doe\" <jd@example.org>"},
        {"jd@example.org (John Doe)", "\"John Doe\" <jd@example.org>"},
        {"jd@example.org", "jd@example.org"},
        {"<>", "<>"},
        {"", ""},
        {"\"Doe, John\" <jd@example.org>", "\"Doe, John\" <jd@example.org>"},
        {"\"Quoted\" jd@example.org (comment)", "\"Quoted\" <jd@example.org>"},
        {"<jd@example.org>", "jd@example.org"},
        {"SMTP:jd@example.org (a (nested) note)", "\"a (nested) note\" <jd@example.org>"},
    };
    // A "smtp:" prefix goes in either case. A comment becomes the name, with nested brackets kept,
    // unless a quoted name is there already, which then wins. An address without a name loses its
    // angle brackets, but the empty "<>" stays as it is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NormaliseMailAddress(QByteArray(c.text)), QByteArray(c.expected));
    }
}

TEST(MimeBuildHeaders, CharsetOfCodePage)
{
    struct Case {
        int codePage;
        const char* charset;
    } cases[] = {{1252, "ISO-8859-1"}, {850, "ISO-8859-1"}, {1250, "ISO-8859-2"}, {866, "ISO-8859-5"},
                 {38598, "ISO-8859-8"}, {65001, "UTF-8"},     {20127, "US-ASCII"},   {-1, "ISO-8859-1"},
                 {437, "ISO-8859-1"}};
    // DOS pages 850 and 437 and the invalid -1 all end at ISO-8859-1, so a caller gets a usable
    // charset name for these too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(CharsetOfCodePage(c.codePage), QByteArray(c.charset));
    }
    // Sets the charset and the code page together as globals, which the encoder then uses for
    // other tests as well.
    InitMimeModule(1250);
    EXPECT_EQ(LocalCharset, "ISO-8859-2");
    EXPECT_EQ(AnsiCodePage, 1250);
    // The call without an argument goes back to 1252. It has to come last, because other tests
    // here expect ISO-8859-1 in their headers.
    InitMimeModule();
    EXPECT_EQ(LocalCharset, "ISO-8859-1");
    EXPECT_EQ(AnsiCodePage, 1252);
}

TEST(MimeBuildReferences, StripAttachmentLines)
{
    QByteArrayList lines = L({"Text", "[Attachment: a.txt]", "[attachment: b.txt]", "middle",
                              "[File Handle: c.bin]", "This message is a temporary handle for a file",
                              "[Embedded file converted to: d.txt]", "", "  "});
    // Removes every kind of reference line, "attachment" in either case, and also the blank lines
    // left at the end. Ordinary text between the references stays.
    StripAttachmentLines(lines);
    EXPECT_EQ(lines, L({"Text", "middle"}));
}

TEST(MimeBuildEncode, PlainMessageGetsItsMimeFieldsInOrder)
{
    auto message = MessageOf(L({"From: smtp:Ann <ann@example.org>", "Subject: Hi", "To: bob@example.org"}),
                             L({"a = b", QByteArray(78, 'x').constData()}));
    ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
    // From is taken out, normalised and put back at the end, after the new MIME fields; the other
    // fields keep their places. The body has a bare "=" and a line of exactly 78 characters, and
    // neither is reason enough to encode it.
    EXPECT_EQ(message->Header, L({"Subject: Hi", "To: bob@example.org", "Mime-Version: 1.0",
                                  "Content-Type: text/plain; charset=ISO-8859-1", "Content-Transfer-Encoding: 7bit",
                                  "From: \"Ann\" <ann@example.org>"}));
    EXPECT_EQ(message->Body, L({"a = b", QByteArray(78, 'x').constData()}));

    auto eightBit = MessageOf(L({"Content-Type: text/plain; format=flowed", "Content-Transfer-Encoding: x; y=1"}),
                              QByteArrayList{Bytes({'K', 0xF6, 'l', 'n', ' ', '='})});
    ASSERT_TRUE(MimeEncodeMail(*eightBit, QByteArray()));
    // Existing fields are completed rather than replaced: the charset is added behind
    // "format=flowed", and only the first value of the transfer encoding changes while its
    // parameter stays.
    EXPECT_EQ(GetHeaderValue("Content-Type", eightBit->Header), "text/plain; format=flowed; charset=ISO-8859-1");
    EXPECT_EQ(GetHeaderValue("Content-Transfer-Encoding", eightBit->Header), "quoted-printable; y=1");
    // Once the body is quoted-printable, a plain "=" has to be escaped too, or a reader would take
    // it for the start of an escape.
    EXPECT_EQ(eightBit->Body, L({"K=F6ln =3D"}));
}

TEST(MimeBuildEncode, MessageThatIsMimeAlreadyKeepsBodyAndAttachments)
{
    auto message = MessageOf(L({"MIME-Version: 1.0", "Subject: S\xE9", "From: a@b.org (Al)"}),
                             L({"[Attachment: x.txt]", QByteArray(100, 'y').constData()}));
    message->Attachments.AddAttachment("k.bin", "data");
    ScratchFolder folder;
    // A MIME-Version field marks the body as finished: reference lines, the long line and the
    // attachment list are left alone even though a folder is given. Only the header text is still
    // encoded and the address normalised.
    ASSERT_TRUE(MimeEncodeMail(*message, folder.Path()));
    EXPECT_EQ(message->Body, L({"[Attachment: x.txt]", QByteArray(100, 'y').constData()}));
    EXPECT_EQ(message->Attachments.Count(), 1);
    EXPECT_EQ(message->Header, L({"MIME-Version: 1.0", "Subject: =?ISO-8859-1?Q?S=E9?=", "From: \"Al\" <a@b.org>"}));
}

// A received message whose sender left out MIME-Version but encoded its body (a quoted-printable
// or base64 text, a multipart body with "=" in its boundary) goes on as it came, with the field
// added: its transfer encoding was replaced by 7bit (readers showed "caf=E9" and base64 lines) or
// its body encoded a second time, boundaries included.
TEST(MimeBuildEncode, EncodedBodyWithoutMimeVersionGoesOnAsItIs)
{
    struct Case {
        const char* name;
        QByteArrayList header;
        QByteArrayList body;
    } cases[] = {
        {"quoted-printable",
         {"Subject: s", "Content-Type: text/plain; charset=iso-8859-15", "Content-Transfer-Encoding: Quoted-Printable"},
         {"Preis: 10 =A4, caf=E9"}},
        {"base64", {"Subject: s", "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64"},
         {"Y2Fmw6kK"}},
        {"multipart with an 8-bit part",
         {"Subject: s", "Content-Type: multipart/mixed; boundary=\"===============1==\""},
         {"--===============1==", "Content-Type: text/plain; charset=windows-1251", "", "\xCF\xF0\xE8\xE2\xE5\xF2",
          "--===============1==--"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = MessageOf(c.header, c.body);
        ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
        EXPECT_EQ(message->Body, c.body);
        // The new field goes to the end and nothing else changes, so the sender's charset and
        // boundary still fit the body.
        EXPECT_EQ(message->Header, c.header + L({"Mime-Version: 1.0"}));
    }
    // Text of the station's own (8bit, as a decoded message is kept) is still encoded.
    auto own = MessageOf(L({"Subject: s", "Content-Type: text/plain; charset=ISO-8859-1", "Content-Transfer-Encoding: 8bit"}),
                         L({"caf\xE9"}));
    ASSERT_TRUE(MimeEncodeMail(*own, QByteArray()));
    EXPECT_EQ(own->Body, L({"caf=E9"}));
    // The field must be changed along with the body; left at 8bit, it would make readers show
    // "caf=E9" as typed.
    EXPECT_EQ(own->GetHeader("Content-Transfer-Encoding"), QByteArray("quoted-printable"));
}

TEST(MimeBuildEncode, WithoutFolderReferenceLinesStay)
{
    auto message = MessageOf(L({"Subject: s"}), L({"Text", "[Attachment: /nowhere/x.txt]"}));
    message->Attachments.AddAttachment("k.bin", "data");
    // The empty folder turns off the handling of reference lines only. The attachment the object
    // already holds is still written as a part.
    ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
    EXPECT_TRUE(message->Body.contains("[Attachment: /nowhere/x.txt]"));
    EXPECT_TRUE(message->Body.contains("Content-type: application/octet-stream; name=\"k.bin\""));
    // The attachment now lives in the body, so the list is emptied; encoding the message again
    // would otherwise add it twice.
    EXPECT_EQ(message->Attachments.Count(), 0);
}

TEST(MimeBuildEncode, AttachmentPartsByExtension)
{
    struct Case {
        const char* name;
        QByteArray data;
        const char* typeLine;
        const char* encoding;
    } cases[] = {
        {"p.JPG", "jpegdata", "Content-type: image/jpeg; name=\"p.JPG\"", "base64"},
        {"p.jpeg", "jpegdata", "Content-type: image/jpeg; name=\"p.jpeg\"", "base64"},
        {"p.png", "png", "Content-type: image/png; name=\"p.png\"", "base64"},
        {"d.PDF", "%PDF", "Content-type: application/pdf; name=\"d.PDF\"", "base64"},
        {"a.zip", "PK", "Content-type: application/zip; name=\"a.zip\"", "base64"},
        {"n.txt", "notes", "Content-type: text/plain; name=\"n.txt\"", "base64"},
        {"Gr\xFC\xDF" "e \"1\".bin", "x", "Content-type: application/octet-stream; name*=iso-8859-1''Gr%FC%DFe%20%221%22.bin",
         "base64"},
        {"p.gif", "gif", "Content-type: image/gif; name=\"p.gif\"", "base64"},
        {"p.tif", "tif", "Content-type: image/tiff; name=\"p.tif\"", "base64"},
        {"m.msg", "From: a@b.org\r\nSubject: inner\r\n\r\nBody\r\n", "Content-type: message/rfc822; name=\"m.msg\"",
         "7bit"},
        {"m.eml", Bytes({0, 1, 2, 0xFF}), "Content-type: application/octet-stream; name=\"m.eml\"", "base64"},
    };
    // The type follows from the extension in any case, but for messages the content also counts:
    // the .eml full of binary bytes is sent as octet-stream, while the readable .msg goes as
    // message/rfc822.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = MessageOf(L({"Subject: s"}), L({"Body"}));
        message->Attachments.AddAttachment(c.name, c.data);
        ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
        const QByteArrayList& body = message->Body;
        // The type line is the anchor. The disposition, the transfer encoding, a blank line and
        // the data follow it at fixed distances.
        const int at = int(body.indexOf(QByteArray(c.typeLine)));
        ASSERT_GE(at, 0) << body.join("\n").constData();
        const QByteArray typeLine(c.typeLine);
        // A name with 8-bit letters is written in the extended form "name*=". Putting "file" in
        // front of that text gives the "filename*=" expected in the disposition line.
        const qsizetype extended = typeLine.indexOf("name*=");
        EXPECT_EQ(body[at + 1], extended >= 0 ? "Content-disposition: attachment; file" + typeLine.mid(extended)
                                              : "Content-disposition: attachment; filename=\"" + QByteArray(c.name) + '"');
        EXPECT_EQ(body[at + 2], "Content-transfer-encoding: " + QByteArray(c.encoding));
        // An attached message goes in as its own lines, not base64, so its header and body can be
        // compared directly.
        if (QByteArray(c.encoding) == "7bit")
            EXPECT_EQ(body.mid(at + 4, 4), L({"From: a@b.org", "Subject: inner", "", "Body"}));
        else
            EXPECT_EQ(QByteArray::fromBase64(body[at + 4]), c.data);
    }
}

TEST(MimeBuildEncode, BoundaryAvoidsTextOfTheMessage)
{
    // The boundary carries date and time: 45000.5 is noon on 15 March 2023, which gives
    // "230315120000". With a moving clock the expected values below could differ from the
    // encoder's.
    ScopedTestClock clock(45000.5);
    const QByteArray first = MakeMimeBoundary(1);
    EXPECT_EQ(first, "bv-bndry1.230315120000");
    // The body contains the first candidate, so the encoder must pass over it and take number 2.
    // Had it kept number 1, the text could be mistaken for the end of a part.
    auto message = MessageOf(L({"Subject: s"}), QByteArrayList{"mentions " + first});
    message->Attachments.AddAttachment("a.bin", "x");
    ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
    EXPECT_EQ(GetHeaderValue("Content-type", message->Header),
              "multipart/mixed; boundary=\"" + MakeMimeBoundary(2) + '"');
    EXPECT_EQ(message->Body.first(), "--" + MakeMimeBoundary(2));
    // The closing line carries two more hyphens behind the boundary; without them a reader would
    // wait for another part.
    EXPECT_EQ(message->Body.last(), "--" + MakeMimeBoundary(2) + "--");
}

// An attached message goes raw only in a form a reader keeps whole: 8-bit bytes labelled 8bit, lines
// past the mail limit as base64, and a boundary none of its lines carries.
TEST(MimeBuildEncode, AttachedMessagesReachAReaderWhole)
{
    const QString python = TestPython();
    ASSERT_FALSE(python.isEmpty()) << "python3 is needed (scripts/install-deps.sh installs it)";
    // The third case writes the first candidate boundary into its data, and that only collides if
    // the encoder works it out at the same instant.
    ScopedTestClock clock(45000.5);
    const QByteArray head = "From: a@b.org\r\nSubject: inner\r\n\r\n";
    struct Case {
        QByteArray data;
        const char* encoding;
        const char* seen;  // what Python reads of the attached part
    } cases[] = {
        {head + "caf\xE9\r\n", "8bit", "message/rfc822 8bit inner 636166e90d0a"},
        {head + QByteArray(1200, 'x') + "\r\n", "base64", "application/octet-stream base64"},
        {head + "--" + MakeMimeBoundary(1) + "--\r\nafter\r\n", "7bit",
         "message/rfc822 7bit inner 2d2d62762d626e647279312e3233303331353132303030302d2d0d0a61667465720d0a"},
    };
    // The third case holds a line that looks like a closing boundary, followed by "after". Its
    // expected hex includes that last line: a reader would lose it if the outer message used the
    // same boundary. The 1200-character line is too long for raw mail, so the message goes as
    // base64 and loses its message/rfc822 type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        auto message = MessageOf(L({"Subject: s"}), L({"Body"}));
        message->Attachments.AddAttachment("m.eml", c.data);
        ASSERT_TRUE(MimeEncodeMail(*message, QByteArray()));
        EXPECT_TRUE(message->Body.contains("Content-transfer-encoding: " + QByteArray(c.encoding)));
        QByteArray whole = message->Header.join("\r\n") + "\r\n\r\n" + message->Body.join("\r\n") + "\r\n";
        QProcess process;
        process.start(python, {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, email
m = email.message_from_bytes(sys.stdin.buffer.read())
parts = m.get_payload()
print(len(parts))
p = parts[1]
if p.get_content_type() == 'message/rfc822':
    inner = p.get_payload(0)
    print(p.get_content_type(), p['Content-transfer-encoding'], inner['Subject'], inner.get_payload(decode=True).hex())
else:
    print(p.get_content_type(), p['Content-transfer-encoding'])
    print(p.get_payload(decode=True).hex())
)PY")});
        process.write(whole);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(20000));
        const QByteArrayList out = SplitTextLines(process.readAllStandardOutput());
        ASSERT_GE(out.size(), 2) << whole.constData();
        // Two parts are expected, the text and the attached message. More or fewer would mean that
        // the data had broken the structure.
        EXPECT_EQ(out[0], "2");
        EXPECT_EQ(out[1], QByteArray(c.seen));
        // Only the octet-stream branch of the script prints a third line, with the bytes after
        // decoding.
        if (QByteArray(c.encoding) == "base64") {
            EXPECT_EQ(out.value(2), c.data.toHex());
        }
    }
}

TEST(MimeBuildEncode, ReferencedFilesAreAttachedAndCopied)
{
    ScratchFolder files;
    // Copies of the attached files go here, separate from the folder they are read from, so a copy
    // can be told from its source.
    ScratchFolder store;
    ScopedMailFolders folders(files.Path(), store.Path());  // the station's own Files folder
    ASSERT_TRUE(WriteBytes(files.File("photo(2).jpg"), Bytes({0xFF, 0xD8, 0xFF, 0x00, 0x10})));
    // Takes the name before the attached "notes.txt" arrives. The copy must then become
    // "notes(2).txt" and leave this file unchanged.
    ASSERT_TRUE(WriteBytes(store.File("notes.txt"), "old bytes"));  // a different file of that name
    ASSERT_TRUE(WriteBytes(files.File("notes.txt"), "notes"));
    auto message = MessageOf(
        L({"From: ann@example.org", "Subject: Files", "Content-Transfer-Encoding: quoted-printable"}),
        QByteArrayList{"See attached.", "[Attachment: " + files.File("photo(2).jpg") + "]",
                       "[Attachment: " + files.File("notes.txt") + " as Other name]", "[Attachment: missing.bin]",
                       "[File Handle: handle.bin]", ""});
    LogCapture log;
    // The folder is passed without its trailing separator, which the encoder has to accept.
    ASSERT_TRUE(MimeEncodeMail(*message, store.Path().chopped(1)));
    // A referenced file that can't be found doesn't stop the message: it is logged, and an empty
    // file and an empty part take its place.
    EXPECT_TRUE(log.Text().contains("missing.bin"));
    EXPECT_EQ(message->Attachments.Count(), 0);
    // The old quoted-printable label described the single text body. On the multipart message that
    // replaces it the label would be wrong, so it is removed.
    EXPECT_EQ(GetHeaderValue("Content-Transfer-Encoding", message->Header), "");
    // The "(2)" in the source name is a copy number and is dropped, for the stored file as well as
    // for the name in the part.
    EXPECT_EQ(FileBytes(store.File("photo.jpg")), Bytes({0xFF, 0xD8, 0xFF, 0x00, 0x10}));
    EXPECT_EQ(FileBytes(store.File("notes(2).txt")), "notes");
    EXPECT_TRUE(FileExists(store.File("missing.bin")));
    EXPECT_EQ(FileBytes(store.File("notes.txt")), "old bytes");
    EXPECT_EQ(message->Body[1], "Content-Type: text/plain; charset=ISO-8859-1");
    EXPECT_EQ(message->Body[4], "See attached.");
    // A file handle line is removed from the text but makes no part, so four parts remain: the
    // text, two files and the empty one.
    EXPECT_FALSE(message->Body.contains("[File Handle: handle.bin]"));

    // Python's email package reads the same structure back.
    const QString python = TestPython();
    ASSERT_FALSE(python.isEmpty()) << "python3 is needed (scripts/install-deps.sh installs it)";
    QByteArray whole;
    for (const QByteArray& line : message->Header)
        whole += line + "\r\n";
    whole += "\r\n";
    for (const QByteArray& line : message->Body)
        whole += line + "\r\n";
    QProcess process;
    process.start(python, {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, email
m = email.message_from_bytes(sys.stdin.buffer.read())
print(m.get_content_type(), m.is_multipart(), len(m.get_payload()))
for p in m.get_payload():
    print(p.get_content_type(), p.get_filename(), p.get_payload(decode=True).hex())
)PY")});
    process.write(whole);
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    const QByteArrayList out = SplitTextLines(process.readAllStandardOutput());
    // The first hex text is "See attached." with its line end, and "6e6f746573" is "notes". That
    // file is still called notes.txt for the reader, although the stored copy is notes(2).txt and
    // the reference line gave another name. The last line ends in a blank because the missing file
    // has no bytes.
    EXPECT_EQ(out.join('|').toStdString(), L({"multipart/mixed True 4", "text/plain None 5365652061747461636865642e0d0a",
                      "image/jpeg photo.jpg ffd8ff0010", "text/plain notes.txt 6e6f746573",
                      "application/octet-stream missing.bin "}).join('|').toStdString());
}

TEST(MimeBuildEncode, TextAndFileWrappers)
{
    QByteArray text = "From: a@b.org (Al)\r\nSubject: t\r\n\r\nline\r\n";
    // Works on the caller's text in place: it is parsed, encoded like any message and written back
    // with CR LF line ends.
    ASSERT_TRUE(MimeEncodeMessageText(text, QByteArray()));
    EXPECT_EQ(text, "Subject: t\r\nMime-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                    "Content-Transfer-Encoding: 7bit\r\nFrom: \"Al\" <a@b.org>\r\n\r\nline\r\n");

    ScratchFolder folder;
    ASSERT_TRUE(WriteBytes(folder.File("in.msg"), "Subject: f\r\n\r\nbody\r\n"));
    EXPECT_TRUE(MimeEncodeMessageFile(folder.File("in.msg"), folder.File("out.msg"), QByteArray()));
    // The source file must stay as it was; the result goes only to the second path.
    EXPECT_EQ(FileBytes(folder.File("in.msg")), "Subject: f\r\n\r\nbody\r\n");
    EXPECT_TRUE(FileBytes(folder.File("out.msg")).contains("Mime-Version: 1.0\r\n"));
    // An input that doesn't exist is reported by the return value.
    EXPECT_FALSE(MimeEncodeMessageFile(folder.File("none.msg"), folder.File("out2.msg"), QByteArray()));
}

TEST(MimeBuildEncode, TextForOtherProgramsKeepsLinesWithinTheMailLimit)
{
    // Folded lines a message brings are unfolded by the encoder; a long list of recipients and a
    // long 8-bit subject were written as lines of well over 998 characters.
    QByteArray to = "To: a0@example.org";
    for (int i = 1; i < 80; ++i)
        to += ",\r\n a" + QByteArray::number(i) + "@example.org";
    QByteArray text = to + "\r\nSubject: " + QByteArray(400, '\xE9') + "\r\n\r\nline\r\n";
    ASSERT_TRUE(MimeEncodeMessageText(text, QByteArray()));
    const QByteArrayList lines = text.split('\n');
    // Splitting at LF leaves the CR on each line, so 999 here stands for the limit of 998
    // characters.
    for (const QByteArray& line : lines)
        EXPECT_LE(line.size(), 999) << line.left(40).constData();
    QByteArrayList header = SplitTextLines(text.left(text.indexOf("\r\n\r\n")));
    // The long fields come out folded, so they are joined again before the values are looked up;
    // otherwise only the first line of each would be counted.
    UnfoldHeaderLines(header);
    // Folding must not lose or double anything: one address in the first line and 79 from the loop
    // make 80.
    EXPECT_EQ(GetHeaderValue("To", header).count('@'), 80);
    EXPECT_EQ(GetHeaderValue("Subject", header).count("=E9"), 400);
}

TEST(MimeBuildEncode, InstalledIntoTheSeamKeepsOtherEntries)
{
    // Stands in for a parser set by another module. It captures nothing, so it converts to the
    // plain function pointer that is compared below.
    auto parse = [](TMail& message, int) { SplitHeaderAndBody(message.Body, &message.Header, &message.Body); };
    TMailCodecs codecs;
    codecs.ParseMessage = parse;
    ScopedCodecs scoped(codecs);
    // Fills in the encoder's entry of the table and must leave the ParseMessage entry set before
    // it alone.
    InstallMimeBuilding();
    EXPECT_EQ(MailCodecs().ParseMessage, static_cast<void (*)(TMail&, int)>(parse));
    EXPECT_EQ(MailCodecs().MimeEncodeMail, &MimeEncodeMail);

    ScratchFolder folder;
    auto message = MessageOf(L({"Subject: saved"}), L({"text"}));
    message->Attachments.AddAttachment("a.bin", "abc");
    // Saving reaches the encoder through the installed entry, which is how the attachment "abc"
    // ends up in the file as "YWJj".
    ASSERT_TRUE(message->SaveAs(folder.File("m.msg")));
    const QByteArray saved = FileBytes(folder.File("m.msg"));
    EXPECT_TRUE(saved.contains("Content-transfer-encoding: base64\r\n\r\nYWJj\r\n"));
    EXPECT_EQ(message->Attachments.Count(), 1);  // the object itself is not changed by saving
}

// Reference lines name files in the station's own folders only.
TEST(MimeBuildEncode, ReferencesOutsideTheStationFoldersAttachNothing)
{
    ScratchFolder files, outside;
    ASSERT_TRUE(WriteStringToFile(files.File("ok.txt"), "mine", false));
    ASSERT_TRUE(WriteStringToFile(outside.File("secret.txt"), "SECRET", false));
    // The folder has to exist, because the system resolves "sub/.." only through a real directory.
    // Without it the reference below would fail for that reason and prove nothing.
    QDir().mkpath(AnsiToUnicode(files.Path() + "sub"));
    // The name without its trailing separator, for building a path that climbs out of the files
    // folder and down into this one.
    const QByteArray outsideName = ExtractNamePart(outside.Path().chopped(1));
    const QByteArrayList body = {"Text", "[Attachment: ok.txt]", "[Attachment: " + outside.File("secret.txt") + "]",
                                 "[Attachment: s<" + files.Path() + "sub/../../" + outsideName + "/secret.txt>]"};
    // Three references: a bare name in the folder, a full path elsewhere, and a path that begins
    // with the files folder but leaves it through "..". The last one shows that comparing the
    // start of the path as text is not enough.
    auto message = MessageOf(L({"Subject: s"}), body);
    ASSERT_TRUE(MimeEncodeMail(*message, files.Path()));
    const QByteArray all = message->Body.join('\n');
    EXPECT_TRUE(all.contains("filename=\"ok.txt\""));
    EXPECT_TRUE(all.contains(MimeBase64Encode("mine", false)));
    // A part would carry the file as base64, so the search is for the encoded form; the plain word
    // would be missing either way.
    EXPECT_FALSE(all.contains(MimeBase64Encode("SECRET", false)));
    EXPECT_FALSE(all.contains("filename=\"secret.txt\"")) << all.constData();
    // The refused references stay as text, never again read as references.
    EXPECT_EQ(CountAttachmentLinesIn(message->Body), 0);
    // The blank put in front is what keeps the line from counting as a reference when the message
    // is read again.
    EXPECT_TRUE(all.contains(" [Attachment: " + outside.File("secret.txt") + "]"));
}

