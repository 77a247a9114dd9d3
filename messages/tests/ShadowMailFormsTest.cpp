// The shadow-mail setup windows offscreen: page names checked, a page saved and deleted, the
// settings message posted only when the service needs it, the rule window's text.

#include "RouterTestSupport.h"

#include "MsgList.h"
#include "ShadowMail.h"
#include "ShadowMailForms.h"
#include "StoreFolders.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

namespace {

// Fixture for the tests that open the windows. RouterFixture supplies the store and UserIni; this
// class adds the check that widgets can be created at all.
class ShadowMailForms : public routertest::RouterFixture
{
protected:
    void SetUp() override
    {
        RouterFixture::SetUp();
        // Qt ends the program when a widget is created without a QApplication. The cast gives null
        // for a plain QCoreApplication and for no instance at all, and a skip in SetUp keeps the
        // test body from running.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
    }
    // Finds every Outbox message with the status "Posted", whatever it carries, so the last test
    // can use it for a retrieve request as well.
    QByteArrayList SettingsMessages()
    {
        QByteArrayList files;
        SharedMsgList.FindByField(OutBoxFolder, MsgListStatus, &files, "Posted");
        return files;
    }
};

}  // namespace

TEST_F(ShadowMailForms, SetupWindowChecksNamesSavesAndPosts)
{
    // The settings must be in place before the window is constructed, because the count of pages
    // is checked right after it.
    UserIni->WriteString("Shadow Mail", "Accounts", "home");
    UserIni->WriteString("home Shadow", "Server Name", "pop.home.org");
    UserIni->WriteString("home Shadow", "Login Name", "ann");
    TShadowMailSetupForm form(nullptr);
    ASSERT_EQ(form.Pages->count(), 1);

    // AddAccount returns the error text, or an empty one when the page was added. "HOME" meets the
    // stored "home", so names are compared without regard to case, and the message repeats the
    // name as typed.
    EXPECT_EQ(form.AddAccount("HOME"), "There is already an account with the name \"HOME\"\r\n\r\n");
    EXPECT_TRUE(form.AddAccount("a/b").startsWith("Account names may contain only letters or numbers"));
    EXPECT_TRUE(form.AddAccount("work_2").isEmpty());
    EXPECT_FALSE(form.AddAccount("Work_2").isEmpty());  // a page added since is refused too
    EXPECT_EQ(form.Pages->count(), 2);
    EXPECT_EQ(form.Pages->currentIndex(), 1);

    // Only the reply options changed on the first page, the new page has nothing stored: the new
    // page is a change (its section is written), so the message goes out once.
    auto* home = dynamic_cast<TShadowMailAccountForm*>(form.Pages->widget(0));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->PasswordBox->echoMode(), QLineEdit::Password);
    home->FromNameBox->setText(QStringLiteral("Ann"));
    auto* work = dynamic_cast<TShadowMailAccountForm*>(form.Pages->widget(1));
    work->ServerBox->setText(QStringLiteral("pop.work.org"));
    work->LoginBox->setText(QStringLiteral("bob"));
    work->PasswordBox->setText(QStringLiteral("pw"));
    form.Save();
    EXPECT_EQ(UserIni->ReadString("Shadow Mail", "Accounts", ""), "home,work_2");
    // Save also registers the new account's folder, so its files count as shadow mail from then
    // on.
    EXPECT_TRUE(ShadowFolders.Contains(ShadowAccountFolder("work_2")));
    ASSERT_EQ(SettingsMessages().size(), 1);

    // Deleting a page erases its section and leaves it out of the list.
    TShadowMailSetupForm again(nullptr);
    // Confirm is replaced by a function that agrees at once; a real question would wait for a
    // click that never comes offscreen.
    again.Confirm = [](QWidget*, const QByteArray&) { return true; };
    // DeleteAccountClick works on the page now showing, so "work_2" has to be brought to the front
    // first.
    again.Pages->setCurrentIndex(1);
    again.DeleteAccountClick();
    again.Save();
    EXPECT_EQ(UserIni->ReadString("Shadow Mail", "Accounts", ""), "home");
    EXPECT_FALSE(UserIni->ValueExists("work_2 Shadow", "Server Name"));
    EXPECT_FALSE(ShadowFolders.Contains(ShadowAccountFolder("work_2")));
    EXPECT_EQ(SettingsMessages().size(), 1);  // the pending one was updated
}

TEST_F(ShadowMailForms, NewAccountNameTooLongForItsFolderIsRefused)
{
    TShadowMailSetupForm form(nullptr);
    // The limit itself is still allowed: with the 64 of the message, a name of 65 characters is
    // refused and one of 64 gets its page.
    const QByteArray longest(MaxShadowAccountLength, 'a');
    EXPECT_TRUE(form.AddAccount(longest + 'a').startsWith("Account names may be at most 64 characters long"));
    EXPECT_EQ(form.Pages->count(), 0);
    EXPECT_TRUE(form.AddAccount(longest).isEmpty());
    // The server and login boxes of the new page are still empty, and Save accepts that.
    EXPECT_TRUE(form.Save());
    EXPECT_TRUE(ShadowFolders.Contains(ShadowAccountFolder(longest)));
}

TEST_F(ShadowMailForms, ValuesTheSettingsCannotCarryAreRefusedAndNothingIsStored)
{
    // Two accounts are stored so that the bad value can sit on the second page; the checks below
    // then show that Save brings that page to the front.
    UserIni->WriteString("Shadow Mail", "Accounts", "home,work");
    UserIni->WriteString("home Shadow", "Server Name", "pop.home.org");
    UserIni->WriteString("home Shadow", "Login Name", "ann");
    UserIni->WriteString("work Shadow", "Server Name", "pop.work.org");
    UserIni->WriteString("work Shadow", "Login Name", "bob");
    // One bad text for one box. The error is only a part of the message expected through
    // ShowError.
    struct Case {
        const char* field;
        const char* text;  // UTF-8
        const char* error;
    } const cases[] = {
        {"server", "pop.work.org,2", "holds a blank or a comma"},
        {"server", "pop work.org", "holds a blank or a comma"},
        {"login", "bob,x", "holds a comma"},
        {"password", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", "The password of the shadow account \"work\" has characters"},
        {"from", "\xce\x91nna", "The From Name of the shadow account \"work\" has characters"},
    };
    // Each case opens a new window, which starts from the stored values again, so no bad text
    // carries over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TShadowMailSetupForm form(nullptr);
        QByteArray shown;
        // Catches the error text in place of a message box, which would block the test.
        form.ShowError = [&shown](QWidget*, const QByteArray& text) { shown = text; };
        // Changes a general option too. If it is still not stored after the refusal, Save checked
        // the pages before it wrote anything, not just before it wrote the faulty one.
        form.PopupBox->setChecked(!form.PopupBox->isChecked());
        auto* work = dynamic_cast<TShadowMailAccountForm*>(form.Pages->widget(1));
        ASSERT_NE(work, nullptr);
        // A name other than the first three falls through to FromNameBox, which is how "from" is
        // handled.
        QLineEdit* box = QByteArray(c.field) == "server"     ? work->ServerBox
                         : QByteArray(c.field) == "login"    ? work->LoginBox
                         : QByteArray(c.field) == "password" ? work->PasswordBox
                                                             : work->FromNameBox;
        box->setText(QString::fromUtf8(c.text));
        EXPECT_FALSE(form.Save());
        EXPECT_TRUE(shown.contains(c.error)) << shown.constData();
        EXPECT_EQ(form.Pages->currentIndex(), 1);
        EXPECT_EQ(UserIni->ReadString("work Shadow", "Server Name", ""), "pop.work.org");
        EXPECT_EQ(UserIni->ReadString("work Shadow", "Login Name", ""), "bob");
        // "Password*" is the key under which a saved password is stored, so its absence shows that
        // the refused page did not write part of its values.
        EXPECT_FALSE(UserIni->ValueExists("work Shadow", "Password*"));
        EXPECT_FALSE(UserIni->ValueExists("work Shadow", "From Name"));
        EXPECT_FALSE(UserIni->ValueExists("Shadow Mail", "Show Newmail Popup"));
        EXPECT_TRUE(SettingsMessages().isEmpty());
    }

    // A sound page stores as before.
    TShadowMailSetupForm form(nullptr);
    // The letter takes two bytes in UTF-8 (C3 A4) but has a single-byte form, E4, which is what
    // ReadShadowPassword gives back below. The Cyrillic and Greek letters in the cases above have
    // no such form.
    dynamic_cast<TShadowMailAccountForm*>(form.Pages->widget(1))->PasswordBox->setText(QString::fromUtf8("p\xc3\xa4ss"));
    EXPECT_TRUE(form.Save());
    EXPECT_EQ(ReadShadowPassword("work"), "p\xe4ss");
    EXPECT_EQ(SettingsMessages().size(), 1);
}

TEST_F(ShadowMailForms, RuleWindowRefusesARuleItsTextCannotCarry)
{
    // "New Rule" is no rule text and parses to an empty rule, so the window opens with nothing
    // chosen.
    TShadowMailRuleForm form(nullptr, "home", 1, "New Rule");
    // RuleError returns the first problem as text and an empty text for a rule that can be
    // written.
    EXPECT_TRUE(form.RuleError().startsWith("Choose what the rule checks"));  // nothing chosen
    form.Subject1Box->setCurrentText(QStringLiteral("Subject-line"));
    form.Verb1Box->setCurrentText(QStringLiteral("contains"));
    form.Target1Box->setText(QStringLiteral("weather"));
    EXPECT_FALSE(form.RuleError().isEmpty());  // no action yet
    form.ActionBox->setCurrentText(QStringLiteral("forward"));
    form.DestinationBox->setText(QStringLiteral("a@b.org"));
    EXPECT_EQ(form.RuleError(), QByteArray());
    EXPECT_EQ(form.RuleText(), "Subject-line contains weather=forward a@b.org");

    // The boxes belong to the form above, which must outlive the cases. Each refused sign has a
    // meaning in the rule text: "=" parts the condition from the action, " and " joins two
    // conditions, and ";" starts a flag such as "delete".
    struct Case {
        QLineEdit* box;
        const char* text;
        const char* error;
    } const cases[] = {
        {form.Target1Box, "x=y", "holds \"=\""},
        {form.Target1Box, "rock and roll", "would start a second condition"},
        {form.Target1Box, "\xe6\x97\xa5\xe6\x9c\xac", "has characters that a rule cannot hold"},
        {form.DestinationBox, "a@b.org,c@d.org", "one address"},
        {form.DestinationBox, "a@b.org;delete", "one address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The good text is put back after each case, so that only one box is wrong at a time and
        // the check after the loop finds a sound rule again.
        const QString before = c.box->text();
        c.box->setText(QString::fromUtf8(c.text));
        EXPECT_TRUE(form.RuleError().contains(c.error)) << form.RuleError().constData();
        c.box->setText(before);
    }
    EXPECT_EQ(form.RuleError(), QByteArray());
}

TEST_F(ShadowMailForms, RuleListAndRuleWindow)
{
    TShadowMailAccountForm page(nullptr, "home");
    // Stands in for the rule window and writes the number it is given into the text. The first
    // rule gets place 1; the second goes above it and so gets place 1 as well.
    page.EditRule = [](QWidget*, int number, QByteArray& text) {
        text = "Size is-greater-than " + QByteArray::number(number) + "=ignore";
        return true;
    };
    page.InsertRule();
    page.InsertRule();  // above the selected first one
    ASSERT_EQ(page.RuleList->count(), 2);
    EXPECT_EQ(page.RuleList->item(0)->text(), QStringLiteral("Size is-greater-than 1=ignore"));
    page.RuleList->setCurrentRow(1);
    // The selection moves along with the rule, from row 1 to row 0, so a further move would act on
    // the same rule.
    page.MoveSelectedRule(-1);
    EXPECT_EQ(page.RuleList->currentRow(), 0);
    page.EditRule = [](QWidget*, int, QByteArray&) { return false; };
    page.InsertRule();  // cancelled: the entry leaves
    EXPECT_EQ(page.RuleList->count(), 2);
    // A rule is still selected after the cancelled insert; without a selection there would be
    // nothing to delete.
    page.DeleteSelectedRule();
    EXPECT_EQ(page.RuleList->count(), 1);

    TShadowMailRuleForm rule(nullptr, "home", 1, "Subject-line contains weather=forward a@b.org;delete");
    EXPECT_EQ(rule.windowTitle(), QStringLiteral("Shadowmail home Rule #1"));
    EXPECT_TRUE(rule.DestinationBox->isEnabled());
    EXPECT_EQ(rule.RuleText(), "Subject-line contains weather=forward a@b.org;delete");
    rule.Subject1Box->setCurrentText(QStringLiteral("All-Messages"));
    EXPECT_FALSE(rule.Verb1Box->isEnabled());
    rule.ActionBox->setCurrentText(QStringLiteral("retrieve"));
    EXPECT_FALSE(rule.DestinationBox->isEnabled());
    // The test clears neither the target nor the destination, yet both drop out of the text
    // because their choices no longer use them. The "delete" flag stays, and "All-Messages" is
    // written as "All".
    EXPECT_EQ(rule.RuleText(), "All=retrieve;delete");
}

TEST_F(ShadowMailForms, RetrieveDialogShowsAndGivesBackTheChoice)
{
    TRetrieveChoice forward;
    forward.Forward = true;
    forward.Destinations = mailtest::L({"a@b.org", "c@d.org"});
    forward.Destination = "a@b.org";
    forward.Delete = true;
    TRetrieveForm form(nullptr, forward);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Retrieve Message"));
    EXPECT_TRUE(form.AnotherAddressButton->isChecked());
    EXPECT_EQ(form.DestinationBox->count(), 2);
    EXPECT_EQ(form.DestinationBox->currentText(), QStringLiteral("a@b.org"));
    EXPECT_TRUE(form.DeleteBox->isChecked());
    EXPECT_FALSE(form.ConfirmBox->isEnabled());  // only a retrieve lets the operator turn it off

    // The address book's choice lands in the destination box.
    SetShadowAddressBook([](QWidget*, QByteArray& address) {
        address = "e@f.org";
        return true;
    });
    form.AddressBookClick();
    SetShadowAddressBook({});
    form.DeleteBox->setChecked(false);
    form.SaveDefaultsBox->setChecked(true);
    // ReadChoice writes the boxes back into the same structure that filled them, so it must come
    // after the changes to the boxes.
    form.ReadChoice(forward);
    EXPECT_EQ(forward.Destination, "e@f.org");
    EXPECT_FALSE(forward.Delete);
    EXPECT_TRUE(forward.SaveDefaults);

    // An untouched TRetrieveChoice means a plain retrieve with confirmation on and no destination.
    TRetrieveChoice retrieve;
    TRetrieveForm plain(nullptr, retrieve);
    EXPECT_TRUE(plain.ThisAddressButton->isChecked());
    EXPECT_TRUE(plain.ConfirmBox->isEnabled());
    EXPECT_TRUE(plain.ConfirmBox->isChecked());
    EXPECT_TRUE(plain.DestinationBox->currentText().isEmpty());
}

TEST_F(ShadowMailForms, RetrieveThroughTheDialogQueuesTheRequest)
{
    // The retrieve command shows the dialog (Confirm defaults on); OK queues the request.
    const bool savedEnabled = ShadowMailEnabled.load();
    // The flag and the seams outlive the test, so both are put back once the request has been
    // made.
    ShadowMailEnabled = true;
    TShadowMailSeams seams;
    seams.ShowRetrieveForm = [](TRetrieveChoice& choice) { return RunRetrieveForm(nullptr, choice); };
    SetShadowMailSeams(seams);
    const QByteArray folder = Make("home") + "/";
    const QByteArray file = folder + "shdw_12.msg";
    ASSERT_TRUE(mailtest::WriteBytes(file, "From: a@b.org\r\nX-MID: shdw_12\r\nX-Shadow-ID: 12\r\n\r\nx\r\n"));
    // The dialog blocks inside RequestShadowMailRetrieve, so its answer must be scheduled
    // beforehand. The zero timer fires when the dialog's own event loop runs, and by then the
    // dialog is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TRetrieveForm*>(QApplication::activeModalWidget());
        if (!form)
            return;
        form->DeleteBox->setChecked(true);
        form->accept();
    });
    RequestShadowMailRetrieve(file, false);
    SetShadowMailSeams(TShadowMailSeams{});
    ShadowMailEnabled = savedEnabled;
    const QByteArrayList requests = SettingsMessages();
    ASSERT_EQ(requests.size(), 1);
    std::unique_ptr<TMail> request = TMail::CreateFromFile(requests.first());
    // The 12 is the placeholder's message number and ";del" comes from the box ticked in the
    // dialog. A retrieve has no destination, so none stands between them.
    EXPECT_EQ(request->Body, mailtest::L({"Send 12;del"}));
}
