/*
 * Moves the mail server settings between the ini file and the fields the dialog edits, and checks
 * typed port texts. Load fills each field with its stored value or a default that may depend on
 * serverMode; Store writes them back and needs the same serverMode. Ports stay text all the way
 * and neither routine validates them, so a caller wanting valid ports has to ask IsValidPortText
 * first.
 */
#include "MailServerSettings.h"

#include "IniFile2.h"
#include "MailServerShared.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace {

constexpr char kMailServerCopyIncoming[] = "Copy Incoming";
constexpr char kMailServerCopyOutgoing[] = "Copy Outgoing";
constexpr char kMailServerShowHints[] = "Show Hints";

// Accepts digits only, so signs are refused. The limit of five characters keeps toInt far from
// overflow; "65535" passes, "65536" and "0" do not.
bool IsPortNumberText(const QByteArray& text)
{
    const QByteArray t = TrimBlanks(text);
    if (t.isEmpty() || t.size() > 5)
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    const int port = t.toInt();
    return port >= 1 && port <= 65535;
}

}  // namespace

// Most switches that depend on serverMode default to the opposite of it; PreserveSmtpFrom defaults
// to serverMode itself.
void TMailServerSettings::Load(const TIniFile2& ini, bool serverMode)
{
    namespace K = MailServerKeys;
    const QByteArray s(K::Section);
    PopEnabled = ini.ReadBool(s, K::PopEnabled, true);
    PopPort = ini.ReadString(s, K::PopPort, QByteArrayLiteral("110"));
    PopLocalOnly = ini.ReadBool(s, K::PopLocalOnly, !serverMode);
    PopCreateLocal = ini.ReadBool(s, K::PopCreateLocal, !serverMode);
    CopyIncoming = ini.ReadBool(s, kMailServerCopyIncoming, !serverMode);
    CopyOutgoing = ini.ReadBool(s, kMailServerCopyOutgoing, false);
    SmtpEnabled = ini.ReadBool(s, K::SmtpEnabled, true);
    SmtpPort = ini.ReadString(s, K::SmtpPort, QByteArrayLiteral("25"));
    SmtpLocalOnly = ini.ReadBool(s, K::SmtpLocalOnly, !serverMode);
    SmtpRequireLogon = ini.ReadBool(s, K::SmtpRequireLogon, true);
    SmtpRelayEnabled = ini.ReadBool(s, K::SmtpRelayEnabled, true);
    PreserveSmtpFrom = ini.ReadBool(s, K::PreserveSmtpFrom, serverMode);
    ShowHints = ini.ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Show Option Hints"), true);
    LocalPopUsers.clear();
    ini.ReadWholeSection(K::LocalPopUsersSection, LocalPopUsers);
}

bool TMailServerSettings::Store(TIniFile2& ini, bool serverMode) const
{
    namespace K = MailServerKeys;
    const QByteArray s(K::Section);
    QByteArrayList users;
    bool passwords = false;
    for (const QByteArray& line : LocalPopUsers) {
        // The first "=" ends the name, so a password may hold "=" itself: "bob=a=b" is user bob
        // with password a=b. Names are trimmed, passwords are not, and a line without "=" becomes
        // a user with an empty password.
        const int eq = int(line.indexOf('='));
        const QByteArray name = TrimBlanks(eq < 0 ? line : line.left(eq));
        const QByteArray password = eq < 0 ? QByteArray() : line.mid(eq + 1);
        if (!name.isEmpty()) {
            users << name + '=' + password;
            passwords = passwords || !password.isEmpty();
        }
    }
    // The passwords go in as they are: the file is kept to its owner first.
    if (passwords)
        KeepSettingsFilePrivate(ini);
    // Here and below the write stands left of "&& ok", so a failed write does not stop the later
    // ones but still makes the result false.
    bool ok = ini.WriteSectionValues(K::LocalPopUsersSection, users);
    ok = ini.WriteBool(s, K::PopEnabled, PopEnabled) && ok;
    ok = ini.WriteString(s, K::PopPort, TrimBlanks(PopPort)) && ok;
    // Only the stored value is forced on; the field keeps what the dialog set.
    ok = ini.WriteBool(s, K::PopLocalOnly, PopLocalOnly || !serverMode) && ok;
    ok = ini.WriteBool(s, K::PopCreateLocal, PopCreateLocal) && ok;
    ok = ini.WriteBool(s, kMailServerCopyIncoming, CopyIncoming) && ok;
    ok = ini.WriteBool(s, kMailServerCopyOutgoing, CopyOutgoing) && ok;
    ok = ini.WriteBool(s, K::SmtpEnabled, SmtpEnabled) && ok;
    ok = ini.WriteString(s, K::SmtpPort, TrimBlanks(SmtpPort)) && ok;
    ok = ini.WriteBool(s, K::SmtpLocalOnly, SmtpLocalOnly || !serverMode) && ok;
    ok = ini.WriteBool(s, K::SmtpRequireLogon, SmtpRequireLogon) && ok;
    ok = ini.WriteBool(s, K::SmtpRelayEnabled, SmtpRelayEnabled) && ok;
    ok = ini.WriteBool(s, K::PreserveSmtpFrom, PreserveSmtpFrom) && ok;
    ok = ini.WriteBool(s, kMailServerShowHints, ShowHints) && ok;
    return ok;
}

// Blanks around a number are allowed. In a list each part must be a port, so "25, 2525" passes
// while "25," and an empty text fail.
bool IsValidPortText(const QByteArray& text, bool commaList)
{
    if (!commaList)
        return IsPortNumberText(text);
    const QByteArrayList parts = text.split(',');
    for (const QByteArray& part : parts)
        if (!IsPortNumberText(part))
            return false;
    return true;
}
