// SPDX-License-Identifier: MIT
#include "runner/batchport.h"

#include "engine/serialflash.h"
#include "platform/rfc2217line.h"
#include "runner/runrecord.h"

#include <QPointer>

#include <memory>

namespace {

// The lines of one wait: a handful, bounded all the same.
constexpr int MaxHeldLines = 64;

} // namespace

BatchPort::BatchPort(const UnitPort& port, const RunPlan& plan, bool station, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_plan(plan)
    , m_station(station)
    , m_writeLog(plan.writeLog) {
    if (station)
        m_plan.operation = Operation::Download;
    RunPlan unitPlan = m_plan;
    // The port leaves the entry itself, before it tells of the unit, and a station's only for a
    // run that reached a unit.
    unitPlan.writeLog = false;
    m_run = std::make_unique<UnitRun>(port, unitPlan);
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, [this] { startRun(); });

    UnitRun* run = m_run.get();
    connect(run, &UnitRun::waitingForUnit, this, [this] { onWaitingForUnit(); });
    connect(run, &UnitRun::unitAnswered, this, [this] { onUnitAnswered(); });
    connect(run, &UnitRun::message, this, &BatchPort::onMessage);
    connect(run, &UnitRun::progress, this,
            [this](int block, int total) { Q_EMIT progress(m_sequence, block, total); });
    connect(run, &UnitRun::timing, this, [this](const QString& text) {
        // A station's wait starts its countdown again with every run of the engine: it tells
        // nothing there.
        if (!m_station || m_unitAnswered)
            Q_EMIT timing(m_sequence, text);
    });
    connect(run, &UnitRun::phaseChanged, this, &BatchPort::onPhase);
    connect(run, &UnitRun::finished, this, &BatchPort::onRunFinished);
    // The wait for silence after a failed unit runs the engine outside of any unit's run.
    connect(&run->engine(), &SerialFlash::RunFinished, this, [this](FlashOutcome outcome) {
        if (m_silenceRunning)
            onSilenceWaitFinished(outcome);
    });
}

BatchPort::~BatchPort() = default;

BatchCounts BatchPort::counts() const {
    BatchCounts counts = m_counts;
    if (m_state == State::Waiting)
        counts.waiting = 1;
    else if (hasUnit())
        counts.running = 1;
    return counts;
}

bool BatchPort::hasUnit() const {
    if (m_state == State::Idle || m_state == State::Stopped)
        return false;
    // A port that runs one unit has it from its start; a station's units begin as they answer.
    return m_station ? m_unitAnswered : m_run->isRunning();
}

qint64 BatchPort::unitElapsedMs() const {
    if (!m_station)
        return m_run->elapsedMs();
    return m_unitAnswered && m_unitClock.isValid() ? m_unitClock.elapsed() : 0;
}

void BatchPort::start() {
    if (m_state != State::Idle && m_state != State::Stopped)
        return;
    m_stop = Stop::None;
    if (m_station && m_limit > 0 && finishedUnits() >= m_limit) {
        setState(State::Stopped); // its number of units is done
        Q_EMIT stopped();
        return;
    }
    if (m_replacing)
        waitForReplacement(); // its failed unit has not been seen to go yet
    else
        beginWait();
    startRun();
}

// Begins the port's stop. Where no unit's run is under way (a unit still to be told of, a
// line waited on to fall silent, a pause between runs) the stop takes its course from here;
// true where a run is under way, and the caller decides what becomes of it.
bool BatchPort::beginStop() {
    if (m_holding) {
        setState(State::Stopping); // the port stops once its unit is told of
        return false;
    }
    if (m_silenceRunning) {
        setState(State::Stopping);
        m_run->engine().Execute(SerialFlash::CancelRequest);
        return false;
    }
    if (!m_run->isRunning()) {
        finish(); // a pause between runs
        return false;
    }
    setState(State::Stopping);
    return true;
}

void BatchPort::stop() {
    if (m_state == State::Idle || m_state == State::Stopped || m_stop != Stop::None)
        return;
    m_stop = Stop::Finish;
    if (!beginStop())
        return;
    // A wait ends at once; a unit's run goes on to its end.
    if (!m_unitAnswered)
        m_run->cancel();
}

void BatchPort::cancel() {
    if (m_state == State::Idle || m_state == State::Stopped || m_stop == Stop::Cancel)
        return;
    m_stop = Stop::Cancel;
    if (!beginStop())
        return;
    m_run->cancel();
}

// The port is ready for the next unit.
void BatchPort::beginWait() {
    setState(State::Waiting);
    Q_EMIT waiting(m_sequence);
}

// The last unit failed: the port waits for its line to fall silent.
void BatchPort::waitForReplacement() {
    m_replacing = true;
    setState(State::Waiting);
    Q_EMIT waitingForReplacement(m_sequence);
}

void BatchPort::startRun() {
    if (m_stop != Stop::None) {
        finish();
        return;
    }
    if (m_replacing) {
        SerialFlash& engine = m_run->engine();
        m_silenceRunning = true;
        engine.setFileName(m_run->plan().file);
        engine.startSilenceWait(m_timings.replaceSilenceMs);
        return;
    }
    m_unitAnswered = false;
    m_held.clear();
    m_run->start();
}

void BatchPort::onWaitingForUnit() {
    if (!m_unavailable || (m_run->phase() != UnitRun::Phase::Running && !m_silenceRunning))
        return;
    endAvailability();
    Q_EMIT availableAgain(m_sequence);
    if (m_stop != Stop::None)
        return;
    if (m_replacing)
        waitForReplacement();
    else
        beginWait();
}

void BatchPort::onSilenceWaitFinished(FlashOutcome outcome) {
    m_silenceRunning = false;
    if (m_stop != Stop::None) {
        finish();
        return;
    }
    if (outcome == FlashOutcome::Success) {
        // The failed unit has gone: the next one that answers is a new unit.
        m_replacing = false;
        ++m_sequence;
        beginWait();
        m_next.start(0);
        return;
    }
    // The port itself failed (its device is gone, the image cannot be read); once it can be
    // used again, the wait for silence goes on.
    const QString reason = m_run->engine().lineLostReason();
    portTrouble(reason.isEmpty() ? QStringLiteral("%1: the line failed.").arg(m_port.label)
                                 : reason);
}

void BatchPort::onUnitAnswered() {
    // The read-back of a verification waits for the same unit again: only the first answer
    // of a programming begins a unit.
    if (m_unitAnswered || m_run->phase() != UnitRun::Phase::Running)
        return;
    m_unitAnswered = true;
    m_unitClock.start();
    m_unitStart = QDateTime::currentDateTimeUtc();
    if (m_unavailable) {
        endAvailability();
        Q_EMIT availableAgain(m_sequence);
    }
    setState(m_stop == Stop::None ? State::Programming : State::Stopping);
    Q_EMIT answered(m_sequence);
    const QStringList held = std::exchange(m_held, {});
    for (const QString& text : held)
        Q_EMIT message(m_sequence, text);
}

void BatchPort::onMessage(const QString& text) {
    if (!m_station || m_unitAnswered) {
        Q_EMIT message(m_sequence, text);
        return;
    }
    if (m_held.size() < MaxHeldLines)
        m_held.append(text);
}

void BatchPort::onPhase(UnitRun::Phase phase) {
    if (m_station && !m_unitAnswered)
        return;
    if (phase == UnitRun::Phase::Verifying && m_stop == Stop::None)
        setState(State::Verifying);
    Q_EMIT phaseChanged(m_sequence, phase);
}

void BatchPort::onRunFinished(const UnitResult& result) {
    if (!m_station || m_unitAnswered) {
        unitDone(result);
        return;
    }
    m_held.clear();
    if (m_stop != Stop::None) {
        finish();
        return;
    }
    if (result.outcome.cause == FailureCause::NoResponse) {
        // The wait passed without a unit: wait again.
        m_next.start(0);
        return;
    }
    // No unit was reached and the wait did not run its course: the port itself failed (its
    // device could not be opened or was lost, or the image could not be read).
    portTrouble(result.lostReason.isEmpty() ? result.outcome.text : result.lostReason);
}

void BatchPort::unitDone(const UnitResult& result) {
    UnitResult unit = result;
    if (m_station) {
        unit.elapsedMs = m_unitClock.elapsed();
        unit.startedAt = m_unitStart;
    }
    if (m_writeLog && m_run->record())
        unit.logNotWritten = m_run->record()->writeLog(m_port.label).notWrittenText();
    if (!m_hold) {
        tellUnit(unit);
        return;
    }
    m_holding = true;
    QPointer<BatchPort> self(this);
    auto released = std::make_shared<bool>(false);
    m_hold(this, m_sequence, unit, [self, released, unit] {
        if (*released || !self)
            return;
        *released = true;
        self->m_holding = false;
        self->tellUnit(unit);
    });
}

void BatchPort::tellUnit(const UnitResult& unit) {
    m_counts.add(unit.outcome);
    m_lastResult = unit;
    const int done = m_sequence;
    m_unitAnswered = false;
    // A station's unit that failed may still be on the line: the next unit's number comes
    // once the line has fallen silent.
    const bool replace = m_station && unit.outcome.failed();
    if (!replace)
        ++m_sequence;
    Q_EMIT unitFinished(done, unit);
    if (!m_station || m_stop != Stop::None || (m_limit > 0 && finishedUnits() >= m_limit)) {
        finish();
        return;
    }
    if (replace)
        waitForReplacement();
    else
        beginWait();
    m_next.start(0);
}

void BatchPort::portTrouble(const QString& reason) {
    if (!m_unavailable) {
        m_unavailable = true;
        m_unavailableReason = reason;
        m_networkPauseMs = m_timings.networkFirstPauseMs;
        setState(State::Unavailable);
        Q_EMIT unavailable(m_sequence, reason);
    }
    int pause = m_timings.reopenPauseMs;
    if (isNetworkPortName(m_port.device)) {
        pause = m_networkPauseMs;
        m_networkPauseMs = qMin(m_timings.networkMaxPauseMs, m_networkPauseMs * 2);
    }
    m_next.start(pause);
    Q_EMIT retryScheduled(pause);
}

void BatchPort::endAvailability() {
    m_unavailable = false;
    m_unavailableReason.clear();
}

void BatchPort::finish() {
    m_next.stop();
    m_held.clear();
    m_unitAnswered = false;
    endAvailability();
    if (m_state == State::Stopped)
        return;
    setState(State::Stopped);
    Q_EMIT stopped();
}

void BatchPort::setState(State state) {
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}
