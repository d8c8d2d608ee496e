// SPDX-License-Identifier: MIT
#include "runner/batchsummary.h"

#include <QStringList>

namespace BatchSummary {

namespace {

// "COM3, COM7", or the first MaxNamesShown and "and 4 more".
QString namesText(const QStringList& names) {
    if (names.size() <= MaxNamesShown)
        return names.join(QStringLiteral(", "));
    return names.mid(0, MaxNamesShown).join(QStringLiteral(", ")) +
           QStringLiteral(" and %1 more").arg(names.size() - MaxNamesShown);
}

QString failedPart(int failed, int all, const QStringList& names) {
    return QStringLiteral("%1 of %2 units failed: %3").arg(failed).arg(all).arg(namesText(names));
}

QString canceledPart(int canceled, int all, const QStringList& names) {
    return QStringLiteral("%1 of %2 units canceled: %3")
        .arg(canceled)
        .arg(all)
        .arg(namesText(names));
}

} // namespace

Outcome outcome(const QList<UnitRow>& rows, bool station) {
    QStringList failed;
    QStringList canceled;
    BatchCounts counts;
    for (const UnitRow& row : rows) {
        if (!row.inRun)
            continue;
        counts += row.counts;
        for (const UnitEntry& unit : row.units) {
            const QString name =
                station ? QStringLiteral("%1 unit %2").arg(row.port.label).arg(unit.sequence)
                        : row.port.label;
            if (unit.result.outcome.failed())
                failed << name;
            else if (unit.result.outcome.canceled())
                canceled << name;
        }
    }
    // The counts cover every unit; the names only those the rows still keep.
    const int all = counts.finished();
    const int failures = qMax(counts.failed, int(failed.size()));
    const int cancels = qMax(counts.canceled, int(canceled.size()));
    Outcome result;
    if (failures > 0) {
        result.kind = OutcomeKind::Failed;
        result.text = failedPart(failures, all, failed);
        if (cancels > 0)
            result.text +=
                QStringLiteral("; %1 canceled: %2").arg(cancels).arg(namesText(canceled));
    } else if (cancels > 0 && cancels < all) {
        result.kind = OutcomeKind::Canceled;
        result.text = canceledPart(cancels, all, canceled);
    } else if (cancels > 0) {
        result.kind = OutcomeKind::Canceled;
        if (station)
            result.text = all == 1 ? QStringLiteral("1 unit canceled")
                                   : QStringLiteral("all %1 units canceled").arg(all);
        else
            result.text = all == 1 ? QStringLiteral("The unit was canceled")
                                   : QStringLiteral("All %1 units canceled").arg(all);
    } else if (all == 0) {
        result.kind = OutcomeKind::Canceled;
        result.text = station ? QStringLiteral("no unit was programmed")
                              : QStringLiteral("No unit was programmed");
    } else if (station) {
        result.text = all == 1 ? QStringLiteral("1 unit succeeded")
                               : QStringLiteral("all %1 units succeeded").arg(all);
    } else {
        result.text = all == 1 ? QStringLiteral("The unit succeeded")
                               : QStringLiteral("All %1 units succeeded").arg(all);
    }
    // A station ends when it is stopped: its line says so first.
    if (station)
        result.text = QStringLiteral("Stopped: ") + result.text;
    return result;
}

double progress(const QList<UnitRow>& rows, bool verify) {
    double sum = 0;
    int units = 0;
    for (const UnitRow& row : rows) {
        if (!row.inRun)
            continue;
        ++units;
        if (row.done) {
            sum += 1;
            continue;
        }
        const double bar =
            row.bar == UnitRow::Bar::Blank ? 0 : qBound(0, row.barValue, 100) / 100.0;
        switch (row.transfer) {
        case UnitRow::Transfer::Programming:
            sum += verify ? bar / 2 : bar;
            break;
        case UnitRow::Transfer::Reading:
            sum += 0.5 + bar / 2;
            break;
        case UnitRow::Transfer::None:
            // Between the transfers (the power cycle) the programming is done.
            if (row.powerCycle)
                sum += verify ? 0.5 : 1;
            break;
        }
    }
    return units == 0 ? -1 : sum / units;
}

qint64 remainingMs(const QList<UnitRow>& rows) {
    qint64 longest = -1;
    for (const UnitRow& row : rows) {
        if (!row.inRun || row.transfer == UnitRow::Transfer::None)
            continue;
        if (row.remainingMs < 0)
            return -1;
        longest = qMax(longest, row.remainingMs);
    }
    return longest;
}

QString countsLine(const BatchCounts& counts, int powerCycles) {
    QString line = QStringLiteral("%1 passed, %2 failed, %3 canceled, %4 running, %5 waiting")
                       .arg(counts.passed)
                       .arg(counts.failed)
                       .arg(counts.canceled)
                       .arg(counts.running)
                       .arg(counts.waiting);
    if (powerCycles == 1)
        line += QStringLiteral(", 1 waits for its power cycle");
    else if (powerCycles > 1)
        line += QStringLiteral(", %1 wait for their power cycle").arg(powerCycles);
    return line;
}

QString remainingText(qint64 ms) {
    const qint64 seconds = qMax<qint64>(0, (ms + 500) / 1000);
    QString clock = QStringLiteral("%1:%2")
                        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds >= 3600)
        clock = QString::number(seconds / 3600) + QLatin1Char(':') + clock;
    return QStringLiteral("about %1 left").arg(clock);
}

QString silentText(const QList<UnitRow>& rows) {
    QStringList silent;
    int more = 0;
    for (const UnitRow& row : rows) {
        if (!row.inRun || !row.silent)
            continue;
        if (silent.size() < MaxNamesShown)
            silent << QStringLiteral("%1 for %2 s").arg(row.port.label).arg(row.silentMs / 1000);
        else
            ++more;
    }
    if (silent.isEmpty())
        return QString();
    QString text = QStringLiteral("no answer from ") + silent.join(QStringLiteral(", "));
    if (more > 0)
        text += QStringLiteral(" and %1 more").arg(more);
    return text;
}

} // namespace BatchSummary
