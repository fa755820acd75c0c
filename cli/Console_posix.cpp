/*
 * Provides the POSIX answers to the terminal questions and turns SIGINT, SIGTERM and SIGHUP into
 * event-loop signals through a socket pair used as a self-pipe. The handler writes one byte to
 * wakeFds[0]. The watch's QSocketNotifier on wakeFds[1] reads those bytes on the event loop and
 * calls deliver once per byte. readLine polls standard input and wakeFds[1] together, so an
 * interruption ends a blocking read without consuming the byte. wakeFds is shared by the whole
 * file and is set up and torn down by the watch, which is why only one watch may live at a time.
 */
#include "Console.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Written by the signal handler, read on the event loop.
int wakeFds[2] = {-1, -1};
// The same handler goes on each of these signals. Their order here indexes Private::previous, so
// the constructor and the destructor must walk the array the same way.
const int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Does only async-signal-safe work: one write on the non-blocking end, with errno saved and
// restored so the interrupted code sees its own value.
void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (wakeFds[0] >= 0)
        (void)::write(wakeFds[0], &byte, 1);
    errno = saved;
}
} // namespace

namespace console {
bool inputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool outputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

int outputColumns() {
    // Zero-initialised so that a failed ioctl leaves ws_col at 0.
    winsize size{};
    // A pipe or a file fails the ioctl, and a terminal may report 0 columns; both cases fall
    // through to 80.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool readLine(QString* line) {
    // Byte by byte, so that nothing typed after the line is taken from whoever reads next. An
    // interruption (on whichever thread its signal landed) ends the wait; its byte stays for the
    // watch to report.
    QByteArray bytes;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeFds[1], POLLIN, 0}};
        // Without a socket pair only stdin is polled (nfds 1), so the -1 entry is never examined
        // and its revents stays 0.
        const int ready = ::poll(fds, wakeFds[1] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake end is tested before stdin is read: when both are ready the interruption wins,
        // and the typed byte stays for the next reader.
        if (ready < 0 || (fds[1].revents & POLLIN))
            return false;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // A result of 0 means end of input. Any bytes gathered without a newline are dropped and
        // false is returned.
        if (got != 1)
            return false;
        if (c == '\n')
            break;
        bytes.append(c);
    }
    // CRLF input such as "yes\r\n" yields "yes".
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    *line = QString::fromLocal8Bit(bytes);
    return true;
}
} // namespace console

struct InterruptWatch::Private {
    QSocketNotifier* notifier = nullptr;
    // One saved action per watched signal (three), restored by the destructor.
    struct sigaction previous[sizeof watchedSignals / sizeof watchedSignals[0]];
};

InterruptWatch::InterruptWatch(QObject* parent) : QObject(parent), d(new Private) {
    // SOCK_CLOEXEC keeps the pair out of child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) == 0) {
        ::fcntl(wakeFds[0], F_SETFL, O_NONBLOCK);
        d->notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
        connect(d->notifier, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            // Reads up to 16 bytes per wake-up; anything left makes the notifier fire again. Each
            // byte stands for one signal, so three Ctrl-C before the loop runs give three deliver
            // calls.
            const ssize_t got = ::read(wakeFds[1], bytes, sizeof bytes);
            for (ssize_t i = 0; i < got; ++i)
                deliver();
        });
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted system calls elsewhere resume; readLine still retries on EINTR
    // for the calls that are not restarted.
    action.sa_flags = SA_RESTART;
    int i = 0;
    for (int signal : watchedSignals)
        ::sigaction(signal, &action, &d->previous[i++]);
}

InterruptWatch::~InterruptWatch() {
    // The handlers are restored before the sockets close, so no handler writes to a closed
    // descriptor. The descriptors are then reset to -1 so that readLine and a later watch see
    // none.
    int i = 0;
    for (int signal : watchedSignals)
        ::sigaction(signal, &d->previous[i++], nullptr);
    delete d->notifier;
    for (int& fd : wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    delete d;
}

void InterruptWatch::deliver() {
    ++m_count;
    emit interrupted();
}
