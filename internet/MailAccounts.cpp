/*
 * Turns the stored per-account mail settings into the records and lists that the mail threads and
 * the store use, and holds the port rules of the account dialog. Accounts are found by walking the
 * numbered names, and each name then leads to that account's section. Without an open UserIni the
 * reads yield their defaults and nothing is written. The joined From-address list is the one
 * result kept between calls; it stays as built until it is cleared, whatever changes in the
 * settings meanwhile.
 */
#include "MailAccounts.h"

#include <QMutex>
#include <QSslSocket>

#include <atomic>
#include <optional>

#include "FileCipher.h"
#include "IniFile2.h"
#include "MailAccountsSeam.h"
#include "SettingsStores.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace K = MailAccountKey;

namespace {
// Below zero means no override, so Qt is asked. Atomic because the parameter readers may run on
// other threads.
std::atomic<int> tlsOverride{-1};

// Falls back to def when no settings are open, so the readers built on it need no null check of
// their own.
QByteArray Read(const QByteArray& section, const char* key, const QByteArray& def = QByteArray())
{
    return UserIni ? UserIni->ReadString(section, QByteArray(key), def) : def;
}
bool ReadBool(const QByteArray& section, const char* key, bool def)
{
    return UserIni ? UserIni->ReadBool(section, QByteArray(key), def) : def;
}
int ReadInt(const QByteArray& section, const char* key, int def)
{
    return UserIni ? UserIni->ReadInteger(section, QByteArray(key), def) : def;
}

// Compares the whole text: "465,587" or " 465" does not match. The dialog rules below therefore
// trim first.
bool IsSmtpSecurePort(const QByteArray& port)
{
    return port == "465" || port == "587";
}

QMutex fromLock;
// No value means not built yet. An empty list is a valid cached value, so having no From address
// does not cause a rebuild on each call.
std::optional<QByteArray> fromCache;
} // namespace

QByteArray MailAccountSection(const QByteArray& account)
{
    return QByteArray(MailAccountSectionPrefix) + account;
}

QByteArray MailAccountFileName(const QByteArray& account)
{
    QByteArray name = account;
    return name.replace('/', "%2F");
}

// A gap ends the list: with "Account 1", "Account 2" and "Account 4" stored, two names come back.
// Code that removes an account must therefore close the gap. With no settings open the first read
// is empty and so is the result.
QByteArrayList ReadMailAccountNames()
{
    QByteArrayList names;
    for (int n = 1;; ++n) {
        const QByteArray name = Read(QByteArray(MailClientSection), ("Account " + QByteArray::number(n)).constData());
        if (name.isEmpty())
            break;
        names << name;
    }
    return names;
}

bool MailTlsAvailable()
{
    const int forced = tlsOverride.load();
    if (forced >= 0)
        return forced == 1;
    return QSslSocket::supportsSsl();
}

void SetMailTlsAvailableForTest(int value)
{
    tlsOverride = value;
}

// A key that is not stored takes its default from the port: 995 with neither key stored is secure,
// and so is port 110 with "POP TLS" stored as true.
bool IsPopSecureSetting(const QByteArray& account)
{
    const QByteArray section = MailAccountSection(account);
    const bool def = Read(section, K::PopPort, QByteArrayLiteral("110")) == "995";
    return ReadBool(section, K::PopSsl, def) || ReadBool(section, K::PopTls, def);
}

bool IsSmtpSecureSetting(const QByteArray& account)
{
    const QByteArray section = MailAccountSection(account);
    const bool def = IsSmtpSecurePort(Read(section, K::SmtpPort, QByteArrayLiteral("25")));
    return ReadBool(section, K::SmtpSsl, def) || ReadBool(section, K::SmtpTls, def);
}

QByteArray ReadMailAccountPassword(const QByteArray& account, const char* key)
{
    return UserIni ? ReadSecretSetting(*UserIni, MailAccountSection(account), QByteArray(key)) : QByteArray();
}

bool WriteMailAccountPassword(const QByteArray& account, const char* key, const QByteArray& password)
{
    return UserIni && WriteSecretSetting(*UserIni, MailAccountSection(account), QByteArray(key), password);
}

TPOPParameters ReadPOPParameters(const QByteArray& account)
{
    const QByteArray section = MailAccountSection(account);
    TPOPParameters p;
    p.AccountName = account;
    p.Server = Read(section, K::PopServer);
    p.PortList = Read(section, K::PopPort, QByteArrayLiteral("110"));
    p.Secure = MailTlsAvailable() && IsPopSecureSetting(account);
    p.LoginName = Read(section, K::LoginName);
    p.Password = ReadMailAccountPassword(account, K::Password);
    p.LeaveMail = ReadBool(section, K::LeaveMail, true);
    p.LeaveDays = ReadInt(section, K::LeaveDays, 0);
    p.DownloadLimitKb = ReadInt(section, K::DownloadLimit, 0);
    p.TimeoutSeconds = ReadInt(section, K::PopTimeout, 60);
    p.CaCertificateFile = Read(section, K::CaCertificateFile);
    p.ShowDetails = ReadBool(section, K::ShowDetails, false);
    return p;
}

TSMTPParameters ReadSMTPParameters(const QByteArray& account)
{
    const QByteArray section = MailAccountSection(account);
    TSMTPParameters p;
    p.AccountName = account;
    p.Server = Read(section, K::SmtpServer);
    p.PortList = Read(section, K::SmtpPort, QByteArrayLiteral("25"));
    p.Secure = MailTlsAvailable() && IsSmtpSecureSetting(account);
    p.TimeoutSeconds = ReadInt(section, K::SmtpTimeout, 60);
    p.CaCertificateFile = Read(section, K::CaCertificateFile);
    p.FromName = Read(section, K::FromName);
    p.FromAddress = Read(section, K::FromEmail);
    p.PopFirst = ReadBool(section, K::PopAuthDelay, false);
    // ReadSMTPParameters fills in the delay from the switch alone; whether a job really waits is
    // decided by the window's StartSide, which can set it back to 0.
    p.PopFirstDelay = p.PopFirst ? PopFirstDelaySeconds : 0;
    p.Login = ReadBool(section, K::SmtpLogin, false);
    if (p.Login) {
        p.LoginName = Read(section, K::SmtpLoginName);
        p.Password = ReadMailAccountPassword(account, K::SmtpPassword);
        // Name and password are replaced as a pair, so an SMTP password stored without an SMTP
        // login name is not combined with the POP login name.
        if (p.LoginName.isEmpty()) {
            p.LoginName = Read(section, K::LoginName);
            p.Password = ReadMailAccountPassword(account, K::Password);
        }
    }
    return p;
}

// When an enabled "Tidewick" system exists: an account of that name (any case) gets the network's
// SMTP port and login again; without one, the account "Tidewick" is made in the first free place.
void EnsureNetworkMailAccount()
{
    if (!UserIni || !SystemsList)
        return;
    const QByteArray systemName(NetworkMailSystemName);
    const int index = SystemsList->IndexOfEnabled(systemName);
    if (index < 0)
        return;
    const TSystemsEntry* entry = SystemsList->Entry(index);
    if (!entry)
        return;
    const QByteArray callsign = SystemsEntryField(entry, &TSystemsEntry::Callsign);
    const QByteArray password = SystemsEntryField(entry, &TSystemsEntry::SystemPassword);
    const QByteArray friendly = SystemsEntryField(entry, &TSystemsEntry::FriendlyName);

    const QByteArrayList names = ReadMailAccountNames();
    // The names stop at the first empty number, so size + 1 is that number: two accounts give
    // "Account 3".
    const int freeNumber = int(names.size()) + 1;
    QByteArray existing;
    for (const QByteArray& name : names) {
        if (TextEquals(name, systemName)) {
            existing = name;
            break;
        }
    }
    // Only the SMTP port and the SMTP login are renewed here; servers, POP settings, From fields
    // and the "Check All" switches keep what is stored. The section is built from the name as
    // stored, not from the system's spelling.
    if (!existing.isEmpty()) {
        const QByteArray section = MailAccountSection(existing);
        UserIni->WriteString(section, K::SmtpPort, QByteArray(NetworkSmtpPort));
        UserIni->WriteBool(section, K::SmtpLogin, true);
        UserIni->WriteString(section, K::SmtpLoginName, callsign);
        WriteMailAccountPassword(existing, K::SmtpPassword, password);
        return;
    }
    // The new account joins "Check All" only when it is the sole account; beside others both
    // include switches are written as false.
    const bool first = freeNumber == 1;
    UserIni->WriteString(QByteArray(MailClientSection), "Account " + QByteArray::number(freeNumber), systemName);
    const QByteArray section = MailAccountSection(systemName);
    UserIni->WriteString(section, K::PopServer, QByteArray(NetworkPopHost));
    UserIni->WriteString(section, K::PopPort, QByteArrayLiteral("110"));
    UserIni->WriteString(section, K::LoginName, callsign);
    WriteMailAccountPassword(systemName, K::Password, password);
    UserIni->WriteBool(section, K::LeaveMail, false);
    UserIni->WriteBool(section, K::IncludePop, first);
    UserIni->WriteString(section, K::SmtpServer, QByteArray(NetworkSmtpHost));
    UserIni->WriteString(section, K::SmtpPort, QByteArray(NetworkSmtpPort));
    UserIni->WriteBool(section, K::SmtpLogin, true);
    UserIni->WriteString(section, K::SmtpLoginName, callsign);
    WriteMailAccountPassword(systemName, K::SmtpPassword, password);
    UserIni->WriteString(section, K::FromName, friendly);
    UserIni->WriteString(section, K::FromEmail, callsign + '@' + QByteArray(TidewickMailDomain));
    UserIni->WriteBool(section, K::IncludeSmtp, first);
}

// The lock is held for the whole build, so a second caller waits and gets the finished list, and a
// clear that comes during a build takes effect after it instead of being overwritten by it.
QByteArray ReadMailClientFromAddresses()
{
    QMutexLocker lock(&fromLock);
    if (fromCache)
        return *fromCache;
    QByteArray list;
    for (const QByteArray& account : ReadMailAccountNames()) {
        const QByteArray section = MailAccountSection(account);
        const QByteArray address = Read(section, K::FromEmail);
        if (address.isEmpty())
            continue;
        const QByteArray name = Read(section, K::FromName);
        const QByteArray item = name.isEmpty() ? address : '"' + name + "\" <" + address + '>';
        if (!list.isEmpty())
            list += ',';
        list += item;
    }
    fromCache = list;
    return list;
}

void ClearMailClientFromAddresses()
{
    QMutexLocker lock(&fromLock);
    fromCache.reset();
}

// Reads the whole seam, changes one hook and sets it again, so hooks installed by others are kept.
void InstallMailAccounts()
{
    TMailAccountsSeam seam = MailAccountsSeam();
    seam.GetMailClientFromAddresses = &ReadMailClientFromAddresses;
    SetMailAccountsSeam(seam);
}

// Replaces only an empty box or the usual port of the opposite setting: ticking turns "110" into
// "995", while "8110" is handed back exactly as typed.
QByteArray PopPortAfterSecureToggle(const QByteArray& port, bool secure)
{
    const QByteArray trimmed = port.trimmed();
    if (secure)
        return (trimmed.isEmpty() || trimmed == "110") ? QByteArrayLiteral("995") : port;
    return (trimmed.isEmpty() || trimmed == "995") ? QByteArrayLiteral("110") : port;
}

// Unticking turns both "465" and "587" into "25", but ticking again gives "465", so a former 587
// does not come back.
QByteArray SmtpPortAfterSecureToggle(const QByteArray& port, bool secure)
{
    const QByteArray trimmed = port.trimmed();
    if (secure)
        return (trimmed.isEmpty() || trimmed == "25") ? QByteArrayLiteral("465") : port;
    return (trimmed.isEmpty() || IsSmtpSecurePort(trimmed)) ? QByteArrayLiteral("25") : port;
}

// Partly typed text matches neither port: on the way to "995", "9" and "99" give -1 and leave the
// box alone.
int PopSecureAfterPortChange(const QByteArray& port)
{
    const QByteArray trimmed = port.trimmed();
    if (trimmed == "110")
        return 0;
    if (trimmed == "995")
        return 1;
    return -1;
}

// There is no 0 here: typing "25" leaves the box as it is, unlike "110" on the POP side.
int SmtpSecureAfterPortChange(const QByteArray& port)
{
    return IsSmtpSecurePort(port.trimmed()) ? 1 : -1;
}
