#pragma once
// Level 10 ("TWP"): when both stations agree on it, the session engine makes a TTWProtocol for the
// contact. It is a skeleton: an input side and an output side, each with its queues, wake event and
// lock; the output side collects (claims and flags "Sending") the messages posted for the contact,
// but no data is exchanged at this level.
//
// Also here: the notice lines a station sends ("|" lines after a run of "="), collected for the
// notice window (ui/RadioNoticeForm).
//
// Thread use: TTWProtocol is made and destroyed on the session's thread; the workers are created
// without starting, and Stop (from the destroying thread) lets one run to its end.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

#include "Event.h"

class TContactLog;
class TSendMessageList;

// A level-10 worker: its queues and the stop procedure. The body waits on the wake event until
// stopped; it does no work.
class TTWPWorker : public QThread
{
    Q_OBJECT
public:
    explicit TTWPWorker(const char* name);
    ~TTWPWorker() override;

    // Sets the stop request, starts the worker when it never ran, wakes it, then waits in 100 ms
    // steps until it reports done or timeoutMs passed; true when done came in time.
    bool Stop(int timeoutMs = 10000);
    bool Done() const { return done_; }

    QByteArrayList FirstQueue;  // guarded by Lock
    QByteArrayList SecondQueue;
    QByteArrayList FurtherList;
    TEvent WakeEvent;
    QMutex Lock;

protected:
    void run() override;
    // The body between the start and the done flag; the default waits for the stop request.
    virtual void Work();
    bool StopRequested() const { return stopRequest_ || isInterruptionRequested(); }

    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> done_{false};

private:
    const char* name_;
};

class TTWPInputThread : public TTWPWorker
{
    Q_OBJECT
public:
    TTWPInputThread();
};

class TTWPOutputThread : public TTWPWorker
{
    Q_OBJECT
public:
    // Makes the send list for the contact, which fills it at once (claims, "Flag:Sending").
    explicit TTWPOutputThread(TContactLog* contact);
    ~TTWPOutputThread() override;
    TSendMessageList* SendList() const { return sendList_.get(); }

private:
    std::unique_ptr<TSendMessageList> sendList_;
};

class TTWProtocol
{
public:
    // callingSide (1 caller, 0 answering side) is not used.
    TTWProtocol(int callingSide, TContactLog* contact);
    ~TTWProtocol();  // stops and frees the input side, then the output side
    TTWProtocol(const TTWProtocol&) = delete;
    TTWProtocol& operator=(const TTWProtocol&) = delete;

    TTWPInputThread* Input() const { return input_.get(); }
    TTWPOutputThread* Output() const { return output_.get(); }

private:
    std::unique_ptr<TTWPInputThread> input_;
    std::unique_ptr<TTWPOutputThread> output_;
};

// --- Notice lines ---------------------------------------------------------------------------------

// The lines of one notice from the peer.
struct TNoticeText {
    int RuleLength = 0;  // length of the "=" run that opened it
    QByteArrayList Lines;
    qsizetype Size = 0;  // of the lines, each with a line end
    bool Shown = false;
};

// A notice is a few lines: one that grows past this (a peer that never closes it, or sends a run of
// "|" lines) is no notice and is dropped, so it cannot fill memory.
inline constexpr qsizetype kNoticeTextLimit = 64 * 1024;

// A line longer than 2 characters that begins with "|" is accepted: the rest, trimmed, is added.
// Any other line is refused (false) and nothing changes.
bool AddNoticeLine(TNoticeText& notice, const QByteArray& line);

// True when the fragment is a run of "=" only (it opens or closes a notice).
bool IsNoticeRule(const QByteArray& fragment);
