/*
 * Lets one copy of an executable hold the instance and lets other copies talk to it. A lock file
 * decides who holds it; a local socket next to it carries one-line text requests, which the holder
 * answers with "ok" and then passes to its handlers. Both file names come from a hash of the
 * executable's path, so sender and holder find each other from the path alone. The holder serves
 * requests through Qt signals and so needs a running event loop, while the sender blocks with
 * time-outs.
 */
#include "SingleInstance.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "Folders.h"
#include "Processes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <memory>

namespace {

// Counts the whole line with its newline, on both sides: "open " takes 5 bytes and the newline 1,
// which leaves 4090 for a file name.
constexpr int MaxRequestLength = 4096;
constexpr int ConnectTimeoutMs = 1000;
constexpr int ReplyTimeoutMs = 3000;

QString RuntimeFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    // No usable runtime folder (another user may own the one in the temporary folder): a folder of
    // the user's own, never the shared temporary folder, where anyone could take the names first.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/brevant");
    // The mode is set on each call, so a folder that already existed is narrowed too. A failure is
    // only logged; the path is returned anyway and the lock attempt then shows whether it can be
    // used.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        WriteDebugLog(1, QByteArrayLiteral("Cannot prepare the instance folder ") + UnicodeToAnsi(folder));
    return folder;
}

QString CanonicalExePath(const QByteArray& exePath)
{
    const QString path = AnsiToUnicode(exePath.isEmpty() ? ExecutablePath() : exePath);
    const QFileInfo info(path);
    // Resolves symbolic links, so two links to one executable share an instance. The result is
    // empty for a file that does not exist; the cleaned absolute path then still gives a stable
    // key.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString InstanceFile(const QByteArray& exePath, QLatin1StringView suffix)
{
    return RuntimeFolder() + QLatin1Char('/') + AnsiToUnicode(InstanceKey(exePath)) + suffix;
}

QByteArray RequestLine(TInstanceRequest request, const QByteArray& file)
{
    // Ping leaves the switch and shares the last return. The file name is not checked here;
    // SendInstanceRequest tests the finished line.
    switch (request) {
    case TInstanceRequest::Raise: return QByteArrayLiteral("raise\n");
    case TInstanceRequest::Close: return QByteArrayLiteral("close\n");
    case TInstanceRequest::OpenFile: return QByteArrayLiteral("open ") + file + '\n';
    case TInstanceRequest::Ping: break;
    }
    return QByteArrayLiteral("ping\n");
}

// The lock and the socket of this copy, for the whole run.
class InstanceHolder : public QObject
{
public:
    InstanceHolder(const QByteArray& exePath, const TInstanceHandlers& handlers)
        : lock_(InstanceFile(exePath, QLatin1StringView(".lock"))),
          socketPath_(InstanceFile(exePath, QLatin1StringView(".sock"))), handlers_(handlers)
    {
        // By default QLockFile also counts a lock as stale after 30 seconds, which would let a
        // second copy take it from one that is still running.
        lock_.setStaleLockTime(0);  // stale only when the holder's process is gone
    }

    ~InstanceHolder() override
    {
        // The socket must go while the lock is still held. Otherwise a new copy could take the
        // lock and create its own socket, which this cleanup would then remove.
        server_.reset();  // removes the socket file
        lock_.unlock();
    }

    QLockFile::LockError TryTake()
    {
        // Does not wait: a lock held elsewhere is reported at once, and the caller decides what to
        // do.
        if (!lock_.tryLock(0))
            return lock_.error();
        // Allowed only after the lock is taken, since it would otherwise remove the socket of a
        // running holder.
        QLocalServer::removeServer(socketPath_);  // a socket left by a copy that died
        server_ = std::make_unique<QLocalServer>();
        // Has to be set before listen, which applies the access rights to the socket it creates.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] { Accept(); });
        // A failed listen still counts as taken: the lock keeps other copies out, but their
        // requests find no server.
        if (!server_->listen(socketPath_))
            WriteDebugLog(1, QByteArrayLiteral("Cannot serve instance socket ") + UnicodeToAnsi(socketPath_) +
                                 QByteArrayLiteral(": ") + UnicodeToAnsi(server_->errorString()));
        return QLockFile::NoError;
    }

private:
    void Accept()
    {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
            // Bytes that came before readyRead was connected may raise no further signal, so they
            // are read now.
            if (socket->bytesAvailable() > 0)
                Read(socket);
        }
    }

    // Every complete line that is there; a handler may end the server and with it the socket.
    void Read(QLocalSocket* socket)
    {
        // Dispatch may run a handler that calls ReleaseInstance, which destroys this holder as
        // well as the socket. After it, the local guard must be tested before the socket or a
        // member is touched.
        const QPointer<QLocalSocket> alive(socket);
        while (alive && socket->canReadLine()) {
            // The extra byte tells the cases apart: a line of 4096 bytes arrives whole with its
            // newline, while 4097 bytes without one at the end mean a longer line.
            QByteArray line = socket->readLine(MaxRequestLength + 1);
            if (!line.endsWith('\n')) {
                // Longer than any request: dropped up to its end, not read in pieces.
                WriteDebugLog(2, QByteArrayLiteral("Instance request too long, dropped"));
                // An empty result means that nothing more could be read and ends the loop. The
                // dropped request gets no "ok", so its sender does not take it as accepted.
                while (!line.endsWith('\n') && !line.isEmpty())
                    line = socket->readLine(MaxRequestLength + 1);
                continue;
            }
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            // Answered before the handler runs, so a slow handler or one that ends the program
            // does not cost the sender its reply. "ok" thus means received, not carried out, and
            // unknown requests get it too.
            socket->write(QByteArrayLiteral("ok\n"));
            socket->flush();
            Dispatch(line);
        }
        // A line still without its newline is cut off here, so a sender cannot make the buffer
        // grow without limit.
        if (alive && socket->bytesAvailable() > MaxRequestLength) {
            WriteDebugLog(2, QByteArrayLiteral("Instance request too long, dropped"));
            socket->abort();
        }
    }

    // A request whose handler is not set is ignored silently. For "open /a/b.txt", mid(5) drops
    // "open " and passes "/a/b.txt".
    void Dispatch(const QByteArray& line)
    {
        if (line == "raise") {
            if (handlers_.raise)
                handlers_.raise();
        } else if (line == "close") {
            if (handlers_.close)
                handlers_.close();
        } else if (line.startsWith("open ")) {
            if (handlers_.openFile)
                handlers_.openFile(line.mid(5));
        } else if (line != "ping") {
            WriteDebugLog(2, QByteArrayLiteral("Unknown instance request ignored"));
        }
    }

    QLockFile lock_;
    QString socketPath_;
    TInstanceHandlers handlers_;
    std::unique_ptr<QLocalServer> server_;
};

// The pointer itself is never freed, so no static destructor tears down the Qt objects after the
// application object is gone. ReleaseAtExit and ReleaseInstance empty it instead.
std::unique_ptr<InstanceHolder>& Holder()
{
    static std::unique_ptr<InstanceHolder>* holder = new std::unique_ptr<InstanceHolder>;
    return *holder;
}

void ReleaseAtExit()
{
    Holder().reset();
}

// true: this copy now holds the instance.
bool TakeInstance(const QByteArray& exePath, const TInstanceHandlers& handlers, QLockFile::LockError& error)
{
    // Once held, further calls succeed without looking at exePath or handlers; the handlers of the
    // first successful call stay in use until the instance is released.
    if (Holder()) {
        error = QLockFile::NoError;
        return true;
    }
    auto holder = std::make_unique<InstanceHolder>(exePath, handlers);
    error = holder->TryTake();
    // The local holder is destroyed here; it never got the lock, so its unlock leaves the other
    // copy's lock alone.
    if (error != QLockFile::NoError)
        return false;
    Holder() = std::move(holder);
    // The instance can be released and taken again, but the exit routine is registered once. It
    // runs when the application object is destroyed, so it needs one to exist.
    static bool postRoutineAdded = false;
    if (!postRoutineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(ReleaseAtExit);
        postRoutineAdded = true;
    }
    return true;
}

} // namespace

QByteArray InstanceKey(const QByteArray& exePath)
{
    // Keeps 16 of the 40 hex digits, which makes the key 24 characters long. Short names matter
    // because Unix socket paths are limited to roughly 100 bytes.
    const QByteArray hash =
        QCryptographicHash::hash(CanonicalExePath(exePath).toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QByteArrayLiteral("brevant-") + hash;
}

QByteArray InstanceSocketPath(const QByteArray& exePath)
{
    return UnicodeToAnsi(InstanceFile(exePath, QLatin1StringView(".sock")));
}

QByteArray InstanceLockPath(const QByteArray& exePath)
{
    return UnicodeToAnsi(InstanceFile(exePath, QLatin1StringView(".lock")));
}

// True tells the caller to end. Only a lock held by another copy leads there; any other lock error
// lets the program run unguarded.
bool CheckPreviousInstance(const TInstanceHandlers& handlers, const QByteArray& exePath)
{
    QLockFile::LockError error;
    if (TakeInstance(exePath, handlers, error))
        return false;
    if (error != QLockFile::LockFailedError) {
        WriteDebugLog(1, QByteArrayLiteral("Single-instance lock unavailable (") + QByteArray::number(int(error)) +
                             QByteArrayLiteral("), running without it"));
        return false;
    }
    // The other copy may hold the lock but not serve its socket yet.
    QElapsedTimer waited;
    waited.start();
    // When attempts fail at once, this makes about 30 tries, 100 ms apart. A try that runs into
    // its own time-outs can stretch the wait past 3 seconds, as the clock is read only between
    // tries. Giving up still returns true, because the other copy holds the lock.
    while (!SendInstanceRequest(exePath, TInstanceRequest::Raise)) {
        if (waited.elapsed() > 3000) {
            WriteDebugLog(1, QByteArrayLiteral("Previous instance does not answer"));
            break;
        }
        QThread::msleep(100);
    }
    WriteDebugLog(1, QByteArrayLiteral("Previous instance found, this copy ends"));
    return true;
}

// Takes the instance as CheckPreviousInstance does, but sends nothing to a copy that already holds
// it.
bool PublishWindowHandle(const QByteArray& exePath, const TInstanceHandlers& handlers)
{
    QLockFile::LockError error;
    if (TakeInstance(exePath, handlers, error))
        return true;
    if (error != QLockFile::LockFailedError)
        WriteDebugLog(1, QByteArrayLiteral("Cannot publish window: lock unavailable"));
    return false;
}

void ReleaseInstance()
{
    Holder().reset();
}

bool SendInstanceRequest(const QByteArray& exePath, TInstanceRequest request, const QByteArray& file)
{
    QLocalSocket socket;
    socket.connectToServer(AnsiToUnicode(InstanceSocketPath(exePath)));
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    QByteArray line = RequestLine(request, file);
    // The only newline must be the last byte. A file name "a\nclose" would give "open a\nclose\n",
    // with its first newline at 6 instead of 12, and the holder would read two requests.
    if (line.size() > MaxRequestLength || line.indexOf('\n') != line.size() - 1) {
        WriteDebugLog(2, QByteArrayLiteral("Instance request refused: bad file name"));
        return false;
    }
    socket.write(line);
    if (!socket.waitForBytesWritten(ReplyTimeoutMs))
        return false;
    // The time-out starts anew with each arrival of data. False here means no confirmation, though
    // the holder may already have the request.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(ReplyTimeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool FindRegisteredWindow(const QByteArray& exePath)
{
    // Finds a copy only if it answers; one that holds the lock without serving its socket counts
    // as absent.
    return SendInstanceRequest(exePath, TInstanceRequest::Ping);
}

bool ActivateOrStartProgram(const QByteArray& exePath)
{
    // Starts the program only when no running copy confirms the request, with the executable's own
    // folder passed along.
    if (SendInstanceRequest(exePath, TInstanceRequest::Raise))
        return true;
    const QByteArray folder = UnicodeToAnsi(QFileInfo(AnsiToUnicode(exePath)).absolutePath());
    return ShellExecuteFile(exePath, QByteArray(), folder, QByteArrayLiteral("open"), SW_SHOWNORMAL);
}
