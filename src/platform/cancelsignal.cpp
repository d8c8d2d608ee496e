// SPDX-License-Identifier: MIT
#include "platform/cancelsignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal from the handler to the event loop. A plain handler function receives no
// object, so the write end is shared through this variable, where -1 means that there is nowhere
// to write.
volatile sig_atomic_t writeFd = -1;

void onSignal(int) {
    // write() may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    if (writeFd >= 0) [[maybe_unused]]
        const ssize_t written = ::write(writeFd, &byte, 1);
    errno = savedErrno;
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

CancelSignal::CancelSignal(QObject* parent)
    : CancelSignal(AtEnd::RestoreDefault, parent) {}

CancelSignal::CancelSignal(AtEnd atEnd, QObject* parent)
    : QObject(parent)
    , m_atEnd(atEnd) {
    // The write end never blocks: a burst of signals only drops bytes, not the request.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CancelSignal::drain);
    writeFd = m_fds[1];
    setHandler(SIGINT, onSignal);
    setHandler(SIGTERM, onSignal);
}

CancelSignal::~CancelSignal() {
    delete m_notifier;
    if (m_atEnd == AtEnd::Ignore) {
        // The handler stays, and so does its socket pair, unread from now on: a signal only
        // adds a byte to it (or none, once it is full), and the handler never writes into a
        // descriptor that was closed and may have been given to something else.
        return;
    }
    setHandler(SIGINT, SIG_DFL);
    setHandler(SIGTERM, SIG_DFL);
    writeFd = -1;
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CancelSignal::drain() {
    char bytes[64];
    ssize_t n = 0;
    while ((n = ::read(m_fds[0], bytes, sizeof bytes)) > 0)
        m_count += int(n);
    m_requested = true;
    Q_EMIT cancelRequested();
}
