// The account settings dialog offscreen: a new account saved with its passwords encrypted, an old
// plain password converted on save, the duplicate-name refusal, the download-limit warning, the
// Secure box moving the port.

#include "Codepage.h"
#include "FileWriteFault.h"
#include "IniFile2.h"
#include "MailAccountForm.h"
#include "MailAccounts.h"
#include "SettingsStores.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Gives each test its own settings folder and makes TLS count as available, whatever the machine
// offers. The tests work on real form objects that are never shown, and read the result back
// through the settings.
class MailAccountFormFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets cannot be created without a QApplication, so in a program that has none the
        // tests are skipped instead of crashing.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        stores_ = std::make_unique<ScopedSettingsStores>(dir_.path().toUtf8() + '/');
        SetMailTlsAvailableForTest(1);
    }
    void TearDown() override { SetMailTlsAvailableForTest(-1); }

    // Presses a button of the next modal message box (ticking its check box first when asked).
    static void AnswerNextBox(const char* button, bool tick = false)
    {
        // A modal box blocks the caller inside Save(), so the answer has to be set up before the
        // call and comes from a timer that runs in the box's own event loop. It looks every 5 ms
        // and removes itself after the first box. Arm it only when a box will follow: a timer left
        // over would answer a later one.
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, button, tick] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            timer->stop();
            timer->deleteLater();
            if (tick)
                if (auto* check = modal->findChild<QCheckBox*>(QStringLiteral("NoShowCheck")))
                    check->setChecked(true);
            // Found by object name, not by the text on the button. With no such button nothing is
            // pressed and the box stays open.
            if (auto* b = modal->findChild<QPushButton*>(QString::fromLatin1(button)))
                b->click();
        });
        timer->start();
    }

    QTemporaryDir dir_;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

}  // namespace

TEST_F(MailAccountFormFixture, MailAccountFormNewAccountStoresEncryptedPasswords)
{
    UserIni->WriteString("Mail Client", "Account 1", "New Account");
    TMailClientPropForm form(nullptr, "New Account");
    // The global pointer refers to the form while it is open.
    EXPECT_EQ(MailClientPropForm, &form);
    EXPECT_EQ(form.POPPasswordBox->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.SMTPPasswordBox->echoMode(), QLineEdit::Password);
    form.AccountNameBox->setText(QStringLiteral("home"));
    form.POPServerBox->setText(QStringLiteral("pop.example.org"));
    form.POPLoginBox->setText(QStringLiteral("ann"));
    form.POPPasswordBox->setText(QStringLiteral("pop secret"));
    form.SMTPserverBox->setText(QStringLiteral("smtp.example.org"));
    form.SMTPportBox->setText(QStringLiteral("587"));
    form.SMTPLoginCheck->setChecked(true);
    form.SMTPLoginBox->setText(QStringLiteral("ann@example.org"));
    form.SMTPPasswordBox->setText(QStringLiteral("smtp secret"));
    form.FromEmailBox->setText(QStringLiteral("ann@example.org"));
    // Planted under the new name so that the check below can show that saving removes it.
    UserIni->WriteString("MailClient.home", "SMTP TLS", "1");
    ASSERT_TRUE(form.Save());
    EXPECT_EQ(form.AccountName(), "home");

    const QByteArray s = "MailClient.home";
    // The plain keys must be absent; the encrypted password has a key of its own, with an asterisk
    // after the name.
    EXPECT_FALSE(UserIni->ValueExists(s, "Password"));
    EXPECT_FALSE(UserIni->ValueExists(s, "SMTP Password"));
    EXPECT_FALSE(UserIni->ValueExists(s, "SMTP TLS"));
    const QByteArray stored = UserIni->ReadString(s, "Password*", "");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("secret"));
    // The cipher's phrase is the program's own: other users may not read the file at all.
    const QFileDevice::Permissions mode = QFile::permissions(AnsiToUnicode(UserIni->FileName()));
    EXPECT_FALSE(mode & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Reading the account back shows that the stored text can be decrypted, which the checks on
    // the raw value cannot tell.
    const TPOPParameters pop = ReadPOPParameters("home");
    EXPECT_EQ(pop.Server, "pop.example.org");
    EXPECT_EQ(pop.Password, "pop secret");
    const TSMTPParameters smtp = ReadSMTPParameters("home");
    EXPECT_EQ(smtp.PortList, "587");
    EXPECT_TRUE(smtp.Secure);
    EXPECT_EQ(smtp.LoginName, "ann@example.org");
    EXPECT_EQ(smtp.Password, "smtp secret");
}

TEST_F(MailAccountFormFixture, MailAccountFormOldPlainPasswordIsConvertedOnSave)
{
    UserIni->WriteString("Mail Client", "Account 1", "old");
    UserIni->WriteString("MailClient.old", "Password", "plain pw");
    // Only the port is stored, with no setting for a secure connection: 995 alone must tick the
    // Secure box.
    UserIni->WriteString("MailClient.old", "POP Port", "995");
    // A plain password is still readable before the form has touched the account.
    EXPECT_EQ(ReadPOPParameters("old").Password, "plain pw");
    TMailClientPropForm form(nullptr, "old");
    EXPECT_EQ(form.POPPasswordBox->text(), QStringLiteral("plain pw"));
    EXPECT_TRUE(form.POPSecureBox->isChecked());
    // Nothing is stored for these two, so the form shows its defaults.
    EXPECT_EQ(form.SMTPportBox->text(), QStringLiteral("25"));
    EXPECT_EQ(form.POPTimeoutBox->text(), QStringLiteral("60"));
    ASSERT_TRUE(form.Save());
    EXPECT_FALSE(UserIni->ValueExists("MailClient.old", "Password"));
    EXPECT_TRUE(UserIni->ValueExists("MailClient.old", "Password*"));
    EXPECT_EQ(ReadPOPParameters("old").Password, "plain pw");
}

// A settings file that cannot be written (a full disk): OK says so and keeps the dialog open; the
// file keeps the account as it was, its plain password included.
TEST_F(MailAccountFormFixture, MailAccountFormReportsASaveThatFailed)
{
    UserIni->WriteString("Mail Client", "Account 1", "old");
    UserIni->WriteString("MailClient.old", "Password", "plain pw");
    const QByteArray file = UserIni->FileName();
    QFile before(QString::fromUtf8(file));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The whole file is kept, as a failed save must leave every byte as it was, not just the
    // password.
    const QByteArray content = before.readAll();
    TMailClientPropForm form(nullptr, "old");
    form.POPServerBox->setText(QStringLiteral("pop.example.org"));
    // Set only after the account has been written and the form opened, so that just the save meets
    // the full disk.
    SetFileWriteFault(QFile::encodeName(dir_.path()), ENOSPC);
    AnswerNextBox("OK");
    // The result is held back until the fault is cleared, so a failing check cannot leave it on
    // for later tests.
    const bool saved = form.Save();
    SetFileWriteFault(QByteArray(), 0);
    EXPECT_FALSE(saved);
    QFile after(QString::fromUtf8(file));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), content);
    EXPECT_EQ(ReadPOPParameters("old").Password, "plain pw");
}

TEST_F(MailAccountFormFixture, MailAccountFormRefusesDuplicateAndAsksAboutTheLimit)
{
    UserIni->WriteString("Mail Client", "Account 1", "one");
    UserIni->WriteString("Mail Client", "Account 2", "two");
    TMailClientPropForm form(nullptr, "two");

    // Another account's name (any case): the box, the old name back, nothing written.
    form.AccountNameBox->setText(QStringLiteral("ONE"));
    AnswerNextBox("OK");
    EXPECT_FALSE(form.Save());
    EXPECT_EQ(form.AccountName(), "two");
    form.AccountNameBox->clear();
    // An empty name is refused without a message box. No answer is armed here, so a box would
    // block the test.
    EXPECT_FALSE(form.Save());
    form.AccountNameBox->setText(QStringLiteral("two"));

    // A download limit while mail is not left on the server: No keeps the dialog open; Yes with
    // "don't ask again" saves and stores that choice.
    form.LeaveMailBox->setChecked(false);
    form.LimitBox->setText(QStringLiteral("50"));
    AnswerNextBox("No");
    EXPECT_FALSE(form.Save());
    // Saying No must stop the save before anything is written, the limit included.
    EXPECT_FALSE(UserIni->ValueExists("MailClient.two", "DownloadLimit"));
    AnswerNextBox("Yes", true);
    EXPECT_TRUE(form.Save());
    EXPECT_EQ(UserIni->ReadString("MailClient.two", "DownloadLimit", ""), "50");
    // The choice is stored per account, in the section of the account itself.
    EXPECT_TRUE(UserIni->ReadBool("MailClient.two", "POP3 Immediate-delete noask", false));
    EXPECT_TRUE(form.Save());  // not asked again
}

TEST_F(MailAccountFormFixture, MailAccountFormSecureBoxesMoveThePorts)
{
    // An empty name opens the form without a stored account, so the ports come from the steps
    // below.
    TMailClientPropForm form(nullptr, "");
    form.POPportBox->setText(QStringLiteral("110"));
    form.POPSecureBox->setChecked(true);
    EXPECT_EQ(form.POPportBox->text(), QStringLiteral("995"));
    form.SMTPportBox->setText(QStringLiteral("587"));
    form.SMTPSecureBox->setChecked(true);
    // Unticking gives the plain port 25; the 587 typed before is not brought back.
    form.SMTPSecureBox->setChecked(false);
    EXPECT_EQ(form.SMTPportBox->text(), QStringLiteral("25"));

    // Changed before the second form is built, because its boxes are checked just as the
    // constructor leaves them.
    SetMailTlsAvailableForTest(0);
    TMailClientPropForm plain(nullptr, "");
    EXPECT_FALSE(plain.POPSecureBox->isEnabled());
    EXPECT_FALSE(plain.SMTPSecureBox->isEnabled());
}
