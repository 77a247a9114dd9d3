// Gateway forwarding: splitting received messages by recipient, copy suppression, the Trash
// fall-back, From rewriting and the user lookups.

#include "../../foundation/tests/FullDiskSupport.h"
#include "GatewayForward.h"
#include "Md5.h"
#include "RoutedCopies.h"
#include "RunState.h"

#include "RouterTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <utility>

using namespace routertest;
using mailtest::L;

namespace {

class GatewayForward : public RouterFixture
{
protected:
    void SetUp() override
    {
        RouterFixture::SetUp();
        ClearRoutedUidList();
        InstallGatewayForwarding();
        UseRules(nullptr);
    }
    void TearDown() override
    {
        ClearRoutedUidList();
        RouterFixture::TearDown();
    }
    TSystemsEntry* AddSystem(const QByteArray& name, const QByteArray& iniText)
    {
        const QByteArray fileName = "System." + name + ".ini";
        EXPECT_TRUE(mailtest::WriteBytes(Root() + fileName, iniText));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni(fileName, name);
        TSystemsEntry* raw = entry.get();
        systems_.List().Add(std::move(entry));
        return raw;
    }
    static QByteArrayList Files(const QByteArray& folder)
    {
        QByteArrayList files;
        for (const QString& f : QDir(AnsiToUnicode(folder)).entryList({QStringLiteral("*.msg")}, QDir::Files))
            files << folder + UnicodeToAnsi(f);
        return files;
    }
    static std::unique_ptr<TMail> Message(const QByteArray& headers)
    {
        return TMail::CreateFromText(headers + "From: Ann <ann@example.org>\r\nSubject: Hi\r\n"
                                               "Message-ID: <m1@example.org>\r\n\r\nHello.\r\n");
    }
};

TEST_F(GatewayForward, RadioMessageWithoutRecipientsIsOneLocalMessage)
{
    std::unique_ptr<TMail> message = Message("To: q1abc\r\n");
    EXPECT_TRUE(RouteMessage(message.get(), "HF.Q1XYZ", "Received"));
    const QByteArrayList inbox = Files(InBoxFolder);
    ASSERT_EQ(inbox.size(), 1);
    EXPECT_EQ(Header(inbox.first(), "X-Status"), "New");
    EXPECT_EQ(Header(inbox.first(), "X-Type"), "email; inmsg");
    EXPECT_TRUE(Files(TransitFolder).isEmpty());
}

TEST_F(GatewayForward, RecipientsSplitByPostingListAndDuplicatesSuppressed)
{
    UsePostingList(L({"bob@far.net=HF"}));
    std::unique_ptr<TMail> message = Message("X-BV-RCPT: bob@far.net, carol@near.org\r\nX-MID: G1_TEST\r\n");
    EXPECT_TRUE(RouteMessage(message.get(), "SMTP", "Received"));

    const QByteArrayList transit = Files(TransitFolder);
    ASSERT_EQ(transit.size(), 1);
    EXPECT_EQ(Header(transit.first(), "X-Via"), "HF");
    EXPECT_EQ(Header(transit.first(), "X-BV-RCPT"), "bob@far.net");
    EXPECT_EQ(Header(transit.first(), "X-MID"), "G1_TEST");  // the first copy keeps the received X-MID
    const QByteArrayList inbox = Files(InBoxFolder);
    ASSERT_EQ(inbox.size(), 1);
    EXPECT_EQ(Header(inbox.first(), "X-Status"), "New");
    EXPECT_EQ(Header(inbox.first(), "X-BV-UID"), MD5Hex("carol@near.org:<m1@example.org>"));
    EXPECT_NE(Header(inbox.first(), "X-MID"), "G1_TEST");
    EXPECT_EQ(RoutedUidListLines().size(), 2);

    // The same message again: no second copy for either recipient.
    std::unique_ptr<TMail> again = Message("X-BV-RCPT: bob@far.net, carol@near.org\r\n");
    EXPECT_TRUE(RouteMessage(again.get(), "SMTP", "Received"));
    EXPECT_EQ(Files(TransitFolder).size(), 1);
    EXPECT_EQ(RoutedUidListLines().size(), 2);
}

TEST_F(GatewayForward, CopyNotStoredIsForwardedWhenOfferedAgain)
{
    // The SMTP client keeps a message the station could not store and offers it again: the copies
    // not made then are made now, the one made is not made twice.
    UsePostingList(L({"bob@far.net=HF", "dan@far.net=PKT"}));
    const QByteArray text = "X-BV-RCPT: carol@near.org, bob@far.net, dan@far.net\r\n";
    {
        TFullDisk disk(TransitFolder);
        std::unique_ptr<TMail> message = Message(text);
        EXPECT_FALSE(RouteMessage(message.get(), "SMTP.server", "Received"));
        EXPECT_TRUE(message->StoreFailed);
    }
    EXPECT_EQ(Files(InBoxFolder).size(), 1);  // carol's copy was made
    std::unique_ptr<TMail> again = Message(text);
    EXPECT_TRUE(RouteMessage(again.get(), "SMTP.server", "Received"));
    EXPECT_EQ(Files(InBoxFolder).size(), 1);
    QByteArrayList vias;
    for (const QByteArray& file : Files(TransitFolder))
        vias << Header(file, "X-Via") + '=' + Header(file, "X-BV-RCPT");
    std::sort(vias.begin(), vias.end());
    EXPECT_EQ(vias, L({"HF=bob@far.net", "PKT=dan@far.net"}));
    EXPECT_EQ(RoutedUidListLines().size(), 3);
}

TEST_F(GatewayForward, ServerModePopMailWithFoldedHeadersReachesEachUserOnce)
{
    // Mail as a mail provider delivers it: folded To with a quoted comma and encoded words, a user
    // only named in a Received line (Bcc), the same mail fetched twice (list copy and direct).
    TSystemsEntry* ham =
        AddSystem("Ham", "[Settings]\nCallsign=Q9GW\n[Gateway]\nPrimary Domain=gw.net\nParse Received Headers=1\n");
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "Userlist.Ham.txt", "Q1ABC\r\nQ2DEF\r\nQ3GHI\r\n"));
    GatewaySystem = ham;
    ServerMode = true;
    UsePostingList(L({"Q1ABC=HF", "Q2DEF=HF", "Q3GHI=PKT"}));
    std::unique_ptr<TMail> message = InMemory("gmail-folded.msg");
    EXPECT_TRUE(RouteMessage(message.get(), "POP.gmail", "Received"));

    const QByteArrayList inbox = Files(InBoxFolder);
    ASSERT_EQ(inbox.size(), 1);  // carol and the sender: this station's
    QByteArrayList copies;
    for (const QByteArray& file : Files(TransitFolder)) {
        copies << Header(file, "X-Via") + '=' + Header(file, "X-BV-RCPT");
        EXPECT_EQ(Header(file, "X-From"), "EMAIL");
        EXPECT_EQ(Header(file, "Message-ID"), "<CAH+w=7YkqJ1ZrX_T3k=abc@mail.gmail.com>");
    }
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, L({"HF=Q1ABC, Q2DEF", "PKT=Q3GHI"}));

    std::unique_ptr<TMail> again = InMemory("gmail-folded.msg");
    EXPECT_TRUE(RouteMessage(again.get(), "POP.gmail", "Received"));
    GatewaySystem = NoSystemEntry();
    EXPECT_EQ(Files(TransitFolder).size(), 2);  // no second radio copy
}

TEST_F(GatewayForward, RadioToInternetFooterIsReadInTheDataRootOnly)
{
    // The footer file's name comes with the system's settings, which a system update message can
    // replace: a path elsewhere must not put that file into mail leaving the station.
    QTemporaryDir elsewhere;
    const QByteArray outside = UnicodeToAnsi(elsewhere.path()) + "/footer.txt";
    ASSERT_TRUE(mailtest::WriteBytes(outside, "private key\r\n"));
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "footer.txt", "Sent by radio\r\n"));
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\nCallsign=Q9GW\n[Gateway]\nPrimary Domain=gw.net\n"
                                          "Add RtoI Footer=1\nRtoI Footer File=" + outside + "\n");
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "Userlist.Ham.txt", "Q1XYZ\r\n"));
    GatewaySystem = ham;
    ServerMode = true;
    UsePostingList(L({"bob@far.net=SMTP"}));
    std::unique_ptr<TMail> message = Message("X-BV-RCPT: bob@far.net\r\nX-From: Q1XYZ\r\n");
    EXPECT_TRUE(RouteMessage(message.get(), "HF.Q1XYZ", "Received"));
    GatewaySystem = NoSystemEntry();

    const QByteArrayList transit = Files(TransitFolder);
    ASSERT_EQ(transit.size(), 1);
    const QByteArray text = ReadFileToString(transit.first());
    EXPECT_TRUE(text.contains("Sent by radio")) << text.constData();
    EXPECT_FALSE(text.contains("private key")) << text.constData();
}

TEST_F(GatewayForward, RadioToInternetFooterJoinsTheTextOfAMimeMessage)
{
    // The footer was appended to the encoded body: after the closing boundary of a message with
    // attachments, where no reader shows it, and into quoted-printable text, where its "=" began
    // escapes and a line ending in "=" was joined to the next.
    // The same footer as the station writes it and as an editor saves it in UTF-8 with a byte-order
    // mark (whose bytes went into the mail); one in UTF-8 without the mark is taken as it is, so
    // only a UTF-8 text shows it right, and it must not be converted a second time there.
    const QByteArray footerText = "==========\r\nSent via gw.net, see http://gw.net/?id=42\r\n73 de J\xFCrgen\r\n";
    const QByteArray footerUtf8NoMark = QString::fromLatin1(footerText).toUtf8();
    const QByteArray footerFiles[] = {footerText, "\xEF\xBB\xBF" + footerUtf8NoMark, footerUtf8NoMark};
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\nCallsign=Q9GW\n[Gateway]\nPrimary Domain=gw.net\n"
                                          "Add RtoI Footer=1\n");
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "Userlist.Ham.txt", "Q1XYZ\r\n"));
    GatewaySystem = ham;
    ServerMode = true;
    UsePostingList(L({"bob@far.net=SMTP"}));
    const QByteArray head = "X-BV-RCPT: bob@far.net\r\nX-From: Q1XYZ\r\nFrom: Q1XYZ\r\nTo: bob@far.net\r\n"
                            "Subject: Wx\r\nMIME-Version: 1.0\r\n";
    const QByteArray pdf = "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSPj4Kc3RyZWFtCg==";
    const QByteArrayList footerLatin1{"==========", "Sent via gw.net, see http://gw.net/?id=42", "73 de J\xFCrgen"};
    const QByteArrayList footerUtf8{"==========", "Sent via gw.net, see http://gw.net/?id=42", "73 de J\xC3\xBCrgen"};
    struct Case {
        const char* name;
        QByteArray message;
        QByteArray text;  // the sender's text, as a reader shows it
        QByteArrayList footer;
        int attachments;
    };
    const Case cases[] = {
        {"mail client, UTF-8 text and a PDF",
         head + "Content-Type: multipart/mixed; boundary=\"------------Ab12Cd34Ef56\"\r\n\r\n"
                "This is a multi-part message in MIME format.\r\n"
                "--------------Ab12Cd34Ef56\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n"
                "Content-Transfer-Encoding: 8bit\r\n\r\nWx attached. Gr\xC3\xBC\xC3\x9F" "e\r\n\r\n"
                "--------------Ab12Cd34Ef56\r\nContent-Type: application/pdf; name=\"wx.pdf\"\r\n"
                "Content-Disposition: attachment; filename=\"wx.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             pdf + "\r\n--------------Ab12Cd34Ef56--\r\n",
         "Wx attached. Gr\xC3\xBC\xC3\x9F" "e", footerUtf8, 1},
        {"alternative text and HTML, quoted-printable",
         head + "Content-Type: multipart/alternative; boundary=\"_000_alt_\"\r\n\r\n"
                "--_000_alt_\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\nWx is f=FCne, 20 kt =3D 37 km/h\r\n\r\n"
                "--_000_alt_\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\n<html><body><p>Wx is f=FCne, 20 kt =3D 37 km/h</p>"
                "</body></html>\r\n--_000_alt_--\r\n",
         "Wx is f\xFCne, 20 kt = 37 km/h", footerLatin1, 0},
        {"single part, quoted-printable",
         head + "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                "Wx is f=FCne, 20 kt =3D 37 km/h\r\n",
         "Wx is f\xFCne, 20 kt = 37 km/h", footerLatin1, 0},
    };
    for (const Case& c : cases) {
        for (const QByteArray& footerFile : footerFiles) {
            if (footerFile == footerUtf8NoMark && c.footer != footerUtf8)
                continue;
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(footerFile.left(3).toHex().constData());
            ASSERT_TRUE(mailtest::WriteBytes(Root() + "RtoIfooter.Ham.txt", footerFile));
            for (const QByteArray& file : Files(TransitFolder))
                DeleteStoredFile(file);
            ClearRoutedUidList();
            std::unique_ptr<TMail> message = TMail::CreateFromText(c.message);
            EXPECT_TRUE(RouteMessage(message.get(), "HF.Q1XYZ", "Received"));
            const QByteArrayList transit = Files(TransitFolder);
            ASSERT_EQ(transit.size(), 1);

            // As it leaves the station and as the recipient's reader decodes it.
            std::unique_ptr<TMail> sent = TMail::CreateFromFile(transit.first());
            ASSERT_TRUE(MimeEncodeMail(*sent, QByteArray()));
            std::unique_ptr<TMail> read = TMail::CreateFromLines(sent->GetFullText());
            ASSERT_TRUE(MimeDecodeMail(*read, QByteArray()));
            while (!read->Body.isEmpty() && read->Body.last().isEmpty())
                read->Body.removeLast();
            EXPECT_EQ(read->Body.value(0), c.text) << read->Body.join('|').constData();
            EXPECT_EQ(read->Body.mid(std::max<qsizetype>(read->Body.size() - 3, 1)), c.footer)
                << read->Body.join('|').constData();
            ASSERT_EQ(read->Attachments.Count(), c.attachments);
            if (c.attachments > 0) {
                EXPECT_EQ(read->Attachments.GetName(0), "wx.pdf");
                EXPECT_EQ(read->Attachments.GetData(0), QByteArray::fromBase64(pdf));
            }
            EXPECT_EQ(read->GetHeader("Subject"), "Wx");
        }
    }
    GatewaySystem = NoSystemEntry();
}

TEST_F(GatewayForward, InternetToRadioFilterKeepsTheAttachmentsItAccepts)
{
    // The decoder names each file it saves by its full path; the filter took every full path for
    // one outside the files folder and deleted all attachments, the accepted ones too.
    QTemporaryDir files;
    SetFilesFolder(UnicodeToAnsi(files.path()) + '/');
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\nCallsign=Q9GW\n[Gateway]\nPrimary Domain=gw.net\n"
                                          "Attachment Limit=1000\nAccept only file types=pdf,.txt\n");
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "Userlist.Ham.txt", "Q1ABC\r\n"));
    GatewaySystem = ham;
    ServerMode = true;
    UsePostingList(L({"Q1ABC=HF"}));
    const QByteArray pdf = "%PDF-1.4\n%\xE4\xFC\n";
    auto part = [](const QByteArray& name, const QByteArray& data) {
        return "--------------MX1\r\nContent-Type: application/octet-stream; name=\"" + name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + data.toBase64() + "\r\n";
    };
    const QByteArray text =
        "X-BV-RCPT: q1abc@gw.net\r\nMessage-ID: <4f0e-1234@example.org>\r\nMIME-Version: 1.0\r\n"
        "From: =?UTF-8?Q?J=C3=BCrgen?= <ann@example.org>\r\nTo: q1abc@gw.net\r\nSubject: Wx\r\n"
        "Content-Type: multipart/mixed; boundary=\"------------MX1\"\r\n\r\n"
        "--------------MX1\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\nWx attached.\r\n\r\n" +
        part("Wetter.pdf", pdf) + part("big.txt", QByteArray(3000, 'x')) + part("run.exe", "MZ") +
        "--------------MX1--\r\n";
    std::unique_ptr<TMail> message = TMail::CreateFromText(text);
    EXPECT_TRUE(RouteMessage(message.get(), "SMTP", "Received"));
    GatewaySystem = NoSystemEntry();
    SetFilesFolder(QByteArray());

    const QByteArrayList transit = Files(TransitFolder);
    ASSERT_EQ(transit.size(), 1);
    std::unique_ptr<TMail> copy = TMail::CreateFromFile(transit.first());
    ASSERT_TRUE(MimeDecodeMail(*copy, QByteArray()));
    const QByteArray body = copy->Body.join('|');
    EXPECT_TRUE(body.startsWith("Wx attached.")) << body.constData();
    EXPECT_TRUE(body.contains("(Attachment \"big.txt\" (3000 bytes) deleted, exceeds limit of 1000)")) << body.constData();
    EXPECT_TRUE(body.contains("(Attachment \"run.exe\" (2 bytes) deleted, \".exe\" files not accepted)")) << body.constData();
    ASSERT_EQ(copy->Attachments.Count(), 1) << body.constData();
    EXPECT_EQ(copy->Attachments.GetName(0), "Wetter.pdf");
    EXPECT_EQ(copy->Attachments.GetData(0), pdf);
}

TEST_F(GatewayForward, DeliveryReportReachesItsUserAndIsNeverAnsweredWithABounce)
{
    // A mail server's delivery report (null sender) for a user's earlier message, and the same
    // report sent to a recipient the gateway cannot place: the first is forwarded to the user with
    // its report parts filtered, the second is kept in Trash, not bounced back.
    TSystemsEntry* ham = AddSystem("Ham", "[Settings]\nCallsign=Q9GW\n[Gateway]\nPrimary Domain=gw.net\n"
                                          "Send Internet Bounce=1\nAccept attachments=0\n");
    ASSERT_TRUE(mailtest::WriteBytes(Root() + "Userlist.Ham.txt", "Q1ABC\r\n"));
    GatewaySystem = ham;
    ServerMode = true;
    UsePostingList(L({"Q1ABC=HF"}));
    std::unique_ptr<TMail> report = InMemory("postfix-dsn.msg");
    report->SetHeader("X-BV-RCPT", "q1abc@gw.net");
    EXPECT_TRUE(RouteMessage(report.get(), "SMTP.server", "Received"));
    const QByteArrayList transit = Files(TransitFolder);
    ASSERT_EQ(transit.size(), 1);
    EXPECT_EQ(Header(transit.first(), "X-Via"), "HF");
    EXPECT_EQ(Header(transit.first(), "X-BV-RCPT"), "Q1ABC");
    std::unique_ptr<TMail> copy = TMail::CreateFromFile(transit.first());
    const QByteArray text = copy->Body.join('\n');
    // The report and the returned message are text the user can read, not refused attachments.
    EXPECT_TRUE(text.contains("Recipient address rejected: User unknown")) << text.constData();
    EXPECT_TRUE(text.contains("Final-Recipient: rfc822; nobody@far.example")) << text.constData();
    EXPECT_TRUE(text.contains("Hello there.")) << text.constData();

    std::unique_ptr<TMail> stray = InMemory("postfix-dsn.msg");
    stray->SetHeader("X-BV-RCPT", "nobody");
    RouteMessage(stray.get(), "SMTP.server", "Received");
    GatewaySystem = NoSystemEntry();
    EXPECT_TRUE(Files(OutBoxFolder).isEmpty());
    EXPECT_EQ(Files(TrashFolder).size(), 1);
    EXPECT_EQ(Files(TransitFolder).size(), 1);
}

TEST_F(GatewayForward, MessagesWithoutMessageIdDoNotShareKeys)
{
    UsePostingList(L({"bob@far.net=HF"}));
    for (const char* body : {"One.", "Two."}) {  // same length, no Message-ID
        std::unique_ptr<TMail> message =
            TMail::CreateFromText("X-BV-RCPT: bob@far.net\r\nFrom: ann@example.org\r\n\r\n" + QByteArray(body) + "\r\n");
        EXPECT_TRUE(RouteMessage(message.get(), "SMTP", "Received"));
    }
    EXPECT_EQ(Files(TransitFolder).size(), 2);
}

TEST_F(GatewayForward, ClientModePopMessageIsDeliveredWhole)
{
    std::unique_ptr<TMail> message = Message("To: a@x.org, b@y.org\r\nCc: c@z.org\r\n");
    EXPECT_TRUE(RouteMessage(message.get(), "POP.home", "Received"));
    EXPECT_EQ(Files(InBoxFolder).size(), 1);
    EXPECT_TRUE(Files(TransitFolder).isEmpty());
}

TEST_F(GatewayForward, UndeliverableWithoutBounceGoesToTrash)
{
    ServerMode = true;
    std::unique_ptr<TMail> message = Message("X-BV-RCPT: nobody\r\n");
    RouteMessage(message.get(), "SMTP", "Received");
    EXPECT_EQ(Files(TrashFolder).size(), 1);
    EXPECT_TRUE(Files(InBoxFolder).isEmpty());
    EXPECT_TRUE(RouterLog().contains("XForward dumping message to: nobody <m1@example.org>"));
}

TEST_F(GatewayForward, RewriteRadioFrom)
{
    struct Case {
        const char* from;
        const char* expected;
    };
    const Case cases[] = {
        {"Q1ABC", "\"Q1ABC\" <q1abc@gw.net>"},
        {"\"Bob Smith\" <Q1ABC>", "\"Bob Smith\" <q1abc@gw.net>"},
        {"", "<q1abc@gw.net>"},
        {"ann@example.org", "ann@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(RewriteRadioFrom(c.from, "q1abc@gw.net"), QByteArray(c.expected));
    }
}

TEST_F(GatewayForward, UserLookupsAndAddressConversion)
{
    AddSystem("Ham", "[Settings]\nCallsign=Q9GW\n[Gateway]\nPrimary Domain=gw.net\nAlternate Domain=alt.net\n");
    EXPECT_TRUE(mailtest::WriteBytes(Root() + "Userlist.Ham.txt", "Q1ABC\r\n;Q3OLD\r\nQ2DEF\r\n"));
    QByteArray domain, system;
    EXPECT_TRUE(FindSystemOfUser("q1abc", domain, system));
    EXPECT_EQ(system, "Ham");
    EXPECT_EQ(domain, "gw.net");
    EXPECT_TRUE(IsSystemUser("Q9GW"));
    EXPECT_FALSE(IsSystemUser("Q3OLD"));
    EXPECT_FALSE(IsUserOfSystem("Q1ABC", "Other"));
    EXPECT_TRUE(FindSystemByDomain("x@ALT.net", system));
    QByteArray callsign;
    EXPECT_TRUE(FindUserByEmail("q2def@gw.net", callsign, system));
    EXPECT_EQ(callsign, "Q2DEF");
    EXPECT_FALSE(FindUserByEmail("q2def@other.net", callsign, system));
    // A callsign also shown as the name: the address was left a callsign and the name rewritten.
    const std::pair<const char*, const char*> lists[] = {
        {"Q1ABC; ann@example.org", "Q1ABC@gw.net, ann@example.org"},
        {"\"Q1ABC\" <Q1ABC>, \"Smith, Bob\" <bob@far.net>", "\"Q1ABC\" <Q1ABC@gw.net>, \"Smith, Bob\" <bob@far.net>"},
        {"Q2DEF <Q2DEF>", "Q2DEF <Q2DEF@gw.net>"},
        {"Bob <q1abc>", "Bob <q1abc@gw.net>"},
    };
    for (const auto& [list, expected] : lists)
        EXPECT_EQ(ConvertRadioAddresses(list, "gw.net"), QByteArray(expected)) << list;
}

}  // namespace
