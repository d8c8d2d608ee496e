// SPDX-License-Identifier: MIT
#include "record/recordscommand.h"

#include "platform/visibletext.h"
#include "record/forwarder.h"
#include "record/localdatabase.h"
#include "record/recordsettings.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace RecordsCommand {

namespace {

// Writes the text as it stands, so outside text has to be escaped by the caller. The flush keeps
// output and errors in order when both go to one terminal.
void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Messages can carry paths, arguments and a database's words, hence the escaping. The line feed is
// added after it, so that it still ends the line.
void printError(FILE* err, const QString& text) {
    print(err, QStringLiteral("kestrova-flash: records: ") + VisibleText::escaped(text) +
                   QLatin1Char('\n'));
}

QString localPathOf(const RecordsRequest& request) {
    return request.localPath.isEmpty() ? LocalDatabase::defaultPath() : request.localPath;
}

// An empty string that is set differs from no value at all: it means no shared database, and the
// settings are not asked.
QString settingsDatabaseOf(const RecordsRequest& request) {
    return request.settingsDatabase ? *request.settingsDatabase : RecordSettings::databaseUrl();
}

// The options that parse() reads with a value, either after "=" or as the next argument. A name in
// neither this list nor flagOptions() is refused as unknown.
const QStringList& valueOptions() {
    static const QStringList names{
        QStringLiteral("--since"),   QStringLiteral("--until"),    QStringLiteral("--port"),
        QStringLiteral("--outcome"), QStringLiteral("--image"),    QStringLiteral("--host"),
        QStringLiteral("--batch"),   QStringLiteral("--database"),
    };
    return names;
}

// Options that stand alone; parse() refuses "--csv=1".
const QStringList& flagOptions() {
    static const QStringList names{QStringLiteral("--csv"), QStringLiteral("--json"),
                                   QStringLiteral("--summary"), QStringLiteral("--pending"),
                                   QStringLiteral("--forward")};
    return names;
}

// Prints a bare number on `out`. A local record that does not exist counts as 0, because nothing
// was stored that could wait.
int pending(const RecordsRequest& request, FILE* out, FILE* err) {
    // Without a shared server nothing waits to be sent.
    if (settingsDatabaseOf(request).isEmpty()) {
        print(out, QStringLiteral("0\n"));
        return Success;
    }
    const QString path = localPathOf(request);
    LocalDatabase db;
    const LocalDatabase::Fault fault = db.openForReading(path);
    qint64 count = 0;
    // Three cases leave a count: a readable record with a schema is asked, a file that exists but
    // cannot be opened gives -1, and a missing file or schema version 0 keeps the 0.
    if (fault == LocalDatabase::Fault::None && db.foundSchemaVersion() > 0)
        count = db.unsentCount();
    else if (fault != LocalDatabase::Fault::None && QFileInfo::exists(path))
        count = -1;
    // Covers both the -1 set above and a negative result of unsentCount().
    if (count < 0) {
        printError(err, QStringLiteral("%1 cannot be read: %2").arg(path, db.errorText()));
        return Unreadable;
    }
    print(out, QString::number(count) + QLatin1Char('\n'));
    return Success;
}

// A --database given on the command line goes before the one from the settings.
int forward(const RecordsRequest& request, FILE* out, FILE* err) {
    const QString text =
        request.database.isEmpty() ? settingsDatabaseOf(request) : request.database;
    if (text.isEmpty()) {
        printError(err, QStringLiteral("--forward: no shared database is set: give --database "
                                       "URL or set Database in the section [Records] of the "
                                       "settings."));
        print(err, usageText());
        return UsageError;
    }
    QString error;
    // A URL from --database has passed this check in parse() already; one from the settings has
    // not, so it can still fail here.
    const auto url = SharedDatabaseUrl::parse(text, &error);
    if (!url) {
        printError(err, QStringLiteral("the shared database: %1.").arg(error));
        print(err, usageText());
        return UsageError;
    }
    ForwarderOptions options;
    options.localPath = localPathOf(request);
    options.url = *url;
    const Forwarder::Result result = Forwarder::forwardPending(options);
    // A negative `waiting` means that the local record itself could not be read. Otherwise the
    // message also tells how far the sending came, such as 3 records sent and 2 that wait, and the
    // result is Unreadable even though some rows were sent.
    if (!result.error.isEmpty()) {
        printError(
            err, result.waiting < 0
                     ? QStringLiteral("%1 cannot be read: %2").arg(options.localPath, result.error)
                     : QStringLiteral("%1 records sent to %2, %3 wait: %4")
                           .arg(result.sent)
                           .arg(url->display())
                           .arg(result.waiting)
                           .arg(result.error));
        return Unreadable;
    }
    // print() does not escape, unlike printError(), so the URL's text is escaped here.
    print(out, QStringLiteral("%1 records sent to %2, %3 wait.\n")
                   .arg(result.sent)
                   .arg(VisibleText::escaped(url->display()))
                   .arg(result.waiting));
    return Success;
}

// Reads the local record unless --database was given. A shared database named in the settings
// alone does not change what is read.
int read(const RecordsRequest& request, FILE* out, FILE* err) {
    RecordReader reader;
    bool opened = false;
    if (request.database.isEmpty()) {
        opened = reader.openLocal(localPathOf(request));
    } else {
        QString error;
        const auto url = SharedDatabaseUrl::parse(request.database, &error);
        if (!url) {
            printError(err, QStringLiteral("--database: %1.").arg(error));
            print(err, usageText());
            return UsageError;
        }
        opened = reader.openShared(*url);
    }
    if (!opened) {
        printError(err, reader.errorText());
        return Unreadable;
    }
    if (request.action == RecordsRequest::Action::Summary) {
        QList<SummaryRow> lines;
        // The lines are complete before the first is written, so a failed query leaves `out`
        // without half a summary.
        if (!reader.summary(request.filter, &lines)) {
            printError(err, reader.errorText());
            return Unreadable;
        }
        RecordFormat::writeSummary(lines, request.form, out);
        return Success;
    }
    bool ok = false;
    switch (request.form) {
    case RecordFormat::Form::Table: {
        // The table holds back its first rows to measure the columns, so finish() has to follow
        // rows(), also after a failure: the rows read until then are still shown.
        RecordFormat::UnitTable table(out);
        ok = reader.rows(request.filter, [&](const UnitRecord& row) {
            table.add(row);
            return true;
        });
        table.finish();
        break;
    }
    case RecordFormat::Form::Csv: {
        const QByteArray header = RecordFormat::csvHeader();
        // Written before the first row, so that an empty record still gives a header line.
        std::fwrite(header.constData(), 1, std::size_t(header.size()), out);
        ok = reader.rows(request.filter, [&](const UnitRecord& row) {
            const QByteArray line = RecordFormat::csvLine(row);
            // A short write returns false, which ends the reading: no more rows are fetched for an
            // output that takes no more.
            return std::fwrite(line.constData(), 1, std::size_t(line.size()), out) ==
                   std::size_t(line.size());
        });
        break;
    }
    case RecordFormat::Form::Json:
        // There is no header and no enclosing array, so an empty record writes nothing.
        ok = reader.rows(request.filter, [&](const UnitRecord& row) {
            const QByteArray line = RecordFormat::jsonLine(row);
            return std::fwrite(line.constData(), 1, std::size_t(line.size()), out) ==
                   std::size_t(line.size());
        });
        break;
    }
    // Rows still in the buffer go out before an error message is printed.
    std::fflush(out);
    if (!ok) {
        printError(err, reader.errorText());
        return Unreadable;
    }
    return Success;
}

} // namespace

// Has to be kept in step with valueOptions() and flagOptions(), which decide what parse() accepts.
QString usageText() {
    return QStringLiteral(
        "Usage: kestrova-flash records [--csv | --json] [--summary] [--since WHEN] [--until WHEN]\n"
        "                              [--port LABEL] [--outcome succeeded|failed|canceled]\n"
        "                              [--image IMAGE] [--host NAME] [--batch ID]\n"
        "                              [--database URL]\n"
        "       kestrova-flash records --pending\n"
        "       kestrova-flash records --forward [--database URL]\n");
}

// Collects the options first and checks them afterwards, so their order on the command line does
// not matter. On nullopt `error` holds a full sentence for the user.
std::optional<RecordsRequest> parse(const QStringList& arguments, QString* error) {
    RecordsRequest request;
    QHash<QString, QString> values;
    QSet<QString> flags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> value;
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        // "--port=COM3" becomes the name "--port" and the value "COM3". The split is at the first
        // "=", so a value may hold more of them. "--=x" has no name, stays whole and ends as an
        // unknown option.
        if (name.startsWith(QLatin1String("--")) && equals > 2) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        if (flagOptions().contains(name)) {
            if (value) {
                *error = QStringLiteral("%1 takes no value.").arg(name);
                return std::nullopt;
            }
            if (flags.contains(name)) {
                *error = QStringLiteral("%1 is given twice.").arg(name);
                return std::nullopt;
            }
            flags << name;
            continue;
        }
        if (valueOptions().contains(name)) {
            if (!value) {
                if (i + 1 >= arguments.size()) {
                    *error = QStringLiteral("%1 needs a value.").arg(name);
                    return std::nullopt;
                }
                // The next argument is taken whatever it looks like, so "--port --csv" asks for a
                // port named "--csv". The step of `i` keeps it from being read again as an option.
                value = arguments[++i];
            }
            // Refused instead of letting the last one win, as for the flags above.
            if (values.contains(name)) {
                *error = QStringLiteral("%1 is given twice.").arg(name);
                return std::nullopt;
            }
            values.insert(name, *value);
            continue;
        }
        *error = name.startsWith(QLatin1Char('-'))
                     ? QStringLiteral("unknown option \"%1\".").arg(arguments[i])
                     : QStringLiteral("records takes no argument \"%1\".").arg(arguments[i]);
        return std::nullopt;
    }

    if (flags.contains(QStringLiteral("--csv")) && flags.contains(QStringLiteral("--json"))) {
        *error = QStringLiteral("give only one of --csv and --json.");
        return std::nullopt;
    }
    if (flags.contains(QStringLiteral("--csv")))
        request.form = RecordFormat::Form::Csv;
    if (flags.contains(QStringLiteral("--json")))
        request.form = RecordFormat::Form::Json;
    if (flags.contains(QStringLiteral("--summary")))
        request.action = RecordsRequest::Action::Summary;
    // Either flag must be the sole one. With both given, "--pending" is looked at first and its
    // message is shown.
    for (const char* alone : {"--pending", "--forward"}) {
        const QString name = QString::fromLatin1(alone);
        if (!flags.contains(name))
            continue;
        const bool forward = name == QLatin1String("--forward");
        // With "--forward --database URL --port COM3" one value is allowed and two are there, so
        // it is refused.
        const qsizetype allowed = forward && values.contains(QStringLiteral("--database")) ? 1 : 0;
        if (flags.size() > 1 || values.size() > allowed) {
            *error = forward ? QStringLiteral("--forward takes no other option than --database.")
                             : QStringLiteral("--pending takes no other option.");
            return std::nullopt;
        }
        request.action =
            forward ? RecordsRequest::Action::Forward : RecordsRequest::Action::Pending;
    }

    for (const char* name : {"--since", "--until"}) {
        const QString option = QString::fromLatin1(name);
        if (!values.contains(option))
            continue;
        const bool until = option == QLatin1String("--until");
        // The same date for both options covers that whole day: --since starts at its midnight and
        // --until ends at the next one. An empty value fails here too.
        const QDateTime time = RecordFilter::parseTime(values.value(option), until);
        if (!time.isValid()) {
            *error = QStringLiteral("%1 \"%2\" is not a date or a time (2027-01-05, "
                                    "2027-01-05 09:30, 2027-01-05T09:30:12Z).")
                         .arg(option, values.value(option));
            return std::nullopt;
        }
        (until ? request.filter.until : request.filter.since) = time;
    }
    if (values.contains(QStringLiteral("--outcome"))) {
        request.filter.outcome = Record::outcomeFromName(values.value(QStringLiteral("--outcome")));
        if (!request.filter.outcome) {
            *error = QStringLiteral("--outcome must be succeeded, failed or canceled.");
            return std::nullopt;
        }
    }
    // An option that was not given yields an empty string, which the reader takes as no filter.
    request.filter.port = values.value(QStringLiteral("--port"));
    request.filter.image = values.value(QStringLiteral("--image"));
    request.filter.host = values.value(QStringLiteral("--host"));
    request.filter.batch = values.value(QStringLiteral("--batch"));
    request.database = values.value(QStringLiteral("--database"));
    // Without this check "--port=" would quietly list the units of every port, because empty
    // stands for not set.
    for (const char* name : {"--port", "--image", "--host", "--batch", "--database"}) {
        const QString option = QString::fromLatin1(name);
        if (values.contains(option) && values.value(option).isEmpty()) {
            *error = QStringLiteral("%1 needs a value.").arg(option);
            return std::nullopt;
        }
    }
    if (!request.database.isEmpty()) {
        // Not quoted back: it may hold a password.
        QString urlError;
        // The parsed URL is dropped and the request keeps the text; read() and forward() parse it
        // again. Checking here reports a malformed URL before a record is opened.
        if (!SharedDatabaseUrl::parse(request.database, &urlError)) {
            *error = QStringLiteral("--database: %1.").arg(urlError);
            return std::nullopt;
        }
    }
    return request;
}

// Takes a request that parse() has accepted; the combinations of options are not checked again.
// The value returned is the exit code.
int run(const RecordsRequest& request, FILE* out, FILE* err) {
    switch (request.action) {
    case RecordsRequest::Action::Pending:
        return pending(request, out, err);
    case RecordsRequest::Action::Forward:
        return forward(request, out, err);
    case RecordsRequest::Action::List:
    case RecordsRequest::Action::Summary:
        break;
    }
    // A list and a summary share the opening of the record and its errors, so read() tells them
    // apart itself.
    return read(request, out, err);
}

// A command line that cannot be understood writes to `err` alone, so a program reading `out` gets
// nothing it could take for records.
int main(const QStringList& arguments, FILE* out, FILE* err) {
    QString error;
    const auto request = parse(arguments, &error);
    if (!request) {
        printError(err, error);
        print(err, usageText());
        return UsageError;
    }
    return run(*request, out, err);
}

} // namespace RecordsCommand
