// SPDX-License-Identifier: MIT
// The record store: rows are committed before their receipt, in order, with every column kept
// exactly; several processes write one file; a killed writer loses no row it reported; a file
// that cannot be written gives one warning and the run goes on.
#include "fixtures/eventwait.h"
#include "record/localdatabase.h"
#include "record/recordquery.h"
#include "record/recordstore.h"
#include "recordprobes.h"
#include "recordsamples.h"
#include "support/scratchfilesystem.h"
#include "support/testfiles.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <unistd.h>

namespace {

using RecordProbes::localRows;
using RecordProbes::Receipts;

// One statement's first value on a connection of the test's own.
QVariant scalar(const QString& path, const QString& statement) {
    // The connection name is used again by each call, which works because the connection is
    // removed before the function returns.
    const QString name = QStringLiteral("probe");
    // Stays invalid if the file cannot be opened or the statement gives no row. Callers then see 0
    // or an empty string, which their comparisons do not accept.
    QVariant value;
    {
        // The inner block is needed: Qt wants no QSqlDatabase or QSqlQuery of a connection alive
        // when removeDatabase() is called, and both go out of scope at its end.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // SQLite creates a missing file when it is opened and written to. newerSchemaIsLeftAlone()
        // uses that to make its file.
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// A writer process (recordwriter) and what it printed.
struct Writer {
    QProcess process;
    QByteArray output;

    void start(const QStringList& arguments, bool asNobody = false) {
        process.setProgram(QStringLiteral(RECORD_WRITER));
        process.setArguments(arguments);
        // The writer's error output goes straight to that of the test, so it shows in the log and
        // does not mix with the lines collected in output.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (asNobody)
            process.setChildProcessModifier([] {
                // This runs in the child, after the fork and before the writer program starts. The
                // order is fixed: once the user id is given up, the process may no longer change
                // its groups. If a step fails, the child leaves with 99, and finish() reports that
                // as a failure.
                if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 ||
                    ::setuid(NobodyId) != 0)
                    ::_exit(99);
            });
        // The lambda keeps a pointer to this Writer, so the object has to stay where it is while
        // the process runs. Output is collected whenever the event loop runs, which lets a test
        // wait for a number of lines.
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        process.start();
    }
    QList<QByteArray> lines(const QByteArray& kind) const {
        QList<QByteArray> found;
        for (const QByteArray& line : output.split('\n')) {
            // The blank belongs to the prefix: it keeps a longer word that begins with kind from
            // matching. What follows it is returned, so "stored 4 17" gives "4 17" for kind
            // "stored".
            if (line.startsWith(kind + ' '))
                found << line.mid(kind.size() + 1);
        }
        return found;
    }
    // True means that the writer ended by itself, within the limit and with exit code 0. A crash,
    // a kill or a time-out gives false.
    bool finish(int limitMs = 60000) {
        if (!process.waitForFinished(limitMs))
            return false;
        // Picks up what arrived since the last signal. It has to come after the wait, or the last
        // lines could be missing.
        output += process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

// Given to a store as its networkFileSystem check, so that an ordinary temporary folder is treated
// as a network one.
bool alwaysNetwork(const QString&) {
    return true;
}

} // namespace

// Each test works on a path of its own, so no test depends on what another left behind. The usual
// pattern is to submit rows, wait for their receipts and then read the file through a separate
// connection. In most tests Receipts is declared before the store, so it outlives the store that
// calls into it.
class TestRecordStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storesEveryColumn_data();
    void storesEveryColumn();
    void receiptFollowsCommitInOrder();
    void missingHostAndTimesAreFilledIn();
    void newFileIsWalWithSchema();
    void networkFileSystemUsesRollbackJournal();
    void reopenKeepsRowsAndStoreId();
    void disabledStoreAnswersAtOnce();
    void shutdownAnswersEveryRow();
    void lockedFileWarnsOnceAndCatchesUp();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void newerSchemaIsLeftAlone();
    void fullDiskWarnsAndCatchesUp();
    void fullFileSystemIsSaidFull_data();
    void fullFileSystemIsSaidFull();
    void readOnlyFileWarnsAndRunGoesOn();
    void fourProcessesWriteOneFile();
    void killedWriterKeepsEveryReportedRow();

private:
    QTemporaryDir m_dir;
    // Numbers the folders r1, r2 and so on, so that every call of freshPath() gives a new one
    // although the file name stays the same.
    int m_file = 0;
    // Gives a name and creates nothing, not even the folder; freshFolderPath() is the one that
    // also makes the folder.
    QString freshPath() { return m_dir.filePath(QStringLiteral("r%1/Kestrova.db").arg(++m_file)); }
    static void makeFolderOf(const QString& path) { QDir().mkpath(QFileInfo(path).absolutePath()); }
    // A path in a new folder of its own, where no file is yet.
    QString freshFolderPath() {
        const QString path = freshPath();
        makeFolderOf(path);
        return path;
    }
    // Everything but the path keeps its default. Tests that need short time-outs or another mode
    // change the returned copy.
    static RecordStoreOptions optionsAt(const QString& path) {
        RecordStoreOptions options;
        options.path = path;
        return options;
    }
};

void TestRecordStore::storesEveryColumn_data() {
    QTest::addColumn<bool>("hostile");
    QTest::newRow("plain") << false;
    QTest::newRow("quotes, separators, controls") << true;
}

void TestRecordStore::storesEveryColumn() {
    QFETCH(bool, hostile);
    const QString path = freshFolderPath();
    QList<UnitRecord> sent;
    Receipts receipts;
    {
        // The store is destroyed at the end of this block, so the rows are read back from a file
        // its writer has finished with.
        RecordStore store(optionsAt(path));
        for (int i = 0; i < 12; ++i) {
            sent << RecordSamples::row(QStringLiteral("b1"), i, hostile);
            store.submit(sent.last(), receipts.collect());
        }
        QVERIFY(receipts.waitFor(12));
        // A store that warned might still have stored the rows later on, so the absence of
        // warnings is checked on its own.
        QVERIFY(store.warnings().isEmpty());
    }
    const QList<UnitRecord> stored = localRows(path);
    QCOMPARE(stored.size(), 12);
    for (int i = 0; i < 12; ++i) {
        QVERIFY(receipts.list[i].stored);
        UnitRecord expected = sent[i];
        // The local id is given by the file, so the expected row takes it from the receipt. That
        // also ties the receipt to the right row.
        expected.localId = receipts.list[i].localId;
        // All twelve rows are compared with the store id of the first one, which shows that they
        // share it. The check after the loop is still needed, since twelve empty ids would be
        // equal too.
        expected.storeId = stored.first().storeId;
        // Newest first: the last row handed over comes first.
        QCOMPARE(stored[11 - i], expected);
    }
    QVERIFY(!stored.first().storeId.isEmpty());
}

void TestRecordStore::receiptFollowsCommitInOrder() {
    const QString path = freshFolderPath();
    RecordStore store(optionsAt(path));
    QList<quint64> order;
    // For each receipt, the number of rows with its id that a second connection finds at that
    // moment.
    QList<qint64> seenInFile;
    QList<quint64> tickets;
    // The thirty rows are handed over without waiting in between, so they queue up and their order
    // is really put to the test.
    for (int i = 0; i < 30; ++i)
        tickets << store.submit(
            RecordSamples::row(QStringLiteral("b"), i), [&](const RecordReceipt& receipt) {
                order << receipt.ticket;
                // Another connection sees the row at this moment already.
                seenInFile << scalar(path, QStringLiteral("SELECT COUNT(*) FROM units "
                                                          "WHERE local_id = %1")
                                               .arg(receipt.localId))
                                  .toLongLong();
            });
    QVERIFY(waitUntil([&] { return order.size() == 30; }, 20000));
    // submit() returns the ticket that the receipt later carries, so equal lists mean one answer
    // per row, in the order of submission.
    QCOMPARE(order, tickets);
    // A row that was written but not yet committed would be invisible to the other connection and
    // give 0. Thirty ones mean that each commit came before its receipt.
    QCOMPARE(seenInFile, QList<qint64>(30, 1));
    QCOMPARE(store.outstanding(), 0);
}

void TestRecordStore::missingHostAndTimesAreFilledIn() {
    const QString path = freshFolderPath();
    RecordStore store(optionsAt(path));
    UnitRecord row = RecordSamples::row(QStringLiteral("b"), 0);
    row.host.clear();
    // A default QDateTime is invalid, which is how a caller says that it does not know the times.
    row.started = row.finished = QDateTime();
    // The duration is the one thing left to work from: finished is taken from the clock and
    // started is set 5000 ms before it.
    row.elapsedMs = 5000;
    // Read before the row is submitted, so the finish time that is filled in cannot be earlier,
    // apart from the one millisecond allowed below.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    Receipts receipts;
    store.submit(row, receipts.collect());
    QVERIFY(receipts.waitFor(1));
    QVERIFY(receipts.list.first().stored);
    // value(0) gives a default row if the file has none, so the comparisons below fail in the
    // normal way instead of reading past the end of a list.
    const UnitRecord stored = localRows(path).value(0);
    QCOMPARE(stored.host, Record::hostName());
    QVERIFY(stored.finished >= before.addMSecs(-1));
    QCOMPARE(stored.started.msecsTo(stored.finished), 5000);
}

void TestRecordStore::newFileIsWalWithSchema() {
    const QString path = freshFolderPath();
    Receipts receipts;
    RecordStore store(optionsAt(path));
    // One stored row is enough to have the file and its schema created.
    receipts.submit(store, 0);
    QVERIFY(receipts.waitFor(1));
    // WAL mode and the schema version are kept in the database file itself, so another connection
    // can read back what the store set.
    QCOMPARE(scalar(path, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(scalar(path, QStringLiteral("PRAGMA user_version")).toInt(),
             LocalDatabase::SchemaVersion);
    QCOMPARE(store.pendingCount(), 0); // no shared server: nothing waits
}

void TestRecordStore::networkFileSystemUsesRollbackJournal() {
    const QString path = freshFolderPath();
    Receipts receipts;
    RecordStoreOptions options = optionsAt(path);
    // In WAL mode the processes share an index through memory, which does not work across
    // machines. On a network file system the store therefore has to use a rollback journal.
    options.networkFileSystem = alwaysNetwork;
    RecordStore store(options);
    for (int i = 0; i < 3; ++i)
        receipts.submit(store, i);
    QVERIFY(receipts.waitFor(3));
    QVERIFY(receipts.list[2].stored);
    // This is SQLite's usual rollback mode, in which the journal file is deleted at the end of a
    // transaction.
    QCOMPARE(scalar(path, QStringLiteral("PRAGMA journal_mode")).toString(),
             QStringLiteral("delete"));
    // Three rows went in and there is one warning: it belongs to the file, not to the row.
    QCOMPARE(store.warnings().size(), 1);
    QVERIFY2(store.warnings().first().contains(QLatin1String("network file system")),
             qPrintable(store.warnings().first()));
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
}

void TestRecordStore::reopenKeepsRowsAndStoreId() {
    const QString path = freshFolderPath();
    QString firstStore;
    // Each round makes its own store on the same path and destroys it at the end, so the second
    // round meets an existing file.
    for (int round = 0; round < 2; ++round) {
        Receipts receipts;
        RecordStore store(optionsAt(path));
        receipts.submit(store, round);
        QVERIFY(receipts.waitFor(1));
        QVERIFY(receipts.list.first().stored);
        // Ids go on where the file stopped: 1 in the first round, 2 in the second. Starting again
        // at 1 would make ids ambiguous.
        QCOMPARE(receipts.list.first().localId, qint64(round + 1));
    }
    const QList<UnitRecord> rows = localRows(path);
    QCOMPARE(rows.size(), 2);
    // The store id belongs to the file and not to the RecordStore object, so reopening must not
    // make a new one.
    QCOMPARE(rows[0].storeId, rows[1].storeId);
}

void TestRecordStore::disabledStoreAnswersAtOnce() {
    const QString path = freshFolderPath();
    Receipts receipts;
    RecordStoreOptions options = optionsAt(path);
    options.enabled = false;
    RecordStore store(options);
    receipts.submit(store, 0);
    // Never from inside submit().
    QVERIFY(receipts.list.isEmpty());
    // A disabled store still answers, as "not stored". A caller that waits for its receipt needs
    // no special case for this setting.
    QVERIFY(receipts.waitFor(1));
    QVERIFY(!receipts.list.first().stored);
    // Being disabled also means leaving the disk alone: no empty database may appear.
    QVERIFY(!QFile::exists(path));
}

void TestRecordStore::shutdownAnswersEveryRow() {
    const QString path = freshFolderPath();
    Receipts receipts;
    RecordStore store(optionsAt(path));
    QList<quint64> tickets;
    // Forty rows are queued without waiting for a receipt, so shutdown() still has rows to deal
    // with.
    for (int i = 0; i < 40; ++i)
        tickets << receipts.submit(store, i);
    // The argument is the time limit in milliseconds. True means that the queue was worked off
    // within it.
    QVERIFY(store.shutdown(5000));
    // Every row answered once, in order, before shutdown() returned; all were stored.
    QCOMPARE(receipts.list.size(), 40);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(receipts.list[i].ticket, tickets[i]);
        QVERIFY(receipts.list[i].stored);
    }
    QCOMPARE(localRows(path).size(), 40);
    // A row handed over afterwards is answered as not stored.
    receipts.submit(store, 99);
    // There is still a receipt after the shutdown, the 41st, so a late caller is told that its row
    // was not kept instead of waiting forever.
    QVERIFY(receipts.waitFor(41));
    QVERIFY(!receipts.list.last().stored);
}

void TestRecordStore::lockedFileWarnsOnceAndCatchesUp() {
    const QString path = freshFolderPath();
    Receipts receipts;
    RecordStoreOptions options = optionsAt(path);
    // Short time-outs keep the test quick. The long retry interval does the opposite on purpose:
    // no timed retry can fall into the test, so the rows that catch up at the end do so because of
    // the next submit().
    options.busyTimeoutMs = 300;
    options.faultBusyTimeoutMs = 50;
    options.retryIntervalMs = 60000;
    RecordStore store(options);
    // The first row goes in while the file is free, so the file and its schema exist before the
    // lock is taken.
    receipts.submit(store, 0);
    QVERIFY(receipts.waitFor(1));
    QVERIFY(receipts.list[0].stored);

    // Another program holds the write lock.
    const QString name = QStringLiteral("holder");
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        holder.setDatabaseName(path);
        QVERIFY(holder.open());
        QSqlQuery query(holder);
        // BEGIN IMMEDIATE takes the write lock at once, without a change to the data. A plain
        // BEGIN would take no lock until the first statement needed one.
        QVERIFY(query.exec(QStringLiteral("BEGIN IMMEDIATE")));
        for (int i = 1; i <= 3; ++i)
            receipts.submit(store, i);
        // Waits for four receipts in all, one from before the lock and three from during it.
        QVERIFY(receipts.waitFor(4));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(!receipts.list[i].stored);
        // Three rows failed for the same reason, and the user is told once.
        QCOMPARE(store.warnings().size(), 1);
        QVERIFY2(store.warnings().first().contains(QLatin1String("locked")),
                 qPrintable(store.warnings().first()));
        // Gives the lock back. The query and the connection then go out of scope, as they must
        // before removeDatabase() is called.
        QVERIFY(query.exec(QStringLiteral("COMMIT")));
    }
    QSqlDatabase::removeDatabase(name);

    // Free again: the next row is stored, and so are the three that waited.
    receipts.submit(store, 4);
    QVERIFY(receipts.waitFor(5));
    QVERIFY(receipts.list[4].stored);
    // One row before the lock, three during it and one after it. The three were answered as not
    // stored, yet the store kept them and wrote them later, so "not stored" means not stored at
    // that time.
    QCOMPARE(localRows(path).size(), 5);
    QCOMPARE(store.warnings().size(), 1);
}

void TestRecordStore::damagedFileIsSetAside_data() {
    QTest::addColumn<QByteArray>("content");
    // The content lacks the mark at the start of every SQLite file, so it fails as soon as the
    // file is read as a database.
    QTest::newRow("not a database") << QByteArray(8192, 'x');
    QByteArray header("SQLite format 3");
    // The mark is 16 bytes long: 15 characters and a zero byte, which QByteArray leaves out when
    // it is built from a literal. With the 4080 bytes that follow, the file has 4096.
    header.append('\0');
    // A real header whose page size and counts are nonsense.
    header.append(QByteArray(4080, '\xff'));
    QTest::newRow("damaged header") << header;
}

void TestRecordStore::damagedFileIsSetAside() {
    QFETCH(QByteArray, content);
    const QString path = freshPath();
    QVERIFY(writeFile(path, content));
    Receipts receipts;
    RecordStore store(optionsAt(path));
    receipts.submit(store, 0);
    receipts.submit(store, 1);
    // Both rows have to be stored at the first try: the damage is dealt with before the receipts
    // go out, so no row is lost to it.
    QVERIFY(receipts.waitFor(2));
    QVERIFY(receipts.list[0].stored);
    QVERIFY(receipts.list[1].stored);
    QCOMPARE(store.warnings().size(), 1);
    const QString warning = store.warnings().first();
    QVERIFY2(warning.contains(QLatin1String("set aside")), qPrintable(warning));
    // The damaged file, byte for byte, under a dated name beside the new one.
    const QStringList aside =
        QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("Kestrova-damaged-*.db")});
    // Exactly one copy: the second row must not cause the new, good file to be set aside as well.
    QCOMPARE(aside.size(), 1);
    // The warning has to name the copy, so that the user can find the old file.
    QVERIFY(warning.contains(aside.first()));
    QCOMPARE(readFile(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first()), content);
    QCOMPARE(localRows(path).size(), 2);
}

void TestRecordStore::newerSchemaIsLeftAlone() {
    const QString path = freshFolderPath();
    // Creates the database and gives it a version number far above the one this program knows. The
    // statement returns no row, so its result is not used.
    scalar(path, QStringLiteral("PRAGMA user_version=99"));
    const QByteArray before = readFile(path);
    // Makes sure that the file is really there. Without this, the comparison at the end would also
    // pass if both reads had found nothing.
    QVERIFY(before != MissingFile);
    Receipts receipts;
    RecordStore store(optionsAt(path));
    for (int i = 0; i < 3; ++i)
        receipts.submit(store, i);
    QVERIFY(receipts.waitFor(3));
    for (const RecordReceipt& receipt : receipts.list)
        QVERIFY(!receipt.stored);
    QCOMPARE(store.warnings().size(), 1);
    QVERIFY2(store.warnings().first().contains(QLatin1String("newer version")),
             qPrintable(store.warnings().first()));
    QVERIFY(store.warnings().first().contains(QLatin1String("schema 99")));
    // The bytes must be the same, so the store may neither convert the file nor set it aside: to
    // the newer program it is a good record.
    QCOMPARE(readFile(path), before);
}

void TestRecordStore::fullDiskWarnsAndCatchesUp() {
    const QString path = freshFolderPath();
    Receipts receipts;
    RecordStoreOptions options = optionsAt(path);
    // Keeps timed retries out of the test, so it is the next submit() that brings in the waiting
    // rows.
    options.retryIntervalMs = 60000;
    RecordStore store(options);
    // This row creates the database and its write-ahead log, whose size the limit below is based
    // on.
    receipts.submit(store, 0);
    QVERIFY(receipts.waitFor(1));
    QVERIFY(receipts.list[0].stored);
    int sent = 1;
    {
        // As a nearly full disk: the journal cannot grow much more.
        FileSizeLimit limit(QFileInfo(path + QStringLiteral("-wal")).size() + 16384);
        // The limit holds for as long as the object lives, that is to the end of this block.
        // Without it the loop would run to 40 and prove nothing.
        QVERIFY(limit.active);
        // How many rows still fit is not fixed, so rows are added one by one until the first
        // warning, with 40 as a stop. Waiting for each receipt makes sure that the last one
        // belongs to the row that failed.
        for (; sent < 40 && store.warnings().isEmpty(); ++sent) {
            receipts.submit(store, sent);
            QVERIFY(receipts.waitFor(sent + 1));
        }
    }
    QCOMPARE(store.warnings().size(), 1);
    // Two wordings are accepted, since a write stopped by a size limit need not be reported as a
    // full disk.
    QVERIFY2(store.warnings().first().contains(QLatin1String("full")) ||
                 store.warnings().first().contains(QLatin1String("cannot be written")),
             qPrintable(store.warnings().first()));
    QVERIFY(!receipts.list.last().stored);
    // Room again: the next row goes in, with every row that waited.
    receipts.submit(store, sent);
    QVERIFY(receipts.waitFor(sent + 1));
    QVERIFY(receipts.list.last().stored);
    // If row 7 is the one that fails, the loop leaves sent at 8. Row 8 then goes in after the
    // limit is lifted, which makes nine rows, 0 to 8, or sent + 1.
    QCOMPARE(localRows(path).size(), sent + 1);
}

// A file system with no room left, as a real disk fills: whether the record is new (SQLite
// cannot make its files, and names that an I/O error) or was there before, the one warning
// says the disk is full, and the rows go in once there is room.
void TestRecordStore::fullFileSystemIsSaidFull_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("new record") << false;
    QTest::newRow("record there before") << true;
}

void TestRecordStore::fullFileSystemIsSaidFull() {
    QFETCH(bool, existing);
    // A file system of 256 KiB, small enough to fill for real and at no cost to the disk the test
    // runs on.
    ScratchFileSystem disk(256 * 1024);
    // Where such a file system cannot be made, the test is skipped with the reason, as it says
    // nothing about the store.
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    const QString path = disk.filePath(QStringLiteral("Kestrova.db"));
    Receipts receipts;
    // The store is closed again before the disk is filled, so the case begins with a finished
    // record and no open files.
    if (existing) {
        RecordStore store(optionsAt(path));
        receipts.submit(store, 0);
        QVERIFY(receipts.waitFor(1));
        QVERIFY(receipts.list[0].stored);
    }
    QVERIFY(disk.fill());
    RecordStoreOptions options = optionsAt(path);
    options.retryIntervalMs = 60000;
    RecordStore store(options);
    // Starts at 1 if the record was there before and at 0 if not, so row numbers and receipt
    // counts stay in step in both cases.
    int sent = int(receipts.list.size());
    // An existing record may take some rows before it runs out of room, so the loop goes on until
    // the first warning, for 40 rows at most.
    for (int i = 0; i < 40 && store.warnings().isEmpty(); ++i, ++sent) {
        receipts.submit(store, sent);
        QVERIFY(receipts.waitFor(sent + 1));
    }
    QCOMPARE(store.warnings().size(), 1);
    QVERIFY2(store.warnings().first().contains(QLatin1String(" is full: ")),
             qPrintable(store.warnings().first()));
    QVERIFY(!receipts.list.last().stored);
    disk.release();
    receipts.submit(store, sent);
    QVERIFY(receipts.waitFor(sent + 1));
    QVERIFY(receipts.list.last().stored);
    // Recovery must not add a warning, so the count is still the one from the full disk.
    QCOMPARE(store.warnings().size(), 1);
    // Every row submitted is there, those answered as "not stored" included.
    QCOMPARE(localRows(path).size(), sent + 1);
}

void TestRecordStore::readOnlyFileWarnsAndRunGoesOn() {
    // A record that may be read but not written, in a folder that "nobody" may not write:
    // root may write anything, so as root the writer runs as "nobody".
    SharedFolder folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Kestrova.db"));
    {
        // A good record with one row is made first, under the test's own user. The block closes
        // the store before the permissions change.
        Receipts receipts;
        RecordStore store(optionsAt(path));
        receipts.submit(store, 0);
        QVERIFY(receipts.waitFor(1));
    }
    // Takes away the right to write and leaves reading to everyone, so the writer can open the
    // file but not add to it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray before = readFile(path);
    Writer writer;
    writer.start({path, QStringLiteral("3"), QStringLiteral("ro")}, runsAsRoot());
    // Exit code 0 is part of the test: a record that cannot be written must not make the run fail.
    QVERIFY(writer.finish());
    // Each of the three rows is reported as unstored, while the warning for all of them comes
    // once.
    QCOMPARE(writer.lines("unstored").size(), 3);
    QCOMPARE(writer.lines("warning").size(), 1);
    QVERIFY2(writer.lines("warning").first().contains("cannot be written"),
             writer.output.constData());
    QCOMPARE(writer.lines("done").size(), 1);
    // The row from before is still there and not a byte has changed.
    QCOMPARE(readFile(path), before);
}

void TestRecordStore::fourProcessesWriteOneFile() {
    const QString path = freshFolderPath();
    constexpr int Rows = 150;
    Writer writers[4];
    // All four are started before the first is waited for, so they compete for the file, and for
    // its creation as well.
    for (int i = 0; i < 4; ++i)
        writers[i].start({path, QString::number(Rows), QStringLiteral("w%1").arg(i)});
    QSet<qint64> ids;
    for (Writer& writer : writers) {
        QVERIFY(writer.finish());
        QCOMPARE(writer.lines("stored").size(), Rows);
        // Waiting for another process's lock is normal work here and must not be reported as a
        // locked file.
        QVERIFY2(writer.lines("warning").isEmpty(), writer.output.constData());
        // After the word "stored", the second field of the line is the local id.
        for (const QByteArray& line : writer.lines("stored"))
            ids << line.split(' ').value(1).toLongLong();
    }
    // A set drops duplicates, so 600 entries mean that no two processes were given the same id.
    QCOMPARE(ids.size(), 4 * Rows);
    const QList<UnitRecord> rows = localRows(path);
    QCOMPARE(rows.size(), 4 * Rows);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(std::count_if(rows.begin(), rows.end(),
                               [&](const UnitRecord& row) {
                                   return row.batch == QStringLiteral("w%1").arg(i);
                               }),
                 Rows);
}

void TestRecordStore::killedWriterKeepsEveryReportedRow() {
    const QString path = freshFolderPath();
    Writer writer;
    // With 100000 rows and no pause between them, the writer is still at work when the kill comes.
    writer.start({path, QStringLiteral("100000"), QStringLiteral("k"), QStringLiteral("--interval"),
                  QStringLiteral("0")});
    // Sixty reported rows make sure that there is something to lose. The signal that follows
    // cannot be caught, so the writer has no chance to finish or tidy up.
    QVERIFY(waitUntil([&] { return writer.lines("stored").size() >= 60; }, 60000));
    ::kill(pid_t(writer.process.processId()), SIGKILL);
    QVERIFY(writer.process.waitForFinished(10000));
    // Lines that were still in the pipe when the process died count as reported too, so they are
    // read before the list is taken.
    writer.output += writer.process.readAllStandardOutput();
    const QList<QByteArray> reported = writer.lines("stored");
    QVERIFY(reported.size() >= 60);

    // Opening the file after the kill makes SQLite recover what is in the write-ahead log; the
    // check then goes through the whole database.
    QCOMPARE(scalar(path, QStringLiteral("PRAGMA integrity_check")).toString(),
             QStringLiteral("ok"));
    QSet<qint64> inFile;
    for (const UnitRecord& row : localRows(path)) {
        QCOMPARE(row.batch, QStringLiteral("k"));
        inFile << row.localId;
    }
    // The comparison goes one way. A reported row must be in the file, but the file may hold a few
    // more, committed just before the kill and not yet reported.
    for (const QByteArray& line : reported) {
        const qint64 id = line.split(' ').value(1).toLongLong();
        QVERIFY2(inFile.contains(id), line.constData());
    }
}

// The receipts and the output of the writer processes arrive through an event loop, which the
// QCoreApplication made here provides without a display.
QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_recordstore.moc"
