/*
 * Drives a LuCI router over HTTP as a dial device: it logs in, reads the state of the modem link
 * and presses the Connect and Disconnect buttons of a web form. Login leaves the path it ended at
 * in BasePath, and the status and button pages are addressed below that path. PollStatus turns a
 * reply into LastState and into the dialer's connected and disconnected flags, while PressButton
 * posts the form. Connect and Disconnect clear those flags before relying on later polls, so the
 * outcome of a press is learned from polling and not from the reply to the press.
 */
#include "Optimizer.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "IridiumGoHttp.h"
#include "Md5.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <QThread>

namespace {
// Login follows the 302 replies numbered 0 to 4, so one login posts the form six times at the
// most.
constexpr int MaxLoginRedirects = 5;
const char UserAgent[] = "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/58.0.3029.110 Safari/537.36";

// Takes what stands between the first two quotes: "Connected" with its quotes gives the bare word.
// Text without a quote comes back unchanged, and after a single quote the rest is taken.
QByteArray Unquoted(const QByteArray& text)
{
    const int first = text.indexOf('"');
    if (first < 0)
        return text;
    const int second = text.indexOf('"', first + 1);
    return second < 0 ? text.mid(first + 1) : text.mid(first + 1, second - first - 1);
}

bool IsOptimizerEntry(TAutoDialThread& dialer)
{
    // Entry is compared while the dialer's lock is held, so it cannot be changed halfway by
    // another thread that takes the same lock.
    QMutexLocker locker(&dialer.Lock);
    return TextEquals(dialer.Entry, OptimizerDeviceName);
}

void Trace(TAutoDialThread& dialer, const QByteArray& text)
{
    AppendDialerTrace(dialer, LogTimeStamp(false, true) + text + "\r\n");
}
}  // namespace

QByteArray OptimizerStateFromReply(const QByteArray& reply)
{
    QByteArray text = reply;
    if (text.contains('{'))
        text = ExtractBetween(QByteArrayLiteral("{"), QByteArrayLiteral("}"), text);
    // The pairs are looked at in turn, so the state is found wherever the router lists it.
    QByteArray state = QByteArrayLiteral("status unknown");
    for (const QByteArray& pair : text.split(',')) {
        // The first colon splits a pair, so further colons stay in the value. A piece without a
        // colon can never match, even if its text is the wanted key.
        const int colon = pair.indexOf(':');
        const QByteArray key = Unquoted(TrimBlanks(colon < 0 ? pair : pair.left(colon)));
        if (colon >= 0 && TextEquals(TrimBlanks(key), "statusstring")) {
            state = Unquoted(TrimBlanks(pair.mid(colon + 1)));
            break;
        }
    }
    // The new wording is what PollStatus compares as well as shows: "Connecting..." matches
    // neither the connected nor the disconnected names, so it sets no flag.
    ReplaceAllNoCase(QByteArrayLiteral("Connecting/Disconnecting"), QByteArrayLiteral("Connecting..."), state);
    return state;
}

// Builds two parts, cbi.submit with the value 1 and the button's field with its caption. Each part
// opens with "--" and the boundary, and the closing line has a further "--" behind it. The
// boundary must be the one named in the Content-Type header, or the router cannot split the form.
QByteArray OptimizerButtonForm(const QByteArray& boundary, bool disconnect)
{
    const QByteArray button = disconnect ? QByteArrayLiteral("Disconnect") : QByteArrayLiteral("Connect");
    const QByteArray field = disconnect ? QByteArrayLiteral("cbid.tools.1.disconnect") : QByteArrayLiteral("cbid.tools.1.connect");
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"cbi.submit\"\r\n\r\n1\r\n" + "--" +
           boundary + "\r\n" + "Content-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + button + "\r\n" +
           "--" + boundary + "--\r\n";
}

// Two presses within one second get the same boundary. That does no harm, since a boundary only
// has to be absent from the content of its own form.
QByteArray OptimizerBoundary()
{
    return "----WebKitFormBoundary." + MD5Hex(FormatDateTimeFixed(QByteArrayLiteral("yymmddhhnnss"), ProgramNow())).left(16);
}

QByteArray OptimizerShownReply(const QByteArray& reply)
{
    // The size is that of the whole reply: 1500 bytes are shown as the first 32 and " (1500
    // bytes)".
    return reply.left(32) + " (" + QByteArray::number(reply.size()) + " bytes)";
}

TOptimizerDevice::TOptimizerDevice() = default;
// Defined here because the header only declares TDeviceHttp, and deleting the object held by http_
// needs the complete type.
TOptimizerDevice::~TOptimizerDevice() = default;

// Creates the HTTP object once but reads the address again each time, so a changed setting takes
// effect at the next login. PollStatus and PressButton use http_ unchecked and rely on a Login
// having come first.
bool TOptimizerDevice::Init(TAutoDialThread& dialer)
{
    if (!http_)
        http_ = std::make_unique<TDeviceHttp>();
    address_ = FillDeviceLogin(dialer, OptimizerAddressKey, OptimizerDefaultAddress, OptimizerUserNameKey,
                               OptimizerDefaultUserName, OptimizerPasswordKey, OptimizerDefaultPassword)
                   .Address;
    return true;
}

void TOptimizerDevice::Free()
{
    http_.reset();
}

void TOptimizerDevice::SetHeaders(bool connection, const QByteArray& contentType)
{
    // One HTTP object serves logins, polls and presses, so the headers of the previous request,
    // above all its Content-Type, have to go first.
    http_->ClearHeaders();
    http_->AddHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("max-age=0"));
    http_->AddHeader(QByteArrayLiteral("User-Agent"), QByteArray(UserAgent));
    if (connection)
        http_->AddHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("Keep-Alive"));
    http_->AddHeader(QByteArrayLiteral("Accept"),
                     QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"));
    // Replies are read as they come: no compressed encodings are offered.
    http_->AddHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    http_->AddHeader(QByteArrayLiteral("Accept-Language"), QByteArrayLiteral("en-US,en;q=0.8"));
    http_->AddHeader(QByteArrayLiteral("Content-Type"), contentType);
}

bool TOptimizerDevice::Login(TAutoDialThread& dialer, int timeoutMs)
{
    Init(dialer);
    const TDeviceLogin login = FillDeviceLogin(dialer, OptimizerAddressKey, OptimizerDefaultAddress,
                                               OptimizerUserNameKey, OptimizerDefaultUserName, OptimizerPasswordKey,
                                               OptimizerDefaultPassword);
    // A path left from an earlier login may hold that login's redirect target; a new login has to
    // start at the login page.
    BasePath = OptimizerLoginPath;
    http_->TimeoutMs = timeoutMs;
    // The redirect has to be seen here, because its Location becomes the BasePath for the later
    // pages.
    http_->FollowRedirects = false;
    SetHeaders(true, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Form-encoded so that "&" or "=" in a name or password cannot split the form.
    const QByteArray body = "luci_username=" + FormEncode(login.UserName) + "&luci_password=" + FormEncode(login.Password);
    // The trace gets a copy of the form with the password masked; the real body must not be
    // traced.
    const QByteArray traced = "luci_username=" + FormEncode(login.UserName) + "&luci_password=*****";
    for (int redirects = 0;; ++redirects) {
        Trace(dialer, " Login Sent: " + traced);
        const THttpReply reply = http_->Request(QByteArrayLiteral("POST"), address_, BasePath, body);
        if (reply.Ok && reply.Status == 302 && !reply.Location.isEmpty() && redirects < MaxLoginRedirects) {
            BasePath = LocationPath(reply.Location);
            // The page constants begin with "/", so "/cgi-bin/luci/" is cut to "/cgi-bin/luci" to
            // avoid a double slash. A path that is just "/" is kept.
            while (BasePath.size() > 1 && BasePath.endsWith('/'))
                BasePath.chop(1);
            Trace(dialer, " Login Redirect: " + reply.ErrorMessage);
            continue;
        }
        if (!reply.ErrorMessage.isEmpty()) {
            // An unreachable router is an ordinary state and is shown as device status; other
            // errors go to the dialer's log. Either way the window is notified after the text has
            // been queued.
            if (PosNoCase("socket error", reply.ErrorMessage) > 0 || PosNoCase("timeout", reply.ErrorMessage) > 0)
                dialer.DeviceStatusQueue.Add(QByteArrayLiteral("status:No connection to \"Optimizer\""));
            else
                dialer.AddLogLine("Exception in PollStatus " + reply.ErrorMessage);
            NotifyDialerWindow(dialer);
            Trace(dialer, " Login Error: " + reply.ErrorMessage);
            return false;
        }
        Trace(dialer, " Login Rcvd: " + OptimizerShownReply(reply.Body));
        return true;
    }
}

// True means that the router answered, not that the link is up. A login made on the way uses the
// same time-out for each of its requests, so a poll can last longer than timeoutMs.
bool TOptimizerDevice::PollStatus(TAutoDialThread& dialer, int timeoutMs)
{
    if (!IsOptimizerEntry(dialer))
        return false;
    if (!LoggedIn)
        LoggedIn = Login(dialer, timeoutMs);
    if (!LoggedIn)
        return false;
    http_->TimeoutMs = timeoutMs;
    // Unlike in Login, the redirect target is of no interest here, just the page at its end.
    http_->FollowRedirects = true;
    SetHeaders(true, QByteArrayLiteral("text/html"));
    const QByteArray path = BasePath + OptimizerStatusPage;
    Trace(dialer, " StatusPoll Sent: GET " + address_ + path);
    const THttpReply reply = http_->Request(QByteArrayLiteral("GET"), address_, path);
    if (!reply.ErrorMessage.isEmpty()) {
        Trace(dialer, " StatusPoll Error: " + reply.ErrorMessage);
        // PosNoCase gives 0 when the text is absent. A connection the router closed in the normal
        // way fails the poll too, but is only traced and does not fill the dialer's log.
        if (PosNoCase("Closed Gracefully", reply.ErrorMessage) == 0) {
            dialer.AddLogLine("Exception in PollStatus " + reply.ErrorMessage);
            NotifyDialerWindow(dialer);
        }
        return false;
    }
    Trace(dialer, " StatusPoll Rcvd: " + OptimizerShownReply(reply.Body));
    LastState = OptimizerStateFromReply(reply.Body);
    // The flags are set here and not cleared: a state in between leaves both as they were. Connect
    // and Disconnect reset them before they wait for news.
    if (IsOneOfNoCase(LastState, QByteArrayLiteral("Disconnected,Unknown")))
        dialer.Disconnected = true;
    else if (TextEquals(LastState, "Connected"))
        dialer.Connected = true;
    dialer.DeviceStatusQueue.Add("status:Optimizer " + LastState);
    NotifyDialerWindow(dialer);
    return true;
}

bool TOptimizerDevice::PressButton(TAutoDialThread& dialer, bool disconnect, int timeoutMs)
{
    const QByteArray name = disconnect ? QByteArrayLiteral("Disconnect") : QByteArrayLiteral("Connect");
    http_->TimeoutMs = timeoutMs;
    http_->FollowRedirects = false;
    const QByteArray boundary = OptimizerBoundary();
    SetHeaders(disconnect, "multipart/form-data; boundary=" + boundary);
    // Set and shown before the request, which may block for the whole time-out. The next answered
    // poll replaces it with the router's own state.
    LastState = disconnect ? QByteArrayLiteral("Disconnecting") : QByteArrayLiteral("Connecting");
    dialer.DeviceStatusQueue.Add("status:Optimizer " + LastState);
    NotifyDialerWindow(dialer);
    const QByteArray body = OptimizerButtonForm(boundary, disconnect);
    Trace(dialer, ' ' + name + " Sent: " + body);
    const THttpReply reply = http_->Request(QByteArrayLiteral("POST"), address_, BasePath + OptimizerButtonPage, body);
    // The 302 is taken as the form being accepted. Its target is not fetched, since the polls
    // report what became of the link.
    if (reply.Ok && reply.Status == 302) {
        Trace(dialer, disconnect ? QByteArrayLiteral(" Redirect during Disconnect, ignored...")
                                 : QByteArrayLiteral(" Connect Redirect (ignored)"));
        return true;
    }
    if (!reply.ErrorMessage.isEmpty()) {
        dialer.AddLogLine((disconnect ? "Exception in Disconnect " : "Exception in Optimizer Connect ") + reply.ErrorMessage);
        NotifyDialerWindow(dialer);
        Trace(dialer, ' ' + name + " Error: " + reply.ErrorMessage);
        return false;
    }
    LastReply = reply.Body;
    Trace(dialer, ' ' + name + " Rcvd: " + OptimizerShownReply(reply.Body));
    return true;
}

bool TOptimizerDevice::Connect(TAutoDialThread& dialer)
{
    if (!IsOptimizerEntry(dialer))
        return false;
    // Without a state yet the router is asked first: a link never seen up is not taken as up.
    if (LastState.isEmpty())
        PollStatus(dialer);
    if (!LastState.isEmpty() && !IsOneOfNoCase(LastState, QByteArrayLiteral("Disconnected,Disconnecting,Unknown"))) {
        dialer.AddLogLine(QByteArrayLiteral("Optimizer already connected..."));
        return true;
    }
    // When the poll above failed at its login, this is a second attempt before the dial is given
    // up.
    if (!LoggedIn)
        LoggedIn = Login(dialer);
    if (!LoggedIn)
        return false;
    // A link seen down before the press is not the dial failing: only the polls after it count.
    dialer.Connected = false;
    dialer.Disconnected = false;
    return PressButton(dialer, false, 60000);
}

bool TOptimizerDevice::Disconnect(TAutoDialThread& dialer, bool quick)
{
    if (!IsOptimizerEntry(dialer))
        return false;
    const int timeoutMs = quick ? 3000 : 60000;
    bool sent = false;
    // With the link down or going down no button is pressed, and the disconnect counts as done.
    if (IsOneOfNoCase(LastState, QByteArrayLiteral("Disconnected,Disconnecting"))) {
        dialer.Disconnected = true;
    } else {
        if (!LoggedIn)
            LoggedIn = Login(dialer, timeoutMs);
        if (LoggedIn)
            sent = PressButton(dialer, true, timeoutMs);
    }
    // The flag may still be set from an earlier poll, so it is cleared first and only a poll after
    // the press can confirm.
    if (sent) {
        dialer.Disconnected = false;
        // A quick disconnect (at shutdown) keeps its short time-outs for the polls too.
        return AwaitDisconnectConfirmed(dialer, ConfirmLimitSeconds, ConfirmIntervalMs,
                                        [&] { PollStatus(dialer, timeoutMs); });
    }
    return dialer.Disconnected.load();
}

void InstallOptimizer()
{
    // The name has to equal OptimizerDeviceName, which IsOptimizerEntry compares with the dialer's
    // entry; otherwise the installed device would refuse its work.
    InstallDialDevice(QByteArrayLiteral("Optimizer"), [] { return std::make_unique<TOptimizerDevice>(); });
}
