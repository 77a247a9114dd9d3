// The socket stream of the mail clients over a real TCP connection on 127.0.0.1.

#include "SmtpSocketStream.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A line that keeps coming over a slow link, slower in all than the time-out but never silent for
// long, is read whole. The time-out counted from the start of the line, so over a satellite link a
// long message line timed out while its bytes were still arriving, and the message never came in.
TEST(SmtpSocketStream, LineStillArrivingIsNotTimedOut)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // 40 pieces 50 ms apart: 2 s for the line, against a time-out of 1 s.
    const QByteArray piece = "0123456789";
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        for (int i = 0; i < 40 && !done; ++i) {
            ::send(client, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::send(client, "\r\n", 2, MSG_NOSIGNAL);
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(client);
    });

    TSmtpSocketStream stream(nullptr);
    TStreamConnectError error = TStreamConnectError::None;
    QByteArray message;
    const bool connected = stream.Connect("127.0.0.1", ntohs(address.sin_port), false, 5000, error, message);
    QByteArray line;
    const bool read = connected && stream.ReadLine(line, 1000, 1 << 20);
    done = true;
    peer.join();
    ::close(listener);
    ASSERT_TRUE(connected) << message.constData();
    EXPECT_TRUE(read);
    EXPECT_EQ(line, piece.repeated(40) + "\r\n");
}
