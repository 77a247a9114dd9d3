#pragma once
// Optimizer router control: the link dialer's device for the entry "Optimizer". Logs in to the
// router's LuCI pages, polls the state of its modem link (pppd) and presses the Connect and
// Disconnect buttons of its modem page by posting the forms a browser would. Results go to the
// dialer's log, its connected and disconnected flags and its device status queue
// ("status:Optimizer " + state).
//
// Threads: made and used only on the dialer thread (through TDialDevice).

#include <QByteArray>

#include <memory>

#include "LinkDialer.h"

class TDeviceHttp;

// User settings [Dialer] with the router's built-in values as defaults; the dialer's request
// fields, when given, win over them.
inline constexpr char OptimizerAddressKey[] = "Optimizer Address";
inline constexpr char OptimizerUserNameKey[] = "Optimizer User Name";
inline constexpr char OptimizerPasswordKey[] = "Optimizer Password";
inline constexpr char OptimizerDefaultAddress[] = "192.168.1.1";
inline constexpr char OptimizerDefaultUserName[] = "ebjswirdwy";
inline constexpr char OptimizerDefaultPassword[] = "plumtarvel";

inline constexpr char OptimizerDeviceName[] = "Optimizer";
inline constexpr char OptimizerLoginPath[] = "/cgi-bin/luci";
inline constexpr char OptimizerStatusPage[] = "/admin/network/modem/pppd_status?_=0.9517041442158976";
inline constexpr char OptimizerButtonPage[] = "/admin/network/modem/status";

// The state in a pppd_status reply: the value of "statusstring" (any case) inside the first
// {...}; "status unknown" when absent; "Connecting/Disconnecting" reads "Connecting...".
QByteArray OptimizerStateFromReply(const QByteArray& reply);
// The multipart form of the Connect (or Disconnect) button.
QByteArray OptimizerButtonForm(const QByteArray& boundary, bool disconnect);
// "----WebKitFormBoundary." + 16 hex digits from the time.
QByteArray OptimizerBoundary();
// A reply in the trace: its first 32 characters + " (" + length + " bytes)".
QByteArray OptimizerShownReply(const QByteArray& reply);

class TOptimizerDevice : public TDialDevice
{
public:
    TOptimizerDevice();
    ~TOptimizerDevice() override;

    bool Dial(TAutoDialThread& dialer) override { return Connect(dialer); }
    bool HangUpLink(TAutoDialThread& dialer, bool quick) override { return Disconnect(dialer, quick); }
    void PollDeviceStatus(TAutoDialThread& dialer) override { PollStatus(dialer); }
    void PollDevicePosition(TAutoDialThread&) override {}  // the router has no position

    bool Init(TAutoDialThread& dialer);
    bool Login(TAutoDialThread& dialer, int timeoutMs = 60000);
    bool PollStatus(TAutoDialThread& dialer, int timeoutMs = 60000);
    bool Connect(TAutoDialThread& dialer);
    bool Disconnect(TAutoDialThread& dialer, bool quick);
    void Free();

    bool LoggedIn = false;
    QByteArray BasePath = OptimizerLoginPath;
    QByteArray LastState;
    QByteArray LastReply;
    // Waiting for a disconnect to be confirmed: one status poll per interval, up to the limit.
    int ConfirmIntervalMs = 1000;
    int ConfirmLimitSeconds = 30;

private:
    void SetHeaders(bool connection, const QByteArray& contentType);
    bool PressButton(TAutoDialThread& dialer, bool disconnect, int timeoutMs);

    std::unique_ptr<TDeviceHttp> http_;
    QByteArray address_;
};

// InstallDialDevice("Optimizer", ...): called once at start-up.
void InstallOptimizer();
