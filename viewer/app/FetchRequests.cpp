/*
 * Builds the addresses and mail texts that ask a server for data, stores what comes back, and
 * tracks whether the server can be reached. Most functions only put text together;
 * WriteViewerRequestFile and StoreFetchReply touch the disk, and both return the path written, or
 * an empty one with the reason in error. TOnlineStatus sends nothing itself: StartPing and Tick
 * return the next address to request, and the caller hands the address and its reply code back to
 * Tick. An empty address means that there is nothing to send now.
 */
#include "FetchRequests.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Md5.h"
#include "SystemsEntry.h"

#include <QFile>
#include <cstring>

namespace {

constexpr int FetchNameMaxLength = 120;
constexpr int RequestFileMaxCopies = 1000;

} // namespace

QByteArray FetchServerScheme(const QByteArray& server)
{
    const qsizetype mark = server.indexOf("://");
    return mark > 0 ? server.left(mark).trimmed().toLower() : QByteArray();
}

QByteArray FetchServerBase(const QByteArray& server, const QByteArray& scheme)
{
    QByteArray base = server.trimmed();
    if (FetchServerScheme(base).isEmpty())
        base = scheme + "://" + base;
    while (base.endsWith('/'))
        base.chop(1);
    return base;
}

QByteArray FetchPingUrl(const QByteArray& base)
{
    return base + "/ping";
}

QByteArray FetchStatusUrl(const QByteArray& base, const QByteArray& callsign, const QByteArray& nonce,
                          const QByteArray& response)
{
    // Only the callsign is escaped; nonce and response go in as they are and must already suit a
    // query string.
    return base + "/status?" + QByteArray(callsign).toPercentEncoding() + '&' + nonce + '&' + response;
}

QByteArray FetchToken(const QByteArray& line, const QByteArray& clientName, const QByteArray& clientCode)
{
    // The hash covers the line before percent escaping, so pass the plain line and not the escaped
    // one.
    return MD5Hex(line + ' ' + clientName + '/' + clientCode).left(10);
}

QByteArray FetchRequestUrl(const QByteArray& base, const QByteArray& line, const TFetchIdentity& identity)
{
    // The line's bytes are Windows-1252; each is escaped on its own, as the server reads them back.
    QByteArray url = base + "/fetch?" + QByteArray(line).toPercentEncoding() + '&' +
                     QByteArray(identity.ClientIndex).toPercentEncoding() + '=' +
                     FetchToken(line, identity.ClientName, identity.ClientCode);
    if (identity.NoCompression)
        url += "&u";
    return url;
}

QByteArray SafeFetchFileName(const QByteArray& name)
{
    QByteArray last = name;
    // Both separators are unified first, so that "a\b/c.txt" is reduced to "c.txt" before invalid
    // characters are removed.
    last.replace('\\', '/');
    last = last.mid(last.lastIndexOf('/') + 1);
    QByteArray kept;
    for (char c : RemoveInvalidFileNameChars(last))
        if (uchar(c) >= 0x20 && uchar(c) != 0x7F)
            kept += c;
    qsizetype first = 0, end = kept.size();
    while (first < end && (kept[first] == ' ' || kept[first] == '.'))
        ++first;
    while (end > first && (kept[end - 1] == ' ' || kept[end - 1] == '.'))
        --end;
    // A name of only dots and blanks, such as "..", is empty after this; the caller has to supply
    // another.
    kept = kept.mid(first, end - first);
    if (kept.size() > FetchNameMaxLength) {
        // Keep the extension that says what the file is.
        const qsizetype dot = kept.lastIndexOf('.');
        // An extension of up to 8 characters, dot included, survives the cut: 130 characters
        // ending in ".grib2" become 114 + 6 = 120.
        const QByteArray extension = dot > 0 && kept.size() - dot <= 8 ? kept.mid(dot) : QByteArray();
        kept = kept.left(FetchNameMaxLength - extension.size()) + extension;
    }
    return kept;
}

QByteArray FetchTextFileName(const QByteArray& requestText, TDateTime now)
{
    if (requestText.isEmpty())
        return FetchTempFileName;
    QByteArray head;
    for (char c : requestText) {
        // The text before the first separator names the file: "gfs:40N" gives "gfs-", the 14-digit
        // time and ".txt".
        if (std::strchr("/\\:*?\"<>|,;", c) || c == 0)
            break;
        head += c;
    }
    head = SafeFetchFileName(head);
    return head + '-' + FormatDateTimeFixed("yyyymmddhhnnss", now) + ".txt";
}

QByteArrayList ViewerRequestMail(const QByteArray& callsign, const QByteArray& request, const QByteArray& mailDate)
{
    // The order is the mail's layout: the empty entry ends the headers, and the line after it is
    // the body.
    return {"From: " + callsign + '@' + TidewickMailDomain,
            QByteArray("To: ") + ViewerRequestQueryAddress,
            QByteArray("Subject: ") + ViewerRequestSubject,
            "Date: " + mailDate,
            "X-Type: Email; Outmail",
            "X-Status: Posted",
            "X-Via: Tidewick",
            QByteArray(),
            "send " + request};
}

QByteArray WriteViewerRequestFile(const QByteArray& importFolder, const QByteArray& callsign,
                                  const QByteArray& request, QByteArray& error)
{
    error.clear();
    if (!CreateFolderPath(importFolder)) {
        error = "Cannot create the folder " + importFolder;
        return {};
    }
    // The viewer's clock is UTC: the date carries " -0000".
    const QByteArray date = FormatDateTimeFixed("dd mmm yyyy hh:nn:ss", UtcNow()) + " -0000";
    const QByteArray text = ViewerRequestMail(callsign, request, date).join("\r\n") + "\r\n";
    const QByteArray base = RemoveShortExtension(QByteArray(ViewerRequestFileName));
    for (int n = 1; n <= RequestFileMaxCopies; ++n) {
        // The folder must end with a separator, as the name is simply appended. The second try
        // carries "-2".
        const QByteArray target =
            importFolder + base + (n == 1 ? QByteArray() : '-' + QByteArray::number(n)) + ".txt";
        if (QFile::exists(AnsiToUnicode(target)))
            continue;
        // The text is written under a ".part" name and renamed once complete, so a half-written
        // request never appears under the final name.
        const QByteArray temporary = target + ".part";
        QFile file(AnsiToUnicode(temporary));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
            !file.flush()) {
            // The reason is read before close(), which resets the file's error.
            error = "Cannot write " + temporary + ": " + UnicodeToAnsi(file.errorString());
            file.close();
            file.remove();
            WriteDebugLog(1, "Request file: " + error);
            return {};
        }
        file.close();
        // Renaming never replaces an existing file: a name taken meanwhile tries the next one.
        if (QFile::rename(AnsiToUnicode(temporary), AnsiToUnicode(target)))
            return target;
        QFile::remove(AnsiToUnicode(temporary));
    }
    error = "No free request file name in " + importFolder;
    return {};
}

QByteArray StoreFetchReply(const QByteArray& folder, const TFetchReply& reply, const QByteArray& requestText,
                           TDateTime now, QByteArray& error)
{
    error.clear();
    if (reply.Body.isEmpty()) {
        error = "Nothing was received";
        return {};
    }
    if (!CreateFolderPath(folder)) {
        error = "Cannot create the folder " + folder;
        return {};
    }
    QByteArray name;
    if (!reply.FileName.isEmpty()) {
        name = SafeFetchFileName(reply.FileName);
        if (name.isEmpty())
            name = FetchFallbackFileName;
        if (name != reply.FileName)
            WriteDebugLog(2, "Fetched file name \"" + reply.FileName + "\" stored as \"" + name + '"');
    } else {
        name = FetchTextFileName(requestText, now);
    }
    QByteArray path = folder + name;
    if (!PathLiesInFolder(path, folder)) {
        error = "Refused the file name " + reply.FileName;
        return {};
    }
    // The final path is settled before writing, so that the header file below is named after it.
    // There ".hdr" is appended, not exchanged as in FaxSidecarName: "a.grb" gets "a.grb.hdr".
    path = MakeUniqueFileName(path, reply.Body);
    if (!WriteStringToFile(path, reply.Body, false)) {
        error = "Cannot write " + path;
        return {};
    }
    if (!reply.FileName.isEmpty() && !WriteStringsToFile(path + ".hdr", reply.Headers, false)) {
        error = "Cannot write " + path + ".hdr";
        return {};
    }
    return path;
}

QByteArray OnlineStateText(int state)
{
    switch (state) {
    case osOnline:
        return "Online";
    case osRegistered:
        return "Online, Registered";
    case osAuthOK:
        return "Online, AuthOK";
    case osViaBrevant:
        return "Offline, via Brevant OK";
    default:
        return "Offline";
    }
}

QByteArray TOnlineStatus::StartPing()
{
    const QByteArray named = FetchServerScheme(Server);
    if (!named.isEmpty())
        scheme_ = named;
    // A scheme written in Server rules out the switch to http in Tick. When none is written,
    // scheme_ keeps its value, including one left by an earlier switch.
    fallbackTried_ = !named.isEmpty();
    WaitingForPing = true;
    return FetchPingUrl(Base());
}

QByteArray TOnlineStatus::Tick(const QByteArray& lastUrl, int replyCode)
{
    if (WaitingForPing) {
        // Replies to other requests can arrive in between; they leave the wait as it is.
        if (!lastUrl.toLower().contains("/ping"))
            return {};
        if (replyCode == 0 && !fallbackTried_ && scheme_ == "https") {
            // No answer over https at all: the server may offer plain http only.
            fallbackTried_ = true;
            scheme_ = "http";
            return FetchPingUrl(Base());
        }
        WaitingForPing = false;
        PingAnswerTime = UtcNow();
        if (replyCode == 200) {
            if (State == osOffline || State == osViaBrevant)
                State = osOnline;
        } else if (State == osOffline || State == osViaBrevant) {
            State = MainProgramBeside ? osViaBrevant : osOffline;
        }
        // A good ping can lead to the login check within the same tick. A state already at
        // osRegistered or osAuthOK is not checked again.
        if (State == osOnline && !Callsign.isEmpty() && !Password.isEmpty()) {
            const QByteArray nonce = MakeLoginChallenge();
            WaitingForStatus = true;
            return FetchStatusUrl(Base(), Callsign, nonce, MakeLoginResponse(nonce, Password, FetchStatusSalt));
        }
        return {};
    }
    // The callsign is escaped just as in FetchStatusUrl, otherwise one with special characters
    // would not be found. Codes other than 200 and 403 end the wait and leave the state alone.
    if (WaitingForStatus && lastUrl.contains("/status?") &&
        lastUrl.contains(QByteArray(Callsign).toPercentEncoding())) {
        WaitingForStatus = false;
        if (replyCode == 200)
            State = osAuthOK;
        else if (replyCode == 403)
            State = osRegistered;
    }
    return {};
}

QByteArray CatalogFetchRequestText(const QByteArray& code, const TFetchIdentity& identity)
{
    // Code "ABC" with index "7" gives "ABC;fetch?ABC&7=" and the token. Unlike in FetchRequestUrl,
    // nothing is escaped here.
    return code + ";fetch?" + code + '&' + identity.ClientIndex + '=' +
           FetchToken(code, identity.ClientName, identity.ClientCode);
}
