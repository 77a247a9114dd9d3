/*
 * Fetches addresses over HTTP on a worker thread and keeps the last reply for the main thread.
 * Queue puts an address on requests_ and sets busy_; run wakes, takes the addresses one after
 * another, lets Fetch do the transfer in a local event loop and resets busy_ once the queue is
 * empty. Cancel and Stop reach a transfer under way through a posted abort that carries the
 * request's serial. The reply fields change under resultMutex_, and progress leaves as text lines
 * through StatusQueue.
 */
#include "HttpThread.h"

#include "DebugLog.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <exception>

namespace {

// Qt stops reading from the network while this much is waiting to be taken.
constexpr qint64 ReadBufferSize = 1024 * 1024;

// 1024 bytes to the kilobyte, one decimal: 1536 bytes give "1.5 KB".
QByteArray HttpKilobytes(qint64 bytes)
{
    return QByteArray::number(double(bytes) / 1024.0, 'f', 1) + " KB";
}

// A ".bz2" file as the bzip2 tool reads it: one stream or several one after another (as
// parallel packers write them); bytes after the last stream that start no stream are left.
bool UnpackBZ2File(const QByteArray& packed, QByteArray& unpacked, qsizetype maxSize)
{
    unpacked.clear();
    try {
        qsizetype at = 0;
        do {
            qsizetype used = 0;
            // A stream may use what the earlier ones left of maxSize: with a limit of 100 and 60
            // bytes unpacked, the next gets 40. used returns the packed bytes taken, so at lands
            // where a following stream would begin.
            unpacked += BZ2DecompressBuffer(packed.constData() + at, packed.size() - at, 0,
                                            maxSize - unpacked.size(), &used);
            at += used;
        } while (packed.mid(at, 3) == "BZh");
        return true;
    } catch (const std::exception& error) {
        WriteDebugLog(2, QByteArray("Fetched .bz2 file: ") + error.what());
        unpacked.clear();
        return false;
    }
}

} // namespace

// The parameter must start a trimmed part, in lower case: "application/octet-stream;
// name=wind.grb" gives "wind.grb", while "filename=" does not count.
QByteArray ContentTypeFileName(const QByteArray& contentType)
{
    QByteArray name;
    QByteArray rest = contentType;
    rest.replace(',', ';');
    for (const QByteArray& part : rest.split(';')) {
        const QByteArray item = part.trimmed();
        if (!item.startsWith("name="))
            continue;
        QByteArray value = item.mid(5).trimmed();
        const qsizetype open = value.indexOf('"');
        // Without a closing quote this is -1 and the value stays as it came, quote included.
        const qsizetype close = open >= 0 ? value.indexOf('"', open + 1) : -1;
        if (open >= 0 && close > open)
            value = value.mid(open + 1, close - open - 1);
        name = value;
    }
    return name;
}

bool UnpackFetchedFile(QByteArray& name, QByteArray& body, qsizetype maxSize)
{
    // Lower-cased first, so ".BZ2" is unpacked as well; a file with another extension passes
    // through unchanged as a success.
    const QByteArray extension = ExtractFileExtNoDot(name).toLower();
    if (extension != "bzz" && extension != "bz2")
        return true;
    const bool header = extension == "bzz";
    QByteArray unpacked;
    const bool unpackedWhole =
        header ? BZ2DecompressString(body, unpacked, true, true, maxSize) : UnpackBZ2File(body, unpacked, maxSize);
    // The body keeps what the unpacking left: never the packed bytes, which read as garbage text.
    body = unpacked;
    if (!unpackedWhole)
        return false;
    // Both extensions take four characters with their dot: "wind.grb.bz2" becomes "wind.grb". A
    // failure returns before this, with the name still whole.
    name.chop(4);
    return true;
}

THTTPThread::THTTPThread() = default;

THTTPThread::~THTTPThread()
{
    if (isRunning() && !Stop())
        WriteDebugLog(1, "Timeout stopping HTTPThread");
}

bool THTTPThread::Queue(const QByteArray& url, bool wait)
{
    // Aborts the transfer under way but leaves addresses already waiting in the queue; those are
    // fetched before the new one.
    if (IsBusy())
        Cancel();
    {
        // Queued and marked busy in one step, so the worker never resets busy past a new address.
        TStringList& list = requests_.Lock();
        list.Add(url);
        busy_.SetEvent();
        requests_.Unlock();
    }
    // finished_ stays set once run has ended, which keeps the thread from being started a second
    // time.
    if (!isRunning() && !finished_)
        start();
    if (!wait)
        return true;
    // Blocks the caller in steps of 100 ms. The isRunning test ends the wait when the thread stops
    // with the address still queued.
    while (IsBusy() && isRunning())
        QThread::msleep(100);
    return LastResult();
}

bool THTTPThread::Cancel()
{
    // Meant for the request under way; the next one has another serial.
    const quint64 serial = serial_.load();
    cancelledSerial_ = serial;
    // The mutex keeps the context object alive during the post: run clears context_ under the same
    // mutex before its local object goes out of scope.
    QMutexLocker lock(&contextMutex_);
    if (context_)
        QMetaObject::invokeMethod(context_, [this, serial] { AbortRequest(serial); }, Qt::QueuedConnection);
    return true;
}

void THTTPThread::AbortRequest(quint64 serial)
{
    // Runs on the worker: only the request the cancel was meant for.
    if (current_ && serial == serial_.load()) {
        // abort makes the reply emit finished, which quits the event loop in Fetch.
        current_->abort();
    }
}

bool THTTPThread::Stop(int timeoutMs)
{
    // Must be set before the event. A worker woken without the flag could find the queue empty,
    // reset busy_ and go back to sleep, and Stop would run into its timeout.
    stopRequested_ = true;
    Cancel();
    busy_.SetEvent();
    requestInterruption();
    if (!isRunning())
        return true;
    return wait(QDeadlineTimer(timeoutMs)) && finished_;
}

void THTTPThread::AddStatus(const QByteArray& text)
{
    StatusQueue.Add(text);
}

void THTTPThread::run()
{
    QObject context;
    {
        QMutexLocker lock(&contextMutex_);
        context_ = &context;
    }
    while (!isInterruptionRequested() && !stopRequested_) {
        busy_.WaitFor(-1);
        QByteArray url;
        while (!isInterruptionRequested() && !stopRequested_ && requests_.TakeFirst(url)) {
            WriteDebugLog(3, "Fetch dequeued: " + url);
            bool result = false;
            try {
                result = Fetch(url);
            } catch (const std::exception& error) {
                if (cancelledSerial_ != serial_)
                    AddStatus(QByteArray("Status=Exception: ") + error.what());
            } catch (...) {
                if (cancelledSerial_ != serial_)
                    AddStatus("Status=Exception: unknown");
            }
            // Stored while busy_ is still set, so a waiting Queue reads this result and not the
            // one before. After an exception it is false.
            QMutexLocker lock(&resultMutex_);
            lastResult_ = result;
        }
        // Counterpart of the locked add in Queue: an address that came after the inner loop ended
        // is seen here, busy_ stays set and the next round takes it.
        TStringList& list = requests_.Lock();
        if (list.Count() == 0)
            busy_.ResetEvent();
        requests_.Unlock();
    }
    {
        QMutexLocker lock(&contextMutex_);
        context_ = nullptr;
    }
    // After a stop the queue may still hold addresses; busy_ is cleared regardless, so that IsBusy
    // turns false.
    busy_.ResetEvent();
    finished_ = true;
}

bool THTTPThread::Fetch(const QByteArray& url)
{
    HeaderList.Clear();
    {
        QMutexLocker lock(&resultMutex_);
        // The previous reply is wiped before the transfer, so a fetch that throws leaves empty
        // fields and not old ones.
        lastUrl_ = url;
        fileName_.clear();
        body_.clear();
        replyCode_ = 0;
        replyText_.clear();
        contentType_.clear();
    }
    AddStatus("Status=Request sent, waiting for response...");

    QNetworkAccessManager client;
    QNetworkRequest request(QUrl::fromEncoded(url));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(FetchUserAgent));
    request.setTransferTimeout(FetchTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Packed replies are unpacked here, bounded; no transfer encoding on top.
    request.setRawHeader("Accept-Encoding", "identity");

    QByteArray body;
    QByteArray refusal;
    QNetworkReply* reply = client.get(request);
    reply->setReadBufferSize(ReadBufferSize);
    const quint64 serial = ++serial_;
    const auto cancelled = [this, serial] { return cancelledSerial_.load() == serial; };
    current_ = reply;
    // Catches a cancel or stop that came after the serial was raised but before the event loop
    // runs.
    if (cancelled() || stopRequested_)
        reply->abort();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    const auto refuse = [&](qint64 size) {
        // The first refusal stands; later calls neither change its text nor abort again.
        if (!refusal.isEmpty())
            return;
        refusal = "Reply of " + QByteArray::number(size) + " bytes is larger than the limit of " +
                  QByteArray::number(MaxReplySize) + " bytes";
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QUrl at = reply->url();
        AddStatus("Status=Connected to " + at.host().toLatin1());
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Refuses by the announced length before the body is loaded; a reply of exactly
        // MaxReplySize passes.
        if (length.isValid() && length.toLongLong() > MaxReplySize)
            refuse(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        // Catches replies that announce no length or send more than they announced.
        if (body.size() > MaxReplySize)
            refuse(body.size());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        // Qt gives a total of -1 when the length is unknown; such a transfer sends no progress
        // lines.
        if (total > 0 && refusal.isEmpty() && !cancelled())
            AddStatus("Progress=" + QByteArray::number(received) + '/' + QByteArray::number(total));
    });
    // An abort above finishes the reply before quit is connected; entering the loop then would
    // wait for a signal that has already gone by.
    if (!reply->isFinished())
        loop.exec();
    // Takes bytes that arrived after the last readyRead.
    if (refusal.isEmpty() && reply->error() == QNetworkReply::NoError)
        body += reply->readAll();
    current_ = nullptr;

    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    bool result = false;
    QByteArray name;
    // Qt reports HTTP statuses such as 404 as errors too, so the server's error page is replaced
    // by a text like "HTTP/1.1 404 Not Found" and Qt's message.
    if (!refusal.isEmpty() || reply->error() != QNetworkReply::NoError) {
        const QByteArray message = !refusal.isEmpty() ? refusal : reply->errorString().toLatin1();
        if (!cancelled())
            AddStatus("Status=Exception fetching data: " + message);
        // The body holds the status line and the cause, so the caller sees text without a file
        // name that says the transfer failed, also after a "200 OK" status line.
        if (!refusal.isEmpty())
            body = refusal;
        else if (code > 0)
            body = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\n" + message;
        else
            body = message;
    } else {
        // result is still false here and stays so for a text reply, although the transfer worked.
        // It turns true for an octet-stream reply with a file name whose unpacking succeeded.
        AddStatus("Status=Reply received, " + HttpKilobytes(body.size()));
        for (const auto& header : reply->rawHeaderPairs())
            HeaderList.Add(header.first + ": " + header.second);
        if (contentType.contains("text")) {
            body.replace("\r\r\n", "\r\n");
        } else if (contentType.contains("octet-stream")) {
            name = ContentTypeFileName(contentType);
            if (!name.isEmpty()) {
                result = UnpackFetchedFile(name, body, MaxUnpackedSize);
                if (!result) {
                    name.clear();
                    if (!cancelled())
                        AddStatus("Status=File was corrupted during download\r\n"
                                  "Try again or find a better internet connection");
                    AddTraceLine("File was corrupted during download");
                }
            }
        }
    }
    delete reply;
    // One lock around the whole set, so a reader cannot see the body of one reply with the name or
    // code of another.
    QMutexLocker lock(&resultMutex_);
    body_ = body;
    fileName_ = name;
    replyCode_ = code;
    replyText_ = code > 0 ? "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason : QByteArray();
    contentType_ = contentType;
    return result;
}

// This and the getters below lock because the worker writes the fields, and return by value, so
// the caller's copy outlives the next request.
QByteArray THTTPThread::LastUrl() const
{
    QMutexLocker lock(&resultMutex_);
    return lastUrl_;
}

QByteArray THTTPThread::ReplyBody() const
{
    QMutexLocker lock(&resultMutex_);
    return body_;
}

QByteArray THTTPThread::FileName() const
{
    QMutexLocker lock(&resultMutex_);
    return fileName_;
}

int THTTPThread::ReplyCode() const
{
    QMutexLocker lock(&resultMutex_);
    return replyCode_;
}

QByteArray THTTPThread::ReplyText() const
{
    QMutexLocker lock(&resultMutex_);
    return replyText_;
}

QByteArray THTTPThread::ContentType() const
{
    QMutexLocker lock(&resultMutex_);
    return contentType_;
}

bool THTTPThread::LastResult() const
{
    QMutexLocker lock(&resultMutex_);
    return lastResult_;
}
