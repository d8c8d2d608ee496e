// SPDX-License-Identifier: MIT
#include "record/shareddatabase.h"

#include "record/recordcolumns.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <dlfcn.h>

namespace {

// Reads the shared server's URL and sends rows to it over one named Qt connection.
// SharedDatabaseUrl::parse() checks the URL and connect() turns the result into the driver's
// settings. A caller uses open(), then ensureSchema(), then insert(), which needs the table and
// its primary key. Calls that fail leave their text in m_error. The table's columns and the
// insert's placeholders both come from RecordColumns::All, so the two stay in step.
QAtomicInteger<quint64> connectionCounter;

// The parameters a URL may carry. parse() both checks against this list and prints it in its
// error; "user" is handled before the check and "password" is refused there, so neither stands
// here.
const QStringList& passedParameters() {
    static const QStringList names{
        QStringLiteral("sslmode"),
        QStringLiteral("sslrootcert"),
        QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),
        QStringLiteral("sslcrl"),
        QStringLiteral("connect_timeout"),
        QStringLiteral("application_name"),
        QStringLiteral("passfile"),
        QStringLiteral("host"),
    };
    return names;
}

// A libpq connection value in quotes, with its quotes and backslashes escaped.
QString quoted(QString value) {
    // Backslashes must go first. The other way round, the backslash put before a quote would be
    // doubled in turn and the quote would end the value early. The value it's comes out as
    // 'it\'s'.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// True for the characters below 0x20, line feed and tab among them, and for delete (0x7f).
bool hasControl(const QString& value) {
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// The driver's text of an error on one line.
QString oneLine(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    // The driver adds the server's error code in brackets, empty when the server gave none
    // (a connection that broke off).
    if (text.endsWith(QLatin1String("()")))
        text = text.chopped(2).trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    // A message of several lines is joined by single spaces, so that "FATAL: no access" with an
    // indented "DETAIL: role" under it reads as one line.
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char(' '));
}

QString sqlType(const RecordColumns::Description& column) {
    using RecordColumns::Column;
    using RecordColumns::Kind;
    switch (column.kind) {
    case Kind::Text:
        return QStringLiteral("text");
    case Kind::Integer:
        // These three can outgrow 32 bits and get 64; the other whole numbers stay at 32.
        return column.column == Column::LocalId || column.column == Column::ImageSize ||
                       column.column == Column::ElapsedMs
                   ? QStringLiteral("bigint")
                   : QStringLiteral("integer");
    case Kind::Boolean:
        return QStringLiteral("boolean");
    case Kind::Time:
        return QStringLiteral("timestamptz");
    case Kind::Date:
        return QStringLiteral("date");
    }
    return {};
}

// Columns for which a row may hold no value. The rest are made NOT NULL, so a null bound for one
// of them makes the server refuse the row, and insert() then undoes the whole list.
bool nullable(RecordColumns::Column column) {
    using RecordColumns::Column;
    return column == Column::Identification || column == Column::ImageSize ||
           column == Column::Speed || column == Column::ForwardedAt;
}

} // namespace

// `error` is written without a check, so it must not be null; it is left alone when the URL is
// good.
std::optional<SharedDatabaseUrl> SharedDatabaseUrl::parse(const QString& text, QString* error) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") &&
                           url.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("not a postgresql:// URL");
        return std::nullopt;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("a password does not belong in the URL: keep it in ~/.pgpass "
                                "or in the file PGPASSFILE names");
        return std::nullopt;
    }
    if (!url.fragment().isEmpty()) {
        *error = QStringLiteral("the URL has a fragment (#...)");
        return std::nullopt;
    }
    SharedDatabaseUrl result;
    result.host = url.host();
    // 0 stands for a URL without a port, which leaves the choice to libpq.
    result.port = url.port(0);
    result.user = url.userName();
    // The path comes with its leading slash: "/units" gives "units". An empty name or one with a
    // further slash, such as "/a/b", is refused below.
    result.database = url.path();
    if (result.database.startsWith(QLatin1Char('/')))
        result.database.remove(0, 1);
    if (result.database.isEmpty() || result.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the URL names no database (postgresql://HOST:PORT/DBNAME)");
        return std::nullopt;
    }
    const QUrlQuery query(url);
    // Keys and values are compared and kept decoded, so an escaped ";" or control character is
    // found by the checks below as well.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        // The password check above sees only the part before the host; this one covers a password
        // given as a parameter.
        if (key == QLatin1String("password")) {
            *error = QStringLiteral("a password does not belong in the URL: keep it in "
                                    "~/.pgpass or in the file PGPASSFILE names");
            return std::nullopt;
        }
        // Replaces a user named before the host, so the parameter wins when both are there.
        if (key == QLatin1String("user")) {
            result.user = value;
            continue;
        }
        if (!passedParameters().contains(key)) {
            *error = QStringLiteral("the URL parameter \"%1\" is not one of user, %2")
                         .arg(key, passedParameters().join(QStringLiteral(", ")));
            return std::nullopt;
        }
        // Qt's driver takes ";" as the separator between options, even within quotes, so a value
        // that holds one would be changed on its way to libpq.
        if (value.contains(QLatin1Char(';')) || hasControl(value)) {
            *error = QStringLiteral("the URL parameter \"%1\" holds a \";\" or a control "
                                    "character")
                         .arg(key);
            return std::nullopt;
        }
        result.parameters.append({key, value});
    }
    // Checked after the parameters because one of them may have replaced the user.
    for (const QString* part : {&result.host, &result.user, &result.database}) {
        if (hasControl(*part)) {
            *error = QStringLiteral("the URL holds a control character");
            return std::nullopt;
        }
    }
    return result;
}

QString SharedDatabaseUrl::display() const {
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setHost(host);
    if (port > 0)
        url.setPort(port);
    url.setPath(QLatin1Char('/') + database);
    QUrlQuery query;
    if (!user.isEmpty())
        query.addQueryItem(QStringLiteral("user"), user);
    for (const auto& [key, value] : parameters)
        query.addQueryItem(key, value);
    url.setQuery(query);
    return url.toString();
}

// With sslmode set to require and a timeout of 10 the result is
// sslmode='require';connect_timeout=10. A timeout in the URL goes through as it is and the
// argument is then unused.
QString SharedDatabaseUrl::connectOptions(int connectTimeoutS) const {
    QStringList options;
    bool timeoutGiven = false;
    for (const auto& [key, value] : parameters) {
        options << key + QLatin1Char('=') + quoted(value);
        timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
    }
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=%1").arg(connectTimeoutS);
    return options.join(QLatin1Char(';'));
}

// Qt keeps connections by name for the whole program, so each object needs a name of its own. The
// counter has only to give different numbers, which the relaxed order does.
SharedDatabase::SharedDatabase()
    : m_name(QStringLiteral("kestrova-shared-%1").arg(connectionCounter.fetchAndAddRelaxed(1))) {}

SharedDatabase::~SharedDatabase() {
    close();
}

bool SharedDatabase::open(const SharedDatabaseUrl& url, int connectTimeoutS) {
    // An object can be opened again: the old connection's name must be free before connect() adds
    // it anew.
    close();
    m_error.clear();
    // The new connection may lead to another server or database, so the table has to be looked for
    // again.
    m_schemaChecked = false;
    if (!connect(url, connectTimeoutS)) {
        close();
        return false;
    }
    // The server's notices ("already exists, skipping") would go to standard error.
    if (!execute(QStringLiteral("SET client_min_messages = warning"))) {
        close();
        return false;
    }
    return true;
}

namespace {

// libpq writes what the server says outside of a query (a notice, or the last words of a
// server that shuts down: "FATAL:  terminating connection due to administrator command")
// straight to standard error, where it would stand among the program's own lines. The
// connection is given a notice processor that drops them: an outage is said by the forwarder,
// once, and in the program's own words. libpq is reached through the driver that loaded it,
// so the program needs it only where the shared database is used.
void dropServerNotices(const QSqlDatabase& db) {
    using NoticeProcessor = void (*)(void*, const char*);
    using SetNoticeProcessor = NoticeProcessor (*)(void*, NoticeProcessor, void*);
    // Looked up once for the program. RTLD_NOLOAD finds libpq only if it is loaded already, so the
    // first call must come after the driver has opened a connection. When it isn't found the
    // notices simply stay as they are.
    static const SetNoticeProcessor setProcessor = [] {
        void* libpq = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
        return libpq ? reinterpret_cast<SetNoticeProcessor>(::dlsym(libpq, "PQsetNoticeProcessor"))
                     : nullptr;
    }();
    // The handle is used only when its type name is one of the two spellings of libpq's connection
    // type; any other driver's pointer must not reach the libpq function.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!setProcessor || !handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return;
    // The variant holds the pointer itself, and constData() gives the address of that pointer,
    // hence the extra step.
    void* connection = *static_cast<void* const*>(handle.constData());
    if (connection)
        setProcessor(
            connection, [](void*, const char*) {}, nullptr);
}

} // namespace

bool SharedDatabase::connect(const SharedDatabaseUrl& url, int connectTimeoutS) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    if (!db.isValid()) {
        m_error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
        return false;
    }
    // A host that is a folder is the folder of the server's Unix socket.
    QString host = url.host;
    // A host parameter takes the place of the URL's host; if several are given, the last one
    // counts.
    for (const auto& [key, value] : url.parameters) {
        if (key == QLatin1String("host"))
            host = value;
    }
    db.setHostName(host);
    if (url.port > 0)
        db.setPort(url.port);
    db.setDatabaseName(url.database);
    db.setUserName(url.user);
    // The host was set above, so it is taken out of the options, which would otherwise name it a
    // second time.
    SharedDatabaseUrl rest = url;
    rest.parameters.removeIf([](const auto& item) { return item.first == QLatin1String("host"); });
    db.setConnectOptions(rest.connectOptions(connectTimeoutS));
    // A failure leaves the name registered with Qt; open() calls close() to remove it.
    if (!db.open()) {
        m_error = oneLine(db.lastError());
        return false;
    }
    dropServerNotices(db);
    return true;
}

void SharedDatabase::close() {
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        // The inner block ends this copy before removeDatabase(), which Qt requires: a connection
        // still referred to is reported as in use. The false keeps Qt from opening the connection
        // just to close it.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool SharedDatabase::isOpen() const {
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

// Gives another handle to the same connection; callers must let it and their queries go before
// close().
QSqlDatabase SharedDatabase::connection() const {
    return QSqlDatabase::database(m_name, false);
}

bool SharedDatabase::execute(const QString& statement) {
    QSqlQuery query(connection());
    if (query.exec(statement))
        return true;
    m_error = oneLine(query.lastError());
    return false;
}

// Asks the server once per open(); later calls return at once.
bool SharedDatabase::ensureSchema() {
    if (m_schemaChecked)
        return true;
    QStringList columns;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        // The shared table has no column for this one. insert() passes over it in the same way,
        // and the two must agree.
        if (column.column == RecordColumns::Column::ForwardedAt)
            continue;
        columns << QStringLiteral("%1 %2%3").arg(
            column.name, sqlType(column),
            nullable(column.column) ? QString() : QStringLiteral(" NOT NULL"));
    }
    // Filled by the server's own clock; insert() never names this column.
    columns << QStringLiteral("received_at timestamptz NOT NULL DEFAULT now()");
    // The three columns that tell rows apart among stations. insert() names the same three in its
    // ON CONFLICT clause, which PostgreSQL accepts only with a matching unique key.
    columns << QStringLiteral("PRIMARY KEY (host, store_id, local_id)");
    const QString table = QString::fromLatin1(TableName);
    // Several stations may make it at the same moment: the loser of that race fails here once
    // and finds the table on its next attempt.
    if (!execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                     .arg(table, columns.join(QStringLiteral(", ")))) ||
        !execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_finished ON %1 (finished_at)")
                     .arg(table)) ||
        !execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_summary ON %1 "
                                "(local_date, image_version, port, outcome)")
                     .arg(table)))
        return false;
    // Set only after all three statements went through, so a failed attempt is made again on the
    // next call.
    m_schemaChecked = true;
    return true;
}

// Either the whole list is committed or none of it. With three rows of which the second fails, the
// first is undone and the third is never sent; the caller can send all three again.
bool SharedDatabase::insert(const QList<UnitRecord>& rows) {
    if (rows.isEmpty())
        return true;
    QStringList names;
    QStringList values;
    // Builds names and placeholders in the order in which the values are bound below.
    for (const RecordColumns::Description& column : RecordColumns::All) {
        if (column.column == RecordColumns::Column::ForwardedAt)
            continue;
        names << column.name;
        switch (column.kind) {
        case RecordColumns::Kind::Time:
            values << QStringLiteral("CAST(? AS timestamptz)");
            break;
        case RecordColumns::Kind::Date:
            values << QStringLiteral("CAST(? AS date)");
            break;
        default:
            values << QStringLiteral("?");
        }
    }
    QSqlDatabase db = connection();
    if (!db.transaction()) {
        m_error = oneLine(db.lastError());
        return false;
    }
    bool ok = true;
    {
        QSqlQuery query(db);
        // Prepared once and then run for each row with new values.
        ok =
            query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) "
                                         "ON CONFLICT (host, store_id, local_id) DO NOTHING")
                              .arg(QString::fromLatin1(TableName), names.join(QStringLiteral(", ")),
                                   values.join(QStringLiteral(", "))));
        for (int i = 0; ok && i < rows.size(); ++i) {
            // Counts only the columns that are bound, so the one passed over leaves no gap between
            // the placeholders.
            int position = 0;
            for (const RecordColumns::Description& column : RecordColumns::All) {
                if (column.column != RecordColumns::Column::ForwardedAt)
                    query.bindValue(position++, RecordColumns::value(rows[i], column.column));
            }
            ok = query.exec();
        }
        if (!ok)
            m_error = oneLine(query.lastError());
    }
    // The rows count as sent only after the commit, which can itself fail, for instance when the
    // connection breaks off.
    if (ok && !db.commit()) {
        m_error = oneLine(db.lastError());
        ok = false;
    }
    // Comes after the error's text was taken, so the rollback can't replace the reason.
    if (!ok)
        db.rollback();
    return ok;
}
