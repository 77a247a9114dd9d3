#include "CatalogTestSupport.h"

#include "CatalogRequests.h"
#include "IniFile2.h"
#include "MailClaims.h"
#include "ThreadStringList.h"

using catalogtest::CatalogFixture;

namespace {

class CatalogRequestsTest : public CatalogFixture
{
protected:
    // The key tells which document the line is about; a removal passes an empty line because the
    // key is enough to find it.
    bool Loggrove(const QByteArray& key, const QByteArray& line, bool add)
    {
        return AddRequestX("query@loggrove.org", "Loggrove Request", QByteArray(), key, line, add);
    }
    bool Inquiry(const QByteArray& via, const QByteArray& key, bool add)
    {
        return AddRequestX("INQUIRY", "REQUEST", via, key, QByteArray(), add);
    }
};

} // namespace

TEST_F(CatalogRequestsTest, OneMessageOneLinePerDocument)
{
    ASSERT_TRUE(Loggrove("ABC", "Send ABC", true));
    ASSERT_TRUE(Loggrove("XYZ", "Send XYZ", true));
    // The leading "Sub" of the key is not part of the document's code, so ABC matches "Send ABC".
    // The new line goes to the end, behind "Send XYZ".
    ASSERT_TRUE(Loggrove("Sub ABC", "Sub ABC days=3", true));  // replaces Send ABC
    const QByteArrayList files = OutboxFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(BodyOf(files.at(0)), QByteArrayList({"Send XYZ", "Sub ABC days=3"}));
    std::unique_ptr<TMail> mail = TMail::CreateFromFile(files.at(0), 0, true);
    EXPECT_EQ(mail->GetHeader("To"), QByteArray("query@loggrove.org"));
    EXPECT_EQ(mail->GetHeader("X-Priority"), QByteArray("4"));
    EXPECT_TRUE(mail->GetHeader("X-Via").isEmpty());
    // Three requests but one routing: the first made the message, the other two edited the stored
    // file.
    EXPECT_EQ(Routes, QByteArrayList({"auto:Post"}));
    EXPECT_TRUE(Reserved.contains("query@loggrove.org"));

    // Codes are compared whole but without regard to case: "abc" finds ABC's line, "AB" does not.
    EXPECT_TRUE(IsCatalogRequestPending("query@loggrove.org", "Loggrove Request", "abc", QByteArray()));
    EXPECT_FALSE(IsCatalogRequestPending("query@loggrove.org", "Loggrove Request", "AB", QByteArray()));
    EXPECT_TRUE(OpenMailFiles().Count() == 0);  // every claim released

    // A shorter code is another document: its removal leaves ABC's line.
    ASSERT_TRUE(Loggrove("AB", QByteArray(), false));
    EXPECT_EQ(BodyOf(files.at(0)), QByteArrayList({"Send XYZ", "Sub ABC days=3"}));

    // The stored line says "Sub" and the key "Send"; the code ABC alone decides the match.
    ASSERT_TRUE(Loggrove("Send ABC", QByteArray(), false));
    ASSERT_TRUE(Loggrove("XYZ", QByteArray(), false));
    EXPECT_TRUE(OutboxFiles().isEmpty());  // the last line took the message with it
}

TEST_F(CatalogRequestsTest, RemovalWithoutWaitingMessageMakesNothing)
{
    // Having nothing to remove counts as success and must not leave an empty message behind.
    EXPECT_TRUE(Loggrove("ABC", QByteArray(), false));
    EXPECT_TRUE(OutboxFiles().isEmpty());
    EXPECT_TRUE(Routes.isEmpty());
}

TEST_F(CatalogRequestsTest, ViaAndStatusChooseTheMessage)
{
    ASSERT_TRUE(Inquiry("WL2K", "WX_1", true));
    ASSERT_TRUE(Inquiry("N0ABC", "WX_2", true));
    // The route is compared without regard to case, so WX_3 joins WX_1 instead of starting a third
    // message.
    ASSERT_TRUE(Inquiry("wl2k", "WX_3", true));
    QByteArrayList files = OutboxFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(BodyOf(files.at(0)), QByteArrayList({"WX_1", "WX_3"}));
    EXPECT_EQ(BodyOf(files.at(1)), QByteArrayList({"WX_2"}));

    // Once it is being sent the message is never changed: the next request starts another.
    SharedMsgList.SetField(MsgListStatus, files.at(0), "Sending");
    // The removal reports success although WX_1 stays in the message being sent.
    ASSERT_TRUE(Inquiry("WL2K", "WX_1", false));
    ASSERT_TRUE(Inquiry("WL2K", "WX_4", true));
    EXPECT_EQ(BodyOf(files.at(0)), QByteArrayList({"WX_1", "WX_3"}));
    files = OutboxFiles();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(BodyOf(files.at(2)), QByteArrayList({"WX_4"}));
}

TEST_F(CatalogRequestsTest, RequestLinesAndAddressing)
{
    struct Case {
        const char* code;
        const char* schedule;
        const char* line;
    };
    // The catalog's own request carries the date of the list already held, with the space turned
    // into an underscore and placed before the schedule's parameters.
    for (const Case& c : {Case{"XYZ", "Once", "Send XYZ"}, Case{"XYZ", "Sub days=7 interval=12", "Sub XYZ days=7 interval=12"},
                          Case{"XYZ", "sub", "sub XYZ"}, Case{"Catalog", "Once", "Send Catalog update=2024/03/01_12:00"},
                          Case{"CATALOG", "Sub days=3", "Sub Catalog update=2024/03/01_12:00 days=3"}}) {
        SCOPED_TRACE(c.schedule);
        EXPECT_EQ(LoggroveRequestLine(c.code, c.schedule, "2024/03/01 12:00"), QByteArray(c.line));
    }
    WriteCatalog(LoggroveCatalogName, {"~Date=2024/05/06 07:08", "~Format=Loggrove"});
    // Here the date comes from the ~Date header of the catalog file written above.
    EXPECT_EQ(CatalogRequestLine("Loggrove", "catalog", "Once"), QByteArray("Send Catalog update=2024/05/06_07:08"));
    // A WL2K line is the bare code; the schedule does not appear in it.
    EXPECT_EQ(CatalogRequestLine("WL2K", "WX_1", "Every 24 hrs"), QByteArray("WX_1"));
    EXPECT_TRUE(CatalogRequestLine("Other", "X", "Once").isEmpty());

    UserIni->WriteString(CatalogsSection, LoggroveCatalogSubjectKey, "Custom Subject");
    TCatalogAddress a = CatalogRequestAddress(Root() + "Cat3.Loggrove.txt");
    EXPECT_TRUE(a.Requestable);
    EXPECT_EQ(a.To, QByteArray(DefaultLoggroveCatalogTo));
    EXPECT_EQ(a.Subject, QByteArray("Custom Subject"));
    EXPECT_TRUE(a.Via.isEmpty());
    // The station part of the file name becomes the route, except that "global" stands for WL2K.
    a = CatalogRequestAddress("Cat3.WL2K.global.txt");
    EXPECT_EQ(a.To + '/' + a.Subject + '/' + a.Via, QByteArray("INQUIRY/REQUEST/WL2K"));
    EXPECT_EQ(CatalogRequestAddress("Cat3.WL2K.N0ABC.txt").Via, QByteArray("N0ABC"));
    EXPECT_FALSE(CatalogRequestAddress("Cat3.Winlink.N0ABC.txt").Requestable);
}
