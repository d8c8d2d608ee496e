// SPDX-License-Identifier: MIT
// A station that sends its rows to a shared PostgreSQL server of the test's own, checked from
// outside: the server stopped and started again in the middle of the station loses no row and
// doubles none, and a wrong password only makes the rows wait, the station's run unchanged.
// The simulated units are processes of their own, so that the test may stop and start the
// server while they serve.
#include "clirunner.h"
#include "fixtures/portmaptext.h"
#include "fixtures/postgresserver.h"
#include "record/recordquery.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

const QString User = QStringLiteral("station");
const QString Password = QStringLiteral("s3cret-pw");
const QString Database = QStringLiteral("line");

QList<UnitRecord> localRows() {
    QList<UnitRecord> rows;
    RecordReader reader;
    if (reader.openLocal(dbPath()))
        reader.rows({}, [&](const UnitRecord& row) {
            rows << row;
            return true;
        });
    return rows;
}

int unitLineCount(const CliResult& result) {
    static const QRegularExpression line(QStringLiteral(" COM\\d+ unit \\d+ succeeded, "));
    return int(result.lines.filter(line).size());
}

} // namespace

class TestFlashCliRecordServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void serverAwayMidStation();
    void wrongPasswordRowsWait();

private:
    // Simulated units in station mode, each a kestrova-unitsim process, mapped to COM1, ...
    bool startUnits(int count);
    void writePassword(const QString& password);
    qint64 serverCount(const QString& select) {
        return m_server.query(select, Database).toLongLong();
    }

    PostgresServer m_server;
    QTemporaryDir m_dir;
    QString m_passFile;
    QString m_image;
    std::vector<std::unique_ptr<QProcess>> m_units;
};

void TestFlashCliRecordServer::initTestCase() {
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("no PostgreSQL server is installed (Debian's postgresql; scripts/install-deps.sh "
              "installs it)");
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY2(m_server.createUser(User, Password, Database, &error), qPrintable(error));
    // libpq's own password file, which the programs started from here inherit.
    m_passFile = m_dir.filePath(QStringLiteral("pgpass"));
    qputenv("PGPASSFILE", QFile::encodeName(m_passFile));
    m_image = m_dir.filePath(QStringLiteral("Image.bin"));
    QVERIFY(ImageBuilder::writeFile(m_image, ImageBuilder::family1Image()));
}

void TestFlashCliRecordServer::init() {
    for (const char* suffix : {"", "-wal", "-shm", "-lock"})
        QFile::remove(dbPath() + QLatin1String(suffix));
    writePassword(Password);
    QString error;
    if (!m_server.running())
        QVERIFY2(m_server.start(&error), qPrintable(error));
    m_server.query(QStringLiteral("DELETE FROM kestrova_units"), Database);
}

void TestFlashCliRecordServer::cleanup() {
    for (const auto& unit : m_units) {
        unit->terminate();
        unit->waitForFinished(5000);
    }
    m_units.clear();
}

bool TestFlashCliRecordServer::startUnits(int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        auto unit = std::make_unique<QProcess>();
        unit->start(qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova-unitsim"),
                    {QStringLiteral("--station"), QStringLiteral("--swap-time"),
                     QStringLiteral("20"), QStringLiteral("--block-delay"), QStringLiteral("3")});
        if (!unit->waitForReadyRead(10000))
            return false;
        const QString device = QString::fromUtf8(unit->readLine()).trimmed();
        if (!device.startsWith(QLatin1String("/dev/")))
            return false;
        lines << QStringLiteral("COM%1=%2").arg(i + 1).arg(device);
        m_units.push_back(std::move(unit));
    }
    return writeSettingsFile(portMapText(lines) + "[Records]\r\nDatabase=" +
                             m_server.url(User, Database).toUtf8() + "\r\n");
}

void TestFlashCliRecordServer::writePassword(const QString& password) {
    QVERIFY(m_server.writePassFile(m_passFile, User, Database, password));
}

// The server goes away after the first units and comes back a few units later: the station
// goes on as if nothing happened, and once what still waits has been sent every row is on the
// server exactly once.
void TestFlashCliRecordServer::serverAwayMidStation() {
    QVERIFY(startUnits(2));
    CliRunner runner;
    runner.onLine(QStringLiteral("COM1 unit 2 "), [&](QProcess&) { QVERIFY(m_server.stop()); });
    runner.onLine(QStringLiteral("COM1 unit 5 "), [&](QProcess&) {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    });
    const CliResult result =
        runner.run({QStringLiteral("station"), m_image, QStringLiteral("--port"),
                    QStringLiteral("COM1"), QStringLiteral("--port"), QStringLiteral("COM2"),
                    QStringLiteral("--count"), QStringLiteral("7")});
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    QCOMPARE(unitLineCount(result), 14);
    QCOMPARE(result.lines.last(), QStringLiteral("14 units: 14 passed, 0 failed."));
    QVERIFY(m_server.running());
    // At most one warning for the one outage (none when no row came while it lasted), nothing
    // else on stderr.
    const QStringList warnings =
        QString::fromUtf8(result.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(warnings.size() <= 1, result.err.constData());
    for (const QString& warning : warnings)
        QVERIFY2(warning.startsWith(QLatin1String("kestrova-flash: The shared record database ")),
                 qPrintable(warning));

    // What the station could not send before it ended goes now.
    const CliResult forward =
        CliRunner().run({QStringLiteral("records"), QStringLiteral("--forward")});
    QVERIFY2(forward.exitCode == 0, qPrintable(dump(forward)));
    const QList<UnitRecord> rows = localRows();
    QCOMPARE(rows.size(), 14);
    for (const UnitRecord& row : rows)
        QVERIFY(row.forwardedAt.isValid());
    QCOMPARE(serverCount(QStringLiteral("SELECT COUNT(*) FROM kestrova_units")), qint64(14));
    QCOMPARE(serverCount(QStringLiteral(
                 "SELECT COUNT(DISTINCT (host, store_id, local_id)) FROM kestrova_units")),
             qint64(14));
    QCOMPARE(serverCount(QStringLiteral("SELECT COUNT(DISTINCT (port, unit)) FROM kestrova_units "
                                        "WHERE batch = '%1'")
                             .arg(rows.first().batch)),
             qint64(14));
    const CliResult pending =
        CliRunner().run({QStringLiteral("records"), QStringLiteral("--pending")});
    QCOMPARE(pending.lines, QStringList{QStringLiteral("0")});
}

// A password the server refuses: the station's lines and exit status are as always, one
// warning says so, and the rows wait until they can be sent.
void TestFlashCliRecordServer::wrongPasswordRowsWait() {
    writePassword(QStringLiteral("not-the-password"));
    QVERIFY(startUnits(1));
    const CliResult result =
        CliRunner().run({QStringLiteral("station"), m_image, QStringLiteral("--port"),
                         QStringLiteral("COM1"), QStringLiteral("--count"), QStringLiteral("3")});
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    QCOMPARE(unitLineCount(result), 3);
    QCOMPARE(result.lines.last(), QStringLiteral("3 units: 3 passed, 0 failed."));
    const QStringList warnings =
        QString::fromUtf8(result.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(warnings.size() == 1 && warnings.first().startsWith(QLatin1String(
                                         "kestrova-flash: The shared record database ")),
             qPrintable(dump(result)));
    QVERIFY(!result.err.contains("not-the-password"));

    const CliResult pending =
        CliRunner().run({QStringLiteral("records"), QStringLiteral("--pending")});
    QCOMPARE(pending.lines, QStringList{QStringLiteral("3")});
    QCOMPARE(serverCount(QStringLiteral("SELECT COUNT(*) FROM kestrova_units")), qint64(0));

    writePassword(Password);
    const CliResult forward =
        CliRunner().run({QStringLiteral("records"), QStringLiteral("--forward")});
    QVERIFY2(forward.exitCode == 0, qPrintable(dump(forward)));
    QVERIFY2(forward.lines.value(0).startsWith(QLatin1String("3 records sent to ")),
             qPrintable(dump(forward)));
    QCOMPARE(serverCount(QStringLiteral("SELECT COUNT(*) FROM kestrova_units")), qint64(3));
}

QTEST_GUILESS_MAIN(TestFlashCliRecordServer)
#include "tst_flashcli_recordserver.moc"
