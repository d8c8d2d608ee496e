// SPDX-License-Identifier: MIT
// kestrova-flash against a simulated unit behind a real ser2net on the loopback: the port is
// a network port, named on the command line or mapped to a COM number.
#include "clirunner.h"
#include "fixtures/deviceserver.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray Reboot = QByteArray::fromHex("FFAA04FB");

} // namespace

// Each test builds its own simulator and, where a port must open, its own device server, runs the
// command line tool as a separate run through CliRunner, and judges it by exit code, printed lines
// and what the simulator recorded. The directory, the port map and speedsSeen outlive a test, so
// every test or its set-up has to reset what it relies on.
class TestFlashCliNetwork : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // A set keeps neither order nor count, so tests can ask only whether some message arrived at a
    // given speed.
    QSet<int> speedsSeen; // speeds of the unit's terminal while it received messages

    // The simulated unit behind a ser2net of the test's own; records the speed its terminal
    // was set to at each message.
    bool serve(UnitSim& sim, DeviceServer& server) {
        // Without this, a 115200 row of download() would leave its speed behind and the check for
        // an absent speed in the 57600 row after it would fail.
        speedsSeen.clear();
        // Connected before start() so that the first message is recorded too. The lambda holds sim
        // by reference, which is sound because the connection ends when the sender is destroyed.
        connect(&sim, &UnitSim::requestReceived, this,
                [this, &sim]() { speedsSeen.insert(sim.programSpeed()); });
        // The order matters: the server is given the terminal path of a simulator that is already
        // running, and it is not started at all if the simulator failed.
        return sim.start() && server.start(sim.slavePath());
    }

    // Every call overwrites the same Image.bin, so only the latest image exists at any time. A
    // failed write ends the whole test program, not just the current test.
    QString writeImage(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("Image.bin"));
        if (!ImageBuilder::writeFile(path, bytes))
            qFatal("cannot write the image");
        return path;
    }

private Q_SLOTS:
    // When a check fails here, Qt Test runs none of the test functions.
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY2(haveSer2net(), "ser2net is missing: scripts/install-deps.sh installs it");
    }
    // Runs before every test function and every data row, so a COM5 entry written by one row
    // cannot redirect the next.
    void init() { writePortMap({}); }

    void download_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<bool>("unit115200");
        QTest::addColumn<bool>("mapped"); // COM5=rfc2217://... rather than --port rfc2217://...
        QTest::addColumn<int>("speed");   // the transfer speed the unit must see
        QTest::newRow("57600") << "57600" << true << false << 57600;
        QTest::newRow("115200") << "115200" << true << false << 115200;
        QTest::newRow("115200 through the port map") << "115200" << true << true << 115200;
        // The only row where the requested and the expected speed differ: 115200 is asked for, yet
        // the contact line and the recorded speeds must say 57600.
        QTest::newRow("unit without 115200 stays at 57600") << "115200" << false << false << 57600;
    }

    void download() {
        QFETCH(QString, baud);
        QFETCH(bool, unit115200);
        QFETCH(bool, mapped);
        QFETCH(int, speed);
        UnitSimConfig config;
        config.supports115200 = unit115200;
        config.idByte = 0x49; // a unit whose images may go at 115200 bit/s
        UnitSim sim(config);
        DeviceServer server;
        QVERIFY(serve(sim, server));
        QString port = server.name();
        if (mapped) {
            writePortMap({QStringLiteral("COM5=") + server.name()});
            port = QStringLiteral("COM5");
        }
        const QByteArray image = ImageBuilder::kind4Image(262144);
        const CliResult result =
            CliRunner().run({QStringLiteral("download"), writeImage(image),
                             QStringLiteral("--port"), port, QStringLiteral("--baud"), baud});

        QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
        // Bytes 4 to 7 carry the length as the engine sends it.
        QCOMPARE(sim.memory().mid(8, image.size() - 8), image.mid(8));
        // A network port without a mapping is reported as COM1, a mapped one under its own number.
        // value(3) gives an empty string when fewer than four lines were printed, so a short
        // output fails the comparison instead of asserting.
        QCOMPARE(
            result.lines.value(3),
            QStringLiteral("Waiting for response from the unit on COM%1...").arg(mapped ? 5 : 1));
        QVERIFY2(result.lines.contains(QStringLiteral("Contact established at %1bps.").arg(speed)),
                 qPrintable(dump(result)));
        QVERIFY(result.lines.contains(QStringLiteral("Programming was completed successfully.")));
        // Contact is made at 9600 before the transfer speed is set, so both must have been seen.
        QVERIFY2(speedsSeen.contains(9600) && speedsSeen.contains(speed), qPrintable(dump(result)));
        // The other fast speed must be absent: with speed 115200 no message may arrive at 57600,
        // so the tool goes there straight from 9600; with 57600 none may arrive at 115200.
        QVERIFY(!speedsSeen.contains(speed == 57600 ? 115200 : 57600));
        // The reboot command may still be travelling through the device server when the tool
        // exits, hence the retrying comparison.
        QTRY_COMPARE(sim.rebootCount(), 1);
    }

    void upload() {
        UnitSimConfig config;
        config.memory = ImageBuilder(1 << 20).pattern(5).bytes();
        config.uploadChunks = 3;
        UnitSim sim(config);
        DeviceServer server;
        QVERIFY(serve(sim, server));
        const QString path = dir.filePath(QStringLiteral("Upload.bin"));
        // Removed first so that the content compared below can only come from this run.
        QFile::remove(path);
        const CliResult result =
            CliRunner().run({QStringLiteral("upload"), path, QStringLiteral("--port"),
                             server.name(), QStringLiteral("--baud"), QStringLiteral("115200"),
                             QStringLiteral("--chip"), QStringLiteral("1")});

        QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
        QVERIFY(result.lines.contains(QStringLiteral("Uploading was completed successfully.")));
        // With chip 1 the file holds the first 65536 of the 1048576 bytes in the simulated memory.
        QCOMPARE(readFile(path), config.memory.left(65536));
        QVERIFY(speedsSeen.contains(115200));
    }

    // The read-back after the programming opens the network port a second time.
    void verify() {
        UnitSim sim;
        DeviceServer server;
        QVERIFY(serve(sim, server));
        const QByteArray image = ImageBuilder::family1Image();
        const CliResult result = CliRunner().run(
            {QStringLiteral("download"), writeImage(image), QStringLiteral("--port"), server.name(),
             QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--verify")});

        QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
        QCOMPARE(result.lines.last(), QStringLiteral("Verifying was successfully."));
        // One reboot more than a plain download causes, since the read-back is a session of its
        // own.
        QTRY_COMPARE(sim.rebootCount(), 2);
    }

    // The device server goes away in the middle of a run: a transmitting error within the
    // engine's time-outs, and an upload leaves no file.
    void serverKilled_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("download") << "download";
        QTest::newRow("upload") << "upload";
    }

    void serverKilled() {
        QFETCH(QString, command);
        UnitSimConfig config;
        // The delay stretches the transfer so that the kill lands inside it; a run that got
        // through first would exit with 0 and fail the test.
        config.blockDelayMs = 2;
        UnitSim sim(config);
        DeviceServer server;
        QVERIFY(serve(sim, server));
        const bool upload = command == QLatin1String("upload");
        const QString path = upload ? dir.filePath(QStringLiteral("Broken.bin"))
                                    : writeImage(ImageBuilder::family1Image(262144));
        // A file left from earlier would make the final check for its absence fail.
        QFile::remove(dir.filePath(QStringLiteral("Broken.bin")));
        QStringList arguments{command, path, QStringLiteral("--port"), server.name()};
        if (upload)
            arguments << QStringLiteral("--chip") << QStringLiteral("2");
        CliRunner runner;
        // The contact line proves that the port was opened and the unit answered. Killing the
        // server sooner would exercise a failure to open, which ends with exit code 5 as in
        // notReached(), not 2.
        runner.onLine(QStringLiteral("Contact established at"),
                      [&server](QProcess&) { server.kill(); });
        const CliResult result = runner.run(arguments, 30000);

        // Checked before the exit code, so that a run still hanging at the time limit is told
        // apart from one that ended wrongly.
        QVERIFY2(result.finished, qPrintable(dump(result)));
        QVERIFY2(result.exitCode == 2, qPrintable(dump(result)));
        QVERIFY2(result.lines.contains(QStringLiteral("Transmitting error.")),
                 qPrintable(dump(result)));
        // The lines are joined because contains() on the list matches whole lines only, while this
        // looks for the word anywhere.
        QVERIFY(!result.lines.join(u'\n').contains(QLatin1String("successfully")));
        if (upload)
            QVERIFY(!QFile::exists(path));
    }

    void notReached_data() {
        QTest::addColumn<QString>("port"); // "@" : a free port on the loopback
        QTest::addColumn<QString>("reason");
        QTest::newRow("connection refused") << "@"
                                            << "connection refused";
        // The .invalid domain is reserved and never resolves, so the row does not depend on the
        // network it runs in.
        QTest::newRow("unknown host") << "rfc2217://kestrova-no-such-host.invalid:4001"
                                      << "host kestrova-no-such-host.invalid not found";
    }

    void notReached() {
        QFETCH(QString, port);
        QFETCH(QString, reason);
        // The port number is picked at run time, when nothing listens on it, so the table can hold
        // only a placeholder.
        if (port == QLatin1String("@"))
            port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort());
        const CliResult result =
            CliRunner().run({QStringLiteral("download"), writeImage(ImageBuilder::family1Image()),
                             QStringLiteral("--port"), port});

        QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
        // A single line means the tool gave up before it printed that it was waiting for the unit.
        QVERIFY2(result.lines.size() == 1, qPrintable(dump(result)));
        QVERIFY2(result.lines.first().contains(QStringLiteral("COM1 (") + port + QLatin1Char(')')),
                 qPrintable(dump(result)));
        QVERIFY2(result.lines.first().contains(reason), qPrintable(dump(result)));
    }

    // The name lacks a port number. This counts as a usage error, with exit code 64 and the
    // expected form on the error stream, rather than as a port that could not be opened.
    void malformedName() {
        const CliResult result =
            CliRunner().run({QStringLiteral("download"), writeImage(ImageBuilder::family1Image()),
                             QStringLiteral("--port"), QStringLiteral("rfc2217://bench-7")});
        QVERIFY2(result.exitCode == 64, qPrintable(dump(result)));
        QVERIFY2(result.err.contains("rfc2217://HOST:PORT"), qPrintable(dump(result)));
    }

    // Listing needs no server, as the mapped targets are printed without being reached. The whole
    // list is compared, so order, the brackets of the IPv6 address and any extra line count.
    void ports() {
        writePortMap({QStringLiteral("COM2=/dev/kestrova-a"),
                      QStringLiteral("COM5=rfc2217://10.1.2.3:4001"),
                      QStringLiteral("COM6=rfc2217://[fe80::1]:2217")});
        const CliResult result = CliRunner().run({QStringLiteral("ports")});
        QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
        QCOMPARE(result.lines,
                 (QStringList{QStringLiteral("COM2 /dev/kestrova-a (mapped)"),
                              QStringLiteral("COM5 rfc2217://10.1.2.3:4001 (mapped)"),
                              QStringLiteral("COM6 rfc2217://[fe80::1]:2217 (mapped)")}));
    }

    // --trace shows the same lines for a network port as for a local one, and nothing of the
    // Telnet layer (its commands never reach the port control).
    void trace() {
        UnitSimConfig config;
        // Traced data must not hold FF followed by FA to FE, or the last check would take it for a
        // Telnet command; keep this in mind when changing the pattern or the block count.
        config.memory = ImageBuilder(1 << 20).pattern(3).bytes();
        UnitSim sim(config);
        DeviceServer server;
        QVERIFY(serve(sim, server));
        const QString path = dir.filePath(QStringLiteral("Traced.bin"));
        QFile::remove(path);
        const CliResult result = CliRunner().run(
            {QStringLiteral("upload"), path, QStringLiteral("--port"), server.name(),
             QStringLiteral("--blocks"), QStringLiteral("2"), QStringLiteral("--trace")});

        QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
        const QString err = QString::fromUtf8(result.err);
        const QString stamp = QStringLiteral("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}");
        // Each pattern is searched for on its own, so their order in the trace is not checked. The
        // port number is left open because it differs between runs, and the reply pattern has no
        // line end, so more bytes may follow it.
        const QStringList expected = {
            QStringLiteral("kestrova\\.serial: ") + stamp +
                QStringLiteral(" COM1 9600 bit/s open rfc2217://127\\.0\\.0\\.1:[0-9]+\n"),
            QStringLiteral("kestrova\\.serial: ") + stamp +
                QStringLiteral(" COM1 9600 bit/s > FF AA 00 61\n"),
            QStringLiteral(" COM1 9600 bit/s < FF AA 05 FA"),
            QStringLiteral(" COM1 57600 bit/s > FF AA 03 01 00 04\n"),
        };
        for (const QString& pattern : expected)
            QVERIFY2(QRegularExpression(pattern).match(err).hasMatch(),
                     qPrintable(pattern + QStringLiteral(" in:\n") + err.left(4000)));
        // Telnet commands (IAC = FF followed by a command byte FA to FE) never show.
        QVERIFY2(!QRegularExpression(QStringLiteral("FF F[A-E]")).match(err).hasMatch(),
                 qPrintable(err.left(4000)));
    }
};

// Runs the tests with an event loop but no GUI, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFlashCliNetwork)
#include "tst_flashcli_network.moc"
