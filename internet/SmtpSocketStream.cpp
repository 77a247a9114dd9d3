/*
 * Carries the SMTP client's dialogue over one blocking QSslSocket, in clear text or under TLS.
 * Connect makes a fresh socket and, for implicit TLS, also completes the handshake; StartTls
 * upgrades a connection that is already open. Both set up certificate checks through PrepareTls
 * and wait in WaitEncrypted. A null socket means closed, so a loop that calls Close must return
 * without touching the socket again.
 */
#include "SmtpSocketStream.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

#include "Codepage.h"

namespace {
// Qt's blocking waits cannot look at the cancel flag, so they are given this slice and the loops
// check the flag between slices.
constexpr int PollMs = 100;

QByteArray ErrorText(const QAbstractSocket& socket)
{
    return UnicodeToAnsi(socket.errorString());
}

// A refused connection ends up as Other, which callers do not retry.
TStreamConnectError Classify(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return TStreamConnectError::HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return TStreamConnectError::TimedOut;
    default:
        return TStreamConnectError::Other;
    }
}
} // namespace

TSmtpSocketStream::TSmtpSocketStream(const std::atomic<bool>* cancel, QList<QSslCertificate> extraCaCertificates)
    : cancel_(cancel), extraCa_(std::move(extraCaCertificates))
{
}

// Certificates add up over calls and count from the next PrepareTls; a connection already
// encrypted is not affected. FixedString takes the name literally, so "ca[1].pem" means that very
// file and not a pattern.
bool TSmtpSocketStream::AddCaCertificateFile(const QByteArray& file, QByteArray& error)
{
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(AnsiToUnicode(file), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (certificates.isEmpty()) {
        error = "No certificate could be read from " + file;
        return false;
    }
    extraCa_ += certificates;
    return true;
}

TSmtpSocketStream::~TSmtpSocketStream()
{
    Close();
}

// A null flag pointer means the stream cannot be cancelled. The flag is not owned and must outlive
// the stream.
bool TSmtpSocketStream::Cancelled() const
{
    return cancel_ && cancel_->load();
}

// Must run before the handshake starts, since the socket takes its verification settings from
// here.
void TSmtpSocketStream::PrepareTls()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCa_.isEmpty()) {
        // setCaCertificates replaces the whole list, so the extra ones are appended to a copy of
        // the configured list first.
        QList<QSslCertificate> cas = config.caCertificates();
        cas += extraCa_;
        config.setCaCertificates(cas);
    }
    socket_->setSslConfiguration(config);
    // After STARTTLS the handshake call names no host, so the name checked is the one Connect kept
    // in host_.
    socket_->setPeerVerifyName(AnsiToUnicode(host_));
}

bool TSmtpSocketStream::Connect(const QByteArray& host, quint16 port, bool implicitTls, int timeoutMs,
                                TStreamConnectError& error, QByteArray& message)
{
    // Dropping the old socket keeps unread bytes and TLS state of an earlier connection out of the
    // new one.
    Close();
    error = TStreamConnectError::None;
    host_ = host;
    socket_ = std::make_unique<QSslSocket>();
    socket_->setProxy(QNetworkProxy::NoProxy);
    QDeadlineTimer deadline(timeoutMs);
    if (implicitTls) {
        PrepareTls();
        socket_->connectToHostEncrypted(AnsiToUnicode(host), port);
    } else {
        socket_->connectToHost(AnsiToUnicode(host), port);
    }
    while (socket_->state() != QAbstractSocket::ConnectedState) {
        if (Cancelled()) {
            error = TStreamConnectError::Other;
            message = QByteArrayLiteral("Cancelled");
            Close();
            return false;
        }
        if (deadline.hasExpired()) {
            error = TStreamConnectError::TimedOut;
            message = QByteArrayLiteral("Connection timed out");
            Close();
            return false;
        }
        if (socket_->waitForConnected(PollMs))
            break;
        if (socket_->error() != QAbstractSocket::SocketTimeoutError &&
            socket_->error() != QAbstractSocket::UnknownSocketError) {
            error = Classify(socket_->error());
            message = ErrorText(*socket_);
            Close();
            return false;
        }
    }
    // The handshake gets only what the TCP connect left of the time: with 30000 ms allowed and 50
    // ms used, 29950 ms remain.
    if (implicitTls && !WaitEncrypted(int(std::max<qint64>(deadline.remainingTime(), 0)), message)) {
        error = TStreamConnectError::Other;
        Close();
        return false;
    }
    return true;
}

bool TSmtpSocketStream::WaitEncrypted(int timeoutMs, QByteArray& error)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!socket_->isEncrypted()) {
        if (Cancelled() || deadline.hasExpired() || socket_->state() != QAbstractSocket::ConnectedState) {
            const QList<QSslError> errors = socket_->sslHandshakeErrors();
            // The most telling cause wins: a certificate error, then a cancel, then the socket's
            // own text, and a fixed text if that is empty.
            error = errors.isEmpty() ? (Cancelled() ? QByteArrayLiteral("Cancelled") : ErrorText(*socket_))
                                     : UnicodeToAnsi(errors.first().errorString());
            if (error.isEmpty())
                error = QByteArrayLiteral("TLS handshake failed");
            return false;
        }
        socket_->waitForEncrypted(PollMs);
    }
    return true;
}

bool TSmtpSocketStream::IsConnected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool TSmtpSocketStream::Write(const QByteArray& bytes, QByteArray& error, int timeoutMs)
{
    if (Cancelled())
        Close();
    if (!IsConnected()) {
        error = QByteArrayLiteral("Not connected");
        return false;
    }
    // write only queues the bytes; the loop below pushes them out.
    if (socket_->write(bytes) != bytes.size()) {
        error = ErrorText(*socket_);
        return false;
    }
    // A peer that stops reading fills its window: the wait ends when nothing has moved for timeoutMs.
    QDeadlineTimer stall(timeoutMs);
    qint64 left = socket_->bytesToWrite();
    while (socket_->bytesToWrite() > 0) {
        if (Cancelled()) {
            Close();
            error = QByteArrayLiteral("Cancelled");
            return false;
        }
        // Progress restarts the clock. With a 60000 ms limit, a queue falling from 50000 to 40000
        // bytes gets another 60000 ms, so a slow peer may take longer in total.
        if (socket_->bytesToWrite() < left) {
            left = socket_->bytesToWrite();
            stall.setRemainingTime(timeoutMs);
        } else if (stall.hasExpired()) {
            Close();
            error = QByteArrayLiteral("Write timed out");
            return false;
        }
        // A time-out here only means that the slice passed, and UnknownSocketError is the value
        // before any error occurred; neither ends the write.
        if (!socket_->waitForBytesWritten(PollMs) && socket_->error() != QAbstractSocket::SocketTimeoutError &&
            socket_->error() != QAbstractSocket::UnknownSocketError) {
            error = ErrorText(*socket_);
            return false;
        }
    }
    return true;
}

bool TSmtpSocketStream::ReadLine(QByteArray& line, int timeoutMs, int maxLength)
{
    line.clear();
    if (!socket_)
        return false;
    // The time-out is one of silence: a long line that keeps coming over a slow link is waited for,
    // as a write waits while its bytes move on.
    QDeadlineTimer deadline(timeoutMs);
    qint64 buffered = socket_->bytesAvailable();
    for (;;) {
        // Checked first: a peer that never stops sending would otherwise never let a cancel in.
        if (Cancelled()) {
            Close();
            return false;
        }
        // Tested before the connection state, so lines that arrived before the peer closed are
        // still delivered. A piece that reaches maxLength without LF is also returned as true,
        // which bounds the buffering.
        if (socket_->canReadLine() || socket_->bytesAvailable() >= maxLength) {
            line = socket_->readLine(maxLength + 1);
            return true;
        }
        if (socket_->bytesAvailable() > buffered) {
            buffered = socket_->bytesAvailable();
            deadline.setRemainingTime(timeoutMs);
        }
        // On a time-out the partial line stays in the socket's buffer, and a later call can
        // complete it.
        if (deadline.hasExpired() || socket_->state() != QAbstractSocket::ConnectedState)
            return false;
        // With 40 ms left it waits 40, not 100. The lower bound of 1 keeps out negative values,
        // which Qt takes as waiting forever.
        socket_->waitForReadyRead(int(std::min<qint64>(PollMs, std::max<qint64>(deadline.remainingTime(), 1))));
    }
}

bool TSmtpSocketStream::StartTls(int timeoutMs, QByteArray& error)
{
    if (!IsConnected()) {
        error = QByteArrayLiteral("Not connected");
        return false;
    }
    // Bytes after the reply to STARTTLS came unencrypted: read later, they would pass for the
    // server's answers over TLS (injected by anyone on the path) and put the dialogue out of step.
    if (socket_->bytesAvailable() > 0) {
        error = QByteArrayLiteral("The server sent unencrypted data after its STARTTLS reply");
        Close();
        return false;
    }
    PrepareTls();
    socket_->startClientEncryption();
    return WaitEncrypted(timeoutMs, error);
}

QByteArray TSmtpSocketStream::PeerText() const
{
    if (!IsConnected())
        return QByteArray();
    return UnicodeToAnsi(socket_->peerAddress().toString()) + ':' + QByteArray::number(socket_->peerPort());
}

// May be called repeatedly. abort drops unsent bytes at once instead of waiting for a peer that
// may not be reading.
void TSmtpSocketStream::Close()
{
    if (!socket_)
        return;
    socket_->abort();
    socket_.reset();
}
