// SPDX-License-Identifier: MIT
// Measures one kestrova-flash programming several simulated units at once. Each unit is a
// kestrova-unitsim process pacing its bytes at the line rate (115200 bit/s 8N1); kestrova-flash
// downloads the same image to all of them, each named by its device path (so that past the
// sixteen COM numbers every unit still gets a label of its own). For N = 1, 8, 16, 32 and 64
// units it prints the wall time divided by that of N = 1, and the CPU time of the
// kestrova-flash process as a share of its wall time (of one core).
// Usage: bench-multibench [--quick]   (--quick: a 256 KiB image instead of 512 KiB; an image
// without a size tag must be 64, 256 or 512 KiB or 1 MiB, and one of 64 KiB goes at 57600
// bit/s only)

#include "benchsupport.h"
#include "fixtures/portmaptext.h"

#include <QCoreApplication>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Bench;

namespace {

// Simulated units in processes of their own, each pacing its bytes; no COM number is mapped,
// so the program labels each device itself. Stopped on destruction.
class Units {
public:
    Units(const QString& home, int count) {
        for (int i = 1; i <= count; ++i) {
            m_units.push_back(std::make_unique<SimProcess>(QStringList{QStringLiteral("--pace")}));
            if (m_units.back()->path().isEmpty())
                return;
            m_paths << m_units.back()->path();
        }
        m_ok = writePortMapFile(home + QStringLiteral("/Kestrova.ini"), {});
    }
    bool ok() const { return m_ok; }
    const QStringList& paths() const { return m_paths; }

private:
    std::vector<std::unique_ptr<SimProcess>> m_units;
    QStringList m_paths;
    bool m_ok = false;
};

// One kestrova-flash run over the units' devices, its output thrown away.
ChildResult flashRun(const QString& image, const QStringList& devices) {
    QStringList arguments{QStringLiteral("download"), image};
    for (const QString& device : devices)
        arguments << QStringLiteral("--port") << device;
    arguments << QStringLiteral("--baud") << QStringLiteral("115200") << QStringLiteral("--no-log");
    return runMeasured(binDir() + QStringLiteral("/kestrova-flash"), arguments,
                       [](const QByteArray&, double, const ProcessSample&) {});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    const int blocks = app.arguments().contains(QStringLiteral("--quick")) ? 1024 : 2048;
    const QString image = home.filePath(QStringLiteral("Bench.bin"));
    qputenv("KESTROVA_HOME", home.path().toLocal8Bit());
    const QByteArray bytes = unclassifiedImage(blocks);
    if (!writeFile(image, bytes))
        return 1;
    std::printf("image: %d blocks (%lld bytes), each unit paced at 115200 bit/s\n", blocks,
                qlonglong(bytes.size()));
    std::printf("%5s %10s %12s %14s\n", "units", "wall (s)", "wall / N=1", "CPU % of core");

    struct Target {
        int units;
        double ratio; // largest wall time ratio allowed, 0: none
        double cpu;   // largest CPU share in percent allowed, 0: none
    };
    const Target targets[] = {{1, 0, 0}, {8, 0, 0}, {16, 0, 0}, {32, 0, 0}, {64, 1.05, 10}};
    double single = 0;
    bool allMet = true;
    for (const Target& target : targets) {
        const Units units(home.path(), target.units);
        if (!units.ok()) {
            std::printf("cannot start %d simulated units\n", target.units);
            return 1;
        }
        const ChildResult timed = flashRun(image, units.paths());
        if (timed.exitCode != 0) {
            std::printf("%5d  kestrova-flash failed\n", target.units);
            return 1;
        }
        if (target.units == 1)
            single = timed.wallSeconds;
        const double ratio = timed.wallSeconds / single;
        const double cpu = timed.cpuSeconds / timed.wallSeconds * 100;
        QByteArray verdict;
        if (target.ratio > 0) {
            const bool met = ratio <= target.ratio && (target.cpu == 0 || cpu < target.cpu);
            allMet = allMet && met;
            verdict = "  target wall <= " + QByteArray::number(target.ratio, 'f', 2) +
                      (target.cpu > 0 ? ", CPU < " + QByteArray::number(target.cpu) + " %" : "") +
                      (met ? "  met" : "  MISSED");
        }
        std::printf("%5d %10.2f %12.3f %14.2f%s\n", target.units, timed.wallSeconds, ratio, cpu,
                    verdict.constData());
    }
    return allMet ? 0 : 1;
}
