// SPDX-License-Identifier: MIT
#include "runner/gui/unitrowmodel.h"

#include "imageinfo/verification.h"
#include "runner/runrecord.h"
#include "runner/stationport.h"
#include "runner/unitrun.h"

#include <QTimer>

#include <algorithm>

const QString UnitRowModel::ReadBackText = QStringLiteral("Verifying...Please wait.");
const QString UnitRowModel::StoppedText = QStringLiteral("Stopped.");

QString UnitRowModel::waitingText(int sequence) {
    return QStringLiteral("Waiting for unit %1.").arg(sequence);
}

QString unitCountsText(const UnitRow& row) {
    if (!row.station)
        return QString();
    return countsText(row.counts);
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
    for (int i = 0; i < count(); ++i)
        setRow(i, freshRow(i));
}

// The row's port and choice, nothing of a unit.
UnitRow UnitRowModel::freshRow(int index) const {
    UnitRow fresh;
    fresh.port = m_rows[index].port;
    fresh.name = m_rows[index].name;
    fresh.ticked = m_rows[index].ticked;
    return fresh;
}

void UnitRowModel::follow(int index, UnitRun* unit) {
    unfollow(index);
    UnitRow fresh = freshRow(index);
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

// The lines, progress and phases of each unit come from the port's run (one for the life of
// the port); a wait that passes without a unit is no unit, so its end is not taken as one.
void UnitRowModel::followStation(int index, StationPort* port) {
    unfollow(index);
    UnitRow fresh = freshRow(index);
    fresh.station = true;
    fresh.sequence = port->sequence();
    fresh.counts = port->counts();
    setRow(index, fresh);

    Follower& follower = m_followers[index];
    follower.station = port;
    follower.unit = port->run();
    follower.estimate.reset();
    follower.connections
        << connect(port, &StationPort::unitStarted, this,
                   [this, index](int sequence) { onUnitStarted(index, sequence); })
        << connect(port, &StationPort::message, this,
                   [this, index](int, const QString& text) { onMessage(index, text); })
        << connect(port, &StationPort::progress, this,
                   [this, index](int, int block, int total) { onProgress(index, block, total); })
        << connect(port, &StationPort::stateChanged, this, [this, index] { onStationState(index); })
        << connect(port, &StationPort::unitFinished, this,
                   [this, index](int, const UnitResult& result) { onStationUnit(index, result); });
    if (follower.unit) {
        follower.connections << connect(follower.unit, &UnitRun::phaseChanged, this, [this, index] {
            const StationPort* station = m_followers[index].station;
            if (station && station->hasUnit())
                onPhase(index);
        });
    }
    if (!m_elapsed->isActive())
        m_elapsed->start();
}

void UnitRowModel::unfollow(int index) {
    Follower& follower = m_followers[index];
    for (const QMetaObject::Connection& connection : std::as_const(follower.connections))
        disconnect(connection);
    follower.connections.clear();
    follower.unit = nullptr;
    follower.station = nullptr;
}

qint64 UnitRowModel::elapsedOf(int index) const {
    const Follower& follower = m_followers[index];
    if (follower.station)
        return follower.station->unitElapsedMs();
    return follower.unit ? follower.unit->elapsedMs() : m_rows[index].elapsedMs;
}

// A unit answered on a station row's port: the row's unit starts afresh.
void UnitRowModel::onUnitStarted(int index, int sequence) {
    UnitRow& row = m_rows[index];
    row.sequence = sequence;
    row.state.clear();
    row.barLook = RunStatus::BarLook::Blank;
    row.barCaption = RunStatus::BarCaption::Percentage;
    row.barValue = 0;
    row.elapsedMs = 0;
    row.timeLeft.clear();
    row.done = false;
    row.outcome = UnitOutcome();
    m_followers[index].estimate.reset();
    setTransfer(index, UnitRow::Transfer::None);
    if (!m_elapsed->isActive())
        m_elapsed->start();
    Q_EMIT rowChanged(index);
}

// Waiting, unavailable and stopped are told in the row's state line; a unit's own lines come
// while it is programmed.
void UnitRowModel::onStationState(int index) {
    const StationPort* port = m_followers[index].station;
    if (!port)
        return;
    UnitRow& row = m_rows[index];
    row.sequence = port->sequence();
    switch (port->state()) {
    case StationPort::State::Waiting:
        // The last unit's line stays after the wait, for a failure to be read while the next
        // unit is connected.
        row.state = row.done ? QStringLiteral("%1 Unit %2: %3")
                                   .arg(waitingText(port->sequence()))
                                   .arg(port->sequence() - 1)
                                   .arg(m_followers[index].lastUnitText)
                             : waitingText(port->sequence());
        break;
    case StationPort::State::Unavailable:
        row.state = port->unavailableReason();
        break;
    case StationPort::State::Stopped:
        row.state = StoppedText;
        break;
    default:
        return;
    }
    row.timeLeft.clear();
    setTransfer(index, UnitRow::Transfer::None);
    Q_EMIT rowChanged(index);
}

void UnitRowModel::onStationUnit(int index, const UnitResult& result) {
    m_followers[index].lastUnitText = result.outcome.text;
    if (const StationPort* port = m_followers[index].station)
        m_rows[index].counts = port->counts();
    onFinished(index, result);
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
    row.elapsedMs = elapsedOf(index);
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
    row.elapsedMs = elapsedOf(index);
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
    row.state = result.outcome.text;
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
        if (const StationPort* port = m_followers[i].station) {
            // A station port that waits keeps the clock going for its next unit.
            if (port->state() != StationPort::State::Stopped)
                running = true;
            if (!port->hasUnit())
                continue;
        } else {
            const UnitRun* unit = m_followers[i].unit;
            if (!unit || !unit->isRunning())
                continue;
            running = true;
        }
        m_rows[i].elapsedMs = elapsedOf(i);
        Q_EMIT rowChanged(i);
    }
    if (!running)
        m_elapsed->stop();
}
