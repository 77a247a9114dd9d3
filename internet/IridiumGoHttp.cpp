#include "IridiumGoHttp.h"

#include "Codepage.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "LinkDialer.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

namespace {
constexpr qsizetype MaxReplyBytes = 4 * 1024 * 1024;
constexpr int MaxRedirects = 5;

void SplitHost(const QByteArray& host, QByteArray& address, quint16& port)
{
    address = host;
    port = 80;
    const int colon = host.lastIndexOf(':');
    if (colon > 0) {
        bool ok = false;
        const uint value = host.mid(colon + 1).toUInt(&ok);
        if (ok && value > 0 && value < 65536) {
            address = host.left(colon);
            port = quint16(value);
        }
    }
}

// Reads from the socket until the buffer holds `needed` bytes, the peer closes, or the time is up.
class TReader
{
public:
    TReader(QTcpSocket& socket, int timeoutMs) : socket_(socket), timeoutMs_(timeoutMs) { timer_.start(); }
    QByteArray Buffer;
    bool TimedOut = false;

    bool More()
    {
        if (Buffer.size() > MaxReplyBytes)
            return false;
        if (socket_.bytesAvailable() > 0) {
            Buffer += socket_.readAll();
            return true;
        }
        if (socket_.state() != QAbstractSocket::ConnectedState)
            return false;
        const qint64 left = timeoutMs_ - timer_.elapsed();
        if (left <= 0) {
            TimedOut = true;
            return false;
        }
        if (!socket_.waitForReadyRead(int(left))) {
            if (socket_.error() == QAbstractSocket::SocketTimeoutError)
                TimedOut = true;
            Buffer += socket_.readAll();
            return false;
        }
        Buffer += socket_.readAll();
        return true;
    }

private:
    QTcpSocket& socket_;
    int timeoutMs_;
    QElapsedTimer timer_;
};

bool DecodeChunked(const QByteArray& data, QByteArray& body, bool& complete)
{
    body.clear();
    complete = false;
    qsizetype at = 0;
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0)
            return true;
        QByteArray sizeText = data.mid(at, lineEnd - at);
        const qsizetype semicolon = sizeText.indexOf(';');
        if (semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > MaxReplyBytes)
            return false;
        if (size == 0) {
            complete = true;
            return true;
        }
        if (data.size() < lineEnd + 2 + size + 2)
            return true;
        body += data.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}
}  // namespace

QByteArray LocationPath(const QByteArray& location)
{
    QByteArray path = location.trimmed();
    const int scheme = path.indexOf("://");
    if (scheme > 0 && scheme < 10) {
        const int slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray() : path.mid(slash);
    }
    if (!path.startsWith('/'))
        path.prepend('/');
    return path;
}

QByteArray FormEncode(const QByteArray& value)
{
    return value.toPercentEncoding("*-._", "~");
}

THttpReply TDeviceHttp::Request(const QByteArray& method, const QByteArray& host, const QByteArray& path,
                                const QByteArray& body, const QByteArray& contentType)
{
    QByteArray currentPath = path;
    for (int redirects = 0;; ++redirects) {
        THttpReply reply = RequestOnce(method, host, currentPath, body, contentType);
        if (!FollowRedirects || !reply.Ok || reply.Status < 300 || reply.Status > 399 || reply.Location.isEmpty() ||
            redirects >= MaxRedirects)
            return reply;
        // Only the path is taken: a device never sends us to another host.
        currentPath = LocationPath(reply.Location);
    }
}

THttpReply TDeviceHttp::RequestOnce(const QByteArray& method, const QByteArray& host, const QByteArray& path,
                                    const QByteArray& body, const QByteArray& contentType)
{
    THttpReply reply;
    QByteArray address;
    quint16 port;
    SplitHost(host, address, port);
    QTcpSocket socket;
    socket.connectToHost(AnsiToUnicode(address), port);
    if (!socket.waitForConnected(TimeoutMs)) {
        reply.ErrorMessage = socket.error() == QAbstractSocket::SocketTimeoutError
                                 ? QByteArrayLiteral("Connect timeout")
                                 : "Socket Error # " + QByteArray::number(int(socket.error())) + ' ' +
                                       UnicodeToAnsi(socket.errorString());
        return reply;
    }
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : RequestHeaders) {
        if (!contentType.isEmpty() && TextEquals(name, "Content-Type"))
            continue;
        request += name + ": " + value + "\r\n";
    }
    if (!contentType.isEmpty())
        request += "Content-Type: " + contentType + "\r\n";
    if (!cookies_.empty()) {
        QByteArray cookieLine;
        for (const auto& [name, value] : cookies_)
            cookieLine += (cookieLine.isEmpty() ? "" : "; ") + name + '=' + value;
        request += "Cookie: " + cookieLine + "\r\n";
    }
    if (method == "POST" || !body.isEmpty())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    if (!socket.waitForBytesWritten(TimeoutMs) && socket.bytesToWrite() > 0) {
        reply.ErrorMessage = QByteArrayLiteral("Write timeout");
        return reply;
    }

    TReader reader(socket, TimeoutMs);
    qsizetype headerEnd = -1;
    while ((headerEnd = reader.Buffer.indexOf("\r\n\r\n")) < 0) {
        if (!reader.More())
            break;
    }
    if (headerEnd < 0) {
        reply.ErrorMessage = reader.TimedOut ? QByteArrayLiteral("Read timeout")
                             : reader.Buffer.isEmpty() ? QByteArrayLiteral("Connection Closed Gracefully.")
                                                       : QByteArrayLiteral("Socket Error # bad reply header");
        return reply;
    }
    const QByteArrayList lines = reader.Buffer.left(headerEnd).split('\n');
    const QByteArrayList statusWords = lines.value(0).trimmed().split(' ');
    bool ok = false;
    reply.Status = statusWords.value(1).toInt(&ok);
    if (!ok || !statusWords.value(0).startsWith("HTTP/")) {
        reply.ErrorMessage = QByteArrayLiteral("Socket Error # bad status line");
        return reply;
    }
    qlonglong contentLength = -1;
    bool chunked = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // A control byte (a bare CR) inside a field would reach our next request's lines with a
        // cookie or a redirect path: such a field is ignored.
        if (colon <= 0 || std::any_of(line.cbegin(), line.cend(), [](char c) { return uchar(c) < 0x20 && c != '\t'; }))
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (TextEquals(name, "Content-Length"))
            contentLength = value.toLongLong();
        else if (TextEquals(name, "Transfer-Encoding"))
            chunked = PosNoCase("chunked", value) > 0;
        else if (TextEquals(name, "Location"))
            reply.Location = value;
        else if (TextEquals(name, "Set-Cookie")) {
            const QByteArray pair = value.left(value.indexOf(';') < 0 ? value.size() : value.indexOf(';'));
            const int equals = pair.indexOf('=');
            if (equals > 0)
                cookies_[pair.left(equals).trimmed()] = pair.mid(equals + 1).trimmed();
        }
    }
    const bool noBody = method == "HEAD" || reply.Status == 204 || reply.Status == 304 || reply.Status / 100 == 1;
    const qsizetype bodyStart = headerEnd + 4;
    if (!noBody) {
        if (chunked) {
            bool complete = false;
            while (true) {
                if (!DecodeChunked(reader.Buffer.mid(bodyStart), reply.Body, complete)) {
                    reply.ErrorMessage = QByteArrayLiteral("Socket Error # bad chunk");
                    return reply;
                }
                if (complete || !reader.More())
                    break;
            }
            if (!complete) {
                reply.ErrorMessage = reader.TimedOut ? QByteArrayLiteral("Read timeout")
                                                     : QByteArrayLiteral("Connection Closed Gracefully.");
                return reply;
            }
        } else if (contentLength >= 0) {
            if (contentLength > MaxReplyBytes) {
                reply.ErrorMessage = QByteArrayLiteral("Socket Error # reply too large");
                return reply;
            }
            while (reader.Buffer.size() - bodyStart < contentLength) {
                if (!reader.More())
                    break;
            }
            if (reader.Buffer.size() - bodyStart < contentLength) {
                reply.ErrorMessage = reader.TimedOut ? QByteArrayLiteral("Read timeout")
                                                     : QByteArrayLiteral("Connection Closed Gracefully.");
                return reply;
            }
            reply.Body = reader.Buffer.mid(bodyStart, contentLength);
        } else {
            while (reader.More()) {
            }
            // The reader stopped at the size limit: the body is not whole.
            if (reader.Buffer.size() > MaxReplyBytes) {
                reply.ErrorMessage = QByteArrayLiteral("Socket Error # reply too large");
                return reply;
            }
            if (reader.TimedOut) {
                reply.ErrorMessage = QByteArrayLiteral("Read timeout");
                return reply;
            }
            reply.Body = reader.Buffer.mid(bodyStart);
        }
    }
    socket.abort();
    reply.Ok = true;
    if (reply.Status < 200 || reply.Status > 299)
        reply.ErrorMessage = lines.value(0).trimmed();
    return reply;
}

// --- Shared by the device controls ------------------------------------------------------------

QByteArray DialerSetting(const char* key, const char* defaultValue)
{
    const QByteArray fallback(defaultValue);
    if (!UserIni)
        return fallback;
    const QByteArray value = UserIni->ReadString(QByteArrayLiteral("Dialer"), QByteArray(key), fallback);
    return value.isEmpty() ? fallback : value;
}

TDeviceLogin FillDeviceLogin(TAutoDialThread& dialer, const char* addressKey, const char* defaultAddress,
                             const char* userKey, const char* defaultUser, const char* passwordKey,
                             const char* defaultPassword)
{
    QMutexLocker locker(&dialer.Lock);
    if (dialer.Address.isEmpty())
        dialer.Address = DialerSetting(addressKey, defaultAddress);
    if (dialer.UserName.isEmpty())
        dialer.UserName = DialerSetting(userKey, defaultUser);
    if (dialer.Password.isEmpty())
        dialer.Password = DialerSetting(passwordKey, defaultPassword);
    return {dialer.Address, dialer.UserName, dialer.Password};
}

void NotifyDialerWindow(TAutoDialThread& dialer)
{
    TDialerNotify window;
    {
        QMutexLocker locker(&dialer.Lock);
        window = dialer.Window;
    }
    if (window)
        window();
}

void AppendDialerTrace(TAutoDialThread& dialer, const QByteArray& text)
{
    if (!dialer.TraceOn.load())
        return;
    QByteArray fileName;
    {
        QMutexLocker locker(&dialer.Lock);
        fileName = dialer.TraceFileName;
    }
    if (!fileName.isEmpty())
        AppendStringToFile(fileName, text);
}

bool IsOneOfNoCase(const QByteArray& text, const QByteArray& commaList)
{
    for (const QByteArray& item : commaList.split(','))
        if (TextEquals(text, item))
            return true;
    return false;
}
