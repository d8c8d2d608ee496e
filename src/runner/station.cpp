// SPDX-License-Identifier: MIT
#include "runner/station.h"

#include "runner/unitrun.h"

#include <QMetaObject>

#include <algorithm>

// Runs a set of ports side by side and passes their signals on as its own, each with the port it
// came from. addPort() hands a port the plan, limit, timings and shared hub as they are at that
// moment, so those are set first. start(), stop() and cancel() go to every port in turn, and
// portStopped() turns the last port's stop into one finished().
Station::Station(const RunPlan& plan, QObject* parent)
    : QObject(parent)
    , m_plan(plan) {
    m_plan.operation = Operation::Download;
}

Station::~Station() {
    // The ports are created without a parent, so they are deleted here, while m_hub, which their
    // runs point to, still exists.
    qDeleteAll(m_ports);
}

StationPort* Station::addPort(const UnitPort& port) {
    auto* stationPort = new StationPort(port, m_plan);
    stationPort->setUnitLimit(m_limit);
    stationPort->setTimings(m_timings);
    stationPort->run()->setReadinessHub(&m_hub);
    m_ports.append(stationPort);
    connect(stationPort, &StationPort::stateChanged, this,
            [this, stationPort](StationPort::State state) {
                Q_EMIT portStateChanged(stationPort, state);
            });
    connect(stationPort, &StationPort::unitFinished, this,
            [this, stationPort](int sequence, const UnitResult& result) {
                // A null port means that no failure is stored yet, so later ones do not replace
                // the first. It is stored before the signal, so a slot can already read
                // firstFailure().
                if (!result.outcome.succeeded() && !m_firstFailure.port)
                    m_firstFailure = Failure{stationPort, sequence, result};
                Q_EMIT unitFinished(stationPort, sequence, result);
            });
    connect(stationPort, &StationPort::stopped, this, &Station::portStopped);
    return stationPort;
}

void Station::start() {
    m_stopping = false;
    for (StationPort* port : std::as_const(m_ports))
        port->start();
    portStopped(); // no port, or none with anything left to do
}

void Station::stop() {
    // Set before the loop, so a slot that runs during it already sees isStopping() as true.
    m_stopping = true;
    for (StationPort* port : std::as_const(m_ports))
        port->stop();
}

void Station::cancel() {
    m_stopping = true;
    for (StationPort* port : std::as_const(m_ports))
        port->cancel();
}

bool Station::isRunning() const {
    return std::any_of(m_ports.cbegin(), m_ports.cend(), [](const StationPort* port) {
        return port->state() != StationPort::State::Idle &&
               port->state() != StationPort::State::Stopped;
    });
}

BatchCounts Station::counts() const {
    BatchCounts counts;
    for (const StationPort* port : m_ports)
        counts += port->counts();
    return counts;
}

// finished() comes from the event loop, never from inside a port's own signal or a call.
void Station::portStopped() {
    // Several ports that stop before the event loop runs again share one queued call.
    if (isRunning() || m_finishQueued)
        return;
    m_finishQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_finishQueued = false;
            // Asked again because start() may have been called since this was queued; the next
            // stop then queues its own call.
            if (!isRunning())
                Q_EMIT finished();
        },
        Qt::QueuedConnection);
}
