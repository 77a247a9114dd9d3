/*
 * Logs in to a telnet station over TCP and carries data between the socket and a session engine.
 * One long-lived thread waits for a start event, connects with retries inside a time-out window,
 * answers the callsign and password prompts, then serves the socket until the link ends. Link up,
 * received data and link down pass through a locked queue that PumpSession empties into the
 * engine. Output goes the other way: SendData writes what the socket accepts at once and leaves
 * the rest to the thread. connectionLock_ guards the connection, deadline, error text and unsent
 * output.
 */
#include "TelnetClient.h"

#include "BrevPorts.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Event.h"
#include "Md5.h"
#include "SessionEngine.h"
#include "TextUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace {

constexpr double kMsPerDay = 86400000.0;
// The longest wait of one pass of the link loop, and so the delay before it notices a cancel, a
// disconnect request or a passed deadline.
constexpr int kPollMs = 20;

// Socket error numbers in the form the link messages name them.
constexpr int kHostNotFound = 11001;
constexpr int kNoRecovery = 11003;
constexpr int kNoDataRecord = 11004;
constexpr int kTimedOut = 10060;
constexpr int kRefused = 10061;
constexpr int kNotSocket = 10038;

bool IsNumericIPv4(const QByteArray& host)
{
    in_addr address{};
    return inet_pton(AF_INET, host.constData(), &address) == 1;
}

// The connection reports a failure only as text, so the code is found by comparing that text with
// the system's own error strings. An unknown text counts as refused, a code that Connect does not
// retry.
int ConnectErrorCode(const QByteArray& text, bool timedOut)
{
    if (timedOut)
        return kTimedOut;
    static const struct {
        int Errno;
        int Code;
    } table[] = {{ECONNREFUSED, kRefused}, {ENETDOWN, 10050}, {ENETUNREACH, 10051}, {ECONNABORTED, 10053},
                 {ECONNRESET, 10054},      {ETIMEDOUT, kTimedOut}, {EHOSTUNREACH, 10065}};
    for (const auto& item : table) {
        if (text == QByteArray(std::strerror(item.Errno)))
            return item.Code;
    }
    return kRefused;
}

// The socket's address as "ip:port"; empty when unknown.
QByteArray SocketAddressText(int fd, bool peer, bool withPort)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int result = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The structure holds an IPv4 address only, so other families give an empty text.
    if (result != 0 || address.sin_family != AF_INET)
        return QByteArray();
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    QByteArray out(text);
    if (withPort)
        out += ':' + QByteArray::number(ntohs(address.sin_port));
    return out;
}

}  // namespace

// --- TTelnetLogin -------------------------------------------------------------------------------

void TTelnetLogin::Start()
{
    state_ = WaitCallsign;
    buffer_.clear();
}

// In this state Feed answers nothing until Start is called.
void TTelnetLogin::Reset()
{
    state_ = NotConnected;
    buffer_.clear();
}

// Looks for the word, in any case, followed by a colon on the same line, and returns a number in
// parentheses between them as the challenge. "Password (1234):" gives "1234"; "Callsign (your
// call):" is found with an empty challenge. pending tells that the word was seen but its line has
// not ended yet.
bool TTelnetLogin::FindPrompt(const QByteArray& buffer, const QByteArray& word, QByteArray& challenge, bool* pending)
{
    challenge.clear();
    if (pending)
        *pending = false;
    // Lowering ASCII letters keeps the length, so positions found in this copy also fit the
    // original buffer.
    const QByteArray text = AsciiLowerText(buffer);
    const QByteArray key = AsciiLowerText(word);
    qsizetype at = 0;
    while (!key.isEmpty() && (at = text.indexOf(key, at)) >= 0) {
        qsizetype end = at + key.size();
        while (end < buffer.size() && buffer.at(end) != ':' && buffer.at(end) != '\r' && buffer.at(end) != '\n')
            ++end;
        // The colon may still be in the next block of data, so this is neither a match nor a miss.
        if (end == buffer.size()) {
            if (pending)
                *pending = true;
            return false;
        }
        if (buffer.at(end) != ':') {
            // The word stands in a line of the banner before the prompt.
            at = end;
            continue;
        }
        const QByteArray prompt = buffer.mid(at, end - at);
        const qsizetype open = prompt.indexOf('(');
        if (open >= 0) {
            const qsizetype close = prompt.indexOf(')', open + 1);
            if (close > open)
                challenge = prompt.mid(open + 1, close - open - 1).trimmed();
        }
        // A challenge is a number; other words in parentheses are part of the prompt's text.
        const bool number = std::all_of(challenge.cbegin(), challenge.cend(), [](char c) { return c >= '0' && c <= '9'; });
        if (!number)
            challenge.clear();
        return true;
    }
    return false;
}

// Collects the data and, once the prompt for the current state is complete, returns true with the
// bytes to send and the text to show in the window. The prompt may arrive in several pieces,
// because the buffer is kept between calls until one is answered.
bool TTelnetLogin::Feed(const QByteArray& data, QByteArray& send, QByteArray& shown)
{
    send.clear();
    shown.clear();
    buffer_ += data;
    // Keeps the newest bytes, where a prompt would stand, so a long banner cannot grow the buffer
    // without limit.
    if (buffer_.size() > BufferLimit)
        buffer_ = buffer_.right(BufferLimit);
    QByteArray challenge;
    if (state_ == WaitCallsign) {
        bool pending = false;
        bool found = FindPrompt(buffer_, QByteArrayLiteral("Callsign"), challenge, &pending);
        // "Login" is tried only when no unfinished "Callsign" line is waiting; else an earlier
        // "Login:" in the buffer could be answered while the real prompt is still arriving.
        if (!found && !pending)
            found = FindPrompt(buffer_, QByteArrayLiteral("Login"), challenge);
        if (!found)
            return false;
        QByteArray password = Password;
        if (password.isEmpty() || TextEquals(password, QByteArrayLiteral("none")))
            password = TelnetNoPassword;
        // A challenge in the callsign prompt is answered together with the callsign, so the
        // password step is skipped.
        if (!challenge.isEmpty()) {
            send = '.' + Callsign + " (" + MakeLoginResponse(challenge, password, TelnetLoginFixedText) + ")\r\n";
            state_ = LoggedIn;
        } else {
            send = '.' + Callsign + "\r\n";
            state_ = WaitPassword;
        }
        // The leading dot belongs to the sent line only and is left out of the shown one.
        shown = send.mid(1);
        // An answered prompt must not be found again by the next call, which looks for a different
        // word in the same buffer.
        buffer_.clear();
        return true;
    }
    if (state_ == WaitPassword) {
        if (!FindPrompt(buffer_, QByteArrayLiteral("Password"), challenge))
            return false;
        if (!challenge.isEmpty()) {
            send = MakeLoginResponse(challenge, Password, TelnetLoginFixedText) + "\r\n";
            shown = send;
        } else {
            send = Password + "\r\n";
            // Without a challenge the password itself goes out, so the window shows asterisks in
            // its place.
            shown = QByteArrayLiteral("********\r\n");
        }
        state_ = LoggedIn;
        buffer_.clear();
        return true;
    }
    return false;
}

// --- TTelnetClientThread --------------------------------------------------------------------------

TTelnetClientThread::TTelnetClientThread(TSessionEngine* session)
    : session_(session), startEvent_(std::make_unique<TEvent>(false, false))
{
    // The session calls this object through the captured pointer, so the session must outlive it;
    // the destructor takes the callback away again.
    if (session_)
        session_->OnSendData = [this](const QByteArray& data, bool binary, int channel) {
            SendData(data, binary, channel);
        };
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TTelnetClientThread::~TTelnetClientThread()
{
    // Stop gives up after ten seconds. The members below may go only when the thread has ended, so
    // a slow thread is then waited for without limit.
    if (!Stop())
        wait();
    CloseQuietly();
    if (session_)
        session_->OnSendData = nullptr;
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

TTelnetResolveResult TTelnetClientThread::ResolveHost(const QByteArray& host)
{
    TTelnetResolveResult result;
    if (IsNumericIPv4(host)) {
        result.Address = host;
        return result;
    }
    addrinfo hints{};
    // Only IPv4 is asked for; the cast to sockaddr_in further down relies on it. Of several
    // addresses the first is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.constData(), nullptr, &hints, &list);
    if (status != 0 || !list) {
        // A name that does not resolve, also while the resolver cannot be reached yet.
        result.ErrorCode = (status == EAI_NONAME || status == EAI_AGAIN) ? kHostNotFound
#ifdef EAI_NODATA
                           : status == EAI_NODATA ? kNoDataRecord
#endif
                                                  : kNoRecovery;
        result.ErrorText = gai_strerror(status);
        if (list)
            freeaddrinfo(list);
        return result;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(list);
    result.Address = text;
    return result;
}

// The thread is started once and then reused: later calls only set the event that run waits for.
// Host, port, callsign and password have to be set before.
void TTelnetClientThread::StartConnection()
{
    if (!isRunning())
        start();
    startEvent_->SetEvent();
}

bool TTelnetClientThread::Stop()
{
    // The flag is set before the event. run resets the event first and tests Ending() after that,
    // so a stop that comes in between is still seen.
    stopRequest_ = true;
    ShutConnection();
    requestInterruption();
    startEvent_->SetEvent();
    if (!isRunning())
        return true;
    return wait(10000);
}

bool TTelnetClientThread::Ending() const
{
    return stopRequest_.load() || isInterruptionRequested();
}

QByteArray TTelnetClientThread::PeerAddress() const
{
    QMutexLocker lock(&connectionLock_);
    return peerAddress_;
}

QByteArray TTelnetClientThread::ErrorText() const
{
    QMutexLocker lock(&connectionLock_);
    return errorText_;
}

void TTelnetClientThread::SetErrorText(const QByteArray& text)
{
    QMutexLocker lock(&connectionLock_);
    errorText_ = text;
}

bool TTelnetClientThread::IsConnected() const
{
    QMutexLocker lock(&connectionLock_);
    // A link counts as down from the moment its shutdown is asked for, although the socket stays
    // open until CloseQuietly.
    return connection_ && connection_->IsConnected() && !shutRequested_;
}

bool TTelnetClientThread::SocketConnected()
{
    return IsConnected();
}

void TTelnetClientThread::RenewDeadline()
{
    QMutexLocker lock(&connectionLock_);
    // Timeout is in seconds and the clock counts in days: 30 seconds are 30000 / 86400000, about
    // 0.000347.
    deadline_ = ProgramNow() + Timeout * 1000.0 / kMsPerDay;
}

void TTelnetClientThread::ShutConnection()
{
    QMutexLocker lock(&connectionLock_);
    if (connection_ && connection_->HasSocket()) {
        ::shutdown(connection_->Handle(), SHUT_RDWR);
        shutRequested_ = true;
    }
}

void TTelnetClientThread::CloseQuietly()
{
    QMutexLocker lock(&connectionLock_);
    if (connection_)
        DisconnectTcpQuietly(connection_.get(), true);
    connection_.reset();
    shutRequested_ = false;
    sendFailed_ = false;
    // Output not sent yet is dropped, so that it cannot go out on the next connection.
    output_.clear();
}

void TTelnetClientThread::Disconnect()
{
    loginState_ = TTelnetLogin::NotConnected;
    ShutConnection();
}

bool TTelnetClientThread::CloseConnection()
{
    ShutConnection();
    return true;
}

void TTelnetClientThread::LogLine(const QByteArray& text, bool isError)
{
    // An error text does more than inform: the loop in run goes on only while it is empty, so
    // logging an error ends the connection.
    if (isError)
        SetErrorText(text);
    if (session_)
        session_->ShowLinkMessage("\r\n" + FormatTimeStamp(true, false) + ' ' + text + "\r\n");
}

void TTelnetClientThread::PostStatus(const QByteArray& text)
{
    if (session_)
        session_->ShowTextLine(text);
}

void TTelnetClientThread::Enqueue(TLinkEvent event, const QByteArray& data)
{
    QMutexLocker lock(&queueLock_);
    const bool wasEmpty = queue_.empty();
    queue_.push_back({event, data});
    // The hook is called only when the queue was empty, since one call of PumpSession takes
    // everything waiting. It runs with queueLock_ held, so it should do no more than signal.
    if (wasEmpty && queuedHook_)
        queuedHook_();
}

void TTelnetClientThread::SetQueuedHook(std::function<void()> hook)
{
    QMutexLocker lock(&queueLock_);
    queuedHook_ = std::move(hook);
}

void TTelnetClientThread::PumpSession()
{
    if (!session_)
        return;
    std::deque<TQueued> items;
    {
        QMutexLocker lock(&queueLock_);
        // Taking the whole queue at once lets the link thread add events while the session works
        // on these. An event added meanwhile finds an empty queue and calls the hook again.
        items.swap(queue_);
    }
    for (const TQueued& item : items) {
        switch (item.Event) {
        case TLinkEvent::Up:
            session_->EchoOwnSent = true;
            session_->TelnetLineEnds = true;
            session_->SetConnected(true);
            break;
        case TLinkEvent::Data:
            session_->QueueReceivedData(item.Data, kReceiveData);
            break;
        case TLinkEvent::Down:
            session_->SetConnected(false);
            session_->ProcessLinkQueues();
            break;
        }
    }
    // The request is turned into a flag for the link thread, which acts on it only after the
    // waiting output has gone out.
    if (session_->DisconnectRequested) {
        disconnectRequest_ = true;
        session_->DisconnectRequested = false;
    }
}

// Queues the data and tries to write it at once. After a failed write the call does nothing; on a
// link that is already down it asks for a disconnect and reports this the first time only.
void TTelnetClientThread::SendData(const QByteArray& data, bool /*binary*/, int /*channel*/)
{
    bool notConnected = false;
    {
        QMutexLocker lock(&connectionLock_);
        if (!connection_ || sendFailed_)
            return;
        if (connection_->IsConnected() && !shutRequested_) {
            deadline_ = ProgramNow() + Timeout * 1000.0 / kMsPerDay;
            // The stall clock starts only with the first waiting byte. Restarting it for every
            // block would hide a socket that takes nothing while the session keeps writing.
            if (output_.isEmpty())
                outputMoved_.start();
            output_ += data;
            // What the socket takes now goes at once; the link thread is woken for the rest (and
            // reports a failed write).
            QByteArray ignored;
            // The error may be ignored here: the unsent bytes stay in output_, so the link thread
            // meets the failure again in FlushOutput and reports it there.
            WriteOutputNow(ignored);
            if (!output_.isEmpty() && wakeFd_ >= 0) {
                const quint64 one = 1;
                [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
            }
        } else {
            notConnected = true;
        }
        // One report per dead link, not one per block written into it.
        sendFailed_ = notConnected;
    }
    // The session is called after the lock is released, so it may use this object again without
    // blocking itself.
    if (notConnected) {
        session_->DisconnectRequested = true;
        PostStatus(QByteArrayLiteral("Link Disconnected"));
    }
}

bool TTelnetClientThread::OutputPending() const
{
    QMutexLocker lock(&connectionLock_);
    return !output_.isEmpty() && !sendFailed_;
}

// The caller must hold connectionLock_. Writes until the output is empty, the socket takes no more
// or an error occurs, and removes only what was accepted: with 600 of 1000 bytes taken, 400 stay
// queued.
void TTelnetClientThread::WriteOutputNow(QByteArray& error)
{
    if (output_.isEmpty() || sendFailed_ || !connection_ || !connection_->HasSocket())
        return;
    qsizetype done = 0;
    while (done < output_.size()) {
        // MSG_DONTWAIT keeps a full socket from blocking while the lock is held, and MSG_NOSIGNAL
        // turns a write to a closed link into an error instead of a signal that ends the process.
        const ssize_t sent = ::send(connection_->Handle(), output_.constData() + done, size_t(output_.size() - done),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The socket's buffer is full, which is no failure; the rest waits for the next pass.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        error = sent < 0 ? QByteArray(std::strerror(errno)) : QByteArrayLiteral("send failed");
        break;
    }
    if (done > 0) {
        // A long upload over a slow link is no inactivity.
        output_.remove(0, done);
        outputMoved_.start();
        deadline_ = ProgramNow() + Timeout * 1000.0 / kMsPerDay;
    }
}

bool TTelnetClientThread::FlushOutput(QByteArray& error)
{
    QMutexLocker lock(&connectionLock_);
    if (output_.isEmpty() || sendFailed_ || !connection_ || !connection_->HasSocket())
        return true;
    WriteOutputNow(error);
    // A peer that stops reading causes no socket error, so lack of progress for SendStallMs is
    // treated as one.
    if (error.isEmpty() && !output_.isEmpty() && outputMoved_.hasExpired(SendStallMs))
        error = "no progress for " + QByteArray::number(SendStallMs) + " ms, " + QByteArray::number(output_.size()) +
                " bytes not sent";
    if (error.isEmpty())
        return true;
    // One report per dead link; what is left is lost with it.
    sendFailed_ = true;
    output_.clear();
    return false;
}

// Each pass of the outer loop serves one start event: connect, work the link, clean up, wait
// again. Exceptions end only the current connection, and the thread stays ready for the next
// start.
void TTelnetClientThread::run()
{
    while (!Ending()) {
        startEvent_->WaitFor(-1);
        if (Ending())
            break;
        if (!session_)
            continue;
        bool linkUp = false;
        try {
            // Cleared at the start, so a cancel or disconnect meant for the previous connection
            // does not end this one.
            Cancel = false;
            disconnectRequest_ = false;
            CloseQuietly();
            {
                QMutexLocker lock(&connectionLock_);
                deadline_ = ProgramNow() + Timeout * 1000.0 / kMsPerDay;
                errorText_.clear();
                peerAddress_.clear();
            }
            // Copied once per connection, so a callsign or password changed later takes effect at
            // the next start.
            login_.Callsign = Callsign;
            login_.Password = Password;
            login_.Reset();
            if (Connect()) {
                linkUp = true;
                RenewDeadline();
                while (SocketConnected() && ErrorText().isEmpty() && !Ending() && !Cancel) {
                    ProcessInput();
                    QByteArray sendError;
                    if (!FlushOutput(sendError)) {
                        LogLine("Exception during TelnetSend: " + sendError, true);
                        PostStatus("Disconnected: " + sendError);
                        ShutConnection();
                    }
                    // What the session wrote before asking to disconnect goes out first.
                    if (!OutputPending() && disconnectRequest_.exchange(false)) {
                        LogLine(QByteArrayLiteral("<protocol disconnect>"), false);
                        Disconnect();
                    }
                    const TDateTime now = ProgramNow();
                    const TDateTime span = Timeout * 1000.0 / kMsPerDay;
                    TDateTime deadline;
                    {
                        QMutexLocker lock(&connectionLock_);
                        // Further ahead than the time-out: the clock was set back since it was set.
                        if (deadline_ - now > span)
                            deadline_ = now + span;
                        deadline = deadline_;
                    }
                    if (SocketConnected() && now > deadline) {
                        LogLine(QByteArrayLiteral("Telnet Timeout"), true);
                        PostStatus(QByteArrayLiteral("Telnet Timeout"));
                        ShutConnection();
                    }
                    if (!SocketConnected()) {
                        Enqueue(TLinkEvent::Down);
                        // Marks Down as already queued, so the cleanup below does not queue it
                        // twice. When the loop ends by a cancel, a stop or an error text, the flag
                        // is still set and the cleanup sends it.
                        linkUp = false;
                        LogLine(QByteArrayLiteral("Telnet Port Disconnected"), false);
                        PostStatus(QByteArrayLiteral("Port Disconnected"));
                    }
                }
            }
            if (Cancel)
                LogLine(QByteArrayLiteral("<canceled>"), false);
        } catch (const std::exception& e) {
            WriteDebugLog(1, QByteArrayLiteral("TelnetClientThread exception: ") + e.what());
        } catch (...) {
            WriteDebugLog(1, QByteArrayLiteral("TelnetClientThread exception: unknown"));
        }
        // However the connection ended, it is closed and the session learns the link is down.
        CloseQuietly();
        login_.Reset();
        loginState_ = TTelnetLogin::NotConnected;
        if (linkUp)
            Enqueue(TLinkEvent::Down);
        // A start asked for while this connection was running is dropped, not kept for later.
        startEvent_->ResetEvent();
    }
    done_ = true;
}

// Tries to resolve and connect until it succeeds, a final error comes or the time-out window
// closes. On success the connection is stored, Up is queued and the login waits for its first
// prompt; true then tells run to work the link.
bool TTelnetClientThread::Connect()
{
    if (Host.isEmpty() || Port <= 0 || Port > 65535) {
        // Told at once: else the window waits out the whole time-out with nothing shown.
        LogLine(Host.isEmpty() ? QByteArrayLiteral("Connection failed: no host address")
                               : "Connection failed: invalid port " + QByteArray::number(Port),
                true);
        return false;
    }
    const TDateTime span = Timeout * 1000.0 / kMsPerDay;
    TDateTime windowEnd = ProgramNow() + span;
    LogLine("Opening connection to: " + Host + ':' + QByteArray::number(Port), false);
    const bool numericHost = IsNumericIPv4(Host);
    bool first = true;
    bool retryLogged = false;
    QByteArray lastStatus;
    try {
        for (;;) {
            if (!first) {
                // Sleeps in slices of at most 100 ms, so a cancel or stop is noticed soon. The
                // first attempt goes without any wait.
                for (int waited = 0; waited < RetryIntervalMs && !Cancel && !Ending(); waited += 100)
                    QThread::msleep(quint32(qMin(100, RetryIntervalMs - waited)));
            }
            first = false;
            if (Cancel || Ending())
                break;
            // Further ahead than the time-out: the clock was set back since it was set.
            windowEnd = std::min(windowEnd, ProgramNow() + span);
            int code = 0;
            QByteArray reason;
            TTelnetResolveResult resolved;
            if (!numericHost) {
                const QByteArray status = "Resolving hostname " + Host + '.';
                // Logged when it differs from the last one, so repeated attempts do not fill the
                // window with the same line.
                if (status != lastStatus) {
                    lastStatus = status;
                    LogLine(status, false);
                }
            }
            // Resolved anew at each attempt, since the name may become known once the network is
            // up.
            resolved = Resolve ? Resolve(Host) : ResolveHost(Host);
            if (resolved.ErrorCode != 0) {
                code = resolved.ErrorCode;
                reason = resolved.ErrorText;
            } else {
                auto connection = std::make_unique<TTcpConnection>();
                const double remainingMs = (windowEnd - ProgramNow()) * kMsPerDay;
                // An attempt gets the time left in the window, but at least one second and at most
                // ten minutes: with 250 ms left it still gets 1000 ms.
                const int timeoutMs = int(qBound(1000.0, remainingMs, 600000.0));
                bool timedOut = false;
                // Cancel and Stop end an attempt that waits for an answer, not only the retries.
                const auto giveUp = [this] { return Cancel.load() || Ending(); };
                if (connection->Connect(resolved.Address, quint16(Port), timeoutMs, reason, timedOut, giveUp)) {
                    const int fd = connection->Handle();
                    const QByteArray peer = SocketAddressText(fd, true, true);
                    const QByteArray local = SocketAddressText(fd, false, false);
                    {
                        // The addresses were read before the lock, so other threads see the
                        // connection and its peer address appear together.
                        QMutexLocker lock(&connectionLock_);
                        connection_ = std::move(connection);
                        shutRequested_ = false;
                        sendFailed_ = false;
                        peerAddress_ = peer;
                    }
                    LogLine("Connected to: " + Host + ": [" + peer + " via " + local + ']', false);
                    PostStatus(QByteArrayLiteral("Telnet Connected"));
                    Enqueue(TLinkEvent::Up);
                    login_.Start();
                    loginState_ = login_.State();
                    return true;
                }
                // A connect given up ends the attempts without a report, as a socket closed under it.
                code = reason == TTcpConnection::Aborted ? kNotSocket : ConnectErrorCode(reason, timedOut);
            }
            QByteArray text = "Socket Error # " + QByteArray::number(code) + "\r\n" + reason;
            text = TrimBlanks(text);
            // The pair is replaced before the single characters; otherwise one line end would
            // become two commas.
            text.replace("\r\n", ", ");
            text.replace('\r', ", ");
            text.replace('\n', ", ");
            QByteArray numberPart = text;
            code = int(TakeLeadingNumber(numberPart));
            const bool windowOpen = ProgramNow() < windowEnd;
            bool retry;
            if (code == kHostNotFound && windowOpen && !numericHost && !Cancel) {
                // With the window open and no cancel, only the not-found, timed-out and no-data
                // codes lead to another attempt; the others end the call at once.
                retry = true;
            } else if (!windowOpen || (code != kHostNotFound && code != kTimedOut && code != kNoDataRecord) || Cancel) {
                // kNotSocket stands for an attempt that was given up on request, so nothing is
                // reported as failed.
                if (code != kNotSocket) {
                    if (code == kHostNotFound)
                        text = QByteArrayLiteral(
                            "Server address not found (which means no connection or incorrect server name)");
                    else if (code == kNoDataRecord)
                        text = QByteArrayLiteral(
                            "No data record found (which means no connection or incorrect server name)");
                    LogLine("Connection failed: " + text, true);
                }
                retry = false;
            } else {
                retry = true;
            }
            if (!retry)
                break;
            if (!retryLogged) {
                retryLogged = true;
                LogLine(QByteArrayLiteral("No connection (yet) but timeout remaining, so trying again..."), false);
            }
            if (ProgramNow() >= windowEnd)
                break;
        }
    } catch (const std::exception& e) {
        LogLine(QByteArrayLiteral("Exception in TelnetConnect: ") + e.what(), true);
    }
    return false;
}

// One pass of input: waits up to kPollMs for data or a wake-up, reads what is there and hands it
// to the login or, after that, to the session queue.
void TTelnetClientThread::ProcessInput()
{
    int fd = -1;
    {
        QMutexLocker lock(&connectionLock_);
        if (connection_ && connection_->HasSocket())
            fd = connection_->Handle();
    }
    if (fd < 0)
        return;
    // Only this thread closes the socket, so the descriptor stays valid while it waits. Output
    // queued meanwhile wakes it.
    pollfd items[2] = {{fd, short(OutputPending() ? POLLIN | POLLOUT : POLLIN), 0}, {wakeFd_, POLLIN, 0}};
    ::poll(items, wakeFd_ >= 0 ? 2 : 1, kPollMs);
    // Reading sets the wake-up counter back to zero; else every later poll would return at once.
    if (wakeFd_ >= 0 && (items[1].revents & POLLIN) != 0) {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    }
    QByteArray data;
    QByteArray error;
    {
        // The lock is taken only for the read and not during the wait, so SendData is not held up
        // by an idle link.
        QMutexLocker lock(&connectionLock_);
        bool peerClosed = false;
        data = ReadAllAvailableTcp(connection_.get(), &peerClosed, &error);
    }
    if (data.isEmpty())
        return;
    // Keeps the state from before Feed changes it; the test for the "Logging in..." status below
    // depends on this.
    const qint8 state = login_.State();
    if (state >= TTelnetLogin::WaitCallsign && state < TTelnetLogin::LoggedIn) {
        // During the login the received text is only shown. It goes to the session as data once
        // the state is LoggedIn.
        session_->ShowReceivedText(data);
        QByteArray send, shown;
        // Only a prompt answered renews the time-out of a login: a station that keeps sending
        // without ever asking would otherwise hold the link for good.
        if (login_.Feed(data, send, shown)) {
            RenewDeadline();
            QByteArray sendError;
            {
                QMutexLocker lock(&connectionLock_);
                // The answer is sent directly and not through output_, which carries the session's
                // data.
                if (connection_ && !connection_->Send(send, sendError) && sendError.isEmpty())
                    sendError = QByteArrayLiteral("send failed");
            }
            session_->ShowSentText(shown);
            if (state == TTelnetLogin::WaitCallsign)
                PostStatus(QByteArrayLiteral("Logging in..."));
            if (!sendError.isEmpty())
                LogLine("Exception during TelnetProcessInput: " + sendError, true);
        }
        loginState_ = login_.State();
    } else if (state == TTelnetLogin::LoggedIn) {
        // After the login any received data counts as activity and renews the time-out.
        RenewDeadline();
        Enqueue(TLinkEvent::Data, data);
    } else {
        // Logged as an error, which sets the error text and so makes run leave its loop and close
        // the link.
        LogLine(QByteArrayLiteral("<bug: bad TelnetState code, disconnecting>"), true);
    }
}
