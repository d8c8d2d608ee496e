// SPDX-License-Identifier: MIT
// kestrova-flash on a port whose line carries no unit, only pieces of a unit's replies (a
// stray device on the wrong port, a loop-back plug, a noisy line), checked from outside: no
// download, upload or station unit ever passes, each one fails as a transmitting error that
// names the line, and the log holds no success. Such a line never falls silent, so a station
// counts it as one failed unit and then waits for that unit to be replaced.
#include "clirunner.h"
#include "fixtures/portmaptext.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

class TestFlashCliNoUnit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY(dir.isValid());
        QFile::remove(logPath());
    }

    void replyFragments_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("rate");
        for (const char* command : {"download", "upload", "station"}) {
            for (const int rate : {11520, 200000})
                QTest::addRow("%s, %d bytes/s", command, rate)
                    << QString::fromLatin1(command) << rate;
        }
    }

    void replyFragments() {
        QFETCH(QString, command);
        QFETCH(int, rate);
        UnitSimConfig config;
        config.replyFragmentsPerSecond = rate;
        UnitSim line(config);
        QVERIFY(line.start());
        QVERIFY(writeSettingsFile(portMapText({QStringLiteral("COM1=") + line.slavePath()}) +
                                  "[Options]\r\nLogOption=&All\r\n"));
        const QString image = dir.filePath(QStringLiteral("Image.bin"));
        QVERIFY(ImageBuilder::writeFile(image, ImageBuilder::family1Image()));
        QStringList arguments{command};
        if (command == QLatin1String("upload"))
            arguments << dir.filePath(QStringLiteral("Unit.bin")) << QStringLiteral("--chip")
                      << QStringLiteral("1");
        else
            arguments << image;
        arguments << QStringLiteral("--port") << QStringLiteral("COM1");
        const bool station = command == QLatin1String("station");
        // A station takes the line for a unit that failed, once: such a line never falls
        // silent, so its port waits for that unit to be replaced until it is stopped.
        CliRunner runner;
        runner.onLine(QStringLiteral("COM1 unit 1 failed with status 2"), [](QProcess& process) {
            QTimer::singleShot(1000, &process,
                               [&process] { ::kill(pid_t(process.processId()), SIGTERM); });
        });
        const CliResult result = runner.run(arguments);

        QVERIFY2(result.exitCode == 2, qPrintable(dump(result)));
        const QString reason =
            QStringLiteral("COM1 (") + line.slavePath() +
            QStringLiteral("): the line carries replies that were not asked for.");
        const QString all = result.lines.join(QLatin1Char('\n'));
        QVERIFY2(!all.contains(QLatin1String("successfully")) &&
                     !all.contains(QLatin1String("succeeded")),
                 qPrintable(dump(result)));
        // A station's lines are one a unit; a single run tells the reason after its own.
        if (station)
            QCOMPARE(result.lines.last(), QStringLiteral("1 unit: 0 passed, 1 failed."));
        else
            QVERIFY2(result.lines.contains(reason), qPrintable(dump(result)));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Unit.bin"))));
        // Every unit's entry tells the failure and its reason.
        const QString log = QString::fromUtf8(readFileOrEmpty(logPath()));
        QCOMPARE(log.count(QStringLiteral("Status: Transmitting error.\r\n") + reason), 1);
        QVERIFY(!log.contains(QLatin1String("successfully")));
    }

private:
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestFlashCliNoUnit)
#include "tst_flashcli_nounit.moc"
