// SPDX-License-Identifier: MIT
// Plays a unit from arbitrary bytes against the flash engine, over an in-memory line with very
// short time limits, in a Download or an Upload. Whatever the unit answers, also a script that
// repeats without end, the run must end on its own, an Upload's file must be whole or not
// there (an earlier file of its name as it was), no temporary file may stay behind, and every
// byte the engine sends must belong to a well-formed message of the protocol, the blocks in
// order. A Download succeeds only if each block got exactly one acknowledge after it was
// sent: the bytes that reached the engine between a block and the engine's next write hold
// one FF AA 06, whatever else the unit sent before or around it.
//
// Input layout:
//   byte 0  bit 0: 0 Upload, 1 Download; bit 1: 115200 bit/s wanted (else 57600);
//           bit 2: the Upload's target is an earlier file; bits 3 to 5: the image a Download
//           sends (taken modulo the five images made at start-up)
//   byte 1  Upload block count: bit 7 set gives 256 + bits 0 to 3 (the serial number block
//           is reached), otherwise bits 0 to 4; bit 6: once used up the script starts over,
//           for ever, from its last chunk marked 0x10 (or from its first), so that a unit
//           that floods the line or repeats itself can be played and only the engine's own
//           limits can end the run
//   then    the unit's script: chunks of a two-byte header and data. Header byte 0 and bit 0
//           of byte 1 are the length (0 to 511); the other bits of byte 1 are flags:
//           0x02 the next chunk follows at once, 0x04 a cancel request follows, 0x08 the line
//           is lost after it, 0x10 a repeating script starts over here, 0xF0 (all four bits,
//           which then is no such mark) the unit falls silent after it, so that the engine's
//           own time limits end the run. Each write of the engine is answered by the next
//           chunk; when the engine writes nothing for IdleMs the next chunk comes on its own.
//           Once the script is used up the line is lost, unless the unit fell silent or the
//           script repeats.
//
// The engine's receive limits count timer ticks of 0 ms, so a run that waits for one ends
// after some event-loop turns; the wait for the unit's first answer is UnitWaitMs.
#include "engine/flashmessages.h"
#include "engine/flashoutcome.h"
#include "engine/serialflash.h"
#include "fixtures/memoryline.h"
#include "fuzzsupport.h"
#include "platform/serialport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace FlashMessages;

namespace {

constexpr int WatchdogMs = 20000; // far beyond the longest limit of a run with these ticks
constexpr int IdleMs = 0;         // a unit that is not asked anything speaks after this
constexpr int UnitWaitMs = 2;     // how long the engine waits for the unit's first answer

struct Image {
    QString path;
    QByteArray bytes;
    bool sizeTagged = false; // kinds 4 and 343: bytes 4 to 7 of block 0 carry the length
};

QString workFolder;
QString uploadFolder;
QList<Image> images;

QByteArray patterned(qsizetype size, quint32 seed) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

void put(QByteArray& bytes, qsizetype offset, const char* hex) {
    const QByteArray value = QByteArray::fromHex(hex);
    bytes.replace(offset, value.size(), value);
}

void addImage(const QString& name, QByteArray bytes, bool sizeTagged) {
    const QString path = workFolder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
    images.append({path, bytes, sizeTagged});
}

// The images a Download can send: each family and kind once, so the identification, the
// preamble and the speed limits are all reachable.
void makeImages() {
    addImage(QStringLiteral("family1.bin"), patterned(65536, 1), false);
    QByteArray kind4 = patterned(70000, 2);
    put(kind4, 0, "C0DE0149");
    addImage(QStringLiteral("kind4.bin"), kind4, true);
    QByteArray kind343 = patterned(70000, 3);
    put(kind343, 0, "C0DE0157");
    addImage(QStringLiteral("kind343.bin"), kind343, true);
    QByteArray large = patterned(1048576, 4);
    put(large, 0x10000, "02009E02");
    addImage(QStringLiteral("family1-1M.bin"), large, false);
    QByteArray kind3 = patterned(0x40000, 5);
    put(kind3, 0, "BC0DE122");
    put(kind3, 0x10000, "C0DE0002");
    addImage(QStringLiteral("kind3.bin"), kind3, false);
}

struct Chunk {
    QByteArray bytes;
    bool followsOnItsOwn = false;
    bool cancelAfter = false;
    bool loseAfter = false;
    bool silentAfter = false;
    bool repeatsFromHere = false;
};

QList<Chunk> parseScript(const uint8_t* data, size_t size) {
    QList<Chunk> chunks;
    size_t at = 0;
    while (at + 2 <= size) {
        const int flags = data[at + 1];
        const size_t length = data[at] | size_t(flags & 1) << 8;
        at += 2;
        const size_t taken = std::min(length, size - at);
        Chunk chunk;
        chunk.bytes = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(taken));
        chunk.followsOnItsOwn = flags & 0x02;
        chunk.cancelAfter = flags & 0x04;
        chunk.loseAfter = flags & 0x08;
        chunk.silentAfter = (flags & 0xF0) == 0xF0;
        chunk.repeatsFromHere = (flags & 0x10) && !chunk.silentAfter;
        chunks.append(chunk);
        at += taken;
    }
    return chunks;
}

// The unit: answers the engine's writes from the script.
class ScriptedUnit {
public:
    ScriptedUnit(QList<Chunk> script, bool repeats, SerialFlash& engine)
        : script_(std::move(script))
        , repeats_(repeats)
        , engine_(engine) {
        for (qsizetype i = 0; i < script_.size(); ++i) {
            if (script_.at(i).repeatsFromHere)
                loopStart_ = i;
        }
        idle_.setSingleShot(true);
        QObject::connect(&idle_, &QTimer::timeout, [this] { deliverNext(); });
    }

    void attach(MemoryLine* line) {
        line_ = line;
        line->reply = [this](const QByteArray&) {
            deliverNext();
            return QByteArray();
        };
    }
    MemoryLine* line() const { return line_; }
    bool lost() const { return lost_; }

private:
    void deliverNext() {
        idle_.stop();
        if (silent_ || lost_ || !line_)
            return;
        if (next_ >= script_.size() && repeats_ && !script_.isEmpty())
            next_ = loopStart_;
        if (next_ >= script_.size()) {
            lose();
            return;
        }
        const Chunk chunk = script_.at(next_++);
        if (!chunk.bytes.isEmpty())
            line_->receive(chunk.bytes);
        if (chunk.cancelAfter)
            QTimer::singleShot(0, &engine_,
                               [this] { engine_.Execute(SerialFlash::CancelRequest); });
        if (chunk.loseAfter) {
            lose();
            return;
        }
        if (chunk.silentAfter) {
            silent_ = true;
            return;
        }
        idle_.start(chunk.followsOnItsOwn ? 0 : IdleMs);
    }

    void lose() {
        lost_ = true;
        if (line_)
            line_->lose(QStringLiteral("unit gone"));
    }

    QList<Chunk> script_;
    bool repeats_ = false;
    qsizetype loopStart_ = 0;
    qsizetype next_ = 0;
    SerialFlash& engine_;
    QPointer<MemoryLine> line_;
    QTimer idle_;
    bool silent_ = false;
    bool lost_ = false;
};

bool isFixedMessage(const QByteArray& bytes) {
    for (int code : {REQ_BAUD_57600, REQ_REBOOT, REQ_MODE_UPLOAD, REQ_MODE_DOWNLOAD, REQ_POLL,
                     REQ_IDENTIFY, REQ_BAUD_115200, REQ_PREAMBLE})
        if (bytes == fixedMessage(code))
            return true;
    return false;
}

// Every write is one message; block requests and blocks carry the addresses 0, 1, 2 ... in
// order, a Download's blocks the image's bytes.
void checkWrites(const QList<QByteArray>& writes, bool upload, const Image* image) {
    int block = 0;
    for (const QByteArray& bytes : writes) {
        if (isFixedMessage(bytes))
            continue;
        const quint8 low = quint8(block & 0xFF);
        const quint8 high = quint8(block >> 8);
        if (upload) {
            check(bytes == uploadRequest(low, high));
        } else {
            check(bytes.size() == 5 + BlockSize + 1);
            QByteArray expected = image->bytes.mid(qsizetype(block) * BlockSize, BlockSize);
            expected.append(BlockSize - expected.size(), '\0');
            if (block == 0 && image->sizeTagged)
                expected.replace(4, 4, bytes.mid(5 + 4, 4));
            check(bytes == downloadBlock(low, high, expected));
        }
        ++block;
    }
}

// The acknowledges (FF AA 06) in the bytes that reached the engine after write `index`
// and before the next one.
int acknowledgesAfter(const MemoryLine& line, qsizetype index) {
    QByteArray bytes;
    for (const MemoryLine::Delivery& delivery : line.deliveries) {
        if (delivery.afterWrites == index + 1)
            bytes += delivery.bytes;
    }
    return int(bytes.count(QByteArray::fromHex("FFAA06")));
}

// Every block of a successful Download was answered once, after it went out.
void checkAcknowledges(const MemoryLine& line) {
    int blocks = 0;
    for (qsizetype i = 0; i < line.writes.size(); ++i) {
        if (isFixedMessage(line.writes.at(i)))
            continue;
        ++blocks;
        check(acknowledgesAfter(line, i) == 1);
    }
    check(blocks > 0);
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

void clearFolder(const QString& folder) {
    for (const QString& name : entriesOf(folder))
        QFile::remove(folder + QLatin1Char('/') + name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    // Memory-backed storage when the machine has it: an Upload's file is made durable.
    const QString parent = QFileInfo(QStringLiteral("/dev/shm")).isDir()
                               ? QStringLiteral("/dev/shm")
                               : QDir::tempPath();
    static QByteArray home = QFile::encodeName(parent) + "/kestrova-fuzz-engine-XXXXXX";
    if (!mkdtemp(home.data()))
        std::abort();
    workFolder = QString::fromLocal8Bit(home);
    std::atexit([] { QDir(workFolder).removeRecursively(); });
    uploadFolder = workFolder + QStringLiteral("/upload");
    if (!QDir().mkpath(uploadFolder))
        std::abort();
    // The port map names COM1 only, and a name that is no device: the factory gives the line.
    qputenv("KESTROVA_HOME", home);
    QFile ini(workFolder + QStringLiteral("/Kestrova.ini"));
    if (!ini.open(QIODevice::WriteOnly) ||
        ini.write("[PortMap]\r\nAuto=No\r\nCOM1=memory\r\n") <= 0)
        std::abort();
    ini.close();
    makeImages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const bool upload = (data[0] & 1) == 0;
    const bool fast = data[0] & 2;
    const bool existing = upload && (data[0] & 4);
    const Image* image = upload ? nullptr : &images.at((data[0] >> 3 & 7) % images.size());
    const int blocks = data[1] & 0x80 ? 256 + (data[1] & 0x0F) : data[1] & 0x1F;
    const bool repeats = data[1] & 0x40;

    clearFolder(uploadFolder);
    const QString target = uploadFolder + QStringLiteral("/unit.bin");
    const QByteArray earlier("an earlier upload of this unit");
    if (existing) {
        QFile file(target);
        check(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
    }

    SerialFlash engine;
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = 0;
    timeouts.unitWaitMs = UnitWaitMs;
    timeouts.tickMs = 0;
    timeouts.timingMs = 1;
    engine.setTimeouts(timeouts);
    engine.setCommPort(1);
    engine.setBaudRate(fast ? QStringLiteral("115200") : QStringLiteral("57600"));
    engine.setFileName(upload ? target : image->path);
    engine.setUploadBlock(qint16(blocks));

    ScriptedUnit unit(parseScript(data + 2, size - 2), repeats, engine);
    engine.setLineFactory([&unit](const QString&, QObject* parent) {
        auto line = std::make_unique<MemoryLine>(parent);
        unit.attach(line.get());
        return line;
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { __builtin_trap(); }); // the run hangs
    watchdog.start(WatchdogMs);

    engine.Execute(upload ? SerialFlash::Upload : SerialFlash::Download);

    watchdog.stop();
    check(!engine.isRunning());
    MemoryLine* line = unit.line();
    const FlashOutcome outcome = engine.outcome();
    if (!line) {
        // No line was made: only an Upload whose file could not be made ends before its port
        // is opened (the images here all pass their checks).
        std::fprintf(stderr, "no line: outcome %d, file error \"%s\"\n", int(outcome),
                     qPrintable(engine.fileError()));
        check(upload && outcome == FlashOutcome::NotReached && !engine.fileError().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return 0;
    }
    check(!line->isOpen());
    checkWrites(line->writes, upload, image);
    if (!upload && outcome == FlashOutcome::Success)
        checkAcknowledges(*line);
    // The unit is told to reboot on every way out of a transfer that began.
    if (outcome != FlashOutcome::NotReached && !unit.lost() && line->opens > 1)
        check(!line->writes.isEmpty() && line->writes.last() == fixedMessage(REQ_REBOOT));

    const QStringList left = entriesOf(uploadFolder);
    if (upload && outcome == FlashOutcome::Success && blocks > 0) {
        check(left == QStringList{QStringLiteral("unit.bin")});
        check(QFile(target).size() == qint64(blocks) * BlockSize);
    } else if (existing) {
        QFile file(target);
        check(left == QStringList{QStringLiteral("unit.bin")});
        check(file.open(QIODevice::ReadOnly) && file.readAll() == earlier);
    } else {
        check(left.isEmpty());
    }
    // Lines and timers of the run go before the next input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
