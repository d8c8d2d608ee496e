// SPDX-License-Identifier: MIT
#include "runner/rowdetail.h"

#include "engine/flashmessages.h"

#include <QStringList>

QString rowDetailText(const UnitRow& row) {
    QStringList lines;
    lines << (row.port.device.isEmpty() || row.port.device == row.port.label
                  ? row.port.label
                  : QStringLiteral("%1 (%2)").arg(row.port.label, row.port.device));
    if (!row.state.isEmpty())
        lines << QStringLiteral("State: ") + row.state;
    if (row.outcome) {
        const QString reason =
            row.units.isEmpty() || row.units.last().sequence != row.outcomeSequence
                ? row.outcome->text
                : unitReasonText(row.units.last().result);
        lines << QStringLiteral("Outcome: %1: %2").arg(outcomeText(row.outcome->kind), reason);
    }
    QStringList unit;
    if (row.unitId > 0)
        unit << QStringLiteral("Unit ID: ") + unitIdText(row.unitId);
    if (row.lineSpeed > 0)
        unit << QStringLiteral("speed: ") + lineSpeedText(row.lineSpeed);
    if (row.elapsedMs >= 0)
        unit << QStringLiteral("elapsed: ") + FlashMessages::elapsedText(row.elapsedMs);
    if (!unit.isEmpty()) {
        QString line = unit.join(QStringLiteral(", "));
        line[0] = line[0].toUpper();
        lines << line;
    }
    if (row.inRun)
        lines << QStringLiteral("Units: ") + countsText(row.counts);
    for (auto unitDone = row.units.crbegin(); unitDone != row.units.crend(); ++unitDone) {
        const UnitResult& result = unitDone->result;
        QString line = QStringLiteral("Unit %1: %2")
                           .arg(unitDone->sequence)
                           .arg(outcomeText(result.outcome.kind));
        if (result.finishedAt.isValid())
            line += QStringLiteral(" at ") +
                    result.finishedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        line += QStringLiteral(" after ") + FlashMessages::elapsedText(result.elapsedMs) +
                QStringLiteral(". ") + unitReasonText(result);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}
