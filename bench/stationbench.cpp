// SPDX-License-Identifier: MIT
// A soak of kestrova-flash station: 8 ports, each a kestrova-unitsim in station mode of its
// own (paced at the line rate, a new unit one second after each reboot request, three seconds
// after a failed unit, a random fault for one unit in ten), 50 units on each port at 115200
// bit/s. It compares what the
// station reported with the simulators' own records, counts the activity log's entries, and
// samples the station's memory and descriptors after the first and the last unit of each port.
// A second part measures the station while every port waits for a unit, and how soon it ends
// after SIGTERM. --record-cost instead runs short stations, unpaced, with the production record
// on and off in turn, and compares their wall and CPU time per unit.
// Usage: bench-stationbench [--quick] [--ports N] [--units N] [--record-cost]
//        (--quick: 10 units a port)

#include "benchsupport.h"
#include "fixtures/portmaptext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <vector>
#include <zlib.h>

using namespace Bench;

namespace {

constexpr int Speed = 115200;
constexpr int PollPauseMs = 500; // the engine's pause between polls while it waits
constexpr int SwapMs = 1000;
// A unit whose programming failed takes longer to swap: its port waits for the line to be
// silent for 2 s before it takes the next unit.
constexpr int FailedSwapMs = 3000;
constexpr double FaultRate = 0.1;
constexpr int ImageBlocks = 1024; // 256 KiB

const char Usage[] =
    "usage: bench-stationbench [--quick] [--ports N] [--units N] [--record-cost]\n";

quint32 crcOf(const QByteArray& bytes) {
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                           uInt(bytes.size())));
}

// Resident and peak memory of a process, in KiB, from /proc.
struct Memory {
    long rssKiB = 0;
    long peakKiB = 0;
};

Memory memoryOf(pid_t pid) {
    Memory memory;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const long value = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
        if (line.startsWith("VmRSS:"))
            memory.rssKiB = value;
        else if (line.startsWith("VmHWM:"))
            memory.peakKiB = value;
    }
    return memory;
}

// Open descriptors of a process: all of them, and those that are not a port's device, its lock
// file or the image (which a port holds open only while it runs, so they come and go with the
// runs).
struct Descriptors {
    int all = 0;
    int lasting = 0;
};

Descriptors descriptorsOf(pid_t pid, const QString& image) {
    Descriptors count;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd :
         fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        ++count.all;
        const QString target = fd.symLinkTarget();
        if (!target.startsWith(QLatin1String("/dev/pts/")) &&
            !target.startsWith(QLatin1String("/run/lock/LCK..")) && target != image)
            ++count.lasting;
    }
    return count;
}

// The simulated units, one process each; stopped when this goes.
class Units {
public:
    Units(int count, const QStringList& common, const QString& recordFolder) {
        for (int i = 0; i < count; ++i) {
            QStringList arguments = common;
            if (!recordFolder.isEmpty()) {
                m_records << recordFolder + QStringLiteral("/unit%1.jsonl").arg(i + 1);
                arguments << QStringLiteral("--seed") << QString::number(1000 + i)
                          << QStringLiteral("--record") << m_records.last();
            }
            m_units.push_back(std::make_unique<SimProcess>(arguments));
            if (m_units.back()->path().isEmpty())
                return;
            m_paths << m_units.back()->path();
        }
        m_ok = true;
    }
    bool ok() const { return m_ok; }
    const QStringList& paths() const { return m_paths; }
    const QStringList& records() const { return m_records; }
    void stop() { m_units.clear(); }

private:
    std::vector<std::unique_ptr<SimProcess>> m_units;
    QStringList m_paths;
    QStringList m_records;
    bool m_ok = false;
};

QStringList stationArguments(const QString& image, const QStringList& devices) {
    QStringList arguments{QStringLiteral("station"), image};
    for (const QString& device : devices)
        arguments << QStringLiteral("--port") << device;
    arguments << QStringLiteral("--baud") << QString::number(Speed) << QStringLiteral("--events");
    return arguments;
}

// What the simulators recorded, by port label order: unit n of port p at [p][n - 1].
QList<QList<QJsonObject>> readRecords(const QStringList& files) {
    QList<QList<QJsonObject>> records;
    for (const QString& path : files) {
        QList<QJsonObject> units;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    units << QJsonDocument::fromJson(line).object();
            }
        }
        records << units;
    }
    return records;
}

// (port, time stamp) of every entry in the log and its archives: each unit's entry once,
// whether it is still in the log, in an archive, or in both after a trim.
QSet<QString> logEntries(const QString& folder, QMap<QString, int>* perPort) {
    QSet<QString> entries;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("Kestrova*.log")}, QDir::Files);
    for (const QString& name : files) {
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString stamp;
        for (const QString& line :
             QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QLatin1String("Flashed: ")))
                stamp = line.mid(9);
            if (line.startsWith(QLatin1String("Port: ")))
                entries.insert(line.mid(6) + u' ' + stamp);
        }
    }
    for (const QString& entry : std::as_const(entries))
        ++(*perPort)[entry.section(u' ', 0, 0)];
    return entries;
}

struct Soak {
    bool ran = false;
    int exitCode = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
    QMap<QString, int> portOfLabel;         // label -> index of the port
    QMap<QString, QMap<int, int>> statuses; // label -> unit -> exit status
    QMap<QString, Memory> memoryFirst, memoryLast;
    QMap<QString, Descriptors> fdsFirst, fdsLast;
};

// `devices` has the soak's ports, then one whose unit never answers: it keeps the station
// running after the last unit of the others, so that the process can be sampled then too. The
// station is told to stop once every other port has done its units.
Soak runSoak(const QString& image, const QStringList& devices, int units) {
    Soak soak;
    MeasuredChild child;
    QStringList arguments = stationArguments(image, devices);
    arguments << QStringLiteral("--count") << QString::number(units);
    if (!child.start(binDir() + QStringLiteral("/kestrova-flash"), arguments))
        return soak;
    const int soakPorts = int(devices.size()) - 1;
    int portsDone = 0;
    bool closed = false;
    while (!closed) {
        pollfd p{child.stdoutFd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 300 * 1000);
        if (ready == 0) {
            ::kill(child.pid(), SIGKILL); // five minutes without a word
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
        for (const QByteArray& line : child.readLines(&closed)) {
            if (!line.contains("\"event\":\"result\""))
                continue;
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            const QString label = event.value(QStringLiteral("port")).toString();
            const int unit = event.value(QStringLiteral("unit")).toInt();
            const int status = event.value(QStringLiteral("status")).toInt(-1);
            soak.statuses[label][unit] = status;
            if (status != 0)
                std::printf("  %s unit %d failed with status %d: %s\n", qPrintable(label), unit,
                            status, qPrintable(event.value(QStringLiteral("text")).toString()));
            if (unit == 1) {
                soak.memoryFirst[label] = memoryOf(child.pid());
                soak.fdsFirst[label] = descriptorsOf(child.pid(), image);
            }
            if (unit == units) {
                soak.memoryLast[label] = memoryOf(child.pid());
                soak.fdsLast[label] = descriptorsOf(child.pid(), image);
                if (++portsDone == soakPorts)
                    ::kill(child.pid(), SIGTERM);
            }
        }
    }
    const ChildResult result = child.wait();
    soak.ran = result.started;
    soak.exitCode = result.exitCode;
    soak.wallSeconds = result.wallSeconds;
    soak.cpuSeconds = result.cpuSeconds;
    soak.peakKiB = result.peakKiB;
    return soak;
}

struct Idle {
    bool ran = false;
    double cpuPercentPerPort = 0;
    double windowSeconds = 0;
    double exitAfterSignalMs = -1;
    int exitCode = -1;
};

// Every port waits (its unit never answers); the engine's own wait is shortened to 5 s, so
// that the window holds restarts of it too. Then SIGTERM, and the time until the process ends.
Idle runIdle(const QString& image, const QStringList& devices, double windowSeconds) {
    Idle idle;
    qputenv("KESTROVA_TEST_UNIT_WAIT_SECONDS", "5");
    MeasuredChild child;
    const bool started =
        child.start(binDir() + QStringLiteral("/kestrova-flash"), stationArguments(image, devices));
    qunsetenv("KESTROVA_TEST_UNIT_WAIT_SECONDS");
    if (!started)
        return idle;
    auto drainFor = [&child](double seconds) {
        bool closed = false;
        const double until = child.elapsed() + seconds;
        while (!closed && child.elapsed() < until) {
            pollfd p{child.stdoutFd(), POLLIN, 0};
            ::poll(&p, 1, int(qMax(1.0, (until - child.elapsed()) * 1000)));
            child.readLines(&closed);
        }
        return !closed;
    };
    if (!drainFor(2.0)) // every port open and waiting
        return idle;
    const ProcessSample before = sampleProcess(child.pid());
    const double from = child.elapsed();
    if (!drainFor(windowSeconds))
        return idle;
    const ProcessSample after = sampleProcess(child.pid());
    idle.windowSeconds = child.elapsed() - from;
    idle.cpuPercentPerPort =
        (after.cpuSeconds - before.cpuSeconds) / idle.windowSeconds * 100 / double(devices.size());
    const double signalled = child.elapsed();
    ::kill(child.pid(), SIGTERM);
    bool closed = false;
    while (!closed) {
        pollfd p{child.stdoutFd(), POLLIN, 0};
        if (::poll(&p, 1, 10000) == 0)
            break;
        child.readLines(&closed);
    }
    const ChildResult result = child.wait();
    idle.exitAfterSignalMs = (result.wallSeconds - signalled) * 1000;
    idle.exitCode = result.exitCode;
    idle.ran = result.started;
    return idle;
}

} // namespace

// Short stations, unpaced, the record on and off in turn: what a unit costs the station with
// its row, in wall time and in CPU time. Each run with the record on must leave one row a unit.
int runRecordCost(const QString& home, const QString& image, int ports, int units, int runs) {
    std::printf("record cost: %d ports x %d units, image %d blocks, unpaced, swap 20 ms, %d runs "
                "each, record on and off in turn\n",
                ports, units, ImageBlocks, runs);
    const QStringList common{QStringLiteral("--station"), QStringLiteral("--swap-time"),
                             QStringLiteral("20")};
    Units sims(ports, common, QString());
    if (!sims.ok()) {
        std::printf("cannot start %d simulated units\n", ports);
        return 1;
    }
    QList<double> wallOn, wallOff, cpuOn, cpuOff;
    const double perUnit = 1.0 / (ports * units);
    for (int run = 0; run < runs; ++run) {
        for (const bool record : {true, false}) {
            QFile::remove(home + QStringLiteral("/Kestrova.db"));
            QFile::remove(home + QStringLiteral("/Kestrova.db-wal"));
            QFile::remove(home + QStringLiteral("/Kestrova.db-shm"));
            QStringList arguments = stationArguments(image, sims.paths());
            arguments << QStringLiteral("--count") << QString::number(units)
                      << QStringLiteral("--no-log");
            if (!record)
                arguments << QStringLiteral("--no-record");
            int results = 0;
            const ChildResult result =
                runMeasured(binDir() + QStringLiteral("/kestrova-flash"), arguments,
                            [&](const QByteArray& line, double, const ProcessSample&) {
                                results += line.contains("\"event\":\"result\"") ? 1 : 0;
                            });
            if (!result.started || results != ports * units) {
                std::printf("station run failed (status %d, %d results)\n", result.exitCode,
                            results);
                return 1;
            }
            (record ? wallOn : wallOff) << result.wallSeconds * perUnit * 1000;
            (record ? cpuOn : cpuOff) << result.cpuSeconds * perUnit * 1000;
            if (record) {
                QProcess count;
                count.start(binDir() + QStringLiteral("/kestrova-flash"),
                            {QStringLiteral("records"), QStringLiteral("--csv")});
                count.waitForFinished(60000);
                const qsizetype rows = count.readAllStandardOutput().count('\n') - 1;
                if (rows != ports * units) {
                    std::printf("the record holds %lld rows for %d units\n", qlonglong(rows),
                                ports * units);
                    return 1;
                }
            }
        }
    }
    printHeading(QStringLiteral("A station's unit with its row and without"));
    printFigure(QStringLiteral("wall time per unit, record on (ms)"), wallOn, 2);
    printFigure(QStringLiteral("wall time per unit, record off (ms)"), wallOff, 2);
    printFigure(QStringLiteral("CPU time per unit, record on (ms)"), cpuOn, 3);
    printFigure(QStringLiteral("CPU time per unit, record off (ms)"), cpuOff, 3);
    QList<double> cpuExtra;
    for (int i = 0; i < runs; ++i)
        cpuExtra << cpuOn[i] - cpuOff[i];
    printFigure(QStringLiteral("CPU time the row adds per unit (ms)"), cpuExtra, 3);
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int ports = 8;
    int units = 50;
    bool recordCost = false;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        bool ok = true;
        if (arguments[i] == QLatin1String("--quick"))
            units = 10;
        else if (arguments[i] == QLatin1String("--record-cost"))
            recordCost = true;
        else if (arguments[i] == QLatin1String("--ports") && i + 1 < arguments.size())
            ports = arguments[++i].toInt(&ok);
        else if (arguments[i] == QLatin1String("--units") && i + 1 < arguments.size())
            units = arguments[++i].toInt(&ok);
        else
            ok = false;
        if (!ok || ports < 1 || ports > 64 || units < 1) {
            std::fprintf(stderr, "%s", Usage);
            return 64;
        }
    }

    QTemporaryDir home;
    qputenv("KESTROVA_HOME", home.path().toLocal8Bit());
    const QString image = home.filePath(QStringLiteral("Bench.bin"));
    const QByteArray bytes = unclassifiedImage(ImageBlocks);
    if (!writeFile(image, bytes) || !writePortMapFile(home.filePath(QStringLiteral("Kestrova.ini")),
                                                      {}, "[Options]\r\nLogOption=&All\r\n"))
        return 1;
    if (recordCost)
        return runRecordCost(home.path(), image, qMin(ports, 4), units >= 50 ? 25 : units, 5);
    std::printf("station soak: %d ports x %d units, image %d blocks (%lld bytes) at %d bit/s, "
                "paced, swap %d ms (%d ms after a failed unit), fault rate %.2f\n",
                ports, units, ImageBlocks, qlonglong(bytes.size()), Speed, SwapMs, FailedSwapMs,
                FaultRate);
    bool allMet = true;
    bool failed = false;

    // ---- the soak ----
    {
        const QStringList common{QStringLiteral("--pace"),
                                 QStringLiteral("--station"),
                                 QStringLiteral("--swap-time"),
                                 QString::number(SwapMs),
                                 QStringLiteral("--failed-swap-time"),
                                 QString::number(FailedSwapMs),
                                 QStringLiteral("--fault-rate"),
                                 QString::number(FaultRate)};
        Units sims(ports, common, home.path());
        Units keeper(1, {QStringLiteral("--never-answer")}, QString());
        if (!sims.ok() || !keeper.ok()) {
            std::printf("cannot start %d simulated units\n", ports + 1);
            return 1;
        }
        const Soak soak = runSoak(image, sims.paths() + keeper.paths(), units);
        sims.stop(); // each simulator writes its record of the unit it ends with
        const QList<QList<QJsonObject>> records = readRecords(sims.records());
        if (!soak.ran) {
            std::printf("kestrova-flash station did not run\n");
            return 1;
        }
        std::printf("station ended with status %d after %.1f s (told to stop after the last "
                    "unit; a ninth port that waits kept it running); CPU %.1f s (%.2f %% of a "
                    "core); peak memory %.1f MiB\n",
                    soak.exitCode, soak.wallSeconds, soak.cpuSeconds,
                    soak.cpuSeconds / soak.wallSeconds * 100, double(soak.peakKiB) / 1024);

        printHeading(QStringLiteral("Counts: the station against the simulators' records"));
        const quint32 imageCrc = crcOf(bytes);
        QStringList labels = soak.statuses.keys(); // the waiting port has no result
        std::sort(labels.begin(), labels.end(), [](const QString& a, const QString& b) {
            return a.mid(3).toInt() < b.mid(3).toInt();
        });
        int agreed = 0;
        int compared = 0;
        int stationPassed = 0;
        int unitsPassed = 0;
        int faultsStruck = 0;
        std::printf("%6s %14s %14s %10s\n", "port", "station p/f", "units p/f", "agree");
        for (int p = 0; p < ports; ++p) {
            const QString label = labels.value(p);
            const QMap<int, int> statuses = soak.statuses.value(label);
            const QList<QJsonObject> unitsSeen = records.value(p);
            int sp = 0;
            int up = 0;
            int agree = 0;
            for (int n = 1; n <= units; ++n) {
                const bool stationOk = statuses.value(n, -1) == 0;
                const QJsonObject record = unitsSeen.value(n - 1);
                const bool unitOk =
                    !record.isEmpty() && !record.value(QStringLiteral("struck")).toBool() &&
                    record.value(QStringLiteral("written")).toInteger() == bytes.size() &&
                    record.value(QStringLiteral("crc32")).toString().toUInt(nullptr, 16) ==
                        imageCrc;
                faultsStruck += record.value(QStringLiteral("struck")).toBool() ? 1 : 0;
                sp += stationOk ? 1 : 0;
                up += unitOk ? 1 : 0;
                agree += statuses.contains(n) && !record.isEmpty() && stationOk == unitOk ? 1 : 0;
            }
            // A unit more on either side (a result without a unit, a unit without a result)
            // is a disagreement too.
            const bool sameUnits = statuses.size() == units && unitsSeen.size() == units;
            std::printf("%6s %7d/%-6d %7d/%-6d %5d/%-4d%s\n", qPrintable(label), sp, units - sp, up,
                        units - up, agree, units, sameUnits ? "" : "  (unit counts differ)");
            agreed += sameUnits ? agree : 0;
            compared += units;
            stationPassed += sp;
            unitsPassed += up;
        }
        const bool countsAgree = agreed == compared;
        std::printf("total: station %d passed, %d failed; units %d passed, %d failed (%d faults "
                    "struck); %d of %d agree   target: all  %s\n",
                    stationPassed, compared - stationPassed, unitsPassed, compared - unitsPassed,
                    faultsStruck, agreed, compared, countsAgree ? "met" : "MISSED");
        allMet = allMet && countsAgree;

        printHeading(QStringLiteral("Activity log: one entry per unit"));
        QMap<QString, int> perPort;
        const QSet<QString> entries = logEntries(home.path(), &perPort);
        bool logOk = entries.size() == ports * units;
        for (const QString& label : std::as_const(labels))
            logOk = logOk && perPort.value(label) == units;
        std::printf("entries: %lld for %d units (each port: ", qlonglong(entries.size()),
                    ports * units);
        for (const QString& label : std::as_const(labels))
            std::printf("%s %d ", qPrintable(label), perPort.value(label));
        std::printf(")   target: exactly one per unit  %s\n", logOk ? "met" : "MISSED");
        allMet = allMet && logOk;

        printHeading(QStringLiteral("Memory and descriptors after the first and the last unit"));
        std::printf("%6s %12s %12s %12s %12s %10s %10s\n", "port", "peak first", "peak last",
                    "RSS first", "RSS last", "fds first", "fds last");
        long peakGrowth = 0;
        int fdGrowth = 0;
        for (const QString& label : std::as_const(labels)) {
            const Memory first = soak.memoryFirst.value(label);
            const Memory last = soak.memoryLast.value(label);
            const Descriptors fdFirst = soak.fdsFirst.value(label);
            const Descriptors fdLast = soak.fdsLast.value(label);
            peakGrowth = qMax(peakGrowth, last.peakKiB - first.peakKiB);
            fdGrowth = qMax(fdGrowth, fdLast.lasting - fdFirst.lasting);
            std::printf("%6s %9ld KiB %9ld KiB %9ld KiB %9ld KiB %4d (%2d) %4d (%2d)\n",
                        qPrintable(label), first.peakKiB, last.peakKiB, first.rssKiB, last.rssKiB,
                        fdFirst.lasting, fdFirst.all, fdLast.lasting, fdLast.all);
        }
        std::printf("(fds: those other than the ports' devices, their lock files and the image, in "
                    "brackets all)\n");
        const bool memoryFlat = peakGrowth <= 1024;
        const bool fdsFlat = fdGrowth <= 0;
        std::printf("largest growth of the peak from a port's first to its last unit: %ld KiB   "
                    "target: <= 1024 KiB  %s\n",
                    peakGrowth, memoryFlat ? "met" : "MISSED");
        std::printf("largest growth of the lasting descriptors: %d   target: 0  %s\n", fdGrowth,
                    fdsFlat ? "met" : "MISSED");
        allMet = allMet && memoryFlat && fdsFlat;

        printHeading(QStringLiteral("From a unit's first answer to its first block"));
        // The poll the unit answered went out as the engine's pause began; at its end the
        // engine reads the answer, selects the mode and asks for the speed (8 bytes at 9600
        // bit/s, sent at once), the unit acknowledges (4 bytes at 9600), says "ready" at the new
        // speed (4 bytes) and the first block follows (262 bytes). The unit times a message
        // from the moment its last byte is in: the poll after its 4 bytes, the mode selection
        // after the 8 bytes it came with.
        const double protocolMs = PollPauseMs - wireSeconds(4, 9600) * 1000 +
                                  wireSeconds(8, 9600) * 1000 + wireSeconds(4, 9600) * 1000 +
                                  wireSeconds(4, Speed) * 1000 + wireSeconds(262, Speed) * 1000;
        // The pause: from the poll to the mode selection; the rest: from there to the block.
        const double pauseMs =
            PollPauseMs - wireSeconds(4, 9600) * 1000 + wireSeconds(8, 9600) * 1000;
        const double restMs = protocolMs - pauseMs;
        QList<double> delays;
        QList<double> overheads;
        QList<double> pauses;
        QList<double> restOverheads;
        for (const QList<QJsonObject>& port : records) {
            for (const QJsonObject& record : port) {
                if (!record.contains(QStringLiteral("pollToBlockMs")))
                    continue;
                const double ms = record.value(QStringLiteral("pollToBlockMs")).toDouble();
                const double mode = record.value(QStringLiteral("pollToModeMs")).toDouble();
                delays << ms;
                overheads << ms - protocolMs;
                pauses << mode;
                restOverheads << ms - mode - restMs;
            }
        }
        printFigure(QStringLiteral("poll answered -> first block (ms)"), delays, 1);
        std::printf("the protocol's own pauses and bytes: %.1f ms (the poll pause %.1f, then "
                    "%.1f)\n",
                    protocolMs, pauseMs, restMs);
        printFigure(QStringLiteral("poll answered -> mode selection (ms)"), pauses, 1);
        printFigure(QStringLiteral("mode selection -> first block, beyond its bytes (ms)"),
                    restOverheads, 1);
        printFigure(QStringLiteral("beyond the protocol's own (ms)"), overheads, 1);
        const double worst = spread(overheads).max;
        const bool quick = overheads.size() > 0 && worst <= 50;
        std::printf("largest: %.1f ms   target: <= 50 ms for every unit  %s\n", worst,
                    quick ? "met" : "MISSED");
        allMet = allMet && quick;
        failed = failed || soak.statuses.isEmpty();
    }

    // ---- every port waiting ----
    {
        Units sims(ports, {QStringLiteral("--never-answer")}, QString());
        if (!sims.ok()) {
            std::printf("cannot start %d simulated units\n", ports);
            return 1;
        }
        printHeading(QStringLiteral("Every port waiting for a unit"));
        const Idle idle = runIdle(image, sims.paths(), units >= 50 ? 30.0 : 10.0);
        if (!idle.ran) {
            std::printf("kestrova-flash station did not run\n");
            return 1;
        }
        const bool cpuMet = idle.cpuPercentPerPort < 0.1;
        std::printf("CPU over %.1f s of waiting (the engine's wait shortened to 5 s): %.4f %% of a "
                    "core per port   target: < 0.1 %%  %s\n",
                    idle.windowSeconds, idle.cpuPercentPerPort, cpuMet ? "met" : "MISSED");
        const bool exitMet = idle.exitAfterSignalMs >= 0 && idle.exitAfterSignalMs < 1000;
        std::printf("SIGTERM to the end of the process: %.0f ms (status %d)   target: < 1000 ms  "
                    "%s\n",
                    idle.exitAfterSignalMs, idle.exitCode, exitMet ? "met" : "MISSED");
        allMet = allMet && cpuMet && exitMet;
    }
    std::printf("\n%s\n", allMet ? "every target met" : "a target was MISSED");
    return failed || !allMet ? 1 : 0;
}
