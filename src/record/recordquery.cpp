// SPDX-License-Identifier: MIT
#include "record/recordquery.h"

#include "record/recordcolumns.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

#include <algorithm>

namespace {

// The WHERE clause of a filter and the values it binds, in the dialect of a source.
struct Condition {
    // Empty when the filter sets nothing; otherwise it starts with a space, so it can be put
    // straight after a table's name. Port "COM3" with outcome failed gives " WHERE port = ? AND
    // outcome = ?".
    QString clause;
    // One value for each "?" of the clause, in the same order. runSelect binds by position, so a
    // new part and its values have to be appended together.
    QVariantList values;
};

Condition conditionOf(const RecordFilter& filter, bool shared) {
    QStringList parts;
    Condition condition;
    // The cast gives the bound text the type of the shared column. The local record compares text
    // with text, which follows time because both sides are in the same UTC form.
    const QString time = shared ? QStringLiteral("CAST(? AS timestamptz)") : QStringLiteral("?");
    if (filter.since.isValid()) {
        parts << QStringLiteral("finished_at >= ") + time;
        condition.values << Record::isoTime(filter.since);
    }
    if (filter.until.isValid()) {
        // Strictly before, because parseTime has already moved an --until time to the first moment
        // after what its text names.
        parts << QStringLiteral("finished_at < ") + time;
        condition.values << Record::isoTime(filter.until);
    }
    // An empty value means that the filter is not set, so a filter cannot ask for rows whose
    // column is empty. The column's name goes into the statement as it stands and must be a fixed
    // one; the value is bound.
    const auto exact = [&](const char* column, const QString& value) {
        if (value.isEmpty())
            return;
        parts << QString::fromLatin1(column) + QStringLiteral(" = ?");
        condition.values << value;
    };
    exact("port", filter.port);
    if (filter.outcome)
        exact("outcome", Record::outcomeName(*filter.outcome));
    exact("host", filter.host);
    exact("batch", filter.batch);
    if (!filter.image.isEmpty()) {
        // The path itself, its last part (what follows its last "/") or the version.
        const QString ending = QLatin1Char('/') + filter.image;
        parts << (shared ? QStringLiteral("(image_path = ? OR image_version = ? OR "
                                          "right(image_path, CAST(? AS integer)) = ?)")
                         : QStringLiteral("(image_path = ? OR image_version = ? OR "
                                          "substr(image_path, -?) = ?)"));
        // Four values for the four placeholders above. For "app.bin" the ending is "/app.bin", 8
        // characters long: a path ending in "/fw/app.bin" matches, while "/fw/myapp.bin" does not,
        // since its last 8 characters are "yapp.bin".
        condition.values << filter.image << filter.image << qint64(ending.size()) << ending;
    }
    if (!parts.isEmpty())
        condition.clause = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return condition;
}

// The columns of RecordColumns::All as a source gives them back: a shared server's moments as
// the same UTC text the local record keeps.
QString selectList(bool shared) {
    if (!shared)
        return LocalDatabase::selectList();
    // rows() decodes both sources with LocalDatabase::readRow from position 0, so this list has to
    // keep the order of RecordColumns::All.
    QStringList names;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        // The shared table has its own name for this column; its place in the list stays the same.
        const QString source = column.column == RecordColumns::Column::ForwardedAt
                                   ? QStringLiteral("received_at")
                                   : QString(column.name);
        switch (column.kind) {
        case RecordColumns::Kind::Time:
            // A moment of 09:30:12.345 at +01:00 comes back as "2027-01-05T08:30:12.345Z".
            names << QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', "
                                    "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                         .arg(source);
            break;
        case RecordColumns::Kind::Date:
            // A date is no moment, so there is no time zone to convert here.
            names << QStringLiteral("to_char(%1, 'YYYY-MM-DD')").arg(source);
            break;
        default:
            names << source;
        }
    }
    return names.join(QStringLiteral(", "));
}

// The database's own words come first, the driver's only when those are blank. simplified() turns
// a message of several lines into one.
QString errorOf(const QSqlError& error) {
    const QString text = error.databaseText().trimmed();
    return (text.isEmpty() ? error.driverText().trimmed() : text).simplified();
}

// The table of unit rows in the shared or the local record.
QString tableOf(bool shared) {
    return shared ? QString::fromLatin1(SharedDatabase::TableName) : QStringLiteral("units");
}

// Prepares `statement`, binds the condition's values in their order and runs it; false, with
// the database's words in `error`, where a step fails.
bool runSelect(QSqlQuery& query, const QString& statement, const Condition& condition,
               QString* error) {
    // The results are walked once with next(), so Qt need not keep rows already passed. This has
    // to be set before the query is prepared.
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        *error = errorOf(query.lastError());
        return false;
    }
    for (int i = 0; i < condition.values.size(); ++i)
        query.bindValue(i, condition.values[i]);
    if (!query.exec()) {
        *error = errorOf(query.lastError());
        return false;
    }
    return true;
}

} // namespace

// The pattern settles the shape, QDate and QTime settle the ranges, and the finest part given
// decides how far `until` moves the moment.
QDateTime RecordFilter::parseTime(const QString& text, bool until) {
    // Seconds need minutes before them and a fraction needs seconds. The zone is optional by
    // itself, so "2027-01-05Z" is midnight UTC of that date.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"
                       "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3}))?)?)?"
                       "(Z|[+-]\\d{2}:?\\d{2})?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    // The pattern checks digits only; "2027-13-40" gets this far and is refused here.
    if (!date.isValid())
        return {};
    enum class Precision { Day, Minute, Second, Millisecond };
    Precision precision = Precision::Day;
    QTime time(0, 0);
    if (match.hasCaptured(4)) {
        int ms = 0;
        precision = Precision::Minute;
        if (match.hasCaptured(6))
            precision = Precision::Second;
        if (match.hasCaptured(7)) {
            precision = Precision::Millisecond;
            // The digits are a fraction, so they are filled up on the right: ".3" is 300 ms and
            // ".34" is 340 ms, not 3 and 34.
            ms = match.captured(7).leftJustified(3, QLatin1Char('0')).toInt();
        }
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.hasCaptured(6) ? match.captured(6).toInt() : 0, ms);
        // Refuses times such as "25:00", which the pattern lets through.
        if (!time.isValid())
            return {};
    }
    QDateTime moment;
    const QString zone = match.captured(8);
    if (zone.isEmpty()) {
        moment = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        moment = QDateTime(date, time, Qt::UTC);
    } else {
        // "+01:00" and "+0100" both become "0100" here; the sign is read from `zone` again below.
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2).toInt();
        if (hours > 23 || minutes > 59)
            return {};
        // In seconds east of UTC: "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800.
        const int offset =
            (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        moment = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!moment.isValid())
        return {};
    // The end is exclusive, one unit of the given precision later: "09:30" becomes 09:31, and
    // ".345" becomes ".346".
    if (until) {
        switch (precision) {
        case Precision::Day:
            // A calendar day, not 24 hours: in local time a day on which the clocks change is
            // shorter or longer. This is why the step comes before the change to UTC.
            moment = moment.addDays(1);
            break;
        case Precision::Minute:
            moment = moment.addSecs(60);
            break;
        case Precision::Second:
            moment = moment.addSecs(1);
            break;
        case Precision::Millisecond:
            moment = moment.addMSecs(1);
            break;
        }
    }
    return moment.toUTC();
}

// With 8 succeeded, 2 failed and 5 canceled the yield is 8 / 10 = 0.8. Without a verdict there is
// nothing to divide by.
std::optional<double> SummaryRow::yield() const {
    const qint64 decided = succeeded + failed;
    if (decided == 0)
        return std::nullopt;
    return double(succeeded) / double(decided);
}

bool RecordReader::openLocal(const QString& path) {
    // Checked before opening, so that a station without a record yet reads as no rows instead of
    // as an error.
    if (!QFileInfo::exists(path)) {
        m_source = Source::Empty;
        return true;
    }
    const LocalDatabase::Fault fault = m_local.openForReading(path);
    if (fault == LocalDatabase::Fault::NewerSchema) {
        m_error = QStringLiteral("%1 was made by a newer version of Kestrova (schema %2)")
                      .arg(path)
                      .arg(m_local.foundSchemaVersion());
        return false;
    }
    if (fault != LocalDatabase::Fault::None) {
        m_error = QStringLiteral("%1 cannot be read: %2").arg(path, m_local.errorText());
        return false;
    }
    // Schema version 0 is taken as a record without rows; rows() and summary() then return before
    // they run a statement on it.
    m_source = m_local.foundSchemaVersion() == 0 ? Source::Empty : Source::Local;
    return true;
}

bool RecordReader::openShared(const SharedDatabaseUrl& url, int connectTimeoutS) {
    if (!m_shared.open(url, connectTimeoutS)) {
        m_error = QStringLiteral("%1 cannot be read: %2").arg(url.display(), m_shared.errorText());
        return false;
    }
    // A server that no station has written to yet holds no table: no rows.
    QSqlQuery query(m_shared.connection());
    // to_regclass gives NULL for an unknown table, so a missing table is an answer here and not a
    // failed query.
    if (!query.exec(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL")
                        .arg(QString::fromLatin1(SharedDatabase::TableName))) ||
        !query.next()) {
        m_error =
            QStringLiteral("%1 cannot be read: %2").arg(url.display(), errorOf(query.lastError()));
        return false;
    }
    m_source = query.value(0).toBool() ? Source::Shared : Source::Empty;
    return true;
}

// Meant for an open source: rows() and summary() deal with Empty and None before they call it.
QSqlDatabase RecordReader::connection() const {
    return m_source == Source::Shared ? m_shared.connection() : m_local.connection();
}

// False means that the reading failed and errorText() says why. Rows handed to `each` before a
// failure are not taken back.
bool RecordReader::rows(const RecordFilter& filter,
                        const std::function<bool(const UnitRecord&)>& each) {
    if (m_source == Source::Empty)
        return true;
    if (m_source == Source::None) {
        m_error = QStringLiteral("no record is open");
        return false;
    }
    const bool shared = m_source == Source::Shared;
    const Condition condition = conditionOf(filter, shared);
    const QString table = tableOf(shared);
    // Units with the same finished_at are put in a fixed order by local_id, in the shared table by
    // host first, so that one host's rows stay together within a tie.
    const QString order = shared ? QStringLiteral(" ORDER BY finished_at DESC, host, local_id DESC")
                                 : QStringLiteral(" ORDER BY finished_at DESC, local_id DESC");
    QSqlQuery query(connection());
    if (!runSelect(query,
                   QStringLiteral("SELECT ") + selectList(shared) + QStringLiteral(" FROM ") +
                       table + condition.clause + order,
                   condition, &m_error))
        return false;
    while (query.next()) {
        UnitRecord row;
        if (!LocalDatabase::readRow(query, 0, &row)) {
            // The first selected column serves as the row's number in the message. A value that
            // cannot be read ends the reading; the row is not skipped.
            m_error = QStringLiteral("row %1 holds a value that is not one of its column's")
                          .arg(query.value(0).toLongLong());
            return false;
        }
        // A stop asked for by the caller is no error.
        if (!each(row))
            return true;
    }
    // next() returns false at the end and on a failure alike. Without this check a connection lost
    // halfway would pass for a complete list.
    if (query.lastError().isValid()) {
        m_error = errorOf(query.lastError());
        return false;
    }
    return true;
}

bool RecordReader::summary(const RecordFilter& filter, QList<SummaryRow>* lines) {
    lines->clear();
    if (m_source == Source::Empty)
        return true;
    if (m_source == Source::None) {
        m_error = QStringLiteral("no record is open");
        return false;
    }
    const bool shared = m_source == Source::Shared;
    const Condition condition = conditionOf(filter, shared);
    const QString table = tableOf(shared);
    const QString day =
        shared ? QStringLiteral("to_char(local_date, 'YYYY-MM-DD')") : QStringLiteral("local_date");
    // Grouped in the order of the summary index, which the local record then reads alone.
    QSqlQuery query(connection());
    // The database gives one row for each outcome, so up to several rows are added into one
    // summary line below.
    if (!runSelect(query,
                   QStringLiteral("SELECT %1, image_version, port, outcome, COUNT(*) FROM %2%3 "
                                  "GROUP BY local_date, image_version, port, outcome")
                       .arg(day, table, condition.clause),
                   condition, &m_error))
        return false;
    QHash<QString, qsizetype> index; // day, version and port, to the line
    while (query.next()) {
        const QString dayText = query.value(0).toString();
        const QString version = query.value(1).toString();
        const QString port = query.value(2).toString();
        // The NUL characters keep the parts apart: version "1" with port "23" and version "12"
        // with port "3" would otherwise share a key.
        const QString key = dayText + QChar(0) + version + QChar(0) + port;
        auto found = index.find(key);
        if (found == index.end()) {
            // The position is taken before the append, so it is that of the new line. Positions
            // stay right when the list grows, where pointers to its lines would not.
            found = index.insert(key, lines->size());
            lines->append({dayText, version, port});
        }
        SummaryRow& line = (*lines)[*found];
        const qint64 count = query.value(4).toLongLong();
        // What is neither succeeded nor canceled counts as failed, a name that outcomeFromName
        // does not know included, so that units() covers each counted row.
        const auto outcome = Record::outcomeFromName(query.value(3).toString());
        if (outcome == Record::Outcome::Succeeded)
            line.succeeded += count;
        else if (outcome == Record::Outcome::Canceled)
            line.canceled += count;
        else
            line.failed += count;
    }
    if (query.lastError().isValid()) {
        m_error = errorOf(query.lastError());
        return false;
    }
    // Days are "YYYY-MM-DD" texts, so comparing them as text follows the calendar. Versions and
    // ports are compared as text too: "1.10" comes before "1.9", and "COM10" before "COM3".
    std::stable_sort(lines->begin(), lines->end(), [](const SummaryRow& a, const SummaryRow& b) {
        if (a.day != b.day)
            return a.day > b.day;
        if (a.version != b.version)
            return a.version < b.version;
        return a.port < b.port;
    });
    return true;
}
