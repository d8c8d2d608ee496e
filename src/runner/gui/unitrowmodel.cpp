// SPDX-License-Identifier: MIT
#include "runner/gui/unitrowmodel.h"

#include "imageinfo/verification.h"
#include "runner/runrecord.h"
#include "runner/unitrun.h"

#include <QTimer>

#include <algorithm>

const QString UnitRowModel::ReadBackText = QStringLiteral("Verifying...Please wait.");

OutcomeKind outcomeKindOf(UnitOutcome outcome) {
    switch (outcome) {
    case UnitOutcome::Success:
        return OutcomeKind::Succeeded;
    case UnitOutcome::Cancelled:
        return OutcomeKind::Canceled;
    default:
        return OutcomeKind::Failed;
    }
}

QString outcomeText(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Succeeded:
        return QStringLiteral("Succeeded");
    case OutcomeKind::Canceled:
        return QStringLiteral("Canceled");
    case OutcomeKind::Failed:
        break;
    }
    return QStringLiteral("Failed");
}

UnitRowModel::UnitRowModel(QObject* parent)
    : QObject(parent)
    , m_elapsed(new QTimer(this)) {
    m_elapsed->setInterval(ElapsedIntervalMs);
    connect(m_elapsed, &QTimer::timeout, this, &UnitRowModel::tick);
}

UnitRowModel::~UnitRowModel() {
    stopFollowing();
}

void UnitRowModel::setRows(const QList<UnitRow>& rows) {
    stopFollowing();
    m_rows = rows;
    m_followers = QList<Follower>(rows.size());
    Q_EMIT rowsReset();
}

void UnitRowModel::addRow(const UnitRow& row) {
    m_rows.append(row);
    m_followers.append(Follower());
    Q_EMIT rowsReset();
}

void UnitRowModel::setRow(int index, const UnitRow& row) {
    const UnitRow::Transfer before = m_rows[index].transfer;
    m_rows[index] = row;
    Q_EMIT rowChanged(index);
    if (row.transfer != before)
        Q_EMIT transfersChanged();
}

void UnitRowModel::setTicked(int index, bool ticked) {
    if (m_rows[index].ticked == ticked)
        return;
    m_rows[index].ticked = ticked;
    Q_EMIT rowChanged(index);
}

QList<int> UnitRowModel::tickedRows() const {
    QList<int> ticked;
    for (int i = 0; i < count(); ++i) {
        if (m_rows[i].ticked)
            ticked << i;
    }
    return ticked;
}

void UnitRowModel::clearRuns() {
    stopFollowing();
    for (int i = 0; i < count(); ++i) {
        UnitRow fresh;
        fresh.port = m_rows[i].port;
        fresh.name = m_rows[i].name;
        fresh.ticked = m_rows[i].ticked;
        setRow(i, fresh);
    }
}

void UnitRowModel::follow(int index, UnitRun* unit) {
    unfollow(index);
    UnitRow fresh;
    fresh.port = m_rows[index].port;
    fresh.name = m_rows[index].name;
    fresh.ticked = m_rows[index].ticked;
    fresh.elapsedMs = 0;
    setRow(index, fresh);

    Follower& follower = m_followers[index];
    follower.unit = unit;
    follower.estimate.reset();
    follower.connections
        << connect(unit, &UnitRun::message, this,
                   [this, index](const QString& text) { onMessage(index, text); })
        << connect(unit, &UnitRun::progress, this,
                   [this, index](int block, int total) { onProgress(index, block, total); })
        << connect(unit, &UnitRun::phaseChanged, this, [this, index] { onPhase(index); })
        << connect(unit, &UnitRun::finished, this,
                   [this, index](const UnitResult& result) { onFinished(index, result); });
    if (!m_elapsed->isActive())
        m_elapsed->start();
}

void UnitRowModel::unfollow(int index) {
    Follower& follower = m_followers[index];
    for (const QMetaObject::Connection& connection : std::as_const(follower.connections))
        disconnect(connection);
    follower.connections.clear();
    follower.unit = nullptr;
}

void UnitRowModel::stopFollowing() {
    for (int i = 0; i < int(m_followers.size()); ++i)
        unfollow(i);
    m_elapsed->stop();
}

// While the unit is programmed its row shows the engine's lines; a verification shows its own
// (the power-cycle request, the read-back reaching the unit), not the read-back's engine lines.
void UnitRowModel::onMessage(int index, const QString& text) {
    const UnitRun* unit = m_followers[index].unit;
    if (!unit)
        return;
    UnitRow& row = m_rows[index];
    if (unit->phase() == UnitRun::Phase::Running && !text.trimmed().isEmpty())
        row.state = text;
    row.elapsedMs = unit->elapsedMs();
    takeBar(index);
    Q_EMIT rowChanged(index);
}

void UnitRowModel::onProgress(int index, int block, int total) {
    Follower& follower = m_followers[index];
    const UnitRun* unit = follower.unit;
    if (!unit)
        return;
    UnitRow& row = m_rows[index];
    const bool verifying = unit->phase() == UnitRun::Phase::Verifying;
    if (block == 0) {
        // Contact: the transfer begins.
        if (verifying)
            row.state = ReadBackText;
        setTransfer(index, verifying ? UnitRow::Transfer::Reading : UnitRow::Transfer::Programming);
    }
    row.elapsedMs = unit->elapsedMs();
    follower.estimate.progress(block, total, row.elapsedMs);
    row.timeLeft = follower.estimate.text();
    takeBar(index);
    Q_EMIT rowChanged(index);
}

void UnitRowModel::onPhase(int index) {
    Follower& follower = m_followers[index];
    const UnitRun* unit = follower.unit;
    if (!unit)
        return;
    UnitRow& row = m_rows[index];
    if (unit->phase() == UnitRun::Phase::Verifying) {
        row.state = Verification::PowerCycleText;
        follower.estimate.reset();
        row.timeLeft.clear();
    }
    setTransfer(index, UnitRow::Transfer::None);
    Q_EMIT rowChanged(index);
}

void UnitRowModel::onFinished(int index, const UnitResult& result) {
    UnitRow& row = m_rows[index];
    row.state = result.text;
    row.done = true;
    row.outcome = result.outcome;
    row.elapsedMs = result.elapsedMs;
    row.timeLeft.clear();
    takeBar(index);
    setTransfer(index, UnitRow::Transfer::None);
    Q_EMIT rowChanged(index);
}

// The bar as the run status of the unit's record has it, by the rules of the main window's.
void UnitRowModel::takeBar(int index) {
    const UnitRun* unit = m_followers[index].unit;
    const RunRecord* record = unit ? unit->record() : nullptr;
    if (!record)
        return;
    const RunStatus& status = record->status();
    UnitRow& row = m_rows[index];
    row.barLook = status.barLook();
    row.barCaption = status.barCaption();
    row.barValue = status.barValue();
}

void UnitRowModel::setTransfer(int index, UnitRow::Transfer transfer) {
    if (m_rows[index].transfer == transfer)
        return;
    m_rows[index].transfer = transfer;
    Q_EMIT transfersChanged();
}

int UnitRowModel::transferCount(UnitRow::Transfer kind) const {
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(),
                             [kind](const UnitRow& row) { return row.transfer == kind; }));
}

void UnitRowModel::tick() {
    bool running = false;
    for (int i = 0; i < count(); ++i) {
        const UnitRun* unit = m_followers[i].unit;
        if (!unit || !unit->isRunning())
            continue;
        running = true;
        m_rows[i].elapsedMs = unit->elapsedMs();
        Q_EMIT rowChanged(i);
    }
    if (!running)
        m_elapsed->stop();
}
