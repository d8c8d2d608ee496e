// SPDX-License-Identifier: MIT
#include "unprivileged.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

bool runsAsRoot() {
    return ::geteuid() == 0;
}

QByteArray runUnprivileged(const std::function<QByteArray()>& step) {
    if (!runsAsRoot())
        return step();
    int fds[2];
    if (::pipe(fds) != 0)
        return QByteArrayLiteral("unprivileged: no pipe");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return QByteArrayLiteral("unprivileged: no fork");
    }
    if (child == 0) {
        ::close(fds[0]);
        QByteArray result = QByteArrayLiteral("unprivileged: cannot become nobody");
        if (::setgroups(0, nullptr) == 0 && ::setgid(NobodyId) == 0 && ::setuid(NobodyId) == 0)
            result = step();
        (void)!::write(fds[1], result.constData(), size_t(result.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

SharedFolder::SharedFolder() {
    // Under the system's temporary folder, not the test's private one, which only its owner
    // may enter.
    QByteArray name = QFile::encodeName(QDir::tempPath()) + "/kestrova-shared-XXXXXX";
    if (::mkdtemp(name.data()) && ::chmod(name.constData(), 0755) == 0)
        path_ = QFile::decodeName(name);
}

SharedFolder::~SharedFolder() {
    if (path_.isEmpty())
        return;
    // Give back write permission to every folder inside, so that all of it can be removed.
    QDir dir(path_);
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        QFile::setPermissions(dir.filePath(sub),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    dir.removeRecursively();
}
