#pragma once
// The link dialer: one worker thread that brings a dial-up entry or a satellite device's link up and
// down for every window, one request at a time, writing its progress to "Dialer.log" and to a
// display queue and calling the requesting window's notifier (its WM_USER + 12).
//
// Threads: the request functions run on the main thread and write the request fields under the
// thread's lock; the worker reads them. The dial-up layer's notifier runs on another thread and only
// sets flags, the error text and log lines. Notifiers are called on the worker thread: a window
// posts them to itself.

#include <QByteArray>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "Event.h"
#include "ProgramClock.h"
#include "ThreadStringList.h"

class TRasLayer;

using TDialerNotify = std::function<void()>;

enum TDialerState { dsIdle = 0, dsDialing = 1, dsConnected = 2, dsDisconnecting = 3, dsFinished = 4 };

class TAutoDialThread;

// A device that brings its own link up ("Iridium GO!", "Optimizer"); installed by name.
class TDialDevice
{
public:
    virtual ~TDialDevice() = default;
    // True when the link was started; the device's status polls then set the dialer's flags.
    virtual bool Dial(TAutoDialThread& dialer) = 0;
    virtual bool HangUpLink(TAutoDialThread& dialer, bool quick) = 0;
    virtual void PollDeviceStatus(TAutoDialThread& dialer) = 0;
    virtual void PollDevicePosition(TAutoDialThread& dialer) = 0;
};
using TDialDeviceCreator = std::function<std::unique_ptr<TDialDevice>()>;
void InstallDialDevice(const QByteArray& name, TDialDeviceCreator creator);

// After a device's disconnect command: polls every intervalMs until the dialer reads Disconnected
// or limitSeconds pass on the clock (a poll the device does not answer takes its whole time-out; a
// clock set back meanwhile does not lengthen the wait). True when the disconnect was confirmed.
bool AwaitDisconnectConfirmed(TAutoDialThread& dialer, int limitSeconds, int intervalMs,
                              const std::function<void()>& poll);

class TAutoDialThread : public QThread
{
public:
    TAutoDialThread();
    ~TAutoDialThread() override;

    // Request fields (under Lock).
    QMutex Lock;
    QByteArray Entry, Address, UserName, Password, FirewallText, HostToCheck;
    bool CheckFirst = false;
    int DialTimeout = 0;  // seconds
    TDialerNotify Window;
    std::atomic<bool> DialRequested{false}, Dialing{false}, HangUpRequested{false}, StatusRequested{false},
        PositionRequested{false};

    // Results.
    std::atomic<int> State{dsIdle};
    std::atomic<bool> Done{false};
    std::atomic<bool> Connected{false}, Disconnected{true};
    std::atomic<bool> DialedByUs{false}, WasConnected{false}, Reachable{false};
    QByteArray ErrorText() const;
    void SetErrorText(const QByteArray& text);

    TThreadStringList LogQueue, DisplayQueue, DeviceStatusQueue;
    // The telnet window's "Show Details" and the devices' HTTP trace.
    std::atomic<bool> Details{false};
    std::atomic<bool> TraceOn{false};
    QByteArray TraceFileName;

    // Pings the host; true on an echo reply within 5 s. Tests replace it.
    std::function<bool(const QByteArray& host)> Ping;

    // "yyyy/mm/dd hh:nn:ss <entry or Dialer>: text" to the log and display queues, appended to
    // LogsFolder + "Dialer.log"; notifies the window. Empty texts are skipped.
    void AddLogLine(const QByteArray& text);
    void Wake();
    // Sets quit, wakes and waits up to 10 s in 100 ms steps for the body to end; true when it did.
    bool StopAndWait();

    int RasRetryCount = 0;
    TDateTime Deadline = 0;

protected:
    void run() override;

private:
    void Cycle();
    void StartDial();
    bool Dial();
    bool HangUpLink(bool quick);
    void PollDeviceStatus();
    void PollDevicePosition();
    int CountRasConnections();
    void RasNotify(int state, int error);
    void NotifyWindow();
    TDialDevice* Device();
    TDateTime DialTimeoutDays() const;

    mutable QMutex errorLock_;
    QByteArray errorText_;
    TEvent wake_{true, false};
    std::atomic<bool> quit_{false}, finished_{false};
    quintptr rasHandle_ = 0;
    QByteArray deviceName_;
    std::unique_ptr<TDialDevice> device_;
};

// The one dialer; null until the first request made it.
TAutoDialThread* AutoDialThread();

bool DialerStartDial(const QByteArray& entry, const TDialerNotify& window, bool checkFirst, const QByteArray& hostToCheck,
                     const QByteArray& address, const QByteArray& userName, const QByteArray& password,
                     const QByteArray& firewallText);
bool DialerHangUp();
bool DialerRequestStatus(const QByteArray& device, const TDialerNotify& window, const QByteArray& address,
                         const QByteArray& userName, const QByteArray& password);
bool DialerRequestPosition(const QByteArray& device, const TDialerNotify& window, const QByteArray& address,
                           const QByteArray& userName, const QByteArray& password);
bool DialerOperationDone();
bool DialerIsConnected();
bool DialerGetPhoneBookEntries(QByteArrayList& names);
// At shutdown: stops and frees the dialer; true when it stopped in time (one that did not is left).
bool StopAutoDialThread();
