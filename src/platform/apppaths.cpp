#include "platform/apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString& storedIniPath() {
    static QString path;
    return path;
}

bool isPortableFolder(const QString& folder) {
    if (folder.isEmpty() || folder.startsWith(QLatin1String("/usr/")))
        return false;
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

QString exeFolder() {
    const QString exe = AppPaths::appExePath();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

} // namespace

namespace AppPaths {

QString appExePath() {
    QString path;
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString programFolder() {
    QString folder = qEnvironmentVariable("KESTROVA_HOME");
    if (folder.isEmpty()) {
        folder = exeFolder();
        if (!isPortableFolder(folder)) {
            QString data = qEnvironmentVariable("XDG_DATA_HOME");
            if (data.isEmpty())
                data = QDir::homePath() + QStringLiteral("/.local/share");
            folder = data + QStringLiteral("/Kestrova");
        }
    }
    QDir().mkpath(folder);
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString iniFilePath() {
    if (storedIniPath().isEmpty())
        return programFolder() + QStringLiteral("/Kestrova.ini");
    return storedIniPath();
}

void setIniFilePath(const QString& path) {
    storedIniPath() = path;
}

} // namespace AppPaths
