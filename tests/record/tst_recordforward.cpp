// SPDX-License-Identifier: MIT
// Store and forward to a real PostgreSQL server of the test's own: every row reaches it once,
// also across the server going away and coming back; a wrong password only makes the rows
// wait; exit never waits for a forwarder blocked on a server that does not answer; the
// records command forwards and reads the server.
#include "fixtures/eventwait.h"
#include "fixtures/postgresserver.h"
#include "record/forwarder.h"
#include "record/recordquery.h"
#include "record/recordscommand.h"
#include "record/recordstore.h"
#include "record/shareddatabase.h"
#include "recordprobes.h"
#include "recordsamples.h"
#include "support/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

const QString User = QStringLiteral("station");
const QString Password = QStringLiteral("s3cret-pw");
const QString Database = QStringLiteral("line");

using RecordProbes::localRows;
using RecordProbes::Receipts;

// The rows as the other side keeps them, without the moment each was sent (which only the
// local side and the server's own clock know).
QList<UnitRecord> withoutForwarding(QList<UnitRecord> rows) {
    for (UnitRecord& row : rows)
        row.forwardedAt = QDateTime();
    return rows;
}

} // namespace

class TestRecordForward : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void forwardsEveryRowOnce();
    void serverAwayAndBack();
    void wrongPasswordMakesRowsWait();
    void exitLeavesBlockedForwarderBehind();
    void processExitsWhileForwarderIsBlocked();
    void recordsCommandForwardsAndReads();
    void serverWordsStayOffStandardError();

private:
    QString freshPath() {
        const QString path = m_dir.filePath(QStringLiteral("r%1/Kestrova.db").arg(++m_file));
        QDir().mkpath(QFileInfo(path).absolutePath());
        return path;
    }
    void writePassword(const QString& password) {
        QVERIFY(m_server.writePassFile(m_passFile, User, Database, password));
    }
    // Until the server holds `count` rows of the batch, every local row is marked sent and the
    // store counts none waiting.
    bool waitForServer(const RecordStore& store, const QString& batch, qint64 count) {
        return waitUntil(
            [&] {
                if (store.pendingCount() != 0 ||
                    serverCount(QStringLiteral("WHERE batch = '%1'").arg(batch)) != count)
                    return false;
                const QList<UnitRecord> rows = localRows(store.path());
                return std::all_of(rows.begin(), rows.end(),
                                   [](const UnitRecord& row) { return row.forwardedAt.isValid(); });
            },
            30000);
    }
    qint64 serverCount(const QString& where = QString()) {
        return m_server
            .query(QStringLiteral("SELECT COUNT(*) FROM kestrova_units ") + where, Database)
            .toLongLong();
    }
    RecordStoreOptions storeOptions(const QString& path) const {
        RecordStoreOptions options;
        options.path = path;
        options.forwardUrl = m_server.url(User, Database);
        options.backoffStartMs = 50;
        options.backoffMaxMs = 400;
        options.idleCheckMs = 1000;
        options.connectTimeoutS = 5;
        return options;
    }

    PostgresServer m_server;
    QTemporaryDir m_dir;
    QString m_passFile;
    int m_file = 0;
};

void TestRecordForward::initTestCase() {
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("no PostgreSQL server is installed (Debian's postgresql; scripts/install-deps.sh "
              "installs it)");
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY2(m_server.createUser(User, Password, Database, &error), qPrintable(error));
    // libpq's own password file: never the settings, an argument or the URL.
    m_passFile = m_dir.filePath(QStringLiteral("pgpass"));
    qputenv("PGPASSFILE", QFile::encodeName(m_passFile));
    writePassword(Password);
}

void TestRecordForward::cleanup() {
    QString error;
    if (!m_server.running())
        QVERIFY2(m_server.start(&error), qPrintable(error));
    writePassword(Password);
}

void TestRecordForward::forwardsEveryRowOnce() {
    const QString path = freshPath();
    Receipts receipts;
    {
        RecordStore store(storeOptions(path));
        QVERIFY(store.forwarding());
        for (int i = 0; i < 25; ++i)
            store.submit(RecordSamples::row(QStringLiteral("once"), i, i % 2 == 1),
                         receipts.collect());
        QVERIFY(receipts.waitFor(25));
        QVERIFY(receipts.allStored());
        QVERIFY(waitForServer(store, QStringLiteral("once"), 25));
        QVERIFY2(store.warnings().isEmpty(), qPrintable(store.warnings().join(QLatin1Char('\n'))));
    }
    QCOMPARE(serverCount(QStringLiteral("WHERE batch = 'once'")), 25);
    // Every column arrives exactly, names with controls and separators included.
    const QList<UnitRecord> local = localRows(path);
    for (const UnitRecord& row : local)
        QVERIFY(row.forwardedAt.isValid());
    RecordReader reader;
    QString error;
    const auto url = SharedDatabaseUrl::parse(m_server.url(User, Database), &error);
    QVERIFY2(url, qPrintable(error));
    QVERIFY2(reader.openShared(*url), qPrintable(reader.errorText()));
    RecordFilter filter;
    filter.batch = QStringLiteral("once");
    QList<UnitRecord> shared;
    QVERIFY(reader.rows(filter, [&](const UnitRecord& row) {
        shared << row;
        return true;
    }));
    QCOMPARE(withoutForwarding(shared), withoutForwarding(local));

    // Sent again (as after a crash between the server's commit and the local mark): the
    // server passes the rows over.
    {
        const QString name = QStringLiteral("unmark");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("UPDATE units SET forwarded_at = NULL")));
        }
        QSqlDatabase::removeDatabase(name);
    }
    ForwarderOptions options;
    options.localPath = path;
    options.url = *url;
    const Forwarder::Result result = Forwarder::forwardPending(options);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.sent, 25);
    QCOMPARE(result.waiting, 0);
    QCOMPARE(serverCount(QStringLiteral("WHERE batch = 'once'")), 25);
}

void TestRecordForward::serverAwayAndBack() {
    const QString path = freshPath();
    Receipts receipts;
    RecordStore store(storeOptions(path));
    for (int i = 0; i < 10; ++i)
        receipts.submit(store, i, QStringLiteral("away"));
    QVERIFY(receipts.waitFor(10));
    QVERIFY(waitForServer(store, QStringLiteral("away"), 10));

    // The server goes while the station runs on: every row is still stored at once.
    QVERIFY(m_server.stop());
    for (int i = 10; i < 30; ++i)
        receipts.submit(store, i, QStringLiteral("away"));
    QVERIFY(receipts.waitFor(30));
    QVERIFY(receipts.allStored());
    QVERIFY(waitUntil([&] { return !store.warnings().isEmpty(); }, 30000));
    QCOMPARE(store.warnings().size(), 1);
    QVERIFY2(store.warnings().first().contains(QLatin1String("cannot be reached")),
             qPrintable(store.warnings().first()));
    QVERIFY2(waitUntil([&] { return store.pendingCount() == 20; }, 30000),
             qPrintable(QString::number(store.pendingCount())));

    // Back: the rows that waited go, none twice.
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(waitForServer(store, QStringLiteral("away"), 30));
    const QString ids =
        m_server.query(QStringLiteral("SELECT string_agg(local_id::text, ',' ORDER BY local_id) "
                                      "FROM kestrova_units WHERE batch = 'away'"),
                       Database);
    QStringList expected;
    for (const RecordReceipt& receipt : receipts.list)
        expected << QString::number(receipt.localId);
    QCOMPARE(ids, expected.join(QLatin1Char(',')));
    QCOMPARE(store.warnings().size(), 1);
}

void TestRecordForward::wrongPasswordMakesRowsWait() {
    const QString wrong = QStringLiteral("not-the-pw");
    writePassword(wrong);
    const QString path = freshPath();
    Receipts receipts;
    RecordStore store(storeOptions(path));
    for (int i = 0; i < 3; ++i)
        receipts.submit(store, i, QStringLiteral("refused"));
    QVERIFY(receipts.waitFor(3));
    QVERIFY(receipts.allStored());
    QVERIFY(waitUntil([&] { return !store.warnings().isEmpty(); }, 30000));
    const QString warning = store.warnings().first();
    QVERIFY2(warning.contains(QLatin1String("password authentication failed")),
             qPrintable(warning));
    QVERIFY(!warning.contains(wrong) && !warning.contains(Password));
    QVERIFY(waitUntil([&] { return store.pendingCount() == 3; }, 30000));
    QCOMPARE(serverCount(QStringLiteral("WHERE batch = 'refused'")), 0);

    // The right password in the file: the next attempt goes through.
    writePassword(Password);
    QVERIFY(waitForServer(store, QStringLiteral("refused"), 3));
}

void TestRecordForward::exitLeavesBlockedForwarderBehind() {
    // A server that takes the connection and never answers: libpq waits for it.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString path = freshPath();
    RecordStoreOptions options = storeOptions(path);
    options.forwardUrl =
        QStringLiteral("postgresql://127.0.0.1:%1/line?user=station").arg(silent.serverPort());
    options.connectTimeoutS = 30;
    Receipts receipts;
    RecordStore store(options);
    receipts.submit(store, 0, QStringLiteral("blocked"));
    QVERIFY(receipts.waitFor(1));
    QVERIFY(receipts.list.first().stored);
    // The forwarder is in its connection by now.
    QVERIFY(waitUntil([&] { return silent.hasPendingConnections(); }, 10000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!store.shutdown(500));
    // Not the connection's 30 s: the deadline (with room for a slow machine).
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestRecordForward::processExitsWhileForwarderIsBlocked() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(
        QStringLiteral(RECORD_WRITER),
        {freshPath(), QStringLiteral("3"), QStringLiteral("exit"), QStringLiteral("--forward"),
         QStringLiteral("postgresql://127.0.0.1:%1/line?user=station").arg(silent.serverPort()),
         QStringLiteral("--connect-timeout"), QStringLiteral("30"), QStringLiteral("--linger"),
         QStringLiteral("1000")});
    QVERIFY(waitUntil([&] { return silent.hasPendingConnections(); }, 20000));
    QVERIFY(writer.waitForFinished(20000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    const QByteArray output = writer.readAllStandardOutput();
    QCOMPARE(output.count("stored "), 3);
    const QList<QByteArray> done = output.mid(output.indexOf("done ")).trimmed().split(' ');
    QCOMPARE(done.size(), 3);
    // The shutdown waited for its deadline only, and left the forwarder behind.
    QVERIFY2(done[1].toInt() < 2000, output.constData());
    QCOMPARE(done[2], QByteArray("0"));
}

void TestRecordForward::recordsCommandForwardsAndReads() {
    const QString path = freshPath();
    {
        RecordStoreOptions options;
        options.path = path;
        Receipts receipts;
        RecordStore store(options);
        for (int i = 0; i < 5; ++i)
            store.submit(RecordSamples::row(QStringLiteral("command"), i, true),
                         receipts.collect());
        QVERIFY(receipts.waitFor(5));
    }
    const auto run = [&](const QStringList& arguments, QByteArray* out, QByteArray* err) {
        const RecordProbes::Output output =
            RecordProbes::runRecords(arguments, path, m_server.url(User, Database));
        *out = output.out;
        *err = output.err;
        return output.status;
    };
    QByteArray out;
    QByteArray err;
    QCOMPARE(run({QStringLiteral("--pending")}, &out, &err), 0);
    QCOMPARE(out, QByteArray("5\n"));

    // The server away: nothing is sent, the rows wait, the status says so.
    QVERIFY(m_server.stop());
    QCOMPARE(run({QStringLiteral("--forward")}, &out, &err), 5);
    QVERIFY2(err.contains("5 wait"), err.constData());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));

    QCOMPARE(run({QStringLiteral("--forward")}, &out, &err), 0);
    QVERIFY2(out.startsWith("5 records sent to postgresql://127.0.0.1:"), out.constData());
    QVERIFY(out.endsWith(", 0 wait.\n"));
    QCOMPARE(run({QStringLiteral("--pending")}, &out, &err), 0);
    QCOMPARE(out, QByteArray("0\n"));

    // The server's rows read as the local ones do, but for when each was sent.
    const QStringList filter{QStringLiteral("--batch"), QStringLiteral("command"),
                             QStringLiteral("--json")};
    QByteArray local;
    QCOMPARE(run(filter, &local, &err), 0);
    QByteArray shared;
    QCOMPARE(run(filter + QStringList{QStringLiteral("--database"), m_server.url(User, Database)},
                 &shared, &err),
             0);
    const auto stripSent = [](QByteArray text) {
        QByteArray result;
        for (const QByteArray& line : text.split('\n'))
            result += line.left(line.indexOf(",\"forwarded_at\":")) + '\n';
        return result;
    };
    QCOMPARE(shared.count('\n'), 5);
    QCOMPARE(stripSent(shared), stripSent(local));
    QByteArray localSummary;
    QByteArray sharedSummary;
    QCOMPARE(
        run({QStringLiteral("--summary"), QStringLiteral("--batch"), QStringLiteral("command")},
            &localSummary, &err),
        0);
    QCOMPARE(run({QStringLiteral("--summary"), QStringLiteral("--batch"), QStringLiteral("command"),
                  QStringLiteral("--database"), m_server.url(User, Database)},
                 &sharedSummary, &err),
             0);
    QCOMPARE(sharedSummary, localSummary);
}

// What a server says beside its answers (a warning a trigger raises, the last words of a
// server that shuts down) never reaches the program's standard error: it could forge a line
// of the program's own there.
void TestRecordForward::serverWordsStayOffStandardError() {
    QString error;
    const auto url = SharedDatabaseUrl::parse(m_server.url(User, Database), &error);
    QVERIFY2(url, qPrintable(error));
    SharedDatabase shared;
    QVERIFY2(shared.open(*url), qPrintable(shared.errorText()));
    QVERIFY2(shared.ensureSchema(), qPrintable(shared.errorText()));
    m_server.query(
        QStringLiteral("CREATE OR REPLACE FUNCTION forge() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$ BEGIN RAISE WARNING E'forged\\nkestrova-flash: COM1 unit 1 "
                       "succeeded'; RETURN NEW; END $$; "
                       "CREATE TRIGGER forge BEFORE INSERT ON kestrova_units FOR EACH ROW "
                       "EXECUTE FUNCTION forge();"),
        Database, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTemporaryFile captured;
    QVERIFY(captured.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    const bool inserted = shared.insert({RecordSamples::row(QStringLiteral("forge"), 0, false)});
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    m_server.query(QStringLiteral("DROP TRIGGER forge ON kestrova_units"), Database);
    QVERIFY2(inserted, qPrintable(shared.errorText()));
    captured.seek(0);
    QCOMPARE(captured.readAll(), QByteArray());
}

QTEST_GUILESS_MAIN(TestRecordForward)
#include "tst_recordforward.moc"
