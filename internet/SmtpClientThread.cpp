/*
 * Runs one SMTP account job at a time on a worker thread. StartSend copies the job into job_
 * through StartJob; RunOneJob then builds a TSmtpClient on the given stream and runs the whole
 * conversation, while Progress, Log and JobException carry its state out.
 */
#include "SmtpClientThread.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "SmtpSocketStream.h"

QByteArray FormatSmtpLogLine(const QByteArray& account, const QByteArray& tag, const QByteArray& text)
{
    return FormatTimeStamp(true, false) + " SMTP." + account + " [" + tag + "] " + text;
}

TSMTPClientThread::TSMTPClientThread() = default;

TSMTPClientThread::~TSMTPClientThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping SMTPClientThread"));
    // Waits without a limit even after a logged timeout, since a QThread must not be destroyed
    // while it still runs.
    wait();
}

bool TSMTPClientThread::StartSend(const TSmtpJob& job)
{
    return StartJob([&] { job_ = job; });
}

void TSMTPClientThread::Log(const QByteArray& tag, const QByteArray& text)
{
    const QByteArray logFile =
        job_.LogsFolder.isEmpty() ? QByteArray() : job_.LogsFolder + "SMTP." + MailAccountFileName(job_.Parameters.AccountName) + ".log";
    AddLogLine(FormatSmtpLogLine(job_.Parameters.AccountName, tag, text), logFile, false);
}

void TSMTPClientThread::RunOneJob(TSmtpSocketStream& stream)
{
    QByteArray error;
    // A certificate file that fails to load is logged and the job still runs.
    if (!job_.Parameters.CaCertificateFile.isEmpty() &&
        !stream.AddCaCertificateFile(job_.Parameters.CaCertificateFile, error))
        WriteDebugLog(1, "Mail account " + job_.Parameters.AccountName + ": " + error);
    TSmtpClient client(stream, job_);
    WireClient(client);
    client.Progress = &Progress;
    client.RunJob();
}

void TSMTPClientThread::JobException(const QByteArray& what)
{
    Log(QByteArrayLiteral("--"), "SMTPClientThread exception: " + what);
}

void TSMTPClientThread::JobEnded()
{
    Progress.AccountPosition = 0;
    Progress.MessagePosition = 0;
}
