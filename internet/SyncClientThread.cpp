#include "SyncClientThread.h"

#include <algorithm>

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "MailClaims.h"
#include "ProgramClock.h"
#include "SyncConnection.h"
#include "SyncScript.h"
#include "TextUtils.h"

namespace {
constexpr double SyncClientThreadSecondsPerDay = 86400.0;
constexpr int StopWaitMs = 10000;
constexpr int StopStepMs = 100;
constexpr int ReconnectPauseMs = 1000;
constexpr int DefaultTimeoutSeconds = 120;
} // namespace

// The thread's stream: the real one, made when the thread starts. Every connect and every command
// written moves the run's deadline on (the protocol sets its own deadline at the same moments).
class TSyncClientThread::TWatchedStream : public TSyncStream
{
public:
    explicit TWatchedStream(TSyncClientThread& owner) : owner_(owner) {}
    std::unique_ptr<TSyncStream> Inner;

    bool Connect(const QByteArray& host, quint16 port, int timeoutMs, QByteArray& error) override
    {
        owner_.RenewDeadline();
        if (!Inner) {
            error = QByteArrayLiteral("No connection object");
            return false;
        }
        return Inner->Connect(host, port, timeoutMs, error);
    }
    bool IsConnected() const override { return Inner && Inner->IsConnected(); }
    bool Write(const QByteArray& bytes, QByteArray& error) override
    {
        owner_.RenewDeadline();
        if (!Inner) {
            error = QByteArrayLiteral("Not Connected");
            return false;
        }
        return Inner->Write(bytes, error);
    }
    bool Read(QByteArray& bytes, int waitMs) override { return Inner && Inner->Read(bytes, waitMs); }
    void Close() override
    {
        if (Inner)
            Inner->Close();
    }

private:
    TSyncClientThread& owner_;
};

TSyncClientThread::TSyncClientThread()
    : stream_(std::make_unique<TWatchedStream>(*this)), sync_(std::make_unique<TSyncProtocol>(*stream_))
{
    sync_->OnStatus = [this](const QByteArray& text) { AddStatusLine(text); };
    sync_->OnError = [this](const QByteArray& text) { AddErrorLine(text); };
}

TSyncClientThread::~TSyncClientThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, "Timeout stopping sync thread " + ThreadName);
    wait();
}

// --- Window side ----------------------------------------------------------------------------------

void TSyncClientThread::Resume()
{
    if (started_.exchange(true))
        return;
    start();
}

void TSyncClientThread::CancelSession()
{
    if (!finished_.load())
        sync_->Cancel = true;
    NotifyWindow();
}

bool TSyncClientThread::CheckTimeout()
{
    const TDateTime now = ProgramNow();
    const double span = EffectiveTimeoutSeconds() / SyncClientThreadSecondsPerDay;
    double deadline = deadline_.load();
    // Further ahead than the time-out: the clock was set back since it was set (a renewal meanwhile
    // is kept).
    if (deadline - now > span && deadline_.compare_exchange_strong(deadline, now + span))
        deadline = now + span;
    if (deadline == 0 || now <= deadline || sync_->Cancel.load())
        return false;
    AddStatusLine(QByteArrayLiteral("Sync Timeout, aborting current session"));
    if (DisplayQueue)
        DisplayQueue->Add(QByteArray());
    if (LogQueue)
        LogQueue->Add(QByteArray());
    NotifyWindow();
    return true;
}

bool TSyncClientThread::StopAndWait(bool disconnect)
{
    // The connection belongs to the thread: it drops it itself once it sees quit (within a read's
    // 10 ms), so a requested disconnect needs nothing more here.
    Q_UNUSED(disconnect);
    sync_->Quit = true;
    sync_->Terminated = true;
    requestInterruption();
    if (!started_.load()) {
        finished_ = true;
        return true;
    }
    wake_.SetEvent();
    for (int waited = 0; waited < StopWaitMs && !finished_.load(); waited += StopStepMs)
        QThread::msleep(StopStepMs);
    return finished_.load();
}

QByteArray TSyncClientThread::FirstError() const
{
    QMutexLocker lock(&errorLock_);
    return firstError_;
}

void TSyncClientThread::AddStatusLine(const QByteArray& text)
{
    const QByteArray line = FormatTimeStamp(true, false) + ' ' + ThreadName + ": " + text;
    if (DisplayQueue)
        DisplayQueue->Add(line);
    if (LogQueue)
        LogQueue->Add(line);
    NotifyWindow();
}

void TSyncClientThread::AddErrorLine(const QByteArray& text)
{
    if (PosNoCase(QByteArrayLiteral("Connection Closed Gracefully"), text) > 0)
        return;
    QByteArray line = text;
    line.replace("\r\n", "--");
    {
        QMutexLocker lock(&errorLock_);
        if (firstError_.isEmpty())
            firstError_ = line;
    }
    AddStatusLine(line);
}

void TSyncClientThread::NotifyWindow()
{
    if (Notify)
        Notify();
}

int TSyncClientThread::EffectiveTimeoutSeconds() const
{
    return TimeoutSeconds > 0 ? TimeoutSeconds : DefaultTimeoutSeconds;
}

void TSyncClientThread::RenewDeadline()
{
    deadline_ = ProgramNow() + EffectiveTimeoutSeconds() / SyncClientThreadSecondsPerDay;
}

bool TSyncClientThread::Stopping() const
{
    return isInterruptionRequested() || sync_->Quit.load() || sync_->Terminated.load();
}

void TSyncClientThread::SleepSeconds(int seconds)
{
    for (int i = 0; i < seconds && !Stopping(); ++i)
        QThread::msleep(1000);
}

void TSyncClientThread::TakeFlags()
{
    sync_->Details = Details.load();
    sync_->Trace = Trace.load();
    sync_->Settings.HostList = HostList;
    sync_->Settings.Port = Port;
    sync_->Settings.UserName = UserName;
    sync_->Settings.Password = Password;
    sync_->Settings.Base64 = Base64.load();
    sync_->Settings.TimeoutSeconds = EffectiveTimeoutSeconds();
    sync_->Settings.SystemName = SystemName;
}

// --- The thread -----------------------------------------------------------------------------------

void TSyncClientThread::run()
{
    try {
        for (int waited = 0; waited < StartDelaySeconds.load() * 1000 && !Stopping(); waited += StopStepMs)
            QThread::msleep(StopStepMs);
        if (!stream_->Inner && MakeStream) {
            stream_->Inner = MakeStream();
        } else if (!stream_->Inner) {
            auto socket = std::make_unique<TSyncSocketStream>();
            socket->GiveUp = [this] { return Stopping(); };
            stream_->Inner = std::move(socket);
        }
        SyncSystemIdentity(SystemName, gatewayDomain_, callsign_);
        while (!Stopping() && !sync_->AuthenticationFailed) {
            try {
                Pass();
            } catch (const std::exception& e) {
                WriteDebugLog(1, "SyncClientThread exception: " + QByteArray(e.what()));
            }
        }
    } catch (const std::exception& e) {
        WriteDebugLog(1, "SyncClientThread exception: " + QByteArray(e.what()));
    }
    authFailed_ = sync_->AuthenticationFailed;
    sync_->Disconnect(QByteArrayLiteral("thread ends"));
    stream_->Inner.reset();
    connected_ = false;
    ReleaseThreadMailFiles();
    finished_ = true;
    NotifyWindow();
}

void TSyncClientThread::Pass()
{
    TakeFlags();
    if (sync_->DisconnectRequested) {
        sync_->DisconnectRequested = false;
        sync_->Disconnect(QByteArrayLiteral("disconnect requested"));
    }
    if (KeepConnected.load()) {
        retrying_ = false;
        while (!sync_->Connected() && !Stopping()) {
            sync_->Cancel = false;
            sync_->ConnectionFailed = false;
            if (sync_->SyncConnect(!retrying_.load()))
                break;
            // A refused login is not retried: it would only be refused again.
            if (sync_->AuthenticationFailed) {
                authFailed_ = true;
                return;
            }
            AddStatusLine(QByteArrayLiteral("status: retry"));
            if (!retrying_.load())
                AddStatusLine(QByteArrayLiteral("... will keep trying"));
            retrying_ = true;
            SleepSeconds(RetrySeconds);
        }
        connected_ = sync_->Connected();
    }
    if (!Stopping()) {
        if (!KeepConnected.load() && WaitPeriodSeconds <= 0) {
            // A thread that runs without pause (PULL) does so only while staying connected:
            // connect per run it would reconnect and pull without end. It drops its connection
            // and waits to be woken (staying connected again, or stopping).
            if (sync_->Connected())
                sync_->Disconnect(QByteArrayLiteral("connect per run"));
            connected_ = false;
            wake_.WaitFor(-1);
        } else {
            wake_.WaitFor(std::max(WaitPeriodSeconds, 0) * 1000);
        }
    }
    // A cancel that came while no run was going (the window idle, or waiting for its dial) cancels
    // nothing: left standing it would swallow the run the window starts next.
    sync_->Cancel = false;
    TakeFlags();
    if (KeepConnected.load() && !sync_->Connected())
        return;
    if (!KeepConnected.load() && sync_->Connected()) {
        sync_->Disconnect(QByteArrayLiteral("connect per run"));
        QThread::msleep(ReconnectPauseMs);
    }
    bool finished = false;
    if (!Stopping() && !sync_->Cancel.load()) {
        MakeRun();
        finished = finishedOk_.load();
    }
    if (sync_->Cancel.load()) {
        // A cancel that came once the run had finished cancelled nothing.
        if (!finished)
            AddStatusLine(QByteArrayLiteral("<canceled>"));
        sync_->Cancel = false;
    }
}

void TSyncClientThread::MakeRun()
{
    sync_->ConnectionFailed = false;
    sync_->HasConnected = false;
    sync_->ErrorCount = 0;
    {
        QMutexLocker lock(&errorLock_);
        firstError_.clear();
    }
    finishedOk_ = false;
    RenewDeadline();
    SyncGatewayHeaderNames(senderHeaders_, deliveredHeaders_);

    // The lines queued now make this run; lines the window adds meanwhile wait for the next.
    QByteArrayList lines;
    Script.CopyToStrings(lines);
    // A repeating script stays whole even when this run is cut short before its "Repeat".
    bool repeat = std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray& line) {
        TSyncScriptLine step;
        return ParseSyncScriptLine(line, step) && step.Kind == TSyncStepKind::Repeat;
    });
    bool didSomething = false;
    for (const QByteArray& line : std::as_const(lines)) {
        if (Stopping() || sync_->Cancel.load() || sync_->ErrorCount > SyncMaxRunErrors || sync_->ConnectionFailed)
            break;
        TakeFlags();
        if (RunStep(line, repeat))
            didSomething = true;
        connected_ = sync_->Connected();
    }
    // A run that reached no host has failed even when no cause was given (no host set, no login
    // prompt in time, the host closed at once): it must not pass for a good one.
    if (sync_->ConnectionFailed && !sync_->Cancel.load() && !Stopping() && FirstError().isEmpty())
        AddErrorLine(TrimBlanks(HostList).isEmpty() ? QByteArrayLiteral("Error: No remote host given")
                                                  : "Error: No connection to " + HostList);
    bool loggedOff = false;
    if (!repeat && !lines.isEmpty()) {
        loggedOff = sync_->SyncLogoff();
        didSomething = didSomething || loggedOff;
        TThreadStringListLocker lock(Script);
        for (qsizetype i = 0; i < lines.size() && Script.Count() > 0; ++i)
            Script.Delete(0);
    }
    if (KeepConnected.load() && !didSomething && !NoIdle)
        sync_->SYNCSendIdle();
    const bool perRun = !KeepConnected.load();
    if (sync_->ErrorCount > SyncMaxRunErrors && !sync_->Cancel.load()) {
        if (perRun) {
            AddErrorLine(QByteArrayLiteral("Too many errors, canceling session"));
            sync_->Disconnect(QByteArrayLiteral("too many errors"));
        }
    } else if (perRun) {
        // A host that closes right after acknowledging QUIT has not lost the connection.
        if (sync_->Connected() || loggedOff) {
            AddStatusLine(QByteArrayLiteral("Finished, Disconnecting"));
            finishedOk_ = true;
            sync_->Disconnect(QByteArrayLiteral("run finished"));
        } else if (sync_->HasConnected && !sync_->ConnectionFailed) {
            AddErrorLine(QByteArrayLiteral("CONNECTION LOST"));
        }
    }
    connected_ = sync_->Connected();
    authFailed_ = sync_->AuthenticationFailed;
    if (!lines.isEmpty())
        ++runs_;
    NotifyWindow();
}

bool TSyncClientThread::RunStep(const QByteArray& line, bool& repeat)
{
    TSyncScriptLine step;
    if (!ParseSyncScriptLine(line, step))
        return false;
    TSyncStepContext context;
    context.Sync = sync_.get();
    context.TempFolder = TempFolder.isEmpty() || TempFolder.endsWith('/') ? TempFolder : TempFolder + '/';
    context.SystemName = SystemName;
    context.GatewayDomain = gatewayDomain_;
    context.Callsign = callsign_;
    context.SenderHeaders = senderHeaders_;
    context.DeliveredHeaders = deliveredHeaders_;
    context.Status = [this](const QByteArray& text) { AddStatusLine(text); };
    context.Error = [this](const QByteArray& text) { AddErrorLine(text); };
    context.Renew = [this] { RenewDeadline(); };
    switch (step.Kind) {
    case TSyncStepKind::MessageSync:
        return SyncMessageSyncStep(context, step.First, step.Second);
    case TSyncStepKind::GetFiles:
        return SyncGetFilesStep(context, step.First, step.Second);
    case TSyncStepKind::SendMessages:
        return SyncSendMessagesStep(context, step.First);
    case TSyncStepKind::SendConfirmation:
        return SyncSendConfirmationStep(context, step.First, step.Second);
    case TSyncStepKind::PullMessages:
        return sync_->SyncPullFile(step.First);
    case TSyncStepKind::Repeat:
        repeat = true;
        return false;
    case TSyncStepKind::Other:
        WriteDebugLog(2, "Sync " + ThreadName + ": script step ignored: " + MakePrintable(line, 80));
        return false;
    }
    return false;
}
