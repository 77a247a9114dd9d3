#include "MainCommands.h"

#include "DateTimeUtils.h"
#include "KioskFloppy.h"
#include "MainWindowTestSupport.h"
#include "ThreadStringList.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "PositionSettings.h"

#include <QDir>
#include <QFile>

#include "../../foundation/tests/FullDiskSupport.h"

namespace {

// Questions answer from a queue (else the default); routing is recorded and answered by a flag.
class TFakeCommandSeams : public TMainCommandSeams
{
public:
    // Taken from the front, one for each question. Once the queue is empty the caller's default
    // result applies, so a test that queues one answer gets the default for a second question.
    QList<int> Answers;
    bool CheckAnswer = false;
    QByteArrayList Shown;
    QByteArrayList Routes;  // event + " via " + X-Via
    // False stands for "no rule handled the message", which is what makes PostMail go on to its
    // dialog.
    bool RouteResult = true;
    bool DialogOK = true;
    QByteArray DialogPath = QByteArrayLiteral("Q9XYZ");
    QByteArrayList DialogHints;
    QByteArrayList Closed;

    int ShowMessage(const QByteArray& text, int, int, int defaultResult) override
    {
        Shown += text;
        return Answers.isEmpty() ? defaultResult : Answers.takeFirst();
    }
    int ShowMessageWithCheck(const QByteArray& text, int type, int buttons, int defaultResult, const QByteArray&,
                             bool& checked) override
    {
        // Delegating after setting the box lets both kinds of question share one answer queue and
        // one record.
        checked = CheckAnswer;
        return ShowMessage(text, type, buttons, defaultResult);
    }
    bool ShowPostDialog(const QByteArray& hint, QByteArray& path) override
    {
        // The hint is recorded even on Cancel, while path is written only on OK.
        DialogHints += hint;
        if (DialogOK)
            path = DialogPath;
        return DialogOK;
    }
    bool Route(TMail& message, const QByteArray&, const QByteArray& event) override
    {
        // X-Via is read at the moment of the call, so the record shows the header as PostMail had
        // set it for this attempt, not what is left in the message afterwards.
        Routes += event + " via " + message.GetHeader("X-Via");
        return RouteResult;
    }
    void CloseMessageWindow(const QByteArray& file) override { Closed += file; }
};

class MainCmdTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The paths end in a slash because file names are appended to them directly.
        OutBoxFolder = root_ + "Outbox/";
        InBoxFolder = root_ + "Inbox/";
        TrashFolder = root_ + "Trash/";
        for (const QByteArray& f : {OutBoxFolder, InBoxFolder, TrashFolder})
            QDir().mkpath(AnsiToUnicode(f));
    }

    // A stored message with its index entry.
    QByteArray Store(const QByteArray& folder, const QByteArray& name, const QByteArrayList& header)
    {
        // The empty line ends the header; what follows becomes the body.
        auto message = TMail::CreateFromLines(header + QByteArrayList{QByteArray(), "Body"});
        const QByteArray file = folder + name;
        EXPECT_TRUE(message->SaveAs(file));
        UpdateMsgListEntry(*message);
        return file;
    }
};

}  // namespace

TEST_F(MainCmdTest, AddressParts)
{
    struct Case {
        const char* address;
        const char* system;
    } cases[] = {{"Q1ABC@WL2K", "WL2K"}, {"joe@example.com", "example"}, {"Q1ABC", "Q1ABC"}, {"x@", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(SystemPartOfAddress(c.address), c.system);
    }
    // X-To takes precedence over To in the first case. An Internet address gives the general hint
    // "Email", even inside a display name and angle brackets, and a bare callsign is its own hint.
    struct HintCase {
        QByteArrayList header;
        const char* hint;
    } hints[] = {
        {{"X-To: Q1ABC@Sailmail.com", "To: joe@example.com"}, "Sailmail"},
        {{"To: \"Joe\" <joe@example.com>"}, "Email"},
        {{"To: Q1ABC"}, "Q1ABC"},
    };
    for (const HintCase& c : hints) {
        SCOPED_TRACE(c.hint);
        auto message = TMail::CreateFromLines(c.header + QByteArrayList{QByteArray()});
        EXPECT_EQ(PostDestinationHint(*message), c.hint);
    }
}

TEST_F(MainCmdTest, CheckRecipientsTable)
{
    // Cc addresses are checked as well as To, and a header without a recipient counts as
    // incomplete. "ALL" fits the bulletin limit of 8 characters, "TOOLONGXX" has 9. The error
    // stays empty on success.
    struct Case {
        QByteArrayList header;
        bool ok;
        const char* error;
    } cases[] = {
        {{"Subject: x"}, false, "(Incomplete header)"},
        {{"X-To: Q1ABC"}, true, ""},
        {{"To: Q1ABC, joe@example.com", "Cc: NTSMA"}, true, ""},
        {{"To: Bulletin:ALL"}, true, ""},
        {{"To: Bulletin:TOOLONGXX"}, false, "(Bulletin cannot exceed 8 char)"},
        {{"To: Q1ABC", "Cc: joe@example.com, http://x"}, false, "(\"http://x\" is not a proper address)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.join('|').constData());
        auto message = TMail::CreateFromLines(c.header + QByteArrayList{QByteArray()});
        QByteArray error;
        EXPECT_EQ(CheckRecipients(*message, error), c.ok);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(MainCmdTest, PostMailPaths)
{
    // Makes Q1OWN one of the station's own callsigns, which the From check further down relies on.
    AddSystem("Ham", "Q1OWN");
    TFakeCommandSeams seams;
    auto make = [](const QByteArrayList& header) {
        return TMail::CreateFromLines(header + QByteArrayList{QByteArray(), "Hello"});
    };

    // A bad recipient is refused unless Ignore is answered.
    auto bad = make({"To: Bulletin:TOOLONGXX"});
    QByteArray path;
    // No answer is queued, so the question returns its default, which refuses the message before
    // routing.
    EXPECT_FALSE(PostMail(*bad, false, path, seams, *UserIni, root_));
    EXPECT_TRUE(seams.Routes.isEmpty());
    ASSERT_EQ(seams.Shown.size(), 1);
    EXPECT_EQ(seams.Shown[0],
              "Not a proper message format\r\n(Bulletin cannot exceed 8 char)\r\nPlease correct and try again.");
    seams.Answers = {MainAskMore::ResultIgnore};
    EXPECT_TRUE(PostMail(*bad, false, path, seams, *UserIni, root_));
    EXPECT_EQ(seams.Routes, QByteArrayList{"Post via "});

    // A given path becomes X-Via; own From fields go, others stay.
    seams.Routes.clear();
    auto given = make({"To: Q2ABC", "From: Q1OWN", "X-From: joe@example.com"});
    path = "Q3BBS";
    // Routing fails here, yet no dialog follows, because the caller has already chosen the path.
    // DialogHints is not cleared after this case, so the single hint expected in the next one
    // proves it.
    seams.RouteResult = false;
    EXPECT_FALSE(PostMail(*given, false, path, seams, *UserIni, root_));
    EXPECT_EQ(seams.Routes, QByteArrayList{"Post via Q3BBS"});
    EXPECT_TRUE(given->GetHeader("From").isEmpty());
    EXPECT_EQ(given->GetHeader("X-From"), "joe@example.com");

    // No rule handled it: the dialog is asked with the hint, then routed again.
    seams.Routes.clear();
    auto unrouted = make({"To: joe@example.com"});
    path.clear();
    // RouteResult is still false, so both attempts go unhandled. PostMail returns true all the
    // same: once the dialog is confirmed, its result does not follow the second attempt, and the
    // chosen path is handed back to the caller.
    EXPECT_TRUE(PostMail(*unrouted, false, path, seams, *UserIni, root_));
    EXPECT_EQ(seams.DialogHints, QByteArrayList{"Email"});
    EXPECT_EQ(seams.Routes, (QByteArrayList{"Post via ", "Post via Q9XYZ"}));
    EXPECT_EQ(path, "Q9XYZ");

    // Cancel posts nothing more and reports failure.
    seams.Routes.clear();
    seams.DialogOK = false;
    auto cancelled = make({"To: Q2ABC", "X-Via: OLD"});
    path.clear();
    // The second argument asks for the dialog straight away: nothing is routed first. Cancel must
    // leave the message as it was, including its old X-Via.
    EXPECT_FALSE(PostMail(*cancelled, true, path, seams, *UserIni, root_));
    EXPECT_TRUE(seams.Routes.isEmpty());
    EXPECT_EQ(cancelled->GetHeader("X-Via"), "OLD");

    // Handled by a rule without asking: no dialog.
    seams.Routes.clear();
    seams.DialogHints.clear();
    seams.RouteResult = true;
    auto routed = make({"To: Q2ABC"});
    EXPECT_TRUE(PostMail(*routed, false, path, seams, *UserIni, root_));
    EXPECT_TRUE(seams.DialogHints.isEmpty());
    EXPECT_EQ(seams.Routes.size(), 1);
}

TEST_F(MainCmdTest, PostMailAddsFooterAndExpandsTags)
{
    ASSERT_TRUE(Write(root_ + PositionFooterFile, "-- footer <lat>\r\n"));
    UserIni->WriteString("Position Report", "Current Latitude", "12.5");
    UserIni->WriteString("Position Report", "Current Longitude", "-30.25");
    TFakeCommandSeams seams;
    // X-AddFooter names the file whose text is appended, and posting uses that header up. A tag
    // inside double quotes is left as typed, so of the two "<lat>" in the subject only the second
    // is replaced by the position.
    auto message = TMail::CreateFromLines(
        {"To: Q2ABC", "Subject: at \"<lat>\" and <lat>", "X-AddFooter: " + root_ + PositionFooterFile, "", "Hi"});
    QByteArray path;
    ASSERT_TRUE(PostMail(*message, false, path, seams, *UserIni, root_));
    EXPECT_TRUE(message->GetHeader("X-AddFooter").isEmpty());
    // "Hi" and the one footer line.
    ASSERT_EQ(message->Body.size(), 2);
    EXPECT_TRUE(message->Body[1].startsWith("-- footer "));
    EXPECT_FALSE(message->Body[1].contains("<lat>"));
    const QByteArray subject = message->GetHeader("Subject");
    EXPECT_TRUE(subject.startsWith("at \"<lat>\" and "));
    EXPECT_FALSE(subject.endsWith("<lat>"));
}

// An unpost that cannot write the file (a full disk) fails and leaves the message posted in its
// list too: the list never shows a message as held back while its file still says posted.
TEST_F(MainCmdTest, UnpostThatCannotWriteLeavesTheListPosted)
{
    QByteArray posted;
    // The message is stored from the callback so that it is on the disc before writes to the
    // Outbox begin to fail.
    TFullDisk disk(OutBoxFolder, [&] {
        posted = Store(OutBoxFolder, "1_Q1OWN.msg",
                       {"X-Type: Email; OutMail", "X-Status: Posted", "To: Q2ABC", "Subject: one"});
    });
    ASSERT_EQ(SharedMsgList.GetField(MsgListStatus, posted), "Posted");
    EXPECT_FALSE(UnpostFile(posted));
    EXPECT_TRUE(ReadFileToString(posted).contains("X-Status: Posted"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, posted), "Posted");
}

TEST_F(MainCmdTest, UnpostAndIndexPost)
{
    const QByteArray posted = Store(OutBoxFolder, "1_Q1OWN.msg", {"X-Type: Email; OutMail", "X-Status: Posted",
                                                                  "To: Q2ABC", "Subject: one"});
    ASSERT_EQ(SharedMsgList.GetField(MsgListStatus, posted), "Posted");
    EXPECT_TRUE(UnpostFile(posted));
    // Unposting removes the status altogether, in the list and in the file's header, and keeps the
    // body.
    EXPECT_TRUE(SharedMsgList.GetField(MsgListStatus, posted).isEmpty());
    EXPECT_FALSE(ReadFileToString(posted).contains("X-Status"));
    EXPECT_TRUE(ReadFileToString(posted).contains("Body"));
    // A missing file is not made.
    EXPECT_FALSE(UnpostFile(OutBoxFolder + "missing.msg"));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(OutBoxFolder + "missing.msg")));

    const QByteArray sent = Store(OutBoxFolder, "2_Q1OWN.msg", {"X-Type: Email; OutMail", "X-Status: Sent",
                                                                "To: Q2ABC", "Subject: two"});
    const QByteArray received = Store(InBoxFolder, "3_Q1OWN.msg", {"X-Type: Email; InMsg", "To: Q2ABC"});
    EXPECT_TRUE(CanPostFile(posted));
    EXPECT_FALSE(CanPostFile(received));
    TFakeCommandSeams seams;
    // Of the three files one is posted. The unposted message goes without a question, the sent one
    // asks and is turned down, and the received one is passed over silently. Only the posted
    // file's window is closed.
    seams.Answers = {MainAsk::ResultNo};
    EXPECT_EQ(PostIndexFiles({posted, sent, received}, seams, *UserIni, root_), 1);
    EXPECT_EQ(seams.Shown, QByteArrayList{"Message already sent, Send again?"});
    EXPECT_EQ(seams.Closed, QByteArrayList{posted});
}

TEST_F(MainCmdTest, DeleteUnreadQuestions)
{
    QByteArrayList unread;
    for (int i = 1; i <= 3; ++i)
        unread += Store(InBoxFolder, QByteArray::number(i) + "_Q1OWN.msg",
                        {"X-Type: Email; InMsg", "X-Status: New", "To: Q2ABC", "Subject: s" + QByteArray::number(i)});
    TFakeCommandSeams seams;
    // Answered at the first message, s1, this covers s2 and s3 too, so one question is recorded.
    // The return value lists the files deleted.
    seams.Answers = {MainAskMore::ResultYesToAll};
    EXPECT_EQ(DeleteIndexFiles(unread, seams, *UserIni), unread);
    EXPECT_EQ(seams.Shown, QByteArrayList{"Message s1 has not been read,\r\nDelete it anyway?"});
    for (const QByteArray& file : unread)
        EXPECT_FALSE(QFile::exists(AnsiToUnicode(file)));
    EXPECT_EQ(seams.Closed, unread);

    // No to All keeps the rest; a read message goes without a question.
    const QByteArray a = Store(InBoxFolder, "a.msg", {"X-Type: Email; InMsg", "X-Status: New", "Subject: a"});
    const QByteArray b = Store(InBoxFolder, "b.msg", {"X-Type: Email; InMsg", "X-Status: New", "Subject: b"});
    const QByteArray c = Store(InBoxFolder, "c.msg", {"X-Type: Email; InMsg", "Subject: c"});
    seams.Shown.clear();
    seams.Answers = {MainAskMore::ResultNoToAll};
    EXPECT_EQ(DeleteIndexFiles({a, b, c}, seams, *UserIni), QByteArrayList{c});
    EXPECT_EQ(seams.Shown.size(), 1);

    // The stop-asking box stores the answer; later deletions follow it silently.
    seams.Shown.clear();
    seams.CheckAnswer = true;
    seams.Answers = {MainAsk::ResultNo};
    EXPECT_TRUE(DeleteIndexFiles({a}, seams, *UserIni).isEmpty());
    // The default of 1 differs from the expected 0, so a setting that was not written would fail
    // here.
    EXPECT_EQ(UserIni->ReadInteger("Confirmation", "Confirm Unread Deletion", 1), 0);
    EXPECT_EQ(UserIni->ReadInteger("Confirmation", "Delete Unread", 1), 0);
    seams.Shown.clear();
    EXPECT_TRUE(DeleteIndexFiles({a, b}, seams, *UserIni).isEmpty());
    EXPECT_TRUE(seams.Shown.isEmpty());
}

TEST_F(MainCmdTest, PrintRectangleAndHeader)
{
    // A sheet of 850 x 1100 dots at 100 dpi with a printable area of 800 x 1040 starting at (25,
    // 30). That leaves unprintable strips of 25 dots at both sides and 30 at top and bottom.
    TPrinterMetrics printer;
    printer.DpiX = printer.DpiY = 100;
    printer.PhysicalWidth = 850, printer.PhysicalHeight = 1100;
    printer.PageWidth = 800, printer.PageHeight = 1040;
    printer.OffsetX = 25, printer.OffsetY = 30;

    // Margins run left, right, top, bottom, in inches from the sheet's edge; the rectangle counts
    // dots from the printable area's corner. Half an inch is 50 dots: left 50 - 25 = 25, top 50 -
    // 30 = 20, right 850 - 50 - 25 = 775, bottom 1100 - 50 - 30 = 1020. In the last case left is
    // 500 - 25 = 475 and right would be 325, so right is raised to 475; top 570 and bottom 470
    // likewise end at 570.
    struct Case {
        TPrintMargins margins;
        TPrintRect rect;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 800, 1040}},                 // never outside the printable area
        {{0.5, 0.5, 0.5, 0.5}, {25, 20, 775, 1020}},       // margins less the unprintable strips
        {{5, 5, 6, 6}, {475, 570, 475, 570}},              // crossing margins: empty, not negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margins.Left);
        const TPrintRect r = PrintPageRect(c.margins, printer);
        EXPECT_EQ(r.Left, c.rect.Left);
        EXPECT_EQ(r.Top, c.rect.Top);
        EXPECT_EQ(r.Right, c.rect.Right);
        EXPECT_EQ(r.Bottom, c.rect.Bottom);
    }
    // The strips in inches: 25 / 100 at the sides, 30 / 100 at top and bottom.
    const TPrintMargins own = PrinterOwnMargins(printer);
    EXPECT_DOUBLE_EQ(own.Left, 0.25);
    EXPECT_DOUBLE_EQ(own.Right, 0.25);
    EXPECT_DOUBLE_EQ(own.Top, 0.3);
    EXPECT_NEAR(own.Bottom, 0.3, 1e-9);
    const TPrintMargins none = PrinterOwnMargins(TPrinterMetrics());
    EXPECT_EQ(none.Left, 0);

    auto message = TMail::CreateFromLines({"Date: 05 Mar 2024 14:07:09 -0000", "To: Q2ABC", "Subject: hi",
                                           "X-MID: 12_Q1OWN", "X-Date: 2024/03/05 14:08", "", "Body"});
    // X-MID is printed as Message-ID. X-Date appears only when the second argument is true, as an
    // extra last line with its seconds filled in as 00.
    EXPECT_EQ(PrintHeaderLines(*message, false),
              (QByteArrayList{"Date: 05 Mar 2024 14:07:09 -0000", "To: Q2ABC", "Subject: hi", "Message-ID: 12_Q1OWN"}));
    EXPECT_EQ(PrintHeaderLines(*message, true).last(), "Sent/Received: 05 Mar 2024 14:08:00 -0000");

    // On local time the mail date (UTC) is shown as the same instant; the own stamp is local already.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 15), "Asia/Kathmandu", true);
    // Kathmandu is 5:45 ahead of UTC, so 14:07:09 becomes 19:52:09. The X-Date time keeps its
    // digits and only gains the offset.
    EXPECT_EQ(PrintHeaderLines(*message, true).first(), "Date: 05 Mar 2024 19:52:09 +0545");
    EXPECT_EQ(PrintHeaderLines(*message, true).last(), "Sent/Received: 05 Mar 2024 14:08:00 +0545");
}

// The kiosk floppy exchange: the posted kiosk messages, the kiosk's settings and the installer go
// on the disc; what comes back is stored in the Inbox and Outbox, and the disc files are kept as
// ".bak". A MID from the disc never leaves the folder.
TEST_F(MainCmdTest, KioskFloppyExchange)
{
    const QByteArray floppy = root_ + "floppy/";
    UserIni->WriteString(KioskFloppySection, KioskFloppyFolderKey, root_ + "floppy");
    TRecordingSeams seams;
    // Neither the kiosk's system nor its installer is there yet, so creation stops with this one
    // message.
    CreateKioskFloppy(seams);
    ASSERT_EQ(seams.Shown.size(), 1);
    EXPECT_EQ(seams.Shown[0], "Could not create floppy, VoskBrevant has not been installed.");

    AddSystem("Tidewick", "Q1KIO");
    ASSERT_TRUE(Write(ProgramRootPath + "VoskInstall.exe", "installer"));
    ASSERT_TRUE(Write(CommonRootPath + "System.Tidewick.ini", "[Settings]\r\n"));
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(floppy)));
    UserIni->WriteString("Mail Client", "Account 1", "home");
    UserIni->WriteString("MailClient.home", "Server", "mail.example");
    // The same counter has two names: "Last Vosk MID Used" here, "Last MID Used" in the kiosk's
    // own file. It travels out as 123 and comes back as 130.
    UserIni->WriteString("Message ID", "Last Vosk MID Used", "123");
    // K1 and K2 are both posted; only the X-Via of K1 names the kiosk, so K2 must stay off the
    // disc.
    Store(OutBoxFolder, "K1.msg", {"X-Type: Email; OutMail", "X-Status: Posted", "X-Via: Vosk.Tidewick",
                                   "X-MID: K1", "To: anna@example.org", "Subject: by kiosk"});
    Store(OutBoxFolder, "K2.msg", {"X-Type: Email; OutMail", "X-Status: Posted", "X-Via: Telnet",
                                   "X-MID: K2", "To: bo@example.org", "Subject: by telnet"});
    // An Inbox.txt still on the disc holds messages not yet taken back, so the program asks before
    // it goes on.
    ASSERT_TRUE(Write(floppy + "Inbox.txt", "not taken back"));
    seams.Shown.clear();
    seams.Answers["Floppy has not been"] = MainAsk::ResultNo;
    CreateKioskFloppy(seams);
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(floppy + "Outbox.txt"))) << "the operator said No";

    ASSERT_TRUE(QFile::remove(AnsiToUnicode(floppy + "Inbox.txt")));
    seams.Shown.clear();
    // The prepared No still stands, so reaching the finished message shows that the question was
    // not put again.
    CreateKioskFloppy(seams);
    ASSERT_FALSE(seams.Shown.isEmpty());
    EXPECT_TRUE(seams.Shown.last().startsWith("VoskBrevant floppy disc is ready!")) << seams.Shown.last().constData();
    EXPECT_EQ(ReadFileToString(floppy + "VoskInstall.exe"), "installer");
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(floppy + "System.Tidewick.ini")));
    const auto othersMayRead = [](const QByteArray& file) {
        return bool(QFile::permissions(AnsiToUnicode(file)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    };
    EXPECT_FALSE(othersMayRead(UserRootPath + "VoskBrevant.ini")) << "our copy holds the account passwords";
    TIniFile2 kiosk(floppy + "VoskBrevant.ini");
    EXPECT_EQ(kiosk.ReadString("MailClient.home", "Server", {}), "mail.example");
    EXPECT_EQ(kiosk.ReadString("Setup", "MyCallsign", {}), "Q1KIO");
    EXPECT_EQ(kiosk.ReadString("Message ID", "Last MID Used", {}), "123");
    const QByteArray outbox = ReadFileToString(floppy + "Outbox.txt");
    EXPECT_TRUE(outbox.contains("by kiosk"));
    EXPECT_FALSE(outbox.contains("by telnet"));
    // A form feed ends each message; reading a disc back splits on the same character.
    EXPECT_TRUE(outbox.endsWith('\f'));

    // Back from the kiosk.
    LoadMidList();
    TIniFile2(floppy + "VoskBrevant.ini").WriteString("Message ID", "Last MID Used", "130");
    // Opened to group and others on purpose, so that a copy which took over the disc file's mode
    // would show up below.
    QFile::setPermissions(AnsiToUnicode(floppy + "VoskBrevant.ini"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // One message with a MID, one without, and one whose MID would climb out of the folder. The
    // line break after the last form feed must not count as a fourth message.
    ASSERT_TRUE(Write(floppy + "Inbox.txt", "X-MID: IN1_Q9A\r\nSubject: one\r\n\r\nText\r\n\f"
                                            "Subject: two\r\n\r\nText\r\n\f"
                                            "X-MID: ../../evil\r\nSubject: three\r\n\r\nText\r\n\f\r\n"));
    ASSERT_TRUE(Write(floppy + "Outbox.txt", "Subject: unsent\r\n\r\nText\r\n\f"));
    seams.Shown.clear();
    UpdateFromKioskFloppy(seams);
    EXPECT_TRUE(seams.Shown.isEmpty()) << seams.Shown.join('|').constData();
    EXPECT_EQ(UserIni->ReadString("Message ID", "Last Vosk MID Used", {}), "130");
    EXPECT_FALSE(othersMayRead(UserRootPath + "VoskBrevant.ini")) << "the disc file's mode is not taken";
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(InBoxFolder + "IN1_Q9A.msg")));
    // The two messages without a usable MID are stored as well, under other names, and the list
    // agrees with the folder.
    EXPECT_EQ(SharedMsgList.CountEntries(InBoxFolder), 3);
    EXPECT_EQ(QDir(AnsiToUnicode(InBoxFolder)).entryList({QStringLiteral("*.msg")}, QDir::Files).size(), 3);
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "evil.msg")));
    EXPECT_TRUE(MidList->Text().contains("IN1_Q9A="));
    // K1, K2 and the message the kiosk left unsent.
    EXPECT_EQ(SharedMsgList.CountEntries(OutBoxFolder), 3);
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(floppy + "Inbox.txt")));
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(floppy + "Inbox.bak")));
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(floppy + "Outbox.bak")));

    // Without this INI file the disc is not taken for a kiosk disc, even with the ".bak" files on
    // it.
    QFile::remove(AnsiToUnicode(floppy + "VoskBrevant.ini"));
    seams.Shown.clear();
    UpdateFromKioskFloppy(seams);
    EXPECT_EQ(seams.Shown, QByteArrayList{"No VoskBrevant files found, check floppy"});
}

// A disc message that cannot be stored (a full disk) is not listed as received, and the disc file
// stays to be taken again.
TEST_F(MainCmdTest, KioskFloppyMessageNotStoredIsNotListed)
{
    const QByteArray floppy = root_ + "floppy/";
    UserIni->WriteString(KioskFloppySection, KioskFloppyFolderKey, root_ + "floppy");
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(floppy)));
    ASSERT_TRUE(Write(floppy + "VoskBrevant.ini", "[Message ID]\r\nLast MID Used=130\r\n"));
    ASSERT_TRUE(Write(floppy + "Inbox.txt", "X-MID: IN7_Q9A\r\nSubject: one\r\n\r\nText\r\n\f"));
    LoadMidList();
    TRecordingSeams seams;
    {
        // The scope ends the full disk before the second attempt, which then takes the same
        // Inbox.txt.
        TFullDisk disk(InBoxFolder);
        UpdateFromKioskFloppy(seams);
    }
    ASSERT_FALSE(seams.Shown.isEmpty());
    EXPECT_TRUE(seams.Shown.last().contains("Inbox.txt not taken")) << seams.Shown.last().constData();
    EXPECT_TRUE(MidList->GetValue("IN7_Q9A").isEmpty());
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(floppy + "Inbox.txt")));

    seams.Shown.clear();
    UpdateFromKioskFloppy(seams);
    EXPECT_TRUE(seams.Shown.isEmpty()) << seams.Shown.join('|').constData();
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(InBoxFolder + "IN7_Q9A.msg")));
    EXPECT_FALSE(MidList->GetValue("IN7_Q9A").isEmpty());
}

// A disc file is taken whole or not at all: when a message of it cannot be stored, or the disc
// file cannot be renamed afterwards (a write-protected disc), the messages stored so far are
// removed again, so taking the disc again later stores each message once.
TEST_F(MainCmdTest, KioskFloppyTakenWholeOrNotAtAll)
{
    const QByteArray floppy = root_ + "floppy/";
    UserIni->WriteString(KioskFloppySection, KioskFloppyFolderKey, root_ + "floppy");
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(floppy)));
    // Counts the files themselves, so that a file left behind without a list entry is noticed too.
    const auto messages = [](const QByteArray& folder) {
        return QDir(AnsiToUnicode(folder)).entryList({QStringLiteral("*.msg")}, QDir::Files).size();
    };
    // The order matters: the message whose name starts with ZZ9 comes last, so two are already
    // stored when the write fails and there is something to undo.
    const QByteArray inbox = "X-MID: IN8_Q9A\r\nSubject: one\r\n\r\nText\r\n\f"
                             "Subject: two\r\n\r\nText\r\n\f"
                             "X-MID: ZZ9_Q9A\r\nSubject: three\r\n\r\nText\r\n\f";
    ASSERT_TRUE(Write(floppy + "VoskBrevant.ini", "[Message ID]\r\nLast MID Used=130\r\n"));
    ASSERT_TRUE(Write(floppy + "Inbox.txt", inbox));
    LoadMidList();
    TRecordingSeams seams;

    // The disk fills up at the third message (the fault hook matches the start of its name).
    SetFileWriteFault(InBoxFolder + "ZZ9", ENOSPC);
    UpdateFromKioskFloppy(seams);
    // The fault is global and would otherwise hit the later attempts as well.
    SetFileWriteFault(QByteArray(), 0);
    ASSERT_EQ(seams.Shown.size(), 1);
    EXPECT_TRUE(seams.Shown[0].contains("Inbox.txt not taken")) << seams.Shown[0].constData();
    // Undoing covers three places: the files, the message list and MidList.
    EXPECT_EQ(messages(InBoxFolder), 0);
    EXPECT_EQ(SharedMsgList.CountEntries(InBoxFolder), 0);
    EXPECT_TRUE(MidList->GetValue("IN8_Q9A").isEmpty());
    EXPECT_EQ(ReadFileToString(floppy + "Inbox.txt"), inbox);

    // A write-protected disc: the messages could be stored, the disc file not moved.
    const QByteArray disc = floppy.chopped(1);
    // Mounting needs root. Otherwise this part is skipped and the test goes on in the ordinary
    // folder; permission bits would not do instead, since root ignores them.
    const bool mounted =
        ::geteuid() == 0 && ::mount("tmpfs", disc.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    // Used as a scope guard: the deleter runs only for a non-null pointer, so only after a
    // successful mount, and also when an ASSERT leaves the test early.
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        mounted ? disc.constData() : nullptr, [](const char* path) { ::umount2(path, MNT_DETACH); });
    if (mounted) {
        // The new file system hides the folder's earlier files, so the disc is written again
        // before it is made read-only.
        ASSERT_TRUE(Write(floppy + "VoskBrevant.ini", "[Message ID]\r\nLast MID Used=130\r\n"));
        ASSERT_TRUE(Write(floppy + "Inbox.txt", inbox));
        ASSERT_EQ(::mount(nullptr, disc.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0);
        seams.Shown.clear();
        UpdateFromKioskFloppy(seams);
        ASSERT_EQ(seams.Shown.size(), 1);
        EXPECT_TRUE(seams.Shown[0].contains("Inbox.txt not taken")) << seams.Shown[0].constData();
        EXPECT_EQ(messages(InBoxFolder), 0);
        EXPECT_EQ(SharedMsgList.CountEntries(InBoxFolder), 0);
        EXPECT_TRUE(MidList->GetValue("IN8_Q9A").isEmpty());
        // Writable again, because the last attempt has to rename Inbox.txt.
        ASSERT_EQ(::mount(nullptr, disc.constData(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, nullptr), 0);
    }

    seams.Shown.clear();
    UpdateFromKioskFloppy(seams);
    EXPECT_TRUE(seams.Shown.isEmpty()) << seams.Shown.join('|').constData();
    // Exactly three: a message left over from an earlier attempt would raise the count.
    EXPECT_EQ(messages(InBoxFolder), 3);
    EXPECT_EQ(SharedMsgList.CountEntries(InBoxFolder), 3);
    EXPECT_FALSE(MidList->GetValue("IN8_Q9A").isEmpty());
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(floppy + "Inbox.bak")));
}
