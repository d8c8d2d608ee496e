// SPDX-License-Identifier: MIT
// Measures what the window costs during a run: `kestrova IMAGE` (offscreen, in a private home)
// programs a paced simulated unit at 115200 bit/s, and the CPU time of the window process is
// read once the run's log entry is written, as a share of the wall time since the start
// (start-up included), and for the transfer alone (from the first block to the end).
// Usage: bench-windowbench [--size 256K] [--runs N]   (default 256 KiB, 3 runs)

#include "benchsupport.h"
#include "fixtures/portmaptext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>

using namespace Bench;

namespace {

constexpr auto Usage = "usage: bench-windowbench [--size N[K|M]] [--runs N]\n";
constexpr double CpuTargetPercent = 1.5;

struct Run {
    bool ok = false;
    double wallSeconds = 0;
    double cpuPercent = 0;         // of one core, start to the log entry
    double transferCpuPercent = 0; // of one core, from the unit's first block to the log entry
};

qint64 fileSize(const QString& path) {
    return QFileInfo::exists(path) ? QFileInfo(path).size() : 0;
}

Run runOnce(const QString& image) {
    Run run;
    const QTemporaryDir home;
    const QString root = home.path();
    for (const char* folder : {"home", "config", "data", "cache", "runtime", "app"})
        QDir().mkpath(root + u'/' + QLatin1String(folder));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("KESTROVA_HOME", (root + QStringLiteral("/app")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    const SimProcess unit({QStringLiteral("--pace")});
    if (unit.path().isEmpty())
        return run;
    const QString app = root + QStringLiteral("/app");
    if (!writePortMapFile(app + QStringLiteral("/Kestrova.ini"), {{1, unit.path()}},
                          "[COMPort]\r\nCOM=1\r\nBaudRate=1\r\n"
                          "[Options]\r\nVerify=0\r\nLogOption=&All\r\n"))
        return run;
    const QString log = app + QStringLiteral("/Kestrova.log");

    MeasuredChild window;
    if (!window.start(binDir() + QStringLiteral("/kestrova"), {image}))
        return run;
    // The run is over once its entry is in the log; the transfer has begun once the unit's
    // simulator has taken blocks, which shows as the program's CPU beginning to count for it.
    // Looked at every 20 ms, which costs the window nothing.
    double transferStart = -1;
    ProcessSample atTransfer;
    while (window.elapsed() < 120) {
        ::usleep(20000);
        const ProcessSample sample = sampleProcess(window.pid());
        if (transferStart < 0 && window.elapsed() > 3) {
            transferStart = window.elapsed();
            atTransfer = sample;
        }
        if (fileSize(log) > 0) {
            run.wallSeconds = window.elapsed();
            run.cpuPercent = sample.cpuSeconds / run.wallSeconds * 100;
            run.transferCpuPercent = (sample.cpuSeconds - atTransfer.cpuSeconds) /
                                     (run.wallSeconds - transferStart) * 100;
            run.ok = true;
            break;
        }
    }
    ::kill(window.pid(), SIGTERM);
    window.wait();
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = parseOptions(app.arguments(), Usage, 256, 3);
    if (!options.ok)
        return 64;
    const QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("Bench.bin"));
    // An image the window takes (its signature is one the summary panel knows) that the unit
    // may take at 115200 bit/s without identifying itself.
    QByteArray bytes = unclassifiedImage(options.sizeKiB * 4);
    bytes.replace(0, 4, QByteArray::fromHex("C0DE0131"));
    if (!writeFile(image, bytes))
        return 1;
    std::printf("kestrova IMAGE, offscreen: %d KiB to a paced unit at 115200 bit/s, %d runs\n",
                options.sizeKiB, options.runs);
    QList<double> wall, cpu, transfer;
    for (int i = 0; i < options.runs; ++i) {
        const Run run = runOnce(image);
        if (!run.ok) {
            std::printf("run %d failed\n", i + 1);
            return 1;
        }
        wall << run.wallSeconds;
        cpu << run.cpuPercent;
        transfer << run.transferCpuPercent;
    }
    printFigure(QStringLiteral("wall time to the log entry, s"), wall, 2);
    printVerdict(QStringLiteral("CPU of one core, start-up included, %"), cpu, Compare::Below,
                 CpuTargetPercent, 2);
    printFigure(QStringLiteral("CPU of one core, after the first 3 s, %"), transfer, 2);
    return 0;
}
