// SPDX-License-Identifier: MIT
// Runs over an in-memory line, for faults that a pseudo-terminal cannot produce: a write that
// the driver refuses, a port that opens for the check and then fails, a unit that answers
// and then falls silent, a unit that floods the negotiation with replies that move it on no
// further. Each run's end is checked as texts and as the value.
#include "enginerig.h"
#include "fixtures/memoryline.h"
#include "platform/serialport.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

QByteArray command(quint8 code) {
    return QByteArray::fromHex("FFAA") + char(code) + char(quint8(~code));
}

// A unit as far as an Upload needs one: ready on the poll, the speed acknowledged and ready
// again, each block request answered with its 256 bytes (all of them `fill`) unless `silent`.
struct ScriptedUnit {
    bool silent = false;
    // Given the reply to the request for block 1 (the second), returns what goes out.
    std::function<QByteArray(const QByteArray&)> secondBlock;

    QByteArray reply(const QByteArray& written) const {
        if (written == QByteArray::fromHex("FFAA03010004") && secondBlock)
            return secondBlock(QByteArray::fromHex("FFAA0600") + QByteArray(256, char(0x5A)));
        if (written == QByteArray::fromHex("FFAA0061"))
            return command(0x05);
        if (written == command(0x02))
            return command(0x06) + command(0x05);
        if (written.size() == 6 && written.startsWith(QByteArray::fromHex("FFAA03")) && !silent)
            return QByteArray::fromHex("FFAA0600") + QByteArray(256, char(0x5A));
        return {};
    }
};

} // namespace

class TestEngineLineFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY(EngineRig::mapCom1(QStringLiteral("memory")));
        factory = [this](const QString&, QObject* parent) {
            auto made = std::make_unique<MemoryLine>(parent);
            line = made.get();
            line->refuseWrite = refuseWrite;
            line->failOpen = failOpen;
            line->reply = [this](const QByteArray& written) { return unit.reply(written); };
            return made;
        };
    }

    void upload_data() {
        QTest::addColumn<int>("refuse"); // index of the refused write, -1 for none
        QTest::addColumn<int>("failingOpen");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<FlashOutcome>("outcome");
        QTest::addColumn<bool>("fileKept");
        // Writes of an Upload of two blocks: poll, mode, speed, block 1, block 2, reboot.
        QTest::newRow("poll refused") << 0 << -1 << false << FlashOutcome::TransmitError << false;
        QTest::newRow("block request refused")
            << 4 << -1 << false << FlashOutcome::TransmitError << false;
        // The blocks are in and the success told: a reboot request the driver refuses
        // after that changes nothing.
        QTest::newRow("reboot refused") << 5 << -1 << false << FlashOutcome::Success << true;
        // The port is opened once a run: a line that would fail a second open is never
        // asked to.
        QTest::newRow("a second open would fail")
            << -1 << 1 << false << FlashOutcome::Success << true;
        QTest::newRow("port check fails") << -1 << 0 << false << FlashOutcome::NotReached << false;
        QTest::newRow("unit silent after contact")
            << -1 << -1 << true << FlashOutcome::TimedOut << false;
        QTest::newRow("no fault") << -1 << -1 << false << FlashOutcome::Success << true;
    }

    void upload() {
        QFETCH(int, refuse);
        QFETCH(int, failingOpen);
        QFETCH(bool, silent);
        QFETCH(FlashOutcome, outcome);
        QFETCH(bool, fileKept);
        refuseWrite = refuse;
        failOpen = failingOpen;
        unit.silent = silent;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("up.bin"));

        SerialFlash engine;
        EngineTimeouts timeouts = EngineRig::fastTimeouts();
        timeouts.tickMs = 2; // a silent unit ends the run after 100 ticks
        engine.setTimeouts(timeouts);
        engine.setLineFactory(factory);
        engine.setCommPort(1);
        engine.setFileName(path);
        engine.setUploadBlock(2);
        QStringList messages;
        connect(&engine, &SerialFlash::Message, this,
                [&](const QString& text) { messages << text; });
        engine.Execute(SerialFlash::Upload);

        QCOMPARE(engine.outcome(), outcome);
        QVERIFY2(EngineRig::outcomesOfTexts(messages).contains(outcome),
                 qPrintable(messages.join(u'|')));
        QCOMPARE(QFile::exists(path), fileKept);
        if (outcome == FlashOutcome::Success)
            QCOMPARE(QFile(path).size(), 512);
        QVERIFY(line);
        QVERIFY(!line->isOpen());
    }

    // A cancel that is asked for as the rest of the last block comes in (the operator and the
    // unit at the same moment): the block is taken, but the run ends as cancelled and the
    // earlier file is not replaced.
    void cancelAsTheLastBlockComesIn() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("earlier.bin"));
        QVERIFY(writeFile(path, "earlier"));
        SerialFlash engine;
        EngineTimeouts timeouts = EngineRig::fastTimeouts();
        engine.setTimeouts(timeouts);
        engine.setLineFactory(factory);
        engine.setCommPort(1);
        engine.setFileName(path);
        engine.setUploadBlock(2);
        // The block comes in two pieces; the cancel is asked for right after the second one
        // arrived, before the engine has taken it.
        unit.secondBlock = [&](const QByteArray& reply) {
            QTimer::singleShot(5, &engine, [&, rest = reply.mid(104)] {
                line->receive(rest);
                engine.Execute(SerialFlash::CancelRequest);
            });
            return reply.left(104);
        };
        QStringList messages;
        connect(&engine, &SerialFlash::Message, this,
                [&](const QString& text) { messages << text; });
        engine.Execute(SerialFlash::Upload);
        unit.secondBlock = nullptr;

        QCOMPARE(engine.outcome(), FlashOutcome::Cancelled);
        QCOMPARE(messages.mid(messages.size() - 2), Expect::canceled(1));
        QVERIFY(messages.filter(QStringLiteral("successfully")).isEmpty());
        QCOMPARE(readFile(path), QByteArray("earlier"));
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("earlier.bin")});
    }

    // Once the negotiation has begun the unit sends the same bytes every millisecond, for
    // ever: a repeated acknowledge nothing asked for, a repeated identification, noise. None
    // of it moves the negotiation on, so the run ends at its limit as on a silent line.
    void negotiationFlood_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<QByteArray>("trigger"); // the request after which the unit floods
        QTest::addColumn<QByteArray>("answer");  // its answer to that request
        QTest::addColumn<QByteArray>("flood");
        QTest::newRow("acknowledge after acknowledge")
            << int(SerialFlash::Upload) << command(0x02) << command(0x06) << command(0x06);
        // A family 1 image of 1 MiB asks for the unit's identification.
        QTest::newRow("identification after identification")
            << int(SerialFlash::Download) << command(0x0C) << command(0x7B) << command(0x7B);
        QTest::newRow("noise") << int(SerialFlash::Upload) << command(0x02) << command(0x06)
                               << QByteArray::fromHex("00FFAA0155");
        // Thousands of replies in each read are looked at one after the other, each once.
        QTest::newRow("acknowledges by the thousand")
            << int(SerialFlash::Upload) << command(0x02) << command(0x06)
            << command(0x06).repeated(16384);
    }

    void negotiationFlood() {
        QFETCH(int, method);
        QFETCH(QByteArray, trigger);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, flood);
        TestFolder dir;
        const QString path =
            method == SerialFlash::Download
                ? dir.write(QStringLiteral("image.bin"), ImageBuilder::family1Image(1048576))
                : dir.filePath(QStringLiteral("up.bin"));
        QVERIFY(!path.isEmpty());

        SerialFlash engine;
        QTimer flooding;
        flooding.setInterval(1);
        QPointer<MemoryLine> floodLine;
        connect(&flooding, &QTimer::timeout, this, [&] {
            if (floodLine)
                floodLine->receive(flood);
        });
        engine.setLineFactory([&](const QString&, QObject* parent) {
            auto made = std::make_unique<MemoryLine>(parent);
            floodLine = made.get();
            made->reply = [&](const QByteArray& written) {
                if (written == trigger) {
                    flooding.start();
                    return answer;
                }
                if (written == QByteArray::fromHex("FFAA0061"))
                    return command(0x05);
                if (written == command(0x02))
                    return command(0x06) + command(0x05);
                return QByteArray();
            };
            return made;
        });
        EngineTimeouts timeouts = EngineRig::fastTimeouts();
        timeouts.tickMs = 2; // 20 ticks of negotiation: 40 ms
        engine.setTimeouts(timeouts);
        engine.setCommPort(1);
        engine.setFileName(path);
        engine.setUploadBlock(2);
        QStringList messages;
        connect(&engine, &SerialFlash::Message, this,
                [&](const QString& text) { messages << text; });
        // Only there so that a run held for ever fails the test instead of hanging it.
        QTimer::singleShot(20000, &engine, [&] { engine.Execute(SerialFlash::CancelRequest); });
        engine.Execute(method);

        QVERIFY(flooding.isActive());
        QCOMPARE(engine.outcome(), FlashOutcome::TimedOut);
        QCOMPARE(messages.last(), QStringLiteral("Transmitting error."));
        QVERIFY(messages.filter(QStringLiteral("Contact established")).isEmpty());
        QVERIFY(!floodLine->isOpen());
    }

    // What a unit sends for one block (a Download's acknowledge, an Upload's block) decides
    // whether the block went through: exactly one reply, after the block, and nothing more.
    // Anything beyond that is a line that carries replies nobody asked for, and the run ends
    // as a transmitting error that says so. The data of an Upload block are never read for
    // markers.
    void unaskedReplies_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("block"); // the block whose reply is given here
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("later"); // follows the reply a little later
        QTest::addColumn<FlashOutcome>("outcome");

        const int download = SerialFlash::Download;
        const int upload = SerialFlash::Upload;
        const QByteArray ack = command(0x06);
        const QByteArray ready = command(0x05);
        const QByteArray header = QByteArray::fromHex("FFAA0600");
        const QByteArray data(256, char(0x5A));
        const QByteArray markers = QByteArray::fromHex("FFAA06F9FFAA05FA").repeated(32);
        QTest::newRow("download: the acknowledge")
            << download << 3 << ack << QByteArray() << FlashOutcome::Success;
        QTest::newRow("download: a stray byte before the acknowledge")
            << download << 3 << QByteArray(1, '\0') + ack << QByteArray() << FlashOutcome::Success;
        QTest::newRow("download: two acknowledges at once")
            << download << 3 << ack + ack << QByteArray() << FlashOutcome::TransmitError;
        QTest::newRow("download: ready and acknowledge at once")
            << download << 3 << ready + ack << QByteArray() << FlashOutcome::TransmitError;
        QTest::newRow("download: an acknowledge and the start of another")
            << download << 255 << ack + QByteArray::fromHex("FFAA") << QByteArray()
            << FlashOutcome::TransmitError;
        QTest::newRow("upload: the block")
            << upload << 3 << header + data << QByteArray() << FlashOutcome::Success;
        QTest::newRow("upload: markers in the data")
            << upload << 3 << header + markers << QByteArray() << FlashOutcome::Success;
        QTest::newRow("upload: markers in the rest of the data")
            << upload << 3 << header + data.left(10) << markers.mid(10) << FlashOutcome::Success;
        QTest::newRow("upload: one byte more than the block")
            << upload << 3 << header + data + '\0' << QByteArray() << FlashOutcome::TransmitError;
        QTest::newRow("upload: another reply after the block")
            << upload << 3 << header + data.left(100) << data.mid(100) + ack
            << FlashOutcome::TransmitError;
        QTest::newRow("upload: one byte more than the last block")
            << upload << 4 << header + data + '\0' << QByteArray() << FlashOutcome::TransmitError;
    }

    void unaskedReplies() {
        QFETCH(int, method);
        QFETCH(int, block);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, later);
        QFETCH(FlashOutcome, outcome);
        TestFolder dir;
        const bool upload = method == SerialFlash::Upload;
        const QString path =
            upload ? dir.filePath(QStringLiteral("up.bin"))
                   : dir.write(QStringLiteral("image.bin"), ImageBuilder::family1Image(65536));
        QVERIFY(!path.isEmpty());

        SerialFlash engine;
        QPointer<MemoryLine> memory;
        int blocks = 0;
        engine.setLineFactory([&](const QString&, QObject* parent) {
            auto made = std::make_unique<MemoryLine>(parent);
            memory = made.get();
            made->reply = [&](const QByteArray& written) -> QByteArray {
                if (written == QByteArray::fromHex("FFAA0061"))
                    return command(0x05);
                if (written == command(0x02))
                    return command(0x06) + command(0x05);
                if (!written.startsWith(QByteArray::fromHex("FFAA03")))
                    return {};
                if (blocks++ != block)
                    return upload ? QByteArray::fromHex("FFAA0600") + QByteArray(256, char(0x5A))
                                  : command(0x06);
                if (!later.isEmpty())
                    QTimer::singleShot(5, memory, [&] { memory->receive(later); });
                return reply;
            };
            return made;
        });
        engine.setTimeouts(EngineRig::fastTimeouts());
        engine.setCommPort(1);
        engine.setFileName(path);
        engine.setUploadBlock(5);
        QStringList messages;
        connect(&engine, &SerialFlash::Message, this,
                [&](const QString& text) { messages << text; });
        engine.Execute(method);

        QCOMPARE(engine.outcome(), outcome);
        const bool success = outcome == FlashOutcome::Success;
        QCOMPARE(messages.filter(QStringLiteral("successfully")).size(), success ? 1 : 0);
        QCOMPARE(engine.lineLostReason(),
                 success ? QString()
                         : QStringLiteral("COM1 (memory): the line carries replies that were "
                                          "not asked for."));
        if (!success)
            QCOMPARE(messages.last(), QStringLiteral("Transmitting error."));
        // The block after the one with the replies is never sent.
        QCOMPARE(blocks, success ? (upload ? 5 : 256) : block + 1);
        QCOMPARE(QFile::exists(path), !upload || success);
    }

private:
    SerialPortControl::LineFactory factory;
    ScriptedUnit unit;
    QPointer<MemoryLine> line;
    int refuseWrite = -1;
    int failOpen = -1;
};

QTEST_GUILESS_MAIN(TestEngineLineFaults)
#include "tst_enginelinefaults.moc"
