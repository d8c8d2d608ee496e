// SPDX-License-Identifier: MIT
#pragma once

#include "fixtures/portmaptext.h"
#include "fixtures/pseudoterminal.h"
#include "platform/apppaths.h"
#include "platform/portmap.h"
#include "support/testfiles.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A device path that stands for nothing.
inline QString missingDevice() {
    return QStringLiteral("/nonexistent/tty");
}

// Which COM numbers stand for what in a test: numbers in `ptys` get a fresh pseudo-terminal
// each, `devices` maps numbers to fixed paths. Only these numbers exist (Auto=No), and the
// machine's own ports are never listed.
class PortSetup {
public:
    PortSetup(const QList<int>& ptys, const QMap<int, QString>& devices = {}) {
        PortMap::setSystemPortLister([] { return QStringList(); });
        QMap<int, QString> all = devices;
        for (int n : ptys) {
            auto pty = std::make_unique<PseudoTerminal>();
            all.insert(n, pty->path);
            byNumber.insert(n, pty.get());
            owned.push_back(std::move(pty));
        }
        writeMap(all);
    }
    ~PortSetup() { QFile::remove(AppPaths::iniFilePath()); }

    // The device of a pseudo-terminal number.
    QString path(int number) const { return byNumber.value(number)->path; }
    bool valid() const {
        for (const PseudoTerminal* p : byNumber) {
            if (!p->isOpen())
                return false;
        }
        return true;
    }

    // Rewrites the settings file: the port map and, when given, extra lines.
    void writeMap(const QMap<int, QString>& devices, const QByteArray& extra = {}) {
        QStringList lines;
        for (auto it = devices.cbegin(); it != devices.cend(); ++it)
            lines << QStringLiteral("COM%1=%2").arg(it.key()).arg(it.value());
        if (!writeSettingsFile(portMapText(lines) + extra))
            qWarning("cannot write the settings file %s", qPrintable(AppPaths::iniFilePath()));
    }

private:
    std::vector<std::unique_ptr<PseudoTerminal>> owned;
    QMap<int, PseudoTerminal*> byNumber;
};
