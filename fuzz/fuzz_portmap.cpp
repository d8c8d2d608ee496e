// SPDX-License-Identifier: MIT
// Feeds arbitrary settings files to the COM number assignment: the input is written as the
// program's settings file, whose "[PortMap]" section maps COM numbers to devices, and the
// machine's serial ports are a fixed list. Besides not crashing, the numbering must hold:
//   - numbers are unique, ascending and from 1 to 16;
//   - a mapped device is a non-empty text without surrounding blanks; an unmapped one is one
//     of the machine's ports, is not also mapped, and appears once;
//   - when the section switches numbering off (Auto=No) nothing is unmapped; a file without a
//     PortMap section maps nothing and numbers the machine's ports from COM1;
//   - the lookup of each listed number gives the listed device, and a number not listed gives
//     none. Every listed number is looked up; of the numbers not listed, whose lookup goes
//     through the same numbering as the list, one a run, picked by the input's length.
//
// The settings file lives in memory-backed storage when the machine has it.
#include "fuzzsupport.h"
#include "platform/apppaths.h"
#include "platform/devicekey.h"
#include "platform/portmap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

const QStringList MachinePorts = {
    QStringLiteral("/dev/ttyS1"),  QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM1"),
    QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyS2"),
};

QString settingsFile() {
    static const QString path = [] {
        static QTemporaryDir home(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                      ? QStringLiteral("/dev/shm/kestrova-fuzz-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/kestrova-fuzz-XXXXXX"));
        if (!home.isValid())
            fuzzFail();
        qputenv("KESTROVA_HOME", QFile::encodeName(home.path()));
        PortMap::setSystemPortLister([] { return MachinePorts; });
        return AppPaths::iniFilePath();
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = settingsFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            fuzzFail();
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool hasSection = bytes.toLower().contains("portmap");

    const QList<PortMap::Entry> entries = PortMap::entries();
    int previous = 0;
    QSet<QString> mapped;
    QSet<QString> unmapped;
    for (const PortMap::Entry& entry : entries) {
        check(entry.number > previous && entry.number <= PortMap::LastPort);
        previous = entry.number;
        check(!entry.device.isEmpty());
        if (entry.mapped) {
            check(hasSection && entry.device.trimmed() == entry.device);
            mapped.insert(entry.device);
        } else {
            check(MachinePorts.contains(entry.device) && !unmapped.contains(entry.device));
            unmapped.insert(entry.device);
        }
        check(PortMap::devicePath(entry.number) == entry.device);
    }
    for (const QString& device : unmapped)
        check(!mapped.contains(device));
    if (!hasSection)
        check(mapped.isEmpty() && entries.size() == MachinePorts.size() &&
              entries.first().number == 1);
    // While numbering is on and numbers are left, every machine port is numbered unless the
    // section already maps it (also through another path to the same device).
    const bool numbering = !hasSection || !unmapped.isEmpty();
    if (numbering && entries.size() < PortMap::LastPort) {
        // Two names of one device are one port: a link and its target, "//dev/x" and "/dev/x".
        const auto same = [](const QString& device) { return deviceKey(device); };
        QSet<QString> mappedDevices;
        for (const QString& device : mapped)
            mappedDevices.insert(same(device));
        for (const QString& port : MachinePorts)
            check(unmapped.contains(port) || mappedDevices.contains(same(port)));
    }
    QSet<int> numbers;
    for (const PortMap::Entry& entry : entries)
        numbers.insert(entry.number);
    QList<int> unlisted;
    for (int number = PortMap::FirstPort; number <= PortMap::LastPort; ++number) {
        if (!numbers.contains(number))
            unlisted.append(number);
    }
    if (!unlisted.isEmpty())
        check(PortMap::devicePath(unlisted.at(qsizetype(size) % unlisted.size())).isEmpty());
    return 0;
}
