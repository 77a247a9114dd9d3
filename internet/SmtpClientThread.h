#pragma once
// TSMTPClientThread: the mail window's one SMTP worker. It takes one job at a time (StartSend),
// runs it with a TSmtpClient over a socket stream it owns, and reports through the window's two
// queues (status lines, log lines) and the Notify callback (the window's WM_USER + 11: called on
// this thread; the window posts it to itself). Log lines: "<time> SMTP.<account> [<tag>] <text>",
// also appended to "<logs folder>SMTP.<account>.log".
//
// Threads: the window calls StartSend, Cancel and StopAndWait; it reads the progress fields and
// the done flag when notified. Cancel sets a flag that the worker polls every 100 ms: the worker
// then drops its connection itself (the socket lives on the worker thread). The owner stops the
// thread with StopAndWait before destroying it.

#include <QList>
#include <QSslCertificate>
#include <QThread>

#include <atomic>
#include <functional>

#include "Event.h"
#include "SmtpClient.h"

class TThreadStringList;

class TSMTPClientThread : public QThread
{
public:
    TSMTPClientThread();
    ~TSMTPClientThread() override;

    // Set by the window after construction, before the first job.
    TThreadStringList* StatusQueue = nullptr;
    TThreadStringList* LogQueue = nullptr;
    std::function<void()> Notify;
    // Extra CA certificates trusted for TLS (a private mail server; tests).
    QList<QSslCertificate> ExtraCaCertificates;
    // Between connect attempts (tests shorten it).
    int RetryWaitMs = 3000;

    TSmtpProgress Progress;
    std::atomic<bool> Done{false};

    // False at once while a job is pending or running; otherwise copies the job and starts it.
    bool StartSend(const TSmtpJob& job);
    void Cancel();
    // Stops the thread and waits up to 10 s in 100 ms steps; true when it finished in time.
    bool StopAndWait();
    bool Busy() const { return busy_.IsSet(); }

protected:
    void run() override;

private:
    void Log(const QByteArray& tag, const QByteArray& text);
    void NotifyWindow();

    TSmtpJob job_;
    TEvent busy_{true, false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

// "<time> SMTP.<account> [<tag>] <text>".
QByteArray FormatSmtpLogLine(const QByteArray& account, const QByteArray& tag, const QByteArray& text);
