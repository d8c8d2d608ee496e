// SPDX-License-Identifier: MIT
// Download runs against the simulated unit: speeds, identification, preamble, block
// addressing, the first-block size patch and the failures of the block transfer.
#include "engine/imagecheck.h"
#include "enginerig.h"
#include "support/imagebuilder.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Each test feeds a built image to an EngineRig, lets the engine program the simulated unit, and
// compares what came out: the message texts in order, the requests the unit received, the progress
// and the unit's memory. The data functions describe an image, a unit and the expected outcome,
// and the test functions turn a row into a UnitSimConfig before the rig is made. The image file
// has to be written before the download starts, and all tests reuse one path for it. Every test
// that runs against a unit also expects one reboot where it checks for it, on failed runs as well
// as good ones.
const QString No115200 = QStringLiteral("The unit doesn't support 115200bps.");
const QString NotCompatible = QStringLiteral("The software is not compatible.");
const QString TransmittingError = QStringLiteral("Transmitting error.");

// What the unit's memory holds after a whole image was programmed.
QByteArray programmed(const QByteArray& image, bool sizePatched) {
    // Pads with zeros to whole blocks of 256 bytes. 300000 bytes leave 224 in the last block, so
    // 32 are added and 1172 blocks result. The outer remainder keeps an exact multiple from
    // gaining an empty block.
    QByteArray data = image;
    data.append((256 - data.size() % 256) % 256, '\0');
    // The length is written over bytes 4 to 7, highest byte first, and counts the image without
    // its padding: 300000 becomes 00 04 93 E0. The image must therefore hold at least 8 bytes.
    if (sizePatched) {
        const quint32 size = quint32(image.size());
        for (int i = 0; i < 4; ++i)
            data[4 + i] = char(size >> (24 - 8 * i));
    }
    return data;
}

// Progress begins at 0 and then jumps to 2, so 1 is never expected: a total of 4 gives 0, 2, 3, 4.
// A total of 0 or 1 gives just the 0.
QList<int> expectedProgress(int total) {
    QList<int> blocks{0};
    for (int b = 2; b <= total; ++b)
        blocks << b;
    return blocks;
}

} // namespace

// The slots ending in _data fill the table for the slot of the same name, which Qt Test then runs
// once per row.
class TestEngineDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. If the folder could not be made, Qt Test runs none of them, so
    // the tests need not check it again.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void mainPaths_data();
    void mainPaths();
    void notCompatible_data();
    void notCompatible();
    void blockAddressing();
    void transferFailures_data();
    void transferFailures();
    void noResponse();
    void noSpeedRequest();

private:
    // Each test overwrites this file with its own image before it downloads, so no test depends on
    // what another one left.
    QString imagePath() const { return dir.filePath(QStringLiteral("image.bin")); }
    QTemporaryDir dir;
};

// Row names give the unit in decimal while the idByte column is hexadecimal: 123 is 0x7B, 73 is
// 0x49 and 34 is 0x22. The values in a row must follow the order of the columns.
void TestEngineDownload::mainPaths_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("idByte");
    QTest::addColumn<bool>("supports115200");
    QTest::addColumn<QString>("speed");    // contact speed
    QTest::addColumn<bool>("fallback");    // "doesn't support 115200" shown
    QTest::addColumn<bool>("identify");    // the unit is asked to identify itself
    QTest::addColumn<bool>("sizePatched"); // first block carries the length
    QTest::addColumn<bool>("preamble");
    QTest::addColumn<int>("gapMs"); // between the unit's separate replies

    const QByteArray family1 = ImageBuilder::family1Image(65536);
    QTest::newRow("family 1 at 57600")
        << family1 << "57600" << 0x7B << true << "57600" << false << false << false << false << 3;
    QTest::newRow("family 1 asking 115200")
        << family1 << "115200" << 0x7B << true << "57600" << true << false << false << false << 3;
    // Same family as the rows above, but at 1 MiB the unit is asked to identify itself, which does
    // not happen at 65536 bytes.
    QTest::newRow("family 1 of 1 MiB on unit 123")
        << ImageBuilder::family1Image(1048576) << "115200" << 0x7B << true << "57600" << true
        << true << false << false << 3;
    QTest::newRow("kind 2 asking 115200")
        << ImageBuilder::kind2Image(524288) << "115200" << 0x49 << true << "57600" << true << false
        << false << false << 3;
    // Versions 30 and 29 go with different units: 30 is accepted by unit 34 and 29 by unit 123.
    // The swapped pairs are rows of notCompatible.
    QTest::newRow("kind 3 version 30 on unit 34")
        << ImageBuilder::kind3Image(262144, 30) << "115200" << 0x22 << true << "115200" << false
        << true << false << false << 3;
    QTest::newRow("kind 3 version 29 on unit 123")
        << ImageBuilder::kind3Image(262144, 29) << "57600" << 0x7B << true << "57600" << false
        << true << false << false << 3;
    // 300000 is not a multiple of 256, so this row covers the padded last block together with the
    // length in the first one.
    QTest::newRow("kind 4 on unit 73 at 115200")
        << ImageBuilder::kind4Image(300000) << "115200" << 0x49 << true << "115200" << false << true
        << true << false << 3;
    // Without a gap the two replies can arrive in one read, so the engine must go on with the
    // bytes left over after the first reply.
    QTest::newRow("kind 4, identification and ready in one read")
        << ImageBuilder::kind4Image(300000) << "115200" << 0x49 << true << "115200" << false << true
        << true << false << 0;
    QTest::newRow("kind 4 of 1 MiB at 57600")
        << ImageBuilder::kind4Image(1048576, "BC0DE149") << "57600" << 0x49 << true << "57600"
        << false << true << true << false << 3;
    // The same image as above falls back to 57600 when the unit lacks the higher speed, and
    // identification and the size patch still take place.
    QTest::newRow("kind 4 on unit without 115200")
        << ImageBuilder::kind4Image(300000) << "115200" << 0x49 << false << "57600" << true << true
        << true << false << 3;
    const QByteArray kind343 = ImageBuilder::kind343Image(300000);
    // The two kind 343 rows differ in when the ready message comes: together with the preamble
    // answer here, 60 ms later in the next row.
    QTest::newRow("kind 343, ready in the read of the preamble answer")
        << kind343 << "115200" << 0x7B << true << "115200" << false << false << true << true << 0;
    QTest::newRow("kind 343, ready after the next pause")
        << kind343 << "57600" << 0x7B << true << "57600" << false << false << true << true << 60;
    // The fallback text is expected even though 115200 was not asked for. The run goes on only
    // because mainPaths lets the unit report ready again after 50 ms; noSpeedRequest covers the
    // unit that stays silent.
    QTest::newRow("no speed asked, the unit says ready again")
        << family1 << "0" << 0x7B << true << "57600" << true << false << false << false << 3;
    QTest::newRow("unknown image on unit without 115200")
        << ImageBuilder(262144).pattern(7).signature("00000000").bytes() << "115200" << 0x7B
        << false << "57600" << true << false << false << false << 3;
}

void TestEngineDownload::mainPaths() {
    QFETCH(QByteArray, image);
    QFETCH(QString, baud);
    QFETCH(int, idByte);
    QFETCH(bool, supports115200);
    QFETCH(QString, speed);
    QFETCH(bool, fallback);
    QFETCH(bool, identify);
    QFETCH(bool, sizePatched);
    QFETCH(bool, preamble);
    QFETCH(int, gapMs);

    UnitSimConfig config;
    config.messageGapMs = gapMs;
    config.readyAgainAfterModeMs = 50; // well inside the negotiation's silence limit
    config.idByte = quint8(idByte);
    config.supports115200 = supports115200;
    EngineRig rig(config);
    QVERIFY(rig.ready());
    QVERIFY(ImageBuilder::writeFile(imagePath(), image));
    rig.download(imagePath(), baud);

    const QByteArray expectedMemory = programmed(image, sizePatched);
    const int blocks = int(expectedMemory.size() / 256);
    const bool family2 =
        ImageCheck::classify(image.left(ImageCheck::HeadLength), image.size()).Family == 2;
    QStringList expected = Expect::opening(imagePath(), baud);
    if (fallback)
        expected << No115200;
    expected << Expect::contact(2, speed) << QStringLiteral("Erasing the chip...")
             << QStringLiteral("Sending data to the unit...");
    if (family2)
        expected << QStringLiteral("Please wait for a few seconds...");
    expected << Expect::success(2);
    QCOMPARE(rig.outline(), expected);
    QVERIFY(!rig.watchdogFired);

    QCOMPARE(rig.sim.memory().left(expectedMemory.size()), expectedMemory);
    QCOMPARE(rig.progressBlocks(), expectedProgress(blocks));
    QCOMPARE(rig.progress.last().second, blocks);
    QCOMPARE(rig.requestsWithCode(0x0C).size(), identify ? 1 : 0);
    // What the unit told of itself: its identification when it was asked, the contact speed.
    QCOMPARE(rig.engine.unitId(), identify ? idByte : 0);
    QCOMPARE(rig.engine.lineSpeed(), speed.toInt());
    QCOMPARE(rig.requestsWithCode(0x00).isEmpty(), preamble);
    QCOMPARE(quint8(rig.sim.requests().first().at(1)), quint8(preamble ? 0xCC : 0xAA));
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
    QCOMPARE(rig.timings.first(), QStringLiteral("Timeout: 1 seconds"));
    QVERIFY(rig.timings.contains(QStringLiteral("Elapsed time: 00:00")));
    QVERIFY(!rig.engine.isRunning());
}

// Each row takes an image that mainPaths programs successfully on another unit, so the pairing is
// what gets refused, not the image.
void TestEngineDownload::notCompatible_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("idByte");
    QTest::addColumn<bool>("fallback");
    QTest::newRow("kind 3 version 30 on unit 123")
        << ImageBuilder::kind3Image(262144, 30) << 0x7B << false;
    QTest::newRow("kind 3 version 29 on unit 34")
        << ImageBuilder::kind3Image(262144, 29) << 0x22 << false;
    QTest::newRow("kind 4 on unit 34") << ImageBuilder::kind4Image(300000) << 0x22 << false;
    // The fallback text comes before the refusal, because the speed is settled before the images
    // and units are compared.
    QTest::newRow("family 1 of 1 MiB on unit 73")
        << ImageBuilder::family1Image(1048576) << 0x49 << true;
}

void TestEngineDownload::notCompatible() {
    QFETCH(QByteArray, image);
    QFETCH(int, idByte);
    QFETCH(bool, fallback);
    UnitSimConfig config;
    config.idByte = quint8(idByte);
    EngineRig rig(config);
    QVERIFY(rig.ready());
    QVERIFY(ImageBuilder::writeFile(imagePath(), image));
    rig.download(imagePath(), QStringLiteral("115200"));

    QStringList expected = Expect::opening(imagePath(), QStringLiteral("115200"));
    if (fallback)
        expected << No115200;
    expected << Expect::fail(NotCompatible);
    QCOMPARE(rig.outline(), expected);
    // The refusal has to come before the first block request, so the unit's memory is not touched.
    QVERIFY(rig.requestsWithCode(0x03).isEmpty());
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
}

// 65536 bytes make 256 blocks, numbered 0 to 255. The low byte of the number is at position 3 and
// the high byte at position 4, so block 255 is sent as FF 00 and the high byte stays 0 throughout.
void TestEngineDownload::blockAddressing() {
    EngineRig rig;
    QVERIFY(rig.ready());
    QVERIFY(ImageBuilder::writeFile(imagePath(), ImageBuilder::family1Image(65536, 3)));
    rig.download(imagePath());
    const QList<QByteArray> blocks = rig.requestsWithCode(0x03);
    QCOMPARE(blocks.size(), 256);
    for (int i = 0; i < blocks.size(); ++i) {
        QCOMPARE(quint8(blocks[i].at(3)), quint8(i));
        QCOMPARE(quint8(blocks[i].at(4)), quint8(0));
    }
    // Erasing is announced once for the run, not once per block.
    QCOMPARE(rig.messages.count(QStringLiteral("Erasing the chip...")), 1);
    QCOMPARE(rig.progressBlocks(), expectedProgress(256));
}

void TestEngineDownload::transferFailures_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<UnitSimConfig>("config");
    QTest::addColumn<int>("tickMs");
    QTest::addColumn<bool>("succeeds");

    const QByteArray family1 = ImageBuilder::family1Image(65536);
    const QByteArray kind2 = ImageBuilder::kind2Image(262144, "BC0DE118");
    UnitSimConfig c;
    c.failAtBlock = 5;
    c.failCode = 7;
    QTest::newRow("code 7 at block 5") << family1 << c << 10 << false;
    c.failAtBlock = 0;
    c.failCode = 8;
    QTest::newRow("code 8 at the first block") << family1 << c << 10 << false;
    c = {};
    c.noAckAtBlock = 3;
    QTest::newRow("no acknowledge within 100 ticks") << family1 << c << 5 << false;
    c = {};
    c.noAckAtBlock = 255;
    QTest::newRow("family 1: no last acknowledge") << family1 << c << 10 << false;
    c = {};
    c.lastBlockIndex = 255;
    c.lastBlockDelayMs = 600;
    QTest::newRow("family 1: last acknowledge after 30 ticks") << family1 << c << 10 << false;
    c.lastBlockIndex = 1023;
    c.lastBlockDelayMs = 1500;
    QTest::newRow("family 2: last acknowledge may take long") << kind2 << c << 10 << true;
    c = {};
    c.noAckAtBlock = 1023;
    QTest::newRow("family 2: no last acknowledge in 600 ticks") << kind2 << c << 2 << false;
    c = {};
    c.eraseDelayMs = 400;
    QTest::newRow("erase within the block limit") << family1 << c << 10 << true;
    // Bytes that never form a reply do not keep the run alive.
    c = {};
    c.noiseAtBlock = 5;
    c.noiseBytesPerSecond = 40;
    QTest::newRow("noise after 5 blocks") << family1 << c << 5 << false;
    c.noiseBytesPerSecond = 50000; // more than any line rate: bytes wait at every tick
    QTest::newRow("flood after 5 blocks") << family1 << c << 5 << false;
    c.noiseAtBlock = 255;
    QTest::newRow("family 1: noise for the last acknowledge") << family1 << c << 10 << false;
}

void TestEngineDownload::transferFailures() {
    QFETCH(QByteArray, image);
    QFETCH(UnitSimConfig, config);
    QFETCH(int, tickMs);
    QFETCH(bool, succeeds);
    EngineRig rig(config);
    QVERIFY(rig.ready());
    EngineTimeouts timeouts = EngineRig::fastTimeouts();
    // The limits are counted in ticks, so the tick length alone sets how long a row waits. It has
    // to reach the engine before the download starts.
    timeouts.tickMs = tickMs;
    rig.engine.setTimeouts(timeouts);
    QVERIFY(ImageBuilder::writeFile(imagePath(), image));
    rig.download(imagePath());

    // A failed run must end with exactly the two failure texts; for a good one only the reboot
    // text at the very end is compared.
    const QStringList tail = rig.messages.mid(rig.messages.size() - 2);
    if (succeeds)
        QCOMPARE(tail.last(), QStringLiteral("Now rebooting the unit..."));
    else
        QCOMPARE(tail, Expect::fail(TransmittingError));
    QCOMPARE(rig.messages.filter(QStringLiteral("successfully")).size(), succeeds ? 1 : 0);
    QVERIFY(rig.messages.contains(QStringLiteral("Erasing the chip...")));
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
    QVERIFY(!rig.watchdogFired);
}

// Contact is never made here, yet the run must end by its own countdown and still send the reboot
// request.
void TestEngineDownload::noResponse() {
    UnitSimConfig config;
    config.neverAnswer = true;
    EngineRig rig(config);
    QVERIFY(rig.ready());
    QVERIFY(ImageBuilder::writeFile(imagePath(), ImageBuilder::family1Image(65536)));
    rig.download(imagePath());

    QStringList expected = Expect::opening(imagePath(), QStringLiteral("57600"));
    expected << QStringLiteral(" ") << QStringLiteral("No response from the unit.")
             << QStringLiteral("Timeout.");
    QCOMPARE(rig.outline(), expected);
    // The countdown starts at the full wait and the turn that computes 0 ends it.
    QCOMPARE(rig.timings.first(), QStringLiteral("Timeout: 1 seconds"));
    QCOMPARE(rig.timings.last(), QStringLiteral("Timeout: 0 seconds"));
    QCOMPARE(rig.timings.count(QStringLiteral("Timeout: 0 seconds")), 1);
    // Equal counts tie one countdown text to each poll, including the turn that shows 0.
    QCOMPARE(rig.timings.size(), rig.requestsWithCode(0x00).size());
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
}

// A speed text that is neither 57600 nor 115200 asks for no speed; a unit that then stays
// silent ends the negotiation after 20 ticks.
void TestEngineDownload::noSpeedRequest() {
    UnitSimConfig silent;
    // The negative delay keeps the unit from reporting ready again, unlike the 50 ms in mainPaths.
    silent.readyAgainAfterModeMs = -1;
    EngineRig rig(silent);
    QVERIFY(rig.ready());
    QVERIFY(ImageBuilder::writeFile(imagePath(), ImageBuilder::family1Image(65536)));
    rig.download(imagePath(), QStringLiteral("0"));

    QStringList expected = Expect::opening(imagePath(), QStringLiteral("0"));
    expected << Expect::fail(TransmittingError);
    QCOMPARE(rig.outline(), expected);
    // The mode request 0x0A goes out once, and neither 0x02 nor 0x12 may follow it, since the text
    // "0" selects no speed.
    QCOMPARE(rig.requestsWithCode(0x0A).size(), 1);
    QVERIFY(rig.requestsWithCode(0x02).isEmpty());
    QVERIFY(rig.requestsWithCode(0x12).isEmpty());
    QTRY_COMPARE(rig.sim.rebootCount(), 1);
}

// Supplies a main with an event loop but no display. The moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEngineDownload)
#include "tst_enginedownload.moc"
