#include "Pop3ClientThread.h"

#include "DebugLog.h"
#include "FileIO.h"
#include "MailClaims.h"
#include "SmtpSocketStream.h"
#include "ThreadStringList.h"

TPOPClientThread::TPOPClientThread() = default;

TPOPClientThread::~TPOPClientThread()
{
    if (isRunning() && !StopAndWait())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping POPClientThread"));
    wait();
    WriteDebugLog(1, QByteArrayLiteral("POPClientThread freed"));
}

bool TPOPClientThread::StartCheck(const TPopJob& job)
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

void TPOPClientThread::Cancel()
{
    cancel_ = true;
}

bool TPOPClientThread::StopAndWait()
{
    stop_ = true;
    cancel_ = true;
    if (!isRunning() && !finished_)
        return true;
    busy_.SetEvent();
    requestInterruption();
    for (int waited = 0; waited < 10000 && !finished_; waited += 100)
        QThread::msleep(100);
    return finished_;
}

void TPOPClientThread::NotifyWindow()
{
    if (Notify)
        Notify();
}

void TPOPClientThread::Log(const QByteArray& tag, const QByteArray& text)
{
    const QByteArray line = FormatPopLogLine(job_.Parameters.AccountName, tag, text);
    if (StatusQueue)
        StatusQueue->Add(line);
    if (LogQueue) {
        LogQueue->Add(line);
        if (!job_.LogsFolder.isEmpty())
            AppendThreadListToFile(job_.LogsFolder + "POP." + job_.Parameters.AccountName + ".log", *LogQueue, true);
    }
    NotifyWindow();
}

void TPOPClientThread::run()
{
    while (!isInterruptionRequested() && !stop_) {
        busy_.WaitFor(-1);
        if (isInterruptionRequested() || stop_ || !busy_.IsSet())
            continue;
        try {
            TSmtpSocketStream stream(&cancel_, ExtraCaCertificates);
            TPop3Client client(stream, job_);
            client.OnLog = [this](const QByteArray& tag, const QByteArray& text) { Log(tag, text); };
            client.OnProgress = [this] { NotifyWindow(); };
            client.AcceptTest = AcceptTest;
            client.CancelFlag = &cancel_;
            client.StopFlag = &stop_;
            client.Progress = &Progress;
            client.RetryWaitMs = RetryWaitMs;
            client.RunJob();
        } catch (const std::exception& e) {
            WriteDebugLog(1, "POPClientThread exception: " + QByteArray(e.what()));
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
