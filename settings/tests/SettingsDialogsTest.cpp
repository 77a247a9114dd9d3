// The mail server settings, advanced settings, security and text-file editor windows offscreen:
// what each shows of its file, and what OK writes, read back the way the program reads it; and that
// the modem, radio and packet dialogs say so when OK cannot write.

#include "AdvancedModemForm.h"
#include "AdvancedSettingsForm.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "EditForm.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "FileWriteFault.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MailServerPropForm.h"
#include "MailServerSettings.h"
#include "PacketSettingsForm.h"
#include "RadioOptionsForm.h"
#include "RunState.h"
#include "SecurityEditForm.h"
#include "SecurityFile.h"
#include "SettingsStores.h"
#include "ThreadStringList.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/file.h>

namespace {

class SettingsDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = CommonRootPath;
        CommonRootPath = root_;
        savedServer_ = ServerMode.load();
        ServerMode = false;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
    }
    void TearDown() override
    {
        stores_.reset();
        CommonRootPath = savedRoot_;
        ServerMode = savedServer_;
    }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_;
    bool savedServer_ = false;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

// OK of a dialog whose file cannot be written (a full disk): the error is shown and the dialog stays
// open; OK again once the disk has room stores and closes it.
namespace {
template <class Form>
void CheckOkThatCannotWrite(Form& form, QPushButton* ok, const QByteArray& folder)
{
    QByteArrayList errors;
    form.ShowError = [&errors](const QByteArray& text) { errors << text; };
    SetFileWriteFault(folder, ENOSPC);
    ok->click();
    SetFileWriteFault(QByteArray(), 0);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("The settings could not be written")) << errors[0].constData();
    EXPECT_NE(form.ModalResult(), mrOk);
    ok->click();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(form.ModalResult(), mrOk);
}
}  // namespace

TEST_F(SettingsDialogsTest, ModemRadioAndPacketDialogsSayWhenOkCannotWrite)
{
    {
        SCOPED_TRACE("advanced modem");
        TAdvancedModemForm form(nullptr, "PTC-IIusb", "Kenwood", "Hardware");
        CheckOkThatCannotWrite(form, form.OKButton, root_);
    }
    {
        SCOPED_TRACE("radio");
        TRadioOptionsForm form(nullptr, "PTC-IIusb", "Yaesu", true, "Hardware");
        CheckOkThatCannotWrite(form, form.OKButton, root_);
    }
    {
        SCOPED_TRACE("Icom modes");
        TM710ModeForm form(nullptr);
        CheckOkThatCannotWrite(form, form.OKbutton, root_);
    }
    {
        SCOPED_TRACE("Icom filters");
        TIcomFilterOptionForm form(nullptr);
        CheckOkThatCannotWrite(form, form.OKbutton, root_);
    }
    {
        SCOPED_TRACE("packet");
        TPacketPropForm form(nullptr, "Packet Client", nullptr, {"COM1"});
        CheckOkThatCannotWrite(form, form.OKButton, root_);
    }
}

// --- Mail server settings ----------------------------------------------------------------------

TEST_F(SettingsDialogsTest, MailServerSettingsKeepEveryUserAndMaskPasswords)
{
    const QByteArray users("Local POP Users");
    for (int i = 1; i <= 12; ++i)
        UserIni->WriteString(users, "user" + QByteArray::number(i), "pw" + QByteArray::number(i));
    UserIni->WriteBool("Mail Server", "SMTP Local Only", false);
    TMailServerPropForm form(nullptr);
    QByteArrayList errors;
    form.ShowError = [&errors](const QByteArray& text) { errors << text; };

    ASSERT_GE(form.UserRowCount(), 13);
    EXPECT_EQ(form.LocalPOPUsersGrid->item(11, 0)->text(), QStringLiteral("user12"));
    const QModelIndex pw = form.LocalPOPUsersGrid->model()->index(0, 1);
    EXPECT_EQ(static_cast<QStyledItemDelegate*>(form.LocalPOPUsersGrid->itemDelegateForColumn(1))
                  ->displayText(pw.data(), QLocale()),
              QStringLiteral("***"));
    // Not a server: both local-only boxes on and fixed, whatever was stored.
    EXPECT_TRUE(form.LocalSMTPBox->isChecked());
    EXPECT_FALSE(form.LocalSMTPBox->isEnabled());
    EXPECT_FALSE(form.LocalPopBox->isEnabled());
    EXPECT_EQ(form.SMTPPortBox->text(), QStringLiteral("25"));

    form.SetUserRow(1, "nopass", "");
    form.SetUserRow(2, "", "orphan");
    form.POPEnabledBox->setChecked(false);
    form.POPEnabledBoxClick();
    EXPECT_FALSE(form.CopyIncomingBox->isEnabled());
    EXPECT_FALSE(form.LocalPOPUsersGrid->isEnabled());

    // Port boxes are checked before anything is stored.
    const QByteArray before = ReadFileToString(root_ + "Brevant.ini");
    for (const char* bad : {"0", "65536", "25,x", "", "-1"}) {
        form.SMTPPortBox->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(form.OKbuttonClick()) << bad;
    }
    form.SMTPPortBox->setText(QStringLiteral("25,2525"));
    form.POPportBox->setText(QStringLiteral("110,111"));
    EXPECT_FALSE(form.OKbuttonClick());
    EXPECT_EQ(errors.size(), 6);
    EXPECT_EQ(ReadFileToString(root_ + "Brevant.ini"), before);

    form.POPportBox->setText(QStringLiteral("1110"));
    ASSERT_TRUE(form.OKbuttonClick());
    EXPECT_EQ(form.ModalResult(), mrOk);

    // Read back the way the mail server window reads it.
    QByteArrayList stored;
    UserIni->ReadSectionValues(users, stored);
    EXPECT_EQ(stored.size(), 11);
    EXPECT_EQ(stored[0], "user1=pw1");
    EXPECT_EQ(stored[1], "nopass=");
    EXPECT_EQ(stored.last(), "user12=pw12");
    EXPECT_FALSE(stored.join().contains("orphan"));
    TMailServerSettings read;
    read.Load(*UserIni, false);
    EXPECT_EQ(read.SmtpPort, "25,2525");
    EXPECT_EQ(read.PopPort, "1110");
    EXPECT_FALSE(read.PopEnabled);
    EXPECT_TRUE(read.SmtpLocalOnly);
    EXPECT_TRUE(read.PopLocalOnly);
    EXPECT_TRUE(UserIni->ValueExists("Mail Server", "Show Hints"));
}

// Storing rewrites the whole section: every user read must come back, past the 16 KB of names a
// section read hands out.
TEST(MailServerSettingsStore, ManyLocalPopUsersSurviveLoadAndStore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile2 ini(UnicodeToAnsi(dir.path()) + "/Brevant.ini");
    QByteArrayList users;
    for (int i = 0; i < 1500; ++i)
        users << "localuser" + QByteArray::number(i).rightJustified(4, '0') + "@example.org=pw" + QByteArray::number(i);
    ASSERT_TRUE(ini.WriteSectionValues("Local POP Users", users));
    TMailServerSettings settings;
    settings.Load(ini, true);
    EXPECT_EQ(settings.LocalPopUsers.size(), users.size());
    ASSERT_TRUE(settings.Store(ini, true));
    QByteArrayList stored;
    ini.ReadWholeSection("Local POP Users", stored);
    EXPECT_EQ(stored, users);
}

// The POP passwords are stored as they are: the settings file is left readable by its owner only.
TEST_F(SettingsDialogsTest, MailServerPasswordsKeepTheSettingsFilePrivate)
{
    const QByteArray file = root_ + "Brevant.ini";
    UserIni->WriteString("Settings", "Send QTH", "1");
    QFile::setPermissions(QString::fromLocal8Bit(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                            QFile::ReadOther);
    TMailServerPropForm form(nullptr);
    form.SetUserRow(0, "alice", "s3cret");
    ASSERT_TRUE(form.OKbuttonClick());
    const QFile::Permissions perms = QFile::permissions(QString::fromLocal8Bit(file));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::ReadOther)) << Qt::hex << int(perms);
    QByteArrayList stored;
    UserIni->ReadSectionValues("Local POP Users", stored);
    EXPECT_EQ(stored, QByteArrayList{"alice=s3cret"});
}

// A user row the section cannot hold as typed is refused with the row named, nothing stored: a
// logon or password outside the code page (stored as "?"), a logon with "=" (read back cut there).
TEST_F(SettingsDialogsTest, MailServerUsersAreStoredAsTypedOrRefused)
{
    UserIni->WriteString("Local POP Users", "bob", "pw");
    const QByteArray file = root_ + "Brevant.ini";
    const QByteArray before = ReadFileToString(file);
    const struct {
        const char *name, *password;
    } bad[] = {
        {"anna", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
        {"\xE2\x84\x96" "1", "pw"},
        {"a=b", "pw"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        TMailServerPropForm form(nullptr);
        QByteArrayList errors;
        form.ShowError = [&errors](const QByteArray& text) { errors << text; };
        form.LocalPOPUsersGrid->setItem(1, 0, new QTableWidgetItem(QString::fromUtf8(c.name)));
        form.LocalPOPUsersGrid->setItem(1, 1, new QTableWidgetItem(QString::fromUtf8(c.password)));
        EXPECT_FALSE(form.OKbuttonClick());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_NE(form.ModalResult(), mrOk);
        EXPECT_EQ(ReadFileToString(file), before);
    }
    TMailServerPropForm form(nullptr);
    form.LocalPOPUsersGrid->setItem(1, 0, new QTableWidgetItem(QString::fromUtf8("j\xC3\xBCrgen")));
    form.LocalPOPUsersGrid->setItem(1, 1, new QTableWidgetItem(QString::fromUtf8("\xC3\x9F=1")));
    ASSERT_TRUE(form.OKbuttonClick());
    QByteArrayList stored;
    UserIni->ReadSectionValues("Local POP Users", stored);
    EXPECT_EQ(stored, (QByteArrayList{"bob=pw", "j\xFCrgen=\xDF=1"}));
}

TEST_F(SettingsDialogsTest, MailServerDialogOpensOnceAtATime)
{
    TMailServerPropForm open(nullptr);
    MailServerPropForm = &open;
    EXPECT_FALSE(ShowMailServerPropForm(nullptr));
    MailServerPropForm = nullptr;
}

// --- Advanced settings -------------------------------------------------------------------------

TEST_F(SettingsDialogsTest, AdvancedSettingsStoreAndUpdateTheRunningCopies)
{
    UserIni->WriteString("Setup", "Reject Size Limit", "5000");
    TAdvancedLiveSettings running;
    running.ShowHeaderPanel = false;
    running.CloseReplyMessage = true;
    QList<std::pair<TAdvancedLiveSettings, bool>> applied;
    AdvancedSettingsHooks.Running = [&running] { return running; };
    AdvancedSettingsHooks.Apply = [&applied](const TAdvancedLiveSettings& live, bool timeChanged) {
        applied << std::make_pair(live, timeChanged);
    };
    {
        TAdvancedSettingsForm form(nullptr);
        EXPECT_EQ(form.LineWidthBox->text(), QStringLiteral("72"));
        EXPECT_TRUE(form.WordModeButton->isChecked());
        EXPECT_FALSE(form.HeaderPanel->isChecked());
        form.CloseReply->setChecked(false);
        form.RejectBox->setText(QStringLiteral("abc"));
        form.DeferBox->setText(QStringLiteral("2000"));
        form.LineWidthBox->setText(QStringLiteral("wide"));
        form.OKButtonClick();
        EXPECT_EQ(form.ModalResult(), mrOk);
    }
    ASSERT_EQ(applied.size(), 1);
    EXPECT_FALSE(applied[0].second);  // only the close switch changed: no index rebuild
    EXPECT_FALSE(applied[0].first.CloseReplyMessage);
    EXPECT_EQ(applied[0].first.LineWidth, 72);  // not a number
    EXPECT_EQ(UserIni->ReadString("Setup", "Reject Size Limit", ""), "5000");
    EXPECT_EQ(UserIni->ReadString("Setup", "Defer Size Limit", ""), "2000");
    EXPECT_EQ(UserIni->ReadString("Keyboard Settings", "Line Width", ""), "wide");
    EXPECT_FALSE(UserIni->ValueExists("Time", "Use Local Time"));

    const bool savedShow = ShowLocalTime.load();
    {
        TAdvancedSettingsForm form(nullptr);
        form.LocalSystemTimeBox->setChecked(true);
        form.LineWidthBox->setText(QStringLiteral("64"));
        form.OKButtonClick();
    }
    ASSERT_EQ(applied.size(), 2);
    EXPECT_TRUE(applied[1].second);
    EXPECT_TRUE(applied[1].first.UseLocalTime);
    EXPECT_EQ(applied[1].first.LineWidth, 64);
    EXPECT_TRUE(UserIni->ReadBool("Time", "Use Local Time", false));
    EXPECT_TRUE(UseLocalTime.load());
    UseLocalTime = false;
    ShowLocalTime = savedShow;
    AdvancedSettingsHooks = {};
}

// OK that cannot write says so and keeps the dialog open without touching the running values; OK
// again stores, and still sees the time change the first attempt did not store.
TEST_F(SettingsDialogsTest, AdvancedSettingsSayWhenOkCannotWrite)
{
    const bool savedUse = UseLocalTime.load();
    const bool savedShow = ShowLocalTime.load();
    TAdvancedLiveSettings running;
    QList<std::pair<TAdvancedLiveSettings, bool>> applied;
    AdvancedSettingsHooks.Running = [&running] { return running; };
    AdvancedSettingsHooks.Apply = [&applied](const TAdvancedLiveSettings& live, bool timeChanged) {
        applied << std::make_pair(live, timeChanged);
    };
    {
        TAdvancedSettingsForm form(nullptr);
        QPushButton* ok = nullptr;
        for (QPushButton* button : form.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("OK"))
                ok = button;
        ASSERT_TRUE(ok);
        form.LocalSystemTimeBox->setChecked(true);
        form.LineWidthBox->setText(QStringLiteral("64"));
        CheckOkThatCannotWrite(form, ok, root_);
    }
    ASSERT_EQ(applied.size(), 1);
    EXPECT_TRUE(applied[0].second);
    EXPECT_TRUE(applied[0].first.UseLocalTime);
    EXPECT_EQ(applied[0].first.LineWidth, 64);
    EXPECT_TRUE(UserIni->ReadBool("Time", "Use Local Time", false));
    UseLocalTime = savedUse;
    ShowLocalTime = savedShow;
    AdvancedSettingsHooks = {};
}

// --- Security settings -------------------------------------------------------------------------

TEST_F(SettingsDialogsTest, SecurityEditorWritesWhatStartupReads)
{
    TThreadStringList live;
    live.SetText("Login Required=1\r\nLogin OK=1\r\nAdmin Login OK=1\r\n");
    const QByteArray file = SecurityFilePath();
    {
        TSecurityEditForm form(nullptr, live, file);  // no file yet
        ASSERT_TRUE(form.Loaded());
        EXPECT_TRUE(form.SecurityMemo->toPlainText().isEmpty());
        form.SecurityMemo->setPlainText(QStringLiteral("Login Required=1\nLogin Password=open sesame\nAdmin Password=root"));
        ASSERT_TRUE(form.OKButtonClick());
    }
    QByteArray coded = ReadFileToString(file);
    EXPECT_FALSE(coded.contains("sesame"));
    QByteArray text;
    ASSERT_EQ(ReadSecurityText(file, text), TSecurityRead::Read);
    EXPECT_EQ(text, "Login Required=1\r\nLogin Password=open sesame\r\nAdmin Password=root\r\n");
    EXPECT_EQ(live.GetValue("Login Password"), "open sesame");
    EXPECT_EQ(live.GetValue("Admin Login OK"), "1");  // still logged in
    EXPECT_EQ(live.GetValue("Login OK"), "1");
    {
        TSecurityEditForm form(nullptr, live, file);
        EXPECT_EQ(form.SecurityMemo->toPlainText(),
                  QStringLiteral("Login Required=1\nLogin Password=open sesame\nAdmin Password=root\n"));
        form.SecurityMemo->clear();
        ASSERT_TRUE(form.OKButtonClick());
    }
    EXPECT_EQ(ReadSecurityText(file, text), TSecurityRead::Read);
    EXPECT_TRUE(text.isEmpty());

    // A file that does not decode is never shown as empty, so it cannot be overwritten with nothing.
    ASSERT_TRUE(WriteStringToFile(file, EncryptText("Login Required=1\r\n", 1, "another phrase"), false));
    const QByteArray damaged = ReadFileToString(file);
    TSecurityEditForm form(nullptr, live, file);
    EXPECT_FALSE(form.Loaded());
    EXPECT_EQ(ReadFileToString(file), damaged);
    // Plain words without a setting are refused before anything is written.
    TSecurityEditForm fresh(nullptr, live, root_ + "other");
    QByteArrayList errors;
    fresh.ShowError = [&errors](const QByteArray& t) { errors << t; };
    fresh.SecurityMemo->setPlainText(QStringLiteral("just words"));
    EXPECT_FALSE(fresh.OKButtonClick());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_FALSE(StoredFileExists(root_ + "other"));
}

// A login required without any password to give is refused, the file as it was: start-up, where an
// empty password never matches, would let nobody start the program again.
TEST_F(SettingsDialogsTest, SecurityEditorRefusesALoginNobodyCanGive)
{
    TThreadStringList live;
    const QByteArray file = SecurityFilePath();
    ASSERT_TRUE(WriteSecurityText(file, "Login Required=0\r\nAdmin Password=root\r\n"));
    const QByteArray before = ReadFileToString(file);
    TSecurityEditForm form(nullptr, live, file);
    QByteArrayList errors;
    form.ShowError = [&errors](const QByteArray& t) { errors << t; };
    for (const char* text : {"Login Required=1", "Login Required=1\nLogin Password=\nAdmin Password="}) {
        SCOPED_TRACE(text);
        form.SecurityMemo->setPlainText(QString::fromLatin1(text));
        EXPECT_FALSE(form.OKButtonClick());
        EXPECT_EQ(ReadFileToString(file), before);
        EXPECT_TRUE(live.GetValue("Login Required").isEmpty());
    }
    EXPECT_EQ(errors.size(), 2);
    for (const char* text : {"Login Required=1\nAdmin Password=root", "Login Required=1\nLogin Password=crew",
                             "Login Required=0"}) {
        SCOPED_TRACE(text);
        form.SecurityMemo->setPlainText(QString::fromLatin1(text));
        EXPECT_TRUE(form.OKButtonClick());
    }
}

// A password the file's code page cannot hold is refused, the file as it was; one it can hold (an
// umlaut) is stored byte for byte.
TEST_F(SettingsDialogsTest, SecurityEditorKeepsPasswordsAsTyped)
{
    TThreadStringList live;
    const QByteArray file = SecurityFilePath();
    ASSERT_TRUE(WriteSecurityText(file, "Admin Password=old\r\n"));
    const QByteArray before = ReadFileToString(file);
    TSecurityEditForm form(nullptr, live, file);
    QByteArrayList errors;
    form.ShowError = [&errors](const QByteArray& t) { errors << t; };
    form.SecurityMemo->setPlainText(QString::fromUtf8("Admin Password=\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"));
    EXPECT_FALSE(form.OKButtonClick());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(ReadFileToString(file), before);
    EXPECT_TRUE(live.GetValue("Admin Password").isEmpty());

    form.SecurityMemo->setPlainText(QString::fromUtf8("Admin Password=gr\xC3\xBC\xC3\x9F"));
    ASSERT_TRUE(form.OKButtonClick());
    QByteArray text;
    ASSERT_EQ(ReadSecurityText(file, text), TSecurityRead::Read);
    EXPECT_EQ(text, "Admin Password=gr\xFC\xDF\r\n");
    EXPECT_EQ(live.GetValue("Admin Password"), "gr\xFC\xDF");
}

// --- Text-file editor --------------------------------------------------------------------------

TEST_F(SettingsDialogsTest, EditorAsksBeforeAnEditIsLostAndKeepsEncryption)
{
    QPointer<TEditForm> form = ShowEditFile(nullptr, root_ + "Welcome.txt", QByteArray(), true);
    ASSERT_TRUE(form);
    EXPECT_EQ(EditForm, form.data());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Welcome"));
    EXPECT_TRUE(form->LogMemo->toPlainText().isEmpty());
    QByteArrayList asked;
    int answer = mrCancel;
    form->Ask = [&](const QByteArray& text, int, int) {
        asked << text;
        return answer;
    };
    form->LogMemo->insertPlainText(QStringLiteral("Hello\nthere"));  // typed
    // Cancel keeps the window and the edit, both when closing and when another file is shown.
    EXPECT_FALSE(form->close());
    ShowEditFile(nullptr, root_ + "Other.txt");
    EXPECT_EQ(form->FileName, root_ + "Welcome.txt");
    EXPECT_EQ(form->LogMemo->toPlainText(), QStringLiteral("Hello\nthere"));
    EXPECT_EQ(asked.size(), 2);
    answer = mrYes;  // save, then show the other file
    ShowEditFile(nullptr, root_ + "Other.txt", "Radio-to-Internet Footer");
    EXPECT_EQ(ReadFileToString(root_ + "Welcome.txt"), "Hello\r\nthere\r\n");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Radio-to-Internet Footer"));

    // A file stored encrypted is shown decrypted and saved encrypted.
    const bool savedEncrypt = EncryptFiles.load();
    EncryptFiles = true;
    ASSERT_TRUE(WriteStringToFile(root_ + "Log.txt", "secret line\r\n", true));
    ASSERT_TRUE(QFile::exists(AnsiToUnicode(root_ + "Log.(txt)")));
    ShowEditFile(nullptr, root_ + "Log.txt");
    EXPECT_EQ(form->LogMemo->toPlainText(), QStringLiteral("secret line"));
    form->LogMemo->appendPlainText(QStringLiteral("more"));
    ASSERT_TRUE(form->Save1Click());
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "Log.txt")));
    QFile twin(AnsiToUnicode(root_ + "Log.(txt)"));
    ASSERT_TRUE(twin.open(QIODevice::ReadOnly));
    EXPECT_FALSE(twin.readAll().contains("more"));
    EXPECT_EQ(ReadFileToString(root_ + "Log.txt"), "secret line\r\nmore\r\n");
    EncryptFiles = savedEncrypt;

    answer = mrNo;
    form->LogMemo->appendPlainText(QStringLiteral("dropped"));
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    EXPECT_EQ(EditForm, nullptr);
}

// Nothing the editor shows differently from the file goes over it: a file there that could not be
// read (a writer holds it) is saved only under a name chosen anew, a file that cannot be opened
// leaves the text as it was, and a text with characters the code page lacks, or a full disk, gives
// an error and keeps the file whole.
TEST_F(SettingsDialogsTest, EditorNeverSavesOverAFileItDidNotShow)
{
    const QByteArray routing = root_ + "Routing.txt";
    const QByteArray welcome = root_ + "Welcome.txt";
    ASSERT_TRUE(WriteStringToFile(routing, "keep me\r\n", false));
    ASSERT_TRUE(WriteStringToFile(welcome, "Gr\xFC\xDF" "e\r\n", false));
    QPointer<TEditForm> form = ShowEditFile(nullptr, welcome);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->LogMemo->toPlainText(), QStringLiteral("Gr\u00FC\u00DF" "e"));
    QByteArrayList errors;
    form->Ask = [&errors](const QByteArray& text, int type, int) {
        if (type == mtError)
            errors << text;
        return int(mrNo);
    };
    QByteArrayList chosen;  // what the file dialog offered; it is cancelled
    QByteArray pick;
    form->ChooseFile = [&](QByteArray& file, bool save) {
        chosen << (save ? "save " : "open ") + file;
        if (pick.isEmpty())
            return false;
        file = pick;
        return true;
    };

    QFile held(AnsiToUnicode(routing));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);  // a writer holds the file

    // Open picks the held file: the window keeps its text and file.
    pick = routing;
    form->Open1Click();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(form->FileName, welcome);
    EXPECT_EQ(form->LogMemo->toPlainText(), QStringLiteral("Gr\u00FC\u00DF" "e"));
    pick.clear();

    // Shown while held: empty, and Save asks for a name instead of writing over it.
    form->ShowFile(routing);
    EXPECT_EQ(errors.size(), 2);
    EXPECT_TRUE(form->LogMemo->toPlainText().isEmpty());
    ::flock(held.handle(), LOCK_UN);
    held.close();
    form->LogMemo->insertPlainText(QStringLiteral("typed"));
    chosen.clear();
    EXPECT_FALSE(form->Save1Click());
    EXPECT_EQ(chosen, QByteArrayList{"save " + routing});
    EXPECT_EQ(ReadFileToString(routing), "keep me\r\n");

    // Characters outside the code page: an error, the file and the edit stay.
    ShowEditFile(nullptr, welcome);  // "No": the typed text goes
    form->LogMemo->appendPlainText(QString::fromUtf8("\xD0\x96 \xE2\x82\xAC"));  // Zhe, euro
    errors.clear();
    EXPECT_FALSE(form->Save1Click());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(form->LogMemo->document()->isModified());
    EXPECT_EQ(ReadFileToString(welcome), "Gr\xFC\xDF" "e\r\n");

    // A full disk: an error, the old file whole; with room again the text is stored.
    form->LogMemo->setPlainText(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e\n\xE2\x82\xAC 5"));
    SetFileWriteFault(root_, ENOSPC);
    errors.clear();
    EXPECT_FALSE(form->Save1Click());
    SetFileWriteFault(QByteArray(), 0);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(ReadFileToString(welcome), "Gr\xFC\xDF" "e\r\n");
    ASSERT_TRUE(form->Save1Click());
    EXPECT_EQ(ReadFileToString(welcome), "Gr\xFC\xDF" "e\r\n\x80 5\r\n");
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Shown and saved without an edit, a file comes back with the same lines: an empty last line was
// dropped at every save. Lone LF line ends come back as CR LF.
TEST_F(SettingsDialogsTest, EditorSavesTheLinesItShowed)
{
    const struct {
        QByteArray stored, saved;
    } cases[] = {
        {"Footer\r\n\r\n", "Footer\r\n\r\n"},
        {"x\r\n\r\n\r\ny\r\n", "x\r\n\r\n\r\ny\r\n"},
        {"Gr\xFC\xDF\r\n\x80\r\n", "Gr\xFC\xDF\r\n\x80\r\n"},
        {"a\nb\n\n", "a\r\nb\r\n\r\n"},
        {"no end", "no end\r\n"},
    };
    const QByteArray file = root_ + "Routing.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.constData());
        ASSERT_TRUE(WriteStringToFile(file, c.stored, false));
        QPointer<TEditForm> form = ShowEditFile(nullptr, file);
        ASSERT_TRUE(form);
        ASSERT_TRUE(form->Save1Click());
        EXPECT_EQ(ReadFileToString(file), c.saved);
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A file name chosen in the dialog that the code page cannot spell is refused with an error; it was
// taken with "?" in place of its letters, and the text went to a file of another name.
TEST_F(SettingsDialogsTest, EditorRefusesAFileNameOutsideTheCodePage)
{
    QPointer<TEditForm> form = ShowEditFile(nullptr, root_ + "Welcome.txt");
    ASSERT_TRUE(form);
    QByteArrayList errors;
    form->Ask = [&errors](const QByteArray& text, int, int) {
        errors << text;
        return int(mrNo);
    };
    form->LogMemo->insertPlainText(QStringLiteral("typed"));
    const QString wanted = dir_.path() + QString::fromUtf8("/\xD0\x9F\xD1\x80\xD0\xB8.txt");
    QTimer answer;  // the file dialog, once it is up, is given the name
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            answer.stop();
            dialog->selectFile(wanted);
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    answer.start();
    form->SaveAs1Click();
    answer.stop();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(form->FileName, root_ + "Welcome.txt");
    EXPECT_TRUE(form->LogMemo->document()->isModified());
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList()) << "nothing written";
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The editor belongs to the window that opened it (the options window, a system's properties
// dialog): that window closing does not take an edited text with it.
TEST_F(SettingsDialogsTest, EditorOutlivesItsOwnerWithAnEditedText)
{
    ASSERT_TRUE(WriteStringToFile(root_ + "Posting.log", "first\r\n", false));
    QWidget main;
    main.show();
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited);
        auto* options = new TForm2(&main);
        auto* dialog = new TForm2(options);  // a dialog opened from the options window
        options->show();
        dialog->show();
        QPointer<TEditForm> form = ShowEditFile(dialog, root_ + "Posting.log");
        ASSERT_TRUE(form);
        if (edited)
            form->LogMemo->appendPlainText(QStringLiteral("typed"));
        dialog->hide();  // the dialog ends ...
        delete dialog;   // ... and is freed
        ASSERT_EQ(bool(form), edited);
        if (!edited) {
            EXPECT_EQ(EditForm, nullptr);
            delete options;
            continue;
        }
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->parentWidget(), options);
        options->close();  // then the options window closes
        delete options;
        ASSERT_TRUE(form);
        EXPECT_EQ(form->parentWidget(), &main);
        EXPECT_EQ(form->LogMemo->toPlainText(), QStringLiteral("first\ntyped"));
        form->Ask = [](const QByteArray&, int, int) { return int(mrYes); };
        form->close();
        EXPECT_EQ(ReadFileToString(root_ + "Posting.log"), "first\r\ntyped\r\n");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(form);
    }

    // Open under the options window, then asked for by a modal dialog: it comes under the dialog,
    // the only window the operator can use meanwhile.
    auto* options = new TForm2(&main);
    options->show();
    QPointer<TEditForm> form = ShowEditFile(options, root_ + "Posting.log");
    auto* dialog = new TForm2(options);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    EXPECT_EQ(ShowEditFile(dialog, root_ + "Welcome.txt", "Welcome message", true), form.data());
    EXPECT_EQ(form->parentWidget(), dialog);
    EXPECT_TRUE(form->isVisible());
    delete dialog;
    delete options;
}

}  // namespace
