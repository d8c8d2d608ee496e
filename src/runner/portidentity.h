// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace PortIdentity {

// True when two PORT texts of a command line name the same device: the same COM number,
// device paths that resolve to the same file or device node (symbolic links, "3" and the
// device COM3 stands for), or network ports "rfc2217://HOST:PORT" equal but for the case
// of the host.
bool same(const QString& first, const QString& second);

// The first pair of ports in `ports` that name the same device, as "A and B"; empty when
// every port names a device of its own.
QString firstDuplicate(const QStringList& ports);

} // namespace PortIdentity
