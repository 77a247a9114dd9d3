/*
 * Runs mail jobs one after another on a worker thread that is started by the first job and then
 * sleeps between jobs. The event busy_ both wakes the worker and marks a job as pending or
 * running.
 */
#include "MailClientThread.h"

#include "FileIO.h"
#include "MailClaims.h"
#include "MailClientBase.h"
#include "SmtpSocketStream.h"
#include "ThreadStringList.h"

bool TMailClientThread::StartJob(const std::function<void()>& copyJob)
{
    if (busy_.IsSet() || stop_)
        return false;
    // The job is stored before the event wakes the worker that reads it, and an old cancel is
    // cleared so it cannot end the new job.
    copyJob();
    cancel_ = false;
    busy_.SetEvent();
    if (!isRunning())
        start();
    return true;
}

void TMailClientThread::Cancel()
{
    cancel_ = true;
}

bool TMailClientThread::StopAndWait()
{
    stop_ = true;
    cancel_ = true;
    if (!isRunning() && !finished_)
        return true;
    // Wakes a worker that sleeps without a job, so it can see stop_ and leave its loop.
    busy_.SetEvent();
    requestInterruption();
    for (int waited = 0; waited < 10000 && !finished_; waited += 100)
        QThread::msleep(100);
    return finished_;
}

void TMailClientThread::NotifyWindow()
{
    if (Notify)
        Notify();
}

void TMailClientThread::WireClient(TMailClientBase& client)
{
    client.OnLog = [this](const QByteArray& tag, const QByteArray& text) { Log(tag, text); };
    client.OnProgress = [this] { NotifyWindow(); };
    client.CancelFlag = &cancel_;
    client.StopFlag = &stop_;
    client.RetryWaitMs = RetryWaitMs;
}

void TMailClientThread::AddLogLine(const QByteArray& line, const QByteArray& logFile, bool queueWithoutFile)
{
    if (StatusQueue)
        StatusQueue->Add(line);
    if (LogQueue && (queueWithoutFile || !logFile.isEmpty())) {
        LogQueue->Add(line);
        if (!logFile.isEmpty())
            AppendThreadListToFile(logFile, *LogQueue, true);
    }
    NotifyWindow();
}

void TMailClientThread::run()
{
    while (!isInterruptionRequested() && !stop_) {
        busy_.WaitFor(-1);
        if (isInterruptionRequested() || stop_ || !busy_.IsSet())
            continue;
        try {
            // Built per job on this thread; leaving the block destroys it, also before an
            // exception is handled.
            TSmtpSocketStream stream(&cancel_, ExtraCaCertificates);
            RunOneJob(stream);
        } catch (const std::exception& e) {
            JobException(QByteArray(e.what()));
        }
        ReleaseThreadMailFiles();
        // Reset before Done is set: a window that sees Done may start the next job at once, which
        // StartJob refuses while busy_ is set.
        busy_.ResetEvent();
        Done = true;
        JobEnded();
        NotifyWindow();
    }
    finished_ = true;
}
