#pragma once
// Shadow-mail settings: the shadow accounts ([Shadow Mail] "Accounts", one section
// "<account> Shadow" each), their rules, and the settings message that tells the request service
// which mailboxes to watch. Passwords are stored encrypted ("Password*"); an older plain
// "Password" is read when no encrypted one exists and converted on the next save. Main thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

inline constexpr char ShadowSettingsSubject[] = "Shadow settings";

// "<account> Shadow".
QByteArray ShadowAccountSection(const QByteArray& account);
QByteArrayList ReadShadowMailAccounts();
void WriteShadowMailAccounts(const QByteArrayList& accounts);
// The account's password: "Password*" decrypted, else the plain "Password".
QByteArray ReadShadowPassword(const QByteArray& account);
// The stored form of a password (file cipher, base64, padded to 24).
QByteArray EncryptShadowPassword(const QByteArray& password);

// True when any listed account is active ("Account Active", default true); with clear each active
// one is written inactive.
bool AnyShadowMailAccountActive(bool clear);
// The active accounts as a comma list.
QByteArray ListActiveShadowMailAccounts();
// The settings message's body for the accounts (empty: only the section headers and "======").
QByteArrayList ShadowSettingsBody(const QByteArrayList& accounts);
// Builds the settings message and posts it, or replaces the body of one still waiting in the Outbox.
void PostShadowMailSettings(const QByteArrayList& accounts);

// The options window: off clears every active account and posts a settings message without them.
void DisableShadowMailAccounts();

// What the account window edits.
struct TShadowRuleEntry {
    QByteArray Text;
    bool Enabled = true;
};
struct TShadowAccountData {
    QByteArray Server, Login, Password;
    bool Active = true;
    QByteArray FromName, FromEmail;
    QByteArray Footer = "None";  // "Normal", "Short", "None"
    QList<TShadowRuleEntry> Rules;
};
// The "Tidewick" system's display name (the From Name default); empty without that system.
QByteArray ShadowDefaultFromName();
// The mailbox part of a "name:address" login when it is a valid e-mail address, else empty.
QByteArray ShadowLoginAddress(const QByteArray& login);
TShadowAccountData ReadShadowAccount(const QByteArray& account);
// Stores the account; true when the service must be told (server, login, password, active flag or
// rules changed). Reply options alone are written without that.
bool SaveShadowAccount(const QByteArray& account, const TShadowAccountData& data);

// A rule "condition=action" in its parts. Subjects: "All", "Recipient", "Subject-line",
// "From-address", "To-address", "Size"; actions: "retrieve", "forward", "delete", "ignore", "quit".
struct TShadowRule {
    QByteArray Subject1, Verb1, Target1;
    QByteArray Subject2, Verb2, Target2;
    QByteArray Action, Destination;
    bool Delete = false, Ignore = false, Quit = false;
};
// "New Rule" and an empty text give an empty rule.
TShadowRule ParseShadowRule(const QByteArray& text);
// Back to text; parts the rule window would have disabled are left out.
QByteArray FormatShadowRule(const TShadowRule& rule);
