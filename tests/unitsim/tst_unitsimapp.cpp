// SPDX-License-Identifier: MIT
#include "rawline.h"
#include "testfiles.h"
#include "unitsim/unitsim.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// Runs the simulator as a separate process and checks what a caller sees: the device path on
// standard output, the log on standard error, the files written and the exit code. startServing()
// starts it and reads the path, over which a RawLine then talks to it. The folder with the binary
// comes from KESTROVA_BIN_DIR, and initTestCase() fails with the path it tried when the program is
// not there.
QString program() {
    return qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova-unitsim");
}

} // namespace

// The simulator program as scripts and users run it.
class TestUnitSimApp : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the class, so files from one data row are still there in the next.
    QTemporaryDir dir;

    // Starts the program, reads the device path from its first line of output.
    void startServing(QProcess& process, const QStringList& arguments, QString* path) {
        process.start(program(), arguments);
        QVERIFY(process.waitForStarted());
        // Waits for a complete line, so a path that arrives in parts is never read half.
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
        // readFile() gives a marker text for a missing file, so an image that was never written
        // fails the comparison.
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
        // A result left by the previous row must not pass for this one's.
        QFile::remove(memoryOut);
        QFile in(memoryIn);
        QVERIFY(in.open(QIODevice::WriteOnly));
        // Two blocks of 256 bytes; only the second is overwritten below, so the saved file shows
        // both loaded and downloaded memory.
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
        // A failed check inside startServing() returns only from that helper, so the test has to
        // stop here itself.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
        RawLine line;
        QVERIFY(line.open(path));
        line.write(QByteArray::fromHex("FFAA0CF3"));
        QTRY_COMPARE(line.in(), QByteArray::fromHex("FFAA49B6FFAA05FA"));
        // Block 1, its address sent as 01 00. The sum 3 + 1 + 256 * 66 is 16900, or 0x4204, so the
        // checksum byte is 04.
        line.write(QByteArray::fromHex("FFAA0AF5FFAA030100") + QByteArray(256, 'B') +
                   char((3 + 1 + 256 * 'B') & 0xFF));
        // 8 bytes from the identity request and 4 for the block; waiting for them makes sure the
        // block was handled before the program is told to end.
        QTRY_COMPARE(line.in().size(), 12);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        // A process killed by the signal would count as crashed, so this shows that the program
        // caught SIGTERM and ended by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QFile out(memoryOut);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray(256, 'A') + QByteArray(256, 'B'));
        const QByteArray log = process.readAllStandardError();
        QVERIFY2(log.contains("FF AA 0C F3"), log.constData());
    }

    void refusesBadValues_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("fail code 9")
            << QStringList{QStringLiteral("--fail-code"), QStringLiteral("9")};
        // One more than a byte can hold.
        QTest::newRow("id 256") << QStringList{QStringLiteral("--id"), QStringLiteral("256")};
        QTest::newRow("id text") << QStringList{QStringLiteral("--id"), QStringLiteral("x")};
        QTest::newRow("negative delay")
            << QStringList{QStringLiteral("--block-delay"), QStringLiteral("-1")};
        QTest::newRow("zero chunks")
            << QStringList{QStringLiteral("--upload-chunks"), QStringLiteral("0")};
        QTest::newRow("missing memory file")
            << QStringList{QStringLiteral("--memory"), QStringLiteral("/nonexistent/m.bin")};
    }

    void refusesBadValues() {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(program(), arguments);
        // A program that accepted the value would go on serving, and the wait would time out and
        // fail the test.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 64);
        QVERIFY(process.readAllStandardOutput().isEmpty()); // no device path announced
    }
};

QTEST_GUILESS_MAIN(TestUnitSimApp)
#include "tst_unitsimapp.moc"
