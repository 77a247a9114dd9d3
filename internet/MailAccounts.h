#pragma once
// Internet mail accounts of the mail client: the account list and each account's section in the
// per-user settings (UserIni), the parameter records handed to the SMTP and POP3 threads, the
// network's own account set up by the program, and the From-address list the store asks for.
//
// Keys: "Mail Client"/"Account <n>" (n = 1, 2, ... up to the first empty value) name the accounts
// in display order; "MailClient.<name>" holds one account's settings.
//
// Thread use: the readers may run on any thread (UserIni takes its own locks); the From-address
// cache is guarded by its own lock. Passwords are read into the records only, never logged.

#include "OwnAddresses.h"  // MailClientSection

#include <QByteArray>
#include <QByteArrayList>

inline constexpr char MailAccountSectionPrefix[] = "MailClient.";
inline constexpr char NewAccountName[] = "New Account";

namespace MailAccountKey {
inline constexpr char PopServer[] = "POP Server";
inline constexpr char PopPort[] = "POP Port";
inline constexpr char PopSsl[] = "POP SSL";
inline constexpr char PopTls[] = "POP TLS";
inline constexpr char LoginName[] = "Login Name";
inline constexpr char Password[] = "Password";
inline constexpr char PopTimeout[] = "POP Timeout";
inline constexpr char LeaveMail[] = "Leave Mail";
inline constexpr char LeaveDays[] = "Leave Days";
inline constexpr char DownloadLimit[] = "DownloadLimit";
inline constexpr char IncludePop[] = "Include POP";
inline constexpr char ImmediateDeleteNoAsk[] = "POP3 Immediate-delete noask";
inline constexpr char ShowDetails[] = "Show Details";
inline constexpr char SmtpServer[] = "SMTP Server";
inline constexpr char SmtpPort[] = "SMTP Port";
inline constexpr char SmtpSsl[] = "SMTP SSL";
inline constexpr char SmtpTls[] = "SMTP TLS";
inline constexpr char SmtpTimeout[] = "SMTP Timeout";
inline constexpr char SmtpLogin[] = "SMTP Login";
inline constexpr char SmtpLoginName[] = "SMTP Login Name";
inline constexpr char SmtpPassword[] = "SMTP Password";
inline constexpr char PopAuthDelay[] = "POP Auth Delay";
inline constexpr char FromName[] = "From Name";
inline constexpr char FromEmail[] = "From Email";
inline constexpr char IncludeSmtp[] = "Include SMTP";
// A PEM file of CA certificates (or the server's own self-signed one) trusted for this account's
// servers beside the system's.
inline constexpr char CaCertificateFile[] = "CA Certificate File";
} // namespace MailAccountKey

// The network that gets an account of its own, and its built-in servers.
inline constexpr char NetworkMailSystemName[] = "Tidewick";
inline constexpr char NetworkPopHost[] = "pop.tidewick.net";
inline constexpr char NetworkSmtpHost[] = "smtp.tidewick.net";
inline constexpr char NetworkSmtpPort[] = "2525";

inline constexpr int PopFirstDelaySeconds = 20;

struct TPOPParameters {
    QByteArray AccountName;
    QByteArray Server;
    QByteArray PortList;
    bool Secure = false;
    QByteArray LoginName;
    QByteArray Password;
    bool LeaveMail = true;
    int LeaveDays = 0;
    int DownloadLimitKb = 0;
    int TimeoutSeconds = 60;
    bool ShowDetails = false;
    QByteArray CaCertificateFile;  // may be empty
};

struct TSMTPParameters {
    QByteArray AccountName;
    QByteArray Server;
    QByteArray PortList;
    bool Secure = false;
    int TimeoutSeconds = 60;
    QByteArray FromName;
    QByteArray FromAddress;
    bool PopFirst = false;
    int PopFirstDelay = 0;
    bool Login = false;
    QByteArray LoginName;
    QByteArray Password;
    QByteArray CaCertificateFile;  // may be empty
};

// "MailClient." + name.
QByteArray MailAccountSection(const QByteArray& account);
// The account name as a part of its file names ("UIDL.<name>.txt", "POP.<name>.log"): a "/"
// would name a folder that is not there, so it is written "%2F".
QByteArray MailAccountFileName(const QByteArray& account);
// The names of "Mail Client"/"Account <n>" up to the first missing or empty one.
QByteArrayList ReadMailAccountNames();

// Whether TLS can be used at all (Qt's TLS backend is loaded); without it every account is plain.
bool MailTlsAvailable();
// Test hook: forces MailTlsAvailable's answer (0 no, 1 yes, -1 ask the platform).
void SetMailTlsAvailableForTest(int value);

// The secure switch of one side as stored: either key true; each defaults to true when the port
// text is exactly one of the secure ports ("995" for POP, "465" or "587" for SMTP).
bool IsPopSecureSetting(const QByteArray& account);
bool IsSmtpSecureSetting(const QByteArray& account);

// An account password: the encrypted "<key>*" (file cipher, base64, padded to 24) when present,
// else the older plain "<key>". Writing stores "<key>*" and removes the plain key.
QByteArray ReadMailAccountPassword(const QByteArray& account, const char* key);
bool WriteMailAccountPassword(const QByteArray& account, const char* key, const QByteArray& password);

TPOPParameters ReadPOPParameters(const QByteArray& account);
TSMTPParameters ReadSMTPParameters(const QByteArray& account);

// The network's own account (see the .cpp). Runs when the mail window is created.
void EnsureNetworkMailAccount();

// '"From Name" <From Email>' or the bare From Email of each account that has one, joined by ","
// without blanks; computed once and cached until ClearMailClientFromAddresses.
QByteArray ReadMailClientFromAddresses();
void ClearMailClientFromAddresses();
// Fills the store's hook (MailAccountsSeam.h) with ReadMailClientFromAddresses. Start-up.
void InstallMailAccounts();

// Rules of the account dialog's port boxes. The port text after ticking or unticking "Secure".
QByteArray PopPortAfterSecureToggle(const QByteArray& port, bool secure);
QByteArray SmtpPortAfterSecureToggle(const QByteArray& port, bool secure);
// The "Secure" box after the port text changed: 1 tick, 0 untick, -1 leave it.
int PopSecureAfterPortChange(const QByteArray& port);
int SmtpSecureAfterPortChange(const QByteArray& port);
