/*
 * Turns SIGTERM, SIGHUP and SIGINT into callbacks on the event loop. The handler only writes the
 * signal number as one byte into a socket pair; the notifier on the other end then wakes
 * ReadSignals, which passes each byte to the callback. The pair is shared by the whole process, so
 * a non-negative SignalPipe[0] means it is taken and a further watcher stays inactive.
 */
#include "TerminationSignals.h"

#include "DebugLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int WatchedSignals[] = {SIGTERM, SIGHUP, SIGINT};

// [0] is read by the event loop, [1] written by the handler.
int SignalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signal)
{
    // The write may change errno, and the interrupted code may be just about to test it.
    const int savedErrno = errno;
    const char byte = char(signal);
    // A full pipe already holds an unread signal: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
    errno = savedErrno;
}

void SetDisposition(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (const int signal : WatchedSignals)
        sigaction(signal, &action, nullptr);
}

}  // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> ended, QObject* parent)
    : QObject(parent), ended_(std::move(ended))
{
    if (SignalPipe[0] >= 0)
        return;
    // Non-blocking at both ends: the handler cannot stall on a full pair, and the read loop ends
    // once it is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, SignalPipe) != 0) {
        WriteDebugLog(1, QByteArrayLiteral("Termination signals cannot be watched: ") + QByteArray(std::strerror(errno)));
        SignalPipe[0] = SignalPipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::ReadSignals);
    // Comes last, so the handler finds an open descriptor.
    SetDisposition(&OnTerminationSignal);
}

TTerminationSignals::~TTerminationSignals()
{
    if (!notifier_)
        return;
    // Comes before the closing, or a late signal would write to a closed or reused descriptor.
    SetDisposition(SIG_DFL);
    delete notifier_;
    ::close(SignalPipe[0]);
    ::close(SignalPipe[1]);
    SignalPipe[0] = SignalPipe[1] = -1;
}

void TTerminationSignals::ReadSignals()
{
    char arrived[16];
    ssize_t count;
    while ((count = ::read(SignalPipe[0], arrived, sizeof arrived)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            WriteDebugLog(1, QByteArrayLiteral("Signal ") + QByteArray::number(int(arrived[i])) +
                                 QByteArrayLiteral(" received, closing"));
            if (ended_)
                ended_(int(arrived[i]));
        }
    }
}
