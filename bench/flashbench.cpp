// Measures the flash engine against the simulated unit with a 1 MiB image:
//   (a) line-rate efficiency: the simulator paces bytes at 115200 bit/s 8N1; wall time of the
//       block transfer divided by the time its bytes need on the wire;
//   (b) overhead: unpaced, wall time of the block transfer divided by that of a minimal raw
//       read/write loop doing the same exchange over a pseudo-terminal;
//   (c) the engine's CPU time as a share of wall time during the paced transfer (the
//       simulator runs as a separate process, so only the engine's CPU is counted);
//   (d) peak memory of kestrova-flash doing a 1 MiB download.
// Usage: bench-flashbench [--quick]   (--quick: a 256 KiB image, for a fast look)

#include "engine/flashmessages.h"
#include "engine/serialflash.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int Speed = 115200;
constexpr int BitsPerByte = 10; // 8N1: start bit, 8 data bits, stop bit

struct Timed {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

struct Setup {
    QString binDir;
    QString home;
    QString image;
    int blocks = 4096;
};

double cpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wire seconds of one block exchange at 115200 bit/s: download 262 out + 4 back, upload
// 6 out + 260 back.
double wireSeconds(int blocks) {
    return double(blocks) * (262 + 4) * BitsPerByte / Speed;
}

// A simulated unit in its own process; stopped when this goes out of scope.
class SimProcess {
public:
    SimProcess(const Setup& setup, bool paced) {
        QStringList arguments{QStringLiteral("--print-path")};
        if (paced)
            arguments << QStringLiteral("--pace");
        process_.start(setup.binDir + QStringLiteral("/kestrova-unitsim"), arguments);
        if (process_.waitForReadyRead(5000))
            path_ = QString::fromUtf8(process_.readLine()).trimmed();
        QFile ini(setup.home + QStringLiteral("/Kestrova.ini"));
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ini.write("[PortMap]\r\nAuto=No\r\nCOM1=" + path_.toUtf8() + "\r\n");
    }
    ~SimProcess() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    QString path() const { return path_; }

private:
    QProcess process_;
    QString path_;
};

// One engine run; the clock runs from contact (Progress with block 0) to the success text.
Timed engineRun(int method, const QString& file, int blocks) {
    SerialFlash engine;
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = 20;
    engine.setTimeouts(timeouts);
    engine.setCommPort(1);
    engine.setBaudRate(QStringLiteral("115200"));
    engine.setFileName(file);
    engine.setUploadBlock(qint16(blocks));
    Timed timed;
    QElapsedTimer clock;
    double cpuStart = 0;
    QObject::connect(&engine, &SerialFlash::Progress, [&](qint16 block, qint16) {
        if (block == 0) {
            clock.start();
            cpuStart = cpuNow();
        }
    });
    QObject::connect(&engine, &SerialFlash::Message, [&](const QString& text) {
        if (text.endsWith(QLatin1String("was completed successfully.")) && clock.isValid()) {
            timed.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
            timed.cpuSeconds = cpuNow() - cpuStart;
            timed.ok = true;
        }
    });
    engine.Execute(method);
    return timed;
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

bool rawLinkUp(int fd, int mode) {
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
    writeAll(fd, fixedMessage(mode) + fixedMessage(REQ_BAUD_115200));
    if (readCount(fd, 4).isEmpty() || !setSpeed(fd, B115200))
        return false;
    return !readCount(fd, 4).isEmpty();
}

Timed rawRun(const QString& device, bool upload, const QByteArray& image, int blocks) {
    using namespace FlashMessages;
    Timed timed;
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return timed;
    if (rawLinkUp(fd, upload ? REQ_MODE_UPLOAD : REQ_MODE_DOWNLOAD)) {
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        for (int block = 0; block < blocks && ok; ++block) {
            const quint8 low = quint8(block & 0xFF);
            const quint8 high = quint8(block >> 8);
            const QByteArray request = upload
                                           ? uploadRequest(low, high)
                                           : downloadBlock(low, high, image.mid(block * 256, 256));
            ok = writeAll(fd, request) && !readCount(fd, upload ? 260 : 4).isEmpty();
        }
        timed.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
        timed.ok = ok;
        writeAll(fd, fixedMessage(REQ_REBOOT));
    }
    ::close(fd);
    return timed;
}

// ---- peak memory of the command-line program ----

long flashPeakKiB(const Setup& setup) {
    SimProcess sim(setup, false);
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const QByteArray program = (setup.binDir + QStringLiteral("/kestrova-flash")).toLocal8Bit();
        const QByteArray image = setup.image.toLocal8Bit();
        execl(program.constData(), "kestrova-flash", "download", image.constData(), "--port",
              "COM1", "--baud", "115200", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// ---- figures ----

void printRatio(const char* label, double value, double target, bool below) {
    const bool met = below ? value < target : value <= target;
    std::printf("%-58s %8.3f   target %s %.2f  %s\n", label, value, below ? "<" : "<=", target,
                met ? "met" : "MISSED");
}

QByteArray benchImage(int blocks) {
    // Unclassified (no family marker), so the engine may use 115200 bit/s and needs no
    // identification; a repeatable byte pattern.
    QByteArray image(blocks * 256, '\0');
    quint32 x = 12345;
    for (char& c : image) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    for (qsizetype offset : {qsizetype(0), qsizetype(0x3000), qsizetype(0x10000)})
        image.replace(offset, 4, QByteArray(4, '\0'));
    return image;
}

// The raw loop against the same paced simulator: what is left above 1 here is the
// simulator's own delay (its wake-ups and pacing), not the engine's.
void pacedReference(const Setup& setup, const QByteArray& image, double wire) {
    Timed rawDown, rawUp;
    {
        SimProcess sim(setup, true);
        rawDown = rawRun(sim.path(), false, image, setup.blocks);
    }
    {
        SimProcess sim(setup, true);
        rawUp = rawRun(sim.path(), true, image, setup.blocks);
    }
    if (!rawDown.ok || !rawUp.ok) {
        std::printf("paced raw loop failed (download %d, upload %d)\n", rawDown.ok, rawUp.ok);
        return;
    }
    std::printf("%-58s %8.3f   (reference)\n", "    raw loop download wall / wire time",
                rawDown.wallSeconds / wire);
    std::printf("%-58s %8.3f   (reference)\n", "    raw loop upload wall / wire time",
                rawUp.wallSeconds / wire);
}

bool lineRateFigures(const Setup& setup, const QByteArray& image, double* cpuShare) {
    const QString uploaded = setup.home + QStringLiteral("/Uploaded.bin");
    Timed down, up;
    {
        SimProcess sim(setup, true);
        down = engineRun(2, setup.image, 0);
    }
    {
        SimProcess sim(setup, true);
        up = engineRun(1, uploaded, setup.blocks);
    }
    if (!down.ok || !up.ok) {
        std::printf("paced run failed (download %d, upload %d)\n", down.ok, up.ok);
        return false;
    }
    const double wire = wireSeconds(setup.blocks);
    std::printf("paced at 115200 bit/s: download %.2f s, upload %.2f s, wire time %.2f s each\n",
                down.wallSeconds, up.wallSeconds, wire);
    std::printf("engine CPU: download %.3f s (%.2f %%), upload %.3f s (%.2f %%)\n", down.cpuSeconds,
                100 * down.cpuSeconds / down.wallSeconds, up.cpuSeconds,
                100 * up.cpuSeconds / up.wallSeconds);
    printRatio("(a) download wall / wire time", down.wallSeconds / wire, 1.02, false);
    printRatio("(a) upload wall / wire time", up.wallSeconds / wire, 1.02, false);
    pacedReference(setup, image, wire);
    *cpuShare = (down.cpuSeconds + up.cpuSeconds) / (down.wallSeconds + up.wallSeconds);
    return true;
}

bool overheadFigures(const Setup& setup, const QByteArray& image) {
    const QString uploaded = setup.home + QStringLiteral("/Uploaded.bin");
    Timed down, up, rawDown, rawUp;
    {
        SimProcess sim(setup, false);
        down = engineRun(2, setup.image, 0);
    }
    {
        SimProcess sim(setup, false);
        up = engineRun(1, uploaded, setup.blocks);
    }
    {
        SimProcess sim(setup, false);
        rawDown = rawRun(sim.path(), false, image, setup.blocks);
    }
    {
        SimProcess sim(setup, false);
        rawUp = rawRun(sim.path(), true, image, setup.blocks);
    }
    if (!down.ok || !up.ok || !rawDown.ok || !rawUp.ok) {
        std::printf("unpaced run failed (engine %d/%d, raw %d/%d)\n", down.ok, up.ok, rawDown.ok,
                    rawUp.ok);
        return false;
    }
    std::printf("unpaced: engine download %.3f s, upload %.3f s; raw loop %.3f s, %.3f s\n",
                down.wallSeconds, up.wallSeconds, rawDown.wallSeconds, rawUp.wallSeconds);
    printRatio("(b) download engine / raw loop", down.wallSeconds / rawDown.wallSeconds, 2, false);
    printRatio("(b) upload engine / raw loop", up.wallSeconds / rawUp.wallSeconds, 2, false);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as soon as it is measured
    QTemporaryDir home;
    Setup setup;
    setup.binDir = QCoreApplication::applicationDirPath();
    setup.home = home.path();
    setup.blocks = app.arguments().contains(QStringLiteral("--quick")) ? 1024 : 4096;
    setup.image = home.filePath(QStringLiteral("Bench.bin"));
    qputenv("KESTROVA_HOME", setup.home.toLocal8Bit());
    const QByteArray image = benchImage(setup.blocks);
    QFile file(setup.image);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return 1;
    file.close();
    std::printf("image: %d blocks (%lld bytes)\n", setup.blocks, qlonglong(image.size()));

    bool ok = overheadFigures(setup, image);
    double cpuShare = 0;
    ok = lineRateFigures(setup, image, &cpuShare) && ok;
    if (ok)
        printRatio("(c) engine CPU / wall time, paced, percent", cpuShare * 100, 5, true);
    const long peak = flashPeakKiB(setup);
    if (peak < 0) {
        std::printf("kestrova-flash download failed\n");
        return 1;
    }
    printRatio("(d) kestrova-flash peak memory, MiB", double(peak) / 1024, 40, true);
    return ok ? 0 : 1;
}
