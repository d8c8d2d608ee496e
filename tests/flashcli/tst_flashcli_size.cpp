// SPDX-License-Identifier: MIT
// kestrova-flash with an image far longer than any image (a sparse file that claims 4 GiB and
// starts like one): download and station refuse it by its size, before anything of it is
// read and before the unit is touched.
#include "clirunner.h"
#include "unitsim/unitsim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFlashCliSize : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void longerThanAnyImage_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");
        QTest::newRow("download") << "download"
                                  << "Error: Invalid file size.";
        QTest::newRow("station") << "station"
                                 << "kestrova-flash: Error: Invalid file size.";
    }

    void longerThanAnyImage() {
        QFETCH(QString, command);
        QFETCH(QString, line);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString image = dir.filePath(QStringLiteral("Huge.bin"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray::fromHex("C0DE0149")) == 4);
        if (!file.resize(qint64(4) << 30))
            QSKIP("no sparse file of 4 GiB here");
        file.close();
        UnitSim sim;
        QVERIFY(sim.start());
        writePortMap({QStringLiteral("COM1=") + sim.slavePath()});

        const CliResult result =
            CliRunner().run({command, image, QStringLiteral("--port"), QStringLiteral("COM1")});
        QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
        const QString all =
            result.lines.join(QLatin1Char('\n')) + QString::fromUtf8(result.err).trimmed();
        QVERIFY2(all == line, qPrintable(dump(result)));
        QVERIFY(sim.received().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFlashCliSize)
#include "tst_flashcli_size.moc"
