// The mail client window drawn offscreen: tabs and summaries, Check All through the buttons, a
// worker's notification from another thread, Hide and the close questions, Delete's question.

#include "MailClientForm.h"
#include "MailClientWindowTestSupport.h"
#include "MailServerTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>

#include <thread>

using namespace mailservertest;
using namespace mailclienttest;

namespace {

class MailClientWindowFormFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        Account(1, "one", {"SMTP Server=s1", "POP Server=p1", "Login Name=ann"});
        Account(2, "two", {"SMTP Server=s2"});
    }
    void TearDown() override
    {
        delete form.data();
        StoreFixture::TearDown();
    }
    static void Account(int n, const QByteArray& name, const QByteArrayList& keys)
    {
        UserIni->WriteString("Mail Client", "Account " + QByteArray::number(n), name);
        for (const QByteArray& kv : keys) {
            const qsizetype eq = kv.indexOf('=');
            UserIni->WriteString("MailClient." + name, kv.left(eq), kv.mid(eq + 1));
        }
    }
    void Create()
    {
        TMailClientDialer dialer;
        dialer.StartDial = [](const QByteArray&, const std::function<void()>&) { return false; };
        dialer.PhoneBookEntries = [](QByteArrayList& names) {
            names = {"Boat link"};
            return true;
        };
        form = new TMailClientForm(nullptr, false, false, std::make_unique<FakeWorkers>(work), dialer);
    }
    static void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    TWorkLog work;
    QPointer<TMailClientForm> form;
};

TEST_F(MailClientWindowFormFixture, MailClientWindowFormCheckAllThroughTheButtons)
{
    Create();
    EXPECT_EQ(MailClientForm, form.data());
    ASSERT_EQ(form->AccountTab->count(), 2);
    EXPECT_EQ(form->AccountTab->tabText(1), QStringLiteral("two"));
    EXPECT_EQ(form->POPSettings->text(), QStringLiteral("Server: p1\r\nLogin Name: ann"));
    EXPECT_EQ(form->DialupAccountBox->count(), 2);
    EXPECT_EQ(form->DialupAccountBox->itemText(0), QStringLiteral("(do not dial)"));
    form->AccountTab->setCurrentIndex(1);
    EXPECT_EQ(form->Core().Selected, 1);
    EXPECT_EQ(form->SMTPSettings->text(), QStringLiteral("Server: s2"));

    form->CheckAllButton->click();
    EXPECT_EQ(work.Events, QByteArrayList{"SMTP one"});
    EXPECT_FALSE(form->CheckAllButton->isEnabled());
    EXPECT_FALSE(form->SMTPButton->isEnabled());
    EXPECT_EQ(form->AccountTab->currentIndex(), 0);
    // Tabs stay while busy.
    form->AccountTab->setCurrentIndex(1);
    EXPECT_EQ(form->AccountTab->currentIndex(), 0);

    // The worker ends its job on its own thread; the window hears of it through the event loop.
    std::thread worker([&] {
        form->Core().SmtpStatus.Add("SMTP.one [--] Skipped, nothing to send");
        work.SmtpBusy = false;
        work.SmtpDone = true;
        form->Core().NotifySmtp();
    });
    worker.join();
    for (int i = 0; i < 10 && work.Events.size() < 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(work.Events.last(), "POP one");
    EXPECT_TRUE(form->StatusMemo->toPlainText().contains(QStringLiteral("Skipped, nothing to send")));
    EXPECT_TRUE(form->SMTPButton->isEnabled());

    form->CancelButton->click();
    EXPECT_TRUE(form->CheckAllButton->isEnabled());
    EXPECT_FALSE(form->Core().Busy());
}

// With auto-check the window is hidden, not closed, for as long as the station runs: each check's
// lines join the status box, whose oldest lines go so that it stays within its limit.
TEST_F(MailClientWindowFormFixture, MailClientWindowFormStatusKeepsItsNewestLines)
{
    Create();
    for (int check = 0; check < 3; ++check) {
        for (int i = 0; i < 600; ++i)
            form->Core().SmtpStatus.Add("SMTP.one [--] check " + QByteArray::number(check) + " line " + QByteArray::number(i));
        form->Core().SmtpMessage();
    }
    EXPECT_LE(form->StatusMemo->blockCount(), 1000);
    EXPECT_GE(form->StatusMemo->blockCount(), 600);
    const QStringList lines = form->StatusMemo->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.last(), QStringLiteral("SMTP.one [--] check 2 line 599"));
    EXPECT_FALSE(lines.contains(QStringLiteral("SMTP.one [--] check 0 line 0")));
}

TEST_F(MailClientWindowFormFixture, MailClientWindowFormHideCloseAndDelete)
{
    Create();
    QByteArrayList asked;
    int answer = mrNo;
    form->Ask = [&](QWidget*, const QByteArray& text) {
        asked += text;
        return answer;
    };

    // Delete asks first; No keeps the account.
    form->DeleteButton->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "Delete account \"one\"?");
    EXPECT_EQ(form->AccountTab->count(), 2);

    // "Check every" turns Close into Hide; Hide keeps the window (and the checks) alive.
    form->show();
    form->AutoBox->click();
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Hide"));
    EXPECT_FALSE(form->CheckLabel->text().isEmpty());
    form->CloseButton->click();
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(form);

    // Closing while auto-check is on asks; No keeps the window.
    form->close();
    FlushDeletes();
    ASSERT_TRUE(form);
    EXPECT_TRUE(asked.last().startsWith("Auto-check is enabled, use the \"Hide\" button"));

    // Busy: the other question; Yes cancels the check and closes, saving the settings.
    form->POPButton->click();
    ASSERT_TRUE(form->Core().Busy());
    answer = mrYes;
    form->close();
    FlushDeletes();
    EXPECT_TRUE(asked.last().startsWith("A POP/SMTP Client Session is currently in progress,\r\n"));
    EXPECT_TRUE(work.Events.contains("cancel POP"));
    EXPECT_FALSE(form);
    EXPECT_EQ(MailClientForm, nullptr);
    EXPECT_TRUE(UserIni->ReadBool("Mail Client", "Auto Check", false));
    EXPECT_TRUE(UserIni->ValueExists("Display", "Mail Client Window Size"));

    // Delete with Yes.
    Create();
    form->Ask = [](QWidget*, const QByteArray&) { return int(mrYes); };
    form->DeleteButton->click();
    ASSERT_EQ(form->AccountTab->count(), 1);
    EXPECT_EQ(form->AccountTab->tabText(0), QStringLiteral("two"));
}

}  // namespace
