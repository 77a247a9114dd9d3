/*
 * Tests the Winlink service messages, from building their text to sending them through the two
 * windows. The fixture swaps in settings stores in a temporary directory and a routing function
 * that records messages, so a send ends in Posted and a prompt in Asked. The flags yes, ignore and
 * refuse choose the answers. The window tests use the same hooks, and then check what was saved
 * and whether the window closed.
 */
#include "WinlinkService.h"

#include "Codepage.h"
#include "IniFile2.h"
#include "Mail.h"
#include "SettingsStores.h"
#include "StoreSeams.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class WinlinkServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The slash is added because QTemporaryDir::path() has none at its end, and the stores
        // take a directory prefix.
        stores_ = std::make_unique<ScopedSettingsStores>(UnicodeToAnsi(dir_.path()) + '/');
        TStoreSeams seams;
        // Takes only messages from the source "auto"; a false result stands for no rule matching.
        seams.RouteMessage = [this](TMail& mail, const QByteArray& source, const QByteArray&) {
            if (source != "auto" || refuse)
                return false;
            Posted.push_back({mail.Header, mail.Body});
            return true;
        };
        seams_ = std::make_unique<ScopedStoreSeams>(seams);
        // The callbacks capture the fixture and read its flags when called, so a test can change
        // an answer even after copying `ask` into a form.
        ask.Error = [this](const QByteArray& text) { Asked.append("error:" + text); };
        ask.ConfirmYesNo = [this](const QByteArray& text) {
            Asked.append("question:" + text);
            return yes;
        };
        ask.WarnOkIgnore = [this](const QByteArray& text) {
            Asked.append("warning:" + text);
            return ignore;
        };
    }
    QByteArray Header(int i, const char* name)
    {
        // Joins header, an empty separator line and body into one message again, so the header is
        // read by TMail's own parser.
        auto mail = TMail::CreateFromLines(Posted.at(i).first + QByteArrayList{QByteArray()} + Posted.at(i).second);
        return mail->GetHeader(name);
    }

    std::vector<std::pair<QByteArrayList, QByteArrayList>> Posted;
    QByteArrayList Asked;
    TWinlinkServiceAsk ask;
    bool yes = false;
    bool ignore = false;
    bool refuse = false;  // no routing rule takes the message

private:
    // Members are destroyed in reverse order, so the seams and then the stores go before the
    // directory they use is removed.
    QTemporaryDir dir_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedStoreSeams> seams_;
};

} // namespace

TEST_F(WinlinkServiceTest, OptionsMessageBody)
{
    struct Case {
        const char* alternate;
        const char* line;
    };
    // A mail address gets the SMTP: prefix once, a callsign stays bare, and an empty alternate
    // still sends its line.
    for (const Case& c : {Case{"me@example.com", "Alternate: SMTP:me@example.com"},
                          Case{"SMTP:me@example.com", "Alternate: SMTP:me@example.com"},
                          Case{"N0ABC", "Alternate: N0ABC"}, Case{"", "Alternate: "}}) {
        SCOPED_TRACE(c.alternate);
        TWl2kOptions options;
        options.Alternate = c.alternate;
        options.Prefix = "VE";
        options.Whitelist = false;
        const auto mail = BuildWl2kOptionsMessage(options, false);
        EXPECT_EQ(mail->Body, QByteArrayList({"Prefix: VE", "Postfix: ", "Attachments: 100000", c.line, "Whitelist: OFF"}));
    }
    // A query carries no option lines; its type and subject headers say what is wanted.
    const auto query = BuildWl2kOptionsMessage(TWl2kOptions{}, true);
    EXPECT_TRUE(query->Body.isEmpty());
    EXPECT_EQ(query->GetHeader("X-To"), QByteArray("SYSTEM"));
    EXPECT_EQ(query->GetHeader("Subject"), QByteArray("OPTIONS"));
    EXPECT_EQ(query->GetHeader("X-WL2K-Type"), QByteArray("Options"));
    EXPECT_EQ(query->GetHeader("X-Type"), QByteArray("Radio; Outmail"));
}

TEST_F(WinlinkServiceTest, SizeLimitAndPathChecks)
{
    struct Case {
        const char* limit;
        bool yes;
        TWinlinkSendResult result;
        const char* asked;
    };
    // Zero and a comma are errors, and 20000 needs a Yes. The spaces around " 20000 " are trimmed
    // before the check, so the question shows the bare number. A limit of 100 passes without a
    // prompt.
    const Case cases[] = {
        {"0", false, TWinlinkSendResult::FocusLimit, "error:Message size limit (KB) must be a number, no commas or punctuation"},
        {"1,000", false, TWinlinkSendResult::FocusLimit, "error:Message size limit (KB) must be a number, no commas or punctuation"},
        {"20000", false, TWinlinkSendResult::FocusLimit,
         "question:Message size limit is in KB (KiloBytes)\r\nAre you sure you want to set it to 20000KB?"},
        {" 20000 ", true, TWinlinkSendResult::Posted,
         "question:Message size limit is in KB (KiloBytes)\r\nAre you sure you want to set it to 20000KB?"},
        {"100", false, TWinlinkSendResult::Posted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Asked.clear();
        yes = c.yes;
        TWl2kOptions options;
        options.SizeLimit = c.limit;
        options.Via = "";
        EXPECT_EQ(SendWl2kOptions(options, false, ask), c.result);
        EXPECT_EQ(Asked.join('|'), QByteArray(c.asked));
        // An empty Via is filled in the caller's own options, and this holds even when the send
        // stops at the limit.
        EXPECT_EQ(options.Via, QByteArray("WL2K"));
    }
    ASSERT_EQ(Posted.size(), 2u);
    EXPECT_EQ(Header(0, "X-Via"), QByteArray("WL2K"));
    EXPECT_EQ(Header(0, "X-Priority"), QByteArray("2"));
    // The limit is in KB of 1000 bytes: 20000 becomes 20000000.
    EXPECT_TRUE(Posted.at(0).second.contains("Attachments: 20000000"));

    // A station that is no Winlink system needs Ignore.
    Asked.clear();
    QByteArray via = "N0ABC";
    EXPECT_EQ(SendPositionRequest(via, {}, {}, ask), TWinlinkSendResult::FocusVia);
    EXPECT_EQ(Asked.join('|'),
              QByteArray("warning:N0ABC is not a Winlink-2000 station\r\nand cannot accept Position Request messages"));
    ignore = true;
    EXPECT_EQ(SendPositionRequest(via, {{"W1AW", ""}}, {}, ask), TWinlinkSendResult::Posted);
    // Index 2 follows the two option messages posted in the loop.
    EXPECT_EQ(Header(2, "X-Via"), QByteArray("N0ABC"));
}

TEST_F(WinlinkServiceTest, PositionRequestLines)
{
    // Each station in a cell gets its own line with the row's number, so "N0ABC, W1AW" with 3
    // gives two lines. A row without a station is dropped even if it has a number, and an empty
    // number leaves the callsign alone. Reply addresses lose their display name and get a
    // lower-case smtp: unless they already have it.
    const QByteArrayList body = PositionRequestBody({{"N0ABC, W1AW", "3"}, {"K1XX;", ""}, {"", "5"}},
                                                    {"Friend <me@example.com>", "", "N0ABC", "smtp:other@example.org"});
    EXPECT_EQ(body, QByteArrayList({"N0ABC 3", "W1AW 3", "K1XX", "REPLY: smtp:me@example.com", "REPLY: N0ABC",
                                    "REPLY: smtp:other@example.org"}));
    const auto mail = BuildPositionRequestMessage("WL2K", {}, {});
    EXPECT_EQ(mail->GetHeader("X-To"), QByteArray("QTH"));
    EXPECT_EQ(mail->GetHeader("Subject"), QByteArray("POSITION REQUEST"));
    EXPECT_EQ(mail->GetHeader("X-WL2K-Type"), QByteArray("Position Request"));
}

TEST_F(WinlinkServiceTest, SettingsRoundTrip)
{
    // The store is still empty here, so these are the load defaults. They differ from a plain
    // TWl2kOptions, whose message above had 100000 bytes, not 20000 KB.
    TWl2kOptions options = LoadWl2kOptions();
    EXPECT_EQ(options.SizeLimit, QByteArray("20000"));
    EXPECT_TRUE(options.Whitelist);
    EXPECT_EQ(options.Via, QByteArray("WL2K"));
    // Saving must clear old keys from the section, not just overwrite its own. The section name
    // has to match the stored spelling exactly, or the key would lie outside what is cleared.
    UserIni->WriteString("WL2K Optons", "Stale", "1");
    options.SizeLimit = "50";
    options.Suffix = "MM";
    options.Whitelist = false;
    SaveWl2kOptions(options);
    const TWl2kOptions back = LoadWl2kOptions();
    EXPECT_EQ(back.SizeLimit, QByteArray("50"));
    EXPECT_EQ(back.Suffix, QByteArray("MM"));
    EXPECT_FALSE(back.Whitelist);
    EXPECT_TRUE(UserIni->ReadString("WL2K Optons", "Stale", "").isEmpty());
}

#include "WinlinkServiceForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>

TEST_F(WinlinkServiceTest, OptionsWindowSendsAndKeepsWhatItSent)
{
    // Widgets need a QApplication; a test program with only a QCoreApplication skips the window
    // tests.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ignore = true;  // the test has no WL2K system configured
    TWL2KOptionsForm form(nullptr);
    form.Ask = ask;
    EXPECT_EQ(form.LimitBox->text(), QStringLiteral("20000"));
    form.LimitBox->setText(QStringLiteral(" 50 "));
    form.AlternateBox->setText(QStringLiteral("me@example.org"));
    // The emptied box must be sent and saved as WL2K.
    form.ViaBox->clear();
    form.SendButtonClick(false);
    ASSERT_EQ(Posted.size(), 1u);
    EXPECT_EQ(Posted[0].second, (QByteArrayList{"Prefix: ", "Postfix: ", "Attachments: 50000",
                                                "Alternate: SMTP:me@example.org", "Whitelist: ON"}));
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    const TWl2kOptions saved = LoadWl2kOptions();
    EXPECT_EQ(saved.SizeLimit, QByteArray("50"));
    EXPECT_EQ(saved.Via, QByteArray("WL2K"));

    // Closing by reject must not save, so the 50 from the sent form stays.
    TWL2KOptionsForm cancelled(nullptr);
    cancelled.LimitBox->setText(QStringLiteral("7"));
    cancelled.reject();
    EXPECT_EQ(LoadWl2kOptions().SizeLimit, QByteArray("50"));
}

TEST_F(WinlinkServiceTest, PositionRequestWindowSendsItsGrid)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ignore = true;
    TPositionRequestForm form(nullptr);
    form.Ask = ask;
    // The table takes ownership of its items, so they are not deleted here. Column 0 holds the
    // stations and column 1 the number for that row.
    form.RequestGrid->setItem(0, 0, new QTableWidgetItem(QStringLiteral("K1ABC, W1AW")));
    form.RequestGrid->setItem(0, 1, new QTableWidgetItem(QStringLiteral("3")));
    // The blank line between the addresses must not become an empty REPLY line.
    form.CopyMemo->setPlainText(QStringLiteral("me@example.org\n\nN0CALL"));
    form.SendButtonClick();
    ASSERT_EQ(Posted.size(), 1u);
    EXPECT_EQ(Posted[0].second,
              (QByteArrayList{"K1ABC 3", "W1AW 3", "REPLY: smtp:me@example.org", "REPLY: N0CALL"}));
}

// A message that no routing rule takes is an error: the window stays open and nothing is saved.
TEST_F(WinlinkServiceTest, WindowsSayWhenNoRuleTakesTheMessage)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ignore = true;
    refuse = true;
    TWL2KOptionsForm form(nullptr);
    form.Ask = ask;
    form.LimitBox->setText(QStringLiteral("60"));
    form.SendButtonClick(false);
    EXPECT_TRUE(Posted.empty());
    // The assertion stops the test before last() is called on an empty list.
    ASSERT_FALSE(Asked.isEmpty());
    EXPECT_TRUE(Asked.last().startsWith("error:The message could not be placed in the Outbox")) << Asked.last().constData();
    // A result of 0 means the dialog was not accepted.
    EXPECT_EQ(form.result(), 0);
    // The load default shows that the 60 typed above never reached the store.
    EXPECT_EQ(LoadWl2kOptions().SizeLimit, QByteArray("20000"));

    TPositionRequestForm request(nullptr);
    request.Ask = ask;
    request.RequestGrid->setItem(0, 0, new QTableWidgetItem(QStringLiteral("K1ABC")));
    // Clearing the log ensures that the next error comes from the position request window.
    Asked.clear();
    request.SendButtonClick();
    ASSERT_FALSE(Asked.isEmpty());
    EXPECT_TRUE(Asked.last().startsWith("error:The message could not be placed in the Outbox"));
    EXPECT_EQ(request.result(), 0);
}
