/*
 * Turns the dotted address text of a mail peer into yes-or-no answers about where it comes from,
 * and a peer's text into log entries that stay on one line. The address range tests share
 * AddressValue, and IsTrustedMailPeer adds a lookup in the trusted-hosts file.
 * FormatMailServerLogLine passes its text through LogPrintable before adding the stamp and tag.
 */
#include "MailServerShared.h"

#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "TextUtils.h"

#include <QByteArrayList>

namespace {

quint32 AddressValue(const QByteArray& address)
{
    const QByteArrayList parts = address.split('.');
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        quint32 part = i < parts.size() ? parts[i].trimmed().toUInt(&ok, 10) : 0;
        if (!ok)
            part = 0;
        value = (value << 8) + part;
    }
    return value;
}

}  // namespace

bool IsLoopbackAddress(const QByteArray& address)
{
    return (AddressValue(address) >> 24) == 127;
}

bool IsLocalAddress(const QByteArray& address)
{
    const quint32 v = AddressValue(address);
    return (v >> 24) == 127 || (v >> 24) == 10 || (v >> 16) == 0xC0A8 || (v >> 20) == 0xAC1;
}

bool IsTrustedMailPeer(const QByteArray& address)
{
    if (IsLoopbackAddress(address))
        return true;
    QByteArrayList lines;
    // Without the empty test, a blank line in the file would match a peer with no address.
    if (address.isEmpty() || !ReadFileToStrings(UserRootPath + SmtpTrustedHostsFileName, &lines))
        return false;
    for (const QByteArray& line : std::as_const(lines))
        if (TextEquals(TrimBlanks(line), address))
            return true;
    return false;
}

QByteArray LogPrintable(const QByteArray& text)
{
    // Built in one pass: a line of a megabyte of control bytes must not take minutes.
    static const char Hex[] = "0123456789ABCDEF";
    QByteArray body;
    body.reserve(text.size());
    for (const char ch : text) {
        // As a signed char, a byte from 0x80 up would be negative and be taken for a control byte.
        const uchar c = uchar(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const char hex[4] = {'[', Hex[c >> 4], Hex[c & 15], ']'};
            body.append(hex, 4);
        } else {
            body += ch;
        }
    }
    return body;
}

QByteArray FormatMailServerLogLine(int number, const QByteArray& tag, const QByteArray& text)
{
    // A peer's control bytes never reach the log file raw.
    const QByteArray body = LogPrintable(text.endsWith("\r\n") ? text.chopped(2) : text);
    return LogTimeStamp(false, true) + '[' + QByteArray::number(number).rightJustified(2, '0') + ' ' + tag + "] " +
           body;
}

bool BlacklistLineMatches(const QByteArray& line, const QByteArray& address)
{
    if (address.isEmpty())
        return false;
    if (TextEquals(line, address))
        return true;
    const qsizetype eq = line.indexOf('=');
    return eq >= 0 && TextEquals(line.left(eq), address);
}

bool IsPlainMailboxName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok)
            return false;
    }
    return true;
}
