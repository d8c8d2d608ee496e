// SPDX-License-Identifier: MIT
// Measures a Download through a network device server against the same Download over the
// pseudo-terminal directly, in one run: the simulated unit (its own process) paces its bytes at
// 115200 bit/s; the engine reaches it once as COM1 (its pseudo-terminal) and once as COM2
// (rfc2217://127.0.0.1:PORT, a ser2net of the benchmark's own on the loopback in front of that
// pseudo-terminal). Prints both times and their ratio; target: at most 1.05.
//
// The same block exchange is also measured one level down, through the line classes alone (the
// network line against a plain pseudo-terminal line, both event-driven): that figure shows
// what the network line itself costs. The benchmark's ser2net forwards each byte from the port at
// once
// ("chardelay: false"); with its default, which waits for more bytes from the port before
// sending them on, each acknowledge is held back by a few character times.
// Usage: bench-netbench [--quick]   (--quick: a 256 KiB image, for a fast look)

#include "engine/flashmessages.h"
#include "engine/serialflash.h"
#include "platform/rfc2217line.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <QSocketNotifier>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Setup {
    QString binDir;
    QString home;
    QString image;
    int blocks = 4096;
};

QByteArray benchImage(int blocks) {
    // Unclassified (no family marker), so the engine may use 115200 bit/s and needs no
    // identification; a repeatable byte pattern with many FF bytes, which the network line
    // sends doubled.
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

// Runs the event loop until `done` holds (checked every 10 ms) or `ms` have passed.
template <typename Predicate> bool waitUntil(Predicate done, int ms) {
    const QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    tick.start(10);
    if (!done())
        loop.exec();
    return done();
}

// The port that process `pid` listens on at 127.0.0.1, found through its own sockets; 0 when
// none.
quint16 listeningPort(qint64 pid) {
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::Files)) {
        const QString target = fd.symLinkTarget();
        const qsizetype open = target.indexOf(QLatin1String("socket:["));
        if (open >= 0)
            inodes.insert(target.mid(open + 8).chopped(1).toLatin1());
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (inodes.isEmpty() || !table.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[3] == "0A" && fields[1].startsWith("0100007F:") &&
            inodes.contains(fields[9]))
            return quint16(fields[1].mid(9).toUInt(nullptr, 16));
    }
    return 0;
}

// A paced simulated unit in its own process, and a ser2net serving its pseudo-terminal; both
// stopped when this goes out of scope. COM1 is the pseudo-terminal, COM2 the network port.
class Bench {
public:
    explicit Bench(const Setup& setup) {
        sim_.start(setup.binDir + QStringLiteral("/kestrova-unitsim"),
                   {QStringLiteral("--print-path"), QStringLiteral("--pace")});
        if (!sim_.waitForReadyRead(5000))
            return;
        const QString path = QString::fromUtf8(sim_.readLine()).trimmed();
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (path.isEmpty() || program.isEmpty()) {
            std::printf("%s\n", program.isEmpty() ? "ser2net not found (scripts/install-deps.sh)"
                                                  : "simulated unit did not start");
            return;
        }
        const QString config = setup.home + QStringLiteral("/ser2net.yaml");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("connection: &unit\n"
                                  "  accepter: telnet(rfc2217),tcp,127.0.0.1,0\n"
                                  "  connector: serialdev,%1,9600n81,local\n"
                                  "  options:\n"
                                  "    chardelay: false\n")
                       .arg(path)
                       .toUtf8());
        file.close();
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start(program,
                      {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config});
        quint16 port = 0;
        if (!server_.waitForStarted(5000) ||
            !waitUntil([&]() { return (port = listeningPort(server_.processId())) != 0; }, 5000)) {
            std::printf("ser2net did not start\n");
            return;
        }
        QFile ini(setup.home + QStringLiteral("/Kestrova.ini"));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        path_ = path;
        network_ = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
        ini.write("[PortMap]\r\nAuto=No\r\nCOM1=" + path.toUtf8() +
                  "\r\nCOM2=" + network_.toUtf8() + "\r\n");
        ready_ = true;
    }
    ~Bench() {
        for (QProcess* p : {&server_, &sim_}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }
    bool ready() const { return ready_; }
    QString path() const { return path_; }
    QString networkName() const { return network_; }

private:
    QString path_;
    QString network_;
    QProcess sim_;
    QProcess server_;
    bool ready_ = false;
};

struct Timed {
    bool ok = false;
    double seconds = 0;
    QString failure;
};

// One Download on COM `port`; the clock runs from contact (Progress with block 0) to the
// success text.
Timed download(const Setup& setup, int port) {
    SerialFlash engine;
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = 20;
    engine.setTimeouts(timeouts);
    engine.setCommPort(qint16(port));
    engine.setBaudRate(QStringLiteral("115200"));
    engine.setFileName(setup.image);
    Timed timed;
    QElapsedTimer clock;
    QObject::connect(&engine, &SerialFlash::Progress, [&](qint16 block, qint16) {
        if (block == 0)
            clock.start();
    });
    QObject::connect(&engine, &SerialFlash::Message, [&](const QString& text) {
        if (text.endsWith(QLatin1String("was completed successfully.")) && clock.isValid()) {
            timed.seconds = double(clock.nsecsElapsed()) / 1e9;
            timed.ok = true;
        } else if (!text.trimmed().isEmpty()) {
            timed.failure = text;
        }
    });
    engine.Execute(2);
    return timed;
}

// ---- line level ----

// The pseudo-terminal as a line: raw mode, speed through termios, reads on a notifier.
class PtyLine : public SerialLine {
public:
    explicit PtyLine(const QString& path)
        : path_(path) {}
    ~PtyLine() override { close(); }
    bool open(const LineSettings& settings, const QString&) override {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0 || !setSettings(settings))
            return false;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this]() {
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                input_.append(buffer, n);
                Q_EMIT readyRead();
            }
        });
        return true;
    }
    void close() override {
        delete notifier_;
        notifier_ = nullptr;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const override { return fd_ >= 0; }
    bool setSettings(const LineSettings& settings) override {
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0)
            return false;
        cfmakeraw(&tio);
        const speed_t speed = settings.speed == 115200  ? B115200
                              : settings.speed == 57600 ? B57600
                                                        : B9600;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        return tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    void write(const QByteArray& bytes) override {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    }
    QByteArray readAll() override {
        QByteArray out;
        out.swap(input_);
        return out;
    }
    qint64 bytesAvailable() const override { return input_.size(); }
    void clearInput() override { input_.clear(); }
    int errorNumber() const override { return 0; }
    QString errorText() const override { return {}; }

private:
    QString path_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray input_;
};

// Link-up at 9600 bit/s, the switch to 115200, then every block of the image, each sent once
// the previous one is acknowledged, as the engine does. The clock covers the blocks.
Timed lineDownload(SerialLine& line, const QByteArray& image, int blocks) {
    using namespace FlashMessages;
    Timed timed;
    LineSettings settings;
    if (!line.open(settings, QStringLiteral("COM1"))) {
        timed.failure = line.errorText();
        return timed;
    }
    enum Stage { Polling, Switching, Waiting, Blocks, Done } stage = Polling;
    int block = 0;
    QElapsedTimer clock;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &line, [&]() { line.write(fixedMessage(REQ_POLL)); });
    auto sendBlock = [&]() {
        line.write(downloadBlock(quint8(block & 0xFF), quint8(block >> 8),
                                 image.mid(qsizetype(block) * 256, 256)));
    };
    QObject::connect(&line, &SerialLine::readyRead, &line, [&]() {
        if (line.bytesAvailable() < 4)
            return;
        const QByteArray reply = line.readAll();
        switch (stage) {
        case Polling:
            if (requestCode(reply) != RX_READY)
                return;
            poll.stop();
            stage = Switching;
            line.write(fixedMessage(REQ_MODE_DOWNLOAD) + fixedMessage(REQ_BAUD_115200));
            return;
        case Switching:
            stage = Waiting;
            settings.speed = 115200;
            line.setSettings(settings);
            return;
        case Waiting:
            stage = Blocks;
            clock.start();
            sendBlock();
            return;
        case Blocks:
            if (requestCode(reply) != RX_ACK) {
                timed.failure = QStringLiteral("block %1 not acknowledged").arg(block);
                loop.quit();
                return;
            }
            line.clearInput(); // as the engine does after each acknowledge
            if (++block < blocks) {
                sendBlock();
                return;
            }
            timed.seconds = double(clock.nsecsElapsed()) / 1e9;
            timed.ok = true;
            stage = Done;
            loop.quit();
            return;
        case Done:
            return;
        }
    });
    QObject::connect(&line, &SerialLine::lineLost, &loop, [&](const QString& reason) {
        timed.failure = reason;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    poll.start(20);
    line.write(fixedMessage(REQ_POLL));
    loop.exec();
    line.write(fixedMessage(REQ_REBOOT));
    line.close();
    if (!timed.ok && timed.failure.isEmpty())
        timed.failure = QStringLiteral("no answer");
    return timed;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    std::printf("image: %d blocks (%lld bytes), unit paced at 115200 bit/s\n", setup.blocks,
                qlonglong(image.size()));

    Timed lineDirect, lineNetwork;
    {
        Bench bench(setup);
        if (!bench.ready())
            return 1;
        PtyLine line(bench.path());
        lineDirect = lineDownload(line, image, setup.blocks);
    }
    {
        Bench bench(setup);
        if (!bench.ready())
            return 1;
        Rfc2217Line line(bench.networkName());
        lineNetwork = lineDownload(line, image, setup.blocks);
    }
    bool lineOk = lineDirect.ok && lineNetwork.ok;
    if (lineOk) {
        const double ratio = lineNetwork.seconds / lineDirect.seconds;
        std::printf("line level: pseudo-terminal %.3f s, through ser2net %.3f s\n",
                    lineDirect.seconds, lineNetwork.seconds);
        std::printf("%-58s %8.3f   (target <= 1.05) %s\n", "line level: network / direct", ratio,
                    ratio <= 1.05 ? "ok" : "MISSED");
        lineOk = ratio <= 1.05;
    } else {
        std::printf("line level failed: direct %s, network %s\n",
                    qPrintable(lineDirect.ok ? QStringLiteral("ok") : lineDirect.failure),
                    qPrintable(lineNetwork.ok ? QStringLiteral("ok") : lineNetwork.failure));
    }

    Timed direct, network;
    {
        Bench bench(setup);
        if (!bench.ready())
            return 1;
        direct = download(setup, 1);
    }
    {
        Bench bench(setup);
        if (!bench.ready())
            return 1;
        network = download(setup, 2);
    }
    if (direct.ok)
        std::printf("engine, direct (pseudo-terminal): %.3f s\n", direct.seconds);
    if (!direct.ok || !network.ok) {
        if (!direct.ok)
            std::printf("direct download failed: %s\n", qPrintable(direct.failure));
        if (!network.ok)
            std::printf("network download failed: %s\n", qPrintable(network.failure));
        return 1;
    }
    const double ratio = network.seconds / direct.seconds;
    std::printf("engine, through ser2net (RFC 2217 on the loopback): %.3f s\n", network.seconds);
    std::printf("%-58s %8.3f   (target <= 1.05) %s\n", "engine: network / direct", ratio,
                ratio <= 1.05 ? "ok" : "MISSED");
    return ratio <= 1.05 && lineOk ? 0 : 1;
}
