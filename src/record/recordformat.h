// SPDX-License-Identifier: MIT
#pragma once

#include "record/recordquery.h"
#include "record/unitrecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>

// The forms in which the record is shown: a table for a terminal (every outside text through
// the visible-text rule, so that no name can break a line or act on the terminal), CSV as
// RFC 4180 has it (every column, a header line, CR LF line ends, texts exactly as stored) and
// JSON, one object a line (every column; control, separator and direction characters as
// \u escapes).
namespace RecordFormat {

enum class Form { Table, Csv, Json };

// One CSV field (quoted when it holds a comma, a quote or a line break) and one JSON string
// literal (quotes included).
QByteArray csvField(const QString& text);
QByteArray jsonString(const QString& text);

// The CSV header line and a row's line, each ended by CR LF.
QByteArray csvHeader();
QByteArray csvLine(const UnitRecord& row);
// A row as one JSON object, ended by LF.
QByteArray jsonLine(const UnitRecord& row);

// An elapsed time as the station shows it: "00:41", "12:05", "1:02:03".
QString elapsedText(qint64 milliseconds);

// The units as a table: the local time of the outcome, host, port, unit, operation, the
// image's file name and version, outcome, stage, time and reason. The widths of the columns
// come from the first rows; a longer value further down widens its own line only.
class UnitTable {
public:
    static constexpr int MeasuredRows = 1000;

    explicit UnitTable(FILE* out);
    ~UnitTable();
    UnitTable(const UnitTable&) = delete;
    UnitTable& operator=(const UnitTable&) = delete;

    void add(const UnitRecord& row);
    // Writes what is still held; the header alone when there were no rows.
    void finish();

private:
    void writeHeld();

    FILE* m_out;
    QList<QStringList> m_held;
    QList<qsizetype> m_widths;
    bool m_measured = false;
};

// The summary: a table with a total line, or one CSV line or JSON object per line.
void writeSummary(const QList<SummaryRow>& lines, Form form, FILE* out);

} // namespace RecordFormat
