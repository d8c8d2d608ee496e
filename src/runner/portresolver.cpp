// SPDX-License-Identifier: MIT
#include "runner/portresolver.h"

#include "platform/portmap.h"
#include "runner/portargument.h"
#include "runner/portidentity.h"

namespace PortResolver {

Resolution resolve(const QStringList& texts) {
    Resolution resolution;
    if (texts.size() > MaxPorts) {
        resolution.error = QStringLiteral("--port: at most %1 ports at once (%2 given).")
                               .arg(MaxPorts)
                               .arg(texts.size());
        return resolution;
    }
    QList<PortArgument> arguments;
    QList<int> taken; // numbers the command line names, then those given out
    for (const QString& text : texts) {
        const PortArgument argument = PortArguments::parse(text);
        if (!argument.valid) {
            resolution.error = argument.error;
            return resolution;
        }
        if (argument.device.isEmpty())
            taken.append(argument.number);
        arguments.append(argument);
    }
    if (texts.size() > 1) {
        const QString duplicate = PortIdentity::firstDuplicate(texts);
        if (!duplicate.isEmpty()) {
            resolution.error = QStringLiteral("--port %1 name the same device.").arg(duplicate);
            return resolution;
        }
    }
    const PortMap::SystemPortsSnapshot snapshot; // the machine's ports listed once
    for (const PortArgument& argument : std::as_const(arguments)) {
        UnitPort port;
        if (argument.device.isEmpty()) {
            port.number = argument.number;
            port.device = PortMap::devicePath(argument.number);
        } else {
            port.number = PortArguments::assign(argument, taken);
            port.device = argument.device;
            port.deviceNamed = true;
            taken.append(port.number);
        }
        port.label = QStringLiteral("COM") + QString::number(port.number);
        resolution.ports.append(port);
    }
    return resolution;
}

} // namespace PortResolver
