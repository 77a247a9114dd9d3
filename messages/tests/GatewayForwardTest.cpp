// Gateway forwarding: splitting received messages by recipient, copy suppression, the Trash
// fall-back, From rewriting and the user lookups.

#include "GatewayForward.h"
#include "Md5.h"
#include "RoutedCopies.h"
#include "RunState.h"

#include "RouterTestSupport.h"

#include <QDir>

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
    EXPECT_EQ(ConvertRadioAddresses("Q1ABC; ann@example.org", "gw.net"), "Q1ABC@gw.net, ann@example.org");
}

}  // namespace
