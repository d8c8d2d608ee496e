// SPDX-License-Identifier: MIT
#include "runner/portargument.h"

#include "platform/devicekey.h"
#include "platform/portmap.h"
#include "platform/rfc2217line.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace PortArguments {

namespace {

int numberStandingFor(const QList<PortMap::Entry>& entries, const QString& device) {
    const QString wanted = deviceKey(device);
    for (const PortMap::Entry& entry : entries) {
        if (deviceKey(entry.device) == wanted)
            return entry.number;
    }
    return 0;
}

int freeNumber(const QList<PortMap::Entry>& entries, const QList<int>& taken) {
    for (int number = PortMap::FirstPort;; ++number) {
        const bool used = taken.contains(number) || std::any_of(entries.cbegin(), entries.cend(),
                                                                [number](const PortMap::Entry& e) {
                                                                    return e.number == number;
                                                                });
        if (!used)
            return number;
    }
}

} // namespace

PortArgument parse(const QString& text) {
    PortArgument port;
    static const QRegularExpression comLike(QStringLiteral("^(COM)?[0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (text.isEmpty()) {
        port.error = QStringLiteral("--port is empty.");
    } else if (comLike.match(text).hasMatch()) {
        port.number = PortMap::parsePortNumber(text);
        port.valid = port.number != 0;
        if (!port.valid)
            port.error = QStringLiteral("--port %1: COM numbers go from 1 to 16.").arg(text);
    } else if (isNetworkPortName(text)) {
        port.valid = Rfc2217Line::parseName(text).has_value();
        port.device = text;
        if (!port.valid)
            port.error =
                QStringLiteral("--port %1: a network port is rfc2217://HOST:PORT.").arg(text);
    } else {
        port.valid = true;
        // Joined by hand: Qt takes a path beginning with ":/" for one of its resources.
        const QString absolute = text.startsWith(QLatin1Char('/'))
                                     ? text
                                     : QDir::currentPath() + QLatin1Char('/') + text;
        port.device = text.contains(QLatin1Char('/')) ? QDir::cleanPath(absolute)
                                                      : QStringLiteral("/dev/") + text;
    }
    return port;
}

int assign(const PortArgument& port, const QList<int>& taken) {
    if (port.device.isEmpty())
        return port.number;
    const PortMap::SystemPortsSnapshot snapshot;
    const QList<PortMap::Entry> entries = PortMap::entries();
    const int number = numberStandingFor(entries, port.device);
    if (number != 0 && !taken.contains(number))
        return number;
    return freeNumber(entries, taken);
}

} // namespace PortArguments
