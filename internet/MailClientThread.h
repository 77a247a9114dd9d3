#pragma once
// What the SMTP and POP3 worker threads share: one job at a time, the window's two queues (status
// lines, log lines) and its Notify callback (called on this thread; the window posts it to itself).
//
// Threads: the window calls the derived Start function, Cancel and StopAndWait, and reads the
// progress fields and the done flag when notified. Cancel sets a flag that the worker polls every
// 100 ms: the worker then drops its connection itself (the socket lives on the worker thread). The
// owner stops the thread with StopAndWait before destroying it; a derived destructor does so too.

#include <QList>
#include <QSslCertificate>
#include <QThread>

#include <atomic>
#include <functional>

#include "Event.h"

class TMailClientBase;
class TSmtpSocketStream;
class TThreadStringList;

class TMailClientThread : public QThread
{
public:
    // Set by the window after construction, before the first job.
    TThreadStringList* StatusQueue = nullptr;
    TThreadStringList* LogQueue = nullptr;
    std::function<void()> Notify;
    // Extra CA certificates trusted for TLS (a private mail server; tests).
    QList<QSslCertificate> ExtraCaCertificates;
    // Between connect attempts (tests shorten it).
    int RetryWaitMs = 3000;

    std::atomic<bool> Done{false};

    void Cancel();
    // Stops the thread and waits up to 10 s in 100 ms steps; true when it finished in time.
    bool StopAndWait();
    bool Busy() const { return busy_.IsSet(); }

protected:
    // False at once while a job is pending or running; otherwise copyJob stores the job and the
    // worker starts it.
    bool StartJob(const std::function<void()>& copyJob);
    // Gives a client the thread's callbacks and flags.
    void WireClient(TMailClientBase& client);
    void NotifyWindow();
    // A log line to the status queue and, when logFile is set (or queueWithoutFile), to the log
    // queue, which is appended to logFile.
    void AddLogLine(const QByteArray& line, const QByteArray& logFile, bool queueWithoutFile);

    // On the worker thread: one job, its exception, and the progress reset after it.
    virtual void RunOneJob(TSmtpSocketStream& stream) = 0;
    virtual void JobException(const QByteArray& what) = 0;
    virtual void JobEnded() = 0;
    virtual void Log(const QByteArray& tag, const QByteArray& text) = 0;

    void run() override;

    std::atomic<bool> cancel_{false};
    std::atomic<bool> stop_{false};

private:
    TEvent busy_{true, false};
    std::atomic<bool> finished_{false};
};
