// SPDX-License-Identifier: MIT
#pragma once

#include "support/childprocess.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Steps that must meet the file permissions an ordinary user meets. Root may read and write
// anything, so as root the step runs in a child process that has become "nobody"; as any
// other user it runs in this process.

// True when steps run in a child as "nobody".
bool runsAsRoot();

// Runs `step` unprivileged (as root: through runAsNobody()) and returns what it returned.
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
