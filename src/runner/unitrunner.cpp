// SPDX-License-Identifier: MIT
#include "runner/unitrunner.h"

#include "runner/unitrun.h"

#include <QMetaObject>

#include <algorithm>

// Runs units side by side and merges their endings: startAll() raises one shared count, a unit's
// finished signal lowers it, and allFinished goes out at zero.
UnitRunner::UnitRunner(const RunPlan& plan, QObject* parent)
    : QObject(parent)
    , m_plan(plan) {}

UnitRunner::~UnitRunner() {
    // The units have no QObject parent; they are deleted here, while m_hub still exists.
    qDeleteAll(m_units);
}

UnitRun* UnitRunner::addUnit(const UnitPort& port) {
    auto* unit = new UnitRun(port, m_plan);
    unit->setReadinessHub(&m_hub);
    m_units.append(unit);
    connect(unit, &UnitRun::linesClosed, this, [this] {
        if (!linesClosing())
            Q_EMIT linesClosed();
    });
    connect(unit, &UnitRun::finished, this, [this, unit](const UnitResult& result) {
        // Lowered before unitFinished, so a handler that calls startAll() raises the count again
        // and holds back allFinished.
        --m_running;
        Q_EMIT unitFinished(unit, result);
        if (m_running == 0)
            Q_EMIT allFinished();
    });
    return unit;
}

void UnitRunner::startAll() {
    int started = 0;
    for (UnitRun* unit : std::as_const(m_units)) {
        if (unit->isRunning())
            continue;
        // Counted before start(), as a run may end inside that call.
        ++m_running;
        ++started;
        unit->start();
    }
    if (started == 0 && m_running == 0)
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT allFinished(); }, Qt::QueuedConnection);
}

void UnitRunner::cancelAll() {
    // A unit waiting for its verify answer finishes inside cancel(): with two such units the count
    // goes 2, 1, 0 before this returns.
    for (UnitRun* unit : std::as_const(m_units))
        unit->cancel();
}

bool UnitRunner::linesClosing() const {
    return std::any_of(m_units.cbegin(), m_units.cend(),
                       [](const UnitRun* unit) { return unit->linesClosing(); });
}

void UnitRunner::cutLines() {
    for (UnitRun* unit : std::as_const(m_units))
        unit->cutLines();
}

int UnitRunner::runningCount() const {
    return int(std::count_if(m_units.cbegin(), m_units.cend(),
                             [](const UnitRun* unit) { return unit->isRunning(); }));
}
