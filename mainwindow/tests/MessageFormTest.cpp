// The message window offscreen: open, edit, save, close question, reply.

#include "MainWindowTestSupport.h"

#include "AddressBook.h"
#include "FileWriteFault.h"

#include "MessageForm.h"
#include "MessageParser.h"
#include "SettingsMessages.h"
#include "SpellChecker.h"
#include "SpellWidgets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <cerrno>

namespace {

using MessageUnit::TMessageForm;

class MessageFormWindow : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        InstallMessageParser();
        OutBoxFolder = root_ + "Outbox/";
        InBoxFolder = root_ + "Inbox/";
        CreateFolderPath(OutBoxFolder);
        CreateFolderPath(InBoxFolder);
        savedAsk_ = TMessageForm::AskHook();
        TMessageForm::AskHook() = [this](const QByteArray& text, int, int, int defaultResult) {
            asked_ += text;
            auto it = answers_.find(text);
            return it == answers_.end() ? defaultResult : it->second;
        };
    }
    void TearDown() override
    {
        if (savedAsk_)
            TMessageForm::AskHook() = savedAsk_;
        SetMailCodecs(TMailCodecs{});
        MainWindowTest::TearDown();
    }
    TMessageForm::TAsk savedAsk_;
    QByteArrayList asked_;
    std::map<QByteArray, int> answers_;
};

TEST_F(MessageFormWindow, NewMessageEditSaveAndClose)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {"preset"}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(form->MsgBox->toPlainText(), QStringLiteral("preset"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Untitled"));
    form->ToBox->setText(QStringLiteral("radio:W1AW"));
    form->AddressesChanged = true;
    EXPECT_TRUE(form->CheckAddresses());
    EXPECT_EQ(form->ToBox->text(), QStringLiteral("W1AW"));
    form->SubjectBox->setText(QStringLiteral("Hi"));
    form->MsgBox->selectAll();
    form->MsgBox->insertPlainText(QStringLiteral("text"));  // as typed
    ASSERT_TRUE(form->IsModified());

    // Close asks; Yes saves into the Outbox.
    answers_["Save changes to new message?"] = MainAsk::ResultYes;
    EXPECT_TRUE(form->CanClose(false));
    ASSERT_EQ(asked_.size(), 1);
    const QByteArray file = form->Model().FileName;
    auto saved = TMail::CreateFromFile(file, 0, true);
    ASSERT_FALSE(saved->LoadFailed);
    EXPECT_EQ(saved->GetHeader("To"), "W1AW");
    EXPECT_EQ(saved->GetHeader("Subject"), "Hi");
    EXPECT_EQ(saved->Body, QByteArrayList{"text"});
    EXPECT_FALSE(form->IsModified());
}

// The lines of an auto-send text exist only in the window: closing asks, a session end saves them.
TEST_F(MessageFormWindow, PresetLinesAreKeptOnClose)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {"auto-send text", "second line"}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(form->IsModified());
    answers_["Save changes to new message?"] = MainAsk::ResultCancel;
    EXPECT_FALSE(form->CanClose(false));
    EXPECT_EQ(asked_, QByteArrayList{"Save changes to new message?"});

    asked_.clear();
    EXPECT_TRUE(form->CanClose(true));
    EXPECT_TRUE(asked_.isEmpty());
    const QByteArray file = form->Model().FileName;
    ASSERT_TRUE(file.startsWith(OutBoxFolder)) << file.constData();
    auto saved = TMail::CreateFromFile(file, 0, true);
    ASSERT_FALSE(saved->LoadFailed);
    EXPECT_EQ(saved->Body, (QByteArrayList{"auto-send text", "second line"}));
}

TEST_F(MessageFormWindow, EmptyUntitledClosesWithoutQuestionAndErrorsAreShown)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->HeaderChanged = true;
    EXPECT_TRUE(form->CanClose(false));
    EXPECT_TRUE(asked_.isEmpty());

    form->ToBox->setText(QStringLiteral("NTS:12345@NY, NTS:67890@NY"));
    form->AddressesChanged = true;
    EXPECT_FALSE(form->CheckAddresses());
    ASSERT_EQ(asked_.size(), 1);
    // Without systems only e-mail and radio addresses are allowed.
    EXPECT_EQ(asked_[0], "Format error: This is not a valid address format for this system.");
}

TEST_F(MessageFormWindow, OpenReceivedAndReply)
{
    const QByteArray path = InBoxFolder + "5_K1ABC.msg";
    ASSERT_TRUE(Write(path, "From: joe@example.com\r\nTo: me@example.com, ann@example.com\r\nSubject: plans\r\n"
                            "X-Type: Email; InMsg\r\nX-Status: New\r\n\r\nline one\r\n\r\nline two\r\n"));
    std::unique_ptr<TMessageForm> view(TMessageForm::CreateFromFile(nullptr, 1, MessageOpen::FromMessage, path));
    ASSERT_TRUE(view);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(view->MsgBox->isReadOnly());
    EXPECT_EQ(view->SubjectBox->text(), QStringLiteral("plans"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("5_K1ABC.msg"));
    EXPECT_FALSE(ReadFileToString(path).contains("X-Status"));  // New is cleared
    view.reset();

    answers_["Send reply to everyone?"] = MainAsk::ResultNo;
    std::unique_ptr<TMessageForm> reply(TMessageForm::CreateReply(nullptr, 2, path));
    ASSERT_TRUE(reply);
    reply->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(asked_.contains("Send reply to everyone?"));
    EXPECT_TRUE(reply->ccbox->text().isEmpty());
    EXPECT_EQ(reply->SubjectBox->text(), QStringLiteral("Re: plans"));
    reply->MsgBox->setFocus();
    reply->QuoteOriginalMessage1Click();
    EXPECT_EQ(reply->MsgBox->toPlainText(), QStringLiteral(">line one\n>\n>line two\n"));
}

// A body line of 300 KB without a blank (a picture inlined as base64) is shown unwrapped: wrapped
// anywhere, its layout kept the window standing still for many seconds.
TEST_F(MessageFormWindow, ALongUnbrokenLineIsShownWithoutWrappingIt)
{
    const QByteArray path = InBoxFolder + "6_K1ABC.msg";
    const QByteArray picture = QByteArray(300000, 'Q');
    ASSERT_TRUE(Write(path, "From: joe@example.com\r\nSubject: picture\r\n\r\nsee below\r\n" + picture + "\r\n"));
    std::unique_ptr<TMessageForm> view(TMessageForm::CreateFromFile(nullptr, 1, MessageOpen::FromMessage, path));
    ASSERT_TRUE(view);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(view->MsgBox->wordWrapMode(), QTextOption::WordWrap);
    EXPECT_TRUE(view->MsgBox->toPlainText().contains(QString::fromLatin1(picture)));
}

// The address book is shown for a new message, a forward and the To, Cc and Bcc buttons: the To
// button on an empty message takes the whole entry, the others put the chosen addresses into their
// box; a forward takes the entry's headers and keeps its own subject and text.
TEST_F(MessageFormWindow, NewForwardAndAddressButtonsChooseFromTheAddressBook)
{
    LoadAddressBook();
    ASSERT_TRUE(SetAddressBookAddress("Joe", "joe@example.org", false));
    int shown = 0;
    bool choose = true;
    const TMessageForm::TChooseEntry saved = TMessageForm::AddressBookHook();
    TMessageForm::AddressBookHook() = [&](QWidget*, QByteArray& entry, QByteArray& addresses) {
        ++shown;
        entry = "Joe";
        addresses = "\"Joe\" <joe@example.org>";
        return choose;
    };

    std::unique_ptr<TMessageForm> fresh(TMessageForm::CreateNew(nullptr, {}, 2));
    fresh->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(fresh->ToBox->text(), QStringLiteral("joe@example.org"));
    fresh->CCbutton->click();
    EXPECT_EQ(fresh->ccbox->text(), QStringLiteral("\"Joe\" <joe@example.org>"));
    choose = false;
    fresh->BccButton->click();  // Cancel: nothing changes
    EXPECT_TRUE(fresh->BccBox->text().isEmpty());
    choose = true;
    fresh->ToBox->clear();
    fresh->ccbox->clear();
    fresh->ToButton->click();  // an empty message takes the whole entry
    EXPECT_EQ(fresh->ToBox->text(), QStringLiteral("joe@example.org"));
    EXPECT_TRUE(fresh->ccbox->text().isEmpty());
    fresh->MsgBox->setPlainText(QStringLiteral("some text"));
    fresh->ToButton->click();  // with text, the addresses go into the box
    EXPECT_EQ(fresh->ToBox->text(), QStringLiteral("joe@example.org, \"Joe\" <joe@example.org>"));

    // "Post Via:" asks the posting dialog, with "Email" as the hint for an e-mail address.
    QByteArray hint;
    const TMessageForm::TChoosePath savedPath = TMessageForm::PostPathHook();
    TMessageForm::PostPathHook() = [&hint](QWidget*, const QByteArray& destination, QByteArray& path) {
        hint = destination;
        path = "Telnet";
        return true;
    };
    ASSERT_TRUE(fresh->ViaButton->isVisibleTo(fresh.get()));
    fresh->ViaButton->click();
    EXPECT_EQ(hint, "Email");
    EXPECT_EQ(fresh->ViaBox->text(), QStringLiteral("Telnet"));
    TMessageForm::PostPathHook() = savedPath;

    const QByteArray path = InBoxFolder + "6_K1ABC.msg";
    ASSERT_TRUE(Write(path, "From: ann@example.com\r\nTo: me@example.com\r\nSubject: charts\r\n"
                            "X-Type: Email; InMsg\r\n\r\nthe charts\r\n"));
    // A received message has labels, not buttons.
    std::unique_ptr<TMessageForm> view(TMessageForm::CreateFromFile(nullptr, 1, MessageOpen::FromMessage, path));
    ASSERT_TRUE(view);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_FALSE(view->ToButton->isVisibleTo(view.get()));
    EXPECT_FALSE(view->ViaButton->isVisibleTo(view.get()));
    view.reset();
    std::unique_ptr<TMessageForm> forward(TMessageForm::CreateForward(nullptr, false, 2, path));
    ASSERT_TRUE(forward);
    forward->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(shown, 6);
    EXPECT_EQ(forward->ToBox->text(), QStringLiteral("joe@example.org"));
    EXPECT_EQ(forward->SubjectBox->text(), QStringLiteral("Fwd: charts"));
    EXPECT_TRUE(forward->MsgBox->toPlainText().contains(QStringLiteral("----- Original Message -----")));
    EXPECT_TRUE(forward->MsgBox->toPlainText().contains(QStringLiteral("the charts")));

    choose = false;
    std::unique_ptr<TMessageForm> unaddressed(TMessageForm::CreateForward(nullptr, false, 2, path));
    unaddressed->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(unaddressed->ToBox->text().isEmpty());
    EXPECT_EQ(unaddressed->SubjectBox->text(), QStringLiteral("Fwd: charts"));
    TMessageForm::AddressBookHook() = saved;
}

// A list message as Outlook sends it (HTML only, Windows-1252, names with commas), kept encrypted:
// the reply goes to the Reply-To list, names everyone else once, and quotes the text.
TEST_F(MessageFormWindow, ReplyToEveryoneFromAnEncryptedListMessage)
{
    EncryptFiles = true;
    UserIni->WriteString("Settings", "Default From-address", "w1aw@winlink.org");
    const QByteArray path = InBoxFolder + "14_LIST.msg";
    ASSERT_TRUE(WriteStringToFile(path,
                                  "From: \"O'Brien, Patrick\" <pobrien@contoso.com>\r\n"
                                  "Reply-To: pobrien@contoso.com, club@lists.example.org\r\n"
                                  "To: club@lists.example.org, \"W1AW Station\" <w1aw@winlink.org>\r\n"
                                  "CC: \"Lee, Kim\" <klee@contoso.com>; KLEE@contoso.com\r\n"
                                  "Subject: RE: Antenna =?windows-1252?Q?=96_schedule?=\r\n"
                                  "Content-Type: text/html; charset=\"windows-1252\"\r\n"
                                  "Content-Transfer-Encoding: quoted-printable\r\nMIME-Version: 1.0\r\n"
                                  "X-Type: Email; InMsg\r\n\r\n"
                                  "<html><body><p>We=92ll be on site Thursday.</p></body></html>\r\n",
                                  true));
    answers_["Send reply to everyone?"] = MainAsk::ResultYes;
    std::unique_ptr<TMessageForm> reply(TMessageForm::CreateReply(nullptr, 2, path));
    ASSERT_TRUE(reply);
    reply->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(reply->ToBox->text(), QStringLiteral("pobrien@contoso.com, club@lists.example.org"));
    EXPECT_EQ(reply->ccbox->text(), QStringLiteral("\"Lee, Kim\" <klee@contoso.com>"));
    EXPECT_EQ(reply->SubjectBox->text(), QStringLiteral("RE: Antenna \u2013 schedule"));
    reply->MsgBox->setFocus();
    reply->QuoteOriginalMessage1Click();
    EXPECT_TRUE(reply->MsgBox->toPlainText().endsWith(QStringLiteral("We\u2019ll be on site Thursday.\n")))
        << reply->MsgBox->toPlainText().toStdString();
    reply->DontAskSave = true;
}

TEST_F(MessageFormWindow, SpellingCommandsAndLiveSpellingFollowTheDictionaryAndTheHeaderPanel)
{
    // A dictionary of two words in the user's folder; the system's are not looked at.
    ASSERT_TRUE(Write(root_ + "xx_MINI.aff", "SET UTF-8\n"));
    ASSERT_TRUE(Write(root_ + "xx_MINI.dic", "2\nhello\nworld\n"));
    const TScopedSystemDictionaryFolders noSystemDictionaries({root_ + "no-system/"});
    ASSERT_TRUE(SpellChecker().Setup());

    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {"hello wrold"}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    form->MsgBox->setFocus();
    form->UpdateCommandStates();
    EXPECT_TRUE(form->SpellAction->isVisible());
    EXPECT_FALSE(form->ThesaurusAction->isVisible());  // no thesaurus installed
    EXPECT_TRUE(LiveSpellingOn(form->MsgBox));

    // The spelling dialog, answered with the first suggestion: the word is changed in the text.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* change = modal->findChild<QPushButton*>(QStringLiteral("Change")); change && change->isEnabled())
            change->click();
        else if (auto* ok = modal->findChild<QPushButton*>())
            ok->click();  // "The spelling check is complete."
    });
    answer.start();
    form->SpellCheckClick();
    answer.stop();
    EXPECT_EQ(form->MsgBox->toPlainText(), QStringLiteral("hello world"));

    // Without the header panel the box holds the raw message: no live spelling.
    form->ToggleHeaderPanel();
    form->UpdateCommandStates();
    EXPECT_FALSE(LiveSpellingOn(form->MsgBox));
    form->ToggleHeaderPanel();
    form->UpdateCommandStates();
    EXPECT_TRUE(LiveSpellingOn(form->MsgBox));
}

TEST_F(MessageFormWindow, OpeningASystemUpdateMessageOffersToSaveItsSettingsFile)
{
    const QByteArrayList carried = {">[System]", ">Name=Test", ">[Frequency List]", ">HF=14065"};
    const QByteArray check = SystemUpdateDigest(carried).left(10);
    const QByteArray path = InBoxFolder + "7_K1ABC.msg";
    ASSERT_TRUE(Write(path, "From: K1ABC\r\nTo: W1AW\r\nSubject: update\r\nX-Type: Radio; InMsg\r\n\r\n"
                            "Update below\r\n-------File: System.Test.ini 2026/02/01 10:00:02-------\r\n" +
                                carried.join("\r\n") + "\r\n------end of System.Test.ini Check=" + check +
                                "------\r\n"));
    const TSettingsMessageSeams saved = SettingsMessageSeams();
    TSettingsMessageSeams seams = saved;
    QByteArrayList boxes;
    seams.MessageBox = [&boxes](const QByteArray& text, int, int) {
        boxes += text;
        return sbYes;
    };
    SetSettingsMessageSeams(seams);
    std::unique_ptr<TMessageForm> view(TMessageForm::CreateFromFile(nullptr, 1, MessageOpen::FromMessage, path));
    SetSettingsMessageSeams(saved);
    ASSERT_TRUE(view);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(boxes.value(0), "Do you want to save the update settings in this message?");
    EXPECT_EQ(ReadFileToString(root_ + "System.Test.ini"), "[System]\r\nName=Test\r\n[Frequency List]\r\nHF=14065\r\n");
}

TEST_F(MessageFormWindow, FontsComeFromTheSettingsAndTheFontCommandWritesThem)
{
    UserIni->WriteString("Settings", "Message Font", "DejaVu Sans Mono,30,bold");
    UserIni->WriteString("Settings", "Header Font", "DejaVu Sans,30");
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(form->MsgBox->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(form->MsgBox->font().pointSize(), 16);  // held to 8..16
    EXPECT_TRUE(form->MsgBox->font().bold());
    EXPECT_EQ(form->SubjectBox->font().pointSize(), 8);  // a header size outside 8..16 becomes 8

    QFont chosen(QStringLiteral("DejaVu Serif"), 12);
    chosen.setItalic(true);
    form->ApplyChosenFont(chosen, false);
    EXPECT_EQ(UserIni->ReadString("Settings", "Message Font", {}), "DejaVu Serif,12,Italic");
    form->ApplyChosenFont(QFont(QStringLiteral("DejaVu Sans"), 11), true);
    EXPECT_EQ(UserIni->ReadString("Settings", "Header Font", {}), "DejaVu Sans,11");
    EXPECT_EQ(form->SubjectBox->font().pointSize(), 11);
}

TEST_F(MessageFormWindow, EditDeleteExportAndPasteSettings)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {"keep this part"}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    QApplication::setActiveWindow(form.get());
    form->MsgBox->setFocus();
    QTextCursor cursor = form->MsgBox->textCursor();
    cursor.setPosition(4);
    cursor.setPosition(9, QTextCursor::KeepAnchor);  // " this"
    form->MsgBox->setTextCursor(cursor);
    form->UpdateCommandStates();
    EXPECT_TRUE(form->DeleteTextAction->isEnabled());
    form->DeleteSelectionClick();
    EXPECT_EQ(form->MsgBox->toPlainText(), QStringLiteral("keep part"));

    // Export of an untitled window: all its text, through a file of its own that is removed again.
    const QByteArray target = root_ + "exported.txt";
    const TMessageForm::TChooseFiles savedChoose = TMessageForm::ChooseFilesHook();
    TMessageForm::ChooseFilesHook() = [&target](bool save, const QString&, const QString&, const QString&,
                                                const QString&) {
        return save ? QStringList{QString::fromLatin1(target)} : QStringList();
    };
    form->ExportClick();
    TMessageForm::ChooseFilesHook() = savedChoose;
    EXPECT_EQ(ReadFileToString(target), "keep part");
    EXPECT_FALSE(StoredFileExists(root_ + "~export.tmp"));

    // Paste Settings only for the administrator: a block whose check value the settings reader accepts.
    MainSettings.AdminUnlocked = true;
    QApplication::clipboard()->setText(QStringLiteral("Add [Settings]\nCaption=Boat = \"Kittiwake\"\n"));
    form->MsgBox->moveCursor(QTextCursor::End);
    form->MsgBox->insertPlainText(QStringLiteral("\n"));
    form->UpdateCommandStates();
    EXPECT_TRUE(form->PasteSettingsAction->isVisible());
    form->PasteSettingsClick();
    const QStringList lines = form->MsgBox->toPlainText().split(QLatin1Char('\n'));
    const int open = int(lines.indexOf(QStringLiteral("-----Settings (QP-encoded)-----")));
    ASSERT_GE(open, 0);
    int close = open + 1;
    while (close < lines.size() && !lines[close].startsWith(QStringLiteral("-----End (Check=")))
        ++close;
    ASSERT_LT(close, lines.size());
    QByteArrayList block;
    for (int i = open + 1; i < close; ++i)
        block += lines[i].toLatin1();
    EXPECT_EQ(block.value(0), "Add [Settings]");
    EXPECT_EQ(block.value(1), "Caption=3DBoat =3D \"Kittiwake\"");
    EXPECT_TRUE(CheckValueMatches(lines[close].mid(16, 8).toLatin1(), SettingsBlockDigest(block)));
    MainSettings.AdminUnlocked = false;
}

// The file export proposes the message's name with the kept extension in the kept folder, and keeps
// what the operator chose for the next time.
TEST_F(MessageFormWindow, FileExportProposesAndKeepsTheFolderAndExtension)
{
    const QByteArray message = InBoxFolder + "123_Q1ABC.msg";
    ASSERT_TRUE(WriteStringToFile(message, "Subject: Hi\r\n\r\nBody\r\n", false));
    const QByteArray outside = root_ + "outside/";
    CreateFolderPath(outside);
    UserIni->WriteString("Folders", "Export Folder", outside);
    UserIni->WriteString("Folders", "Export Message Extension", "eml");  // a "." is put in front

    QString shownFolder, shownName;
    QByteArray target = outside + "kept.msg";
    QString suffix;  // a part of the chosen name the code page cannot spell
    const TMessageForm::TChooseFiles savedChoose = TMessageForm::ChooseFilesHook();
    TMessageForm::ChooseFilesHook() = [&](bool save, const QString&, const QString& folder, const QString& name,
                                          const QString&) {
        shownFolder = folder;
        shownName = name;
        return save ? QStringList{AnsiToUnicode(target) + suffix} : QStringList();
    };
    EXPECT_TRUE(TMessageForm::ExportMessageFile(message, message));
    EXPECT_EQ(shownFolder, QString::fromLatin1(outside));
    EXPECT_EQ(shownName, QStringLiteral("123_Q1ABC.eml"));
    EXPECT_EQ(ReadFileToString(target), ReadFileToString(message));
    EXPECT_EQ(UserIni->ReadString("Folders", "Export Folder", {}), outside);
    EXPECT_EQ(UserIni->ReadString("Folders", "Export Message Extension", {}), ".msg");

    // A copy that cannot be written is told, not passed over.
    target = root_ + "missing/folder/x.txt";
    EXPECT_FALSE(TMessageForm::ExportMessageFile(message, message));
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_.first().startsWith("The export failed"));

    // A name outside the code page is refused: its spelling in question marks is another file.
    ASSERT_TRUE(WriteStringToFile(outside + "?????.eml", "another export", false));
    target = outside;
    suffix = QStringLiteral("\u041e\u0442\u0447\u0451\u0442.eml");
    EXPECT_FALSE(TMessageForm::ExportMessageFile(message, message));
    TMessageForm::ChooseFilesHook() = savedChoose;
    EXPECT_EQ(ReadFileToString(outside + "?????.eml"), "another export");
    ASSERT_EQ(asked_.size(), 2);
    EXPECT_TRUE(asked_.last().startsWith("The export failed")) << asked_.last().constData();
}

TEST_F(MessageFormWindow, EscapeClosesTheWindowWhenNoListWindowIsOpen)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    ASSERT_TRUE(form->isVisible());
    EXPECT_TRUE(form->HandleShortCut(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_FALSE(form->isVisible());
}

// Paste into an address box: a list copied line by line gives one address a line; Outlook's
// "Name [mailto:...]" and mailto: links become addresses; a link's subject fills an empty Subject
// from the To box only.
TEST_F(MessageFormWindow, PasteIntoAddressBoxesTakesLinksAndLines)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    QApplication::setActiveWindow(form.get());
    struct TCase {
        QLineEdit* Box;
        const char* Clip;
        const char* Expected;
        const char* Subject;
    };
    const TCase cases[] = {
        {form->ToBox, "joe@example.com\r\nann@example.org\nbob@example.net", "joe@example.com, ann@example.org, bob@example.net", ""},
        {form->ToBox, "Joe Bloggs [mailto:joe@example.com]", "Joe Bloggs <joe@example.com>", ""},
        {form->ccbox, "mailto:ann@example.org?subject=Not here", "ann@example.org", ""},
        {form->ToBox, "MAILTO:joe@example.com?Subject= Hello there ", "joe@example.com", "Hello there"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Clip);
        form->ToBox->clear();
        form->ccbox->clear();
        form->SubjectBox->clear();
        c.Box->setFocus();
        QApplication::clipboard()->setText(QString::fromLatin1(c.Clip));
        form->UpdateCommandStates();  // as the menu does when it opens
        form->PasteAction->trigger();
        EXPECT_EQ(c.Box->text(), QString::fromLatin1(c.Expected));
        EXPECT_EQ(form->SubjectBox->text(), QString::fromLatin1(c.Subject));
    }
    // A subject typed already stays.
    form->ToBox->clear();
    form->SubjectBox->setText(QStringLiteral("Mine"));
    form->ToBox->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("mailto:joe@example.com?subject=Other"));
    form->UpdateCommandStates();
    form->PasteAction->trigger();
    EXPECT_EQ(form->ToBox->text(), QStringLiteral("joe@example.com"));
    EXPECT_EQ(form->SubjectBox->text(), QStringLiteral("Mine"));
    form->hide();  // the leave-box check runs while the window is whole
}

// Yes to the close question on a full disk: the window stays open with its text and says why.
TEST_F(MessageFormWindow, CloseQuestionSaveFailureKeepsTheWindowAndTells)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->ToBox->setText(QStringLiteral("W1AW"));
    form->MsgBox->insertPlainText(QStringLiteral("keep me"));
    ASSERT_TRUE(form->IsModified());
    answers_["Save changes to new message?"] = MainAsk::ResultYes;
    SetFileWriteFault(OutBoxFolder, ENOSPC);
    EXPECT_FALSE(form->CanClose(false));
    SetFileWriteFault(QByteArray(), 0);
    ASSERT_EQ(asked_.size(), 2);
    EXPECT_TRUE(asked_.last().startsWith("Cannot save " + OutBoxFolder)) << asked_.last().constData();
    EXPECT_EQ(form->MsgBox->toPlainText(), QStringLiteral("keep me"));
    EXPECT_TRUE(form->IsModified());
    // Once the disk has room the same answer saves and lets the window go.
    EXPECT_TRUE(form->CanClose(false));
    EXPECT_TRUE(StoredFileExists(form->Model().FileName));
}

// A right click in a header box opens a menu whose Paste goes through the window's Paste, with
// "Switch To and Cc" in the To and Cc boxes only.
TEST_F(MessageFormWindow, HeaderBoxMenuPastesAddressesAndSwitchesToAndCc)
{
    std::unique_ptr<TMessageForm> form(TMessageForm::CreateNew(nullptr, {}, 2));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    QApplication::setActiveWindow(form.get());
    // Right click, then Paste in the menu that opens; whether the menu offered the switch.
    const auto rightClickPaste = [&form](QLineEdit* box) {
        bool offeredSwitch = false;
        QTimer::singleShot(0, [&form, &offeredSwitch] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!popup)
                return;
            offeredSwitch = popup->actions().contains(form->SwitchToCcAction);
            for (QAction* action : popup->actions())
                if (action->text().startsWith(QStringLiteral("&Paste"))) {
                    action->trigger();
                    break;
                }
            popup->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), box->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(box, &event);
        QApplication::processEvents();
        return offeredSwitch;
    };
    form->ccbox->setText(QStringLiteral("bob@example.net"));
    QApplication::clipboard()->setText(QStringLiteral("Ann [mailto:ann@example.org]"));
    EXPECT_TRUE(rightClickPaste(form->ToBox));
    EXPECT_EQ(form->ToBox->text(), QStringLiteral("Ann <ann@example.org>"));
    form->SwitchToCcAction->trigger();
    EXPECT_EQ(form->ToBox->text(), QStringLiteral("bob@example.net"));
    EXPECT_EQ(form->ccbox->text(), QStringLiteral("Ann <ann@example.org>"));

    QApplication::clipboard()->setText(QStringLiteral("Hello"));
    EXPECT_FALSE(rightClickPaste(form->SubjectBox));
    EXPECT_EQ(form->SubjectBox->text(), QStringLiteral("Hello"));
    form->hide();
}
}  // namespace
