// SPDX-License-Identifier: MIT
#pragma once

#include "record/unitrecord.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// A shared PostgreSQL server that the stations of a line send their rows to, named by a URL
// `postgresql://HOST:PORT/DBNAME?user=NAME` (also `postgres://`, `?sslmode=...` and the other
// libpq parameters below). The password is never part of it: libpq reads it from the file
// PGPASSFILE names, or ~/.pgpass.
struct SharedDatabaseUrl {
    QString host; // empty: libpq's default (its Unix socket)
    int port = 0; // 0: libpq's default (5432)
    QString database;
    QString user;
    // libpq parameters passed through as they are: sslmode, sslrootcert, sslcert, sslkey,
    // sslcrl, connect_timeout, application_name, passfile, and host as a socket folder.
    QList<QPair<QString, QString>> parameters;

    // Reads a URL; nullopt and *error when it is none, names another scheme, holds a password
    // or a parameter libpq is not given from here.
    static std::optional<SharedDatabaseUrl> parse(const QString& text, QString* error);
    // The URL, without anything secret (it never holds a password), for messages.
    QString display() const;
    // The parameters as Qt's PostgreSQL driver takes them ("key='value';..."), with
    // connect_timeout set to `connectTimeoutS` unless the URL sets it.
    QString connectOptions(int connectTimeoutS) const;
};

// One connection to the shared server, usable only on the thread that made it. Every call may
// block as long as the server or the network makes it (a connection up to its connect_timeout).
class SharedDatabase {
public:
    static constexpr int DefaultConnectTimeoutS = 10;
    static constexpr auto TableName = "kestrova_units";

    SharedDatabase();
    ~SharedDatabase();
    SharedDatabase(const SharedDatabase&) = delete;
    SharedDatabase& operator=(const SharedDatabase&) = delete;

    // Connects; false and errorText() when the server cannot be reached or refuses.
    bool open(const SharedDatabaseUrl& url, int connectTimeoutS = DefaultConnectTimeoutS);
    void close();
    bool isOpen() const;

    // Makes the table and its indexes when they are missing.
    bool ensureSchema();
    // Sends rows in one transaction; a row the server already holds (the same host, store id
    // and local id) is passed over, so sending a row again never makes a second one.
    bool insert(const QList<UnitRecord>& rows);

    QSqlDatabase connection() const;
    QString errorText() const { return m_error; }

private:
    bool connect(const SharedDatabaseUrl& url, int connectTimeoutS);
    bool execute(const QString& statement);

    QString m_name;
    QString m_error;
    bool m_schemaChecked = false;
};
