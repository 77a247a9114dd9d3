#pragma once
// Iridium GO! control: the link dialer's device for the entry "Iridium GO!". Reads the terminal's
// status, starts and stops its Internet data call and reads its GPS position through SOAP requests
// posted to "http://" + address + "/sdk/sdk.php". Results go to the dialer's log, its connected and
// disconnected flags and its device status queue ("status:" and "position:" lines).
//
// Threads: made and used only on the dialer thread (through TDialDevice); the device status queue
// is a TThreadStringList.

#include <QByteArray>

#include <memory>

#include "LinkDialer.h"

class TDeviceHttp;

// User settings [Dialer] with the terminal's built-in values as defaults; the dialer's request
// fields, when given, win over them.
inline constexpr char DialerSettingsSection[] = "Dialer";
inline constexpr char IridiumGoAddressKey[] = "Iridium GO Address";
inline constexpr char IridiumGoUserNameKey[] = "Iridium GO User Name";
inline constexpr char IridiumGoPasswordKey[] = "Iridium GO Password";
inline constexpr char IridiumGoDefaultAddress[] = "192.168.0.1";
inline constexpr char IridiumGoDefaultUserName[] = "morzy";
inline constexpr char IridiumGoDefaultPassword[] = "morzy";

inline constexpr char IridiumGoDeviceName[] = "Iridium GO!";

// "Disconnected", "Dialing", ... for the connection status code; empty outside the list.
QByteArray IridiumStatusName(int code);
// "Unknown", "PPPD launch error", ... for the termination reason code; empty outside the list.
QByteArray IridiumTerminationReason(int code);

// The text between "<tag>" and its matching "</tag>" (nesting counted, any case); empty when none.
QByteArray XmlTagValue(const QByteArray& tag, const QByteArray& text);
// The next element with the tag at or after position (1-based); position is left at its closing
// tag. False when there is none.
bool NextXmlElement(int& position, const QByteArray& tag, const QByteArray& text, QByteArray& content);
// One query: "tag" (the first such element) or "tag=name" (the element whose Name is the name, its
// Value). Empty when not found.
QByteArray XmlQueryValue(const QByteArray& query, const QByteArray& xml);
// Queries split at ";" and ","; their values joined by ",".
QByteArray XmlQueryValues(const QByteArray& queries, const QByteArray& xml);

// The SOAP request texts, with "#username#", "#password#" and "#firewallstring#" still in them.
QByteArray IridiumSoapEnvelope(const QByteArray& body);
QByteArray IridiumStatusRequest();
QByteArray IridiumAllRequest();
QByteArray IridiumCallRequest();
QByteArray IridiumConnectRequest();
QByteArray IridiumDisconnectRequest();
QByteArray IridiumGpsOnRequest();

class TIridiumGoDevice : public TDialDevice
{
public:
    TIridiumGoDevice();
    ~TIridiumGoDevice() override;

    bool Dial(TAutoDialThread& dialer) override { return Connect(dialer); }
    bool HangUpLink(TAutoDialThread& dialer, bool quick) override { return Disconnect(dialer, quick); }
    void PollDeviceStatus(TAutoDialThread& dialer) override { PollStatus(dialer); }
    void PollDevicePosition(TAutoDialThread& dialer) override { PollPosition(dialer); }

    // Posts the request (placeholders filled, values XML-escaped); the reply body, empty on failure.
    QByteArray SoapRequest(TAutoDialThread& dialer, const QByteArray& request, int timeoutSeconds);
    bool PollStatus(TAutoDialThread& dialer);
    bool PollPosition(TAutoDialThread& dialer);
    bool Connect(TAutoDialThread& dialer);
    bool Disconnect(TAutoDialThread& dialer, bool quick);

    QByteArray LastConnectionStatus;
    // Waiting for a disconnect to be confirmed: one status poll per interval, up to the limit.
    int ConfirmIntervalMs = 1000;
    int ConfirmLimitSeconds = 30;

private:
    std::unique_ptr<TDeviceHttp> http_;
};

// InstallDialDevice("Iridium GO!", ...): called once at start-up.
void InstallIridiumGo();
