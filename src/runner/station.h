// SPDX-License-Identifier: MIT
#pragma once

#include "platform/readinesshub.h"
#include "runner/runplan.h"
#include "runner/stationport.h"

#include <QList>
#include <QObject>

// A station: every port programs each unit that is connected to it, then waits for the next,
// each port on its own (see StationPort), all in the one event loop. A unit's failure, a
// device that is gone or a port that waits never holds up or stops another port.
class Station : public QObject {
    Q_OBJECT

public:
    // The first unit that did not succeed, in the order the units finished.
    struct Failure {
        StationPort* port = nullptr; // null while every unit succeeded
        int sequence = 0;
        UnitResult result;
    };

    explicit Station(const RunPlan& plan, QObject* parent = nullptr);
    ~Station() override;

    const RunPlan& plan() const { return m_plan; }
    // Each port stops after this many units; 0 (the default) never. For ports added later.
    void setUnitLimit(int units) { m_limit = units; }
    void setTimings(const StationTimings& timings) { m_timings = timings; }

    // Adds a port; the station owns it. Ports are not checked here: PortResolver gives each
    // its own label and device.
    StationPort* addPort(const UnitPort& port);
    const QList<StationPort*>& ports() const { return m_ports; }

    // Starts every port that is not running. finished() follows from the event loop once
    // every port has stopped (at once when there is none).
    void start();
    // No new unit on any port: waits and pauses end at once, units being programmed finish.
    void stop();
    // Stops every port at once; each unit being programmed still gets its reboot request.
    void cancel();

    // Some port has not stopped.
    bool isRunning() const;
    // stop() or cancel() was asked for since the last start().
    bool isStopping() const { return m_stopping; }
    // Every port's units, by outcome and under way.
    BatchCounts counts() const;
    const Failure& firstFailure() const { return m_firstFailure; }

Q_SIGNALS:
    void portStateChanged(StationPort* port, StationPort::State state);
    void unitFinished(StationPort* port, int sequence, const UnitResult& result);
    // Every port has stopped.
    void finished();

private:
    void portStopped();

    RunPlan m_plan;
    int m_limit = 0;
    StationTimings m_timings;
    QList<StationPort*> m_ports;
    bool m_stopping = false;
    bool m_finishQueued = false;
    Failure m_firstFailure;
    // Watches the ports' local devices, as a runner of units does.
    ReadinessHub m_hub;
};
