// The mail servers' connection link and listener: line framing over a socket pair (CR LF and bare
// LF, lines split across writes, overlong lines skipped to their end), the log line format, and a
// listener on 127.0.0.1 that stops while a client still holds its connection open.

#include "DateTimeUtils.h"
#include "MailServerLink.h"
#include "MailServerShared.h"
#include "ProgramClock.h"
#include "SmtpServer.h"

#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

namespace {

TEST(MailServerLink, MailServerLinkFramesLines)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::atomic<bool> stop{false};
    TMailServerSocketLink link(fds[0], &stop);
    const QByteArray input = "first\r\nsecond\n" + QByteArray(40, 'x') + "\r\nafter\r\n" + QByteArray(25, 'y') +
                             "\r\nexact-ten!\r\npart";
    ASSERT_EQ(::write(fds[1], input.constData(), size_t(input.size())), input.size());

    struct Step {
        TLinkRead result;
        QByteArray line;
    };
    const std::vector<Step> steps = {
        {TLinkRead::Line, "first"},  {TLinkRead::Line, "second"}, {TLinkRead::TooLong, ""},
        {TLinkRead::Line, "after"},  {TLinkRead::TooLong, ""},    {TLinkRead::Line, "exact-ten!"},
        {TLinkRead::TimedOut, ""},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        QByteArray line;
        EXPECT_EQ(link.ReadLine(line, 50, 10), steps[i].result);
        EXPECT_EQ(line, steps[i].line);
    }
    // The rest of a line that came in pieces.
    ASSERT_EQ(::write(fds[1], "ial\r\n", 5), 5);
    QByteArray line;
    EXPECT_EQ(link.ReadLine(line, 1000, 10), TLinkRead::Line);
    EXPECT_EQ(line, QByteArray("partial"));

    link.Write("reply\r\n");
    EXPECT_TRUE(link.Flush());
    char buffer[16] = {};
    EXPECT_EQ(::read(fds[1], buffer, sizeof buffer), 7);
    EXPECT_EQ(QByteArray(buffer), QByteArray("reply\r\n"));

    ::close(fds[1]);
    EXPECT_EQ(link.ReadLine(line, 1000, 10), TLinkRead::Closed);
}

TEST(MailServerLink, MailServerLogLineFormat)
{
    ScopedTestClock clock(EncodeDateTime(2024, 5, 1, 10, 0, 0));
    EXPECT_EQ(FormatMailServerLogLine(3, "rx", "QUIT\r\n"), QByteArray("2024/05/01 10:00:00 [03 rx] QUIT"));
    EXPECT_EQ(FormatMailServerLogLine(100, "--", "x"), QByteArray("2024/05/01 10:00:00 [100 --] x"));
}

// A peer's command line may be a megabyte of control bytes (the SMTP server's line limit): each is
// shown as [hh], in one pass (a replace per byte took minutes).
TEST(MailServerLink, MailServerLogLineShowsControlBytes)
{
    ScopedTestClock clock(EncodeDateTime(2024, 5, 1, 10, 0, 0));
    EXPECT_EQ(FormatMailServerLogLine(1, "rx", QByteArray("a\x00" "b\x1f" "\tc\x7f" "\xe9" "\rd\r\n", 12)),
              QByteArray("2024/05/01 10:00:00 [01 rx] a[00]b[1F]\tc[7F]\xe9[0D]d"));
    const QByteArray line = FormatMailServerLogLine(1, "rx", QByteArray(TSMTPServer::MaxLineLength, '\x01'));
    EXPECT_EQ(line, "2024/05/01 10:00:00 [01 rx] " + QByteArray("[01]").repeated(TSMTPServer::MaxLineLength));
}

TEST(MailServerLink, MailServerListenerStopsWithOpenConnections)
{
    std::atomic<int> served{0};
    TMailServerListener listener([&served](TMailServerLink& link) {
        ++served;
        link.Write("hello " + link.PeerAddress() + "\r\n");
        link.Flush();
        QByteArray line;
        while (link.ReadLine(line, 60000, 100) != TLinkRead::Closed) {
        }
    });
    QByteArray error;
    ASSERT_TRUE(listener.Start("127.0.0.1", 0, error)) << error.constData();
    ASSERT_NE(listener.Port(), 0);

    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), listener.Port());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(client.waitForReadyRead(5000));
    EXPECT_EQ(client.readLine(), QByteArray("hello 127.0.0.1\r\n"));

    // A second listener cannot take the same port.
    TMailServerListener other([](TMailServerLink&) {});
    EXPECT_FALSE(other.Start("127.0.0.1", listener.Port(), error));

    listener.Stop();  // returns although the client never closed
    EXPECT_EQ(served.load(), 1);
    EXPECT_FALSE(listener.Active());
}

}  // namespace
