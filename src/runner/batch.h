// SPDX-License-Identifier: MIT
#pragma once

#include "platform/readinesshub.h"
#include "runner/batchport.h"
#include "runner/runplan.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

// A set of units run with one plan, each port with its own engine in the one event loop, so
// that a slow, failing or unplugged unit never holds up or stops another: once (every port
// runs one unit, all started in the same turn of the event loop) or as a station (every port
// programs unit after unit; see BatchPort). Every front end that runs units runs them
// through one.
//
// It also owns the end of its lines: a network port may still be ending its connection once
// its unit is done (a server that has not yet passed on the last bytes, the reboot request
// among them). closeLines() lets them end, each within its own limit, and cuts what is left
// CancelledCloseMs after a cancel, or after a stop once closing begins, so that a program
// told to stop ends within a second of it.
class Batch : public QObject {
    Q_OBJECT

public:
    enum class Mode { Once, Station };
    // How long the lines still closing get once a cancel or a stop was asked for.
    static constexpr int CancelledCloseMs = 500;

    // The first unit that did not succeed: once, of the first port in the order they were
    // added; as a station, in the order the units finished.
    struct Failure {
        BatchPort* port = nullptr; // null while every unit succeeded
        int sequence = 0;
        UnitResult result;
    };

    explicit Batch(const RunPlan& plan, Mode mode = Mode::Once, QObject* parent = nullptr);
    ~Batch() override;

    Mode mode() const { return m_mode; }
    // The plan of every unit (a station's is a Download).
    const RunPlan& plan() const { return m_plan; }
    // A station's ports stop after this many units; 0 (the default) never. For ports added
    // later.
    void setUnitLimit(int units) { m_limit = units; }
    void setTimings(const StationTimings& timings) { m_timings = timings; }
    // Every port holds each unit that is done until `hold` lets go of it (see
    // BatchPort::UnitHold): for the ports there are and those added later.
    void setUnitHold(const BatchPort::UnitHold& hold);

    // Adds a port; the batch owns it. Ports are not checked here: PortResolver gives each its
    // own label and device.
    BatchPort* addPort(const UnitPort& port);
    const QList<BatchPort*>& ports() const { return m_ports; }

    // Starts every port that is not running. finished() follows from the event loop once
    // every port has stopped (also when there is none).
    void start();
    // No new unit on any port: waits and pauses end at once, units being programmed finish.
    void stop();
    // Stops every port at once; each unit being programmed still gets its reboot request.
    void cancel();

    // Some port has not stopped.
    bool isRunning() const;
    // stop() or cancel() was asked for since the last start().
    bool isStopping() const { return m_stopping; }
    // Every port's units by outcome, and those under way.
    BatchCounts counts() const;
    Failure firstFailure() const;

    // True while a line of a unit, closed, still ends its connection in the background.
    bool linesClosing() const;
    // Lets those endings run their course (cut as told above); closed() follows from the event
    // loop once none is left, also when there was none.
    void closeLines();
    // Ends them at once.
    void cutLines();

Q_SIGNALS:
    void portStateChanged(BatchPort* port, BatchPort::State state);
    // `port` waits for its unit `sequence` to answer.
    void waiting(BatchPort* port, int sequence);
    // Unit `sequence` on `port` failed; the port waits for it to be replaced (see
    // BatchPort::waitingForReplacement()).
    void waitingForReplacement(BatchPort* port, int sequence);
    // Unit `sequence` on `port` answered.
    void answered(BatchPort* port, int sequence);
    // Unit `sequence` on `port` is done and logged; the counts already include it.
    void unitFinished(BatchPort* port, int sequence, const UnitResult& result);
    // Every port has stopped.
    void finished();
    // After closeLines(): no line of the batch ends its connection any more.
    void closed();

private:
    void portStopped();
    void linesChanged();
    void armCut();

    RunPlan m_plan;
    Mode m_mode;
    int m_limit = 0;
    StationTimings m_timings;
    BatchPort::UnitHold m_hold;
    QList<BatchPort*> m_ports;
    bool m_stopping = false;
    bool m_finishQueued = false;
    Failure m_firstFailure; // as a station
    // Watches the ports' local devices: with dozens of them, the event loop watching each one
    // itself would cost more than all the rest of the run.
    ReadinessHub m_hub;
    bool m_closing = false;      // closeLines() was called and closed() has not come yet
    QElapsedTimer m_sinceCancel; // the first cancel() since the last start()
    QTimer m_cut;
};
