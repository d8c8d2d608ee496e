// SPDX-License-Identifier: MIT
#include "platform/gui/desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString LauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString LauncherPath = QStringLiteral("/com/kestrova/LauncherEntry");
// Notifications asked for before the service answered; older ones are dropped.
constexpr qsizetype MaxWaitingNotifications = 4;

// The text as the service gets it: cut to length, without control characters other than
// line breaks and tabs.
QString cleanText(const QString& text) {
    QString kept = text.left(DesktopNotifier::MaxTextLength);
    if (!kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1); // never half a character
    QString clean;
    for (const QChar c : kept) {
        if (c.category() != QChar::Other_Control || c == QLatin1Char('\n') ||
            c == QLatin1Char('\t'))
            clean += c;
    }
    return clean;
}

struct LauncherState {
    double progress = 0;
    bool visible = false;
    bool operator==(const LauncherState&) const = default;
};

struct Notification {
    QString summary;
    QString body;
    DesktopNotifier::Urgency urgency = DesktopNotifier::Urgency::Normal;
};

} // namespace

struct DesktopNotifier::Private {
    QString connectionName;
    std::optional<QDBusConnection> bus;
    // What the notification service can do, once it said so.
    std::optional<QStringList> capabilities;
    QList<Notification> waiting;
    std::optional<LauncherState> sent;
    std::optional<LauncherState> pending;
    QTimer quiet; // runs for UpdateInterval after each launcher update

    void send(const Notification& notification) const {
        const bool markup = capabilities && capabilities->contains(QLatin1String("body-markup"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            NotificationService, NotificationPath, NotificationService, QStringLiteral("Notify"));
        // The urgency is a byte, as the desktop notification protocol has it.
        const QVariantMap hints{
            {QStringLiteral("desktop-entry"), QStringLiteral("kestrova")},
            {QStringLiteral("urgency"), QVariant::fromValue(uchar(notification.urgency))}};
        call << QStringLiteral("Kestrova") << uint(0) << QStringLiteral("kestrova")
             << notification.summary
             << (markup ? notification.body.toHtmlEscaped() : notification.body) << QStringList()
             << hints << int(-1);
        bus->send(call);
    }

    void sendLauncher(const LauncherState& state) {
        QDBusMessage update =
            QDBusMessage::createSignal(LauncherPath, LauncherInterface, QStringLiteral("Update"));
        const QVariantMap properties{{QStringLiteral("progress"), state.progress},
                                     {QStringLiteral("progress-visible"), state.visible}};
        update << QString::fromLatin1(DesktopEntryUri) << properties;
        bus->send(update);
        sent = state;
        quiet.start();
    }
};

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {
    d->quiet.setSingleShot(true);
    d->quiet.setInterval(UpdateInterval);
    connect(&d->quiet, &QTimer::timeout, this, [this] {
        const std::optional<LauncherState> next = d->pending;
        d->pending.reset();
        if (next && next != d->sent)
            d->sendLauncher(*next);
    });

    // Only the bus the session names: no other address is tried.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.trimmed().isEmpty())
        return;
    d->connectionName =
        QStringLiteral("kestrova-notifier-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(address, d->connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(d->connectionName);
        return;
    }
    d->bus = bus;

    QDBusMessage ask =
        QDBusMessage::createMethodCall(NotificationService, NotificationPath, NotificationService,
                                       QStringLiteral("GetCapabilities"));
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QStringList> reply = *call;
                d->capabilities = reply.isValid() ? reply.value() : QStringList();
                const QList<Notification> waiting = std::exchange(d->waiting, {});
                for (const Notification& notification : waiting)
                    d->send(notification);
                call->deleteLater();
            });
}

DesktopNotifier::~DesktopNotifier() {
    if (!d->bus)
        return;
    // The last launcher state is not lost to the rate limit.
    if (d->pending && d->pending != d->sent)
        d->sendLauncher(*d->pending);
    QDBusConnection::disconnectFromBus(d->connectionName);
}

bool DesktopNotifier::available() const {
    return d->bus.has_value();
}

void DesktopNotifier::notify(const QString& summary, const QString& body, Urgency urgency) {
    if (!d->bus)
        return;
    const Notification notification{cleanText(summary), cleanText(body), urgency};
    if (!d->capabilities) {
        if (d->waiting.size() == MaxWaitingNotifications)
            d->waiting.removeFirst();
        d->waiting.append(notification);
        return;
    }
    d->send(notification);
}

void DesktopNotifier::setProgress(double fraction, bool visible) {
    if (!d->bus)
        return;
    const LauncherState state{std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0,
                              visible};
    if (d->quiet.isActive()) {
        d->pending = state;
        return;
    }
    if (state != d->sent)
        d->sendLauncher(state);
}
