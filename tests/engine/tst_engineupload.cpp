// SPDX-License-Identifier: MIT
// Upload runs against the simulated unit: block requests, reassembly of split replies, the
// serial number block, and what is on disk when a run succeeds or fails.
#include "enginerig.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// Reads blocks from a simulated unit into a file and compares that file with the unit's memory,
// the one block the engine rewrites excepted. The tests set up memory and faults in a
// UnitSimConfig, make an EngineRig from it and call its upload, which returns when the run is
// over. Checks made during a run hang on the rig's onProgress and onMessage callbacks, which must
// be set before the upload starts. Failure tests look at the folder as well as the messages, since
// a failed run may neither change the target nor leave another file beside it.
const QString TransmittingError = QStringLiteral("Transmitting error.");

// 1 MiB is 4096 blocks, as many as the longest upload here reads. The signature matters because it
// decides whether the serial number block is rewritten.
QByteArray unitMemory(const char* signature) {
    return ImageBuilder(1048576).pattern(11).signature(signature).bytes();
}

// Exactly one block: 8 bytes of FF, 7 characters, a zero and 240 bytes of FF make 256. The zero is
// added separately because a QByteArray made from a literal leaves out its terminator.
QByteArray serialArea() {
    return QByteArray(8, char(0xFF)) + QByteArray("SNUM00?") + QByteArray(1, '\0') +
           QByteArray(240, char(0xFF));
}

// The reading text is expected from three blocks on; runs of 0, 1 or 2 blocks go straight from
// contact to success.
QStringList uploadMessages(const QString& path, const QString& baud, const QString& speed,
                           int blocks) {
    QStringList expected = Expect::opening(path, baud) + Expect::contact(1, speed);
    if (blocks > 2)
        expected << QStringLiteral("Reading data from the unit...");
    return expected + Expect::success(1);
}

} // namespace

class TestEngineUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void mainPaths_data();
    void mainPaths();
    void serialNumberBlock_data();
    void serialNumberBlock();
    void noBlocks();
    void targetReplacedOnlyWhenComplete();
    void failuresKeepTheTarget_data();
    void failuresKeepTheTarget();
    void silenceCountsFromTheLastByte_data();
    void silenceCountsFromTheLastByte();

private:
    // The file stays in the folder between tests, so a test that expects it to be absent has to
    // remove it first.
    QString uploadPath() const { return dir.filePath(QStringLiteral("upload.bin")); }
    QTemporaryDir dir;
};

void TestEngineUpload::mainPaths_data() {
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<bool>("stray");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("256 blocks at 57600") << 256 << "57600" << 1 << false << "57600" << 3;
    QTest::newRow("256 blocks at 115200") << 256 << "115200" << 1 << false << "115200" << 3;
    // Block numbers above 255 need the second address byte: block 256 is sent as 00 01 and block
    // 4095 as FF 0F.
    QTest::newRow("4096 blocks, address wraps") << 4096 << "115200" << 1 << false << "115200" << 3;
    // A reply is 4 header bytes and 256 data bytes. 260 does not divide evenly by 7, so the pieces
    // do not line up with the header or the data.
    QTest::newRow("reply in 7 pieces") << 40 << "57600" << 7 << false << "57600" << 3;
    QTest::newRow("reply in 130 pieces of 2 bytes") << 4 << "57600" << 130 << false << "57600" << 3;
    // The stray byte shifts the reply, so the engine must look for the marker instead of taking
    // the first byte received as its start.
    QTest::newRow("stray byte before the marker") << 40 << "57600" << 1 << true << "57600" << 3;
    QTest::newRow("stray byte and 65 pieces") << 4 << "115200" << 65 << true << "115200" << 3;
    QTest::newRow("two blocks") << 2 << "57600" << 1 << false << "57600" << 3;
    // 10 ms ticks: 130 pieces 10 ms apart take 1.3 s a block, far more than the 200 ms the
    // rest of a block may stay silent, and 64 bytes (what the line waits for at most before
    // it reports) take 320 ms. The silence restarts with every piece all the same.
    QTest::newRow("pieces slower than the silence limit")
        << 2 << "57600" << 130 << false << "57600" << 10;
}

void TestEngineUpload::mainPaths() {
    QFETCH(int, blocks);
    QFETCH(QString, baud);
    QFETCH(int, chunks);
    QFETCH(bool, stray);
    QFETCH(QString, speed);
    QFETCH(int, gapMs);
    UnitSimConfig config;
    // A C0DE01 signature leaves the serial number block alone, as serialNumberBlock shows, so the
    // file can be compared with the memory byte for byte.
    config.memory = unitMemory("C0DE0149");
    config.uploadChunks = chunks;
    config.messageGapMs = gapMs;
    config.strayByteBeforeMarker = stray;
    EngineRig rig(config);
    QVERIFY(rig.ready());
    rig.upload(uploadPath(), blocks, baud);

    QCOMPARE(rig.outline(), uploadMessages(uploadPath(), baud, speed, blocks));
    QCOMPARE(readFile(uploadPath()), config.memory.left(blocks * 256));
    const QList<QByteArray> requests = rig.requestsWithCode(0x03);
    QCOMPARE(requests.size(), blocks);
    for (int i = 0; i < requests.size(); ++i) {
        // The number is split into a low byte at position 3 and a high byte at position 4.
        // Checking them in order also shows that no block is asked for twice or skipped.
        QCOMPARE(quint8(requests[i].at(3)), quint8(i & 0xFF));
        QCOMPARE(quint8(requests[i].at(4)), quint8(i >> 8));
    }
    // There is one progress report per block here, ending with the full count, unlike the
    // download, which starts from 0 and leaves out 1.
    QCOMPARE(rig.progress.size(), blocks);
    QCOMPARE(rig.progress.last(), qMakePair(blocks, blocks));
    // An upload never asks the unit to identify itself.
    QVERIFY(rig.requestsWithCode(0x0C).isEmpty());
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
}

// The block concerned starts at 0xFF00, which is 65280 or 255 times 256, so it is the 256th.
// Reading 256 blocks just includes it and reading 255 stops right before it.
void TestEngineUpload::serialNumberBlock_data() {
    QTest::addColumn<QByteArray>("memory");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("patched");
    QTest::newRow("BC0DE1 unit") << unitMemory("BC0DE157") << 512 << true;
    QTest::newRow("BC0DE1 unit, block 256 is the last") << unitMemory("BC0DE149") << 256 << true;
    QTest::newRow("BC0DE1 unit, block 256 not reached") << unitMemory("BC0DE122") << 255 << false;
    // The same length as the first row with another signature, which shows that the signature and
    // not the size decides.
    QTest::newRow("C0DE01 unit") << unitMemory("C0DE0149") << 512 << false;
}

void TestEngineUpload::serialNumberBlock() {
    QFETCH(QByteArray, memory);
    QFETCH(int, blocks);
    QFETCH(bool, patched);
    UnitSimConfig config;
    config.memory = memory;
    EngineRig rig(config);
    QVERIFY(rig.ready());
    rig.upload(uploadPath(), blocks);

    QByteArray expected = memory.left(blocks * 256);
    // 256 bytes replace 256 bytes, so the file keeps its length and the data behind the block does
    // not move.
    if (patched)
        expected.replace(0xFF00, 256, serialArea());
    QCOMPARE(readFile(uploadPath()), expected);
}

// Zero blocks count as a success: contact is made, nothing is requested, progress reports a single
// 0 and no file is created.
void TestEngineUpload::noBlocks() {
    EngineRig rig;
    QVERIFY(rig.ready());
    const QString path = dir.filePath(QStringLiteral("none.bin"));
    rig.upload(path, 0);
    QStringList expected = Expect::opening(path, QStringLiteral("57600")) +
                           Expect::contact(1, QStringLiteral("57600")) + Expect::success(1);
    QCOMPARE(rig.outline(), expected);
    QVERIFY(rig.requestsWithCode(0x03).isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(rig.progressBlocks(), QList<int>{0});
}

// The target is left alone until every block is in; then the new file takes its place with
// the target's permissions.
void TestEngineUpload::targetReplacedOnlyWhenComplete() {
    UnitSimConfig config;
    config.memory = unitMemory("C0DE0149");
    EngineRig rig(config);
    QVERIFY(rig.ready());
    TestFolder folder;
    // The old file differs from the new one in size as well as content, 3000 bytes against 16384,
    // so a partly written target would be noticed.
    const QByteArray old(3000, 'o');
    const QString path = folder.write(QStringLiteral("backup.bin"), old);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup));
    QByteArray duringRun;
    // Reads the target while the run is at block 10 of 64, when data has already come in but the
    // file must still be the old one.
    rig.onProgress = [&](int block) {
        if (block == 10)
            duringRun = readFile(path);
    };
    rig.upload(path, 64);

    QCOMPARE(rig.outcome, FlashOutcome::Success);
    QCOMPARE(duringRun, old);
    QCOMPARE(readFile(path), config.memory.left(64 * 256));
    // Qt reports the rights of the current user next to those of the owner. The test owns the
    // file, so the two User flags appear although only the Owner flags were set.
    QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser |
                                           QFileDevice::ReadGroup);
    // A leftover working file would show up here as a second entry.
    QCOMPARE(folderEntries(folder.path()), QStringList{QStringLiteral("backup.bin")});
}

void TestEngineUpload::failuresKeepTheTarget_data() {
    QTest::addColumn<UnitSimConfig>("config");
    QTest::addColumn<bool>("existing");    // an earlier file of that name is there
    QTest::addColumn<qint64>("fileLimit"); // bytes this process may write to one file; 0 none
    const auto both = [](const char* name, const UnitSimConfig& c, qint64 limit = 0) {
        QTest::addRow("%s, new file", name) << c << false << limit;
        QTest::addRow("%s, existing file", name) << c << true << limit;
    };
    UnitSimConfig c;
    c.failAtBlock = 4;
    c.failCode = 8;
    both("code 8 at block 4", c);
    c = {};
    c.noAckAtBlock = 2;
    both("no reply at block 2", c);
    c = {};
    c.partialUploadAtBlock = 3;
    c.partialUploadBytes = 100;
    both("incomplete block 3", c);
    c.partialUploadAtBlock = 0;
    c.partialUploadBytes = 0;
    both("first block header only", c);
    c.partialUploadAtBlock = 9;
    c.partialUploadBytes = 255;
    both("last block one byte short", c);
    both("disk full at block 5", UnitSimConfig{}, 5 * 256 - 10);
    c = {};
    c.noiseAtBlock = 3;
    both("noise instead of block 3", c);
}

void TestEngineUpload::failuresKeepTheTarget() {
    QFETCH(UnitSimConfig, config);
    QFETCH(bool, existing);
    QFETCH(qint64, fileLimit);
    EngineRig rig(config);
    QVERIFY(rig.ready());
    EngineTimeouts timeouts = EngineRig::fastTimeouts();
    timeouts.tickMs = 5;
    rig.engine.setTimeouts(timeouts);
    TestFolder folder;
    const QByteArray old = ImageBuilder(4096).pattern(3).bytes();
    // The old file has 4096 bytes, more than the 1270 of the disk full row, so it must be written
    // before the limit is set.
    const QString path = existing ? folder.write(QStringLiteral("unit.bin"), old)
                                  : folder.filePath(QStringLiteral("unit.bin"));
    {
        // Only the disk full rows need the limit. The block around it ends the object's life right
        // after the upload, before the checks begin.
        std::optional<FileSizeLimit> limit;
        if (fileLimit > 0) {
            limit.emplace(fileLimit);
            // If the limit did not take hold, the row would not be testing a full disk, so it
            // stops here.
            QVERIFY(limit->active);
        }
        rig.upload(path, 10);
    }

    QCOMPARE(rig.messages.mid(rig.messages.size() - 2), Expect::fail(TransmittingError));
    QVERIFY(rig.messages.filter(QStringLiteral("successfully")).isEmpty());
    // MissingFile stands for a file that is not there, which keeps that case apart from an empty
    // one.
    QCOMPARE(readFile(path), existing ? old : MissingFile);
    QCOMPARE(folderEntries(folder.path()),
             existing ? QStringList{QStringLiteral("unit.bin")} : QStringList{});
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
}

// A block that stops coming fails once its rest has been silent for 20 ticks, counted from
// the last byte that came, also when the line held those bytes back unreported.
void TestEngineUpload::silenceCountsFromTheLastByte_data() {
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("header and 100 bytes at once") << 1 << 0;
    // 104 bytes in pieces of 2: the last 40 come after the line's last report.
    QTest::newRow("header and 100 bytes in pieces 20 ms apart") << 52 << 20;
}

void TestEngineUpload::silenceCountsFromTheLastByte() {
    QFETCH(int, pieces);
    QFETCH(int, gapMs);
    UnitSimConfig config;
    // Block 1 is the second block, so its request goes out when progress reports 2.
    config.partialUploadAtBlock = 1;
    config.partialUploadBytes = 100;
    config.uploadChunks = pieces;
    config.messageGapMs = gapMs;
    EngineRig rig(config);
    QVERIFY(rig.ready());
    // Read here only for the tick length. The values are not handed to the engine, so the bound
    // below holds only while the rig starts with these same timeouts.
    const EngineTimeouts timeouts = EngineRig::fastTimeouts();
    QElapsedTimer sinceRequest;
    // Stays at -1 if the failure text never comes, which is below any bound and so fails the last
    // check.
    qint64 failedAfterMs = -1;
    rig.onProgress = [&](int block) {
        if (block == 2) // the request for the block that stops short has gone out
            sinceRequest.start();
    };
    // Until the request has gone out the timer is not valid and has no usable elapsed time, so an
    // earlier failure is not measured.
    rig.onMessage = [&](const QString& text) {
        if (text == TransmittingError && sinceRequest.isValid())
            failedAfterMs = sinceRequest.elapsed();
    };
    QFile::remove(uploadPath()); // left by an earlier test; a failed run must not create it
    rig.upload(uploadPath(), 10);

    // The outcome tells silence apart from other transmission faults, although the text shown is
    // the same.
    QCOMPARE(rig.outcome, FlashOutcome::TimedOut);
    QCOMPARE(rig.messages.mid(rig.messages.size() - 2), Expect::fail(TransmittingError));
    QVERIFY(!QFileInfo::exists(uploadPath()));
    // The last piece leaves (pieces - 1) gaps after the request; 19 more ticks follow the one
    // that sees it (timers may run up to 5 % early).
    const qint64 atLeast = qint64(pieces - 1) * gapMs + 19 * timeouts.tickMs * 95 / 100;
    // At 10 ms per tick the bound is 180 ms for one piece and 51 times 20 plus 180, or 1200 ms,
    // for 52 pieces. Counting from the line's last report, 20 pieces or 400 ms earlier, would end
    // the run at about 800 ms and miss it.
    QVERIFY2(failedAfterMs >= atLeast, qPrintable(QStringLiteral("failed %1 ms after the request, "
                                                                 "expected at least %2 ms")
                                                      .arg(failedAfterMs)
                                                      .arg(atLeast)));
}

// Runs without a display but with the event loop that the timers and the line need.
QTEST_GUILESS_MAIN(TestEngineUpload)
#include "tst_engineupload.moc"
