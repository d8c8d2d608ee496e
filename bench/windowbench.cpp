// SPDX-License-Identifier: MIT
// Measures what the windows cost during a run.
//
// The main window: `kestrova IMAGE` (offscreen, in a private home) programs a paced simulated
// unit at 115200 bit/s, and the CPU time of the window process is read once the run's log entry
// is written, as a share of the wall time since the start (start-up included), and for the
// transfer alone (from the first block to the end).
//
// The bench window: the Program Several Units window, in a process of its own (this program,
// started again with --serve-bench; offscreen on a 1600 x 1000 screen, maximised), programs N
// paced simulated units at 115200 bit/s, each named by its device path as kestrova-flash names
// them; its CPU time is read from Start to the end of the batch, on average and in the busiest
// second. The same units programmed by one kestrova-flash download follow, for comparison.
// Usage: bench-windowbench [--size 256K] [--runs N] [--units N] [--only main|bench]
//        (default 256 KiB, 3 runs, 64 units, both windows)

#include "benchsupport.h"
#include "fixtures/portmaptext.h"
#include "mainwindow/frmbench.h"
#include "runner/portresolver.h"
#include "runner/unitrowmodel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/wait.h>
#include <vector>

using namespace Bench;

namespace {

constexpr auto Usage = "usage: bench-windowbench [--size N[K|M]] [--runs N] [--units N] "
                       "[--only main|bench]\n";
constexpr double CpuTargetPercent = 1.5;
constexpr double BenchCpuTargetPercent = 8;

struct Run {
    bool ok = false;
    double wallSeconds = 0;
    double cpuPercent = 0;         // of one core, start to the log entry
    double transferCpuPercent = 0; // of one core, from the unit's first block to the log entry
};

qint64 fileSize(const QString& path) {
    return QFileInfo::exists(path) ? QFileInfo(path).size() : 0;
}

// HOME, the XDG folders and KESTROVA_HOME in `root`, the offscreen platform.
void privateHome(const QString& root) {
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
}

Run runOnce(const QString& image) {
    Run run;
    const QTemporaryDir home;
    const QString root = home.path();
    privateHome(root);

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

// ---- the bench window ----

// The window's side: the bench window programs the image into every device at once, with the
// settings of the private home; "started" when Start is pressed, "finished" and the result line
// when the batch is over.
int serveBench(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QStringList devices = arguments.mid(2);
    frmBench bench;
    bench.load();
    const PortResolver::Resolution resolution = PortResolver::resolve(devices);
    if (!resolution.error.isEmpty()) {
        std::printf("error %s\n", qPrintable(resolution.error));
        return 1;
    }
    QList<UnitRow> rows;
    for (const UnitPort& port : resolution.ports) {
        UnitRow row;
        row.port = port;
        row.name = port.device;
        row.ticked = true;
        rows << row;
    }
    bench.rows()->setRows(rows);
    bench.showMaximized();
    QObject::connect(&bench, &frmBench::runningChanged, &app, [&](bool running) {
        if (running)
            return;
        std::printf("finished %s\n", qPrintable(bench.resultText()));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    QTimer::singleShot(1000, &bench, [&] {
        std::printf("started\n");
        std::fflush(stdout);
        bench.cmdStart_Click();
        if (!bench.isRunning()) {
            std::printf("error %s\n", qPrintable(bench.resultText()));
            QCoreApplication::exit(1);
        }
    });
    return app.exec();
}

// Paced simulated units in processes of their own, named by their device paths.
class Units {
public:
    explicit Units(int count) {
        for (int i = 0; i < count; ++i) {
            m_units.push_back(std::make_unique<SimProcess>(QStringList{QStringLiteral("--pace")}));
            if (m_units.back()->path().isEmpty())
                return;
            m_paths << m_units.back()->path();
        }
    }
    bool ok(int count) const { return m_paths.size() == count; }
    const QStringList& paths() const { return m_paths; }

private:
    std::vector<std::unique_ptr<SimProcess>> m_units;
    QStringList m_paths;
};

struct BenchRun {
    bool ok = false;
    double wallSeconds = 0;     // from Start to the end of the batch
    double cpuPercent = 0;      // of one core, on average over that time
    double peakCpuPercent = 0;  // of one core, in the busiest second
    double flashCpuPercent = 0; // kestrova-flash with the same units, over its whole life
    double flashWallSeconds = 0;
    QString result;
};

BenchRun benchOnce(const QString& image, int count) {
    BenchRun run;
    const QTemporaryDir home;
    const QString root = home.path();
    privateHome(root);
    const QString screen = root + QStringLiteral("/screen.json");
    if (!writeFile(screen, "{\"screens\":[{\"name\":\"Bench\",\"x\":0,\"y\":0,\"width\":1600,"
                           "\"height\":1000,\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}"))
        return run;
    qputenv("QT_QPA_PLATFORM", (QStringLiteral("offscreen:configfile=") + screen).toLocal8Bit());
    {
        const Units units(count);
        if (!units.ok(count))
            return run;
        const QByteArray settings =
            "[Options]\r\nLogOption=&Disable\r\n[SeveralUnits]\r\nImage=" + image.toUtf8() +
            "\r\nBaudRate=1\r\nVerify=0\r\nKeepProgramming=0\r\n";
        if (!writePortMapFile(root + QStringLiteral("/app/Kestrova.ini"), {}, settings))
            return run;
        MeasuredChild window;
        if (!window.start(QCoreApplication::applicationFilePath(),
                          QStringList{QStringLiteral("--serve-bench")} + units.paths()))
            return run;
        // Sampled every 100 ms: the busiest second is the largest rise over ten samples.
        QList<ProcessSample> samples;
        QList<double> times;
        double started = -1;
        bool closed = false;
        while (!closed && window.elapsed() < 600) {
            ::usleep(100000);
            const double now = window.elapsed();
            const ProcessSample sample = sampleProcess(window.pid());
            bool finished = false;
            for (const QByteArray& line : window.readLines(&closed)) {
                if (line == "started") {
                    started = now;
                    samples = {sample};
                    times = {now};
                } else if (line.startsWith("finished ")) {
                    finished = true;
                    run.result = QString::fromUtf8(line.mid(9));
                } else if (line.startsWith("error ")) {
                    std::printf("%s\n", line.constData());
                    return run;
                }
            }
            if (started >= 0 && !finished) {
                samples << sample;
                times << now;
            }
            if (finished && started >= 0) {
                samples << sample;
                times << now;
                run.wallSeconds = now - started;
                run.cpuPercent =
                    (sample.cpuSeconds - samples.first().cpuSeconds) / run.wallSeconds * 100;
                for (qsizetype i = 10; i < samples.size(); ++i)
                    run.peakCpuPercent = qMax(run.peakCpuPercent,
                                              (samples[i].cpuSeconds - samples[i - 10].cpuSeconds) /
                                                  (times[i] - times[i - 10]) * 100);
                run.ok = true;
                break;
            }
        }
        window.wait();
    }
    if (!run.ok)
        return run;
    // The same units from the command line, the same way named.
    const Units units(count);
    if (!units.ok(count))
        return run;
    QStringList arguments{QStringLiteral("download"), image};
    for (const QString& device : units.paths())
        arguments << QStringLiteral("--port") << device;
    arguments << QStringLiteral("--baud") << QStringLiteral("115200") << QStringLiteral("--no-log");
    const ChildResult flash = runMeasured(binDir() + QStringLiteral("/kestrova-flash"), arguments,
                                          [](const QByteArray&, double, const ProcessSample&) {});
    run.flashWallSeconds = flash.wallSeconds;
    run.flashCpuPercent = flash.wallSeconds > 0 ? flash.cpuSeconds / flash.wallSeconds * 100 : 0;
    run.ok = flash.exitCode == 0;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--serve-bench") == 0)
        return serveBench(argc, argv);
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList extra;
    QStringList arguments = app.arguments();
    int units = 64;
    QString only;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--units")) {
            units = arguments[i + 1].toInt();
            arguments.remove(i, 2);
            --i;
        } else if (arguments[i] == QLatin1String("--only")) {
            only = arguments[i + 1];
            arguments.remove(i, 2);
            --i;
        }
    }
    const Options options = parseOptions(arguments, Usage, 256, 3);
    if (!options.ok || units < 1 || units > PortResolver::MaxPorts ||
        (!only.isEmpty() && only != QLatin1String("main") && only != QLatin1String("bench"))) {
        if (options.ok)
            std::fprintf(stderr, "%s", Usage);
        return 64;
    }
    const QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("Bench.bin"));
    // An image the window takes (its signature is one the summary panel knows) that the unit
    // may take at 115200 bit/s without identifying itself.
    QByteArray bytes = unclassifiedImage(options.sizeKiB * 4);
    bytes.replace(0, 4, QByteArray::fromHex("C0DE0131"));
    if (!writeFile(image, bytes))
        return 1;
    if (only != QLatin1String("bench")) {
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
    }
    if (only == QLatin1String("main"))
        return 0;
    printHeading(QStringLiteral("the bench window, offscreen and maximised on 1600 x 1000: %1 KiB "
                                "to %2 paced units at 115200 bit/s, %3 runs")
                     .arg(options.sizeKiB)
                     .arg(units)
                     .arg(options.runs));
    QList<double> wall, cpu, peak, flashWall, flashCpu;
    for (int i = 0; i < options.runs; ++i) {
        const BenchRun run = benchOnce(image, units);
        if (!run.ok) {
            std::printf("run %d failed %s\n", i + 1, qPrintable(run.result));
            return 1;
        }
        std::printf("run %d: %s\n", i + 1, qPrintable(run.result));
        wall << run.wallSeconds;
        cpu << run.cpuPercent;
        peak << run.peakCpuPercent;
        flashWall << run.flashWallSeconds;
        flashCpu << run.flashCpuPercent;
    }
    printFigure(QStringLiteral("wall time from Start to the batch's end, s"), wall, 2);
    printVerdict(QStringLiteral("CPU of one core, Start to the end, %"), cpu, Compare::Below,
                 BenchCpuTargetPercent, 2);
    printFigure(QStringLiteral("CPU of one core in the busiest second, %"), peak, 2);
    printFigure(QStringLiteral("kestrova-flash with the same units: wall time, s"), flashWall, 2);
    printFigure(QStringLiteral("kestrova-flash with the same units: CPU of one core, %"), flashCpu,
                2);
    return 0;
}
