// SPDX-License-Identifier: MIT
#include "record/recordformat.h"

#include "platform/visibletext.h"
#include "record/recordcolumns.h"

#include <QFileInfo>

namespace RecordFormat {

namespace {

void write(FILE* out, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
}

const char HexDigits[] = "0123456789abcdef";

// A column's value as CSV and JSON write it: a number or true/false as it is, a missing value
// as `missing` (empty in CSV, null in JSON), a text as `quoted` writes it.
QByteArray fieldValue(const QVariant& value, const QByteArray& missing,
                      QByteArray (*quoted)(const QString&)) {
    // Tested before the type, because a null QVariant would otherwise reach the default branch and
    // be written as an empty text, in JSON "" instead of null.
    if (value.isNull())
        return missing;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::LongLong:
        return QByteArray::number(value.toLongLong());
    default:
        return quoted(value.toString());
    }
}

// A missing value and an empty text both come out as nothing between two commas; only the JSON
// form tells them apart.
QByteArray csvValue(const QVariant& value) {
    return fieldValue(value, {}, csvField);
}

QByteArray jsonValue(const QVariant& value) {
    return fieldValue(value, "null", jsonString);
}

// A table's cell: outside text as the visible-text rule writes it.
QString cell(const QString& text) {
    return VisibleText::escaped(text);
}

// Shifts the UTC moment by the row's own offset and prints it without converting again, so the
// zone of the machine showing the table plays no part. 2027-01-05 23:30 UTC with an offset of 60
// minutes shows as 2027-01-06 00:30:00.
QString localTime(const UnitRecord& row) {
    if (!row.finished.isValid())
        return {};
    return row.finished.toUTC()
        .addSecs(qint64(row.utcOffsetMinutes) * 60)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString fileName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// UnitTable::add() builds its cells in this same order, and tableLine() pairs cell, heading and
// width by index, so a column has to be added in both places.
const QStringList& unitHeadings() {
    static const QStringList headings{
        QStringLiteral("Finished"), QStringLiteral("Host"),      QStringLiteral("Port"),
        QStringLiteral("Unit"),     QStringLiteral("Operation"), QStringLiteral("Image"),
        QStringLiteral("Version"),  QStringLiteral("Outcome"),   QStringLiteral("Stage"),
        QStringLiteral("Time"),     QStringLiteral("Reason"),
    };
    return headings;
}

// Right-aligned columns of the unit table (the unit number) and of the summary (the counts).
bool rightAligned(const QStringList& headings, qsizetype column) {
    // The choice goes by the heading's text, which lets both tables share one rule; a renamed
    // heading has to be renamed here too or its column turns left-aligned.
    static const QStringList numbers{QStringLiteral("Unit"),     QStringLiteral("Units"),
                                     QStringLiteral("Passed"),   QStringLiteral("Failed"),
                                     QStringLiteral("Canceled"), QStringLiteral("Yield")};
    return numbers.contains(headings[column]);
}

// One line of a table: each cell padded to its column's width, two blanks between columns,
// the last cell unpadded and no blanks at the end of the line.
QByteArray tableLine(const QStringList& headings, const QStringList& cells,
                     const QList<qsizetype>& widths) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += QStringLiteral("  ");
        const bool last = i + 1 == cells.size();
        // A right-aligned cell is padded even when it is the last, so the yields line up. A cell
        // wider than its column is not cut; it pushes the rest of its line to the right.
        if (rightAligned(headings, i))
            line += cells[i].rightJustified(widths[i]);
        else
            line += last ? cells[i] : cells[i].leftJustified(widths[i]);
    }
    // An empty last cell, such as the reason of a row without one, would otherwise leave the
    // separator and the padding before it.
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line.toUtf8() + '\n';
}

// The yield is a fraction: 0.985 shows as "98.5%". A dash stands for a line that has none.
QString yieldText(const SummaryRow& line) {
    const auto yield = line.yield();
    return yield ? QString::number(*yield * 100.0, 'f', 1) + QLatin1Char('%') : QStringLiteral("-");
}

} // namespace

QByteArray csvField(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    // Inner quotes are doubled before the outer ones go on, which must not be doubled themselves:
    // a"b becomes "a""b".
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

QByteArray jsonString(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"':
            escaped += QStringLiteral("\\\"");
            continue;
        case u'\\':
            escaped += QStringLiteral("\\\\");
            continue;
        case u'\n':
            escaped += QStringLiteral("\\n");
            continue;
        case u'\r':
            escaped += QStringLiteral("\\r");
            continue;
        case u'\t':
            escaped += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        if (unit < 0x20 || c.isSurrogate() || VisibleText::isEscaped(unit)) {
            escaped += QStringLiteral("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                escaped += QLatin1Char(HexDigits[(unit >> shift) & 0xf]);
            continue;
        }
        escaped += c;
    }
    escaped += QLatin1Char('"');
    return escaped.toUtf8();
}

QByteArray csvHeader() {
    QByteArray line;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        if (!line.isEmpty())
            line += ',';
        line += QByteArray(column.name.data(), column.name.size());
    }
    return line + "\r\n";
}

QByteArray csvLine(const UnitRecord& row) {
    QByteArray line;
    // A flag is needed here where csvHeader() can test for an empty line: a value may be written
    // as nothing, and the comma after it would then be lost.
    bool first = true;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        if (!first)
            line += ',';
        first = false;
        line += csvValue(RecordColumns::value(row, column.column));
    }
    return line + "\r\n";
}

// Keys go out unescaped because the names in All are plain ASCII. Line breaks inside texts are
// escaped by jsonString(), so a record stays on one line and a reader can split the output at line
// feeds.
QByteArray jsonLine(const UnitRecord& row) {
    QByteArray line = "{";
    bool first = true;
    for (const RecordColumns::Description& column : RecordColumns::All) {
        if (!first)
            line += ',';
        first = false;
        line += '"' + QByteArray(column.name.data(), column.name.size()) + "\":";
        line += jsonValue(RecordColumns::value(row, column.column));
    }
    return line + "}\n";
}

QString elapsedText(qint64 milliseconds) {
    // Part seconds are dropped and a negative time counts as zero. 3725000 ms is 3725 s, shown as
    // "1:02:05"; 59999 ms shows as "00:59".
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    const qint64 hours = seconds / 3600;
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesSeconds : minutesSeconds;
}

UnitTable::UnitTable(FILE* out)
    : m_out(out) {
    for (const QString& heading : unitHeadings())
        m_widths << heading.size();
}

// Rows still held are written here, so the stream has to stay open until the table is gone. After
// an explicit finish() this only flushes again.
UnitTable::~UnitTable() {
    finish();
}

// Holds the first rows back to measure them; once MeasuredRows are held, or finish() is called,
// the widths are fixed and later rows are written as they come. That bounds the memory for a long
// listing, at the price that a later, wider cell stands out of line.
void UnitTable::add(const UnitRecord& row) {
    const QStringList cells{
        localTime(row),
        cell(row.host),
        cell(row.port),
        QString::number(row.unit),
        Record::operationName(row.operation),
        cell(fileName(row.imagePath)),
        cell(row.imageVersion),
        Record::outcomeName(row.outcome),
        Record::stageName(row.stage),
        elapsedText(row.elapsedMs),
        cell(row.reason),
    };
    if (m_measured) {
        write(m_out, tableLine(unitHeadings(), cells, m_widths));
        return;
    }
    for (qsizetype i = 0; i < cells.size(); ++i)
        m_widths[i] = qMax(m_widths[i], cells[i].size());
    m_held << cells;
    if (m_held.size() >= MeasuredRows)
        writeHeld();
}

void UnitTable::writeHeld() {
    // m_measured also says that the heading has been written, so it appears once. With no rows at
    // all it is still written, by finish().
    if (m_measured)
        return;
    m_measured = true;
    write(m_out, tableLine(unitHeadings(), unitHeadings(), m_widths));
    for (const QStringList& cells : std::as_const(m_held))
        write(m_out, tableLine(unitHeadings(), cells, m_widths));
    m_held.clear();
}

void UnitTable::finish() {
    writeHeld();
    std::fflush(m_out);
}

// CSV and JSON give the yield as a fraction with four decimals and have no total; the table gives
// a percentage and adds a Total line. With no lines, CSV is the header alone, JSON is empty and
// the table keeps its heading and Total.
void writeSummary(const QList<SummaryRow>& lines, Form form, FILE* out) {
    switch (form) {
    case Form::Csv:
        write(out, "day,image_version,port,units,succeeded,failed,canceled,yield\r\n");
        for (const SummaryRow& line : lines) {
            const auto yield = line.yield();
            write(out, csvField(line.day) + ',' + csvField(line.version) + ',' +
                           csvField(line.port) + ',' + QByteArray::number(line.units()) + ',' +
                           QByteArray::number(line.succeeded) + ',' +
                           QByteArray::number(line.failed) + ',' +
                           QByteArray::number(line.canceled) + ',' +
                           (yield ? QByteArray::number(*yield, 'f', 4) : QByteArray()) + "\r\n");
        }
        break;
    case Form::Json:
        for (const SummaryRow& line : lines) {
            const auto yield = line.yield();
            write(out, "{\"day\":" + jsonString(line.day) + ",\"image_version\":" +
                           jsonString(line.version) + ",\"port\":" + jsonString(line.port) +
                           ",\"units\":" + QByteArray::number(line.units()) +
                           ",\"succeeded\":" + QByteArray::number(line.succeeded) +
                           ",\"failed\":" + QByteArray::number(line.failed) +
                           ",\"canceled\":" + QByteArray::number(line.canceled) + ",\"yield\":" +
                           (yield ? QByteArray::number(*yield, 'f', 4) : QByteArray("null")) +
                           "}\n");
        }
        break;
    case Form::Table: {
        const QStringList headings{QStringLiteral("Day"),      QStringLiteral("Version"),
                                   QStringLiteral("Port"),     QStringLiteral("Units"),
                                   QStringLiteral("Passed"),   QStringLiteral("Failed"),
                                   QStringLiteral("Canceled"), QStringLiteral("Yield")};
        QList<QStringList> rows;
        // Collects counts only; its yield is then worked out from the sums, not averaged over the
        // lines, so a small line does not weigh as much as a large one.
        SummaryRow total;
        for (const SummaryRow& line : lines) {
            rows << QStringList{line.day,
                                cell(line.version),
                                cell(line.port),
                                QString::number(line.units()),
                                QString::number(line.succeeded),
                                QString::number(line.failed),
                                QString::number(line.canceled),
                                yieldText(line)};
            total.succeeded += line.succeeded;
            total.failed += line.failed;
            total.canceled += line.canceled;
        }
        rows << QStringList{QStringLiteral("Total"),
                            QString(),
                            QString(),
                            QString::number(total.units()),
                            QString::number(total.succeeded),
                            QString::number(total.failed),
                            QString::number(total.canceled),
                            yieldText(total)};
        QList<qsizetype> widths;
        for (const QString& heading : headings)
            widths << heading.size();
        // The Total line is already among the rows, so its sums, often the widest numbers, are
        // measured too.
        for (const QStringList& row : std::as_const(rows)) {
            for (qsizetype i = 0; i < row.size(); ++i)
                widths[i] = qMax(widths[i], row[i].size());
        }
        write(out, tableLine(headings, headings, widths));
        for (const QStringList& row : std::as_const(rows))
            write(out, tableLine(headings, row, widths));
        break;
    }
    }
    std::fflush(out);
}

} // namespace RecordFormat
