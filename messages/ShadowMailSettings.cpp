/*
 * Keeps each mail account's settings in its own section of the user ini and turns the active ones
 * into the text of a settings message. Reads go through small helpers that fall back to defaults
 * while UserIni is null. Saving an account reports whether the service needs telling but posts
 * nothing, so the caller has to post afterwards; the message body is built from the ini, which
 * means the save must come first. Rules are stored as numbered text lines, and a separate pair of
 * functions splits such a line into its parts and joins it again.
 */
#include "ShadowMailSettings.h"

#include "Addresses.h"
#include "FileCipher.h"
#include "IniFile2.h"
#include "OwnAddresses.h"
#include "SettingsStores.h"
#include "ShadowMail.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "Mail.h"

namespace {

// A null UserIni yields def, so callers can read without testing the pointer first.
QByteArray ShdwRead(const QByteArray& section, const char* key, const QByteArray& def = QByteArray())
{
    return UserIni ? UserIni->ReadString(section, QByteArray(key), def) : def;
}

// A missing flag counts as active, while a null UserIni counts as inactive. Saving relies on the
// first half and writes the flag just for inactive accounts.
bool ShdwActive(const QByteArray& account)
{
    return UserIni && UserIni->ReadBool(ShadowAccountSection(account), QByteArrayLiteral("Account Active"), true);
}

QByteArray ShdwRuleKey(int n)
{
    return "Rule " + QByteArray::number(n);
}

} // namespace

QByteArray ShadowAccountSection(const QByteArray& account)
{
    return account + " Shadow";
}

QByteArrayList ReadShadowMailAccounts()
{
    QByteArrayList accounts;
    // Splitting an empty setting still gives one empty item, which the check below drops, so no
    // accounts means an empty list. Duplicates are kept, in stored order.
    for (const QByteArray& item : ShdwRead(QByteArray(ShadowMailSection), "Accounts").split(',')) {
        const QByteArray name = TrimBlanks(item);
        if (!name.isEmpty())
            accounts << name;
    }
    return accounts;
}

// Names are joined without escaping, so a name containing a comma would be read back as two
// accounts.
void WriteShadowMailAccounts(const QByteArrayList& accounts)
{
    if (UserIni)
        UserIni->WriteString(QByteArray(ShadowMailSection), QByteArrayLiteral("Accounts"), accounts.join(','));
}

QByteArray ReadShadowPassword(const QByteArray& account)
{
    if (!UserIni)
        return {};
    const QByteArray section = ShadowAccountSection(account);
    // The test is for the key's existence, not its content: an encrypted entry that is present
    // wins over a plain one even if it is empty.
    if (UserIni->ValueExists(section, QByteArrayLiteral("Password*")))
        return DecryptText(ShdwRead(section, "Password*"), 1);
    return ShdwRead(section, "Password");
}

QByteArray EncryptShadowPassword(const QByteArray& password)
{
    return SecretSettingValue(password);
}

bool AnyShadowMailAccountActive(bool clear)
{
    bool any = false;
    // The loop has no early exit, because with clear set it must reach every active account and
    // not just the first.
    for (const QByteArray& account : ReadShadowMailAccounts()) {
        if (!ShdwActive(account))
            continue;
        any = true;
        if (clear && UserIni)
            UserIni->WriteBool(ShadowAccountSection(account), QByteArrayLiteral("Account Active"), false);
    }
    return any;
}

QByteArray ListActiveShadowMailAccounts()
{
    QByteArrayList active;
    for (const QByteArray& account : ReadShadowMailAccounts())
        if (ShdwActive(account))
            active << account;
    return active.join(',');
}

// The accounts are walked twice because the mailbox lines and the rule blocks belong under
// different headers. Account "home" with server "pop" and login "joe" gives "home=pop,joe,,"
// followed by the encrypted password.
QByteArrayList ShadowSettingsBody(const QByteArrayList& accounts)
{
    QByteArrayList body{QByteArrayLiteral("Store Settings"), QByteArrayLiteral("[POP accounts]")};
    for (const QByteArray& account : accounts) {
        const QByteArray section = ShadowAccountSection(account);
        const QByteArray server = ShdwRead(section, "Server Name");
        const QByteArray login = ShdwRead(section, "Login Name");
        if (!ShdwActive(account) || server.isEmpty() || login.isEmpty())
            continue;
        body << account + '=' + server + ',' + login + ",," + EncryptShadowPassword(ReadShadowPassword(account));
    }
    body << QByteArrayLiteral("[Settings]");
    for (const QByteArray& account : accounts) {
        const QByteArray section = ShadowAccountSection(account);
        // Looking at "Rule 1" alone is enough to detect rules, since numbering starts at 1 and a
        // gap ends the list. The block header is written even if each rule turns out to be
        // disabled.
        if (!ShdwActive(account) || ShdwRead(section, "Rule 1").isEmpty())
            continue;
        body << '[' + account + " Rules]";
        for (int n = 1;; ++n) {
            const QByteArray rule = ShdwRead(section, ShdwRuleKey(n).constData());
            if (rule.isEmpty())
                break;
            // UserIni needs no check here: without it the rule text would have been empty and
            // ended the loop. A disabled rule is skipped but does not stop the later ones.
            if (UserIni->ReadBool(section, ShdwRuleKey(n) + " Enabled", true))
                body << rule;
        }
    }
    body << QByteArrayLiteral("======");
    return body;
}

void PostShadowMailSettings(const QByteArrayList& accounts)
{
    const QByteArrayList body = ShadowSettingsBody(accounts);
    // The lambda replaces the whole body, so a waiting message ends up with the latest settings
    // and not a mixture. It borrows the local body by reference and must not be kept after this
    // function returns.
    PostShadowServiceMessage(
        ShadowSettingsAddress(), QByteArray(ShadowSettingsSubject), QByteArray(ShadowRequestVia),
        [&body](TMail& message) { message.Body = body; }, QByteArrayLiteral("settings message"));
}

void DisableShadowMailAccounts()
{
    // Accounts are cleared before posting, and nothing is posted if none was active, so a second
    // call in a row sends no further message.
    if (AnyShadowMailAccountActive(true))
        PostShadowMailSettings({});
}

QByteArray ShadowDefaultFromName()
{
    if (!SystemsList)
        return {};
    const TSystemsEntry* entry = SystemsList->Entry(SystemsList->IndexOfEnabled(QByteArrayLiteral("Tidewick")));
    return entry ? SystemsEntryField(entry, &TSystemsEntry::FriendlyName) : QByteArray();
}

QByteArray ShadowLoginAddress(const QByteArray& login)
{
    const qsizetype colon = login.indexOf(':');
    if (colon < 0)
        return {};
    const QByteArray address = TrimBlanks(login.mid(colon + 1));
    return IsValidEmailSyntax(address) ? address : QByteArray();
}

TShadowAccountData ReadShadowAccount(const QByteArray& account)
{
    const QByteArray section = ShadowAccountSection(account);
    TShadowAccountData data;
    data.Server = ShdwRead(section, "Server Name");
    data.Login = ShdwRead(section, "Login Name");
    data.Password = ReadShadowPassword(account);
    data.Active = ShdwActive(account);
    data.FromEmail = ShdwRead(section, "From Email");
    // The sender fields fall back to derived values, so the result can hold text that is not in
    // the ini. Saving it unchanged turns those defaults into stored settings.
    if (data.FromEmail.isEmpty())
        data.FromEmail = ShadowLoginAddress(data.Login);
    data.FromName = ShdwRead(section, "From Name");
    if (data.FromName.isEmpty())
        data.FromName = ShadowDefaultFromName();
    data.Footer = ShdwRead(section, "Footer", QByteArrayLiteral("None"));
    for (int n = 1;; ++n) {
        const QByteArray rule = ShdwRead(section, ShdwRuleKey(n).constData());
        if (rule.isEmpty())
            break;
        data.Rules.append({rule, UserIni->ReadBool(section, ShdwRuleKey(n) + " Enabled", true)});
    }
    return data;
}

// False also covers a null UserIni, in which case nothing is stored.
bool SaveShadowAccount(const QByteArray& account, const TShadowAccountData& data)
{
    if (!UserIni)
        return false;
    const QByteArray section = ShadowAccountSection(account);
    const TShadowAccountData stored = ReadShadowAccount(account);
    // The last test catches removed rules: with three stored and two in data, "Rule 3" still has
    // text, so the service must be told. The loop below compares just the entries in data and
    // would miss that.
    bool tell = stored.Server != data.Server || stored.Login != data.Login || stored.Password != data.Password ||
                stored.Active != data.Active || !ShdwRead(section, ShdwRuleKey(int(data.Rules.size()) + 1).constData()).isEmpty();
    // The size test comes first so that an added rule counts as a change before stored.Rules is
    // indexed past its end.
    for (int i = 0; !tell && i < data.Rules.size(); ++i)
        tell = i >= stored.Rules.size() || stored.Rules[i].Text != data.Rules[i].Text ||
               stored.Rules[i].Enabled != data.Rules[i].Enabled;
    if (tell) {
        // Erasing the section first removes surplus rules and old "Enabled" or "Account Active"
        // flags. The writes below depend on this, as they store those flags only when false and
        // leave true to the default.
        UserIni->EraseSection(section);
        UserIni->WriteString(section, QByteArrayLiteral("Server Name"), data.Server);
        UserIni->WriteString(section, QByteArrayLiteral("Login Name"), data.Login);
        WriteSecretSetting(*UserIni, section, QByteArrayLiteral("Password"), data.Password);
        if (!data.Active)
            UserIni->WriteBool(section, QByteArrayLiteral("Account Active"), false);
        for (int i = 0; i < data.Rules.size(); ++i) {
            UserIni->WriteString(section, ShdwRuleKey(i + 1), data.Rules[i].Text);
            if (!data.Rules[i].Enabled)
                UserIni->WriteBool(section, ShdwRuleKey(i + 1) + " Enabled", false);
        }
    } else if (UserIni->ValueExists(section, QByteArrayLiteral("Password"))) {
        // Reached when the password equals the stored one, so this changes how it is kept and not
        // its value.
        WriteSecretSetting(*UserIni, section, QByteArrayLiteral("Password"), data.Password);
    }
    // The reply options are written last and on both paths, because the erase above would have
    // dropped them.
    UserIni->WriteString(section, QByteArrayLiteral("From Name"), data.FromName);
    UserIni->WriteString(section, QByteArrayLiteral("From Email"), data.FromEmail);
    UserIni->WriteString(section, QByteArrayLiteral("Footer"), data.Footer);
    return tell;
}

// Example: "Size over 5 and Recipient is X=forward Y,delete;quit" gives Size/over/5,
// Recipient/is/X, action forward, destination Y, with Delete and Quit set.
TShadowRule ParseShadowRule(const QByteArray& text)
{
    TShadowRule rule;
    if (text.isEmpty() || text == "New Rule")
        return rule;
    const qsizetype eq = text.indexOf('=');
    const QByteArray condition = eq < 0 ? text : text.left(eq);
    const QByteArray action = eq < 0 ? QByteArray() : text.mid(eq + 1);
    auto part = [](const QByteArray& piece, QByteArray& subject, QByteArray& verb, QByteArray& target) {
        // The first two words are subject and verb; the rest is rejoined, so a target may contain
        // blanks. Missing words become empty through value().
        const QByteArrayList words = piece.split(' ');
        subject = words.value(0);
        verb = words.value(1);
        target = words.size() > 2 ? words.mid(2).join(' ') : QByteArray();
    };
    const qsizetype andAt = condition.indexOf(" and ");
    part(andAt < 0 ? condition : condition.left(andAt), rule.Subject1, rule.Verb1, rule.Target1);
    // The 5 skips " and " with both its blanks. The first occurrence splits the condition.
    if (andAt >= 0)
        part(condition.mid(andAt + 5), rule.Subject2, rule.Verb2, rule.Target2);
    QByteArrayList items;
    for (const QByteArray& item : action.split(';'))
        items << item;
    // The first item ends at ";" or ",".
    QByteArray first = items.value(0);
    const qsizetype comma = first.indexOf(',');
    if (comma >= 0) {
        // Text after the comma becomes item 1, ahead of the other flags. Item 0 keeps its uncut
        // text, which is harmless because the flag loop starts at 1.
        items.insert(1, first.mid(comma + 1));
        first.truncate(comma);
    }
    const qsizetype blank = first.indexOf(' ');
    rule.Action = blank < 0 ? first : first.left(blank);
    rule.Destination = blank < 0 ? QByteArray() : TrimBlanks(first.mid(blank + 1));
    for (int i = 1; i < items.size(); ++i) {
        const QByteArray flag = TrimBlanks(items[i]);
        rule.Delete = rule.Delete || flag == "delete";
        rule.Ignore = rule.Ignore || flag == "ignore";
        rule.Quit = rule.Quit || flag == "quit";
    }
    return rule;
}

QByteArray FormatShadowRule(const TShadowRule& rule)
{
    QByteArray text = rule.Subject1;
    // An empty or "All" subject takes no verb, target or second condition, so leftovers in those
    // fields are dropped: "All" with action retrieve gives "All=retrieve".
    const bool firstOpen = !rule.Subject1.isEmpty() && rule.Subject1 != "All";
    if (firstOpen) {
        if (!rule.Verb1.isEmpty())
            text += ' ' + rule.Verb1;
        if (!rule.Target1.isEmpty())
            text += ' ' + rule.Target1;
        // The second condition needs a first verb as well as its own subject.
        if (!rule.Verb1.isEmpty() && !rule.Subject2.isEmpty()) {
            text += " and " + rule.Subject2;
            if (rule.Subject2 != "All") {
                if (!rule.Verb2.isEmpty())
                    text += ' ' + rule.Verb2;
                if (!rule.Target2.isEmpty())
                    text += ' ' + rule.Target2;
            }
        }
    }
    text += '=' + rule.Action;
    // A destination is written for forward alone. Flags are joined with ";" even if the parsed
    // text used a comma, so a parsed rule may come back spelled differently.
    if (rule.Action == "forward" && !rule.Destination.isEmpty())
        text += ' ' + rule.Destination;
    if (rule.Delete)
        text += ";delete";
    if (rule.Ignore)
        text += ";ignore";
    if (rule.Quit)
        text += ";quit";
    return text;
}
