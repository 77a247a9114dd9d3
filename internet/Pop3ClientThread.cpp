/*
 * Runs POP3 jobs on a worker thread: StartCheck stores the job, RunOneJob builds a fresh client
 * for it around the given stream, and JobEnded rewinds the progress.
 */
#include "Pop3ClientThread.h"

#include "DebugLog.h"
#include "SmtpSocketStream.h"

TPOPClientThread::TPOPClientThread() = default;

TPOPClientThread::~TPOPClientThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping POPClientThread"));
    // A timed-out stop is only logged; this wait has no limit, because a running job still uses
    // job_ and Progress, which die with this object.
    wait();
    WriteDebugLog(1, QByteArrayLiteral("POPClientThread freed"));
}

bool TPOPClientThread::StartCheck(const TPopJob& job)
{
    return StartJob([&] { job_ = job; });
}

void TPOPClientThread::Log(const QByteArray& tag, const QByteArray& text)
{
    const QByteArray logFile =
        job_.LogsFolder.isEmpty() ? QByteArray() : job_.LogsFolder + "POP." + MailAccountFileName(job_.Parameters.AccountName) + ".log";
    AddLogLine(FormatPopLogLine(job_.Parameters.AccountName, tag, text), logFile, true);
}

void TPOPClientThread::RunOneJob(TSmtpSocketStream& stream)
{
    QByteArray error;
    // A certificate file that cannot be added is logged, and the job still runs.
    if (!job_.Parameters.CaCertificateFile.isEmpty() &&
        !stream.AddCaCertificateFile(job_.Parameters.CaCertificateFile, error))
        WriteDebugLog(1, "Mail account " + job_.Parameters.AccountName + ": " + error);
    TPop3Client client(stream, job_);
    WireClient(client);
    client.AcceptTest = AcceptTest;
    client.Progress = &Progress;
    client.RunJob();
}

void TPOPClientThread::JobException(const QByteArray& what)
{
    WriteDebugLog(1, "POPClientThread exception: " + what);
}

void TPOPClientThread::JobEnded()
{
    // Only the positions return to zero; both maxima keep their last values.
    Progress.AccountPosition = 0;
    Progress.MessagePosition = 0;
}
