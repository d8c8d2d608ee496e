// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Steps that must meet the file permissions an ordinary user meets. Root may read and write
// anything, so as root the step runs in a child process that has become "nobody"; as any
// other user it runs in this process.

// The uid and gid the step runs with when the tests run as root.
inline constexpr unsigned NobodyId = 65534;

// True when steps run in a child as "nobody".
bool runsAsRoot();

// Runs `step` unprivileged and returns what it returned; on a failed fork or user change,
// a text beginning with "unprivileged:".
QByteArray runUnprivileged(const std::function<QByteArray()>& step);

// A temporary folder that "nobody" may enter and read (mode 0755) but not write, removed with
// everything in it when it goes.
class SharedFolder {
public:
    SharedFolder();
    ~SharedFolder();
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; }
    QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    QString path_;
};
