// SPDX-License-Identifier: MIT
#include "record/systemdnotify.h"

#include "platform/visibletext.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

// Passes each report as one sd_notify assignment through send(), which drops it without
// NOTIFY_SOCKET, while the constructor reads the watchdog interval once and starts the timer for
// the pings.
SystemdNotify::SystemdNotify(QObject* parent)
    : QObject(parent) {
    if (!listening())
        return;
    uint64_t interval = 0;
    if (sd_watchdog_enabled(0, &interval) > 0 && interval > 0) {
        m_watchdogUs = interval;
        // Microseconds divided by 2000 give half the interval in milliseconds: 30,000,000 becomes
        // 15,000. The upper bound of one day keeps the value within an int.
        m_watchdog = new QTimer(this);
        // Half the interval, as systemd advises; never below a millisecond.
        m_watchdog->setInterval(int(qBound<quint64>(1, interval / 2000, 24 * 3600 * 1000)));
        m_watchdog->setTimerType(Qt::PreciseTimer);
        connect(m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        m_watchdog->start();
        // The timer's first tick is half an interval away, so one ping goes out now.
        send("WATCHDOG=1");
    }
}

SystemdNotify::~SystemdNotify() = default;

bool SystemdNotify::listening() {
    return qEnvironmentVariableIsSet("NOTIFY_SOCKET");
}

void SystemdNotify::ready() {
    send("READY=1");
}

void SystemdNotify::status(const QString& text) {
    send("STATUS=" + VisibleText::escaped(text).toUtf8());
}

void SystemdNotify::stopping() {
    send("STOPPING=1");
}

void SystemdNotify::send(const QByteArray& assignments) {
    if (!listening())
        return;
    sd_notify(0, assignments.constData());
}
