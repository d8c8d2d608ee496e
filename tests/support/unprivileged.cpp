// SPDX-License-Identifier: MIT
#include "support/unprivileged.h"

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
    return runAsNobody(step);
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
