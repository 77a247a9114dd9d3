#pragma once
// What the local SMTP and POP3 servers share: the local-network test, the log line format, the
// blacklist match, the [Mail Server] settings keys, and the identity texts both put in replies.
// Pure functions; any thread.

#include <QByteArray>

// The user settings section of the mail servers and its keys.
namespace MailServerKeys {
inline constexpr char Section[] = "Mail Server";
inline constexpr char PopEnabled[] = "POP Enabled";
inline constexpr char PopPort[] = "POP port";
inline constexpr char PopLocalOnly[] = "POP Local Only";
inline constexpr char PopCreateLocal[] = "POP Create Local";
inline constexpr char SmtpEnabled[] = "SMTP Enabled";
inline constexpr char SmtpPort[] = "SMTP port";
inline constexpr char SmtpLocalOnly[] = "SMTP Local Only";
inline constexpr char SmtpRequireLogon[] = "SMTP Require Logon";
inline constexpr char SmtpRelayEnabled[] = "SMTP Relay Enabled";
inline constexpr char SmtpAllowSubaddresses[] = "SMTP Allow Subaddresses";
inline constexpr char SmtpDropFolder[] = "SMTP Drop Folder";
inline constexpr char SmtpRelayDropFolder[] = "SMTP Relay Drop Folder";
inline constexpr char SmtpOtherUsersFile[] = "SMTP Other-Users File";
inline constexpr char SmtpOtherUsersSection[] = "SMTP Other-Users INI-Section";
inline constexpr char BlacklistsEnabled[] = "Blacklists Enabled";
inline constexpr char Pop3BlacklistHours[] = "POP3 Blacklist Interval Hours";
inline constexpr char Pop3BlacklistMaxCount[] = "POP3 Blacklist Max Count";
inline constexpr char SmtpBlacklistHours[] = "SMTP Blacklist Interval Hours";
inline constexpr char SmtpBlacklistMaxCount[] = "SMTP Blacklist Max Count";
inline constexpr char SmtpMaxUserTrafficCount[] = "SMTP Max User Traffic Count";
inline constexpr char SmtpMaxUserTrafficHours[] = "SMTP Max User Traffic Hours";
inline constexpr char PreserveSmtpFrom[] = "Preserve SMTP From Address";
// Both servers listen on 127.0.0.1 only (this machine) instead of every interface.
inline constexpr char ListenLoopbackOnly[] = "Listen Loopback Only";
inline constexpr char LocalPopUsersSection[] = "Local POP Users";
}  // namespace MailServerKeys

// Files of the servers (CommonRootPath unless said).
inline constexpr char HardIPBlackListFileName[] = "HardIPBlackList.txt";
inline constexpr char SmtpTrustedHostsFileName[] = "SMTPTrustedhosts.txt";  // in UserRootPath
inline constexpr char Pop3FailedAuthFileName[] = "POP3FailedAuthList.txt";
inline constexpr char SmtpFailedAuthFileName[] = "SMTPFailedAuthList.txt";
inline constexpr char Pop3BlacklistFileName[] = "POP3Blacklist.txt";
inline constexpr char SmtpBlacklistFileName[] = "SMTPBlacklist.txt";
inline constexpr char SmtpUserTrafficFileName[] = "SMTPUserTrafficList.txt";
inline constexpr char SmtpUserTrafficSumFileName[] = "SMTPUserTrafficSum.txt";
inline constexpr char SmtpUserBlacklistFileName[] = "SMTPUserBlacklist.txt";

// Connections each server serves at once; more get one refusal line.
inline constexpr int MailServerMaxConnections = 100;

// A dotted IPv4 address on this computer or a private network: 127/8, 10/8, 172.16/12,
// 192.168/16. Each of the four parts is read as a decimal number, 0 when it is none.
bool IsLocalAddress(const QByteArray& address);

// A loopback address (first part 127).
bool IsLoopbackAddress(const QByteArray& address);

// A peer the servers trust without a logon: this machine (127/8), or an address listed in
// "SMTPTrustedhosts.txt" in UserRootPath (read at every call). A private-network address is no
// proof by itself: marina and hotel networks are private too.
bool IsTrustedMailPeer(const QByteArray& address);

// The text with its control bytes but tab written as "[XX]" (a log line of a peer's text).
QByteArray LogPrintable(const QByteArray& text);

// "yyyy/mm/dd hh:nn:ss [NN tag] text" (one trailing CR LF of the text dropped; the number in at
// least two digits; control bytes written as "[XX]").
QByteArray FormatMailServerLogLine(int number, const QByteArray& tag, const QByteArray& text);

// Whether a blacklist line ("address" or "address=anything") names the address (any case).
bool BlacklistLineMatches(const QByteArray& line, const QByteArray& address);

// A user name that may name a mailbox channel ("POP." + name) or a routing source: not empty,
// at most 64 bytes, letters, digits, "-" and "_" only.
bool IsPlainMailboxName(const QByteArray& name);
