#pragma once
// The byte stream the SMTP client talks over: a TCP connection, with TLS from the first byte or
// after STARTTLS. The client thread owns a socket stream (SmtpSocketStream.h); tests give a
// scripted one. All calls come from the one thread that owns the stream.

#include <QByteArray>

#include <atomic>

// Why a connect failed, as far as the retry rule needs it.
enum class TStreamConnectError {
    None,
    HostNotFound,   // no such host (yet): retried while the deadline lasts
    NoDataRecord,   // the name has no address record: retried likewise
    TimedOut,       // no answer in time: retried likewise
    Other,          // refused, TLS failure and the rest: not retried
};

class TSmtpStream
{
public:
    virtual ~TSmtpStream() = default;
    // Connects within timeoutMs; with implicitTls the TLS handshake is part of the connect.
    virtual bool Connect(const QByteArray& host, quint16 port, bool implicitTls, int timeoutMs,
                         TStreamConnectError& error, QByteArray& message) = 0;
    virtual bool IsConnected() const = 0;
    // False (with the cause) when the bytes could not be written, or when none of them moved on
    // for timeoutMs (a peer that stopped reading); the connection is closed then.
    virtual bool Write(const QByteArray& bytes, QByteArray& error, int timeoutMs) = 0;
    // One line up to and including LF (at most maxLength bytes); false once nothing has come for
    // timeoutMs, on a closed connection or cancel. A final piece without LF is not a line.
    virtual bool ReadLine(QByteArray& line, int timeoutMs, int maxLength) = 0;
    // Starts TLS on the open connection (after the server's 220 to STARTTLS).
    virtual bool StartTls(int timeoutMs, QByteArray& error) = 0;
    // "address:port" of the server end; empty when not connected.
    virtual QByteArray PeerText() const = 0;
    virtual void Close() = 0;
};
