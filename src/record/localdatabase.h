// SPDX-License-Identifier: MIT
#pragma once

#include "record/unitrecord.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <memory>

#include <sys/types.h>

class QSqlQuery;

// The local record: the SQLite file "Kestrova.db" beside the settings file, through Qt SQL's
// SQLite driver. One object is one connection, usable only on the thread that made it; every
// call runs at once and may wait for another program's lock up to the busy time-out.
//
// The file is kept in WAL mode with synchronous writes, so that a committed row survives the
// process being killed and a power cut, and several programs may write it at once. On a
// network file system, where WAL cannot work (it needs memory shared between the writers),
// the rollback journal is used instead. The schema's version is PRAGMA user_version; an older
// file is migrated forward in one transaction, a newer one is left alone and not written.
class LocalDatabase {
public:
    // The schema this program writes.
    static constexpr int SchemaVersion = 1;
    static constexpr int DefaultBusyTimeoutMs = 5000;

    // What went wrong, as far as it tells the user something different.
    enum class Fault {
        None,
        Locked,      // another program held its lock past the busy time-out
        ReadOnly,    // the file or its folder may not be written
        Full,        // the disk is full
        Corrupt,     // not a database, or a damaged one
        NewerSchema, // made by a newer version of the program
        Failed,      // any other error (an I/O error, a file that cannot be opened)
    };

    struct Options {
        int busyTimeoutMs = DefaultBusyTimeoutMs;
        // Whether a folder lies on a network file system; isNetworkFileSystem by default.
        bool (*networkFileSystem)(const QString& folder) = nullptr;
    };

    LocalDatabase();
    ~LocalDatabase();
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    // The default file, Kestrova.db beside the settings file.
    static QString defaultPath();

    // Opens (creating when missing) the file for writing rows: sets the journal and the
    // synchronous mode, migrates the schema. Fault::None when rows may be written.
    Fault openForWriting(const QString& path, const Options& options);
    // Opens an existing file for reading only; never creates or changes it. Fault::Failed
    // (with errorText()) when it does not exist.
    Fault openForReading(const QString& path, int busyTimeoutMs = DefaultBusyTimeoutMs);
    void close();
    bool isOpen() const;

    QString path() const { return m_path; }
    // The database's own id (see UnitRecord::storeId).
    QString storeId() const { return m_storeId; }
    // True when it was opened with the rollback journal because its folder is on a network
    // file system.
    bool onNetworkFileSystem() const { return m_network; }
    // The schema version the file had when it was opened (0: a new or empty file).
    int foundSchemaVersion() const { return m_foundVersion; }
    // The driver's text for the last error.
    QString errorText() const { return m_error; }

    // True when the path still names the file this connection opened (it was not set aside,
    // deleted or replaced meanwhile).
    bool stillAtPath() const;
    // The file this connection opened (0 before a file was opened).
    ino_t inode() const { return m_inode; }

    // Changes how long a write waits for another program's lock.
    void setBusyTimeout(int milliseconds);

    // Stores one row in its own transaction; on success sets its localId and storeId.
    Fault insert(UnitRecord& row);

    // The rows not yet forwarded, oldest first, at most `limit`.
    QList<UnitRecord> unsent(int limit, Fault* fault);
    // How many rows are not yet forwarded; -1 on an error.
    qint64 unsentCount();
    // Marks the rows of these local ids as forwarded at `when`, in one transaction.
    Fault markForwarded(const QList<qint64>& localIds, const QDateTime& when);

    // The connection, for reading queries.
    QSqlDatabase connection() const;

    // The columns of RecordColumns::All as a SELECT on the table "units" names them.
    static QString selectList();
    // Reads a row from the current record of a query whose columns, from `first` on, are
    // RecordColumns::All in order; false when a value is not one its column can hold.
    static bool readRow(const QSqlQuery& query, int first, UnitRecord* row);

    // Sets a damaged file aside: renames it (and its -wal and -shm files) to
    // "Kestrova-damaged-<yyyyMMdd-HHmmss>.db" beside it (with "-2", "-3"... when taken), unless
    // another program did so first. Holds a lock file "<name>-lock" meanwhile, so that two
    // programs never set aside one file twice, nor the new file the other just made.
    // `inode`: the file found damaged (0: whatever the path names). True when the path is
    // free for a new file (set aside now or before); *asideName receives the new name.
    static bool setAside(const QString& path, ino_t inode, QString* asideName, QString* error);

    // True when the folder lies on a network file system (NFS, SMB/CIFS, AFS, Ceph, 9P,
    // Lustre, GlusterFS and the other FUSE-based ones are not counted).
    static bool isNetworkFileSystem(const QString& folder);

    // The fault an error of the driver stands for.
    static Fault faultOf(const QSqlError& error);

private:
    Fault openConnection(const QString& path, bool readOnly, int busyTimeoutMs);
    // Runs one statement; on an error keeps its text and gives its fault.
    Fault execute(const QString& statement);
    Fault failed(const QSqlError& error);
    // Ends the transaction that BEGIN IMMEDIATE began: commits it where `fault` is None, rolls
    // it back otherwise and keeps the first fault's text; gives that fault.
    Fault endTransaction(Fault fault);
    // Closes the file after a fault, keeping the fault's text and the schema version found.
    void closeAfterFault();
    Fault migrate();
    Fault readStoreId();

    QString m_name; // the connection's name
    QString m_path;
    QString m_storeId;
    QString m_error;
    ino_t m_inode = 0;
    bool m_network = false;
    int m_foundVersion = 0;
    std::unique_ptr<QSqlQuery> m_insert;
};
