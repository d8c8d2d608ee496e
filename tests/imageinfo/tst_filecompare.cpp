// SPDX-License-Identifier: MIT
#include "flashcli/infocommands.h"
#include "imageinfo/filecompare.h"
#include "imageinfo/signature.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/stat.h>

namespace {

// The pattern depends only on size and start, so two calls with the same arguments give equal
// bytes. Rows rely on this when they build both files separately and expect 0 differences.
QByteArray image(qsizetype size, const char* signature, quint32 start = 1) {
    return ImageBuilder(size).pattern(start).signature(signature).bytes();
}

// A null string stands for success. QString treats null and empty as equal, so a function may
// return either one and still match.
const QString NoError;

} // namespace

// Each test is a pair of slots: the one ending in _data fills a table, and its partner runs once
// for each row, reading the columns by name with QFETCH. The column names in both must therefore
// match exactly. The tests go from the signature text through the comparison and its status text
// to the command line that prints the result.
class TestFileCompare : public QObject {
    Q_OBJECT

private:
    // One test object serves the whole run, so files written for a row stay in the folder for
    // later rows and tests. File names are reused, and the setup has to cope with leftovers.
    TestFolder dir;

private Q_SLOTS:
    void signatureText_data();
    void signatureText();
    void comparesFiles_data();
    void comparesFiles();
    void unreadableFileIsAnError_data();
    void unreadableFileIsAnError();
    void statusText_data();
    void statusText();
    void compareCommand_data();
    void compareCommand();
    void compareCommandUsage_data();
    void compareCommandUsage();
};

void TestFileCompare::signatureText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // Five bytes go in and only the first four come out: the trailing FF must not show up. The
    // text follows the order of the bytes in the file.
    QTest::newRow("file order") << QByteArray("\xBC\x0D\xE1\x31\xFF", 5) << "BC0DE131";
    // The explicit length keeps the 00 byte inside the buffer; without it the literal would end
    // after 02.
    QTest::newRow("upper case, leading zeros") << QByteArray("\x02\x00\x9e\x0a", 4) << "02009E0A";
    QTest::newRow("short buffer padded with 00") << QByteArray("\xC0\xDE", 2) << "C0DE0000";
    QTest::newRow("empty") << QByteArray() << "00000000";
}

void TestFileCompare::signatureText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(SignatureText(bytes), expected);
}

void TestFileCompare::comparesFiles_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("differences");

    // The first four bytes carry the signature, so the rows that expect a count leave positions 0
    // to 3 alone. Changing one of them would give a type mismatch instead.
    const QByteArray plain = image(524288, "C0DE0149");
    QTest::newRow("identical") << plain << plain << NoError << 0;
    QTest::newRow("one byte") << plain << ImageBuilder::inverted(plain, {0x12345}) << NoError << 1;
    // The first position after the signature and the last one of the file, 524288 - 1, catch a
    // loop that starts late or stops early.
    QTest::newRow("two bytes") << plain << ImageBuilder::inverted(plain, {4, 524287}) << NoError
                               << 2;
    // Both ends are included: 524287 - 4 + 1 = 524284.
    QTest::newRow("every byte after the signature counted")
        << plain << ImageBuilder::invertedRange(plain, 4, 524287) << NoError << 524284;
    // The same 256 positions are skipped for a BC0DE1 signature, so this row shows that the
    // exception depends on the signature.
    QTest::newRow("plain image: 0xFF00 region compared")
        << plain << ImageBuilder::invertedRange(plain, 0xFF00, 0xFFFF) << NoError << 256;

    // Files are read in chunks: positions on both sides of a chunk's end count once each.
    const qsizetype chunk = FileCompare::ChunkSize;
    // These are the last byte of the first chunk, then the first and last bytes of the second. The
    // image must hold at least two chunks for them to exist.
    QTest::newRow("chunk edges") << plain
                                 << ImageBuilder::inverted(plain, {chunk - 1, chunk, 2 * chunk - 1})
                                 << NoError << 3;
    // The second read gets only 4097 bytes. The changed position, chunk + 4096, is the very last
    // of them, so a short final read must still be compared to its end.
    const QByteArray odd = image(chunk + 4097, "C0DE0149");
    QTest::newRow("last chunk shorter")
        << odd << ImageBuilder::inverted(odd, {chunk + 4096}) << NoError << 1;

    const QByteArray bc31 = image(262144, "BC0DE131");
    QTest::newRow("BC0DE1: 0xFF10 left out, 0x20000 counted")
        << bc31 << ImageBuilder::inverted(bc31, {0xFF10, 0x20000}) << NoError << 1;
    // 0xFEFF and 0x10000 lie just outside the skipped region and count; 0xFF00 and 0xFFFF are its
    // first and last bytes and do not. That leaves 2.
    QTest::newRow("BC0DE1: region edges")
        << bc31 << ImageBuilder::inverted(bc31, {0xFEFF, 0xFF00, 0xFFFF, 0x10000}) << NoError << 2;
    // 0x3FFFF is the last byte of this 0x40000-byte image. Leaving out the tail is a rule for
    // BC0DE128, not for every BC0DE1 signature.
    QTest::newRow("BC0DE1: last 64 KiB compared")
        << bc31 << ImageBuilder::inverted(bc31, {0x3FFFF}) << NoError << 1;

    const QByteArray bc28 = image(262144, "BC0DE128");
    // The tail is measured from the end of the file: 0x40000 - 0x10000 = 0x30000 is its first
    // position. All 65536 changes fall inside it, so the count is 0.
    QTest::newRow("BC0DE128: last 64 KiB left out")
        << bc28 << ImageBuilder::invertedRange(bc28, 0x30000, 0x3FFFF) << NoError << 0;
    // Of the two neighbours, 0x2FFFF is compared and 0x30000 already belongs to the tail.
    QTest::newRow("BC0DE128: byte before the tail counted")
        << bc28 << ImageBuilder::inverted(bc28, {0x2FFFF, 0x30000}) << NoError << 1;
    QTest::newRow("BC0DE128: 0xFF00 region left out too")
        << bc28 << ImageBuilder::inverted(bc28, {0xFF80}) << NoError << 0;

    const QByteArray bc28Long = image(0x48000, "BC0DE128"); // tail 0x38000 to 0x47FFF
    QTest::newRow("BC0DE128: tail across a chunk's end left out")
        << bc28Long << ImageBuilder::invertedRange(bc28Long, 0x38000, 0x47FFF) << NoError << 0;
    // 0x37FFF is the last position before the tail and counts; 0x40000 is well inside the tail and
    // does not.
    QTest::newRow("BC0DE128: byte before a tail across chunks counted")
        << bc28Long << ImageBuilder::inverted(bc28Long, {0x37FFF, 0x40000}) << NoError << 1;

    // In a BC0DE1 file the second range starts at 0x10000, which is exactly the size of this
    // image. Only 0 to 0xFEFF is left to compare, and nothing may be read beyond the end.
    const QByteArray bc22 = image(65536, "BC0DE122");
    QTest::newRow("BC0DE1 64 KiB: second range empty")
        << bc22 << ImageBuilder::invertedRange(bc22, 0xFF00, 0xFFFF) << NoError << 0;
    QTest::newRow("BC0DE1 64 KiB: 0xFEFF counted")
        << bc22 << ImageBuilder::inverted(bc22, {0xFEFF}) << NoError << 1;

    // A short "BC0DE1" file: every position of the first range past its end is a difference.
    const QByteArray shortBc = image(1000, "BC0DE131");
    // Even a file compared with itself gives a count here: 0xFF00 is 65280, and 65280 - 1000 =
    // 64280 positions lie past the end.
    QTest::newRow("short BC0DE1 file") << shortBc << shortBc << NoError << 0xFF00 - 1000;
    // 70000 bytes reach beyond 0xFF00, so the first range has no positions past the end of the
    // file and equal files give 0. The last 64 KiB start at 70000 - 65536 = 4464, inside that
    // range.
    QTest::newRow("short BC0DE128 file")
        << image(70000, "BC0DE128") << image(70000, "BC0DE128") << NoError << 0;

    QTest::newRow("size mismatch") << image(1000, "C0DE0149") << image(1001, "C0DE0149")
                                   << QString::fromLatin1(FileCompare::SizeMismatch) << 0;
    // Size and signature both differ, and the size is reported. This fixes the order of the two
    // checks.
    QTest::newRow("size mismatch wins over type")
        << image(1000, "02009E02") << image(1001, "BC0DE118")
        << QString::fromLatin1(FileCompare::SizeMismatch) << 0;
    QTest::newRow("type mismatch") << image(65536, "02009E02") << image(65536, "BC0DE118")
                                   << QString::fromLatin1(FileCompare::TypeMismatch) << 0;
    // All four bytes make up the type. Sharing the BC0DE1 prefix, and with it the rule for the
    // skipped region, is not enough.
    QTest::newRow("type mismatch in fourth byte")
        << image(65536, "BC0DE131") << image(65536, "BC0DE132")
        << QString::fromLatin1(FileCompare::TypeMismatch) << 0;
    // Two empty files are equal, not an error, although neither has a signature.
    QTest::newRow("empty files") << QByteArray() << QByteArray() << NoError << 0;
    // Padded as in the signature test, the two types are 41420000 and 41430000. The difference is
    // therefore reported as a type mismatch and not as one differing byte.
    QTest::newRow("files shorter than a signature")
        << QByteArray("AB") << QByteArray("AC") << QString::fromLatin1(FileCompare::TypeMismatch)
        << 0;
}

// Runs each row twice, through files on disk and through compareBytes on the same data, so the two
// ways in cannot drift apart in result or count.
void TestFileCompare::comparesFiles() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, result);
    QFETCH(int, differences);
    const QString path1 = dir.write(QStringLiteral("first.bin"), first);
    const QString path2 = dir.write(QStringLiteral("second.bin"), second);
    QVERIFY(!path1.isEmpty() && !path2.isEmpty());

    // -1 is not a valid count. A call that forgets to set the count fails here even in the rows
    // that expect 0.
    int count = -1;
    QCOMPARE(CompareFiles(path1, path2, count), result);
    QCOMPARE(count, differences);

    int inMemory = -1;
    QCOMPARE(FileCompare::compareBytes(first, second, inMemory), result);
    QCOMPARE(inMemory, differences);
}

// The rows put the unreadable name on either side, since an error with the second file has to be
// found even though the first one can be read.
void TestFileCompare::unreadableFileIsAnError_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("unreadableFirst");
    QTest::newRow("missing first") << "missing" << true;
    QTest::newRow("missing second") << "missing" << false;
    QTest::newRow("folder first") << "folder" << true;
    QTest::newRow("folder second") << "folder" << false;
    // A FIFO has no end: reading it would block the window for ever.
    QTest::newRow("fifo first") << "fifo" << true;
    QTest::newRow("fifo second") << "fifo" << false;
    QTest::newRow("empty folder name") << "empty" << false;
}

void TestFileCompare::unreadableFileIsAnError() {
    QFETCH(QString, kind);
    QFETCH(bool, unreadableFirst);
    const QString good = dir.write(QStringLiteral("good.bin"), QByteArray());
    // For the "missing" kind nothing is created under this name, which is all the setup that row
    // needs.
    QString bad = dir.filePath(QStringLiteral("bad-") + kind);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(bad));
    // The FIFO from the first row is still there in the second, and mkfifo fails on an existing
    // name. mkpath above needs no such check because it accepts an existing folder.
    if (kind == QLatin1String("fifo") && !QFileInfo::exists(bad))
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    if (kind == QLatin1String("empty"))
        bad.clear();

    int count = -1;
    const QString result =
        unreadableFirst ? CompareFiles(bad, good, count) : CompareFiles(good, bad, count);
    QVERIFY2(result.startsWith(QLatin1String("Error: Cannot read ")), qPrintable(result));
    QVERIFY2(result.contains(bad), qPrintable(result));
    // An error sets the count to 0, so a caller never shows a number left over from before.
    QCOMPARE(count, 0);
    QVERIFY(FileCompare::statusText(result, count).startsWith(QLatin1String("Status: Error: ")));
}

// The rows cover both kinds of input: an empty result, where the count chooses the wording, and an
// error text, which is shown after "Status: ".
void TestFileCompare::statusText_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("differences");
    QTest::addColumn<QString>("expected");
    QTest::newRow("identical") << NoError << 0 << "Status: File 1 and File 2 are identical.";
    QTest::newRow("one") << NoError << 1 << "Status: 1 byte is different.";
    QTest::newRow("two") << NoError << 2 << "Status: 2 bytes are different.";
    // 64280 is the count that the short BC0DE1 file gives. The number is printed without a
    // thousands separator.
    QTest::newRow("many") << NoError << 64280 << "Status: 64280 bytes are different.";
    QTest::newRow("size") << QString::fromLatin1(FileCompare::SizeMismatch) << 0
                          << "Status: Error: File size mismatched.";
    QTest::newRow("type") << QString::fromLatin1(FileCompare::TypeMismatch) << 0
                          << "Status: Error: File type mismatched.";
}

void TestFileCompare::statusText() {
    QFETCH(QString, result);
    QFETCH(int, differences);
    QFETCH(QString, expected);
    QCOMPARE(FileCompare::statusText(result, differences), expected);
}

// Exit codes are 0 for identical files, 1 for differences and 2 for errors, so a script can tell
// them apart without reading the text. The output is the status text without "Status: " and with a
// line end.
void TestFileCompare::compareCommand_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");
    const QByteArray plain = image(65536, "C0DE0149");
    QTest::newRow("identical") << plain << plain << "File 1 and File 2 are identical.\n" << 0;
    QTest::newRow("one") << plain << ImageBuilder::inverted(plain, {9}) << "1 byte is different.\n"
                         << 1;
    QTest::newRow("five") << plain << ImageBuilder::inverted(plain, {9, 10, 11, 12, 65535})
                          << "5 bytes are different.\n"
                          << 1;
    QTest::newRow("size") << plain << plain.left(1000) << "Error: File size mismatched.\n" << 2;
    QTest::newRow("type") << plain << image(65536, "BC0DE118") << "Error: File type mismatched.\n"
                          << 2;
    // The null array tells the test not to write a second file. The expected text needs the full
    // path, so it is built from the folder here.
    QTest::newRow("missing") << plain << QByteArray()
                             << QStringLiteral("Error: Cannot read ") +
                                    dir.filePath(QStringLiteral("missing.bin")) +
                                    QStringLiteral(" (No such file or directory).\n")
                             << 2;
}

void TestFileCompare::compareCommand() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    const QString path1 = dir.write(QStringLiteral("a.bin"), first);
    QString path2 = dir.filePath(QStringLiteral("missing.bin"));
    // isNull and not isEmpty: an empty but non-null array would still be written as an empty file.
    if (!second.isNull())
        path2 = dir.write(QStringLiteral("b.bin"), second);
    QString outText;
    QString errText;
    QTextStream out(&outText);
    QTextStream err(&errText);
    QCOMPARE(runCompareCommand({QStringLiteral("compare"), path1, path2}, out, err), exitCode);
    QCOMPARE(outText, output);
    // Comparison errors go to the normal output along with the results. The error stream stays
    // empty even when the exit code is 2.
    QCOMPARE(errText, QString());
}

void TestFileCompare::compareCommandUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no files") << QStringList{QStringLiteral("compare")};
    QTest::newRow("one file") << QStringList{QStringLiteral("compare"), QStringLiteral("a.bin")};
    QTest::newRow("three files") << QStringList{QStringLiteral("compare"), QStringLiteral("a"),
                                                QStringLiteral("b"), QStringLiteral("c")};
    // The command treats an empty name as wrong usage, before any comparison. CompareFiles given
    // the same name reports that it cannot read the file.
    QTest::newRow("empty name") << QStringList{QStringLiteral("compare"), QStringLiteral("a"),
                                               QString()};
}

// Wrong usage has its own exit code, 64, apart from the 2 of a failed comparison. The streams also
// swap roles: the usage text goes to err and out stays empty.
void TestFileCompare::compareCommandUsage() {
    QFETCH(QStringList, arguments);
    QString outText;
    QString errText;
    QTextStream out(&outText);
    QTextStream err(&errText);
    QCOMPARE(runCompareCommand(arguments, out, err), 64);
    QCOMPARE(outText, QString());
    QVERIFY(errText.contains(QLatin1String("Usage: kestrova-flash compare FILE1 FILE2")));
}

// Nothing here needs a window, so the test runs with a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestFileCompare)
#include "tst_filecompare.moc"
