// The mail server window drawn offscreen: its labels and Hide/Close, the close question, the
// servers' log lines arriving from another thread, and the settings dialog's OK.

#include "MailServerForm.h"
#include "MailServerTestSupport.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include <thread>

using namespace mailservertest;

namespace {

class MailServerWindowFormFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        // Enabled, but without users and open to the LAN: neither server listens.
        UserIni->WriteString("Mail Server", "POP Local Only", "0");
        UserIni->WriteString("Mail Server", "SMTP Local Only", "0");
        UserIni->WriteString("Mail Server", "POP port", "1110");
    }
    void TearDown() override
    {
        delete form.data();
        SetMailServerSettingsDialog(nullptr);
        StoreFixture::TearDown();
    }
    static void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QPointer<TMailServerForm> form;
};

TEST_F(MailServerWindowFormFixture, MailServerWindowFormHidesClosesAndAsks)
{
    form = new TMailServerForm(nullptr);
    EXPECT_EQ(MailServerForm, form.data());
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("&Hide"));
    EXPECT_EQ(form->POPSettingsLabel->text(), QStringLiteral("POP enabled, port 1110"));
    EXPECT_EQ(form->SMTPSettingsLabel->text(), QStringLiteral("SMTP enabled, port 25"));
    EXPECT_EQ(form->POPGroupBox->title(), QStringLiteral("POP Server dialog (Outgoing)"));
    EXPECT_EQ(form->POPmemo->blockCount(), 1);
    EXPECT_TRUE(form->POPmemo->toPlainText().endsWith(QStringLiteral("Userlist not available, POP3 Server disabled")));
    form->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral(" POP/SMTP Server")));

    // Escape only hides it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form, &escape);
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(form);

    // Closing asks; No keeps the window, Yes closes and frees it.
    QByteArrayList asked;
    int answer = mrNo;
    form->Ask = [&](QWidget*, const QByteArray& text) {
        asked += text;
        return answer;
    };
    form->show();
    form->close();
    FlushDeletes();
    ASSERT_TRUE(form);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Mail server is enabled, use the \"Hide\" button\r\n(or \"Esc\" key)"));
    answer = mrYes;
    form->close();
    FlushDeletes();
    EXPECT_FALSE(form);
    EXPECT_EQ(MailServerForm, nullptr);
    EXPECT_TRUE(UserIni->ValueExists("Display", "Mail Server Window Size"));
}

TEST_F(MailServerWindowFormFixture, MailServerWindowFormLogLinesAndSettings)
{
    UserIni->WriteString("Mail Server", "SMTP Enabled", "0");
    form = new TMailServerForm(nullptr);
    // A line queued by a connection thread reaches the memo through the event loop.
    TPOPServer* pop = form->Core().PopServer();
    ASSERT_TRUE(pop);
    std::thread worker([&] {
        pop->AddLog("+OK POP3 server ready", 1, "tx");
    });
    worker.join();
    for (int i = 0; i < 10 && !form->POPmemo->toPlainText().contains(QStringLiteral("ready")); ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(form->POPmemo->toPlainText().endsWith(QStringLiteral("[01 tx] +OK POP3 server ready")));

    // The memo keeps the last 1000 lines.
    for (int i = 0; i < 1005; ++i)
        form->AddPOPLogLine("line " + QByteArray::number(i));
    EXPECT_EQ(form->POPmemo->blockCount(), 1000);
    EXPECT_TRUE(form->POPmemo->toPlainText().endsWith(QStringLiteral(" line 1004")));

    // The settings dialog's OK applies the settings; the labels follow either way.
    EXPECT_EQ(form->SMTPSettingsLabel->text(), QStringLiteral("SMTP disabled"));
    SetMailServerSettingsDialog([](QWidget*) {
        UserIni->WriteString("Mail Server", "POP Enabled", "0");
        UserIni->WriteString("Mail Server", "SMTP port", "2525");
        UserIni->WriteString("Mail Server", "SMTP Enabled", "1");
        return true;
    });
    form->SettingsButtonClick();
    EXPECT_EQ(form->POPSettingsLabel->text(), QStringLiteral("POP disabled"));
    EXPECT_EQ(form->SMTPSettingsLabel->text(), QStringLiteral("SMTP enabled, port 2525"));
    EXPECT_FALSE(form->Core().PopEnabled());
    EXPECT_TRUE(form->Core().SmtpEnabled());
}

}  // namespace
