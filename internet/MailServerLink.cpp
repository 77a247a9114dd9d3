/*
 * Carries line-based TCP conversations over IPv4, and accepts them on a listening port with one
 * thread per connection. The accept thread wraps each new socket in a link and passes it to the
 * handler. The handler reads lines from an input buffer, queues its replies with Write and sends
 * them with Flush. The listener's stop flag is shared with every link it creates, and waits are
 * cut into short polls, so Stop can end blocked reads and writes before it joins the threads.
 */
#include "MailServerLink.h"

#include "DebugLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// Longest single poll, and so roughly the longest delay before a waiting thread notices the stop
// flag.
constexpr int StepMs = 100;
constexpr int WriteStallMs = 30000;

QByteArray AddressText(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return QByteArray(text);
}

// The steady clock keeps deadlines correct when the system time is changed.
qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// --- Socket link ---------------------------------------------------------------------------

TMailServerSocketLink::TMailServerSocketLink(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        peer_ = AddressText(a);
    len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        localAddress_ = AddressText(a);
        localPort_ = QByteArray::number(ntohs(a.sin_port));
    }
}

TMailServerSocketLink::~TMailServerSocketLink()
{
    Close();
}

// The flag belongs to the creator and must outlive the link; with a null pointer the link is never
// told to stop.
bool TMailServerSocketLink::Stopping() const
{
    return stop_ && stop_->load();
}

bool TMailServerSocketLink::IsConnected() const
{
    return !closed_ && !Stopping();
}

void TMailServerSocketLink::Close()
{
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    closed_ = true;
}

// False means the link is finished. True with gotData false means nothing arrived yet, through a
// timeout or an interrupted call, and the caller may try again.
bool TMailServerSocketLink::Receive(int ms, bool& gotData)
{
    gotData = false;
    if (!IsConnected())
        return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0)
        return errno == EINTR;
    if (r == 0)
        return true;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero bytes means the peer closed its sending side. The descriptor stays open until Close;
    // only closed_ changes here.
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        closed_ = true;
        return false;
    }
    in_.append(buffer, n);
    gotData = true;
    return true;
}

// Buffered lines are served before the deadline or the connection is checked, so a line already
// received is returned even with a zero timeout or after the peer has closed.
TLinkRead TMailServerSocketLink::ReadLine(QByteArray& line, int timeoutMs, int maxLength)
{
    line.clear();
    const qint64 deadline = NowMs() + timeoutMs;
    for (;;) {
        // The rest of an overlong line is discarded up to its LF, so its tail is never taken for a
        // new line.
        if (skipping_) {
            const qsizetype lf = in_.indexOf('\n');
            if (lf < 0) {
                in_.clear();
            } else {
                in_.remove(0, lf + 1);
                skipping_ = false;
            }
        }
        if (!skipping_) {
            const qsizetype lf = in_.indexOf('\n');
            // With maxLength 10 the limit is 11: ten characters plus CR put the LF at index 11 and
            // pass, while eleven characters without a CR also get this far but fail the size check
            // below.
            const qsizetype limit = qsizetype(maxLength) + 1;  // room for a CR
            if (lf >= 0 && lf <= limit) {
                line = in_.left(lf);
                in_.remove(0, lf + 1);
                lastCrLf_ = line.endsWith('\r');
                if (lastCrLf_)
                    line.chop(1);
                if (line.size() <= maxLength)
                    return TLinkRead::Line;
                line.clear();
                return TLinkRead::TooLong;
            }
            // If the LF is already buffered, only that line is dropped and the lines after it
            // survive. Otherwise the buffer is emptied and skipping continues in the next call.
            if ((lf < 0 && in_.size() > limit) || lf > limit) {
                if (lf > limit)
                    in_.remove(0, lf + 1);
                else {
                    in_.clear();
                    skipping_ = true;
                }
                return TLinkRead::TooLong;
            }
        }
        const qint64 left = deadline - NowMs();
        if (left <= 0)
            return TLinkRead::TimedOut;
        bool got = false;
        // A timeout of 250 ms is waited as about 100, 100 and 50 ms.
        if (!Receive(int(std::min<qint64>(left, StepMs)), got))
            return TLinkRead::Closed;
    }
}

void TMailServerSocketLink::Write(const QByteArray& bytes)
{
    if (!closed_)
        out_ += bytes;
}

// Sends everything queued, or marks the link closed. The queue is emptied either way, so a partly
// sent reply is never repeated.
bool TMailServerSocketLink::Flush()
{
    qint64 lastProgress = NowMs();
    qsizetype sent = 0;
    while (sent < out_.size()) {
        if (fd_ < 0 || closed_)
            break;
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, StepMs);
        if (Stopping() || (r < 0 && errno != EINTR))
            break;
        if (r <= 0) {
            // The limit counts from the last bytes accepted, so a slow peer that keeps reading is
            // not cut off.
            if (NowMs() - lastProgress > WriteStallMs)
                break;
            continue;
        }
        // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE, which
        // would by default end the process.
        const ssize_t n = ::send(fd_, out_.constData() + sent, size_t(out_.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        sent += n;
        lastProgress = NowMs();
    }
    const bool all = sent == out_.size();
    out_.clear();
    if (!all)
        closed_ = true;
    return all;
}

// --- Listener ------------------------------------------------------------------------------

TMailServerListener::TMailServerListener(THandler handler) : handler_(std::move(handler)) {}

TMailServerListener::~TMailServerListener()
{
    Stop();
}

bool TMailServerListener::Start(const QByteArray& bindAddress, quint16 port, QByteArray& error)
{
    Stop();
    // Stop has just set the flag, so it must be cleared before the accept thread starts.
    stop_ = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QByteArray("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Takes numeric IPv4 addresses only; an empty one listens on every interface.
    if (::inet_pton(AF_INET, bindAddress.isEmpty() ? "0.0.0.0" : bindAddress.constData(), &a.sin_addr) != 1) {
        ::close(fd);
        error = "Invalid bind address " + bindAddress;
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 32) != 0) {
        error = "Could not bind socket. Address and port are already in use or not available (" +
                QByteArray::number(port) + "): " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Read back from the socket because port 0 lets the system choose.
    boundPort_ = ntohs(a.sin_port);
    listenFd_ = fd;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// The accept thread is joined first, so no worker can be added while the rest are collected, and
// the descriptor is closed only once nobody polls it. Returns only after every handler has
// returned.
void TMailServerListener::Stop()
{
    stop_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    ReapFinished(true);
}

void TMailServerListener::ReapFinished(bool all)
{
    // Workers are moved out under the lock and joined after it is released, so a long wait does
    // not hold the lock.
    std::list<std::unique_ptr<TWorker>> finished;
    {
        std::lock_guard<std::mutex> lock(workersLock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all || (*it)->Done.load()) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : finished)
        if (w->Thread.joinable())
            w->Thread.join();
}

void TMailServerListener::AcceptLoop()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        const int r = ::poll(&p, 1, StepMs);
        // Reaping before accepting keeps finished connections from counting towards ThreadLimit.
        ReapFinished(false);
        if (r <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: the caller stays queued and the port readable, so
            // wait before the next try instead of spinning on it.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(StepMs));
            continue;
        }
        std::lock_guard<std::mutex> lock(workersLock_);
        if (int(workers_.size()) >= ThreadLimit) {
            // The peer is told why; a short line fits the fresh socket's buffer without waiting.
            if (!RefusalLine.isEmpty())
                (void)::send(fd, RefusalLine.constData(), size_t(RefusalLine.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
            continue;
        }
        auto worker = std::make_unique<TWorker>();
        // The pointer stays valid when the unique_ptr moves between lists, and the worker is
        // destroyed only after its thread is joined.
        TWorker* w = worker.get();
        w->Thread = std::thread([this, fd, w] {
            // An exception leaving a thread function would terminate the program.
            try {
                TMailServerSocketLink link(fd, &stop_);
                handler_(link);
            } catch (const std::exception& e) {
                WriteDebugLog(1, QByteArray("Mail server connection: ") + e.what());
            } catch (...) {
                WriteDebugLog(1, QByteArrayLiteral("Mail server connection: unknown exception"));
            }
            // Set last, after the link's destructor has closed the socket, so joining a finished
            // worker hardly waits.
            w->Done = true;
        });
        workers_.push_back(std::move(worker));
    }
}
