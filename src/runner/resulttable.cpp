// SPDX-License-Identifier: MIT
#include "runner/resulttable.h"

namespace ResultTable {

namespace {

QString timeText(const QDateTime& when) {
    return when.isValid() ? when.toUTC().toString(Qt::ISODate) : QString();
}

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

// Every control character as a blank.
QString blankControls(const QString& field) {
    QString clean = field;
    for (QChar& c : clean) {
        if (isControl(c))
            c = QLatin1Char(' ');
    }
    return clean;
}

QString csvField(const QString& field) {
    QString clean = field;
    bool quote = false;
    for (QChar& c : clean) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            quote = true;
        } else if (isControl(c)) {
            c = QLatin1Char(' ');
        } else if (c == QLatin1Char(',') || c == QLatin1Char('"')) {
            quote = true;
        }
    }
    if (!clean.isEmpty() && (clean.front().isSpace() || clean.back().isSpace()))
        quote = true;
    if (!quote)
        return clean;
    clean.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + clean + QLatin1Char('"');
}

} // namespace

QStringList headings() {
    return {
        QStringLiteral("Port"),           QStringLiteral("Device"),  QStringLiteral("Unit"),
        QStringLiteral("Identification"), QStringLiteral("Outcome"), QStringLiteral("Stage"),
        QStringLiteral("Reason"),         QStringLiteral("Start"),   QStringLiteral("End"),
        QStringLiteral("Elapsed"),        QStringLiteral("Speed"),   QStringLiteral("Image path"),
        QStringLiteral("Checksum")};
}

QList<QStringList> lines(const QList<UnitRow>& rows, const QString& imagePath,
                         const QString& checksum) {
    QList<QStringList> table;
    for (const UnitRow& row : rows) {
        if (!row.inRun)
            continue;
        for (const UnitEntry& unit : row.units) {
            const UnitResult& result = unit.result;
            table << QStringList{row.port.label,
                                 row.port.device,
                                 QString::number(unit.sequence),
                                 unitIdText(result.unitId),
                                 outcomeText(result.outcome.kind),
                                 stageName(result.outcome.stage),
                                 unitReasonText(result),
                                 timeText(result.startedAt),
                                 timeText(result.finishedAt),
                                 QString::number(result.elapsedMs / 1000.0, 'f', 1),
                                 result.lineSpeed > 0 ? QString::number(result.lineSpeed)
                                                      : QString(),
                                 imagePath,
                                 checksum};
        }
    }
    return table;
}

QString tabSeparated(const QList<QStringList>& lines) {
    QString text;
    const auto add = [&text](const QStringList& fields) {
        QStringList clean;
        for (const QString& field : fields)
            clean << blankControls(field);
        text += clean.join(QLatin1Char('\t')) + QLatin1Char('\n');
    };
    add(headings());
    for (const QStringList& line : lines)
        add(line);
    return text;
}

QString csv(const QList<QStringList>& lines) {
    QString text;
    const auto add = [&text](const QStringList& fields) {
        QStringList quoted;
        for (const QString& field : fields)
            quoted << csvField(field);
        text += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    add(headings());
    for (const QStringList& line : lines)
        add(line);
    return text;
}

} // namespace ResultTable
