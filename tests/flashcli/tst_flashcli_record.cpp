// SPDX-License-Identifier: MIT
// The production record as kestrova-flash keeps it, checked from outside: the rows a station,
// a download and an upload leave (names of any kind stored exactly), the record turned off, a
// record that cannot be written, kill -9 in the middle of a station, the metrics file, the
// station's systemd notifications, and the records command ending at once on a signal.
#include "clirunner.h"
#include "fixtures/portmaptext.h"
#include "kestrova_version.h"
#include "mappedunits.h"
#include "record/recordquery.h"
#include "record/recordstore.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Runs kestrova-flash against simulated units and compares what it leaves behind: rows in the
// SQLite record, output lines, exit status, log, metrics file and service notifications. Before
// each test, init() drops the units, the record and the log and writes an empty port map, so a
// test that needs units starts its own before it runs the program. Hooks on CliRunner act on the
// live process when a chosen line comes out, which is how the kill and signal tests pick their
// moment. Rows and printed lines are both keyed by texts such as "COM1 unit 2", so one can be held
// against the other.
Q_DECLARE_METATYPE(UnitSimFault)

namespace {

// Clears the database together with the files beside it. SQLite keeps committed rows in the -wal
// file until a checkpoint, so a leftover one must not outlive its database.
void removeRecord() {
    for (const char* suffix : {"", "-wal", "-shm", "-lock"}) {
        const QString path = dbPath() + QLatin1String(suffix);
        QFile::remove(path);
        // QFile::remove does not delete a folder, and recordCannotBeWritten() leaves one at the
        // database's path. Without this step the next test could not create its record there.
        QDir(path).removeRecursively();
    }
}

// The rows of the local record, oldest first.
QList<UnitRecord> recordRows() {
    // A record that cannot be opened gives an empty list, so a missing file shows up in the
    // callers as a wrong number of rows. The reader hands over the newest row first, hence the
    // prepend; returning true asks for the next row.
    QList<UnitRecord> rows;
    RecordReader reader;
    if (!reader.openLocal(dbPath()))
        return rows;
    reader.rows({}, [&](const UnitRecord& row) {
        rows.prepend(row);
        return true;
    });
    return rows;
}

// "COM1 unit 2" -> its row.
QMap<QString, UnitRecord> rowsByUnit(const QList<UnitRecord>& rows) {
    // A second row for the same port and unit would replace the first here, so a test that must
    // notice doubled rows has to check the size of the list as well.
    QMap<QString, UnitRecord> units;
    for (const UnitRecord& row : rows)
        units.insert(QStringLiteral("%1 unit %2").arg(row.port).arg(row.unit), row);
    return units;
}

// "COM1 unit 2" -> the exit status of that unit's station line.
QMap<QString, int> stationLines(const CliResult& result) {
    // The third group takes part only in the failed form. For "succeeded" it is empty and becomes
    // 0, while "failed with status 2" gives 2. A line that does not match the whole pattern, such
    // as the closing count of units, is passed over.
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (COM\\d+ unit \\d+) "
                       "(succeeded|failed with status (\\d)), \\d\\d:\\d\\d: .+$"));
    QMap<QString, int> units;
    for (const QString& text : result.lines) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            units.insert(match.captured(1),
                         match.captured(3).isEmpty() ? 0 : match.captured(3).toInt());
    }
    return units;
}

QList<QJsonObject> events(const CliResult& result, const QString& kind) {
    // A line that is not JSON parses to an empty object, whose missing "event" value reads as an
    // empty string and so matches no kind. Plain text among the events therefore does no harm.
    QList<QJsonObject> objects;
    for (const QString& line : result.lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.value(QStringLiteral("event")).toString() == kind)
            objects << object;
    }
    return objects;
}

// Built from the version header, so that the expected text follows a change of version by itself.
QString program() {
    return QStringLiteral("kestrova-flash ") + QLatin1String(KestrovaVersion::Text);
}

// The datagrams a service manager would get: a socket of the test's own for NOTIFY_SOCKET.
class NotifySocket {
public:
    // Binds the socket at once, so the path must be free and the object must exist before the
    // program starts. Datagrams are collected by a notifier, which means messages grows only while
    // the test's event loop runs, for instance inside QTRY_VERIFY.
    explicit NotifySocket(const QString& path)
        : m_path(path) {
        // Non-blocking, because read() goes on receiving until nothing is left and would otherwise
        // hang on the last call. Close-on-exec keeps the descriptor out of the programs the test
        // starts.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The address was zeroed and at most one byte less than the field is copied, so the path
        // stays null-terminated.
        std::memcpy(address.sun_path, name.constData(),
                    std::min(sizeof(address.sun_path) - 1, std::size_t(name.size())));
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            // With -1 here isValid() is false and the destructor does not close the descriptor a
            // second time.
            m_fd = -1;
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { read(); });
    }
    ~NotifySocket() {
        // The notifier goes first, since it must not watch a descriptor that has been closed.
        // Closing a Unix socket leaves its name in the file system, so the file is removed as
        // well.
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        QFile::remove(m_path);
    }
    bool isValid() const { return m_fd >= 0; }
    QStringList messages;

private:
    // One activation may stand for several waiting datagrams, so the loop drains them all in
    // order. It ends when recv reports an error, which is the usual "nothing more" of a
    // non-blocking socket, or an empty datagram. Each datagram becomes one entry in messages.
    void read() {
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (size <= 0)
                return;
            messages << QString::fromUtf8(buffer, qsizetype(size));
        }
    }
    QString m_path;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

// Qt Test calls the private slots as tests, in the order of their declaration, and feeds each one
// that has a _data partner one table row at a time. The temporary folder lasts for the whole run,
// so files written by one test are still there for the next; the simulated units do not outlast
// the following init().
class TestFlashCliRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void stationRows();
    void downloadAndUploadRows();
    void recordTurnedOff_data();
    void recordTurnedOff();
    void recordCannotBeWritten_data();
    void recordCannotBeWritten();
    void killedMidStation_data();
    void killedMidStation();
    void metricsFile_data();
    void metricsFile();
    void systemdNotifications();
    void recordsEndsAtOnceOnSignal_data();
    void recordsEndsAtOnceOnSignal();
    void recordsUsage_data();
    void recordsUsage();

private:
    // The extra bytes are further settings text for the program, such as a [Records] section, and
    // go along with the port map.
    bool startUnits(const QList<UnitSimConfig>& configs, const QByteArray& extra = {});
    QString writeImage(const QString& name, const QByteArray& bytes);

    QTemporaryDir dir;
    std::vector<std::unique_ptr<UnitSim>> units;
};

// Qt Test runs this before each test and each data row. A failed check here keeps the test itself
// from running.
void TestFlashCliRecord::init() {
    QVERIFY(dir.isValid());
    units.clear();
    removeRecord();
    QFile::remove(programFolder() + QStringLiteral("/Kestrova.log"));
    QVERIFY(writeSettingsFile(portMapText({})));
}

// One simulated unit per configuration, mapped to COM1, COM2, ...
bool TestFlashCliRecord::startUnits(const QList<UnitSimConfig>& configs, const QByteArray& extra) {
    return startMappedUnits(units, configs, extra);
}

// Gives the full path of the written file, or an empty string when writing failed.
QString TestFlashCliRecord::writeImage(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    return ImageBuilder::writeFile(path, bytes) ? path : QString();
}

// A station on two ports, one named by a device path full of quotes, separators and controls:
// one row a unit, committed before its line, with the unit's own outcome, stage, reason,
// identification byte and exit status, the verification in its columns, one batch, and every
// name exactly as it was.
void TestFlashCliRecord::stationRows() {
    UnitSimConfig first;
    first.station = true;
    first.swapMs = 30;
    first.readBack = true;
    first.stationIds = {0x7B, 0x22, 0x7B}; // unit 2 cannot take a 1 MiB image
    first.failedSwapMs = 1000;             // beyond the silence a failed unit's port waits for
    // Copied before the differences are set, so both ports share the timings and the read-back.
    // The second then drops the special identification bytes and has its unit 2 fail while it is
    // programmed, after a fault-free unit 1.
    UnitSimConfig second = first;
    second.stationIds = {};
    second.unitFaults = {UnitSimFault{}, UnitSimFault{UnitSimFault::Kind::FailAt, 5}};
    QVERIFY(startUnits({first, second}));
    // Quotes, commas, semicolons, a tab, a newline and an escape character are what would break a
    // careless CSV, SQL or line format. The name is a symbolic link to the first unit's terminal,
    // so it can really be opened.
    const QString hostile = dir.filePath(QStringLiteral("tty \"A\",B;C|D\tE\nF\x1bG"));
    QVERIFY(QFile::link(units[0]->slavePath(), hostile));
    const QString image =
        writeImage(QStringLiteral("Image \"v2\", draft.bin"), ImageBuilder::family1Image(1048576));

    const CliResult result = CliRunner().run(
        {QStringLiteral("station"), image, QStringLiteral("--port"), hostile,
         QStringLiteral("--port"), QStringLiteral("COM2"), QStringLiteral("--count"),
         QStringLiteral("3"), QStringLiteral("--verify")});
    // The two ports run side by side, and one has a unit that fails with status 3, the other one
    // with status 2. Either may be the status of the whole run.
    QVERIFY2(result.exitCode == 3 || result.exitCode == 2, qPrintable(dump(result)));

    const QList<UnitRecord> rows = recordRows();
    // Two ports times three units. The refused unit and the broken one count too, since both
    // answered.
    QCOMPARE(rows.size(), 6);
    const QMap<QString, UnitRecord> byUnit = rowsByUnit(rows);
    const QMap<QString, int> lines = stationLines(result);
    // QMap gives its keys sorted, so equal lists mean that every printed unit has a row and every
    // row has a printed line, whatever order the two ports finished in.
    QCOMPARE(lines.keys(), byUnit.keys());
    const QString hostilePort =
        rows.first().device == hostile ? rows.first().port : rows.last().port;
    for (auto it = byUnit.cbegin(); it != byUnit.cend(); ++it) {
        const UnitRecord& row = it.value();
        QCOMPARE(row.exitStatus, lines.value(it.key()));
        QCOMPARE(row.program, program());
        QCOMPARE(row.batch, rows.first().batch);
        QCOMPARE(row.host, Record::hostName());
        QCOMPARE(row.operation, Record::Operation::Download);
        QCOMPARE(row.imagePath, image);
        QCOMPARE(row.imageSize, qint64(1048576));
        QVERIFY(!row.imageChecksum.isEmpty());
        // A unit refused at contact is left out, as its row need not hold the programming speed.
        if (row.stage != Record::Stage::Contact)
            QCOMPARE(row.speed, 57600);
        QVERIFY(row.started <= row.finished);
        // The unit's own clock against the wall clock's two moments.
        QVERIFY(qAbs(row.elapsedMs - row.started.msecsTo(row.finished)) <= 50);
        QCOMPARE(row.device, row.port == hostilePort ? hostile : units[1]->slavePath());
    }
    // The loop only showed that all batches are equal, which six empty ones would be too.
    QVERIFY(!rows.first().batch.isEmpty());

    // Unit 1 on this port has identification 0x7B and no fault, so it goes through programming and
    // verification. Its stage is None because nothing failed.
    const UnitRecord good = byUnit.value(hostilePort + QStringLiteral(" unit 1"));
    QCOMPARE(good.outcome, Record::Outcome::Succeeded);
    QCOMPARE(good.stage, Record::Stage::None);
    QCOMPARE(good.identification, 0x7B);
    QVERIFY(good.verified);
    QCOMPARE(good.verifyResult, QStringLiteral("Verifying was successfully."));
    QCOMPARE(good.reason, QStringLiteral("Verifying was successfully."));

    // Refused as incompatible: it answered, so it has its row.
    const UnitRecord refused = byUnit.value(hostilePort + QStringLiteral(" unit 2"));
    QCOMPARE(refused.outcome, Record::Outcome::Failed);
    QCOMPARE(refused.stage, Record::Stage::Contact);
    QCOMPARE(refused.exitStatus, 3);
    QCOMPARE(refused.identification, 0x22);
    QVERIFY(!refused.verified);
    QVERIFY(refused.verifyResult.isEmpty());

    const QString otherPort =
        hostilePort == QLatin1String("COM2") ? QStringLiteral("COM1") : QStringLiteral("COM2");
    // The fault set on the second unit of COM2 strikes during programming, so its row carries that
    // stage and status 2, unlike the refused unit's Contact and 3.
    const UnitRecord broken = byUnit.value(otherPort + QStringLiteral(" unit 2"));
    QCOMPARE(broken.outcome, Record::Outcome::Failed);
    QCOMPARE(broken.stage, Record::Stage::Programming);
    QCOMPARE(broken.reason, QStringLiteral("Transmitting error."));
    QCOMPARE(broken.exitStatus, 2);
}

// Several ports at once: a row for each unit that answered and none for the one that never
// did, each unit's result event as always; an upload's row names the file it made.
void TestFlashCliRecord::downloadAndUploadRows() {
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QVERIFY(startUnits({UnitSimConfig{}, UnitSimConfig{}, silent}));
    const QString image = writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
    CliRunner runner;
    // The third port never answers, so the wait for a unit is cut to one second to keep the test
    // short.
    runner.setUnitWaitSeconds(1);
    const CliResult several =
        runner.run({QStringLiteral("download"), image, QStringLiteral("--ports"),
                    QStringLiteral("COM1,COM2,COM3"), QStringLiteral("--events")});
    QVERIFY2(several.exitCode == 1, qPrintable(dump(several)));
    // All three ports report a result, yet only two rows follow: the silent port has an event but
    // no row.
    QCOMPARE(events(several, QStringLiteral("result")).size(), 3);
    QList<UnitRecord> rows = recordRows();
    QCOMPARE(rows.size(), 2);
    // Compared as sets, because the ports work at the same time and either may finish first.
    QCOMPARE(QSet<QString>({rows[0].port, rows[1].port}),
             QSet<QString>({QStringLiteral("COM1"), QStringLiteral("COM2")}));
    QCOMPARE(rows[0].batch, rows[1].batch);
    QCOMPARE(rows[0].unit, 1);
    QCOMPARE(rows[0].outcome, Record::Outcome::Succeeded);
    QCOMPARE(rows[0].exitStatus, 0);
    QCOMPARE(rows[0].imageSize, qint64(65536));

    const QString target = dir.filePath(QStringLiteral("Read back.bin"));
    const CliResult upload =
        runner.run({QStringLiteral("upload"), target, QStringLiteral("--port"),
                    QStringLiteral("COM1"), QStringLiteral("--chip"), QStringLiteral("1")});
    QVERIFY2(upload.exitCode == 0, qPrintable(dump(upload)));
    rows = recordRows();
    QCOMPARE(rows.size(), 3);
    // The rows are oldest first, so the last one belongs to the upload that has just run. It is a
    // run of its own and must have a batch other than the download's.
    const UnitRecord& read = rows.last();
    QCOMPARE(read.operation, Record::Operation::Upload);
    QCOMPARE(read.imagePath, target);
    QCOMPARE(read.imageSize, qint64(65536));
    QCOMPARE(read.outcome, Record::Outcome::Succeeded);
    QVERIFY(read.batch != rows.first().batch);
}

// --no-record, or Enabled=No in the settings: no record at all, the run as always.
void TestFlashCliRecord::recordTurnedOff_data() {
    QTest::addColumn<bool>("option");
    QTest::newRow("--no-record") << true;
    QTest::newRow("Enabled=No") << false;
}

void TestFlashCliRecord::recordTurnedOff() {
    QFETCH(bool, option);
    // Each data row uses just one of the two switches: with the option the settings say nothing
    // about records, and without it the settings alone turn them off.
    QVERIFY(startUnits({UnitSimConfig{}},
                       option ? QByteArray() : QByteArray("[Records]\r\nEnabled=No\r\n")));
    QStringList arguments{QStringLiteral("download"),
                          writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image()),
                          QStringLiteral("--port"), QStringLiteral("COM1")};
    if (option)
        arguments << QStringLiteral("--no-record");
    const CliResult result = CliRunner().run(arguments);
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    QVERIFY(result.lines.contains(QStringLiteral("Programming was completed successfully.")));
    QVERIFY(result.err.isEmpty());
    // The file must not exist at all; an empty database would fail here too.
    QVERIFY(!QFile::exists(dbPath()));
}

// A record that cannot be written: one warning (and with --events one warning event), the
// units' lines, the log and the exit status as always.
void TestFlashCliRecord::recordCannotBeWritten_data() {
    QTest::addColumn<bool>("events");
    QTest::newRow("plain") << false;
    QTest::newRow("events") << true;
}

void TestFlashCliRecord::recordCannotBeWritten() {
    QFETCH(bool, events);
    UnitSimConfig config;
    config.station = true;
    config.swapMs = 30;
    config.failedSwapMs = 1000; // beyond the silence a failed unit's port waits for
    config.unitFaults = {UnitSimFault{}, UnitSimFault{UnitSimFault::Kind::FailAt, 3}};
    QVERIFY(startUnits({config}, "[Options]\r\nLogOption=&All\r\n"));
    // A folder cannot be opened as a database whoever runs the test, while plain file permissions
    // would not stop root. It has to be made after init(), which would delete it.
    QVERIFY(QDir().mkpath(dbPath())); // a folder where the file should be
    QStringList arguments{QStringLiteral("station"),
                          writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image()),
                          QStringLiteral("--port"),
                          QStringLiteral("COM1"),
                          QStringLiteral("--count"),
                          QStringLiteral("2")};
    if (events)
        arguments << QStringLiteral("--events");
    const CliResult result = CliRunner().run(arguments);
    // The status comes from unit 2, whose programming fails. The unwritable record must not change
    // it.
    QVERIFY2(result.exitCode == 2, qPrintable(dump(result)));
    const QStringList warnings =
        QString::fromUtf8(result.err).split(QLatin1Char('\n')).filter(QStringLiteral("record"));
    QVERIFY2(warnings.size() == 1 && warnings.first().startsWith(
                                         QLatin1String("kestrova-flash: The production record")),
             qPrintable(dump(result)));
    if (events) {
        // The local flag hides the helper of the same name, so the helper is called with a leading
        // ::.
        QCOMPARE(::events(result, QStringLiteral("result")).size(), 2);
        const QList<QJsonObject> warned = ::events(result, QStringLiteral("warning"));
        QCOMPARE(warned.size(), 1);
        // The line on stderr is the program's prefix followed by the text of the event, so the two
        // must end alike.
        QVERIFY(warnings.first().endsWith(warned.first().value(QStringLiteral("text")).toString()));
    } else {
        const QMap<QString, int> expected{{QStringLiteral("COM1 unit 1"), 0},
                                          {QStringLiteral("COM1 unit 2"), 2}};
        QCOMPARE(stationLines(result), expected);
        QCOMPARE(result.lines.last(), QStringLiteral("2 units: 1 passed, 1 failed."));
    }
    // One log entry for each of the two units: the log does not depend on the record.
    QCOMPARE(logEntries(programFolder() + QStringLiteral("/Kestrova.log")).size(), 2);
    QVERIFY(QFileInfo(dbPath()).isDir()); // left as it was
}

// kill -9 in the middle of a station: every unit whose line came out is in the record, and
// the record reads as a whole. While another program holds the record's write lock, the
// unit's line waits for its row.
void TestFlashCliRecord::killedMidStation_data() {
    QTest::addColumn<int>("lockMs"); // how long another writer holds the record; 0: none
    QTest::newRow("running") << 0;
    QTest::newRow("record held up by another writer") << 1500;
}

void TestFlashCliRecord::killedMidStation() {
    QFETCH(int, lockMs);
    UnitSimConfig config;
    config.station = true;
    config.swapMs = 20;
    QVERIFY(startUnits({config, config}));
    const QString image = writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());

    std::unique_ptr<QSqlDatabase> writer;
    QElapsedTimer held;
    if (lockMs > 0) {
        {
            RecordStoreOptions options;
            options.path = dbPath();
            RecordStore store(options);
            // One submitted row makes the store create the database, and shutdown() waits up to
            // five seconds for it to be written. The block then destroys the store before the
            // second connection opens the same file.
            store.submit(UnitRecord());
            QVERIFY(store.shutdown(5000));
        }
        writer = std::make_unique<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer")));
        writer->setDatabaseName(dbPath());
        QVERIFY(writer->open());
        // IMMEDIATE takes SQLite's write lock right away instead of at the first write. Reading
        // stays possible, but the station cannot commit a row until the ROLLBACK.
        QVERIFY(QSqlQuery(*writer).exec(QStringLiteral("BEGIN IMMEDIATE")));
        held.start();
        // The timer fires only while the event loop runs, which here is inside runner.run(). It
        // lets go of the lock while the station is at work.
        QTimer::singleShot(lockMs, this,
                           [&] { QSqlQuery(*writer).exec(QStringLiteral("ROLLBACK")); });
    }
    CliRunner runner;
    int seen = 0;
    qint64 firstLineMs = -1;
    // SIGKILL cannot be caught, so the program gets no chance to write out anything it still
    // holds. What is found afterwards had already been committed.
    const auto kill = [&](QProcess& process) {
        ++seen;
        ::kill(pid_t(process.processId()), SIGKILL);
    };
    if (lockMs > 0) {
        runner.onLine(QStringLiteral(" unit 1 "), [&](QProcess& process) {
            // The time is taken when the first line comes out. With the lock held for 1500 ms, a
            // line at 300 ms would have been printed before its row was in the record, and the
            // check after the run would fail.
            firstLineMs = held.elapsed();
            kill(process);
        });
    } else {
        // The fifth unit's line: both ports are in full swing.
        runner.onLine(QStringLiteral(" unit 3 "), kill);
    }
    // No --count is given, so the station would go on with unit after unit; the kill is what ends
    // it.
    const CliResult result =
        runner.run({QStringLiteral("station"), image, QStringLiteral("--port"),
                    QStringLiteral("COM1"), QStringLiteral("--port"), QStringLiteral("COM2")});
    // Shows that the hook did fire, exactly once, and that the process did not end for another
    // reason. An exit code of -1 stands for a program that did not exit by itself.
    QCOMPARE(seen, 1);
    QCOMPARE(result.exitCode, -1);
    const QMap<QString, int> lines = stationLines(result);
    QVERIFY2(!lines.isEmpty(), qPrintable(dump(result)));
    if (lockMs > 0)
        QVERIFY2(firstLineMs >= lockMs, qPrintable(QString::number(firstLineMs)));
    const QMap<QString, UnitRecord> rows = rowsByUnit(recordRows());
    // Checked in one direction only. A row is committed before its line is printed, so the kill
    // may leave a row without a line, but not a line without a row.
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        QVERIFY2(rows.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(rows.value(it.key()).outcome, Record::Outcome::Succeeded);
    }
    if (writer) {
        // Qt wants a connection closed and its last handle gone before removeDatabase(), else it
        // warns that the connection is still in use.
        writer->close();
        writer.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    }
}

// --metrics: the file holds the station's figures in a form promtool accepts; one that cannot
// be written is told of once and changes nothing else.
void TestFlashCliRecord::metricsFile_data() {
    QTest::addColumn<bool>("writable");
    QTest::newRow("written") << true;
    QTest::newRow("folder missing") << false;
}

void TestFlashCliRecord::metricsFile() {
    QFETCH(bool, writable);
    UnitSimConfig config;
    config.station = true;
    config.swapMs = 20;
    config.failedSwapMs = 1000; // beyond the silence a failed unit's port waits for
    config.unitFaults = {UnitSimFault{}, UnitSimFault{UnitSimFault::Kind::FailAt, 3}};
    QVERIFY(startUnits({config}));
    // The folder "no" is not created, so the second case fails with the system's "No such file or
    // directory".
    const QString metrics = dir.filePath(writable ? QStringLiteral("kestrova.prom")
                                                  : QStringLiteral("no/kestrova.prom"));
    const CliResult result = CliRunner().run(
        {QStringLiteral("station"),
         writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image()),
         QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--count"),
         QStringLiteral("3"), QStringLiteral("--metrics"), metrics});
    QVERIFY2(result.exitCode == 2, qPrintable(dump(result)));
    QCOMPARE(stationLines(result).size(), 3);
    if (!writable) {
        // The whole of stderr is compared, so a warning repeated for each of the three units would
        // fail.
        QCOMPARE(QString::fromUtf8(result.err),
                 QStringLiteral("kestrova-flash: the metrics file %1 cannot be written: No such "
                                "file or directory.\n")
                     .arg(metrics));
        return;
    }
    QVERIFY(result.err.isEmpty());
    const QByteArray text = readFile(metrics);
    // Of three units the second fails, which gives 2 succeeded and 1 failed, and the count of
    // durations must be their sum, 3.
    QVERIFY(text.contains("kestrova_units_total{port=\"COM1\",outcome=\"succeeded\"} 2\n"));
    QVERIFY(text.contains("kestrova_units_total{port=\"COM1\",outcome=\"failed\"} 1\n"));
    QVERIFY(text.contains("kestrova_port_state{port=\"COM1\",state=\"stopped\"} 1\n"));
    QVERIFY(text.contains("kestrova_unit_duration_seconds_count 3\n"));
    QVERIFY(text.contains("kestrova_records_pending 0\n"));
    // One matching name means that no temporary file was left beside the finished one.
    QVERIFY(folderEntries(dir.path()).filter(QStringLiteral("kestrova.prom")).size() == 1);

    QProcess promtool;
    // "promtool check metrics" reads the text from standard input and exits with 0 when it has
    // nothing to object to.
    promtool.setStandardInputFile(metrics);
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    // Where promtool is missing the test counts as skipped, but only after the checks on the text
    // above have passed.
    if (!promtool.waitForStarted())
        QSKIP(
            "promtool is not installed (Debian's prometheus; scripts/install-deps.sh installs it)");
    QVERIFY(promtool.waitForFinished(30000));
    QVERIFY2(promtool.exitCode() == 0,
             promtool.readAllStandardOutput() + promtool.readAllStandardError());
}

// Under systemd: READY=1 once every port has been opened or found missing (a missing one does
// not hold it back), a status line with the counts after each unit, watchdog pings while it
// runs, STOPPING=1 at the signal.
void TestFlashCliRecord::systemdNotifications() {
    UnitSimConfig config;
    config.station = true;
    config.swapMs = 20;
    QVERIFY(startUnits({config}));
    // Replaces the map that startUnits() wrote, so it has to come after it. COM2 now leads to a
    // path that does not exist and plays the missing port.
    QVERIFY(writeSettingsFile(
        portMapText({QStringLiteral("COM1=%1").arg(units[0]->slavePath()),
                     QStringLiteral("COM2=%1").arg(dir.filePath(QStringLiteral("gone")))})));
    NotifySocket socket(dir.filePath(QStringLiteral("notify")));
    QVERIFY(socket.isValid());
    // The variables are set only around the construction of the runner, which has to take up its
    // environment there. Unsetting them again keeps them out of the programs later tests start.
    qputenv("NOTIFY_SOCKET", QFile::encodeName(dir.filePath(QStringLiteral("notify"))));
    // In microseconds, so 200 ms. That is short enough for at least one ping to fall into this
    // brief run.
    qputenv("WATCHDOG_USEC", "200000");
    CliRunner runner;
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    int statusAtLine = -1;
    // The line comes through the output pipe and the status through the socket, so the datagram
    // may not have been read yet. QTRY_VERIFY runs the event loop until it has. If it never comes,
    // the hook returns early and statusAtLine stays -1, which the check after the run catches.
    runner.onLine(QStringLiteral("COM1 unit 2 succeeded"), [&](QProcess& process) {
        // The status line of unit 2 comes right after its line.
        QTRY_VERIFY(
            socket.messages.contains(QStringLiteral("STATUS=2 units: 2 passed, 0 failed.")));
        statusAtLine = int(socket.messages.size());
        ::kill(pid_t(process.processId()), SIGTERM);
    });
    const CliResult result =
        runner.run({QStringLiteral("station"),
                    writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image()),
                    QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--port"),
                    QStringLiteral("COM2")});
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    QVERIFY(statusAtLine > 0);
    // The last datagram may still lie in the socket when the process has gone, so the event loop
    // gets another chance to read it.
    QTRY_VERIFY(socket.messages.contains(QStringLiteral("STOPPING=1")));
    const QStringList& messages = socket.messages;
    QCOMPARE(messages.count(QStringLiteral("READY=1")), 1);
    const qsizetype ready = messages.indexOf(QStringLiteral("READY=1"));
    // indexOf() gives -1 for a missing message. READY=1 is known to be there, so its index is 0 or
    // more, and a missing STATUS=1 line fails this comparison instead of slipping through.
    QVERIFY2(ready < messages.indexOf(QStringLiteral("STATUS=1 unit: 1 passed, 0 failed.")),
             qPrintable(messages.join(QLatin1Char('|'))));
    QVERIFY(messages.indexOf(QStringLiteral("STATUS=1 unit: 1 passed, 0 failed.")) <
            messages.indexOf(QStringLiteral("STATUS=2 units: 2 passed, 0 failed.")));
    QVERIFY2(messages.count(QStringLiteral("WATCHDOG=1")) >= 1, qPrintable(messages.join(u' ')));
    // Nothing beyond these four kinds may be sent, so a new kind of notification has to be added
    // here.
    for (const QString& message : messages)
        QVERIFY2(message == QLatin1String("READY=1") || message == QLatin1String("STOPPING=1") ||
                     message == QLatin1String("WATCHDOG=1") ||
                     message.startsWith(QLatin1String("STATUS=")),
                 qPrintable(message));
}

// A shared server that takes the connection and never answers: records ends within a moment
// of Ctrl+C or SIGTERM all the same, with status 4.
void TestFlashCliRecord::recordsEndsAtOnceOnSignal_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("signal");
    QTest::newRow("forward, SIGTERM") << "--forward" << int(SIGTERM);
    QTest::newRow("list, SIGINT") << "--database" << int(SIGINT);
}

void TestFlashCliRecord::recordsEndsAtOnceOnSignal() {
    QFETCH(QString, action);
    QFETCH(int, signal);
    // Listens on a port the system chooses, so the URL can be put together only after listen().
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Held open on purpose: a closed connection would give the program an error to end on, and the
    // signal would no longer be what stops it. The sockets are children of the server, so an early
    // return does not leak them.
    QList<QTcpSocket*> held; // taken and never answered
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held << socket;
    });
    const QString url =
        QStringLiteral("postgresql://127.0.0.1:%1/line?user=station").arg(silent.serverPort());
    {
        // A row that waits to be sent.
        RecordStoreOptions options;
        options.path = dbPath();
        // Without a row that still waits, --forward would have nothing to send. The store is shut
        // down and destroyed before the program opens the same file.
        RecordStore store(options);
        UnitRecord row;
        row.port = QStringLiteral("COM1");
        store.submit(row);
        QVERIFY(store.shutdown(5000));
    }
    QElapsedTimer clock;
    CliRunner runner;
    runner.onStart([&](QProcess& process) {
        // Waits until the connection has been taken, so the signal reaches the program while it is
        // waiting for the server's answer and not while it is still starting. The clock starts
        // just before the signal.
        QTRY_VERIFY(!held.isEmpty());
        clock.start();
        ::kill(pid_t(process.processId()), signal);
    });
    QStringList arguments{QStringLiteral("records")};
    arguments << (action == QLatin1String("--forward")
                      ? QStringList{QStringLiteral("--forward"), QStringLiteral("--database"), url}
                      : QStringList{QStringLiteral("--database"), url});
    const CliResult result = runner.run(arguments, 20000);
    // Measures from the signal to the return of run(). The limit of one second lies far below the
    // 20 seconds the run itself is allowed, so a program that waited out a connection timeout
    // would fail.
    const qint64 took = clock.elapsed();
    QVERIFY2(result.exitCode == 4, qPrintable(dump(result)));
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    QCOMPARE(QString::fromUtf8(result.err), QStringLiteral("kestrova-flash: records: canceled.\n"));
    qDeleteAll(held);
}

// records reads its command line as every command does: --help from the option table, usage
// errors with status 64.
void TestFlashCliRecord::recordsUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // Only the beginning of the output is compared, so the rest of a message may change freely.
    QTest::addColumn<QString>("expected"); // in stdout (0) or stderr (64)
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                          << "Usage: kestrova-flash records [--csv]";
    // init() has removed the record, so this also shows that a record that does not exist counts
    // as nothing pending.
    QTest::newRow("pending") << QStringList{QStringLiteral("--pending")} << 0 << "0";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour")} << 64
                                    << "kestrova-flash: Unknown option 'colour'.";
    QTest::newRow("csv and json") << QStringList{QStringLiteral("--csv"), QStringLiteral("--json")}
                                  << 64
                                  << "kestrova-flash: records: give only one of --csv and --json.";
    QTest::newRow("forward without a server")
        << QStringList{QStringLiteral("--forward")} << 64
        << "kestrova-flash: records: --forward: no shared database is set";
    QTest::newRow("password in the URL")
        << QStringList{QStringLiteral("--database"),
                       QStringLiteral("postgresql://station:pw@127.0.0.1/line")}
        << 64 << "kestrova-flash: records: --database: ";
}

void TestFlashCliRecord::recordsUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, expected);
    const CliResult result = CliRunner().run(QStringList{QStringLiteral("records")} + arguments);
    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
    if (status == 0) {
        // value(0) gives an empty string when nothing was printed, so the check fails with a dump
        // of the run instead of reading past the end of the list.
        QVERIFY2(result.lines.value(0).startsWith(expected), qPrintable(dump(result)));
        return;
    }
    QVERIFY2(result.err.startsWith(expected.toUtf8()), qPrintable(dump(result)));
    // Each usage error is followed by the usage text on stderr.
    QVERIFY(result.err.contains("Usage: kestrova-flash"));
    QVERIFY(!result.err.contains("pw@")); // a URL is never quoted back
}

// The main function without a GUI needs no display, yet has the event loop that the timers,
// sockets and child processes here depend on.
QTEST_GUILESS_MAIN(TestFlashCliRecord)
#include "tst_flashcli_record.moc"
