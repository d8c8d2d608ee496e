// SPDX-License-Identifier: MIT
#pragma once

#include "record/localdatabase.h"
#include "record/shareddatabase.h"
#include "record/unitrecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Which rows a reading of the record takes. Every filter that is set must match; the times
// are those of the units' outcomes (`finished_at`).
struct RecordFilter {
    QDateTime since; // at or after; invalid: no bound
    QDateTime until; // before; invalid: no bound
    QString port;    // the COM label, exactly
    std::optional<Record::Outcome> outcome;
    QString image; // the image's path, its file name or its version, exactly
    QString host;
    QString batch;

    // The moment a --since or --until text names: a date ("2027-01-05") or a date and time
    // ("2027-01-05 09:30", "2027-01-05T09:30:12", with ".345" milliseconds), in local time
    // unless it ends in "Z" or an offset ("+01:00"). `until` takes the end of what the text
    // names: the whole day of a date, the whole minute of "09:30". Invalid when the text is
    // none of these.
    static QDateTime parseTime(const QString& text, bool until);
};

// One line of the summary: the units of one day, image version and port, by outcome.
struct SummaryRow {
    QString day; // the local date, "2027-01-05"
    QString version;
    QString port;
    qint64 succeeded = 0;
    qint64 failed = 0;
    qint64 canceled = 0;

    qint64 units() const { return succeeded + failed + canceled; }
    // The share of the units that passed among those that passed or failed (a canceled unit
    // got no verdict); nullopt when there is none.
    std::optional<double> yield() const;
};

// Reads the local record or a shared server. Every call runs at once on the calling thread.
class RecordReader {
public:
    // The local record, opened for reading only. A file that does not exist yet is an empty
    // record.
    bool openLocal(const QString& path);
    bool openShared(const SharedDatabaseUrl& url,
                    int connectTimeoutS = SharedDatabase::DefaultConnectTimeoutS);
    QString errorText() const { return m_error; }

    // Calls `each` with every row that passes, newest first, until it returns false.
    bool rows(const RecordFilter& filter, const std::function<bool(const UnitRecord&)>& each);
    // The summary of the rows that pass, newest day first, then by version and port.
    bool summary(const RecordFilter& filter, QList<SummaryRow>* lines);

private:
    QSqlDatabase connection() const;

    enum class Source { None, Empty, Local, Shared };
    Source m_source = Source::None;
    LocalDatabase m_local;
    SharedDatabase m_shared;
    QString m_error;
};
