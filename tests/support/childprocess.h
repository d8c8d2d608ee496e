// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <functional>

// Steps of a test run in forked copies of the test process: as another user, several at once,
// or stopped part way.

// The unprivileged user the steps run as: root may write anything, so a read-only file or
// folder is read-only only for another user.
inline constexpr unsigned NobodyId = 65534;

// Runs `step` in a child process that has become "nobody" and returns the text it returned;
// "setuid failed" when the child could not change user.
QByteArray runAsNobody(const std::function<QByteArray()>& step);

// Runs work(0) .. work(copies - 1) in as many child processes, all let go at the same moment.
// True when every child ended normally with status 0.
bool runAtOnce(int copies, const std::function<void(int)>& work);

// Runs `step` in a child process and waits for it; the child's wait status (as waitpid gives
// it), -1 when no child could be started.
int runInChild(const std::function<void()>& step);

// A temporary folder outside the test's private home (which "nobody" cannot enter), owned by
// "nobody".
class NobodyFolder : public QTemporaryDir {
public:
    NobodyFolder();
    bool ready = false;
    // Gives `path` to nobody with the given mode.
    bool hand(const QString& path, unsigned mode) const;
};
