// SPDX-License-Identifier: MIT
// A line with no unit on it, only pieces of a unit's replies (a stray device on the wrong
// port, a loop-back plug, a noisy line), over a pseudo-terminal: the set-up may seem to
// succeed on it, but no Download and no Upload ever does. Each run ends as a transmitting
// error that names the line.
#include "enginerig.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTest>

class TestEngineNoUnit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replyFragments_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("baud");
        QTest::newRow("download, 11520 bytes/s") << int(SerialFlash::Download) << 11520 << "57600";
        QTest::newRow("download, 200000 bytes/s")
            << int(SerialFlash::Download) << 200000 << "115200";
        QTest::newRow("upload, 11520 bytes/s") << int(SerialFlash::Upload) << 11520 << "115200";
        QTest::newRow("upload, 200000 bytes/s") << int(SerialFlash::Upload) << 200000 << "57600";
    }

    void replyFragments() {
        QFETCH(int, method);
        QFETCH(int, rate);
        QFETCH(QString, baud);
        TestFolder dir;
        const QString image =
            dir.write(QStringLiteral("image.bin"), ImageBuilder::family1Image(65536));
        const QString target = dir.filePath(QStringLiteral("up.bin"));
        QVERIFY(!image.isEmpty());
        // Runs with other pieces in another order each time.
        for (quint32 start = 1; start <= 4; ++start) {
            UnitSimConfig config;
            config.replyFragmentsPerSecond = rate;
            config.faultStart = start;
            EngineRig rig(config);
            QVERIFY(rig.ready());
            if (method == SerialFlash::Download)
                rig.download(image, baud);
            else
                rig.upload(target, 256, baud);

            QVERIFY2(rig.outcome == FlashOutcome::TransmitError,
                     qPrintable(rig.messages.join(u'|')));
            QVERIFY(rig.messages.filter(QStringLiteral("successfully")).isEmpty());
            QCOMPARE(rig.messages.last(), QStringLiteral("Transmitting error."));
            QCOMPARE(rig.engine.lineLostReason(),
                     QStringLiteral("COM1 (") + rig.sim.slavePath() +
                         QStringLiteral("): the line carries replies that were not asked for."));
            QVERIFY(!QFile::exists(target));
            QVERIFY(!rig.watchdogFired);
        }
    }
};

QTEST_GUILESS_MAIN(TestEngineNoUnit)
#include "tst_enginenounit.moc"
