// SPDX-License-Identifier: MIT
#include "platform/devicekey.h"

#include "platform/rfc2217line.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

QString deviceKey(const QString& device) {
    if (isNetworkPortName(device))
        return networkPortKey(device);
    struct stat info = {};
    if (::stat(QFile::encodeName(device).constData(), &info) == 0) {
        if (S_ISCHR(info.st_mode))
            return QStringLiteral("character device %1").arg(quint64(info.st_rdev));
        return QStringLiteral("file %1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
    }
    return QDir::cleanPath(
        QDir::isAbsolutePath(device) ? device : QDir::currentPath() + QLatin1Char('/') + device);
}
