#pragma once
// A small blocking HTTP/1.1 client for the satellite devices on the local network (the Iridium GO!
// SOAP page and the Optimizer router's web pages). One request per connection; cookies the device
// sets are kept and sent back. Lives on the link dialer thread, which alone uses it.

#include <QByteArray>
#include <QByteArrayList>

#include <map>
#include <utility>
#include <vector>

struct THttpReply
{
    bool Ok = false;      // a reply came (any status)
    int Status = 0;       // 200, 302, ...
    QByteArray Body;
    QByteArray Location;  // of a redirect
    // A failure (no connection, time-out, a bad reply, or a status other than 2xx):
    // "Socket Error # ...", "Read timeout", "HTTP/1.1 302 Found", ...
    QByteArray ErrorMessage;
};

class TDeviceHttp
{
public:
    int TimeoutMs = 60000;        // connect and read
    bool FollowRedirects = false;  // GET and POST to the same host only
    std::vector<std::pair<QByteArray, QByteArray>> RequestHeaders;

    // host: "address" or "address:port" (port 80 by default).
    THttpReply Request(const QByteArray& method, const QByteArray& host, const QByteArray& path,
                       const QByteArray& body = QByteArray(), const QByteArray& contentType = QByteArray());

    void ClearHeaders() { RequestHeaders.clear(); }
    void AddHeader(const QByteArray& name, const QByteArray& value) { RequestHeaders.emplace_back(name, value); }

private:
    THttpReply RequestOnce(const QByteArray& method, const QByteArray& host, const QByteArray& path,
                           const QByteArray& body, const QByteArray& contentType);
    std::map<QByteArray, QByteArray> cookies_;
};

// The path of a redirect's Location: an absolute URL gives its path and query; "" gives "/".
QByteArray LocationPath(const QByteArray& location);
// Percent-encodes a form value (application/x-www-form-urlencoded).
QByteArray FormEncode(const QByteArray& value);

// --- Shared by the device controls (dialer thread) ----------------------------------------------
class TAutoDialThread;

struct TDeviceLogin
{
    QByteArray Address, UserName, Password;
};
// Fills the dialer's empty address, user name and password from the user settings [Dialer] (the
// given keys, the built-in values as defaults) and returns the three.
TDeviceLogin FillDeviceLogin(TAutoDialThread& dialer, const char* addressKey, const char* defaultAddress,
                             const char* userKey, const char* defaultUser, const char* passwordKey,
                             const char* defaultPassword);
// The user setting [Dialer] key, the default when it is absent or empty.
QByteArray DialerSetting(const char* key, const char* defaultValue);
// Calls the window of the dialer's last request (its WM_USER + 12).
void NotifyDialerWindow(TAutoDialThread& dialer);
// With the dialer's trace on, appends the text to its trace file.
void AppendDialerTrace(TAutoDialThread& dialer, const QByteArray& text);
// True when the text equals one item of the comma list (any case).
bool IsOneOfNoCase(const QByteArray& text, const QByteArray& commaList);
