/*
 * Turns SIGTERM and SIGINT into a Qt signal on POSIX systems. The constructor creates a
 * non-blocking socket pair once and watches one end with a QSocketNotifier. It then installs a
 * handler that writes the signal number as one byte to the other end. _read_pipe drains those
 * bytes in the event loop and emits quit_requested for each one. g_pipe is shared by all
 * instances, so a second watcher does nothing while one is installed.
 */
#include "app/quit_signals.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#endif

namespace nolu::app {

#ifndef _WIN32

namespace {

// [0] is written by the handler, [1] read by the notifier.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous_term;
struct sigaction g_previous_int;

extern "C" void on_quit_signal(int signal_number) {
    // errno is restored because write may change it under the code the signal interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a quit request; dropping this one is fine.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject* parent) : QObject(parent) {
    // A second watcher returns here with installed_ false.
    if (g_pipe[0] != -1) return;
    // SOCK_NONBLOCK keeps the handler from blocking on a full buffer and lets the read loop stop
    // once the data is drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalWatcher::_read_pipe);

    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previous_term);
    ::sigaction(SIGINT, &action, &g_previous_int);
    installed_ = true;
}

QuitSignalWatcher::~QuitSignalWatcher() {
    if (!installed_) return;
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    // The notifier goes before its descriptor is closed.
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignalWatcher::_read_pipe() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(g_pipe[1], bytes, sizeof bytes);
        // The loop ends on 0 or on -1, which is EAGAIN once the socket is drained.
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) emit quit_requested(bytes[i]);
    }
}

#else

// On Windows nothing is installed and installed() stays false.
QuitSignalWatcher::QuitSignalWatcher(QObject* parent) : QObject(parent) {}
QuitSignalWatcher::~QuitSignalWatcher() = default;
void QuitSignalWatcher::_read_pipe() {}

#endif

}  // namespace nolu::app
