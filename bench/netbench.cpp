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

#include "benchsupport.h"
#include "engine/flashmessages.h"
#include "engine/serialflash.h"
#include "fixtures/deviceserver.h"
#include "fixtures/portmaptext.h"
#include "platform/rfc2217line.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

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

// A paced simulated unit in its own process, and a ser2net serving its pseudo-terminal; both
// stopped when this goes out of scope. COM1 is the pseudo-terminal, COM2 the network port.
class ServedUnit {
public:
    explicit ServedUnit(const Setup& setup)
        : sim_({QStringLiteral("--pace")}) {
        if (!haveSer2net() || sim_.path().isEmpty()) {
            std::printf("%s\n", !haveSer2net() ? "ser2net not found (scripts/install-deps.sh)"
                                               : "simulated unit did not start");
            return;
        }
        server_.options = {QStringLiteral("chardelay: false")};
        if (!server_.start(sim_.path())) {
            std::printf("ser2net did not start\n");
            return;
        }
        ready_ = writePortMapFile(setup.home + QStringLiteral("/Kestrova.ini"),
                                  {{1, sim_.path()}, {2, server_.name()}});
    }
    bool ready() const { return ready_; }
    QString path() const { return sim_.path(); }
    QString networkName() const { return server_.name(); }

private:
    Bench::SimProcess sim_;
    DeviceServer server_;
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
    const QByteArray image = Bench::unclassifiedImage(setup.blocks);
    QFile file(setup.image);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return 1;
    file.close();
    std::printf("image: %d blocks (%lld bytes), unit paced at 115200 bit/s\n", setup.blocks,
                qlonglong(image.size()));

    Timed lineDirect, lineNetwork;
    {
        ServedUnit bench(setup);
        if (!bench.ready())
            return 1;
        PtyLine line(bench.path());
        lineDirect = lineDownload(line, image, setup.blocks);
    }
    {
        ServedUnit bench(setup);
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
        ServedUnit bench(setup);
        if (!bench.ready())
            return 1;
        direct = download(setup, 1);
    }
    {
        ServedUnit bench(setup);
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
