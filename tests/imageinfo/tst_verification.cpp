// SPDX-License-Identifier: MIT
#include "imageinfo/verification.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// What the unit holds after a Download of `image` when the engine put the file length into
// bytes 4 to 7 of the first block.
QByteArray withLengthTag(QByteArray image) {
    // Stored as a 32-bit number, high byte first: 300000 is 0x000493E0, so bytes 4 to 7 become 00
    // 04 93 E0. The image needs at least 8 bytes. It is passed by value, so the caller's array
    // stays unchanged.
    qToBigEndian(quint32(image.size()), image.data() + 4);
    return image;
}

// A read-back of `blocks` whole blocks: `stored` followed by the unit's memory beyond it.
QByteArray readBack(const QByteArray& stored, int blocks, char fill = '\0') {
    // Cuts as well as fills, so the append count below is never negative. 300000 bytes in 1172
    // blocks become 300032, with 32 of fill; in 1171 blocks they are cut to 299776 and nothing is
    // added.
    QByteArray bytes = stored.left(blocks * 256);
    bytes.append(blocks * 256 - bytes.size(), fill);
    return bytes;
}

// Both ends are included, and both arrays must reach past `to`. Rows with a tag work out their
// count here, since a tag byte can equal the image byte it replaces and then is no difference.
int differingBytes(const QByteArray& a, const QByteArray& b, qsizetype from, qsizetype to) {
    int count = 0;
    for (qsizetype i = from; i <= to; ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}

const QString Success = QStringLiteral("Verifying was successfully.");
const QString SizeError = QStringLiteral("Verifying error: File size mismatched.");
// There is no singular form: one difference reads "1 bytes are different."
QString differentText(int count) {
    return QStringLiteral("Verifying error: %1 bytes are different.").arg(count);
}

} // namespace

// Checks how many 256-byte blocks a read-back takes and what comparing an image with its read-back
// reports. Nothing here talks to a unit: the tables build the bytes that it would hold.
class TestVerification : public QObject {
    Q_OBJECT

private:
    TestFolder dir;

private Q_SLOTS:
    void readBackBlocks_data();
    void readBackBlocks();
    void comparesWithReadBack_data();
    void comparesWithReadBack();
    void unreadableFiles_data();
    void unreadableFiles();
};

void TestVerification::readBackBlocks_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("blocks");
    QTest::newRow("empty") << qsizetype(0) << 0;
    QTest::newRow("one byte") << qsizetype(1) << 1;
    QTest::newRow("one block") << qsizetype(256) << 1;
    QTest::newRow("one block and a byte") << qsizetype(257) << 2;
    // 640 is 2 * 256 + 128, and the remaining 128 bytes take a third block.
    QTest::newRow("640 bytes: the half block was sent") << qsizetype(640) << 3;
    QTest::newRow("1000 bytes") << qsizetype(1000) << 4;
    // 1171 blocks hold 299776 bytes, so the last 224 need block 1172.
    QTest::newRow("kind 4, last block partly filled") << qsizetype(300000) << 1172;
    QTest::newRow("1 MiB") << qsizetype(1048576) << 4096;
}

void TestVerification::readBackBlocks() {
    QFETCH(qsizetype, size);
    QFETCH(int, blocks);
    const QString path = dir.write(QStringLiteral("image.bin"), QByteArray(size, '\x5A'));
    QCOMPARE(Verification::readBackBlocks(path), blocks);
}

// `differences` is above 0 only in rows whose text gives a count; size and type errors report 0.
void TestVerification::comparesWithReadBack_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("differences");

    const QByteArray small = ImageBuilder::family1Image(65536);
    QTest::newRow("identical") << small << small << Success << 0;
    // 0xFFFF is the last offset of the 65536 bytes, so the compare must run to the very end.
    QTest::newRow("five bytes differ")
        << small << ImageBuilder::inverted(small, {4, 100, 0xFF00, 0xFFFE, 0xFFFF})
        << differentText(5) << 5;
    QTest::newRow("one byte differs")
        << small << ImageBuilder::inverted(small, {77}) << differentText(1) << 1;
    // Four blocks are 1024 bytes, and for this image the 24 extra bytes are a size error. The kind
    // 4 rows below accept such a surplus.
    QTest::newRow("1000-byte image, four blocks read back")
        << small.left(1000) << readBack(small, 4) << SizeError << 0;
    QTest::newRow("640-byte image, three blocks read back")
        << small.left(640) << readBack(small, 3) << SizeError << 0;
    QTest::newRow("read-back shorter") << small << small.left(65280) << SizeError << 0;
    // One inverted byte gives a type error and not a count of 1, so the type is settled before
    // bytes are counted.
    QTest::newRow("type differs") << small << ImageBuilder::inverted(small, {3})
                                  << "Verifying error: File type mismatched." << 0;

    const QByteArray kind2 = ImageBuilder::kind2Image(524288);
    QTest::newRow("kind 2 identical") << kind2 << kind2 << Success << 0;
    QTest::newRow("kind 2 bytes 4 to 7 compared as they are")
        << kind2 << withLengthTag(kind2)
        << differentText(differingBytes(kind2, withLengthTag(kind2), 4, 7))
        << differingBytes(kind2, withLengthTag(kind2), 4, 7);

    // The engine sends kinds 4 and 343 with the length in bytes 4 to 7 and fills the last
    // block up, so the unit holds the tagged image followed by fill.
    const QByteArray kind4 = ImageBuilder::kind4Image(300000, "C0DE0149");
    QTest::newRow("kind 4 as sent, last block filled")
        << kind4 << readBack(withLengthTag(kind4), 1172) << Success << 0;
    // The same read-back with another fill: what the unit holds past the image must not change the
    // result.
    QTest::newRow("kind 4, fill bytes not compared")
        << kind4 << readBack(withLengthTag(kind4), 1172, '\xFF') << Success << 0;
    // Offset 299999 is the image's last byte, so the compare must include it and stop right after.
    QTest::newRow("kind 4, a byte differs")
        << kind4 << ImageBuilder::inverted(readBack(withLengthTag(kind4), 1172), {299999})
        << differentText(1) << 1;
    // Byte 7 is the low byte of the tag. It is checked against the file length, not against the
    // image's own byte.
    QTest::newRow("kind 4, length byte differs")
        << kind4 << ImageBuilder::inverted(readBack(withLengthTag(kind4), 1172), {7})
        << differentText(1) << 1;
    QTest::newRow("kind 4, read-back one block short")
        << kind4 << readBack(withLengthTag(kind4), 1171) << SizeError << 0;
    // A read-back equal to the file still fails, because for kind 4 the tagged image is expected.
    QTest::newRow("kind 4, read-back without the tag")
        << kind4 << readBack(kind4, 1172)
        << differentText(differingBytes(kind4, withLengthTag(kind4), 4, 7))
        << differingBytes(kind4, withLengthTag(kind4), 4, 7);

    const QByteArray bc49 = ImageBuilder::kind4Image(1048576, "BC0DE149");
    QTest::newRow("BC0DE149 1 MiB as sent") << bc49 << withLengthTag(bc49) << Success << 0;

    const QByteArray kind343 = ImageBuilder::kind343Image(70000, "BC0DE157");
    // 70000 bytes take 274 blocks, or 70144 bytes. Offset 0xFF10 lies in the region that is not
    // compared for this kind.
    QTest::newRow("kind 343: region 0xFF00 left out")
        << kind343 << ImageBuilder::inverted(readBack(withLengthTag(kind343), 274), {0xFF10})
        << Success << 0;
    // 0x10005 is 65541, behind that region but inside the 70000 bytes, so counting has to resume
    // after the gap.
    QTest::newRow("kind 343: past the region counted")
        << kind343 << ImageBuilder::inverted(readBack(withLengthTag(kind343), 274), {0x10005})
        << differentText(1) << 1;
    const QByteArray c157 = ImageBuilder::kind343Image(131072, "C0DE0157");
    QTest::newRow("C0DE0157 as sent") << c157 << withLengthTag(c157) << Success << 0;

    // At 65,536 bytes the signature does not make it kind 4: nothing was patched on the way.
    const QByteArray notKind4 = ImageBuilder(65536).pattern(3).signature("C0DE0149").bytes();
    QTest::newRow("C0DE0149 of 64 KiB compared as it is")
        << notKind4 << withLengthTag(notKind4)
        << differentText(differingBytes(notKind4, withLengthTag(notKind4), 4, 7))
        << differingBytes(notKind4, withLengthTag(notKind4), 4, 7);
}

void TestVerification::comparesWithReadBack() {
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, readBack);
    QFETCH(QString, result);
    QFETCH(int, differences);
    const QString imagePath = dir.write(QStringLiteral("image.bin"), image);
    const QString readBackPath = dir.write(QStringLiteral("Verify.tmp"), readBack);
    // Starting at -1 shows that the function sets the count even when it is 0.
    int count = -1;
    QCOMPARE(Verification::compareWithReadBack(imagePath, readBackPath, &count), result);
    QCOMPARE(count, differences);
    // The count pointer may be left out, and the text must stay the same.
    QCOMPARE(Verification::compareWithReadBack(imagePath, readBackPath), result);
}

void TestVerification::unreadableFiles_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("imageMissing");
    QTest::newRow("kind 4, read-back missing") << ImageBuilder::kind4Image(300000) << false;
    QTest::newRow("small image, read-back missing") << ImageBuilder::family1Image(1000) << false;
    QTest::newRow("image missing") << QByteArray() << true;
}

void TestVerification::unreadableFiles() {
    QFETCH(QByteArray, image);
    QFETCH(bool, imageMissing);
    const QString missing = dir.filePath(QStringLiteral("gone.bin"));
    // Written in each row. Where the image is the missing file, this one takes the place of the
    // read-back.
    const QString present = dir.write(QStringLiteral("image.bin"), image);
    const QString imagePath = imageMissing ? missing : present;
    const QString readBackPath = imageMissing ? present : missing;
    int count = -1;
    QCOMPARE(Verification::compareWithReadBack(imagePath, readBackPath, &count),
             QStringLiteral("Verifying error: Cannot read ") + missing +
                 QStringLiteral(" (No such file or directory)."));
    // A read error also sets the count, so the caller does not keep the old -1.
    QCOMPARE(count, 0);
    // A missing file gives 0 blocks, just as an empty one does, so the number alone cannot tell
    // them apart.
    if (imageMissing)
        QCOMPARE(Verification::readBackBlocks(imagePath), 0);
}

QTEST_GUILESS_MAIN(TestVerification)
#include "tst_verification.moc"
