#pragma once
// TSMTPClientThread: the mail window's one SMTP worker. It takes one job at a time (StartSend),
// runs it with a TSmtpClient over a socket stream it owns, and reports through the window's two
// queues (status lines, log lines) and the Notify callback (the window's WM_USER + 11: called on
// this thread; the window posts it to itself). Log lines: "<time> SMTP.<account> [<tag>] <text>",
// also appended to "<logs folder>SMTP.<account>.log".
//
// Threads: see TMailClientThread.

#include "MailClientThread.h"
#include "SmtpClient.h"

class TSMTPClientThread : public TMailClientThread
{
public:
    TSMTPClientThread();
    ~TSMTPClientThread() override;

    TSmtpProgress Progress;

    // False at once while a job is pending or running; otherwise copies the job and starts it.
    bool StartSend(const TSmtpJob& job);

protected:
    void RunOneJob(TSmtpSocketStream& stream) override;
    void JobException(const QByteArray& what) override;
    void JobEnded() override;
    void Log(const QByteArray& tag, const QByteArray& text) override;

private:
    TSmtpJob job_;
};

// "<time> SMTP.<account> [<tag>] <text>".
QByteArray FormatSmtpLogLine(const QByteArray& account, const QByteArray& tag, const QByteArray& text);
