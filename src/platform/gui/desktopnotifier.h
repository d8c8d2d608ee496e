// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// Tells the desktop about a run over the D-Bus session bus: a desktop notification through the
// freedesktop notification service, and the progress of the launcher or task bar entry through
// the launcher-entry interface, where the desktop offers them.
//
// It works only when DBUS_SESSION_BUS_ADDRESS names a session bus that it can connect to when
// it is made; otherwise it does nothing at all, silently, and tries no other bus. It connects
// while it is made (a short local exchange with the bus), so make it at start-up, not during a
// run; after that nothing it does waits for the bus.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    // The application's desktop entry as launchers name it.
    static constexpr auto DesktopEntryUri = "application://kestrova.desktop";
    // Launcher updates are at least this far apart; the last state always follows.
    static constexpr std::chrono::milliseconds UpdateInterval{250};
    // Longer summaries and bodies are cut.
    static constexpr qsizetype MaxTextLength = 1000;

    // How urgent a notification is, as the notification service reads it: critical ones stay
    // until they are dismissed.
    enum class Urgency { Low = 0, Normal = 1, Critical = 2 };

    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Whether a session bus is connected.
    bool available() const;

    // Shows a desktop notification. Control characters other than line breaks are dropped;
    // where the notification service reads markup in the body, the body is escaped, so it is
    // always shown as the text given. A notification asked for before the service said what
    // it can do waits for its answer.
    void notify(const QString& summary, const QString& body, Urgency urgency = Urgency::Normal);

    // The launcher entry's progress: `fraction` from 0 to 1 (held within), shown while
    // `visible`. Changes closer together than UpdateInterval are merged into the last one.
    void setProgress(double fraction, bool visible);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
