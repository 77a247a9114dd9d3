#pragma once
// THTTPThread: the viewer's one worker for the fetch server. It takes one address at a time from
// its request queue, performs an HTTP GET, unpacks a packed file reply (".bzz", ".bz2") and hands
// its progress to the windows as "Status=" and "Progress=" lines.
//
// Threads: the main thread calls Queue, IsBusy, Cancel and Stop, takes lines from StatusQueue at
// any time, and reads the reply (LastUrl, ReplyBody, FileName, ...) only while IsBusy is false.
// The worker alone creates, uses, aborts and frees the HTTP client: Cancel only posts an abort to
// the worker's own event loop, naming the request it meant, so a late abort never hits the next
// request. The owner stops the thread with Stop (10 s) before destroying it.
//
// Outside input: a reply is refused once it passes MaxReplySize (announced or received), and its
// unpacking once it passes MaxUnpackedSize.

#include "Compression.h"
#include "Event.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QMutex>
#include <QThread>

#include <atomic>

class QObject;
class QNetworkReply;

inline constexpr char FetchUserAgent[] = "Tovimar 5.0";
inline constexpr int FetchTimeoutMs = 60000;
inline constexpr qint64 MaxFetchReplySize = 32 * 1024 * 1024;

class THTTPThread : public QThread
{
public:
    THTTPThread();  // not running: the first Queue starts it
    ~THTTPThread() override;
    THTTPThread(const THTTPThread&) = delete;
    THTTPThread& operator=(const THTTPThread&) = delete;

    // Set before the first Queue.
    qint64 MaxReplySize = MaxFetchReplySize;
    qsizetype MaxUnpackedSize = MaxBZ2UnpackedSize;

    // A running request is cancelled first. With wait: returns once the queue is done, with the
    // last result; else true.
    bool Queue(const QByteArray& url, bool wait = false);
    bool IsBusy() const { return busy_.IsSet(); }
    // Aborts the running request (its failure is not reported). Always true.
    bool Cancel();
    // Ends the thread; true when it finished within timeoutMs.
    bool Stop(int timeoutMs = 10000);
    bool Finished() const { return finished_.load(); }

    TThreadStringList StatusQueue;
    TThreadStringList HeaderList;

    // The last request (read while not busy).
    QByteArray LastUrl() const;
    QByteArray ReplyBody() const;
    QByteArray FileName() const;  // empty for a text reply or a failure
    int ReplyCode() const;        // 0 when no HTTP answer came
    QByteArray ReplyText() const;
    QByteArray ContentType() const;
    bool LastResult() const;

protected:
    void run() override;

private:
    bool Fetch(const QByteArray& url);
    void AddStatus(const QByteArray& text);
    void AbortRequest(quint64 serial);

    TThreadStringList requests_;
    TEvent busy_{true, false};
    std::atomic<quint64> cancelledSerial_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<quint64> serial_{0};

    // The worker's context object (lives in the worker thread while it runs).
    QMutex contextMutex_;
    QObject* context_ = nullptr;
    QNetworkReply* current_ = nullptr;  // worker thread only

    mutable QMutex resultMutex_;
    QByteArray lastUrl_;
    QByteArray body_;
    QByteArray fileName_;
    int replyCode_ = 0;
    QByteArray replyText_;
    QByteArray contentType_;
    bool lastResult_ = false;
};

// The file name of a Content-Type's "name=" parameter (split at ";" or ","; quotes removed; the
// last one wins); empty when there is none.
QByteArray ContentTypeFileName(const QByteArray& contentType);
// Unpacks a fetched file by its name: ".bzz" (CRC and length header) and ".bz2" lose their
// extension; other names stay. False when the unpacking failed or passed maxSize; the body then
// holds what the unpacking left.
bool UnpackFetchedFile(QByteArray& name, QByteArray& body, qsizetype maxSize);
