#pragma once
// TSmtpSocketStream: TSmtpStream over a QSslSocket (plain TCP until TLS is asked for). Lives on
// the thread that creates it and is used only there; waits poll the cancel flag every 100 ms and
// a set flag closes the connection. The peer's certificate is verified against the system's CA
// store (and any extra CA certificates given), and its name against the host name.

#include <QList>
#include <QSslCertificate>

#include <memory>

#include "SmtpStream.h"

class QSslSocket;

class TSmtpSocketStream : public TSmtpStream
{
public:
    explicit TSmtpSocketStream(const std::atomic<bool>* cancel, QList<QSslCertificate> extraCaCertificates = {});
    ~TSmtpSocketStream() override;
    // Trusts the certificates of a PEM file (an account's own CA or self-signed server certificate)
    // beside the system's for the next connections. False, with the cause, when none can be read.
    bool AddCaCertificateFile(const QByteArray& file, QByteArray& error);

    bool Connect(const QByteArray& host, quint16 port, bool implicitTls, int timeoutMs, TStreamConnectError& error,
                 QByteArray& message) override;
    bool IsConnected() const override;
    bool Write(const QByteArray& bytes, QByteArray& error, int timeoutMs) override;
    bool ReadLine(QByteArray& line, int timeoutMs, int maxLength) override;
    bool StartTls(int timeoutMs, QByteArray& error) override;
    QByteArray PeerText() const override;
    void Close() override;

private:
    bool Cancelled() const;
    bool WaitEncrypted(int timeoutMs, QByteArray& error);
    void PrepareTls();

    const std::atomic<bool>* cancel_;
    QList<QSslCertificate> extraCa_;
    std::unique_ptr<QSslSocket> socket_;
    QByteArray host_;
};
