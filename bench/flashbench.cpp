// SPDX-License-Identifier: MIT
// Measures kestrova-flash against the simulated unit, each unit in its own process, and a
// minimal raw read/write loop doing the same exchange as the reference, the two alternating
// run by run:
//   paced (the simulator moves bytes no faster than the line rate), per direction and per
//   speed (57600 and 115200 bit/s):
//     - transfer phase wall time / wire time, for the program and for the raw loop; the
//       difference is what the program adds above the simulator's own delay;
//     - the program's CPU time as a share of wall time, in the transfer phase and over the
//       whole process, and its wake-ups a second in the transfer phase;
//     - peak memory of the process;
//   unpaced, at 115200 bit/s: transfer phase of the program / that of the raw loop.
// Every figure is the median and range of the runs. The transfer phase runs from the
// "Start time:" line to the success line, as the program prints them.
// Usage: bench-flashbench [--size 256K|512K|1M] [--runs N]   (default 256K, 5 runs)

#include "benchsupport.h"
#include "engine/flashmessages.h"
#include "fixtures/portmaptext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace Bench;

namespace {

constexpr auto Usage = "usage: bench-flashbench [--size 256K|512K|1M] [--runs N]\n"
                       "  --size  image size: 256K (default), 512K or 1M\n"
                       "  --runs  runs per figure (default 5)\n";

// Bytes on the wire per block, both ways: a download block is 262 out and 4 back, an upload
// block 6 out and 260 back.
constexpr int WireBytesPerBlock = 266;

// Targets
constexpr double LineRateTarget = 1.02; // transfer phase wall / wire time, paced
constexpr double CpuShareTarget = 1.0;  // percent of wall time in the transfer phase, paced
constexpr double OverheadTarget = 2.0;  // engine / raw loop, unpaced
constexpr double PeakMemoryTarget = 40; // MiB

enum class Direction { Download, Upload };

const char* name(Direction direction) {
    return direction == Direction::Download ? "download" : "upload";
}

struct Setup {
    QString home;
    QString image;
    QString uploaded;
    int blocks = 1024;
};

// One run of the command-line program, measured from outside.
struct EngineRun {
    bool ok = false;
    double phaseSeconds = 0;
    double phaseCpuSeconds = 0;
    qint64 phaseWakeUps = 0;
    ChildResult process;
};

EngineRun engineRun(const Setup& setup, Direction direction, int speed) {
    QStringList arguments;
    if (direction == Direction::Download) {
        arguments << QStringLiteral("download") << setup.image;
    } else {
        QFile::remove(setup.uploaded);
        arguments << QStringLiteral("upload") << setup.uploaded << QStringLiteral("--blocks")
                  << QString::number(setup.blocks);
    }
    arguments << QStringLiteral("--port") << QStringLiteral("COM1") << QStringLiteral("--baud")
              << QString::number(speed);
    EngineRun run;
    double startSeconds = -1;
    ProcessSample startSample;
    bool completed = false;
    int contactSpeed = 0;
    run.process = runMeasured(
        binDir() + QStringLiteral("/kestrova-flash"), arguments,
        [&](const QByteArray& line, double seconds, const ProcessSample& sample) {
            if (line.startsWith("Contact established at ")) {
                QByteArray digits = line.mid(23); // "115200bps."
                digits.truncate(digits.indexOf("bps"));
                contactSpeed = digits.toInt();
            } else if (line.startsWith("Start time:")) {
                startSeconds = seconds;
                startSample = sample;
            } else if (line.endsWith("was completed successfully.") && startSeconds >= 0) {
                run.phaseSeconds = seconds - startSeconds;
                run.phaseCpuSeconds = sample.cpuSeconds - startSample.cpuSeconds;
                run.phaseWakeUps = sample.wakeUps - startSample.wakeUps;
                completed = true;
            }
        });
    run.ok = completed && run.process.exitCode == 0 && run.phaseSeconds > 0;
    if (run.ok && contactSpeed != speed) {
        std::printf("  the program talked at %d bit/s instead of %d\n", contactSpeed, speed);
        run.ok = false;
    }
    return run;
}

// ---- the minimal raw loop: plain termios, blocking reads with poll() ----

bool setSpeed(int fd, speed_t speed) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads exactly `count` bytes, giving up after `timeoutMs` of silence.
QByteArray readCount(int fd, int count, int timeoutMs = 2000) {
    QByteArray bytes;
    char buffer[512];
    while (bytes.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        const ssize_t n =
            ::read(fd, buffer, size_t(qMin<qsizetype>(sizeof buffer, count - bytes.size())));
        if (n <= 0)
            return {};
        bytes.append(buffer, n);
    }
    return bytes;
}

bool rawLinkUp(int fd, int mode, int speed) {
    using namespace FlashMessages;
    if (!setSpeed(fd, B9600))
        return false;
    QByteArray ready;
    for (int tries = 0; tries < 50 && ready.isEmpty(); ++tries) {
        writeAll(fd, fixedMessage(REQ_POLL));
        ready = readCount(fd, 4, 100);
    }
    if (ready.isEmpty())
        return false;
    const bool fast = speed == 115200;
    writeAll(fd, fixedMessage(mode) + fixedMessage(fast ? REQ_BAUD_115200 : REQ_BAUD_57600));
    if (readCount(fd, 4).isEmpty() || !setSpeed(fd, fast ? B115200 : B57600))
        return false;
    return !readCount(fd, 4).isEmpty();
}

struct RawRun {
    bool ok = false;
    double phaseSeconds = 0;
    double cpuSeconds = 0;
};

RawRun rawRun(const QString& device, Direction direction, const QByteArray& image, int blocks,
              int speed) {
    using namespace FlashMessages;
    RawRun run;
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return run;
    const bool upload = direction == Direction::Upload;
    if (rawLinkUp(fd, upload ? REQ_MODE_UPLOAD : REQ_MODE_DOWNLOAD, speed)) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = ownCpuSeconds();
        bool ok = true;
        for (int block = 0; block < blocks && ok; ++block) {
            const quint8 low = quint8(block & 0xFF);
            const quint8 high = quint8(block >> 8);
            const QByteArray request =
                upload ? uploadRequest(low, high)
                       : downloadBlock(low, high, image.mid(qsizetype(block) * 256, 256));
            ok = writeAll(fd, request) && !readCount(fd, upload ? 260 : 4).isEmpty();
        }
        run.phaseSeconds = double(clock.nsecsElapsed()) / 1e9;
        run.cpuSeconds = ownCpuSeconds() - cpuStart;
        run.ok = ok;
        writeAll(fd, fixedMessage(REQ_REBOOT));
    }
    ::close(fd);
    return run;
}

// A fresh simulated unit for every run, mapped as COM1.
struct Unit {
    explicit Unit(const Setup& setup, bool paced)
        : sim(paced ? QStringList{QStringLiteral("--pace")} : QStringList{}) {
        ok = !sim.path().isEmpty() &&
             writePortMapFile(setup.home + QStringLiteral("/Kestrova.ini"), {{1, sim.path()}});
    }
    SimProcess sim;
    bool ok = false;
};

// Figures of one paced direction and speed, over all runs.
struct PacedFigures {
    QList<double> phaseRatio, rawRatio, above, processSeconds, phaseSeconds;
    QList<double> phaseCpu, processCpu, rawCpu, wakeUpsPerSecond, peakMiB;
    int failures = 0;
};

PacedFigures pacedFigures(const Setup& setup, const QByteArray& image, Direction direction,
                          int speed, int runs) {
    PacedFigures f;
    const double wire = wireSeconds(qint64(setup.blocks) * WireBytesPerBlock, speed);
    for (int i = 0; i < runs; ++i) {
        EngineRun engine;
        RawRun raw;
        {
            Unit unit(setup, true);
            if (unit.ok)
                engine = engineRun(setup, direction, speed);
        }
        {
            Unit unit(setup, true);
            if (unit.ok)
                raw = rawRun(unit.sim.path(), direction, image, setup.blocks, speed);
        }
        if (!engine.ok || !raw.ok) {
            ++f.failures;
            std::printf("  run %d failed (program %d, raw loop %d)\n", i + 1, engine.ok, raw.ok);
            continue;
        }
        f.phaseSeconds << engine.phaseSeconds;
        f.processSeconds << engine.process.wallSeconds;
        f.phaseRatio << engine.phaseSeconds / wire;
        f.rawRatio << raw.phaseSeconds / wire;
        f.above << 100 * (engine.phaseSeconds - raw.phaseSeconds) / wire;
        f.phaseCpu << 100 * engine.phaseCpuSeconds / engine.phaseSeconds;
        f.processCpu << 100 * engine.process.cpuSeconds / engine.process.wallSeconds;
        f.rawCpu << 100 * raw.cpuSeconds / raw.phaseSeconds;
        f.wakeUpsPerSecond << double(engine.phaseWakeUps) / engine.phaseSeconds;
        f.peakMiB << double(engine.process.peakKiB) / 1024;
    }
    return f;
}

struct Tally {
    int met = 0;
    int missed = 0;
    void add(bool ok) { ++(ok ? met : missed); }
};

void printPaced(const PacedFigures& f, double wire, Tally* tally) {
    printFigure(QStringLiteral("  transfer phase, s (wire time %1 s)").arg(wire, 0, 'f', 2),
                f.phaseSeconds, 2);
    printFigure(QStringLiteral("  whole process, s"), f.processSeconds, 2);
    tally->add(printVerdict(QStringLiteral("  transfer phase wall / wire time"), f.phaseRatio,
                            Compare::AtMost, LineRateTarget));
    printFigure(QStringLiteral("    raw loop wall / wire time (the simulator's floor)"),
                f.rawRatio);
    printFigure(QStringLiteral("    program above raw loop, % of wire time"), f.above, 2);
    tally->add(printVerdict(QStringLiteral("  CPU / wall, transfer phase, %"), f.phaseCpu,
                            Compare::Below, CpuShareTarget, 2));
    printFigure(QStringLiteral("  CPU / wall, whole process, %"), f.processCpu, 2);
    printFigure(QStringLiteral("    raw loop CPU / wall, %"), f.rawCpu, 2);
    printFigure(QStringLiteral("  wake-ups per second, transfer phase"), f.wakeUpsPerSecond, 0);
    tally->add(printVerdict(QStringLiteral("  peak memory, MiB"), f.peakMiB, Compare::Below,
                            PeakMemoryTarget, 1));
}

// Unpaced, the pseudo-terminal moves bytes as fast as both sides take them: what the program
// spends per block shows against the raw loop.
bool overheadFigures(const Setup& setup, const QByteArray& image, int runs, Tally* tally) {
    constexpr int Speed = 115200;
    QList<double> ratio[2], engineSeconds[2], rawSeconds[2];
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        for (const Direction direction : {Direction::Download, Direction::Upload}) {
            const int d = int(direction);
            EngineRun engine;
            RawRun raw;
            {
                Unit unit(setup, false);
                if (unit.ok)
                    engine = engineRun(setup, direction, Speed);
            }
            {
                Unit unit(setup, false);
                if (unit.ok)
                    raw = rawRun(unit.sim.path(), direction, image, setup.blocks, Speed);
            }
            if (!engine.ok || !raw.ok) {
                ok = false;
                std::printf("  unpaced %s run %d failed (program %d, raw loop %d)\n",
                            name(direction), i + 1, engine.ok, raw.ok);
                continue;
            }
            engineSeconds[d] << engine.phaseSeconds;
            rawSeconds[d] << raw.phaseSeconds;
            ratio[d] << engine.phaseSeconds / raw.phaseSeconds;
        }
    }
    for (const Direction direction : {Direction::Download, Direction::Upload}) {
        const int d = int(direction);
        printHeading(QStringLiteral("unpaced %1 at %2 bit/s")
                         .arg(QLatin1String(name(direction)))
                         .arg(Speed));
        printFigure(QStringLiteral("  program transfer phase, s"), engineSeconds[d]);
        printFigure(QStringLiteral("  raw loop, s"), rawSeconds[d]);
        tally->add(printVerdict(QStringLiteral("  program / raw loop"), ratio[d], Compare::AtMost,
                                OverheadTarget));
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as soon as it is measured
    const Options options = parseOptions(app.arguments(), Usage);
    if (!options.ok)
        return 64;
    // Sizes the program accepts for an image without a model marker and may send at 115200
    // bit/s (a 64 KiB image is the smaller family's, sent at 57600 whatever is asked).
    if (!QList<int>{256, 512, 1024}.contains(options.sizeKiB)) {
        std::fprintf(stderr, "%s", Usage);
        return 64;
    }
    QTemporaryDir home;
    Setup setup;
    setup.home = home.path();
    setup.blocks = options.sizeKiB * 4;
    setup.image = home.filePath(QStringLiteral("Bench.bin"));
    setup.uploaded = home.filePath(QStringLiteral("Uploaded.bin"));
    // The programs keep their settings and log in the temporary folder.
    qputenv("KESTROVA_HOME", setup.home.toLocal8Bit());
    const QByteArray image = unclassifiedImage(setup.blocks);
    if (!writeFile(setup.image, image))
        return 1;
    std::printf("image: %d blocks (%lld bytes), %d runs per figure; median [min .. max]\n",
                setup.blocks, qlonglong(image.size()), options.runs);

    Tally tally;
    bool ok = overheadFigures(setup, image, options.runs, &tally);
    for (const int speed : {57600, 115200}) {
        for (const Direction direction : {Direction::Download, Direction::Upload}) {
            const double wire = wireSeconds(qint64(setup.blocks) * WireBytesPerBlock, speed);
            printHeading(QStringLiteral("paced %1 at %2 bit/s")
                             .arg(QLatin1String(name(direction)))
                             .arg(speed));
            const PacedFigures f = pacedFigures(setup, image, direction, speed, options.runs);
            ok = ok && f.failures == 0;
            printPaced(f, wire, &tally);
        }
    }
    std::printf("\n%d targets met, %d missed%s\n", tally.met, tally.missed,
                ok ? "" : "; some runs failed");
    return ok ? 0 : 1;
}
