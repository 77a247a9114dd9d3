/*
 * Brings up, takes down and polls one link at a time on a worker thread: a dial-up (RAS) entry or
 * a device with its own registered control. The request functions near the end store their values
 * in the single dialer under its Lock, raise a request flag and wake the thread. run() then has
 * Cycle() serve the flags until none is left or an error text is set; an error ends with a
 * hang-up. Callers follow progress through State, Done and the window callback. For a dial-up
 * entry RasNotify() sets Connected and Disconnected, and Cycle() polls them.
 */
#include "LinkDialer.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "RasDial.h"
#include "StoreFolders.h"
#include "TextUtils.h"

#include <QProcess>

#include <algorithm>
#include <exception>
#include <map>

namespace {
constexpr double SecondsPerDay = 86400.0;

QMutex devicesLock;
// Built on first use, keyed by lower-case device name. Callers hold devicesLock while they touch
// the map.
std::map<QByteArray, TDialDeviceCreator>& DeviceCreators()
{
    static std::map<QByteArray, TDialDeviceCreator> creators;
    return creators;
}

// One echo request decides: true only when the ping program ends normally with exit code 0. A
// program that cannot be started counts as no answer.
bool PingWithProgram(const QByteArray& host)
{
    // The host is a setting; it never becomes an option of the ping program.
    if (host.isEmpty() || host.startsWith('-'))
        return false;
    QProcess process;
    process.start(QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                                           QStringLiteral("5"), AnsiToUnicode(host)});
    if (!process.waitForStarted(5000))
        return false;
    // The program's own 5 second limit covers the wait for a reply, so this longer one catches a
    // ping stuck elsewhere, such as in a name lookup. The wait after kill() lets the process end
    // before QProcess is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::unique_ptr<TAutoDialThread> dialer;
}  // namespace

// A second registration under the same name, in any case, replaces the first, but a device the
// dialer has already created stays in use.
void InstallDialDevice(const QByteArray& name, TDialDeviceCreator creator)
{
    QMutexLocker locker(&devicesLock);
    DeviceCreators()[AsciiLowerText(name)] = std::move(creator);
}

// --- The thread -------------------------------------------------------------------------------------

bool AwaitDisconnectConfirmed(TAutoDialThread& dialer, int limitSeconds, int intervalMs,
                              const std::function<void()>& poll)
{
    // Times are in days: a limit of 30 seconds is 30 / 86400, about 0.00035. If the clock goes
    // back an hour, the end would lie 3630 seconds ahead; the clamp in the loop brings it back to
    // 30.
    const TDateTime limit = limitSeconds / 86400.0;
    TDateTime until = ProgramNow() + limit;
    while (!dialer.Disconnected.load() && ProgramNow() < until) {
        // Sleeps before it polls, so the device gets one interval to act before the first
        // question. The limit is checked between polls only, so a slow poll can overrun it.
        QThread::msleep(intervalMs);
        poll();
        // Further ahead than the limit: the clock was set back since it was set.
        until = std::min(until, ProgramNow() + limit);
    }
    return dialer.Disconnected.load();
}

TAutoDialThread::TAutoDialThread() : Ping(PingWithProgram) {}

// The thread is stopped first because HangUpLink() then runs on the destroying thread and uses the
// same device and handle.
TAutoDialThread::~TAutoDialThread()
{
    if (isRunning())
        StopAndWait();
    // Quietly down only what this thread brought up (a device polled for status is left alone).
    if (DialedByUs.load() || rasHandle_)
        HangUpLink(true);
}

QByteArray TAutoDialThread::ErrorText() const
{
    QMutexLocker locker(&errorLock_);
    return errorText_;
}

void TAutoDialThread::SetErrorText(const QByteArray& text)
{
    QMutexLocker locker(&errorLock_);
    errorText_ = text;
}

// The callback is copied and called outside Lock, so a window that answers with a new request,
// which takes Lock itself, is not blocked by this call.
void TAutoDialThread::NotifyWindow()
{
    TDialerNotify window;
    {
        QMutexLocker locker(&Lock);
        window = Window;
    }
    if (window)
        window();
}

// Drops trailing blanks and control characters, and ignores a text with nothing left. For the
// entry "Office" a line reads "<time> Office: Dialing Office"; with no entry the name is "Dialer".
// Must not be called with Lock held, since it takes Lock here and again in NotifyWindow().
void TAutoDialThread::AddLogLine(const QByteArray& text)
{
    QByteArray trimmed = text;
    while (!trimmed.isEmpty() && quint8(trimmed.back()) <= ' ')
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return;
    QByteArray entry;
    {
        QMutexLocker locker(&Lock);
        entry = Entry;
    }
    const QByteArray line = FormatTimeStamp(true, false) + ' ' + (entry.isEmpty() ? QByteArrayLiteral("Dialer") : entry) +
                            ": " + trimmed;
    LogQueue.Add(line);
    DisplayQueue.Add(line);
    if (!LogsFolder.isEmpty())
        AppendThreadListToFile(LogsFolder + "Dialer.log", LogQueue, true);
    else
        LogQueue.Clear();
    NotifyWindow();
}

// The event is set before the thread starts, so the first wait in run() returns at once. A thread
// whose run() has ended is not started again.
void TAutoDialThread::Wake()
{
    if (!wake_.IsSet())
        wake_.SetEvent();
    if (!isRunning() && !finished_.load())
        start();
}

// Waits up to about 10 seconds (100 times 100 ms) for run() to finish its current work, then up to
// one more for the thread itself to end. False means it may still be running, and the object must
// not be freed.
bool TAutoDialThread::StopAndWait()
{
    quit_ = true;
    wake_.SetEvent();
    if (!isRunning())
        return true;
    for (int i = 0; i < 100; ++i) {
        if (finished_.load())
            return wait(1000);
        QThread::msleep(100);
    }
    return false;
}

TDateTime TAutoDialThread::DialTimeoutDays() const
{
    return DialTimeout / SecondsPerDay;
}

void TAutoDialThread::run()
{
    while (!quit_.load()) {
        // The event only says that something was requested; the request flags say what. On quit,
        // the loop condition ends the thread without another cycle.
        if (!wake_.WaitFor(10000) || quit_.load())
            continue;
        try {
            Cycle();
        } catch (const std::exception& e) {
            WriteDebugLog(1, QByteArrayLiteral("AutoDialerThread exception: ") + e.what());
        } catch (...) {
            WriteDebugLog(1, QByteArrayLiteral("AutoDialerThread exception: unknown"));
        }
        // Set after an exception too, so a caller polling DialerOperationDone() does not wait
        // forever.
        Done = true;
        wake_.ResetEvent();
        NotifyWindow();
    }
    finished_ = true;
}

void TAutoDialThread::Cycle()
{
    // A text left from the previous cycle would keep the loop below from running at all.
    SetErrorText(QByteArray());
    Deadline = ProgramNow() + DialTimeoutDays();
    while (ErrorText().isEmpty() &&
           (DialRequested.load() || HangUpRequested.load() || StatusRequested.load() || PositionRequested.load()) &&
           !quit_.load()) {
        // Dialing tells the two halves of a dial apart: the first pass starts it, and later passes
        // wait for Connected, Disconnected or the deadline.
        if (DialRequested.load() && !Dialing.load()) {
            StartDial();
        } else if (DialRequested.load()) {
            // Further ahead than the time-out: the clock was set back since it was set.
            Deadline = std::min(Deadline, ProgramNow() + DialTimeoutDays());
            PollDeviceStatus();
            if (Connected.load()) {
                QThread::msleep(1000);
                State = dsConnected;
                Done = true;
                DialRequested = false;
                Dialing = false;
                AddLogLine(QByteArrayLiteral("Connection complete"));
            } else if (Disconnected.load()) {
                // The error text ends the loop, and the block after it hangs up and clears
                // DialRequested.
                SetErrorText(QByteArrayLiteral("Connection failed"));
                AddLogLine(ErrorText());
                State = dsFinished;
                Dialing = false;
                Done = true;
            } else if (ProgramNow() > Deadline) {
                SetErrorText(QByteArrayLiteral("Dialup Connection Timeout"));
                AddLogLine(ErrorText());
                State = dsIdle;
                Dialing = false;
                HangUpLink(false);
                Done = true;
            } else {
                QThread::msleep(1000);
            }
        }
        if (HangUpRequested.load()) {
            Deadline = ProgramNow() + DialTimeoutDays();
            // Only a link dialed here is taken down. One that StartDial() found already up is left
            // alone, and just the state goes back to finished so that DialerStartDial() accepts
            // the next request.
            if (DialedByUs.load()) {
                QThread::msleep(1000);
                State = dsDisconnecting;
                AddLogLine(QByteArrayLiteral("Initiating Disconnect"));
                if (HangUpLink(false)) {
                    AddLogLine(QByteArrayLiteral("Disconnect complete, all done"));
                    State = dsFinished;
                } else {
                    AddLogLine(QByteArrayLiteral("Disconnect failed"));
                    State = dsIdle;
                }
                DialedByUs = false;
                Done = true;
            } else if (WasConnected.load()) {
                AddLogLine(QByteArrayLiteral("Modem was already connected, no disconnect"));
                State = dsFinished;
                Done = true;
            } else if (Reachable.load() && State.load() == dsConnected) {
                // The host answered without a dial: the link is not ours to take down, but the
                // window is done with it, so the next dial request is taken again.
                State = dsFinished;
                Done = true;
            }
            // A hang-up that came while the dial was being started leaves no dial awaited.
            Dialing = false;
            HangUpRequested = false;
        }
        if (StatusRequested.load()) {
            Deadline = ProgramNow() + DialTimeoutDays();
            PollDeviceStatus();
            StatusRequested = false;
        }
        if (PositionRequested.load()) {
            Deadline = ProgramNow() + DialTimeoutDays();
            PollDevicePosition();
            PositionRequested = false;
        }
        QThread::msleep(100);
    }
    // When the error came from a failed RAS hang-up, the handle is already cleared and this second
    // HangUpLink() returns at once.
    if (!ErrorText().isEmpty()) {
        State = dsDisconnecting;
        HangUpLink(false);
        DialRequested = false;
        HangUpRequested = false;
        State = dsFinished;
        Done = true;
    }
}

// Leaves in one of three ways: the link is already up and DialRequested is cleared, a dial is
// under way with Dialing set, or the dial could not start and the state is finished.
void TAutoDialThread::StartDial()
{
    Deadline = ProgramNow() + DialTimeoutDays();
    DialedByUs = false;
    WasConnected = false;
    Reachable = false;
    QByteArray host;
    bool checkFirst;
    {
        QMutexLocker locker(&Lock);
        host = HostToCheck;
        checkFirst = CheckFirst;
    }
    if (checkFirst && !host.isEmpty()) {
        const TDateTime started = ProgramNow();
        // Up to three pings, none begun once 30 seconds have passed. With pings that fail after 12
        // seconds, they begin at 0, 12 and 24.
        for (int attempt = 0; attempt < 3 && !Reachable.load() && (ProgramNow() - started) * SecondsPerDay < 30; ++attempt) {
            AddLogLine(QByteArrayLiteral("Checking internet connection..."));
            Reachable = Ping && Ping(host);
        }
    }
    if (Reachable.load()) {
        AddLogLine(QByteArrayLiteral("TCP/IP already connected, dialing skipped"));
        DialRequested = false;
        State = dsConnected;
        Done = true;
        Disconnected = false;
        return;
    }
    if (CountRasConnections() > 0) {
        AddLogLine(QByteArrayLiteral("Dialup Networking is already connected, dialing skipped"));
        WasConnected = true;
        DialRequested = false;
        State = dsConnected;
        Done = true;
        return;
    }
    QByteArray entry;
    {
        QMutexLocker locker(&Lock);
        entry = Entry;
    }
    AddLogLine("Dialing " + entry);
    Connected = false;
    RasRetryCount = 0;
    State = dsDialing;
    if (Dial()) {
        Dialing = true;
    } else {
        AddLogLine(QByteArrayLiteral("Connection failed, aborting"));
        DialRequested = false;
        State = dsFinished;
    }
    // Set after a failed start as well, so a later hang-up request still goes through
    // HangUpLink().
    DialedByUs = true;
}

// Keeps one device object and replaces it when Entry names another, which destroys the old one; a
// pointer from an earlier call is then invalid. Returns null when nothing is registered under the
// name.
TDialDevice* TAutoDialThread::Device()
{
    QByteArray entry;
    {
        QMutexLocker locker(&Lock);
        entry = AsciiLowerText(Entry);
    }
    if (device_ && deviceName_ == entry)
        return device_.get();
    TDialDeviceCreator creator;
    {
        QMutexLocker locker(&devicesLock);
        auto it = DeviceCreators().find(entry);
        if (it == DeviceCreators().end())
            return nullptr;
        // Copied so that the creator runs without devicesLock held.
        creator = it->second;
    }
    device_ = creator();
    deviceName_ = entry;
    return device_.get();
}

namespace {
// Chooses between a device control and the dial-up layer. The names are compared in lower case, so
// a new one must be written that way here.
bool IsDeviceName(const QByteArray& entry)
{
    const QByteArray lower = AsciiLowerText(entry);
    return lower == "iridium go!" || lower == "optimizer";
}
}  // namespace

// True means only that the dial has begun; the outcome comes later through Connected and
// Disconnected, which are cleared first so that an earlier result is not taken for this one.
bool TAutoDialThread::Dial()
{
    Connected = false;
    Disconnected = false;
    QByteArray entry;
    {
        QMutexLocker locker(&Lock);
        entry = Entry;
    }
    if (IsDeviceName(entry)) {
        TDialDevice* device = Device();
        if (!device) {
            WriteDebugLog(1, "Dialer: no control for " + entry + " on this system");
            return false;
        }
        return device->Dial(*this);
    }
    TRasLayer* ras = RasLayer();
    if (rasHandle_)
        HangUpLink(false);
    rasHandle_ = 0;
    TRasDialParams params;
    if (!ras->GetEntryDialParams(entry.left(256), params))
        return false;
    quintptr handle = 0;
    const int result = ras->Dial(params, [this](int state, int error) { RasNotify(state, error); }, handle);
    if (result != 0) {
        // A dial that fails at once can still hand back a handle, which has to be hung up to free
        // the port.
        if (handle)
            ras->HangUp(handle, false);
        return false;
    }
    rasHandle_ = handle;
    return true;
}

// An error below RasErrorPending, such as 0, is plain progress and is only logged. While dialing
// and before the deadline, the first four "no response" errors are counted and logged; the fifth,
// like any other error, sets the error text, which ends Cycle()'s loop.
void TAutoDialThread::RasNotify(int state, int error)
{
    if (error == RasErrorPending) {
        AddLogLine(QByteArrayLiteral("Dialup Connection pending..."));
    } else if (error < RasErrorPending) {
        AddLogLine(RasStateText(state));
    } else if (DialRequested.load() && Dialing.load() && error == RasErrorNoResponses && RasRetryCount <= 3 &&
               ProgramNow() <= Deadline) {
        AddLogLine(QByteArrayLiteral("Error 668, retry"));
        ++RasRetryCount;
    } else {
        const QByteArray text = "Dialup Connection Error " + QByteArray::number(error) + ": " + RasErrorText(error);
        SetErrorText(text);
        AddLogLine(text + " (" + RasStateText(state) + ")");
    }
    if (state == RASCS_Connected)
        Connected = true;
    else if (state == RASCS_Disconnected)
        Disconnected = true;
}

// True means the link is down or there was nothing to hang up. With quick set, a dial-up link is
// checked once without waiting, so false may only mean that the end is not confirmed yet.
bool TAutoDialThread::HangUpLink(bool quick)
{
    QByteArray entry;
    {
        QMutexLocker locker(&Lock);
        entry = Entry;
    }
    if (IsDeviceName(entry)) {
        TDialDevice* device = Device();
        return !device || device->HangUpLink(*this, quick);
    }
    if (!rasHandle_)
        return true;
    TRasLayer* ras = RasLayer();
    const quintptr handle = rasHandle_;
    // Cleared before the call, so no later hang-up uses this handle again.
    rasHandle_ = 0;
    const int result = ras->HangUp(handle, quick);
    if (result != 0) {
        const QByteArray text = "Dialup Disconnect Error " + QByteArray::number(result) + ": " + RasErrorText(result);
        SetErrorText(text);
        if (!quick)
            AddLogLine(text);
        return false;
    }
    // RAS finishes a hang-up after the call has returned; the handle turning invalid is the proof.
    // Allows ten waits of one second.
    for (int waited = 0;; ++waited) {
        int state = 0;
        if (ras->GetConnectStatus(handle, state) == RasErrorInvalidHandle)
            return true;
        if (waited >= 10 || quick) {
            if (!quick)
                AddLogLine(QByteArrayLiteral("Error: RAS Disconnect timed out"));
            return false;
        }
        QThread::msleep(1000);
    }
}

void TAutoDialThread::PollDeviceStatus()
{
    QByteArray entry;
    {
        QMutexLocker locker(&Lock);
        entry = Entry;
    }
    if (!IsDeviceName(entry))
        return;  // the dial-up layer's notifier sets the flags
    if (TDialDevice* device = Device())
        device->PollDeviceStatus(*this);
}

void TAutoDialThread::PollDevicePosition()
{
    if (TDialDevice* device = Device())
        device->PollDevicePosition(*this);
}

int TAutoDialThread::CountRasConnections()
{
    return RasLayer()->CountConnections();
}

// --- Request functions ------------------------------------------------------------------------------

TAutoDialThread* AutoDialThread()
{
    return dialer.get();
}

namespace {
// No lock guards the pointer itself, so the request functions and StopAutoDialThread() must not
// run at the same time.
TAutoDialThread& EnsureDialer()
{
    if (!dialer)
        dialer = std::make_unique<TAutoDialThread>();
    return *dialer;
}

void SetIfGiven(QByteArray& field, const QByteArray& value)
{
    if (!value.isEmpty())
        field = value;
}
}  // namespace

// Refused unless the state is idle or finished, so a connected link needs a hang-up first. An
// empty address, user name or password keeps the earlier value, while an empty firewall text
// replaces it.
bool DialerStartDial(const QByteArray& entry, const TDialerNotify& window, bool checkFirst, const QByteArray& hostToCheck,
                     const QByteArray& address, const QByteArray& userName, const QByteArray& password,
                     const QByteArray& firewallText)
{
    TAutoDialThread& d = EnsureDialer();
    const int state = d.State.load();
    if (state != dsIdle && state != dsFinished)
        return false;
    {
        QMutexLocker locker(&d.Lock);
        // Cleared before the thread wakes, or DialerOperationDone() would still report the
        // previous request.
        d.Done = false;
        d.Entry = entry;
        d.Window = window;
        d.CheckFirst = checkFirst;
        d.HostToCheck = hostToCheck;
        SetIfGiven(d.Address, address);
        SetIfGiven(d.UserName, userName);
        SetIfGiven(d.Password, password);
        d.FirewallText = firewallText;
        if (d.DialTimeout == 0)
            d.DialTimeout = 120;
        d.Dialing = false;
        d.DialRequested = true;
    }
    d.Wake();
    return true;
}

// Withdraws a dial still in progress, so Cycle() stops waiting for it and goes on to the hang-up.
// False when no dialer exists.
bool DialerHangUp()
{
    if (!dialer)
        return false;
    {
        QMutexLocker locker(&dialer->Lock);
        dialer->DialRequested = false;
        dialer->Dialing = false;
        dialer->CheckFirst = false;
        dialer->HangUpRequested = true;
    }
    dialer->Wake();
    return true;
}

namespace {
bool RequestPoll(const QByteArray& device, const TDialerNotify& window, const QByteArray& address,
                 const QByteArray& userName, const QByteArray& password, bool position)
{
    TAutoDialThread& d = EnsureDialer();
    // Polling would replace Entry, which a running dial still needs. A position request may join a
    // pending status request, but a second status request is refused.
    if (d.DialRequested.load() || d.Dialing.load() || (!position && d.StatusRequested.load()))
        return false;
    {
        QMutexLocker locker(&d.Lock);
        d.Entry = device;
        d.Window = window;
        SetIfGiven(d.Address, address);
        SetIfGiven(d.UserName, userName);
        SetIfGiven(d.Password, password);
        (position ? d.PositionRequested : d.StatusRequested) = true;
    }
    d.Wake();
    return true;
}
}  // namespace

bool DialerRequestStatus(const QByteArray& device, const TDialerNotify& window, const QByteArray& address,
                         const QByteArray& userName, const QByteArray& password)
{
    return RequestPoll(device, window, address, userName, password, false);
}

bool DialerRequestPosition(const QByteArray& device, const TDialerNotify& window, const QByteArray& address,
                           const QByteArray& userName, const QByteArray& password)
{
    return RequestPoll(device, window, address, userName, password, true);
}

bool DialerOperationDone()
{
    return !dialer || dialer->Done.load();
}

bool DialerIsConnected()
{
    return !dialer || dialer->State.load() == dsConnected;
}

bool DialerGetPhoneBookEntries(QByteArrayList& names)
{
    if (!LoadRasApi())
        return false;
    try {
        return RasLayer()->EnumEntries(names);
    } catch (const std::exception& e) {
        WriteDebugLog(1, QByteArrayLiteral("Exception in DialerGetPhoneBookEntries: ") + e.what());
        return false;
    }
}

// On success the destructor also hangs up a link this dialer brought up, and the next request
// creates a new dialer.
bool StopAutoDialThread()
{
    if (!dialer)
        return true;
    if (!dialer->StopAndWait()) {
        (void)dialer.release();  // still running: never freed under it
        return false;
    }
    dialer.reset();
    return true;
}
