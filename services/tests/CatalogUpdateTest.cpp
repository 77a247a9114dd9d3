/*
 * Recognises catalog mails, merges them into the catalog files and checks the thread that does
 * this in the background. The merge tests call the function for one kind of list directly and
 * compare the file before and after, above all that ticks, schedules and stamps survive.
 * ApplyCatalogUpdate stands above those functions and keeps a refused mail in the faulty folder.
 * The queue tests hand mails to the update thread and must wait with WaitCatalogUpdateIdle before
 * they look at its results. CatalogsUpdated is a shared flag that the thread sets at the end of a
 * batch, so tests clear it first.
 */
#include "CatalogTestSupport.h"

#include "CatalogUpdate.h"
#include "DelimitedFields.h"
#include "Router.h"
#include "RunState.h"

#include <stdexcept>

using catalogtest::CatalogFixture;
using catalogtest::Fixture;
using catalogtest::FixtureLines;

namespace {

// The blank line between the two lists ends the header, as a mail's text requires.
std::unique_ptr<TMail> MailWith(const QByteArrayList& header, const QByteArrayList& body)
{
    QByteArray text = header.join("\r\n") + "\r\n\r\n" + body.join("\r\n") + "\r\n";
    return TMail::CreateFromText(text);
}

class CatalogUpdateTest : public CatalogFixture
{
protected:
    void TearDown() override
    {
        // The thread must be gone before the base class puts the folders and callbacks back, since
        // it uses both.
        EXPECT_TRUE(StopCatalogUpdateThread());
        CatalogsUpdated = false;
        CatalogFixture::TearDown();
    }
    QByteArray Value(const QByteArrayList& lines, const QByteArray& code)
    {
        const int i = FindCatalogEntry(lines, code);
        // The marker tells a missing entry from one whose value is empty.
        return i < 0 ? QByteArray("<none>") : CatalogLineValue(lines.at(i));
    }
    void WriteOldGlobal()
    {
        // Each entry has its part: UPDATE and WX_ATL hold subscriptions that must survive, OLD_X
        // tells a complete list from an update, and the dated LIST entry must go in both cases.
        WriteCatalog(GlobalCatalogName,
                     {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~ColWidth=80|140|170|200|50|115",
                      "~Global Date=2024/02/01", "~List Date=2024/02/01", "~Format=WL2K",
                      "UPDATE=|Request an update from WL2K|||1|Once|2024/02/02 10:00",
                      "WX_ATL=WX\\Atlantic|old subject|1|2024/01/01|1|Every 24 hrs at 06:00|2024/02/01 06:00",
                      "OLD_X=Misc|gone from the server|1|2024/01/01", "LIST 2024/01/01=|stale list entry"});
    }
};

} // namespace

TEST_F(CatalogUpdateTest, RecognisesUpdateMails)
{
    // The inquiry mails are measured against this list date: one processed on 2 March is newer and
    // accepted, one of 2 February is refused.
    WriteCatalog(GlobalCatalogName, {"~List Date=2024/03/01 12:00", "~Format=WL2K"});
    struct Case {
        QByteArrayList header;
        QByteArrayList body;
        bool ok;
        const char* reason;
    };
    // The sender and the subject must both fit. X-Via supplies the station and has to be a ham
    // call, and X-From counts ahead of From. Case does not matter in the subject, but words after
    // "List Update" spoil it. A Loggrove subject from a strange sender gets the same reason as a
    // wrong subject.
    const Case cases[] = {
        {{"From: SERVICE@N0ABC", "Subject: INQUIRY: LIST"}, {"Processed: 2024/03/02 08:00"}, true, ""},
        {{"From: SERVICE@N0ABC", "Subject: INQUIRY: UPDATE"},
         {"Processed: 2024/02/02 08:00"},
         false,
         "Date is older than current catalog"},
        {{"From: SERVICE@", "X-Via: not a call", "Subject: INQUIRY: LIST"},
         {"Processed: 2024/03/02 08:00"},
         false,
         "\"not a call\" is not a valid ham call"},
        {{"From: someone@example.com", "X-From: SERVICE@W1AW", "Subject: LB 0 List Update"}, {}, true, ""},
        {{"From: SERVICE@W1AW", "Subject: wx list update"}, {}, true, ""},
        {{"From: Loggrove <query-reply@loggrove.org>", "Subject: Loggrove Catalog 12"}, {}, true, ""},
        {{"From: evil@example.com", "Subject: Loggrove Catalog 12"}, {}, false, "Subject line is not a valid update code"},
        {{"From: SERVICE@W1AW", "Subject: LB List Update please"}, {}, false, "Subject line is not a valid update code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.join(" / ").constData());
        std::unique_ptr<TMail> mail = MailWith(c.header, c.body);
        // The old text proves that the reason is set on each call and emptied when the mail is
        // accepted.
        QByteArray reason = "stale";
        EXPECT_EQ(IsCatalogUpdateMessage(*mail, reason), c.ok);
        EXPECT_EQ(reason, QByteArray(c.reason));
    }
    QByteArray reason;
    // A file that cannot be read is a refusal with a reason, not an error the caller must catch.
    EXPECT_FALSE(IsCatalogUpdateFile(Root() + "missing.msg", reason));
    EXPECT_FALSE(reason.isEmpty());
}

TEST_F(CatalogUpdateTest, InquiryListCompleteAndUpdate)
{
    const QByteArrayList body = FixtureLines("inquiry-list.txt");
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "complete list" : "update");
        // Written anew for both rounds, or the second would start from the first one's result.
        WriteOldGlobal();
        ASSERT_TRUE(MergeWl2kInquiryList("Global", "2024/03/01 10:05", full, true, body));
        const QByteArrayList lines = CatalogLines(GlobalCatalogName);
        // The column widths are kept from the old file; they are not part of the list.
        EXPECT_EQ(CatalogHeaderValue(lines, "~ColWidth"), QByteArray("80|140|170|200|50|115"));
        // This date is the one passed in, whereas the list and global dates below come from the
        // list itself and replace those of February.
        EXPECT_EQ(CatalogHeaderValue(lines, "~Date"), QByteArray("2024/03/01 10:05"));
        EXPECT_EQ(CatalogHeaderValue(lines, "~List Date"), QByteArray("2024/03/01 10:00"));
        EXPECT_EQ(CatalogHeaderValue(lines, "~Global Date"), QByteArray("2024/03/01 09:00"));
        // Subscriptions survive; a subject holding "|" stays one field.
        const QByteArray atl = Value(lines, "WX_ATL");
        EXPECT_EQ(GetDelimitedField(atl, 2, '|'), QByteArray("Atlantic | high seas"));
        EXPECT_EQ(GetDelimitedField(atl, 3, '|'), QByteArray("1200"));
        EXPECT_EQ(GetDelimitedField(atl, 4, '|'), QByteArray("2024/02/28"));
        // Fields 5 to 7 hold the tick, the schedule and the stamp, and are carried over from the
        // old entry although fields 2 to 4 are new.
        EXPECT_EQ(GetDelimitedField(atl, 5, '|') + '|' + GetDelimitedField(atl, 6, '|') + '|' + GetDelimitedField(atl, 7, '|'),
                  QByteArray("1|Every 24 hrs at 06:00|2024/02/01 06:00"));
        EXPECT_EQ(Value(lines, "UPDATE"), QByteArray("|Request an update from WL2K|||1|Once|2024/02/02 10:00"));
        // A new entry ends after its date, with no tick or schedule.
        EXPECT_EQ(Value(lines, "WX_PAC"), QByteArray("WX\\Pacific|Pacific forecast|900|2024/02/27"));
        EXPECT_EQ(Value(lines, "LOC_1"), QByteArray("<none>"));  // not a global entry
        EXPECT_EQ(FindCatalogEntry(lines, "~HDR"), -1);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("WX_PAC="); }), 1);
        EXPECT_EQ(FindCatalogEntry(lines, "LIST 2024/01/01"), -1);
        // This is where the two modes differ: a complete list removes what it does not name, an
        // update leaves it.
        EXPECT_EQ(FindCatalogEntry(lines, "OLD_X") >= 0, !full);
    }
}

TEST_F(CatalogUpdateTest, OlderGlobalListIsSkipped)
{
    WriteOldGlobal();
    const QByteArray before = ReadFileToString(Root() + GlobalCatalogName);
    QByteArrayList body = FixtureLines("inquiry-list.txt");
    // Moves the list's global date to 15 January, before the 1 February of the stored catalog.
    body[1] = "Global_Modified: 2024/01/15 09:00";
    EXPECT_FALSE(MergeWl2kInquiryList("Global", "2024/03/01", true, true, body));
    // The whole file is compared, so even a changed header date would fail the test.
    EXPECT_EQ(ReadFileToString(Root() + GlobalCatalogName), before);
    EXPECT_TRUE(StatusTexts().contains("2:Global update skipped, list is older"));
}

TEST_F(CatalogUpdateTest, BulletinListNamedAfterTheStation)
{
    const QByteArray file = "Cat3.Winlink.N0ABC.txt";
    // "LB" brings additions and "LB 0" a complete list; entry 99999, which the mail does not name,
    // shows the difference at the end of the loop.
    for (const char* subject : {"LB List Update", "LB 0 List Update"}) {
        SCOPED_TRACE(subject);
        WriteCatalog(file, {"~ColNames=Request|Number|To|From|At|Description|Size|Date", "~Format=Winlink",
                            "LB=|||Request additions to this list|||1|Every 24 hrs at 00:00|2024/03/01 00:00",
                            "99999=ALL|K1XX|USA|kept on additions|10|0201/0000"});
        std::unique_ptr<TMail> mail =
            MailWith({"From: SERVICE@N0ABC", QByteArray("Subject: ") + subject, "X-Date: 2024/03/02 08:00"},
                     FixtureLines("bulletin-list.txt"));
        // The station in the sender's address, N0ABC, picks the file that is merged into.
        ASSERT_TRUE(MergeWinlinkBulletinList(*mail));
        const QByteArrayList lines = CatalogLines(file);
        // The catalog's date is taken from the mail's X-Date header.
        EXPECT_EQ(CatalogHeaderValue(lines, "~Date"), QByteArray("2024/03/02 08:00"));
        EXPECT_EQ(Value(lines, "LB"), QByteArray("|||Request additions to this list|||1|Every 24 hrs at 00:00|2024/03/01 00:00"));
        EXPECT_EQ(Value(lines, "WX"), QByteArray("|||Request an update of Weather Bulletins"));
        // The bulletin number is the key here, so the fields after it are To, From, At,
        // Description, Size and Date, and the tick moves to field 7.
        const QByteArray first = Value(lines, "12345");
        EXPECT_EQ(GetDelimitedField(first, 4, '|'), QByteArray("Storm | warning"));
        EXPECT_EQ(GetDelimitedField(first, 1, '|') + ',' + GetDelimitedField(first, 2, '|') + ',' +
                      GetDelimitedField(first, 3, '|') + ',' + GetDelimitedField(first, 5, '|') + ',' +
                      GetDelimitedField(first, 6, '|'),
                  QByteArray("WX,N0ABC,WW,1234,0301/1200"));
        EXPECT_EQ(GetDelimitedField(Value(lines, "12346"), 4, '|'), QByteArray("Bulletin two with a subject tha"));
        EXPECT_EQ(FindCatalogEntry(lines, "99999") >= 0, QByteArray(subject) == "LB List Update");
    }
    // A station that cannot name a file is refused and the mail kept aside.
    std::unique_ptr<TMail> mail =
        MailWith({"From: SERVICE@../x", "Subject: LB List Update"}, FixtureLines("bulletin-list.txt"));
    // Goes through ApplyCatalogUpdate because that is the call that keeps a refused mail.
    EXPECT_FALSE(ApplyCatalogUpdate(*mail));
    QByteArrayList kept;
    ListFilesWithPath(Root() + FaultyRouterFolder + "/*.msg", kept, true);
    EXPECT_EQ(kept.size(), 1);
}

TEST_F(CatalogUpdateTest, LoggroveChangesAndCompleteCatalog)
{
    // XYZ has a subscription and gets new data, OLD is deleted by the mail, and KEEP is not
    // mentioned in it.
    const QByteArrayList old = {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~ColWidth=1|2|3|4|5|6",
                                "~Date=2024/01/01 00:00", "~Format=Loggrove",
                                "XYZ=Atlantic|Old|10K|2024/01/01|1|Sub days=7|2024/02/01 00:00",
                                "OLD=Atlantic|to be deleted|1K|2024/01/01", "KEEP=Pacific|untouched|1K|2024/01/01"};
    const QByteArrayList header = {"From: query-reply@loggrove.org", "Subject: Loggrove Catalog update"};
    WriteCatalog(LoggroveCatalogName, old);
    std::unique_ptr<TMail> mail = MailWith(header, FixtureLines("loggrove-update.txt"));
    ASSERT_TRUE(MergeLoggroveCatalog(*mail));
    QByteArrayList lines = CatalogLines(LoggroveCatalogName);
    EXPECT_EQ(CatalogHeaderValue(lines, "~Date"), QByteArray("2024/03/03 03:03"));
    // Description and date are new, while the tick, schedule and stamp stay with the entry.
    EXPECT_EQ(Value(lines, "XYZ"), QByteArray("Atlantic|New description|10K|2024/03/03|1|Sub days=7|2024/02/01 00:00"));
    EXPECT_EQ(Value(lines, "OLD"), QByteArray("<none>"));
    // The word "delete" inside a description must not be taken for an order to delete the entry.
    EXPECT_EQ(Value(lines, "DEL2"), QByteArray("Atlantic|How to delete a request|1K|2024/03/03"));
    EXPECT_EQ(Value(lines, "KEEP"), QByteArray("Pacific|untouched|1K|2024/01/01"));
    EXPECT_EQ(Value(lines, "NEW1"), QByteArray("Pacific|Added|1K|2024/03/03"));
    EXPECT_EQ(Value(lines, "AFTER"), QByteArray("<none>"));

    // "~Type" New: the catalog is replaced.
    WriteCatalog(LoggroveCatalogName, old);
    QByteArrayList body = FixtureLines("loggrove-update.txt");
    body.prepend("~Type=New catalog");
    mail = MailWith(header, body);
    ASSERT_TRUE(MergeLoggroveCatalog(*mail));
    lines = CatalogLines(LoggroveCatalogName);
    // A replaced catalog still keeps the column widths, and its entries follow the order of the
    // new list.
    EXPECT_EQ(lines.mid(0, 6), QByteArrayList({"~ColNames=Request|ID Code|Category|Description|Size|Date",
                                               "~ColWidth=1|2|3|4|5|6", "~Date=2024/03/03 03:03",
                                               "~Format=Loggrove", "GRIB=Grib Files|",
                                               "CATALOG=|Request a Loggrove Catalog Update|"}));
    // Compare the update above: here XYZ loses its tick, schedule and stamp, and KEEP is gone
    // because the mail does not name it.
    EXPECT_EQ(Value(lines, "XYZ"), QByteArray("Atlantic|New description|10K|2024/03/03"));
    EXPECT_EQ(Value(lines, "KEEP"), QByteArray("<none>"));
}

TEST_F(CatalogUpdateTest, QueuedMailMergedOnTheThread)
{
    CatalogsUpdated = false;
    std::unique_ptr<TMail> mail =
        MailWith({"From: no-reply@loggrove.org", "Subject: Loggrove Catalog"}, FixtureLines("loggrove-update.txt"));
    QueueCatalogUpdate(mail.get());
    // A null mail must be accepted without upsetting the batch or the wait below.
    QueueCatalogUpdate(nullptr);
    mail.reset();  // the queue holds its own copy
    // The merge runs on another thread, so nothing may be checked before this returns; it waits
    // ten seconds at most.
    ASSERT_TRUE(WaitCatalogUpdateIdle(10000));
    EXPECT_TRUE(CatalogsUpdated);
    EXPECT_FALSE(CatalogUpdateBusy);
    const QByteArrayList lines = CatalogLines(LoggroveCatalogName);
    // There was no catalog file before, so the merge also has to make one.
    EXPECT_EQ(Value(lines, "NEW1"), QByteArray("Pacific|Added|1K|2024/03/03"));
    EXPECT_EQ(Value(lines, "CATALOG"), QByteArray("|Request a Loggrove Catalog Update|"));
    EXPECT_TRUE(StatusTexts().contains("2:Loggrove Catalog Updated"));

    // A mail that is no catalog at all changes nothing but still ends a batch.
    CatalogsUpdated = false;
    mail = MailWith({"From: a@b.example", "Subject: hello"}, {"text"});
    QueueCatalogUpdate(mail.get());
    ASSERT_TRUE(WaitCatalogUpdateIdle(10000));
    EXPECT_TRUE(CatalogsUpdated);
}

// A catalog mail that finds no update thread to take it, the thread having ended on an error or
// been stopped at shutdown, is kept aside for a later update. It was dropped after an error; at
// shutdown a new thread was made that ran on past the program's end.
TEST_F(CatalogUpdateTest, MailWithoutUpdateThreadIsKeptAside)
{
    // Reads the folder anew on each call, so the count can be compared before and after a step.
    const auto keptAside = [&] {
        QByteArrayList kept;
        ListFilesWithPath(Root() + FaultyRouterFolder + "/*.msg", kept, true);
        return kept;
    };
    std::unique_ptr<TMail> mail =
        MailWith({"From: no-reply@loggrove.org", "Subject: Loggrove Catalog"}, FixtureLines("loggrove-update.txt"));
    // Set just around the call, because the queue looks at this flag to decide whether a thread
    // may be started.
    MainClosing = true;
    QueueCatalogUpdate(mail.get());
    MainClosing = false;
    // With no thread at work the wait has to succeed as well instead of running out.
    ASSERT_TRUE(WaitCatalogUpdateIdle(10000));
    EXPECT_FALSE(StoredFileExists(Root() + LoggroveCatalogName));
    EXPECT_FALSE(CatalogsUpdated);
    QByteArrayList kept = keptAside();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(ReadFileToString(kept.at(0)).contains("Loggrove Catalog"));

    // The thread ends on an error (here from the status line); the next mail is kept, not lost.
    TCatalogHost failing;
    // Thrown from inside the merge on the update thread, which ends the thread.
    failing.SetStatusMessage = [](int, const QByteArray&) { throw std::runtime_error("status failed"); };
    SetCatalogHost(failing);
    QueueCatalogUpdate(mail.get());
    // The wait must not hang on a thread that died, nor may the busy flag stay set.
    ASSERT_TRUE(WaitCatalogUpdateIdle(10000));
    EXPECT_FALSE(CatalogUpdateBusy);
    // Another body, so that this mail can be told from the one kept at shutdown.
    mail = MailWith({"From: no-reply@loggrove.org", "Subject: Loggrove Catalog"}, {"LATER=Pacific|after the error|1K|"});
    QueueCatalogUpdate(mail.get());
    // Read without waiting: the mail has to be on disk when QueueCatalogUpdate returns.
    kept = keptAside();
    // One mail from the shutdown and one from after the error; the mail being merged when the
    // thread failed is not among them.
    ASSERT_EQ(kept.size(), 2);
    // The two texts are joined because the order of the file names is not known.
    EXPECT_TRUE((ReadFileToString(kept.at(0)) + ReadFileToString(kept.at(1))).contains("after the error"));
}

TEST_F(CatalogUpdateTest, MalformedInquiryKeptAside)
{
    std::unique_ptr<TMail> mail =
        MailWith({"From: SERVICE@N0ABC", "Subject: INQUIRY: LIST"}, {"Processed: 2024/03/02", "no header line here"});
    EXPECT_FALSE(ApplyCatalogUpdate(*mail));
    // The refusal must come before anything is written, so no half-made catalog appears.
    EXPECT_FALSE(StoredFileExists(Root() + GlobalCatalogName));
    QByteArrayList kept;
    ListFilesWithPath(Root() + FaultyRouterFolder + "/*.msg", kept, true);
    ASSERT_EQ(kept.size(), 1);
    // The kept file holds the mail's own text, so it can be looked at or applied later.
    EXPECT_TRUE(ReadFileToString(kept.at(0)).contains("no header line here"));
}

// The main window's command: a shown message or a focused file is queued only when it is a catalog
// update; otherwise nothing is queued and the reason comes back.
TEST_F(CatalogUpdateTest, UpdateCommandQueuesOnlyCatalogMails)
{
    QByteArray reason;
    // With neither a message nor a file name there is nothing to queue, and the reason says so.
    EXPECT_FALSE(QueueCatalogUpdateOf(nullptr, QByteArray(), reason));
    EXPECT_EQ(reason, QByteArray("no message is selected"));

    std::unique_ptr<TMail> other = MailWith({"From: a@b.example", "Subject: hello"}, {"text"});
    EXPECT_FALSE(QueueCatalogUpdateOf(other.get(), QByteArray(), reason));
    EXPECT_EQ(reason, QByteArray("Subject line is not a valid update code"));
    EXPECT_FALSE(QueueCatalogUpdateOf(nullptr, Root() + "missing.msg", reason));
    // The file's name is in the reason, so the user can see which file could not be used.
    EXPECT_TRUE(reason.contains("missing.msg"));
    // Waits before looking, so a mail queued by mistake would have had time to create the catalog.
    ASSERT_TRUE(WaitCatalogUpdateIdle(10000));
    EXPECT_FALSE(StoredFileExists(Root() + LoggroveCatalogName));

    // A focused file in the index.
    std::unique_ptr<TMail> mail =
        MailWith({"From: no-reply@loggrove.org", "Subject: Loggrove Catalog"}, FixtureLines("loggrove-update.txt"));
    const QByteArray file = Root() + "catalog-mail.msg";
    ASSERT_TRUE(mail->SaveAs(file));
    CatalogsUpdated = false;
    EXPECT_TRUE(QueueCatalogUpdateOf(nullptr, file, reason)) << reason.constData();
    ASSERT_TRUE(WaitCatalogUpdateIdle(10000));
    EXPECT_TRUE(CatalogsUpdated);
    EXPECT_EQ(Value(CatalogLines(LoggroveCatalogName), "NEW1"), QByteArray("Pacific|Added|1K|2024/03/03"));
    EXPECT_TRUE(StoredFileExists(file));  // the stored message stays as it was

    // The message of a message window.
    ASSERT_TRUE(DeleteStoredFile(Root() + LoggroveCatalogName));
    EXPECT_TRUE(QueueCatalogUpdateOf(mail.get(), QByteArray(), reason));
    ASSERT_TRUE(WaitCatalogUpdateIdle(10000));
    EXPECT_EQ(Value(CatalogLines(LoggroveCatalogName), "NEW1"), QByteArray("Pacific|Added|1K|2024/03/03"));
}
