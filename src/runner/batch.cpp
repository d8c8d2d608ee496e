// SPDX-License-Identifier: MIT
#include "runner/batch.h"

#include <QMetaObject>

#include <algorithm>

// Runs its ports side by side and passes their signals on with the port attached. The end has two
// steps: finished() once every port has stopped, and closed() once closeLines() was called and no
// line is still closing. A cancel starts a clock that limits the second step, whichever of
// cancel() and closeLines() comes first. Limit and timings are handed over in addPort(), so they
// have to be set before it.
Batch::Batch(const RunPlan& plan, Mode mode, QObject* parent)
    : QObject(parent)
    , m_plan(plan)
    , m_mode(mode) {
    if (mode == Mode::Station)
        m_plan.operation = Operation::Download;
    m_cut.setSingleShot(true);
    connect(&m_cut, &QTimer::timeout, this, &Batch::cutLines);
}

Batch::~Batch() {
    // The ports go before the members, so m_hub, whose address each run was given, outlives them.
    qDeleteAll(m_ports);
}

BatchPort* Batch::addPort(const UnitPort& port) {
    auto* batchPort = new BatchPort(port, m_plan, m_mode == Mode::Station);
    batchPort->setUnitLimit(m_limit);
    batchPort->setTimings(m_timings);
    batchPort->setUnitHold(m_hold);
    batchPort->run()->setReadinessHub(&m_hub);
    m_ports.append(batchPort);
    connect(batchPort, &BatchPort::stateChanged, this, [this, batchPort](BatchPort::State state) {
        Q_EMIT portStateChanged(batchPort, state);
    });
    connect(batchPort, &BatchPort::waiting, this,
            [this, batchPort](int sequence) { Q_EMIT waiting(batchPort, sequence); });
    connect(batchPort, &BatchPort::waitingForReplacement, this,
            [this, batchPort](int sequence) { Q_EMIT waitingForReplacement(batchPort, sequence); });
    connect(batchPort, &BatchPort::answered, this,
            [this, batchPort](int sequence) { Q_EMIT answered(batchPort, sequence); });
    connect(batchPort, &BatchPort::unitFinished, this,
            [this, batchPort](int sequence, const UnitResult& result) {
                // Anything but success counts, a canceled unit too. It is stored before the signal
                // goes on, so a slot that calls firstFailure() already finds it.
                if (!result.outcome.succeeded() && !m_firstFailure.port)
                    m_firstFailure = Failure{batchPort, sequence, result};
                Q_EMIT unitFinished(batchPort, sequence, result);
            });
    connect(batchPort, &BatchPort::stopped, this, &Batch::portStopped);
    connect(batchPort->run(), &UnitRun::linesClosed, this, &Batch::linesChanged);
    return batchPort;
}

void Batch::setUnitHold(const BatchPort::UnitHold& hold) {
    m_hold = hold;
    for (BatchPort* port : std::as_const(m_ports))
        port->setUnitHold(hold);
}

void Batch::start() {
    m_stopping = false;
    m_sinceCancel.invalidate();
    for (BatchPort* port : std::as_const(m_ports))
        port->start();
    portStopped(); // no port, or none with anything left to do
}

void Batch::stop() {
    m_stopping = true;
    for (BatchPort* port : std::as_const(m_ports))
        port->stop();
}

void Batch::cancel() {
    m_stopping = true;
    // A repeated cancel keeps the first one's clock and so does not lengthen the time the lines
    // get.
    if (!m_sinceCancel.isValid())
        m_sinceCancel.start();
    for (BatchPort* port : std::as_const(m_ports))
        port->cancel();
    armCut();
}

bool Batch::isRunning() const {
    // A port that is unavailable still counts as running, because it goes on trying.
    return std::any_of(m_ports.cbegin(), m_ports.cend(), [](const BatchPort* port) {
        return port->state() != BatchPort::State::Idle &&
               port->state() != BatchPort::State::Stopped;
    });
}

BatchCounts Batch::counts() const {
    BatchCounts counts;
    for (const BatchPort* port : m_ports)
        counts += port->counts();
    return counts;
}

Batch::Failure Batch::firstFailure() const {
    if (m_mode == Mode::Station)
        return m_firstFailure;
    for (BatchPort* port : m_ports) {
        // Once a single unit is told of, its port's sequence has already moved on, so unit 1
        // leaves 2 behind and one is taken off.
        if (port->finishedUnits() > 0 && !port->lastResult().outcome.succeeded())
            return Failure{port, port->sequence() - 1, port->lastResult()};
    }
    return Failure();
}

// finished() comes from the event loop, never from inside a port's own signal or a call.
void Batch::portStopped() {
    // Several ports that stop in the same turn share one queued call.
    if (isRunning() || m_finishQueued)
        return;
    m_finishQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_finishQueued = false;
            // Asked again because a port can run by now: in start(), a port whose limit is reached
            // stops at once, before the ports after it have started.
            if (!isRunning())
                Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

bool Batch::linesClosing() const {
    return std::any_of(m_ports.cbegin(), m_ports.cend(),
                       [](const BatchPort* port) { return port->run()->linesClosing(); });
}

void Batch::closeLines() {
    m_closing = true;
    if (!linesClosing()) {
        // Queued, so that closed() does not arrive inside the caller's own call.
        QMetaObject::invokeMethod(this, &Batch::linesChanged, Qt::QueuedConnection);
        return;
    }
    // A stop asked for before: the lines get their time from now.
    if (m_stopping && !m_sinceCancel.isValid())
        m_cut.start(CancelledCloseMs);
    armCut();
}

void Batch::armCut() {
    if (!m_closing || !m_sinceCancel.isValid())
        return;
    // Closing that begins 200 ms after the cancel leaves 300 ms; after 700 ms the result is
    // negative and becomes 0, a cut on the next turn of the event loop. A cut already due sooner
    // stays as it is.
    const qint64 left = CancelledCloseMs - m_sinceCancel.elapsed();
    if (!m_cut.isActive() || m_cut.remainingTime() > left)
        m_cut.start(int(qMax<qint64>(0, left)));
}

void Batch::cutLines() {
    for (BatchPort* port : std::as_const(m_ports))
        port->run()->cutLines();
    // Ends the closing even if no port signals; if one already has, m_closing is false and this
    // does nothing.
    linesChanged();
}

void Batch::linesChanged() {
    if (!m_closing || linesClosing())
        return;
    // Cleared before the signal, so each closing gives one closed() and a slot may call
    // closeLines() again.
    m_closing = false;
    m_cut.stop();
    Q_EMIT closed();
}
