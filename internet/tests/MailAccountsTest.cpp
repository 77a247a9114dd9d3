// Mail accounts: parameter records from the account sections, the secure choice, the network's
// own account, the From-address list behind the store's hook, and the dialog's port rules.

#include "IniFile2.h"
#include "MailAccounts.h"
#include "MailAccountsSeam.h"
#include "SettingsStores.h"
#include "SystemsList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test its own settings in a temporary directory and forces TLS on, so the secure
// choice does not depend on the machine. The From-address list is cached outside the fixture, so
// it is cleared both before and after a test.
class MailAccountsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        stores_ = std::make_unique<ScopedSettingsStores>(dir_.path().toUtf8() + '/');
        SetMailTlsAvailableForTest(1);
        ClearMailClientFromAddresses();
    }
    void TearDown() override
    {
        SetMailTlsAvailableForTest(-1);
        ClearMailClientFromAddresses();
    }
    // Enters the name under its number in "Mail Client" and writes the keys to the account's own
    // section. Each entry is split at its first equals sign: "POP Port=995" becomes key "POP Port"
    // with value "995", and a value may itself contain one.
    void Account(int n, const QByteArray& name, const QByteArrayList& keys)
    {
        UserIni->WriteString("Mail Client", "Account " + QByteArray::number(n), name);
        for (const QByteArray& kv : keys) {
            const qsizetype eq = kv.indexOf('=');
            UserIni->WriteString("MailClient." + name, kv.left(eq), kv.mid(eq + 1));
        }
    }
    // Declared before stores_, so the stores are destroyed first and the directory is removed
    // after them.
    QTemporaryDir dir_;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

}  // namespace

TEST_F(MailAccountsFixture, MailAccountsSecureChoiceAndLogin)
{
    // The usual secure ports decide only where the SSL and TLS keys are absent; keys that are
    // present and off win over port 995. The port text counts as a whole, so "465;25" is not taken
    // for 465.
    struct Case {
        const char* name;
        QByteArrayList keys;
        bool popSecure;
        bool smtpSecure;
        // Login and password are what ReadSMTPParameters must return; the POP record's own are not
        // compared.
        QByteArray login;
        QByteArray password;
    } cases[] = {
        {"defaults", {}, false, false, "", ""},
        {"995 without keys is secure", {"POP Port=995"}, true, false, "", ""},
        {"110 with POP TLS is secure", {"POP Port=110", "POP TLS=1"}, true, false, "", ""},
        {"995 with both keys off is plain", {"POP Port=995", "POP SSL=0", "POP TLS=0"}, false, false, "", ""},
        {"587 without keys is secure", {"SMTP Port=587"}, false, true, "", ""},
        {"465 without keys is secure", {"SMTP Port=465"}, false, true, "", ""},
        {"a port list is not a secure port", {"SMTP Port=465;25"}, false, false, "", ""},
        {"SMTP login falls back to the POP login", {"SMTP Login=1", "Login Name=pop", "Password=pw"}, false, false,
         "pop", "pw"},
        {"SMTP login name without password sends an empty one",
         {"SMTP Login=1", "SMTP Login Name=smtp", "Login Name=pop", "Password=pw"}, false, false, "smtp", ""},
        {"no SMTP login: no name, no password", {"SMTP Login=0", "SMTP Login Name=smtp", "SMTP Password=x"}, false,
         false, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbering starts at 1, so the second case is acct2 and the fifth acct5; the checks after
        // the loop rely on that order.
        const QByteArray name = "acct" + QByteArray::number(++n);
        Account(n, name, c.keys);
        const TPOPParameters pop = ReadPOPParameters(name);
        const TSMTPParameters smtp = ReadSMTPParameters(name);
        EXPECT_EQ(pop.Secure, c.popSecure);
        EXPECT_EQ(smtp.Secure, c.smtpSecure);
        EXPECT_EQ(smtp.LoginName, c.login);
        EXPECT_EQ(smtp.Password, c.password);
    }
    // Without TLS every account is plain.
    SetMailTlsAvailableForTest(0);
    // acct2 has port 995 and acct5 port 587, and both were secure in the loop. With TLS
    // unavailable the port no longer counts.
    EXPECT_FALSE(ReadPOPParameters("acct2").Secure);
    EXPECT_FALSE(ReadSMTPParameters("acct5").Secure);
}

TEST_F(MailAccountsFixture, MailAccountsRecordDefaultsAndValues)
{
    // The account is listed but has no keys of its own, so what is read back are the defaults.
    Account(1, "a", {});
    const TPOPParameters pop = ReadPOPParameters("a");
    EXPECT_EQ(pop.PortList, "110");
    EXPECT_TRUE(pop.LeaveMail);
    EXPECT_EQ(pop.TimeoutSeconds, 60);
    EXPECT_EQ(pop.DownloadLimitKb, 0);
    const TSMTPParameters smtp = ReadSMTPParameters("a");
    EXPECT_EQ(smtp.PortList, "25");
    EXPECT_EQ(smtp.PopFirstDelay, 0);

    Account(2, "b", {"POP Server=pop.x", "POP Port=abc", "Leave Mail=0", "Leave Days=7", "DownloadLimit=50",
                     "POP Timeout=30", "Show Details=1", "SMTP Server=smtp.x", "SMTP Timeout=15",
                     "POP Auth Delay=1", "From Name=B", "From Email=b@x.org"});
    const TPOPParameters popB = ReadPOPParameters("b");
    EXPECT_EQ(popB.Server, "pop.x");
    EXPECT_EQ(popB.PortList, "abc");  // passed on; the thread skips it
    EXPECT_FALSE(popB.LeaveMail);
    EXPECT_EQ(popB.LeaveDays, 7);
    EXPECT_EQ(popB.DownloadLimitKb, 50);
    EXPECT_EQ(popB.TimeoutSeconds, 30);
    EXPECT_TRUE(popB.ShowDetails);
    const TSMTPParameters smtpB = ReadSMTPParameters("b");
    EXPECT_EQ(smtpB.Server, "smtp.x");
    EXPECT_EQ(smtpB.TimeoutSeconds, 15);
    EXPECT_TRUE(smtpB.PopFirst);
    // "POP Auth Delay" works as a switch, not as a length: its value 1 turns POP first on and
    // gives a delay of 20.
    EXPECT_EQ(smtpB.PopFirstDelay, 20);
    EXPECT_EQ(smtpB.FromName, "B");
    EXPECT_EQ(smtpB.FromAddress, "b@x.org");
    EXPECT_EQ(ReadMailAccountNames(), (QByteArrayList{"a", "b"}));
}

TEST_F(MailAccountsFixture, MailAccountsFromAddressListThroughTheSeam)
{
    Account(1, "one", {"From Email=one@x.org"});
    Account(2, "two", {"From Email=two@x.org", "From Name=Two T"});
    // A name without an address adds nothing to the list.
    Account(3, "three", {"From Name=Nobody"});
    UserIni->WriteString("Mail Client", "Account 5", "after a gap");
    // With an empty seam the list is empty although two accounts have addresses; it is filled once
    // InstallMailAccounts has run.
    ScopedMailAccountsSeam scope(TMailAccountsSeam{});
    EXPECT_EQ(GetMailClientFromAddresses(), "");
    InstallMailAccounts();
    // An account without a From Name gives the bare address; with one, the name is quoted and the
    // address put in angle brackets. Entries are joined by a comma without a space.
    EXPECT_EQ(GetMailClientFromAddresses(), "one@x.org,\"Two T\" <two@x.org>");
    // Cached until cleared.
    Account(4, "four", {"From Email=four@x.org"});
    EXPECT_EQ(GetMailClientFromAddresses(), "one@x.org,\"Two T\" <two@x.org>");
    // Writing an account to the settings does not refresh the cached list, so code that changes
    // accounts has to clear it for the change to show.
    ClearMailClientFromAddresses();
    // Account 5 joins the list once Account 4 fills the gap; it has no From address.
    EXPECT_EQ(GetMailClientFromAddresses(), "one@x.org,\"Two T\" <two@x.org>,four@x.org");
}

TEST_F(MailAccountsFixture, MailAccountsNetworkAccount)
{
    ScopedSystemsList systems;
    auto entry = std::make_unique<TSystemsEntry>();
    // The system's name is in lower case here, while the account made from it is called
    // "Tidewick".
    entry->Name = "tidewick";
    entry->Callsign = "K1ABC";
    entry->SystemPassword = "netpw";
    entry->FriendlyName = "Ann Boat";
    // The list takes over the entry, so it must be filled in before this line and not be used
    // through this pointer afterwards.
    systems.List().Add(std::move(entry));

    // None yet: made as "Tidewick" in the first free place, taking part in Check All as account 1.
    EnsureNetworkMailAccount();
    EXPECT_EQ(ReadMailAccountNames(), QByteArrayList{"Tidewick"});
    const QByteArray s = "MailClient.Tidewick";
    EXPECT_EQ(UserIni->ReadString(s, "SMTP Port", ""), "2525");
    EXPECT_EQ(UserIni->ReadString(s, "From Email", ""), "K1ABC@tidewick.net");
    EXPECT_EQ(UserIni->ReadString(s, "From Name", ""), "Ann Boat");
    EXPECT_EQ(UserIni->ReadString(s, "Login Name", ""), "K1ABC");
    // The defaults here and in the next check are the opposite of what is expected, so a key that
    // was not written fails.
    EXPECT_TRUE(UserIni->ReadBool(s, "Include POP", false));
    EXPECT_FALSE(UserIni->ReadBool(s, "Leave Mail", true));
    const TSMTPParameters smtp = ReadSMTPParameters("Tidewick");
    EXPECT_TRUE(smtp.Login);
    EXPECT_EQ(smtp.LoginName, "K1ABC");
    // The password comes from the system entry's SystemPassword and is read through the parameter
    // record, the way a sending thread's job gets it.
    EXPECT_EQ(smtp.Password, "netpw");

    // An existing account of that name (any case) gets the SMTP port and login again, nothing else.
    UserIni->EraseSection(s);
    UserIni->WriteString("Mail Client", "Account 1", "mine");
    Account(2, "TIDEWICK", {"SMTP Port=25", "SMTP Login=0", "POP Server=keep.me"});
    EnsureNetworkMailAccount();
    // The match ignores case, so no third account named "Tidewick" is added and the existing
    // spelling stays.
    EXPECT_EQ(ReadMailAccountNames(), (QByteArrayList{"mine", "TIDEWICK"}));
    EXPECT_EQ(UserIni->ReadString("MailClient.TIDEWICK", "SMTP Port", ""), "2525");
    EXPECT_TRUE(UserIni->ReadBool("MailClient.TIDEWICK", "SMTP Login", false));
    EXPECT_EQ(UserIni->ReadString("MailClient.TIDEWICK", "POP Server", ""), "keep.me");
    // Keys that an existing account lacks are not filled in; a new account would have got this
    // one.
    EXPECT_FALSE(UserIni->ValueExists("MailClient.TIDEWICK", "From Email"));
}

// These rules take and return plain values, so no settings or widgets are needed. A toggle
// replaces just the usual ports and leaves a port the user chose, such as 2525, alone.
TEST(MailAccountsDialogRules, PortAndSecureBoxes)
{
    EXPECT_EQ(PopPortAfterSecureToggle("110", true), "995");
    EXPECT_EQ(PopPortAfterSecureToggle("", true), "995");
    // The port is compared as a whole: "1110" contains "110" but is kept.
    EXPECT_EQ(PopPortAfterSecureToggle("1110", true), "1110");
    EXPECT_EQ(PopPortAfterSecureToggle("995", false), "110");
    EXPECT_EQ(SmtpPortAfterSecureToggle("25", true), "465");
    EXPECT_EQ(SmtpPortAfterSecureToggle("2525", true), "2525");
    EXPECT_EQ(SmtpPortAfterSecureToggle("2525", false), "2525");
    // Unticking does not mirror ticking: 587 goes to 25, and ticking again from 25 gives 465, not
    // 587.
    EXPECT_EQ(SmtpPortAfterSecureToggle("587", false), "25");
    EXPECT_EQ(SmtpPortAfterSecureToggle("465", false), "25");
    // The result tells what to do with the box: 1 ticks it, 0 unticks it and -1 leaves it as it
    // is.
    EXPECT_EQ(PopSecureAfterPortChange("110"), 0);
    EXPECT_EQ(PopSecureAfterPortChange("995"), 1);
    EXPECT_EQ(PopSecureAfterPortChange("1234"), -1);
    EXPECT_EQ(SmtpSecureAfterPortChange("587"), 1);
    EXPECT_EQ(SmtpSecureAfterPortChange("25"), -1);  // no SMTP port unticks it
}
