// SPDX-License-Identifier: MIT
#include "runner/unitrowmodel.h"

#include "imageinfo/verification.h"
#include "runner/batchport.h"
#include "runner/runrecord.h"

#include <QTimer>

#include <algorithm>

const QString UnitRowModel::ReadBackText = QStringLiteral("Verifying...Please wait.");
const QString UnitRowModel::StoppedText = QStringLiteral("Stopped.");

QString UnitRowModel::waitingText(int sequence) {
    return QStringLiteral("Waiting for unit %1.").arg(sequence);
}

QString UnitRowModel::replaceText(int sequence) {
    return QStringLiteral("Unit %1 failed: replace it.").arg(sequence);
}

QString UnitRowModel::unitLine(int sequence, const QString& text) {
    return QStringLiteral("Unit %1: %2").arg(sequence).arg(text);
}

QString unitCountsText(const UnitRow& row) {
    if (!row.inRun)
        return QString();
    return countsText(row.counts);
}

QString noAnswerText(qint64 ms) {
    return QStringLiteral("no answer for %1 s").arg(qMax<qint64>(0, ms) / 1000);
}

QString unitIdText(int unitId) {
    if (unitId <= 0)
        return QString();
    return QStringLiteral("0x") + QString::number(unitId, 16).toUpper().rightJustified(2, u'0');
}

QString lineSpeedText(int bitsPerSecond) {
    if (bitsPerSecond <= 0)
        return QString();
    return QString::number(bitsPerSecond) + QStringLiteral(" bit/s");
}

QString barText(const UnitRow& row) {
    switch (row.bar) {
    case UnitRow::Bar::Failed:
        return QStringLiteral("Failed at %1%").arg(row.barValue);
    case UnitRow::Bar::Canceled:
        return QStringLiteral("Canceled at %1%").arg(row.barValue);
    case UnitRow::Bar::Blank:
    case UnitRow::Bar::Drawn:
        break;
    }
    switch (row.barCaption) {
    case RunStatus::BarCaption::PleaseWait:
        return QStringLiteral("Please wait...");
    case RunStatus::BarCaption::Full:
        return QStringLiteral("100%");
    case RunStatus::BarCaption::Percentage:
        break;
    }
    return QString::number(row.barValue) + QLatin1Char('%');
}

namespace {

// The last unit's outcome text, and a lost log entry after it.
QString toldText(const UnitRow& row) {
    if (!row.outcome)
        return QString();
    if (row.logNotWritten.isEmpty())
        return row.outcome->text;
    return row.outcome->text + QLatin1Char(' ') + row.logNotWritten;
}

} // namespace

QString unitReasonText(const UnitResult& result) {
    if (result.lostReason.isEmpty() || result.outcome.text.contains(result.lostReason))
        return result.outcome.text;
    return result.outcome.text + QLatin1Char(' ') + result.lostReason;
}

QString outcomeLine(const UnitRow& row) {
    if (!row.outcome)
        return QString();
    return row.station ? UnitRowModel::unitLine(row.outcomeSequence, toldText(row)) : toldText(row);
}

UnitRowModel::UnitRowModel(QObject* parent)
    : QObject(parent)
    , m_elapsed(new QTimer(this)) {
    m_elapsed->setInterval(m_timings.elapsedIntervalMs);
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

void UnitRowModel::setTimings(const Timings& timings) {
    m_timings = timings;
    m_elapsed->setInterval(timings.elapsedIntervalMs);
}

void UnitRowModel::setRow(int index, const UnitRow& row) {
    const UnitRow::Transfer before = m_rows[index].transfer;
    const bool cycleBefore = m_rows[index].powerCycle;
    m_rows[index] = row;
    Q_EMIT rowChanged(index);
    if (row.transfer != before)
        Q_EMIT transfersChanged();
    if (row.powerCycle != cycleBefore)
        Q_EMIT powerCyclesChanged();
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

// The lines, progress and phases of each unit come from the port's run (one for the life of
// the port); a station's wait that passes without a unit is no unit, so its end is not taken
// as one.
void UnitRowModel::follow(int index, BatchPort* port) {
    unfollow(index);
    UnitRow fresh = freshRow(index);
    fresh.station = port->isStation();
    fresh.sequence = port->sequence();
    fresh.counts = port->counts();
    fresh.inRun = true;
    if (!fresh.station)
        fresh.elapsedMs = 0;
    setRow(index, fresh);

    Follower& follower = m_followers[index];
    follower.port = port;
    follower.estimate.reset();
    follower.lastBlockMs = -1;
    follower.connections
        << connect(port, &BatchPort::answered, this,
                   [this, index](int sequence) { onUnitStarted(index, sequence); })
        << connect(port, &BatchPort::message, this,
                   [this, index](int, const QString& text) { onMessage(index, text); })
        << connect(port, &BatchPort::progress, this,
                   [this, index](int, int block, int total) { onProgress(index, block, total); })
        << connect(port, &BatchPort::phaseChanged, this, [this, index] { onPhase(index); })
        << connect(port, &BatchPort::stateChanged, this, [this, index] { onStationState(index); })
        // A wait for a failed unit to be replaced, and the wait for the next unit after it,
        // keep the state Waiting.
        << connect(port, &BatchPort::waitingForReplacement, this,
                   [this, index] { onStationState(index); })
        << connect(port, &BatchPort::waiting, this, [this, index] { onStationState(index); })
        << connect(port, &BatchPort::unitFinished, this,
                   [this, index](int sequence, const UnitResult& result) {
                       onFinished(index, sequence, result);
                   });
    if (!m_elapsed->isActive())
        m_elapsed->start();
}

void UnitRowModel::unfollow(int index) {
    Follower& follower = m_followers[index];
    for (const QMetaObject::Connection& connection : std::as_const(follower.connections))
        disconnect(connection);
    follower.connections.clear();
    follower.port = nullptr;
}

qint64 UnitRowModel::elapsedOf(int index) const {
    const BatchPort* port = m_followers[index].port;
    return port ? port->unitElapsedMs() : m_rows[index].elapsedMs;
}

// A unit answered on a station row's port: the row's unit starts afresh; how the last one ended
// stays until this one's outcome replaces it.
void UnitRowModel::onUnitStarted(int index, int sequence) {
    const BatchPort* port = m_followers[index].port;
    if (!port || !port->isStation())
        return;
    UnitRow& row = m_rows[index];
    row.sequence = sequence;
    row.state.clear();
    row.bar = UnitRow::Bar::Blank;
    row.barCaption = RunStatus::BarCaption::Percentage;
    row.barValue = 0;
    row.elapsedMs = 0;
    row.timeLeft.clear();
    row.remainingMs = -1;
    row.silent = false;
    row.done = false;
    m_followers[index].estimate.reset();
    m_followers[index].lastBlockMs = -1;
    setTransfer(index, UnitRow::Transfer::None);
    setPowerCycle(index, false);
    if (!m_elapsed->isActive())
        m_elapsed->start();
    Q_EMIT rowChanged(index);
}

// Waiting, unavailable and stopped are told in the row's state line, waiting and stopped with
// the last unit's line after it, for a failure to be read while the next unit is connected and
// after the port stopped; a unit's own lines come while it is programmed.
void UnitRowModel::onStationState(int index) {
    const BatchPort* port = m_followers[index].port;
    if (!port || !port->isStation())
        return;
    UnitRow& row = m_rows[index];
    row.sequence = port->sequence();
    const QString last = row.outcome ? QLatin1Char(' ') + outcomeLine(row) : QString();
    switch (port->state()) {
    case BatchPort::State::Waiting:
        if (port->awaitingReplacement() && row.outcome)
            row.state = replaceText(port->sequence()) + QLatin1Char(' ') + toldText(row);
        else
            row.state = waitingText(port->sequence()) + last;
        break;
    case BatchPort::State::Unavailable:
        row.state = port->unavailableReason();
        break;
    case BatchPort::State::Stopped:
        row.state = StoppedText + last;
        break;
    default:
        return;
    }
    row.timeLeft.clear();
    row.remainingMs = -1;
    row.silent = false;
    setTransfer(index, UnitRow::Transfer::None);
    setPowerCycle(index, false);
    Q_EMIT rowChanged(index);
}

void UnitRowModel::stopFollowing() {
    for (int i = 0; i < int(m_followers.size()); ++i)
        unfollow(i);
    m_elapsed->stop();
}

// While the unit is programmed its row shows the engine's lines; a verification shows its own
// (the power-cycle request, the read-back reaching the unit), not the read-back's engine lines.
void UnitRowModel::onMessage(int index, const QString& text) {
    const BatchPort* port = m_followers[index].port;
    if (!port)
        return;
    const UnitRun* unit = port->run();
    UnitRow& row = m_rows[index];
    if (unit->phase() == UnitRun::Phase::Running && !text.trimmed().isEmpty())
        row.state = text;
    row.elapsedMs = elapsedOf(index);
    takeBar(index);
    Q_EMIT rowChanged(index);
}

// Contact: the line speed, and the identification byte when the run asked for one.
void UnitRowModel::takeContact(int index) {
    BatchPort* port = m_followers[index].port;
    if (!port)
        return;
    UnitRow& row = m_rows[index];
    row.lineSpeed = port->run()->engine().lineSpeed();
    row.unitId = port->run()->engine().unitId();
}

void UnitRowModel::onProgress(int index, int block, int total) {
    Follower& follower = m_followers[index];
    if (!follower.port)
        return;
    const UnitRun* unit = follower.port->run();
    UnitRow& row = m_rows[index];
    const bool verifying = unit->phase() == UnitRun::Phase::Verifying;
    const UnitRow::Bar bar = row.bar;
    const RunStatus::BarCaption caption = row.barCaption;
    const int value = row.barValue;
    const bool silent = row.silent;
    bool changed = false;
    row.elapsedMs = elapsedOf(index);
    if (block == 0) {
        // Contact: the transfer begins.
        if (verifying) {
            row.state = ReadBackText;
            setPowerCycle(index, false);
        } else {
            takeContact(index);
        }
        setTransfer(index, verifying ? UnitRow::Transfer::Reading : UnitRow::Transfer::Programming);
        follower.estimate.reset();
        follower.lastBlockMs = -1;
        changed = true;
    } else {
        follower.lastBlockMs = row.elapsedMs;
        row.silent = false;
    }
    follower.estimate.progress(block, total, row.elapsedMs);
    // The time left is brought up to date with the elapsed time; the first estimate at once.
    if (row.remainingMs < 0 || silent)
        changed = takeTimeLeft(index) || changed;
    takeBar(index);
    // Blocks come far faster than the bar moves: only what shows is told.
    if (changed || row.bar != bar || row.barCaption != caption || row.barValue != value ||
        row.silent != silent)
        Q_EMIT rowChanged(index);
}

// The estimate of the current transfer, or how long its blocks have stopped; whether the text
// changed.
bool UnitRowModel::takeTimeLeft(int index) {
    Follower& follower = m_followers[index];
    UnitRow& row = m_rows[index];
    const QString before = row.timeLeft;
    row.silent = false;
    row.silentMs = 0;
    if (row.transfer == UnitRow::Transfer::None || row.done) {
        row.timeLeft.clear();
        row.remainingMs = -1;
        return row.timeLeft != before;
    }
    const qint64 quiet = follower.lastBlockMs < 0 ? 0 : row.elapsedMs - follower.lastBlockMs;
    // The last block of some images may take its unit a while, and the run says so itself.
    if (quiet >= m_timings.silentAfterMs && row.barCaption != RunStatus::BarCaption::PleaseWait) {
        row.silent = true;
        row.silentMs = quiet;
        row.timeLeft = noAnswerText(quiet);
    } else {
        row.timeLeft = follower.estimate.text();
    }
    // A unit that does not answer has no time left to tell.
    row.remainingMs =
        follower.estimate.ready() && !row.silent ? follower.estimate.remainingMs() : -1;
    return row.timeLeft != before;
}

void UnitRowModel::onPhase(int index) {
    Follower& follower = m_followers[index];
    if (!follower.port)
        return;
    const UnitRun* unit = follower.port->run();
    UnitRow& row = m_rows[index];
    if (unit->phase() == UnitRun::Phase::Verifying) {
        row.state = Verification::PowerCycleText;
        follower.estimate.reset();
        follower.lastBlockMs = -1;
        row.timeLeft.clear();
        row.remainingMs = -1;
        row.silent = false;
        setPowerCycle(index, true);
    } else {
        setPowerCycle(index, false);
    }
    setTransfer(index, UnitRow::Transfer::None);
    Q_EMIT rowChanged(index);
}

void UnitRowModel::onFinished(int index, int sequence, const UnitResult& result) {
    const BatchPort* port = m_followers[index].port;
    UnitRow& row = m_rows[index];
    if (port)
        row.counts = port->counts();
    row.done = true;
    row.outcome = result.outcome;
    row.outcomeSequence = sequence;
    row.logNotWritten = result.logNotWritten;
    row.state = toldText(row);
    row.elapsedMs = result.elapsedMs;
    row.timeLeft.clear();
    row.remainingMs = -1;
    row.silent = false;
    if (result.lineSpeed > 0)
        row.lineSpeed = result.lineSpeed;
    if (result.unitId > 0)
        row.unitId = result.unitId;
    if (row.units.size() >= UnitRow::MaxUnitsKept)
        row.units.removeFirst();
    row.units.append(UnitEntry{sequence, result});
    takeBar(index);
    setTransfer(index, UnitRow::Transfer::None);
    setPowerCycle(index, false);
    Q_EMIT rowChanged(index);
}

// The bar as the run status of the unit's record has it, by the rules of the main window's
// while the unit runs: blank (at 0) until it takes part, then its percentage. Once the unit
// failed or was canceled the bar stays at the point where the run stopped, in its own look.
void UnitRowModel::takeBar(int index) {
    const BatchPort* port = m_followers[index].port;
    const RunRecord* record = port ? port->run()->record() : nullptr;
    if (!record)
        return;
    const RunStatus& status = record->status();
    UnitRow& row = m_rows[index];
    row.barCaption = status.barCaption();
    row.barValue = status.barValue();
    if (row.done && row.outcome && !row.outcome->succeeded()) {
        row.bar = row.outcome->canceled() ? UnitRow::Bar::Canceled : UnitRow::Bar::Failed;
        return;
    }
    row.bar =
        status.barLook() == RunStatus::BarLook::Drawn ? UnitRow::Bar::Drawn : UnitRow::Bar::Blank;
    if (row.bar == UnitRow::Bar::Blank)
        row.barValue = 0; // nothing is drawn: nothing is told
}

void UnitRowModel::setTransfer(int index, UnitRow::Transfer transfer) {
    if (m_rows[index].transfer == transfer)
        return;
    m_rows[index].transfer = transfer;
    Q_EMIT transfersChanged();
}

void UnitRowModel::setPowerCycle(int index, bool waiting) {
    if (m_rows[index].powerCycle == waiting)
        return;
    m_rows[index].powerCycle = waiting;
    Q_EMIT powerCyclesChanged();
}

int UnitRowModel::powerCycleCount() const {
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(),
                             [](const UnitRow& row) { return row.powerCycle; }));
}

int UnitRowModel::transferCount(UnitRow::Transfer kind) const {
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(),
                             [kind](const UnitRow& row) { return row.transfer == kind; }));
}

void UnitRowModel::tick() {
    bool running = false;
    for (int i = 0; i < count(); ++i) {
        const BatchPort* port = m_followers[i].port;
        if (!port)
            continue;
        // A station port that waits keeps the clock going for its next unit.
        if (port->state() != BatchPort::State::Stopped)
            running = true;
        if (!port->hasUnit())
            continue;
        m_rows[i].elapsedMs = elapsedOf(i);
        takeTimeLeft(i);
        Q_EMIT rowChanged(i);
    }
    if (!running)
        m_elapsed->stop();
}
