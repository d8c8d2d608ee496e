// SPDX-License-Identifier: MIT
#include "runner/portidentity.h"

#include "platform/portmap.h"
#include "platform/rfc2217line.h"
#include "runner/portargument.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace PortIdentity {

namespace {

const QLatin1String NetworkScheme("rfc2217://");

struct Identity {
    QString text;      // one spelling of a network port, canonical device path, or "COMn" for an
                       // unmapped number
    bool node = false; // a file system object was found: `device` and `inode` hold its stat
    dev_t device = 0;
    ino_t inode = 0;
    bool characterDevice = false;
    dev_t rdev = 0;
};

Identity identify(const QString& port) {
    Identity identity;
    QString path = port;
    if (!port.startsWith(NetworkScheme, Qt::CaseInsensitive)) {
        const PortArgument argument = PortArguments::parse(port);
        path = argument.device;
        if (path.isEmpty()) {
            path = PortMap::devicePath(argument.number);
            if (path.isEmpty()) {
                identity.text = QStringLiteral("COM%1").arg(argument.number);
                return identity;
            }
        }
    }
    if (path.startsWith(NetworkScheme, Qt::CaseInsensitive)) {
        identity.text = networkPortKey(path);
        return identity;
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    identity.text = canonical.isEmpty() ? path : canonical;
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        identity.node = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.characterDevice = S_ISCHR(info.st_mode);
        identity.rdev = info.st_rdev;
    }
    return identity;
}

bool same(const Identity& a, const Identity& b) {
    if (a.text == b.text)
        return true;
    if (!a.node || !b.node)
        return false;
    if (a.device == b.device && a.inode == b.inode)
        return true;
    // Two device nodes for one device (a copy made with mknod, a container's /dev).
    return a.characterDevice && b.characterDevice && a.rdev == b.rdev;
}

} // namespace

bool same(const QString& first, const QString& second) {
    return same(identify(first), identify(second));
}

QString firstDuplicate(const QStringList& ports) {
    PortMap::SystemPortsSnapshot snapshot;
    QList<Identity> identities;
    for (const QString& port : ports)
        identities.append(identify(port));
    for (qsizetype i = 0; i < identities.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            if (same(identities[j], identities[i]))
                return ports[j] + QStringLiteral(" and ") + ports[i];
        }
    }
    return QString();
}

} // namespace PortIdentity
