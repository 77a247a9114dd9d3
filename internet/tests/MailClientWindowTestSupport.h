/*
 * Takes the place of the POP and SMTP workers without any mail traffic. A start stores the job and
 * an event line in a TWorkLog, and the job then stays busy until the test itself changes the log's
 * flags or progress. The log is held by reference, so it must outlive the FakeWorkers.
 */
#pragma once
// Stand-in workers for the mail client window tests: they record each job and end it when told.

#include "MailClientWindow.h"

namespace mailclienttest {

struct TWorkLog {
    QByteArrayList Events;
    TPopJob Pop;
    TSmtpJob Smtp;
    bool PopBusy = false, SmtpBusy = false;
    bool PopDone = false, SmtpDone = false;
    bool RefuseSmtp = false;
    TPopProgress PopProgress;
    TSmtpProgress SmtpProgress;
};

class FakeWorkers : public TMailClientWorkers
{
public:
    explicit FakeWorkers(TWorkLog& log) : log_(log) {}
    bool StartPop(const TPopJob& job) override
    {
        // Cleared before the busy check, so a refused start also wipes an earlier completion.
        log_.PopDone = false;
        if (log_.PopBusy)
            return false;
        log_.PopBusy = true;
        log_.Pop = job;
        log_.Events += "POP " + job.Parameters.AccountName;
        return true;
    }
    bool StartSmtp(const TSmtpJob& job) override
    {
        log_.SmtpDone = false;
        if (log_.SmtpBusy || log_.RefuseSmtp)
            return false;
        log_.SmtpBusy = true;
        log_.Smtp = job;
        log_.Events += "SMTP " + job.Parameters.AccountName;
        return true;
    }
    bool PopDone() const override { return log_.PopDone; }
    bool SmtpDone() const override { return log_.SmtpDone; }
    // Only notes the request: PopBusy stays set, so StartPop keeps refusing until the test clears
    // it.
    void CancelPop() override { log_.Events += "cancel POP"; }
    void CancelSmtp() override { log_.Events += "cancel SMTP"; }
    bool StopPop() override { return true; }
    bool StopSmtp() override { return true; }
    const TPopProgress* PopProgress() const override { return &log_.PopProgress; }
    const TSmtpProgress* SmtpProgress() const override { return &log_.SmtpProgress; }

private:
    TWorkLog& log_;
};

}  // namespace mailclienttest
