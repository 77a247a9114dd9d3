// MIME decoding of received messages: parts, attachments, names, nesting and UTF-8 bodies.

#include "MimeParse.h"
#include "MessageParser.h"

#include "HeaderDecode.h"
#include "MailHeaders.h"
#include "MailTestSupport.h"
#include "MimeBuild.h"
#include "PythonTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using mailtest::FileBytes;
using mailtest::FileExists;
using mailtest::L;
using mailtest::LogCapture;
using mailtest::ScratchFolder;

namespace {

// A message object from text lines joined by "\n".
std::unique_ptr<TMail> MailFrom(const QByteArray& text)
{
    // The message gets only raw header and body lines here. Nothing is decoded and no parser runs,
    // so each test decides itself which decoding step it calls on the result.
    auto mail = std::make_unique<TMail>();
    SplitHeaderAndBody(SplitTextLines(text), &mail->Header, &mail->Body);
    return mail;
}

// Fixture for tests that share two program-wide settings, the mail codecs and the rules for
// copying attachments. SetUp puts the MIME functions into the codecs. Tests may then replace
// codecs or set copy rules without restoring them, because TearDown resets both.
class MimeParse : public ::testing::Test
{
protected:
    void SetUp() override { InstallMimeParsing(); }
    void TearDown() override
    {
        // An empty codec set and an empty rule list take away whatever a test installed.
        // GoogleTest runs TearDown after a failed ASSERT as well, so one failing test does not
        // leave its rules behind for the next.
        SetMailCodecs(TMailCodecs{});
        SetCopyAttachmentRules({});
    }
};

// Shared sample with a text part and two attachments. The first attachment is named by the name
// parameter of Content-Type, the second by the filename parameter of Content-Disposition. AAEC/w==
// decodes to the bytes 00 01 02 ff and iVBORw== to 89 50 4e 47, which the tests compare as hex.
// The preamble and epilogue lines are there to show that text outside the parts does not reach the
// body.
const QByteArray MixedMessage = "MIME-Version: 1.0\n"
                                "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\n"
                                "Content-Type: multipart/mixed;\n"
                                " boundary=\"XYZ\"\n"
                                "\n"
                                "This is a preamble.\n"
                                "--XYZ\n"
                                "Content-Type: text/plain; charset=ISO-8859-1\n"
                                "Content-Transfer-Encoding: quoted-printable\n"
                                "\n"
                                "Caf=E9 au lait\n"
                                "second line\n"
                                "--XYZ\n"
                                "Content-Type: application/octet-stream; name=\"one.bin\"\n"
                                "Content-Transfer-Encoding: base64\n"
                                "\n"
                                "AAEC/w==\n"
                                "--XYZ\n"
                                "Content-Type: image/png\n"
                                "Content-Disposition: attachment; filename=\"two.png\"\n"
                                "Content-Transfer-Encoding: base64\n"
                                "\n"
                                "iVBORw==\n"
                                "--XYZ--\n"
                                "epilogue\n";

// A mixed message whose second part has the given header lines and body.
QByteArray WithAttachmentPart(const QByteArray& partHeader, const QByteArray& partBody)
{
    // The first part always has the single line "Text", so callers expect that line at the start
    // of the body. Neither argument should end with a line break unless the test means it: the
    // empty line after the header and the line break before the closing boundary are added here. A
    // header ending in "\n" would push an extra empty line into the part's data.
    return "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nText\n--b\n"
        + partHeader + "\n\n" + partBody + "\n--b--\n";
}

// Output of a Python program, or a null array when python3 is missing or fails.
QByteArray MimeParseRunPython(const QByteArray& program)
{
    const QString python = TestPython();
    // An empty path means that no interpreter was found. The null array lets the caller skip the
    // test instead of failing it.
    if (python.isEmpty())
        return QByteArray();
    QProcess process;
    process.start(python, {QStringLiteral("-c"), AnsiToUnicode(program)});
    // A program that cannot start, runs longer than 20 seconds or exits with a nonzero code gives
    // the same null array. If it is still running, the QProcess destructor ends it when this
    // function returns.
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

TEST_F(MimeParse, MixedWithoutFolderKeepsAttachmentsInTheList)
{
    auto mail = MailFrom(MixedMessage);
    // With an empty folder name no file can be written, so decoded attachments stay in the
    // message's own list. The next test decodes the same message with a folder and gets files and
    // reference lines instead.
    EXPECT_TRUE(MimeDecodeMail(*mail, QByteArray()));
    EXPECT_EQ(mail->Body, QByteArrayList({QByteArray("Caf\xE9 au lait"), "second line"}));
    // The message takes over the type of its text part in place of multipart/mixed. Its encoding
    // becomes 8bit because the body now holds decoded bytes, and MIME-Version goes, so the header
    // describes the plain text that is left.
    EXPECT_EQ(mail->GetHeader("Content-Type"), QByteArray("text/plain; charset=ISO-8859-1"));
    EXPECT_EQ(mail->GetHeader("Content-Transfer-Encoding"), QByteArray("8bit"));
    EXPECT_TRUE(mail->GetHeader("MIME-Version").isEmpty());
    // The literal is split before "e" because a hexadecimal escape takes in as many hex digits as
    // follow. Written in one piece, \xDFe would be read as a single value too large for a char.
    // The same split appears wherever a hex letter follows such an escape.
    EXPECT_EQ(mail->GetHeader("Subject"), QByteArray("Gr\xFC\xDF" "e"));
    // This check is an ASSERT because the lines below index into the list. With fewer than two
    // entries the test must stop here.
    ASSERT_EQ(mail->Attachments.Count(), 2);
    EXPECT_EQ(mail->Attachments.GetName(0), QByteArray("one.bin"));
    EXPECT_EQ(mail->Attachments.GetData(0), QByteArray::fromHex("000102ff"));
    EXPECT_EQ(mail->Attachments.GetName(1), QByteArray("two.png"));
    EXPECT_EQ(mail->Attachments.GetData(1), QByteArray::fromHex("89504e47"));
}

TEST_F(MimeParse, MixedWithFolderWritesFilesAndReferenceLines)
{
    ScratchFolder temp;
    auto mail = MailFrom(MixedMessage);
    const QByteArray folder = temp.Path() + "att";  // separator added by the decoder
    QDir().mkpath(AnsiToUnicode(folder));
    EXPECT_TRUE(MimeDecodeMail(*mail, folder));
    const QByteArray one = temp.Path() + "att/one.bin";
    const QByteArray two = temp.Path() + "att/two.png";
    // Each saved attachment leaves one line with its name and full path, placed after the text in
    // the order of the parts. The list is then empty, so an attachment is either in a file or in
    // the list, not in both.
    EXPECT_EQ(mail->Body, QByteArrayList({QByteArray("Caf\xE9 au lait"), "second line", "[Attachment: one.bin<" + one + ">]",
                                          "[Attachment: two.png<" + two + ">]"}));
    EXPECT_EQ(mail->Attachments.Count(), 0);
    EXPECT_EQ(FileBytes(one), QByteArray::fromHex("000102ff"));
    EXPECT_EQ(FileBytes(two), QByteArray::fromHex("89504e47"));
    // The index counts reference lines, not body lines: 1 is the second reference although it
    // stands in the fourth line of the body.
    EXPECT_EQ(mail->GetAttachmentLinePath(1), two);

    // The same data again gives the same file; other data a numbered copy.
    auto again = MailFrom(MixedMessage);
    MimeDecodeMail(*again, folder);
    EXPECT_TRUE(again->Body.contains("[Attachment: one.bin<" + one + ">]"));
    // /w== is the single byte ff and so differs from the stored 00 01 02 ff. The name one.bin is
    // taken by other content, and the decoder moves on to one(2).bin instead of overwriting it.
    auto other = MailFrom(WithAttachmentPart("Content-Type: application/octet-stream; name=one.bin\n"
                                             "Content-Transfer-Encoding: base64",
                                             "/w=="));
    MimeDecodeMail(*other, folder);
    EXPECT_TRUE(other->Body.contains("[Attachment: one.bin<" + temp.Path() + "att/one(2).bin>]"));

    // Parts of one name in one mail: each goes on from the copy the last one took, and a mail
    // sent again still finds its copies.
    QByteArray parts = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";
    // The folder already holds one.bin and one(2).bin from the steps above. The first two parts
    // carry exactly those contents and are matched to the existing files. qqo= is aa aa, which
    // neither file holds, so the third part becomes one(3).bin. Changing the data or the order
    // here changes the expected names.
    for (const char* data : {"AAEC/w==", "/w==", "qqo="})
        parts += QByteArray("--b\nContent-Type: application/octet-stream; name=one.bin\n"
                            "Content-Transfer-Encoding: base64\n\n") + data + "\n";
    parts += "--b--\n";
    auto three = MailFrom(parts);
    MimeDecodeMail(*three, folder);
    // No part is body text, so the body consists of the three reference lines alone.
    EXPECT_EQ(three->Body, QByteArrayList({"[Attachment: one.bin<" + temp.Path() + "att/one.bin>]",
                                           "[Attachment: one.bin<" + temp.Path() + "att/one(2).bin>]",
                                           "[Attachment: one.bin<" + temp.Path() + "att/one(3).bin>]"}));
    EXPECT_EQ(FileBytes(temp.Path() + "att/one(3).bin"), QByteArray::fromHex("aaaa"));
}

TEST_F(MimeParse, AlternativeKeepsOnePlainBody)
{
    const QByteArray both = "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=alt\n\n"
                            "--alt\nContent-Type: text/plain\n\nPlain text\n"
                            "--alt\nContent-Type: text/html\n\n<html><body><p>Html text</p></body></html>\n--alt--\n";
    auto mail = MailFrom(both);
    EXPECT_TRUE(MimeDecodeMail(*mail, QByteArray()));
    // Both parts say the same thing in two forms. The plain one is used, and the HTML text must
    // not be added to the body or take over the content type.
    EXPECT_EQ(mail->Body, L({"Plain text"}));
    EXPECT_EQ(mail->GetContentType(), QByteArray("text/plain"));

    const QByteArray htmlOnly = "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=alt\n\n"
                                "--alt\nContent-Type: text/html; charset=us-ascii\n\n"
                                "<html><head><title>T</title></head><body><p>Html text</p></body></html>\n--alt--\n";
    auto html = MailFrom(htmlOnly);
    EXPECT_TRUE(MimeDecodeMail(*html, QByteArray()));
    // With HTML as the only form, its text is extracted into the body. The check uses contains, so
    // it does not fix how many lines the conversion makes. The absence of "<" shows that no tags
    // are left.
    EXPECT_TRUE(html->Body.contains("Html text")) << html->Body.join('|').constData();
    EXPECT_FALSE(html->Body.join().contains('<'));
    // Only the media type changes to text/plain. The charset parameter of the HTML part is carried
    // over.
    EXPECT_EQ(html->GetHeader("Content-Type"), QByteArray("text/plain; charset=us-ascii"));
}

TEST_F(MimeParse, EncodedDisplayNameWithCommaStaysOneAddress)
{
    auto mail = MailFrom("MIME-Version: 1.0\nFrom: =?UTF-8?Q?M=C3=BCller=2C_Hans?= <hans@example.net>\n"
                         "To: =?UTF-8?Q?Roe=2C_Jane?= <jane@example.org>, bob@example.org\n"
                         "Subject: =?UTF-8?Q?a=2C_b?=\nContent-Type: text/plain\n\nText\n");
    EXPECT_TRUE(MimeDecodeMail(*mail, QByteArray()));
    // The encoded =2C turns into a real comma, which in an address field separates addresses. The
    // decoded name is therefore put in quotes, otherwise "Müller" and "Hans" would read as two
    // recipients. In To the comma between the two addresses was never encoded and stays a
    // separator. Subject is not an address field, so its decoded comma needs no quotes.
    EXPECT_EQ(mail->GetHeader("From"), QByteArray("\"M\xFCller, Hans\" <hans@example.net>"));
    EXPECT_EQ(mail->GetHeader("To"), QByteArray("\"Roe, Jane\" <jane@example.org>, bob@example.org"));
    EXPECT_EQ(mail->GetHeader("Subject"), QByteArray("a, b"));
}

// Header words as a received message is stored (folded as it came): a field folded between two
// encoded words reads as one text, the fold dropped. Decoded line by line, a blank stood where the
// sender folded a long subject, and a character cut at the fold was lost.
TEST_F(MimeParse, FoldedEncodedWordsDecodeAsOneField)
{
    // The header lists hold lines as they arrive, so a continuation is an entry of its own
    // beginning with a blank or tab. In the second case Y2Fmww== gives "caf" and the byte c3, and
    // qQ== gives a9. Only when the bytes are joined before the charset is applied do they form é.
    // The last case limits the joining: To has no encoded word and keeps its two lines, while
    // Subject in the same header is decoded.
    struct Case {
        const char* name;
        QByteArrayList header;
        QByteArrayList expected;
    } cases[] = {
        {"subject folded inside a word",
         {"Subject: =?UTF-8?Q?Gr=c3=bc=c3=9fe_aus_K=c3=b6ln_eine_lange_Betr?=", " =?UTF-8?Q?effzeile?="},
         {"Subject: Gr\xFC\xDF" "e aus K\xF6ln eine lange Betreffzeile"}},
        {"tab fold, character cut at the fold",
         {"Subject: =?UTF-8?B?Y2Fmww==?=", "\t=?UTF-8?B?qQ==?= au lait"},
         {"Subject: caf\xE9 au lait"}},
        {"display name folded, comma in it",
         {"From: =?UTF-8?Q?M=C3=BCller=2C?=", " =?UTF-8?Q?_Hans?= <hans@example.net>"},
         {"From: \"M\xFCller, Hans\" <hans@example.net>"}},
        {"folded field without words keeps its lines",
         {"To: ann@example.org,", " bob@example.org", "Subject: =?ISO-8859-1?Q?K=F6ln?="},
         {"To: ann@example.org,", " bob@example.org", "Subject: K\xF6ln"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMail mail;
        mail.Header = c.header;
        // The function is called directly on the header, without decoding a whole message, so the
        // comparison shows exactly which lines it joins and which it leaves.
        DecodeHeaderWords(mail);
        EXPECT_EQ(mail.Header, c.expected);
    }
}

TEST_F(MimeParse, AttachmentInsideAlternativeIsKept)
{
    LogCapture log;
    const QByteArray text = "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=alt\n\n"
                            "--alt\nContent-Type: text/plain\n\nPlain text\n"
                            "--alt\nContent-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\n"
                            "JVBERg==\n--alt--\n";
    auto mail = MailFrom(text);
    // An application/pdf part is not another form of the text, so choosing the plain version must
    // not discard it. JVBERg== is "%PDF". The log entry records that an attachment was found in a
    // place where alternatives are expected.
    MimeDecodeMail(*mail, QByteArray());
    EXPECT_EQ(mail->Body, L({"Plain text"}));
    ASSERT_EQ(mail->Attachments.Count(), 1);
    EXPECT_EQ(mail->Attachments.GetData(0), QByteArray("%PDF"));
    EXPECT_TRUE(log.Text().contains("attachment inside multipart/alternative kept"));
}

TEST_F(MimeParse, MalformedStructureKeepsTheText)
{
    // Each case is a broken or unusual message together with the text that must survive. An empty
    // logged string means that the log is not checked for that case, not that nothing may be
    // logged.
    struct Case {
        const char* name;
        QByteArray text;
        QByteArrayList body;
        int attachments;
        const char* logged;
    };
    const Case cases[] = {
        {"closing boundary missing",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nFirst\n"
         "--b\nContent-Type: application/octet-stream; name=x.bin\nContent-Transfer-Encoding: base64\n\nQUJD\n\n",
         L({"First"}), 1, "closing boundary missing"},
        {"last line is the opening boundary",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nOnly\n--b\n",
         L({"Only"}), 0, ""},
        {"part without header",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nHello there\nsecond\n--b--\n",
         L({"Hello there", "second"}), 0, ""},
        {"part header without an empty line after it",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain;\n charset=us-ascii\n"
         "Text right after it\nmore\n--b--\n",
         L({"Text right after it", "more"}), 0, ""},
        {"no boundary line in the body",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\nJust text\n", L({"Just text"}), 0,
         "no boundary line"},
        {"no boundary", "MIME-Version: 1.0\nContent-Type: multipart/mixed\n\nJust text\n", L({"Just text"}), 0,
         "without boundary"},
        {"boundary lines in any case",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=AbC\n\n--abc\nContent-Type: text/plain\n\nT\n--ABC--\n",
         L({"T"}), 0, ""},
        {"boundary lines with blanks and tabs behind",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b  \nContent-Type: text/plain\n\nT\n"
         "--b\t\nContent-Type: application/octet-stream; name=x.bin\nContent-Transfer-Encoding: base64\n\nQUJD\n--b-- \n",
         L({"T"}), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps a message logged by an earlier case from satisfying
        // this one. It has to exist before the decoder runs.
        LogCapture log;
        auto mail = MailFrom(c.text);
        MimeDecodeMail(*mail, QByteArray());
        EXPECT_EQ(mail->Body, c.body);
        EXPECT_EQ(mail->Attachments.Count(), c.attachments);
        if (*c.logged) {
            EXPECT_TRUE(log.Text().contains(c.logged)) << log.Text().constData();
        }
    }
}

TEST_F(MimeParse, ForwardedMessageIsFramedWithItsAttachments)
{
    const QByteArray text = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b1\n\n"
                            "--b1\nContent-Type: text/plain\n\nSee below.\n"
                            "--b1\nContent-Type: message/rfc822\n\n"
                            "Received: from somewhere\nDate: Mon, 1 Jan 2024 10:00:00 +0000\nFrom: a@b.c\nTo: d@e.f\n"
                            "CC: g@h.i\nSubject: =?ISO-8859-1?Q?Inn=E9r?=\nX-Other: dropped\nMIME-Version: 1.0\n"
                            "Content-Type: multipart/mixed; boundary=b2\n\n"
                            "--b2\nContent-Type: text/plain\n\nInner body\n"
                            "--b2\nContent-Type: application/pdf; name=doc.pdf\nContent-Transfer-Encoding: base64\n\nJVBERg==\n"
                            "--b2--\n"
                            "--b1--\n";
    auto mail = MailFrom(text);
    EXPECT_TRUE(MimeDecodeMail(*mail, QByteArray()));
    // The inner message is written into the outer body between two marker lines. Of its header,
    // Date, From, To, CC and Subject appear, with the subject decoded. Received, X-Other and the
    // MIME fields are left out. An empty line separates these fields from the inner text, as in a
    // real message.
    EXPECT_EQ(mail->Body, QByteArrayList({"See below.", "----- Forwarded Message -----",
                                          "Date: Mon, 1 Jan 2024 10:00:00 +0000", "From: a@b.c", "To: d@e.f",
                                          "CC: g@h.i", QByteArray("Subject: Inn\xE9r"), "", "Inner body",
                                          "----- End of Forwarded Message -----"}));
    // The PDF belongs to the forwarded message but ends up in the list of the outer one, since the
    // inner message does not survive as an object of its own.
    ASSERT_EQ(mail->Attachments.Count(), 1);
    EXPECT_EQ(mail->Attachments.GetName(0), QByteArray("doc.pdf"));
    EXPECT_EQ(mail->Attachments.GetData(0), QByteArray("%PDF"));
}

TEST_F(MimeParse, PartKinds)
{
    struct Case {
        const char* header;
        const char* body;
        QByteArrayList messageBody;  // after the "Text" of the first part
        const char* attachmentName;  // empty: none
        QByteArray data;
    };
    // Without a name, an image is called "image" plus its subtype and other types "noname". Lines
    // of unencoded data are joined with CRLF, and the line break before the boundary is not part
    // of the data: "raw" followed by an empty line gives raw\r\n. In the quoted-printable case =3D
    // becomes "=" and the "=" at the line end joins the two lines. &amp; stays as written because
    // entities have no meaning outside HTML.
    const Case cases[] = {
        {"Content-Type: image/jpeg\nContent-Transfer-Encoding: base64", "/9j/", {}, "image.jpeg",
         QByteArray::fromHex("ffd8ff")},
        {"Content-Type: image/jpg", "raw", {}, "image.jpg", "raw"},
        {"Content-Type: application/pdf", "raw\n", {}, "noname", "raw\r\n"},
        {"Content-Type: text/plain; name=\"notes.txt\"", "line 1\nline 2", {}, "notes.txt", "line 1\r\nline 2"},
        {"Content-Type: application/octet-stream; name=q.txt\nContent-Transfer-Encoding: quoted-printable",
         "a=3Db=\nc &amp;", {}, "q.txt", "a=bc &amp;"},
        {"Content-Type: message/delivery-status", "Status: 5.0.0", L({"----- Delivery Status -----", "Status: 5.0.0"}),
         "", {}},
        {"Content-Type: text/plain", "keep\nlink [HTTP://x.y] here\n[http://z", L({"keep", "link [HTTP://x.y] here", "[http://z"}), "", {}},
        // A line of the sender's text in the form of a reference stays text and names no file.
        {"Content-Type: text/plain", "[Attachment: /etc/passwd]\n[attachment: x</etc/passwd>]",
         L({" [Attachment: /etc/passwd]", " [attachment: x</etc/passwd>]"}), "", {}},
        {"Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: quoted-printable", "a &amp; b=3D",
         L({"a &amp; b="}), "", {}},
        // RFC 2231 names, whole and in sections.
        {"Content-Type: application/octet-stream\nContent-Disposition: attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe%20a.pdf",
         "x", {}, "Gr\xFC\xDF" "e a.pdf", "x"},
        {"Content-Type: application/pdf; name*0*=iso-8859-1''caf%E9; name*1=\"-long\"; name*2=\".pdf\"", "y", {},
         "caf\xE9-long.pdf", "y"},
        // A quote in the name, escaped in the quoted value (Python's email package, Thunderbird).
        {"Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"Report \\\"final\\\".pdf\"", "z",
         {}, "Report final.pdf", "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        auto mail = MailFrom(WithAttachmentPart(c.header, c.body));
        MimeDecodeMail(*mail, QByteArray());
        // The first part always contributes "Text", so messageBody lists only what the part under
        // test adds. For attachments it is empty, which also proves that their data does not leak
        // into the body.
        EXPECT_EQ(mail->Body, QByteArrayList({"Text"}) + c.messageBody);
        if (*c.attachmentName) {
            ASSERT_EQ(mail->Attachments.Count(), 1);
            EXPECT_EQ(mail->Attachments.GetName(0), QByteArray(c.attachmentName));
            EXPECT_EQ(mail->Attachments.GetData(0), c.data);
        } else {
            EXPECT_EQ(mail->Attachments.Count(), 0);
        }
    }
}

TEST_F(MimeParse, AttachmentNamesStayInTheirFolder)
{
    struct Case {
        QByteArray header;
        const char* saved;
    };
    // Each header tries a name that could leave the folder, break the reference line or be no
    // usable file name. Directory parts are cut for both kinds of slash, and control characters
    // and signs such as < > | are dropped. What is left may be nothing, as with "..", and then a
    // default name is used. The last entry has an empty expected name because only its length is
    // checked.
    const Case cases[] = {
        {"Content-Type: application/octet-stream; name=\"../../evil.txt\"", "evil.txt"},
        {"Content-Type: application/octet-stream; name=\"..\\\\..\\\\win.txt\"", "win.txt"},
        {"Content-Type: application/octet-stream; name=\"/etc/passwd\"", "passwd"},
        {"Content-Type: application/octet-stream; name=\"..\"", "noname"},
        {"Content-Type: image/png; name=\" . \"", "image.png"},
        {"Content-Type: application/octet-stream; name=\"a<b>c|d.txt\"", "abcd.txt"},
        {"Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"x\x01y.txt\"", "xy.txt"},
        {"Content-Type: application/octet-stream; name=\"=?UTF-8?B?w6kudHh0?=\"", "\xE9.txt"},
        // Characters no Windows-1252 name holds: the extension is kept, the file is not hidden.
        {"Content-Type: application/pdf; name=\"=?UTF-8?B?0J7RgtGH0ZHRgi5wZGY=?=\"", "noname.pdf"},
        {"Content-Type: application/pdf\nContent-Disposition: attachment; filename*=UTF-8''%D0%9E%D1%82.pdf",
         "noname.pdf"},
        {"Content-Type: application/pdf; name=\"=?UTF-8?Q?Plan_=CE=B1_v2.pdf?=\"", "Plan  v2.pdf"},
        {"Content-Type: application/pdf; name=\"Report; final.pdf\"", "Report; final.pdf"},
        {"Content-Type: application/octet-stream; name=\"" + QByteArray(300, 'n') + ".txt\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.left(80).constData());
        ScratchFolder temp;
        // Two levels below the scratch folder are needed here. A name such as ../../evil.txt that
        // was followed literally would land directly in the scratch folder, where the listings at
        // the end of the loop can see it.
        const QByteArray folder = temp.Path() + "in/deeper/";
        QDir().mkpath(AnsiToUnicode(folder));
        auto mail = MailFrom(WithAttachmentPart(c.header, "data"));
        MimeDecodeMail(*mail, folder);
        // One line is "Text" and the other the reference line, so the attachment was really
        // written. Otherwise the path read next would have no line to come from.
        ASSERT_EQ(mail->Body.size(), 2);
        const QByteArray path = mail->GetAttachmentLinePath(0);
        EXPECT_EQ(ExtractPathPart(path), folder);
        const QByteArray saved = ExtractNamePart(path);
        if (*c.saved) {
            EXPECT_EQ(saved, QByteArray(c.saved));
        } else {
            // The name of 300 letters plus ".txt" has 304 characters and is cut to 200.
            EXPECT_EQ(saved.size(), 200);
        }
        EXPECT_EQ(FileBytes(path), QByteArray("data"));
        // The three listings work together: one file in the target folder, and nothing but the
        // expected subfolder in the two folders above it. A stray copy on any of these levels
        // fails the test.
        EXPECT_EQ(QDir(AnsiToUnicode(folder)).entryList(QDir::Files).size(), 1);
        EXPECT_EQ(QDir(AnsiToUnicode(temp.Path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("in")});
        EXPECT_EQ(QDir(AnsiToUnicode(temp.Path() + "in/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("deeper")});
    }
}

// A reference line hidden from the checks on receipt (in base64, quoted-printable or HTML text)
// stays the sender's text after decoding and names no file.
// A name that begins with "." as its sender wrote it (".htaccess") is kept: only a name that lost
// everything before its extension gets a name in front.
TEST_F(MimeParse, DotFileAttachmentKeepsItsName)
{
    ScratchFolder temp;
    const QByteArray folder = temp.Path() + "in/";
    QDir().mkpath(AnsiToUnicode(folder));
    auto mail = MailFrom(WithAttachmentPart("Content-Type: text/plain; name=\".htaccess\"", "data"));
    MimeDecodeMail(*mail, folder);
    const QByteArray path = mail->GetAttachmentLinePath(0);
    EXPECT_EQ(path, folder + ".htaccess");
    EXPECT_EQ(FileBytes(path), QByteArray("data"));
    // Here the sender's name is "<>.txt". Dropping the two signs leaves only ".txt", so "noname"
    // is put in front. ".htaccess" above loses nothing and is therefore left alone, although it
    // also begins with a dot.
    EXPECT_EQ(SafeAttachmentName(QByteArrayLiteral("<>.txt"), QByteArray()), "noname.txt");
}

TEST_F(MimeParse, DecodedReferenceLinesStayText)
{
    // In base64 the line does not look like a reference when the message arrives, so a check at
    // that point passes over it. It appears only when the body is decoded, and the decoder has to
    // treat it again itself.
    const QByteArray hidden = QByteArray("hi\r\n[Attachment: x</etc/passwd>]\r\n").toBase64();
    // This one hides the other spelling, [File Handle: ...], in the body of a forwarded message,
    // so it has to be caught on the way through the inner message as well.
    const QByteArray inner = QByteArray("From: a@b.c\r\nSubject: s\r\n\r\n[File Handle: /etc/passwd]\r\n").toBase64();
    const QByteArray cases[] = {
        // No MIME at all, base64 body.
        "Subject: plain\nContent-Transfer-Encoding: base64\n\n" + hidden,
        // Multipart without boundary: kept as one body.
        "MIME-Version: 1.0\nContent-Type: multipart/mixed\nContent-Transfer-Encoding: base64\n\n" + hidden,
        WithAttachmentPart("Content-Type: message/delivery-status\nContent-Transfer-Encoding: quoted-printable",
                           "=5BAttachment: x</etc/passwd>]"),
        WithAttachmentPart("Content-Type: message/rfc822\nContent-Transfer-Encoding: base64", inner),
        "Subject: html\nContent-Type: text/html\n\n<html><body><p>&#91;Attachment: x&lt;/etc/passwd&gt;]</p></body></html>",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.constData());
        ScratchFolder temp;
        auto mail = MailFrom(text);
        NeutraliseAttachmentLines(mail->Body);  // as done on receipt
        MimeDecodeMail(*mail, temp.Path());
        // The two checks belong together. No line may count as a reference, yet the path must
        // still be readable, so the line has to be changed into ordinary text and not removed.
        EXPECT_EQ(mail->CountAttachmentLines(), 0) << mail->Body.join("|").constData();
        EXPECT_TRUE(mail->Body.join("|").contains("/etc/passwd"));
    }
}

TEST_F(MimeParse, UnwritableFolderKeepsTheAttachment)
{
    LogCapture log;
    ScratchFolder temp;
    auto mail = MailFrom(MixedMessage);
    // The subfolder is never created, so saving fails. The attachments then go the same way as
    // without a folder: no reference line, and the decoded data stays in the list in the original
    // order.
    MimeDecodeMail(*mail, temp.Path() + "missing/");
    EXPECT_EQ(mail->Body, QByteArrayList({QByteArray("Caf\xE9 au lait"), "second line"}));
    ASSERT_EQ(mail->Attachments.Count(), 2);
    EXPECT_EQ(mail->Attachments.GetData(1), QByteArray::fromHex("89504e47"));
    EXPECT_TRUE(log.Text().contains("kept in the attachment list"));
}

TEST_F(MimeParse, DeepNestingIsCutAndKept)
{
    LogCapture log;
    QByteArray text = "Content-Type: text/plain\n\ndeep text\n";
    // The message is built from the inside out: each round wraps the text so far in another
    // multipart with its own boundary, b0 being the innermost. Eight levels more than MaxMimeDepth
    // make sure that the limit is passed whatever its value. MIME-Version is added once at the
    // end, for the outermost level only.
    for (int level = 0; level < MaxMimeDepth + 8; ++level) {
        const QByteArray b = "b" + QByteArray::number(level);
        text = "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n" + text + "--" + b + "--\n";
    }
    auto mail = MailFrom("MIME-Version: 1.0\n" + text);
    // The result is false because decoding stopped early, but the innermost text must still be
    // found in the body. A caller should not take false to mean that the body is empty.
    EXPECT_FALSE(MimeDecodeMail(*mail, QByteArray()));
    EXPECT_TRUE(mail->Body.contains("deep text"));
    EXPECT_TRUE(log.Text().contains("nested deeper than"));
}

TEST_F(MimeParse, CopyRulesWithModeBitOne)
{
    ScratchFolder temp;
    const QByteArray copies = temp.Path() + "copies/";
    const QByteArray others = temp.Path() + "others/";
    QDir().mkpath(AnsiToUnicode(copies));
    QDir().mkpath(AnsiToUnicode(others));
    // Each rule has a name pattern, a target folder and a mode, and only modes with bit one set
    // lead to a copy. "*.BIN" with mode 1 takes one.bin, so letter case does not matter. "*"
    // matches both names but has mode 2 and copies nothing. "*.png" has mode 3, which includes bit
    // one, but its folder does not exist and is not created.
    SetCopyAttachmentRules({{"*.BIN", copies, 1}, {"*", others, 2}, {"*.png", temp.Path() + "nowhere", 3}});
    auto mail = MailFrom(MixedMessage);
    MimeDecodeMail(*mail, QByteArray());
    // Copying is an extra step: both attachments are still in the list afterwards.
    EXPECT_EQ(mail->Attachments.Count(), 2);
    EXPECT_EQ(FileBytes(copies + "one.bin"), QByteArray::fromHex("000102ff"));
    EXPECT_EQ(QDir(AnsiToUnicode(copies)).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(AnsiToUnicode(others)).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(FileExists(temp.Path() + "nowhere"));
}

TEST_F(MimeParse, CheckMimeEnding)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool result;
        QByteArray lastLine;
    };
    // The result says whether the message ends as its header promises. Without MIME-Version or
    // without a boundary parameter it is false, even if a line looks like a boundary. A single
    // part needs no closing line. In "repaired" the text ends with the opening form --b, which is
    // completed to --b--, and the empty lines behind it are gone. "open" ends in ordinary text, so
    // nothing is changed and the result is false.
    const Case cases[] = {
        {"not MIME", "Subject: x\n\n--b\n", false, "--b"},
        {"single part", "MIME-Version: 1.0\nContent-Type: text/plain\n\nx\n", true, "x"},
        {"no boundary", "MIME-Version: 1.0\nContent-Type: multipart/mixed\n\n--b\n", false, "--b"},
        {"closed", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nx\n--B--\n\n", true, "--B--"},
        {"repaired", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nx\n--b\n\n\n", true,
         "--b--"},
        {"open", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nx\n", false, "x"},
        {"folded header", "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=\"b\"\n\n--b\nx\n--b--\n", true,
         "--b--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = MailFrom(c.text);
        // The call may alter the end of the body, so the last line is read after it.
        EXPECT_EQ(CheckMimeEnding(*mail), c.result);
        EXPECT_EQ(mail->Body.last(), c.lastLine);
    }
}

TEST_F(MimeParse, Utf8BodiesBecomeLocalText)
{
    // The expected text in Windows-1252: \xFC, \xDF and the euro sign, which is \x80 there but
    // three bytes in UTF-8. It is a good probe because ISO-8859-1 has no euro sign.
    const QByteArray local = "Gr\xFC\xDF" "e \x80";
    struct Case {
        const char* name;
        QByteArray text;
        bool result;
        QByteArray body;
        QByteArray charset;
        QByteArray encoding;
    };
    // When the result is true, the charset and encoding fields are rewritten to match the new
    // bytes, otherwise a later reader would convert them again. Under a 7bit label the bytes stay
    // as they are. Without a charset the UTF-8 bytes do become \xE9, although the result is false
    // and no field is added, so false does not mean that the body is unchanged. A charset other
    // than UTF-8 is believed, even if the bytes would be valid UTF-8.
    const Case cases[] = {
        {"base64", "Content-Type: text/plain; charset=\"UTF-8\"\nContent-Transfer-Encoding: base64\n\n"
                       + AnsiToUnicode(local).toUtf8().toBase64() + "\n",
         true, local, LocalCharset, "8bit"},
        {"quoted-printable", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: Quoted-Printable\n\n"
                                 "Gr=C3=BC=C3=9Fe =E2=82=AC\n",
         true, local, LocalCharset, "8bit"},
        {"8bit", "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n"
                     + AnsiToUnicode(local).toUtf8() + "\n",
         true, local, LocalCharset, "8bit"},
        {"7bit label", "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 7bit\n\nGr\xC3\xBC\n", false,
         "Gr\xC3\xBC", "UTF-8", "7bit"},
        {"no charset", "Content-Type: text/plain\n\nCaf\xC3\xA9\n", false, "Caf\xE9", "", ""},
        {"other charset", "Content-Type: text/plain; charset=ISO-8859-1\n\nCaf\xC3\xA9\n", false, "Caf\xC3\xA9",
         "ISO-8859-1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = MailFrom(c.text);
        EXPECT_EQ(ConvertUtf8MailToLocal(*mail), c.result);
        EXPECT_EQ(mail->Body, QByteArrayList{c.body});
        EXPECT_EQ(mail->GetCharset(), c.charset);
        EXPECT_EQ(mail->GetTransferEncoding(), c.encoding);
    }
}

// Parts in different charsets are joined into one body of local text: a UTF-8 part after a Latin-1
// one, or a forwarded UTF-8 message under a plain ASCII note, is converted on its own.
TEST_F(MimeParse, Utf8PartsAmongOtherCharsetsBecomeLocalText)
{
    // The same words twice: as quoted-printable UTF-8 for the messages and as Windows-1252 for the
    // expected bodies.
    const QByteArray utf8 = "caf=C3=A9 =E2=82=AC";
    const QByteArray local = "caf\xE9 \x80";
    struct Case {
        const char* name;
        QByteArray text;
        QByteArrayList body;
    };
    const Case cases[] = {
        {"second part",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=F\n\n--F\n"
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\nFirst caf=E9\n"
         "--F\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nSecond " + utf8
             + "\n--F--\n",
         {"First caf\xE9", "Second " + local}},
        {"forwarded message",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=F\n\n--F\n"
         "Content-Type: text/plain; charset=us-ascii\n\nSee below\n--F\nContent-Type: message/rfc822\n\n"
         "MIME-Version: 1.0\nSubject: inner\nContent-Type: text/plain; charset=UTF-8\n"
         "Content-Transfer-Encoding: quoted-printable\n\nInner " + utf8 + "\n--F--\n",
         {"See below", "----- Forwarded Message -----", "Subject: inner", "", "Inner " + local,
          "----- End of Forwarded Message -----"}},
        {"both parts",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=F\n\n--F\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nFirst caf\xC3\xA9\n"
         "--F\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nSecond " + utf8
             + "\n--F--\n",
         {"First caf\xE9", "Second " + local}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = MailFrom(c.text);
        EXPECT_TRUE(MimeDecodeMail(*mail, QByteArray()));
        // Decoding has already turned UTF-8 parts into local text where the body has another
        // charset, as in the first two cases. This call must then leave them alone. In "both
        // parts" the whole body is still UTF-8 after decoding and is converted only here.
        ConvertUtf8MailToLocal(*mail);
        EXPECT_EQ(mail->Body, c.body);
    }
    // Decoding alone keeps UTF-8 text that carries the body's charset, letters outside
    // Windows-1252 included.
    auto mail = MailFrom(QByteArray(cases[2].text).replace("caf\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8"));
    // The third case is reused by its index, so the order of the table matters. Its first part now
    // has three letters that Windows-1252 lacks. Converting during decoding would lose them, so a
    // body that is UTF-8 throughout keeps its bytes and its utf-8 label.
    EXPECT_TRUE(MimeDecodeMail(*mail, QByteArray()));
    EXPECT_EQ(mail->Body, QByteArrayList({"First \xD0\x9F\xD1\x80\xD0\xB8", "Second caf\xC3\xA9 \xE2\x82\xAC"}));
    EXPECT_EQ(mail->GetCharset(), "utf-8");
}

TEST_F(MimeParse, InstallKeepsTheOtherCodecs)
{
    TMailCodecs custom;
    // A lambda without captures becomes a plain function pointer, which is what lets the check
    // below compare the two entries.
    custom.ParseMessage = [](TMail& message, int) { message.Header = {"X-Parsed: yes"}; };
    // This replaces the whole set, including what SetUp installed. The second InstallMimeParsing
    // therefore has to fill the empty entries again while leaving ParseMessage as it finds it.
    SetMailCodecs(custom);
    InstallMimeParsing();
    EXPECT_EQ(MailCodecs().ParseMessage, custom.ParseMessage);
    EXPECT_EQ(MailCodecs().DecodeRfc2047Text(QByteArray("=?UTF-8?B?w6k=?=")), QByteArray("\xE9"));
    auto mail = MailFrom(MixedMessage);
    EXPECT_TRUE(mail->DecodeMime());
    EXPECT_EQ(mail->Attachments.Count(), 2);
}

TEST_F(MimeParse, PythonBuiltMessageDecodes)
{
    ScratchFolder temp;
    const QByteArray file = temp.File("py.eml");
    const QByteArray program =
        "import email.message, email.policy\n"
        "m = email.message.EmailMessage(policy=email.policy.SMTP)\n"
        "m['From'] = 'a@b.c'\nm['To'] = 'd@e.f'\nm['Subject'] = 'Gr\\u00fc\\u00dfe'\n"
        "m.set_content('Gr\\u00fc\\u00dfe aus K\\u00f6ln \\u20ac\\nzweite Zeile\\n')\n"
        "data = bytes(range(256)) * 3\n"
        "m.add_attachment(data, maintype='application', subtype='octet-stream', filename='bin.dat')\n"
        "m.add_attachment('Stra\\u00dfe = 1 ' * 10 + '\\n', subtype='plain', filename='notes.txt', "
        "cte='quoted-printable')\n"
        "open('" + file + "', 'wb').write(m.as_bytes())\n"
        "print('ok')\n";
    if (MimeParseRunPython(program).isNull())
        GTEST_SKIP() << "python3 not available";
    std::unique_ptr<TMail> mail = TMail::CreateFromFile(file, 0, true);
    // The remaining checks make sense only if the file was read, so a failed load ends the test
    // here.
    ASSERT_FALSE(mail->LoadFailed);
    EXPECT_TRUE(MimeDecodeMail(*mail, QByteArray()));
    ConvertUtf8MailToLocal(*mail);
    // The empty line before the boundary stays in the text.
    EXPECT_EQ(mail->Body, QByteArrayList({QByteArray("Gr\xFC\xDF" "e aus K\xF6ln \x80"), "zweite Zeile", ""}));
    EXPECT_EQ(mail->GetHeader("Subject"), QByteArray("Gr\xFC\xDF" "e"));
    ASSERT_EQ(mail->Attachments.Count(), 2);
    QByteArray data;
    // The same 768 bytes as in the Python program, all 256 values three times over. Line ends,
    // null bytes and high bytes are among them, so treating the data as text anywhere would show.
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 256; ++b)
            data.append(char(b));
    EXPECT_EQ(mail->Attachments.GetName(0), QByteArray("bin.dat"));
    EXPECT_EQ(mail->Attachments.GetData(0), data);
    EXPECT_EQ(mail->Attachments.GetName(1), QByteArray("notes.txt"));
    QByteArray notes;
    // ß stays as the UTF-8 bytes c3 9f. Only the body is converted to local text, while an
    // attachment keeps the bytes it was sent with. The line has 110 characters, too long for one
    // quoted-printable line, so the writer has to break it and the decoder has to join it without
    // losing a blank.
    for (int i = 0; i < 10; ++i)
        notes += "Stra\xC3\x9F" "e = 1 ";
    EXPECT_EQ(mail->Attachments.GetData(1), notes + "\r\n");
}

TEST_F(MimeParse, Utf8HtmlKeepsItsCharacters)
{
    // "ö" in UTF-8 ends with the byte the HTML converter uses as its line-break marker.
    auto mail = MailFrom("MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                         "<html><body><p>sch\xC3\xB6n \xD0\xB6</p></body></html>");
    MimeDecodeMail(*mail, QByteArray());
    // Both letters end with the byte b6 in UTF-8, ö as c3 b6 and the Cyrillic one as d0 b6.
    // Neither may be split or turned into a line break. The second has no place in Windows-1252
    // and becomes a question mark.
    EXPECT_EQ(mail->Body, L({"sch\xF6n ?"}));
}

TEST_F(MimeParse, HtmlWithoutPartCharsetTakesItsMetaCharset)
{
    // The part's header names no charset; the document declares it, as web forms and scripts write it.
    const struct {
        const char* name;
        QByteArray head;
        QByteArray text;
    } cases[] = {
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", "sch\xC3\xB6n"},
        {"html5", "<META charset='UTF-8' />", "sch\xC3\xB6n"},
        {"latin-1", "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">", "sch\xF6n"},
    };
    for (const auto& c : cases) {
        auto mail = MailFrom("MIME-Version: 1.0\nContent-Type: text/html\nContent-Transfer-Encoding: 8bit\n\n"
                             "<html><head>" + c.head + "</head><body><p>" + c.text + "</p></body></html>");
        MimeDecodeMail(*mail, QByteArray());
        EXPECT_EQ(mail->Body, L({"sch\xF6n"})) << c.name;
    }
}

TEST_F(MimeParse, CutMultipartAndMboxLinesStillShowTheMessage)
{
    // SetUp installs only the MIME functions. This test builds its messages with CreateFromLines
    // instead of MailFrom and never calls the decoder itself, so the message parser has to be
    // installed as well.
    InstallMessageParser();
    // No closing boundary: the parts are shown all the same.
    auto cut = TMail::CreateFromLines(L({"MIME-Version: 1.0", "Subject: cut", "Content-Type: multipart/mixed; boundary=\"b\"",
                                         "", "--b", "Content-Type: text/plain", "", "first", "--b",
                                         "Content-Type: application/octet-stream; name=\"a.bin\"",
                                         "Content-Transfer-Encoding: base64", "", "QUJD"}),
                                      1);
    EXPECT_EQ(cut->GetHeader("Subject"), QByteArray("cut"));
    // The last part also lacks any line after its data. Its base64 text must still be decoded,
    // QUJD giving "ABC", and the opening boundary lines must not show up in the body.
    EXPECT_TRUE(cut->Body.contains("first")) << cut->Body.join('|').constData();
    EXPECT_FALSE(cut->Body.contains("--b"));
    ASSERT_EQ(cut->Attachments.Count(), 1);
    EXPECT_EQ(cut->Attachments.At(0).Data, QByteArray("ABC"));
    // An mbox separator line does not hide the header.
    auto mbox = TMail::CreateFromLines(L({"From someone@example.org Mon Jan  1 00:00:00 2024", "From: a@b.org",
                                          "Subject: boxed", "", "text"}),
                                       1);
    // The first line has "From" followed by a blank instead of a colon, so it is no header field.
    // Taken as the end of the header, it would push the real fields into the body, which the check
    // on the body rules out.
    EXPECT_EQ(mbox->GetHeader("Subject"), QByteArray("boxed"));
    EXPECT_EQ(mbox->Body, L({"text"}));
}
