#include "IridiumGo.h"

#include "DebugLog.h"
#include "HtmlToText.h"
#include "IridiumGoHttp.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <QThread>

namespace {
const char StatusNames[] = "Disconnected,Dialing,Negotiating,Authenticated,Connected,Terminating,Terminated";
const char TerminationReasons[] =
    "Unknown,PPPD launch error,Peer request,System error,Options error,User root error,kernel PPP error,"
    "Terminate by signal,Serial port lock error,Serial port open error,Connect script failed,PTY command error,"
    "PPP negotiation failed,PPP Authentication failed,Terminate like idle,Terminate like timeout,Callback,No echo,"
    "Modem hang-up,Loopback detected,Init script failed,Authentication failed";

const char Credentials[] =
    "<userCredentials><userName>#username#</userName><password>#password#</password></userCredentials>";

QByteArray ListItem(const char* list, int index)
{
    const QByteArrayList items = QByteArray(list).split(',');
    return index >= 0 && index < items.size() ? items[index] : QByteArray();
}

QByteArray XmlEscaped(const QByteArray& text)
{
    QByteArray escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

QByteArray StatusNameOf(const QByteArray& reply)
{
    bool ok = false;
    int code = XmlQueryValue(QByteArrayLiteral("status=Internet connection status"), reply).trimmed().toInt(&ok);
    if (!ok)
        code = 0;
    return IridiumStatusName(code);
}

QByteArray ConnectOption(const QByteArray& name, const QByteArray& value)
{
    return "<options><name>" + name + "</name><value>" + value + "</value><dataType>bool</dataType></options>";
}

QByteArray EntryOf(TAutoDialThread& dialer)
{
    QMutexLocker locker(&dialer.Lock);
    return dialer.Entry;
}
}  // namespace

QByteArray IridiumStatusName(int code)
{
    return ListItem(StatusNames, code);
}

QByteArray IridiumTerminationReason(int code)
{
    return ListItem(TerminationReasons, code);
}

QByteArray XmlTagValue(const QByteArray& tag, const QByteArray& text)
{
    return ExtractBetweenText('<' + tag + '>', "</" + tag + '>', text);
}

bool NextXmlElement(int& position, const QByteArray& tag, const QByteArray& text, QByteArray& content)
{
    content.clear();
    const QByteArray open = '<' + tag + '>';
    const QByteArray close = "</" + tag + '>';
    const int start = PosFromNoCase(qMax(position, 1), open, text);
    if (start == 0)
        return false;
    const int contentStart = start + int(open.size());
    int depth = 0;
    // Each search goes on from where the last one stopped, so deep nesting is read in one pass.
    int nextOpen = PosFromNoCase(contentStart, open, text);
    int nextClose = PosFromNoCase(contentStart, close, text);
    for (;;) {
        if (nextClose == 0)
            return false;
        if (nextOpen != 0 && nextOpen < nextClose) {
            ++depth;
            const int scan = nextOpen + int(open.size());
            nextOpen = PosFromNoCase(scan, open, text);
            if (nextClose < scan)
                nextClose = PosFromNoCase(scan, close, text);
            continue;
        }
        if (depth == 0) {
            content = text.mid(contentStart - 1, nextClose - contentStart);
            position = nextClose;
            return true;
        }
        --depth;
        const int scan = nextClose + int(close.size());
        nextClose = PosFromNoCase(scan, close, text);
        if (nextOpen != 0 && nextOpen < scan)
            nextOpen = PosFromNoCase(scan, open, text);
    }
}

QByteArray XmlQueryValue(const QByteArray& query, const QByteArray& xml)
{
    const int equals = query.indexOf('=');
    if (equals < 0) {
        int position = 1, length = 0;
        QByteArray content;
        FindHtmlElement(query.trimmed(), position, length, content, xml);
        return content;
    }
    const QByteArray tag = query.left(equals).trimmed();
    const QByteArray name = query.mid(equals + 1).trimmed();
    int position = 1;
    QByteArray element;
    while (NextXmlElement(position, tag, xml, element)) {
        if (TextEquals(TrimBlanks(XmlTagValue(QByteArrayLiteral("Name"), element)), name))
            return XmlTagValue(QByteArrayLiteral("Value"), element);
    }
    return QByteArray();
}

QByteArray XmlQueryValues(const QByteArray& queries, const QByteArray& xml)
{
    QByteArray list = queries;
    list.replace(';', ',');
    QByteArrayList values;
    for (const QByteArray& query : list.split(','))
        values << XmlQueryValue(TrimBlanks(query), xml);
    return values.join(',');
}

QByteArray IridiumSoapEnvelope(const QByteArray& body)
{
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\""
           "xmlns:sdk=\"http://iridiumgo/sdk/\">"
           "<soapenv:Header/><soapenv:Body>" +
           body + "</soapenv:Body></soapenv:Envelope>";
}

QByteArray IridiumStatusRequest()
{
    return IridiumSoapEnvelope(QByteArrayLiteral("<sdk:getStatus>") + Credentials +
                               "<request><options><name>iridium</name></options><options><name>active call</name>"
                               "</options></request></sdk:getStatus>");
}

QByteArray IridiumAllRequest()
{
    return IridiumSoapEnvelope(QByteArrayLiteral("<sdk:getStatus>") + Credentials +
                               "<request><options><name>all</name></options></request></sdk:getStatus>");
}

QByteArray IridiumCallRequest()
{
    return IridiumSoapEnvelope(QByteArrayLiteral("<sdk:getStatus>") + Credentials +
                               "<request><options><name>active call</name></options></request></sdk:getStatus>");
}

QByteArray IridiumConnectRequest()
{
    return IridiumSoapEnvelope(QByteArrayLiteral("<sdk:performTask>") + Credentials +
                               "<taskList><requestList><taskID>2</taskID>" +
                               ConnectOption("set state", "true") +
                               ConnectOption("Firewall allow all traffic", "false") +
                               ConnectOption("Firewall exceptions", "#firewallstring#") +
                               ConnectOption("Enable DNS forwarding", "false") +
                               ConnectOption("Dial number", "5999381921007") +
                               "</requestList></taskList></sdk:performTask>");
}

QByteArray IridiumDisconnectRequest()
{
    return IridiumSoapEnvelope(QByteArrayLiteral("<sdk:performTask>") + Credentials +
                               "<taskList><requestList><taskID>2</taskID>" + ConnectOption("set state", "false") +
                               "</requestList></taskList></sdk:performTask>");
}

QByteArray IridiumGpsOnRequest()
{
    return IridiumSoapEnvelope(QByteArrayLiteral("<sdk:performTask>") + Credentials +
                               "<taskList><requestList><taskID>9</taskID></requestList></taskList>"
                               "</sdk:performTask>");
}

TIridiumGoDevice::TIridiumGoDevice() = default;
TIridiumGoDevice::~TIridiumGoDevice() = default;

QByteArray TIridiumGoDevice::SoapRequest(TAutoDialThread& dialer, const QByteArray& request, int timeoutSeconds)
{
    const TDeviceLogin login = FillDeviceLogin(dialer, IridiumGoAddressKey, IridiumGoDefaultAddress,
                                               IridiumGoUserNameKey, IridiumGoDefaultUserName,
                                               IridiumGoPasswordKey, IridiumGoDefaultPassword);
    QByteArray firewall;
    {
        QMutexLocker locker(&dialer.Lock);
        firewall = dialer.FirewallText;
    }
    // The values are escaped so that a "<" or "&" in them cannot break the envelope.
    QByteArray text = ReplacedAllNoCase("#firewallstring#", XmlEscaped(firewall), request);
    ReplaceAllNoCase("#username#", XmlEscaped(login.UserName), text);
    QByteArray traced = ReplacedAllNoCase("#password#", QByteArrayLiteral("*****"), text);
    ReplaceAllNoCase("#password#", XmlEscaped(login.Password), text);

    if (!http_)
        http_ = std::make_unique<TDeviceHttp>();
    http_->TimeoutMs = timeoutSeconds * 1000;
    http_->FollowRedirects = false;
    http_->ClearHeaders();
    const THttpReply reply = http_->Request(QByteArrayLiteral("POST"), login.Address, QByteArrayLiteral("/sdk/sdk.php"),
                                            text, QByteArrayLiteral("text/xml;charset=UTF-8"));
    const QByteArray body = reply.ErrorMessage.isEmpty() ? reply.Body : QByteArray();
    AppendDialerTrace(dialer, LogTimeStamp(false, true) + " Sent: " + traced + "\r\n\r\n");
    AppendDialerTrace(dialer, LogTimeStamp(false, true) + " Rcvd: " + body + "\r\n\r\n");
    if (!reply.ErrorMessage.isEmpty()) {
        if (PosNoCase("socket error", reply.ErrorMessage) > 0 || PosNoCase("timeout", reply.ErrorMessage) > 0)
            dialer.DeviceStatusQueue.Add(QByteArrayLiteral("status:No connection to \"Iridium GO!\""));
        else
            dialer.AddLogLine("Exception in PollStatus " + reply.ErrorMessage);
        NotifyDialerWindow(dialer);
        http_.reset();
        return QByteArray();
    }
    return body;
}

bool TIridiumGoDevice::PollStatus(TAutoDialThread& dialer)
{
    if (!TextEquals(EntryOf(dialer), IridiumGoDeviceName))
        return false;
    const bool details = dialer.Details.load();
    if (details)
        dialer.AddLogLine(QByteArrayLiteral("GO Status requested"));
    const QByteArray reply = SoapRequest(dialer, IridiumStatusRequest(), 60);
    if (reply.isEmpty()) {
        if (details)
            dialer.AddLogLine(QByteArrayLiteral("GO Status received (empty)"));
        return false;
    }
    const QByteArray signal = XmlQueryValue(QByteArrayLiteral("status=Iridium signal strength"), reply) + "/5";
    const QByteArray registration = XmlQueryValue(QByteArrayLiteral("status=Iridium registration"), reply);
    const QByteArray connection = StatusNameOf(reply);
    bool ok = false;
    const int reasonCode =
        XmlQueryValue(QByteArrayLiteral("status=Internet termination reason"), reply).trimmed().toInt(&ok);
    const QByteArray reason = ok ? IridiumTerminationReason(reasonCode) : QByteArray();
    const QByteArray call = XmlQueryValue(QByteArrayLiteral("status=Call status"), reply);

    if (TextDiffers(connection, LastConnectionStatus)) {
        if (!reason.isEmpty() && !IsOneOfNoCase(reason, QByteArrayLiteral("Unknown,Disconnected")))
            dialer.AddLogLine("Iridium Connection Status= " + connection + " (" + reason + ")");
        LastConnectionStatus = connection;
    }
    if (IsOneOfNoCase(connection, QByteArrayLiteral("Terminated,Disconnected,Unknown")))
        dialer.Disconnected = true;
    else if (TextEquals(connection, "Connected"))
        dialer.Connected = true;

    QByteArray line = "Sat Signal=\"" + signal + "\"  " + registration + ", " + connection;
    if (!TextEquals(call, "idle"))
        line += " (call active)";
    dialer.DeviceStatusQueue.Add("status:" + line);
    NotifyDialerWindow(dialer);
    if (details)
        dialer.AddLogLine("GO Status received: " + line);
    return true;
}

bool TIridiumGoDevice::PollPosition(TAutoDialThread& dialer)
{
    const bool details = dialer.Details.load();
    if (details)
        dialer.AddLogLine(QByteArrayLiteral("GO Location Requested"));
    const QByteArray reply = SoapRequest(dialer, IridiumAllRequest(), 60);
    if (details)
        dialer.AddLogLine(QByteArrayLiteral("GO Location Received"));
    if (reply.isEmpty())
        return false;
    if (!TextEquals(TrimBlanks(XmlQueryValue(QByteArrayLiteral("status=Is GPS powered on"), reply)), "true")) {
        const QByteArray answer = SoapRequest(dialer, IridiumGpsOnRequest(), 60);
        return TrimBlanks(XmlQueryValue(QByteArrayLiteral("ResponseCode"), answer)) == "1";
    }
    if (!TextEquals(TrimBlanks(XmlQueryValue(QByteArrayLiteral("status=Valid location data"), reply)), "true") ||
        TrimBlanks(XmlQueryValue(QByteArrayLiteral("status=Location Source"), reply)) != "1" ||
        !TextEquals(TrimBlanks(XmlQueryValue(QByteArrayLiteral("status=GPS fix"), reply)), "true"))
        return false;
    const QByteArray latitude = XmlQueryValue(QByteArrayLiteral("status=Latitude"), reply);
    const QByteArray longitude = XmlQueryValue(QByteArrayLiteral("status=Longitude"), reply);
    const QByteArray time = XmlQueryValue(QByteArrayLiteral("status=Time"), reply);
    if (latitude.isEmpty() || longitude.isEmpty() || time.isEmpty())
        return false;
    const QByteArray position = latitude + ',' + longitude + ',' + time;
    dialer.DeviceStatusQueue.Add("position:" + position);
    if (details)
        dialer.AddLogLine("Position updated from Iridium GO: " + position);
    NotifyDialerWindow(dialer);
    return true;
}

bool TIridiumGoDevice::Connect(TAutoDialThread& dialer)
{
    const QByteArray call = SoapRequest(dialer, IridiumCallRequest(), 60);
    if (call.isEmpty())
        return false;
    if (!IsOneOfNoCase(StatusNameOf(call), QByteArrayLiteral("Disconnected,Unknown"))) {
        dialer.AddLogLine(QByteArrayLiteral("Device in use, try later"));
        return false;
    }
    const QByteArray reply = SoapRequest(dialer, IridiumConnectRequest(), 60);
    if (reply.isEmpty())
        return false;
    dialer.AddLogLine(XmlQueryValue(QByteArrayLiteral("message"), reply));
    NotifyDialerWindow(dialer);
    return true;
}

bool TIridiumGoDevice::Disconnect(TAutoDialThread& dialer, bool quick)
{
    const QByteArray call = SoapRequest(dialer, IridiumCallRequest(), quick ? 3 : 60);
    if (call.isEmpty())
        return false;
    if (IsOneOfNoCase(StatusNameOf(call), QByteArrayLiteral("Disconnected,Unknown"))) {
        dialer.Disconnected = true;
        return true;
    }
    const QByteArray reply = SoapRequest(dialer, IridiumDisconnectRequest(), 60);
    if (reply.isEmpty())
        return false;
    dialer.AddLogLine(XmlQueryValue(QByteArrayLiteral("message"), reply));
    NotifyDialerWindow(dialer);
    dialer.Disconnected = false;
    return AwaitDisconnectConfirmed(dialer, ConfirmLimitSeconds, ConfirmIntervalMs, [&] { PollStatus(dialer); });
}

void InstallIridiumGo()
{
    InstallDialDevice(QByteArrayLiteral("Iridium GO!"), [] { return std::make_unique<TIridiumGoDevice>(); });
}
