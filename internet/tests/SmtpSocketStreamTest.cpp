// The socket stream of the mail clients over a real TCP connection on 127.0.0.1.

#include "SmtpSocketStream.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// The stream connected to a listener on 127.0.0.1; `peer` is the listener's end.
void ConnectToLocalPeer(QTcpServer& server, TSmtpSocketStream& stream, std::unique_ptr<QTcpSocket>& peer)
{
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TStreamConnectError error = TStreamConnectError::None;
    QByteArray message;
    ASSERT_TRUE(stream.Connect("127.0.0.1", server.serverPort(), false, 5000, error, message)) << message.constData();
    ASSERT_TRUE(server.waitForNewConnection(5000));
    peer.reset(server.nextPendingConnection());
    ASSERT_TRUE(peer);
}

}  // namespace

// A cancel is seen while the peer keeps lines waiting: a server that never stops sending held
// the job (and the window closing it) for good.
TEST(SmtpSocketStream, CancelEndsReadingWhileLinesKeepComing)
{
    QTcpServer server;
    std::atomic<bool> cancel{false};
    TSmtpSocketStream stream(&cancel);
    std::unique_ptr<QTcpSocket> peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToLocalPeer(server, stream, peer));
    peer->write("a\r\nb\r\nc\r\n");
    ASSERT_TRUE(peer->waitForBytesWritten(5000));

    QByteArray line;
    ASSERT_TRUE(stream.ReadLine(line, 5000, 100));
    EXPECT_EQ(line, "a\r\n");
    cancel = true;
    EXPECT_FALSE(stream.ReadLine(line, 5000, 100));
    EXPECT_TRUE(line.isEmpty());
    EXPECT_FALSE(stream.IsConnected());
}

// Lines sent in the clear behind the reply to STARTTLS (an injection on the path) are never read
// as if they had come over TLS: they were taken as the answer to the next EHLO, and every later
// reply was read one command late.
TEST(SmtpSocketStream, StartTlsRefusesDataSentInTheClearAfterTheReply)
{
    QTcpServer server;
    TSmtpSocketStream stream(nullptr);
    std::unique_ptr<QTcpSocket> peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToLocalPeer(server, stream, peer));
    peer->write("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n");
    ASSERT_TRUE(peer->waitForBytesWritten(5000));

    QByteArray line;
    ASSERT_TRUE(stream.ReadLine(line, 5000, 100));
    EXPECT_EQ(line, "220 go ahead\r\n");
    QByteArray tlsError;
    EXPECT_FALSE(stream.StartTls(5000, tlsError));
    EXPECT_EQ(tlsError, "The server sent unencrypted data after its STARTTLS reply");
    EXPECT_FALSE(stream.IsConnected());
    EXPECT_FALSE(stream.ReadLine(line, 100, 100));
}

// A peer that stops reading while a message goes out: the write gives up once nothing has moved
// for its time-out and the connection ends. It waited for ever (until a cancel), so an automatic
// send held its thread, and every later run found it busy.
TEST(SmtpSocketStream, WriteEndsWhenThePeerStopsReading)
{
    QTcpServer server;
    std::atomic<bool> cancel{false};
    TSmtpSocketStream stream(&cancel);
    std::unique_ptr<QTcpSocket> peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToLocalPeer(server, stream, peer));
    // The peer never reads: far more than the kernel's buffers on both ends stays queued.
    const QByteArray message(64 << 20, 'x');
    // Only a guard against waiting for ever without the time-out; the write must end long before.
    std::thread guard([&cancel] {
        for (int i = 0; i < 600 && !cancel.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    QByteArray error;
    const bool written = stream.Write(message, error, 300);
    const bool cancelled = cancel.exchange(true);
    guard.join();
    EXPECT_FALSE(written);
    EXPECT_FALSE(cancelled) << "the write ended only through the guard's cancel";
    EXPECT_EQ(error, "Write timed out");
    EXPECT_FALSE(stream.IsConnected());
}
