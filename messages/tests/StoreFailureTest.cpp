// A store that cannot write (a full disk): a received message is reported as not stored, nothing of
// it is left behind, the operator is told once, a dropped import file stays where it was, and a
// message handed on as a copy stays until the copy is stored.

#include "../../foundation/tests/FullDiskSupport.h"
#include "ImportThreads.h"
#include "MessageIds.h"
#include "MessageParser.h"
#include "RouterTestSupport.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <QFileInfo>

namespace {

using namespace routertest;

const QByteArray Received = "From: ann@example.net\r\nTo: bob@example.net\r\nSubject: Storm warning\r\n"
                            "X-MID: STORM1\r\n\r\nGale force 8 expected.\r\n";

class StoreFailureTest : public RouterFixture
{
protected:
    void SetUp() override
    {
        RouterFixture::SetUp();
        StoreSucceeded();  // no failure told before this test
        TMailCodecs codecs = MailCodecs();
        codecs.ParseMessage = &ParseMessage;
        SetMailCodecs(codecs);
        FreeMidList();
        MidList = new TThreadStringList;
    }
    void TearDown() override
    {
        FreeMidList();
        StoreSucceeded();
        RouterFixture::TearDown();
    }
    static QStringList MessagesIn(const QByteArray& folder)
    {
        return QDir(AnsiToUnicode(folder)).entryList({QStringLiteral("*.msg")}, QDir::Files);
    }
};

TEST_F(StoreFailureTest, ReceivedMessageOnFullDiskIsRefusedAndOperatorToldOnce)
{
    {
        TFullDisk disk(InBoxFolder);
        for (const char* source : {"SMTP.server", "POP.account"}) {
            SCOPED_TRACE(source);
            std::unique_ptr<TMail> message = TMail::CreateFromText(Received);
            EXPECT_FALSE(RouteMessage(message.get(), source, "Received"));
            EXPECT_TRUE(message->StoreFailed);
            EXPECT_TRUE(message->FileName.isEmpty());
        }
        EXPECT_TRUE(MessagesIn(InBoxFolder).isEmpty());
        // Nothing set aside either: the sender keeps the message.
        EXPECT_TRUE(MessagesIn(Root() + FaultyRouterFolder + '/').isEmpty());
        EXPECT_EQ(windows_.NewMail, 0);
        EXPECT_EQ(windows_.StoreFailures, 1);
        EXPECT_TRUE(windows_.StoreFailureText.contains("cannot be stored")) << windows_.StoreFailureText.constData();
        // The system's own words for a full disk, in the running locale.
        EXPECT_TRUE(windows_.StoreFailureText.contains(std::strerror(ENOSPC)) ||
                    windows_.StoreFailureText.contains("No space left on device"))
            << windows_.StoreFailureText.constData();
        EXPECT_TRUE(RouterLog().contains("Store failed")) << RouterLog().constData();
    }

    // Space again: the next message is stored, and a later failure is told again.
    std::unique_ptr<TMail> message = TMail::CreateFromText(Received);
    EXPECT_TRUE(RouteMessage(message.get(), "SMTP.server", "Received"));
    EXPECT_FALSE(message->StoreFailed);
    EXPECT_EQ(MessagesIn(InBoxFolder).size(), 1);
    TFullDisk disk(InBoxFolder);
    std::unique_ptr<TMail> later = TMail::CreateFromText(Received);
    EXPECT_FALSE(RouteMessage(later.get(), "SMTP.server", "Received"));
    EXPECT_EQ(windows_.StoreFailures, 2);
}

TEST_F(StoreFailureTest, ImportFileStaysInPlaceUntilItCanBeStored)
{
    const QByteArray import = Make("Import/");
    const QByteArray file = import + "storm.txt";
    ASSERT_TRUE(mailtest::WriteBytes(file, Received));
    {
        TFullDisk disk(InBoxFolder);
        EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::NotStored);
        EXPECT_TRUE(QFileInfo::exists(AnsiToUnicode(file)));
        EXPECT_EQ(mailtest::FileBytes(file), Received);
        EXPECT_TRUE(MidList->GetValue("STORM1").isEmpty());
        EXPECT_EQ(windows_.StoreFailures, 1);
    }
    EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
    EXPECT_FALSE(QFileInfo::exists(AnsiToUnicode(file)));
    EXPECT_EQ(MessagesIn(InBoxFolder).size(), 1);
}

// A message handed on as a copy (ForwardOrig) whose copy cannot be stored stays where it was.
TEST_F(StoreFailureTest, OriginalStaysWhenItsForwardCopyCannotBeStored)
{
    UseRules("rules-forward-orig.txt");
    const QByteArray file = StoreFixture(OutBoxFolder, "posted.msg");
    {
        TFullDisk disk(TransitFolder);
        EXPECT_FALSE(RouteMessageFile(file, "Tidewick.HF", "Sent"));
        EXPECT_TRUE(MessagesIn(TransitFolder).isEmpty());
    }
    ASSERT_TRUE(QFileInfo::exists(AnsiToUnicode(file)));
    EXPECT_EQ(Header(file, "X-MID"), "P1_TEST");
    EXPECT_TRUE(MessagesIn(TrashFolder).isEmpty());

    // With room again the copy is made and the original goes.
    EXPECT_TRUE(RouteMessageFile(file, "Tidewick.HF", "Sent"));
    EXPECT_FALSE(QFileInfo::exists(AnsiToUnicode(file)));
    EXPECT_EQ(MessagesIn(TransitFolder).size(), 1);
}

}  // namespace
