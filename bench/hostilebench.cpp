// SPDX-License-Identifier: MIT
// Measures kestrova-flash against network device servers that misbehave on purpose (the
// hostile servers of the test fixtures, each in a thread of this process, on the loopback):
// option storms, floods, a sub-negotiation that never ends, a server that stops reading, one
// that never answers. For one port and for 64 at once it prints, for each behaviour, the peak
// memory of the kestrova-flash process (target below 64 MiB) and, where the run would go on,
// the time from SIGTERM or SIGINT to the end of the process (target below 1 s); a run that
// ends by itself (the open fails, the line is lost) shows its whole time instead; and the
// program's CPU time as a share of one core over its whole run.
// The program runs with its real time limits (no test overrides): a signal comes once every
// server misbehaves, and after the settling time.
// Then an image file that claims 4 GiB (sparse), which download and station refuse by its
// size (target below 50 ms), and local devices (a kestrova-unitsim on a pseudo-terminal in a
// process of its own): a unit that floods its ready reply after the first poll, under a station
// (signalled after the settling time) and a download, each with the peak memory of
// kestrova-flash (target below 32 MiB) and its CPU share (target below 10 % of a core); and a
// line with no unit that carries only pieces of a unit's replies at 11,520 and 200,000
// bytes/s, for a whole window (30 s) of station units, downloads and uploads, where no unit
// may succeed. Last, a station whose local port waits beside a network port whose server stops
// reading or floods: the time from the first SIGINT (and a second one) to the end, and the
// exit status, which a signal while the program ends must not change.
// Usage: bench-hostilebench [--runs N] [--units N] [--settle SECONDS] [--window SECONDS]
//                           [--only TEXT]
//   (default 3 runs, 1 and 64 units, 2 s of misbehaviour before the signal, a 30 s window
//   on the line without a unit; --only: the behaviours whose name holds TEXT)

#include "benchsupport.h"
#include "fixtures/hostiledeviceserver.h"
#include "fixtures/portmaptext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <vector>

using namespace Bench;
using Behaviour = HostileDeviceServer::Behaviour;

namespace {

struct Scenario {
    const char* name;
    Behaviour behaviour;
    bool reads = true;
    int startAtBlock = -1;
    bool startOnceOpen = false;
    bool unit = false;       // a simulated unit behind each server
    bool endsItself = false; // the run ends without a signal
    int signal = SIGTERM;
};

const Scenario Scenarios[] = {
    {"option storm, server reads", Behaviour::OptionStorm},
    {"option storm, server never reads", Behaviour::OptionStorm, false, -1, false, false, false,
     SIGINT},
    {"option storm in the run", Behaviour::OptionStorm, true, 2, false, true},
    {"flood while the port opens", Behaviour::Flood, true, -1, false, false, true},
    {"flood once open (waiting for the unit)", Behaviour::Flood, true, -1, true, false, false,
     SIGINT},
    {"flood in the run", Behaviour::Flood, true, 2, false, true},
    {"endless sub-negotiation at the open", Behaviour::EndlessSubnegotiation, true, -1, false,
     false, true},
    {"endless sub-negotiation in the run", Behaviour::EndlessSubnegotiation, true, 2, false, true,
     true},
    {"stops reading in the run", Behaviour::StopReading, true, 2, false, true, false, SIGINT},
    {"silent", Behaviour::Silent},
};

struct Measured {
    bool ok = false;
    int exitCode = -1;
    double seconds = 0; // signal to exit, or the whole run when it ends by itself
    double peakMiB = 0;
    double cpuShare = 0; // CPU time over the whole life, in percent of one core
};

// The figures of a behaviour's runs, one entry a run.
struct Figures {
    QList<double> seconds;
    QList<double> peaks;
    QList<double> cpu;
    QList<int> codes;

    void add(const Measured& m) {
        seconds << m.seconds;
        peaks << m.peakMiB;
        cpu << m.cpuShare;
        codes << m.exitCode;
    }
};

QByteArray signalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Reads the child's output until it closes it, at most `limit` seconds; false when it did not.
bool drain(MeasuredChild& child, double limit) {
    bool closed = false;
    const double until = child.elapsed() + limit;
    while (!closed) {
        const double left = until - child.elapsed();
        if (left <= 0)
            return false;
        pollfd p{child.stdoutFd(), POLLIN, 0};
        ::poll(&p, 1, int(left * 1000) + 1);
        child.readLines(&closed);
    }
    return true;
}

// Reads the child's output until `misbehaved()` has held for `settle` seconds, at most until
// the child's clock reads `deadline`. False, with the child killed, where it closed its output
// first or the misbehaviour never came.
bool settleAfterMisbehaviour(MeasuredChild& child, const std::function<bool()>& misbehaved,
                             double settle, double deadline) {
    double misbehaving = -1;
    bool closed = false;
    while (!closed && child.elapsed() < deadline) {
        if (misbehaving < 0 && misbehaved())
            misbehaving = child.elapsed();
        if (misbehaving >= 0 && child.elapsed() >= misbehaving + settle)
            break;
        pollfd p{child.stdoutFd(), POLLIN, 0};
        ::poll(&p, 1, 10);
        child.readLines(&closed);
    }
    if (closed || misbehaving < 0) {
        ::kill(child.pid(), SIGKILL);
        child.wait();
        return false;
    }
    return true;
}

Measured runOnce(const QString& image, const Scenario& scenario, int units, double settle) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::unique_ptr<HostileDeviceServer>> servers;
    QStringList arguments{QStringLiteral("download"), image, QStringLiteral("--no-log")};
    for (int i = 0; i < units; ++i) {
        HostileDeviceServer::Options options;
        options.behaviour = scenario.behaviour;
        options.readClient = scenario.reads;
        options.startAtBlock = scenario.startAtBlock;
        options.startOnceOpen = scenario.startOnceOpen;
        if (scenario.unit) {
            sims.push_back(std::make_unique<SimProcess>());
            if (sims.back()->path().isEmpty())
                return {};
            options.unitDevice = sims.back()->path();
        }
        servers.push_back(std::make_unique<HostileDeviceServer>(options));
        if (!servers.back()->start())
            return {};
        arguments << QStringLiteral("--port") << servers.back()->name();
    }
    MeasuredChild child;
    if (!child.start(binDir() + QStringLiteral("/kestrova-flash"), arguments))
        return {};
    Measured measured;
    if (scenario.endsItself) {
        const bool ended = drain(child, 60);
        if (!ended)
            ::kill(child.pid(), SIGKILL);
        const ChildResult result = child.wait();
        measured.ok = ended;
        measured.exitCode = result.exitCode;
        measured.seconds = result.wallSeconds;
        measured.peakMiB = result.peakKiB / 1024.0;
        measured.cpuShare = result.cpuSeconds / result.wallSeconds * 100;
        return measured;
    }
    // Every server misbehaves (a run has to reach its third block first), then the settling
    // time; the output is read meanwhile.
    const auto allMisbehaved = [&] {
        bool all = true;
        for (const auto& server : servers)
            all = all && server->report().misbehaved;
        return all;
    };
    if (!settleAfterMisbehaviour(child, allMisbehaved, settle, child.elapsed() + 60))
        return {}; // ended before the signal, or never got to the misbehaviour
    ::kill(child.pid(), scenario.signal);
    const double signalled = child.elapsed();
    const bool ended = drain(child, 30);
    if (!ended)
        ::kill(child.pid(), SIGKILL);
    const ChildResult result = child.wait();
    measured.ok = ended;
    measured.exitCode = result.exitCode;
    measured.seconds = result.wallSeconds - signalled;
    measured.peakMiB = result.peakKiB / 1024.0;
    measured.cpuShare = result.cpuSeconds / result.wallSeconds * 100;
    return measured;
}

// ---- local devices ----

// Measures a child until it ends by itself or, with `signalAfter` >= 0, until that many
// seconds have passed, when SIGTERM ends it. `onLine` sees every line it prints.
Measured runLocal(const QStringList& arguments, double signalAfter,
                  const std::function<void(const QByteArray&)>& onLine = {}) {
    MeasuredChild child;
    if (!child.start(binDir() + QStringLiteral("/kestrova-flash"), arguments))
        return {};
    bool closed = false;
    const double limit = (signalAfter >= 0 ? signalAfter : 0) + 120;
    double signalled = -1;
    while (!closed && child.elapsed() < limit) {
        if (signalAfter >= 0 && signalled < 0 && child.elapsed() >= signalAfter) {
            ::kill(child.pid(), SIGTERM);
            signalled = child.elapsed();
        }
        pollfd p{child.stdoutFd(), POLLIN, 0};
        ::poll(&p, 1, 10);
        for (const QByteArray& line : child.readLines(&closed)) {
            if (onLine)
                onLine(line);
        }
    }
    if (!closed)
        ::kill(child.pid(), SIGKILL);
    const ChildResult result = child.wait();
    Measured measured;
    measured.ok = closed && (signalAfter < 0 || signalled >= 0);
    measured.exitCode = result.exitCode;
    measured.seconds = signalled >= 0 ? result.wallSeconds - signalled : result.wallSeconds;
    measured.peakMiB = result.peakKiB / 1024.0;
    measured.cpuShare = result.cpuSeconds / result.wallSeconds * 100;
    return measured;
}

// A unit that floods its ready reply: a station for the settling time, then SIGTERM; a
// download, which ends by itself.
bool benchLocalFlood(const QString& image, int runs, double settle, const QString& only) {
    bool allWorked = true;
    for (const bool station : {true, false}) {
        const QString name = station ? QStringLiteral("local flood of ready replies, station")
                                     : QStringLiteral("local flood of ready replies, download");
        if (!name.contains(only))
            continue;
        Figures figures;
        for (int run = 0; run < runs; ++run) {
            SimProcess sim({QStringLiteral("--flood-ready")});
            if (sim.path().isEmpty()) {
                allWorked = false;
                continue;
            }
            const QStringList arguments{
                station ? QStringLiteral("station") : QStringLiteral("download"), image,
                QStringLiteral("--port"), sim.path(), QStringLiteral("--no-log")};
            const Measured m = runLocal(arguments, station ? 1 + settle : -1);
            if (!m.ok) {
                allWorked = false;
                continue;
            }
            figures.add(m);
        }
        std::printf("%s\n", name.toUtf8().constData());
        if (figures.seconds.isEmpty())
            continue;
        if (station)
            printVerdict(QStringLiteral("  SIGTERM to exit (s)"), figures.seconds, Compare::Below,
                         1.0, 3);
        else
            printFigure(QStringLiteral("  whole run (s)"), figures.seconds, 3);
        printVerdict(QStringLiteral("  peak memory (MiB)"), figures.peaks, Compare::Below, 32, 1);
        printVerdict(QStringLiteral("  CPU, % of one core over the run"), figures.cpu,
                     Compare::Below, 10, 1);
    }
    return allWorked;
}

// A station with a port that waits for its unit (a local one that never answers) beside a
// network port whose server stops reading, or floods, once the port is open: one signal, or a
// second one `secondAfter` seconds after the first. The time from the first signal to the end
// of the process (target below 1 s) and its exit status (0 or 4, never the signal's death).
bool benchStationSignals(const QString& image, int runs, double settle, const QString& only) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        int signals;
    };
    const Case cases[] = {
        {"station, waiting port beside a server that stops reading, one signal",
         Behaviour::StopReading, 1},
        {"station, waiting port beside a server that stops reading, two signals",
         Behaviour::StopReading, 2},
        {"station, waiting port beside a server that floods, one signal", Behaviour::Flood, 1},
        {"station, waiting port beside a server that floods, two signals", Behaviour::Flood, 2},
    };
    constexpr double SecondAfter = 0.3;
    bool allWorked = true;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        if (!name.contains(only))
            continue;
        QList<double> seconds, peaks;
        QList<int> codes;
        for (int run = 0; run < runs; ++run) {
            SimProcess sim({QStringLiteral("--never-answer")});
            HostileDeviceServer::Options options;
            options.behaviour = c.behaviour;
            options.startOnceOpen = true;
            HostileDeviceServer server(options);
            if (sim.path().isEmpty() || !server.start()) {
                allWorked = false;
                continue;
            }
            MeasuredChild child;
            if (!child.start(binDir() + QStringLiteral("/kestrova-flash"),
                             {QStringLiteral("station"), image, QStringLiteral("--port"),
                              sim.path(), QStringLiteral("--port"), server.name(),
                              QStringLiteral("--no-log")})) {
                allWorked = false;
                continue;
            }
            if (!settleAfterMisbehaviour(
                    child, [&] { return server.report().misbehaved; }, settle, 60)) {
                allWorked = false;
                continue;
            }
            ::kill(child.pid(), SIGINT);
            const double signalled = child.elapsed();
            bool second = c.signals < 2;
            bool closed = false;
            while (!closed && child.elapsed() < signalled + 30) {
                if (!second && child.elapsed() >= signalled + SecondAfter) {
                    ::kill(child.pid(), SIGINT);
                    second = true;
                }
                pollfd p{child.stdoutFd(), POLLIN, 0};
                ::poll(&p, 1, 10);
                child.readLines(&closed);
            }
            // A second signal that would have come after the end is sent all the same: the
            // process may not die of it while it ends.
            if (!second)
                ::kill(child.pid(), SIGINT);
            if (!closed)
                ::kill(child.pid(), SIGKILL);
            const ChildResult result = child.wait();
            if (!closed) {
                allWorked = false;
                continue;
            }
            seconds << result.wallSeconds - signalled;
            peaks << result.peakKiB / 1024.0;
            codes << result.exitCode;
        }
        QStringList shown;
        for (const int code : std::as_const(codes))
            shown << (code < 0 ? QStringLiteral("signal") : QString::number(code));
        std::printf("%s (exit %s)\n", c.name, qPrintable(shown.join(QLatin1Char(' '))));
        for (const int code : std::as_const(codes))
            allWorked = allWorked && (code == 0 || code == 4);
        if (seconds.isEmpty())
            continue;
        printVerdict(QStringLiteral("  first SIGINT to exit (s)"), seconds, Compare::Below, 1.0, 3);
        printVerdict(QStringLiteral("  peak memory (MiB)"), peaks, Compare::Below, 32, 1);
    }
    return allWorked;
}

// An image file that claims 4 GiB (sparse): download and station refuse it by its size,
// before reading it.
bool benchHugeImage(const QString& folder, int runs, const QString& only) {
    const QString image = folder + QStringLiteral("/Huge.bin");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromHex("C0DE0149")) != 4 ||
        !file.resize(qint64(4) << 30)) {
        std::printf("cannot write a sparse file of 4 GiB\n");
        return false;
    }
    file.close();
    bool allWorked = true;
    for (const char* command : {"download", "station"}) {
        const QString name = QStringLiteral("a sparse 4 GiB image, %1").arg(QLatin1String(command));
        if (!name.contains(only))
            continue;
        QList<double> seconds;
        for (int run = 0; run < runs; ++run) {
            const Measured m =
                runLocal({QString::fromLatin1(command), image, QStringLiteral("--port"),
                          QStringLiteral("/dev/null"), QStringLiteral("--no-log")},
                         -1);
            allWorked = allWorked && m.ok && m.exitCode == 5;
            seconds << m.seconds;
        }
        std::printf("%s\n", name.toUtf8().constData());
        printVerdict(QStringLiteral("  refused after (s)"), seconds, Compare::Below, 0.05, 3);
    }
    QFile::remove(image);
    return allWorked;
}

// A line with no unit: station units, downloads and uploads for `window` seconds each; none
// may succeed.
bool benchNoUnit(const QString& image, const QString& folder, double window, const QString& only) {
    bool allWorked = true;
    for (const int rate : {11520, 200000}) {
        for (const char* command : {"station", "download", "upload"}) {
            const QString name = QStringLiteral("no unit, reply fragments at %1 bytes/s, %2")
                                     .arg(rate)
                                     .arg(QLatin1String(command));
            if (!name.contains(only))
                continue;
            SimProcess sim({QStringLiteral("--reply-fragments"), QString::number(rate)});
            if (sim.path().isEmpty()) {
                allWorked = false;
                continue;
            }
            const bool station = qstrcmp(command, "station") == 0;
            const bool upload = qstrcmp(command, "upload") == 0;
            QStringList arguments{QString::fromLatin1(command)};
            if (upload)
                arguments << folder + QStringLiteral("/Unit.bin") << QStringLiteral("--chip")
                          << QStringLiteral("1");
            else
                arguments << image;
            arguments << QStringLiteral("--port") << sim.path() << QStringLiteral("--no-log");
            int units = 0;
            int succeeded = 0;
            QList<double> peaks, cpu;
            QElapsedTimer clock;
            clock.start();
            if (station) {
                const Measured m = runLocal(arguments, window, [&](const QByteArray& line) {
                    const bool passed = line.contains(" succeeded, ");
                    if (passed || line.contains(" failed with status "))
                        ++units;
                    if (passed)
                        ++succeeded;
                });
                allWorked = allWorked && m.ok;
                peaks << m.peakMiB;
                cpu << m.cpuShare;
            } else {
                while (clock.elapsed() < window * 1000) {
                    const Measured m = runLocal(arguments, -1);
                    allWorked = allWorked && m.ok;
                    ++units;
                    if (m.exitCode == 0)
                        ++succeeded;
                    peaks << m.peakMiB;
                    cpu << m.cpuShare;
                }
            }
            std::printf("%s, %.0f s: %d unit(s)\n", name.toUtf8().constData(), window, units);
            printVerdict(QStringLiteral("  units that succeeded"), {double(succeeded)},
                         Compare::AtMost, 0, 0);
            printVerdict(QStringLiteral("  peak memory (MiB)"), peaks, Compare::Below, 32, 1);
            printFigure(QStringLiteral("  CPU, % of one core over a run"), cpu, 1);
            allWorked = allWorked && units > 0;
        }
    }
    return allWorked;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* usage = "usage: bench-hostilebench [--runs N] [--units N] [--settle SECONDS] "
                        "[--window SECONDS] [--only TEXT]\n";
    QStringList rest;
    QStringList arguments = app.arguments();
    QList<int> unitCounts{1, 64};
    double settle = 2;
    double window = 30;
    QString only;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        bool ok = false;
        if (arguments[i] == QLatin1String("--only")) {
            only = arguments[i + 1];
            ok = true;
        } else if (arguments[i] == QLatin1String("--units")) {
            unitCounts = {arguments[i + 1].toInt(&ok)};
        } else if (arguments[i] == QLatin1String("--settle")) {
            settle = arguments[i + 1].toDouble(&ok);
        } else if (arguments[i] == QLatin1String("--window")) {
            window = arguments[i + 1].toDouble(&ok);
            ok = ok && window > 0;
        } else {
            continue;
        }
        if (!ok || (unitCounts.first() < 1 || unitCounts.first() > 64) || settle < 0) {
            std::fprintf(stderr, "%s", usage);
            return 64;
        }
        arguments.remove(i, 2);
        --i;
    }
    const Options options = parseOptions(arguments, usage, 256, 3);
    if (!options.ok)
        return 64;

    QTemporaryDir home;
    qputenv("KESTROVA_HOME", home.path().toLocal8Bit());
    const QString image = home.filePath(QStringLiteral("Bench.bin"));
    if (!writeFile(image, unclassifiedImage(1024)) ||
        !writePortMapFile(home.filePath(QStringLiteral("Kestrova.ini")), {})) {
        std::printf("cannot write the image or the settings\n");
        return 1;
    }
    std::printf("kestrova-flash download against hostile device servers, %d run(s) each, "
                "signal after %.1f s of misbehaviour\n",
                options.runs, settle);
    bool allWorked = true;
    for (const int units : unitCounts) {
        printHeading(QStringLiteral("%1 unit(s)").arg(units));
        for (const Scenario& scenario : Scenarios) {
            if (!QString::fromLatin1(scenario.name).contains(only))
                continue;
            Figures figures;
            for (int run = 0; run < options.runs; ++run) {
                const Measured m = runOnce(image, scenario, units, settle);
                if (!m.ok) {
                    allWorked = false;
                    continue;
                }
                figures.add(m);
            }
            std::printf("%s (exit %s)\n", scenario.name,
                        figures.codes.isEmpty()
                            ? "none: the run failed"
                            : QByteArray::number(figures.codes.first()).constData());
            if (figures.seconds.isEmpty())
                continue;
            if (scenario.endsItself)
                printFigure(QStringLiteral("  whole run (s)"), figures.seconds, 3);
            else
                printVerdict(QStringLiteral("  %1 to exit (s)")
                                 .arg(QString::fromLatin1(signalName(scenario.signal))),
                             figures.seconds, Compare::Below, 1.0, 3);
            printVerdict(QStringLiteral("  peak memory (MiB)"), figures.peaks, Compare::Below, 64,
                         1);
            printFigure(QStringLiteral("  CPU, % of one core over the run"), figures.cpu, 1);
        }
    }
    printHeading(QStringLiteral("local devices"));
    allWorked = benchHugeImage(home.path(), options.runs, only) && allWorked;
    allWorked = benchLocalFlood(image, options.runs, settle, only) && allWorked;
    allWorked = benchNoUnit(image, home.path(), window, only) && allWorked;
    allWorked = benchStationSignals(image, options.runs, settle, only) && allWorked;
    return allWorked ? 0 : 1;
}
