// SPDX-License-Identifier: MIT
#include "rawline.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// Runs the simulator as a separate process and judges it from outside, by its output, its exit
// code, the files it writes and the bytes it answers. The serving tests start it with
// startServing, open the announced path as a RawLine, exchange bytes, then send SIGTERM and look
// at what was saved. The other tests let the program end by itself. KESTROVA_BIN_DIR has to name
// the directory of the binary.
QString program() {
    return qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova-unitsim");
}

} // namespace

// The simulator program as scripts and users run it.
class TestUnitSimApp : public QObject {
    Q_OBJECT

private:
    // Shared by the tests of a run, so a test that needs an output file to be absent at the start
    // deletes it first.
    QTemporaryDir dir;

    // Starts the program, reads the device path from its first line of output.
    void startServing(QProcess& process, const QStringList& arguments, QString* path) {
        process.start(program(), arguments);
        // A failed check returns from this helper only, not from the test, so a caller has to look
        // at QTest::currentTestFailed() before it uses the path.
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        *path = QString::fromLocal8Bit(process.readLine()).trimmed();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QFile::exists(program()), qPrintable(program()));
        QVERIFY(dir.isValid());
    }

    void writesTheSampleImage() {
        const QString path = dir.filePath(QStringLiteral("Sample.bin"));
        QCOMPARE(QProcess::execute(program(), {QStringLiteral("--write-sample"), path}), 0);
        QCOMPARE(readFile(path), UnitSim::sampleImage());
    }

    void servesUntilTerminatedAndSavesMemory_data() {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("default") << QStringList();
        QTest::newRow("print-path") << QStringList{QStringLiteral("--print-path")};
    }

    void servesUntilTerminatedAndSavesMemory() {
        QFETCH(QStringList, extra);
        const QString memoryIn = dir.filePath(QStringLiteral("in.bin"));
        const QString memoryOut = dir.filePath(QStringLiteral("out.bin"));
        // Both data rows use this name; a file left by the first could make the second pass.
        QFile::remove(memoryOut);
        QFile in(memoryIn);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(QByteArray(512, 'A'));
        in.close();
        QProcess process;
        QString path;
        startServing(process,
                     extra + QStringList{QStringLiteral("--memory"), memoryIn,
                                         QStringLiteral("--save-memory"), memoryOut,
                                         QStringLiteral("--id"), QStringLiteral("0x49"),
                                         QStringLiteral("--verbose")},
                     &path);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
        RawLine line;
        QVERIFY(line.open(path));
        // The last two bytes add up to FF: 0C + F3. In the reply the id given above comes in the
        // same form, 49 + B6, and so does 05 + FA.
        line.write(QByteArray::fromHex("FFAA0CF3"));
        QTRY_COMPARE(line.in(), QByteArray::fromHex("FFAA49B6FFAA05FA"));
        // The bytes 03 01 00 lead a block of 256 bytes, which ends up in the second half of the
        // memory. The last byte is the low byte of the sum: 256 * 'B' is a multiple of 256 and
        // drops out, which leaves 3 + 1 = 4.
        line.write(QByteArray::fromHex("FFAA0AF5FFAA030100") + QByteArray(256, 'B') +
                   char((3 + 1 + 256 * 'B') & 0xFF));
        // The input was not cleared, so the 8 bytes of the first answer and 4 new ones make 12.
        QTRY_COMPARE(line.in().size(), 12);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        // A process killed by the signal itself would report CrashExit, so the program has to
        // catch SIGTERM and leave in order.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QFile out(memoryOut);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray(256, 'A') + QByteArray(256, 'B'));
        const QByteArray log = process.readAllStandardError();
        QVERIFY2(log.contains("FF AA 0C F3"), log.constData());
    }

    // Station mode: a unit that was told to reboot is quiet for the swap time and leaves its
    // record; the next one answers after it; the unit being served at the end is recorded too.
    void stationModeRecordsEachUnit() {
        const QString record = dir.filePath(QStringLiteral("units.jsonl"));
        QFile::remove(record);
        QProcess process;
        QString path;
        startServing(process,
                     {QStringLiteral("--station"), QStringLiteral("--swap-time"),
                      QStringLiteral("1000"), QStringLiteral("--ids"), QStringLiteral("0x22,0x49"),
                      QStringLiteral("--record"), record},
                     &path);
        if (QTest::currentTestFailed())
            return;
        RawLine line;
        QVERIFY(line.open(path));
        const QByteArray poll = QByteArray::fromHex("FFAA0061");
        const QByteArray ready = QByteArray::fromHex("FFAA05FA");
        const QByteArray identify = QByteArray::fromHex("FFAA0CF3");
        line.write(identify);
        QTRY_COMPARE(line.in(), QByteArray::fromHex("FFAA22DD") + ready);
        line.clearIn();
        line.write(poll);
        QTRY_COMPARE(line.in(), ready);
        line.write(QByteArray::fromHex("FFAA04FB")); // reboot: unit 1 leaves
        // The comma keeps a unit 10 or 12 from matching. Once the record is there, unit 1 has left
        // and the silence can be tested.
        QTRY_VERIFY(readFileOrEmpty(record).contains("\"unit\":1,"));
        line.clearIn();
        line.write(poll); // heard by nobody: the unit is being swapped
        // 100 ms is well inside the swap time of 1000 ms, so nothing may answer yet.
        QTest::qWait(100);
        QCOMPARE(line.in(), QByteArray());
        // Polls every 50 ms, for 200 * 50 ms = 10 s at most, until something comes in.
        for (int i = 0; i < 200 && line.in().isEmpty(); ++i) {
            line.write(poll);
            QTest::qWait(50);
        }
        // Exactly one answer is expected: polls sent during the swap must not be kept and answered
        // later.
        QCOMPARE(line.in(), ready);
        line.clearIn();
        line.write(identify);
        QTRY_COMPARE(line.in(), QByteArray::fromHex("FFAA49B6") + ready);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QList<QByteArray> lines = readFileOrEmpty(record).trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        // Ids are given in hex but recorded in decimal: 0x22 is 34, and 0x49 is the 73 checked
        // below. No block was sent to this unit, so its counts are 0.
        QCOMPARE(lines.at(0),
                 QByteArray("{\"unit\":1,\"id\":34,\"fault\":\"none\",\"struck\":false,"
                            "\"blocks\":0,\"uploadBlocks\":0,\"written\":0,\"crc32\":"
                            "\"00000000\"}"));
        QVERIFY2(lines.at(1).startsWith("{\"unit\":2,\"id\":73,"), lines.at(1).constData());
    }

    void refusesBadValues_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("fail code 9")
            << QStringList{QStringLiteral("--fail-code"), QStringLiteral("9")};
        QTest::newRow("id 256") << QStringList{QStringLiteral("--id"), QStringLiteral("256")};
        QTest::newRow("id text") << QStringList{QStringLiteral("--id"), QStringLiteral("x")};
        QTest::newRow("negative delay")
            << QStringList{QStringLiteral("--block-delay"), QStringLiteral("-1")};
        QTest::newRow("zero chunks")
            << QStringList{QStringLiteral("--upload-chunks"), QStringLiteral("0")};
        QTest::newRow("missing memory file")
            << QStringList{QStringLiteral("--memory"), QStringLiteral("/nonexistent/m.bin")};
        // The rate itself is within range; what is refused is its use without --station. The next
        // row adds --station so that only the rate can be at fault.
        QTest::newRow("fault rate without station")
            << QStringList{QStringLiteral("--fault-rate"), QStringLiteral("0.1")};
        QTest::newRow("fault rate above 1") << QStringList{
            QStringLiteral("--station"), QStringLiteral("--fault-rate"), QStringLiteral("1.5")};
        QTest::newRow("no fragments a second")
            << QStringList{QStringLiteral("--reply-fragments"), QStringLiteral("0")};
        // One bad entry spoils the whole list, although 0x7B before it is a number.
        QTest::newRow("ids with a word") << QStringList{
            QStringLiteral("--station"), QStringLiteral("--ids"), QStringLiteral("0x7B,unit")};
    }

    void refusesBadValues() {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(program(), arguments);
        // Also catches a bad value that is accepted, since the program would then go on serving
        // and not end within 10 s.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 64);
        QVERIFY(process.readAllStandardOutput().isEmpty()); // no device path announced
    }
};

QTEST_GUILESS_MAIN(TestUnitSimApp)
#include "tst_unitsimapp.moc"
