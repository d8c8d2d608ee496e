// SPDX-License-Identifier: MIT
#pragma once

#include "platform/readinesshub.h"
#include "runner/runplan.h"

#include <QList>
#include <QObject>

class UnitRun;

// Several units run with one plan at the same time, each with its own engine in the one
// event loop: a slow, failing or unplugged unit never holds up or stops the others.
class UnitRunner : public QObject {
    Q_OBJECT

public:
    explicit UnitRunner(const RunPlan& plan, QObject* parent = nullptr);
    ~UnitRunner() override;

    const RunPlan& plan() const { return m_plan; }

    // Adds a unit on `port`; the runner owns it. Ports are not checked here: PortResolver
    // gives each its own label and device.
    UnitRun* addUnit(const UnitPort& port);
    const QList<UnitRun*>& units() const { return m_units; }

    // Starts every unit that is not running, all in the same turn of the event loop.
    // allFinished() follows from the event loop when the last one is done (at once, from the
    // event loop, when there is none).
    void startAll();
    // Cancels every running unit; each still gets its reboot request.
    void cancelAll();
    int runningCount() const;
    // True while a unit's line still ends its connection in the background (a network port
    // whose server has not yet closed its end); linesClosed() follows when none does any more.
    bool linesClosing() const;
    // Ends those endings at once, for a program that cannot wait for them.
    void cutLines();
    bool isRunning() const { return runningCount() > 0; }

Q_SIGNALS:
    void unitFinished(UnitRun* unit, const UnitResult& result);
    void allFinished();
    void linesClosed();

private:
    RunPlan m_plan;
    // Watches the units' local devices: with dozens of them, the event loop watching each
    // one itself would cost more than all the rest of the run.
    ReadinessHub m_hub;
    QList<UnitRun*> m_units;
    int m_running = 0;
};
