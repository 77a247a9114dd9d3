#include "SmtpClientThread.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "MailClaims.h"
#include "SmtpSocketStream.h"
#include "ThreadStringList.h"

QByteArray FormatSmtpLogLine(const QByteArray& account, const QByteArray& tag, const QByteArray& text)
{
    return FormatTimeStamp(true, false) + " SMTP." + account + " [" + tag + "] " + text;
}

TSMTPClientThread::TSMTPClientThread() = default;

TSMTPClientThread::~TSMTPClientThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping SMTPClientThread"));
    wait();
}

bool TSMTPClientThread::StartSend(const TSmtpJob& job)
{
    if (busy_.IsSet() || stop_)
        return false;
    job_ = job;
    cancel_ = false;
    busy_.SetEvent();
    if (!isRunning())
        start();
    return true;
}

void TSMTPClientThread::Cancel()
{
    cancel_ = true;
}

bool TSMTPClientThread::StopAndWait()
{
    stop_ = true;
    if (!isRunning() && !finished_)
        return true;
    busy_.SetEvent();
    requestInterruption();
    for (int waited = 0; waited < 10000 && !finished_; waited += 100)
        QThread::msleep(100);
    return finished_;
}

void TSMTPClientThread::NotifyWindow()
{
    if (Notify)
        Notify();
}

void TSMTPClientThread::Log(const QByteArray& tag, const QByteArray& text)
{
    const QByteArray line = FormatSmtpLogLine(job_.Parameters.AccountName, tag, text);
    if (StatusQueue)
        StatusQueue->Add(line);
    if (LogQueue && !job_.LogsFolder.isEmpty()) {
        LogQueue->Add(line);
        AppendThreadListToFile(job_.LogsFolder + "SMTP." + job_.Parameters.AccountName + ".log", *LogQueue, true);
    }
    NotifyWindow();
}

void TSMTPClientThread::run()
{
    while (!isInterruptionRequested() && !stop_) {
        busy_.WaitFor(-1);
        if (isInterruptionRequested() || stop_ || !busy_.IsSet())
            continue;
        try {
            TSmtpSocketStream stream(&cancel_, ExtraCaCertificates);
            TSmtpClient client(stream, job_);
            client.OnLog = [this](const QByteArray& tag, const QByteArray& text) { Log(tag, text); };
            client.OnProgress = [this] { NotifyWindow(); };
            client.CancelFlag = &cancel_;
            client.StopFlag = &stop_;
            client.Progress = &Progress;
            client.RetryWaitMs = RetryWaitMs;
            client.RunJob();
        } catch (const std::exception& e) {
            Log(QByteArrayLiteral("--"), "SMTPClientThread exception: " + QByteArray(e.what()));
        }
        ReleaseThreadMailFiles();
        busy_.ResetEvent();
        Done = true;
        Progress.AccountPosition = 0;
        Progress.MessagePosition = 0;
        NotifyWindow();
    }
    finished_ = true;
}
