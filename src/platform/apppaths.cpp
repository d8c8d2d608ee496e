// SPDX-License-Identifier: MIT
#include "platform/apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Works out where the program's own files live and clears leftovers from that folder at start. The
// settings path is kept in this function's static variable; while it is empty, iniFilePath derives
// the path from programFolder. temporaryPathFor and isTemporaryName are two sides of one name
// format, and removeStaleTemporaryFiles relies on the process id in it, or on a folder lock for
// files whose names carry none.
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

const QString TemporarySuffix = QStringLiteral(".kestrova-tmp");

// Signal 0 delivers nothing and just tests whether the process exists; EPERM means that it exists
// but belongs to another user. Zero and negative numbers would address process groups, and a
// number too big for pid_t would be cut to some other process's id, so both are refused.
bool processRuns(qint64 pid) {
    if (pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// "Verify-<pid>.tmp", the read-back file of a command-line verification.
bool isCommandLineReadBack(const QString& name, qint64* pid) {
    if (!name.startsWith(QLatin1String("Verify-")) || !name.endsWith(QLatin1String(".tmp")))
        return false;
    // The prefix has 7 characters and the ending 4, hence 11: "Verify-123.tmp" has 14, which
    // leaves the 3 characters "123".
    bool ok = false;
    *pid = name.mid(7, name.size() - 11).toLongLong(&ok);
    return ok && *pid > 0;
}

// Every copy that has run removeStaleTemporaryFiles() holds a shared lock on the program
// folder until it ends (the system drops it with the process, however it ends). Whoever gets
// the lock exclusively knows that no other copy uses the folder.
bool folderIsOnlyOurs(const QString& folder) {
    // Stays open on purpose after the function returns, because closing the descriptor would give
    // up the lock.
    static int held = -1;
    if (held >= 0)
        ::close(held);
    held = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0)
        return false;
    // LOCK_NB keeps the start from waiting for other copies. The shared lock taken next can be
    // held by many copies at once, and each of them makes a later exclusive attempt fail.
    const bool alone = ::flock(held, LOCK_EX | LOCK_NB) == 0;
    (void)::flock(held, LOCK_SH);
    return alone;
}

} // namespace

namespace AppPaths {

QString appExePath() {
    QString path;
    // Qt knows the path only once the application object exists; before that the /proc link is
    // used.
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // The canonical path is empty when the file no longer exists, so the plain path is the
    // fallback.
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
    // Makes a relative KESTROVA_HOME absolute and drops a trailing "/", since callers append "/"
    // and a name.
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

namespace AppPaths {

QString temporaryPathFor(const QString& finalPath) {
    const QFileInfo target(finalPath);
    // The random part is cut to 24 bits and padded to six hex digits, for example
    // ".Kestrova.ini.1234-00ab3f.kestrova-tmp". It keeps several temporary files of one process
    // apart.
    const QString tag =
        QStringLiteral("%1-%2")
            .arg(QCoreApplication::applicationPid())
            .arg(QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    return target.dir().filePath(QLatin1Char('.') + target.fileName() + QLatin1Char('.') + tag +
                                 TemporarySuffix);
}

bool isTemporaryName(const QString& fileName, qint64* pid) {
    if (!fileName.startsWith(QLatin1Char('.')) || !fileName.endsWith(TemporarySuffix))
        return false;
    const QString stem = fileName.left(fileName.size() - TemporarySuffix.size());
    // The file's own name may contain dots and dashes, so the last ones count. In
    // ".Kestrova.ini.1234-00ab3f" they are at 13 and 18, and the 4 characters between them give
    // 1234.
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    const qsizetype dash = stem.lastIndexOf(QLatin1Char('-'));
    if (dot <= 0 || dash <= dot + 1)
        return false;
    bool ok = false;
    const qint64 number = stem.mid(dot + 1, dash - dot - 1).toLongLong(&ok);
    if (!ok || number <= 0)
        return false;
    if (pid)
        *pid = number;
    return true;
}

void removeStaleTemporaryFiles() {
    const QString folder = programFolder();
    // Called even if there is nothing to remove, because it also takes this process's shared lock.
    const bool alone = folderIsOnlyOurs(folder);
    const QDir dir(folder);
    // Temporary names begin with a dot, so without Hidden they would not be listed.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        qint64 pid = 0;
        bool stale = false;
        // If the system has given the id to another process, the file counts as in use and stays
        // until a later start.
        if (isTemporaryName(name, &pid) || isCommandLineReadBack(name, &pid))
            stale = !processRuns(pid);
        else if (name == QLatin1String("Verify.tmp") || name == QLatin1String("Kestrova1.log"))
            stale = alone;
        if (stale)
            QFile::remove(dir.filePath(name));
    }
}

} // namespace AppPaths
