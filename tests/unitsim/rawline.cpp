// SPDX-License-Identifier: MIT
#include "rawline.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Opens a terminal device raw and non-blocking, and lets a socket notifier append what arrives to
// m_in, so in() grows only while the event loop runs. Speeds outside the four handled here become
// 9600.
speed_t speedCode(int speed) {
    switch (speed) {
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 19200:
        return B19200;
    default:
        return B9600;
    }
}

} // namespace

RawLine::~RawLine() {
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawLine::open(const QString& path, int speed) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0 || !setSpeed(speed))
        return false;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this]() {
        char buffer[4096];
        ssize_t n;
        // Drains the descriptor until read() reports nothing more, which the non-blocking mode
        // turns into -1 instead of a wait.
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            m_in.append(buffer, int(n));
    });
    return true;
}

bool RawLine::setSpeed(int speed) {
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speedCode(speed));
    ::cfsetospeed(&t, speedCode(speed));
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
}

void RawLine::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A full buffer (EAGAIN) or an interrupted call is retried from `done`; other errors drop
        // the rest.
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
        if (n > 0)
            done += n;
    }
}
