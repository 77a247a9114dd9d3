/*
 * Checks what is recorded when a link ends: a fixed-width line in a log file and a summary mail.
 * Both are built from one set of link figures, which the tests alter field by field to reach the
 * edge cases. The log book is followed through missing folders, later appends and a file with a
 * cut last line, where each step relies on the file left by the step before. The mail tests cover
 * the text of the body and the conditions under which sending is refused.
 */
#include "ContactSummary.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"

namespace {

// The spans are in days, like the date values, while the outputs show minutes: 12.5 / 1440 appears
// as 12.50 and 90 s as 1.50.
TLinkFigures SampleLink()
{
    TLinkFigures link;
    link.RemoteCall = "XX1ABC";
    link.Direction = ">";
    link.ConnectMode = "P3";
    link.Frequency = "14100.0";
    link.Protocol = "FBB-4";
    link.SoftwareName = "Brevant";
    link.SoftwareVersion = "3.5.0.1";
    link.ConnectedAt = EncodeDateTime(2024, 3, 5, 14, 0, 0);
    link.DisconnectedAt = EncodeDateTime(2024, 3, 5, 14, 12, 30);
    link.ConnectSpan = 12.5 / 1440;
    link.DisconnectStatus = "normal";
    link.TxTime = 90.0 / 86400;
    link.RxTime = 6.0 / 1440;
    link.TxBytes = 1234;
    link.RxBytes = 56789;
    link.TxMessages = 1;
    link.RxMessages = 3;
    link.Location = "FN42";
    link.SystemName = "Ham";
    link.LinkKind = "HF";
    link.MyCall = "ZZ9ZZ";
    return link;
}

}  // namespace

TEST(ContactSummaryTest, LogSummaryColumns)
{
    TLinkFigures link = SampleLink();
    EXPECT_EQ(std::string(BuildLogSummaryLine(link).constData()),
              std::string("2024/03/05 14:12:30 > XX1ABC   P3 FBB-4 14100.0   Brevant 3.5.  12.50      3  56789   6.0"
                          "       1   1234   1.5"));

    // Long call signs are cut, missing texts are blanks, a frequency that is not a number is 0.
    link.RemoteCall = "XX1ABCDEF";
    link.Direction.clear();
    link.SoftwareName.clear();
    link.SoftwareVersion.clear();
    link.Frequency = "7050 kHz";
    const QByteArray line = BuildLogSummaryLine(link);
    // Column 20 is the direction, now blank, and the call sign has 8 characters from column 22, so
    // the ninth letter is dropped.
    EXPECT_EQ(line.mid(20, 11), QByteArrayLiteral("  XX1ABCDE "));
    EXPECT_EQ(line.mid(40, 10), QByteArrayLiteral("    0.0   "));
    EXPECT_EQ(line.mid(50, 12), QByteArray(12, ' '));
    // Cut and missing values must not shift the later columns, so the length equals that of the
    // complete sample.
    EXPECT_EQ(line.size(), BuildLogSummaryLine(SampleLink()).size());

    // A server channel's line carries the channel number right after the frequency.
    link.Channel = 2;
    EXPECT_EQ(BuildLogSummaryLine(link).mid(40, 10), QByteArrayLiteral("    0.0 2 "));
    EXPECT_EQ(BuildLogSummaryLine(link).size(), line.size());

    // A link without a connect time gives no line at all.
    link.ConnectedAt = 0;
    EXPECT_TRUE(BuildLogSummaryLine(link).isEmpty());
}

TEST(ContactSummaryTest, LogSummaryFileAndPendingLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder ends in a slash because the file name is joined straight onto it. It does not
    // exist yet.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/logs/";
    TLogSummaryBook book;

    // A missing folder keeps the line for the next link.
    EXPECT_FALSE(book.WriteLogSummary(SampleLink(), folder));
    EXPECT_EQ(book.Pending().size(), 1);
    // An empty folder name fails in the same way, and its line joins the one already waiting.
    EXPECT_FALSE(book.WriteLogSummary(SampleLink(), {}));
    EXPECT_EQ(book.Pending().size(), 2);

    ASSERT_TRUE(CreateFolderPath(folder));
    EXPECT_TRUE(book.WriteLogSummary(SampleLink(), folder));
    EXPECT_TRUE(book.Pending().isEmpty());
    QByteArrayList lines;
    ASSERT_TRUE(ReadFileToStrings(folder + "LogSummary.txt", &lines));
    // The header, the two lines that were waiting and the new one make 4.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QByteArray(LogSummaryHeader));
    EXPECT_EQ(lines[3], BuildLogSummaryLine(SampleLink()));

    // The next link appends without a second header.
    EXPECT_TRUE(book.WriteLogSummary(SampleLink(), folder));
    ASSERT_TRUE(ReadFileToStrings(folder + "LogSummary.txt", &lines));
    // One more than before, which also shows that reading replaces the old contents of the list
    // instead of adding to them.
    EXPECT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.count(QByteArray(LogSummaryHeader)), 1);

    // A file whose last line was cut (saved by an editor without its line end): the next link's
    // line starts on a line of its own.
    ASSERT_TRUE(AppendStringToFile(folder + "LogSummary.txt", "2024/05/06 07:09:09 < W9XYZ"));
    EXPECT_TRUE(book.WriteLogSummary(SampleLink(), folder));
    ASSERT_TRUE(ReadFileToStrings(folder + "LogSummary.txt", &lines));
    // The 5 earlier lines, the cut one and the new one. Without the added line end the last two
    // would run together and give 6.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[5], "2024/05/06 07:09:09 < W9XYZ");
    EXPECT_EQ(lines[6], BuildLogSummaryLine(SampleLink()));
}

TEST(ContactSummaryTest, SummaryMail)
{
    TLinkFigures link = SampleLink();
    link.FrequencyError = 12;
    std::unique_ptr<TMail> mail = BuildContactSummaryMail(link, "op@example.org", "station@example.org");
    EXPECT_EQ(mail->GetHeader("Subject"), QByteArrayLiteral("Contact Summary: XX1ABC"));
    EXPECT_EQ(mail->GetHeader("X-BV-RCPT"), QByteArrayLiteral("op@example.org"));
    EXPECT_EQ(mail->GetHeader("From"), QByteArrayLiteral("station@example.org"));
    EXPECT_EQ(mail->GetHeader("X-Type"), QByteArrayLiteral("Email; Outmail"));
    // This refers into the first mail and is dangling once a new mail is assigned below, so the
    // last check reads mail->Body afresh.
    const QByteArrayList& body = mail->Body;
    EXPECT_TRUE(body.contains("Frequency: 14100.0"));
    EXPECT_TRUE(body.contains("Software version: Brevant 3.5.0.1"));
    EXPECT_TRUE(body.contains("Connected at: 2024/03/05 14:00:00"));
    EXPECT_TRUE(body.contains("Disconnect initiated at: "));  // never set: no made-up time
    EXPECT_TRUE(body.contains("Connect time (min): 12.50"));
    EXPECT_TRUE(body.contains("Total Tx time (min): 1.50"));
    EXPECT_TRUE(body.contains("Rx Messages: 3"));
    EXPECT_TRUE(body.contains("QTH: FN42"));
    EXPECT_EQ(body.last(), QByteArrayLiteral("Freq Err: +12"));

    // With the error unknown its line is left out, which makes the QTH line the last one.
    link.FrequencyError = FrequencyErrorUnknown;
    mail = BuildContactSummaryMail(link, "a@b.c", "d@e.f");
    EXPECT_TRUE(mail->Body.last().startsWith("QTH: "));
}

TEST(ContactSummaryTest, SummaryNeedsAServerAndMailAddresses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    // Declared after the temporary folder, so the stores are destroyed before the folder is
    // removed.
    ScopedSettingsStores stores(root);
    TSystemsEntry system;
    system.Name = "Ham";
    system.SystemIni = std::make_unique<TIniFile2>(root + "Server.Ham.ini");
    UserIni->WriteString("Autoanswer", "Send Connect Report To", "op@example.org");

    EXPECT_FALSE(SendContactSummary(SampleLink(), system));  // not a server
    system.Server = true;
    EXPECT_FALSE(SendContactSummary(SampleLink(), system));  // no sender
    UserIni->WriteString("Autoanswer", "Send Connect Report From", "station@example.org");
    // The user setting still holds a valid address, so a refusal here means that the system's own
    // "Send To" takes precedence.
    system.SystemIni->WriteString("Connect Report", "Send To", "XX1ABC");
    EXPECT_FALSE(SendContactSummary(SampleLink(), system));  // not an e-mail address
    // The channel number goes before the @ of each address in the comma-separated list; channel 0
    // leaves the address as it is.
    EXPECT_EQ(ContactReportRecipient("op@example.org,net@example.com", 2), "op-2@example.org,net-2@example.com");
    EXPECT_EQ(ContactReportRecipient("op@example.org", 0), "op@example.org");
}
