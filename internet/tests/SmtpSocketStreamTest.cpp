// The socket stream of the mail clients over a real TCP connection on 127.0.0.1.

#include "SmtpSocketStream.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

// A cancel is seen while the peer keeps lines waiting: a server that never stops sending held
// the job (and the window closing it) for good.
TEST(SmtpSocketStream, CancelEndsReadingWhileLinesKeepComing)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::atomic<bool> cancel{false};
    TSmtpSocketStream stream(&cancel);
    TStreamConnectError error = TStreamConnectError::None;
    QByteArray message;
    ASSERT_TRUE(stream.Connect("127.0.0.1", server.serverPort(), false, 5000, error, message)) << message.constData();
    ASSERT_TRUE(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    ASSERT_TRUE(peer);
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
