#pragma once
// TPOPClientThread: the mail window's one POP3 worker. It takes one job at a time (StartCheck),
// runs it with a TPop3Client over a socket stream it owns, and reports through the window's two
// queues (status lines, log lines) and the Notify callback (the window's WM_USER + 10: called on
// this thread; the window posts it to itself). Log lines: "<time> POP.<account> [<tag>] <text>",
// also appended to "<logs folder>POP.<account>.log" when the job names a logs folder.
//
// Threads: the window sets AcceptTest and clears Done before StartCheck; AcceptTest runs on this
// thread. Otherwise see TMailClientThread.

#include "MailClientThread.h"
#include "Pop3Client.h"

class TPOPClientThread : public TMailClientThread
{
public:
    TPOPClientThread();
    ~TPOPClientThread() override;

    std::function<QByteArray(const QByteArray& messageId)> AcceptTest;
    TPopProgress Progress;

    // False at once while a job is pending or running; otherwise copies the job and starts it.
    bool StartCheck(const TPopJob& job);

protected:
    void RunOneJob(TSmtpSocketStream& stream) override;
    void JobException(const QByteArray& what) override;
    void JobEnded() override;
    void Log(const QByteArray& tag, const QByteArray& text) override;

private:
    TPopJob job_;
};
