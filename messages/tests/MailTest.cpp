#include "Mail.h"
#include "MailHeaders.h"
#include "MailTestSupport.h"
#include "PythonTestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace mailtest;

namespace {

// Sorted by name, so the fixtures are visited in the same order on every run. The list holds bare
// file names, which callers pass to Fixture again to get a path.
QByteArrayList RfcFixtures()
{
    const QDir dir(AnsiToUnicode(Fixture("")));
    QByteArrayList names;
    for (const QString& name : dir.entryList({QStringLiteral("rfc-*.msg")}, QDir::Files, QDir::Name))
        names << UnicodeToAnsi(name);
    return names;
}

// Records what the parser seam was asked and splits plainly.
int g_parseCalls = 0;
// Starts at -1, an option value no test here passes, so a parser that was never called cannot look
// like one that was.
int g_parseOptions = -1;
// On entry the body holds the whole message. It is source and target of the split at once, which
// SplitHeaderAndBody allows.
void MailCountingParse(TMail& message, int options)
{
    ++g_parseCalls;
    g_parseOptions = options;
    SplitHeaderAndBody(message.Body, &message.Header, &message.Body);
}

int g_encodeCalls = 0;
// Turns the message itself into a multipart one: the body becomes text with boundary "b", the
// attachments move into it and two header fields are added. The caller therefore has to pass a
// copy if it wants to keep its message.
bool FakeMimeEncode(TMail& message, const QByteArray& folder)
{
    ++g_encodeCalls;
    EXPECT_TRUE(folder.isEmpty());
    QByteArrayList body{"--b", "", "text part"};
    // Each attachment becomes three lines: boundary, name and base64 data. The bytes 1, 2, 3 come
    // out as "AQID".
    for (int i = 0; i < message.Attachments.Count(); ++i)
        body << "--b" << "name: " + message.Attachments.GetName(i) << message.Attachments.GetData(i).toBase64();
    body << "--b--";
    message.Body = body;
    message.Attachments.Clear();
    message.SetHeader("Mime-Version", "1.0");
    message.SetHeader("Content-type", "multipart/mixed; boundary=\"b\"");
    return true;
}

// The Python script sends names, values and bodies as base64, because JSON text cannot carry
// arbitrary 8-bit bytes.
QByteArray Unbase64(const QJsonValue& value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

} // namespace

TEST(MailFile, SavesCanonicalFormAndReadsItBack)
{
    ScratchFolder tmp;
    TMail mail;
    mail.Header << "Subject: a";
    mail.Body << "b";
    ASSERT_TRUE(mail.SaveAs(tmp.File("a.msg")));
    // Header, one empty line, body, with CR LF after each line including the last: this is the
    // form the other file tests compare against.
    EXPECT_EQ(FileBytes(tmp.File("a.msg")), QByteArray("Subject: a\r\n\r\nb\r\n"));
    // Saving also records the date of the file, which must be the one a later lookup by name
    // reports.
    EXPECT_NE(mail.FileDate, 0);
    EXPECT_EQ(mail.FileDate, GetStoredFileDate(tmp.File("a.msg")));

    for (const QByteArray& name : RfcFixtures()) {
        SCOPED_TRACE(name.constData());
        // The last argument asks for raw loading, which splits the file without parsing it. Only
        // then can a save be expected to give back the fixture byte for byte.
        auto loaded = TMail::CreateFromFile(Fixture(name.constData()), 0, true, true);
        ASSERT_FALSE(loaded->LoadFailed);
        ASSERT_TRUE(loaded->SaveAs(tmp.File("copy.msg")));
        EXPECT_EQ(FileBytes(tmp.File("copy.msg")), FileBytes(Fixture(name.constData())));
    }
}

TEST(MailFile, NonCanonicalFormsAreNormalised)
{
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray saved;
    };
    // The rows repeat the split and join rules on real files. Blank lines before the body shrink
    // to one, a missing final line end is added, a lone header gets its separator, and a message
    // of nothing but empty lines is saved as an empty file. The blank line at the end of the
    // second row's body is kept.
    const Case cases[] = {
        {"two empty lines", "X-Type: Email\r\n\r\n\r\nBody\r\n", "X-Type: Email\r\n\r\nBody\r\n"},
        {"blank-only separator", "A: 1\r\n \t\r\n\r\nb\r\n\r\n", "A: 1\r\n\r\nb\r\n\r\n"},
        {"missing final line end", "Subject: a\r\n\r\nb", "Subject: a\r\n\r\nb\r\n"},
        {"no header", "\r\n\r\nhello\r\n", "\r\nhello\r\n"},
        {"header only", "A: 1\r\n", "A: 1\r\n\r\n"},
        {"empty message", "\r\n\r\n", ""},
        {"empty file", "", ""},
    };
    ScratchFolder tmp;
    for (const Case& c : cases) {
        // Both ways of loading must end in the same saved form.
        for (bool raw : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (raw ? " raw" : " parsed"));
            ASSERT_TRUE(WriteBytes(tmp.File("in.msg"), c.file));
            auto mail = TMail::CreateFromFile(tmp.File("in.msg"), 0, false, raw);
            ASSERT_FALSE(mail->LoadFailed);
            ASSERT_TRUE(mail->SaveAs(tmp.File("out.msg")));
            EXPECT_EQ(FileBytes(tmp.File("out.msg")), c.saved);
        }
    }
    // Text in memory follows the same rule as files: the second empty line does not become the
    // first line of the body.
    auto partExample = TMail::CreateFromText("X-Type: Email\r\n\r\n\r\nBody");
    EXPECT_EQ(partExample->Body, L({"Body"}));

    // A message without header lines is one empty line and the body.
    TMail bodyOnly;
    bodyOnly.Body << "hello";
    ASSERT_TRUE(bodyOnly.SaveAs(tmp.File("body.msg")));
    EXPECT_EQ(FileBytes(tmp.File("body.msg")), QByteArray("\r\nhello\r\n"));
}

TEST(MailFile, HeaderValuesNeverAddFields)
{
    ScratchFolder tmp;
    const char* subjects[] = {"a\r\nX-Via: evil", "a\n\nbody", "a\rX-Status: Sent"};
    for (const char* subject : subjects) {
        SCOPED_TRACE(subject);
        TMail mail;
        mail.Header << "From: me";
        mail.Body << "Body";
        mail.SetHeader("Subject", subject);
        ASSERT_TRUE(mail.SaveAs(tmp.File("s.msg")));
        auto back = TMail::CreateFromFile(tmp.File("s.msg"), 0, true, true);
        // Reading the file back is the real proof: a line break left in the value would return as
        // a field or body line of its own. Exactly "From" and "Subject" may come back.
        ASSERT_EQ(back->Header.size(), 2);
        EXPECT_EQ(GetHeaderName(back->Header[1]), QByteArray("Subject"));
        EXPECT_EQ(back->GetHeader("X-Via"), QByteArray());
        EXPECT_EQ(back->GetHeader("X-Status"), QByteArray());
        EXPECT_EQ(back->Body, L({"Body"}));
    }
}

// Python's email package (compat32, bytes) must read our files with the same header values and body.
TEST(MailFile, PythonEmailParserAgrees)
{
    const QString python = TestPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not installed";
    // The script groups repeated fields under the first spelling of their name, unfolds each value
    // to single blanks, leaves out empty ones and joins the rest with "; ". That is how GetHeader
    // combines them, so both sides can be compared directly. The surrogateescape handler restores
    // 8-bit header bytes.
    const QString script = QStringLiteral(R"PY(
import sys, json, base64, re, email
from email import policy
def b(s):
    if isinstance(s, str):
        s = s.encode('ascii', 'surrogateescape')
    return base64.b64encode(s).decode()
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.compat32)
names, values = [], {}
for k, v in msg.raw_items():
    key = k.lower()
    if key not in values:
        names.append(k)
        values[key] = []
    v = re.sub(r'\s*\r?\n\s+', ' ', v).strip()
    if v:
        values[key].append(v)
print(json.dumps({'headers': [[b(k), b('; '.join(values[k.lower()]))] for k in names],
                  'body': b(msg.get_payload(decode=True)), 'defects': len(msg.defects)}))
)PY");
    ScratchFolder tmp;
    const QByteArrayList fixtures = RfcFixtures();
    // A loop over an empty fixture list would pass without checking anything, so a minimum is
    // required first.
    ASSERT_GE(fixtures.size(), 3);
    for (const QByteArray& name : fixtures) {
        SCOPED_TRACE(name.constData());
        // Our own save of the fixture is what Python reads.
        auto mail = TMail::CreateFromFile(Fixture(name.constData()), 0, true, true);
        ASSERT_TRUE(mail->SaveAs(tmp.File("py.msg")));

        QProcess process;
        process.start(python, {QStringLiteral("-c"), script, AnsiToUnicode(tmp.File("py.msg"))});
        // Waits at most 20 seconds, so a hanging interpreter fails the test and does not block the
        // run.
        ASSERT_TRUE(process.waitForFinished(20000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        const QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(result.value(QStringLiteral("defects")).toInt(), 0);

        // Builds the same list the script builds: each name once, in order of first appearance and
        // in its first spelling. Continuation lines have no field name and are passed over.
        QByteArrayList ourNames;
        for (const QByteArray& line : mail->Header) {
            const QByteArray field = GetHeaderName(line);
            bool seen = false;
            for (const QByteArray& n : ourNames)
                seen = seen || n.toLower() == field.toLower();
            if (!field.isEmpty() && !seen)
                ourNames << field;
        }
        const QJsonArray headers = result.value(QStringLiteral("headers")).toArray();
        // The sizes must agree before the loop below, since it uses one index for both lists.
        ASSERT_EQ(headers.size(), ourNames.size());
        for (int i = 0; i < headers.size(); ++i) {
            const QByteArray field = Unbase64(headers[i].toArray()[0]);
            SCOPED_TRACE(field.constData());
            EXPECT_EQ(field, ourNames[i]);
            EXPECT_EQ(mail->GetHeader(field), Unbase64(headers[i].toArray()[1]));
        }
        // The body is put back together with CR LF after each line, as it stands in the file,
        // because Python returns the raw bytes of the payload.
        QByteArray body;
        for (const QByteArray& line : mail->Body)
            body += line + "\r\n";
        EXPECT_EQ(body, Unbase64(result.value(QStringLiteral("body"))));
    }
}

TEST(MailFile, EncryptedStorage)
{
    ScratchFolder tmp;
    // Encryption is on until the end of the test, so the load further down runs under the same
    // setting as the save.
    ScopedEncryptFiles encrypt(true);
    TMail mail;
    mail.Header << "Subject: secret" << "X-Status: New";
    mail.Body << "line one" << "" << "line three";
    ASSERT_TRUE(mail.SaveAs(tmp.File("e.msg")));
    // Callers keep using the plain name, while the file on disk has its extension in parentheses:
    // "e.msg" is stored as "e.(msg)".
    EXPECT_FALSE(FileExists(tmp.File("e.msg")));
    const QByteArray stored = FileBytes(tmp.File("e.(msg)"));
    const QByteArray plain("Subject: secret\r\nX-Status: New\r\n\r\nline one\r\n\r\nline three\r\n");
    // Encryption changes the bytes but not their number.
    EXPECT_EQ(stored.size(), plain.size());
    EXPECT_NE(stored, plain);
    // The date lookup takes the plain name too and finds the encrypted file behind it, as the load
    // below does.
    EXPECT_EQ(mail.FileDate, GetStoredFileDate(tmp.File("e.msg")));

    auto back = TMail::CreateFromFile(tmp.File("e.msg"), 0, true, true);
    ASSERT_FALSE(back->LoadFailed);
    EXPECT_EQ(back->Header, mail.Header);
    EXPECT_EQ(back->Body, mail.Body);
}

TEST(MailLoad, FailedLoadKeepsHeaderAndEmptiesBody)
{
    ScratchFolder tmp;
    TMail mail;
    mail.Header << "X-Type: Email";
    mail.Body << "kept?";
    // A failed load empties the body but leaves the header as it was. The file name stays empty,
    // so a later Save cannot write to a path that was never read.
    EXPECT_FALSE(mail.Load(tmp.File("missing.msg")));
    EXPECT_TRUE(mail.LoadFailed);
    EXPECT_NE(mail.LastError, 0);
    EXPECT_EQ(mail.Header, L({"X-Type: Email"}));
    EXPECT_TRUE(mail.Body.isEmpty());
    EXPECT_TRUE(mail.FileName.isEmpty());

    // The create function returns an object even when the file is missing. Callers must test
    // LoadFailed, because a null check would not notice the failure.
    auto created = TMail::CreateFromFile(tmp.File("missing.msg"));
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->LoadFailed);

    ASSERT_TRUE(WriteBytes(tmp.File("ok.msg"), "A: 1\r\n\r\nb\r\n"));
    // The same object can be used again: a good load clears both the failure flag and the error
    // code.
    EXPECT_TRUE(mail.Load(tmp.File("ok.msg")));
    EXPECT_FALSE(mail.LoadFailed);
    EXPECT_EQ(mail.LastError, 0);
    EXPECT_EQ(mail.FileName, tmp.File("ok.msg"));
}

TEST(MailLoad, FaxSidecarIsExpandedInAnyCase)
{
    // The extension is in capitals here, and the sidecar must still be recognised and expanded.
    auto fax = TMail::CreateFromFile(Fixture("fax-comment.HDR"), 0, true);
    ASSERT_FALSE(fax->LoadFailed);
    EXPECT_EQ(fax->GetHeader("X-Via"), QByteArray("Fax"));
    EXPECT_EQ(fax->GetHeader("Subject"), QByteArray("Surface analysis"));
    EXPECT_EQ(fax->GetHeader("X-Date"), QByteArray("2026/09/01 06:00:00"));
    EXPECT_EQ(fax->GetHeader("X-Stop-Time"), QByteArray());
    EXPECT_EQ(GetMessageTypeFlags(*fax), MailTypeInMsg | MailTypeBulletin);
    // HeaderAsRead is taken after the expansion, so it holds the mail fields and not the key=value
    // lines of the file.
    EXPECT_EQ(fax->HeaderAsRead, fax->Header);
    // The expanded body has one line of the form "[Attachment: name<path>]". The name comes from
    // before the bracket and the path from inside it.
    ASSERT_EQ(fax->CountAttachmentLines(), 1);
    EXPECT_EQ(fax->GetAttachmentLinePath(0), QByteArray("/data/FaxFiles/fax0600.tif"));
    EXPECT_EQ(fax->GetAttachmentLineName(0), QByteArray("fax0600.tif"));

    // Raw loading only splits the file.
    auto raw = TMail::CreateFromFile(Fixture("fax-full.hdr"), 0, true, true);
    // The key=value lines have no empty line after them, so all six count as header and the body
    // is empty.
    EXPECT_EQ(raw->Header.size(), 6);
    EXPECT_TRUE(raw->Body.isEmpty());
}

TEST(MailLoad, ParserSeamGetsOptions)
{
    // Only the parser is replaced. The null entries leave the other codecs unset until the object
    // goes out of scope.
    ScopedCodecs codecs(TMailCodecs{&MailCountingParse, nullptr, nullptr, nullptr});
    ScratchFolder tmp;
    ASSERT_TRUE(WriteBytes(tmp.File("p.msg"), "Subject: s\r\nTo: t\r\n\r\nbody\r\n"));

    g_parseCalls = 0;
    auto parsed = TMail::CreateFromFile(tmp.File("p.msg"), 1, true);
    // One load means one parser call, and the options given to CreateFromFile arrive unchanged.
    EXPECT_EQ(g_parseCalls, 1);
    EXPECT_EQ(g_parseOptions, 1);
    EXPECT_EQ(parsed->HeaderAsRead, L({"Subject: s", "To: t"}));

    auto raw = TMail::CreateFromFile(tmp.File("p.msg"), 1, true, true);
    // The count stays at 1 because raw loading goes round the parser. It also leaves HeaderAsRead
    // empty.
    EXPECT_EQ(g_parseCalls, 1);
    EXPECT_TRUE(raw->HeaderAsRead.isEmpty());

    // The last argument means raw here as well, so the lines are split but the parser is not
    // called.
    auto rawLines = TMail::CreateFromLines(L({"A: 1", "", "b"}), 0, true);
    EXPECT_EQ(g_parseCalls, 1);
    EXPECT_EQ(rawLines->Header, L({"A: 1"}));

    TMail text;
    text.Raw = true;
    text.LoadFromText("A: 1\r\n\r\nb");  // always parsed
    EXPECT_EQ(g_parseCalls, 2);
    // LoadFromText parses despite the flag, and the flag must still be set afterwards for later
    // loads.
    EXPECT_TRUE(text.Raw);
    EXPECT_EQ(text.Body, L({"b"}));
}

TEST(MailSave, AttachmentsAreSavedAsMime)
{
    ScratchFolder tmp;
    // Gives each half of the test a fresh message. The length 3 is passed explicitly because the
    // data is binary.
    auto make = [] {
        auto mail = std::make_unique<TMail>();
        mail->Header << "Subject: with file";
        mail->Body << "see attached";
        mail->Attachments.AddAttachment("/somewhere/data.bin", QByteArray("\x01\x02\x03", 3));
        return mail;
    };
    {
        // Without a MIME encoder nothing is written rather than a file that lost its attachment.
        LogCapture log;
        auto mail = make();
        EXPECT_FALSE(mail->SaveAs(tmp.File("none.msg")));
        // Looks for the file under both its plain and its encrypted storage name, as far as
        // StoredFileExists knows them, after the refused save.
        EXPECT_FALSE(StoredFileExists(tmp.File("none.msg")));
        EXPECT_TRUE(log.Text().contains("MIME"));
    }
    ScopedCodecs codecs(TMailCodecs{nullptr, &FakeMimeEncode, nullptr, nullptr});
    g_encodeCalls = 0;
    auto mail = make();
    ASSERT_TRUE(mail->SaveAs(tmp.File("mime.msg")));
    EXPECT_EQ(g_encodeCalls, 1);
    // The fields added by the encoder follow the message's own, and the attachment is inside the
    // body.
    EXPECT_EQ(FileBytes(tmp.File("mime.msg")),
              QByteArray("Subject: with file\r\nMime-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"b\"\r\n"
                         "\r\n--b\r\n\r\ntext part\r\n--b\r\nname: data.bin\r\nAQID\r\n--b--\r\n"));
    // Encoding has to work on a copy: the encoder rewrites the body and clears the attachments,
    // yet the message in memory must be as it was before the save.
    EXPECT_EQ(mail->Body, L({"see attached"}));
    EXPECT_EQ(mail->Header, L({"Subject: with file"}));
    ASSERT_EQ(mail->Attachments.Count(), 1);

    // A message that is MIME already is written as it stands.
    mail->SetHeader("MIME-Version", "1.0");
    // Save takes no name and writes to the one SaveAs recorded. The encoder count stays at 1,
    // because the MIME-Version field marks the message as encoded.
    ASSERT_TRUE(mail->Save());
    EXPECT_EQ(g_encodeCalls, 1);
    EXPECT_EQ(FileBytes(tmp.File("mime.msg")), QByteArray("Subject: with file\r\nMIME-Version: 1.0\r\n\r\nsee attached\r\n"));

    TMail noName;
    // Save has nowhere to write without a file name, and it refuses a read-only message even
    // though that one has a name.
    EXPECT_FALSE(noName.Save());
    mail->ReadOnly = true;
    EXPECT_FALSE(mail->Save());
}

TEST(MailObject, EstimateSize)
{
    TMail mail;
    mail.Header << "X-Type: Em" << "Subject: x";
    mail.Attachments.AddAttachment("a.bin", QByteArray(1000, 'x'));
    // A line counts its length plus 2 for the line end, so two lines of 10 characters make 24. An
    // attachment counts 1.3704 times its size for base64 and its line ends: 1000 bytes give
    // 1370.4, taken as 1370.
    EXPECT_EQ(mail.EstimateSize(), 24 + 1370);
    mail.Body << "" << "abc";
    mail.Attachments.AddAttachment("b.bin", QByteArray(3, 'x'));  // 4.1112 -> 4
    // The empty body line counts 2 and "abc" counts 5, added to the earlier total together with 4
    // for the small attachment.
    EXPECT_EQ(mail.EstimateSize(), 24 + 1370 + 2 + 5 + 4);
}

TEST(MailObject, ContentHeaderHelpers)
{
    TMail mail;
    mail.Header << "Content-Type: Multipart/Mixed (a comment); boundary=\"xyz\"; charset=us-ascii";
    // The comment in parentheses is not part of the type, and the multipart check ignores case.
    EXPECT_EQ(mail.GetContentType(), QByteArray("Multipart/Mixed"));
    EXPECT_TRUE(mail.IsMultipart());
    EXPECT_EQ(mail.GetBoundary(), QByteArray("xyz"));
    EXPECT_EQ(mail.GetCharset(), QByteArray("us-ascii"));

    mail.SetCharset("ISO-8859-1");
    // Setting a parameter rewrites the whole field, which drops the comment, and moves it to the
    // end of the header. That is why the last line is examined.
    EXPECT_EQ(mail.Header.last(), QByteArray("Content-Type: Multipart/Mixed; boundary=\"xyz\"; charset=ISO-8859-1"));
    // Only the value before the first semicolon is replaced. The parameters stay, even the
    // boundary, which a plain text message does not use.
    mail.SetContentType("text/plain");
    EXPECT_EQ(mail.GetHeader("Content-Type"), QByteArray("text/plain; boundary=\"xyz\"; charset=ISO-8859-1"));
    EXPECT_FALSE(mail.IsMultipart());

    TMail bare;
    // With no such field yet, setting the type creates one, and the charset is then appended to
    // it.
    bare.SetContentType("text/html");
    EXPECT_EQ(bare.GetHeader("content-type"), QByteArray("text/html"));
    bare.SetCharset("UTF-8");
    EXPECT_EQ(bare.GetHeader("content-type"), QByteArray("text/html; charset=UTF-8"));
    bare.Header << "Content-Transfer-Encoding: 7bit; x=1";
    bare.SetTransferEncoding("quoted-printable");
    // The stored field keeps its parameter, while GetTransferEncoding below returns the value
    // alone.
    EXPECT_EQ(bare.GetHeader("Content-Transfer-Encoding"), QByteArray("quoted-printable; x=1"));
    EXPECT_EQ(bare.GetTransferEncoding(), QByteArray("quoted-printable"));

    // A boundary and a file name can each come from more than one field, so this message tests
    // which is tried first.
    TMail part;
    part.Header << "Content-Disposition: attachment; filename=\"chart.grb\"" << "Boundary: direct"
                << "Mime-Version: 1.0; boundary=mv";
    EXPECT_EQ(part.GetAttachmentName(), QByteArray("chart.grb"));
    // A field named "Boundary" wins over a parameter of Mime-Version, which is used only once that
    // field has been removed.
    EXPECT_EQ(part.GetBoundary(), QByteArray("direct"));
    part.RemoveHeaders("boundary");
    EXPECT_EQ(part.GetBoundary(), QByteArray("mv"));
    part.Header << "Content-Type: image/jpeg; name=\"pic.jpg\"";
    // The name in Content-Type comes before the file name in Content-Disposition, although that
    // field is still present.
    EXPECT_EQ(part.GetAttachmentName(), QByteArray("pic.jpg"));
    // The standard set keeps the MIME version and the content type but not the disposition.
    part.KeepOnlyHeaders(QByteArray());
    EXPECT_EQ(part.Header, L({"Mime-Version: 1.0; boundary=mv", "Content-Type: image/jpeg; name=\"pic.jpg\""}));
    EXPECT_FALSE(part.DecodeMime());  // no decoder linked in
}

TEST(MailObject, CopyAndClear)
{
    ScratchFolder tmp;
    auto source = TMail::CreateFromText("Subject: s\r\n\r\nbody");
    source->Options = 3;
    ASSERT_TRUE(source->SaveAs(tmp.File("src.msg")));
    // Added after the save and with a path of its own, to show below what a copy does with that
    // path.
    source->Attachments.AddAttachment("a.txt", "data", "/path/a.txt");

    // With false the copy has the content and options but no tie to the file: name and date are
    // empty, so a Save on it cannot overwrite the original. The attachment keeps its data but not
    // its path.
    auto part = TMail::CreateCopy(*source, false);
    EXPECT_TRUE(part->FileName.isEmpty());
    EXPECT_EQ(part->FileDate, 0);
    EXPECT_EQ(part->Options, 3);
    EXPECT_EQ(part->Header, source->Header);
    EXPECT_EQ(part->Body, source->Body);
    ASSERT_EQ(part->Attachments.Count(), 1);
    EXPECT_EQ(part->Attachments.GetData(0), QByteArray("data"));
    EXPECT_TRUE(part->Attachments.At(0).FilePath.isEmpty());

    // With true the copy also takes over the file name and date.
    auto whole = TMail::CreateCopy(*source, true);
    EXPECT_EQ(whole->FileName, source->FileName);
    EXPECT_EQ(whole->FileDate, source->FileDate);

    whole->Raw = true;
    // Clear resets content, file name and options, but Raw survives because it says how to load
    // and is not part of the message.
    whole->Clear();
    EXPECT_TRUE(whole->FileName.isEmpty());
    EXPECT_TRUE(whole->Header.isEmpty() && whole->Body.isEmpty());
    EXPECT_EQ(whole->Attachments.Count(), 0);
    EXPECT_EQ(whole->Options, 0);
    EXPECT_TRUE(whole->Raw);
}

TEST(MailAttachments, ListOperations)
{
    TAttachments list;
    // The return value is the index of the new entry. Only the last part of the given path becomes
    // the name, with "/" and "\\" both taken as separators.
    EXPECT_EQ(list.AddAttachment("dir/sub/Report.TXT", "r"), 0);
    EXPECT_EQ(list.AddAttachment("C:\\boat\\log.csv", "l"), 1);
    EXPECT_EQ(list.GetName(0), QByteArray("Report.TXT"));
    EXPECT_EQ(list.GetName(1), QByteArray("log.csv"));
    EXPECT_EQ(list.IndexOfName("report.txt"), 0);
    // The search ignores case but needs the whole name, extension included.
    EXPECT_EQ(list.IndexOfName("report"), -1);
    // Renaming cuts off the folders in the same way, so a name can never point outside the folder
    // it is later written to.
    list.SetName(1, "../../evil.sh");
    EXPECT_EQ(list.GetName(1), QByteArray("evil.sh"));
    // Later entries move down, so what was index 1 is now index 0.
    list.DeleteAttachment(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetData(0), QByteArray("l"));
}

TEST(MailAttachments, FilePathWritesIntoTempFolder)
{
    ScratchFolder tmp;
    // Three entries share a name but have only two different contents, and ".." is a name that
    // cannot be used for a file.
    TAttachments list;
    list.AddAttachment("chart.grb", "first");
    list.AddAttachment("chart.grb", "second");
    list.AddAttachment("chart.grb", "first");
    list.AddAttachment("..", "dots");
    {
        // Without a temp folder there is nowhere to write, and the result is an empty path.
        ScopedMailFolders folders{QByteArray(), QByteArray()};
        EXPECT_EQ(list.GetFilePath(0), QByteArray());
    }
    ScopedMailFolders folders(tmp.File("Files/"), tmp.File("Files/Temp"));
    const QByteArray first = list.GetFilePath(0);
    EXPECT_EQ(first, tmp.File("Files/Temp/chart.grb"));
    EXPECT_EQ(FileBytes(first), QByteArray("first"));
    // The name is taken by different data, so a number goes in before the extension.
    EXPECT_EQ(list.GetFilePath(1), tmp.File("Files/Temp/chart(2).grb"));
    EXPECT_EQ(FileBytes(tmp.File("Files/Temp/chart(2).grb")), QByteArray("second"));
    // The data equals that of the first entry, so its file is used again and no third one is made.
    EXPECT_EQ(list.GetFilePath(2), first);
    EXPECT_EQ(list.GetFilePath(3), QByteArray());
    list.SetData(0, "changed");
    EXPECT_EQ(list.GetFilePath(0), first);  // the path is remembered
}

TEST(MailAttachmentLines, ParseReferenceForms)
{
    struct Case {
        const char* tag;
        const char* line;
        bool ok;
        const char* path;
        const char* tagFound;
        const char* alternative;
        const char* name;
    };
    // In the form name<path> the path comes from inside the brackets. Otherwise the name is made
    // from the path without folder and number: "report(2).txt" gives "report.txt". Quotes protect
    // an " as " within the path. The tag is returned as the line spells it, so "file handle" stays
    // in lower case.
    const Case cases[] = {
        {"Attachment", "[Attachment: /data/Files/report(2).txt]", true, "/data/Files/report(2).txt", "Attachment", "",
         "report.txt"},
        {"Attachment", "[Attachment: my file.doc as letter.doc]", true, "my file.doc", "Attachment", "letter.doc",
         "my file.doc"},
        {"Attachment", "[Attachment: \"a as b.txt\" as c.txt]", true, "a as b.txt", "Attachment", "c.txt",
         "a as b.txt"},
        {"Attachment", "[Attachment: fax.tif</data/FaxFiles/fax.tif>]", true, "/data/FaxFiles/fax.tif", "Attachment",
         "", "fax.tif"},
        {"Attachment", "[Attachment: Pic [1].jpg <x/Pic [1].jpg> as P.jpg]", true, "x/Pic [1].jpg", "Attachment",
         "P.jpg", "Pic [1].jpg"},
        {"File Handle", "[file handle: big.zip]", true, "big.zip", "file handle", "", "big.zip"},
        {"Embedded file converted to", "[Embedded file converted to: page.txt]", true, "page.txt",
         "Embedded file converted to", "", "page.txt"},
        {"Attachment", "[Attachment:x.txt]", false, "", "", "", ""},
        {"Attachment", "see [Attachment: x.txt]", false, "", "", "", ""},
        {"File Handle", "[Attachment: x.txt]", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A refused line must clear all four outputs, so none of these leftovers may survive.
        QByteArray path("stale"), tagFound("stale"), alternative("stale"), name("stale");
        EXPECT_EQ(ParseAttachmentLine(c.tag, c.line, path, tagFound, alternative, name), c.ok);
        EXPECT_EQ(path, QByteArray(c.path));
        EXPECT_EQ(tagFound, QByteArray(c.tagFound));
        EXPECT_EQ(alternative, QByteArray(c.alternative));
        EXPECT_EQ(name, QByteArray(c.name));
    }
}

TEST(MailAttachmentLines, NthReferenceAndResolve)
{
    ScratchFolder tmp;
    ScopedMailFolders folders(tmp.File("Files/"), QByteArray());
    // Two small messages stand in for files: one named after the handle's target and one named
    // after the alternative name "alias". Each holds a reference that leads on to another path.
    ASSERT_TRUE(CreateFolderPath(tmp.File("Files/")));
    ASSERT_TRUE(WriteBytes(tmp.File("Files/big.zip.msg"), "This message is a temporary handle for a file\r\n"
                                                           "[File Handle: /archive/big.zip]\r\n"));
    ASSERT_TRUE(WriteBytes(tmp.File("Files/alias.msg"), "[Attachment: /elsewhere/real.dat]\r\n"));

    TMail mail;
    mail.Body = L({"Hello", "[Attachment: notes.txt]", "[Embedded file converted to: page.txt]", "text",
                   "[File Handle: big.zip]", "[Attachment: x.dat as alias]", "[Unknown: y]"});
    // The four known references count and "[Unknown: y]" does not.
    EXPECT_EQ(mail.CountAttachmentLines(), 4);
    EXPECT_EQ(mail.IndexOfAttachmentLine(0), 1);
    EXPECT_EQ(mail.IndexOfAttachmentLine(1), 2);
    EXPECT_EQ(mail.IndexOfAttachmentLine(3), 5);
    EXPECT_EQ(mail.IndexOfAttachmentLine(4), -1);
    EXPECT_EQ(mail.IndexOfAttachmentLine(-1), -1);
    EXPECT_EQ(mail.GetAttachmentLineName(1), QByteArray("page.txt"));
    EXPECT_EQ(mail.GetAttachmentLinePath(4), QByteArray());

    struct Case {
        int n;
        QByteArray path;
        const char* tag;
    };
    // A plain name is taken relative to the files folder. This works although neither file has
    // been written, so resolving does not require that the target exists.
    const Case cases[] = {
        {0, tmp.File("Files/notes.txt"), "Attachment"},
        {1, tmp.File("Files/page.txt"), "Embedded file converted to"},
    };
    // Paths outside the station's own folders are never resolved.
    for (int n : {2, 3}) {
        // Reference 2 leads through big.zip.msg to /archive/big.zip and reference 3 through
        // alias.msg to /elsewhere/real.dat, both outside the files folder.
        QByteArray path, tag, alternative, name;
        EXPECT_FALSE(ResolveNthAttachmentLine(n, mail.Body, path, tag, alternative, name)) << n;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        QByteArray path, tag, alternative, name;
        ASSERT_TRUE(ResolveNthAttachmentLine(c.n, mail.Body, path, tag, alternative, name));
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(tag, QByteArray(c.tag));
    }
    QByteArray path, tag, alternative, name;
    EXPECT_FALSE(ResolveNthAttachmentLine(4, mail.Body, path, tag, alternative, name));
}

TEST(MailAttachmentLines, OnePassGivesWhatTheNthRoutinesGive)
{
    ScratchFolder tmp;
    ScopedMailFolders folders(tmp.File("Files/"), QByteArray());
    ASSERT_TRUE(CreateFolderPath(tmp.File("Files/")));
    // This target is a plain name, so the alias leads to a path inside the files folder and can be
    // resolved.
    ASSERT_TRUE(WriteBytes(tmp.File("Files/alias.msg"), "[Attachment: real.dat]\r\n"));

    // Lines the parser refuses (no blank after the colon, a leading blank, an unknown tag, a tag
    // cut short) stand between references of every tag and form.
    const QByteArrayList lines = L({"[Attachment: first.txt]",
                                    "[Attachment:x.txt]",
                                    " [Attachment: neutral.txt]",
                                    "[ATTACHMENT: Report(3).TXT as r.txt]",
                                    "[Attachments: y.txt]",
                                    "",
                                    "[",
                                    "[File Handle",
                                    "[file handle: big.zip]",
                                    "[Embedded file converted to: page.txt]",
                                    "[Attachment: \"open quote.txt]",
                                    "[Attachment: a [1].jpg <sub/a [1].jpg> as b.jpg]",
                                    "[Attachment: x.dat as alias]",
                                    "[Attachment: /etc/passwd]",
                                    "[Attachment: ]",
                                    "text [Attachment: inline.txt]"});
    const std::vector<TAttachmentRef> refs = GetAttachmentRefs(lines);
    std::vector<int> indexes;
    for (const TAttachmentRef& ref : refs)
        indexes.push_back(ref.Line);
    EXPECT_EQ(indexes, std::vector<int>({0, 3, 8, 9, 10, 11, 12, 13, 14}));
    // The sizes must agree before the loop, since n is used both as an index into refs and as the
    // number given to the routines that search from the start.
    ASSERT_EQ(int(refs.size()), CountAttachmentLinesIn(lines));
    for (int n = 0; n < int(refs.size()); ++n) {
        SCOPED_TRACE(lines[refs[n].Line].constData());
        QByteArray path, tag, alternative, name;
        ASSERT_TRUE(FindNthAttachmentRef(n, lines, path, tag, alternative, name));
        EXPECT_EQ(refs[n].Line, FindNthAttachmentLine(n, lines));
        EXPECT_EQ(refs[n].Path, path);
        EXPECT_EQ(refs[n].Tag, tag);
        EXPECT_EQ(refs[n].AlternativeName, alternative);
        EXPECT_EQ(refs[n].Name, name);
        EXPECT_EQ(refs[n].Path, GetNthAttachmentLinePath(n, lines));
        EXPECT_EQ(refs[n].Name, GetNthAttachmentLineName(n, lines));

        // Overwrites path with the resolved one, so the comparisons with the unresolved path have
        // to come first.
        const bool resolved = ResolveNthAttachmentLine(n, lines, path, tag, alternative, name);
        QByteArray resolvedPath = refs[n].Path;
        // This call changes its first argument in place, so it gets a copy and the reference keeps
        // its path as written. The paths are compared even when resolving fails, as both routes
        // must leave the same result then too.
        EXPECT_EQ(ResolveAttachmentPath(resolvedPath, refs[n].AlternativeName), resolved);
        EXPECT_EQ(resolvedPath, path);
    }
    EXPECT_EQ(refs[6].Path, QByteArray("x.dat"));  // the one pass does not resolve
    QByteArray handled = refs[6].Path;
    ASSERT_TRUE(ResolveAttachmentPath(handled, refs[6].AlternativeName));
    EXPECT_EQ(handled, tmp.File("Files/real.dat"));
    EXPECT_TRUE(GetAttachmentRefs(L({"text", " [Attachment: a.txt]"})).empty());
}
