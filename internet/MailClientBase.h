#pragma once
// What the SMTP and POP3 clients share: their log and progress callbacks, the cancel and stop flags
// they poll, and waits that end early when either flag is raised. Used on the client's worker thread.

#include <QByteArray>

#include <atomic>
#include <functional>

class TMailClientBase
{
public:
    // Log lines (tag "tx", "rx" or "--", text without trailing blanks, control bytes as "[XX]").
    std::function<void(const QByteArray& tag, const QByteArray& text)> OnLog;
    // Progress: after each message, and at most every 0.1 second while message data moves.
    std::function<void()> OnProgress;
    const std::atomic<bool>* CancelFlag = nullptr;
    const std::atomic<bool>* StopFlag = nullptr;
    int RetryWaitMs = 3000;  // between connect attempts

protected:
    bool Stopping() const;
    // Sleeps ms in short steps; false as soon as the job is cancelled or stopped.
    bool WaitSteps(int ms);
    void Log(const QByteArray& text, const char* tag = "--");
};
