// SPDX-License-Identifier: MIT
#include "record/localdatabase.h"

#include "platform/apppaths.h"
#include "platform/lockedfile.h"
#include "record/recordcolumns.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

QAtomicInteger<quint64> connectionCounter;

QString insertStatement() {
    QStringList marks;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        if (RecordColumns::isRowData(column.column))
            marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO units (%1) VALUES (%2)")
        .arg(RecordColumns::rowDataNames(), marks.join(QStringLiteral(", ")));
}

// The schema, one entry per version: the statements that take a file of the version before
// it to this one.
const QList<QStringList>& migrations() {
    static const QList<QStringList> steps{
        // 1: the units, their indexes and the database's own id.
        {
            QStringLiteral("CREATE TABLE units ("
                           "local_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "host TEXT NOT NULL, program TEXT NOT NULL, batch TEXT NOT NULL, "
                           "port TEXT NOT NULL, device TEXT NOT NULL, unit INTEGER NOT NULL, "
                           "identification INTEGER, operation TEXT NOT NULL, "
                           "image_path TEXT NOT NULL, image_size INTEGER, "
                           "image_checksum TEXT NOT NULL, image_version TEXT NOT NULL, "
                           "image_model TEXT NOT NULL, speed INTEGER, "
                           "started_at TEXT NOT NULL, finished_at TEXT NOT NULL, "
                           "utc_offset_min INTEGER NOT NULL, local_date TEXT NOT NULL, "
                           "elapsed_ms INTEGER NOT NULL, outcome TEXT NOT NULL, "
                           "stage TEXT NOT NULL, reason TEXT NOT NULL, "
                           "exit_status INTEGER NOT NULL, verified INTEGER NOT NULL, "
                           "verify_result TEXT NOT NULL, forwarded_at TEXT)"),
            // Newest first, and the time filters.
            QStringLiteral("CREATE INDEX units_finished ON units (finished_at)"),
            // The summary reads this index alone, in its own order.
            QStringLiteral("CREATE INDEX units_summary ON units "
                           "(local_date, image_version, port, outcome)"),
            // The rows that wait for the shared server, however many were sent before.
            QStringLiteral("CREATE INDEX units_unsent ON units (local_id) "
                           "WHERE forwarded_at IS NULL"),
            QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            // "%1": a new id, made for each file.
            QStringLiteral("INSERT INTO meta (key, value) VALUES ('store_id', '%1')"),
        },
    };
    return steps;
}

// Network file systems, by the magic number statfs() gives for them.
constexpr unsigned long NetworkMagics[] = {
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x73757245, // Coda
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x00C36400, // Ceph
    0x01021997, // 9P
    0x0BD00BD0, // Lustre
    0x564C,     // NCP
    0x47504653, // GPFS
    0x7461636F, // OCFS2
    0x01161970, // GFS2
};

ino_t inodeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_ino;
}

// The lock file that opening and setting aside take turns on.
QString lockPath(const QString& path) {
    return path + QStringLiteral("-lock");
}

bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool renameAside(const QString& from, const QString& to, QString* error) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ||
        errno == ENOENT)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

LocalDatabase::LocalDatabase()
    : m_name(QStringLiteral("kestrova-record-%1").arg(connectionCounter.fetchAndAddRelaxed(1))) {}

LocalDatabase::~LocalDatabase() {
    close();
}

QString LocalDatabase::defaultPath() {
    return QFileInfo(AppPaths::iniFilePath()).absolutePath() + QStringLiteral("/Kestrova.db");
}

void LocalDatabase::close() {
    m_insert.reset();
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool LocalDatabase::isOpen() const {
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase LocalDatabase::connection() const {
    return QSqlDatabase::database(m_name, false);
}

LocalDatabase::Fault LocalDatabase::faultOf(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return Fault::Failed;
    switch (code) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return Fault::Locked;
    case 3:  // SQLITE_PERM
    case 8:  // SQLITE_READONLY
    case 14: // SQLITE_CANTOPEN: the folder or the journal cannot be written
    case 23: // SQLITE_AUTH
        return Fault::ReadOnly;
    case 13: // SQLITE_FULL
        return Fault::Full;
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return Fault::Corrupt;
    default:
        return Fault::Failed;
    }
}

LocalDatabase::Fault LocalDatabase::failed(const QSqlError& error) {
    m_error = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    const Fault fault = faultOf(error);
    // SQLite names a file it cannot make on a full disk (the WAL index among them) a plain
    // I/O error: with next to no room left, that is what the disk being full looks like.
    constexpr int IoError = 10; // SQLITE_IOERR
    constexpr qint64 NearlyFull = 1024 * 1024;
    if (fault == Fault::Failed && (error.nativeErrorCode().toInt() & 0xff) == IoError &&
        !m_path.isEmpty()) {
        const QStorageInfo disk(QFileInfo(m_path).absolutePath());
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < NearlyFull)
            return Fault::Full;
    }
    return fault;
}

LocalDatabase::Fault LocalDatabase::openConnection(const QString& path, bool readOnly,
                                                   int busyTimeoutMs) {
    close();
    m_path = path;
    m_error.clear();
    m_storeId.clear();
    m_foundVersion = 0;
    m_network = false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    if (!db.isValid()) {
        m_error = QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed");
        return Fault::Failed;
    }
    db.setDatabaseName(path);
    QStringList options{QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs)};
    if (readOnly)
        options << QStringLiteral("QSQLITE_OPEN_READONLY");
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open())
        return failed(db.lastError());
    m_inode = inodeOf(path);
    // The first read of the file: a file that is not a database fails here.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return failed(query.lastError());
    m_foundVersion = query.value(0).toInt();
    return Fault::None;
}

LocalDatabase::Fault LocalDatabase::execute(const QString& statement) {
    QSqlQuery query(connection());
    if (query.exec(statement))
        return Fault::None;
    return failed(query.lastError());
}

void LocalDatabase::closeAfterFault() {
    const QString error = m_error;
    const int version = m_foundVersion;
    close();
    m_error = error;
    m_foundVersion = version;
}

LocalDatabase::Fault LocalDatabase::endTransaction(Fault fault) {
    if (fault == Fault::None)
        fault = execute(QStringLiteral("COMMIT"));
    if (fault != Fault::None) {
        const QString error = m_error;
        execute(QStringLiteral("ROLLBACK"));
        m_error = error;
    }
    return fault;
}

LocalDatabase::Fault LocalDatabase::openForWriting(const QString& path, const Options& options) {
    // Programs that open the file at the same moment take turns: the change into WAL mode
    // needs the file alone, and SQLite reports a writer that meets it as busy at once. In a
    // folder where the lock file cannot be made, the file cannot be written either, and the
    // open goes on without it to find out why.
    LockedFile lock(lockPath(path), LockedFile::Missing::Create);
    Fault fault = openConnection(path, false, options.busyTimeoutMs);
    if (fault == Fault::None && m_foundVersion > SchemaVersion)
        fault = Fault::NewerSchema;
    if (fault != Fault::None) {
        closeAfterFault();
        return fault;
    }
    const QString folder = QFileInfo(path).absolutePath();
    m_network =
        options.networkFileSystem ? options.networkFileSystem(folder) : isNetworkFileSystem(folder);
    {
        QSqlQuery query(connection());
        const QString mode = m_network ? QStringLiteral("DELETE") : QStringLiteral("WAL");
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=") + mode)) {
            fault = failed(query.lastError());
            close();
            return fault;
        }
    }
    fault = execute(QStringLiteral("PRAGMA synchronous=FULL"));
    if (fault == Fault::None && m_foundVersion < SchemaVersion)
        fault = migrate();
    if (fault == Fault::None)
        fault = readStoreId();
    if (fault != Fault::None) {
        const QString error = m_error;
        close();
        m_error = error;
    }
    // A new file exists once its first page is written.
    m_inode = inodeOf(path);
    return fault;
}

LocalDatabase::Fault LocalDatabase::migrate() {
    // The write lock first, then the version again: another program may have migrated the
    // file meanwhile.
    Fault fault = execute(QStringLiteral("BEGIN IMMEDIATE"));
    if (fault != Fault::None)
        return fault;
    QSqlQuery query(connection());
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        fault = failed(query.lastError());
        execute(QStringLiteral("ROLLBACK"));
        return fault;
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (version > SchemaVersion) {
        execute(QStringLiteral("ROLLBACK"));
        m_foundVersion = version;
        return Fault::NewerSchema;
    }
    const QList<QStringList>& steps = migrations();
    for (int step = version; step < SchemaVersion && fault == Fault::None; ++step) {
        for (const QString& statement : steps[step]) {
            fault = execute(statement.contains(QLatin1String("%1"))
                                ? statement.arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                                : statement);
            if (fault != Fault::None)
                break;
        }
    }
    if (fault == Fault::None)
        fault = execute(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion));
    return endTransaction(fault);
}

LocalDatabase::Fault LocalDatabase::readStoreId() {
    QSqlQuery query(connection());
    if (!query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'store_id'")))
        return failed(query.lastError());
    if (!query.next()) {
        m_error = QStringLiteral("the file has no store id");
        return Fault::Corrupt;
    }
    m_storeId = query.value(0).toString();
    return Fault::None;
}

LocalDatabase::Fault LocalDatabase::openForReading(const QString& path, int busyTimeoutMs) {
    if (!QFileInfo(path).isFile()) {
        m_path = path;
        m_error =
            QFileInfo::exists(path) ? QStringLiteral("not a file") : QStringLiteral("no such file");
        return Fault::Failed;
    }
    Fault fault = openConnection(path, true, busyTimeoutMs);
    if (fault == Fault::None && m_foundVersion > SchemaVersion)
        fault = Fault::NewerSchema;
    if (fault == Fault::None && m_foundVersion > 0)
        fault = readStoreId();
    if (fault != Fault::None)
        closeAfterFault();
    return fault;
}

bool LocalDatabase::stillAtPath() const {
    return m_inode != 0 && inodeOf(m_path) == m_inode;
}

void LocalDatabase::setBusyTimeout(int milliseconds) {
    execute(QStringLiteral("PRAGMA busy_timeout=%1").arg(milliseconds));
}

LocalDatabase::Fault LocalDatabase::insert(UnitRecord& row) {
    if (!m_insert) {
        m_insert = std::make_unique<QSqlQuery>(connection());
        if (!m_insert->prepare(insertStatement())) {
            const Fault fault = failed(m_insert->lastError());
            m_insert.reset();
            return fault;
        }
    }
    int position = 0;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        if (RecordColumns::isRowData(column.column))
            m_insert->bindValue(position++, RecordColumns::value(row, column.column));
    }
    if (!m_insert->exec())
        return failed(m_insert->lastError());
    row.localId = m_insert->lastInsertId().toLongLong();
    row.storeId = m_storeId;
    m_insert->finish();
    return Fault::None;
}

QString LocalDatabase::selectList() {
    QStringList names;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        // One id for the whole file, kept once.
        names << (column.column == RecordColumns::Column::StoreId
                      ? QStringLiteral("(SELECT value FROM meta WHERE key = 'store_id')")
                      : QString(column.name));
    }
    return names.join(QStringLiteral(", "));
}

bool LocalDatabase::readRow(const QSqlQuery& query, int first, UnitRecord* row) {
    int position = first;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        if (!RecordColumns::setValue(*row, column.column, query.value(position++)))
            return false;
    }
    return true;
}

QList<UnitRecord> LocalDatabase::unsent(int limit, Fault* fault) {
    QList<UnitRecord> rows;
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    const QString statement =
        QStringLiteral("SELECT %1 FROM units WHERE forwarded_at IS NULL ORDER BY local_id LIMIT %2")
            .arg(selectList())
            .arg(limit);
    if (!query.exec(statement)) {
        *fault = failed(query.lastError());
        return rows;
    }
    while (query.next()) {
        UnitRecord row;
        if (!readRow(query, 0, &row)) {
            m_error = QStringLiteral("row %1 holds a value that is not one of its column's")
                          .arg(query.value(0).toLongLong());
            *fault = Fault::Corrupt;
            return {};
        }
        rows << row;
    }
    if (query.lastError().isValid()) {
        *fault = failed(query.lastError());
        return {};
    }
    *fault = Fault::None;
    return rows;
}

qint64 LocalDatabase::unsentCount() {
    QSqlQuery query(connection());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM units WHERE forwarded_at IS NULL")) ||
        !query.next()) {
        failed(query.lastError());
        return -1;
    }
    return query.value(0).toLongLong();
}

LocalDatabase::Fault LocalDatabase::markForwarded(const QList<qint64>& localIds,
                                                  const QDateTime& when) {
    if (localIds.isEmpty())
        return Fault::None;
    Fault fault = execute(QStringLiteral("BEGIN IMMEDIATE"));
    if (fault != Fault::None)
        return fault;
    {
        QSqlQuery query(connection());
        if (!query.prepare(
                QStringLiteral("UPDATE units SET forwarded_at = ? WHERE local_id = ?"))) {
            fault = failed(query.lastError());
        } else {
            const QString stamp = Record::isoTime(when);
            for (qint64 id : localIds) {
                query.bindValue(0, stamp);
                query.bindValue(1, id);
                if (!query.exec()) {
                    fault = failed(query.lastError());
                    break;
                }
            }
        }
    }
    return endTransaction(fault);
}

bool LocalDatabase::setAside(const QString& path, ino_t inode, QString* asideName, QString* error) {
    asideName->clear();
    LockedFile lock(lockPath(path), LockedFile::Missing::Create);
    if (!lock.isOpen()) {
        *error = QStringLiteral("its lock file cannot be made");
        return false;
    }
    const ino_t current = inodeOf(path);
    // Gone, or already replaced by a new file: another program set it aside first.
    if (current == 0 || (inode != 0 && current != inode))
        return true;
    const QFileInfo info(path);
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                         QStringLiteral("-damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + QStringLiteral(".db");
    for (int number = 2; exists(name) || exists(name + QStringLiteral("-wal")) ||
                         exists(name + QStringLiteral("-shm"));
         ++number)
        name = stem + QStringLiteral("-%1.db").arg(number);
    // The main file last: until it goes, a program that opens the path still finds its
    // journal beside it.
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const QString ending = QString::fromLatin1(suffix);
        if (!renameAside(path + ending, name + ending, error))
            return false;
    }
    *asideName = name;
    return true;
}

bool LocalDatabase::isNetworkFileSystem(const QString& folder) {
    struct statfs info {};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    const unsigned long type = static_cast<unsigned long>(info.f_type) & 0xffffffffUL;
    for (unsigned long magic : NetworkMagics) {
        if (type == magic)
            return true;
    }
    return false;
}
