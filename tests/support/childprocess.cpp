// SPDX-License-Identifier: MIT
#include "support/childprocess.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Runs pieces of a test in forked children and reports back to the parent. Text comes back through
// a pipe, success through the wait status, and a child leaves through _exit after its step instead
// of returning into the caller's code. Becoming nobody and handing files to nobody both need a
// privileged parent.
QByteArray runAsNobody(const std::function<QByteArray()>& step) {
    int fds[2];
    if (::pipe(fds) != 0)
        return QByteArrayLiteral("pipe failed");
    const pid_t child = ::fork();
    if (child < 0)
        return QByteArrayLiteral("fork failed");
    if (child == 0) {
        ::close(fds[0]);
        QByteArray result("setuid failed");
        // Groups go first, since setuid gives up the right to change them.
        if (::setgroups(0, nullptr) == 0 && ::setgid(NobodyId) == 0 && ::setuid(NobodyId) == 0)
            result = step();
        (void)!::write(fds[1], result.constData(), size_t(result.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray result;
    char buffer[1024];
    ssize_t n;
    // Reads to the end before waitpid: a child with more text than the pipe holds would otherwise
    // block in write and not exit.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, qsizetype(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

bool runAtOnce(int copies, const std::function<void(int)>& work) {
    int go[2];
    if (::pipe(go) != 0)
        return false;
    std::vector<pid_t> children;
    for (int index = 0; index < copies; ++index) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            // The read ends only once no write end is open, so each child first drops the copy it
            // inherited.
            char byte;
            (void)!::read(go[0], &byte, 1); // returns when the parent closes its end
            work(index);
            ::_exit(0);
        }
        if (child > 0)
            children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    bool allWell = int(children.size()) == copies;
    for (const pid_t child : children) {
        int status = 0;
        // waitpid stands before allWell so that one failed child does not keep the rest from being
        // reaped.
        allWell = ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0 && allWell;
    }
    return allWell;
}

int runInChild(const std::function<void()>& step) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        step();
        ::_exit(0);
    }
    int status = 0;
    // A step that returns gives status 0; one ended by a signal gives that signal's status.
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

NobodyFolder::NobodyFolder()
    : QTemporaryDir(QDir(QDir::tempPath()).filePath(QStringLiteral("kestrova-nobody-XXXXXX"))) {
    ready = isValid() && hand(path(), 0755);
}

bool NobodyFolder::hand(const QString& file, unsigned mode) const {
    const QByteArray name = QFile::encodeName(file);
    return ::chown(name.constData(), NobodyId, NobodyId) == 0 &&
           ::chmod(name.constData(), mode_t(mode)) == 0;
}
