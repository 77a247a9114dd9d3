/*
 * Gives the mail clients interruptible waits and uniform log lines, driven by flags and callbacks
 * that their owner supplies.
 */
#include "MailClientBase.h"

#include <QThread>

#include "MailServerShared.h"

#include <algorithm>

namespace {

constexpr int WaitStepMs = 100;

QByteArray StripTrailingBlanks(QByteArray text)
{
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

} // namespace

bool TMailClientBase::Stopping() const
{
    return (CancelFlag && CancelFlag->load()) || (StopFlag && StopFlag->load());
}

// For 250 ms it sleeps 100, 100 and 50, checking the flags before each sleep and once more at the
// end.
bool TMailClientBase::WaitSteps(int ms)
{
    for (int waited = 0; waited < ms; waited += WaitStepMs) {
        if (Stopping())
            return false;
        QThread::msleep(std::min(WaitStepMs, ms - waited));
    }
    return !Stopping();
}

void TMailClientBase::Log(const QByteArray& text, const char* tag)
{
    if (OnLog)
        OnLog(QByteArray(tag), LogPrintable(StripTrailingBlanks(text)));
}
