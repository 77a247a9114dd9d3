// The mail servers' connection link and listener: line framing over a socket pair (CR LF and bare
// LF, lines split across writes, overlong lines skipped to their end), the log line format, and a
// listener on 127.0.0.1 that stops while a client still holds its connection open and that waits
// while the descriptors are used up.

#include "DateTimeUtils.h"
#include "MailServerLink.h"
#include "MailServerShared.h"
#include "ProgramClock.h"
#include "SmtpServer.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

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

// With the descriptors used up the waiting caller cannot be taken: the listener waits for them
// instead of trying again without pause (it kept a core busy), and takes the caller once they are
// free again.
TEST(MailServerLink, MailServerListenerOutOfDescriptorsDoesNotSpin)
{
    TMailServerListener listener([](TMailServerLink& link) {
        link.Write("220 ready\r\n");
        link.Flush();
    });
    QByteArray error;
    ASSERT_TRUE(listener.Start("127.0.0.1", 0, error)) << error.constData();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    const double busy = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(busy, 0.5) << "seconds of processor time while waiting one second";
    pollfd item{fd, POLLIN, 0};
    QByteArray received;
    for (int i = 0; i < 50 && !received.contains("\r\n"); ++i) {
        if (::poll(&item, 1, 100) > 0) {
            char chunk[256];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            received.append(chunk, got);
        }
    }
    EXPECT_EQ(received, "220 ready\r\n");
    ::close(fd);
}

}  // namespace
