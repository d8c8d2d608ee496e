// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// Whether two PORT texts (of a command line, the settings or the bench window) name the same
// port, by the one rule of deviceKey(): a COM number stands for the device it is mapped or
// assigned to (a number that stands for nothing is a port of its own, "COM3"), a device path
// for the device it reaches, a network port for its address.
namespace PortIdentity {

// The key of what `port` (as PortArguments::parse() reads it) names: equal for two names of
// one port.
QString key(const QString& port);

// True when `first` and `second` name the same port: the same COM number, "3" and the device
// COM3 stands for, a symbolic link and its target, two nodes of one device, or network ports
// equal but for the case of the host.
bool same(const QString& first, const QString& second);

// The first pair of ports in `ports` that name the same device, as "A and B"; empty when
// every port names a device of its own.
QString firstDuplicate(const QStringList& ports);

} // namespace PortIdentity
