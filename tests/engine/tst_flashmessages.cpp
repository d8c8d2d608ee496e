// SPDX-License-Identifier: MIT
// Bytes of the flash loader protocol: what the engine sends and how it reads a chunk.
#include "engine/flashmessages.h"

#include <QTest>

using namespace FlashMessages;

// Checks the byte-level helpers of the flash protocol by direct calls, with no port involved. Most
// tests are a pair: the _data function fills a table, and Qt Test runs the slot of the matching
// name once per row. QFETCH finds a column by its name and type, so a renamed column must change
// in both places. Frames are compared as uppercase hex text, so a failure prints bytes that can be
// read directly. The cases pass nothing to one another.
class TestFlashMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fixedMessages_data();
    void fixedMessages();
    void uploadRequest_data();
    void uploadRequest();
    void downloadBlockChecksum();
    void downloadBlockPadsShortData();
    void sizeTagPatch_data();
    void sizeTagPatch();
    void serialArea();
    void chunkCode_data();
    void chunkCode();
    void preambleAnswer_data();
    void preambleAnswer();
    void unitId_data();
    void unitId();
    void clock_data();
    void clock();
    void elapsed_data();
    void elapsed();
};

void TestFlashMessages::fixedMessages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("baud 57600") << int(REQ_BAUD_57600) << QByteArray("FFAA02FD");
    QTest::newRow("reboot") << int(REQ_REBOOT) << QByteArray("FFAA04FB");
    QTest::newRow("mode upload") << int(REQ_MODE_UPLOAD) << QByteArray("FFAA09F6");
    QTest::newRow("mode download") << int(REQ_MODE_DOWNLOAD) << QByteArray("FFAA0AF5");
    // In the other four-byte rows the last byte is the complement of the third, as 02 gives FD.
    // Here 00 is followed by 61 rather than FF, so this frame cannot be built by that rule.
    QTest::newRow("poll is not complemented") << int(REQ_POLL) << QByteArray("FFAA0061");
    QTest::newRow("identify") << int(REQ_IDENTIFY) << QByteArray("FFAA0CF3");
    QTest::newRow("baud 115200") << int(REQ_BAUD_115200) << QByteArray("FFAA12ED");
    QTest::newRow("preamble") << int(REQ_PREAMBLE)
                              << QByteArray("FFCC11FE0600100000000100000000000000000000FF");
    // A block carries an address and data, so there is no fixed frame for it; the result is empty,
    // the same as for the unknown code 99.
    QTest::newRow("block needs data") << int(REQ_BLOCK) << QByteArray();
    QTest::newRow("unknown code") << 99 << QByteArray();
}

void TestFlashMessages::fixedMessages() {
    QFETCH(int, code);
    QFETCH(QByteArray, hex);
    // toHex() writes lowercase digits, hence toUpper() before comparing with the table.
    QCOMPARE(fixedMessage(code).toHex().toUpper(), hex);
}

void TestFlashMessages::uploadRequest_data() {
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("address 0") << 0 << 0 << QByteArray("FFAA03000003");
    QTest::newRow("address 0x0102") << 2 << 1 << QByteArray("FFAA03020106");
    // The sum 03 + FF + 0F is 0x111, and the frame keeps its low byte, 11.
    QTest::newRow("checksum wraps") << 0xFF << 0x0F << QByteArray("FFAA03FF0F11");
}

void TestFlashMessages::uploadRequest() {
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QByteArray, hex);
    // The namespace must be named: inside this class a bare uploadRequest finds the test slot,
    // which hides the function under test.
    QCOMPARE(FlashMessages::uploadRequest(quint8(low), quint8(high)).toHex().toUpper(), hex);
}

void TestFlashMessages::downloadBlockChecksum() {
    QByteArray data(BlockSize, char(0x01));
    // One large byte among the ones makes the sum pass 0xFF, so the checksum has to be cut to
    // eight bits.
    data[0] = char(0xFF);
    const QByteArray block = downloadBlock(0x34, 0x12, data);
    // Five header bytes, 256 data bytes and one checksum byte make 262.
    QCOMPARE(block.size(), 262);
    // The first argument, 0x34, is sent before the second, 0x12: low address byte first.
    QCOMPARE(block.left(5).toHex().toUpper(), QByteArray("FFAA033412"));
    QCOMPARE(block.mid(5, BlockSize), data);
    // 03 + 34 + 12 + FF + 255 * 01 = 0x247 -> 0x47
    QCOMPARE(quint8(block.at(261)), quint8(0x47));
}

void TestFlashMessages::downloadBlockPadsShortData() {
    const QByteArray block = downloadBlock(0, 0, QByteArray("\x05\x06", 2));
    QCOMPARE(block.size(), 262);
    QCOMPARE(block.mid(5, BlockSize), QByteArray("\x05\x06", 2) + QByteArray(254, '\0'));
    // 03 + 00 + 00 + 05 + 06 = 0E; the zero padding adds nothing to the sum.
    QCOMPARE(quint8(block.at(261)), quint8(0x0E));
}

void TestFlashMessages::sizeTagPatch_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QByteArray>("bytes4to7");
    QTest::newRow("1 MiB") << "FilesizeHex=00100000" << QByteArray("00100000");
    // The digits go into the block in the order they are written, most significant byte first:
    // 300000 is 0x000493E0, stored as 00 04 93 E0.
    QTest::newRow("300000") << "FilesizeHex=000493E0" << QByteArray("000493E0");
}

void TestFlashMessages::sizeTagPatch() {
    QFETCH(QString, tag);
    QFETCH(QByteArray, bytes4to7);
    // The AB filling shows a write outside bytes 4 to 7, which the last two comparisons would
    // catch.
    QByteArray block(BlockSize, char(0xAB));
    patchSizeTag(block, tag);
    QCOMPARE(block.mid(4, 4).toHex().toUpper(), bytes4to7);
    QCOMPARE(block.left(4), QByteArray(4, char(0xAB)));
    QCOMPARE(block.mid(8), QByteArray(BlockSize - 8, char(0xAB)));
}

void TestFlashMessages::serialArea() {
    // The parts add up to one block: 8 + 7 + 1 + 240 = 256 bytes.
    const QByteArray expected = QByteArray(8, char(0xFF)) + QByteArray("SNUM00?") +
                                QByteArray(1, '\0') + QByteArray(240, char(0xFF));
    QCOMPARE(serialAreaBlock(), expected);
}

void TestFlashMessages::chunkCode_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("code");
    QTest::newRow("ready") << QByteArray("FFAA05FA") << 0 << 5;
    // The byte after the code is 9A, not the complement FA, and 5 is still returned: the code is
    // read without checking what follows it.
    QTest::newRow("stray byte before marker") << QByteArray("00FFAA059A") << 1 << 5;
    QTest::newRow("no marker") << QByteArray("12345678") << -1 << -1;
    // The marker is found at index 3, but no byte follows it, so the code is -1 although the index
    // is valid.
    QTest::newRow("marker ends the chunk") << QByteArray("123456FFAA") << 3 << -1;
    QTest::newRow("first marker wins") << QByteArray("FFAA06FFAA07") << 0 << 6;
    // The search must not give up after the first FF; the marker begins at the second one.
    QTest::newRow("FF FF AA") << QByteArray("FFFFAA0800") << 1 << 8;
}

void TestFlashMessages::chunkCode() {
    QFETCH(QByteArray, hex);
    QFETCH(int, marker);
    QFETCH(int, code);
    const QByteArray chunk = QByteArray::fromHex(hex);
    QCOMPARE(markerIndex(chunk), marker);
    QCOMPARE(requestCode(chunk), code);
}

void TestFlashMessages::preambleAnswer_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<bool>("answer");
    QTest::newRow("answer") << QByteArray("001000000001") << true;
    QTest::newRow("bytes 2 and 3 not examined") << QByteArray("00107F7F0001FF") << true;
    QTest::newRow("too short") << QByteArray("0010000000") << false;
    QTest::newRow("byte 5 differs") << QByteArray("001000000002") << false;
    // Six bytes long, so it is the content and not the length that rules it out.
    QTest::newRow("ready") << QByteArray("FFAA05FA0000") << false;
}

void TestFlashMessages::preambleAnswer() {
    QFETCH(QByteArray, hex);
    QFETCH(bool, answer);
    QCOMPARE(isPreambleAnswer(QByteArray::fromHex(hex)), answer);
}

void TestFlashMessages::unitId_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("id");
    QTest::newRow("123") << QByteArray("FFAA7B84") << 123;
    QTest::newRow("34") << QByteArray("FFAA22DD") << 34;
    QTest::newRow("73") << QByteArray("FFAA49B6") << 73;
    QTest::newRow("ready carries none") << QByteArray("FFAA05FA") << 0;
    // The third byte, 0x49 = 73, is taken whatever the two bytes before it are.
    QTest::newRow("no marker needed") << QByteArray("00004900") << 73;
    QTest::newRow("too short") << QByteArray("FFAA") << 0;
}

void TestFlashMessages::unitId() {
    QFETCH(QByteArray, hex);
    QFETCH(int, id);
    QCOMPARE(unitIdOf(QByteArray::fromHex(hex)), id);
}

void TestFlashMessages::clock_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    QTest::newRow("afternoon") << QDateTime(QDate(2004, 7, 22), QTime(15, 15, 42))
                               << "Thursday, 07/22/2004, 03:15:42 PM";
    // Hour 0 is written as 12 AM, and in the next row hour 12 as 12 PM.
    QTest::newRow("after midnight")
        << QDateTime(QDate(2026, 1, 4), QTime(0, 5, 9)) << "Sunday, 01/04/2026, 12:05:09 AM";
    QTest::newRow("noon") << QDateTime(QDate(2025, 12, 31), QTime(12, 0, 0))
                          << "Wednesday, 12/31/2025, 12:00:00 PM";
}

void TestFlashMessages::clock() {
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    // The user's locale must not leak into the report.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString result = clockText(when);
    // The default locale belongs to the whole process. It is restored before QCOMPARE, because a
    // failed comparison returns at once and would leave German set for later tests.
    QLocale::setDefault(saved);
    QCOMPARE(result, text);
}

void TestFlashMessages::elapsed_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("under a second") << qint64(999) << "00:00";
    // 754500 ms is 12 minutes and 34.5 seconds; the half second is cut off, not rounded up.
    QTest::newRow("minutes") << qint64((12 * 60 + 34) * 1000 + 500) << "12:34";
    // 3661 seconds is 1:01:01, of which only minutes and seconds are shown.
    QTest::newRow("hours dropped") << qint64((3600 + 61) * 1000) << "01:01";
}

void TestFlashMessages::elapsed() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(elapsedText(ms), text);
}

QTEST_GUILESS_MAIN(TestFlashMessages)
#include "tst_flashmessages.moc"
