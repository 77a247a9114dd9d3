// The message window's station commands offscreen: a new message with an attachment is posted to
// the Outbox and opens again decoded; attachments open through the viewer or after the question;
// the index window opens, moves and deletes its selection through the same commands.

#include "MainWindowTestSupport.h"

#include "IndexForm.h"
#include "MessageAttachments.h"
#include "MainSettings.h"
#include "MessageCommands.h"
#include "MessageForm.h"
#include "MessageOps.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "MsgList.h"
#include "ShadowMail.h"
#include "UUCode.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QLineEdit>
#include <QMainWindow>
#include <QPrinter>
#include <QRegularExpression>
#include <QFontMetricsF>
#include <QListWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>

// MimeParse.h and MainStartup.h both name a TCopyAttachmentRule; only the installer is needed here.
void InstallMimeParsing();

namespace {

using MessageUnit::TMessageForm;

// Posting without routing rules: the message gets the given path and the Posted status.
class PostingSeams : public TWindowCommandSeams
{
public:
    // Questions put through the command seams land here, apart from asked_, which collects those
    // put through the form's hooks. A test that looks in the wrong list sees no question at all.
    QByteArrayList Asked;
    // Notes the text and answers with whatever button the caller made the default, so no modal box
    // ever waits for a user. The shadow message test relies on that default being Cancel.
    int ShowMessage(const QByteArray& text, int, int, int defaultResult) override
    {
        Asked += text;
        return defaultResult;
    }
    // Stands for a user who picks a path and confirms: path is filled in and true lets the posting
    // go on.
    bool ShowPostDialog(const QByteArray&, QByteArray& path) override
    {
        path = "TESTNET";
        return true;
    }
    // A message without an X-Via header is turned away before anything on it changes. Otherwise
    // the status goes in before Save, so that the file holds it, and the list entry is renewed
    // last, so that index and file agree.
    bool Route(TMail& message, const QByteArray&, const QByteArray&) override
    {
        if (message.GetHeader("X-Via").isEmpty())
            return false;
        message.SetHeader("X-Status", "Posted");
        message.Save();
        UpdateMsgListEntry(message);
        return true;
    }
};

// Fixture for the window commands. The mail folders and the temporary folder lie under root_, and
// the questions and program starts of the form go to hooks that record them in asked_ and
// started_. The hooks capture this and the seams are a member, so TearDown has to take both back
// before the fixture is destroyed.
class MessageWindowCommands : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Widgets need a QApplication; a QCoreApplication alone is not enough. The skip returns
        // from SetUp before any hook is saved, yet TearDown still runs, which is why it tests
        // savedAsk_.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        InstallMessageParser();
        InstallMimeParsing();
        InstallMimeBuilding();
        // The folder names end in a slash because the tests build file paths by plain joining, as
        // in InBoxFolder + "9_TEST.msg".
        OutBoxFolder = root_ + "Outbox/";
        InBoxFolder = root_ + "Inbox/";
        TrashFolder = root_ + "Trash/";
        for (const QByteArray& folder : {OutBoxFolder, InBoxFolder, TrashFolder})
            CreateFolderPath(folder);
        // Attachments opened with the desktop are first written below this folder; the unsafe
        // attachment test checks the path handed over against it.
        SetFileTempFolder(root_ + "FileTemp/");
        // Each hook function gives access to the hook itself, so the old values must be copied out
        // before the assignments below overwrite them.
        savedAsk_ = TMessageForm::AskHook();
        savedCheck_ = TMessageForm::AskWithCheckHook();
        savedStart_ = TMessageForm::StartProgramHook();
        savedDesktop_ = TMessageForm::OpenWithDesktopHook();
        TMessageForm::AskHook() = [this](const QByteArray& text, int, int, int defaultResult) {
            asked_ += text;
            return defaultResult;
        };
        // answer_ and tick_ are read when the question comes, not when the hook is set, so a test
        // can change them between two calls. The tick is handed back whatever the answer is.
        TMessageForm::AskWithCheckHook() = [this](const QByteArray& text, int, int, int, bool& checked) {
            asked_ += text;
            checked = tick_;
            return answer_;
        };
        // Program and arguments are joined by bars, so a viewer started with one file is recorded
        // as "viewer|file". Returning true reports a successful start although nothing runs.
        TMessageForm::StartProgramHook() = [this](const QString& program, const QStringList& arguments) {
            started_ += program + QLatin1Char('|') + arguments.join(QLatin1Char('|'));
            return true;
        };
        // The "desktop|" mark in front tells these entries from program starts in the same list.
        TMessageForm::OpenWithDesktopHook() = [this](const QString& file) {
            started_ += QStringLiteral("desktop|") + file;
            return true;
        };
        SetMessageCommandSeams(&seams_);
    }
    void TearDown() override
    {
        // The windows close while the recording hooks are still in place, so a question raised by
        // the closing is answered here and not shown to anyone.
        CloseMessageWindows(true);
        // Qt destroys a window closed with deleteLater only when its DeferredDelete event is
        // delivered. A test runs no event loop to do that, so the events are sent by hand, here
        // and after closings in the tests.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetMessageCommandSeams(nullptr);
        // savedAsk_ is empty when SetUp skipped early. Writing the saved values back then would
        // wipe the four hooks instead of restoring them.
        if (savedAsk_) {
            TMessageForm::AskHook() = savedAsk_;
            TMessageForm::AskWithCheckHook() = savedCheck_;
            TMessageForm::StartProgramHook() = savedStart_;
            TMessageForm::OpenWithDesktopHook() = savedDesktop_;
        }
        // A default-constructed set replaces the codecs in use during the test, so the next test
        // starts from the same state whatever this one installed.
        SetMailCodecs(TMailCodecs{});
        MainWindowTest::TearDown();
    }
    // Puts a message on disk and into the message list. The entry is made from the mail read back
    // from the file, so status and subject in the list come from the headers in text. A failed
    // write ends only this helper: the test is marked as failed, but its next line still runs.
    void Store(const QByteArray& file, const QByteArray& text)
    {
        ASSERT_TRUE(WriteStringToFile(file, text, false));
        auto mail = TMail::CreateFromFile(file);
        UpdateMsgListEntry(*mail);
    }
    // The index window as the program shows it, no folder open yet.
    TIndexForm* ShownIndex()
    {
        OpenFolders.Clear();
        TIndexForm* index = CreateIndexWindow(nullptr);
        if (index) {
            // Without this, closing the window would destroy it behind the test's back. With it
            // the caller owns the window and deletes it at the end. A window that could not be
            // created comes back as null, which the callers assert on.
            index->setAttribute(Qt::WA_DeleteOnClose, false);
            index->show();
        }
        return index;
    }
    // Writes a source file for attaching or inserting and returns its full path. It uses EXPECT
    // because the fatal ASSERT macros work only in functions that return void.
    QByteArray Attachment(const QByteArray& name, const QByteArray& data)
    {
        const QByteArray path = root_ + "src/" + name;
        CreateFolderPath(root_ + "src/");
        EXPECT_TRUE(WriteStringToFile(path, data, false));
        return path;
    }

    PostingSeams seams_;
    // Filled by both question hooks, the plain one and the one with a check box, in the order
    // asked.
    QByteArrayList asked_;
    QStringList started_;
    // Answers only the question with the check box. The plain question gets its default button,
    // whatever stands here.
    int answer_ = MainAsk::ResultNo;
    bool tick_ = false;
    // The hooks as they were before SetUp, for TearDown to put back.
    TMessageForm::TAsk savedAsk_;
    TMessageForm::TAskWithCheck savedCheck_;
    TMessageForm::TStartProgram savedStart_;
    TMessageForm::TOpenWithDesktop savedDesktop_;
};

TEST_F(MessageWindowCommands, NewMessageWithAttachmentPostsAndOpensDecoded)
{
    // The QPointer turns null once the window is destroyed, which is how the test sees below that
    // posting closed it. A plain pointer would dangle there.
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->PostAction->isEnabled());
    EXPECT_FALSE(form->ReplyAction->isEnabled()) << "nothing to answer yet";
    form->ToBox->setText(QStringLiteral("joe@example.com"));
    // QLineEdit::setText emits no textEdited signal as typing does, so the flag is raised by hand.
    form->AddressesChanged = true;
    form->SubjectBox->setText(QStringLiteral("Chart"));
    form->MsgBox->setPlainText(QStringLiteral("See the chart."));
    // 1503 bytes, shown below as "2KB": the size is rounded up, as 1503 / 1024 is about 1.47 and
    // rounding to nearest would give 1. The different tail makes a truncated attachment visible
    // when the bytes are compared.
    const QByteArray data = QByteArray(1500, '\x07') + "end";
    ASSERT_TRUE(form->AttachFile(Attachment("chart.grb", data)));
    // A file that does not exist is refused and leaves no entry behind: the count checked next is
    // still 1.
    EXPECT_FALSE(form->AttachFile(root_ + "src/none.bin"));
    ASSERT_EQ(form->AttachmentView->count(), 1);
    EXPECT_EQ(form->AttachmentView->item(0)->text(), QStringLiteral("chart.grb (2KB)"));
    EXPECT_TRUE(form->IsModified());

    ASSERT_TRUE(form->PostClick());
    // The closed window is destroyed only by this; before it the QPointer could still be set.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "a posted window closes";
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(OutBoxFolder, lines);
    ASSERT_EQ(lines.size(), 1);
    // A list line starts with the file name up to the first '=', so the part left of it joined to
    // the folder gives the path of the stored message.
    const QByteArray file = OutBoxFolder + lines.first().left(lines.first().indexOf('='));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, file), "Posted");
    EXPECT_TRUE(ReadFileToString(file).toLower().contains("mime-version: 1.0")) << "stored as MIME";

    // Opened again: text and attachment, never the raw MIME.
    TMessageForm* view = OpenMessageWindow(file);
    ASSERT_TRUE(view);
    // The second call must return the same window. Two windows on one file could each save over
    // the other's text.
    EXPECT_EQ(OpenMessageWindow(file), view) << "one window per file";
    EXPECT_EQ(view->MsgBox->toPlainText().trimmed(), QStringLiteral("See the chart."));
    ASSERT_EQ(view->AttachmentView->count(), 1);
    // Compared with the original bytes after the whole way through building, storing and parsing,
    // so a change made by any of these steps shows up here.
    EXPECT_EQ(view->Model().Mail->Attachments.GetData(0), data);
    EXPECT_FALSE(view->MsgBox->toPlainText().contains(QStringLiteral("Content-Type")));

    // A .grb attachment opens in the viewer beside the program, its path the one argument.
    WriteStringToFile(ProgramRootPath + ViewerProgramName, "#!", false);
    // OpenSelectedAttachments works on the selection in the list, and a window just opened need
    // not have one.
    view->AttachmentView->item(0)->setSelected(true);
    view->OpenSelectedAttachments();
    ASSERT_EQ(started_.size(), 1);
    EXPECT_TRUE(started_[0].startsWith(AnsiToUnicode(ProgramRootPath + ViewerProgramName) + QLatin1Char('|')));
    EXPECT_TRUE(started_[0].endsWith(QStringLiteral("chart.grb")));
    EXPECT_TRUE(asked_.isEmpty());

    // Saving the attachment writes its bytes.
    ASSERT_TRUE(view->SaveAttachmentAs(0, root_ + "saved.grb"));
    // The file must match byte for byte, including the 0x07 control bytes, so nothing on the way
    // may treat the data as text.
    EXPECT_EQ(ReadFileToString(root_ + "saved.grb"), data);
}

// The same attachment is opened three times: answered No, answered No with the tick set, and then
// with no question coming at all. The steps depend on each other through the ini setting that the
// second one leaves.
TEST_F(MessageWindowCommands, UnsafeAttachmentAsksAndTheTickStopsAsking)
{
    const QByteArray path = InBoxFolder + "9_TEST.msg";
    // The name carries folders on purpose. The attachment must come out as plain "run.sh", so that
    // a name inside a message cannot choose a folder on this machine.
    const QByteArray uu = UUEncode(QByteArray(200, 'e'), "/etc/cron.d/run.sh");
    ASSERT_TRUE(WriteStringToFile(path,
                                  "From: joe@example.com\r\nTo: me@example.com\r\nSubject: tool\r\nX-Type: Email; InMsg\r\n\r\n"
                                  "Here it is\r\n" + uu,
                                  false));
    TMessageForm* view = OpenMessageWindow(path);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->Model().Mail->Attachments.Count(), 1);
    EXPECT_EQ(view->Model().Mail->Attachments.GetName(0), "run.sh");
    EXPECT_EQ(view->MsgBox->toPlainText().trimmed(), QStringLiteral("Here it is"));

    // answer_ is still No and tick_ is still false here, so the call asks once, returns false and
    // starts nothing.
    EXPECT_FALSE(view->OpenAttachment(0, QByteArray()));
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_[0].startsWith("Executable files"));
    EXPECT_TRUE(started_.isEmpty()) << "No opens nothing";
    tick_ = true;
    // Asked again because the first answer came without the tick. The return value is still false,
    // but the setting is now stored.
    EXPECT_FALSE(view->OpenAttachment(0, QByteArray()));
    EXPECT_TRUE(UserIni->ReadBool("Settings", InhibitAttachmentQueryKey, false)) << "the tick counts even with No";
    // Emptied so that the check after the third call sees only questions from that call.
    asked_.clear();
    EXPECT_TRUE(view->OpenAttachment(0, QByteArray()));
    EXPECT_TRUE(asked_.isEmpty());
    ASSERT_EQ(started_.size(), 1);
    EXPECT_TRUE(started_[0].startsWith(QStringLiteral("desktop|"))) << "no program known: the desktop opener";
    // Cuts off "desktop|", which is eight characters, and leaves the path of the file handed over.
    const QString opened = started_[0].mid(8);
    EXPECT_TRUE(opened.startsWith(AnsiToUnicode(root_ + "FileTemp/"))) << opened.toStdString();
}

TEST_F(MessageWindowCommands, ReplyForwardAndDeleteFromTheWindow)
{
    // With the setting on, ReplyClick would close the window that view points to, and DeleteClick
    // is called on it further down.
    MainSettings.CloseReplyMessage = false;
    const QByteArray path = InBoxFolder + "7_K1ABC.msg";
    Store(path, "From: joe@example.com\r\nTo: me@example.com\r\nSubject: plans\r\nX-Type: Email; InMsg\r\n"
                "X-Status: New\r\n\r\nline one\r\n");
    TMessageForm* view = OpenMessageWindow(path);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->ReplyAction->isEnabled());
    view->ReplyClick();
    TMessageForm* reply = nullptr;
    // Only two windows are open at this point, so the one that is not view is the reply.
    for (TMessageForm* form : MessageWindows())
        if (form != view)
            reply = form;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->SubjectBox->text(), QStringLiteral("Re: plans"));
    EXPECT_EQ(reply->ToBox->text(), QStringLiteral("joe@example.com"));

    // Deleting is a move: the file leaves the Inbox and turns up in Trash under the same name.
    ASSERT_TRUE(view->DeleteClick());
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(path)));
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(TrashFolder + "7_K1ABC.msg")));
}

// "Close Replied-to message" (on by default) closes the window of the message answered; off, it stays.
TEST_F(MessageWindowCommands, ReplyClosesTheRepliedToWindowWhenSetTo)
{
    const QByteArray path = InBoxFolder + "9_K1ABC.msg";
    Store(path, "From: joe@example.com\r\nTo: me@example.com\r\nSubject: plans\r\nX-Type: Email; InMsg\r\n\r\nline\r\n");
    // Both settings run on the same stored message, so each round must leave no window behind for
    // the next.
    for (const bool closeIt : {true, false}) {
        SCOPED_TRACE(closeIt);
        MainSettings.CloseReplyMessage = closeIt;
        TMessageForm* view = OpenMessageWindow(path);
        ASSERT_TRUE(view);
        view->ReplyClick();
        // In the first round view is destroyed here and must not be used afterwards. The check
        // below therefore looks the window up by its path.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TMessageForm* reply = nullptr;
        // The reply has no file yet, which marks it in both rounds, whether or not the answered
        // message is still open.
        for (TMessageForm* form : MessageWindows())
            if (form->Model().IsUntitled())
                reply = form;
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->SubjectBox->text(), QStringLiteral("Re: plans"));
        // Checks both directions in one line: with closeIt true no window may be found for the
        // path, with closeIt false there must be one.
        EXPECT_EQ(FindMessageWindow(path) != nullptr, !closeIt);
        // The reply was never saved; the flag is set first so that closing it raises no question.
        reply->DontAskSave = true;
        reply->close();
        // Closes the window that stayed open in the second round. In the first it is already gone.
        CloseMessageWindow(path);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MessageWindowCommands, DeletingAShadowMessageAsksAndCancelKeepsIt)
{
    const QByteArray path = InBoxFolder + "8_K1ABC.msg";
    Store(path, "From: joe@example.com\r\nTo: me@example.com\r\nSubject: big\r\nX-Type: Email; InMsg\r\n"
                "X-Shadow-Server: shadow.example.net\r\n\r\nplaceholder\r\n");
    // The switch is global and shared with the other tests, so its value is kept and put back.
    const bool savedShadow = ShadowMailEnabled.load();
    ShadowMailEnabled = true;
    TMessageForm* view = OpenMessageWindow(path);
    ASSERT_TRUE(view);
    // The seams answer with the default button: Cancel deletes nothing.
    EXPECT_FALSE(view->DeleteClick());
    // Put back before the assertions that follow, because a fatal one returns from the test at
    // once.
    ShadowMailEnabled = savedShadow;
    // This question goes through the command seams and not through the form's hook, so it is
    // looked for in seams_.Asked.
    ASSERT_EQ(seams_.Asked.size(), 1);
    EXPECT_TRUE(seams_.Asked[0].startsWith("This is a shadow message. Do you also want to delete the original"));
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(path)));
}

// Importing puts the file into the message text as a uuencoded block, and only reading the stored
// message turns that block into an attachment. The two halves of the test check each side.
TEST_F(MessageWindowCommands, ImportedFileTravelsUUEncodedAndOpensAsAttachment)
{
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    form->ToBox->setText(QStringLiteral("K1ABC"));
    form->AddressesChanged = true;
    QByteArray data;
    // 400 bytes run through all 256 values and then 0 to 143 again, so zero bytes, line breaks and
    // high bytes all have to survive. A full uuencoded line holds 45 bytes, so the data also ends
    // in a short line: 8 × 45 = 360, with 40 left over.
    for (int i = 0; i < 400; ++i)
        data.append(char(i));
    ASSERT_TRUE(form->ImportFile(Attachment("pic.bin", data)));
    EXPECT_TRUE(form->MsgBox->toPlainText().startsWith(QStringLiteral("begin ")));
    ASSERT_TRUE(form->SaveMessage());
    // Taken after SaveMessage, which gives the untitled message its file, and before the form is
    // destroyed.
    const QByteArray file = form->Model().FileName;
    form->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    TMessageForm* view = OpenMessageWindow(file);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->Model().Mail->Attachments.Count(), 1);
    EXPECT_EQ(view->Model().Mail->Attachments.GetName(0), "pic.bin");
    EXPECT_EQ(view->Model().Mail->Attachments.GetData(0), data);
    // The decoded block is taken out of the text, so the reader sees it only as an attachment.
    EXPECT_FALSE(view->MsgBox->toPlainText().contains(QStringLiteral("begin ")));
}

// Accepting a deferred message rewrites the stub, and the change has to reach three places: the
// list entry, the file and the open window. Each is checked on its own.
TEST_F(MessageWindowCommands, DeferredStubAcceptedFromTheWindow)
{
    const QByteArray path = InBoxFolder + "8_STUB.msg";
    Store(path, "From: joe@example.com\r\nTo: me@example.com\r\nSubject: Deferred message\r\nX-Type: Email; InMsg\r\n"
                "X-Status: Deferred\r\n\r\ntoo large\r\n");
    TMessageForm* view = OpenMessageWindow(path);
    ASSERT_TRUE(view);
    // Brings the actions in line with the message shown, so that their visible and enabled states
    // can be tested.
    view->UpdateCommandStates();
    EXPECT_TRUE(view->AcceptAction->isVisible());
    EXPECT_TRUE(view->AcceptAction->isEnabled());
    view->AcceptAction->trigger();
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, path), "Deferred: Accept");
    EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, path), "Accept Deferred Message");
    EXPECT_TRUE(ReadFileToString(path).contains("Subject: Accept Deferred Message"));
    EXPECT_EQ(view->SubjectBox->text(), QStringLiteral("Accept Deferred Message"));
    // An answer already given cannot be given again, but Reject stays open, so the user can still
    // change their mind.
    EXPECT_FALSE(view->AcceptAction->isEnabled());
    EXPECT_TRUE(view->RejectAction->isEnabled());
}

// Accept on a stub deleted from the disk while its window was open changes nothing shown.
TEST_F(MessageWindowCommands, DeferredAnswerOnAStubGoneFromTheDiskLeavesTheWindow)
{
    const QByteArray path = InBoxFolder + "8_GONE.msg";
    Store(path, "From: joe@example.com\r\nTo: me@example.com\r\nSubject: Deferred message\r\nX-Type: Email; InMsg\r\n"
                "X-Status: Deferred\r\n\r\ntoo large\r\n");
    TMessageForm* view = OpenMessageWindow(path);
    ASSERT_TRUE(view);
    // Done while the file still exists, so that Accept is worked out from a stub that is there and
    // the loss of the file comes after it.
    view->UpdateCommandStates();
    // Only the file goes. Its list entry stays, which is why the status can still be read from the
    // list below.
    ASSERT_TRUE(DeleteStoredFile(path));
    view->AcceptAction->trigger();
    EXPECT_EQ(view->SubjectBox->text(), QStringLiteral("Deferred message"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, path), "Deferred");
    // The answer must not write the stub back to disk either.
    EXPECT_FALSE(StoredFileExists(path));
}

// Drops from other programs onto a new message: file URLs as file managers write them (blanks,
// percent-encoding, a name outside the code page) become text or attachments; a browser's link
// comes as its text; a folder or a file gone before the drop adds nothing; links alone or a mail
// program's raw message are refused.
TEST_F(MessageWindowCommands, DropsFromOtherProgramsBecomeTextOrAttachments)
{
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    const QString src = AnsiToUnicode(root_) + QStringLiteral("src/");
    QDir().mkpath(src + QStringLiteral("a folder"));
    // Writes a file and returns its address as one line of a text/uri-list, percent-encoded and
    // ended by CR LF. The QFile flushes and closes when the lambda returns, so the content is on
    // disk before a drop reads it.
    auto write = [&src](const QString& name, const QByteArray& data) {
        QFile file(src + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return QUrl::fromLocalFile(src + name).toEncoded() + "\r\n";
    };
    // Three megabytes and three bytes. The tail shows whether the end of a large file arrives.
    const QByteArray big = QByteArray(3 * 1024 * 1024, 'x') + "end";
    struct Case {
        const char* name;
        QByteArray uriList;  // empty: none
        QString text;
        QByteArray rawMessage;
        // Whether the drop lands on the message text or elsewhere on the window. On the text a
        // text file is inserted, while a binary file becomes an attachment there too.
        bool onText;
        // Tells whether the drop is taken, not whether it added something: the folder and the
        // vanished file expect true with nothing inserted or attached.
        bool result;
        QString insertedText;
        // Empty when the row must leave the number of attachments unchanged.
        QByteArray attachedName;
    };
    // The write calls run while the array is being built, so all files exist before the first
    // drop. In "_____.bin" each of the five Cyrillic letters has become one underscore. The
    // browser link row carries both an address and text and is taken for its text; the same
    // address without text is refused.
    const Case cases[] = {
        {"text file, blanks", write(QStringLiteral("my note.txt"), "line one\r\n"), {}, {}, true, true, QStringLiteral("line one"), {}},
        {"other file on the text, percent", write(QStringLiteral("chart 100%.grb"), "GRIB"), {}, {}, true, true, {}, "chart 100%.grb"},
        {"name outside the code page", write(QStringLiteral("\u0432\u0435\u0442\u0435\u0440.bin"), "wind"), {}, {}, false, true, {}, "_____.bin"},
        {"huge file", write(QStringLiteral("big.bin"), big), {}, {}, false, true, {}, "big.bin"},
        {"browser link", "https://example.com/wx\r\n", QStringLiteral("https://example.com/wx"), {}, true, true,
         QStringLiteral("https://example.com/wx"), {}},
        {"link alone", "https://example.com/wx\r\n", {}, {}, false, false, {}, {}},
        {"folder", QUrl::fromLocalFile(src + QStringLiteral("a folder")).toEncoded(), {}, {}, false, true, {}, {}},
        {"file gone", QUrl::fromLocalFile(src + QStringLiteral("gone.bin")).toEncoded(), {}, {}, false, true, {}, {}},
        {"raw message", {}, {}, "From: a@example.com\r\nSubject: x\r\n\r\nhi\r\n", true, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is emptied for each row but the attachments stay and pile up, so the count is
        // taken before the drop and a new one is expected at that index.
        form->MsgBox->clear();
        const int attachments = form->Model().Mail->Attachments.Count();
        QMimeData data;
        // A format is set only if the row has data for it. An empty one would still count as
        // present in QMimeData and make it a different drop.
        if (!c.uriList.isEmpty())
            data.setData(QStringLiteral("text/uri-list"), c.uriList);
        if (!c.text.isEmpty())
            data.setText(c.text);
        if (!c.rawMessage.isEmpty())
            data.setData(QStringLiteral("message/rfc822"), c.rawMessage);
        EXPECT_EQ(form->DropMimeData(&data, c.onText), c.result);
        EXPECT_EQ(form->MsgBox->toPlainText().trimmed(), c.insertedText);
        ASSERT_EQ(form->Model().Mail->Attachments.Count(), attachments + (c.attachedName.isEmpty() ? 0 : 1));
        if (!c.attachedName.isEmpty()) {
            EXPECT_EQ(form->Model().Mail->Attachments.GetName(attachments), c.attachedName);
        }
    }
    // By the end the rows have attached "chart 100%.grb" at 0, "_____.bin" at 1 and "big.bin" at
    // 2. The big file is compared here once, in full.
    EXPECT_EQ(form->Model().Mail->Attachments.GetData(2), big);
    EXPECT_TRUE(asked_.isEmpty());
}

TEST_F(MessageWindowCommands, EncipheredIndexMessageDroppedOnAWindowIsReadThroughItsTwin)
{
    // With Encrypt Files on the index names the message by its plain name, which is no file on disk.
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    const QByteArray file = OutBoxFolder + "7_A.msg";
    const QByteArray text = "To: b@example.com\r\nSubject: kept\r\n\r\nsecret body\r\n";
    // The last argument asks for the enciphered form, and the next line makes sure that nothing
    // was written under the plain name. Without that the drop would simply read the file, and the
    // test would prove nothing.
    ASSERT_TRUE(WriteStringToFile(file, text, true));
    ASSERT_FALSE(QFile::exists(AnsiToUnicode(file)));
    // The caller owns the returned data, and the same object serves both drops below.
    std::unique_ptr<QMimeData> data(IndexFilesMimeData({file}));
    form->MsgBox->clear();
    EXPECT_TRUE(form->DropMimeData(data.get(), true));
    EXPECT_TRUE(form->MsgBox->toPlainText().contains(QStringLiteral("secret body")));
    const int attachments = form->Model().Mail->Attachments.Count();
    // Dropped beside the text, the message becomes an attachment under its plain name and with its
    // deciphered content, not the bytes that lie on disk.
    EXPECT_TRUE(form->DropMimeData(data.get(), false));
    ASSERT_EQ(form->Model().Mail->Attachments.Count(), attachments + 1);
    EXPECT_EQ(form->Model().Mail->Attachments.GetName(attachments), QByteArray("7_A.msg"));
    EXPECT_EQ(form->Model().Mail->Attachments.GetData(attachments), text);
    EXPECT_TRUE(asked_.isEmpty());
}

// Files chosen in the dialogs by names the code page cannot spell (Cyrillic) are read and written
// under those names, or refused; they were looked for, or written, under a spelling full of "?".
TEST_F(MessageWindowCommands, DialogFilesNamedOutsideTheCodePage)
{
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    const QString src = AnsiToUnicode(root_) + QStringLiteral("src/");
    QDir().mkpath(src);
    const QString report = src + QStringLiteral("\u041e\u0442\u0447\u0451\u0442.txt");
    const QString chart = src + QStringLiteral("\u0432\u0435\u0442\u0435\u0440.grb");
    const QString saved = src + QStringLiteral("\u041f\u043e\u0433\u043e\u0434\u0430.grb");
    // The length is given for the second content because a zero byte stands after "GRIB"; without
    // it the QByteArray would end there. 4 + 1 + 4 makes 9.
    for (const auto& [name, data] : {std::pair{report, QByteArray("report text")}, std::pair{chart, QByteArray("GRIB\0data", 9)}}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    QStringList chosen;
    const TMessageForm::TChooseFiles savedChoose = TMessageForm::ChooseFilesHook();
    // One hook answers the open and the save dialogs alike. It holds chosen by reference, so
    // setting chosen before a command decides what that dialog returns.
    TMessageForm::ChooseFilesHook() = [&chosen](bool, const QString&, const QString&, const QString&, const QString&) {
        return chosen;
    };

    // Attached first because this is also the attachment that SaveSelectedAttachments writes out
    // further down.
    chosen = {chart};
    form->AttachFileClick();
    ASSERT_EQ(form->Model().Mail->Attachments.Count(), 1);
    EXPECT_EQ(form->Model().Mail->Attachments.GetName(0), "_____.grb");
    EXPECT_EQ(form->Model().Mail->Attachments.GetData(0), QByteArray("GRIB\0data", 9));

    form->MsgBox->clear();
    chosen = {report};
    form->InsertFromFileClick();
    EXPECT_EQ(form->MsgBox->toPlainText(), QStringLiteral("report text"));

    form->MsgBox->clear();
    // Two files of different kinds in one go: the text file goes in as it is, the other follows as
    // a uuencoded block whose name has an underscore for each of the five letters.
    chosen = {report, chart};
    form->ImportAction->trigger();
    EXPECT_TRUE(form->MsgBox->toPlainText().startsWith(QStringLiteral("report text"))) << form->MsgBox->toPlainText().toStdString();
    EXPECT_TRUE(form->MsgBox->toPlainText().contains(QStringLiteral("begin 644 _____.grb")))
        << form->MsgBox->toPlainText().toStdString();

    chosen = {saved};
    form->SaveSelectedAttachments();
    // Read through QFile with the QString name. ReadFileToString takes a byte string, which cannot
    // spell this name.
    QFile written(saved);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("GRIB\0data", 9));
    // The name has six letters, so a detour through the code page would have left a file of six
    // question marks.
    EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("??????.grb")));
    EXPECT_TRUE(asked_.isEmpty()) << asked_.join('|').constData();

    // A copy of the message is refused such a name rather than written under its question marks.
    chosen = {src + QStringLiteral("\u041f\u043e\u0433\u043e\u0434\u0430.txt")};
    form->SaveCopyAsClick();
    // Put back before the assertions, since a fatal one would return and leave a hook that refers
    // to the local list.
    TMessageForm::ChooseFilesHook() = savedChoose;
    EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("??????.txt")));
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_.first().startsWith("Cannot write")) << asked_.first().constData();
}

// The Mime Filter replaces just the HTML it converted: the text around it stays as it was.
TEST_F(MessageWindowCommands, MimeFilterReplacesOnlyTheConvertedHtml)
{
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    // In the first row just the part from <html> to </html> is replaced. Its converted text ends
    // in a line break and the one before "Trailer" is kept, which gives the empty line. In the
    // last row =E9 is decoded to é, and the = at the line end joins "café " and "au lait".
    struct Case {
        const char* name;
        QString text;
        QString filtered;  // without the line naming the saved HTML
    } cases[] = {
        {"document inside text", QStringLiteral("Intro\n<html><body><div>Hello world</div></body></html>\nTrailer"),
         QStringLiteral("Intro\n(Converted from HTML)\nHello world\n\nTrailer")},
        {"no document element", QStringLiteral("Hello<br>World"), QStringLiteral("Hello\nWorld\n")},
        {"quoted-printable", QStringLiteral("<HTML><BODY>caf=E9 =\nau lait</BODY>"), QStringLiteral("caf\u00e9 au lait\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->MsgBox->setPlainText(c.text);
        form->MimeFilter1Click();
        const QString text = form->MsgBox->toPlainText();
        // The filter adds a last line naming the saved HTML file. That name is not known
        // beforehand, so the text is cut before this line and compared, and of the line only its
        // ending is checked.
        const qsizetype line = text.lastIndexOf(QStringLiteral("\n[Attachment: "));
        // lastIndexOf gives -1 when the line is absent, and left(-1) would then return the whole
        // text and blur the failure.
        ASSERT_GE(line, 0) << text.toStdString();
        EXPECT_EQ(text.left(line).toStdString(), c.filtered.toStdString());
        EXPECT_TRUE(text.endsWith(QStringLiteral(".htm]"))) << text.toStdString();
    }
}

TEST_F(MessageWindowCommands, PrintingWithoutAPrinterReportsTheFailure)
{
    const QByteArray first = InBoxFolder + "11_PRN.msg";
    const QByteArray second = InBoxFolder + "12_PRN.msg";
    for (const QByteArray& path : {first, second})
        Store(path, "From: joe@example.com\r\nTo: me@example.com\r\nSubject: Print me\r\n"
                    "X-Type: Email; InMsg\r\n\r\nbody\r\n");
    TPrintSetup setup;

    // No printer installed: the PDF engine without a file name; one failure box, nothing printed.
    QPrinter none;
    none.setOutputFormat(QPrinter::PdfFormat);
    asked_.clear();
    // Two files are handed over but just one report is expected, with the first file's name:
    // printing stops at the first failure instead of asking once per message.
    EXPECT_FALSE(PrintMessageFilesOn(none, setup, {first, second}));
    EXPECT_EQ(asked_, QByteArrayList{"Print Failed: 11_PRN.msg"});

    // A PDF file that can be written is printed without a question.
    QPrinter pdf;
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(QString::fromUtf8(root_ + "out.pdf"));
    asked_.clear();
    EXPECT_TRUE(PrintMessageFilesOn(pdf, setup, {first}));
    EXPECT_TRUE(asked_.isEmpty());
    // A PDF file starts with "%PDF", so this shows that something was really written and not just
    // reported as done.
    EXPECT_TRUE(ReadFileToString(root_ + "out.pdf").startsWith("%PDF"));
}

// What is printed: the header lines, with the Sent/Received line when the setting asks for it, an
// empty line and the body.
TEST_F(MessageWindowCommands, PrintedTextCarriesTheSentReceivedLineWhenAsked)
{
    const QByteArray file = InBoxFolder + "13_PRN.msg";
    Store(file, "From: joe@example.com\r\nTo: me@example.com\r\nSubject: Print me\r\n"
                "Date: Tue, 05 Mar 2024 14:08:00 +0000\r\nX-Date: 2024/03/05 14:09:00\r\n"
                "X-Type: Email; InMsg\r\n\r\nline 1\r\nline 2\r\n");
    auto message = TMail::CreateFromFile(file, 1, true);
    // The same parsed message is printed with the setting off and then on, so the setting alone
    // accounts for the difference.
    for (const bool stamp : {false, true}) {
        SCOPED_TRACE(stamp);
        MainSettings.PrintTimeStamp = stamp;
        const QByteArray printed = PrintedMessageText(*message);
        // The date is written anew without its weekday: "Tue, 05 Mar 2024 14:08:00" becomes "05
        // Mar 2024 14:08:00".
        EXPECT_TRUE(printed.startsWith("Date: 05 Mar 2024 14:08:00")) << printed.constData();
        EXPECT_TRUE(printed.contains("\nSubject: Print me\n"));
        // The time comes from X-Date, which is set one minute after Date, so a line built from the
        // wrong header would show 14:08 and fail.
        EXPECT_EQ(printed.contains("\nSent/Received: 05 Mar 2024 14:09:00"), stamp);
        // The stored CR LF pairs have become plain line feeds, and the line break at the very end
        // is gone.
        EXPECT_TRUE(printed.endsWith("\n\nline 1\nline 2"));
    }
}

// The body is laid out inside the margins set in the print dialog, without margins or page numbers
// of its own: a text that fills nine tenths of the page rectangle prints on one page.
TEST_F(MessageWindowCommands, PrintedPageUsesTheDialogMarginsOnly)
{
    const QByteArray file = InBoxFolder + "14_PRN.msg";
    QByteArray text = "From: joe@example.com\r\nTo: me@example.com\r\nSubject: Print me\r\n"
                      "X-Type: Email; InMsg\r\n\r\n";
    TPrintSetup setup;
    setup.FontName = "DejaVu Sans Mono";
    setup.FontSize = 10;
    for (double& margin : setup.Margins)
        margin = 0.5;
    QPrinter pdf;
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(QString::fromUtf8(root_ + "page.pdf"));
    // 12.7 millimetres is half an inch, matching the 0.5 set for each margin in setup, so the page
    // rectangle measured below is the one meant for printing.
    pdf.setPageMargins(QMarginsF(12.7, 12.7, 12.7, 12.7), QPageLayout::Millimeter);
    // Measured against the printer and not the screen, so that the spacing is in the same device
    // pixels as the page height it divides.
    const qreal lineSpacing =
        QFontMetricsF(QFont(QString::fromLatin1(setup.FontName), setup.FontSize), &pdf).lineSpacing();
    // The five taken off leave room for four header lines and the empty line. If 60 lines fit on a
    // page, int(0.9 * 60) - 5 gives 49 body lines, 54 in all, and the spare tenth would be used up
    // by a second set of margins.
    const int lines = int(0.9 * pdf.pageRect(QPrinter::DevicePixel).height() / lineSpacing) - 5;
    // Guards the calculation: on a page with room for just a few lines the page counts below would
    // mean little.
    ASSERT_GT(lines, 20);
    for (int i = 1; i <= lines; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    Store(file, text);

    asked_.clear();
    ASSERT_TRUE(PrintMessageFilesOn(pdf, setup, {file}));
    EXPECT_TRUE(asked_.isEmpty());
    const QByteArray output = ReadFileToString(root_ + "page.pdf");
    // Counts page objects in the PDF. The [^s] keeps out "/Type /Pages", the node that holds the
    // pages together.
    const QRegularExpression page(QStringLiteral("/Type\\s*/Page[^s]"));
    EXPECT_EQ(QString::fromLatin1(output).count(page), 1);

    // A longer message goes on as many pages as its text needs, none cut off.
    const QByteArray longer = InBoxFolder + "15_PRN.msg";
    // The body is appended twice more; the + 4 skips the empty line that ends the headers. With 49
    // lines it becomes 147, and 152 with the headers, which at 60 lines a page needs three pages.
    Store(longer, text + text.mid(text.indexOf("\r\n\r\n") + 4) + text.mid(text.indexOf("\r\n\r\n") + 4));
    ASSERT_TRUE(PrintMessageFilesOn(pdf, setup, {longer}));
    EXPECT_EQ(QString::fromLatin1(ReadFileToString(root_ + "page.pdf")).count(page), 3);
}

TEST_F(MessageWindowCommands, IndexOpensMovesAndDeletesItsSelection)
{
    const QByteArray saved = root_ + "Saved/";
    CreateFolderPath(saved);
    QByteArrayList files;
    for (const char* name : {"1_A.msg", "2_B.msg"}) {
        const QByteArray file = InBoxFolder + name;
        Store(file, QByteArray("From: a@example.com\r\nTo: me@example.com\r\nSubject: ") + name +
                        "\r\nX-Type: Email; InMsg\r\n\r\ntext\r\n");
        files += file;
    }
    OpenFolders.Clear();
    TIndexForm* index = CreateIndexWindow(nullptr);
    ASSERT_TRUE(index);
    index->setAttribute(Qt::WA_DeleteOnClose, false);
    index->show();  // as the program shows it: the first show fills the folder tree
    ASSERT_GT(index->FolderTree->topLevelItemCount(), 0);
    EXPECT_GT(index->FolderTree->topLevelItem(0)->childCount(), 0);
    // Shows the Inbox in the list as a click in the tree would; the row count and the selection
    // below refer to this folder.
    index->ClickFolder(InBoxFolder, false);
    ASSERT_EQ(index->Model->rowCount(), 2);
    index->SelectAll();
    ASSERT_EQ(index->SelectedFiles().size(), 2);
    EXPECT_TRUE(index->OpenAction->isEnabled());
    index->OpenAction->trigger();
    EXPECT_EQ(MessageWindows().size(), 2);
    // The message windows go before the move, so this part of the test is about the files and the
    // list alone.
    CloseMessageWindows(false);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Moving both files takes both list entries along.
    EXPECT_EQ(index->MoveSelectedTo(saved), 2);
    EXPECT_EQ(index->Model->rowCount(), 0);
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(saved, lines);
    EXPECT_EQ(lines.size(), 2);
    // lines still holds the two entries of the other folder here. The check for empty therefore
    // also needs GetFolderLines to replace the old content and not add to it.
    SharedMsgList.GetFolderLines(InBoxFolder, lines);
    EXPECT_TRUE(lines.isEmpty());
    for (const char* name : {"1_A.msg", "2_B.msg"})
        EXPECT_TRUE(QFile::exists(AnsiToUnicode(saved + name)));

    // Delete from the index sends them to Trash.
    index->ClickFolder(saved, false);
    index->SelectAll();
    index->DeleteAction->trigger();
    SharedMsgList.GetFolderLines(TrashFolder, lines);
    EXPECT_EQ(lines.size(), 2);
    EXPECT_EQ(index->Model->rowCount(), 0);
    delete index;
}

// Alt+Down and Alt+Up browse the index in the window; a No to the save question when leaving one
// draft does not silence the question for the next draft's edits.
TEST_F(MessageWindowCommands, BrowsingOnAfterNoStillAsksForTheNextMessage)
{
    const QByteArray a = OutBoxFolder + "1_A.msg";
    const QByteArray b = OutBoxFolder + "2_B.msg";
    for (const QByteArray& file : {a, b})
        Store(file, "To: b@example.com\r\nSubject: draft\r\nX-Type: Email; OutMail\r\n\r\ntext\r\n");
    TIndexForm* index = ShownIndex();
    ASSERT_TRUE(index);
    index->ClickFolder(OutBoxFolder, false);
    ASSERT_EQ(index->Model->rowCount(), 2);
    int questions = 0;
    // Counts only the save questions and answers them No; other questions keep their default. It
    // replaces the fixture's hook, so asked_ stays empty in this test.
    TMessageForm::AskHook() = [&questions](const QByteArray& text, int, int, int defaultResult) {
        if (!text.startsWith("Save changes"))
            return defaultResult;
        ++questions;
        return int(MainAsk::ResultNo);
    };
    TMessageForm* form = OpenMessageWindow(a);
    ASSERT_TRUE(form);
    form->MsgBox->moveCursor(QTextCursor::End);
    form->MsgBox->insertPlainText(QStringLiteral(" first edit"));
    form->HandleShortCut(Qt::Key_Down, Qt::AltModifier);
    // The test does not rely on the sort order of the index. If a is the last row, Alt+Down has
    // nowhere to go and Alt+Up leads to b.
    if (form->Model().FileName == a)
        form->HandleShortCut(Qt::Key_Up, Qt::AltModifier);
    ASSERT_EQ(form->Model().FileName, b);
    // One question, even where both keys had to be tried.
    EXPECT_EQ(questions, 1);
    // No means that the edit is dropped: moving on must not have saved it into the first file.
    EXPECT_FALSE(ReadFileToString(a).contains("first edit"));

    form->MsgBox->moveCursor(QTextCursor::End);
    form->MsgBox->insertPlainText(QStringLiteral(" second edit"));
    ASSERT_TRUE(form->IsModified());
    // CanClose returns true because No allows the closing. What counts is that it asked again,
    // which raises the count to 2.
    EXPECT_TRUE(form->CanClose(false));
    EXPECT_EQ(questions, 2);
    delete index;
}

TEST_F(MessageWindowCommands, MessagesDraggedOntoAFolderCloseTheirWindowsFirst)
{
    // As for Move: a window left open on the old path would save the message back there, a
    // second copy beside the moved one.
    const QByteArray saved = root_ + "Saved/";
    CreateFolderPath(saved);
    const QByteArray file = OutBoxFolder + "1_A.msg";
    Store(file, "To: b@example.com\r\nSubject: draft\r\nX-Type: Email; OutMail\r\n\r\ntext\r\n");
    TIndexForm* index = ShownIndex();
    ASSERT_TRUE(index);
    ASSERT_TRUE(OpenMessageWindow(file, MessageOpen::FromMessage, 0));
    ASSERT_EQ(MessageWindows().size(), 1);

    std::unique_ptr<QMimeData> data(IndexFilesMimeData({file}));
    // No real drag runs in the test, so the flag that marks the drag as coming from this index is
    // set and cleared by hand around the drop.
    index->DragInProgress = true;
    // The returned action tells the source of the drag what was done with the files.
    EXPECT_EQ(index->DropOnFolder(data.get(), saved, Qt::MoveAction), Qt::MoveAction);
    index->DragInProgress = false;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(MessageWindows().isEmpty());
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(saved + "1_A.msg")));
    // Checked after the windows are gone, so a window saving itself to the old path on closing
    // would be caught.
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(file)));
    delete index;
}

TEST_F(MessageWindowCommands, MovingAMessageEditedInItsWindowAsksToSaveItFirst)
{
    // Archive, Move and a drag close the message's window before the file moves: an edit not yet
    // saved is asked about (Yes saves it, so it moves along; Cancel keeps window and message).
    const QByteArray savedOutbox = SavedOutboxFolder;
    SavedOutboxFolder = OutBoxFolder + "Saved/";
    CreateFolderPath(SavedOutboxFolder);
    const QByteArray draft = "To: b@example.com\r\nSubject: draft\r\nX-Type: Email; OutMail\r\n\r\nfirst text\r\n";
    // Opens the file and leaves an unsaved edit in its window. Returns null if the window did not
    // open, which the callers assert on.
    const auto edit = [](const QByteArray& file) {
        TMessageForm* form = OpenMessageWindow(file, MessageOpen::FromMessage, 0);
        EXPECT_TRUE(form);
        if (form) {
            form->MsgBox->setPlainText(QStringLiteral("edited text"));
            // setPlainText leaves the document marked as unmodified, so the mark is set
            // afterwards; the other order would lose it and no question would come.
            form->MsgBox->document()->setModified(true);
        }
        return form;
    };

    const QByteArray a = OutBoxFolder + "1_A.msg";
    Store(a, draft);
    ASSERT_TRUE(edit(a));
    // The recording hook gives the default answer, which saves here: the archived copy checked
    // below holds the edited text.
    EXPECT_EQ(ArchiveMessageFiles({a}), 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_[0].startsWith("Save changes to message")) << asked_[0].constData();
    EXPECT_TRUE(MessageWindows().isEmpty());
    EXPECT_TRUE(ReadFileToString(SavedOutboxFolder + "1_A.msg").contains("edited text"));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(a)));

    const QByteArray b = OutBoxFolder + "2_B.msg";
    Store(b, draft);
    ASSERT_TRUE(edit(b));
    const auto savedHook = TMessageForm::AskHook();
    // Cancel for this one call only. The recording hook is back straight afterwards for the drop
    // at the end.
    TMessageForm::AskHook() = [](const QByteArray&, int, int, int) { return int(MainAsk::ResultCancel); };
    // Nothing is archived after Cancel, and the file still holds the draft as it was stored, while
    // the edit lives on in the open window.
    EXPECT_EQ(ArchiveMessageFiles({b}), 0);
    TMessageForm::AskHook() = savedHook;
    EXPECT_EQ(MessageWindows().size(), 1);
    EXPECT_EQ(ReadFileToString(b), draft);

    // A drop onto a folder of the index, answered Yes.
    const QByteArray work = root_ + "Work/";
    CreateFolderPath(work);
    OpenFolders.Clear();
    TIndexForm* index = CreateIndexWindow(nullptr);
    ASSERT_TRUE(index);
    index->setAttribute(Qt::WA_DeleteOnClose, false);
    index->show();
    // The window on b is still open with its edit, so this drop raises the save question again.
    std::unique_ptr<QMimeData> data(IndexFilesMimeData({b}));
    index->DragInProgress = true;
    EXPECT_EQ(index->DropOnFolder(data.get(), work, Qt::MoveAction), Qt::MoveAction);
    index->DragInProgress = false;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(MessageWindows().isEmpty());
    EXPECT_TRUE(ReadFileToString(work + "2_B.msg").contains("edited text"));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(b)));
    delete index;
    SavedOutboxFolder = savedOutbox;
}

TEST_F(MessageWindowCommands, IndexOpensOnTheMainWindowsWorkAreaThenWhereItWasLeft)
{
    QMainWindow main;
    main.setCentralWidget(new QWidget);
    main.move(50, 60);
    main.centralWidget()->resize(600, 380);
    TIndexForm* index = CreateIndexWindow(&main);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->geometry(), QRect(main.centralWidget()->mapToGlobal(QPoint(0, 0)), QSize(600, 380)));

    // Closed with the program, it keeps its place for the next start.
    index->resize(520, 330);
    index->move(30, 40);
    index->show();
    // Set before close, so that the closing counts as part of the program's end and the place is
    // kept.
    MainClosing = true;
    index->close();
    MainClosing = false;
    delete index;
    // A new window, with the main window where it was: the size and position must come from what
    // the first one stored, not from the work area.
    index = CreateIndexWindow(&main);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), QSize(520, 330));
    EXPECT_EQ(index->pos(), QPoint(30, 40));
    delete index;
}

TEST_F(MessageWindowCommands, NewMessageWindowsOpenCascadedOnTheMainWindowsWorkArea)
{
    QMainWindow main;
    main.setCentralWidget(new QWidget);
    main.move(50, 60);
    main.centralWidget()->resize(600, 380);
    // New windows take their place from the owner set here, so it has to be set before they are
    // made.
    SetMessageWindowOwner(&main);
    TMessageForm* first = NewMessageWindow();
    TMessageForm* second = NewMessageWindow();
    // main is a local object. The owner is withdrawn before the assertions, so an early return
    // cannot leave a pointer to a destroyed window.
    SetMessageWindowOwner(nullptr);
    ASSERT_TRUE(first && second);
    const QPoint origin = main.centralWidget()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(first->pos(), origin);
    // Each further window is moved 24 pixels right and down, so the title of the one below stays
    // in reach.
    EXPECT_EQ(second->pos(), origin + QPoint(24, 24));
}

}  // namespace

// A rename takes a file name; no name, dots only or a folder part are refused and the attachment
// keeps its name. The new name is what the saved message holds.
TEST_F(MessageWindowCommands, RenamingAnAttachmentTakesOnlyAFileName)
{
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    form->MsgBox->setPlainText(QStringLiteral("Files"));
    ASSERT_TRUE(form->AttachFile(Attachment("log.txt", "the log")));
    const QByteArray refused = "Not a legal file name.File names cannot contain /\\:*?\"<>|";
    // The refused names come first and the accepted one last, because all rows work on the same
    // attachment: up to the last row it must still be called "log.txt". The accepted name loses
    // the blanks around it.
    struct Case {
        const char* name;
        bool renamed;
    } cases[] = {{"", false}, {"  ", false}, {".", false}, {"..", false}, {"../up.txt", false}, {"a\\b.txt", false},
                 {"bad?.txt", false}, {" new log.txt ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked_.clear();
        EXPECT_EQ(form->RenameAttachment(0, c.name), c.renamed);
        EXPECT_EQ(asked_, c.renamed ? QByteArrayList() : QByteArrayList{refused});
        EXPECT_EQ(form->Model().Mail->Attachments.GetName(0), c.renamed ? "new log.txt" : "log.txt");
    }
    // The list shows the new name at once. Seven bytes count as 1KB because sizes are rounded up.
    EXPECT_EQ(form->AttachmentView->item(0)->text(), QStringLiteral("new log.txt (1KB)"));
    // Saved, closed and opened again, so that the name checked below comes from the stored message
    // and not from the form's memory.
    form->SaveClick();
    const QByteArray file = form->Model().FileName;
    CloseMessageWindows(true);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TMessageForm* view = OpenMessageWindow(file);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->Model().Mail->Attachments.Count(), 1);
    EXPECT_EQ(view->Model().Mail->Attachments.GetName(0), "new log.txt");
    EXPECT_EQ(view->Model().Mail->Attachments.GetData(0), "the log");
}

// Insert From File: with the edit box focused the text goes in at the caret, the caret back before
// it and a leading word in double quotes selected for typing over; with the focus in a header box
// the text goes at the end.
TEST_F(MessageWindowCommands, InsertFromFileAtTheCaretOrAtTheEnd)
{
    QPointer<TMessageForm> form = NewMessageWindow();
    ASSERT_TRUE(form);
    QStringList chosen;
    const TMessageForm::TChooseFiles savedChoose = TMessageForm::ChooseFilesHook();
    TMessageForm::ChooseFilesHook() = [&chosen](bool, const QString&, const QString&, const QString&, const QString&) {
        return chosen;
    };
    // "Dear Sir," and its line break take positions 0 to 9, so the caret at 10 stands before
    // "Regards". In the second row the quoted word, two blanks and the line break make 9
    // characters, and the selection runs from 10 to 19. QTextCursor::selectedText gives a line
    // break as U+2029.
    struct Case {
        const char* name;
        QByteArray file;
        bool inText;
        QString text;
        QString selected;
        // Position expected after the insertion; -1 leaves it unchecked.
        int caret;
    } cases[] = {
        {"plain text at the caret", "Plain\r\n", true, QStringLiteral("Dear Sir,\nPlain\nRegards"), QString(), 10},
        {"a word to type over", "\"NAME\"  \r\nis due\r\n", true, QStringLiteral("Dear Sir,\n\"NAME\"  \nis due\nRegards"),
         QStringLiteral("\"NAME\"  \u2029"), 19},
        {"quotes round the whole text", "\"all\"", true, QStringLiteral("Dear Sir,\n\"all\"Regards"), QString(), 10},
        {"focus in the subject", "Plain\r\n", false, QStringLiteral("Dear Sir,\nRegards\nPlain\n"), QString(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chosen = {AnsiToUnicode(Attachment("insert.txt", c.file))};
        // Every row starts from the same text. Setting it also resets the cursor, so the caret is
        // placed afterwards.
        form->MsgBox->setPlainText(QStringLiteral("Dear Sir,\nRegards"));
        QTextCursor cursor = form->MsgBox->textCursor();
        cursor.setPosition(10);
        form->MsgBox->setTextCursor(cursor);
        // A widget gets the focus only in the active window, and the change arrives through
        // events, so the window is made active first and the events are processed afterwards.
        QApplication::setActiveWindow(form);
        (c.inText ? static_cast<QWidget*>(form->MsgBox) : form->SubjectBox)->setFocus();
        QApplication::processEvents();
        // The place of insertion depends on the focus, so the test stops here if the focus did not
        // go where the row needs it.
        ASSERT_EQ(form->MsgBox->hasFocus(), c.inText);
        form->InsertFromFileClick();
        EXPECT_EQ(form->MsgBox->toPlainText().toStdString(), c.text.toStdString());
        EXPECT_EQ(form->MsgBox->textCursor().selectedText().toStdString(), c.selected.toStdString());
        if (c.caret >= 0)
            EXPECT_EQ(form->MsgBox->textCursor().position(), c.caret);
    }
    TMessageForm::ChooseFilesHook() = savedChoose;
}
