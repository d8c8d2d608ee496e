// SPDX-License-Identifier: MIT
#pragma once

#include "runner/runplan.h"
#include "runner/unitrun.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// The pauses of a station port before it tries a port again that could not be used. Tests
// shorten them.
struct StationTimings {
    int reopenPauseMs = 1000;      // a local device that is gone is looked for this often
    int networkFirstPauseMs = 500; // a network port: the first pause, doubled after each
    int networkMaxPauseMs = 10000; // failed try up to this
    // After a unit that failed, the line must have been silent this long (the unit removed or
    // switched off) before the port takes the next unit.
    int replaceSilenceMs = 2000;
};

// One port of a batch (see Batch) and the unit run on it.
//
// Once: the port runs its one unit, from the start on, and stops; whatever ends the run (a
// port that cannot be opened, a unit that never answers) is that unit's outcome.
//
// As a station port: it waits for a unit, programs it (and verifies it when the plan asks),
// logs it and tells its result, then waits for the next unit, until it is stopped or has done
// its number of units. The wait has no end: the engine waits for the unit's first answer within
// its own limit, and when that passes without an answer the port simply waits again, without a
// result and without a log entry, since no unit was reached. A unit that succeeded was told to
// reboot and has left its loader, so the next loader that answers is the next unit (its
// sequence number one higher), whether a new unit or the same one switched on again. A unit
// that failed may still be on the line and answer again at once, which must not make it a new
// unit: the port first waits for the line to fall silent (no answer to its polls for
// StationTimings::replaceSilenceMs, as when the unit is removed or switched off), saying so
// through waitingForReplacement(), and only then waits for the next unit, whose number is one
// higher. A line that never falls silent (a stray device) keeps the port in that wait until it
// is stopped. A port that cannot be used
// (the device is gone, a network server does not take the connection, the image cannot be
// read) is reported once through unavailable(), then tried again after a pause (doubling for a
// network port), and reported back through availableAgain() once its device is open again. A
// unit's failure never stops the port. The lines of a wait are held back until a unit answers
// (then they are the first lines of its run) and dropped when the wait passes without one; the
// wait's countdown is not passed on, and a unit's time runs from its first answer.
//
// Either way each unit that is done leaves its activity log entry (as far as the plan and the
// log option ask) before unitFinished() tells of it. A front end may hold each unit that is done
// before it is told of (setUnitHold()): until it lets go, the port counts it as under way and
// starts no next unit, and a stop or cancel meanwhile takes effect once it lets go.
class BatchPort : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle,        // not started yet
        Waiting,     // waiting for the unit to answer
        Programming, // a unit answered and is being programmed (or read, for an upload)
        Verifying,   // the unit is read back and compared with the image
        Unavailable, // a station port that cannot be used now: tried again after a pause
        Stopping,    // stop() or cancel(): the unit being programmed ends its run
        Stopped,     // stopped, or its units are done
    };
    Q_ENUM(State)

    // Called with each unit that is done and logged, before unitFinished() tells of it;
    // `release` (callable from the event loop, once; later calls and calls after the port has
    // gone do nothing) lets the port tell of it and go on. It may be called at once.
    using UnitHold = std::function<void(BatchPort* port, int sequence, const UnitResult& result,
                                        std::function<void()> release)>;

    // A station port when `station`, else a port that runs one unit.
    BatchPort(const UnitPort& port, const RunPlan& plan, bool station, QObject* parent = nullptr);
    ~BatchPort() override;

    // Holds each unit that is done from now on (see UnitHold); empty: told of at once.
    void setUnitHold(UnitHold hold) { m_hold = std::move(hold); }
    // A unit that is done is held (its release has not come yet).
    bool isHolding() const { return m_holding; }

    const UnitPort& port() const { return m_port; }
    // The plan of every unit; its log setting is the port's own.
    const RunPlan& plan() const { return m_plan; }
    bool isStation() const { return m_station; }
    // A station port stops after this many units; 0 (the default) never.
    void setUnitLimit(int units) { m_limit = qMax(0, units); }
    int unitLimit() const { return m_limit; }
    void setTimings(const StationTimings& timings) { m_timings = timings; }

    State state() const { return m_state; }
    // The sequence number of the unit being programmed, or of the one waited for: 1 for the
    // first unit on the port.
    int sequence() const { return m_sequence; }
    // The units done on the port by outcome, and the one under way.
    BatchCounts counts() const;
    int finishedUnits() const { return m_counts.finished(); }
    // The result of the last unit that is done; valid once finishedUnits() is above 0.
    const UnitResult& lastResult() const { return m_lastResult; }
    // A unit is under way: for a port that runs one unit, from its start to its outcome; for
    // a station port, from its first answer.
    bool hasUnit() const;
    // Milliseconds the current unit has run (a station's: since its first answer); 0 while
    // there is none.
    qint64 unitElapsedMs() const;
    // Why the port cannot be used, while it is unavailable; empty otherwise.
    QString unavailableReason() const { return m_unavailableReason; }
    // A station port whose last unit (sequence()) failed waits for its line to fall silent
    // before it takes the next unit; the state is Waiting meanwhile (or Unavailable while the
    // device cannot be used, after which the wait for silence goes on).
    bool awaitingReplacement() const { return m_replacing; }
    // The run of the current unit (its engine, its record); it stays the same object for the
    // life of the port.
    UnitRun* run() const { return m_run.get(); }

    // Starts the port; ignored unless Idle or Stopped (then a station's counts go on).
    void start();
    // No new unit: a wait or a pause ends at once (a unit that never answered is canceled); a
    // unit being programmed ends its run (verification included) first.
    void stop();
    // Stops at once: the unit being programmed is canceled and still gets its reboot request.
    void cancel();

Q_SIGNALS:
    void stateChanged(BatchPort::State state);
    // The port waits for unit `sequence` to answer.
    void waiting(int sequence);
    // Unit `sequence` failed: the port waits for its line to fall silent (the unit replaced)
    // before it waits for the next one. Also again when the port is back after an outage.
    void waitingForReplacement(int sequence);
    // Unit `sequence` answered: for a station port, its run begins.
    void answered(int sequence);
    void message(int sequence, const QString& text);
    void progress(int sequence, int block, int total);
    void timing(int sequence, const QString& text);
    // The unit's run went on to its next phase (programming, verification, done).
    void phaseChanged(int sequence, UnitRun::Phase phase);
    // Unit `sequence` is done and logged. The counts already include it.
    void unitFinished(int sequence, const UnitResult& result);
    // A station port cannot be used (once an outage); `reason` is the line that tells why.
    void unavailable(int sequence, const QString& reason);
    // The next try comes after this pause.
    void retryScheduled(int pauseMs);
    // The port's device is open again after an outage.
    void availableAgain(int sequence);
    void stopped();

private:
    enum class Stop { None, Finish, Cancel };

    void beginWait();
    void waitForReplacement();
    void startRun();
    void onSilenceWaitFinished(FlashOutcome outcome);
    void onWaitingForUnit();
    void onUnitAnswered();
    void onMessage(const QString& text);
    void onPhase(UnitRun::Phase phase);
    void onRunFinished(const UnitResult& result);
    void unitDone(const UnitResult& result);
    void tellUnit(const UnitResult& result);
    void portTrouble(const QString& reason);
    void endAvailability();
    bool beginStop();
    void finish();
    void setState(State state);

    UnitPort m_port;
    RunPlan m_plan;
    bool m_station;
    bool m_writeLog = true;
    StationTimings m_timings;
    std::unique_ptr<UnitRun> m_run;
    QTimer m_next; // a station's next run: at once after a run, or after a pause
    State m_state = State::Idle;
    Stop m_stop = Stop::None;
    int m_limit = 0;
    int m_sequence = 1;
    BatchCounts m_counts; // of the units done
    UnitResult m_lastResult;
    bool m_unitAnswered = false;   // the current run has reached a unit
    bool m_replacing = false;      // the last unit failed: waiting for the line to fall silent
    bool m_silenceRunning = false; // the engine waits for that silence now
    QStringList m_held;            // a station's lines of the current wait
    QElapsedTimer m_unitClock;
    QDateTime m_unitStart;
    bool m_unavailable = false;
    QString m_unavailableReason;
    int m_networkPauseMs = 0; // the next pause of a network port that is unavailable
    UnitHold m_hold;
    bool m_holding = false; // a unit that is done waits for its release
};
