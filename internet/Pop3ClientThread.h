#pragma once
// TPOPClientThread: the mail window's one POP3 worker. It takes one job at a time (StartCheck),
// runs it with a TPop3Client over a socket stream it owns, and reports through the window's two
// queues (status lines, log lines) and the Notify callback (the window's WM_USER + 10: called on
// this thread; the window posts it to itself). Log lines: "<time> POP.<account> [<tag>] <text>",
// also appended to "<logs folder>POP.<account>.log" when the job names a logs folder.
//
// Threads: the window sets AcceptTest and clears Done before StartCheck; it calls StartCheck,
// Cancel and StopAndWait and reads the progress fields and the done flag when notified. AcceptTest
// runs on this thread. Cancel sets a flag that the worker polls every 100 ms: the worker then
// drops its connection itself (the socket lives on the worker thread). The owner stops the thread
// with StopAndWait before destroying it.

#include <QList>
#include <QSslCertificate>
#include <QThread>

#include <atomic>
#include <functional>

#include "Event.h"
#include "Pop3Client.h"

class TThreadStringList;

class TPOPClientThread : public QThread
{
public:
    TPOPClientThread();
    ~TPOPClientThread() override;

    // Set by the window after construction, before the first job.
    TThreadStringList* StatusQueue = nullptr;
    TThreadStringList* LogQueue = nullptr;
    std::function<void()> Notify;
    std::function<QByteArray(const QByteArray& messageId)> AcceptTest;
    // Extra CA certificates trusted for TLS (a private mail server; tests).
    QList<QSslCertificate> ExtraCaCertificates;
    int RetryWaitMs = 3000;

    TPopProgress Progress;
    std::atomic<bool> Done{false};

    // False at once while a job is pending or running; otherwise copies the job and starts it.
    bool StartCheck(const TPopJob& job);
    void Cancel();
    // Stops the thread and waits up to 10 s in 100 ms steps; true when it finished in time.
    bool StopAndWait();
    bool Busy() const { return busy_.IsSet(); }

protected:
    void run() override;

private:
    void Log(const QByteArray& tag, const QByteArray& text);
    void NotifyWindow();

    TPopJob job_;
    TEvent busy_{true, false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};
