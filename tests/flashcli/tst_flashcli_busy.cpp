// SPDX-License-Identifier: MIT
// One device, one user, checked from outside: while a kestrova-flash holds a device, a second
// one is refused at once with status 5, under any name of the device (a symbolic link, the
// device's own path), root included, and as an ordinary user.
#include "clirunner.h"
#include "support/imagebuilder.h"
#include "support/unprivileged.h"
#include "unitsim/unitsim.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFlashCliBusy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { writePortMap({}); }

    void secondProcessRefused_data() {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("unprivileged");
        QTest::newRow("a symbolic link") << true << false;
        QTest::newRow("the same device") << false << false;
        QTest::newRow("a symbolic link, unprivileged user") << true << true;
    }

    void secondProcessRefused() {
        QFETCH(bool, link);
        QFETCH(bool, unprivileged);
        if (unprivileged && !runsAsRoot())
            QSKIP("the first program runs as this user already");
        UnitSimConfig config;
        config.neverAnswer = true; // the first program waits for the unit all along
        UnitSim sim(config);
        QVERIFY(sim.start());
        SharedFolder folder;
        QVERIFY(folder.isValid());
        const QString image = folder.filePath(QStringLiteral("Image.bin"));
        QVERIFY(ImageBuilder::writeFile(image, ImageBuilder::family1Image()));
        QString second = sim.slavePath();
        if (link) {
            second = folder.filePath(QStringLiteral("unit"));
            QVERIFY(QFile::link(sim.slavePath(), second));
        }

        QProcess first;
        first.start(CliRunner::program(),
                    {QStringLiteral("download"), image, QStringLiteral("--port"), sim.slavePath(),
                     QStringLiteral("--no-log")});
        QByteArray firstOut;
        QTRY_VERIFY_WITH_TIMEOUT(
            (firstOut += first.readAllStandardOutput()).contains("Waiting for response"), 10000);

        CliRunner runner;
        if (unprivileged) {
            QVERIFY(::chmod(QFile::encodeName(sim.slavePath()).constData(), 0666) == 0);
            runner.setChildSetup([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 ||
                    ::setuid(NobodyId) != 0)
                    ::_exit(99);
            });
        }
        const CliResult result =
            runner.run({QStringLiteral("download"), image, QStringLiteral("--port"), second,
                        QStringLiteral("--no-log")},
                       15000);
        // Refused while the first one still waits for its unit.
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));

        QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
        QVERIFY2(result.lines.join(QLatin1Char('\n'))
                     .contains(QLatin1String("Another program holds it.")),
                 qPrintable(dump(result)));
        QCOMPARE(first.exitCode(), 4); // the first one was cancelled, not disturbed
    }
};

QTEST_GUILESS_MAIN(TestFlashCliBusy)
#include "tst_flashcli_busy.moc"
