// SPDX-License-Identifier: MIT
// Measures one kestrova-flash programming several simulated units at once. Each unit is a
// kestrova-unitsim process pacing its bytes at the line rate (115200 bit/s 8N1); kestrova-flash
// downloads the same image to all of them with --ports. For N = 1, 4, 8 and 16 units it
// prints the wall time divided by that of N = 1, and the CPU time of the kestrova-flash
// process as a share of its wall time (of one core).
// Usage: bench-multibench [--quick]   (--quick: a 256 KiB image instead of 512 KiB; an image
// without a size tag must be 64, 256 or 512 KiB or 1 MiB, and one of 64 KiB goes at 57600
// bit/s only)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray benchImage(int blocks) {
    // Unclassified (no family marker), so the engine may use 115200 bit/s and needs no
    // identification; a repeatable byte pattern.
    QByteArray image(blocks * 256, '\0');
    quint32 x = 54321;
    for (char& c : image) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    for (qsizetype offset : {qsizetype(0), qsizetype(0x3000), qsizetype(0x10000)}) {
        if (offset + 4 <= image.size())
            image.replace(offset, 4, QByteArray(4, '\0'));
    }
    return image;
}

// Simulated units in processes of their own, mapped to COM1 ... COMn; stopped on destruction.
class Units {
public:
    Units(const QString& binDir, const QString& home, int count) {
        QByteArray ini = "[PortMap]\r\nAuto=No\r\n";
        for (int i = 1; i <= count; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(binDir + QStringLiteral("/kestrova-unitsim"),
                           {QStringLiteral("--print-path"), QStringLiteral("--pace")});
            if (!process->waitForReadyRead(5000))
                return;
            const QByteArray path = process->readLine().trimmed();
            ini += "COM" + QByteArray::number(i) + '=' + path + "\r\n";
            m_processes.push_back(std::move(process));
        }
        QFile file(home + QStringLiteral("/Kestrova.ini"));
        m_ok =
            file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(ini) == ini.size();
    }
    ~Units() {
        for (const auto& process : m_processes)
            process->terminate();
        for (const auto& process : m_processes)
            process->waitForFinished(5000);
    }
    bool ok() const { return m_ok; }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    bool m_ok = false;
};

struct Timed {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

double seconds(const timeval& time) {
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// One kestrova-flash run over COM1 ... COMn, its stdout thrown away.
Timed flashRun(const QString& binDir, const QString& image, int count) {
    QByteArray ports;
    for (int i = 1; i <= count; ++i)
        ports += (i > 1 ? "," : "") + QByteArray("COM") + QByteArray::number(i);
    const QByteArray program = (binDir + QStringLiteral("/kestrova-flash")).toLocal8Bit();
    const QByteArray file = image.toLocal8Bit();
    QElapsedTimer clock;
    clock.start();
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program.constData(), "kestrova-flash", "download", file.constData(), "--ports",
              ports.constData(), "--baud", "115200", "--no-log", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    Timed timed;
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return timed;
    timed.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
    timed.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    timed.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return timed;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    const QString binDir = QCoreApplication::applicationDirPath();
    const int blocks = app.arguments().contains(QStringLiteral("--quick")) ? 1024 : 2048;
    const QString image = home.filePath(QStringLiteral("Bench.bin"));
    qputenv("KESTROVA_HOME", home.path().toLocal8Bit());
    const QByteArray bytes = benchImage(blocks);
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();
    std::printf("image: %d blocks (%lld bytes), each unit paced at 115200 bit/s\n", blocks,
                qlonglong(bytes.size()));
    std::printf("%5s %10s %12s %14s\n", "units", "wall (s)", "wall / N=1", "CPU % of core");

    struct Target {
        int units;
        double ratio; // largest wall time ratio allowed, 0: none
        double cpu;   // largest CPU share in percent allowed, 0: none
    };
    const Target targets[] = {{1, 0, 0}, {4, 0, 0}, {8, 1.05, 5}, {16, 1.10, 0}};
    double single = 0;
    bool allMet = true;
    for (const Target& target : targets) {
        const Units units(binDir, home.path(), target.units);
        if (!units.ok()) {
            std::printf("cannot start %d simulated units\n", target.units);
            return 1;
        }
        const Timed timed = flashRun(binDir, image, target.units);
        if (!timed.ok) {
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
