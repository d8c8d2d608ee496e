// SPDX-License-Identifier: MIT
#include "pseudoterminal.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// Opens a terminal pair, makes it raw and gathers what the program writes whenever the test's end
// becomes readable. `path` is set last and doubles as the sign of success.
PseudoTerminal::PseudoTerminal() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        master = slave = -1;
        return;
    }
    // Raw mode turns off echo and newline translation, so bytes pass unchanged in both directions.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    path = QString::fromLocal8Bit(name);
}

PseudoTerminal::~PseudoTerminal() {
    // The notifier must go before the descriptor it watches is closed.
    notifier.reset();
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

void PseudoTerminal::collect() {
    if (!isOpen() || notifier)
        return;
    notifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this]() {
        char buffer[65536];
        ssize_t n;
        // Empties the terminal; because `master` does not block, read fails once nothing is left,
        // and the loop ends.
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            fromProgram.append(buffer, qsizetype(n));
    });
}

// A full buffer gives a short or failed write instead of a wait, so part of `bytes` may have gone
// when this returns false.
bool PseudoTerminal::send(const QByteArray& bytes) const {
    return ::write(master, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
}
