// SPDX-License-Identifier: MIT
#include "support/programloop.h"

#include <QCoreApplication>
#include <QTimer>

// Queues act and arms the limit before entering the loop, so both fire inside it. The timer exits
// with 1, so a result of 0 means act or something it started ended the loop.
bool ProgramEnds(const std::function<void()>& act, int limitMs) {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    limit.start(limitMs);
    QTimer::singleShot(0, QCoreApplication::instance(), act);
    return QCoreApplication::exec() == 0;
}
