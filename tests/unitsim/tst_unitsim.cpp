// SPDX-License-Identifier: MIT
#include "rawline.h"
#include "unitsim/unitsim.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Drives a UnitSim over its pseudo-terminal with hand-built messages and checks the bytes that
// come back. A test fills a UnitSimConfig, calls startSim(), writes through line and compares
// line->in() with the expected reply, while the getters of sim show what the simulator made of the
// input. Replies arrive through the event loop, so the checks wait with QTRY_COMPARE. What arrives
// adds up in line->in() until clearIn(), so a later check must clear it first or count the earlier
// replies in.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Poll ends in 00 61; in the five messages after it the last two bytes add up to FF, for example
// 05 + FA.
const QByteArray Poll = hex("FFAA0061");
const QByteArray Ready = hex("FFAA05FA");
const QByteArray Ack = hex("FFAA06F9");
const QByteArray ModeDownload = hex("FFAA0AF5");
const QByteArray ModeUpload = hex("FFAA09F6");
const QByteArray Reboot = hex("FFAA04FB");

// The message has 22 bytes: 12 from the text, nine zero bytes and a closing FF. The answer the
// tests expect, 00 10 00 00 00 01, equals its bytes 5 to 10, counted from 0.
QByteArray preamble() {
    return hex("FFCC11FE0600100000000100") + QByteArray(9, '\0') + hex("FF");
}

// Builds FF AA 03, the block address with its low byte first, the data and a checksum; 256 data
// bytes give 262 in all. The address counts blocks, not bytes. A checksumError other than 0 spoils
// the checksum: address 5 with pattern(256, 5) sums to 88 hex, and an error of 1 sends 89 instead.
QByteArray blockMessage(int address, const QByteArray& data, int checksumError = 0) {
    QByteArray m = hex("FFAA03");
    m.append(char(address & 0xFF)).append(char(address >> 8)).append(data);
    unsigned sum = 0;
    // The sum starts at the 03, so the leading FF AA is not part of it.
    for (int i = 2; i < m.size(); ++i)
        sum += quint8(m[i]);
    m.append(char((sum + checksumError) & 0xFF));
    return m;
}

// Same start, address order and checksum rule as blockMessage(), but without data: address 0x0102
// gives FF AA 03 02 01 06. As both kinds begin with FF AA 03, the tests send ModeUpload or
// ModeDownload first.
QByteArray uploadRequest(int address) {
    QByteArray m = hex("FFAA03");
    m.append(char(address & 0xFF)).append(char(address >> 8));
    m.append(char((3 + (address & 0xFF) + (address >> 8)) & 0xFF));
    return m;
}

// As 7 is odd, 256 bytes in a row hold each byte value once, and then the sequence repeats.
// pattern(256, 1) starts 01 08 0F.
QByteArray pattern(int size, int offset) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + offset) & 0xFF);
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test, takes the rows from the slot of the same name ending
// in _data, and calls cleanup() after each row.
class TestUnitSim : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<UnitSim> sim;
    // Declared after sim, so it is also destroyed before it: the program's end closes while the
    // simulator still exists.
    std::unique_ptr<RawLine> line;

    void startSim(const UnitSimConfig& cfg = {}) {
        line.reset();
        sim = std::make_unique<UnitSim>(cfg);
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        line = std::make_unique<RawLine>();
        QVERIFY(line->open(sim->slavePath()));
    }

    // Switches the unit and the line to `speed` through a speed request.
    void negotiate(const QByteArray& request, int speed) {
        // in() must be empty on entry, since the comparisons cover all of it. The acknowledge has
        // to be seen before the line changes speed, because the ready follows only after that
        // change.
        line->write(request);
        QTRY_COMPARE(line->in(), Ack);
        QVERIFY(line->setSpeed(speed));
        QTRY_COMPARE(line->in(), Ack + Ready);
        line->clearIn();
    }

private Q_SLOTS:
    void cleanup() {
        line.reset();
        sim.reset();
    }

    void answersPollAndPreamble_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("stray");
        QTest::addColumn<bool>("paced");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("poll") << Poll << false << false << Ready;
        QTest::newRow("poll paced") << Poll << false << true << Ready;
        QTest::newRow("poll, stray byte") << Poll << true << false << hex("00") + Ready;
        // The six answer bytes carry no FF AA marker; a ready follows them.
        QTest::newRow("preamble") << preamble() << false << false << hex("001000000001") + Ready;
        // The preamble answer is recognised by position: no stray byte goes before it.
        QTest::newRow("preamble, stray byte")
            << preamble() << true << false << hex("001000000001") + hex("00") + Ready;
    }

    void answersPollAndPreamble() {
        QFETCH(QByteArray, request);
        QFETCH(bool, stray);
        QFETCH(bool, paced);
        QFETCH(QByteArray, reply);
        UnitSimConfig cfg;
        cfg.strayByteBeforeMarker = stray;
        cfg.paceAtLineRate = paced;
        startSim(cfg);
        line->write(request);
        QTRY_COMPARE(line->in(), reply);
        // requests() lists the messages the simulator recognised, while received() holds the raw
        // bytes, including those that form no message.
        QCOMPARE(sim->requests(), QList<QByteArray>{request});
        QCOMPARE(sim->received(), request);
    }

    void messageSplitAcrossReads() {
        startSim();
        const QByteArray bytes = Poll + preamble();
        // Sends 26 single bytes, 4 of the poll and 22 of the preamble, with a pause after each so
        // that the simulator has to assemble the messages from pieces.
        for (char c : bytes) {
            line->write(QByteArray(1, c));
            QTest::qWait(1);
        }
        QTRY_COMPARE(line->in(), Ready + hex("001000000001") + Ready);
        QCOMPARE(sim->requests(), (QList<QByteArray>{Poll, preamble()}));
    }

    void junkBeforeMessageIsSkipped() {
        startSim();
        // The junk includes an FF not followed by AA, so a false start of a message must not
        // swallow the real one behind it.
        line->write(hex("1234FF00") + Poll);
        QTRY_COMPARE(line->in(), Ready);
        QCOMPARE(sim->requests(), QList<QByteArray>{Poll});
    }

    void speedSwitch_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("supports115200");
        QTest::addColumn<int>("newSpeed");
        QTest::newRow("57600") << hex("FFAA02FD") << true << 57600;
        QTest::newRow("115200") << hex("FFAA12ED") << true << 115200;
        // Without 115200 support the lower speed must still work.
        QTest::newRow("57600, no 115200") << hex("FFAA02FD") << false << 57600;
    }

    void speedSwitch() {
        QFETCH(QByteArray, request);
        QFETCH(bool, supports115200);
        QFETCH(int, newSpeed);
        UnitSimConfig cfg;
        cfg.supports115200 = supports115200;
        startSim(cfg);
        line->write(request);
        QTRY_COMPARE(line->in(), Ack);
        QTRY_COMPARE(sim->unitSpeed(), newSpeed);
        // Leaves time for a ready sent too early to show up before the next check.
        QTest::qWait(20);
        QCOMPARE(line->in(), Ack); // ready only once the program has followed
        QVERIFY(line->setSpeed(newSpeed));
        QTRY_COMPARE(line->in(), Ack + Ready);
        QCOMPARE(sim->programSpeed(), newSpeed);
        line->clearIn();
        // A poll answered at the new speed shows that both directions follow the switch.
        line->write(Poll);
        QTRY_COMPARE(line->in(), Ready);
    }

    void ignores115200WhenUnsupported() {
        UnitSimConfig cfg;
        cfg.supports115200 = false;
        startSim(cfg);
        line->write(hex("FFAA12ED"));
        // The refusal is a plain ready instead of an acknowledge, and the unit stays at 9600.
        QTRY_COMPARE(line->in(), Ready);
        QCOMPARE(sim->unitSpeed(), 9600);
    }

    void bytesAtOtherSpeedAreNoise() {
        startSim();
        QVERIFY(line->setSpeed(57600));
        line->write(Poll);
        // The bytes do reach the simulator, so the empty requests() below comes from the speed
        // mismatch and not from a slow line.
        QTRY_COMPARE(sim->received(), Poll);
        QTest::qWait(50);
        QVERIFY(sim->requests().isEmpty());
        QVERIFY(line->in().isEmpty());
        QVERIFY(line->setSpeed(9600));
        line->write(Poll);
        // The noise must leave nothing behind that spoils the next message at the right speed.
        QTRY_COMPARE(line->in(), Ready);
    }

    void repliesAtOtherSpeedAreGarbled() {
        startSim();
        line->write(hex("FFAA02FD"));
        QTRY_COMPARE(line->in(), Ack);
        // The line stays at 9600: the unit gives up waiting and talks at 57600.
        QTRY_COMPARE_WITH_TIMEOUT(line->in().size(), 8, 3000);
        // The first four bytes are the acknowledge, sent while the speeds still matched; the other
        // four are as long as a ready but must not read as one.
        QVERIFY(line->in().mid(4) != Ready);
    }

    void identify_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("7B") << 0x7B;
        QTest::newRow("22") << 0x22;
        QTest::newRow("49") << 0x49;
    }

    void identify() {
        QFETCH(int, id);
        UnitSimConfig cfg;
        cfg.idByte = quint8(id);
        startSim(cfg);
        QSignalSpy replies(sim.get(), &UnitSim::replySent);
        line->write(hex("FFAA0CF3"));
        // The identification and the ready count as two replies of four bytes each, which makes
        // the 8 bytes checked next.
        QTRY_COMPARE(replies.count(), 2);
        QCOMPARE(line->in().size(), 8);
        QCOMPARE(quint8(line->in().at(2)), quint8(id));
        QCOMPARE(line->in().mid(4), Ready);
        QCOMPARE(replies.at(0).at(0).toByteArray(), line->in().left(4));
    }

    void downloadBlock_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("checksumError");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("block 0") << 0 << 0 << 1 << Ack;
        QTest::newRow("block 0x0102") << 0x0102 << 0 << 1 << Ack;
        QTest::newRow("in three pieces") << 0x0010 << 0 << 3 << Ack;
        // Block 0x1001 starts at byte 1,048,832, which is 1 MiB plus 256, so one whole block lies
        // between 1 MiB and the new data.
        QTest::newRow("past 1 MiB grows memory") << 0x1001 << 0 << 1 << Ack;
        QTest::newRow("bad checksum") << 0x0005 << 1 << 1 << hex("FFAA08F7");
    }

    void downloadBlock() {
        QFETCH(int, address);
        QFETCH(int, checksumError);
        QFETCH(int, pieces);
        QFETCH(QByteArray, reply);
        startSim();
        const QByteArray before = sim->memory();
        line->write(ModeDownload);
        const QByteArray data = pattern(256, address);
        const QByteArray block = blockMessage(address, data, checksumError);
        // The 1 keeps the count from exceeding pieces: 262 bytes in three pieces give a step of 88
        // and writes of 88, 88 and 86 bytes. For one piece the step is 263 and the block goes out
        // whole.
        const int step = int(block.size()) / pieces + 1;
        for (int from = 0; from < block.size(); from += step) {
            line->write(block.mid(from, step));
            QTest::qWait(2);
        }
        QTRY_COMPARE(line->in(), reply);
        QCOMPARE(sim->requests(), (QList<QByteArray>{ModeDownload, block}));
        const QByteArray memory = sim->memory();
        // A block with a bad checksum is still listed as a request, but must not change the
        // memory.
        if (checksumError) {
            QCOMPARE(memory, before);
            return;
        }
        QCOMPARE(memory.mid(address * 256, 256), data);
        // The part below the block that existed before must be unchanged, and a gap between it and
        // the block must read FF. For block 0x1001 on a memory of 1 MiB, kept is 1,048,576 and the
        // gap is 256 bytes; for a block inside the memory the gap is empty.
        const qsizetype kept = qMin<qsizetype>(address * 256, before.size());
        QCOMPARE(memory.left(kept), before.left(kept));
        QCOMPARE(memory.mid(kept, address * 256 - kept),
                 QByteArray(address * 256 - kept, char(0xFF)));
        QVERIFY(memory.size() >= (address + 1) * 256);
    }

    void uploadBlock_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<bool>("paced");
        QTest::newRow("block 2") << 2 << 1 << false;
        QTest::newRow("block 0x0102, 3 chunks") << 0x0102 << 3 << false;
        // The reply has 260 bytes, so 260 chunks means one byte at a time.
        QTest::newRow("block 7, 260 chunks") << 7 << 260 << false;
        QTest::newRow("block 1, paced at 115200") << 1 << 1 << true;
        // Block 0x2000 starts at 2 MiB, past the 1 MiB of memory set up in uploadBlock().
        QTest::newRow("beyond memory reads FF") << 0x2000 << 1 << false;
    }

    void uploadBlock() {
        QFETCH(int, address);
        QFETCH(int, chunks);
        QFETCH(bool, paced);
        UnitSimConfig cfg;
        cfg.memory = pattern(1024 * 1024, 5);
        cfg.uploadChunks = chunks;
        cfg.paceAtLineRate = paced;
        cfg.messageGapMs = 1;
        startSim(cfg);
        if (paced)
            negotiate(hex("FFAA12ED"), 115200);
        // Created after the speed change, so that its acknowledge and ready are not counted among
        // the chunks.
        QSignalSpy replies(sim.get(), &UnitSim::replySent);
        line->write(ModeUpload);
        line->write(uploadRequest(address));
        QByteArray data = cfg.memory.mid(address * 256, 256);
        // Beyond the memory mid() returns nothing, and the padding makes the expected block 256
        // bytes of FF.
        data.append(QByteArray(256 - data.size(), char(0xFF)));
        QTRY_COMPARE(line->in().size(), 260);
        // The header ends in 00, unlike the acknowledge FF AA 06 F9, and the data follows without
        // a checksum.
        QCOMPARE(line->in(), hex("FFAA0600") + data);
        if (!paced)
            QCOMPARE(replies.count(), chunks);
    }

    void rebootReturnsToIdle_data() {
        QTest::addColumn<bool>("closeAtOnce");
        QTest::newRow("line stays at 57600") << false;
        // Closing the port restores 9600 before the unit has read the request.
        QTest::newRow("line back at 9600 right after the request") << true;
    }

    void rebootReturnsToIdle() {
        QFETCH(bool, closeAtOnce);
        startSim();
        negotiate(hex("FFAA02FD"), 57600);
        QCOMPARE(sim->unitSpeed(), 57600);
        line->write(Reboot);
        if (closeAtOnce)
            QVERIFY(line->setSpeed(9600));
        QTRY_COMPARE(sim->rebootCount(), 1);
        QTRY_COMPARE(sim->unitSpeed(), 9600);
        // A reboot sends no reply, neither an acknowledge nor a ready.
        QVERIFY(line->in().isEmpty());
        // Brings the line back to the unit's speed in the first row; in the other row it is there
        // already.
        QVERIFY(line->setSpeed(9600));
        line->write(Poll);
        QTRY_COMPARE(line->in(), Ready);
    }

    void blockFaults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("block");
        QTest::addColumn<QByteArray>("replies"); // to blocks 0, 1, 2
        QTest::newRow("fail 7 at 1") << "fail7" << 1 << Ack + hex("FFAA07F8") + Ack;
        QTest::newRow("fail 8 at 0") << "fail8" << 0 << hex("FFAA08F7") + Ack + Ack;
        // A missing acknowledge leaves two of three, so this row and the next expect the same
        // bytes; only the memory check tells which block was hit.
        QTest::newRow("no ack at 1") << "noack" << 1 << Ack + Ack;
        QTest::newRow("no ack at 2") << "noack" << 2 << Ack + Ack;
    }

    void blockFaults() {
        QFETCH(QString, fault);
        QFETCH(int, block);
        QFETCH(QByteArray, replies);
        UnitSimConfig cfg;
        if (fault == QLatin1String("noack"))
            cfg.noAckAtBlock = block;
        else
            cfg.failAtBlock = block;
        cfg.failCode = fault == QLatin1String("fail8") ? 8 : 7;
        startSim(cfg);
        line->write(ModeDownload);
        for (int b = 0; b < 3; ++b)
            line->write(blockMessage(b, pattern(256, b)));
        line->write(Poll); // its ready shows that every block has been dealt with
        QTRY_COMPARE(line->in(), replies + Ready);
        // The affected block must not be stored, even when the only sign of the fault is the
        // missing acknowledge. pattern() never gives 256 bytes of FF, so stored data would show.
        QCOMPARE(sim->memory().mid(block * 256, 256), QByteArray(256, char(0xFF)));
    }

    void blockCountRestartsWithMode() {
        UnitSimConfig cfg;
        cfg.failAtBlock = 0;
        startSim(cfg);
        line->write(ModeDownload + blockMessage(0, pattern(256, 0)));
        QTRY_COMPARE(line->in(), hex("FFAA07F8"));
        line->clearIn();
        // After the reboot and a new mode message the next block is number 0 again and must fail
        // again; with a count running on it would be number 1 and be acknowledged.
        line->write(Reboot + ModeDownload + blockMessage(0, pattern(256, 0)));
        QTRY_COMPARE(line->in(), hex("FFAA07F8"));
    }

    void partialUploadThenSilence() {
        UnitSimConfig cfg;
        cfg.partialUploadAtBlock = 1;
        cfg.partialUploadBytes = 100;
        startSim(cfg);
        // All four messages go out in one write, so the simulator also has to separate them.
        line->write(ModeUpload + uploadRequest(0) + uploadRequest(1) + Poll);
        const QByteArray full = hex("FFAA0600") + QByteArray(256, char(0xFF));
        // The first block comes whole with 260 bytes, the second stops after its header and 100
        // data bytes, and the ready to the poll follows directly: 260 + 104 + 4 = 368 bytes.
        QTRY_COMPARE(line->in(), full + hex("FFAA0600") + QByteArray(100, char(0xFF)) + Ready);
    }

    void neverAnswer() {
        UnitSimConfig cfg;
        cfg.neverAnswer = true;
        startSim(cfg);
        line->write(Poll + hex("FFAA02FD") + Poll);
        // Waits until all three requests were taken, so that the silence checked below is not just
        // a late reply.
        QTRY_COMPARE(sim->requests().size(), 3);
        QTest::qWait(50);
        QVERIFY(line->in().isEmpty());
        // The speed request between the polls is recognised but has no effect.
        QCOMPARE(sim->unitSpeed(), 9600);
    }

    // A line without a unit: pieces of the unit's replies at the rate asked for, whatever is
    // sent to it, and never a reply of its own.
    void replyFragments() {
        UnitSimConfig cfg;
        cfg.replyFragmentsPerSecond = 20000;
        QElapsedTimer clock;
        // Started before the simulator, so that the time measured is never shorter than the time
        // it has been sending. At 20 bytes per millisecond, 300 ms allow 6000 bytes plus 4, the
        // length of the longest piece.
        clock.start();
        startSim(cfg);
        line->write(Poll);
        QTest::qWait(200);
        line->write(hex("FFAA02FD") + Poll);
        QTest::qWait(100);
        const QByteArray in = line->in();
        // Never faster than the rate (a late tick catches up, an early one waits).
        QVERIFY2(in.size() > 1000 && in.size() <= 20 * clock.elapsed() + 4,
                 qPrintable(QString::number(in.size())));
        // Nothing but the four pieces, one after the other.
        QByteArray rest = in;
        // The longer pieces come first because the search takes the first match: with FF in front,
        // a ready would lose just that byte and leave AA 05 FA, which matches nothing.
        const QList<QByteArray> pieces{Ready, Ack, hex("FFAA"), hex("FF")};
        while (!rest.isEmpty()) {
            const auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const QByteArray& p) {
                return rest.startsWith(p);
            });
            QVERIFY2(piece != pieces.end(), rest.left(8).toHex(' ').constData());
            rest.remove(0, piece->size());
        }
        QVERIFY(in.contains(Ready) && in.contains(Ack));
        QCOMPARE(sim->unitSpeed(), 9600); // the speed request was not taken
    }

    // After its first answer the unit repeats it for ever, as fast as the line takes it, and
    // answers nothing else.
    void floodReady() {
        UnitSimConfig cfg;
        cfg.floodReady = true;
        startSim(cfg);
        line->write(Poll);
        QTRY_VERIFY(line->in().size() > 100000);
        QVERIFY(line->in().startsWith(Ready + Ready + Ready));
        // The last ready may have arrived only in part. With 100,002 bytes there must be 25,000
        // readies, 100,000 bytes, and the remainder of 2 is taken off the size.
        QCOMPARE(line->in().count(Ready) * 4, line->in().size() - line->in().size() % 4);
        line->write(hex("FFAA02FD"));
        QTest::qWait(50);
        QCOMPARE(sim->unitSpeed(), 9600);
    }

    void delaysHoldTheReply() {
        UnitSimConfig cfg;
        cfg.eraseDelayMs = 1000;
        startSim(cfg);
        line->write(ModeDownload + blockMessage(0, pattern(256, 0)));
        // Both messages are taken at once; only the reply to the block waits for the delay.
        QTRY_COMPARE(sim->requests().size(), 2);
        QTest::qWait(20);
        QVERIFY(line->in().isEmpty());
        QTRY_COMPARE(line->in(), Ack);
    }

    void rebootDropsRepliesStillDue() {
        UnitSimConfig cfg;
        cfg.blockDelayMs = 1000;
        startSim(cfg);
        line->write(ModeDownload + blockMessage(0, pattern(256, 0)));
        QTRY_COMPARE(sim->requests().size(), 2);
        line->write(Reboot + Poll);
        // Exactly one ready: the poll is answered while the acknowledge of the block is still held
        // back.
        QTRY_COMPARE(line->in(), Ready);
        // The delay began before this wait, so 1100 ms surely reaches past its 1000.
        QTest::qWait(1100); // past the moment the acknowledge was due
        QCOMPARE(line->in(), Ready);
        QCOMPARE(sim->rebootCount(), 1);
    }

    void unplugEndsTheLine() {
        startSim();
        sim->unplug();
        // A programSpeed() of 0 stands for a line that is gone.
        QCOMPARE(sim->programSpeed(), 0);
        line->write(Poll); // must not crash the simulator
        QTest::qWait(10);
        QVERIFY(sim->requests().isEmpty());
    }

    void sampleImageIsStable() {
        const QByteArray image = UnitSim::sampleImage();
        QCOMPARE(image.size(), 65536);
        QCOMPARE(image.left(4), hex("02009E02"));
        // The image repeats its first two bytes, 02 00, at 0x3000.
        QCOMPARE(image.mid(0x3000, 2), image.left(2));
        // A second call must give the same bytes, so tests can compare against a fresh copy.
        QCOMPARE(UnitSim::sampleImage(), image);
    }
};

// Runs the tests with a QCoreApplication, which gives the event loop the replies need but no
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestUnitSim)
#include "tst_unitsim.moc"
