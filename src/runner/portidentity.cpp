// SPDX-License-Identifier: MIT
#include "runner/portidentity.h"

#include "platform/devicekey.h"
#include "platform/portmap.h"
#include "runner/portargument.h"

namespace PortIdentity {

QString key(const QString& port) {
    const PortArgument argument = PortArguments::parse(port);
    QString device = argument.device;
    if (device.isEmpty()) {
        device = PortMap::devicePath(argument.number);
        if (device.isEmpty())
            return QStringLiteral("COM%1").arg(argument.number);
    }
    return deviceKey(device);
}

bool same(const QString& first, const QString& second) {
    return key(first) == key(second);
}

QString firstDuplicate(const QStringList& ports) {
    const PortMap::SystemPortsSnapshot snapshot;
    QStringList keys;
    for (const QString& port : ports) {
        const QString portKey = key(port);
        const qsizetype earlier = keys.indexOf(portKey);
        if (earlier >= 0)
            return ports[earlier] + QStringLiteral(" and ") + port;
        keys << portKey;
    }
    return QString();
}

} // namespace PortIdentity
