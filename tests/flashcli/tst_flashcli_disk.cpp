// SPDX-License-Identifier: MIT
// kestrova-flash with its settings folder on a disk that is full (a small file system of the
// test's own, as root) or behind a file size limit (RLIMIT_FSIZE, for any user): a log entry
// that cannot be written is said, once, on standard error and as an event, and changes no
// outcome; a read-back file that cannot be written fails the verification with status 6 and
// that reason, in the output and in the log entry, in every front end.
#include "clirunner.h"
#include "engine/flashmessages.h"
#include "fixtures/portmaptext.h"
#include "support/imagebuilder.h"
#include "support/scratchfilesystem.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

enum class Disk { Full, SizeLimit };
enum class Fault { Log, ReadBack };

const QByteArray LogAll = "[Options]\r\nLogOption=&All\r\n";
// Room left for the case of a read-back: a log entry fits, a 64 KiB read-back does not.
constexpr qint64 RoomForEntries = 16 * 1024;
// A log that is there before the run, as long as the file size limit of a lost log entry:
// nothing can be added to it.
constexpr qint64 OldLogSize = 4096; // a whole page of the scratch file system

QByteArray oldLog() {
    QByteArray log = crlfLines({QStringLiteral("/srv/old.bin"),
                                QStringLiteral("Status: Programming was completed successfully.")});
    return log + QByteArray(OldLogSize - log.size() - 2, 'x') + "\r\n";
}

} // namespace

Q_DECLARE_METATYPE(Disk)
Q_DECLARE_METATYPE(Fault)

class TestFlashCliDisk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingGoesUnsaid_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("ports");
        QTest::addColumn<bool>("events");
        QTest::addColumn<Disk>("disk");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        const auto row = [](const char* name, const char* command, int ports, bool events,
                            Disk disk, Fault fault, int status) {
            QTest::newRow(name) << QString::fromLatin1(command) << ports << events << disk << fault
                                << status;
        };
        row("log, download, full disk", "download", 1, false, Disk::Full, Fault::Log, 0);
        row("log, download, events, size limit", "download", 1, true, Disk::SizeLimit, Fault::Log,
            0);
        row("log, two ports, events, full disk", "download", 2, true, Disk::Full, Fault::Log, 0);
        row("log, two ports, size limit", "download", 2, false, Disk::SizeLimit, Fault::Log, 0);
        row("log, upload, size limit", "upload", 1, false, Disk::SizeLimit, Fault::Log, 0);
        row("log, upload, events, full disk", "upload", 1, true, Disk::Full, Fault::Log, 0);
        row("log, station, full disk", "station", 1, false, Disk::Full, Fault::Log, 0);
        row("log, station, events, size limit", "station", 1, true, Disk::SizeLimit, Fault::Log, 0);
        row("read-back, download, size limit", "download", 1, false, Disk::SizeLimit,
            Fault::ReadBack, 6);
        row("read-back, download, events, full disk", "download", 1, true, Disk::Full,
            Fault::ReadBack, 6);
        row("read-back, two ports, full disk", "download", 2, false, Disk::Full, Fault::ReadBack,
            6);
        row("read-back, station, events, size limit", "station", 1, true, Disk::SizeLimit,
            Fault::ReadBack, 6);
    }

    void nothingGoesUnsaid() {
        QFETCH(QString, command);
        QFETCH(int, ports);
        QFETCH(bool, events);
        QFETCH(Disk, disk);
        QFETCH(Fault, fault);
        QFETCH(int, status);
        const bool station = command == QLatin1String("station");
        const bool upload = command == QLatin1String("upload");

        // The settings folder: where the log and the read-back files go.
        std::unique_ptr<ScratchFileSystem> scratch;
        TestFolder folder;
        QString home = folder.path();
        if (disk == Disk::Full) {
            scratch = std::make_unique<ScratchFileSystem>(256 * 1024);
            if (!scratch->isValid())
                QSKIP(qPrintable(scratch->why()));
            home = scratch->path();
        }
        std::vector<std::unique_ptr<UnitSim>> sims;
        QStringList map;
        for (int i = 0; i < ports; ++i) {
            UnitSimConfig config;
            config.station = station;
            config.readBack = station && fault == Fault::ReadBack;
            config.swapMs = 30;
            sims.push_back(std::make_unique<UnitSim>(config));
            QVERIFY(sims.back()->start());
            map << QStringLiteral("COM%1=%2").arg(i + 1).arg(sims.back()->slavePath());
        }
        QVERIFY(writeFile(home + QStringLiteral("/Kestrova.ini"), portMapText(map) + LogAll));
        const QString logPath = home + QStringLiteral("/Kestrova.log");
        if (fault == Fault::Log)
            QVERIFY(writeFile(logPath, oldLog()));
        const QString image =
            folder.write(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
        QVERIFY(!image.isEmpty());

        CliRunner runner;
        runner.setEnvironment(QStringLiteral("KESTROVA_HOME"), home);
        QString reason;
        if (disk == Disk::Full) {
            QVERIFY(scratch->fill(fault == Fault::ReadBack ? RoomForEntries : 0));
            reason = QStringLiteral("No space left on device");
        } else {
            const rlim_t limit = rlim_t(fault == Fault::ReadBack ? RoomForEntries : OldLogSize);
            runner.setChildSetup([limit] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit size{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &size);
            });
            reason = QStringLiteral("File too large");
        }

        QStringList arguments{command};
        if (upload)
            arguments << folder.filePath(QStringLiteral("Unit.bin")) << QStringLiteral("--blocks")
                      << QStringLiteral("1");
        else
            arguments << image;
        for (int i = 1; i <= ports; ++i)
            arguments << QStringLiteral("--port") << QStringLiteral("COM%1").arg(i);
        if (fault == Fault::ReadBack)
            arguments << QStringLiteral("--verify");
        if (station)
            arguments << QStringLiteral("--count") << QStringLiteral("1");
        if (events)
            arguments << QStringLiteral("--events");
        // The production record on the same full disk says so too; it has tests of its own.
        arguments << QStringLiteral("--no-record");
        const CliResult result = runner.run(arguments);
        const QString err = QString::fromUtf8(result.err);

        QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
        const QString notice =
            QStringLiteral("Activity log not written: ") + reason + QLatin1Char('.');
        const QString readBackFailed =
            QStringLiteral("Verifying error: the read-back file cannot be written (") + reason +
            QStringLiteral(").");
        // What each unit is told by, on stderr and in its events.
        auto labelOf = [&](int port) {
            const QString label = QStringLiteral("COM%1").arg(port);
            if (station)
                return label + QStringLiteral(" unit 1: ");
            return ports > 1 ? label + QStringLiteral(": ") : QString();
        };
        QList<QJsonObject> warnings;
        QList<QJsonObject> objects;
        if (events) {
            for (const QString& line : result.lines) {
                const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
                QVERIFY2(!object.isEmpty(), qPrintable(line));
                objects << object;
                if (object.value(QStringLiteral("event")).toString() == QLatin1String("warning"))
                    warnings << object;
            }
        }
        if (fault == Fault::Log) {
            for (int port = 1; port <= ports; ++port) {
                const QString line = QStringLiteral("kestrova-flash: ") + labelOf(port) + notice;
                QVERIFY2(err.count(line + QLatin1Char('\n')) == 1, qPrintable(dump(result)));
            }
            QCOMPARE(err.count(QStringLiteral("Activity log not written")), ports);
            QCOMPARE(readFile(logPath), oldLog()); // as it was: no half entry
            if (events) {
                QCOMPARE(warnings.size(), ports);
                for (const QJsonObject& warning : std::as_const(warnings)) {
                    QVERIFY(warning.value(QStringLiteral("port"))
                                .toString()
                                .startsWith(QLatin1String("COM")));
                    QCOMPARE(warning.value(QStringLiteral("text")).toString(), notice);
                    QCOMPARE(warning.contains(QStringLiteral("unit")), station);
                }
                // One port: the run's own events are as they always were, without a port.
                if (ports == 1 && !station) {
                    for (const QJsonObject& object : std::as_const(objects)) {
                        if (object.value(QStringLiteral("event")).toString() !=
                            QLatin1String("warning"))
                            QVERIFY(!object.contains(QStringLiteral("port")));
                    }
                    QCOMPARE(objects.last().value(QStringLiteral("event")).toString(),
                             QStringLiteral("warning"));
                }
            }
            // The outcome is the run's.
            if (!events && !station && ports == 1)
                QVERIFY(result.lines.contains(
                    upload ? FlashMessages::UploadDoneText
                           : QStringLiteral("Programming was completed successfully.")));
            return;
        }

        // A read-back file that could not be written: the verification failed, for that reason,
        // and the log entry (which could be written) says so too.
        QVERIFY2(!err.contains(QLatin1String("Activity log not written")),
                 qPrintable(dump(result)));
        QVERIFY(warnings.isEmpty());
        const QString all = result.lines.join(QLatin1Char('\n'));
        if (events && ports == 1 && !station) {
            QCOMPARE(objects.last().value(QStringLiteral("text")).toString(), readBackFailed);
        } else if (events) {
            int results = 0;
            for (const QJsonObject& object : std::as_const(objects)) {
                if (object.value(QStringLiteral("event")).toString() != QLatin1String("result"))
                    continue;
                ++results;
                QCOMPARE(object.value(QStringLiteral("status")).toInt(), 6);
                QCOMPARE(object.value(QStringLiteral("text")).toString(), readBackFailed);
            }
            QCOMPARE(results, ports);
        } else if (station) {
            QVERIFY2(all.contains(QStringLiteral("COM1 unit 1 failed with status 6, ")),
                     qPrintable(dump(result)));
        } else if (ports == 1) {
            QCOMPARE(result.lines.last(), readBackFailed);
        } else {
            for (int port = 1; port <= ports; ++port)
                QVERIFY2(
                    result.lines.contains(QStringLiteral("COM%1: ").arg(port) + readBackFailed),
                    qPrintable(dump(result)));
            QVERIFY(all.contains(QStringLiteral("COM1 failed with status 6, ")));
        }
        QVERIFY(!all.contains(QLatin1String("Verifying error: Transmitting error.")));
        // Nothing on the line failed: no line or event says so.
        QVERIFY2(!all.contains(FlashMessages::TransmitErrorText), qPrintable(dump(result)));
        const QList<QStringList> entries = logEntries(logPath);
        QCOMPARE(entries.size(), ports);
        for (const QStringList& entry : entries)
            QCOMPARE(logField(entry, QStringLiteral("Status")), readBackFailed);
        // No read-back file is left behind.
        for (const QString& name : folderEntries(home))
            QVERIFY2(!name.startsWith(QLatin1String("Verify-")), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestFlashCliDisk)
#include "tst_flashcli_disk.moc"
