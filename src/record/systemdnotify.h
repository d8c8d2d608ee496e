// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Tells systemd how a service's program is doing, by the sd_notify protocol: READY=1 once it
// has started, a STATUS= line that `systemctl status` shows, STOPPING=1, and, when the service
// sets WatchdogSec= (systemd then passes WATCHDOG_USEC), a watchdog ping at half that interval.
// The pings come from a timer of the event loop, so a loop that hangs stops them and systemd
// restarts the service. Outside systemd (no NOTIFY_SOCKET) every call does nothing.
class SystemdNotify : public QObject {
    Q_OBJECT

public:
    explicit SystemdNotify(QObject* parent = nullptr);
    ~SystemdNotify() override;

    // True when a service manager listens (NOTIFY_SOCKET is set).
    static bool listening();

    void ready();
    // The status line; a line break or control in it is written as a visible escape, so that
    // it cannot add an assignment of its own.
    void status(const QString& text);
    void stopping();

    // The watchdog interval systemd asked for, in microseconds; 0 when it asked for none.
    quint64 watchdogIntervalUs() const { return m_watchdogUs; }

private:
    void send(const QByteArray& assignments);

    QTimer* m_watchdog = nullptr;
    quint64 m_watchdogUs = 0;
};
