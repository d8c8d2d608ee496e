// SPDX-License-Identifier: MIT
#pragma once

#include "runner/runplan.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

class UnitRun;

// The pauses of a station port before it tries a port again that could not be used. Tests
// shorten them.
struct StationTimings {
    int reopenPauseMs = 1000;      // a local device that is gone is looked for this often
    int networkFirstPauseMs = 500; // a network port: the first pause, doubled after each
    int networkMaxPauseMs = 10000; // failed try up to this
};

// One port of a station: it waits for a unit, programs it (and verifies it when the plan
// asks), logs it and tells its result, then waits for the next unit, until it is stopped or
// has done its number of units.
//
// The wait has no end: the engine waits for the unit's first answer within its own limit,
// and when that passes without an answer the port simply waits again, without a result and
// without a log entry, since no unit was reached. A unit that was told to reboot has left its
// loader, so the next loader that answers is the next unit (its sequence number one higher),
// whether a new unit or the same one switched on again.
//
// A port that cannot be used (the device is gone, a network server does not take the
// connection, the image cannot be read) is reported once through unavailable(), then tried
// again after a pause (growing for a network port), and reported back through
// availableAgain() once its device is open again. A unit's failure never stops the port.
//
// The lines of a run are passed on with the unit's sequence number. Those of a wait are held
// back until a unit answers (then they are the first lines of its run) and dropped when the
// wait passes without one; the wait's countdown is not passed on.
class StationPort : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle,        // not started yet
        Waiting,     // waiting for the next unit to answer
        Programming, // a unit answered and is being programmed
        Verifying,   // the unit is read back and compared with the image
        Unavailable, // the port cannot be used now: tried again after a pause
        Stopping,    // stop() or cancel(): the unit being programmed ends its run
        Stopped,     // stopped, or the number of units is done
    };
    Q_ENUM(State)

    StationPort(const UnitPort& port, const RunPlan& plan, QObject* parent = nullptr);
    ~StationPort() override;

    const UnitPort& port() const { return m_port; }
    // The plan of every unit (a Download); its log setting is the port's own.
    const RunPlan& plan() const { return m_plan; }
    // The port stops after this many units; 0 (the default) never.
    void setUnitLimit(int units) { m_limit = qMax(0, units); }
    int unitLimit() const { return m_limit; }
    void setTimings(const StationTimings& timings) { m_timings = timings; }

    State state() const { return m_state; }
    // The sequence number of the unit being programmed, or of the one waited for: 1 for the
    // first unit on the port.
    int sequence() const { return m_sequence; }
    // The units done on the port, by outcome, and the one under way.
    BatchCounts counts() const;
    int finishedUnits() const { return m_counts.finished(); }
    // A unit is being programmed or verified.
    bool hasUnit() const { return m_unitAnswered && m_state != State::Stopped; }
    // Milliseconds since the current unit's first answer; 0 while there is none.
    qint64 unitElapsedMs() const;
    // Why the port cannot be used, while it is unavailable; empty otherwise.
    QString unavailableReason() const { return m_unavailableReason; }
    // The last block progress of the current unit (block and total, both 0 before any).
    int block() const { return m_block; }
    int totalBlocks() const { return m_total; }
    // The run of the current unit (its engine, its record); it stays the same object for the
    // life of the port.
    UnitRun* run() const { return m_run.get(); }

    // Starts waiting for units; ignored unless Idle or Stopped (then the counts go on).
    void start();
    // No new unit: a wait or a pause ends at once; a unit being programmed ends its run
    // (verification included) first.
    void stop();
    // Stops at once: the unit being programmed is cancelled and still gets its reboot request.
    void cancel();

Q_SIGNALS:
    void stateChanged(StationPort::State state);
    // The port waits for unit `sequence`.
    void waiting(int sequence);
    // Unit `sequence` answered: its run begins.
    void unitStarted(int sequence);
    void message(int sequence, const QString& text);
    void progress(int sequence, int block, int total);
    void timing(int sequence, const QString& text);
    // Unit `sequence` is done and logged; its time runs from its first answer. The counts
    // already include it.
    void unitFinished(int sequence, const UnitResult& result);
    // The port cannot be used (once an outage); `reason` is the line that tells why.
    void unavailable(int sequence, const QString& reason);
    // The port's device is open again after an outage.
    void availableAgain(int sequence);
    void stopped();

private:
    enum class Stop { None, Finish, Cancel };

    void beginWait();
    void startRun();
    void onWaitingForUnit();
    void onUnitAnswered();
    void onMessage(const QString& text);
    void onPhase();
    void onRunFinished(const UnitResult& result);
    void unitDone(const UnitResult& result);
    void portTrouble(const QString& reason);
    void endAvailability();
    void finish();
    void setState(State state);

    UnitPort m_port;
    RunPlan m_plan;
    bool m_writeLog = true;
    StationTimings m_timings;
    std::unique_ptr<UnitRun> m_run;
    QTimer m_next; // the next run: at once after a run, or after a pause
    State m_state = State::Idle;
    Stop m_stop = Stop::None;
    int m_limit = 0;
    int m_sequence = 1;
    BatchCounts m_counts;        // of the units done
    bool m_unitAnswered = false; // the current run has reached a unit
    QStringList m_held;          // the lines of the current wait
    QElapsedTimer m_unitClock;
    QDateTime m_unitStart;
    int m_block = 0;
    int m_total = 0;
    bool m_unavailable = false;
    QString m_unavailableReason;
    int m_networkPauseMs = 0; // the next pause of a network port that is unavailable
};
