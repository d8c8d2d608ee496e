// SPDX-License-Identifier: MIT
#include "unitsim/unitsim.h"

#include "unitsim/lineprobe.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <random>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr quint8 CodePoll = 0x00;
constexpr quint8 CodeBaud57600 = 0x02;
constexpr quint8 CodeBlock = 0x03;
constexpr quint8 CodeReboot = 0x04;
constexpr quint8 CodeReady = 0x05;
constexpr quint8 CodeAck = 0x06;
constexpr quint8 CodeFail8 = 0x08;
constexpr quint8 CodeModeUpload = 0x09;
constexpr quint8 CodeModeDownload = 0x0A;
constexpr quint8 CodeIdentify = 0x0C;
constexpr quint8 CodeBaud115200 = 0x12;

// Every message starts with StartMarker; the second byte tells a short message from the
// preamble.
constexpr quint8 StartMarker = 0xFF;
constexpr quint8 ShortMarker = 0xAA;
constexpr quint8 PreambleMarker = 0xCC;
constexpr quint8 PollCheck = 0x61;      // the poll's fourth byte (not the code's complement)
constexpr char ErasedByte = char(0xFF); // memory never written

constexpr int BlockSize = 256;
constexpr int DownloadBlockLength = 262;
constexpr int UploadRequestLength = 6;
constexpr int PreambleLength = 22;
constexpr int DefaultMemorySize = 1024 * 1024;
constexpr int IdleSpeed = 9600;
constexpr int SpeedWaitMs = 1000;   // how long the unit waits for the program to follow a switch
constexpr int PartialFrameMs = 500; // a message left incomplete this long is dropped
constexpr quint8 GarbleMask = 0x55;

QByteArray shortMessage(quint8 code) {
    QByteArray m;
    m.append(char(StartMarker))
        .append(char(ShortMarker))
        .append(char(code))
        .append(char(quint8(~code)));
    return m;
}

QByteArray preamble() {
    QByteArray m = QByteArray::fromHex("FFCC11FE0600100000000100");
    m.append(QByteArray(9, '\0'));
    m.append(char(0xFF));
    return m;
}

quint8 sum8(const QByteArray& bytes, int from, int to) {
    unsigned sum = 0;
    for (int i = from; i < to; ++i)
        sum += quint8(bytes.at(i));
    return quint8(sum & 0xFF);
}

bool isWellFormed(const QByteArray& message) {
    if (quint8(message[1]) == PreambleMarker)
        return message == preamble();
    const quint8 code = quint8(message[2]);
    if (code == CodeBlock)
        return true; // a bad checksum is answered, not ignored
    if (code == CodePoll)
        return quint8(message[3]) == PollCheck;
    return quint8(message[3]) == quint8(~code);
}

int blockAddress(const QByteArray& message) {
    return quint8(message[3]) + 256 * quint8(message[4]);
}

enum class Mode { None, Upload, Download };

struct Step {
    enum Kind { Write, Delay, WaitUntil, WaitSpeed, Call } kind;
    QByteArray bytes;
    qint64 value = 0; // Delay: ms; WaitUntil: clock ns; WaitSpeed: bit/s
    std::function<void()> call;
};

} // namespace

struct UnitSim::Private {
    UnitSim* q = nullptr;
    UnitSimConfig base; // as set; cfg is the present unit's (in station mode its id and fault)
    UnitSimConfig cfg;
    int master = -1;
    int slave = -1;
    QString slavePath;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    // One alarm with nanosecond resolution (a timer descriptor): it ends step waits and
    // times the slices of a paced write; millisecond timers would stretch every reply.
    int alarmFd = -1;
    QSocketNotifier* alarmNotifier = nullptr;
    QTimer partialTimer;
    QTimer noiseTimer;
    int noiseBytesPerTick = 4;
    // the reply fragments of a line without a unit
    QTimer fragmentTimer;
    std::mt19937 fragmentRandom;
    qint64 fragmentsSinceNs = 0;
    qint64 fragmentBytes = 0; // sent since fragmentsSinceNs
    bool flooding = false;    // the ready flood has begun

    QByteArray received;
    QList<QByteArray> requests;
    QByteArray memory;
    QByteArray frame;      // bytes of a message not yet complete
    QByteArray outPending; // bytes the master could not take yet
    int unitSpeed = IdleSpeed;
    int rebootCount = 0;
    Mode mode = Mode::None;
    int blockCount = 0;
    bool firstDownloadBlock = true;
    qint64 inLineEnd = 0;
    int messagesHandled = 0; // tells a pending "ready again" that another message came

    QList<Step> steps;
    bool stepWaiting = false;
    qint64 speedWaitDeadline = 0;
    // paced write in progress
    QByteArray paced;
    int pacedSent = 0;
    qint64 pacedStart = 0;
    qint64 pacedNotBefore = 0; // a paced write starts no earlier than this
    int pacedSpeed = IdleSpeed;
    bool pacing = false;

    static qint64 now() {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    void armAt(qint64 ns);
    void onAlarm();
    qint64 lineNs(int bytes, int speed) const {
        return speed > 0 ? qint64(bytes) * 10 * 1000000000LL / speed : 0;
    }
    int programSpeed() const { return master >= 0 ? LineProbe::terminalSpeed(master) : 0; }
    // The program's speed as last looked at. The simulator can only look at the speed when
    // it handles bytes, so a program that writes and at once changes its speed (closing the
    // port restores the old settings) has its bytes judged against the speed seen before.
    int seenProgramSpeed = 0;
    int sampleProgramSpeed() {
        seenProgramSpeed = programSpeed();
        return seenProgramSpeed;
    }
    bool speedsMatch() { return sampleProgramSpeed() == unitSpeed; }
    bool receivedAtUnitSpeed() {
        const int before = seenProgramSpeed;
        const int current = sampleProgramSpeed();
        return current == unitSpeed || (before == unitSpeed && current != before);
    }

    void readMaster();
    void takeBytes(const QByteArray& bytes, qint64 due);
    int frameLength() const;
    void frameMessages(qint64 due);
    void handle(const QByteArray& message, qint64 due);
    void handleDownloadBlock(const QByteArray& message, int index);
    void handleUploadBlock(const QByteArray& message, int index);
    void switchSpeed(int speed);
    void readyAgainUnlessAsked();

    void addWrite(const QByteArray& bytes, bool marker = true);
    void addDelay(int ms) {
        if (ms > 0)
            steps.append(Step{Step::Delay, {}, ms, {}});
    }
    void addCall(std::function<void()> f) { steps.append(Step{Step::Call, {}, 0, std::move(f)}); }
    void runSteps();
    bool runFrontStep();
    void startPaced(const QByteArray& bytes);
    void paceTick();
    void send(const QByteArray& bytes);
    void flushOut();
    void closeFds();
    void dropPendingReplies();
    void growMemory(int size);
    void startNoise();
    bool silent() const { return cfg.neverAnswer || cfg.replyFragmentsPerSecond > 0 || flooding; }
    void applyFragments();
    void sendFragments();
    void fillFlood();

    // station mode
    bool quiet = false;   // switched off, or being swapped: nothing is heard or said
    bool leaving = false; // the quiet time ends with a new unit
    QTimer swapTimer;
    UnitSimRecord present; // the present unit's record so far
    bool answered = false; // it has answered a poll
    qint64 firstPollNs = 0;
    bool readBackDue = false; // it stays for its read-back
    qint64 highestWritten = 0;
    std::mt19937 random;
    QList<UnitSimRecord> records;
    void beginUnit(int number);
    void applyUnit();
    UnitSimFault drawFault();
    void noteAnswer(qint64 due);
    void stationReboot(Mode before);
    void leaveUnit();
    void swapOver();
};

UnitSim::UnitSim(const UnitSimConfig& config, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {
    d->q = this;
    d->alarmFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d->alarmFd >= 0) {
        d->alarmNotifier = new QSocketNotifier(d->alarmFd, QSocketNotifier::Read, this);
        connect(d->alarmNotifier, &QSocketNotifier::activated, this, [this]() { d->onAlarm(); });
    }
    connect(&d->noiseTimer, &QTimer::timeout, this, [this]() {
        static const char pattern[] = {0x12, 0x34, 0x56, 0x78};
        QByteArray noise;
        noise.reserve(d->noiseBytesPerTick);
        for (int i = 0; i < d->noiseBytesPerTick; ++i)
            noise.append(pattern[i % 4]);
        // Noise is garbage at any speed: sent without looking at the program's speed, which
        // would otherwise be sampled a thousand times a second and misjudge its next message.
        if (d->outPending.size() < 65536) // a reader that falls behind loses noise, not memory
            d->outPending.append(noise);
        d->flushOut();
    });
    d->fragmentTimer.setTimerType(Qt::PreciseTimer);
    d->fragmentTimer.setInterval(1);
    connect(&d->fragmentTimer, &QTimer::timeout, this, [this]() { d->sendFragments(); });
    d->partialTimer.setSingleShot(true);
    d->partialTimer.setInterval(PartialFrameMs);
    connect(&d->partialTimer, &QTimer::timeout, this, [this]() { d->frame.clear(); });
    d->swapTimer.setSingleShot(true);
    connect(&d->swapTimer, &QTimer::timeout, this, [this]() { d->swapOver(); });
    d->random = std::mt19937(config.faultStart);
    setConfig(config);
    d->beginUnit(1);
}

UnitSim::~UnitSim() {
    d->closeFds();
    delete d->alarmNotifier;
    if (d->alarmFd >= 0)
        ::close(d->alarmFd);
}

bool UnitSim::start(QString* error) {
    if (d->master >= 0)
        return true;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        if (error)
            *error = QStringLiteral("openpty failed: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    d->master = master;
    d->slave = slave;
    d->slavePath = QString::fromLocal8Bit(name);
    d->readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(d->readNotifier, &QSocketNotifier::activated, this, [this]() { d->readMaster(); });
    d->writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    d->writeNotifier->setEnabled(false);
    connect(d->writeNotifier, &QSocketNotifier::activated, this, [this]() { d->flushOut(); });
    d->applyFragments();
    return true;
}

QString UnitSim::slavePath() const {
    return d->slavePath;
}

void UnitSim::setConfig(const UnitSimConfig& config) {
    d->base = config;
    d->applyUnit();
    d->applyFragments();
    if (!config.memory.isEmpty())
        d->memory = config.memory;
    else if (d->memory.isEmpty())
        d->memory = QByteArray(DefaultMemorySize, ErasedByte);
}

UnitSimConfig UnitSim::config() const {
    return d->base;
}

QByteArray UnitSim::received() const {
    return d->received;
}

QList<QByteArray> UnitSim::requests() const {
    return d->requests;
}

QByteArray UnitSim::memory() const {
    return d->memory;
}

int UnitSim::programSpeed() const {
    return d->programSpeed();
}

int UnitSim::unitSpeed() const {
    return d->unitSpeed;
}

int UnitSim::rebootCount() const {
    return d->rebootCount;
}

void UnitSim::unplug() {
    d->closeFds();
}

QList<UnitSimRecord> UnitSim::unitRecords() const {
    return d->records;
}

int UnitSim::unitNumber() const {
    return d->present.unit;
}

void UnitSim::endUnit() {
    if (d->base.station && d->answered && !d->leaving)
        d->leaveUnit();
    d->answered = false;
}

QByteArray UnitSim::recordLine(const UnitSimRecord& record) {
    QByteArray line = "{\"unit\":" + QByteArray::number(record.unit) +
                      ",\"id\":" + QByteArray::number(record.idByte) + ",\"fault\":";
    switch (record.fault.kind) {
    case UnitSimFault::Kind::None:
        line += "\"none\"";
        break;
    case UnitSimFault::Kind::FailAt:
        line += "\"fail-at\"";
        break;
    case UnitSimFault::Kind::NoAckAt:
        line += "\"no-ack-at\"";
        break;
    case UnitSimFault::Kind::NoiseAt:
        line += "\"noise-at\"";
        break;
    }
    if (record.fault.kind != UnitSimFault::Kind::None)
        line += ",\"block\":" + QByteArray::number(record.fault.block);
    line += QByteArray(",\"struck\":") + (record.faultStruck ? "true" : "false") +
            ",\"blocks\":" + QByteArray::number(record.blocks) +
            ",\"uploadBlocks\":" + QByteArray::number(record.uploadBlocks) +
            ",\"written\":" + QByteArray::number(record.written) + ",\"crc32\":\"" +
            QByteArray::number(record.crc, 16).rightJustified(8, '0') + '"';
    if (record.pollToModeMs >= 0)
        line += ",\"pollToModeMs\":" + QByteArray::number(record.pollToModeMs, 'f', 1);
    if (record.pollToBlockMs >= 0)
        line += ",\"pollToBlockMs\":" + QByteArray::number(record.pollToBlockMs, 'f', 1);
    return line + '}';
}

QByteArray UnitSim::sampleImage() {
    // A 64 KiB image for the smaller unit family: signature 02 00 9E 02 at the start and
    // again at 0x3000, a version text after "Ver", a firm-name block with a date, and
    // deterministic filler standing for code.
    QByteArray image(64 * 1024, '\0');
    quint32 noise = 0x2F6E2B1u;
    for (int i = 0; i < image.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        image[i] = char((noise >> 16) & 0xFF);
    }
    auto put = [&image](int at, const QByteArray& bytes) {
        image.replace(at, bytes.size(), bytes);
    };
    put(0, QByteArray::fromHex("02009E02"));
    put(0x3000, QByteArray::fromHex("02009E02"));
    put(0x0100,
        QByteArray("MORVELANTHISQUADRE ") + "Mar 14 2025 09:30:00" + QByteArray(22, ' ') + "!");
    put(0x0200, QByteArray("Ver 2.41 "));
    put(0xFF00, QByteArray(256, char(0xFF)));
    return image;
}

void UnitSim::Private::closeFds() {
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
    master = -1;
    slave = -1;
    dropPendingReplies();
    outPending.clear();
}

// A restarting loader never sends what it still had to say (a late acknowledge, the rest of
// an upload block), so a program that gave up waiting does not read it on its next open.
void UnitSim::Private::dropPendingReplies() {
    noiseTimer.stop();
    steps.clear();
    stepWaiting = false;
    pacing = false;
    paced.clear();
    pacedNotBefore = 0;
    armAt(0);
}

// Noise in pieces of at least four bytes (so that a reader takes each as a chunk): at a low
// rate a piece every few hundred milliseconds, at a high one a larger piece every millisecond.
void UnitSim::Private::startNoise() {
    const int rate = qMax(1, cfg.noiseBytesPerSecond);
    if (rate >= 4000) {
        noiseBytesPerTick = rate / 1000;
        noiseTimer.start(1);
    } else {
        noiseBytesPerTick = 4;
        noiseTimer.start(4000 / rate);
    }
}

// Starts or stops the fragments of a line without a unit, as the configuration says.
void UnitSim::Private::applyFragments() {
    if (cfg.replyFragmentsPerSecond <= 0 || master < 0) {
        fragmentTimer.stop();
        return;
    }
    if (fragmentTimer.isActive())
        return;
    fragmentRandom = std::mt19937(cfg.faultStart);
    fragmentsSinceNs = now();
    fragmentBytes = 0;
    fragmentTimer.start();
}

// The fragments due by now at the configured rate, in one write: a late tick catches up, so
// the rate holds however the ticks fall.
void UnitSim::Private::sendFragments() {
    static const QByteArray pieces[] = {QByteArray::fromHex("FFAA05FA"),
                                        QByteArray::fromHex("FFAA06F9"),
                                        QByteArray::fromHex("FFAA"), QByteArray::fromHex("FF")};
    const qint64 due = (now() - fragmentsSinceNs) * cfg.replyFragmentsPerSecond / 1000000000LL;
    QByteArray out;
    while (fragmentBytes + out.size() < due)
        out.append(pieces[fragmentRandom() % 4]);
    fragmentBytes += out.size();
    // A reader that falls behind loses fragments, not memory.
    if (!out.isEmpty() && outPending.size() < 65536) {
        outPending.append(out);
        flushOut();
    }
}

// Keeps the line full of ready replies while the flood goes on.
void UnitSim::Private::fillFlood() {
    if (!flooding || quiet || !outPending.isEmpty())
        return;
    const QByteArray ready = shortMessage(CodeReady);
    outPending.reserve(4096);
    while (outPending.size() < 4096)
        outPending.append(ready);
}

void UnitSim::Private::growMemory(int size) {
    if (memory.size() < size)
        memory.append(QByteArray(size - memory.size(), ErasedByte));
}

// ---- receiving ----

void UnitSim::Private::readMaster() {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (bytes.isEmpty() || quiet)
        return; // a unit that is switched off hears nothing
    received.append(bytes);
    if (!receivedAtUnitSpeed()) {
        // Sent at another speed than the unit listens at: noise on the line.
        frame.clear();
        return;
    }
    qint64 due = 0;
    if (cfg.paceAtLineRate) {
        inLineEnd = qMax(now(), inLineEnd) + lineNs(int(bytes.size()), unitSpeed);
        due = inLineEnd;
    }
    takeBytes(bytes, due);
}

void UnitSim::Private::takeBytes(const QByteArray& bytes, qint64 due) {
    frame.append(bytes);
    frameMessages(due);
    if (frame.isEmpty())
        partialTimer.stop();
    else
        partialTimer.start();
}

// Length of the message at the start of frame: > 0 known, 0 need more bytes, -1 no message.
int UnitSim::Private::frameLength() const {
    if (frame.size() < 2)
        return 0;
    if (quint8(frame[0]) != StartMarker)
        return -1;
    const quint8 second = quint8(frame[1]);
    if (second == PreambleMarker)
        return PreambleLength;
    if (second != ShortMarker)
        return -1;
    if (frame.size() < 3)
        return 0;
    const quint8 code = quint8(frame[2]);
    if (code == CodeBlock)
        return mode == Mode::Upload ? UploadRequestLength : DownloadBlockLength;
    return 4;
}

void UnitSim::Private::frameMessages(qint64 due) {
    for (;;) {
        const int length = frameLength();
        if (length < 0) {
            frame.remove(0, 1);
            continue;
        }
        if (length == 0 || frame.size() < length)
            return;
        const QByteArray message = frame.left(length);
        if (!isWellFormed(message)) {
            frame.remove(0, 1);
            continue;
        }
        frame.remove(0, length);
        requests.append(message);
        Q_EMIT q->requestReceived(message);
        handle(message, due);
    }
}

void UnitSim::Private::handle(const QByteArray& message, qint64 due) {
    ++messagesHandled;
    if (quint8(message[1]) == PreambleMarker) {
        if (silent())
            return;
        noteAnswer(due);
        if (due > 0)
            steps.append(Step{Step::WaitUntil, {}, due, {}});
        addWrite(QByteArray::fromHex("001000000001"), false);
        addDelay(cfg.messageGapMs);
        addWrite(shortMessage(CodeReady));
        runSteps();
        return;
    }
    const quint8 code = quint8(message[2]);
    const Mode before = mode;
    // State that shapes how the next bytes are framed changes at once.
    if (code == CodeModeUpload || code == CodeModeDownload) {
        if (present.pollToModeMs < 0 && firstPollNs > 0)
            present.pollToModeMs = double((due > 0 ? due : now()) - firstPollNs) / 1e6;
        mode = code == CodeModeUpload ? Mode::Upload : Mode::Download;
        blockCount = 0;
        firstDownloadBlock = true;
        readyAgainUnlessAsked();
    }
    if (code == CodeReboot) {
        ++rebootCount;
        mode = Mode::None;
        blockCount = 0;
        firstDownloadBlock = true;
        dropPendingReplies();
    }
    const int blockIndex = code == CodeBlock ? blockCount++ : -1;
    if (silent()) {
        if (code == CodeReboot)
            unitSpeed = IdleSpeed;
        return;
    }
    if (due > 0)
        steps.append(Step{Step::WaitUntil, {}, due, {}});
    switch (code) {
    case CodePoll:
        noteAnswer(due);
        addWrite(shortMessage(CodeReady));
        if (cfg.floodReady)
            addCall([this]() {
                flooding = true;
                flushOut();
            });
        break;
    case CodeBaud57600:
        switchSpeed(57600);
        break;
    case CodeBaud115200:
        if (cfg.supports115200)
            switchSpeed(115200);
        else
            addWrite(shortMessage(CodeReady));
        break;
    case CodeIdentify: {
        QByteArray reply = QByteArray::fromHex("FFAA");
        reply.append(char(cfg.idByte)).append(char(quint8(~cfg.idByte)));
        addWrite(reply);
        addDelay(cfg.messageGapMs);
        addWrite(shortMessage(CodeReady));
        break;
    }
    case CodeBlock:
        if (mode == Mode::Upload) {
            handleUploadBlock(message, blockIndex);
        } else {
            if (present.blocks == 0 && firstPollNs > 0)
                present.pollToBlockMs = double((due > 0 ? due : now()) - firstPollNs) / 1e6;
            handleDownloadBlock(message, blockIndex);
        }
        break;
    case CodeReboot:
        addCall([this]() { unitSpeed = IdleSpeed; });
        break;
    default:
        break; // mode selection and unknown codes get no reply
    }
    runSteps();
    if (code == CodeReboot && base.station)
        stationReboot(before);
}

// A unit left in its mode without a speed request announces itself again.
void UnitSim::Private::readyAgainUnlessAsked() {
    if (silent() || cfg.readyAgainAfterModeMs < 0)
        return;
    const int handled = messagesHandled;
    QTimer::singleShot(cfg.readyAgainAfterModeMs, q, [this, handled]() {
        if (handled != messagesHandled || mode == Mode::None)
            return;
        addWrite(shortMessage(CodeReady));
        runSteps();
    });
}

void UnitSim::Private::switchSpeed(int speed) {
    addWrite(shortMessage(CodeAck));
    addCall([this, speed]() {
        unitSpeed = speed;
        speedWaitDeadline = now() + qint64(SpeedWaitMs) * 1000000;
    });
    steps.append(Step{Step::WaitSpeed, {}, speed, {}});
    addWrite(shortMessage(CodeReady));
}

void UnitSim::Private::handleDownloadBlock(const QByteArray& message, int index) {
    int delay = index == cfg.lastBlockIndex && cfg.lastBlockIndex >= 0 ? cfg.lastBlockDelayMs
                                                                       : cfg.blockDelayMs;
    if (firstDownloadBlock)
        delay += cfg.eraseDelayMs;
    firstDownloadBlock = false;
    ++present.blocks;
    if (index == cfg.noAckAtBlock || index == cfg.noiseAtBlock || index == cfg.failAtBlock)
        present.faultStruck = true;
    if (index == cfg.noAckAtBlock)
        return;
    if (index == cfg.noiseAtBlock)
        return startNoise();
    addDelay(delay);
    if (index == cfg.failAtBlock) {
        addWrite(shortMessage(cfg.failCode));
        return;
    }
    if (sum8(message, 2, DownloadBlockLength - 1) != quint8(message[DownloadBlockLength - 1])) {
        addWrite(shortMessage(CodeFail8));
        return;
    }
    const int offset = blockAddress(message) * BlockSize;
    growMemory(offset + BlockSize);
    memory.replace(offset, BlockSize, message.mid(5, BlockSize));
    highestWritten = qMax<qint64>(highestWritten, offset + BlockSize);
    addWrite(shortMessage(CodeAck));
}

void UnitSim::Private::handleUploadBlock(const QByteArray& message, int index) {
    ++present.uploadBlocks;
    if (index == cfg.noAckAtBlock)
        return;
    if (index == cfg.noiseAtBlock)
        return startNoise();
    addDelay(cfg.blockDelayMs);
    if (index == cfg.failAtBlock) {
        addWrite(shortMessage(cfg.failCode));
        return;
    }
    if (sum8(message, 2, UploadRequestLength - 1) != quint8(message[UploadRequestLength - 1])) {
        addWrite(shortMessage(CodeFail8));
        return;
    }
    const int offset = blockAddress(message) * BlockSize;
    QByteArray reply = QByteArray::fromHex("FFAA0600");
    QByteArray data = memory.mid(offset, BlockSize);
    data.append(QByteArray(BlockSize - data.size(), ErasedByte));
    // A partial reply is cut short, then goes out in pieces like any other.
    if (index == cfg.partialUploadAtBlock)
        data.truncate(qBound(0, cfg.partialUploadBytes, BlockSize));
    reply.append(data);
    const int chunks = qBound(1, cfg.uploadChunks, int(reply.size()));
    int from = 0;
    for (int c = 0; c < chunks; ++c) {
        const int to = int(qint64(reply.size()) * (c + 1) / chunks);
        if (c > 0)
            addDelay(cfg.messageGapMs);
        addWrite(reply.mid(from, to - from), c == 0);
        from = to;
    }
}

// ---- sending ----

void UnitSim::Private::addWrite(const QByteArray& bytes, bool marker) {
    QByteArray out = bytes;
    if (marker && cfg.strayByteBeforeMarker)
        out.prepend('\0');
    steps.append(Step{Step::Write, out, 0, {}});
}

void UnitSim::Private::runSteps() {
    while (!steps.isEmpty() && !stepWaiting && !pacing && master >= 0) {
        if (!runFrontStep())
            return;
    }
}

// Runs the first step; false when it has to wait (a timer or the pacing resumes the run).
bool UnitSim::Private::runFrontStep() {
    Step& step = steps.first();
    switch (step.kind) {
    case Step::Write: {
        const QByteArray bytes = step.bytes;
        steps.removeFirst();
        if (cfg.paceAtLineRate) {
            startPaced(bytes);
            return false;
        }
        send(bytes);
        return true;
    }
    case Step::Delay: {
        const int ms = int(step.value);
        steps.removeFirst();
        stepWaiting = true;
        armAt(now() + qint64(ms) * 1000000);
        return false;
    }
    case Step::WaitUntil: {
        const qint64 left = step.value - now();
        if (left <= 0) {
            steps.removeFirst();
            return true;
        }
        if (steps.size() > 1 && steps.at(1).kind == Step::Write && cfg.paceAtLineRate) {
            // A paced reply may start on the line at the deadline: its first slice is timed
            // from there, which saves one wake-up.
            pacedNotBefore = step.value;
            steps.removeFirst();
            return true;
        }
        stepWaiting = true;
        armAt(step.value);
        return false;
    }
    case Step::WaitSpeed:
        if (sampleProgramSpeed() == step.value || now() >= speedWaitDeadline) {
            steps.removeFirst();
            return true;
        }
        stepWaiting = true;
        armAt(now() + 1000000);
        return false;
    case Step::Call: {
        auto f = std::move(step.call);
        steps.removeFirst();
        f();
        return true;
    }
    }
    return true;
}

void UnitSim::Private::startPaced(const QByteArray& bytes) {
    paced = bytes;
    pacedSent = 0;
    pacedStart = qMax(now(), pacedNotBefore);
    pacedNotBefore = 0;
    pacedSpeed = unitSpeed;
    pacing = true;
    paceTick();
}

void UnitSim::Private::paceTick() {
    if (!pacing)
        return;
    const qint64 elapsed = now() - pacedStart;
    // Byte i is handed over once its last bit would have left the line.
    const qint64 due = qMin<qint64>(paced.size(), elapsed * pacedSpeed / 10 / 1000000000LL);
    if (due > pacedSent) {
        send(paced.mid(pacedSent, int(due - pacedSent)));
        pacedSent = int(due);
    }
    if (pacedSent < paced.size()) {
        // Wake for the next slice of about half a millisecond, or for the last byte.
        const int slice = qMax(1, pacedSpeed / 10 / 2000);
        const int next = qMin(int(paced.size()), pacedSent + slice);
        armAt(pacedStart + lineNs(next, pacedSpeed));
        return;
    }
    pacing = false;
    paced.clear();
    runSteps();
}

void UnitSim::Private::armAt(qint64 ns) {
    if (alarmFd < 0)
        return;
    itimerspec alarm{};
    if (ns > 0) {
        // An absolute time already past would disarm the alarm: wake at once instead.
        const qint64 at = qMax(ns, now() + 1000);
        alarm.it_value.tv_sec = time_t(at / 1000000000LL);
        alarm.it_value.tv_nsec = long(at % 1000000000LL);
    }
    ::timerfd_settime(alarmFd, TFD_TIMER_ABSTIME, &alarm, nullptr);
}

void UnitSim::Private::onAlarm() {
    quint64 expirations = 0;
    (void)!::read(alarmFd, &expirations, sizeof expirations);
    if (pacing) {
        paceTick();
        return;
    }
    stepWaiting = false;
    runSteps();
}

void UnitSim::Private::send(const QByteArray& bytes) {
    if (master < 0 || bytes.isEmpty())
        return;
    QByteArray out = bytes;
    if (!speedsMatch()) {
        // The program listens at another speed: what it gets is noise.
        for (char& c : out)
            c = char(quint8(c) ^ GarbleMask);
    }
    Q_EMIT q->replySent(out);
    outPending.append(out);
    flushOut();
}

void UnitSim::Private::flushOut() {
    fillFlood();
    while (!outPending.isEmpty() && master >= 0) {
        const ssize_t n = ::write(master, outPending.constData(), size_t(outPending.size()));
        if (n > 0) {
            outPending.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // A flood goes on as soon as the line takes more.
    if (writeNotifier)
        writeNotifier->setEnabled(!outPending.isEmpty() || (flooding && !quiet));
}

// ---- station mode ----

// Unit `number` arrives: its identification byte, its fault, and (after the first) fresh
// memory.
void UnitSim::Private::beginUnit(int number) {
    present = UnitSimRecord();
    present.unit = number;
    if (base.station) {
        const qsizetype planned = number - 1;
        present.fault =
            planned < base.unitFaults.size() ? base.unitFaults.at(planned) : drawFault();
    }
    applyUnit();
    answered = false;
    firstPollNs = 0;
    readBackDue = false;
    highestWritten = 0;
    if (number > 1)
        memory = base.memory.isEmpty() ? QByteArray(DefaultMemorySize, ErasedByte) : base.memory;
}

// The present unit's settings: the configuration with its identification byte and fault.
void UnitSim::Private::applyUnit() {
    cfg = base;
    if (!base.station)
        return;
    if (!base.stationIds.isEmpty() && present.unit > 0)
        cfg.idByte = base.stationIds.at((present.unit - 1) % base.stationIds.size());
    present.idByte = cfg.idByte;
    switch (present.fault.kind) {
    case UnitSimFault::Kind::None:
        break;
    case UnitSimFault::Kind::FailAt:
        cfg.failAtBlock = present.fault.block;
        break;
    case UnitSimFault::Kind::NoAckAt:
        cfg.noAckAtBlock = present.fault.block;
        break;
    case UnitSimFault::Kind::NoiseAt:
        cfg.noiseAtBlock = present.fault.block;
        break;
    }
}

// Three draws a unit, whether it gets a fault or not, so that the faults of later units do not
// depend on those of earlier ones. Plain arithmetic on the generator's output: the same start
// value gives the same faults with any standard library.
UnitSimFault UnitSim::Private::drawFault() {
    const double chance = double(random()) / 4294967296.0;
    const quint32 kind = random() % 3;
    const quint32 block = random() % 256;
    if (chance >= base.faultRate)
        return {};
    static constexpr UnitSimFault::Kind Kinds[] = {
        UnitSimFault::Kind::FailAt, UnitSimFault::Kind::NoAckAt, UnitSimFault::Kind::NoiseAt};
    return UnitSimFault{Kinds[kind], int(block)};
}

void UnitSim::Private::noteAnswer(qint64 due) {
    if (answered)
        return;
    answered = true;
    firstPollNs = due > 0 ? due : now();
}

// A reboot request: a unit whose programming went through may stay for its read-back;
// otherwise it leaves. Either way the line is quiet for the swap time.
void UnitSim::Private::stationReboot(Mode before) {
    if (!answered)
        return; // the unit never spoke: the request changes nothing
    const bool programmed = before == Mode::Download && present.blocks > 0 && !present.faultStruck;
    const bool failed = present.faultStruck || (before == Mode::Download && present.blocks == 0);
    leaving = !(base.readBack && programmed && !readBackDue);
    if (leaving)
        leaveUnit();
    else
        readBackDue = true;
    quiet = true;
    frame.clear();
    partialTimer.stop();
    swapTimer.start(qMax(0, failed && base.failedSwapMs >= 0 ? base.failedSwapMs : base.swapMs));
}

void UnitSim::Private::leaveUnit() {
    present.written = highestWritten;
    const QByteArray written = memory.left(highestWritten);
    present.crc =
        quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(written.constData()),
                        uInt(written.size())));
    records.append(present);
    if (!base.recordPath.isEmpty()) {
        QFile file(base.recordPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(UnitSim::recordLine(present) + '\n');
    }
    Q_EMIT q->unitLeft(present);
}

void UnitSim::Private::swapOver() {
    quiet = false;
    unitSpeed = IdleSpeed;
    frame.clear();
    if (!leaving)
        return; // the same unit, switched on again
    leaving = false;
    beginUnit(present.unit + 1);
    Q_EMIT q->unitArrived(present.unit);
}
