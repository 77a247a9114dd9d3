/*
 * Runs a telnet server that takes callers in, logs them on by callsign and password, and hands
 * each one to a mail session. An accept thread per listening port starts a worker thread per
 * caller; the worker claims a numbered slot, does the login dialogue and then loops between socket
 * and session engine until the link ends. Text from the session comes back through a callback that
 * finds the slot by channel number and writes to its connection. A slot's lock guards the fields
 * other threads touch, such as its connection pointer, deadline and abort flag, while a shared
 * stop flag makes the connections count as closed. Slot 0 carries no caller and shows the general
 * status lines. Stopping goes in a fixed order: flag, accept threads, listening sockets, workers.
 */
#include "TelnetServer.h"

#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "Md5.h"
#include "MessageIds.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StationSide.h"
#include "SystemsList.h"
#include "TelnetClient.h"
#include "TextUtils.h"
#include "UserLists.h"

#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace ServerKeys = TelnetServerKeys;

namespace {

// Times here are counted in days, so a span in seconds is divided by this before it is added to a
// time: 432 seconds become 432 / 86400 = 0.005.
constexpr double kSecondsPerDay = 86400.0;

// Gives the IPv4 address in dotted form, with ":" and the port after it on request. The port is
// stored in network byte order, so it goes through ntohs first.
QByteArray AddressText(const sockaddr_in& address, bool withPort)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    QByteArray out(text);
    if (withPort)
        out += ':' + QByteArray::number(ntohs(address.sin_port));
    return out;
}

QByteArray Channel(int n)
{
    return "Channel " + QByteArray::number(n);
}

// Bytes outside 32..126 become "?".
QByteArray PrintableOnly(const QByteArray& text)
{
    QByteArray out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126)
            c = '?';
    }
    return out;
}

}  // namespace

// --- TTelnetServerConnection ----------------------------------------------------------------------

TTelnetServerConnection::TTelnetServerConnection(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The port is left out because the blacklists and the failed-login counts are keyed by this
    // text; a caller gets a new source port with each call and would never match its earlier
    // entries.
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        peer_ = AddressText(address, false);
    // The first call overwrote the length with the size it filled in, so it is set again before it
    // is reused.
    length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        localPort_ = QByteArray::number(ntohs(address.sin_port));
}

TTelnetServerConnection::~TTelnetServerConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TTelnetServerConnection::Stopping() const
{
    return stop_ && stop_->load();
}

// Three causes end a connection alike: Close was called here, the peer went away or an error
// occurred, or the server is stopping. Loops that test this therefore end on a server stop without
// a check of their own.
bool TTelnetServerConnection::IsConnected() const
{
    return !closed_.load() && !peerClosed_.load() && !Stopping();
}

// Shuts the link down but leaves the descriptor open until the destructor. A thread still inside
// poll or send is woken, and the descriptor number cannot be given to a new socket while that
// thread uses it. The exchange lets only the first call do the shutdown.
void TTelnetServerConnection::Close()
{
    if (!closed_.exchange(true))
        ::shutdown(fd_, SHUT_RDWR);
}

// Moves what the socket holds into pending_ without waiting. The limit is tested before each read,
// not after, so one read may carry pending_ past it: with a limit of 81 and nothing pending, a
// single recv can still bring in 16384 bytes.
void TTelnetServerConnection::Receive(qsizetype limit)
{
    if (closed_.load() || peerClosed_.load())
        return;
    char chunk[16384];
    // A peer that sends faster than this reads would otherwise never let the loop end; telnet
    // commands that are dropped count too.
    qsizetype received = 0;
    while (pending_.size() < limit && received < kReadLimit) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            Take(chunk, got);
            received += got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Reached when recv returns 0, an orderly end from the peer, or fails for good. pending_
        // is kept, so bytes that came just before the end can still be read.
        peerClosed_ = true;
        return;
    }
}

// Strips telnet commands from incoming bytes and appends the rest to pending_. The state lives in
// the object because a command may be split between two reads. For example 255 253 1 65 runs
// through Command, Option and back to Data, and only 65 is kept. Options are swallowed without a
// reply.
void TTelnetServerConnection::Take(const char* data, qsizetype size)
{
    if (!telnetCommands_) {
        pending_.append(data, size);
        return;
    }
    constexpr quint8 kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254, kFirstCommand = 240;
    for (qsizetype i = 0; i < size; ++i) {
        const quint8 c = quint8(data[i]);
        switch (commandState_) {
        case TCommandState::Data:
            if (c == kIac)
                commandState_ = TCommandState::Command;
            else
                pending_ += char(c);
            break;
        case TCommandState::Command:
            if (c == kIac) {
                pending_ += char(c);  // IAC IAC: a data byte 255
                commandState_ = TCommandState::Data;
            } else if (c >= kWill && c <= kDont) {
                // These four commands carry one more byte, the option number, which the Option
                // state drops.
                commandState_ = TCommandState::Option;
            } else if (c == kSb) {
                commandState_ = TCommandState::Subnegotiation;
            } else if (c >= kFirstCommand) {
                // The remaining codes from 240 up are two-byte commands and vanish here. A lower
                // value, such as 200 after 255, falls to the last branch and both bytes are kept.
                commandState_ = TCommandState::Data;
            } else {
                // Not a telnet command: both bytes stay data.
                pending_ += char(kIac);
                pending_ += char(c);
                commandState_ = TCommandState::Data;
            }
            break;
        case TCommandState::Option:
            commandState_ = TCommandState::Data;
            break;
        case TCommandState::Subnegotiation:
            if (c == kIac)
                commandState_ = TCommandState::SubnegotiationCommand;
            break;
        case TCommandState::SubnegotiationCommand:
            // Only IAC SE ends a subnegotiation. Any other byte after IAC, a doubled 255 included,
            // belongs to its content and is dropped with it.
            commandState_ = c == kSe ? TCommandState::Data : TCommandState::Subnegotiation;
            break;
        }
    }
}

// After this call byte 255 is plain data and nothing is removed from the stream. Resetting the
// state as well means that a command left half read does not linger.
void TTelnetServerConnection::EndTelnetCommands()
{
    telnetCommands_ = false;
    commandState_ = TCommandState::Data;
}

// Drops what is left of the line end that closed the last line, so that CR LF does not yield a
// second, empty line. The rest may arrive in a later packet, so lineEnd_ stays set while pending_
// is empty; once a byte is there to look at, the question is settled and lineEnd_ is cleared.
void TTelnetServerConnection::SkipLineEndRest()
{
    if (lineEnd_ == 0 || pending_.isEmpty())
        return;
    const char c = pending_.at(0);
    if (IsTelnetLineEndPair(lineEnd_, c)) {
        // The second byte of a pair need not be LF, so the flag is raised only for a real one, and
        // one seen earlier is not lost.
        lineFeed_ = lineFeed_ || c == '\n';
        pending_.remove(0, 1);
    } else if (IsTelnetDoubledLineEnd(lineEnd_, pending_)) {
        lineFeed_ = true;
        pending_.remove(0, 2);
    }
    lineEnd_ = 0;
}

// Waits up to the given time for input. True means the connection still stands, not that data
// came: the poll result is not looked at, and a peer that hung up is noticed by the next Receive.
bool TTelnetServerConnection::WaitReadable(int ms)
{
    if (!pending_.isEmpty())
        return true;
    if (!IsConnected())
        return false;
    pollfd item{fd_, POLLIN, 0};
    ::poll(&item, 1, ms);
    return IsConnected();
}

// Hands over everything pending and leaves the buffer empty. The rest of the last login line's end
// is removed first, or the session would get a stray LF as its first byte.
QByteArray TTelnetServerConnection::ReadAvailable()
{
    Receive(kReadLimit);
    SkipLineEndRest();
    QByteArray data;
    data.swap(pending_);
    return data;
}

// Returns one line without its line end, or whatever has arrived when the time runs out or the
// link ends, which may be nothing. An overlong line comes back in pieces: with a maxLength of 5,
// "HELLO" CR gives "HELLO", and "HELLOWORLD" CR gives "HELLO" and then "WORLD".
QByteArray TTelnetServerConnection::ReadLine(int timeoutMs, int maxLength)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // One byte more than the line may hold, so that the line end after a line of exactly
        // maxLength bytes can be seen too.
        Receive(qsizetype(maxLength) + 1);
        SkipLineEndRest();
        // An LF alone ends no empty line (CR LF LF).
        qsizetype skip = 0;
        while (skip < pending_.size() && pending_.at(skip) == '\n')
            ++skip;
        pending_.remove(0, skip);
        qsizetype end = 0;
        while (end < pending_.size() && end <= maxLength && pending_.at(end) != '\r' && pending_.at(end) != '\n')
            ++end;
        if (end < pending_.size() && end <= maxLength) {
            const QByteArray line = pending_.left(end);
            lineEnd_ = pending_.at(end);
            lineFeed_ = lineEnd_ == '\n';
            pending_.remove(0, end + 1);
            SkipLineEndRest();
            return line;
        }
        if (pending_.size() >= maxLength) {
            const QByteArray line = pending_.left(maxLength);
            pending_.remove(0, maxLength);
            lineFeed_ = false;
            return line;
        }
        // The wait is cut into slices of at most 100 ms, so that a server stop is noticed soon
        // even when the timeout is long.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !IsConnected()) {
            QByteArray line;
            line.swap(pending_);
            lineFeed_ = false;
            return line;
        }
        pollfd item{fd_, POLLIN, 0};
        ::poll(&item, 1, int(qMin<qint64>(left, 100)));
    }
}

// Tells whether the line just read ended with an LF, alone or after its CR. It does not wait: an
// LF that has not arrived by now does not count, so call it right after ReadLine.
bool TTelnetServerConnection::LineFeedFollows()
{
    Receive(1);
    SkipLineEndRest();
    return lineFeed_;
}

// Sends the whole buffer or returns false. The lock keeps two threads from mixing their bytes on
// the wire.
bool TTelnetServerConnection::Write(const QByteArray& data)
{
    std::lock_guard<std::mutex> lock(writeLock_);
    if (!IsConnected())
        return false;
    qsizetype done = 0;
    QElapsedTimer stall;
    // Measures the time without progress, not the total. Each partial send restarts it, so a slow
    // peer that takes some bytes every 9 seconds is served to the end, while one that takes
    // nothing for 10 seconds is given up.
    stall.start();
    while (done < data.size()) {
        const ssize_t sent = ::send(fd_, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += sent;
            stall.restart();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stall.elapsed() < 10000 && IsConnected()) {
            pollfd item{fd_, POLLOUT, 0};
            ::poll(&item, 1, 100);
            continue;
        }
        // The failure is kept as a closed peer, because part of the buffer may already be out and
        // the stream could not be resumed at a known place. From here on IsConnected is false for
        // every user of the connection.
        peerClosed_ = true;
        return false;
    }
    return true;
}

// --- TTNSDataEntry -------------------------------------------------------------------------------

TTNSDataEntry::TTNSDataEntry(int number) : Number(number) {}

TTNSDataEntry::~TTNSDataEntry() = default;

// Makes the slot free again, its session included; Number stays, as it is the slot's index. The
// callers hold the slot lock, since other threads read these fields. The connection is only
// forgotten here, not closed, as it belongs to the worker.
void TTNSDataEntry::Reset()
{
    ConnectTime = 0;
    Deadline = 0;
    InUse = false;
    Callsign.clear();
    AbortRequested = false;
    AbortedBy = 0;
    Connection = nullptr;
    CrLfLines = true;
    if (Session)
        Session->ResetSession();
}

// --- TTelnetServer -------------------------------------------------------------------------------

TTelnetServer::TTelnetServer(std::function<void(TSessionEngine&)> prepareSession)
{
    for (int n = 0; n < SlotCount; ++n) {
        auto slot = std::make_unique<TTNSDataEntry>(n);
        slot->Session = std::make_unique<TSessionEngine>("TNS." + QByteArray::number(n));
        TSessionEngine& session = *slot->Session;
        session.ChannelNumber = n;
        session.OnSendData = [this](const QByteArray& data, bool binary, int channel) {
            SessionSendData(data, binary, channel);
        };
        if (prepareSession)
            prepareSession(session);
        // Set after the prepareSession hook, so these two values hold whatever the hook did to
        // them.
        session.SetBBSMode(true);
        session.TelnetLineEnds = true;
        slots_.push_back(std::move(slot));
    }
    ReadFileToThreadList(CommonRootPath + SoftIPBlackListFileName, SoftBlacklist);
    ReadFileToThreadList(CommonRootPath + HardIPBlackListFile, HardBlacklist);
    // What was just read from disk is no change and must not trigger a save.
    SoftBlacklist.Modified = false;
}

TTelnetServer::~TTelnetServer()
{
    // Threads go first, since they use the slots and the blacklist. SetEnabled returns at once
    // when the server is already off, so ReapWorkers is called on its own as well.
    SetEnabled(false);
    ReapWorkers(true);
    if (SoftBlacklist.Modified)
        SaveSoftBlacklist();
    for (auto& slot : slots_) {
        if (slot->Session && slot->Session->Connected())
            slot->Session->SetConnected(false);
    }
}

// Reads the settings into the members and returns whether the server is stored as enabled. It does
// not start anything itself; that is left to the caller through SetEnabled.
bool TTelnetServer::LoadSettings()
{
    if (!UserIni)
        return false;
    const QByteArray section(ServerKeys::Section);
    Ports = UserIni->ReadString(section, QByteArray(ServerKeys::Port), QByteArray(DefaultTelnetServerPorts));
    DefaultPassword = UserIni->ReadString(section, QByteArray(ServerKeys::DefaultPassword), QByteArray());
    if (DefaultPassword.isEmpty()) {
        const bool tidewick = SystemsList && SystemsList->HasSystem(QByteArrayLiteral("Tidewick"));
        DefaultPassword = (ServerMode.load() && tidewick) ? QByteArray(TidewickServerDefaultPassword)
                                                          : QByteArray(StationDefaultPassword);
    }
    TSystemsEntry* defaultSystem = DefaultSystem.load();
    const QByteArray fallback = defaultSystem ? SystemsEntryField(defaultSystem, &TSystemsEntry::Name) : QByteArray();
    const QByteArray wanted = UserIni->ReadString(QByteArray(ServerKeys::SystemSection), QByteArray(ServerKeys::System), fallback);
    SystemName.clear();
    if (SystemsList) {
        // A stored system that is no longer enabled is replaced by the first enabled one. With no
        // enabled system the name stays empty and System returns null.
        const int index = SystemsList->IndexOfEnabled(wanted);
        TSystemsEntry* entry = SystemsList->EnabledEntry(index >= 0 ? index : 0);
        if (entry)
            SystemName = SystemsEntryField(entry, &TSystemsEntry::Name);
    }
    return UserIni->ReadBool(section, QByteArray(ServerKeys::Enabled), false);
}

void TTelnetServer::SaveSettings()
{
    if (!UserIni)
        return;
    const QByteArray section(ServerKeys::Section);
    UserIni->WriteString(section, QByteArray(ServerKeys::Port), Ports);
    UserIni->WriteBool(section, QByteArray(ServerKeys::Enabled), enabled_);
    WritePlainPasswordSetting(*UserIni, section, QByteArray(ServerKeys::DefaultPassword), DefaultPassword);
    UserIni->WriteString(QByteArray(ServerKeys::SystemSection), QByteArray(ServerKeys::System), SystemName);
}

TSystemsEntry* TTelnetServer::System() const
{
    if (!SystemsList)
        return nullptr;
    TSystemsEntry* entry = SystemsList->FindByNameDef(SystemName, nullptr);
    // The list can answer with a placeholder entry for "no system". It is turned into null here,
    // so callers have just one case to test.
    return entry == NoSystemEntry() ? nullptr : entry;
}

// --- Listening ------------------------------------------------------------------------------------

void TTelnetServer::SetEnabled(bool on)
{
    if (on == enabled_)
        return;
    if (on) {
        stop_ = false;
        for (const QByteArray& item : Ports.split(',')) {
            if (item.trimmed().isEmpty())
                continue;
            bool ok = false;
            int port = item.trimmed().toInt(&ok);
            // Port 0 asks the system for any free port. Text that is no number, or a number such
            // as 70000, ends up the same way, and the port actually given is read back below with
            // getsockname.
            if (!ok || port < 0 || port > 65535)
                port = 0;
            QByteArray error;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(port));
            if (fd < 0) {
                error = std::strerror(errno);
            } else {
                const int yes = 1;
                // Lets the port be opened again soon after a stop, while old connections from it
                // are still in TIME_WAIT.
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
                if (inet_pton(AF_INET, BindAddress.constData(), &address.sin_addr) != 1)
                    error = "invalid bind address " + BindAddress;
                else if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
                    error = std::strerror(errno);
            }
            if (!error.isEmpty()) {
                if (fd >= 0)
                    ::close(fd);
                // A port that cannot be opened is reported and skipped; the others in the list are
                // still tried.
                ShowStatusLine(0, "Telnet Server Socket error on port-open (" + error + ")");
                continue;
            }
            socklen_t length = sizeof address;
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            auto listener = std::make_unique<TListener>();
            listener->Fd = fd;
            listener->Port = ntohs(address.sin_port);
            // The thread gets the address of the heap object, which stays the same when the
            // pointer is moved into the vector and when the vector grows. Fd and Port are filled
            // in before the thread starts to read them.
            TListener* raw = listener.get();
            listener->AcceptThread = std::thread([this, raw] { AcceptLoop(raw); });
            listeners_.push_back(std::move(listener));
            ShowStatusLine(0, "Listening on port " + QByteArray::number(raw->Port));
        }
        enabled_ = true;
        return;
    }
    // The order matters. The flag ends the accept loops within about 100 ms; each is joined before
    // its socket is closed, so none polls a closed descriptor. The workers come last, when no
    // accept thread is left to add another.
    stop_ = true;
    for (auto& listener : listeners_) {
        if (listener->AcceptThread.joinable())
            listener->AcceptThread.join();
        if (listener->Fd >= 0 && ::close(listener->Fd) != 0)
            ShowStatusLine(0, QByteArrayLiteral("Telnet Server Socket error on port-close (") + std::strerror(errno) + ')');
    }
    listeners_.clear();
    ReapWorkers(true);
    enabled_ = false;
    ShowStatusLine(0, QByteArrayLiteral("Listening disabled"));
}

// Gives the ports really opened, including those the system chose for port 0. listeners_ has no
// lock, so this must not run at the same time as SetEnabled.
std::vector<quint16> TTelnetServer::ListeningPorts() const
{
    std::vector<quint16> ports;
    for (const auto& listener : listeners_)
        ports.push_back(listener->Port);
    return ports;
}

// Runs on the listener's own thread. The poll returns after at most 100 ms, so the stop flag is
// looked at even when nobody calls.
void TTelnetServer::AcceptLoop(TListener* listener)
{
    while (!stop_.load()) {
        pollfd item{listener->Fd, POLLIN, 0};
        if (::poll(&item, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listener->Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: the caller stays queued and the listener readable, so
            // wait before the next try instead of spinning on it.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                QThread::msleep(100);
            continue;
        }
        // Finished workers are collected when the next caller arrives; on a quiet server they stay
        // in the list until then or until the server is switched off.
        ReapWorkers(false);
        // Held until Thread is assigned. A quick worker can set Done before that, and without the
        // lock another accept thread could reap the entry while its Thread is still empty.
        std::lock_guard<std::mutex> lock(workersLock_);
        workers_.push_back(std::make_unique<TWorker>());
        TWorker* worker = workers_.back().get();
        worker->Thread = std::thread([this, fd, worker] {
            {
                // The inner block destroys the connection, and with it closes the socket, before
                // Done is set. An exception that left the thread function would end the whole
                // program, hence the catch for everything.
                TTelnetServerConnection connection(fd, &stop_);
                try {
                    HandleConnection(connection);
                } catch (...) {
                    WriteDebugLog(1, QByteArrayLiteral("Telnet server: connection handler failed"));
                }
            }
            worker->Done = true;
        });
    }
}

// Joins finished workers, or all of them when told to. The entries are moved out under the lock
// and joined after it is released, so that accept threads are not held up while a worker winds
// down.
void TTelnetServer::ReapWorkers(bool all)
{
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
    for (auto& worker : finished) {
        if (worker->Thread.joinable())
            worker->Thread.join();
    }
}

// --- Status, blacklists, slots --------------------------------------------------------------------

void TTelnetServer::Notify(int slot)
{
    if (OnChannelChanged)
        OnChannelChanged(slot);
}

// Shows a time-stamped line in the window of channel n; other numbers are ignored. Line ends
// inside the text become blanks, so one event stays one line.
void TTelnetServer::ShowStatusLine(int n, const QByteArray& text)
{
    if (n < 0 || n >= SlotCount)
        return;
    QByteArray message = text;
    message.replace("\r\n", " ");
    slots_[n]->Session->ShowLinkMessage("\r\n" + FormatTimeStamp(true, false) + ' ' + message + "\r\n");
}

// Looks the address up in both lists. A soft entry counts for BlacklistHours from its stamp and is
// deleted once that is over: at 6 hours, 6 / 24.0 = 0.25 day after the stamp. A hard entry has no
// time limit and needs only some value behind the address.
bool TTelnetServer::IsBlacklisted(const QByteArray& address)
{
    bool listed = false;
    {
        TThreadStringListLocker lock(SoftBlacklist);
        TStringList& list = lock.List();
        const int index = list.IndexOfName(address);
        if (index >= 0) {
            const TDateTime stamp = ParseDateTimeText(list.ValueFromIndex(index).trimmed());
            if (stamp + BlacklistHours / 24.0 < ProgramNow()) {
                list.Delete(index);
                SoftBlacklist.Modified = true;
            } else {
                listed = !list.ValueFromIndex(index).isEmpty();
            }
        }
    }
    return listed || !HardBlacklist.GetValue(address).isEmpty();
}

void TTelnetServer::Blacklist(const QByteArray& address)
{
    // Entries whose time is up go too: each is otherwise dropped only when its address calls
    // again, and scanners that call once from ever new addresses would grow the list for good.
    TThreadStringListLocker lock(SoftBlacklist);
    TStringList& list = lock.List();
    const TDateTime expired = ProgramNow() - BlacklistHours / 24.0;
    // Runs backwards because a deletion shifts the later entries down; a forward loop would skip
    // the one after each deleted entry.
    for (int i = list.Count() - 1; i >= 0; --i) {
        if (ParseDateTimeText(list.ValueFromIndex(i).trimmed()) < expired)
            list.Delete(i);
    }
    SoftBlacklist.SetValue(address, FormatTimeStamp(true, false));
}

// Counts a failure for the address and returns true when the limit is reached. With a limit of 3,
// the first two calls return false and the third returns true and forgets the count, so counting
// starts afresh. The time kept is that of the first failure, so later ones do not extend the
// period.
bool TTelnetServer::CountFailedLogin(const QByteArray& address)
{
    std::lock_guard<std::mutex> lock(failedLock_);
    const TDateTime now = ProgramNow();
    // Counts older than the blacklist time go, so the map holds only recent addresses.
    for (auto it = failedLogins_.begin(); it != failedLogins_.end();) {
        if (it->second.second + BlacklistHours / 24.0 < now)
            it = failedLogins_.erase(it);
        else
            ++it;
    }
    auto& [count, first] = failedLogins_[address];
    if (count == 0)
        first = now;
    if (++count < MaxFailedLogins)
        return false;
    failedLogins_.erase(address);
    return true;
}

void TTelnetServer::SaveSoftBlacklist()
{
    WriteThreadListToFile(CommonRootPath + SoftIPBlackListFileName, SoftBlacklist, false);
    SoftBlacklist.Modified = false;
}

// Gives the caption and highlight for a channel. It only tries the lock, because SessionSendData
// holds it during a write that may stall for seconds. On false the two outputs are left untouched,
// so the caller must keep its old values or ask again. A changed soft blacklist is also saved from
// here.
bool TTelnetServer::ChannelChanged(int n, QByteArray& caption, bool& highlighted)
{
    if (n < 0 || n >= SlotCount)
        return false;
    TTNSDataEntry& slot = *slots_[n];
    if (!slot.TryLock()) {
        ++FailedTryLocks;
        return false;
    }
    const bool inUse = slot.InUse;
    const QByteArray callsign = slot.Callsign;
    slot.Unlock();
    if (n == 0)
        caption = QByteArrayLiteral("Status");
    else
        caption = inUse && !callsign.isEmpty() ? callsign : "Chan " + QByteArray::number(n);
    highlighted = inUse;
    if (SoftBlacklist.Modified)
        SaveSoftBlacklist();
    return true;
}

// A caller still at the login prompts does not count, since its session is set to connected only
// after the login. The lock keeps the connection object alive while it is asked.
bool TTelnetServer::SessionInProgress()
{
    for (int n = 1; n < SlotCount; ++n) {
        TTNSDataEntry& slot = *slots_[n];
        slot.Lock();
        const bool live = slot.Connection && slot.Connection->IsConnected() && slot.Session->Connected();
        slot.Unlock();
        if (live)
            return true;
    }
    return false;
}

// Claims the first free slot and returns its number, or 0 when all are taken, which is unambiguous
// because slot 0 is never given out. takeLock_ lets one caller search at a time; the slot lock
// covers the claim itself.
int TTelnetServer::TakeSlot(TTelnetServerConnection& connection)
{
    std::lock_guard<std::mutex> take(takeLock_);
    for (int n = 1; n < SlotCount; ++n) {
        TTNSDataEntry& slot = *slots_[n];
        slot.Lock();
        if (!slot.Connection && !slot.InUse) {
            slot.Reset();
            // Points to an object on the worker's stack. The worker clears it again under the slot
            // lock before that object goes, so others may use the pointer only while they hold the
            // lock.
            slot.Connection = &connection;
            slot.ConnectTime = ProgramNow();
            slot.InUse = true;
            slot.Unlock();
            return n;
        }
        slot.Unlock();
    }
    return 0;
}

// Fills in the contact before the login, with the server as the called side. The reset must come
// first, or it would undo the values set here. RemoteCall stays empty until the login has been
// accepted. Without user settings the two size limits keep what the reset left.
void TTelnetServer::PrepareContactLog(TTNSDataEntry& slot)
{
    TSessionEngine& session = *slot.Session;
    session.ResetSession();
    TContactLog& contact = session.Contact();
    TSystemsEntry* system = System();
    contact.System = system;
    contact.LinkKind = QByteArrayLiteral("TNS");
    contact.LinkMode = QByteArrayLiteral("telnet");
    contact.SystemName = SystemName;
    contact.MyCall = system ? SystemsEntryField(system, &TSystemsEntry::Callsign) : QByteArray();
    contact.RemoteCall.clear();
    contact.Frequency.clear();
    contact.Channel = slot.Number;
    contact.OfferedLevel = kLevelB2;
    contact.AllowMime = false;
    contact.ForceMime = false;
    contact.SIDName = SIDName;
    contact.SIDVersion = SIDVersion;
    session.MessageLineWidth = 72;
    if (UserIni) {
        contact.DeferSizeLimit = UserIni->ReadInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Defer Size Limit"), 0);
        contact.RejectSizeLimit = UserIni->ReadInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Reject Size Limit"), 0);
    }
    const bool stamps = system && SystemsEntryField(system, &TSystemsEntry::RStamps);
    // The stamp is on when either the server-wide switch or the system's own flag asks for it.
    contact.StampOutgoing = StampAllOutgoing || stamps;
    contact.StampIncoming = StampAllIncoming || stamps;
    contact.FilesFolder = FilesFolder();
    contact.IsCaller = false;
    contact.Direction = QByteArrayLiteral("<");
    session.EchoOwnSent = true;
    // Stays 0 unless the cipher self-test passed and the system has a security file that sets
    // another level.
    contact.SecurityLevel = 0;
    if (CipherSelfTestOK.load() && system) {
        std::shared_ptr<TIniFile2> security = SystemsEntryField(system, &TSystemsEntry::SecurityIni);
        if (security)
            contact.SecurityLevel =
                qint8(security->ReadInteger(QByteArrayLiteral("SecureLink"), QByteArrayLiteral("SecurityLevel"), 0));
    }
    session.VerboseTransfer = false;
    session.TimeStampLines = true;
    session.RefreshSendList = true;
}

// --- Login ---------------------------------------------------------------------------------------

bool TTelnetServer::CheckLogin(const QByteArray& name, const QByteArray& challenge, const QByteArray& answer,
                               bool* byResponse)
{
    if (byResponse)
        *byResponse = false;
    if (name.isEmpty() || answer.isEmpty())
        return false;
    // The name becomes the remote call, which keys the station records: a bracket or "=" in it
    // would open a section or a key of its own. No callsign has them.
    if (name.contains('[') || name.contains(']') || name.contains('='))
        return false;
    // A copy, because FindSystemUser gets it as an argument next to registered; the member
    // SystemName is not passed.
    QByteArray systemName = SystemName;
    bool registered = false;
    const bool known = FindSystemUser(name, systemName, registered);
    bool limited = false;
    if (TSystemsEntry* system = System()) {
        std::shared_ptr<TIniFile2> security = SystemsEntryField(system, &TSystemsEntry::SecurityIni);
        if (security)
            limited = security->ReadBool(QByteArrayLiteral("LimitedAccess"), QByteArrayLiteral("Enabled"), false);
    }
    // A name that is not found can go on only where the system has limited access switched on; the
    // password check below applies to it just the same.
    if (!known && !limited)
        return false;
    QByteArray userPop, userPassword;
    GetSystemUserField(name, QByteArrayLiteral("pop3pw"), userPop);
    GetSystemUserField(name, QByteArrayLiteral("Password"), userPassword);
    // Each password is taken as it is; a comma inside one must not split it into several.
    // Each item with whether it is a challenge response.
    std::vector<std::pair<QByteArray, bool>> accepted;
    // Each password that is set gives three accepted answers: the password itself, the response
    // made from it and the response made from its lower-case form. All three passwords set make
    // nine entries. The first match decides byResponse, and the plain form is compared before its
    // responses.
    for (const QByteArray& password : {userPop, userPassword, DefaultPassword}) {
        if (password.isEmpty())
            continue;
        accepted.emplace_back(password, false);
        accepted.emplace_back(MakeLoginResponse(challenge, password, TelnetLoginFixedText), true);
        accepted.emplace_back(MakeLoginResponse(challenge, AsciiLowerText(password), TelnetLoginFixedText), true);
    }
    // With no password set at all, the one accepted answer is the response made from
    // TelnetNoPassword.
    if (accepted.empty())
        accepted.emplace_back(MakeLoginResponse(challenge, TelnetNoPassword, TelnetLoginFixedText), true);
    for (const auto& item : accepted) {
        if (!item.first.isEmpty() && TextEquals(item.first, answer)) {
            if (byResponse)
                *byResponse = item.second;
            return true;
        }
    }
    return false;
}

// --- Sending and reading -----------------------------------------------------------------------

void TTelnetServer::SessionSendData(const QByteArray& data, bool binary, int n)
{
    if (n < 0 || n >= SlotCount)
        return;
    TTNSDataEntry& slot = *slots_[n];
    slot.Lock();
    QByteArray out = data;
    if (!binary) {
        out.replace('\n', QByteArray());
        if (slot.CrLfLines)
            out.replace("\r", "\r\n");
    }
    TTelnetServerConnection* connection = slot.Connection;
    // Sending counts as activity too, so a long transfer to a silent caller does not run into the
    // inactivity limit.
    slot.Deadline = ProgramNow() + InactivitySeconds / kSecondsPerDay;
    const bool written = connection && connection->IsConnected() && connection->Write(out);
    slot.Unlock();
    // A write into a dead link ends the session rather than feeding it more.
    if (connection && !written)
        slot.Session->DisconnectRequested = true;
}

// Writes straight to the connection, past the line-end conversion in SessionSendData, so the text
// must bring its own line ends. It is shown on screen only if it was sent.
void TTelnetServer::SendTextAndEcho(TTelnetServerConnection& connection, TTNSDataEntry& slot, const QByteArray& text)
{
    if (connection.Write(text))
        slot.Session->ShowSentText(text);
}

void TTelnetServer::ReadChannelData(TTNSDataEntry& slot)
{
    // If the lock is taken, for instance by a write, this round is skipped. Nothing is lost: the
    // bytes wait in the socket or in pending_ until the next round.
    if (!slot.TryLock())
        return;
    QByteArray data;
    if (slot.Connection) {
        data = slot.Connection->ReadAvailable();
        if (!data.isEmpty())
            slot.Deadline = ProgramNow() + InactivitySeconds / kSecondsPerDay;
    }
    slot.Unlock();
    // Done after the unlock, because a session that answers during this call would come back
    // through SessionSendData, which takes the same lock.
    if (!data.isEmpty())
        slot.Session->QueueReceivedData(data, kReceiveData);
}

// Tells the session that the link is gone and then runs its queues, so that what is still waiting
// gets handled with the new state. HandleConnection calls it as well if the session is still
// connected when RunSession has returned or thrown.
void TTelnetServer::EndSessionLink(TTNSDataEntry& slot)
{
    TSessionEngine& session = *slot.Session;
    session.SetConnected(false);
    session.ProcessLinkQueues();
    session.ShowTextLine(QByteArrayLiteral("Port Disconnected"));
    SaveMidList();
}

// The worker's main loop after login. Each round reads, checks the deadline, an abort by another
// channel and the session's own wish to disconnect, and then tests the connection once for all
// these causes.
void TTelnetServer::RunSession(TTNSDataEntry& slot, TTelnetServerConnection& connection)
{
    const int n = slot.Number;
    TSessionEngine& session = *slot.Session;
    auto renew = [&] {
        slot.Lock();
        slot.Deadline = ProgramNow() + InactivitySeconds / kSecondsPerDay;
        slot.Unlock();
    };
    renew();
    QElapsedTimer stepTimer;
    stepTimer.start();
    while (connection.IsConnected()) {
        ReadChannelData(slot);
        const TDateTime now = ProgramNow();
        const TDateTime span = InactivitySeconds / kSecondsPerDay;
        slot.Lock();
        // Further ahead than the limit: the clock was set back since it was set.
        if (slot.Deadline - now > span)
            slot.Deadline = now + span;
        const TDateTime deadline = slot.Deadline;
        const bool abort = slot.AbortRequested;
        const int abortedBy = slot.AbortedBy;
        slot.Unlock();
        if (now > deadline) {
            ShowStatusLine(n, QByteArrayLiteral("Timeout, disconnecting"));
            ShowStatusLine(0, Channel(n) + " Timeout, disconnecting");
            connection.Close();
            renew();
        }
        if (abort && connection.IsConnected()) {
            const QByteArray text = "Aborted by duplicate connection on channel " + QByteArray::number(abortedBy) + ", disconnecting";
            ShowStatusLine(n, text);
            ShowStatusLine(0, Channel(n) + ' ' + text);
            connection.Close();
            renew();
        }
        if (session.DisconnectRequested) {
            connection.Close();
            session.DisconnectRequested = false;
        }
        if (!connection.IsConnected()) {
            EndSessionLink(slot);
            break;
        }
        // Runs the queues about every 3 seconds even when the caller sends nothing.
        if (stepTimer.elapsed() >= 3000) {
            session.ProcessLinkQueues();
            stepTimer.restart();
        }
        // Sleeps at most 10 ms, or less when data arrives, which keeps the loop from spinning and
        // bounds how long an abort or disconnect request waits.
        connection.WaitReadable(10);
    }
}

// --- A connection ---------------------------------------------------------------------------------

void TTelnetServer::HandleConnection(TTelnetServerConnection& connection)
{
    const QByteArray address = connection.PeerAddress();
    int n = 0;
    TTNSDataEntry* slot = nullptr;
    bool loggedIn = false;
    try {
        // Tested before a slot is taken, so a listed address cannot use one up.
        if (IsBlacklisted(address)) {
            ShowStatusLine(0, "IP Blacklisted, disconnecting: " + address);
            connection.Close();
            Notify(0);
            return;
        }
        n = TakeSlot(connection);
        if (n == 0) {
            ShowStatusLine(0, Channel(0) + " No available connections, disconnecting from: " + address);
            connection.Write(QByteArrayLiteral("No available connections, please try again later"));
            connection.Close();
            Notify(0);
            return;
        }
        slot = slots_[n].get();
        TSessionEngine& session = *slot->Session;
        Notify(n);
        ShowStatusLine(n, "Connection from " + address + " on port " + connection.LocalPort());
        ShowStatusLine(0, Channel(n) + " connection from " + address + " on port " + connection.LocalPort());
        PrepareContactLog(*slot);
        session.Contact().ConnectTime = ProgramNow();

        // The prompts begin "Callsign" and "Password" and end in CR, as B2F clients of every make
        // read them; the challenge in parentheses lets copies of this program answer with a
        // response instead of the password.
        const QByteArray challenge = MakeLoginChallenge();
        SendTextAndEcho(connection, *slot, "Callsign (" + challenge + ") :\r");
        const QByteArray raw = connection.ReadLine(LoginTimeoutMs, MaxLoginLineLength);
        // Callers that end their lines with CR LF or LF (or copies of this program, whose login
        // line begins with ".") get CR LF line ends; the others CR alone.
        bool crLf = connection.LineFeedFollows() || TrimBlanks(raw).startsWith('.');
        QByteArray line = PrintableOnly(TrimBlanks(raw));
        Notify(n);
        QByteArray name = line;
        if (name.startsWith('.'))
            name.remove(0, 1);
        bool hasAnswer = false;
        // Splits an answer in parentheses off the login line. ".N0CALL (12345678)" gives the name
        // "N0CALL" and the answer "12345678"; the password prompt is then skipped. The name is cut
        // to 20 characters.
        QByteArray answer = CutBetweenEx(QByteArrayLiteral("("), QByteArrayLiteral(")"), name, hasAnswer).trimmed();
        name = name.trimmed().left(20);
        // The answer in the login line is never shown.
        session.ShowReceivedText((hasAnswer ? name + " (********)" : line.left(20)) + "\r\n");
        // An empty line, also the result of a timeout, just ends the call without a blacklist
        // entry.
        if (line.isEmpty()) {
            connection.Close();
        } else if (TextEquals(line, QByteArrayLiteral("QUIT")) || line.contains('?')) {
            Blacklist(address);
            const QByteArray text = Channel(n) + " Bogus username, Blacklisted and disconnecting";
            ShowStatusLine(n, text);
            ShowStatusLine(0, text);
            connection.Close();
        } else {
            if (!hasAnswer) {
                SendTextAndEcho(connection, *slot, "Password (" + challenge + ") :\r");
                const QByteArray rawAnswer = connection.ReadLine(LoginTimeoutMs, MaxLoginLineLength);
                crLf = crLf || connection.LineFeedFollows();
                // Only trimmed, not passed through PrintableOnly: a replaced byte would keep a
                // correct password from matching.
                answer = TrimBlanks(rawAnswer);
                session.ShowReceivedText(QByteArrayLiteral("********\r\n"));
                Notify(n);
            }
            // SessionSendData reads this flag under the same lock to choose the line ends for the
            // session's text.
            slot->Lock();
            slot->CrLfLines = crLf;
            slot->Unlock();
            const QByteArray lineEnd = crLf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\r");
            bool byResponse = false;
            if (!CheckLogin(name, challenge, answer, &byResponse)) {
                SendTextAndEcho(connection, *slot,
                                "Invalid Logon (incorrect username or password), Disconnecting" + lineEnd);
                ShowStatusLine(0, Channel(n) + " login FAILED: " + name);
                WriteDebugLog(2, "Telnet server: login failed for " + name + " from " + address);
                if (CountFailedLogin(address)) {
                    Blacklist(address);
                    const QByteArray text = Channel(n) + " Too many failed logins, Blacklisted: " + address;
                    ShowStatusLine(0, text);
                    WriteDebugLog(1, "Telnet server: " + text);
                }
                connection.Close();
            } else {
                slot->Lock();
                slot->Callsign = name;
                slot->Unlock();
                loggedIn = true;
                {
                    std::lock_guard<std::mutex> lock(failedLock_);
                    // A good login clears the earlier failures of the address, so occasional
                    // typing errors do not add up to a blacklisting.
                    failedLogins_.erase(address);
                }
                Notify(n);
                ShowStatusLine(0, Channel(n) + " login accepted for " + name);
                SendTextAndEcho(connection, *slot, "Login accepted for " + name + lineEnd);

                // A user who logs in again takes over: the older connection is aborted.
                for (;;) {
                    int k = 0;
                    for (int i = 1; i < SlotCount && k == 0; ++i) {
                        if (i == n)
                            continue;
                        TTNSDataEntry& other = *slots_[i];
                        other.Lock();
                        if (other.InUse && other.Callsign == name && !other.AbortRequested) {
                            other.AbortRequested = true;
                            other.AbortedBy = n;
                            k = i;
                        }
                        other.Unlock();
                    }
                    if (k == 0)
                        break;
                    ShowStatusLine(n, "Duplicate connection found on channel " + QByteArray::number(k) + ", aborting");
                    TTNSDataEntry& other = *slots_[k];
                    for (int waited = 0; waited < DuplicateWaitMs && !stop_.load(); waited += 100) {
                        other.Lock();
                        const bool gone = !other.InUse || other.Callsign != name;
                        other.Unlock();
                        if (gone)
                            break;
                        QThread::msleep(100);
                    }
                }

                TContactLog& contact = session.Contact();
                contact.RemoteCall = name;
                contact.SystemName = SystemName;
                contact.System = System();
                // A telnet link has no frequency; the field carries the caller's address instead.
                contact.Frequency = address;
                // A challenge response comes from a copy of this program; a caller that gave its
                // password was checked by it and is asked for no capability-line challenge.
                contact.PeerIsCopy = byResponse;
                contact.LoggedInByPassword = !byResponse;
                // Must come before the session starts: its transfers may contain byte 255 as data,
                // which the command filter would otherwise take out.
                connection.EndTelnetCommands();
                session.SetConnected(true);
                RunSession(*slot, connection);
                contact.DisconnectRequestTime = ProgramNow();
                contact.DisconnectTime = contact.DisconnectRequestTime;
                // The limited-access report is tried only when the first call returns false, so a
                // contact does not get both.
                if (!SendPasswordMismatchReport(contact, session.WindowKind))
                    SendLimitedAccessReport(contact);
            }
        }
    } catch (const std::exception& e) {
        if (slot)
            ShowStatusLine(n, QByteArrayLiteral("Exception in TelnetServer.TCPServerExecute: ") + e.what());
    }
    if (!slot)
        return;
    if (loggedIn)
        ReleaseThreadMailFiles();
    connection.Close();
    if (slot->Session->Connected())
        EndSessionLink(*slot);
    ShowStatusLine(n, address + " Disconnected");
    ShowStatusLine(0, Channel(n) + " Disconnected");
    // Reset clears the connection pointer under the lock while the connection object still exists,
    // and makes the slot free for the next caller. It comes after the last status line; from here
    // on the slot may belong to someone else.
    slot->Lock();
    slot->Reset();
    slot->Unlock();
    Notify(n);
}
