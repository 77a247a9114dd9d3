// Rules of the message window: open mode, fonts, panel header lines, address check, saving.

#include "MainWindowTestSupport.h"
#include "MessageWindow.h"

#include "Addresses.h"
#include "MailHeaders.h"

#include <QDir>

namespace {

// Fixture that points OutBoxFolder and InBoxFolder at real subfolders of root_, so that saving,
// locking and the search for a reply's source run against files on disk.
class MessageWindowRules : public MainWindowTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the folder names below are built from root_.
        MainWindowTest::SetUp();
        // The trailing slash is part of the value: WriteMessage joins folder and name without
        // adding a separator.
        OutBoxFolder = root_ + "Outbox/";
        InBoxFolder = root_ + "Inbox/";
        CreateFolderPath(OutBoxFolder);
        CreateFolderPath(InBoxFolder);
    }

    // Returns the path even when the write fails. EXPECT is used because ASSERT needs a void
    // function, so a failed write is recorded and the test goes on.
    QByteArray WriteMessage(const QByteArray& folder, const QByteArray& name, const QByteArray& text)
    {
        const QByteArray path = folder + name;
        EXPECT_TRUE(Write(path, text));
        return path;
    }

    // Counts regular files ending in .msg, so anything else in the folder does not disturb a test
    // that expects an exact number.
    static QByteArrayList OutboxFiles(const QByteArray& folder)
    {
        QByteArrayList names;
        for (const QString& name : QDir(AnsiToUnicode(folder)).entryList({QStringLiteral("*.msg")}, QDir::Files))
            names += UnicodeToAnsi(name);
        return names;
    }
};

TEST_F(MessageWindowRules, OpenModeFollowsStatusAndType)
{
    // The status is weighed before the type: "Delivered" turns an OutMail message into a sent copy
    // and "sent" does so without any type, while "Sending" leaves it editable. Without a status
    // the type decides, and InMsg gives read only.
    struct Case {
        const char* header;
        int mode;
    } cases[] = {
        {"X-Status: Delivered\r\nX-Type: Email; OutMail\r\n", MessageOpen::SentCopy},
        {"X-Status: sent\r\n", MessageOpen::SentCopy},
        {"X-Status: Sending\r\nX-Type: Email; OutMail\r\n", MessageOpen::Editable},
        {"X-Type: Email; InMsg\r\n", MessageOpen::ReadOnly},
        {"X-Type: Radio; Outmail\r\n", MessageOpen::Editable},
    };
    for (const Case& c : cases) {
        // The rows share one EXPECT line, so the trace is what tells which header block failed.
        SCOPED_TRACE(c.header);
        // Each row ends in CRLF, so Subject can be appended directly; the blank line after it
        // closes the headers.
        auto mail = TMail::CreateFromText(QByteArray(c.header) + "Subject: x\r\n\r\nbody\r\n");
        EXPECT_EQ(GetOpenMode(*mail), c.mode);
    }
}

TEST_F(MessageWindowRules, FontSettingsAreHeldInRange)
{
    TMessageFont base{"Courier New", 10, false, false};
    // Size 30 is held down to 16 when the last argument is false, and the same 30 becomes 8 when
    // it is true.
    TMessageFont f = ApplyFontSetting("Arial,30,Bold", base, false);
    EXPECT_EQ(f.Name, "Arial");
    EXPECT_EQ(f.Size, 16);
    EXPECT_TRUE(f.Bold);
    EXPECT_FALSE(f.Italic);
    EXPECT_EQ(ApplyFontSetting("Arial,30", base, true).Size, 8);
    // A size that is not a number ends at 8; it does not fall back to the base font's 10.
    EXPECT_EQ(ApplyFontSetting("Arial,big,ITALIC", base, false).Size, 8);
    EXPECT_TRUE(ApplyFontSetting("Arial,12,bold italic", base, false).Italic);
    // An empty setting keeps the base font's name.
    EXPECT_EQ(ApplyFontSetting({}, base, false).Name, "Courier New");
}

TEST_F(MessageWindowRules, PanelTypeFromAddressKinds)
{
    // With no address at all the type is still Radio. One email address in the second box is
    // enough to make the message Email, even with a radio call in the first.
    EXPECT_EQ(PanelTypeText({}, {}, {}), "Radio; Outmail");
    EXPECT_EQ(PanelTypeText("W1AW", {}, {}), "Radio; Outmail");
    EXPECT_EQ(PanelTypeText("W1AW", "joe@example.com", {}), "Email; Outmail");
    EXPECT_EQ(PanelTypeText("Bulletin:ALL@WW", {}, {}), "Bulletin; Outmail");
}

TEST_F(MessageWindowRules, PanelHeaderLinesEndInPanelOrder)
{
    // Subject, X-Via and From are already present, out of panel order. The update takes them out
    // and appends the panel's lines in its own order, so Message-ID and X-Footer, which it does
    // not touch here, move to the front.
    QByteArrayList lines{"Subject: old", "X-Via: Old", "From: a@b.c", "Message-ID: <1@x>", "X-Footer: Short"};
    THeaderPanelFields f;
    f.To = "joe@example.com";
    f.From = "me@example.com";
    f.Via = "Ham";
    f.Subject = "";
    UpdatePanelHeaderLines(lines, f);
    QByteArrayList names;
    for (const QByteArray& line : lines)
        names += GetHeaderName(line);
    EXPECT_EQ(names.join(','), "Message-ID,X-Footer,To,X-Type,From,Subject,X-Via");
    // The empty Subject field replaces "old" with a placeholder instead of leaving a blank header.
    EXPECT_EQ(GetHeaderValue("Subject", lines), "(no subject)");
    // X-Type is not a field of the panel input; it is worked out from the email address in To.
    EXPECT_EQ(GetHeaderValue("X-Type", lines), "Email; Outmail");
    // The footer field is written only while its combo shows.
    f.FooterShown = true;
    f.Footer = "None";
    // Running the update again on its own result must not duplicate lines. X-Footer now counts as
    // a panel line, so it leaves second place and goes to the end with its new value.
    UpdatePanelHeaderLines(lines, f);
    EXPECT_EQ(GetHeaderValue("X-Footer", lines), "None");
    EXPECT_EQ(GetHeaderName(lines.last()), "X-Footer");
}

TEST_F(MessageWindowRules, AddressCheckErrorsAndPrefixes)
{
    const int all = kAddressEmail | kAddressRadio | kAddressBulletin | kAddressNts;
    // The NTS kind is allowed by the mask, so the refusal comes from there being two NTS
    // destinations.
    TAddressCheckResult r = CheckAddressBoxes("NTS:12345@NY, NTS:67890@NY", {}, {}, all);
    ASSERT_FALSE(r.Ok);
    EXPECT_EQ(r.ErrorBox, ToAddressBox);
    EXPECT_EQ(r.ErrorItem, 1);
    EXPECT_EQ(AddressErrorText(r),
              "Format error: Multiple destination addresses cannot be specified for NTS traffic messages.");

    // The address itself is well formed; it fails because the mask admits radio addresses and
    // nothing else.
    r = CheckAddressBoxes("joe@example.com", {}, {}, kAddressRadio);
    ASSERT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "This is not a valid address format for this system");

    // The opening quote is never closed, so the entry is refused although the part in angle
    // brackets is a complete address.
    r = CheckAddressBoxes("\"Joe <joe@example.com>", {}, {}, all);
    EXPECT_FALSE(r.Ok);

    r = CheckAddressBoxes("radio:W1AW, N0CALL@Q3BBS.NA", "joe@example.com", {}, all);
    ASSERT_TRUE(r.Ok) << r.Error.constData();
    EXPECT_EQ(r.Boxes[ToAddressBox], "W1AW, radio:N0CALL@Q3BBS.NA");
    EXPECT_TRUE(r.Changed[ToAddressBox]);
    EXPECT_FALSE(r.Changed[CcAddressBox]);
    // Kinds collects bits from the boxes together, so the email bit is masked out before it is
    // compared.
    EXPECT_EQ(r.Kinds & kAddressEmail, kAddressEmail);
    EXPECT_EQ(NormalizeAddressPrefixes("radio:W1AW"), "W1AW");
    EXPECT_EQ(NormalizeAddressPrefixes("joe@example.com"), "joe@example.com");
}

TEST_F(MessageWindowRules, InsertAddressesAndQuestions)
{
    EXPECT_EQ(InsertAddressesInto({}, 0, 0, "\"Joe\" <joe@x.com>"), "\"Joe\" <joe@x.com>");
    EXPECT_EQ(InsertAddressesInto("a@b.c, d@e.f", 12, 0, "g@h.i"), "a@b.c, d@e.f, g@h.i");
    EXPECT_EQ(InsertAddressesInto("a@b.c, d@e.f", 2, 0, "g@h.i"), "a@b.c, g@h.i, d@e.f");
    // Empty entries vanish, whether they lead, trail or stand between two commas.
    EXPECT_EQ(TidyAddressBox(" , a@b.c,, d@e.f ,"), "a@b.c, d@e.f");
    EXPECT_EQ(SaveQuestionText("Untitled", "Untitled"), "Save changes to new message?");
    // The blanks around the file name are trimmed before it is quoted.
    EXPECT_EQ(SaveQuestionText("/x/1_W1AW.msg", " 1_W1AW.msg "), "Save changes to message \"1_W1AW.msg\"?");
}

TEST_F(MessageWindowRules, NewMessageSavesToOutbox)
{
    TMessageWindowModel model;
    model.NewMessage({"preset"});
    THeaderPanelFields f;
    f.To = "W1AW";
    f.Subject = "Hello";
    // The leading blanks and the trailing empty lines of the body are dropped, which is why the
    // saved Body below has exactly two lines.
    ASSERT_TRUE(model.SaveMessage("  line one\nline two\n\n", true, &f));
    EXPECT_TRUE(model.FileName.startsWith(OutBoxFolder));
    // Reading the file back checks what reached the disk, not what the model holds in memory.
    auto saved = TMail::CreateFromFile(model.FileName, 0, true);
    ASSERT_FALSE(saved->LoadFailed);
    EXPECT_EQ(saved->GetHeader("X-Type"), "Radio; Outmail");
    EXPECT_EQ(saved->GetHeader("Subject"), "Hello");
    EXPECT_FALSE(saved->GetHeader("X-Date").isEmpty());
    // The message id and the file name must agree: X-MID plus ".msg" is the name in the Outbox.
    EXPECT_EQ(saved->GetHeader("X-MID") + ".msg", QFileInfo(AnsiToUnicode(model.FileName)).fileName().toLatin1());
    EXPECT_EQ(saved->Body, (QByteArrayList{"line one", "line two"}));
    // A status of sent or delivered here would make GetOpenMode treat the new message as a sent
    // copy.
    EXPECT_TRUE(saved->GetHeader("X-Status").isEmpty());

    // A second save writes the same file.
    const QByteArray first = model.FileName;
    // The model keeps FileName after the first save, so the second one overwrites that file; the
    // count of one shows no extra file was made.
    ASSERT_TRUE(model.SaveMessage("changed", true, &f));
    EXPECT_EQ(model.FileName, first);
    EXPECT_EQ(OutboxFiles(OutBoxFolder).size(), 1);
}

TEST_F(MessageWindowRules, SentCopySavesAsNewMessage)
{
    const QByteArray text = "X-MID: 11_W1AW\r\nMessage-ID: <11_W1AW@x>\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
                            "X-Type: Email; OutMail\r\nX-Status: Delivered\r\nX-Via: Tidewick\r\nTo: joe@x.com\r\n"
                            "Subject: s\r\n\r\nbody\r\n";
    const QByteArray path = WriteMessage(OutBoxFolder, "11_W1AW.msg", text);
    TMessageWindowModel model;
    // FromMessage leaves the mode to the headers, and the Delivered status makes this a sent copy.
    ASSERT_EQ(model.LoadFile(path, MessageOpen::FromMessage), TMessageWindowModel::TLoad::Loaded);
    EXPECT_TRUE(model.SentCopy);
    EXPECT_TRUE(model.Outgoing);
    model.Mail.reset();  // the window closes; its claim goes
    TMessageWindowModel copy;
    // While the first model still held its Mail, this load would return Locked, as
    // LockedFileAndSourceFile shows.
    ASSERT_EQ(copy.LoadFile(path, MessageOpen::FromMessage), TMessageWindowModel::TLoad::Loaded);
    THeaderPanelFields f;
    f.To = "joe@x.com";
    f.Subject = "s";
    f.Via = "Tidewick";
    ASSERT_TRUE(copy.SaveMessage("body again", true, &f));
    EXPECT_NE(copy.FileName, path);
    EXPECT_EQ(ReadFileToString(path), text);  // the opened file stays as it was
    auto saved = TMail::CreateFromFile(copy.FileName, 0, true);
    // The new message must not inherit the old one's delivery state or identity, so X-Status and
    // Message-ID are gone and X-MID is a new one.
    EXPECT_TRUE(saved->GetHeader("X-Status").isEmpty());
    EXPECT_TRUE(saved->GetHeader("Message-ID").isEmpty());
    EXPECT_NE(saved->GetHeader("X-MID"), "11_W1AW");
}

TEST_F(MessageWindowRules, LockedFileAndSourceFile)
{
    const QByteArray source = WriteMessage(InBoxFolder, "7_K1ABC.msg", "X-Type: Email; InMsg\r\nSubject: q\r\n\r\nq\r\n");
    const QByteArray path = WriteMessage(OutBoxFolder, "8_W1AW.msg",
                                         "X-Type: Email; OutMail\r\nX-In-Reply-To: 7_K1ABC\r\nSubject: Re: q\r\n\r\n\r\n");
    TMessageWindowModel model;
    ASSERT_EQ(model.LoadFile(path, MessageOpen::FromMessage), TMessageWindowModel::TLoad::Loaded);
    // X-In-Reply-To holds the name without ".msg": 7_K1ABC is found as 7_K1ABC.msg in the Inbox.
    EXPECT_EQ(model.SourceFile, source);

    // The first window still holds the file: a second one is offered read only.
    TMessageWindowModel second;
    EXPECT_EQ(second.LoadFile(path, MessageOpen::FromMessage), TMessageWindowModel::TLoad::Locked);
    ASSERT_TRUE(second.LoadReadOnly(path, MessageOpen::FromMessage));
    EXPECT_FALSE(second.IsEditable());

    // A reply to a vanished or outside file has no source.
    const QByteArray gone = WriteMessage(OutBoxFolder, "9_W1AW.msg",
                                         "X-Type: Email; OutMail\r\nX-In-Reply-To: ../Outbox/8_W1AW\r\n\r\n\r\n");
    // The file named by ../Outbox/8_W1AW does exist, written above, so the empty SourceFile shows
    // that a path leading out of the folder is refused, not merely that nothing was found.
    TMessageWindowModel third;
    ASSERT_EQ(third.LoadFile(gone, MessageOpen::FromMessage), TMessageWindowModel::TLoad::Loaded);
    EXPECT_TRUE(third.SourceFile.isEmpty());
}

TEST_F(MessageWindowRules, SourceFileOfAReplyInAnEncryptedStore)
{
    // Same lookup as in LockedFileAndSourceFile, but with EncryptFiles on and both files written
    // through WriteStringToFile; the source path found must be the same.
    EncryptFiles = true;
    const QByteArray source = InBoxFolder + "7_K1ABC.msg";
    ASSERT_TRUE(WriteStringToFile(source, "X-Type: Email; InMsg\r\nSubject: q\r\n\r\nq\r\n", true));
    const QByteArray path = OutBoxFolder + "8_W1AW.msg";
    ASSERT_TRUE(WriteStringToFile(path, "X-Type: Email; OutMail\r\nX-In-Reply-To: 7_K1ABC\r\nSubject: Re: q\r\n\r\n\r\n",
                                  true));
    TMessageWindowModel model;
    ASSERT_EQ(model.LoadFile(path, MessageOpen::FromMessage), TMessageWindowModel::TLoad::Loaded);
    EXPECT_EQ(model.SourceFile, source);
}

TEST_F(MessageWindowRules, PlainTextFileLoadsWithoutNuls)
{
    const QByteArray path = root_ + "log.txt";
    // The explicit length of 5 counts a, the zero byte, b, CR and LF. Without it QByteArray would
    // stop at the zero byte and the test would lose its point.
    ASSERT_TRUE(Write(path, QByteArray("a\0b\r\n", 5)));
    TMessageWindowModel model;
    ASSERT_EQ(model.LoadFile(path, MessageOpen::PlainText), TMessageWindowModel::TLoad::Loaded);
    EXPECT_EQ(model.PlainText, "ab\r\n");
    // A missing file is reported as Failed even on a model that has already loaded another one.
    EXPECT_EQ(model.LoadFile(root_ + "missing.txt", MessageOpen::PlainText), TMessageWindowModel::TLoad::Failed);
}

}  // namespace
